// Small services the display layer leans on: the adapter's registry entry points, the multi-adapter switch
// under its fixed key, the centre/expand settings of the outputs, the AGP capability reads, the debug snapshot,
// the DAC palette load, the register sequences that turn the outputs on and off, the SR94-SR9B address window,
// the video-parameters interface GUID and a few arithmetic and string utilities.
//
// Registry values, the palette request and the capability list are outside input: a DWORD of any other length
// counts as missing, the palette is read only inside its request, and the capability walk is bounded.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_registers.h"
#include "miniport/display/display_services.h"
#include "platform/kernel/hal_io.h"
#include "platform/win32/cpuid.h"

namespace {

constexpr ULONG kAdapterServicesBadParameter = 87;
constexpr ULONG kBufferTooSmall = 122;

// ---- registry
constexpr ULONG kSharedKeyAboveOsVersion = 0x500;
constexpr WCHAR kMultiGKeyPath[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CURRENTCONTROLSET\\Control\\Video\\VKT\\MultiG";
constexpr WCHAR kMultiGValueName[] = u"MultiG_Enabled";
constexpr ULONG kMultiGQueryBytes = 256;

// The returned UNICODE_STRING points at the caller's characters and copies nothing, so the text
// must outlive it. The callers here pass static constant arrays.
UNICODE_STRING Unicode(const WCHAR* text) {
    UNICODE_STRING s{};
    RtlInitUnicodeString(&s, text);
    return s;
}

// The view whose device key holds the adapter's values: view 0 from version 0x501 on.
VIEW_EXTENSION* RegistryView(VIEW_EXTENSION* view) {
    // With version code 0x500 the passed view is used; with 0x501 and a non-null OwnerView, the
    // owner is. A null OwnerView falls back to the passed view, so the caller gets a view back
    // either way. Reading and writing both go through this choice, so a value written through one
    // view is found again through the other.
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    return hw->OsVersionCode > kSharedKeyAboveOsVersion && hw->OwnerView ? hw->OwnerView : view;
}

// ---- centre/expand settings
constexpr ULONG kScalingSettingBits = 0x37;
constexpr ULONG kCentre = 0x1;
constexpr ULONG kExpand = 0x2;
constexpr ULONG kKeepAspect = 0x4;
constexpr ULONG kRebuiltExpand = kExpand | kKeepAspect; // 6
constexpr ULONG kRebuiltCentre = kCentre | kKeepAspect; // 5
constexpr ULONG kDevicePanel = 0x2;
constexpr ULONG kDeviceHdtv = 0x8;

// Ties one output's device bit to the registry value that stores its setting and to the word of
// the hardware extension that holds the live copy. SaveCenterExpandMode and UpdateCenterExpandMode
// find both halves through this one record, so the two cannot drift apart.
struct ScalingOutput {
    ULONG device;
    const WCHAR* name;
    // A pointer to member rather than an address: it is applied to the extension of whichever
    // adapter the call is for, so the table can stay constant and shared.
    ULONG HW_DEVICE_EXTENSION::*word;
};
// The match is by equality, so each row holds exactly one device bit. A new output needs a row
// here and nothing else in the two functions that use the table, unless it needs special treatment
// as the 0x8 row does.
constexpr ScalingOutput kScalingOutputs[] = {
    {0x20, u"DVICenterExpandMode", &HW_DEVICE_EXTENSION::DviScalingSetting},
    {0x400, u"DVI3CenterExpandMode", &HW_DEVICE_EXTENSION::Dvi3ScalingSetting},
    {0x10, u"DVI2CenterExpandMode", &HW_DEVICE_EXTENSION::Dvi2ScalingSetting},
    {kDevicePanel, u"PanelCenterExpandMode", &HW_DEVICE_EXTENSION::PanelScalingSetting},
    {kDeviceHdtv, u"HDTVCenterExpandMode", &HW_DEVICE_EXTENSION::HdtvScalingSetting},
};
// Returns null for an unlisted device and for a combination of bits: 0x20 finds a row, 0x22 does
// not. Callers turn the null into the bad-parameter code.
const ScalingOutput* ScalingOutputOf(ULONG device) {
    for (const ScalingOutput& o : kScalingOutputs)
        if (o.device == device)
            return &o;
    return nullptr;
}

// ---- PCI capabilities
constexpr ULONG kCapabilityPointer = 0x34;
constexpr UCHAR kAgpCapabilityId = 2;
// Capabilities sit in the 192 bytes of configuration space above the 64-byte header and take at
// least 4 bytes each, so 48 entries is the most a well-formed list can have. A list that loops
// back on itself ends here too.
constexpr int kCapabilityWalkLimit = 48;
constexpr ULONG kAgpCapabilityWordMask = 0xFFFFFF;
constexpr ULONG kAgpStatusOffset = 4;
constexpr ULONG kAgpCommandOffset = 8;

// ---- output sequences
constexpr ULONG kDeviceCrt = 0x1;
constexpr ULONG kDeviceTv = 0x4;
constexpr ULONG kDeviceDvi2 = 0x10;
constexpr ULONG kDeviceDvi = 0x20;
constexpr ULONG kDeviceCrt2 = 0x40;
constexpr ULONG kDeviceDvi3 = 0x400;
constexpr UCHAR kSr0dPowerBits = 0xF0;
constexpr UCHAR kSr0dPoweredDown = 0x50;
constexpr UCHAR kSr19TvClock = 0x20;
constexpr UCHAR kSr32DviBits = 0x0F;
constexpr UCHAR kSr32Dvi2Bits = 0xF0;
// The complement of 0x22: used as a keep mask it drops the two bits that kCr71Off sets and
// preserves the other six.
constexpr UCHAR kCr71OnMask = 0xDD;
constexpr UCHAR kCr71OnBit = 0x02;
constexpr UCHAR kCr71Off = 0x22;
constexpr ULONG kEnginePort = 0x3C3;

// ---- DAC
constexpr UCHAR kSr47DacBits = 0x03;
constexpr UCHAR kSr47SecondDac = 0x02;
constexpr UCHAR kSr47FirstDac = 0x01;
constexpr ULONG kDacWriteIndexPort = 0x3C8;
constexpr ULONG kDacDataPort = 0x3C9;
constexpr ULONG kDacEntries = 256;
constexpr ULONG kClutHeaderBytes = 4;
constexpr ULONG kShiftEntry = 3; // the spare byte of the fourth entry is the shift count
constexpr ULONG kShiftMask = 31;

// ---- address window
constexpr UCHAR kCr56WindowEnable = 0x40;
// The low five bits of SR94 and SR95 are not part of the window address, so they are carried over
// from the current register contents on each write.
constexpr UCHAR kSr94KeptBits = 0x1F;

// ---- snapshot
constexpr ULONG kSnapshotBytes = 1888;
constexpr ULONG kSnapshotMmioBytes = 16;
constexpr ULONG kVgaWindowOffset = 0x8000; // the register window's mirror of the VGA ports
constexpr char kNoCpuid[] = "NOTSUPPCPUID";

HW_DEVICE_EXTENSION* AdapterServicesHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}
// Turns a VGA port number into the address the port operations take. The byte and word helpers
// below all pass through here, so a change in how ports are mapped has one place to go.
UCHAR* PortAddress(VIEW_EXTENSION* view, ULONG port) {
    return static_cast<UCHAR*>(VgaRegisterAddress(AdapterServicesHw(view), port));
}
void OutByte(VIEW_EXTENSION* view, ULONG port, UCHAR value) {
    AdapterServicesHw(view)->PortIoOps.pfnWritePortUchar(PortAddress(view, port), value);
}
// Used on an index port, one word carries the register index together with its data, so selecting
// the register and writing it take a single access.
void OutWord(VIEW_EXTENSION* view, ULONG port, USHORT value) {
    AdapterServicesHw(view)->PortIoOps.pfnWritePortUshort(reinterpret_cast<USHORT*>(PortAddress(view, port)), value);
}
UCHAR InByte(VIEW_EXTENSION* view, ULONG port) {
    return AdapterServicesHw(view)->PortIoOps.pfnReadPortUchar(PortAddress(view, port));
}

void AdapterServicesMasked(VIEW_EXTENSION* view, REGISTER_CLASS cls, UCHAR index, UCHAR orValue, UCHAR keep) {
    WriteIndexedRegisterMasked(view, cls, index, orValue, keep);
}

} // namespace

