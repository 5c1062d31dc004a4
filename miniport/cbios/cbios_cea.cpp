// CEA video formats of the HDMI ports: the constant format and timing tables, the look-ups behind the two CEA
// slots, the sink support list from the EDID's CEA extension, the nearest-format search, the aspect swap and the
// OEM functions 0x4FA0 to 0x4FA3.
#include "miniport/cbios/cbios_cea.h"

#include <array>
#include <cstring>

#include "miniport/cbios/cbios_edid.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_timing.h"

namespace {

// These two values land in the Interlaced field, which MatchRow compares for equality with the
// parsed timing's flag and other code tests as a boolean.
constexpr UCHAR P = 0; // progressive
constexpr UCHAR I = 1; // interlaced
constexpr UCHAR A43 = CBIOS_CEA_ASPECT_4_3;
constexpr UCHAR A169 = CBIOS_CEA_ASPECT_16_9;

// Builds one format row. The number n must equal the row's index plus one, because the look-ups
// reach format n at index n - 1. A second rate of 0 marks a format with a single rate.
constexpr CBIOS_CEA_FORMAT CeaRow(USHORT n, USHORT w, USHORT h, UCHAR scan, USHORT r1, USHORT r2, UCHAR aspect) {
    return CBIOS_CEA_FORMAT{n, w, h, scan, 0, {r1, r2}, aspect, {}};
}

// Rows must stay in number order and in step with kTimings, since both tables are indexed with the
// same number. The order also matters to searches: MatchRow returns the first match, and
// CbiosFindNearestCeaFormat lets a later row win a tie.
const CBIOS_CEA_FORMAT kFormats[CBIOS_CEA_FORMAT_COUNT] = {
    CeaRow(1, 640, 480, P, 5994, 6000, A43),    CeaRow(2, 720, 480, P, 5994, 6000, A43),
    CeaRow(3, 720, 480, P, 5994, 6000, A169),   CeaRow(4, 1280, 720, P, 5994, 6000, A169),
    CeaRow(5, 1920, 1080, I, 5994, 6000, A169), CeaRow(6, 720, 480, I, 5994, 6000, A43),
    CeaRow(7, 720, 480, I, 5994, 6000, A169),   CeaRow(8, 720, 240, P, 5994, 6000, A43),
    CeaRow(9, 720, 240, P, 5994, 6000, A169),   CeaRow(10, 2880, 480, I, 5994, 6000, A43),
    CeaRow(11, 2880, 480, I, 5994, 6000, A169), CeaRow(12, 2880, 240, P, 5994, 6000, A43),
    CeaRow(13, 2880, 240, P, 5994, 6000, A169), CeaRow(14, 1440, 480, P, 5994, 6000, A43),
    CeaRow(15, 1440, 480, P, 5994, 6000, A169), CeaRow(16, 1920, 1080, P, 5994, 6000, A169),
    CeaRow(17, 720, 576, P, 5000, 0, A43),      CeaRow(18, 720, 576, P, 5000, 0, A169),
    CeaRow(19, 1280, 720, P, 5000, 0, A169),    CeaRow(20, 1920, 1080, I, 5000, 0, A169),
    CeaRow(21, 720, 576, I, 5000, 0, A43),      CeaRow(22, 720, 576, I, 5000, 0, A169),
    CeaRow(23, 720, 288, P, 5000, 0, A43),      CeaRow(24, 720, 288, P, 5000, 0, A169),
    CeaRow(25, 2880, 576, I, 5000, 0, A43),     CeaRow(26, 2880, 576, I, 5000, 0, A169),
    CeaRow(27, 2880, 288, P, 5000, 0, A43),     CeaRow(28, 2880, 288, P, 5000, 0, A169),
    CeaRow(29, 1440, 576, P, 5000, 0, A43),     CeaRow(30, 1440, 576, P, 5000, 0, A169),
    CeaRow(31, 1920, 1080, P, 5000, 0, A169),   CeaRow(32, 1920, 1080, P, 2397, 2400, A169),
    CeaRow(33, 1920, 1080, P, 2500, 0, A169),   CeaRow(34, 1920, 1080, P, 2997, 3000, A169),
    CeaRow(35, 1360, 768, P, 6000, 0, A43),     CeaRow(36, 1366, 768, P, 6000, 0, A43),
};

// The timing rows: byte 4 holds the low byte of a field rate x 100 (of 6000 for rows 1 to 16, of the first rate
// for rows 17 to 34) and 60 for rows 35 and 36; the pixel clock is in 100 Hz units; horizontal values are in
// character clocks of 8 pixels, vertical ones in lines.
constexpr CBIOS_TIMING_ENTRY T(USHORT w, USHORT h, UCHAR rateByte, ULONG clock, UCHAR polarity,
                               std::array<USHORT, 6> hv, std::array<USHORT, 6> vv) {
    // Spreads the two arrays over the entry's fields in order, horizontal values first, so the six
    // numbers in each group must keep their positions.
    return CBIOS_TIMING_ENTRY{w,     h,     rateByte, {},    clock, polarity, 0,     hv[0], hv[1], hv[2],
                              hv[3], hv[4], hv[5],    vv[0], vv[1], vv[2],    vv[3], vv[4], vv[5], 0};
}
// Only the low byte of the rate is kept: 6000 is 0x1770 and gives 0x70, 5000 is 0x1388 and gives
// 0x88.
constexpr UCHAR R60 = 6000 & 0xFF;
constexpr UCHAR R50 = 5000 & 0xFF;

// Row n - 1 times format n. The active size can differ from the format row's: format 8 is listed
// as 720x240 but timed as 1440x240. A clock of 252000 in row 1 means 25.2 MHz.
const CBIOS_TIMING_ENTRY kTimings[CBIOS_CEA_FORMAT_COUNT] = {
    T(640, 480, R60, 252000, 0xC0, {95, 79, 80, 32, 82, 30}, {523, 479, 480, 11, 490, 12}),
    T(720, 480, R60, 270270, 0xC0, {102, 89, 90, 41, 92, 4}, {523, 479, 480, 11, 490, 12}),
    T(720, 480, R60, 270270, 0xC0, {102, 89, 90, 41, 92, 4}, {523, 479, 480, 11, 490, 12}),
    T(1280, 720, R60, 742500, 0x00, {202, 159, 160, 13, 173, 18}, {748, 719, 720, 236, 725, 10}),
    T(1920, 1080, R60, 742500, 0x00, {270, 239, 240, 17, 251, 0}, {1123, 1079, 1080, 77, 1083, 0}),
    T(720, 480, R60, 270270, 0xC0, {102, 89, 90, 41, 92, 4}, {523, 479, 480, 11, 490, 12}),
    T(720, 480, R60, 270270, 0xC0, {102, 89, 90, 41, 92, 4}, {523, 479, 480, 11, 490, 12}),
    T(1440, 240, R60, 270270, 0xC0, {210, 179, 180, 21, 185, 9}, {260, 239, 240, 5, 245, 8}),
    T(1440, 240, R60, 270270, 0xC0, {210, 179, 180, 21, 185, 9}, {260, 239, 240, 5, 245, 8}),
    T(2880, 480, R60, 540540, 0xC0, {424, 359, 360, 43, 370, 17}, {523, 479, 480, 245, 485, 8}),
    T(2880, 480, R60, 540540, 0xC0, {424, 359, 360, 43, 370, 17}, {523, 479, 480, 245, 485, 8}),
    T(2880, 240, R60, 540540, 0xC0, {424, 359, 360, 43, 370, 17}, {260, 239, 240, 4, 244, 7}),
    T(2880, 240, R60, 540540, 0xC0, {424, 359, 360, 43, 370, 17}, {260, 239, 240, 4, 244, 7}),
    T(1440, 480, R60, 540540, 0xC0, {210, 179, 180, 21, 184, 8}, {523, 479, 480, 11, 490, 0}),
    T(1440, 480, R60, 540540, 0xC0, {210, 179, 180, 21, 184, 8}, {523, 479, 480, 11, 490, 0}),
    T(1920, 1080, R60, 1485000, 0x00, {270, 239, 240, 17, 251, 1}, {1123, 1079, 1080, 99, 1084, 1}),
    T(720, 576, R50, 270000, 0xC0, {103, 89, 90, 42, 92, 4}, {623, 575, 576, 111, 581, 10}),
    T(720, 576, R50, 270000, 0xC0, {103, 89, 90, 42, 92, 4}, {623, 575, 576, 111, 581, 10}),
    T(1280, 720, R50, 742500, 0x00, {243, 159, 160, 54, 215, 28}, {748, 719, 720, 236, 725, 10}),
    T(1920, 1080, R50, 742500, 0x00, {325, 239, 240, 8, 306, 24}, {1123, 1079, 1080, 76, 1082, 15}),
    T(720, 576, R50, 270000, 0xC0, {103, 89, 90, 42, 92, 4}, {623, 575, 576, 111, 581, 10}),
    T(720, 576, R50, 270000, 0xC0, {103, 89, 90, 42, 92, 4}, {623, 575, 576, 111, 581, 10}),
    T(1440, 288, R50, 270000, 0xC0, {211, 179, 180, 22, 183, 7}, {310, 287, 288, 54, 292, 7}),
    T(1440, 288, R50, 270000, 0xC0, {211, 179, 180, 22, 183, 7}, {310, 287, 288, 54, 292, 7}),
    T(2880, 576, R50, 540000, 0xC0, {427, 359, 360, 46, 366, 14}, {623, 575, 576, 111, 578, 5}),
    T(2880, 576, R50, 540000, 0xC0, {427, 359, 360, 46, 366, 14}, {623, 575, 576, 111, 578, 5}),
    T(2880, 288, R50, 540000, 0xC0, {427, 359, 360, 46, 366, 14}, {310, 287, 288, 54, 291, 6}),
    T(2880, 288, R50, 540000, 0xC0, {427, 359, 360, 46, 366, 14}, {310, 287, 288, 54, 291, 6}),
    T(1440, 576, R50, 540000, 0x40, {211, 179, 180, 22, 183, 7}, {623, 575, 576, 111, 581, 10}),
    T(1440, 576, R50, 540000, 0x40, {211, 179, 180, 22, 183, 7}, {623, 575, 576, 111, 581, 10}),
    T(1920, 1080, R50, 1485000, 0x00, {325, 239, 240, 8, 306, 24}, {1123, 1079, 1080, 99, 1084, 1}),
    T(1920, 1080, 2397 & 0xFF, 741750, 0x00, {339, 239, 240, 22, 320, 6}, {1123, 1079, 1080, 99, 1084, 1}),
    T(1920, 1080, 2500 & 0xFF, 742500, 0x00, {325, 239, 240, 8, 303, 21}, {1123, 1079, 1080, 99, 1084, 1}),
    T(1920, 1080, 2997 & 0xFF, 741750, 0x00, {270, 239, 240, 17, 251, 1}, {1123, 1079, 1080, 99, 1084, 1}),
    T(1360, 768, 60, 1090000, 0x40, {217, 169, 170, 28, 178, 4}, {793, 767, 767, 25, 769, 4}),
    T(1366, 768, 60, 1095000, 0x40, {218, 170, 171, 29, 179, 5}, {793, 767, 767, 25, 769, 4}),
};

// The 4:3/16:9 pairs of the same timing.
constexpr UCHAR kAspectPairs[][2] = {{2, 3},   {6, 7},   {8, 9},   {10, 11}, {12, 13}, {14, 15},
                                     {17, 18}, {21, 22}, {23, 24}, {25, 26}, {27, 28}, {29, 30}};

// The CEA extension block (EDID bytes 128-255).
constexpr ULONG kBlockBytes = 128;
// This offset is in the base block; the offsets below count from the start of the extension block.
constexpr ULONG kExtensionCountByte = 126;
constexpr UCHAR kCeaTag = 0x02;
constexpr ULONG kExtTagByte = 0;
constexpr ULONG kExtRevisionByte = 1;
// This byte has two uses: it ends the data block collection and starts the detailed timings.
constexpr ULONG kExtDtdOffsetByte = 2;
constexpr ULONG kExtFlagsByte = 3;
constexpr ULONG kFirstDataBlock = 4;
// Both the data block walk and the detailed timings stop before this byte, so the checksum is
// never read as content.
constexpr ULONG kChecksumByte = 127;
constexpr UCHAR kFlagUnderscan = 0x80;
constexpr UCHAR kFlagBasicAudio = 0x40;
constexpr UCHAR kFlagYCbCr444 = 0x20;
constexpr UCHAR kFlagYCbCr422 = 0x10;
constexpr UCHAR kNativeDtdMask = 0x0F;
// A data block header packs the tag in the top three bits and the payload length in the low five:
// 0x67 is tag 3 with 7 bytes.
constexpr UCHAR kBlockTagShift = 5;
constexpr UCHAR kBlockLengthMask = 0x1F;
constexpr UCHAR kTagVideo = 2;
constexpr UCHAR kTagVendor = 3;
// The identifier is stored with its least significant byte first.
constexpr UCHAR kHdmiOui[3] = {0x03, 0x0C, 0x00};
// A short video descriptor keeps the native mark in its top bit and the format code in the other
// seven: 0x90 is format 16, native.
constexpr UCHAR kSvdNative = 0x80;
constexpr UCHAR kSvdCodeMask = 0x7F;
// Short video descriptor codes that name a row of the table: 35 and 36 are 2880x480p in CEA-861, not the rows
// 35/36 (1360x768, 1366x768), which only detailed timings mark.
constexpr UCHAR kLastSvdCode = 34;
// Chips up to and including this revision lose the interlaced formats in
// CbiosDropInterlacedFormats.
constexpr ULONG kChipRevisionWithoutInterlace = 0x10;
// The HDMI records sit at the end of the sink array, so the port count is what remains after the
// first HDMI record.
constexpr int kHdmiPorts = CBIOS_SINK_RECORDS - CBIOS_SINK_FIRST_HDMI_PORT;

// Answers null for a null context or a table not yet set, and callers test for that. It does not
// look at ulCeaCount; the look-ups by number go through HasTables for it.
const CBIOS_CEA_FORMAT* FormatsOf(CBIOS_CONTEXT* context) {
    return context ? static_cast<const CBIOS_CEA_FORMAT*>(context->pCeaFormatTable) : nullptr;
}

// The count must equal the built-in one, so that a number checked against ulCeaCount is also
// within both tables.
bool HasTables(CBIOS_CONTEXT* context) {
    return context && context->pCeaFormatTable && context->pCeaTimingTable &&
           context->ulCeaCount == CBIOS_CEA_FORMAT_COUNT;
}

// The 128 bytes, checksum included, must add up to 0 modulo 256. If the first 127 add up to 0x1F0,
// the last must be 0x10.
bool ChecksumHolds(const UCHAR* block) {
    UCHAR sum = 0;
    for (ULONG i = 0; i < kBlockBytes; ++i) {
        sum = static_cast<UCHAR>(sum + block[i]);
    }
    return sum == 0;
}

// The first row matching a detailed timing's active size, scan, rate and aspect code, or -1.
int MatchRow(const CBIOS_CEA_FORMAT* rows, const EDID_DETAILED_TIMING& t, UCHAR aspect) {
    // Size, scan and aspect must match exactly, and the rate must equal one of the row's two. A
    // progressive 720x480 timing at 5994 gives index 1 (format 2) as 4:3 and index 2 (format 3) as
    // 16:9.
    for (int r = 0; r < CBIOS_CEA_FORMAT_COUNT; ++r) {
        const CBIOS_CEA_FORMAT& f = rows[r];
        if (f.Width == t.HActive && f.Height == t.VActive && f.Interlaced == t.Interlaced && f.Aspect == aspect &&
            (f.RefreshX100[0] == t.Refresh100 || f.RefreshX100[1] == t.Refresh100)) {
            return r;
        }
    }
    return -1;
}

// A later mark replaces the source and index of an earlier one. The parser marks video descriptors
// first, then the extension's timings, then the base block's, so the last of these to name a
// format decides its source. Native is left as it was.
void Mark(CBIOS_HDMI_SINK* sink, int row, UCHAR source, UCHAR index) {
    CBIOS_CEA_SUPPORT& s = sink->Support[row];
    s.Supported = 1;
    s.Source = source;
    s.DtdIndex = index;
}

// Leaves the support list alone; CbiosParseCeaExtension clears that itself before calling this.
void ClearExtensionFields(CBIOS_HDMI_SINK* sink) {
    sink->HasHdmiVsdb = 0;
    sink->BasicAudio = 0;
    sink->HasCeaExtension = 0;
    sink->Underscan = 0;
    sink->YCbCr444 = 0;
    sink->YCbCr422 = 0;
    sink->NativeDtdCount = 0;
    sink->ExtTag = 0;
    sink->ExtRevision = 0;
    sink->ExtDtdOffset = 0;
}

// Walks the data block collection in [4, d), never into the checksum byte; calls visit(tag, payload, length) for
// each whole block until it answers false. A block whose payload passes the end ends the walk.
template <typename Visit> void WalkDataBlocks(const UCHAR* ext, ULONG end, Visit visit) {
    // An end offset below 4 leaves nothing to walk, and one beyond 127 is cut to 127.
    const ULONG d = end < kChecksumByte ? end : kChecksumByte;
    ULONG at = kFirstDataBlock;
    while (at < d) {
        const UCHAR header = ext[at];
        const ULONG length = header & kBlockLengthMask;
        // The payload must fit whole. With a header of 0x43 at offset 4 the payload is bytes 5 to
        // 7, so an end of 8 accepts the block and an end of 7 stops the walk without a visit.
        if (at + 1 + length > d) {
            return;
        }
        if (!visit(static_cast<UCHAR>(header >> kBlockTagShift), ext + at + 1, length)) {
            return;
        }
        // The header byte counts too, so even an empty block moves the walk on and the loop ends.
        at += length + 1;
    }
}

// Expects rows to be non-null and the extension's tag and checksum to have been checked, as its
// caller does. It fills the extension fields first because the steps below use the revision and
// the timing count from them.
void ParseExtension(const CBIOS_CEA_FORMAT* rows, CBIOS_HDMI_SINK* sink) {
    const UCHAR* ext = sink->SinkEdid + kBlockBytes;
    const UCHAR flags = ext[kExtFlagsByte];
    const ULONG d = ext[kExtDtdOffsetByte];
    sink->ExtTag = ext[kExtTagByte];
    sink->ExtRevision = ext[kExtRevisionByte];
    sink->ExtDtdOffset = static_cast<UCHAR>(d);
    sink->Underscan = (flags & kFlagUnderscan) ? 1 : 0;
    sink->BasicAudio = (flags & kFlagBasicAudio) ? 1 : 0;
    sink->YCbCr444 = (flags & kFlagYCbCr444) ? 1 : 0;
    sink->YCbCr422 = (flags & kFlagYCbCr422) ? 1 : 0;
    sink->NativeDtdCount = flags & kNativeDtdMask;
    sink->HasCeaExtension = sink->ExtRevision >= 1 ? 1 : 0;

    // The HDMI vendor block: the walk ends on the first vendor-specific block.
    WalkDataBlocks(ext, d, [&](UCHAR tag, const UCHAR* payload, ULONG length) {
        if (tag != kTagVendor) {
            return true;
        }
        // The length is tested before the compare, so a vendor block shorter than the identifier
        // answers 0 and no byte outside its payload is read.
        sink->HasHdmiVsdb = length >= sizeof kHdmiOui && std::memcmp(payload, kHdmiOui, sizeof kHdmiOui) == 0;
        return false;
    });

    // The first video block's short video descriptors (revision 3 and later).
    if (sink->ExtRevision >= 3) {
        WalkDataBlocks(ext, d, [&](UCHAR tag, const UCHAR* payload, ULONG length) {
            if (tag != kTagVideo) {
                return true;
            }
            for (ULONG i = 0; i < length; ++i) {
                // The native bit is stripped before the range test. Codes outside 1 to 34 are
                // skipped, so code - 1 is always a valid row.
                const UCHAR code = payload[i] & kSvdCodeMask;
                if (code >= 1 && code <= kLastSvdCode) {
                    Mark(sink, code - 1, CBIOS_CEA_SOURCE_SVD, 0);
                    // Set after Mark, which does not touch this field. When a code is listed
                    // twice, the later descriptor decides.
                    sink->Support[code - 1].Native = (payload[i] & kSvdNative) ? 1 : 0;
                }
            }
            return false;
        });
    }

    // The extension's detailed timings from d, each ending before the checksum byte.
    const ULONG room = d <= kChecksumByte ? (kChecksumByte - d) / EDID_DESCRIPTOR_BYTES : 0;
    // Only as many timings as the header's low four bits announce are read, even when more would
    // fit.
    const ULONG count = sink->NativeDtdCount < room ? sink->NativeDtdCount : room;
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR* descriptor = ext + d + i * EDID_DESCRIPTOR_BYTES;
        EDID_DETAILED_TIMING t{};
        CbiosParseDetailedTiming(descriptor, &t);
        // A zero pixel clock means the descriptor is not a timing, and the list is taken to end
        // there.
        if (t.PixelClock == 0) {
            break;
        }
        if (!t.Valid) {
            continue; // zero totals: no rate to match
        }
        // Image-size ratio strictly between 1.3 and 1.4 reads as 4:3.
        const ULONG h10 = ULONG{t.HImageSize} * 10;
        // Integer arithmetic replaces the division. A 16 by 12 image gives 160 between 156 and
        // 168, so 4:3; 160 by 90 gives 1600, above 1260, so 16:9. Sizes of zero also fall to 16:9,
        // as the comparisons are strict.
        const UCHAR aspect = (h10 > ULONG{t.VImageSize} * 13 && h10 < ULONG{t.VImageSize} * 14) ? A43 : A169;
        const int row = MatchRow(rows, t, aspect);
        if (row >= 0) {
            // The index counts from the extension's first detailed timing;
            // CbiosParseExtensionTiming uses it to find the same descriptor again.
            Mark(sink, row, CBIOS_CEA_SOURCE_EXT_DTD, static_cast<UCHAR>(i));
        }
    }
}

