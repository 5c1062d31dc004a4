// Register access of the emulated BIOS. Back-ends A and C and back-end B differ only in the SR2A value of the
// class-9 bank, so each class function is one body with the bank passed in.
#include "miniport/cbios/cbios_registers.h"

#include "miniport/display/display_services.h"

// ---------------------------------------------------------------- window accessors

UCHAR CbiosPortRead(CBIOS_CONTEXT* context, ULONG port) {
    // The offset is added to the mapped VGA register window, so these three accessors rest on
    // pVgaBase being mapped before any call. Nothing here checks it.
    return ReadRegisterUchar(context->pVgaBase + port);
}

void CbiosPortWrite(CBIOS_CONTEXT* context, ULONG port, UCHAR value) {
    WriteRegisterUchar(context->pVgaBase + port, value);
}

void CbiosPortWriteWord(CBIOS_CONTEXT* context, ULONG port, USHORT value) {
    // On a little-endian CPU the low byte lands at port and the high byte at port + 1. Aimed at an
    // index port, one call therefore sets an index (low byte) and its data (high byte) together,
    // which is how the SR26, SR08, CR38 and CR39 words below are used.
    WriteRegisterUshort(reinterpret_cast<USHORT*>(context->pVgaBase + port), value);
}

namespace {

// Index/data pair of a register class that needs no bank selection.
struct IndexedPair {
    ULONG index;
    ULONG data;
};

// The index port is left pointing at index afterwards. Callers must not expect an earlier index to
// survive.
UCHAR PairRead(CBIOS_CONTEXT* context, IndexedPair pair, UCHAR index) {
    CbiosPortWrite(context, pair.index, index);
    return CbiosPortRead(context, pair.data);
}

// Bits set in andMask are kept and orValue is merged in last, so an OR bit takes effect even where
// andMask keeps the old one. With old 0xF0, andMask 0x3F and orValue 0x05 the result is 0x30 |
// 0x05 = 0x35. An andMask of 0xFF only sets bits, and an orValue of 0 only clears them.
void PairModify(CBIOS_CONTEXT* context, IndexedPair pair, UCHAR index, UCHAR orValue, UCHAR andMask) {
    CbiosPortWrite(context, pair.index, index);
    const UCHAR old = CbiosPortRead(context, pair.data);
    // The index is not sent again, so nothing else may write this pair's index port between the
    // read and this write, or the value lands in another register.
    CbiosPortWrite(context, pair.data, static_cast<UCHAR>((old & andMask) | orValue));
}

constexpr IndexedPair kCr{CBIOS_PORT_CR_INDEX, CBIOS_PORT_CR_DATA};
constexpr IndexedPair kSr{CBIOS_PORT_SR_INDEX, CBIOS_PORT_SR_DATA};
constexpr IndexedPair kGr{CBIOS_PORT_GR_INDEX, CBIOS_PORT_GR_DATA};

// SR2A = (SR2A AND andMask) OR orValue, through the SR pair.
void ModifySr2a(CBIOS_CONTEXT* context, UCHAR orValue, UCHAR andMask) {
    // This leaves the SR index on SR2A. The SR accesses that follow stay correct because PairRead
    // and PairModify send their own index first.
    PairModify(context, kSr, SR_2A_BANK_SELECT, orValue, andMask);
}

UCHAR ArRead(CBIOS_CONTEXT* context, UCHAR index) {
    (void)CbiosPortRead(context, CBIOS_PORT_STATUS1); // reset the flip-flop
    CbiosPortWrite(context, CBIOS_PORT_AR_INDEX, index);
    // The read port does not toggle the flip-flop, so it still expects data after this read. The
    // next attribute access has to reset it by reading status 1 again.
    return CbiosPortRead(context, CBIOS_PORT_AR_READ);
}

// The attribute write lands at the start of a vertical retrace (or when the waits run out).
void ArModify(CBIOS_CONTEXT* context, UCHAR index, UCHAR orValue, UCHAR andMask, bool verify) {
    (void)CbiosPortRead(context, CBIOS_PORT_STATUS1);
    CbiosPortWrite(context, CBIOS_PORT_AR_INDEX, index);
    // The old value is fetched before the wait, so that only the two writes remain to be done once
    // the retrace starts.
    const UCHAR old = CbiosPortRead(context, CBIOS_PORT_AR_READ);
    const UCHAR value = static_cast<UCHAR>((old & andMask) | orValue);
    (void)CbiosPortRead(context, CBIOS_PORT_STATUS1);
    CbiosWaitRetraceStart(context);
    // Index and data share this port and the flip-flop decides which one a write is. The status
    // reads before and during the wait have reset it, so the index must be sent again before the
    // value.
    CbiosPortWrite(context, CBIOS_PORT_AR_INDEX, index);
    CbiosPortWrite(context, CBIOS_PORT_AR_INDEX, value);
    // The register is read back after one more retrace wait and the result is dropped. Nothing is
    // compared or reported, so the option costs up to a further frame and changes no return value.
    if (verify) {
        (void)CbiosPortRead(context, CBIOS_PORT_STATUS1);
        CbiosWaitRetraceStart(context);
        CbiosPortWrite(context, CBIOS_PORT_AR_INDEX, index);
        (void)CbiosPortRead(context, CBIOS_PORT_AR_READ);
    }
}

UCHAR MiscRead(CBIOS_CONTEXT* context) {
    return CbiosPortRead(context, CBIOS_PORT_MISC_READ);
}

void MiscModify(CBIOS_CONTEXT* context, UCHAR orValue, UCHAR andMask) {
    const UCHAR old = MiscRead(context);
    // The miscellaneous output register has separate read and write ports and no index, which is
    // why the class functions ignore the index argument for it.
    CbiosPortWrite(context, CBIOS_PORT_MISC_WRITE, static_cast<UCHAR>((old & andMask) | orValue));
}

// Selects an SR2A bank for one CR access and puts the previous SR2A back afterwards.
struct BankedCr {
    CBIOS_CONTEXT* context;
    // The whole SR2A byte from before the switch, not just the bank bits, so the destructor can
    // put it back exactly.
    UCHAR kept;
    BankedCr(CBIOS_CONTEXT* ctx, UCHAR bank) : context(ctx) {
        CbiosPortWrite(context, CBIOS_PORT_SR_INDEX, SR_2A_BANK_SELECT);
        kept = CbiosPortRead(context, CBIOS_PORT_SR_DATA);
        // The bank replaces all of SR2A instead of being merged in, so other select bits are off
        // while the object lives.
        CbiosPortWrite(context, CBIOS_PORT_SR_DATA, bank);
    }
    ~BankedCr() {
        // SR2A is indexed again because the code in between may have moved the SR index.
        CbiosPortWrite(context, CBIOS_PORT_SR_INDEX, SR_2A_BANK_SELECT);
        CbiosPortWrite(context, CBIOS_PORT_SR_DATA, kept);
    }
    // A copy would write kept back a second time, possibly after someone else has changed SR2A.
    BankedCr(const BankedCr&) = delete;
    BankedCr& operator=(const BankedCr&) = delete;
};

UCHAR BankOfClass(UCHAR regClass, UCHAR bank9) {
    switch (regClass) {
        case CBIOS_CLASS_CR_BANK8:
            return CBIOS_BANK_CLASS7;
        case CBIOS_CLASS_CR_BANK4:
            return CBIOS_BANK_CLASS8;
        default:
            // Callers pass only the three banked classes, so this branch stands for
            // CBIOS_CLASS_CR_BANK46, the one whose bank depends on the back-end.
            return bank9;
    }
}

UCHAR ReadRegWith(CBIOS_CONTEXT* context, UCHAR regClass, UCHAR index, UCHAR bank9) {
    switch (regClass) {
        case CBIOS_CLASS_CR:
            return PairRead(context, kCr, index);
        case CBIOS_CLASS_SR:
            // The second-file bit is cleared first so that the index reaches the first SR file. It
            // is not put back, so this read can change SR2A for the code after it.
            ModifySr2a(context, SR2A_NONE, KeepAllBut(SR2A_SECOND_SR_FILE));
            return PairRead(context, kSr, index);
        case CBIOS_CLASS_AR:
            return ArRead(context, index);
        case CBIOS_CLASS_GR:
            return PairRead(context, kGr, index);
        case CBIOS_CLASS_MISC:
            return MiscRead(context);
        case CBIOS_CLASS_CR_BANK8:
        case CBIOS_CLASS_CR_BANK4:
        case CBIOS_CLASS_CR_BANK46: {
            BankedCr bank(context, BankOfClass(regClass, bank9));
            // The return value is computed before the destructor of bank runs, so the register is
            // read while the bank is still selected.
            return PairRead(context, kCr, index);
        }
        case CBIOS_CLASS_CR_IGA2: {
            CbiosSelectIga2Regs(context);
            const UCHAR value = PairRead(context, kCr, index);
            // The selection goes back to the first register set whatever it was on entry. Code
            // that had the second set selected must select it again after a class read.
            CbiosSelectIga1Regs(context);
            return value;
        }
        case CBIOS_CLASS_SR_BANK2: {
            ModifySr2a(context, SR2A_SECOND_SR_FILE, 0xFF);
            const UCHAR value = PairRead(context, kSr, index);
            // The bit is cleared, not restored, so the first SR file is selected on return even if
            // the second one was before.
            ModifySr2a(context, SR2A_NONE, KeepAllBut(SR2A_SECOND_SR_FILE));
            return value;
        }
        default: // classes 5, 6 and above 11 reach no register
            // A caller cannot tell this 0 from a register that really holds 0.
            return 0;
    }
}

void WriteRegWith(CBIOS_CONTEXT* context, UCHAR regClass, UCHAR index, UCHAR orValue, UCHAR andMask, UCHAR bank9) {
    switch (regClass) {
        case CBIOS_CLASS_CR:
            PairModify(context, kCr, index, orValue, andMask);
            break;
        case CBIOS_CLASS_SR:
            // Unlike the class read, the write leaves SR2A alone and so goes to the SR file that
            // is selected at the time.
            PairModify(context, kSr, index, orValue, andMask);
            break;
        case CBIOS_CLASS_AR:
            ArModify(context, index, orValue, andMask, false);
            break;
        case CBIOS_CLASS_GR:
            PairModify(context, kGr, index, orValue, andMask);
            break;
        case CBIOS_CLASS_MISC:
            MiscModify(context, orValue, andMask);
            break;
        case CBIOS_CLASS_CR_BANK8:
        case CBIOS_CLASS_CR_BANK4:
        case CBIOS_CLASS_CR_BANK46: {
            BankedCr bank(context, BankOfClass(regClass, bank9));
            PairModify(context, kCr, index, orValue, andMask);
            break;
        }
        case CBIOS_CLASS_CR_IGA2:
            CbiosSelectIga2Regs(context);
            PairModify(context, kCr, index, orValue, andMask);
            // The write path ends with the default SR26 word, where the read path ends with the
            // first-set word. Neither keeps the value SR26 had on entry.
            CbiosPortWriteWord(context, CBIOS_PORT_SR_INDEX, SR26_DEFAULT_WORD);
            break;
        case CBIOS_CLASS_SR_BANK2:
            ModifySr2a(context, SR2A_SECOND_SR_FILE, 0xFF);
            PairModify(context, kSr, index, orValue, andMask);
            ModifySr2a(context, SR2A_NONE, KeepAllBut(SR2A_SECOND_SR_FILE));
            break;
        default:
            break;
    }
}

using ReadRegFn = UCHAR (*)(CBIOS_CONTEXT*, UCHAR, UCHAR);
using WriteRegFn = void (*)(CBIOS_CONTEXT*, UCHAR, UCHAR, UCHAR, UCHAR);

// Joins the masked bits of several registers into one number, lowest mask bit first and in list
// order. With masks 0x03 and 0x80 and register values 0x02 and 0x80, the first entry fills result
// bits 1-0 with 2 and the second puts its bit 7 in result bit 2, giving 6. A null list gives 0,
// and the list must end with a CBIOS_REG_FIELD_END class.
ULONG ReadFieldWith(CBIOS_CONTEXT* context, const CBIOS_REG_FIELD* list, ReadRegFn read) {
    ULONG result = 0;
    ULONG position = 0;
    for (const CBIOS_REG_FIELD* entry = list; entry && entry->Class != CBIOS_REG_FIELD_END; ++entry) {
        const UCHAR value = read(context, entry->Class, entry->Index);
        for (int bit = 0; bit < 8; ++bit) {
            if (!(entry->Mask & (1u << bit))) {
                continue;
            }
            // The limit keeps the shift below the width of ULONG. Mask bits past the 32nd are
            // counted but add nothing.
            if (position < 32 && (value & (1u << bit))) {
                result |= 1u << position;
            }
            ++position;
        }
    }
    return result;
}

// The reverse of ReadFieldWith over the same list. Value 6 with masks 0x03 and 0x80 writes OR 0x02
// with AND 0xFC, then OR 0x80 with AND 0x7F.
void WriteFieldWith(CBIOS_CONTEXT* context, ULONG value, const CBIOS_REG_FIELD* list, WriteRegFn write) {
    ULONG position = 0;
    for (const CBIOS_REG_FIELD* entry = list; entry && entry->Class != CBIOS_REG_FIELD_END; ++entry) {
        UCHAR bits = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (!(entry->Mask & (1u << bit))) {
                continue;
            }
            // Field bits past the 32nd have no source in value and are written as 0.
            if (position < 32 && (value & (1u << position))) {
                bits = static_cast<UCHAR>(bits | (1u << bit));
            }
            ++position;
        }
        // The inverted mask keeps the bits that do not belong to the field. Registers are written
        // one after another, so a field spread over several of them holds a mix of old and new
        // bits until the last write.
        write(context, entry->Class, entry->Index, bits, static_cast<UCHAR>(~entry->Mask));
    }
}

