// Reads what a display controller's registers hold in the adapter's register model back into a timing: the
// CRTC fields with their overflow bits, the sync polarity and the pixel clock from the PLL divider fields
// (f = reference x (N + 2 + F / 1024) / 2^shift).
#pragma once

#include <cstdint>
#include <string>

#include "platform/adapter/register_model.h"

namespace orx_test {

inline constexpr double kReferenceMhzAC = 27.0;
inline constexpr double kReferenceMhzB = 14.31818;

struct DecodedIga {
    // Raw CRTC values as the registers hold them.
    int HTotal, HDisplayEnd, HBlankStart, HBlankEnd, HSyncStart, HSyncEnd;
    int VTotal, VDisplayEnd, VBlankStart, VBlankEnd, VSyncStart, VSyncEnd;
    bool NegativeH, NegativeV;
    // PLL fields and what they give.
    int N, F, Shift;
    double ClockMhz;
    // In pixels and lines.
    int Width() const { return (HDisplayEnd + 1) * 8; }
    int Height() const { return VDisplayEnd + 1; }
    int TotalPixels() const { return (HTotal + 5) * 8; }
    int TotalLines() const { return VTotal + 2; }
    double RefreshHz() const { return ClockMhz * 1e6 / (double(TotalPixels()) * TotalLines()); }
    // "1024x768, 65.00 MHz, 1344 x 806, 60.0 Hz"
    std::string Describe() const;
};

// iga 0: the first controller (CR bank 0, MISC polarity, SR12/SR13 PLL); 1: the second (its CR file, CR42
// polarity, SR0E/SR0F PLL).
DecodedIga DecodeIga(const plat::adapter::RegisterModel& model, int iga, double referenceMhz = kReferenceMhzAC);

// The memory (id 0) and engine (id 4) clocks in MHz from their divider fields.
double DecodeMemoryClockMhz(const plat::adapter::RegisterModel& model, double referenceMhz = kReferenceMhzAC);
double DecodeEngineClockMhz(const plat::adapter::RegisterModel& model, double referenceMhz = kReferenceMhzAC);

} // namespace orx_test
