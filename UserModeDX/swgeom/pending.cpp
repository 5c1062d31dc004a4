// Placeholders of software clipping and culling, until their modules are built.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the hardware layer's draw bodies call, answers 0 (ClipDraw: not clipped, the body draws unclipped;
//   the culling entries: nothing drawn):
//     ClipDraw SwcullDrawPrimitive SwcullDrawIndexedPrimitive16 SwcullDrawIndexedPrimitive32
#include "UserModeDX/placeholder.h"
#include "UserModeDX/swgeom/clip_cull_services.h"

TAVRUNE_PLACEHOLDER uint32_t ClipDraw(HAL_CONTEXT* hal, SWVP_DRAW_RECORD* record) {
    NotePlaceholderCall("ClipDraw", {PlaceholderWord(hal), PlaceholderWord(record)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t SwcullDrawPrimitive(HAL_CONTEXT* hal, uint32_t primitiveType, uint32_t fillMode,
                                                 void* draw, SWVP_DRAW_RECORD* record) {
    NotePlaceholderCall("SwcullDrawPrimitive",
                        {PlaceholderWord(hal), static_cast<uintptr_t>(primitiveType), static_cast<uintptr_t>(fillMode),
                         PlaceholderWord(draw), PlaceholderWord(record)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t SwcullDrawIndexedPrimitive16(HAL_CONTEXT* hal, uint32_t primitiveType, uint32_t fillMode,
                                                          void* draw, SWVP_DRAW_RECORD* record) {
    NotePlaceholderCall("SwcullDrawIndexedPrimitive16",
                        {PlaceholderWord(hal), static_cast<uintptr_t>(primitiveType), static_cast<uintptr_t>(fillMode),
                         PlaceholderWord(draw), PlaceholderWord(record)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t SwcullDrawIndexedPrimitive32(HAL_CONTEXT* hal, uint32_t primitiveType, uint32_t fillMode,
                                                          void* draw, SWVP_DRAW_RECORD* record) {
    NotePlaceholderCall("SwcullDrawIndexedPrimitive32",
                        {PlaceholderWord(hal), static_cast<uintptr_t>(primitiveType), static_cast<uintptr_t>(fillMode),
                         PlaceholderWord(draw), PlaceholderWord(record)});
    return 0;
}
