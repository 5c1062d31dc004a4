// The display services as the rest of the miniport reaches them: the BIOS call gate, the video-request
// dispatcher, register helpers, start-up steps, the hardware operations table and the register names. Each is
// implemented by the display services; the records here are the ones both sides share.
//
// The display services and the miniport core call each other both ways: the core runs the start-up steps and
// the call gate here, and the display services call back into the core (miniport/core/kernel_services.h) for
// the view records, the registry, the bandwidth operations and the aperture operations. The display services
// and the emulated BIOS also call each other both ways: the call gate runs the BIOS
// (miniport/cbios/cbios_services.h), and the BIOS calls back into the register accessors and the stall here.
#pragma once

#include <cstddef>

#include "miniport/display/display_hw_ops.h"
#include "miniport/display/display_registers.h"
#include "platform/dxgk/video.h"

struct VIEW_EXTENSION;
struct HW_DEVICE_EXTENSION;

// The register block of an emulated BIOS call: AX 0x4Fxx selects the function, BX the subfunction;
// AX 0x004F on return means success, 0x014F failure. Word 6 is reserved and zeroed by callers.
struct CBIOS_REG_PACKET {
    ULONG Eax;
    ULONG Ebx;
    ULONG Ecx;
    ULONG Edx;
    ULONG Esi;
    ULONG Edi;
    ULONG Reserved;
};
static_assert(sizeof(CBIOS_REG_PACKET) == 28);
static_assert(offsetof(CBIOS_REG_PACKET, Ebx) == 4 && offsetof(CBIOS_REG_PACKET, Edi) == 20);
static_assert(offsetof(CBIOS_REG_PACKET, Reserved) == 24);

inline constexpr ULONG CBIOS_SUCCESS = 0x004F;
inline constexpr ULONG CBIOS_FAILURE = 0x014F;
inline constexpr ULONG CBIOS_NOT_IMPLEMENTED = 0x0000;

// One entry of a view's mode list: whether it may be offered (set anew for the active devices after each
// configuration), the BIOS mode number, the refresh at which the list was built, then the mode information.
struct MODE_ENTRY {
    UCHAR Valid;
    UCHAR Reserved;
    USHORT ModeNumber;
    ULONG BuildRefresh;
    VIDEO_MODE_INFORMATION Info;
};
static_assert(sizeof(MODE_ENTRY) == 88 && offsetof(MODE_ENTRY, Info) == 8);
static_assert(offsetof(MODE_ENTRY, ModeNumber) == 2 && offsetof(MODE_ENTRY, BuildRefresh) == 4);
// The entry length the mode requests report: the VIDEO_MODE_INFORMATION each of them hands out.
inline constexpr ULONG MODE_INFORMATION_BYTES = sizeof(VIDEO_MODE_INFORMATION);

// A mode as it is asked for (the set-current-mode request) and as a view keeps the mode it was set to.
struct MODE_REQUEST {
    ULONG BitsPerPixel;
    ULONG Width;
    ULONG Height;
    ULONG Unused;
    ULONG Refresh; // hertz
    ULONG Flags;
};
static_assert(sizeof(MODE_REQUEST) == 24);

// The mode set on a view: the request it was set with and the pitch of its entry.
struct CURRENT_MODE {
    MODE_REQUEST Request;
    ULONG Pitch;
};

// ---- records of the video requests (all fields 32-bit unless stated; every offset is part of the format)

// The record of the video-parameters request (0x230020), the published layout: 356 bytes in both directions.
struct VIDEOPARAMETERS {
    GUID Guid;
    ULONG dwOffset;
    ULONG dwCommand;
    ULONG dwFlags;
    ULONG dwMode;
    ULONG dwTVStandard;
    ULONG dwAvailableModes;
    ULONG dwAvailableTVStandard;
    ULONG dwFlickerFilter;
    ULONG dwOverScanX;
    ULONG dwOverScanY;
    ULONG dwMaxUnscaledX;
    ULONG dwMaxUnscaledY;
    ULONG dwPositionX;
    ULONG dwPositionY;
    ULONG dwBrightness;
    ULONG dwContrast;
    ULONG dwCPType;
    ULONG dwCPCommand;
    ULONG dwCPStandard;
    ULONG dwCPKey;
    ULONG bCP_APSTriggerBits;
    UCHAR bOEMCopyProtection[256];
};
inline constexpr ULONG VIDEOPARAMETERS_BYTES = 356;
static_assert(sizeof(VIDEOPARAMETERS) == VIDEOPARAMETERS_BYTES);
static_assert(offsetof(VIDEOPARAMETERS, dwFlags) == 24 && offsetof(VIDEOPARAMETERS, dwFlickerFilter) == 44);
static_assert(offsetof(VIDEOPARAMETERS, dwBrightness) == 72 && offsetof(VIDEOPARAMETERS, bOEMCopyProtection) == 100);
// dwFlags bits.
inline constexpr ULONG VP_FLAGS_TV_MODE = 0x01;
inline constexpr ULONG VP_FLAGS_TV_STANDARD = 0x02;
inline constexpr ULONG VP_FLAGS_FLICKER = 0x04;
inline constexpr ULONG VP_FLAGS_OVERSCAN = 0x08;
inline constexpr ULONG VP_FLAGS_MAX_UNSCALED = 0x10;
inline constexpr ULONG VP_FLAGS_POSITION = 0x20;
inline constexpr ULONG VP_FLAGS_BRIGHTNESS = 0x40;
inline constexpr ULONG VP_FLAGS_CONTRAST = 0x80;

// The adapter state report of request 0x232018 (508 bytes).
struct ADAPTER_STATE_REPORT {
    ULONG DeviceId;
    ULONG ChipId;
    ULONG ChipRevision;
    ULONG ViewVideoMemory; // the whole video memory, or the view's share while dual view is on
    ULONG ReservedMemory;  // 0 on chips 0x8E00 and 0x900F, else 0x100000
    ULONG BiosInfoHigh;    // high half of the BIOS information word
    ULONG ActiveDevices;
    ULONG OemPlatformCode;
    ULONG Iga1State[47];
    ULONG Iga2State[47];
    ULONG ViewIndex;      // above OS code 0x500, else 0
    UCHAR DualViewActive; // above OS code 0x500, else 0
    UCHAR HdmiCapable;
    UCHAR Reserved[2];
    ULONG PanelWidth;
    ULONG PanelHeight;
    ULONG CommittedAgpPages;
    ULONG OsVersionCode;
    ULONG ViewFlags;
    ULONG ServiceTableWord0;
    ULONG CurrentMode[14];      // first dword: bits per pixel
    ULONG ServiceTableWords[3]; // entries 10, 11 and 12 of the service table
};
static_assert(sizeof(ADAPTER_STATE_REPORT) == 508);
static_assert(offsetof(ADAPTER_STATE_REPORT, OemPlatformCode) == 28);
static_assert(offsetof(ADAPTER_STATE_REPORT, Iga1State) == 32 && offsetof(ADAPTER_STATE_REPORT, Iga2State) == 220);
static_assert(offsetof(ADAPTER_STATE_REPORT, ViewIndex) == 408 &&
              offsetof(ADAPTER_STATE_REPORT, DualViewActive) == 412);
static_assert(offsetof(ADAPTER_STATE_REPORT, HdmiCapable) == 413 && offsetof(ADAPTER_STATE_REPORT, PanelWidth) == 416);
static_assert(offsetof(ADAPTER_STATE_REPORT, CommittedAgpPages) == 424);
static_assert(offsetof(ADAPTER_STATE_REPORT, OsVersionCode) == 428 && offsetof(ADAPTER_STATE_REPORT, ViewFlags) == 432);
static_assert(offsetof(ADAPTER_STATE_REPORT, ServiceTableWord0) == 436);
static_assert(offsetof(ADAPTER_STATE_REPORT, CurrentMode) == 440);
static_assert(offsetof(ADAPTER_STATE_REPORT, ServiceTableWords) == 496);

// AGP memory (0x2325C0/C4, 40 bytes, 48 with the mapping flag), the contiguous-memory requests (0x232620/24)
// and the record of the user-aperture operations (slots 53 and 54; USER_APERTURE_REQUEST). A record this driver builds
// for those operations carries the two marker words in its first two fields. Sizes and offsets are those of the 32-bit
// target, where an address is 4 bytes.
struct AGP_MEMORY_REQUEST {
    ULONG_PTR VirtualContext;  // the first marker word in a record built for the user-aperture operations
    ULONG_PTR PhysicalContext; // the second marker word there
    ULONG PageCount;
    ULONG Unused;
    LONGLONG PhysicalAddress;
    ULONG_PTR VirtualAddress;
    ULONG_PTR VirtualAddressCopy; // written equal to VirtualAddress
    ULONG CacheType;              // 2 for the user-aperture operations
    ULONG_PTR HandleWord;
    UCHAR MapIntoProcess; // 48-byte form only: nonzero maps into the calling process, zero into system space
    UCHAR Reserved[7];
};
// The marker words of a record of the user-aperture operations: the owner word of a region without a mapping
// in a user process, and the cookie a live region's record carries.
inline constexpr ULONG AGP_REQUEST_MARKER_KERNEL = 0xDEADBEEF;
inline constexpr ULONG AGP_REQUEST_MARKER_DRIVER = 0x12345678;

// User pages mapped into the aperture (0x232654/58, 60 bytes).
struct APERTURE_MAP_REQUEST {
    ULONG_PTR UserAddress;
    ULONG ApertureOffset; // out
    ULONG_PTR Mdl;        // out: the MDL the driver made for the pages, 0 when none
    ULONG Length;
    ULONG Unused16[4];
    ULONG Access; // 0 write access, nonzero read access
    ULONG Unused36;
    ULONG Marker0; // out
    ULONG Marker1; // out
    ULONG PageCount;
    ULONG Unused52[2];
};

// A paging-file section shared with the calling process (0x2326DC/E0, 20 bytes).
struct SHARED_SECTION_REQUEST {
    ULONG Unused[2];
    ULONG Size;            // in: requested; out: size of the mapped view
    ULONG_PTR ViewAddress; // in the calling process
    ULONG_PTR Section;     // the section handle
};

// An I/O-space mapping (0x2327E0, 20 bytes, read and written through the output buffer).
struct IO_SPACE_MAP_REQUEST {
    ULONG Unused;
    ULONG Length;
    ULONG PhysicalAddress;
    ULONG_PTR SystemAddress; // out on map, in on unmap
    ULONG Operation;         // nonzero map, zero unmap
};

