/*
 * Stands in for the fetch and output stage generators and for the compile step, so that tests can
 * run a draw through tiny hand-made machine code. While useReal is set the stage entries forward
 * to the real generators; otherwise a handle is a FAKE_STAGE_GEN whose code calls back into a C++
 * helper. Install resets the two shared control records and puts CompileDouble into the seam. A
 * compiled program calls the fetch code, runs its body, then calls the output code, both through
 * pointers in the context. useReal must not change while a generator lives, since its handle would
 * then be read as the wrong type.
 */
#include "stage_doubles.h"

#include <cstring>
#include <vector>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "tests/support/stand_ins.h"

ORX_REAL_DECLARE(SwvpCreateFetchGen);
ORX_REAL_DECLARE(SwvpCreateOutputGen);
ORX_REAL_DECLARE(SwvpDeleteFetchGen);
ORX_REAL_DECLARE(SwvpDeleteOutputGen);
ORX_REAL_DECLARE(SwvpSetFetchRunState);
ORX_REAL_DECLARE(SwvpSetOutputRunState);
ORX_REAL_DECLARE(SwvpGetFetchCode);
ORX_REAL_DECLARE(SwvpGetOutputCode);
ORX_REAL_DECLARE(SwvpFetchCurrentCode);
ORX_REAL_DECLARE(SwvpFetchCurrentSize);
ORX_REAL_DECLARE(SwvpOutputCurrentCode);
ORX_REAL_DECLARE(SwvpOutputCurrentSize);

// ---- stage generators

// The doubles' own generator record (the real generators have theirs), reached through casts.
struct FAKE_STAGE_GEN {
    // Built into the code as an immediate when the code is requested, so it has to be set before
    // that; a later change does not reach code already made.
    SWVP_RUN_STATE* runState = nullptr;
    // Owns the bytes: a pointer to them lasts until the next successful code request or the
    // generator's deletion.
    std::vector<uint8_t> code;
};

namespace {
FAKE_STAGE_GEN* Fake(SWVP_FETCH_GEN* g) {
    return reinterpret_cast<FAKE_STAGE_GEN*>(g);
}
FAKE_STAGE_GEN* Fake(SWVP_OUTPUT_GEN* g) {
    return reinterpret_cast<FAKE_STAGE_GEN*>(g);
}
const FAKE_STAGE_GEN* Fake(const SWVP_FETCH_GEN* g) {
    return reinterpret_cast<const FAKE_STAGE_GEN*>(g);
}
const FAKE_STAGE_GEN* Fake(const SWVP_OUTPUT_GEN* g) {
    return reinterpret_cast<const FAKE_STAGE_GEN*>(g);
}
} // namespace

namespace swvp_doubles {

StageControl& Stages() {
    static StageControl control;
    return control;
}

CompileControl& Compiles() {
    static CompileControl control;
    return control;
}

} // namespace swvp_doubles

using swvp_doubles::Stages;

