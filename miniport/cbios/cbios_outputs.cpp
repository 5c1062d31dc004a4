// Output programming by device kind on back-ends A, B and C: the analog monitors, the flat panel, the three DVI
// outputs with the digital timing generator, the HDMI ports, the TV encoder, the HDTV output and the TV encoder's
// output switch. Back-end C runs A's routines with its own HDTV and DVI scaler differences; B has its own forms.
//
// IGA 0 is the first display controller, IGA 1 the second. The second controller's CRTC bank is selected with
// SR26 = 0x4F and the first's put back with SR26 = 0x40; its timing generator, HDMI and HDTV registers sit in the
// SR bank that SR2A bit 0 selects. Every path that turns a bank on turns it off before it returns.
#include "miniport/cbios/cbios_outputs.h"

#include <iterator>

#include "miniport/cbios/cbios_cea.h"
#include "miniport/cbios/cbios_clock.h"
#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_edid.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_modes.h"
#include "miniport/cbios/cbios_modeset.h"
#include "miniport/cbios/cbios_panel.h"
#include "miniport/cbios/cbios_power.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/cbios/cbios_timing.h"
#include "miniport/cbios/cbios_tv.h"
#include "miniport/display/display_services.h"
#include "shared/registers.h"

namespace {

constexpr UCHAR OutputsCR = CBIOS_CLASS_CR;
constexpr UCHAR OutputsSR = CBIOS_CLASS_SR;
// This class names the CRTC of whichever controller the loader is told about. CbiosLoadIgaRegTable
// takes an IGA number to resolve it; LoadTable takes none, so tables with this class go through
// the former.
constexpr UCHAR CR_OF_IGA = CBIOS_IGA_CLASS_CR_OF_IGA;

// Each row is class, AND mask, index, OR value: {0x8F, SR27, 0x70} keeps bits 7 and 3-0 and sets
// bits 6-4. SR60-SR6F hold the timing in the split form of the field lists below. SR68 = 0x0B with
// the low bits of SR6E = 2 gives 0x20B = 523, a total of 525 lines; SRE5:SRE4 = 0x2CF = 719, the
// 720 active pixels less 1.
constexpr CBIOS_REG_ENTRY kHdtv480[] = {
    {OutputsSR, 0xFE, SR_01_CLOCKING_MODE, 0x01},
    {OutputsSR, 0xFE, SR_19_DAC_POWER_DOWN, 0x00},
    {OutputsSR, 0x7F, SR_1B_DISPLAY_MODE, 0x80},
    {OutputsSR, 0x8F, SR_27_ENCODER_CLOCK, 0x70},
    {OutputsSR, 0x00, 0x60, 0x66},
    {OutputsSR, 0x00, 0x61, 0x59},
    {OutputsSR, 0x00, 0x62, 0x5A},
    {OutputsSR, 0xE0, 0x63, 0x00},
    {OutputsSR, 0x00, 0x64, 0x5A},
    {OutputsSR, 0x60, 0x65, 0x06},
    {OutputsSR, 0xC0, 0x66, 0x00},
    {OutputsSR, 0x00, 0x68, 0x0B},
    {OutputsSR, 0x00, 0x69, 0xE2},
    {OutputsSR, 0x00, 0x6A, 0xE1},
    {OutputsSR, 0x00, 0x6B, 0x0B},
    {OutputsSR, 0x00, 0x6C, 0xE2},
    {OutputsSR, 0xF0, 0x6D, 0x03},
    {OutputsSR, 0x88, 0x6E, 0x12},
    {OutputsSR, 0x88, 0x6F, 0x11},
    {OutputsSR, 0xF0, SR_70_TV_CONTROL, 0x05},
    {OutputsSR, 0xC0, SR_71_TV_FILTER, 0x39},
    {OutputsSR, 0x00, SR_72_TV_PICTURE, 0xFC},
    {OutputsSR, 0xFC, SR_73_TV_SHARPNESS, 0x00},
    {OutputsSR, 0x00, 0x7B, 0x81},
    {OutputsSR, 0x00, 0x7C, 0x1B},
    {OutputsSR, 0xF0, SR_7D_TV_LEVEL, 0x03},
    {OutputsSR, 0xC0, 0x7F, 0x0C},
    {OutputsSR, 0x00, SR_80_TV_CONTRAST, 0x29},
    {OutputsSR, 0x00, 0x81, 0x51},
    {OutputsSR, 0x00, 0x82, 0x0F},
    {OutputsSR, 0x00, SR_83_TV_COLOUR_MATRIX, 0xEA},
    {OutputsSR, 0x00, 0x84, 0xD4},
    {OutputsSR, 0x00, 0x85, 0x44},
    {OutputsSR, 0x00, 0x86, 0x44},
    {OutputsSR, 0x00, 0x87, 0xC8},
    {OutputsSR, 0x00, 0x88, 0xF6},
    {OutputsSR, 0xF8, SR_89_TV_TAP_2, 0x20},
    {OutputsSR, 0x00, 0x8A, 0x80},
    {OutputsSR, 0x00, SR_8E_TV_SIGNS, 0x98},
    {OutputsSR, 0x80, SR_8F_TV_BRIGHTNESS, 0x40},
    {OutputsSR, 0x00, 0xA0, 0x1A},
    {OutputsSR, 0x00, 0xA1, 0xFC},
    {OutputsSR, 0x03, 0xA2, 0x08},
    {OutputsSR, 0x00, 0xA3, 0xFC},
    {OutputsSR, 0x00, 0xA4, 0xFC},
    {OutputsSR, 0x00, 0xA5, 0x2C},
    {OutputsSR, 0x03, 0xA6, 0x54},
    {OutputsSR, 0x00, 0xA7, 0xD0},
    {OutputsSR, 0x17, SR_A8_TV_COEFFICIENT_BANK, 0x00},
    {OutputsSR, 0xC0, 0xAC, 0x3D},
    {OutputsSR, 0x00, 0xA9, 0x00},
    {OutputsSR, 0x18, 0xAA, 0x62},
    {OutputsSR, 0xC0, 0xAB, 0x02},
    {OutputsSR, 0x00, 0xE4, 0xCF},
    {OutputsSR, 0xF8, 0xE5, 0x02},
};
static_assert(std::size(kHdtv480) == 55);

// The 1280 x 720 timing. SR61 = 0x9F is 160 characters of 8 pixels less 1, and SR68 with SR6E
// gives 0x2EC = 748, a total of 750 lines. SRE0 holds the low seven bits and SRE1 the rest of the
// line length times five: 0x40 * 128 + 0x3A = 8250 = 1650 * 5.
constexpr CBIOS_REG_ENTRY kHdtv720[] = {
    {OutputsSR, 0xFE, SR_01_CLOCKING_MODE, 0x01},
    {OutputsSR, 0xFE, SR_19_DAC_POWER_DOWN, 0x00},
    {OutputsSR, 0x7F, SR_1B_DISPLAY_MODE, 0x80},
    {OutputsSR, 0x8F, SR_27_ENCODER_CLOCK, 0x70},
    {OutputsSR, 0x00, 0x60, 0xC9},
    {OutputsSR, 0x00, 0x61, 0x9F},
    {OutputsSR, 0x00, 0x62, 0xA1},
    {OutputsSR, 0xE0, 0x63, 0x07},
    {OutputsSR, 0x00, 0x64, 0xA8},
    {OutputsSR, 0x60, 0x65, 0x10},
    {OutputsSR, 0xC0, 0x66, 0x00},
    {OutputsSR, 0x00, 0x68, 0xEC},
    {OutputsSR, 0x00, 0x69, 0xCF},
    {OutputsSR, 0x00, 0x6A, 0xD0},
    {OutputsSR, 0x00, 0x6B, 0xE9},
    {OutputsSR, 0x00, 0x6C, 0xD4},
    {OutputsSR, 0xF0, 0x6D, 0x07},
    {OutputsSR, 0x88, 0x6E, 0x22},
    {OutputsSR, 0x88, 0x6F, 0x22},
    {OutputsSR, 0xF0, SR_70_TV_CONTROL, 0x09},
    {OutputsSR, 0xC0, SR_71_TV_FILTER, 0x20},
    {OutputsSR, 0x00, SR_72_TV_PICTURE, 0xFC},
    {OutputsSR, 0xFC, SR_73_TV_SHARPNESS, 0x00},
    {OutputsSR, 0x00, 0x7B, 0x81},
    {OutputsSR, 0x00, 0x7C, 0x1B},
    {OutputsSR, 0xF0, SR_7D_TV_LEVEL, 0x03},
    {OutputsSR, 0xC0, 0x7F, 0x0C},
    {OutputsSR, 0x00, SR_80_TV_CONTRAST, 0x1D},
    {OutputsSR, 0x00, 0x81, 0x60},
    {OutputsSR, 0x00, 0x82, 0x0C},
    {OutputsSR, 0x00, SR_83_TV_COLOUR_MATRIX, 0xF1},
    {OutputsSR, 0x00, 0x84, 0xCB},
    {OutputsSR, 0x00, 0x85, 0x45},
    {OutputsSR, 0x00, 0x86, 0x45},
    {OutputsSR, 0x00, 0x87, 0xC3},
    {OutputsSR, 0x00, 0x88, 0xF8},
    {OutputsSR, 0xF8, SR_89_TV_TAP_2, 0x01},
    {OutputsSR, 0x00, 0x8A, 0x29},
    {OutputsSR, 0x00, SR_8E_TV_SIGNS, 0x98},
    {OutputsSR, 0x80, SR_8F_TV_BRIGHTNESS, 0x40},
    {OutputsSR, 0x00, 0xA0, 0x1A},
    {OutputsSR, 0x00, 0xA1, 0xFC},
    {OutputsSR, 0x03, 0xA2, 0x00},
    {OutputsSR, 0x00, 0xA3, 0xFC},
    {OutputsSR, 0x00, 0xA4, 0xFC},
    {OutputsSR, 0x00, 0xA5, 0x2C},
    {OutputsSR, 0x03, 0xA6, 0x54},
    {OutputsSR, 0x00, 0xA7, 0xD0},
    {OutputsSR, 0x17, SR_A8_TV_COEFFICIENT_BANK, 0x00},
    {OutputsSR, 0x00, 0xA9, 0x00},
    {OutputsSR, 0x18, 0xAA, 0x00},
    {OutputsSR, 0xC0, 0xAC, 0x3E},
    {OutputsSR, 0x80, 0xE0, 0x3A},
    {OutputsSR, 0x80, 0xE1, 0x40},
    {OutputsSR, 0x00, 0xE4, 0xFF},
    {OutputsSR, 0xF8, 0xE5, 0x04},
};
static_assert(std::size(kHdtv720) == 56);

// Shared by both 1080-line formats; HdtvOutputWith sets SR70 bit 0 afterwards for format 0. SR60
// with SR66 bit 0 gives 0x10E = 270, and (270 + 5) * 8 = 2200 pixels per line. The half line of
// 1100 pixels (0x44C) stands twice, in SRE3:SRE2 and in SR7D:SR7E, the second place being the one
// WriteHdmiLine fills for interlaced formats.
constexpr CBIOS_REG_ENTRY kHdtv1080[] = {
    {OutputsSR, 0xFE, SR_01_CLOCKING_MODE, 0x01},
    {OutputsSR, 0xFE, SR_19_DAC_POWER_DOWN, 0x00},
    {OutputsSR, 0x7F, SR_1B_DISPLAY_MODE, 0x80},
    {OutputsSR, 0x8F, SR_27_ENCODER_CLOCK, 0x70},
    {OutputsSR, 0x00, 0x60, 0x0E},
    {OutputsSR, 0x00, 0x61, 0xEF},
    {OutputsSR, 0x00, 0x62, 0xF1},
    {OutputsSR, 0xE0, 0x63, 0x0C},
    {OutputsSR, 0x00, 0x64, 0xF5},
    {OutputsSR, 0x60, 0x65, 0x0D},
    {OutputsSR, 0xC0, 0x66, 0x01},
    {OutputsSR, 0x00, 0x68, 0x63},
    {OutputsSR, 0x00, 0x69, 0x37},
    {OutputsSR, 0x00, 0x6A, 0x38},
    {OutputsSR, 0x00, 0x6B, 0x61},
    {OutputsSR, 0x00, 0x6C, 0x3B},
    {OutputsSR, 0xF0, 0x6D, 0x09},
    {OutputsSR, 0x88, 0x6E, 0x44},
    {OutputsSR, 0x88, 0x6F, 0x44},
    {OutputsSR, 0xD0, SR_70_TV_CONTROL, 0x22},
    {OutputsSR, 0xC0, SR_71_TV_FILTER, 0x24},
    {OutputsSR, 0x00, SR_72_TV_PICTURE, 0xFC},
    {OutputsSR, 0xFC, SR_73_TV_SHARPNESS, 0x00},
    {OutputsSR, 0x00, 0x7B, 0x81},
    {OutputsSR, 0x00, 0x7C, 0x1B},
    {OutputsSR, 0xF0, SR_7D_TV_LEVEL, 0x04},
    {OutputsSR, 0x00, SR_7E_TV_TAP_1, 0x4C},
    {OutputsSR, 0xC0, 0x7F, 0x0C},
    {OutputsSR, 0x00, SR_80_TV_CONTRAST, 0x1D},
    {OutputsSR, 0x00, 0x81, 0x60},
    {OutputsSR, 0x00, 0x82, 0x0C},
    {OutputsSR, 0x00, SR_83_TV_COLOUR_MATRIX, 0xF1},
    {OutputsSR, 0x00, 0x84, 0xCB},
    {OutputsSR, 0x00, 0x85, 0x45},
    {OutputsSR, 0x00, 0x86, 0x45},
    {OutputsSR, 0x00, 0x87, 0xC3},
    {OutputsSR, 0x00, 0x88, 0xF8},
    {OutputsSR, 0xF8, SR_89_TV_TAP_2, 0x00},
    {OutputsSR, 0x00, 0x8A, 0xE7},
    {OutputsSR, 0x00, SR_8E_TV_SIGNS, 0x98},
    {OutputsSR, 0x80, SR_8F_TV_BRIGHTNESS, 0x40},
    {OutputsSR, 0x00, 0xA0, 0x15},
    {OutputsSR, 0x00, 0xA1, 0xFC},
    {OutputsSR, 0x03, 0xA2, 0x00},
    {OutputsSR, 0x00, 0xA3, 0xFC},
    {OutputsSR, 0x00, 0xA4, 0xFC},
    {OutputsSR, 0x00, 0xA5, 0xEC},
    {OutputsSR, 0x03, 0xA6, 0x5C},
    {OutputsSR, 0x00, 0xA7, 0x1C},
    {OutputsSR, 0x17, SR_A8_TV_COEFFICIENT_BANK, 0x00},
    {OutputsSR, 0x00, 0xA9, 0x80},
    {OutputsSR, 0x18, 0xAA, 0x04},
    {OutputsSR, 0xC0, 0xAB, 0x00},
    {OutputsSR, 0xC0, 0xAC, 0x37},
    {OutputsSR, 0x80, 0xE0, 0x78},
    {OutputsSR, 0x80, 0xE1, 0x55},
    {OutputsSR, 0x00, 0xE2, 0x4C},
    {OutputsSR, 0xF8, 0xE3, 0x04},
    {OutputsSR, 0x00, 0xE4, 0x7F},
    {OutputsSR, 0xF8, 0xE5, 0x07},
};
static_assert(std::size(kHdtv1080) == 60);

// Unlike the HDTV tables this one has no SR60-SR6F, SR70 or SRE0-SRE5 rows: the HDMI timing step
// writes those from the CEA table or the EDID. It must be loaded before that step, which also
// replaces SRA7 and the low four bits of SRA0 with the sync widths of the format.
constexpr CBIOS_REG_ENTRY kHdmiEncoder[] = {
    {OutputsSR, 0xFE, SR_01_CLOCKING_MODE, 0x01},
    {OutputsSR, 0xFE, SR_19_DAC_POWER_DOWN, 0x00},
    {OutputsSR, 0x7F, SR_1B_DISPLAY_MODE, 0x80},
    {OutputsSR, 0x8F, SR_27_ENCODER_CLOCK, 0x70},
    {OutputsSR, 0xC0, SR_71_TV_FILTER, 0x20},
    {OutputsSR, 0x00, SR_72_TV_PICTURE, 0xFC},
    {OutputsSR, 0xFC, SR_73_TV_SHARPNESS, 0x00},
    {OutputsSR, 0x00, 0x7B, 0x81},
    {OutputsSR, 0x00, 0x7C, 0x1B},
    {OutputsSR, 0xF0, SR_7D_TV_LEVEL, 0x03},
    {OutputsSR, 0xC0, 0x7F, 0x0C},
    {OutputsSR, 0x00, SR_80_TV_CONTRAST, 0x1D},
    {OutputsSR, 0x00, 0x81, 0x60},
    {OutputsSR, 0x00, 0x82, 0x0C},
    {OutputsSR, 0x00, SR_83_TV_COLOUR_MATRIX, 0xF1},
    {OutputsSR, 0x00, 0x84, 0xCB},
    {OutputsSR, 0x00, 0x85, 0x45},
    {OutputsSR, 0x00, 0x86, 0x45},
    {OutputsSR, 0x00, 0x87, 0xC3},
    {OutputsSR, 0x00, 0x88, 0xF8},
    {OutputsSR, 0x00, SR_8E_TV_SIGNS, 0x98},
    {OutputsSR, 0x80, SR_8F_TV_BRIGHTNESS, 0x40},
    {OutputsSR, 0x00, 0xA0, 0x15},
    {OutputsSR, 0x00, 0xA1, 0xFC},
    {OutputsSR, 0x03, 0xA2, 0x00},
    {OutputsSR, 0x00, 0xA3, 0xFC},
    {OutputsSR, 0x00, 0xA4, 0xFC},
    {OutputsSR, 0x00, 0xA5, 0xEC},
    {OutputsSR, 0x03, 0xA6, 0x5C},
    {OutputsSR, 0x00, 0xA7, 0x1C},
    {OutputsSR, 0x17, SR_A8_TV_COEFFICIENT_BANK, 0x00},
    {OutputsSR, 0x00, 0xA9, 0x80},
    {OutputsSR, 0x18, 0xAA, 0x04},
    {OutputsSR, 0xC0, 0xAB, 0x00},
    {OutputsSR, 0xC0, 0xAC, 0x37},
};
static_assert(std::size(kHdmiEncoder) == 35);

// Loaded before the TV timing row, so the row wins where both name a register, as with SR70, SR9D
// and SREB. SRA0, SRA2 and SRA4-SRA7 are not in the row's list and keep the values given here.
constexpr CBIOS_REG_ENTRY kTvEncoderEntry[] = {
    {OutputsSR, 0xFE, SR_01_CLOCKING_MODE, 0x01},
    {OutputsSR, 0x8F, SR_27_ENCODER_CLOCK, 0x30},
    {OutputsSR, 0x02, SR_70_TV_CONTROL, 0x79},
    {OutputsSR, 0x88, 0x9C, 0x01},
    {OutputsSR, 0xFC, SR_9D_TV_FILTERS, 0x00},
    {OutputsSR, 0x00, 0xA0, 0x00},
    {OutputsSR, 0x00, 0xA2, 0x00},
    {OutputsSR, 0x00, 0xA4, 0x00},
    {OutputsSR, 0x00, 0xA5, 0x00},
    {OutputsSR, 0x00, 0xA6, 0x00},
    {OutputsSR, 0x00, 0xA7, 0x80},
    {OutputsSR, 0xC0, 0xAB, 0x00},
    {OutputsSR, 0x00, 0xAC, 0x00},
    {OutputsSR, 0x00, 0xAD, 0x00},
    {OutputsSR, 0x00, 0xAE, 0x00},
    {OutputsSR, 0x00, 0xAF, 0x08},
    {OutputsSR, 0x7F, SR_DE_TV_SCALE_HIGH, 0x80},
    {OutputsSR, 0xF7, SR_EB_TV_LUMA, 0x08},
    {OutputsSR, 0x77, 0xEC, 0x00},
    {OutputsSR, 0x3F, 0xEE, 0x00},
};
static_assert(std::size(kTvEncoderEntry) == 20);

// The TV mode tables of the 720-wide output codes, loaded with the display controller's table loader: class 5
// writes the controller's own CRTC, class 0 plain CRs, class 1 SRs.
constexpr CBIOS_REG_ENTRY kTvCode32[] = {{CR_OF_IGA, 0x00, CR_01_HORIZONTAL_DISPLAY_END, 0x59},
                                         {CR_OF_IGA, 0xBD, CR_07_OVERFLOW, 0x40},
                                         {CR_OF_IGA, 0x00, CR_12_VERTICAL_DISPLAY_END, 0x3F},
                                         {CR_OF_IGA, 0xFD, CR_5E_VERTICAL_OVERFLOW, 0x00},
                                         {OutputsCR, 0xF0, 0xEA, 0x08},
                                         {OutputsSR, 0x8F, SR_71_TV_FILTER, 0x30},
                                         {OutputsSR, 0x00, SR_74_TV_WIDTH, 0x20},
                                         {OutputsSR, 0x00, SR_7E_TV_TAP_1, 0x2E},
                                         {OutputsSR, 0xC0, SR_89_TV_TAP_2, 0x18},
                                         {OutputsSR, 0x00, 0x8A, 0xCC}};
// Equal to code 32 except for CR12. CR07 supplies bit 9 of the vertical display end (bit 6 set)
// and clears bit 8 (bit 1), so 0x1B means 0x21B = 539, or 540 lines, where code 32's 0x3F gives
// 0x23F = 575, or 576 lines.
constexpr CBIOS_REG_ENTRY kTvCode33[] = {{CR_OF_IGA, 0x00, CR_01_HORIZONTAL_DISPLAY_END, 0x59},
                                         {CR_OF_IGA, 0xBD, CR_07_OVERFLOW, 0x40},
                                         {CR_OF_IGA, 0x00, CR_12_VERTICAL_DISPLAY_END, 0x1B},
                                         {CR_OF_IGA, 0xFD, CR_5E_VERTICAL_OVERFLOW, 0x00},
                                         {OutputsCR, 0xF0, 0xEA, 0x08},
                                         {OutputsSR, 0x8F, SR_71_TV_FILTER, 0x30},
                                         {OutputsSR, 0x00, SR_74_TV_WIDTH, 0x20},
                                         {OutputsSR, 0x00, SR_7E_TV_TAP_1, 0x2E},
                                         {OutputsSR, 0xC0, SR_89_TV_TAP_2, 0x18},
                                         {OutputsSR, 0x00, 0x8A, 0xCC}};
// Display end 0x239 = 569, or 570 lines. This code and the two after it also replace CRE1, CRE2,
// CRE4 and the low five bits of CRE5, which the TV timing row has written before, so the table has
// to be loaded after the row.
constexpr CBIOS_REG_ENTRY kTvCode34[] = {{CR_OF_IGA, 0x00, CR_01_HORIZONTAL_DISPLAY_END, 0x59},
                                         {CR_OF_IGA, 0xBD, CR_07_OVERFLOW, 0x40},
                                         {CR_OF_IGA, 0x00, CR_12_VERTICAL_DISPLAY_END, 0x39},
                                         {CR_OF_IGA, 0xFD, CR_5E_VERTICAL_OVERFLOW, 0x00},
                                         {CR_OF_IGA, 0x7F, 0x90, 0x00},
                                         {OutputsCR, 0x00, 0xE1, 0x59},
                                         {OutputsCR, 0x00, 0xE2, 0x5A},
                                         {OutputsCR, 0x00, 0xE4, 0x5B},
                                         {OutputsCR, 0xE0, 0xE5, 0x04},
                                         {OutputsSR, 0x8F, SR_71_TV_FILTER, 0x20},
                                         {OutputsSR, 0x00, SR_74_TV_WIDTH, 0xD0},
                                         {OutputsSR, 0x00, SR_89_TV_TAP_2, 0x2C},
                                         {OutputsSR, 0x00, 0x8A, 0x70},
                                         {OutputsSR, 0x00, 0x91, 0xD0}};
// 576 lines again, and the one table of the five that also moves the end of horizontal blanking
// (the low five bits of CR03).
constexpr CBIOS_REG_ENTRY kTvCode35[] = {{CR_OF_IGA, 0x00, CR_01_HORIZONTAL_DISPLAY_END, 0x59},
                                         {CR_OF_IGA, 0xE0, CR_03_END_HORIZONTAL_BLANKING, 0x08},
                                         {CR_OF_IGA, 0xBD, CR_07_OVERFLOW, 0x40},
                                         {CR_OF_IGA, 0x00, CR_12_VERTICAL_DISPLAY_END, 0x3F},
                                         {CR_OF_IGA, 0xFD, CR_5E_VERTICAL_OVERFLOW, 0x00},
                                         {CR_OF_IGA, 0x7F, 0x90, 0x00},
                                         {OutputsCR, 0x00, 0xE1, 0x59},
                                         {OutputsCR, 0x00, 0xE2, 0x5A},
                                         {OutputsCR, 0x00, 0xE4, 0x5B},
                                         {OutputsCR, 0xE0, 0xE5, 0x0A},
                                         {OutputsSR, 0x8F, SR_71_TV_FILTER, 0x20},
                                         {OutputsSR, 0x00, SR_74_TV_WIDTH, 0xD0},
                                         {OutputsSR, 0x00, SR_89_TV_TAP_2, 0x22},
                                         {OutputsSR, 0x00, 0x8A, 0x80},
                                         {OutputsSR, 0x00, 0x91, 0xD0}};
// Like code 34 with 570 lines, but with CRE5 = 0x0A as in code 35, and with the top two bits of
// SR89 kept.
constexpr CBIOS_REG_ENTRY kTvCode36[] = {{CR_OF_IGA, 0x00, CR_01_HORIZONTAL_DISPLAY_END, 0x59},
                                         {CR_OF_IGA, 0xBD, CR_07_OVERFLOW, 0x40},
                                         {CR_OF_IGA, 0x00, CR_12_VERTICAL_DISPLAY_END, 0x39},
                                         {CR_OF_IGA, 0xFD, CR_5E_VERTICAL_OVERFLOW, 0x00},
                                         {CR_OF_IGA, 0x7F, 0x90, 0x00},
                                         {OutputsCR, 0x00, 0xE1, 0x59},
                                         {OutputsCR, 0x00, 0xE2, 0x5A},
                                         {OutputsCR, 0x00, 0xE4, 0x5B},
                                         {OutputsCR, 0xE0, 0xE5, 0x0A},
                                         {OutputsSR, 0x8F, SR_71_TV_FILTER, 0x20},
                                         {OutputsSR, 0x00, SR_74_TV_WIDTH, 0xD0},
                                         {OutputsSR, 0xC0, SR_89_TV_TAP_2, 0x20},
                                         {OutputsSR, 0x00, 0x8A, 0x80},
                                         {OutputsSR, 0x00, 0x91, 0xD0}};

// Where the 66 values of a TV timing row go, with the bits each keeps.
struct TvRegister {
    UCHAR Class; // CR or SR; SR2A is written whole
    UCHAR Index;
    // Bits set here survive from the register. WriteTvRow also strips them from the row's value,
    // so a row cannot disturb them.
    UCHAR Keep;
};
// The position is the link to the data: entry i takes Values[i] of the timing row, so the order
// cannot change without changing the rows. The last three entries select a bank through SR2A,
// write CRFE there and write SR2A once more, which leaves the bank to the row's last value.
constexpr TvRegister kTvRowRegisters[] = {
    {OutputsSR, 0x70, 0xFD}, {OutputsSR, 0x71, 0x88}, {OutputsSR, 0x74, 0x00}, {OutputsSR, 0x78, 0x00},
    {OutputsSR, 0x79, 0x00}, {OutputsSR, 0x7A, 0x00}, {OutputsSR, 0x7B, 0x00}, {OutputsSR, 0x7C, 0x00},
    {OutputsSR, 0x7D, 0x00}, {OutputsSR, 0x7E, 0x00}, {OutputsSR, 0x7F, 0x00}, {OutputsSR, 0xA8, 0x10},
    {OutputsSR, 0xAA, 0x18}, {OutputsSR, 0x89, 0x00}, {OutputsSR, 0x8A, 0x00}, {OutputsSR, 0x90, 0x00},
    {OutputsSR, 0x91, 0x00}, {OutputsSR, 0x92, 0x00}, {OutputsSR, 0x9D, 0x00}, {OutputsSR, 0x9E, 0x00},
    {OutputsSR, 0xB0, 0x00}, {OutputsSR, 0xB1, 0x00}, {OutputsSR, 0xB2, 0x00}, {OutputsSR, 0xB3, 0x00},
    {OutputsSR, 0xB4, 0x00}, {OutputsSR, 0xB5, 0x00}, {OutputsSR, 0xB6, 0x00}, {OutputsSR, 0xB7, 0x00},
    {OutputsSR, 0xB8, 0x00}, {OutputsSR, 0xB9, 0x00}, {OutputsSR, 0xBA, 0x00}, {OutputsSR, 0xBF, 0x00},
    {OutputsSR, 0xE0, 0x00}, {OutputsSR, 0xE1, 0x00}, {OutputsSR, 0xE2, 0x00}, {OutputsSR, 0xE3, 0x00},
    {OutputsSR, 0xE4, 0x00}, {OutputsSR, 0xE5, 0x00}, {OutputsSR, 0xE6, 0x00}, {OutputsSR, 0xE7, 0x00},
    {OutputsSR, 0xE8, 0x00}, {OutputsSR, 0xE9, 0x00}, {OutputsSR, 0xEA, 0x00}, {OutputsSR, 0xEB, 0x88},
    {OutputsSR, 0xEC, 0x88}, {OutputsSR, 0xED, 0x8F}, {OutputsSR, 0xEE, 0xC0}, {OutputsSR, 0xEF, 0x88},
    {OutputsCR, 0xE0, 0x00}, {OutputsCR, 0xE1, 0x00}, {OutputsCR, 0xE2, 0x00}, {OutputsCR, 0xE3, 0xE0},
    {OutputsCR, 0xE4, 0x00}, {OutputsCR, 0xE5, 0x00}, {OutputsCR, 0xE6, 0xC0}, {OutputsCR, 0xE8, 0x00},
    {OutputsCR, 0xE9, 0x00}, {OutputsCR, 0xEA, 0xF0}, {OutputsCR, 0xEB, 0x00}, {OutputsCR, 0xEC, 0x00},
    {OutputsCR, 0xED, 0x00}, {OutputsCR, 0xEE, 0x00}, {OutputsCR, 0xEF, 0x00}, {OutputsSR, 0x2A, 0x00},
    {OutputsCR, 0xFE, 0x00}, {OutputsSR, 0x2A, 0x00}};
static_assert(std::size(kTvRowRegisters) == 66);

// Back-end B's list: A's without SR74 and without the closing SR2A/CRFE/SR2A bracket, with its own masks.
constexpr TvRegister kTvRowRegistersB[] = {
    {OutputsSR, 0x70, 0xFD}, {OutputsSR, 0x71, 0x88}, {OutputsSR, 0x78, 0x00}, {OutputsSR, 0x79, 0x00},
    {OutputsSR, 0x7A, 0x00}, {OutputsSR, 0x7B, 0x00}, {OutputsSR, 0x7C, 0x00}, {OutputsSR, 0x7D, 0x08},
    {OutputsSR, 0x7E, 0x00}, {OutputsSR, 0x7F, 0x00}, {OutputsSR, 0xA8, 0x17}, {OutputsSR, 0xAA, 0x18},
    {OutputsSR, 0x89, 0xC0}, {OutputsSR, 0x8A, 0x00}, {OutputsSR, 0x90, 0x00}, {OutputsSR, 0x91, 0x00},
    {OutputsSR, 0x92, 0x00}, {OutputsSR, 0x9D, 0x38}, {OutputsSR, 0x9E, 0x00}, {OutputsSR, 0xB0, 0x00},
    {OutputsSR, 0xB1, 0x00}, {OutputsSR, 0xB2, 0x00}, {OutputsSR, 0xB3, 0x00}, {OutputsSR, 0xB4, 0x00},
    {OutputsSR, 0xB5, 0x00}, {OutputsSR, 0xB6, 0x00}, {OutputsSR, 0xB7, 0x00}, {OutputsSR, 0xB8, 0x00},
    {OutputsSR, 0xB9, 0x00}, {OutputsSR, 0xBA, 0x00}, {OutputsSR, 0xBF, 0x00}, {OutputsSR, 0xE0, 0x00},
    {OutputsSR, 0xE1, 0x00}, {OutputsSR, 0xE2, 0x00}, {OutputsSR, 0xE3, 0x00}, {OutputsSR, 0xE4, 0x00},
    {OutputsSR, 0xE5, 0x00}, {OutputsSR, 0xE6, 0x00}, {OutputsSR, 0xE7, 0x00}, {OutputsSR, 0xE8, 0x00},
    {OutputsSR, 0xE9, 0x00}, {OutputsSR, 0xEA, 0x00}, {OutputsSR, 0xEB, 0x88}, {OutputsSR, 0xEC, 0x88},
    {OutputsSR, 0xED, 0x8F}, {OutputsSR, 0xEE, 0x88}, {OutputsSR, 0xEF, 0x88}, {OutputsCR, 0xE0, 0x00},
    {OutputsCR, 0xE1, 0x00}, {OutputsCR, 0xE2, 0x00}, {OutputsCR, 0xE3, 0xE0}, {OutputsCR, 0xE4, 0x00},
    {OutputsCR, 0xE5, 0x00}, {OutputsCR, 0xE6, 0xC0}, {OutputsCR, 0xE8, 0x00}, {OutputsCR, 0xE9, 0x00},
    {OutputsCR, 0xEA, 0xF0}, {OutputsCR, 0xEB, 0x00}, {OutputsCR, 0xEC, 0x00}, {OutputsCR, 0xED, 0x00},
    {OutputsCR, 0xEE, 0x00}, {OutputsCR, 0xEF, 0x00}};
static_assert(std::size(kTvRowRegistersB) == 62);

// TV subcarrier rows: SR7B, SR7C, SR7D, SR7F, SRA8, SRAA.
constexpr UCHAR kSubcarrier[6][6] = {{0x0A, 0x9C, 0x00, 0x2C, 0xA0, 0x00}, {0xA8, 0xD2, 0x00, 0x07, 0xE0, 0x00},
                                     {0x61, 0xE7, 0xB0, 0x0C, 0x00, 0x20}, {0xA1, 0xD3, 0x60, 0x30, 0xC0, 0x00},
                                     {0xC8, 0x05, 0x20, 0x1A, 0x00, 0x20}, {0x58, 0x4F, 0xE0, 0x33, 0x40, 0x20}};

// The colour rows of the TV standards' groups: SR80-SR88, SR8E, SR8F (SR8F keeps bit 7).
constexpr UCHAR kPalColour[11] = {0x57, 0x9F, 0x24, 0xE4, 0x40, 0xDC, 0xCC, 0x94, 0xA0, 0xF0, 0x00};
// The last two bytes skip to SR8E and SR8F; see WriteColourRow. This row serves TV systems 0 and
// 1, the PAL row systems 2 and 3.
constexpr UCHAR kNtscColour[11] = {0x50, 0x93, 0x27, 0xCD, 0x52, 0xE4, 0xCC, 0xA6, 0x90, 0xF0, 0x00};

// The digital timing generator.
constexpr CBIOS_REG_FIELD F(UCHAR index, UCHAR mask) {
    // The class is the plain SR class, so a field list reaches the first or the second
    // controller's generator according to SR2A bit 0 at the time of the write.
    return {OutputsSR, mask, index, 0};
}
// The lists carry no count; the field writer stops at this entry, so each list must end with it.
constexpr CBIOS_REG_FIELD kOutputsEnd{CBIOS_REG_FIELD_END, 0, 0, 0};
// A list takes the value's bits from the lowest up: bits 0-7 go to SR60 and bit 8 to SR66 bit 0.
// For 270 = 0x10E that is SR60 = 0x0E and SR66 bit 0 = 1, the same bytes as in the 1080 table.
constexpr CBIOS_REG_FIELD kHTotal[] = {F(0x60, 0xFF), F(0x66, 0x01), kOutputsEnd};
constexpr CBIOS_REG_FIELD kHDisplayEnd[] = {F(0x61, 0xFF), F(0x66, 0x02), kOutputsEnd};
constexpr CBIOS_REG_FIELD kHBlankStart[] = {F(0x62, 0xFF), F(0x66, 0x04), kOutputsEnd};
// Seven bits in three pieces: bits 0-4 in SR63, bit 5 in SR65 bit 7 and bit 6 in SR66 bit 3.
// DigitalFromDescriptor sets bit 6 for long blanking by adding 0x40.
constexpr CBIOS_REG_FIELD kHBlankEnd[] = {F(0x63, 0x1F), F(0x65, 0x80), F(0x66, 0x08), kOutputsEnd};
constexpr CBIOS_REG_FIELD kHSyncStart[] = {F(0x64, 0xFF), F(0x66, 0x10), kOutputsEnd};
// Only five bits are held, so the end of the pulse is known modulo 32 characters and a sync pulse
// has to be shorter than that.
constexpr CBIOS_REG_FIELD kHSyncEnd[] = {F(0x65, 0x1F), kOutputsEnd};
// Eleven bits, the upper three in SR6E bits 0-2; the display end shares SR6E in bits 4-6. The
// masks keep the two fields from overwriting each other.
constexpr CBIOS_REG_FIELD kVTotal[] = {F(0x68, 0xFF), F(0x6E, 0x07), kOutputsEnd};
constexpr CBIOS_REG_FIELD kVDisplayEnd[] = {F(0x69, 0xFF), F(0x6E, 0x70), kOutputsEnd};
constexpr CBIOS_REG_FIELD kVBlankStart[] = {F(0x6A, 0xFF), F(0x6F, 0x07), kOutputsEnd};
constexpr CBIOS_REG_FIELD kVBlankEnd[] = {F(0x6B, 0xFF), kOutputsEnd};
constexpr CBIOS_REG_FIELD kVSyncStart[] = {F(0x6C, 0xFF), F(0x6F, 0x70), kOutputsEnd};
// Four bits, so the vertical sync end is known modulo 16 lines.
constexpr CBIOS_REG_FIELD kVSyncEnd[] = {F(0x6D, 0x0F), kOutputsEnd};
// The split is seven bits, then eight: 2200 * 5 = 11000 leaves 0x78 for SRE0 and 0x55 for SRE1.
constexpr CBIOS_REG_FIELD kLineX5[] = {F(0xE0, 0x7F), F(0xE1, 0xFF), kOutputsEnd};
constexpr CBIOS_REG_FIELD kHalfLine[] = {F(0xE2, 0xFF), F(0xE3, 0x07), kOutputsEnd};
constexpr CBIOS_REG_FIELD kActiveWidth[] = {F(0xE4, 0xFF), F(0xE5, 0x07), kOutputsEnd};
// The upper three bits lie in SR7D, whose low four bits TvOutputWith reads back as a level.
constexpr CBIOS_REG_FIELD kInterlaceHalfLine[] = {F(0x7E, 0xFF), F(0x7D, 0x07), kOutputsEnd};
constexpr CBIOS_REG_FIELD kActiveStart[] = {F(0x8A, 0xFF), F(0x89, 0x07), kOutputsEnd};
// Filled by position, so the order must follow the members of CBIOS_DIGITAL_FIELDS.
constexpr CBIOS_DIGITAL_FIELDS kFields{kHTotal, kHDisplayEnd, kHBlankStart, kHBlankEnd,         kHSyncStart, kHSyncEnd,
                                       kVTotal, kVDisplayEnd, kVBlankStart, kVBlankEnd,         kVSyncStart, kVSyncEnd,
                                       kLineX5, kHalfLine,    kActiveWidth, kInterlaceHalfLine, kActiveStart};

// Active-start constants of the CEA formats 1 to 36.
constexpr USHORT kHdmiStart[CBIOS_CEA_FORMAT_COUNT] = {144, 122, 122, 260, 192, 122, 122, 122, 122, 122, 122, 122,
                                                       122, 122, 122, 192, 132, 132, 260, 192, 132, 132, 132, 132,
                                                       132, 132, 132, 132, 132, 132, 192, 192, 192, 192, 0,   0};

// Registers and values.
constexpr UCHAR kSr2ASecondSr = 0x01;
// CRA2 bit 0 is cleared at the start of each DVI timing step and set only when the sink's native
// timing stands in for the requested mode. The same step reads it back to choose the scaler
// setting.
constexpr UCHAR kCrA2Scaled = 0x01;
// While this bit is set, CbiosSetTvSubcarrier writes nothing.
constexpr UCHAR kCrA2NoSubcarrier = 0x04;
// When this bit of CRC3 is set, the TV and HDTV paths clear SR19 bit 5.
constexpr UCHAR kCrC3FromFirstDac = 0x80;
// Modes narrower than this, such as 320 pixels, get the doubling steps on the analog outputs.
constexpr USHORT kOutputsNarrowWidth = 640;
// The panel runs at this rate whatever the request asks for, and so does the second analog monitor
// on IGA 0.
constexpr UCHAR kPanelRefresh = 60;
constexpr UCHAR kTvRefresh = 60;
// 0x13 is the last standard VGA mode number. The TV path gives modes up to it no scaler row and
// none of the tables for codes 32 to 36.
constexpr UCHAR kLastVgaModeNumber = 0x13;
// The HDMI packet-control register's pixel repetition codes.
constexpr ULONG kPixelsOnce = 0, kPixelsTwice = 1, kPixelsFourTimes = 2;
// Internal modes below this are looked up by number for a DVI; the others are taken from the
// request's mode row.
constexpr UCHAR kDviModeByNumberBelow = 0x0D;
constexpr ULONG kClock1080 = 1485000; // 100 Hz units
// 742500 units are 74.25 MHz, which is 1650 * 750 pixels at 60 Hz; 1485000 is 2200 * 1125 at 60
// Hz.
constexpr ULONG kClock720 = 742500;
constexpr ULONG kClock480 = 270000;

// Refresh registers of the DVI indexes.
constexpr UCHAR kDviRefreshCr[4] = {0xA7, 0xAE, 0x00, 0xCB};
// CRC3 bits that mark a mode narrower than the sink's native width. Entry 2 is empty here, in
// kDviRefreshCr and in kDviSinkRecord alike.
constexpr UCHAR kDviNarrowBit[4] = {0x40, 0x20, 0x00, 0x10};
// DviOutputWith indexes the Sinks array with this value directly, so only an index with a record
// may reach it; -1 marks the one without.
constexpr int kDviSinkRecord[4] = {0, 1, -1, 2};
// The fixed eight bytes that open an EDID 1.x base block.
constexpr UCHAR kEdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// VGA mode numbers whose DVI scaling keeps the expansion clock on.
constexpr UCHAR kTextModes[] = {0x03, 0x87, 0x8B, 0x93, 0xC3, 0x11, 0x60};

enum class Kind { A, B, C };

// A back-end is recognised by the INT 10h handler in its slot table, so that slot must be filled
// before an output routine runs. A context with any handler other than B's or C's counts as A.
Kind KindOf(const CBIOS_CONTEXT* context) {
    if (context->ops.pfnInt10 == CbiosInt10_B) {
        return Kind::B;
    }
    return context->ops.pfnInt10 == CbiosInt10_C ? Kind::C : Kind::A;
}

using OutputsWriteRegFn = void (*)(CBIOS_CONTEXT*, UCHAR, UCHAR, UCHAR, UCHAR);
using OutputsReadRegFn = UCHAR (*)(CBIOS_CONTEXT*, UCHAR, UCHAR);
using ModeTimingFn = ULONG (*)(CBIOS_CONTEXT*, const CBIOS_MODE_REQUEST*, UCHAR, UCHAR);
using FieldFn = void (*)(CBIOS_CONTEXT*, ULONG, const CBIOS_REG_FIELD*);

// The functions in which the back-ends differ, bundled so that one body per output kind can serve
// all three. K is tested only where the steps themselves differ.
struct Ops {
    Kind K;
    OutputsWriteRegFn Write;
    OutputsReadRegFn Read;
    ModeTimingFn ModeTiming;
    FieldFn Field;
};
constexpr Ops kOpsA{Kind::A, CbiosWriteReg, CbiosReadReg, CbiosProgramModeTiming, CbiosWriteRegField};
constexpr Ops kOpsB{Kind::B, CbiosWriteReg_B, CbiosReadReg_B, CbiosProgramModeTiming_B, CbiosWriteRegField_B};
// C shares A's register and field access; only the mode timing routine is its own.
constexpr Ops kOpsC{Kind::C, CbiosWriteReg, CbiosReadReg, CbiosProgramModeTiming_C, CbiosWriteRegField};

const Ops& OpsOf(const CBIOS_CONTEXT* context) {
    switch (KindOf(context)) {
        case Kind::B:
            return kOpsB;
        case Kind::C:
            return kOpsC;
        default:
            return kOpsA;
    }
}

// new = (old AND keep) OR value, and whole writes.
void Sr(CBIOS_CONTEXT* c, const Ops& o, UCHAR index, UCHAR keep, UCHAR value) {
    // Write takes the value before the mask, the reverse of this helper's order. Both are plain
    // bytes, so the compiler would not notice a swap.
    o.Write(c, OutputsSR, index, value, keep);
}
// Plain CR class: the write goes to whichever CRTC SR26 has selected, so the caller must have the
// right bank on.
void Cr(CBIOS_CONTEXT* c, const Ops& o, UCHAR index, UCHAR keep, UCHAR value) {
    o.Write(c, OutputsCR, index, value, keep);
}
// Changes only bit 0 of SR2A and keeps the other bank bits. Calls do not nest: one switch off ends
// the second bank however often it was turned on.
void SecondSrBank(CBIOS_CONTEXT* c, const Ops& o, bool on) {
    Sr(c, o, SR_2A_BANK_SELECT, static_cast<UCHAR>(~kSr2ASecondSr), on ? kSr2ASecondSr : 0);
}
// The second controller's CRTC bank around a step; nothing for the first.
void EnterIgaBank(CBIOS_CONTEXT* c, UCHAR iga) {
    if (iga == 1) {
        CbiosSelectIga2Regs(c);
    }
}
// Ends in the first controller's bank rather than in the bank found on entry, so code that needs
// the second bank afterwards has to enter it again.
void LeaveIgaBank(CBIOS_CONTEXT* c, UCHAR iga) {
    if (iga == 1) {
        CbiosSelectIga1Regs(c);
    }
}

// Returns null for a missing request, a missing table or a row outside it, and the callers test
// for that before they use the size.
const CBIOS_MODE_ENTRY* ModeOf(const CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request) {
    if (!request || !context->pModeTable || request->ModeRow >= context->ulModeCount) {
        return nullptr;
    }
    return &context->pModeTable[request->ModeRow];
}

// The row found is checked against the table size as well, because it is used as an index here.
const CBIOS_MODE_ENTRY* ModeByNumber(CBIOS_CONTEXT* context, UCHAR number) {
    ULONG row = 0;
    if (!CbiosLookupMode(context, nullptr, &number, &row, CBIOS_LOOKUP_BY_NUMBER) || row >= context->ulModeCount) {
        return nullptr;
    }
    return &context->pModeTable[row];
}

// Rounds down to whole hertz: 5994 becomes 59 and 6000 becomes 60. The result is one byte, so it
// holds rates up to 255.
UCHAR OutputsRefreshOf(const CBIOS_MODE_REQUEST* request) {
    return static_cast<UCHAR>(request->RefreshX100 / 100);
}

ULONG IgaClockId(UCHAR iga) {
    return iga == 0 ? CBIOS_CLOCK_IGA1 : CBIOS_CLOCK_IGA2;
}

// The PLL registers sit in the first SR bank: a step that sets a clock while the second bank is on reaches them
// with the bank off for the clock's writes.
void SetPixelClock(CBIOS_CONTEXT* c, ULONG frequency, ULONG clockId, UCHAR iga) {
    // The whole SR2A value is saved, so the caller's bank selection is the same after the call as
    // before it. This lets the timing steps set a clock in the middle of their second-bank writes.
    const UCHAR banks = CbiosReadSR(c, SR_2A_BANK_SELECT);
    if (banks & kSr2ASecondSr) {
        CbiosWriteSR(c, SR_2A_BANK_SELECT, static_cast<UCHAR>(banks & ~kSr2ASecondSr));
    }
    (void)CbiosCallSetClock(c, frequency, clockId, iga);
    if (banks & kSr2ASecondSr) {
        CbiosWriteSR(c, SR_2A_BANK_SELECT, banks);
    }
}

// The controller's CRTC for the request at refresh; IGA 1 is programmed inside its bank and returns to the
// first controller's.
void ProgramCrtc(CBIOS_CONTEXT* c, const Ops& o, const CBIOS_MODE_REQUEST* request, UCHAR refresh, UCHAR iga) {
    EnterIgaBank(c, iga);
    (void)o.ModeTiming(c, request, refresh, iga);
    // Done for IGA 0 too, where the first controller's registers are already the ones in use, so
    // each caller can count on that bank afterwards.
    CbiosSelectIga1Regs(c);
}

// The pixel clock of the mode table's row for the mode's size and refresh.
void SetClockFromTable(CBIOS_CONTEXT* c, const CBIOS_MODE_ENTRY* mode, UCHAR refresh, UCHAR iga) {
    if (!mode || !c->pTimingTable) {
        return;
    }
    // The index starts one past the table, so a search that finds nothing and leaves it alone
    // fails the test below, and the clock stays as it was.
    ULONG index = c->ulTimingCount;
    (void)CbiosFindTiming(c, mode->Width, mode->Height, refresh, &index);
    if (index < c->ulTimingCount) {
        // Table clocks are in units of 10 kHz and the clock call wants 100 Hz, hence the factor:
        // 6500 becomes 650000, or 65 MHz.
        SetPixelClock(c, c->pTimingTable[index].PixelClock * 100, IgaClockId(iga), iga);
    }
}

// The common last step of the output routines. It selects the first controller's bank, because the
// refresh registers are written there for both IGAs, and it stores the rate in the context. reg =
// 0 means the output has no refresh register and only the context is updated.
void RecordRefresh(CBIOS_CONTEXT* c, const Ops& o, UCHAR reg, UCHAR refresh, UCHAR iga) {
    CbiosSelectIga1Regs(c);
    if (reg) {
        Cr(c, o, reg, 0x00, refresh);
    }
    // The mask keeps the index inside the two-entry array.
    c->bIgaRefresh[iga & 1] = refresh;
}

// Writes the rows in their order, which matters for tables that switch banks between rows. A
// nonzero sr27Or replaces the OR value of the SR27 row and leaves its mask alone; back-end B's
// HDTV path uses this to turn 0x70 into 0x50.
void LoadTable(CBIOS_CONTEXT* c, const Ops& o, const CBIOS_REG_ENTRY* entries, size_t count, UCHAR sr27Or = 0) {
    for (size_t i = 0; i < count; ++i) {
        const CBIOS_REG_ENTRY& e = entries[i];
        const UCHAR value = (sr27Or && e.Class == OutputsSR && e.Index == 0x27) ? sr27Or : e.OrValue;
        o.Write(c, e.Class, e.Index, value, e.AndMask);
    }
}

// ---------------------------------------------------------------- analog monitors

constexpr CBIOS_REG_ENTRY kCrtOnIga2[] = {
    {OutputsSR, 0x7F, SR_1B_DISPLAY_MODE, 0x80},    {OutputsSR, 0xEF, SR_21_DIGITAL_ROUTING, 0x00},
    {OutputsSR, 0xE7, SR_30_DIGITAL_CONTROL, 0x00}, {OutputsSR, 0xDB, SR_31_DIGITAL_PANEL, 0x04},
    {OutputsSR, 0xFE, SR_2A_BANK_SELECT, 0x01},     {OutputsSR, 0xED, SR_31_DIGITAL_PANEL, 0x00},
    {OutputsSR, 0xFE, SR_2A_BANK_SELECT, 0x00}};
// For IGA 0 when another output shares it. It leaves SR30 and SR3C alone and clears only bit 2 of
// SR31, where kCrtAlone clears bits 1, 2, 4 and 5, so the digital setup of the other output
// survives.
constexpr CBIOS_REG_ENTRY kCrtShared[] = {{OutputsSR, 0x0F, SR_0D_IGA1_DAC_POWER, 0x00},
                                          {OutputsSR, 0x7F, SR_1B_DISPLAY_MODE, 0x80},
                                          {OutputsSR, 0xFE, SR_21_DIGITAL_ROUTING, 0x00},
                                          {OutputsSR, 0xFB, SR_31_DIGITAL_PANEL, 0x00}};
constexpr CBIOS_REG_ENTRY kCrtAlone[] = {{OutputsSR, 0x7F, SR_1B_DISPLAY_MODE, 0x80},
                                         {OutputsSR, 0xFE, SR_21_DIGITAL_ROUTING, 0x00},
                                         {OutputsSR, 0xE7, SR_30_DIGITAL_CONTROL, 0x00},
                                         {OutputsSR, 0xC9, SR_31_DIGITAL_PANEL, 0x00},
                                         {OutputsSR, 0xFE, SR_3C_EXPANSION, 0x00}};
// The CRE0 write is bracketed by SR2A bit 3. The row that clears the bit again must follow
// directly, since the rows after it expect the normal bank.
constexpr CBIOS_REG_ENTRY kCrt2OnIga1[] = {{OutputsSR, 0xD7, SR_19_DAC_POWER_DOWN, 0x00},
                                           {OutputsSR, 0x7F, SR_1B_DISPLAY_MODE, 0x80},
                                           {OutputsSR, 0xFE, SR_21_DIGITAL_ROUTING, 0x00},
                                           {OutputsSR, 0x8F, SR_27_ENCODER_CLOCK, 0x60},
                                           {OutputsSR, 0xC5, SR_30_DIGITAL_CONTROL, 0x20},
                                           {OutputsCR, 0xDF, CR_42_FIFO_QUEUE, 0x00},
                                           {OutputsCR, 0x7F, 0xE6, 0x00},
                                           {OutputsSR, 0xF7, SR_2A_BANK_SELECT, 0x08},
                                           {OutputsCR, 0xEF, CR8_E0_TV_ENCODER, 0x00},
                                           {OutputsSR, 0xF7, SR_2A_BANK_SELECT, 0x00},
                                           {OutputsSR, 0xED, SR_31_DIGITAL_PANEL, 0x00}};
// CR42 is written in the CRTC that SR26 = 0x4E selects, then SR26 moves on to 0x4F. The closing
// SR31 rows act on the second SR bank, because SR2A has just been set to 0x01.
constexpr CBIOS_REG_ENTRY kCrt2OnIga2[] = {{OutputsSR, 0xD7, SR_19_DAC_POWER_DOWN, 0x00},
                                           {OutputsSR, 0x7F, SR_1A_IGA2_MODE, 0x00},
                                           {OutputsSR, 0xFB, SR_1E_PORT_ENABLES, 0x00},
                                           {OutputsSR, 0xEF, SR_21_DIGITAL_ROUTING, 0x00},
                                           {OutputsSR, 0x8F, SR_27_ENCODER_CLOCK, 0x60},
                                           {OutputsSR, 0xC5, SR_30_DIGITAL_CONTROL, 0x22},
                                           {OutputsCR, 0x7F, 0xE6, 0x00},
                                           {OutputsSR, 0x00, SR_26_CRTC_SELECT, 0x4E},
                                           {OutputsCR, 0xDF, CR_42_FIFO_QUEUE, 0x00},
                                           {OutputsSR, 0x00, SR_26_CRTC_SELECT, 0x4F},
                                           {OutputsSR, 0x00, SR_2A_BANK_SELECT, 0x01},
                                           {OutputsSR, 0xED, SR_31_DIGITAL_PANEL, 0x00},
                                           {OutputsSR, 0x00, SR_31_DIGITAL_PANEL, 0x00}};

// The TV-path bits of the CRT outputs on IGA 1 (bits 3-2 and 4 of CRF0/CRF2, bits 1 and 2 of CRF7), cleared.
void ClearTvPathBits(CBIOS_CONTEXT* c, const Ops& o) {
    // PanelWith sets bit 4 of CRF0 and CRF2 and bit 2 of CRF7 when the panel is on IGA 1. Clearing
    // them here removes what an earlier panel mode left behind.
    Cr(c, o, 0xF0, 0xF3, 0x00);
    Cr(c, o, 0xF2, 0xF3, 0x00);
    Cr(c, o, 0xF7, 0xFD, 0x00);
    Cr(c, o, 0xF0, 0xEF, 0x00);
    Cr(c, o, 0xF2, 0xEF, 0x00);
    Cr(c, o, 0xF7, 0xFB, 0x00);
}

// Line doubling of the second controller: SR0B bit 4 and CR09 bit 7 of the CRTC that SR26 = 0x4E selects.
void SetIga2LineDouble(CBIOS_CONTEXT* c, const Ops& o, bool on) {
    Sr(c, o, 0x0B, 0xEF, on ? 0x10 : 0x00);
    // Only the low nibble changes: with 4 in the high nibble, 0x0E gives 0x4E, and the closing
    // write of 0 gives 0x40, the first controller. Callers therefore return from here with the
    // first CRTC selected.
    Sr(c, o, SR_26_CRTC_SELECT, 0xF0, 0x0E);
    Cr(c, o, CR_09_MAXIMUM_SCAN_LINE, 0x7F, on ? 0x80 : 0x00);
    Sr(c, o, SR_26_CRTC_SELECT, 0xF0, 0x00);
}

// The order is routing table, pixel clock, CRTC timing, the extra step for narrow modes, and the
// recorded refresh. The timing is programmed even when no mode row is found; only the clock and
// the narrow-mode step need the row.
void CrtWith(CBIOS_CONTEXT* c, const Ops& o, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    const CBIOS_MODE_ENTRY* mode = ModeOf(c, request);
    const UCHAR refresh = OutputsRefreshOf(request);
    if (iga == 1) {
        LoadTable(c, o, kCrtOnIga2, std::size(kCrtOnIga2));
    } else if (c->wIgaDevices[0] & ~CBIOS_DEV_CRT) {
        LoadTable(c, o, kCrtShared, std::size(kCrtShared));
    } else {
        LoadTable(c, o, kCrtAlone, std::size(kCrtAlone));
    }
    SetClockFromTable(c, mode, refresh, iga);
    EnterIgaBank(c, iga);
    (void)o.ModeTiming(c, request, refresh, iga);
    if (iga == 1) {
        // The bank is selected again after the timing call, so the CRF0, CRF2 and CRF7 writes do
        // not depend on what that call left selected.
        CbiosSelectIga2Regs(c);
        ClearTvPathBits(c, o);
    }
    if (mode && mode->Width < kOutputsNarrowWidth) {
        if (iga == 1) {
            SetIga2LineDouble(c, o, true);
        } else {
            CbiosSelectIga1Regs(c);
            // SR01 bit 3 halves the VGA dot clock, so a 320-pixel mode fills a 640-dot line. Scan
            // doubling in CR09 bit 7 is turned off here, whereas IGA 1 has it turned on by
            // SetIga2LineDouble.
            Sr(c, o, SR_01_CLOCKING_MODE, 0xF7, 0x08);
            Cr(c, o, CR_09_MAXIMUM_SCAN_LINE, 0x7F, 0x00);
        }
    }
    RecordRefresh(c, o, 0xA5, refresh, iga);
}

// Follows CrtWith's order with tables of its own, chosen by IGA alone. On IGA 0 the requested
// refresh is replaced by 60 Hz, and that is also the rate used for the clock and recorded at the
// end.
void Crt2With(CBIOS_CONTEXT* c, const Ops& o, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    const CBIOS_MODE_ENTRY* mode = ModeOf(c, request);
    UCHAR refresh = OutputsRefreshOf(request);
    if (iga == 0) {
        LoadTable(c, o, kCrt2OnIga1, std::size(kCrt2OnIga1));
        refresh = kPanelRefresh;
    } else {
        LoadTable(c, o, kCrt2OnIga2, std::size(kCrt2OnIga2));
        // The table leaves the second SR bank and IGA 2's CRTC selected; the steps below address the first.
        SecondSrBank(c, o, false);
        CbiosSelectIga1Regs(c);
    }
    SetClockFromTable(c, mode, refresh, iga);
    // Ends in the first controller's bank, so the TV path bits are cleared there, unlike in
    // CrtWith, which clears them inside the second bank.
    ProgramCrtc(c, o, request, refresh, iga);
    ClearTvPathBits(c, o);
    // Called for wide modes as well, where it turns the doubling off; CrtWith only turns it on. A
    // missing mode row counts as wide.
    SetIga2LineDouble(c, o, mode && mode->Width < kOutputsNarrowWidth);
    RecordRefresh(c, o, 0xAC, refresh, iga);
}

// ---------------------------------------------------------------- the digital timing generator

// The twelve CRTC-style values of one timing, in field order.
struct DigitalTiming {
    // Horizontal values count characters of 8 pixels with the offsets of a VGA CRTC: the total is
    // stored less 5 and the display end less 1. A line of 2200 pixels with 1920 active is 270 and
    // 239.
    ULONG HTotal, HDisplayEnd, HBlankStart, HBlankEnd, HSyncStart, HSyncEnd;
    // Vertical values count lines, the total stored less 2 and the display end less 1: 750 lines
    // with 720 active are 748 and 719.
    ULONG VTotal, VDisplayEnd, VBlankStart, VBlankEnd, VSyncStart, VSyncEnd;
};

// Writes into whichever SR bank is selected, so the caller turns the second bank on first when the
// output belongs to IGA 1. Values wider than their field list keep only the bits the list has room
// for.
void WriteDigital(CBIOS_CONTEXT* c, const Ops& o, const DigitalTiming& t) {
    const struct {
        ULONG value;
        const CBIOS_REG_FIELD* list;
    } fields[] = {{t.HTotal, kHTotal},       {t.HDisplayEnd, kHDisplayEnd}, {t.HBlankStart, kHBlankStart},
                  {t.HBlankEnd, kHBlankEnd}, {t.HSyncStart, kHSyncStart},   {t.HSyncEnd, kHSyncEnd},
                  {t.VTotal, kVTotal},       {t.VDisplayEnd, kVDisplayEnd}, {t.VBlankStart, kVBlankStart},
                  {t.VBlankEnd, kVBlankEnd}, {t.VSyncStart, kVSyncStart},   {t.VSyncEnd, kVSyncEnd}};
    for (const auto& f : fields) {
        o.Field(c, f.value, f.list);
    }
}

// Timing rows already hold the CRTC form, so they are copied without conversion. The initialiser
// goes by position and must follow the member order of DigitalTiming.
DigitalTiming FromRow(const CBIOS_TIMING_ENTRY& r) {
    return {r.HTotal, r.HDisplayEnd, r.HBlankStart, r.HBlankEnd, r.HSyncStart, r.HSyncEnd,
            r.VTotal, r.VDisplayEnd, r.VBlankStart, r.VBlankEnd, r.VSyncStart, r.VSyncEnd};
}

// One detailed timing as both summaries hold it.
struct Descriptor {
    // Plain pixels and lines without CRTC offsets. The offsets run from the end of the active area
    // to the start of sync, so sync starts at HActive + HOffset.
    ULONG HActive, HBlank, HOffset, HWidth, VActive, VBlank, VOffset, VWidth;
    ULONG PixelClock; // 10 kHz
    ULONG Refresh;
    bool Valid;
    bool Interlaced;
};

// A template because the full and the reduced summary have different detailed types with the same
// member names. The interlace flag is an argument, since only the full summary's flag is passed
// on.
template <typename DetailedT> Descriptor ToDescriptor(const DetailedT& d, bool interlaced) {
    return {d.HActive,     d.HBlank,     d.HSyncOffset, d.HSyncWidth, d.VActive,    d.VBlank,
            d.VSyncOffset, d.VSyncWidth, d.PixelClock,  d.Refresh,    d.Valid != 0, interlaced};
}

// The parsed EDID of a back-end: A's full summary, or B's and C's reduced one.
struct ParsedEdid {
    Descriptor Detailed[EDID_DETAILED_COUNT];
    EDID_TIMING_ENTRY Timings[EDID_TIMING_COUNT];
    bool HeaderValid;
};

// Brings both summary layouts into one shape for the matching and timing steps. Nothing is cached:
// each call parses the bytes again, so a changed EDID takes effect at the next call.
ParsedEdid Parse(Kind kind, const UCHAR* edid) {
    ParsedEdid p{};
    if (kind == Kind::A) {
        EDID_SUMMARY s{};
        CbiosParseEdid(edid, &s);
        p.HeaderValid = s.Status == EDID_STATUS_VALID;
        for (ULONG i = 0; i < EDID_DETAILED_COUNT; ++i) {
            p.Detailed[i] = ToDescriptor(s.Detailed[i], s.Detailed[i].Interlaced != 0);
        }
        for (ULONG i = 0; i < EDID_TIMING_COUNT; ++i) {
            p.Timings[i] = s.Timings[i];
        }
    } else {
        EDID_SUMMARY_B s{};
        if (kind == Kind::B) {
            CbiosParseEdid_B(edid, &s);
        } else {
            CbiosParseEdid_C(edid, &s);
        }
        p.HeaderValid = s.Status == EDID_STATUS_VALID;
        for (ULONG i = 0; i < EDID_DETAILED_COUNT; ++i) {
            // On B and C each detailed timing is handled as progressive.
            p.Detailed[i] = ToDescriptor(s.Detailed[i], false);
        }
        for (ULONG i = 0; i < EDID_TIMING_COUNT; ++i) {
            p.Timings[i] = s.Timings[i];
        }
    }
    return p;
}

// The horizontal and vertical values of a detailed timing on the DVI and panel path.
DigitalTiming DigitalFromDescriptor(const Descriptor& d) {
    DigitalTiming t{};
    const ULONG a = d.HActive;
    // Integer division drops a remainder below 8 pixels. For 1280 active and 370 blank pixels the
    // total is 1650 / 8 = 206 characters, so HTotal becomes 201.
    const ULONG total = (a + d.HBlank) / 8;
    t.HDisplayEnd = a / 8 - 1;
    t.HBlankStart = a / 8;
    t.HSyncStart = (a + d.HOffset) / 8;
    // Masked to the five bits the register field has. With offset 110 and width 40, sync ends at
    // 1430 / 8 = 178, which is stored as 18.
    t.HSyncEnd = ((a + d.HOffset + d.HWidth) / 8) & 0x1F;
    t.HTotal = total - 5;
    t.HBlankEnd = (total - 2) & 0x3F;
    // Six bits span 64 characters, or 512 pixels, so longer blanking needs an adjustment, and from
    // 552 pixels on the seventh bit. With 1600 active and 560 blank pixels: 270 - 2 = 268, masked
    // to 12, less 3 is 9, plus 0x40 is 73.
    if (d.HBlank >= 512) {
        t.HBlankEnd -= 3;
    }
    if (d.HBlank >= 552) {
        t.HBlankEnd += 0x40;
    }
    const ULONG v = d.VActive;
    // Display end and blank start get the same line here; the HDMI path starts its blanking one
    // line later.
    t.VDisplayEnd = v - 1;
    t.VBlankStart = v - 1;
    t.VSyncStart = v + d.VOffset - 1;
    t.VSyncEnd = v + d.VOffset + d.VWidth - 1;
    // With 720 active and 30 blank lines this is 748. The blank end is set to the same value, and
    // its field holds the low eight bits.
    t.VTotal = v + d.VBlank - 2;
    t.VBlankEnd = t.VTotal;
    return t;
}

// Guards the Detailed array. A descriptor number that passes may still name an empty entry, so
// callers test Valid as well.
ULONG DescriptorIndexOk(ULONG descriptor) {
    return descriptor < EDID_DETAILED_COUNT;
}

// The HDMI packet-control register's pixel repetition: the CTA formats whose pixels are sent twice (the 480i and
// 576i formats of 1440 pixels) or four times (those of 2880 pixels).
void WriteMmioFormatBits(CBIOS_CONTEXT* c, ULONG format) {
    auto* address = reinterpret_cast<ULONG*>(c->pMmioBase + R_008294_HDMI_PACKET_CONTROL);
    ULONG repetition = kPixelsOnce;
    if ((format >= 6 && format <= 9) || (format >= 21 && format <= 24)) {
        repetition = kPixelsTwice;
    } else if ((format >= 10 && format <= 13) || (format >= 25 && format <= 28)) {
        repetition = kPixelsFourTimes;
    }
    // Only the repetition bits change; the rest of the packet control register is read and written
    // back.
    WriteRegisterUlong(address, (ReadRegisterUlong(address) & C_008294_PIXEL_REPETITION) |
                                    S_008294_PIXEL_REPETITION(repetition));
}

// Port numbers start at 0 and their records follow those of the earlier sinks in the same array. A
// port past the last record gives null, which the callers take as nothing to program.
CBIOS_HDMI_SINK* OutputsPortSink(CBIOS_CONTEXT* c, ULONG port) {
    return port < CBIOS_SINK_RECORDS - CBIOS_SINK_FIRST_HDMI_PORT ? &c->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + port]
                                                                  : nullptr;
}

