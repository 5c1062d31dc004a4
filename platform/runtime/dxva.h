// The published DirectX Video Acceleration records and identifiers that a display driver reads and writes:
// the decode and video-processing device GUIDs, the decode configuration, the alpha-blend combination, the
// de-interlace and ProcAmp capability records, the video description, the picture parameters, the
// inverse-quantisation matrices and the macroblock control records. Laid out as the public DXVA interface
// defines them (byte-packed where it is).
#pragma once

#include <cstdint>

#include "platform/kernel/nt_types.h"
#include "platform/runtime/d3dddi_devicefuncs.h" // RECT

// ---- device and decode GUIDs
inline constexpr GUID DXVA_ModeMPEG2_C{0x1B81BE0C, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
inline constexpr GUID DXVA_ModeMPEG2_D{0x1B81BE0D, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
// The GUIDs that begin with 0x1B81BE differ only in the lowest byte of their first field, so a
// comparison has to include that field in full.
inline constexpr GUID DXVA_ModeWMV8_A{0x1B81BE80, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
inline constexpr GUID DXVA_ModeWMV9_A{0x1B81BE90, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
inline constexpr GUID DXVA_ModeWMV9_B{0x1B81BE91, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
inline constexpr GUID DXVA_ModeWMV9_C{0x1B81BE94, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
inline constexpr GUID DXVA_ModeVC1_B{0x1B81BEA1, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
inline constexpr GUID DXVA_ModeVC1_C{0x1B81BEA2, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
// Belongs in the encryption GUID fields of DXVA_ConfigPictureDecode to say that the buffers are
// not encrypted; it is not a decode mode.
inline constexpr GUID DXVA_NoEncrypt{0x1B81BED0, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
inline constexpr GUID DXVA2_ModeMPEG2_MoComp{
    0xE6A9F44B, 0x61B0, 0x4563, {0x9E, 0xA4, 0x63, 0xD2, 0xA3, 0xC6, 0xFE, 0x66}};
inline constexpr GUID DXVA2_ModeMPEG2_IDCT{
    0xBF22AD00, 0x03EA, 0x4690, {0x80, 0x77, 0x47, 0x33, 0x46, 0x20, 0x9B, 0x7E}};
inline constexpr GUID DXVA_DeinterlaceBobDevice{
    0x335AA36E, 0x7884, 0x43A4, {0x9C, 0x91, 0x7F, 0x87, 0xFA, 0xF3, 0xE3, 0x7E}};
inline constexpr GUID DXVA_DeinterlaceContainerDevice{
    0x0E85CB93, 0x3046, 0x4FF0, {0xAE, 0xCC, 0xD5, 0x8C, 0xB5, 0xF0, 0x35, 0xFD}};
inline constexpr GUID DXVA_ProcAmpControlDevice{
    0x9F200913, 0x2FFD, 0x4056, {0x9F, 0x1E, 0xE1, 0xB5, 0x08, 0xF2, 0x2D, 0xCF}};
inline constexpr GUID DXVA2_VideoProcProgressiveDevice{
    0x5A54A0C9, 0xC7EC, 0x4BD9, {0x8E, 0xDE, 0xF3, 0xC7, 0x5D, 0xC4, 0x39, 0x3B}};
// Has the same value as DXVA_DeinterlaceBobDevice, so comparing GUIDs cannot tell the two apart;
// the request that carries the GUID has to decide which interface is meant.
inline constexpr GUID DXVA2_VideoProcBobDevice{
    0x335AA36E, 0x7884, 0x43A4, {0x9C, 0x91, 0x7F, 0x87, 0xFA, 0xF3, 0xE3, 0x7E}};

// ---- values
inline constexpr uint32_t DXVA_DeinterlaceTech_BOBVerticalStretch = 0x2;
inline constexpr uint32_t DXVA_DeinterlaceTech_MedianFiltering = 0x4;
// These are single bits to be combined in a VideoProcessingCaps field: YUV2RGB with StretchX and
// StretchY gives 0x1 | 0x2 | 0x4 = 0x7. Test them with a mask, not by equality.
inline constexpr uint32_t DXVA_VideoProcess_YUV2RGB = 0x1;
inline constexpr uint32_t DXVA_VideoProcess_StretchX = 0x2;
inline constexpr uint32_t DXVA_VideoProcess_StretchY = 0x4;
inline constexpr uint32_t DXVA_VideoProcess_SubStreams = 0x20;
inline constexpr uint32_t DXVA_VideoProcess_YUV2RGBExtended = 0x80;
// Single bits again: ProcAmpControlProps holds the set of supported controls, 0xF for all four,
// while ProcAmpControlProp in a range query names one of them.
inline constexpr uint32_t DXVA_ProcAmp_Brightness = 0x1;
inline constexpr uint32_t DXVA_ProcAmp_Contrast = 0x2;
inline constexpr uint32_t DXVA_ProcAmp_Hue = 0x4;
inline constexpr uint32_t DXVA_ProcAmp_Saturation = 0x8;
// Both bounds are valid formats, so a range check must include 1 and 6; a zeroed SampleFormat
// falls outside.
inline constexpr uint32_t DXVA_SampleFormatMin = 1; // DXVA_SampleProgressiveFrame
inline constexpr uint32_t DXVA_SampleFormatMax = 6; // DXVA_SampleSubStream
inline constexpr uint32_t DXVA_ConfigurationType_Picture = 1;
// The characters are stored lowest byte first: 0x59 'Y', 0x55 'U', 0x59 'Y', 0x32 '2'.
inline constexpr uint32_t D3DFMT_YUY2_FOURCC = 0x32595559; // 'YUY2'

// ---- records
struct DXVA_ConfigPictureDecode {
    uint32_t dwFunction;
    uint32_t dwReservedBits[3];
    GUID guidConfigBitstreamEncryption;
    GUID guidConfigMBcontrolEncryption;
    GUID guidConfigResidDiffEncryption;
    uint8_t bConfigBitstreamRaw;
    uint8_t bConfigMBcontrolRasterOrder;
    uint8_t bConfigResidDiffHost;
    uint8_t bConfigSpatialResid8;
    uint8_t bConfigResid8Subtraction;
    uint8_t bConfigSpatialHost8or9Clipping;
    uint8_t bConfigSpatialResidInterleaved;
    uint8_t bConfigIntraResidUnsigned;
    uint8_t bConfigResidDiffAccelerator;
    uint8_t bConfigHostInverseScan;
    uint8_t bConfigSpecificIDCT;
    uint8_t bConfig4GroupedCoefs;
};

// The members take 21 bytes, and 4-byte alignment pads the record to the 24 asserted below. The
// last three bytes are padding and carry no setting.
struct DXVA_ConfigAlphaCombine {
    uint32_t dwFunction;
    uint32_t dwReservedBits[3];
    uint8_t bConfigBlendType;
    uint8_t bConfigPictureResizing;
    uint8_t bConfigOnlyUsePicDestRectArea;
    uint8_t bConfigGraphicResizing;
    uint8_t bConfigWholePlaneAlpha;
};

// Padded in the same way, from 17 bytes of members to 20.
struct DXVA_ConfigAlphaLoad {
    uint32_t dwFunction;
    uint32_t dwReservedBits[3];
    uint8_t bConfigDataType;
};

// Sizes are stored less one, so a reader must add one before using them. For 16x16 macroblocks, a
// 720x576 picture is 45 by 36 macroblocks and is stored as 44 and 35, with 15 in both macroblock
// size fields.
struct DXVA_PictureParameters {
    uint16_t wDecodedPictureIndex;
    uint16_t wDeblockedPictureIndex;
    uint16_t wForwardRefPictureIndex;
    uint16_t wBackwardRefPictureIndex;
    uint16_t wPicWidthInMBminus1;
    uint16_t wPicHeightInMBminus1;
    uint8_t bMacroblockWidthMinus1;
    uint8_t bMacroblockHeightMinus1;
    uint8_t bBlockWidthMinus1;
    uint8_t bBlockHeightMinus1;
    uint8_t bBPPminus1;
    // 1 stands for a top field, 2 for a bottom field and 3 for a whole frame, so the value can be
    // tested as two field bits.
    uint8_t bPicStructure;
    uint8_t bSecondField;
    uint8_t bPicIntra;
    uint8_t bPicBackwardPrediction;
    uint8_t bBidirectionalAveragingMode;
    uint8_t bMVprecisionAndChromaRelation;
    uint8_t bChromaFormat;
    uint8_t bPicScanFixed;
    uint8_t bPicScanMethod;
    uint8_t bPicReadbackRequests;
    uint8_t bRcontrol;
    uint8_t bPicSpatialResid8;
    uint8_t bPicOverflowBlocks;
    uint8_t bPicExtrapolation;
    uint8_t bPicDeblocked;
    uint8_t bPicDeblockConfined;
    uint8_t bPic4MVallowed;
    uint8_t bPicOBMC;
    uint8_t bPicBinPB;
    uint8_t bMV_RPS;
    uint8_t bReservedBits;
    // Lands on byte 38, after six words and 26 single bytes. The even offset is why no padding
    // appears; one more byte field before it would shift the rest.
    uint16_t wBitstreamFcodes;
    uint16_t wBitstreamPCEelements;
    uint8_t bBitstreamConcealmentNeed;
    uint8_t bBitstreamConcealmentMethod;
};
// These sizes are part of the contract with whoever fills the buffers, so a failing assertion
// calls for a correction of the record and not of the number.
static_assert(sizeof(DXVA_ConfigPictureDecode) == 76);
static_assert(sizeof(DXVA_ConfigAlphaCombine) == 24);
static_assert(sizeof(DXVA_ConfigAlphaLoad) == 20);
static_assert(sizeof(DXVA_PictureParameters) == 44);

// A ratio keeps broadcast rates exact: 30000 over 1001 is about 29.97 per second. A zeroed record
// has a zero denominator, so check it before dividing.
struct DXVA_Frequency {
    uint32_t Numerator;
    uint32_t Denominator;
};

// Input and output rates are separate because de-interlacing can change the rate: interlaced input
// at 30000/1001 frames becomes 60000/1001 when each field yields a frame.
struct DXVA_VideoDesc {
    uint32_t Size; // 36
    uint32_t SampleWidth;
    uint32_t SampleHeight;
    uint32_t SampleFormat;
    uint32_t d3dFormat;
    DXVA_Frequency InputSampleFreq;
    DXVA_Frequency OutputFrameFreq;
};
static_assert(sizeof(DXVA_VideoDesc) == 36);

struct DXVA_DeinterlaceCaps {
    uint32_t Size; // 32
    uint32_t NumPreviousOutputFrames;
    uint32_t InputPool;
    uint32_t NumForwardRefSamples;
    uint32_t NumBackwardRefSamples;
    uint32_t OutputFrameFormat;
    uint32_t VideoProcessingCaps;
    uint32_t DeinterlaceTechnology;
};
static_assert(sizeof(DXVA_DeinterlaceCaps) == 32);

inline constexpr uint32_t MAX_DEINTERLACE_DEVICE_GUIDS = 32;
// The array has a fixed capacity, so NumGuids must not exceed 32 and only that many leading
// entries count. The size is fixed as well: 8 + 32 * 16 = 520 bytes, however many GUIDs are filled
// in.
struct DXVA_DeinterlaceQueryAvailableModes {
    uint32_t Size; // 520
    uint32_t NumGuids;
    GUID Guids[MAX_DEINTERLACE_DEVICE_GUIDS];
};
static_assert(sizeof(DXVA_DeinterlaceQueryAvailableModes) == 520);

struct DXVA_ProcAmpControlQueryCaps {
    uint32_t Size;
    DXVA_VideoDesc VideoDesc;
};
static_assert(sizeof(DXVA_ProcAmpControlQueryCaps) == 40);

struct DXVA_ProcAmpControlCaps {
    uint32_t Size; // 20
    uint32_t InputPool;
    uint32_t d3dOutputFormat;
    uint32_t ProcAmpControlProps;
    uint32_t VideoProcessingCaps;
};
static_assert(sizeof(DXVA_ProcAmpControlCaps) == 20);

// Asks about one control for one kind of video; the answer is a DXVA_VideoPropertyRange. The
// description starts at byte 8 here but at byte 4 in DXVA_ProcAmpControlQueryCaps, so the two
// queries cannot be read through the same type.
struct DXVA_ProcAmpControlQueryRange {
    uint32_t Size;
    uint32_t ProcAmpControlProp;
    DXVA_VideoDesc VideoDesc;
};
static_assert(sizeof(DXVA_ProcAmpControlQueryRange) == 44);

struct DXVA_VideoPropertyRange {
    float MinValue;
    float MaxValue;
    float DefaultValue;
    float StepSize;
};
static_assert(sizeof(DXVA_VideoPropertyRange) == 16);

// ---- decode buffers: inverse-quantisation matrices, macroblock control and the alpha-blend combination
// Matrices in the order intra luma, inter luma, intra chroma, inter chroma; a load flag of 1 loads its matrix.
struct DXVA_QmatrixData {
    uint8_t bNewQmatrix[4];
    uint16_t Qmatrix[4][64];
};
static_assert(sizeof(DXVA_QmatrixData) == 516);

// Signed components, since a prediction may point left or up from the current block.
struct DXVA_MVvalue {
    int16_t horz;
    int16_t vert;
};
static_assert(sizeof(DXVA_MVvalue) == 4);

// Macroblock control, 16 bytes for intra pictures and 32 (with four motion vectors) otherwise; the host-residual
// forms carry wPC_Overflow, the off-host IDCT forms the six coefficient counts.
#pragma pack(push, 1)
struct DXVA_MBctrl_I_HostResidDiff_1 {
    uint16_t wMBaddress;
    uint16_t wMBtype;
    // Two values share this word: the top 8 bits count the skipped macroblocks that follow, and
    // the low 24 bits locate the residual data. 0x02000040 means two skipped macroblocks and
    // location 0x40.
    uint32_t dwMB_SNL;
    uint16_t wPatternCode;
    uint16_t wPC_Overflow;
    uint32_t dwReservedBits2;
};
struct DXVA_MBctrl_I_OffHostIDCT_1 {
    uint16_t wMBaddress;
    uint16_t wMBtype;
    uint32_t dwMB_SNL;
    uint16_t wPatternCode;
    // Six counts, one per block of a 4:2:0 macroblock: four luma and two chroma. They occupy the
    // same bytes 10 to 15 that hold wPC_Overflow and the reserved word in the host-residual form,
    // so the configuration must be known before reading them.
    uint8_t bNumCoef[6];
};
struct DXVA_MBctrl_P_HostResidDiff_1 {
    uint16_t wMBaddress;
    uint16_t wMBtype;
    uint32_t dwMB_SNL;
    uint16_t wPatternCode;
    uint16_t wPC_Overflow;
    uint32_t dwReservedBits2;
    // The first 16 bytes match the intra form, and the vectors follow at byte 16. The step from
    // one record to the next doubles to 32, so walking a buffer with the wrong form misreads every
    // record after the first.
    DXVA_MVvalue MVector[4];
};
struct DXVA_MBctrl_P_OffHostIDCT_1 {
    uint16_t wMBaddress;
    uint16_t wMBtype;
    uint32_t dwMB_SNL;
    uint16_t wPatternCode;
    uint8_t bNumCoef[6];
    DXVA_MVvalue MVector[4];
};
#pragma pack(pop)
static_assert(sizeof(DXVA_MBctrl_I_HostResidDiff_1) == 16);
static_assert(sizeof(DXVA_MBctrl_I_OffHostIDCT_1) == 16);
static_assert(sizeof(DXVA_MBctrl_P_HostResidDiff_1) == 32);
static_assert(sizeof(DXVA_MBctrl_P_OffHostIDCT_1) == 32);

// In memory order this is Cr, Cb, Y, alpha. Read as a little-endian word, alpha is on top: opaque
// black with Y 0x10 and both chroma values 0x80 is 0xFF108080.
struct DXVA_AYUVsample2 {
    uint8_t bCrValue;
    uint8_t bCbValue;
    uint8_t bY_Value;
    uint8_t bSampleAlpha8;
};
struct DXVA_BlendCombination {
    uint16_t wPictureSourceIndex;
    uint16_t wBlendedDestinationIndex;
    // Measured in sixteenths of a sample, unlike the other three rectangles: a 720-sample width is
    // stored as 11520. Divide by 16 before comparing it with them.
    RECT PictureSourceRect16thPel;
    RECT PictureDestinationRect;
    RECT GraphicSourceRect;
    RECT GraphicDestinationRect;
    uint16_t wBlendDelay;
    uint8_t bBlendOn;
    uint8_t bWholePlaneAlpha;
    DXVA_AYUVsample2 OutsideYUVcolor;
};
static_assert(sizeof(DXVA_BlendCombination) == 76);
