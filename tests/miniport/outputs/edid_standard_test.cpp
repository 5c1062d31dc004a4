// Every EDID parser of the driver read against the public EDID 1.3/1.4 and CTA-861 layout: the real EDIDs of
// tests/support/edid compared field by field with the public edid-decode text beside each one (parsed here), and
// small blocks built here from the public layout for the cases the real ones do not show (a CTA block at 1 with a
// DisplayID block at 2, a block map, each standard-timing aspect code in EDID 1.2 and 1.3, range offsets, an
// interlaced detailed timing, a detailed timing after a display descriptor, malformed extensions).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "miniport/cbios/cbios_edid.h"
#include "miniport/cbios/edid_reader.h"
#include "miniport/core/adapter_context.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/hdmi_records.h"
#include "miniport/outputs/output_services.h"
#include "orx_build_paths.h"

namespace {

// A file that cannot be opened gives an empty vector, not an error, so the fixture comparison
// asserts a size of at least 128 before it reads a byte.
std::vector<uint8_t> ReadFile(const std::string& name) {
    std::ifstream in(std::string(ORX_SOURCE_DIR) + "/tests/support/edid/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---------------------------------------------------------------- the public decoder's text
struct EdidStandardMode {
    ULONG width, height;
    double hz;
    bool interlaced;
    // Rounds to the nearest whole rate, so 59.94 gives 60 and 72.809 gives 73; the cast in Named
    // below cuts instead, giving 59 and 72.
    ULONG Hz() const { return static_cast<ULONG>(std::lround(hz)); }
    // The DMT names a mode by its rate rounded or cut (640x480 at 72.809 Hz is "640x480@72").
    bool Named(ULONG nominal) const { return nominal == Hz() || nominal == ULONG(hz); }
};
// One detailed timing as the text prints it. The porches and sync widths come from the Hfront and
// Vfront lines that follow the mode line, and a polarity left at -1 means the text gave none, so
// the comparison skips it.
struct TextDtd {
    EdidStandardMode mode;
    double mhz;
    ULONG widthMm, heightMm;
    ULONG hfront, hsync, hback, vfront, vsync, vback;
    int hpol = -1, vpol = -1;
};
// rates and sizes are built as the bit masks of a CTA audio descriptor, so they compare directly
// with the decoder's bytes: 48 kHz is bit 2 (0x04), 24 bit is bit 2 (0x04).
struct TextAudio {
    std::string format;
    ULONG channels = 0;
    UCHAR rates = 0, sizes = 0;
};
// What ParseText collects from one text. The lists keep the order of the text, because the tests
// compare them with the decoders index by index; dtds holds the base block's timings first and the
// CTA block's after them.
struct TextEdid {
    ULONG version = 0, revision = 0;
    std::string manufacturer, name;
    ULONG model = 0;
    std::vector<EdidStandardMode> established, standard;
    std::vector<TextDtd> dtds;
    bool hasRange = false;
    ULONG minV = 0, maxV = 0, minH = 0, maxH = 0, maxClock = 0;
    std::vector<std::pair<ULONG, ULONG>> vics; // code, native
    std::vector<TextAudio> audio;
    ULONG speakerBits = 0;
};

// The scan stops at the first character that is not a digit, so a size like "1920x1080i" still
// gives 1920 and 1080, and the interlace mark is read from the last character.
EdidStandardMode ParseMode(const std::string& size, const std::string& hz) {
    EdidStandardMode m{};
    std::sscanf(size.c_str(), "%ux%u", &m.width, &m.height);
    m.interlaced = !size.empty() && size.back() == 'i';
    m.hz = std::stod(hz);
    return m;
}

// Reads the text in one pass, a line at a time. Headings set section, which decides how the
// indented lines below them are understood; detailed timings, video codes, range and name are
// recognised by their own wording. A file that cannot be opened leaves everything empty, which the
// fixture test detects by the empty dtds.
TextEdid ParseText(const std::string& file) {
    std::ifstream in(std::string(ORX_SOURCE_DIR) + "/tests/support/edid/" + file);
    TextEdid e;
    std::string line, section;
    bool vSeen = false;
    char size[32];
    double hz = 0;
    unsigned a1, a2, a3, a4, a5;
    char pol = 0;
    while (std::getline(in, line)) {
        // Parsing ends at the decoder's own remarks, so nothing quoted there can be taken for EDID
        // data.
        if (line.rfind("Warnings:", 0) == 0 || line.rfind("Failures:", 0) == 0)
            break;
        if (std::sscanf(line.c_str(), "  EDID Structure Version & Revision: %u.%u", &e.version, &e.revision) == 2)
            continue;
        if (line.find("Manufacturer: ") != std::string::npos)
            e.manufacturer = line.substr(line.find(": ") + 2);
        // The match must be at the start of the line, indentation included, so a longer line that
        // merely contains the word is not taken for the product code.
        if (line.find("    Model: ") == 0)
            e.model = std::stoul(line.substr(line.find(": ") + 2));
        // The order of these tests matters: the speaker and audio headings also contain "Data
        // Block", so they must be tried before the general case that clears section. Clearing it
        // keeps the lines of other blocks out of the audio and speaker parsing.
        if (line.find("Established Timings") != std::string::npos)
            section = "established";
        else if (line.find("Standard Timings") != std::string::npos)
            section = "standard";
        else if (line.find("Detailed Timing Descriptors") != std::string::npos)
            section = "detailed";
        else if (line.find("Speaker Allocation") != std::string::npos)
            section = "speaker";
        else if (line.find("Audio Data Block") != std::string::npos)
            section = "audio";
        else if (line.find("Data Block") != std::string::npos || line.find("Display Range") != std::string::npos)
            section = "";
        // Timing lines carry a label before the first colon, such as a DMT number, and the size
        // and rate after it. A line without a colon gives an empty string, which no timing scan
        // below accepts.
        const size_t colon = line.find(':');
        const std::string after = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        // Marks both values that surround it on a detailed timing line: the pixel clock ends here
        // and the image size in millimetres starts in the bracket.
        const size_t mm = line.find(" MHz (");
        if ((section == "established" || section == "standard") && line.find(" Hz ") != std::string::npos &&
            std::sscanf(after.c_str(), " %31s %lf Hz", size, &hz) == 2) {
            (section == "established" ? e.established : e.standard).push_back(ParseMode(size, std::to_string(hz)));
        } else if (line.find("DTD ") != std::string::npos && mm != std::string::npos &&
                   std::sscanf(after.c_str(), " %31s %lf Hz", size, &hz) == 2) {
            TextDtd d{};
            d.mode = ParseMode(size, std::to_string(hz));
            // The clock is the word just before " MHz (": the search runs back to the previous
            // space, so "148.500 MHz (" yields 148.5 whatever columns come earlier in the line.
            const size_t start = line.rfind(' ', mm - 1) + 1;
            d.mhz = std::stod(line.substr(start, mm - start));
            std::sscanf(line.c_str() + mm, " MHz (%u mm x %u mm)", &a1, &a2);
            d.widthMm = a1, d.heightMm = a2;
            e.dtds.push_back(d);
            // A new timing has no vertical line yet. Without the reset, the flag left by the
            // previous timing would make the parser drop this one's Vfront values.
            vSeen = false;
        } else if (!e.dtds.empty() && (pol = 0, std::sscanf(line.c_str(), " Hfront %u Hsync %u Hback %u Hpol %c", &a1,
                                                            &a2, &a3, &pol)) >= 3) {
            // Porch lines belong to the timing pushed last, which is why the branch needs a
            // non-empty dtds.
            TextDtd& d = e.dtds.back();
            d.hfront = a1, d.hsync = a2, d.hback = a3;
            // pol is zeroed just before the scan and three matches are enough, so a line without a
            // polarity letter is accepted and leaves hpol at -1.
            if (pol)
                d.hpol = pol == 'P' ? 1 : 0;
        } else if (!e.dtds.empty() && (pol = 0, std::sscanf(line.c_str(), " Vfront %u Vsync %u Vback %u Vpol %c", &a1,
                                                            &a2, &a3, &pol)) >= 3) {
            if (!vSeen) { // an interlaced timing's second field line repeats the first
                TextDtd& d = e.dtds.back();
                d.vfront = a1, d.vsync = a2, d.vback = a3;
                if (pol)
                    d.vpol = pol == 'P' ? 1 : 0;
            }
            vSeen = true;
        } else if (line.find("Monitor ranges (") != std::string::npos &&
                   std::sscanf(line.c_str() + line.find("): ") + 3, "%u-%u Hz V, %u-%u kHz H, max dotclock %u MHz", &a1,
                               &a2, &a3, &a4, &a5) == 5) {
            e.hasRange = true;
            e.minV = a1, e.maxV = a2, e.minH = a3, e.maxH = a4, e.maxClock = a5;
        } else if (line.find("Display Product Name: '") != std::string::npos) {
            // The name runs from the first apostrophe to the last, so one inside the name itself
            // is kept.
            const size_t a = line.find('\'') + 1;
            e.name = line.substr(a, line.rfind('\'') - a);
        } else if (std::sscanf(line.c_str(), " VIC %u:", &a1) == 1) {
            // The second value is 1 for a code marked native and 0 otherwise, the same pair the
            // test builds from VideoCode and Native.
            e.vics.emplace_back(a1, line.find("(native)") != std::string::npos ? 1u : 0u);
        } else if (section == "audio") {
            // Inside an audio block, a line that ends in a colon and is neither a property nor the
            // block heading names a format and opens a new entry. The property lines that follow
            // fill that last entry.
            if (line.size() > 4 && line.back() == ':' && line.find("Max") == std::string::npos &&
                line.find("Supported") == std::string::npos && line.find("Data Block") == std::string::npos) {
                TextAudio a;
                a.format = line.substr(line.find_first_not_of(' '));
                a.format.pop_back();
                e.audio.push_back(a);
            } else if (!e.audio.empty()) {
                // Splits what follows the first colon into words, so the rates or sizes can be
                // matched whole: "44.1" cannot be confused with "48", nor "96" with "192".
                std::istringstream words(line.substr(line.find(':') + 1));
                std::string w;
                if (line.find("Max channels:") != std::string::npos)
                    e.audio.back().channels = std::stoul(line.substr(line.find(':') + 1));
                else if (line.find("sample rates") != std::string::npos) {
                    // The position in the list is the bit number in the CTA rate byte, so the
                    // order must not change: "32 44.1 48" gives 0x01 | 0x02 | 0x04 = 0x07.
                    static const std::vector<std::string> kRates = {"32", "44.1", "48", "88.2", "96", "176.4", "192"};
                    while (words >> w)
                        for (size_t bit = 0; bit < kRates.size(); ++bit)
                            if (w == kRates[bit])
                                e.audio.back().rates |= UCHAR(1u << bit);
                } else if (line.find("sample sizes") != std::string::npos) {
                    // As with the rates, the position is the bit number: "16 20 24" gives 0x07.
                    static const std::vector<std::string> kSizes = {"16", "20", "24"};
                    while (words >> w)
                        for (size_t bit = 0; bit < kSizes.size(); ++bit)
                            if (w == kSizes[bit])
                                e.audio.back().sizes |= UCHAR(1u << bit);
                }
            }
        } else if (section == "speaker") {
            // CTA-861 speaker allocation, byte 1 bits 0-7 then byte 2.
            static const std::vector<std::string> kSpeakers = {"FL/FR", "LFE",     "FC",     "RL/RR",
                                                               "RC",    "FLC/FRC", "RLC/RRC"};
            // The key is the abbreviation between the indentation and " - ". Whole keys are
            // compared, so "RC" does not match inside "FLC/FRC" or "RLC/RRC".
            const std::string key =
                line.substr(line.find_first_not_of(' '), line.find(" - ") - line.find_first_not_of(' '));
            for (size_t bit = 0; bit < kSpeakers.size(); ++bit)
                if (key == kSpeakers[bit])
                    e.speakerBits |= 1u << bit;
        }
    }
    return e;
}

// Each name stands for a .bin with the raw EDID and a .txt with the decoder's output for it. A new
// fixture needs both, and then goes through the field comparison and the range test alike.
const char* const kFixtures[] = {
    "monitor-dvi-1.3-gtf", "monitor-dp-1.4-cvt",        "monitor-analog-vga",     "laptop-panel-1366x768",
    "tv-hdmi-cta861",      "monitor-hdmi-cta861-1080p", "monitor-16x10-1440x900", "monitor-conformity-fail",
};

// Owns one decode for the length of a test: the state, a copy of the EDID of exactly its own size,
// and the items walked so far. ok holds the decoder's return value, and the lists built during
// decoding are released in the destructor while state and bytes still exist.
struct Sink {
    std::unique_ptr<HDMI_MODULE_STATE> m = std::make_unique<HDMI_MODULE_STATE>();
    std::unique_ptr<UCHAR[]> bytes;
    ULONG ok = 0;
    Sink(const std::vector<uint8_t>& data) {
        std::memset(m.get(), 0, sizeof *m);
        bytes = std::make_unique<UCHAR[]>(data.size());
        std::copy(data.begin(), data.end(), bytes.get());
        ok = HdmiDecodeSinkBytes(m.get(), bytes.get(), static_cast<ULONG>(data.size()));
    }
    ~Sink() { HdmiFreeSinkLists(m.get()); }
    std::vector<SINK_ITEM> all; // every item, read once: the walk does not restart
    // Returns the items whose Block begins with the three letters given, such as "DTD", "STD",
    // "ETD" or "SVD", in walk order. The first call drains the walk into all and later calls
    // filter that copy, so one Sink can be asked for several kinds; the argument must be exactly
    // three characters long.
    std::vector<SINK_ITEM> Items(const char* block) {
        if (all.empty()) {
            SINK_ITEM item;
            while (EdidNextItem(m.get(), &item))
                all.push_back(item);
        }
        std::vector<SINK_ITEM> out;
        for (const SINK_ITEM& i : all)
            if (std::string(i.Block, 3) == block)
                out.push_back(i);
        return out;
    }
};

// The sink decoder, the shared reader and the emulated BIOS's summary against the public text.
TEST(EdidStandard, EveryFixtureReadsAsThePublicDecoderReadsIt) {
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bin = ReadFile(std::string(name) + ".bin");
        const TextEdid text = ParseText(std::string(name) + ".txt");
        ASSERT_GE(bin.size(), 128u);
        ASSERT_FALSE(text.dtds.empty()) << "the text was not read";

        Sink sink(bin);
        ASSERT_EQ(sink.ok, 1u);
        const SINK_INFO& s = sink.m->Sink;
        EXPECT_EQ(std::string(s.Vendor), text.manufacturer);
        EXPECT_EQ(s.ProductCode, text.model);
        EXPECT_EQ(std::make_tuple(ULONG(s.Version), ULONG(s.Revision)), std::make_tuple(text.version, text.revision));
        EXPECT_EQ(std::string(s.MonitorText), text.name);

        // Every detailed timing, base and CTA, in order.
        const auto dtds = sink.Items("DTD");
        // The sizes are asserted, not just expected, because the loop below indexes both lists
        // with the same i.
        ASSERT_EQ(dtds.size(), text.dtds.size());
        for (size_t i = 0; i < dtds.size(); ++i) {
            SCOPED_TRACE("DTD " + std::to_string(i + 1));
            const TextDtd& x = text.dtds[i];
            const SINK_ITEM& d = dtds[i];
            EXPECT_EQ(std::make_tuple(d.Width, d.Height, d.Interlaced != 0, d.Refresh),
                      std::make_tuple(x.mode.width, x.mode.height, x.mode.interlaced, x.mode.Hz()));
            // The EDID stores the clock in steps of 0.01 MHz, so a tolerance of 0.0005 absorbs the
            // text's decimal form but still fails on a clock that is one step off.
            EXPECT_NEAR(d.PixelClockMhz, x.mhz, 0.0005);
            EXPECT_EQ(std::make_tuple(d.Size[0], d.Size[1]), std::make_tuple(LONG(x.widthMm), LONG(x.heightMm)));
            if (x.hpol >= 0) {
                EXPECT_EQ(std::make_tuple(d.HorizontalPolarity, d.VerticalPolarity), std::make_tuple(x.hpol, x.vpol));
            }
            // The raw 18 bytes of the same item go through the shared reader as well, so both
            // paths are held to the same line of text.
            EDID_DTD t;
            ASSERT_TRUE(EdidReadDetailed(d.Raw, &t));
            // The EDID has no back porch field; it is what the blanking leaves after front porch
            // and sync. A blank of 280 with offset 88 and width 44 gives 280 - 88 - 44 = 148.
            EXPECT_EQ(std::make_tuple(t.HSyncOffset, t.HSyncWidth, t.HBlank - t.HSyncOffset - t.HSyncWidth),
                      std::make_tuple(x.hfront, x.hsync, x.hback));
            EXPECT_EQ(std::make_tuple(t.VSyncOffset, t.VSyncWidth, t.VBlank - t.VSyncOffset - t.VSyncWidth),
                      std::make_tuple(x.vfront, x.vsync, x.vback));
            // The reader keeps whole thousandths of a hertz, so up to 0.001 Hz can be lost there;
            // the rest of the tolerance is for the rounding of the text.
            EXPECT_NEAR(t.RefreshMilliHz / 1000.0, x.mode.hz, 0.0015);
        }

        // Standard and established timings.
        // The public decoder names each standard timing by the DMT mode it stands for (61 4C is DMT 0x11,
        // 1024x768 at 70.069 Hz, although its rate field reads 72).
        const auto stds = sink.Items("STD");
        ASSERT_EQ(stds.size(), text.standard.size());
        for (size_t i = 0; i < stds.size(); ++i) {
            const EdidStandardMode& m = text.standard[i];
            EXPECT_EQ(std::make_tuple(stds[i].Width, stds[i].Height), std::make_tuple(m.width, m.height));
            // Named accepts the DMT rate rounded or cut, not the raw field: for 70.069 Hz it takes
            // 70 and refuses 72, so a decoder that just adds 60 to the rate field fails here.
            EXPECT_TRUE(m.Named(stds[i].Refresh)) << stds[i].Refresh << " for " << m.hz;
        }
        const auto etds = sink.Items("ETD");
        ASSERT_EQ(etds.size(), text.established.size());
        for (size_t i = 0; i < etds.size(); ++i) {
            const EdidStandardMode& m = text.established[i];
            EXPECT_EQ(std::make_tuple(etds[i].Width, etds[i].Height), std::make_tuple(m.width, m.height));
            EXPECT_TRUE(m.Named(etds[i].Refresh)) << etds[i].Refresh << " for " << m.hz;
        }

        // The emulated BIOS's summary: every standard timing and every base detailed timing.
        EDID_SUMMARY summary{};
        // The summary parser gets a pointer and no length, so the size assertion at the top of the
        // loop has to come first.
        CbiosParseEdid(bin.data(), &summary);
        ASSERT_EQ(summary.Status, EDID_STATUS_VALID);
        std::vector<std::tuple<ULONG, ULONG, ULONG>> stdGot;
        // Timings holds the established modes first and the standard timing fields after them.
        // Unused fields keep their slot with Valid at 0, so they are skipped here to match the
        // sink's list, which has no gaps. Size packs the width in the high 16 bits and the height
        // in the low 16.
        for (ULONG i = EDID_ESTABLISHED_COUNT; i < EDID_TIMING_COUNT; ++i)
            if (summary.Timings[i].Valid)
                stdGot.emplace_back(summary.Timings[i].Size >> 16, summary.Timings[i].Size & 0xFFFF,
                                    summary.Timings[i].Refresh);
        std::vector<std::tuple<ULONG, ULONG, ULONG>> stdWant;
        for (const SINK_ITEM& i : stds)
            stdWant.emplace_back(i.Width, i.Height, i.Refresh);
        EXPECT_EQ(stdGot, stdWant) << "the summary and the sink decoder read the same fields";
        // Counts the valid slots apart from i, because a slot may hold a display descriptor
        // instead of a timing while the text lists timings without gaps.
        size_t base = 0;
        for (ULONG i = 0; i < EDID_DETAILED_COUNT; ++i) {
            const EDID_DETAILED_TIMING& t = summary.Detailed[i];
            if (!t.Valid)
                continue;
            ASSERT_LT(base, text.dtds.size());
            const EdidStandardMode& x = text.dtds[base++].mode;
            EXPECT_EQ(std::make_tuple(ULONG(t.HActive), ULONG(t.VActive), ULONG(t.Interlaced)),
                      std::make_tuple(x.width, x.height, ULONG(x.interlaced)));
            // The summary reports a rate that rounds to 59 as 60. Other rates must equal the
            // rounded one.
            EXPECT_EQ(t.Refresh, x.Hz() == 59 ? 60u : x.Hz());
        }

        // Range limits.
        EDID_RANGE range{};
        // The return value is checked as well as the limits: an EDID whose text shows no range
        // must make the reader report none.
        ASSERT_EQ(EdidReadRangeLimits(bin.data(), &range), text.hasRange);
        if (text.hasRange) {
            // The reader gives the clock in kHz and the text in MHz, hence the division.
            EXPECT_EQ(std::make_tuple(range.MinVerticalHz, range.MaxVerticalHz, range.MinHorizontalKhz,
                                      range.MaxHorizontalKhz, range.MaxClockKhz / 1000),
                      std::make_tuple(text.minV, text.maxV, text.minH, text.maxH, text.maxClock));
        }

        // CTA video codes with their native flags, audio descriptors and speaker allocation.
        std::vector<std::pair<ULONG, ULONG>> vics;
        for (const SINK_ITEM& i : sink.Items("SVD"))
            vics.emplace_back(i.VideoCode, i.Native);
        EXPECT_EQ(vics, text.vics);
        std::vector<TextAudio> audio;
        SINK_AUDIO_ITEM a;
        // The descriptor stores the channel count less one, so one is added before comparing with
        // the text's "Max channels": a stored 1 means 2 channels.
        while (EdidNextAudio(sink.m.get(), &a))
            audio.push_back({EdidAudioFormatName(a.FormatCode), ULONG(a.ChannelsMinusOne) + 1, a.Rates, a.Sizes});
        ASSERT_EQ(audio.size(), text.audio.size());
        for (size_t i = 0; i < audio.size(); ++i)
            EXPECT_EQ(std::make_tuple(audio[i].format, audio[i].channels, audio[i].rates, audio[i].sizes),
                      std::make_tuple(text.audio[i].format, text.audio[i].channels, text.audio[i].rates,
                                      text.audio[i].sizes));
        SINK_SPEAKER_ITEM spk{};
        ULONG speakers = 0;
        // Joins the first byte of every speaker item into one mask, in the bit order that
        // kSpeakers gives to the text.
        while (EdidNextSpeaker(sink.m.get(), &spk))
            speakers |= spk.Raw[0];
        EXPECT_EQ(speakers, text.speakerBits);
    }
}

// The published VESA DMT timings of modes no fixture lists, for the range test: line rate (Hz) and clock (kHz).
struct Published {
    // Line rates are in Hz and clocks in kHz, while a range limit is in kHz and MHz, so the
    // comparisons multiply the limit by 1000 and lose no fraction.
    ULONG width, height, hz, lineHz, clockKhz;
};
constexpr Published kPublishedDmt[] = {
    {800, 600, 85, 53674, 56250},    {1024, 768, 85, 68677, 94500},   {1152, 864, 75, 67500, 108000},
    {1280, 960, 60, 60000, 108000},  {1280, 960, 85, 85938, 148500},  {1280, 1024, 60, 63981, 108000},
    {1280, 1024, 85, 91146, 157500}, {1600, 1200, 60, 75000, 162000}, {1600, 1200, 75, 93750, 202500},
    {1680, 1050, 60, 65290, 146250}, {1920, 1200, 60, 74556, 193250}, {1920, 1080, 60, 67500, 148500},
    {1400, 1050, 60, 65317, 121750}, {1440, 900, 75, 70635, 136750},  {1280, 800, 75, 62795, 106500},
    {1024, 768, 70, 56476, 75000},   {1024, 768, 75, 60023, 78750},   {1280, 1024, 75, 79976, 135000},
};

// Every mode the EDID lists that the adapter has a resolution for is offered; every other one that is offered lies
// inside the monitor's declared range.
TEST(EdidStandard, DeclaredModesAreOfferedAndNothingOutsideTheRange) {
    constexpr ULONG kRates[] = {50, 56, 60, 67, 70, 72, 75, 85, 100, 120};
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bin = ReadFile(std::string(name) + ".bin");
        const TextEdid text = ParseText(std::string(name) + ".txt");
        OUTPUT_DEVICE_RECORD device{};
        // The record gets the base block alone, so modes declared in a CTA extension are unknown
        // to the range check. The list of expected modes is cut to the base block further down for
        // that reason.
        std::memcpy(device.Edid, bin.data(), 128);
        // Asks the driver about one mode: it puts the rate into entry 0 of that resolution's row
        // and queries entry 0. Each call overwrites the resolution and rate it needs, so the one
        // device serves all queries for a fixture.
        auto offered = [&](ULONG w, ULONG h, ULONG hz) {
            device.Resolution = w << 16 | h;
            const ULONG index = ResolutionToIndex(device.Resolution);
            device.RefreshTable[index][0] = hz;
            return IsTimingInMonitorRange(nullptr, &device, 0) != 0;
        };
        // Tells whether the adapter has this exact size. Converting to an index and back must
        // return the same value, so the check does not depend on which index an unknown size is
        // given.
        auto drivable = [](ULONG w, ULONG h) {
            const ULONG packed = w << 16 | h;
            return IndexToResolution(ResolutionToIndex(packed)) == packed;
        };
        std::set<std::tuple<ULONG, ULONG, ULONG>> declared;
        std::vector<EdidStandardMode> modes = text.established;
        modes.insert(modes.end(), text.standard.begin(), text.standard.end());
        for (size_t i = 0; i < text.dtds.size(); ++i)
            modes.push_back(text.dtds[i].mode);
        // A base descriptor is a detailed timing when its first two bytes, the pixel clock, are
        // not both zero. The four descriptors are 18 bytes each and start at byte 54.
        size_t baseDtds = 0;
        for (ULONG i = 0; i < 4; ++i)
            baseDtds += (bin[54 + 18 * i] | bin[55 + 18 * i]) != 0;
        modes.resize(text.established.size() + text.standard.size() + baseDtds); // the base block's own
        for (const EdidStandardMode& m : modes) {
            // An interlaced mode, or a size the adapter lacks, is no promise that the driver must
            // offer it, so it is left out of declared too.
            if (m.interlaced || !drivable(m.width, m.height))
                continue;
            // Both the rounded and the cut rate are recorded, since a mode may be offered under
            // either name: 59.94 Hz is declared as 60 and as 59. The second loop then does not
            // hold such a mode to the range.
            declared.emplace(m.width, m.height, m.Hz());
            declared.emplace(m.width, m.height, ULONG(m.hz));
            SCOPED_TRACE(std::to_string(m.width) + "x" + std::to_string(m.height) + "@" + std::to_string(m.hz));
            const ULONG packed = m.width << 16 | m.height;
            // Despite its name, the function must also find established and standard timings, as
            // all three kinds are in modes.
            EXPECT_TRUE(EdidMatchDetailedTiming(nullptr, bin.data(), packed, m.Hz()) ||
                        EdidMatchDetailedTiming(nullptr, bin.data(), packed, ULONG(m.hz)));
            if (text.hasRange) {
                EXPECT_TRUE(offered(m.width, m.height, m.Hz()) || offered(m.width, m.height, ULONG(m.hz)));
            }
        }
        // Without a range descriptor there are no limits to compare with, so the second half does
        // not apply.
        if (!text.hasRange)
            continue;
        for (ULONG index = 0; index < RESOLUTION_INDEX_COUNT; ++index) {
            // An index that gives zero has no resolution and is passed over.
            const ULONG packed = IndexToResolution(index);
            if (!packed)
                continue;
            const ULONG w = packed >> 16, h = packed & 0xFFFF;
            for (ULONG hz : kRates) {
                // What remains is a mode the driver offers on the strength of the range alone, and
                // that is the kind the limits below must hold for.
                if (declared.count({w, h, hz}) || !offered(w, h, hz))
                    continue;
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(hz));
                EXPECT_GE(hz, text.minV);
                EXPECT_LE(hz, text.maxV);
                // Refresh alone is not enough: 1600x1200 at 75 Hz needs a 93750 Hz line rate, so a
                // monitor with 50-85 Hz but a limit of 80 kHz must not get it. Modes missing from
                // the table are checked for refresh alone.
                for (const Published& p : kPublishedDmt)
                    if (p.width == w && p.height == h && p.hz == hz) {
                        EXPECT_LE(p.lineHz, text.maxH * 1000);
                        EXPECT_GE(p.lineHz, text.minH * 1000);
                        EXPECT_LE(p.clockKhz, text.maxClock * 1000);
                    }
            }
        }
    }
}

