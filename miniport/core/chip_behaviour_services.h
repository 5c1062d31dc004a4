// What each chip type of the device-id table does differently in the display and output code, one row per chip
// type.
//
// The places that behave differently per chip read the behaviour by name from this table instead of comparing
// the chip type with a number of their own. A chip type without a row (CHIP_TYPE_NONE, or a value no row of the
// device-id table gives) reads the row with no flag set.
#pragma once

#include <array>
#include <cstdint>

#include "shared/chip_roles.h"

struct CHIP_BEHAVIOUR {
    // ---- mode set and mode list
    bool TvColourDepth;       // a mode set programs the TV encoder's colour depth, and CR6B's second-DVI bit
                              // is refreshed after a mode set on platform 2 until the first full mode set
    bool EngineFetchCount;    // the CRTC's fetch count (CR90/CR91) is written with the display width
    bool TallPanelAlignment;  // a panel's height must be a multiple of 32 lines (16 on other chips)
    bool EngineModeAttribute; // the driver's mode attributes carry the engine-chip bit
    bool NoTvSizes;           // the TV sizes (624 x 416 ...) are not in the mode list
    // ---- devices and outputs
    bool CentredOnlyAfterModeSet; // the device capability query asks for no centring before the first mode set
    bool GartOffAroundSwitch;     // GART access is turned off around a device switch of the GART profile
    bool ReversedCrtCode;         // the CRT's output-device code is reversed (CRT 0, second monitor 1)
    bool NoTvEncoder;             // there is no TV encoder to turn on after a switch or detection
    bool KeepsLargestEdidMode;    // the outputs offering the largest EDID mode are kept for the child descriptors
    // ---- requests
    bool GammaSwitch;      // the gamma hardware has an on/off switch that the gamma requests drive
    bool NoReservedMemory; // the adapter report reserves no video memory (else 1 MB)
    bool RefreshFit;       // the refresh-fit request fits the refresh to the monitor; panel scaling reset
                           // leaves the panel expanded
    bool TvFilters;        // the TV luma/chroma filter requests reach the chip
};

namespace chip_behaviour_detail {

struct ChipBehaviourRow {
    uint32_t ChipType;
    CHIP_BEHAVIOUR Behaviour;
};

constexpr CHIP_BEHAVIOUR GartEngine() {
    CHIP_BEHAVIOUR b{};
    b.TvColourDepth = true;
    b.EngineFetchCount = true;
    b.TallPanelAlignment = true;
    b.EngineModeAttribute = true;
    b.CentredOnlyAfterModeSet = true;
    b.GartOffAroundSwitch = true;
    b.KeepsLargestEdidMode = true;
    b.GammaSwitch = true;
    b.NoReservedMemory = true;
    b.RefreshFit = true;
    b.TvFilters = true;
    return b;
}

constexpr CHIP_BEHAVIOUR SimulatedEngine() {
    CHIP_BEHAVIOUR b{};
    b.NoTvSizes = true;
    b.KeepsLargestEdidMode = true;
    b.NoReservedMemory = true;
    return b;
}

constexpr CHIP_BEHAVIOUR SmallPointerArea() {
    CHIP_BEHAVIOUR b{};
    b.ReversedCrtCode = true;
    return b;
}

constexpr CHIP_BEHAVIOUR VbeBios() {
    CHIP_BEHAVIOUR b{};
    b.NoTvEncoder = true;
    return b;
}

inline constexpr std::array<ChipBehaviourRow, 4> kRows = {{
    {CHIP_TYPE_GART_ENGINE, GartEngine()},
    {CHIP_TYPE_SIMULATED_ENGINE, SimulatedEngine()},
    {CHIP_TYPE_SMALL_POINTER_AREA, SmallPointerArea()},
    {CHIP_TYPE_VBE_BIOS, VbeBios()},
}};

inline constexpr CHIP_BEHAVIOUR kNone{};

} // namespace chip_behaviour_detail

// The behaviour row of a chip type; the row with no flag set for a chip type without one.
constexpr const CHIP_BEHAVIOUR& ChipBehaviourOf(uint32_t chipType) {
    for (const auto& row : chip_behaviour_detail::kRows)
        if (row.ChipType == chipType)
            return row.Behaviour;
    return chip_behaviour_detail::kNone;
}
