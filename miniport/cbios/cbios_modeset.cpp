// The mode set on one display controller of back-ends A, B and C, VGA text mode 3, and the two slot operations
// that re-time a controller and check a pair of modes.
#include "miniport/cbios/cbios_modeset.h"

#include "miniport/cbios/cbios_clock.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_modes.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/cbios/cbios_timing.h"
#include "miniport/display/display_services.h"

namespace {

// The class byte selects which register file a table row or a masked write goes to, so the same
// index under two classes means two different registers. In the rows of CBIOS_REG_ENTRY below, the
// byte after the class is the mask of bits to keep and the last byte is the value put into the
// others. {ModesetSR, 0xFC, SR_47_DAC_SELECT, 0x01} therefore keeps bits 2-7 of SR47 and sets bits
// 0-1 to 1.
constexpr UCHAR ModesetCR = CBIOS_CLASS_CR;
constexpr UCHAR ModesetSR = CBIOS_CLASS_SR;
constexpr UCHAR AR = CBIOS_CLASS_AR;
constexpr UCHAR GR = CBIOS_CLASS_GR;

using ModesetWriteRegFn = void (*)(CBIOS_CONTEXT*, UCHAR, UCHAR, UCHAR, UCHAR);

// Every wait of the mode set.
constexpr ULONG kStepWaitUs = 500;
// Used once, in CbiosSetTextMode, between the end of the sequencer reset and the first write that
// follows it.
constexpr ULONG kTextResetWaitUs = 150;

// Registers of the sequence.

// Mode-row flags.
constexpr UCHAR kPlanarFlag = 0x04;
// Resolution codes of the mode rows (indexes of kCbiosResolutions).
constexpr UCHAR kResolution1280x960 = 16;
// This code and its two neighbours are compared with SizeIndex of a mode row to detect the large
// modes of FifoRules. A and C name one size and B names three.
constexpr UCHAR kResolution1280x1024 = 17;
constexpr UCHAR kResolution1600x1200 = 20;

// Scan doubling below these sizes on the first controller.
constexpr USHORT kNarrowWidth = 640;
// Both limits are exclusive: a mode of exactly 640 x 400 gets neither adjustment in
// ProgramPathWith.
constexpr USHORT kShortHeight = 400;

// ---------------------------------------------------------------- register tables

// Entering the mode set: the first controller's (CR41 follows) and the second's.
constexpr CBIOS_REG_ENTRY kIga1Entry[] = {
    {ModesetSR, 0x97, SR_1B_DISPLAY_MODE, 0x00},    {ModesetSR, 0xFC, SR_47_DAC_SELECT, 0x01},
    {ModesetCR, 0xFE, CR_45_CURSOR_MODE, 0x00},     {ModesetSR, 0xFB, SR_2A_BANK_SELECT, 0x04},
    {ModesetCR, 0xEF, CR4_A0_ENGINE_CONTROL, 0x00}, {ModesetSR, 0xFB, SR_2A_BANK_SELECT, 0x00}};
// Order matters here. The first SR26 row switches the CR file to the second controller, so the
// CR45 row reaches that controller's copy, and the next SR26 row switches back. SR2A bit 2
// likewise brackets the CRA0 row and is clear again at the end. Moving a row out of its bracket
// sends the write to another register.
constexpr CBIOS_REG_ENTRY kIga2Entry[] = {
    {ModesetSR, 0x9F, SR_1A_IGA2_MODE, 0x00},   {ModesetSR, 0xEF, SR_1B_DISPLAY_MODE, 0x00},
    {ModesetSR, 0xFC, SR_47_DAC_SELECT, 0x10},  {ModesetSR, 0xF0, SR_26_CRTC_SELECT, 0x4F},
    {ModesetCR, 0xFE, CR_45_CURSOR_MODE, 0x00}, {ModesetSR, 0xF0, SR_26_CRTC_SELECT, 0x40},
    {ModesetSR, 0xFB, SR_2A_BANK_SELECT, 0x04}, {ModesetCR, 0xEF, CR4_A0_ENGINE_CONTROL, 0x00},
    {ModesetSR, 0xFB, SR_2A_BANK_SELECT, 0x00}};

// The standard VGA register set of a graphics mode.
constexpr CBIOS_REG_ENTRY kStandardRegs[] = {{ModesetSR, 0x20, SR_01_CLOCKING_MODE, 0x01},
                                             {ModesetSR, 0x00, SR_02_MAP_MASK, 0x0F},
                                             {ModesetSR, 0x00, SR_03_CHARACTER_MAP_SELECT, 0x00},
                                             {ModesetSR, 0x00, SR_04_MEMORY_MODE, 0x0E},
                                             {AR, 0x00, AR_00_PALETTE_0, 0x00},
                                             {AR, 0x00, AR_01_PALETTE_1, 0x01},
                                             {AR, 0x00, AR_02_PALETTE_2, 0x02},
                                             {AR, 0x00, AR_03_PALETTE_3, 0x03},
                                             {AR, 0x00, AR_04_PALETTE_4, 0x04},
                                             {AR, 0x00, AR_05_PALETTE_5, 0x05},
                                             {AR, 0x00, AR_06_PALETTE_6, 0x06},
                                             {AR, 0x00, AR_07_PALETTE_7, 0x07},
                                             {AR, 0x00, AR_08_PALETTE_8, 0x08},
                                             {AR, 0x00, AR_09_PALETTE_9, 0x09},
                                             {AR, 0x00, AR_0A_PALETTE_10, 0x0A},
                                             {AR, 0x00, AR_0B_PALETTE_11, 0x0B},
                                             {AR, 0x00, AR_0C_PALETTE_12, 0x0C},
                                             {AR, 0x00, AR_0D_PALETTE_13, 0x0D},
                                             {AR, 0x00, AR_0E_PALETTE_14, 0x0E},
                                             {AR, 0x00, AR_0F_PALETTE_15, 0x0F},
                                             {AR, 0x00, AR_10_MODE_CONTROL, 0x41},
                                             {AR, 0x00, AR_11_OVERSCAN_COLOR, 0x00},
                                             {AR, 0x00, AR_12_COLOR_PLANE_ENABLE, 0x0F},
                                             {AR, 0x00, AR_13_HORIZONTAL_PIXEL_PANNING, 0x00},
                                             {GR, 0x00, GR_00_SET_RESET, 0x00},
                                             {GR, 0x00, GR_01_ENABLE_SET_RESET, 0x00},
                                             {GR, 0x00, GR_02_COLOR_COMPARE, 0x00},
                                             {GR, 0x00, GR_03_DATA_ROTATE, 0x00},
                                             {GR, 0x00, GR_04_READ_MAP_SELECT, 0x00},
                                             {GR, 0x00, GR_05_GRAPHICS_MODE, 0x00},
                                             {GR, 0x00, GR_06_MISCELLANEOUS, 0x05},
                                             {GR, 0x00, GR_07_COLOR_DONT_CARE, 0x0F},
                                             {GR, 0x00, GR_08_BIT_MASK, 0xFF},
                                             {ModesetCR, 0x00, CR_08_PRESET_ROW_SCAN, 0x00},
                                             {ModesetCR, 0x00, CR_09_MAXIMUM_SCAN_LINE, 0x40},
                                             {ModesetCR, 0x00, CR_0A_CURSOR_START, 0x00},
                                             {ModesetCR, 0x00, CR_0B_CURSOR_END, 0x00},
                                             {ModesetCR, 0x00, CR_0C_START_ADDRESS_HIGH, 0x00},
                                             {ModesetCR, 0x00, CR_0D_START_ADDRESS_LOW, 0x00},
                                             {ModesetCR, 0x00, CR_0E_CURSOR_LOCATION_HIGH, 0xFF},
                                             {ModesetCR, 0x00, CR_0F_CURSOR_LOCATION_LOW, 0x00},
                                             {ModesetCR, 0x00, CR_14_UNDERLINE_LOCATION, 0x60},
                                             {ModesetCR, 0x00, CR_17_CRTC_MODE_CONTROL, 0xAB},
                                             {ModesetCR, 0x00, CR_18_LINE_COMPARE, 0xFF}};
// CbiosLoadIgaStandardRegs passes the constant as the row count, not the array size. The assertion
// makes a row added or removed without the constant a compile error, instead of a row left out or
// a read past the table.
static_assert(sizeof kStandardRegs / sizeof kStandardRegs[0] == CBIOS_STANDARD_REG_ENTRIES);
// Loaded directly after kStandardRegs in the same bank. All rows keep no bits (mask 0x00), so they
// replace whatever an earlier mode left in these registers, and later steps that set single bits
// start from known values.
constexpr CBIOS_REG_ENTRY kExtensionRegs[] = {{ModesetCR, 0x00, CR_33_STREAMS_STATUS, 0x08},
                                              {ModesetCR, 0x00, 0x3B, 0x58},
                                              {ModesetCR, 0x00, CR_5E_VERTICAL_OVERFLOW, 0x40},
                                              {ModesetCR, 0x00, 0x64, 0x00},
                                              {ModesetCR, 0x00, 0x69, 0x00}};
static_assert(sizeof kExtensionRegs / sizeof kExtensionRegs[0] == CBIOS_EXTENSION_REG_ENTRIES);

// Memory model: planar and packed, for each controller.
constexpr CBIOS_REG_ENTRY kModelIga1Planar[] = {
    {ModesetSR, 0xF1, SR_04_MEMORY_MODE, 0x06},  {ModesetSR, 0x97, SR_1B_DISPLAY_MODE, 0x00},
    {ModesetCR, 0x80, CR_31_MEMORY_MODEL, 0x05}, {ModesetCR, 0xBB, 0x32, 0x00},
    {ModesetCR, 0xCF, CR_3A_PIXEL_MODE, 0x00},   {ModesetCR, 0xFE, 0x66, 0x00}};
// Differs from the planar table in the values of four registers: SR04 (0x0E for 0x06, which adds
// the chain-4 bit), CR31 (0x09 for 0x05), CR3A (0x10 for 0x00) and CR66 (0x01 for 0x00). The
// tables must agree on which registers they touch, or switching from one model to the other would
// leave a bit of the old one behind.
constexpr CBIOS_REG_ENTRY kModelIga1Packed[] = {
    {ModesetSR, 0xF1, SR_04_MEMORY_MODE, 0x0E},  {ModesetSR, 0x97, SR_1B_DISPLAY_MODE, 0x00},
    {ModesetCR, 0x80, CR_31_MEMORY_MODEL, 0x09}, {ModesetCR, 0xBB, 0x32, 0x00},
    {ModesetCR, 0xCF, CR_3A_PIXEL_MODE, 0x10},   {ModesetCR, 0xFE, 0x66, 0x01}};
// The second controller's tables clear fields of SR1A and SR1B and leave SR04 alone, because SR04
// belongs to the standard VGA set that the first controller's tables program. The CR rows match
// the first controller's row for row.
constexpr CBIOS_REG_ENTRY kModelIga2Planar[] = {
    {ModesetSR, 0x9F, SR_1A_IGA2_MODE, 0x00},    {ModesetSR, 0xEF, SR_1B_DISPLAY_MODE, 0x00},
    {ModesetCR, 0x80, CR_31_MEMORY_MODEL, 0x05}, {ModesetCR, 0xBB, 0x32, 0x00},
    {ModesetCR, 0xCF, CR_3A_PIXEL_MODE, 0x00},   {ModesetCR, 0xFE, 0x66, 0x00}};
// This table and the three before it must have exactly six rows, since CbiosSetMemoryModel passes
// the literal 6 as the length of whichever it picks.
constexpr CBIOS_REG_ENTRY kModelIga2Packed[] = {
    {ModesetSR, 0x9F, SR_1A_IGA2_MODE, 0x00},    {ModesetSR, 0xEF, SR_1B_DISPLAY_MODE, 0x00},
    {ModesetCR, 0x80, CR_31_MEMORY_MODEL, 0x09}, {ModesetCR, 0xBB, 0x32, 0x00},
    {ModesetCR, 0xCF, CR_3A_PIXEL_MODE, 0x10},   {ModesetCR, 0xFE, 0x66, 0x01}};

// The pitch in 8-byte units: CR13 takes no bit (it is rewritten as it is), CR51 bits 0-3 and 7 take bits 0-4.
constexpr CBIOS_REG_FIELD kPitchFields[] = {
    {ModesetCR, 0x00, CR_13_OFFSET, 0}, {ModesetCR, 0x8F, CR_51_EXTENDED_OFFSET, 0}, {CBIOS_REG_FIELD_END, 0, 0, 0}};

// Text mode 3: the extended registers back to their VGA state, then the published mode-3 register values.
constexpr CBIOS_REG_ENTRY kTextResetRegs[] = {{ModesetSR, 0x9F, SR_1A_IGA2_MODE, 0x00},
                                              {ModesetSR, 0x87, SR_1B_DISPLAY_MODE, 0x00},
                                              {ModesetCR, 0x90, CR_31_MEMORY_MODEL, 0x05},
                                              {ModesetCR, 0x9F, 0x32, 0x40},
                                              {ModesetCR, 0x85, CR_33_STREAMS_STATUS, 0x08},
                                              {ModesetCR, 0xC7, CR_3A_PIXEL_MODE, 0x00},
                                              {ModesetCR, 0x00, 0x3B, 0x00},
                                              {ModesetCR, 0x00, 0x3C, 0x10},
                                              {ModesetCR, 0xD0, CR_42_FIFO_QUEUE, 0x00},
                                              {ModesetCR, 0x00, CR_45_CURSOR_MODE, 0x00},
                                              {ModesetCR, 0x0E, 0x50, 0x00},
                                              {ModesetCR, 0x8F, CR_51_EXTENDED_OFFSET, 0x00},
                                              {ModesetCR, 0x7F, 0x53, 0x00},
                                              {ModesetCR, 0x00, CR_5D_HORIZONTAL_OVERFLOW, 0x00},
                                              {ModesetCR, 0x88, CR_5E_VERTICAL_OVERFLOW, 0x40},
                                              {ModesetCR, 0xFC, 0x64, 0x00},
                                              {ModesetCR, 0x26, CR_65_FETCH, 0x00},
                                              {ModesetCR, 0xFE, 0x66, 0x00},
                                              {ModesetCR, 0x03, CR_67_COLOUR_DEPTH, 0x00},
                                              {ModesetCR, 0x00, 0x69, 0x00},
                                              {ModesetCR, 0x00, 0x6A, 0x00},
                                              {ModesetCR, 0xE1, CR_A0_DDC_PORT_0, 0x00}};
// CbiosSetTextMode loads the table by this constant, so the two have to change together.
static_assert(sizeof kTextResetRegs / sizeof kTextResetRegs[0] == CBIOS_TEXT_RESET_ENTRIES);
// The position is the register number: 25 bytes for CR00 to CR18. Entry 0x01 is 0x4F = 79, which
// gives 80 columns, and entry 0x13 is 0x28 = 40 words, or 80 characters per row. Entry 0x11 is
// 0x8E, whose top bit write-protects CR00-CR07 again once the loop has passed them.
constexpr UCHAR kText3Crtc[] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                                0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
// 21 bytes for AR00 to AR14, again by position. The first sixteen are the palette; entry 0x10
// (0x0C) selects text operation, where kStandardRegs has 0x41 for graphics.
constexpr UCHAR kText3Attribute[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                                     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};
// Nine bytes for GR00 to GR08. GR05 = 0x10 and GR06 = 0x0E bring back odd/even addressing and the
// text window, in place of the 0x00 and 0x05 of a graphics mode.
constexpr UCHAR kText3Graphics[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
// Selects, among other things, the dot clock and the colour register addresses. Because it changes
// the clock, CbiosSetTextMode writes it while the sequencer is held in reset.
constexpr UCHAR kText3Misc = 0x67;

// ---------------------------------------------------------------- FIFO threshold rules per back-end

struct FifoBand {
    // The comparison is strict: a clock of exactly 1200000 (120 MHz) falls through to the next
    // lower band.
    ULONG Above; // pixel clock in 100 Hz units, strictly above
    UCHAR First, Second;
};
// One back-end's complete rule set. ComputeFifoWith applies it in a fixed priority: TV or HDTV on
// either controller decides alone; otherwise the clock band gives both bytes, and the large-mode
// rule may then replace both.
struct FifoRules {
    UCHAR TvFirst, TvSecond;
    // The order is part of the meaning, because the search stops at the first band that matches. A
    // zero Above has to be present to end the search with a result, even for a clock of 0.
    FifoBand Bands[6]; // highest first; the last band (Above = 0) catches the rest
    // The large-mode rule on the first controller (not with TV or HDTV).
    UCHAR LargeCodes[3];
    // For 1280 x 1024 on A, 85 Hz gives 0xDB and another refresh gives 0xFF, with 0x27 as second
    // byte in both cases. When this is true LargeFirst is not read, which is why A and C leave it
    // 0.
    bool LargeByRefresh; // first byte 0xDB at 85 Hz, else 0xFF (A, C); else LargeFirst always (B)
    UCHAR LargeFirst, LargeSecond;
};
// A needs five bands; the repeated last row just fills the sixth slot and is not reached, since
// the row before it already catches everything. The code 17 stands three times for the same
// reason, to fill LargeCodes.
constexpr FifoRules kFifoA{0x03,
                           0xE7,
                           {{2200000, 0xDB, 0x07},
                            {1900000, 0xDB, 0x27},
                            {1600000, 0xDB, 0x47},
                            {1200000, 0xFF, 0xC7},
                            {0, 0xFF, 0xE7},
                            {0, 0xFF, 0xE7}},
                           {kResolution1280x1024, kResolution1280x1024, kResolution1280x1024},
                           true,
                           0,
                           0x27};
// B uses all six bands: clocks above 750000 (75 MHz) and up to 1200000 have a band of their own,
// with 0xDF as first byte. Its large-mode rule covers 1600 x 1200, 1280 x 960 and 1280 x 1024 and
// gives 0x27, 0x23 whatever the refresh.
constexpr FifoRules kFifoB{0x03,
                           0xE3,
                           {{2200000, 0x03, 0x03},
                            {1900000, 0x27, 0x23},
                            {1600000, 0x4B, 0x43},
                            {1200000, 0xDB, 0xC3},
                            {750000, 0xDF, 0xE0},
                            {0, 0xFF, 0xE0}},
                           {kResolution1600x1200, kResolution1280x960, kResolution1280x1024},
                           false,
                           0x27,
                           0x23};
// C has the first bytes and band limits of A. The second bytes differ, for example 0x43 for 0x47
// above 160 MHz, as CR0F keeps bits 2-4 on C and the values leave those bits clear.
constexpr FifoRules kFifoC{0x03,
                           0xE3,
                           {{2200000, 0xDB, 0x03},
                            {1900000, 0xDB, 0x23},
                            {1600000, 0xDB, 0x43},
                            {1200000, 0xFF, 0xC3},
                            {0, 0xFF, 0xE0},
                            {0, 0xFF, 0xE0}},
                           {kResolution1280x1024, kResolution1280x1024, kResolution1280x1024},
                           true,
                           0,
                           0x23};
// Compared with the refresh of the first descriptor, in Hz, and used just where LargeByRefresh is
// set.
constexpr UCHAR kLargeModeFastRefresh = 85;
constexpr UCHAR kCr0FKeptBits = 0x1C; // B and C keep CR0F bits 2-4

// Turns a row index into a pointer, or null for a missing table or an index past its end. Callers
// have to handle null; most steps then fall back to zero values or skip a write. The pointer
// refers to the back-end's own table, so nothing is to be freed.
const CBIOS_MODE_ENTRY* ModesetRow(const CBIOS_CONTEXT* context, ULONG row) {
    if (!context->pModeTable || row >= context->ulModeCount) {
        return nullptr;
    }
    return &context->pModeTable[row];
}

// The pixel clock (100 Hz units) of a controller's timing row, or false when the table has no such row.
bool TimingClock(CBIOS_CONTEXT* context, const CBIOS_FIFO_DESC* desc, ULONG* clock) {
    // The clock is found in two look-ups: the mode row gives the size, and the size with the
    // descriptor's refresh gives the timing row. A PixelClock of 16200 becomes 1620000 in 100 Hz
    // units, that is 162 MHz, the unit of the bands.
    const CBIOS_MODE_ENTRY* mode = ModesetRow(context, desc->ModeRow);
    if (!mode || !context->pTimingTable) {
        return false;
    }
    ULONG index = 0;
    // CbiosFindTiming may set index to the size's first row and still answer 0. That fallback is
    // refused here: thresholds are computed for the exact refresh or not at all. Refresh 0 is
    // accepted and takes the first row of the size.
    if (!CbiosFindTiming(context, mode->Width, mode->Height, desc->Refresh, &index) ||
        index >= context->ulTimingCount) {
        return false;
    }
    *clock = context->pTimingTable[index].PixelClock * 100;
    return true;
}

// Computes the pair of threshold bytes for both controllers together. It answers 1 and writes both
// outputs, or answers 0 and writes neither. The second descriptor counts only while devices2 is
// nonzero, so a stale row there does no harm; the first one must be resolvable even when devices1
// is 0.
ULONG ComputeFifoWith(CBIOS_CONTEXT* context, const FifoRules& rules, const CBIOS_FIFO_DESC* desc1,
                      const CBIOS_FIFO_DESC* desc2, ULONG devices1, ULONG devices2, UCHAR* out1, UCHAR* out2) {
    if (!out1 || !out2 || !desc1 || (devices2 != 0 && !desc2)) {
        return 0;
    }
    // The two device masks are merged because the TV rule does not ask which controller drives the
    // TV.
    const ULONG flags = devices1 | devices2;
    ULONG clock = 0;
    if (!TimingClock(context, desc1, &clock)) {
        return 0;
    }
    if (devices2 != 0) {
        ULONG clock2 = 0;
        if (!TimingClock(context, desc2, &clock2)) {
            return 0;
        }
        // The faster controller decides the band. With 1080000 on the first and 1620000 on the
        // second, A looks up 1620000, which is above 1600000, and answers 0xDB, 0x47.
        clock = clock2 > clock ? clock2 : clock;
    }
    UCHAR first = 0;
    UCHAR second = 0;
    if (flags & (CBIOS_DEV_TV | CBIOS_DEV_HDTV)) {
        first = rules.TvFirst;
        second = rules.TvSecond;
    } else {
        for (const FifoBand& band : rules.Bands) {
            if (clock > band.Above || band.Above == 0) {
                first = band.First;
                second = band.Second;
                break;
            }
        }
        // ModesetRow cannot return null here: TimingClock has already found this same row. That is
        // also why the size check must stay behind the clock look-up.
        const UCHAR code = ModesetRow(context, desc1->ModeRow)->SizeIndex;
        // Overrides the band result. 1280 x 1024 at 85 Hz with a clock of 1575000 first gets 0xFF,
        // 0xC7 from A's bands and leaves with 0xDB, 0x27. Just the first descriptor is tested, so
        // a large mode on the second controller keeps its band values.
        if (code == rules.LargeCodes[0] || code == rules.LargeCodes[1] || code == rules.LargeCodes[2]) {
            first = rules.LargeByRefresh ? (desc1->Refresh == kLargeModeFastRefresh ? 0xDB : 0xFF) : rules.LargeFirst;
            second = rules.LargeSecond;
        }
    }
    *out1 = first;
    *out2 = second;
    return 1;
}

using ComputeFifoFn = ULONG (*)(CBIOS_CONTEXT*, const CBIOS_FIFO_DESC*, const CBIOS_FIFO_DESC*, ULONG, ULONG, UCHAR*,
                                UCHAR*);

// Takes rows, refreshes and device masks of both controllers from the context, not from the
// request. The context must therefore describe the new mode before this runs; EnterIga stores the
// row at the start of the sequence for that reason. Setting one controller rewrites thresholds
// that depend on both.
void ProgramFifoWith(CBIOS_CONTEXT* context, ComputeFifoFn compute, ModesetWriteRegFn write, UCHAR keptCr0F) {
    const CBIOS_FIFO_DESC desc1{context->ulIgaModeRow[0], context->bIgaRefresh[0]};
    const CBIOS_FIFO_DESC desc2{context->ulIgaModeRow[1], context->bIgaRefresh[1]};
    UCHAR first = 0;
    UCHAR second = 0;
    if (!compute(context, &desc1, &desc2, context->wIgaDevices[0], context->wIgaDevices[1], &first, &second)) {
        // A failed computation still programs the registers, with zero, so the values of the
        // previous mode do not stay in force.
        first = 0;
        second = 0;
    }
    write(context, CBIOS_CLASS_CR_BANK46, CR9_0B_FIFO_FIRST, first, 0x00);
    // The last argument is the mask of bits to keep: 0x00 replaces CR0F entirely on A, and 0x1C
    // preserves bits 2-4 on B and C.
    write(context, CBIOS_CLASS_CR_BANK46, CR9_0F_FIFO_SECOND, second, keptCr0F);
}

// ---------------------------------------------------------------- the output dispatcher

using OutputFn = void (*)(CBIOS_CONTEXT*, const CBIOS_MODE_REQUEST*, UCHAR);
// Pairs a device bit with the routine that programs that output. DispatchOutputs walks an array of
// these from the top, so the position of a row is the order in which outputs are programmed.
struct OutputRow {
    USHORT Device;
    OutputFn Routine;
};
// The fixed order of the device bits; the HDMI ports follow the DVI2-CRT2 group on A only.
constexpr OutputRow kOutputsA[] = {{CBIOS_DEV_CRT, CbiosSetCrtOutput},   {CBIOS_DEV_TV, CbiosSetTvOutput},
                                   {CBIOS_DEV_HDTV, CbiosSetHdtvOutput}, {CBIOS_DEV_LCD, CbiosSetPanelOutput},
                                   {CBIOS_DEV_DVI, CbiosSetDviOutput},   {CBIOS_DEV_DVI2, CbiosSetDvi2Output},
                                   {CBIOS_DEV_CRT2, CbiosSetCrt2Output}};
// The position is the port number handed to CbiosSetHdmiOutput. The ports cannot be rows of
// kOutputsA because that routine takes the port as an additional argument.
constexpr USHORT kModesetHdmiPorts[] = {CBIOS_DEV_HDMI1, CBIOS_DEV_HDMI2, CBIOS_DEV_HDMI3, CBIOS_DEV_HDMI4};
// B has its own routine for each output and handles DVI3 as the last row of the table, with no
// HDMI rows.
constexpr OutputRow kOutputsB[] = {{CBIOS_DEV_CRT, CbiosSetCrtOutput_B},   {CBIOS_DEV_TV, CbiosSetTvOutput_B},
                                   {CBIOS_DEV_HDTV, CbiosSetHdtvOutput_B}, {CBIOS_DEV_LCD, CbiosSetPanelOutput_B},
                                   {CBIOS_DEV_DVI, CbiosSetDviOutput_B},   {CBIOS_DEV_DVI2, CbiosSetDvi2Output_B},
                                   {CBIOS_DEV_CRT2, CbiosSetCrt2Output_B}, {CBIOS_DEV_DVI3, CbiosSetDvi3Output_B}};
// Shares the routines of A, but DVI3 is a table row here, whereas A calls it separately after its
// HDMI ports.
constexpr OutputRow kOutputsC[] = {{CBIOS_DEV_CRT, CbiosSetCrtOutput},   {CBIOS_DEV_TV, CbiosSetTvOutput},
                                   {CBIOS_DEV_HDTV, CbiosSetHdtvOutput}, {CBIOS_DEV_LCD, CbiosSetPanelOutput},
                                   {CBIOS_DEV_DVI, CbiosSetDviOutput},   {CBIOS_DEV_DVI2, CbiosSetDvi2Output},
                                   {CBIOS_DEV_CRT2, CbiosSetCrt2Output}, {CBIOS_DEV_DVI3, CbiosSetDvi3Output}};

// The array is taken by reference so that N follows the table, and a row can be added without
// touching a count. Several device bits may be set: a controller that drives CRT and DVI runs both
// routines, CRT first. No bit set means no call.
template <size_t N>
void DispatchOutputs(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga, const OutputRow (&rows)[N]) {
    const USHORT devices = context->wIgaDevices[iga & 1];
    for (const OutputRow& row : rows) {
        if (devices & row.Device) {
            row.Routine(context, request, iga);
        }
    }
}

// ---------------------------------------------------------------- shared steps

void SelectBank(CBIOS_CONTEXT* context, UCHAR iga) {
    // Chooses which controller's registers the following CR accesses reach. The helpers of the
    // sequence leave the first bank selected when they return, and code after them counts on it,
    // so each selection of the second bank needs its way back.
    if (iga == 1) {
        CbiosSelectIga2Regs(context);
    } else {
        CbiosSelectIga1Regs(context);
    }
}

void EnterIga(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    // CR41 records the mode of the first controller alone. A mode set on the second one leaves it
    // as it is, so that CbiosReadModeNumber still answers for the first.
    if (iga == 0) {
        CbiosLoadRegTable(context, kIga1Entry, sizeof kIga1Entry / sizeof kIga1Entry[0]);
        CbiosWriteModeNumber(context, request->InternalMode);
    } else {
        CbiosLoadRegTable(context, kIga2Entry, sizeof kIga2Entry / sizeof kIga2Entry[0]);
    }
    // Stored before the path is programmed because ProgramFifoWith reads it back. The index is
    // used unmasked, so iga has to be 0 or 1, which CbiosFnSetIgaMode checks for its callers.
    context->ulIgaModeRow[iga] = request->ModeRow;
    CbiosLoadIgaStandardRegs(context, iga);
}

// Bits 0-1 of SR47 choose the controller whose palette is accessed: 1 for the first, 2 for the
// second. Bits 2-7 are kept. The selection has to come before CbiosLoadDefaultPalette, or the
// entries go to the other palette.
void SelectDac(CBIOS_CONTEXT* context, ModesetWriteRegFn write, UCHAR iga) {
    write(context, ModesetSR, SR_47_DAC_SELECT, iga == 0 ? 0x01 : 0x02, 0xFC);
}

// The palette step of B and C for the first controller: the DAC selection is put back afterwards.
void LoadPaletteKeepingDac(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, ModesetWriteRegFn write) {
    // The whole register is saved and later written back with mask 0x00, so the selection that was
    // active before the palette load is in force again afterwards.
    const UCHAR saved = CbiosReadSR(context, SR_47_DAC_SELECT);
    SelectDac(context, write, 0);
    CbiosLoadDefaultPalette(context, request->ModeRow);
    write(context, ModesetSR, SR_47_DAC_SELECT, saved, 0x00);
}

// The routines in which the back-ends differ, so that ProgramPathWith can hold one sequence for
// all three. The callers fill it by position: members of the same function type, such as Route and
// Finish, can be swapped without a compile error, and the order here must match those
// initialisers.
struct PathSteps {
    OutputFn Prepare; // null on B
    OutputFn Route;
    void (*Configure)(CBIOS_CONTEXT*, USHORT, UCHAR);
    void (*Devices)(CBIOS_CONTEXT*, const CBIOS_MODE_REQUEST*, UCHAR);
    OutputFn Finish;
    void (*Queue)(CBIOS_CONTEXT*, const CBIOS_MODE_REQUEST*, UCHAR);
    void (*Fifo)(CBIOS_CONTEXT*);
    void (*Pitch)(CBIOS_CONTEXT*, const CBIOS_MODE_REQUEST*, UCHAR);
    ModesetWriteRegFn Write;
    void (*WriteField)(CBIOS_CONTEXT*, ULONG, const CBIOS_REG_FIELD*);
};

// Programs one controller from its outputs down to its pitch. The order is fixed: outputs are
// prepared, routed, configured and programmed, then come the queue, memory model and depth, and
// last the FIFO thresholds. The function starts and ends with the first register bank selected.
void ProgramPathWith(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga, const PathSteps& s) {
    const USHORT devices = context->wIgaDevices[iga & 1];
    if (s.Prepare) {
        s.Prepare(context, request, iga);
    }
    s.Route(context, request, iga);
    s.Configure(context, devices, iga);
    s.Devices(context, request, iga);
    s.Finish(context, request, iga);
    s.Queue(context, request, iga);
    // Runs before the bank switch, so its CR writes go through the first bank for either
    // controller; the table chosen by iga is what tells the two apart.
    CbiosSetMemoryModel(context, request, iga);
    const CBIOS_MODE_ENTRY* mode = ModesetRow(context, request->ModeRow);
    // From here to the switch back, the pitch fields, the colour depth and CR67 bit 3 land in the
    // second controller's own registers. Without the switch, a mode set on the second controller
    // would change the pitch and depth of the first.
    if (iga == 1) {
        CbiosSelectIga2Regs(context);
    }
    if (mode) {
        // BytesPerLine is divided down to 8-byte units: 3200 bytes per line give 400. The step is
        // skipped when the row does not exist.
        s.WriteField(context, mode->BytesPerLine / 8u, kPitchFields);
    }
    CbiosSetColourDepth(context, request);
    // Sets bit 3 and keeps the others. It does not disturb the depth code, which
    // CbiosSetColourDepth has just put into bits 4-7 while keeping bits 0-3.
    s.Write(context, ModesetCR, CR_67_COLOUR_DEPTH, 0x08, 0xF7);
    if (iga == 1) {
        CbiosSelectIga1Regs(context);
    }
    s.Fifo(context);
    // Completes CR51: the field write above leaves bits 4-6 alone, and this step fills those along
    // with CR13.
    s.Pitch(context, request, iga);
    // Scan doubling of the small modes on the first controller, unless the TV alone shows it.
    if (iga == 0 && mode && context->wIgaDevices[0] != CBIOS_DEV_TV) {
        if (mode->Width < kNarrowWidth) {
            s.Write(context, ModesetSR, SR_01_CLOCKING_MODE, 0x00, 0xF7);
        }
        // Bit 7 of CR09 shows each line twice, so a mode of 200 lines fills 400. The other bits
        // are kept: with the 0x40 of kStandardRegs still in place the register becomes 0xC0. The
        // enclosing test compares for equality, so a TV together with another device still gets
        // the doubling.
        if (mode->Height < kShortHeight) {
            s.Write(context, ModesetCR, CR_09_MAXIMUM_SCAN_LINE, 0x80, 0x7F);
        }
    }
    StallMicroseconds(kStepWaitUs);
}

void DisplayQueueWith(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga, ModesetWriteRegFn write,
                      ULONG (*fetch)(CBIOS_CONTEXT*, const CBIOS_MODE_REQUEST*, UCHAR)) {
    (void)fetch(context, request, iga);
    // CR42 exists once per controller, so bit 4 is set in the bank of the one being programmed.
    // The registers further down have different numbers for the two controllers and are written
    // after the first bank is back.
    if (iga == 1) {
        CbiosSelectIga2Regs(context);
    }
    write(context, ModesetCR, CR_42_FIFO_QUEUE, 0x10, 0xEF);
    if (iga == 1) {
        CbiosSelectIga1Regs(context);
    }
    const CBIOS_MODE_ENTRY* mode = ModesetRow(context, request->ModeRow);
    // The record supplies one byte to each controller, byte 0 to the first and byte 4 to the
    // second. Without a mode row, 0 is written in its place.
    const UCHAR* record = mode ? mode->FifoRecord : nullptr;
    const bool tv = (context->wIgaDevices[iga & 1] & CBIOS_DEV_TV) != 0;
    if (iga == 0) {
        write(context, ModesetCR, 0x86, 0x68, 0x00);
        write(context, ModesetCR, 0x87, 0x68, 0x00);
        write(context, ModesetCR, 0x88, record ? record[0] : 0x00, 0x00);
        // The TV values come second on purpose, as they replace what was just written: CR86 goes
        // from 0x68 to 0x6F, CR87 from 0x68 to 0x10 and CR88 from the record byte to 0x0C. CR89 is
        // written for TV alone.
        if (tv) {
            write(context, ModesetCR, 0x86, 0x6F, 0x00);
            write(context, ModesetCR, 0x87, 0x10, 0x00);
            write(context, ModesetCR, 0x88, 0x0C, 0x00);
            write(context, ModesetCR, 0x89, 0x0C, 0x00);
        }
    } else {
        write(context, ModesetCR, 0xBD, 0x68, 0x00);
        write(context, ModesetCR, 0x8D, 0x68, 0x00);
        write(context, ModesetCR, 0xBC, record ? record[4] : 0x00, 0x00);
        // The same override for the second controller. It tests the TV bit, not equality, so a TV
        // shared with another device also selects these values.
        if (tv) {
            write(context, ModesetCR, 0x8D, 0x10, 0x00);
            write(context, ModesetCR, 0xBC, 0x20, 0x00);
            write(context, ModesetCR, 0xBD, 0x6F, 0x00);
            write(context, ModesetCR, 0xBE, 0x08, 0x00);
        }
    }
}

// The output routines of the dispatchers see only a request for an existing mode row.
CBIOS_MODE_REQUEST RequestOfRow(const CBIOS_MODE_ENTRY& mode, ULONG row, ULONG refreshX100, ULONG clear) {
    // Value initialisation zeroes the members that are not assigned below.
    CBIOS_MODE_REQUEST request{};
    request.ModeNumber = mode.VbeMode;
    request.InternalMode = mode.ModeNumber;
    request.ModeRow = row;
    // The refresh travels in hundredths of a hertz: 60 Hz is 6000. Sixteen bits reach up to 655.35
    // Hz.
    request.RefreshX100 = static_cast<USHORT>(refreshX100);
    request.Clear = clear;
    return request;
}

bool ModesetIsBackEndB(const CBIOS_CONTEXT* context) {
    // The back-end is recognised by the INT 10h handler installed in its operation table, so that
    // table must be filled in before a mode is set. A handler that is neither B's nor C's is
    // treated as A.
    return context->ops.pfnInt10 == CbiosInt10_B;
}
bool IsBackEndC(const CBIOS_CONTEXT* context) {
    return context->ops.pfnInt10 == CbiosInt10_C;
}

// Answers 0 when the pair can be used and 1 when it cannot, the reverse of the compute routine it
// calls. It writes no register, and the query receives its thresholds only on success.
ULONG ValidatePairWith(CBIOS_CONTEXT* context, CBIOS_MODE_PAIR_QUERY* query, ComputeFifoFn compute) {
    if (!query || !query->First) {
        return 1;
    }
    auto find = [&](const CBIOS_MODE_DESC& desc, ULONG* row) {
        CBIOS_REG_PACKET key{};
        // Rebuilds the 0x4F80 register layout so that the query uses the same search as a real
        // mode set. 1024 x 768 at 32 bits and 60 Hz gives ECX = 0x04000300 and EDX = 0x00201770.
        // The mask keeps the refresh from running into the depth field.
        key.Ecx = ULONG{desc.Width} << 16 | desc.Height;
        key.Edx = ULONG{desc.BitsPerPixel} << 16 | ((ULONG{desc.Refresh} * 100) & 0xFFFF);
        CBIOS_MODE_MATCH match{};
        if (!CbiosFindMode(context, &key, &match)) {
            return false;
        }
        *row = match.RowIndex;
        return true;
    };
    const CBIOS_MODE_DESC& first = *query->First;
    CBIOS_FIFO_DESC desc1{0, first.Refresh};
    // Checks size and depth only. Whether the mode has the wanted refresh comes out later, when
    // the compute routine looks for its timing row and answers 0 if there is none.
    if (!find(first, &desc1.ModeRow)) {
        return 1;
    }
    CBIOS_FIFO_DESC desc2{0, 0};
    ULONG devices2 = 0;
    // A second mode without devices is ignored, not refused: its size is not looked up, and the
    // thresholds follow from the first mode alone.
    if (query->Second && query->Second->Devices != 0) {
        devices2 = query->Second->Devices;
        desc2.Refresh = query->Second->Refresh;
        if (!find(*query->Second, &desc2.ModeRow)) {
            return 1;
        }
    }
    UCHAR t1 = 0;
    UCHAR t2 = 0;
    if (!compute(context, &desc1, &desc2, first.Devices, devices2, &t1, &t2)) {
        return 1;
    }
    query->Threshold1 = t1;
    query->Threshold2 = t2;
    return 0;
}

ULONG SetIgaTimingWith(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga,
                       ULONG (*program)(CBIOS_CONTEXT*, ULONG, ULONG, UCHAR, UCHAR)) {
    // A size without timing rows programs nothing and is reported.
    return program(context, width & 0xFFFF, height & 0xFFFF, refresh, iga) ? CBIOS_OP_OK : CBIOS_OP_FAILED;
}

} // namespace

// ---------------------------------------------------------------- 0x4F80 and 0x0003

void CbiosFnSetIgaMode(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    // Success is assumed first and overwritten on the two failure exits. Both of these leave
    // before any register or context field changes, so a refused request keeps the current mode.
    packet->Eax = CBIOS_EAX_DONE;
    const UCHAR iga = static_cast<UCHAR>(packet->Ebx & 0xFF);
    CBIOS_MODE_MATCH match{};
    // The controller number is checked before the search, because it later indexes ulIgaModeRow,
    // which holds one row per controller.
    if (iga > 1 || !CbiosFindMode(context, packet, &match)) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    const CBIOS_MODE_ENTRY* mode = ModesetRow(context, match.RowIndex);
    if (!mode) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    context->ulIgaModeRow[iga] = match.RowIndex;
    // EDX carries three things: the refresh x 100 in bits 0-15, the depth in bits 16-23 (used by
    // the search) and the clear flag in bit 31. 0x80201770 asks for 32 bits per pixel at 60.00 Hz
    // with the screen cleared.
    const CBIOS_MODE_REQUEST request = RequestOfRow(*mode, match.RowIndex, packet->Edx & 0xFFFF, packet->Edx >> 31);
    if (ModesetIsBackEndB(context)) {
        CbiosSetIgaMode_B(context, &request, iga);
    } else if (IsBackEndC(context)) {
        CbiosSetIgaMode_C(context, &request, iga);
    } else {
        CbiosSetIgaMode(context, &request, iga);
    }
}

void CbiosSetTextMode(CBIOS_CONTEXT* context) {
    // The extended registers go first, so the VGA values that follow are not interpreted under the
    // settings of a graphics mode. No bank is selected here, so the CR rows reach the bank that is
    // active on entry.
    CbiosLoadRegTable(context, kTextResetRegs, CBIOS_TEXT_RESET_ENTRIES);
    CbiosWriteSR(context, SR_00_RESET, 0x01); // synchronous reset
    CbiosWriteSR(context, SR_01_CLOCKING_MODE, CBIOS_SR01_SCREEN_OFF);
    // The clock selection changes between the two SR00 writes, while the sequencer is stopped;
    // 0x03 then releases it.
    CbiosPortWrite(context, CBIOS_PORT_MISC_WRITE, kText3Misc);
    CbiosWriteSR(context, SR_00_RESET, 0x03);
    StallMicroseconds(kTextResetWaitUs);
    CbiosWriteSR(context, SR_02_MAP_MASK, 0x03);
    CbiosWriteSR(context, SR_03_CHARACTER_MAP_SELECT, 0x00);
    CbiosWriteSR(context, SR_04_MEMORY_MODE, 0x02);
    CbiosWriteCR(context, CR_11_VERTICAL_RETRACE_END, 0x00); // unlocks CR00-CR07
    // This has to follow the unlock through CR11, otherwise the writes to CR00-CR07 would be
    // ignored. The loop itself locks them again when it reaches index 0x11.
    for (UCHAR i = 0; i < sizeof kText3Crtc; ++i) {
        CbiosWriteCR(context, i, kText3Crtc[i]);
    }
    (void)CbiosPortRead(context, CBIOS_PORT_STATUS1); // the attribute flip-flop to index
    // Index and value go to the same port, and an internal flip-flop decides which one a write is.
    // The status read before the loop puts it in the index state; the two writes per turn leave it
    // there for the next one. An extra write inside the loop would exchange indexes and values.
    for (UCHAR i = 0; i < sizeof kText3Attribute; ++i) {
        CbiosPortWrite(context, CBIOS_PORT_AR_INDEX, i);
        CbiosPortWrite(context, CBIOS_PORT_AR_INDEX, kText3Attribute[i]);
    }
    for (UCHAR i = 0; i < sizeof kText3Graphics; ++i) {
        CbiosPortWrite(context, CBIOS_PORT_GR_INDEX, i);
        CbiosPortWrite(context, CBIOS_PORT_GR_DATA, kText3Graphics[i]);
    }
    // Clears bit 4 of SR94 and keeps the rest.
    CbiosWriteReg(context, ModesetSR, SR_94_ADDRESS_WINDOW, 0x00, 0xEF);
}

// ---------------------------------------------------------------- the sequence

void CbiosLoadIgaStandardRegs(CBIOS_CONTEXT* context, UCHAR iga) {
    // Both tables write CR registers, which exist once per controller, so the bank must be chosen
    // before the load. The first bank is put back for the callers.
    SelectBank(context, iga);
    CbiosLoadRegTable(context, kStandardRegs, CBIOS_STANDARD_REG_ENTRIES);
    CbiosLoadRegTable(context, kExtensionRegs, CBIOS_EXTENSION_REG_ENTRIES);
    if (iga == 1) {
        CbiosSelectIga1Regs(context);
    }
}

void CbiosSetIgaMode(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    // A's mode set. EnterIga must come first, since the path reads the row it stores, and the
    // resets follow once the path is complete. Unlike B and C on the first controller, A leaves
    // SR47 pointing at the controller just set.
    EnterIga(context, request, iga);
    CbiosClearIdleOutputs(context, request, iga);
    CbiosProgramIgaPath(context, request, iga);
    CbiosPulseIgaResets(context, iga);
    SelectDac(context, CbiosWriteReg, iga);
    CbiosLoadDefaultPalette(context, request->ModeRow);
    // Clearing comes last in all three back-ends, when the mode's memory model and pitch are in
    // place. Without the flag the contents of video memory are left alone.
    if (request->Clear) {
        CbiosClearScreen(context);
    }
}

void CbiosSetIgaMode_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    EnterIga(context, request, iga);
    CbiosClearIdleOutputs_B(context, request, iga);
    CbiosProgramIgaPath_B(context, request, iga);
    CbiosPulseIgaResets(context, iga);
    // On the first controller SR47 is put back as it was; on the second it stays at the second
    // controller's palette.
    if (iga == 0) {
        LoadPaletteKeepingDac(context, request, CbiosWriteReg_B);
    } else {
        SelectDac(context, CbiosWriteReg_B, 1);
        CbiosLoadDefaultPalette(context, request->ModeRow);
    }
    if (request->Clear) {
        CbiosClearScreen(context);
    }
}

