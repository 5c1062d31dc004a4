// Back-end D of the emulated BIOS: the chip that keeps its BIOS state in CRTC and sequencer scratch registers
// instead of the context, with its own function set, built-in mode, timing and device-configuration tables,
// its power, sensing, clock and TV-encoder operations and its POST. It reads no ROM image.
#pragma once

#include <cstddef>

#include "miniport/cbios/cbios_context.h"

// ---------------------------------------------------------------- extended CRTC and sequencer indexes
// IGA1 timing beyond the VGA's bits: CR33 bit 5 (horizontal blanking end bit 6), CR35 (bit 10 of the vertical
// values, bits 8-10 of the offset), CR36 (bits 4-5 the CRT's power state; bit 3 horizontal total bit 8), CR47
// (bit 0 locks the extended timing; bits 7, 6 and 3 the horizontal total's remainder).
inline constexpr UCHAR CBIOS_D_CR_IGA1_HORIZONTAL_OVERFLOW = 0x33;
inline constexpr UCHAR CBIOS_D_CR_IGA1_VERTICAL_OVERFLOW = 0x35;
inline constexpr UCHAR CBIOS_D_CR_CRT_POWER = 0x36;
inline constexpr UCHAR CBIOS_D_CR_IGA1_EXTENDED_LOCK = 0x47;
inline constexpr UCHAR CBIOS_D_CR47_TIMING_LOCKED = 0x01;
// IGA2 timing: the low bytes, and the registers holding their high bits.
inline constexpr UCHAR CBIOS_D_CR_IGA2_HORIZONTAL_TOTAL = 0x50;
inline constexpr UCHAR CBIOS_D_CR_IGA2_HORIZONTAL_DISPLAY_END = 0x51;
inline constexpr UCHAR CBIOS_D_CR_IGA2_HORIZONTAL_BLANKING_START = 0x52;
inline constexpr UCHAR CBIOS_D_CR_IGA2_HORIZONTAL_BLANKING_END = 0x53;
inline constexpr UCHAR CBIOS_D_CR_IGA2_HORIZONTAL_BLANKING_HIGH = 0x54;
inline constexpr UCHAR CBIOS_D_CR_IGA2_HORIZONTAL_HIGH = 0x55;
inline constexpr UCHAR CBIOS_D_CR_IGA2_HORIZONTAL_RETRACE_START = 0x56;
inline constexpr UCHAR CBIOS_D_CR_IGA2_HORIZONTAL_RETRACE_END = 0x57;
inline constexpr UCHAR CBIOS_D_CR_IGA2_VERTICAL_TOTAL = 0x58;
inline constexpr UCHAR CBIOS_D_CR_IGA2_VERTICAL_DISPLAY_END = 0x59;
inline constexpr UCHAR CBIOS_D_CR_IGA2_VERTICAL_BLANKING_START = 0x5A;
inline constexpr UCHAR CBIOS_D_CR_IGA2_VERTICAL_BLANKING_END = 0x5B;
inline constexpr UCHAR CBIOS_D_CR_IGA2_BLANKING_HIGH = 0x5C;
inline constexpr UCHAR CBIOS_D_CR_IGA2_VERTICAL_HIGH = 0x5D;
inline constexpr UCHAR CBIOS_D_CR_IGA2_VERTICAL_RETRACE_START = 0x5E;
inline constexpr UCHAR CBIOS_D_CR_IGA2_VERTICAL_RETRACE = 0x5F; // retrace end; bits 5-7 the start's high bits
inline constexpr UCHAR CBIOS_D_CR_IGA2_FETCH = 0x65;
inline constexpr UCHAR CBIOS_D_CR_IGA2_OFFSET = 0x66;
inline constexpr UCHAR CBIOS_D_CR_IGA2_FETCH_OFFSET_HIGH = 0x67; // also the IGA2 colour depth (bits 6-7)
// IGA2 scaling: the factors' bits and the scaler's enables.
inline constexpr UCHAR CBIOS_D_CR_IGA2_HORIZONTAL_SCALE = 0x77;
inline constexpr UCHAR CBIOS_D_CR_IGA2_VERTICAL_SCALE = 0x78;
inline constexpr UCHAR CBIOS_D_CR_IGA2_SCALE_CONTROL = 0x79;
inline constexpr UCHAR CBIOS_D_CR_IGA2_HORIZONTAL_SCALE_LOW = 0x9F;
inline constexpr UCHAR CBIOS_D_CR_IGA2_SCALE_ENABLE = 0xA2;
// Routing of the displays to the two IGAs and the TV path.
inline constexpr UCHAR CBIOS_D_CR_IGA_ROUTING = 0x6A; // also bit 3: the panel is powered
inline constexpr UCHAR CBIOS_D_CR_IGA2_PATH = 0x6B;
inline constexpr UCHAR CBIOS_D_CR_TV_PATH = 0x6C;
// The panel power sequence's four delays: low bytes CR8B-CR8E, high nibbles in CR8F and CR90.
inline constexpr UCHAR CBIOS_D_CR_PANEL_DELAY_1 = 0x8B;
inline constexpr UCHAR CBIOS_D_CR_PANEL_DELAY_2 = 0x8C;
inline constexpr UCHAR CBIOS_D_CR_PANEL_DELAY_3 = 0x8D;
inline constexpr UCHAR CBIOS_D_CR_PANEL_DELAY_4 = 0x8E;
inline constexpr UCHAR CBIOS_D_CR_PANEL_DELAY_HIGH_12 = 0x8F;
inline constexpr UCHAR CBIOS_D_CR_PANEL_DELAY_HIGH_34 = 0x90;
// The digital ports' IGA selects (bits 4-7 each).
inline constexpr UCHAR CBIOS_D_CR_PORT0_SELECT = 0x96;
inline constexpr UCHAR CBIOS_D_CR_PORT2_SELECT = 0x97;
inline constexpr UCHAR CBIOS_D_CR_PORT3_SELECT = 0x99;
inline constexpr UCHAR CBIOS_D_CR_PORT1_SELECT = 0x9B;
// Sequencer: the extended-register unlock, IGA1's fetch mode and colour depth, the CRT's IGA, IGA1 fetch count, the
// ports' enables, and the PLLs with their load latch (SR40, whose bit 7 also enables the DAC comparator).
inline constexpr UCHAR CBIOS_D_SR_EXTENDED_UNLOCK = 0x10;
inline constexpr UCHAR CBIOS_D_SR10_UNLOCKED = 0x01;
inline constexpr UCHAR CBIOS_D_SR_IGA1_FETCH_MODE = 0x15; // bits 2-3 the colour depth
inline constexpr UCHAR CBIOS_D_SR_CRT_IGA = 0x16;
inline constexpr UCHAR CBIOS_D_SR_IGA1_FETCH = 0x1C;
inline constexpr UCHAR CBIOS_D_SR_IGA1_FETCH_HIGH = 0x1D;
inline constexpr UCHAR CBIOS_D_SR_PORT01_ENABLE = 0x1E; // port 0 bits 6-7, port 1 bits 4-5
inline constexpr UCHAR CBIOS_D_SR_PORT23_ENABLE = 0x2A; // port 2 bits 2-3, port 3 bits 0-1
inline constexpr UCHAR CBIOS_D_SR_PLL_LATCH = 0x40;
inline constexpr UCHAR CBIOS_D_SR_IGA1_PLL = 0x44; // three bytes
inline constexpr UCHAR CBIOS_D_SR_IGA2_PLL = 0x4A; // three bytes
// The registers behind the state accessor (the firmware's scratch state), and the panel's controls.
inline constexpr UCHAR CBIOS_D_CR_ACTIVE_DEVICES = 0x3B;
inline constexpr UCHAR CBIOS_D_CR_FIRMWARE_SCRATCH = 0x3C;
inline constexpr UCHAR CBIOS_D_CR_DISPLAY_POWER = 0x3D; // also the memory clock code
inline constexpr UCHAR CBIOS_D_CR_DISPLAY_KINDS = 0x3E; // IGA1 low nibble, IGA2 high nibble
inline constexpr UCHAR CBIOS_D_CR_PANEL_SIZE = 0x3F;
inline constexpr UCHAR CBIOS_D_CR_IGA1_MODE = 0x49;
inline constexpr UCHAR CBIOS_D_CR_PANEL_REFRESH = 0x4A; // panel and DVI refresh codes
inline constexpr UCHAR CBIOS_D_CR_TV_OPTIONS = 0x4B;
inline constexpr UCHAR CBIOS_D_CR_TV_CAPABILITY = 0x4C;
inline constexpr UCHAR CBIOS_D_CR_TV_OUTPUT = 0x4D;
inline constexpr UCHAR CBIOS_D_CR_TV_CONNECTOR = 0x4E; // also panel expansion, TV encoder present
inline constexpr UCHAR CBIOS_D_CR_IGA2_MODE = 0x4F;
inline constexpr UCHAR CBIOS_D_CR_PANEL_CONTROL = 0x91;
inline constexpr UCHAR CBIOS_D_SR_FIRMWARE_SCRATCH_1 = 0x32;
inline constexpr UCHAR CBIOS_D_SR_FIRMWARE_SCRATCH_2 = 0x33;
inline constexpr UCHAR CBIOS_D_SR_FIRMWARE_SCRATCH_3 = 0x34;
inline constexpr UCHAR CBIOS_D_SR_MEMORY_SIZE = 0x39; // in 4 MB units
inline constexpr UCHAR CBIOS_D_SR_IGA1_REFRESH = 0x3A;
inline constexpr UCHAR CBIOS_D_SR_PANEL_POWER = 0x3D;
inline constexpr UCHAR CBIOS_D_SR_CRT_SYNC = 0x1B;

