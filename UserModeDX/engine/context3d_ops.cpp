// The 3D engine's operations rows of chip families 0 and 1, and the two run-time choices the engine
// initialisation makes on a context's own copy of its row. The static rows are built once and never change;
// every context starts from a copy of its family's row (CreateContext3D).
#include <array>

#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/shader/shader_services.h"

namespace {

CONTEXT_3D_OPS MakeRow(uint32_t family) {
    CONTEXT_3D_OPS row{};
    // The shader compiler's slots (10 to 23, 33, 37, 42 and whatever further slots it supplies).
    FillShaderOpsSlots(&row, 0);
    // The program-text assembler's slots (29 to 32): shaders built from its program tree.
    FillAsmOpsSlots(&row);
    row.pfnInit = EngineInit;
    row.pfnSetLimits = EngineSetLimits;
    row.pfnBeginValidate = EngineBeginValidate;
    row.pfnEmitDirtyState = EngineEmitDirtyState;
    row.pfnUpdateDerivedState = EngineUpdateDerivedState;
    row.pfnValidateDevice = ValidateDeviceStages;
    row.pfnInitShaderSupport = EngineInitShaderSupport;
    row.pfnRelease = EngineRelease;
    row.pfnValidatePixelProgram = ValidatePixelProgram;
    row.pfnAllocVertexDeclRecord = AllocVertexDeclRecord;
    row.pfnRenderStateHook = EngineRenderStateHook;
    row.pfnEmitSync = EmitPipelineSync;
    row.pfnEmitDrawRegisters = EngineEmitDrawRegisters;
    row.pfnUpdateStreamInputMask = UpdateStreamInputMask;
    row.pfnGetRegisterTripleDefaults = GetRegisterTripleDefaults;
    row.pfnGetRegisterTriple = GetRegisterTriple;
    row.pfnSetRegisterTriple = SetRegisterTriple;
    row.pfnQueryDrawQuirkFlags = QueryDrawQuirkFlags;
    row.pfnSelectPixelShaderVariant = SelectPixelShaderVariant;
    row.pfnQueryInfo = EngineQueryInfo;
    row.pfnSetRenderTarget = EngineSetRenderTarget;
    // Slot 57 stays empty until the engine initialisation writes it; slots 54 to 56 exist in row 1 only.
    if (family == HW_FAMILY_ROW_DEVICE_ID) {
        row.pfnFamilyHook = EngineFamilyHook;
        row.pfnEmitFenceMarker = EngineEmitFenceMarker;
        row.pfnReserved56 = EngineReserved56;
    }
    SelectVertexPathSlots(&row, 0);
    return row;
}

const std::array<CONTEXT_3D_OPS, CONTEXT3D_FAMILY_ROWS>& Rows() {
    static const std::array<CONTEXT_3D_OPS, CONTEXT3D_FAMILY_ROWS> rows{MakeRow(HW_FAMILY_ROW_SIMULATED),
                                                                        MakeRow(HW_FAMILY_ROW_DEVICE_ID)};
    return rows;
}

const CONTEXT_3D_OPS* g_rowOverride = nullptr;

} // namespace

const CONTEXT_3D_OPS* Context3DFamilyRow(uint32_t family) {
    const uint32_t f = family < CONTEXT3D_FAMILY_ROWS ? family : 0;
    return g_rowOverride ? &g_rowOverride[f] : &Rows()[f];
}

void OverrideContext3DFamilyRows(const CONTEXT_3D_OPS* rows) {
    g_rowOverride = rows;
}

void InstallUploadConstantsSlot(CONTEXT_3D_OPS* row) {
    if (row)
        row->pfnUploadConstants = EngineUploadConstants;
}

void SelectVertexPathSlots(CONTEXT_3D_OPS* row, uint32_t softwarePath) {
    if (!row)
        return;
    const bool sw = softwarePath != 0;
    row->pfnValidateVertexProgram = sw ? ValidateVertexProgramSwTnl : ValidateVertexProgram;
    row->pfnCreateVertexShaderFunc = sw ? CompileVertexShaderSw : CompileVertexShader;
    row->pfnFinalizeVertexShader = sw ? FinalizeVertexShaderSw : FinalizeVertexShader;
    row->pfnDeleteVertexShaderDecl = sw ? DeleteVertexDeclSw : DeleteVertexDecl;
    row->pfnDeleteVertexShaderFunc = sw ? DeleteVertexShaderCodeSw : DeleteVertexShaderCode;
    row->pfnValidateVertexFetch = sw ? ValidateVertexFetchSwTnl : ValidateVertexFetch;
}
