// Indexed access to the VGA-compatible register block by register class, the extended-register unlock, the
// start-up register sequence, the whole-bank register save, the memory-mapped register accessors and the
// microsecond stall the emulated BIOS waits with between register steps.
//
// Every indexed access goes through the adapter's PORT_IO_OPS at the address VgaRegisterAddress gives for the
// port, so the same sequence serves port mode and MMIO mode. Nothing is cached: each call reads and writes the
// block. No lock is taken here; see display_services.h for who serialises.
#include <span>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_registers.h"
#include "miniport/display/display_services.h"
#include "platform/kernel/hal_io.h"

// The view's area: the saved register regions, then the copy of the PCI header.
static_assert(sizeof(VIEW_EXTENSION::RegisterSaveArea) == REGISTER_SAVE_REGIONS_BYTES + 256);
static_assert(REGISTER_SAVE_PCI_HEADER == 2591);

namespace {

constexpr ULONG kAttrIndex = 0x3C0;
constexpr ULONG kAttrDataRead = 0x3C1;
constexpr ULONG kMiscWrite = 0x3C2;
constexpr ULONG kSeqIndex = 0x3C4;
constexpr ULONG kSeqData = 0x3C5;
constexpr ULONG kMiscRead = 0x3CC;
constexpr ULONG kGraphIndex = 0x3CE;
constexpr ULONG kCrtcIndex = 0x3D4;
constexpr ULONG kInputStatus1 = 0x3DA;

constexpr UCHAR kRetraceBit = 0x08;
constexpr ULONG kRetracePolls = 65536;

// The register block of one view, reached through its adapter's PORT_IO_OPS.
struct Block {
    HW_DEVICE_EXTENSION* hw;

    void Out8(ULONG port, UCHAR value) const {
        hw->PortIoOps.pfnWritePortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, port)), value);
    }
    // Index in the low byte, data in the high byte, in one access.
    void Out16(ULONG port, USHORT value) const {
        hw->PortIoOps.pfnWritePortUshort(static_cast<USHORT*>(VgaRegisterAddress(hw, port)), value);
    }
    UCHAR In8(ULONG port) const {
        return hw->PortIoOps.pfnReadPortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, port)));
    }

    // An indexed register behind an index port and the data port that follows it.
    UCHAR ReadIndexed(ULONG indexPort, UCHAR index) const {
        Out8(indexPort, index);
        return In8(indexPort + 1);
    }
    void WriteIndexed(ULONG indexPort, UCHAR index, UCHAR value) const {
        Out8(indexPort, index);
        Out8(indexPort + 1, value);
    }
    UCHAR ReadSr(UCHAR index) const { return ReadIndexed(kSeqIndex, index); }
    void WriteSr(UCHAR index, UCHAR value) const { WriteIndexed(kSeqIndex, index, value); }
    UCHAR ReadCr(UCHAR index) const { return ReadIndexed(kCrtcIndex, index); }
    void WriteCr(UCHAR index, UCHAR value) const { WriteIndexed(kCrtcIndex, index, value); }
    UCHAR ReadGr(UCHAR index) const { return ReadIndexed(kGraphIndex, index); }
    void WriteGr(UCHAR index, UCHAR value) const { WriteIndexed(kGraphIndex, index, value); }
    // Resets the attribute flip-flop, selects the index, reads the data.
    UCHAR ReadAr(UCHAR index) const {
        In8(kInputStatus1);
        Out8(kAttrIndex, index);
        return In8(kAttrDataRead);
    }
    // Waits (bounded) for the start of a vertical retrace: while the retrace bit is set, then while it is clear.
    // The reads of input status 1 also reset the attribute flip-flop.
    void WaitRetraceStart() const {
        for (ULONG i = 0; i < kRetracePolls && (In8(kInputStatus1) & kRetraceBit); ++i) {
        }
        for (ULONG i = 0; i < kRetracePolls && !(In8(kInputStatus1) & kRetraceBit); ++i) {
        }
    }
    void WriteArAtRetrace(UCHAR index, UCHAR value) const {
        WaitRetraceStart();
        Out8(kAttrIndex, index);
        Out8(kAttrIndex, value);
    }
};

