// The capability records a Direct3D user-mode driver answers pfnGetCaps with, in the published layout: the
// caps types of D3DDDIARG_GETCAPS, the format-operation entry, the DirectDraw caps, the legacy Direct3D
// device description and extended caps, D3DCAPS8 and D3DCAPS9, and the DXVA decode and video-processor
// query records with their GUIDs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/nt_types.h"
#include "platform/runtime/dxva.h"

// ---- caps types (D3DDDICAPS_TYPE)
enum D3DDDICAPS_TYPE : uint32_t {
    D3DDDICAPS_DDRAW = 1,
    D3DDDICAPS_DDRAW_MODE_SPECIFIC = 2,
    // The count and data types work as pairs: the count is asked for first, a buffer of that many
    // entries is allocated, and then the list is requested. Both answers must come from the same
    // table, or the list overruns or underfills the buffer.
    D3DDDICAPS_GETFORMATCOUNT = 3,
    D3DDDICAPS_GETFORMATDATA = 4,
    // A query that carries input as well: the caller names a format and sample type in
    // DDIMULTISAMPLEQUALITYLEVELSDATA, and the answer goes back in the same record.
    D3DDDICAPS_GETMULTISAMPLEQUALITYLEVELS = 5,
    D3DDDICAPS_GETD3DQUERYCOUNT = 6,
    D3DDDICAPS_GETD3DQUERYDATA = 7,
    D3DDDICAPS_GETD3D3CAPS = 8,
    D3DDDICAPS_GETD3D5CAPS = 9,
    D3DDDICAPS_GETD3D6CAPS = 10,
    D3DDDICAPS_GETD3D7CAPS = 11,
    // Answered with a D3DCAPS8. The next type takes the longer D3DCAPS9, so the two must not share
    // a copy size.
    D3DDDICAPS_GETD3D8CAPS = 12,
    D3DDDICAPS_GETD3D9CAPS = 13,
    D3DDDICAPS_GETDECODEGUIDCOUNT = 14,
    D3DDDICAPS_GETDECODEGUIDS = 15,
    // From here the decoder queries depend on a decoder GUID and, for buffers and configurations,
    // on a video description. The answer can differ from one decoder to the next.
    D3DDDICAPS_GETDECODERTFORMATCOUNT = 16,
    D3DDDICAPS_GETDECODERTFORMATS = 17,
    D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFOCOUNT = 18,
    D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFO = 19,
    D3DDDICAPS_GETDECODECONFIGURATIONCOUNT = 20,
    D3DDDICAPS_GETDECODECONFIGURATIONS = 21,
    D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDCOUNT = 22,
    D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDS = 23,
    D3DDDICAPS_GETVIDEOPROCESSORRTFORMATCOUNT = 24,
    D3DDDICAPS_GETVIDEOPROCESSORRTFORMATS = 25,
    D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATCOUNT = 26,
    D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATS = 27,
    D3DDDICAPS_GETVIDEOPROCESSORCAPS = 28,
    D3DDDICAPS_GETPROCAMPRANGE = 29,
    D3DDDICAPS_FILTERPROPERTYRANGE = 30,
    D3DDDICAPS_GETEXTENSIONGUIDCOUNT = 31,
    D3DDDICAPS_GETEXTENSIONGUIDS = 32,
    D3DDDICAPS_GETEXTENSIONCAPS = 33,
    D3DDDICAPS_GETGAMMARAMPCAPS = 34,
};

inline constexpr uint32_t D3DDDIMULTISAMPLE_NONE = 0;
// Not a sample count: 1 selects multisampling that is described by quality level. From 2 up the
// value is the number of samples, as in the 4 below.
inline constexpr uint32_t D3DDDIMULTISAMPLE_NONMASKABLE = 1;
inline constexpr uint32_t D3DDDIMULTISAMPLE_4_SAMPLES = 4;
// An event query reports when the GPU has finished the work issued before it and carries no
// counter.
inline constexpr uint32_t D3DDDIQUERYTYPE_EVENT = 8;