// Writes the low half of a 32-bit register and keeps the upper half, as a 16-bit register write
// does.
void SetLow16(ULONG& reg, ULONG value) {
    reg = (reg & 0xFFFF0000u) | (value & 0xFFFFu);
}

// The sink record of the port named by ESI, or null (the handler then answers failure).
CBIOS_HDMI_SINK* PortSink(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    // The packet is used before the context is tested, so each caller must have ruled out a null
    // packet.
    const int port = CbiosDeviceToPort(packet->Esi);
    if (!context || port < 0) {
        // The failure code is written here, so a handler that gets null can simply return.
        packet->Eax = CBIOS_EAX_FAILED;
        return nullptr;
    }
    return &context->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + port];
}

} // namespace

// The table has static storage, so the pointer stays valid for the life of the program. It holds
// CBIOS_CEA_FORMAT_COUNT rows, format n at index n - 1.
const CBIOS_CEA_FORMAT* CbiosCeaFormatTable() {
    return kFormats;
}

const CBIOS_TIMING_ENTRY* CbiosCeaTimingTable() {
    return kTimings;
}

// Compares the whole value with each HDMI device and answers a zero-based port, or -1 for anything
// else. Callers must test for -1 before adding the port to the first HDMI record's index.
int CbiosDeviceToPort(ULONG device) {
    switch (device) {
        case CBIOS_DEV_HDMI1:
            return 0;
        case CBIOS_DEV_HDMI2:
            return 1;
        case CBIOS_DEV_HDMI3:
            return 2;
        case CBIOS_DEV_HDMI4:
            return 3;
        default:
            return -1;
    }
}

