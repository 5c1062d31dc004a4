// Indexed access to the VGA-compatible register block by register class, the extended-register unlock, the
// start-up register sequence, the whole-bank register save and the memory-mapped register accessors.
//
// Every indexed access goes through the adapter's PORT_IO_OPS at the address VgaRegisterAddress gives for the
// port, so the same sequence serves port mode and MMIO mode. Nothing is cached: each call reads and writes the
// block. No lock is taken here; see display_services.h for who serialises.
#include <span>

#include "miniport/core/adapter_context.h"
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

// The SR2A value of a banked CR class, or -1 when the class leaves SR2A as it is (class 9 outside families 9
// and 11).
int CrBankValue(const VIEW_EXTENSION* view, REGISTER_CLASS registerClass) {
    switch (registerClass) {
        case REGISTER_CLASS_CR_SR2A_08:
            return 0x08;
        case REGISTER_CLASS_CR_SR2A_04:
            return 0x04;
        case REGISTER_CLASS_CR_SR2A_06:
            if (view->ChipFamily == 9)
                return 0x06;
            if (view->ChipFamily == 11)
                return 0x46;
            return -1;
        default:
            return -1;
    }
}

// Runs op with the CR bank of a banked class selected, then writes the saved SR2A back (SR index left at 0x2A).
template <class Op> UCHAR WithCrBank(const Block& b, const VIEW_EXTENSION* view, REGISTER_CLASS cls, Op op) {
    b.Out8(kSeqIndex, 0x2A);
    UCHAR saved = b.In8(kSeqData);
    int bank = CrBankValue(view, cls);
    if (bank >= 0)
        b.Out8(kSeqData, static_cast<UCHAR>(bank));
    UCHAR result = op();
    b.Out8(kSeqIndex, 0x2A);
    b.Out8(kSeqData, saved);
    return result;
}

void SetSr2aBit0(const Block& b) {
    b.Out8(kSeqIndex, 0x2A);
    UCHAR v = b.In8(kSeqData);
    b.Out8(kSeqData, static_cast<UCHAR>(v | 0x01));
}

void ClearSr2aBit0(const Block& b) {
    b.Out8(kSeqIndex, 0x2A);
    UCHAR v = b.In8(kSeqData);
    b.Out8(kSeqData, static_cast<UCHAR>(v & 0xFE));
}

void UnlockWithCr39(const Block& b, USHORT cr39Word) {
    b.Out16(kSeqIndex, 0x0608);
    b.Out16(kCrtcIndex, 0x4838);
    b.Out16(kCrtcIndex, cr39Word);
    b.WriteCr(0x35, static_cast<UCHAR>(b.ReadCr(0x35) & 0x0F));
    b.WriteCr(0x11, static_cast<UCHAR>(b.ReadCr(0x11) & 0x7F));
}

} // namespace

void UnlockExtendedRegisters(VIEW_EXTENSION* view) {
    UnlockWithCr39(BlockOf(view), 0xA539);
}

