// EDID base-block parsing: the header test, the established timings the driver offers, the standard timings and
// the detailed timing descriptors.
#include "miniport/cbios/cbios_edid.h"

#include <cstring>

#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/edid_reader.h"

namespace {

constexpr UCHAR kEdidHeaderLocal[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Established timing bit k: size, refresh and whether the driver offers it.
struct EstablishedTiming {
    USHORT width;
    USHORT height;
    UCHAR refresh;
    bool offered;
};
constexpr EstablishedTiming kEdidEstablished[EDID_ESTABLISHED_COUNT] = {
    {800, 600, 60, true},   {800, 600, 56, false}, {640, 480, 75, true},  {640, 480, 72, true},
    {640, 480, 67, false},  {640, 480, 60, true},  {720, 400, 88, false}, {720, 400, 70, false},
    {1280, 1024, 75, true}, {1024, 768, 75, true}, {1024, 768, 70, true}, {1024, 768, 60, true},
    {1024, 768, 87, false}, {832, 624, 75, false}, {800, 600, 75, true},  {800, 600, 72, true},
};

// A refresh of 59 Hz is taken as 60.
constexpr ULONG kRefresh59 = 59, kRefresh60 = 60;

UCHAR WholeRefresh(const EDID_DTD& t) {
    const ULONG r = t.RefreshHz == kRefresh59 ? kRefresh60 : t.RefreshHz;
    return static_cast<UCHAR>(r > 0xFF ? 0xFF : r);
}

// Steps 1-4 of every parse: the header, the 16 established entries and the standard timings. False when the
// header is wrong (the status says so and nothing else is written).
template <typename SUMMARY> bool ParseTimings(const UCHAR* edid, SUMMARY* summary) {
    if (std::memcmp(edid, kEdidHeaderLocal, sizeof kEdidHeaderLocal) != 0) {
        summary->Status = EDID_STATUS_BAD_HEADER;
        return false;
    }
    summary->Status = EDID_STATUS_VALID;

    const ULONG established = edid[EDID_ESTABLISHED_OFFSET] | ULONG{edid[EDID_ESTABLISHED_OFFSET + 1]} << 8;
    for (ULONG k = 0; k < EDID_ESTABLISHED_COUNT; ++k) {
        EDID_TIMING_ENTRY& e = summary->Timings[k];
        e.Size = ULONG{kEdidEstablished[k].width} << 16 | kEdidEstablished[k].height;
        e.Refresh = kEdidEstablished[k].refresh;
        e.Valid = ((established >> k) & 1) && kEdidEstablished[k].offered ? 1 : 0;
    }

    // Every used standard timing field; an unused one (01 01, or 00 00 in EDID 1.1) is skipped, not an end.
    for (ULONG i = 0; i < EDID_STANDARD_COUNT; ++i) {
        EDID_TIMING_ENTRY& e = summary->Timings[EDID_ESTABLISHED_COUNT + i];
        EDID_STANDARD st;
        if (!EdidReadStandard(edid, i, &st)) {
            e.Valid = 0;
            continue;
        }
        e.Size = st.Width << 16 | st.Height;
        e.Refresh = static_cast<UCHAR>(st.RefreshHz);
        e.Valid = 1;
    }
    return true;
}

// B's and C's conversion of one descriptor: the nine values and the refresh; the image-size fields stay as they
// were.
void ParseShortTiming(const UCHAR* descriptor, EDID_DETAILED_TIMING_B* out) {
    EDID_DTD t;
    out->Valid = 0;
    out->Refresh = 0;
    if (!EdidReadDetailed(descriptor, &t)) {
        out->PixelClock = 0;
        return;
    }
    out->PixelClock = t.Clock10Khz;
    out->HActive = static_cast<USHORT>(t.HActive);
    out->HBlank = static_cast<USHORT>(t.HBlank);
    out->VActive = static_cast<USHORT>(t.VActive);
    out->VBlank = static_cast<USHORT>(t.VBlank);
    out->HSyncOffset = static_cast<USHORT>(t.HSyncOffset);
    out->HSyncWidth = static_cast<USHORT>(t.HSyncWidth);
    out->VSyncOffset = static_cast<USHORT>(t.VSyncOffset);
    out->VSyncWidth = static_cast<USHORT>(t.VSyncWidth);
    out->Refresh = WholeRefresh(t);
    out->Valid = t.RefreshMilliHz != 0 ? 1 : 0; // zero totals: no timing can be made of it
}

void ParseReduced(const UCHAR* edid, EDID_SUMMARY_B* summary) {
    if (!edid || !summary || !ParseTimings(edid, summary)) {
        return;
    }
    // A display descriptor is passed over: a detailed timing may follow it.
    for (ULONG i = 0; i < EDID_DETAILED_COUNT; ++i) {
        ParseShortTiming(edid + EDID_DETAILED_OFFSET + i * EDID_DESCRIPTOR_BYTES, &summary->Detailed[i]);
    }
}

} // namespace

void CbiosParseDetailedTiming(const UCHAR* descriptor, EDID_DETAILED_TIMING* out) {
    if (!descriptor || !out) {
        return;
    }
    EDID_DETAILED_TIMING t{};
    EDID_DTD d;
    if (!EdidReadDetailed(descriptor, &d)) {
        *out = t; // a display descriptor, not a timing
        return;
    }
    t.PixelClock = d.Clock10Khz;
    t.HActive = static_cast<USHORT>(d.HActive);
    t.HBlank = static_cast<USHORT>(d.HBlank);
    t.VActive = static_cast<USHORT>(d.FrameHeight); // an interlaced timing by its frame
    t.VBlank = static_cast<USHORT>(d.VBlank);
    t.HSyncOffset = static_cast<USHORT>(d.HSyncOffset);
    t.HSyncWidth = static_cast<USHORT>(d.HSyncWidth);
    t.VSyncOffset = static_cast<USHORT>(d.VSyncOffset);
    t.VSyncWidth = static_cast<USHORT>(d.VSyncWidth);
    t.HImageSize = static_cast<USHORT>(d.HImageMm);
    t.VImageSize = static_cast<USHORT>(d.VImageMm);
    if (d.RefreshMilliHz == 0) {
        *out = t; // zero totals: no timing can be made of it, not valid
        return;
    }
    // The field rate rounded to the nearest hertz.
    t.Refresh = WholeRefresh(d);
    t.Refresh100 = static_cast<USHORT>(t.Refresh * 100);
    t.Interlaced = d.Interlaced ? 1 : 0;
    // The sync polarities the descriptor gives (digital separate sync): 1 positive.
    t.HSyncFlag = d.HPolarity == EDID_POLARITY_POSITIVE ? 1 : 0;
    t.VSyncFlag = d.VPolarity == EDID_POLARITY_POSITIVE ? 1 : 0;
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
    // A display descriptor is passed over: a detailed timing may follow it.
    for (ULONG i = 0; i < EDID_DETAILED_COUNT; ++i) {
        CbiosParseDetailedTiming(edid + EDID_DETAILED_OFFSET + i * EDID_DESCRIPTOR_BYTES, &summary->Detailed[i]);
    }
}

void CbiosParseEdid_B(const UCHAR* edid, EDID_SUMMARY_B* summary) {
    ParseReduced(edid, summary);
}
void CbiosParseEdid_C(const UCHAR* edid, EDID_SUMMARY_B* summary) {
    ParseReduced(edid, summary);
}
