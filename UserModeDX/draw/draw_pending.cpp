// Placeholders of the draw module: the draw paths and the primitive slots of later modules.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   the fill-mode emitters of paths 4 to 10, answer 0 (the emitter failed: the slot answers 4):
//     EmitPointFillTriangles EmitIndexedPointFillTriangles EmitWireframeAsLines EmitIndexedWireframeAsLines
//     EmitAntialiasedWireframe EmitIndexedAntialiasedWireframe EmitWireframeFan
//   the kind-8 primitive slots, which no context of this system reaches, draw nothing and answer 0:
//     DrawPolygonKind8 DrawQuadStripKind8 DrawQuadsKind8 DrawTriangleListKind8 DrawTriangleStripKind8
//     DrawTriangleFanKind8 DrawLineLoopKind8 DrawLineListKind8 DrawLineStripKind8 DrawPointListKind8
//     DrawIndexedPolygonKind8 DrawIndexedQuadStripKind8 DrawIndexedQuadsKind8 DrawIndexedTriangleListKind8
//     DrawIndexedTriangleStripKind8 DrawIndexedTriangleFanKind8 DrawIndexedLineLoopKind8 DrawIndexedLineListKind8
//     DrawIndexedLineStripKind8 DrawIndexedPointListKind8
//   the kind-8 dispatchers of the indexed entry, which no context of this system reaches, draw nothing and
//   answer 0:
//     DispatchIndexedLineListKind8 DispatchIndexedLineStripKind8 DispatchIndexedTriangleListKind8
//     DispatchIndexedTriangleStripKind8
#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"

TAVRUNE_PLACEHOLDER uint32_t EmitPointFillTriangles(HAL_CONTEXT* hal, uint32_t type, DRAW_ARGS* draw, uint32_t count,
                                                    uint32_t cull, uint32_t flat) {
    NotePlaceholderCall("EmitPointFillTriangles",
                        {PlaceholderWord(hal), type, PlaceholderWord(draw), count, cull, flat});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t EmitIndexedPointFillTriangles(HAL_CONTEXT* hal, uint32_t type, INDEXED_DRAW_ARGS* draw,
                                                           uint32_t count, uint32_t cull, uint32_t flat) {
    NotePlaceholderCall("EmitIndexedPointFillTriangles",
                        {PlaceholderWord(hal), type, PlaceholderWord(draw), count, cull, flat});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t EmitWireframeAsLines(HAL_CONTEXT* hal, uint32_t type, DRAW_ARGS* draw, uint32_t count) {
    NotePlaceholderCall("EmitWireframeAsLines", {PlaceholderWord(hal), type, PlaceholderWord(draw), count});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t EmitIndexedWireframeAsLines(HAL_CONTEXT* hal, uint32_t type, INDEXED_DRAW_ARGS* draw,
                                                         uint32_t count) {
    NotePlaceholderCall("EmitIndexedWireframeAsLines", {PlaceholderWord(hal), type, PlaceholderWord(draw), count});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t EmitAntialiasedWireframe(HAL_CONTEXT* hal, uint32_t type, DRAW_ARGS* draw, uint32_t count,
                                                      uint32_t cull, uint32_t flat) {
    NotePlaceholderCall("EmitAntialiasedWireframe",
                        {PlaceholderWord(hal), type, PlaceholderWord(draw), count, cull, flat});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t EmitIndexedAntialiasedWireframe(HAL_CONTEXT* hal, uint32_t type, INDEXED_DRAW_ARGS* draw,
                                                             uint32_t count, uint32_t cull, uint32_t flat) {
    NotePlaceholderCall("EmitIndexedAntialiasedWireframe",
                        {PlaceholderWord(hal), type, PlaceholderWord(draw), count, cull, flat});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t EmitWireframeFan(HAL_CONTEXT* hal, DRAW_ARGS* draw) {
    NotePlaceholderCall("EmitWireframeFan", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawPolygonKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawPolygonKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawQuadStripKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawQuadStripKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawQuadsKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawQuadsKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawTriangleListKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawTriangleListKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawTriangleStripKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawTriangleStripKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawTriangleFanKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawTriangleFanKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawLineLoopKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawLineLoopKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawLineListKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawLineListKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawLineStripKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawLineStripKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawPointListKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawPointListKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawIndexedPolygonKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawIndexedPolygonKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawIndexedQuadStripKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawIndexedQuadStripKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawIndexedQuadsKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawIndexedQuadsKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawIndexedTriangleListKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawIndexedTriangleListKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawIndexedTriangleStripKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawIndexedTriangleStripKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawIndexedTriangleFanKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawIndexedTriangleFanKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawIndexedLineLoopKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawIndexedLineLoopKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawIndexedLineListKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawIndexedLineListKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawIndexedLineStripKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawIndexedLineStripKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DrawIndexedPointListKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DrawIndexedPointListKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DispatchIndexedLineListKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DispatchIndexedLineListKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DispatchIndexedLineStripKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DispatchIndexedLineStripKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DispatchIndexedTriangleListKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DispatchIndexedTriangleListKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t DispatchIndexedTriangleStripKind8(HAL_CONTEXT* hal, void* draw) {
    NotePlaceholderCall("DispatchIndexedTriangleStripKind8", {PlaceholderWord(hal), PlaceholderWord(draw)});
    return 0;
}