void CbiosSetIgaMode_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    EnterIga(context, request, iga);
    CbiosClearIdleOutputs_C(context, request, iga);
    CbiosProgramIgaPath_C(context, request, iga);
    CbiosPulseIgaResets(context, iga);
    if (iga == 0) {
        LoadPaletteKeepingDac(context, request, CbiosWriteReg);
    } else {
        // The second controller on C needs two registers changed for the palette load. Both are
        // read before either is modified, so the saved values are those from before this step.
        const UCHAR dac = CbiosReadSR(context, SR_47_DAC_SELECT);
        const UCHAR second = CbiosReadSR(context, SR_1E_PORT_ENABLES);
        SelectDac(context, CbiosWriteReg, 1);
        // Clears bits 0 and 2-4 of SR1E (mask 0xE2) for the duration of the load; the saved value
        // is written back right after it, before SR47.
        CbiosWriteReg(context, ModesetSR, SR_1E_PORT_ENABLES, 0x00, 0xE2);
        CbiosLoadDefaultPalette(context, request->ModeRow);
        CbiosWriteSR(context, SR_1E_PORT_ENABLES, second);
        CbiosWriteSR(context, SR_47_DAC_SELECT, dac);
    }
    if (request->Clear) {
        CbiosClearScreen(context);
    }
}

