// The clip record of a 3D context: creation, kernel choice and guard band, viewport mapping; the calling
// thread's cull index buffer and work area.
#include <atomic>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swgeom/swcull_kernels.h"

namespace {

constexpr uint32_t kSimdSse = 0x2;           // SIMD level bit: SSE
constexpr uint32_t kGuardIsViewport = 0x200; // high game-patch word 2: the guard band is the viewport
// The fixed guard band, in pixels.
constexpr float kFixedGuardLow = -32677.0f;
constexpr float kFixedGuardHigh = 32676.0f;
constexpr uint32_t kWorkAreaBlockBytes = 0x1C2010; // 16 bytes of slack for the alignment
static_assert(kWorkAreaBlockBytes - 16 == SWCULL_WORK_AREA_DWORDS * 4);

std::atomic<SWCULL_TRANSFORM_KERNEL> g_transformKernel{nullptr};
std::atomic<SWCULL_CODE_KERNEL> g_codeKernel{nullptr};

// Per thread: the buffers and the heap generation they came from. A reset of the process state moves the
// generation on, so a thread never uses blocks of a heap that is gone.
std::atomic<uint32_t> g_generation{1};
struct THREAD_BUFFERS {
    uint32_t generation;
    uint32_t* indexBuffer;
    void* workBlock;
    float* workArea;
};
thread_local THREAD_BUFFERS t_buffers{};

THREAD_BUFFERS& Buffers() {
    THREAD_BUFFERS& b = t_buffers;
    const uint32_t now = g_generation.load(std::memory_order_relaxed);
    if (b.generation != now)
        b = THREAD_BUFFERS{now, nullptr, nullptr, nullptr};
    return b;
}

} // namespace

uint32_t SwcullAllocBuffers() {
    THREAD_BUFFERS& b = Buffers();
    if (!b.indexBuffer) {
        void* block = nullptr;
        if (AllocTagged(SWCULL_INDEX_BUFFER_BYTES, TAG_ENGINE_3D, &block) != HAL_OK || !block)
            return 0;
        b.indexBuffer = static_cast<uint32_t*>(block);
    }
    if (!b.workArea) {
        void* block = nullptr;
        if (AllocTagged(kWorkAreaBlockBytes, TAG_ENGINE_3D, &block) != HAL_OK || !block) {
            // Both or neither.
            FreeTagged(b.indexBuffer);
            b.indexBuffer = nullptr;
            return 0;
        }
        b.workBlock = block;
        b.workArea = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15});
    }
    return 1;
}

uint32_t* SwcullIndexBuffer() {
    return Buffers().indexBuffer;
}

float* SwcullWorkArea() {
    return Buffers().workArea;
}

void SwcullReleaseThreadBuffers() {
    THREAD_BUFFERS& b = Buffers();
    if (b.indexBuffer)
        FreeTagged(b.indexBuffer);
    if (b.workBlock)
        FreeTagged(b.workBlock);
    b.indexBuffer = nullptr;
    b.workBlock = nullptr;
    b.workArea = nullptr;
}

void SwcullReleaseBuffers() {
    SwcullReleaseThreadBuffers();
    t_buffers = THREAD_BUFFERS{};
    g_generation.fetch_add(1, std::memory_order_relaxed);
    g_transformKernel = nullptr;
    g_codeKernel = nullptr;
}

SWCULL_TRANSFORM_KERNEL SwcullChosenTransformKernel() {
    return g_transformKernel.load();
}

SWCULL_CODE_KERNEL SwcullChosenCodeKernel() {
    return g_codeKernel.load();
}

