// The output stage: clip codes, the divide by w and the viewport, colours, fog, point size and texture sets
// read back from the output buffer, the batch counters, the cache of versions and the instruction set.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "support/disasm.h"
#include "support/stand_ins.h"
#include "swvp_fixture.h"

// These are the real entry points of the stage, and they depend on an order. A generator is
// created from a context, a program's info and a variant, then it is given a run state. The
// current code and its size are read only after SwvpGetOutputCode has returned 1. The code is
// chosen from what the run state holds at that request, so tests change flags and layout before
// asking.
ORX_REAL_DECLARE(SwvpCreateOutputGen);
ORX_REAL_DECLARE(SwvpDeleteOutputGen);
ORX_REAL_DECLARE(SwvpSetOutputRunState);
ORX_REAL_DECLARE(SwvpGetOutputCode);
ORX_REAL_DECLARE(SwvpOutputCurrentCode);
ORX_REAL_DECLARE(SwvpOutputCurrentSize);

namespace {

using orx_test::SwvpTest;

// One vertex's four components in register order. For a colour they are r, g, b and a, so the
// alpha is v[3].
struct Vec4 {
    float v[4];
};

// Sets the 16-bit field at a byte offset of the output layout.
void SetField(SWVP_OUTPUT_FORMAT& f, uint32_t byte, uint16_t value) {
    // Offset 12 is the point size, 14 to 20 are colours 0 to 3, 22 is the fog and 24 + 2n is
    // texture set n. The value says where the element starts within an output vertex: 16 at offset
    // 14 puts colour 0 right behind the position. An element whose field stays 0 is not written.
    std::memcpy(reinterpret_cast<uint8_t*>(&f) + byte, &value, 2);
}

// Owns everything one generator touches: its inputs in the context, the run state, and the buffers
// the run state points to. A test adjusts the run state, fills the lanes, calls RunBatch and then
// reads the results by byte offset.
struct OutputRig {
    std::unique_ptr<SWVP_CONTEXT> context = std::make_unique<SWVP_CONTEXT>();
    std::unique_ptr<SWVP_RUN_STATE> rs = std::make_unique<SWVP_RUN_STATE>();
    SWVP_PROGRAM_INFO info{};
    SWVP_OUTPUT_GEN* gen = nullptr;
    // The 0xCD fill marks untouched bytes: a word that still reads 0xCDCDCDCD was not stored to.
    // Four vertices must fit, so the stride can be at most 256.
    std::vector<uint8_t> out = std::vector<uint8_t>(1024, 0xCD);
    // A batch stores four codes, and four more words when the z mask is on, so 16 entries leave a
    // margin behind either form.
    uint32_t clip[16] = {};

    // The context and the run state start as zeros, so an option the test does not name is off and
    // each optional element of the layout is absent. PositionWritten has to be set before the
    // generator is created, because the info is handed over there.
    OutputRig(uint32_t variant, uint32_t stride, uint32_t flags, bool positionWritten = true) {
        std::memset(context.get(), 0, sizeof(SWVP_CONTEXT));
        std::memset(rs.get(), 0, sizeof(SWVP_RUN_STATE));
        info.PositionWritten = positionWritten ? 1 : 0;
        rs->OutputFormat.VertexSize = static_cast<uint16_t>(stride);
        rs->TransformFlags = flags;
        rs->TexCoordLimit = 8;
        rs->OutputAddress = out.data();
        rs->ClipDestination = clip;
        gen = orx_real_SwvpCreateOutputGen(context.get(), nullptr, &info, variant);
        orx_real_SwvpSetOutputRunState(gen, rs.get());
    }
    // The body of a destructor runs before the members are destroyed, so the generator goes while
    // its context and run state still exist.
    ~OutputRig() { orx_real_SwvpDeleteOutputGen(gen); }

