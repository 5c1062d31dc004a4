// The macro expansions read back as native instructions: the records each one writes with their fixed and
// driver-constant flags and sequence marks, and the forms each one refuses.
#include "tests/UserModeDX/shader/shader_fixture.h"

namespace {

using namespace orx_test::vs;
using orx_test::ShaderTest;

// Compiles short token streams through the fixture and checks what the translator wrote: the text
// of the native records, selected fourth words, and the verdict on whether the program can run on
// hardware. The table-driven tests reuse a single handle, so each case ends by deleting its
// program. Chip type, application id and context kind are set on the fixture before Create,
// because the expansion is chosen while compiling. The last test builds a long program to check
// that expansions stay short enough. No program is executed here, so constant values do not
// matter.
struct ListingCase {
    const char* what;
    std::vector<uint32_t> tokens;
    // One string per native record, in order. The whole vector is compared, so a missing or extra
    // record fails as surely as a wrong one.
    std::vector<std::string> listing;
    std::vector<uint32_t> fourthWords = {}; // when given, the fourth word of each record
    // Copied to context_.chipType before the compile. The SINCOS cases pass 11 to get one cos or
    // sin record per component; the default 9 gives the polynomial expansion.
    uint32_t chip = 9;
};

// Appends one driver instruction. The parameter count goes into the bits from 24 up, where vs_2_0
// keeps the instruction length, so opcode 0x67 with two parameters becomes 0x02000067. That field
// is four bits wide, so a list must stay below 16 entries.
Stream& Driver(Stream& s, uint32_t opcode, std::initializer_list<uint32_t> params) {
    s.raw(opcode | static_cast<uint32_t>(params.size()) << 24);
    // Parameters go in as they are: the caller encodes registers with DstToken and SrcToken,
    // destination first, while the selector word of opcode 0x68 is a plain number.
    for (uint32_t p : params)
        s.raw(p);
    // Returning the same stream lets a caller chain further instructions after the driver opcode.
    return s;
}

// Builds a complete program of one driver instruction. The stream is vs_2_0 because the
// instruction token carries its length there, which matches what Driver writes.
std::vector<uint32_t> DriverOp(uint32_t opcode, std::initializer_list<uint32_t> params) {
    Stream s(2, 0);
    Driver(s, opcode, params);
    return s.end();
}

// Register numbers in the listings are native ones. A temporary gets its native number in order of
// first use, so in the sub case Direct3D r1, r2 and r0 print as r0, r1 and r2. The scratch also
// prints as r2, for instance in nrm, and only the fourth word tells the two apart: NVS_FIX_DST or
// NVS_FIX_SRC0 marks the scratch, the NVS_MAPPED flags a program temporary. In the same way
// NVS_DRIVER_CONST_SRC0 separates the driver's c2 from the program's own.
TEST_F(ShaderTest, MacroListings) {
    // In matrix cases the fourth words also carry the sequence: NVS_SEQ_MORE on each record but
    // the last, whose mark depends on the macro. When w is written its record comes first, so m4x4
    // of c10 reads c13, c10, c11, c12. A masked component drops its record but not its row number:
    // with mask xz the rows are c10 and c12, and the closing mark moves to the z record. Source
    // swizzles are composed with those of the expansion, as crs shows.
    const ListingCase cases[] = {
        {"m4x4: w, x, y, z from c13, c10, c11, c12",
         Stream(1, 1).op(M4x4, r(0), {v(0), c(10)}).end(),
         {"dp4 r0.w, v0.xyzw, c13.xyzw", "dp4 r0.x, v0.xyzw, c10.xyzw", "dp4 r0.y, v0.xyzw, c11.xyzw",
          "dp4 r0.z, v0.xyzw, c12.xyzw"},
         {NVS_SEQ_MORE | NVS_MAPPED_DST, NVS_SEQ_MORE | NVS_MAPPED_DST, NVS_SEQ_MORE | NVS_MAPPED_DST,
          NVS_SEQ_LAST_M4 | NVS_MAPPED_DST}},
        {"m4x3",
         Stream(1, 1).op(M4x3, oT(0).m("xyz"), {v(1), c(20)}).end(),
         {"dp4 o0.x, v1.xyzw, c20.xyzw", "dp4 o0.y, v1.xyzw, c21.xyzw", "dp4 o0.z, v1.xyzw, c22.xyzw"},
         {NVS_SEQ_MORE, NVS_SEQ_MORE, NVS_SEQ_LAST_M3}},
        {"m3x4",
         Stream(1, 1).op(M3x4, oT(1), {v(1), c(4)}).end(),
         {"dp3 o1.w, v1.xyzw, c7.xyzw", "dp3 o1.x, v1.xyzw, c4.xyzw", "dp3 o1.y, v1.xyzw, c5.xyzw",
          "dp3 o1.z, v1.xyzw, c6.xyzw"},
         {NVS_SEQ_MORE, NVS_SEQ_MORE, NVS_SEQ_MORE, NVS_SEQ_LAST_M4}},
        {"m3x3 of a relative matrix",
         Stream(1, 1).op(M3x3, oD(0).m("xyz"), {v(1), c(8).rel()}).end(),
         {"dp3 o0.x, v1.xyzw, c[a0.x+8].xyzw", "dp3 o0.y, v1.xyzw, c[a0.x+9].xyzw",
          "dp3 o0.z, v1.xyzw, c[a0.x+10].xyzw"},
         {NVS_SEQ_MORE, NVS_SEQ_MORE, NVS_SEQ_LAST_M3}},
        {"m3x2",
         Stream(1, 1).op(M3x2, oT(2).m("xy"), {v(2), c(0)}).end(),
         {"dp3 o2.x, v2.xyzw, c0.xyzw", "dp3 o2.y, v2.xyzw, c1.xyzw"},
         {NVS_SEQ_MORE, NVS_SEQ_LAST_M3x2}},
        {"a matrix writes only the components of its mask",
         Stream(1, 1).op(M4x4, oT(0).m("xz"), {v(0), c(10)}).end(),
         {"dp4 o0.x, v0.xyzw, c10.xyzw", "dp4 o0.z, v0.xyzw, c12.xyzw"},
         {NVS_SEQ_MORE, NVS_SEQ_LAST_M4}},
        {"sub: r1 - (-r2) is r1 + r2",
         Stream(1, 1).op(MOV, r(1), {v(0)}).op(MOV, r(2), {v(1)}).op(SUB, r(0), {t(1), t(2).neg()}).end(),
         {"mov r0.xyzw, v0.xyzw", "mov r1.xyzw, v1.xyzw", "add r2.xyzw, r0.xyzw, r1.xyzw"}},
        {"sub of a constant", Stream(1, 1).op(SUB, oT(0), {v(1), c(3)}).end(), {"add o0.xyzw, v1.xyzw, -c3.xyzw"}},
        {"abs", Stream(2, 0).op(ABS, oT(0), {v(1).s("y")}).end(), {"max o0.xyzw, -v1.yyyy, v1.yyyy"}},
        {"pow",
         Stream(2, 0).op(POW, r(0).m("zw"), {v(0).s("x"), c(2).s("y")}).end(),
         {"log r0.zw, v0.xxxx", "mul r0.zw, r0.zzzz, c2.yyyy", "exp r0.zw, r0.zzzz"}},
        {"nrm r1, r0 gives three records, the length in the scratch",
         Stream(2, 0).op(MOV, r(0), {v(0)}).op(NRM, r(1), {t(0)}).end(),
         {"mov r0.xyzw, v0.xyzw", "dp3 r2.x, r0.xyzw, r0.xyzw", "rsq r2.x, r2.xxxx", "mul r1.xyzw, r0.xyzw, r2.xxxx"},
         {NVS_MAPPED_DST, NVS_FIX_DST | NVS_MAPPED_SRC0 | NVS_MAPPED_SRC0 << 1, NVS_FIX_DST | NVS_FIX_SRC0,
          NVS_MAPPED_DST | NVS_MAPPED_SRC0 | NVS_FIX_SRC0 << 1}},
        {"lrp",
         Stream(2, 0).op(LRP, r(0), {v(0), v(1), v(2)}).end(),
         {"add r0.xyzw, v1.xyzw, -v2.xyzw", "mad r0.xyzw, v0.xyzw, r0.xyzw, v2.xyzw"}},
        {"crs composes its swizzles",
         Stream(2, 0).op(CRS, r(0).m("xyz"), {v(0), v(1).s("wzyx")}).end(),
         {"mul r0.xyz, v0.yzxw, v1.ywzx", "mad r0.xyz, -v1.zywx, v0.zxyw, r0.xyzw"}},
        // two components at a time through the scratch: above 0 in its xy, below 0 in its zw
        {"sgn",
         Stream(2, 0).op(SGN, r(0), {v(0), t(1), t(2)}).end(),
         {"slt r2.xy, v0.xyxy, -v0.xyxy", "slt r2.zw, -v0.xyxy, v0.xyxy", "add r0.xy, r2.xyxy, -r2.zwzw",
          "slt r2.xy, v0.zwzw, -v0.zwzw", "slt r2.zw, -v0.zwzw, v0.zwzw", "add r0.zw, r2.xyxy, -r2.zwzw"},
         {NVS_FIX_DST, NVS_FIX_DST, NVS_MAPPED_DST | NVS_FIX_SRC0 | NVS_FIX_SRC0 << 1, NVS_FIX_DST, NVS_FIX_DST,
          NVS_MAPPED_DST | NVS_FIX_SRC0 | NVS_FIX_SRC0 << 1}},
        {"sgn of z only",
         Stream(2, 0).op(SGN, r(0).m("z"), {v(0), t(1), t(2)}).end(),
         {"slt r2.xy, v0.zwzw, -v0.zwzw", "slt r2.zw, -v0.zwzw, v0.zwzw", "add r0.z, r2.xyxy, -r2.zwzw"}},
        {"frc of z and w in vs_2_0",
         Stream(2, 0).op(FRC, r(0).m("yzw"), {v(0)}).end(),
         {"mov r2.xyzw, v0.xyzw", "frc r0.y, v0.xyzw", "frc r2.xy, r2.zwzw", "mov r0.zw, r2.xyxy"},
         {NVS_FIX_DST, NVS_MAPPED_DST, NVS_FIX_DST | NVS_FIX_SRC0, NVS_MAPPED_DST | NVS_FIX_SRC0}},
        {"frc of w in vs_1_1 too",
         Stream(1, 1).op(FRC, r(0).m("w"), {v(0)}).end(),
         {"mov r2.xyzw, v0.xyzw", "frc r2.xy, r2.zwzw", "mov r0.w, r2.xyxy"}},
        {"expp of vs_2_0", Stream(2, 0).op(EXPP, r(0), {v(0).s("w")}).end(), {"exp r0.xyzw, v0.wwww"}},
        {"expp of vs_1_1",
         Stream(1, 1).op(EXPP, r(0), {v(0).s("w")}).end(),
         {"mov r2.y, v0.wwww", "exp r0.z, v0.wwww", "mov r0.w, c2.zzzz", "frc r2.x, r2.yyyy", "mov r0.y, r2.xxxx",
          "add r2.w, r2.yyyy, -r2.xxxx", "exp r0.x, r2.wwww"},
         {NVS_FIX_DST, NVS_MAPPED_DST, NVS_MAPPED_DST | NVS_DRIVER_CONST_SRC0, NVS_FIX_DST | NVS_FIX_SRC0,
          NVS_MAPPED_DST | NVS_FIX_SRC0, NVS_FIX_DST | NVS_FIX_SRC0 | NVS_FIX_SRC0 << 1,
          NVS_MAPPED_DST | NVS_FIX_SRC0}},
        {"expp of vs_1_1, z only", Stream(1, 1).op(EXPP, r(0).m("z"), {v(0).s("w")}).end(), {"exp r0.z, v0.wwww"}},
        {"logp of vs_2_0", Stream(2, 0).op(LOGP, r(0), {v(0).s("w")}).end(), {"log r0.xyzw, v0.wwww"}},
        {"logp of vs_1_1",
         Stream(1, 1).op(LOGP, r(0), {v(0).s("w")}).end(),
         {"log r2.y, v0.wwww", "frc r2.x, r2.yyyy", "log r0.z, v0.wwww", "mov r0.w, c2.zzzz",
          "add r0.x, r2.yyyy, -r2.xxxx", "exp r0.y, -r0.xxxx", "mul r0.y, v0.wwww, r0.yyyy",
          "max r0.y, -r0.yyyy, r0.yyyy"}},
        {"logp of vs_1_1, y without x",
         Stream(1, 1).op(LOGP, r(0).m("y"), {v(0).s("w")}).end(),
         {"log r2.y, v0.wwww", "frc r2.x, r2.yyyy", "add r2.z, r2.xxxx, -r2.yyyy", "exp r0.y, r2.zzzz",
          "mul r0.y, v0.wwww, r0.yyyy", "max r0.y, -r0.yyyy, r0.yyyy"}},
        {"sincos r0.xy, r1.w, c0, c1 on chip type 11",
         Stream(2, 0).op(MOV, r(1), {v(0)}).op(SINCOS, r(0).m("xy"), {t(1).s("w"), c(0), c(1)}).end(),
         {"mov r0.xyzw, v0.xyzw", "cos r1.x, r0.wwww", "sin r1.y, r0.wwww"},
         {},
         11},
        {"sincos of y on chip type 11",
         Stream(2, 0).op(SINCOS, r(0).m("y"), {v(0).s("w"), c(0), c(1)}).end(),
         {"sin r0.y, v0.wwww"},
         {},
         11},
        // The running values live in the scratch: x² in x, the two series side by side in w (sine) and z
        // (cosine), where the coefficients' own w and z are their addends, so none is moved through the
        // scratch; the middle step and the doubled results go through the destination's x and y.
        {"sincos r0.xy, r1.w, c0, c1 on other chips",
         Stream(2, 0).op(MOV, r(1), {v(0)}).op(SINCOS, r(0).m("xy"), {t(1).s("w"), c(0), c(1)}).end(),
         {"mov r0.xyzw, v0.xyzw", "mul r2.x, r0.wwww, r0.wwww", "mad r2.zw, r2.xxxx, c0.xxyx, c0.xyzw",
          "mad r1.xy, r2.wzzz, r2.xxxx, c1.xyzw", "mad r2.zw, r1.xxyx, r2.xxxx, c1.xyzw", "mul r2.w, r2.wwww, r0.wwww",
          "mul r2.zw, r2.xyzw, r2.wwww", "add r1.xy, r2.wzzz, r2.wzzz", "add r1.x, -r1.xxxx, c1.zzzz"}},
        {"sine only on other chips",
         Stream(2, 0).op(SINCOS, r(0).m("y"), {v(0).s("w"), c(0), c(1)}).end(),
         {"mul r2.z, v0.wwww, v0.wwww", "mad r2.x, r2.zzzz, c0.xxxx, c0.wwww", "mad r2.x, r2.xxxx, r2.zzzz, c1.xyzw",
          "mad r2.x, r2.xxxx, r2.zzzz, c1.wwww", "mul r2.x, r2.xxxx, v0.wwww", "mad r2.y, r2.zzzz, c0.yyyy, c0.zzzz",
          "mad r2.y, r2.yyyy, r2.zzzz, c1.xyzw", "mad r2.y, r2.yyyy, r2.zzzz, c1.zzzz", "mul r2.y, r2.yyyy, r2.xxxx",
          "add r0.y, r2.yyyy, r2.yyyy"},
         {NVS_FIX_DST, NVS_FIX_DST | NVS_FIX_SRC0 | NVS_AFTER_MUL, NVS_FIX_DST | NVS_FIX_SRC0 | NVS_FIX_SRC0 << 1,
          NVS_FIX_DST | NVS_FIX_SRC0 | NVS_FIX_SRC0 << 1, NVS_FIX_DST | NVS_FIX_SRC0,
          NVS_FIX_DST | NVS_FIX_SRC0 | NVS_AFTER_MUL, NVS_FIX_DST | NVS_FIX_SRC0 | NVS_FIX_SRC0 << 1,
          NVS_FIX_DST | NVS_FIX_SRC0 | NVS_FIX_SRC0 << 1, NVS_FIX_DST | NVS_FIX_SRC0 | NVS_FIX_SRC0 << 1,
          NVS_MAPPED_DST | NVS_FIX_SRC0 | NVS_FIX_SRC0 << 1 | NVS_AFTER_MUL}},
        {"driver flr with z",
         DriverOp(0x67, {DstToken(r(0).m("xz")), SrcToken(v(0))}),
         {"frc r2.xy, v0.zwzw", "mov r0.z, r2.zwxy", "frc r0.x, v0.xyzw", "add r0.xz, v0.xyzw, -r0.xyzw"},
         {NVS_FIX_DST, NVS_MAPPED_DST | NVS_FIX_SRC0, NVS_MAPPED_DST, NVS_MAPPED_DST | NVS_MAPPED_SRC0 << 1}},
        {"driver flr of x and y",
         DriverOp(0x67, {DstToken(r(0).m("xy")), SrcToken(v(0))}),
         {"frc r2.xy, v0.xyzw", "add r0.xy, v0.xyzw, -r2.xyzw"},
         {NVS_FIX_DST, NVS_MAPPED_DST | NVS_FIX_SRC0 << 1}},
        {"driver dph",
         DriverOp(0x66, {DstToken(oT(0)), SrcToken(v(0)), SrcToken(c(3).s("xyzy"))}),
         {"dp3 r2.xyzw, v0.xyzw, c3.xyzy", "add o0.xyzw, r2.xyzw, c3.yyyy"},
         {NVS_FIX_DST, NVS_FIX_SRC0}},
        {"driver address load with bias",
         DriverOp(0x65, {DstToken(a0()), SrcToken(v(3).s("y"))}),
         {"add r2.xyzw, v3.yyyy, -c0.wwww", "arl r0.x, r2.xxxx"},
         {NVS_FIX_DST, NVS_FIX_SRC0}},
        {"driver swz of an input",
         DriverOp(0x68, {DstToken(oT(0)), SrcToken(v(1)), 0x15041302u}),
         {"mov r2.xyzw, c0.xxxy", "mad o0.xyzw, v1.zwxx, c0.zyxx, r2.xyzw"}},
        {"driver swz of a constant, addend replicated",
         DriverOp(0x68, {DstToken(oT(0).m("xy")), SrcToken(c(20)), 0x00000103u}),
         {"mov r2.xyzw, c20.xyzw", "mad o0.xy, r2.wyxx, c0.zzzz, c0.xxxx"},
         {NVS_FIX_DST, NVS_FIX_SRC0}},
        // the addend's swizzle cannot be read in place, and the scratch holds the source: multiply, then add
        {"driver swz of a constant, mixed addend",
         DriverOp(0x68, {DstToken(oT(0)), SrcToken(c(20)), 0x15040100u}),
         {"mov r2.xyzw, c20.xyzw", "mul r2.xyzw, r2.xyxx, c0.zzxx", "add o0.xyzw, r2.xyzw, c0.xxxy"},
         {NVS_FIX_DST, NVS_FIX_DST | NVS_FIX_SRC0, NVS_FIX_SRC0 | NVS_AFTER_MUL}},
    };
    // One handle is enough for the whole table, since each pass deletes its program before the
    // next Create.
    int32_t h = 1;
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before Create: the same SINCOS tokens expand to cos and sin records on chip
        // type 11 and to a multiply-add series on chip type 9.
        context_.chipType = c.chip;
        // A zero return does not mean the program is usable on hardware, because refused programs
        // also return 0 (see MacroRefusals). The verdict is therefore checked separately on the
        // next line, which prints the offending opcode when it fails.
        ASSERT_EQ(Create(h, c.tokens), 0u);
        ASSERT_EQ(Program(h)->CannotRunOnHardware, 0u) << Program(h)->CannotRunOpcode;
        EXPECT_EQ(Listing(h), c.listing);
        // Runs over the expected words, not over the records, so a case without fourth words
        // checks its listing alone. The index is printed to show which record differs.
        for (size_t k = 0; k < c.fourthWords.size(); ++k)
            EXPECT_EQ(Record(h, static_cast<uint32_t>(k)).Word[3], c.fourthWords[k]) << k;
        // Frees the handle for the next case; a failed delete is reported without ending the loop.
        SHADER_HANDLE_ARGS del{h, 0};
        EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    }
}

