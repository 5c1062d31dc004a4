// The argument checks of the draw functions: a draw is refused before anything is emitted when its primitive
// type is not one of Direct3D 9's, or when the vertices or indices it names lie outside the buffers bound to
// the streams the current declaration reads. Draws from application memory (the UP draws) have no buffer size
// to check against and are checked for their type only.
// The vertex and index checks compare with the limits the 3D engine keeps of the state (the declaration's streams,
// their bindings, the buffers' sizes, the index binding) while the state generation stands (DrawArgumentLimits,
// engine/draw_reuse_services.h). The draw lane takes a draw before these checks and checks it the same way against
// its copy of those limits; a draw it does not take is checked here.
#pragma once

#include <cstdint>

#include "platform/runtime/d3dddi_devicefuncs.h"

struct CONTEXT_3D;

// The answer of a draw whose arguments Direct3D 9 does not allow (D3DERR_INVALIDCALL).
inline constexpr HRESULT DRAW_CHECK_REFUSED = static_cast<HRESULT>(0x8876086Cu);

// The vertex range [First, First + Count) a draw reads from every stream; First may lie below 0 for an indexed
// draw whose base vertex is negative. `EngineLast`: the highest vertex number the engine itself fetches, counted
// from the stream's offset, when the stream has no stride (the start and base vertex move the stream's address
// by the stride, so by nothing): the count less one for a sequential draw, the highest index the application
// named for an indexed one.
struct DRAW_VERTEX_RANGE {
    int64_t First;
    uint64_t Count;
    uint64_t EngineLast;
};

// S_OK when every stream of the current declaration that reads a vertex buffer holds the range at its offset
// and stride, every other stream it reads has application memory bound, and every stream it reads has a stride
// of whole dwords (the engine fetches no other); DRAW_CHECK_REFUSED otherwise (a stream with nothing bound too).
// A stream bound at stride 0 is fetched at the stride the engine uses: on a chip with the zero-stride form its
// one vertex, on the others the declaration's bytes of that stream as the stride (the vertex fetch gives a
// stream without a stride the declaration's), so such a draw must find EngineLast + 1 vertices of that size.
HRESULT CheckDrawVertexRange(const CONTEXT_3D* c, DRAW_VERTEX_RANGE range);

// The checks of pfnDrawPrimitive and pfnDrawIndexedPrimitive (vertex and index buffers; an indexed draw with no
// indices bound is refused) and of the two draws from application memory (type only).
HRESULT CheckDrawPrimitive(const CONTEXT_3D* c, const D3DDDIARG_DRAWPRIMITIVE* draw);
HRESULT CheckDrawIndexedPrimitive(const CONTEXT_3D* c, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* draw);
HRESULT CheckDrawPrimitiveType(uint32_t type);

// S_OK when render target 0 is bound; DRAW_CHECK_REFUSED otherwise. Direct3D 9 never lets render target 0 be
// null, and a draw with nothing bound there would send the engine a target address that names no memory. Every
// draw function checks it first.
HRESULT CheckDrawTarget(const CONTEXT_3D* c);
