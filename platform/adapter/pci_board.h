// A board on the PCI bus as the miniport finds it at start: its configuration space (behind the graphics
// kernel's device-space calls and the HAL's bus data), its ROM, the legacy ROM copy of a posted board, the
// host bridge, the translated resources, the register window (the register model) behind BAR 0 and the video
// memory behind BAR 1.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/adapter/register_model.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/kernel/hal_bus.h"
#include "shared/registers.h"

namespace plat::adapter {

inline constexpr uint32_t kRomBytes = 0x10000;
inline constexpr uint64_t kLegacyRomPhysical = 0xC0000;
inline constexpr uint32_t kCommandWindowOffset = 0x10000;
inline constexpr uint32_t kCommandWindowBytes = 0x1000;
// Where the capabilities of a board lie in its configuration space.
inline constexpr uint8_t kPowerCapabilityOffset = 0x60;
inline constexpr uint8_t kAgpCapabilityOffset = 0x70;

// The parameter block a board's video ROM carries at 0x30 for the emulated BIOS (layout version 4): the
// capability word (its low byte is the data revision), the outputs the board has (the device mask at 0x104) and
// the DDC bus of each output (the bytes at 0xC3-0xC9; HDMI1 shares DVI's, HDMI2 DVI2's). It names no register
// tables, mode records or timing groups, so the BIOS keeps its built-in ones.
struct RomParameterBlock {
    uint32_t Capabilities = 0x10;
    uint16_t OutputFlags = 0x0001;
    uint8_t PanelBus = 0, CrtBus = 0, Crt2Bus = 1, Hdmi3Bus = 2, DviBus = 1, Dvi2Bus = 1, Dvi3Bus = 2;
    uint32_t VcoLowerLimit = 4000000; // the three PLL words at 0xD4 (memory, display, engine)
};

struct BoardSpec {
    uint16_t VendorId = 0x5A54;
    uint16_t DeviceId = 0x8E00;
    uint16_t SubsystemVendorId = 0x5A54;
    uint16_t SubsystemId = 0x0001;
    uint8_t RevisionId = 0;
    uint8_t BaseClass = 3;
    uint16_t Status = 0x0230;
    bool Posted = true; // memory decoding on at start; the legacy ROM and the host bridge exist
    bool AgpCapability = true;
    bool ClaimPorts = true; // the legacy VGA ports reach this board
    ULONG Bus = 1;
    bool BusNumberKnown = true;
    uint64_t RegisterBase = 0xE0000000;    // BAR 0
    uint32_t RegisterBarBytes = 0x1000000; // as the resource list reports it
    uint64_t FrameBufferBase = 0xD0000000; // BAR 1
    uint32_t VideoMemoryBytes = 0x4000000;
    uint8_t HostBridge52 = 0x11;
    uint32_t AgpCommand = 0x00000102;
    uint8_t LinkStatus52 = 0x01; // low byte of the adapter's PCI Express link status (0x01: 16 lanes)
    // What a posted board's firmware leaves in the scratch registers: the memory size code in CRC7 (2^n MB on
    // most boards; (MB / 32) = 2^n on the second BIOS family's) and the device word in CR6B/CR6C (the CRT).
    uint8_t MemorySizeCode = 6;
    uint16_t FirmwareDeviceWord = 0x0001;
    // Absent: the ROM holds only its signature and a pattern, as on a board whose BIOS keeps no parameter block.
    std::optional<RomParameterBlock> RomParameters;
};

// What a display controller scans out, read through its scan-out registers: the address word (bits 0-27 the address
// in local video memory, 28-30 the flip ring's slot, 31 taken at the next vertical blank) and the pitch word as
// written, the address in video memory and the row pitch in bytes
// they give (a tiled pitch word, bit 31 set, counts 128-byte units in bits 5-29; a linear one is the pitch
// itself), and the frame's rows read from video memory there, packed. The rows are read linearly at the pitch
// for tiled primaries too, as the engine model places pixels linearly.
struct ScanoutFrame {
    uint32_t addressWord = 0;
    uint32_t pitchWord = 0;
    uint32_t address = 0;
    uint32_t pitchBytes = 0;
    std::vector<uint8_t> pixels; // empty when the frame does not lie inside video memory
};
// Scan-out registers of the two display controllers (byte offsets in the register window).
inline constexpr uint32_t kScanoutAddressRegister[2] = {R_0081C0_FLIP0_START, R_0081B0_FLIP1_START};
inline constexpr uint32_t kScanoutPitchRegister[2] = {R_0081C8_SCANOUT0_PITCH, R_0081B8_SCANOUT1_PITCH};

// The table of boards: a posted or secondary board of the given device id with the usual identity.
BoardSpec StandardBoard(uint16_t deviceId, bool posted = true);

class PciBoard {
public:
    // Builds the board, fills the adapter's configuration space and ROM, and makes the windows and spaces
    // reachable. The callbacks must outlive the board.
    PciBoard(plat::dxgk::AdapterCallbacks& callbacks, const BoardSpec& spec);
    ~PciBoard();
    PciBoard(const PciBoard&) = delete;
    PciBoard& operator=(const PciBoard&) = delete;

