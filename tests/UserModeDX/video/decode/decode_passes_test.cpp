// The engine passes beside the decoder: the present-path waits, the loop-filter pass in its program and intra
// forms, the reference copy pass and the CPU padding of partial macroblocks over the macroblock-tiled layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/video/decode_programs.h"
#include "UserModeDX/video/video_services.h"
#include "decode_fixture.h"

namespace {

using orx_test::DecodeTest;

// ---- present hooks

TEST_F(DecodeTest, VBlankWaitWritesOneWordForThePath) {
    ASSERT_EQ(EmitWaitForVBlank(&hal, 0), VIDEO_OK);
    ASSERT_EQ(EmitWaitForVBlank(&hal, 1), VIDEO_OK);
    // Path 7 gives the same word as path 1: path 0 has its own word and the other numbers tried
    // here share the second one.
    ASSERT_EQ(EmitWaitForVBlank(&hal, 7), VIDEO_OK);
    EXPECT_EQ(commands.Words(), (std::vector<uint32_t>{0x64000000, 0x62000000, 0x62000000}));
    EXPECT_EQ(commands.reserved, (std::vector<uint32_t>{1, 1, 1}));
    // A refused reservation must come back as an error with the packet count still at the three
    // from above.
    commands.refuse = true;
    EXPECT_EQ(EmitWaitForVBlank(&hal, 0), VIDEO_NO_MEMORY);
    EXPECT_EQ(commands.packets.size(), 3u);
}

TEST_F(DecodeTest, PresentWaitFollowsThePathThatShowsTheSource) {
    // Each row sets which path shows the source and the flags of the first two paths. With two
    // paths, a mark on path 0 moves the wait to path 1, hence 0x62000000 for source path 0. An
    // empty list means that no word is written.
    struct Row {
        const char* what;
        bool twoPaths;
        uint32_t sourcePath;
        uint32_t flags0, flags1;
        std::vector<uint32_t> words;
    } rows[] = {
        {"path 0", false, 0, 0, 0, {0x64000000}},
        {"path 1", false, 1, 0, 0, {0x62000000}},
        {"one path, marked: no wait", false, 0, HW_PATH_MARKED, 0, {}},
        {"two paths, marked path hands over", true, 0, 0x4, 0, {0x62000000}},
        {"two paths, both marked: no word", true, 1, 0x8, 0x4, {}},
        {"a path beyond the adapter's", false, 5, 0, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Words() joins the packets of the whole test, so they are dropped before each row.
        commands.packets.clear();
        gpu.Mode[0].HasMode = row.twoPaths ? HW_DISPLAY_MODE_TWO_PATHS : 1;
        gpu.OverlaySource[0].DisplayPath = row.sourcePath;
        gpu.DisplayPaths[0].Flags = row.flags0;
        gpu.DisplayPaths[1].Flags = row.flags1;
        // The result is VIDEO_OK in the rows without a word too, even for path 5: having nothing
        // to wait for is no error.
        EXPECT_EQ(EmitPresentVBlankWait(&hal), VIDEO_OK);
        EXPECT_EQ(commands.Words(), row.words);
    }
}

TEST_F(DecodeTest, GpuOverlaysDrawNothingWithoutAnAdapterSharedRecord) {
    // The fixture leaves AdapterShared null. Even with the pending flag set, the call must succeed
    // without a packet or a blit.
    gpu.VideoFlags = HW_VIDEO_FLAG_OVERLAYS_PENDING;
    EXPECT_EQ(DrawGpuOverlays(&hal), VIDEO_OK);
    EXPECT_TRUE(commands.packets.empty());
    EXPECT_EQ(orx_test::DecodeDbl().blits, 0u);
}

// With an adapter-shared record the enabled GPU images are drawn onto the surface the display shows: only the
// active GPU's with single-GPU presentation, else GPU 0's and GPU 1's.
TEST_F(DecodeTest, GpuOverlaysDrawTheEnabledImagesOfTheChosenGpus) {
    HAL_SURFACE* front = MakeSurface(SURFACE_POOL_LOCAL, 0x00400000, 64, 64, 64 * 64 * 4);
    HAL_SURFACE* image[2] = {MakeSurface(SURFACE_POOL_LOCAL, 0x00500000, 8, 8, 8 * 8 * 4),
                             MakeSurface(SURFACE_POOL_LOCAL, 0x00600000, 8, 8, 8 * 8 * 4)};
    ADAPTER_SHARED_RECORD shared{};
    shared.FrontSurface = front;
    shared.DisplayWidth = shared.DisplayHeight = 64;
    // The image array has two entries, so this loop relies on LOAD_GRAPH_GPUS being no more than
    // 2.
    for (uint32_t g = 0; g < LOAD_GRAPH_GPUS; ++g) {
        LOAD_GRAPH_RECORD& graph = shared.LoadGraph[g];
        graph.Width = graph.Height = graph.ImageWidth = graph.ImageHeight = 8;
        graph.Image = image[g];
    }
    hal.Kind = HAL_CONTEXT_KIND_SHARED;
    hal.AdapterShared = &shared;
    struct Row {
        const char* what;
        uint32_t multiGpu, active;
        bool enabled0, enabled1;
        std::vector<const HAL_SURFACE*> drawn;
    } rows[] = {
        {"both GPUs", 0, 1, true, true, {image[0], image[1]}},
        {"both GPUs, GPU 0 disabled", 0, 0, false, true, {image[1]}},
        {"none enabled", 0, 0, false, false, {}},
        {"single GPU 1", 1, 1, true, true, {image[1]}},
        {"single GPU 0", 1, 0, true, true, {image[0]}},
        {"single GPU 1, disabled", 1, 1, true, false, {}},
        {"single GPU beyond the records", 1, 2, true, true, {}},
    };
    // The active GPU counts only when the multi-GPU flag is nonzero: the first row names GPU 1 and
    // still draws both images, while flag 1 with the same GPU draws just the second. Active GPU 2
    // has no record here and must draw nothing.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        orx_test::DecodeDbl().bltSources.clear();
        orx_test::DecodeDbl().bltTargets.clear();
        shared.MultiGpuFlag = row.multiGpu;
        shared.ActiveGpu = row.active;
        shared.LoadGraph[0].Enabled = row.enabled0;
        shared.LoadGraph[1].Enabled = row.enabled1;
        EXPECT_EQ(DrawGpuOverlays(&hal), VIDEO_OK);
        // The lists are compared in order, so GPU 0's image has to be drawn before GPU 1's.
        EXPECT_EQ(orx_test::DecodeDbl().bltSources, row.drawn);
        // Expects one target per drawn image, each the front surface, and an empty list where
        // nothing is drawn.
        EXPECT_EQ(orx_test::DecodeDbl().bltTargets, std::vector<const HAL_SURFACE*>(row.drawn.size(), front));
    }
    // Without a presented surface, or for a context of another kind, nothing is drawn.
    orx_test::DecodeDbl().bltSources.clear();
    // The last row left both images enabled, so with the flag back at 0 both would be drawn if
    // there were a front surface.
    shared.MultiGpuFlag = 0;
    shared.FrontSurface = nullptr;
    EXPECT_EQ(DrawGpuOverlays(&hal), VIDEO_OK);
    // The front surface is put back so that the context kind alone accounts for the next call
    // drawing nothing. The blit list is not cleared in between, so the check below covers both
    // calls.
    shared.FrontSurface = front;
    hal.Kind = 4;
    EXPECT_EQ(DrawGpuOverlays(&hal), VIDEO_OK);
    EXPECT_TRUE(orx_test::DecodeDbl().bltSources.empty());
    // The record lives on this test's stack, while TearDown still passes hal to
    // DestroyVideoContext, so the pointer must not outlive the body.
    hal.AdapterShared = nullptr;
}

// ---- loop filter and reference copy

class FilterPassTest : public DecodeTest {
protected:
    // Sets up the numbers the expected words are worked out from: target 3 at 0x00400000 and 752
    // pixels wide, control data at 0x00800000 + 0x40, and a predicted picture of 45 x 30
    // macroblocks. The tests then change single fields of p.
    void SetUp() override {
        DecodeTest::SetUp();
        target = MakeSurface(SURFACE_POOL_LOCAL, 0x00400000, 0x2F0, 16, 64);
        control = MakeSurface(SURFACE_POOL_SYSTEM, 0x00800000, 64, 1, 4096);
        SetTarget(3, target);
        DXVA_BUFFER_SLOT& slot = video->BufferSlots[DXVA_BUFFER_DEBLOCKING_CONTROL];
        slot.Surfaces[0] = control;
        slot.Index = 0;
        slot.DataOffset = 0x40;
        p = Picture(45, 30, false);
        p.wDecodedPictureIndex = 3;
    }
    // The passes read the parameters from the video context, so a change to p has no effect until
    // it is stored again.
    void Store() { std::memcpy(video->PictureParameters, &p, sizeof p); }

