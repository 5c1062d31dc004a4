// The register and video-memory mappings, the command engine's set-up words and memory configuration, the
// engine reset, and the stop of the adapter.
#include <cstring>

#include "miniport/core/adapter_startup.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/kernel_services.h"
#include "miniport/core/startup_registers.h"
#include "miniport/display/display_services.h"

namespace {

// Maps and unmaps the frame buffer and cursor area, programs the command engine, resets it and
// stops the adapter. The steps share HW_DEVICE_EXTENSION: mapping derives CommandWindow from
// MmioBase, InitCommandEngine sends packets through that window and stores the memory codes it
// reads from the straps, and RewriteMemoryConfiguration sends the configuration again from those
// stored codes. Mapping therefore has to come before engine set-up, and set-up before a rewrite.
// Reset and stop both turn interrupts off first; stop then releases the resources and zeroes the
// context.
constexpr ULONG CURSOR_AREA_BYTES = 0xC000;
// The memory configuration: its engine register (written by packet), the single-layout bit of its value, and the
// register whose bit 31 switches the split layout on.
constexpr ULONG MEMORY_CONFIG_SINGLE_LAYOUT = 0x200;
constexpr ULONG MEMORY_LAYOUT_SPLIT_ON = 0x80000000;
constexpr ULONG CURSOR_BUFFER_BYTES = 0x4000;

// Writes register packets into the command window as consecutive words.
struct PacketWriter {
    ULONG* window;
    ULONG next = 0;
    // The index wraps after 1024 words, so word 1024 lands on window[0] again and a long sequence
    // stays inside the window. Each new writer starts at word 0.
    void Word(ULONG value) { WRITE_REGISTER_ULONG(window + (next++ % 1024), value); }
    void Packet(ULONG reg, const ULONG* values, ULONG count) {
        Word(RegisterPacketHeader(reg, count));
        for (ULONG i = 0; i < count; ++i)
            Word(values[i]);
    }
    void Packet(ULONG reg, ULONG value) { Packet(reg, &value, 1); }
};

// Only the low three bits of cr6f count. For example, 0x05 gives type 1 with strap bits set and 0
// without, while 0x02 with strap bits set gives 2 on the first family and 3 on the others.
UCHAR MemoryTypeFromCr6f(UCHAR cr6f, ULONG strapBits, LONG family) {
    switch (cr6f & 7) {
        case 2:
        case 7:
            return strapBits ? (family == CHIP_FAMILY_FIRST_BIOS ? 2 : 3) : 1;
        case 4:
        case 5:
        case 6:
            return strapBits ? 1 : 0;
        default:
            return 0;
    }
}

// Width codes 0 to 2 settle the index alone; the type matters only for the remaining width. Width
// 3 with type 3 gives 10 on the first family and 11 on the others, but width 1 gives 0 or 24
// whatever the type.
UCHAR MemoryTimingIndex(UCHAR width, UCHAR type, LONG family) {
    switch (width) {
        case 0:
            return 23;
        case 1:
            return family == CHIP_FAMILY_FIRST_BIOS ? 0 : 24;
        case 2:
            return family == CHIP_FAMILY_FIRST_BIOS ? 0 : 25;
        default:
            switch (type) {
                case 0:
                    return 13;
                case 1:
                    return 12;
                case 2:
                    return family == CHIP_FAMILY_FIRST_BIOS ? 11 : 12;
                case 3:
                    return family == CHIP_FAMILY_FIRST_BIOS ? 10 : 11;
                case 4:
                    return 14;
                default:
                    return 12;
            }
    }
}

} // namespace

