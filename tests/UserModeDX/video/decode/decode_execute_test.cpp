// Decode execution through VideoDecodeExecute: the buffers of a small picture (2 x 2 macroblocks unless a test
// says otherwise) are written by the test's builder from the published field layout, and the macroblock
// decoder's words are checked word by word against the formulas of the command format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/video/video_services.h"
#include "decode_fixture.h"

namespace {

using orx_test::DecodeDbl;
using orx_test::DecodeTest;
using orx_test::MacroblockRecord;

// The surface word of registers 0x2020-0x2028 as the command format states it.
uint32_t ReferenceWord(uint32_t address, uint32_t p, uint32_t width, uint32_t pool) {
    // Structure 1, 2 or 3 becomes the bit pair 01, 11 or 10 at bits 19 and 20, the width lands in
    // bits 21 to 27, and the mask frees bit 28 for the pool. The address counts 512-byte units.
    // For width 32, structure 3, pool 2 and address 0x01400000 this gives 0x00500000 | 0xA000 =
    // 0x0050A000.
    const uint32_t v = ((((p != 1) << 1 | (p != 3)) << 2) | (width & 0x7F0)) << 17;
    return (v & 0xEFF80000) | (pool != 2) << 28 | ((address >> 9) & 0x7FFFF);
}

// Adds a standard target and residual surface to the decode fixture, together with a helper that
// submits a whole picture. The command double records reserved sizes, committed packets and
// address references, and the tests compare those.
class ExecuteTest : public DecodeTest {
protected:
    static constexpr uint32_t kWidth = 32; // the target's width in pixels
    void SetUp() override {
        DecodeTest::SetUp();
        // 32 x 32 pixels at 4 bytes need 0x1000 bytes. The surface gets 0x10000, so tests may also
        // decode a wider picture, such as 4 x 2 macroblocks, into it.
        target = MakeSurface(SURFACE_POOL_LOCAL, kTargetBase, kWidth, 32, 0x10000);
        target->Format = SURFACE_FORMAT_A8R8G8B8;
        target->BitsPerPixel = 32;
        target->BytesPerPixel = 4;
        SetTarget(0, target);
        residual = MakeSurface(SURFACE_POOL_LOCAL, kResidualBase, 4096, 1, 4096);
    }
    // Picture parameters, control records and residual: the three buffers of one picture.
    uint32_t Decode(const DXVA_PictureParameters& p, const std::vector<MacroblockRecord>& records, uint32_t count,
                    uint32_t residualOffset = 0x100, uint32_t residualSize = 0x800) {
        // The order matters: picture parameters and control records are only kept, and the
        // residual submission builds and commits the packet from them. The first failing step's
        // code is returned. The control bytes live in a member so that they outlast this call.
        if (uint32_t r = SubmitPicture(p))
            return r;
        control = ControlRecords(records, p.bPicIntra != 0);
        if (uint32_t r =
                Submit(DXVA_BUFFER_MACROBLOCK_CONTROL, control.data(), static_cast<uint32_t>(control.size()), count))
            return r;
        return SubmitResidual(residual, residualOffset, residualSize);
    }
    // The decode packet: the last one committed.
    const std::vector<uint32_t>& Packet() const { return commands.packets.back(); }

    HAL_SURFACE* target = nullptr;
    HAL_SURFACE* residual = nullptr;
    std::vector<uint8_t> control;
};

// ---- the small fixture: intra with a skip run, P with forward vectors, B field, IDCT and host residual

TEST_F(ExecuteTest, IntraPictureWithASkipRun) {
    // The top byte of snl is the number of skipped macroblocks that follow, and the rest is the
    // residual offset in 4-byte units. Three records therefore describe four macroblocks, which is
    // why the count passed below is 4.
    const DXVA_PictureParameters p = Picture(2, 2, true);
    ASSERT_EQ(Decode(p,
                     {{.address = 0, .type = 1, .snl = 1u << 24 | 0x10, .pattern = 0xFC0},
                      {.address = 2, .type = 1, .snl = 0x20, .pattern = 0x0C0},
                      {.address = 3, .type = 1, .snl = 0x30, .pattern = 0x3C0}},
                     4),
              VIDEO_OK);
    const uint32_t t = ReferenceWord(kTargetBase, 3, kWidth, 2);
    // Commands carry the residual address in 4-byte units, so snl can be added directly: 0x10
    // stands for byte offset 0x40.
    const uint32_t base = (kResidualBase + 0x100) / 4;
    // The set-up is twelve words, register headers followed by values. An intra picture has no
    // references, so all three surface registers receive the target's word. Each command then
    // holds a header, the residual address, the type with the column at bit 16 and the row at bit
    // 24, and the pattern.
    const std::vector<uint32_t> expected = {
        0x9000288C, 0, 0x90001D5C, 0, 0x90002020, t, 0x90002028, t, 0x90002024, t, 0x90001D30,
        2u | 1u << 27 | 0x8000 | 3u << 29,
        // macroblock 0 and the skipped macroblock 1 share the record (residual offset 0x40)
        0x50020018, base + 0x10, 1u, 0xFC0u, 0x50020018, base + 0x10, 1u | 1u << 16, 0xFC0u, 0x50020018, base + 0x20,
        1u | 1u << 24, 0x0C0u, 0x50020018, base + 0x30, 1u | 1u << 16 | 1u << 24, 0x3C0u};
    EXPECT_EQ(Packet(), expected);
    // Space is reserved before the loop for the largest case: eight words per macroblock, which is
    // four fixed words and up to four vectors, plus 14 for the set-up. Here 46 words are reserved
    // and 28 used.
    EXPECT_EQ(commands.reserved.back(), 8u * 4 + 14);
    // One reference per address word: forward 56, target 58, backward 57, then 59 per command.
    ASSERT_EQ(commands.references.size(), 7u);
    const uint32_t classes[] = {56, 58, 57, 59, 59, 59, 59};
    const uint32_t words[] = {5, 7, 9, 13, 17, 21, 25};
    // Offsets are bytes within the surface: the residual data starts at 0x100, so the first
    // record's 0x40 gives 0x140, twice because of the skipped macroblock.
    const uint32_t offsets[] = {0, 0, 0, 0x140, 0x140, 0x180, 0x1C0};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(commands.references[i].driverClass, classes[i]) << i;
        EXPECT_EQ(commands.references[i].word, words[i]) << i;
        EXPECT_EQ(commands.references[i].offset, offsets[i]) << i;
    }
    EXPECT_EQ(commands.kickoffs, 1u);
    EXPECT_NE(gpu.VideoFlags & HW_VIDEO_FLAG_OVERLAYS_PENDING, 0u);
    EXPECT_EQ(video->DecodeTarget, target);
}

TEST_F(ExecuteTest, PredictedPictureAppendsItsForwardVectors) {
    HAL_SURFACE* forward = MakeSurface(SURFACE_POOL_LOCAL, 0x01400000, kWidth, 32, 0x10000);
    SetTarget(1, forward);
    DXVA_PictureParameters p = Picture(2, 2, false);
    p.wForwardRefPictureIndex = 1;
    // In the type word bit 0 marks intra, bits 1 and 2 the forward and backward directions and
    // bits 8 and 9 the motion type T. 0x202 is therefore forward only with T = 2.
    MacroblockRecord mb{.address = 1, .type = 0x202, .snl = 0x8, .pattern = 0x0C0, .overflow = 0x040};
    mb.vectors[0] = {-3, 5};
    mb.vectors[1] = {7, 7}; // not selected by the mask
    ASSERT_EQ(Decode(p, {mb}, 1), VIDEO_OK);
    const std::vector<uint32_t>& w = Packet();
    EXPECT_EQ(w[5], ReferenceWord(0x01400000, 3, kWidth, 2)) << "the forward reference";
    EXPECT_EQ(w[7], ReferenceWord(kTargetBase, 3, kWidth, 2));
    EXPECT_EQ(w[9], ReferenceWord(kTargetBase, 3, kWidth, 2)) << "the missing backward reference";
    EXPECT_EQ(w[11], 2u | 2u << 27 | 0x8000 | 3u << 29);
    // Frame motion (T = 2) forward only: mask 1, one vector; the overflow bits make word 0 carry 0x30.
    const std::vector<uint32_t> command(w.begin() + 12, w.end());
    EXPECT_EQ(command, (std::vector<uint32_t>{0x50020030, (kResidualBase + 0x100 + 0x20) / 4, 0x202u | 1u << 16,
                                              0x0C0u | 0x040u << 16 | 1u << 28, 0x0005FFFDu}));
}