void SaveAndLoadWith(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count, UCHAR* saved, ReadRegFn read,
                     WriteRegFn write) {
    if (!entries || !saved) {
        return;
    }
    for (ULONG i = 0; i < count; ++i) {
        // saved needs room for count bytes, one per entry at the same position. The full register
        // byte is stored, including the bits that AndMask keeps.
        saved[i] = read(context, entries[i].Class, entries[i].Index);
        write(context, entries[i].Class, entries[i].Index, entries[i].OrValue, entries[i].AndMask);
    }
}

void RestoreWith(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count, const UCHAR* saved,
                 WriteRegFn write) {
    if (!entries || !saved) {
        return;
    }
    for (ULONG i = 0; i < count; ++i) {
        // The table must be the one used for saving, since saved[i] is matched by position. The
        // whole saved byte is merged over the kept bits: with AndMask 0x0F, current 0x85 and saved
        // 0x30 the result is 0x05 | 0x30 = 0x35.
        write(context, entries[i].Class, entries[i].Index, saved[i], entries[i].AndMask);
    }
}

// One entry of a plain table (classes 0 to 4); false when the class is not one of them.
bool ApplyPlainEntry(CBIOS_CONTEXT* context, UCHAR regClass, UCHAR index, UCHAR orValue, UCHAR andMask,
                     bool verifyAttribute) {
    switch (regClass) {
        case CBIOS_CLASS_CR:
            PairModify(context, kCr, index, orValue, andMask);
            return true;
        case CBIOS_CLASS_SR:
            PairModify(context, kSr, index, orValue, andMask);
            return true;
        case CBIOS_CLASS_AR:
            ArModify(context, index, orValue, andMask, verifyAttribute);
            return true;
        case CBIOS_CLASS_GR:
            PairModify(context, kGr, index, orValue, andMask);
            return true;
        case CBIOS_CLASS_MISC:
            MiscModify(context, orValue, andMask);
            return true;
        default:
            // No register has been touched at this point, which lets CbiosLoadIgaRegTable try its
            // own classes for the same entry.
            return false;
    }
}