// Takes the format number from the record and fills in the rest. Returns 1 on success; on 0 the
// record is left untouched. The HasTables test comes before the count is read because it also
// rules out a null context.
ULONG CbiosLookupCeaFormat(CBIOS_CONTEXT* context, CBIOS_CEA_FORMAT_RECORD* record) {
    if (!record || !HasTables(context) || record->Number == 0 || record->Number > context->ulCeaCount) {
        return 0;
    }
    const CBIOS_CEA_FORMAT& f = FormatsOf(context)[record->Number - 1];
    record->Width = f.Width;
    record->Height = f.Height;
    record->Interlaced = f.Interlaced;
    record->RefreshX100[0] = f.RefreshX100[0];
    record->RefreshX100[1] = f.RefreshX100[1];
    record->Aspect = f.Aspect;
    // The clock comes from the timing table and the size from the format table. For number 8 the
    // record says 720x240 with a clock of 270270, though the timing row is 1440 wide.
    record->PixelClock = context->pCeaTimingTable[record->Number - 1].PixelClock;
    return 1;
}

// Wraps CbiosLookupCeaFormat with its own status codes. The arguments are checked first, so the
// look-up's result can be ignored, and out is written only on success.
ULONG CbiosGetCeaTiming(CBIOS_CONTEXT* context, ULONG format, CBIOS_CEA_FORMAT_RECORD* out) {
    if (!out || !HasTables(context) || format == 0 || format > context->ulCeaCount) {
        return CBIOS_OP_FAILED;
    }
    // Starting from a zeroed record keeps whatever the caller had in out from surviving in fields
    // the look-up does not set.
    CBIOS_CEA_FORMAT_RECORD record{};
    record.Number = format;
    (void)CbiosLookupCeaFormat(context, &record);
    *out = record;
    return CBIOS_OP_OK;
}