TEST_F(ExecuteTest, BidirectionalFieldPictureTakesFourVectors) {
    DXVA_PictureParameters p = Picture(2, 2, false, 1);
    p.bPicBackwardPrediction = 1;
    p.bSecondField = 1;
    // 0x206 sets both directions with T = 2, which in a field picture selects all four vectors, so
    // the command grows to its full eight words.
    MacroblockRecord mb{.address = 3, .type = 0x206, .pattern = 0xFC0};
    for (int i = 0; i < 4; ++i)
        mb.vectors[i] = {static_cast<int16_t>(i + 1), static_cast<int16_t>(-i - 1)};
    ASSERT_EQ(Decode(p, {mb}, 1), VIDEO_OK);
    const std::vector<uint32_t>& w = Packet();
    EXPECT_EQ(w[7], ReferenceWord(kTargetBase, 1, kWidth, 2));
    // The second field adds 4 to the structure at bit 29, giving 5 for a second field of structure
    // 1.
    EXPECT_EQ(w[11], 2u | 3u << 27 | 0x8000 | (4u | 1u) << 29);
    ASSERT_EQ(w.size(), 12u + 8);
    EXPECT_EQ(w[15] >> 28, 15u);
    // Address 3 in a picture two macroblocks wide is column 1, row 1.
    EXPECT_EQ(w[14], 0x206u | 1u << 16 | 1u << 24);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(w[16 + i], (i + 1) | static_cast<uint32_t>(static_cast<uint16_t>(-static_cast<int>(i) - 1)) << 16);
}

TEST_F(ExecuteTest, IdctFormLoadsTheProgramAndCountsCoefficients) {
    video->DecodeMode = VIDEO_MODE_MPEG2_IDCT;
    // The two records take different paths within one picture: the first carries coefficient
    // counts for its six blocks, the second a residual that the host has already transformed.
    MacroblockRecord idct{.address = 0, .type = 1, .snl = 0x4, .pattern = 0xFC0, .idctForm = true};
    const uint8_t counts[6] = {10, 3, 0, 64, 1, 2};
    std::memcpy(idct.coefficients, counts, 6);
    MacroblockRecord host{.address = 1, .type = 0x401, .snl = 0x8, .pattern = 0x0C0};
    ASSERT_EQ(Decode(Picture(2, 2, true), {idct, host}, 2), VIDEO_OK);
    ASSERT_EQ(commands.packets.size(), 2u);
    EXPECT_EQ(commands.packets[0].size(), 415u) << "the IDCT program first";
    const std::vector<uint32_t>& w = Packet();
    EXPECT_EQ(w[0], 0x90001D5Cu) << "no 0x9000288C word after the program";
    // Without the leading pair each set-up word sits two places earlier than in the other tests:
    // the picture word is word 9 and the first command starts at word 10. Bit 25 is set in this
    // mode.
    EXPECT_EQ(w[9], 2u | 1u << 25 | 1u << 27 | 0x8000 | 3u << 29);
    // The counts add up to 80 coefficients of 4 bytes, 320 bytes. (320 + 31) >> 4 is 21, and
    // clearing the lowest bit leaves 20, so the size is rounded up to whole 32-byte units.
    const uint32_t c = 4 * (10 + 3 + 0 + 64 + 1 + 2);
    EXPECT_EQ(w[10], 0x50020000u | (((c + 31) >> 4) & 0x1FFFE));
    EXPECT_EQ(w[11], ((kResidualBase + 0x100 + 0x10) / 4) | 0x40000000u);
    // Bit 10 of wMBtype keeps the host-residual form inside the IDCT mode.
    EXPECT_EQ(w[14], 0x50020018u);
    EXPECT_EQ(w[15], (kResidualBase + 0x100 + 0x20) / 4);
}

// ---- per-picture words

TEST_F(ExecuteTest, PerPictureWordsByPoolReferencesAndStructure) {
    // The forward reference lies in another pool than the backward one, so bit 28 must differ
    // between their words. All 18 combinations of residual pool, references and structure run on
    // the same surfaces.
    HAL_SURFACE* forward = MakeSurface(SURFACE_POOL_NONLOCAL, 0x01400000, kWidth, 32, 0x10000);
    HAL_SURFACE* backward = MakeSurface(SURFACE_POOL_LOCAL, 0x01800000, kWidth, 32, 0x10000);
    SetTarget(4, forward);
    SetTarget(5, backward);
    for (uint32_t pool : {2u, 4u, 1u}) {
        for (bool references : {true, false}) {
            for (uint8_t structure : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message()
                             << "pool " << pool << " references " << references << " P " << int(structure));
                // The recordings are emptied for each combination, because the class list below is
                // compared as a whole.
                commands.packets.clear();
                commands.references.clear();
                residual->Pool = pool;
                DXVA_PictureParameters p = Picture(2, 2, false, structure);
                p.wForwardRefPictureIndex = references ? 4 : 8; // 8 and above count as missing
                p.wBackwardRefPictureIndex = references ? 5 : 0xFFFF;
                ASSERT_EQ(Decode(p, {{.address = 0, .type = 0x002, .pattern = 0xFC0}}, 1), VIDEO_OK);
                std::vector<uint32_t> expected = {0x9000288C, 0, 0x90001D5C, 0};
                std::vector<uint32_t> classes;
                // Pool 4 adds a register pair for the residual base, and its reference comes
                // before those of the surfaces. All later words move by two, so the command is
                // found through expected.size().
                if (pool == 4) {
                    expected.insert(expected.end(), {0x90021D00, kResidualBase | 1});
                    classes.push_back(55);
                }
                // A missing reference falls back to the target, including the target's own pool.
                HAL_SURFACE* f = references ? forward : target;
                HAL_SURFACE* b = references ? backward : target;
                expected.insert(expected.end(),
                                {0x90002020, ReferenceWord(GetSurfaceAttribute(f, 8), structure, kWidth, f->Pool),
                                 0x90002028, ReferenceWord(kTargetBase, structure, kWidth, 2), 0x90002024,
                                 ReferenceWord(GetSurfaceAttribute(b, 8), structure, kWidth, b->Pool), 0x90001D30,
                                 2u | 2u << 27 | 0x8000 | (structure & 3u) << 29});
                classes.insert(classes.end(), {56, 58, 57, 59});
                const std::vector<uint32_t>& w = Packet();
                ASSERT_GE(w.size(), expected.size());
                EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + expected.size()), expected);
                EXPECT_EQ(w[expected.size()] & 1u, pool != 2 ? 1u : 0u) << "word 0's pool bit";
                std::vector<uint32_t> seen;
                for (const auto& r : commands.references)
                    seen.push_back(r.driverClass);
                EXPECT_EQ(seen, classes);
            }
        }
    }
}

// ---- the motion-vector mask