// Polls input status 1 until (status & bit) is set (want true) or clear, at most `polls` reads.
void WaitStatusBit(CBIOS_CONTEXT* context, UCHAR bit, bool want, ULONG polls) {
    // The limit is a number of reads, not a time, and keeps the driver from hanging when the
    // display is not scanning. Running out looks the same to the caller as seeing the bit.
    for (ULONG i = 0; i < polls; ++i) {
        const bool set = (CbiosPortRead(context, CBIOS_PORT_STATUS1) & bit) != 0;
        if (set == want) {
            return;
        }
    }
}

bool ColorAddressing(CBIOS_CONTEXT* context) {
    // Bit 0 of the miscellaneous output register is the VGA address select: set puts the CRTC and
    // input status 1 at the colour addresses, clear at the monochrome ones.
    return (MiscRead(context) & 0x01) != 0;
}

} // namespace

// ---------------------------------------------------------------- classes

UCHAR CbiosReadReg(CBIOS_CONTEXT* context, UCHAR regClass, UCHAR index) {
    return ReadRegWith(context, regClass, index, CBIOS_BANK_CLASS9);
}

UCHAR CbiosReadReg_B(CBIOS_CONTEXT* context, UCHAR regClass, UCHAR index) {
    return ReadRegWith(context, regClass, index, CBIOS_BANK_CLASS9_B);
}

