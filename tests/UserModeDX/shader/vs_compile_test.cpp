// The hardware compile of slot 12: versions, bad streams, register checks, unencodable forms, the record
// and flow limits, the end-of-IF record, the operand encoders, allocation failures and the variant-key mask.
#include <cstring>

#include "tests/UserModeDX/shader/shader_fixture.h"

namespace {

using namespace orx_test::vs;
using orx_test::ShaderTest;
namespace doubles = orx_test::doubles;

// The looped tests reuse this one handle. A row that leaves a program deletes it again, so the
// next row starts from an entry that is not in use.
constexpr int32_t kHandle = 5;

// One row of the compile table. A nonzero result goes with no program, and the last three fields
// are then not read. Result 0 goes with a program even if hardware cannot run it: cannotRun is
// then 1, and reason and opcode say why.
struct CompileCase {
    const char* what;
    std::vector<uint32_t> tokens;
    uint32_t result;
    bool hasProgram;
    uint32_t cannotRun;
    uint16_t reason;
    // The opcode of the instruction that was refused, or 0 when the reason concerns the program as
    // a whole, as with an IF left open.
    uint16_t opcode;
};

// Keeps the first tokens of a stream; keep must not exceed the stream's size, because resize would
// then pad it with zeros. The vector is taken by value, so a shared stream such as pos11 stays
// whole for the other rows.
std::vector<uint32_t> Cut(std::vector<uint32_t> tokens, size_t keep) {
    tokens.resize(keep);
    return tokens;
}

std::vector<CompileCase> CompileCases() {
    // Five tokens: version, opcode, destination, source, end. Cut to 4 it loses only the end
    // token; cut to 3 it loses the source as well.
    const std::vector<uint32_t> pos11 = Stream(1, 1).op(MOV, oPos(), {v(0)}).end();
    // The raw vs_2_0 rows play on the length in bits 24 to 27 of the opcode token. 0x05000001
    // claims five more tokens where three remain, the end token included. 0x01000051 claims one
    // for a DEF that needs a destination and four values. 0x02000001 leaves no room for the
    // address token that bit 13 of its source 0xA0E42003 asks for. In the comment row, 0x0008FFFE
    // claims eight dwords and three follow.
    std::vector<CompileCase> cases = {
        // versions: only those the device reports
        {"vs_1_0", Stream(1, 0).op(MOV, oPos(), {v(0)}).end(), 0, true, 0, 0, 0},
        {"vs_1_1", pos11, 0, true, 0, 0, 0},
        {"vs_2_0", Stream(2, 0).op(MOV, oPos(), {v(0)}).end(), 0, true, 0, 0, 0},
        {"vs_2_1", Stream::WithVersion(0xFFFE0201).op(MOV, oPos(), {v(0)}).end(), 1, false, 0, 0, 0},
        {"vs_3_0", Stream::WithVersion(0xFFFE0300).op(MOV, oPos(), {v(0)}).end(), 1, false, 0, 0, 0},
        {"vs_1_2", Stream::WithVersion(0xFFFE0102).op(MOV, oPos(), {v(0)}).end(), 1, false, 0, 0, 0},
        {"a pixel shader", Stream::WithVersion(0xFFFF0200).op(MOV, oPos(), {v(0)}).end(), 1, false, 0, 0, 0},
        // bad streams
        {"no end token", Cut(pos11, 4), 1, false, 0, 0, 0},
        {"only a version", {0xFFFE0101}, 1, false, 0, 0, 0},
        {"comment past the end", Stream(1, 1).raw(0x0008FFFE).raw(1).raw(2).end(), 1, false, 0, 0, 0},
        {"cut-off DEF payload", Cut(Stream(1, 1).def(dc(0), 1, 2, 3, 4).end(), 4), 1, false, 0, 0, 0},
        {"cut-off operands", Cut(pos11, 3), 1, false, 0, 0, 0},
        {"vs_2_0 length past the end", Stream(2, 0).raw(0x05000001).raw(0x800F0000).raw(0x90E40000).end(), 1, false, 0,
         0, 0},
        {"vs_2_0 length shorter than the payload",
         Stream(2, 0).raw(0x01000051).raw(0x800F0000).raw(0).raw(0).raw(0).raw(0).end(), 1, false, 0, 0, 0},
        {"vs_2_0 relative source without its address token",
         Stream(2, 0).raw(0x02000001).raw(0x800F0000).raw(0xA0E42003).end(), 1, false, 0, 0, 0},
        {"opcode of an empty row", Stream(1, 1).raw(0x31).raw(0x800F0000).end(), 4, false, 0, 0, 0},
        {"opcode beyond the table", Stream(1, 1).raw(0x6E).raw(0x800F0000).end(), 4, false, 0, 0, 0},
        {"parameter without bit 31", Stream(1, 1).raw(1).raw(0x000F0000).raw(0x90E40000).end(), 4, false, 0, 0, 0},
        // register numbers checked before they index anything
        {"temporary 16", Stream(1, 1).op(MOV, r(16), {v(0)}).end(), 1, false, 0, 0, 0},
        {"input 16", Stream(1, 1).op(MOV, r(0), {v(16)}).end(), 1, false, 0, 0, 0},
        {"constant 256", Stream(1, 1).op(MOV, r(0), {c(256)}).end(), 1, false, 0, 0, 0},
        {"DEF c256", Stream(1, 1).def(dc(256), 0, 0, 0, 0).end(), 1, false, 0, 0, 0},
        {"colour output 4", Stream(1, 1).op(MOV, oD(4), {v(0)}).end(), 1, false, 0, 0, 0},
        {"texture output 8", Stream(1, 1).op(MOV, oT(8), {v(0)}).end(), 1, false, 0, 0, 0},
        {"colour output 2047", Stream(1, 1).op(MOV, oD(2047), {v(0)}).end(), 1, false, 0, 0, 0},
        {"texture output 2047", Stream(1, 1).op(MOV, oT(2047), {v(0)}).end(), 1, false, 0, 0, 0},
        {"input 2047 as a source", Stream(1, 1).op(ADD, r(0), {v(0), v(2047)}).end(), 1, false, 0, 0, 0},
        {"rasteriser output 3", Stream(1, 1).op(MOV, Dst{kRastOut, 3}, {v(0)}).end(), 1, false, 0, 0, 0},
        {"DEFI i16", Stream(2, 0).defi(di(16), 1, 2, 3, 4).end(), 1, false, 0, 0, 0},
        {"DEFB b16", Stream(2, 0).defb(db(16), 1).end(), 1, false, 0, 0, 0},
        // what the engine cannot encode is never dropped: the program cannot run on hardware
        {"source modifier ABS", Stream(1, 1).op(MOV, oPos(), {v(0).modifier(11)}).end(), 0, true, 1,
         VS_CANNOT_RUN_INSTRUCTION, MOV},
        {"source modifier BIAS", Stream(1, 1).op(ADD, r(0), {v(0), v(1).modifier(2)}).end(), 0, true, 1,
         VS_CANNOT_RUN_INSTRUCTION, ADD},
        {"relative temporary", Stream(2, 0).op(MOV, r(0), {t(1).rel()}).end(), 0, true, 1, VS_CANNOT_RUN_INSTRUCTION,
         MOV},
        {"constants of two banks", Stream(1, 1).op(ADD, r(0), {c(1), c(20)}).end(), 0, true, 1,
         VS_CANNOT_RUN_INSTRUCTION, ADD},
        {"constants of one bank", Stream(1, 1).op(ADD, r(0), {c(16), c(31)}).end(), 0, true, 0, 0, 0},
        {"address register a1", Stream(2, 0).op(MOVA, Dst{kAddr, 1, 1}, {v(0)}).end(), 0, true, 1,
         VS_CANNOT_RUN_INSTRUCTION, MOVA},
        {"a macro", Stream(1, 1).op(M4x4, oPos(), {v(0), c(0)}).end(), 0, true, 0, 0, 0},
        {"FRC of z in vs_2_0", Stream(2, 0).op(FRC, r(0).m("xz"), {v(0)}).end(), 0, true, 0, 0, 0},
        {"BREAK, which the engine lacks", Stream(2, 0).op(REP, {i(0)}).op(BREAK, {}).op(ENDREP, {}).end(), 0, true, 1,
         VS_CANNOT_RUN_INSTRUCTION, BREAK},
        {"SUB with an ABS source 1", Stream(2, 0).op(SUB, r(0), {v(0), v(1).modifier(11)}).end(), 0, true, 1,
         VS_CANNOT_RUN_INSTRUCTION, SUB},
        {"an expansion reading a relative temporary", Stream(2, 0).op(NRM, r(0), {t(1).rel()}).end(), 0, true, 1,
         VS_CANNOT_RUN_INSTRUCTION, NRM},
        {"a matrix past constant 255", Stream(1, 1).op(M4x4, oPos(), {v(0), c(253)}).end(), 0, true, 1,
         VS_CANNOT_RUN_INSTRUCTION, M4x4},
        {"an IF left open", Stream(2, 0).op(IF, {b(0)}).op(MOV, oPos(), {v(0)}).end(), 0, true, 1,
         VS_CANNOT_RUN_OPEN_FLOW, 0},
        {"a REP left open", Stream(2, 0).op(REP, {i(0)}).op(MOV, oPos(), {v(0)}).end(), 0, true, 1,
         VS_CANNOT_RUN_OPEN_FLOW, 0},
        {"a pixel instruction", Stream(1, 1).raw(0x42).raw(0x800F0000).raw(0x90E40000).end(), 0, true, 1,
         VS_CANNOT_RUN_INSTRUCTION, 0x42},
        {"DEF c255", Stream(1, 1).def(dc(255), 0, 0, 0, 0).end(), 0, true, 0, 0, 0},
    };
    // 17 declarations are one more than the table holds
    Stream dcls(2, 0);
    // The masks hold the usage index to 0..7 and the register to 0..15, so no single declaration
    // is out of range. The last one, k = 16, wraps round to index 0 on v0 and repeats the first;
    // what is tested is the count.
    for (uint32_t k = 0; k < 17; ++k)
        dcls.dcl(kTexcoord, k & 7, dv(k & 15));
    cases.push_back({"17 DCLs", dcls.end(), 1, false, 0, 0, 0});
    return cases;
}

TEST_F(ShaderTest, CompileTable) {
    // Puts the DEF limit between two rows of the table: c255 is accepted and c256 is refused.
    limits_[6] = 256;
    for (const CompileCase& c : CompileCases()) {
        SCOPED_TRACE(c.what);
        // Both values must be taken before Create. The scratch block is made by the first compile
        // that gets far enough to need it and then stays with the context, so that one compile may
        // rightly leave a block more than it found.
        const size_t before = plat::win32::HeapLiveBlocks();
        const bool hadScratch = context_.nativeScratch != nullptr;
        EXPECT_EQ(Create(kHandle, c.tokens), c.result);
        VS_OBJECT_ENTRY* e = Entry(kHandle);
        ASSERT_NE(e, nullptr);
        // An assertion rather than an expectation, because the branch below reads through Program
        // when the row says there is one.
        ASSERT_EQ(e->Program != nullptr, c.hasProgram);
        EXPECT_EQ(e->InUse, c.hasProgram ? 1u : 0u);
        if (c.hasProgram) {
            EXPECT_EQ(e->Program->CannotRunOnHardware, c.cannotRun);
            EXPECT_EQ(e->Program->CannotRunReason, c.reason);
            EXPECT_EQ(e->Program->CannotRunOpcode, c.opcode);
            // A program that can run still has no code when it produced no records, as with the
            // lone DEF c255. The test of cannotRun comes first, so the compile state is read only
            // for programs that can run. This rule fits the reasons in this table; a program
            // refused by the finishing step keeps its code, as FinishingStepAndSharedContexts
            // shows.
            EXPECT_EQ(e->Program->NativeCode == nullptr,
                      c.cannotRun != 0 || e->Program->CompileState->NativeCount == 0);
            // The delete has to come before the heap count below, which expects the program and
            // its blocks to be gone.
            SHADER_HANDLE_ARGS del{kHandle, 0};
            EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
        } else {
            EXPECT_EQ(e->TokenCopy, nullptr); // a failed compile frees the copy
        }
        // The bool adds 1 only when this row's compile created the scratch. After that, failed
        // compiles and deleted programs alike must bring the count back to where it was.
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), before + (hadScratch ? 0 : context_.nativeScratch != nullptr));
        // The scratch must be all zero again after each compile, whether it succeeded or failed.
        // The null test in the loop condition skips the check while no row has yet made the
        // scratch.
        for (uint32_t k = 0; context_.nativeScratch != nullptr && k < VS_SCRATCH_BYTES / 4; ++k)
            ASSERT_EQ(reinterpret_cast<const uint32_t*>(context_.nativeScratch)[k], 0u);
    }
}