    // Registers are stored by component, not by vertex: x holds the x of all four vertices. Vertex
    // 2 of a batch therefore lands in x[2], y[2], z[2] and w[2].
    static void SetLane(SWVP_REGISTER& r, uint32_t lane, const Vec4& v) {
        r.x[lane] = v.v[0];
        r.y[lane] = v.v[1];
        r.z[lane] = v.v[2];
        r.w[lane] = v.v[3];
    }
    // Runs one batch; false when there was no code.
    bool RunBatch() {
        // The code is generated, or found in the cache, even in a build that cannot run it; there
        // the function returns false afterwards.
        if (orx_real_SwvpGetOutputCode(gen) != 1)
            return false;
#if defined(__i386__)
        const uint32_t size = orx_real_SwvpOutputCurrentSize(gen);
        // The copy needs memory that is writable for the memcpy and executable for the call. It
        // also means that the code runs at another address than the one it is kept at.
        void* code = VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_EXECUTE_READWRITE);
        if (!code)
            return false;
        std::memcpy(code, orx_real_SwvpOutputCurrentCode(gen), size);
        // The call passes no arguments. The code works on the run state given earlier and moves
        // its count and pointers on, so a second call would continue with the next batch.
        reinterpret_cast<void (*)()>(reinterpret_cast<uintptr_t>(code))();
        // MEM_RELEASE requires a size of 0 and frees the whole region.
        VirtualFree(code, 0, MEM_RELEASE);
        return true;
#else
        return false;
#endif
    }
    float Float(uint32_t byte) const {
        // Copying the bytes avoids any demand on the alignment of the offset and any aliasing
        // trouble.
        float f;
        std::memcpy(&f, out.data() + byte, 4);
        return f;
    }
    // Reads raw bits, for packed colours and for the 0xCDCDCDCD fill, where a comparison as floats
    // would not be exact about the pattern.
    uint32_t Word(uint32_t byte) const {
        uint32_t w;
        std::memcpy(&w, out.data() + byte, 4);
        return w;
    }
    Vec4 Vertex(uint32_t byte) const {
        return Vec4{{Float(byte), Float(byte + 4), Float(byte + 8), Float(byte + 12)}};
    }
};

// This has to be a macro, because GTEST_SKIP returns from the function it stands in. Tests that
// only generate code and never run it leave it out, so they also work in the 64-bit build.
#define REQUIRE_I386()                                                                                                 \
    do {                                                                                                               \
        if (sizeof(void*) != 4) {                                                                                      \
            GTEST_SKIP() << "generated code runs only in the i386 build; this is the x86-64 build";                    \
        }                                                                                                              \
    } while (0)

// The vertex is read once into a_, then each component is compared with a tolerance of a few units
// in the last place, since divides and viewport products may round. The do-while makes it one
// statement, usable as the body of a loop without braces.
#define EXPECT_VEC4(actual, e0, e1, e2, e3)                                                                            \
    do {                                                                                                               \
        const Vec4 a_ = (actual);                                                                                      \
        EXPECT_FLOAT_EQ(a_.v[0], e0);                                                                                  \
        EXPECT_FLOAT_EQ(a_.v[1], e1);                                                                                  \
        EXPECT_FLOAT_EQ(a_.v[2], e2);                                                                                  \
        EXPECT_FLOAT_EQ(a_.v[3], e3);                                                                                  \
    } while (0)

class SwvpOutputStage : public SwvpTest {};

