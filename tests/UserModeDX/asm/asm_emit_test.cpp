// The token emission: streams of assembled programs word by word against streams written from the public
// token format (tests/support token builders), the read splitting and texture redirects, the failures, and
// the tree path's operand accessors against the compiler's own token decoder.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "UserModeDX/asm/asm_fragment.h"
#include "tests/UserModeDX/asm/asm_fixture.h"
#include "tests/support/ps_token_builder.h"
#include "tests/support/shader_token_builder.h"

namespace orx_test {
namespace {

using asm_doubles::Doubles;

// What register assignment gives a fragment program, reduced to what the emission reads: temporaries in
// declaration order from r0, colour inputs v0 and v1, texture coordinates tN, every parameter element its
// own constant (literals listed for DEF), the colour output oC0, the depth output oDepth, samplers sN.
void AssignFragmentRegisters(ASM_PROGRAM* program) {
    ASM_SYMBOL_TABLE* table = program->symbols;
    uint32_t temp = 0;
    // A null last marks an empty table, so first is followed only when last is set.
    for (ASM_NODE* s = table->last != nullptr ? table->first : nullptr; s != nullptr; s = s->next) {
        // Only an element with a non-zero state has a state chain to read. An element with state 0
        // holds literal numbers, and its chain is treated as absent.
        const ASM_STATE_TOKEN* chain =
            s->elements != nullptr && s->elements->state != 0 ? s->elements->value.stateChain : nullptr;
        // The codes of the second and third links decide the register below. A chain that ends
        // early gives 0 for the missing code, which matches none of the values tested for.
        const uint32_t second = chain != nullptr && chain->next != nullptr ? chain->next->code : 0;
        const uint32_t third =
            chain != nullptr && chain->next != nullptr && chain->next->next != nullptr ? chain->next->next->code : 0;
        switch (s->kind) {
            case ASM_KIND_TEMPORARY:
                s->regType = 0;
                // Numbers are handed out without a limit, so a program with 17 temporaries reaches
                // r16 here. Refusing it is left to the limit check, which the tests below expect
                // to happen after this assignment.
                s->regNumber = temp++;
                break;
            case ASM_KIND_ATTRIBUTE:
                if (second == 2) { // texture coordinate n
                    s->regType = 3;
                    // The index comes from byte 1 of the second link's item. For
                    // fragment.texcoord[2] this gives t2 and attribute number 6, behind the two
                    // colours, which take the attribute numbers 1 and 2.
                    s->regNumber = AsmItemByte(chain->next->item, 1);
                    s->attributeNumber = 4 + s->regNumber;
                } else { // colour: primary v0, secondary v1
                    s->regType = 1;
                    // Only a third code of 2 selects v1. A plain fragment.color, whatever its
                    // third code or lack of one, stays at v0.
                    s->regNumber = third == 2 ? 1 : 0;
                    s->attributeNumber = 1 + s->regNumber;
                }
                break;
            case ASM_KIND_PARAMETER: {
                s->regType = 2;
                uint32_t k = 0;
                for (ASM_PARAM_ELEMENT* e = s->elements; e != nullptr; e = e->next, ++k) {
                    // The counter runs on over all parameters, so an array occupies consecutive
                    // registers and the next parameter starts right behind it: PARAM a, b, c
                    // become c0, c1 and c2.
                    e->reg = program->info->constantCounter++;
                    // The register table can be missing or shorter than the element list, so it is
                    // bounded by its own count. Where an entry exists it must agree with the
                    // element.
                    if (s->regInfo != nullptr && k < s->regInfoCount)
                        s->regInfo[k].reg = e->reg;
                    // Only literals go into the constant pool. The pool entry is a pointer to the
                    // element and not a copy, and constantCount has to grow with each entry so
                    // that the two stay in step. State elements get a register but no DEF.
                    if (e->state == 0) {
                        auto* slot =
                            static_cast<ASM_PARAM_ELEMENT**>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_CONSTANT)));
                        *slot = e;
                        ++program->info->constantCount;
                    }
                }
                break;
            }
            case ASM_KIND_OUTPUT:
                // Code 13 in the second link is the depth output, register type 9; other outputs
                // become the colour output, type 8. Both have register number 0.
                s->regType = second == 13 ? 9 : 8;
                s->regNumber = 0;
                break;
            case ASM_KIND_SAMPLER:
                // Only the type is set; the sampler's number is not touched here.
                s->regType = 10;
                break;
            default:
                break;
        }
    }
    // Stored once the walk is complete, so the count covers the declared temporaries only and not
    // those the emission creates later for its moves.
    program->info->temporaryCount = temp;
}

class AsmEmitTest : public AsmTest {
protected:
    // The fragment front end and the emission run for real, while register assignment is replaced
    // by the function above. That keeps the register numbers in the expected streams predictable
    // from the declaration order alone.
    void SetUp() override {
        AsmTest::SetUp();
        Doubles().realFragment = true;
        Doubles().realEmit = true;
        Doubles().resolve = AssignFragmentRegisters;
    }

    // The stream that reaches slot 18, or empty when the assembly fails (result and code in the out fields).
    std::vector<uint32_t> Assemble(const std::string& text) {
        // Tests call this several times, so the tokens of the previous program are dropped first.
        // Otherwise an assembly that never creates a shader would leave an old stream behind.
        Doubles().createdTokens.clear();
        ASM_PROGRAM_REQUEST r = Request(text);
        result_ = AssembleFragmentProgramText(hal_.get(), &r);
        // The code is kept on success as well as on failure. Out of memory is a failure that
        // leaves it at -1, so a test has to look at both result_ and code_.
        code_ = r.errorCode;
        return result_ == ASM_RESULT_OK ? Doubles().createdTokens : std::vector<uint32_t>{};
    }

    // Both hold the outcome of the latest Assemble call only; a test that assembles several
    // programs must check them before the next call.
    uint32_t result_ = 0;
    int32_t code_ = 0;
};

using namespace orx_test::ps;

// A stream of version 2.0 written with the pixel builder.
Stream Ps() {
    return Stream(2, 0);
}

// These are the opcode numbers as they stand in the low 16 bits of an instruction token. The
// literal tokens in the cases below add the length in bits 24 to 27, as in 0x03000068 for SWZ with
// three tokens behind it.
constexpr uint32_t kTex = 66;
constexpr uint32_t kSwz = 0x68;
constexpr uint32_t kSampler2D = 2, kSamplerCube = 3, kSamplerVolume = 4;

// The operand is taken by value, so the caller's one is unchanged. Bit 0 of the mask is x and bit
// 3 is w: 3 is xy, 4 is z alone, 7 is xyz and 15 is the full mask.
Dst Masked(Dst d, uint32_t mask) {
    d.mask = mask;
    return d;
}

std::string Hex(const std::vector<uint32_t>& words) {
    std::string out;
    // Eight hex digits, the space and the terminating zero need 10 bytes.
    char buffer[12];
    for (uint32_t w : words) {
        std::snprintf(buffer, sizeof buffer, "%08X ", w);
        out += buffer;
    }
    return out;
}