// ---------------------------------------------------------------- registry

ULONG WriteAdapterRegistryParameter(VIEW_EXTENSION* view, const WCHAR* name, ULONG type, const void* data,
                                    ULONG length) {
    return WriteRegistryParameter(RegistryView(view), name, type, data, length);
}

ULONG ReadAdapterRegistryParameter(VIEW_EXTENSION* view, const WCHAR* name, ULONG isFileName,
                                   REGISTRY_QUERY_CALLBACK callback, PVOID context) {
    // Pins the parameter list and return type at compile time: a change to either stops the build
    // here instead of surfacing at a place that relies on this exact function type.
    static_assert(std::is_same_v<decltype(&ReadAdapterRegistryParameter),
                                 ULONG (*)(VIEW_EXTENSION*, const WCHAR*, ULONG, REGISTRY_QUERY_CALLBACK, PVOID)>);
    return ReadRegistryParameter(RegistryView(view), name, isFileName, callback, context);
}

ULONG WriteAbsoluteRegistryDword(const WCHAR* path, const WCHAR* name, ULONG value) {
    // Absolute writes are not allowed on this system: nothing is written.
    (void)path;
    (void)name;
    (void)value;
    return 0;
}

// Returns 1 only if the key opens, the value has the length of a DWORD and its first byte is
// non-zero. A missing key, a missing value and a stored zero all give 0, so a caller cannot tell
// them apart.
ULONG ReadMultiGEnabled() {
    UNICODE_STRING path = Unicode(kMultiGKeyPath);
    OBJECT_ATTRIBUTES attributes;
    // OBJ_KERNEL_HANDLE keeps the handle out of the user-mode handle table of whatever process the
    // call happens to run in.
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes)))
        return 0;
    // The query writes a KEY_VALUE_FULL_INFORMATION header, the value name and the data into this
    // one buffer, which is later read through a struct pointer, hence the alignment. A value too
    // large for 256 bytes makes the query return a non-success status, and the result is then 0.
    alignas(8) UCHAR buffer[kMultiGQueryBytes] = {};
    ULONG returned = 0;
    UNICODE_STRING name = Unicode(kMultiGValueName);
    const NTSTATUS status = ZwQueryValueKey(key, &name, KeyValueFullInformation, buffer, sizeof buffer, &returned);
    // Closed before the status is looked at, so the failure returns below need no cleanup of their
    // own.
    ZwClose(key);
    if (!NT_SUCCESS(status))
        return 0;
    const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(buffer);
    // Only a DWORD counts, and its first byte must lie inside what came back.
    if (info->DataLength != sizeof(ULONG) || info->DataOffset > sizeof buffer - sizeof(ULONG) ||
        info->DataOffset + sizeof(ULONG) > returned)
        return 0;
    // The offset limit tested above is 252, which leaves room for four bytes in the buffer, and
    // testing it before the sum keeps the addition from wrapping. The first byte is the low byte
    // of the DWORD, where WriteMultiGEnabled puts its one-byte flag.
    return buffer[info->DataOffset] != 0 ? 1 : 0;
}

