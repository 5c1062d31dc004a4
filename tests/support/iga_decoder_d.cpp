/*
 * Turns register fields into absolute pixel and line positions, so that both controllers give
 * comparable results despite different encodings. The first controller counts horizontally in
 * characters of 8 pixels, the second in single pixels. End fields too short for a full position go
 * through Unwrap, which needs the matching start, so each start is decoded before its end.
 * DecodePllD stands apart and uses integer arithmetic only.
 */
#include "support/iga_decoder_d.h"

namespace orx_test {

namespace {

using plat::adapter::File;

int Cr(const plat::adapter::RegisterModel& m, uint8_t index) {
    return m.Get(File::Cr, index);
}
int Bit(int value, int bit) {
    return (value >> bit) & 1;
}
// A field that keeps only its low `bits` bits, placed at or after `start`.
int Unwrap(int start, int low, int bits) {
    // Puts the low bits under the start's upper bits and moves up one span if that lands before
    // the start. Start 150 with low = 5 and 5 bits gives 133, then 165. The result is at most span
    // - 1 past the start, so a longer interval cannot be recovered.
    const int span = 1 << bits;
    int full = (start & ~(span - 1)) | low;
    if (full < start) {
        full += span;
    }
    return full;
}

} // namespace

DecodedTimingD DecodeIga1D(const plat::adapter::RegisterModel& m) {
    DecodedTimingD t{};
    const int cr07 = Cr(m, 0x07);
    const int cr09 = Cr(m, 0x09);
    const int cr35 = Cr(m, 0x35);
    // The three kept bits are compared as a whole, so extra pixels are added only when exactly one
    // of them is set.
    const int fraction = Cr(m, 0x47) & 0xC8;
    t.HTotal = ((Cr(m, 0x00) | Bit(Cr(m, 0x36), 3) << 8) + 5) * 8 + (fraction == 0x80   ? 2
                                                                     : fraction == 0x40 ? 4
                                                                     : fraction == 0x08 ? 6
                                                                                        : 0);
    t.HDisplayEnd = (Cr(m, 0x01) + 1) * 8;
    t.HBlankStart = (Cr(m, 0x02) + 1) * 8;
    const int blankEnd = (Cr(m, 0x03) & 0x1F) | Bit(Cr(m, 0x05), 7) << 5 | Bit(Cr(m, 0x33), 5) << 6;
    // Unwraps in the register's own units, which are one less than the character count. A start of
    // 1024 pixels is 127; blankEnd = 39 becomes 39 + 128 = 167, and (167 + 1) x 8 = 1344.
    t.HBlankEnd = (Unwrap(t.HBlankStart / 8 - 1, blankEnd, 7) + 1) * 8;
    t.HSyncStart = Cr(m, 0x04) * 8;
    // Sync positions have no offset of one, unlike blanking; the pulse can be at most 31
    // characters long.
    t.HSyncEnd = Unwrap(t.HSyncStart / 8, Cr(m, 0x05) & 0x1F, 5) * 8;
    t.VTotal = (Cr(m, 0x06) | Bit(cr07, 0) << 8 | Bit(cr07, 5) << 9 | Bit(cr35, 0) << 10) + 2;
    t.VDisplayEnd = (Cr(m, 0x12) | Bit(cr07, 1) << 8 | Bit(cr07, 6) << 9 | Bit(cr35, 2) << 10) + 1;
    t.VBlankStart = (Cr(m, 0x15) | Bit(cr07, 3) << 8 | Bit(cr09, 5) << 9 | Bit(cr35, 3) << 10) + 1;
    t.VBlankEnd = Unwrap(t.VBlankStart - 1, Cr(m, 0x16), 8) + 1;
    t.VSyncStart = (Cr(m, 0x10) | Bit(cr07, 2) << 8 | Bit(cr07, 7) << 9 | Bit(cr35, 1) << 10) + 1;
    t.VSyncEnd = Unwrap(t.VSyncStart - 1, Cr(m, 0x11) & 0x0F, 4) + 1;
    return t;
}

DecodedTimingD DecodeIga2D(const plat::adapter::RegisterModel& m) {
    DecodedTimingD t{};
    const int cr54 = Cr(m, 0x54);
    const int cr55 = Cr(m, 0x55);
    const int cr5c = Cr(m, 0x5C);
    const int cr5d = Cr(m, 0x5D);
    const int cr5f = Cr(m, 0x5F);
    // A total of 1344 is stored as 1343 = 0x53F: 0x3F in CR50 and 5 in the low nibble of CR55.
    t.HTotal = (Cr(m, 0x50) | (cr55 & 0x0F) << 8) + 1;
    t.HDisplayEnd = (Cr(m, 0x51) | ((cr55 >> 4) & 7) << 8) + 1;
    t.HBlankStart = Cr(m, 0x52) | (cr54 & 7) << 8;
    // The register bits hold the whole end position, so no unwrapping is needed, while the sync
    // end below keeps nine bits.
    t.HBlankEnd = Cr(m, 0x53) | ((cr54 >> 3) & 7) << 8 | Bit(cr5d, 6) << 11;
    t.HSyncStart = Cr(m, 0x56) | ((cr54 >> 6) & 3) << 8 | Bit(cr5c, 7) << 10;
    t.HSyncEnd = Unwrap(t.HSyncStart, Cr(m, 0x57) | Bit(cr5c, 6) << 8, 9);
    t.VTotal = (Cr(m, 0x58) | (cr5d & 7) << 8) + 1;
    t.VDisplayEnd = (Cr(m, 0x59) | ((cr5d >> 3) & 7) << 8) + 1;
    t.VBlankStart = (Cr(m, 0x5A) | (cr5c & 7) << 8) + 1;
    t.VBlankEnd = Cr(m, 0x5B) | ((cr5c >> 3) & 7) << 8;
    t.VSyncStart = Cr(m, 0x5E) | ((cr5f >> 5) & 7) << 8;
    t.VSyncEnd = Unwrap(t.VSyncStart, cr5f & 0x1F, 5);
    return t;
}

uint32_t DecodePllD(const plat::adapter::RegisterModel& m, uint8_t first) {
    // 64 bits are needed because the product reaches 1025 x 14318180, above the 32-bit range. For
    // n = 98, mDiv = 3 and p = 2 the result is 1431818000 / 20 = 71590900.
    const uint64_t n = m.Get(File::Sr, first) | (m.Get(File::Sr, first + 1) & 3) << 8;
    const int p = (m.Get(File::Sr, first + 1) >> 2) & 7;
    const uint64_t mDiv = m.Get(File::Sr, first + 2) & 0x7F;
    return static_cast<uint32_t>((n + 2) * 14318180ull / ((mDiv + 2) << p));
}

} // namespace orx_test
