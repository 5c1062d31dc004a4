// The command-stream decoder: packets of every kind, the trailer check, truncated and unknown words, and the
// printed lines.
#include <gtest/gtest.h>

#include "shared/command_words.h"
#include "shared/identifiers.h"
#include "support/check_trailer.h"
#include "tools/lib/command_stream.h"

namespace {

using namespace orx_tools;

using orx_test::WithCheckTrailer;

TEST(CommandStream, EveryKindOfPacketDecodesAsTheEngineReadsIt) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        std::vector<Packet> packets;
    };
    const Case cases[] = {
        {"register packet of three", {0x90081F1C, 1, 2, 3}, {RegistersPacket(0x1F1C, {1, 2, 3})}},
        {"one register", {0x90002888, 0x44}, {RegistersPacket(0x2888, {0x44})}},
        {"sync word with its wait amount", {0x97102069, 0}, {SyncPacket(453, 0)}},
        {"sync form of another register", {0x901C1FED, 7, 0xE0000000}, {SyncPacket(8, 7, 0x1FED), NopPacket()}},
        {"nop", {0xE0000000}, {NopPacket()}},
        {"fence, interrupt form", {0x38000000, 7}, {FencePacket(0, 7, true)}},
        {"fence, polling form", {0x30000005, 9}, {FencePacket(5, 9, false)}},
        {"dma from local memory", {0x80000010, 0x100000}, {DmaPacket(0x10, 0x100000, false)}},
        {"dma from the aperture", {0x88000008, 0x40}, {DmaPacket(8, 0x40, true)}},
        {"mixed",
         {0x90001F1C, 5, 0xE0000000, 0x38000000, 1},
         {RegistersPacket(0x1F1C, {5}), NopPacket(), FencePacket(0, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeCommandStream(c.words, false), c.packets);
        // The same packets with a trailer behind them.
        std::vector<Packet> expected = c.packets;
        const std::vector<uint32_t> buffer = WithCheckTrailer(c.words);
        expected.push_back(TrailerPacket(buffer));
        const std::vector<Packet> got = DecodeCommandStream(buffer, true);
        EXPECT_EQ(got, expected);
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(got.back().trailerValid);
    }
    const auto regs = DecodeCommandStream(std::vector<uint32_t>{0x90081F1C, 1, 2, 3}, false);
    EXPECT_EQ(regs[0].reg, 0x1F1Cu);
    EXPECT_EQ(regs[0].count, 3u);
    // The index-buffer draw is the command with one address word; a 0x2 header with reserved bits set is no
    // packet.
    const auto split = DecodeCommandStream(std::vector<uint32_t>{0x20400003, 0x500000}, false);
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].kind, PacketKind::Split);
    EXPECT_EQ(split[0].values, std::vector<uint32_t>{0x500000});
    const auto reserved = DecodeCommandStream(std::vector<uint32_t>{0x2AAA0001, 0x500000}, false);
    ASSERT_EQ(reserved.size(), 2u);
    EXPECT_EQ(reserved[0].kind, PacketKind::Unknown);
}

// 2D blit headers carry the size code of their pixels (bits 2-5): inline and memory sources of every code take
// their length; a code the engine has not, or a header with bit 0 set, is one unknown word.
TEST(CommandStream, EngineBlitHeadersWithSizeCodesTakeTheirLength) {
    struct Case {
        uint32_t header;
        std::vector<uint32_t> rest;
        PacketKind kind;
        size_t words;
    } cases[] = {
        {0x44CC0E64, {0, 4, 0, 0x00000003, 0, 0x00010008, 2, 7, 8}, PacketKind::Engine2D, 10},
        {0x44CC0E68, {0, 4, 0, 0x00000003, 0, 0x00010004, 1, 7}, PacketKind::Engine2D, 9},
        {0x44CC0E6C, {0, 16, 0, 0x00010002, 0, 0x00020004, 4, 1, 2, 3, 4}, PacketKind::Engine2D, 12},
        {0x44CC5E70, {0, 16, 0, 0x00000001, 0xF800, 0, 0x00010002, 2, 1, 2}, PacketKind::Engine2D, 11},
        {0x44CC0274, {0, 16, 0, 0x00010002, 0x80000001, 0x1001, 0x4002}, PacketKind::Engine2D, 8},
        {0x44CC0270, {0, 16, 0, 0x00010001, 1, 9}, PacketKind::Engine2D, 7},
        {0x44CC0E78, {0}, PacketKind::Unknown, 1},
        {0x44CC0E71, {0}, PacketKind::Unknown, 1},
    };
    for (const Case& k : cases) {
        std::vector<uint32_t> words = {k.header};
        words.insert(words.end(), k.rest.begin(), k.rest.end());
        words.push_back(0xE0000000);
        const std::vector<Packet> packets = DecodeCommandStream(words, false);
        ASSERT_FALSE(packets.empty()) << std::hex << k.header;
        EXPECT_EQ(packets[0].kind, k.kind) << std::hex << k.header;
        if (k.kind == PacketKind::Engine2D) {
            ASSERT_EQ(packets.size(), 2u) << std::hex << k.header;
            EXPECT_EQ(packets[1].offset, k.words) << std::hex << k.header;
            EXPECT_EQ(packets[1].kind, PacketKind::Nop);
        }
    }
}