// The format counts from 1 and indexes the tables built into the code as well as the context's
// timing table, so it must lie within both sizes.
bool HdmiFormatOk(const CBIOS_CONTEXT* c, ULONG format) {
    return format >= 1 && format <= static_cast<ULONG>(CBIOS_CEA_FORMAT_COUNT) && format <= c->ulCeaCount &&
           c->pCeaTimingTable;
}

// ---------------------------------------------------------------- DVI

void DviTimingWith(CBIOS_CONTEXT* c, const Ops& o, const UCHAR* edid, const CBIOS_MODE_REQUEST* request, ULONG dviIndex,
                   UCHAR iga) {
    // Cleared before anything else, so that scaling chosen for an earlier mode does not carry
    // over. The bit is set again only in the native-size branch below.
    Cr(c, o, CR_A2_OUTPUT_SCALING, static_cast<UCHAR>(~kCrA2Scaled), 0x00);
    const CBIOS_MODE_ENTRY* mode =
        request->InternalMode < kDviModeByNumberBelow ? ModeByNumber(c, request->InternalMode) : ModeOf(c, request);
    if (!mode) {
        return;
    }
    const UCHAR refresh = OutputsRefreshOf(request);
    ULONG descriptor = 0;
    // Three tries, from best to worst: the size at the requested refresh, the size at any refresh
    // (a refresh argument of 0), and then the sink's native size.
    ULONG match = CbiosMatchEdidMode(c, edid, mode->Width, mode->Height, refresh, dviIndex, &descriptor);
    if (match == CBIOS_EDID_MATCH_NONE) {
        match = CbiosMatchEdidMode(c, edid, mode->Width, mode->Height, 0, dviIndex, &descriptor);
    }
    USHORT nativeWidth = 0;
    USHORT nativeHeight = 0;
    (void)CbiosGetDviNativeSize(c, dviIndex, &nativeWidth, &nativeHeight);
    // For example, 1024 x 768 on a sink whose EDID lacks it but describes 1280 x 1024: the
    // generator runs the native timing, and CRA2 bit 0 tells the steps below that the picture has
    // to be scaled.
    if (match == CBIOS_EDID_MATCH_NONE && nativeWidth && nativeHeight) {
        match = CbiosMatchEdidMode(c, edid, nativeWidth, nativeHeight, 0, dviIndex, &descriptor);
        if (match != CBIOS_EDID_MATCH_NONE) {
            Cr(c, o, CR_A2_OUTPUT_SCALING, static_cast<UCHAR>(~kCrA2Scaled), kCrA2Scaled);
        }
    }
    // Only a detailed match fills in descriptor. A listed match has just a size and refresh, so
    // its timing comes from the table for the requested mode, as it does when nothing matched.
    if (match == CBIOS_EDID_MATCH_DETAILED) {
        CbiosProgramDigitalFromEdid(c, edid, descriptor, dviIndex, iga);
    } else {
        // Marks a picture narrower than the sink in CRC3, and does so only on the table path. The
        // bound guards the four-entry bit table.
        if (mode->Width < nativeWidth && dviIndex < 4) {
            Cr(c, o, CR_C3_OUTPUT_BLANK, static_cast<UCHAR>(~kDviNarrowBit[dviIndex]), kDviNarrowBit[dviIndex]);
        }
        CbiosProgramDigitalFromTable(c, request, refresh, dviIndex, iga);
    }
    // Read back from the register, so the choice follows what was set above. The expansion is
    // programmed only if CR6D bit 0 also has panel scaling enabled.
    const bool scaled = (o.Read(c, OutputsCR, CR_A2_OUTPUT_SCALING) & kCrA2Scaled) != 0;
    const bool scaling = (o.Read(c, OutputsCR, CR_6D_PANEL_SCALING) & 0x01) != 0;
    if (scaled && scaling) {
        if (o.K == Kind::B) {
            CbiosProgramPanelExpansion_B(c, iga);
        } else {
            CbiosProgramPanelExpansion(c, iga);
        }
        UCHAR number = 0;
        // The number read is compared with the list of modes that need SR31 bit 5; for other modes
        // the bit is left as the expansion step leaves it.
        CbiosReadModeNumber(c, &number);
        for (UCHAR text : kTextModes) {
            if (number == text) {
                Sr(c, o, SR_31_DIGITAL_PANEL, 0xDF, 0x20);
            }
        }
    } else if (o.K == Kind::A || scaled) {
        // B and C leave the scaler alone for a DVI mode that is not scaled.
        CbiosDisableExpansion(c);
        Sr(c, o, SR_31_DIGITAL_PANEL, 0xDF, 0x00);
    }
    // An index without a refresh register has 0 in the table and is skipped.
    if (dviIndex < 4 && kDviRefreshCr[dviIndex]) {
        Cr(c, o, kDviRefreshCr[dviIndex], 0x00, refresh);
    }
}

