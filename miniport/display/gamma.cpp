// Gamma: one 256-entry ramp per display controller, loaded from the registry per colour depth, switched on and
// off in the chip (only chip 0x8E00 has the switch) and read and written through the DAC by the gamma requests.
// An entry is 0x00RRGGBB; the registry values and the request buffers hold 256 such entries.
#include <bit>
#include <cstring>

#include "miniport/core/chip_behaviour_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_registers.h"
#include "miniport/display/display_services.h"

namespace {

// Ramps move between registry values, the two GammaTables cached in the device extension, the
// look-up tables behind the DAC ports, and the request buffers. ApplyGamma refills the cache from
// the registry; on a chip with the gamma switch, EnableGammaHardware then sets the switches and
// has LoadGammaLut copy the cache to the DAC. ProgramGammaRamp serves the requests, and when it
// writes a ramp to the DAC it also updates the cache. Both controllers share one set of DAC ports,
// so code that targets a given controller selects it in SR47 first and drops the selection
// afterwards.
constexpr ULONG kEntries = GAMMA_TABLE_ENTRIES;
constexpr ULONG kTableBytes = kEntries * sizeof(ULONG);
constexpr ULONG kGammaFeature = 0x100000;
constexpr ULONG kViewFlagSecondRamp = 0x40000; // the controllers' ramps take the second gamma path
constexpr ULONG kGammaDeviceCrt = 0x1, kGammaDeviceTv = 0x4, kGammaDeviceHdtv = 0x8, kGammaDeviceCrt2 = 0x40;
constexpr ULONG kHdtvModePulsed = 64; // the HDTV mode whose output is pulsed after a gamma change

// Ports, through the VGA register base.
constexpr ULONG kDacReadIndexPort = 0x3C7;
constexpr ULONG kGammaDacWriteIndexPort = 0x3C8;
constexpr ULONG kGammaDacDataPort = 0x3C9;

// SR47 bits 0-1: the controller whose look-up table the DAC ports reach.
constexpr UCHAR kSr47Select = 0x03;
constexpr UCHAR kSr47First = 0x01, kSr47Second = 0x02;
// SR26 bits 0-3: the register bank of a controller.
constexpr UCHAR kSr26BankBits = 0x0F;
constexpr UCHAR kBankFirst = 0x40, kBankSecond = 0x0F;
// The gamma switches.
constexpr UCHAR kSr1BKeep = 0x87, kSr1AKeep = 0x9F, kSr19Keep = 0x3F;
constexpr UCHAR kSr1BFirstCrt = 0x08, kSr1BSecondCrt = 0x10, kSr1BFirstPathA = 0x20, kSr1BFirstPathB = 0x40;
constexpr UCHAR kSr1APathA = 0x20, kSr1APathB = 0x40;
constexpr UCHAR kSr19FirstOther = 0x40, kSr19SecondOther = 0x80;
// CR33 bit 4 off before the switches change; CR34 bit 3: the DAC may be reached; CR3D bits 0-1: the TV and HDTV
// outputs take the new ramp on a 0-1 edge.
constexpr UCHAR kGammaCr33Bit4 = 0x10;
constexpr UCHAR kCr34DacReady = 0x08;
constexpr UCHAR kCr3DTv = 0x01, kCr3DHdtv = 0x03;
constexpr ULONG kDacReadyReads = 377410;

// Request commands and their buffers.
constexpr ULONG kReadDac = 0, kSetRamp = 1, kRampCount = 2, kReadController = 3, kSetControllerRamp = 4;
// With 256 entries of 4 bytes this is 8 + 1024 = 1032 bytes; the command 4 buffer needs 20 + 1024
// = 1044.
constexpr ULONG kSetRampInput = 8 + kTableBytes;            // command, save flag, entries
constexpr ULONG kReadControllerInput = 16;                  // command, reserved, depth, primary flag
constexpr ULONG kSetControllerRampInput = 20 + kTableBytes; // command, reserved, depth, save flag, primary, entries
// As the depth of command 3 or 4 this stands for whatever depth the current mode has.
constexpr ULONG kCurrentDepth = 0xFFFFFFFF;
constexpr ULONG kPrimaryController = 1;

// Indexed by controller first and by DepthSlot second, so a slot of -1 or a controller above 1
// must be turned away before the lookup.
const WCHAR* const kValueNames[2][2] = {
    {u"GammaFor16BppModes", u"GammaFor32BppModes"},
    {u"GammaIGA2For16BppModes", u"GammaIGA2For32BppModes"},
};

HW_DEVICE_EXTENSION* GammaHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}
UCHAR* GammaPort(VIEW_EXTENSION* view, ULONG port) {
    return static_cast<UCHAR*>(VgaRegisterAddress(GammaHw(view), port));
}
void GammaOutByte(VIEW_EXTENSION* view, ULONG port, UCHAR value) {
    GammaHw(view)->PortIoOps.pfnWritePortUchar(GammaPort(view, port), value);
}
UCHAR GammaInByte(VIEW_EXTENSION* view, ULONG port) {
    return GammaHw(view)->PortIoOps.pfnReadPortUchar(GammaPort(view, port));
}
// Index and data are two separate port accesses, and the index port holds the last index written.
// Another access to the same port pair in between would make the data access hit the wrong
// register.
UCHAR ReadSr(VIEW_EXTENSION* view, UCHAR index) {
    GammaOutByte(view, VGA_PORT_SR_INDEX, index);
    return GammaInByte(view, VGA_PORT_SR_DATA);
}
void WriteSr(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    GammaOutByte(view, VGA_PORT_SR_INDEX, index);
    GammaOutByte(view, VGA_PORT_SR_DATA, value);
}
UCHAR ReadCr(VIEW_EXTENSION* view, UCHAR index) {
    GammaOutByte(view, VGA_PORT_CR_INDEX, index);
    return GammaInByte(view, VGA_PORT_CR_DATA);
}
void GammaWriteCr(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    GammaOutByte(view, VGA_PORT_CR_INDEX, index);
    GammaOutByte(view, VGA_PORT_CR_DATA, value);
}