// The simulator link (0x23262C, 40 bytes).
struct CMODEL_SYNC_REQUEST {
    ULONG Operation;                  // 0 to 7
    ULONG WaitResult;                 // out: the boolean of a wait operation
    ULONG_PTR UserApertureAddress;    // out: the shared aperture memory in the caller (first dword cleared)
    ULONG_PTR SystemApertureAddress;  // out
    ULONG_PTR UserVideoMemoryAddress; // out
    ULONG VideoMemorySize;            // out
    ULONG AperturePhysicalAddress;    // out, when the memory comes from the user-aperture operations
    ULONG WindowBase;                 // out: physical base of the shared window (0 for user-aperture memory)
    ULONG WindowSize;                 // out: bytes, or the page count for user-aperture memory
    ULONG Zero;                       // out: always 0
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(AGP_MEMORY_REQUEST, PhysicalAddress) == 16 &&
              offsetof(AGP_MEMORY_REQUEST, VirtualAddress) == 24);
static_assert(offsetof(AGP_MEMORY_REQUEST, CacheType) == 32 && offsetof(AGP_MEMORY_REQUEST, HandleWord) == 36);
static_assert(offsetof(AGP_MEMORY_REQUEST, MapIntoProcess) == 40 && sizeof(AGP_MEMORY_REQUEST) == 48);
static_assert(sizeof(APERTURE_MAP_REQUEST) == 60 && offsetof(APERTURE_MAP_REQUEST, Access) == 32);
static_assert(offsetof(APERTURE_MAP_REQUEST, Marker0) == 40 && offsetof(APERTURE_MAP_REQUEST, PageCount) == 48);
static_assert(sizeof(SHARED_SECTION_REQUEST) == 20 && offsetof(SHARED_SECTION_REQUEST, Section) == 16);
static_assert(sizeof(IO_SPACE_MAP_REQUEST) == 20 && offsetof(IO_SPACE_MAP_REQUEST, Operation) == 16);
static_assert(sizeof(CMODEL_SYNC_REQUEST) == 40);
static_assert(offsetof(CMODEL_SYNC_REQUEST, UserApertureAddress) == 8);
static_assert(offsetof(CMODEL_SYNC_REQUEST, UserVideoMemoryAddress) == 16);
static_assert(offsetof(CMODEL_SYNC_REQUEST, AperturePhysicalAddress) == 24);
static_assert(offsetof(CMODEL_SYNC_REQUEST, WindowBase) == 28 && offsetof(CMODEL_SYNC_REQUEST, Zero) == 36);
#endif
// The sizes the requests check: the records' sizes on the 32-bit target, where an address is 4 bytes. On a
// 64-bit build the records are larger, and the requests take the records' own sizes.
inline constexpr ULONG AGP_MEMORY_REQUEST_BYTES = sizeof(AGP_MEMORY_REQUEST) - 8;
inline constexpr ULONG AGP_MEMORY_REQUEST_MAPPED_BYTES = sizeof(AGP_MEMORY_REQUEST);
inline constexpr ULONG APERTURE_MAP_REQUEST_BYTES = sizeof(APERTURE_MAP_REQUEST);
inline constexpr ULONG SHARED_SECTION_REQUEST_BYTES = sizeof(SHARED_SECTION_REQUEST);
inline constexpr ULONG IO_SPACE_MAP_REQUEST_BYTES = sizeof(IO_SPACE_MAP_REQUEST);
inline constexpr ULONG CMODEL_SYNC_REQUEST_BYTES = sizeof(CMODEL_SYNC_REQUEST);

// ---- BIOS call gate

// Runs an emulated BIOS call for the view on the adapter's BIOS object (always reached through view 0). 0 when
// the call ran, and also when the gate refused it (0x4F02 and 0x4F14/0x8003 on a new-BIOS view, packet
// untouched); otherwise the BIOS object's own result (2: no back-end). The call succeeded when the packet's AX
// reads 0x004F afterwards. A local call (see IsLocalCbiosCall) first records the calling view in the BIOS
// object; a non-local call whose EAX comes back 0x0000014F is run once more with the caller's seven words when
// the registry value "VKTDW_UsingCBIOS" (default: the view's new-BIOS flag) is not 0.
ULONG CallCbios(VIEW_EXTENSION* view, CBIOS_REG_PACKET* packet);
// Runs the packet on view 0's BIOS object without recording a calling view and without a retry.
ULONG CallPrimaryCbios(VIEW_EXTENSION* view, CBIOS_REG_PACKET* packet);
// TRUE when the call runs with the calling view recorded: every call on an adapter the firmware had not
// enabled; on one it had, only the TV controls (0x4F14, subfunction xx07 other than 0x0007, 0x0107, 0x0207).
BOOLEAN IsLocalCbiosCall(VIEW_EXTENSION* view, const CBIOS_REG_PACKET* packet);

// Bit of ViewFlags that marks a view run by the new BIOS interface.
inline constexpr ULONG VIEW_FLAG_NEW_CBIOS = 0x1000000;

// ---- hardware operations table

struct BANDWIDTH_OPS;
// Fills the view's DISPLAY_HW_OPS for the chip (0x8E00, 0x900F, or any other), switches the aperture slots to
// the simulator operations when "VKTDW_CModelNRQOnPWY" is exactly 5, then installs the view's bandwidth
// operations and returns what that installation returns.
BANDWIDTH_OPS* InstallDisplayHwOps(VIEW_EXTENSION* view, ULONG chipType);
// Slot 14: does nothing and answers 0.
ULONG ReturnSuccess(VIEW_EXTENSION* view);

// ---- register access
//
// Indexed access to the VGA-compatible register block goes through the adapter's PORT_IO_OPS, so the same code
// serves port mode and MMIO mode. The primitives take no lock: an index/data sequence and its bank selection
// must not interleave with another access to the block. Every caller holds the hardware mutex of the
// HW_DEVICE_EXTENSION, except adapter start-up and stop, which run alone.

// Register classes (also the class byte of a BIOS register-table row).
using REGISTER_CLASS = ULONG;
inline constexpr REGISTER_CLASS REGISTER_CLASS_CR = 0;         // CR (0x3D4/0x3D5)
inline constexpr REGISTER_CLASS REGISTER_CLASS_SR = 1;         // SR (0x3C4/0x3C5)
inline constexpr REGISTER_CLASS REGISTER_CLASS_AR = 2;         // AR (0x3C0, data read at 0x3C1)
inline constexpr REGISTER_CLASS REGISTER_CLASS_GR = 3;         // GR (0x3CE/0x3CF)
inline constexpr REGISTER_CLASS REGISTER_CLASS_MISC = 4;       // miscellaneous output (read 0x3CC, write 0x3C2)
inline constexpr REGISTER_CLASS REGISTER_CLASS_NONE5 = 5;      // nothing
inline constexpr REGISTER_CLASS REGISTER_CLASS_NONE6 = 6;      // nothing
inline constexpr REGISTER_CLASS REGISTER_CLASS_CR_SR2A_08 = 7; // CR behind SR2A = 0x08
inline constexpr REGISTER_CLASS REGISTER_CLASS_CR_SR2A_04 = 8; // CR behind SR2A = 0x04
inline constexpr REGISTER_CLASS REGISTER_CLASS_CR_SR2A_06 = 9; // CR behind SR2A = 0x06 (family 9) or 0x46 (11)
inline constexpr REGISTER_CLASS REGISTER_CLASS_CR_IGA2 = 10;   // CR of the second display controller
inline constexpr REGISTER_CLASS REGISTER_CLASS_SR_BANK1 = 11;  // SR behind SR2A bit 0

// Runs the extended-register unlock, then writes (old AND andMask) OR orValue to register `index` of the class
// (andMask 0 writes orValue outright). Classes 5, 6 and 12 or more only unlock.
void WriteIndexedRegisterMasked(VIEW_EXTENSION* view, REGISTER_CLASS registerClass, UCHAR index, UCHAR orValue,
                                UCHAR andMask);
// Reads register `index` of the class with the class's bank selection around it; no unlock. Classes 5, 6 and
// 12 or more answer 0 without any access.
UCHAR ReadIndexedRegister(VIEW_EXTENSION* view, REGISTER_CLASS registerClass, UCHAR index);
// Plain write and read of classes 0 to 4: no unlock, no bank selection. Other classes do nothing and read 0.
void WriteIndexedRegister(VIEW_EXTENSION* view, REGISTER_CLASS registerClass, UCHAR index, UCHAR value);
UCHAR ReadIndexedRegisterPlain(VIEW_EXTENSION* view, REGISTER_CLASS registerClass, UCHAR index);
// SR08 = 0x06, CR38 = 0x48, CR39 = 0xA5, CR35 &= 0x0F, CR11 &= 0x7F.
void UnlockExtendedRegisters(VIEW_EXTENSION* view);
// SR08 = 0x06, then the SR access.
UCHAR ReadSequencerUnlocked(VIEW_EXTENSION* view, UCHAR index);
void WriteSequencerUnlocked(VIEW_EXTENSION* view, UCHAR index, UCHAR value);
// SR2A = 0x00.
void ClearSequencerBankSelect(VIEW_EXTENSION* view);
// SR2A |= 0x04.
void SetSequencerBankBit2(VIEW_EXTENSION* view);
// SR2A = 0x00, CR38 = 0x48, CR39 = 0xA5.
void UnlockExtendedCrtc(VIEW_EXTENSION* view);
// UnlockExtendedCrtc, SR2A |= 0x04, CR[index] = value; the bank bit stays set.
void WriteBankedCrtcUnlocked(VIEW_EXTENSION* view, UCHAR index, UCHAR value);
// The start-up register sequence (SR32 held at 0 around SR47 and five CR values behind SR2A bit 2).
void InitStartupRegisters(VIEW_EXTENSION* view);

// Bytes of a view's register save area: the saved register regions followed by a copy of the PCI header.
inline constexpr size_t REGISTER_SAVE_REGIONS_BYTES = 2591;
inline constexpr size_t REGISTER_SAVE_AREA_BYTES = REGISTER_SAVE_REGIONS_BYTES + 256;
// Offsets of the regions (entry i of a region holds register i).
inline constexpr size_t REGISTER_SAVE_CR = 0x000;         // CR00-CRFF
inline constexpr size_t REGISTER_SAVE_CR_SR2A_04 = 0x100; // class 8; the CRD5 entry is stored as 0
inline constexpr size_t REGISTER_SAVE_CR_SR2A_08 = 0x200; // class 7; entries C0-FF only
inline constexpr size_t REGISTER_SAVE_CR_SR2A_06 = 0x300; // class 9, 4 x 256 by CRC8 bits 0-1 (families 9, 11)
inline constexpr size_t REGISTER_SAVE_CR_IGA2 = 0x700;    // second display controller
inline constexpr size_t REGISTER_SAVE_SR = 0x800;         // SR00-SRFF
inline constexpr size_t REGISTER_SAVE_SR_SR2A_01 = 0x900; // SR with SR2A = 0x01
inline constexpr size_t REGISTER_SAVE_MISC = 0xA00;       // 1 byte
inline constexpr size_t REGISTER_SAVE_AR = 0xA01;         // AR00-AR14
inline constexpr size_t REGISTER_SAVE_AR_COUNT = 21;
inline constexpr size_t REGISTER_SAVE_GR = 0xA16; // GR00-GR08
inline constexpr size_t REGISTER_SAVE_GR_COUNT = 9;
inline constexpr size_t REGISTER_SAVE_PCI_HEADER = REGISTER_SAVE_REGIONS_BYTES;
static_assert(REGISTER_SAVE_CR_SR2A_04 == REGISTER_SAVE_CR + 256);
static_assert(REGISTER_SAVE_CR_SR2A_08 == REGISTER_SAVE_CR_SR2A_04 + 256);
static_assert(REGISTER_SAVE_CR_SR2A_06 == REGISTER_SAVE_CR_SR2A_08 + 256);
static_assert(REGISTER_SAVE_CR_IGA2 == REGISTER_SAVE_CR_SR2A_06 + 4 * 256);
static_assert(REGISTER_SAVE_SR == REGISTER_SAVE_CR_IGA2 + 256);
static_assert(REGISTER_SAVE_SR_SR2A_01 == REGISTER_SAVE_SR + 256);
static_assert(REGISTER_SAVE_MISC == REGISTER_SAVE_SR_SR2A_01 + 256);
static_assert(REGISTER_SAVE_AR == REGISTER_SAVE_MISC + 1);
static_assert(REGISTER_SAVE_GR == REGISTER_SAVE_AR + REGISTER_SAVE_AR_COUNT);
static_assert(REGISTER_SAVE_GR + REGISTER_SAVE_GR_COUNT == REGISTER_SAVE_REGIONS_BYTES);

