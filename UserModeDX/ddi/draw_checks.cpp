// The argument checks of the draw functions (see draw_checks.h). A draw that reaches outside a bound buffer is
// refused whole rather than clipped: a clipped draw would draw other primitives than the application named, and
// Direct3D 9 answers D3DERR_INVALIDCALL for a draw whose vertices lie outside its buffers.
//
// What the checks read of the state (the declaration's streams, their bindings and buffer sizes, the index binding)
// changes only through a device function other than a draw, or a token of the command stream, and each of those
// moves the state generation (engine/draw_reuse_services.h). So the limits the state sets are worked out once, kept
// with the generation they hold for, and a draw compares its last vertex and last index with them: a few compares
// in place of a walk over the declaration's streams with a size look-up for each.
#include "UserModeDX/ddi/draw_checks.h"

#include <algorithm>
#include <limits>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/draw_reuse_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// D3DPRIMITIVETYPE
constexpr uint32_t kPointList = 1, kTriangleFan = 6;

// The vertices (or indices) n primitives of each type read, n > 0: n x Per + Extra (Direct3D 9's counts: points,
// line list, line strip, triangle list, triangle strip, triangle fan).
struct VERTICES_OF_PRIMITIVES {
    uint8_t Per, Extra;
};
constexpr VERTICES_OF_PRIMITIVES kVerticesOf[kTriangleFan + 1] = {{0, 0}, {1, 0}, {2, 0}, {1, 1},
                                                                  {3, 0}, {1, 2}, {1, 2}};

// The fetch descriptors give a stream's stride in dwords.
constexpr uint32_t kFetchStrideUnit = 4;

// Index sizes an index buffer may be bound with (bytes).
constexpr uint32_t kIndex16 = 2, kIndex32 = 4;

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// The limits the current state sets on a draw, for one context, declaration and chip type at one state generation.
// A stream the fetch reads of vertex v up to (but not past) byte offset + v x step + tail, which must lie inside its
// buffer: v <= (size - offset - tail) / step. Its v is the draw's last vertex for a stream with a stride, and the
// highest vertex the engine itself fetches (DRAW_VERTEX_RANGE::EngineLast) for one without. Dividing once here
// keeps the per-draw compare free of any product that could wrap.
struct DRAW_LIMITS {
    const CONTEXT_3D* context; // null: nothing worked out yet
    const HW_VERTEX_DECL* decl;
    uint32_t generation;
    uint32_t chipType;
    // A stream the declaration reads holds no vertex at all (nothing bound, a stride of part dwords, a stream
    // number past the last, or a buffer too small for one vertex at its offset): every draw of a vertex is refused.
    bool noVertex;
    uint64_t lastVertex; // the highest last vertex every stream with a stride holds
    uint64_t engineLast; // the highest vertex the engine may fetch of every stream without one
    // One past the last index the bound index buffer holds (0: none, an index buffer of no usable size or nothing
    // bound at all); kNoLimit for indices in application memory.
    uint64_t indexEnd;
};

// One record per thread: a device is used by one thread at a time, and two devices on two threads each find their
// own context's limits without taking a lock. (In the loaded module its address costs a call to the thread-storage
// look-up: the module's thread storage is too large for the static block a module loaded later may take.)
thread_local DRAW_LIMITS t_limits;

// The highest v with offset + v x step + tail <= size; false when not even v = 0 fits.
bool HighestVertex(uint64_t size, uint64_t offset, uint64_t step, uint64_t tail, uint64_t* highest) {
    if (offset + tail > size)
        return false;
    *highest = step == 0 ? kNoLimit : (size - offset - tail) / step;
    return true;
}

// Works out the limits of the current state of `c` (see draw_checks.h for what each stream must hold). The fetch
// reads at most a stride of each vertex (the fetch descriptors are cut to the stride). A stream of stride 0 reads its
// one vertex in the engine's zero-stride form; without it the engine steps the declaration's whole dwords of the
// stream from vertex 0 to the engine's last vertex.
// Answers the thread's record.
__attribute__((noinline)) const DRAW_LIMITS* WorkOutLimits(const CONTEXT_3D* c, uint32_t generation) {
    DRAW_LIMITS* limits = &t_limits;
    *limits = DRAW_LIMITS{c, c->currentHwDecl, generation, c->chipType, false, kNoLimit, kNoLimit, 0};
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
            if (stream.stride % kFetchStrideUnit != 0) {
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
                limits->noVertex = !HighestVertex(size, stream.offset, stream.stride, perVertex, &highest);
                limits->lastVertex = std::min(limits->lastVertex, highest);
            } else {
                const uint64_t step = zeroStrideForm ? 0 : read.Bytes / kFetchStrideUnit * kFetchStrideUnit;
                limits->noVertex = !HighestVertex(size, stream.offset, step, read.Bytes, &highest);
                limits->engineLast = std::min(limits->engineLast, highest);
            }
        }
    }
    const CONTEXT3D_INDEX_BINDING& binding = c->indices;
    if (binding.buffer != nullptr) {
        if (binding.indexSize == kIndex16 || binding.indexSize == kIndex32)
            limits->indexEnd = HalSurfaceSizeBytes(binding.buffer) / binding.indexSize;
    } else if (binding.cpuAddress != nullptr) {
        limits->indexEnd = kNoLimit;
    }
    return limits;
}