// Both arguments appear twice. The second use, in the message, is evaluated only when the
// comparison fails.
#define EXPECT_STREAM(got, expected)                                                                                   \
    EXPECT_EQ(got, expected) << "got      " << Hex(got) << "\nexpected " << Hex(expected)

// The program declares no temporary, so the one created for the redirect is r0. A 2D lookup needs
// two components of the coordinate, hence mask 3 on both declarations.
TEST_F(AsmEmitTest, TextureIntoTheColourGoesThroughATemporary) {
    const auto got = Assemble("!!ARBfp1.0\nTEX result.color, fragment.texcoord[0], texture[0], 2D;\nEND");
    ASSERT_EQ(result_, ASM_RESULT_OK);
    const auto expected = Ps().dcl(kDclPlain, Masked(dt(0), 3))
                              .dcl(DclSampler(kSampler2D), Masked(ds(0), 3))
                              .op(kTex, dr(0), {t(0), s(0)})
                              .op(MOV, doC(0), {r(0)})
                              .end();
    EXPECT_STREAM(got, expected);
    EXPECT_EQ(Doubles().pixelCreates, 1u);
}

TEST_F(AsmEmitTest, OperandsAndInstructionForms) {
    // Each case is a whole program and the complete stream it must give, version and end token
    // included.
    struct CASE {
        const char* name;
        std::string text;
        std::vector<uint32_t> expected;
    };
    // CMP exchanges its sources because ARB picks source 1 when source 0 is negative, while
    // Direct3D's cmp picks it when source 0 is zero or more. SWZ's extra token has one byte per
    // component, x lowest: for -x, 0, 1, w these are 10, 04, 05 and 03, where 4 and 5 select the
    // numbers 0 and 1 and hex 10 negates. The source token carries the low two bits of each
    // selector, so 4 appears as x and 5 as y, giving xxyw.
    const CASE cases[] = {
        {"CMP exchanges sources 1 and 2", "TEMP R0, R1, R2, R3; CMP R0, R1, R2, -R3.wzyx; END",
         Ps().op(CMP, dr(0), {r(1), r(3).s("wzyx").neg(), r(2)}).end()},
        {"fragment SUB stays SUB", "TEMP R0, R1, R2; SUB_SAT R0.xw, R1, R2; END",
         Ps().op(SUB, dr(0).m("xw").sat(), {r(1), r(2)}).end()},
        {"depth from .y reads .yyyy", "TEMP R0; MOV result.depth.z, R0.y; END",
         Ps().op(MOV, Masked(doDepth(), 4), {r(0).s("y")}).end()},
        {"depth reads the z selector", "TEMP R0; MOV result.depth, R0.xyzw; END",
         Ps().op(MOV, Masked(doDepth(), 15), {r(0).s("z")}).end()},
        {"SWZ has its extra token", "TEMP R0, R1; SWZ R0, R1, -x, 0, 1, w; END",
         Ps().raw(0x03000000u | kSwz).raw(DstToken(dr(0))).raw(SrcToken(r(1).s("xxyw"))).raw(0x03050410u).end()},
        {"colour input is not declared", "TEMP R0; MUL R0, fragment.color, fragment.color.secondary; END",
         Ps().op(MUL, dr(0), {v(0), v(1)}).end()},
        {"literal constant", "TEMP R0; ADD R0, R0, {1, 2, 3, 4}; END",
         Ps().def(dc(0), 1, 2, 3, 4).op(ADD, dr(0), {r(0), c(0)}).end()},
        // TEXKILL tests one whole register, named like a destination: a swizzled or negated source is moved
        // into a free temporary first.
        {"KIL of a register", "TEMP R0; KIL R0; END", Ps().raw(0x01000041).raw(DstToken(dr(0))).end()},
        {"KIL of a component", "TEMP R0; KIL -R0.x; END",
         Ps().op(MOV, dr(1), {r(0).s("x").neg()}).raw(0x01000041).raw(DstToken(dr(1))).end()},
        {"KIL of a coordinate", "KIL fragment.texcoord[2]; END",
         Ps().dcl(kDclPlain, dt(2)).raw(0x01000041).raw(DstToken(dt(2))).end()},
        // The pixel compiler samples only at a temporary or a texture coordinate: a constant or a colour
        // coordinate is moved, as it is read, into a free temporary first.
        {"texture read at a constant", "TEMP R0; PARAM p = {0.5, 0.25, 0, 1}; TEX R0, -p.yxzw, texture[0], 2D; END",
         Ps().def(dc(0), 0.5f, 0.25f, 0, 1)
             .dcl(DclSampler(kSampler2D), Masked(ds(0), 3))
             .op(MOV, dr(1), {c(0).s("yxzw").neg()})
             .op(kTex, dr(0), {r(1), s(0)})
             .end()},
        {"texture read at a colour", "TEMP R0, R1; TXP R1, fragment.color.y, texture[2], 2D; MOV R0, R1; END",
         Ps().dcl(DclSampler(kSampler2D), Masked(ds(2), 7))
             .op(MOV, dr(0), {v(0).s("y")})
             .op(kTex, dr(1), {r(0), s(2)}, 1)
             .op(MOV, dr(0), {r(1)})
             .end()},
        {"texture read at a coordinate stays", "TEMP R0; TEX R0, fragment.texcoord[1], texture[0], 2D; END",
         Ps().dcl(kDclPlain, Masked(dt(1), 3))
             .dcl(DclSampler(kSampler2D), Masked(ds(0), 3))
             .op(kTex, dr(0), {t(1), s(0)})
             .end()},
        {"opcodes of the compiler", "TEMP R0; FLR R0, R0; DPH R0, R0, R0; SLT R0, R0, R0; END",
         Ps().raw(0x02000067)
             .raw(DstToken(dr(0)))
             .raw(SrcToken(r(0)))
             .raw(0x03000066)
             .raw(DstToken(dr(0)))
             .raw(SrcToken(r(0)))
             .raw(SrcToken(r(0)))
             .raw(0x0300006B)
             .raw(DstToken(dr(0)))
             .raw(SrcToken(r(0)))
             .raw(SrcToken(r(0)))
             .end()},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = Assemble(c.text);
        // A case that fails to assemble ends the whole test here, while a differing stream is
        // reported and the remaining cases still run.
        ASSERT_EQ(result_, ASM_RESULT_OK) << code_;
        EXPECT_STREAM(got, c.expected);
    }
}