// The same regions as the emulated BIOS names them (it finds the area through its pRegisterSave pointer).
inline constexpr size_t CBIOS_SAVE_CR = REGISTER_SAVE_CR;
inline constexpr size_t CBIOS_SAVE_CR_BANK4 = REGISTER_SAVE_CR_SR2A_04;
inline constexpr size_t CBIOS_SAVE_CR_BANK8 = REGISTER_SAVE_CR_SR2A_08;
inline constexpr size_t CBIOS_SAVE_CR_CLASS9 = REGISTER_SAVE_CR_SR2A_06;
inline constexpr size_t CBIOS_SAVE_SR = REGISTER_SAVE_SR;
inline constexpr size_t CBIOS_SAVE_SR_BANK2 = REGISTER_SAVE_SR_SR2A_01;
inline constexpr size_t CBIOS_SAVE_MISC = REGISTER_SAVE_MISC;
inline constexpr size_t CBIOS_SAVE_AR = REGISTER_SAVE_AR;
inline constexpr size_t CBIOS_SAVE_GR = REGISTER_SAVE_GR;
static_assert(CBIOS_SAVE_CR_BANK4 == 0x100 && CBIOS_SAVE_CR_BANK8 == 0x200 && CBIOS_SAVE_CR_CLASS9 == 0x300);
static_assert(CBIOS_SAVE_SR == 0x800 && CBIOS_SAVE_SR_BANK2 == 0x900 && CBIOS_SAVE_MISC == 0xA00);
static_assert(CBIOS_SAVE_AR == 0xA01 && CBIOS_SAVE_GR == 0xA16);

// Fills the regions of a register save area (REGISTER_SAVE_REGIONS_BYTES bytes) from the register block.
void SaveDisplayRegisterBanks(VIEW_EXTENSION* view, UCHAR* area);

// Memory-mapped register accessors on absolute addresses inside the mapped register window.
UCHAR ReadRegisterUchar(UCHAR* address);
ULONG ReadRegisterUlong(ULONG* address);
void WriteRegisterUchar(UCHAR* address, UCHAR value);
void WriteRegisterUshort(USHORT* address, USHORT value);
void WriteRegisterUlong(ULONG* address, ULONG value);

// Busy-waits as microseconds / 50 stalls of 50 microseconds of the kernel, then one stall of the remainder when
// it is not 0.
void StallMicroseconds(ULONG microseconds);

// ---- mode list

// Index of the first entry of the view's mode list whose width, height, planes x bits and Frequency equal
// words 1, 2, 0 and 4 of the request, or -1. Nothing else is compared: of the two entries of a 32-bit mode the
// first (A8R8G8B8) one is found.
LONG FindModeIndex(VIEW_EXTENSION* view, const MODE_REQUEST* request);
// The view's current mode as the emulated BIOS reads it: the width of the request the view was set with, and
// the bits per pixel and BIOS mode number of the mode-list entry FindModeIndex gives for that request. FALSE,
// with nothing stored, when the list holds no such entry.
BOOLEAN QueryCurrentBiosMode(VIEW_EXTENSION* view, ULONG* width, ULONG* bitsPerPixel, USHORT* modeNumber);
// (mode number, refresh) pairs as the BIOS's mode table yields them, in an array that grows as needed.
struct MODE_PAIR_LIST {
    USHORT (*Pairs)[2]; // [0] mode number, [1] refresh in hertz (1 marks the first pair of a mode)
    ULONG Count;
    ULONG Capacity;
};
// Bounds of the enumeration: modes asked for, and refresh answers per mode.
inline constexpr ULONG MODE_ENUMERATION_MAX_MODES = 0x10000;
inline constexpr ULONG MODE_ENUMERATION_MAX_REFRESHES = 256;
// Collects the pairs of every packed-pixel or direct-colour mode of 8 bits or more; refreshes 0, 43 and 48 are
// dropped. 0, or the failing call's gate result (87 when the gate ran), or 0xFFFFFFFF when the array cannot
// grow; the pairs collected so far stay. The caller frees list->Pairs.
ULONG EnumerateCbiosModes(VIEW_EXTENSION* view, MODE_PAIR_LIST* list);
// Packed resolution (width << 16 | height) to the resolution index of refresh tables and device limits: 7
// (1024 x 768) for every resolution the table does not name. IndexToResolution: 0 for an index it does not map.
ULONG ResolutionToIndex(ULONG packedResolution);
ULONG IndexToResolution(ULONG index);
// Resolution indexes run from 0 to 33.
inline constexpr ULONG RESOLUTION_INDEX_COUNT = 34;
// Makes the entry matching the request the view's current mode and configures the devices: 0, or 87 with the
// view's current mode, pitch, entry copy, mode-changed bytes and bitmap size as they were before the request.
ULONG ApplyApplicationSettings(VIEW_EXTENSION* view, const MODE_REQUEST* request);
// Application profiles whose recorded process may not set a mode larger than its device's limit.
inline constexpr ULONG LIMITED_PROFILE_IDS[] = {158, 159, 160, 161, 162, 246, 247, 248, 298};

// ---- output detection, device switching and panel scaling
//
// Output-device bits of the BIOS and the device records.
inline constexpr ULONG DEVICE_CRT = 0x0001;
inline constexpr ULONG DEVICE_PANEL = 0x0002;
inline constexpr ULONG DEVICE_TV = 0x0004;
inline constexpr ULONG DEVICE_HDTV = 0x0008;
inline constexpr ULONG DEVICE_DVI2 = 0x0010;
inline constexpr ULONG DEVICE_DVI = 0x0020;
inline constexpr ULONG DEVICE_CRT2 = 0x0040;
inline constexpr ULONG DEVICE_FURTHER = 0x0100;
inline constexpr ULONG DEVICE_HDMI3 = 0x0200;
inline constexpr ULONG DEVICE_DVI3 = 0x0400;
inline constexpr ULONG DEVICE_HDMI1 = 0x1000;
inline constexpr ULONG DEVICE_HDMI2 = 0x2000;
// The bits a device mask may carry.
inline constexpr ULONG DEVICE_MASK_BITS = 0x7F7F;
// Polls of 10 microseconds the switch waits for CRA1 bit 0 at most (100 ms).
inline constexpr ULONG SWITCH_BUSY_POLLS = 10000;
// 0x4F14/0x0004 into the detected mask and the detection status word; 0, or the failing call's gate result (87
// when the gate ran).
ULONG DetectConnectedDevices(VIEW_EXTENSION* view);
// The DDC bus number of each output into its device record; 0.
ULONG LoadDeviceDdcBuses(VIEW_EXTENSION* view);
// Programs the panel scaler of the controller for the view's current mode: 1 when the controller does not drive
// the panel alone or the mode size is 0, else 0. A mode larger than the panel in a dimension programs no factor
// for it.
ULONG ProgramPanelScaler(VIEW_EXTENSION* view, ULONG flags, ULONG controller);
// The requested refresh of each output of `devices` through pfnSetRefreshRate; the last result when device 0x100
// was among them, else 0.
ULONG ApplyDeviceRefreshRates(VIEW_EXTENSION* view, ULONG devices);
// The current refresh of each output of `devices` into its record and (not the panel) the registry.
void SaveDeviceRefreshRates(VIEW_EXTENSION* view, ULONG devices);
// The same from the two controllers' modes as the BIOS reports them.
void SaveIgaRefreshRates(VIEW_EXTENSION* view);

// ---- device limits, bandwidth and child state

