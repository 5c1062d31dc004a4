// The decoder of the HDMI sink's EDID: the base block's identity, a count of inconsistencies, every timing the
// sink offers as a sequence of items (detailed, standard, established timings and CEA short video descriptors),
// and the CEA short audio descriptors and speaker allocation.
//
// The bytes come from outside. The decoder works on (bytes, length) and never reads past them: a base block with
// a wrong header or checksum is refused; an extension is decoded only when it is held whole, is a CEA block (tag
// 2) with a correct checksum and a detailed-timing offset d of 4 to 127; data blocks end at d and detailed
// timings before the checksum byte 127.
#include <cstdio>
#include <cstring>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/hdmi_records.h"
#include "miniport/outputs/output_services.h"

namespace {

constexpr ULONG kBlock = 128;
constexpr UCHAR kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr ULONG kExtensionCountAt = 126;
constexpr UCHAR kCeaTag = 0x02, kBlockMapTag = 0xF0;
constexpr ULONG kCeaMinOffset = 4, kCeaChecksumAt = 127;
constexpr ULONG kDescriptorBytes = 18, kFirstDescriptor = 54, kBaseDescriptors = 4;
constexpr ULONG kStandardPairs = 8;
constexpr ULONG kEstablishedAt = 35, kEstablishedBits = 24;
constexpr UCHAR kTagAudio = 1, kTagVideo = 2, kTagSpeaker = 4;

constexpr char kPnpLetters[] = "-ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kPnpOutside = '?';

constexpr SINK_TIMING_ROW kEstablished[kEstablishedBits] = {
    {"720x400@70Hz", 720, 400, 70, 0, 0},
    {"720x400@88Hz", 720, 400, 88, 0, 0},
    {"640x480@60Hz", 640, 480, 60, 0, 0},
    {"640x480@67Hz", 640, 480, 67, 0, 0},
    {"640x480@72Hz", 640, 480, 72, 0, 0},
    {"640x480@75Hz", 640, 480, 75, 0, 0},
    {"800x600@56Hz", 800, 600, 56, 0, 0},
    {"800x600@60Hz", 800, 600, 60, 0, 0},
    {"800x600@72Hz", 800, 600, 72, 0, 0},
    {"800x600@75Hz", 800, 600, 75, 0, 0},
    {"832x624@75Hz", 832, 624, 75, 0, 0},
    {"1024x768@87Hz", 1024, 768, 87, 0, 0},
    {"1024x768@60Hz", 1024, 768, 60, 0, 0},
    {"1024x768@70Hz", 1024, 768, 70, 0, 0},
    {"1024x768@75Hz", 1024, 768, 75, 0, 0},
    {"1280x1024@75Hz", 1280, 1024, 75, 0, 0},
    {"1152x870@75Hz", 1152, 870, 75, 0, 0},
    {"Reserved", 0, 0, 0, 0, 0},
    {"Reserved", 0, 0, 0, 0, 0},
    {"Reserved", 0, 0, 0, 0, 0},
    {"Reserved", 0, 0, 0, 0, 0},
    {"Reserved", 0, 0, 0, 0, 0},
    {"Reserved", 0, 0, 0, 0, 0},
    {"Reserved", 0, 0, 0, 0, 0},
};

// CEA-861-D video identification codes 1 to 34; row 0 is "no code", row 35 every code above 34.
constexpr ULONG kVideoRows = 36, kUnknownVideoRow = 35;
constexpr SINK_TIMING_ROW kVideoCodes[kVideoRows] = {
    {"No Video Code ", 0, 0, 0, 0, 0},          {" 640x 480P 4:3", 640, 480, 60, 1, 4},
    {" 720x 480P 4:3", 720, 480, 60, 1, 4},     {" 720x 480P 16:9", 720, 480, 60, 1, 16},
    {"1280x 720P 16:9", 1280, 720, 60, 1, 16},  {"1920x1080I 16:9", 1920, 1080, 60, 0, 16},
    {"1440x 480I 4:3", 1440, 480, 60, 0, 4},    {"1440x 480I 16:9", 1440, 480, 60, 0, 16},
    {"1440x 240P 4:3", 1440, 240, 60, 1, 4},    {"1440x 240P 16:9", 1440, 240, 60, 1, 16},
    {"2880x 480I 4:3", 2880, 480, 60, 0, 4},    {"2880x 480I 16:9", 2880, 480, 60, 0, 16},
    {"2880x 240P 4:3", 2880, 240, 60, 1, 4},    {"2880x 240P 16:9", 2880, 240, 60, 1, 16},
    {"1440x 480P 4:3", 1440, 480, 60, 1, 4},    {"1440x 480P 16:9", 1440, 480, 60, 1, 16},
    {"1920x1080P 16:9", 1920, 1080, 60, 1, 16}, {" 720x 576P 4:3", 720, 576, 50, 1, 4},
    {" 720x 576P 16:9", 720, 576, 50, 1, 16},   {"1280x 720P 16:9", 1280, 720, 50, 1, 16},
    {"1920x1080I 16:9", 1920, 1080, 50, 0, 16}, {"1440x 576I 4:3", 1440, 576, 50, 0, 4},
    {"1440x 576I 16:9", 1440, 576, 50, 0, 16},  {"1440x 288P 4:3", 1440, 288, 50, 1, 4},
    {"1440x 288P 16:9", 1440, 288, 50, 1, 16},  {"2880x 576I 4:3", 2880, 576, 50, 0, 4},
    {"2880x 576I 16:9", 2880, 576, 50, 0, 16},  {"2880x 288P 4:3", 2880, 288, 50, 1, 4},
    {"2880x 288P 16:9", 2880, 288, 50, 1, 16},  {"1440x 576P 4:3", 1440, 576, 50, 1, 4},
    {"1440x 576P 16:9", 1440, 576, 50, 1, 16},  {"1920x1080P 16:9", 1920, 1080, 50, 1, 16},
    {"1920x1080P 16:9", 1920, 1080, 24, 1, 16}, {"1920x1080P 16:9", 1920, 1080, 25, 1, 16},
    {"1920x1080P 16:9", 1920, 1080, 30, 1, 16}, {"Unknown Setting", 0, 0, 0, 0, 0},
};

// CTA-861 audio format codes; 15 introduces an extended code and 0 is reserved.
const char* const kAudioFormats[16] = {"Reserved", "Linear PCM", "AC-3",    "MPEG1",         "MP3",           "MPEG2",
                                       "AAC",      "DTS",        "ATRAC",   "One Bit Audio", "Enhanced AC-3", "DTS-HD",
                                       "MAT",      "DST",        "WMA Pro", "Reserved"};
const char* const kRateTexts[7] = {" 32KHz ", " 44KHz ", " 48KHz ", " 88KHz ", " 96KHz ", "176KHz ", "192KHz "};
const char* const kSizeTexts[3] = {"16bit ", "20bit ", "24bit "};

UCHAR At(const HDMI_MODULE_STATE* m, ULONG offset) {
    return offset < m->EdidLength ? m->EdidBytes[offset] : 0;
}
bool Held(const HDMI_MODULE_STATE* m, ULONG offset, ULONG bytes) {
    return offset <= m->EdidLength && bytes <= m->EdidLength - offset;
}
bool ChecksumOk(const UCHAR* block) {
    return EdidChecksumOk(block);
}
ULONG ExtensionCount(const HDMI_MODULE_STATE* m) {
    return At(m, kExtensionCountAt);
}
// Block 1 is a block map only when it carries the map's tag: an EDID 1.4 with a CTA block at 1 and a DisplayID
// block at 2 has none. Extension blocks are found by their own tags.
bool HasBlockMap(const HDMI_MODULE_STATE* m) {
    return ExtensionCount(m) > 1 && Held(m, kBlock, kBlock) && At(m, kBlock) == kBlockMapTag;
}
// The first block index that can be a CEA block, and one past the last the EDID announces.
ULONG FirstExtensionBlock(const HDMI_MODULE_STATE* m) {
    return HasBlockMap(m) ? 2 : 1;
}
ULONG EndExtensionBlock(const HDMI_MODULE_STATE* m) {
    return ExtensionCount(m) + 1;
}
// A CEA block that is held whole and may be decoded.
bool CeaUsable(const HDMI_MODULE_STATE* m, ULONG block) {
    const ULONG at = block * kBlock;
    if (!Held(m, at, kBlock))
        return false;
    const UCHAR* b = m->EdidBytes + at;
    return b[0] == kCeaTag && ChecksumOk(b) && b[2] >= kCeaMinOffset && b[2] <= kCeaChecksumAt;
}
LONG FirstCeaBlock(const HDMI_MODULE_STATE* m) {
    for (ULONG b = FirstExtensionBlock(m); b < EndExtensionBlock(m); ++b)
        if (CeaUsable(m, b))
            return static_cast<LONG>(b);
    return -1;
}

void EmptyItem(SINK_ITEM* item, const char* name) {
    std::memset(item, 0, sizeof *item);
    std::memcpy(item->Block, name, 3);
    item->HorizontalPolarity = item->VerticalPolarity = -1;
}

// The offsets of every descriptor slot in order: the base block's four, then each usable CEA block's from its
// d while a whole descriptor fits before the checksum byte. -1 past the last.
LONG DescriptorOffset(const HDMI_MODULE_STATE* m, ULONG n) {
    if (n < kBaseDescriptors)
        return static_cast<LONG>(kFirstDescriptor + n * kDescriptorBytes);
    n -= kBaseDescriptors;
    for (ULONG b = FirstExtensionBlock(m); b < EndExtensionBlock(m); ++b) {
        if (!CeaUsable(m, b))
            continue;
        const ULONG d = At(m, b * kBlock + 2);
        const ULONG fit = d + kDescriptorBytes <= kCeaChecksumAt ? (kCeaChecksumAt - d) / kDescriptorBytes : 0;
        if (n < fit)
            return static_cast<LONG>(b * kBlock + d + n * kDescriptorBytes);
        n -= fit;
    }
    return -1;
}

// 1 an item, 0 a skip, -1 the end of the source.
int NextDetailed(HDMI_MODULE_STATE* m, SINK_ITEM* item) {
    const LONG at = DescriptorOffset(m, static_cast<ULONG>(++m->Cursors[SINK_CURSOR_DETAILED]));
    if (at < 0)
        return -1;
    const UCHAR* d = m->EdidBytes + at;
    EDID_DTD t;
    if (!EdidReadDetailed(d, &t))
        return 0; // a display descriptor: the name is read from the base block's 0xFC descriptor
    EmptyItem(item, "DTD");
    item->PixelClockMhz = static_cast<double>(t.Clock10Khz) / 100.0;
    item->Width = t.HActive;
    item->Height = t.FrameHeight; // an interlaced timing by its frame, as its video code names it
    item->Refresh = t.RefreshHz;
    item->Interlaced = t.Interlaced ? 1 : 0;
    item->Size[0] = static_cast<LONG>(t.HImageMm);
    item->Size[1] = static_cast<LONG>(t.VImageMm);
    item->HorizontalPolarity = t.HPolarity;
    item->VerticalPolarity = t.VPolarity;
    std::memcpy(item->Raw, d, kDescriptorBytes);
    return 1;
}

int NextStandard(HDMI_MODULE_STATE* m, SINK_ITEM* item) {
    const LONG pair = ++m->Cursors[SINK_CURSOR_STANDARD];
    if (pair >= static_cast<LONG>(kStandardPairs))
        return -1;
    EDID_STANDARD st;
    if (!EdidReadStandard(m->EdidBytes, static_cast<ULONG>(pair), &st))
        return 0; // an unused field
    // Aspect code 0 is 16:10 from EDID 1.3 on, 1:1 before.
    static constexpr LONG kAspects[4][2] = {{16, 10}, {4, 3}, {5, 4}, {16, 9}};
    const bool square = st.AspectCode == 0 && st.Height == st.Width;
    EmptyItem(item, "STD");
    item->Width = st.Width;
    item->Height = st.Height;
    item->Refresh = st.RefreshHz;
    item->Size[0] = square ? -1 : -kAspects[st.AspectCode][0];
    item->Size[1] = square ? -1 : -kAspects[st.AspectCode][1];
    return 1;
}

void FillFromRow(SINK_ITEM* item, const SINK_TIMING_ROW& row) {
    item->Width = row.Width;
    item->Height = row.Height;
    item->Refresh = row.Refresh;
    item->Size[0] = -static_cast<LONG>(row.Width) / 64;
    item->Size[1] = -static_cast<LONG>(row.Height) / 64;
}

int NextEstablished(HDMI_MODULE_STATE* m, SINK_ITEM* item) {
    const LONG p = ++m->Cursors[SINK_CURSOR_ESTABLISHED]; // bit p + 1
    if (p >= static_cast<LONG>(kEstablishedBits))
        return -1;
    if (!(At(m, kEstablishedAt + p / 8) & (0x80 >> (p % 8))))
        return 0;
    EmptyItem(item, "ETD");
    FillFromRow(item, kEstablished[p]);
    return 1;
}

// The next payload byte of a data block with the tag, above `previous`, over every usable CEA block; -1 when
// there is none.
LONG NextDataBlockByte(const HDMI_MODULE_STATE* m, LONG previous, UCHAR tag, ULONG step) {
    for (ULONG b = FirstExtensionBlock(m); b < EndExtensionBlock(m); ++b) {
        if (!CeaUsable(m, b))
            continue;
        const ULONG base = b * kBlock;
        const LONG found = EdidFindDataBlockByte(m, previous, base, At(m, base + 2) - kCeaMinOffset, tag, step);
        if (found >= 0)
            return found;
    }
    return -1;
}

int NextVideo(HDMI_MODULE_STATE* m, SINK_ITEM* item) {
    if (!m->CeaRevision3)
        return -1;
    const LONG at = NextDataBlockByte(m, m->Cursors[SINK_CURSOR_VIDEO], kTagVideo, 1);
    if (at < 0)
        return -1;
    m->Cursors[SINK_CURSOR_VIDEO] = at;
    const UCHAR byte = At(m, static_cast<ULONG>(at));
    const ULONG code = byte & 0x7F;
    if (code == 0)
        return 0;
    const SINK_TIMING_ROW& row = kVideoCodes[code < kUnknownVideoRow ? code : kUnknownVideoRow];
    EmptyItem(item, "SVD");
    FillFromRow(item, row);
    item->Interlaced = row.Width && !row.Progressive ? 1 : 0;
    item->Native = byte >> 7;
    item->VideoCode = code;
    return 1;
}

void AppendText(char* out, ULONG size, const char* text) {
    const size_t used = std::strlen(out);
    if (used + 1 < size)
        std::snprintf(out + used, size - used, "%s", text);
}

} // namespace

