// The limits the current state sets on the vertices and indices a draw names (engine/draw_reuse_services.h), kept
// between draws. What they depend on (the declaration's streams, their bindings and buffer sizes, the index binding)
// changes only through a device function other than a draw, or a token of the command stream, and each of those
// moves the state generation. So the limits are worked out once, kept with the generation they hold for, and a draw
// compares its last vertex and last index with them: a few compares in place of a walk over the declaration's
// streams with a size look-up for each. The draw functions' argument checks read them, and so does the draw lane,
// which copies them when it is armed (it holds only while the generation stands).
#include <algorithm>
#include <limits>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/draw_reuse_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// The fetch descriptors give a stream's stride in dwords.
constexpr uint32_t kLimitsFetchStrideUnit = 4;

// Index sizes an index buffer may be bound with (bytes).
constexpr uint32_t kLimitsIndex16 = 2, kLimitsIndex32 = 4;

// The limits for one context, declaration and chip type at one state generation.
struct KEPT_DRAW_LIMITS {
    const CONTEXT_3D* context; // null: nothing worked out yet
    uint32_t generation;
    uint32_t chipType;
    DRAW_ARGUMENT_LIMITS limits;
};

// One record per thread: a device is used by one thread at a time, and two devices on two threads each find their
// own context's limits without taking a lock. (In the loaded module its address costs a call to the thread-storage
// look-up: the module's thread storage is too large for the static block a module loaded later may take.)
thread_local KEPT_DRAW_LIMITS t_drawLimits;

// The highest v with offset + v x step + tail <= size; false when not even v = 0 fits.
bool HighestVertexFitting(uint64_t size, uint64_t offset, uint64_t step, uint64_t tail, uint64_t* highest) {
    if (offset + tail > size)
        return false;
    *highest = step == 0 ? DRAW_NO_LIMIT : (size - offset - tail) / step;
    return true;
}

// Works out the limits of the current state of `c`. A stream the fetch reads of vertex v up to (but not past) byte
// offset + v x step + tail, which must lie inside its buffer: v <= (size - offset - tail) / step. Its v is the draw's
// last vertex for a stream with a stride, and the highest vertex the engine itself fetches for one without. Dividing
// once here keeps the per-draw compare free of any product that could wrap. The fetch reads at most a stride of each
// vertex (the fetch descriptors are cut to the stride). A stream of stride 0 reads its one vertex in the engine's
// zero-stride form; without it the engine steps the declaration's whole dwords of the stream from vertex 0 to the
// engine's last vertex. Answers the thread's record.
__attribute__((noinline)) const DRAW_ARGUMENT_LIMITS& WorkOutDrawLimits(const CONTEXT_3D* c, uint32_t generation) {
    KEPT_DRAW_LIMITS* kept = &t_drawLimits;
    *kept = KEPT_DRAW_LIMITS{c, generation, c->chipType, {}};
    DRAW_ARGUMENT_LIMITS* limits = &kept->limits;
    *limits = DRAW_ARGUMENT_LIMITS{c->currentHwDecl, false, DRAW_NO_LIMIT, DRAW_NO_LIMIT, 0};
    if (const HW_VERTEX_DECL* decl = c->currentHwDecl) {
        const bool zeroStrideForm = UmdChipTraits(c->chipType).ZeroStrideStreamFlag;
        const uint32_t streams = std::min<uint32_t>(decl->StreamCount, HW_DECL_MAX_STREAMS);
        for (uint32_t i = 0; i < streams && !limits->noVertex; ++i) {
            const HW_DECL_STREAM& read = decl->Streams[i];
            if (read.Stream >= CONTEXT3D_STREAMS) {
                limits->noVertex = true;
                break;
            }
            const CONTEXT3D_STREAM& stream = c->streams[read.Stream];
            // The fetch steps whole dwords: a stride between them would be fetched at the wrong distance.
            if (stream.stride % kLimitsFetchStrideUnit != 0) {
                limits->noVertex = true;
                break;
            }
            if (stream.buffer == nullptr) {
                // Application memory has no size to hold the draw to; a stream with nothing bound (never bound, or
                // its buffer destroyed) has no vertices to read at all.
                limits->noVertex = stream.cpuAddress == nullptr;
                continue;
            }
            const uint64_t size = HalSurfaceSizeBytes(stream.buffer);
            uint64_t highest = 0;
            if (stream.stride != 0) {
                const uint64_t perVertex = std::min<uint64_t>(read.Bytes, stream.stride);
                limits->noVertex = !HighestVertexFitting(size, stream.offset, stream.stride, perVertex, &highest);
                limits->lastVertex = std::min(limits->lastVertex, highest);
            } else {
                const uint64_t step = zeroStrideForm ? 0 : read.Bytes / kLimitsFetchStrideUnit * kLimitsFetchStrideUnit;
                limits->noVertex = !HighestVertexFitting(size, stream.offset, step, read.Bytes, &highest);
                limits->engineLast = std::min(limits->engineLast, highest);
            }
        }
    }
    const CONTEXT3D_INDEX_BINDING& binding = c->indices;
    if (binding.buffer != nullptr) {
        if (binding.indexSize == kLimitsIndex16 || binding.indexSize == kLimitsIndex32)
            limits->indexEnd = HalSurfaceSizeBytes(binding.buffer) / binding.indexSize;
    } else if (binding.cpuAddress != nullptr) {
        limits->indexEnd = DRAW_NO_LIMIT;
    }
    return *limits;
}

} // namespace

// Worked out again when anything they depend on may have changed. The thread's record is looked up once (a call in
// the loaded module), whichever way it is found: the empty asm keeps the compiler from looking it up again where the
// two ways join.
const DRAW_ARGUMENT_LIMITS& DrawArgumentLimits(const CONTEXT_3D* c) {
    const uint32_t generation = DrawStateGeneration();
    const KEPT_DRAW_LIMITS* kept = &t_drawLimits;
    asm("" : "+r"(kept));
    if (kept->context != c || kept->generation != generation || kept->limits.decl != c->currentHwDecl ||
        kept->chipType != c->chipType)
        return WorkOutDrawLimits(c, generation);
    return kept->limits;
}