TEST_F(ExecuteTest, MotionVectorMaskTruthTable) {
    // P is the picture structure, T the motion type, R the directions (1 forward, 2 backward), and
    // extra is added to the type word. Bit n of the mask selects vector n. The two groups differ:
    // for a frame picture with T = 2 and both directions, kind 12 takes vectors 0 and 1 (mask 3)
    // but kind 148 takes 0 and 2 (mask 5).
    struct Row {
        uint32_t kind, p, t, r;
        uint16_t extra;
        uint32_t mask;
    } rows[] = {
        // kinds 145, 148, 161, 162
        {148, 1, 0, 1, 0, 1},
        {148, 2, 2, 3, 0, 5},
        {148, 3, 2, 2, 0, 1},
        {148, 3, 2, 3, 0, 5},
        {148, 3, 1, 1, 0x1000, 1},
        {148, 3, 1, 3, 0x8000, 5},
        {148, 3, 1, 2, 0, 2},
        {148, 3, 1, 3, 0, 10},
        {148, 3, 0, 1, 0, 0},
        {148, 0, 2, 1, 0, 0},
        {162, 1, 1, 3, 0, 5},
        {145, 3, 1, 1, 0, 2},
        // other kinds
        {12, 1, 2, 1, 0, 5},
        {12, 2, 2, 2, 0, 10},
        {12, 1, 2, 3, 0, 15},
        {12, 2, 1, 2, 0, 2},
        {12, 1, 0, 1, 0, 3},
        {12, 3, 2, 3, 0, 3},
        {12, 3, 1, 1, 0, 5},
        {12, 3, 1, 2, 0, 10},
        {12, 3, 1, 3, 0, 15},
        {12, 3, 0, 1, 0, 11},
        {12, 0, 1, 1, 0, 0},
        {13, 3, 2, 1, 0, 1},
        // intra macroblocks take no vectors
        {12, 3, 2, 1, 1, 0},
        {148, 1, 2, 3, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " P " << row.p << " T " << row.t << " R " << row.r
                                        << " extra " << row.extra);
        // The record is packed from the same T and R that are passed as arguments, so both agree:
        // T 2 with R 3 gives type 0x206. The mask starts at 99, so a call that stores nothing
        // cannot pass.
        video->DecodeKind = row.kind;
        const auto record =
            orx_test::ControlRecords({{.type = static_cast<uint16_t>(row.t << 8 | row.r << 1 | row.extra)}}, false);
        uint32_t mask = 99;
        ASSERT_EQ(SelectMotionVectorMask(&hal, row.p, row.t, row.r, record.data(), &mask), VIDEO_OK);
        EXPECT_EQ(mask, row.mask);
    }
}

// For these kinds the four top pattern bits switch vectors off, bit 15 for vector 0 down to bit 12
// for vector 3. 0x7000 sets bits 14, 13 and 12, which removes vectors 1, 2 and 3 and leaves mask
// 1.
TEST_F(ExecuteTest, FourVectorMacroblocksOfKinds145And161) {
    struct Row {
        uint16_t pattern;
        uint32_t mask;
    } rows[] = {{0, 15}, {0x8000, 14}, {0x4000, 13}, {0x2000 | 0x1000, 3}, {0x8000 | 0x4000, 12}, {0x7000, 1}};
    for (uint32_t kind : {VIDEO_KIND_WMV9_B, VIDEO_KIND_VC1_B}) {
        video->DecodeKind = kind;
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " pattern " << row.pattern);
            const auto record =
                orx_test::ControlRecords({{.type = 0x20A, .pattern = row.pattern}}, false); // bit 3: four vectors
            uint32_t mask = 99;
            ASSERT_EQ(SelectMotionVectorMask(&hal, 3, 2, 1, record.data(), &mask), VIDEO_OK);
            EXPECT_EQ(mask, row.mask);
        }
    }
    // Other kinds ignore the four-vector bit.
    video->DecodeKind = VIDEO_KIND_WMV9_C;
    const auto record = orx_test::ControlRecords({{.type = 0x20A}}, false);
    uint32_t mask = 99;
    ASSERT_EQ(SelectMotionVectorMask(&hal, 3, 2, 1, record.data(), &mask), VIDEO_OK);
    // The mask is the usual one for a frame picture with T = 2 and forward motion, as in the truth
    // table.
    EXPECT_EQ(mask, 1u);
}

// ---- the macroblock loop

TEST_F(ExecuteTest, SkipRunsAreCutAtTheRightEdgeAndAtTheCount) {
    // Four columns: a run of 9 from column 2 stops at the last column.
    ASSERT_EQ(Decode(Picture(4, 2, true), {{.address = 2, .type = 1, .snl = 9u << 24, .pattern = 0xFC0}}, 2), VIDEO_OK);
    // Two commands of four words come out, for columns 2 and 3; a run must not wrap into the next
    // row.
    EXPECT_EQ(Packet().size(), 12u + 2 * 4);
    EXPECT_EQ(Packet()[12 + 4 + 2] >> 16 & 0xFF, 3u);
    // A run of 3 from column 0 of a buffer that holds two macroblocks emits two.
    commands.packets.clear();
    ASSERT_EQ(Decode(Picture(4, 2, true), {{.address = 0, .type = 1, .snl = 3u << 24, .pattern = 0xFC0}}, 2), VIDEO_OK);
    // The run of 3 would fit the four columns, so here the count alone ends it. This matters
    // because the reserved space is worked out from the count: 2 * 8 + 14 = 30 words.
    EXPECT_EQ(Packet().size(), 12u + 2 * 4) << "no command beyond the buffer's macroblock count";
    EXPECT_LE(Packet().size(), commands.reserved.back());
}

// An offset of 0x7F words is byte 0x1FC, well within the 0x800 bytes of data. That it disappears
// is therefore due to the zero pattern and not to a range check.
TEST_F(ExecuteTest, PatternCodeZeroAddressesTheStartOfTheResidualData) {
    ASSERT_EQ(Decode(Picture(2, 2, true), {{.address = 0, .type = 1, .snl = 0x7F, .pattern = 0}}, 1), VIDEO_OK);
    EXPECT_EQ(Packet()[13], (kResidualBase + 0x100) / 4);
    EXPECT_EQ(commands.references.back().offset, 0x100u);
    EXPECT_EQ(Packet()[15] & 0xFFF, 0u);
}

// The data is 0x100 bytes long and the second record asks for 0x41 * 4 = 0x104. The third record
// would be valid by itself but is not reached. The call still succeeds and kicks off what was
// built before the bad record.
TEST_F(ExecuteTest, AResidualOffsetBeyondTheDataEndsTheLoopAndCommitsTheRest) {
    ASSERT_EQ(Decode(Picture(2, 2, true),
                     {{.address = 0, .type = 1, .snl = 0x10, .pattern = 0xFC0},
                      {.address = 1, .type = 1, .snl = 0x41, .pattern = 0xFC0},
                      {.address = 2, .type = 1, .snl = 0x20, .pattern = 0xFC0}},
                     3, 0x100, 0x100),
              VIDEO_OK);
    EXPECT_EQ(Packet().size(), 12u + 4) << "only the first record";
    EXPECT_EQ(commands.kickoffs, 1u);
    // An address beyond the picture's macroblocks ends the loop too.
    commands.packets.clear();
    ASSERT_EQ(Decode(Picture(2, 2, true),
                     {{.address = 1, .type = 1, .pattern = 0xFC0}, {.address = 4, .type = 1, .pattern = 0xFC0}}, 2),
              VIDEO_OK);
    EXPECT_EQ(Packet().size(), 12u + 4);
}