// Opcode 0x65 subtracts a component of c0 before the address load. Which component depends on the
// application id: 339 and 236 subtract x, while 338 is the control that keeps the usual w, as in
// the MacroListings case.
TEST_F(ShaderTest, BiasedAddressLoadOfTwoApplicationsSubtractsX) {
    for (uint32_t app : {339u, 236u, 338u}) {
        SCOPED_TRACE(app);
        // Set before the compile, since the choice between c0.x and c0.w is already fixed in the
        // record that Create produces.
        hal_.ApplicationId = app;
        ASSERT_EQ(Create(1, DriverOp(0x65, {DstToken(a0()), SrcToken(v(3).s("y"))})), 0u);
        // Only the subtraction is compared, as the arl after it is covered by MacroListings. With
        // the c0 used by the numeric tests, (0, -1, 1, 0.5), a v3.y of 7.75 reaches the address
        // load as 7.25 through w and unchanged as 7.75 through x.
        EXPECT_EQ(Listing(1)[0], app == 338 ? "add r2.xyzw, v3.yyyy, -c0.wwww" : "add r2.xyzw, v3.yyyy, -c0.xxxx");
        // c0 is the shader's own constant
        EXPECT_EQ(Program(1)->CompileState->UsedConstants[0] & 1u, 1u);
        // The same handle 1 is compiled again for the next application id, so the program has to
        // go first.
        SHADER_HANDLE_ARGS del{1, 0};
        EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    }
}