void CbiosProgramIgaPath(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    ProgramPathWith(context, request, iga,
                    {CbiosPrepareIgaOutputs, CbiosRouteIgaToOutputs, CbiosConfigureOutputPorts, CbiosProgramIgaDevices,
                     CbiosFinishIgaOutputs, CbiosProgramDisplayQueue, CbiosProgramFifoThresholds, CbiosSetIgaPitch,
                     CbiosWriteReg, CbiosWriteRegField});
}

void CbiosProgramIgaPath_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    ProgramPathWith(context, request, iga,
                    {nullptr, CbiosRouteIgaToOutputs_B, CbiosConfigureOutputPorts_B, CbiosProgramIgaDevices_B,
                     CbiosFinishIgaOutputs_B, CbiosProgramDisplayQueue_B, CbiosProgramFifoThresholds_B,
                     CbiosSetIgaPitch_B, CbiosWriteReg_B, CbiosWriteRegField_B});
    // B's extra step comes after the path's closing wait and before CbiosSetIgaMode_B pulses the
    // resets.
    CbiosResetMemory_B(context);
}

void CbiosProgramIgaPath_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    // C mixes its own output, queue and threshold steps with A's pitch routine and A's register
    // writers.
    ProgramPathWith(context, request, iga,
                    {CbiosPrepareIgaOutputs_C, CbiosRouteIgaToOutputs_C, CbiosConfigureOutputPorts_C,
                     CbiosProgramIgaDevices_C, CbiosFinishIgaOutputs_C, CbiosProgramDisplayQueue_C,
                     CbiosProgramFifoThresholds_C, CbiosSetIgaPitch, CbiosWriteReg, CbiosWriteRegField});
}

