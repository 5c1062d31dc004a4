// Power-on initialisation of back-ends A, B and C: VGA enable, register defaults, memory controller, clocks,
// memory size and windows, register restore after a power transition, outputs off and VGA text mode 3.
#include "miniport/cbios/cbios_post.h"

#include "miniport/cbios/cbios_clock.h"
#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_modes.h"
#include "miniport/cbios/cbios_power.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_rom.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "shared/registers.h"

namespace {

constexpr UCHAR PostCR = CBIOS_CLASS_CR;
constexpr UCHAR PostSR = CBIOS_CLASS_SR;
constexpr UCHAR B8 = CBIOS_CLASS_CR_BANK8;  // CR with SR2A = 0x08
constexpr UCHAR B4 = CBIOS_CLASS_CR_BANK4;  // CR with SR2A = 0x04
constexpr UCHAR B9 = CBIOS_CLASS_CR_BANK46; // CR with SR2A = 0x46 (0x06 on B)
constexpr UCHAR PostSR2 = CBIOS_CLASS_SR_BANK2;

using PostWriteRegFn = void (*)(CBIOS_CONTEXT*, UCHAR, UCHAR, UCHAR, UCHAR);
using PostReadRegFn = UCHAR (*)(CBIOS_CONTEXT*, UCHAR, UCHAR);

// VGA enable.
constexpr UCHAR kVgaEnableValue = 2;
// In the VGA Miscellaneous Output register bit 0 places the CRTC at the colour port addresses and
// bit 1 lets the CPU reach display memory.
constexpr UCHAR kMiscColourEnabled = 0x03;
// B: clear bit 31 of the two scan-out pitch words after a POST of a board the firmware had started.
constexpr ULONG kEngineHoldBit = 0x80000000u;
// The one board whose ids set bank-4 CREC bit 7 on B.
constexpr USHORT kQuirkSubsystemVendor = 0x10CF;
// Step 14 of B wants both ids to match; the vendor alone changes nothing.
constexpr USHORT kQuirkSubsystem = 0x134B;

// Registers.

// Waits of the memory controller (us).
constexpr ULONG kControllerWaitUs = 570;
constexpr ULONG kSlot5WaitUs = 200;
constexpr ULONG kVgaPulseWaitUs = 3;
constexpr ULONG kBLinkWaitUs = 500;
constexpr ULONG kBMemoryWaitUs = 50;
constexpr ULONG kBResetSettleUs = 500;
constexpr ULONG kBEnableWaitUs = 100;

// The built-in final table (the same in A, B and C).
constexpr CBIOS_REG_ENTRY kFinalTable[CBIOS_FINAL_REG_ENTRIES] = {
    {PostCR, 0x00, CR_6B_DEVICES, 0x01},        {PostSR, 0xFF, SR_01_CLOCKING_MODE, 0x00},
    {PostSR, 0x00, SR_26_CRTC_SELECT, 0x00},    {PostCR, 0xDD, CR_71_OUTPUT_CONTROL, 0x00},
    {PostSR, 0x0F, SR_0D_IGA1_DAC_POWER, 0x00}, {PostSR, 0xDF, SR_18_IGA1_OUTPUT_POWER, 0x00}};

// B's panel tables, applied with restore when there is a panel.
constexpr CBIOS_REG_ENTRY kPanelLinkB[] = {{PostSR, 0x1F, 0x35, 0x00},
                                           {PostSR, 0x0E, SR_36_PANEL_LINK, 0x00},
                                           {PostSR, 0x07, SR_3C_EXPANSION, 0x00},
                                           {PostSR, 0x00, 0x41, 0x00},
                                           {PostSR, 0x00, 0x5C, 0x00},
                                           {PostSR, 0x00, 0x5D, 0x00},
                                           {PostCR, 0x7F, 0xFA, 0x00}};
// Rows read class, AND mask, index, OR value. The first row, 0xE0 with 0x00, keeps bits 5-7 and
// clears bits 0-4.
constexpr CBIOS_REG_ENTRY kPanelPortsB[] = {{PostSR, 0xE0, SR_2C_SENSE_GATE_2, 0x00},
                                            {PostSR, 0xE4, SR_3D_PANEL_POWER, 0x00},
                                            {PostCR, 0x00, CR_D3_PANEL_PORT, 0x00},
                                            {PostCR, 0xBC, CR_D4_PANEL_PORT_CONTROL, 0x00}};
constexpr CBIOS_REG_ENTRY kPanelPowerB[] = {
    {PostSR, 0xF2, 0x42, 0x00}, {PostSR, 0x80, 0x43, 0x00}, {PostSR, 0xEF, 0x44, 0x00}, {PostSR, 0x00, 0x45, 0x00}};

// B's memory-type table by the CR6F low nibble; the last row is the default.
struct MemoryKey {
    UCHAR Key, Value;
};
// Searched from the top, first match wins. The key is a nibble (0-15), so it can't equal the 0xFF
// of the default row by accident.
constexpr MemoryKey kMemoryKeys9[] = {{0x07, 0x0F}, {0x06, 0x01}, {0x05, 0x09}, {0x04, 0x02}, {0x02, 0x07},
                                      {0x0F, 0x1F}, {0x0D, 0x19}, {0x0E, 0x11}, {0x0C, 0x12}, {0xFF, 0x09}};
// Differs from kMemoryKeys9 in the rows with key bit 3 set, which also carry 0xC0: nibble 0x0F
// gives 0xDF here and 0x1F there.
constexpr MemoryKey kMemoryKeysOther[] = {{0x07, 0x0F}, {0x06, 0x01}, {0x05, 0x09}, {0x04, 0x02}, {0x02, 0x07},
                                          {0x0F, 0xDF}, {0x0D, 0xD9}, {0x0E, 0xD1}, {0x0C, 0xD2}, {0xFF, 0x09}};
constexpr UCHAR kRegisterGeneration9 = 9;
// Present in the values of keys 0x0C-0x0F of both tables and in no other row; it decides whether
// step 6 of B writes index 0x8F.
constexpr UCHAR kWideMemoryBit = 0x10;

// The probe's first pattern and where the candidates lie below the 256, 128 and 64 MB marks.
constexpr ULONG kProbePattern = 0xAAAABBBBu;
constexpr ULONG kProbeTop = 0x10000000u;
// The candidates thus start at 255, 127 and 63 MB, each 1 MB under its mark.
constexpr ULONG kProbeBelowTop = 0x100000u;

// PostWith branches on this for the memory reset, the CR36 bits, the place of the clock step and
// the panel EDID.
enum class Variant { A, C };

// Without ROM parameters each feature byte reads as 0, so the optional steps that test a feature
// bit are skipped. The index is not checked.
UCHAR Feature(const CBIOS_CONTEXT* context, int index) {
    return context->pRomParams ? context->pRomParams->FeatureBytes[index] : 0;
}

// The result is dropped on purpose: a clock that can't be set does not stop the POST.
void WriteClock(CBIOS_CONTEXT* context, ULONG frequency, ULONG id) {
    (void)CbiosCallSetClock(context, frequency, id, 0);
}

// A and C: the memory clock, then the engine clock.
void PostClocks(CBIOS_CONTEXT* context) {
    const CBIOS_ROM_PARAMS* rom = context->pRomParams;
    WriteClock(context, rom ? rom->MemoryClock : CBIOS_DEFAULT_POST_CLOCK, CBIOS_CLOCK_MEMORY);
    WriteClock(context, rom ? rom->EngineClock : CBIOS_DEFAULT_POST_CLOCK, CBIOS_CLOCK_ENGINE);
}

// B: the overrides (in units of 1 MHz) when both are set, else the ROM's clocks; the engine clock first.
void PostClocksB(CBIOS_CONTEXT* context) {
    const CBIOS_ROM_PARAMS* rom = context->pRomParams;
    ULONG memory = rom ? rom->MemoryClock : CBIOS_DEFAULT_POST_CLOCK;
    ULONG engine = rom ? rom->EngineClock : CBIOS_DEFAULT_POST_CLOCK;
    // One override alone is ignored. The factor turns MHz into units of 100 Hz: 200 becomes
    // 2,000,000.
    if (context->ulMemClockOverride && context->ulEngineClockOverride) {
        memory = context->ulMemClockOverride * 10000;
        engine = context->ulEngineClockOverride * 10000;
    }
    WriteClock(context, engine, CBIOS_CLOCK_ENGINE);
    WriteClock(context, memory, CBIOS_CLOCK_MEMORY);
}

// The count may sit under another slot number than the table, as for CBIOS_STATIC_SLOT_COPY. An
// absent table arrives as null with count 0. Only the B loader can replace table values by saved
// ones.
void ApplySlot(CBIOS_CONTEXT* context, ULONG slot, ULONG countSlot, bool backEndB) {
    ULONG count = 0;
    const CBIOS_REG_ENTRY* table = CbiosPostSlot(context, slot, countSlot, &count);
    if (backEndB) {
        CbiosApplyPostTable_B(context, table, count);
    } else {
        CbiosApplyPostTable(context, table, count);
    }
}

void ApplySlot(CBIOS_CONTEXT* context, ULONG slot, bool backEndB) {
    ApplySlot(context, slot, slot, backEndB);
}

// Brings the VGA ports up and leaves the CRTC and sequencer unlocked with SR2A cleared, so that
// plain CR accesses reach the unbanked registers. A and B differ only in the SR26 word and in
// whether the old enable state is wanted.
void EnableVga(CBIOS_CONTEXT* context, USHORT sr26Word, UCHAR* subsystem) {
    WriteRegisterUchar(context->pMmioBase + R_00850C_VGA_ENABLE, kVgaEnableValue);
    // The port has to be read before the write of 1 below; afterwards it could no longer tell
    // whether the VGA was off on entry.
    if (subsystem) {
        *subsystem = CbiosPortRead(context, VGA_PORT_ENABLE);
    }
    CbiosPortWrite(context, VGA_PORT_ENABLE, 1);
    CbiosPortWrite(context, CBIOS_PORT_MISC_WRITE, kMiscColourEnabled);
    CbiosUnlockCrtc(context);
    CbiosUnlockSequencer(context);
    // A word written to the index port carries the index in its low byte and the data in its high
    // byte, so one write does both.
    CbiosPortWriteWord(context, CBIOS_PORT_SR_INDEX, SR2A_CLEAR_WORD);
    CbiosPortWriteWord(context, CBIOS_PORT_SR_INDEX, sr26Word);
}

// The saved byte of a register of the save area, or false when the area has none for it.
bool SavedValue(const CBIOS_CONTEXT* context, size_t offset, UCHAR* value) {
    // On false the caller's value stays untouched; CbiosApplyPostTable_B relies on this by
    // presetting it with the table's own value.
    if (!context->pRegisterSave || offset >= REGISTER_SAVE_REGIONS_BYTES) {
        return false;
    }
    *value = context->pRegisterSave[offset];
    return true;
}

// Writes the saved values of an inclusive index range with an AND mask of 0, so nothing of the
// current register survives. An index with no saved byte is skipped, and with no save area the
// whole call writes nothing.
void RestoreSr(CBIOS_CONTEXT* context, UCHAR first, UCHAR last, PostWriteRegFn write, bool secondBankToo) {
    // The wide counter lets a range end at 0xFF; a UCHAR counter would wrap and never pass it.
    for (ULONG i = first; i <= last; ++i) {
        const UCHAR index = static_cast<UCHAR>(i);
        UCHAR value = 0;
        if (SavedValue(context, CBIOS_SAVE_SR + index, &value)) {
            write(context, PostSR, index, value, 0x00);
        }
        if (secondBankToo && SavedValue(context, CBIOS_SAVE_SR_BANK2 + index, &value)) {
            write(context, PostSR2, index, value, 0x00);
        }
    }
}

// Step 10 of A (9 of B): the panel-link SRs of both banks and CRF0-CRF3.
void RestoreLinkRegisters(CBIOS_CONTEXT* context, PostWriteRegFn write) {
    // Here the flag alone decides; the SR70-SREF restore of A and C also asks for
    // bPostedByFirmware.
    if (!context->bRestoreRegisters) {
        return;
    }
    RestoreSr(context, 0x54, 0x57, write, true);
    RestoreSr(context, 0x60, 0x6F, write, true);
    for (UCHAR index = 0xF0; index <= 0xF3; ++index) {
        UCHAR value = 0;
        if (SavedValue(context, CBIOS_SAVE_CR + index, &value)) {
            write(context, PostCR, index, value, 0x00);
        }
    }
}

void WriteDisplayAccessRegisters(CBIOS_CONTEXT* context, PostWriteRegFn write) {
    for (UCHAR index : {0xA5, 0xA6, 0xA7, 0xA8, 0xAE, 0xAF, 0xAC, 0xAD}) {
        write(context, PostCR, index, 0x3C, 0x00);
    }
}

// Merges the device bits found by the back-end's own split function into the two IGA words. Bits
// already set stay, and since a device value is one byte the high bytes are unchanged.
void OrDeviceWords(CBIOS_CONTEXT* context, void (*split)(CBIOS_CONTEXT*, UCHAR*)) {
    UCHAR devices[2] = {0, 0};
    split(context, devices);
    context->wIgaDevices[0] = static_cast<USHORT>(context->wIgaDevices[0] | devices[0]);
    context->wIgaDevices[1] = static_cast<USHORT>(context->wIgaDevices[1] | devices[1]);
}

// Obtains a panel EDID, either read over the bus the ROM names or built from local data, then puts
// feature byte 2 into the panel strap register.
void PanelSetUp(CBIOS_CONTEXT* context, Variant v) {
    const UCHAR bus = context->pRomParams ? context->pRomParams->OutputByte(CBIOS_OUTPUT_PANEL) : 0;
    // A bus number of 4 or more means there is nothing to read, and the EDID is built. Without ROM
    // parameters the number is 0, so a read is attempted.
    if (bus < 4) {
        if (v == Variant::C) {
            CbiosReadPanelEdid_C(context);
        } else {
            CbiosReadPanelEdid(context);
            const UCHAR* e = context->EdidPanel;
            // A genuine EDID begins 00 FF FF FF, so four zero bytes mean the read brought nothing
            // and the block is built instead. C makes no such check here.
            if ((e[0] | e[1] | e[2] | e[3]) == 0) {
                CbiosBuildPanelEdid(context);
            }
        }
    } else {
        CbiosBuildPanelEdid(context);
    }
    // The feature value lands from bit 3 upwards while mask 0xC7 clears bits 3-5: a value of 5 is
    // written as 0x28.
    CbiosWriteReg(context, PostCR, CR_68_PANEL_STRAPS, static_cast<UCHAR>(Feature(context, 2) << 3), 0xC7);
}

// The common POST of A and C. The order matters throughout: memory controller before sizing,
// sizing before the windows, windows before the register restore, and the outputs go dark before
// text mode is set.
void PostWith(CBIOS_CONTEXT* context, Variant v) {
    if (!context || !context->pMmioBase) {
        return; // no register window: nothing can be reached
    }
    // 1. VGA enable; a board whose VGA was off gets its clocks and a pulse of bank-4 CRA3 bit 7 first.
    UCHAR subsystem = 0;
    EnableVga(context, SR26_SELECT_FIRST_WORD, &subsystem);
    const UCHAR revision = CbiosReadReg(context, B4, CR4_82_REVISION);
    // Bit 0 is the VGA enable state found on entry. Clocks are set only for a board that was off
    // and whose revision is below 0x10.
    if (!(subsystem & 1) && revision < 0x10) {
        PostClocks(context);
        // Bit 7 is raised, held for 3 us and dropped again with mask 0x7F; the other bits are
        // kept. The clocks come first so that they are in place when the pulse arrives.
        CbiosWriteReg(context, B4, CR4_A3_CLOCK_LOAD, 0x80, 0xFF);
        StallMicroseconds(kVgaPulseWaitUs);
        CbiosWriteReg(context, B4, CR4_A3_CLOCK_LOAD, 0x00, 0x7F);
    }
    // 2. Early defaults.
    const UCHAR panelStrap = CbiosReadCR(context, CR_68_PANEL_STRAPS);
    CbiosWriteReg(context, PostCR, CR_A2_OUTPUT_SCALING, static_cast<UCHAR>((panelStrap & 1) << 2), 0xFD);
    CbiosWriteReg(context, PostCR, CR_37_BOARD_STRAP, 0x80, 0xFF);
    // Bit 0 is forced on only now because the copy into CRA2 above needs the strap as the board
    // gave it.
    CbiosWriteReg(context, PostCR, CR_68_PANEL_STRAPS, 0x01, 0xFF);
    CbiosWriteReg(context, B8, 0xD2, 0x40, 0xFF);
    CbiosWriteReg(context, B4, 0xF1, 0x00, 0x7F);
    CbiosWriteReg(context, B4, 0xEC, 0x20, 0xDF);
    // 3. Memory controller.
    if (Feature(context, 0) & 0x01) {
        ApplySlot(context, CBIOS_SLOT_SCRATCH, false);
    }
    if (v == Variant::A) {
        CbiosResetMemory(context);
    }
    // The slot table goes in before the timed sequence below, which starts after a 200 us wait.
    ApplySlot(context, CBIOS_SLOT_MEMORY, false);
    StallMicroseconds(kSlot5WaitUs);
    if (v == Variant::A) {
        // A sets bits 0-1 and keeps the rest; C below sets bits 0-2.
        CbiosWriteReg(context, B9, CR9_36_MEMORY_CLOCK_CONTROL, 0x03, 0xFC);
    } else {
        CbiosWriteReg(context, B9, CR9_36_MEMORY_CLOCK_CONTROL, 0x07, 0xF8);
    }
    // With the StallMicroseconds of cbios_pending.cpp, 570 us becomes eleven kernel stalls of 50
    // us and one of 20.
    StallMicroseconds(kControllerWaitUs);
    // CR5B steps through 0x03, 0x00 and 0x30 with bits 2-3 kept. The values are phases of one
    // sequence, so neither the order nor the waits may be changed.
    CbiosWriteReg(context, B9, CR9_5B_MEMORY_STROBE, 0x03, 0x0C);
    StallMicroseconds(kControllerWaitUs);
    CbiosWriteReg(context, B9, CR9_5B_MEMORY_STROBE, 0x00, 0x0C);
    CbiosWriteReg(context, B9, CR9_5B_MEMORY_STROBE, 0x30, 0x0C);
    StallMicroseconds(kControllerWaitUs);
    CbiosWriteReg(context, B9, 0x5C, 0x07, 0x00);
    StallMicroseconds(kControllerWaitUs);
    ApplySlot(context, CBIOS_SLOT_SEQUENCER, false);
    ApplySlot(context, CBIOS_SLOT_CRTC_DEFAULTS, false);
    ApplySlot(context, CBIOS_SLOT_BANK_DEFAULTS, false);
    // This table's length is kept under a slot number of its own, hence the separate count slot.
    ApplySlot(context, CBIOS_STATIC_SLOT_COPY, CBIOS_STATIC_SLOT_COPY_COUNT, false);
    CbiosLoadRomCrC9(context);
    // 4. and 5. Clocks, then the memory size and windows (C sizes first).
    if (v == Variant::A) {
        PostClocks(context);
    }
    CbiosSizeMemory(context);
    const ULONG units = CbiosGetMemorySize64K(context);
    // The size comes in 64 KB units, so the shift makes bytes: 4096 units are 0x10000000, or 256
    // MB.
    CbiosProgramMemoryWindows(context, units << 16, false);
    if (context->bRestoreRegisters && context->bPostedByFirmware) {
        // The range includes SR94-SR9B, which the call above has just written. Restoring
        // afterwards lets the saved windows win; the other way round they would be lost.
        RestoreSr(context, 0x70, 0xEF, CbiosWriteReg, false);
    }
    if (v == Variant::C) {
        PostClocks(context);
    }
    // 6. to 11.
    CbiosWriteCR(context, CR_6D_PANEL_SCALING, Feature(context, 3));
    if (!context->bNoPanel) {
        PanelSetUp(context, v);
    }
    // The pointer test guards the dereference below. Each 16-bit id is split over two registers,
    // low byte first.
    if ((Feature(context, 0) & 0x08) && context->pRomParams) {
        const CBIOS_ROM_PARAMS* rom = context->pRomParams;
        CbiosWriteReg(context, B4, CR4_84_SUBSYSTEM_VENDOR_LOW, static_cast<UCHAR>(rom->SubsystemVendorId & 0xFF),
                      0x00);
        CbiosWriteReg(context, B4, CR4_85_SUBSYSTEM_VENDOR_HIGH, static_cast<UCHAR>(rom->SubsystemVendorId >> 8), 0x00);
        CbiosWriteReg(context, B4, CR4_86_SUBSYSTEM_LOW, static_cast<UCHAR>(rom->SubsystemId & 0xFF), 0x00);
        CbiosWriteReg(context, B4, CR4_87_SUBSYSTEM_HIGH, static_cast<UCHAR>(rom->SubsystemId >> 8), 0x00);
    }
    WriteDisplayAccessRegisters(context, CbiosWriteReg);
    RestoreLinkRegisters(context, CbiosWriteReg);
    CbiosApplyPostTable(context, kFinalTable, CBIOS_FINAL_REG_ENTRIES);
    // 12. to 14. Panel power, every output off, text mode 3.
    if (!context->bNoPanel) {
        CbiosPowerPanel(context, CBIOS_POWER_ON, 0);
    }
    // Two calls, one for each value of the last argument, with every bit of the device mask set.
    CbiosDevicesOff(context, 0xFF, 0);
    CbiosDevicesOff(context, 0xFF, 1);
    // The mode number is stored first, as CbiosSetTextMode is not given one. Mode 3 is the 80x25
    // colour text mode.
    CbiosWriteModeNumber(context, 0x03);
    CbiosSetTextMode(context);
    // 15. Final.
    const UCHAR straps = CbiosReadCR(context, CR_37_BOARD_STRAP);
    // The low three bits become 2 and the rest stay: 0x85 turns into 0x82.
    CbiosWriteCR(context, CR_37_BOARD_STRAP, static_cast<UCHAR>((straps & 0xF8) | 2));
    CbiosWriteReg(context, PostCR, CR_C8_BANK_INDEX, straps, 0xF8);
    // The bank count and the timing register below are accessed with page 1 selected. Page 0 is
    // put back afterwards so that later class accesses do not land in page 1.
    CbiosWriteReg(context, B4, CR4_00_MEMORY_PAGE, 0x01, 0xF8);
    const bool oneBank = (CbiosReadReg(context, B4, CR4_0F_MEMORY_BANKS) & 0x0F) == 1;
    // A low nibble of exactly 1 gives 0xED; any other count, 0 included, gives 0x30.
    CbiosWriteReg(context, B4, CR4_4C_MEMORY_TIMING, oneBank ? 0xED : 0x30, 0x00);
    CbiosWriteReg(context, B4, CR4_00_MEMORY_PAGE, 0x00, 0xF8);
    OrDeviceWords(context, CbiosSplitDeviceWord);
}

// One entry of a table with restore: the bank the table has selected so far.
struct RestoreBank {
    // Starts at the plain CR area, which is what a table addresses until it writes SR2A.
    size_t Base = CBIOS_SAVE_CR;
    bool Class9 = false;
    // Used only while Class9 is set. Sub-banks lie 0x100 bytes apart in the save area.
    UCHAR SubBank = 0;
};

} // namespace

