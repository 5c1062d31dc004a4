// The sink EDID decoder on real EDIDs of TVs and monitors with CEA-861 extensions (tests/support/edid; the
// expected values are what VESA E-EDID and CEA-861-D define and the public edid-decode tool's text beside each
// file shows), once through the adapter model's DDC EEPROM, and on a table of malformed blocks, each held in an
// exactly sized heap buffer so that AddressSanitizer reports any read past the bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "hdmi_fixture.h"
#include "orx_build_paths.h"

namespace {

using namespace orx_test;

// Reads the whole file in binary mode, so that bytes 0x0D and 0x1A pass unchanged on Windows. A
// file that cannot be opened gives an empty vector and no error; the size check of 256 in the
// fixture test is what reports it there.
std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(ORX_SOURCE_DIR) + "/tests/support/edid/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes in a heap block of exactly their size.
std::unique_ptr<UCHAR[]> Exact(const std::vector<uint8_t>& bytes) {
    // A vector may own more memory than its size: after resize(127) the allocation of 256 bytes
    // remains, and a read of byte 127 would go unnoticed. The copy has no such slack, so the
    // decoder has to be given this block and not bytes.data().
    auto block = std::make_unique<UCHAR[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), block.get());
    return block;
}

// Makes the 128 bytes of the given block sum to 0 modulo 256, as EDID requires. The first 127
// bytes are summed and the last gets the negated sum: a sum of 0x30 stores 0xD0. For block 1 this
// reads bytes 128 to 254 and writes byte 255, so the vector must hold the whole block. Call it
// after the last change to a block, or the case tests the checksum instead of the change.
void FixChecksum(std::vector<uint8_t>& bytes, size_t block) {
    uint8_t sum = 0;
    for (size_t i = block * 128; i < block * 128 + 127; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    bytes[block * 128 + 127] = static_cast<uint8_t>(-sum);
}

// One detailed timing. The sizes are in millimetres, where widthCm and heightCm below are in
// centimetres: the first fixture has 820 x 460 here and 82 x 46 there. An interlaced timing gives
// the height of the full frame, 1080 and not 540. A polarity of 1 is positive, 0 negative.
struct Dtd {
    double mhz;
    ULONG width, height, interlaced;
    LONG sizeW, sizeH, hpol, vpol;
};
struct Std {
    ULONG width, height, refresh;
};
// The low seven bits of a video descriptor byte are the code and bit 7 is the native flag, so 0x90
// is expected as {16, 1}.
struct Svd {
    ULONG code, native;
};
// Here channels is the real count, one more than the descriptor stores. The rates and sizes are
// the raw bit masks and text is their exact rendering, highest value first, with its leading and
// trailing blanks. In the third fixture the mask 0x17 has bit 4 beyond the 0x07 of the others,
// which adds 96KHz at the front of the text.
struct Sad {
    int format, channels;
    UCHAR rates, sizes;
    std::string text;
};
// The table fills this aggregate by position, so a member added or moved here needs the same
// change in each entry of Fixtures(). Many neighbours are small integers, and a swapped pair would
// still compile.
struct HdmiSinkExpected {
    const char* file;
    const char* vendor;
    USHORT product;
    UCHAR week;
    ULONG year;
    UCHAR version, revision;
    UCHAR widthCm, heightCm;
    const char* name;
    // The first of these is the number of native detailed timings from the CEA header; the other
    // four are flags of 0 or 1.
    UCHAR native, underscan, audio, ycc444, ycc422;
    // Compared with the module's Counters[0] right after the decode. The third fixture is the one
    // that expects 1.
    ULONG problems;
    std::vector<Dtd> dtds;
    std::vector<Std> stds;
    std::vector<Std> etds; // width, height, refresh
    std::vector<Svd> svds;
    std::vector<Sad> sads;
    // The three payload bytes of each speaker allocation block, uninterpreted. In the fixtures
    // only bit 0 of the first byte is set, the front left and right pair.
    std::vector<std::array<UCHAR, 3>> speakers;
};

// The table is built on the first call and lives until the program ends, so references to its
// entries stay valid. The DDC test takes entry 0 and expects the vendor VIZ, so a new fixture
// belongs at the end.
const std::vector<HdmiSinkExpected>& Fixtures() {
    static const std::vector<HdmiSinkExpected> kFixtures = {
        {"tv-hdmi-cta861.bin",
         "VIZ",
         80,
         7,
         2010,
         1,
         3,
         82,
         46,
         "VO370M",
         2,
         0,
         1,
         1,
         1,
         0,
         {{138.5, 1920, 1080, 0, 820, 460, 1, 0}, {74.25, 1280, 720, 0, 129, 73, 1, 1}},
         {{1920, 1080, 60}},
         {{720, 400, 70},
          {640, 480, 60},
          {640, 480, 75},
          {800, 600, 60},
          {800, 600, 72},
          {800, 600, 75},
          {1024, 768, 60},
          {1024, 768, 70},
          {1024, 768, 75}},
         {{1, 0}, {16, 0}, {4, 1}},
         {{1, 2, 0x07, 0x07, " 48KHz  44KHz  32KHz 24bit 20bit 16bit "}},
         {{0x01, 0x00, 0x00}}},
        {"monitor-hdmi-cta861-1080p.bin",
         "DEL",
         41124,
         36,
         2014,
         1,
         3,
         53,
         30,
         "DELL U2414H",
         1,
         1,
         1,
         1,
         1,
         0,
         {{148.5, 1920, 1080, 0, 527, 296, 1, 1},
          {148.5, 1920, 1080, 0, 527, 296, 1, 1},
          {74.25, 1920, 1080, 1, 527, 296, 1, 1},
          {74.25, 1280, 720, 0, 527, 296, 1, 1},
          {27.0, 720, 480, 0, 527, 296, 0, 0}},
         {{1152, 864, 75}, {1280, 1024, 60}, {1600, 900, 60}, {1600, 1200, 60}, {1920, 1080, 60}},
         {{720, 400, 70},
          {640, 480, 60},
          {640, 480, 75},
          {800, 600, 60},
          {800, 600, 75},
          {1024, 768, 60},
          {1024, 768, 75},
          {1280, 1024, 75}},
         {{16, 1}, {5, 0}, {4, 0}, {3, 0}, {2, 0}, {7, 0}, {22, 0}, {1, 0}, {20, 0}, {31, 0}, {18, 0}, {19, 0}},
         {{1, 2, 0x07, 0x07, " 48KHz  44KHz  32KHz 24bit 20bit 16bit "}},
         {{0x01, 0x00, 0x00}}},
        {"monitor-dp-1.4-cvt.bin",
         "ACI",
         10147,
         34,
         2014,
         1,
         4,
         60,
         34,
         "ASUS PB278",
         1,
         0,
         1,
         1,
         1,
         1,
         {{241.5, 2560, 1440, 0, 597, 336, 1, 0},
          {27.0, 720, 480, 0, 597, 336, 0, 0},
          {74.25, 1280, 720, 0, 597, 336, 1, 1},
          {74.25, 1280, 720, 0, 597, 336, 1, 1},
          {27.0, 720, 576, 0, 597, 336, 0, 0}},
         {{1920, 1080, 60},
          {1680, 1050, 60},
          {1440, 900, 60},
          {1280, 1024, 60},
          {1280, 960, 60},
          {1280, 800, 60},
          {1280, 720, 60},
          {1152, 864, 75}},
         {{720, 400, 70},
          {640, 480, 60},
          {640, 480, 67},
          {640, 480, 75},
          {800, 600, 56},
          {800, 600, 60},
          {800, 600, 72},
          {800, 600, 75},
          {832, 624, 75},
          {1024, 768, 60},
          {1024, 768, 70},
          {1024, 768, 75},
          {1280, 1024, 75}},
         {{1, 0},
          {2, 0},
          {3, 0},
          {17, 0},
          {18, 0},
          {19, 0},
          {4, 0},
          {20, 0},
          {5, 0},
          {31, 0},
          {16, 1},
          {14, 0},
          {15, 0},
          {29, 0},
          {30, 0}},
         {{1, 2, 0x17, 0x07, " 96KHz  48KHz  44KHz  32KHz 24bit 20bit 16bit "}},
         {{0x01, 0x00, 0x00}}},
    };
    return kFixtures;
}

class HdmiSinkTest : public HdmiTest {
protected:
    struct Items {
        std::vector<SINK_ITEM> all;
        // Selects the items of one kind by their tag, such as "DTD" or "SVD", and keeps the order
        // in which the decoder delivered them; the comparisons below depend on that order.
        std::vector<SINK_ITEM> Of(const char* block) const {
            std::vector<SINK_ITEM> out;
            for (const SINK_ITEM& i : all)
                if (std::string(i.Block) == block)
                    out.push_back(i);
            return out;
        }
    };
    // Drains the decoder's iterator until it returns 0. The position is kept in the module, not
    // here, so the tests call this once per decode and decode again when they want the items a
    // second time.
    Items Collect() {
        Items items;
        SINK_ITEM item;
        while (EdidNextItem(a->Module(), &item))
            items.all.push_back(item);
        return items;
    }
    // Compares the module's state after a successful decode with one table entry. It uses up the
    // item, audio and speaker iterators, so nothing may have walked them since that decode. A
    // failed ASSERT leaves this function only; the calling test goes on.
    void CheckAgainst(const HdmiSinkExpected& e) {
        HDMI_MODULE_STATE* m = a->Module();
        const SINK_INFO& s = m->Sink;
        EXPECT_STREQ(s.Vendor, e.vendor);
        EXPECT_EQ(s.ProductCode, e.product);
        EXPECT_EQ(s.Week, e.week);
        EXPECT_EQ(s.Year, e.year);
        EXPECT_EQ(std::make_tuple(s.Version, s.Revision), std::make_tuple(e.version, e.revision));
        EXPECT_EQ(std::make_tuple(s.HorizontalSizeCm, s.VerticalSizeCm), std::make_tuple(e.widthCm, e.heightCm));
        // Fixed values instead of table members, because each fixture is 256 bytes long: a base
        // block and one extension.
        EXPECT_EQ(s.ExtensionCount, 1);
        EXPECT_EQ(std::make_tuple(s.NativeDetailedTimings, s.Underscan, s.BasicAudio, s.YCbCr444, s.YCbCr422),
                  std::make_tuple(e.native, e.underscan, e.audio, e.ycc444, e.ycc422));
        ASSERT_EQ(s.ListedExtensions, 1u);
        // The extension starts at byte 128 with its tag, and the revision follows at 128 + 1 =
        // 129. Revision 3 is the one with data blocks.
        EXPECT_EQ(s.RevisionOffsets[0], 129u);
        EXPECT_EQ(s.Revisions[0], 3);
        EXPECT_EQ(ULONG(m->Counters[0]), e.problems);

        const Items items = Collect();
        EXPECT_STREQ(s.MonitorText, e.name) << "the product name descriptor";
        const auto dtds = items.Of("DTD");
        // Must stop on a mismatch, since the loop indexes both lists with the same i.
        ASSERT_EQ(dtds.size(), e.dtds.size());
        for (size_t i = 0; i < dtds.size(); ++i) {
            const SINK_ITEM& d = dtds[i];
            const Dtd& x = e.dtds[i];
            SCOPED_TRACE(testing::Message() << "DTD " << i + 1);
            EXPECT_DOUBLE_EQ(d.PixelClockMhz, x.mhz);
            EXPECT_EQ(std::make_tuple(d.Width, d.Height, d.Interlaced),
                      std::make_tuple(x.width, x.height, x.interlaced));
            EXPECT_EQ(std::make_tuple(d.Size[0], d.Size[1]), std::make_tuple(x.sizeW, x.sizeH));
            EXPECT_EQ(std::make_tuple(d.HorizontalPolarity, d.VerticalPolarity), std::make_tuple(x.hpol, x.vpol));
        }
        // This lambda and the next bring decoded items and expected entries to the same tuple
        // type, so that whole lists compare in one step. Count, order and values are all covered,
        // and a failure prints both lists.
        auto timings = [](const std::vector<SINK_ITEM>& list) {
            std::vector<std::tuple<ULONG, ULONG, ULONG>> out;
            for (const SINK_ITEM& i : list)
                out.emplace_back(i.Width, i.Height, i.Refresh);
            return out;
        };
        auto expect = [](const std::vector<Std>& list) {
            std::vector<std::tuple<ULONG, ULONG, ULONG>> out;
            for (const Std& s : list)
                out.emplace_back(s.width, s.height, s.refresh);
            return out;
        };
        EXPECT_EQ(timings(items.Of("STD")), expect(e.stds));
        EXPECT_EQ(timings(items.Of("ETD")), expect(e.etds));
        std::vector<std::pair<ULONG, ULONG>> svds;
        for (const SINK_ITEM& i : items.Of("SVD")) {
            svds.emplace_back(i.VideoCode, i.Native);
            // The row is used without a null check: a code outside the table yields a row named
            // "Unknown Setting", as the vocabulary test shows for code 100. Each item has to agree
            // with the row of its own code, so the fixture table needs to list only code and
            // native flag.
            const SINK_TIMING_ROW* row = EdidVideoCodeRow(i.VideoCode);
            EXPECT_EQ(std::make_tuple(i.Width, i.Height, i.Refresh),
                      std::make_tuple(row->Width, row->Height, row->Refresh));
            EXPECT_EQ(i.Interlaced, row->Progressive ? 0u : 1u) << "VIC " << i.VideoCode;
        }
        std::vector<std::pair<ULONG, ULONG>> expectedSvds;
        for (const Svd& v : e.svds)
            expectedSvds.emplace_back(v.code, v.native);
        EXPECT_EQ(svds, expectedSvds);

        size_t sads = 0;
        SINK_AUDIO_ITEM audio;
        while (EdidNextAudio(m, &audio)) {
            // Guards the index in the next line when the decoder delivers more descriptors than
            // expected. Too few are caught by the comparison after the loop.
            ASSERT_LT(sads, e.sads.size());
            const Sad& x = e.sads[sads++];
            EXPECT_STREQ(EdidAudioFormatName(audio.FormatCode), "Linear PCM");
            // The descriptor stores channels less one, so stereo is held as 1 and compared as 2.
            EXPECT_EQ(std::make_tuple(int(audio.FormatCode), audio.ChannelsMinusOne + 1, audio.Rates, audio.Sizes),
                      std::make_tuple(x.format, x.channels, x.rates, x.sizes));
            char text[128];
            EdidAudioText(&audio, text, sizeof text);
            EXPECT_EQ(std::string(text), x.text);
        }
        EXPECT_EQ(sads, e.sads.size());
        std::vector<std::array<UCHAR, 3>> speakers;
        SINK_SPEAKER_ITEM speaker;
        while (EdidNextSpeaker(m, &speaker))
            speakers.push_back({speaker.Raw[0], speaker.Raw[1], speaker.Raw[2]});
        EXPECT_EQ(speakers, e.speakers);
    }
};

TEST_F(HdmiSinkTest, FixturesDecodeAsTheStandardsDefineThem) {
    for (const HdmiSinkExpected& e : Fixtures()) {
        SCOPED_TRACE(e.file);
        const std::vector<uint8_t> bytes = ReadFixture(e.file);
        // Checked before the decode, so that a missing or truncated fixture is reported as such
        // and not as a decoder failure.
        ASSERT_EQ(bytes.size(), 256u);
        const auto held = Exact(bytes);
        ASSERT_EQ(HdmiDecodeSinkBytes(a->Module(), held.get(), ULONG(bytes.size())), 1u);
        CheckAgainst(e);
    }
}

// Here the bytes come through the model's EEPROM instead of a buffer. The test makes no call to
// the audio or speaker iterator, yet AudioItem and SpeakerItem are filled afterwards: this path
// walks the lists itself. That is why the bytes are decoded once more before CheckAgainst, which
// needs the iterators at their start.
TEST_F(HdmiSinkTest, TheSinkIsReadOnceOverDdcAndDecoded) {
    const HdmiSinkExpected& e = Fixtures()[0];
    const std::vector<uint8_t> bytes = ReadFixture(e.file);
    a->model.Ddc(plat::adapter::DdcPortOf(0xAA)).AttachEeprom(bytes);
    HDMI_MODULE_STATE* m = a->Module();
    m->LastCaller = a->view;
    ASSERT_EQ(HdmiDecodeSinkEdid(a->view), 1u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), m->RawEdid));
    EXPECT_STREQ(m->Sink.Vendor, "VIZ");
    EXPECT_EQ(m->AudioItem.Rates, 0x07) << "the last audio descriptor taken";
    EXPECT_EQ(m->SpeakerItem.Raw[0], 0x01);
    // The decode left the raw bytes in the module: a second pass over them gives every item again.
    ASSERT_EQ(HdmiDecodeSinkBytes(m, m->RawEdid, SINK_EDID_BYTES), 1u);
    CheckAgainst(e);
}