// Clip codes per vertex: the six view-volume bits, the guard band of variant 0, the symmetric z range and
// user planes; the z-mask slot and the accumulator.
TEST_F(SwvpOutputStage, ClipCodes) {
    REQUIRE_I386();
    struct Case {
        const char* name;
        uint32_t variant;
        uint32_t flags;
        bool guardBand;
        Vec4 vertices[4];
        uint32_t codes[4];
    };
    // Bits 0x1 and 0x2 are x below -w and above w, 0x4 and 0x8 are y above w and below -w, 0x10
    // and 0x20 are near and far. The corner at -5 on each axis gives 0x1 | 0x8 | 0x10 = 0x19.
    // Guard-band bits are added to the plain ones: x = -10 gives 0x1001, while x = -2 leaves only
    // the view volume and gives 0x1. With flag 0x200 the near limit moves from 0 to -w, so z =
    // -0.5 is inside.
    const Case cases[] = {
        {"view volume",
         1,
         0x40,
         false,
         {{{-2, 0, 0.5f, 1}}, {{2, 0, 0.5f, 1}}, {{0, 2, 0.5f, 1}}, {{0, -2, 0.5f, 1}}},
         {0x1, 0x2, 0x4, 0x8}},
        {"near, far, corner",
         1,
         0x40,
         false,
         {{{0, 0, -0.5f, 1}}, {{0, 0, 1.5f, 1}}, {{-5, -5, -5, 1}}, {{0.5f, 0.5f, 0.5f, 1}}},
         {0x10, 0x20, 0x19, 0}},
        {"guard band of 4",
         0,
         0x40,
         true,
         {{{-10, 0, 0.5f, 1}}, {{-2, 0, 0.5f, 1}}, {{10, 0, 0.5f, 1}}, {{0, 10, 0.5f, 1}}},
         {0x1001, 0x1, 0x2002, 0x4004}},
        {"symmetric z",
         1,
         0x240,
         false,
         {{{0, 0, -0.5f, 1}}, {{0, 0, -1.5f, 1}}, {{0, 0, 1.5f, 1}}, {{0, 0, 0, 1}}},
         {0, 0x10, 0x20, 0}},
        {"user planes 0 and 2",
         1,
         0xA40,
         false,
         {{{-0.5f, 0, 0, 1}}, {{0.5f, 0, 0, 1}}, {{0.5f, 0.75f, 0, 1}}, {{-0.25f, 0.75f, 0, 1}}},
         {0x140, 0x100, 0, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputRig rig(c.variant, 16, c.flags);
        if (c.guardBand) {
            const float g[4] = {0.25f, 0.375f, 0.25f, 0.375f};
            std::memcpy(rig.rs->GuardBand, g, 16);
        }
        // The mask picks planes 0 and 2. It is set in every case, but plane bits appear only in
        // the case with flag 0x800, so the other cases also show that the flag is needed.
        rig.rs->PlaneMask = 0x5;
        // A vertex is outside a plane when the dot product is negative, and plane k sets bit 0x40
        // << k. For (-0.5, 0, 0, 1), plane 0 gives -0.5 and plane 2 gives 0 - 0.5 = -0.5, so the
        // code is 0x40 | 0x100 = 0x140. Plane 1 would reject x = 0.5, and the second vertex
        // expects only 0x100, so ignoring the mask would fail here.
        const float planes[3][4] = {{1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, -0.5f}};
        for (int k = 0; k < 3; ++k)
            std::memcpy(rig.rs->Planes[k].Plane, planes[k], 16);
        for (uint32_t lane = 0; lane < 4; ++lane)
            OutputRig::SetLane(rig.context->Position, lane, c.vertices[lane]);
        rig.rs->VertexCount = 4;
        ASSERT_TRUE(rig.RunBatch());
        for (uint32_t lane = 0; lane < 4; ++lane)
            EXPECT_EQ(rig.clip[lane], c.codes[lane]) << lane;
        // Without the z mask the destination moves by one word per vertex.
        EXPECT_EQ(rig.rs->ClipDestination, rig.clip + 4);
    }
    // z mask (flag 0x8) behind the codes, ORed into the accumulator.
    OutputRig rig(1, 16, 0x48);
    // The -0.0 in lane 2 tells a comparison from a look at the sign bit: it is not less than zero,
    // so its mask must be 0.
    const Vec4 v[4] = {{{0, 0, -1, 1}}, {{0, 0, 1, 1}}, {{0, 0, -0.0f, 1}}, {{0, 0, -3, 1}}};
    for (uint32_t lane = 0; lane < 4; ++lane)
        OutputRig::SetLane(rig.context->Position, lane, v[lane]);
    // A value left by an earlier batch. Lane 1 has a mask of 0, so 0x10 survives there only if the
    // accumulator is ORed and not overwritten.
    rig.rs->ClipAccumulator[1] = 0x10;
    rig.rs->VertexCount = 4;
    ASSERT_TRUE(rig.RunBatch());
    const uint32_t masks[4] = {0xFFFFFFFF, 0, 0, 0xFFFFFFFF};
    for (uint32_t lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(rig.clip[4 + lane], masks[lane]) << lane;
        EXPECT_EQ(rig.rs->ClipAccumulator[lane], masks[lane] | (lane == 1 ? 0x10u : 0u)) << lane;
    }
    EXPECT_EQ(rig.clip[0], 0x10u);
    // Four codes and four masks were stored, so the destination moves by eight words.
    EXPECT_EQ(rig.rs->ClipDestination, rig.clip + 8);
}

// The position written: divide, w = 0, viewport and z-bias, a program without a full position, the matrix
// form with coefficients below the diagonal (rows from the untransformed x, y, z).
TEST_F(SwvpOutputStage, PositionAfterDivideAndViewport) {
    REQUIRE_I386();
    struct Case {
        const char* name;
        uint32_t flags;
        bool positionWritten;
        Vec4 in;
        Vec4 out;
    };
    // The reciprocal that stands in for 1 / w when w is 0. The inputs 1, 2, 3 are multiplied by
    // it, and it is stored as the fourth component.
    const float tiny = 262144.0f;
    // Flag 0x2 divides, 0x4 divides and applies the viewport, 0x1 adds the z-bias, and 0x80
    // applies the matrix. After a divide the fourth component is 1 / w. For (1, 1, 1, 2) the
    // divide gives 0.5 each; then x is (0.5 + 1) * 320 = 480, y is (1 - 0.5) * 240 = 120, and w is
    // stored as 0.5. Without a full position the w of 2 is ignored and 1 is stored.
    const Case cases[] = {
        {"viewport", 0x4, true, {{0.5f, 0.5f, 0.5f, 1}}, {{480, 120, 0.5f, 1}}},
        {"viewport after the divide", 0x4, true, {{1, 1, 1, 2}}, {{480, 120, 0.5f, 0.5f}}},
        {"z-bias", 0x5, true, {{0.5f, 0.5f, 0.5f, 1}}, {{480, 120, 0.75f, 1}}},
        {"divide only", 0x2, true, {{2, 4, 6, 2}}, {{1, 2, 3, 0.5f}}},
        {"w = 0", 0x2, true, {{1, 2, 3, 0}}, {{tiny, 2 * tiny, 3 * tiny, tiny}}},
        {"no full position: no divide", 0x4, false, {{0.5f, 0.5f, 0.5f, 2}}, {{480, 120, 0.5f, 1}}},
        {"no flags: as written", 0, true, {{1, 2, 3, 4}}, {{1, 2, 3, 4}}},
        {"matrix", 0x80, true, {{1, 2, 3, 1}}, {{3, 5, 3.5f, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputRig rig(0, 16, c.flags, c.positionWritten);
        // The order is x scale, y scale, x offset, y offset, z scale, z offset and z-bias. The
        // bias of 0.25 is present in each viewport case but counts only with flag 0x1, where z
        // goes from 0.5 to 0.75.
        const float viewport[7] = {320, 240, 0, 0, 1, 0, 0.25f};
        std::memcpy(rig.rs->Viewport, viewport, sizeof(viewport));
        if (c.flags & 0x80) {
            // The matrix takes the place of the viewport floats, as three rows of four. For (1, 2,
            // 3) the rows give 2 * 1 + 1 = 3, 3 * 1 + 2 = 5 and 3 + 0.5 = 3.5. If the second row
            // read the new x of 3, y would be 11.
            const float m[12] = {2, 0, 0, 1, 3, 1, 0, 0, 0, 0, 1, 0.5f};
            std::memcpy(rig.rs->Viewport, m, sizeof(m));
        }
        for (uint32_t lane = 0; lane < 4; ++lane)
            OutputRig::SetLane(rig.context->Position, lane, c.in);
        rig.rs->VertexCount = 4;
        ASSERT_TRUE(rig.RunBatch());
        for (uint32_t lane = 0; lane < 4; ++lane)
            EXPECT_VEC4(rig.Vertex(16 * lane), c.out.v[0], c.out.v[1], c.out.v[2], c.out.v[3]);
    }
}

// Packed colours (0xAARRGGBB, saturated; NaN and overflow give 0), the float form where it fits, the fog in
// the specular alpha or in colour 3's, and a separate fog word.
TEST_F(SwvpOutputStage, ColoursAndFog) {
    REQUIRE_I386();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Lane 0 is ordinary, lane 1 goes past both ends of the range, lane 2 holds a NaN and lane 3 a
    // value too large for an integer conversion.
    const Vec4 colours[4] = {{{1, 0.5f, 0, 1}}, {{-0.5f, 2, 0.25f, 0}}, {{nan, 0, 0, 1}}, {{1e30f, 0, 0, 1}}};
    const float fog[4] = {0.25f, 0.5f, -1.0f, 0};
    // 0.5 * 255 = 127.5 rounds to 0x80, and 0.25 * 255 = 63.75 rounds to 0x40. A red of 2 would
    // saturate to 0xFF, yet 1e30 overflows the conversion and ends as 0.
    const uint32_t packed[4] = {0xFFFF8000, 0x0000FF40, 0xFF000000, 0xFF000000};
    const uint32_t fogAlpha[4] = {0x40, 0x80, 0, 0};
    auto fill = [&](OutputRig& rig) {
        for (uint32_t lane = 0; lane < 4; ++lane) {
            for (uint32_t n = 0; n < 4; ++n)
                OutputRig::SetLane(rig.context->Color[n], lane, colours[lane]);
            rig.context->Fog.x[lane] = fog[lane];
            OutputRig::SetLane(rig.context->Position, lane, Vec4{{0, 0, 0, 1}});
        }
        rig.rs->VertexCount = 4;
    };
    {
        SCOPED_TRACE("packed, fog in colour 1's alpha, separate fog word elsewhere unwritten");
        OutputRig rig(0, 28, 0);
        SetField(rig.rs->OutputFormat, 14, 16);
        SetField(rig.rs->OutputFormat, 16, 20);
        // The fog has the same offset as colour 1. That makes it replace the alpha byte of that
        // colour instead of taking a word of its own, and bytes 24 to 27 of each vertex must stay
        // untouched.
        SetField(rig.rs->OutputFormat, 22, 20);
        fill(rig);
        ASSERT_TRUE(rig.RunBatch());
        for (uint32_t lane = 0; lane < 4; ++lane) {
            EXPECT_EQ(rig.Word(28 * lane + 16), packed[lane]) << lane;
            EXPECT_EQ(rig.Word(28 * lane + 20), (packed[lane] & 0x00FFFFFF) | fogAlpha[lane] << 24) << lane;
            EXPECT_EQ(rig.Word(28 * lane + 24), 0xCDCDCDCDu) << lane;
        }
    }
    {
        SCOPED_TRACE("fog in colour 3's alpha and not over it; a separate float fog word");
        OutputRig rig(0, 28, 0);
        SetField(rig.rs->OutputFormat, 20, 16);
        SetField(rig.rs->OutputFormat, 22, 16);
        fill(rig);
        ASSERT_TRUE(rig.RunBatch());
        for (uint32_t lane = 0; lane < 4; ++lane)
            EXPECT_EQ(rig.Word(28 * lane + 16), (packed[lane] & 0x00FFFFFF) | fogAlpha[lane] << 24) << lane;

        OutputRig separate(0, 28, 0);
        // No colour shares offset 24, so the fog is stored as a raw float. It is not clamped
        // either: lane 2 must read back as -1.
        SetField(separate.rs->OutputFormat, 22, 24);
        fill(separate);
        ASSERT_TRUE(separate.RunBatch());
        for (uint32_t lane = 0; lane < 4; ++lane)
            EXPECT_EQ(separate.Float(28 * lane + 24), fog[lane]) << lane;
    }
    {
        SCOPED_TRACE("float colours where 16 bytes fit, packed where they do not");
        OutputRig rig(0, 36, 0x10);
        SetField(rig.rs->OutputFormat, 14, 16); // room up to 32
        SetField(rig.rs->OutputFormat, 16, 32); // 4 bytes before the end: packed
        fill(rig);
        ASSERT_TRUE(rig.RunBatch());
        // The float form clamps to 0..1 and turns NaN into 0. Unlike the packed form it brings
        // 1e30 to 1, because no integer conversion is involved.
        const Vec4 clamped[4] = {{{1, 0.5f, 0, 1}}, {{0, 1, 0.25f, 0}}, {{0, 0, 0, 1}}, {{1, 0, 0, 1}}};
        for (uint32_t lane = 0; lane < 4; ++lane) {
            EXPECT_VEC4(rig.Vertex(36 * lane + 16), clamped[lane].v[0], clamped[lane].v[1], clamped[lane].v[2],
                        clamped[lane].v[3]);
            EXPECT_EQ(rig.Word(36 * lane + 32), packed[lane]) << lane;
        }
    }
}

// Point size and texture sets: (u, 0.0) and (u, v) with two floats, exact counts with format-word bits
// 16-31, nothing for a count outside 1..4, and the walk ending at the first zero offset.
TEST_F(SwvpOutputStage, PointSizeAndTextureSets) {
    REQUIRE_I386();
    for (bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "exact counts" : "two floats");
        OutputRig rig(0, 64, 0x20);
        rig.rs->PointSize = 7.5f;
        // A bit in the upper half of the format word switches from two floats per set to the
        // component count of each set.
        rig.rs->OutputFormat.FormatWord = exact ? 0x10000 : 0;
        SetField(rig.rs->OutputFormat, 12, 16);
        SetField(rig.rs->OutputFormat, 24, 20); // set 0: one component
        SetField(rig.rs->OutputFormat, 26, 32); // set 1: three components
        SetField(rig.rs->OutputFormat, 28, 48); // set 2: five (not a count)
        SetField(rig.rs->OutputFormat, 32, 56); // set 4: behind the zero offset of set 3
        // Set 4 has a valid count and a nonzero offset, so only the zero offset of set 3 can keep
        // it from being written.
        const uint32_t counts[5] = {1, 3, 5, 2, 2};
        for (uint32_t n = 0; n < 5; ++n)
            rig.info.TexCoordComponents[n] = counts[n];
        orx_real_SwvpDeleteOutputGen(rig.gen); // take the info as set above
        rig.gen = orx_real_SwvpCreateOutputGen(rig.context.get(), nullptr, &rig.info, 0);
        // The new generator knows nothing of the run state given to the old one, so it must be set
        // again. The rig's destructor deletes whatever gen points to, which is now the new one.
        orx_real_SwvpSetOutputRunState(rig.gen, rig.rs.get());
        for (uint32_t lane = 0; lane < 4; ++lane)
            for (uint32_t n = 0; n < 5; ++n)
                OutputRig::SetLane(rig.context->TexCoord[n], lane, Vec4{{10.0f * n + lane, 0.5f, 0.25f, 0.125f}});
        rig.rs->VertexCount = 4;
        ASSERT_TRUE(rig.RunBatch());
        for (uint32_t lane = 0; lane < 4; ++lane) {
            const uint32_t v = 64 * lane;
            EXPECT_EQ(rig.Float(v + 16), 7.5f);
            EXPECT_EQ(rig.Float(v + 20), static_cast<float>(lane));
            EXPECT_EQ(rig.Float(v + 32), 10.0f + lane);
            EXPECT_EQ(rig.Float(v + 36), 0.5f);
            if (exact) {
                EXPECT_EQ(rig.Word(v + 24), 0xCDCDCDCDu) << "one component, nothing behind it";
                EXPECT_EQ(rig.Float(v + 40), 0.25f);
                EXPECT_EQ(rig.Word(v + 44), 0xCDCDCDCDu);
                EXPECT_EQ(rig.Word(v + 48), 0xCDCDCDCDu) << "a count of five stores nothing";
            } else {
                EXPECT_EQ(rig.Float(v + 24), 0.0f) << "(u, 0.0)";
                EXPECT_EQ(rig.Word(v + 40), 0xCDCDCDCDu);
                // With two floats per set the count of five is no obstacle: set 2 is written as
                // (u, v). For lane 1 that is 21 and 0.5.
                EXPECT_EQ(rig.Float(v + 48), 20.0f + lane);
                EXPECT_EQ(rig.Float(v + 52), 0.5f);
            }
            EXPECT_EQ(rig.Word(v + 56), 0xCDCDCDCDu) << "the walk ends at set 3's zero offset";
        }
    }
}

// Variant 2 reads its positions through the index words and scales by their fourth float; the pointers
// move to the next batch.
TEST_F(SwvpOutputStage, IndexedVariantAndFactor) {
    REQUIRE_I386();
    OutputRig rig(2, 24, 0x2);
    SetField(rig.rs->OutputFormat, 22, 16); // fog
    // The fourth float differs among the first four positions, so a factor taken from the wrong
    // vertex shows up in the fog.
    const float positions[6][4] = {{0, 0, 0, 4},    {1, 1, 1, 2}, {2, 2, 2, 8},
                                   {3, 3, 3, 0.5f}, {4, 4, 4, 1}, {5, 5, 5, 1}};
    // The first four indices are out of order, so reading the positions in sequence would fail in
    // lanes 1 and 2.
    const uint16_t indices[8] = {0, 2, 1, 3, 4, 1, 1, 1};
    rig.rs->PositionArray = reinterpret_cast<const uint8_t*>(positions);
    rig.rs->IndexList = indices;
    for (uint32_t lane = 0; lane < 4; ++lane)
        rig.context->Fog.x[lane] = 0.5f;
    rig.rs->VertexCount = 8;
    ASSERT_TRUE(rig.RunBatch());
    const uint32_t read[4] = {0, 2, 1, 3};
    for (uint32_t lane = 0; lane < 4; ++lane) {
        const float* p = positions[read[lane]];
        EXPECT_VEC4(rig.Vertex(24 * lane), p[0], p[1], p[2], p[3]);
        // Lanes 0 to 3 read the factors 4, 8, 2 and 0.5, which turns a fog of 0.5 into 2, 4, 1 and
        // 0.25.
        EXPECT_EQ(rig.Float(24 * lane + 16), 0.5f * p[3]) << lane;
    }
    EXPECT_EQ(rig.rs->IndexList, indices + 4);
    // Both input pointers move by four entries, the output by 4 * 24 = 96 bytes, and the count
    // drops by four.
    EXPECT_EQ(rig.rs->PositionArray, reinterpret_cast<const uint8_t*>(positions[4]));
    EXPECT_EQ(rig.rs->VertexCount, 4u);
    EXPECT_EQ(rig.rs->OutputAddress, rig.out.data() + 96);
}

// The last batch of three writes four vertices and leaves the count at 0; staging gives the same bytes.
TEST_F(SwvpOutputStage, LastBatchAndStaging) {
    REQUIRE_I386();
    std::vector<uint8_t> results[2];
    for (uint32_t staged = 0; staged < 2; ++staged) {
        // Flag 0x100 turns staging on; everything else in the two passes is equal.
        OutputRig rig(0, 20, staged ? 0x104 : 0x4);
        const float viewport[6] = {10, 10, 0, 0, 1, 0};
        std::memcpy(rig.rs->Viewport, viewport, sizeof(viewport));
        SetField(rig.rs->OutputFormat, 14, 16);
        for (uint32_t lane = 0; lane < 4; ++lane) {
            OutputRig::SetLane(rig.context->Position, lane, Vec4{{0.1f * lane, 0.2f, 0.3f, 1}});
            OutputRig::SetLane(rig.context->Color[0], lane, Vec4{{1, 0, 0, 1}});
        }
        rig.rs->VertexCount = 3;
        ASSERT_TRUE(rig.RunBatch());
        // The count stops at 0 instead of wrapping to a huge unsigned value when four is taken
        // from three. The output still advances by a full batch of 4 * 20 bytes, so a caller's
        // buffer needs room for the count rounded up to a multiple of four.
        EXPECT_EQ(rig.rs->VertexCount, 0u);
        EXPECT_EQ(rig.rs->OutputAddress, rig.out.data() + 80);
        // Byte 60 is the x of vertex 3: (0.3 + 1) * 10 = 13.
        EXPECT_FLOAT_EQ(rig.Float(60), 11.0f + 2.0f) << "lane 3 written too";
        EXPECT_EQ(rig.Word(76), 0xFFFF0000u);
        EXPECT_EQ(rig.Word(80), 0xCDCDCDCDu) << "nothing past four vertices";
        results[staged] = rig.out;
    }
    // The whole buffers are compared, fill included, so a stray store in either pass would also be
    // found.
    EXPECT_EQ(results[0], results[1]);
}

// The cache: same key, same code; a changed flag word or layout generates; an overflow fails once.
TEST_F(SwvpOutputStage, CacheOfVersions) {
    OutputRig rig(0, 32, 0x4);
    // A count of 0 yields no code at all, so even a test that only looks at the cache needs one.
    rig.rs->VertexCount = 4;
    ASSERT_EQ(orx_real_SwvpGetOutputCode(rig.gen), 1u);
    const uint8_t* first = orx_real_SwvpOutputCurrentCode(rig.gen);
    ASSERT_EQ(orx_real_SwvpGetOutputCode(rig.gen), 1u);
    EXPECT_EQ(orx_real_SwvpOutputCurrentCode(rig.gen), first);
    EXPECT_EQ(SwvpOutputVersionsGenerated(rig.gen), 1u);
    rig.rs->TransformFlags = 0x44;
    ASSERT_EQ(orx_real_SwvpGetOutputCode(rig.gen), 1u);
    EXPECT_EQ(SwvpOutputVersionsGenerated(rig.gen), 2u);
    rig.rs->TransformFlags = 0x4;
    ASSERT_EQ(orx_real_SwvpGetOutputCode(rig.gen), 1u);
    // Going back to the first flags finds the first version at its old address. Adding versions
    // must not move those already generated.
    EXPECT_EQ(orx_real_SwvpOutputCurrentCode(rig.gen), first);
    SetField(rig.rs->OutputFormat, 14, 16);
    ASSERT_EQ(orx_real_SwvpGetOutputCode(rig.gen), 1u);
    EXPECT_EQ(SwvpOutputVersionsGenerated(rig.gen), 3u);
    rig.rs->VertexCount = 0;
    EXPECT_EQ(orx_real_SwvpGetOutputCode(rig.gen), 0u);
    rig.rs->VertexCount = 4;
    // Four colours, fog and eight texture sets with clip codes and planes outgrow the first 8 KB.
    for (uint32_t byte = 12; byte < 40; byte += 2)
        SetField(rig.rs->OutputFormat, byte, static_cast<uint16_t>(16 + 2 * byte));
    SetField(rig.rs->OutputFormat, 52, 100);
    rig.rs->OutputFormat.VertexSize = 128;
    rig.rs->TransformFlags = 0xE46;
    // Only the first heap allocation from here on fails. The request returns 0 and the version
    // count stays at 3, so no partial version is kept, and repeating the same request succeeds.
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(orx_real_SwvpGetOutputCode(rig.gen), 0u);
    EXPECT_EQ(SwvpOutputVersionsGenerated(rig.gen), 3u);
    ASSERT_EQ(orx_real_SwvpGetOutputCode(rig.gen), 1u);
    EXPECT_EQ(SwvpOutputVersionsGenerated(rig.gen), 4u);
    EXPECT_GT(orx_real_SwvpOutputCurrentSize(rig.gen), 8192u);
}

// Every flag's code uses nothing a processor with SSE but without SSE2 lacks.
TEST_F(SwvpOutputStage, RunsWithoutSse2) {
    for (uint32_t variant : {0u, 1u, 2u})
        for (uint32_t flags : {0x0u, 0xFFFu, 0xEEFu}) {
            OutputRig rig(variant, 96, flags);
            // These offsets run from 40 to 92 in steps of 4, so elements wider than one word would
            // overlap. That does no harm here, because the code is only disassembled.
            for (uint32_t byte = 12; byte < 40; byte += 2)
                SetField(rig.rs->OutputFormat, byte, static_cast<uint16_t>(16 + 2 * byte));
            SetField(rig.rs->OutputFormat, 52, 80);
            rig.rs->VertexCount = 4;
            ASSERT_EQ(orx_real_SwvpGetOutputCode(rig.gen), 1u);
            const auto code =
                orx_test::Disassemble(orx_real_SwvpOutputCurrentCode(rig.gen), orx_real_SwvpOutputCurrentSize(rig.gen));
            // An empty listing would pass the loop below without checking anything, and back()
            // needs at least one element.
            ASSERT_FALSE(code.empty());
            for (const auto& i : orx_test::NonSseInstructions(code, true))
                ADD_FAILURE() << i.text;
            EXPECT_EQ(code.back().mnemonic, "ret");
        }
}

} // namespace