// Texture coordinates are declared once, a sampler for every texture instruction; TXP and 3D or CUBE
// targets use mask xyz.
TEST_F(AsmEmitTest, DeclarationsOfCoordinatesAndSamplers) {
    // The lookups share t0 and s0 on purpose: t0 must be declared by the first one only, s0 by
    // both. The last coordinate is read by an ADD, which has no texture target to narrow it.
    const auto got = Assemble("TEMP R0, R1;\n"
                              "TEX R0, fragment.texcoord[0], texture[0], 2D;\n"
                              "TXP R1, fragment.texcoord[0], texture[0], 2D;\n"
                              "TXB R1, fragment.texcoord[2], texture[1], CUBE;\n"
                              "TEX R1, fragment.texcoord[3], texture[5], 3D;\n"
                              "ADD R0, R0, fragment.texcoord[4];\n"
                              "END");
    ASSERT_EQ(result_, ASM_RESULT_OK) << code_;
    // Declarations come before all instructions, in the order of the reads that cause them. t4
    // gets the full mask as it is read by arithmetic. The last argument of op is the control value
    // that tells the lookups apart: 1 for TXP, 2 for TXB, none for TEX.
    const auto expected = Ps().dcl(kDclPlain, Masked(dt(0), 3))
                              .dcl(DclSampler(kSampler2D), Masked(ds(0), 3))
                              .dcl(DclSampler(kSampler2D), Masked(ds(0), 7))
                              .dcl(kDclPlain, Masked(dt(2), 7))
                              .dcl(DclSampler(kSamplerCube), Masked(ds(1), 7))
                              .dcl(kDclPlain, Masked(dt(3), 7))
                              .dcl(DclSampler(kSamplerVolume), Masked(ds(5), 7))
                              .dcl(kDclPlain, dt(4))
                              .op(kTex, dr(0), {t(0), s(0)})
                              .op(kTex, dr(1), {t(0), s(0)}, 1)
                              .op(kTex, dr(1), {t(2), s(1)}, 2)
                              .op(kTex, dr(1), {t(3), s(5)})
                              .op(ADD, dr(0), {r(0), t(4)})
                              .end();
    EXPECT_STREAM(got, expected);
}

// The instruction tokens' length fields stay right while the stream moves to larger blocks.
TEST_F(AsmEmitTest, LengthFieldsAcrossPoolGrowth) {
    // Two instructions of different length alternate, so growth of the stream falls on different
    // places within an instruction. A length written through a pointer into a block that has since
    // moved would show up as a wrong instruction token.
    std::string text = "TEMP R0, R1;\n";
    Stream expected = Ps();
    for (int k = 0; k < 12; ++k) {
        text += "MAD R0, R1, R0.x, -R1;\n";
        expected.op(MAD, dr(0), {r(1), r(0).s("x"), r(1).neg()});
        text += "RCP R1.y, R0.w;\n";
        expected.op(RCP, dr(1).m("y"), {r(0).s("w")});
    }
    const auto got = Assemble(text + "END");
    ASSERT_EQ(result_, ASM_RESULT_OK);
    EXPECT_STREAM(got, expected.end());
    // MAD takes five words and RCP three, so twelve rounds give 96, and with the version and end
    // tokens 98.
    EXPECT_GE(got.size(), 64u) << "the pool, one word at first, grew at least six times";
}

TEST_F(AsmEmitTest, ReadSplitting) {
    // The literals 0 to 32, one more than five bits can number. Register 32 equals register 0 in
    // its low five bits, so comparing only those would take p[0] and p[32] for the same constant.
    std::string thirtyThree;
    for (int k = 0; k < 33; ++k)
        thirtyThree += (k != 0 ? ", " : "") + std::to_string(k);
    struct CASE {
        const char* name;
        std::string text;
        std::vector<uint32_t> body; // after the DEF and DCL tokens
        // The DEF and DCL tokens are counted and skipped, not compared. The count is 1 for the
        // version, 6 for each DEF and 3 for each DCL, so three constants give 1 + 3 * 6 = 19.
        uint32_t prefix;            // tokens before the body
    };
    // a, b and c take c0 to c2. SIN and SCS need two more constants, which follow as c3 and c4 and
    // raise the DEF count in their cases from three to five.
    const std::string abc = "PARAM a = {1, 1, 1, 1}; PARAM b = {2, 2, 2, 2}; PARAM c = {3, 3, 3, 3}; TEMP R0;";
    // In these cases the highest-numbered constant stays in the instruction and the others are
    // moved, whatever the source order: p[2], p[1] keeps c2 and moves c1. The move copies the
    // register plain, and swizzle and sign stay with the read, so -b.x becomes -r1.x. Two reads of
    // one register count once, even with different swizzles. SCS is exempt and reads all three of
    // its constants directly. With a mask of zw, SCS leaves a single zero token in its place.
    const CASE cases[] = {
        {"two constants: one move", abc + "ADD R0, a, b; END",
         Ps().op(MOV, dr(1), {c(0)}).op(ADD, dr(0), {r(1), c(1)}).end(), 1 + 3 * 6},
        {"three constants: two moves", abc + "MAD R0, a, -b.x, c; END",
         Ps().op(MOV, dr(2), {c(0)}).op(MOV, dr(1), {c(1)}).op(MAD, dr(0), {r(2), r(1).s("x").neg(), c(2)}).end(),
         1 + 3 * 6},
        {"one constant twice: none", abc + "MUL R0, a, a.w; END", Ps().op(MUL, dr(0), {c(0), c(0).s("w")}).end(),
         1 + 3 * 6},
        {"two coordinates: one move", "TEMP R0; ADD R0, fragment.texcoord[0], fragment.texcoord[1]; END",
         Ps().op(MOV, dr(1), {t(0)}).op(ADD, dr(0), {r(1), t(1)}).end(), 1 + 2 * 3},
        {"SCS keeps its constants", abc + "SCS R0.xy, a.x; END",
         Ps().op(37, dr(0).m("xy"), {c(0).s("x"), c(3), c(4)}).end(), 1 + 5 * 6},
        // SCS writes x and y; z and w stay undefined, so a wider mask keeps its x and y, and one without them
        // writes nothing.
        {"SCS with the full mask writes .xy", abc + "SCS R0, a.x; END",
         Ps().op(37, dr(0).m("xy"), {c(0).s("x"), c(3), c(4)}).end(), 1 + 5 * 6},
        {"SCS .yzw writes .y", abc + "SCS_SAT R0.yzw, a.x; END",
         Ps().op(37, dr(0).m("y").sat(), {c(0).s("x"), c(3), c(4)}).end(), 1 + 5 * 6},
        {"SCS .zw writes nothing", abc + "SCS R0.zw, a.x; END", Ps().raw(0).end(), 1 + 3 * 6},
        {"SIN splits them", abc + "SIN R0.x, a.x; END",
         Ps().op(MOV, dr(2), {c(0)})
             .op(MOV, dr(1), {c(3)})
             .raw(0x04000069)
             .raw(DstToken(dr(0).m("x")))
             .raw(SrcToken(r(2).s("x")))
             .raw(SrcToken(r(1)))
             .raw(SrcToken(c(4)))
             .end(),
         1 + 5 * 6},
        {"c0 and c32 are two registers", "PARAM p[] = {" + thirtyThree + "}; TEMP R0; ADD R0, p[0], p[32]; END",
         Ps().op(MOV, dr(1), {c(0)}).op(ADD, dr(0), {r(1), c(32)}).end(), 1 + 33 * 6},
        {"an element of an array is moved", "PARAM p[] = {5, 6, 7}; TEMP R0; ADD R0, p[2], p[1]; END",
         Ps().op(MOV, dr(1), {c(1)}).op(ADD, dr(0), {c(2), r(1)}).end(), 1 + 3 * 6},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = Assemble(c.text);
        ASSERT_EQ(result_, ASM_RESULT_OK) << code_;
        // Without this check a stream shorter than its prefix would put the iterator below past
        // the end.
        ASSERT_GE(got.size(), c.prefix);
        const std::vector<uint32_t> body(got.begin() + c.prefix, got.end());
        std::vector<uint32_t> expected(c.body.begin() + 1, c.body.end()); // without the version token
        EXPECT_STREAM(body, expected);
    }
}

