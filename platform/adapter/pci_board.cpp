/*
 * Emulates a PCI graphics board in ordinary memory: config space, ROM image, register model and
 * video memory, published under the bus numbers and physical addresses of a BoardSpec.
 * StandardBoard derives a spec from a device id, the PciBoard constructor publishes everything,
 * and the destructor withdraws it. In between, the reading methods inspect the result: scanout
 * comes from the registers and video memory, while command and register words come from the
 * register model's write log. RootPort is separate and adds a bridge whose link status changes as
 * it is read. Both classes register with process-side platform tables, so their lifetimes must
 * cover every access.
 */
#include "platform/adapter/pci_board.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel/control.h"

namespace plat::adapter {
namespace {

// Copying bytes allows unaligned targets, such as the ROM field at 0x35. The value is stored in
// host byte order, which matches PCI's on a little-endian host.
void Put16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
void Put32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// The parameter block at 0x30 of the ROM image, in the layout the emulated BIOS reads (version 4). Every table
// offset is 0: the BIOS keeps its built-in register tables, modes and timings.
void WriteRomParameters(uint8_t* rom, const RomParameterBlock& p, const BoardSpec& spec) {
    constexpr uint16_t kSignature = 0x66BB;
    constexpr uint8_t kLayoutVersion = 4;
    Put16(rom + 0x30, kSignature);
    rom[0x32] = kLayoutVersion;
    Put32(rom + 0x35, p.Capabilities);
    Put16(rom + 0x40, spec.SubsystemVendorId);
    Put16(rom + 0x42, spec.SubsystemId);
    // The image already holds the constructor's byte pattern, so fields that must read as zero
    // have to be cleared explicitly.
    std::memset(rom + 0xBC, 0, 4); // feature bytes
    const uint8_t buses[] = {p.PanelBus, p.CrtBus, p.Crt2Bus, p.Hdmi3Bus, p.DviBus, p.Dvi2Bus, p.Dvi3Bus};
    // The array order is the ROM layout: seven bytes from 0xC3 to 0xC9, ending just before the
    // clocks at 0xCA.
    std::memcpy(rom + 0xC3, buses, sizeof buses);
    Put32(rom + 0xCA, 0); // memory and engine clocks: none stated
    Put32(rom + 0xCE, 0);
    for (int i = 0; i < 3; ++i)
        Put32(rom + 0xD4 + 4 * i, p.VcoLowerLimit);
    std::memset(rom + 0xE6, 0, 0xFA - 0xE6); // register tables, mode records, timing groups
    Put16(rom + 0x104, p.OutputFlags);
    rom[0x106] = static_cast<uint8_t>(p.OutputFlags);
}

// Descriptors of the translated resource list: the legacy ports, the register BAR, the video-memory BAR and
// the legacy VGA memory (not a BAR).
constexpr int kDescriptors = 4;

} // namespace

BoardSpec StandardBoard(uint16_t deviceId, bool posted) {
    BoardSpec s;
    s.DeviceId = deviceId;
    s.Posted = posted;
    // The choice reaches further than these fields: the PciBoard constructor gives an unposted
    // board a zero command register, no legacy ROM copy and no host bridge.
    if (!posted) {
        s.ClaimPorts = false;
        s.Bus = 2;
        s.RegisterBase = 0xE8000000;
        s.FrameBufferBase = 0xC0000000;
    }
    // Boards of the later families sit on PCI Express and have no AGP capability.
    uint8_t low = deviceId & 0xFF;
    if ((deviceId & 0xFF00) == 0x8E00 && low >= 0x10)
        s.AgpCapability = false;
    if (deviceId == 0x900F)
        s.AgpCapability = false;
    // The memory size code: 2^n MB, or 32 MB x 2^n on the boards of device ids 0x8E10 to 0x8E13.
    uint32_t megabytes = s.VideoMemoryBytes >> 20;
    // On these boards the code counts from 32 MB, so 256 MB becomes 8 and gives code 3; elsewhere
    // 256 MB gives code 8.
    if ((deviceId & 0xFF00) == 0x8E00 && low >= 0x10 && low <= 0x13)
        megabytes /= 32;
    s.MemorySizeCode = 0;
    // A base-two logarithm rounded down; 0 or 1 leaves the code at 0.
    while (megabytes > 1) {
        megabytes >>= 1;
        ++s.MemorySizeCode;
    }
    return s;
}

PciBoard::PciBoard(plat::dxgk::AdapterCallbacks& callbacks, const BoardSpec& spec)
    : callbacks_(callbacks), spec_(spec), registers_(std::make_unique<RegisterModel>(spec.ClaimPorts)),
      hostBridge_(256, 0) {
    uint8_t* c = callbacks_.ConfigSpace;
    // Everything not set below reads as zero, including the capability pointer when there is no
    // AGP capability.
    std::memset(c, 0, 256);
    Put16(c + 0x00, spec.VendorId);
    Put16(c + 0x02, spec.DeviceId);
    // 0x0007 enables port decoding, memory decoding and bus mastering, as firmware leaves a board
    // it has started.
    Put16(c + 0x04, spec.Posted ? 0x0007 : 0x0000);
    Put16(c + 0x06, spec.Status);
    c[0x08] = spec.RevisionId;
    c[0x0B] = spec.BaseClass;
    c[0x0C] = 0x08;
    c[0x0D] = 0x20;
    Put32(c + 0x10, static_cast<uint32_t>(spec.RegisterBase));
    // Bit 3 marks the BAR as prefetchable memory. Both bases are cut to 32 bits here, so they must
    // lie below 4 GB.
    Put32(c + 0x14, static_cast<uint32_t>(spec.FrameBufferBase) | 0x8);
    Put16(c + 0x2C, spec.SubsystemVendorId);
    Put16(c + 0x2E, spec.SubsystemId);
    c[0x3C] = 0x0B;
    c[0x52] = spec.LinkStatus52;
    c[0x3D] = 0x01;
    // The capability list is a chain: 0x34 points to power management, whose next byte points to
    // AGP, whose next byte of 0 ends it.
    if (spec.AgpCapability) {
        c[0x34] = kPowerCapabilityOffset;
        c[kPowerCapabilityOffset] = 0x01;
        c[kPowerCapabilityOffset + 1] = kAgpCapabilityOffset;
        Put16(c + kPowerCapabilityOffset + 2, 0x0602);
        c[kAgpCapabilityOffset] = 0x02;
        c[kAgpCapabilityOffset + 1] = 0x00;
        c[kAgpCapabilityOffset + 2] = 0x30;
        c[kAgpCapabilityOffset + 3] = 0xA5; // cleared by the reader
        Put32(c + kAgpCapabilityOffset + 4, 0x1F000207);
        Put32(c + kAgpCapabilityOffset + 8, spec.AgpCommand);
    }
    plat::SetPciConfigSpace(spec.Bus, 0, c);

    // The ROM: the signature, then a recognisable pattern.
    callbacks_.Rom.assign(kRomBytes, 0);
    callbacks_.Rom[0] = 0x55;
    callbacks_.Rom[1] = 0xAA;
    // An option ROM states its size in 512-byte units in this single byte.
    callbacks_.Rom[2] = kRomBytes / 512;
    for (uint32_t i = 3; i < kRomBytes; ++i)
        callbacks_.Rom[i] = static_cast<uint8_t>(i * 7 + 3);
    // Must follow the pattern fill, which would otherwise overwrite the parameters.
    if (spec.RomParameters)
        WriteRomParameters(callbacks_.Rom.data(), *spec.RomParameters, spec);
    if (spec.Posted) {
        registers_->Set(plat::adapter::File::Cr, 0xC7, spec.MemorySizeCode);
        registers_->Set(plat::adapter::File::Cr, 0x6B, static_cast<uint8_t>(spec.FirmwareDeviceWord));
        registers_->Set(plat::adapter::File::Cr, 0x6C, static_cast<uint8_t>(spec.FirmwareDeviceWord >> 8));
        // Copied after the parameters are in place, so the legacy image carries them too. The
        // range is registered with the vector's own storage, which a later resize could move.
        legacyRom_ = callbacks_.Rom;
        plat::RegisterPhysicalRange(kLegacyRomPhysical, legacyRom_.data(), legacyRom_.size());
        hostBridge_[0x52] = spec.HostBridge52;
        Put16(hostBridge_.data(), 0x5A54);
        Put16(hostBridge_.data() + 2, 0x3188);
        plat::SetPciConfigSpace(0, 0, hostBridge_.data());
    }

    video_ = static_cast<uint8_t*>(std::calloc(spec.VideoMemoryBytes, 1));
    plat::RegisterPhysicalRange(spec.RegisterBase, registers_->Window(), kWindowBytes);
    plat::RegisterPhysicalRange(spec.FrameBufferBase, video_, spec.VideoMemoryBytes);

    // CM_RESOURCE_LIST already contains one descriptor, so only kDescriptors - 1 are added to its
    // size.
    resources_.assign(sizeof(CM_RESOURCE_LIST) + (kDescriptors - 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR), 0);
    CM_RESOURCE_LIST* list = Resources();
    list->Count = 1;
    list->List[0].InterfaceType = 5; // PCI bus
    list->List[0].BusNumber = spec.Bus;
    list->List[0].PartialResourceList.Version = 1;
    list->List[0].PartialResourceList.Revision = 1;
    list->List[0].PartialResourceList.Count = kDescriptors;
    CM_PARTIAL_RESOURCE_DESCRIPTOR* d = list->List[0].PartialResourceList.PartialDescriptors;
    d[0].Type = 1; // ports
    // The port range is filled in through u.Memory, whose start and length lie where the port
    // member's do.
    d[0].u.Memory.Start.QuadPart = 0x3C0;
    d[0].u.Memory.Length = 0x20;
    d[1].Type = CmResourceTypeMemory;
    d[1].Flags = CM_RESOURCE_MEMORY_BAR;
    d[1].u.Memory.Start.QuadPart = static_cast<LONGLONG>(spec.RegisterBase);
    d[1].u.Memory.Length = spec.RegisterBarBytes;
    d[2].Type = CmResourceTypeMemory;
    d[2].Flags = CM_RESOURCE_MEMORY_BAR;
    d[2].u.Memory.Start.QuadPart = static_cast<LONGLONG>(spec.FrameBufferBase);
    d[2].u.Memory.Length = spec.VideoMemoryBytes;
    d[3].Type = CmResourceTypeMemory;
    d[3].u.Memory.Start.QuadPart = 0xA0000;
    d[3].u.Memory.Length = 0x20000;

    pdo_.BusNumber = spec.Bus;
    pdo_.BusNumberKnown = spec.BusNumberKnown;
    DXGK_DEVICE_INFO& info = callbacks_.DeviceInfo();
    // Both pointers lead into this object, which is why the destructor clears them.
    info.PhysicalDeviceObject = &pdo_;
    info.TranslatedResourceList = list;
}

// Withdraws the ranges before freeing the video memory behind them. The Posted branch mirrors the
// constructor's, removing only what was registered there.
PciBoard::~PciBoard() {
    plat::RemovePciConfigSpace(spec_.Bus, 0);
    if (spec_.Posted) {
        plat::UnregisterPhysicalRange(kLegacyRomPhysical);
        plat::RemovePciConfigSpace(0, 0);
    }
    plat::UnregisterPhysicalRange(spec_.RegisterBase);
    plat::UnregisterPhysicalRange(spec_.FrameBufferBase);
    DXGK_DEVICE_INFO& info = callbacks_.DeviceInfo();
    info.PhysicalDeviceObject = nullptr;
    info.TranslatedResourceList = nullptr;
    std::free(video_);
}

// Index counts BARs alone: 0 is the register BAR, 1 the video memory, anything else null. The
// ports and the legacy VGA range are passed over because seen advances only on a match of type and
// flag.
CM_PARTIAL_RESOURCE_DESCRIPTOR* PciBoard::Descriptor(int index) {
    int seen = 0;
    CM_PARTIAL_RESOURCE_DESCRIPTOR* d = Resources()->List[0].PartialResourceList.PartialDescriptors;
    for (int i = 0; i < kDescriptors; ++i)
        if (d[i].Type == CmResourceTypeMemory && (d[i].Flags & CM_RESOURCE_MEMORY_BAR) && seen++ == index)
            return &d[i];
    return nullptr;
}

// For a valid controller the raw words, address and pitch are filled in even when no pixels
// follow. Empty pixels can mean that they were not asked for or that the frame does not fit video
// memory.
ScanoutFrame PciBoard::ReadScanout(int controller, uint32_t rowBytes, uint32_t height, bool pixels) const {
    constexpr uint32_t kTiled = 0x80000000u, kTiledUnits = 0x3FFFFFE0u;
    constexpr uint32_t kTileRowBytes = 128;
    ScanoutFrame f;
    if (controller < 0 || controller > 1)
        return f;
    f.addressWord = registers_->MmioGet(kScanoutAddressRegister[controller]);
    f.pitchWord = registers_->MmioGet(kScanoutPitchRegister[controller]);
    // The address field alone: the flip ring's slot and the taken-at-blank flag above it are no address bits. Both
    // controllers' start words lie alike.
    static_assert(C_0081B0_ADDRESS == C_0081C0_ADDRESS);
    f.address = G_0081C0_ADDRESS(f.addressWord);
    // A tiled pitch is held in units of 128 bytes from bit 5 up: 0x80000500 holds 40 units, or
    // 5120 bytes. Otherwise the word is the pitch in bytes.
    f.pitchBytes = (f.pitchWord & kTiled) ? ((f.pitchWord & kTiledUnits) >> 5) * kTileRowBytes : f.pitchWord;
    // Zero height is rejected first because height - 1 would wrap. The last row needs only
    // rowBytes, not a full pitch, and the sum is done in 64 bits so that it cannot overflow.
    if (height == 0 || rowBytes == 0 || rowBytes > f.pitchBytes ||
        uint64_t(f.address) + uint64_t(f.pitchBytes) * (height - 1) + rowBytes > spec_.VideoMemoryBytes)
        return f;
    if (!pixels)
        return f;
    f.pixels.resize(size_t(rowBytes) * height);
    // Packs the rows: the source advances by the pitch, the result by rowBytes, so padding between
    // rows is dropped.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(f.pixels.data() + size_t(y) * rowBytes, video_ + f.address + size_t(y) * f.pitchBytes, rowBytes);
    return f;
}

// Values written inside the command window, in log order; their offsets are not kept.
std::vector<uint32_t> PciBoard::CommandWords() const {
    std::vector<uint32_t> out;
    for (const MmioWrite& w : registers_->MmioWriteLog())
        if (w.offset >= kCommandWindowOffset && w.offset < kCommandWindowOffset + kCommandWindowBytes)
            out.push_back(w.value);
    return out;
}

// Uses the exact complement of the CommandWords test, so each logged write appears in one of the
// two lists and not in both.
std::vector<MmioWrite> PciBoard::RegisterWrites() const {
    std::vector<MmioWrite> out;
    for (const MmioWrite& w : registers_->MmioWriteLog())
        if (w.offset < kCommandWindowOffset || w.offset >= kCommandWindowOffset + kCommandWindowBytes)
            out.push_back(w);
    return out;
}

std::vector<uint32_t> PciBoard::EngineResetWords() const {
    std::vector<uint32_t> out;
    for (const MmioWrite& w : registers_->MmioWriteLog())
        if (w.offset == R_008524_ENGINE_RESET)
            out.push_back(w.value);
    return out;
}

// Looks at the register's present value, whereas EngineResetWords gives the history of writes to
// it.
bool PciBoard::EngineHeldInReset() const {
    return registers_->MmioGet(R_008524_ENGINE_RESET) != 0;
}

RootPort::RootPort(uint32_t trainingReads, uint16_t width)
    : space_(256, 0), trainingReads_(trainingReads), width_(width) {
    Put16(space_.data(), 0x5A54);
    Put16(space_.data() + 2, 0x3189);
    plat::SetPciConfigSpace(0, PciSlotNumber(1, 0), space_.data());
    // The hook captures this, so the object must stay at one address until its destructor removes
    // the hook.
    plat::SetPciConfigReadHook([this](ULONG bus, ULONG slot, ULONG offset, ULONG length, uint8_t* space) {
        if (bus != 0 || slot != PciSlotNumber(1, 0) || space != space_.data())
            return;
        // Passes over reads that miss both bytes of the status word. A four-byte read starting two
        // bytes below it overlaps and counts.
        if (offset > kLinkStatusOffset + 1u || offset + length <= kLinkStatusOffset)
            return;
        // With trainingReads_ at 2, the first two status reads report training and the third
        // reports the width. neverTrains_ keeps it training for good.
        const bool training = neverTrains_ || statusReads_ < trainingReads_;
        ++statusReads_;
        // The negotiated width sits in bits 4 to 9: 16 lanes give 0x100.
        const uint16_t status = training ? kLinkTraining : static_cast<uint16_t>((width_ & 0x3F) << 4);
        Put16(space_.data() + kLinkStatusOffset, status);
    });
}

// The hook goes first, since it refers to this object and its config space.
RootPort::~RootPort() {
    plat::SetPciConfigReadHook(nullptr);
    plat::RemovePciConfigSpace(0, PciSlotNumber(1, 0));
}

} // namespace plat::adapter