    HAL_SURFACE* target = nullptr;
    HAL_SURFACE* control = nullptr;
    DXVA_PictureParameters p{};
};

TEST_F(FilterPassTest, ProgramFormLoadsTheLoopFilterAndRunsFourPasses) {
    p.bPicBackwardPrediction = 1;
    Store();
    ASSERT_EQ(RunDecodeFilterPass(&hal), VIDEO_OK);
    ASSERT_EQ(commands.packets.size(), 1u);
    // The reservation is an upper bound: 172 dwords are asked for and 160 committed. Those are 10
    // head words, the program from word 10, the destination pair at 142 and four passes of four
    // words from 144.
    EXPECT_EQ(commands.reserved[0], 172u);
    const std::vector<uint32_t>& w = commands.packets[0];
    ASSERT_EQ(w.size(), 160u);
    const std::vector<uint32_t> head = {0x900028E0, 0x20, 0x90002888, 0x08823800, 0x900C28E0,
                                        0x20,       0,    0x00800000, 0,          0x920C3000};
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 10), head);
    // The expected program is composed by the driver's own function, so this part checks that the
    // pass embeds it whole and at the right place, not what its instructions are.
    NATIVE_PS_INSTR program[DECODE_PROGRAM_MAX_INSTRUCTIONS] = {};
    ASSERT_EQ(ComposeDecodeProgram(DECODE_D_LOOP_FILTER, program), LOOP_FILTER_PROGRAM_INSTRUCTIONS);
    EXPECT_EQ(std::memcmp(program, &w[10], LOOP_FILTER_PROGRAM_WORDS * 4), 0) << "program D";
    // Destination: address / 512, frame field bits 2, width 0x2F0 & 0x7F0 / 16, local memory.
    EXPECT_EQ(w[142], 0x90002028u);
    // 0x2000 for the address, 0x100000 for the field bits and 47 << 21 = 0x05E00000 for the width
    // give 0x05F02000. The width is that of the surface, 47 macroblocks, not the picture's 45.
    EXPECT_EQ(w[143], (0x00400000u >> 9) | 2u << 19 | (0x2F0u / 16) << 21);
    // M = 45 x 30 = 1350 macroblocks: k from the control surface in system memory.
    const uint32_t m = 1350;
    // Worked through: (6 * 1350 + 31) >> 4 = 508, or 0x1FC, and with the low bit 0x1FD. 1350 is
    // below 0x800, so the mask keeps it whole, and (0x546 | 0x2800) << 17 = 0x5A8C0000. Together k
    // is 0x5A8C01FD.
    const uint32_t k = 1u | (((6 * m + 31) >> 4) & 0x1FFFE) | ((m & 0x7FF) | 0x2800) << 17;
    // The byte address becomes a dword address, 0x00800040 >> 2 = 0x00200010, and the high bit
    // makes it 0x80200010.
    const uint32_t address = ((0x00800000u + 0x40) >> 2) | 0x80000000;
    // Height 30 above width 45 with the fixed bits gives 0x1C1E402D. The pass number is added at
    // bit 23, so pass 1 writes 0x1C9E402D and pass 3 writes 0x1D9E402D.
    const uint32_t e = 30u << 16 | 45u | 0x04004000 | 0x18000000;
    for (uint32_t pass = 0; pass < 4; ++pass) {
        SCOPED_TRACE(pass);
        const size_t at = 144 + 4 * pass;
        EXPECT_EQ(w[at], 0x90001D30u);
        EXPECT_EQ(w[at + 1], e | pass << 23);
        EXPECT_EQ(w[at + 2], k);
        EXPECT_EQ(w[at + 3], address);
    }
    // References: the destination (58) and the control address of each pass (59, at the data offset).
    ASSERT_EQ(commands.references.size(), 5u);
    EXPECT_EQ(commands.references[0].word, 143u);
    EXPECT_EQ(commands.references[0].surface, target);
    EXPECT_EQ(commands.references[0].driverClass, 58u);
    for (uint32_t pass = 0; pass < 4; ++pass) {
        // The address is the last word of each pass, at 147, 151, 155 and 159. It is written once
        // per pass, so each copy needs its own reference to be patched.
        EXPECT_EQ(commands.references[1 + pass].word, 147u + 4 * pass);
        EXPECT_EQ(commands.references[1 + pass].surface, control);
        EXPECT_EQ(commands.references[1 + pass].offset, 0x40u);
        EXPECT_EQ(commands.references[1 + pass].driverClass, 59u);
    }
}