// Pins which operand combinations the expansions turn down and, just as important, which they
// accept. A case with 0 guards against refusing too much, a case with 1 against expanding into
// records that would compute something else. Loosening a check in the translator means moving its
// case here from 1 to 0 and adding a numeric case that shows the result is right.
TEST_F(ShaderTest, MacroRefusals) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        // Expected value of CannotRunOnHardware; it also decides which CannotRunReason is
        // expected.
        uint32_t cannotRun;
    };
    // Many refusals come from a record overwriting what a later one reads. m4x4 r2, v0, r1 takes
    // its rows from r1 to r4 and writes r2.w before row 1 is read from r2. m4x3 r1, v0, r1 passes
    // because row 0 is read by the first record and never again. The rule is not uniform: m3x2 r1,
    // v0, r1 is refused although it has the same shape. Constants of two banks cannot meet in one
    // record either, so lrp with c0 and c17, whose first record would subtract one from the other,
    // is refused.
    const Case cases[] = {
        // the matrices
        {"m4x4 r0, r0, c10", Stream(1, 1).op(MOV, r(0), {v(0)}).op(M4x4, r(0), {t(0), c(10)}).end(), 1},
        {"m4x4 r2, v0, r1: row 1 is the destination", Stream(1, 1).op(M4x4, r(2), {v(0), t(1)}).end(), 1},
        {"m4x4 r1, v0, r1: w first would change row 0", Stream(1, 1).op(M4x4, r(1), {v(0), t(1)}).end(), 1},
        {"m4x3 r1, v0, r1: row 0 is read first", Stream(1, 1).op(M4x3, r(1).m("xyz"), {v(0), t(1)}).end(), 0},
        {"m4x3 r2, v0, r1", Stream(1, 1).op(M4x3, r(2).m("xyz"), {v(0), t(1)}).end(), 1},
        {"m3x4 r4, v0, r1: row 3", Stream(1, 1).op(M3x4, r(4), {v(0), t(1)}).end(), 1},
        {"m3x4 r0, r0, c0", Stream(1, 1).op(M3x4, r(0), {t(0), c(0)}).end(), 1},
        {"m3x3 r0, r0, c0", Stream(1, 1).op(M3x3, r(0).m("xyz"), {t(0), c(0)}).end(), 1},
        {"m3x2 r1, v0, r1", Stream(1, 1).op(M3x2, r(1).m("xy"), {v(0), t(1)}).end(), 1},
        {"m3x2 r0, r0, c0", Stream(1, 1).op(M3x2, r(0).m("xy"), {t(0), c(0)}).end(), 1},
        {"matrix with a swizzle", Stream(1, 1).op(M4x4, oPos(), {v(0), c(10).s("yxzw")}).end(), 1},
        {"matrix negated", Stream(1, 1).op(M4x4, oPos(), {v(0), c(10).neg()}).end(), 1},
        {"matrix of temporaries past r15", Stream(1, 1).op(M4x4, oPos(), {v(0), t(13)}).end(), 1},
        {"matrix rows in two constant banks with a constant vector", Stream(1, 1).op(M4x4, oPos(), {c(0), c(14)}).end(),
         1},
        // the other macros: outputs and destinations that are also sources go through the scratch (their values
        // are checked in vs_numeric_test)
        {"nrm r0, r0", Stream(2, 0).op(NRM, r(0), {t(0)}).end(), 0},
        {"nrm into an output", Stream(2, 0).op(NRM, oT(0), {v(0)}).end(), 0},
        {"lrp r0, r0, ...", Stream(2, 0).op(LRP, r(0), {t(0), v(1), v(2)}).end(), 0},
        {"lrp r0, v0, v1, r0", Stream(2, 0).op(LRP, r(0), {v(0), v(1), t(0)}).end(), 0},
        {"lrp r0, v0, r0, v2", Stream(2, 0).op(LRP, r(0), {v(0), t(0), v(2)}).end(), 0},
        {"crs r0, r0, v1", Stream(2, 0).op(CRS, r(0).m("xyz"), {t(0), v(1)}).end(), 0},
        {"crs r0, v0, r0", Stream(2, 0).op(CRS, r(0).m("xyz"), {v(0), t(0)}).end(), 0},
        {"pow into an output", Stream(2, 0).op(POW, oT(0), {v(0).s("x"), v(1).s("x")}).end(), 0},
        {"pow r0, v0, r0", Stream(2, 0).op(POW, r(0), {v(0).s("x"), t(0).s("x")}).end(), 0},
        {"pow r0, r0, v0", Stream(2, 0).op(MOV, r(0), {v(1)}).op(POW, r(0), {t(0).s("x"), v(0).s("x")}).end(), 0},
        {"sincos r0, r0", Stream(2, 0).op(SINCOS, r(0).m("xy"), {t(0).s("x"), c(0), c(1)}).end(), 1},
        {"sincos with a temporary constant", Stream(2, 0).op(SINCOS, r(0).m("xy"), {v(0).s("x"), t(1), c(1)}).end(), 1},
        {"sincos into an output", Stream(2, 0).op(SINCOS, oT(0).m("xy"), {v(0).s("x"), c(0), c(1)}).end(), 1},
        {"sgn with an input as work space", Stream(2, 0).op(SGN, r(0), {v(0), v(1), t(2)}).end(), 1},
        {"sgn with one work register twice", Stream(2, 0).op(SGN, r(0), {v(0), t(1), t(1)}).end(), 1},
        {"sgn with its source as work space", Stream(2, 0).op(SGN, r(0), {t(1), t(1), t(2)}).end(), 1},
        {"abs with an ABS modifier", Stream(2, 0).op(ABS, r(0), {v(0).modifier(11)}).end(), 1},
        {"sub with a BIAS source 1", Stream(2, 0).op(SUB, r(0), {v(0), v(1).modifier(2)}).end(), 1},
        {"lrp with a SIGN source 2", Stream(2, 0).op(LRP, r(0), {v(0), v(1), v(2).modifier(4)}).end(), 1},
        {"logp of y into its own source", Stream(1, 1).op(LOGP, r(0).m("xy"), {t(0).s("x")}).end(), 1},
        {"logp of z into its own source", Stream(1, 1).op(LOGP, r(0).m("z"), {t(0).s("x")}).end(), 0},
        {"an expansion record of two constant banks", Stream(2, 0).op(LRP, r(0), {v(0), c(0), c(17)}).end(), 1},
        {"a vs_2_0 MAD with two sources",
         Stream(2, 0).raw(0x03000004).raw(DstToken(r(0))).raw(SrcToken(v(0))).raw(SrcToken(v(1))).end(), 1},
        {"a vs_2_0 LRP with two sources",
         Stream(2, 0).raw(0x03000012).raw(DstToken(r(0))).raw(SrcToken(v(0))).raw(SrcToken(v(1))).end(), 1},
        {"driver swz with selector 6", DriverOp(0x68, {DstToken(oT(0)), SrcToken(v(1)), 0x00000006u}), 1},
        {"driver flr of z into its own source", DriverOp(0x67, {DstToken(r(0).m("z")), SrcToken(t(0))}), 1},
        {"driver flr of x into its own source", DriverOp(0x67, {DstToken(r(0).m("x")), SrcToken(t(0))}), 0},
        {"driver address load of a constant of another bank", DriverOp(0x65, {DstToken(a0()), SrcToken(c(17))}), 1},
    };
    int32_t h = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Create succeeds for refused programs too; the refusal is recorded in the program object,
        // which therefore exists and has to be deleted like the others.
        ASSERT_EQ(Create(h, c.tokens), 0u);
        EXPECT_EQ(Program(h)->CannotRunOnHardware, c.cannotRun);
        // Ties the verdict to its cause: a program turned down for another reason, such as its
        // length, fails here even though CannotRunOnHardware is 1.
        EXPECT_EQ(Program(h)->CannotRunReason, c.cannotRun != 0 ? VS_CANNOT_RUN_INSTRUCTION : VS_CANNOT_RUN_NONE);
        SHADER_HANDLE_ARGS del{h, 0};
        EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    }
}

