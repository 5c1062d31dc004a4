// The device word the emulated BIOS keeps in CR6B/CR6C, the IGA device setting of 0x4F90, the adapter information
// and per-device scratch registers of the OEM function, display enable and disable per display controller, the
// display-controller blank wait and the small output-path presets.
#include "miniport/cbios/cbios_devices.h"

#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_rom.h"
#include "miniport/cbios/cbios_services.h"

namespace {

// The registers (shared/vga_indices.h): CR6B/CR6C the device word; CRC7 the memory size; CRC9 the ROM's output
// options byte; CR71 bit 1 output enable, bit 5 output blank; CR33 bit 2 follows the controller's vertical blank;
// SR32 the DVI links' power (low nibble DVI, high nibble DVI2); SR19 bit 5 the TV and second CRT DACs powered down
// (changed only while CRC3 bit 7 is set); SR01 the screen-off bit; CR4 bank's 0x82 the chip revision.
constexpr UCHAR kDualViewBit = 0x80;
constexpr UCHAR kRomByteDefault = 0x44;
constexpr UCHAR kBlankStatusBit = 0x04;
// Reads allowed per phase. CbiosWaitIgaBlank runs three phases, so a controller that never blanks
// costs at most 0x300000 reads and cannot hang the caller.
constexpr ULONG kBlankPolls = 0x100000;
constexpr UCHAR kDevicesScreenOffBit = 0x20;

// The dual-view combinations of CR6B: the two display controllers' devices.
struct DEVICE_SPLIT {
    // The whole CR6B byte with the dual-view bit included, compared for equality.
    UCHAR Code;
    UCHAR Iga1;
    UCHAR Iga2;
};
// The union of device bits does not tell which controller drives which device, so this table
// settles it: 0x83 holds devices 0x02 and 0x01, and its row gives 0x02 to the first controller and
// 0x01 to the second.
constexpr DEVICE_SPLIT kSplits[] = {
    {0x83, 0x02, 0x01}, {0x85, 0x01, 0x04}, {0x86, 0x02, 0x04}, {0x88, 0x03, 0x04}, {0x89, 0x01, 0x08},
    {0x8A, 0x02, 0x08}, {0x91, 0x10, 0x01}, {0x92, 0x02, 0x10}, {0x94, 0x10, 0x04}, {0x98, 0x10, 0x08},
    {0xA2, 0x02, 0x20}, {0xA3, 0x03, 0x20}, {0xA4, 0x20, 0x04}, {0xA5, 0x21, 0x04}, {0xA8, 0x20, 0x08},
    {0xB0, 0x20, 0x10}, {0xC1, 0x01, 0x40}, {0xC2, 0x02, 0x40}, {0xE0, 0x20, 0x40},
};

// Identification words of OEM 0x0000, in the CR bank that SR2A = 0x04 selects.
constexpr CBIOS_REG_FIELD kIdHighWord[] = {{CBIOS_CLASS_CR_BANK4, 0xFF, CR4_82_REVISION, 0},
                                           {CBIOS_CLASS_CR_BANK4, 0xFF, CR4_83_IDENTIFICATION_3, 0},
                                           {CBIOS_REG_FIELD_END, 0, 0, 0}};
constexpr CBIOS_REG_FIELD kIdLowWord[] = {{CBIOS_CLASS_CR_BANK4, 0xFF, CR4_81_IDENTIFICATION_1, 0},
                                          {CBIOS_CLASS_CR_BANK4, 0xFF, CR4_80_IDENTIFICATION_0, 0},
                                          {CBIOS_REG_FIELD_END, 0, 0, 0}};
constexpr ULONG kCapabilitiesWithoutRom = 0x88B00020u;
constexpr ULONG kAdapterInfoValid = 0x80000000u;
constexpr ULONG kNoPanelWordA = 0x7EFD;
constexpr ULONG kNoPanelWordB = 0x04FD;
constexpr ULONG kPanelWord = 0x00F7;

// Per-device scratch registers of OEM 0x0001.
struct DEVICE_SCRATCH {
    USHORT Device;
    UCHAR Register;
};
// Devices are matched by equality, not by bit, so a mask that combines two devices, such as
// 0x0030, finds no row.
constexpr DEVICE_SCRATCH kScratch[] = {{0x0001, 0xA6}, {0x0010, 0xAF}, {0x0020, 0xA8},
                                       {0x0040, 0xAD}, {0x0200, 0xCA}, {0x0400, 0xCC}};
constexpr USHORT kScratchDeviceNotOnB = 0x0200;

using DevicesReadRegFn = UCHAR (*)(CBIOS_CONTEXT*, UCHAR, UCHAR);
using DevicesWriteRegFn = void (*)(CBIOS_CONTEXT*, UCHAR, UCHAR, UCHAR, UCHAR);

// The register accessor is a parameter, so that one body serves A and C with CbiosReadReg and B
// with CbiosReadReg_B. CR6B = 0x10 with CR6C = 0x02 gives 0x0210.
USHORT ReadDeviceWordWith(CBIOS_CONTEXT* context, DevicesReadRegFn read) {
    return static_cast<USHORT>(read(context, CBIOS_CLASS_CR, CR_6B_DEVICES) |
                               read(context, CBIOS_CLASS_CR, CR_6C_DEVICES_HIGH) << 8);
}

// This is not a plain query: it also writes the registers back. Devices held in CR6C are dropped,
// as only the low byte is split and CR6C is then cleared.
void SplitDeviceWordWith(CBIOS_CONTEXT* context, UCHAR* devices, DevicesReadRegFn read, DevicesWriteRegFn write) {
    const UCHAR low = static_cast<UCHAR>(ReadDeviceWordWith(context, read) & 0xFF);
    // This default stands for a single view, and also for a dual-view byte that has no row in
    // kSplits: the first controller gets all seven device bits and the second gets none.
    UCHAR iga1 = static_cast<UCHAR>(low & 0x7F);
    UCHAR iga2 = 0;
    if (low & kDualViewBit) {
        for (const DEVICE_SPLIT& split : kSplits) {
            if (split.Code == low) {
                iga1 = split.Iga1;
                iga2 = split.Iga2;
                break;
            }
        }
    }
    if (devices) {
        devices[0] = iga1;
        devices[1] = iga2;
    }
    // With a low byte of 0xA3 the row gives 0x03 and 0x20, and 0x03 | 0x20 | 0x80 writes 0xA3
    // again. The final 0 keeps no old bits of the register.
    write(context, CBIOS_CLASS_CR, CR_6B_DEVICES, static_cast<UCHAR>(iga1 | iga2 | (low & kDualViewBit)), 0);
    write(context, CBIOS_CLASS_CR, CR_6C_DEVICES_HIGH, 0, 0);
}

// Fills the reply registers of the adapter information. The back-ends differ only in the two
// arguments: the word reported when there is no panel, and the memory size in 64 KB units.
void AdapterInfoWith(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, ULONG noPanelWord, ULONG memoryUnits) {
    packet->Eax = CBIOS_EAX_DONE;
    packet->Ebx = context->pRomParams ? context->pRomParams->Capabilities : kCapabilitiesWithoutRom;
    packet->Edi = CbiosReadRegField(context, kIdHighWord) << 16 | CbiosReadRegField(context, kIdLowWord);
    packet->Esi = kAdapterInfoValid | (context->bNoPanel ? noPanelWord : kPanelWord) << 16;
    // Both callers pass a USHORT, so the sum stays in the low 16 bits and never carries into the
    // panel word. On A with a panel and memory code 7, 16 << 7 is 0x800 units and ESI becomes
    // 0x80F70800.
    packet->Esi += memoryUnits;
}

// EAX reports done whether or not the device has a register. An unknown device, or 0x0200 when
// hasDevice200 is false, writes nothing and comes back with EDI = 0.
void SetDeviceRegisterWith(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, bool hasDevice200) {
    packet->Eax = CBIOS_EAX_DONE;
    const USHORT device = static_cast<USHORT>(packet->Ecx & 0xFFFF);
    for (const DEVICE_SCRATCH& scratch : kScratch) {
        if (scratch.Device != device || (!hasDevice200 && device == kScratchDeviceNotOnB)) {
            continue;
        }
        CbiosWriteCR(context, scratch.Register, static_cast<UCHAR>(packet->Edi & 0xFF));
        // The register is read back, so EDI returns what it now holds instead of echoing the
        // request.
        packet->Edi = CbiosReadCR(context, scratch.Register);
        return;
    }
    packet->Edi = 0;
}

// CR71 of one display controller: output enable kept, blank set (off) or cleared (on).
void SetOutputBlank(CBIOS_CONTEXT* context, ULONG iga, bool off) {
    // Controller 1 needs its own register set selected around the access. The first set must be
    // selected again before returning, because the callers go on to registers such as SR01 that
    // they expect to reach there.
    if (iga == 1) {
        CbiosSelectIga2Regs(context);
    }
    // The last argument is the mask of bits to keep: 0xDD leaves all but bits 1 and 5. Bit 1 is
    // written as 1 both ways, so blanking does not disable the output; an old value of 0x02
    // becomes 0x22 for off.
    CbiosWriteReg(context, CBIOS_CLASS_CR, CR_71_OUTPUT_CONTROL, off ? 0x22 : 0x02, 0xDD);
    if (iga == 1) {
        CbiosSelectIga1Regs(context);
    }
}

// A bounded wait for CR33 bit 2 to read `set`.
void WaitBlankBit(CBIOS_CONTEXT* context, bool set) {
    // When the polls run out the function simply returns, and the caller gets no sign that the bit
    // never changed.
    for (ULONG i = 0; i < kBlankPolls; ++i) {
        if (((CbiosReadCR(context, CR_33_STREAMS_STATUS) & kBlankStatusBit) != 0) == set) {
            return;
        }
    }
}

// The devices that share the one power-down bit, SR19 bit 5. Switching any of them on or off moves
// that bit for the whole group.
constexpr USHORT kTvLikeDevices = CBIOS_DEV_TV | CBIOS_DEV_HDTV | CBIOS_DEV_CRT2;

} // namespace

