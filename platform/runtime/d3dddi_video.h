// The argument records of the decode, video-process and overlay device functions (slots 69 to 90 of
// D3DDDI_DEVICEFUNCS) and of the two overlay device callbacks, in the layout of the interface version the
// driver is built for: the video-process blit begins with the target frame, and the overlay information
// carries four key words before its flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/nt_types.h"
#include "platform/runtime/d3d_caps.h"
#include "platform/runtime/d3dddi_devicefuncs.h"

// ---- decode devices
struct D3DDDIARG_CREATEDECODEDEVICE {
    const GUID* pGuid;
    DXVADDI_VIDEODESC VideoDesc;
    const DXVADDI_CONFIGPICTUREDECODE* pConfig;
    D3DDDI_HANDLE hDecode; // out
};
// Two pointers and the handle take 12 bytes, which leaves 40 for VideoDesc. The first operand
// makes the check pass trivially when pointers are not 4 bytes wide.
static_assert(sizeof(void*) != 4 || sizeof(D3DDDIARG_CREATEDECODEDEVICE) == 52);

// The begin, execute and end records name no surface, so the target chosen here has to be
// remembered with the decode device.
struct D3DDDIARG_SETDECODERENDERTARGET {
    D3DDDI_HANDLE hDecode;
    D3DDDI_HANDLE hRenderTarget;
    uint32_t SubResourceIndex;
};

struct D3DDDIARG_DECODEBEGINFRAME {
    D3DDDI_HANDLE hDecode;
    void* pPVPSetKey;
    uint32_t PVPSetKeySize;
};

struct D3DDDIARG_DECODEENDFRAME {
    D3DDDI_HANDLE hDecode;
    void** pHandleComplete;
};

struct DXVADDI_DECODEBUFFERDESC {
    D3DDDI_HANDLE hBuffer;
    uint32_t CompressedBufferType; // D3DDDIFORMAT 150 to 156
    uint32_t BufferIndex;
    // The data occupies bytes DataOffset up to DataOffset + DataSize of hBuffer. The 32-bit sum
    // can wrap (0xFFFFFFF0 + 0x20 gives 0x10), so a bounds check should first test DataOffset
    // against the buffer size, then DataSize against what remains.
    uint32_t DataOffset;
    uint32_t DataSize;
    uint32_t FirstMBaddress;
    uint32_t NumMBsInBuffer;
    uint32_t Width;
    uint32_t Height;
    uint32_t Stride;
    uint32_t ReservedBits;
    void* pCipherCounter;
};
static_assert(sizeof(void*) != 4 || sizeof(DXVADDI_DECODEBUFFERDESC) == 48);

// One call can submit several buffers: pCompressedBuffers points to NumCompBuffers descriptors,
// each with its own type and data range.
struct D3DDDIARG_DECODEEXECUTE {
    D3DDDI_HANDLE hDecode;
    uint32_t NumCompBuffers;
    DXVADDI_DECODEBUFFERDESC* pCompressedBuffers;
};

struct DXVADDI_PRIVATEDATA {
    void* pData;
    uint32_t DataSize;
};

// Both blocks are untyped bytes with a size; how to read them depends on Function.
struct D3DDDIARG_DECODEEXTENSIONEXECUTE {
    D3DDDI_HANDLE hDecode;
    uint32_t Function;
    DXVADDI_PRIVATEDATA* pPrivateInput;
    DXVADDI_PRIVATEDATA* pPrivateOutput;
};

// ---- video-process devices
struct D3DDDIARG_CREATEVIDEOPROCESSDEVICE {
    const GUID* pVideoProcGuid;
    DXVADDI_VIDEODESC VideoDesc;
    uint32_t RenderTargetFormat;
    uint32_t MaxSubStreams;
    D3DDDI_HANDLE hVideoProcess; // out
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDIARG_CREATEVIDEOPROCESSDEVICE) == 56);

struct D3DDDIARG_VIDEOPROCESSENDFRAME {
    D3DDDI_HANDLE hVideoProcess;
    void** pHandleComplete;
};

// The blit record carries a target rectangle but no target surface, so the surface set here must
// stay with the video-process device until the blit.
struct D3DDDIARG_SETVIDEOPROCESSRENDERTARGET {
    D3DDDI_HANDLE hVideoProcess;
    D3DDDI_HANDLE hRenderTarget;
    uint32_t SubResourceIndex;
};

