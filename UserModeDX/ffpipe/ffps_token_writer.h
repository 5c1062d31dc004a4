// The ps_2_0 token words both fixed-function pixel program writers build from: register operands, the
// parameter and instruction tokens, the swizzles and write masks, and the texture-stage operation classes.
// Internal to the fixed-function emulation.
#pragma once

#include <cstdint>

#include "UserModeDX/ffpipe/ffps_generator.h"
#include "platform/runtime/d3d9_shader_tokens.h"

namespace ffps_tokens {

// ---- swizzles (x << 0 | y << 2 | z << 4 | w << 6) and write masks
inline constexpr uint32_t kXYZW = 0xE4, kXXXX = 0x00, kYYYY = 0x55, kZZZZ = 0xAA, kWWWW = 0xFF;
inline constexpr uint32_t kZWZW = 0xEE; // z, w, z, w
inline constexpr uint32_t kXYZY = 0x64; // x, y, z, y
inline constexpr uint32_t kXYZZ = 0xA4; // x, y, z, z
inline constexpr uint32_t kMaskX = 0x1, kMaskY = 0x2, kMaskZ = 0x4, kMaskW = 0x8, kMaskXYZ = 0x7, kMaskAll = 0xF;

// ---- operands
struct Src {
    uint32_t type;
    uint32_t num;
    uint32_t swizzle;
    uint32_t mod; // D3DSPSM_* already shifted
    Src Swz(uint32_t s) const { return {type, num, s, mod}; }
    Src Mod(uint32_t m) const { return {type, num, swizzle, m}; }
};
struct Dst {
    uint32_t type;
    uint32_t num;
    uint32_t mask;
};

inline Src R(uint32_t n) {
    return {D3DSPR_TEMP, n, kXYZW, 0};
}
inline Src C(uint32_t n) {
    return {D3DSPR_CONST, n, kXYZW, 0};
}
inline Src V(uint32_t n) {
    return {D3DSPR_INPUT, n, kXYZW, 0};
}
inline Src T(uint32_t n) {
    return {D3DSPR_TEXTURE, n, kXYZW, 0};
}
inline Src S(uint32_t n) {
    return {D3DSPR_SAMPLER, n, kXYZW, 0};
}
inline Dst DR(uint32_t n, uint32_t mask = kMaskAll) {
    return {D3DSPR_TEMP, n, mask};
}

// ---- tokens
inline uint32_t DstToken(const Dst& d, uint32_t mod) {
    return D3DSP_PARAMETER_TOKEN | D3DSP_REGTYPE_BITS(d.type) | (d.num & D3DSP_REGNUM_MASK) |
           (d.mask << D3DSP_WRITEMASK_SHIFT) | mod;
}
inline uint32_t SrcToken(const Src& s) {
    return D3DSP_PARAMETER_TOKEN | D3DSP_REGTYPE_BITS(s.type) | (s.num & D3DSP_REGNUM_MASK) |
           (s.swizzle << D3DSP_SWIZZLE_SHIFT) | s.mod;
}
inline uint32_t InstructionToken(uint32_t opcode, uint32_t params, uint32_t control = 0) {
    return opcode | (params << D3DSI_INSTLENGTH_SHIFT) | control;
}

// ---- texture-stage operation classes
inline bool IsColourOnlyOp(uint32_t op) {
    return op >= D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE && op <= D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE;
}
inline bool IsBumpOp(uint32_t op) {
    return op == D3DTOP_BUMPENVMAP_VALUE || op == D3DTOP_BUMPENVMAPLUMINANCE_VALUE;
}
inline bool IsTexture(uint32_t arg) {
    return (arg & D3DTA_SELECT_MASK) == D3DTA_TEXTURE_VALUE;
}

} // namespace ffps_tokens