// The decoder has to normalise what it receives, and must do so on its own copy. If it wrote to
// the application's buffer, submitting the same buffer twice would convert the size twice.
TEST_F(ExecuteTest, ApplicationBuffersAreLeftByteIdentical) {
    video->DecodeKind = VIDEO_KIND_VC1_B;
    video->DecodeMode = VIDEO_MODE_WMV9_B;
    DXVA_PictureParameters p = Picture(1280, 720, false);
    // This kind passes sizes in pixels. 1280 / 16 - 1 = 79 and 720 / 16 - 1 = 44 are the
    // macroblock values expected in the copy, while PictureSize keeps the pixels. Precision 20
    // becomes 12.
    p.wPicWidthInMBminus1 = 1279;
    p.wPicHeightInMBminus1 = 719;
    p.bMVprecisionAndChromaRelation = 20;
    HAL_SURFACE* pictureBuffer = MakeSurface(SURFACE_POOL_SYSTEM, 0, 64, 1, 64);
    std::memcpy(Memory(pictureBuffer), &p, sizeof p);
    const std::vector<uint8_t> pictureBefore(Memory(pictureBuffer), Memory(pictureBuffer) + 64);
    DECODE_BUFFER_REQUEST r{};
    r.Code = DXVA_BUFFER_PICTURE_PARAMETERS;
    r.DataSize = sizeof p;
    r.Surface = pictureBuffer;
    ASSERT_EQ(VideoDecodeExecute(&hal, &r), VIDEO_OK);
    ASSERT_EQ(VideoDecodeExecute(&hal, &r), VIDEO_OK);
    DXVA_PictureParameters copy;
    std::memcpy(&copy, video->PictureParameters, sizeof copy);
    EXPECT_EQ(copy.wPicWidthInMBminus1, 79u) << "rewritten once, on the copy";
    EXPECT_EQ(copy.wPicHeightInMBminus1, 44u);
    EXPECT_EQ(copy.bMVprecisionAndChromaRelation, 12u);
    EXPECT_EQ(video->PictureSize[0], 1280u);
    EXPECT_EQ(video->PictureSize[1], 720u);
    EXPECT_TRUE(std::equal(pictureBefore.begin(), pictureBefore.end(), Memory(pictureBuffer)));

    // Vector masking and pattern-0 clearing show in the words, never in the control buffer.
    MacroblockRecord mb{.address = 0, .type = 0x202, .snl = 0x10, .pattern = 0};
    // Masking to 14 bits turns both -1 (0xFFFF) and 0x7FFF into 0x3FFF, so the change is visible
    // in the packet and would also be visible in the control buffer if it were made there.
    mb.vectors[0] = {-1, 0x7FFF};
    const auto records = orx_test::ControlRecords({mb}, false);
    HAL_SURFACE* controlBuffer = MakeSurface(SURFACE_POOL_SYSTEM, 0, 64, 1, 64);
    std::memcpy(Memory(controlBuffer), records.data(), records.size());
    DECODE_BUFFER_REQUEST c{};
    c.Code = DXVA_BUFFER_MACROBLOCK_CONTROL;
    c.DataSize = static_cast<uint32_t>(records.size());
    c.MacroblockCount = 1;
    c.Surface = controlBuffer;
    ASSERT_EQ(VideoDecodeExecute(&hal, &c), VIDEO_OK);
    ASSERT_EQ(SubmitResidual(residual, 0, 0x100), VIDEO_OK);
    EXPECT_TRUE(std::equal(records.begin(), records.end(), Memory(controlBuffer)));
    const std::vector<uint32_t>& w = Packet();
    // The command's five words, then the picture word again.
    EXPECT_EQ(w[w.size() - 3], 0x3FFFu | 0x3FFFu << 16) << "14-bit components for precision 12";
    EXPECT_EQ(w[w.size() - 6], kResidualBase / 4 | 0xC0000000u) << "offset cleared, spatial bits set";
}

// ---- type handlers

TEST_F(ExecuteTest, QuantisationMatricesFollowTheLoadFlags) {
    // A matrix is loaded only when its flag is exactly 1; the value 2 does not count. Places 2 and
    // 3 fall back to matrices 0 and 1 when their own flag is not set, so flags 1, 1, 0, 1 fill the
    // places from matrices 0, 1, 0 and 3.
    struct Row {
        uint8_t flags[4];
        int source[4]; // which matrix of the buffer each place holds afterwards, -1 unchanged
    } rows[] = {
        {{1, 0, 0, 0}, {0, -1, 0, -1}},  {{0, 1, 0, 0}, {-1, 1, -1, 1}}, {{1, 1, 1, 1}, {0, 1, 2, 3}},
        {{2, 0, 1, 0}, {-1, -1, 2, -1}}, {{1, 1, 0, 1}, {0, 1, 0, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.flags[0]) << int(row.flags[1]) << int(row.flags[2])
                                        << int(row.flags[3]));
        // The fill makes an untouched place read as 0xEEEE. The entries are m * 100 + i, so entry
        // 7 names its source: 307 can only come from matrix 3.
        std::memset(video->QuantMatrices, 0xEE, sizeof video->QuantMatrices);
        DXVA_QmatrixData q{};
        std::memcpy(q.bNewQmatrix, row.flags, 4);
        for (uint32_t m = 0; m < 4; ++m)
            for (uint32_t i = 0; i < 64; ++i)
                q.Qmatrix[m][i] = static_cast<uint16_t>(m * 100 + i);
        ASSERT_EQ(Submit(DXVA_BUFFER_INVERSE_QUANTIZATION, &q, sizeof q), VIDEO_OK);
        for (uint32_t place = 0; place < 4; ++place) {
            const uint16_t expected =
                row.source[place] < 0 ? 0xEEEE : static_cast<uint16_t>(row.source[place] * 100 + 7);
            EXPECT_EQ(video->QuantMatrices[place][7], expected) << place;
        }
    }
    EXPECT_EQ(Submit(DXVA_BUFFER_INVERSE_QUANTIZATION, "short", 5), VIDEO_BAD_ARGUMENT);
}

TEST_F(ExecuteTest, DeblockingBufferOfAnIntraPictureWaitsForTheInLoopFlag) {
    video->DecodeKind = VIDEO_KIND_VC1_B;
    DXVA_PictureParameters p = Picture(2, 2, true);
    p.bPicDeblocked = 0x2;
    ASSERT_EQ(SubmitPicture(p), VIDEO_OK);
    // The picture parameters are submitted before each step and the packets are emptied after
    // that, so only what the deblocking buffer itself commits is counted.
    commands.packets.clear();
    const uint8_t flags[16] = {};
    ASSERT_EQ(Submit(DXVA_BUFFER_DEBLOCKING_CONTROL, flags, sizeof flags), VIDEO_OK);
    EXPECT_TRUE(commands.packets.empty()) << "the filter ran with the residual pass";
    // With the in-loop flag the buffer runs the filter pass (intra form).
    p.bBidirectionalAveragingMode = 0x08;
    ASSERT_EQ(SubmitPicture(p), VIDEO_OK);
    commands.packets.clear();
    ASSERT_EQ(Submit(DXVA_BUFFER_DEBLOCKING_CONTROL, flags, sizeof flags), VIDEO_OK);
    ASSERT_EQ(commands.packets.size(), 1u);
    // Six words are three register pairs.
    EXPECT_EQ(commands.packets[0].size(), 6u) << "the target word and two pass words";
    EXPECT_EQ(commands.packets[0][0], 0x90002028u);
    EXPECT_EQ(video->DecodeTarget, target);
    // Without bit 1 nothing runs, and nothing fails.
    p.bPicDeblocked = 0;
    ASSERT_EQ(SubmitPicture(p), VIDEO_OK);
    commands.packets.clear();
    ASSERT_EQ(Submit(DXVA_BUFFER_DEBLOCKING_CONTROL, flags, sizeof flags), VIDEO_OK);
    EXPECT_TRUE(commands.packets.empty());
}