uint32_t SwcullSelectKernels(CONTEXT_3D* context3d) {
    // 1. The kernel pair for the processor (every caller stores the same pair).
    if (QueryCpuSimdLevel() & kSimdSse) {
        g_transformKernel = SwcullTransformGroupSse;
        g_codeKernel = SwcullClipCodeGroupSse;
    } else {
        g_transformKernel = SwcullTransformGroupX87;
        g_codeKernel = SwcullClipCodeGroupX87;
    }
    CLIP_STATE* s = context3d ? context3d->swcullArea : nullptr;
    if (!s)
        return 0;
    // 2. The guard band: the viewport rectangle when the application asks for it, else the fixed band. A
    // viewport of zero area would make a band without width, whose coefficients are not finite: the fixed
    // band then.
    const HAL_CONTEXT* owner = context3d->owner;
    const CONTEXT3D_VIEWPORT& v = context3d->viewport;
    if (owner && (owner->GamePatch[GAME_PATCH_2_HIGH] & kGuardIsViewport) && v.width != 0 && v.height != 0) {
        const float x = static_cast<float>(static_cast<int32_t>(v.x));
        const float y = static_cast<float>(static_cast<int32_t>(v.y));
        s->guardLeft = x;
        s->guardRight = x + static_cast<float>(v.width);
        s->guardTop = y;
        s->guardBottom = y + static_cast<float>(v.height);
    } else {
        s->guardLeft = s->guardTop = kFixedGuardLow;
        s->guardRight = s->guardBottom = kFixedGuardHigh;
    }
    return 1;
}

uint32_t SwcullSetupViewport(CONTEXT_3D* context3d) {
    CLIP_STATE* s = context3d ? context3d->swcullArea : nullptr;
    if (!s)
        return 0;
    const CONTEXT3D_VIEWPORT& v = context3d->viewport;
    // A viewport of zero area shows nothing; its reciprocals would not be finite. The mapping stays as it was
    // and the cleared flag tells the clipped draw.
    if (v.width == 0 || v.height == 0) {
        s->setUp = 0;
        return 1;
    }
    const int32_t X = static_cast<int32_t>(v.x), Y = static_cast<int32_t>(v.y);
    const float W = static_cast<float>(v.width), H = static_cast<float>(v.height);
    const float x = static_cast<float>(X), y = static_cast<float>(Y);
    // 1. The mapping (MaxZ = MinZ gives sz = 0, which the clipper handles).
    s->ox = x;
    s->oy = static_cast<float>(static_cast<uint32_t>(Y) + v.height);
    s->oz = v.minZ;
    s->sx = W;
    s->sy = -H;
    s->sz = v.maxZ - v.minZ;
    // 2. The guard band in normalised units and its coefficients.
    const float a = 2.0f / W, b = 2.0f / H;
    const float uL = (s->guardLeft - x) * a - 1.0f;
    const float uR = (s->guardRight - x) * a - 1.0f;
    const float vT = 1.0f - (s->guardTop - y) * b;
    const float vB = (s->guardBottom - y) * b - 1.0f;
    s->sxg = 2.0f / (uR - uL);
    s->oxg = s->sxg * (-uL - 1.0f) * 0.5f;
    s->syg = 2.0f / (vT + vB);
    s->oyg = s->syg * (vB - 1.0f) * 0.5f;
    s->xmin = (1.0f + uL) * 0.5f;
    s->xmax = (uR + 1.0f) * 0.5f;
    s->ymin = (1.0f - vB) * 0.5f;
    s->ymax = (1.0f + vT) * 0.5f;
    s->setUp = 1;
    return 1;
}

uint32_t SwcullCreateClipState(CONTEXT_3D* context3d) {
    if (!context3d)
        return 0;
    if (context3d->swcullArea)
        return 1;
    void* block = nullptr;
    if (AllocTagged(sizeof(CLIP_STATE), TAG_GENERAL, &block) != HAL_OK || !block)
        return 0;
    std::memset(block, 0, sizeof(CLIP_STATE));
    context3d->swcullArea = static_cast<CLIP_STATE*>(block);
    SwcullSelectKernels(context3d);
    SwcullSetupViewport(context3d);
    return 1;
}