// Calls the two translators directly on a hand-built state, so that the whole state can be
// compared at the end. Each limit is tried with the first number beyond it, then with the last one
// allowed.
TEST_F(ShaderTest, DefAndDefiBeyondTheDeviceCountsAreRefusedWithNothingWritten) {
    VS_COMPILE_STATE state{};
    VS_TRANSLATE_WORK work{};
    // DEF stores its values through this pointer, as the read of work.DefValues below shows, so it
    // must be set before the first call.
    state.Work = &work;
    SHADER_INSN_DECODED insn{};
    insn.ShaderKind = SHADER_KIND_VERTEX;
    insn.CompileState = &state;
    insn.Dst.Type = D3DSPR_CONST;
    insn.Dst.Register = 256;
    // The payload holds raw float bits: 0x3F800000 is 1.0f, the value expected in
    // DefValues[255][0] further down.
    insn.Src[0].Payload[0] = 0x3F800000;
    limits_[6] = 0x100;
    // Stays null throughout, since these definitions produce no record.
    NATIVE_VS_INSTR* cursor = nullptr;
    EXPECT_EQ(TranslateVsDef(&context_, &insn, &cursor), 0u);
    insn.Dst.Register = 255;
    EXPECT_EQ(TranslateVsDef(&context_, &insn, &cursor), 1u);
    EXPECT_EQ(work.DefValues[255][0], 1.0f);
    // One refused and one accepted DEF give a count of 1, so the refusal did not count.
    EXPECT_EQ(state.DefCount, 1u);
    limits_[6] = 96; // a device with fewer constants refuses c96
    insn.Dst.Register = 96;
    EXPECT_EQ(TranslateVsDef(&context_, &insn, &cursor), 0u);
    insn.Dst.Type = D3DSPR_CONSTINT;
    // The integer registers have a limit of their own, 16, which does not follow the constant
    // count in limits_[6], still 96 here.
    insn.Dst.Register = 16;
    EXPECT_EQ(TranslateVsDefi(&context_, &insn, &cursor), 0u);
    insn.Dst.Register = 15;
    EXPECT_EQ(TranslateVsDefi(&context_, &insn, &cursor), 1u);
    EXPECT_EQ(state.DefI[15].Defined, 1u);
    // Still 1 after the accepted DEFI: the count covers DEF only.
    EXPECT_EQ(state.DefCount, 1u);
    // The expected state starts from zero and receives just the fields that the two accepted calls
    // may change. Comparing all the bytes then shows that neither they nor the refused calls
    // touched another field. A translator that starts to write a further field needs that field
    // copied here too.
    VS_COMPILE_STATE untouched{};
    untouched.Work = &work;
    untouched.DefI[15] = state.DefI[15];
    untouched.DefCount = 1;
    std::memcpy(untouched.DefBitmap, state.DefBitmap, sizeof untouched.DefBitmap);
    EXPECT_EQ(std::memcmp(&untouched, &state, sizeof state), 0);
}

