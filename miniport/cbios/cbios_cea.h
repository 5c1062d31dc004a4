// The CEA video formats of the HDMI ports: the format and timing tables of back-end A, the sink's support list
// parsed from its EDID extension, the nearest-format search and the aspect swap of a mode set. Every EDID byte
// comes from a display: the walks are bounded by the 128-byte extension block.
#pragma once

#include "miniport/cbios/cbios_context.h"
#include "miniport/cbios/cbios_edid.h"

// One row of the CEA format table (row n - 1 describes format n).
struct CBIOS_CEA_FORMAT {
    USHORT Number; // the CEA-861 video identification code for formats 1 to 34
    USHORT Width;
    USHORT Height; // frame lines, also for interlaced formats
    UCHAR Interlaced;
    UCHAR Reserved7;
    USHORT RefreshX100[2]; // first and second field rate x 100; 0 when there is no second
    UCHAR Aspect;          // CBIOS_CEA_ASPECT_*
    UCHAR Reserved13[7];
};
static_assert(sizeof(CBIOS_CEA_FORMAT) == 20);
static_assert(offsetof(CBIOS_CEA_FORMAT, RefreshX100) == 8);
static_assert(offsetof(CBIOS_CEA_FORMAT, Aspect) == 12);

inline constexpr UCHAR CBIOS_CEA_ASPECT_4_3 = 0;
inline constexpr UCHAR CBIOS_CEA_ASPECT_16_9 = 1;

// Where a support entry came from.
inline constexpr UCHAR CBIOS_CEA_SOURCE_SVD = 0;
inline constexpr UCHAR CBIOS_CEA_SOURCE_BASE_DTD = 1;
inline constexpr UCHAR CBIOS_CEA_SOURCE_EXT_DTD = 2;

// The two constant tables of back-end A (CBIOS_CEA_FORMAT_COUNT rows each).
const CBIOS_CEA_FORMAT* CbiosCeaFormatTable();
const CBIOS_TIMING_ENTRY* CbiosCeaTimingTable();

// Port index (0-3) of an HDMI port's device bit, or -1 for any other value.
int CbiosDeviceToPort(ULONG device);

// Fills the sink's support list and extension fields from its stored EDID; 1 when a CEA extension is present.
ULONG CbiosParseCeaExtension(CBIOS_CONTEXT* context, CBIOS_HDMI_SINK* sink);
// The extension's detailed timing that matched the port's current format (source 2); an invalid record when the
// format was not matched by one or the descriptor would not end before the checksum byte.
void CbiosParseExtensionTiming(CBIOS_CONTEXT* context, EDID_DETAILED_TIMING* out, ULONG port);
// On chips of revision 0x10 or lower the interlaced formats are marked unsupported.
void CbiosDropInterlacedFormats(CBIOS_CONTEXT* context, ULONG port);
// Replaces the port's format by its 4:3/16:9 partner when only the partner was described by a detailed timing;
// answers the format held before.
USHORT CbiosSwapToDescribedAspect(CBIOS_CONTEXT* context, ULONG port);
