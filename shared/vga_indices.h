// Names of the indices of the VGA-compatible indexed registers: the CRT controller (CR, ports 0x3D4/0x3D5),
// the sequencer (SR, 0x3C4/0x3C5), the graphics controller (GR, 0x3CE/0x3CF) and the attribute controller
// (AR, 0x3C0/0x3C1). The miniport, its emulated BIOS and the adapter model all reach these registers by these
// names; the engine's memory-mapped registers live in shared/registers.h.
//
// A name is <file>_<index>_<what>:
//   CR_   the CRTC file of bank 0 (and, with SR26 selecting it, the second display controller's file, which
//         has the same layout);
//   CR4_  the extended CRTC bank that SR2A = 0x04 puts behind the CR port (register class 8);
//   CR8_  the extended CRTC bank that SR2A = 0x08 puts behind the CR port (register class 7);
//   CR9_  the strap bank that SR2A = 0x06 or 0x46 puts behind the CR port (register class 9);
//   SR_   the first sequencer file; SR2_ the second one, reached while SR2A bit 0 is set;
//   GR_, AR_ the graphics and attribute controllers.
// Indices 0x00-0x18 of CR, 0x00-0x04 of SR, 0x00-0x08 of GR and 0x00-0x14 of AR are the standard VGA registers
// under their published names; the indices above them are the adapter's extensions, named by what the drivers
// use them for. The extended indices here are those of the chip families with the SR2A bank select; the family
// without it names its own in the emulated BIOS's back-end header. An index has one name in one file: the register
// check fails on an index constant defined anywhere else and on a second name for an index here (SR97 aside).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- CRT controller, standard VGA
inline constexpr uint8_t CR_00_HORIZONTAL_TOTAL = 0x00;
inline constexpr uint8_t CR_01_HORIZONTAL_DISPLAY_END = 0x01;
inline constexpr uint8_t CR_02_START_HORIZONTAL_BLANKING = 0x02;
inline constexpr uint8_t CR_03_END_HORIZONTAL_BLANKING = 0x03;
inline constexpr uint8_t CR_04_START_HORIZONTAL_RETRACE = 0x04;
inline constexpr uint8_t CR_05_END_HORIZONTAL_RETRACE = 0x05;
inline constexpr uint8_t CR_06_VERTICAL_TOTAL = 0x06;
inline constexpr uint8_t CR_07_OVERFLOW = 0x07;
inline constexpr uint8_t CR_08_PRESET_ROW_SCAN = 0x08;
inline constexpr uint8_t CR_09_MAXIMUM_SCAN_LINE = 0x09; // bit 7: scan doubling
inline constexpr uint8_t CR_0A_CURSOR_START = 0x0A;
inline constexpr uint8_t CR_0B_CURSOR_END = 0x0B;
inline constexpr uint8_t CR_0C_START_ADDRESS_HIGH = 0x0C;
inline constexpr uint8_t CR_0D_START_ADDRESS_LOW = 0x0D;
inline constexpr uint8_t CR_0E_CURSOR_LOCATION_HIGH = 0x0E;
inline constexpr uint8_t CR_0F_CURSOR_LOCATION_LOW = 0x0F;
inline constexpr uint8_t CR_10_VERTICAL_RETRACE_START = 0x10;
inline constexpr uint8_t CR_11_VERTICAL_RETRACE_END = 0x11; // bit 7: CR00-CR07 write-protected
inline constexpr uint8_t CR_12_VERTICAL_DISPLAY_END = 0x12;
inline constexpr uint8_t CR_13_OFFSET = 0x13;
inline constexpr uint8_t CR_14_UNDERLINE_LOCATION = 0x14;
inline constexpr uint8_t CR_15_START_VERTICAL_BLANKING = 0x15;
inline constexpr uint8_t CR_16_END_VERTICAL_BLANKING = 0x16;
inline constexpr uint8_t CR_17_CRTC_MODE_CONTROL = 0x17; // bit 7: the CRTC runs
inline constexpr uint8_t CR_18_LINE_COMPARE = 0x18;
inline constexpr uint8_t CR_LAST_STANDARD = CR_18_LINE_COMPARE;

// ---------------------------------------------------------------- sequencer, standard VGA
inline constexpr uint8_t SR_00_RESET = 0x00;
inline constexpr uint8_t SR_01_CLOCKING_MODE = 0x01; // bit 3: half dot clock; bit 5: screen off
inline constexpr uint8_t SR_02_MAP_MASK = 0x02;
inline constexpr uint8_t SR_03_CHARACTER_MAP_SELECT = 0x03;
inline constexpr uint8_t SR_04_MEMORY_MODE = 0x04;
inline constexpr uint8_t SR_LAST_STANDARD = SR_04_MEMORY_MODE;

