// The EDID queries against published EDID blocks and hand-made edge cases, and the three EDID blocks built for
// outputs without one, byte for byte. The BIOS gate and the resolution filter are recorded (doubles below).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "gate_double.h"
#include "miniport/cbios/edid_fixtures.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"
#include "support/kernel_fixture.h"

namespace {
// These three variables drive the unscripted path of CallCbios: a case sets the two answers, calls
// a block builder, then reads the log. g_gate becomes the function's return value, while
// g_tvStateAx is written into the packet, so a call that never happened and a call that failed can
// be tested apart.
ULONG g_tvStateAx = 0x004F; // what 0x4F14/0x0107 answers in AX
ULONG g_gate = 0;           // what the gate answers
std::vector<ULONG> g_gateCalls;
} // namespace

// The script is a function-local static, built on first use and shared by everything that calls
// Gate(), so whatever is set in it stays until it is changed.
orx_test::GateScript& orx_test::Gate() {
    static GateScript script;
    return script;
}

// The packet is copied into the log before its registers are overwritten, so the record holds the
// request and not the answer. A scripted gate returns early and leaves g_gateCalls untouched.
ULONG CallCbios(VIEW_EXTENSION*, CBIOS_REG_PACKET* packet) {
    orx_test::Gate().packets.push_back(*packet);
    if (orx_test::Gate().scripted) {
        packet->Eax = orx_test::Gate().ax;
        packet->Ecx = orx_test::Gate().ecx;
        return orx_test::Gate().status;
    }
    // Both selectors fit in one value: EAX 0x4F14 with BX 0x0107 is logged as 0x4F140107. The
    // upper half of EBX is masked off so that it cannot spill into the function number.
    g_gateCalls.push_back(packet->Eax << 16 | (packet->Ebx & 0xFFFF));
    packet->Eax = g_tvStateAx;
    return g_gate;
}
// Accepting every resolution makes the expected values below depend on the EDID bytes alone.
BOOLEAN IsAcceptedResolution(VIEW_EXTENSION*, ULONG) {
    return TRUE;
}

namespace {

// Width goes in the high 16 bits and height in the low 16, so 1280x1024 is 0x05000400. A height
// above 0xFFFF would run into the width.
constexpr ULONG Pack(ULONG w, ULONG h) {
    return w << 16 | h;
}

// Pads a fixture with zeros to the full 256 bytes. The fixture must not be longer than that, since
// the copy has no bound of its own.
std::array<UCHAR, 256> Block(const auto& fixture) {
    std::array<UCHAR, 256> b{};
    std::copy(fixture.begin(), fixture.end(), b.begin());
    return b;
}

// A block with only the header and EDID 1.3, the rest zero: pieces are put in by each case.
std::array<UCHAR, 256> Bare(UCHAR revision = 3) {
    std::array<UCHAR, 256> b{};
    const UCHAR header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(b.data(), header, 8);
    b[18] = 1, b[19] = revision;
    // Bytes 38 to 53 are the eight standard timing pairs, and 01 01 marks a pair as unused. A case
    // that wants a standard timing overwrites one pair and leaves the others out of play.
    for (int i = 38; i < 54; ++i) {
        b[i] = 0x01;
    }
    return b;
}
// The four 18-byte descriptors start at 54, 72, 90 and 108, so i must be 0 to 3. A list shorter
// than 18 bytes leaves the rest of the descriptor as it was, which is zero in a bare block.
void PutDescriptor(std::array<UCHAR, 256>& b, int i, std::initializer_list<UCHAR> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + 54 + 18 * i);
}

class ChildEdidTest : public orx_test::KernelTest {
protected:
    // view keeps a plain pointer to hw. Members are destroyed in reverse order, so declaring hw
    // first keeps it alive for as long as view exists.
    std::unique_ptr<HW_DEVICE_EXTENSION> hw = std::make_unique<HW_DEVICE_EXTENSION>();
    std::unique_ptr<VIEW_EXTENSION> view = std::make_unique<VIEW_EXTENSION>();
    void SetUp() override {
        KernelTest::SetUp();
        view->HwDeviceExtension = hw.get();
        // File-scope variables outlive a test, and the TV case ends with g_gate at 2. Without this
        // reset, a later test in the same process would start with a refusing gate.
        g_tvStateAx = 0x004F;
        g_gate = 0;
        g_gateCalls.clear();
    }
};

// ---------------------------------------------------------------- the queries