// 2D packets print by field: the inline blit with its clip and key, the memory source, a fill.
TEST(CommandStream, EnginePacketsPrintTheirFields) {
    const std::vector<uint32_t> words = {0x44CC5E70, 0x00100001, 0x00050200, 0x00010002, 0x00020004, 0xF800,
                                         0x00010002, 0x00020003, 6,          1,          2,          3,
                                         4,          5,          6,          0x44CC0270, 0x00100000, 0x00010020,
                                         0x00040000, 0x00020008, 0x80000002, 0x00200081, 0x00008008, 0x44F0027C,
                                         0x00100000, 0x00000040, 0x00000000, 0x00010001};
    const std::vector<std::string> lines = FormatStream(words, false);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "00000  2d        0x44CC5E70 blit rop 0xCC size code 0x30, to aperture 0x00100000 pitch 512 "
                        "format 1 tiled, clip (2, 1)-(4, 2), key 0x0000F800, at (2, 1) 3 x 2, inline 6 dwords");
    EXPECT_EQ(lines[1], "00015  2d        0x44CC0270 blit rop 0xCC size code 0x30, to local 0x00100000 pitch 32 "
                        "format 1, at (0, 4) 8 x 2, from memory: 2 rows at 0x00200081 pitch 8 dwords, 8 per row");
    EXPECT_EQ(lines[2],
              "00023  2d        0x44F0027C fill rop 0xF0, to local 0x00100000 pitch 64 format 0, at (0, 0) 1 x 1");
}

// The draw, copy and 2D-engine packets take the length their header gives, as the miniport's intake reads them:
// the words after them decode as the packets they are.
TEST(CommandStream, DrawCopyAndEnginePacketsTakeTheLengthTheirHeaderGives) {
    std::vector<uint32_t> words = {
        0x10100003, 1,          2,         3, 4,          5,          6,          // three inline vertices of two dwords
        0x20000003, 0x00010000, 2,                                                // three 16-bit indices in two words
        0x21000002, 7,          8,                                                // two 32-bit indices
        0x20800003,                                                               // a sequential draw: nothing follows
        0x70000003, 0x1000,     0x2000,    0,                                     // a memory copy
        0x44000240, 0,          64,        0, 0x00040004, 0x80000000, 0x3000, 64, // a blit from memory
        0xA000000C, 0x69000000, 0xE0000000};
    // Surface copies: with the source origin, keyed, and one whose operation reads no source (no source origin).
    const std::vector<uint32_t> copy = {0x44CC0348, 0, 0, 0, 0, 0x00010002, 0, 0x00020002};
    const std::vector<uint32_t> keyed = {0x44CC5348, 0, 0, 0, 0, 0xF800, 0x00010002, 0, 0x00020002};
    const std::vector<uint32_t> noSource = {0x44AA0348, 0, 0, 0, 0, 0, 0x00020002, 0xE0000000};
    for (const std::vector<uint32_t>* part : {&copy, &keyed, &noSource})
        words.insert(words.end(), part->begin(), part->end());
    const std::vector<Packet> packets = DecodeCommandStream(words, false);
    const std::vector<PacketKind> kinds = {
        PacketKind::Draw,     PacketKind::Draw,     PacketKind::Draw,  PacketKind::Draw, PacketKind::Copy,
        PacketKind::Engine2D, PacketKind::Wait,     PacketKind::Flush, PacketKind::Nop,  PacketKind::Engine2D,
        PacketKind::Engine2D, PacketKind::Engine2D, PacketKind::Nop};
    ASSERT_EQ(packets.size(), kinds.size());
    const std::vector<uint32_t> offsets = {0, 7, 10, 13, 14, 18, 26, 27, 28, 29, 37, 46, 53};
    for (size_t k = 0; k < kinds.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(packets[k].kind, kinds[k]);
        EXPECT_EQ(packets[k].offset, offsets[k]);
    }
    // Inline vertices that run past the end are truncated, not read beyond it.
    const auto cut = DecodeCommandStream(std::vector<uint32_t>{0x10100003, 1, 2, 3}, false);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].kind, PacketKind::Truncated);
    EXPECT_EQ(cut[0].values, (std::vector<uint32_t>{1, 2, 3}));
}