// ---------------------------------------------------------------- graphics controller, standard VGA
inline constexpr uint8_t GR_00_SET_RESET = 0x00;
inline constexpr uint8_t GR_01_ENABLE_SET_RESET = 0x01;
inline constexpr uint8_t GR_02_COLOR_COMPARE = 0x02;
inline constexpr uint8_t GR_03_DATA_ROTATE = 0x03;
inline constexpr uint8_t GR_04_READ_MAP_SELECT = 0x04;
inline constexpr uint8_t GR_05_GRAPHICS_MODE = 0x05;
inline constexpr uint8_t GR_06_MISCELLANEOUS = 0x06;
inline constexpr uint8_t GR_07_COLOR_DONT_CARE = 0x07;
inline constexpr uint8_t GR_08_BIT_MASK = 0x08;
inline constexpr uint8_t GR_LAST_STANDARD = GR_08_BIT_MASK;

// ---------------------------------------------------------------- attribute controller, standard VGA
// AR00-AR0F: the sixteen palette registers.
inline constexpr uint8_t AR_00_PALETTE_0 = 0x00;
inline constexpr uint8_t AR_01_PALETTE_1 = 0x01;
inline constexpr uint8_t AR_02_PALETTE_2 = 0x02;
inline constexpr uint8_t AR_03_PALETTE_3 = 0x03;
inline constexpr uint8_t AR_04_PALETTE_4 = 0x04;
inline constexpr uint8_t AR_05_PALETTE_5 = 0x05;
inline constexpr uint8_t AR_06_PALETTE_6 = 0x06;
inline constexpr uint8_t AR_07_PALETTE_7 = 0x07;
inline constexpr uint8_t AR_08_PALETTE_8 = 0x08;
inline constexpr uint8_t AR_09_PALETTE_9 = 0x09;
inline constexpr uint8_t AR_0A_PALETTE_10 = 0x0A;
inline constexpr uint8_t AR_0B_PALETTE_11 = 0x0B;
inline constexpr uint8_t AR_0C_PALETTE_12 = 0x0C;
inline constexpr uint8_t AR_0D_PALETTE_13 = 0x0D;
inline constexpr uint8_t AR_0E_PALETTE_14 = 0x0E;
inline constexpr uint8_t AR_0F_PALETTE_15 = 0x0F;
inline constexpr uint8_t AR_10_MODE_CONTROL = 0x10;
inline constexpr uint8_t AR_11_OVERSCAN_COLOR = 0x11;
inline constexpr uint8_t AR_12_COLOR_PLANE_ENABLE = 0x12;
inline constexpr uint8_t AR_13_HORIZONTAL_PIXEL_PANNING = 0x13;
inline constexpr uint8_t AR_14_COLOR_SELECT = 0x14;
inline constexpr uint8_t AR_LAST_STANDARD = AR_14_COLOR_SELECT;
// The attribute index byte: bit 5 set gives the palette back to the display (0x20); an index written without
// it blanks the screen.
inline constexpr uint8_t AR_INDEX_PALETTE_ON = 0x20;
inline constexpr uint8_t AR_INDEX_MASK = 0x1F;