// ---- records
struct FORMATOP {
    uint32_t Format;
    uint32_t Operations;
    // This and the next member are bit sets of multisample types and not counts, one for
    // presenting by flip and one for presenting by blt.
    uint32_t FlipMsTypes;
    uint32_t BltMsTypes;
    // Gives the bits per pixel of a driver-private format, whose size the runtime cannot derive
    // from the format code.
    uint32_t PrivateFormatBitCount;
};
// Entries are returned as an array, so a size change would misplace each entry after the first.
static_assert(sizeof(FORMATOP) == 20);

struct DDIMULTISAMPLEQUALITYLEVELSDATA {
    uint32_t Format;
    uint32_t Flip; // bit 0
    uint32_t MsType;
    // The output member. The three members before it describe what is being asked about.
    uint32_t QualityLevels;
};
static_assert(sizeof(DDIMULTISAMPLEQUALITYLEVELSDATA) == 16);

struct DDRAW_CAPS {
    uint32_t Caps;
    uint32_t Caps2;
    uint32_t CKeyCaps;
    uint32_t FxCaps;
    uint32_t MaxVideoPorts;
};
static_assert(sizeof(DDRAW_CAPS) == 20);

struct DDRAW_MODE_SPECIFIC_CAPS {
    // Input: picks the display output the answer is for, so it must be read before the other
    // members are filled.
    uint32_t Head;
    uint32_t Caps;
    uint32_t CKeyCaps;
    uint32_t FxCaps;
    uint32_t MaxVisibleOverlays;
    // Overlay stretch factors are scaled by 1000, so 1000 stands for 1:1 and 500 for half size.
    uint32_t MinOverlayStretch;
    uint32_t MaxOverlayStretch;
};
static_assert(sizeof(DDRAW_MODE_SPECIFIC_CAPS) == 28);

// The DirectDraw core capabilities. It holds nothing but 32-bit values, 79 dwords in total, so it
// has no padding and the same layout in 32-bit and 64-bit builds. Insert or reorder nothing:
// readers rely on the fixed offsets.
struct DDCORECAPS {
    uint32_t dwSize;
    uint32_t dwCaps;
    uint32_t dwCaps2;
    uint32_t dwCKeyCaps;
    uint32_t dwFXCaps;
    uint32_t dwFXAlphaCaps;
    uint32_t dwPalCaps;
    uint32_t dwSVCaps;
    uint32_t dwAlphaBltConstBitDepths;
    uint32_t dwAlphaBltPixelBitDepths;
    uint32_t dwAlphaBltSurfaceBitDepths;
    uint32_t dwAlphaOverlayConstBitDepths;
    uint32_t dwAlphaOverlayPixelBitDepths;
    uint32_t dwAlphaOverlaySurfaceBitDepths;
    uint32_t dwZBufferBitDepths;
    uint32_t dwVidMemTotal;
    uint32_t dwVidMemFree;
    uint32_t dwMaxVisibleOverlays;
    uint32_t dwCurrVisibleOverlays;
    uint32_t dwNumFourCCCodes;
    uint32_t dwAlignBoundarySrc;
    uint32_t dwAlignSizeSrc;
    uint32_t dwAlignBoundaryDest;
    uint32_t dwAlignSizeDest;
    uint32_t dwAlignStrideAlign;
    // A set of 256 bits, one per ternary raster operation code. Code c is bit c % 32 of element c
    // / 32, so the plain copy, 0xCC or 204, is bit 12 of element 6. The later Rops arrays work the
    // same way.
    uint32_t dwRops[8];
    uint32_t ddsCaps;
    uint32_t dwMinOverlayStretch;
    uint32_t dwMaxOverlayStretch;
    uint32_t dwMinLiveVideoStretch;
    uint32_t dwMaxLiveVideoStretch;
    uint32_t dwMinHwCodecStretch;
    uint32_t dwMaxHwCodecStretch;
    uint32_t dwReserved1;
    uint32_t dwReserved2;
    uint32_t dwReserved3;
    // The prefixes give the direction of a blt: SVB is system to video memory, VSB video to
    // system, and SSB system to system. Each group repeats the general caps for that direction.
    uint32_t dwSVBCaps;
    uint32_t dwSVBCKeyCaps;
    uint32_t dwSVBFXCaps;
    uint32_t dwSVBRops[8];
    uint32_t dwVSBCaps;
    uint32_t dwVSBCKeyCaps;
    uint32_t dwVSBFXCaps;
    uint32_t dwVSBRops[8];
    uint32_t dwSSBCaps;
    uint32_t dwSSBCKeyCaps;
    uint32_t dwSSBFXCaps;
    uint32_t dwSSBRops[8];
    uint32_t dwMaxVideoPorts;
    uint32_t dwCurrVideoPorts;
    // Belongs with the SVB group by meaning but sits at the very end, at offset 312, so the
    // members before it keep their places.
    uint32_t dwSVBCaps2;
};
static_assert(sizeof(DDCORECAPS) == 316);
static_assert(offsetof(DDCORECAPS, dwMaxVisibleOverlays) == 68);
// Pins the members after the first Rops array: 34 dwords come before this one, and 34 * 4 is 136.
// A wrong array length would show here.
static_assert(offsetof(DDCORECAPS, dwMinOverlayStretch) == 136);