// The widest fields: a register packet of 1,024 values (count field 0x3FF) and fence slots past 255. A packet
// read with fewer count bits would end early and the words after it would decode as other packets.
TEST(CommandStream, TheWidestCountAndSlotFieldsDecodeWhole) {
    constexpr uint32_t kMaxRegisters = 1024;
    std::vector<uint32_t> values(kMaxRegisters);
    for (uint32_t k = 0; k < kMaxRegisters; ++k)
        values[k] = 0xC0DE0000u | k;
    std::vector<uint32_t> words = {REGISTER_PACKET | 0x3FFu << 18 | 0x1000};
    words.insert(words.end(), values.begin(), values.end());
    words.insert(words.end(), {0x30000000u | 300, 5, 0x38000000u | 1023, 6, NOP_COMMAND});

    const std::vector<Packet> packets = DecodeCommandStream(words, false);
    const std::vector<Packet> expected = {RegistersPacket(0x1000, values), FencePacket(300, 5, false),
                                          FencePacket(1023, 6, true), NopPacket()};
    ASSERT_EQ(packets.size(), expected.size());
    EXPECT_EQ(packets, expected);
    EXPECT_EQ(packets[0].header, 0x9FFC1000u);
    EXPECT_EQ(packets[0].count, kMaxRegisters);
    EXPECT_EQ(packets[0].reg, 0x1000u);
    EXPECT_EQ(packets[1].count, 300u); // the slot
    EXPECT_FALSE(packets[1].interrupt);
    EXPECT_EQ(packets[2].count, 1023u);
    EXPECT_TRUE(packets[2].interrupt);
    EXPECT_EQ(packets[3].offset, kMaxRegisters + 5);

    const std::vector<std::string> lines = FormatStream(words, false);
    ASSERT_EQ(lines.size(), kMaxRegisters / 4 + 3);
    EXPECT_EQ(lines[kMaxRegisters / 4 - 1],
              "                 0x1FF0 (PIXEL_CONTROL) = 0xC0DE03FC [COORDINATES 1], 0x1FF4 (PIXEL_THREAD_CONTROL) = "
              "0xC0DE03FD, 0x1FF8 (MEMORY_CONFIG) = 0xC0DE03FE, 0x1FFC (MEMORY_CONFIG_EXTRA) = 0xC0DE03FF");
    EXPECT_EQ(lines[kMaxRegisters / 4], "01025  fence     slot 300 = 0x00000005, polled");
    EXPECT_EQ(lines[kMaxRegisters / 4 + 1], "01027  fence     slot 1023 = 0x00000006, interrupt");
}

TEST(CommandStream, AChangedWordMakesTheTrailerInvalid) {
    const std::vector<uint32_t> buffer = WithCheckTrailer({0x90041F1C, 1, 2, 0xE0000000});
    EXPECT_TRUE(CheckTrailerValid(buffer));
    for (size_t i = 0; i < buffer.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint32_t> changed = buffer;
        changed[i] ^= 0x80;
        EXPECT_FALSE(CheckTrailerValid(changed));
        EXPECT_FALSE(DecodeCommandStream(changed, true).back().trailerValid);
    }
    EXPECT_FALSE(CheckTrailerValid(std::vector<uint32_t>{1, 2}));
}

TEST(CommandStream, PacketsThatRunPastTheEndAreTruncatedAndStrayWordsUnknown) {
    // A register packet of four values with only two before the trailer: it must not swallow the trailer.
    const std::vector<uint32_t> buffer = WithCheckTrailer({0x12345678, 0x900C1F1C, 1, 2});
    const auto packets = DecodeCommandStream(buffer, true);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].kind, PacketKind::Unknown);
    EXPECT_EQ(packets[0].header, 0x12345678u);
    EXPECT_EQ(packets[1].kind, PacketKind::Truncated);
    EXPECT_EQ(packets[1].offset, 1u);
    EXPECT_EQ(packets[1].values, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(packets[2].kind, PacketKind::Trailer);
    EXPECT_TRUE(packets[2].trailerValid);
    // A DMA command without its address at the end of a plain stream.
    const auto dma = DecodeCommandStream(std::vector<uint32_t>{0x80000004}, false);
    ASSERT_EQ(dma.size(), 1u);
    EXPECT_EQ(dma[0].kind, PacketKind::Truncated);
    EXPECT_TRUE(DecodeCommandStream(std::vector<uint32_t>{}, true).empty());
}

TEST(CommandStream, PrintedLinesNameTheRegistersAndTheTrailerState) {
    const std::vector<uint32_t> buffer =
        WithCheckTrailer({0x90042050, 0x80000007, 0x5, 0x97102069, 0, 0x88000008, 0x40, 0x38000001, 3});
    const std::vector<std::string> lines = FormatStream(buffer, true);
    const std::vector<std::string> expected = {
        "00000  regs      0x2050 (ENGINE_CONFIG) = 0x80000007, 0x2054 (ENGINE_CONFIG_EXTRA) = 0x00000005",
        "00003  sync      0x2069 (SYNC port) wait 453, data 0x00000000",
        "00005  dma       8 dwords from aperture 0x00000040",
        "00007  fence     slot 1 = 0x00000003, interrupt",
        "00009  trailer   " + std::string(),
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]);
    EXPECT_EQ(lines.back().rfind("00009  trailer   0x", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("(valid)"), std::string::npos);

    // A long packet continues four registers to a line.
    const std::vector<std::string> wrapped =
        FormatStream(std::vector<uint32_t>{0x90101F00, 1, 2, 3, 4, 5, 0xE0000000}, false);
    const std::vector<std::string> expectedWrapped = {
        "00000  regs      0x1F00 (VS_OUTPUTS) = 0x00000001 [WIDE_SETS 1], 0x1F04 (SCISSOR_TOP_LEFT) = 0x00000002 "
        "[LEFT 2], 0x1F08 (SCISSOR_BOTTOM_RIGHT) = 0x00000003 [RIGHT 3], 0x1F0C (SCISSOR_RIGHT) = 0x00000004",
        "                 0x1F10 (SCISSOR_BOTTOM) = 0x00000005",
        "00006  nop       0xE0000000",
    };
    EXPECT_EQ(wrapped, expectedWrapped);
}

