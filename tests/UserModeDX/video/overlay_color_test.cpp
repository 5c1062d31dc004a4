// The overlay colour-adjust matrix (slots 15 and 17) checked by the register words it commits, its rounding,
// and the unit selection query (slot 18).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/state/context3d.h"
#include "UserModeDX/state/reg_image.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "doubles/video_doubles.h"

namespace {

// Records what the code under test does with command space. A reservation hands out scratch, a
// commit copies the words actually used into packets, and the refusal switches let a test play a
// full command buffer or a refused patch entry. Tests assign a fresh log for a new case, which
// also clears the switches.
struct CommandLog {
    std::vector<uint32_t> scratch;
    std::vector<std::vector<uint32_t>> packets;
    std::vector<CMDBUF_ALLOCATION_REQUEST> references; // with PatchWord as the word's index in its packet
    // Refused attempts count too, so a test can tell code that never asked for space from code
    // that asked and was turned down.
    uint32_t reservations = 0;
    bool refuse = false;
    bool refuseReferences = false;
};
// The callbacks are plain function pointers with no room for test state, so they reach the running
// test's log through this pointer. It has to be set before a command is issued.
CommandLog* g_log = nullptr;

uint32_t OverlayColorReserve(HAL_CONTEXT*, CMDBUF_RESERVE_REQUEST* r) {
    ++g_log->reservations;
    if (g_log->refuse) {
        *r->WriteAddress = nullptr;
        // A refusal still returns 0, so the code under test can only notice it by the null write
        // address.
        return 0;
    }
    // The filler makes a word that was committed without being written stand out as 0xDDDDDDDD in
    // the packet comparisons.
    g_log->scratch.assign(r->DwordCount, 0xDDDDDDDD);
    *r->WriteAddress = g_log->scratch.data();
    return 0;
}
uint32_t OverlayColorCommit(HAL_CONTEXT*, const uint32_t* n) {
    EXPECT_LE(*n, g_log->scratch.size());
    // The words are copied because the next reservation overwrites scratch. A commit may use fewer
    // words than were reserved, and a commit of 0 leaves an empty packet.
    g_log->packets.emplace_back(g_log->scratch.begin(), g_log->scratch.begin() + *n);
    return 0;
}

uint32_t AddAllocation(HAL_CONTEXT*, CMDBUF_ALLOCATION_REQUEST* r) {
    if (g_log->refuseReferences)
        return CMDBUF_NO_INDEX;
    CMDBUF_ALLOCATION_REQUEST copy = *r;
    // The pointer into scratch would mean nothing once scratch is reused, so the word's index is
    // stored in the pointer field instead. It must be cast back to a number and never
    // dereferenced.
    copy.PatchWord = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(r->PatchWord - g_log->scratch.data()));
    g_log->references.push_back(copy);
    return 0;
}

// The fixture gives the HAL context a command manager whose reserve, commit and add-allocation
// calls end in the log, plus one zeroed GPU record. No video context is attached, so tests that
// need overlay state supply their own.
class OverlayColorTest : public ::testing::Test {
protected:
    void SetUp() override {
        orx_test::ResetVideoDoubles();
        // The log is a member, so assigning a new CommandLog to it later keeps this pointer valid.
        g_log = &log;
        cmdOps.pfnReserve = OverlayColorReserve;
        cmdOps.pfnCommit = OverlayColorCommit;
        cmdOps.pfnAddAllocation = AddAllocation;
        manager.Ops = &cmdOps;
        adapter.GpuInfo = &gpu;
        adapter.GpuCount = 1;
        hal.HwAdapter = &adapter;
        hal.CmdBufManager = &manager;
        hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
        hal.CommandBufferSize = 0x40000;
        hal.Settings = settings.Words;
    }
    void TearDown() override {
        g_log = nullptr;
        orx_test::ResetVideoDoubles();
    }

    // The one committed packet as {command word, value} pairs.
    std::vector<std::pair<uint32_t, uint32_t>> Writes(size_t dwords = 6) const {
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        // EXPECT is used because an ASSERT would return without a value, which a function with a
        // result cannot do. On a wrong packet count the list comes back empty and the caller's own
        // size check stops the test.
        EXPECT_EQ(log.packets.size(), 1u);
        if (log.packets.size() != 1)
            return pairs;
        const auto& words = log.packets[0];
        EXPECT_EQ(words.size(), dwords);
        // The bound i + 1 keeps a packet with an odd number of words from being read past its end.
        for (size_t i = 0; i + 1 < words.size(); i += 2)
            pairs.emplace_back(words[i], words[i + 1]);
        return pairs;
    }

    CommandLog log;
    CMDBUF_OPS cmdOps{};
    CMDBUF_MANAGER manager{};
    HW_GPU_INFO gpu{};
    HW_ADAPTER adapter{};
    DRIVER_SETTINGS settings{};
    HAL_CONTEXT hal{};
};

OVERLAY_COLOR_REQUEST Given(int32_t brightness, int32_t contrast, int32_t hue, int32_t saturation, uint32_t unit) {
    // Marks the four values as given. In the neutral setting brightness is 750, hue 0, and
    // contrast and saturation 10000, where 10000 counts as a factor of 1.
    return {sizeof(OVERLAY_COLOR_REQUEST), OVERLAY_COLOR_VALUES_GIVEN, brightness, contrast, hue, saturation, {}, unit};
}

// The command words for the three matrix registers, in the order in which they are written. The
// third register holds the offset, so range checks have to treat it differently from the first
// two.
constexpr uint32_t kUnit0[3] = {0x90018198, 0x9001819C, 0x900181E4};
constexpr uint32_t kUnit1[3] = {0x900181F0, 0x900181F4, 0x90018200};

