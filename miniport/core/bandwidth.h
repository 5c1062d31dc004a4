// The memory-bandwidth check: whether the video memory can feed both display controllers (and an overlay)
// at the memory clock and bus width of the board. The two operations live in each view's BANDWIDTH_OPS.
#pragma once

#include "miniport/core/adapter_context.h"

// One display controller's part of the request.
struct BANDWIDTH_IGA {
    ULONG DeviceBit;         // output-device bit driven, 0 when the controller is not used
    ULONG TvStandard;        // TV standard code (TV and HDTV outputs)
    ULONG Resolution;        // width << 16 | height
    ULONG Refresh;           // Hz
    ULONG BytesPerPixel;     // 1, 2 or 4
    ULONG Overlay;           // nonzero when an overlay surface is shown on this controller
    ULONG OverlaySize[2];    // the overlay's two size values
    ULONG OverlayBytesPerPx; // bytes per pixel of the overlay surface
    ULONG PixelClock;        // 10 kHz units; 0 = computed from the timing tables
};
static_assert(sizeof(BANDWIDTH_IGA) == 40);

struct BANDWIDTH_REQUEST {
    ULONG ChipFamily;
    ULONG MemoryMode;     // family 8 only: 0 or 1
    ULONG MemoryClock;    // MHz; the chosen table's clock on return
    ULONG MemoryBusWidth; // 64 or 128
    ULONG Efficiency;
    BANDWIDTH_IGA Iga[2];
    ULONG DisplayFits;          // out: 1 when the displays fit
    ULONG DisplayAndOverlayFit; // out: 1 when the displays and the overlay surfaces fit
};
static_assert(sizeof(BANDWIDTH_REQUEST) == 27 * 4);

// Threshold codes of the display configuration; they select a row of a bandwidth table together with the key.
struct BANDWIDTH_CODES {
    UCHAR A;
    UCHAR B;
};

// Fills the two slots of a view's table; returns the table.
BANDWIDTH_OPS* InstallBandwidthOps(BANDWIDTH_OPS* ops);

// The slot functions.
ULONG QueryAvailableBandwidth(BANDWIDTH_REQUEST* request, ULONG divisors[3]);
ULONG CheckBandwidthDemand(BANDWIDTH_OPS* ops, BANDWIDTH_REQUEST* request);

// Steps of the two operations.
ULONG ComputePixelClock(const BANDWIDTH_IGA* iga); // 10 kHz units
BANDWIDTH_CODES SelectThresholdCodes(const BANDWIDTH_REQUEST* request);
// The table clock (MHz) of the request's family, mode, bus width and clock, or 0 when no table exists.
ULONG SelectBandwidthTableClock(const BANDWIDTH_REQUEST* request);