// Each kind and structure has a neutral pair that must not flag the reference: (1, 0) for WMV9_B
// frames, (32, 0) for VC1_B frames and (8224, 0) for VC1_B fields, where 8224 is 0x2020, the 32
// repeated in both bytes. That is why 32 alone is flagged for a field. WMV9_C stays unflagged even
// with other values.
TEST_F(ExecuteTest, IntensityCompensationFlagForUnexpectedPairs) {
    struct Row {
        uint32_t kind;
        uint8_t structure;
        uint16_t fcodes, elements;
        bool flagged;
    } rows[] = {
        {VIDEO_KIND_WMV9_B, 3, 1, 0, false},        {VIDEO_KIND_VC1_B, 3, 32, 0, false},
        {VIDEO_KIND_VC1_B, 1, 8224, 0, false},      {VIDEO_KIND_VC1_B, 1, 32, 0, true},
        {VIDEO_KIND_WMV9_B, 3, 0x1234, 0x21, true}, {VIDEO_KIND_WMV9_C, 3, 0x1234, 0x21, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.kind << " " << row.fcodes << "," << row.elements);
        // Each row makes a new reference, so a flag set by an earlier row cannot be mistaken for
        // this row's result.
        HAL_SURFACE* reference = MakeSurface(SURFACE_POOL_LOCAL, 0x01400000, kWidth, 32, 0x10000);
        SetTarget(1, reference);
        video->DecodeKind = row.kind;
        DXVA_PictureParameters p = Picture(2, 2, false, row.structure);
        p.wForwardRefPictureIndex = 1;
        p.wBitstreamFcodes = row.fcodes;
        p.wBitstreamPCEelements = row.elements;
        ASSERT_EQ(SubmitPicture(p), VIDEO_OK);
        EXPECT_EQ(reference->IntensityCompensation != 0, row.flagged);
        if (row.flagged) {
            EXPECT_EQ(reference->IntensityScale, row.fcodes);
            EXPECT_EQ(reference->IntensityShift, row.elements);
        }
        EXPECT_EQ(StateWord(target) & 0x100, 0x100u) << "the decoded target is marked";
    }
}

// The picture needs 32 * 32 * 4 = 4096 bytes and the target offers 3968. The check has to come
// before any change to the target, so its state word must still be 0 after the refusal.
TEST_F(ExecuteTest, PictureLargerThanItsTargetIsRefused) {
    DXVA_PictureParameters p = Picture(2, 2, true);
    target->Size = 32 * 4 * 31; // one row short of 32 x 32 pixels
    EXPECT_EQ(SubmitPicture(p), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(target->Width, kWidth);
    EXPECT_EQ(StateWord(target), 0u);
    target->Size = 0x10000;
    EXPECT_EQ(SubmitPicture(p), VIDEO_OK);
    EXPECT_EQ(target->Width, 32u);
    EXPECT_EQ(target->Height, 32u);
}

TEST_F(ExecuteTest, BlendCombinationChecksItsIndices) {
    HAL_SURFACE* ayuv = MakeSurface(SURFACE_POOL_SYSTEM, 0, 16, 16, 1024);
    video->BufferSlots[DXVA_BUFFER_AYUV_PALETTE].Surfaces[0] = ayuv;
    video->BufferSlots[DXVA_BUFFER_AYUV_PALETTE].Stride = 64;
    video->ConfigurationType = 1;
    DXVA_BlendCombination b{};
    b.wPictureSourceIndex = 0;
    b.wBlendedDestinationIndex = 3; // no target there
    // Source coordinates are in sixteenths of a pixel: 16 is pixel 1, and 16 * 32 + 15 is 32 and
    // fifteen sixteenths.
    b.PictureSourceRect16thPel = {16, 32, 16 * 32 + 15, 16 * 32};
    b.PictureDestinationRect = {1, 2, 30, 31};
    EXPECT_EQ(Submit(DXVA_BUFFER_ALPHA_BLEND_COMBINATION, &b, sizeof b), VIDEO_BAD_ARGUMENT);
    b.wBlendedDestinationIndex = 8;
    EXPECT_EQ(Submit(DXVA_BUFFER_ALPHA_BLEND_COMBINATION, &b, sizeof b), VIDEO_BAD_ARGUMENT);
    // Both refusals, an empty target entry and an index past the targets, must come before the
    // copy pass is asked for.
    EXPECT_TRUE(DecodeDbl().copyPasses.empty());
    b.wBlendedDestinationIndex = 0;
    b.bWholePlaneAlpha = 0x80;
    ASSERT_EQ(Submit(DXVA_BUFFER_ALPHA_BLEND_COMBINATION, &b, sizeof b), VIDEO_OK);
    ASSERT_EQ(DecodeDbl().copyPasses.size(), 1u);
    const SUBSTREAM_BLEND_RECORD& r = DecodeDbl().copyPasses[0];
    EXPECT_EQ(r.Graphic, ayuv);
    EXPECT_EQ(r.GraphicStride, 64u);
    // Source and destination index are both 0, so picture and destination are the same surface.
    EXPECT_EQ(r.Picture, target);
    EXPECT_EQ(r.Destination, target);
    EXPECT_EQ(r.Alpha, 0x80u);
    EXPECT_EQ(r.Kind, 1u);
    EXPECT_EQ(video->DecodeTarget, target);
    // Neither graphic: nothing to blend.
    video->BufferSlots[DXVA_BUFFER_AYUV_PALETTE].Surfaces[0] = nullptr;
    EXPECT_EQ(Submit(DXVA_BUFFER_ALPHA_BLEND_COMBINATION, &b, sizeof b), VIDEO_OK);
    EXPECT_EQ(DecodeDbl().copyPasses.size(), 1u);
}

// Three things must be in place before a buffer leads to a cinematic request: the setting, a
// desktop with two paths and the mark on path 1. The kind then follows the picture type, 9 for
// intra, 10 for forward and 11 for backward prediction.
TEST_F(ExecuteTest, CinematicKindsAndAFailureTurnsTheModeOff) {
    settings.Words[DS_VKTDW_CinematicMode] = 1;
    gpu.Mode[0].HasMode = HW_DISPLAY_MODE_TWO_PATHS;
    gpu.DisplayPaths[1].Flags = 0x4; // unit 1 shows the cinematic picture
    struct Row {
        const char* what;
        uint8_t intra, backward;
        uint32_t kind;
    } rows[] = {{"intra", 1, 0, 9}, {"forward", 0, 0, 10}, {"backward", 0, 1, 11}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Emptied in each round, so that exactly one request per bitstream buffer can be required.
        DecodeDbl().cinematic.clear();
        DXVA_PictureParameters p = Picture(2, 2, row.intra != 0);
        p.bPicBackwardPrediction = row.backward;
        ASSERT_EQ(SubmitPicture(p), VIDEO_OK);
        ASSERT_EQ(Submit(DXVA_BUFFER_BITSTREAM, "bits", 4), VIDEO_OK);
        ASSERT_EQ(DecodeDbl().cinematic.size(), 1u);
        EXPECT_EQ(DecodeDbl().cinematic[0].Unit, 1u);
        EXPECT_EQ(DecodeDbl().cinematic[0].Kind, row.kind);
        EXPECT_EQ(DecodeDbl().cinematic[0].Surface, target);
        EXPECT_EQ(DecodeDbl().cinematic[0].X0, 0);
    }
    // A blend combination asks for kind 6 with the picture destination rectangle.
    DecodeDbl().cinematic.clear();
    HAL_SURFACE* ayuv = MakeSurface(SURFACE_POOL_SYSTEM, 0, 16, 16, 1024);
    video->BufferSlots[DXVA_BUFFER_AYUV_PALETTE].Surfaces[0] = ayuv;
    video->ConfigurationType = 1;
    DXVA_BlendCombination b{};
    b.PictureDestinationRect = {3, 4, 20, 21};
    ASSERT_EQ(Submit(DXVA_BUFFER_ALPHA_BLEND_COMBINATION, &b, sizeof b), VIDEO_OK);
    ASSERT_EQ(DecodeDbl().cinematic.size(), 1u);
    EXPECT_EQ(DecodeDbl().cinematic[0].Kind, 6u);
    EXPECT_EQ(DecodeDbl().cinematic[0].X0, 3);
    EXPECT_EQ(DecodeDbl().cinematic[0].Height, 21);
    // A failed update turns the mode off and is not reported; then no request is made.
    DecodeDbl().cinematicAnswer = 4;
    EXPECT_EQ(Submit(DXVA_BUFFER_BITSTREAM, "bits", 4), VIDEO_OK);
    EXPECT_EQ(settings.Words[DS_VKTDW_CinematicMode], 0u);
    DecodeDbl().cinematic.clear();
    EXPECT_EQ(Submit(DXVA_BUFFER_BITSTREAM, "bits", 4), VIDEO_OK);
    EXPECT_TRUE(DecodeDbl().cinematic.empty());
}

// ---- the WMV9/VC-1 motion-compensation pass

TEST_F(ExecuteTest, MotionCompensatedPassSplitsTheBackwardOnlyMacroblocks) {
    // Backward-only macroblocks cannot go out in buffer order: they follow in a second list, after
    // a block of constants. Type 0x202 is forward, 0x204 backward only and 0x206 both, so the
    // commands appear in the order 0, 2, 1.
    video->DecodeKind = VIDEO_KIND_WMV9_B;
    video->DecodeMode = VIDEO_MODE_WMV9_B;
    // Taken before the decode and compared at the end, so a work block that is not released shows
    // up as a higher count.
    const size_t live = plat::win32::HeapLiveBlocks(GetPrivateHeap());
    DXVA_PictureParameters p = Picture(2, 2, false);
    p.bPicBackwardPrediction = 1;
    p.bPicSpatialResid8 = 1;
    ASSERT_EQ(Decode(p,
                     {{.address = 0, .type = 0x202, .snl = 0x4, .pattern = 0x1},
                      {.address = 1, .type = 0x204, .snl = 0x8, .pattern = 0x2},
                      {.address = 2, .type = 0x206, .snl = 0xC, .pattern = 0x3}},
                     3),
              VIDEO_OK);
    const std::vector<uint32_t>& w = Packet();
    const uint32_t picture = 2u | 1u << 14 | 1u << 15 | 2u << 16 | 3u << 27 | 3u << 29;
    ASSERT_GE(w.size(), 10u);
    EXPECT_EQ(w[0], 0x90001D5Cu);
    EXPECT_EQ(w[8], 0x90001D30u);
    EXPECT_EQ(w[9], picture);
    // List 1: macroblocks 0 (forward) and 2 (both), each 4 words and its vectors (frame: masks 1 and 5).
    const size_t first = 10;
    EXPECT_EQ(w[first + 2] >> 16 & 0xFF, 0u);
    EXPECT_EQ(w[first + 3] >> 28, 1u);
    // Macroblock 0 has mask 1 and takes 4 + 1 words. Macroblock 2 has mask 5, two vectors, and
    // takes 4 + 2, so the constants start at word 10 + 5 + 6 = 21.
    const size_t second = first + 5;
    EXPECT_EQ(w[second + 2] >> 16 & 0xFF, 0u);
    EXPECT_EQ(w[second + 2] >> 24, 1u) << "macroblock 2 is row 1";
    EXPECT_EQ(w[second + 3] >> 28, 5u);
    const size_t constants = second + 6;
    EXPECT_EQ(w[constants], 0x927C2A00u);
    // The constant block is one header and 160 values, which puts the second list at word 21 + 161
    // = 182.
    const size_t backwardOnly = constants + 161;
    EXPECT_EQ(w[backwardOnly + 2] >> 16 & 0xFF, 1u) << "macroblock 1 in the second list";
    EXPECT_EQ(w[backwardOnly + 3] & 0xFFFF, 0x2u) << "kinds 145 and 161 keep the whole pattern code";
    EXPECT_EQ(w[w.size() - 2], 0x90001D30u);
    EXPECT_EQ(w.back(), picture);
    // The references at their final positions: the three surface words, then each command's residual word.
    ASSERT_EQ(commands.references.size(), 6u);
    // The references keep the macroblock order although the commands do not: macroblock 1's entry,
    // word 183, comes before macroblock 2's, word 16. Each must name the word's place in the
    // finished packet, or the wrong word would be patched.
    const uint32_t positions[] = {3, 5, 7, first + 1, backwardOnly + 1, second + 1}; // in macroblock order
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(commands.references[i].word, positions[i]) << i;
    EXPECT_EQ(w[backwardOnly + 1], (kResidualBase + 0x100 + 0x20) / 4) << "spatial bits clear for resid8 = 1";
    EXPECT_EQ(commands.kickoffs, 1u);
    // Decoding only sets this flag; the preparation runs later, when the surface is first read as
    // a reference, as the next test shows.
    EXPECT_EQ(target->NeedsPreparation, 1u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), live) << "both work blocks released";
}