// ---------------------------------------------------------------- state registers (accessor indexes)
inline constexpr ULONG CBIOS_D_STATE_DEVICES = 1;        // CR3B
inline constexpr ULONG CBIOS_D_STATE_POWER = 2;          // CR3D
inline constexpr ULONG CBIOS_D_STATE_KINDS = 3;          // CR3E
inline constexpr ULONG CBIOS_D_STATE_PANEL_SIZE = 4;     // CR3F
inline constexpr ULONG CBIOS_D_STATE_TV_OPTIONS = 5;     // CR4B
inline constexpr ULONG CBIOS_D_STATE_TV_CAPS = 6;        // CR4C
inline constexpr ULONG CBIOS_D_STATE_TV_OUTPUT = 7;      // CR4D
inline constexpr ULONG CBIOS_D_STATE_TV_CONNECTOR = 8;   // CR4E
inline constexpr ULONG CBIOS_D_STATE_MEMORY = 12;        // SR39
inline constexpr ULONG CBIOS_D_STATE_IGA1_REFRESH = 13;  // SR3A
inline constexpr ULONG CBIOS_D_STATE_IGA1_MODE = 14;     // CR49
inline constexpr ULONG CBIOS_D_STATE_PANEL_REFRESH = 15; // CR4A
inline constexpr ULONG CBIOS_D_STATE_IGA2_MODE = 16;     // CR4F
inline constexpr ULONG CBIOS_D_STATE_COUNT = 17;