// One body for all back-ends: the operations come from the context, so the A and B entry points
// below call it alike. The CRTC is programmed first and without regard to the EDID; only the
// digital timing depends on a valid header.
void DviOutputWith(CBIOS_CONTEXT* c, const CBIOS_MODE_REQUEST* request, UCHAR iga, ULONG dviIndex) {
    const Ops& o = OpsOf(c);
    const UCHAR refresh = OutputsRefreshOf(request);
    ProgramCrtc(c, o, request, refresh, iga);
    const UCHAR* edid = c->Sinks[kDviSinkRecord[dviIndex]].SinkEdid;
    bool header = true;
    // All eight header bytes must match. A sink record that has not been filled therefore gets
    // CRTC timing but no generator timing.
    for (ULONG i = 0; i < sizeof kEdidHeader; ++i) {
        header = header && edid[i] == kEdidHeader[i];
    }
    if (header) {
        CbiosSetDviTiming(c, edid, request, dviIndex, iga);
    }
    // An EDID of structure version 2 (first byte 0x20) has no timing step: the generator stays as it is.
    RecordRefresh(c, o, kDviRefreshCr[dviIndex], refresh, iga);
}

// ---------------------------------------------------------------- flat panel

void PanelWith(CBIOS_CONTEXT* c, const Ops& o, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    // B takes size and clock from its panel type row; A and C take the timing from the panel's
    // EDID. Both then join for the part that depends on the controller: IGA 1 gets the panel size
    // in the CRF registers, IGA 0 gets scaling or centring.
    const CBIOS_MODE_ENTRY* mode = ModeOf(c, request);
    USHORT width = 0;
    USHORT height = 0;
    if (o.K == Kind::B) {
        (void)CbiosGetPanelSize_B(c, &width, &height);
        ProgramCrtc(c, o, request, kPanelRefresh, iga);
        // The row's clock is in 10 kHz units, like the timing table's. B programs no digital
        // timing here, only CRTC and clock.
        const CBIOS_PANEL_TYPE_ROW& row = CbiosPanelTypeRow_B(CbiosGetPanelType_B(c));
        SetPixelClock(c, ULONG{row.PixelClock} * 100, IgaClockId(iga), iga);
    } else {
        // Without a parameter block the panel's DDC bus is not known and the EDID is not read again.
        if (!(c->EdidPanel[0] == 0x00 && c->EdidPanel[1] == 0xFF) && c->pRomParams) {
            if (o.K == Kind::C) {
                CbiosReadPanelEdid_C(c);
            } else {
                CbiosReadPanelEdid(c);
            }
        }
        ProgramCrtc(c, o, request, kPanelRefresh, iga);
        // Descriptor 0 is the first detailed timing of the EDID. The panel index matches neither
        // DVI case in the routine, so no sync polarity is written for it.
        CbiosProgramDigitalFromEdid(c, c->EdidPanel, 0, CBIOS_DIGITAL_PANEL, iga);
        (void)CbiosGetPanelSize(c, &width, &height);
    }
    if (iga == 1) {
        Sr(c, o, SR_31_DIGITAL_PANEL, 0xDF, 0x00);
        CbiosDisableExpansion(c);
        // Sets bit 4 of CRF0 and CRF2 and bit 2 of CRF7, the bits that the analog outputs clear in
        // ClearTvPathBits.
        Cr(c, o, 0xF0, 0xEF, 0x10);
        Cr(c, o, 0xF2, 0xEF, 0x10);
        Cr(c, o, 0xF7, 0xFB, 0x04);
        // The test keeps the two subtractions from wrapping when the panel size is not known and
        // still 0.
        if (width >= 8 && height >= 1) {
            // A 1366 x 768 panel gives 170 - 1 = 169 columns for CRF4 and 767 = 0x2FF lines: CRF6
            // gets 0xFF, and (767 >> 3) & 0xE0 = 0x40 puts the upper bits, 2, into bits 5-7 of
            // CRF2.
            const ULONG columns = width / 8u - 1;
            const ULONG lines = height - 1u;
            Cr(c, o, 0xF4, 0x00, static_cast<UCHAR>(columns & 0xFF));
            Cr(c, o, 0xF3, 0xFE, static_cast<UCHAR>((columns >> 8) & 0x01));
            Cr(c, o, 0xF6, 0x00, static_cast<UCHAR>(lines & 0xFF));
            // Bits 8-10 of the line count go to bits 5-7; bits 0-4 are kept.
            Cr(c, o, 0xF2, 0x1F, static_cast<UCHAR>((lines >> 3) & 0xE0));
            // A panel wider than the mode whose width is not a multiple of 16 centres the picture.
            if (mode && width > mode->Width && (width % 16) != 0) {
                CbiosSelectIga2Regs(c);
                // For the same panel and a mode 1024 wide, 342 / 16 + 1 = 22. The centring
                // registers are in the second CRTC bank, so it is on just for these two writes.
                Cr(c, o, CR_59_CENTRING_OFFSET, 0x00, static_cast<UCHAR>((width - mode->Width) / 16 + 1));
                Cr(c, o, CR_5B_CENTRING, 0xF7, 0x08);
                CbiosSelectIga1Regs(c);
            }
        }
    } else if (!(o.Read(c, OutputsCR, CR_6D_PANEL_SCALING) & 0x01)) {
        Sr(c, o, SR_31_DIGITAL_PANEL, 0xDF, 0x00);
        CbiosDisableExpansion(c);
        // With scaling off on IGA 0, the expander is turned off and the picture is centred; with
        // scaling on, the expansion of the back-end runs instead.
        CbiosSetPanelCentring(c, 1, 0);
    } else if (o.K == Kind::B) {
        CbiosProgramPanelExpansion_B(c, 0);
    } else {
        CbiosProgramPanelExpansion(c, 0);
    }
    // Records the 60 Hz really used, not the refresh of the request.
    RecordRefresh(c, o, 0xA9, kPanelRefresh, iga);
}

