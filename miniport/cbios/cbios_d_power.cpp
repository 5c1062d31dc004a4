// Back-end D's power, sensing, clock, TV-encoder and POST operations, and its register-table loader.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "miniport/cbios/cbios_d.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/display/display_services.h"

namespace {

// Carries out the display back end's hardware work as read-modify-write steps on the SR, CR and
// external encoder registers. CbiosSetDisplayPower_D takes the active devices from the state kept
// in registers and hands them to CbiosSwitchDevices_D, which drives the panel, TV, CRT and DVI
// parts. That same state steers sensing and TV programming, which runs from the current mode
// through a capability query to a data block for CbiosApplyTvData_D. Clock dividers are searched
// for separately and written by CbiosProgramPll_D. CbiosPost_D depends on its order: ports
// enabled, extended registers unlocked, table loaded, then the engine clock.
constexpr UCHAR kCrtcRun = 0x80;
constexpr UCHAR kScreenOff = 0x20;
constexpr UCHAR kDacSenseBit = 0x80; // SR40 bit 7 enables the DAC comparator
constexpr UCHAR kCrtOff = 0x30;
constexpr UCHAR kPanelPowered = 0x08;
constexpr UCHAR kDviEnable = 0x30;
constexpr UCHAR kEncoderControl = 14;
constexpr UCHAR kEncoderStatus = 15;
constexpr UCHAR kEncoderReset = 29;
constexpr ULONG kReferenceHz = 14318180;
constexpr ULONG kEdidBytes = 256;

// Panel power sequence: two sequences of three 6-byte steps {class (1 SR, 0 CR), index, mask, value, wait in
// ms (16 bits)}, each followed by two zero bytes. The power-off steps are stored in reverse of running order.
constexpr std::array<UCHAR, 40> kPanelSequence = {
    1, 0x3D, 0x10, 0x10, 25, 0, 0, 0x91, 0x08, 0x08, 0xFE, 1, 1, 0x3D, 0x20, 0x20, 1,  0, 0, 0,
    1, 0x3D, 0x10, 0x00, 1,  0, 0, 0x91, 0x08, 0x00, 0xFE, 1, 1, 0x3D, 0x20, 0x00, 25, 0, 0, 0,
};
constexpr ULONG kStepBytes = 6;
// Three steps and the two zero bytes make 20, so the power-off half of kPanelSequence starts at
// byte 20 of its 40.
constexpr ULONG kSequenceBytes = 3 * kStepBytes + 2;

// The mask confines the change to the step's own bits, and the wait comes after the write. It is
// stored low byte first: 0xFE, 1 is 254 + 256 = 510 ms, and 25, 0 is 25 ms.
void RunPanelStep(CBIOS_CONTEXT* context, const UCHAR* step) {
    if (step[0] == 1) {
        CbiosModifySR(context, step[1], step[2], step[3]);
    } else {
        CbiosModifyCR(context, step[1], step[2], step[3]);
    }
    CbiosDelay(ULONG{step[4]} | ULONG{step[5]} << 8);
}

// The kind is the high nibble of its state byte. CbiosSense_D takes 0 as no panel, while the power
// routines below treat kinds 2 and 3 specially.
UCHAR PanelKind(CBIOS_CONTEXT* context) {
    return CbiosReadState_D(context, CBIOS_D_STATE_KINDS) >> 4;
}

// This asks which devices the state marks as active, not what is connected. CbiosSwitchDevices_D
// clears these bits for a moment to steer CbiosPanelPowerOff_D.
bool HasPanelBits(CBIOS_CONTEXT* context) {
    return (CbiosReadState_D(context, CBIOS_D_STATE_DEVICES) & (CBIOS_D_PANEL | CBIOS_D_PANEL2)) != 0;
}

// The three PLL registers of a PLL, or 0 for an unknown one.
UCHAR PllFirstRegister(ULONG pll) {
    // Each value is the first of three consecutive SR indexes, so the PLLs occupy 0x44 to 0x46,
    // 0x47 to 0x49 and 0x4A to 0x4C without overlap. Both callers test for 0 before touching a
    // register.
    switch (pll) {
        case CBIOS_D_PLL_IGA1:
            return 0x44;
        case CBIOS_D_PLL_IGA2:
            return 0x4A;
        case CBIOS_D_PLL_ENGINE:
            return 0x47;
        default:
            return 0;
    }
}

// Raises the given bit and drops it again, leaving the other bits of the register as they were.
// CbiosProgramPll_D does this after the three divider bytes are in place.
void PulseSr40(CBIOS_CONTEXT* context, UCHAR bit) {
    CbiosModifySR(context, CBIOS_D_SR_PLL_LATCH, bit, bit);
    CbiosModifySR(context, CBIOS_D_SR_PLL_LATCH, bit, 0);
}

// One counter serves every context and is not reset here, so a caller looking for new timeouts has
// to compare two readings.
ULONG g_retraceTimeouts = 0;

// Polls input status 1 until the retrace bit reads `set`, at most CBIOS_RETRACE_POLLS reads.
bool WaitRetraceBit(CBIOS_CONTEXT* context, bool set) {
    for (ULONG i = 0; i < CBIOS_RETRACE_POLLS; ++i) {
        // The masked bit is turned into a bool before the comparison, so the same loop can wait
        // for either level. A false return means the poll limit ran out, not that the port failed.
        if (((CbiosPortRead(context, CBIOS_PORT_STATUS1) & CBIOS_STATUS1_RETRACE) != 0) == set) {
            return true;
        }
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- register tables
void CbiosWriteAttribute_D(CBIOS_CONTEXT* context, UCHAR index, UCHAR mask, UCHAR value) {
    (void)CbiosPortRead(context, CBIOS_PORT_STATUS1);
    // On VGA the attribute port takes index and data in turn, and reading input status 1 resets it
    // to expect an index. That is why a status read precedes this write, and why another follows
    // the read-back: without it the next index would be taken as data.
    CbiosPortWrite(context, CBIOS_PORT_AR_INDEX, index);
    const UCHAR old = CbiosPortRead(context, CBIOS_PORT_AR_READ);
    (void)CbiosPortRead(context, CBIOS_PORT_STATUS1);
    // The start of the next vertical retrace; a timeout is counted and the write goes ahead.
    if (!WaitRetraceBit(context, false) || !WaitRetraceBit(context, true)) {
        ++g_retraceTimeouts;
    }
    CbiosPortWrite(context, CBIOS_PORT_AR_INDEX, index);
    // The value is ORed in without being masked, so it must lie inside the mask. With old 0x35,
    // mask 0x0F and value 0x02 the result is 0x32.
    CbiosPortWrite(context, CBIOS_PORT_AR_INDEX, static_cast<UCHAR>((old & ~mask) | value));
}

ULONG CbiosRetraceTimeouts_D() {
    return g_retraceTimeouts;
}

// Writes the index alone, leaving the attribute port waiting for data until the next status read.
// On VGA bit 5 of this byte gives the palette back to the display, and the screen stays blank
// while it is clear.
void CbiosAttributeIndex_D(CBIOS_CONTEXT* context, UCHAR index) {
    (void)CbiosPortRead(context, CBIOS_PORT_STATUS1);
    CbiosPortWrite(context, CBIOS_PORT_AR_INDEX, index);
}

// Entries are applied strictly in table order, and the walk stops only at a CBIOS_D_CLASS_END
// entry, so the table must be non-null and terminated. A later entry for the same register works
// on what an earlier one left there.
void CbiosLoadRegTable_D(CBIOS_CONTEXT* context, const CBIOS_D_REG* table) {
    for (const CBIOS_D_REG* entry = table; entry->bClass != CBIOS_D_CLASS_END; ++entry) {
        // The mask names the bits to replace, so its complement names those to preserve: mask 0x20
        // keeps 0xDF, and mask 0xFF keeps nothing. Value bits outside the mask would still be ORed
        // in, so tables must not contain them.
        const UCHAR keep = static_cast<UCHAR>(~entry->bMask);
        switch (entry->bClass) {
            case 0:
                CbiosWriteCR(context, entry->bIndex,
                             static_cast<UCHAR>((CbiosReadCR(context, entry->bIndex) & keep) | entry->bValue));
                break;
            case 1:
                CbiosWriteSR(context, entry->bIndex,
                             static_cast<UCHAR>((CbiosReadSR(context, entry->bIndex) & keep) | entry->bValue));
                break;
            case 2:
                // This class goes through the retrace wait, so each such entry can cost up to
                // about a frame, unlike the direct register writes of the other classes.
                CbiosWriteAttribute_D(context, entry->bIndex, entry->bMask, entry->bValue);
                break;
            case 3: {
                CbiosPortWrite(context, CBIOS_PORT_GR_INDEX, entry->bIndex);
                const UCHAR old = CbiosPortRead(context, CBIOS_PORT_GR_DATA);
                CbiosPortWrite(context, CBIOS_PORT_GR_DATA, static_cast<UCHAR>((old & keep) | entry->bValue));
                break;
            }
            case 4: {
                // The VGA miscellaneous output register is read at one port address and written at
                // another, hence the two port constants.
                const UCHAR old = CbiosPortRead(context, CBIOS_PORT_MISC_READ);
                CbiosPortWrite(context, CBIOS_PORT_MISC_WRITE, static_cast<UCHAR>((old & keep) | entry->bValue));
                break;
            }
            default:
                break; // no other class exists in the built-in tables
        }
    }
}

// ---------------------------------------------------------------- panel power
ULONG CbiosPanelDelay_D(CBIOS_CONTEXT* context) {
    // Each of the four delays is 12 bits wide. Its low eight bits have a register of their own,
    // while the top nibbles are packed two to a register, the lower nibble belonging to the
    // odd-numbered delay. A high nibble of 1 with a low byte of 0x10 gives 0x110, or 272 units.
    const ULONG lowHigh = CbiosReadCR(context, CBIOS_D_CR_PANEL_DELAY_HIGH_12);
    const ULONG highHigh = CbiosReadCR(context, CBIOS_D_CR_PANEL_DELAY_HIGH_34);
    const ULONG t1 = (lowHigh & 0x0F) << 8 | CbiosReadCR(context, CBIOS_D_CR_PANEL_DELAY_1);
    const ULONG t2 = (lowHigh >> 4) << 8 | CbiosReadCR(context, CBIOS_D_CR_PANEL_DELAY_2);
    const ULONG t3 = (highHigh & 0x0F) << 8 | CbiosReadCR(context, CBIOS_D_CR_PANEL_DELAY_3);
    const ULONG t4 = (highHigh >> 4) << 8 | CbiosReadCR(context, CBIOS_D_CR_PANEL_DELAY_4);
    // A unit counts as 0.572 ms, so a sum of 1000 becomes 572. Multiplying first keeps the
    // precision and cannot overflow: the largest sum is 4 x 4095 = 16380, and 16380 x 572 fits
    // easily in 32 bits.
    return (t1 + t2 + t3 + t4) * 572 / 1000;
}

// The powered bit in the routing register is both the record and the guard: a request for the
// state already recorded returns without writes or waits. The bit is changed before any step runs,
// so the function must be called before anything else sets it.
void CbiosPanelSequence_D(CBIOS_CONTEXT* context, bool on) {
    const bool powered = (CbiosReadCR(context, CBIOS_D_CR_IGA_ROUTING) & kPanelPowered) != 0;
    if (powered == on) {
        return;
    }
    CbiosModifyCR(context, CBIOS_D_CR_IGA_ROUTING, kPanelPowered, on ? kPanelPowered : 0);
    // Bit 0 of the panel control register chooses the method. While it is clear no table step is
    // written, and the call only waits out the four programmed delays plus 200 ms.
    if ((CbiosReadCR(context, CBIOS_D_CR_PANEL_CONTROL) & 0x01) == 0) {
        CbiosDelay(CbiosPanelDelay_D(context) + 200);
        return;
    }
    if (on) {
        for (ULONG step = 0; step < 3; ++step) {
            RunPanelStep(context, &kPanelSequence[step * kStepBytes]);
        }
    } else {
        // The unsigned counter tests before it decrements, so it runs 2, 1, 0 and stops without
        // wrapping. That undoes power-on in reverse: SR3D bit 5 drops first (25 ms), then CR91 bit
        // 3 (510 ms), then SR3D bit 4 (1 ms).
        for (ULONG step = 3; step-- > 0;) {
            RunPanelStep(context, &kPanelSequence[kSequenceBytes + step * kStepBytes]);
        }
    }
}

// Kind 3 is left untouched and kind 2 gets only the power bit and the control bits. Other kinds go
// on to the sequence, but only if a panel is among the active devices.
void CbiosPanelPowerOn_D(CBIOS_CONTEXT* context) {
    const UCHAR kind = PanelKind(context);
    if (kind == 3) {
        return;
    }
    CbiosModifySR(context, CBIOS_D_SR_PANEL_POWER, 0x20, 0x20);
    CbiosModifyCR(context, CBIOS_D_CR_PANEL_CONTROL, 0xE8, 0x08);
    if (kind == 2) {
        return;
    }
    // Clearing bit 0 first makes CbiosPanelSequence_D take its waiting branch rather than run the
    // table steps.
    CbiosModifyCR(context, CBIOS_D_CR_PANEL_CONTROL, 0x01, 0);
    if (HasPanelBits(context)) {
        CbiosPanelSequence_D(context, true);
    }
}

// Has two routes. With a panel bit still in the device state, or for kind 2, it sets three control
// bits and drops the power bit without a wait. The sequenced route is reached only when the caller
// has cleared the device bits, as CbiosSwitchDevices_D does.
void CbiosPanelPowerOff_D(CBIOS_CONTEXT* context) {
    const UCHAR kind = PanelKind(context);
    if (HasPanelBits(context) || kind == 2) {
        CbiosModifyCR(context, CBIOS_D_CR_PANEL_CONTROL, 0xA8, 0xA8);
        CbiosModifySR(context, CBIOS_D_SR_PANEL_POWER, 0x20, 0);
        return;
    }
    if (kind == 3) {
        return;
    }
    // The sequence must run before the next line sets bit 0 of panel control, because that bit
    // decides whether it waits or runs the table steps. The SR power bit goes last, after the
    // panel has gone through its delays.
    CbiosPanelSequence_D(context, false);
    CbiosModifyCR(context, CBIOS_D_CR_PANEL_CONTROL, 0x1F, 0x01);
    CbiosModifySR(context, CBIOS_D_SR_PANEL_POWER, 0x20, 0);
}

// ---------------------------------------------------------------- TV
int CbiosTvIga_D(CBIOS_CONTEXT* context) {
    // The low six device bits select a configuration row, which describes either a pair of devices
    // or, when its first device is CBIOS_D_NO_DEVICE, a single one. The result is the IGA assigned
    // to the TV, with -1 for no matching row or a row without a TV. Callers treat 1 as IGA2.
    const CBIOS_D_CONFIG_ROW* row = CbiosFindConfig_D(CbiosReadState_D(context, CBIOS_D_STATE_DEVICES) & 0x3F);
    if (!row) {
        return -1;
    }
    if (row->bFirstDevice != CBIOS_D_NO_DEVICE) {
        if (row->bFirstDevice == CBIOS_D_TV) {
            return row->bFirstIga;
        }
        return row->bSecondDevice == CBIOS_D_TV ? row->bSecondIga : -1;
    }
    return row->bOneDevice == CBIOS_D_TV ? row->bOneIga : -1;
}

void CbiosTvOn_D(CBIOS_CONTEXT* context) {
    const int iga = CbiosTvIga_D(context);
    if (iga < 0) {
        return;
    }
    CbiosModifyCR(context, CBIOS_D_CR_IGA2_PATH, 0x01, 0);
    // The mask covers bits 0, 5, 6 and 7: bit 0 turns the path on, bit 7 is set only when the TV
    // is on IGA2, and bits 5 and 6 are cleared either way.
    CbiosModifyCR(context, CBIOS_D_CR_TV_PATH, 0xE1, iga == 1 ? 0x81 : 0x01);
    const UCHAR output = CbiosReadState_D(context, CBIOS_D_STATE_TV_OUTPUT);
    (void)CbiosEncoderWrite_D(context, kEncoderControl, output == 1 ? 0x47 : output == 2 ? 0x49 : 0x40);
    CbiosModifyCR(context, CBIOS_D_CR_PANEL_CONTROL, 0xA0, 0);
}

void CbiosTvOff_D(CBIOS_CONTEXT* context) {
    // The encoder is written only if bit 6 of the connector state is set, the same condition
    // CbiosSense_D uses before probing it. The CR path below is shut in both cases.
    if (CbiosReadState_D(context, CBIOS_D_STATE_TV_CONNECTOR) & 0x40) {
        (void)CbiosEncoderWrite_D(context, kEncoderControl, 0x4F);
        (void)CbiosEncoderWrite_D(context, kEncoderReset, 0);
        (void)CbiosEncoderWrite_D(context, kEncoderReset, 0x80);
    }
    CbiosModifyCR(context, CBIOS_D_CR_IGA2_PATH, 0x01, 0);
    CbiosModifyCR(context, CBIOS_D_CR_TV_PATH, 0xE1, 0);
}

namespace {

// The register data of the external encoder, keyed by encoder kind and TV selection; each key leads to a list
// of entries by TV timing index (ended by index 0) with a data block per standard family. The encoder is reached
// only through empty hooks here, so no key carries data and the programming ends after the capability query.
struct TvDataEntry {
    ULONG timingIndex; // 0 ends a list
    const CBIOS_D_TV_ITEM* firstFamily;
    const CBIOS_D_TV_ITEM* secondFamily;
};
static_assert(sizeof(void*) != 4 || sizeof(TvDataEntry) == 12);
// A key matches when encoderKind equals the context's ulBackEndDWord and selection equals
// bDevicePower[7], which CbiosSelectTv_D stores.
struct TvDataKey {
    ULONG encoderKind;
    UCHAR selection;
    const TvDataEntry* entries;
};
constexpr std::array<TvDataKey, 0> kTvData = {};

// SR15 bit 1: fetch as counted; bit 5: doubled; bit 6: quadrupled
constexpr UCHAR kFetchAsCounted = 0x02;
constexpr UCHAR kFetchDoubled = 0x20;
constexpr UCHAR kFetchQuadrupled = 0x40;
constexpr ULONG kFetchDefault = 256;
constexpr UCHAR kTvFirstFamilyNone = 0; // CR4E connector nibbles of the first standard family
constexpr UCHAR kTvFirstFamilyOther = 7;

// Step 1: the TV controller's fetch count from the current mode's width and depth.
void SetTvFetch(CBIOS_CONTEXT* context, int iga, ULONG width, ULONG bitsPerPixel) {
    // Adding 1 to the depth lets 15 bits count as two bytes while 8, 16, 24 and 32 still give 1,
    // 2, 3 and 4. The count is in 8-byte units: 1024 pixels at 32 bits give 1024 x 4 / 8 = 512.
    ULONG count = width * ((bitsPerPixel + 1) / 8) / 8;
    const UCHAR mode = CbiosReadSR(context, CBIOS_D_SR_IGA1_FETCH_MODE);
    if (!(mode & kFetchAsCounted)) {
        // If the counted bit is clear, the doubled bit is tested before the quadrupled one and
        // wins when both are set. With neither, the computed count is dropped for the fixed 256.
        count = (mode & kFetchDoubled) ? count * 2 : (mode & kFetchQuadrupled) ? count * 4 : kFetchDefault;
    }
    // A count of 512 becomes 260, or 0x104: the low byte 0x04 goes to the main register and the 1
    // above it to two high bits, placed at bits 2 and 3 for IGA2 and at bits 0 and 1 for IGA1.
    // Only ten bits are kept, so a value above 1023 would lose its top.
    const ULONG value = count / 2 + 4;
    if (iga == 1) {
        CbiosWriteCR(context, CBIOS_D_CR_IGA2_FETCH, static_cast<UCHAR>(value));
        CbiosModifyCR(context, CBIOS_D_CR_IGA2_FETCH_OFFSET_HIGH, 0x0C, static_cast<UCHAR>((value >> 8 & 3) << 2));
    } else {
        CbiosWriteSR(context, CBIOS_D_SR_IGA1_FETCH, static_cast<UCHAR>(value));
        CbiosModifySR(context, CBIOS_D_SR_IGA1_FETCH_HIGH, 0x03, static_cast<UCHAR>(value >> 8 & 3));
    }
}

// The data block for the encoder kind, the TV selection and the timing index, or null.
const CBIOS_D_TV_ITEM* FindTvData(CBIOS_CONTEXT* context, ULONG timingIndex, bool firstFamily) {
    for (const TvDataKey& key : kTvData) {
        if (key.encoderKind != context->ulBackEndDWord || key.selection != context->bDevicePower[7]) {
            continue;
        }
        // A timing index of 0 cannot match, because 0 ends the list. CbiosProgramTvEncoder_D
        // relies on this when it has no index for the current mode.
        for (const TvDataEntry* e = key.entries; e && e->timingIndex != 0; ++e) {
            if (e->timingIndex == timingIndex) {
                return firstFamily ? e->firstFamily : e->secondFamily;
            }
        }
    }
    return nullptr;
}

} // namespace

// The fetch count is written before the capability query, so a failed query still leaves the new
// count in the registers. If the current mode can't be read, the fetch count is skipped and the
// timing index stays 0.
void CbiosProgramTvEncoder_D(CBIOS_CONTEXT* context, int iga) {
    // The current mode and the capability query both come through the calling view; the gate does not record
    // it for every call, and without it nothing can be programmed.
    VIEW_EXTENSION* view = context->pCallingView;
    if (iga < 0 || !view) {
        return;
    }
    // 1, 2: the fetch count and the TV timing index of the current mode.
    ULONG width = 0;
    ULONG bitsPerPixel = 0;
    USHORT modeNumber = 0;
    ULONG timingIndex = 0;
    const UCHAR connector = CbiosReadState_D(context, CBIOS_D_STATE_TV_CONNECTOR) & 0x0F;
    const bool firstFamily = connector == kTvFirstFamilyNone || connector == kTvFirstFamilyOther;
    if (QueryCurrentBiosMode(view, &width, &bitsPerPixel, &modeNumber)) {
        SetTvFetch(context, iga, width, bitsPerPixel);
        if (const CBIOS_D_MODE_ROW* row = CbiosFindMode_D(modeNumber)) {
            // One mode code holds a timing index for both families, bits 4 to 7 for the first and
            // bits 0 to 3 for the second. Code 0x53 gives 5 or 3.
            timingIndex = firstFamily ? row->wModeCode >> 4 & 0x0F : row->wModeCode & 0x0F;
        }
    }
    // 3: the encoder's capabilities through the call gate.
    CBIOS_REG_PACKET query{};
    query.Eax = 0x4F14;
    query.Ebx = 0x0000;
    // Two things must hold: the gate accepted the call, and the low 16 bits of the returned EAX
    // report success. The upper half of EAX is ignored.
    if (CallCbios(view, &query) != 0 || (query.Eax & 0xFFFF) != CBIOS_SUCCESS) {
        return;
    }
    // 4: the register data for the encoder kind, the selection and the timing index. None ships for an external
    // encoder reached through empty hooks, so no key matches and the programming ends without an encoder write.
    if (const CBIOS_D_TV_ITEM* block = FindTvData(context, timingIndex, firstFamily)) {
        CbiosApplyTvData_D(context, iga, block, firstFamily, CbiosTvCapsOfAnswer_D(query), timingIndex);
    }
}

// ---------------------------------------------------------------- TV encoder data blocks
namespace {

constexpr ULONG kTwoDisplayCapability = 0x08000000; // EBX bit 27 of the capability answer
constexpr UCHAR kEncoderComposite = 17;             // bit 3 set for composite output
constexpr UCHAR kEncoderOutputKind = 7;             // takes the IGA2 part's last byte on some encoder kinds
constexpr ULONG kFirstEncoderBlock = 48;            // encoder registers 0 to 47
constexpr ULONG kSecondEncoderBlock = 27;           // encoder registers 74 to 100
constexpr UCHAR kSecondEncoderFirst = 74;
constexpr ULONG kIga1Registers = 13; // CR00-CR07, CR09, CR10, CR12, CR15, CR16
constexpr UCHAR kIga1RegisterIndexes[kIga1Registers] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                        0x07, 0x09, 0x10, 0x12, 0x15, 0x16};
constexpr ULONG kIga2Registers = 16; // CR80-CR8F
constexpr UCHAR kPortNibble = 0xF0;  // CR96, CR97, CR9B bits 4-7: the IGA of a port
constexpr UCHAR kPortOnIga2 = 0x10;

// A block's bytes, read only inside their count.
struct TV_BYTES {
    const UCHAR* p;
    ULONG size;
    bool Has(ULONG at) const { return p && at < size; }
    // Returns 0 past the end, which looks the same as a stored 0. Code that must tell them apart
    // asks Has first, while WritePairs uses it to read an empty item as a count of zero.
    UCHAR At(ULONG at) const { return Has(at) ? p[at] : 0; }
};

const CBIOS_D_TV_ITEM* FindItem(const CBIOS_D_TV_ITEM* block, UCHAR key) {
    // The list has no length, so it must end with CBIOS_D_TV_ITEM_END. The first item with the key
    // wins, and a null block simply yields null.
    for (const CBIOS_D_TV_ITEM* item = block; item && item->bKey != CBIOS_D_TV_ITEM_END; ++item) {
        if (item->bKey == key) {
            return item;
        }
    }
    return nullptr;
}

// A list item: a count byte and that many {register, value} pairs into the encoder.
void WritePairs(CBIOS_CONTEXT* context, const CBIOS_D_TV_ITEM* item) {
    if (!item) {
        return;
    }
    const TV_BYTES bytes{item->pData, item->ulBytes};
    const ULONG count = bytes.At(0);
    // Testing for the value byte, the later of the two, prevents a cut-off pair from being half
    // written. With a count of 3 but only 6 bytes, the pairs at 1-2 and 3-4 are written and the
    // third stops the loop, since byte 6 does not exist.
    for (ULONG k = 0; k < count && bytes.Has(2 + 2 * k); ++k) {
        (void)CbiosEncoderWrite_D(context, bytes.At(1 + 2 * k), bytes.At(2 + 2 * k));
    }
}

bool KindWritesOutputKind(ULONG kind) {
    return kind == 1 || kind == 2 || kind == 7 || kind == 8 || kind == 13;
}

// Encoder register 14, written last, by the encoder kind and the TV output type (CR4D).
UCHAR EncoderControlFor(ULONG kind, UCHAR output) {
    // The whole output byte is compared, not its single bits. 8 and 32 share one result, whereas a
    // combination such as 9 matches no case and gives 0.
    const bool eight = output == 8 || output == 32;
    if (kind == 2 || kind == 7 || kind == 8 || kind == 13) {
        return output == 1 ? 7 : output == 2 ? 9 : output == 3 ? 1 : eight ? 8 : 0;
    }
    if (kind == 14 || kind == 15) {
        return output == 1 ? 0x37 : output == 2 ? 0x0F : output == 3 ? 0x07 : eight ? 0x38 : 0;
    }
    return 0;
}

// The register block: the encoder's registers, then the CRTC part of the IGA that shows the TV.
void WriteRegisterBlock(CBIOS_CONTEXT* context, int iga, const CBIOS_D_TV_ITEM* item, const CBIOS_D_TV_CAPS& caps) {
    // The block is laid out as bytes 0 to 47 for encoder registers 0 to 47, 48 to 74 for registers
    // 74 to 100, byte 75 for the length of the IGA1 part, then that part and the IGA2 part. A
    // short block ends the writing where its bytes end.
    const TV_BYTES bytes{item->pData, item->ulBytes};
    for (ULONG r = 0; r < kFirstEncoderBlock && bytes.Has(r); ++r) {
        // Register 14 is held back because CbiosApplyTvData_D writes it after everything else,
        // with a value worked out from the encoder kind and output.
        if (r != kEncoderControl) {
            (void)CbiosEncoderWrite_D(context, static_cast<UCHAR>(r), bytes.At(r));
        }
    }
    for (ULONG k = 0; k < kSecondEncoderBlock && bytes.Has(kFirstEncoderBlock + k); ++k) {
        (void)CbiosEncoderWrite_D(context, static_cast<UCHAR>(kSecondEncoderFirst + k),
                                  bytes.At(kFirstEncoderBlock + k));
    }
    const ULONG iga1At = kFirstEncoderBlock + kSecondEncoderBlock; // the IGA1 part's length byte
    if (!bytes.Has(iga1At)) {
        return;
    }
    const ULONG iga1Length = bytes.At(iga1At);
    const ULONG kind = context->ulBackEndDWord;
    if (iga == 1) {
        // IGA2 part, behind the IGA1 part: CR80-CR8F, two bytes not used, CR6C, encoder register 7.
        const ULONG at = iga1At + 1 + iga1Length;
        for (ULONG k = 0; k < kIga2Registers && bytes.Has(at + k); ++k) {
            CbiosWriteCR(context, static_cast<UCHAR>(0x80 + k), bytes.At(at + k));
        }
        if (bytes.Has(at + kIga2Registers + 2)) {
            CbiosWriteCR(context, CBIOS_D_CR_TV_PATH, bytes.At(at + kIga2Registers + 2));
        }
        if (KindWritesOutputKind(kind) && bytes.Has(at + kIga2Registers + 3)) {
            (void)CbiosEncoderWrite_D(context, kEncoderOutputKind, bytes.At(at + kIga2Registers + 3));
        }
        CbiosModifyCR(context, CBIOS_D_CR_PORT0_SELECT, kPortNibble, kPortOnIga2);
        // A second port is moved to IGA2 only if the capability answer names one, and the
        // two-display capability decides which of the two selects it is.
        if (caps.bSecondPort) {
            CbiosModifyCR(context, caps.bTwoDisplays ? CBIOS_D_CR_PORT2_SELECT : CBIOS_D_CR_PORT1_SELECT, kPortNibble,
                          kPortOnIga2);
        }
        return;
    }
    // IGA1 part (its own length bounds it): the CRTC timing with CR11 bit 7 and CR47 bit 0 released around it,
    // CR33 bit 5, CR47 bits 7, 6 and 3 (encoder kind 14), two bytes not used, CR6C.
    const ULONG first = iga1At + 1;
    // Both limits are needed: the length byte keeps a short IGA1 part from running into the IGA2
    // bytes, and Has keeps a wrong length from reading beyond the item.
    auto inPart = [&](ULONG k) { return k < iga1Length && bytes.Has(first + k); };
    // On VGA, CR11 bit 7 write-protects CR00 to CR07, so without this the timing writes to those
    // registers would be largely ignored. CR11 itself is not in the index list, so the loop cannot
    // put the protection back halfway.
    CbiosModifyCR(context, CR_11_VERTICAL_RETRACE_END, CBIOS_CR11_PROTECT, 0);
    CbiosModifyCR(context, CBIOS_D_CR_IGA1_EXTENDED_LOCK, CBIOS_D_CR47_TIMING_LOCKED, 0);
    for (ULONG k = 0; k < kIga1Registers && inPart(k); ++k) {
        CbiosWriteCR(context, kIga1RegisterIndexes[k], bytes.At(first + k));
    }
    if (inPart(kIga1Registers)) {
        CbiosModifyCR(context, CBIOS_D_CR_IGA1_HORIZONTAL_OVERFLOW, 0x20, bytes.At(first + kIga1Registers));
    }
    if (kind == 14 && inPart(kIga1Registers + 1)) {
        CbiosModifyCR(context, CBIOS_D_CR_IGA1_EXTENDED_LOCK, 0xC8, bytes.At(first + kIga1Registers + 1));
    }
    // Both locks are set again without looking at their earlier state, so the IGA1 timing ends up
    // locked even if it was open on entry.
    CbiosModifyCR(context, CBIOS_D_CR_IGA1_EXTENDED_LOCK, CBIOS_D_CR47_TIMING_LOCKED, CBIOS_D_CR47_TIMING_LOCKED);
    CbiosModifyCR(context, CR_11_VERTICAL_RETRACE_END, CBIOS_CR11_PROTECT, CBIOS_CR11_PROTECT);
    // Offsets 13 and 14 hold the CR33 and CR47 bytes and 15 and 16 are skipped, which puts the
    // path byte at offset 17. It is written only if the part is at least 18 bytes long.
    if (inPart(kIga1Registers + 4)) {
        CbiosWriteCR(context, CBIOS_D_CR_TV_PATH, bytes.At(first + kIga1Registers + 4));
    }
    CbiosModifyCR(context, CBIOS_D_CR_PORT0_SELECT, kPortNibble, 0);
}

} // namespace

CBIOS_D_TV_CAPS CbiosTvCapsOfAnswer_D(const CBIOS_REG_PACKET& answer) {
    // The port number sits in bits 8 to 15 of ECX: 0x0B00 gives 11, one of the four values that
    // mean a second port.
    const ULONG port = (answer.Ecx >> 8) & 0xFF;
    return {(answer.Ebx & kTwoDisplayCapability) != 0, port == 8 || port == 11 || port == 13 || port == 14};
}

UCHAR CbiosTvPortFixRegister_D(const CBIOS_CONTEXT* context, ULONG timingIndex) {
    constexpr ULONG kKindPortTwo = 14, kKindPortZero = 15, kFixSetting = 2, kFixState = 2;
    constexpr UCHAR kFixFlags = 0x30; // flag bits 4 and 5 (kind 14)
    const ULONG kind = context->ulBackEndDWord;
    if (context->ulPciDeviceId != CBIOS_D_TV_PORT_FIX_DEVICE_ID || timingIndex != CBIOS_D_TV_PORT_FIX_TIMING_INDEX ||
        (kind != kKindPortTwo && kind != kKindPortZero)) {
        return 0;
    }
    // The two state words are joined as a high and a low part, so 0 and 2 give 2 and pass, while 1
    // and 2 give 258 and fail. A return of 0 means no port select is to be written.
    const ULONG state = context->ulTvEncoderState[0] << 8 | context->ulTvEncoderState[1];
    if (context->ulTvEncoderSetting != kFixSetting || state != kFixState) {
        return 0;
    }
    if (kind == kKindPortTwo) {
        return (context->bTvEncoderFlags & kFixFlags) ? CBIOS_D_CR_PORT2_SELECT : 0;
    }
    return CBIOS_D_CR_PORT0_SELECT;
}

// Items missing from the block only skip their own steps; the TV path and encoder register 14 are
// still written. A null context or block, or an IGA other than 0 or 1, ends the call before any
// write.
void CbiosApplyTvData_D(CBIOS_CONTEXT* context, int iga, const CBIOS_D_TV_ITEM* block, bool firstFamily,
                        const CBIOS_D_TV_CAPS& caps, ULONG timingIndex) {
    if (!context || !block || iga < 0 || iga > 1) {
        return;
    }
    // 5. The register block.
    if (const CBIOS_D_TV_ITEM* registers = FindItem(block, CBIOS_D_TV_ITEM_REGISTERS)) {
        WriteRegisterBlock(context, iga, registers, caps);
    }
    // 6. Composite output on the first standard family, then the connector list of the highest CR4D bit 2-5.
    const UCHAR output = CbiosReadState_D(context, CBIOS_D_STATE_TV_OUTPUT);
    if ((output & 0x01) && firstFamily && (CbiosReadState_D(context, CBIOS_D_STATE_TV_OPTIONS) & 0x80)) {
        if (const CBIOS_D_TV_ITEM* composite = FindItem(block, CBIOS_D_TV_ITEM_COMPOSITE)) {
            const UCHAR value = CbiosEncoderRead_D(context, kEncoderComposite);
            (void)CbiosEncoderWrite_D(context, kEncoderComposite, static_cast<UCHAR>(value | 0x08));
            WritePairs(context, composite);
        }
    }
    // Only the highest set bit counts. An output of 0x14 has bits 4 and 2 set, so the list with
    // key CBIOS_D_TV_ITEM_FIRST_CONNECTOR + 2 is written and bit 2 is ignored. If the block lacks
    // that list, WritePairs gets null and does nothing.
    for (int bit = 5; bit >= 2; --bit) {
        if (output & (1u << bit)) {
            WritePairs(context, FindItem(block, static_cast<UCHAR>(CBIOS_D_TV_ITEM_FIRST_CONNECTOR + bit - 2)));
            break;
        }
    }
    // 7. The TV path on; on the one chip that needs it, the TV's port select names the IGA (the whole register).
    CbiosModifyCR(context, CBIOS_D_CR_TV_PATH, 0x01, 0x01);
    if (const UCHAR port = CbiosTvPortFixRegister_D(context, timingIndex)) {
        // IGA 1 gives 0x10 and IGA 0 gives 0. Because this is a plain write, it also clears the
        // low nibble, unlike the masked port writes in WriteRegisterBlock.
        CbiosWriteCR(context, port, static_cast<UCHAR>(iga << 4));
    }
    // 8. Encoder register 14 last; IGA2 then drops CR79 bit 0.
    (void)CbiosEncoderWrite_D(context, kEncoderControl, EncoderControlFor(context->ulBackEndDWord, output));
    if (iga == 1) {
        CbiosModifyCR(context, CBIOS_D_CR_IGA2_SCALE_CONTROL, 0x01, 0);
    }
}

// The selection is stored before programming because FindTvData compares it with the data keys. It
// is kept even when the TV is not active, and in that case the encoder is left alone.
void CbiosSelectTv_D(CBIOS_CONTEXT* context, UCHAR selection) {
    context->bDevicePower[7] = selection;
    const int iga = CbiosTvIga_D(context);
    if (iga >= 0 && (CbiosReadState_D(context, CBIOS_D_STATE_DEVICES) & CBIOS_D_TV)) {
        CbiosProgramTvEncoder_D(context, iga);
    }
}

// ---------------------------------------------------------------- device switching and display power
void CbiosSwitchDevices_D(CBIOS_CONTEXT* context, UCHAR devices, UCHAR state) {
    // State 0 means on, and any other value means off; the different off levels are not told apart
    // here.
    const bool on = state == 0;
    if (devices & CBIOS_D_CRT) {
        CbiosModifyCR(context, CBIOS_D_CR_CRT_POWER, kCrtOff, on ? 0 : kCrtOff);
    }
    if (devices & CBIOS_D_PANEL) {
        if (on) {
            CbiosPanelPowerOn_D(context);
            // This must follow the power-on call: if the bit were already set,
            // CbiosPanelSequence_D would take the panel as powered and return without its delays.
            // It also sets the bit for kinds that return before the sequence.
            CbiosModifyCR(context, CBIOS_D_CR_IGA_ROUTING, kPanelPowered, kPanelPowered);
        } else {
            const UCHAR saved = CbiosReadState_D(context, CBIOS_D_STATE_DEVICES) & 0x3F;
            // With the device bits cleared, CbiosPanelPowerOff_D takes its sequenced route instead
            // of the short one, except for kinds 2 and 3. The saved bits are put back right after,
            // since the panel remains part of the configuration.
            CbiosWriteState_D(context, CBIOS_D_STATE_DEVICES, 0x3F, 0);
            CbiosPanelPowerOff_D(context);
            CbiosWriteState_D(context, CBIOS_D_STATE_DEVICES, 0x3F, saved);
            CbiosModifyCR(context, CBIOS_D_CR_IGA_ROUTING, kPanelPowered, 0);
        }
    }
    if (devices & CBIOS_D_TV) {
        if (on) {
            CbiosTvOn_D(context);
        } else {
            CbiosTvOff_D(context);
        }
    }
    if (devices & CBIOS_D_DVI) {
        // Turning DVI on also runs the panel power-on, but turning it off only closes the port and
        // leaves panel power as it is.
        if (on) {
            CbiosPanelPowerOn_D(context);
        }
        CbiosModifySR(context, CBIOS_D_SR_PORT01_ENABLE, kDviEnable, on ? kDviEnable : 0);
    }
    CbiosWriteState_D(context, CBIOS_D_STATE_POWER, 0x04, on ? 0x04 : 0);
}

// The order mirrors itself: going on, the screen is enabled before the devices, and going off, the
// devices go down before the screen is blanked. State bit 3 records the off condition, which
// SenseEncoder later reads.
void CbiosSetDisplayPower_D(CBIOS_CONTEXT* context, UCHAR state) {
    if (state == 0) {
        CbiosModifySR(context, SR_01_CLOCKING_MODE, kScreenOff, 0);
        CbiosWriteState_D(context, CBIOS_D_STATE_POWER, 0x08, 0);
    } else {
        CbiosWriteState_D(context, CBIOS_D_STATE_POWER, 0x08, 0x08);
    }
    const UCHAR devices = CbiosReadState_D(context, CBIOS_D_STATE_DEVICES) & CBIOS_D_DEVICE_MASK;
    // The sync register is touched only when the CRT is the sole active device. Any other
    // combination leaves it as it was.
    if (devices == CBIOS_D_CRT) {
        CbiosModifySR(context, CBIOS_D_SR_CRT_SYNC, 0xF0, state == 0 ? 0xF0 : 0x30);
    }
    CbiosSwitchDevices_D(context, devices, state);
    if (state != 0) {
        CbiosModifySR(context, SR_01_CLOCKING_MODE, kScreenOff, kScreenOff);
    }
}

// ---------------------------------------------------------------- sensing
namespace {

// Encoder sense: the connector mask, 0 when nothing is found.
UCHAR SenseEncoder(CBIOS_CONTEXT* context) {
    const UCHAR saved = CbiosEncoderRead_D(context, kEncoderControl);
    // Quiet means the display is powered down or the TV is not active, so the encoder control may
    // be stepped through 0, 0x80 and 0. Otherwise the control is set to 0x40 for the probe.
    const bool quiet = (CbiosReadState_D(context, CBIOS_D_STATE_POWER) & 0x08) != 0 ||
                       (CbiosReadState_D(context, CBIOS_D_STATE_DEVICES) & CBIOS_D_TV) == 0;
    UCHAR status = 0;
    if (quiet) {
        for (UCHAR value : {UCHAR{0}, UCHAR{0x80}, UCHAR{0}}) {
            if (!CbiosEncoderWrite_D(context, kEncoderControl, value)) {
                return 0;
            }
        }
        status = CbiosEncoderRead_D(context, kEncoderStatus);
    } else {
        (void)CbiosEncoderWrite_D(context, kEncoderControl, 0x40);
        // The status is read ten times and only the last reading is used.
        for (int i = 0; i < 10; ++i) {
            status = CbiosEncoderRead_D(context, kEncoderStatus);
        }
    }
    (void)CbiosEncoderWrite_D(context, kEncoderControl, saved);
    if (status == 0x0F) {
        return 0;
    }
    // A clear status bit means a detected load. Status 0x07 gives 0x01, 0x0E gives 0x0C and 0x0D
    // gives 0x02. Bit 1 is looked at only when bit 0 is set, and bit 2 is ignored, so 0x0B gives 0
    // and counts as nothing found.
    UCHAR mask = (status & 0x08) ? 0 : 0x01;
    if ((status & 0x01) == 0) {
        mask |= 0x0C;
    } else if ((status & 0x02) == 0) {
        mask |= 0x02;
    }
    return mask;
}

// Code 2 is the fallback, so it stands for 1024 as well as for unlisted widths such as 720 or 0.
// Height matters only at 1280, where 768 gives 3 and any other height 4.
ULONG SizeCode(ULONG width, ULONG height) {
    switch (width) {
        case 640:
            return 0;
        case 800:
            return 1;
        case 1280:
            return height == 768 ? 3 : 4;
        case 1400:
            return 5;
        case 1600:
            return 6;
        default:
            return 2;
    }
}

// The largest size an EDID names, from its established, first standard and detailed timings.
void LargestEdidSize(const UCHAR* edid, ULONG& width, ULONG& height) {
    const UCHAR est1 = edid[35];
    const UCHAR est2 = edid[36];
    // The tests run from the largest size down, so the first hit is the largest established
    // timing. Bits 6 and 7 of the second byte also mean 800 by 600, which is what the test above
    // 63 catches once bits 0 to 4 are ruled out.
    if (est2 & 0x01) {
        width = 1280, height = 1024;
    } else if (est2 & 0x1E) {
        width = 1024, height = 768;
    } else if ((est1 & 0x03) || est2 > 63) {
        width = 800, height = 600;
    } else if (est1 & 0xC0) {
        width = 720, height = 400;
    } else if (est1 & 0x3C) {
        width = 640, height = 480;
    } else {
        width = 0, height = 0;
    }
    const auto consider = [&](ULONG w, ULONG h) {
        // A candidate must be no smaller in both directions, so 1600 by 900 does not replace 1280
        // by 1024.
        if (w >= width && h >= height) {
            width = w, height = h;
        }
    };
    // A standard timing stores its width as width / 8 - 31: byte 0x81 gives (129 + 31) x 8 = 1280.
    // The top two bits of the next byte pick the ratio, so 2 selects 4/5 and a height of 1024. The
    // unused filler 01 01 works out as 256 by 160 and loses to any established size.
    const ULONG stdWidth = (ULONG{edid[38]} + 31) * 8;
    static constexpr std::array<std::array<ULONG, 2>, 4> kAspect = {{{10, 16}, {3, 4}, {4, 5}, {9, 16}}};
    const auto& aspect = kAspect[edid[39] >> 6];
    consider(stdWidth, stdWidth * aspect[0] / aspect[1]);
    for (ULONG d = 0; d < 4; ++d) {
        const UCHAR* block = edid + 54 + d * 18;
        // Two zero bytes at the start mean the 18-byte block is a descriptor such as a name or
        // serial, not a timing, and its other bytes must not be read as sizes.
        if (block[0] == 0 && block[1] == 0) {
            continue;
        }
        // The sizes are 12 bits wide, with the high four in the upper nibble of a shared byte:
        // 0x00 in byte 2 and 0x50 in byte 4 give 0x500, or 1280.
        consider(ULONG(block[4] >> 4) << 8 | block[2], ULONG(block[7] >> 4) << 8 | block[5]);
    }
}

} // namespace

ULONG CbiosSense_D(CBIOS_CONTEXT* context) {
    ULONG found = 0;
    std::array<UCHAR, kEdidBytes> edid{};

    // CRT: an EDID answer, else the DAC comparator.
    const UCHAR crtPower = CbiosReadCR(context, CBIOS_D_CR_CRT_POWER);
    // The power-off bits are among those cleared, so the DAC is on while the CRT is probed. The
    // saved value goes back once both ways of detection are done.
    CbiosWriteCR(context, CBIOS_D_CR_CRT_POWER, crtPower & 0x0F);
    if (CbiosReadEdid_D(context, CBIOS_D_CRT, edid.data(), kEdidBytes)) {
        found |= CBIOS_D_CRT;
    } else {
        CbiosModifySR(context, CBIOS_D_SR_PLL_LATCH, kDacSenseBit, kDacSenseBit);
        // Reading the port address that writes the miscellaneous register returns VGA input status
        // 0, whose bit 4 is the sense result. The comparator has to be enabled first and is
        // switched off again afterwards.
        if (CbiosPortRead(context, CBIOS_PORT_MISC_WRITE) & 0x10) {
            found |= CBIOS_D_CRT;
        }
        CbiosModifySR(context, CBIOS_D_SR_PLL_LATCH, kDacSenseBit, 0);
    }
    CbiosWriteCR(context, CBIOS_D_CR_CRT_POWER, crtPower);

    // The panel is not probed: a nonzero kind in the stored state is enough to report it.
    if (PanelKind(context) != 0) {
        found |= CBIOS_D_PANEL;
    }
    if ((CbiosReadState_D(context, CBIOS_D_STATE_TV_CONNECTOR) & 0x40) && SenseEncoder(context) != 0) {
        found |= CBIOS_D_TV;
    }

    // DVI: a digital EDID; its largest size becomes the second panel code. The buffer is cleared first, so
    // that a hook that answers without data reads as an analogue sink.
    edid.fill(0);
    if (CbiosReadEdid_D(context, CBIOS_D_DVI, edid.data(), kEdidBytes) && (edid[20] & 0x80)) {
        found |= CBIOS_D_DVI;
        ULONG width = 0;
        ULONG height = 0;
        LargestEdidSize(edid.data(), width, height);
        // Sensing thus changes stored state as well as reporting: 1280 by 1024 gives code 4 and
        // puts 0x40 in the upper nibble. If no digital sink answers, the earlier code stays.
        CbiosWriteState_D(context, CBIOS_D_STATE_PANEL_SIZE, 0xF0, static_cast<UCHAR>(SizeCode(width, height) << 4));
    }
    return found;
}

// ---------------------------------------------------------------- clocks
ULONG CbiosComputePllDividers_D(ULONG target) {
    // Tries every divider set for a target in Hz and keeps the closest: output = reference x (n +
    // 2) / ((m + 2) << p). The result packs three register bytes, the first in the low byte, and 0
    // means no set came within half a percent.
    static constexpr std::array<double, 4> kLoopC = {2, 12, 17.2, 26};
    static constexpr std::array<double, 4> kLoopF = {600, 340, 240, 170};
    const double t = target;
    double bestError = 1.0;
    ULONG bestN = 1024, bestM = 4, bestP = 5, bestK = 4;
    LONG bestL = -1;
    ULONG result = 0;
    for (ULONG n = 0; n < 1024; ++n) {
        for (ULONG m = 0; m < 4; ++m) {
            // The limits of 110 and 600 MHz are multiplied by m + 2 instead of dividing the clock,
            // which keeps the test exact. It needs 64 bits, since 1025 x 14318180 is about 14.7
            // billion.
            const uint64_t scaled = uint64_t{n + 2} * kReferenceHz; // VCO x (M + 2)
            if (scaled > uint64_t{600000000} * (m + 2) || scaled < uint64_t{110000000} * (m + 2)) {
                continue;
            }
            for (ULONG p = 0; p < 5; ++p) {
                const double out = double(scaled / ((m + 2) << p));
                for (ULONG l = 0; l < 4; ++l) {
                    for (ULONG k = 0; k < 4; ++k) {
                        // A loop filter setting counts only if this figure reaches 0.7, and the
                        // figure falls as n grows. Even the strongest pair, 26 with 600, passes
                        // only up to n = 142, so larger n can give no result.
                        if (std::sqrt(kLoopC[l] * kLoopF[k] * 2.46e-10 / (n + 2)) * 4300 < 0.7) {
                            continue;
                        }
                        if (!(t - 0.005 * t < out && out < t + 0.005 * t)) {
                            continue;
                        }
                        const double error = std::fabs(out / t - 1);
                        if (error > bestError) {
                            continue;
                        }
                        if (error < bestError) {
                            // A closer match resets k and l to values any setting can beat, so the
                            // test below accepts this one. On equal errors the earlier dividers
                            // stay, since a later set has a larger n, m or p.
                            bestN = n, bestM = m, bestP = p, bestK = 4, bestL = -1;
                            bestError = error;
                        }
                        // Within one divider set this favours a higher l with a k no larger. The
                        // filter figure grows with l and shrinks with k, so the search settles on
                        // l = 3 and k = 0.
                        if (n <= bestN && m <= bestM && p <= bestP && k <= bestK && LONG(l) >= bestL) {
                            bestK = k, bestL = LONG(l);
                            const ULONG byte0 = n & 0xFF;
                            // From the top, this byte holds the low bit of l, two bits of k, three
                            // bits of p and the top two bits of n. The high bit of l goes to bit 7
                            // of the third byte, above m.
                            const ULONG byte1 = (l & 1) << 7 | n >> 8 | p << 2 | k << 5;
                            const ULONG byte2 = (l & 2) << 6 | m;
                            result = byte2 << 16 | byte1 << 8 | byte0;
                        }
                    }
                }
            }
        }
    }
    return result;
}

bool CbiosProgramPll_D(CBIOS_CONTEXT* context, ULONG pll, const UCHAR bytes[3]) {
    const UCHAR first = PllFirstRegister(pll);
    if (first == 0) {
        return false;
    }
    const bool running = (CbiosReadCR(context, CR_17_CRTC_MODE_CONTROL) & kCrtcRun) != 0;
    // The CRTC is stopped while the dividers are half written. For the engine PLL it is stopped
    // and started regardless of its earlier state, so that call ends with the CRTC running; for
    // the others it resumes only if it was running.
    if (pll == CBIOS_D_PLL_ENGINE || running) {
        CbiosModifyCR(context, CR_17_CRTC_MODE_CONTROL, kCrtcRun, 0);
    }
    for (UCHAR i = 0; i < 3; ++i) {
        CbiosWriteSR(context, static_cast<UCHAR>(first + i), bytes[i]);
    }
    if (pll == CBIOS_D_PLL_ENGINE || running) {
        CbiosModifyCR(context, CR_17_CRTC_MODE_CONTROL, kCrtcRun, kCrtcRun);
    }
    PulseSr40(context, 0x01);
    if (pll == CBIOS_D_PLL_IGA1) {
        // The register is written back with the value just read, so no setting changes. This is
        // done only for the IGA1 clock.
        CbiosPortWrite(context, CBIOS_PORT_MISC_WRITE, CbiosPortRead(context, CBIOS_PORT_MISC_READ));
    }
    return true;
}

ULONG CbiosReadPll_D(CBIOS_CONTEXT* context, ULONG pll) {
    const UCHAR first = PllFirstRegister(pll);
    if (first == 0) {
        return 0;
    }
    const ULONG r0 = CbiosReadSR(context, first);
    const ULONG r1 = CbiosReadSR(context, static_cast<UCHAR>(first + 1));
    const ULONG r2 = CbiosReadSR(context, static_cast<UCHAR>(first + 2));
    const uint64_t n = r0 | (r1 & 0x03) << 8;
    const ULONG p = (r1 >> 2) & 0x07;
    const ULONG m = r2 & 0x7F;
    // Inverts the packing of CbiosComputePllDividers_D and ignores the filter bits. Bytes 0x8A,
    // 0x04, 0x03 give n = 138, p = 1 and m = 3, so 140 x 14318180 / (5 << 1) = 200454520 Hz. The
    // product is taken in 64 bits because it can exceed 32, and the + 2 rules out a zero divisor.
    return static_cast<ULONG>((n + 2) * kReferenceHz / (uint64_t{m + 2} << p));
}

// ---------------------------------------------------------------- POST
namespace {
// Order matters here: CR32 first gets bit 0 set and is later written whole as 0. The routing value
// 0x41 leaves the panel-powered bit clear, so CbiosPanelSequence_D starts out regarding the panel
// as off.
constexpr CBIOS_D_REG kPostTable[] = {
    {1, 0xFF, CBIOS_D_SR_CRT_IGA, 0x08},
    {1, 0xFF, 0x17, 0x1F},
    {1, 0xFF, 0x18, 0x0E},
    {1, 0xFF, 0x1A, 0x82},
    {1, 0xFF, 0x1F, 0x00},
    {1, 0xFF, 0x20, 0x40},
    {1, 0xFF, 0x21, 0x40},
    {1, 0xFF, 0x22, 0x1F},
    {1, 0xFF, 0x41, 0x40},
    {1, 0xFF, 0x42, 0x10},
    {1, 0xFF, 0x50, 0x1F},
    {0, 0xFF, 0x30, 0x0C},
    {0, 0xFF, 0x41, 0x80},
    {0, 0xFF, 0x42, 0x80},
    {0, 0xFF, 0x9D, 0x80},
    {0, 0xFF, 0x9E, 0x80},
    {0, 0xFF, 0x37, 0x14},
    {1, 0xFF, 0x19, 0x7F},
    {1, 0xFF, CBIOS_D_SR_CRT_SYNC, 0xF0},
    {1, 0xFF, 0x2E, 0xFB},
    {1, 0xFF, 0x3F, 0xFF},
    {1, 0xFF, 0x36, 0x31},
    {0, 0xFF, 0x34, 0x00},
    {0, 0xFF, 0x48, 0x00},
    {0, 0xFF, 0x62, 0x00},
    {0, 0xFF, 0x63, 0x00},
    {0, 0xFF, 0x64, 0x00},
    {0, 0xFF, 0xA3, 0x00},
    {0, 0xFF, CBIOS_D_CR_IGA2_FETCH_OFFSET_HIGH, 0x00},
    {0, 0xFF, CBIOS_D_CR_IGA_ROUTING, 0x41},
    {0, 0xFF, CBIOS_D_CR_PANEL_CONTROL, 0x00},
    {1, 0xFF, 0x2B, 0x02},
    {1, 0xFF, 0x51, 0xF5},
    {0, 0x01, 0x32, 0x01},
    {0, 0x20, 0x88, 0x20},
    {1, 0xFF, CBIOS_D_SR_PLL_LATCH, 0x00},
    {0, 0xFF, 0x40, 0x00},
    {0, 0xFF, 0x43, 0x90},
    {1, 0xFF, 0x3E, 0x00},
    {0, 0xFF, CBIOS_D_CR_ACTIVE_DEVICES, 0x01},
    {0, 0xFF, CBIOS_D_CR_DISPLAY_POWER, 0x44},
    {0, 0xFF, CBIOS_D_CR_DISPLAY_KINDS, 0x00},
    {0, 0xFF, CBIOS_D_CR_PANEL_SIZE, 0x22},
    {0, 0xFF, CBIOS_D_CR_TV_OPTIONS, 0x00},
    {0, 0xFF, CBIOS_D_CR_TV_CAPABILITY, 0x00},
    {0, 0xFF, CBIOS_D_CR_TV_OUTPUT, 0x00},
    {0, 0xFF, CBIOS_D_CR_TV_CONNECTOR, 0x10},
    {0, 0xFF, 0x32, 0x00},
    {0, 0xFF, CBIOS_D_CR_IGA1_HORIZONTAL_OVERFLOW, 0x00},
    {1, 0xFF, CBIOS_D_SR_FIRMWARE_SCRATCH_3, 0x40},
    {1, 0xFF, CBIOS_D_SR_MEMORY_SIZE, 0x04},
    {1, 0xFF, CBIOS_D_SR_IGA1_REFRESH, 0x00},
    {1, 0xFF, 0x49, 0x00},
    {1, 0xFF, CBIOS_D_SR_IGA2_PLL, 0x00},
    {0, 0xFF, CBIOS_D_CR_IGA2_MODE, 0x00},
    {0, 0xFF, CBIOS_D_CR_FIRMWARE_SCRATCH, 0x08},
    {CBIOS_D_CLASS_END, 0, 0, 0},
};
// Catches an entry lost or added by accident. A deliberate change must update the 56, and the
// extra one is the terminator that CbiosLoadRegTable_D stops at.
static_assert(std::size(kPostTable) == 56 + 1);
constexpr UCHAR kPostEnginePll[3] = {0x8A, 0x04, 0x03}; // 200 454 520 Hz
} // namespace

// Without a context or a mapped register base nothing is touched, and the caller is not told.
void CbiosPost_D(CBIOS_CONTEXT* context) {
    if (!context || !context->pMmioBase) {
        return;
    }
    CbiosPortWrite(context, 0x3C3, 0x01); // VGA enable
    // On VGA, bit 0 places the CRTC and input status 1 at their colour addresses and bit 1 lets
    // the CPU reach display memory. The other bits are kept.
    CbiosPortWrite(context, CBIOS_PORT_MISC_WRITE, CbiosPortRead(context, CBIOS_PORT_MISC_READ) | 0x03);
    CbiosWriteSR(context, CBIOS_D_SR_EXTENDED_UNLOCK, CBIOS_D_SR10_UNLOCKED); // extended registers unlocked
    // The table must come after the unlock, since it writes extended registers, and before the
    // engine clock, because it zeroes the latch register that CbiosProgramPll_D then pulses.
    CbiosLoadRegTable_D(context, kPostTable);
    (void)CbiosProgramPll_D(context, CBIOS_D_PLL_ENGINE, kPostEnginePll);
}