TEST_F(ExecuteTest, MotionCompensatedIntraPictureRunsTheFilterPass) {
    video->DecodeKind = VIDEO_KIND_VC1_B;
    video->DecodeMode = VIDEO_MODE_WMV9_B;
    DXVA_PictureParameters p = Picture(32, 32, true); // this kind passes pixel sizes: 2 x 2 macroblocks
    p.bPicDeblocked = 0x2;
    ASSERT_EQ(Decode(p, {{.address = 0, .type = 1, .pattern = 0xFC0}}, 1), VIDEO_OK);
    ASSERT_EQ(commands.packets.size(), 3u) << "the decode programs, the pass, the filter pass";
    const std::vector<uint32_t>& filter = commands.packets[2];
    // The filter packet is three register pairs, the target and two passes; bits 23 and 24 tell
    // the passes apart, 0 and then 2.
    ASSERT_EQ(filter.size(), 6u);
    EXPECT_EQ(filter[0], 0x90002028u) << "the pass names its target";
    EXPECT_EQ(filter[3] >> 23 & 3, 0u);
    EXPECT_EQ(filter[5] >> 23 & 3, 2u);
    // A reference decoded earlier is prepared once before it is read.
    HAL_SURFACE* reference = MakeSurface(SURFACE_POOL_LOCAL, 0x01400000, kWidth, 32, 0x10000);
    // Set by hand in place of an earlier decode. The copy pass must come before the packets that
    // read the reference, and it clears the flag so that the next picture does not repeat it.
    reference->NeedsPreparation = 1;
    SetTarget(2, reference);
    p = Picture(32, 32, false);
    p.wForwardRefPictureIndex = 2;
    commands.packets.clear();
    ASSERT_EQ(Decode(p, {{.address = 0, .type = 0x202, .pattern = 0xFC0}}, 1), VIDEO_OK);
    ASSERT_EQ(commands.packets.size(), 3u);
    EXPECT_EQ(commands.packets[0].size(), 18u) << "the copy pass first";
    EXPECT_EQ(reference->NeedsPreparation, 0u);
}

// ---- failures

TEST_F(ExecuteTest, RefusedSpaceAndWorkBlocksAnswerFourWithNothingLeft) {
    // The picture and control buffers are accepted first, so every failure below belongs to the
    // residual step. That step can be tried again and again because a failed attempt leaves the
    // earlier buffers in place.
    SubmitPicture(Picture(2, 2, true));
    control = orx_test::ControlRecords({{.address = 0, .type = 1, .pattern = 0xFC0}}, true);
    ASSERT_EQ(Submit(DXVA_BUFFER_MACROBLOCK_CONTROL, control.data(), 16, 1), VIDEO_OK);
    commands.refuse = true;
    EXPECT_EQ(SubmitResidual(residual, 0, 0x100), VIDEO_NO_MEMORY);
    EXPECT_TRUE(commands.packets.empty());
    commands.refuse = false;

    video->DecodeKind = VIDEO_KIND_WMV9_B;
    video->DecodeMode = VIDEO_MODE_WMV9_B;
    const size_t live = plat::win32::HeapLiveBlocks(GetPrivateHeap());
    for (uint32_t n : {1u, 2u}) {
        SCOPED_TRACE(n);
        // The n-th allocation with this tag fails. With n = 2 the first work block already exists
        // and must be released, which the unchanged block count shows.
        PrivateHeapFailNthOfTag(TAG_VIDEO, n);
        EXPECT_EQ(SubmitResidual(residual, 0, 0x100), VIDEO_NO_MEMORY);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), live);
        EXPECT_TRUE(commands.packets.empty());
    }
    // Switches the injected failure off again, since it would otherwise reach allocations after
    // this test.
    PrivateHeapFailNthOfTag(TAG_VIDEO, 0);
}