// ---------------------------------------------------------------- blocks built from the public layout
struct Builder {
    std::vector<uint8_t> b = std::vector<uint8_t>(128, 0);
    Builder(UCHAR version, UCHAR revision) {
        const UCHAR header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::memcpy(b.data(), header, 8);
        b[8] = 0x10, b[9] = 0xAC; // "DEL"
        b[18] = version, b[19] = revision;
        b[20] = 0x80;
        // Bytes 38 to 53 are the eight two-byte standard timing fields. All are marked unused, so
        // a block declares no standard timing but those a test writes itself.
        for (int i = 38; i < 54; ++i)
            b[i] = 0x01;
    }
    // A detailed timing: clock in 10 kHz, active/blank sizes, sync offsets and widths, image size, flags.
    void Dtd(int slot, ULONG clock, ULONG ha, ULONG hb, ULONG va, ULONG vb, ULONG hso, ULONG hsw, ULONG vso, ULONG vsw,
             ULONG wmm, ULONG hmm, UCHAR flags) {
        // slot is 0 to 3; slot 3 ends at byte 125, just before the extension count at 126. An
        // interlaced timing is given with the lines of one field, so 1080i passes 540.
        uint8_t* d = &b[54 + 18 * slot];
        d[0] = clock & 0xFF, d[1] = clock >> 8;
        // Sizes are 12 bits: the low eight have their own byte and the high four share one. For
        // 1920 active and 280 blank (0x780 and 0x118), d[2] is 0x80, d[3] is 0x18 and d[4] is
        // 0x71.
        d[2] = ha & 0xFF, d[3] = hb & 0xFF, d[4] = UCHAR((ha >> 8) << 4 | (hb >> 8));
        d[5] = va & 0xFF, d[6] = vb & 0xFF, d[7] = UCHAR((va >> 8) << 4 | (vb >> 8));
        d[8] = hso & 0xFF, d[9] = hsw & 0xFF, d[10] = UCHAR((vso & 0xF) << 4 | (vsw & 0xF));
        // Collects the high bits, two for each of the four sync values. Horizontal values must
        // stay below 1024 and vertical ones below 64, or their bits run into a neighbour or are
        // cut off.
        d[11] = UCHAR((hso >> 8) << 6 | (hsw >> 8) << 4 | (vso >> 4) << 2 | (vsw >> 4));
        // The image size is packed the same way as the active sizes: 527 x 296 mm (0x20F and
        // 0x128) gives 0x0F, 0x28 and 0x21.
        d[12] = wmm & 0xFF, d[13] = hmm & 0xFF, d[14] = UCHAR((wmm >> 8) << 4 | (hmm >> 8));
        d[17] = flags;
    }
    void Text(int slot, UCHAR tag, const char* text) {
        // The cleared first two bytes, a pixel clock of zero, are what tells a display descriptor
        // from a detailed timing. The text may be at most 13 characters, since a longer one would
        // write past the 18 bytes of the slot.
        uint8_t* d = &b[54 + 18 * slot];
        std::memset(d, 0, 18);
        d[3] = tag;
        size_t n = std::strlen(text);
        std::memcpy(d + 5, text, n);
        // A text shorter than the field ends in a newline and is padded with spaces, as the EDID
        // layout asks; one of exactly 13 has no terminator.
        if (n < 13) {
            d[5 + n] = '\n';
            for (size_t i = n + 1; i < 13; ++i)
                d[5 + i] = ' ';
        }
    }
    void Range(int slot, UCHAR offsets, UCHAR minV, UCHAR maxV, UCHAR minH, UCHAR maxH, UCHAR clock10, UCHAR kind) {
        // The limits are single bytes, so anything above 255 has to come from the flags in
        // offsets. clock10 is in units of 10 MHz: 60 stands for 600 MHz.
        uint8_t* d = &b[54 + 18 * slot];
        std::memset(d, 0, 18);
        d[3] = 0xFD, d[4] = offsets, d[5] = minV, d[6] = maxV, d[7] = minH, d[8] = maxH, d[9] = clock10;
        d[10] = kind;
    }
    void Append(std::vector<uint8_t> block) {
        // The block must be exactly 128 bytes, because the extension count is derived from the
        // total size: with two appended, 384 / 128 - 1 = 2.
        b.insert(b.end(), block.begin(), block.end());
        b[126] = static_cast<uint8_t>(b.size() / 128 - 1);
    }
    std::vector<uint8_t> Done() {
        // Must run after all edits, as the checksum covers the extension count and the descriptors
        // too. The last byte makes the 128 bytes of a block add up to 0 modulo 256: a sum of 0x2C
        // over the first 127 gives 0xD4.
        for (size_t blk = 0; blk < b.size() / 128; ++blk) {
            uint8_t sum = 0;
            for (size_t i = blk * 128; i < blk * 128 + 127; ++i)
                sum = uint8_t(sum + b[i]);
            b[blk * 128 + 127] = uint8_t(-sum);
        }
        return b;
    }
};