// A temporary that is written whole before it is read again is free; one read later is not.
TEST_F(AsmEmitTest, FreeTemporariesFollowLiveness) {
    // Two constants in the ADD force one move, and the register chosen for that move shows which
    // temporaries the liveness search takes as free. Two DEF blocks and the version token make 1 +
    // 2 * 6 = 13 words before the first instruction.
    const std::string abc = "PARAM a = {1, 1, 1, 1}; PARAM b = {2, 2, 2, 2}; TEMP R0, R1, R2;";
    // R1..R15 are free except what is read later: R1 is read, R2 written whole first.
    auto got = Assemble(abc + "ADD R0, a, b; MOV R2, R1; MOV R0, R2; END");
    ASSERT_EQ(result_, ASM_RESULT_OK);
    // r0 is the ADD's own destination and R1 is read by the next instruction, so R2 is the first
    // free one: it is declared by the program, but its old value is never read. The seven words
    // compared are the MOV with three and the ADD with four.
    std::vector<uint32_t> expected = Ps().op(MOV, dr(2), {c(0)}).op(ADD, dr(0), {r(2), c(1)}).end();
    EXPECT_STREAM(std::vector<uint32_t>(got.begin() + 13, got.begin() + 13 + 7),
                  std::vector<uint32_t>(expected.begin() + 1, expected.begin() + 8));
    // Reads behind a write of an output still count.
    got = Assemble(abc + "ADD R0, a, b; MOV result.depth.z, R0.x; MOV result.color, R1; END");
    ASSERT_EQ(result_, ASM_RESULT_OK);
    // R1 is read only by the last instruction, behind the write of the depth output. A search that
    // stopped at that write would hand out r1 and destroy the value; r2 proves that it went on.
    // Three words, the MOV alone, are enough to see this.
    expected = Ps().op(MOV, dr(2), {c(0)}).end();
    EXPECT_STREAM(std::vector<uint32_t>(got.begin() + 13, got.begin() + 16),
                  std::vector<uint32_t>(expected.begin() + 1, expected.begin() + 4));
}

// The texture redirect on its own: a texture lookup into the colour output is moved into a free temporary
// that a MOV right behind it copies to the output; one into a temporary is left as it is.
TEST_F(AsmEmitTest, TextureRedirectOnItsOwn) {
    // The second lookup reads R0, which the first one writes, so both outcomes of the redirect are
    // tried on one instruction list.
    ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT,
                                "!!ARBfp1.0\nTEMP R0;\nTEX R0, fragment.texcoord[1], texture[0], 2D;\n"
                                "TEX result.color, R0, texture[0], 2D;\nEND")};
    ASM_PROGRAM* program = holder.program;
    // The redirect is called directly on the parsed tree, after the limit check and without the
    // rest of the emission, so what changes in the list below is its work alone.
    ASSERT_EQ(AsmParseProgram(program), ASM_RESULT_OK);
    ASSERT_EQ(AsmCheckLimits(program), ASM_RESULT_OK);
    ASM_INSTRUCTION* intoTemp = program->instructions->first;
    ASM_INSTRUCTION* intoColour = intoTemp->next;
    ASSERT_EQ(intoColour->opcode, kTex);
    // Kept before the call because the redirect puts a new operand in the instruction and hands
    // this one on to the move.
    ASM_DST_OPERAND* colour = intoColour->dst;

    // The return value is 1 for success, also when nothing had to be changed; it does not tell
    // whether a move was added.
    EXPECT_EQ(AsmRedirectTexDstIfNeeded(program, intoTemp), 1u);
    EXPECT_EQ(intoTemp->next, intoColour) << "a lookup into a temporary needs no move";
    EXPECT_STREQ(intoTemp->dst->symbol->name, "R0");

    EXPECT_EQ(AsmRedirectTexDstIfNeeded(program, intoColour), 1u);
    const ASM_NODE* temp = intoColour->dst->symbol;
    EXPECT_EQ(temp->kind, ASM_KIND_TEMPORARY);
    // The search is anchored at position 0, so this tests for a prefix. An @ cannot occur in an
    // identifier of the ARB grammar, so such a name cannot clash with one the program declares.
    EXPECT_EQ(std::string(temp->name).rfind("@dst_internal_temp", 0), 0u) << temp->name;
    // The lookup fills the whole temporary. The mask of the former destination stays on that
    // operand and so takes effect in the move.
    EXPECT_EQ(intoColour->dst->writeMask, 15u);
    ASM_INSTRUCTION* move = intoColour->next;
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->opcode, MOV);
    EXPECT_EQ(move->dst, colour) << "the move writes the former destination";
    EXPECT_EQ(move->src[0]->symbol, temp);
    // The move goes behind the lookup, so the head of the list and the instruction before it stay
    // as they were.
    EXPECT_EQ(program->instructions->first, intoTemp);

    // After the first call the destination is a temporary, so a second pass finds nothing to do
    // and adds no second move.
    EXPECT_EQ(AsmRedirectTexDstIfNeeded(program, intoColour), 1u);
    EXPECT_EQ(intoColour->next, move) << "a redirected lookup is not redirected again";
}

// With all 16 temporaries live no move can be placed: error 15.
TEST_F(AsmEmitTest, NoFreeTemporaryIsAnError) {
    // T0 is the register the instruction under test writes or reads, and each of T1 to T15 is read
    // afterwards. That leaves none of the 16 whose value could be overwritten by a move.
    std::string temps = "TEMP T0";
    std::string reads;
    for (int k = 1; k < 16; ++k) {
        temps += ", T" + std::to_string(k);
        reads += "MOV T0, T" + std::to_string(k) + ";";
    }
    const std::string constants = "PARAM a = {1, 1, 1, 1}; PARAM b = {2, 2, 2, 2};";
    EXPECT_TRUE(Assemble(constants + temps + "; ADD T0, a, b;" + reads + " END").empty());
    EXPECT_EQ(result_, ASM_RESULT_FAILED);
    EXPECT_EQ(code_, ASM_ERROR_TOO_MANY_TEMPORARIES);
    // The failure is found before a shader is created, so no incomplete stream reaches the driver
    // entry that counts creations.
    EXPECT_EQ(Doubles().pixelCreates, 0u);
    // The same for the texture redirect.
    EXPECT_TRUE(Assemble(temps + "; TEX result.color, T0, texture, 2D;" + reads + " END").empty());
    EXPECT_EQ(code_, ASM_ERROR_TOO_MANY_TEMPORARIES);
    // And for the move of a constant texture coordinate.
    EXPECT_TRUE(Assemble(constants + temps + "; TEX T0, a, texture, 2D;" + reads + " END").empty());
    EXPECT_EQ(code_, ASM_ERROR_TOO_MANY_TEMPORARIES);
    // One temporary fewer read later: the move finds it.
    const size_t cut = reads.rfind("MOV");
    EXPECT_FALSE(Assemble(constants + temps + "; ADD T0, a, b;" + reads.substr(0, cut) + " END").empty());
    // Covers the failed assemblies as well as the successful one: none of them may leave a block
    // allocated.
    EXPECT_EQ(LiveBlocks(), 0u);
}

