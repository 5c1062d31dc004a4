// EDID base-block parsing: the header test, the established timings the driver offers, the standard timings and
// the detailed timing descriptors.
#include "miniport/cbios/cbios_edid.h"

#include <cstring>

#include "miniport/cbios/cbios_registers.h"

namespace {

constexpr UCHAR kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Established timing bit k: size, refresh and whether the driver offers it.
struct EstablishedTiming {
    USHORT width;
    USHORT height;
    UCHAR refresh;
    bool offered;
};
constexpr EstablishedTiming kEstablished[EDID_ESTABLISHED_COUNT] = {
    {800, 600, 60, true},   {800, 600, 56, false}, {640, 480, 75, true},  {640, 480, 72, true},
    {640, 480, 67, false},  {640, 480, 60, true},  {720, 400, 88, false}, {720, 400, 70, false},
    {1280, 1024, 75, true}, {1024, 768, 75, true}, {1024, 768, 70, true}, {1024, 768, 60, true},
    {1024, 768, 87, false}, {832, 624, 75, false}, {800, 600, 75, true},  {800, 600, 72, true},
};

// Bit-field lists of a descriptor ({marker, byte, mask}, low bits first, 0xFF ends).
constexpr UCHAR kPixelClock[] = {0, 0, 0xFF, 0, 1, 0xFF, 0xFF};
constexpr UCHAR kHActive[] = {0, 2, 0xFF, 0, 4, 0xF0, 0xFF};
constexpr UCHAR kHBlank[] = {0, 3, 0xFF, 0, 4, 0x0F, 0xFF};
constexpr UCHAR kVActive[] = {0, 5, 0xFF, 0, 7, 0xF0, 0xFF};
constexpr UCHAR kVBlank[] = {0, 6, 0xFF, 0, 7, 0x0F, 0xFF};
constexpr UCHAR kHSyncOffset[] = {0, 8, 0xFF, 0, 11, 0xC0, 0xFF};
constexpr UCHAR kHSyncWidth[] = {0, 9, 0xFF, 0, 11, 0x30, 0xFF};
constexpr UCHAR kVSyncOffset[] = {0, 10, 0xF0, 0, 11, 0x0C, 0xFF};
constexpr UCHAR kVSyncWidth[] = {0, 10, 0x0F, 0, 11, 0x03, 0xFF};
constexpr UCHAR kHImageSize[] = {0, 12, 0xFF, 0, 14, 0xF0, 0xFF};
constexpr UCHAR kVImageSize[] = {0, 13, 0xFF, 0, 14, 0x0F, 0xFF};
constexpr ULONG kFlagsByte = 17;
constexpr UCHAR kFlagInterlaced = 0x80;
constexpr UCHAR kFlagSyncBits = 0x1E;

USHORT Field(const UCHAR* descriptor, const UCHAR* list) {
    return static_cast<USHORT>(CbiosGatherEdidBits(descriptor, 0, list));
}

// Standard timing height from the aspect bits 7-6 (integer divisions in this order).
ULONG StandardHeight(ULONG width, UCHAR aspectBits) {
    switch (aspectBits) {
        case 0:
            return width / 16 * 10;
        case 1:
            return width / 4 * 3;
        case 2:
            return width / 5 * 4;
        default:
            return width / 16 * 9;
    }
}

// Steps 1-4 of every parse: the header, the 16 established entries and the standard timings. False when the
// header is wrong (the status says so and nothing else is written).
template <typename SUMMARY> bool ParseTimings(const UCHAR* edid, SUMMARY* summary) {
    if (std::memcmp(edid, kHeader, sizeof kHeader) != 0) {
        summary->Status = EDID_STATUS_BAD_HEADER;
        return false;
    }
    summary->Status = EDID_STATUS_VALID;

    const ULONG established = edid[EDID_ESTABLISHED_OFFSET] | ULONG{edid[EDID_ESTABLISHED_OFFSET + 1]} << 8;
    for (ULONG k = 0; k < EDID_ESTABLISHED_COUNT; ++k) {
        EDID_TIMING_ENTRY& e = summary->Timings[k];
        e.Size = ULONG{kEstablished[k].width} << 16 | kEstablished[k].height;
        e.Refresh = kEstablished[k].refresh;
        e.Valid = ((established >> k) & 1) && kEstablished[k].offered ? 1 : 0;
    }

    for (ULONG i = 0; i < EDID_STANDARD_COUNT; ++i) {
        EDID_TIMING_ENTRY& e = summary->Timings[EDID_ESTABLISHED_COUNT + i];
        const UCHAR first = edid[EDID_STANDARD_OFFSET + 2 * i];
        const UCHAR second = edid[EDID_STANDARD_OFFSET + 2 * i + 1];
        if (first == 0x01) {
            e.Valid = 0; // unused field: the entries after it are not written
            break;
        }
        const ULONG width = (ULONG{first} + 31) * 8;
        e.Size = width << 16 | StandardHeight(width, static_cast<UCHAR>(second >> 6));
        e.Refresh = static_cast<UCHAR>((second & 0x3F) + 60);
        e.Valid = 1;
    }
    return true;
}

// The refresh of a descriptor's timing (59 reads as 60); 0 and not valid when its totals are zero.
bool RefreshOf(ULONG clock, ULONG hActive, ULONG hBlank, ULONG vActive, ULONG vBlank, UCHAR* refresh) {
    const ULONG total = (hActive + hBlank) * (vActive + vBlank);
    if (total == 0) {
        return false;
    }
    ULONG r = (clock * 10000u / total) & 0xFF;
    if (r == 59) {
        r = 60;
    }
    *refresh = static_cast<UCHAR>(r);
    return true;
}

// B's and C's conversion of one descriptor: the nine values and the refresh; the image-size fields stay as they
// were.
void ParseShortTiming(const UCHAR* descriptor, EDID_DETAILED_TIMING_B* out) {
    out->PixelClock = Field(descriptor, kPixelClock);
    out->Valid = 0;
    out->Refresh = 0;
    if (out->PixelClock == 0) {
        return;
    }
    out->HActive = Field(descriptor, kHActive);
    out->HBlank = Field(descriptor, kHBlank);
    out->VActive = Field(descriptor, kVActive);
    out->VBlank = Field(descriptor, kVBlank);
    out->HSyncOffset = Field(descriptor, kHSyncOffset);
    out->HSyncWidth = Field(descriptor, kHSyncWidth);
    out->VSyncOffset = Field(descriptor, kVSyncOffset);
    out->VSyncWidth = Field(descriptor, kVSyncWidth);
    out->Valid = RefreshOf(out->PixelClock, out->HActive, out->HBlank, out->VActive, out->VBlank, &out->Refresh);
}

void ParseReduced(const UCHAR* edid, EDID_SUMMARY_B* summary) {
    if (!edid || !summary || !ParseTimings(edid, summary)) {
        return;
    }
    for (ULONG i = 0; i < EDID_DETAILED_COUNT; ++i) {
        ParseShortTiming(edid + EDID_DETAILED_OFFSET + i * EDID_DESCRIPTOR_BYTES, &summary->Detailed[i]);
        if (summary->Detailed[i].PixelClock == 0) {
            break; // a display descriptor ends the timings
        }
    }
}

} // namespace