TEST_F(OverlayColorTest, TheMatrixWordsOfKnownControlsGoToTheUnitsRegisters) {
    struct Case {
        const char* what;
        OVERLAY_COLOR_REQUEST request;
        uint32_t m0, m1, m2;
        const uint32_t* registers;
    };
    // The values flag is 0 and the controls are set to 1, 2, 3 and 4, so a result that took them
    // from the request would not match the built-in words.
    const OVERLAY_COLOR_REQUEST defaults{sizeof(OVERLAY_COLOR_REQUEST), 0, 1, 2, 3, 4, {}, 0};
    // The offset sits above the low nine bits of M2, in 1/128 steps. Neutral controls give (-15.96
    // + 0.5) x 128 = -1979, or 0xF845, and 0x1F08A7E >> 9 is that value. With brightness 10000 it
    // is 0x5C45, 23621, which is 25600 or 200 x 128 higher, while the low field 0x7E stays the
    // same.
    const Case cases[] = {
        // Without values the built-in defaults hold, whatever the request carries; the blue row's U weight of
        // -1 shows as the 9-bit 0x1FF in M0's top field.
        {"built-in defaults", defaults, 0x7FCC892, 0xBA19A, 0x1F1547E, kUnit0},
        {"neutral values given", Given(750, 10000, 0, 10000, 0), 0xC892, 0x39F9A, 0x1F08A7E, kUnit0},
        {"brightness 10000", Given(10000, 10000, 0, 10000, 0), 0xC892, 0x39F9A, 0xB88A7E, kUnit0},
        // Contrast 2 doubles the black level: offset (-2 x 15.96 + 0.5) x 128 = -4022 (0xF04A).
        {"contrast 20000, saturation 0", Given(750, 20000, 0, 0, 0), 0x124, 0, 0x1E09400, kUnit0},
        {"unit 1", Given(750, 10000, 0, 10000, 1), 0xC892, 0x39F9A, 0x1F08A7E, kUnit1},
        {"any non-zero unit word", Given(750, 10000, 0, 10000, 7), 0xC892, 0x39F9A, 0x1F08A7E, kUnit1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes() insists on exactly one packet, so the log has to start empty for each case.
        log = CommandLog{};
        OVERLAY_COLOR_REQUEST request = c.request;
        ASSERT_EQ(ApplyOverlayColorControls(&hal, &request), VIDEO_OK);
        const auto writes = Writes();
        ASSERT_EQ(writes.size(), 3u);
        const uint32_t expected[3] = {c.m0, c.m1, c.m2};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(writes[i].first, c.registers[i]) << i;
            EXPECT_EQ(writes[i].second, expected[i]) << std::hex << writes[i].second;
        }
    }
}

TEST_F(OverlayColorTest, SlotFifteenWritesTheBuiltInDefaultsForItsUnit) {
    for (uint32_t unit : {0u, 1u}) {
        log = CommandLog{};
        // Slot 15 takes only a unit, and the surface may be null. The words must match the
        // built-in row of the test above for either unit, with only the registers changing.
        OVERLAY_UNIT_REQUEST request{unit, nullptr};
        ASSERT_EQ(SetOverlayColorControls(&hal, &request), VIDEO_OK);
        const auto writes = Writes();
        ASSERT_EQ(writes.size(), 3u);
        const uint32_t* registers = unit == 0 ? kUnit0 : kUnit1;
        const uint32_t expected[3] = {0x7FCC892, 0xBA19A, 0x1F1547E};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(writes[i].first, registers[i]);
            EXPECT_EQ(writes[i].second, expected[i]);
        }
    }
}

// Exact words are not fixed for such input. What has to hold is that the request is accepted and
// that no field spills over into the bits above it, whatever the controls hold.
TEST_F(OverlayColorTest, ControlsOutsideTheirRangesAreCutToTheirFields) {
    const OVERLAY_COLOR_REQUEST extremes[] = {
        Given(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, 0),
        Given(INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, 0),
        Given(-1, 0, 721, 50000, 0),
    };
    for (const OVERLAY_COLOR_REQUEST& e : extremes) {
        log = CommandLog{};
        OVERLAY_COLOR_REQUEST request = e;
        ASSERT_EQ(ApplyOverlayColorControls(&hal, &request), VIDEO_OK);
        for (const auto& [reg, value] : Writes()) {
            // Three 9-bit fields, or a 16-bit offset above a 9-bit field: nothing above bit 26 or 24.
            const uint32_t top = reg == kUnit0[2] ? 0xFE000000u : 0xF8000000u;
            EXPECT_EQ(value & top, 0u) << std::hex << reg << " " << value;
        }
    }
}

TEST_F(OverlayColorTest, RefusedCommandSpaceWritesNothingAndAnswersNoMemory) {
    log.refuse = true;
    OVERLAY_COLOR_REQUEST request = Given(750, 10000, 0, 10000, 0);
    EXPECT_EQ(ApplyOverlayColorControls(&hal, &request), VIDEO_NO_MEMORY);
    OVERLAY_UNIT_REQUEST unit{1, nullptr};
    EXPECT_EQ(SetOverlayColorControls(&hal, &unit), VIDEO_NO_MEMORY);
    // One reservation for each of the two calls: neither tries again after a refusal. The null
    // request comes afterwards and is answered with a bad argument.
    EXPECT_EQ(log.reservations, 2u);
    EXPECT_TRUE(log.packets.empty());
    EXPECT_EQ(ApplyOverlayColorControls(&hal, nullptr), VIDEO_BAD_ARGUMENT);
}