// Describes one primitive class. D3DDEVICEDESC_V1 holds two of these, one for lines and one for
// triangles, and they can differ. dwSize is the size of this record, 56, and not that of the one
// around it.
struct D3DPRIMCAPS {
    uint32_t dwSize;
    uint32_t dwMiscCaps;
    uint32_t dwRasterCaps;
    uint32_t dwZCmpCaps;
    uint32_t dwSrcBlendCaps;
    uint32_t dwDestBlendCaps;
    uint32_t dwAlphaCmpCaps;
    uint32_t dwShadeCaps;
    uint32_t dwTextureCaps;
    uint32_t dwTextureFilterCaps;
    uint32_t dwTextureBlendCaps;
    uint32_t dwTextureAddressCaps;
    uint32_t dwStippleWidth;
    uint32_t dwStippleHeight;
};
static_assert(sizeof(D3DPRIMCAPS) == 56);

struct D3DDEVICEDESC_V1 {
    uint32_t dwSize;
    // Tells the reader which of the members below hold valid data.
    uint32_t dwFlags;
    uint32_t dcmColorModel;
    uint32_t dwDevCaps;
    // A nested record flattened to an array. Element 0 holds that record's own size, 8 bytes, and
    // has to be filled like any other dwSize. dlcLightingCaps follows the same pattern with 16
    // bytes.
    uint32_t dtcTransformCaps[2]; // dwSize, dwCaps
    // A 32-bit Win32 BOOL; a C++ bool would take one byte and break the match with the published
    // type.
    int32_t bClipping;
    uint32_t dlcLightingCaps[4]; // dwSize, dwCaps, dwLightingModel, dwNumLights
    D3DPRIMCAPS dpcLineCaps;
    D3DPRIMCAPS dpcTriCaps;
    uint32_t dwDeviceRenderBitDepth;
    uint32_t dwDeviceZBufferBitDepth;
    uint32_t dwMaxBufferSize;
    uint32_t dwMaxVertexCount;
};
static_assert(sizeof(D3DDEVICEDESC_V1) == 172);
static_assert(offsetof(D3DDEVICEDESC_V1, dwDevCaps) == 12);
// The line caps start at 44 and the two primitive records take 112 bytes, so the render depth is
// at 156 and this member at 160.
static_assert(offsetof(D3DDEVICEDESC_V1, dwDeviceZBufferBitDepth) == 160);

// The legacy texture-format entry (a DirectDraw surface description) that lpTextureFormats points at is only
// carried as a pointer here.
struct D3DHAL_GLOBALDRIVERDATA {
    uint32_t dwSize;
    D3DDEVICEDESC_V1 hwCaps;
    uint32_t dwNumVertices;
    uint32_t dwNumClipVertices;
    uint32_t dwNumTextureFormats;
    uint32_t lpTextureFormats; // a 32-bit address in the published layout; 0 when the list is not shared
};
// 4 + 172 + 4 * 4 = 192. A native pointer at the end would make this 200 in a 64-bit build because
// of its size and alignment, which is why lpTextureFormats is a 32-bit integer.
static_assert(sizeof(D3DHAL_GLOBALDRIVERDATA) == 192);

