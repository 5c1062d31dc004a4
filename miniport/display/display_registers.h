// Values of the VGA-compatible registers the miniport programs directly: the ports, and the bits and masks the
// driver writes to the sequencer (SR) and CRTC (CR) registers and to the extended CR banks behind the sequencer
// bank select SR2A (the register indices are named in shared/vga_indices.h). A masked write keeps the bits of its mask
// and ORs in its value, so the mask of a field is the complement of the field's bits.
#pragma once

#include <cstdint>

#include "shared/vga_indices.h"

// Every bit but the given ones: the keep-mask of a masked write that changes only those bits.
constexpr uint8_t KeepAllBut(uint8_t bits) {
    return static_cast<uint8_t>(~bits);
}

// ---------------------------------------------------------------- ports
inline constexpr uint16_t VGA_PORT_ENABLE = 0x3C3; // bit 0: the VGA block answers
inline constexpr uint8_t VGA_ENABLE_ON = 0x01;
inline constexpr uint16_t VGA_PORT_SR_INDEX = 0x3C4; // sequencer index
inline constexpr uint16_t VGA_PORT_SR_DATA = 0x3C5;
inline constexpr uint16_t VGA_PORT_CR_INDEX = 0x3D4; // CRTC index (colour addressing)
inline constexpr uint16_t VGA_PORT_CR_DATA = 0x3D5;

// A 16-bit write to an index port writes the index (low byte) and its data (high byte) in one access.
constexpr uint16_t IndexDataWord(uint8_t index, uint8_t data) {
    return static_cast<uint16_t>(data << 8 | index);
}

// ---------------------------------------------------------------- sequencer
// SR08: the extended-sequencer lock; 0x06 opens SR10 and up.
inline constexpr uint8_t SR08_UNLOCKED = 0x06;
inline constexpr uint16_t SR08_UNLOCK_WORD = IndexDataWord(SR_08_EXTENDED_LOCK, SR08_UNLOCKED);
static_assert(SR08_UNLOCK_WORD == 0x0608);
static_assert(VGA_PORT_SR_DATA == VGA_PORT_SR_INDEX + 1 && VGA_PORT_CR_DATA == VGA_PORT_CR_INDEX + 1);

// SR26: which display controller's CRTC registers the CR port reaches.
inline constexpr uint8_t SR26_DEFAULT = 0x00; // the first controller, select bits clear
inline constexpr uint8_t SR26_FIRST_CONTROLLER = 0x40;
inline constexpr uint8_t SR26_SECOND_CONTROLLER = 0x4F;
inline constexpr uint8_t SR26_SECOND_CONTROLLER_SAVE = 0x4E; // the second controller's CRTC, as the save reads it
inline constexpr uint8_t SR26_OTHER_CONTROLLER = 0x44;       // a controller number beyond the second
inline constexpr uint16_t SR26_DEFAULT_WORD = IndexDataWord(SR_26_CRTC_SELECT, SR26_DEFAULT);
inline constexpr uint16_t SR26_SELECT_FIRST_WORD = IndexDataWord(SR_26_CRTC_SELECT, SR26_FIRST_CONTROLLER);
inline constexpr uint16_t SR26_SELECT_SECOND_WORD = IndexDataWord(SR_26_CRTC_SELECT, SR26_SECOND_CONTROLLER);
inline constexpr uint16_t SR26_SELECT_SECOND_SAVE_WORD = IndexDataWord(SR_26_CRTC_SELECT, SR26_SECOND_CONTROLLER_SAVE);
inline constexpr uint16_t SR26_SELECT_OTHER_WORD = IndexDataWord(SR_26_CRTC_SELECT, SR26_OTHER_CONTROLLER);
static_assert(SR26_SELECT_FIRST_WORD == 0x4026 && SR26_SELECT_SECOND_WORD == 0x4F26);

// SR2A: the bank select. Bit 0 switches the SR port to the second SR file; the CR values below put an extended
// CR bank behind the CR port. 0 selects nothing.
inline constexpr uint8_t SR2A_NONE = 0x00;
inline constexpr uint8_t SR2A_SECOND_SR_FILE = 0x01;
inline constexpr uint8_t SR2A_CR_BANK_4 = 0x04;         // the extended CR bank of register class 8
inline constexpr uint8_t SR2A_CR_BANK_8 = 0x08;         // CRC0-CRFF of register class 7
inline constexpr uint8_t SR2A_CR_STRAP_BANK = 0x06;     // bits 1 and 2: the memory straps in CR00; class 9 on the
                                                        // second-BIOS family
inline constexpr uint8_t SR2A_CR_STRAP_BANK_EXT = 0x46; // class 9 on the first-BIOS family
inline constexpr uint16_t SR2A_CLEAR_WORD = IndexDataWord(SR_2A_BANK_SELECT, SR2A_NONE);
static_assert(SR2A_CLEAR_WORD == 0x002A);