// One request is reused and damaged in one respect at a time. Besides the answer, the slot must
// stay empty, because a refused surface that was stored would be used by a later decode.
TEST_F(ExecuteTest, BadDescriptionsAnswerTwoAndStoreNothing) {
    DECODE_BUFFER_REQUEST r{};
    r.Code = DXVA_BUFFER_PICTURE_PARAMETERS;
    EXPECT_EQ(VideoDecodeExecute(&hal, &r), VIDEO_BAD_ARGUMENT) << "neither surface nor data";
    HAL_SURFACE* s = MakeSurface(SURFACE_POOL_SYSTEM, 0, 64, 1, 64);
    r.Surface = s;
    r.BufferIndex = 1; // the slot's array has one entry
    EXPECT_EQ(VideoDecodeExecute(&hal, &r), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(video->BufferSlots[1].Surfaces[0], nullptr);
    r.BufferIndex = 0;
    r.Code = 40;
    EXPECT_EQ(VideoDecodeExecute(&hal, &r), VIDEO_BAD_ARGUMENT);
    // Records that do not fit their buffer or their surface.
    r.Code = DXVA_BUFFER_PICTURE_PARAMETERS;
    // The picture parameters take 44 bytes, so 43 is one short. With the right size, offset 32
    // ends at 76, past the surface's 64 bytes.
    r.DataSize = 43;
    EXPECT_EQ(VideoDecodeExecute(&hal, &r), VIDEO_BAD_ARGUMENT);
    r.DataSize = 44;
    r.DataOffset = 32;
    EXPECT_EQ(VideoDecodeExecute(&hal, &r), VIDEO_BAD_ARGUMENT) << "beyond the surface's 64 bytes";
    // A control buffer that holds fewer records than its count.
    ASSERT_EQ(SubmitPicture(Picture(2, 2, true)), VIDEO_OK);
    control = orx_test::ControlRecords({{.address = 0, .type = 1}}, true);
    // Accepted here although only one 16-byte record is present: count and size are compared when
    // the residual buffer starts the decode.
    ASSERT_EQ(Submit(DXVA_BUFFER_MACROBLOCK_CONTROL, control.data(), 16, 2), VIDEO_OK);
    EXPECT_EQ(SubmitResidual(residual, 0, 0x100), VIDEO_BAD_ARGUMENT);
    // 4000 + 0x100 = 4256, beyond the residual surface's 4096 bytes.
    EXPECT_EQ(SubmitResidual(residual, 4000, 0x100), VIDEO_BAD_ARGUMENT) << "residual data beyond its surface";
    EXPECT_TRUE(commands.packets.empty());
    // A missing residual surface answers 2, a missing target 5.
    DECODE_BUFFER_REQUEST d{};
    d.Code = DXVA_BUFFER_RESIDUAL_DIFFERENCE;
    d.Data = "x";
    EXPECT_EQ(VideoDecodeExecute(&hal, &d), VIDEO_BAD_ARGUMENT);
    // The control buffer is submitted again with a matching count, so that the missing target is
    // the only thing left to fail.
    ASSERT_EQ(Submit(DXVA_BUFFER_MACROBLOCK_CONTROL, control.data(), 16, 1), VIDEO_OK);
    DXVA_PictureParameters p = Picture(2, 2, true);
    p.wDecodedPictureIndex = 8;
    ASSERT_EQ(SubmitPicture(p), VIDEO_OK);
    EXPECT_EQ(SubmitResidual(residual, 0, 0x100), VIDEO_BLIT_FAILED);
}

// A surface of format 12346 is taken as the residual buffer and stored in that slot. Its fence is
// then asked: a valid marker that is not done gives answer 1.
TEST_F(ExecuteTest, WaitForTheResidualBufferAsksItsFence) {
    HAL_SURFACE* buffer = MakeSurface(SURFACE_POOL_LOCAL, 0, 16, 16, 256);
    buffer->Format = 12346;
    DECODE_IDLE_REQUEST r{0, buffer};
    video->TargetFences[0].Marker = SYNC_RECORD_MARKER;
    video->TargetFences[0].Done = 0;
    ASSERT_EQ(WaitDecodeTargetIdle(&hal, &r), VIDEO_OK);
    EXPECT_EQ(video->BufferSlots[DXVA_BUFFER_RESIDUAL_DIFFERENCE].Surfaces[0], buffer);
    EXPECT_EQ(r.Answer, 1u);
    // A fence without the valid marker counts as done: the answer stays.
    r.Answer = 7;
    video->TargetFences[0].Marker = 0;
    ASSERT_EQ(WaitDecodeTargetIdle(&hal, &r), VIDEO_OK);
    EXPECT_EQ(r.Answer, 7u);
    // Another surface is not the residual buffer.
    HAL_SURFACE* other = MakeSurface(SURFACE_POOL_LOCAL, 0, 16, 16, 256);
    DECODE_IDLE_REQUEST o{0, other};
    video->TargetFences[0].Marker = SYNC_RECORD_MARKER;
    video->TargetFences[0].Done = 0;
    ASSERT_EQ(WaitDecodeTargetIdle(&hal, &o), VIDEO_OK);
    EXPECT_EQ(o.Answer, 0u);
}

// ---- the IDCT program

// The engine's 24-bit float of a float, written from the format's definition.
uint32_t OwnFp24(double value) {
    // The result has the sign in bit 23, a 7-bit exponent with bias 63 and 16 mantissa bits.
    // Subtracting 64 moves the exponent from bias 127, values out of range are clamped to 0 or
    // 127, and the low 7 mantissa bits are cut off. 0.5 has exponent 126, so it becomes 62 and the
    // result is 0x3E0000.
    const float f = static_cast<float>(value);
    uint32_t b;
    std::memcpy(&b, &f, 4);
    if (b == 0)
        return 0;
    int32_t e = static_cast<int32_t>((b >> 23) & 0xFF) - 64;
    e = e < 0 ? 0 : e > 127 ? 127 : e;
    return (b >> 31) << 23 | static_cast<uint32_t>(e) << 16 | ((b >> 7) & 0xFFFF);
}

// The packet is 10 set-up words, 84 instructions of 4 words, one header and 68 constant words: 10
// + 336 + 1 + 68 = 415. Both chip types share this layout and differ in the field p and in the
// rounding constant.
TEST_F(ExecuteTest, IdctProgramUploadsItsInstructionsAndBasisConstants) {
    for (uint32_t chip : {HW_CHIP_SECOND_BIOS, HW_CHIP_FIRST_BIOS}) {
        SCOPED_TRACE(chip);
        commands.packets.clear();
        gpu.Head.ChipType = chip;
        const uint32_t p = chip == HW_CHIP_FIRST_BIOS ? 0 : 2;
        ASSERT_EQ(LoadIdctPixelProgram(&hal), VIDEO_OK);
        EXPECT_EQ(commands.reserved.back(), 415u);
        const std::vector<uint32_t>& w = commands.packets.back();
        ASSERT_EQ(w.size(), 415u);
        // Counts are stored less one at bit 18: 83 for the 84 instructions here, 335 for their 336
        // words in the header below.
        const uint32_t a = ((83u << 18) & 0x3FC0000) | 0x20;
        EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 10),
                  (std::vector<uint32_t>{0x900028E0, a, 0x90002888, 0x08822804, 0x900C28E0, a, 0, 0, 0,
                                         0x90003000 | (335u << 18)}));
        const uint32_t* program = &w[10];
        auto instruction = [&](uint32_t i) { return std::vector<uint32_t>(program + 4 * i, program + 4 * i + 4); };
        // Instruction 0: r8.x = dot(c0, input 0x08); instruction 4: r9.x = dot(c8, input 0x09).
        EXPECT_EQ(instruction(0),
                  (std::vector<uint32_t>{8u | p << 7 | 1u << 9, 0xE4007200u | 0x40 | p << 15 | 0x08u << 17,
                                         0x3801C800u | 0x40000 | 2, 0}));
        EXPECT_EQ(instruction(4)[1], 0xE4007200u | 0x48 | p << 15 | 0x09u << 17);
        EXPECT_EQ(instruction(8), (std::vector<uint32_t>{p << 7 | 0x41E00, 0xE4007218, 0x1001C864, 0}));
        // Group 3 takes inputs 0x0A/0x0B and the second half of the basis rows.
        EXPECT_EQ(instruction(27)[1], 0xE4007200u | 0x44 | p << 15 | 0x0Au << 17);
        EXPECT_EQ(instruction(35)[0], p << 7 | 0x41E00 | 3);
        // Four instructions that differ only in their index i, which appears in both of the first
        // two words.
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(instruction(36 + i),
                      (std::vector<uint32_t>{p << 7 | 0x1E00 | i, (0xE4007210 + i) | p << 15, 0xA805C800 | p, 0}));
        // r6: c4-c7 with r0, c12-c15 with r2; then the add and the rounding constant.
        EXPECT_EQ(instruction(60)[1], 0xE4007200u | 0x44 | p << 15 | 0x10u << 17);
        EXPECT_EQ(instruction(60)[2], 0x3801C800u | 0x40000 | p);
        EXPECT_EQ(instruction(64)[1], 0xE4007200u | 0x4C | p << 15 | 0x12u << 17);
        EXPECT_EQ(instruction(69), (std::vector<uint32_t>{p << 7 | 0x1E00 | 6, 0xE4007250 | p << 15,
                                                          p << 17 | 0x1001C800 | 22u << 2, 0}));
        EXPECT_EQ(instruction(81), (std::vector<uint32_t>{0x1F11, 0xE42A7214 | p << 15, 0xB805C800 | p, 0}));
        EXPECT_EQ(instruction(82), (std::vector<uint32_t>{0x1F12, 0xE42E7216 | p << 15, 0xB005C800 | p, 0}));
        // The constants: basis rows u by column i, then the rounding term.
        EXPECT_EQ(w[346], 0x910C2A00u);
        const uint32_t* c = &w[347];
        for (uint32_t i = 0; i < 8; ++i) {
            for (uint32_t u = 0; u < 8; ++u) {
                // The scale factors of an 8-point inverse cosine transform: 1 / sqrt(8) for the
                // constant term and 1/2 for the others.
                const double cu = u == 0 ? 1.0 / std::sqrt(8.0) : 0.5;
                const uint32_t expected = OwnFp24(cu * std::cos((2.0 * i + 1.0) * u * M_PI / 16.0));
                // Each position i uses two constants of four components: constant i for u 0 to 3
                // and constant i + 8 for u 4 to 7. For example, u = 5 at i = 2 is component 1 of
                // constant 10, word 41.
                EXPECT_EQ(c[4 * (i + 8 * (u / 4)) + u % 4], expected) << "u " << u << " x " << i;
            }
        }
        // The second chip type takes the plain integer 2 here, not a float; the same value fills
        // all four components.
        const uint32_t rounding = chip == HW_CHIP_FIRST_BIOS ? OwnFp24(1.0 / 512.0) : 2u;
        EXPECT_EQ(std::vector<uint32_t>(c + 64, c + 68), std::vector<uint32_t>(4, rounding));
    }
}

