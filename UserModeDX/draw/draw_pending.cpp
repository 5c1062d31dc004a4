// Placeholders of the draw module: the draw paths and the primitive slots of later modules.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   the wireframe-as-lines emitters of paths 6 and 7, which no path choice produces, answer 0 (the emitter
//   failed: the slot answers 4):
//     EmitWireframeAsLines EmitIndexedWireframeAsLines
#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"

TAVRUNE_PLACEHOLDER uint32_t EmitWireframeAsLines(HAL_CONTEXT* hal, uint32_t type, DRAW_ARGS* draw, uint32_t count) {
    NotePlaceholderCall("EmitWireframeAsLines", {PlaceholderWord(hal), type, PlaceholderWord(draw), count});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t EmitIndexedWireframeAsLines(HAL_CONTEXT* hal, uint32_t type, INDEXED_DRAW_ARGS* draw,
                                                         uint32_t count) {
    NotePlaceholderCall("EmitIndexedWireframeAsLines", {PlaceholderWord(hal), type, PlaceholderWord(draw), count});
    return 0;
}