// The registers of the fetch, the streams, the scissor, the clip planes, the targets, the depth range and the
// sync packets are named; the semaphore wait says what it waits for.
TEST(CommandStream, FetchTargetViewportAndSyncRegistersAreNamed) {
    const struct {
        uint32_t reg;
        const char* name;
    } cases[] = {
        {0x1A00, "VERTEX_FETCH"},
        {0x1C00, "VERTEX_SETUP"},
        {0x1C10, "STREAM_ADDRESS[0]"},
        {0x1C4C, "STREAM_ADDRESS[15]"},
        {0x1C50, "STREAM_STRIDES[0]"},
        {0x1C5C, "STREAM_STRIDES[3]"},
        {0x1C60, "FETCH_DESCRIPTORS[0]"},
        {0x1C88, "FETCH_DESCRIPTORS[10]"},
        {0x1C8C, ""},
        {0x1CBC, "SEMAPHORE_VALUE"},
        {0x1F04, "SCISSOR_TOP_LEFT"},
        {0x1F08, "SCISSOR_BOTTOM_RIGHT"},
        {0x1F0C, "SCISSOR_RIGHT"},
        {0x1F10, "SCISSOR_BOTTOM"},
        {0x1F1C, "SETUP"},
        {0x1F38, "CLIP_PLANE_X[0]"},
        {0x1F44, "CLIP_PLANE_X[1]"},
        {0x1F4C, "CLIP_PLANE_W[1]"},
        {0x1F7C, "CLIP_PLANE_W[5]"},
        {0x1F80, "DEPTH_BIAS"},
        {0x2040, "RENDER_TARGET"},
        {0x2044, "TARGET_CONTROL"},
        {0x2048, "DEPTH_BUFFER"},
        {0x204C, "DEPTH_FORMAT"},
        {0x2094, "PROGRESS_VALUE"},
        {0x2098, "PROGRESS_ADDRESS"},
        {0x28F4, "DEPTH_RANGE_FIXED_MIN"},
        {0x28F8, "DEPTH_RANGE_FIXED_MAX"},
        {0x1FF0, "PIXEL_CONTROL"},
        {0x1FF4, "PIXEL_THREAD_CONTROL"},
        {0x1FF8, "MEMORY_CONFIG"},
        {0x227C, "TEXTURE_BORDER[15]"},
        {0x2280, "TEXCOORD_DESCRIPTORS[0]"},
        {0x22CC, "TEXCOORD_DESCRIPTORS[19]"},
        {0x22D0, "TEXTURE_FEATURE"},
        {0x22E0, "SAMPLER_SWIZZLE[0]"},
        {0x22FC, "SAMPLER_SWIZZLE[7]"},
        {0x28DC, ""},
        {0x28E0, "PIXEL_PHASE[0]"},
        {0x28EC, "PIXEL_PHASE[3]"},
        {0x28F0, ""},
        {0x2A00, "PS_CONSTANT_X[0]"},
        {0x2A1C, "PS_CONSTANT_W[1]"},
        {0x2DF8, "PS_CONSTANT_Z[63]"},
        {0x2E00, ""},
        {0x3000, "PS_INSTRUCTION_WORD0[0]"},
        {0x3034, "PS_INSTRUCTION_WORD1[3]"},
        {0x3FFC, "PS_INSTRUCTION_WORD3[255]"},
        {0x18190, "OVERLAY_CONTROL"},
        {0x18184, "OVERLAY0_KEY_HIGH"},
        {0x1818C, "OVERLAY1_KEY_LOW"},
        {0x181BC, "OVERLAY1_START"},
        {0x181D4, "OVERLAY0_FLIP_CONTROL"},
        {0x18210, "OVERLAY1_WINDOW_SIZE"},
        {0x181A0, "OVERLAY0_HORIZONTAL_SCALE"},
        {0x181E4, "OVERLAY0_COLOUR_MATRIX2"},
        {0x181F0, "OVERLAY1_COLOUR_MATRIX0"},
        {0x18214, ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(RegisterName(k.reg), k.name) << std::hex << k.reg;
    const std::vector<std::string> lines =
        FormatStream(std::vector<uint32_t>{0x90001CBC, 0x1000, 0xA000000C, 0x90002094, 7, 0x90002098, 0x8407}, false);
    const std::vector<std::string> expected = {
        "00000  regs      0x1CBC (SEMAPHORE_VALUE) = 0x00001000",
        "00002  wait      0xA000000C semaphore, until it reaches 0x1CBC (SEMAPHORE_VALUE)",
        "00003  regs      0x2094 (PROGRESS_VALUE) = 0x00000007",
        "00005  regs      0x2098 (PROGRESS_ADDRESS) = 0x00008407 [WRITE 3, ADDRESS 8449]",
    };
    EXPECT_EQ(lines, expected);
    // An overlay flip: the in-order wait that marks it, the flip control and the tagged start address.
    const std::vector<std::string> flip =
        FormatStream(std::vector<uint32_t>{0x68000000, 0x900181D4, 0xA0000000, 0x900181D0, 0x10100000}, false);
    const std::vector<std::string> flipExpected = {
        "00000  flush     0x68000000 in-order wait (overlay flip marker)",
        "00001  regs      0x181D4 (OVERLAY0_FLIP_CONTROL) = 0xA0000000",
        "00003  regs      0x181D0 (OVERLAY0_START) = 0x10100000",
    };
    EXPECT_EQ(flip, flipExpected);
}

} // namespace

// Draw packets print their header fields, then each vertex on a line of its own (each dword in hex with its
// value as a float), or the indices; the index-buffer draw prints its count, index size and address.
// The pixel program's packets: the phase words with their fields (first instruction in quads, last, values
// carried in, fetches, flags) and the program one four-word instruction to a line.
TEST(CommandStream, PixelPhaseWordsShowTheirFieldsAndTheProgramOneInstructionPerLine) {
    // phase 0: first 0, last 2, carried 2, fetches 1, flags 0xA0; phase 1: first 4 (quad 1), last 5
    const uint32_t phase0 = 0u << 26 | 2u << 18 | 2u << 13 | 1u << 8 | 0xA0;
    const uint32_t phase1 = 1u << 26 | 5u << 18 | 0u << 13 | 3u << 8 | 0xB0;
    const std::vector<uint32_t> words = {0x900C28E0, phase0, phase1, 0x80, 0x80, 0x901C3000, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<std::string> lines = FormatStream(words, false);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "00000  regs      0x28E0 (PIXEL_PHASE[0]) = 0x000841A0 [FLAGS 160, RUNS 1, FETCHES 1, CARRIED 2, "
              "LAST 2], 0x28E4 (PIXEL_PHASE[1]) = 0x041403B0 [FLAGS 176, RUNS 1, FETCHES 3, LAST 5, "
              "FIRST_QUAD 1], 0x28E8 (PIXEL_PHASE[2]) = 0x00000080 [FLAGS 128], 0x28EC (PIXEL_PHASE[3]) = "
              "0x00000080 [FLAGS 128]");
    EXPECT_EQ(lines[1],
              "00005  regs      0x3000 (PS_INSTRUCTION_WORD0[0]) = 0x00000001, 0x3004 (PS_INSTRUCTION_WORD1[0]) = "
              "0x00000002, 0x3008 (PS_INSTRUCTION_WORD2[0]) = 0x00000003, 0x300C (PS_INSTRUCTION_WORD3[0]) = "
              "0x00000004");
    EXPECT_EQ(lines[2],
              "                 0x3010 (PS_INSTRUCTION_WORD0[1]) = 0x00000005, 0x3014 (PS_INSTRUCTION_WORD1[1]) = "
              "0x00000006, 0x3018 (PS_INSTRUCTION_WORD2[1]) = 0x00000007, 0x301C (PS_INSTRUCTION_WORD3[1]) = "
              "0x00000008");
}

TEST(CommandStream, DrawPacketsPrintTheirFieldsAndOneVertexPerLine) {
    const std::vector<uint32_t> words = {0x18000003 | 2u << 19,
                                         0x43A00000,
                                         0x3F800000,
                                         0xBF000000,
                                         0x00000000,
                                         0x3E800000,
                                         0x44800000, // 3 x 2
                                         0x2A000003,
                                         0x00010000,
                                         0x00000002, // 16-bit
                                         0x2B000002,
                                         70000,
                                         5,          // 32-bit
                                         0x2A800024, // sequential
                                         0x2A400100,
                                         0x00500000}; // buffer
    const std::vector<std::string> lines = FormatStream(words, false);
    const std::vector<std::string> expected = {
        "00000  draw      0x18100003 vertices, type 4, 3 x 2 dwords",
        "                 v0: 0x43A00000 (320) 0x3F800000 (1)",
        "                 v1: 0xBF000000 (-0.5) 0x00000000 (0)",
        "                 v2: 0x3E800000 (0.25) 0x44800000 (1024)",
        "00007  draw      0x2A000003 indices, type 5, 3 x 16-bit",
        "                 indices 0 1 2",
        "00010  draw      0x2B000002 indices, type 5, 2 x 32-bit",
        "                 indices 70000 5",
        "00013  draw      0x2A800024 sequential, type 5, 36 vertices",
        "00014  split     0x2A400100 index buffer, type 5, 256 x 16-bit indices at 0x00500000",
    };
    EXPECT_EQ(lines, expected);
}

// A picture's decode words as the macroblock decoder's pass writes them: the per-picture registers by name, then
// each macroblock command with its place, residual address in bytes, type, pattern word and the vectors its
// mask (bits 28-31 of the pattern word) appends; a command whose vectors run past the end is truncated.
TEST(CommandStream, MacroblockCommandsTakeTheirVectorsAndPrintTheirFields) {
    const std::vector<uint32_t> words = {0x90001D5C, 0,          0x90002028, 0x04100800, 0x90001D30, 0x0A008002,
                                         0x50020018, 0x40000400, 0x01000001, 0x00000FC0, 0x50020019, 0x00000480,
                                         0x00010002, 0x50000000, 0x00020001, 0x00040003, 0xE0000000};
    const std::vector<std::string> lines = FormatStream(words, false);
    const std::vector<std::string> expected = {
        "00000  regs      0x1D5C (DECODE_RESET) = 0x00000000",
        // 0x2028: address / 512 in bits 0-18 (0x800), bit 20 the other field, the width in bits 21-27 (0x20).
        "00002  regs      0x2028 (DECODE_TARGET) = 0x04100800 [ADDRESS 2048, OTHER_FIELD 1, WIDTH 32]",
        // 0x1D30: the width in macroblocks in bits 0-6, bit 15 the decode form, bit 25 the IDCT residual, bits
        // 27-28 the picture type (1 intra).
        "00004  regs      0x1D30 (DECODE_PICTURE) = 0x0A008002 [WIDTH 2, DECODE_FORM 1, IDCT 1, TYPE 1]",
        "00006  mb        0x50020018 (0, 1) residual 0x00001000 idct, type 0x0001, pattern 0x00000FC0",
        "00010  mb        0x50020019 (1, 0) residual 0x00001200, type 0x0002, pattern 0x50000000, vectors 0x00020001 "
        "0x00040003",
        "00016  nop       0xE0000000",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(RegisterName(0x2020), "DECODE_FORWARD_REFERENCE");
    EXPECT_EQ(RegisterName(0x2024), "DECODE_BACKWARD_REFERENCE");
    EXPECT_EQ(RegisterName(0x1D00), "DECODE_RESIDUAL_BASE");
    const auto cut = DecodeCommandStream(std::vector<uint32_t>{0x50020018, 0, 0, 0xF0000000, 1, 2, 3}, false);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].kind, PacketKind::Truncated);
    const auto short3 = DecodeCommandStream(std::vector<uint32_t>{0x50020018, 0, 0}, false);
    ASSERT_EQ(short3.size(), 1u);
    EXPECT_EQ(short3[0].kind, PacketKind::Truncated);
}

