// The compile driver's cases: cancelling pairs, co-issue order, the end of the program, application cases,
// handles, the texture-dependency retry, coordinate loads, the position input, the caller's stream, limits,
// out of memory, the program library and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "UserModeDX/engine/engine_emit_internal.h"
#include "UserModeDX/shader/ps_link.h"
#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test {
namespace {

using namespace orx_test::ps;

class PsCaseTest : public PixelTest {
protected:
    size_t LiveBlocks() { return plat::win32::HeapLiveBlocks(); }
    std::vector<uint32_t> Opcodes(int32_t handle) {
        std::vector<uint32_t> out;
        for (uint32_t k = 0; k < RecordCount(handle); ++k)
            out.push_back(GetPsField(Records(handle)[k].Instr, PS_OPCODE));
        return out;
    }
    // The records that load a coordinate into a driver texture register, by number.
    // The texture registers whose coordinates were loaded (each into a front slot of its own).
    std::vector<uint32_t> CoordinateLoads(int32_t handle) {
        std::vector<uint32_t> out;
        const PS_COMPILE_STATE* state = PsState(handle);
        for (uint32_t r = 0; r < PS_TEXCOORD_INPUTS; ++r)
            if (state->DriverTextureMap[r].Valid != 0)
                out.push_back(r);
        return out;
    }
    // ps_2_0: a chain of dependent reads r0 <- t0, r1 <- r0, ... through `length` fetches.
    static Stream Chain(uint32_t length) {
        Stream st(2, 0);
        st.dcl(kDclPlain, dt(0)).dcl(DclSampler(2), ds(0));
        st.op(TEX, dr(0), {t(0), s(0)});
        for (uint32_t k = 1; k < length; ++k)
            st.op(TEX, dr(k), {r(k - 1), s(0)});
        return st;
    }
};

TEST_F(PsCaseTest, CancellingAddPairs) {
    struct Row {
        const char* what;
        std::vector<uint32_t> tokens;
        uint32_t records;
    };
    const Row rows[] = {
        {"add then sub of the same value",
         Stream(1, 1).op(ADD, dr(0), {r(0), c(1)}).op(SUB, dr(0), {r(0), c(1)}).op(MOV, dr(1), {c(0)}).end(), 1},
        {"add then add of the negated value",
         Stream(1, 1).op(ADD, dr(0), {r(0), c(1)}).op(ADD, dr(0), {r(0), c(1).neg()}).op(MOV, dr(1), {c(0)}).end(), 1},
        {"the pair at the end",
         Stream(1, 1).op(MOV, dr(1), {c(0)}).op(ADD, dr(0), {r(0), c(1)}).op(SUB, dr(0), {r(0), c(1)}).end(), 1},
        {"saturated: kept",
         Stream(1, 1).op(ADD, dr(0).sat(), {r(0), c(1)}).op(ADD, dr(0).sat(), {r(0), c(1).neg()}).end(), 2},
        {"shifted: kept",
         Stream(1, 1).op(ADD, dr(0).shl(1), {r(0), c(1)}).op(ADD, dr(0).shl(1), {r(0), c(1).neg()}).end(), 2},
        {"swizzled r0: kept",
         Stream(1, 1).op(ADD, dr(0), {r(0).s("yxzw"), c(1)}).op(ADD, dr(0), {r(0).s("yxzw"), c(1).neg()}).end(), 2},
        {"another value: kept", Stream(1, 1).op(ADD, dr(0), {r(0), c(1)}).op(ADD, dr(0), {r(0), c(2).neg()}).end(), 2},
        {"not negated: kept", Stream(1, 1).op(ADD, dr(0), {r(0), c(1)}).op(ADD, dr(0), {r(0), c(1)}).end(), 2},
        {"reads another register: kept",
         Stream(1, 1).op(ADD, dr(0), {r(1), c(1)}).op(ADD, dr(0), {r(1), c(1).neg()}).end(), 2},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(CreatePs(1, row.tokens), 0u) << row.what;
        EXPECT_EQ(RecordCount(1), row.records) << row.what;
    }
}

TEST_F(PsCaseTest, CoIssuedPairOrder) {
    // the second reads the first's destination: the second is emitted first
    ASSERT_EQ(
        CreatePs(1, Stream(1, 1).op(MUL, dr(0).m("xyz"), {c(0), c(1)}).co().op(ADD, dr(1).m("w"), {r(0), c(2)}).end()),
        0u);
    EXPECT_EQ(Opcodes(1), (std::vector<uint32_t>{NPS_ADD, NPS_MUL}));
    // independent: in order
    ASSERT_EQ(
        CreatePs(1, Stream(1, 1).op(MUL, dr(0).m("xyz"), {c(0), c(1)}).co().op(ADD, dr(1).m("w"), {c(3), c(2)}).end()),
        0u);
    EXPECT_EQ(Opcodes(1), (std::vector<uint32_t>{NPS_MUL, NPS_ADD}));
    // the second reads only channels the first does not write: in order
    ASSERT_EQ(
        CreatePs(
            1,
            Stream(1, 1).op(MUL, dr(0).m("xyz"), {c(0), c(1)}).co().op(ADD, dr(1).m("w"), {r(0).s("w"), c(2)}).end()),
        0u);
    EXPECT_EQ(Opcodes(1), (std::vector<uint32_t>{NPS_MUL, NPS_ADD}));
    // the first reads the second's destination: in order
    ASSERT_EQ(
        CreatePs(1, Stream(1, 1).op(MUL, dr(0).m("xyz"), {r(1), c(1)}).co().op(ADD, dr(1).m("w"), {c(0), c(2)}).end()),
        0u);
    EXPECT_EQ(Opcodes(1), (std::vector<uint32_t>{NPS_MUL, NPS_ADD}));
    // a co-issue mark on the first instruction has nothing to pair with
    EXPECT_EQ(CreatePs(2, Stream(1, 1).co().op(MOV, dr(0), {c(0)}).end()), 0u);
    EXPECT_EQ(RecordCount(2), 1u);
}

TEST_F(PsCaseTest, EndOfProgram) {
    // ps_1_4 that never writes r0 in place ends with MOV r0, r0 carrying the last-record flag
    ASSERT_EQ(CreatePs(1, Stream(1, 4).op(ADD, dr(1), {c(0), c(1)}).end()), 0u);
    ASSERT_EQ(RecordCount(1), 2u);
    EXPECT_EQ(Records(1)[0].Flags & PS_IR_LAST, 0u);
    EXPECT_NE(Records(1)[1].Flags & PS_IR_LAST, 0u);
    EXPECT_EQ(Records(1)[1].DstKind, PS_KIND_TEMP);
    EXPECT_EQ(Records(1)[1].DstNumber, 0u);
    EXPECT_EQ(PsListing(1)[1], "mov r0.rgba, r0");
    // ps_1_4 writing r0 whole in place: no final move
    ASSERT_EQ(CreatePs(1, Stream(1, 4).op(MOV, dr(0), {c(0)}).end()), 0u);
    EXPECT_EQ(RecordCount(1), 1u);
    // ps_1_4 whose r0 is a fetch result (standing on its slot, no record): the final move is needed
    ASSERT_EQ(CreatePs(1, Stream(1, 4).op(TEX, dr(0), {t(0)}).end()), 0u);
    ASSERT_EQ(RecordCount(1), 1u);
    EXPECT_EQ(Records(1)[0].DstKind, PS_KIND_TEMP);
    EXPECT_EQ(Records(1)[0].Src[0].Kind, PS_KIND_TEXTURE);
    // ps_1_1 under game-patch word 0L bit 30: a final move into the colour output
    hal_.GamePatch[GAME_PATCH_0_LOW] = 1u << 30;
    ASSERT_EQ(CreatePs(1, Stream(1, 1).op(MOV, dr(0), {c(0)}).end()), 0u);
    ASSERT_EQ(RecordCount(1), 2u);
    EXPECT_EQ(Records(1)[1].DstKind, PS_KIND_COLOR_OUT);
    EXPECT_EQ(Records(1)[1].DstNumber, 0u);
    EXPECT_NE(Records(1)[1].Flags & PS_IR_LAST, 0u);
    // ps_2_0 is never given one
    ASSERT_EQ(CreatePs(1, Stream(2, 0).op(MOV, dr(1), {c(0)}).end()), 0u);
    EXPECT_EQ(RecordCount(1), 1u);
}

TEST_F(PsCaseTest, Application393WritesOnlyColourOutputZero) {
    const auto tokens = Stream(2, 0)
                            .op(MOV, doC(1), {c(0)})
                            .op(MOV, doC(2), {c(0)})
                            .op(MOV, doC(3), {c(0)})
                            .op(MOV, doC(0), {c(1)})
                            .end();
    ASSERT_EQ(CreatePs(1, tokens), 0u);
    EXPECT_EQ(RecordCount(1), 4u);
    hal_.ApplicationId = 393;
    ASSERT_EQ(CreatePs(1, tokens), 0u);
    ASSERT_EQ(RecordCount(1), 1u);
    EXPECT_EQ(Records(1)[0].DstKind, PS_KIND_COLOR_OUT);
    EXPECT_EQ(Records(1)[0].DstNumber, 0u);
    EXPECT_EQ(Records(1)[0].Flags & PS_IR_WRITES_OUTPUT, PS_IR_WRITES_OUTPUT);
}

TEST_F(PsCaseTest, HandleTableGrowth) {
    const auto tokens = Stream(1, 1).op(MOV, dr(1), {c(0)}).end();
    ASSERT_EQ(CreatePs(-1, tokens), 0u);
    EXPECT_EQ(context_.psNegativeCount, 2);
    EXPECT_EQ(context_.psPositiveCount, 0);
    EXPECT_NE(PsEntry(-1), nullptr);
    EXPECT_EQ(PsEntry(-2), nullptr);
    ASSERT_EQ(CreatePs(0, tokens), 0u);
    EXPECT_EQ(context_.psPositiveCount, 1);
    ASSERT_EQ(CreatePs(5, tokens), 0u);
    EXPECT_EQ(context_.psPositiveCount, 6);
    ASSERT_EQ(CreatePs(6, tokens), 0u);
    EXPECT_EQ(context_.psPositiveCount, 12); // grows by the count at least
    ASSERT_EQ(CreatePs(-3, tokens), 0u);
    EXPECT_EQ(context_.psNegativeCount, 4);
    // the entries kept their shaders across the moves
    for (int32_t h : {-1, 0, 5, 6, -3})
        EXPECT_EQ(PsEntry(h)->inUse, 1u) << h;
    // growth that would wrap: refused, nothing changes
    const size_t before = LiveBlocks();
    for (int32_t h : {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 65536, -65536})
        EXPECT_EQ(CreatePs(h, tokens), 1u) << h;
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(context_.psPositiveCount, 12);
}

TEST_F(PsCaseTest, BuiltInEntryIsRegisteredWithTheLibrary) {
    SHADER_CREATE_ARGS args{-2, nullptr, nullptr, 7, PS_CREATE_BUILT_IN | PS_CREATE_FLAG4};
    ASSERT_EQ(CompilePixelShader(&hal_, &args), 0u);
    PS_OBJECT_ENTRY* e = PsEntry(-2);
    EXPECT_EQ(e->builtIn, 1u);
    EXPECT_EQ(e->createFlag4, 1u);
    ASSERT_NE(e->compileState, nullptr);
    EXPECT_EQ(static_cast<PS_COMPILE_STATE*>(e->compileState)->Context, &context_);
    EXPECT_EQ(e->code, nullptr);
    // Without a program library there is no record 7: the shader is bound once, and no variant is made ready.
    EXPECT_NE(e->singleVariant, nullptr);
    EXPECT_EQ(e->firstVariant, nullptr);
}

TEST_F(PsCaseTest, IdentitySwizzleWordsWithTheAdapterFeature) {
    uint32_t feature = 0x800;
    HW_ADAPTER adapter{};
    adapter.FeatureWord = &feature;
    hal_.HwAdapter = &adapter;
    ASSERT_EQ(CreatePs(1, Stream(1, 1).op(MOV, dr(1), {c(0)}).end()), 0u);
    for (uint32_t w : PsState(1)->IdentitySwizzles)
        EXPECT_EQ(w, 0xE4E4E4E4u);
    feature = 0;
    ASSERT_EQ(CreatePs(2, Stream(1, 1).op(MOV, dr(1), {c(0)}).end()), 0u);
    EXPECT_EQ(PsState(2)->IdentitySwizzles[0], 0u);
    hal_.HwAdapter = nullptr;
}

TEST_F(PsCaseTest, DependencyDepthFourRetries) {
    // four dependent fetches reach depth 3; writing the last result again would count depth 4: the compile
    // retries without counting destinations and succeeds
    ASSERT_EQ(CreatePs(1, Chain(4).op(MOV, dr(3), {c(0)}).end()), 0u);
    EXPECT_NE(PsState(1)->Flags & PS_STATE_RETRY, 0u);
    // four records written (the first load reads an interpolated coordinate: no record); the fetch of the
    // deepest phase leaves the list (the phase's loads fetch it)
    EXPECT_EQ(RecordCount(1), 3u);
    // without that write no retry is needed
    ASSERT_EQ(CreatePs(2, Chain(4).end()), 0u);
    EXPECT_EQ(PsState(2)->Flags & PS_STATE_RETRY, 0u);
    // five dependent fetches: depth 4 in the retry pass too
    const size_t before = LiveBlocks();
    EXPECT_EQ(CreatePs(3, Chain(5).end()), 1u);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(PsEntry(3)->inUse, 0u);
}

TEST_F(PsCaseTest, Ps20CoordinatesLoadedOncePerRegister) {
    ASSERT_EQ(
        CreatePs(1, Stream(2, 0).dcl(kDclPlain, dt(0)).op(ADD, dr(0), {t(0), c(0)}).op(ADD, dr(1), {t(0), c(1)}).end()),
        0u);
    EXPECT_EQ(CoordinateLoads(1), (std::vector<uint32_t>{0}));
    EXPECT_EQ(PsState(1)->FrontSlot, 1u); // one slot, read by both ADDs through the driver register
    EXPECT_EQ(Records(1)[0].Src[0].Kind, PS_KIND_DRIVER_TEXTURE);
    EXPECT_EQ(Records(1)[1].Src[0].Kind, PS_KIND_DRIVER_TEXTURE);
    EXPECT_EQ(Records(1)[0].Src[0].Number, Records(1)[1].Src[0].Number);
    // M3x3 reads three coordinate registers
    table_[D3DSIO_M3x3].pfnCheckPs = pst::Accept;
    table_[D3DSIO_M3x3].pfnEmitPs = pst::Accept;
    ASSERT_EQ(CreatePs(2, Stream(2, 0).op(M3x3, dr(0).m("xyz"), {t(0), c(0)}).end()), 0u);
    EXPECT_EQ(CoordinateLoads(2), (std::vector<uint32_t>{0, 1, 2}));
    // ps_1_x texture registers are read where they are
    ASSERT_EQ(CreatePs(3, Stream(1, 1).op(ADD, dr(0), {t(0), c(0)}).end()), 0u);
    EXPECT_EQ(CoordinateLoads(3), (std::vector<uint32_t>{}));
    EXPECT_EQ(Records(3)[0].Src[0].Kind, PS_KIND_TEXTURE);
}

TEST_F(PsCaseTest, Ps11PartialWriteToAFetchedTextureRegister) {
    // (the final read keeps the copy: a value nothing reads would leave the list)
    ASSERT_EQ(CreatePs(1, Stream(1, 1).op(TEX, dt(1), {}).op(MOV, dt(1).m("xy"), {c(0)}).op(MOV, dr(0), {t(1)}).end()),
              0u);
    // tex t1 writes no record: t1 stands on its fetch slot
    ASSERT_EQ(RecordCount(1), 3u);
    const SHADER_IR_RECORD* rec = Records(1);
    // t1 copied whole out of the slot into a fresh temporary, then the write goes there
    EXPECT_EQ(rec[0].DstKind, PS_KIND_TEMP);
    EXPECT_EQ(GetPsField(rec[0].Instr, PS_WRITE_MASK), 0xFu);
    EXPECT_EQ(rec[0].Src[0].Kind, PS_KIND_TEXTURE);
    EXPECT_EQ(rec[1].DstKind, PS_KIND_TEMP);
    EXPECT_EQ(rec[1].DstNumber, rec[0].DstNumber);
    EXPECT_EQ(GetPsField(rec[1].Instr, PS_WRITE_MASK), PS_MASK_R | PS_MASK_G);
    uint32_t kind = 0, location = 0, cls = 0;
    ASSERT_EQ(LookupShaderRegister(PsState(1), D3DSPR_TEXTURE, 1, &kind, &location, &cls, 0), 1u);
    EXPECT_EQ(kind, PS_KIND_TEMP);
    EXPECT_EQ(location, rec[0].DstNumber);
}

TEST_F(PsCaseTest, PositionInputTakesOneCoordinateInput) {
    const auto twice = Stream(2, 0).op(ADD, dr(0), {vPos(), c(0)}).op(ADD, dr(1), {vPos(), c(1)}).end();
    ASSERT_EQ(CreatePs(1, twice), 0u);
    EXPECT_EQ(PsState(1)->ExtraInputs, 1u);
    EXPECT_EQ(PsState(1)->PositionInput, 7u); // the highest of the adapter's eight
    EXPECT_NE(PsState(1)->MoreFlags & PS_MORE_POSITION_MAPPED, 0u);
    EXPECT_EQ(PsState(1)->TexcoordInput[7][0], 0xFu);
    EXPECT_EQ(PsState(1)->TexcoordInput[7][1], 4u);
    EXPECT_EQ(CoordinateLoads(1), (std::vector<uint32_t>{7}));
    // what the draw-time validation reads of the bound shader: the flag byte and the one extra input
    context_.currentPixelShader = 1;
    uint32_t flagByte = 0, count = 0;
    QueryPixelShaderOutputs(&context_, &flagByte, &count);
    EXPECT_EQ(flagByte, PS_MORE_POSITION_MAPPED);
    EXPECT_EQ(count, 1u);
    context_.currentPixelShader = 0;
    QueryPixelShaderOutputs(&context_, &flagByte, &count);
    EXPECT_EQ(flagByte, 0u);
    EXPECT_EQ(count, 0u);
    // across a retry pass
    auto chain = Chain(4);
    chain.op(ADD, dr(5), {vPos(), c(0)}).op(ADD, dr(6), {vPos(), c(1)}).op(MOV, dr(3), {c(0)});
    ASSERT_EQ(CreatePs(2, chain.end()), 0u);
    EXPECT_NE(PsState(2)->Flags & PS_STATE_RETRY, 0u);
    EXPECT_EQ(PsState(2)->ExtraInputs, 1u);
    EXPECT_EQ(PsState(2)->PositionInput, 7u);
    // an adapter without coordinate inputs left: refused
    limits_[0] = 0;
    EXPECT_EQ(CreatePs(3, twice), 1u);
}

TEST_F(PsCaseTest, CallersStreamIsOnlyRead) {
    // substitution a: an 80-byte stream; token 6 takes token 3's value, token 15 becomes c0.wwww
    std::vector<uint32_t> a = Stream(1, 1)
                                  .op(MOV, dr(0), {c(1)})
                                  .op(MOV, dr(1), {c(0)})
                                  .op(MOV, dr(0), {c(2)})
                                  .op(MOV, dr(1), {c(3)})
                                  .op(MUL, dr(0), {c(5), c(6)})
                                  .op(NOP, {})
                                  .op(NOP, {})
                                  .end();
    ASSERT_EQ(a.size() * 4, 80u);
    TestStoredStreams().PatchA = {a.data(), 80};
    ASSERT_EQ(CreatePs(1, a), 0u); // the stream lies on read-only pages
    EXPECT_EQ(std::memcmp(PsEntry(1)->tokenCopy, a.data(), 80), 0);
    std::vector<uint32_t> patched = a;
    patched[6] = patched[3];
    patched[15] = 0xA0FF0000;
    psi::Inputs in{};
    for (uint32_t k = 0; k < 8; ++k)
        in.C[k] = {1.0f + k, 10.0f + k, 100.0f + k, 1000.0f + k};
    psi::Outputs ref, native;
    std::string error;
    ASSERT_TRUE(psi::RunPsReference(patched, in, &ref, &error)) << error;
    ASSERT_TRUE(psi::RunPsRecords(Records(1), RecordCount(1), in, &native, &error)) << error;
    EXPECT_EQ(native.Temp[TempOf(1, 1)], ref.Temp[1]);
    EXPECT_EQ(native.Temp[TempOf(1, 0)], ref.Temp[0]);
    EXPECT_EQ(ref.Temp[0][0], 1000.0f * 7.0f); // c0.w * c6.x: the patch took effect

    // substitution b: application 399 under word 2H bits 7-8, a 596-byte ps_2_0 stream
    Stream sb(2, 0);
    sb.op(MOV, dr(5), {c(3)});       // tokens 1-3
    sb.comment(78);                  // tokens 4-82
    sb.op(ADD, dr(0), {c(1), c(2)}); // tokens 83-86: becomes MUL r0, c1, r5.xxxx (r0: the result stays)
    sb.comment(60);                  // tokens 87-147
    std::vector<uint32_t> b = sb.end();
    ASSERT_EQ(b.size() * 4, 596u);
    TestStoredStreams().PatchB = {b.data(), 596};
    ASSERT_EQ(CreatePs(2, b), 0u); // not application 399: unpatched
    EXPECT_EQ(Opcodes(2), (std::vector<uint32_t>{NPS_MOV, NPS_ADD}));
    hal_.ApplicationId = 399;
    hal_.GamePatch[GAME_PATCH_2_HIGH] = 0x100;
    ASSERT_EQ(CreatePs(2, b), 0u);
    EXPECT_EQ(Opcodes(2), (std::vector<uint32_t>{NPS_MOV, NPS_MUL}));
    EXPECT_EQ(Records(2)[1].Src[1].Kind, PS_KIND_TEMP);
    EXPECT_EQ(Records(2)[1].Src[1].Number, TempOf(2, 5));
    EXPECT_EQ(std::memcmp(PsEntry(2)->tokenCopy, b.data(), 596), 0);

    // a stored stream of another size never matches
    TestStoredStreams().PatchA = {a.data(), 76};
    ASSERT_EQ(CreatePs(3, a), 0u);
    EXPECT_EQ(Records(3)[1].Src[0].Number, 0u); // MOV r1, c0 as written
}

TEST_F(PsCaseTest, SubstitutedProgramIsKeptBeside) {
    std::vector<uint32_t> replaced = Stream(1, 1).op(MOV, dr(1), {c(0)}).comment(44).end();
    ASSERT_EQ(replaced.size() * 4, 200u);
    std::vector<uint32_t> replacement = Stream(1, 1).op(ADD, dr(1), {c(0), c(1)}).end();
    replacement.insert(replacement.end() - 1, {0, 0}); // two NOPs to make 32 bytes
    ASSERT_EQ(replacement.size() * 4, 32u);
    TestStoredStreams().Replaced = {replaced.data(), 200};
    TestStoredStreams().Replacement = {replacement.data(), 32};
    hal_.GamePatch[GAME_PATCH_2_LOW] = 1u << 27;
    ASSERT_EQ(CreatePs(1, replaced), 0u);
    PS_OBJECT_ENTRY* e = PsEntry(1);
    ASSERT_NE(e->substitutedCode, nullptr);
    auto* sub = static_cast<PS_COMPILE_STATE*>(e->substitutedCompileState);
    EXPECT_NE(sub->Flags & PS_STATE_SUBSTITUTED, 0u);
    EXPECT_NE(sub->Key->Flags & PS_KEY_SUBSTITUTED, 0u);
    EXPECT_EQ(GetPsField(static_cast<SHADER_IR_RECORD*>(e->substitutedCode)[0].Instr, PS_OPCODE), NPS_ADD);
    EXPECT_EQ(Opcodes(1), (std::vector<uint32_t>{NPS_MOV})); // the application's own program
    EXPECT_NE(PsState(1)->Flags & PS_STATE_SUBSTITUTED, 0u);
    // application 162 under word 2H bits 7-8 keeps only the substituted program
    hal_.ApplicationId = 162;
    hal_.GamePatch[GAME_PATCH_2_HIGH] = 0x80;
    ASSERT_EQ(CreatePs(2, replaced), 0u);
    EXPECT_EQ(PsEntry(2)->substitutedCode, nullptr);
    EXPECT_EQ(Opcodes(2), (std::vector<uint32_t>{NPS_ADD}));
}

TEST_F(PsCaseTest, KnownStreamsAreMarked) {
    Stream st(1, 1);
    st.op(MOV, dr(1), {c(0)}).comment(133);
    std::vector<uint32_t> known = st.end();
    ASSERT_EQ(known.size() * 4, 556u);
    TestStoredStreams().Known556 = {known.data(), 556};
    ASSERT_EQ(CreatePs(1, known), 0u);
    EXPECT_NE(PsState(1)->Flags & PS_STATE_KNOWN_STREAM, 0u);
    EXPECT_NE(PsState(1)->Key->Flags & PS_KEY_KNOWN_STREAM, 0u);
    std::vector<uint32_t> app136 = Stream(1, 1).op(MOV, dr(1), {c(0)}).comment(102).end();
    ASSERT_EQ(app136.size() * 4, 432u);
    TestStoredStreams().Known136[1] = {app136.data(), 432};
    ASSERT_EQ(CreatePs(2, app136), 0u);
    EXPECT_EQ(PsEntry(2)->applicationMark, 0u);
    hal_.ApplicationId = 136;
    hal_.GamePatch[GAME_PATCH_2_HIGH] = 0x80;
    ASSERT_EQ(CreatePs(2, app136), 0u);
    EXPECT_EQ(PsEntry(2)->applicationMark, 1u);
}

TEST_F(PsCaseTest, ScratchHolds228Records) {
    Stream st(1, 1);
    for (int k = 0; k < 228; ++k)
        st.op(MOV, dr(1), {c(k % 8)});
    ASSERT_EQ(CreatePs(1, st.end()), 0u);
    EXPECT_EQ(RecordCount(1), 228u);
    st.op(MOV, dr(1), {c(0)});
    const size_t before = LiveBlocks();
    EXPECT_EQ(CreatePs(2, st.end()), 1u);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(PsEntry(2)->inUse, 0u);
    // the scratch is left clear for the next compile
    for (uint32_t k = 0; k < PS_SCRATCH_BYTES / 4; ++k)
        ASSERT_EQ(reinterpret_cast<const uint32_t*>(context_.nativeScratch)[k], 0u);
}

TEST_F(PsCaseTest, OutOfMemoryAtEachAllocation) {
    const auto tokens = Stream(2, 0).op(ADD, dr(0), {t(0), c(0)}).op(MOV, dr(1), {r(0)}).end();
    // a first compile makes the handle table and the scratch
    ASSERT_EQ(CreatePs(1, tokens), 0u);
    int32_t handle = 1;
    DeletePixelShader(&hal_, &handle);
    const size_t before = LiveBlocks();
    uint32_t failures = 0;
    for (size_t n = 1; n < 20; ++n) {
        plat::win32::HeapFailNth(n);
        const uint32_t result = CreatePs(1, tokens);
        plat::win32::HeapFailNth(0);
        if (result == 0) {
            DeletePixelShader(&hal_, &handle);
            break;
        }
        ++failures;
        EXPECT_EQ(result, 3u) << "allocation " << n;
        EXPECT_EQ(LiveBlocks(), before) << "allocation " << n;
        EXPECT_EQ(PsEntry(1)->inUse, 0u);
    }
    EXPECT_EQ(failures, 5u); // token copy, working copy, compile state, key, code
    EXPECT_EQ(LiveBlocks(), before);
    // the scratch and the handle table themselves
    POOL_BLOCK_RELEASE release{VS_SCRATCH_POOL, context_.nativeScratch};
    FreePoolBlock(&hal_, &release);
    context_.nativeScratch = nullptr;
    plat::win32::HeapFailNth(5); // copy, working copy, state, key, then the scratch
    EXPECT_EQ(CreatePs(1, tokens), 3u);
    plat::win32::HeapFailNth(0);
    EXPECT_EQ(context_.nativeScratch, nullptr);
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(CreatePs(100, tokens), 3u); // the grown table
    plat::win32::HeapFailNth(0);
    EXPECT_EQ(context_.psPositiveCount, 2);
}

TEST_F(PsCaseTest, LibraryMatchInstallsOnlyOnEqualSizeAndBytes) {
    const auto tokens = Stream(1, 1).op(MOV, dr(1), {c(0)}).end();
    const uint32_t bytes = static_cast<uint32_t>(tokens.size() * 4);
    // Four records of one prebuilt single-instruction program, told apart by their first descriptor word.
    std::vector<uint8_t> data(3 * bytes + 16);
    std::memcpy(data.data(), tokens.data(), bytes);         // record 0: equal
    std::memcpy(data.data() + bytes, tokens.data(), bytes); // record 1: one byte differs
    data[bytes + 9] ^= 1;
    std::memcpy(data.data() + 2 * bytes, tokens.data(), bytes); // record 2: shorter
    const uint32_t place[4][2] = {{0, bytes}, {bytes, bytes}, {2 * bytes, bytes - 4}, {3 * bytes + 16, bytes}};
    PS_LIBRARY_RECORD records[4]{};
    for (uint32_t k = 0; k < 4; ++k) { // record 3 lies past the data
        records[k].DataOffset = place[k][0];
        records[k].Size = place[k][1];
        records[k].Descriptor[0] = static_cast<uint16_t>(0x100 + k);
        records[k].PhaseControl[0] = 1;
        records[k].NonEmptyPhases = 1;
        records[k].CodeOffset = 3 * bytes;
    }
    PS_PROGRAM_LIBRARY library{records, 4, data.data(), static_cast<uint32_t>(data.size()), 0};
    context_.programLibrary = &library;
    ASSERT_EQ(CreatePs(1, tokens), 0u);
    EXPECT_EQ(PsEntry(1)->firstVariant, nullptr); // the option is off
    hal_.OptionWord = HAL_OPTION_LIBRARY_MATCH;
    ASSERT_EQ(CreatePs(1, tokens), 0u);
    auto* v = static_cast<PS_VARIANT*>(PsEntry(1)->firstVariant);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Next, v); // one variant
    EXPECT_EQ(v->LibraryVariant, 1u);
    EXPECT_EQ(v->Descriptor[0], 0x100u);
    // the current library record forgets a deleted shader
    library.CurrentHandle = 1;
    int32_t handle = 1;
    DeletePixelShader(&hal_, &handle);
    EXPECT_EQ(library.CurrentHandle, 0);
    context_.programLibrary = nullptr;
}

