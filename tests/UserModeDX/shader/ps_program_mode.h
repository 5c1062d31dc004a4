// Program mode of the native pixel interpreter: runs NATIVE_PS_INSTR words as a linked program holds them,
// reading every operand by its select number rather than by an intermediate record's kind and number.
// Written for the tests from the instruction format alone.
//
// What it assumes of the engine:
//  - selects: 0 zero, 1 one, 2 one half; 0x08 + n input n; 0x10 + n a temporary, with the source's
//    temp-high bit adding 16; 0x20 + n texture-result register n; 0x40 + s constant slot s, decoded from the
//    variant's constant image by the slot's format word (0: 24-bit floats z, y, x, w; 1: 24-bit floats
//    y, x, z, w; 2: 12-bit fixed values z, y, x, w in the low half of each dword);
//  - destinations: DstSel below 0x10 a temporary (DstTempHigh adds 16), 0x10 the colour output, 0x18 depth
//    (the value of the B channel), 0x20 + n texture-result register n;
//  - inputs: 1 the specular colour, 2 the fog factor (in its alpha), 3 the render target's colour;
//  - opcodes: MOV, MAD (s0 * s1 + s2), ADD (s0 + s2), MUL, LRP (s1 * s0 + (1 - s1) * s2), DP3, DP4, CMP
//    (s1 >= 0 ? s0 : s2), and 14 and 15, modelled by the IEC 61966-2-1 sRGB curves on R, G and B (14 linear to
//    sRGB, 15 sRGB to linear; alpha passes unchanged); LOG (log2 |x|), EXP (2^x), RCP, RSQ (of |x|) and FRC
//    channel by channel; the engine's own opcodes 6, 8 to 10, 13 and 21 to 27 as fixed arbitrary functions
//    of exactly the channels they are read in (6, 8 to 10 the reductions' source slots, the others channel by
//    channel), so a rewrite that changes what they read shows; opcodes 28 and above are refused;
//  - a source modifier applies complement, then bias, then doubling, then negation; then the ScaleControl
//    scale (bit 3 clear), the shift, the result negation and saturation, in that order. The scale code
//    multiplies the product term (source 0 times source 1 of MUL and MAD, source 0 of MOV and ADD) and any
//    other operation's whole result: the one reading under which each row of the link's rewrite of per-source
//    doublings into scale codes and shifts keeps the value; with AlphaCoIssue the
//    A slot of source k names the operand (0, 1 or 2) whose alpha position k reads, and 3 (no register)
//    reads 1.0: the one reading under which the fog blend's interpolation keeps the alpha of t0, as that
//    instruction is meant to. A co-issued MOV, MAD, ADD or MUL computes its alpha as a multiply-add of the
//    positions its A slots name (each with that position's modifier and doubling), where 3 stands for 0, 1
//    and 0 in positions 0, 1 and 2: the one reading under which the colour-output co-issue's MOV, ADD, MUL
//    and MAD alphas keep their values;
//  - AuxFlag21 is not run; formats are ignored, so a register pair holds each logical channel twice;
//  - opcode 11 is a two-channel dot product plus a scalar: s0.B s1.B + s0.G s1.G + s2.B on every channel; or,
//    with Opcode11ByChannelPair, by channel pairs (the bump-environment reading): channels B and G get
//    s0.B s1.B + s0.G s1.G + s2 of their own channel, channels R and A s0.R s1.R + s0.A s1.A + s2 of theirs,
//    the scale code multiplying the two products only, as it does MAD's product;
//  - input 4 is the stored depth as the depth-test emulation reads it (an assumption), and an instruction with
//    Export whose written channels hold a negative value discards the pixel.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "UserModeDX/shader/ps_native.h"

namespace orx_test::psp {

using Vec4 = std::array<float, 4>; // x y z w = R G B A

struct Machine {
    Vec4 Temp[32]{};
    Vec4 Input[8]{};
    Vec4 Texture[64]{};
    Vec4 Output{};
    uint32_t OutputMask = 0; // channels written, x y z w as bits 0 to 3
    float Depth = 0;
    uint32_t Exports = 0;                // instructions run with Export
    bool Discarded = false;              // an exported value was negative
    const uint8_t* ConstImage = nullptr; // 16 bytes per slot
    uint32_t ConstImageBytes = 0;
    uint16_t SlotFormat[64]{};
    // Linked-program mode: fetch-slot writes go here, apart from the texture results the phase reads.
    bool SeparateFetchSlots = false;
    Vec4 Fetch[64]{};
    // How a co-issued multiply-add reads its alpha operands; the engine's rule is not known. The optimiser's
    // co-issue rewrites are proven with each A selector taking the named position's operand with that
    // position's modifier and doubling (true); the fixed-function stage programs were proven with the selecting
    // position's modifier and doubling (false). The two readings differ where the positions' doubling differs.
    bool CoIssueAlphaBySelectedPosition = true;
    // Opcode 11 read by channel pairs (see above) rather than as one scalar on every channel.
    bool Opcode11ByChannelPair = false;
    // Two-channel registers as pairs: a format-1 source's selector in slot B names the pair B, G (selector B or
    // G) or R, A (R or A) that slots B and G read, its selector in slot R the pair slots R and A read; a format-1
    // destination's B bit writes channels B and G, its R bit R and A (G and A bits write nothing). Off, formats
    // are ignored (see above).
    bool FormatOnePairs = false;
};

// The four values of constant slot `slot` of an image in format `format`.
Vec4 DecodeConstSlot(const uint8_t* image, uint32_t slot, uint32_t format);
float DecodePsFloat24(uint32_t bits);
float DecodePsFixed12(uint32_t bits);
float LinearToSrgb(float x);
float SrgbToLinear(float x);

bool RunPsProgram(const NATIVE_PS_INSTR* program, uint32_t count, Machine* m, std::string* error);

// Linked-program mode: the four phase buffers run in order. Every phase starts with undefined temporaries
// (NaN), so a value that crosses a phase other than through a fetch slot shows. What a phase wrote to its
// fetch slots (Fetch[n] for DstSel 0x20 + n) is handed to `carry`, which fills the texture-result
// registers of the next phase (sampling a fixture texture, or passing the value on).
struct LinkedPhase {
    const NATIVE_PS_INSTR* Code = nullptr;
    uint32_t Count = 0;
};
using CarryFn = void (*)(void* user, uint32_t nextPhase, const Vec4* written, Vec4* next);
bool RunLinkedProgram(const LinkedPhase* phases, Machine* m, CarryFn carry, void* user, std::string* error);

} // namespace orx_test::psp