ULONG CbiosGetDeviceCeaTiming(CBIOS_CONTEXT* context, ULONG device, CBIOS_CEA_FORMAT_RECORD* out) {
    const int port = CbiosDeviceToPort(device);
    if (!context || port < 0) {
        return CBIOS_OP_FAILED;
    }
    // A port whose format is still 0 fails in the range test of the called function.
    return CbiosGetCeaTiming(context, context->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + port].Format, out);
}

// Rebuilds the support list and the extension fields from the stored EDID, dropping every earlier
// mark. Without a format table it only clears. The result is HasCeaExtension, so it can be 0
// although base block timings were marked.
ULONG CbiosParseCeaExtension(CBIOS_CONTEXT* context, CBIOS_HDMI_SINK* sink) {
    if (!sink) {
        return 0;
    }
    for (CBIOS_CEA_SUPPORT& s : sink->Support) {
        s = CBIOS_CEA_SUPPORT{};
    }
    const CBIOS_CEA_FORMAT* rows = FormatsOf(context);
    const UCHAR* ext = sink->SinkEdid + kBlockBytes;
    // Only a CEA block in the first extension whose checksum holds is read; otherwise no field of an earlier
    // sink survives.
    ClearExtensionFields(sink);
    if (rows && sink->SinkEdid[kExtensionCountByte] >= 1 && ext[kExtTagByte] == kCeaTag && ChecksumHolds(ext)) {
        ParseExtension(rows, sink);
    }
    // The base block's detailed timings, with or without extension.
    if (rows) {
        EDID_SUMMARY summary{};
        CbiosParseEdid(sink->SinkEdid, &summary);
        if (summary.Status == EDID_STATUS_VALID) {
            for (ULONG i = 0; i < EDID_DETAILED_COUNT; ++i) {
                const EDID_DETAILED_TIMING& t = summary.Detailed[i];
                if (!t.Valid) {
                    continue;
                }
                // The aspect is taken from the EDID parser here, while ParseExtension works it out
                // from the image size.
                const int row = MatchRow(rows, t, t.Aspect);
                if (row >= 0) {
                    // This pass runs last, so a format also found in the extension ends up with
                    // the base block as its source and an index into the base block's timings.
                    Mark(sink, row, CBIOS_CEA_SOURCE_BASE_DTD, static_cast<UCHAR>(i));
                }
            }
        }
    }
    return sink->HasCeaExtension;
}