TEST_F(PsCaseTest, BadInputIsRefusedAndNothingKept) {
    auto withoutEnd = [](std::vector<uint32_t> t) {
        t.pop_back();
        return t;
    };
    struct Row {
        const char* what;
        std::vector<uint32_t> tokens;
    };
    const Row rows[] = {
        {"missing end token", withoutEnd(Stream(1, 1).op(MOV, dr(1), {c(0)}).end())},
        {"version only", {Version(1, 1)}},
        {"comment past the end", withoutEnd(Stream(1, 1).comment(3).end())},
        {"comment longer than the stream", Stream(1, 1).raw(0x0010FFFE).raw(0).end()},
        {"DEF payload past the end", std::vector<uint32_t>{Version(1, 1), DEF, DstToken(dc(0)), 0, 0}},
        {"length past the end", std::vector<uint32_t>{Version(2, 0), 0x05000002, DstToken(dr(0)), SrcToken(c(0))}},
        {"source count past the sources", Stream(2, 0).raw(0x0F000002).raw(DstToken(dr(0))).raw(SrcToken(c(0))).end()},
        {"temporary r32", Stream(1, 1).op(MOV, dr(1), {r(32)}).end()},
        {"destination r32", Stream(1, 1).op(MOV, dr(32), {c(0)}).end()},
        {"constant c32", Stream(1, 1).op(MOV, dr(1), {c(32)}).end()},
        {"DEF of c32", Stream(1, 1).def(dc(32), 1, 2, 3, 4).end()},
        {"texture t8", Stream(1, 1).op(MOV, dr(1), {t(8)}).end()},
        {"sampler s16", Stream(2, 0).op(TEX, dr(0), {t(0), s(16)}).end()},
        {"input v8", Stream(1, 1).op(MOV, dr(1), {v(8)}).end()},
        {"colour output oC4", Stream(2, 0).op(MOV, doC(4), {c(0)}).end()},
        {"depth output 1", Stream(2, 0).op(MOV, Dst{kDepthOut, 1, 1}, {c(0)}).end()},
        {"misc register 1 (face)", Stream(2, 0).op(MOV, dr(1), {Src{kMisc, 1}}).end()},
        {"position as destination", Stream(2, 0).op(MOV, dvPos(), {c(0)}).end()},
        {"type 4", Stream(1, 1).op(MOV, dr(1), {Src{4, 0}}).end()},
        {"type 19", Stream(2, 0).op(MOV, dr(1), {Src{19, 0}}).end()},
        {"relative addressing", Stream(1, 1).op(MOV, dr(1), {c(0).raw(1u << 13)}).end()},
        {"address component bits", Stream(1, 1).op(MOV, dr(1), {c(0).raw(1u << 15)}).end()},
        {"relative destination",
         std::vector<uint32_t>{Version(1, 1), MOV, DstToken(dr(1)) | 1u << 13, SrcToken(c(0)), kEnd}},
        {"modifier 11", Stream(2, 0).op(MOV, dr(1), {c(0).modifier(11)}).end()},
        {"modifier 12", Stream(2, 0).op(MOV, dr(1), {c(0).modifier(12)}).end()},
        {"modifier 13", Stream(1, 1).op(MOV, dr(1), {c(0).modifier(13)}).end()},
        {"modifier 14", Stream(1, 1).op(MOV, dr(1), {c(0).modifier(14)}).end()},
        {"modifier 15", Stream(1, 1).op(MOV, dr(1), {c(0).modifier(15)}).end()},
        {"modifier 9 outside texld", Stream(1, 4).op(MOV, dr(1), {c(0).modifier(9)}).end()},
        {"modifier 10 in ps_1_1", Stream(1, 1).op(MOV, dr(1), {c(0).modifier(10)}).end()},
        {"opcode past the table", Stream(1, 1).raw(0x6D).end()},
        {"row 0x6C",
         Stream(1, 1).raw(0x6C).raw(DstToken(dr(0))).raw(SrcToken(c(0))).raw(SrcToken(c(0))).raw(SrcToken(c(0))).end()},
        {"empty row 0x31", Stream(1, 1).raw(0x31).end()},
        {"opcode the pixel columns refuse (SLT)", Stream(2, 0).op(SLT, dr(0), {c(0), c(1)}).end()},
        {"parameter token without bit 31", Stream(1, 1).raw(MOV).raw(0x000F0001).raw(SrcToken(c(0))).end()},
    };
    // a well-formed compile first, so that the table and the scratch exist
    ASSERT_EQ(CreatePs(0, Stream(1, 1).op(MOV, dr(1), {c(0)}).end()), 0u);
    const size_t before = LiveBlocks();
    for (const Row& row : rows) {
        EXPECT_EQ(CreatePs(1, row.tokens), 1u) << row.what;
        EXPECT_EQ(LiveBlocks(), before) << row.what;
        EXPECT_EQ(PsEntry(1)->inUse, 0u) << row.what;
    }
    // the accepted neighbours of some refusals
    EXPECT_EQ(CreatePs(1, Stream(1, 4).op(TEX, dr(0), {t(0).modifier(9)}).end()), 0u);
    EXPECT_EQ(CreatePs(1, Stream(1, 1).op(MOV, dr(31), {c(31)}).end()), 0u);
    EXPECT_EQ(CreatePs(1, Stream(1, 1).op(MOV, dr(1), {t(7)}).end()), 0u);
    EXPECT_EQ(CreatePs(1, Stream(2, 0).op(MOV, doC(3), {v(7)}).end()), 0u);
    // DEF values that are not numbers pass through without undefined behaviour
    EXPECT_EQ(CreatePs(1, Stream(1, 1).defRaw(dc(1), 0x7FC00000, 0x7F800000, 0xFF800000, 0xFFFFFFFF).end()), 0u);
}

