/*
 * Replaces the shader code's neighbours with functions that log each call and answer with results
 * a test chooses beforehand. One shared State holds both the logs and the injected results, so a
 * test resets it, sets the results it wants, installs the slots in an ops row, runs the shader
 * code and then reads the logs. The processor functions hand out dummy objects, while the release
 * and declaration wrappers pass on to the real code after logging. The count of live programs is
 * kept apart from State.
 */
#include "tests/UserModeDX/shader/doubles/shader_doubles.h"

#include <algorithm>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "tests/support/stand_ins.h"

ORX_REAL_DECLARE(BuildVertexDeclFromElements);
ORX_REAL_DECLARE(BuildShaderVertexDecl);
ORX_REAL_DECLARE(SwvpReleaseShaderProgram);

namespace orx_test::doubles {

namespace {

State g_state;
// Lives outside State, so Reset leaves it alone and a program still allocated from earlier stays
// counted.
int g_livePrograms = 0;
uint8_t g_info[512];
uint8_t g_contextMarker;

// Pushes to both vectors, so index i in slotCalls and slotHandles describes the same call.
// Arguments must begin with a 32-bit handle; a null block is logged as handle 0.
void Note(int slot, void* args) {
    g_state.slotCalls.push_back(slot);
    g_state.slotHandles.push_back(args != nullptr ? *static_cast<int32_t*>(args) : 0);
}

template <int Slot> uint32_t Record(HAL_CONTEXT*, void* args) {
    Note(Slot, args);
    return 0;
}

uint32_t Slot11(HAL_CONTEXT*, void* args) {
    Note(11, args);
    return g_state.slot11Result;
}

uint32_t Slot15(HAL_CONTEXT*, void* args) {
    Note(15, args);
    return g_state.slot15Result;
}

// Takes the handle by value instead of an argument block, so it cannot go through Note and pushes
// both entries itself.
uint32_t Slot16(HAL_CONTEXT*, int32_t handle) {
    g_state.slotCalls.push_back(16);
    g_state.slotHandles.push_back(handle);
    return g_state.finalizeResult;
}

// Logs first, then forwards to DeleteVertexShaderCode, so the deletion still takes place and its
// result is returned.
uint32_t Slot22(HAL_CONTEXT* context, void* args) {
    Note(22, args);
    return DeleteVertexShaderCode(context, args);
}

void Slot33(HAL_CONTEXT*, SW_VERTEX_LAYOUT_REQUEST* request) {
    g_state.slotCalls.push_back(33);
    // The request is not read for a handle; the 0 keeps the two vectors the same length.
    g_state.slotHandles.push_back(0);
    // Copies only the three pointers, so what they point to must still be alive when a test
    // follows them.
    g_state.layoutRequests.push_back({request->Shader, request->Info, request->Format});
}

uint32_t Slot42(HAL_CONTEXT*) {
    g_state.slotCalls.push_back(42);
    g_state.slotHandles.push_back(0);
    return 8;
}

} // namespace

State& S() {
    return g_state;
}

// Empties the logs and also puts the injected results back to their defaults, so results must be
// set after this call.
void Reset() {
    g_state = State{};
}

int LiveCpuPrograms() {
    return g_livePrograms;
}

bool SlotCalled(int slot) {
    return std::find(g_state.slotCalls.begin(), g_state.slotCalls.end(), slot) != g_state.slotCalls.end();
}

// Overwrites just these entries; the rest of the row keeps its earlier contents. The number given
// to Record is what ends up in slotCalls.
void InstallRecordingSlots(CONTEXT_3D_OPS* row) {
    row->pfnLinkLegacyVertexShader = Record<10>;
    row->pfnCreateVertexShaderDecl = Slot11;
    row->pfnSetVertexShaderLegacy = Record<13>;
    row->pfnSetVertexShaderDecl = Record<14>;
    row->pfnSetVertexShaderFunc = Slot15;
    row->pfnFinalizeVertexShader = Slot16;
    row->pfnCreatePixelShader = Record<18>;
    row->pfnSetPixelShader = Record<19>;
    row->pfnDeleteLegacyVertexShader = Record<20>;
    row->pfnDeleteVertexShaderDecl = Record<21>;
    row->pfnDeleteVertexShaderFunc = Slot22;
    row->pfnDeletePixelShader = Record<23>;
    row->pfnLayoutSwVertexOutput = Slot33;
    row->pfnSetPixelShaderConst = Record<37>;
    row->pfnGetPixelStageCount = Slot42;
}

} // namespace orx_test::doubles

// ---- the software vertex processor
SWVP_RESULT SwvpCreateContext(SWVP_CONTEXT** context) {
    if (orx_test::doubles::S().createContextResult != 0)
        return orx_test::doubles::S().createContextResult;
    *context = reinterpret_cast<SWVP_CONTEXT*>(&orx_test::doubles::g_contextMarker);
    return 0;
}