void CbiosWriteReg(CBIOS_CONTEXT* context, UCHAR regClass, UCHAR index, UCHAR orValue, UCHAR andMask) {
    WriteRegWith(context, regClass, index, orValue, andMask, CBIOS_BANK_CLASS9);
}

void CbiosWriteReg_B(CBIOS_CONTEXT* context, UCHAR regClass, UCHAR index, UCHAR orValue, UCHAR andMask) {
    WriteRegWith(context, regClass, index, orValue, andMask, CBIOS_BANK_CLASS9_B);
}

ULONG CbiosReadRegField(CBIOS_CONTEXT* context, const CBIOS_REG_FIELD* list) {
    return ReadFieldWith(context, list, CbiosReadReg);
}

ULONG CbiosReadRegField_B(CBIOS_CONTEXT* context, const CBIOS_REG_FIELD* list) {
    return ReadFieldWith(context, list, CbiosReadReg_B);
}

void CbiosWriteRegField(CBIOS_CONTEXT* context, ULONG value, const CBIOS_REG_FIELD* list) {
    WriteFieldWith(context, value, list, CbiosWriteReg);
}

void CbiosWriteRegField_B(CBIOS_CONTEXT* context, ULONG value, const CBIOS_REG_FIELD* list) {
    WriteFieldWith(context, value, list, CbiosWriteReg_B);
}