// A palettised sub-picture as the video blit writes it: the picture's registers by name, the 0x1D24 writes around
// the blend, and the blend's fields: position, size, rows, the graphic's address and memory kind, its pitch in
// bytes and the dwords of a row. A blend cut short is truncated.
TEST(CommandStream, TheSubpictureBlendPrintsItsFields) {
    const std::vector<uint32_t> words = {0x90042008, 0x00104002, 0x00070200, 0x90001D24, 0,
                                         0x46CC006B, 0x00080010, 0x00040010, 0x80000004, 0x00200841,
                                         0x00100004, 0x90001D24, 0x00000003};
    const std::vector<std::string> lines = FormatStream(words, false);
    const std::vector<std::string> expected = {
        // 0x200C: the pitch in bytes in bits 0-15 (0x200), the format in bits 16-17 (3), bit 18 the tiled layout.
        "00000  regs      0x2008 (ENGINE2D_DESTINATION) = 0x00104002, 0x200C (ENGINE2D_DESTINATION_PITCH) = "
        "0x00070200 [PITCH 512, FORMAT 3, TILED 1]",
        "00003  regs      0x1D24 (ENGINE2D_BRACKET) = 0x00000000",
        "00005  blend     0x46CC006B sub-picture at (16, 8) 16 x 4, 4 rows from 0x00200840 kind 1 pitch 1024, 4 "
        "dwords a row",
        "00011  regs      0x1D24 (ENGINE2D_BRACKET) = 0x00000003",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(RegisterName(0x2010), "ENGINE2D_SOURCE");
    // The palette before it: one line per alpha level, the entries' colours with red and blue as loaded.
    std::vector<uint32_t> palette = {0x93FC2400};
    for (uint32_t a = 0; a < 16; ++a)
        for (uint32_t i = 0; i < 16; ++i)
            palette.push_back((a * 17) << 24 | (i == 1 ? 0x801000F0u : 0u));
    const std::vector<std::string> paletteLines = FormatStream(palette, false);
    ASSERT_EQ(paletteLines.size(), 17u);
    EXPECT_EQ(paletteLines[0],
              "00000  regs      0x2400 (SUBPICTURE_PALETTE[0]) 0x93FC2400, 16 alpha levels of 16 entries");
    EXPECT_EQ(
        paletteLines[1], std::string(17, ' ') + "alpha 0x00: 000000 1000F0" + [] {
            std::string rest;
            for (int k = 2; k < 16; ++k)
                rest += " 000000";
            return rest;
        }());
    EXPECT_EQ(paletteLines[16].substr(17, 11), "alpha 0xFF:");
    const auto cut = DecodeCommandStream(std::vector<uint32_t>{0x46CC006B, 0, 0, 0, 0}, false);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].kind, PacketKind::Truncated);
}