// The grammar sets no limit of its own: 320 constants and 16 temporaries assemble, one more of either is
// refused after the register assignment (error 14 or 15).
TEST_F(AsmEmitTest, LimitsAreCheckedAfterTheParse) {
    // The values 0 to 319 fill the array exactly, so p[319] is its last element. The scalar q then
    // asks for the 321st constant register and is counted although no instruction reads it.
    std::string values;
    for (int k = 0; k < 320; ++k)
        values += (k != 0 ? ", " : "") + std::to_string(k);
    const std::string constants = "PARAM p[] = {" + values + "};";
    EXPECT_FALSE(Assemble(constants + "TEMP R0; MOV R0, p[319]; END").empty());
    EXPECT_TRUE(Assemble(constants + "PARAM q = 1; TEMP R0; MOV R0, p[319]; END").empty());
    EXPECT_EQ(code_, ASM_ERROR_TOO_MANY_CONSTANTS);
    // T0 to T15 are the 16 allowed temporaries, and T16 is one too many although it is never used:
    // the count follows the declarations, not the reads.
    std::string temps = "TEMP T0";
    for (int k = 1; k < 16; ++k)
        temps += ", T" + std::to_string(k);
    EXPECT_FALSE(Assemble(temps + "; MOV T15, T0; END").empty());
    EXPECT_TRUE(Assemble(temps + ", T16; MOV T15, T0; END").empty());
    EXPECT_EQ(code_, ASM_ERROR_TOO_MANY_TEMPORARIES);
}

// Memory that runs out during the emission: 3 with no error code.
TEST_F(AsmEmitTest, OutOfMemoryDuringTheEmission) {
    // Each ADD reads two constants and so needs a move, and the lookup into the colour output
    // needs a redirect. This makes the emission allocate many times and at different steps, so
    // that the failing allocation can hit each kind of step.
    std::string text = "PARAM a = {1, 2, 3, 4}; PARAM b = {5, 6, 7, 8}; TEMP R0;";
    for (int k = 0; k < 40; ++k)
        text += "ADD R0, a, b;";
    text += "TEX result.color, fragment.texcoord[1], texture[1], 2D; END";
    uint32_t fails = 0;
    // Allocation k is made to fail, with k rising by one each round, until k is larger than the
    // number of allocations the emission makes and the program assembles. The bound of 400 only
    // stops a loop that never succeeds, which the last check then reports.
    for (uint32_t k = 1; k < 400; ++k) {
        // The failure is armed just before the emission, so k counts the emission's allocations
        // and not those of the parser.
        Doubles().beforeEmit = [k](ASM_PROGRAM*) { plat::win32::HeapFailNth(k); };
        Assemble(text);
        // Disarmed before the checks, since a failure that has not yet struck would otherwise hit
        // an allocation of the test itself or of a later step.
        plat::win32::HeapFailNth(0);
        if (result_ == ASM_RESULT_OK)
            break;
        ++fails;
        EXPECT_EQ(result_, ASM_RESULT_NO_MEMORY) << k;
        EXPECT_EQ(code_, -1) << k;
        EXPECT_EQ(LiveBlocks(), 0u) << k;
    }
    // Guards against a loop that passes without testing anything, as it would if the first round
    // already succeeded.
    EXPECT_GT(fails, 5u);
    EXPECT_EQ(result_, ASM_RESULT_OK);
}

// The empty vertex program, SUB as ADD with the second source negated and a relative constant, on trees
// built as the vertex front end and register assignment leave them.
class AsmEmitVertexTest : public AsmTest {
protected:
    void SetUp() override {
        AsmTest::SetUp();
        Doubles().realEmit = true;
        // The text is empty and never parsed. Each test adds symbols, operands and instructions to
        // the bare program by hand, so the vertex front end takes no part in the result.
        program_ = Create(ASM_PROGRAM_VERTEX, "");
        ASSERT_NE(program_, nullptr);
    }
    void TearDown() override {
        AsmDestroyProgram(program_);
        AsmTest::TearDown();
    }

    // Fills in what declaration and register assignment would have set. The type is the token
    // format's register type: 0 for a temporary, 2 for a constant, and 3 for the address register,
    // the same number that means a texture coordinate in a pixel program.
    ASM_NODE* Symbol(const char* name, uint32_t kind, uint32_t type, uint32_t reg) {
        ASM_NODE* s = AsmAddSymbol(program_, name);
        s->kind = kind;
        s->regType = type;
        s->regNumber = reg;
        return s;
    }
    // The swizzle has one byte per component with x lowest: 0x03020100 is .xyzw and 0x01010101 is
    // .yyyy. A modifier of 1 negates the source.
    ASM_SRC_OPERAND* Src(ASM_NODE* s, uint32_t swizzle = 0x03020100, uint32_t modifier = 0) {
        ASM_SRC_OPERAND* o = AsmNewSrcOperand(program_, s, 0);
        o->swizzle = swizzle;
        o->modifier = modifier;
        return o;
    }
    // The mask is one bit per component from x upwards: 15 writes all four, 9 writes x and w, 3
    // writes x and y.
    ASM_DST_OPERAND* DstOf(ASM_NODE* s, uint32_t mask = 15) {
        ASM_DST_OPERAND* o = AsmNewDstOperand(program_, s, 0);
        o->writeMask = mask;
        return o;
    }
    // The size comes back in bytes and is turned into words here. The words are copied, so the
    // vector stays valid after the program is destroyed. A return of 0 does not mean the program
    // is valid: a shortage of temporaries is expected to return 0 too and to show only in the
    // parse state's error code.
    std::vector<uint32_t> Emit() {
        uint32_t* tokens = nullptr;
        uint32_t bytes = 0;
        EXPECT_EQ(AsmEmitD3DTokens(program_, &tokens, &bytes), 0u);
        return tokens != nullptr ? std::vector<uint32_t>(tokens, tokens + bytes / 4) : std::vector<uint32_t>{};
    }
    // Does for one literal what register assignment does: the element gets its register, a pointer
    // to it goes into the constant pool, and the count grows with it. Each call leads to one DEF
    // token block.
    void Constant(float x, float y, float z, float w, uint32_t reg) {
        ASM_PARAM_ELEMENT* e = AsmNewParamElement(program_);
        e->reg = reg;
        e->value.xyzw[0] = x;
        e->value.xyzw[1] = y;
        e->value.xyzw[2] = z;
        e->value.xyzw[3] = w;
        *static_cast<ASM_PARAM_ELEMENT**>(AsmPoolAlloc(program_, AsmPoolRequest(ASM_POOL_CONSTANT))) = e;
        ++program_->info->constantCount;
    }