// 8-bit modes give 1, 16-bit 2 and 32-bit 4. A null view gives 0, which callers treat as nothing
// to do.
ULONG BytesPerPixel(const VIEW_EXTENSION* view) {
    return view ? view->CurrentMode.Request.BitsPerPixel / 8 : 0;
}
// 0 for 16-bit modes, 1 for 32-bit modes, -1 for other depths (bits per pixel).
int DepthSlot(ULONG bitsPerPixel) {
    return bitsPerPixel == 16 ? 0 : bitsPerPixel == 32 ? 1 : -1;
}

// Each level maps to itself in all three colours: entry 0x80 becomes 0x00808080.
void FillIdentity(ULONG* table) {
    for (ULONG i = 0; i < kEntries; ++i)
        table[i] = i << 16 | i << 8 | i;
}

// A registry ramp is used only when its value is exactly 1024 bytes long; anything else leaves the identity.
void ReadRamp(VIEW_EXTENSION* view, const WCHAR* name, ULONG* table) {
    FillIdentity(table);
    // The value is read into a local buffer and copied only after its length has been checked, so
    // a short or failed read can't leave the table half overwritten. Length starts at 0 and so
    // can't match by accident.
    ULONG value[kEntries];
    REGISTRY_DESTINATION destination{value, sizeof value, 0};
    if (ReadRegistryParameter(view, name, 0, CopyRegistryValue, &destination) == 0 && destination.Length == kTableBytes)
        std::memcpy(table, value, kTableBytes);
}

// A ramp is saved under view 0's device key and, when a second view exists, under its key too.
void SaveRamp(VIEW_EXTENSION* view, const WCHAR* name, const ULONG* entries) {
    HW_DEVICE_EXTENSION* hw = GammaHw(view);
    // ReadRamp looks under the view it is given, so the ramp is written for both views. If no
    // owner view is set, the calling view takes its place.
    WriteRegistryParameter(hw->OwnerView ? hw->OwnerView : view, name, REG_BINARY, entries, kTableBytes);
    if (hw->SecondView)
        WriteRegistryParameter(hw->SecondView, name, REG_BINARY, entries, kTableBytes);
}