// The block copy after its surface set-up: the 2D surface registers by name, then the continuation with each
// triplet's source point, destination point and size; a run that is not whole triplets before the next header is
// no packet (its header is an unknown word).
TEST(CommandStream, TheBlockCopyPrintsEachTriplet) {
    const std::vector<uint32_t> words = {0x900C2008, 0x00001001, 0x00012000, 0x00002000, 0x00012000,
                                         0x44CC0048, 0x00030002, 0x00010005, 0x00020004, 0x00000000,
                                         0x00060000, 0x00010002, 0xE0000000};
    const std::vector<std::string> lines = FormatStream(words, false);
    const std::vector<std::string> expected = {
        // 0x200C: pitch 0x2000 bytes, format 1 (32-bit); 0x2014: the pitch in dwords from bit 12 (0x12), no dwords
        // per row below it.
        "00000  regs      0x2008 (ENGINE2D_DESTINATION) = 0x00001001, 0x200C (ENGINE2D_DESTINATION_PITCH) = "
        "0x00012000 [PITCH 8192, FORMAT 1], 0x2010 (ENGINE2D_SOURCE) = 0x00002000, 0x2014 (ENGINE2D_SOURCE_PITCH) = "
        "0x00012000 [PITCH_DWORDS 18]",
        "00005  2d        0x44CC0048 blit continued: (2, 3) to (5, 1) 4 x 2; (0, 0) to (0, 6) 2 x 1",
        "00012  nop       0xE0000000",
    };
    EXPECT_EQ(lines, expected);
    const auto uneven = DecodeCommandStream(std::vector<uint32_t>{0x44CC0048, 1, 2, 3, 4, 0xE0000000}, false);
    ASSERT_FALSE(uneven.empty());
    EXPECT_EQ(uneven[0].kind, PacketKind::Unknown);
}