// ---------------------------------------------------------------- sequencer, extensions (first file)
// SR08: the extended-sequencer lock; 0x06 opens SR10 and up.
inline constexpr uint8_t SR_08_EXTENDED_LOCK = 0x08;
// SR0D and SR1F: the DAC power states of the first and the second display controller.
inline constexpr uint8_t SR_0D_IGA1_DAC_POWER = 0x0D;
inline constexpr uint8_t SR_1F_IGA2_DAC_POWER = 0x1F;
// SR0E/SR0F and SR12/SR13: the second and the first display controller's pixel clock (N and F; SR29 holds
// their high bits and the post-divider shifts).
inline constexpr uint8_t SR_0E_IGA2_CLOCK_N = 0x0E;
inline constexpr uint8_t SR_0F_IGA2_CLOCK_F = 0x0F;
inline constexpr uint8_t SR_12_IGA1_CLOCK_N = 0x12;
inline constexpr uint8_t SR_13_IGA1_CLOCK_F = 0x13;
inline constexpr uint8_t SR_29_CLOCK_HIGH_BITS = 0x29;
// SR15: the mode set's resets (bit 1: fetch as counted; bit 5 pulsed: the second controller's clock loaded).
inline constexpr uint8_t SR_15_RESETS = 0x15;
// SR18: the first controller's output power (bit 5: off).
inline constexpr uint8_t SR_18_IGA1_OUTPUT_POWER = 0x18;
// SR19: DAC power-down (bit 5: the TV and second-CRT DAC).
inline constexpr uint8_t SR_19_DAC_POWER_DOWN = 0x19;
// SR1A and SR1B: the display controllers' modes (SR1A the second controller's; SR1B both controllers' memory
// model and sync routing, its bits 2-0 also reading the TV encoder's load).
inline constexpr uint8_t SR_1A_IGA2_MODE = 0x1A;
inline constexpr uint8_t SR_1B_DISPLAY_MODE = 0x1B;
// SR1E: the output port enables and the second DAC's routing.
inline constexpr uint8_t SR_1E_PORT_ENABLES = 0x1E;
// SR21: the digital output's routing (bit 4 the second transmitter's controller).
inline constexpr uint8_t SR_21_DIGITAL_ROUTING = 0x21;
// SR26: which display controller's CRTC registers the CR port reaches.
inline constexpr uint8_t SR_26_CRTC_SELECT = 0x26;
// SR27: the TV and HDTV encoder's clock source.
inline constexpr uint8_t SR_27_ENCODER_CLOCK = 0x27;
// SR2A: the bank select. Bit 0 switches the SR port to the second SR file; other values put an extended CR bank
// behind the CR port.
inline constexpr uint8_t SR_2A_BANK_SELECT = 0x2A;
// SR2B and SR2C: the load-sense comparator gates.
inline constexpr uint8_t SR_2B_SENSE_GATE = 0x2B;
inline constexpr uint8_t SR_2C_SENSE_GATE_2 = 0x2C;
// SR2D: the output sync polarities.
inline constexpr uint8_t SR_2D_SYNC_POLARITY = 0x2D;
// SR30 and SR31: the digital output's control (SR31 bit 4 the panel's DDC; bit 5 the expansion clock; the
// miniport clears SR31 when it powers the panel down).
inline constexpr uint8_t SR_30_DIGITAL_CONTROL = 0x30;
inline constexpr uint8_t SR_31_DIGITAL_PANEL = 0x31;
// SR32: firmware scratch (the low nibble the DVI's, the high nibble the second DVI's).
inline constexpr uint8_t SR_32_FIRMWARE_SCRATCH = 0x32;
// SR33 bits 3-4: the HDMI hot-plug interrupt enables.
inline constexpr uint8_t SR_33_HOT_PLUG = 0x33;
// SR35: the core voltage (0x09 the low voltage of the power saver, 0 the normal one).
inline constexpr uint8_t SR_35_VOLTAGE = 0x35;
// SR38: the panel scaler's enables (bit 6 the scaler, bit 7 its factors).
inline constexpr uint8_t SR_38_SCALER_ENABLE = 0x38;
// SR34, SR3F and SR4F: the panel's native height and width (low bytes, then their high bits).
inline constexpr uint8_t SR_34_PANEL_HEIGHT_LOW = 0x34;
inline constexpr uint8_t SR_3F_PANEL_WIDTH_LOW = 0x3F;
inline constexpr uint8_t SR_4F_PANEL_SIZE_HIGH = 0x4F;
// SR36 and SR37: the panel link control and its timing.
inline constexpr uint8_t SR_36_PANEL_LINK = 0x36;
inline constexpr uint8_t SR_37_PANEL_LINK_TIMING = 0x37;
// SR39: the panel's power sequencing.
inline constexpr uint8_t SR_39_PANEL_SEQUENCE = 0x39;
// SR3A/SR3B and SR50/SR51: the panel scaler's vertical and horizontal factors (low, high). SR3C: the factors'
// bits 19-16 while SR2A bit 0 is set; otherwise the expansion enables (bits 2-0), which back-end B also uses
// to pick the TV encoder's sense, and bit 4, set while the panel is off.
inline constexpr uint8_t SR_3A_VERTICAL_FACTOR_LOW = 0x3A;
inline constexpr uint8_t SR_3B_VERTICAL_FACTOR_HIGH = 0x3B;
inline constexpr uint8_t SR_3C_EXPANSION = 0x3C;
inline constexpr uint8_t SR_50_HORIZONTAL_FACTOR_LOW = 0x50;
inline constexpr uint8_t SR_51_HORIZONTAL_FACTOR_HIGH = 0x51;
// SR3D: the panel's power and backlight.
inline constexpr uint8_t SR_3D_PANEL_POWER = 0x3D;
// SR40: the DAC sense comparator (the miniport saves and restores it across a power cycle).
inline constexpr uint8_t SR_40_DAC_SENSE = 0x40;
// SR41: the panel's power sequence (0xC6 the shut-down sequence); SR46: its status (bit 6 ready, bit 7 busy).
inline constexpr uint8_t SR_41_PANEL_SEQUENCE = 0x41;
inline constexpr uint8_t SR_46_PANEL_STATUS = 0x46;
// SR47: the palette ports' target (bits 0-1: which display controller's DAC; bits 0-2 = 0b100 the HDMI
// transmitter's packet slots); bit 5 a start-up strobe.
inline constexpr uint8_t SR_47_DAC_SELECT = 0x47;
// SR4D: the memory partition (bits 4-5 the share, bit 3 the flag).
inline constexpr uint8_t SR_4D_MEMORY_PARTITION = 0x4D;
// SR54 and SR56: the first controller's scaler bypasses (the miniport saves and restores SR56 across a power
// cycle).
inline constexpr uint8_t SR_54_IGA1_SCALER = 0x54;
inline constexpr uint8_t SR_56_IGA1_SCALER_2 = 0x56;
// SR59 and SR5B: the first controller's scaler fields (bits 4-6 and bits 4-7).
inline constexpr uint8_t SR_59_SCALER_FIELD_0 = 0x59;
inline constexpr uint8_t SR_5B_SCALER_FIELD_1 = 0x5B;
// SR70-SRDF: the TV encoder. SR80-SR82 the contrast, SR83-SR88 the colour matrix, SRB0-SRBA the filter
// coefficients of the bank SRA8 selects.
inline constexpr uint8_t SR_70_TV_CONTROL = 0x70;
inline constexpr uint8_t SR_71_TV_FILTER = 0x71;
inline constexpr uint8_t SR_72_TV_PICTURE = 0x72;
inline constexpr uint8_t SR_73_TV_SHARPNESS = 0x73;
inline constexpr uint8_t SR_74_TV_WIDTH = 0x74;
inline constexpr uint8_t SR_78_TV_TAP_0 = 0x78;
inline constexpr uint8_t SR_79_TV_BLACK_LEVEL = 0x79;
inline constexpr uint8_t SR_7A_TV_BLANK_LEVEL = 0x7A;
inline constexpr uint8_t SR_7D_TV_LEVEL = 0x7D;
inline constexpr uint8_t SR_7E_TV_TAP_1 = 0x7E;
inline constexpr uint8_t SR_80_TV_CONTRAST = 0x80;
inline constexpr uint8_t SR_83_TV_COLOUR_MATRIX = 0x83;
inline constexpr uint8_t SR_89_TV_TAP_2 = 0x89;
inline constexpr uint8_t SR_8E_TV_SIGNS = 0x8E;
inline constexpr uint8_t SR_8F_TV_BRIGHTNESS = 0x8F;
inline constexpr uint8_t SR_90_TV_TAP_3 = 0x90;
inline constexpr uint8_t SR_92_TV_TAP_4 = 0x92;
inline constexpr uint8_t SR_97_TV_FLICKER = 0x97;
inline constexpr uint8_t SR_9A_TV_FLICKER_BASE = 0x9A;
inline constexpr uint8_t SR_9D_TV_FILTERS = 0x9D;
inline constexpr uint8_t SR_A8_TV_COEFFICIENT_BANK = 0xA8;
inline constexpr uint8_t SR_B0_TV_COEFFICIENTS = 0xB0;
inline constexpr uint8_t SR_DE_TV_SCALE_HIGH = 0xDE;
inline constexpr uint8_t SR_DF_TV_SCALE_LOW = 0xDF;
inline constexpr uint8_t SR_EB_TV_LUMA = 0xEB;
// SR94-SR9B: the address window (start and end words); its end is the end of the memory the BIOS uses. SR97
// has two names: the miniport reads it as part of the window on the chips that map memory through it, the
// emulated BIOS's TV routines write it as the TV encoder's flicker filter. SR9A is the window's too on those
// chips; its one name is the TV encoder's (SR_9A_TV_FLICKER_BASE above).
inline constexpr uint8_t SR_94_ADDRESS_WINDOW = 0x94;
inline constexpr uint8_t SR_95_ADDRESS_WINDOW = 0x95;
inline constexpr uint8_t SR_96_ADDRESS_WINDOW = 0x96;
inline constexpr uint8_t SR_97_ADDRESS_WINDOW = 0x97;
inline constexpr uint8_t SR_98_ADDRESS_WINDOW = 0x98;
inline constexpr uint8_t SR_99_ADDRESS_WINDOW = 0x99;
inline constexpr uint8_t SR_9B_ADDRESS_WINDOW = 0x9B;