// Device bits of CR3B, the device masks of the timing rows and the configuration rows.
inline constexpr UCHAR CBIOS_D_CRT = 0x01;
inline constexpr UCHAR CBIOS_D_PANEL = 0x02;
inline constexpr UCHAR CBIOS_D_TV = 0x04;
inline constexpr UCHAR CBIOS_D_PANEL2 = 0x08;
inline constexpr UCHAR CBIOS_D_DVI = 0x20;
inline constexpr UCHAR CBIOS_D_DEVICE_MASK = 0x27;
inline constexpr UCHAR CBIOS_D_TWO_DISPLAYS = 0x80;
inline constexpr UCHAR CBIOS_D_NO_DEVICE = 0xFF;

// Reads state register 1-17 (0 for any other index); writes (old AND NOT mask) OR (value AND mask).
UCHAR CbiosReadState_D(CBIOS_CONTEXT* context, ULONG index);
void CbiosWriteState_D(CBIOS_CONTEXT* context, ULONG index, UCHAR mask, UCHAR value);

// ---------------------------------------------------------------- built-in tables
// Mode row, 14 bytes.
struct CBIOS_D_MODE_ROW {
    USHORT wMode;
    UCHAR bModeByte;
    UCHAR bFlags;
    USHORT wWidth;
    USHORT wHeight;
    UCHAR bBitsPerPixel;
    UCHAR bReserved;
    USHORT wBytesPerLine;
    USHORT wModeCode; // TV timing indexes: high nibble first family, low nibble second
};
static_assert(sizeof(CBIOS_D_MODE_ROW) == 14);

