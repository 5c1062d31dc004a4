/*
 * Formats a four-word pixel instruction by cutting bit fields out of its words and appending text
 * in a fixed order: opcode, modifiers, destination, then sources. NativePsText does the field
 * extraction; Source adds modifiers and swizzle around the register name that Select chooses.
 * Encodings without a name are printed with their number instead of being rejected, so an
 * unexpected instruction still shows up in a listing. NativePsListing applies this to an array of
 * records.
 */
#include "tests/support/native_ps_text.h"

#include <cstdio>
#include <cstring>

namespace orx_test {

namespace {

// The width must stay below 32, as a shift by the full word size is undefined.
uint32_t Bits(uint32_t word, uint32_t shift, uint32_t width) {
    return (word >> shift) & ((1u << width) - 1);
}

// Indexed by a five-bit field, so the 32 entries cover every possible opcode.
const char* kOpcodes[32] = {"mov",  "mad",  "add",  "mul",  "lrp",  "dp3",  "dp3x", "dp4", "dp4x", "dot9", "dot10",
                            "dp2a", "cmp",  "op13", "op14", "srgb", "log",  "exp",  "rcp", "rsq",  "frc",  "op21",
                            "op22", "op23", "op24", "op25", "op26", "op27", "op28", "nop", "op30", "op31"};

std::string Channels(uint32_t mask) {
    // r g b a order: bit 2, bit 1, bit 0, bit 3
    std::string s;
    if (mask & 4)
        s += 'r';
    if (mask & 2)
        s += 'g';
    if (mask & 1)
        s += 'b';
    if (mask & 8)
        s += 'a';
    return s;
}

// The ranges are tested from the highest base down, so each test needs only a lower limit. Select
// 0x12 is r2, or r18 with the high bit set; 0x25 is t5. The high bit matters only for temporaries,
// and 3 to 7 fall through to "sel".
std::string Select(uint32_t sel, uint32_t high) {
    char buf[32];
    if (sel == 0)
        return "zero";
    if (sel == 1)
        return "one";
    if (sel == 2)
        return "half";
    if (sel >= 0x40) {
        std::snprintf(buf, sizeof buf, "c%u", sel - 0x40);
        return buf;
    }
    if (sel >= 0x20) {
        std::snprintf(buf, sizeof buf, "t%u", sel - 0x20);
        return buf;
    }
    if (sel >= 0x10) {
        std::snprintf(buf, sizeof buf, "r%u", (sel - 0x10) | high << 4);
        return buf;
    }
    if (sel >= 0x08) {
        std::snprintf(buf, sizeof buf, "v%u", sel - 0x08);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "sel%u", sel);
    return buf;
}

std::string Source(uint32_t sel, uint32_t swizzle, uint32_t mod, uint32_t high, bool doubled) {
    std::string s;
    if (mod & 1)
        s += '-';
    if (mod & 4)
        s += "1-";
    s += Select(sel, high);
    if (mod & 2)
        s += "_bias";
    if (doubled)
        s += "_x2";
    // 0xE4 picks codes 0, 1, 2, 3 for slots 0 to 3, which is the identity. 0xC6 picks 2, 1, 0, 3
    // and prints ".rgba".
    if (swizzle != 0xE4) {
        static const char kCode[4] = {'b', 'g', 'r', 'a'};
        s += '.';
        for (uint32_t slot = 0; slot < 4; ++slot)
            s += kCode[(swizzle >> (2 * slot)) & 3];
    }
    return s;
}

} // namespace

std::string NativePsText(std::span<const uint32_t, 4> w) {
    const uint32_t opcode = Bits(w[2], 27, 5);
    std::string s = kOpcodes[opcode];
    if (Bits(w[0], 15, 2) == 3)
        s += "_sat";
    else if (Bits(w[0], 15, 2) != 0)
        s += "_sat" + std::to_string(Bits(w[0], 15, 2));
    static const char* kShift[8] = {"", "_x2", "_x4", "_x8", "_s4", "_d8", "_d4", "_d2"};
    s += kShift[Bits(w[0], 17, 3)];
    // Bit 3 decides what this field means. When clear, the low bits index kShift for the whole
    // instruction, so 6 prints "_scale_d4"; when set, they are doubling flags for each source, so
    // 0xA doubles only source 1.
    const uint32_t scale = Bits(w[2], 19, 4);
    if ((scale & 8) == 0 && scale != 0)
        s += std::string("_scale") + kShift[scale & 7];
    if (Bits(w[2], 24, 1))
        s += "_coissue";
    s += ' ';
    const uint32_t dstSel = Bits(w[0], 0, 6);
    char buf[32];
    // Bit 31 is the fifth bit of a temporary's number: select 2 with it set is r18.
    if (dstSel < 0x10)
        std::snprintf(buf, sizeof buf, "r%u", dstSel | Bits(w[0], 31, 1) << 4);
    else if (dstSel == 0x10)
        std::snprintf(buf, sizeof buf, "oC");
    else if (dstSel == 0x18)
        std::snprintf(buf, sizeof buf, "oDepth");
    else if (dstSel >= 0x20)
        std::snprintf(buf, sizeof buf, "fetch%u", dstSel - 0x20);
    else
        std::snprintf(buf, sizeof buf, "dst%u", dstSel);
    s += buf;
    s += '.' + Channels(Bits(w[0], 9, 4));
    if (Bits(w[0], 20, 1))
        s += "_neg";
    if (Bits(w[0], 13, 1))
        s += "_fix";
    if (Bits(w[0], 14, 1))
        s += "_export";
    if (Bits(w[0], 6, 1))
        s += "_pass";
    // Bit k of an entry says whether source slot k is printed. The value 0x05 for "add" prints
    // slots 0 and 2 and skips slot 1. The loop does not test the higher bits.
    static const uint8_t kOperands[32] = {0x01, 0x07, 0x05, 0x03, 0x07, 0x83, 0x87, 0x83, 0x87, 0x87, 0x87,
                                          0x87, 0x07, 0x07, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03,
                                          0x03, 0x03, 0x03, 0x01, 0x07, 0x07, 0x00, 0x00, 0x00, 0x00};
    const uint32_t sel[3] = {Bits(w[1], 0, 7), Bits(w[1], 17, 7), Bits(w[2], 2, 7)};
    const uint32_t swz[3] = {Bits(w[1], 7, 8), Bits(w[1], 24, 8), Bits(w[2], 9, 8)};
    const uint32_t mod[3] = {Bits(w[0], 22, 3), Bits(w[0], 25, 3), Bits(w[0], 28, 3)};
    // The fifth number bits are not adjacent; bit 24 between them is the coissue flag.
    const uint32_t high[3] = {Bits(w[2], 23, 1), Bits(w[2], 25, 1), Bits(w[2], 26, 1)};
    for (uint32_t k = 0; k < 3; ++k) {
        if ((kOperands[opcode] & (1u << k)) == 0)
            continue;
        // Uses the slot number, not the count of printed sources, so the flags still match when a
        // slot is skipped.
        const bool doubled = (scale & 8) != 0 && ((scale >> k) & 1) != 0;
        s += ", " + Source(sel[k], swz[k], mod[k], high[k], doubled);
    }
    return s;
}

std::vector<std::string> NativePsListing(const void* records, uint32_t count, uint32_t stride) {
    std::vector<std::string> out;
    const auto* base = static_cast<const uint8_t*>(records);
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t words[4];
        // Copying avoids any alignment demand on the records; 16 bytes must be readable at each
        // record start, whatever the stride.
        std::memcpy(words, base + static_cast<size_t>(k) * stride, sizeof words);
        out.push_back(NativePsText(std::span<const uint32_t, 4>(words, 4)));
    }
    return out;
}

} // namespace orx_test