UCHAR WriteMultiGEnabled(UCHAR enable) {
    UNICODE_STRING path = Unicode(kMultiGKeyPath);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_WRITE, &attributes)))
        return 0; // the key is not created here
    // The flag is widened to a DWORD because ReadMultiGEnabled rejects any other length. The value
    // itself is stored as given: 5 is written as 5 and read back as 1.
    ULONG data = enable;
    UNICODE_STRING name = Unicode(kMultiGValueName);
    const NTSTATUS status = ZwSetValueKey(key, &name, 0, REG_DWORD, &data, sizeof data);
    ZwClose(key);
    // Here 1 means written and 0 means failed, the reverse of the registry helpers above, where 0
    // is success.
    return NT_SUCCESS(status) ? 1 : 0;
}

// ---------------------------------------------------------------- centre/expand settings

ULONG SaveCenterExpandMode(VIEW_EXTENSION* view, ULONG device) {
    const ScalingOutput* output = ScalingOutputOf(device);
    if (!output)
        return kAdapterServicesBadParameter;
    // Takes the live word as it stands. For 0x8 it is then cut to the setting bits (0x37), so
    // other bits of that word stay out of the registry; for the remaining outputs the whole word
    // is stored.
    ULONG value = AdapterServicesHw(view)->*output->word;
    if (device == kDeviceHdtv)
        value &= kScalingSettingBits;
    return WriteAdapterRegistryParameter(view, output->name, REG_DWORD, &value, sizeof value);
}

// Brings the live word of one output in line with the registry, repairing the stored value when it
// is missing or contradictory. Returns 0 when the stored value was usable, otherwise the result of
// writing the rebuilt one. The live word is updated even if that write fails.
ULONG UpdateCenterExpandMode(VIEW_EXTENSION* view, ULONG deviceBit) {
    const ScalingOutput* output = ScalingOutputOf(deviceBit);
    if (!output)
        return kAdapterServicesBadParameter;
    HW_DEVICE_EXTENSION* hw = AdapterServicesHw(view);
    // A reference into the extension, so the assignments below change the live setting directly.
    // They replace just the bits in 0x37 and leave the rest of the word as it was.
    ULONG& word = hw->*output->word;
    ULONG stored = 0;
    ULONG status = ReadAdapterRegistryParameter(view, output->name, 0, CopyDwordRegistryValue, &stored);
    // A stored 3 has both the centre and expand bits and is rebuilt. A stored 0 has neither and is
    // accepted as it is.
    if (status != 0 || (stored & (kCentre | kExpand)) == (kCentre | kExpand)) {
        // Missing, or centre and expand at once: rebuilt from the panel scaling answer, else the default.
        ULONG taken = hw->DefaultExpand ? kRebuiltExpand : kRebuiltCentre;
        // The panel query is optional and may fail. ControllerRecords[0].ScalingMode is used only
        // after it returns 0; otherwise the default of 6 or 5 chosen above stands.
        if (view->DisplayHwOps.pfnQueryPanelScaling && view->DisplayHwOps.pfnQueryPanelScaling(view) == 0)
            taken = hw->ControllerRecords[0].ScalingMode;
        word = (word & ~kScalingSettingBits) | (taken & kScalingSettingBits);
        status = WriteAdapterRegistryParameter(view, output->name, REG_DWORD, &taken, sizeof taken);
    } else {
        word = (word & ~kScalingSettingBits) | (stored & kScalingSettingBits);
    }
    // Applied after both branches, so it covers stored and rebuilt values alike. With a value of 6
    // and no keep-aspect capability the live word ends with 2, while the registry keeps its 6.
    // Device 0x8 is exempt and retains the bit.
    if (deviceBit != kDeviceHdtv && !hw->KeepAspectCapable)
        word &= ~kKeepAspect;
    return status;
}

// ---------------------------------------------------------------- AGP