// Parses again the extension timing behind the port's current format. Out is zeroed first, so any
// failed condition leaves an empty timing rather than an old one.
void CbiosParseExtensionTiming(CBIOS_CONTEXT* context, EDID_DETAILED_TIMING* out, ULONG port) {
    if (!out) {
        return;
    }
    *out = EDID_DETAILED_TIMING{};
    if (!context || port >= static_cast<ULONG>(kHdmiPorts)) {
        return;
    }
    const CBIOS_HDMI_SINK& sink = context->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + port];
    // The range is tested before the format number is used as an index into the support list.
    if (sink.Format < 1 || sink.Format > CBIOS_CEA_FORMAT_COUNT) {
        return;
    }
    const CBIOS_CEA_SUPPORT& entry = sink.Support[sink.Format - 1];
    // Offset within the extension block: a first timing at 30 and index 1 give 48, and the
    // descriptor ends at 66, below the checksum byte.
    const ULONG at = ULONG{sink.ExtDtdOffset} + ULONG{entry.DtdIndex} * EDID_DESCRIPTOR_BYTES;
    // The source has to be tested because the index means something else for other sources: it is
    // 0 for a video descriptor and counts base block timings for a base block mark.
    if (entry.Source != CBIOS_CEA_SOURCE_EXT_DTD || at + EDID_DESCRIPTOR_BYTES > kChecksumByte) {
        return;
    }
    CbiosParseDetailedTiming(sink.SinkEdid + kBlockBytes + at, out);
}