// Builds programs from three counts to reach each limit from both sides. Create returns 0 in each
// row, since going over a limit leaves a program that cannot run rather than an error.
TEST_F(ShaderTest, RecordAndFlowLimits) {
    struct Case {
        const char* what;
        uint32_t movs;
        uint32_t ifs;
        uint32_t reps;
        uint32_t cannotRun;
        uint16_t reason;
        uint16_t opcode;
    };
    // Loops and IFs draw on one limit of 16, so 8 loops and 9 IFs make 17 and the ninth IF is
    // refused. The opcode is IF where the instruction itself finds the limit, and 0 where the end
    // of the compile does.
    const Case cases[] = {
        {"312 records", 312, 0, 0, 0, 0, 0},
        {"313 records", 313, 0, 0, 1, VS_CANNOT_RUN_TOO_LONG, 0},
        {"16 IFs", 1, 16, 0, 0, 0, 0},
        // the IF itself refuses the seventeenth
        {"17 IFs", 1, 17, 0, 1, VS_CANNOT_RUN_INSTRUCTION, IF},
        {"16 loops", 1, 0, 16, 0, 0, 0},
        // REP does not test the count: the end of the compile does
        {"17 loops", 1, 0, 17, 1, VS_CANNOT_RUN_FLOW_LIMIT, 0},
        // the loops before them count for the IFs' own test
        {"8 loops and 9 IFs", 1, 9, 8, 1, VS_CANNOT_RUN_INSTRUCTION, IF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s(2, 0);
        // Each loop is closed before the next begins, so the loops follow one another and are not
        // nested. A loop adds two records: one for the flow and one for the MOV in its body.
        for (uint32_t k = 0; k < c.reps; ++k)
            s.op(REP, {i(0)}).op(MOV, r(0), {v(0)}).op(ENDREP, {});
        // All the IFs are opened before the MOVs and closed after them, so 16 IFs are also 16
        // levels deep.
        for (uint32_t k = 0; k < c.ifs; ++k)
            s.op(IF, {b(0)});
        for (uint32_t k = 0; k < c.movs; ++k)
            s.op(MOV, oPos(), {v(0)});
        for (uint32_t k = 0; k < c.ifs; ++k)
            s.op(ENDIF, {});
        // NOP makes no record of its own: the row with 312 MOVs still counts 312.
        s.op(NOP, {});
        ASSERT_EQ(Create(kHandle, s.end()), 0u);
        VS_PROGRAM* p = Program(kHandle);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->CannotRunOnHardware, c.cannotRun);
        EXPECT_EQ(p->CannotRunReason, c.reason);
        EXPECT_EQ(p->CannotRunOpcode, c.opcode);
        // For 16 IFs the sum is 1 + 16 + 0 + 1 = 18, and for 16 loops it is 1 + 0 + 32 + 0 = 33.
        // However many IFs close together at the end, they share one end-of-IF record.
        if (c.cannotRun == 0) {
            // IF records, loop records with their bodies, and the end-of-IF record
            EXPECT_EQ(p->CompileState->NativeCount, c.movs + c.ifs + 2 * c.reps + (c.ifs != 0 ? 1 : 0));
        }
        SHADER_HANDLE_ARGS del{kHandle, 0};
        EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    }
}