struct DXVADDI_AYUVSAMPLE16 {
    uint16_t Cr;
    uint16_t Cb;
    uint16_t Y;
    uint16_t Alpha;
};
static_assert(sizeof(DXVADDI_AYUVSAMPLE16) == 8);

// Byte order in memory is Cr, Cb, Y, Alpha. Read as a little-endian word, opaque video black (Y
// 16, Cb and Cr 128, Alpha 255) is 0xFF108080.
struct DXVADDI_AYUVSAMPLE8 {
    uint8_t Cr;
    uint8_t Cb;
    uint8_t Y;
    uint8_t Alpha;
};
static_assert(sizeof(DXVADDI_AYUVSAMPLE8) == 4);

// DXVADDI_FIXED32 is DXVA2's 16.16 fixed-point number: 1.5 is whole part 1 with fraction 0x8000.
struct DXVADDI_PROCAMPVALUES {
    DXVADDI_FIXED32 Brightness;
    DXVADDI_FIXED32 Contrast;
    DXVADDI_FIXED32 Hue;
    DXVADDI_FIXED32 Saturation;
};

struct DXVADDI_FILTERVALUES {
    DXVADDI_FIXED32 Level;
    DXVADDI_FIXED32 Threshold;
    DXVADDI_FIXED32 Radius;
};

struct SIZE {
    int32_t cx;
    int32_t cy;
};

inline constexpr uint32_t DXVADDI_PALETTE_ENTRIES = 16;
struct DXVADDI_VIDEOSAMPLE {
    // Start and End are in 100 ns units, the same clock as the blit's TargetFrame. At 25 frames
    // per second a frame lasts 400000 units, so a sample from 400000 to 800000 covers a target
    // time of 400000.
    int64_t Start;
    int64_t End;
    // Mask with 0xFF before comparing with a DXVADDI_SAMPLE_ value, since the upper bits describe
    // other properties: 0x0B02 & 0xFF is 2, a progressive frame.
    uint32_t SampleFormat; // DXVADDI_EXTENDEDFORMAT; the low byte is the sample format
    uint32_t SampleFlags;
    D3DDDI_HANDLE SrcResource;
    uint32_t SrcSubResourceIndex;
    RECT SrcRect;
    RECT DstRect;
    DXVADDI_AYUVSAMPLE8 Pal[DXVADDI_PALETTE_ENTRIES];
    DXVADDI_FIXED32 PlanarAlpha;
};
// This is also the stride of pSrcSurfaces: 16 bytes of times, 16 of format, flags and source, 32
// of rectangles, 64 of palette and 4 of alpha.
static_assert(sizeof(void*) != 4 || sizeof(DXVADDI_VIDEOSAMPLE) == 132);

struct D3DDDIARG_VIDEOPROCESSBLT {
    int64_t TargetFrame;
    D3DDDI_HANDLE hVideoProcess;
    RECT TargetRect;
    SIZE ConstrictionSize;
    uint32_t StreamingFlags;
    DXVADDI_AYUVSAMPLE16 BackgroundColor;
    uint32_t DestFormat; // DXVADDI_EXTENDEDFORMAT
    uint32_t DestFlags;
    DXVADDI_PROCAMPVALUES ProcAmpValues;
    DXVADDI_FIXED32 Alpha;
    DXVADDI_FILTERVALUES NoiseFilterLuma;
    DXVADDI_FILTERVALUES NoiseFilterChroma;
    DXVADDI_FILTERVALUES DetailFilterLuma;
    DXVADDI_FILTERVALUES DetailFilterChroma;
    const DXVADDI_VIDEOSAMPLE* pSrcSurfaces;
    uint32_t NumSrcSurfaces;
};
// Needs no pointer-size condition: just the 8-byte TargetFrame precedes the handle.
static_assert(offsetof(D3DDDIARG_VIDEOPROCESSBLT, hVideoProcess) == 8);