namespace {

// Called from the fetch code: stream 0 (four floats a vertex) into v0, then the stream base moves on.
__attribute__((force_align_arg_pointer)) void TestFetchHelper(SWVP_CONTEXT* c, SWVP_RUN_STATE* rs) {
    ++Stages().fetchCalls;
    SWVP_STREAM& s = rs->Streams[0];
    // Reads four vertices whatever VertexCount says, so the stream must be readable up to a whole
    // group. With a stride of 16, lane 3 takes bytes 48 to 63.
    for (int lane = 0; lane < 4; ++lane) {
        float v[4];
        std::memcpy(v, s.Base + lane * s.Stride, 16);
        c->Input[0].x[lane] = v[0];
        c->Input[0].y[lane] = v[1];
        c->Input[0].z[lane] = v[2];
        c->Input[0].w[lane] = v[3];
    }
    // The run state carries the position between calls: at stride 16 the next call starts 64 bytes
    // further on.
    s.Base += 4 * s.Stride;
}

// Called from the output code: the position of each live lane to the output, a clip code per lane
// (0x1 for x < 0, 0x2 for y < 0), then the counters move on.
__attribute__((force_align_arg_pointer)) void TestOutputHelper(SWVP_CONTEXT* c, SWVP_RUN_STATE* rs) {
    ++Stages().outputCalls;
    for (uint32_t lane = 0; lane < 4 && lane < rs->VertexCount; ++lane) {
        const float p[4] = {c->Position.x[lane], c->Position.y[lane], c->Position.z[lane], c->Position.w[lane]};
        std::memcpy(rs->OutputAddress + 16 * lane, p, 16);
        // ORed in, so bits from before stay: a lane at (-1, -2) adds 0x3, one at (0, 0) adds
        // nothing.
        rs->ClipAccumulator[lane] |= (p[0] < 0 ? 0x1u : 0u) | (p[1] < 0 ? 0x2u : 0u);
    }
    // Moves by a whole group of four 16-byte positions, even when fewer lanes were live.
    rs->OutputAddress += 64;
    // The count is unsigned, so it is held at 0 instead of wrapping: 6 becomes 2, then 0.
    rs->VertexCount = rs->VertexCount > 4 ? rs->VertexCount - 4 : 0;
}

// PUSH run state; PUSH EBX; call the helper; ADD ESP, 8; RET.
std::vector<uint8_t> HelperCall(void* helper, SWVP_RUN_STATE* rs, uint32_t padTo) {
    SWVP_CODE_BUFFER b;
    // Arguments go right to left: the run state first, then the context from EBX. The address must
    // fit in 32 bits, which holds only in a 32-bit build.
    SwvpEmitOpImm32(&b, 0x68, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rs)));
    SwvpEmitPush(&b, SWVP_EBX);
    SwvpEmitCallAbs(&b, helper);
    // Encodes as 83 C4 08: the caller removes the two 4-byte arguments, so that RET finds its
    // return address.
    SwvpEmitOpModRmImm8(&b, SWVP_PREFIX_NONE, 0x83, SwvpMakeModRm(3, 0, SWVP_ESP), 8);
    SwvpEmitByteChecked(&b, 0xC3);
    SwvpFinalizeCode(&b, 0);
    std::vector<uint8_t> code(b.start, b.cursor);
    // Only ever lengthens the code. The filler is INT3, which would trap if control ran past the
    // RET.
    if (padTo > code.size())
        code.resize(padTo, 0xCC);
    return code;
}

} // namespace

SWVP_FETCH_GEN* SwvpCreateFetchGen(SWVP_CONTEXT* c, uint32_t v) {
    if (Stages().useReal)
        return orx_real_SwvpCreateFetchGen(c, v);
    if (Stages().failCreateFetch)
        return nullptr;
    ++Stages().generatorsLive;
    return reinterpret_cast<SWVP_FETCH_GEN*>(new FAKE_STAGE_GEN());
}

SWVP_OUTPUT_GEN* SwvpCreateOutputGen(SWVP_CONTEXT* c, SWVP_PROGRAM* p, SWVP_PROGRAM_INFO* i, uint32_t v) {
    if (Stages().useReal)
        return orx_real_SwvpCreateOutputGen(c, p, i, v);
    // Thrown before the count and the allocation, so a failed creation leaves generatorsLive
    // balanced.
    if (Stages().throwCreateOutput)
        throw std::runtime_error("output generator");
    ++Stages().generatorsLive;
    return reinterpret_cast<SWVP_OUTPUT_GEN*>(new FAKE_STAGE_GEN());
}

void SwvpDeleteFetchGen(SWVP_FETCH_GEN* g) {
    if (Stages().useReal)
        return orx_real_SwvpDeleteFetchGen(g);
    --Stages().generatorsLive;
    // The cast back matters: the object was allocated as a FAKE_STAGE_GEN, and its vector must be
    // destroyed too.
    delete Fake(g);
}

void SwvpDeleteOutputGen(SWVP_OUTPUT_GEN* g) {
    if (Stages().useReal)
        return orx_real_SwvpDeleteOutputGen(g);
    --Stages().generatorsLive;
    delete Fake(g);
}

