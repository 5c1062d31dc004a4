/*
 * Builds vertex-shader token streams in memory. Register descriptions are adjusted through
 * modified copies, packed into 32-bit tokens and appended behind an instruction token. The major
 * version fixes two things for the whole stream: whether instruction tokens carry a parameter
 * count, and whether a relative source of an instruction with a destination is followed by its own
 * address token. Finishing returns a terminated copy, so the stream can still be extended.
 */
#include "tests/support/shader_token_builder.h"
#include "tests/support/token_format.h"

#include <cstring>
#include <stdexcept>

namespace orx_test::vs {

Dst Dst::m(const std::string& letters) const {
    Dst d = *this;
    d.mask = 0;
    for (char ch : letters)
        d.mask |= 1u << ComponentOfLetter(ch);
    return d;
}

Dst Dst::sat() const {
    Dst d = *this;
    d.mod = 1;
    return d;
}

Src Src::s(const std::string& letters) const {
    Src s = *this;
    s.swizzle = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const char ch = letters[k < letters.size() ? k : letters.size() - 1];
        // Two bits per component, x lowest: "yxzw" gives 1 + 0 + 32 + 192 = 0xE1.
        s.swizzle |= ComponentOfLetter(ch) << (2 * k);
    }
    return s;
}

Src Src::neg() const {
    Src s = *this;
    s.mod = 1;
    return s;
}

// Stored as given; SrcToken keeps only the low four bits.
Src Src::modifier(uint32_t raw) const {
    Src s = *this;
    s.mod = raw;
    return s;
}

// Only records the address register; SrcToken turns the flag into bit 13, and the address fields
// matter only in streams that carry counts.
Src Src::rel(uint32_t component) const {
    Src s = *this;
    s.relative = true;
    s.addrType = kAddr;
    s.addrNum = 0;
    s.addrComp = component;
    return s;
}

Src Src::relLoop() const {
    Src s = *this;
    s.relative = true;
    s.addrType = kLoop;
    s.addrNum = 0;
    s.addrComp = 0;
    return s;
}

uint32_t DstToken(const Dst& d) {
    return 0x80000000u | RegisterTypeBits(d.type) | (d.num & 0x7FF) | (d.mask & 0xF) << 16 | (d.mod & 0xF) << 20;
}

uint32_t SrcToken(const Src& s) {
    return 0x80000000u | RegisterTypeBits(s.type) | (s.num & 0x7FF) | (s.swizzle & 0xFF) << 16 | (s.mod & 0xF) << 24 |
           (s.relative ? 1u << 13 : 0);
}

Stream::Stream(uint32_t major, uint32_t minor) {
    tokens_.push_back(0xFFFE0000u | major << 8 | minor);
    counts_ = major >= 2;
}

Stream Stream::WithVersion(uint32_t versionToken) {
    Stream s(1, 1);
    s.tokens_[0] = versionToken;
    // Recomputed because the temporary 1.1 version had switched counts off; only the low half,
    // major and minor, is compared.
    s.counts_ = (versionToken & 0xFFFF) >= 0x200;
    return s;
}

void Stream::instruction(uint32_t opcode, uint32_t paramCount) {
    tokens_.push_back(opcode | (counts_ ? (paramCount & 0xF) << 24 : 0));
}

Stream& Stream::op(uint32_t opcode, const Dst& d, std::initializer_list<Src> sources) {
    uint32_t params = 1;
    // The count covers tokens, not operands: a 2.0 MOV from one relative source has 1 + 2 = 3,
    // giving 0x03000001.
    for (const Src& s : sources)
        params += s.relative && counts_ ? 2 : 1;
    instruction(opcode, params);
    tokens_.push_back(DstToken(d));
    for (const Src& s : sources) {
        tokens_.push_back(SrcToken(s));
        if (s.relative && counts_) {
            // the address token: a source token of the address or loop register with a replicated component
            const uint32_t rep = s.addrComp * 0x55;
            // Multiplying by 0x55 copies the component into all four swizzle fields: 2 (z) becomes
            // 0xAA. This token must directly follow its source token.
            tokens_.push_back(0x80000000u | RegisterTypeBits(s.addrType) | s.addrNum | rep << 16);
        }
    }
    return *this;
}

Stream& Stream::op(uint32_t opcode, std::initializer_list<Src> sources) {
    uint32_t params = 0;
    for (const Src& s : sources)
        params += s.relative && counts_ ? 2 : 1;
    instruction(opcode, params);
    for (const Src& s : sources)
        tokens_.push_back(SrcToken(s));
    return *this;
}

Stream& Stream::dcl(uint32_t usage, uint32_t index, const Dst& d) {
    instruction(DCL, 2);
    // Usage sits in the low bits and the index from bit 16: texture coordinate 1 gives 0x80010005.
    tokens_.push_back(0x80000000u | usage | index << 16);
    tokens_.push_back(DstToken(d));
    return *this;
}

Stream& Stream::def(const Dst& d, float x, float y, float z, float w) {
    instruction(DEF, 5);
    tokens_.push_back(DstToken(d));
    for (float f : {x, y, z, w}) {
        uint32_t bits;
        // Takes the float's bits unconverted, so negative zero and NaN payloads are not normalised
        // by an integer conversion.
        std::memcpy(&bits, &f, 4);
        tokens_.push_back(bits);
    }
    return *this;
}

Stream& Stream::defi(const Dst& d, int32_t x, int32_t y, int32_t z, int32_t w) {
    instruction(DEFI, 5);
    tokens_.push_back(DstToken(d));
    // Negative values keep their two's complement bits: -1 is written as 0xFFFFFFFF.
    for (int32_t k : {x, y, z, w})
        tokens_.push_back(static_cast<uint32_t>(k));
    return *this;
}

Stream& Stream::defb(const Dst& d, uint32_t value) {
    // Two parameters, unlike the five of DEF and DEFI, since a boolean constant has a single value
    // word.
    instruction(DEFB, 2);
    tokens_.push_back(DstToken(d));
    tokens_.push_back(value);
    return *this;
}

Stream& Stream::comment(uint32_t dwords, uint32_t fill) {
    // The header holds a 15-bit length, so dwords must not exceed 0x7FFF for it to match the
    // filler that follows.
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

} // namespace orx_test::vs