// ---------------------------------------------------------------- DDC
UCHAR HdmiDdcReadByte(VIEW_EXTENSION* view, ULONG offset) {
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m)
        return 0xFF;
    return I2cReadRegister(view, m->DdcBus, m->DdcSlave, static_cast<UCHAR>(offset));
}

ULONG HdmiDdcReadBytes(VIEW_EXTENSION* view, ULONG offset, ULONG count, UCHAR* buffer) {
    for (ULONG i = 0; i < count; ++i)
        buffer[i] = HdmiDdcReadByte(view, offset + i);
    return count;
}

// ---------------------------------------------------------------- decode
ULONG HdmiDecodeSinkEdid(VIEW_EXTENSION* view) {
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m)
        return 0;
    VIEW_EXTENSION* caller = m->LastCaller ? m->LastCaller : view;
    // One pass over the EEPROM's 256 addresses: a DDC offset is 8 bits, so a longer read would wrap.
    HdmiDdcReadBytes(caller, 0, SINK_EDID_BYTES, m->RawEdid);
    if (!HdmiDecodeSinkBytes(m, m->RawEdid, SINK_EDID_BYTES))
        return 0;
    SINK_ITEM item;
    while (EdidNextItem(m, &item)) {
        // Every timing goes to the report hook, which keeps nothing.
    }
    char text[128];
    while (EdidNextAudio(m, &m->AudioItem))
        EdidAudioText(&m->AudioItem, text, sizeof text);
    while (EdidNextSpeaker(m, &m->SpeakerItem)) {
    }
    return 1;
}