void WriteDacEntries(VIEW_EXTENSION* view, const ULONG* entries) {
    // The DAC moves on to the next entry after every third data byte, so the index is written once
    // and the 768 data writes follow in order. Any other access to these ports during the loop
    // would shift the colours.
    GammaOutByte(view, kGammaDacWriteIndexPort, 0);
    for (ULONG i = 0; i < kEntries; ++i) {
        // Red goes first, then green, then blue: 0x00123456 is sent as 0x12, 0x34, 0x56.
        GammaOutByte(view, kGammaDacDataPort, UCHAR(entries[i] >> 16));
        GammaOutByte(view, kGammaDacDataPort, UCHAR(entries[i] >> 8));
        GammaOutByte(view, kGammaDacDataPort, UCHAR(entries[i]));
    }
}

void ReadDacEntries(VIEW_EXTENSION* view, UCHAR* output) {
    GammaOutByte(view, kDacReadIndexPort, 0);
    for (ULONG i = 0; i < kEntries; ++i) {
        // The three reads must stay separate declarators, which are evaluated from left to right.
        // As operands of one | expression their order would be unspecified and the colours could
        // be swapped.
        const ULONG red = GammaInByte(view, kGammaDacDataPort), green = GammaInByte(view, kGammaDacDataPort),
                    blue = GammaInByte(view, kGammaDacDataPort);
        const ULONG entry = red << 16 | green << 8 | blue;
        // The output is a byte pointer into a request buffer, so each entry is copied with memcpy
        // and no alignment is needed.
        std::memcpy(output + i * sizeof(ULONG), &entry, sizeof entry);
    }
}

// The controller a command 3 or 4 names: the view's own in dual view, else the first for primary flag 1 and the
// second for any other value. 2 when the view's own is neither.
ULONG RequestedController(VIEW_EXTENSION* view, ULONG primaryFlag) {
    if (GammaHw(view)->DualViewEnabled)
        return view->PrimaryIga;
    return primaryFlag == kPrimaryController ? 0 : 1;
}

// Puts the DAC ports and the register bank on one controller and waits (bounded) for the DAC; Restore puts
// both back.
struct DacSelection {
    UCHAR sr47;
    UCHAR bank;
};
DacSelection GammaSelectController(VIEW_EXTENSION* view, ULONG controller) {
    DacSelection kept{};
    // The select bits are cleared before the value is kept, so RestoreController leaves SR47 bits
    // 0-1 at 0 whatever they were before.
    kept.sr47 = UCHAR(ReadSr(view, SR_47_DAC_SELECT) & ~kSr47Select);
    WriteSr(view, SR_47_DAC_SELECT, UCHAR(kept.sr47 | (controller == 0 ? kSr47First : kSr47Second)));
    SelectDacBank(view, controller == 0 ? kBankFirst : kBankSecond, &kept.bank);
    // The index is written once and the loop then polls only the data port, so no other CR access
    // may be put inside the loop.
    GammaOutByte(view, VGA_PORT_CR_INDEX, CR_34_DISPLAY_STATUS);
    // When the limit is reached the loop just ends; no error is reported and the caller goes on to
    // access the DAC.
    for (ULONG i = 0; i < kDacReadyReads && !(GammaInByte(view, VGA_PORT_CR_DATA) & kCr34DacReady); ++i) {
    }
    return kept;
}
void RestoreController(VIEW_EXTENSION* view, const DacSelection& kept) {
    SelectDacBank(view, kept.bank, nullptr);
    WriteSr(view, SR_47_DAC_SELECT, kept.sr47);
}

// CR3D bits `bits` written cleared and then set.
void PulseCr3D(VIEW_EXTENSION* view, UCHAR bits) {
    // Both writes start from the same read value, so the other CR3D bits stay as they were while
    // the chosen bits go through 0 and then 1, even if they were already 1.
    const UCHAR cr3d = ReadCr(view, CR_3D_TV_ENCODER_CONTROL);
    GammaWriteCr(view, CR_3D_TV_ENCODER_CONTROL, UCHAR(cr3d & ~bits));
    GammaWriteCr(view, CR_3D_TV_ENCODER_CONTROL, UCHAR(cr3d | bits));
}

// There is no bounds check here: each request must have its length checked before a word beyond
// the command is read.
ULONG InWord(const void* input, ULONG index) {
    ULONG w;
    std::memcpy(&w, static_cast<const UCHAR*>(input) + index * sizeof(ULONG), sizeof w);
    return w;
}

} // namespace