// The end of an IF is marked on the instruction that follows it. When none follows, the compile
// adds a no-op record to carry the marks. NOP and LABEL make no record, so they do not count as a
// following instruction.
TEST_F(ShaderTest, ProgramEndingOnEndIfGetsAFlowNoOp) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        // For "LABEL after ENDIF" the 6 records are two CALLs, RET, IF, MOV and the no-op; the
        // three LABELs add none.
        uint32_t records;
        bool noOp;
    };
    const Case cases[] = {
        {"ENDIF last", Stream(2, 0).op(IF, {b(3)}).op(MOV, oPos(), {v(0)}).op(ENDIF, {}).end(), 3, true},
        {"NOP after ENDIF", Stream(2, 0).op(IF, {b(3)}).op(MOV, oPos(), {v(0)}).op(ENDIF, {}).op(NOP, {}).end(), 3,
         true},
        {"LABEL after ENDIF",
         Stream(2, 0)
             .op(CALL, {Src{kLabel, 1}})
             .op(CALL, {Src{kLabel, 2}})
             .op(RET, {})
             .op(LABEL, {Src{kLabel, 1}})
             .op(IF, {b(3)})
             .op(MOV, oPos(), {v(0)})
             .op(ENDIF, {})
             .op(LABEL, {Src{kLabel, 2}})
             .end(),
         6, true},
        {"an instruction after ENDIF",
         Stream(2, 0).op(IF, {b(3)}).op(MOV, oPos(), {v(0)}).op(ENDIF, {}).op(MOV, oD(0), {v(1)}).end(), 3, false},
        {"no ENDIF", Stream(2, 0).op(MOV, oPos(), {v(0)}).end(), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Create(kHandle, c.tokens), 0u);
        VS_PROGRAM* p = Program(kHandle);
        ASSERT_EQ(p->CannotRunOnHardware, 0u);
        ASSERT_EQ(p->CompileState->NativeCount, c.records);
        const NATIVE_VS_INSTR& last = Record(kHandle, c.records - 1);
        // The no-op is recognised by its first two words together, and the comparison runs both
        // ways: rows without the flag must not end on such a record.
        EXPECT_EQ(last.Word[0] == 0 && last.Word[1] == 0xC0000000u, c.noOp);
        // The branches tell the rows apart by record count: 6 means the row with labels, and 3
        // without a no-op means the row with an instruction after ENDIF. A new row with one of
        // these counts would be checked against the same values.
        if (c.noOp) {
            EXPECT_EQ(last.Word[2], 0x8800000u); // the end-of-IF marks it carries
            // IF 0 ends here; with the labels, so does label 2's flow entry (2)
            EXPECT_EQ(last.Word[4], c.records == 6 ? 1u | 1u << 2 : 1u);
        } else if (c.records == 3) {
            // Here Word[2] belongs to a real instruction and may hold other bits, so only the two
            // marks are compared; the no-op above must hold nothing else.
            EXPECT_EQ(last.Word[2] & 0x8800000u, 0x8800000u); // the marks land on the next instruction
        } else {
            EXPECT_EQ(last.Word[2] & 0x8800000u, 0u);
        }
        SHADER_HANDLE_ARGS del{kHandle, 0};
        EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    }
}