ULONG CbiosGatherEdidBits(const UCHAR* data, ULONG block, const UCHAR* list) {
    ULONG result = 0;
    ULONG position = 0;
    if (!data || !list) {
        return 0;
    }
    // Entries are three bytes long: the first only marks the end when it is 0xFF, the second is a
    // byte offset and the third a bit mask. Bits are packed as in ReadFieldWith.
    for (const UCHAR* entry = list; entry[0] != 0xFF; entry += 3) {
        // 18 is the size of an EDID detailed timing descriptor, so block steps from one descriptor
        // to the next: offset 54 with block 1 reads byte 72. The caller has to keep that sum
        // inside data.
        const UCHAR value = data[entry[1] + block * 18];
        const UCHAR mask = entry[2];
        for (int bit = 0; bit < 8; ++bit) {
            if (!(mask & (1u << bit))) {
                continue;
            }
            if (position < 32 && (value & (1u << bit))) {
                result |= 1u << position;
            }
            ++position;
        }
    }
    return result;
}

// ---------------------------------------------------------------- tables

ULONG CbiosLoadRegTable(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count) {
    ULONG i = 0;
    for (; i < count && entries; ++i) {
        // Bit 7 of the class is masked off below, so class 0x81 is handled as class 1. Entries of
        // a class that is not plain are skipped but still counted in the result.
        const CBIOS_REG_ENTRY& e = entries[i];
        (void)ApplyPlainEntry(context, static_cast<UCHAR>(e.Class & 0x7F), e.Index, e.OrValue, e.AndMask, false);
    }
    // Equals count, or 0 when entries is null.
    return i;
}

ULONG CbiosLoadRegValues(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count, const UCHAR* values) {
    if (!entries) {
        return 0;
    }
    for (ULONG i = 0; i < count; ++i) {
        // A values array replaces only the OR part and is matched by position, while the AND mask
        // still comes from the table. The class is used unmasked here, so an entry with bit 7 set
        // is skipped.
        const CBIOS_REG_ENTRY& e = entries[i];
        (void)ApplyPlainEntry(context, e.Class, e.Index, values ? values[i] : e.OrValue, e.AndMask, false);
    }
    return count;
}

