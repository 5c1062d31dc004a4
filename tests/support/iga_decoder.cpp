/*
 * Rebuilds a controller's timing and clocks by joining fields that are split over several
 * registers. DecodeIga selects the CR file by controller, collects the raw CRTC values, then takes
 * the polarity and the PLL fields from places that differ between the two controllers. All three
 * decoders finish in PllMhz, so they differ only in where the divider bits sit. Nothing is written
 * to the model.
 */
#include "support/iga_decoder.h"

#include <cmath>
#include <cstdio>

namespace orx_test {

using plat::adapter::File;

namespace {
// With a 27 MHz reference, n = 22, f = 0 and shift = 3 this gives 27 x 24 / 8 = 81 MHz.
double PllMhz(double reference, int n, int f, int shift) {
    return reference * (n + 2 + f / 1024.0) / std::ldexp(1.0, shift);
}
} // namespace

std::string DecodedIga::Describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "%dx%d, %.2f MHz, %d x %d, %.1f Hz", Width(), Height(), ClockMhz, TotalPixels(),
                  TotalLines(), RefreshHz());
    return text;
}

DecodedIga DecodeIga(const plat::adapter::RegisterModel& m, int iga, double referenceMhz) {
    const File f = iga == 0 ? File::Cr : File::CrIga2;
    auto cr = [&](uint8_t i) { return static_cast<int>(m.Get(f, i)); };
    auto bit = [&](uint8_t i, int b) { return (cr(i) >> b) & 1; };
    auto sr = [&](uint8_t i) { return static_cast<int>(m.Get(File::Sr, i)); };
    auto bank7 = [&](uint8_t i) { return static_cast<int>(m.Get(File::CrBank7, i)); };
    DecodedIga d{};
    // The values stay raw; the accessors of DecodedIga add the offsets. CR00 = 0xA3 with the
    // overflow bit clear is 163, and TotalPixels makes it (163 + 5) x 8 = 1344.
    d.HTotal = cr(0x00) | bit(0x5D, 0) << 8;
    d.HDisplayEnd = cr(0x01) | bit(0x5D, 1) << 8;
    d.HBlankStart = cr(0x02) | bit(0x5D, 2) << 8;
    // End fields hold only the low bits of a position (six here, five for the sync end), so they
    // cannot be compared directly with the start values.
    d.HBlankEnd = (cr(0x03) & 0x1F) | bit(0x05, 7) << 5;
    d.HSyncStart = cr(0x04) | bit(0x5D, 4) << 8;
    d.HSyncEnd = cr(0x05) & 0x1F;
    // A total of 806 lines is stored as 804 = 0x324: CR06 = 0x24 plus both overflow bits from
    // CR07.
    d.VTotal = cr(0x06) | bit(0x07, 0) << 8 | bit(0x07, 5) << 9 | bit(0x5E, 0) << 10;
    d.VDisplayEnd = cr(0x12) | bit(0x07, 1) << 8 | bit(0x07, 6) << 9 | bit(0x5E, 1) << 10;
    d.VBlankStart = cr(0x15) | bit(0x07, 3) << 8 | bit(0x09, 5) << 9 | bit(0x5E, 2) << 10;
    d.VBlankEnd = cr(0x16);
    d.VSyncStart = cr(0x10) | bit(0x07, 2) << 8 | bit(0x07, 7) << 9 | bit(0x5E, 4) << 10;
    d.VSyncEnd = cr(0x11) & 0x0F;
    // CR42 is read from the first controller's file even when the second is decoded.
    const int polarity = iga == 0 ? m.MiscOutput() : m.Get(File::Cr, 0x42);
    d.NegativeH = (polarity & 0x40) != 0;
    d.NegativeV = (polarity & 0x80) != 0;
    // SR29 carries high bits for both PLLs, in different positions. For the first, SR12 = 0xD6
    // gives N = 22 and shift 3 when the extra bits are clear.
    if (iga == 0) {
        d.N = (sr(0x12) & 0x3F) | ((bank7(0xE0) >> 2) & 1) << 6;
        d.F = sr(0x13) | ((sr(0x29) >> 1) & 1) << 8 | (bank7(0xEC) & 1) << 9;
        d.Shift = (sr(0x12) >> 6) | (sr(0x29) & 1) << 2;
    } else {
        d.N = (sr(0x0E) & 0x3F) | ((sr(0x29) >> 4) & 1) << 6;
        d.F = sr(0x0F) | ((sr(0x29) >> 3) & 1) << 8 | ((bank7(0xF2) >> 7) & 1) << 9;
        d.Shift = (sr(0x0E) >> 6) | ((sr(0x29) >> 2) & 1) << 2;
    }
    d.ClockMhz = PllMhz(referenceMhz, d.N, d.F, d.Shift);
    return d;
}

double DecodeMemoryClockMhz(const plat::adapter::RegisterModel& m, double referenceMhz) {
    auto c9 = [&](uint8_t i) { return static_cast<int>(m.Get(plat::adapter::CrBank9(0), i)); };
    const int n = c9(0x3A) & 0x7F;
    const int f = c9(0x3B) | ((c9(0x3C) >> 3) & 3) << 8;
    return PllMhz(referenceMhz, n, f, c9(0x3C) & 7);
}

// The third register is packed the other way round from the memory PLL: the high bits of F are
// lowest and the shift sits above them.
double DecodeEngineClockMhz(const plat::adapter::RegisterModel& m, double referenceMhz) {
    auto b7 = [&](uint8_t i) { return static_cast<int>(m.Get(File::CrBank7, i)); };
    const int n = b7(0xE3) & 0x7F;
    const int f = b7(0xE4) | (b7(0xE5) & 3) << 8;
    return PllMhz(referenceMhz, n, f, (b7(0xE5) >> 2) & 7);
}

} // namespace orx_test