void HdmiFreeSinkLists(HDMI_MODULE_STATE* m) {
    FreePool(m->Sink.RevisionOffsets);
    FreePool(m->Sink.Revisions);
    m->Sink.RevisionOffsets = nullptr;
    m->Sink.Revisions = nullptr;
    m->Sink.ListedExtensions = 0;
}

ULONG HdmiDecodeSinkBytes(HDMI_MODULE_STATE* m, const UCHAR* bytes, ULONG length) {
    HdmiFreeSinkLists(m);
    std::memset(&m->Sink, 0, sizeof m->Sink);
    for (ULONG i = 0; i < SINK_CURSORS; ++i) {
        m->Cursors[i] = -1;
        m->Counters[i] = 0;
    }
    m->CeaRevision3 = 0;
    m->EdidBytes = nullptr;
    m->EdidLength = 0;
    if (!bytes || length < kBlock || std::memcmp(bytes, kHeader, sizeof kHeader) != 0 || !ChecksumOk(bytes))
        return 0;
    m->EdidBytes = bytes;
    m->EdidLength = length;
    EdidReadSinkHeader(m);
    EdidValidateSink(m);
    return 1;
}

void EdidReadSinkHeader(HDMI_MODULE_STATE* m) {
    SINK_INFO& s = m->Sink;
    const UCHAR b8 = At(m, 8), b9 = At(m, 9);
    const ULONG codes[3] = {(b8 >> 2) & 0x1Fu, (b8 & 3u) * 8 + (b9 >> 5), b9 & 0x1Fu};
    for (int i = 0; i < 3; ++i)
        s.Vendor[i] = codes[i] < sizeof kPnpLetters - 1 ? kPnpLetters[codes[i]] : kPnpOutside;
    s.Vendor[3] = 0;
    s.IdBytes[0] = b8, s.IdBytes[1] = b9;
    s.ProductCode = static_cast<USHORT>(At(m, 10) | At(m, 11) << 8);
    s.SerialNumber = At(m, 12) | At(m, 13) << 8 | At(m, 14) << 16 | ULONG(At(m, 15)) << 24;
    s.Week = At(m, 16);
    s.Year = At(m, 17) + 1990u;
    s.Version = At(m, 18);
    s.Revision = At(m, 19);
    s.VideoInput = At(m, 20);
    s.HorizontalSizeCm = At(m, 21);
    s.VerticalSizeCm = At(m, 22);
    s.Gamma = At(m, 23);
    s.ExtensionCount = At(m, kExtensionCountAt);
    char name[14];
    if (EdidReadProductName(m->EdidBytes, name))
        std::memcpy(s.MonitorText, name, sizeof name);

    const LONG cea = FirstCeaBlock(m);
    if (cea >= 0) {
        const UCHAR b3 = At(m, static_cast<ULONG>(cea) * kBlock + 3);
        s.NativeDetailedTimings = b3 & 0x0F;
        s.Underscan = (b3 >> 7) & 1;
        s.BasicAudio = (b3 >> 6) & 1;
        s.YCbCr444 = (b3 >> 5) & 1;
        s.YCbCr422 = (b3 >> 4) & 1;
    }
    // The revision lists: one entry per extension block the bytes hold (blocks beyond them are counted in
    // ExtensionCount, not listed).
    ULONG held = 0;
    for (ULONG b = FirstExtensionBlock(m); b < EndExtensionBlock(m) && Held(m, b * kBlock, kBlock); ++b)
        ++held;
    if (held == 0)
        return;
    s.RevisionOffsets = static_cast<ULONG*>(AllocatePool(NonPagedPool, held * sizeof(ULONG), HDMI_POOL_TAG));
    s.Revisions = static_cast<UCHAR*>(AllocatePool(NonPagedPool, held, HDMI_POOL_TAG));
    if (!s.RevisionOffsets || !s.Revisions) {
        HdmiFreeSinkLists(m);
        return;
    }
    for (ULONG i = 0; i < held; ++i) {
        const ULONG at = (FirstExtensionBlock(m) + i) * kBlock + 1;
        s.RevisionOffsets[i] = at;
        s.Revisions[i] = At(m, at);
    }
    s.ListedExtensions = held;
}