// ---------------------------------------------------------------- HDMI

// The HDMI-specific fields of a line of T pixels with A active ones.
void WriteHdmiLine(CBIOS_CONTEXT* c, const Ops& o, ULONG total, ULONG active, bool interlaced) {
    // Takes plain pixel counts, without CRTC offsets. For 2200 total and 1920 active it writes
    // 1919, 1100 and 11000.
    o.Field(c, active - 1, kActiveWidth);
    o.Field(c, total / 2, kHalfLine);
    o.Field(c, total * 5, kLineX5);
    if (interlaced) {
        // SR70 is written whole: 0 for an interlaced format, 1 for a progressive one. Only
        // interlaced formats need the second copy of the half line.
        Sr(c, o, 0x70, 0x00, 0x00);
        o.Field(c, total / 2, kInterlaceHalfLine);
    } else {
        Sr(c, o, 0x70, 0x00, 0x01);
    }
}

void HdmiOutputWith(CBIOS_CONTEXT* c, const CBIOS_MODE_REQUEST* request, UCHAR iga, ULONG port) {
    // HDMI runs on A's operations whatever the context; the register access is the one C has too.
    const Ops& o = kOpsA;
    CBIOS_HDMI_SINK* sink = OutputsPortSink(c, port);
    ProgramCrtc(c, o, request, kTvRefresh, iga);
    if (iga == 1) {
        // The second bank stays on through the encoder table, so on IGA 1 that table goes to the
        // second bank as well. The timing routines called below set the bank again for themselves
        // and leave it off.
        SecondSrBank(c, o, true);
        Sr(c, o, 0x30, 0xD3, 0x04);
        Sr(c, o, SR_31_DIGITAL_PANEL, 0xED, 0x12);
    } else {
        Sr(c, o, 0x30, 0xD3, 0x00);
        Sr(c, o, SR_31_DIGITAL_PANEL, 0xED, 0x10);
    }
    // Port 2 gets the encoder table on each chip, the other ports only from chip revision 0x11 on.
    if (port == 2 || c->ulChipRevision > 0x10) {
        LoadTable(c, o, kHdmiEncoder, std::size(kHdmiEncoder));
    }
    if (sink) {
        // The number returned goes back into sink->Format at the end, so any exchange of the
        // format lasts only while the timing is programmed.
        const USHORT held = CbiosSwapToDescribedAspect(c, port);
        // A format outside 1 to 36 also takes the table path, which keeps the Support index in
        // range; the table routine then does its own format check. Formats from another source
        // than an SVD use the detailed timing of the EDID.
        const bool fromTable =
            held < 1 || held > CBIOS_CEA_FORMAT_COUNT || sink->Support[held - 1].Source == CBIOS_CEA_SOURCE_SVD;
        if (fromTable) {
            CbiosProgramHdmiFromTable(c, iga, port);
        } else {
            CbiosProgramHdmiFromEdid(c, iga, port);
        }
        sink->Format = held;
    }
    if (iga == 1) {
        SecondSrBank(c, o, false);
    }
    RecordRefresh(c, o, 0, kTvRefresh, iga);
}

