/*
 * Replaces, for the device tests, functions that device creation, teardown and the device
 * functions call. A typical function here records its name and arguments in g_doubles, then either
 * forwards to its orx_real_ counterpart or gives an answer taken from g_doubles. Surface queries
 * first decide whose surface they were given: the real layer's go to the real function, a
 * registered FakeSurface answers from its own fields, and an unknown one reads as zero or null.
 * Tests therefore register surfaces and set answers before the code under test runs, and call
 * ResetDeviceDoubles so that no answers or log entries carry over.
 */
#include "device_doubles.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "platform/runtime/render_standin.h"
#include "resource_doubles.h"
#include "shared/placeholder_calls.h"
#include "support/stand_ins.h"

// Declares the orx_real_ counterparts that the functions below forward to. A name needs its
// declaration here before its replacement can call through; ConvertFillColor has its own next to
// its definition.
ORX_REAL_DECLARE(MarkStateDirty);
ORX_REAL_DECLARE(GetSurfaceAttribute);
ORX_REAL_DECLARE(SetSurfaceAttribute);
ORX_REAL_DECLARE(GetSurfaceAttributePtr);
ORX_REAL_DECLARE(HalSurfaceSyncWord);
ORX_REAL_DECLARE(SetHalSurfaceSyncWord);
ORX_REAL_DECLARE(GetSurfaceCapsEx);
ORX_REAL_DECLARE(GetSubResourceSurface);
ORX_REAL_DECLARE(LH_DestroyResource);
ORX_REAL_DECLARE(DestroyDeviceShaders);
ORX_REAL_DECLARE(UpdateFixedVertexShader);
ORX_REAL_DECLARE(DeleteVertexShaderFuncHandler);
ORX_REAL_DECLARE(DeleteVertexShaderDeclHandler);
ORX_REAL_DECLARE(DeletePixelShaderHandler);
ORX_REAL_DECLARE(CreateVertexShaderFuncHandler);
ORX_REAL_DECLARE(CreateVertexShaderDeclHandler);
ORX_REAL_DECLARE(CreatePixelShaderHandler);
ORX_REAL_DECLARE(SetPixelShaderConstHandler);
ORX_REAL_DECLARE(SetPixelShaderConstIHandler);
ORX_REAL_DECLARE(SetPixelShaderConstBHandler);
ORX_REAL_DECLARE(SetVertexShaderConstHandler);
ORX_REAL_DECLARE(SetVertexShaderConstIHandler);
ORX_REAL_DECLARE(SetVertexShaderConstBHandler);
ORX_REAL_DECLARE(ClearHandler);
ORX_REAL_DECLARE(SetRenderTargetHandler);
ORX_REAL_DECLARE(CreateLightHandler);
ORX_REAL_DECLARE(ColorFillHandler);
ORX_REAL_DECLARE(BeginStateBlock);
ORX_REAL_DECLARE(CreateStateBlock);
ORX_REAL_DECLARE(DeleteStateBlock);

namespace orx_test {

namespace {

// The one state behind every function here, reached from outside through DevDoubles(). It holds
// both the test's inputs (answers, the failing name, surfaces) and the outputs (log, counters,
// tracked requests).
DeviceDoubles g_doubles;

// The render-call count is sampled when the entry is added, so a function must log before it
// forwards. If one entry holds 3 and the next holds 4, exactly one render callback was seen
// between the two. Adding an entry may move the vector and invalidate pointers obtained from Last.
void Log(const char* name, std::vector<uintptr_t> args = {}) {
    g_doubles.log.push_back({name, std::move(args), plat::runtime::RenderCalls().size()});
}

// Pointers and opaque handles are logged as plain integers, so a test compares identity only; what
// they pointed to is not kept.
uintptr_t W(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// Blocks come from the tagged allocator, so they have to be released with FreeTagged. Failure is
// reported as null whatever AllocTagged left in block.
void* HeapBlock(uint32_t bytes, uint32_t tag) {
    void* block = nullptr;
    return AllocTagged(bytes, tag, &block) == HAL_OK ? block : nullptr;
}

// Compares addresses only and does not read through the pointer, so it can be asked about real
// surfaces, unknown ones and null. Only a surface listed in g_doubles.surfaces is ever treated as
// a FakeSurface, which is what makes the cast usable by the callers.
FakeSurface* Known(HAL_SURFACE* surface) {
    auto* fake = reinterpret_cast<FakeSurface*>(surface);
    const auto& list = g_doubles.surfaces;
    return std::find(list.begin(), list.end(), fake) != list.end() ? fake : nullptr;
}

} // namespace

// Matches the exact name. A name that was not logged gives 0, so a test can also use this to show
// that a call did not happen.
size_t DeviceDoubles::Count(const std::string& name) const {
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const DeviceCall& c) { return c.name == name; }));
}