// The instruction decoder on hand-laid ps_2_0 tokens: the partial-precision setting marks every destination
// (on top of what the token asks), the length field gives the sources, a comment is stepped over whole.
TEST_F(PsCaseTest, DecoderMarksPartialPrecisionAndStepsOverComments) {
    constexpr uint32_t kAddLength3 = 0x03000002; // ADD, three parameter tokens
    constexpr uint32_t kOc0Sat = 0x801F0800;     // oC0 (type 8: bit 11), mask xyzw, _sat
    constexpr uint32_t kC0 = 0xA0E40000, kC1 = 0xA0E40001;
    constexpr uint32_t kComment3 = 0x0003FFFE;
    const uint32_t tokens[] = {0xFFFF0200, kAddLength3, kOc0Sat, kC0, kC1, kComment3, 0x0000FFFF, 1, 2, 0x0000FFFF};
    const uint32_t* end = tokens + sizeof tokens / sizeof tokens[0];
    auto state = std::make_unique<PS_COMPILE_STATE>();
    state->VersionToken = tokens[0];
    for (const uint32_t setting : {0u, 1u}) {
        SCOPED_TRACE(setting);
        Setting(DS_VKTDW_PPS_PartialPrecision) = setting;
        SHADER_INSN_DECODED insn{};
        insn.ShaderKind = SHADER_KIND_PIXEL;
        insn.CompileState = state.get();
        const uint32_t* cursor = tokens;
        const SHADER_OPCODE_ROW* row = nullptr;
        uint32_t sources = 9;
        ASSERT_EQ(DecodeShaderInstruction(&hal_, &cursor, end, &insn, &row, &sources), 0u);
        EXPECT_EQ(insn.Opcode, 2u);
        EXPECT_EQ(sources, 2u);
        EXPECT_EQ(cursor, tokens + 4); // on the last source token
        EXPECT_EQ(insn.Dst.Type, 8u);
        EXPECT_EQ(insn.Dst.ResultModifier, setting != 0 ? 3u : 1u); // saturate, plus partial precision
        EXPECT_EQ(insn.Src[1].Type, 2u);
        EXPECT_EQ(insn.Src[1].Register, 1u);
        EXPECT_EQ(insn.ShaderKind, SHADER_KIND_PIXEL); // kept through the clearing
        EXPECT_EQ(insn.CompileState, state.get());
        // the comment token and its three dwords (the first looks like an end token) are stepped over
        ASSERT_EQ(DecodeShaderInstruction(&hal_, &cursor, end, &insn, &row, &sources), 0u);
        EXPECT_EQ(cursor, tokens + 8);
        ASSERT_EQ(DecodeShaderInstruction(&hal_, &cursor, end, &insn, &row, &sources), 0u);
        EXPECT_EQ(insn.Opcode, 0xFFFFu);
        EXPECT_EQ(cursor, tokens + 9);
    }
}

} // namespace
} // namespace orx_test