// ---------------------------------------------------------------- TV encoder

struct TvChoice {
    // Key for the search of the TV timing rows, not an index into them.
    UCHAR Row;
    // Scaler row to use when the mode does not lead to one of its own.
    UCHAR ScalerDefault;
    // Index into kSubcarrier; back-end B sets it too but does not use it.
    UCHAR Subcarrier;
};

// The CRTC writes of one TV mode (in the second controller's bank on IGA 1).
struct CrWrite {
    UCHAR Index, Keep, Value;
};
// CR07 supplies the upper bits of the vertical values. CR06 = 0x82 with bits 0 and 5 of 0xF7 makes
// 0x382 = 898, a total of 900 lines, and CR10 = 0x24 with bits 2 and 7 makes 0x324 = 804.
constexpr CrWrite kTvPal5[] = {{0x00, 0x00, 0xAA}, {0x05, 0x60, 0x14}, {0x06, 0x00, 0x82},
                               {0x07, 0x00, 0xF7}, {0x10, 0x00, 0x24}, {0x12, 0x00, 0x02}};
// Without the CR07 entry: on B that register keeps what the mode timing put there.
constexpr CrWrite kTvPal5B[] = {
    {0x00, 0x00, 0xAA}, {0x05, 0x60, 0x14}, {0x06, 0x00, 0x82}, {0x10, 0x00, 0x24}, {0x12, 0x00, 0x02}};