TEST(RoundHalfAwayTest, HalvesRoundAwayFromZeroAndLargeValuesKeepTheirLowBits) {
    struct Case {
        double x;
        int32_t expected;
    };
    // Large values are cut to their low 32 bits and not clamped: 2^32 + 5 gives 5, and 2^31 turns
    // into INT32_MIN. NaN and infinity give 0.
    const Case cases[] = {
        {0.0, 0},
        {2.5, 3},
        {-2.5, -3},
        {2.4999, 2},
        {-2.4999, -2},
        {-0.5, -1},
        {0.49, 0},
        {2147483647.0, 2147483647},
        {2147483648.0, INT32_MIN}, // 0x80000000 as a 64-bit integer, cut to 32 bits
        {4294967296.0 + 5.0, 5},
        {-4294967296.0 - 5.0, -5},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundHalfAway(c.x), c.expected) << c.x;
}

TEST(OverlayTrigTest, TheSingleSineAndCosineMatchTheirDoubleValues) {
    for (float x : {0.0f, 0.5f, -1.25f, 3.1415926f}) {
        // The functions work in single precision, where neighbouring values close to 1 are about
        // 1e-7 apart, so a tolerance of 1e-6 leaves room for a few rounding steps.
        EXPECT_NEAR(OverlaySineF(x), std::sin(static_cast<double>(x)), 1e-6);
        EXPECT_NEAR(OverlayCosineF(x), std::cos(static_cast<double>(x)), 1e-6);
    }
}

TEST_F(OverlayColorTest, TheUnitQueryAnswersByModeWordPathFlagsAndSourceWidth) {
    VIDEO_CONTEXT video{};
    hal.VideoContext = &video;
    // The width is the third value minus the first, 34 - 10 = 24. The two units lie on either side
    // of the limit: 24 still counts as narrow and 25 does not.
    video.Overlay.Unit[0].Source = {10, 0, 34, 20}; // 24 wide
    video.Overlay.Unit[1].Source = {10, 0, 35, 20}; // 25 wide
    struct Case {
        const char* what;
        uint32_t modeWord, path, otherFlags, kind, unit, expected;
    };
    const Case cases[] = {
        {"one path, unit of the path", 1, 0, 0, OVERLAY_QUERY_SERVES, 0, 1},
        {"one path, other unit", 1, 0, 0, OVERLAY_QUERY_SERVES, 1, 0},
        {"one path driven by path 1", 1, 1, 0, OVERLAY_QUERY_SERVES, 1, 1},
        {"one path driven by path 1, unit 0", 1, 1, 0, OVERLAY_QUERY_SERVES, 0, 0},
        {"two paths serve unit 0", 2, 1, 0, OVERLAY_QUERY_SERVES, 0, 1},
        {"two paths serve unit 1", 2, 0, 0, OVERLAY_QUERY_SERVES, 1, 1},
        {"cinematic: unit 1, other path marked 4", 2, 0, 0x4, OVERLAY_QUERY_CINEMATIC, 1, 1},
        {"cinematic: other path marked 8", 2, 0, 0x8, OVERLAY_QUERY_CINEMATIC, 1, 1},
        {"cinematic: unmarked", 2, 0, 0x3, OVERLAY_QUERY_CINEMATIC, 1, 0},
        {"cinematic: one path", 1, 0, 0x4, OVERLAY_QUERY_CINEMATIC, 1, 0},
        {"cinematic: unit 0", 2, 0, 0x4, OVERLAY_QUERY_CINEMATIC, 0, 0},
        {"narrow: 24 wide", 1, 0, 0, OVERLAY_QUERY_NARROW, 0, 1},
        {"narrow: 25 wide", 1, 0, 0, OVERLAY_QUERY_NARROW, 1, 0},
        {"unknown kind", 2, 0, 0x4, 3, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpu.Mode[0].HasMode = c.modeWord;
        gpu.OverlaySource[0].DisplayPath = c.path;
        // (path - 1) & 1 picks the other of the two paths: path 0 wraps around to 1, and path 1
        // gives 0.
        gpu.DisplayPaths[(c.path - 1) & 1].Flags = c.otherFlags;
        // The unit's own path stays unmarked, so a query that read the flags of the wrong path
        // would fail the cinematic rows.
        gpu.DisplayPaths[c.path].Flags = 0;
        // The start value 0xBAD shows that the answer is written even when it is 0, as for a kind
        // that is not known.
        OVERLAY_UNIT_QUERY query{c.kind, c.unit, 0xBAD};
        EXPECT_EQ(QueryOverlayUnit(&hal, &query), VIDEO_OK);
        EXPECT_EQ(query.Answer, c.expected);
    }
    // The path is looked up for the context's own display source.
    hal.ViewIndex = 1;
    gpu.Mode[0].HasMode = 1;
    gpu.OverlaySource[0].DisplayPath = 0;
    // The two sources name different paths. With one path in use, unit 1 is served only if the
    // lookup follows ViewIndex to source 1, since source 0 would give path 0 and the answer 0.
    gpu.OverlaySource[1].DisplayPath = 1;
    OVERLAY_UNIT_QUERY query{OVERLAY_QUERY_SERVES, 1, 0};
    QueryOverlayUnit(&hal, &query);
    EXPECT_EQ(query.Answer, 1u);
}

// ---- loading the controls at overlay creation and writing them back

struct Controls {
    int32_t brightness, contrast, hue, saturation;
    // A defaulted comparison compares the members in turn and needs C++20.
    bool operator==(const Controls&) const = default;
};
Controls ControlsOf(const HW_OVERLAY_SOURCE& s) {
    return {s.Brightness, s.Contrast, s.Hue, s.Saturation};
}

TEST_F(OverlayColorTest, LoadingReadsTheRegistryOverTheDefaultsAndCountsTheOverlay) {
    auto& registry = orx_test::VideoDbl().registry;
    registry[u"VKTDW_OverlayBrightness"] = 5000;
    // Registry values are unsigned words, so a negative hue travels as its two's complement,
    // 0xFFFFFFE2 for -30, and has to come back signed.
    registry[u"VKTDW_OverlayHue"] = static_cast<uint32_t>(-30);
    gpu.Mode[0].HasMode = 1; // one path: only unit 0 serves
    // A stale value with no registry entry behind it: loading must replace it with the default
    // 10000 and not leave it in place.
    gpu.OverlaySource[0].Saturation = 1234;
    HAL_SURFACE first{};
    first.OwnerId = 7;
    SetSurfaceAttribute(&first, 23, 16);
    // The unit word 5 names no real unit, yet unit 0 is programmed. The units to write follow from
    // the mode and not from this word.
    OVERLAY_UNIT_REQUEST request{5, &first};
    ASSERT_EQ(LoadOverlayColorControls(&hal, &request), VIDEO_OK);
    const HW_OVERLAY_SOURCE& source = gpu.OverlaySource[0];
    EXPECT_EQ(ControlsOf(source), (Controls{5000, 10000, -30, 10000})) << "missing values keep their defaults";
    EXPECT_EQ(source.OverlayCount, 1u);
    EXPECT_EQ(source.OverlayActive, 1u);
    EXPECT_EQ(source.OverlayOwner, 7u);
    EXPECT_EQ(source.OverlayRotation, 16u);
    // The unit's matrix is the built-in one: the stored controls are not what slot 15 writes.
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].first, kUnit0[0]);
    EXPECT_EQ(writes[0].second, 0x7FCC892u);

    // A second overlay: counted, its rotation taken, the first owner kept, the controls read again.
    registry.erase(u"VKTDW_OverlayHue");
    registry[u"VKTDW_OverlayContrast"] = 20000;
    // The hue entry is gone by now, so the hue has to return to 0 instead of keeping the -30 read
    // for the first overlay.
    gpu.Mode[0].HasMode = 2; // two paths: both units serve, in unit order
    log = CommandLog{};
    HAL_SURFACE second{};
    second.OwnerId = 9;
    SetSurfaceAttribute(&second, 23, 3);
    request = {0, &second};
    ASSERT_EQ(LoadOverlayColorControls(&hal, &request), VIDEO_OK);
    EXPECT_EQ(ControlsOf(source), (Controls{5000, 20000, 0, 10000}));
    // The count goes up with each load. The owner is set by the first overlay alone, while the
    // rotation follows the latest one, here 3 in place of 16.
    EXPECT_EQ(source.OverlayCount, 2u);
    EXPECT_EQ(source.OverlayOwner, 7u);
    EXPECT_EQ(source.OverlayRotation, 3u);
    ASSERT_EQ(log.packets.size(), 2u);
    EXPECT_EQ(log.packets[0][0], kUnit0[0]);
    EXPECT_EQ(log.packets[1][0], kUnit1[0]);
    EXPECT_EQ(ControlsOf(gpu.OverlaySource[1]), (Controls{})) << "the other source is untouched";
}

