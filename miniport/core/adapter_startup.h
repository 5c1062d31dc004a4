// Adapter start-up: chip identification, the PCI routines, the hardware-extension set-up, the start-time
// settings with the video-memory layout, the register mapping and engine initialisation, reset and stop.
#pragma once

#include <type_traits>

#include "miniport/core/adapter_context.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "platform/dxgk/registry_parameters.h"

// ---------------------------------------------------------------- access ranges
struct ACCESS_RANGE {
    PHYSICAL_ADDRESS RangeStart;
    ULONG RangeLength;
    UCHAR RangeInIoSpace;
    UCHAR RangeVisible;
    UCHAR RangeShareable;
    UCHAR Reserved;
};
static_assert(sizeof(ACCESS_RANGE) == 16);
inline constexpr int ACCESS_RANGE_ROWS = 10;
inline constexpr int ACCESS_RANGE_LEGACY_ROWS = 4;
inline constexpr int ACCESS_RANGE_PCI_ROWS = 6;
// The four legacy VGA rows; the other rows receive the PCI memory ranges.
extern const ACCESS_RANGE g_LegacyAccessRanges[ACCESS_RANGE_LEGACY_ROWS];

// ---------------------------------------------------------------- chip identification
struct CHIP_ROW {
    USHORT FirstDeviceId;
    USHORT LastDeviceId;
    ULONG ChipType;
    const char* AdapterName;
    USHORT VariantSubsystemId; // 0: no variant
    const char* VariantName;
};
// The row of a device id, or null for an unknown chip.
const CHIP_ROW* FindChipRow(USHORT deviceId);
// The adapter name for the device and subsystem id (the variant name when the subsystem id matches).
const char* ChipAdapterName(const CHIP_ROW* row, USHORT subsystemId);

// Family and group of an 0x8Exx or 0x90xx device; other ids leave both unchanged.
void DecodeChipFamily(VIEW_EXTENSION* view);

// The engine set-up of one device id at start: family, group, interrupt mask and the words.
struct CHIP_ENGINE_SETUP {
    LONG ChipFamily; // 0: unchanged
    LONG ChipFamilyGroup;
    ULONG InterruptMask;
    ULONG EngineInitWords[5];
    UCHAR WordCount;     // words the row sets (the rest stay as they are)
    UCHAR PollingDevice; // a device without an interrupt mask of its own: fences are polled
};
CHIP_ENGINE_SETUP ChipEngineSetup(USHORT deviceId, LONG currentFamily, BOOLEAN pollingMode);
// Applies the set-up of the adapter's device id to view 0 (including the interrupt register writes).
void ApplyChipEngineSetup(VIEW_EXTENSION* view);

// ViewFlags and the revision written to "HardwareRevision" for a known chip.
struct VIEW_FLAGS_RESULT {
    ULONG ViewFlags;
    ULONG WrittenRevision;
};
VIEW_FLAGS_RESULT ComputeViewFlags(USHORT deviceId, ULONG revision, USHORT subsystemId, USHORT subsystemVendorId,
                                   BOOLEAN cr37Flag, BOOLEAN simulatorMode);
// EngineClass and EngineSubclass for the chip type and family.
void ComputeEngineClass(ULONG chipType, LONG chipFamily, ULONG* engineClass, UCHAR* engineSubclass);

// ---------------------------------------------------------------- PCI routines
BOOLEAN ReadPciIdentity(VIEW_EXTENSION* view, ULONG* rangeCount, ACCESS_RANGE* ranges);
void FindTranslatedResources(VIEW_EXTENSION* view, ULONG* count, ACCESS_RANGE* ranges);
PVOID ReadVideoRom(VIEW_EXTENSION* view, ULONG size);
BOOLEAN WritePciConfigDword(VIEW_EXTENSION* view, ULONG bus, ULONG offset, ULONG value);
// Capability walks stop after this many entries or at a pointer below the header.
inline constexpr int PCI_CAPABILITY_WALK_LIMIT = 48;

// ---------------------------------------------------------------- start-up
// 0 on success; 55 (no memory, header refused, legacy ROM, unknown chip, no range) or 87 (legacy ROM not
// mappable). On failure nothing of the extension is left.
ULONG InitHardwareExtension(VIEW_EXTENSION* view);
// The driver-wide list of started extensions and the partner link.
void LinkPartnerAdapter(VIEW_EXTENSION* view);
void UnlinkPartnerAdapter(HW_DEVICE_EXTENSION* hw);
HW_DEVICE_EXTENSION* StartedExtensionList();
VIEW_EXTENSION* FirstStartedView();
// Forgets the driver-wide start-up state (between tests; nothing is freed).
void ResetStartupState();
// Releases everything a start made for the adapter of view 0 (BIOS back-end, pool blocks, mappings, fence
// page, BIOS context, extension) and leaves the driver-wide list. Blocks that do not exist are skipped.
void ReleaseAdapterResources(VIEW_EXTENSION* view);