constexpr CrWrite kTvNtsc3[] = {
    {0x00, 0x00, 0x8B}, {0x05, 0x60, 0x14}, {0x06, 0x00, 0xBA}, {0x10, 0x00, 0x5A}, {0x12, 0x00, 0x5A}};
constexpr CrWrite kTvNtsc4[] = {
    {0x00, 0x00, 0x91}, {0x05, 0x60, 0x14}, {0x06, 0x00, 0x46}, {0x07, 0x00, 0xF7}, {0x12, 0x00, 0x00}};
// The late lists repeat the vertical entries of the lists above with the same values.
// WriteScalerRow changes CR07 and CR12 in between, and these lists put them back.
constexpr CrWrite kTvLatePal5[] = {{0x07, 0x00, 0xF7}, {0x10, 0x00, 0x24}, {0x12, 0x00, 0x02}};
constexpr CrWrite kTvLateNtsc4[] = {{0x07, 0x00, 0xF7}, {0x12, 0x00, 0x00}};
constexpr CrWrite kTvLateNtsc3[] = {{0x10, 0x00, 0x5A}, {0x12, 0x00, 0x5A}};

// The whole list is written inside one bank selection, and the first CRTC is selected on return.
// The array reference carries the length, so a list can grow without a count to update.
template <size_t N> void WriteIgaCrs(CBIOS_CONTEXT* c, const Ops& o, UCHAR iga, const CrWrite (&writes)[N]) {
    EnterIgaBank(c, iga);
    for (const CrWrite& w : writes) {
        Cr(c, o, w.Index, w.Keep, w.Value);
    }
    LeaveIgaBank(c, iga);
}

void WriteColourRow(CBIOS_CONTEXT* c, const Ops& o, const UCHAR (&row)[11]) {
    // Bytes 0 to 8 go to the consecutive registers SR80-SR88; the last two go to SR8E and SR8F.
    for (UCHAR i = 0; i < 9; ++i) {
        Sr(c, o, static_cast<UCHAR>(0x80 + i), 0x00, row[i]);
    }
    Sr(c, o, SR_8E_TV_SIGNS, 0x00, row[9]);
    Sr(c, o, SR_8F_TV_BRIGHTNESS, 0x80, static_cast<UCHAR>(row[10] & 0x7F));
}

// The scaler source row of the mode (by its scaler index, else the default) into the controller's CRTC.
void WriteScalerRow(CBIOS_CONTEXT* c, const Ops& o, const CBIOS_MODE_REQUEST* request, UCHAR fallback, UCHAR iga) {
    ULONG index = 0;
    // Without a row the CRTC keeps the display end that the mode timing set.
    if (!CbiosFindTvTiming(c, request, fallback, &index)) {
        return;
    }
    ULONG count = 0;
    const CBIOS_TV_SCALER_ROW& row = CbiosTvScalerRows(&count)[index];
    EnterIgaBank(c, iga);
    // Only the display end changes. CR07 with mask 0xBD gives up bits 1 and 6, which are bits 8
    // and 9 of the vertical display end, and CR5D and CR5E give up one bit each. Totals and sync
    // positions stay as programmed.
    Cr(c, o, CR_01_HORIZONTAL_DISPLAY_END, 0x00, row.Cr01);
    Cr(c, o, CR_07_OVERFLOW, 0xBD, row.Cr07);
    Cr(c, o, CR_12_VERTICAL_DISPLAY_END, 0x00, row.Cr12);
    Cr(c, o, CR_5D_HORIZONTAL_OVERFLOW, 0xFD, row.Cr5D);
    Cr(c, o, CR_5E_VERTICAL_OVERFLOW, 0xFD, row.Cr5E);
    LeaveIgaBank(c, iga);
}

// values must hold at least count bytes in the order of regs: 66 for A and C, 62 for B.
void WriteTvRow(CBIOS_CONTEXT* c, const Ops& o, const TvRegister* regs, size_t count, const UCHAR* values) {
    for (size_t i = 0; i < count; ++i) {
        o.Write(c, regs[i].Class, regs[i].Index, static_cast<UCHAR>(values[i] & ~regs[i].Keep), regs[i].Keep);
    }
}