TEST_F(FilterPassTest, IntraFormWritesTwoPassWords) {
    p.bPicIntra = 1;
    Store();
    ASSERT_EQ(RunDecodeFilterPass(&hal), VIDEO_OK);
    // The passes filter the target this buffer names itself (with its destination reference), never the one the
    // register holds from a buffer before.
    const uint32_t e = 30u << 16 | 45u | 0x04004000 | 0x08000000;
    // The same destination word as in the program form, 0x05F02000.
    const uint32_t targetWord = (0x00400000u >> 9) | 2u << 19 | (0x2F0u / 16) << 21;
    // Two passes numbered 0 and 2 give 0x0C1E402D and 0x0D1E402D. No control address is written,
    // which is why a single reference is expected below.
    EXPECT_EQ(commands.Words(),
              (std::vector<uint32_t>{0x90002028, targetWord, 0x90001D30, e, 0x90001D30, e | 2u << 23}));
    ASSERT_EQ(commands.references.size(), 1u);
    EXPECT_EQ(commands.references[0].word, 1u);
    EXPECT_EQ(commands.references[0].surface, target);
    EXPECT_EQ(commands.references[0].offset, 0u);
    EXPECT_EQ(commands.references[0].driverClass, 58u);
    // The in-loop kinds with bit 4 of the averaging mode take the program form even for intra pictures.
    video->DecodeKind = VIDEO_KIND_VC1_C;
    // 0x10 is bit 4 alone. The picture is still intra, so the 160 words expected below can come
    // only from the changed kind and averaging mode.
    p.bBidirectionalAveragingMode = 0x10;
    Store();
    commands.packets.clear();
    ASSERT_EQ(RunDecodeFilterPass(&hal), VIDEO_OK);
    EXPECT_EQ(commands.Words().size(), 160u);
}