// Searches from the newest entry back, so the latest of several calls with the same name wins. The
// result points into the log and stays valid only until the next logged call or reset.
const DeviceCall* DeviceDoubles::Last(const std::string& name) const {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

bool DeviceDoubles::IsRealSurface(const HAL_SURFACE* surface) const {
    auto* s = const_cast<HAL_SURFACE*>(surface);
    // The check for the tests' own surfaces comes first, so a registered fake stays a fake even
    // while realLayerDepth is above 0. Without it, a fake passed during a real-layer call would
    // reach real code that expects a full surface record.
    if (!s || Known(s))
        return false;
    // Inside a real-layer call, a surface may be queried before anyone has added it to
    // realSurfaces, so any unknown non-null pointer counts as real there. Outside such a call only
    // the listed ones do.
    return realLayerDepth > 0 || std::find(realSurfaces.begin(), realSurfaces.end(), s) != realSurfaces.end();
}

DeviceDoubles& DevDoubles() {
    return g_doubles;
}

// Gives code outside this file access to the same log, so its calls fall into one sequence with
// the ones recorded here.
void RecordDeviceCall(const char* name, std::vector<uintptr_t> args) {
    Log(name, std::move(args));
}

std::vector<uint32_t>& MarkLog() {
    // Kept outside g_doubles, so replacing that object does not empty it; ResetDeviceDoubles has
    // to clear it separately.
    static std::vector<uint32_t> log;
    return log;
}

void ResetDeviceDoubles() {
    // Assigning a fresh object restores every default at once, including fields added later.
    // Nothing is freed: the surface lists hold plain pointers whose owners are elsewhere. Do not
    // call this from within InRealSurfaceLayer, because the depth returns to 0 here and the
    // scope's exit would then take it to -1.
    g_doubles = DeviceDoubles{};
    MarkLog().clear();
}

} // namespace orx_test

using orx_test::DevDoubles;