void CbiosLoadIgaRegTable(CBIOS_CONTEXT* context, ULONG iga, const CBIOS_REG_ENTRY* entries, ULONG count,
                          const UCHAR* values) {
    if (!entries) {
        return;
    }
    for (ULONG i = 0; i < count; ++i) {
        const CBIOS_REG_ENTRY& e = entries[i];
        const UCHAR orValue = values ? values[i] : e.OrValue;
        // Plain classes are tried first, with the attribute read-back on, so each attribute entry
        // waits for two retraces. Only what is left over reaches the per-IGA classes.
        if (ApplyPlainEntry(context, e.Class, e.Index, orValue, e.AndMask, true)) {
            continue;
        }
        switch (e.Class) {
            case CBIOS_IGA_CLASS_CR_OF_IGA: {
                // This is the only class where iga matters. Values other than 0 and 1 are not
                // rejected but take a third select word.
                const USHORT select = iga == 0   ? SR26_SELECT_FIRST_WORD
                                      : iga == 1 ? SR26_SELECT_SECOND_WORD
                                                 : SR26_SELECT_OTHER_WORD;
                CbiosPortWriteWord(context, CBIOS_PORT_SR_INDEX, select);
                PairModify(context, kCr, e.Index, orValue, e.AndMask);
                // The first register set is selected again after each entry, so plain CR entries
                // later in the table do not land in another IGA's registers.
                CbiosSelectIga1Regs(context);
                break;
            }
            case CBIOS_IGA_CLASS_SR_BANK2:
                ModifySr2a(context, SR2A_SECOND_SR_FILE, 0xFF);
                PairModify(context, kSr, e.Index, orValue, e.AndMask);
                ModifySr2a(context, SR2A_NONE, KeepAllBut(SR2A_SECOND_SR_FILE));
                break;
            case CBIOS_IGA_CLASS_CR_BIT3:
                // The bank bit is added to SR2A and later cleared, leaving the other bits as they
                // are. BankedCr differs: it replaces the whole byte and restores it.
                ModifySr2a(context, SR2A_CR_BANK_8, 0xFF);
                PairModify(context, kCr, e.Index, orValue, e.AndMask);
                ModifySr2a(context, SR2A_NONE, KeepAllBut(SR2A_CR_BANK_8));
                break;
            default:
                break;
        }
    }
}

void CbiosSaveAndLoadRegs(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count, UCHAR* saved) {
    SaveAndLoadWith(context, entries, count, saved, CbiosReadReg, CbiosWriteReg);
}

void CbiosSaveAndLoadRegs_B(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count, UCHAR* saved) {
    SaveAndLoadWith(context, entries, count, saved, CbiosReadReg_B, CbiosWriteReg_B);
}

void CbiosRestoreRegs(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count, const UCHAR* saved) {
    RestoreWith(context, entries, count, saved, CbiosWriteReg);
}

void CbiosRestoreRegs_B(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count, const UCHAR* saved) {
    RestoreWith(context, entries, count, saved, CbiosWriteReg_B);
}

// ---------------------------------------------------------------- unlocks and selects

void CbiosUnlockSequencer(CBIOS_CONTEXT* context) {
    CbiosPortWriteWord(context, CBIOS_PORT_SR_INDEX, SR08_UNLOCK_WORD);
}

void CbiosUnlockCrtc(CBIOS_CONTEXT* context) {
    // Both key words go out before the protect bits are changed.
    CbiosPortWriteWord(context, CBIOS_PORT_CR_INDEX, CR38_UNLOCK_WORD);
    CbiosPortWriteWord(context, CBIOS_PORT_CR_INDEX, CR39_UNLOCK_WORD);
    PairModify(context, kCr, CR_35_TIMING_PROTECT, 0x00, KeepAllBut(CR35_PROTECT_BITS));
    // In VGA the CR11 protect bit locks the timing registers CR00 to CR07, so mode timings written
    // there have no effect until it is cleared.
    PairModify(context, kCr, CR_11_VERTICAL_RETRACE_END, 0x00, KeepAllBut(CR11_PROTECT));
}

void CbiosSelectIga1Regs(CBIOS_CONTEXT* context) {
    // This overwrites SR26 and leaves the SR index on it, so a caller in the middle of an SR
    // index/data sequence must send its index again.
    CbiosPortWriteWord(context, CBIOS_PORT_SR_INDEX, SR26_SELECT_FIRST_WORD);
}

void CbiosSelectIga2Regs(CBIOS_CONTEXT* context) {
    CbiosPortWriteWord(context, CBIOS_PORT_SR_INDEX, SR26_SELECT_SECOND_WORD);
}

