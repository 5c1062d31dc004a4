// The integrated TV encoder of back-ends A, B and C: the TV state kept in the context, the standard classes and
// their picture defaults, the colour, flicker, sharpness, overscan and filter controls behind the OEM 0x4F14
// xx07 handlers (declared with the other handlers in cbios_int10.h), the tables they read, and the look-ups of
// the TV timing and scaler rows that the TV output routine uses.
#pragma once

#include <cstdint>

#include "miniport/cbios/cbios_context.h"

// ---------------------------------------------------------------- the TV state bytes (CBIOS_CONTEXT::TvState)
inline constexpr ULONG CBIOS_TV_CONTRAST = 0;   // contrast level + 8
inline constexpr ULONG CBIOS_TV_SATURATION = 1; // 0 to 31
inline constexpr ULONG CBIOS_TV_HUE = 2;        // 0 to 31, 16 = no rotation
inline constexpr ULONG CBIOS_TV_BRIGHTNESS = 3; // 0 to 63
inline constexpr ULONG CBIOS_TV_FLICKER = 4;    // bits 0-3 level, bit 4 enabled
inline constexpr ULONG CBIOS_TV_OVERSCAN = 5;   // bits 0-2 horizontal, bits 3-5 vertical level, bit 7 enabled
inline constexpr ULONG CBIOS_TV_CODE = 8;       // 32-bit standard code
inline constexpr ULONG CBIOS_TV_SYSTEM = 12;    // 32-bit system (0 to 3)

inline constexpr UCHAR CBIOS_TV_FLICKER_ENABLED = 0x10;
inline constexpr UCHAR CBIOS_TV_OVERSCAN_ENABLED = 0x80;

// Standard codes with a class of their own beyond the standard-definition classes 0 to 5.
inline constexpr ULONG CBIOS_TV_CODE_LAST_SD = 5;
inline constexpr ULONG CBIOS_TV_CODE_LAST_OTHER = 10;
inline constexpr ULONG CBIOS_TV_CODE_WIDE_FIRST = 0x20; // the 720-pixel-wide variants 0x20 to 0x24

ULONG CbiosGetTvStandardCode(const CBIOS_CONTEXT* context);
void CbiosSetTvStandardCode(CBIOS_CONTEXT* context, ULONG code);
ULONG CbiosGetTvSystem(const CBIOS_CONTEXT* context);
// The class of the standard code: 0x20 to 0x22 count as 2, 0x23 and 0x24 as 0, any other code as itself.
ULONG CbiosGetTvStandard(const CBIOS_CONTEXT* context);

// ---------------------------------------------------------------- picture state and limits
// Hue 16 and the class's contrast, saturation, brightness, flicker and overscan bytes.
void CbiosTvInitPicture(CBIOS_CONTEXT* context);
// The class's default overscan byte and its vertical and horizontal level limits (all 0 outside 0 to 5).
void CbiosGetTvOverscanLimits(CBIOS_CONTEXT* context, UCHAR* defaultByte, UCHAR* vLimit, UCHAR* hLimit);
// The contraction of a level, limit of its own axis - level - 1 as a byte.
UCHAR CbiosGetTvContraction(CBIOS_CONTEXT* context, UCHAR level, ULONG vertical);
// Bits 3-5 of the overscan byte when its bit 7 is set, else bits 0-2.
UCHAR CbiosGetTvOverscanIndex(CBIOS_CONTEXT* context);
// A signed coefficient into -256 to 255.
int16_t CbiosClampTvCoef(int16_t value);
// The hue tables: 0 for indexes above 31.
int16_t CbiosTvHueSin(ULONG index);
int16_t CbiosTvHueCos(ULONG index);