ULONG EdidValidateSink(HDMI_MODULE_STATE* m) {
    ULONG problems = 0;
    if (At(m, 18) != 1 || At(m, 19) != 3)
        ++problems;
    if (!(At(m, 20) & 0x80))
        ++problems;
    if (!(At(m, 24) & 0x02))
        ++problems;
    const ULONG count = ExtensionCount(m);
    if (HasBlockMap(m) && Held(m, kBlock, kBlock)) {
        if (At(m, kBlock) != kBlockMapTag)
            ++problems;
        for (ULONG off = 1; off < kBlock - 1; ++off) {
            const UCHAR entry = At(m, kBlock + off);
            if (off <= count ? entry > 2 : entry != 0)
                ++problems;
        }
    }
    bool first = true;
    UCHAR revision = 0, byte3 = 0;
    for (ULONG b = FirstExtensionBlock(m); b < EndExtensionBlock(m) && Held(m, b * kBlock, kBlock); ++b) {
        const ULONG at = b * kBlock;
        if (At(m, at) != kCeaTag)
            ++problems;
        if (!CeaUsable(m, b))
            continue;
        if (first) {
            revision = At(m, at + 1);
            byte3 = At(m, at + 3);
            m->CeaRevision3 = revision == 3 ? 1 : 0;
            first = false;
        } else if (At(m, at + 1) != revision || At(m, at + 3) != byte3) {
            ++problems;
        }
    }
    m->Counters[0] = static_cast<LONG>(problems);
    return problems;
}