void ReadAgpCapability(VIEW_EXTENSION* view, UMD_ADAPTER_INFO* info) {
    // Follows the PCI capability list of the device: byte 0x34 gives the first entry, and each
    // entry starts with its ID and the offset of the next. If there is no AGP entry or a read
    // comes back short, info->AgpCapability is left untouched, so the caller must have given it a
    // value beforehand.
    UCHAR pointer = 0;
    if (CbReadDeviceSpace(view, 0, 0, &pointer, kCapabilityPointer, 1) != 1)
        return;
    for (int walked = 0; walked < kCapabilityWalkLimit && pointer != 0; ++walked) {
        UCHAR entry[2] = {};
        if (CbReadDeviceSpace(view, 0, 0, entry, pointer, sizeof entry) != sizeof entry)
            return;
        if (entry[0] == kAgpCapabilityId) {
            ULONG word = 0;
            // Rereads the entry as a full DWORD from its start. The mask drops the top byte and
            // keeps the ID, the next pointer and the byte after them.
            if (CbReadDeviceSpace(view, 0, 0, &word, pointer, sizeof word) == sizeof word)
                info->AgpCapability = word & kAgpCapabilityWordMask;
            return;
        }
        pointer = entry[1];
    }
}

// Returns 1 only when all three reads succeed. After a 0 some elements of out may already have
// been filled, so none of them should be used.
ULONG ReadHostAgpRegisters(VIEW_EXTENSION* view, ULONG bus, ULONG out[3]) {
    ULONG offset = 0;
    if (!FindAgpCapability(view, bus, &offset))
        return 0;
    if (!ReadPciConfigDword(view, bus, offset, &out[0]))
        return 0;
    // The order in out is not the order in configuration space: out[1] takes the register at
    // offset 8 and out[2] the one at offset 4.
    if (!ReadPciConfigDword(view, bus, offset + kAgpCommandOffset, &out[1]))
        return 0;
    if (!ReadPciConfigDword(view, bus, offset + kAgpStatusOffset, &out[2]))
        return 0;
    return 1;
}

// ---------------------------------------------------------------- debug snapshot

void CollectDebugSnapshot(VIEW_EXTENSION* view, ULONG reason, void* buffer, ULONG size) {
    (void)reason;
    // Every offset below is fixed and the last write ends at byte 1836, so this one size test
    // covers them all. A null or short buffer is left unwritten, and the caller is not told.
    if (!buffer || size < kSnapshotBytes)
        return;
    auto* out = static_cast<UCHAR*>(buffer);
    // Fields are copied bytewise, so the caller's buffer needs no particular alignment. The
    // offsets are a fixed layout: inserting a field must not move those after it.
    auto put = [out](ULONG offset, const void* data, size_t bytes) { std::memcpy(out + offset, data, bytes); };
    auto put8 = [&](ULONG offset, ULONG v) { out[offset] = static_cast<UCHAR>(v); };
    auto put16 = [&](ULONG offset, ULONG v) {
        const USHORT w = static_cast<USHORT>(v);
        put(offset, &w, 2);
    };
    auto put32 = [&](ULONG offset, ULONG v) { put(offset, &v, 4); };

    HW_DEVICE_EXTENSION* hw = AdapterServicesHw(view);
    VIEW_EXTENSION* first = hw->OwnerView ? hw->OwnerView : view;
    VIEW_EXTENSION* second = hw->SecondView;
    // The flag alone is not enough: the second view is dereferenced below, so its pointer must be
    // set as well.
    const bool dual = hw->DualViewEnabled && second;

    // Identity and the record's own version words.
    put16(0, hw->DeviceId);
    put16(2, hw->VendorId);
    put16(4, hw->SubsystemId);
    put16(6, hw->SubsystemVendorId);
    put32(8, 2);
    put32(12, 26);
    put32(16, hw->ChipType);
    put32(20, hw->OemCode);
    put8(24, hw->AdapterEnabledAtStart);
    put32(28, 1);
    put16(32, 0x547A);
    put16(34, hw->RevisionId);
    put32(36, hw->BusType);
    put32(40, hw->VideoMemorySize);
    put32(44, hw->UsableVideoMemorySize);
    put32(48, hw->ApertureSizeMb);
    put32(52, hw->SupportedDevices);
    put32(56, hw->ConnectedDevices);
    // Clocks.
    put32(60, hw->MemoryClock);
    put32(64, hw->MemoryBusWidth);
    // Preset to zero so that defined values go into the record even if a query stores nothing.
    ULONG engineClock = 0, clock5 = 0;
    QueryClock(first, 4, &engineClock);
    QueryClock(first, 5, &clock5);
    put32(68, engineClock);
    put32(72, hw->MemoryTransfersPerClock);
    put32(76, clock5);
    put32(80, first->ViewFlags);
    // The current modes of both views: five words and the mode-set flag.
    auto putMode = [&](ULONG offset, const VIEW_EXTENSION* v) {
        const MODE_REQUEST& m = v->CurrentMode.Request;
        // Six ULONGs make 24 bytes, which is why the first view's block at 84 ends at 108 and the
        // second's at 112 ends at 136, each followed by its OnIga2 word.
        const ULONG words[6] = {m.Width, m.Height, m.BitsPerPixel, m.Refresh, v->CurrentMode.Pitch, v->ModeSetFlag};
        put(offset, words, sizeof words);
    };
    putMode(84, first);
    put32(108, first->OnIga2);
    if (dual) {
        putMode(112, second);
        put32(136, second->OnIga2);
    } else {
        // Without a second view its block is zeroed, so a reader of the record finds no leftover
        // bytes where a mode would be.
        std::memset(out + 112, 0, 24);
        put32(136, 0);
    }
    put32(140, hw->DisplayCapabilities);
    put32(144, hw->CbiosCapabilities);
    put32(148, hw->TransientStateFlags);
    put32(152, hw->ActiveDevices);
    put32(156, hw->Iga1Device);
    put32(160, hw->Iga2Device);
    put8(164, dual ? 1 : 0);
    put32(168, hw->PowerRearmPending);
    put32(172, hw->PoweredDown);
    put8(176, hw->RegistersMapped);
    put8(177, hw->DriverGartChip);
    put8(178, hw->MultiGEnabled);
    put32(180, hw->EngineIdleTimedOut);
    // The status bytes are read only for engine chip types and only while the registers are
    // mapped; in other cases bytes 184 to 199 are not written.
    if (IsEngineChipType(hw->ChipType) && hw->MmioBase)
        for (ULONG i = 0; i < kSnapshotMmioBytes; ++i)
            out[184 + i] = READ_REGISTER_UCHAR(hw->MmioBase + R_031C90_ENGINE_STATUS + i);
    // CR67 through the register window's mirror of the CRTC ports.
    if (hw->MmioBase) {
        // An indexed read: this write selects the register that the following read of the data
        // port returns, so the two must stay together and in this order.
        WRITE_REGISTER_UCHAR(hw->MmioBase + kVgaWindowOffset + VGA_PORT_CR_INDEX, CR_67_COLOUR_DEPTH);
        put8(1208, READ_REGISTER_UCHAR(hw->MmioBase + kVgaWindowOffset + VGA_PORT_CR_DATA));
    }
    put8(1209, hw->SecondControllerActive);
    put8(1210, hw->ControllerRecords[0].State);
    put8(1211, hw->ControllerRecords[1].State);
    put32(1212, hw->DetectedDevices);
    put32(1216, dual ? hw->DetectedDevices : 0);
    put32(1224, hw->BiosCapabilityFlags);
    put32(1228, hw->PanelSize);
    put32(1232, hw->PanelRefresh);
    put(1236, first->EngineInitWords, 20);
    put(1256, first->AdditionalModes, 40);
    put32(1296, first->IgaDevices[0]);
    put32(1300, first->IgaDevices[1]);
    // The processor's vendor text, where it has CPUID.
    put(1304, kNoCpuid, sizeof kNoCpuid);
    if (CpuidSupported()) {
        const CPUID_REGS leaf0 = CpuidQuery(0);
        // EBX, EDX, ECX is the order in which CPUID leaf 0 spells the vendor text; in register
        // order it would come out scrambled.
        put(1304, &leaf0.Ebx, 4);
        put(1308, &leaf0.Edx, 4);
        put(1312, &leaf0.Ecx, 4);
    }
    std::memset(out + 1320, 0, 512);
    put32(1832, hw->ApplicationProfileId);
}