Block BlockOf(VIEW_EXTENSION* view) {
    return Block{view->HwDeviceExtension};
}

UCHAR Masked(UCHAR old, UCHAR orValue, UCHAR andMask) {
    return static_cast<UCHAR>((old & andMask) | orValue);
}

// The SR2A value of a banked CR class, or -1 when the class leaves SR2A as it is (class 9 outside the two BIOS
// families).
int CrBankValue(const VIEW_EXTENSION* view, REGISTER_CLASS registerClass) {
    switch (registerClass) {
        case REGISTER_CLASS_CR_SR2A_08:
            return SR2A_CR_BANK_8;
        case REGISTER_CLASS_CR_SR2A_04:
            return SR2A_CR_BANK_4;
        case REGISTER_CLASS_CR_SR2A_06:
            if (view->ChipFamily == CHIP_FAMILY_SECOND_BIOS)
                return SR2A_CR_STRAP_BANK;
            if (view->ChipFamily == CHIP_FAMILY_FIRST_BIOS)
                return SR2A_CR_STRAP_BANK_EXT;
            return -1;
        default:
            return -1;
    }
}

// Runs op with the CR bank of a banked class selected, then writes the saved SR2A back (SR index left at 0x2A).
template <class Op> UCHAR WithCrBank(const Block& b, const VIEW_EXTENSION* view, REGISTER_CLASS cls, Op op) {
    b.Out8(kSeqIndex, SR_2A_BANK_SELECT);
    UCHAR saved = b.In8(kSeqData);
    int bank = CrBankValue(view, cls);
    if (bank >= 0)
        b.Out8(kSeqData, static_cast<UCHAR>(bank));
    UCHAR result = op();
    b.Out8(kSeqIndex, SR_2A_BANK_SELECT);
    b.Out8(kSeqData, saved);
    return result;
}

void SetSr2aBit0(const Block& b) {
    b.Out8(kSeqIndex, SR_2A_BANK_SELECT);
    UCHAR v = b.In8(kSeqData);
    b.Out8(kSeqData, static_cast<UCHAR>(v | SR2A_SECOND_SR_FILE));
}

void ClearSr2aBit0(const Block& b) {
    b.Out8(kSeqIndex, SR_2A_BANK_SELECT);
    UCHAR v = b.In8(kSeqData);
    b.Out8(kSeqData, static_cast<UCHAR>(v & KeepAllBut(SR2A_SECOND_SR_FILE)));
}

void UnlockWithCr39(const Block& b, USHORT cr39Word) {
    b.Out16(kSeqIndex, SR08_UNLOCK_WORD);
    b.Out16(kCrtcIndex, CR38_UNLOCK_WORD);
    b.Out16(kCrtcIndex, cr39Word);
    b.WriteCr(CR_35_TIMING_PROTECT, static_cast<UCHAR>(b.ReadCr(CR_35_TIMING_PROTECT) & KeepAllBut(CR35_PROTECT_BITS)));
    b.WriteCr(CR_11_VERTICAL_RETRACE_END,
              static_cast<UCHAR>(b.ReadCr(CR_11_VERTICAL_RETRACE_END) & KeepAllBut(CR11_PROTECT)));
}

} // namespace

void UnlockExtendedRegisters(VIEW_EXTENSION* view) {
    UnlockWithCr39(BlockOf(view), CR39_UNLOCK_WORD);
}