// Patches a good EDID so that single encodings with known results can be checked, then looks up
// rows of the video code table directly.
TEST_F(HdmiSinkTest, SmallDecodingsOfTheVocabulary) {
    std::vector<uint8_t> bytes = ReadFixture("tv-hdmi-cta861.bin");
    // Three letters of five bits each, with A as 1: 0x41D0 splits into 0, 10000, 01110, 10000,
    // that is 16, 14, 16.
    bytes[8] = 0x41, bytes[9] = 0xD0; // PNP
    // The first standard timing. The width is (0x81 + 31) * 8 = 1280. The top two bits of 0xC0
    // select 16:9, which gives 720 lines, and its low six bits are 0, to which 60 is added for the
    // refresh rate.
    bytes[38] = 0x81, bytes[39] = 0xC0;
    // The index passes the extension's four header bytes, data blocks of 4, 4 and 8 bytes and the
    // video block's own header, and so lands on byte 149. It fits this fixture's layout only. The
    // value is 0x80 for native plus 16.
    bytes[128 + 4 + 4 + 4 + 8 + 1] = 0x90; // the video block's first code: VIC 16, native
    // Both blocks were changed, and a wrong sum in either would have the decoder refuse the EDID
    // or drop the extension.
    FixChecksum(bytes, 0);
    FixChecksum(bytes, 1);
    const auto held = Exact(bytes);
    ASSERT_EQ(HdmiDecodeSinkBytes(a->Module(), held.get(), ULONG(bytes.size())), 1u);
    EXPECT_STREQ(a->Module()->Sink.Vendor, "PNP");
    const Items items = Collect();
    const auto stds = items.Of("STD");
    ASSERT_FALSE(stds.empty());
    EXPECT_EQ(std::make_tuple(stds[0].Width, stds[0].Height, stds[0].Refresh), std::make_tuple(1280u, 720u, 60u));
    // A standard timing carries an aspect ratio and no physical size; the ratio is reported as
    // negative numbers to tell it from millimetres.
    EXPECT_EQ(std::make_tuple(stds[0].Size[0], stds[0].Size[1]), std::make_tuple(-16, -9));
    const auto svds = items.Of("SVD");
    ASSERT_FALSE(svds.empty());
    EXPECT_EQ(std::make_tuple(svds[0].VideoCode, svds[0].Native), std::make_tuple(16u, 1u));
    EXPECT_EQ(std::make_tuple(svds[0].Size[0], svds[0].Size[1]), std::make_tuple(-30, -16));
    EXPECT_STREQ(EdidVideoCodeRow(6)->Name, "1440x 480I 4:3");
    EXPECT_STREQ(EdidVideoCodeRow(13)->Name, "2880x 240P 16:9");
    EXPECT_STREQ(EdidVideoCodeRow(32)->Name, "1920x1080P 16:9");
    EXPECT_EQ(EdidVideoCodeRow(32)->Refresh, 24u);
    EXPECT_STREQ(EdidVideoCodeRow(100)->Name, "Unknown Setting");
}

