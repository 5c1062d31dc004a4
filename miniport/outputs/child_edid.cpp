// The EDID queries of the output devices (preferred timing, largest mode, timing match, refresh pick) and the
// EDID blocks built for the outputs without one of their own: the flat panel, the TV and the HDTV encoder.
//
// Every EDID comes from a display: the walks stay inside the 128-byte base block, and a detailed timing with a
// zero total is passed over without a division.
#include <cstring>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"

namespace {

// Built blocks are a 128-byte base block followed by 128 bytes that stay zero, so a caller's
// buffer must hold all 256 even though only the first half carries data.
constexpr ULONG kSynthBytes = 256;
constexpr ULONG kDescriptorAt = 54;
constexpr ULONG kChildEdidDescriptorBytes = 18;
constexpr ULONG kDescriptors = 4;
constexpr ULONG kEstablished1 = 35;
constexpr ULONG kEstablished2 = 36;
constexpr ULONG kChildEdidStandardPairs = 8;
constexpr ULONG kChecksumByte = 127;

// With the width in the upper half, a plain comparison of packed sizes ranks by width and looks at
// the height only on a tie: 1280x720 (0x050002D0) counts as larger than 1152x864 (0x04800360).
constexpr ULONG ChildEdidPack(ULONG width, ULONG height) {
    return width << 16 | height;
}
constexpr ULONG kDefaultResolution = ChildEdidPack(1024, 768);
constexpr ULONG kDefaultRefresh = 60;
constexpr ULONG kAllOnes = 0xFFFFFFFF;

constexpr UCHAR kChildEdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Chromaticity bytes 25-34 of the built blocks.
constexpr UCHAR kColour[10] = {0x78, 0xA0, 0x56, 0x48, 0x9A, 0x26, 0x12, 0x48, 0x4C, 0xFF};

// Descriptor i (0-3) of the base block; false for a display descriptor.
bool Descriptor(const UCHAR* edid, ULONG i, EDID_DTD* t) {
    // The four descriptors start at bytes 54, 72, 90 and 108; the last ends at byte 125, inside
    // the base block, so i must stay below kDescriptors.
    return EdidReadDetailed(edid + kDescriptorAt + i * kChildEdidDescriptorBytes, t);
}

// Makes the bytes add up to zero modulo 256, e.g. a sum of 0x30 stores 0xD0. Byte 127 must still
// be zero on entry and every other byte final, so the builders clear the buffer first and call
// this last. Summing 256 bytes gives the base block's own sum because the second half is zero.
void Checksum(UCHAR* block) {
    UCHAR sum = 0;
    for (ULONG i = 0; i < kSynthBytes; ++i) {
        sum = static_cast<UCHAR>(sum + block[i]);
    }
    if (sum) {
        block[kChecksumByte] = static_cast<UCHAR>(0x100 - sum);
    }
}

// Fills the fields the three builders share and leaves the rest alone: the caller clears the block
// beforehand and adds its ids, established timings, first standard timing and descriptors
// afterwards.
void PutCommon(UCHAR* block, UCHAR edidWidthCm, UCHAR features) {
    std::memcpy(block, kChildEdidHeader, sizeof kChildEdidHeader);
    block[18] = 1; // version 1.3
    block[19] = 3;
    block[21] = edidWidthCm;
    block[22] = 30;
    block[24] = features;
    std::memcpy(block + 25, kColour, sizeof kColour);
    // Bytes 40-53 are standard-timing pairs two to eight, and 01 01 marks a pair as unused. The
    // first pair, bytes 38 and 39, is left to the caller.
    for (ULONG i = 40; i < 54; ++i) {
        block[i] = 0x01;
    }
}

// ClockHz is width x height x 60 with no blanking, e.g. 1024 x 768 x 60 = 47185920. It fits the
// panel's detailed timing, whose blanking bytes stay zero; a new row must follow the same formula.
struct PANEL_ROW {
    ULONG Size;
    UCHAR Product;
    ULONG ClockHz;
};
constexpr PANEL_ROW kPanels[] = {
    {ChildEdidPack(640, 480), 1, 18432000},     {ChildEdidPack(800, 600), 2, 28800000},
    {ChildEdidPack(1024, 768), 3, 47185920},    {ChildEdidPack(1152, 864), 4, 59719680},
    {ChildEdidPack(1280, 1024), 5, 78643200},   {ChildEdidPack(1600, 1200), 6, 115200000},
    {ChildEdidPack(1440, 900), 7, 77760000},    {ChildEdidPack(1400, 1050), 7, 88200000},
    {ChildEdidPack(1280, 768), 8, 58982400},    {ChildEdidPack(1280, 800), 9, 61440000},
    {ChildEdidPack(1920, 1200), 10, 138240000}, {ChildEdidPack(1680, 1050), 11, 105840000},
    {ChildEdidPack(1366, 768), 12, 62945280},
};

bool WideFiftyCm(ULONG size) {
    return size == ChildEdidPack(1280, 768) || size == ChildEdidPack(1280, 800);
}

// The standard-timing aspect code of a size: 0 16:10, 1 4:3, 2 5:4, 3 16:9; -1 when the size has none of them.
int AspectCode(ULONG w, ULONG h) {
    // Cross-multiplying keeps the test exact in integers. 1366x768 is therefore not 16:9 (12294
    // against 12288) and yields -1, as does 1280x768.
    if (w * 10 == h * 16) {
        return 0;
    }
    if (w * 3 == h * 4) {
        return 1;
    }
    if (w * 4 == h * 5) {
        return 2;
    }
    if (w * 9 == h * 16) {
        return 3;
    }
    return -1;
}

// The TV and HDTV blocks need the TV encoder's state from the BIOS first.
bool TvStateAnswered(VIEW_EXTENSION* view) {
    CBIOS_REG_PACKET p{};
    p.Eax = 0x4F14;
    p.Ebx = 0x0107;
    // Both the call itself and the status in the low 16 bits of Eax must report success; the upper
    // half of Eax is ignored.
    return CallCbios(view, &p) == 0 && (p.Eax & 0xFFFF) == CBIOS_SUCCESS;
}

ULONG PanelSizeOf(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension->PanelSize;
}

} // namespace

