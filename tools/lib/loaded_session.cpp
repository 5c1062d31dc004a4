/*
 * Opens the two driver modules, starts an adapter and a display, and drives a Direct3D 9 device
 * through the function table the driver fills in. The free functions take a Device, call its table
 * and report every answer instead of stopping at a failure, while the Device keeps the handles it
 * has to destroy later. Session puts the pieces in order: its constructor goes from module to
 * checker surface and returns at the first step that fails, and its destructor walks back over
 * whatever was reached. Frame, Draw and DrawAndPresent rely on the state SetState left on the
 * device, and the step-by-step answers end up as text for failure messages.
 */
#include "tools/lib/loaded_session.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/kernel/control.h"
#include "platform/runtime/d3dddi_resource.h"
#include "tools/lib/loaded_run.h"

namespace orx_tools::loaded_run {

namespace {

// Primitive types, formats and clear flags by their published numbers.
constexpr uint32_t kPrimitiveTriangleList = 4;
constexpr uint32_t kFormatVertexData = 100;
// A clear without rectangles: the runtime asks the driver to clear the viewport (compute-rects flag).
constexpr uint32_t kClearTarget = 0x1, kClearComputeRects = 0x8;
constexpr uint8_t kDeclTypeFloat3 = 2, kDeclTypeColor = 4, kDeclUsagePosition = 0, kDeclUsageColor = 10;

// vs_2_0: dcl_position v0; dcl_color v1; mov oPos, v0; mov oD0, v1.
const uint32_t kVertexShader[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x8000000A, 0x900F0001,
                                  0x02000001, 0xC00F0000, 0x90E40000, 0x02000001, 0xD00F0000, 0x90E40001, 0x0000FFFF};
// ps_2_0: dcl v0; mov oC0, v0.
const uint32_t kPixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000,
                                 0x02000001, 0x800F0800, 0x90E40000, 0x0000FFFF};

// The shader triangle's programs (loaded_run.h), with constants c0 = L (the light direction, normalised and
// negated), c1 = the light's diffuse, c2 = the material's diffuse, c3 = the ambient term, c4 = 0.
// vs_2_0: dcl_position v0; dcl_normal v1; dcl_texcoord v2; mov oPos, v0; dp3 r0.x, v1, c0;
// max r0.x, r0.x, c4.x; mul r1, c1, c2; mad oD0, r1, r0.x, c3; mov oT0, v2.
const uint32_t kShadedVertexShader[] = {0xFFFE0200,                                     // vs_2_0
                                        0x0200001F, 0x80000000, 0x900F0000,             // dcl_position v0
                                        0x0200001F, 0x80000003, 0x900F0001,             // dcl_normal v1
                                        0x0200001F, 0x80000005, 0x900F0002,             // dcl_texcoord v2
                                        0x02000001, 0xC00F0000, 0x90E40000,             // mov oPos, v0
                                        0x03000008, 0x80010000, 0x90E40001, 0xA0E40000, // dp3 r0.x, v1, c0
                                        0x0300000B, 0x80010000, 0x80000000, 0xA0000004, // max r0.x, r0.x, c4.x
                                        0x03000005, 0x800F0001, 0xA0E40001, 0xA0E40002, // mul r1, c1, c2
                                        0x04000004, 0xD00F0000, 0x80E40001, 0x80000000,
                                        0xA0E40003,                         // mad oD0, r1, r0.x, c3
                                        0x02000001, 0xE00F0000, 0x90E40002, // mov oT0, v2
                                        0x0000FFFF};
// ps_2_0: dcl t0.xy; dcl v0; dcl_2d s0; texld r0, t0, s0; mul r0, r0, v0; mov oC0, r0.
const uint32_t kShadedPixelShader[] = {0xFFFF0200,                                     // ps_2_0
                                       0x0200001F, 0x80000000, 0xB0030000,             // dcl t0.xy
                                       0x0200001F, 0x80000000, 0x900F0000,             // dcl v0
                                       0x0200001F, 0x90000000, 0xA00F0800,             // dcl_2d s0
                                       0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, // texld r0, t0, s0
                                       0x03000005, 0x800F0000, 0x80E40000, 0x90E40000, // mul r0, r0, v0
                                       0x02000001, 0x800F0800, 0x80E40000,             // mov oC0, r0
                                       0x0000FFFF};
// The number of registers c0 to c4 that the shaded vertex program reads. It sizes the constant
// array and is also the count handed to the driver, so a new register needs both a row there and a
// change here.
constexpr uint32_t kShadedConstants = 5;

// One vertex: position (x, y, z) and a colour.
using Vertex = RunVertex;
// A reference to the array and not a pointer, so sizeof kTriangle is the size of all three
// vertices. The buffer's width and the copy into it depend on that.
constexpr const RunVertex (&kTriangle)[3] = kRunTriangle;

// Turns a plain number into the opaque handle type. The numbers are the runtime's names for
// resources; CreateResource compares against the same conversion to see whether the driver put its
// own handle in place.
D3DDDI_HANDLE RuntimeHandle(uintptr_t value) {
    return reinterpret_cast<D3DDDI_HANDLE>(value);
}

// The longest result is "0x" with eight digits and the terminator, 11 bytes, so the buffer of 16
// is enough. Zero prints as "0x0", which is how S_OK appears in the answers.
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// At most 2 + 16 + 1 = 19 bytes of the 24. The cast is there because uint64_t may be unsigned
// long, which does not match %llX.
std::string Hex64(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

// The same id goes to CreateProcess, to the runtime and to DestroyProcess.
constexpr plat::ProcessId kApplication = 0x4E01;

} // namespace

// Walks all of the runtime's allocations and names just those that have no name yet, so it has to
// be called right after the step that made them. The counter starts again with each call: three
// new allocations of a step "target" become "target", "target.2" and "target.3". The name must not
// be empty, because an empty answer from Of means unnamed.
void AllocationNames::NameNew(const plat::runtime::KernelRuntime& runtime, const std::string& name) {
    uint32_t n = 0;
    for (D3DKMT_HANDLE h : runtime.AllocationHandles())
        if (Of(h).empty())
            names.emplace_back(h, ++n == 1 ? name : name + "." + std::to_string(n));
}

// A linear search in the order of naming; the first entry with the handle wins.
std::string AllocationNames::Of(D3DKMT_HANDLE handle) const {
    for (const auto& [h, name] : names)
        if (h == handle)
            return name;
    return {};
}

// Makes a single-level resource from one surface description and remembers the driver's handle, so
// DestroyAll can release it. Callers have to test the returned handle as well as *result, since
// the two can disagree.
D3DDDI_HANDLE Device::CreateResource(const char* name, uint32_t format, uint32_t pool, uint32_t flags, uint32_t width,
                                     uint32_t height, uintptr_t runtimeHandle, HRESULT* result) {
    const D3DDDI_SURFACEINFO surface{width, height, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create{};
    create.Format = format;
    create.Pool = pool;
    create.pSurfList = &surface;
    create.SurfCount = 1;
    create.MipLevels = 1;
    create.Flags = flags;
    // The field works both ways: it goes in with the runtime's handle and the driver replaces it
    // with its own.
    create.hResource = RuntimeHandle(runtimeHandle);
    *result = funcs.pfnCreateResource(handle, &create);
    // Naming comes before the answer is checked, so allocations made by a call that then failed
    // are named after this step and not after the next one.
    if (runtime && names)
        names->NameNew(*runtime, name);
    // A handle that is still the runtime's means the driver set none, so the result is null even
    // when the answer was S_OK. Nothing is recorded for destruction in that case.
    if (*result != S_OK || create.hResource == RuntimeHandle(runtimeHandle))
        return nullptr;
    resources.push_back(create.hResource);
    return create.hResource;
}

// `write` is a plain function pointer, so the lambdas passed here cannot capture; what they write
// comes from constants or template arguments. When the lock gives no memory, `write` is not called
// and `answers` holds the lock's part alone.
bool Device::Fill(D3DDDI_HANDLE resource, void (*write)(uint8_t* data, uint32_t pitch), std::string* answers) {
    D3DDDIARG_LOCK lock{};
    lock.hResource = resource;
    const HRESULT locked = funcs.pfnLock(handle, &lock);
    *answers = "lock " + Hex(uint32_t(locked));
    if (locked != S_OK || !lock.pSurfData)
        return false;
    // The pitch is the driver's choice and may be larger than a row of texels, so a writer of
    // several rows must step by it. The vertex buffers have one row and ignore it.
    write(static_cast<uint8_t*>(lock.pSurfData), lock.Pitch);
    const D3DDDIARG_UNLOCK unlock{resource, 0, 0};
    const HRESULT unlocked = funcs.pfnUnlock(handle, &unlock);
    *answers += ", unlock " + Hex(uint32_t(unlocked));
    return unlocked == S_OK;
}

bool Device::DestroyAll() {
    bool ok = true;
    // In each of these lines the call stands left of `&& ok`, so it is made even after an earlier
    // refusal; the other way round, one failure would skip the remaining deletions.
    if (pixelShader)
        ok = funcs.pfnDeletePixelShader(handle, pixelShader) == S_OK && ok;
    if (vertexShader)
        ok = funcs.pfnDeleteVertexShaderFunc(handle, vertexShader) == S_OK && ok;
    if (litDeclaration)
        ok = funcs.pfnDeleteVertexShaderDecl(handle, litDeclaration) == S_OK && ok;
    if (declaration)
        ok = funcs.pfnDeleteVertexShaderDecl(handle, declaration) == S_OK && ok;
    // The newest resource goes first.
    for (auto it = resources.rbegin(); it != resources.rend(); ++it)
        ok = funcs.pfnDestroyResource(handle, *it) == S_OK && ok;
    resources.clear();
    // With the list empty and the handles null, a second call finds nothing to delete and returns
    // true.
    pixelShader = vertexShader = declaration = litDeclaration = nullptr;
    return ok;
}

namespace {

// A square A8R8G8B8 texture of `Size` texels a side, each from `Texel`, bound to stage 0 when it could be
// written (the answer: whether it was). Its lock answers are added to `lockAnswers`; `created` gets the
// creation's answer and `bound` SetTexture's when it was called.
template <uint32_t Size, uint32_t (*Texel)(uint32_t, uint32_t)>
bool CreateBoundTexture(Device& d, const char* name, uint32_t id, HRESULT* created, std::string* lockAnswers,
                        HRESULT* bound) {
    // The id is the runtime's handle for the texture and should differ from those of the device's
    // other resources. `created` receives the answer even when no texture comes back.
    const D3DDDI_HANDLE texture = d.CreateResource(name, D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                                   D3DDDI_RESOURCE_TEXTURE, Size, Size, id, created);
    std::string answers = "no texture";
    // Size and Texel are template parameters so that the lambda can use them without a capture and
    // still convert to the function pointer Fill takes.
    const bool written = texture && d.Fill(
                                        texture,
                                        [](uint8_t* data, uint32_t pitch) {
                                            for (uint32_t y = 0; y < Size; ++y)
                                                for (uint32_t x = 0; x < Size; ++x) {
                                                    const uint32_t v = Texel(x, y);
                                                    // Rows start at multiples of the pitch and texels
                                                    // are 4 bytes: with a pitch of 256, texel (3, 2)
                                                    // lands at 2 * 256 + 12 = 524. The cast makes the
                                                    // row offset a size_t product.
                                                    std::memcpy(data + size_t(y) * pitch + x * 4, &v, 4);
                                                }
                                        },
                                        &answers);
    *lockAnswers += "; texture " + answers;
    // `bound` is left as the caller set it when the texture was not written. Callers start it at
    // S_OK and learn of the missing texture from the return value.
    if (written)
        *bound = d.funcs.pfnSetTexture(d.handle, 0, texture);
    return written;
}

} // namespace

StateAnswers SetState(Device& d) {
    StateAnswers out;
    HRESULT& hr = out.all;
    // Keeps the first failure and ignores later answers, while the calls themselves go on. As hr
    // refers to out.all, the result needs no copy at the end.
    auto check = [&hr](HRESULT r) {
        if (hr == S_OK)
            hr = r;
    };
    // Without culling the triangle shows whichever way its vertices wind. Depth testing is off
    // because this state creates and binds no depth surface.
    const D3DDDIARG_RENDERSTATE cull{kRenderStateCullMode, kCullNone}, depth{kRenderStateZEnable, 0};
    check(d.funcs.pfnSetRenderState(d.handle, &cull));
    check(d.funcs.pfnSetRenderState(d.handle, &depth));
    const D3DDDIARG_VIEWPORTINFO viewport{0, 0, kWidth, kHeight};
    check(d.funcs.pfnSetViewport(d.handle, &viewport));
    const D3DDDIARG_ZRANGE range{0.0f, 1.0f};
    check(d.funcs.pfnSetZRange(d.handle, &range));
    // A snapshot of the answers so far: a failure further down shows in `all` alone, which tells
    // the two groups apart.
    out.states = hr;

    // The offsets describe the bytes of RunVertex as they are copied into the buffer: three floats
    // take 12 bytes, so the colour begins at 12. A change of that struct's layout has to be
    // repeated here.
    const D3DDDIVERTEXELEMENT elements[2] = {{0, 0, kDeclTypeFloat3, 0, kDeclUsagePosition, 0},
                                             {0, 12, kDeclTypeColor, 0, kDeclUsageColor, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
    check(d.funcs.pfnCreateVertexShaderDecl(d.handle, &decl, elements));
    d.declaration = decl.ShaderHandle;
    // A refused creation leaves no handle to set, so setting is skipped; the same pattern guards
    // both shaders below.
    if (d.declaration)
        check(d.funcs.pfnSetVertexShaderDecl(d.handle, d.declaration));

    HRESULT created = S_OK;
    // A vertex buffer is described as a surface one row high whose width is its size in bytes.
    D3DDDI_HANDLE buffer = d.CreateResource("vertices", kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY,
                                            D3DDDI_RESOURCE_VERTEXBUFFER, sizeof kTriangle, 1, 0x7101, &created);
    check(created);
    out.lockAnswers = "no buffer";
    const bool filled =
        buffer &&
        d.Fill(
            buffer, [](uint8_t* data, uint32_t) { std::memcpy(data, kTriangle, sizeof kTriangle); }, &out.lockAnswers);
    // The stream is set only once the buffer holds its vertices. The stride is the size of one
    // vertex, so the three are read one after another.
    if (filled) {
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer, 0, sizeof(Vertex)};
        check(d.funcs.pfnSetStreamSource(d.handle, &stream));
    }

    // The size is in bytes, the token array follows as a separate argument, and the driver returns
    // its handle in the second field.
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs{sizeof kVertexShader, nullptr};
    check(d.funcs.pfnCreateVertexShaderFunc(d.handle, &vs, kVertexShader));
    d.vertexShader = vs.ShaderHandle;
    if (d.vertexShader)
        check(d.funcs.pfnSetVertexShaderFunc(d.handle, d.vertexShader));
    D3DDDIARG_CREATEPIXELSHADER ps{sizeof kPixelShader, nullptr};
    check(d.funcs.pfnCreatePixelShader(d.handle, &ps, kPixelShader));
    d.pixelShader = ps.ShaderHandle;
    if (d.pixelShader)
        check(d.funcs.pfnSetPixelShader(d.handle, d.pixelShader));
    // The handles are tested besides hr because a call can answer S_OK and still leave a null
    // handle, as CreateResource shows. A failed lock also reaches `ok` only through `filled`.
    out.ok = hr == S_OK && filled && d.declaration && d.vertexShader && d.pixelShader;
    return out;
}

// Needs the viewport set first, as the flag makes it the area to clear; SetState's viewport starts
// at (0, 0) and spans kWidth by kHeight. The depth and stencil values in the structure have no
// effect without their flags.
HRESULT ClearTarget(Device& d) {
    const D3DDDIARG_CLEAR clear{kClearTarget | kClearComputeRects, kClearColor, 1.0f, 0};
    return d.funcs.pfnClear(d.handle, &clear, 0, nullptr);
}

// Call it after SetShadedState has bound the depth surface. The stencil flag is not set, so the 0
// given for stencil is not written.
HRESULT ClearTargetAndDepth(Device& d) {
    constexpr uint32_t kClearZBuffer = 0x2;
    const D3DDDIARG_CLEAR clear{kClearTarget | kClearZBuffer | kClearComputeRects, kClearColor, kClearDepth, 0};
    return d.funcs.pfnClear(d.handle, &clear, 0, nullptr);
}

StateAnswers SetShadedState(Device& d) {
    // Published numbers: render states, sampler states (as texture-stage states) and their values, formats.
    constexpr uint32_t kRsZWriteEnable = 14, kRsZFunc = 23, kCmpLessEqual = 4;
    constexpr uint32_t kSsAddressU = 13, kSsAddressV = 14, kSsMagFilter = 16, kSsMinFilter = 17, kSsMipFilter = 18;
    constexpr uint32_t kClamp = 3, kPoint = 1, kMipNone = 0;
    constexpr uint32_t kFormatD24S8 = 75;
    constexpr uint8_t kDeclTypeFloat2 = 1, kDeclUsageNormal = 3, kDeclUsageTexcoord = 5;

    StateAnswers out;
    HRESULT& hr = out.all;
    auto check = [&hr](HRESULT r) {
        if (hr == S_OK)
            hr = r;
    };
    // The values are written 1u so that each pair has the same type; a plain 1 would make a pair
    // with int and the list's type could not be deduced.
    for (const auto& [state, value] : {std::pair{kRenderStateCullMode, kCullNone}, std::pair{kRenderStateZEnable, 1u},
                                       std::pair{kRsZWriteEnable, 1u}, std::pair{kRsZFunc, kCmpLessEqual}}) {
        const D3DDDIARG_RENDERSTATE rs{state, value};
        check(d.funcs.pfnSetRenderState(d.handle, &rs));
    }
    const D3DDDIARG_VIEWPORTINFO viewport{0, 0, kWidth, kHeight};
    check(d.funcs.pfnSetViewport(d.handle, &viewport));
    const D3DDDIARG_ZRANGE range{0.0f, 1.0f};
    check(d.funcs.pfnSetZRange(d.handle, &range));
    HRESULT created = S_OK;
    // The depth surface has the target's dimensions, so each target pixel has its own depth value.
    // Its creation and binding count into `states` here, unlike the vertex buffer's.
    const D3DDDI_HANDLE depth = d.CreateResource("depth", kFormatD24S8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_ZBUFFER,
                                                 kWidth, kHeight, 0x7105, &created);
    check(created);
    if (depth) {
        const D3DDDIARG_SETDEPTHSTENCIL bind{depth};
        check(d.funcs.pfnSetDepthStencil(d.handle, &bind));
    }
    out.states = hr;

    // Two groups of three floats and one of two: the normal starts at 12, the texture coordinates
    // at 24, and the vertex ends at 32. This has to match ShadedVertex, whose bytes are copied as
    // they are.
    const D3DDDIVERTEXELEMENT elements[3] = {{0, 0, kDeclTypeFloat3, 0, kDeclUsagePosition, 0},
                                             {0, 12, kDeclTypeFloat3, 0, kDeclUsageNormal, 0},
                                             {0, 24, kDeclTypeFloat2, 0, kDeclUsageTexcoord, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{3, nullptr};
    check(d.funcs.pfnCreateVertexShaderDecl(d.handle, &decl, elements));
    d.declaration = decl.ShaderHandle;
    if (d.declaration)
        check(d.funcs.pfnSetVertexShaderDecl(d.handle, d.declaration));

    D3DDDI_HANDLE buffer = d.CreateResource("vertices", kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY,
                                            D3DDDI_RESOURCE_VERTEXBUFFER, sizeof kShadedTriangle, 1, 0x7101, &created);
    check(created);
    out.lockAnswers = "no buffer";
    const bool filled =
        buffer &&
        d.Fill(
            buffer, [](uint8_t* data, uint32_t) { std::memcpy(data, kShadedTriangle, sizeof kShadedTriangle); },
            &out.lockAnswers);
    if (filled) {
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer, 0, sizeof(ShadedVertex)};
        check(d.funcs.pfnSetStreamSource(d.handle, &stream));
    }

    HRESULT bound = S_OK;
    // `created` is reused, so each creation's answer must go through check before the next one
    // overwrites it.
    const bool written =
        CreateBoundTexture<kShadedTextureSize, ShadedTexel>(d, "texture", 0x7106, &created, &out.lockAnswers, &bound);
    check(created);
    check(bound);
    for (const auto& [state, value] :
         {std::pair{kSsAddressU, kClamp}, std::pair{kSsAddressV, kClamp}, std::pair{kSsMagFilter, kPoint},
          std::pair{kSsMinFilter, kPoint}, std::pair{kSsMipFilter, kMipNone}}) {
        // Sampler states travel through the texture-stage call at this interface; the leading 0 is
        // the stage the texture was bound to.
        const D3DDDIARG_TEXTURESTAGESTATE tss{0, state, value};
        check(d.funcs.pfnSetTextureStageState(d.handle, &tss));
    }

    D3DDDIARG_CREATEVERTEXSHADERFUNC vs{sizeof kShadedVertexShader, nullptr};
    check(d.funcs.pfnCreateVertexShaderFunc(d.handle, &vs, kShadedVertexShader));
    d.vertexShader = vs.ShaderHandle;
    if (d.vertexShader)
        check(d.funcs.pfnSetVertexShaderFunc(d.handle, d.vertexShader));
    // The direction the application gives points from the light; the program takes the unit vector towards it.
    const float* dir = kShadedLightDirection;
    // Dividing by the length makes the dot product with a unit normal the cosine of the angle. A
    // direction of (0, 0, 2) has length 2 and gives c0 = (0, 0, -1), so a normal of (0, 0, -1)
    // faces the light and gets the full diffuse term. The direction must not be the zero vector.
    const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    const float constants[kShadedConstants][4] = {
        {-dir[0] / length, -dir[1] / length, -dir[2] / length, 0.0f},
        {kShadedLightDiffuse[0], kShadedLightDiffuse[1], kShadedLightDiffuse[2], kShadedLightDiffuse[3]},
        {kShadedMaterialDiffuse[0], kShadedMaterialDiffuse[1], kShadedMaterialDiffuse[2], kShadedMaterialDiffuse[3]},
        {kShadedAmbient[0], kShadedAmbient[1], kShadedAmbient[2], kShadedAmbient[3]},
        {0.0f, 0.0f, 0.0f, 0.0f}};
    // First register 0, then a count in registers of four floats, not in floats: 5 registers are
    // 80 bytes. The rows above must therefore stay in the order c0 to c4.
    const D3DDDIARG_SETVERTEXSHADERCONST vsConstants{0, kShadedConstants};
    check(d.funcs.pfnSetVertexShaderConst(d.handle, &vsConstants, constants));
    D3DDDIARG_CREATEPIXELSHADER ps{sizeof kShadedPixelShader, nullptr};
    check(d.funcs.pfnCreatePixelShader(d.handle, &ps, kShadedPixelShader));
    d.pixelShader = ps.ShaderHandle;
    if (d.pixelShader)
        check(d.funcs.pfnSetPixelShader(d.handle, d.pixelShader));
    // Adds the depth surface and the texture to what SetState requires.
    out.ok = hr == S_OK && depth && filled && written && d.declaration && d.vertexShader && d.pixelShader;
    return out;
}

// The flags are 0 because the surface is neither a texture nor a target, just a source for
// BlitChecker. Its handle joins the device's resources, so DestroyAll releases it and the caller
// must not.
CheckerAnswers CreateChecker(Device& d) {
    CheckerAnswers out;
    out.surface = d.CreateResource("checker", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, 0, kPatternSize, kPatternSize,
                                   0x7102, &out.created);
    out.written = out.surface && d.Fill(
                                     out.surface,
                                     [](uint8_t* data, uint32_t pitch) {
                                         for (uint32_t y = 0; y < kPatternSize; ++y)
                                             for (uint32_t x = 0; x < kPatternSize; ++x) {
                                                 const uint32_t v = PatternPixel(x, y);
                                                 std::memcpy(data + size_t(y) * pitch + x * 4, &v, 4);
                                             }
                                     },
                                     &out.lockAnswers);
    return out;
}

HRESULT BlitChecker(Device& d, D3DDDI_HANDLE checker, D3DDDI_HANDLE target) {
    D3DDDIARG_BLT blt{};
    blt.hSrcResource = checker;
    // Right and bottom lie one past the last pixel, so 0 to 64 covers all 64 columns. The
    // destination has the same size, from 100 to 164 each way, so nothing is stretched.
    blt.SrcRect = RECT{0, 0, int32_t(kPatternSize), int32_t(kPatternSize)};
    blt.hDstResource = target;
    blt.DstRect = RECT{int32_t(kPatternX), int32_t(kPatternY), int32_t(kPatternX + kPatternSize),
                       int32_t(kPatternY + kPatternSize)};
    return d.funcs.pfnBlt(d.handle, &blt);
}

HRESULT DrawTriangle(Device& d) {
    // Starts at vertex 0 and draws one primitive, which in a triangle list uses three vertices of
    // stream 0.
    const D3DDDIARG_DRAWPRIMITIVE draw{kPrimitiveTriangleList, 0, 1};
    return d.funcs.pfnDrawPrimitive(d.handle, &draw, nullptr);
}

// Sets up the whole fixed-function path and draws once. It replaces the device's current
// declaration, stream 0 and shaders and does not put them back, so a later DrawTriangle would run
// with the state left here.
LitAnswers DrawLitTriangle(Device& d) {
    // Published numbers: transform states, render states, texture-stage and sampler states and their values.
    constexpr uint32_t kTsView = 2, kTsProjection = 3, kTsWorld = 256;
    constexpr uint32_t kRsLighting = 137, kRsAmbient = 139, kRsColorVertex = 141, kRsSpecularEnable = 29;
    constexpr uint32_t kTssColorOp = 1, kTssColorArg1 = 2, kTssColorArg2 = 3, kTssAlphaOp = 4, kTssAlphaArg1 = 5,
                       kTssAlphaArg2 = 6, kTssTexCoordIndex = 11, kTssAddressU = 13, kTssAddressV = 14,
                       kTssMagFilter = 16, kTssMinFilter = 17, kTssMipFilter = 18;
    constexpr uint32_t kTopDisable = 1, kTopModulate = 4, kTaDiffuse = 0, kTaTexture = 2;
    constexpr uint32_t kWrap = 1, kPoint = 1, kMipNone = 0, kLightDirectional = 3;
    constexpr uint8_t kDeclTypeFloat2 = 1, kDeclUsageNormal = 3, kDeclUsageTexcoord = 5;

    LitAnswers out;
    HRESULT& hr = out.all;
    auto check = [&hr](HRESULT r) {
        if (hr == S_OK)
            hr = r;
    };
    // Null handles select fixed-function processing. The shader objects still exist and their
    // handles stay in the Device for DestroyAll.
    check(d.funcs.pfnSetVertexShaderFunc(d.handle, nullptr));
    check(d.funcs.pfnSetPixelShader(d.handle, nullptr));
    const D3DDDIVERTEXELEMENT elements[3] = {{0, 0, kDeclTypeFloat3, 0, kDeclUsagePosition, 0},
                                             {0, 12, kDeclTypeFloat3, 0, kDeclUsageNormal, 0},
                                             {0, 24, kDeclTypeFloat2, 0, kDeclUsageTexcoord, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{3, nullptr};
    check(d.funcs.pfnCreateVertexShaderDecl(d.handle, &decl, elements));
    // Kept in its own field so that the handle in `declaration` is not overwritten and both can be
    // deleted.
    d.litDeclaration = decl.ShaderHandle;
    if (d.litDeclaration)
        check(d.funcs.pfnSetVertexShaderDecl(d.handle, d.litDeclaration));

    HRESULT created = S_OK;
    D3DDDI_HANDLE buffer = d.CreateResource("lit vertices", kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY,
                                            D3DDDI_RESOURCE_VERTEXBUFFER, sizeof kLitTriangle, 1, 0x7103, &created);
    check(created);
    const bool filled =
        buffer && d.Fill(
                      buffer, [](uint8_t* data, uint32_t) { std::memcpy(data, kLitTriangle, sizeof kLitTriangle); },
                      &out.lockAnswers);
    if (filled) {
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer, 0, sizeof(LitVertex)};
        check(d.funcs.pfnSetStreamSource(d.handle, &stream));
    }

    // Direct3D multiplies row vectors, so the translation stands in the fourth row: with moveX =
    // 0.5 a vertex at x = 0.25 moves to 0.75. With moveX = 0 the matrix is the identity.
    auto transform = [&](uint32_t state, float moveX) {
        D3DDDIARG_SETTRANSFORM t{state, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, moveX, 0, 0, 1}};
        check(d.funcs.pfnSetTransform(d.handle, &t));
    };
    transform(kTsWorld, kLitWorldX);
    // View and projection are identities, so once the world transform has moved the positions they
    // are already clip-space coordinates.
    transform(kTsView, 0.0f);
    transform(kTsProjection, 0.0f);
    // Zeroed first, so the terms not copied below, such as emissive and specular, add nothing to
    // the colour.
    D3DDDIARG_SETMATERIAL material{};
    std::memcpy(material.Diffuse, kMaterialDiffuse, sizeof material.Diffuse);
    std::memcpy(material.Ambient, kMaterialAmbient, sizeof material.Ambient);
    check(d.funcs.pfnSetMaterial(d.handle, &material));
    // Light 0 has to exist before it is given data, and it lights nothing until enabled. The two
    // SetLight calls share one structure and differ in DataType; the enabling call carries no
    // data.
    D3DDDIARG_CREATELIGHT light{0};
    check(d.funcs.pfnCreateLight(d.handle, &light));
    D3DDDI_LIGHT data{};
    data.Type = kLightDirectional;
    std::memcpy(data.Diffuse, kLightDiffuse, sizeof data.Diffuse);
    std::memcpy(data.Direction, kLightDirection, sizeof data.Direction);
    D3DDDIARG_SETLIGHT set{0, D3DDDI_LIGHT_DATA};
    check(d.funcs.pfnSetLight(d.handle, &set, &data));
    set.DataType = D3DDDI_LIGHT_ENABLE;
    check(d.funcs.pfnSetLight(d.handle, &set, nullptr));
    // The vertices carry no colour, so colour-from-vertex is turned off and the diffuse and
    // ambient colours come from the material.
    for (const auto& [state, value] : {std::pair{kRsLighting, 1u}, std::pair{kRsAmbient, kAmbient},
                                       std::pair{kRsColorVertex, 0u}, std::pair{kRsSpecularEnable, 0u}}) {
        const D3DDDIARG_RENDERSTATE rs{state, value};
        check(d.funcs.pfnSetRenderState(d.handle, &rs));
    }

    HRESULT bound = S_OK;
    const bool written =
        CreateBoundTexture<kLitTextureSize, LitTexel>(d, "lit texture", 0x7104, &created, &out.lockAnswers, &bound);
    check(created);
    check(bound);
    // Colour and alpha are each the texel times the lit diffuse: a texel channel of 1.0 with a
    // diffuse of 0.5 gives 0.5. Point sampling without mip levels keeps the texel values
    // unblended.
    const std::pair<uint32_t, uint32_t> stage0[] = {
        {kTssColorOp, kTopModulate}, {kTssColorArg1, kTaTexture}, {kTssColorArg2, kTaDiffuse},
        {kTssAlphaOp, kTopModulate}, {kTssAlphaArg1, kTaTexture}, {kTssAlphaArg2, kTaDiffuse},
        {kTssTexCoordIndex, 0},      {kTssAddressU, kWrap},       {kTssAddressV, kWrap},
        {kTssMagFilter, kPoint},     {kTssMinFilter, kPoint},     {kTssMipFilter, kMipNone}};
    for (const auto& [state, value] : stage0) {
        const D3DDDIARG_TEXTURESTAGESTATE tss{0, state, value};
        check(d.funcs.pfnSetTextureStageState(d.handle, &tss));
    }
    // A disabled colour operation ends the chain of stages, so stage 0's result is the final
    // colour.
    const D3DDDIARG_TEXTURESTAGESTATE stage1{1, kTssColorOp, kTopDisable};
    check(d.funcs.pfnSetTextureStageState(d.handle, &stage1));

    const D3DDDIARG_DRAWPRIMITIVE draw{kPrimitiveTriangleList, 0, 1};
    check(d.funcs.pfnDrawPrimitive(d.handle, &draw, nullptr));
    // The draw's own answer is already in hr. The shaders play no part here, so their handles are
    // not asked for.
    out.ok = hr == S_OK && filled && written && d.litDeclaration;
    return out;
}

// ---- the session

Session::Session(const std::string& moduleDir) {
    // From here on each early return leaves ok_ false and the later members in their empty state,
    // which the destructor checks before it undoes a step.
    if (!miniport_.Load(moduleDir + "/libOrlivex.so") || miniport_.EntryStatus() != STATUS_SUCCESS)
        return;
    gpu_ = std::make_unique<plat::dxgk::GpuScheduler>(miniport_.Table());
    plat::dxgk::GpuOptions options;
    options.agpApertureBytes = 0x1000000;
    // The adapter is started before its display, and both before the user-mode module is loaded.
    if (gpu_->Start(options) != STATUS_SUCCESS ||
        gpu_->StartDisplay({kWidth, kHeight, D3DDDIFMT_A8R8G8B8, kRefresh}, nullptr) != STATUS_SUCCESS)
        return;
    if (!umd_.Load(moduleDir + "/libTavrune.so"))
        return;
    // The process is made before the runtime that works under its id; the destructor takes them
    // down the other way round.
    plat::CreateProcess(kApplication);
    runtime_ = std::make_unique<plat::runtime::KernelRuntime>(*gpu_, kApplication);
    runtime_->PrepareOpenAdapter(&open_, &adapter_);
    // Clearing the table on failure keeps the destructor from calling pfnCloseAdapter for an
    // adapter that was not opened.
    if (umd_.OpenAdapter()(&open_) != S_OK || !adapter_.pfnCreateDevice) {
        adapter_ = {};
        return;
    }
    D3DDDIARG_CREATEDEVICE create{};
    // The runtime's own device comes first and gets the same structure the driver is then handed;
    // hDevice carries the driver's handle when that call returns.
    kernel_ = runtime_->CreateDevice(&create);
    create.Interface = 9;
    create.Version = 1;
    // The driver writes its functions straight into device_.funcs, so the table can be used as
    // soon as the call succeeds.
    create.pDeviceFuncs = &device_.funcs;
    if (!kernel_ || adapter_.pfnCreateDevice(open_.hAdapter, &create) != S_OK ||
        plat::runtime::KernelRuntime::SendInitialDeviceState(device_.funcs, create.hDevice) != S_OK)
        return;
    device_.handle = create.hDevice;
    device_.runtime = runtime_.get();
    device_.names = &names_;
    // Names whatever the creation of the device allocated. Without this call those allocations
    // would be taken for the target's.
    names_.NameNew(*runtime_, "device");
    HRESULT created = S_OK;
    target_ = device_.CreateResource("target", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_RENDERTARGET,
                                     kWidth, kHeight, 0x7100, &created);
    const D3DDDIARG_SETRENDERTARGET rt{0, target_, 0};
    if (!target_ || device_.funcs.pfnSetRenderTarget(device_.handle, &rt) != S_OK || !SetState(device_).ok)
        return;
    // The checker is the last step, so ok_ becomes true only if all the steps before it passed
    // too.
    const CheckerAnswers checker = CreateChecker(device_);
    checker_ = checker.surface;
    ok_ = checker.written;
}

// Follows the constructor's path on the adapter already open, but makes no checker. The pointer
// stays valid when more devices are added, because each one lives in its own heap object, and it
// ends with the session.
Device* Session::AddDevice() {
    if (!ok_)
        return nullptr;
    auto added = std::make_unique<Added>();
    D3DDDIARG_CREATEDEVICE create{};
    added->kernel = runtime_->CreateDevice(&create);
    if (!added->kernel)
        return nullptr;
    create.Interface = 9;
    create.Version = 1;
    create.pDeviceFuncs = &added->device.funcs;
    // Handed to the session before the driver is asked, so that the destructor also finds the
    // runtime's device if a later step fails.
    Added& a = *added_.emplace_back(std::move(added));
    if (adapter_.pfnCreateDevice(open_.hAdapter, &create) != S_OK ||
        plat::runtime::KernelRuntime::SendInitialDeviceState(a.device.funcs, create.hDevice) != S_OK)
        return nullptr;
    Device& d = a.device;
    d.handle = create.hDevice;
    d.runtime = runtime_.get();
    d.names = &names_;
    // The list already holds this device, so the first one added is "device.2" and its target gets
    // the runtime handle 0x7110, the next "device.3" and 0x7120. Its resources are named like the
    // first device's, since NameNew counts within one call.
    names_.NameNew(*runtime_, "device." + std::to_string(added_.size() + 1));
    HRESULT created = S_OK;
    const D3DDDI_HANDLE target =
        d.CreateResource("target", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_RENDERTARGET, kWidth,
                         kHeight, 0x7100 + 0x10 * added_.size(), &created);
    const D3DDDIARG_SETRENDERTARGET rt{0, target, 0};
    if (!target || d.funcs.pfnSetRenderTarget(d.handle, &rt) != S_OK || !SetState(d).ok)
        return nullptr;
    return &d;
}

Session::~Session() {
    // Each device goes in the same order: its objects, the driver's device, then the runtime's.
    // The driver's handle is null when the creation did not get that far.
    for (auto it = added_.rbegin(); it != added_.rend(); ++it) {
        Added& a = **it;
        if (a.device.handle) {
            a.device.DestroyAll();
            a.device.funcs.pfnDestroyDevice(a.device.handle);
        }
        if (a.kernel)
            runtime_->DestroyDevice(a.kernel);
    }
    added_.clear();
    if (device_.handle) {
        device_.DestroyAll();
        device_.funcs.pfnDestroyDevice(device_.handle);
    }
    if (kernel_)
        runtime_->DestroyDevice(kernel_);
    // The adapter is closed after its last device.
    if (adapter_.pfnCloseAdapter)
        adapter_.pfnCloseAdapter(open_.hAdapter);
    // The runtime refers to the scheduler and to the process, so it goes before both.
    if (runtime_) {
        runtime_.reset();
        plat::DestroyProcess(kApplication);
    }
    // The device and adapter tables point into this module, so it is unloaded after the last call
    // through them.
    umd_.Unload();
    // The scheduler was built on the miniport's table and has to stop before that module is
    // unloaded.
    if (gpu_) {
        gpu_->Stop();
        gpu_.reset();
    }
    miniport_.Unload();
}

bool Session::Frame() {
    if (!ok_)
        return false;
    // The order makes the picture: the clear would wipe anything drawn before it, and the triangle
    // goes over the checker. Each step runs even if an earlier one failed.
    bool ok = ClearTarget(device_) == S_OK;
    ok = BlitChecker(device_, checker_, target_) == S_OK && ok;
    ok = DrawTriangle(device_) == S_OK && ok;
    D3DDDIARG_PRESENT present{};
    present.hSrcResource = target_;
    ok = device_.funcs.pfnPresent(device_.handle, &present) == S_OK && ok;
    // The fence is read after the present, so the wait covers the whole frame; it stands left of
    // `&& ok` and takes place whatever the earlier answers were.
    return gpu_->WaitForFence(gpu_->LastSubmittedFence()) == STATUS_SUCCESS && ok;
}

bool Session::Draw() {
    if (!ok_)
        return false;
    // Switches the value on each call so that the draw follows a real change: the first call sends
    // kCullCcw, the second kCullNone again. The last value stays set, also for a following Frame.
    cull_ = cull_ == kCullNone ? kCullCcw : kCullNone;
    const D3DDDIARG_RENDERSTATE cull{kRenderStateCullMode, cull_};
    bool ok = device_.funcs.pfnSetRenderState(device_.handle, &cull) == S_OK;
    ok = DrawTriangle(device_) == S_OK && ok;
    // Flushes without waiting for a fence, so the engine may still be at work when this returns.
    return device_.funcs.pfnFlush(device_.handle) == S_OK && ok;
}

DrawStep Session::DrawAndPresent(const std::vector<D3DDDIARG_DRAWPRIMITIVE>& draws) {
    DrawStep step;
    step.requested = draws.size();
    // E_FAIL makes Clean false even for an empty list of draws.
    if (!ok_) {
        step.drawn = E_FAIL;
        return step;
    }
    auto& engine = gpu_->Engine();
    // The engine's record covers its whole life, so this count marks where the step's own draws
    // begin.
    const size_t before = engine.Draws3D().size();
    for (const D3DDDIARG_DRAWPRIMITIVE& draw : draws) {
        // The remaining draws are still issued after a failure, and the first bad answer is the
        // one kept.
        const HRESULT answer = device_.funcs.pfnDrawPrimitive(device_.handle, &draw, nullptr);
        if (step.drawn == S_OK)
            step.drawn = answer;
    }
    D3DDDIARG_PRESENT present{};
    present.hSrcResource = target_;
    step.presented = device_.funcs.pfnPresent(device_.handle, &present);
    // The wait has to come before the records and the frame are read, since the engine handles the
    // draws after they are submitted.
    step.waited = gpu_->WaitForFence(gpu_->LastSubmittedFence()) == STATUS_SUCCESS;
    const auto& done = engine.Draws3D();
    // The test keeps the unsigned subtraction from wrapping should the record be shorter than
    // before.
    step.engineDraws = done.size() > before ? done.size() - before : 0;
    for (size_t i = before; i < done.size(); ++i) {
        // Numbers count from the step's first draw: with 5 earlier draws, entry 7 is "draw 2". One
        // draw can give two lines, one for itself and one for its pixels.
        if (done[i].refused != nullptr)
            step.refusals.push_back("draw " + std::to_string(i - before) + ": " + done[i].refused + " (" +
                                    Hex(done[i].detail) + ")");
        if (done[i].pixelsRefused != nullptr)
            step.refusals.push_back("draw " + std::to_string(i - before) + " pixels: " + done[i].pixelsRefused + " (" +
                                    Hex(done[i].pixelDetail) + ")");
    }
    for (const auto& f : engine.Faults())
        step.faults.push_back(std::string(f.operation) + " at " + Hex64(f.address));
    step.frame = ReadVisibleFrame(*gpu_);
    return step;
}

// Faults do not count here, as that list also holds those from earlier steps. An empty list of
// draws can be clean: 0 received equals 0 requested.
bool DrawStep::Clean() const {
    return drawn == S_OK && presented == S_OK && waited && engineDraws == requested && refusals.empty();
}

std::string DrawStep::Describe() const {
    // Two good draws read "draws answered 0x0, present 0x0; engine drew 2 of 2"; the fence is
    // mentioned only when it did not signal.
    std::string text = "draws answered " + Hex(static_cast<uint32_t>(drawn)) + ", present " +
                       Hex(static_cast<uint32_t>(presented)) + (waited ? "" : ", fence not signalled") +
                       "; engine drew " + std::to_string(engineDraws) + " of " + std::to_string(requested);
    for (const std::string& r : refusals)
        text += "; " + r;
    return text;
}

std::string DrawStep::DescribeWithFaults() const {
    std::string text = Describe();
    for (const std::string& f : faults)
        text += "; fault: " + f;
    return text;
}

std::string FrameDifference(const LoadedRunFrame& a, const LoadedRunFrame& b) {
    // Checked first because the loop indexes both buffers by the length of one.
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
        return "frames of different sizes";
    size_t count = 0, first = 0;
    // Compares whole pixels of 4 bytes. The count goes up for each difference, and its old value
    // of 0 marks the first one, so `first` is set once.
    for (size_t i = 0; i + 3 < a.pixels.size(); i += 4)
        if (std::memcmp(&a.pixels[i], &b.pixels[i], 4) != 0 && count++ == 0)
            first = i / 4;
    // The index becomes a column and a row: with a width of 640, pixel 1290 is (10, 2). Equal
    // frames give a count of 0 and the position (0, 0), so the text makes sense only after a
    // comparison has failed.
    return std::to_string(count) + " pixels differ, the first at (" + std::to_string(first % a.width) + ", " +
           std::to_string(first / a.width) + ")";
}

} // namespace orx_tools::loaded_run
