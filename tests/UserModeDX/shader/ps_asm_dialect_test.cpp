// The pixel compiler reads the streams the program-text assembler emits: each form of that dialect (the
// driver's own opcodes 0x66 to 0x6B, SINCOS with its two constants, SWZ with its extra token, TEXKILL
// naming one register, undeclared colour inputs, coordinate and sampler declarations of TEX, TXP and TXB),
// written word by word as the assembler writes it, compiles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test {
namespace {

using namespace orx_test::ps;

using PsAsmDialectTest = PixelTest;

// Sets the write mask from raw bits, where m() takes channel letters: 3 is xy, 7 is xyz. The
// destination is taken by value, so the caller's operand keeps its own mask.
Dst Masked(Dst d, uint32_t mask) {
    d.mask = mask;
    return d;
}

// The two constants of the sine and cosine series, as the assembler defines them.
Stream WithSinCosConstants() {
    // c1 and c2 hold the series constants in the order in which the SIN, COS and SINCOS forms name
    // them, and c0 is an ordinary test vector. The stream is returned without its end token so
    // that each form can append its own instructions.
    return Stream(2, 0)
        .def(dc(0), 1, 2, 3, 4)
        .def(dc(1), -1.5500992e-6f, -2.1701389e-5f, 0.0026041667f, 0.00026041668f)
        .def(dc(2), -0.020833334f, -0.125f, 1.0f, 0.5f);
}

// A form passes when the create call returns 0; neither the records nor their results are examined
// here. The numerical behaviour of FLR, DPH, SLT, POW and CRS is covered by the arithmetic tests.
TEST_F(PsAsmDialectTest, EveryFormCompiles) {
    struct FORM {
        const char* name;
        // Complete token stream including version and end token, ready for CreatePs.
        std::vector<uint32_t> tokens;
    };
    // In the raw words the low bits hold the opcode and bits 24 to 27 the number of tokens that
    // follow. 0x04000069 is opcode 0x69 with one destination and three sources; 0x03000068 counts
    // its extra token along with destination and source; 0x01000041 is a TEXKILL with a single
    // register. A wrong count would make the reader take an operand for the next instruction. The
    // plain numbers 32, 33 and 37 are Direct3D's POW, CRS and SINCOS. The last argument of the TEX
    // lines selects the projected form with 1 and the biased form with 2.
    const FORM forms[] = {
        {"TEX into a temporary, moved to oC0", Stream(2, 0)
                                                   .dcl(kDclPlain, Masked(dt(0), 3))
                                                   .dcl(DclSampler(2), Masked(ds(0), 3))
                                                   .op(TEX, dr(0), {t(0), s(0)})
                                                   .op(MOV, doC(0), {r(0)})
                                                   .end()},
        {"TXP and TXB with mask xyz and the same sampler declared twice", Stream(2, 0)
                                                                              .dcl(kDclPlain, Masked(dt(0), 7))
                                                                              .dcl(DclSampler(2), Masked(ds(0), 7))
                                                                              .dcl(DclSampler(2), Masked(ds(0), 3))
                                                                              .dcl(kDclPlain, Masked(dt(2), 7))
                                                                              .dcl(DclSampler(3), Masked(ds(1), 7))
                                                                              .op(TEX, dr(0), {t(0), s(0)}, 1)
                                                                              .op(TEX, dr(1), {t(0), s(0)})
                                                                              .op(TEX, dr(1), {t(2), s(1)}, 2)
                                                                              .op(ADD, dr(0), {r(0), r(1)})
                                                                              .op(MOV, doC(0), {r(0)})
                                                                              .end()},
        {"SIN and COS (0x69, 0x6A) with the two constants", WithSinCosConstants()
                                                                .op(MOV, dr(0), {c(0)})
                                                                .raw(0x04000069)
                                                                .raw(DstToken(dr(1).m("x")))
                                                                .raw(SrcToken(r(0).s("y")))
                                                                .raw(SrcToken(c(1)))
                                                                .raw(SrcToken(c(2)))
                                                                .raw(0x0400006A)
                                                                .raw(DstToken(dr(1).m("y")))
                                                                .raw(SrcToken(r(0).s("x")))
                                                                .raw(SrcToken(c(1)))
                                                                .raw(SrcToken(c(2)))
                                                                .op(MOV, doC(0), {r(1)})
                                                                .end()},
        {"SCS as SINCOS",
         WithSinCosConstants()
             .op(MOV, dr(0), {c(0)})
             .op(37, dr(1).m("xy"), {r(0).s("z"), c(1), c(2)})
             .op(MOV, doC(0), {r(1)})
             .end()},
        {"SWZ (0x68) with its extra token", Stream(2, 0)
                                                .def(dc(0), 1, 2, 3, 4)
                                                .op(MOV, dr(1), {c(0)})
                                                .raw(0x03000068)
                                                .raw(DstToken(dr(0)))
                                                .raw(SrcToken(r(1).s("xxyw")))
                                                .raw(0x03050410u)
                                                .op(MOV, doC(0), {r(0)})
                                                .end()},
        {"FLR, DPH and SLT (0x67, 0x66, 0x6B)", Stream(2, 0)
                                                    .def(dc(0), 1.5f, -2, 3, 4)
                                                    .op(MOV, dr(0), {c(0)})
                                                    .raw(0x02000067)
                                                    .raw(DstToken(dr(1)))
                                                    .raw(SrcToken(r(0)))
                                                    .raw(0x03000066)
                                                    .raw(DstToken(dr(1)))
                                                    .raw(SrcToken(r(1)))
                                                    .raw(SrcToken(r(0)))
                                                    .raw(0x0300006B)
                                                    .raw(DstToken(dr(1)))
                                                    .raw(SrcToken(r(1)))
                                                    .raw(SrcToken(r(0)))
                                                    .op(MOV, doC(0), {r(1)})
                                                    .end()},
        {"TEXKILL naming one register", Stream(2, 0)
                                            .op(MOV, dr(1), {v(0).s("x").neg()})
                                            .raw(0x01000041)
                                            .raw(DstToken(dr(1)))
                                            .op(MOV, doC(0), {v(0)})
                                            .end()},
        {"undeclared colour inputs", Stream(2, 0).op(MUL, dr(0), {v(0), v(1)}).op(MOV, doC(0), {r(0)}).end()},
        {"arithmetic of the grammar", Stream(2, 0)
                                          .def(dc(0), 1, 2, 3, 4)
                                          .op(MOV, dr(0), {c(0)})
                                          .op(ABS, dr(1), {r(0).neg()})
                                          .op(FRC, dr(1), {r(1)})
                                          .op(LRP, dr(1).sat(), {r(0), r(1), v(0)})
                                          .op(CMP, dr(1), {r(1), v(0), r(0).neg()})
                                          .op(MAD, dr(1), {r(1), r(0).s("x"), r(1).neg()})
                                          .op(DP3, dr(2).m("x"), {r(1), r(0)})
                                          .op(DP4, dr(2).m("y"), {r(1), r(0)})
                                          .op(RCP, dr(2).m("z"), {r(1).s("w")})
                                          .op(RSQ, dr(2).m("w"), {r(1).s("x")})
                                          .op(EXP, dr(1).m("x"), {r(2).s("y")})
                                          .op(LOG, dr(1).m("y"), {r(2).s("z")})
                                          .op(32, dr(1).m("z"), {r(2).s("x"), r(2).s("y")})
                                          .op(MIN, dr(1), {r(1), r(2)})
                                          .op(MAX, dr(1), {r(1), r(2)})
                                          .op(SGE, dr(1), {r(1), r(2)})
                                          .op(SUB, dr(1), {r(1), r(2)})
                                          .op(33, dr(3).m("xyz"), {r(1), r(2)})
                                          .op(MOV, doC(0), {r(3)})
                                          .end()},
    };
    // Each form gets a handle of its own, counted up from 1. Nothing is deleted in the loop, so
    // reusing one handle would collide with the shader of the form before.
    int32_t handle = 1;
    for (const FORM& form : forms) {
        // Adds the form's name to any failure inside this pass of the loop, which the bare create
        // call could not tell apart.
        SCOPED_TRACE(form.name);
        // An EXPECT lets the loop go on, so one refused form does not hide the results of the
        // others.
        EXPECT_EQ(CreatePs(handle, form.tokens), 0u);
        ++handle;
    }
}

// Forms of fragment programs that the pixel compiler refuses: the assembly of such a program fails at the
// create operation: CRS may not write one of its sources (XPD R1, R1, R2).
TEST_F(PsAsmDialectTest, RefusedForms) {
    // Defines c0 and fills r1 and r2 first, so that both sources of the tested instruction have
    // been written and the overlap of destination and source is left as the reason for the
    // refusal. Being a function, it hands each row a fresh stream to extend.
    const auto base = [] { return Stream(2, 0).def(dc(0), 1, 2, 3, 4).op(MOV, dr(1), {c(0)}).op(MOV, dr(2), {c(0)}); };
    struct FORM {
        const char* name;
        std::vector<uint32_t> tokens;
    };
    // Opcode 33 is CRS, to which the assembler's XPD corresponds. It is expanded into several
    // records that read the sources again after the first write, so a destination that is also a
    // source would be overwritten too early. The same instruction with a separate destination is
    // accepted: the last form of the test above writes r3 from r1 and r2.
    const FORM forms[] = {
        {"XPD writing a source", base().op(33, dr(1).m("xyz"), {r(1), r(2)}).op(MOV, doC(0), {r(1)}).end()},
    };
    int32_t handle = 1;
    for (const FORM& form : forms) {
        SCOPED_TRACE(form.name);
        // Any result other than 0 counts as a refusal, so the test does not depend on the
        // particular error code. The handle advances even though the create is expected to fail,
        // which keeps the rows independent of each other.
        EXPECT_NE(CreatePs(handle++, form.tokens), 0u);
    }
}

} // namespace
} // namespace orx_test