// ---------------------------------------------------------------- the device word

USHORT CbiosReadDeviceWord(CBIOS_CONTEXT* context) {
    return ReadDeviceWordWith(context, CbiosReadReg);
}

USHORT CbiosReadDeviceWord_B(CBIOS_CONTEXT* context) {
    return ReadDeviceWordWith(context, CbiosReadReg_B);
}

void CbiosSplitDeviceWord(CBIOS_CONTEXT* context, UCHAR* devices) {
    SplitDeviceWordWith(context, devices, CbiosReadReg, CbiosWriteReg);
}

void CbiosSplitDeviceWord_B(CBIOS_CONTEXT* context, UCHAR* devices) {
    SplitDeviceWordWith(context, devices, CbiosReadReg_B, CbiosWriteReg_B);
}

// Takes its input from the context, so wIgaDevices must be set first. Devices 0x02 and 0x01 give
// 0x83, while 0x02 and 0 give 0x02. Only the union is stored, not which controller had which
// device.
void CbiosWriteDeviceWord(CBIOS_CONTEXT* context) {
    USHORT iga1 = context->wIgaDevices[0];
    const USHORT iga2 = context->wIgaDevices[1];
    if (iga1 != 0 && iga2 != 0) {
        iga1 = static_cast<USHORT>(iga1 | kDualViewBit);
    }
    const USHORT word = static_cast<USHORT>(iga1 | iga2);
    CbiosWriteCR(context, CR_6B_DEVICES, static_cast<UCHAR>(word & 0xFF));
    CbiosWriteCR(context, CR_6C_DEVICES_HIGH, static_cast<UCHAR>(word >> 8));
}