// ---------------------------------------------------------------- tables

const CBIOS_REG_ENTRY* CbiosPostSlot(const CBIOS_CONTEXT* context, ULONG slot, ULONG countSlot, ULONG* count) {
    *count = 0;
    // Both numbers are checked, since they index arrays of the same length. On failure the caller
    // gets null and a count of 0.
    if (slot >= CBIOS_REG_TABLE_SLOTS || countSlot >= CBIOS_REG_TABLE_SLOTS) {
        return nullptr;
    }
    const bool rom = context->pRomParams != nullptr;
    // The ROM replaces the static tables as a whole: when ROM parameters exist but this slot is
    // null, the static table is not tried.
    const CBIOS_REG_ENTRY* table = rom ? context->pRomRegTable[slot] : context->pStaticRegTable[slot];
    if (table) {
        *count = rom ? context->ulRomRegCount[countSlot] : context->ulStaticRegCount[countSlot];
    }
    return table;
}

void CbiosApplyPostTable(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count) {
    (void)CbiosLoadRegTable(context, entries, count);
}

// Loads a table entry by entry and, after a power transition, swaps each entry's OR value for the
// byte saved from that register. To find the byte it follows the table's own bank selects. Without
// restore the entries go through as they are.
void CbiosApplyPostTable_B(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count) {
    if (!entries) {
        return;
    }
    // All three must hold; with any one missing the table's values are used.
    const bool restore = context->bPostedByFirmware && context->bRestoreRegisters && context->pRegisterSave;
    RestoreBank bank;
    for (ULONG i = 0; i < count; ++i) {
        // A copy, because the value may be replaced below and the tables are shared constants.
        CBIOS_REG_ENTRY e = entries[i];
        // Bit 7 of the class marks an entry that keeps its own value even during a restore. The
        // loader still receives the class with that bit.
        const bool own = (e.Class & 0x80) != 0;
        const UCHAR regClass = static_cast<UCHAR>(e.Class & 0x7F);
        if (restore && regClass == PostSR && e.Index == SR_2A_BANK_SELECT) {
            // The bank select keeps its own value and moves the table's bank.
            bank = RestoreBank{};
            // Any value matched by none of these tests goes back to the plain CR area. The last
            // test takes both forms of the class-9 select: 0x46 & 0x06 and 0x06 & 0x06 are both
            // 0x06.
            if (e.OrValue == CBIOS_BANK_CLASS7) {
                bank.Base = CBIOS_SAVE_CR_BANK8;
            } else if (e.OrValue == CBIOS_BANK_CLASS8) {
                bank.Base = CBIOS_SAVE_CR_BANK4;
            } else if ((e.OrValue & 0x06) == 0x06) {
                bank.Base = CBIOS_SAVE_CR_CLASS9;
                bank.Class9 = true;
            }
        } else if (restore && !own && regClass == PostCR && bank.Class9 && e.Index == CR_C8_BANK_INDEX &&
                   e.OrValue <= 3) {
            bank.SubBank = e.OrValue; // chooses the class-9 sub-bank instead of being restored
        } else if (restore && !own) {
            // Preset with the table's value, so a register without a saved byte is written as the
            // table says.
            UCHAR saved = e.OrValue;
            bool found = false;
            switch (regClass) {
                case PostCR:
                    // In sub-bank 2, index 0x36 is looked up at Base + 0x236; outside class 9 the
                    // sub-bank adds nothing.
                    found =
                        SavedValue(context, bank.Base + (bank.Class9 ? 0x100u * bank.SubBank : 0) + e.Index, &saved);
                    break;
                case PostSR:
                    found = SavedValue(context, CBIOS_SAVE_SR + e.Index, &saved);
                    break;
                case CBIOS_CLASS_AR:
                    // The length test stops a larger index from picking up a byte of the
                    // neighbouring region; the GR case does the same.
                    found = e.Index < REGISTER_SAVE_AR_COUNT && SavedValue(context, CBIOS_SAVE_AR + e.Index, &saved);
                    break;
                case CBIOS_CLASS_GR:
                    found = e.Index < REGISTER_SAVE_GR_COUNT && SavedValue(context, CBIOS_SAVE_GR + e.Index, &saved);
                    break;
                case CBIOS_CLASS_MISC:
                    // There is a single byte for this class, so the entry's index plays no part.
                    found = SavedValue(context, CBIOS_SAVE_MISC, &saved);
                    break;
                default:
                    break;
            }
            if (found) {
                // Only the OR value changes; the entry's AND mask still applies.
                e.OrValue = saved;
            }
        }
        (void)CbiosLoadRegTable(context, &e, 1);
    }
}

