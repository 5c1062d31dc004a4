// The chip families and chip types both deliverables tell apart, named by what distinguishes each.
//
// A chip family is the code the miniport keeps per view (ChipFamily) and hands to the BIOS emulation; the
// user-mode driver receives the same code as the chip type of its GPU record. A chip type is the miniport's
// coarser identification: the row of the device-id table, which decides the display operations, the aperture
// and the BIOS emulation's back-end.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- chip families
// Signed, as the miniport keeps the family; every value is positive, so it compares with unsigned fields too.
using CHIP_FAMILY_CODE = int32_t;

// The AGP family whose video memory size is probed at start (device ids 0x8E00-0x8E03).
inline constexpr CHIP_FAMILY_CODE CHIP_FAMILY_AGP_PROBED_MEMORY = 1;
// The simulator's own chip (device ids 0x90xx): software aperture, PCI Express.
inline constexpr CHIP_FAMILY_CODE CHIP_FAMILY_SIMULATOR = 2;
// A chip that polls its fences and has no family of its own (group 3).
inline constexpr CHIP_FAMILY_CODE CHIP_FAMILY_POLLED_DEFAULT = 3;
// The AGP family whose memory bandwidth depends on the memory mode (device ids 0x8E04-0x8E05).
inline constexpr CHIP_FAMILY_CODE CHIP_FAMILY_AGP_MEMORY_MODES = 8;
// The PCI Express family served by the BIOS emulation's second back-end; its revision may have to be read
// from the chip (device ids 0x8E10-0x8E13).
inline constexpr CHIP_FAMILY_CODE CHIP_FAMILY_SECOND_BIOS = 9;
// The family that has strapped memory like the two BIOS families but no BIOS back-end and no 3D block in the
// user-mode driver (device id 0x8E20).
inline constexpr CHIP_FAMILY_CODE CHIP_FAMILY_NO_BIOS = 10;
// The PCI Express family served by the BIOS emulation's first back-end; it needs its start-up registers
// written and has an aperture segment (device ids 0x8E45, 0x8E47-0x8E4C, 0x8E4F).
inline constexpr CHIP_FAMILY_CODE CHIP_FAMILY_FIRST_BIOS = 11;

// The families with the re-initialised engine, the fence re-arm and the banked CR file.
constexpr bool IsBiosEngineFamily(CHIP_FAMILY_CODE family) {
    return family == CHIP_FAMILY_SECOND_BIOS || family == CHIP_FAMILY_FIRST_BIOS;
}
// The families whose memory configuration is read from the straps (the two BIOS families and the one without).
constexpr bool IsStrappedMemoryFamily(CHIP_FAMILY_CODE family) {
    return IsBiosEngineFamily(family) || family == CHIP_FAMILY_NO_BIOS;
}
// The families on an AGP or PCI bus, told apart by a board strap.
constexpr bool IsAgpFamily(CHIP_FAMILY_CODE family) {
    return family == CHIP_FAMILY_AGP_PROBED_MEMORY || family == CHIP_FAMILY_AGP_MEMORY_MODES;
}

// ---------------------------------------------------------------- chip types
// No row of the device-id table.
inline constexpr uint32_t CHIP_TYPE_NONE = 0;
// The chip with the hardware GART aperture and the integrated command engine; its devices split into the
// families above.
inline constexpr uint32_t CHIP_TYPE_GART_ENGINE = 0x8E00;
// The simulator's chip: the same engine behind a software aperture.
inline constexpr uint32_t CHIP_TYPE_SIMULATED_ENGINE = 0x900F;
// The chip with the small pointer area at the top of video memory and the reversed CRT device code.
inline constexpr uint32_t CHIP_TYPE_SMALL_POINTER_AREA = 0x8C30;
// The chip whose BIOS back-end sets VBE modes itself; the driver does not reset or re-initialise its engine.
inline constexpr uint32_t CHIP_TYPE_VBE_BIOS = 0x3122;

// The two chip types with the integrated engine: 10-bit DAC, TV encoder, GART table in video memory.
constexpr bool IsEngineChipType(uint32_t chipType) {
    return chipType == CHIP_TYPE_GART_ENGINE || chipType == CHIP_TYPE_SIMULATED_ENGINE;
}