void CbiosFnSetDevices(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    packet->Eax = CBIOS_EAX_DONE;
    // Both words are replaced on each call, so a zero in CX or DX takes all devices from that
    // controller.
    context->wIgaDevices[0] = static_cast<USHORT>(packet->Ecx & 0xFFFF);
    context->wIgaDevices[1] = static_cast<USHORT>(packet->Edx & 0xFFFF);
    CbiosWriteDeviceWord(context);
}

// ---------------------------------------------------------------- OEM 0x0000 and 0x0001

void CbiosGetAdapterInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    AdapterInfoWith(context, packet, kNoPanelWordA, CbiosGetMemorySize64K(context));
}

void CbiosGetAdapterInfo_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    AdapterInfoWith(context, packet, kNoPanelWordB, CbiosGetMemorySize64K_B(context));
}

void CbiosSetDeviceRegister(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    SetDeviceRegisterWith(context, packet, true);
}

void CbiosSetDeviceRegister_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    SetDeviceRegisterWith(context, packet, false);
}

// ---------------------------------------------------------------- memory size

USHORT CbiosGetMemorySize64K(CBIOS_CONTEXT* context) {
    // A and C: CRC7 holds n for 2^n MB, that is 16 << n units of 64 KB.
    return static_cast<USHORT>(16u << (CbiosReadCR(context, CR_C7_MEMORY_SIZE) & 0x0F));
}