// Grew by appending, so each earlier version's block is a prefix of the whole: 36, then 84, then
// 116 bytes. A new member must not go before an existing one, and a reply to an older version has
// to stop at the end of its block.
struct D3DHAL_D3DEXTENDEDCAPS {
    uint32_t dwSize;
    uint32_t dwMinTextureWidth;
    uint32_t dwMinTextureHeight;
    uint32_t dwMaxTextureWidth;
    uint32_t dwMaxTextureHeight;
    uint32_t dwMinStippleWidth;
    uint32_t dwMaxStippleWidth;
    uint32_t dwMinStippleHeight;
    uint32_t dwMaxStippleHeight;
    // end of the version-5 block (36 bytes)
    uint32_t dwMaxTextureRepeat;
    uint32_t dwMaxTextureAspectRatio;
    uint32_t dwMaxAnisotropy;
    float dvGuardBandLeft;
    float dvGuardBandTop;
    float dvGuardBandRight;
    float dvGuardBandBottom;
    float dvExtentsAdjust;
    uint32_t dwStencilCaps;
    uint32_t dwFVFCaps;
    uint32_t dwTextureOpCaps;
    // Two 16-bit members share one dword, which closes the second block at exactly 84 bytes.
    // Widening either would move the members after it.
    uint16_t wMaxTextureBlendStages;
    uint16_t wMaxSimultaneousTextures;
    // end of the version-6 block (84 bytes)
    uint32_t dwMaxActiveLights;
    float dvMaxVertexW;
    uint16_t wMaxUserClipPlanes;
    uint16_t wMaxVertexBlendMatrices;
    uint32_t dwVertexProcessingCaps;
    uint32_t dwReserved[4];
};
// The third block is 16 bytes of members and 16 reserved, which takes 84 to 116.
static_assert(sizeof(D3DHAL_D3DEXTENDEDCAPS) == 116);
static_assert(offsetof(D3DHAL_D3DEXTENDEDCAPS, dwMaxTextureRepeat) == 36);
static_assert(offsetof(D3DHAL_D3DEXTENDEDCAPS, dwMaxActiveLights) == 84);

struct D3DVSHADERCAPS2_0 {
    uint32_t Caps;
    int32_t DynamicFlowControlDepth;
    int32_t NumTemps;
    int32_t StaticFlowControlDepth;
};
// One dword longer than the vertex record because of NumInstructionSlots, so the two are not
// interchangeable despite their equal start.
struct D3DPSHADERCAPS2_0 {
    uint32_t Caps;
    int32_t DynamicFlowControlDepth;
    int32_t NumTemps;
    int32_t StaticFlowControlDepth;
    int32_t NumInstructionSlots;
};

