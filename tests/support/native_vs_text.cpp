/*
 * Formats a six-word vertex instruction, of which only the first two words are read. The opcode in
 * the top of word 1 decides the shape: flow opcodes print word 0 in hex and stop, the others print
 * a destination and as many sources as SourceCount gives. Register, Mask and Swizzle turn the
 * extracted fields into text. The three sources are encoded differently, so each has its own
 * extraction code.
 */
#include "tests/support/native_vs_text.h"

#include <cstdio>
#include <cstring>

namespace orx_test {

namespace {

const char* OpName(uint32_t op) {
    static const char* const kNames[32] = {"add",  "mul",  "mad",  "mov",  "dp3",    "dp4",  "min",  "max",
                                           "slt",  "sge",  "log",  "exp",  "rcp",    "rsq",  "lit",  "dst",
                                           "op16", "op17", "op18", "op19", "op20",   "op21", "op22", "op23",
                                           "flow", "loop", "arl",  "frc",  "posout", "sin",  "cos",  "op31"};
    return kNames[op & 31];
}

// Opcodes that fall to the default print their destination alone, so an unknown encoding still
// gives a line of text.
int SourceCount(uint32_t op) {
    switch (op) {
        case 3:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 26:
        case 27:
        case 29:
        case 30:
            return 1;
        case 0:
        case 1:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 15:
            return 2;
        case 2:
        case 20:
        case 28:
            return 3;
        default:
            return 0;
    }
}

// Bit 0 is x, so mask 3 prints "xy"; this is the opposite direction from Swizzle, where x has the
// highest bits.
std::string Mask(uint32_t mask) {
    std::string s;
    for (int c = 0; c < 4; ++c)
        if ((mask & (1u << c)) != 0)
            s += "xyzw"[c];
    return s;
}

// Swizzle of eight bits laid out x << 6 | y << 4 | z << 2 | w.
std::string Swizzle(uint32_t swz) {
    // 0x1B holds 0, 1, 2, 3 from the top and prints "xyzw"; 0 prints "xxxx".
    std::string s;
    for (int c = 0; c < 4; ++c)
        s += "xyzw"[(swz >> (6 - 2 * c)) & 3];
    return s;
}

// The bank supplies the bits above the four-bit register number, so bank 1 with register 4 is c20.
// Only constants of kind 2 use relMode: 4 to 7 choose a component of a0, 1 chooses aL, and other
// values print an absolute index.
std::string Register(uint32_t kind, uint32_t reg, uint32_t bank, uint32_t relMode) {
    char buf[32];
    if (kind == 3) {
        std::snprintf(buf, sizeof buf, "k%u", bank << 4 | reg);
    } else if (kind == 2) {
        const uint32_t full = bank << 4 | reg;
        if (relMode >= 4)
            std::snprintf(buf, sizeof buf, "c[a0.%c+%u]", "xyzw"[relMode - 4], full);
        else if (relMode == 1)
            std::snprintf(buf, sizeof buf, "c[aL+%u]", full);
        else
            std::snprintf(buf, sizeof buf, "c%u", full);
    } else {
        std::snprintf(buf, sizeof buf, "%c%u", kind == 0 ? 'v' : kind == 1 ? 'r' : '?', reg);
    }
    return buf;
}

} // namespace

std::string NativeVsText(std::span<const uint32_t, 6> w) {
    const uint32_t op = w[1] >> 27;
    char head[64];
    if (op == 24 || op == 25) {
        std::snprintf(head, sizeof head, "%s 0x%08x", OpName(op), w[0]);
        return head;
    }
    std::string text = OpName(op);
    if ((w[0] & 0x800) != 0)
        text += "_sat";
    text += ' ';
    text += (w[0] & 0x100) != 0 ? 'o' : 'r';
    text += std::to_string(w[0] & 0xF) + ((w[0] & 0x400) != 0 ? ".hi." : ".") + Mask((w[0] >> 4) & 0xF);
    // Bank and relative mode exist once per record, so every constant source of an instruction
    // shares them.
    const uint32_t bank = (w[0] >> 15) & 0xF;
    const uint32_t relMode = (w[0] >> 12) & 7;
    const int count = SourceCount(op);
    if (count >= 1) {
        text += ", ";
        if ((w[1] & (1u << 20)) != 0)
            text += '-';
        text += Register((w[1] >> 25) & 3, (w[1] >> 21) & 0xF, bank, relMode) + "." + Swizzle((w[1] >> 12) & 0xFF);
    }
    if (count >= 2) {
        text += ", ";
        if ((w[1] & (1u << 5)) != 0)
            text += '-';
        // This swizzle straddles two words: five upper bits in word 1, three lower bits at the top
        // of word 0. A 3 in each gives 0x1B, the identity.
        const uint32_t swz = (w[1] & 0x1F) << 3 | w[0] >> 29;
        text += Register((w[1] >> 10) & 3, (w[1] >> 6) & 0xF, bank, relMode) + "." + Swizzle(swz);
    }
    if (count >= 3) {
        text += ", ";
        if ((w[0] & (1u << 22)) != 0)
            text += '-';
        // The third source has no full swizzle, just a three-bit mode: 0 is the identity, 4 to 7
        // repeat one component (5 prints "yyyy"), and 1 to 3 print "?".
        const uint32_t mode = (w[0] >> 19) & 7;
        text += Register((w[0] >> 27) & 3, (w[0] >> 23) & 0xF, bank, relMode) + ".";
        text += mode == 0 ? std::string("xyzw") : mode >= 4 ? std::string(4, "xyzw"[mode - 4]) : std::string("?");
    }
    return text;
}

std::vector<std::string> NativeVsListing(const void* records, uint32_t count) {
    std::vector<std::string> out;
    const auto* bytes = static_cast<const uint8_t*>(records);
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t w[6];
        // Records are 24 bytes apart and are copied out, so the block needs no particular
        // alignment.
        std::memcpy(w, bytes + 24 * k, sizeof w);
        out.push_back(NativeVsText(std::span<const uint32_t, 6>(w, 6)));
    }
    return out;
}

} // namespace orx_test