// ---------------------------------------------------------------- memory size and windows

void CbiosSizeMemory(CBIOS_CONTEXT* context) {
    static constexpr UCHAR kAccessByType[8] = {2, 9, 3, 10, 2, 9, 1, 15};
    static constexpr ULONG kMegabytesByType[8] = {32, 32, 64, 64, 32, 32, 16, 16};
    const UCHAR straps = CbiosReadCR(context, CR_6F_MEMORY_TYPE);
    const UCHAR t = straps & 7;
    const UCHAR width = straps & 0x28;
    UCHAR access = kAccessByType[t];
    if (width == 0x08) {
        // The table values fit in four bits, so the width bits 4 and 5 can be added without a
        // clash.
        access |= 0x20;
    } else if (width == 0x28) {
        access |= 0x10;
    }
    CbiosWriteReg(context, B9, CR9_00_MEMORY_STRAPS, access, 0xC0);
    // Bit 2 is tested first, so types 4-7 clear bits 4-5 whatever their bit 0 says. Types 1 and 3
    // get 0x20, types 0 and 2 get 0x10.
    if (straps & 0x04) {
        CbiosWriteReg(context, B9, CR9_0D_MEMORY_CONTROL, 0x00, 0xCF);
    } else if (straps & 0x01) {
        CbiosWriteReg(context, B9, CR9_0D_MEMORY_CONTROL, 0x20, 0xCF);
    } else {
        CbiosWriteReg(context, B9, CR9_0D_MEMORY_CONTROL, 0x10, 0xCF);
        CbiosWriteReg(context, B9, 0x31, 0x80, 0xFF);
    }
    // Bit 7, then bit 3, each with its own wait; bit 7 is still set when bit 3 follows.
    CbiosWriteReg(context, B9, CR9_0D_MEMORY_CONTROL, 0x80, 0xFF);
    StallMicroseconds(kControllerWaitUs);
    CbiosWriteReg(context, B9, CR9_0D_MEMORY_CONTROL, 0x08, 0xFF);
    StallMicroseconds(kControllerWaitUs);
    // A provisional code, replaced at the end once the size is known.
    CbiosWriteCR(context, CR_C7_MEMORY_SIZE, 8);
    ULONG size = kMegabytesByType[t];
    if (width == 0x28) {
        size *= 2;
    } else if (width == 0x20) {
        size *= 4;
    }
    if (CbiosReadCR(context, CR_68_PANEL_STRAPS) & 0x40) {
        size *= 2;
    }
    CbiosWriteReg(context, B9, CR9_00_MEMORY_STRAPS, size >= 256 ? 0x80 : 0x00, 0x7F);
    UCHAR code = 4; // 16 MB
    // Finds the smallest code whose size, 16 MB << (code - 4), is at least the computed one: 16 MB
    // is 4, 128 MB is 7. The largest size possible here, 64 * 4 * 2 = 512 MB, stops at 9, under
    // the limit of 10.
    while ((16u << (code - 4)) < size && code < 10) {
        ++code;
    }
    CbiosWriteCR(context, CR_C7_MEMORY_SIZE, code);
}