// ---------------------------------------------------------------- DAC palette

ULONG LoadDacPalette(VIEW_EXTENSION* view, const VIDEO_CLUT* clut, ULONG inputLength, ULONG dac) {
    // The header must be covered by the input length before NumEntries and FirstEntry can be read.
    if (!clut || inputLength < kClutHeaderBytes)
        return kBufferTooSmall;
    // Both fields are read once, and the checks and the loop use these copies. A full palette of
    // 256 entries needs 4 + 256 * 4 = 1028 bytes of input.
    const ULONG count = clut->NumEntries, firstEntry = clut->FirstEntry;
    if (inputLength < kClutHeaderBytes + count * sizeof(ULONG))
        return kBufferTooSmall;
    if (count == 0 || firstEntry + count > kDacEntries)
        return kAdapterServicesBadParameter;
    // The shift count rides in the spare byte of the fourth entry, when there is one.
    const UCHAR shift = count > kShiftEntry ? (clut->LookupTable[kShiftEntry].RgbArray.Unused & kShiftMask) : 0;

    // Kept whole, both to preserve the bits outside the selection and to put the register back at
    // the end. With SR47 at 0x05, choosing the second DAC writes 0x06: bit 2 survives and the low
    // two bits become 2.
    const UCHAR sr47 = ReadIndexedRegister(view, REGISTER_CLASS_SR, SR_47_DAC_SELECT);
    const UCHAR select = dac == 1 ? kSr47SecondDac : kSr47FirstDac;
    OutWord(view, VGA_PORT_SR_INDEX,
            IndexDataWord(SR_47_DAC_SELECT, static_cast<UCHAR>((sr47 & ~kSr47DacBits) | select)));
    // Sets the write index for each entry instead of relying on the DAC to advance it. Red, green
    // and blue must follow in that order, as the data port takes them in sequence. A shift of 2
    // turns an 8-bit 0xFF into the 6-bit 0x3F; a shift of 8 or more gives 0.
    for (ULONG i = 0; i < count; ++i) {
        const VIDEO_CLUTDATA& c = clut->LookupTable[i].RgbArray;
        OutByte(view, kDacWriteIndexPort, static_cast<UCHAR>(firstEntry + i));
        OutByte(view, kDacDataPort, static_cast<UCHAR>(c.Red >> shift));
        OutByte(view, kDacDataPort, static_cast<UCHAR>(c.Green >> shift));
        OutByte(view, kDacDataPort, static_cast<UCHAR>(c.Blue >> shift));
    }
    // After a load of the second DAC the earlier selection comes back. After a load of the first
    // DAC, that DAC stays selected.
    if (dac == 1)
        OutWord(view, VGA_PORT_SR_INDEX, IndexDataWord(SR_47_DAC_SELECT, sr47));
    return 0;
}