// ---------------------------------------------------------------- register steps
void CbiosSetTvContrast(CBIOS_CONTEXT* context, UCHAR level);
void CbiosSetTvSaturation(CBIOS_CONTEXT* context, UCHAR value);
void CbiosSetTvHue(CBIOS_CONTEXT* context, UCHAR value);
void CbiosApplyTvColorMatrix(CBIOS_CONTEXT* context);
void CbiosSetTvBrightness(CBIOS_CONTEXT* context, UCHAR value);
void CbiosSetTvFlicker(CBIOS_CONTEXT* context, UCHAR level, ULONG enabled);
// The flicker get of 0x0707: EDX bit 8 = the enable bit (flicker bit 4), CL = the level (bits 0-2) while the
// overscan's vertical level is 5, else 0.
void CbiosGetTvFlicker(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
void CbiosApplyTvFilterTaps(CBIOS_CONTEXT* context);
void CbiosApplyTvFilterBlock(CBIOS_CONTEXT* context);
void CbiosSetTvSharpness(CBIOS_CONTEXT* context, UCHAR value, ULONG enabled);
void CbiosSetTvPictureWord(CBIOS_CONTEXT* context, ULONG value, ULONG enabled);
// Stores the overscan byte from the levels and runs the width, filter or scaling and restart steps.
void CbiosSetTvOverscan(CBIOS_CONTEXT* context, UCHAR horizontal, UCHAR vertical, ULONG enabled);
void CbiosSetTvOverscan_B(CBIOS_CONTEXT* context, UCHAR horizontal, UCHAR vertical, ULONG enabled);
void CbiosApplyTvWidth(CBIOS_CONTEXT* context, UCHAR horizontal);
void CbiosApplyTvScaling(CBIOS_CONTEXT* context, UCHAR vertical);
// Back-end B's overscan of classes 0 and 1: the IGA2 clock, the taps and the timing row of the overscan index.
void CbiosApplyTvOverscanB(CBIOS_CONTEXT* context);
void CbiosSetTvTimingB(CBIOS_CONTEXT* context, ULONG index);
void CbiosSetTvTapsB(CBIOS_CONTEXT* context, ULONG index);
void CbiosSetTvTimingRowB(CBIOS_CONTEXT* context, ULONG index);
// Restarts the encoder (CR3D bit 0 low then high) while TV is in the device word.
void CbiosTvRestart(CBIOS_CONTEXT* context);
void CbiosSetTvLumaFilter(CBIOS_CONTEXT* context, ULONG on);
void CbiosSetTvChromaFilter(CBIOS_CONTEXT* context, ULONG on);
UCHAR CbiosGetTvChromaLevel(CBIOS_CONTEXT* context);
// The TV preparation of a mode set: the CRF0-CRF7 preset and SR72-SR77.
void CbiosLoadTvPreset(CBIOS_CONTEXT* context);

// ---------------------------------------------------------------- tables
// One TV timing row of back-ends A and C.
struct CBIOS_TV_TIMING_ROW {
    UCHAR Id; // bits 0-5 the id; bits 6-7 both set on the last row
    UCHAR Reserved1[3];
    ULONG PixelClock; // 100 Hz units
    UCHAR Values[66];
    UCHAR Reserved2[2];
};
static_assert(sizeof(CBIOS_TV_TIMING_ROW) == 76);

// One TV timing row of back-end B.
struct CBIOS_TV_TIMING_ROW_B {
    UCHAR Id;
    UCHAR Reserved1[3];
    ULONG PllWord; // raw PLL word that clock id 3 takes unchanged
    UCHAR Values[62];
    UCHAR Reserved2[2];
};
static_assert(sizeof(CBIOS_TV_TIMING_ROW_B) == 72);

// One TV scaler source row: {id, CR01, CR07, CR12, CR5D, CR5E}.
struct CBIOS_TV_SCALER_ROW {
    UCHAR Id;
    UCHAR Cr01;
    UCHAR Cr07;
    UCHAR Cr12;
    UCHAR Cr5D;
    UCHAR Cr5E;
};
static_assert(sizeof(CBIOS_TV_SCALER_ROW) == 6);

inline constexpr UCHAR CBIOS_TV_ROW_ID_MASK = 0x3F;
inline constexpr UCHAR CBIOS_TV_ROW_LAST = 0xC0;

// Tables of filter and scaling values: rows for every value of their index fields.
inline constexpr ULONG CBIOS_TV_LEVELS = 8;          // a 3-bit level
inline constexpr ULONG CBIOS_TV_FLICKER_LEVELS = 16; // the 4-bit flicker level
inline constexpr ULONG CBIOS_TV_TAP_BYTES = 5;
inline constexpr ULONG CBIOS_TV_COEF_BYTES = 11;
inline constexpr ULONG CBIOS_TV_LUMA_BYTES = 14;
inline constexpr ULONG CBIOS_TV_SD_CLASSES = 6;

struct CBIOS_TV_TABLES {
    // Filter taps of classes 0 to 2: rows by vertical level (on, off) and by flicker level.
    UCHAR TapsOn[3][CBIOS_TV_LEVELS][CBIOS_TV_TAP_BYTES];
    UCHAR TapsOff[3][CBIOS_TV_LEVELS][CBIOS_TV_TAP_BYTES];
    UCHAR TapsLevel[3][CBIOS_TV_FLICKER_LEVELS][CBIOS_TV_TAP_BYTES];
    // Coefficient rows of classes 0 to 2, and one row each for classes 3, 4, 5.
    UCHAR CoefOn[CBIOS_TV_LEVELS][CBIOS_TV_COEF_BYTES];
    UCHAR CoefOff[CBIOS_TV_LEVELS][CBIOS_TV_COEF_BYTES];
    UCHAR CoefLevel[CBIOS_TV_FLICKER_LEVELS][CBIOS_TV_COEF_BYTES];
    UCHAR CoefOnClass[3][CBIOS_TV_COEF_BYTES];
    UCHAR CoefOffClass[3][CBIOS_TV_COEF_BYTES];
    // Luma filter coefficients of classes 0 to 5.
    UCHAR Luma[CBIOS_TV_SD_CLASSES][CBIOS_TV_LUMA_BYTES];
    // Scaling of classes 3, 4, 5 by contraction level: SR7D's level byte, the ratio pair, and the two-bank
    // coefficient rows (filter enabled, disabled; classes 3 and 5 share one set, 4 has its own), and the rows of
    // contraction 0.
    UCHAR ScaleLevel[3][CBIOS_TV_LEVELS];
    UCHAR ScalePair[3][CBIOS_TV_LEVELS][2];
    UCHAR ScaleCoefOn[2][CBIOS_TV_LEVELS][2 * CBIOS_TV_COEF_BYTES];
    UCHAR ScaleCoefOff[2][CBIOS_TV_LEVELS][2 * CBIOS_TV_COEF_BYTES];
    UCHAR ScaleZeroOn[3][CBIOS_TV_COEF_BYTES];
    UCHAR ScaleZeroOff[3][CBIOS_TV_COEF_BYTES];
    // Back-end B's overscan steps of classes 0 and 1 by overscan index.
    UCHAR TimingB[2][CBIOS_TV_LEVELS][4];
    UCHAR TapsB[2][CBIOS_TV_LEVELS][16];
    UCHAR TimingRowB[2][CBIOS_TV_LEVELS][13];
};

// The filter and scaling tables (their values are placeholders; see cbios_tv_tables.cpp).
const CBIOS_TV_TABLES& CbiosTvTables();
// TV timing rows (A and C; B) and scaler rows, each ending with a row whose id byte has bits 6-7 set.
const CBIOS_TV_TIMING_ROW* CbiosTvTimingRows(ULONG* count);
const CBIOS_TV_TIMING_ROW_B* CbiosTvTimingRows_B(ULONG* count);
const CBIOS_TV_SCALER_ROW* CbiosTvScalerRows(ULONG* count);

// The first TV timing row whose id is key (the row with bits 6-7 of its id byte set is the last examined);
// 1 found with its index, else 0. B walks its own rows.
ULONG CbiosFindTvMode(CBIOS_CONTEXT* context, UCHAR key, ULONG* index);
ULONG CbiosFindTvMode_B(CBIOS_CONTEXT* context, UCHAR key, ULONG* index);
// The scaler row of the request's mode: by the mode row's scaler index, or key when the index is above 5; when
// that index has no row, once more with key. 1 found, else 0.
ULONG CbiosFindTvTiming(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR key, ULONG* index);
