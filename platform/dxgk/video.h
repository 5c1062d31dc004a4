// Records of the video request interface (the older video-port contract that display requests still use).
#pragma once

#include "platform/dxgk/dxgk.h"

// Plain data layouts and request codes for display requests: one record describes a video mode,
// another carries a colour lookup table.
struct VIDEO_MODE_INFORMATION {
    ULONG Length;
    ULONG ModeIndex;
    ULONG VisScreenWidth;
    ULONG VisScreenHeight;
    ULONG ScreenStride;
    ULONG NumberOfPlanes;
    ULONG BitsPerPlane;
    ULONG Frequency;
    ULONG XMillimeter;
    ULONG YMillimeter;
    ULONG NumberRedBits;
    ULONG NumberGreenBits;
    ULONG NumberBlueBits;
    ULONG RedMask;
    ULONG GreenMask;
    ULONG BlueMask;
    ULONG AttributeFlags;
    ULONG VideoMemoryBitmapWidth;
    ULONG VideoMemoryBitmapHeight;
    ULONG DriverSpecificAttributeFlags;
};
// Twenty 4-byte fields make 80 bytes; adding, dropping or widening one stops the build.
static_assert(sizeof(VIDEO_MODE_INFORMATION) == 80);

struct VIDEO_CLUTDATA {
    UCHAR Red;
    UCHAR Green;
    UCHAR Blue;
    UCHAR Unused;
};
struct VIDEO_CLUT {
    USHORT NumEntries;
    USHORT FirstEntry;
    // Both views share the same 4 bytes, so writing RgbLong also sets the three colours and
    // Unused.
    union {
        VIDEO_CLUTDATA RgbArray;
        ULONG RgbLong;
    } LookupTable[1];
};

// Standard request codes.
inline constexpr ULONG IOCTL_VIDEO_QUERY_AVAIL_MODES = 0x230400;
inline constexpr ULONG IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES = 0x230404;
inline constexpr ULONG IOCTL_VIDEO_SET_CURRENT_MODE = 0x23040C;