void ReadGammaSettings(VIEW_EXTENSION* view) {
    // The division drops remainders, so 15 bits per pixel becomes 1 byte, then 8 bits, and finds
    // no slot. A null view ends up there too and returns before it is dereferenced; the cached
    // tables then keep their contents.
    const int slot = DepthSlot(BytesPerPixel(view) * 8);
    if (slot < 0)
        return;
    HW_DEVICE_EXTENSION* hw = GammaHw(view);
    // Both controllers' ramps are loaded for this one view's depth, even in dual view.
    for (ULONG controller = 0; controller < 2; ++controller)
        ReadRamp(view, kValueNames[controller][slot], hw->GammaTables[controller]);
}

ULONG ApplyGamma(VIEW_EXTENSION* view) {
    // The cache is refreshed on every chip; a chip without the switch then returns 0 with no
    // register touched.
    ReadGammaSettings(view);
    return ChipBehaviourOf(GammaHw(view)->ChipType).GammaSwitch ? EnableGammaHardware(view) : 0;
}

ULONG DisableGamma(VIEW_EXTENSION* view) {
    return ChipBehaviourOf(GammaHw(view)->ChipType).GammaSwitch ? DisableGammaHardware(view) : 0;
}

// Copies the cached ramp of controller 0 or 1 to the DAC through SR47 alone. Unlike
// GammaSelectController it neither changes the register bank nor waits for the DAC.
ULONG LoadGammaLut(VIEW_EXTENSION* view, ULONG controller) {
    const UCHAR sr47 = UCHAR(ReadSr(view, SR_47_DAC_SELECT) & ~kSr47Select);
    WriteSr(view, SR_47_DAC_SELECT, UCHAR(sr47 | (controller == 0 ? kSr47First : kSr47Second)));
    WriteDacEntries(view, GammaHw(view)->GammaTables[controller & 1]);
    WriteSr(view, SR_47_DAC_SELECT, sr47);
    return 1;
}

// Replaces the low four bits of SR26 and ORs value over the kept upper four, so kBankFirst gives
// bank bits 0 and also sets bit 6. Pass null for old when the previous bank isn't wanted, as
// RestoreController does.
void SelectDacBank(VIEW_EXTENSION* view, UCHAR value, UCHAR* old) {
    const UCHAR sr26 = ReadSr(view, SR_26_CRTC_SELECT);
    if (old)
        *old = UCHAR(sr26 & kSr26BankBits);
    WriteSr(view, SR_26_CRTC_SELECT, UCHAR(value | (sr26 & ~kSr26BankBits)));
}

