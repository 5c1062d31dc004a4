// The built-in register tables of the static group, which POST applies when the video ROM gave no parameter
// block, and the 23-entry table of which every back-end keeps a private copy. They are the same in A, B and C.
#include "miniport/cbios/cbios_rom.h"

namespace {

constexpr UCHAR CR = CBIOS_CLASS_CR;
constexpr UCHAR SR = CBIOS_CLASS_SR;

// Slot 0: the scratch and strap CRs.
constexpr CBIOS_REG_ENTRY kSlot0[] = {{CR, 0x00, CR_36_BUS_STRAP, 0x01},
                                      {CR, 0x00, CR_37_BOARD_STRAP, 0x00},
                                      {CR, 0x00, CR_68_PANEL_STRAPS, 0x38},
                                      {CR, 0xE0, CR_6F_MEMORY_TYPE, 0x00}};
// Slot 1: CR34 and, in the bank SR2A = 0x04 selects, CRA1 and CRA2.
constexpr CBIOS_REG_ENTRY kSlot1[] = {{CR, 0xF8, 0x34, 0x00},
                                      {SR, 0xFB, SR_2A_BANK_SELECT, 0x04},
                                      {CR, 0xEF, CR_A1_OUTPUT_STRAPS, 0x00},
                                      {CR, 0xFE, CR_A2_OUTPUT_SCALING, 0x00},
                                      {SR, 0xFB, SR_2A_BANK_SELECT, 0x00}};
// Slot 2: one entry that no step applies; it leaves CR00 as it is.
constexpr CBIOS_REG_ENTRY kSlot2[] = {{CR, 0xFF, CR_00_HORIZONTAL_TOTAL, 0x00}};
// Slot 4: the extended sequencer registers.
constexpr CBIOS_REG_ENTRY kSlot4[] = {{SR, 0x01, 0x09, 0x7E},
                                      {SR, 0x74, 0x0B, 0x00},
                                      {SR, 0x08, SR_0D_IGA1_DAC_POWER, 0x50},
                                      {SR, 0x00, SR_0E_IGA2_CLOCK_N, 0xC1},
                                      {SR, 0x00, SR_0F_IGA2_CLOCK_F, 0x6B},
                                      {SR, 0x18, 0x10, 0xA5},
                                      {SR, 0x60, 0x14, 0x00},
                                      {SR, 0x91, SR_15_RESETS, 0x40},
                                      {SR, 0xDF, SR_18_IGA1_OUTPUT_POWER, 0x20},
                                      {SR, 0x04, SR_19_DAC_POWER_DOWN, 0x33},
                                      {SR, 0x9F, SR_1A_IGA2_MODE, 0x00},
                                      {SR, 0x07, SR_1B_DISPLAY_MODE, 0x00},
                                      {SR, 0xE3, 0x1C, 0x1C},
                                      {SR, 0x82, 0x1D, 0x7D},
                                      {SR, 0xE0, SR_1E_PORT_ENABLES, 0x02},
                                      {SR, 0x0E, SR_1F_IGA2_DAC_POWER, 0x51},
                                      {SR, 0x00, 0x20, 0x7F},
                                      {SR, 0x00, SR_21_DIGITAL_ROUTING, 0xC2},
                                      {SR, 0x80, 0x22, 0x36},
                                      {SR, 0x00, 0x23, 0x43},
                                      {SR, 0x80, 0x24, 0x3D},
                                      {SR, 0x00, 0x25, 0x4C},
                                      {SR, 0x7F, SR_26_CRTC_SELECT, 0x00},
                                      {SR, 0x00, SR_27_ENCODER_CLOCK, 0xB3},
                                      {SR, 0xC3, 0x28, 0x14},
                                      {SR, 0x00, SR_29_CLOCK_HIGH_BITS, 0x00},
                                      {SR, 0xCC, SR_2B_SENSE_GATE, 0x00},
                                      {SR, 0x2F, SR_2D_SYNC_POLARITY, 0x00},
                                      {SR, 0xC1, SR_30_DIGITAL_CONTROL, 0x00},
                                      {SR, 0x89, SR_31_DIGITAL_PANEL, 0x00},
                                      {SR, 0x01, SR_32_FIRMWARE_SCRATCH, 0x00},
                                      {SR, 0xDF, SR_33_HOT_PLUG, 0x20},
                                      {SR, 0xCF, SR_3C_EXPANSION, 0x00},
                                      {SR, 0x00, 0x42, 0x01},
                                      {SR, 0x80, 0x43, 0x01},
                                      {SR, 0x77, 0x44, 0x80},
                                      {SR, 0x00, 0x45, 0x00},
                                      {SR, 0xFC, SR_47_DAC_SELECT, 0x01},
                                      {SR, 0xFE, 0x48, 0x00},
                                      {SR, 0xFE, SR_70_TV_CONTROL, 0x00}};
static_assert(sizeof kSlot4 / sizeof kSlot4[0] == 40);
// Slot 3: the extended CRTC defaults. Only the leading entries carry stated values; the rest of the defaults
// come from the video ROM's table when there is one.
constexpr CBIOS_REG_ENTRY kSlot3[] = {
    {CR, 0x80, CR_31_MEMORY_MODEL, 0x05}, {CR, 0xBB, 0x32, 0x40}, {CR, 0x85, CR_33_STREAMS_STATUS, 0x08}};
// Slot 5: the memory controller's bank, opened and closed (bank 6 on register generation 9, else bank 4). Its
// register values come from the video ROM's table when there is one.
constexpr CBIOS_REG_ENTRY kSlot5Bank6[] = {{SR, 0xF9, SR_2A_BANK_SELECT, 0x06}, {SR, 0xF9, SR_2A_BANK_SELECT, 0x00}};
constexpr CBIOS_REG_ENTRY kSlot5Bank4[] = {{SR, 0xFB, SR_2A_BANK_SELECT, 0x04}, {SR, 0xFB, SR_2A_BANK_SELECT, 0x00}};
constexpr UCHAR kGenerationWithBank6 = 9;
// The table every back-end copies (slot 8, counted in slot 11).
constexpr CBIOS_REG_ENTRY kSlot8[] = {{SR, 0x9F, SR_1A_IGA2_MODE, 0x00},
                                      {SR, 0x87, SR_1B_DISPLAY_MODE, 0x00},
                                      {CR, 0xB0, CR_31_MEMORY_MODEL, 0x05},
                                      {CR, 0xBF, 0x32, 0x40},
                                      {CR, 0x85, CR_33_STREAMS_STATUS, 0x08},
                                      {CR, 0xC7, CR_3A_PIXEL_MODE, 0x00},
                                      {CR, 0x00, 0x3B, 0x00},
                                      {CR, 0x00, 0x3C, 0x10},
                                      {CR, 0xD0, CR_42_FIFO_QUEUE, 0x10},
                                      {CR, 0x0E, 0x50, 0x00},
                                      {CR, 0x8F, CR_51_EXTENDED_OFFSET, 0x00},
                                      {CR, 0x7F, 0x53, 0x00},
                                      {CR, 0x00, CR_5D_HORIZONTAL_OVERFLOW, 0x00},
                                      {CR, 0x88, CR_5E_VERTICAL_OVERFLOW, 0x00},
                                      {CR, 0xFC, 0x64, 0x00},
                                      {CR, 0x26, CR_65_FETCH, 0x00},
                                      {CR, 0xFE, 0x66, 0x00},
                                      {CR, 0x03, CR_67_COLOUR_DEPTH, 0x00},
                                      {CR, 0x00, 0x69, 0x00},
                                      {CR, 0x00, 0x6A, 0x00},
                                      {SR, 0xFB, SR_2A_BANK_SELECT, 0x04},
                                      {CR, 0xE1, CR4_A0_ENGINE_CONTROL, 0x00},
                                      {SR, 0xFB, SR_2A_BANK_SELECT, 0x00}};
static_assert(sizeof kSlot8 / sizeof kSlot8[0] == CBIOS_SLOT8_ENTRIES);

template <size_t N> const CBIOS_REG_ENTRY* Table(const CBIOS_REG_ENTRY (&table)[N], ULONG* count) {
    if (count) {
        *count = N;
    }
    return table;
}

} // namespace

const CBIOS_REG_ENTRY* CbiosStaticRegTable(ULONG slot, UCHAR registerGeneration, ULONG* count) {
    switch (slot) {
        case 0:
            return Table(kSlot0, count);
        case 1:
            return Table(kSlot1, count);
        case 2:
            return Table(kSlot2, count);
        case 3:
            return Table(kSlot3, count);
        case 4:
            return Table(kSlot4, count);
        case 5:
            return registerGeneration == kGenerationWithBank6 ? Table(kSlot5Bank6, count) : Table(kSlot5Bank4, count);
        case CBIOS_STATIC_SLOT_COPY:
            return Table(kSlot8, count);
        default:
            if (count) {
                *count = 0;
            }
            return nullptr;
    }
}