// Does nothing on chips above the revision limit. It has to run after CbiosParseCeaExtension,
// which rebuilds the list and would bring the interlaced formats back.
void CbiosDropInterlacedFormats(CBIOS_CONTEXT* context, ULONG port) {
    const CBIOS_CEA_FORMAT* rows = FormatsOf(context);
    if (!rows || port >= static_cast<ULONG>(kHdmiPorts) || context->ulChipRevision > kChipRevisionWithoutInterlace) {
        return;
    }
    CBIOS_HDMI_SINK& sink = context->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + port];
    for (int r = 0; r < CBIOS_CEA_FORMAT_COUNT; ++r) {
        if (rows[r].Interlaced) {
            // Only the support flag goes; the source stays, and CbiosSwapToDescribedAspect still
            // reads it.
            sink.Support[r].Supported = 0;
        }
    }
}

// The return value is 1 in every case, so the answer is in format alone. The sink's current format
// matters only for breaking ties.
ULONG CbiosFindNearestCeaFormat(CBIOS_CONTEXT* context, ULONG width, ULONG height, CBIOS_HDMI_SINK* sink,
                                ULONG* format) {
    if (!format) {
        return 1;
    }
    *format = 1; // format 1 is the fallback even when the sink does not list it
    const CBIOS_CEA_FORMAT* rows = FormatsOf(context);
    if (!rows || !sink) {
        return 1;
    }
    auto distance = [](ULONG a, ULONG b) { return a > b ? a - b : b - a; };
    // The search starts from format 1's distances, whether or not the sink lists it, so the loop
    // can begin at the second row.
    ULONG bestW = distance(width, rows[0].Width);
    ULONG bestH = distance(height, rows[0].Height);
    // With no valid current format this is null, and no tie is ever taken.
    const CBIOS_CEA_FORMAT* current =
        sink->Format >= 1 && sink->Format <= CBIOS_CEA_FORMAT_COUNT ? &rows[sink->Format - 1] : nullptr;
    for (int r = 1; r < CBIOS_CEA_FORMAT_COUNT; ++r) {
        if (!sink->Support[r].Supported) {
            continue;
        }
        const ULONG dw = distance(width, rows[r].Width);
        const ULONG dh = distance(height, rows[r].Height);
        // A row must be closer in both width and height. For 1280x720 format 1 starts at distances
        // 640 and 240, and a supported format 4 replaces it with 0 and 0. Format 19 then ties, and
        // wins only if the port's current rates are 5000 and 0.
        bool take = dw < bestW && dh < bestH;
        if (!take && dw == bestW && dh == bestH) {
            // A tie goes to a progressive row of the port's current rates.
            take = !rows[r].Interlaced && current && rows[r].RefreshX100[0] == current->RefreshX100[0] &&
                   rows[r].RefreshX100[1] == current->RefreshX100[1];
        }
        if (take) {
            *format = static_cast<ULONG>(r + 1);
            bestW = dw;
            bestH = dh;
        }
    }
    return 1;
}