void WriteIndexedRegisterMasked(VIEW_EXTENSION* view, REGISTER_CLASS registerClass, UCHAR index, UCHAR orValue,
                                UCHAR andMask) {
    const Block b = BlockOf(view);
    UnlockExtendedRegisters(view);
    switch (registerClass) {
        case REGISTER_CLASS_CR:
        case REGISTER_CLASS_CR_IGA2:
            if (registerClass == REGISTER_CLASS_CR_IGA2)
                b.Out16(kSeqIndex, SR26_SELECT_SECOND_WORD);
            b.WriteCr(index, Masked(b.ReadCr(index), orValue, andMask));
            if (registerClass == REGISTER_CLASS_CR_IGA2)
                b.Out16(kSeqIndex, SR26_DEFAULT_WORD);
            return;
        case REGISTER_CLASS_SR:
        case REGISTER_CLASS_SR_BANK1:
            if (registerClass == REGISTER_CLASS_SR_BANK1)
                SetSr2aBit0(b);
            b.WriteSr(index, Masked(b.ReadSr(index), orValue, andMask));
            if (registerClass == REGISTER_CLASS_SR_BANK1)
                ClearSr2aBit0(b);
            return;
        case REGISTER_CLASS_AR: {
            UCHAR value = Masked(b.ReadAr(index), orValue, andMask);
            b.In8(kInputStatus1);
            b.WriteArAtRetrace(index, value);
            return;
        }
        case REGISTER_CLASS_GR:
            b.WriteGr(index, Masked(b.ReadGr(index), orValue, andMask));
            return;
        case REGISTER_CLASS_MISC:
            b.Out8(kMiscWrite, Masked(b.In8(kMiscRead), orValue, andMask));
            return;
        case REGISTER_CLASS_CR_SR2A_08:
        case REGISTER_CLASS_CR_SR2A_04:
        case REGISTER_CLASS_CR_SR2A_06:
            WithCrBank(b, view, registerClass, [&] {
                b.WriteCr(index, Masked(b.ReadCr(index), orValue, andMask));
                return UCHAR(0);
            });
            return;
        default:
            return; // classes 5, 6 and 12 or more: nothing after the unlock
    }
}

UCHAR ReadIndexedRegister(VIEW_EXTENSION* view, REGISTER_CLASS registerClass, UCHAR index) {
    const Block b = BlockOf(view);
    switch (registerClass) {
        case REGISTER_CLASS_CR:
            b.Out16(kSeqIndex, SR26_DEFAULT_WORD);
            return b.ReadCr(index);
        case REGISTER_CLASS_CR_IGA2: {
            b.Out16(kSeqIndex, SR26_SELECT_SECOND_WORD);
            UCHAR v = b.ReadCr(index);
            b.Out16(kSeqIndex, SR26_DEFAULT_WORD);
            return v;
        }
        case REGISTER_CLASS_SR:
            return b.ReadSr(index);
        case REGISTER_CLASS_SR_BANK1: {
            SetSr2aBit0(b);
            UCHAR v = b.ReadSr(index);
            ClearSr2aBit0(b);
            return v;
        }
        case REGISTER_CLASS_AR:
            return b.ReadAr(index);
        case REGISTER_CLASS_GR:
            return b.ReadGr(index);
        case REGISTER_CLASS_MISC:
            return b.In8(kMiscRead);
        case REGISTER_CLASS_CR_SR2A_08:
        case REGISTER_CLASS_CR_SR2A_04:
        case REGISTER_CLASS_CR_SR2A_06:
            return WithCrBank(b, view, registerClass, [&] { return b.ReadCr(index); });
        default:
            return 0;
    }
}

void WriteIndexedRegister(VIEW_EXTENSION* view, REGISTER_CLASS registerClass, UCHAR index, UCHAR value) {
    const Block b = BlockOf(view);
    switch (registerClass) {
        case REGISTER_CLASS_CR:
            b.WriteCr(index, value);
            return;
        case REGISTER_CLASS_SR:
            b.WriteSr(index, value);
            return;
        case REGISTER_CLASS_AR:
            b.In8(kInputStatus1);
            b.Out8(kAttrIndex, index);
            b.WriteArAtRetrace(index, value);
            return;
        case REGISTER_CLASS_GR:
            b.WriteGr(index, value);
            return;
        case REGISTER_CLASS_MISC:
            b.Out8(kMiscWrite, value);
            return;
        default:
            return;
    }
}

UCHAR ReadIndexedRegisterPlain(VIEW_EXTENSION* view, REGISTER_CLASS registerClass, UCHAR index) {
    const Block b = BlockOf(view);
    switch (registerClass) {
        case REGISTER_CLASS_CR:
            return b.ReadCr(index);
        case REGISTER_CLASS_SR:
            return b.ReadSr(index);
        case REGISTER_CLASS_AR:
            return b.ReadAr(index);
        case REGISTER_CLASS_GR:
            return b.ReadGr(index);
        case REGISTER_CLASS_MISC:
            return b.In8(kMiscRead);
        default:
            return 0;
    }
}