// A question to GetDeviceLimits, and its answer (zeroed by the caller; only the fields asked for are written).
struct DEVICE_LIMITS_REQUEST {
    ULONG DeviceBit;
    ULONG Flags;
    ULONG Resolution; // 0: the device's own
    ULONG Refresh;    // 0: the device's own
};
static_assert(sizeof(DEVICE_LIMITS_REQUEST) == 16);
inline constexpr ULONG LIMITS_RESOLUTION = 0x1;
inline constexpr ULONG LIMITS_REFRESH = 0x2;
inline constexpr ULONG LIMITS_TV_STANDARD = 0x4;
inline constexpr ULONG LIMITS_PIXEL_CLOCK = 0x8;
inline constexpr ULONG LIMITS_MAX_RESOLUTION = 0x10;
inline constexpr ULONG LIMITS_REFRESH_FROM_TABLE = 0x80000000;
struct DEVICE_LIMITS {
    ULONG Resolution;
    ULONG MaxResolution;
    ULONG Refresh;
    ULONG TvStandard;
    ULONG PixelClock; // of the EDID's first detailed timing, 10 kHz units
    ULONG Reserved;
};
static_assert(sizeof(DEVICE_LIMITS) == 24);
// Whether the mode this view proposes fits the memory bandwidth with the other controller's current demand
// (1), or not (0). A refresh of 1 asks for 60 Hz.
ULONG CheckModeBandwidth(VIEW_EXTENSION* view, ULONG resolution, ULONG bytesPerPixel, ULONG refresh);
// Per controller with a device: the resolution it is driven at and the view's BIOS mode number for it.
void GetIgaScanoutResolutions(VIEW_EXTENSION* view, ULONG reserved, ULONG resolutions[2], ULONG modeNumbers[2]);
// The view itself when dual view is off; in dual view the view whose target device is deviceMask, or null.
VIEW_EXTENSION* GetViewForDevice(VIEW_EXTENSION* view, ULONG deviceMask);
// The BIOS device number of a child code (legacy code or child UID), or -1.
LONG ChildCodeToDeviceIndex(ULONG childCode);
// The longest EDID read QueryOutputDevice takes (four 128-byte blocks); a longer or empty one is refused.
inline constexpr ULONG QUERY_OUTPUT_EDID_MAX_BYTES = 512;
// Child states of the platform.
inline constexpr ULONG CHILD_STATE_ACTIVE = 1;
inline constexpr ULONG CHILD_STATE_DETACHED = 2;
inline constexpr ULONG CHILD_STATE_NO_SIZE_PRUNING = 0x40000000;
// Follow-up steps of a mode set built by other display-service modules.
void UpdatePowerSaver(VIEW_EXTENSION* view);
void RestoreDviFetchRegisters(VIEW_EXTENSION* view);
void UpdateAgpFastWrite(VIEW_EXTENSION* view);
// On the GART-engine chip, a scaled TV at 1024 x 768 gets its fixed CRTC and sequencer timing.
void ApplyTv1024x768Timing(VIEW_EXTENSION* view);
void SetTvColorDepth(VIEW_EXTENSION* view);
void UpdateModeAttributeFlags(VIEW_EXTENSION* view);
void ApplyCenterExpandModes(VIEW_EXTENSION* view);
// The application detection's notify routines (registered at the primary view's first mode set).
struct IMAGE_INFO;
void ImageLoadNotify(UNICODE_STRING* fullImageName, HANDLE processId, IMAGE_INFO* info);
void ProcessExitNotify(HANDLE parentId, HANDLE processId, BOOLEAN create);
// Records the view whose adapter receives the detected profile id, and starts the detection afresh.
void SetApplicationNotifyContext(VIEW_EXTENSION* view);
// The profile id of an executable's file name (0: none). out, keep, marker and pairKind are the caller's flags:
// out and keep are set when the name is in the out or keep-process table; marker and pairKind are raised by the
// marker and pair tables and together give ids 190 (pair kind 1) and 191 (pair kind 2).
ULONG LookupApplicationProfile(const char* name, ULONG* out, ULONG* keep, ULONG* marker, ULONG* pairKind);
// 1 when plainName is an 8.3 short name (12 characters, '~' at index 6) whose scrambled form shares the first
// min(entryLength, 6) bytes with the scrambled entry.
ULONG MatchShortFileName(const UCHAR* candidate, const UCHAR* entry, ULONG entryLength, const char* plainName);

// The loaded profile table of an adapter: from byte 4 on, entries of a scrambled name (bytes above 5) and a
// 32-bit little-endian value whose first byte is 5 or less. The first entry whose name equals the scrambled
// upper-case name gives its value to the adapter's second profile word and its partner's. A table that ends
// inside an entry ends the walk.
void LookupLoadedProfileTable(HW_DEVICE_EXTENSION* hw, const char* name);
// The scrambled form of an upper-cased name (at most `capacity` bytes): what the profile tables hold. Its length.
ULONG ScrambleProfileName(const char* name, UCHAR* out, ULONG capacity);

// An empty hook.
void NoOperation(PVOID pointer);

// ---- video requests
//
// Runs the video-request dispatcher on the packet with the floating-point state saved. TRUE after every
// request; the request's own Win32 result stands in the packet's status block.
BOOLEAN CallVideoRequest(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* packet);
// Answers one request under the adapter's hardware mutex: the standard codes and the private codes of its
// table itself, every other code through DispatchPrivateVideoRequest. Always TRUE; the outcome is the status.
// Input and output may be one buffer: each case reads its whole input before it writes output.
BOOLEAN DispatchVideoRequest(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* packet);
// The private requests that the dispatcher does not answer itself; writes *status (and Information).
BOOLEAN DispatchPrivateVideoRequest(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* packet, ULONG* status);
// The private requests' device encoding: request bits to device bits and back. HDMI1-3 share a request bit with
// DVI, DVI2 and DVI3 while they are connected and their detection status bit is clear; unknown bits are dropped.
ULONG RequestBitsToDeviceMask(VIEW_EXTENSION* view, ULONG requestBits);
ULONG DeviceMaskToRequestBits(VIEW_EXTENSION* view, ULONG deviceMask);
// The TV filter requests that the adapter does not offer: 1.
ULONG RejectTvFilterRequest(VIEW_EXTENSION* view, ULONG request, ULONG kind);
// The device-event bits once the device-combination check accepts them (at most 100 rounds, then the last
// answer); the event is acknowledged.
ULONG WaitStableHotkeyDevices(VIEW_EXTENSION* view);
// The code of the last private request handled (all adapters).
ULONG LastPrivateRequestCode();
// The TV and HDMI private requests (tv_requests.cpp): FALSE for any other code; otherwise the request's result
// and Information.
BOOLEAN DispatchTvPrivateRequest(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* packet, ULONG* result, ULONG* information);
// ---- TV output (tv_output.cpp): the TV slots of the operations table are declared with the table; these are
// the operations around them. Each takes the view first; results are 0 or a status.
// The level count the operations table gives for `kind` (slot 43).
ULONG QueryTvLevelCount(VIEW_EXTENSION* view, ULONG kind, ULONG* count);
// The luma (bit 0) and chroma (bit 1) filters from "TVLumaFilterStatus" and "TVChromaFilterStatus" (view 0's
// key, 0 when absent) sent to the encoder.
ULONG ApplyTvLumaChromaFilter(VIEW_EXTENSION* view);
// The stored flicker filter (sharpness) applied; when none is stored, the encoder's default loaded instead.
ULONG ApplyFlickerFilterSetting(VIEW_EXTENSION* view);
ULONG ApplySharpnessSetting(VIEW_EXTENSION* view);
// The stored picture control of `subfunction` (0x0307 contrast, 0x0407, 0x0507, 0x0607 brightness) sent to the
// encoder; when none is stored, the encoder's default loaded instead.
ULONG ApplyColorSetting(VIEW_EXTENSION* view, PVOID deviceRecord, ULONG subfunction);
// ---- gamma (gamma.cpp): one 256-entry ramp per display controller, entries 0x00RRGGBB.
// Loads both tables for the view's current depth (16 or 32 bits per pixel; other depths leave them): each from
// its registry value when that is exactly 1024 bytes long, else the identity ramp.
void ReadGammaSettings(VIEW_EXTENSION* view);
// ReadGammaSettings, then on chip 0x8E00 EnableGammaHardware's answer; 0 on other chips.
ULONG ApplyGamma(VIEW_EXTENSION* view);
// On chip 0x8E00 DisableGammaHardware's answer; 0 (nothing done) on other chips.
ULONG DisableGamma(VIEW_EXTENSION* view);
// Switches the ramps of the controllers with direct-colour modes on (SR1B, SR1A, SR19) and loads their tables;
// 1 when a ramp was switched on, 0 when the gamma feature is off (then all are switched off) or both
// controllers show 8-bit modes.
ULONG EnableGammaHardware(VIEW_EXTENSION* view);
// Switches the ramps off (in dual view only the view's own controller's); 1.
ULONG DisableGammaHardware(VIEW_EXTENSION* view);
// Writes table `controller` (0 or 1) into that controller's look-up table behind SR47; 1.
ULONG LoadGammaLut(VIEW_EXTENSION* view, ULONG controller);
// SR26 bits 0-3 := value (bits 4-7 kept); the bits they replace go to *old when old is not null.
void SelectDacBank(VIEW_EXTENSION* view, UCHAR value, UCHAR* old);
// The gamma-ramp request (commands 0 read the DAC, 1 set the ramp, 2 the ramp count, 3 read a controller's
// table, 4 set a controller's ramp): 0, 87 (unknown command, unusable depth or controller) or 122 (a buffer
// too short); nothing is written to the hardware or the registry on a refusal.
ULONG ProgramGammaRamp(VIEW_EXTENSION* view, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength);

// The resolutions the driver offers at all (some only off chip 0x900F, some only on subsystem vendor 0x1940).
BOOLEAN IsAcceptedResolution(VIEW_EXTENSION* view, ULONG resolution);

// ---- device preference
// Appends "TV", "HDTV", "HDMI1", "HDMI2" or "HDMI3" (record kind 0 to 4) to a value name being built.
void PrefixDeviceKeyName(VIEW_EXTENSION* view, ULONG recordKind, WCHAR* name);
// Record index 0 to 4 to its device bit (TV, HDTV, HDMI1, HDMI2, HDMI3); 0 for any other.
ULONG DeviceIndexToBit(ULONG index);
// The first device of the priority order (panel, DVI, DVI2, DVI3, HDMI1-3, CRT, CRT2, HDTV, TV) in candidates and
// not in taken; 0 when none.
ULONG FirstDeviceByPriority(VIEW_EXTENSION* view, ULONG candidates, ULONG taken);
// Turns a wished set into connected outputs; mode 1 after resume, 2 at start.
ULONG ResolveDeviceSet(VIEW_EXTENSION* view, ULONG wanted, ULONG connected, ULONG mode);
// "VKTDW_PrimaryDevices" under the adapter's key (0 when absent).
ULONG ReadPrimaryDevices(VIEW_EXTENSION* view);
// The start set of a mode set (full 0) or of a reset (full 1).
ULONG ComputeStartupDeviceSet(VIEW_EXTENSION* view, ULONG full);
// The requested set after a return to full power.
void ResolveDevicesAfterResume(VIEW_EXTENSION* view);
// Keeps (restore 0) or gives back (restore 1) the active set around a reset.
ULONG SaveOrRestoreDeviceSet(VIEW_EXTENSION* view, ULONG restore);
// Copies the device records and masks to the partner adapter.
void CopyDeviceStateToPartner(VIEW_EXTENSION* view);
// The dword at MMIO 0x8280.
ULONG ReadHdmiStatus(VIEW_EXTENSION* view, ULONG unused);
// TRUE when CRT, CRT2, DVI, DVI2 or DVI3 is active (active mask AND 0x471).
BOOLEAN HasMonitorOutputActive(VIEW_EXTENSION* view);
// Folds decimal digits up to the terminating zero: value * 10 + (character - '0'), no checks.
ULONG ParseDecimalString(const WCHAR* text);
// The host bridge's AGP status and command dwords, when its first capability is AGP.
BOOLEAN ReadAgpCapabilityRegisters(VIEW_EXTENSION* view, ULONG* agpStatus, ULONG* agpCommand);