// The members D3DCAPS8 and D3DCAPS9 share, in order (PixelShader1xMaxValue is D3DCAPS8's MaxPixelShaderValue).
#define ORX_D3DCAPS_COMMON_MEMBERS                                                                                     \
    uint32_t DeviceType;                                                                                               \
    uint32_t AdapterOrdinal;                                                                                           \
    uint32_t Caps;                                                                                                     \
    uint32_t Caps2;                                                                                                    \
    uint32_t Caps3;                                                                                                    \
    uint32_t PresentationIntervals;                                                                                    \
    uint32_t CursorCaps;                                                                                               \
    uint32_t DevCaps;                                                                                                  \
    uint32_t PrimitiveMiscCaps;                                                                                        \
    uint32_t RasterCaps;                                                                                               \
    uint32_t ZCmpCaps;                                                                                                 \
    uint32_t SrcBlendCaps;                                                                                             \
    uint32_t DestBlendCaps;                                                                                            \
    uint32_t AlphaCmpCaps;                                                                                             \
    uint32_t ShadeCaps;                                                                                                \
    uint32_t TextureCaps;                                                                                              \
    uint32_t TextureFilterCaps;                                                                                        \
    uint32_t CubeTextureFilterCaps;                                                                                    \
    uint32_t VolumeTextureFilterCaps;                                                                                  \
    uint32_t TextureAddressCaps;                                                                                       \
    uint32_t VolumeTextureAddressCaps;                                                                                 \
    uint32_t LineCaps;                                                                                                 \
    uint32_t MaxTextureWidth;                                                                                          \
    uint32_t MaxTextureHeight;                                                                                         \
    uint32_t MaxVolumeExtent;                                                                                          \
    uint32_t MaxTextureRepeat;                                                                                         \
    uint32_t MaxTextureAspectRatio;                                                                                    \
    uint32_t MaxAnisotropy;                                                                                            \
    float MaxVertexW;                                                                                                  \
    float GuardBandLeft;                                                                                               \
    float GuardBandTop;                                                                                                \
    float GuardBandRight;                                                                                              \
    float GuardBandBottom;                                                                                             \
    float ExtentsAdjust;                                                                                               \
    uint32_t StencilCaps;                                                                                              \
    uint32_t FVFCaps;                                                                                                  \
    uint32_t TextureOpCaps;                                                                                            \
    uint32_t MaxTextureBlendStages;                                                                                    \
    uint32_t MaxSimultaneousTextures;                                                                                  \
    uint32_t VertexProcessingCaps;                                                                                     \
    uint32_t MaxActiveLights;                                                                                          \
    uint32_t MaxUserClipPlanes;                                                                                        \
    uint32_t MaxVertexBlendMatrices;                                                                                   \
    uint32_t MaxVertexBlendMatrixIndex;                                                                                \
    float MaxPointSize;                                                                                                \
    uint32_t MaxPrimitiveCount;                                                                                        \
    uint32_t MaxVertexIndex;                                                                                           \
    uint32_t MaxStreams;                                                                                               \
    uint32_t MaxStreamStride;                                                                                          \
    uint32_t VertexShaderVersion;                                                                                      \
    uint32_t MaxVertexShaderConst;                                                                                     \
    uint32_t PixelShaderVersion;

// The shared list is 52 dwords, 208 bytes, and the float brings the record to 212. Because both
// versions expand the same list, a D3DCAPS8 has the same layout as the first 212 bytes of a
// D3DCAPS9. An edit to the list moves members in both.
struct D3DCAPS8 {
    ORX_D3DCAPS_COMMON_MEMBERS
    float MaxPixelShaderValue;
};
static_assert(sizeof(D3DCAPS8) == 212);

struct D3DCAPS9 {
    ORX_D3DCAPS_COMMON_MEMBERS
    float PixelShader1xMaxValue;
    // The first member without a counterpart in D3DCAPS8, at offset 212. Code that fills both
    // versions from one source must stop before it for the older record.
    uint32_t DevCaps2;
    float MaxNpatchTessellationLevel;
    uint32_t Reserved5;
    // This and the two members after it describe adapters that belong to one multi-head device:
    // which one is the master, this one's place in the group, and the group's size.
    uint32_t MasterAdapterOrdinal;
    uint32_t AdapterOrdinalInGroup;
    uint32_t NumberOfAdaptersInGroup;
    // A bit set of the optional vertex element types. The plain float types need no bit here
    // because support for them is assumed.
    uint32_t DeclTypes;
    uint32_t NumSimultaneousRTs;
    uint32_t StretchRectFilterCaps;
    // The nested records take 16 and 20 bytes and are made of 32-bit members, so no padding
    // appears around them.
    D3DVSHADERCAPS2_0 VS20Caps;
    D3DPSHADERCAPS2_0 PS20Caps;
    uint32_t VertexTextureFilterCaps;
    uint32_t MaxVShaderInstructionsExecuted;
    uint32_t MaxPShaderInstructionsExecuted;
    uint32_t MaxVertexShader30InstructionSlots;
    uint32_t MaxPixelShader30InstructionSlots;
};
#undef ORX_D3DCAPS_COMMON_MEMBERS
// 212 bytes shared with the older record plus 23 dwords gives 304.
static_assert(sizeof(D3DCAPS9) == 304);
// The members a driver changes at run time, at their published offsets.
static_assert(offsetof(D3DCAPS9, DevCaps) == 28);
// 22 dwords come before this one, and 22 * 4 is 88.
static_assert(offsetof(D3DCAPS9, MaxTextureWidth) == 88);
static_assert(offsetof(D3DCAPS9, MaxTextureHeight) == 92);
static_assert(offsetof(D3DCAPS9, MaxTextureRepeat) == 100);
static_assert(offsetof(D3DCAPS9, VertexShaderVersion) == 196);
static_assert(offsetof(D3DCAPS9, PixelShaderVersion) == 204);
static_assert(offsetof(D3DCAPS9, DevCaps2) == 212);
// The same offsets as in D3DCAPS9, as both come from the shared list. These checks fail if someone
// replaces the list in one record with members of its own.
static_assert(offsetof(D3DCAPS8, DevCaps) == 28);
static_assert(offsetof(D3DCAPS8, MaxTextureWidth) == 88);

