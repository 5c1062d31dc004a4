// The EDID base-block parser against published EDID blocks. The expected values are transcribed by hand from
// the blocks' bytes with the VESA E-EDID 1.3 layout (established timing bits, standard timing fields, 18-byte
// detailed timing descriptors), and checked against the public decoder's text kept with each block.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "edid_fixtures.h"
#include "miniport/cbios/cbios_edid.h"

namespace cbios_edid_test {

namespace {

struct Size {
    ULONG width, height;
    UCHAR refresh;
};
constexpr ULONG Packed(const Size& s) {
    return s.width << 16 | s.height;
}

// Established timing bits the driver offers (800x600 at 60, 640x480 at 75, 72 and 60, 1280x1024 at 75, 1024x768
// at 75, 70 and 60, 800x600 at 75 and 72).
constexpr ULONG kOfferedBits = 0xCF2D;

struct DetailedExpect {
    USHORT hActive, hBlank, hSyncOffset, hSyncWidth, vActive, vBlank, vSyncOffset, vSyncWidth, hImage, vImage;
    ULONG clock;
    UCHAR refresh, interlaced, syncFlags, aspect;
};

void ExpectDetailed(const EDID_DETAILED_TIMING& t, const DetailedExpect& e) {
    EXPECT_EQ(t.Valid, 1u);
    EXPECT_EQ(t.HActive, e.hActive);
    EXPECT_EQ(t.HBlank, e.hBlank);
    EXPECT_EQ(t.HSyncOffset, e.hSyncOffset);
    EXPECT_EQ(t.HSyncWidth, e.hSyncWidth);
    EXPECT_EQ(t.VActive, e.vActive);
    EXPECT_EQ(t.VBlank, e.vBlank);
    EXPECT_EQ(t.VSyncOffset, e.vSyncOffset);
    EXPECT_EQ(t.VSyncWidth, e.vSyncWidth);
    EXPECT_EQ(t.HImageSize, e.hImage);
    EXPECT_EQ(t.VImageSize, e.vImage);
    EXPECT_EQ(t.PixelClock, e.clock);
    EXPECT_EQ(t.Refresh, e.refresh);
    EXPECT_EQ(t.Refresh100, e.refresh * 100);
    EXPECT_EQ(t.Interlaced, e.interlaced);
    EXPECT_EQ(t.HSyncFlag, e.syncFlags);
    EXPECT_EQ(t.VSyncFlag, e.syncFlags);
    EXPECT_EQ(t.Aspect, e.aspect);
}

struct FixtureCase {
    const char* name;
    const uint8_t* edid;
    ULONG establishedWord;      // bytes 35 (low) and 36
    std::vector<Size> standard; // valid standard timings, in order
    bool standardEndsEarly;     // an unused 01 01 field follows the last one
    std::vector<DetailedExpect> detailed;
};

TEST(CbiosParseEdid, PublishedBlocksGiveTheirTimings) {
    const FixtureCase cases[] = {
        // Bytes 35-36 BF EF; standard 81 80, 31 0A, 61 4C, then 01 01; DTD 1 BC 34 00 98 51 00 2A 40 10 90 13 00
        // 54 0E 11 00 00 1E, DTD 2 a display descriptor.
        {"analog monitor",
         edid_fixtures::kEdidAnalogMonitor.data(),
         0xEFBF,
         {{1280, 1024, 60}, {640, 400, 70}, {1024, 768, 70}}, // 61 4C: DMT 0x11, as the decoder's text says
         true,
         {{1280, 408, 16, 144, 1024, 42, 1, 3, 340, 270, 13500, 75, 0, 1, 0}}},
        // Bytes 35-36 BF EF; standard D1 C0, B3 00, 95 00, 81 80, 81 40, 81 C0, then 01 01; DTD 1 02 3A 80 18 71 38
        // 2D 40 58 2C 45 00 FD 1E 11 00 00 1E (1920x1080 at 148.5 MHz, 509 x 286 mm).
        {"digital monitor",
         edid_fixtures::kEdidDviMonitor.data(),
         0xEFBF,
         {{1920, 1080, 60}, {1680, 1050, 60}, {1440, 900, 60}, {1280, 1024, 60}, {1280, 960, 60}, {1280, 720, 60}},
         true,
         {{1920, 280, 88, 44, 1080, 45, 4, 5, 509, 286, 14850, 60, 0, 1, 1}}},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        EDID_SUMMARY summary;
        std::memset(&summary, 0xAB, sizeof summary);
        CbiosParseEdid(c.edid, &summary);
        ASSERT_EQ(summary.Status, EDID_STATUS_VALID);
        const Size established[16] = {{800, 600, 60},   {800, 600, 56},  {640, 480, 75},  {640, 480, 72},
                                      {640, 480, 67},   {640, 480, 60},  {720, 400, 88},  {720, 400, 70},
                                      {1280, 1024, 75}, {1024, 768, 75}, {1024, 768, 70}, {1024, 768, 60},
                                      {1024, 768, 87},  {832, 624, 75},  {800, 600, 75},  {800, 600, 72}};
        for (ULONG k = 0; k < 16; ++k) {
            EXPECT_EQ(summary.Timings[k].Size, Packed(established[k])) << k;
            EXPECT_EQ(summary.Timings[k].Refresh, established[k].refresh) << k;
            EXPECT_EQ(summary.Timings[k].Valid, ((c.establishedWord & kOfferedBits) >> k) & 1) << k;
        }
        for (size_t i = 0; i < c.standard.size(); ++i) {
            const EDID_TIMING_ENTRY& e = summary.Timings[16 + i];
            EXPECT_EQ(e.Size, Packed(c.standard[i])) << i;
            EXPECT_EQ(e.Refresh, c.standard[i].refresh) << i;
            EXPECT_EQ(e.Valid, 1u) << i;
        }
        if (c.standardEndsEarly) {
            const size_t unused = 16 + c.standard.size();
            EXPECT_EQ(summary.Timings[unused].Valid, 0u);
            // An unused field is skipped: the fields after it are read (here unused as well).
            for (size_t i = unused + 1; i < EDID_TIMING_COUNT; ++i) {
                EXPECT_EQ(summary.Timings[i].Valid, 0u) << i;
            }
        }
        for (size_t i = 0; i < c.detailed.size(); ++i) {
            SCOPED_TRACE(i);
            ExpectDetailed(summary.Detailed[i], c.detailed[i]);
        }
        // A display descriptor is not a timing; the walk goes on past it (these blocks hold no later timing).
        EXPECT_EQ(summary.Detailed[c.detailed.size()].Valid, 0u);
        EXPECT_EQ(summary.Detailed[c.detailed.size()].PixelClock, 0u);
        for (size_t i = c.detailed.size() + 1; i < EDID_DETAILED_COUNT; ++i) {
            EXPECT_EQ(summary.Detailed[i].Valid, 0u);
        }
    }
}

// Descriptors built from published timings: CEA-861 1920x1080i (74.25 MHz, 2200 x 562.5 per field) and VESA DMT
// 640x480 at 59.94 Hz (25.175 MHz, 800 x 525), whose refresh of 59 reads as 60.
TEST(CbiosParseEdid, InterlacedRoundedAndEmptyDescriptors) {
    struct Case {
        const char* name;
        std::array<UCHAR, 18> bytes;
        ULONG valid;
        UCHAR refresh;
        USHORT vActive;
        UCHAR interlaced;
    };
    const Case cases[] = {
        {"1920x1080i",
         {0x01, 0x1D, 0x80, 0x18, 0x71, 0x1C, 0x16, 0x20, 0x58, 0x2C, 0x25, 0x00, 0xC4, 0x8E, 0x21, 0x00, 0x00, 0x9E},
         1,
         60,
         1080,
         1},
        {"640x480 at 59.94",
         {0xD6, 0x09, 0x80, 0xA0, 0x20, 0xE0, 0x2D, 0x10, 0x10, 0x60, 0xA2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18},
         1,
         60,
         480,
         0},
        {"zero totals", {0x01, 0x1D}, 0, 0, 0, 0},
        {"display descriptor", {0x00, 0x00, 0x00, 0xFC}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EDID_DETAILED_TIMING t{};
        CbiosParseDetailedTiming(c.bytes.data(), &t);
        EXPECT_EQ(t.Valid, c.valid);
        EXPECT_EQ(t.Refresh, c.refresh);
        EXPECT_EQ(t.VActive, c.vActive);
        EXPECT_EQ(t.Interlaced, c.interlaced);
    }
}

// Standard timing fields built here from the EDID 1.3/1.4 layout: width (first byte + 31) x 8, aspect in bits 7-6
// of the second byte (00 16:10 from EDID 1.3 on, 01 4:3, 10 5:4, 11 16:9), rate bits 5-0 + 60. The VESA DMT lists
// 61 4C as the code of 1024x768 at 70 Hz (DMT 0x11); no 72 Hz mode of that size exists, so that code reads 70.
TEST(CbiosParseEdid, StandardTimingFieldsFollowTheirRateRule) {
    struct Field {
        uint8_t first, second;
        Size want;
    };
    const Field fields[] = {
        {0x61, 0x40, {1024, 768, 60}},  {0x61, 0x4A, {1024, 768, 70}}, {0x61, 0x4C, {1024, 768, 70}},
        {0x61, 0x4F, {1024, 768, 75}},  {0x31, 0x4C, {640, 480, 72}},  {0x45, 0x4C, {800, 600, 72}},
        {0x81, 0x80, {1280, 1024, 60}}, {0x61, 0x0C, {1024, 640, 72}}, {0xD1, 0xFF, {1920, 1080, 123}},
    };
    static_assert(std::size(fields) > 8);
    for (size_t start = 0; start < std::size(fields); start += 8) {
        auto edid = edid_fixtures::kEdidAnalogMonitor; // EDID 1.3
        for (size_t i = 0; i < 8; ++i) {
            edid[38 + 2 * i] = start + i < std::size(fields) ? fields[start + i].first : 0x01;
            edid[39 + 2 * i] = start + i < std::size(fields) ? fields[start + i].second : 0x01;
        }
        EDID_SUMMARY summary{};
        CbiosParseEdid(edid.data(), &summary);
        ASSERT_EQ(summary.Status, EDID_STATUS_VALID);
        for (size_t i = 0; i < 8 && start + i < std::size(fields); ++i) {
            const Field& f = fields[start + i];
            SCOPED_TRACE(testing::Message() << std::hex << int(f.first) << " " << int(f.second));
            const EDID_TIMING_ENTRY& e = summary.Timings[16 + i];
            EXPECT_EQ(e.Valid, 1u);
            EXPECT_EQ(e.Size, Packed(f.want));
            EXPECT_EQ(e.Refresh, f.want.refresh);
        }
        EDID_SUMMARY_B reduced{};
        CbiosParseEdid_B(edid.data(), &reduced);
        for (size_t i = 0; i < 8 && start + i < std::size(fields); ++i) {
            EXPECT_EQ(reduced.Timings[16 + i].Refresh, fields[start + i].want.refresh) << i;
        }
    }
}

TEST(CbiosParseEdid, AWrongHeaderWritesOnlyTheStatus) {
    for (size_t spoilt : {size_t{0}, size_t{1}, size_t{7}}) {
        auto edid = edid_fixtures::kEdidAnalogMonitor;
        edid[spoilt] ^= 0x01;
        EDID_SUMMARY summary;
        std::memset(&summary, 0xAB, sizeof summary);
        CbiosParseEdid(edid.data(), &summary);
        EXPECT_EQ(summary.Status, EDID_STATUS_BAD_HEADER);
        const auto* raw = reinterpret_cast<const UCHAR*>(&summary);
        for (size_t i = 1; i < sizeof summary; ++i) {
            ASSERT_EQ(raw[i], 0xAB) << i;
        }
    }
}

// The reduced parse of back-ends B and C: the same header test and timing entries, nine values per descriptor and
// the refresh, with the image-size fields left as they were and no interlace doubling.
TEST(CbiosParseEdid, ReducedCopiesOfBackEndsBAndC) {
    for (auto parse : {CbiosParseEdid_B, CbiosParseEdid_C}) {
        EDID_SUMMARY_B summary;
        std::memset(&summary, 0xAB, sizeof summary);
        parse(edid_fixtures::kEdidAnalogMonitor.data(), &summary);
        ASSERT_EQ(summary.Status, EDID_STATUS_VALID);
        // Established 1280x1024 at 75 (bit 8 of BF EF) offered, 640x480 at 67 (bit 4) not; standard 81 80.
        EXPECT_EQ(summary.Timings[8].Size, 1280u << 16 | 1024);
        EXPECT_EQ(summary.Timings[8].Valid, 1u);
        EXPECT_EQ(summary.Timings[4].Valid, 0u);
        EXPECT_EQ(summary.Timings[16].Size, 1280u << 16 | 1024);
        EXPECT_EQ(summary.Timings[19].Valid, 0u) << "the 01 01 field";
        // DTD 1: BC 34 00 98 51 00 2A 40 10 90 13 00 (135.00 MHz, 1280 + 408 by 1024 + 42: 75 Hz).
        const EDID_DETAILED_TIMING_B& t = summary.Detailed[0];
        EXPECT_EQ(t.PixelClock, 13500u);
        EXPECT_EQ(t.HActive, 1280);
        EXPECT_EQ(t.HBlank, 408);
        EXPECT_EQ(t.HSyncOffset, 16);
        EXPECT_EQ(t.HSyncWidth, 144);
        EXPECT_EQ(t.VActive, 1024);
        EXPECT_EQ(t.VBlank, 42);
        EXPECT_EQ(t.VSyncOffset, 1);
        EXPECT_EQ(t.VSyncWidth, 3);
        EXPECT_EQ(t.Refresh, 75);
        EXPECT_EQ(t.Valid, 1u);
        EXPECT_EQ(t.HImageSize, 0xABAB) << "not written";
        EXPECT_EQ(t.VImageSize, 0xABAB);
        // The display descriptor after it is not a timing; the walk goes on past it.
        EXPECT_EQ(summary.Detailed[1].PixelClock, 0u);
        EXPECT_EQ(summary.Detailed[1].Valid, 0u);
        EXPECT_EQ(summary.Detailed[2].Valid, 0u);
    }
    // An interlaced 1920x1080i descriptor keeps its field height; zero totals give no refresh and no division.
    auto edid = edid_fixtures::kEdidAnalogMonitor;
    const UCHAR interlaced[18] = {0x01, 0x1D, 0x80, 0x18, 0x71, 0x1C, 0x16, 0x20, 0x58,
                                  0x2C, 0x25, 0x00, 0xC4, 0x8E, 0x21, 0x00, 0x00, 0x9E};
    const UCHAR zero[18] = {0x01, 0x1D};
    std::memcpy(edid.data() + 54, interlaced, 18);
    std::memcpy(edid.data() + 72, zero, 18);
    EDID_SUMMARY_B summary{};
    CbiosParseEdid_B(edid.data(), &summary);
    EXPECT_EQ(summary.Detailed[0].VActive, 540);
    EXPECT_EQ(summary.Detailed[0].Refresh, 60);
    EXPECT_EQ(summary.Detailed[0].Valid, 1u);
    EXPECT_EQ(summary.Detailed[1].Valid, 0u);
    EXPECT_EQ(summary.Detailed[1].Refresh, 0);
    // A wrong header writes only the status.
    edid[0] = 0x01;
    std::memset(&summary, 0xAB, sizeof summary);
    CbiosParseEdid_C(edid.data(), &summary);
    EXPECT_EQ(summary.Status, EDID_STATUS_BAD_HEADER);
    EXPECT_EQ(summary.Timings[0].Valid, 0xABABABABu);
}

} // namespace

} // namespace cbios_edid_test