TEST_F(ShaderTest, CommentsAndRelativeAddressTokens) {
    // A comment of five dwords whose payload looks like instructions is skipped exactly.
    std::vector<uint32_t> tokens = Stream(1, 1)
                                       .raw(0x0005FFFE)
                                       .raw(0x14)
                                       .raw(0x800F0000)
                                       .raw(0x90E40000)
                                       .raw(0xA0E40000)
                                       .raw(0xFFFF)
                                       .op(MOV, oPos(), {v(2)})
                                       .end();
    // The last payload dword is 0xFFFF, the end token. A skip one dword short would therefore end
    // the program with no instruction, and a skip one too long would swallow the opcode of the
    // MOV.
    ASSERT_EQ(Create(kHandle, tokens), 0u);
    EXPECT_EQ(Listing(kHandle), (std::vector<std::string>{"mov o0.xyzw, v2.xyzw"}));

    // vs_2_0: the address token is consumed and the next source still decodes.
    ASSERT_EQ(Create(7, Stream(2, 0).op(MAD, r(0), {c(3).rel(1), v(1).s("x"), t(0)}).end()), 0u);
    // The relative source takes two tokens. If the address token were not consumed, it would be
    // read as source 1 and the later sources would each move by one.
    EXPECT_EQ(Listing(7), (std::vector<std::string>{"mad r0.xyzw, c[a0.y+3].xyzw, v1.xxxx, r0.xyzw"}));
    EXPECT_EQ(Program(7)->CompileState->ProgramFlags & 1, 1u);
    // The offset in c[a0.y+3], the only relative read in this program.
    EXPECT_EQ(Program(7)->CompileState->Work->LowestRelative, 3u);

    // vs_1_1 relative constants use a0.x; vs_2_0 the loop counter gives mode 1.
    ASSERT_EQ(Create(9, Stream(1, 1).op(MOV, r(1), {c(40).rel()}).end()), 0u);
    // The shader's r1 is listed as r0 because temporaries are numbered in the order of first use.
    EXPECT_EQ(Listing(9), (std::vector<std::string>{"mov r0.xyzw, c[a0.x+40].xyzw"}));
    ASSERT_EQ(Create(11, Stream(2, 0).op(MOV, r(1), {c(40).relLoop()}).end()), 0u);
    EXPECT_EQ(Listing(11), (std::vector<std::string>{"mov r0.xyzw, c[aL+40].xyzw"}));
    // The index is known only at run time, so each of the 8 * 32 = 256 constants has to count as
    // used.
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(Program(11)->CompileState->UsedConstants[k], 0xFFFFFFFFu);
}