// Slot i of the output arrays belongs to descriptor i and is zero when that descriptor is passed
// over. A timing is kept only if it is larger than the last kept one, or equal in size with a
// higher refresh. The preferred timing is the first one kept, not the largest: 1280x1024@60,
// 1024x768@75, 1600x1200@60 fill slots 0 and 2 and return 1280x1024@60. A null edid clears all the
// slots and returns the default.
void EdidParseDetailedTimings(VIEW_EXTENSION* /*view*/, const UCHAR* edid, ULONG* outResolution, ULONG* outRefresh,
                              ULONG outResolutions[4], ULONG outRefreshes[4]) {
    ULONG resolution = 0, refresh = 0;
    ULONG firstResolution = 0, firstRefresh = 0;
    bool remembered = false;
    for (ULONG i = 0; i < kDescriptors; ++i) {
        outResolutions[i] = 0;
        outRefreshes[i] = 0;
        EDID_DTD t;
        // Display descriptors and interlaced timings are passed over; a timing with a zero total has no refresh.
        if (!edid || !Descriptor(edid, i, &t) || t.Interlaced || t.RefreshHz == 0) {
            continue;
        }
        const ULONG packed = ChildEdidPack(t.HActive, t.VActive);
        if (packed < resolution) {
            continue;
        }
        const ULONG r = t.RefreshHz;
        if (packed == resolution && r <= refresh) {
            continue;
        }
        outResolutions[i] = packed;
        outRefreshes[i] = r;
        resolution = packed;
        refresh = r;
        if (!remembered && packed && r) {
            remembered = true;
            firstResolution = packed;
            firstRefresh = r;
        }
    }
    // Up to here the pair held the last kept timing, which the comparisons in the loop needed; now
    // the first one replaces it.
    if (remembered) {
        resolution = firstResolution;
        refresh = firstRefresh;
    }
    if (resolution == 0) {
        resolution = kDefaultResolution;
        refresh = kDefaultRefresh;
    }
    *outResolution = resolution;
    *outRefresh = refresh;
}

