// Test-side writer of Direct3D 9 vertex-shader token streams, written from the public token format and
// instruction reference (not from the driver's own definitions), and raw tokens for malformed streams.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace orx_test::vs {

// Register types of the token format.
inline constexpr uint32_t kTemp = 0, kInput = 1, kConst = 2, kAddr = 3, kRastOut = 4, kAttrOut = 5, kTexOut = 6,
                          kConstInt = 7, kConstBool = 14, kLoop = 15, kLabel = 18;

struct Dst {
    uint32_t type = 0;
    uint32_t num = 0;
    uint32_t mask = 0xF; // x = 1, y = 2, z = 4, w = 8
    uint32_t mod = 0;    // 1 saturate
    // Write mask from letters, e.g. m("xy").
    Dst m(const std::string& letters) const;
    Dst sat() const;
};

struct Src {
    uint32_t type = 0;
    uint32_t num = 0;
    uint32_t swizzle = 0xE4; // x << 0 | y << 2 | z << 4 | w << 6, as in the token
    uint32_t mod = 0;        // 1 negate, others raw
    bool relative = false;   // vs_1_1: c[a0.x + n]; vs_2_0: followed by an address token
    uint32_t addrType = kAddr;
    uint32_t addrNum = 0;
    uint32_t addrComp = 0;
    // Swizzle from letters, one to four (the last repeats), e.g. s("yxzw") or s("z").
    Src s(const std::string& letters) const;
    Src neg() const;
    Src modifier(uint32_t raw) const;
    // Relative to a0.<component> (vs_2_0 token) or to the loop counter.
    Src rel(uint32_t component = 0) const;
    Src relLoop() const;
};

inline Dst r(uint32_t n) {
    return {kTemp, n};
}
inline Dst oPos() {
    return {kRastOut, 0};
}
inline Dst oFog() {
    return {kRastOut, 1, 1};
}
inline Dst oPts() {
    return {kRastOut, 2, 1};
}
inline Dst oD(uint32_t n) {
    return {kAttrOut, n};
}
inline Dst oT(uint32_t n) {
    return {kTexOut, n};
}
inline Dst a0() {
    return {kAddr, 0, 1};
}
inline Dst dv(uint32_t n) {
    return {kInput, n};
}
inline Dst dc(uint32_t n) {
    return {kConst, n};
}
inline Dst di(uint32_t n) {
    return {kConstInt, n};
}
inline Dst db(uint32_t n) {
    return {kConstBool, n};
}
inline Src t(uint32_t n) {
    return {kTemp, n};
}
inline Src v(uint32_t n) {
    return {kInput, n};
}
inline Src c(uint32_t n) {
    return {kConst, n};
}
inline Src b(uint32_t n) {
    return {kConstBool, n};
}
inline Src i(uint32_t n) {
    return {kConstInt, n};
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
    LIT = 16,
    DST = 17,
    LRP = 18,
    FRC = 19,
    M4x4 = 20,
    M4x3 = 21,
    M3x4 = 22,
    M3x3 = 23,
    M3x2 = 24,
    CALL = 25,
    CALLNZ = 26,
    LOOP = 27,
    RET = 28,
    ENDLOOP = 29,
    LABEL = 30,
    DCL = 31,
    POW = 32,
    CRS = 33,
    SGN = 34,
    ABS = 35,
    NRM = 36,
    SINCOS = 37,
    REP = 38,
    ENDREP = 39,
    IF = 40,
    IFC = 41,
    ELSE = 42,
    ENDIF = 43,
    BREAK = 44,
    BREAKC = 45,
    MOVA = 46,
    DEFB = 47,
    DEFI = 48,
    EXPP = 78,
    LOGP = 79,
    DEF = 81,
};

// Usages of DCL.
inline constexpr uint32_t kPosition = 0, kNormal = 3, kTexcoord = 5, kColor = 10;

class Stream {
public:
    explicit Stream(uint32_t major, uint32_t minor);
    static Stream WithVersion(uint32_t versionToken);

    // An instruction with an optional destination and its sources; vs_2_0 streams get the length field.
    Stream& op(uint32_t opcode, const Dst& d, std::initializer_list<Src> sources);
    Stream& op(uint32_t opcode, std::initializer_list<Src> sources); // no destination
    Stream& dcl(uint32_t usage, uint32_t index, const Dst& d);
    Stream& def(const Dst& d, float x, float y, float z, float w);
    Stream& defi(const Dst& d, int32_t x, int32_t y, int32_t z, int32_t w);
    Stream& defb(const Dst& d, uint32_t value);
    Stream& comment(uint32_t dwords, uint32_t fill = 0x12345678);
    Stream& raw(uint32_t token);
    // The stream with its end token.
    std::vector<uint32_t> end() const;
    // The stream as written so far, without end token.
    const std::vector<uint32_t>& tokens() const { return tokens_; }

private:
    void instruction(uint32_t opcode, uint32_t paramCount);
    std::vector<uint32_t> tokens_;
    bool counts_ = false;
};

inline constexpr uint32_t kEnd = 0x0000FFFF;

} // namespace orx_test::vs
