// Native pixel instructions in the reading notation of the decode programs, and FP24 words as values. Written
// from the instruction's field table alone: word 0 destination, format, write mask, saturate, result scale and
// the source modifiers; word 1 sources A and B; word 2 B's format, source C, the source-scaling group and the
// opcode. Channels and swizzles are printed in native channel order.
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/lib/command_stream.h"

namespace orx_tools {
namespace {

// Two bits per channel with channel 0 lowest: 0xE4 is 11 10 01 00, so each channel selects itself
// and Source leaves the swizzle out.
constexpr uint32_t kIdentity = 0xE4;
constexpr uint32_t kDefaultFormat = 2;
constexpr uint32_t kDefaultGroup = 0x8;
constexpr uint32_t kSaturateBoth = 3;
// Which of A, B, C each opcode reads (bit 0 A, 1 B, 2 C).
constexpr uint8_t kA = 1, kB = 2, kC = 4;
// Indexed by the full five-bit opcode, so all 32 entries are needed. Entry 2, named add below,
// reads A and C but not B, so its second printed operand comes from word 2.
constexpr uint8_t kReads[32] = {
    kA,           kA | kB | kC, kA | kC,      kA | kB,      kA | kB | kC, kA | kB,      kA | kB, kA | kB, // 0-7
    kA | kB | kC, kA | kB,      kA | kB,      kA | kB | kC, kA | kB | kC, kA | kB | kC, kA,      kA,      // 8-15
    kA,           kA,           kA,           kA,           kA,           kA | kB,      kA | kB, kA | kB, // 16-23
    kA | kB,      kA,           kA | kB | kC, kA | kB | kC, kA | kB,      kA | kB,      0,       0,       // 24-31
};
// Opcodes without a name, including those past frc that the initialiser leaves null, are printed
// by number instead.
const char* const kNames[32] = {"mov",   "mad",   "add",   "mul",   "lrp",    "dp3", nullptr,
                                "dp4",   nullptr, nullptr, nullptr, "dp2add", "cmp", nullptr,
                                nullptr, nullptr, "log",   "exp",   "rcp",    "rsq", "frc"};

// Bit 0 stands for channel 0: mask 0x5 gives "02", and an empty mask gives an empty string.
std::string Channels(uint32_t mask) {
    std::string s;
    for (uint32_t c = 0; c < 4; ++c)
        if (mask & (1u << c))
            s += static_cast<char>('0' + c);
    return s;
}

std::string FormatSuffix(uint32_t format) {
    return format == kDefaultFormat ? "" : "{f" + std::to_string(format) + "}";
}

std::string SourceName(uint32_t code) {
    switch (code) {
        case 0x00:
            return "0.0";
        case 0x01:
            return "1.0";
        case 0x02:
            return "0.5";
        default:
            break;
    }
    // The limits rise, so each test relies on the ones before it: 0x12 fails the first two and
    // prints as r2, while 0x45 falls through to the end as c5.
    if (code < 0x08)
        return "k" + std::to_string(code);
    if (code < 0x10)
        return "i" + std::to_string(code - 0x08);
    if (code < 0x20)
        return "r" + std::to_string(code - 0x10);
    if (code < 0x40)
        return "t" + std::to_string(code - 0x20);
    return "c" + std::to_string(code - 0x40);
}

std::string DestinationName(uint32_t code) {
    if (code < 0x10)
        return "r" + std::to_string(code);
    if (code < 0x14)
        return "o" + std::to_string(code - 0x10);
    if (code == 0x18)
        return "od";
    if (code >= 0x20)
        return "t" + std::to_string(code - 0x20);
    // The codes left over, 0x14 to 0x17 and 0x19 to 0x1F, keep their raw value in decimal: 0x15
    // prints as d21.
    return "d" + std::to_string(code);
}

std::string Source(uint32_t code, uint32_t swizzle, uint32_t format, uint32_t modifier) {
    std::string s = SourceName(code);
    if (swizzle != kIdentity) {
        s += '.';
        // Channel 0's selector is in the lowest two bits, so 0x1B (00 01 10 11) prints as ".3210".
        for (uint32_t c = 0; c < 4; ++c)
            s += static_cast<char>('0' + ((swizzle >> (2 * c)) & 3));
    }
    s += FormatSuffix(format);
    switch (modifier) {
        case 0:
            return s;
        case 1:
            return "-" + s;
        case 2:
            return "bias " + s;
        case 3:
            return "-bias " + s;
        case 4:
            return "comp " + s;
        default:
            return "mod" + std::to_string(modifier) + " " + s;
    }
}

std::string ScaleText(uint32_t code) {
    // The code is a three-bit two's complement exponent: 3 gives x2^3, and 7 gives 7 - 8 = -1, so
    // x2^-1.
    const int e = code < 4 ? static_cast<int>(code) : static_cast<int>(code) - 8;
    return "x2^" + std::to_string(e);
}

} // namespace

// Defaults are left unprinted, so a plain instruction stays short: words 0x00001F01, 0x00017240
// and 0x00400000 have the full mask, format 2, identity swizzle and group 8, and read "mov r1,
// c0".
std::string NativePsReading(uint32_t w0, uint32_t w1, uint32_t w2) {
    // The shift leaves five bits, so the opcode is 0 to 31 and stays inside both tables.
    const uint32_t opcode = w2 >> 27;
    if (opcode == 30)
        return "op30";
    std::string line = kNames[opcode] ? kNames[opcode] : "op" + std::to_string(opcode);

    const uint32_t mask = (w0 >> 9) & 0xF;
    std::string dst = DestinationName(w0 & 0x3F);
    if (mask != 0xF)
        dst += "." + Channels(mask);
    dst += FormatSuffix((w0 >> 7) & 3);
    line += " " + dst;

    const uint8_t reads = kReads[opcode];
    if (reads & kA)
        line += ", " + Source(w1 & 0x7F, (w1 >> 7) & 0xFF, (w1 >> 15) & 3, (w0 >> 22) & 7);
    // B is split across two words: its code and swizzle end word 1, its format starts word 2. A
    // source the opcode does not read is skipped, whatever its bits hold.
    if (reads & kB)
        line += ", " + Source((w1 >> 17) & 0x7F, w1 >> 24, w2 & 3, (w0 >> 25) & 7);
    if (reads & kC)
        line += ", " + Source((w2 >> 2) & 0x7F, (w2 >> 9) & 0xFF, (w2 >> 17) & 3, (w0 >> 28) & 7);

    // The suffixes: saturate, result scale, the source-scaling group, and any flag bit the notation has no
    // name for (w0 bits 6, 13, 14, 20, 21, 31; w2 bits 23-26).
    std::string notes;
    auto note = [&](const std::string& text) { notes += (notes.empty() ? "" : ", ") + text; };
    const uint32_t saturate = (w0 >> 15) & 3;
    if (saturate == kSaturateBoth)
        note("sat");
    else if (saturate)
        note("sat" + std::to_string(saturate));
    if (const uint32_t scale = (w0 >> 17) & 7)
        note(ScaleText(scale));
    if (const uint32_t group = (w2 >> 19) & 0xF; group != kDefaultGroup) {
        char text[8];
        std::snprintf(text, sizeof text, "g0x%X", group);
        note(text);
    }
    constexpr uint32_t kW0Flags = 1u << 6 | 1u << 13 | 1u << 14 | 1u << 20 | 1u << 21 | 1u << 31;
    constexpr uint32_t kW2Flags = 0xFu << 23;
    if ((w0 & kW0Flags) || (w2 & kW2Flags)) {
        // The longest text is 27 characters and a terminator, since both numbers are padded to
        // eight digits.
        char text[48];
        std::snprintf(text, sizeof text, "flags 0x%08X/0x%08X", w0 & kW0Flags, w2 & kW2Flags);
        note(text);
    }
    if (!notes.empty())
        line += " (" + notes + ")";
    return line;
}

double Fp24Value(uint32_t word) {
    const uint32_t magnitude = word & 0x7FFFFF;
    const double sign = (word & 0x800000) ? -1.0 : 1.0;
    // Zero has no implied leading one, so it is caught before the general formula; 0x800000 keeps
    // its sign and returns -0.0.
    if (magnitude == 0)
        return sign * 0.0;
    // Seven exponent bits with a bias of 63 sit above sixteen fraction bits. For 0xC08000 the sign
    // is set, the exponent is 64 and the fraction is 0x8000 / 65536 = 0.5, giving -1.5 * 2 = -3.
    // Exponents 0 and 127 get no special treatment.
    const int e = static_cast<int>((magnitude >> 16) & 0x7F);
    const double m = 1.0 + static_cast<double>(magnitude & 0xFFFF) / 65536.0;
    return sign * std::ldexp(m, e - 63);
}

std::string Fp24Text(uint32_t word) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", Fp24Value(word));
    return text;
}

} // namespace orx_tools