// ---------------------------------------------------------------- sequencer, extensions (second file)
// SR2_2D, SR2_31 and SR2_36: the second display controller's sync polarities, digital panel control and panel
// link, at the indices of the first file's.
inline constexpr uint8_t SR2_2D_SYNC_POLARITY = 0x2D;
inline constexpr uint8_t SR2_31_DIGITAL_PANEL = 0x31;
inline constexpr uint8_t SR2_36_PANEL_LINK = 0x36;
// SR2_35: the digital transmitter's link enables.
inline constexpr uint8_t SR2_35_LINK_ENABLE = 0x35;
// SR2_39: the second file's DVI control (bits 3-7 set to 0x98 when the DVI is configured, first-BIOS family).
inline constexpr uint8_t SR2_39_DVI_CONTROL = 0x39;

// ---------------------------------------------------------------- CRT controller, extensions of bank 0
// CR31: the memory model (planar or packed) of the first controller's fetch.
inline constexpr uint8_t CR_31_MEMORY_MODEL = 0x31;
// CR33: the display status and control of a controller: bit 2 the streams engine busy (also read as the
// retrace status while the screen is off), bit 4 cleared before the DAC's look-up table or the switches change.
inline constexpr uint8_t CR_33_STREAMS_STATUS = 0x33;
// CR34 bit 3: the vertical blank (the DAC's look-up table may be reached).
inline constexpr uint8_t CR_34_DISPLAY_STATUS = 0x34;
// CR35 bits 4-5: further timing protection (of the extended timing bits).
inline constexpr uint8_t CR_35_TIMING_PROTECT = 0x35;
// CR36 bit 0: the board's bus strap (1 AGP, 0 PCI).
inline constexpr uint8_t CR_36_BUS_STRAP = 0x36;
// CR37: board straps (bit 4 reported in the view flags on AGP boards).
inline constexpr uint8_t CR_37_BOARD_STRAP = 0x37;
// CR38 and CR39: the two locks of the extended CRTC registers.
inline constexpr uint8_t CR_38_EXTENDED_LOCK = 0x38;
inline constexpr uint8_t CR_39_EXTENDED_LOCK_2 = 0x39;
// CR3A: the pixel fetch mode (bit 4 packed pixels).
inline constexpr uint8_t CR_3A_PIXEL_MODE = 0x3A;
// CR3D bits 0-1: the TV encoder's sense and reset control.
inline constexpr uint8_t CR_3D_TV_ENCODER_CONTROL = 0x3D;
// CR41: the firmware's scratch holding the internal number of the mode set.
inline constexpr uint8_t CR_41_MODE_NUMBER = 0x41;
// CR42: the display FIFO's queue; bits 6-7 the second controller's sync polarity; bit 4 cleared for a TV mode.
inline constexpr uint8_t CR_42_FIFO_QUEUE = 0x42;
// CR45: the hardware cursor's mode (bit 0 on, bit 3 the colour cursor; a read resets the colour stacks);
// CR46-CR49 its position (X and Y, high byte first; CR46 bits 4-7 also the address's bits 21-24); CR4A and CR4B
// its foreground and background colour stacks; CR4C-CR4D its address; CR4E-CR4F the hot spot's offset.
inline constexpr uint8_t CR_45_CURSOR_MODE = 0x45;
inline constexpr uint8_t CR_46_CURSOR_X_HIGH = 0x46;
inline constexpr uint8_t CR_47_CURSOR_X_LOW = 0x47;
inline constexpr uint8_t CR_48_CURSOR_Y_HIGH = 0x48;
inline constexpr uint8_t CR_49_CURSOR_Y_LOW = 0x49;
inline constexpr uint8_t CR_4A_CURSOR_FOREGROUND = 0x4A;
inline constexpr uint8_t CR_4B_CURSOR_BACKGROUND = 0x4B;
inline constexpr uint8_t CR_4C_CURSOR_ADDRESS_HIGH = 0x4C;
inline constexpr uint8_t CR_4D_CURSOR_ADDRESS_LOW = 0x4D;
inline constexpr uint8_t CR_4E_CURSOR_OFFSET_X = 0x4E;
inline constexpr uint8_t CR_4F_CURSOR_OFFSET_Y = 0x4F;
// CR51: the extended system control (bits 4-6 the offset's bits 8-10).
inline constexpr uint8_t CR_51_EXTENDED_OFFSET = 0x51;
// CR52: the hot-key state (bit 3 the scaling is held).
inline constexpr uint8_t CR_52_HOTKEYS = 0x52;
// CR56 bit 6: the address window on.
inline constexpr uint8_t CR_56_WINDOW_ENABLE = 0x56;
// CR59 and CR5B: the panel's centring offset and its enable (CR5B bit 3).
inline constexpr uint8_t CR_59_CENTRING_OFFSET = 0x59;
inline constexpr uint8_t CR_5B_CENTRING = 0x5B;
// CR5C bits 2 and 6: the HDMI hot-plug interrupt enables of the CRTC side.
inline constexpr uint8_t CR_5C_HOT_PLUG = 0x5C;
// CR5D and CR5E: the horizontal and the vertical overflow (the timing values' high bits).
inline constexpr uint8_t CR_5D_HORIZONTAL_OVERFLOW = 0x5D;
inline constexpr uint8_t CR_5E_VERTICAL_OVERFLOW = 0x5E;
// CR65 bits 0-1: set after a mode is programmed, cleared when the device stops.
inline constexpr uint8_t CR_65_FETCH = 0x65;
// CR67: the colour depth (bits 4-7); bit 2 the streams engine on, bit 3 the scan-out on.
inline constexpr uint8_t CR_67_COLOUR_DEPTH = 0x67;
// CR68: the panel straps (the panel type in bits 3-6).
inline constexpr uint8_t CR_68_PANEL_STRAPS = 0x68;
// CR6B and CR6C: the devices of the two display controllers (CR6B | CR6C << 8).
inline constexpr uint8_t CR_6B_DEVICES = 0x6B;
inline constexpr uint8_t CR_6C_DEVICES_HIGH = 0x6C;
// CR6D: the panel scaling setting (ROM feature byte 3 at start-up).
inline constexpr uint8_t CR_6D_PANEL_SCALING = 0x6D;
// CR6F bits 0-2: the memory type strap.
inline constexpr uint8_t CR_6F_MEMORY_TYPE = 0x6F;
// CR71: the output control of a display controller (enable, blank).
inline constexpr uint8_t CR_71_OUTPUT_CONTROL = 0x71;
// CR90 and CR91: the display fetch count (CR91 its low byte; CR90 bits 0-2 its bits 8-10, bit 7 the limit on).
inline constexpr uint8_t CR_90_FETCH_HIGH = 0x90;
inline constexpr uint8_t CR_91_FETCH_LOW = 0x91;
// CRA0, CRAA, CRC5 and CRC6: the DDC ports' open-drain lines.
inline constexpr uint8_t CR_A0_DDC_PORT_0 = 0xA0;
inline constexpr uint8_t CR_AA_DDC_PORT_1 = 0xAA;
inline constexpr uint8_t CR_C5_DDC_PORT_2 = 0xC5;
inline constexpr uint8_t CR_C6_DDC_PORT_3 = 0xC6;
// CRA1: straps of the outputs the board has; bit 0 the BIOS's switch-busy status.
inline constexpr uint8_t CR_A1_OUTPUT_STRAPS = 0xA1;
// CRA2: the digital output's scaling (bit 0 scaled to the DVI monitor's native size, bit 2 no TV subcarrier).
inline constexpr uint8_t CR_A2_OUTPUT_SCALING = 0xA2;
// CRC0: the TV state (bits 7-4 the TV kind).
inline constexpr uint8_t CR_C0_TV_STATE = 0xC0;
// CRC2: the DVI connection flags (bit 5 DVI, bit 6 the second DVI) and the switch state (bit 0 dual view, bit 1
// a device switch running, bit 3 the dual-view mark).
inline constexpr uint8_t CR_C2_DVI_CONNECTED = 0xC2;
// CRC3: the output routing (bit 7 the outputs blanked / the second CRT from the first DAC, bits 2-3 the DVIs
// on the second controller, bit 4 the DVI monitor takes the established modes).
inline constexpr uint8_t CR_C3_OUTPUT_BLANK = 0xC3;
// CRC4: straps of the outputs the board has.
inline constexpr uint8_t CR_C4_OUTPUT_STRAPS = 0xC4;
// CRC7: the memory size code.
inline constexpr uint8_t CR_C7_MEMORY_SIZE = 0xC7;
// CRC8 bits 0-1: which of the four CR banks the strap bank shows; one register shared by the four.
inline constexpr uint8_t CR_C8_BANK_INDEX = 0xC8;
// CRC9: the output options from the ROM parameter block.
inline constexpr uint8_t CR_C9_OUTPUT_OPTIONS = 0xC9;
// CRD3 and CRD4: back-end B's panel port and its control (CRD4 bit 6 set while the panel is off).
inline constexpr uint8_t CR_D3_PANEL_PORT = 0xD3;
inline constexpr uint8_t CR_D4_PANEL_PORT_CONTROL = 0xD4;
// CRF5 and CRF7: the second controller's scaler fields (bits 4-6 and bits 4-7).
inline constexpr uint8_t CR_F5_SCALER_FIELD_0 = 0xF5;
inline constexpr uint8_t CR_F7_SCALER_FIELD_1 = 0xF7;
// CRFA: the panel's shut-down control (cleared when the panel powers down).
inline constexpr uint8_t CR_FA_PANEL_SHUTDOWN = 0xFA;