SWVP_RESULT SwvpCreateProgram(SWVP_CONTEXT*, SWVP_PROGRAM** program, const uint32_t* tokens, uint32_t byteLength,
                              uint32_t variantMask, uint32_t* codeSizes) {
    auto& s = orx_test::doubles::S();
    // Logged before the injected failure is checked, so failed compiles appear too. The length is
    // in bytes: 12 gives 3 tokens.
    s.cpuCompiles.push_back({variantMask, std::vector<uint32_t>(tokens, tokens + byteLength / 4)});
    if (s.createProgramResult != 0)
        return s.createProgramResult;
    // A non-null program is reused, so compiling a second variant into it leaves the live count
    // unchanged.
    if (*program == nullptr) {
        *program = reinterpret_cast<SWVP_PROGRAM*>(new int(0));
        ++orx_test::doubles::g_livePrograms;
    }
    // Copies three sizes, so a caller passing an array needs room for three.
    if (codeSizes != nullptr)
        std::copy(std::begin(s.codeSizes), std::end(s.codeSizes), codeSizes);
    return 0;
}

SWVP_RESULT SwvpDestroyProgram(SWVP_PROGRAM** program) {
    // Clearing the caller's pointer makes a second destroy do nothing, and the count drops once
    // per program.
    if (*program != nullptr) {
        delete reinterpret_cast<int*>(*program);
        --orx_test::doubles::g_livePrograms;
        *program = nullptr;
    }
    return 0;
}

SWVP_RESULT SwvpApplyProgramConstants(SWVP_PROGRAM*) {
    ++orx_test::doubles::S().applyConstantCalls;
    return 0;
}

SWVP_RESULT SwvpGetProgramConstantDefs(SWVP_PROGRAM*, const SWVP_CONST_DEFS** defs) {
    *defs = &orx_test::doubles::S().defs;
    return 0;
}

SWVP_RESULT SwvpGetProgramInfo(SWVP_PROGRAM* program, SWVP_PROGRAM_INFO** info) {
    // A null program fails the same way as an injected error, with the output cleared.
    if (program == nullptr || orx_test::doubles::S().programInfoResult != 0) {
        *info = nullptr;
        return 1;
    }
    *info = reinterpret_cast<SWVP_PROGRAM_INFO*>(orx_test::doubles::g_info);
    return 0;
}

SWVP_RESULT SwvpSetOutputFormat(SWVP_PROGRAM*, const SWVP_OUTPUT_FORMAT*) {
    ++orx_test::doubles::S().setOutputFormatCalls;
    return 0;
}

// Records the release, then releases for real.
void SwvpReleaseShaderProgram(HAL_CONTEXT* context, int32_t handle) {
    orx_test::doubles::S().releasedPrograms.push_back(handle);
    orx_real_SwvpReleaseShaderProgram(context, handle);
}

// ---- declarations
uint32_t GetVertexDeclSlot(CONTEXT_3D* context, uint32_t handle, VS_DECL_RECORD** record) {
    auto& s = orx_test::doubles::S();
    *record = nullptr;
    // The injected result wins over the range check and leaves the record null.
    if (s.declSlotResult != 0)
        return s.declSlotResult;
    // With a declCount of 4, handle 3 is the last accepted and 4 returns 3.
    if (handle >= context->declCount)
        return 3;
    // An empty entry is allocated on first use and stays in the table, so later calls with that
    // handle get the same record.
    if (context->declTable[handle] == nullptr) {
        void* block = nullptr;
        if (AllocTagged(sizeof(VS_DECL_RECORD), TAG_ENGINE_3D, &block) != 0)
            return 3;
        context->declTable[handle] = static_cast<VS_DECL_RECORD*>(block);
        context->declTable[handle]->Decl.Handle = handle;
    }
    *record = context->declTable[handle];
    return 0;
}

// The builders count their calls and answer the injected result; with none injected the real builder runs.
uint32_t BuildVertexDeclFromElements(HAL_CONTEXT* context, const D3DDDIVERTEXELEMENT* elements, uint32_t count,
                                     VS_DECL_RECORD* record) {
    ++orx_test::doubles::S().buildCalls;
    if (orx_test::doubles::S().buildResult != 0)
        return orx_test::doubles::S().buildResult;
    return orx_real_BuildVertexDeclFromElements(context, elements, count, record);
}

uint32_t BuildShaderVertexDecl(HAL_CONTEXT* context, const uint32_t* tokens, VS_DECL_RECORD* record,
                               uint32_t fixedFunction) {
    // Shares its counter and injected result with BuildVertexDeclFromElements, so buildCalls is
    // the sum of both.
    ++orx_test::doubles::S().buildCalls;
    if (orx_test::doubles::S().buildResult != 0)
        return orx_test::doubles::S().buildResult;
    return orx_real_BuildShaderVertexDecl(context, tokens, record, fixedFunction);
}