USHORT CbiosGetMemorySize64K_B(CBIOS_CONTEXT* context) {
    // B: codes 0 to 3 for 32 to 256 MB.
    return static_cast<USHORT>(0x200u << (CbiosReadCR(context, CR_C7_MEMORY_SIZE) & 0x03));
}

ULONG CbiosGetMemoryMB(CBIOS_CONTEXT* context) {
    // The size comes from the context, not from CRC7, and the shift drops any part of a megabyte.
    return context->ulVideoMemorySize >> 20;
}

// ---------------------------------------------------------------- display enable and disable

void CbiosFnDevicesOn(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    packet->Eax = CBIOS_EAX_DONE;
    CbiosDevicesOn(context, packet->Ecx & 0xFFFF, packet->Ebx & 0xFF);
}

void CbiosFnDevicesOff(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    packet->Eax = CBIOS_EAX_DONE;
    CbiosDevicesOff(context, packet->Ecx & 0xFFFF, packet->Ebx & 0xFF);
}

// Link and DAC power come first and the unblanking after them, so the picture is released onto
// powered outputs. The dispatcher follows, and the screen-off bit is cleared last.
void CbiosDevicesOn(CBIOS_CONTEXT* context, ULONG devices, ULONG iga) {
    if (devices & CBIOS_DEV_DVI) {
        // A keep mask of 0xFF ORs the new bits in: the low nibble is set and the DVI2 nibble stays
        // as it was.
        CbiosWriteReg(context, CBIOS_CLASS_SR, SR_32_FIRMWARE_SCRATCH, 0x0F, 0xFF);
    }
    if (devices & CBIOS_DEV_DVI2) {
        CbiosWriteReg(context, CBIOS_CLASS_SR, SR_32_FIRMWARE_SCRATCH, 0xF0, 0xFF);
    }
    if (devices & kTvLikeDevices) {
        // CbiosModifySR takes the mask of bits to change, the reverse of the keep mask of
        // CbiosWriteReg. Mixing up the two would alter the other seven bits.
        CbiosModifySR(context, SR_19_DAC_POWER_DOWN, 0x20, 0x00);
    }
    // Only a CRT waits for the blank, so that its output switches outside the visible picture.
    // Other devices skip the delay.
    if (devices & CBIOS_DEV_CRT) {
        (void)CbiosWaitIgaBlank(context, iga);
    }
    SetOutputBlank(context, iga, false);
    CbiosSetDevicesPower(context, devices, CBIOS_POWER_ON, iga);
    // SR01 is touched for the first controller only; the second relies on its CR71 blank bit.
    if (iga == 0) {
        CbiosModifySR(context, SR_01_CLOCKING_MODE, kDevicesScreenOffBit, 0);
    }
}