    // EXP or LOG R0.xw, R1.y.
    std::vector<uint32_t> ExpOrLog(uint32_t opcode) {
        // The caller must have added the constant c0 beforehand, because the expansion takes the 1
        // for w from c0.z. The partial mask and the single selected component show that the steps
        // read R1.y throughout and that only the final move obeys the mask.
        ASM_NODE* r0 = Symbol("R0", ASM_KIND_TEMPORARY, 0, 0);
        ASM_NODE* r1 = Symbol("R1", ASM_KIND_TEMPORARY, 0, 1);
        ASM_INSTRUCTION* in = AsmNewInstruction(program_, opcode);
        in->dst = DstOf(r0, 9);
        in->src[0] = Src(r1, 0x01010101);
        in->srcCount = 1;
        // Opcode 0xFFFF closes the instruction list and comes out as the end token.
        AsmNewInstruction(program_, 0xFFFF);
        return Emit();
    }

    ASM_PROGRAM* program_ = nullptr;
};

TEST_F(AsmEmitVertexTest, EmptyProgram) {
    Constant(0, -1, 1, 0.5f, 0);
    AsmNewInstruction(program_, 0xFFFF);
    const auto got = Emit();
    const auto expected = vs::Stream(2, 0).def(vs::dc(0), 0, -1, 1, 0.5f).end();
    EXPECT_STREAM(got, expected);
    // The same stream as plain numbers, so that an error in the token builder cannot hide one in
    // the emission. 0x05000051 is DEF with five tokens behind it: the destination c0 with its full
    // mask and the four floats.
    EXPECT_EQ(got, (std::vector<uint32_t>{0xFFFE0200, 0x05000051, 0xA00F0000, 0x00000000, 0xBF800000, 0x3F800000,
                                          0x3F000000, 0x0000FFFF}));
}

// SUB of a vertex program becomes ADD with source 1's negation toggled; other opcodes, and SUB of a
// fragment program (which has its own SUB), are left alone.
TEST_F(AsmEmitVertexTest, SubToAddOnItsOwn) {
    struct Row {
        const char* name;
        bool vertex;
        uint32_t opcode;
        uint32_t modifier1;
        uint32_t wantOpcode;
        uint32_t wantModifier1;
    };
    // In opcode numbers 2 is ADD, 3 is SUB and 5 is MUL; a modifier of 1 is a negation. The sign
    // is toggled and not simply set, because a - (-b) is a + b: the second row starts at modifier
    // 1 and must end at 0.
    const Row rows[] = {
        {"vertex SUB", true, 3, 0, 2, 1},    {"vertex SUB of a negated source", true, 3, 1, 2, 0},
        {"vertex ADD", true, 2, 0, 2, 0},    {"vertex MUL", true, 5, 1, 5, 1},
        {"fragment SUB", false, 3, 0, 3, 0},
    };
    ASM_PROGRAM* fragment = AsmCreateProgram(ASM_PROGRAM_FRAGMENT, &request_);
    ASSERT_NE(fragment, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASM_PROGRAM* program = row.vertex ? program_ : fragment;
        // The instructions pile up in the two programs from row to row. This does no harm, since
        // the conversion looks only at the one it is given and nothing here is emitted.
        ASM_INSTRUCTION* in = AsmNewInstruction(program, row.opcode);
        // The operands have no symbol, as only opcode, modifier and the kind of program matter to
        // the conversion.
        in->src[0] = AsmNewSrcOperand(program, nullptr, 0);
        in->src[1] = AsmNewSrcOperand(program, nullptr, 0);
        in->src[1]->modifier = row.modifier1;
        in->srcCount = 2;
        AsmSubToAdd(program, in);
        EXPECT_EQ(in->opcode, row.wantOpcode);
        EXPECT_EQ(in->src[1]->modifier, row.wantModifier1);
        EXPECT_EQ(in->src[0]->modifier, 0u) << "source 0 keeps its sign";
    }
    // Created by this test and so destroyed by it; program_ is left to TearDown.
    AsmDestroyProgram(fragment);
}

TEST_F(AsmEmitVertexTest, SubAsAddAndRelativeConstant) {
    ASM_NODE* r0 = Symbol("R0", ASM_KIND_TEMPORARY, 0, 0);
    ASM_NODE* r1 = Symbol("R1", ASM_KIND_TEMPORARY, 0, 1);
    ASM_NODE* r2 = Symbol("R2", ASM_KIND_TEMPORARY, 0, 2);
    // The parameter starts at register 10, so that the offset 3 used below gives register 13, a
    // sum that neither number could be mistaken for.
    ASM_NODE* c = Symbol("c", ASM_KIND_PARAMETER, 2, 10);
    ASM_NODE* a0 = Symbol("A0", ASM_KIND_ADDRESS, 3, 0);
    *AsmNewDeclWord(program_, 0) = AsmDeclWord(0, 0);
    ASM_INSTRUCTION* sub = AsmNewInstruction(program_, 3);
    sub->dst = DstOf(r0);
    sub->src[0] = Src(r1);
    sub->src[1] = Src(r2, 0x00000000);
    sub->srcCount = 2;
    ASM_INSTRUCTION* mov = AsmNewInstruction(program_, 1);
    mov->dst = DstOf(r0, 3);
    // Source c[A0.x + 3] with its sign changed: the modifier belongs to the constant operand,
    // while the address register is an operand of its own inside the relative address.
    mov->src[0] = Src(c, 0x03020100, 1);
    mov->src[0]->relAddress = AsmNewRelAddress(program_);
    mov->src[0]->relAddress->addressOperand = Src(a0, 0);
    mov->src[0]->relAddress->offset = 3;
    mov->srcCount = 1;
    AsmNewInstruction(program_, 0xFFFF);
    const auto got = Emit();
    // In the vertex builder vs::r is a temporary as destination and vs::t the same temporary as
    // source. SUB arrives as ADD with r2.x negated, and the relative read takes two tokens, the
    // constant and the address register.
    const auto expected = vs::Stream(2, 0)
                              .raw(0x0200001F) // the declaration word itself as usage token
                              .raw(0x00000000)
                              .raw(vs::DstToken(vs::dv(0)))
                              .op(vs::ADD, vs::r(0), {vs::t(1), vs::t(2).s("x").neg()})
                              .op(vs::MOV, vs::r(0).m("xy"), {vs::c(13).rel(0).neg()})
                              .end();
    EXPECT_STREAM(got, expected);
    // The relative source: bit 13, register 10 + 3, then the address token of a0.x.
    ASSERT_EQ(got.size(), 13u);
    // Counted from the end: the end token is last, the address token before it, and the constant's
    // token third. Its low 11 bits hold the register number.
    EXPECT_EQ(got[got.size() - 3] & 0x7FF, 13u);
    EXPECT_NE(got[got.size() - 3] & 0x2000, 0u);
    EXPECT_EQ(got[got.size() - 2], 0xB0000000u);
}