TEST_F(ShaderTest, OperandEncoding) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        std::vector<std::string> listing;
    };
    // Source 2 allows fewer swizzles, judged on the written components alone. With .xy written,
    // .zzwx picks z twice and becomes .zzzz; with .y written, .xyxx picks y and becomes the
    // identity. With all four written, .yxzw is neither, so a MOV applies the swizzle first.
    const Case cases[] = {
        {"c20 is register 4 of bank 1", Stream(1, 1).op(MOV, oPos(), {c(20)}).end(), {"mov o0.xyzw, c20.xyzw"}},
        {"fog writes x only", Stream(1, 1).op(MOV, Dst{kRastOut, 1, 0xF}, {v(0).s("w")}).end(), {"mov o1.x, v0.wwww"}},
        {"point size is register 1", Stream(1, 1).op(MOV, oPts(), {v(0)}).end(), {"mov o1.x, v0.xyzw"}},
        {"temporaries numbered on first use",
         Stream(1, 1).op(MOV, r(7), {v(0)}).op(ADD, r(3), {t(7), t(3)}).op(MOV, oPos(), {t(3)}).end(),
         {"mov r0.xyzw, v0.xyzw", "add r1.xyzw, r0.xyzw, r1.xyzw", "mov o0.xyzw, r1.xyzw"}},
        {"negation and saturate",
         Stream(1, 1).op(ADD, oD(1).sat().m("xyz"), {v(1).neg(), c(2).s("yzwx")}).end(),
         {"add_sat o1.xyz, -v1.xyzw, c2.yzwx"}},
        {"source 2 replicated",
         Stream(1, 1).op(MAD, r(0).m("xy"), {v(0), v(1), c(5).s("zzwx")}).end(),
         {"mad r0.xy, v0.xyzw, v1.xyzw, c5.zzzz"}},
        {"source 2 identity on the written components",
         Stream(1, 1).op(MAD, r(0).m("y"), {v(0), v(1), v(2).s("xyxx")}).end(),
         {"mad r0.y, v0.xyzw, v1.xyzw, v2.xyzw"}},
        {"source 2 .yxzw splits the instruction",
         Stream(1, 1).op(MAD, r(0), {v(0), v(1), v(2).s("yxzw")}).end(),
         {"mov r2.xyzw, v2.yxzw", "mad r0.xyzw, v0.xyzw, v1.xyzw, r2.xyzw"}},
    };
    // Row n gets handle n, counted from 1, and the programs are kept. The checks after the loop
    // rely on this order: 1 is the c20 row, 4 the temporaries and 8 the split, so new rows belong
    // at the end.
    int32_t h = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Create(h, c.tokens), 0u);
        ASSERT_EQ(Program(h)->CannotRunOnHardware, 0u);
        EXPECT_EQ(Listing(h), c.listing);
        ++h;
    }
    // c20: the register field holds 4 and the bank field 1
    EXPECT_EQ((Record(1, 0).Word[1] >> 21) & 0xF, 4u);
    // 20 = 1 * 16 + 4, with banks of 16 constants.
    EXPECT_EQ((Record(1, 0).Word[0] >> 15) & 0xF, 1u);
    EXPECT_EQ(Record(1, 0).Word[2] & 0x4000, 0x4000u); // source 0 reads an application constant
    // the split: a fixed MOV into the scratch temporary, then source 2 read from it
    const NATIVE_VS_INSTR& move = Record(8, 0);
    const NATIVE_VS_INSTR& mad = Record(8, 1);
    EXPECT_EQ(move.Word[3] & NVS_FIX_DST, NVS_FIX_DST);
    // Shifting the source 0 flag left by 2 gives the flag of source 2, the one now read from the
    // scratch temporary.
    EXPECT_EQ(mad.Word[3] & (NVS_FIX_SRC0 << 2), NVS_FIX_SRC0 << 2);
    EXPECT_EQ(Program(8)->CompileState->ScratchUsed, 1u);
    // temporaries: the map and the live ranges
    const VS_COMPILE_STATE* st = Program(4)->CompileState;
    // r7 and r3 are the only temporaries used, so the count is 2 and does not follow the highest
    // register number.
    EXPECT_EQ(st->NativeTempCount, 2u);
}