// DevCaps bits changed at run time.
inline constexpr uint32_t D3DDEVCAPS_EXECUTEVIDEOMEMORY = 0x20;
// When this bit is clear, vertices are transformed and lit in software on the processor.
inline constexpr uint32_t D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000;
inline constexpr uint32_t D3DDEVCAPS_DRAWPRIMITIVES2EX = 0x02000000; // dropped from the version-3 description
inline constexpr uint32_t D3DDEVCAPS_HWINDEXBUFFER = 0x04000000;     // the DDI's hardware index-buffer bit

// ---- DXVA query records of pfnGetCaps
struct DXVADDI_FREQUENCY {
    // A ratio keeps broadcast rates exact: 30000 / 1001 is about 29.97 frames per second, which an
    // integer could not hold.
    uint32_t Numerator;
    uint32_t Denominator;
};

struct DXVADDI_VIDEODESC {
    uint32_t SampleWidth;
    uint32_t SampleHeight;
    // Compare the format after masking with 0xFF. The upper bits carry colour details, so an
    // equality test on the whole value fails as soon as one of them is set.
    uint32_t SampleFormat; // DXVADDI_EXTENDEDFORMAT; the low byte is the sample format
    uint32_t Format;       // D3DDDIFORMAT
    DXVADDI_FREQUENCY InputSampleFreq;
    DXVADDI_FREQUENCY OutputFrameFreq;
    uint32_t UABProtectionLevel;
    uint32_t Reserved;
};
// Four dwords, two 8-byte frequencies and two more dwords make 40. The record is embedded by value
// in the query inputs below, so their sizes depend on it.
static_assert(sizeof(DXVADDI_VIDEODESC) == 40);

// The key of a decoder query: which decoder, and for what video. The GUID is passed by pointer, so
// compare the value it points at and not the address.
struct DXVADDI_DECODEINPUT {
    const GUID* pGuid;
    DXVADDI_VIDEODESC VideoDesc;
    const void* pCreationParameters;
};
// The size is checked only where pointers have 4 bytes: 4 + 40 + 4 = 48. With 8-byte pointers the
// first half of the condition is true and the assertion passes without looking at the size, which
// is then 56.
static_assert(sizeof(void*) != 4 || sizeof(DXVADDI_DECODEINPUT) == 48);

// One entry of the list of compressed buffers a decoder needs, with one entry per buffer type. The
// list must be as long as the matching count query said.
struct DXVADDI_DECODEBUFFERINFO {
    uint32_t CompressedBufferType;
    uint32_t CreationWidth;
    uint32_t CreationHeight;
    uint32_t Size;
};
static_assert(sizeof(DXVADDI_DECODEBUFFERINFO) == 16);

// One way in which a decoder can be driven. A driver lists the configurations it supports and the
// application picks one, so each entry must be a complete combination and not a menu of separate
// options.
struct DXVADDI_CONFIGPICTUREDECODE {
    GUID guidConfigBitstreamEncryption;
    GUID guidConfigMBcontrolEncryption;
    GUID guidConfigResidDiffEncryption;
    uint32_t ConfigBitstreamRaw;
    uint32_t ConfigMBcontrolRasterOrder;
    // Together with ConfigResidDiffAccelerator this tells where residual data is produced: on the
    // host, on the accelerator, or by either.
    uint32_t ConfigResidDiffHost;
    uint32_t ConfigSpatialResid8;
    uint32_t ConfigResidDiffAccelerator;
    uint32_t ConfigHostInverseScan;
    uint32_t ConfigSpecificIDCT;
    uint32_t Config4GroupedCoefs;
    uint32_t ConfigMinRenderTargetBuffCount;
    uint16_t ConfigDecoderSpecific;
    uint16_t Reserved;
};
// Three 16-byte GUIDs, nine dwords and two 16-bit members: 48 + 36 + 4 = 88. Entries are returned
// as an array, so this size is also the stride.
static_assert(sizeof(DXVADDI_CONFIGPICTUREDECODE) == 88);