// ---- what a hardware context creates
uint32_t CreateDrawContext(HAL_CONTEXT* context) {
    orx_test::Log("CreateDrawContext");
    // The call is logged before the forced failure, so a test still sees that creation was
    // attempted. DrawModule is left as it was on this path.
    if (DevDoubles().failing == "CreateDrawContext")
        return HAL_NO_MEMORY;
    context->DrawModule = static_cast<DRAW_CONTEXT*>(orx_test::HeapBlock(16, TAG_DRAW));
    return context->DrawModule ? HAL_OK : HAL_NO_MEMORY;
}
uint32_t DestroyDrawContext(HAL_CONTEXT* context) {
    orx_test::Log("DestroyDrawContext");
    // Accepts a context whose draw module was never created, and clears the field afterwards so
    // that a second call frees nothing.
    if (context->DrawModule)
        FreeTagged(context->DrawModule);
    context->DrawModule = nullptr;
    return HAL_OK;
}
uint32_t CreateContext3D(HAL_CONTEXT*, CONTEXT_3D** out) {
    orx_test::Log("CreateContext3D");
    // A forced failure returns without writing to out, whereas a failed allocation below leaves
    // null there. Neither path counts a live context.
    if (DevDoubles().failing == "CreateContext3D")
        return HAL_NO_MEMORY;
    *out = static_cast<CONTEXT_3D*>(orx_test::HeapBlock(sizeof(CONTEXT_3D), TAG_ENGINE_3D));
    if (!*out)
        return HAL_NO_MEMORY;
    // Counted only once the block exists. ReleaseContext3D takes one off, so after a balanced
    // create and teardown the counter is back at 0, and a positive remainder shows a context that
    // was not released.
    ++DevDoubles().liveContexts3D;
    return HAL_OK;
}
uint32_t InsertContext3D(HAL_CONTEXT*, CONTEXT_3D*) {
    return HAL_OK;
}
// Current3D has to be really set, not just recorded, because UpdateFixedVertexShader below writes
// the skip-draw word through it.
uint32_t SelectContext3D(HAL_CONTEXT* context, CONTEXT_3D* c) {
    context->Current3D = c;
    return HAL_OK;
}
uint32_t ReleaseContext3D(HAL_CONTEXT*, CONTEXT_3D* c) {
    orx_test::Log("ReleaseContext3D", {orx_test::W(c)});
    FreeTagged(c);
    --DevDoubles().liveContexts3D;
    return HAL_OK;
}
void ForgetCurrentContext3D() {
    ++DevDoubles().forgets;
}
CONTEXT_3D* Context3DLink(const CONTEXT_3D*, uint32_t) {
    return nullptr;
}
uint32_t CreateResourceEngine(HAL_CONTEXT*, RESOURCE_ENGINE** field) {
    orx_test::Log("CreateResourceEngine");
    if (DevDoubles().failing == "CreateResourceEngine")
        return HAL_NO_MEMORY;
    // A whole (zero-filled) engine record: the surface layer's creation path reads and counts into it (a texture
    // made at device creation adds its size to the engine's video-memory total).
    *field = static_cast<RESOURCE_ENGINE*>(orx_test::HeapBlock(sizeof(RESOURCE_ENGINE), TAG_SURFACE));
    return *field ? HAL_OK : HAL_NO_MEMORY;
}
uint32_t DestroyResourceEngine(HAL_CONTEXT*, RESOURCE_ENGINE** field) {
    orx_test::Log("DestroyResourceEngine");
    // Both a null field pointer and an already cleared field are accepted, so teardown after a
    // partly failed creation and a repeated call both end in HAL_OK.
    if (field && *field) {
        FreeTagged(*field);
        *field = nullptr;
    }
    return HAL_OK;
}
uint32_t CreateVideoContext(HAL_CONTEXT*, VIDEO_CONTEXT** out) {
    orx_test::Log("CreateVideoContext");
    if (DevDoubles().failing == "CreateVideoContext")
        return HAL_NO_MEMORY;
    auto* video = static_cast<VIDEO_CONTEXT*>(orx_test::HeapBlock(sizeof(VIDEO_CONTEXT), TAG_VIDEO));
    if (!video)
        return HAL_NO_MEMORY;
    // Set before the block is handed out, so the caller never sees the field at the 0 of a
    // zero-filled block.
    video->PendingSelection = -1;
    *out = video;
    return HAL_OK;
}
uint32_t FreeVideoIntermediateSurfaces(HAL_CONTEXT*) {
    return 0;
}

// ---- neighbours of device creation and teardown
uint32_t SetContext3DClass(CONTEXT_3D* context, uint32_t classWord) {
    orx_test::Log("SetContext3DClass", {orx_test::W(context), classWord});
    // Answers 0 for a context and 1 for null. The class word is only logged and is not stored in
    // the context.
    return context ? 0 : 1;
}
void ClearContext3DDeviceWord(CONTEXT_3D* context) {
    orx_test::Log("ClearContext3DDeviceWord", {orx_test::W(context)});
}
uint32_t LoadDefaultState(LH_DEVICE* device) {
    orx_test::Log("LoadDefaultState", {orx_test::W(device)});
    return 1;
}
// Logged first and then run for real, so the entry precedes whatever the real teardown records in
// the same log.
uint32_t DestroyDeviceShaders(LH_DEVICE* device) {
    orx_test::Log("DestroyDeviceShaders", {orx_test::W(device)});
    return orx_real_DestroyDeviceShaders(device);
}
uint32_t DestroyDeferredSurfaces(HAL_CONTEXT* hal) {
    orx_test::Log("DestroyDeferredSurfaces", {orx_test::W(hal)});
    return 0;
}