TEST_F(ShaderTest, OutputBookkeeping) {
    // oPos.w after oD0: the colour goes into the early-output mask
    ASSERT_EQ(Create(1, Stream(1, 1).op(MOV, oD(0), {v(1)}).op(MOV, oPos(), {v(0)}).end()), 0u);
    const VS_COMPILE_STATE* a = Program(1)->CompileState;
    EXPECT_EQ(a->EarlyOutputs & VSW_COLOR0, VSW_COLOR0);
    EXPECT_EQ(a->WrittenOutputs & (VSW_POSITION | VSW_POSITION_W | VSW_COLOR0),
              VSW_POSITION | VSW_POSITION_W | VSW_COLOR0);
    // Bit 1 stays clear because the colour was written before the position; the next program has
    // the opposite order and sets it.
    EXPECT_EQ(a->ProgramFlags & 2, 0u);
    // position first: program flag bit 1; a partial colour; a rewrite of the position
    ASSERT_EQ(Create(2, Stream(1, 1)
                            .op(MOV, oPos(), {v(0)})
                            .op(MOV, oD(1).m("xyz"), {v(1)})
                            .op(MOV, oPos().m("w"), {v(0)})
                            .op(MOV, oT(2).m("xy"), {v(2)})
                            .op(MOV, oT(2).m("z"), {v(2)})
                            .end()),
              0u);
    const VS_COMPILE_STATE* b = Program(2)->CompileState;
    EXPECT_EQ(b->ProgramFlags & 2, 2u);
    EXPECT_EQ(b->EarlyOutputs & 0x10000u, 0x10000u); // colour 1 written partially
    // The second write of oPos touches only w, and that is enough to count as a rewrite.
    EXPECT_EQ(b->WrittenOutputs & VSW_POSITION_REWRITTEN, VSW_POSITION_REWRITTEN);
    EXPECT_EQ(b->ColorMask[1], 7u);
    // The highest coordinate written plus one, 2 + 1, although oT2 is the only one written.
    EXPECT_EQ(b->TexCoordCount, 3u);
    // The masks of both writes are joined: xy is 3 and z is 4, which gives 7. The second write
    // also marks oT2 as a duplicate below, although the two share no component.
    EXPECT_EQ(b->TexCoordMask[2], 7u);
    EXPECT_EQ(b->DuplicateOutputs & (VSW_TEXCOORD0 << 2), VSW_TEXCOORD0 << 2);
    // Position is 1, colours start at 4 and coordinates at 32, so colour 1 adds 8 and coordinate 2
    // adds 128.
    EXPECT_EQ(b->DeclaredOutputs, 1u | 4u << 1 | 32u << 2);
    // the depth pattern: MUL reading one register with z and w crossed, DP4 writing z and w
    ASSERT_EQ(Create(3, Stream(1, 1).op(MUL, oPos().m("z"), {t(0).s("xyzw"), t(0).s("xywz")}).end()), 0u);
    // In the z component the swizzles .xyzw and .xywz give z * w of the same register.
    EXPECT_EQ(Program(3)->CompileState->WrittenOutputs & VSW_DEPTH_PATTERN, VSW_DEPTH_PATTERN);
    ASSERT_EQ(Create(4, Stream(1, 1).op(DP4, oPos().m("zw"), {v(0), c(0)}).end()), 0u);
    EXPECT_EQ(Program(4)->CompileState->WrittenOutputs & VSW_DEPTH_PATTERN, VSW_DEPTH_PATTERN);
    ASSERT_EQ(Create(6, Stream(1, 1).op(DP4, oPos().m("z"), {v(0), c(0)}).end()), 0u);
    EXPECT_EQ(Program(6)->CompileState->WrittenOutputs & VSW_DEPTH_PATTERN, 0u);
    // inputs counted once
    ASSERT_EQ(Create(8, Stream(1, 1).op(ADD, oPos(), {v(3), v(3)}).op(MOV, oD(0), {v(5)}).end()), 0u);
    // v3 is read twice by one ADD but sets one bit and counts once; v5 is the second input.
    EXPECT_EQ(Program(8)->CompileState->InputUsed, (1u << 3) | (1u << 5));
    EXPECT_EQ(Program(8)->CompileState->InputCount, 2u);
}

TEST_F(ShaderTest, VariantKeyMask) {
    ASSERT_EQ(Create(1, Stream(1, 1).op(MOV, oPos(), {v(0)}).op(MOV, oT(0), {v(1)}).op(MOV, oT(1), {v(1)}).end()), 0u);
    const uint32_t* m = Program(1)->CompileState->VariantKeyMask;
    EXPECT_EQ(m[0] & 0xF, 0xFu); // the wrap bits of coordinates 0 and 1
    EXPECT_EQ(m[0] & 0xF0, 0u);
    // The low half comes to 0x3FEF. The second program writes fog, lacks the 0x100 and so gives
    // 0x3EEF.
    EXPECT_EQ(m[1], 0x3u << 24 | 0x3u << 29 | 0x3u << 16 | 0xCF | 0x20 | 0x100 | 0x3E00);
    // Zero for an application's shader; the driver shader with handle -2 in
    // FinishingStepAndSharedContexts has all bits set here.
    EXPECT_EQ(m[3], 0u);
    EXPECT_EQ(m[20], 0xFFFFFFFFu);
    ASSERT_EQ(Create(2, Stream(1, 1).op(MOV, oPos(), {v(0)}).op(MOV, oPts(), {v(1)}).op(MOV, oFog(), {v(1)}).end()),
              0u);
    // A program that writes the point size still depends on points being drawn (the size's clamp); one that
    // writes fog does not depend on the fog state.
    EXPECT_EQ(Program(2)->CompileState->VariantKeyMask[1] & 0xFFFF, 0xCFu | 0x20 | 0x3E00);
}