ULONG EnableGammaHardware(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = GammaHw(view);
    // With the feature off, switches left on earlier are cleared, and 0 tells the caller that
    // gamma is not active.
    if (!(hw->FeatureEnables & kGammaFeature)) {
        DisableGammaHardware(view);
        return 0;
    }
    const DISPLAY_CONTROLLER_RECORD* controllers = hw->ControllerRecords;
    ULONG first = BytesPerPixel(view), second = first;
    if (hw->DualViewEnabled) {
        // In dual view each controller may run at its own depth, so it is taken from the view that
        // owns the controller's devices. Otherwise both use the calling view's depth.
        first = BytesPerPixel(GetViewForDevice(view, controllers[0].Devices));
        second = BytesPerPixel(GetViewForDevice(view, controllers[1].Devices));
    }
    // Returns before any register is changed. If just one controller is at 8 bits, the code goes
    // on and the tests for more than 1 byte skip that one.
    if (first == 1 && second == 1)
        return 0;

    GammaWriteCr(view, CR_33_STREAMS_STATUS, UCHAR(ReadCr(view, CR_33_STREAMS_STATUS) & ~kGammaCr33Bit4));
    UCHAR sr1b = UCHAR(ReadSr(view, SR_1B_DISPLAY_MODE) & kSr1BKeep);
    UCHAR sr1a = UCHAR(ReadSr(view, SR_1A_IGA2_MODE) & kSr1AKeep);
    UCHAR sr19 = UCHAR(ReadSr(view, SR_19_DAC_POWER_DOWN) & kSr19Keep);
    const bool pathB = (view->ViewFlags & kViewFlagSecondRamp) != 0;
    const auto crtAlone = [](ULONG devices) { return devices == kGammaDeviceCrt || devices == kGammaDeviceCrt2; };
    bool load[2] = {false, false};
    // A lone CRT sets a bit in SR1B, any other device set one in SR19, and the path bit is added
    // to either. With device 0x1 on the first controller and path A, SR1B gains 0x08 | 0x20 =
    // 0x28.
    if (first > 1) {
        if (crtAlone(controllers[0].Devices))
            sr1b |= kSr1BFirstCrt;
        else
            sr19 |= kSr19FirstOther;
        sr1b |= pathB ? kSr1BFirstPathB : kSr1BFirstPathA;
        load[0] = true;
    }
    // Without dual view second equals first, so BothIgasActive is what keeps an idle second
    // controller from being switched on.
    if (second > 1 && hw->BothIgasActive) {
        if (crtAlone(controllers[1].Devices))
            sr1b |= kSr1BSecondCrt;
        else
            sr19 |= kSr19SecondOther;
        sr1a |= pathB ? kSr1APathB : kSr1APathA;
        load[1] = true;
    }
    WriteSr(view, SR_1B_DISPLAY_MODE, sr1b);
    WriteSr(view, SR_1A_IGA2_MODE, sr1a);
    WriteSr(view, SR_19_DAC_POWER_DOWN, sr19);
    for (ULONG controller = 0; controller < 2; ++controller)
        if (load[controller])
            LoadGammaLut(view, controller);

    if (hw->ActiveDevices & kGammaDeviceTv)
        PulseCr3D(view, kCr3DTv);
    // The device bit gives the record index: 0x8 has three trailing zeros, so this reads
    // DeviceRecords[3].
    if (hw->DeviceRecords[std::countr_zero(kGammaDeviceHdtv)].TvStandard == kHdtvModePulsed &&
        (hw->ActiveDevices & kGammaDeviceHdtv))
        PulseCr3D(view, kCr3DHdtv);
    return 1;
}

ULONG DisableGammaHardware(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = GammaHw(view);
    UCHAR sr1a = ReadSr(view, SR_1A_IGA2_MODE), sr1b = ReadSr(view, SR_1B_DISPLAY_MODE),
          sr19 = ReadSr(view, SR_19_DAC_POWER_DOWN);
    // In dual view only the calling view's controller is switched off, so the other view keeps its
    // gamma. If PrimaryIga is neither 0 nor 1, the registers are written back unchanged.
    if (hw->DualViewEnabled) {
        if (view->PrimaryIga == 0) {
            sr1b &= UCHAR(~(kSr1BFirstCrt | kSr1BFirstPathA | kSr1BFirstPathB));
            sr19 &= UCHAR(~kSr19FirstOther);
        } else if (view->PrimaryIga == 1) {
            sr1b &= UCHAR(~kSr1BSecondCrt);
            sr1a &= UCHAR(~(kSr1APathA | kSr1APathB));
            sr19 &= UCHAR(~kSr19SecondOther);
        }
    } else {
        sr1b &= UCHAR(~(kSr1BFirstCrt | kSr1BSecondCrt | kSr1BFirstPathA | kSr1BFirstPathB));
        sr1a &= UCHAR(~(kSr1APathA | kSr1APathB));
        sr19 &= UCHAR(~(kSr19FirstOther | kSr19SecondOther));
    }
    WriteSr(view, SR_1B_DISPLAY_MODE, sr1b);
    WriteSr(view, SR_1A_IGA2_MODE, sr1a);
    WriteSr(view, SR_19_DAC_POWER_DOWN, sr19);
    if (hw->ActiveDevices & kGammaDeviceTv)
        PulseCr3D(view, kCr3DTv);
    return 1;
}