TEST_F(OverlayColorTest, LoadingAnswersTheRefusedCommandSpaceAndStillCountsTheOverlay) {
    gpu.Mode[0].HasMode = 1;
    log.refuse = true;
    HAL_SURFACE surface{};
    surface.OwnerId = 3;
    OVERLAY_UNIT_REQUEST request{0, &surface};
    EXPECT_EQ(LoadOverlayColorControls(&hal, &request), VIDEO_NO_MEMORY);
    EXPECT_TRUE(log.packets.empty());
    // The refusal affects only the register writes. The overlay is counted all the same, so a
    // caller that gets this error must not assume that the count was left alone.
    EXPECT_EQ(gpu.OverlaySource[0].OverlayCount, 1u);
    EXPECT_EQ(LoadOverlayColorControls(&hal, nullptr), VIDEO_BAD_ARGUMENT);
}

TEST_F(OverlayColorTest, WritingBackProgramsEachServingUnitAndStoresTheValuesByWriteKind) {
    gpu.Mode[0].HasMode = 2;
    for (uint32_t sourceIndex : {0u, 1u}) {
        SCOPED_TRACE(sourceIndex);
        log = CommandLog{};
        // The registry record belongs to the double and not to the command log, so it is cleared
        // separately for each source.
        orx_test::VideoDbl().registryWrites.clear();
        // ViewIndex decides which source record takes the controls and which write kind the
        // registry sees. The registers written are the same for both sources.
        hal.ViewIndex = sourceIndex;
        OVERLAY_COLOR_REQUEST request = Given(10000, 10000, 0, 10000, 0);
        ASSERT_EQ(WriteOverlayColorControls(&hal, &request), VIDEO_OK);
        ASSERT_EQ(log.packets.size(), 2u);
        // The words are those of the brightness 10000 row in the matrix test, so here the given
        // controls reach the hardware, unlike at loading, where the built-in matrix is written.
        EXPECT_EQ(log.packets[0], (std::vector<uint32_t>{kUnit0[0], 0xC892, kUnit0[1], 0x39F9A, kUnit0[2], 0xB88A7E}));
        EXPECT_EQ(log.packets[1][0], kUnit1[0]);
        EXPECT_EQ(log.packets[1][5], 0xB88A7Eu);
        EXPECT_EQ(ControlsOf(gpu.OverlaySource[sourceIndex]), (Controls{10000, 10000, 0, 10000}));
        // Source 0 writes with kind 1, which the registry keeps; source 1 with kind 2, which it does not.
        const auto& writes = orx_test::VideoDbl().registryWrites;
        const std::u16string names[] = {u"VKTDW_OverlayBrightness", u"VKTDW_OverlayContrast", u"VKTDW_OverlayHue",
                                        u"VKTDW_OverlaySaturation"};
        const uint32_t values[] = {10000, 10000, 0, 10000};
        ASSERT_EQ(writes.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(writes[i].name, names[i]);
            // Source 0 uses kind 1 and source 1 kind 2, so the expected kind is the index plus
            // one.
            EXPECT_EQ(writes[i].kind, sourceIndex + 1);
            EXPECT_EQ(writes[i].value, values[i]);
        }
    }
}