// POW on a kind-8 context: an output destination takes the scratch form as on other contexts.
TEST_F(ShaderTest, PowOnASharedContext) {
    hal_.Kind = HAL_CONTEXT_KIND_SHARED; // no adapter-shared record: the compile goes on
    // r0 is both the destination and the exponent. The logarithm would overwrite r0.x before the
    // multiply reads it if it were written straight to the destination.
    ASSERT_EQ(Create(1, Stream(2, 0).op(POW, r(0), {v(0).s("x"), t(0).s("x")}).end()), 0u);
    EXPECT_EQ(Program(1)->CannotRunOnHardware, 0u);
    ASSERT_EQ(Create(2, Stream(2, 0).op(POW, oT(0), {v(0).s("x"), v(1).s("x")}).end()), 0u);
    EXPECT_EQ(Program(2)->CannotRunOnHardware, 0u); // an output: the product goes through the scratch
    // EXPP of vs_2_0 takes the vs_1_1 form there
    ASSERT_EQ(Create(3, Stream(2, 0).op(EXPP, r(0).m("z"), {v(0).s("x")}).end()), 0u);
    // The z component alone does not tell the two forms apart, since both write a single exp
    // record for it. The w case below does.
    EXPECT_EQ(Listing(3), std::vector<std::string>{"exp r0.z, v0.xxxx"});
    ASSERT_EQ(Create(4, Stream(2, 0).op(EXPP, r(0).m("w"), {v(0).s("x")}).end()), 0u);
    // In the vs_2_0 form w would receive the power like the other components. In the vs_1_1 form
    // it is the constant 1, which comes from the driver's c2.z, so a mov here proves which form
    // was taken.
    EXPECT_EQ(Listing(4), std::vector<std::string>{"mov r0.w, c2.zzzz"});
    // Puts the context back to the device kind once the four compiles are done.
    hal_.Kind = HAL_CONTEXT_KIND_DEVICE;
}

