// The token definitions, the test-side stream writer against literal streams, the parameter decoders,
// the source count and the opcode table.
#include <gtest/gtest.h>

#include <vector>

#include <map>
#include <utility>

#include "UserModeDX/shader/shader_decode.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "platform/runtime/d3d9_shader_tokens.h"
#include "tests/support/native_vs_text.h"
#include "tests/support/shader_token_builder.h"

namespace {

using namespace orx_test::vs;

// The expected values are plain literals, because the stream writer, the decoders and the opcode
// table tests all build on these constants: a wrong shift or mask would otherwise bend the input
// and the expectation the same way and go unnoticed in the tests below.
TEST(ShaderTokens, ValuesOfTheTokenFormat) {
    // instruction token fields
    EXPECT_EQ(D3DSI_OPCODE_MASK, 0xFFFFu);
    EXPECT_EQ(D3DSP_OPCODESPECIFICCONTROL_MASK, 0x00FF0000u);
    EXPECT_EQ(D3DSI_INSTLENGTH_MASK, 0x0F000000u);
    EXPECT_EQ(D3DSI_INSTLENGTH_SHIFT, 24u);
    EXPECT_EQ(D3DSI_COISSUE, 1u << 30);
    EXPECT_EQ(D3DSHADER_COMMENTSIZE_MASK, 0x7FFF0000u);
    // A comment token carries its length in dwords in bits 16 to 30 and the opcode 0xFFFE in the
    // low half, so a size of 5 gives 5 << 16 | 0xFFFE. Bit 31 stays clear, which tells it from a
    // parameter token.
    EXPECT_EQ(D3DSHADER_COMMENT(5), 0x0005FFFEu);
    EXPECT_EQ(D3DSIO_END, 0xFFFFu);
    EXPECT_EQ(D3DSIO_COMMENT, 0xFFFEu);
    EXPECT_EQ(D3DSIO_PHASE, 0xFFFDu);
    // parameter tokens
    EXPECT_EQ(D3DSP_REGNUM_MASK, 0x7FFu);
    EXPECT_EQ(D3DSP_REGTYPE_MASK, 0x70000000u);
    // The register type is split over two fields: its low three bits sit in bits 28 to 30 and its
    // upper two in bits 11 and 12. Code that reads one field alone confuses type 17 with type 1,
    // since 17 is 2 << 3 | 1.
    EXPECT_EQ(D3DSP_REGTYPE_MASK2, 0x1800u);
    EXPECT_EQ(D3DSP_WRITEMASK_ALL, 0x000F0000u);
    EXPECT_EQ(D3DSP_DSTMOD_MASK, 0x00F00000u);
    EXPECT_EQ(D3DSPDM_SATURATE, 1u << 20);
    EXPECT_EQ(D3DSPDM_PARTIALPRECISION, 2u << 20);
    EXPECT_EQ(D3DSPDM_MSAMPCENTROID, 4u << 20);
    EXPECT_EQ(D3DSP_DSTSHIFT_MASK, 0x0F000000u);
    EXPECT_EQ(D3DSP_SWIZZLE_MASK, 0x00FF0000u);
    EXPECT_EQ(D3DVS_NOSWIZZLE, 0x00E40000u);
    EXPECT_EQ(D3DSP_SRCMOD_MASK, 0x0F000000u);
    EXPECT_EQ(D3DSPSM_NEG, 1u << 24);
    EXPECT_EQ(D3DSPSM_NOT, 13u << 24);
    EXPECT_EQ(D3DVS_ADDRMODE_RELATIVE, 1u << 13);
    // register types
    EXPECT_EQ(D3DSPR_TEMP, 0u);
    EXPECT_EQ(D3DSPR_INPUT, 1u);
    EXPECT_EQ(D3DSPR_CONST, 2u);
    // The address register and the texture register share the number 3. A type number therefore
    // means nothing without the shader kind: vertex shaders read it as the address register, pixel
    // shaders as a texture register.
    EXPECT_EQ(D3DSPR_ADDR, 3u);
    EXPECT_EQ(D3DSPR_TEXTURE, 3u);
    EXPECT_EQ(D3DSPR_RASTOUT, 4u);
    EXPECT_EQ(D3DSPR_ATTROUT, 5u);
    EXPECT_EQ(D3DSPR_TEXCRDOUT, 6u);
    EXPECT_EQ(D3DSPR_CONSTINT, 7u);
    EXPECT_EQ(D3DSPR_COLOROUT, 8u);
    EXPECT_EQ(D3DSPR_DEPTHOUT, 9u);
    EXPECT_EQ(D3DSPR_SAMPLER, 10u);
    EXPECT_EQ(D3DSPR_CONSTBOOL, 14u);
    EXPECT_EQ(D3DSPR_LOOP, 15u);
    EXPECT_EQ(D3DSPR_MISCTYPE, 17u);
    EXPECT_EQ(D3DSPR_LABEL, 18u);
    // 17 is 10001 in binary. The low bits 001 go to bit 28 and give 0x10000000, the upper bits 10
    // go to bits 11 and 12 and give 0x1000; joined they are 0x10001000.
    EXPECT_EQ(D3DSP_REGTYPE_BITS(D3DSPR_MISCTYPE), 0x10001000u);
    // opcodes the driver names
    EXPECT_EQ(D3DSIO_DCL, 0x1Fu);
    EXPECT_EQ(D3DSIO_DEF, 0x51u);
    EXPECT_EQ(D3DSIO_DEFB, 0x2Fu);
    EXPECT_EQ(D3DSIO_DEFI, 0x30u);
    EXPECT_EQ(D3DSIO_TEXCOORD, 0x40u);
    EXPECT_EQ(D3DSIO_TEX, 0x42u);
    EXPECT_EQ(D3DSIO_ENDIF, 0x2Bu);
    EXPECT_EQ(D3DSIO_LABEL, 0x1Eu);
    EXPECT_EQ(D3DSIO_EXPP, 0x4Eu);
    EXPECT_EQ(D3DSIO_BREAKP, 0x60u);
    // declaration usages
    EXPECT_EQ(D3DDECLUSAGE_NORMAL, 3u);
    EXPECT_EQ(D3DDECLUSAGE_TEXCOORD, 5u);
    EXPECT_EQ(D3DDECLUSAGE_COLOR, 10u);
    EXPECT_EQ(D3DSP_DCL_USAGEINDEX_MASK, 0x000F0000u);
    // versions
    EXPECT_EQ(D3DVS_VERSION(1, 1), 0xFFFE0101u);
    EXPECT_EQ(D3DVS_VERSION(2, 0), 0xFFFE0200u);
    EXPECT_EQ(D3DPS_VERSION(1, 4), 0xFFFF0104u);
}

// Other tests take their input from this writer, so it is held to streams written out as dwords.
// In the vs_2_0 add, 0x04000002 counts four tokens after the instruction: destination, constant,
// its address token and the second source. The constant 0xA1FE2007 joins type 2, negate, the
// swizzle 0xFE, bit 13 and number 7; .zw fills up with its last letter, giving z, w, w, w, that is
// 2 | 3 << 2 | 3 << 4 | 3 << 6 = 0xFE.
TEST(ShaderTokens, WriterMatchesLiteralStreams) {
    // vs_1_1 mov oPos, v0
    EXPECT_EQ(Stream(1, 1).op(MOV, oPos(), {v(0)}).end(),
              (std::vector<uint32_t>{0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF}));
    // vs_2_0 dcl_texcoord1 v3; add r1.xy, -c[a0.y + 7].zw, r2 (length fields, the address token)
    EXPECT_EQ(Stream(2, 0).dcl(kTexcoord, 1, dv(3)).op(ADD, r(1).m("xy"), {c(7).s("zw").neg().rel(1), t(2)}).end(),
              (std::vector<uint32_t>{0xFFFE0200, 0x0200001F, 0x80010005, 0x900F0003, 0x04000002, 0x80030001, 0xA1FE2007,
                                     0xB0550000, 0x80E40002, 0x0000FFFF}));
    // vs_1_1 relative constant: bit 13, no address token; comment of two dwords
    EXPECT_EQ(Stream(1, 1).comment(2, 7).op(MOV, r(0), {c(3).rel()}).end(),
              (std::vector<uint32_t>{0xFFFE0101, 0x0002FFFE, 7, 8, 0x00000001, 0x800F0000, 0xA0E42003, 0xFFFF}));
}

// The decoded instruction points at a compile state because the source decoder depends on its
// version: the same relative constant is followed by an address token in vs_2_0 and by none in
// vs_1_1. Tests that clear insn_ must set the kind and this pointer again.
class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        insn_.ShaderKind = SHADER_KIND_VERTEX;
        state_.VersionToken = D3DVS_VERSION(1, 1);
        insn_.CompileState = &state_;
    }
    SHADER_INSN_DECODED insn_{};
    VS_COMPILE_STATE state_{};
};