// A CTA-861 block: VIC 16 native and 4, LPCM 2 ch 48 kHz 24 bit, FL/FR speakers, one 1280x720p detailed timing.
std::vector<uint8_t> CtaBlock() {
    std::vector<uint8_t> c(128, 0);
    c[0] = 0x02, c[1] = 3, c[3] = 0x70 | 1; // basic audio, YCbCr 4:4:4 and 4:2:2, one native DTD
    const uint8_t data[] = {0x42, 0x90, 0x04, 0x23, 0x09, 0x04, 0x04, 0x83, 0x01, 0x00, 0x00};
    std::memcpy(&c[4], data, sizeof data);
    // Offset of the first detailed timing, which is also the end of the data blocks: 4 + 11 = 15.
    // It has to be set before the timing is copied, since the copy uses it as its destination. The
    // checksum stays zero until Builder::Done fills it.
    c[2] = static_cast<uint8_t>(4 + sizeof data);
    // 1280x720p60: 74.25 MHz, blank 370, 30, sync 110/40, 5/5, 16:9 image.
    const uint8_t dtd[18] = {0x01, 0x1D, 0x00, 0x72, 0x51, 0xD0, 0x1E, 0x20, 0x6E,
                             0x28, 0x55, 0x00, 0xA0, 0x5A, 0x00, 0x00, 0x00, 0x1E};
    std::memcpy(&c[c[2]], dtd, 18);
    return c;
}