// Steps of other display services that the requests run.
// Marks each mode entry valid or not for the active devices.
void ValidateModeList(VIEW_EXTENSION* view);
// The set-current-mode request with the six words of a MODE_REQUEST (bits per pixel, width, height, unused,
// refresh, flags): 87 for no valid entry, else the result of ApplyApplicationSettings.
ULONG ApplyRefreshOverride(VIEW_EXTENSION* view, const ULONG request[6]);
// Switches the active devices; 0, 87 or a call-gate result.
ULONG SetActiveDevices(VIEW_EXTENSION* view, ULONG devices, ULONG edxValue, UCHAR secondOn, ULONG ediValue);
void SetDualViewMark(VIEW_EXTENSION* view);
void ClearDualViewMark(VIEW_EXTENSION* view);
// 1 when both controllers' current demand fits the memory bandwidth (or no controller has a device), else 0.
ULONG CheckCurrentBandwidth(VIEW_EXTENSION* view);
// The same with the overlay: 1 when the displays and the overlay fit.
ULONG CheckOverlayBandwidth(VIEW_EXTENSION* view, ULONG a, ULONG b, ULONG c);
void OverrideCr0BCr0F(VIEW_EXTENSION* view);
void RestoreCr0BCr0F(VIEW_EXTENSION* view);
void UpdatePowerSaverFamily9(VIEW_EXTENSION* view);
// Reserves 160 kernel-mapped aperture pages and opens the SR94-SR9B window on them (chips with the window
// flag); 1 when the window is open, 0 when the chip has no window or the pages cannot be had (the window's
// start and length are then 0).
ULONG SetupApertureWindow(VIEW_EXTENSION* view);

// ---- services handed to companion kernel components (request 0x23207C)
//
// Waits until (dword at address AND mask) compares with (value AND mask) as `compare` says (0 ==, 1 !=, 2 <,
// 3 <=, 4 >, 5 >=, unsigned; other: never). With the adapter's wait mode 0 it polls every 5 microseconds for
// at most 120 s; otherwise 400000 polls, then 10 ms timer periods for up to 120 s. FALSE on time-out.
// Whether (current AND mask) compares with (value AND mask) as `compare` says.
BOOLEAN RegisterConditionHolds(ULONG current, ULONG value, ULONG mask, ULONG compare);
BOOLEAN WaitRegisterCondition(volatile ULONG* address, ULONG value, ULONG mask, ULONG compare, VIEW_EXTENSION* view);
// Acquires (nonzero) or releases (zero) the adapter's re-entry mutex, counting nested acquisitions of one
// thread. Always TRUE; does nothing when the adapter has no re-entry mutex.
BOOLEAN LockReentryMutex(HW_DEVICE_EXTENSION* hw, UCHAR acquire);
// Acquires (nonzero) or releases the driver's global spin lock; a nonzero misuse flag only prints.
void LockGlobalSpinLock(UCHAR acquire, ULONG misuse);
// Makes the next companion-services request probe the AGP aperture again (a fresh load of the driver).
void ResetCompanionAperturePending();

// Start-up steps of the display services.
// Builds the view's mode list (ModeList, ModeCount) and its current-mode entry from the BIOS's mode table: 0, a
// status from the gate (the entries built before the failing call stay), 87 (no list) or 0xFFFFFFFF.
ULONG BuildModeList(VIEW_EXTENSION* view);
void QueryCbiosCapabilities(VIEW_EXTENSION* view);
ULONG QueryCbiosInfo(VIEW_EXTENSION* view, ULONG output[2]);
ULONG QueryActiveDevices(VIEW_EXTENSION* view);
void InitMemoryClocks(VIEW_EXTENSION* view);
// The TV and HDTV records at their defaults (640 x 480, NTSC-M, refresh 60), the encoder's capabilities read,
// the stored video-parameters words set and both outputs added to the set-up devices.
void InitTvDefaults(VIEW_EXTENSION* view);
void ReadDisplayPreference(VIEW_EXTENSION* view);
void ReadEngineIdleSettings(VIEW_EXTENSION* view);
void ReadMemoryControllerConfig(VIEW_EXTENSION* view);
// The panel's start-up refresh words (60/60, or 60/50 on a 1400 x 1050 panel of OEM code 5 unless "SxgaPlus60"
// is 1); the status of the panel-size operation.
ULONG ReadSxgaPlus60Setting(VIEW_EXTENSION* view);
void LoadPowerSavingSettings(VIEW_EXTENSION* view);
void ResetModeSetFlags(VIEW_EXTENSION* view);
void SetVideoParametersGuid(VIEW_EXTENSION* view);
ULONG UpdateCandidateDeviceMask(VIEW_EXTENSION* view);
void WritePrimaryDevices(VIEW_EXTENSION* view, ULONG deviceBit);
void ClearEngineControlBit(VIEW_EXTENSION* view);
void EnableGartAccess(VIEW_EXTENSION* view);
void DisableGartAccess(VIEW_EXTENSION* view);
ULONG ProbeVideoMemorySize(VIEW_EXTENSION* view);
// Loads the VIDEO_CLUT of `inputLength` bytes into DAC 1 (SR47 bits 0-1 = 2, restored afterwards) or DAC 0
// (bits 0-1 = 1, left so). Each component is shifted right by the spare byte of the fourth entry (modulo 32),
// when there are four entries. 122 for a request shorter than its entries, 87 for no entries or an entry past
// 255 (nothing written then), else 0.
ULONG LoadDacPalette(VIEW_EXTENSION* view, const VIDEO_CLUT* clut, ULONG inputLength, ULONG dac);
void QueryClock(VIEW_EXTENSION* view, ULONG clockKind, ULONG* value);
void ApplyClock(VIEW_EXTENSION* view, ULONG clockKind, ULONG value);
struct VIDEO_POWER_MANAGEMENT;
// Changes the power state of the adapter (uid 0xFFFFFFFF) or of one child, under the hardware mutex; a Win32
// result. The record is {Length 12, DPMSVersion 0, PowerState}.
ULONG SetPowerStateLocked(VIEW_EXTENSION* view, ULONG deviceUid, VIDEO_POWER_MANAGEMENT* power);
void CollectDebugSnapshot(VIEW_EXTENSION* view, ULONG reason, void* buffer, ULONG size);
// 1 when multi-adapter operation is enabled ("MultiG_Enabled"), else 0.
ULONG ReadMultiGEnabled();
ULONG ShowSource(VIEW_EXTENSION* view);
ULONG BlankSource(VIEW_EXTENSION* view);

// ---- BIOS call wrappers
//
// Each wrapper fills one zeroed packet, calls the gate and moves the outputs. Results, as each says:
//   "status": 0 on success, 87 when the gate ran the call but AX is not 0x004F, the gate's own result otherwise;
//   "gate": the gate's result, AX not examined.
// Outputs are written on success only, unless a declaration says "always" (whatever the call answered) or "when
// the gate ran" (the gate returned 0, whatever AX says).

// Device numbers of the BIOS (the device index of SetOutputPowerState and QueryDeviceInfo).
inline constexpr ULONG BIOS_DEVICE_CRT = 0;
inline constexpr ULONG BIOS_DEVICE_DVI = 1;
inline constexpr ULONG BIOS_DEVICE_PANEL = 2;
// Power states of the power paths: 1 on, 2 standby, 3 suspend, 4 off, 5 hibernate.
inline constexpr ULONG DISPLAY_POWER_ON = 1;

// New BIOS interface: SetOutputPowerState. Otherwise VBE power management, BH 0 for state 1 and 4 for any other.
void SetDisplayPower(VIEW_EXTENSION* view, ULONG state, ULONG deviceIndex);
// 0x4F92: BH 0 for state 1, 1 for 2, 2 for 3, 4 for 4 and 5, 0 for any other; ECX the device index. Gate.
ULONG SetOutputPowerState(VIEW_EXTENSION* view, ULONG state, ULONG deviceIndex);
// 0x4F06 BL 0: the logical scan line in pixels. 1 when the call succeeded, else 0.
ULONG SetScanLineLength(VIEW_EXTENSION* view, ULONG pixels);
// 0x4F88: the refresh cursor pair[1] in; pair[0] = EBX / 100 and pair[1] = the next cursor when the gate ran. Gate.
ULONG QueryModeRefresh(VIEW_EXTENSION* view, ULONG mode, USHORT pair[2]);
// 0x4F98: record[0] the device index in; record[1] EBX, [2] EDX bits 16-23, [3] EDX bits 0-7, [4] EDI bits 16-31,
// [5] EDI bits 0-15 when the gate ran. Gate.
ULONG QueryDeviceInfo(VIEW_EXTENSION* view, ULONG record[6]);
// 0x4F14/0x0806: the two-bit DDC bus numbers of the outputs into their device records. Status.
ULONG QueryDdcBusMap(VIEW_EXTENSION* view);
// 0x4F14/0x0506, 0x0606, 0x0706: the panel's refresh (set, read into the panel record) and its information
// (both outputs 0 first). Gate.
ULONG SetPanelRefreshRate(VIEW_EXTENSION* view, ULONG hz);
ULONG GetPanelRefreshRate(VIEW_EXTENSION* view);
ULONG QueryPanelInfo(VIEW_EXTENSION* view, ULONG* out1, ULONG* out2);
// 0x4F14/0x8103: the device event bits (CL & 7), 0 on any failure. 0x8203 acknowledges them (gate).
ULONG QueryDeviceEventBits(VIEW_EXTENSION* view);
ULONG AcknowledgeDeviceEvent(VIEW_EXTENSION* view);
// 0x4F14/0x8303: CX & 0x7F7F, 0 on any failure.
ULONG QueryCbiosDeviceMask(ULONG mask, VIEW_EXTENSION* view);
// 0x4F80: the mode of one display controller, EDX = depth << 16 | hz * 100. Gate.
ULONG SetIgaMode(VIEW_EXTENSION* view, ULONG iga, ULONG mode, ULONG depth, ULONG hz);
// A display controller's mode as 0x4F82 reports it.
struct IGA_MODE_SETTING {
    ULONG ModeWord;
    ULONG Depth;
    ULONG Refresh; // hertz
};
// 0x4F82: both controllers' modes when the gate ran. Gate.
ULONG QueryIgaModes(VIEW_EXTENSION* view, IGA_MODE_SETTING* first, IGA_MODE_SETTING* second);
// 0x4F90: the view's device masks of both controllers. Gate.
ULONG SetIgaDevices(VIEW_EXTENSION* view);
// 0x4F60 (on) or 0x4F61 (off): outputs of one controller. Gate.
ULONG SetIgaDeviceState(VIEW_EXTENSION* view, ULONG on, ULONG iga, ULONG devices);