// ---- the control word, colour keys and flips

TEST_F(OverlayColorTest, AUnitResetChangesOnlyItsOwnByteAndNibbleInTheShadow) {
    gpu.OverlayControlShadow = 0x12345780; // unit 0: format code 7, blend byte 0x80
    ASSERT_EQ(SetOverlayOutputMode(&hal, 1), VIDEO_OK);
    // Unit 1 owns the byte in bits 16-23 and the nibble in bits 24-27. The byte goes from 0x34 to
    // 0x80 and the nibble from 2 to 1, while the top nibble and unit 0's lower half 0x5780 stay as
    // they were.
    EXPECT_EQ(gpu.OverlayControlShadow, 0x11805780u) << std::hex << gpu.OverlayControlShadow;
    gpu.OverlayControlShadow = 0xFFFFFFFF;
    ASSERT_EQ(SetOverlayOutputModeByRecord(&hal, 0), VIDEO_OK);
    // Unit 0 owns bits 0-7 and 8-11, so 0xFF becomes 0x80 and the nibble 0xF becomes 1, with all
    // bits above them kept.
    EXPECT_EQ(gpu.OverlayControlShadow, 0xFFFFF180u);
    EXPECT_TRUE(log.packets.empty()) << "a reset writes nothing";
}

TEST_F(OverlayColorTest, ColourKeysAreWidenedAndWrittenWithTheirCompareModeAndBlendByte) {
    struct Case {
        const char* what;
        uint32_t unit, low, high, mode;
        uint32_t keyHigh, keyLow, control;
    };
    // A 16-bit key is widened by shifting each channel up to eight bits: 0xF81F has red and blue
    // at 31, 31 << 3 = 0xF8, hence 0xF800F8. The compare code goes above the 24-bit low key, 2 for
    // a destination key, 7 for a source key and 0 for none. The blend byte is 0x80 for a source
    // key and 0x08 otherwise, in bits 0-7 for unit 0 and bits 16-23 for unit 1.
    const Case cases[] = {
        {"destination 5-6-5 key", 0, 0xF81F, 0xF81F, 0x12, 0xF800F8, 0x2F800F8, 0xAAAAAA08},
        {"source key as stored", 0, 0x123456, 0x654321, OVERLAY_KEY_SOURCE, 0x654321, 0x7123456, 0xAAAAAA80},
        {"source 5-5-5 key", 0, 0x7FFF, 0x7C00, 0x9, 0xF80000, 0x7F8F8F8, 0xAAAAAA80},
        {"no key: low cut to 24 bits", 0, 0xFF123456, 0xFF, 0, 0xFF, 0x123456, 0xAAAAAA08},
        {"destination beats source", 1, 1, 2, 3, 2, 0x2000001, 0xAA08AAAA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log = CommandLog{};
        // The pattern 0xAA in the other bytes shows that only the blend byte of the requested unit
        // is replaced.
        gpu.OverlayControlShadow = 0xAAAAAAAA;
        OVERLAY_KEY_REQUEST request{c.unit, c.low, c.high, c.mode};
        ASSERT_EQ(ProgramOverlayColorKey(&hal, &request), VIDEO_OK);
        const auto writes = Writes();
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(writes[0], std::make_pair(c.unit == 0 ? 0x90018184u : 0x90018188u, c.keyHigh));
        EXPECT_EQ(writes[1], std::make_pair(c.unit == 0 ? 0x90018194u : 0x9001818Cu, c.keyLow));
        // Both units share this control register, so its word is built from the shadow. A word
        // made from one unit's settings alone would wipe out the other's.
        EXPECT_EQ(writes[2], std::make_pair(0x90018190u, c.control));
        // The shadow has to follow each control write, because the next change to either unit
        // starts from it.
        EXPECT_EQ(gpu.OverlayControlShadow, c.control);
    }
}

TEST_F(OverlayColorTest, AKeyIsNotProgrammedWhileTheDirectRequestOwnsTheRegistersOrWithoutSpace) {
    VIDEO_CONTEXT video{};
    hal.VideoContext = &video;
    video.Overlay.DirectRequest[OVERLAY_DIRECT_ENABLE] = 1;
    gpu.OverlayControlShadow = 0x1234;
    OVERLAY_KEY_REQUEST request{0, 1, 1, OVERLAY_KEY_SOURCE};
    // While the direct request is enabled the call answers OK but reserves nothing, so success
    // does not mean that the key reached the registers.
    EXPECT_EQ(ProgramOverlayColorKey(&hal, &request), VIDEO_OK);
    EXPECT_EQ(log.reservations, 0u);
    video.Overlay.DirectRequest[OVERLAY_DIRECT_ENABLE] = 0;
    log.refuse = true;
    EXPECT_EQ(ProgramOverlayColorKey(&hal, &request), VIDEO_NO_MEMORY);
    EXPECT_TRUE(log.packets.empty());
    // Neither the skipped nor the refused call may touch the shadow, or it would describe a
    // control word that was never written.
    EXPECT_EQ(gpu.OverlayControlShadow, 0x1234u);
}

TEST_F(OverlayColorTest, FlipTagsRunOneTwoThreePerUnitWithThePatchedStartAddress) {
    VIDEO_CONTEXT video{};
    VIDEO_MIXER_STATE mixer{};
    video.MixerState = &mixer;
    hal.VideoContext = &video;
    mixer.UnitStartOffset[0] = 0x340;
    mixer.UnitStartOffset[1] = 0x80;
    HAL_SURFACE surface{};
    SetSurfaceAttribute(&surface, 8, 0x100000);
    auto flip = [&](uint32_t unit) {
        // Only the log is cleared between flips. The tag counter lives in the GPU record, so it
        // runs on from one call to the next.
        log = CommandLog{};
        OVERLAY_FLIP_ADDRESS_REQUEST request{0, &surface, {}, unit};
        EXPECT_EQ(ProgramOverlayFlipAddress(&hal, &request), VIDEO_OK);
        EXPECT_EQ(log.packets.size(), 1u);
        return log.packets.empty() ? std::vector<uint32_t>{} : log.packets[0];
    };
    // The tags run 1, 2, 3 and then 1 again. 0 is skipped, although the counter starts there.
    const uint32_t expectedTags[] = {1, 2, 3, 1};
    for (uint32_t tag : expectedTags) {
        const auto words = flip(0);
        // The last word carries the tag in its top four bits and the start address below: the
        // surface's 0x100000 plus the unit's start offset 0x340.
        EXPECT_EQ(words,
                  (std::vector<uint32_t>{0x68000000, 0x900181D4, 0xA0000000, 0x900181D0, (tag << 28) + 0x100340}));
        ASSERT_EQ(log.references.size(), 1u);
        EXPECT_EQ(log.references[0].Surface, &surface);
        EXPECT_EQ(log.references[0].AllocationOffset, 0x340u);
        EXPECT_EQ(log.references[0].DriverId, 0x35u);
        // Index 4 is the fifth word, the one with the address. The patch entry has to point there,
        // since that is the word to be corrected when the surface is placed.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(log.references[0].PatchWord), 4u);
    }
    // Unit 1 keeps its own tag, its own registers and patch class; capability bit 24 gives 16-byte units.
    uint32_t capabilities = 0x1000000;
    adapter.FeatureWord = &capabilities;
    // In 16-byte units the address is (0x100000 + 0x80) / 16 = 0x10008. The tag is 1 although unit
    // 0 has already flipped four times.
    const auto words = flip(1);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x68000000, 0x900181E0, 0xA0000000, 0x900181BC, (1u << 28) + 0x10008}));
    ASSERT_EQ(log.references.size(), 1u);
    EXPECT_EQ(log.references[0].DriverId, 0x36u);
    EXPECT_EQ(gpu.OverlayFlipTags[0], 1);
    EXPECT_EQ(gpu.OverlayFlipTags[1], 1);
}