// ---------------------------------------------------------------- waits

void CbiosWaitRetrace(CBIOS_CONTEXT* context) {
    WaitStatusBit(context, CBIOS_STATUS1_RETRACE, true, CBIOS_RETRACE_POLLS);
}

void CbiosWaitNoRetrace(CBIOS_CONTEXT* context) {
    WaitStatusBit(context, CBIOS_STATUS1_RETRACE, false, CBIOS_RETRACE_POLLS);
}

void CbiosWaitRetraceEnd(CBIOS_CONTEXT* context) {
    // If a retrace is already running this returns at once, and the second wait then ends with
    // that same retrace.
    CbiosWaitRetrace(context);
    CbiosWaitNoRetrace(context);
}

void CbiosWaitRetraceStart(CBIOS_CONTEXT* context) {
    // Leaving any running retrace first means the second wait ends at the beginning of a new one,
    // so the caller gets its full length. ArModify relies on this.
    CbiosWaitNoRetrace(context);
    CbiosWaitRetrace(context);
}

ULONG CbiosWaitNextRetrace(CBIOS_CONTEXT* context) {
    // Called during display, this passes one whole retrace and stops at the start of the next.
    // Called during a retrace, it stops at the start of the following one.
    WaitStatusBit(context, CBIOS_STATUS1_RETRACE, true, CBIOS_NEXT_RETRACE_POLLS);
    WaitStatusBit(context, CBIOS_STATUS1_RETRACE, false, CBIOS_NEXT_RETRACE_POLLS);
    WaitStatusBit(context, CBIOS_STATUS1_RETRACE, true, CBIOS_NEXT_RETRACE_POLLS);
    // The result is 1 even if the polls ran out.
    return 1;
}

ULONG CbiosWaitVsyncIfColor(CBIOS_CONTEXT* context) {
    if (!ColorAddressing(context)) {
        // 0 means that monochrome addressing is selected and no wait took place. It does not
        // report a timeout.
        return 0;
    }
    WaitStatusBit(context, CBIOS_STATUS1_RETRACE, false, CBIOS_COLOR_WAIT_POLLS);
    WaitStatusBit(context, CBIOS_STATUS1_RETRACE, true, CBIOS_COLOR_WAIT_POLLS);
    return 1;
}

ULONG CbiosWaitBlankIfColor(CBIOS_CONTEXT* context) {
    if (!ColorAddressing(context)) {
        return 0;
    }
    // This bit is also set during horizontal blanking, so the wait usually ends at the next scan
    // line and not at the next frame.
    WaitStatusBit(context, CBIOS_STATUS1_DISPLAY_DISABLED, false, CBIOS_COLOR_WAIT_POLLS);
    WaitStatusBit(context, CBIOS_STATUS1_DISPLAY_DISABLED, true, CBIOS_COLOR_WAIT_POLLS);
    return 1;
}

// ---------------------------------------------------------------- DAC and sensing

void CbiosWriteDac(CBIOS_CONTEXT* context, UCHAR index, UCHAR red, UCHAR green, UCHAR blue) {
    // The DAC takes three data writes per entry in the order red, green, blue and then moves on to
    // the next index, so a partial write would shift the colours that follow.
    CbiosPortWrite(context, CBIOS_PORT_DAC_WRITE_INDEX, index);
    CbiosPortWrite(context, CBIOS_PORT_DAC_DATA, red);
    CbiosPortWrite(context, CBIOS_PORT_DAC_DATA, green);
    CbiosPortWrite(context, CBIOS_PORT_DAC_DATA, blue);
}

void CbiosReadDac(CBIOS_CONTEXT* context, UCHAR* red, UCHAR* green, UCHAR* blue) {
    (void)CbiosPortRead(context, CBIOS_PORT_DAC_WRITE_INDEX);
    // Only entry 0 is ever read, the one CbiosSetSenseColor loads.
    CbiosPortWrite(context, CBIOS_PORT_DAC_READ_INDEX, 0);
    const UCHAR r = CbiosPortRead(context, CBIOS_PORT_DAC_DATA);
    const UCHAR g = CbiosPortRead(context, CBIOS_PORT_DAC_DATA);
    const UCHAR b = CbiosPortRead(context, CBIOS_PORT_DAC_DATA);
    // All three components have been read by now, so a null pointer drops a colour without leaving
    // the DAC in the middle of an entry.
    if (red) {
        *red = r;
    }
    if (green) {
        *green = g;
    }
    if (blue) {
        *blue = b;
    }
}