void CbiosProgramIgaDevices(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    // A's outputs come in three groups: the table rows, the HDMI ports in ascending order, and
    // DVI3 at the end. Adding DVI3 to the table would move it ahead of the HDMI ports.
    DispatchOutputs(context, request, iga, kOutputsA);
    const USHORT devices = context->wIgaDevices[iga & 1];
    for (ULONG port = 0; port < 4; ++port) {
        if (devices & kModesetHdmiPorts[port]) {
            CbiosSetHdmiOutput(context, request, iga, port);
        }
    }
    if (devices & CBIOS_DEV_DVI3) {
        CbiosSetDvi3Output(context, request, iga);
    }
}

void CbiosProgramIgaDevices_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    DispatchOutputs(context, request, iga, kOutputsB);
}

void CbiosProgramIgaDevices_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    DispatchOutputs(context, request, iga, kOutputsC);
}

void CbiosPulseIgaResets(CBIOS_CONTEXT* context, UCHAR iga) {
    // The first controller pulses bit 2 and then bit 1 of SR15, the second bit 5 and then bit 3,
    // so a mode set on one does not reset the other.
    const UCHAR bits[2] = {static_cast<UCHAR>(iga == 0 ? 0x04 : 0x20), static_cast<UCHAR>(iga == 0 ? 0x02 : 0x08)};
    StallMicroseconds(kStepWaitUs);
    for (UCHAR bit : bits) {
        // The keep mask 0xFF makes this a pure OR: the bit is set and the rest stays. The write
        // after the wait clears just that bit. With the wait up front and two per bit, the
        // function takes at least 5 x 500 = 2500 microseconds.
        CbiosWriteReg(context, ModesetSR, SR_15_RESETS, bit, 0xFF);
        StallMicroseconds(kStepWaitUs);
        CbiosWriteReg(context, ModesetSR, SR_15_RESETS, 0x00, static_cast<UCHAR>(~bit));
        StallMicroseconds(kStepWaitUs);
    }
}