namespace command_stream_test {
namespace {

// Vertex instruction words built from the instruction format (low word: destination 0-3, mask 4-7, output 8,
// relative selector 12-14, constant group 15-18, operand B's swizzle low bits 29-31; high word: operand B's swizzle
// high bits 0-4, negate 5, register 6-9, file 10-11; operand A's swizzle 12-19, negate 20, register 21-24, file
// 25-26; opcode 27-31), with files 0 inputs, 1 temporaries, 2 constants.
constexpr uint32_t kIdentitySwizzle = 0 << 6 | 1 << 4 | 2 << 2 | 3; // x, y, z, w
constexpr uint32_t VsLow(uint32_t dst, uint32_t mask, uint32_t relative, uint32_t swizzleB) {
    return dst | mask << 4 | relative << 12 | (swizzleB & 7u) << 29;
}
constexpr uint32_t VsHigh(uint32_t op, uint32_t fileA, uint32_t regA, bool negA, uint32_t swizzleA, uint32_t fileB,
                          uint32_t regB, uint32_t swizzleB) {
    return op << 27 | fileA << 25 | regA << 21 | uint32_t{negA} << 20 | swizzleA << 12 | fileB << 10 | regB << 6 |
           swizzleB >> 3;
}

} // namespace
} // namespace command_stream_test

// A vertex program upload prints one instruction to a line with its reading: the opcode, the destination with its
// written components, the sources with negation, relative constants and swizzles that are not x, y, z, w.
TEST(CommandStream, VertexProgramUploadsPrintOneInstructionPerLine) {
    using namespace command_stream_test;
    const uint32_t wzyx = 3 << 6 | 2 << 4 | 1 << 2 | 0;
    // mul r3.xz, -v1.wzyx, c[a0.x + 5]
    const uint32_t mulLow = VsLow(3, 0x5, 4, kIdentitySwizzle);
    const uint32_t mulHigh = VsHigh(1, 0, 1, true, wzyx, 2, 5, kIdentitySwizzle);
    // mov r0, v0
    const uint32_t movLow = VsLow(0, 0xF, 0, kIdentitySwizzle);
    const uint32_t movHigh = VsHigh(3, 0, 0, false, kIdentitySwizzle, 0, 0, kIdentitySwizzle);
    const std::vector<uint32_t> words = {
        REGISTER_PACKET | 5u << 18 | 0x1010, mulLow, mulHigh, movLow, movHigh, movLow, movHigh};
    const std::vector<std::string> lines = FormatStream(words, false);
    char mul[64];
    std::snprintf(mul, sizeof mul, "i2   %08X %08X  ", mulLow, mulHigh);
    const std::vector<std::string> expected = {
        "00000  regs      0x1010 (VS_INSTRUCTION_WORD0[2]) 3 vertex instructions",
        std::string(17, ' ') + mul + "mul r3.xz, -v1.wzyx, c[a0.x + 5]",
        std::string(17, ' ') + "i3   600000F0 1801B003  mov r0, v0",
        std::string(17, ' ') + "i4   600000F0 1801B003  mov r0, v0",
    };
    EXPECT_EQ(lines, expected);
}

