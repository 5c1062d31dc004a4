// Placeholders of the shader subsystem: compiler slots, declaration builders and variants of later modules.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the pixel compiler calls, does nothing (the constant list):
//     ListUsedConstants
//   what the pixel link calls, answers 0 (no retry) after removing the instructions marked removed and
//   checking each phase against its 192 instructions (the optimiser's own work is not done):
//     OptimizeNativePixelProgram
//   what the fixed-function pixel program's optimisation calls: RenameInstructionRegisters and RewritePhaseTail
//   answer 0 (nothing removed), RemapNativeTemps leaves the phase as it is
//   what the pixel constants and epilogue call: GetFixedPixelShaderConstant (the fixed-function pixel program)
//   answers (0, 0, 0, 0) and 0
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

TAVRUNE_PLACEHOLDER void ListUsedConstants(PS_COMPILE_STATE* state) {
    NotePlaceholderCall("ListUsedConstants", {PlaceholderWord(state)});
}

TAVRUNE_PLACEHOLDER uint32_t OptimizeNativePixelProgram(CONTEXT_3D* context, PS_COMPILE_STATE* state,
                                                        PS_LINK_CURSORS* cursors) {
    NotePlaceholderCall("OptimizeNativePixelProgram",
                        {PlaceholderWord(context), PlaceholderWord(state), PlaceholderWord(cursors)});
    if (state == nullptr || cursors == nullptr)
        return 0;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        if (cursors->Cursor[p] == nullptr || cursors->Instructions[p] > PS_PHASE_BUFFER_INSTRS) {
            state->Flags16 |= PS_F16_OVERFLOW;
            continue;
        }
        NATIVE_PS_INSTR* base = cursors->Cursor[p] - cursors->Instructions[p];
        uint32_t kept = 0;
        for (uint32_t k = 0; k < cursors->Instructions[p]; ++k)
            if (GetPsField(base[k], PS_OPCODE) != NPS_REMOVED)
                base[kept++] = base[k];
        cursors->Cursor[p] = base + kept;
        cursors->Instructions[p] = static_cast<uint16_t>(kept);
    }
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t GetFixedPixelShaderConstant(CONTEXT_3D* context, uint32_t n, float* out) {
    NotePlaceholderCall("GetFixedPixelShaderConstant", {PlaceholderWord(context), n});
    if (out != nullptr)
        out[0] = out[1] = out[2] = out[3] = 0.0f;
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t RenameInstructionRegisters(NATIVE_PS_INSTR* phase, uint32_t index, uint32_t count,
                                                        uint32_t lastPhase, uint8_t* map, int32_t fetches) {
    NotePlaceholderCall("RenameInstructionRegisters",
                        {PlaceholderWord(phase), index, count, lastPhase, PlaceholderWord(map),
                         static_cast<uintptr_t>(static_cast<uint32_t>(fetches))});
    return 0;
}

TAVRUNE_PLACEHOLDER void RemapNativeTemps(NATIVE_PS_INSTR* phase, uint32_t count, const uint8_t* map) {
    NotePlaceholderCall("RemapNativeTemps", {PlaceholderWord(phase), count, PlaceholderWord(map)});
}

TAVRUNE_PLACEHOLDER uint32_t RewritePhaseTail(NATIVE_PS_INSTR* phase, uint32_t count) {
    NotePlaceholderCall("RewritePhaseTail", {PlaceholderWord(phase), count});
    return 0;
}