// The path is: fixed encoder setup, CRTC timing, the colour and CRTC values of the TV system,
// clock and timing row, scaler and output code tables, and at last the routing to the controller.
// Later steps overwrite registers of earlier ones on purpose, so the order is part of the result.
void TvOutputWith(CBIOS_CONTEXT* c, const Ops& o, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    // The mask leaves 0 to 3: systems 2 and 3 take the PAL branch, 0 and 1 the NTSC branch.
    const ULONG standard = CbiosGetTvSystem(c) & 3;
    const ULONG code = CbiosGetTvStandardCode(c);
    const bool pal = standard >= 2;
    const bool b = o.K == Kind::B;
    Sr(c, o, SR_8F_TV_BRIGHTNESS, 0x7F, 0x00);
    LoadTable(c, o, kTvEncoderEntry, std::size(kTvEncoderEntry));
    EnterIgaBank(c, iga);
    (void)o.ModeTiming(c, request, kTvRefresh, iga);
    // Entered again so that the CR42 write reaches this controller's CRTC whatever bank the timing
    // call ended in.
    EnterIgaBank(c, iga);
    Cr(c, o, CR_42_FIFO_QUEUE, 0xEF, 0x10);
    CbiosSelectIga1Regs(c);

    TvChoice choice{};
    // B keeps bit 1 of CR3D as well; A and C clear it. Bit 0, the encoder's enable, survives with
    // both masks.
    const UCHAR cr3dKeep = b ? 0x4F : 0x4D;
    if (pal) {
        Cr(c, o, CR_3D_TV_ENCODER_CONTROL, cr3dKeep, 0x20);
        WriteColourRow(c, o, kPalColour);
        // Of the 720-wide codes, 32 and 34 share the row of code 2; 33, 35 and 36 fall through to
        // the default row 3.
        if (code == 2 || code == 32 || code == 34) {
            choice = {4, 9, 4};
        } else if (code == 5) {
            choice = {5, 13, 3};
            EnterIgaBank(c, iga);
            // CR11 gets its value only here. CR10 receives its final 0x24 from the list written
            // next, so these two writes must come before it.
            Cr(c, o, CR_10_VERTICAL_RETRACE_START, 0x00, 0x23);
            Cr(c, o, CR_11_VERTICAL_RETRACE_END, 0xF0, 0x2F);
            LeaveIgaBank(c, iga);
            if (b) {
                WriteIgaCrs(c, o, iga, kTvPal5B);
            } else {
                WriteIgaCrs(c, o, iga, kTvPal5);
            }
        } else {
            choice = {3, 5, 5};
        }
    } else {
        if (standard == 1) {
            Cr(c, o, CR_3D_TV_ENCODER_CONTROL, cr3dKeep, 0x00);
        } else {
            // B's mask 0x4E drops bit 0 too, so on B this system starts with the encoder output
            // off.
            Cr(c, o, CR_3D_TV_ENCODER_CONTROL, b ? 0x4E : 0x4D, 0x80);
        }
        WriteColourRow(c, o, kNtscColour);
        // Codes 3 and 4 need CRTC totals of their own; the other codes keep what the mode timing
        // programmed.
        if (code == 3) {
            choice = {1, 9, 1};
            WriteIgaCrs(c, o, iga, kTvNtsc3);
        } else if (code == 4) {
            choice = {2, 13, 0};
            WriteIgaCrs(c, o, iga, kTvNtsc4);
        } else {
            choice = {0, 5, 2};
        }
    }

    ULONG index = 0;
    if (b) {
        ULONG count = 0;
        const CBIOS_TV_TIMING_ROW_B* rows = CbiosTvTimingRows_B(&count);
        // When the search fails, neither clock nor row is written, and the registers keep the
        // entry table's values.
        if (CbiosFindTvMode_B(c, choice.Row, &index)) {
            // B's rows hold a PLL word where A's hold a frequency. In both cases the clock id says
            // that the iga argument picks the controller.
            SetPixelClock(c, rows[index].PllWord, CBIOS_CLOCK_SELECTED_IGA, iga);
            WriteTvRow(c, o, kTvRowRegistersB, std::size(kTvRowRegistersB), rows[index].Values);
        }
    } else {
        ULONG count = 0;
        const CBIOS_TV_TIMING_ROW* rows = CbiosTvTimingRows(&count);
        if (CbiosFindTvMode(c, choice.Row, &index)) {
            SetPixelClock(c, rows[index].PixelClock, CBIOS_CLOCK_SELECTED_IGA, iga);
            WriteTvRow(c, o, kTvRowRegisters, std::size(kTvRowRegisters), rows[index].Values);
        }
    }
    // The row ends with its own SR2A value; the steps below address the first SR bank.
    Sr(c, o, SR_2A_BANK_SELECT, 0x00, 0x00);

    // VGA modes up to 0x13 keep the display end of the mode timing; only larger mode numbers take
    // a scaler row.
    if (request->InternalMode > kLastVgaModeNumber) {
        WriteScalerRow(c, o, request, choice.ScalerDefault, iga);
    }
    // A mask of 0xFF makes these writes set bits without clearing any. The SRFC and SRFD writes do
    // the opposite: they clear the top two and the top three bits.
    Sr(c, o, 0x93, 0xFF, 0x81);
    Sr(c, o, 0x9F, 0xFF, 0xCC);
    Sr(c, o, 0xFA, 0xFF, 0x10);
    Sr(c, o, 0xFB, 0xFF, 0xAA);
    Sr(c, o, 0xFC, 0x3F, 0x00);
    Sr(c, o, 0xFD, 0x1F, 0x00);
    Sr(c, o, 0xFE, 0xFF, 0x20);
    Sr(c, o, 0xFF, 0xFF, 0x20);
    if (request->InternalMode <= kLastVgaModeNumber) {
        // In VGA modes only the NTSC systems replace SR90; the PAL systems keep the timing row's
        // value.
        if (!pal) {
            Sr(c, o, SR_90_TV_TAP_3, 0x00, 0xD9);
        }
    } else if (code >= 32 && code <= 36) {
        static constexpr struct {
            const CBIOS_REG_ENTRY* Entries;
            ULONG Count;
        } kTables[] = {{kTvCode32, std::size(kTvCode32)},
                       {kTvCode33, std::size(kTvCode33)},
                       {kTvCode34, std::size(kTvCode34)},
                       {kTvCode35, std::size(kTvCode35)},
                       {kTvCode36, std::size(kTvCode36)}};
        // The tables stand in code order, so code - 32 is the index and the range test above is
        // its bound. Loaded after the scaler row, they overrule its CR01, CR07, CR12 and CR5E.
        CbiosLoadIgaRegTable(c, iga, kTables[code - 32].Entries, kTables[code - 32].Count, nullptr);
    }
    // On B the subcarrier registers keep the values that came with the timing row. On A and C this
    // call replaces them, so it has to follow the row.
    if (!b) {
        CbiosSetTvSubcarrier(c, choice.Subcarrier);
    }
    if (iga == 1) {
        Sr(c, o, SR_19_DAC_POWER_DOWN, 0xFE, 0x01);
        Sr(c, o, SR_21_DIGITAL_ROUTING, 0xCF, 0x00);
        Sr(c, o, SR_30_DIGITAL_CONTROL, 0xC3, 0x04);
        Sr(c, o, SR_70_TV_CONTROL, 0xFE, 0x01);
        // SR31 is cleared in the second bank for IGA 1, while SR19, SR21, SR30 and SR70 are
        // written in the first. The bank is on for this one write only.
        SecondSrBank(c, o, true);
        Sr(c, o, SR_31_DIGITAL_PANEL, 0xED, 0x00);
        SecondSrBank(c, o, false);
        Cr(c, o, 0xE6, 0x7F, 0x80);
    } else {
        Sr(c, o, SR_19_DAC_POWER_DOWN, 0xDE, 0x01);
        Sr(c, o, SR_1B_DISPLAY_MODE, 0x7F, 0x80);
        Sr(c, o, SR_30_DIGITAL_CONTROL, 0xC3, 0x00);
        Sr(c, o, SR_70_TV_CONTROL, 0xFE, 0x01);
        Sr(c, o, SR_31_DIGITAL_PANEL, 0xEF, 0x00);
        // CRE6 bit 7 tells the two cases apart: set when the encoder is on IGA 1, clear for IGA 0.
        Cr(c, o, 0xE6, 0x7F, 0x00);
    }
    if (o.Read(c, OutputsCR, CR_C3_OUTPUT_BLANK) & kCrC3FromFirstDac) {
        Sr(c, o, SR_19_DAC_POWER_DOWN, 0xDF, 0x00);
    }
    // Takes back SR19 bit 0, which both routing branches have just set, and must therefore stay
    // behind them.
    if (code == 3 || code == 4 || code == 5) {
        Sr(c, o, SR_19_DAC_POWER_DOWN, 0xFE, 0x00);
    }
    // The level comes from the low four bits of SR7D, which the timing row supplied;
    // CbiosSetTvSubcarrier keeps those bits. From 5 on, the CRTC entries that the scaler row may
    // have changed are written again.
    if ((o.Read(c, OutputsSR, SR_7D_TV_LEVEL) & 0x0F) >= 5) {
        Sr(c, o, SR_19_DAC_POWER_DOWN, 0xFE, 0x00);
        if (pal && code == 5) {
            WriteIgaCrs(c, o, iga, kTvLatePal5);
        } else if (!pal && code == 4) {
            WriteIgaCrs(c, o, iga, kTvLateNtsc4);
        } else if (!pal && code == 3) {
            WriteIgaCrs(c, o, iga, kTvLateNtsc3);
        }
    }
    RecordRefresh(c, o, 0, kTvRefresh, iga);
}

// ---------------------------------------------------------------- HDTV

void HdtvOutputWith(CBIOS_CONTEXT* c, const Ops& o, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    const bool a = o.K == Kind::A;
    // On B and C a chip of revision zero gets CR3D bit 0, the encoder's enable, cleared before the
    // timing changes.
    if (!a && CbiosIsChipRevisionZero(c)) {
        Cr(c, o, CR_3D_TV_ENCODER_CONTROL, 0xFE, 0x00);
    }
    ProgramCrtc(c, o, request, kTvRefresh, iga);
    if (iga == 1) {
        // The bank stays on through the whole table load, so for IGA 1 the HDTV table goes to the
        // second bank.
        SecondSrBank(c, o, true);
        // B and C also clear bit 4 of the second bank's SR30, which A keeps; the IGA 0 branch uses
        // one mask for all.
        Sr(c, o, 0x30, a ? 0xD3 : 0xC3, 0x04);
        Sr(c, o, SR_31_DIGITAL_PANEL, 0xED, 0x12);
    } else {
        Sr(c, o, 0x30, 0xD3, 0x00);
        Sr(c, o, SR_31_DIGITAL_PANEL, 0xED, 0x10);
    }
    // The high nibble of CRC0 holds the format: 0 and 1 are the 1080-line formats, 2 is 720 lines,
    // and any other value takes the 480-line table and its 27 MHz clock.
    const UCHAR format = static_cast<UCHAR>(o.Read(c, OutputsCR, CR_C0_TV_STATE) >> 4);
    const bool sr95 = o.K != Kind::C;
    if (sr95) {
        Sr(c, o, 0x95, 0xF7, 0x00);
    }
    const UCHAR sr27 = o.K == Kind::B ? 0x50 : 0;
    ULONG clock = kClock480;
    if (format <= 1) {
        LoadTable(c, o, kHdtv1080, std::size(kHdtv1080), sr27);
        // Formats 0 and 1 share table and clock. Format 0 adds SR70 bit 0, which WriteHdmiLine
        // sets for progressive formats, and SR95 bit 3 except on C.
        if (format == 0) {
            Sr(c, o, 0x70, 0xFE, 0x01);
            if (sr95) {
                Sr(c, o, 0x95, 0xF7, 0x08);
            }
        }
        clock = kClock1080;
    } else if (format == 2) {
        LoadTable(c, o, kHdtv720, std::size(kHdtv720), sr27);
        clock = kClock720;
    } else {
        LoadTable(c, o, kHdtv480, std::size(kHdtv480), sr27);
    }
    // Comes after the table load, whose SR19 row touches bit 0 only, so bit 5 is decided here.
    if (o.Read(c, OutputsCR, CR_C3_OUTPUT_BLANK) & kCrC3FromFirstDac) {
        Sr(c, o, 0x19, 0xDF, 0x00);
    }
    // Looked up by number rather than by row; the mode's size index is the fallback for the scaler
    // search, or 0 when the number is not in the table.
    const CBIOS_MODE_ENTRY* mode = ModeByNumber(c, request->InternalMode);
    WriteScalerRow(c, o, request, mode ? mode->SizeIndex : 0, iga);
    if (iga == 1) {
        SecondSrBank(c, o, false);
    }
    SetPixelClock(c, clock, IgaClockId(iga), iga);
    RecordRefresh(c, o, 0, kTvRefresh, iga);
}

// ---------------------------------------------------------------- the TV encoder's output

void TvEncoderOutputWith(CBIOS_CONTEXT* c, const Ops& o, ULONG on) {
    if (on) {
        // Keeps bits 2 and 4-7 of the link register and sets bit 0.
        o.Write(c, CBIOS_CLASS_SR_BANK2, SR2_35_LINK_ENABLE, 0x01, 0xF4);
        // The enable bit is taken down, and set only after the retrace has ended, so switching on
        // produces an off-to-on edge even if the bit was set before.
        Cr(c, o, CR_3D_TV_ENCODER_CONTROL, 0xFE, 0x00);
        CbiosWaitRetraceEnd(c);
        Cr(c, o, CR_3D_TV_ENCODER_CONTROL, 0xFE, 0x01);
    } else {
        // Read before the wait, so that only the write remains once the retrace starts and the
        // output goes dark outside the visible picture.
        const UCHAR value = o.Read(c, OutputsCR, CR_3D_TV_ENCODER_CONTROL);
        CbiosWaitRetraceStart(c);
        Cr(c, o, CR_3D_TV_ENCODER_CONTROL, 0x00, static_cast<UCHAR>(value & 0xFE));
    }
}

// Tests the enable bit that TvEncoderOutputWith sets and clears; the switch functions use it to
// skip a second switch-on.
bool EncoderOn(CBIOS_CONTEXT* c, const Ops& o) {
    return (o.Read(c, OutputsCR, CR_3D_TV_ENCODER_CONTROL) & 0x01) != 0;
}

} // namespace

// ---------------------------------------------------------------- the shared steps

const CBIOS_DIGITAL_FIELDS& CbiosDigitalFields() {
    // A reference to constant data that lives as long as the program; callers may keep it.
    return kFields;
}

// The constant is the sync width plus the back porch in pixels, for example 40 + 220 = 260 for
// format 4 (720p at 60 Hz). A format outside the table gives 0.
ULONG CbiosHdmiStartConstant(ULONG format) {
    return format >= 1 && format <= static_cast<ULONG>(CBIOS_CEA_FORMAT_COUNT) ? kHdmiStart[format - 1] : 0;
}

// Looks through the detailed timings first, because only they carry a full timing to program, then
// the listed timings after the established ones, then the established ones. A refresh of 0 accepts
// any rate. descriptor is written only for a detailed match and keeps its old value otherwise.
ULONG CbiosMatchEdidMode(CBIOS_CONTEXT* context, const UCHAR* edid, ULONG width, ULONG height, ULONG refresh,
                         ULONG dviIndex, ULONG* descriptor) {
    (void)dviIndex;
    if (!edid) {
        return CBIOS_EDID_MATCH_NONE;
    }
    const ParsedEdid p = Parse(KindOf(context), edid);
    if (!p.HeaderValid) {
        return CBIOS_EDID_MATCH_NONE;
    }
    // The first invalid entry ends the search, so the parser's detailed entries are taken as
    // packed from the front.
    for (ULONG i = 0; i < EDID_DETAILED_COUNT && p.Detailed[i].Valid; ++i) {
        const Descriptor& d = p.Detailed[i];
        if (d.HActive == width && d.VActive == height && (refresh == 0 || d.Refresh == refresh)) {
            if (descriptor) {
                *descriptor = i;
            }
            return CBIOS_EDID_MATCH_DETAILED;
        }
    }
    // Width in the upper 16 bits and height in the lower: 1024 x 768 is 0x04000300.
    const ULONG size = width << 16 | height;
    for (ULONG i = EDID_ESTABLISHED_COUNT; i < EDID_TIMING_COUNT && p.Timings[i].Valid; ++i) {
        if (p.Timings[i].Size == size && (refresh == 0 || p.Timings[i].Refresh == refresh)) {
            return CBIOS_EDID_MATCH_LISTED;
        }
    }
    // The established entries may have gaps, so an invalid one is skipped instead of ending the
    // loop.
    for (ULONG i = 0; i < EDID_ESTABLISHED_COUNT; ++i) {
        if (p.Timings[i].Valid && p.Timings[i].Size == size && (refresh == 0 || p.Timings[i].Refresh == refresh)) {
            return CBIOS_EDID_MATCH_LISTED;
        }
    }
    return CBIOS_EDID_MATCH_NONE;
}

// Programs generator, clock and sync polarity from one detailed timing and then enables the output
// through SR31 bit 4. It returns without a write for a null EDID, a descriptor out of range or an
// empty entry. The first SR bank is selected when it ends.
void CbiosProgramDigitalFromEdid(CBIOS_CONTEXT* context, const UCHAR* edid, ULONG descriptor, ULONG dviIndex,
                                 UCHAR iga) {
    const Ops& o = OpsOf(context);
    if (!edid || !DescriptorIndexOk(descriptor)) {
        return;
    }
    const ParsedEdid p = Parse(o.K, edid);
    const Descriptor& d = p.Detailed[descriptor];
    if (!d.Valid) {
        return;
    }
    const bool bank = iga == 1 && dviIndex != CBIOS_DVI_INDEX_HDMI3;
    if (bank) {
        SecondSrBank(context, o, true);
        Sr(context, o, SR_31_DIGITAL_PANEL, 0xFD, 0x02);
    }
    WriteDigital(context, o, DigitalFromDescriptor(d));
    SetPixelClock(context, d.PixelClock * 100, IgaClockId(iga), iga);
    // Byte 17 of the 18-byte descriptor is its flag byte, read from the raw EDID because the
    // common form does not carry it.
    const UCHAR flags = edid[EDID_DETAILED_OFFSET + descriptor * EDID_DESCRIPTOR_BYTES + 17];
    // Flag bits 1 and 2 are set for positive horizontal and vertical sync; shifted by 5 they land
    // in bits 6 and 7, and the inversion makes a set bit mean negative. 0x1E gives 0x00, both
    // positive; 0x18 gives 0xC0, both negative.
    const UCHAR polarity = static_cast<UCHAR>(~(flags << 5) & 0xC0);
    switch (dviIndex) {
        case CBIOS_DVI_INDEX_DVI:
            Sr(context, o, SR_2D_SYNC_POLARITY, 0x3F, polarity);
            Sr(context, o, SR_31_DIGITAL_PANEL, 0xEF, 0x10);
            break;
        case CBIOS_DVI_INDEX_DVI2:
            // The second DVI keeps its polarity in the second bank whichever controller drives it.
            // The bank is off again before SR31, so its enable goes to the first bank.
            SecondSrBank(context, o, true);
            Sr(context, o, SR_2D_SYNC_POLARITY, 0x3F, polarity);
            SecondSrBank(context, o, false);
            Sr(context, o, SR_31_DIGITAL_PANEL, 0xEF, 0x10);
            break;
        default:
            // The other indexes, the panel among them, leave the sync polarity as it is.
            Sr(context, o, SR_31_DIGITAL_PANEL, 0xEF, 0x10);
            break;
    }
    // Every index leaves the first SR bank selected.
    SecondSrBank(context, o, false);
}