// ---------------------------------------------------------------- display outputs

ULONG EnableDisplayOutputs(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = AdapterServicesHw(view);
    const ULONG active = hw->ActiveDevices;
    // Turns the outputs on from the devices recorded in hw->ActiveDevices and view->IgaDevices, so
    // both must be up to date before the call. DisableDisplayOutputs is the counterpart.
    AdapterServicesMasked(view, REGISTER_CLASS_CR, CR_C3_OUTPUT_BLANK, 0, KeepAllBut(CRC3_OUTPUTS_BLANKED));
    // Clears the whole register first, so that bits of outputs no longer active do not linger. The
    // two writes below then add a nibble each: with 0x20 and 0x10 both active it ends at 0xFF.
    AdapterServicesMasked(view, REGISTER_CLASS_SR, SR_32_FIRMWARE_SCRATCH, 0, 0x00);
    if (active & kDeviceDvi)
        AdapterServicesMasked(view, REGISTER_CLASS_SR, SR_32_FIRMWARE_SCRATCH, kSr32DviBits, 0xFF);
    if (active & (kDeviceDvi2 | kDeviceDvi3))
        AdapterServicesMasked(view, REGISTER_CLASS_SR, SR_32_FIRMWARE_SCRATCH, kSr32Dvi2Bits, 0xFF);
    if (active & (kDeviceTv | 0x8 | kDeviceCrt2))
        AdapterServicesMasked(view, REGISTER_CLASS_SR, SR_19_DAC_POWER_DOWN, 0, KeepAllBut(kSr19TvClock));
    if (view->IgaDevices[0] & kDeviceCrt)
        WaitCr33Cycle(view);
    // Two steps on purpose: the first clears 0x20 and raises 0x02, the second clears both. Merging
    // them would lose the interval in which 0x02 is set.
    AdapterServicesMasked(view, REGISTER_CLASS_CR, CR_71_OUTPUT_CONTROL, kCr71OnBit, kCr71OnMask);
    AdapterServicesMasked(view, REGISTER_CLASS_CR, CR_71_OUTPUT_CONTROL, 0, kCr71OnMask);
    if (hw->SecondControllerActive) {
        // Sent before the first CR_IGA2 access here, as in DisableDisplayOutputs; keep it ahead of
        // the wait and the writes that follow.
        OutWord(view, VGA_PORT_SR_INDEX, SR26_SELECT_SECOND_WORD);
        if (view->IgaDevices[1] & kDeviceCrt)
            WaitCr33Cycle(view);
        AdapterServicesMasked(view, REGISTER_CLASS_CR_IGA2, CR_71_OUTPUT_CONTROL, kCr71OnBit, kCr71OnMask);
        AdapterServicesMasked(view, REGISTER_CLASS_CR_IGA2, CR_71_OUTPUT_CONTROL, 0, kCr71OnMask);
    }
    // While this flag is set, the DAC power bits are left alone here and in DisableDisplayOutputs,
    // so switching outputs does not disturb a power-down already in force.
    if (!hw->PoweredDownFlag) {
        if (view->IgaDevices[0] & (kDeviceCrt | kDeviceCrt2))
            AdapterServicesMasked(view, REGISTER_CLASS_SR, SR_0D_IGA1_DAC_POWER, 0, KeepAllBut(kSr0dPowerBits));
        if (view->IgaDevices[1] & (kDeviceCrt | kDeviceCrt2))
            AdapterServicesMasked(view, REGISTER_CLASS_SR, SR_1F_IGA2_DAC_POWER, 0, KeepAllBut(kSr0dPowerBits));
    }
    return 1;
}

ULONG DisableDisplayOutputs(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = AdapterServicesHw(view);
    const ULONG active = hw->ActiveDevices;
    // Blanking comes first, so the picture is already gone when the DACs and output clocks below
    // are switched off.
    AdapterServicesMasked(view, REGISTER_CLASS_CR, CR_C3_OUTPUT_BLANK, CRC3_OUTPUTS_BLANKED, 0xFF);
    if (!hw->PoweredDownFlag) {
        if (view->IgaDevices[0] & (kDeviceCrt | kDeviceCrt2))
            AdapterServicesMasked(view, REGISTER_CLASS_SR, SR_0D_IGA1_DAC_POWER, kSr0dPoweredDown,
                                  KeepAllBut(kSr0dPowerBits));
        if (view->IgaDevices[1] & (kDeviceCrt | kDeviceCrt2))
            AdapterServicesMasked(view, REGISTER_CLASS_SR, SR_1F_IGA2_DAC_POWER, kSr0dPoweredDown,
                                  KeepAllBut(kSr0dPowerBits));
    }
    // Clears just the nibbles of the active outputs, where enabling rewrites the entire register.
    if (active & kDeviceDvi)
        AdapterServicesMasked(view, REGISTER_CLASS_SR, SR_32_FIRMWARE_SCRATCH, 0, KeepAllBut(kSr32DviBits));
    if (active & (kDeviceDvi2 | kDeviceDvi3))
        AdapterServicesMasked(view, REGISTER_CLASS_SR, SR_32_FIRMWARE_SCRATCH, 0, KeepAllBut(kSr32Dvi2Bits));
    if (active & (kDeviceTv | 0x8 | kDeviceCrt2))
        AdapterServicesMasked(view, REGISTER_CLASS_SR, SR_19_DAC_POWER_DOWN, kSr19TvClock, 0xFF);
    if (view->IgaDevices[0] & kDeviceCrt)
        WaitCr33Cycle(view);
    // The keep mask is 0, so CR71 becomes exactly 0x22 and its other bits are lost, unlike the
    // enable path, which preserves them.
    AdapterServicesMasked(view, REGISTER_CLASS_CR, CR_71_OUTPUT_CONTROL, kCr71Off, 0x00);
    if (hw->SecondControllerActive) {
        OutWord(view, VGA_PORT_SR_INDEX, SR26_SELECT_SECOND_WORD);
        if (view->IgaDevices[1] & kDeviceCrt)
            WaitCr33Cycle(view);
        AdapterServicesMasked(view, REGISTER_CLASS_CR_IGA2, CR_71_OUTPUT_CONTROL, kCr71Off, 0x00);
    }
    return 1;
}