// ---- surface attributes
uint32_t GetSurfaceAttribute(HAL_SURFACE* surface, uint32_t id) {
    // Order used by all the surface queries: real layer first, then the tests' table, then a zero
    // answer.
    if (DevDoubles().IsRealSurface(surface))
        return orx_real_GetSurfaceAttribute(surface, id);
    orx_test::FakeSurface* fake = orx_test::Known(surface);
    if (!fake)
        return 0;
    // Uses find so that a read does not add an entry. With attributes {5: 7}, id 5 gives 7 and id
    // 6 gives 0; a caller cannot tell a missing id from one stored as 0.
    auto it = fake->attributes.find(id);
    return it == fake->attributes.end() ? 0 : it->second;
}
uint32_t SetSurfaceAttribute(HAL_SURFACE* surface, uint32_t id, uint32_t value) {
    if (DevDoubles().IsRealSurface(surface))
        return orx_real_SetSurfaceAttribute(surface, id, value);
    // A write to an unknown surface is dropped and still answers 0. For a fake it creates or
    // overwrites the entry, which GetSurfaceAttribute then returns; the pointers table is separate
    // and is not touched.
    if (orx_test::FakeSurface* fake = orx_test::Known(surface))
        fake->attributes[id] = value;
    return 0;
}
void* GetSurfaceAttributePtr(HAL_SURFACE* surface, uint32_t id) {
    if (DevDoubles().IsRealSurface(surface))
        return orx_real_GetSurfaceAttributePtr(surface, id);
    orx_test::FakeSurface* fake = orx_test::Known(surface);
    if (!fake)
        return nullptr;
    // Reads the pointers table, not attributes, so a test that needs both forms of one id must
    // fill in both. A missing id gives null.
    auto it = fake->pointers.find(id);
    return it == fake->pointers.end() ? nullptr : it->second;
}

// ---- handlers whose order against the render callback is checked, and the draw whose result is set
// The real make-current step, then the skip-draw word a test asks for.
void UpdateFixedVertexShader(LH_DEVICE* device, uint32_t type) {
    // The real step runs first because the override has to be the last write to ffSkipDraw. A
    // skipDraw of 0 means no override, so the value left by the real step stands.
    orx_real_UpdateFixedVertexShader(device, type);
    if (DevDoubles().skipDraw != 0 && device->Hal && device->Hal->Current3D)
        device->Hal->Current3D->ffSkipDraw = DevDoubles().skipDraw;
}
// Nothing is drawn. The fields of draw are copied into the log in a fixed order that tests index
// by position: context, type, start vertex, primitive count, edge flags, byte-offset flag, Word6.
// draw must not be null.
uint32_t HalDrawPrimitive(HAL_CONTEXT* hal, uint32_t type, DRAW_ARGS* draw) {
    orx_test::Log("HalDrawPrimitive", {orx_test::W(hal), type, draw->StartVertex, draw->PrimitiveCount, draw->EdgeFlags,
                                       draw->StartIsByteOffset, draw->Word6});
    // The placeholder note is additional to the log entry and does not change the result, which is
    // drawResult either way.
    if (DevDoubles().drawsArePlaceholders)
        NotePlaceholderCall("HalDrawPrimitive", {orx_test::W(hal), type});
    return DevDoubles().drawResult;
}
uint32_t HalDrawPrimitive2(HAL_CONTEXT* hal, uint32_t type, DRAW_ARGS* draw) {
    orx_test::Log("HalDrawPrimitive2", {orx_test::W(hal), type, draw->StartVertex, draw->PrimitiveCount,
                                        draw->EdgeFlags, draw->StartIsByteOffset, draw->Word6});
    if (DevDoubles().drawsArePlaceholders)
        NotePlaceholderCall("HalDrawPrimitive2", {orx_test::W(hal), type});
    return DevDoubles().drawResult;
}
// BaseVertex is cast to 32 bits before it is widened, so -1 is logged as 0xFFFFFFFF and not
// sign-extended on a 64-bit build. A test has to apply the same cast to its expected value.
uint32_t HalDrawIndexedPrimitive(HAL_CONTEXT* hal, uint32_t type, INDEXED_DRAW_ARGS* draw) {
    orx_test::Log("HalDrawIndexedPrimitive",
                  {orx_test::W(hal), type, static_cast<uint32_t>(draw->BaseVertex), draw->StartIndex, draw->NumVertices,
                   draw->PrimitiveCount, draw->MinIndex, draw->EdgeFlags, draw->OffsetsInBytes, draw->Word10});
    if (DevDoubles().drawsArePlaceholders)
        NotePlaceholderCall("HalDrawIndexedPrimitive", {orx_test::W(hal), type});
    return DevDoubles().drawResult;
}
uint32_t HalDrawIndexedPrimitive2(HAL_CONTEXT* hal, uint32_t type, INDEXED_DRAW_ARGS* draw) {
    orx_test::Log("HalDrawIndexedPrimitive2",
                  {orx_test::W(hal), type, static_cast<uint32_t>(draw->BaseVertex), draw->StartIndex, draw->NumVertices,
                   draw->PrimitiveCount, draw->MinIndex, draw->EdgeFlags, draw->OffsetsInBytes, draw->Word10});
    if (DevDoubles().drawsArePlaceholders)
        NotePlaceholderCall("HalDrawIndexedPrimitive2", {orx_test::W(hal), type});
    return DevDoubles().drawResult;
}
// Every request is logged, but only some are carried out. The null checks on device and resource
// matter: without them, a null resource would match a device whose UnboundTexture is null and go
// to the real function. When the resource doubles are off, other handles just get S_OK.
HRESULT LH_DestroyResource(LH_DEVICE* device, D3DDDI_HANDLE resource) {
    orx_test::Log("LH_DestroyResource", {orx_test::W(device), orx_test::W(resource)});
    // The device's own texture is a real resource of the real surface layer: it is released for real.
    if (orx_test::ResDoubles().on || (device && resource && resource == device->UnboundTexture))
        return orx_real_LH_DestroyResource(device, resource);
    return S_OK;
}
HRESULT DeleteVertexShaderFuncHandler(LH_DEVICE* device, D3DDDI_HANDLE shader) {
    orx_test::Log("DeleteVertexShaderFuncHandler", {orx_test::W(device), orx_test::W(shader)});
    return orx_real_DeleteVertexShaderFuncHandler(device, shader);
}
HRESULT DeleteVertexShaderDeclHandler(LH_DEVICE* device, D3DDDI_HANDLE declaration) {
    orx_test::Log("DeleteVertexShaderDeclHandler", {orx_test::W(device), orx_test::W(declaration)});
    return orx_real_DeleteVertexShaderDeclHandler(device, declaration);
}
HRESULT DeletePixelShaderHandler(LH_DEVICE* device, D3DDDI_HANDLE shader) {
    orx_test::Log("DeletePixelShaderHandler", {orx_test::W(device), orx_test::W(shader)});
    return orx_real_DeletePixelShaderHandler(device, shader);
}