// A second call while RegistersMapped is set returns TRUE without mapping again. MmioBase must
// already be set, because the command window is computed from it.
BOOLEAN MapAdapterRegisters(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (hw->RegistersMapped)
        return TRUE;
    hw->MmioBaseCopy = hw->MmioBase;
    hw->CommandWindow = hw->MmioBase + COMMAND_WINDOW_OFFSET;

    // The length goes in by address, so it is loaded afresh before the second mapping.
    ULONG length = hw->UsableVideoMemorySize;
    PVOID frameBuffer = nullptr;
    if (!NT_SUCCESS(CbMapMemory(view, hw->FrameBufferPhysical, &length, hw->FrameBufferMapFlags, &frameBuffer)))
        return FALSE;
    hw->FrameBufferVirtual = frameBuffer;
    view->FrameBufferVirtual = frameBuffer;

    // The cursor area lies inside video memory, at CursorAreaOffset from the frame buffer's
    // physical base, and gets a mapping of its own.
    PHYSICAL_ADDRESS cursor = hw->FrameBufferPhysical;
    cursor.QuadPart += hw->CursorAreaOffset;
    length = CURSOR_AREA_BYTES;
    PVOID cursorArea = nullptr;
    if (!NT_SUCCESS(CbMapMemory(view, cursor, &length, 0, &cursorArea)))
        return FALSE;
    // The single mapping is cut into three buffers at offsets 0, 0x4000 and 0x8000, which together
    // fill its 0xC000 bytes.
    for (int i = 0; i < 3; ++i)
        hw->CursorBuffer[i] = static_cast<UCHAR*>(cursorArea) + i * CURSOR_BUFFER_BYTES;
    hw->RegistersMapped = 1;
    return TRUE;
}

BOOLEAN UnmapAdapterRegisters(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (!hw->RegistersMapped)
        return TRUE;
    if (hw->MmioBaseCopy)
        CbUnmapMemory(view, hw->MmioBaseCopy);
    // MmioBase is cleared along with its copy, so it has to be set anew before MapAdapterRegisters
    // can run again.
    hw->MmioBaseCopy = nullptr;
    hw->CommandWindow = nullptr;
    hw->MmioBase = nullptr;
    if (hw->GartTableMapping) {
        CbUnmapMemory(view, hw->GartTableMapping);
        hw->GartTableMapping = nullptr;
    }
    if (hw->FrameBufferVirtual)
        CbUnmapMemory(view, hw->FrameBufferVirtual);
    hw->FrameBufferVirtual = nullptr;
    view->FrameBufferVirtual = nullptr;
    // Buffers 1 and 2 point into the mapping that starts at buffer 0, so one unmap covers all
    // three.
    if (hw->CursorBuffer[0])
        CbUnmapMemory(view, hw->CursorBuffer[0]);
    hw->CursorBuffer[0] = hw->CursorBuffer[1] = hw->CursorBuffer[2] = nullptr;
    hw->RegistersMapped = 0;
    return TRUE;
}

namespace {

// The memory configuration of the strapped-memory families from the values read at start-up: the packet of
// register 0x1FF8 (type code, width code and, for the single layout, 0x200); the split layout first sets CRD7
// bit 0 and afterwards bit 31 of register 0x8180.
void WriteMemoryConfiguration(VIEW_EXTENSION* view, PacketWriter& out) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const ULONG shift = view->ChipFamily == CHIP_FAMILY_FIRST_BIOS ? 3 : 4;
    // The width code sits in the low bits with the type above it. Type 2 and width 3 give 0x13
    // with the first family's shift of 3, and 0x23 with a shift of 4.
    const ULONG config = ULONG(hw->MemoryTypeCode) << shift | hw->MemoryWidthCode;
    if (hw->MemoryLayoutFlag) {
        out.Packet(R_001FF8_MEMORY_CONFIG, config | MEMORY_CONFIG_SINGLE_LAYOUT);
    } else {
        // CRD7 is accessed with bank 4 selected through SR2A; the selection is dropped again
        // before the packet goes out.
        WriteSequencer(hw, SR_2A_BANK_SELECT, SR2A_CR_BANK_4);
        WriteCrtc(hw, CR4_D7_MEMORY_CONFIG, ReadCrtc(hw, CR4_D7_MEMORY_CONFIG) | CR4D7_OWN_LAYOUT);
        WriteSequencer(hw, SR_2A_BANK_SELECT, SR2A_NONE);
        out.Packet(R_001FF8_MEMORY_CONFIG, config);
        WriteMmio(hw, R_008180_MEMORY_LAYOUT, ReadMmio(hw, R_008180_MEMORY_LAYOUT) | MEMORY_LAYOUT_SPLIT_ON);
    }
}

} // namespace

// Reads no straps: it relies on the type, width and layout codes that InitCommandEngine stored.
// Without a command window, or on a family without strapped memory, it does nothing.
void RewriteMemoryConfiguration(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (!hw->CommandWindow || !IsStrappedMemoryFamily(view->ChipFamily))
        return;
    PacketWriter out{static_cast<ULONG*>(hw->CommandWindow)};
    WriteMemoryConfiguration(view, out);
}