TEST_F(FilterPassTest, MissingSurfacesAnswerFiveAndTwoWithNothingWritten) {
    // SetUp filled target 3 only, so index 9 finds no surface.
    p.wDecodedPictureIndex = 9;
    Store();
    EXPECT_EQ(RunDecodeFilterPass(&hal), VIDEO_BLIT_FAILED);
    p.wDecodedPictureIndex = 3;
    Store();
    // With a valid target again, the missing control surface is what the predicted picture fails
    // on, and it has an error code of its own.
    video->BufferSlots[DXVA_BUFFER_DEBLOCKING_CONTROL].Surfaces[0] = nullptr;
    EXPECT_EQ(RunDecodeFilterPass(&hal), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(RunReferenceCopyPass(&hal, nullptr, 0), VIDEO_BLIT_FAILED);
    EXPECT_TRUE(commands.packets.empty());
    commands.refuse = true;
    // The control surface is still missing here. The intra form does not need it, so the call gets
    // as far as the reservation and reports the refusal instead of a bad argument.
    p.bPicIntra = 1;
    Store();
    EXPECT_EQ(RunDecodeFilterPass(&hal), VIDEO_NO_MEMORY);
    EXPECT_TRUE(commands.packets.empty());
}

TEST_F(FilterPassTest, CopyPassWordAtFullAndHalfHeight) {
    struct Row {
        const char* what;
        uint32_t kind;
        uint8_t structure;
        uint32_t half;
        uint32_t height, fieldBits;
    } rows[] = {
        {"frame", VIDEO_KIND_WMV9_B, 3, 0, 30, 2},
        {"half height is only for kind 161", VIDEO_KIND_WMV9_B, 3, 1, 30, 2},
        {"kind 161 at half height", VIDEO_KIND_VC1_B, 3, 1, 15, 2},
        {"kind 161 top field", VIDEO_KIND_VC1_B, 1, 0, 30, 0},
        {"kind 161 bottom field", VIDEO_KIND_VC1_B, 2, 0, 30, 0},
        {"other kinds keep the field bits", VIDEO_KIND_WMV9_B, 2, 0, 30, 3},
    };
    // The half flag halves 30 rows to 15 for VIDEO_KIND_VC1_B and is ignored for
    // VIDEO_KIND_WMV9_B. Single fields of the first kind write field bits 0, while a bottom field
    // of the second writes 3.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        commands.packets.clear();
        commands.references.clear();
        video->DecodeKind = row.kind;
        video->PictureSize[0] = 720; // whole macroblocks: nothing to pad
        video->PictureSize[1] = 480;
        p.bPicStructure = row.structure;
        Store();
        ASSERT_EQ(RunReferenceCopyPass(&hal, target, row.half), VIDEO_OK);
        // The destination word is at index 15, which is the word the single reference must name.
        // The last word is 0x061E402D for 30 rows and 0x060F402D for 15.
        const std::vector<uint32_t> expected = {
            0x900028E0, 0x20,
            0x90002888, 0x08823800,
            0x900C28E0, 0x20,
            0,          0,
            0,          0x900C3000,
            0x00001F10, 0xE4037208,
            0x0045C802, 0,
            0x90002028, (0x00400000u >> 9) | row.fieldBits << 19 | (0x2F0u / 16) << 21,
            0x90001D30, 45u | 0x06004000 | row.height << 16};
        EXPECT_EQ(commands.Words(), expected);
        // One dword more is reserved than the 18 committed.
        EXPECT_EQ(commands.reserved.back(), 19u);
        ASSERT_EQ(commands.references.size(), 1u);
        EXPECT_EQ(commands.references[0].word, 15u);
        EXPECT_EQ(commands.references[0].driverClass, 58u);
    }
}