TEST_F(ChildEdidTest, PreferredTimingOfPublishedBlocks) {
    struct Case {
        const char* name;
        std::array<UCHAR, 256> edid;
        ULONG resolution, refresh;
        std::array<ULONG, 4> resolutions, refreshes;
    };
    // Transcribed from the blocks: the analog monitor's DTD BC 34 00 98 51 00 2A 40 is 135.00 MHz, 1280 + 408,
    // 1024 + 42 (75.0 Hz); the DVI monitor's 02 3A 80 18 71 38 2D 40 is 148.50 MHz, 1920 + 280, 1080 + 45 (60 Hz);
    // their other descriptors are display descriptors.
    const Case cases[] = {
        {"analog",
         Block(edid_fixtures::kEdidAnalogMonitor),
         Pack(1280, 1024),
         75,
         {Pack(1280, 1024), 0, 0, 0},
         {75, 0, 0, 0}},
        {"DVI",
         Block(edid_fixtures::kEdidDviMonitor),
         Pack(1920, 1080),
         60,
         {Pack(1920, 1080), 0, 0, 0},
         {60, 0, 0, 0}},
        {"HDMI monitor",
         Block(edid_fixtures::kEdidHdmiMonitor),
         Pack(1920, 1080),
         60,
         {Pack(1920, 1080), 0, 0, 0},
         {60, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start with values that no case expects, so a result that was not written
        // shows up. The 9s also check that unused list entries are set to zero, not merely left
        // alone.
        ULONG resolution = 1, refresh = 1;
        std::array<ULONG, 4> resolutions{9, 9, 9, 9}, refreshes{9, 9, 9, 9};
        EdidParseDetailedTimings(view.get(), c.edid.data(), &resolution, &refresh, resolutions.data(),
                                 refreshes.data());
        EXPECT_EQ(resolution, c.resolution);
        EXPECT_EQ(refresh, c.refresh);
        EXPECT_EQ(resolutions, c.resolutions);
        EXPECT_EQ(refreshes, c.refreshes);
    }
}

TEST_F(ChildEdidTest, PreferredTimingEdgeCases) {
    ULONG resolution = 0, refresh = 0;
    std::array<ULONG, 4> resolutions{}, refreshes{};
    // Only display descriptors: 1024x768 at 60.
    auto bare = Bare();
    // With every pixel clock zero there is no timing to take, and the answer falls back to
    // 1024x768 at 60.
    EdidParseDetailedTimings(view.get(), bare.data(), &resolution, &refresh, resolutions.data(), refreshes.data());
    EXPECT_EQ(resolution, Pack(1024, 768));
    EXPECT_EQ(refresh, 60u);
    // 1280x1024 at 60 (108 MHz, 1688 x 1066) first, 1600x1200 at 60 (162 MHz, 2160 x 1250) second: the first is
    // preferred and both entries are filled.
    auto two = Bare();
    // The clock is little-endian in 10 kHz units: 0x2A30 is 10800, or 108 MHz. The width takes its
    // high bits from the upper nibble of 0x51, giving 0x500 = 1280, and 108 MHz / (1688 x 1066)
    // rounds to 60.
    PutDescriptor(two, 0, {0x30, 0x2A, 0x00, 0x98, 0x51, 0x00, 0x2A, 0x40});
    PutDescriptor(two, 1, {0x48, 0x3F, 0x40, 0x30, 0x62, 0xB0, 0x32, 0x40});
    EdidParseDetailedTimings(view.get(), two.data(), &resolution, &refresh, resolutions.data(), refreshes.data());
    EXPECT_EQ(resolution, Pack(1280, 1024));
    EXPECT_EQ(refresh, 60u);
    EXPECT_EQ(resolutions, (std::array<ULONG, 4>{Pack(1280, 1024), Pack(1600, 1200), 0, 0}));
    EXPECT_EQ(refreshes, (std::array<ULONG, 4>{60, 60, 0, 0}));
    // Zero totals (a clock with nothing else) and an interlaced descriptor are passed over, without a division.
    auto odd = Bare();
    PutDescriptor(odd, 0, {0x01, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    // Bit 7 of the last byte, 0x9E, marks interlace. The active lines read 0x21C = 540, one field,
    // so taking this descriptor would report 1920x540.
    PutDescriptor(odd, 1, {0x01, 0x1D, 0x80, 0x18, 0x71, 0x1C, 0x16, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x9E});
    EdidParseDetailedTimings(view.get(), odd.data(), &resolution, &refresh, resolutions.data(), refreshes.data());
    EXPECT_EQ(resolution, Pack(1024, 768));
    // The arrays still held two entries from the call before, so this also shows that the lists
    // are cleared when nothing is found.
    EXPECT_EQ(resolutions, (std::array<ULONG, 4>{}));
}

TEST_F(ChildEdidTest, LargestModeAndTheAspectOfCodeZero) {
    ULONG largest = 0;
    EdidLargestMode(view.get(), Block(edid_fixtures::kEdidAnalogMonitor).data(), &largest);
    EXPECT_EQ(largest, Pack(1280, 1024)); // established 1280x1024, standard 81 80, the DTD
    EdidLargestMode(view.get(), Block(edid_fixtures::kEdidDviMonitor).data(), &largest);
    EXPECT_EQ(largest, Pack(1920, 1080)); // standard D1 C0 (16:9) and the DTD
    struct Case {
        UCHAR revision, first, second;
        ULONG largest;
    };
    // The first byte gives the width as (value + 31) x 8, so 0x81 = 129 gives 1280. The top two
    // bits of the second byte choose the aspect: 0x40 is 4:3 (960 lines), 0x80 is 5:4 (1024) and
    // 0xC0 is 16:9 (720).
    const Case cases[] = {
        {3, 0x81, 0x00, Pack(1280, 800)},  // code 0 is 16:10 from EDID 1.3 on
        {2, 0x81, 0x00, Pack(1280, 1280)}, // and 1:1 before
        {3, 0x81, 0x40, Pack(1280, 960)},  {3, 0x81, 0x80, Pack(1280, 1024)},
        {3, 0x81, 0xC0, Pack(1280, 720)},  {3, 0x01, 0x01, Pack(1024, 768)}, // unused pairs
        {3, 0x00, 0x00, Pack(1024, 768)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.revision) << " " << int(c.first) << " " << int(c.second));
        auto b = Bare(c.revision);
        b[38] = c.first, b[39] = c.second;
        // largest still holds the previous case's answer. Expecting 1280x960 right after 1280x1280
        // proves that each call starts afresh and does not keep the greater of the two.
        EdidLargestMode(view.get(), b.data(), &largest);
        EXPECT_EQ(largest, c.largest);
    }
}

TEST_F(ChildEdidTest, TimingMatchByDescriptorEstablishedAndStandardTimings) {
    const auto analog = Block(edid_fixtures::kEdidAnalogMonitor);
    auto only169 = Bare();
    only169[38] = 0xD1, only169[39] = 0xC0; // 1920x1080 at 60, 16:9
    auto only1610 = Bare();
    only1610[38] = 0x81, only1610[39] = 0x00; // 1280x800 at 60, 16:10
    auto only614C = Bare();
    // By plain arithmetic the low six bits of 0x4C are 12, which gives 60 + 12 = 72 Hz. The
    // expected match is 70 and not 72, so this pair has to be treated as a special code.
    only614C[38] = 0x61, only614C[39] = 0x4C; // the DMT's code of 1024x768 at 70 Hz
    struct Case {
        const char* name;
        // Only a pointer is kept, so the blocks must be named locals that outlive the table; a
        // temporary from Block() would dangle.
        const UCHAR* edid;
        ULONG resolution, refresh, match;
    };
    // The analog block offers 1024x768 at 70 through an established bit as well as through 61 4C.
    // The only614C rows leave the standard pair as the sole source, so they test that path by
    // itself.
    const Case cases[] = {
        {"the detailed timing", analog.data(), Pack(1280, 1024), 75, 1},
        {"established 800x600@60 (35 bit 0)", analog.data(), Pack(800, 600), 60, 1},
        {"established 1024x768@70 (36 bit 2)", analog.data(), Pack(1024, 768), 70, 1},
        {"standard 81 80: 1280x1024@60", analog.data(), Pack(1280, 1024), 60, 1},
        {"standard 61 4C is DMT 1024x768@70, not 72", analog.data(), Pack(1024, 768), 72, 0},
        {"standard 61 4C alone: 1024x768@70", only614C.data(), Pack(1024, 768), 70, 1},
        {"standard 61 4C alone: no 72", only614C.data(), Pack(1024, 768), 72, 0},
        {"not offered", analog.data(), Pack(1600, 1200), 60, 0},
        {"standard 31 0A (16:10 in EDID 1.3): 640x400@70", analog.data(), Pack(640, 400), 70, 1},
        {"16:9 standard timing", only169.data(), Pack(1920, 1080), 60, 1},
        {"16:10 standard timing", only1610.data(), Pack(1280, 800), 60, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EdidMatchDetailedTiming(view.get(), c.edid, c.resolution, c.refresh), c.match);
    }
}

TEST_F(ChildEdidTest, PickRefreshAtMostTakesTheLargestNotAbove) {
    auto record = std::make_unique<OUTPUT_DEVICE_RECORD>();
    // The rates are unsorted and have zeros between them. For a limit of 80 the answer 75 comes
    // after the rejected 85, so the search cannot stop at the first rate that is too high.
    const ULONG row[6] = {60, 85, 75, 0, 70, 0};
    std::copy(row, row + 6, record->RefreshTable[3]);
    EXPECT_EQ(PickRefreshAtMost(view.get(), record.get(), 3, 80), 75u);
    EXPECT_EQ(PickRefreshAtMost(view.get(), record.get(), 3, 85), 85u);
    EXPECT_EQ(PickRefreshAtMost(view.get(), record.get(), 3, 59), 0u);
    // RESOLUTION_INDEX_COUNT is the first index out of range, and it must give 0 without a read
    // beyond the table.
    EXPECT_EQ(PickRefreshAtMost(view.get(), record.get(), RESOLUTION_INDEX_COUNT, 85), 0u) << "past the table";
}

// ---------------------------------------------------------------- the built blocks

// The expected block: what the case lists, the checksum byte made by the published rule (bytes sum to 0).
std::array<UCHAR, 256> Expected(std::initializer_list<std::pair<int, std::vector<UCHAR>>> runs) {
    // Bytes no run mentions are expected to be zero, including the whole second half.
    std::array<UCHAR, 256> b{};
    for (const auto& [at, bytes] : runs) {
        std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    }
    unsigned sum = 0;
    for (UCHAR v : b) {
        sum += v;
    }
    // Byte 127 is still zero while the sum is taken, so no run may cover it. A remainder of 250
    // gives 6; the outer modulo turns 256 into 0 when the sum is already a multiple of 256.
    b[127] = static_cast<UCHAR>((256 - sum % 256) % 256);
    return b;
}
const std::vector<UCHAR> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
const std::vector<UCHAR> kColour = {0x78, 0xA0, 0x56, 0x48, 0x9A, 0x26, 0x12, 0x48, 0x4C, 0xFF};
const std::vector<UCHAR> kEmpty14(14, 0x01);

TEST_F(ChildEdidTest, PanelBlocksByteForByte) {
    struct Case {
        ULONG size;
        std::array<UCHAR, 256> expected;
    };
    // The clocks are width x height x 60 with no blanking, cut to 10 kHz units and then raised by
    // one. 1280 x 800 x 60 is exactly 6144 units, yet 6145 is expected, so this is not ordinary
    // rounding up.
    const Case cases[] = {
        // 1024x768: product 3, 47.18592 MHz -> 4719 (0x126F), standard timing 97 at 4:3.
        {Pack(1024, 768), Expected({{0, kHeader},
                                    {8, {0x36, 0x7F, 3}},
                                    {16, {1, 12, 1, 3, 0, 40, 30, 0, 0xEA}},
                                    {25, kColour},
                                    {35, {0x21, 0x08, 0x00, 97, 0x40}},
                                    {40, kEmpty14},
                                    {54, {0x6F, 0x12, 0x00, 0x00, 0x40, 0x00, 0x00, 0x30}},
                                    {66, {40, 30}}})},
        // 1280x800: product 9, 50 x 30, 61.44 MHz -> 6145 (0x1801), standard timing 129 at 16:10 (code 0).
        {Pack(1280, 800), Expected({{0, kHeader},
                                    {8, {0x36, 0x7F, 9}},
                                    {16, {1, 12, 1, 3, 0, 50, 30, 0, 0xEA}},
                                    {25, kColour},
                                    {35, {0x21, 0x08, 0x00, 129, 0x00}},
                                    {40, kEmpty14},
                                    {54, {0x01, 0x18, 0x00, 0x00, 0x50, 0x20, 0x00, 0x30}},
                                    {66, {50, 30}}})},
        // 1366x768 has none of the four ratios: an empty standard timing; 62.94528 MHz -> 6295 (0x1897).
        {Pack(1366, 768), Expected({{0, kHeader},
                                    {8, {0x36, 0x7F, 12}},
                                    {16, {1, 12, 1, 3, 0, 40, 30, 0, 0xEA}},
                                    {25, kColour},
                                    {35, {0x21, 0x08, 0x00, 0x01, 0x01}},
                                    {40, kEmpty14},
                                    {54, {0x97, 0x18, 0x56, 0x00, 0x50, 0x00, 0x00, 0x30}},
                                    {66, {40, 30}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        hw->PanelSize = c.size;
        std::array<UCHAR, 256> block;
        // Filling with 0xCC exposes any byte the builder leaves unwritten, even those that should
        // be zero.
        block.fill(0xCC);
        ASSERT_EQ(SynthesizePanelEdid(view.get(), block.data(), 256), 256u);
        EXPECT_EQ(block, c.expected);
    }
    std::array<UCHAR, 256> block{};
    // The panel size is still the valid 1366x768 of the last case, so the short buffer is the only
    // ground for refusal.
    EXPECT_EQ(SynthesizePanelEdid(view.get(), block.data(), 255), 0u);
    hw->PanelSize = 0xFFFFFFFF;
    EXPECT_EQ(SynthesizePanelEdid(view.get(), block.data(), 256), 0u);
}

TEST_F(ChildEdidTest, TvAndHdtvBlocksByteForByte) {
    const std::vector<UCHAR> kId = {0x41, 0xD0, 0xFE, 0x09};
    struct Case {
        ULONG panel;
        UCHAR byte38;
    };
    // No panel size: 97 (1024 wide); a wide panel counts as 2048 (225); another panel its own width.
    const Case tv[] = {{0, 97}, {Pack(1280, 800), 225}, {Pack(1024, 768), 97}, {Pack(1600, 1200), 169}};
    for (const Case& c : tv) {
        SCOPED_TRACE(c.panel);
        hw->PanelSize = c.panel;
        std::array<UCHAR, 256> block{};
        ASSERT_EQ(SynthesizeTvEdid(view.get(), block.data(), 256), 256u);
        EXPECT_EQ(block, Expected({{0, kHeader},
                                   {8, kId},
                                   {16, {1, 10, 1, 3, 0, 40, 30, 0, 0xE8}},
                                   {25, kColour},
                                   {35, {0x21, 0x08, 0x00, c.byte38, 0x40}},
                                   {40, kEmpty14}}));
    }
    // The first builder call must have asked for the TV state, function 0x4F14 with 0x0107 in BX.
    EXPECT_EQ(g_gateCalls.front(), 0x4F140107u);

    hw->PanelSize = Pack(1024, 768);
    std::array<UCHAR, 256> block{};
    ASSERT_EQ(SynthesizeHdtvEdid(view.get(), block.data(), 256), 256u);
    // Unlike the TV block, this one is 50 x 30, has a zero aspect code in byte 39 and carries
    // three detailed timings, at 54, 72 and 90.
    EXPECT_EQ(block,
              Expected({{0, kHeader},
                        {8, kId},
                        {16, {1, 10, 1, 3, 0, 50, 30, 0, 0xE8}},
                        {25, kColour},
                        {35, {0x00, 0x08, 0x00, 97, 0x00}},
                        {40, kEmpty14},
                        {54, {0x85, 0x0A, 0xD0, 0x58, 0x20, 0xE3, 0x12, 0x10, 0x10, 0x48, 0x13, 0x00, 0x36, 0x1E}},
                        {72, {0x18, 0x1D, 0x00, 0x80, 0x51, 0xD0, 0x1A, 0x20, 0x38, 0x88, 0x13, 0x00, 0x36, 0x1E}},
                        {90, {0x80, 0x43, 0x80, 0x90, 0x72, 0x38, 0x26, 0x40, 0x78, 0xD0, 0x13, 0x00, 0x36, 0x1E}}}));
    // Its three timings read back as 720x483, 1280x720 and 1920x1080.
    ULONG resolution = 0, refresh = 0;
    std::array<ULONG, 4> resolutions{}, refreshes{};
    // Reading the block back with the parser checks that builder and parser agree on the layout.
    // The fourth entry is zero because the descriptor at 108 is empty.
    EdidParseDetailedTimings(view.get(), block.data(), &resolution, &refresh, resolutions.data(), refreshes.data());
    EXPECT_EQ(resolutions, (std::array<ULONG, 4>{Pack(720, 483), Pack(1280, 720), Pack(1920, 1080), 0}));

    // Refusals: a short buffer, a failed TV state call, a gate that could not call.
    EXPECT_EQ(SynthesizeTvEdid(view.get(), block.data(), 255), 0u);
    EXPECT_EQ(SynthesizeHdtvEdid(view.get(), block.data(), 255), 0u);
    // AL keeps the 0x4F of a supported function, while the 1 in AH reports failure. The gate
    // itself still returns 0, so the refusal must come from checking AX.
    g_tvStateAx = 0x014F;
    EXPECT_EQ(SynthesizeTvEdid(view.get(), block.data(), 256), 0u);
    EXPECT_EQ(SynthesizeHdtvEdid(view.get(), block.data(), 256), 0u);
    // AX goes back to success, so only the gate's nonzero return can cause this refusal.
    g_tvStateAx = 0x004F, g_gate = 2;
    EXPECT_EQ(SynthesizeTvEdid(view.get(), block.data(), 256), 0u);
}

} // namespace