// Runs the steps in the same order as CbiosDevicesOn, not in reverse, with each bit set the
// opposite way.
void CbiosDevicesOff(CBIOS_CONTEXT* context, ULONG devices, ULONG iga) {
    if (devices & CBIOS_DEV_DVI) {
        // Here the keep mask is 0xF0 with a value of 0: only the DVI nibble is cleared, and a
        // running DVI2 link keeps its power.
        CbiosWriteReg(context, CBIOS_CLASS_SR, SR_32_FIRMWARE_SCRATCH, 0x00, 0xF0);
    }
    if (devices & CBIOS_DEV_DVI2) {
        CbiosWriteReg(context, CBIOS_CLASS_SR, SR_32_FIRMWARE_SCRATCH, 0x00, 0x0F);
    }
    if (devices & kTvLikeDevices) {
        CbiosModifySR(context, SR_19_DAC_POWER_DOWN, 0x20, 0x20);
    }
    if (devices & CBIOS_DEV_CRT) {
        (void)CbiosWaitIgaBlank(context, iga);
    }
    SetOutputBlank(context, iga, true);
    CbiosSetDevicesPower(context, devices, CBIOS_POWER_OFF, iga);
    if (iga == 0) {
        CbiosModifySR(context, SR_01_CLOCKING_MODE, kDevicesScreenOffBit, kDevicesScreenOffBit);
    }
}

// Blanks through CR71 alone, with no blank wait and no change to device power or to SR01.
void CbiosIgaScreenOff(CBIOS_CONTEXT* context, ULONG iga) {
    // The register writes move the CR index. It is saved here and put back at the end, so that
    // code which had already selected a register can still use it.
    const UCHAR index = CbiosPortRead(context, CBIOS_PORT_CR_INDEX);
    SetOutputBlank(context, iga, true);
    CbiosPortWrite(context, CBIOS_PORT_CR_INDEX, index);
}

void CbiosIgaScreenOn(CBIOS_CONTEXT* context, ULONG iga) {
    const UCHAR index = CbiosPortRead(context, CBIOS_PORT_CR_INDEX);
    SetOutputBlank(context, iga, false);
    CbiosPortWrite(context, CBIOS_PORT_CR_INDEX, index);
}

// Leaves the first controller's registers selected, whichever controller was waited for.
ULONG CbiosWaitIgaBlank(CBIOS_CONTEXT* context, ULONG iga) {
    if (iga == 1) {
        CbiosSelectIga2Regs(context);
    }
    // A whole blank from its start: set, then clear, then set again; each phase bounded.
    WaitBlankBit(context, true);
    // A call that lands in the middle of a blank passes the first phase at once. This phase lets
    // that blank end, so the third one catches the start of a full blank and not the tail of the
    // current one.
    WaitBlankBit(context, false);
    WaitBlankBit(context, true);
    if (iga == 1) {
        CbiosSelectIga1Regs(context);
    }
    // The result is 1 even when a phase ran out of polls, so it does not prove that a blank was
    // seen.
    return 1;
}

// ---------------------------------------------------------------- small helpers

void CbiosLoadRomCrC9(CBIOS_CONTEXT* context) {
    const UCHAR value = context->pRomParams ? context->pRomParams->OutputOptionsLow() : kRomByteDefault;
    CbiosWriteCR(context, CR_C9_OUTPUT_OPTIONS, value);
}

ULONG CbiosIsChipRevisionZero(CBIOS_CONTEXT* context) {
    return CbiosReadReg(context, CBIOS_CLASS_CR_BANK4, CR4_82_REVISION) == 0 ? 1 : 0;
}

void CbiosSetSr19Bit5(CBIOS_CONTEXT* context, ULONG value) {
    if (!(CbiosReadCR(context, CR_C3_OUTPUT_BLANK) & 0x80)) {
        return;
    }
    // A set bit means powered down, which is why a request of 1 writes 0.
    CbiosModifySR(context, SR_19_DAC_POWER_DOWN, 0x20, value == 1 ? 0x00 : 0x20);
}