void SwvpSetFetchRunState(SWVP_FETCH_GEN* g, SWVP_RUN_STATE* rs) {
    if (Stages().useReal)
        return orx_real_SwvpSetFetchRunState(g, rs);
    Fake(g)->runState = rs;
}

void SwvpSetOutputRunState(SWVP_OUTPUT_GEN* g, SWVP_RUN_STATE* rs) {
    if (Stages().useReal)
        return orx_real_SwvpSetOutputRunState(g, rs);
    Fake(g)->runState = rs;
}

uint32_t SwvpGetFetchCode(SWVP_FETCH_GEN* g) {
    if (Stages().useReal)
        return orx_real_SwvpGetFetchCode(g);
    // Counted before the failure check, so refused requests are included.
    ++Stages().fetchCodeRequests;
    if (Stages().failFetchCode)
        return 0;
    Fake(g)->code = HelperCall(reinterpret_cast<void*>(&TestFetchHelper), Fake(g)->runState, 0);
    return 1;
}

uint32_t SwvpGetOutputCode(SWVP_OUTPUT_GEN* g) {
    if (Stages().useReal)
        return orx_real_SwvpGetOutputCode(g);
    if (Stages().failOutputCode)
        return 0;
    Fake(g)->code = HelperCall(reinterpret_cast<void*>(&TestOutputHelper), Fake(g)->runState, Stages().outputCodeSize);
    return 1;
}

const uint8_t* SwvpFetchCurrentCode(const SWVP_FETCH_GEN* g) {
    if (Stages().useReal)
        return orx_real_SwvpFetchCurrentCode(g);
    return Fake(g)->code.data();
}
uint32_t SwvpFetchCurrentSize(const SWVP_FETCH_GEN* g) {
    if (Stages().useReal)
        return orx_real_SwvpFetchCurrentSize(g);
    return static_cast<uint32_t>(Fake(g)->code.size());
}
const uint8_t* SwvpOutputCurrentCode(const SWVP_OUTPUT_GEN* g) {
    if (Stages().useReal)
        return orx_real_SwvpOutputCurrentCode(g);
    return Fake(g)->code.data();
}
uint32_t SwvpOutputCurrentSize(const SWVP_OUTPUT_GEN* g) {
    if (Stages().useReal)
        return orx_real_SwvpOutputCurrentSize(g);
    return static_cast<uint32_t>(Fake(g)->code.size());
}

// ---- compile step

namespace {

// The program entry: save the callee-saved registers, take the context, fetch, load the constant base,
// align the stack frame and clear the subroutine depth.
void EmitEntry(SWVP_CODE_BUFFER* b, const SWVP_PROGRAM* p) {
    SwvpEmitPush(b, SWVP_EBX);
    SwvpEmitPush(b, SWVP_EBP);
    SwvpEmitPush(b, SWVP_ESI);
    SwvpEmitPush(b, SWVP_EDI);
    // Four pushes (16 bytes) and the return address (4) lie above the first argument, hence 20.
    // EBX holds the context from here until the exit.
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8B, SWVP_EBX, SWVP_ESP, 20); // MOV EBX, [ESP + 20]
    // Runs before the body because the fetch code fills the input registers the body reads.
    SwvpEmitOpModRmDisp32(b, 0xFF, 2, 2, SWVP_EBX, 4928);                // CALL [EBX + 4928]
    // The constant address is fixed at compile time, so the block must exist by now and stay in
    // place as long as the code is used.
    SwvpEmitMovImm32(b, SWVP_ESI, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->Constants->SplattedBase)));
    SwvpBeginAlignedFrame(b, 4936, SWVP_EBX);
    SwvpEmitOpModRmDisp32(b, 0xC7, 2, 0, SWVP_EBX, 4948); // MOV dword [EBX + 4948], 0
    // The immediate operand of the MOV above; nothing may be emitted between the two.
    SwvpEmitDword(b, 0);
}