// Timing row, 48 bytes. The key of a row is width << 16 OR height.
inline constexpr int CBIOS_D_TIMING_VALUES = 12;
struct CBIOS_D_TIMING_ROW {
    ULONG ulDevices; // CR3B bits of the devices that may use the row; its first byte is the device in a copy
    USHORT wHeight;
    USHORT wWidth;
    UCHAR bRefresh;  // Hz
    UCHAR bPolarity; // 0x40 horizontal, 0x80 vertical sync negative
    USHORT wReserved;
    ULONG ulPixelClock; // Hz
    UCHAR bPll[3];      // N low byte; P << 2 OR N high bits; M
    UCHAR bReserved;
    // HT, HDE, HBS, blank width, HSS, sync width, then the same six vertically.
    USHORT wValues[CBIOS_D_TIMING_VALUES];
    ULONG ulConstant; // 0x1820
};
static_assert(sizeof(CBIOS_D_TIMING_ROW) == 48);
static_assert(offsetof(CBIOS_D_TIMING_ROW, ulPixelClock) == 12 && offsetof(CBIOS_D_TIMING_ROW, wValues) == 20);

// Device configuration row, 7 bytes: the one-display form and the two-display form.
struct CBIOS_D_CONFIG_ROW {
    UCHAR bCode; // CR3B without bit 7
    UCHAR bOneDevice;
    UCHAR bOneIga; // 0 IGA1, 1 IGA2
    UCHAR bFirstDevice;
    UCHAR bSecondDevice;
    UCHAR bFirstIga;
    UCHAR bSecondIga;
};
static_assert(sizeof(CBIOS_D_CONFIG_ROW) == 7);

inline constexpr ULONG CBIOS_D_MODE_ROWS = 28;
inline constexpr ULONG CBIOS_D_TIMING_ROWS = 30;
inline constexpr ULONG CBIOS_D_CONFIG_ROWS = 10;
// The tables, each followed by its end row.
extern const CBIOS_D_MODE_ROW CbiosModeTable_D[CBIOS_D_MODE_ROWS + 1];
extern const CBIOS_D_TIMING_ROW CbiosTimingTable_D[CBIOS_D_TIMING_ROWS + 1];
extern const CBIOS_D_CONFIG_ROW CbiosConfigTable_D[CBIOS_D_CONFIG_ROWS + 1];

const CBIOS_D_MODE_ROW* CbiosFindMode_D(ULONG modeNumber);   // null when no row carries it
const CBIOS_D_MODE_ROW* CbiosFindModeByte_D(UCHAR modeByte); // the first row with that byte, or null
const CBIOS_D_CONFIG_ROW* CbiosFindConfig_D(UCHAR code);     // code without bits 6 and 7; null when absent
// The first row for the device bit whose key and rate match, or null.
const CBIOS_D_TIMING_ROW* CbiosFindTiming_D(ULONG device, ULONG width, ULONG height, ULONG rate);

// Rate in Hz to refresh code (0 for a rate without a code), and code to rate (0 for codes 14 and 15 and any
// value outside the table).
ULONG CbiosRefreshCode_D(ULONG rate);
ULONG CbiosRefreshRate_D(ULONG code);
// Panel size codes to width << 16 OR height: the first panel (CR3F low nibble) and the second (high nibble).
ULONG CbiosPanelSize_D(ULONG code);
ULONG CbiosSecondPanelSize_D(ULONG code);

