/*
 * Builds pixel-shader token streams word by word. Register descriptions are refined by methods
 * that return changed copies, then packed into 32-bit tokens and appended after an instruction
 * token. The version given at construction decides whether instruction tokens carry a parameter
 * count. A co-issue request is held until the next instruction token, which uses it up.
 */
#include "tests/support/ps_token_builder.h"
#include "tests/support/token_format.h"

#include <cstring>
#include <stdexcept>

namespace orx_test::ps {

// Replaces the whole mask: m("xz") gives 1 | 4 = 5, and an empty string gives 0.
Dst Dst::m(const std::string& letters) const {
    Dst d = *this;
    d.mask = 0;
    for (char ch : letters)
        d.mask |= 1u << ComponentOfLetter(ch);
    return d;
}

Dst Dst::sat() const {
    Dst d = *this;
    d.mod |= 1;
    return d;
}

Dst Dst::pp() const {
    Dst d = *this;
    d.mod |= 2;
    return d;
}

Dst Dst::shl(uint32_t raw) const {
    Dst d = *this;
    d.shift = raw & 0xF;
    return d;
}

Src Src::s(const std::string& letters) const {
    Src out = *this;
    out.swizzle = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const char ch = letters[k < letters.size() ? k : letters.size() - 1];
        // Two bits per component, x lowest: "xy" reads as x, y, y, y and gives 0x54.
        out.swizzle |= ComponentOfLetter(ch) << (2 * k);
    }
    return out;
}

Src Src::neg() const {
    Src out = *this;
    out.mod = 1;
    return out;
}

// Shares one field with neg(), so the later call of the two wins.
Src Src::modifier(uint32_t raw) const {
    Src out = *this;
    out.mod = raw & 0xF;
    return out;
}

Src Src::raw(uint32_t bits) const {
    Src out = *this;
    out.extra |= bits;
    return out;
}

// Each field is cut to its width so that an oversized number cannot spill into its neighbour.
uint32_t DstToken(const Dst& d) {
    return 0x80000000u | RegisterTypeBits(d.type) | (d.num & 0x7FF) | (d.mask & 0xF) << 16 | (d.mod & 0xF) << 20 |
           (d.shift & 0xF) << 24;
}

uint32_t SrcToken(const Src& s) {
    return 0x80000000u | RegisterTypeBits(s.type) | (s.num & 0x7FF) | (s.swizzle & 0xFF) << 16 | (s.mod & 0xF) << 24 |
           s.extra;
}

Stream::Stream(uint32_t major, uint32_t minor) {
    tokens_.push_back(Version(major, minor));
    counts_ = major >= 2;
}

Stream Stream::WithVersion(uint32_t versionToken) {
    Stream s(1, 1);
    s.tokens_[0] = versionToken;
    // The 1.1 placeholder left counts off, so they are decided again from the low 16 bits,
    // whatever the upper half holds.
    s.counts_ = (versionToken & 0xFFFF) >= 0x0200;
    return s;
}

void Stream::instruction(uint32_t opcode, uint32_t paramCount, uint32_t control) {
    uint32_t token = opcode | (control & 0xFF) << 16;
    // A 2.0 MOV with one source has two parameters, giving 0x02000001; a 1.x stream leaves these
    // bits zero.
    if (counts_)
        token |= (paramCount & 0xF) << 24;
    if (coissue_)
        token |= 1u << 30;
    coissue_ = false;
    tokens_.push_back(token);
}

Stream& Stream::op(uint32_t opcode, const Dst& d, std::initializer_list<Src> sources, uint32_t control) {
    instruction(opcode, 1 + static_cast<uint32_t>(sources.size()), control);
    tokens_.push_back(DstToken(d));
    for (const Src& s : sources)
        tokens_.push_back(SrcToken(s));
    return *this;
}

Stream& Stream::op(uint32_t opcode, std::initializer_list<Src> sources) {
    instruction(opcode, static_cast<uint32_t>(sources.size()), 0);
    for (const Src& s : sources)
        tokens_.push_back(SrcToken(s));
    return *this;
}

Stream& Stream::co() {
    coissue_ = true;
    return *this;
}

Stream& Stream::dcl(uint32_t usage, const Dst& d) {
    instruction(DCL, 2, 0);
    tokens_.push_back(usage);
    tokens_.push_back(DstToken(d));
    return *this;
}

Stream& Stream::def(const Dst& d, float x, float y, float z, float w) {
    uint32_t bits[4];
    const float values[4] = {x, y, z, w};
    // Copies the bit patterns unconverted: 1.0f becomes 0x3F800000.
    std::memcpy(bits, values, sizeof bits);
    return defRaw(d, bits[0], bits[1], bits[2], bits[3]);
}

Stream& Stream::defRaw(const Dst& d, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    instruction(DEF, 5, 0);
    tokens_.push_back(DstToken(d));
    tokens_.insert(tokens_.end(), {x, y, z, w});
    return *this;
}

Stream& Stream::comment(uint32_t dwords, uint32_t fill) {
    // Bypasses instruction(), so a pending co-issue survives a comment. The length field has 15
    // bits; keep dwords at or below 0x7FFF so that it matches the words written.
    tokens_.push_back(0xFFFEu | (dwords & 0x7FFF) << 16);
    for (uint32_t k = 0; k < dwords; ++k)
        tokens_.push_back(fill + k);
    return *this;
}

Stream& Stream::raw(uint32_t token) {
    tokens_.push_back(token);
    return *this;
}

std::vector<uint32_t> Stream::end() const {
    std::vector<uint32_t> out = tokens_;
    out.push_back(kEnd);
    return out;
}

} // namespace orx_test::ps