void WriteIndexedRegisterMasked(VIEW_EXTENSION* view, REGISTER_CLASS registerClass, UCHAR index, UCHAR orValue,
                                UCHAR andMask) {
    const Block b = BlockOf(view);
    UnlockExtendedRegisters(view);
    switch (registerClass) {
        case REGISTER_CLASS_CR:
        case REGISTER_CLASS_CR_IGA2:
            if (registerClass == REGISTER_CLASS_CR_IGA2)
                b.Out16(kSeqIndex, 0x4F26);
            b.WriteCr(index, Masked(b.ReadCr(index), orValue, andMask));
            if (registerClass == REGISTER_CLASS_CR_IGA2)
                b.Out16(kSeqIndex, 0x0026);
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
            b.Out16(kSeqIndex, 0x0026);
            return b.ReadCr(index);
        case REGISTER_CLASS_CR_IGA2: {
            b.Out16(kSeqIndex, 0x4F26);
            UCHAR v = b.ReadCr(index);
            b.Out16(kSeqIndex, 0x0026);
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
    b.Out16(kSeqIndex, 0x0608);
    return b.ReadSr(index);
}

void WriteSequencerUnlocked(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    const Block b = BlockOf(view);
    b.Out16(kSeqIndex, 0x0608);
    b.WriteSr(index, value);
}

void ClearSequencerBankSelect(VIEW_EXTENSION* view) {
    WriteSequencerUnlocked(view, 0x2A, 0x00);
}

void SetSequencerBankBit2(VIEW_EXTENSION* view) {
    UCHAR v = ReadSequencerUnlocked(view, 0x2A);
    WriteSequencerUnlocked(view, 0x2A, static_cast<UCHAR>(v | 0x04));
}

void UnlockExtendedCrtc(VIEW_EXTENSION* view) {
    const Block b = BlockOf(view);
    ClearSequencerBankSelect(view);
    b.Out16(kCrtcIndex, 0x4838);
    b.Out16(kCrtcIndex, 0xA539);
}

void WriteBankedCrtcUnlocked(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    UnlockExtendedCrtc(view);
    SetSequencerBankBit2(view);
    BlockOf(view).WriteCr(index, value);
}

void InitStartupRegisters(VIEW_EXTENSION* view) {
    UCHAR sr32 = ReadSequencerUnlocked(view, 0x32);
    WriteSequencerUnlocked(view, 0x32, 0x00);
    WriteSequencerUnlocked(view, 0x47, 0x00);
    WriteSequencerUnlocked(view, 0x47, 0x20);
    WriteSequencerUnlocked(view, 0x47, 0x00);
    static constexpr UCHAR kStartupCr[][2] = {{0x74, 0x04}, {0xDB, 0x8B}, {0xDA, 0x9F}, {0xD9, 0xF8}, {0xD8, 0x03}};
    for (const auto& reg : kStartupCr)
        WriteBankedCrtcUnlocked(view, reg[0], reg[1]);
    WriteSequencerUnlocked(view, 0x47, 0x20);
    WriteSequencerUnlocked(view, 0x32, sr32);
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

    // 1. Unlock, with CR39 = 0xA0.
    UnlockWithCr39(b, 0xA039);
    // 2. SR, then CR of the first display controller.
    for (int i = 0; i < 256; ++i)
        save[REGISTER_SAVE_SR + i] = b.ReadSr(static_cast<UCHAR>(i));
    for (int i = 0; i < 256; ++i)
        save[REGISTER_SAVE_CR + i] = ReadIndexedRegister(view, REGISTER_CLASS_CR, static_cast<UCHAR>(i));
    // 3. CR of the second display controller.
    b.Out16(kSeqIndex, 0x4E26);
    readCrRange(REGISTER_SAVE_CR_IGA2, 0x00, 0xFF);
    b.Out16(kSeqIndex, 0x4026);
    // 4. SR2A = 0x08: CRC0-CRFF only.
    b.Out8(kSeqIndex, 0x2A);
    const UCHAR savedSr2a = b.In8(kSeqData);
    b.Out8(kSeqData, 0x08);
    readCrRange(REGISTER_SAVE_CR_SR2A_08, 0xC0, 0xFF);
    // 5. SR2A = 0x04: everything but CRD5, whose entry is stored as 0.
    b.Out8(kSeqIndex, 0x2A);
    b.Out8(kSeqData, 0x04);
    readCrRange(REGISTER_SAVE_CR_SR2A_04, 0x00, 0xD4);
    save[REGISTER_SAVE_CR_SR2A_04 + 0xD5] = 0;
    readCrRange(REGISTER_SAVE_CR_SR2A_04, 0xD6, 0xFF);
    // 6. The four banks behind CRC8 bits 0-1 (families 9 and 11).
    if (view->ChipFamily == 9 || view->ChipFamily == 11) {
        b.Out8(kSeqIndex, 0x2A);
        b.Out8(kSeqData, view->ChipFamily == 9 ? 0x06 : 0x46);
        const UCHAR crc8 = b.ReadCr(0xC8);
        for (int bank = 0; bank < 4; ++bank) {
            b.WriteCr(0xC8, static_cast<UCHAR>((crc8 & 0xFC) | bank));
            readCrRange(REGISTER_SAVE_CR_SR2A_06 + 256 * bank, 0x00, 0xFF);
        }
        b.WriteCr(0xC8, crc8);
    }
    // 7. The second SR file.
    b.Out8(kSeqIndex, 0x2A);
    b.Out8(kSeqData, 0x01);
    for (int i = 0; i < 256; ++i)
        save[REGISTER_SAVE_SR_SR2A_01 + i] = b.ReadSr(static_cast<UCHAR>(i));
    // 8. SR2A as it was.
    b.Out8(kSeqIndex, 0x2A);
    b.Out8(kSeqData, savedSr2a);
    // 9.-11. AR, GR, miscellaneous output.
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