ULONG CbiosSetSenseColor(CBIOS_CONTEXT* context) {
    // Waiting for the start of a vertical retrace keeps the palette change out of the visible
    // picture. In monochrome addressing the colour is not loaded and the caller gets 0.
    if (!CbiosWaitVsyncIfColor(context)) {
        return 0;
    }
    // No red, with green and blue at equal level: 0x25 is 37 of 63 on a six-bit DAC.
    CbiosWriteDac(context, 0, 0x00, 0x25, 0x25);
    return 1;
}

UCHAR CbiosSampleSense(CBIOS_CONTEXT* context) {
    if (!ColorAddressing(context)) {
        // A sample can be 0 as well, so this value alone does not tell a caller that sampling was
        // skipped.
        return 0;
    }
    // Four edges of the display-disabled bit, ending at the start of a blanking interval.
    WaitStatusBit(context, CBIOS_STATUS1_DISPLAY_DISABLED, false, CBIOS_COLOR_WAIT_POLLS);
    WaitStatusBit(context, CBIOS_STATUS1_DISPLAY_DISABLED, true, CBIOS_COLOR_WAIT_POLLS);
    WaitStatusBit(context, CBIOS_STATUS1_DISPLAY_DISABLED, false, CBIOS_COLOR_WAIT_POLLS);
    WaitStatusBit(context, CBIOS_STATUS1_DISPLAY_DISABLED, true, CBIOS_COLOR_WAIT_POLLS);
    StallMicroseconds(10);
    UCHAR value = 0;
    // Only the last of the three reads is returned; the first two are overwritten.
    for (int i = 0; i < 3; ++i) {
        value = CbiosPortRead(context, CBIOS_PORT_MISC_WRITE); // input status 0
    }
    return value;
}

// ---------------------------------------------------------------- plain primitives

UCHAR CbiosReadCR(CBIOS_CONTEXT* context, UCHAR index) {
    return PairRead(context, kCr, index);
}

// Replaces the whole register without reading it. CbiosModifyCR is the one that keeps other bits.
void CbiosWriteCR(CBIOS_CONTEXT* context, UCHAR index, UCHAR value) {
    CbiosPortWrite(context, CBIOS_PORT_CR_INDEX, index);
    CbiosPortWrite(context, CBIOS_PORT_CR_DATA, value);
}

UCHAR CbiosReadSR(CBIOS_CONTEXT* context, UCHAR index) {
    return PairRead(context, kSr, index);
}

// SR2A is not touched, so the write goes to the SR file selected at the time. The same holds for
// CbiosReadSR and CbiosModifySR.
void CbiosWriteSR(CBIOS_CONTEXT* context, UCHAR index, UCHAR value) {
    CbiosPortWrite(context, CBIOS_PORT_SR_INDEX, index);
    CbiosPortWrite(context, CBIOS_PORT_SR_DATA, value);
}

void CbiosModifyCR(CBIOS_CONTEXT* context, UCHAR index, UCHAR mask, UCHAR value) {
    // Here mask names the bits to change, the opposite sense of the andMask in CbiosWriteReg, and
    // it comes before the value. With old 0xA0, mask 0x0F and value 0x35, the OR part is 0x05 and
    // the AND part 0xF0, giving 0xA5. Value bits outside mask are dropped.
    PairModify(context, kCr, index, static_cast<UCHAR>(value & mask), static_cast<UCHAR>(~mask));
}

void CbiosModifySR(CBIOS_CONTEXT* context, UCHAR index, UCHAR mask, UCHAR value) {
    PairModify(context, kSr, index, static_cast<UCHAR>(value & mask), static_cast<UCHAR>(~mask));
}

void CbiosDelay(ULONG milliseconds) {
    // Each millisecond is 20 stalls of 50 us, so 3 ms makes 60 stalls. The product is formed in 64
    // bits because a large ULONG times 20 would wrap in 32. The processor is kept busy for the
    // whole time, and 0 returns at once.
    for (uint64_t i = 0; i < uint64_t{milliseconds} * 20; ++i) {
        StallMicroseconds(50);
    }
}
