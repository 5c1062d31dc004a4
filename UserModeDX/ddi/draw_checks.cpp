// The argument checks of the draw functions (see draw_checks.h). A draw that reaches outside a bound buffer is
// refused whole rather than clipped: a clipped draw would draw other primitives than the application named, and
// Direct3D 9 answers D3DERR_INVALIDCALL for a draw whose vertices lie outside its buffers.
//
// The limits the state sets (the declaration's streams, their bindings and buffer sizes, the index binding) are the
// 3D engine's, kept between draws while the state generation stands (DrawArgumentLimits,
// engine/draw_reuse_services.h): a draw compares its last vertex and last index with them.
#include "UserModeDX/ddi/draw_checks.h"

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/draw_reuse_services.h"
#include "UserModeDX/state/state_services.h"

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

inline bool IsPrimitiveType(uint32_t type) {
    return type - kPointList <= kTriangleFan - kPointList;
}

// The vertices of `primitives` primitives of a type IsPrimitiveType accepts; 0 for none.
inline uint64_t VerticesOf(uint32_t type, uint32_t primitives) {
    const VERTICES_OF_PRIMITIVES& count = kVerticesOf[type];
    return primitives == 0 ? 0 : uint64_t{primitives} * count.Per + count.Extra;
}

// The vertex range against the kept limits: `last` is First + Count - 1 with First >= 0 and Count > 0.
inline HRESULT CheckRange(const DRAW_ARGUMENT_LIMITS& limits, uint64_t last, uint64_t engineLast) {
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
    return CheckRange(DrawArgumentLimits(c), static_cast<uint64_t>(range.First) + range.Count - 1, range.EngineLast);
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
    return CheckRange(DrawArgumentLimits(c), uint64_t{draw->VStart} + vertices - 1, vertices - 1);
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
    const DRAW_ARGUMENT_LIMITS& limits = DrawArgumentLimits(c);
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
