// The argument checks of the draw functions (see draw_checks.h). A draw that reaches outside a bound buffer is
// refused whole rather than clipped: a clipped draw would draw other primitives than the application named, and
// Direct3D 9 answers D3DERR_INVALIDCALL for a draw whose vertices lie outside its buffers.
#include "UserModeDX/ddi/draw_checks.h"

#include <algorithm>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// D3DPRIMITIVETYPE
constexpr uint32_t kPointList = 1, kTriangleFan = 6;

// The fetch descriptors give a stream's stride in dwords.
constexpr uint32_t kFetchStrideUnit = 4;

// Index sizes an index buffer may be bound with (bytes).
constexpr uint32_t kIndex16 = 2, kIndex32 = 4;

// The last byte the fetch reads of a stream for the range, plus one, relative to the buffer's start; the fetch
// reads at most a stride of each vertex (the fetch descriptors are cut to the stride). A stream of stride 0
// reads its one vertex in the engine's zero-stride form; without it the engine steps the declaration's whole
// dwords of the stream from vertex 0 to `engineLast`.
uint64_t StreamReach(const CONTEXT3D_STREAM& stream, uint32_t declBytes, uint64_t lastVertex, uint64_t engineLast,
                     bool zeroStrideForm) {
    if (stream.stride == 0) {
        if (zeroStrideForm)
            return uint64_t{stream.offset} + declBytes;
        return uint64_t{stream.offset} + engineLast * (declBytes / kFetchStrideUnit * kFetchStrideUnit) + declBytes;
    }
    const uint64_t perVertex = std::min<uint64_t>(declBytes, stream.stride);
    return uint64_t{stream.offset} + lastVertex * stream.stride + perVertex;
}

} // namespace

HRESULT CheckDrawPrimitiveType(uint32_t type) {
    return type >= kPointList && type <= kTriangleFan ? S_OK : DRAW_CHECK_REFUSED;
}

HRESULT CheckDrawTarget(const CONTEXT_3D* c) {
    return c == nullptr || c->renderTargets[0] != nullptr ? S_OK : DRAW_CHECK_REFUSED;
}

HRESULT CheckDrawVertexRange(const CONTEXT_3D* c, DRAW_VERTEX_RANGE range) {
    if (c == nullptr || c->currentHwDecl == nullptr || range.Count == 0)
        return S_OK;
    if (range.First < 0)
        return DRAW_CHECK_REFUSED;
    const uint64_t lastVertex = static_cast<uint64_t>(range.First) + range.Count - 1;
    const bool zeroStrideForm = UmdChipTraits(c->chipType).ZeroStrideStreamFlag;
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    const uint32_t streams = std::min<uint32_t>(decl->StreamCount, HW_DECL_MAX_STREAMS);
    for (uint32_t i = 0; i < streams; ++i) {
        const HW_DECL_STREAM& read = decl->Streams[i];
        if (read.Stream >= CONTEXT3D_STREAMS)
            return DRAW_CHECK_REFUSED;
        const CONTEXT3D_STREAM& stream = c->streams[read.Stream];
        // The fetch steps whole dwords: a stride between them would be fetched at the wrong distance.
        if (stream.stride % kFetchStrideUnit != 0)
            return DRAW_CHECK_REFUSED;
        if (stream.buffer == nullptr) {
            // Application memory has no size to hold the draw to; a stream with nothing bound (never bound, or
            // its buffer destroyed) has no vertices to read at all.
            if (stream.cpuAddress == nullptr)
                return DRAW_CHECK_REFUSED;
            continue;
        }
        if (StreamReach(stream, read.Bytes, lastVertex, range.EngineLast, zeroStrideForm) >
            HalSurfaceSizeBytes(stream.buffer))
            return DRAW_CHECK_REFUSED;
    }
    return S_OK;
}

HRESULT CheckDrawPrimitive(const CONTEXT_3D* c, const D3DDDIARG_DRAWPRIMITIVE* draw) {
    if (CheckDrawPrimitiveType(draw->PrimitiveType) != S_OK || CheckDrawTarget(c) != S_OK)
        return DRAW_CHECK_REFUSED;
    const uint64_t vertices = DrawVerticesOfPrimitives(draw->PrimitiveType, draw->PrimitiveCount);
    const DRAW_VERTEX_RANGE range{draw->VStart, vertices, vertices - (vertices != 0)};
    return CheckDrawVertexRange(c, range);
}

HRESULT CheckDrawIndexedPrimitive(const CONTEXT_3D* c, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* draw) {
    if (CheckDrawPrimitiveType(draw->PrimitiveType) != S_OK || CheckDrawTarget(c) != S_OK)
        return DRAW_CHECK_REFUSED;
    const uint64_t indices = DrawVerticesOfPrimitives(draw->PrimitiveType, draw->PrimitiveCount);
    if (c == nullptr || indices == 0)
        return S_OK;
    // The indices the draw reads lie inside the bound index buffer.
    const CONTEXT3D_INDEX_BINDING& binding = c->indices;
    if (binding.buffer == nullptr && binding.cpuAddress == nullptr)
        return DRAW_CHECK_REFUSED; // no index buffer bound (never, or destroyed since)
    if (binding.buffer != nullptr) {
        if (binding.indexSize != kIndex16 && binding.indexSize != kIndex32)
            return DRAW_CHECK_REFUSED;
        const uint64_t end = (uint64_t{draw->StartIndex} + indices) * binding.indexSize;
        if (end > HalSurfaceSizeBytes(binding.buffer))
            return DRAW_CHECK_REFUSED;
    }
    // The vertices the application said its indices name, moved by the base vertex.
    if (draw->MinIndex == DRAW_MIN_INDEX_UNKNOWN)
        return S_OK; // the draw takes its vertex count from the bound streams themselves
    const uint64_t named = uint64_t{draw->MinIndex} + draw->NumVertices;
    const DRAW_VERTEX_RANGE range{int64_t{draw->BaseVertexIndex} + draw->MinIndex, draw->NumVertices,
                                  named - (named != 0)};
    return CheckDrawVertexRange(c, range);
}