// ---- padding of partial macroblocks

// A picture of n x c macroblocks whose every byte holds its own position pattern.
class PaddingTest : public DecodeTest {
protected:
    // 120 + 4 = 124 columns and 68 + 4 = 72 rows. The interior is therefore columns 2 to 121 and
    // rows 2 to 69, which the tests write as kN - 3 and kC - 3.
    static constexpr uint32_t kN = 1920 / 16 + 4; // interior plus the two-macroblock border on each side
    static constexpr uint32_t kC = 1088 / 16 + 4;
    void SetUp() override {
        DecodeTest::SetUp();
        picture = MakeSurface(SURFACE_POOL_LOCAL, 0, kN * 16, kC * 16, kN * kC * MACROBLOCK_BYTES);
        uint8_t* m = Memory(picture);
        // 7 * 512 is a multiple of 256, so the first term alone would repeat the same bytes in
        // each macroblock. Adding the macroblock number, i >> 9, makes neighbours differ, so a
        // copy from the wrong macroblock shows.
        for (uint32_t i = 0; i < kN * kC * MACROBLOCK_BYTES; ++i)
            m[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        original.assign(m, m + kN * kC * MACROBLOCK_BYTES);
    }
    // Luma pixel (row r, column x) of macroblock (y, x) in the original and the padded picture.
    static uint32_t Luma(uint32_t my, uint32_t mx, uint32_t r, uint32_t col) {
        // Luma is four 8 x 8 blocks of 64 bytes: upper left, upper right, lower left, lower right.
        // Row 9, column 10 is in block 3, at 192 + 8 + 2 = 202 within the macroblock.
        return (my * kN + mx) * MACROBLOCK_BYTES + ((r / 8) * 2 + col / 8) * 64 + (r % 8) * 8 + col % 8;
    }
    static uint32_t Chroma(uint32_t my, uint32_t mx, uint32_t plane, uint32_t r, uint32_t col) {
        // The two chroma planes follow the 256 luma bytes as one 8 x 8 block each. Plane 1, row 3,
        // column 2 is at 256 + 64 + 24 + 2 = 346.
        return (my * kN + mx) * MACROBLOCK_BYTES + 256 + plane * 64 + r * 8 + col;
    }

    HAL_SURFACE* picture = nullptr;
    std::vector<uint8_t> original;
};

TEST_F(PaddingTest, A1080LineFrameRepeatsRowSevenOfTheLastMacroblockRow) {
    video->DecodeKind = VIDEO_KIND_VC1_B;
    video->PictureSize[0] = 1920;
    // 1080 is 67 * 16 + 8, so the last macroblock row has 8 valid luma lines and 4 valid chroma
    // lines. 1920 is a multiple of 16, so no column is padded.
    video->PictureSize[1] = 1080;
    DXVA_PictureParameters p = Picture(kN, kC, false);
    p.bPicExtrapolation = 1;
    std::memcpy(video->PictureParameters, &p, sizeof p);
    ASSERT_EQ(RunReferenceCopyPass(&hal, picture, 0), VIDEO_OK);
    const uint8_t* m = Memory(picture);
    const uint32_t lastRow = kC - 3;
    std::vector<uint8_t> expected = original;
    // Only interior columns are expected to change. The border macroblocks of the same row must
    // keep their bytes, which the comparison of the whole picture checks.
    for (uint32_t x = 2; x <= kN - 3; ++x) {
        for (uint32_t r = 8; r < 16; ++r)
            for (uint32_t col = 0; col < 16; ++col)
                expected[Luma(lastRow, x, r, col)] = original[Luma(lastRow, x, 7, col)];
        for (uint32_t plane = 0; plane < 2; ++plane)
            for (uint32_t r = 4; r < 8; ++r)
                for (uint32_t col = 0; col < 8; ++col)
                    expected[Chroma(lastRow, x, plane, r, col)] = original[Chroma(lastRow, x, plane, 3, col)];
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), m)) << "only the last interior row changes";
}

