// INT 10h handlers of back-ends A, B and C that rest on the context, the mode tables and the clock slots.
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_modes.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_services.h"

namespace {

USHORT Cx(const CBIOS_REG_PACKET* p) {
    return static_cast<USHORT>(p->Ecx & 0xFFFF);
}
UCHAR Bh(const CBIOS_REG_PACKET* p) {
    return static_cast<UCHAR>((p->Ebx >> 8) & 0xFF);
}

// Keeps the low ten bits of CX, so a number passed with the linear frame buffer flag still
// matches: 0x4118 looks up 0x118.
constexpr ULONG kModeNumberMask = 0x3FF;

// Device bits of the device indexes of 0x4F92.
constexpr USHORT kPowerDeviceBits[CBIOS_DEVICE_INDEXES] = {0x01, 0x20, 0x02, 0x40, 0x10, 0x04, 0x08};

// Highest power state 0x4F92 accepts (0 on, 1 standby, 2 suspend, 4 off).
constexpr UCHAR kMaxPowerState = 4;

// The mode row of a VBE number taken from CX, or false.
bool ModeRowOfCx(CBIOS_CONTEXT* context, const CBIOS_REG_PACKET* packet, ULONG* row) {
    // The look-up takes its key by pointer, so the masked number needs a local of its own. The row
    // is written only on success, so callers must test the result before they use it.
    USHORT vbe = static_cast<USHORT>(packet->Ecx & kModeNumberMask);
    return CbiosLookupMode(context, &vbe, nullptr, row, CBIOS_LOOKUP_BY_VBE) != 0;
}

// The row of the mode in CR41, for the 0x4F06 handlers.
bool CurrentModeRow(CBIOS_CONTEXT* context, ULONG* row) {
    UCHAR number = 0;
    // A CR41 value below the first mode number arrives here as the default mode number, so such a
    // register still leads to a row if the table holds the default.
    CbiosReadModeNumber(context, &number);
    return CbiosLookupMode(context, nullptr, &number, row, CBIOS_LOOKUP_BY_NUMBER) != 0;
}

// Runs the back-end's 0x4F80 row on both display controllers and reports a failure of either.
void SetBothModesWith(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, const CBIOS_INT10_ROUTING& routing) {
    // The row is looked up on each call rather than calling a handler by name, so a handler
    // replaced in the routing table takes effect here too.
    const CBIOS_INT10_ROW* row = CbiosFindInt10Row(routing, CBIOS_FN_SET_IGA_MODE, 0);
    bool failed = false;
    // The handler runs on a copy, so the caller's registers survive both passes and only EAX is
    // written back at the end.
    CBIOS_REG_PACKET copy = *packet;
    for (ULONG iga = 0; iga < 2; ++iga) {
        // EAX is preset for each pass. A missing row, or a handler that leaves EAX alone,
        // therefore counts as done, and the first pass's result can't leak into the second.
        copy.Eax = CBIOS_EAX_DONE;
        copy.Ebx = iga;
        // Controller 0 uses the caller's ECX and EDX. Controller 1's mode comes in EDI and ESI and
        // is moved to the registers that the 0x4F80 handler reads, the same pairing that
        // CbiosFnGetModes returns.
        if (iga == 1) {
            copy.Ecx = packet->Edi;
            copy.Edx = packet->Esi;
        }
        if (row && row->Handler) {
            row->Handler(context, &copy);
        }
        // A failure on controller 0 is remembered but does not stop the pass for controller 1.
        failed = failed || copy.Eax == CBIOS_EAX_FAILED;
    }
    packet->Eax = failed ? CBIOS_EAX_FAILED : CBIOS_EAX_DONE;
}

// Refresh enumeration of 0x4F88 and 0x0201: the rate at cursor EDX, and the next cursor.
bool RefreshAt(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, UCHAR* rate) {
    const USHORT vbe = static_cast<USHORT>(packet->Ecx & kModeNumberMask);
    const ULONG cursor = packet->Edx;
    // EAX says done even when the cursor has no rate. The caller sees the end from EDX = 0 and
    // from its rate register, which keeps its old value.
    packet->Eax = CBIOS_EAX_DONE;
    if (!CbiosGetModeRefresh(context, vbe, cursor, rate)) {
        packet->Edx = 0;
        return false;
    }
    UCHAR next = 0;
    // Looks one rate ahead so that the last rate already returns cursor 0. With three rates,
    // cursors 0, 1 and 2 answer 1, 2 and 0. The first test keeps cursor + 1 from wrapping round to
    // the first rate.
    packet->Edx = (cursor != 0xFFFFFFFFu && CbiosGetModeRefresh(context, vbe, cursor + 1, &next)) ? cursor + 1 : 0;
    return true;
}

} // namespace

// Records mode 0x03 in CR41 before the text mode is set. The packet is not touched, so EAX carries
// no outcome from here.
void CbiosFnSetTextMode(CBIOS_CONTEXT* context, CBIOS_REG_PACKET*) {
    CbiosWriteModeNumber(context, 0x03);
    CbiosSetTextMode(context);
}