// ---------------------------------------------------------------- malformed blocks
enum class Outcome { Refused, BaseOnly, Decoded };
// Refused means a result of 0 and no items. BaseOnly means a result of 1 with the base block's
// timings but nothing from the extension. Decoded means that the extension was accepted as well,
// even if parts of it were skipped.
struct Malformed {
    const char* what;
    // Receives a fresh copy of the good EDID. A change that is not about a checksum has to repair
    // the sum of its block, or the decoder stops at the checksum before it reaches the point under
    // test.
    std::function<void(std::vector<uint8_t>&)> change;
    Outcome outcome;
    size_t dtds = 0; // for Decoded: detailed timings expected (base + CEA)
};

TEST_F(HdmiSinkTest, MalformedBlocksAreRefusedOrPartlyDecodedWithinTheirBytes) {
    const std::vector<uint8_t> good = ReadFixture("monitor-hdmi-cta861-1080p.bin");
    // Sets d, byte 2 of the extension, which is the offset within that block where the detailed
    // timings begin and the data blocks end. The inner lambda copies d because it outlives this
    // call.
    auto setD = [](uint8_t d) {
        return [d](std::vector<uint8_t>& b) {
            b[130] = d;
            FixChecksum(b, 1);
        };
    };
    // The good EDID has one detailed timing in the base block and four in the extension, from d =
    // 31 on, hence the count of 5. The header takes bytes 0 to 3, so a d of 1 or 3 points into it,
    // and 200 lies outside the block. With d = 120 an 18-byte timing would end at 138, past the
    // checksum at 127, and with 127 there is no room at all: the base timing alone remains.
    const Malformed cases[] = {
        {"wrong header", [](auto& b) { b[7] = 0x01; }, Outcome::Refused},
        {"base checksum", [](auto& b) { b[127] ^= 1; }, Outcome::Refused},
        {"under 128 bytes", [](auto& b) { b.resize(127); }, Outcome::Refused},
        {"all 0xFF, no sink", [](auto& b) { std::fill(b.begin(), b.end(), 0xFF); }, Outcome::Refused},
        {"count 1, 128 bytes", [](auto& b) { b.resize(128); }, Outcome::BaseOnly},
        {"extension tag not 2", [](auto& b) { b[128] = 0x10, FixChecksum(b, 1); }, Outcome::BaseOnly},
        {"extension checksum", [](auto& b) { b[255] ^= 1; }, Outcome::BaseOnly},
        {"d of 0", setD(0), Outcome::BaseOnly},
        {"d of 1", setD(1), Outcome::BaseOnly},
        {"d of 3", setD(3), Outcome::BaseOnly},
        {"d of 127", setD(127), Outcome::Decoded, 1},
        {"d of 200", setD(200), Outcome::BaseOnly},
        {"a data block running past d",
         [](auto& b) {
             // 0x5F is tag 2 in the top three bits and length 31 in the low five. The block would
             // end at 4 + 1 + 31 = 36. The timings still count 5, because they are found through d
             // and not through the data blocks.
             b[132] = 0x5F; // a video block of 31 bytes from byte 4 of the block: past d = 31
             FixChecksum(b, 1);
         },
         Outcome::Decoded, 5},
        {"a DTD crossing byte 127", setD(120), Outcome::Decoded, 1},
        {"extension count 255: the held CTA block is found by its tag",
         [](auto& b) {
             // The count claims far more blocks than the 256 bytes passed in, so the decoder has
             // to go by the length it is given.
             b[126] = 255;
             FixChecksum(b, 0);
         },
         Outcome::Decoded, 5},
        {"PNP codes 27 to 31",
         [](auto& b) {
             b[8] = 0x7F, b[9] = 0xFF; // 31, 31, 31
             FixChecksum(b, 0);
         },
         Outcome::Decoded, 5},
    };
    // The cases share one module, so they also show that nothing lingers: "d of 200" must report
    // no video codes although "d of 127" was accepted just before.
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.change(bytes);
        const auto held = Exact(bytes);
        const ULONG result = HdmiDecodeSinkBytes(a->Module(), held.get(), ULONG(bytes.size()));
        const Items items = Collect();
        SINK_AUDIO_ITEM audio;
        SINK_SPEAKER_ITEM speaker;
        // One call is enough here, since only the presence of a descriptor matters.
        const bool audioFound = EdidNextAudio(a->Module(), &audio) != 0;
        const bool speakerFound = EdidNextSpeaker(a->Module(), &speaker) != 0;
        switch (c.outcome) {
            case Outcome::Refused:
                EXPECT_EQ(result, 0u);
                EXPECT_TRUE(items.all.empty());
                EXPECT_FALSE(audioFound);
                break;
            case Outcome::BaseOnly:
                EXPECT_EQ(result, 1u);
                // The counts 1 and 5 are those of the good EDID's base block. If the fixture is
                // replaced, they change with it.
                EXPECT_EQ(items.Of("DTD").size(), 1u) << "the base block's timing is kept";
                EXPECT_EQ(items.Of("STD").size(), 5u);
                EXPECT_TRUE(items.Of("SVD").empty());
                EXPECT_FALSE(audioFound);
                EXPECT_FALSE(speakerFound);
                break;
            case Outcome::Decoded:
                EXPECT_EQ(result, 1u);
                EXPECT_EQ(items.Of("DTD").size(), c.dtds);
                break;
        }
    }
    // The edge cases of the table in detail.
    std::vector<uint8_t> bytes = good;
    bytes[8] = 0x7F, bytes[9] = 0xFF;
    FixChecksum(bytes, 0);
    auto held = Exact(bytes);
    ASSERT_EQ(HdmiDecodeSinkBytes(a->Module(), held.get(), 256), 1u);
    // Letters are coded 1 to 26, so 31 has none, and each such code becomes a question mark while
    // the rest of the EDID is still accepted.
    EXPECT_STREQ(a->Module()->Sink.Vendor, "???");

    // Starts again from the good bytes, so that the vendor change above plays no part in this
    // check.
    bytes = good;
    bytes[132] = 0x5F;
    FixChecksum(bytes, 1);
    held = Exact(bytes);
    ASSERT_EQ(HdmiDecodeSinkBytes(a->Module(), held.get(), 256), 1u);
    EXPECT_TRUE(Collect().Of("SVD").empty()) << "the walk stops at the block that runs past d";
}