// ---- handlers the device functions reach, recorded with the record as they receive it and then run
HRESULT CreateVertexShaderFuncHandler(LH_DEVICE* device, D3DDDIARG_CREATEVERTEXSHADERFUNC* a, const uint32_t* code) {
    // ShaderHandle is read here as it stands on entry, before the real handler has a chance to
    // change it. The record is dereferenced for the log, so it must not be null.
    orx_test::Log("CreateVertexShaderFuncHandler",
                  {orx_test::W(device), orx_test::W(a), orx_test::W(a->ShaderHandle), a->Size, orx_test::W(code)});
    return orx_real_CreateVertexShaderFuncHandler(device, a, code);
}
HRESULT CreateVertexShaderDeclHandler(LH_DEVICE* device, D3DDDIARG_CREATEVERTEXSHADERDECL* a,
                                      const D3DDDIVERTEXELEMENT* elements) {
    orx_test::Log("CreateVertexShaderDeclHandler", {orx_test::W(device), orx_test::W(a), orx_test::W(a->ShaderHandle),
                                                    a->NumVertexElements, orx_test::W(elements)});
    return orx_real_CreateVertexShaderDeclHandler(device, a, elements);
}
HRESULT CreatePixelShaderHandler(LH_DEVICE* device, D3DDDIARG_CREATEPIXELSHADER* a, const uint32_t* code) {
    orx_test::Log("CreatePixelShaderHandler",
                  {orx_test::W(device), orx_test::W(a), orx_test::W(a->ShaderHandle), a->CodeSize, orx_test::W(code)});
    return orx_real_CreatePixelShaderHandler(device, a, code);
}
// Builds a forwarding function from one name: #name gives the log text and orx_real_##name the
// target. SetPixelShaderConstHandler, for instance, logs under that name and calls
// orx_real_SetPixelShaderConstHandler. Only the address of the constants is logged, not their
// values. Each name used needs an ORX_REAL_DECLARE at the top.
#define ORX_CONST_HANDLER(name)                                                                                        \
    HRESULT name(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* a) {                                                   \
        orx_test::Log(#name, {orx_test::W(device), a->Register, a->Count, orx_test::W(a->Data)});                      \
        return orx_real_##name(device, a);                                                                             \
    }
ORX_CONST_HANDLER(SetPixelShaderConstHandler)
ORX_CONST_HANDLER(SetPixelShaderConstIHandler)
ORX_CONST_HANDLER(SetPixelShaderConstBHandler)
ORX_CONST_HANDLER(SetVertexShaderConstHandler)
ORX_CONST_HANDLER(SetVertexShaderConstIHandler)
ORX_CONST_HANDLER(SetVertexShaderConstBHandler)
#undef ORX_CONST_HANDLER
HRESULT ClearHandler(LH_DEVICE* device, const LH_CLEAR_ARGS* a, uint32_t rectCount, const RECT* rects) {
    uint32_t depth = 0;
    // Copies the bits of the depth instead of converting the number, so a float 1.0 is logged as
    // 0x3F800000 and fractions are not cut to 0.
    std::memcpy(&depth, &a->FillDepth, sizeof depth);
    orx_test::Log("ClearHandler",
                  {orx_test::W(device), a->Flags, a->FillColor, depth, a->FillStencil, rectCount, orx_test::W(rects)});
    return orx_real_ClearHandler(device, a, rectCount, rects);
}
HRESULT SetRenderTargetHandler(LH_DEVICE* device, const LH_RENDER_TARGET_ARGS* a) {
    orx_test::Log("SetRenderTargetHandler",
                  {orx_test::W(device), a->Index, orx_test::W(a->ColorTarget), orx_test::W(a->DepthTarget)});
    return orx_real_SetRenderTargetHandler(device, a);
}
HRESULT ColorFillHandler(LH_DEVICE* device, const LH_FILL_ARGS* a) {
    // The rectangle is logged as left, top, right, bottom, each narrowed to 32 unsigned bits; an
    // edge of -1 appears as 0xFFFFFFFF.
    orx_test::Log("ColorFillHandler",
                  {orx_test::W(device), orx_test::W(a->Surface), static_cast<uint32_t>(a->Rect.left),
                   static_cast<uint32_t>(a->Rect.top), static_cast<uint32_t>(a->Rect.right),
                   static_cast<uint32_t>(a->Rect.bottom), a->Value});
    return orx_real_ColorFillHandler(device, a);
}
HRESULT CreateLightHandler(LH_DEVICE* device, const uint32_t* indices, uint32_t count) {
    // The entry has a variable length: the device, the count, then the indices themselves. Indices
    // {4, 9} give device, 2, 4, 9. They are copied by value, so the caller's array may change
    // afterwards, and with a count of 0 the array is not read.
    std::vector<uintptr_t> args{orx_test::W(device), count};
    for (uint32_t i = 0; i < count; ++i)
        args.push_back(indices[i]);
    orx_test::Log("CreateLightHandler", std::move(args));
    return orx_real_CreateLightHandler(device, indices, count);
}
HRESULT BeginStateBlock(LH_DEVICE* device, uint32_t handle, uint32_t type) {
    orx_test::Log("BeginStateBlock", {orx_test::W(device), handle, type});
    return orx_real_BeginStateBlock(device, handle, type);
}
HRESULT CreateStateBlock(LH_DEVICE* device, uint32_t handle, uint32_t type) {
    orx_test::Log("CreateStateBlock", {orx_test::W(device), handle, type});
    return orx_real_CreateStateBlock(device, handle, type);
}
HRESULT DeleteStateBlock(LH_DEVICE* device, uint32_t handle) {
    orx_test::Log("DeleteStateBlock", {orx_test::W(device), handle});
    return orx_real_DeleteStateBlock(device, handle);
}

// ---- the shader layer: every call recorded with the handle it names, answered from shaderLayerResults
namespace {
// Looks up without inserting, so asking for a name leaves the test's table unchanged. Setting
// shaderLayerResults["HalCreatePixelShader"] to 5 makes that function answer 5, while names not in
// the table answer 0.
uint32_t ShaderLayerAnswer(const char* name) {
    auto it = DevDoubles().shaderLayerResults.find(name);
    return it == DevDoubles().shaderLayerResults.end() ? 0 : it->second;
}
} // namespace
// The macro's name serves as both log text and table key, so the two cannot drift apart. No real
// shader function is called. ORX_SHADER_VOID_FN further down does the same for functions declared
// with an untyped argument, which it reads as a SHADER_HANDLE_ARGS.
#define ORX_SHADER_HANDLE_FN(name)                                                                                     \
    uint32_t name(HAL_CONTEXT* hal, SHADER_HANDLE_ARGS* a) {                                                           \
        orx_test::Log(#name, {orx_test::W(hal), static_cast<uint32_t>(a->Handle), a->Force});                          \
        return ShaderLayerAnswer(#name);                                                                               \
    }
ORX_SHADER_HANDLE_FN(HalSetVertexShaderDecl)
ORX_SHADER_HANDLE_FN(HalSetVertexShaderFunc)
ORX_SHADER_HANDLE_FN(HalSetVertexShaderLegacy)
ORX_SHADER_HANDLE_FN(HalDeleteVertexShaderDecl)
ORX_SHADER_HANDLE_FN(HalDeleteVertexShaderFunc)
#undef ORX_SHADER_HANDLE_FN
#define ORX_SHADER_VOID_FN(name)                                                                                       \
    uint32_t name(HAL_CONTEXT* hal, void* args) {                                                                      \
        const auto* a = static_cast<const SHADER_HANDLE_ARGS*>(args);                                                  \
        orx_test::Log(#name, {orx_test::W(hal), static_cast<uint32_t>(a->Handle), a->Force});                          \
        return ShaderLayerAnswer(#name);                                                                               \
    }
ORX_SHADER_VOID_FN(HalSetPixelShader)
ORX_SHADER_VOID_FN(HalDeletePixelShader)
ORX_SHADER_VOID_FN(HalSetPixelShaderConst)
#undef ORX_SHADER_VOID_FN
uint32_t HalCreateVertexShaderFunc(HAL_CONTEXT* hal, SHADER_CREATE_ARGS* a) {
    // Records the token address and size only. No shader object is made and nothing is written
    // back to the record, so a later set or delete of this handle is just another logged call.
    orx_test::Log("HalCreateVertexShaderFunc",
                  {orx_test::W(hal), static_cast<uint32_t>(a->Handle), orx_test::W(a->Tokens), a->ByteSize});
    return ShaderLayerAnswer("HalCreateVertexShaderFunc");
}
uint32_t HalCreatePixelShader(HAL_CONTEXT* hal, SHADER_CREATE_ARGS* a) {
    orx_test::Log("HalCreatePixelShader",
                  {orx_test::W(hal), static_cast<uint32_t>(a->Handle), orx_test::W(a->Tokens), a->ByteSize});
    return ShaderLayerAnswer("HalCreatePixelShader");
}
uint32_t HalCreateVertexShaderDecl(HAL_CONTEXT* hal, VS_DECL_CREATE_ARGS* a) {
    orx_test::Log("HalCreateVertexShaderDecl",
                  {orx_test::W(hal), static_cast<uint32_t>(a->Handle), orx_test::W(a->Elements), a->ElementCount});
    return ShaderLayerAnswer("HalCreateVertexShaderDecl");
}

// ---- surface services the render-target and clear handlers reach
void* GetSurfaceCapsEx(void* buffer, HAL_SURFACE* surface) {
    if (DevDoubles().IsRealSurface(surface))
        return orx_real_GetSurfaceCapsEx(buffer, surface);
    // The buffer must have room for three 32-bit words. A fake surface supplies the first from
    // capsEx and the other two are 0; an unknown surface gives three zeros, so the caller never
    // reads stale bytes.
    const uint32_t words[3] = {orx_test::Known(surface) ? orx_test::Known(surface)->capsEx : 0, 0, 0};
    std::memcpy(buffer, words, sizeof words);
    return buffer;
}
HAL_SURFACE* GetSubResourceSurface(HAL_SURFACE* surface, uint32_t index) {
    if (DevDoubles().IsRealSurface(surface))
        return orx_real_GetSubResourceSurface(surface, index);
    orx_test::FakeSurface* fake = orx_test::Known(surface);
    // Only index 0 exists on a fake; any other index, or an unset subResource0, gives null. The
    // returned surface needs its own entry in surfaces, or later queries on it will treat it as
    // unknown.
    return fake && index == 0 ? orx_test::AsSurface(fake->subResource0) : nullptr;
}
uint32_t GenerateMipLevelsMultiGpu(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t filter) {
    orx_test::Log("GenerateMipLevelsMultiGpu", {orx_test::W(hal), orx_test::W(surface), filter});
    return 0;
}
uint32_t SubstituteRenderTarget(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    orx_test::Log("SubstituteRenderTarget", {orx_test::W(hal), orx_test::W(surface)});
    // The answer comes from the test, which can steer the caller either way; the surface itself is
    // not changed.
    return DevDoubles().substituteResult;
}
uint32_t SetSurfaceInfoByKind(HAL_CONTEXT* hal, SURFACE_KIND_REQUEST* request) {
    orx_test::Log("SetSurfaceInfoByKind",
                  {orx_test::W(hal), orx_test::W(request->Surface), request->Kind, request->Value});
    return 0;
}
uint32_t TrackSurfaceUse(HAL_CONTEXT* hal, RENDER_OP_DESC* request) {
    orx_test::Log("TrackSurfaceUse", {orx_test::W(hal), orx_test::W(request)});
    // Takes a raw word copy of the request up to, but not including, Targets; an offset of 64
    // bytes would give 16 words. A rectangle adds four more words at the end, so the length also
    // tells whether one was supplied.
    std::vector<uint32_t> copy(reinterpret_cast<const uint32_t*>(request),
                               reinterpret_cast<const uint32_t*>(request) + offsetof(CLEAR_REQUEST, Targets) / 4);
    if (request->Rect)
        copy.insert(copy.end(),
                    {static_cast<uint32_t>(request->Rect->left), static_cast<uint32_t>(request->Rect->top),
                     static_cast<uint32_t>(request->Rect->right), static_cast<uint32_t>(request->Rect->bottom)});
    DevDoubles().trackedUses.push_back(std::move(copy));
    DevDoubles().trackedRequests.push_back(*request);
    // The rectangle belongs to the caller and may be gone when the test looks, so the stored copy
    // drops the pointer. Its edges remain readable at the end of the matching trackedUses entry.
    DevDoubles().trackedRequests.back().Rect = nullptr;
    return 0;
}
ORX_REAL_DECLARE(ConvertFillColor);
// In the substitute conversion the flag is applied with XOR, so it flips the top bit: 0x00112233
// with srgb set becomes 0x80112233, but 0xFF112233 becomes 0x7F112233. Only words[0] is written,
// and the rest of the caller's array keeps its contents.
void ConvertFillColor(HAL_SURFACE* surface, uint32_t color, uint32_t* words, uint32_t srgb) {
    orx_test::Log("ConvertFillColor", {orx_test::W(surface), color, srgb});
    if (DevDoubles().realFillColor)
        return orx_real_ConvertFillColor(surface, color, words, srgb);
    // A recognisable conversion: the colour with the sRGB flag in the top bit, in the first word.
    words[0] = color ^ (srgb ? 0x80000000u : 0);
}
HRESULT LH_UpdateOverlay(LH_DEVICE* device, const D3DDDIARG_UPDATEOVERLAY* arguments) {
    // Only the address of the arguments is kept, so a test can check which record was passed but
    // not what it held at the time.
    orx_test::Log("LH_UpdateOverlay", {orx_test::W(device), orx_test::W(arguments)});
    return S_OK;
}
HRESULT LH_FlipOverlay(LH_DEVICE* device, const D3DDDIARG_FLIPOVERLAY* arguments) {
    orx_test::Log("LH_FlipOverlay", {orx_test::W(device), orx_test::W(arguments)});
    return S_OK;
}

// ---- the dirty marking, recorded and then done
void MarkStateDirty(CONTEXT_3D* context, RENDER_STATE_ID id) {
    // Goes to its own list instead of the call log, so frequent marks do not crowd it. Repeated
    // ids are kept in order, and the context is not recorded.
    orx_test::MarkLog().push_back(id);
    orx_real_MarkStateDirty(context, id);
}

// ---- the sync word of the tests' surfaces
uint32_t HalSurfaceSyncWord(const HAL_SURFACE* surface) {
    if (DevDoubles().IsRealSurface(surface))
        return orx_real_HalSurfaceSyncWord(surface);
    // The const is removed only to search the list; the surface is not modified.
    orx_test::FakeSurface* fake = orx_test::Known(const_cast<HAL_SURFACE*>(surface));
    return fake ? fake->syncWord : 0;
}
void SetHalSurfaceSyncWord(HAL_SURFACE* surface, uint32_t word) {
    if (DevDoubles().IsRealSurface(surface))
        return orx_real_SetHalSurfaceSyncWord(surface, word);
    // Unknown surfaces are ignored silently, so a sync word written to one reads back as 0.
    if (orx_test::FakeSurface* fake = orx_test::Known(surface))
        fake->syncWord = word;
}
// The tests' surfaces are not surface records: the multi-GPU upkeep of a buffer is only recorded.
uint32_t SyncBufferAcrossGpus(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    orx_test::Log("SyncBufferAcrossGpus", {orx_test::W(hal), orx_test::W(surface)});
    return 0;
}