void CbiosFnGetCurrentMode(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    UCHAR number = 0;
    CbiosReadModeNumber(context, &number);
    USHORT vbe = 0;
    if (CbiosLookupMode(context, &vbe, &number, nullptr, CBIOS_LOOKUP_BY_NUMBER)) {
        // Bit 14 is the VBE linear frame buffer flag: mode 0x118 is reported as 0x4118.
        packet->Ebx = ULONG{vbe} | 0x4000;
        packet->Eax = CBIOS_EAX_DONE;
    } else {
        packet->Eax = CBIOS_EAX_FAILED;
        // On failure EBX carries the internal number that matched no row, after any replacement by
        // the default.
        packet->Ebx = number;
    }
}

void CbiosFnSetScanLine(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    ULONG row = 0;
    if (!CurrentModeRow(context, &row)) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    // EAX must be set before the call: CbiosSetScanLine changes AH to 0x02 when the pitch is too
    // large, and setting it afterwards would hide that.
    packet->Eax = CBIOS_EAX_DONE;
    CbiosSetScanLine(context, packet, row);
}

void CbiosFnGetScanLine(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    ULONG row = 0;
    if (!CurrentModeRow(context, &row)) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    packet->Eax = CBIOS_EAX_DONE;
    CbiosGetScanLine(context, packet, row);
}

// Follows the same steps as the other two scan-line handlers: find the row of the mode in CR41,
// fail if there is none, then let the mode layer fill the registers.
void CbiosFnGetMaxScanLine(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    ULONG row = 0;
    if (!CurrentModeRow(context, &row)) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    packet->Eax = CBIOS_EAX_DONE;
    CbiosGetMaxScanLine(context, packet, row);
}

// The three variants differ only in the routing table, which decides whose 0x4F80 handler runs
// twice.
void CbiosFnSetBothModes(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    SetBothModesWith(context, packet, g_CbiosRoutingA);
}

void CbiosFnSetBothModes_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    SetBothModesWith(context, packet, g_CbiosRoutingB);
}

void CbiosFnSetBothModes_C(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    SetBothModesWith(context, packet, g_CbiosRoutingC);
}

void CbiosFnGetModes(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const CBIOS_MODE_ENTRY* table = context->pModeTable;
    // A missing table counts as zero rows, so the range check below rejects it before anything is
    // read through the pointer.
    const ULONG count = table ? context->ulModeCount : 0;
    const ULONG row0 = context->ulIgaModeRow[0];
    const ULONG row1 = context->ulIgaModeRow[1];
    // Both controllers need a valid row. If either is out of range the call fails and no size is
    // reported for the other.
    if (row0 >= count || row1 >= count) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    // Width goes in the high word and height in the low word: 1024 x 768 gives 0x04000300.
    auto size = [](const CBIOS_MODE_ENTRY& m) { return ULONG{m.Width} << 16 | m.Height; };
    auto depthAndRate = [](const CBIOS_MODE_ENTRY& m, UCHAR refresh) {
        // The rate is given in hundredths, 60 as 6000. Being a UCHAR it gives at most 25500, so it
        // can't run into the field at bit 16.
        return ULONG(m.BitsPerPixel & 0x0F) << 16 | ULONG{refresh} * 100;
    };
    packet->Ecx = size(table[row0]);
    packet->Edx = depthAndRate(table[row0], context->bIgaRefresh[0]);
    packet->Edi = size(table[row1]);
    packet->Esi = depthAndRate(table[row1], context->bIgaRefresh[1]);
    packet->Eax = CBIOS_EAX_DONE;
}

void CbiosFnGetRefresh(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    UCHAR rate = 0;
    if (RefreshAt(context, packet, &rate)) {
        // This call reports the rate times 100 in EBX, while CbiosOemGetRefresh reports the plain
        // rate in EDI. The cursor handling is the same.
        packet->Ebx = ULONG{rate} * 100;
    }
}

void CbiosOemGetRefresh(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    UCHAR rate = 0;
    if (RefreshAt(context, packet, &rate)) {
        packet->Edi = rate;
    }
}

void CbiosFnGetDevices(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    // A digital output whose EDID was not found is reported as the HDMI port that shares its connector.
    for (USHORT& word : context->wIgaDevices) {
        // A word that shares any bit with the devices whose EDID was found stays as it is.
        if (word & context->wEdidDevices) {
            continue;
        }
        // The comparisons are for the whole word, so a controller that drives several devices is
        // not translated. The new value is stored in the context and outlasts this call; a
        // repeated call finds 0x2000 and leaves it.
        if (word == 0x10) {
            word = 0x2000;
        } else if (word == 0x20) {
            word = 0x1000;
        } else if (word == 0x400) {
            word = 0x200;
        }
    }
    CbiosFnGetDevices_B(context, packet);
}

void CbiosFnGetDevices_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    // Bit 7 (0x80) is masked out of both device words before they are returned.
    packet->Ecx = context->wIgaDevices[0] & 0xFF7Fu;
    packet->Edx = context->wIgaDevices[1] & 0xFF7Fu;
    packet->Eax = CBIOS_EAX_DONE;
}