ULONG IsDisplayEngineEnabled(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = AdapterServicesHw(view);
    // The port is read first, and the mapped register is touched only if the enable bit is on and
    // the window is mapped. Either condition failing reports the engine as off.
    if (!(InByte(view, kEnginePort) & VGA_ENABLE_ON) || !hw->MmioBase)
        return 0;
    return G_00850C_DISPLAY_ENGINE(READ_REGISTER_UCHAR(hw->MmioBase + R_00850C_VGA_ENABLE));
}

// ---------------------------------------------------------------- address window

APERTURE_WINDOW_REGISTERS EncodeApertureWindow(ULONG start, ULONG end, UCHAR sr94, UCHAR sr95) {
    // Splits each address over four registers. Example: 0xD2345660 gives 0x2B for bits 9-16, 0x1A
    // for bits 17-24, 0x3D for bits 5-8 and 28-31, and 0x20 plus the five kept bits for bits
    // 25-27. Bits 0-4 have no place, so addresses are effectively rounded down to 32 bytes.
    APERTURE_WINDOW_REGISTERS r{};
    auto encode = [](ULONG a, UCHAR keep, UCHAR& low, UCHAR& mid, UCHAR& hi, UCHAR& top) {
        low = static_cast<UCHAR>((keep & kSr94KeptBits) | ((a >> 25) & 0x7) << 5); // bits 25-27
        top = static_cast<UCHAR>(((a >> 5) & 0xF) << 4 | ((a >> 28) & 0xF));       // bits 5-8, 28-31
        mid = static_cast<UCHAR>(a >> 9);                                          // bits 9-16
        hi = static_cast<UCHAR>(a >> 17);                                          // bits 17-24
    };
    encode(start, sr94, r.Sr94, r.Sr97, r.Sr98, r.Sr96);
    encode(end, sr95, r.Sr95, r.Sr9A, r.Sr9B, r.Sr99);
    return r;
}

void DecodeApertureWindow(const APERTURE_WINDOW_REGISTERS& r, ULONG* start, ULONG* end) {
    // The exact inverse of the encoding: 0x60, 0x5600, 0x340000, 0x02000000 and 0xD0000000 combine
    // to 0xD2345660 again. The five kept bits are shifted out and do not reach the address.
    auto decode = [](UCHAR low, UCHAR mid, UCHAR hi, UCHAR top) {
        return ULONG(top >> 4) << 5 | ULONG(mid) << 9 | ULONG(hi) << 17 | ULONG(low >> 5) << 25 |
               ULONG(top & 0xF) << 28;
    };
    *start = decode(r.Sr94, r.Sr97, r.Sr98, r.Sr96);
    *end = decode(r.Sr95, r.Sr9A, r.Sr9B, r.Sr99);
}