void CbiosProgramDigitalFromTable(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, ULONG refresh,
                                  ULONG dviIndex, UCHAR iga) {
    const Ops& o = OpsOf(context);
    const CBIOS_MODE_ENTRY* mode = ModeOf(context, request);
    if (!mode || !context->pTimingTable) {
        return;
    }
    ULONG index = context->ulTimingCount;
    (void)CbiosFindTiming(context, mode->Width, mode->Height, refresh, &index);
    // A size and refresh without a table row leave generator and clock unchanged.
    if (index >= context->ulTimingCount) {
        return;
    }
    const CBIOS_TIMING_ENTRY& row = context->pTimingTable[index];
    SetPixelClock(context, row.PixelClock * 100, IgaClockId(iga), iga);
    // The row's flags already hold the polarity in bits 6 and 7, so no shift or inversion is
    // needed, unlike with an EDID flag byte.
    const UCHAR polarity = static_cast<UCHAR>(row.Flags & 0xC0);
    if (dviIndex == CBIOS_DVI_INDEX_DVI) {
        Sr(context, o, SR_2D_SYNC_POLARITY, 0x3F, polarity);
    } else if (dviIndex == CBIOS_DVI_INDEX_DVI2) {
        // The polarity is written before the generator's own bank is selected, so this bracket may
        // end in the first bank without disturbing the steps below.
        SecondSrBank(context, o, true);
        Sr(context, o, SR_2D_SYNC_POLARITY, 0x3F, polarity);
        SecondSrBank(context, o, false);
    }
    if (iga == 1 && dviIndex <= CBIOS_DVI_INDEX_DVI3) {
        SecondSrBank(context, o, true);
        Sr(context, o, SR_31_DIGITAL_PANEL, 0xFD, 0x02);
    }
    WriteDigital(context, o, FromRow(row));
    // Written in the bank the generator was programmed in, then the bank is turned off. The order
    // matters, because each bank has its own SR31.
    Sr(context, o, SR_31_DIGITAL_PANEL, 0xEF, 0x10);
    SecondSrBank(context, o, false);
}

void CbiosSetDviTiming(CBIOS_CONTEXT* context, const UCHAR* edid, const CBIOS_MODE_REQUEST* request, ULONG dviIndex,
                       UCHAR iga) {
    // Refuses the index that has no DVI timing step, and any index past the third DVI, before the
    // per-index tables are used.
    if (!edid || !request || dviIndex > CBIOS_DVI_INDEX_DVI3 || dviIndex == CBIOS_DVI_INDEX_HDMI3) {
        return;
    }
    DviTimingWith(context, OpsOf(context), edid, request, dviIndex, iga);
}

// Uses the timing row of the format the sink currently holds. It returns before the first write
// when the port has no record or the format is out of range, so the generator keeps its earlier
// state.
void CbiosProgramHdmiFromTable(CBIOS_CONTEXT* context, UCHAR iga, ULONG port) {
    const Ops& o = kOpsA;
    CBIOS_HDMI_SINK* sink = OutputsPortSink(context, port);
    if (!sink || !HdmiFormatOk(context, sink->Format)) {
        return;
    }
    const ULONG format = sink->Format;
    const CBIOS_TIMING_ENTRY& row = context->pCeaTimingTable[format - 1];
    const bool interlaced = CbiosCeaFormatTable()[format - 1].Interlaced != 0;
    if (iga == 1) {
        SecondSrBank(context, o, true);
        Sr(context, o, SR_31_DIGITAL_PANEL, 0xFD, 0x02);
    }
    Sr(context, o, SR_2D_SYNC_POLARITY, 0x3F, static_cast<UCHAR>(row.Flags & 0xC0));
    WriteDigital(context, o, FromRow(row));
    // The sync width goes back from characters to pixels: 5 characters are written as 40. SRA0
    // takes the sync height in lines in its low four bits.
    Sr(context, o, 0xA7, 0x00, static_cast<UCHAR>((row.HSyncEnd - row.HSyncStart) * 8));
    Sr(context, o, 0xA0, 0xF0, static_cast<UCHAR>((row.VSyncEnd - row.VSyncStart) & 0x0F));
    // Undoes the CRTC offsets: a stored 270 is 2200 pixels per line and a stored 239 is 1920
    // active ones.
    const ULONG total = (row.HTotal + 5u) * 8;
    const ULONG active = (row.HDisplayEnd + 1u) * 8;
    WriteHdmiLine(context, o, total, active, interlaced);
    // The offset depends on the signal kind, 3 for Signal = 1 and 9 otherwise, so format 4 starts
    // at 263 or 269.
    o.Field(context, CbiosHdmiStartConstant(format) + (sink->Signal == 1 ? 3 : 9), kActiveStart);
    ULONG clock = CbiosGetPortFormatClock(context, port);
    // Formats 5 and 20 are 1080i at 60 and 50 Hz, and their generator runs at twice the format's
    // clock. CbiosProgramHdmiFromEdid does the same by doubling the clock of interlaced timings.
    if (format == 5 || format == 20) {
        clock *= 2;
    }
    WriteMmioFormatBits(context, format);
    SetPixelClock(context, clock, IgaClockId(iga), iga);
    Sr(context, o, SR_31_DIGITAL_PANEL, 0xEF, 0x10);
    SecondSrBank(context, o, false);
}

// Builds the generator values from the detailed timing that the sink gave for this format, either
// from the base block or from the extension. All checks come before the first register write, so a
// missing timing changes nothing.
void CbiosProgramHdmiFromEdid(CBIOS_CONTEXT* context, UCHAR iga, ULONG port) {
    const Ops& o = kOpsA;
    CBIOS_HDMI_SINK* sink = OutputsPortSink(context, port);
    if (!sink || sink->Format < 1 || sink->Format > CBIOS_CEA_FORMAT_COUNT) {
        return;
    }
    const CBIOS_CEA_SUPPORT& support = sink->Support[sink->Format - 1];
    // Starts zeroed, so a source that is neither kind of detailed timing leaves Valid at 0 and
    // ends at the test below.
    EDID_DETAILED_TIMING timing{};
    if (support.Source == CBIOS_CEA_SOURCE_BASE_DTD) {
        EDID_SUMMARY summary{};
        CbiosParseEdid(sink->SinkEdid, &summary);
        if (summary.Status != EDID_STATUS_VALID || !DescriptorIndexOk(support.DtdIndex)) {
            return;
        }
        timing = summary.Detailed[support.DtdIndex];
    } else if (support.Source == CBIOS_CEA_SOURCE_EXT_DTD) {
        CbiosParseExtensionTiming(context, &timing, port);
    }
    if (!timing.Valid) {
        return;
    }
    const Descriptor d = ToDescriptor(timing, timing.Interlaced != 0);
    if (iga == 1) {
        SecondSrBank(context, o, true);
        Sr(context, o, SR_31_DIGITAL_PANEL, 0xFD, 0x02);
    }
    DigitalTiming t{};
    const ULONG a = d.HActive;
    t.HDisplayEnd = a / 8 - 1;
    t.HBlankStart = a / 8;
    t.HSyncStart = (a + d.HOffset) / 8;
    // Not masked here as on the DVI path; the five-bit field takes the low bits. The adjustments
    // for long blanking are not made here either.
    t.HSyncEnd = (a + d.HOffset + d.HWidth) / 8;
    t.HTotal = (a + d.HBlank) / 8 - 5;
    t.HBlankEnd = ((a + d.HBlank) / 8 - 2) & 0x3F;
    const ULONG v = d.VActive;
    t.VDisplayEnd = v - 1;
    t.VBlankStart = v;
    t.VSyncStart = v + d.VOffset - 1;
    t.VSyncEnd = v + d.VOffset + d.VWidth - 1;
    // An interlaced timing gives its blanking per field, so a frame has two of them plus one line:
    // 1080 active lines with 22 blank ones make 1080 + 44 + 1 = 1125, stored as 1123.
    const ULONG frame = d.Interlaced ? v + 2 * d.VBlank + 1 : v + d.VBlank;
    t.VTotal = frame - 2;
    t.VBlankEnd = frame - 2;
    WriteDigital(context, o, t);
    Sr(context, o, 0xA7, 0x00, static_cast<UCHAR>(d.HWidth & 0xFF));
    Sr(context, o, 0xA0, 0xF0, static_cast<UCHAR>(d.VWidth & 0x0F));
    WriteMmioFormatBits(context, sink->Format);
    // Units of 10 kHz become 100 Hz, doubled for interlace: 7425 becomes 1485000, or 148.5 MHz.
    SetPixelClock(context, d.PixelClock * (d.Interlaced ? 200 : 100), IgaClockId(iga), iga);
    const ULONG total = a + d.HBlank;
    WriteHdmiLine(context, o, total, a, d.Interlaced);
    // Pixels from the start of sync to the end of the line, the quantity kHdmiStart holds per
    // format: 1650 - (1280 + 110) = 260 for 720p.
    o.Field(context, total - (a + d.HOffset) + (sink->Signal == 1 ? 3 : 9), kActiveStart);
    Sr(context, o, SR_31_DIGITAL_PANEL, 0xEF, 0x10);
    SecondSrBank(context, o, false);
}

void CbiosSetTvSubcarrier(CBIOS_CONTEXT* context, ULONG index) {
    const Ops& o = OpsOf(context);
    // Leaves the subcarrier alone when CRA2 bit 2 forbids it or the index has no row.
    if ((o.Read(context, OutputsCR, CR_A2_OUTPUT_SCALING) & kCrA2NoSubcarrier) || index >= std::size(kSubcarrier)) {
        return;
    }
    const UCHAR* row = kSubcarrier[index];
    Sr(context, o, 0x7B, 0x00, row[0]);
    Sr(context, o, 0x7C, 0x00, row[1]);
    // The masks protect the neighbours of each field. The low four bits of SR7D matter most here,
    // because TvOutputWith tests them after this call.
    Sr(context, o, SR_7D_TV_LEVEL, 0x0F, static_cast<UCHAR>(row[2] & 0xF0));
    Sr(context, o, 0x7F, 0xC0, static_cast<UCHAR>(row[3] & 0x3F));
    Sr(context, o, SR_A8_TV_COEFFICIENT_BANK, 0x8F, static_cast<UCHAR>(row[4] & 0x70));
    Sr(context, o, 0xAA, 0x8F, static_cast<UCHAR>(row[5] & 0x70));
}

// ---------------------------------------------------------------- the routines

void CbiosSetCrtOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    // The operations come from the context, because C runs this entry too and needs its own mode
    // timing. The _B entry names B's set directly.
    CrtWith(context, OpsOf(context), request, iga);
}
void CbiosSetCrtOutput_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    CrtWith(context, kOpsB, request, iga);
}
void CbiosSetCrt2Output(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    Crt2With(context, OpsOf(context), request, iga);
}
void CbiosSetCrt2Output_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    Crt2With(context, kOpsB, request, iga);
}
void CbiosSetPanelOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    PanelWith(context, OpsOf(context), request, iga);
}
void CbiosSetPanelOutput_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    PanelWith(context, kOpsB, request, iga);
}
void CbiosSetDviOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    DviOutputWith(context, request, iga, CBIOS_DVI_INDEX_DVI);
}
void CbiosSetDvi2Output(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    DviOutputWith(context, request, iga, CBIOS_DVI_INDEX_DVI2);
}
void CbiosSetDvi3Output(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    DviOutputWith(context, request, iga, CBIOS_DVI_INDEX_DVI3);
}
// The same body as A's entry: DviOutputWith finds the back-end from the context, so B needs its
// own names only to fill its own dispatch.
void CbiosSetDviOutput_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    DviOutputWith(context, request, iga, CBIOS_DVI_INDEX_DVI);
}
void CbiosSetDvi2Output_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    DviOutputWith(context, request, iga, CBIOS_DVI_INDEX_DVI2);
}
void CbiosSetDvi3Output_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    DviOutputWith(context, request, iga, CBIOS_DVI_INDEX_DVI3);
}
void CbiosSetHdmiOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga, ULONG port) {
    HdmiOutputWith(context, request, iga, port);
}
void CbiosSetTvOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    TvOutputWith(context, OpsOf(context), request, iga);
}
void CbiosSetTvOutput_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    TvOutputWith(context, kOpsB, request, iga);
}
void CbiosSetHdtvOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    HdtvOutputWith(context, OpsOf(context), request, iga);
}
void CbiosSetHdtvOutput_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    HdtvOutputWith(context, kOpsB, request, iga);
}

// Any nonzero value of on switches the encoder on.
void CbiosSetTvEncoderOutput(CBIOS_CONTEXT* context, ULONG on) {
    TvEncoderOutputWith(context, kOpsA, on);
}
void CbiosSetTvEncoderOutput_B(CBIOS_CONTEXT* context, ULONG on) {
    TvEncoderOutputWith(context, kOpsB, on);
}

// state 0 asks for the encoder on and any other value for off, the reverse of
// CbiosSetTvEncoderOutput. An encoder already on is left alone, which avoids the off-to-on pulse
// and its wait; switching off is carried out each time.
void CbiosSwitchTvEncoder(CBIOS_CONTEXT* context, ULONG state) {
    if (state == 0 && EncoderOn(context, kOpsA)) {
        return;
    }
    CbiosSetTvEncoderOutput(context, state == 0 ? 1 : 0);
}
// Goes by the same enable bit, CR3D bit 0, as the TV encoder, so HDTV power is left alone when
// that bit is already set.
void CbiosSwitchHdtvPower(CBIOS_CONTEXT* context, ULONG state) {
    if (state == 0 && EncoderOn(context, kOpsA)) {
        return;
    }
    CbiosPowerHdtv(context, state == 0 ? 1 : 0, 0);
}
void CbiosSwitchTvEncoder_B(CBIOS_CONTEXT* context, ULONG state) {
    if (state == 0 && EncoderOn(context, kOpsB)) {
        return;
    }
    CbiosSetTvEncoderOutput_B(context, state == 0 ? 1 : 0);
}
// B's form of the same rule, with B's register read and HDTV power routine.
void CbiosSwitchHdtvPower_B(CBIOS_CONTEXT* context, ULONG state) {
    if (state == 0 && EncoderOn(context, kOpsB)) {
        return;
    }
    CbiosPowerHdtv_B(context, state == 0 ? 1 : 0, 0);
}