UCHAR ReadSequencerUnlocked(VIEW_EXTENSION* view, UCHAR index) {
    const Block b = BlockOf(view);
    b.Out16(kSeqIndex, SR08_UNLOCK_WORD);
    return b.ReadSr(index);
}

void WriteSequencerUnlocked(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    const Block b = BlockOf(view);
    b.Out16(kSeqIndex, SR08_UNLOCK_WORD);
    b.WriteSr(index, value);
}

void ClearSequencerBankSelect(VIEW_EXTENSION* view) {
    WriteSequencerUnlocked(view, SR_2A_BANK_SELECT, SR2A_NONE);
}

void SetSequencerBankBit2(VIEW_EXTENSION* view) {
    UCHAR v = ReadSequencerUnlocked(view, SR_2A_BANK_SELECT);
    WriteSequencerUnlocked(view, SR_2A_BANK_SELECT, static_cast<UCHAR>(v | SR2A_CR_BANK_4));
}

void UnlockExtendedCrtc(VIEW_EXTENSION* view) {
    const Block b = BlockOf(view);
    ClearSequencerBankSelect(view);
    b.Out16(kCrtcIndex, CR38_UNLOCK_WORD);
    b.Out16(kCrtcIndex, CR39_UNLOCK_WORD);
}

void WriteBankedCrtcUnlocked(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    UnlockExtendedCrtc(view);
    SetSequencerBankBit2(view);
    BlockOf(view).WriteCr(index, value);
}

void InitStartupRegisters(VIEW_EXTENSION* view) {
    UCHAR sr32 = ReadSequencerUnlocked(view, SR_32_FIRMWARE_SCRATCH);
    WriteSequencerUnlocked(view, SR_32_FIRMWARE_SCRATCH, 0x00);
    WriteSequencerUnlocked(view, SR_47_DAC_SELECT, 0x00);
    WriteSequencerUnlocked(view, SR_47_DAC_SELECT, SR47_STROBE_HIGH);
    WriteSequencerUnlocked(view, SR_47_DAC_SELECT, 0x00);
    static constexpr UCHAR kStartupCr[][2] = {{CR4_74_STARTUP, 0x04},
                                              {CR4_DB_STARTUP, 0x8B},
                                              {CR4_DA_STARTUP, 0x9F},
                                              {CR4_D9_STARTUP, 0xF8},
                                              {CR4_D8_STARTUP, 0x03}};
    for (const auto& reg : kStartupCr)
        WriteBankedCrtcUnlocked(view, reg[0], reg[1]);
    WriteSequencerUnlocked(view, SR_47_DAC_SELECT, SR47_STROBE_HIGH);
    WriteSequencerUnlocked(view, SR_32_FIRMWARE_SCRATCH, sr32);
}