// Needs CommandWindow mapped. The order inside matters: the straps yield the codes, the codes
// yield the configuration packet and the two packed words, and only then are they copied to
// AdapterInfo.
void InitCommandEngine(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const LONG family = view->ChipFamily;
    PacketWriter out{static_cast<ULONG*>(hw->CommandWindow)};

    if (IsStrappedMemoryFamily(family)) {
        out.Packet(R_002050_ENGINE_CONFIG, view->EngineInitWords, 5);

        // Memory straps, read behind SR2A bits 1 and 2.
        UCHAR sr2a = ReadSequencer(hw, SR_2A_BANK_SELECT);
        WriteSequencer(hw, SR_2A_BANK_SELECT, sr2a | SR2A_CR_STRAP_BANK);
        UCHAR cr00 = ReadCrtc(hw, CR9_00_MEMORY_STRAPS);
        WriteSequencer(hw, SR_2A_BANK_SELECT, ReadSequencer(hw, SR_2A_BANK_SELECT) & ~SR2A_CR_STRAP_BANK);
        // The first family has a two-bit strap field, the other strapped families a single bit.
        // Zero selects the single layout below and also lowers the type that CR6F yields.
        hw->MemoryStrapBits =
            family == CHIP_FAMILY_FIRST_BIOS ? (cr00 >> CR00_STRAP_SHIFT) & 3 : (cr00 >> CR00_STRAP_SHIFT) & 1;
        hw->MemoryWidthCode = (cr00 >> CR00_WIDTH_SHIFT) & 3;

        hw->MemoryTypeCode = MemoryTypeFromCr6f(ReadCrtc(hw, CR_6F_MEMORY_TYPE), hw->MemoryStrapBits, family);
        hw->MemoryLayoutFlag = hw->MemoryStrapBits == 0 ? 1 : 0;
        hw->MemoryRankCode = hw->MemoryWidthCode == 3 ? 3 : 1;
        hw->MemoryTimingIndex = MemoryTimingIndex(hw->MemoryWidthCode, hw->MemoryTypeCode, family);

        // Types 0 and 1 clear or set the type bit in CRD7; with type 2 the bit stays as it was.
        if (family == CHIP_FAMILY_FIRST_BIOS) {
            if (hw->MemoryTypeCode == 1)
                WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_D7_MEMORY_CONFIG, CR4D7_MEMORY_TYPE_1,
                                           KeepAllBut(CR4D7_MEMORY_TYPE_1));
            else if (hw->MemoryTypeCode == 0)
                WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_D7_MEMORY_CONFIG, 0x00,
                                           KeepAllBut(CR4D7_MEMORY_TYPE_1));
        }
        WriteMemoryConfiguration(view, out);
    } else {
        out.Packet(R_002050_ENGINE_CONFIG, view->EngineInitWords, 4);
    }

    // Families without strapped memory skip the strap reading, so these are the values the
    // extension already held.
    const ULONG t = hw->MemoryTypeCode, w = hw->MemoryWidthCode, f = hw->MemoryLayoutFlag;
    if (family == CHIP_FAMILY_SECOND_BIOS) {
        // Word A is word B shifted left by four here: type 1, width 3 and layout flag 1 give 0x2D
        // and 0x2D0.
        hw->MemoryConfigWordB = (t & 3) | (w & 7) << 2 | f << 5;
        hw->MemoryConfigWordA = (t & 3) << 4 | (w & 7) << 6 | f << 9;
    } else if (family == CHIP_FAMILY_FIRST_BIOS) {
        // The type takes three bits in this layout, so the shifts differ: type 1, width 3 and flag
        // 1 give 0x39 and 0x2C8.
        hw->MemoryConfigWordB = (t & 7) | (w & 3) << 3 | f << 5;
        hw->MemoryConfigWordA = (t & 7) << 3 | (w & 3) << 6 | f << 9;
    } else {
        hw->MemoryConfigWordB = (t & 3) | (w & 3) << 2;
        hw->MemoryConfigWordA = (t & 3) << 4 | (w & 3) << 6;
    }

    // AdapterInfo receives copies, so a later change to these extension fields has to be repeated
    // here.
    UMD_ADAPTER_INFO& info = hw->AdapterInfo;
    info.MemoryLayoutFlag = hw->MemoryLayoutFlag;
    info.MemoryStrapBits = hw->MemoryStrapBits;
    info.MemoryTypeCode = hw->MemoryTypeCode;
    info.MemoryWidthCode = hw->MemoryWidthCode;
    info.MemoryTimingIndex = hw->MemoryTimingIndex;
    info.MemoryRankCode = hw->MemoryRankCode;
    info.VideoMemorySize = hw->VideoMemorySize;

    if (family == CHIP_FAMILY_FIRST_BIOS) {
        out.Packet(R_0020D8_ENGINE_TUNING_A, 0x60000000);
        out.Packet(R_0028FC_ENGINE_TUNING_B, 0x60000000);
    }
}

