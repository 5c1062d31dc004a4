// Placeholders of the shader subsystem: compiler slots, declaration builders and variants of later modules.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the shader entry points calls, answers 1: the failure its callers handle:
//     BuildVertexDeclFromElementsFixedFunction
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_binding.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/swvp/swvp_services.h"

TAVRUNE_PLACEHOLDER uint32_t BuildVertexDeclFromElementsFixedFunction(HAL_CONTEXT* hal,
                                                                      const D3DDDIVERTEXELEMENT* d3dddivertexelement,
                                                                      uint32_t value, VS_DECL_RECORD* vsDeclRecord) {
    NotePlaceholderCall("BuildVertexDeclFromElementsFixedFunction",
                        {PlaceholderWord(hal), PlaceholderWord(d3dddivertexelement), static_cast<uintptr_t>(value),
                         PlaceholderWord(vsDeclRecord)});
    return 1;
}