// Splits each window end over four sequencer registers. The size must exceed 0x40000 bytes,
// because the subtractions below are unsigned and would wrap.
void CbiosProgramMemoryWindows(CBIOS_CONTEXT* context, ULONG sizeBytes, bool backEndB) {
    const PostWriteRegFn write = backEndB ? CbiosWriteReg_B : CbiosWriteReg;
    // The two windows end 128 KB and 256 KB below the top of video memory, in 32-byte units.
    auto program = [&](ULONG w, UCHAR low, UCHAR mid, UCHAR high, UCHAR top) {
        // For 256 MB on A or C the first end is 0x0FFDFFFF >> 5 = 0x7FEFFF, which goes out as
        // 0xF0, 0xFF, 0xFE and, in the top register, 0xE0.
        write(context, PostSR, low, static_cast<UCHAR>((w << 4) & 0xFF), 0x0F);
        write(context, PostSR, mid, static_cast<UCHAR>((w >> 4) & 0xFF), 0x00);
        write(context, PostSR, high, static_cast<UCHAR>((w >> 12) & 0xFF), 0x00);
        if (backEndB) {
            write(context, PostSR, top, static_cast<UCHAR>((w >> 15) & 0xFF), 0x1F);
        } else {
            write(context, PostSR, top, static_cast<UCHAR>((w >> 15) & 0xE0), 0x1F);
            // A second write to the low register: its high nibble holds the lowest bits of the end
            // and is kept by mask 0xF0, while the low nibble takes bits 23 and up.
            write(context, PostSR, low, static_cast<UCHAR>((w >> 23) & 0xFF), 0xF0);
        }
    };
    program((sizeBytes - 0x20001u) >> 5, 0x99, 0x9A, 0x9B, 0x95);
    program((sizeBytes - 0x40001u) >> 5, 0x96, 0x97, 0x98, 0x94);
}