void DxgkDdiResetDevice(PVOID context) {
    if (!context)
        return;
    auto* view = static_cast<VIEW_EXTENSION*>(context);
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (!hw || !hw->MmioBase)
        return;
    WriteMmio(hw, R_008508_INTERRUPT_ENABLE, 0);
    WriteMmio(hw, R_008504_INTERRUPT_STATUS, 0xFF);
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, 0x00,
                               KeepAllBut(CR4A0_MASTER_INTERRUPT));
    WriteMmio(hw, R_008524_ENGINE_RESET, 0xFF30); // engine soft reset
    // Stalls are in microseconds: the reset value is held for 50, then the engine gets 1000 before
    // its status is polled.
    KeStallExecutionProcessor(50);
    WriteMmio(hw, R_008524_ENGINE_RESET, 0);
    KeStallExecutionProcessor(1000);
    // Wait for the engine to go idle, but never longer than the bound: this runs at fatal-error points.
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // System time counts in units of 100 nanoseconds, so RESET_IDLE_TIMEOUT must be in the same
    // unit.
    const LONGLONG deadline = now.QuadPart + RESET_IDLE_TIMEOUT;
    while (ReadMmio(hw, R_031C90_ENGINE_STATUS) != ENGINE_IDLE_STATUS) {
        KeQuerySystemTime(&now);
        // Leaving on the deadline looks the same to the caller as reaching idle, since nothing is
        // returned.
        if (now.QuadPart >= deadline)
            break;
        KeStallExecutionProcessor(10);
    }
}

NTSTATUS DxgkDdiStopDevice(PVOID context) {
    auto* view = static_cast<VIEW_EXTENSION*>(context);
    if (!view || !view->HwDeviceExtension)
        return STATUS_SUCCESS;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (hw->MmioBase) {
        // Interrupts are disabled at the source before the status is written and the master bit
        // cleared.
        WriteMmio(hw, R_008508_INTERRUPT_ENABLE, 0);
        WriteMmio(hw, R_008504_INTERRUPT_STATUS, 0xFF);
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, 0x00,
                                   KeepAllBut(CR4A0_MASTER_INTERRUPT));
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_65_FETCH, 0x00, KeepAllBut(CR65_STOP_BITS));
        // The fence page address is taken from the engine while the resources are still held;
        // ReleaseAdapterResources comes later.
        WriteMmio(hw, R_008520_FENCE_PAGE_ADDRESS, 0);
        WriteMmio(hw, R_0081C0_FLIP0_START, 0);
        WriteMmio(hw, R_0081C8_SCANOUT0_PITCH, 0);
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_C3_OUTPUT_BLANK, 0x00, KeepAllBut(CRC3_OUTPUTS_BLANKED));
    }
    // The power-state callback writes into this extension: it must not outlive it.
    if (hw->PowerCallbackRegistration) {
        ExUnregisterCallback(hw->PowerCallbackRegistration);
        hw->PowerCallbackRegistration = nullptr;
        hw->PowerCallbackRegistered = 0;
    }
    if (hw->StopCallback) {
        // Runs while the extension is still intact, and the pointer is cleared afterwards so that
        // it is called once.
        hw->StopCallback(hw->StopCallbackContext);
        hw->StopCallback = nullptr;
        hw->StopCallbackContext = nullptr;
    }
    ReleaseAdapterResources(view);
    // Only the context remains, zero-filled as DxgkDdiAddDevice made it.
    auto* adapter = reinterpret_cast<ADAPTER_CONTEXT*>(view);
    // The cast requires the view to sit at the very start of ADAPTER_CONTEXT. Zeroing also clears
    // its HwDeviceExtension, so a repeated stop returns at the first check.
    std::memset(static_cast<void*>(adapter), 0, sizeof *adapter);
    // The zero fill wiped this index; the first view's index is 0 anyway.
    adapter->View[1].ViewIndex = 1;
    return STATUS_SUCCESS;
}
