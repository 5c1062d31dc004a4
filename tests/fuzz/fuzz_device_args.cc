// The device functions' arguments as an application reaches them through the runtime: a device opened through
// the runtime stand-in (the user-mode driver's OpenAdapter and CreateDevice, the graphics kernel and the
// miniport behind them), then a run of calls the input chooses, each with arguments from the input: resources of
// any size, format and kind; stream and index bindings at any offset and stride; declarations of any elements;
// draws of any type, start and count; locks with any area or range; blits, texture and volume updates with any
// rectangles; render, texture-stage and constant state at any index. The work is flushed and waited for, and
// everything the input created is destroyed again.
//
// An input is a list of calls: an operation byte, then its arguments. Checked after every input: the engine
// reached nothing outside the allocations of the buffers it ran (the adapter model's report), and no live count
// (heap blocks above all) is above where it was.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/state/context3d.h"
#include "platform/kernel/control.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_lock.h"
#include "platform/runtime/d3dddi_resource.h"
#include "platform/runtime/kernel_runtime.h"
#include "platform/win32/control.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr const char* kHarness = "device_args";
constexpr size_t kMostCalls = 64;
constexpr size_t kMostResources = 8;
constexpr size_t kMostElements = 16;
constexpr uint32_t kMostSide = 1024; // surface sides the input chooses below this (most of the time)

// Formats an application names: vertex data, 16- and 32-bit indices, A8R8G8B8, X8R8G8B8, R5G6B5, L8, D16, DXT1.
constexpr std::array<uint32_t, 9> kFormats = {100, 101, 102, 21, 22, 23, 50, 80, 0x31545844};
// Resource kinds: a vertex buffer, an index buffer, a texture, a render target, a plain surface, a depth buffer,
// a dynamic vertex buffer, a volume texture, a cube texture.
constexpr std::array<uint32_t, 9> kKinds = {D3DDDI_RESOURCE_VERTEXBUFFER,
                                            D3DDDI_RESOURCE_INDEXBUFFER,
                                            D3DDDI_RESOURCE_TEXTURE,
                                            D3DDDI_RESOURCE_RENDERTARGET,
                                            0,
                                            D3DDDI_RESOURCE_ZBUFFER,
                                            D3DDDI_RESOURCE_VERTEXBUFFER | D3DDDI_RESOURCE_DYNAMIC,
                                            D3DDDI_RESOURCE_TEXTURE | D3DDDI_RESOURCE_VOLUME,
                                            D3DDDI_RESOURCE_TEXTURE | D3DDDI_RESOURCE_CUBEMAP};

enum Operation : uint8_t {
    kCreate,
    kDestroy,
    kStream,
    kIndices,
    kDeclaration,
    kDraw,
    kDrawIndexed,
    kLock,
    kBlt,
    kTexBlt,
    kVolBlt,
    kColorFill,
    kRenderState,
    kStageState,
    kVertexConstants,
    kOperations
};

struct Run {
    orx_fuzz::DeviceRig& rig;
    Input& in;
    std::vector<D3DDDI_HANDLE> resources;
    std::vector<D3DDDI_HANDLE> declarations;
    uintptr_t nextRuntimeHandle = 0x7000;

    D3DDDI_HANDLE Device() const { return rig.create.hDevice; }
    const D3DDDI_DEVICEFUNCS& Funcs() const { return rig.funcs; }
    // A resource the input names (null sometimes: the runtime passes null for an unbound slot).
    D3DDDI_HANDLE Resource() {
        const uint8_t k = in.Byte();
        if (resources.empty() || k == 0xFF)
            return nullptr;
        return resources[k % resources.size()];
    }
    // A side: small mostly, sometimes any word.
    uint32_t Side() {
        const uint8_t b = in.Byte();
        return b & 0x80 ? in.Word() : (b & 0x7F) * (kMostSide / 128) + (in.Byte() & 7);
    }
    RECT Rect() { return RECT{int32_t(in.Word()), int32_t(in.Word()), int32_t(in.Word()), int32_t(in.Word())}; }
    RECT SmallRect() {
        const auto s = [&] { return int32_t(in.Byte()) - 8; };
        const int32_t l = s(), t = s();
        return RECT{l, t, l + s(), t + s()};
    }
};