// Finds the size by writing patterns near the top of each candidate and reading them back. Returns
// 3, 2 or 1 for the 256, 128 or 64 MB mark, and 0 when no candidate answers.
UCHAR CbiosProbeVideoMemory_B(CBIOS_CONTEXT* context) {
    // Largest first, since the first match ends the search and a larger memory would also answer
    // at the smaller offsets.
    for (ULONG i = 0; i < CBIOS_PROBE_CANDIDATES; ++i) {
        const ULONG offset = (kProbeTop >> i) - kProbeBelowTop;
        // A window beyond the aperture would reach something else: the candidate fails unmapped.
        if (uint64_t{offset} + CBIOS_PROBE_WINDOW_BYTES > context->ulFrameBufferLength) {
            continue;
        }
        PHYSICAL_ADDRESS physical{};
        physical.QuadPart = context->llFrameBufferPhys + offset;
        auto* window =
            static_cast<ULONG*>(MapPhysicalRange(context->pCallingView, physical, CBIOS_PROBE_WINDOW_BYTES, 0));
        if (!window) {
            // A failed mapping counts as a failed candidate and the next one is tried.
            continue;
        }
        // The shift varies the patterns: candidate 1 writes 0xAAABBBB0 and then 0xAABBBB00,
        // candidate 2 0xAABBBB00 and then 0xBBBB0000. Candidate 0 uses 0xAAAABBBB twice.
        const ULONG shift = 4 * i;
        ULONG pattern = kProbePattern << shift;
        // Both words are saved before the first write, so the restore below is right even when
        // only one was tested.
        const ULONG kept0 = ReadRegisterUlong(&window[0]);
        const ULONG kept1 = ReadRegisterUlong(&window[1]);
        WriteRegisterUlong(&window[0], pattern);
        bool match = ReadRegisterUlong(&window[0]) == pattern;
        if (match) {
            pattern <<= shift;
            WriteRegisterUlong(&window[1], pattern);
            match = ReadRegisterUlong(&window[1]) == pattern;
        }
        // The memory holds what it held before the test.
        WriteRegisterUlong(&window[1], kept1);
        WriteRegisterUlong(&window[0], kept0);
        // Unmapped before the match is looked at, so neither way out leaves a mapping behind.
        UnmapPhysicalRange(context->pCallingView, window);
        if (match) {
            return static_cast<UCHAR>(3 - i);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- the POST slot operations

void CbiosPost(CBIOS_CONTEXT* context) {
    PostWith(context, Variant::A);
}

void CbiosPost_C(CBIOS_CONTEXT* context) {
    PostWith(context, Variant::C);
}

void CbiosPost_B(CBIOS_CONTEXT* context) {
    // 1. Nothing without the register window.
    if (!context || !context->pMmioBase) {
        return;
    }
    // Serves twice in step 6: it chooses the key table and is itself the register class of the
    // writes there.
    const UCHAR generation = context->bRegisterGeneration;
    // Takes the AND mask before the OR value, as the table rows do; CbiosWriteReg_B wants them the
    // other way round. Swapping them by mistake still compiles.
    auto w = [&](UCHAR regClass, UCHAR index, UCHAR andMask, UCHAR orValue) {
        CbiosWriteReg_B(context, regClass, index, orValue, andMask);
    };
    auto sr = [&](UCHAR index, UCHAR value) { CbiosWriteSR(context, index, value); };
    // 2. VGA enable.
    EnableVga(context, SR26_DEFAULT_WORD, nullptr);
    // 3. The link reset pulse.
    w(B8, CR8_E0_TV_ENCODER, 0xDF, 0x00);
    sr(0x14, 0x01);
    sr(0x0B, 0x01);
    // CbiosWriteCR goes to the bank SR2A selects, so the select must precede each write of CRFC.
    // It is cleared after the pulse so that later plain CR writes do not end up in this bank.
    sr(SR_2A_BANK_SELECT, CBIOS_BANK_CLASS7);
    CbiosWriteCR(context, 0xFC, 0x03);
    StallMicroseconds(kBLinkWaitUs);
    sr(SR_2A_BANK_SELECT, CBIOS_BANK_CLASS7);
    CbiosWriteCR(context, 0xFC, 0x00);
    sr(SR_2A_BANK_SELECT, 0x00);
    // The two sequencer registers are released in the reverse order of their setting.
    sr(0x0B, 0x00);
    sr(0x14, 0x00);
    StallMicroseconds(kBLinkWaitUs);
    w(PostCR, CR_68_PANEL_STRAPS, 0xFF, 0x01);
    w(B8, CR8_E0_TV_ENCODER, 0xFF, 0x20);
    // 4. Memory controller.
    if (context->ulChipRevision < 2) {
        // Chip revisions 0 and 1 need clocks before the memory controller is set up. Step 5
        // programs them again for every revision.
        PostClocksB(context);
    }
    w(B4, CR4_D7_MEMORY_CONFIG, 0xFF, 0x08);
    if (Feature(context, 0) & 0x01) {
        ApplySlot(context, CBIOS_SLOT_SCRATCH, true);
    }
    ApplySlot(context, CBIOS_SLOT_MEMORY, true);
    const UCHAR memoryType = context->bMemoryType;
    // Adds the memory-type bits to SR2A, so the CR5B and CR5C writes below land in that bank. They
    // are the same 0x03, 0x00, 0x30 and 0x07 steps that A and C send through class 9.
    w(PostSR, SR_2A_BANK_SELECT, 0xFF, memoryType);
    StallMicroseconds(kBMemoryWaitUs);
    w(PostCR, CR_5B_CENTRING, 0x0C, 0x03);
    StallMicroseconds(kBMemoryWaitUs);
    w(PostCR, CR_5B_CENTRING, 0x0C, 0x00);
    StallMicroseconds(kBMemoryWaitUs);
    w(PostCR, CR_5B_CENTRING, 0x0C, 0x30);
    StallMicroseconds(kBMemoryWaitUs);
    w(PostCR, CR_5C_HOT_PLUG, 0x00, 0x07);
    // Removes just the bits added above: for a type of 0x46 the mask is 0xB9.
    w(PostSR, SR_2A_BANK_SELECT, static_cast<UCHAR>(~memoryType), 0x00);
    ApplySlot(context, CBIOS_SLOT_SEQUENCER, true);
    ApplySlot(context, CBIOS_SLOT_CRTC_DEFAULTS, true);
    w(B4, CR4_00_MEMORY_PAGE, 0x8F, 0x10);
    const UCHAR banks = CbiosReadReg_B(context, B4, CR4_0F_MEMORY_BANKS);
    // The highest set bit decides. With bits 4-6 all clear the timing register is left as it is.
    if (banks & 0x40) {
        w(B4, CR4_4C_MEMORY_TIMING, 0x00, 0x30);
    } else if (banks & 0x20) {
        w(B4, CR4_4C_MEMORY_TIMING, 0x00, 0x43);
    } else if (banks & 0x10) {
        w(B4, CR4_4C_MEMORY_TIMING, 0x0F, 0xED);
    }
    ApplySlot(context, CBIOS_SLOT_BANK_DEFAULTS, true);
    const UCHAR straps = CbiosReadCR(context, CR_37_BOARD_STRAP);
    // The strap nibble is copied to CRC8 before CR37 loses it: 0x85 leaves 5 in the low nibble of
    // CRC8 and 0x82 in CR37.
    w(PostCR, CR_C8_BANK_INDEX, 0xF0, straps & 0x0F);
    CbiosWriteCR(context, CR_37_BOARD_STRAP, static_cast<UCHAR>((straps & 0xF0) | 2));
    w(PostSR, SR_2A_BANK_SELECT, 0xFF, CBIOS_BANK_CLASS8);
    // With the class-8 bank selected this write reaches that bank's CRA0, not the plain DDC
    // register the name suggests. The select is taken back right after.
    CbiosWriteCR(context, CR_A0_DDC_PORT_0, 0xF0);
    w(PostSR, SR_2A_BANK_SELECT, static_cast<UCHAR>(~CBIOS_BANK_CLASS8), 0x00);
    ApplySlot(context, CBIOS_STATIC_SLOT_COPY, CBIOS_STATIC_SLOT_COPY_COUNT, true);
    if (!context->bPostedByFirmware) {
        // Only for a board the firmware did not start; bit 4 is set again for every board after
        // the memory reset.
        w(B4, CR4_A0_ENGINE_CONTROL, 0xFF, 0x18);
    }
    CbiosLoadRomCrC9(context);
    // 5. Clocks.
    PostClocksB(context);
    // 6. Memory type, reset and size.
    const UCHAR key = CbiosReadCR(context, CR_6F_MEMORY_TYPE) & 0x0F;
    const MemoryKey* keys = generation == kRegisterGeneration9 ? kMemoryKeys9 : kMemoryKeysOther;
    UCHAR value = 0;
    // The ten rows include the 0xFF default, so the search always ends with a value.
    for (ULONG i = 0; i < 10; ++i) {
        if (keys[i].Key == key || keys[i].Key == 0xFF) {
            value = keys[i].Value;
            break;
        }
    }
    w(generation, 0x00, 0x00, value);
    if (value & kWideMemoryBit) {
        w(generation, 0x8F, 0x00, 0xFF);
    }
    // Reset, settling time and the two enables come before the probe, which can only judge memory
    // that already answers.
    CbiosResetMemory_B(context);
    StallMicroseconds(kBResetSettleUs);
    w(generation, 0x36, 0xFF, 0x04);
    StallMicroseconds(kBEnableWaitUs);
    w(B4, CR4_A0_ENGINE_CONTROL, 0xFF, 0x10);
    CbiosWriteCR(context, CR_C7_MEMORY_SIZE, CbiosProbeVideoMemory_B(context));
    // 7. Windows.
    CbiosProgramMemoryWindows(context, ULONG{CbiosGetMemorySize64K_B(context)} << 16, true);
    w(PostSR, SR_94_ADDRESS_WINDOW, 0xEF, 0x00);
    // Unlike A and C, B restores this range whether or not the firmware posted the board.
    // SR94-SR9B are in it, so saved windows replace the ones just computed.
    if (context->bRestoreRegisters) {
        RestoreSr(context, 0x70, 0xEF, CbiosWriteReg_B, false);
    }
    // 8. to 10.
    WriteDisplayAccessRegisters(context, CbiosWriteReg_B);
    RestoreLinkRegisters(context, CbiosWriteReg_B);
    // Going through the B loader, these entries also take saved values when a restore is active.
    CbiosApplyPostTable_B(context, kFinalTable, CBIOS_FINAL_REG_ENTRIES);
    // 11. Panel link defaults.
    if (!context->bNoPanel) {
        CbiosApplyPostTable_B(context, kPanelLinkB, sizeof kPanelLinkB / sizeof kPanelLinkB[0]);
        CbiosApplyPostTable_B(context, kPanelPortsB, sizeof kPanelPortsB / sizeof kPanelPortsB[0]);
        CbiosApplyPostTable_B(context, kPanelPowerB, sizeof kPanelPowerB / sizeof kPanelPowerB[0]);
        // Follows RestoreLinkRegisters, which may have restored SR54-SR56. Mask 0x60 keeps bits 5
        // and 6 of those values, and the rest is set to the defaults here.
        w(PostSR, SR_54_IGA1_SCALER, 0x60, 0x00);
        w(PostSR, 0x55, 0x60, 0x1F);
        w(PostSR, SR_56_IGA1_SCALER_2, 0x60, 0x7F);
    }
    // 12. and 13. Every output off, text mode 3.
    CbiosSetDevicesPower(context, 0xFF, CBIOS_POWER_OFF, 0);
    CbiosWriteModeNumber(context, 0x03);
    CbiosSetTextMode(context);
    // 14. Final.
    if (context->bPostedByFirmware) {
        for (ULONG offset : {R_0081C8_SCANOUT0_PITCH, R_0081B8_SCANOUT1_PITCH}) {
            auto* address = reinterpret_cast<ULONG*>(context->pMmioBase + offset);
            // Only bit 31 is cleared; the pitch in the remaining bits is written back as read.
            WriteRegisterUlong(address, ReadRegisterUlong(address) & ~kEngineHoldBit);
        }
    }
    if (context->pRomParams && context->pRomParams->SubsystemVendorId == kQuirkSubsystemVendor &&
        context->pRomParams->SubsystemId == kQuirkSubsystem) {
        w(B4, 0xEC, 0xFF, 0x80);
    }
    // Comes last, so the device words gain the bits as the registers stand after the whole
    // sequence.
    OrDeviceWords(context, CbiosSplitDeviceWord_B);
}