TEST_F(OverlayColorTest, AFlipWithoutSpaceOrPatchEntryWritesNothingAndKeepsTheTag) {
    HAL_SURFACE surface{};
    OVERLAY_FLIP_ADDRESS_REQUEST request{0, &surface, {}, 0};
    // A tag other than the start value, so that a reset to 0 and a step to 3 would both be
    // noticed.
    gpu.OverlayFlipTags[0] = 2;
    log.refuse = true;
    EXPECT_EQ(ProgramOverlayFlipAddress(&hal, &request), VIDEO_NO_MEMORY);
    EXPECT_TRUE(log.packets.empty());
    log = CommandLog{};
    log.refuseReferences = true;
    EXPECT_EQ(ProgramOverlayFlipAddress(&hal, &request), VIDEO_NO_MEMORY);
    // Space has already been reserved when the patch entry is refused, so a commit of 0 words is
    // accepted here, but a packet with content is not.
    for (const auto& packet : log.packets)
        EXPECT_TRUE(packet.empty()) << "an address word went out without its patch entry";
    EXPECT_EQ(gpu.OverlayFlipTags[0], 2);
    request.Surface = nullptr;
    EXPECT_EQ(ProgramOverlayFlipAddress(&hal, &request), VIDEO_BAD_ARGUMENT);
}

// ---- the direct register request and the two-value query

TEST_F(OverlayColorTest, TheDirectRequestBlendsBothUnitsOrHandsTheStateKeyBack) {
    VIDEO_CONTEXT video{};
    hal.VideoContext = &video;
    uint32_t request[8] = {1};
    struct Case {
        uint32_t level, blend;
    };
    // The blend byte consists of two weights that add up to 8: level 15 gives 8 and 0, level 7
    // gives 3 and 5, level 0 gives 0 and 8. A level far above 15 ends up like 15.
    for (const Case& c : {Case{15, 0x80}, Case{7, 0x35}, Case{0, 0x08}, Case{0xFFFFFFFF, 0x80}}) {
        SCOPED_TRACE(c.level);
        log = CommandLog{};
        gpu.OverlayControlShadow = 0x12345678;
        video.Overlay.DirectRequest[OVERLAY_DIRECT_ENABLE] = 1;
        video.Overlay.DirectRequest[3] = c.level;
        ASSERT_EQ(SetOverlayRegistersDirect(&hal, request), VIDEO_OK);
        // The bytes of the two units, bits 0-7 and 16-23, are cleared from the old shadow
        // 0x12345678 and filled with the same blend value. The bytes 0x12 and 0x56 between them
        // are kept.
        const uint32_t control = 0x12005600 | c.blend << 16 | c.blend;
        ASSERT_EQ(log.packets.size(), 1u);
        // Both units' key registers are written as 0 before the control word, so no earlier key
        // remains in force beside the blend.
        EXPECT_EQ(log.packets[0], (std::vector<uint32_t>{0x90018184, 0, 0x90018194, 0, 0x90018188, 0, 0x9001818C, 0,
                                                         0x90018190, control}));
        EXPECT_EQ(gpu.OverlayControlShadow, control);
    }
    // A kind word, or a request whose first word is 0, does nothing.
    log = CommandLog{};
    // The enable word is still 1 from the loop, so it is the kind word alone that stops this call.
    // The next one is stopped by the first word of the request.
    video.Overlay.DirectRequest[1] = 1;
    EXPECT_EQ(SetOverlayRegistersDirect(&hal, request), VIDEO_OK);
    request[0] = 0;
    video.Overlay.DirectRequest[1] = 0;
    EXPECT_EQ(SetOverlayRegistersDirect(&hal, request), VIDEO_OK);
    EXPECT_EQ(log.reservations, 0u);
    // Not enabled: the state's key goes to unit 0, then unit 1.
    request[0] = 1;
    video.Overlay.DirectRequest[OVERLAY_DIRECT_ENABLE] = 0;
    video.Overlay.KeyLow = video.Overlay.KeyHigh = 0xF81F;
    video.Overlay.KeyMode = 0x12;
    ASSERT_EQ(SetOverlayRegistersDirect(&hal, request), VIDEO_OK);
    ASSERT_EQ(log.packets.size(), 2u);
    EXPECT_EQ(log.packets[0][0], 0x90018184u);
    EXPECT_EQ(log.packets[0][1], 0xF800F8u);
    EXPECT_EQ(log.packets[1][0], 0x90018188u);
    // Word 3 is the low key with its compare code 2, so unit 1 gets the complete key of the state
    // just as unit 0 does.
    EXPECT_EQ(log.packets[1][3], 0x2F800F8u);
}