// ---------------------------------------------------------------- CRT controller, extended bank 4 (class 8)
// A0: engine control. Bit 0 is the master interrupt enable, bit 4 the GART access.
inline constexpr uint8_t CR4_A0_ENGINE_CONTROL = 0xA0;
// 9D: engine configuration.
inline constexpr uint8_t CR4_9D_ENGINE_CONFIG = 0x9D;
// 80-83: the identification words (82 also the chip revision, where the PCI header reports 0).
inline constexpr uint8_t CR4_80_IDENTIFICATION_0 = 0x80;
inline constexpr uint8_t CR4_81_IDENTIFICATION_1 = 0x81;
inline constexpr uint8_t CR4_82_REVISION = 0x82;
inline constexpr uint8_t CR4_83_IDENTIFICATION_3 = 0x83;
// 00 bits 0-2: the page of the memory controller's registers that 0F and 4C show; 0F: the memory banks found
// (bits 4-6 on back-end B, the low nibble otherwise); 4C: the memory timing the bank count picks.
inline constexpr uint8_t CR4_00_MEMORY_PAGE = 0x00;
inline constexpr uint8_t CR4_0F_MEMORY_BANKS = 0x0F;
inline constexpr uint8_t CR4_4C_MEMORY_TIMING = 0x4C;
// 84-87: the board's subsystem vendor id and subsystem id (low byte first), copied from the ROM at start-up.
inline constexpr uint8_t CR4_84_SUBSYSTEM_VENDOR_LOW = 0x84;
inline constexpr uint8_t CR4_85_SUBSYSTEM_VENDOR_HIGH = 0x85;
inline constexpr uint8_t CR4_86_SUBSYSTEM_LOW = 0x86;
inline constexpr uint8_t CR4_87_SUBSYSTEM_HIGH = 0x87;
// 3A-3C: the memory clock (N, F and its shift and range) on generations without the strap bank's.
inline constexpr uint8_t CR4_3A_MEMORY_CLOCK_N = 0x3A;
inline constexpr uint8_t CR4_3B_MEMORY_CLOCK_F = 0x3B;
inline constexpr uint8_t CR4_3C_MEMORY_CLOCK_SHIFT = 0x3C;
// A3 bit 0: the clock load strobe.
inline constexpr uint8_t CR4_A3_CLOCK_LOAD = 0xA3;
// D7: memory configuration.
inline constexpr uint8_t CR4_D7_MEMORY_CONFIG = 0xD7;
// 44 and A6: the bus link's retraining (44 = 0x05, then A6 = 0x02 and poll A6); A6 bit 6 also the link power
// request; A7 bit 0 the link hold; 4E, 54, EC, ED and F1 the link power settings of the power saver.
inline constexpr uint8_t CR4_44_LINK_RETRAIN = 0x44;
inline constexpr uint8_t CR4_A6_LINK_CONTROL = 0xA6;
inline constexpr uint8_t CR4_A7_LINK_HOLD = 0xA7;
inline constexpr uint8_t CR4_4E_LINK = 0x4E;
inline constexpr uint8_t CR4_54_LINK = 0x54;
inline constexpr uint8_t CR4_EC_LINK = 0xEC;
inline constexpr uint8_t CR4_ED_LINK = 0xED;
inline constexpr uint8_t CR4_F1_LINK = 0xF1;
// 70: the link bank (bits 1 and 7 set at start-up).
inline constexpr uint8_t CR4_70_LINK_BANK = 0x70;
// 92 bits 0 and 3: the AGP power (set to sleep, cleared on wake).
inline constexpr uint8_t CR4_92_AGP_POWER = 0x92;
// A4 bit 7: a strobe pulsed after the colour depth changes.
inline constexpr uint8_t CR4_A4_PULSE = 0xA4;
// The start-up values of the first-BIOS family, written behind SR2A bit 2.
inline constexpr uint8_t CR4_74_STARTUP = 0x74;
inline constexpr uint8_t CR4_D8_STARTUP = 0xD8;
inline constexpr uint8_t CR4_D9_STARTUP = 0xD9;
inline constexpr uint8_t CR4_DA_STARTUP = 0xDA;
inline constexpr uint8_t CR4_DB_STARTUP = 0xDB;