// The limits of the current state of `c`, worked out again when anything they depend on may have changed.
// The thread's record is looked up once (a call in the loaded module), whichever way it is found: the empty asm
// keeps the compiler from looking it up again where the two ways join.
inline const DRAW_LIMITS& LimitsOf(const CONTEXT_3D* c) {
    const uint32_t generation = DrawStateGeneration();
    const DRAW_LIMITS* kept = &t_limits;
    asm("" : "+r"(kept));
    if (kept->context != c || kept->generation != generation || kept->decl != c->currentHwDecl ||
        kept->chipType != c->chipType)
        kept = WorkOutLimits(c, generation);
    return *kept;
}

inline bool IsPrimitiveType(uint32_t type) {
    return type - kPointList <= kTriangleFan - kPointList;
}

// The vertices of `primitives` primitives of a type IsPrimitiveType accepts; 0 for none.
inline uint64_t VerticesOf(uint32_t type, uint32_t primitives) {
    const VERTICES_OF_PRIMITIVES& count = kVerticesOf[type];
    return primitives == 0 ? 0 : uint64_t{primitives} * count.Per + count.Extra;
}

// The vertex range against the kept limits: `last` is First + Count - 1 with First >= 0 and Count > 0.
inline HRESULT CheckRange(const DRAW_LIMITS& limits, uint64_t last, uint64_t engineLast) {
    return limits.noVertex || last > limits.lastVertex || engineLast > limits.engineLast ? DRAW_CHECK_REFUSED : S_OK;
}

} // namespace

HRESULT CheckDrawPrimitiveType(uint32_t type) {
    return IsPrimitiveType(type) ? S_OK : DRAW_CHECK_REFUSED;
}

HRESULT CheckDrawTarget(const CONTEXT_3D* c) {
    return c == nullptr || c->renderTargets[0] != nullptr ? S_OK : DRAW_CHECK_REFUSED;
}

HRESULT CheckDrawVertexRange(const CONTEXT_3D* c, DRAW_VERTEX_RANGE range) {
    if (c == nullptr || c->currentHwDecl == nullptr || range.Count == 0)
        return S_OK;
    if (range.First < 0)
        return DRAW_CHECK_REFUSED;
    return CheckRange(LimitsOf(c), static_cast<uint64_t>(range.First) + range.Count - 1, range.EngineLast);
}

HRESULT CheckDrawPrimitive(const CONTEXT_3D* c, const D3DDDIARG_DRAWPRIMITIVE* draw) {
    const uint32_t type = draw->PrimitiveType;
    if (!IsPrimitiveType(type))
        return DRAW_CHECK_REFUSED;
    if (c == nullptr)
        return S_OK;
    if (c->renderTargets[0] == nullptr)
        return DRAW_CHECK_REFUSED;
    const uint64_t vertices = VerticesOf(type, draw->PrimitiveCount);
    if (vertices == 0 || c->currentHwDecl == nullptr)
        return S_OK;
    return CheckRange(LimitsOf(c), uint64_t{draw->VStart} + vertices - 1, vertices - 1);
}

HRESULT CheckDrawIndexedPrimitive(const CONTEXT_3D* c, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* draw) {
    const uint32_t type = draw->PrimitiveType;
    if (!IsPrimitiveType(type))
        return DRAW_CHECK_REFUSED;
    if (c == nullptr)
        return S_OK;
    if (c->renderTargets[0] == nullptr)
        return DRAW_CHECK_REFUSED;
    const uint64_t indices = VerticesOf(type, draw->PrimitiveCount);
    if (indices == 0)
        return S_OK;
    const DRAW_LIMITS& limits = LimitsOf(c);
    // The indices the draw reads lie inside the bound index buffer (none bound, never or destroyed since: none
    // lie inside; indices in application memory have no size to hold them to).
    if (uint64_t{draw->StartIndex} + indices > limits.indexEnd)
        return DRAW_CHECK_REFUSED;
    // The vertices the application said its indices name, moved by the base vertex.
    if (draw->MinIndex == DRAW_MIN_INDEX_UNKNOWN || draw->NumVertices == 0 || limits.decl == nullptr)
        return S_OK; // no range named (the draw takes its vertex count from the bound streams), or none to check
    const int64_t first = int64_t{draw->BaseVertexIndex} + draw->MinIndex;
    if (first < 0)
        return DRAW_CHECK_REFUSED;
    const uint64_t named = uint64_t{draw->MinIndex} + draw->NumVertices;
    return CheckRange(limits, static_cast<uint64_t>(first) + draw->NumVertices - 1, named - 1);
}