void CbiosFnDevicePowerCaps(CBIOS_CONTEXT*, CBIOS_REG_PACKET* packet) {
    // BH holds the supported states as bits: 0x07 is standby, suspend and off together, 0x04 is
    // off alone. The whole of ECX is compared here, not just CX.
    packet->Ebx = (packet->Ecx == 5 || packet->Ecx == 6) ? 0x0410 : 0x0710;
    packet->Eax = CBIOS_EAX_DONE;
}

void CbiosFnSetDevicePower(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const UCHAR state = Bh(packet);
    const USHORT index = Cx(packet);
    // Both checks come before any write, and the index check also guards the read of
    // kPowerDeviceBits.
    if (state > kMaxPowerState || index >= CBIOS_DEVICE_INDEXES) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    packet->Eax = CBIOS_EAX_DONE;
    const USHORT device = kPowerDeviceBits[index];
    // A device that is not on controller 0 is taken to be on controller 1, even when neither word
    // has its bit. Index 1 is device 0x20, for example.
    const ULONG iga = (device & context->wIgaDevices[0]) ? 0 : 1;
    // The controller's screen is blanked around the power change and turned on again afterwards,
    // whatever the new state is.
    CbiosIgaScreenOff(context, iga);
    context->bDevicePower[index] = state;
    CbiosSetDevicePowerState(context, state, device, iga);
    CbiosIgaScreenOn(context, iga);
}

void CbiosFnGetDevicePower(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const USHORT index = Cx(packet);
    if (index >= sizeof(context->bDevicePower)) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    // Answers the state last stored in the context, not one read from the device. It goes in BH,
    // where the set call takes it: state 4 gives 0x0400.
    packet->Ebx = ULONG{context->bDevicePower[index]} << 8;
    packet->Eax = CBIOS_EAX_DONE;
}

void CbiosOemSetClock(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    (void)CbiosCallSetClock(context, packet->Edi, packet->Ecx, 0);
    // The result of the clock call is dropped, so EAX does not tell whether the clock changed.
    packet->Eax = CBIOS_EAX_DONE;
}

// The clock is read straight into the packet's EDI.
void CbiosOemGetClock(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    (void)CbiosCallGetClock(context, &packet->Edi, packet->Ecx);
    packet->Eax = CBIOS_EAX_DONE;
}

void CbiosOemEnumModes(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const ULONG count = context->pModeTable ? context->ulModeCount : 0;
    if (count == 0) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    const ULONG cursor = packet->Edx;
    // A cursor past the end is clamped to the last row. With three rows, cursors 0, 1 and 2 answer
    // next cursors 1, 2 and 0, and cursor 9 gives row 2 and 0. The empty table was rejected above,
    // so count - 1 can't wrap.
    const ULONG row = cursor < count ? cursor : count - 1;
    packet->Ecx = context->pModeTable[row].VbeMode;
    packet->Edx = row == count - 1 ? 0 : cursor + 1;
    packet->Eax = CBIOS_EAX_DONE;
}

void CbiosOemGetModeInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    ULONG row = 0;
    if (!ModeRowOfCx(context, packet, &row)) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    // The table pointer needs no check here, since the look-up succeeds only with a table present.
    const CBIOS_MODE_ENTRY& mode = context->pModeTable[row];
    // Flags bits 2 and 3 choose the model: 0x04 gives 1 and so 3, 0x08 gives 2 and so 4, and
    // neither or both give 6.
    const ULONG modelBits = (mode.Flags >> 2) & 0x3;
    const ULONG model = modelBits == 1 ? 3 : modelBits == 2 ? 4 : 6;
    packet->Edi = ULONG{mode.Width} << 16 | mode.Height;
    // Uses BitsPerPixel2, the depth field that can hold 15 as well as 16.
    packet->Esi = model << 16 | mode.BitsPerPixel2;
    packet->Eax = CBIOS_EAX_DONE;
}

void CbiosOemLinkControl(CBIOS_CONTEXT*, CBIOS_REG_PACKET* packet) {
    (void)(packet->Edx & 0xFF); // back-ends A and C only look at DL
}

void CbiosOemLinkControl_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    // Only the low four bits of ECX select the action. Values above 2 do nothing, and no case
    // writes EAX.
    switch (packet->Ecx & 0x0F) {
        case 0:
            CbiosLinkControlOn_B(context);
            break;
        case 1:
            CbiosLinkControlOff_B(context, static_cast<UCHAR>(packet->Ebx & 0x0F));
            break;
        case 2:
            packet->Ecx = CbiosLinkControlState_B(context);
            break;
        default:
            break;
    }
}

void CbiosOemNotSupported(CBIOS_CONTEXT*, CBIOS_REG_PACKET* packet) {
    packet->Eax = CBIOS_EAX_UNSUPPORTED;
}

void CbiosOemRefused(CBIOS_CONTEXT*, CBIOS_REG_PACKET* packet) {
    packet->Eax = CBIOS_EAX_FAILED;
}