void CbiosProgramDisplayQueue(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    DisplayQueueWith(context, request, iga, CbiosWriteReg, CbiosProgramFetchCount);
}

void CbiosProgramDisplayQueue_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    DisplayQueueWith(context, request, iga, CbiosWriteReg_B, CbiosProgramFetchCount_B);
}

void CbiosProgramDisplayQueue_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    DisplayQueueWith(context, request, iga, CbiosWriteReg, CbiosProgramFetchCount_C);
}

void CbiosSetMemoryModel(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    const CBIOS_MODE_ENTRY* mode = ModesetRow(context, request->ModeRow);
    // A missing row counts as packed.
    const bool planar = mode && (mode->Flags & kPlanarFlag) != 0;
    const CBIOS_REG_ENTRY* table =
        iga == 0 ? (planar ? kModelIga1Planar : kModelIga1Packed) : (planar ? kModelIga2Planar : kModelIga2Packed);
    CbiosLoadRegTable(context, table, 6);
}

void CbiosSetColourDepth(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request) {
    // Indexed by depth / 8 with integer division: 15 bits give 1 and 0x30, 16 give 2 and 0x50, 24
    // give 3 and 0x70, 32 give 4 and 0xD0. Depths up to 8 take entry 0.
    static constexpr UCHAR kDepthBits[5] = {0x00, 0x30, 0x50, 0x70, 0xD0};
    const CBIOS_MODE_ENTRY* mode = ModesetRow(context, request->ModeRow);
    const UCHAR depth = mode ? mode->BitsPerPixel2 : 0;
    const ULONG code = depth <= 8 ? 0 : depth / 8u;
    // The range check covers depths of 40 and more, which would index past the table and are
    // written as 0x00. The mask 0x0F keeps the low half of CR67, including the bit 3 that
    // ProgramPathWith sets next.
    CbiosWriteReg(context, ModesetCR, CR_67_COLOUR_DEPTH, code < 5 ? kDepthBits[code] : 0x00, 0x0F);
}