// A vs_2_0 program within the 256 instruction slots Direct3D 9 allows it, where SINCOS counts as eight slots,
// runs on the vertex engine of the generic chips: 28 SINCOS of two components, each followed by an ADD, and
// two output moves. SINCOS of x and y must therefore fit the engine's records at about eight per instruction.
TEST_F(ShaderTest, SinCosHeavyProgramWithinTheSlotLimitRunsOnTheGenericChips) {
    // 28 pairs of SINCOS and ADD take 28 * 9 = 252 slots, and the two moves bring the program to
    // 254 of 256.
    constexpr uint32_t kSlotsOfSinCos = 8, kSlotLimit = 256, kCount = 28;
    Stream s(2, 0);
    uint32_t slots = 0;
    // The angle cycles through the four components and the destination through eight registers, so
    // the pairs are not copies of one another.
    const char* const angle[4] = {"x", "y", "z", "w"};
    for (uint32_t k = 0; k < kCount; ++k) {
        s.op(SINCOS, r(k % 8).m("xy"), {v(0).s(angle[k % 4]), c(0), c(1)});
        s.op(ADD, r(k % 8), {t(k % 8), v(0)});
        slots += kSlotsOfSinCos + 1;
    }
    s.op(MOV, oPos(), {v(0)}).op(MOV, oT(0), {t(0)});
    slots += 2;
    // Checks the premise of the test, not the translator: if someone raises kCount to 29, the
    // total becomes 263 and the program is no longer one Direct3D has to accept.
    ASSERT_LE(slots, kSlotLimit);
    // Chip type 9 selects the polynomial form. At the eight records MacroListings shows for x and
    // y together, the program needs 28 * 8 + 28 + 2 = 254 records; at the ten records of the
    // one-component form it would need 310.
    context_.chipType = 9;
    ASSERT_EQ(Create(1, s.end()), 0u);
    EXPECT_EQ(Program(1)->CannotRunOnHardware, 0u) << "reason " << Program(1)->CannotRunReason;
    // Compares the count of records actually written, so a verdict of runnable with too many
    // records would still fail.
    EXPECT_LE(Program(1)->CompileState->NativeCount, VS_MAX_HW_RECORDS);
    SHADER_HANDLE_ARGS del{1, 0};
    EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
}

} // namespace