LONG EdidDetailedTimingOffset(const HDMI_MODULE_STATE* m, ULONG n) {
    return n == 0 ? -1 : DescriptorOffset(m, n - 1);
}

LONG EdidFindDataBlockByte(const HDMI_MODULE_STATE* m, LONG previous, ULONG blockBase, ULONG length, UCHAR tag,
                           ULONG step) {
    if (step == 0 || length > kCeaChecksumAt - kCeaMinOffset)
        return -1;
    ULONG pos = blockBase + kCeaMinOffset;
    const ULONG end = blockBase + kCeaMinOffset + length; // the first detailed timing: data blocks end here
    while (pos < end) {
        const UCHAR header = At(m, pos);
        const ULONG payload = header & 0x1F;
        if (pos + 1 + payload > end)
            return -1; // a block running past d is not read
        if ((header >> 5) == tag) {
            for (ULONG rel = 1; rel + step - 1 <= payload; rel += step) {
                const LONG at = static_cast<LONG>(pos + rel);
                if (at > previous)
                    return at;
            }
        }
        pos += 1 + payload;
    }
    return -1;
}

ULONG EdidNextItem(HDMI_MODULE_STATE* m, SINK_ITEM* item) {
    if (!m->EdidBytes)
        return 0;
    using Source = int (*)(HDMI_MODULE_STATE*, SINK_ITEM*);
    static constexpr Source kSources[] = {NextDetailed, NextStandard, NextEstablished, NextVideo};
    for (Source source : kSources) {
        for (;;) {
            const int r = source(m, item);
            if (r == 1)
                return 1;
            if (r < 0)
                break;
        }
    }
    return 0;
}