// The sample formats of DXVADDI_EXTENDEDFORMAT's low byte (published DXVA2 numbering).
inline constexpr uint32_t DXVADDI_SAMPLE_UNKNOWN = 0;
inline constexpr uint32_t DXVADDI_SAMPLE_PROGRESSIVE_CHROMA = 1;
inline constexpr uint32_t DXVADDI_SAMPLE_PROGRESSIVE_FRAME = 2;
inline constexpr uint32_t DXVADDI_SAMPLE_FIELD_INTERLEAVED_EVEN_FIRST = 3;
inline constexpr uint32_t DXVADDI_SAMPLE_FIELD_INTERLEAVED_ODD_FIRST = 4;
inline constexpr uint32_t DXVADDI_SAMPLE_FIELD_SINGLE_EVEN = 5;
inline constexpr uint32_t DXVADDI_SAMPLE_FIELD_SINGLE_ODD = 6;
inline constexpr uint32_t DXVADDI_SAMPLE_SUBSTREAM = 7;
// The highest defined value, not a count: 7 itself is valid, and a table indexed by sample format
// needs 8 entries.
inline constexpr uint32_t DXVADDI_SAMPLE_FORMAT_LAST = 7;

// ---- overlays
struct D3DDDI_OVERLAYINFO {
    D3DDDI_HANDLE hResource;
    uint32_t SubResourceIndex;
    RECT DstRect;
    RECT SrcRect;
    // The low and high words bound a key range. The Flags bits say which keys apply: 0x6 is a
    // destination range (0x2) with a single source key (0x4).
    uint32_t DstColorKeyLow;
    uint32_t DstColorKeyHigh;
    uint32_t SrcColorKeyLow;
    uint32_t SrcColorKeyHigh;
    uint32_t Flags; // D3DDDI_OVERLAY_*
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDI_OVERLAYINFO) == 60);

inline constexpr uint32_t D3DDDI_OVERLAY_DSTCOLORKEY = 0x1;
inline constexpr uint32_t D3DDDI_OVERLAY_DSTCOLORKEYRANGE = 0x2;
inline constexpr uint32_t D3DDDI_OVERLAY_SRCCOLORKEY = 0x4;
inline constexpr uint32_t D3DDDI_OVERLAY_SRCCOLORKEYRANGE = 0x8;
inline constexpr uint32_t D3DDDI_OVERLAY_BOB = 0x10;
inline constexpr uint32_t D3DDDI_OVERLAY_INTERLEAVED = 0x20;

struct D3DDDIARG_CREATEOVERLAY {
    uint32_t VidPnSourceId;
    D3DDDI_OVERLAYINFO OverlayInfo;
    D3DDDI_HANDLE hOverlay; // out
};

// Carries the complete overlay description with no mask of changed fields, so the caller must fill
// in the unchanged ones too.
struct D3DDDIARG_UPDATEOVERLAY {
    D3DDDI_HANDLE hOverlay;
    D3DDDI_OVERLAYINFO OverlayInfo;
};

inline constexpr uint32_t D3DDDI_FLIPOVERLAY_EVEN = 0x1;
inline constexpr uint32_t D3DDDI_FLIPOVERLAY_ODD = 0x2;
// Changes the displayed source alone; a new position or colour key needs D3DDDIARG_UPDATEOVERLAY.
struct D3DDDIARG_FLIPOVERLAY {
    D3DDDI_HANDLE hOverlay;
    D3DDDI_HANDLE hSource;
    uint32_t SourceIndex;
    uint32_t Flags; // D3DDDI_FLIPOVERLAY_*
};

struct D3DDDIARG_DESTROYOVERLAY {
    D3DDDI_HANDLE hOverlay;
};

// ---- the overlay device callbacks (pfnCreateOverlayCb, pfnDestroyOverlayCb)
struct D3DDDI_KERNELOVERLAYINFO {
    uint32_t hAllocation;
    RECT DstRect;
    RECT SrcRect;
    void* pPrivateDriverData;
    uint32_t PrivateDriverDataSize;
};

struct D3DDDICB_CREATEOVERLAY {
    uint32_t VidPnSourceId;
    // Keep this handle with the driver's own overlay object: D3DDDICB_DESTROYOVERLAY takes it, not
    // the hOverlay given to the runtime.
    uint32_t hKernelOverlay; // out
    D3DDDI_KERNELOVERLAYINFO OverlayInfo;
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDICB_CREATEOVERLAY) == 52);

struct D3DDDICB_DESTROYOVERLAY {
    uint32_t hKernelOverlay;
};