// The direct request through the owner context: kind 0 hands the owner's eight words back first, kind 1 stores
// the enable and last words into the owner's state; either way slot 1 runs with the owner current (its blend
// level is the one programmed) and the caller's context is current again afterwards. Other kinds answer 2.
TEST_F(OverlayColorTest, TheDirectRequestThroughTheOwnerRunsInTheOwnerContext) {
    VIDEO_OPS ops{};
    // The call goes through the operations table of the video context, so both contexts carry one
    // and only their overlay states differ.
    ops.pfnSetOverlayRegistersDirect = SetOverlayRegistersDirect;
    VIDEO_CONTEXT owner{};
    owner.Ops = &ops;
    VIDEO_CONTEXT current{};
    current.Ops = &ops;
    current.Owner = &owner;
    hal.VideoContext = &current;
    // The owner's state: act (word 0), kind 0, enabled, blend level 15 (weights 0 and 8: byte 0x80), last 0x44.
    const uint32_t ownerWords[8] = {1, 0, 1, 15, 0x11, 0x22, 0x33, 0x44};
    // The current context's own state would blend with level 0 (byte 0x08) if slot 1 read it.
    current.Overlay.DirectRequest[0] = 1;
    current.Overlay.DirectRequest[OVERLAY_DIRECT_ENABLE] = 1;
    struct Case {
        uint32_t kind;
        uint32_t answer;
        uint32_t blend;        // the blend byte written; 0: nothing written
        uint32_t enable, last; // the owner's words afterwards
        bool copiedBack;
    };
    const Case cases[] = {{0, VIDEO_OK, 0x80, 1, 0x44, true},
                          {1, VIDEO_OK, 0x80, 1, 0x99, false},
                          {2, VIDEO_BAD_ARGUMENT, 0, 1, 0x44, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        log = CommandLog{};
        gpu.OverlayControlShadow = 0;
        // Kind 1 changes the owner's words, so they are set afresh for each row.
        std::copy(std::begin(ownerWords), std::end(ownerWords), owner.Overlay.DirectRequest);
        // The last word 0x99 differs from the owner's 0x44. After kind 0 the owner's words have
        // replaced the request, and after kind 1 the owner holds 0x99.
        uint32_t request[8] = {1, c.kind, 1, 0, 0, 0, 0, 0x99};
        EXPECT_EQ(OverlaySetRegistersViaOwner(&hal, request), c.answer);
        // The switch to the owner has to be undone even when the kind is refused, or later calls
        // would run on the wrong context.
        EXPECT_EQ(hal.VideoContext, &current);
        EXPECT_EQ(owner.Overlay.DirectRequest[OVERLAY_DIRECT_ENABLE], c.enable);
        EXPECT_EQ(owner.Overlay.DirectRequest[7], c.last);
        if (c.copiedBack) {
            EXPECT_TRUE(std::equal(std::begin(ownerWords), std::end(ownerWords), request));
        }
        if (c.blend == 0) {
            EXPECT_EQ(log.reservations, 0u);
        } else {
            ASSERT_EQ(log.packets.size(), 1u);
            ASSERT_EQ(log.packets[0].size(), 10u);
            // The shadow starts at 0, so the control word holds nothing but the two blend bytes:
            // 0x00800080 for level 15.
            EXPECT_EQ(log.packets[0][9], c.blend << 16 | c.blend);
        }
    }
    // Without an owner nothing runs.
    current.Owner = nullptr;
    log = CommandLog{};
    uint32_t request[8] = {1, 0};
    EXPECT_EQ(OverlaySetRegistersViaOwner(&hal, request), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(log.reservations, 0u);
}

TEST(VideoTwoValueCapTest, TypeOneAnswersByFlagsAndTypeTwoAnswersZero) {
    struct Case {
        uint32_t type, flags, expected;
    };
    // For type 1 flag 0x2 decides first and answers 2, even together with 0x1, while 0x1 alone
    // answers 0. Without flags, or with an unknown type, the caller's word stays at 0xAA although
    // the call returns OK, so a caller has to set it beforehand.
    const Case cases[] = {{1, 0x2, 2}, {1, 0x3, 2}, {1, 0x1, 0}, {1, 0x0, 0xAA}, {2, 0x2, 0}, {3, 0x2, 0xAA}};
    for (const Case& c : cases) {
        uint32_t answer = 0xAA;
        VIDEO_TWO_VALUE_QUERY query{c.type, c.flags, &answer};
        // The context is null here, so the answer must depend on the query alone.
        EXPECT_EQ(QueryVideoTwoValueCap(nullptr, &query), VIDEO_OK);
        EXPECT_EQ(answer, c.expected) << c.type << " " << c.flags;
    }
    VIDEO_TWO_VALUE_QUERY none{1, 2, nullptr};
    EXPECT_EQ(QueryVideoTwoValueCap(nullptr, &none), VIDEO_BAD_ARGUMENT);
}

// ---- the engine restart

struct RestartProbe {
    std::vector<uint32_t> statuses; // answered in turn, the last one for ever after
    size_t queries = 0;
    uint32_t configs = 0;
    std::vector<uint32_t> syncs;
};
RestartProbe* g_restart = nullptr;

uint32_t RestartStatus(HAL_CONTEXT*, HW_STATUS_QUERY* q) {
    // The index stops at the last entry, which then repeats. The list must hold at least one
    // status, since size() - 1 wraps around for an empty one.
    const size_t i = std::min(g_restart->queries, g_restart->statuses.size() - 1);
    ++g_restart->queries;
    // Any other query kind gets a non-zero word, so a restart that asked for the wrong status
    // would never see the 0 it waits for.
    q->Result = q->Kind == 1 ? g_restart->statuses[i] : 0xEEEE;
    return 0;
}
uint32_t RestartConfig(HAL_CONTEXT*) {
    ++g_restart->configs;
    return 0;
}
uint32_t RestartSync(HAL_CONTEXT*, uint32_t kind) {
    g_restart->syncs.push_back(kind);
    return 0;
}

// After the status falls to 0 and rises again, the restart writes the four image words from 0x2050, clears
// eight words from 0x2000, restores 0x1D24, writes the configuration and syncs the 3D engine (kind 2). A status
// that never cycles ends the wait with nothing written.
TEST_F(OverlayColorTest, EngineRestartWaitsForTheStatusCycle) {
    RestartProbe probe;
    g_restart = &probe;
    HW_ADAPTER_OPS hwOps{};
    hwOps.pfnQueryStatus = RestartStatus;
    hwOps.pfnWriteGpuConfig = RestartConfig;
    adapter.Ops = &hwOps;
    gpu.GpuIdle = 1;
    gpu.Saved1D24 = 0xABCD;
    auto image = std::make_unique<HW_REG_IMAGE>();
    // Five words are filled although four are restored. The fifth, 0x55, would show up in the
    // packet if the restart copied one too many.
    for (uint32_t k = 0; k < 5; ++k)
        image->words[IMG_REG_2050 + k] = 0x11 * (k + 1);
    auto context = std::make_unique<CONTEXT_3D>();
    CONTEXT_3D_OPS ops3d{};
    ops3d.pfnEmitSync = RestartSync;
    context->ops = &ops3d;
    context->state.regImage = image.get();
    hal.Current3D = context.get();

    // The first wait takes 5, 5 and 0, and the second takes 0 and 7, which makes five queries and
    // uses up the list exactly.
    probe.statuses = {5, 5, 0, 0, 7};
    EXPECT_EQ(VideoRestartEngine(&hal), VIDEO_OK);
    EXPECT_EQ(probe.queries, 5u) << "three until 0, two until non-zero";
    ASSERT_EQ(log.packets.size(), 1u);
    // A command word carries the number of values minus one from bit 18 up: 0x900C2050 has 3 there
    // and is followed by four words, 0x901C2000 has 7 and is followed by eight zeros.
    EXPECT_EQ(log.packets[0], (std::vector<uint32_t>{0x900C2050, 0x11, 0x22, 0x33, 0x44, 0x901C2000, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0x90001D24, 0xABCD}));
    EXPECT_EQ(probe.configs, 1u);
    EXPECT_EQ(probe.syncs, std::vector<uint32_t>{2});

    // Both waits have the same poll limit. A status that never reaches 0 uses up the first and the
    // second is not begun. A status stuck at 0 passes the first with one query and then uses up
    // the second, hence the limit plus one.
    struct Row {
        const char* what;
        std::vector<uint32_t> statuses;
        size_t queries;
    } rows[] = {
        {"never 0", {5}, VIDEO_RESTART_STATUS_POLLS},
        {"0 for ever", {0}, VIDEO_RESTART_STATUS_POLLS + 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Assigning into the same object resets the counters and leaves g_restart pointing at it.
        probe = RestartProbe{};
        probe.statuses = row.statuses;
        log.packets.clear();
        EXPECT_EQ(VideoRestartEngine(&hal), VIDEO_BLIT_FAILED);
        EXPECT_EQ(probe.queries, row.queries);
        EXPECT_TRUE(log.packets.empty());
        EXPECT_EQ(probe.configs, 0u);
        EXPECT_TRUE(probe.syncs.empty());
    }

    // No command space: 4, and no configuration or sync follows.
    probe = RestartProbe{};
    // The shortest full cycle: one query sees 0 and the next sees 1, so the restart reaches the
    // reservation that is refused.
    probe.statuses = {0, 1};
    log.refuse = true;
    EXPECT_EQ(VideoRestartEngine(&hal), VIDEO_NO_MEMORY);
    EXPECT_EQ(probe.configs, 0u);
    log.refuse = false;
    // Without a 3D context's register image there is nothing to restore: 2, and the status is not asked.
    context->state.regImage = nullptr;
    probe = RestartProbe{};
    probe.statuses = {0, 1};
    EXPECT_EQ(VideoRestartEngine(&hal), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(probe.queries, 0u);
    // These pointers lead to objects local to this test, while the fixture lives on through
    // TearDown, so they are cleared before the locals go away.
    hal.Current3D = nullptr;
    adapter.Ops = nullptr;
    g_restart = nullptr;
}

} // namespace