// The words the drivers write print field by field, each word built here from the published bit positions: the
// hierarchical stencil's counting pass (0x1FE8), the depth control (0x1FD4) and the early compare (0x288C), the
// decoder's picture word (its decode and pass forms) and picture surfaces, the 2D pitches, the engine's idle
// control, dithering and the HDMI output's pixel repetition.
TEST(CommandStream, TheWordsTheDriversWritePrintEveryFieldByName) {
    struct Case {
        uint32_t reg, word;
        const char* text;
    };
    const Case cases[] = {
        {0x1FE8, 1u << 21 | 1u << 22 | 1u << 23 | 6u << 25 | 2u << 28,
         "HIER_STENCIL 1, TWO_SIDED 1, HIER_COMPARE 1, STENCIL_OP 6, BACK_STENCIL_OP 2"},
        {0x1FE8, 0x1234u | 5u << 15 | 3u << 23, "BLOCK 4660, BLOCKS_ACROSS 5, HIER_COMPARE 3"},
        {0x1FD4, 3u | 1u << 4 | 1u << 9 | 1u << 11 | 2u << 16,
         "FUNCTION 3, STENCIL_ALWAYS 1, DISCARD 1, STENCIL_KEEPS 1, HIER_PASS 2"},
        {0x288C, 3u << 16 | 1u << 18 | 1u << 19 | 1u << 22 | 1u << 23 | 3u << 29,
         "COMPRESSION 3, DEPTH_OUTPUT 1, DEPTH_BOUNDS 1, LEVEL2_DEPTH 1, DEPTH_WRITES 1, EARLY_FUNC 3"},
        {0x1D30, 45u | 36u << 16 | 3u << 29, "WIDTH 45, HEIGHT 36, STRUCTURE 3"},
        // The motion-compensation pass's picture word: bits 7-10 the vector precision byte (13: bits 1-2 give 2),
        // 11 four vectors, 12 16-bit residual, 14 and 15 set, bits 27-28 the type (2 forward), bits 29-31 the
        // second field (4) with the structure (2 the bottom field).
        {0x1D30, 45u | 13u << 7 | 1u << 11 | 1u << 12 | 1u << 14 | 1u << 15 | 36u << 16 | 2u << 27 | 6u << 29,
         "WIDTH 45, PRECISION 13, VECTOR_WIDTH 2, FOUR_VECTORS 1, WIDE_RESIDUAL 1, MOTION_FORM 1, DECODE_FORM 1, "
         "HEIGHT 36, TYPE 2, STRUCTURE 2, SECOND_FIELD 1"},
        // The loop-filter pass word of a backward-predicted picture (0x04004000 with the type 3 in bits 27-28) at
        // pass 3 (bits 23-24), and the copy pass word (0x06004000).
        {0x1D30, 45u | 36u << 16 | 0x04004000u | 0x18000000u | 3u << 23,
         "WIDTH 45, MOTION_FORM 1, HEIGHT 36, PASS 3, PASS_FORM 1, TYPE 3"},
        {0x1D30, 45u | 18u << 16 | 0x06004000u, "WIDTH 45, MOTION_FORM 1, HEIGHT 18, IDCT 1, PASS_FORM 1"},
        // 0x2888 bit 28 dithering, beside the fog source in bits 29-31; 0x8294 bits 31-30 the pixel repetition
        // (01 for the formats whose pixels go twice) beside the packet mode in bits 2-3.
        {0x2888, 1u << 28 | 5u << 29, "DITHER 1, FOG_SOURCE 5"},
        {REGISTER_DISPLAY_WINDOW | 0x8294, 0x40000000u | 1u << 2, "MODE 1, PIXEL_REPETITION 1"},
        {0x2020, 0x123u | 1u << 19 | 45u << 21 | 1u << 28, "ADDRESS 291, FIELD 1, WIDTH 45, MEMORY 1"},
        {0x2024, 7u | 1u << 20, "ADDRESS 7, OTHER_FIELD 1"},
        {0x200C, 4096u | 1u << 16 | 1u << 18, "PITCH 4096, FORMAT 1, TILED 1"},
        {0x2014, 64u | 256u << 12, "ROW_DWORDS 64, PITCH_DWORDS 256"},
        {0x1C08, 1u << 3, "IDLE_ENABLE 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegisterValueText(c.reg, c.word), c.text) << std::hex << c.reg;
    // The vertex set-up block a constant upload runs over: every register of it by name.
    const std::vector<std::string> lines =
        FormatStream(std::vector<uint32_t>{REGISTER_PACKET | 3u << 18 | 0x1C00, 0, 0, 8, 0}, false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "00000  regs      0x1C00 (VERTEX_SETUP) = 0x00000000, 0x1C04 (VERTEX_SETUP_EXTRA) = 0x00000000, "
              "0x1C08 (ENGINE_IDLE_CONTROL) = 0x00000008 [IDLE_ENABLE 1], 0x1C0C (STREAM_LEAD) = 0x00000000");
}

// A register of the file prints each field that is not 0 by its name, and a float register its value.
TEST(CommandStream, RegisterWordsPrintTheirFieldsAndFloats) {
    EXPECT_EQ(RegisterValueText(0x2888, 1u << 3 | 5u << 29), // flat shading, the fog source off
              "FLAT_SHADING 1, FOG_SOURCE 5");
    EXPECT_EQ(RegisterValueText(0x288C, 0x80u << 8 | 4u << 26), "ALPHA_REF 128, ALPHA_FUNC 4");
    EXPECT_EQ(RegisterValueText(0x204C, 0x00600100), "PITCH 256, DEPTH_WRITES 1, DEPTH_TEST 1");
    EXPECT_EQ(RegisterValueText(0x1F14, 0x3F000000), "0.5");  // the depth range's minimum
    EXPECT_EQ(RegisterValueText(0x1F88, 0xBFC00000), "-1.5"); // the line width
    EXPECT_EQ(RegisterValueText(0x0010, 0x40400000), "3");    // constant 1's x
    EXPECT_EQ(RegisterValueText(0x1C8C, 0x12345678), "");     // no register of the file
    EXPECT_EQ(RegisterValueText(0x2888, 0), "");
    const std::vector<std::string> lines =
        FormatStream(std::vector<uint32_t>{REGISTER_PACKET | 0x2888, 1u << 6}, // blend factor: the source alpha
                     false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "00000  regs      0x2888 (OUTPUT_CONTROL) = 0x00000040 [BLEND_FACTOR 1]");
}