TEST_F(PaddingTest, PartialColumnRepeatsTheLastValidPixelOfEveryRow) {
    // The arguments are the valid luma columns, the valid luma rows and the enable flag. Five
    // valid columns leave 5 / 2 = 2 valid chroma columns, so luma repeats column 4 and chroma
    // column 1. Zero valid rows means that the last row is whole and is not padded.
    PadPartialMacroblocks(picture, 5, 0, 1);
    const uint8_t* m = Memory(picture);
    std::vector<uint8_t> expected = original;
    for (uint32_t y = 2; y <= kC - 3; ++y) {
        for (uint32_t r = 0; r < 16; ++r)
            for (uint32_t col = 5; col < 16; ++col)
                expected[Luma(y, kN - 3, r, col)] = original[Luma(y, kN - 3, r, 4)];
        for (uint32_t plane = 0; plane < 2; ++plane)
            for (uint32_t r = 0; r < 8; ++r)
                for (uint32_t col = 2; col < 8; ++col)
                    expected[Chroma(y, kN - 3, plane, r, col)] = original[Chroma(y, kN - 3, plane, r, 1)];
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), m));
}

// A VC-1 picture whose width is not a multiple of 16 (the application passes pixel sizes minus one): its
// macroblock count takes the partial last column, the copy pass covers it, and the reference's last interior
// column is completed from its last valid pixel. Expected values follow from the pixel size alone.
TEST_F(PaddingTest, PartialWidthOfAVc1PictureKeepsItsLastMacroblockColumn) {
    struct Row {
        uint32_t width, height;
    } rows[] = {{1912, 1088}, {1905, 1080}, {1919, 1073}};
    // The sizes leave remainders of 8, 1 and 15 columns and 0, 8 and 1 rows, which takes in a
    // whole last row and the single valid line or column. Each still makes 120 x 68 macroblocks,
    // so the same picture surface fits.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        // The row before has padded the picture in place, so its pattern is restored first.
        std::memcpy(Memory(picture), original.data(), original.size());
        commands.packets.clear();
        video->DecodeKind = VIDEO_KIND_VC1_B;
        SetTarget(0, picture);
        DXVA_PictureParameters p = Picture(1, 1, false);
        // Replaces the macroblock size from Picture with pixels minus one, for example 1911.
        // Submitting the picture is what turns this into a macroblock count.
        p.wPicWidthInMBminus1 = static_cast<uint16_t>(row.width - 1);
        p.wPicHeightInMBminus1 = static_cast<uint16_t>(row.height - 1);
        p.wDecodedPictureIndex = 0;
        p.bPicExtrapolation = 1;
        ASSERT_EQ(SubmitPicture(p), VIDEO_OK);
        // Rounds up: (1905 + 15) / 16 = 120, where plain division would give 119 and lose the
        // partial column.
        const uint32_t columns = (row.width + 15) / 16, rows16 = (row.height + 15) / 16;
        DXVA_PictureParameters stored;
        std::memcpy(&stored, video->PictureParameters, sizeof stored);
        EXPECT_EQ(stored.wPicWidthInMBminus1 + 1u, columns) << "the partial column counts";
        EXPECT_EQ(stored.wPicHeightInMBminus1 + 1u, rows16);

        // Drops whatever the submission wrote, so that the word positions below count from the
        // start of the copy pass.
        commands.packets.clear();
        ASSERT_EQ(RunReferenceCopyPass(&hal, picture, 0), VIDEO_OK);
        const std::vector<uint32_t> words = commands.Words();
        ASSERT_EQ(words.size(), 18u);
        EXPECT_EQ(words[16], 0x90001D30u);
        // 120 columns and 68 rows give 0x06444078.
        EXPECT_EQ(words[17], columns | 0x06004000u | rows16 << 16) << "the copy pass covers every column";

        // The reference: in the last interior column (n - 3) every luma row repeats pixel a - 1 from column a
        // on, and every chroma row pixel ca - 1 from column ca on, ca = a / 2 but at least 1 (one valid luma
        // column still makes chroma column 0 valid); the last interior row likewise repeats its last valid
        // pixel row.
        const uint32_t a = row.width % 16, b = row.height % 16;
        // Remainders of 8, 1 and 15 luma columns give 4, 1 and 7 valid chroma columns.
        const uint32_t ca = std::max(a / 2, 1u), cb = std::max(b / 2, 1u);
        std::vector<uint8_t> expected = original;
        const uint32_t lastColumn = kN - 3, lastRow = kC - 3;
        // The test for a nonzero remainder matters because a - 1 would wrap around for a picture
        // of whole macroblocks. The row loop below needs the same for b, which is 0 at height
        // 1088.
        for (uint32_t y = 2; y <= lastRow && a != 0; ++y) {
            for (uint32_t r = 0; r < 16; ++r)
                for (uint32_t col = a; col < 16; ++col)
                    expected[Luma(y, lastColumn, r, col)] = expected[Luma(y, lastColumn, r, a - 1)];
            for (uint32_t plane = 0; plane < 2; ++plane)
                for (uint32_t r = 0; r < 8; ++r)
                    for (uint32_t col = ca; col < 8; ++col)
                        expected[Chroma(y, lastColumn, plane, r, col)] =
                            expected[Chroma(y, lastColumn, plane, r, ca - 1)];
        }
        // Runs after the columns and reads from expected, so the corner macroblock repeats pixels
        // that are already padded. At 1905 x 1080 its last luma pixel ends up as the original
        // pixel in row 7, column 0.
        for (uint32_t x = 2; x <= lastColumn && b != 0; ++x) {
            for (uint32_t r = b; r < 16; ++r)
                for (uint32_t col = 0; col < 16; ++col)
                    expected[Luma(lastRow, x, r, col)] = expected[Luma(lastRow, x, b - 1, col)];
            for (uint32_t plane = 0; plane < 2; ++plane)
                for (uint32_t r = cb; r < 8; ++r)
                    for (uint32_t col = 0; col < 8; ++col)
                        expected[Chroma(lastRow, x, plane, r, col)] = expected[Chroma(lastRow, x, plane, cb - 1, col)];
        }
        const uint8_t* m = Memory(picture);
        // Differences are counted and checked once, as an expectation per byte could report
        // millions of failures.
        size_t wrong = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            wrong += expected[i] != m[i];
        EXPECT_EQ(wrong, 0u);
    }
}