namespace {
// ReadWindow and WriteWindow pair this list by position with the fields Sr94 to Sr9B, so its order
// must not change without changing both.
constexpr UCHAR kWindowRegisters[] = {SR_94_ADDRESS_WINDOW,  SR_95_ADDRESS_WINDOW, SR_96_ADDRESS_WINDOW,
                                      SR_97_ADDRESS_WINDOW,  SR_98_ADDRESS_WINDOW, SR_99_ADDRESS_WINDOW,
                                      SR_9A_TV_FLICKER_BASE, SR_9B_ADDRESS_WINDOW};

APERTURE_WINDOW_REGISTERS ReadWindow(VIEW_EXTENSION* view) {
    UCHAR v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = ReadIndexedRegister(view, REGISTER_CLASS_SR, kWindowRegisters[i]);
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

void WriteWindow(VIEW_EXTENSION* view, const APERTURE_WINDOW_REGISTERS& r) {
    const UCHAR v[8] = {r.Sr94, r.Sr95, r.Sr96, r.Sr97, r.Sr98, r.Sr99, r.Sr9A, r.Sr9B};
    for (int i = 0; i < 8; ++i)
        WriteIndexedRegister(view, REGISTER_CLASS_SR, kWindowRegisters[i], v[i]);
}

// Runs op with the SR and CR index registers restored afterwards.
template <class Op> void KeepingIndexes(VIEW_EXTENSION* view, Op op) {
    // Register access inside op moves both indexes. Saving them first and restoring them last
    // means code that had selected a register before the call still finds it selected.
    const UCHAR srIndex = InByte(view, VGA_PORT_SR_INDEX);
    const UCHAR crIndex = InByte(view, VGA_PORT_CR_INDEX);
    op();
    OutByte(view, VGA_PORT_SR_INDEX, srIndex);
    OutByte(view, VGA_PORT_CR_INDEX, crIndex);
}

void ProgramWindow(VIEW_EXTENSION* view, ULONG start, ULONG end, bool enable) {
    KeepingIndexes(view, [&] {
        // The current contents are needed before writing because the low five bits of SR94 and
        // SR95 must be preserved. The addresses are written before CR56 changes, so an enabled
        // window opens on its new range and not on the old one.
        const APERTURE_WINDOW_REGISTERS now = ReadWindow(view);
        WriteWindow(view, EncodeApertureWindow(start, end, now.Sr94, now.Sr95));
        const UCHAR cr56 = ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, CR_56_WINDOW_ENABLE);
        WriteIndexedRegister(view, REGISTER_CLASS_CR, CR_56_WINDOW_ENABLE,
                             static_cast<UCHAR>(enable ? cr56 | kCr56WindowEnable : cr56 & ~kCr56WindowEnable));
    });
}
} // namespace

void SaveApertureWindow(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = AdapterServicesHw(view);
    // Must run before ProgramApertureWindow overwrites the registers, since RestoreApertureWindow
    // writes back what is stored here. The CR56 enable bit is not saved.
    KeepingIndexes(view,
                   [&] { DecodeApertureWindow(ReadWindow(view), &hw->SavedApertureStart, &hw->SavedApertureEnd); });
}

void ProgramApertureWindow(VIEW_EXTENSION* view) {
    const HW_DEVICE_EXTENSION* hw = AdapterServicesHw(view);
    // The end passed is start plus length, one past the last byte: a start of 0xD0000000 with
    // 0xA0000 bytes gives 0xD00A0000.
    ProgramWindow(view, hw->ApertureWindowStart, hw->ApertureWindowStart + hw->ApertureWindowLength, true);
}

void RestoreApertureWindow(VIEW_EXTENSION* view) {
    const HW_DEVICE_EXTENSION* hw = AdapterServicesHw(view);
    // Puts the saved addresses back and turns the window off, whatever the enable bit was when
    // they were saved.
    ProgramWindow(view, hw->SavedApertureStart, hw->SavedApertureEnd, false);
}

ULONG SetupApertureWindow(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = AdapterServicesHw(view);
    if (!hw->ApertureWindowNeeded)
        return 0;
    constexpr ULONG kWindowPages = 160;
    // 160 pages of 4 KB are 655360 bytes, or 0xA0000; the page count and this length have to
    // change together.
    constexpr ULONG kWindowLength = 0xA0000; // the 640 KB the pages cover
    constexpr ULONG kKernelMappingOnly = 0;
    AGP_MEMORY_REQUEST request{};
    request.PageCount = kWindowPages;
    auto allocate = view->DisplayHwOps.pfnAllocateUserAperturePages;
    if (!allocate || !allocate(view, &request, kKernelMappingOnly)) {
        // With no memory behind the window its start and length are zeroed, so no earlier range
        // stays recorded. The registers have not been touched at this point.
        hw->ApertureWindowStart = 0;
        hw->ApertureWindowLength = 0;
        return 0;
    }
    // The save has to follow the allocation and precede the programming: a failed allocation then
    // leaves the saved values alone, and a successful one records the range from before this
    // window.
    SaveApertureWindow(view);
    // The region's place in the aperture opens the window; its kernel address is the second aperture address.
    hw->ApertureWindowStart = static_cast<ULONG>(request.PhysicalAddress);
    hw->ApertureWindowSecond = static_cast<ULONG>(request.VirtualAddress);
    hw->ApertureWindowLength = kWindowLength;
    ProgramApertureWindow(view);
    return 1;
}

void SetVideoParametersGuid(VIEW_EXTENSION* view) {
    // The published interface GUID of the video-parameters request.
    static constexpr GUID kVideoParametersGuid = {
        0x02C62061, 0x1097, 0x11D1, {0x92, 0x0F, 0x00, 0xA0, 0x24, 0xDF, 0x15, 0x6E}};
    AdapterServicesHw(view)->VideoParametersGuid = kVideoParametersGuid;
}

// ---------------------------------------------------------------- utilities

void DelayTenMicroseconds(ULONG count) {
    // A busy wait that holds the processor for about count times 10 microseconds, so counts should
    // be small. A count of 0 returns at once.
    for (ULONG i = 0; i < count; ++i)
        KeStallExecutionProcessor(10);
}

double RoundHalfUp(double x) {
    // Ties go upward, not away from zero: 2.5 gives 3 and -2.5 gives -2.
    return std::floor(x + 0.5);
}

void AppendWideString(WCHAR* destination, const WCHAR* source) {
    while (*destination)
        ++destination;
    while (*source)
        *destination++ = *source++;
}