// SR32 and SR47: scratch and strobe registers the start-up sequence of the first-BIOS family toggles.
inline constexpr uint8_t SR47_STROBE_HIGH = 0x20;

// SR33 bits 3-4: the HDMI hot-plug interrupt enables.
inline constexpr uint8_t SR33_HOT_PLUG_INTERRUPTS = 0x18;
static_assert(KeepAllBut(SR33_HOT_PLUG_INTERRUPTS) == 0xE7);

// ---------------------------------------------------------------- CRTC, standard file
// CR00 behind SR2A = strap bank: bits 4-5 the memory strap bits, bits 6-7 the memory width code.
inline constexpr unsigned CR00_STRAP_SHIFT = 4;
inline constexpr unsigned CR00_WIDTH_SHIFT = 6;

// CR11 bit 7: write protection of CR00-CR07.
inline constexpr uint8_t CR11_PROTECT = 0x80;

// CR35 bits 4-5: further timing protection.
inline constexpr uint8_t CR35_PROTECT_BITS = 0xF0;

// CR36 bit 0: the board's bus strap (1 AGP, 0 PCI).
inline constexpr uint8_t CR36_AGP = 0x01;

// CR37 bit 4: a board strap reported in the view flags on AGP boards.
inline constexpr uint8_t CR37_VIEW_FLAG_STRAP = 0x10;

// CR38 and CR39: the two locks of the extended CRTC registers.
inline constexpr uint8_t CR38_UNLOCKED = 0x48;
inline constexpr uint8_t CR39_UNLOCKED = 0xA5;
inline constexpr uint8_t CR39_UNLOCKED_FOR_SAVE = 0xA0;
inline constexpr uint16_t CR38_UNLOCK_WORD = IndexDataWord(CR_38_EXTENDED_LOCK, CR38_UNLOCKED);
inline constexpr uint16_t CR39_UNLOCK_WORD = IndexDataWord(CR_39_EXTENDED_LOCK_2, CR39_UNLOCKED);
inline constexpr uint16_t CR39_UNLOCK_FOR_SAVE_WORD = IndexDataWord(CR_39_EXTENDED_LOCK_2, CR39_UNLOCKED_FOR_SAVE);
static_assert(CR38_UNLOCK_WORD == 0x4838 && CR39_UNLOCK_WORD == 0xA539);

// CR5C bits 2 and 6: the HDMI hot-plug interrupt enables of the CRTC side.
inline constexpr uint8_t CR5C_HOT_PLUG_INTERRUPTS = 0x44;
static_assert(KeepAllBut(CR5C_HOT_PLUG_INTERRUPTS) == 0xBB);

// CR65 bits 0-1: cleared when the device stops.
inline constexpr uint8_t CR65_STOP_BITS = 0x03;

// CR71 bits 0-1: set at start on the second-BIOS family (behind SR2A bit 2).
inline constexpr uint8_t CR71_START_BITS = 0x03;

// CRC3 bit 7: the display outputs are blanked.
inline constexpr uint8_t CRC3_OUTPUTS_BLANKED = 0x80;
static_assert(KeepAllBut(CRC3_OUTPUTS_BLANKED) == 0x7F);

// CRC8 bits 0-1: which of the four CR banks the strap bank shows.
inline constexpr uint8_t CRC8_BANK_BITS = 0x03;

// ---------------------------------------------------------------- CRTC, extended bank 4 (register class 8)
// A0: engine control. Bit 0 is the master interrupt enable; the engine re-initialisation sets bit 4 and
// clears bit 1.
inline constexpr uint8_t CR4A0_MASTER_INTERRUPT = 0x01;
inline constexpr uint8_t CR4A0_REINIT_CLEAR = 0x02;
inline constexpr uint8_t CR4A0_REINIT_SET = 0x10;
static_assert(KeepAllBut(CR4A0_MASTER_INTERRUPT) == 0xFE && KeepAllBut(CR4A0_REINIT_CLEAR) == 0xFD);

// 9D bit 2: set when the engine is re-initialised.
inline constexpr uint8_t CR49D_REINIT_SET = 0x04;

// D7: memory configuration. Bit 0 is set when the memory layout is not the strapped one; bit 4 marks memory
// type 1 on the first-BIOS family.
inline constexpr uint8_t CR4D7_OWN_LAYOUT = 0x01;
inline constexpr uint8_t CR4D7_MEMORY_TYPE_1 = 0x10;
static_assert(KeepAllBut(CR4D7_MEMORY_TYPE_1) == 0xEF);

// ---------------------------------------------------------------- CRTC, strap bank (register class 9)
// 91 and 92 bits 6-7: set when the engine is re-initialised.
inline constexpr uint8_t CR9_REINIT_SET = 0xC0;
