// The EDID base-block parser of the emulated BIOS: the established, standard and detailed timings of an EDID
// 1.x block in the summary the DVI and HDMI code match modes against. The block comes from a display and is
// untrusted: every field is bounded by the 128-byte block, and a descriptor with zero totals gets no refresh.
#pragma once

#include "miniport/cbios/cbios_context.h"

inline constexpr ULONG EDID_ESTABLISHED_COUNT = 16;
inline constexpr ULONG EDID_STANDARD_COUNT = 8;
inline constexpr ULONG EDID_TIMING_COUNT = EDID_ESTABLISHED_COUNT + EDID_STANDARD_COUNT;
inline constexpr ULONG EDID_DETAILED_COUNT = 4;
inline constexpr ULONG EDID_DESCRIPTOR_BYTES = 18;

// Base-block offsets.
inline constexpr ULONG EDID_ESTABLISHED_OFFSET = 35; // two bytes, the low one first
inline constexpr ULONG EDID_STANDARD_OFFSET = 38;    // eight two-byte fields
inline constexpr ULONG EDID_DETAILED_OFFSET = 54;    // four 18-byte descriptors

inline constexpr UCHAR EDID_STATUS_VALID = 1;
inline constexpr UCHAR EDID_STATUS_BAD_HEADER = 2;

struct EDID_DETAILED_TIMING {
    USHORT VActive; // doubled for an interlaced descriptor
    USHORT HActive;
    USHORT HBlank;
    USHORT HSyncOffset;
    USHORT HSyncWidth;
    USHORT VBlank;
    USHORT VSyncOffset;
    USHORT VSyncWidth;
    USHORT HImageSize; // millimetres
    USHORT VImageSize;
    ULONG PixelClock; // 10 kHz units
    UCHAR Refresh;    // Hz
    ULONG Valid;
    UCHAR Interlaced;
    UCHAR HSyncFlag; // 1 for a positive horizontal (vertical) sync of a digital separate-sync descriptor
    UCHAR VSyncFlag;
    UCHAR Aspect; // 0 for an image-size ratio strictly between 1.2 and 1.4, else 1
    USHORT Refresh100;
};

struct EDID_TIMING_ENTRY {
    ULONG Size; // width << 16 | height
    UCHAR Refresh;
    ULONG Valid;
};

struct EDID_SUMMARY {
    UCHAR Status; // EDID_STATUS_*; nothing else is written when the header is invalid
    EDID_TIMING_ENTRY Timings[EDID_TIMING_COUNT];
    EDID_DETAILED_TIMING Detailed[EDID_DETAILED_COUNT];
};

// The reduced summary of back-ends B and C: the same status and timing entries, and per descriptor only its nine
// timing values, refresh and valid word (the image-size fields are not written; no interlace, sync or aspect).
struct EDID_DETAILED_TIMING_B {
    USHORT VActive; // never doubled
    USHORT HActive;
    USHORT HBlank;
    USHORT HSyncOffset;
    USHORT HSyncWidth;
    USHORT VBlank;
    USHORT VSyncOffset;
    USHORT VSyncWidth;
    USHORT HImageSize; // not written
    USHORT VImageSize; // not written
    ULONG PixelClock;  // 10 kHz units
    UCHAR Refresh;     // Hz
    ULONG Valid;
};
struct EDID_SUMMARY_B {
    UCHAR Status;
    EDID_TIMING_ENTRY Timings[EDID_TIMING_COUNT];
    EDID_DETAILED_TIMING_B Detailed[EDID_DETAILED_COUNT];
};
static_assert(sizeof(EDID_SUMMARY_B) == 420, "the reduced summary of back-ends B and C");

// Converts one 18-byte detailed timing descriptor. A pixel clock of 0 (a display descriptor) or zero totals give
// an invalid record.
void CbiosParseDetailedTiming(const UCHAR* descriptor, EDID_DETAILED_TIMING* out);
// Parses a 128-byte EDID base block into the summary.
void CbiosParseEdid(const UCHAR* edid, EDID_SUMMARY* summary);
// The same parse into the reduced summary (back-ends B and C).
void CbiosParseEdid_B(const UCHAR* edid, EDID_SUMMARY_B* summary);
void CbiosParseEdid_C(const UCHAR* edid, EDID_SUMMARY_B* summary);