// The version 2.0 exponential and logarithm compute one replicated component: EXP and LOG are expanded into
// the steps that compute their four components in a free temporary (r2 here: R0 is written, R1 read), which
// then moves into the destination under its mask. c0 = {0, -1, 1, 0.5} gives the 1 of w.
TEST_F(AsmEmitVertexTest, ExpComputesFourComponents) {
    // With s for R1.y the steps are y = frac(s), x = s - y, which is floor(s), then x = 2^x, z =
    // 2^s and w = 1. For s = 2.5 this gives y = 0.5, x = 2 and then 4, z about 5.66 and w = 1. The
    // order matters, as x is built from y and then replaced by its own power. Under mask xw the
    // destination receives 4 and 1.
    constexpr uint32_t kFrc = 19, kExp2 = 14, kExp = 78;
    Constant(0, -1, 1, 0.5f, 0);
    const auto got = ExpOrLog(kExp);
    const auto expected = vs::Stream(2, 0)
                              .def(vs::dc(0), 0, -1, 1, 0.5f)
                              .op(kFrc, vs::r(2).m("y"), {vs::t(1).s("y")})
                              .op(vs::ADD, vs::r(2).m("x"), {vs::t(1).s("y"), vs::t(2).s("y").neg()})
                              .op(kExp2, vs::r(2).m("x"), {vs::t(2).s("x")})
                              .op(kExp2, vs::r(2).m("z"), {vs::t(1).s("y")})
                              .op(vs::MOV, vs::r(2).m("w"), {vs::c(0).s("z")})
                              .op(vs::MOV, vs::r(0).m("xw"), {vs::t(2)})
                              .end();
    EXPECT_STREAM(got, expected);
}

// With all sixteen temporaries live across it, EXP has no temporary to compute in: error 15.
TEST_F(AsmEmitVertexTest, ExpWithoutAFreeTemporaryIsAnError) {
    Constant(0, -1, 1, 0.5f, 0);
    ASM_NODE* temps[16] = {};
    for (uint32_t k = 0; k < 16; ++k)
        temps[k] = Symbol(("T" + std::to_string(k)).c_str(), ASM_KIND_TEMPORARY, 0, k);
    // EXP writes T0 and reads T1, and the loop below reads T2 to T15 afterwards, so each of the
    // sixteen is taken by something. T0 is written in x only.
    ASM_INSTRUCTION* exp = AsmNewInstruction(program_, 78);
    exp->dst = DstOf(temps[0], 1);
    exp->src[0] = Src(temps[1], 0);
    exp->srcCount = 1;
    for (uint32_t k = 2; k < 16; ++k) {
        ASM_INSTRUCTION* read = AsmNewInstruction(program_, 1);
        read->dst = DstOf(temps[0]);
        read->src[0] = Src(temps[k]);
        read->srcCount = 1;
    }
    AsmNewInstruction(program_, 0xFFFF);
    // The stream is ignored; the error code in the parse state is what counts here.
    Emit();
    EXPECT_EQ(program_->parse->errorCode, ASM_ERROR_TOO_MANY_TEMPORARIES);
}

TEST_F(AsmEmitVertexTest, LogComputesFourComponents) {
    // With s for R1.y the steps are w = |s|, z = log2(w), y = frac(z), x = z - y, y = 2^-x, y = w
    // * y and last w = 1. For s = 10, z is about 3.32, x = 3, y = 0.125 and then 1.25, so 10 =
    // 1.25 * 2^3. w holds |s| until the multiplication has read it, so its final 1 must be written
    // after that. The destination receives x = 3 and w = 1.
    constexpr uint32_t kFrc = 19, kExp2 = 14, kLog2 = 15, kAbs = 35, kLog = 79;
    Constant(0, -1, 1, 0.5f, 0);
    const auto got = ExpOrLog(kLog);
    const auto expected = vs::Stream(2, 0)
                              .def(vs::dc(0), 0, -1, 1, 0.5f)
                              .op(kAbs, vs::r(2).m("w"), {vs::t(1).s("y")})
                              .op(kLog2, vs::r(2).m("z"), {vs::t(2).s("w")})
                              .op(kFrc, vs::r(2).m("y"), {vs::t(2).s("z")})
                              .op(vs::ADD, vs::r(2).m("x"), {vs::t(2).s("z"), vs::t(2).s("y").neg()})
                              .op(kExp2, vs::r(2).m("y"), {vs::t(2).s("x").neg()})
                              .op(vs::MUL, vs::r(2).m("y"), {vs::t(2).s("w"), vs::t(2).s("y")})
                              .op(vs::MOV, vs::r(2).m("w"), {vs::c(0).s("z")})
                              .op(vs::MOV, vs::r(0).m("xw"), {vs::t(2)})
                              .end();
    EXPECT_STREAM(got, expected);
}

} // namespace
} // namespace orx_test