// ---------------------------------------------------------------- hooks towards the external TV encoder and
// the second DDC path. They are empty: encoder writes report failure and reads give 0, and the EDID read
// reports success without filling the buffer.
BOOLEAN CbiosEncoderWrite_D(CBIOS_CONTEXT* context, UCHAR index, UCHAR value);
UCHAR CbiosEncoderRead_D(CBIOS_CONTEXT* context, UCHAR index);
BOOLEAN CbiosReadEdid_D(CBIOS_CONTEXT* context, UCHAR device, UCHAR* buffer, ULONG bytes);

// ---------------------------------------------------------------- power, sensing, clocks, TV encoder
void CbiosSetDisplayPower_D(CBIOS_CONTEXT* context, UCHAR state);
void CbiosSwitchDevices_D(CBIOS_CONTEXT* context, UCHAR devices, UCHAR state);
void CbiosPanelPowerOn_D(CBIOS_CONTEXT* context);
void CbiosPanelPowerOff_D(CBIOS_CONTEXT* context);
void CbiosPanelSequence_D(CBIOS_CONTEXT* context, bool on);
ULONG CbiosPanelDelay_D(CBIOS_CONTEXT* context); // milliseconds
void CbiosTvOn_D(CBIOS_CONTEXT* context);
void CbiosTvOff_D(CBIOS_CONTEXT* context);
ULONG CbiosSense_D(CBIOS_CONTEXT* context);
// byte 2 << 16 OR byte 1 << 8 OR byte 0; 0 when no divider set comes within 0.5 % of the target.
ULONG CbiosComputePllDividers_D(ULONG target);
inline constexpr ULONG CBIOS_D_PLL_IGA1 = 1;
inline constexpr ULONG CBIOS_D_PLL_IGA2 = 2;
inline constexpr ULONG CBIOS_D_PLL_ENGINE = 4;
bool CbiosProgramPll_D(CBIOS_CONTEXT* context, ULONG pll, const UCHAR bytes[3]); // false for an unknown PLL
ULONG CbiosReadPll_D(CBIOS_CONTEXT* context, ULONG pll);                         // Hz; 0 for an unknown PLL
// The IGA (0, 1) that shows the TV in the current configuration, or -1.
int CbiosTvIga_D(CBIOS_CONTEXT* context);
void CbiosProgramTvEncoder_D(CBIOS_CONTEXT* context, int iga);
void CbiosSelectTv_D(CBIOS_CONTEXT* context, UCHAR selection);

// One item of a TV encoder data block: its key and its bytes. A block is a list of items ended by key 0; item 1
// is the register block, items 2 to 5 the connector lists, item 6 the list for composite output. A list is a
// count byte followed by that many {encoder register, value} pairs.
struct CBIOS_D_TV_ITEM {
    UCHAR bKey;
    const UCHAR* pData;
    ULONG ulBytes; // every read stays inside these bytes
};
inline constexpr UCHAR CBIOS_D_TV_ITEM_END = 0;
inline constexpr UCHAR CBIOS_D_TV_ITEM_REGISTERS = 1;
inline constexpr UCHAR CBIOS_D_TV_ITEM_FIRST_CONNECTOR = 2; // CR4D bit 2; items 3 to 5 for bits 3 to 5
inline constexpr UCHAR CBIOS_D_TV_ITEM_COMPOSITE = 6;
// What the capability answer (OEM 0x0000) tells the TV programming: the two-display capability (EBX bit 27) and
// the second port (ECX bits 8-15 are 8, 11, 13 or 14).
struct CBIOS_D_TV_CAPS {
    bool bTwoDisplays;
    bool bSecondPort;
};
CBIOS_D_TV_CAPS CbiosTvCapsOfAnswer_D(const CBIOS_REG_PACKET& answer);
// Writes a TV encoder data block for the TV on `iga` (0, 1) shown at TV timing index `timingIndex`: the register
// block into the encoder and the IGA's CRTC registers, the composite and connector lists, CR6C bit 0, the port
// select of the one chip that needs it (CbiosTvPortFixRegister_D), and encoder register 14 last.
void CbiosApplyTvData_D(CBIOS_CONTEXT* context, int iga, const CBIOS_D_TV_ITEM* block, bool firstFamily,
                        const CBIOS_D_TV_CAPS& caps, ULONG timingIndex);