struct DXVADDI_VIDEOPROCESSORINPUT {
    const GUID* pVideoProcGuid;
    DXVADDI_VIDEODESC VideoDesc;
    uint32_t RenderTargetFormat;
};
// 4 + 40 + 4 = 48 with 4-byte pointers. With 8-byte pointers the members take 52 bytes and
// alignment pads the record to 56, which this check does not cover.
static_assert(sizeof(void*) != 4 || sizeof(DXVADDI_VIDEOPROCESSORINPUT) == 48);

struct DXVADDI_VIDEOPROCESSORCAPS {
    uint32_t InputPool;
    // How many earlier samples the processor needs besides the current one, and the next member
    // counts later ones. Deinterlacing that looks at neighbouring fields needs these above zero,
    // and the caller has to keep that many samples available.
    uint32_t NumForwardRefSamples;
    uint32_t NumBackwardRefSamples;
    uint32_t OutputFormat;
    uint32_t DeinterlaceTechnology;
    // Built from the DXVA2_ProcAmp bits at the end of this section: brightness with contrast is
    // 0x3. The range of an announced control is then asked for separately.
    uint32_t ProcAmpControlCaps;
    uint32_t VideoProcessorOperations;
    uint32_t NoiseFilterTechnology;
    uint32_t DetailFilterTechnology;
};
static_assert(sizeof(DXVADDI_VIDEOPROCESSORCAPS) == 36);

// Asks for the range of one picture control on one video processor. The answer is a
// DXVADDI_VALUERANGE.
struct DXVADDI_QUERYPROCAMPINPUT {
    const GUID* pVideoProcGuid;
    DXVADDI_VIDEODESC VideoDesc;
    // Names the single control being asked about, with the same bit values as ProcAmpControlCaps.
    uint32_t ProcAmpCap;
};
static_assert(sizeof(void*) != 4 || sizeof(DXVADDI_QUERYPROCAMPINPUT) == 48);

// A signed 16.16 number, Value + Fraction / 65536. The fraction is always added, so 1.5 is Value 1
// with Fraction 0x8000, and -0.25 is Value -1 with Fraction 0xC000. With the fraction first, a
// little-endian dword read of the record gives the plain 16.16 integer; swapping the members would
// break that.
struct DXVADDI_FIXED32 {
    uint16_t Fraction;
    int16_t Value;
};
// The limits, default and step share the fixed-point format, so they can be compared and added as
// 16.16 integers. The default should lie between the limits.
struct DXVADDI_VALUERANGE {
    DXVADDI_FIXED32 MinValue;
    DXVADDI_FIXED32 MaxValue;
    DXVADDI_FIXED32 DefaultValue;
    DXVADDI_FIXED32 StepSize;
};
static_assert(sizeof(DXVADDI_VALUERANGE) == 16);

// Separate bits, so they serve both as a set in ProcAmpControlCaps and as a single selector in a
// range query.
inline constexpr uint32_t DXVA2_ProcAmp_Brightness = 0x1;
inline constexpr uint32_t DXVA2_ProcAmp_Contrast = 0x2;
inline constexpr uint32_t DXVA2_ProcAmp_Hue = 0x4;
inline constexpr uint32_t DXVA2_ProcAmp_Saturation = 0x8;

// A decoder mode is recognised by its full 16 bytes, so one changed digit names a different mode.
// As an inline constant it is one object across the program, and its address can be used where a
// query input takes a GUID pointer.
inline constexpr GUID DXVA2_ModeWMV9_B{0x1B81BE91, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