namespace orx_test {
namespace {

// The native temporaries handed out per compile state, in order, and the requests' use codes.
struct TEMP_RECORDER {
    // Counted per state, so the tree side and the token side each start afresh and can be compared
    // although they allocate in turn.
    std::map<const PS_COMPILE_STATE*, uint32_t> next;
    std::vector<uint32_t> useCodes;
};
TEMP_RECORDER& Recorder() {
    static TEMP_RECORDER recorder;
    return recorder;
}

// The number is raised before it is returned, so the first temporary of a state is 1 and a native
// number of 0 is never handed out.
uint32_t RecordingAllocTemp(HAL_CONTEXT*, PS_COMPILE_STATE* state, uint32_t useCode) {
    Recorder().useCodes.push_back(useCode);
    return ++Recorder().next[state];
}

// For every instruction of the emitted programs the tree accessors find what the compiler's token decoder
// finds in its tokens; pixel temporaries are mapped the same way, and the map holds both directions.
TEST_F(AsmEmitTest, TreeAccessorsMatchTheTokenDecoder) {
    // The cast removes the type, so the compiler cannot check the signature: it has to match what
    // the caller of this table entry expects.
    ops_->pfnAllocPixelTempRegister = reinterpret_cast<void*>(&RecordingAllocTemp);
    // The first program covers literals, array and state constants, exchanged CMP sources, SWZ and
    // KIL of a negated component. The second covers lookups, coordinates, colour input, the
    // expansions of SIN and SCS, and the depth output.
    const std::string programs[] = {
        "PARAM a = {1, 2, 3, 4}; PARAM p[] = {state.matrix.mvp, program.env[3]}; TEMP R0, R1, R5;\n"
        "MAD_SAT R5.xz, -R1.wzyx, a, p[2]; CMP R0, R1, -R5.x, a; SWZ R1, R0, -x, 1, 0, w;\n"
        "MOV result.color, R1; KIL -R5.y; END",
        "TEMP R0, R1, R2; TEX R0, fragment.texcoord[1], texture[1], 2D; TXP R1, fragment.texcoord[2], texture[2], 3D;\n"
        "ADD R2, fragment.texcoord[1], fragment.texcoord[3]; LRP R0.w, R0, R1, fragment.color.secondary;\n"
        "SIN R1.x, R0.y; SCS R1.xy, R2.z; MOV result.depth.z, R2.w; MOV result.color.xyz, R0; END",
    };
    for (const std::string& text : programs) {
        SCOPED_TRACE(text);
        ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, text)};
        ASM_PROGRAM* program = holder.program;
        ASSERT_EQ(AsmParseProgram(program), ASM_RESULT_OK);
        ASSERT_EQ(AsmCheckLimits(program), ASM_RESULT_OK);
        uint32_t* tokens = nullptr;
        uint32_t bytes = 0;
        // The tree is walked only after the emission, because the emission changes it: moves are
        // inserted and operands redirected. Only then does the list match the tokens one to one.
        AsmEmitD3DTokens(program, &tokens, &bytes);
        ASSERT_NE(tokens, nullptr);
        const std::vector<uint32_t> stream(tokens, tokens + bytes / 4);
        // One state for each decoder, both zero to begin with, so that neither sees register
        // mappings the other has made.
        auto treeState = std::make_unique<PS_COMPILE_STATE>();
        auto tokenState = std::make_unique<PS_COMPILE_STATE>();
        treeState->NativeCount = tokenState->NativeCount = 8;
        // The counters are keyed by address, and a state of the second program may land where one
        // of the first was freed. Without the reset its numbering would then continue from the old
        // count. The use codes are kept, as they are checked over both programs at the end.
        Recorder().next.clear();
        // Word 0 is the version token.
        size_t at = 1;
        ASM_INSTRUCTION* in = program->instructions->first;
        uint32_t compared = 0;
        while (at < stream.size() && (stream[at] & 0xFFFF) != 0xFFFF) {
            const uint32_t token = stream[at];
            const uint32_t length = token >> 24 & 15;
            // These tokens have no instruction in the tree, so the stream moves on while the
            // instruction pointer stays. The length field counts the tokens behind the first one,
            // so a DEF with length 5 takes six words.
            if ((token & 0xFFFF) == 0x51 || (token & 0xFFFF) == 0x1F) { // DEF and DCL
                at += 1 + length;
                continue;
            }
            ASSERT_NE(in, nullptr);
            SCOPED_TRACE(in->opcode);
            EXPECT_EQ(token & 0xFFFF, in->opcode);
            SHADER_INSN_DECODED fromTree{};
            SHADER_INSN_DECODED fromTokens{};
            fromTree.ShaderKind = fromTokens.ShaderKind = SHADER_KIND_PIXEL;
            fromTree.CompileState = treeState.get();
            fromTokens.CompileState = tokenState.get();
            // p steps through the operand tokens, while at moves on by the length field alone. The
            // next instruction is thus found even if not every token of this one was read.
            size_t p = at + 1;
            if (in->dst != nullptr) {
                ASSERT_EQ(AsmDecodeDstOperand(hal_.get(), program, in, &fromTree), 1u);
                ASSERT_EQ(DecodeDstToken(hal_.get(), &stream[p++], &fromTokens), 1u);
                EXPECT_EQ(fromTree.Dst.Register, fromTokens.Dst.Register);
                EXPECT_EQ(fromTree.Dst.Type, fromTokens.Dst.Type);
                EXPECT_EQ(fromTree.Dst.WriteMask, fromTokens.Dst.WriteMask);
                EXPECT_EQ(fromTree.Dst.ResultModifier, fromTokens.Dst.ResultModifier);
                EXPECT_EQ(fromTree.Dst.Shift, fromTokens.Dst.Shift);
            } else {
                // An instruction without a destination, such as KIL, must be reported as 0 and not
                // be decoded.
                EXPECT_EQ(AsmDecodeDstOperand(hal_.get(), program, in, &fromTree), 0u);
            }
            if (in->opcode == 65) {
                // TEXKILL's register comes as a destination-format token.
                ASSERT_EQ(AsmDecodeSrcOperand(hal_.get(), program, in, 0, &fromTree), 1u);
                // The tree holds the register as source 0, while the token side reads it as a
                // destination, so Src[0] is compared with Dst.
                ASSERT_EQ(DecodeDstToken(hal_.get(), &stream[p], &fromTokens), 1u);
                EXPECT_EQ(fromTree.Src[0].Register, fromTokens.Dst.Register);
                EXPECT_EQ(fromTree.Src[0].Type, fromTokens.Dst.Type);
                // A destination token has no swizzle, so the tree must show the identity one.
                // Packed with two bits per component, xyzw is 0 + 4 + 32 + 192 = 0xE4. The KIL of
                // -R5.y fulfils this because its value was moved into a temporary first.
                EXPECT_EQ(fromTree.Src[0].Select[0] | fromTree.Src[0].Select[1] << 2 | fromTree.Src[0].Select[2] << 4 |
                              fromTree.Src[0].Select[3] << 6,
                          0xE4u);
                EXPECT_EQ(fromTree.Src[0].Modifier, 0u);
                ++compared;
                at += 1 + length;
                in = in->next;
                continue;
            }
            for (uint32_t n = 0; n < in->srcCount; ++n) {
                SCOPED_TRACE(n);
                ASSERT_EQ(AsmDecodeSrcOperand(hal_.get(), program, in, n, &fromTree), 1u);
                ASSERT_EQ(DecodeSrcToken(hal_.get(), &stream[p++], n, &fromTokens, nullptr), 1u);
                const SHADER_SRC_DECODED& a = fromTree.Src[n];
                const SHADER_SRC_DECODED& b = fromTokens.Src[n];
                EXPECT_EQ(a.Register, b.Register);
                EXPECT_EQ(a.Type, b.Type);
                EXPECT_EQ(std::vector<uint32_t>(a.Select, a.Select + 4), std::vector<uint32_t>(b.Select, b.Select + 4));
                EXPECT_EQ(a.Modifier, b.Modifier);
                EXPECT_EQ(a.Relative, b.Relative);
            }
            // The index one past the last source has to be refused, and must not mark an operand
            // as present, which the next check would notice.
            EXPECT_EQ(AsmDecodeSrcOperand(hal_.get(), program, in, in->srcCount, &fromTree), 0u);
            EXPECT_EQ(fromTree.Present, fromTokens.Present);
            ++compared;
            at += 1 + length;
            in = in->next;
        }
        EXPECT_GT(compared, 5u);
        ASSERT_NE(in, nullptr);
        // Both walks must end together: the stream has reached its end token, and the list must
        // stand on its closing entry.
        EXPECT_EQ(in->opcode, 0xFFFFu);
        // The temporary maps: the same pairs, and each native number names its register back.
        for (uint32_t reg = 0; reg < PS_D3D_TEMPS; ++reg) {
            SCOPED_TRACE(reg);
            // Entry 1 of a register's pair tells whether it has been mapped and entry 0 holds its
            // native number. Registers the program never touched must be unmapped on both sides.
            EXPECT_EQ(treeState->Renumber[reg][1], tokenState->Renumber[reg][1]);
            if (treeState->Renumber[reg][1] == 0)
                continue;
            const uint32_t native = treeState->Renumber[reg][0];
            // The way back from the native number must lead to the same register, otherwise the
            // two directions of the map have come apart.
            EXPECT_EQ(treeState->TempMap[0][native].D3DNumber, reg);
        }
    }
    for (uint32_t code : Recorder().useCodes)
        EXPECT_EQ(code, PS_USE_DEFINED);
    // Makes sure that the loop above had requests to look at, so that it cannot pass on an empty
    // list.
    EXPECT_GT(Recorder().useCodes.size(), 4u);
}

} // namespace
} // namespace orx_test