    const BoardSpec& Spec() const { return spec_; }
    RegisterModel& Registers() { return *registers_; }
    uint8_t* VideoMemory() { return video_; }
    uint8_t* ConfigSpace() { return callbacks_.ConfigSpace; }
    uint8_t* HostBridge() { return hostBridge_.data(); }
    std::vector<uint8_t>& LegacyRom() { return legacyRom_; }
    DEVICE_OBJECT& Pdo() { return pdo_; }
    CM_RESOURCE_LIST* Resources() { return reinterpret_cast<CM_RESOURCE_LIST*>(resources_.data()); }
    // The memory descriptors the resource list holds (BAR flag set), in order; tests may edit them.
    CM_PARTIAL_RESOURCE_DESCRIPTOR* Descriptor(int index);

    // The frame display controller `controller` (0 or 1) scans out: `height` rows of `rowBytes` each.
    ScanoutFrame ReadScanout(int controller, uint32_t rowBytes, uint32_t height, bool pixels = true) const;

    // Words the driver wrote into the command window, in order.
    std::vector<uint32_t> CommandWords() const;
    // Plain MMIO writes outside the command window and the VGA mirror, in order.
    std::vector<MmioWrite> RegisterWrites() const;

    // The engine's soft-reset register: any nonzero word written to it holds the engine in reset, 0 releases
    // it. The words written, in order, and whether the engine is held now.
    std::vector<uint32_t> EngineResetWords() const;
    bool EngineHeldInReset() const;

private:
    plat::dxgk::AdapterCallbacks& callbacks_;
    BoardSpec spec_;
    std::unique_ptr<RegisterModel> registers_;
    uint8_t* video_ = nullptr;
    std::vector<uint8_t> legacyRom_;
    std::vector<uint8_t> hostBridge_;
    std::vector<uint8_t> resources_;
    DEVICE_OBJECT pdo_{};
};

// The PCI Express root port at bus 0, device 1: a configuration space whose link-status word at 0xB2 is scripted.
// The link reports training (bit 11) for the first `trainingReads` reads of the word, then the width in bits 4-9.
// Installs the HAL's read hook while it lives; one at a time.
class RootPort {
public:
    static constexpr uint8_t kLinkStatusOffset = 0xB2;
    static constexpr uint16_t kLinkTraining = 0x0800;
    RootPort(uint32_t trainingReads, uint16_t width);
    ~RootPort();
    RootPort(const RootPort&) = delete;
    RootPort& operator=(const RootPort&) = delete;
    // A link that keeps training (never reports a width).
    void NeverTrain() { neverTrains_ = true; }
    uint32_t StatusReads() const { return statusReads_; }
    uint8_t* Space() { return space_.data(); }

private:
    std::vector<uint8_t> space_;
    uint32_t trainingReads_;
    uint16_t width_;
    bool neverTrains_ = false;
    uint32_t statusReads_ = 0;
};

} // namespace plat::adapter