// ---------------------------------------------------------------- CRT controller, extended bank 8 (class 7)
// C5: a general-purpose line the miniport's private requests sense and drive (bit 6 set to sense, bit 3 the
// level read back, bits 4-5 the level driven).
inline constexpr uint8_t CR8_C5_SENSE_LINE = 0xC5;
// E0: the TV encoder's control (bit 4 starts its load sense; bit 5 a clock gate, cleared on suspend).
inline constexpr uint8_t CR8_E0_TV_ENCODER = 0xE0;
// E3-E5: the engine clock (N, F, shift); FC: the clock ranges of the engine and the second controller (bit 0
// also stepped while the second DVI is switched); F2
// bits 0-1 the memory controller's strobes, bit 7 the second controller's clock F high bit.
inline constexpr uint8_t CR8_E3_ENGINE_CLOCK_N = 0xE3;
inline constexpr uint8_t CR8_E4_ENGINE_CLOCK_F = 0xE4;
inline constexpr uint8_t CR8_E5_ENGINE_CLOCK_SHIFT = 0xE5;
inline constexpr uint8_t CR8_FC_CLOCK_RANGES = 0xFC;
// EC bit 0: the first controller's clock F high bit (E0 bit 2 its N high bit).
inline constexpr uint8_t CR8_EC_IGA1_CLOCK_HIGH = 0xEC;
inline constexpr uint8_t CR8_F2_CLOCK_CONTROL = 0xF2;

