// Placeholders of the software vertex processor: its draw-time entries, until their module exists.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the hardware layer's draw bodies call, answer their failure (the body then returns 4 before it swaps
//   anything), or decline:
//     SwvpProcessIndexedVertices SwcullIndexedTriangles
#include "UserModeDX/placeholder.h"
#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_ir.h"
#include "UserModeDX/swvp/swvp_services.h"

// Not a placeholder: the compile seam looks templates up first and compiles through the compiler
// (SwvpCompileTokens); tests set SwvpCompileSeam.CompileVariant.
SWVP_COMPILE_SEAM SwvpDefaultCompileSeam() {
    return SWVP_COMPILE_SEAM{SwvpFindTemplate, SwvpUseTemplate, SwvpCompileTokens};
}

SWVP_COMPILE_SEAM SwvpCompileSeam = SwvpDefaultCompileSeam();

TAVRUNE_PLACEHOLDER uint32_t SwvpProcessIndexedVertices(HAL_CONTEXT* hal, const SWCULL_INDEX_LIST* list,
                                                        const uint16_t* indices, uint32_t indexCount, void* draw,
                                                        SWVP_DRAW_RECORD* record) {
    NotePlaceholderCall("SwvpProcessIndexedVertices",
                        {PlaceholderWord(hal), PlaceholderWord(list), PlaceholderWord(indices),
                         static_cast<uintptr_t>(indexCount), PlaceholderWord(draw), PlaceholderWord(record)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t SwcullIndexedTriangles(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw,
                                                    SWCULL_INDEX_LIST* out) {
    NotePlaceholderCall("SwcullIndexedTriangles",
                        {PlaceholderWord(hal), static_cast<uintptr_t>(primitiveType), PlaceholderWord(draw)});
    if (out)
        *out = SWCULL_INDEX_LIST{};
    return 0;
}