TEST(EdidStandard, CtaBlockIsFoundByItsTagWithOrWithoutABlockMap) {
    // Neither this block nor the map has content that matters here; the tag in the first byte is
    // what the search must tell apart from the CTA block's.
    std::vector<uint8_t> displayId(128, 0);
    displayId[0] = 0x70;
    std::vector<uint8_t> map(128, 0);
    map[0] = 0xF0, map[1] = 0x02, map[2] = 0x70;
    struct Case {
        const char* name;
        std::vector<uint8_t> edid;
    } cases[] = {
        {"1.4, CTA at 1, DisplayID at 2",
         [&] {
             Builder e(1, 4);
             e.Append(CtaBlock());
             e.Append(displayId);
             return e.Done();
         }()},
        {"1.3, block map at 1, CTA at 2",
         [&] {
             Builder e(1, 3);
             e.Append(map);
             e.Append(CtaBlock());
             e.Append(displayId);
             return e.Done();
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink(c.edid);
        ASSERT_EQ(sink.ok, 1u);
        const SINK_INFO& s = sink.m->Sink;
        // All four values come from the one flag byte at offset 3 of the CTA block, so they show
        // that the right block was read.
        EXPECT_EQ(std::make_tuple(s.NativeDetailedTimings, s.BasicAudio, s.YCbCr444, s.YCbCr422),
                  std::make_tuple(1, 1, 1, 1));
        std::vector<std::pair<ULONG, ULONG>> vics;
        for (const SINK_ITEM& i : sink.Items("SVD"))
            vics.emplace_back(i.VideoCode, i.Native);
        EXPECT_EQ(vics, (std::vector<std::pair<ULONG, ULONG>>{{16, 1}, {4, 0}}));
        const auto dtds = sink.Items("DTD");
        ASSERT_EQ(dtds.size(), 1u);
        EXPECT_EQ(std::make_tuple(dtds[0].Width, dtds[0].Height, dtds[0].Refresh), std::make_tuple(1280u, 720u, 60u));
        SINK_AUDIO_ITEM a;
        ASSERT_TRUE(EdidNextAudio(sink.m.get(), &a));
        EXPECT_EQ(std::make_tuple(a.FormatCode, a.ChannelsMinusOne, a.Rates, a.Sizes),
                  std::make_tuple(1, 1, 0x04, 0x04));
        SINK_SPEAKER_ITEM spk;
        ASSERT_TRUE(EdidNextSpeaker(sink.m.get(), &spk));
        EXPECT_EQ(spk.Raw[0], 0x01);
        // DisplayID was appended last in both cases, so its block number is the last one: 384 /
        // 128 - 1 = 2 without the map and 512 / 128 - 1 = 3 with it.
        EXPECT_EQ(EdidFindExtension(c.edid.data(), ULONG(c.edid.size()), EDID_TAG_DISPLAYID),
                  LONG(c.edid.size() / 128 - 1));
    }
}

// The height follows from the width and the aspect code: 1440 gives 900 at 16:10, 1080 at 4:3,
// 1152 at 5:4 and 810 at 16:9.
TEST(EdidStandard, StandardTimingAspectCodesFollowTheEdidVersion) {
    // Width 1440 (field byte 149) at 60 Hz with each aspect code; code 0 is 1:1 before EDID 1.3, 16:10 from it.
    struct Case {
        UCHAR revision, code;
        ULONG height;
    } cases[] = {{2, 0, 1440}, {2, 1, 1080}, {2, 2, 1152}, {2, 3, 810},
                 {3, 0, 900},  {3, 1, 1080}, {3, 2, 1152}, {3, 3, 810}};
    for (const Case& c : cases) {
        SCOPED_TRACE("1." + std::to_string(c.revision) + " code " + std::to_string(c.code));
        Builder e(1, c.revision);
        // The first byte is width / 8 - 31, so 1440 gives 149. The aspect code fills the top two
        // bits of the second byte, and the six bits below it hold the rate less 60, left at zero
        // for 60 Hz.
        e.b[38] = 1440 / 8 - 31, e.b[39] = UCHAR(c.code << 6);
        e.b[40] = 0x00, e.b[41] = 0x00;          // an EDID 1.1 unused field
        e.b[42] = 1920 / 8 - 31, e.b[43] = 0xC0; // 1920x1080 at 60 after it
        const auto edid = e.Done();
        Sink sink(edid);
        std::vector<std::tuple<ULONG, ULONG, ULONG>> got;
        for (const SINK_ITEM& i : sink.Items("STD"))
            got.emplace_back(i.Width, i.Height, i.Refresh);
        EXPECT_EQ(got, (std::vector<std::tuple<ULONG, ULONG, ULONG>>{{1440, c.height, 60}, {1920, 1080, 60}}));
        EDID_SUMMARY summary{};
        CbiosParseEdid(edid.data(), &summary);
        // Entry 16 is the first standard timing field. The summary keeps the field positions, so
        // the unused second field stays as an invalid entry 17 and the third lands in 18, whereas
        // the sink's list above closes the gap.
        EXPECT_EQ(summary.Timings[16].Size, 1440u << 16 | c.height);
        EXPECT_EQ(summary.Timings[17].Valid, 0u);
        EXPECT_EQ(summary.Timings[18].Size, 1920u << 16 | 1080) << "the walk goes past an unused field";
        EXPECT_EQ(summary.Timings[18].Valid, 1u);
        EXPECT_EQ(EdidMatchDetailedTiming(nullptr, edid.data(), 1440u << 16 | c.height, 60), 1u);
        EXPECT_EQ(EdidMatchDetailedTiming(nullptr, edid.data(), 1920u << 16 | 1080, 60), 1u);
    }
}

// A set offset flag adds 255 to its limit, which is how one byte reaches higher values: a stored 2
// becomes 257 kHz, 144 becomes 399 Hz and 30 becomes 285 kHz. In EDID 1.3 the same byte must have
// no effect.
TEST(EdidStandard, RangeOffsetsOfEdid14AndRangeOnlyDescriptors) {
    struct Case {
        const char* name;
        UCHAR revision, offsets, kind;
        ULONG minV, maxV, minH, maxH;
    } cases[] = {
        {"1.4 +255 on the maximum line rate", 4, 0x08, 0x01, 48, 144, 30, 257},
        {"1.4 +255 on both line rates", 4, 0x0C, 0x01, 48, 144, 285, 257},
        {"1.4 +255 on the maximum refresh", 4, 0x02, 0x01, 48, 399, 30, 2},
        {"1.3 keeps the byte reserved", 3, 0x0A, 0x00, 48, 144, 30, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder e(1, c.revision);
        e.Range(1, c.offsets, 48, 144, 30, 2, 60, c.kind);
        const auto edid = e.Done();
        EDID_RANGE r{};
        ASSERT_TRUE(EdidReadRangeLimits(edid.data(), &r));
        EXPECT_EQ(
            std::make_tuple(r.MinVerticalHz, r.MaxVerticalHz, r.MinHorizontalKhz, r.MaxHorizontalKhz, r.MaxClockKhz),
            std::make_tuple(c.minV, c.maxV, c.minH, c.maxH, 600000u));
        EXPECT_EQ(r.Support, c.kind);
    }
    // A 1.4 panel up to 257 kHz and 600 MHz offers 3840x2160 at 60 Hz (CVT-RB, 533.25 MHz, 133.3 kHz), and
    // 1280x1024 at 75 Hz (79.976 kHz) fits a range ending at 80 kHz.
    Builder e(1, 4);
    e.Range(1, 0x08, 24, 75, 30, 2, 60, 0x01);
    OUTPUT_DEVICE_RECORD device{};
    std::memcpy(device.Edid, e.Done().data(), 128);
    device.Resolution = 3840u << 16 | 2160;
    EDID_MODE_TIMING t{};
    ASSERT_TRUE(EdidModeTiming(device.Edid, 3840, 2160, 60, &t));
    // A reduced-blanking line of 3840 + 160 = 4000 pixels at 533250 kHz gives the 133.3 kHz line
    // rate, which is below the 257 kHz limit.
    EXPECT_EQ(t.ClockKhz, 533250u);
    Builder crt(1, 3);
    // The range is 50-85 Hz, 30-80 kHz and 140 MHz, replacing the 1.4 block in the same device
    // record.
    crt.Range(1, 0, 50, 85, 30, 80, 14, 0x00);
    std::memcpy(device.Edid, crt.Done().data(), 128);
    device.Resolution = 1280u << 16 | 1024;
    device.RefreshTable[ResolutionToIndex(device.Resolution)][0] = 75;
    // 85 Hz is within the refresh limits, so a check of the refresh alone would accept this mode;
    // its line rate is what breaks the range.
    device.RefreshTable[ResolutionToIndex(device.Resolution)][1] = 85; // 91.146 kHz: above 80
    EXPECT_EQ(IsTimingInMonitorRange(nullptr, &device, 0), 1u);
    EXPECT_EQ(IsTimingInMonitorRange(nullptr, &device, 1), 0u);
}

// The four slots alternate descriptors and timings, so a parser that stops at the first
// descriptor, or takes any text for the name, fails here.
TEST(EdidStandard, InterlacedAndLateDetailedTimings) {
    Builder e(1, 3);
    e.Text(0, 0xFF, "SERIAL123");
    // 1920x1080i60 (CEA-861 format 5): 74.25 MHz, 540 lines a field, blank 280/22, sync 88/44, 2/5, positive.
    e.Dtd(1, 7425, 1920, 280, 540, 22, 88, 44, 2, 5, 527, 296, 0x80 | 0x1E);
    e.Text(2, 0xFC, "Monitor X");
    // 1280x720p60 after a display descriptor: 74.25 MHz, sync 110/40, 5/5; horizontal positive, vertical negative.
    e.Dtd(3, 7425, 1280, 370, 720, 30, 110, 40, 5, 5, 527, 296, 0x1A);
    const auto edid = e.Done();

    ULONG largest = 0;
    EdidLargestMode(nullptr, edid.data(), &largest);
    // The field has 540 lines, so the height must be doubled: 1920x1080 is reported, not 1920x540.
    EXPECT_EQ(largest, 1920u << 16 | 1080) << "the frame, not the field";
    EXPECT_EQ(EdidMatchDetailedTiming(nullptr, edid.data(), 1280u << 16 | 720, 60), 1u);
    EXPECT_EQ(EdidMatchDetailedTiming(nullptr, edid.data(), 1920u << 16 | 1080, 60), 0u) << "interlaced only";

    EDID_SUMMARY summary{};
    CbiosParseEdid(edid.data(), &summary);
    // Detailed is indexed by slot, so the serial number in slot 0 leaves an invalid entry and the
    // two timings stay at 1 and 3. The sink's list further down numbers them 0 and 1.
    EXPECT_EQ(summary.Detailed[0].Valid, 0u);
    ASSERT_EQ(summary.Detailed[1].Valid, 1u);
    EXPECT_EQ(std::make_tuple(ULONG(summary.Detailed[1].HActive), ULONG(summary.Detailed[1].VActive),
                              ULONG(summary.Detailed[1].Interlaced), ULONG(summary.Detailed[1].Refresh)),
              std::make_tuple(1920u, 1080u, 1u, 60u));
    ASSERT_EQ(summary.Detailed[3].Valid, 1u) << "a detailed timing after a display descriptor";
    EXPECT_EQ(std::make_tuple(ULONG(summary.Detailed[3].HActive), ULONG(summary.Detailed[3].VActive),
                              ULONG(summary.Detailed[3].Refresh), summary.Detailed[3].HSyncFlag,
                              summary.Detailed[3].VSyncFlag),
              std::make_tuple(1280u, 720u, 60u, UCHAR(1), UCHAR(0)));

    Sink sink(edid);
    EXPECT_STREQ(sink.m->Sink.MonitorText, "Monitor X") << "the product name, not the serial number";
    const auto dtds = sink.Items("DTD");
    ASSERT_EQ(dtds.size(), 2u);
    EXPECT_EQ(std::make_tuple(dtds[0].Height, dtds[0].Interlaced, dtds[0].Refresh), std::make_tuple(1080u, 1u, 60u));
    EXPECT_EQ(std::make_tuple(dtds[1].HorizontalPolarity, dtds[1].VerticalPolarity), std::make_tuple(1, 0));
}

TEST(EdidStandard, RefreshIsRoundedToTheNearestHertz) {
    // 1024x768 at 84.997 Hz (94.5 MHz, 1376 x 808) and 640x480 at 59.94 Hz (25.175 MHz, 800 x 525).
    Builder e(1, 3);
    // 94500000 / (1376 x 808) is 84.997, which would become 84 if the fraction were cut.
    e.Dtd(0, 9450, 1024, 352, 768, 40, 48, 96, 1, 3, 300, 225, 0x1E);
    // The clock is stored in 10 kHz steps, so 25.175 MHz becomes 2518: 25180000 / (800 x 525) =
    // 59.952, which rounds to 60.
    e.Dtd(1, 2518, 640, 160, 480, 45, 16, 96, 10, 2, 300, 225, 0x18);
    const auto edid = e.Done();
    EDID_SUMMARY summary{};
    CbiosParseEdid(edid.data(), &summary);
    EXPECT_EQ(summary.Detailed[0].Refresh, 85u);
    EXPECT_EQ(summary.Detailed[1].Refresh, 60u);
    EXPECT_EQ(EdidMatchDetailedTiming(nullptr, edid.data(), 1024u << 16 | 768, 85), 1u);
}

// A damaged extension must cost no more than its own contents: decoding still succeeds and the
// vendor, name and standard timings of the base block are still there.
TEST(EdidStandard, MalformedExtensionsKeepTheBaseBlock) {
    const std::vector<uint8_t> good = ReadFile("monitor-hdmi-cta861-1080p.bin");
    ASSERT_EQ(good.size(), 256u);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ctaRead; // a whole CTA block with a good checksum is still read
    } cases[] = {
        {"bad CTA checksum",
         [&] {
             auto b = good;
             // Byte 200 lies in the extension, so the base block's checksum still holds.
             b[200] ^= 0x55;
             return b;
         }(),
         false},
        {"d past the block",
         [&] {
             auto b = good;
             b[130] = 200;
             // The checksum is lowered by as much as the offset byte was raised, so the block
             // still adds up to zero and the bad offset alone must cause the rejection.
             b[255] = uint8_t(b[255] - (200 - good[130]));
             return b;
         }(),
         false},
        {"count past the data",
         [&] {
             auto b = good;
             b[126] = 5;
             // Raising the count from 1 to 5 adds 4 to the base block's sum, and the checksum
             // gives it back. The count then promises more blocks than the 256 bytes hold, yet the
             // one that is there must be read.
             b[127] = uint8_t(b[127] - 4);
             return b;
         }(),
         true},
        {"truncated extension", std::vector<uint8_t>(good.begin(), good.begin() + 200), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink(c.bytes);
        ASSERT_EQ(sink.ok, 1u);
        EXPECT_STREQ(sink.m->Sink.Vendor, "DEL");
        EXPECT_STREQ(sink.m->Sink.MonitorText, "DELL U2414H");
        EXPECT_EQ(sink.Items("STD").size(), 5u);
        // One detailed timing is in the base block and the other four are in the CTA block, so
        // losing the extension leaves 1 of 5. The video codes and audio come from the extension
        // alone and drop to none.
        EXPECT_EQ(sink.Items("DTD").size(), c.ctaRead ? 5u : 1u);
        EXPECT_EQ(sink.Items("SVD").size(), c.ctaRead ? 12u : 0u);
        SINK_AUDIO_ITEM a;
        EXPECT_EQ(EdidNextAudio(sink.m.get(), &a), c.ctaRead ? 1u : 0u);
    }
}

} // namespace