// Takes the largest packed size among the established, standard and detailed timings, or 1024x768
// when there is none. Only standard timings must pass IsAcceptedResolution. Unlike
// EdidParseDetailedTimings, interlaced timings count here.
void EdidLargestMode(VIEW_EXTENSION* view, const UCHAR* edid, ULONG* outResolution) {
    ULONG largest = 0;
    auto take = [&largest](ULONG packed) {
        if (packed > largest) {
            largest = packed;
        }
    };
    if (edid) {
        const UCHAR e1 = edid[kEstablished1], e2 = edid[kEstablished2];
        // Each established byte offers one candidate, its bits tested from the largest size down.
        // The 0x21 and 0x08 of a built panel block give 800x600 and then 1024x768.
        take((e1 & 0x03) ? ChildEdidPack(800, 600) : (e1 & 0x3C) ? ChildEdidPack(640, 480) : 0);
        take((e2 & 0x01)   ? ChildEdidPack(1280, 1024)
             : (e2 & 0x1E) ? ChildEdidPack(1024, 768)
             : (e2 & 0xC0) ? ChildEdidPack(800, 600)
                           : 0);
        for (ULONG i = 0; i < kChildEdidStandardPairs; ++i) {
            EDID_STANDARD s;
            if (EdidReadStandard(edid, i, &s) && IsAcceptedResolution(view, ChildEdidPack(s.Width, s.Height))) {
                take(ChildEdidPack(s.Width, s.Height));
            }
        }
        for (ULONG i = 0; i < kDescriptors; ++i) {
            EDID_DTD t;
            if (Descriptor(edid, i, &t)) {
                take(ChildEdidPack(t.HActive, t.FrameHeight)); // an interlaced timing by its frame
            }
        }
    }
    *outResolution = largest ? largest : kDefaultResolution;
}

ULONG EdidMatchDetailedTiming(VIEW_EXTENSION* /*view*/, const UCHAR* edid, ULONG resolution, ULONG refresh) {
    // Any detailed, established or standard timing of the block (every standard-timing aspect code).
    return EdidDeclaresMode(edid, resolution >> 16, resolution & 0xFFFF, refresh) ? 1 : 0;
}

// Scans the whole row, so the table needs no order and zero entries do no harm: from 60, 75, 85 a
// limit of 80 picks 75. Zero means no entry fits, no record was given or the index is out of
// range.
ULONG PickRefreshAtMost(VIEW_EXTENSION* /*view*/, PVOID deviceRecord, ULONG resolutionIndex, ULONG refresh) {
    const auto* record = static_cast<const OUTPUT_DEVICE_RECORD*>(deviceRecord);
    if (!record || resolutionIndex >= RESOLUTION_INDEX_COUNT) {
        return 0;
    }
    ULONG result = 0;
    for (ULONG v : record->RefreshTable[resolutionIndex]) {
        if (v <= refresh && v >= result) {
            result = v;
        }
    }
    return result;
}

// Returns the number of bytes built, which the child descriptor code reports as the EDID length.
// Zero means nothing was built and the buffer is untouched.
ULONG SynthesizePanelEdid(VIEW_EXTENSION* view, UCHAR* buffer, ULONG length) {
    if (!view || !buffer || length < kSynthBytes || PanelSizeOf(view) == kAllOnes) {
        return 0;
    }
    const ULONG size = PanelSizeOf(view);
    const ULONG w = size >> 16, h = size & 0xFFFF;
    // A size not listed in kPanels keeps this first row's product code and clock, while the active
    // size written below still comes from PanelSize.
    PANEL_ROW row = kPanels[0];
    for (const PANEL_ROW& r : kPanels) {
        if (r.Size == size) {
            row = r;
            break;
        }
    }
    std::memset(buffer, 0, kSynthBytes);
    const UCHAR widthCm = WideFiftyCm(size) ? 50 : 40;
    PutCommon(buffer, widthCm, 0xEA);
    buffer[8] = 0x36, buffer[9] = 0x7F;
    buffer[10] = row.Product;
    buffer[16] = 1, buffer[17] = 12;
    buffer[35] = 0x21, buffer[36] = 0x08, buffer[37] = 0x00;
    // The panel's standard timing with its real aspect; an empty pair when it has none of the four.
    const int aspect = AspectCode(w, h);
    // The standard timing stores width / 8 - 31 in one byte, so 1280 becomes 129. The lower bound
    // keeps the unsigned subtraction from wrapping, the upper one keeps the result within the
    // byte. The aspect code goes in the top two bits; the zero bits below it mean 60 Hz.
    if (aspect >= 0 && w / 8 > 31 && w / 8 - 31 <= 0xFF) {
        buffer[38] = static_cast<UCHAR>(w / 8 - 31);
        buffer[39] = static_cast<UCHAR>(aspect << 6);
    } else {
        buffer[38] = 0x01, buffer[39] = 0x01;
    }
    // The field counts in 10 kHz steps. Adding one after the truncating division keeps the refresh
    // from falling below 60: 47185920 gives 4719, about 60.005 Hz, where 4718 would give 59.99.
    const ULONG clock = row.ClockHz / 10000 + 1;
    buffer[54] = static_cast<UCHAR>(clock & 0xFF), buffer[55] = static_cast<UCHAR>(clock >> 8);
    // The low eight bits and the upper four are stored apart: 1280 (0x500) writes 0x00 and 0x50.
    // The blanking bytes 57 and 60 stay zero, so the totals equal the active size.
    buffer[56] = static_cast<UCHAR>(w & 0xFF), buffer[58] = static_cast<UCHAR>((w >> 4) & 0xF0);
    buffer[59] = static_cast<UCHAR>(h & 0xFF), buffer[61] = static_cast<UCHAR>((h >> 4) & 0xF0);
    buffer[66] = widthCm, buffer[67] = 30;
    Checksum(buffer);
    return kSynthBytes;
}

