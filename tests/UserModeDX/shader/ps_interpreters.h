// Two float32 runners of straight-line pixel programs: one, written for the tests independently of the code
// under test, interprets Direct3D 9 ps_1_1 to ps_3_0 token streams as the public instruction reference
// describes them; the other runs the driver's intermediate records (the native instruction words plus the kind
// and number of every operand) on the adapter model's native pixel executor. Comparing the two on the same
// inputs checks that what the compiler wrote computes what the instruction means.
//
// What the reference assumes: texture fetches (tex, texld, texldp, texldb) sample a 4x4 fixture texture per
// sampler with point sampling and wrap addressing at level 0, so texldb's bias has no effect; ps_1_1 to
// ps_1_3 texture registers start as their texture coordinates; ps_2_0 and later read t# as coordinates;
// ps_1_4 texcrd gives the selected coordinate with w = 1, and with _dz or _dw its x and y divided by the
// selected z or w (z then 1); ps_1_4 texld with _dz or _dw samples at x and y divided likewise;
// RCP, RSQ, EXP and LOG take the w component of the swizzled source (the instruction sets require a
// replicate swizzle there, so any component gives the same value). The ps_1_x texture-address instructions
// follow the public reference: texreg2ar, texreg2gb and texreg2rgb sample tN at (a, r), (g, b) and (r, g) of
// tM; texm3x2pad/texm3x2tex and texm3x3pad/texm3x3tex take the dot products of tM with the rows' texture
// coordinates and sample tN at the first two; texm3x2depth and texdepth write depth = saturate(z / w), or 1.0
// when w is 0 (the reference page's case for a zero denominator); texbem and texbeml move tN's coordinate by
// the stage's bump matrix times tM (texbeml then scales by tM.b * scale + offset); texdp3 and texdp3tex take
// tM . tN's coordinate (texdp3tex samples at (dot, 0)); texm3x3 writes the three rows, texm3x3spec and
// texm3x3vspec sample at 2 (N.E) N - (N.N) E (the eye a constant, or the rows' coordinate w components).
//
// The native side is the adapter model's executor of the native pixel instruction format
// (platform/adapter/native_ps.h, which states its readings of the opcodes, the scale control, the source
// modifiers and co-issue): RunPsRecords resolves each record's operands and destination by the record, and
// runs the instruction's arithmetic on that executor, so an opcode the model refuses fails the run. What the
// record side adds:
//  - operands are read by the record's kind and number: 0 temporary, 1 input, 2 constant, 3 texture
//    register (a coordinate), 34 literal select, 35 driver constant (from Inputs::DriverConstant by its
//    recorded number), 36 driver texture register; a source the record does not mark present is the select's
//    built-in vector (zero, one or one half);
//  - formats are ignored; a record of opcode 29 (removed by the optimiser) is skipped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct SHADER_IR_RECORD;
struct PS_TEX_SLOT;

namespace orx_test::psi {

using Vec4 = std::array<float, 4>;

// Numbers a driver-constant operand can carry: 40 + driver constants 0 to 68.
inline constexpr uint32_t kDriverConstantNumbers = 109;

struct Texture {
    Vec4 Texel[4][4]{}; // [v][u]
};

struct Inputs {
    Vec4 V[10]{};
    Vec4 C[32]{};
    Vec4 T[16]{}; // texture coordinates
    Vec4 Position{};
    Texture Tex[16]{};
    Vec4 DriverConstant[kDriverConstantNumbers]{}; // native only, by recorded number (driver constant n is n + 40)
    Vec4 BumpMatrix[8]{};                          // reference only: per stage 00, 01, 10, 11
    Vec4 Luminance[8]{};                           // reference only: per stage scale, offset
};

struct Outputs {
    Vec4 Temp[64]{}; // reference: Direct3D numbering; native: the compile's temporary numbers
    Vec4 Color[4]{};
    uint8_t ColorMask[4]{};
    float Depth = 0;
    Vec4 DriverTexture[40]{}; // native only
    bool DriverTextureWritten[40]{};
    bool Killed = false;
};

// Runs a token stream (version token first, end token last).
bool RunPsReference(const std::vector<uint32_t>& tokens, const Inputs& in, Outputs* out, std::string* error);
// Runs `count` intermediate records. With the compile's fetch slots, a front slot read as a texture register
// (kind 3), or as a fetch slot (kind 33) that no record has written, samples its texture at its interpolated
// coordinate (a slot flagged 0x8 delivers the coordinate itself), read as a driver texture register (kind 36) gives
// that coordinate; a record writing a fetch slot (kind 33) samples the slot's texture at the coordinate it computes
// (divided by w for a projected slot), or keeps the value for a pass-through slot; later reads of the slot read the
// texel. A record with the export flag (the kill move) discards the pixel when a written channel is negative. With the
// compile's eight swizzle words (an adapter whose engine swizzles interpolated coordinates), a front slot's coordinate
// is first swizzled by its byte (slot s: byte s % 4 of word s / 4, component k taken from bits 2k and 2k + 1).
bool RunPsRecords(const SHADER_IR_RECORD* records, uint32_t count, const Inputs& in, Outputs* out, std::string* error,
                  const PS_TEX_SLOT* slots = nullptr, const uint32_t* slotSwizzles = nullptr);

// Point sampling with wrap of a fixture texture.
Vec4 Sample(const Texture& texture, float u, float v);

} // namespace orx_test::psi