// Makes each allocation of a compile fail in turn and checks that it returns 3 and leaves nothing
// behind. An allocation added to the compile changes the numbers in this test.
TEST_F(ShaderTest, FailureInjectionAtEachAllocation) {
    const std::vector<uint32_t> tokens = Stream(1, 1).op(MOV, oPos(), {v(0)}).op(MOV, oD(0), {c(3)}).end();
    // The first compile also makes the scratch: copy, program, then the scratch.
    plat::win32::HeapFailNth(3);
    EXPECT_EQ(Create(kHandle, tokens), 3u);
    plat::win32::HeapFailNth(0);
    EXPECT_EQ(context_.nativeScratch, nullptr);
    EXPECT_EQ(Program(kHandle), nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 3u); // the fixture's chip block and tables
    // Then each allocation of a compile in turn: copy, program, compile state, map block, code.
    ASSERT_EQ(Create(1, tokens), 0u);
    uint32_t result = 3;
    size_t n = 1;
    // Runs until a compile succeeds because the allocation set to fail is no longer reached. The
    // bound of 20 ends the loop if that does not happen.
    for (; result == 3 && n < 20; ++n) {
        SCOPED_TRACE(n);
        const size_t before = plat::win32::HeapLiveBlocks();
        plat::win32::HeapFailNth(n);
        result = Create(kHandle, tokens);
        // Turned off before the checks, so that the failure cannot hit an allocation outside the
        // compile.
        plat::win32::HeapFailNth(0);
        if (result == 3) {
            EXPECT_EQ(Program(kHandle), nullptr);
            EXPECT_EQ(Entry(kHandle)->InUse, 0u);
            EXPECT_EQ(Entry(kHandle)->TokenCopy, nullptr);
            EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
        }
    }
    EXPECT_EQ(result, 0u);
    // Failures at 1 to 5 and success at 6; the loop then steps n once more to 7, hence the
    // subtraction.
    EXPECT_EQ(n - 1, 6u);
}

TEST_F(ShaderTest, FinishingStepAndSharedContexts) {
    // Makes the finishing step in slot 16 report failure. Create still returns 0, and the program
    // is only marked as unable to run.
    doubles::S().finalizeResult = 0;
    ASSERT_EQ(Create(1, Stream(1, 1).op(MOV, oPos(), {v(0)}).end()), 0u);
    EXPECT_EQ(Program(1)->CannotRunOnHardware, 1u);
    EXPECT_EQ(Program(1)->CannotRunReason, VS_CANNOT_RUN_FINALIZE);
    EXPECT_NE(Program(1)->NativeCode, nullptr); // the code was copied before the step gave up
    EXPECT_TRUE(doubles::SlotCalled(16));

    doubles::S().finalizeResult = 1;
    int marker = 0;
    hal_.Kind = HAL_CONTEXT_KIND_SHARED;
    hal_.AdapterShared = &marker;
    ASSERT_EQ(Create(2, Stream(1, 1).op(MOV, oPos(), {v(0)}).end()), 0u);
    EXPECT_EQ(Program(2)->CannotRunReason, VS_CANNOT_RUN_SHARED_CONTEXT);
    // In a shared context an application's shader is turned away before any compile state is made,
    // so code that reads CompileState must allow for null here.
    EXPECT_EQ(Program(2)->CompileState, nullptr);
    ASSERT_EQ(Create(-2, Stream(1, 1).op(MOV, oPos(), {v(0)}).end()), 0u); // driver shaders still compile
    EXPECT_EQ(Program(-2)->CannotRunOnHardware, 0u);
    EXPECT_EQ(Program(-2)->CompileState->VariantKeyMask[3], 0xFFFFFFFFu);
    // The pointer refers to a local variable of this test, so it is cleared before the function
    // returns.
    hal_.Kind = HAL_CONTEXT_KIND_DEVICE;
    hal_.AdapterShared = nullptr;
}

TEST_F(ShaderTest, CreateFlagsReachTheCompileState) {
    const std::vector<uint32_t> tokens = Stream(1, 1).op(MOV, oPos(), {v(0)}).end();
    // The size is in bytes: five tokens make 20.
    SHADER_CREATE_ARGS args{3, tokens.data(), nullptr, static_cast<uint32_t>(tokens.size() * 4),
                            SHADER_CREATE_FROM_FIXED_FUNCTION | SHADER_CREATE_PRETRANSFORMED};
    ASSERT_EQ(HalCreateVertexShaderFunc(&hal_, &args), 0u);
    // Each of the two create flags sets one of these bits. The second create below passes the
    // pretransformed flag alone, and then neither bit is set.
    EXPECT_EQ(Program(3)->CompileState->FlagByte & 0xC, 0xCu);
    EXPECT_EQ(Program(3)->CompileState->VersionToken, 0xFFFE0101u);
    EXPECT_EQ(Program(3)->CompileState->OutputRemap[0], VS_REMAP_IDENTITY);
    // A new handle with the same tokens, so the two programs differ only in their create flags.
    args.Handle = 4;
    args.CreateFlags = SHADER_CREATE_PRETRANSFORMED; // only together with the fixed-function flag
    ASSERT_EQ(HalCreateVertexShaderFunc(&hal_, &args), 0u);
    EXPECT_EQ(Program(4)->CompileState->FlagByte & 0xC, 0u);
}

} // namespace
