// One reader of the public EDID 1.x and CTA-861 layout, shared by every EDID parser of the driver: the emulated
// BIOS's summary, the child-EDID queries, the sink decoder and the display services' range and refresh checks.
//
// Every input comes from a display and is untrusted: each function takes the bytes it may read (a 128-byte
// base block, an 18-byte descriptor, or a whole EDID with its length) and reads nothing beyond them.
#pragma once

#include "platform/kernel/nt_types.h"

inline constexpr ULONG EDID_BLOCK_BYTES = 128;
inline constexpr ULONG EDID_DESCRIPTOR_SIZE = 18;
inline constexpr ULONG EDID_BASE_DESCRIPTORS = 4;
inline constexpr ULONG EDID_FIRST_DESCRIPTOR = 54;
inline constexpr ULONG EDID_VERSION_BYTE = 18;
inline constexpr ULONG EDID_REVISION_BYTE = 19;
inline constexpr ULONG EDID_FEATURE_BYTE = 24;
inline constexpr ULONG EDID_ESTABLISHED_BYTE = 35; // three bytes, bit 7 of byte 35 first
inline constexpr ULONG EDID_STANDARD_BYTE = 38;    // eight two-byte fields
inline constexpr ULONG EDID_STANDARD_FIELDS = 8;
inline constexpr ULONG EDID_EXTENSION_COUNT_BYTE = 126;

// Extension block tags.
inline constexpr UCHAR EDID_TAG_CTA = 0x02;
inline constexpr UCHAR EDID_TAG_DISPLAYID = 0x70;
inline constexpr UCHAR EDID_TAG_BLOCK_MAP = 0xF0;

// Display descriptor tags.
inline constexpr UCHAR EDID_TAG_RANGE_LIMITS = 0xFD;
inline constexpr UCHAR EDID_TAG_PRODUCT_NAME = 0xFC;

// Range-limits descriptor byte 10: how timings that the EDID does not list may be made.
inline constexpr UCHAR EDID_RANGE_DEFAULT_GTF = 0x00;
inline constexpr UCHAR EDID_RANGE_LIMITS_ONLY = 0x01;
inline constexpr UCHAR EDID_RANGE_SECONDARY_GTF = 0x02;
inline constexpr UCHAR EDID_RANGE_CVT = 0x04;

// Sync polarity of a detailed timing.
inline constexpr int EDID_POLARITY_UNKNOWN = -1;
inline constexpr int EDID_POLARITY_NEGATIVE = 0;
inline constexpr int EDID_POLARITY_POSITIVE = 1;

// An 18-byte detailed timing descriptor as the standard lays it out.
struct EDID_DTD {
    ULONG Clock10Khz;
    ULONG HActive, HBlank, HSyncOffset, HSyncWidth;
    ULONG VActive, VBlank, VSyncOffset, VSyncWidth; // per field for an interlaced timing
    ULONG HImageMm, VImageMm;
    bool Interlaced;
    ULONG FrameHeight;    // VActive, doubled for an interlaced timing
    ULONG RefreshMilliHz; // field rate; 0 when a total is 0
    ULONG RefreshHz;      // rounded to the nearest hertz
    int HPolarity;        // EDID_POLARITY_*: known only for digital separate sync
    int VPolarity;
};

struct EDID_STANDARD {
    ULONG Width, Height, RefreshHz;
    UCHAR AspectCode; // bits 7-6 of the second byte
};

struct EDID_RANGE {
    ULONG MinVerticalHz, MaxVerticalHz;
    ULONG MinHorizontalKhz, MaxHorizontalKhz;
    ULONG MaxClockKhz;    // 0 when the descriptor gives none; a CVT descriptor's finer precision applied
    UCHAR Support;        // EDID_RANGE_*
    bool ReducedBlanking; // a CVT descriptor that allows reduced blanking
};

// A mode's real timing: its line rate and pixel clock.
struct EDID_MODE_TIMING {
    ULONG HorizontalHz;
    ULONG ClockKhz;
};

// 1 when the eight header bytes are right, and when the 128-byte block sums to 0.
bool EdidHeaderOk(const UCHAR* block);
bool EdidChecksumOk(const UCHAR* block);

// Reads descriptor bytes; false for a display descriptor (pixel clock 0).
bool EdidReadDetailed(const UCHAR* descriptor, EDID_DTD* out);
// Standard timing field i (0-7) of a base block; false for an unused field (01 01, or 00 00 of EDID 1.1).
// Aspect code 0 is 16:10 from EDID 1.3 on and 1:1 before. The refresh is the rate field + 60, except for the
// code the VESA DMT assigns to 1024x768 at 70 Hz (61 4C), which reads 70.
bool EdidReadStandard(const UCHAR* base, ULONG i, EDID_STANDARD* out);
// Established timing bit k (0 = byte 35 bit 7 ... 16 = byte 37 bit 7): size and refresh; false for a reserved bit.
bool EdidEstablishedMode(ULONG k, ULONG* width, ULONG* height, ULONG* refreshHz);
// The first range-limits descriptor of the base block, with the EDID 1.4 offset flags applied.
bool EdidReadRangeLimits(const UCHAR* base, EDID_RANGE* out);
// The same of descriptor slot 0-3 only; false when that slot holds no range-limits descriptor.
bool EdidReadRangeLimitsAt(const UCHAR* base, ULONG slot, EDID_RANGE* out);
// The product name (descriptor 0xFC), up to 13 characters ended at the line feed; false when there is none.
bool EdidReadProductName(const UCHAR* base, char out[14]);

// The block index (1 ...) of the first extension with the tag whose block is held whole and whose checksum holds,
// or -1. Blocks are found by their tag; a block map is followed only where block 1 is one.
LONG EdidFindExtension(const UCHAR* edid, ULONG length, UCHAR tag);

// The timing of width x height at a refresh: the EDID's own detailed timing of that mode when it has one, else
// the VESA DMT table, else the formula the monitor names (CVT, CVT reduced blanking, GTF). The base block may be
// null. False when no timing can be made.
bool EdidModeTiming(const UCHAR* base, ULONG width, ULONG height, ULONG refreshHz, EDID_MODE_TIMING* out);
// The DMT table and the formulas alone.
bool EdidDmtTiming(ULONG width, ULONG height, ULONG refreshHz, EDID_MODE_TIMING* out);
bool EdidCvtTiming(ULONG width, ULONG height, ULONG refreshHz, bool reducedBlanking, EDID_MODE_TIMING* out);
bool EdidGtfTiming(ULONG width, ULONG height, ULONG refreshHz, EDID_MODE_TIMING* out);

// 1 when the base block lists the mode itself: an established, standard or detailed timing of that size and
// refresh. An interlaced detailed timing declares no progressive mode.
bool EdidDeclaresMode(const UCHAR* base, ULONG width, ULONG height, ULONG refreshHz);
// 1 when the mode's real timing lies inside the range: line rate, refresh and pixel clock.
bool EdidTimingInRange(const EDID_RANGE& range, ULONG refreshHz, const EDID_MODE_TIMING& timing);
