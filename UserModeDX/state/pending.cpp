// Placeholders of the render state: the render-state handlers its later modules build. Each is weak
// (TAVRUNE_PLACEHOLDER) and notes its call (NotePlaceholderCall); the handlers have no result, so each does
// nothing else. Each is a distinct function with its own name in its note: the dirty groups share a slot by
// handler identity, so two placeholders must never be one function. When a module gains the real function,
// its name leaves this list. All of them do nothing:
//
//   rasterisation (kind 8):           ApplyCullModeAlt
//   streams (kind 8):                 ApplyStreamSourcesAlt
//   clipping, viewport and scissor:   ApplyViewportAndScissorAlt
#include "UserModeDX/placeholder.h"
#include "UserModeDX/state/context3d_state.h"
#include "UserModeDX/state/render_state_ids.h"
#include "UserModeDX/state/state_services.h"

TAVRUNE_PLACEHOLDER void ApplyCullModeAlt(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyCullModeAlt", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyViewportAndScissorAlt(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyViewportAndScissorAlt", {id, mask, PlaceholderWord(context)});
}
TAVRUNE_PLACEHOLDER void ApplyStreamSourcesAlt(uint32_t id, uint32_t mask, CONTEXT_3D* context) {
    NotePlaceholderCall("ApplyStreamSourcesAlt", {id, mask, PlaceholderWord(context)});
}