// ---------------------------------------------------------------- output-path presets

void CbiosSetTvPath1(CBIOS_CONTEXT* context, ULONG on) {
    // Any nonzero argument becomes 0xFF, so ANDing it with a field's bits yields the field fully
    // set or fully clear.
    const UCHAR v = on ? 0xFF : 0x00;
    // Each row gives the class, the bits to keep, the register index and the new bits. 0xF3 keeps
    // everything except the 0x0C written beside it, so a changed field needs both values changed
    // together.
    const CBIOS_REG_ENTRY table[] = {
        {CBIOS_CLASS_CR, 0xF3, 0xF0, static_cast<UCHAR>(v & 0x0C)},
        {CBIOS_CLASS_CR, 0xF3, 0xF2, static_cast<UCHAR>(v & 0x0C)},
        {CBIOS_CLASS_CR, 0xFD, 0xF7, static_cast<UCHAR>(v & 0x02)},
    };
    (void)CbiosLoadRegTable(context, table, 3);
}

// Works on the same three registers as CbiosSetTvPath1 but on other bits (0x10 against 0x0C, 0x04
// against 0x02), so either preset can change without disturbing the other.
void CbiosSetTvPath2(CBIOS_CONTEXT* context, ULONG on) {
    const UCHAR v = on ? 0xFF : 0x00;
    const CBIOS_REG_ENTRY table[] = {
        {CBIOS_CLASS_CR, 0xEF, 0xF0, static_cast<UCHAR>(v & 0x10)},
        {CBIOS_CLASS_CR, 0xEF, 0xF2, static_cast<UCHAR>(v & 0x10)},
        {CBIOS_CLASS_CR, 0xFB, 0xF7, static_cast<UCHAR>(v & 0x04)},
    };
    (void)CbiosLoadRegTable(context, table, 3);
}

void CbiosSetDotClockHalf(CBIOS_CONTEXT* context, ULONG on) {
    if (on) {
        // Sets SR01 bit 3, the VGA dot clock divider, and clears only the scan-doubling bit 7 of
        // CR09. A CR09 of 0xCF becomes 0x4F, with its scan line count kept.
        const CBIOS_REG_ENTRY table[] = {{CBIOS_CLASS_SR, 0xF7, SR_01_CLOCKING_MODE, 0x08},
                                         {CBIOS_CLASS_CR, 0x7F, CR_09_MAXIMUM_SCAN_LINE, 0x00}};
        (void)CbiosLoadRegTable(context, table, 2);
    } else {
        // Switching back clears more of CR09: the mask 0x60 keeps only bits 5 and 6, so the scan
        // line count in the low five bits also goes to 0, and 0xCF becomes 0x40.
        const CBIOS_REG_ENTRY table[] = {{CBIOS_CLASS_SR, 0xF7, SR_01_CLOCKING_MODE, 0x00},
                                         {CBIOS_CLASS_CR, 0x60, CR_09_MAXIMUM_SCAN_LINE, 0x00}};
        (void)CbiosLoadRegTable(context, table, 2);
    }
}

void CbiosSetLineDouble(CBIOS_CONTEXT* context, ULONG on) {
    const UCHAR v = on ? 0xFF : 0x00;
    // Row order matters: the CR09 write must stay between the two SR26 writes, which set the low
    // nibble to 0x0E for it and then to 0. The nibble ends at 0 whatever it held before the call.
    const CBIOS_REG_ENTRY table[] = {
        {CBIOS_CLASS_SR, 0xEF, 0x0B, static_cast<UCHAR>(v & 0x10)},
        {CBIOS_CLASS_SR, 0xF0, SR_26_CRTC_SELECT, 0x0E},
        {CBIOS_CLASS_CR, 0x7F, CR_09_MAXIMUM_SCAN_LINE, static_cast<UCHAR>(v & 0x80)},
        {CBIOS_CLASS_SR, 0xF0, SR_26_CRTC_SELECT, 0x00},
    };
    (void)CbiosLoadRegTable(context, table, 4);
}