void Create(Run& r) {
    const uint32_t format = kFormats[r.in.Byte() % kFormats.size()];
    const uint32_t kind = kKinds[r.in.Byte() % kKinds.size()];
    const uint32_t width = r.Side(), height = r.Side(), depth = r.in.Byte() % 9;
    if (r.resources.size() >= kMostResources)
        return;
    const bool cube = (kind & D3DDDI_RESOURCE_CUBEMAP) != 0;
    const uint32_t faces = cube ? 6 : 1;
    std::array<D3DDDI_SURFACEINFO, 6> surfaces{};
    for (uint32_t i = 0; i < faces; ++i)
        surfaces[i] = D3DDDI_SURFACEINFO{width, cube ? width : height, depth, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE a{};
    a.Format = format;
    a.Pool = D3DDDIPOOL_VIDEOMEMORY;
    a.pSurfList = surfaces.data();
    a.SurfCount = faces;
    a.MipLevels = 1;
    a.Flags = kind;
    a.hResource = reinterpret_cast<D3DDDI_HANDLE>(r.nextRuntimeHandle++);
    const D3DDDI_HANDLE given = a.hResource;
    if (r.Funcs().pfnCreateResource(r.Device(), &a) == S_OK && a.hResource && a.hResource != given)
        r.resources.push_back(a.hResource);
}

void Destroy(Run& r) {
    if (r.resources.empty())
        return;
    const size_t k = r.in.Byte() % r.resources.size();
    r.Funcs().pfnDestroyResource(r.Device(), r.resources[k]);
    r.resources.erase(r.resources.begin() + static_cast<std::ptrdiff_t>(k));
}

void Declaration(Run& r) {
    const size_t n = r.in.Byte() % (kMostElements + 1);
    std::vector<D3DDDIVERTEXELEMENT> elements(n);
    for (D3DDDIVERTEXELEMENT& e : elements) {
        e.Stream = r.in.Byte() % 16;
        e.Offset = static_cast<uint16_t>(r.in.Byte() * 4);
        e.Type = r.in.Byte() % 18;
        e.Method = 0;
        e.Usage = r.in.Byte() % 14;
        e.UsageIndex = r.in.Byte() % 16;
    }
    D3DDDIARG_CREATEVERTEXSHADERDECL a{static_cast<uint32_t>(n), nullptr};
    if (r.Funcs().pfnCreateVertexShaderDecl(r.Device(), &a, elements.data()) != S_OK || !a.ShaderHandle)
        return;
    r.declarations.push_back(a.ShaderHandle);
    r.Funcs().pfnSetVertexShaderDecl(r.Device(), a.ShaderHandle);
}

void Lock(Run& r) {
    D3DDDIARG_LOCK a{};
    a.hResource = r.Resource();
    a.SubResourceIndex = r.in.Byte() % 8;
    a.Flags = r.in.Word() & 0x27F; // the flags an application sets (NotifyOnly is the runtime's)
    if (a.Flags & D3DDDI_LOCK_AREAVALID)
        a.Area = r.SmallRect();
    else
        a.Range = D3DDDIRANGE{r.in.Word(), r.in.Word()};
    if (!a.hResource)
        return;
    if (r.Funcs().pfnLock(r.Device(), &a) != S_OK)
        return;
    // The application writes the first and the last byte of what it was given.
    if (a.pSurfData && (a.Flags & D3DDDI_LOCK_READONLY) == 0)
        *static_cast<volatile uint8_t*>(a.pSurfData) = 0x5A;
    const D3DDDIARG_UNLOCK unlock{a.hResource, a.SubResourceIndex, 0};
    r.Funcs().pfnUnlock(r.Device(), &unlock);
}

void Call(Run& r, uint8_t operation) {
    const D3DDDI_DEVICEFUNCS& f = r.Funcs();
    const D3DDDI_HANDLE d = r.Device();
    switch (operation % kOperations) {
        case kCreate:
            return Create(r);
        case kDestroy:
            return Destroy(r);
        case kStream: {
            const uint32_t stream = r.in.Byte() % 17;
            const D3DDDIARG_SETSTREAMSOURCE a{stream, r.Resource(), r.in.Word() % 0x2000, r.in.Byte()};
            f.pfnSetStreamSource(d, &a);
            return;
        }
        case kIndices: {
            const D3DDDIARG_SETINDICES a{r.Resource(), r.in.Byte() % 6u};
            f.pfnSetIndices(d, &a);
            return;
        }
        case kDeclaration:
            return Declaration(r);
        case kDraw: {
            const D3DDDIARG_DRAWPRIMITIVE a{r.in.Byte() % 8u, r.in.Word(), r.in.Word() % 0x20000};
            f.pfnDrawPrimitive(d, &a, nullptr);
            return;
        }
        case kDrawIndexed: {
            D3DDDIARG_DRAWINDEXEDPRIMITIVE a{};
            a.PrimitiveType = r.in.Byte() % 8u;
            a.BaseVertexIndex = static_cast<int32_t>(r.in.Word());
            a.MinIndex = r.in.Word();
            a.NumVertices = r.in.Word() % 0x20000;
            a.StartIndex = r.in.Word();
            a.PrimitiveCount = r.in.Word() % 0x20000;
            f.pfnDrawIndexedPrimitive(d, &a);
            return;
        }
        case kLock:
            return Lock(r);
        case kBlt: {
            D3DDDIARG_BLT a{};
            a.hSrcResource = r.Resource();
            a.SrcRect = r.SmallRect();
            a.hDstResource = r.Resource();
            a.DstRect = r.SmallRect();
            a.Flags = r.in.Byte();
            if (a.hSrcResource && a.hDstResource)
                f.pfnBlt(d, &a);
            return;
        }
        case kTexBlt: {
            D3DDDIARG_TEXBLT a{};
            a.hDstResource = r.Resource();
            a.DstX = static_cast<int32_t>(r.in.Byte()) - 8;
            a.DstY = static_cast<int32_t>(r.in.Byte()) - 8;
            a.hSrcResource = r.Resource();
            a.SrcRect = r.in.Byte() & 1 ? r.Rect() : r.SmallRect();
            a.CubeMapFace = r.in.Byte() % 7;
            if (a.hSrcResource && a.hDstResource)
                f.pfnTexBlt(d, &a);
            return;
        }
        case kVolBlt: {
            D3DDDIARG_VOLUMEBLT a{};
            a.hDstResource = r.Resource();
            a.DstX = r.in.Byte();
            a.DstY = r.in.Byte();
            a.DstZ = r.in.Byte() % 16;
            a.hSrcResource = r.Resource();
            const auto b = [&] { return uint32_t{r.in.Byte()}; };
            a.SrcBox = D3DDDIBOX{b(), b(), b(), b(), b() % 16, b() % 16};
            if (a.hSrcResource && a.hDstResource)
                f.pfnVolBlt(d, &a);
            return;
        }
        case kColorFill: {
            D3DDDIARG_COLORFILL a{};
            a.hResource = r.Resource();
            a.SubResourceIndex = r.in.Byte() % 4;
            a.DstRect = r.SmallRect();
            a.Color = r.in.Word();
            if (a.hResource)
                f.pfnColorFill(d, &a);
            return;
        }
        case kRenderState: {
            const uint32_t low = r.in.Byte(), high = r.in.Byte() & 1u; // states 0-511
            const D3DDDIARG_RENDERSTATE a{low | high << 8, r.in.Word()};
            f.pfnSetRenderState(d, &a);
            return;
        }
        case kStageState: {
            const D3DDDIARG_TEXTURESTAGESTATE a{r.in.Byte() % 10u, r.in.Byte() % 40u, r.in.Word()};
            f.pfnSetTextureStageState(d, &a);
            return;
        }
        case kVertexConstants: {
            const uint32_t reg = r.in.Word() % 300, count = r.in.Byte() % 8;
            std::array<float, 32> values{};
            for (float& v : values)
                v = static_cast<float>(static_cast<int8_t>(r.in.Byte()));
            const D3DDDIARG_SETVERTEXSHADERCONST a{reg, count};
            f.pfnSetVertexShaderConst(d, &a, values.data());
            return;
        }
        default:
            return;
    }
}

// One input: its calls, the flush and wait, then everything it made destroyed; the engine's report checked.
void RunInput(orx_fuzz::DeviceRig& rig, const uint8_t* data, size_t size) {
    plat::dxgk::GpuScheduler& gpu = rig.gpu.Gpu();
    Input in(data, size);
    Run run{rig, in, {}, {}};
    for (size_t calls = 0; calls < kMostCalls && in.Left() > 0; ++calls)
        Call(run, in.Byte());
    // The work goes out and is waited for; an engine that does not come back is recovered.
    rig.funcs.pfnFlush(rig.create.hDevice);
    if (gpu.WaitIdle() != STATUS_SUCCESS)
        gpu.RecoverFromTimeout();
    orx_fuzz::ExpectNoEngineFault(gpu, kHarness);
    // Nothing stays bound, and everything made is destroyed.
    for (uint32_t stream = 0; stream < 16; ++stream) {
        const D3DDDIARG_SETSTREAMSOURCE unbind{stream, nullptr, 0, 0};
        rig.funcs.pfnSetStreamSource(rig.create.hDevice, &unbind);
    }
    const D3DDDIARG_SETINDICES noIndices{nullptr, 2};
    rig.funcs.pfnSetIndices(rig.create.hDevice, &noIndices);
    rig.funcs.pfnSetVertexShaderDecl(rig.create.hDevice, nullptr);
    for (D3DDDI_HANDLE declaration : run.declarations)
        rig.funcs.pfnDeleteVertexShaderDecl(rig.create.hDevice, declaration);
    for (D3DDDI_HANDLE resource : run.resources)
        rig.funcs.pfnDestroyResource(rig.create.hDevice, resource);
    rig.funcs.pfnFlush(rig.create.hDevice);
    if (gpu.WaitIdle() != STATUS_SUCCESS)
        gpu.RecoverFromTimeout();
    orx_fuzz::ExpectNoEngineFault(gpu, kHarness);
    orx_fuzz::ClearLogs(gpu);
    plat::win32::ClearDebugStrings();
    plat::ClearDebugOutput();
}

// A first draw and a first blit make the device's lasting work blocks (the declaration and program caches, the
// draw's and the blit's buffers): one triangle drawn from a vertex buffer, indexed and not, a surface locked,
// blitted and filled, before the counts are taken.
// (the seed "indexed" without its far-off draw, then the seed "lock-and-blits")
constexpr uint8_t kWarmUp[] = {
    0, 0, 0, 120, 0, 0, 1, 0,  4,   2,   0,   0,   2, 0, 0, 0,  3,  4,  10, 0, 2,  0,  0,  0,  0, 0,   0,  16, 5,
    4, 0, 0, 0,   0, 1, 0, 0,  0,   0,   1,   1,   8, 0, 0, 1,  0,  3,  1,  2, 6,  4,  0,  0,  0, 0,   0,  0,  0,
    0, 3, 0, 0,   0, 0, 0, 0,  0,   1,   0,   0,   0, 0, 3, 4,  8,  0,  8,  0, 0,  0,  3,  2,  4, 0,   4,  0,  0,
    7, 0, 0, 32,  0, 0, 0, 12, 12,  40,  40,  8,   0, 8, 8, 40, 40, 1,  8,  8, 40, 40, 0,  9,  1, 60,  60, 0,  1,
    0, 0, 0, 0,   0, 0, 0, 0,  255, 255, 255, 127, 8, 0, 0, 0,  0,  11, 0,  0, 0,  0,  72, 72, 0, 255, 0,  255};

// A stretched blit between two render targets (32 x 32 into 64 x 64), which the device draws through its own 3D
// context for blits: the context, its state and its copy program are made on the first such blit and kept until the
// device is destroyed, so they are made here, before the counts are taken.
constexpr uint8_t kWarmUpStretch[] = {0, 3, 3, 4, 0, 4, 0, 0, 0, 3, 3, 8, 0, 8, 0, 0, 8, 0, 8, 8, 40, 40, 1, 8, 8, 72, 72, 0};

// Render target 0, as the runtime binds the swap chain's back buffer before any draw (Direct3D 9 never lets it
// be null): a 64 x 64 A8R8G8B8 target that lives as long as the device. The inputs draw into it.
void BindBackBuffer(orx_fuzz::DeviceRig& rig) {
    D3DDDI_SURFACEINFO surface{64, 64, 0, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE a{};
    a.Format = 21; // D3DFMT_A8R8G8B8
    a.Pool = D3DDDIPOOL_VIDEOMEMORY;
    a.pSurfList = &surface;
    a.SurfCount = 1;
    a.MipLevels = 1;
    a.Flags = D3DDDI_RESOURCE_RENDERTARGET;
    a.hResource = reinterpret_cast<D3DDDI_HANDLE>(uintptr_t{0x6FFF});
    const D3DDDI_HANDLE given = a.hResource;
    if (rig.funcs.pfnCreateResource(rig.create.hDevice, &a) != S_OK || !a.hResource || a.hResource == given) {
        std::fprintf(stderr, "%s: the back buffer was not created\n", kHarness);
        std::abort();
    }
    const D3DDDIARG_SETRENDERTARGET target{0, a.hResource, 0};
    if (rig.funcs.pfnSetRenderTarget(rig.create.hDevice, &target) != S_OK) {
        std::fprintf(stderr, "%s: the back buffer was not bound\n", kHarness);
        std::abort();
    }
}

orx_fuzz::DeviceRig& TheRig() {
    static orx_fuzz::DeviceRig* rig = [] {
        orx_fuzz::DeviceRig* r = orx_fuzz::OpenDeviceRig(kHarness);
        BindBackBuffer(*r);
        RunInput(*r, kWarmUp, sizeof kWarmUp);
        RunInput(*r, kWarmUpStretch, sizeof kWarmUpStretch);
        r->counts = orx_fuzz::TakeCounts();
        return r;
    }();
    return *rig;
}

// The device keeps the vertex programs it generates for fixed-function state, one per state key, in a pool of
// at most FFVS_PROGRAM_NODES (the least recently used one is replaced): the driver's own vertex shaders, at the
// negative handles of the vertex-shader table; each keeps its variants, one per input layout it was drawn with,
// at most its variant limit. A fingerprint of what that cache holds: an input that changed it may leave the
// cache's blocks behind, bounded by the pool and the limits; no other count may grow with it.
uint64_t GeneratedVertexPrograms(const orx_fuzz::DeviceRig& rig) {
    uint64_t print = 0xCBF29CE484222325ull;
    const auto mix = [&print](uint64_t v) { print = (print ^ v) * 0x100000001B3ull; };
    const CONTEXT_3D* c = rig.hal != nullptr ? rig.hal->Current3D : nullptr;
    if (c == nullptr || c->vsTable == nullptr)
        return print;
    mix(static_cast<uint64_t>(c->vsNegativeCount));
    for (int32_t h = -c->vsNegativeCount; h < 0; ++h) {
        const VS_OBJECT_ENTRY& e = c->vsTable[h];
        mix(reinterpret_cast<uintptr_t>(e.Program));
        mix(reinterpret_cast<uintptr_t>(e.TokenCopy));
        mix(e.TokenCopySize);
        // Each program keeps a record per input layout it was drawn with (its variants, at most VariantLimit, the
        // least recently used one replaced): a declaration of a layout not drawn before adds one.
        if (e.Program != nullptr)
            mix(e.Program->VariantCount);
    }
    return print;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx_fuzz::DeviceRig& rig = TheRig();
    const uint64_t programs = GeneratedVertexPrograms(rig);
    RunInput(rig, data, size);
    // The device keeps work blocks between calls (command buffers, caches of programs), which an input may
    // give back: fewer blocks than before is no leak, and the count then goes down with them. An input that
    // made the device generate or replace a fixed-function vertex program may leave more heap blocks (the
    // bounded cache above); every other count is held all the same.
    orx_fuzz::LiveCounts allowed = rig.counts;
    if (GeneratedVertexPrograms(rig) != programs)
        allowed.heapBlocks = std::max(allowed.heapBlocks, orx_fuzz::TakeCounts().heapBlocks);
    orx_fuzz::ExpectCounts(allowed, kHarness, "after everything the input made was destroyed", true);
    rig.counts = orx_fuzz::TakeCounts();
    return 0;
}