// Switches the port to the other aspect of the same timing when the current format came from a
// video descriptor and its partner did not. The previous format is returned, so the caller can
// tell a change or restore it. Formats without a pair stay as they are.
USHORT CbiosSwapToDescribedAspect(CBIOS_CONTEXT* context, ULONG port) {
    if (!context || port >= static_cast<ULONG>(kHdmiPorts)) {
        return 0;
    }
    CBIOS_HDMI_SINK& sink = context->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + port];
    const USHORT before = sink.Format;
    for (const auto& pair : kAspectPairs) {
        for (int side = 0; side < 2; ++side) {
            const UCHAR own = pair[side];
            const UCHAR partner = pair[1 - side];
            // With format 3 marked by a video descriptor and format 2 by a detailed timing, the
            // port moves to 2 and 3 is returned.
            if (before == own && sink.Support[own - 1].Source == CBIOS_CEA_SOURCE_SVD &&
                sink.Support[partner - 1].Source != CBIOS_CEA_SOURCE_SVD) {
                sink.Format = partner;
                return before;
            }
        }
    }
    return before;
}

// ---------------------------------------------------------------- OEM functions 0x4FA0 to 0x4FA3

void CbiosEnumHdmiFormats(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!packet) {
        return;
    }
    CBIOS_HDMI_SINK* sink = PortSink(context, packet);
    // DX carries a zero-based row index, while the format number answered in CX is one-based.
    const ULONG cursor = packet->Edx & 0xFFFFu;
    if (!sink || cursor >= CBIOS_CEA_FORMAT_COUNT) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    // When the row at the cursor is not supported, CX keeps the caller's value and only the next
    // cursor is answered.
    if (sink->Support[cursor].Supported) {
        SetLow16(packet->Ecx, cursor + 1);
    }
    // Zero tells the caller that the list is finished; it cannot be a real next row, as the search
    // starts at 1 or later. With formats 1, 4 and 16 supported, cursor 0 answers 1 and next 3,
    // cursor 3 answers 4 and next 15, and cursor 15 answers 16 and next 0.
    ULONG next = 0;
    for (ULONG i = cursor + 1; i < CBIOS_CEA_FORMAT_COUNT; ++i) {
        if (sink->Support[i].Supported) {
            next = i;
            break;
        }
    }
    SetLow16(packet->Edx, next);
    packet->Eax = CBIOS_EAX_DONE;
}