void CbiosProgramFifoThresholds(CBIOS_CONTEXT* context) {
    // A replaces CR0F as a whole, since its second bytes, such as 0xE7 and 0xC7, use the low bits
    // that B and C preserve.
    ProgramFifoWith(context, CbiosComputeFifoThresholds, CbiosWriteReg, 0x00);
}

void CbiosProgramFifoThresholds_B(CBIOS_CONTEXT* context) {
    // The compute routine passed here is the one CbiosValidateModePair_B uses, so a pair that was
    // checked gets the same thresholds when it is set with the same refreshes and devices.
    ProgramFifoWith(context, CbiosComputeFifoThresholds_B, CbiosWriteReg_B, kCr0FKeptBits);
}

void CbiosProgramFifoThresholds_C(CBIOS_CONTEXT* context) {
    ProgramFifoWith(context, CbiosComputeFifoThresholds_C, CbiosWriteReg, kCr0FKeptBits);
}

ULONG CbiosComputeFifoThresholds(CBIOS_CONTEXT* context, const CBIOS_FIFO_DESC* desc1, const CBIOS_FIFO_DESC* desc2,
                                 ULONG devices1, ULONG devices2, UCHAR* out1, UCHAR* out2) {
    return ComputeFifoWith(context, kFifoA, desc1, desc2, devices1, devices2, out1, out2);
}