// The border extension: seen as whole planes (luma 16 and chroma 8 pixels a macroblock), every pixel outside
// the picture proper takes the picture pixel nearest to it, coordinates clamped into the picture.
TEST_F(PaddingTest, BorderRepeatsTheNearestPicturePixel) {
    ExtendMacroblockBorder(picture);
    const uint8_t* m = Memory(picture);
    size_t wrong = 0, changed = 0;
    for (uint32_t plane = 0; plane < 3; ++plane) {
        const uint32_t size = plane == 0 ? 16 : 8;
        const uint32_t width = kN * size, height = kC * size;
        // Turns plane coordinates into the byte offset in the tiled layout, so the loops can treat
        // the picture as three flat planes.
        auto at = [&](uint32_t X, uint32_t Y) {
            return plane == 0 ? Luma(Y / 16, X / 16, Y % 16, X % 16) : Chroma(Y / 8, X / 8, plane - 1, Y % 8, X % 8);
        };
        for (uint32_t Y = 0; Y < height; ++Y) {
            for (uint32_t X = 0; X < width; ++X) {
                // Luma is 1984 pixels wide with the picture at 32 to 1951, so column 0 takes
                // column 32 and column 1983 takes column 1951. Inside the picture the clamp
                // changes nothing, so those pixels must stay as they were.
                const uint32_t sx = std::clamp(X, 2 * size, width - 2 * size - 1);
                const uint32_t sy = std::clamp(Y, 2 * size, height - 2 * size - 1);
                wrong += m[at(X, Y)] != original[at(sx, sy)];
                changed += m[at(X, Y)] != original[at(X, Y)];
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    // Shows that the border did differ beforehand, so the check above could not pass with no work
    // done.
    EXPECT_GT(changed, 0u);
    // The unused bytes 384-511 of every macroblock stay as they were.
    for (uint32_t i = 0; i < kN * kC; ++i)
        ASSERT_TRUE(std::equal(m + i * 512 + 384, m + i * 512 + 512, original.begin() + i * 512 + 384)) << i;

    // A picture too small for an interior is left alone.
    HAL_SURFACE* small = MakeSurface(SURFACE_POOL_LOCAL, 0, 4 * 16, 8 * 16, 4 * 8 * MACROBLOCK_BYTES);
    // Four macroblocks across, less two of border on each side, leave no interior column to copy
    // from.
    std::memset(Memory(small), 0x3C, 4 * 8 * MACROBLOCK_BYTES);
    ExtendMacroblockBorder(small);
    EXPECT_EQ(std::count(Memory(small), Memory(small) + 4 * 8 * MACROBLOCK_BYTES, 0x3C), 4 * 8 * MACROBLOCK_BYTES);
    // A null surface has to be accepted: the call must simply return.
    ExtendMacroblockBorder(nullptr);
}

// The single pass: the destination word with the field bits of the picture, then the pass word.
TEST_F(PaddingTest, SinglePassWritesTheDestinationAndThePassWord) {
    for (uint8_t structure : {1, 2, 3}) {
        SCOPED_TRACE(structure);
        commands.packets.clear();
        commands.references.clear();
        DXVA_PictureParameters p = Picture(45, 200, false, structure);
        std::memcpy(video->PictureParameters, &p, sizeof p);
        ASSERT_EQ(RunSingleSurfacePass(&hal, picture), VIDEO_OK);
        // Gives 1 for the top field, 3 for the bottom field and 2 for a frame.
        const uint32_t fieldBits = (structure != 1) << 1 | (structure != 3);
        const uint32_t width = (kN * 16) & 0x7F0;
        // The surface is at address 0, so only field bits and width make up the destination word:
        // 1984 / 16 = 124 columns, and 0x0F900000 for a frame. The height of 200 is cut to seven
        // bits, 200 & 0x7F = 72.
        EXPECT_EQ(commands.Words(), (std::vector<uint32_t>{0x90002028, fieldBits << 19 | (width / 16) << 21, 0x90001D30,
                                                           45u | 0x06004000 | (200u & 0x7F) << 16}));
        ASSERT_EQ(commands.references.size(), 1u);
        EXPECT_EQ(commands.references[0].word, 1u);
        EXPECT_EQ(commands.references[0].driverClass, 58u);
    }
    EXPECT_EQ(RunSingleSurfacePass(&hal, nullptr), VIDEO_BLIT_FAILED);
    // The surface is valid here, so the error comes from the refused reservation.
    commands.refuse = true;
    EXPECT_EQ(RunSingleSurfacePass(&hal, picture), VIDEO_NO_MEMORY);
}

TEST_F(PaddingTest, FieldPicturesAndDisabledCallsLeaveThePictureAlone) {
    video->DecodeKind = VIDEO_KIND_VC1_B;
    video->PictureSize[0] = 1912;
    video->PictureSize[1] = 1080;
    // 1912 x 1080 would need padding both ways as a frame. Structure 1 makes it a field, for which
    // the copy pass must leave the pixels alone.
    DXVA_PictureParameters p = Picture(kN, kC, false, 1);
    p.bPicExtrapolation = 1;
    std::memcpy(video->PictureParameters, &p, sizeof p);
    ASSERT_EQ(RunReferenceCopyPass(&hal, picture, 0), VIDEO_OK);
    // The last argument of 0 turns padding off despite the partial sizes. The comparison below
    // covers this call and the copy pass together.
    PadPartialMacroblocks(picture, 3, 3, 0);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), Memory(picture)));
}

} // namespace