ULONG EdidNextAudio(HDMI_MODULE_STATE* m, SINK_AUDIO_ITEM* audio) {
    if (!m->EdidBytes)
        return 0;
    const LONG at = NextDataBlockByte(m, m->Cursors[SINK_CURSOR_AUDIO], kTagAudio, 3);
    if (at < 0)
        return 0;
    m->Cursors[SINK_CURSOR_AUDIO] = at;
    std::memset(audio, 0, sizeof *audio);
    for (ULONG i = 0; i < 3; ++i)
        audio->Raw[i] = At(m, static_cast<ULONG>(at) + i);
    audio->FormatCode = (audio->Raw[0] >> 3) & 0x0F;
    audio->ChannelsMinusOne = audio->Raw[0] & 7;
    audio->Rates = audio->Raw[1];
    audio->Sizes = audio->Raw[2];
    EmptyItem(&m->Item, "SAD");
    return 1;
}

ULONG EdidNextSpeaker(HDMI_MODULE_STATE* m, SINK_SPEAKER_ITEM* speaker) {
    if (!m->EdidBytes)
        return 0;
    const LONG at = NextDataBlockByte(m, m->Cursors[SINK_CURSOR_SPEAKER], kTagSpeaker, 3);
    if (at < 0)
        return 0;
    m->Cursors[SINK_CURSOR_SPEAKER] = at;
    for (ULONG i = 0; i < 3; ++i)
        speaker->Raw[i] = At(m, static_cast<ULONG>(at) + i);
    EmptyItem(&m->Item, "SPK");
    return 1;
}

const char* EdidAudioFormatName(ULONG code) {
    return kAudioFormats[code & 0x0F];
}

void EdidAudioText(const SINK_AUDIO_ITEM* audio, char* out, ULONG size) {
    if (!out || size == 0)
        return;
    out[0] = 0;
    if (audio->Raw[1] == 0)
        AppendText(out, size, "undef");
    for (int bit = 6; bit >= 0; --bit)
        if (audio->Raw[1] & (1 << bit))
            AppendText(out, size, kRateTexts[bit]);
    if (audio->Raw[2] == 0)
        AppendText(out, size, "undef");
    for (int bit = 2; bit >= 0; --bit)
        if (audio->Raw[2] & (1 << bit))
            AppendText(out, size, kSizeTexts[bit]);
}

const SINK_TIMING_ROW* EdidVideoCodeRow(ULONG code) {
    return &kVideoCodes[code < kUnknownVideoRow ? code : kUnknownVideoRow];
}