// One supported HDMI format (20 bytes; bytes 16-19 are not written).
struct HDMI_FORMAT_ENTRY {
    ULONG Format;
    USHORT Width;
    USHORT Height;
    USHORT Interlaced;
    USHORT FieldRate;       // hertz x 100
    USHORT SecondFieldRate; // hertz x 100, 0 when none
    USHORT Aspect;          // 0 4:3, 1 16:9
    ULONG Reserved;
};
static_assert(sizeof(HDMI_FORMAT_ENTRY) == 20 && offsetof(HDMI_FORMAT_ENTRY, Aspect) == 14);
// Calls of one HDMI format walk at most (a cursor that never returns to 0 ends there).
inline constexpr ULONG HDMI_FORMAT_WALK_LIMIT = 256;
// 0x4FA0 walks: the number of calls made (the first included), ending when the gate fails or the cursor comes
// back 0. Gate of the last call.
ULONG CountHdmiFormats(VIEW_EXTENSION* view, ULONG device, ULONG* count);
// The same walk, one entry per call, at most `capacity` entries. Gate of the last call (0 when none was made).
ULONG ListHdmiFormats(VIEW_EXTENSION* view, ULONG device, HDMI_FORMAT_ENTRY* entries, ULONG capacity);
// 0x4FA1 and 0x4FA2: the sink's format and signal words; the getters write ECX always. Gate.
ULONG GetHdmiFormat(VIEW_EXTENSION* view, ULONG device, ULONG* format);
ULONG SetHdmiFormat(VIEW_EXTENSION* view, ULONG device, ULONG format);
ULONG GetHdmiSignal(VIEW_EXTENSION* view, ULONG device, ULONG* signal);
ULONG SetHdmiSetting(VIEW_EXTENSION* view, ULONG device, ULONG signal);
// The output devices' name for the same call (0x4FA2 BL 0: the port's signal word).
inline ULONG SetHdmiSignal(VIEW_EXTENSION* view, ULONG device, ULONG signal) {
    return SetHdmiSetting(view, device, signal);
}
// 0x4FA3: the colour-encoding mask's low byte, and how many of its bits are set; always. Gate.
ULONG GetHdmiColorFormats(VIEW_EXTENSION* view, ULONG device, ULONG* formats);
ULONG CountHdmiColorFormats(VIEW_EXTENSION* view, ULONG device, ULONG* count);
// The BIOS's timing answer for the view's current width and height on the device (not through the gate).
ULONG QueryCbiosModeSupport(VIEW_EXTENSION* view, ULONG device, ULONG* out);
// Both controllers: on, the output record's devices; off, the view's; SetIgaDeviceState when not 0. 0.
ULONG SetAllIgaDeviceStates(VIEW_EXTENSION* view, ULONG on);
// Both controllers whose output record differs from the view's mask: the view's mask when on is 1, else the
// record's, switched with SetIgaDeviceState when not 0. 0.
ULONG UpdateChangedIgaDevices(VIEW_EXTENSION* view, ULONG on);
// "HH.HH.HH.HH" and a terminating 0, right-aligned in `length` characters behind blanks; 87 below 12.
ULONG FormatBiosVersion(ULONG version, WCHAR* text, ULONG length);

// ---- PCI configuration, the adapter's link, engine control and memory sizing

// Moves `length` (1, 2 or 4) bytes between the buffer and the configuration space of (bus, device, function).
// The bytes moved; 0 when the function is absent or the range leaves the 256-byte header (a read then leaves the
// buffer untouched).
ULONG PciConfigAccess(ULONG bus, ULONG device, ULONG function, ULONG offset, ULONG length, PVOID buffer, BOOLEAN write);
void PciConfigWriteByte(ULONG bus, ULONG device, ULONG function, ULONG offset, UCHAR value);
void PciConfigWriteWord(ULONG bus, ULONG device, ULONG function, ULONG offset, USHORT value);
// One configuration access of 4 bytes, like the byte and word writes; TRUE when it landed.
BOOLEAN PciConfigWriteDword(ULONG bus, ULONG device, ULONG function, ULONG offset, ULONG value);
// A failed read answers 0.
UCHAR PciConfigReadByte(ULONG bus, ULONG device, ULONG function, ULONG offset);
USHORT PciConfigReadWord(ULONG bus, ULONG device, ULONG function, ULONG offset);
// Retrains the adapter's link to 1, 8 or 16 lanes; each wait gives up after one second of polling. TRUE when the
// link reported the width (and the retrain finished).
BOOLEAN RetrainPcieLink(VIEW_EXTENSION* view, ULONG width, BOOLEAN waitForRootPort);
// Waits (one second at most) until the root port at bus 0, device 1 reports the link trained at the width.
BOOLEAN WaitRootPortLinkWidth(VIEW_EXTENSION* view, ULONG width);
// TRUE when the SR index port reads back the 8 written to it.
BOOLEAN IsRegisterBlockResponding(VIEW_EXTENSION* view);
// Family 9: the saved configuration header back to the adapter; then SetDevicePowerState for full power of the
// whole adapter.
void RestorePciStateAndPowerUp(VIEW_EXTENSION* view);
// Writes the dword, stalls 50 microseconds, and answers whether it reads back equal.
BOOLEAN ProbeWriteReadBack(volatile ULONG* address, ULONG value);

// ---- software I2C over a DDC port register (CR A0, AA, C5 or C6, chosen by the caller)
//
// Bits of the port register: 0 SCL driven (1 releases the line), 1 SDA driven, 2 SCL on the bus, 3 SDA on the
// bus, 4 port enable. Line values are the two low bits. A transaction must not interleave with another access to
// the CR index port.
inline constexpr UCHAR DDC_PORT_REGISTERS[4] = {0xA0, 0xAA, 0xC5, 0xC6};
// 0x13: both lines released, port enabled.
void I2cInitPort(VIEW_EXTENSION* view, UCHAR index);
// Keeps bits 2-7 of the port register; after releasing SCL waits (2000 checks at most) for the clock to rise,
// then settles 5 microseconds.
void I2cSetLines(VIEW_EXTENSION* view, UCHAR index, UCHAR lines);
void I2cStart(VIEW_EXTENSION* view, UCHAR index);
void I2cStop(VIEW_EXTENSION* view, UCHAR index);
// The bit to send stands in bit 1 of value.
void I2cWriteBit(VIEW_EXTENSION* view, UCHAR index, UCHAR value);
UCHAR I2cReadBit(VIEW_EXTENSION* view, UCHAR index);
// The acknowledge bit: 0 when the device acknowledged.
UCHAR I2cWriteByte(VIEW_EXTENSION* view, UCHAR index, UCHAR byte);
UCHAR I2cReadByte(VIEW_EXTENSION* view, UCHAR index);
void I2cSendNack(VIEW_EXTENSION* view, UCHAR index);
// One byte at `offset` of the device at `deviceAddress` (8-bit form), with a repeated start. The acknowledges
// are not examined: without a device the released data line reads 0xFF.
UCHAR I2cReadRegister(VIEW_EXTENSION* view, UCHAR index, UCHAR deviceAddress, UCHAR offset);

// ---- registry, adapter service blocks, output sequences, the address window and utilities

// The adapter's values live under view 0's device key when the operating-system version word is above 0x500,
// otherwise under the given view's. The status of WriteRegistryParameter / ReadRegistryParameter.
ULONG WriteAdapterRegistryParameter(VIEW_EXTENSION* view, const WCHAR* name, ULONG type, const void* data,
                                    ULONG length);
ULONG ReadAdapterRegistryParameter(VIEW_EXTENSION* view, const WCHAR* name, ULONG isFileName,
                                   ULONG (*callback)(PVOID deviceContext, PVOID destination, const WCHAR* valueName,
                                                     const void* data, ULONG length),
                                   PVOID context);
// Absolute registry writes are not allowed on this system: writes nothing and answers 0.
ULONG WriteAbsoluteRegistryDword(const WCHAR* path, const WCHAR* name, ULONG value);
// Sets "MultiG_Enabled" (a DWORD holding the byte) under the MultiG key, which must exist. 1 on success, else 0.
UCHAR WriteMultiGEnabled(UCHAR enable);
// Writes the output's centre/expand setting word (HDTV: bits 0x37 only); the write's status, 87 for a device
// that has none.
ULONG SaveCenterExpandMode(VIEW_EXTENSION* view, ULONG device);
// The first dword of the adapter's AGP capability, top byte cleared, into the adapter information; nothing when
// the list has none.
struct UMD_ADAPTER_INFO;
void ReadAgpCapability(VIEW_EXTENSION* view, UMD_ADAPTER_INFO* info);
// The AGP capability's first dword, its command (+8) and its status (+4) of device 0 on the bus; 1 when all
// three were read, else 0.
ULONG ReadHostAgpRegisters(VIEW_EXTENSION* view, ULONG bus, ULONG out[3]);
// The register sequences that turn the display outputs on and off; 1.
ULONG EnableDisplayOutputs(VIEW_EXTENSION* view);
ULONG DisableDisplayOutputs(VIEW_EXTENSION* view);
// 1 when port 0x3C3 bit 0 and MMIO 0x850C bit 1 are both set.
ULONG IsDisplayEngineEnabled(VIEW_EXTENSION* view);
// One retrace cycle of the selected controller (CR33 bit 2), bounded; 1.
ULONG WaitCr33Cycle(VIEW_EXTENSION* view);

// The address window's registers: the start word in SR94, SR96, SR97, SR98 and the end word in SR95, SR99, SR9A,
// SR9B (address bits 5-8 in bits 4-7 of SR96/SR99 and 28-31 in their bits 0-3; 9-16 in SR97/SR9A; 17-24 in
// SR98/SR9B; 25-27 in bits 5-7 of SR94/SR95, whose bits 0-4 belong to something else and are kept).
struct APERTURE_WINDOW_REGISTERS {
    UCHAR Sr94, Sr95, Sr96, Sr97, Sr98, Sr99, Sr9A, Sr9B;
};
APERTURE_WINDOW_REGISTERS EncodeApertureWindow(ULONG start, ULONG end, UCHAR sr94, UCHAR sr95);
void DecodeApertureWindow(const APERTURE_WINDOW_REGISTERS& registers, ULONG* start, ULONG* end);
// Reads the window into the saved words; writes the window start .. start + length and enables it (CR56 bit 6);
// writes the saved words back and disables it. The SR and CR index registers are restored afterwards.
void SaveApertureWindow(VIEW_EXTENSION* view);
void ProgramApertureWindow(VIEW_EXTENSION* view);
void RestoreApertureWindow(VIEW_EXTENSION* view);

// `count` stalls of 10 microseconds.
void DelayTenMicroseconds(ULONG count);
// floor(x + 0.5).
double RoundHalfUp(double x);
// Copies the characters of source behind the last character of destination, without a terminating 0 (callers
// clear the destination first).
void AppendWideString(WCHAR* destination, const WCHAR* source);

// ---- timing computation and direct CRTC programming

// The monitor's range limits as its EDID reports them, and the controller they were read for.
struct MONITOR_LIMITS {
    ULONG MaxVerticalRate;   // hertz
    ULONG MaxHorizontalRate; // kilohertz
    ULONG MaxPixelClock;     // units of 10 MHz
    USHORT Controller;       // 1 the first display controller, 2 the second
};
static_assert(offsetof(MONITOR_LIMITS, Controller) == 12 && sizeof(MONITOR_LIMITS) == 16);