// With more than one extension, block 1 may be a block map instead of a CEA block. Here the count
// says 2 while the EEPROM holds only the base block and one CEA block, so the decoder has to look
// at the tag of what it holds.
TEST_F(HdmiSinkTest, ExtensionCountTwoOverDdcFindsTheCeaBlockByItsTag) {
    std::vector<uint8_t> bytes = ReadFixture("tv-hdmi-cta861.bin");
    bytes[126] = 2;
    FixChecksum(bytes, 0);
    a->model.Ddc(plat::adapter::DdcPortOf(0xAA)).AttachEeprom(bytes);
    HDMI_MODULE_STATE* m = a->Module();
    m->LastCaller = a->view;
    ASSERT_EQ(HdmiDecodeSinkEdid(a->view), 1u);
    EXPECT_EQ(m->Sink.ExtensionCount, 2);
    EXPECT_EQ(m->Sink.ListedExtensions, 1u) << "block 1 is no block map: the one held extension is listed";
    EXPECT_EQ(m->Sink.BasicAudio, 1) << "the CEA block at 128 is found by its tag";
    // Decodes the stored bytes anew to set the item walk back to its start before Collect.
    ASSERT_EQ(HdmiDecodeSinkBytes(m, m->RawEdid, SINK_EDID_BYTES), 1u);
    EXPECT_EQ(Collect().Of("SVD").size(), 3u);
}

TEST_F(HdmiSinkTest, ListsAreFreedBeforeTheNextDecodeAndAtRelease) {
    const std::vector<uint8_t> bytes = ReadFixture("tv-hdmi-cta861.bin");
    const auto held = Exact(bytes);
    // The module state comes from the same pool tag. It has to exist before the count is taken, or
    // it would appear as an extra block later.
    ASSERT_NE(a->Module(), nullptr);
    const size_t before = plat::PoolLiveBlocks(HDMI_POOL_TAG); // the module state
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(HdmiDecodeSinkBytes(a->Module(), held.get(), 256), 1u);
    // Two blocks stay allocated after a decode. Three decodes without freeing would leave six, so
    // a difference of 2 shows that each decode releases its predecessor's lists.
    EXPECT_EQ(plat::PoolLiveBlocks(HDMI_POOL_TAG), before + 2);
    HdmiReleaseModule(a->view);
    // Release has to free the module state along with the lists, so the expected count is 0 and
    // not the earlier value.
    EXPECT_EQ(plat::PoolLiveBlocks(HDMI_POOL_TAG), 0u);
}

} // namespace