void CbiosParseDetailedTiming(const UCHAR* descriptor, EDID_DETAILED_TIMING* out) {
    if (!descriptor || !out) {
        return;
    }
    EDID_DETAILED_TIMING t{};
    t.PixelClock = Field(descriptor, kPixelClock);
    if (t.PixelClock == 0) {
        *out = t; // a display descriptor, not a timing
        return;
    }
    t.HActive = Field(descriptor, kHActive);
    t.HBlank = Field(descriptor, kHBlank);
    t.VActive = Field(descriptor, kVActive);
    t.VBlank = Field(descriptor, kVBlank);
    t.HSyncOffset = Field(descriptor, kHSyncOffset);
    t.HSyncWidth = Field(descriptor, kHSyncWidth);
    t.VSyncOffset = Field(descriptor, kVSyncOffset);
    t.VSyncWidth = Field(descriptor, kVSyncWidth);
    t.HImageSize = Field(descriptor, kHImageSize);
    t.VImageSize = Field(descriptor, kVImageSize);
    const UCHAR flags = descriptor[kFlagsByte];
    // Refresh before an interlaced descriptor's vertical active is doubled; zero totals give none (no division).
    if (!RefreshOf(t.PixelClock, t.HActive, t.HBlank, t.VActive, t.VBlank, &t.Refresh)) {
        *out = t; // no timing can be made of it: skipped, not valid
        return;
    }
    t.Refresh100 = static_cast<USHORT>(t.Refresh * 100);
    t.Interlaced = (flags & kFlagInterlaced) ? 1 : 0;
    if (t.Interlaced) {
        t.VActive = static_cast<USHORT>(t.VActive * 2);
    }
    t.HSyncFlag = t.VSyncFlag = (flags & kFlagSyncBits) ? 1 : 0;
    // Image-size ratio strictly between 1.2 and 1.4, in integers.
    const ULONG h10 = ULONG{t.HImageSize} * 10;
    t.Aspect = (h10 > ULONG{t.VImageSize} * 12 && h10 < ULONG{t.VImageSize} * 14) ? 0 : 1;
    t.Valid = 1;
    *out = t;
}

void CbiosParseEdid(const UCHAR* edid, EDID_SUMMARY* summary) {
    if (!edid || !summary) {
        return;
    }
    if (!ParseTimings(edid, summary)) {
        return;
    }
    for (ULONG i = 0; i < EDID_DETAILED_COUNT; ++i) {
        CbiosParseDetailedTiming(edid + EDID_DETAILED_OFFSET + i * EDID_DESCRIPTOR_BYTES, &summary->Detailed[i]);
        if (summary->Detailed[i].PixelClock == 0) {
            break; // a display descriptor ends the timings
        }
    }
}

void CbiosParseEdid_B(const UCHAR* edid, EDID_SUMMARY_B* summary) {
    ParseReduced(edid, summary);
}
void CbiosParseEdid_C(const UCHAR* edid, EDID_SUMMARY_B* summary) {
    ParseReduced(edid, summary);
}