// A timing of the generalized timing formula: horizontal values in character clocks of 8 pixels, vertical ones
// in lines.
struct GTF_TIMING {
    USHORT HTotal;
    USHORT HActive;
    USHORT HSyncStart;
    USHORT HSyncEnd;
    USHORT HFrontPorch;
    USHORT HSyncWidth;
    USHORT HBackPorch;
    USHORT VTotal;
    USHORT VActive;
    USHORT VSyncStart;
    USHORT VSyncEnd;
    USHORT VFrontPorch;
    USHORT VSyncLines;
    USHORT VBackPorch;
    CHAR HPolarity;             // '-'
    CHAR VPolarity;             // '+'
    double FieldRate;           // hertz
    double HorizontalFrequency; // kilohertz
    double PixelClock;          // megahertz
};
static_assert(offsetof(GTF_TIMING, HPolarity) == 28 && offsetof(GTF_TIMING, VPolarity) == 29);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(GTF_TIMING, FieldRate) == 32 && sizeof(GTF_TIMING) == 56);
#endif
// Rate kinds of ComputeGtfTiming.
inline constexpr ULONG GTF_RATE_FIELD = 0;      // hertz
inline constexpr ULONG GTF_RATE_HORIZONTAL = 1; // kilohertz
// Device bits of the CRTs.
inline constexpr ULONG DEVICE_CRTS = DEVICE_CRT | DEVICE_CRT2;

// The range limits of the monitor on the first (secondController 0) or second controller into the view's
// MONITOR_LIMITS: 1 when a range-limits descriptor with all three maxima non-zero was found, else 0 (only the
// controller number is written then).
ULONG ReadMonitorRangeLimits(VIEW_EXTENSION* view, ULONG secondController);
// The GTF timing of a mode (no margins, no interlace). TRUE when the timing was filled; FALSE, record untouched,
// when the inputs give no plausible timing (a duty cycle outside 0 to 100 percent, a field that is negative,
// not finite or does not fit 16 bits).
BOOLEAN ComputeGtfTiming(double width, double height, double rate, ULONG rateKind, UCHAR margins, GTF_TIMING* timing);
// Programs a GTF timing of mode-list entry `modeIndex` that fits the view's monitor limits (at the maximum field
// rate, else at the maximum horizontal rate): 1, or 0 with no register touched.
ULONG FitModeToMonitorLimits(VIEW_EXTENSION* view, ULONG modeIndex);
// Writes the timing into the CRTC of the limits' controller and sets its pixel clock; 1.
ULONG ProgramCrtcTiming(VIEW_EXTENSION* view, const GTF_TIMING* timing);
// Shape flags of the current mode against a device size (width << 16 | height).
inline constexpr ULONG MODE_SHORTER = 0x800000;
inline constexpr ULONG MODE_NARROWER = 0x400000;
inline constexpr ULONG MODE_TALLER = 0x2000000;
inline constexpr ULONG MODE_WIDER = 0x1000000;
inline constexpr ULONG MODE_OTHER_SHAPE = 0x8000000;
ULONG CompareModeWithDeviceSize(VIEW_EXTENSION* view, ULONG deviceSize);
// Shrinks the active area the CRTC shows for the device to its output (flags bits 16-23: 0x80 height, 0x40 width).
void ApplyDeviceDisplaySize(VIEW_EXTENSION* view, ULONG deviceBit, ULONG flags);
// Records the size each CRT and DVI of the mask shows (the device record's ShownResolution).
void UpdateDeviceModeSizes(VIEW_EXTENSION* view, ULONG devices);
// Packed resolutions: TRUE when a is wider or higher than b.
BOOLEAN ModeExceedsSize(ULONG a, ULONG b);
// The first detailed timing's pixel clock (10 kHz units) of a version-1 EDID of 128 bytes; 0 for none.
ULONG EdidFirstPixelClock(VIEW_EXTENSION* view, const UCHAR* edid);

// ---- CRT position and size adjustment
//
// The CRTC field accessors reach the CRTC of the controller SR26 selects now, through the CR index and data
// ports. A getter returns what its setter takes (the setter subtracts the 5, 2 or 1 the register holds less);
// a setter changes only its own bits.
ULONG GetCrtcHTotal(VIEW_EXTENSION* view);
ULONG GetCrtcHDisplayEnd(VIEW_EXTENSION* view);
ULONG GetCrtcHBlankStart(VIEW_EXTENSION* view);
ULONG GetCrtcHBlankEnd(VIEW_EXTENSION* view);
ULONG GetCrtcHSyncStart(VIEW_EXTENSION* view);
ULONG GetCrtcHSyncEnd(VIEW_EXTENSION* view);
ULONG GetCrtcVTotal(VIEW_EXTENSION* view);
ULONG GetCrtcVSyncStart(VIEW_EXTENSION* view);
ULONG GetCrtcVSyncEnd(VIEW_EXTENSION* view);
ULONG GetCrtcVDisplayEnd(VIEW_EXTENSION* view);
ULONG GetCrtcVBlankStart(VIEW_EXTENSION* view);
ULONG GetCrtcVBlankEnd(VIEW_EXTENSION* view);
void SetCrtcHTotal(VIEW_EXTENSION* view, ULONG value);
void SetCrtcHDisplayEnd(VIEW_EXTENSION* view, ULONG value);
void SetCrtcHBlankStart(VIEW_EXTENSION* view, ULONG value);
void SetCrtcHBlankEnd(VIEW_EXTENSION* view, ULONG value);
// CR5D bit 3: set when the blank length is at least 69.
void SetCrtcHBlankExtension(VIEW_EXTENSION* view, ULONG blankLength);
void SetCrtcHSyncStart(VIEW_EXTENSION* view, ULONG value);
void SetCrtcHSyncEnd(VIEW_EXTENSION* view, ULONG value);
void SetCrtcVTotal(VIEW_EXTENSION* view, ULONG value);
void SetCrtcVSyncStart(VIEW_EXTENSION* view, ULONG value);
void SetCrtcVSyncEnd(VIEW_EXTENSION* view, ULONG value);
void SetCrtcVDisplayEnd(VIEW_EXTENSION* view, ULONG value);
void SetCrtcVBlankStart(VIEW_EXTENSION* view, ULONG value);
void SetCrtcVBlankEnd(VIEW_EXTENSION* view, ULONG value);

// A controller's horizontal timing, in character clocks: words 0-5 read from the registers, 6-11 derived.
struct CRTC_HTIMING {
    LONG Total;
    LONG DisplayEnd;
    LONG BlankStart;
    LONG BlankEnd; // 6 bits
    LONG SyncStart;
    LONG SyncEnd; // 5 bits
    LONG SyncWidth;
    LONG BlankLength;
    LONG FrontPorch;
    LONG BackPorch;
    LONG BlankEndOffset; // k: 2, or 5 for a long blank
    LONG RightBorder;
};
// A controller's vertical timing, in lines.
struct CRTC_VTIMING {
    LONG Total;
    LONG SyncStart;
    LONG SyncEnd; // 4 bits
    LONG DisplayEnd;
    LONG BlankStart;
    LONG BlankEnd; // 8 bits
    LONG SyncHeight;
    LONG BlankLength;
    LONG FrontPorch;
    LONG BackPorch;
    LONG BlankEndOffset;
    LONG BottomBorder;
};
static_assert(sizeof(CRTC_HTIMING) == 48 && sizeof(CRTC_VTIMING) == 48);
static_assert(offsetof(CRTC_HTIMING, SyncWidth) == 24 && offsetof(CRTC_HTIMING, RightBorder) == 44);
static_assert(offsetof(CRTC_VTIMING, SyncHeight) == 24 && offsetof(CRTC_VTIMING, BottomBorder) == 44);

// A mode as the adjustment's registry values name it.
struct CRT_ADJUST_KEY {
    ULONG Width;
    ULONG Height;
    ULONG Refresh; // hertz
    ULONG Controller;
};
static_assert(sizeof(CRT_ADJUST_KEY) == 16);
// The adjustment request of the private requests; a value of -1 goes back to the default.
struct CRT_ADJUST_REQUEST {
    ULONG Type; // CRT_ADJUST_*
    ULONG Reserved;
    ULONG Controller;
    LONG First;
    LONG Second;
};
static_assert(sizeof(CRT_ADJUST_REQUEST) == 20 && offsetof(CRT_ADJUST_REQUEST, First) == 12);
struct CRT_ADJUST_RESULT {
    LONG Words[4];
};
static_assert(sizeof(CRT_ADJUST_RESULT) == 16);
inline constexpr ULONG CRT_ADJUST_CAPS = 1;
inline constexpr ULONG CRT_ADJUST_RANGE = 2;
inline constexpr ULONG CRT_ADJUST_GET_POSITION = 10;
inline constexpr ULONG CRT_ADJUST_SET_POSITION = 11;
inline constexpr ULONG CRT_ADJUST_GET_SIZE = 12;
inline constexpr ULONG CRT_ADJUST_SET_SIZE = 13;
inline constexpr LONG CRT_ADJUST_DEFAULT = 50;
inline constexpr LONG CRT_ADJUST_RESET = -1;
// The longest wait of each phase of a retrace wait: 50 ms of virtual time.
inline constexpr LONGLONG RETRACE_WAIT_LIMIT_100NS = 500000;
// Characters of a value name's buffer (80 bytes).
inline constexpr ULONG CRT_VALUE_NAME_CHARS = 40;

// Input status bit 3 through the register window's mirror.
BOOLEAN IsInVerticalRetrace(VIEW_EXTENSION* view);
// Waits for the end of the current retrace, then for the start of the next; FALSE when a phase outlasts
// RETRACE_WAIT_LIMIT_100NS.
BOOLEAN WaitForVerticalRetrace(VIEW_EXTENSION* view);
void BeginCrtcUpdate(VIEW_EXTENSION* view);
void EndCrtcUpdate(VIEW_EXTENSION* view);
void ReadHorizontalTiming(VIEW_EXTENSION* view, CRTC_HTIMING* timing);
void WriteHorizontalTiming(VIEW_EXTENSION* view, const CRTC_HTIMING* timing);
void ReadVerticalTiming(VIEW_EXTENSION* view, CRTC_VTIMING* timing);
void WriteVerticalTiming(VIEW_EXTENSION* view, const CRTC_VTIMING* timing);
// Moves backPorchDelta out of the back porch and frontPorchDelta out of the front porch: 1, or 0 (record
// unchanged) when a porch would become negative.
ULONG AdjustHorizontalTiming(CRTC_HTIMING* timing, LONG backPorchDelta, LONG frontPorchDelta);
ULONG AdjustVerticalTiming(CRTC_VTIMING* timing, LONG backPorchDelta, LONG frontPorchDelta);
void SetPixelClockFromTotals(VIEW_EXTENSION* view, ULONG controller, ULONG hertz);
// 1, or 0 with the registers as they were.
ULONG ApplyCrtAdjustment(VIEW_EXTENSION* view, ULONG controller, LONG hPosition, LONG vPosition, LONG hSize,
                         LONG vSize);