// The chip whose TV port select is rewritten at TV timing index 6, when its encoder (kind 14 or 15) has setting
// 2 and state 2 (kind 14: also flag bit 4 or 5): the port register it rewrites (CR97 for kind 14, CR96 for kind
// 15) with the IGA in bits 4-7, or 0 when the rewrite does not apply.
inline constexpr ULONG CBIOS_D_TV_PORT_FIX_DEVICE_ID = 0x3230;
inline constexpr ULONG CBIOS_D_TV_PORT_FIX_TIMING_INDEX = 6;
UCHAR CbiosTvPortFixRegister_D(const CBIOS_CONTEXT* context, ULONG timingIndex);

// ---------------------------------------------------------------- register tables and mode set
// 4-byte entries {class, mask, index, value}; class 0 CRTC, 1 sequencer, 2 attribute, 3 graphics, 4 the
// miscellaneous output register; ended by class 0xFF.
struct CBIOS_D_REG {
    UCHAR bClass;
    UCHAR bMask;
    UCHAR bIndex;
    UCHAR bValue;
};
static_assert(sizeof(CBIOS_D_REG) == 4);
inline constexpr UCHAR CBIOS_D_CLASS_END = 0xFF;
void CbiosLoadRegTable_D(CBIOS_CONTEXT* context, const CBIOS_D_REG* table);
// Writes attribute register `index` with (old AND NOT mask) OR value after the start of the next vertical
// retrace. Each of the two retrace phases is awaited for at most CBIOS_RETRACE_POLLS reads; a timeout is counted
// (CbiosRetraceTimeouts_D) and the write goes ahead.
void CbiosWriteAttribute_D(CBIOS_CONTEXT* context, UCHAR index, UCHAR mask, UCHAR value);
ULONG CbiosRetraceTimeouts_D();
// Writes the attribute index alone (0: screen off, 0x20: palette on).
void CbiosAttributeIndex_D(CBIOS_CONTEXT* context, UCHAR index);

// One mode set's configuration, built before the first register write.
struct CBIOS_D_CONFIG {
    const CBIOS_D_CONFIG_ROW* pConfig;
    const CBIOS_D_MODE_ROW* pFirstMode;
    const CBIOS_D_MODE_ROW* pSecondMode;
    CBIOS_D_TIMING_ROW FirstTiming; // first byte: the device served (1 CRT, 2 panel, 4 TV, 0x20 DVI)
    CBIOS_D_TIMING_ROW SecondTiming;
    const CBIOS_D_MODE_ROW* pMode; // what the IGA programming works on at the moment
    CBIOS_D_TIMING_ROW Timing;
    ULONG ulPanelSize; // width << 16 OR height
    ULONG ulTvSize;
    ULONG ulDviSize;
    UCHAR bExpand;
    UCHAR bPanelSmaller;
    UCHAR bTvSmaller;
    UCHAR bDviSmaller;
    UCHAR bCrtRate; // Hz
    UCHAR bPanelRate;
    UCHAR bDviRate;
    UCHAR bTwoDisplays;
};

// Builds the configuration for a device-configuration code; rates of 0 leave the registers' rates. False when
// the code, a form or a timing row is missing.
bool CbiosBuildConfig_D(CBIOS_CONTEXT* context, UCHAR code, bool twoDisplays, const CBIOS_D_MODE_ROW* firstMode,
                        ULONG firstRate, const CBIOS_D_MODE_ROW* secondMode, ULONG secondRate, CBIOS_D_CONFIG* config);
void CbiosProgramIga_D(CBIOS_CONTEXT* context, CBIOS_D_CONFIG* config, UCHAR iga, UCHAR device);
void CbiosRouteOutputs_D(CBIOS_CONTEXT* context, const CBIOS_D_CONFIG* config);
void CbiosAssignPorts_D(CBIOS_CONTEXT* context, const CBIOS_D_CONFIG* config);

void CbiosSetMode_D(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
void CbiosSetConfiguration_D(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