// Returns 0 for success or a Win32 error code. Lengths are checked per command, because each has
// its own layout.
ULONG ProgramGammaRamp(VIEW_EXTENSION* view, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength) {
    HW_DEVICE_EXTENSION* hw = GammaHw(view);
    if (!input || inputLength < sizeof(ULONG))
        return ERROR_INSUFFICIENT_BUFFER;
    const ULONG currentDepth = view->CurrentMode.Request.BitsPerPixel;
    switch (InWord(input, 0)) {
        case kReadDac:
            if (!output || outputLength < kTableBytes)
                return ERROR_INSUFFICIENT_BUFFER;
            // Reads through whatever controller the DAC ports reach at the moment; command 3 is
            // the one that selects.
            ReadDacEntries(view, static_cast<UCHAR*>(output));
            return 0;

        case kSetRamp: {
            // Tested before the length, so an 8-bit mode reports an invalid parameter even for a
            // short buffer.
            if (currentDepth == 8)
                return ERROR_INVALID_PARAMETER;
            if (inputLength < kSetRampInput)
                return ERROR_INSUFFICIENT_BUFFER;
            const int slot = DepthSlot(currentDepth);
            if (slot < 0)
                return ERROR_INVALID_PARAMETER;
            ULONG entries[kEntries];
            std::memcpy(entries, static_cast<const UCHAR*>(input) + 8, kTableBytes);
            // A ramp that isn't saved lasts only until ReadGammaSettings next runs in a 16- or
            // 32-bit mode, as that refills the cache from the registry.
            if (InWord(input, 1) == 1)
                SaveRamp(view, kValueNames[0][slot], entries);
            // No controller is selected here, while the cache and the registry name are those of
            // the first controller.
            WriteDacEntries(view, entries);
            std::memcpy(hw->GammaTables[0], entries, kTableBytes);
            return 0;
        }

        case kRampCount: {
            if (!output || outputLength < sizeof(ULONG))
                return ERROR_INSUFFICIENT_BUFFER;
            // In dual view a view drives one controller and sees one ramp; otherwise the second
            // counts when its record has a nonzero State.
            const ULONG count = hw->DualViewEnabled ? 1 : hw->ControllerRecords[1].State ? 2 : 1;
            std::memcpy(output, &count, sizeof count);
            return 0;
        }

        case kReadController: {
            if (!output || outputLength < kTableBytes || inputLength < kReadControllerInput)
                return ERROR_INSUFFICIENT_BUFFER;
            const ULONG depth = InWord(input, 2);
            // A request for a depth other than the current one succeeds but leaves the output
            // buffer untouched.
            if (depth != kCurrentDepth && depth != currentDepth)
                return 0;
            const ULONG controller = RequestedController(view, InWord(input, 3));
            if (controller > 1)
                return ERROR_INVALID_PARAMETER;
            const DacSelection kept = GammaSelectController(view, controller);
            ReadDacEntries(view, static_cast<UCHAR*>(output));
            RestoreController(view, kept);
            return 0;
        }

        case kSetControllerRamp: {
            if (inputLength < kSetControllerRampInput)
                return ERROR_INSUFFICIENT_BUFFER;
            const ULONG depth = InWord(input, 2);
            if (currentDepth == 8 && depth == kCurrentDepth)
                return ERROR_INVALID_PARAMETER;
            const ULONG controller = RequestedController(view, InWord(input, 4));
            // Must come before controller is used as an index, since kValueNames has only two
            // rows.
            if (controller > 1)
                return ERROR_INVALID_PARAMETER;
            ULONG entries[kEntries];
            std::memcpy(entries, static_cast<const UCHAR*>(input) + 20, kTableBytes);
            // A ramp for another depth skips the hardware and the cache and can only be saved. In
            // a 32-bit mode, depth 16 with the save flag set for the second controller just writes
            // GammaIGA2For16BppModes.
            if (depth == kCurrentDepth || depth == currentDepth) {
                const DacSelection kept = GammaSelectController(view, controller);
                WriteDacEntries(view, entries);
                std::memcpy(hw->GammaTables[controller], entries, kTableBytes);
                RestoreController(view, kept);
            }
            const int slot = DepthSlot(depth == kCurrentDepth ? currentDepth : depth);
            // A depth with no registry value, such as 24, is not saved, yet the request still
            // returns 0.
            if (InWord(input, 3) == 1 && slot >= 0)
                SaveRamp(view, kValueNames[controller][slot], entries);
            return 0;
        }

        default:
            return ERROR_INVALID_PARAMETER;
    }
}