ULONG SynthesizeTvEdid(VIEW_EXTENSION* view, UCHAR* buffer, ULONG length) {
    // The BIOS query comes last, so it runs only once the arguments are usable.
    if (!view || !buffer || length < kSynthBytes || !TvStateAnswered(view)) {
        return 0;
    }
    static constexpr ULONG kWide[] = {ChildEdidPack(848, 480),   ChildEdidPack(1280, 600),  ChildEdidPack(1280, 720),
                                      ChildEdidPack(1280, 768),  ChildEdidPack(1280, 800),  ChildEdidPack(1360, 768),
                                      ChildEdidPack(1366, 768),  ChildEdidPack(1400, 1050), ChildEdidPack(1440, 900),
                                      ChildEdidPack(1680, 1050), ChildEdidPack(1920, 1200)};
    std::memset(buffer, 0, kSynthBytes);
    PutCommon(buffer, 40, 0xE8);
    buffer[8] = 0x41, buffer[9] = 0xD0, buffer[10] = 0xFE, buffer[11] = 0x09;
    buffer[16] = 1, buffer[17] = 10;
    buffer[35] = 0x21, buffer[36] = 0x08, buffer[37] = 0x00;
    const ULONG size = PanelSizeOf(view);
    if (size == 0) {
        // 97 is the coded form of a 1024 width: (97 + 31) x 8.
        buffer[38] = 97;
    } else {
        ULONG width = size >> 16;
        for (ULONG wide : kWide) {
            if (wide == size) {
                // A wide panel size is announced as 2048 instead, coded 225, because the pair's
                // aspect is fixed at 4:3 below and the result reads as 2048x1536.
                width = 2048;
            }
        }
        buffer[38] = static_cast<UCHAR>(width / 8 - 31);
    }
    buffer[39] = 0x40;
    Checksum(buffer);
    return kSynthBytes;
}

ULONG SynthesizeHdtvEdid(VIEW_EXTENSION* view, UCHAR* buffer, ULONG length) {
    if (!view || !buffer || length < kSynthBytes || !TvStateAnswered(view)) {
        return 0;
    }
    std::memset(buffer, 0, kSynthBytes);
    PutCommon(buffer, 50, 0xE8);
    buffer[8] = 0x41, buffer[9] = 0xD0, buffer[10] = 0xFE, buffer[11] = 0x09;
    buffer[16] = 1, buffer[17] = 10;
    const ULONG size = PanelSizeOf(view);
    // Without a known panel size the width byte and the established timings stay zero, and the
    // three detailed timings alone describe the modes.
    if (size != kAllOnes) {
        const ULONG width = (size >> 16) & 0xFFFF;
        buffer[38] = static_cast<UCHAR>(width / 8 - 31);
        // This bit declares 1024x768, so it is set only for a panel at least that wide.
        if (width >= 1024) {
            buffer[36] = 0x08;
        }
    }
    buffer[39] = 0;
    // 720x483, 1280x720 and 1920x1080, each with a 54 x 30 cm image.
    static constexpr UCHAR kTimings[3][12] = {
        {0x85, 0x0A, 0xD0, 0x58, 0x20, 0xE3, 0x12, 0x10, 0x10, 0x48, 0x13, 0x00},
        {0x18, 0x1D, 0x00, 0x80, 0x51, 0xD0, 0x1A, 0x20, 0x38, 0x88, 0x13, 0x00},
        {0x80, 0x43, 0x80, 0x90, 0x72, 0x38, 0x26, 0x40, 0x78, 0xD0, 0x13, 0x00},
    };
    // Three of the four descriptors are filled; the one at byte 108 stays zero, as do the last
    // four bytes of each filled one.
    for (ULONG i = 0; i < 3; ++i) {
        UCHAR* d = buffer + kDescriptorAt + i * kChildEdidDescriptorBytes;
        std::memcpy(d, kTimings[i], sizeof kTimings[i]);
        d[12] = 0x36, d[13] = 0x1E;
    }
    Checksum(buffer);
    return kSynthBytes;
}
