// Reads the two display controllers of the scratch-register chip back out of the adapter's register model:
// the first controller's character-clock CRTC fields with their overflow bits, the second controller's pixel
// fields, and a PLL's three sequencer registers as a frequency against the 14.31818 MHz reference.
#pragma once

#include <cstdint>

#include "platform/adapter/register_model.h"

namespace orx_test {

struct DecodedTimingD {
    // In pixels and lines, as absolute positions (end = start + width).
    int HTotal, HDisplayEnd, HBlankStart, HBlankEnd, HSyncStart, HSyncEnd;
    int VTotal, VDisplayEnd, VBlankStart, VBlankEnd, VSyncStart, VSyncEnd;
};

DecodedTimingD DecodeIga1D(const plat::adapter::RegisterModel& model);
DecodedTimingD DecodeIga2D(const plat::adapter::RegisterModel& model);
// firstRegister: 0x44 (IGA1), 0x4A (IGA2), 0x47 (engine). Hz, truncated.
uint32_t DecodePllD(const plat::adapter::RegisterModel& model, uint8_t firstRegister);

} // namespace orx_test
