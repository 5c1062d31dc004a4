// Test-side writer of Direct3D 9 pixel-shader token streams, written from the public token format and
// instruction reference (not from the driver's own definitions): registers r, v, c, t, s, oC, oDepth and
// vPos, source modifiers, result shift and saturation, co-issue, DCL, DEF and version tokens.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace orx_test::ps {

// Register types of the token format.
inline constexpr uint32_t kTemp = 0, kInput = 1, kConst = 2, kTexture = 3, kColorOut = 8, kDepthOut = 9, kSampler = 10,
                          kMisc = 17;

struct Dst {
    uint32_t type = kTemp;
    uint32_t num = 0;
    uint32_t mask = 0xF; // x = 1, y = 2, z = 4, w = 8
    uint32_t mod = 0;    // 1 saturate, 2 partial precision, 4 centroid
    uint32_t shift = 0;  // the 4-bit field: 1 x2, 2 x4, 3 x8, 15 /2, 14 /4, 13 /8
    Dst m(const std::string& letters) const;
    Dst sat() const;
    Dst pp() const;
    Dst shl(uint32_t raw) const;
};

struct Src {
    uint32_t type = kTemp;
    uint32_t num = 0;
    uint32_t swizzle = 0xE4; // x << 0 | y << 2 | z << 4 | w << 6, as in the token
    uint32_t mod = 0;        // the 4-bit modifier field
    uint32_t extra = 0;      // raw bits ORed into the token (malformed streams)
    // Swizzle from letters, one to four (the last repeats).
    Src s(const std::string& letters) const;
    Src neg() const;
    Src modifier(uint32_t raw) const;
    Src raw(uint32_t bits) const;
};

inline Dst dr(uint32_t n) {
    return {kTemp, n};
}
inline Dst dt(uint32_t n) {
    return {kTexture, n};
}
inline Dst dv(uint32_t n) {
    return {kInput, n};
}
inline Dst dc(uint32_t n) {
    return {kConst, n};
}
inline Dst ds(uint32_t n) {
    return {kSampler, n};
}
inline Dst doC(uint32_t n) {
    return {kColorOut, n};
}
inline Dst doDepth() {
    return {kDepthOut, 0, 0x1};
}
inline Dst dvPos() {
    return {kMisc, 0};
}
inline Src r(uint32_t n) {
    return {kTemp, n};
}
inline Src v(uint32_t n) {
    return {kInput, n};
}
inline Src c(uint32_t n) {
    return {kConst, n};
}
inline Src t(uint32_t n) {
    return {kTexture, n};
}
inline Src s(uint32_t n) {
    return {kSampler, n};
}
inline Src vPos() {
    return {kMisc, 0};
}

uint32_t DstToken(const Dst& d);
uint32_t SrcToken(const Src& s);

// Opcodes of the instruction reference used by the tests.
enum Op : uint32_t {
    NOP = 0,
    MOV = 1,
    ADD = 2,
    SUB = 3,
    MAD = 4,
    MUL = 5,
    RCP = 6,
    RSQ = 7,
    DP3 = 8,
    DP4 = 9,
    MIN = 10,
    MAX = 11,
    SLT = 12,
    SGE = 13,
    EXP = 14,
    LOG = 15,
    LRP = 18,
    FRC = 19,
    M4x4 = 20,
    M4x3 = 21,
    M3x4 = 22,
    M3x3 = 23,
    M3x2 = 24,
    DCL = 31,
    POW = 32,
    CRS = 33,
    ABS = 35,
    NRM = 36,
    SINCOS = 37,
    TEXCOORD = 64,
    TEXKILL = 65,
    TEX = 66,
    TEXBEM = 67,
    TEXBEML = 68,
    TEXREG2AR = 69,
    TEXREG2GB = 70,
    TEXM3x2PAD = 71,
    TEXM3x2TEX = 72,
    TEXM3x3PAD = 73,
    TEXM3x3TEX = 74,
    TEXM3x3SPEC = 76,
    TEXM3x3VSPEC = 77,
    CND = 80,
    DEF = 81,
    TEXREG2RGB = 82,
    TEXDP3TEX = 83,
    TEXM3x2DEPTH = 84,
    TEXDP3 = 85,
    TEXM3x3 = 86,
    TEXDEPTH = 87,
    CMP = 88,
    BEM = 89,
    DP2ADD = 90,
    PHASE = 0xFFFD,
};
// texld's control field: texldp divides by w, texldb biases the level of detail by w.
inline constexpr uint32_t kTexldProject = 1, kTexldBias = 2;

// DCL usage tokens: a texture coordinate or colour input, and a sampler of a texture type (2 = 2D).
inline constexpr uint32_t kDclPlain = 0x80000000u;
inline constexpr uint32_t DclSampler(uint32_t textureType) {
    return 0x80000000u | (textureType << 27);
}

class Stream {
public:
    Stream(uint32_t major, uint32_t minor);
    static Stream WithVersion(uint32_t versionToken);

    // An instruction with a destination and its sources; 2.0 and later get the length field.
    Stream& op(uint32_t opcode, const Dst& d, std::initializer_list<Src> sources, uint32_t control = 0);
    Stream& op(uint32_t opcode, std::initializer_list<Src> sources); // no destination
    // The next instruction is co-issued with the one before it.
    Stream& co();
    Stream& dcl(uint32_t usage, const Dst& d);
    Stream& def(const Dst& d, float x, float y, float z, float w);
    Stream& defRaw(const Dst& d, uint32_t x, uint32_t y, uint32_t z, uint32_t w);
    Stream& comment(uint32_t dwords, uint32_t fill = 0x12345678);
    Stream& raw(uint32_t token);
    std::vector<uint32_t> end() const; // with the end token
    const std::vector<uint32_t>& tokens() const { return tokens_; }

private:
    void instruction(uint32_t opcode, uint32_t paramCount, uint32_t control);
    std::vector<uint32_t> tokens_;
    bool counts_ = false;
    bool coissue_ = false;
};

inline constexpr uint32_t kEnd = 0x0000FFFF;
inline constexpr uint32_t Version(uint32_t major, uint32_t minor) {
    return 0xFFFF0000u | major << 8 | minor;
}

} // namespace orx_test::ps