// Each row gives one raw token and the fields it must leave behind. In 0x8D1F0001 the nibbles
// after the top one are shift 0xD, modifier 1 and mask 0xF; both kinds keep the modifier, but the
// shift is stored for pixel shaders alone. A token without bit 31 is no parameter: the decoder
// returns 0 and every field checked here stays zero.
TEST_F(DecoderTest, DestinationFields) {
    struct Case {
        const char* what;
        uint32_t kind;
        uint32_t token;
        uint32_t result, reg, type, mask, modifier, shift;
    };
    const Case cases[] = {
        {"temporary r5.xz", SHADER_KIND_VERTEX, 0x80050005, 1, 5, 0, 5, 0, 0},
        {"type 17 joined from both fields", SHADER_KIND_VERTEX, 0x900F1000, 1, 0, 17, 0xF, 0, 0},
        {"type 31, all type bits", SHADER_KIND_VERTEX, 0xF00F1800, 1, 0, 31, 0xF, 0, 0},
        {"largest number", SHADER_KIND_VERTEX, 0x800F07FF, 1, 0x7FF, 0, 0xF, 0, 0},
        {"vertex: saturate kept, no shift stored", SHADER_KIND_VERTEX, 0x8D1F0001, 1, 1, 0, 0xF, 1, 0},
        {"pixel: shift stored", SHADER_KIND_PIXEL, 0x8D1F0001, 1, 1, 0, 0xF, 1, 0xD},
        {"no bit 31", SHADER_KIND_VERTEX, 0x000F0001, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that fields left by the case before cannot pass for this one's
        // result; the refused token in particular is recognised by fields that are still zero.
        insn_ = SHADER_INSN_DECODED{};
        insn_.ShaderKind = c.kind;
        // A pixel decode without a pixel compile state keeps the token's temporary numbers.
        insn_.CompileState = c.kind == SHADER_KIND_PIXEL ? nullptr : &state_;
        EXPECT_EQ(DecodeDstToken(nullptr, &c.token, &insn_), c.result);
        EXPECT_EQ(insn_.Present & SHADER_HAS_DST, c.result != 0 ? SHADER_HAS_DST : 0u);
        EXPECT_EQ(insn_.Dst.Register, c.reg);
        EXPECT_EQ(insn_.Dst.Type, c.type);
        EXPECT_EQ(insn_.Dst.WriteMask, c.mask);
        EXPECT_EQ(insn_.Dst.ResultModifier, c.modifier);
        EXPECT_EQ(insn_.Dst.Shift, c.shift);
    }
}

// The index chooses both the slot in Src and the presence bit, SHADER_HAS_SRC0 shifted left by it,
// so the cases use different indexes. Two bits per component make up the swizzle, x lowest: 0xE1
// is 11 10 00 01 and reads 1, 0, 2, 3, that is .yxzw. In 0xA0E4E003 bits 13 to 15 are all set,
// which gives the relative flag and address component 3. Pixel shaders refuse a token with any of
// those three bits and leave the slot empty.
TEST_F(DecoderTest, SourceFieldsAndTheAddressToken) {
    struct Case {
        const char* what;
        uint32_t kind;
        uint32_t version;
        uint32_t token;
        uint32_t index;
        uint32_t result, relativeOut;
        uint32_t reg, type, select[4], modifier, relative, component;
    };
    const Case cases[] = {
        {"c20.yxzw negated",
         SHADER_KIND_VERTEX,
         D3DVS_VERSION(1, 1),
         0xA1E10014,
         1,
         1,
         0,
         20,
         2,
         {1, 0, 2, 3},
         1,
         0,
         0},
        {"vs_1_1 relative: flag, no address token",
         SHADER_KIND_VERTEX,
         D3DVS_VERSION(1, 1),
         0xA0E42003,
         0,
         1,
         0,
         3,
         2,
         {0, 1, 2, 3},
         0,
         1,
         0},
        {"vs_2_0 relative reports the address token",
         SHADER_KIND_VERTEX,
         D3DVS_VERSION(2, 0),
         0xA0E42003,
         2,
         1,
         1,
         3,
         2,
         {0, 1, 2, 3},
         0,
         1,
         0},
        {"vs_2_0 address component bits 14-15",
         SHADER_KIND_VERTEX,
         D3DVS_VERSION(2, 0),
         0xA0E4E003,
         3,
         1,
         1,
         3,
         2,
         {0, 1, 2, 3},
         0,
         1,
         3},
        {"vs_2_0 without the flag",
         SHADER_KIND_VERTEX,
         D3DVS_VERSION(2, 0),
         0x90000002,
         0,
         1,
         0,
         2,
         1,
         {0, 0, 0, 0},
         0,
         0,
         0},
        {"no bit 31", SHADER_KIND_VERTEX, D3DVS_VERSION(2, 0), 0x10E40002, 0, 0, 0, 0, 0, {0, 0, 0, 0}, 0, 0, 0},
        {"pixel: relative bit refused",
         SHADER_KIND_PIXEL,
         D3DPS_VERSION(2, 0),
         0x80E42001,
         0,
         0,
         0,
         0,
         0,
         {0, 0, 0, 0},
         0,
         0,
         0},
        {"pixel: bit 14 refused",
         SHADER_KIND_PIXEL,
         D3DPS_VERSION(2, 0),
         0x80E44001,
         0,
         0,
         0,
         0,
         0,
         {0, 0, 0, 0},
         0,
         0,
         0},
        {"pixel: bit 15 refused",
         SHADER_KIND_PIXEL,
         D3DPS_VERSION(2, 0),
         0x80E48001,
         0,
         0,
         0,
         0,
         0,
         {0, 0, 0, 0},
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        insn_ = SHADER_INSN_DECODED{};
        insn_.ShaderKind = c.kind;
        state_.VersionToken = c.version;
        insn_.CompileState = c.kind == SHADER_KIND_PIXEL ? nullptr : &state_;
        // Starts at a value no case expects, so a decoder that returns without writing the output
        // fails. Refused tokens must report 0 here too, because the caller would otherwise step
        // over an address token that is not in the stream.
        uint32_t relative = 7;
        EXPECT_EQ(DecodeSrcToken(nullptr, &c.token, c.index, &insn_, &relative), c.result);
        EXPECT_EQ(relative, c.relativeOut);
        EXPECT_EQ(insn_.Present, c.result != 0 ? SHADER_HAS_SRC0 << c.index : 0u);
        const SHADER_SRC_DECODED& s = insn_.Src[c.index];
        EXPECT_EQ(s.Register, c.reg);
        EXPECT_EQ(s.Type, c.type);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(s.Select[k], c.select[k]) << k;
        EXPECT_EQ(s.Modifier, c.modifier);
        EXPECT_EQ(s.Relative, c.relative);
        EXPECT_EQ(s.AddressComponent, c.component);
    }
}

TEST(ShaderSourceCount, ByVersion) {
    struct Case {
        uint32_t version, instruction, rowCount, expected;
    };
    const Case cases[] = {
        {D3DPS_VERSION(1, 1), 0x42, 1, 0},       // ps_1_1 TEX: no source
        {D3DPS_VERSION(1, 3), 0x40, 1, 0},       // ps_1_3 TEXCOORD: no source
        {D3DPS_VERSION(1, 4), 0x42, 1, 1},       // ps_1_4 TEX: one
        {D3DPS_VERSION(1, 4), 0x40, 1, 1},       // ps_1_4 TEXCOORD: one
        {D3DPS_VERSION(1, 1), 0x04, 3, 3},       // other 1.x instructions: the row's count
        {D3DPS_VERSION(2, 0), 0x03000042, 1, 2}, // ps_2_0 TEX: length 3 - 1, coordinates and sampler
        {D3DPS_VERSION(2, 0), 0x01000001, 1, 0}, // length 1
        {D3DPS_VERSION(2, 0), 0x00000001, 1, 0}, // length 0
        {D3DVS_VERSION(2, 0), 0x04000004, 3, 3}, // vs_2_0 MAD
        {D3DVS_VERSION(1, 1), 0x0F000004, 3, 3}, // 1.x: the length field is not read
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountSourceTokens(c.version, c.instruction, c.rowCount), c.expected)
            << std::hex << c.version << " " << c.instruction;
}

// The lookup goes by position and does not search. Once context and table exist, a result of 0
// says only that a row was delivered; the caller must compare row->Opcode with the opcode it asked
// for. For 0x31 to 0x3F and from 0x6C to the end of the loop the row carries another number.
// Position 0x6C holds the row numbered 0x6E, so asking for 0x6E itself does not find it.
TEST(ShaderOpcodeTable, LookupRefusesRowsThatDoNotMatch) {
    HAL_CONTEXT hal{};
    CONTEXT_3D context{};
    SHADER_INSN_DECODED insn{};
    const SHADER_OPCODE_ROW* row = nullptr;
    EXPECT_EQ(LookupShaderOpcode(&hal, &row, &insn, 1), 4u); // no 3D context
    hal.Current3D = &context;
    EXPECT_EQ(LookupShaderOpcode(&hal, &row, &insn, 1), 4u); // no table
    context.opcodeTable = SHADER_OPCODE_TABLE;
    for (uint32_t op = 0; op < 0x200; ++op) {
        ASSERT_EQ(LookupShaderOpcode(&hal, &row, &insn, op), 0u);
        const bool matches = row->Opcode == op;
        const bool expected = op <= 0x30 || (op >= 0x40 && op <= 0x6B);
        EXPECT_EQ(matches, expected) << std::hex << op;
    }
    ASSERT_EQ(LookupShaderOpcode(&hal, &row, &insn, 0x6C), 0u);
    EXPECT_EQ(row->Opcode, 0x6Eu);
    EXPECT_EQ(row->pfnTranslateVs, &TranslateVsThreeSource);
    ASSERT_EQ(LookupShaderOpcode(&hal, &row, &insn, 0x6E), 0u);
    EXPECT_NE(row->Opcode, 0x6Eu);
}

// Operand counts of every vs_1_1 instruction, from the public instruction reference; vs_1_1 tokens carry no
// length, so the table's row alone decides how many tokens follow.
TEST(ShaderOpcodeTable, RowsMatchTheVs11OperandLayout) {
    // Each pair is the destination count, then the source count, both in tokens. A matrix
    // instruction has two sources because its token names just the first matrix register. A count
    // that is one too high would make the parser take the next instruction token for an operand,
    // and everything after it would be misread.
    const std::map<uint32_t, std::pair<uint32_t, uint32_t>> vs11 = {
        {NOP, {0, 0}},  {MOV, {1, 1}},  {ADD, {1, 2}},  {SUB, {1, 2}},  {MAD, {1, 3}},  {MUL, {1, 2}},  {RCP, {1, 1}},
        {RSQ, {1, 1}},  {DP3, {1, 2}},  {DP4, {1, 2}},  {MIN, {1, 2}},  {MAX, {1, 2}},  {SLT, {1, 2}},  {SGE, {1, 2}},
        {EXP, {1, 1}},  {LOG, {1, 1}},  {LIT, {1, 1}},  {DST, {1, 2}},  {FRC, {1, 1}},  {M4x4, {1, 2}}, {M4x3, {1, 2}},
        {M3x4, {1, 2}}, {M3x3, {1, 2}}, {M3x2, {1, 2}}, {EXPP, {1, 1}}, {LOGP, {1, 1}},
    };
    for (const auto& [op, counts] : vs11) {
        const SHADER_OPCODE_ROW& row = SHADER_OPCODE_TABLE[op];
        EXPECT_EQ(row.Opcode, op);
        EXPECT_EQ(row.DstCount, counts.first) << op;
        EXPECT_EQ(row.SrcCount, counts.second) << op;
        EXPECT_EQ(row.FlowControl, 0u) << op;
    }
    // DCL and DEF carry their own layouts: no counted operands in the row.
    for (uint32_t op : {uint32_t{DCL}, uint32_t{DEF}, uint32_t{DEFI}, uint32_t{DEFB}}) {
        EXPECT_EQ(SHADER_OPCODE_TABLE[op].DstCount, 0u);
        EXPECT_EQ(SHADER_OPCODE_TABLE[op].SrcCount, 0u);
    }
}

TEST(ShaderOpcodeTable, VertexColumnAndFlowFlags) {
    // Opcodes without a vertex translation hold the refusing default.
    for (uint32_t op : {0x29u, 0x2Cu, 0x2Du, 0x31u, 0x3Fu, 0x40u, 0x4Du, 0x50u, 0x52u, 0x64u, 0x69u, 0x6Au})
        EXPECT_EQ(SHADER_OPCODE_TABLE[op].pfnTranslateVs, &TranslateVsUnsupported) << std::hex << op;
    // Together with the list above, this covers each position from 0 to 0x30: a row either refuses
    // or has a translator of its own, apart from the three skipped here. Giving one of those three
    // a vertex translation means changing both places.
    for (uint32_t op = 0; op < 0x31; ++op) {
        if (op == 0x29 || op == 0x2C || op == 0x2D)
            continue;
        EXPECT_NE(SHADER_OPCODE_TABLE[op].pfnTranslateVs, &TranslateVsUnsupported) << std::hex << op;
    }
    for (uint32_t op : {0x4Eu, 0x4Fu, 0x51u, 0x65u, 0x66u, 0x67u, 0x68u, 0x6Bu})
        EXPECT_NE(SHADER_OPCODE_TABLE[op].pfnTranslateVs, &TranslateVsUnsupported) << std::hex << op;
    // Row 0x6B shares the translator of SLT, so a change to that translator reaches both opcodes.
    EXPECT_EQ(SHADER_OPCODE_TABLE[0x6B].pfnTranslateVs, SHADER_OPCODE_TABLE[SLT].pfnTranslateVs);
    // Rows pixel shaders cannot use refuse in both pixel columns.
    std::vector<uint32_t> refused = {0x0C, 0x22, 0x4B, 0x4E, 0x4F, 0x60, 0x61, 0x65, 0x6C};
    for (uint32_t op = 0x19; op <= 0x1E; ++op)
        refused.push_back(op);
    for (uint32_t op = 0x26; op <= 0x3F; ++op)
        refused.push_back(op);
    for (uint32_t op = 0x5B; op <= 0x5F; ++op)
        refused.push_back(op);
    for (uint32_t op : refused) {
        EXPECT_EQ(SHADER_OPCODE_TABLE[op].pfnCheckPs, &PsOpcodeUnsupported) << std::hex << op;
        EXPECT_EQ(SHADER_OPCODE_TABLE[op].pfnEmitPs, &PsOpcodeUnsupported) << std::hex << op;
    }
    // The common arithmetic rows have columns of their own.
    for (uint32_t op :
         {0x00u, 0x01u, 0x02u, 0x03u, 0x04u, 0x05u, 0x08u, 0x09u, 0x0Au, 0x0Bu, 0x0Du, 0x12u, 0x13u, 0x14u, 0x15u,
          0x16u, 0x17u, 0x18u, 0x20u, 0x21u, 0x23u, 0x24u, 0x66u, 0x67u, 0x50u, 0x51u, 0x58u, 0x6Bu, 0x10u, 0x11u}) {
        EXPECT_NE(SHADER_OPCODE_TABLE[op].pfnCheckPs, &PsOpcodeUnsupported) << std::hex << op;
        EXPECT_NE(SHADER_OPCODE_TABLE[op].pfnEmitPs, &PsOpcodeUnsupported) << std::hex << op;
    }
    // Adding the flags counts the flow rows, as each contributes 1: five from 0x19 to 0x1D, eight
    // from 0x26 to 0x2D, and 0x60 and 0x61 make 15. A new flow opcode has to raise this number.
    uint32_t flow = 0;
    for (const SHADER_OPCODE_ROW& row : SHADER_OPCODE_TABLE)
        flow += row.FlowControl;
    EXPECT_EQ(flow, 15u); // 0x19-0x1D, 0x26-0x2D, 0x60, 0x61
    EXPECT_EQ(SHADER_OPCODE_TABLE[0x5D].SrcCount, 4u);
    EXPECT_EQ(SHADER_OPCODE_TABLE[0x2D].DstCount, 1u);
}

} // namespace

namespace {

// The test-side reader of native records against records laid out by hand.
TEST(NativeVsReader, ReadsRecordsLaidOutByHand) {
    // mad_sat o1.xy, -v2.yxzw, c[a0.z+37].wwww, r3.zzzz: source 1 is constant 37 (bank 2, register 5) read
    // through a0.z, its swizzle split over both words; source 2 a temporary replicated from z.
    const uint32_t mad[6] = {0xE9B16931, 0x1054B95F, 0, 0, 0, 0};
    // Constant numbers are split into a bank of 16 and a register within it, so bank 2 and
    // register 5 read back as 2 * 16 + 5 = 37. The one text checks negation, saturation, a
    // relative read and a replicated swizzle together.
    EXPECT_EQ(orx_test::NativeVsText(std::span<const uint32_t, 6>(mad, 6)),
              "mad_sat o1.xy, -v2.yxzw, c[a0.z+37].wwww, r3.zzzz");
    // For a flow record the reader prints the first word as it stands, without trying to name
    // registers or operands in it.
    const uint32_t flow[6] = {0x000200FF, 0xC0000000, 0x4200000, 0, 0, 0};
    EXPECT_EQ(orx_test::NativeVsText(std::span<const uint32_t, 6>(flow, 6)), "flow 0x000200ff");
    // In the first word the low nibble is destination register 3 and the next one the full mask.
    // The native swizzle has x in its top bits: 0x1B is 00 01 10 11, x to w from the top down, the
    // mirror image of 0xE4 in the token format.
    const uint32_t move[6] = {0x000000F3, 3u << 27 | 1u << 25 | 4u << 21 | 0x1Bu << 12, 0, 0, 0, 0};
    EXPECT_EQ(orx_test::NativeVsText(std::span<const uint32_t, 6>(move, 6)), "mov r3.xyzw, r4.xyzw");
}

} // namespace