ULONG CbiosComputeFifoThresholds_B(CBIOS_CONTEXT* context, const CBIOS_FIFO_DESC* desc1, const CBIOS_FIFO_DESC* desc2,
                                   ULONG devices1, ULONG devices2, UCHAR* out1, UCHAR* out2) {
    return ComputeFifoWith(context, kFifoB, desc1, desc2, devices1, devices2, out1, out2);
}

ULONG CbiosComputeFifoThresholds_C(CBIOS_CONTEXT* context, const CBIOS_FIFO_DESC* desc1, const CBIOS_FIFO_DESC* desc2,
                                   ULONG devices1, ULONG devices2, UCHAR* out1, UCHAR* out2) {
    return ComputeFifoWith(context, kFifoC, desc1, desc2, devices1, devices2, out1, out2);
}

// ---------------------------------------------------------------- slots 13 and 14

ULONG CbiosSetIgaTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga) {
    // Slot form for A: it re-times a controller without the rest of the mode set. Sizes are cut to
    // 16 bits, and the result is translated from found or not found to CBIOS_OP_OK or
    // CBIOS_OP_FAILED.
    return SetIgaTimingWith(context, width, height, refresh, iga, CbiosProgramIgaTiming);
}

ULONG CbiosSetIgaTiming_B(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga) {
    return SetIgaTimingWith(context, width, height, refresh, iga, CbiosProgramIgaTiming_B);
}

ULONG CbiosSetIgaTiming_C(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga) {
    return SetIgaTimingWith(context, width, height, refresh, iga, CbiosProgramIgaTiming_C);
}

ULONG CbiosValidateModePair(CBIOS_CONTEXT* context, CBIOS_MODE_PAIR_QUERY* query) {
    // A's form of the pair check; the three forms differ in the threshold rules alone, because the
    // mode and timing tables come from the context.
    return ValidatePairWith(context, query, CbiosComputeFifoThresholds);
}

ULONG CbiosValidateModePair_B(CBIOS_CONTEXT* context, CBIOS_MODE_PAIR_QUERY* query) {
    return ValidatePairWith(context, query, CbiosComputeFifoThresholds_B);
}

ULONG CbiosValidateModePair_C(CBIOS_CONTEXT* context, CBIOS_MODE_PAIR_QUERY* query) {
    return ValidatePairWith(context, query, CbiosComputeFifoThresholds_C);
}