// Loading the program replaces pixel shader state that a 3D context believes is current, so both
// states must be marked, 160 before 159.
TEST_F(ExecuteTest, IdctProgramMarksThePixelShaderStatesForValidation) {
    CONTEXT_3D context{};
    hal.Current3D = &context;
    ASSERT_EQ(LoadIdctPixelProgram(&hal), VIDEO_OK);
    EXPECT_EQ(DecodeDbl().marks, (std::vector<uint32_t>{160, 159}));
    // The context is a local variable and ends with this body, before the fixture's TearDown runs,
    // so the pointer must not outlive it.
    hal.Current3D = nullptr;
}

// ---- application data at random

TEST_F(ExecuteTest, RandomBuffersNeverOverrunOrWriteTheApplicationsMemory) {
    // A fixed seed makes a failing iteration repeatable. Nothing is reset between iterations
    // except the recordings, so buffers accepted earlier stay in force and are combined with later
    // ones, mostly of another kind or mode.
    std::mt19937 random(0x5EED92);
    HAL_SURFACE* buffer = MakeSurface(SURFACE_POOL_SYSTEM, 0x03000000, 4096, 1, 4096);
    HAL_SURFACE* second = MakeSurface(SURFACE_POOL_NONLOCAL, 0x03800000, 64, 64, 512);
    const uint32_t kinds[] = {VIDEO_KIND_MPEG2_C, VIDEO_KIND_WMV9_B, VIDEO_KIND_VC1_B, VIDEO_KIND_VC1_C};
    const uint32_t modes[] = {VIDEO_MODE_MPEG2_MOCOMP, VIDEO_MODE_MPEG2_IDCT, VIDEO_MODE_WMV9_B};
    for (int iteration = 0; iteration < 3000; ++iteration) {
        video->DecodeKind = kinds[random() % 4];
        video->DecodeMode = modes[random() % 3];
        video->ConfigurationType = random() % 3;
        // Six bytes in seven are 0 to 3 and the rest are arbitrary. Small values get more records
        // past the first checks, so the deeper code runs as well.
        for (uint32_t i = 0; i < 4096; ++i)
            Memory(buffer)[i] = static_cast<uint8_t>(random() % 7 == 0 ? random() : random() % 4);
        const std::vector<uint8_t> before(Memory(buffer), Memory(buffer) + 4096);
        DECODE_BUFFER_REQUEST r{};
        r.Code = 1 + random() % 15; // the targets' slot is filled by the frame calls, not by buffers
        // About a third of the requests are steered to codes 1 to 3, so that the buffer types with
        // low codes meet each other more often.
        if (random() % 3 == 0)
            r.Code = 1 + random() % 3;
        r.BufferIndex = random() % 3 == 0 ? random() : random() % 2;
        // Offset, size and count are each plausible in half the cases and any 32-bit value
        // otherwise, which also covers sums that wrap around.
        r.DataOffset = random() % 2 ? random() % 4096 : random();
        r.DataSize = random() % 2 ? random() % 4096 : random();
        r.MacroblockCount = random() % 2 ? random() % 300 : random();
        r.Stride = random();
        r.Surface = random() % 5 == 0 ? second : buffer;
        if (random() % 9 == 0)
            r.Surface = nullptr;
        // The answer is ignored on purpose, since most requests deserve a refusal. What counts is
        // that the call returns and the application's bytes are unchanged.
        VideoDecodeExecute(&hal, &r);
        ASSERT_TRUE(std::equal(before.begin(), before.end(), Memory(buffer))) << "iteration " << iteration;
        // Without this the recordings of 3000 iterations would pile up.
        commands.packets.clear();
        commands.references.clear();
        commands.reserved.clear();
    }
}

} // namespace