ULONG RestoreSavedTiming(VIEW_EXTENSION* view, ULONG controller);
void ClearCrtAdjustment(VIEW_EXTENSION* view);
void ResetCrtAdjustment(VIEW_EXTENSION* view, ULONG controller);
void LoadCrtAdjustment(VIEW_EXTENSION* view, const CRT_ADJUST_KEY* key);
void SaveCrtAdjustment(VIEW_EXTENSION* view, const CRT_ADJUST_KEY* key);
// Decimal digits of a value below 10000 behind the destination's last character (none for 0), no terminator.
void AppendHexString(WCHAR* destination, ULONG value);
// The same digits (of the value modulo 10000: four at most, no leading zeros, none for 0); returns how many.
ULONG AppendDecimalString(WCHAR* destination, ULONG value);
// Copies up to the source's terminating zero without writing one.
void CopyWideString(WCHAR* destination, const WCHAR* source);
// "TzCRT.IGA<n>.<w>_<h>_<r>.POSI" / ".SIZE" into a zeroed buffer of CRT_VALUE_NAME_CHARS characters; 1.
ULONG BuildCrtPositionValueName(VIEW_EXTENSION* view, const CRT_ADJUST_KEY* key, WCHAR* buffer);
ULONG BuildCrtSizeValueName(VIEW_EXTENSION* view, const CRT_ADJUST_KEY* key, WCHAR* buffer);
// request: the controller index and the horizontal and vertical values.
ULONG SetCrtPosition(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request);
ULONG SetCrtSize(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request);
ULONG GetCrtPosition(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request, CRT_ADJUST_RESULT* result);
ULONG GetCrtSize(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request, CRT_ADJUST_RESULT* result);
ULONG GetCrtAdjustRange(VIEW_EXTENSION* view, const CRT_ADJUST_KEY* key, CRT_ADJUST_RESULT* result, ULONG kind);
ULONG QueryCrtAdjustRange(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request, CRT_ADJUST_RESULT* result,
                          const CRT_ADJUST_KEY* key);
ULONG QueryCrtAdjustCaps(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request, CRT_ADJUST_RESULT* result);
// 1 done, 0 failed, 2 not supported (dual view, no CRT, a controller above 1, unknown type, no state).
ULONG HandleCrtAdjustRequest(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request, CRT_ADJUST_RESULT* result);

// ---- display-device configuration

// Bits of the adapter flag word.
inline constexpr ULONG ADAPTER_FLAG_TWO_CONTROLLERS = 0x20; // both controllers serve one view's devices
inline constexpr ULONG ADAPTER_FLAG_KEEP_TIMING = 0x400;    // the configuration keeps the controllers' programming
// Capability flags of the adapter.
inline constexpr ULONG CAPABILITY_ALWAYS = 0x550000;
inline constexpr ULONG CAPABILITY_GAMMA = 0x100000; // gamma is applied again after a configuration
inline constexpr ULONG CAPABILITY_ENGINE_CHIP = 0x10000000;
inline constexpr ULONG CAPABILITY_HDMI3 = 0xA0000000;

// The outputs a configuration may drive and mark as scaled: the ones the board has (the supported mask). No step
// of the start works out a narrower set, so the configuration and the active-device flags both take this one.
ULONG ConfigurableDevices(const HW_DEVICE_EXTENSION* hw);
// Splits the requested devices over the two controllers and refreshes the device records: the requested mask,
// or 0 when the combination is refused (the view's controller masks are then as before).
ULONG PrepareDeviceConfiguration(VIEW_EXTENSION* view);
// ConfigureDisplayDevices (slot 6, display_hw_ops.h) programs the controllers and the devices for the requested
// devices: 0; 2 when the combination cannot be configured; any other value from SetIgaMode or SetActiveDevices.
// BuildOutputRecords (slot 5) records what each controller now shows; FillOutputRecords is its second half.
void FillOutputRecords(VIEW_EXTENSION* view);
// The cursor colour stacks of the controller: four white foreground and four black background entries.
void ResetCursorColors(VIEW_EXTENSION* view, ULONG controller);
void EnableGartAccessForChip(VIEW_EXTENSION* view);
// The controller of each of TV, CRT, panel, HDTV, HDMI1-3 in the mask into its device record.
void StoreDeviceIgaIndexes(VIEW_EXTENSION* view, ULONG devices);
void SaveScratchRegisters(VIEW_EXTENSION* view);
// The first controller (0, then 1) driving the device: its index in *controller and the view that drives it
// (dual view: view 0 for controller 0, view 1 for controller 1); null when none.
VIEW_EXTENSION* FindViewForDevice(VIEW_EXTENSION* view, ULONG deviceBit, ULONG* controller);

// Steps of the configuration built by other display-service modules.
struct OUTPUT_DEVICE_RECORD;
ULONG ChoosePrimaryDevices(VIEW_EXTENSION* view);
ULONG DeviceToIga(VIEW_EXTENSION* view, ULONG devices);
void SelectDeviceRefresh(VIEW_EXTENSION* view, OUTPUT_DEVICE_RECORD* record, const MODE_REQUEST* mode);
void CheckPanelModeLimit(VIEW_EXTENSION* view, OUTPUT_DEVICE_RECORD* record, const MODE_REQUEST* mode);
// The requested refresh of CRT and CRT2 (DVI, DVI2, DVI3: device 0x20, 0x10, 0x400) from the registry, created
// from the record when missing, then the refresh tables built again from the mode list.
void ReadCrtRefreshSettings(VIEW_EXTENSION* view);
void ReadDviRefreshSettings(VIEW_EXTENSION* view, ULONG device);
// Six refresh rates per resolution index: CRT and CRT2 from the valid entries at the current depth, a DVI from
// the 16-bit entries its EDID accepts.
void BuildCrtRefreshTables(VIEW_EXTENSION* view);
void BuildDviRefreshTable(VIEW_EXTENSION* view, ULONG device);
// The BIOS's mode number of a resolution (width << 16 | height) at a depth; 0 when it has none.
ULONG FindCbiosModeNumber(VIEW_EXTENSION* view, ULONG resolution, ULONG bitsPerPixel);
void AdjustIgaFetchCount(VIEW_EXTENSION* view, ULONG controller);
void RefreshDacPalette(VIEW_EXTENSION* view);
void ApplyClockSettings(VIEW_EXTENSION* view);
// outputRecord is one controller's OUTPUT_SCALING_RECORD: by its flag word (0x800000 vertical, 0x400000
// horizontal) the controller's display size is programmed from the mode, or from the TV-class device's
// resolution when the output scales; CR11, CR35 and SR26 end as they were.
void ProgramIgaDisplaySize(VIEW_EXTENSION* view, PVOID outputRecord);
void ApplyDisplayThresholds(VIEW_EXTENSION* view);
// ---- power changes, start-up initialisation, power saving and clock settings

// Resolves the requested devices again from the active and connected ones after a return to full power.
void ResolveDevicesAfterResume(VIEW_EXTENSION* view);
// Steps of the adapter's power-up: the AGP fast-write choice before the POST, the registers the POST does not
// rebuild, the registers a resume restores, and the GART table's backup (saved at power-off, restored entry for
// entry with MMIO 0x8540 programmed again).
void PreparePowerUp(VIEW_EXTENSION* view);
void RestoreAfterPost(VIEW_EXTENSION* view);
void RestoreResumeRegisters(VIEW_EXTENSION* view);
void SaveGartTable(VIEW_EXTENSION* view);
void RestoreGartTable(VIEW_EXTENSION* view);
// AGP fast write (command bit 4) off or on: the adapter's bus first, then the host bridge when that worked.
void DisableAgpFastWrite(VIEW_EXTENSION* view);
void EnableAgpFastWrite(VIEW_EXTENSION* view);
// Class-8 register 0xA4 bit 7 set then cleared (chip 0x8E00); the adapter's PCI command AND 0xFC on the vendor
// platform.
void PulseRegisterA4(VIEW_EXTENSION* view);
void ClearAdapterCommandBits(VIEW_EXTENSION* view);

// Answers of CheckModeAgainstMonitorRange.
inline constexpr ULONG MONITOR_RANGE_INSIDE = 0;
inline constexpr ULONG MONITOR_RANGE_OUTSIDE = 1;
inline constexpr ULONG MONITOR_RANGE_NO_DATA = 2;       // the device has no range data (not a CRT or DVI)
inline constexpr ULONG MONITOR_RANGE_NO_DESCRIPTOR = 3; // no version-1 EDID with a usable range descriptor
// Whether the refresh of mode entry `modeIndex` lies in the vertical range of the first of CRT, CRT2, DVI, DVI2
// and DVI3 in deviceBit. A mode index outside the list answers MONITOR_RANGE_OUTSIDE.
ULONG CheckModeAgainstMonitorRange(VIEW_EXTENSION* view, ULONG deviceBit, ULONG modeIndex);
// Runs the mode-list validation, then writes (at most `capacity`) the list positions of the entries with the
// resolution and depth of entry `modeIndex`, highest Frequency first; the count. Valid bytes are not touched.
ULONG CollectRefreshRatesForMode(VIEW_EXTENSION* view, ULONG modeIndex, ULONG* indices, ULONG capacity);
// Fits the current mode's refresh (chip 0x8E00) to the requested rate and the monitor's range, as the adapter's
// refresh-fit flags ask, with the source blanked meanwhile.
void FitRefreshToMonitorRange(VIEW_EXTENSION* view);
// 1 when the device's resolution at the refresh in slot 0..5 of its refresh table fits the EDID's range limits
// (horizontal rate, vertical rate, pixel clock); 0 otherwise, and for an EDID that is not version 1.
ULONG IsTimingInMonitorRange(VIEW_EXTENSION* view, const OUTPUT_DEVICE_RECORD* device, ULONG refreshSlot);
// The estimates of the range check: round(refresh x height x 1.13 / 1000) kHz, and
// round(refresh x height x 1.13 x width x 1.13 / 1000000) MHz.
ULONG HorizontalRateKhz(ULONG refresh, ULONG height);
ULONG PixelClockMhz(ULONG refresh, ULONG width, ULONG height);
// Deferred call: function(argument).
ULONG CallWithContext(PVOID dpc, PVOID context, ULONG (*function)(PVOID argument), PVOID argument);
// CR6B through the CRT index and data ports.
UCHAR ReadCr6B(VIEW_EXTENSION* view);

// PowerSaver (chip 0x8E00): availability, the settings loaded at start, and the clock pair recomputed after a
// configuration or power change (family 9 and family 11 variants).
UCHAR IsPowerSaverSupported(VIEW_EXTENSION* view);
void UpdatePowerSaverFamily11(VIEW_EXTENSION* view);
// Narrows (1) or restores (0) the PCI Express link with its power states on the platforms that take them.
void SetLowPowerLink(VIEW_EXTENSION* view, ULONG low);
// The panel's centre/expand setting word.
ULONG GetPanelCenterExpandMode(VIEW_EXTENSION* view);
// OEM platform 2: BlankSource while the TV alone is active; ShowSource once when one is pending.
void BlankTvOnlyOutput(VIEW_EXTENSION* view);
void ShowPendingSource(VIEW_EXTENSION* view);
