// Records of the graphics kernel's display calls: the pointer, the overlay switch, the scan line, the scan-out
// address and the source visibility (the published layouts of the display driver model).
#pragma once

#include "platform/dxgk/allocation_records.h"
#include "platform/dxgk/dxgk.h"

using D3DDDI_VIDEO_PRESENT_TARGET_ID = ULONG;
inline constexpr ULONG D3DDDI_ID_ALL = 0xFFFFFFFD;

// ---------------------------------------------------------------- pointer
struct DXGK_SETPOINTERSHAPE_FLAGS {
    // Value overlays the bit fields, so all flags can be cleared or compared in one access; with
    // the first field in the lowest bit, Monochrome reads as 1, Color as 2 and MaskedColor as 4.
    union {
        struct {
            ULONG Monochrome : 1; // AND mask then XOR mask, one bit per pixel
            ULONG Color : 1;
            ULONG MaskedColor : 1;
            ULONG Reserved : 29;
        };
        ULONG Value;
    };
};

struct DXGKARG_SETPOINTERSHAPE {
    DXGK_SETPOINTERSHAPE_FLAGS Flags;
    ULONG Width;
    ULONG Height;
    // A row can be longer than its pixels need, so row n starts at pPixels plus n times Pitch, not
    // at a position worked out from Width.
    ULONG Pitch; // bytes between source rows
    const void* pPixels;
    ULONG XHot;
    ULONG YHot;
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
// Eight members of 4 bytes each make 32; the check is limited to 32-bit builds because pPixels
// grows with the pointer size.
static_assert(sizeof(DXGKARG_SETPOINTERSHAPE) == 32);
#endif

struct DXGK_SETPOINTERPOSITION_FLAGS {
    union {
        struct {
            ULONG Visible : 1;
            ULONG Reserved : 31;
        };
        ULONG Value;
    };
};

struct DXGKARG_SETPOINTERPOSITION {
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    // Signed, unlike the sizes of the shape record, so the pointer's position can lie left of or
    // above the origin.
    LONG X;
    LONG Y;
    DXGK_SETPOINTERPOSITION_FLAGS Flags;
};
// No member is a pointer, so the same 16 bytes hold on 32-bit and 64-bit builds and the check
// needs no guard.
static_assert(sizeof(DXGKARG_SETPOINTERPOSITION) == 16);

// ---------------------------------------------------------------- overlay
struct DXGK_OVERLAY_RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct DXGK_OVERLAYINFO {
    HANDLE hAllocation;
    PHYSICAL_ADDRESS PhysicalAddress;
    DXGK_OVERLAY_RECT SrcRect;
    DXGK_OVERLAY_RECT DstRect;
    PVOID pPrivateDriverData;
    ULONG PrivateDriverDataSize;
};

struct DXGKARG_CREATEOVERLAY {
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    DXGK_OVERLAYINFO OverlayInfo;
    // Filled by the miniport's create call; the overlay is named by this handle afterwards, for
    // instance when it is destroyed.
    HANDLE hOverlay; // out
};

// ---------------------------------------------------------------- scan line
struct DXGKARG_GETSCANLINE {
    D3DDDI_VIDEO_PRESENT_TARGET_ID VidPnTargetId;
    BOOLEAN InVerticalBlank; // out
    ULONG ScanLine;          // out
};
// The one-byte InVerticalBlank is followed by three bytes of padding that align ScanLine, which
// gives 4 + 4 + 4 = 12.
static_assert(sizeof(DXGKARG_GETSCANLINE) == 12);

// ---------------------------------------------------------------- scan-out address and visibility
struct DXGK_SETVIDPNSOURCEADDRESS_FLAGS {
    // The same word seen as bits or as a whole: ModeChange is 1, FlipImmediate 2 and
    // FlipOnNextVSync 4 in Value.
    union {
        struct {
            ULONG ModeChange : 1;
            ULONG FlipImmediate : 1;
            ULONG FlipOnNextVSync : 1;
            ULONG Reserved : 29;
        };
        ULONG Value;
    };
};

struct DXGKARG_SETVIDPNSOURCEADDRESS {
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    ULONG PrimarySegment;
    PHYSICAL_ADDRESS PrimaryAddress;
    HANDLE hAllocation; // the primary's DRIVER_ALLOCATION
    // Number of leading entries of Context that are in use; it must not exceed the array's six.
    ULONG ContextCount;
    HANDLE Context[6];
    DXGK_SETVIDPNSOURCEADDRESS_FLAGS Flags;
};

struct DXGKARG_SETVIDPNSOURCEVISIBILITY {
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    BOOLEAN Visible;
};

// ---------------------------------------------------------------- present path (gamma of an active path)
enum D3DDDI_GAMMARAMP_TYPE : int {
    D3DDDI_GAMMARAMP_UNINITIALIZED = 0,
    D3DDDI_GAMMARAMP_DEFAULT = 1,
    D3DDDI_GAMMARAMP_RGB256x3x16 = 2,
    D3DDDI_GAMMARAMP_DXGI_1 = 3,
};

// Three tables of 256 entries, one after the other by colour rather than interleaved; at 2 bytes
// an entry the record takes 1536 bytes.
struct D3DDDI_GAMMA_RAMP_RGB256x3x16 {
    USHORT Red[256];
    USHORT Green[256];
    USHORT Blue[256];
};

// Type decides which member of Data may be read, and DataSize gives the bytes behind the pointer,
// 1536 for the RGB256x3x16 form. The record holds only a pointer, so copying it shares the table.
struct D3DKMDT_GAMMA_RAMP {
    D3DDDI_GAMMARAMP_TYPE Type;
    SIZE_T DataSize;
    union {
        D3DDDI_GAMMA_RAMP_RGB256x3x16* pRgb256x3x16;
        PVOID pRaw;
    } Data;
};

// Scaling and rotation of a path; 254 is "not pinned" in both.
enum D3DKMDT_VIDPN_PRESENT_PATH_SCALING : int {
    D3DKMDT_VPPS_UNINITIALIZED = 0,
    D3DKMDT_VPPS_IDENTITY = 1,
    D3DKMDT_VPPS_CENTERED = 2,
    D3DKMDT_VPPS_STRETCHED = 3,
    D3DKMDT_VPPS_UNPINNED = 254,
    D3DKMDT_VPPS_NOTSPECIFIED = 255,
};
enum D3DKMDT_VIDPN_PRESENT_PATH_ROTATION : int {
    D3DKMDT_VPPR_UNINITIALIZED = 0,
    D3DKMDT_VPPR_IDENTITY = 1,
    D3DKMDT_VPPR_ROTATE90 = 2,
    D3DKMDT_VPPR_ROTATE180 = 3,
    D3DKMDT_VPPR_ROTATE270 = 4,
    D3DKMDT_VPPR_UNPINNED = 254,
    D3DKMDT_VPPR_NOTSPECIFIED = 255,
};

struct D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION {
    D3DKMDT_VIDPN_PRESENT_PATH_SCALING Scaling;
    // A mask of what is possible, while Scaling is the one choice made. The bit number is the enum
    // value minus one: D3DKMDT_VPPS_STRETCHED is 3 and its support bit is bit 2, mask 4.
    ULONG ScalingSupport; // bit 0 identity, 1 centred, 2 stretched
    D3DKMDT_VIDPN_PRESENT_PATH_ROTATION Rotation;
    // Numbered like ScalingSupport, one below the enum value: D3DKMDT_VPPR_ROTATE270 is 4 and its
    // support bit is bit 3, mask 8.
    ULONG RotationSupport; // bit 0 identity, 1-3 the rotations
};

struct D3DKMDT_2DREGION {
    ULONG cx;
    ULONG cy;
};

struct D3DKMDT_VIDPN_PRESENT_PATH {
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    D3DDDI_VIDEO_PRESENT_TARGET_ID VidPnTargetId;
    ULONG ImportanceOrdinal; // 1 primary
    D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION ContentTransformation;
    D3DKMDT_2DREGION VisibleFromActiveTLOffset;
    D3DKMDT_2DREGION VisibleFromActiveBROffset;
    ULONG VidPnTargetColorBasis;
    ULONG VidPnTargetColorCoeffDynamicRanges[4];
    ULONG Content;
    ULONG CopyProtectionType;
    ULONG CopyProtectionApsTriggerBits;
    UCHAR OemCopyProtection[256];
    ULONG CopyProtectionSupport;
    // Embeds a pointer to the ramp table, so a copy of the path is usable only as long as the
    // original table lives.
    D3DKMDT_GAMMA_RAMP GammaRamp;
};

struct DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH {
    D3DKMDT_VIDPN_PRESENT_PATH VidPnPresentPathInfo;
};

struct DXGKARG_RECOMMENDVIDPNTOPOLOGY {
    HANDLE hVidPn;
    D3DDDI_VIDEO_PRESENT_SOURCE_ID VidPnSourceId;
    ULONG RequestReason;
};