// ---------------------------------------------------------------- start-time settings
BOOLEAN LoadDeviceSettings(VIEW_EXTENSION* view);
void LoadStartupSettings(VIEW_EXTENSION* view);
ULONG ReadBiosInformation(VIEW_EXTENSION* view);
void LoadAdditionalModeSettings(VIEW_EXTENSION* view);
ULONG ParsePackedResolution(const WCHAR* text, ULONG length);
// The layout of the top of video memory (part of LoadStartupSettings).
void LayOutVideoMemory(VIEW_EXTENSION* view);

// Inputs and results of the layout arithmetic, kept apart so the arithmetic can be checked alone.
struct VIDEO_MEMORY_LAYOUT_INPUT {
    ULONG VideoMemorySize;
    ULONG BiosEnd; // E, from the straps
    ULONG SizeOverride;
    ULONG FrameBufferRangeLength;
    ULONG ChipType;
    BOOLEAN DriverGart;
    ULONG GartTableSize;
    BOOLEAN SimulatorReserve; // "VKTDW_CModelNRQOnPWY" = 5
    BOOLEAN HdmiAudioBuffer;  // CbiosCapabilities bit 0x20000000
};
struct VIDEO_MEMORY_LAYOUT {
    ULONG VideoMemorySize;
    ULONG GartTableOffset; // 0 without a GART table
    ULONG CursorAreaOffset;
    ULONG HdmiAudioBufferOffset; // 0 without the buffer
    ULONG ScratchAreaOffset;
    ULONG UsableVideoMemorySize;
};
ULONG BiosMemoryEnd(UCHAR sr94, UCHAR sr96, UCHAR sr97, UCHAR sr98);
// FALSE when the reserves do not fit below the top; the layout is then not usable.
BOOLEAN ComputeVideoMemoryLayout(const VIDEO_MEMORY_LAYOUT_INPUT& in, VIDEO_MEMORY_LAYOUT* out);

// ---------------------------------------------------------------- registry
// ReadRegistryParameter, CopyDwordRegistryValue, CopyRegistryValue, WriteRegistryParameter, ReadRegistryDword,
// ReadPciConfigDword, ReadHostBridgeConfig and FindAgpCapability are declared with the kernel services
// (kernel_services.h).
static_assert(std::is_same_v<REGISTRY_QUERY_CALLBACK, PMINIPORT_GET_REGISTRY_ROUTINE>);
NTSTATUS WriteRegistryDword(const WCHAR* absoluteKeyPath, const WCHAR* valueName, ULONG value);
// TRUE when a 4-byte value exists (its value in *value).
BOOLEAN QueryRegistryDword(VIEW_EXTENSION* view, const WCHAR* valueName, ULONG* value);
// A string of the device key that fits `capacity` characters with its terminator; FALSE when absent or too long.
BOOLEAN ReadRegistryString(VIEW_EXTENSION* view, const WCHAR* valueName, WCHAR* buffer, ULONG capacity);
void WriteRegistryNumber(VIEW_EXTENSION* view, const WCHAR* valueName, ULONG value);
void WriteRegistryText(VIEW_EXTENSION* view, const WCHAR* valueName, const char* text);
void WriteRegistryWideText(VIEW_EXTENSION* view, const WCHAR* valueName, const WCHAR* text);

// ---------------------------------------------------------------- mapping, engine, reset, stop
BOOLEAN MapAdapterRegisters(VIEW_EXTENSION* view);
BOOLEAN UnmapAdapterRegisters(VIEW_EXTENSION* view);
void InitCommandEngine(VIEW_EXTENSION* view);
// The memory configuration InitCommandEngine wrote, written again from the start of the command window (the
// strapped-memory families only; nothing without a command window).
void RewriteMemoryConfiguration(VIEW_EXTENSION* view);
// The idle poll of DxgkDdiResetDevice gives up after this much platform time (100 ns units).
inline constexpr LONGLONG RESET_IDLE_TIMEOUT = 5000000;
inline constexpr ULONG ENGINE_IDLE_STATUS = 0xA00000;

// ---------------------------------------------------------------- services reached from start-up
// (Child enumeration, QueryAcpiChildDevices, is declared with the child devices: child_devices.h.)
// The AGP services of the graphics kernel (QueryAgpInterface) are declared with the kernel services.