// Only the number's range is checked, not the sink's support list, so a format the sink does not
// announce is accepted too.
void CbiosSetHdmiFormat(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!packet) {
        return;
    }
    CBIOS_HDMI_SINK* sink = PortSink(context, packet);
    const ULONG format = packet->Ecx & 0xFFFFu;
    // A number outside the table would index past it in every later look-up.
    if (!sink || format == 0 || format > CBIOS_CEA_FORMAT_COUNT) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    sink->Format = static_cast<USHORT>(format);
    packet->Eax = CBIOS_EAX_DONE;
}

// On a bad port PortSink has already answered failure and CX stays unchanged.
void CbiosGetHdmiFormat(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!packet) {
        return;
    }
    if (CBIOS_HDMI_SINK* sink = PortSink(context, packet)) {
        SetLow16(packet->Ecx, sink->Format);
        packet->Eax = CBIOS_EAX_DONE;
    }
}

void CbiosSetHdmiSignal(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!packet) {
        return;
    }
    if (CBIOS_HDMI_SINK* sink = PortSink(context, packet)) {
        // The cast keeps CX and drops the upper half; the value is stored without a range check.
        sink->Signal = static_cast<USHORT>(packet->Ecx);
        packet->Eax = CBIOS_EAX_DONE;
    }
}

void CbiosGetHdmiSignal(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!packet) {
        return;
    }
    if (CBIOS_HDMI_SINK* sink = PortSink(context, packet)) {
        SetLow16(packet->Ecx, sink->Signal);
        packet->Eax = CBIOS_EAX_DONE;
    }
}

void CbiosGetHdmiSignalCaps(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!packet) {
        return;
    }
    if (CBIOS_HDMI_SINK* sink = PortSink(context, packet)) {
        // Read from the stored extension's byte 3, not from the parsed fields.
        const UCHAR flags = sink->SinkEdid[kBlockBytes + kExtFlagsByte];
        // Bit 0 is set for every sink. Flags of 0x30 add both other bits and give 7; 0x10 alone
        // gives 3.
        ULONG caps = 1;
        if (flags & kFlagYCbCr422) {
            caps |= 2;
        }
        if (flags & kFlagYCbCr444) {
            caps |= 4;
        }
        SetLow16(packet->Ecx, caps);
        packet->Eax = CBIOS_EAX_DONE;
    }
}