// ---------------------------------------------------------------- CRT controller, strap bank (class 9)
// 00 (SR2A = 0x06): bits 4-5 the memory strap bits, bits 6-7 the memory width code (the miniport reads the
// same index of bank 4 on the chips without the strap bank).
inline constexpr uint8_t CR9_00_MEMORY_STRAPS = 0x00;
// 0D: the memory controller's control.
inline constexpr uint8_t CR9_0D_MEMORY_CONTROL = 0x0D;
// 0B and 0F: the display FIFO's thresholds (0B = 0x27 the power saver's reduced threshold). The miniport's
// override writes the same two indices of whichever extended bank the chip's register class names.
inline constexpr uint8_t CR9_0B_FIFO_FIRST = 0x0B;
inline constexpr uint8_t CR9_0F_FIFO_SECOND = 0x0F;
// 36: the memory clock's enables; 3E: the memory controller's clock select.
inline constexpr uint8_t CR9_36_MEMORY_CLOCK_CONTROL = 0x36;
inline constexpr uint8_t CR9_3E_MEMORY_CLOCK_SELECT = 0x3E;
// 3A-3C: the memory clock (N, F and its shift and range).
inline constexpr uint8_t CR9_3A_MEMORY_CLOCK_N = 0x3A;
inline constexpr uint8_t CR9_3B_MEMORY_CLOCK_F = 0x3B;
inline constexpr uint8_t CR9_3C_MEMORY_CLOCK_SHIFT = 0x3C;
// 5B: the memory controller's strobes.
inline constexpr uint8_t CR9_5B_MEMORY_STROBE = 0x5B;
// 91 and 92 bits 6-7: set when the engine is re-initialised.
inline constexpr uint8_t CR9_91_ENGINE_CONFIG = 0x91;
inline constexpr uint8_t CR9_92_ENGINE_CONFIG = 0x92;