void EmitExit(SWVP_CODE_BUFFER* b) {
    SwvpSetFrameSize(b, 0);
    // The stack must be back to where the four pushes left it before the registers are popped, in
    // reverse order.
    SwvpEndAlignedFrame(b);
    // Comes after the body has written the position and before EBX, which addresses the context,
    // is restored.
    SwvpEmitOpModRmDisp32(b, 0xFF, 2, 2, SWVP_EBX, 4932); // CALL [EBX + 4932]
    SwvpEmitPop(b, SWVP_EDI);
    SwvpEmitPop(b, SWVP_ESI);
    SwvpEmitPop(b, SWVP_EBP);
    SwvpEmitPop(b, SWVP_EBX);
    SwvpEmitByteChecked(b, 0xC3);
}

// Needs static storage: the generated code loads the word from its absolute address.
const uint16_t g_dirtyControlWord = swvp_doubles::kDirtyControlWord;

uint32_t CompileDouble(const uint32_t*, uint32_t, SWVP_PROGRAM* p, uint32_t variant, SWVP_CODE_BUFFER* b) {
    auto& c = swvp_doubles::Compiles();
    c.switchSeen = SwvpAllocSwitch;
    // Counts attempts, including those that throw or fail below. The variant indexes a three-entry
    // array, so it must be 0 to 2.
    ++c.calls[variant];
    if (static_cast<int>(variant) == c.throwVariant)
        throw std::runtime_error("compile");
    if (static_cast<int>(variant) == c.failVariant)
        return SWVP_FAILURE;
    EmitEntry(b, p);
    if (c.body == swvp_doubles::Body::Transform) {
        // r0 = v0 * c0 + c1, component by component, then position = r0.
        for (int comp = 0; comp < 4; ++comp) {
            // A register takes 64 bytes, 16 per component for four lanes: for component 2 the
            // input is at 2144, c0 at ESI + 32 and c1 at ESI + 96. Input 2, c0 3 and c1 1 give 7.
            // These memory operands must be 16-byte aligned.
            SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x28, 0, SWVP_EBX, 2112 + 16 * comp); // MOVAPS XMM0, v0.c
            SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x59, 0, SWVP_ESI, 16 * comp);        // MULPS XMM0, c0.c
            SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x58, 0, SWVP_ESI, 64 + 16 * comp);   // ADDPS XMM0, c1.c
            SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x29, 0, SWVP_EBX, 16 * comp);        // MOVAPS r0.c, XMM0
        }
        for (int comp = 0; comp < 4; ++comp) {
            SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x28, 1, SWVP_EBX, 16 * comp);
            SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x29, 1, SWVP_EBX, 3136 + 16 * comp);
        }
    } else if (c.body == swvp_doubles::Body::DirtyFpu) {
        SwvpEmitAbsNoEscape(b, 0xD9, 5, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_dirtyControlWord)));
        // MMX shares its registers with the x87 stack, so this leaves that stack marked in use
        // until an EMMS, besides the changed control word.
        SwvpEmitRegReg(b, SWVP_PREFIX_0F, 0x6E, 0, SWVP_EAX); // MOVD MM0, EAX
    }
    for (uint32_t i = 0; i < c.padding; ++i)
        SwvpEmitByteChecked(b, 0x90);
    EmitExit(b);
    if (static_cast<int>(variant) == c.overflowVariant) {
        // The result still says success, so only the flag and the emptied buffer tell the caller
        // that there is no code.
        b->overflow = 1;
        b->cursor = b->start;
        return 1;
    }
    if (SwvpFinalizeCode(b, SwvpCompilerOptions) != 1)
        return SWVP_FAILURE;
    // Set only once finished code exists; the throwing, failing and overflowing paths leave it
    // untouched.
    p->Info->PositionWritten = 1;
    return 1;
}

} // namespace

namespace swvp_doubles {

void Install() {
    // Assigns into the existing object, so references already held stay valid. No fake generator
    // should be live here: deleting it later would wrap the zeroed count.
    Stages() = StageControl{};
    Compiles() = CompileControl{};
    SwvpCompileSeam.CompileVariant = CompileDouble;
}

} // namespace swvp_doubles