void SaveDisplayRegisterBanks(VIEW_EXTENSION* view, UCHAR* area) {
    if (!area)
        return;
    const std::span<UCHAR, REGISTER_SAVE_REGIONS_BYTES> save(area, REGISTER_SAVE_REGIONS_BYTES);
    const Block b = BlockOf(view);
    auto readCrRange = [&](size_t region, int first, int last) {
        for (int i = first; i <= last; ++i)
            save[region + i] = b.ReadCr(static_cast<UCHAR>(i));
    };

    // Unlock, with CR39 = 0xA0.
    UnlockWithCr39(b, CR39_UNLOCK_FOR_SAVE_WORD);
    // SR, then CR of the first display controller.
    for (int i = 0; i < 256; ++i)
        save[REGISTER_SAVE_SR + i] = b.ReadSr(static_cast<UCHAR>(i));
    for (int i = 0; i < 256; ++i)
        save[REGISTER_SAVE_CR + i] = ReadIndexedRegister(view, REGISTER_CLASS_CR, static_cast<UCHAR>(i));
    // CR of the second display controller.
    b.Out16(kSeqIndex, SR26_SELECT_SECOND_SAVE_WORD);
    readCrRange(REGISTER_SAVE_CR_IGA2, 0x00, 0xFF);
    b.Out16(kSeqIndex, SR26_SELECT_FIRST_WORD);
    // SR2A = 0x08: CRC0-CRFF only.
    b.Out8(kSeqIndex, SR_2A_BANK_SELECT);
    const UCHAR savedSr2a = b.In8(kSeqData);
    b.Out8(kSeqData, SR2A_CR_BANK_8);
    readCrRange(REGISTER_SAVE_CR_SR2A_08, 0xC0, 0xFF);
    // SR2A = 0x04: everything but CRD5, whose entry is stored as 0.
    b.Out8(kSeqIndex, SR_2A_BANK_SELECT);
    b.Out8(kSeqData, SR2A_CR_BANK_4);
    readCrRange(REGISTER_SAVE_CR_SR2A_04, 0x00, 0xD4);
    save[REGISTER_SAVE_CR_SR2A_04 + 0xD5] = 0;
    readCrRange(REGISTER_SAVE_CR_SR2A_04, 0xD6, 0xFF);
    // The four banks behind CRC8 bits 0-1 (the two BIOS families).
    if (IsBiosEngineFamily(view->ChipFamily)) {
        b.Out8(kSeqIndex, SR_2A_BANK_SELECT);
        b.Out8(kSeqData, view->ChipFamily == CHIP_FAMILY_SECOND_BIOS ? SR2A_CR_STRAP_BANK : SR2A_CR_STRAP_BANK_EXT);
        const UCHAR crc8 = b.ReadCr(CR_C8_BANK_INDEX);
        for (int bank = 0; bank < 4; ++bank) {
            b.WriteCr(CR_C8_BANK_INDEX, static_cast<UCHAR>((crc8 & KeepAllBut(CRC8_BANK_BITS)) | bank));
            readCrRange(REGISTER_SAVE_CR_SR2A_06 + 256 * bank, 0x00, 0xFF);
        }
        b.WriteCr(CR_C8_BANK_INDEX, crc8);
    }
    // The second SR file.
    b.Out8(kSeqIndex, SR_2A_BANK_SELECT);
    b.Out8(kSeqData, SR2A_SECOND_SR_FILE);
    for (int i = 0; i < 256; ++i)
        save[REGISTER_SAVE_SR_SR2A_01 + i] = b.ReadSr(static_cast<UCHAR>(i));
    // SR2A as it was.
    b.Out8(kSeqIndex, SR_2A_BANK_SELECT);
    b.Out8(kSeqData, savedSr2a);
    // AR, GR, miscellaneous output.
    for (size_t i = 0; i < REGISTER_SAVE_AR_COUNT; ++i)
        save[REGISTER_SAVE_AR + i] = b.ReadAr(static_cast<UCHAR>(i));
    for (size_t i = 0; i < REGISTER_SAVE_GR_COUNT; ++i)
        save[REGISTER_SAVE_GR + i] = b.ReadGr(static_cast<UCHAR>(i));
    save[REGISTER_SAVE_MISC] = b.In8(kMiscRead);
}

UCHAR ReadRegisterUchar(UCHAR* address) {
    return READ_REGISTER_UCHAR(address);
}
ULONG ReadRegisterUlong(ULONG* address) {
    return READ_REGISTER_ULONG(address);
}
void WriteRegisterUchar(UCHAR* address, UCHAR value) {
    WRITE_REGISTER_UCHAR(address, value);
}
void WriteRegisterUshort(USHORT* address, USHORT value) {
    WRITE_REGISTER_USHORT(address, value);
}
void WriteRegisterUlong(ULONG* address, ULONG value) {
    WRITE_REGISTER_ULONG(address, value);
}

// ---- the microsecond stall: steps of at most 50 microseconds, so that no single kernel stall is long
namespace {
constexpr ULONG STALL_STEP_MICROSECONDS = 50;
} // namespace

void StallMicroseconds(ULONG microseconds) {
    for (ULONG i = 0; i < microseconds / STALL_STEP_MICROSECONDS; ++i) {
        KeStallExecutionProcessor(STALL_STEP_MICROSECONDS);
    }
    if (microseconds % STALL_STEP_MICROSECONDS != 0) {
        KeStallExecutionProcessor(microseconds % STALL_STEP_MICROSECONDS);
    }
}
