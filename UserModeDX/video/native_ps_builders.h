// The decode passes' number formats and instruction builders: the engine's 24-bit float (FP24) and 12-bit
// sign-magnitude fixed point (FIXED12) in which the decode constants are written, and the small builders that
// fill one native pixel instruction (NATIVE_PS_INSTR, the shader compiler's record) at a time.
//
// Register arguments are masked to their field widths: 7 bits for a source code, 2 bits for a format, 4 bits
// for a write mask (bit 0 channel 0 .. bit 3 channel 3, native order z, y, x, w). A destination argument of
// 0 to 3 names colour output 0 to 3 (code 0x10 + n); any other value names temporary (value AND 15), so a
// caller passes 16 + n for r n. Fresh builders clear the slot and write all four words; the modifying
// builders (PsModify*) first write the default instruction and then replace fields. Word 3 is always 0.
#pragma once

#include <cstdint>

#include "UserModeDX/shader/shader_services.h"

// ---- number formats
// FP24: bit 23 sign, bits 16-22 exponent (bias 63), bits 0-15 the top 16 mantissa bits (truncated). Takes the
// 32 bits of a single-precision float. +0 gives 0, -0 gives 0x800000; exponents below the range give exponent
// 0 with the mantissa kept, exponents above it (infinities and NaN too) give exponent 127.
uint32_t FloatToFp24(uint32_t bits);
// The same for a float value.
uint32_t FloatToFp24(float value);
// FIXED12: bit 11 sign, bits 0-10 magnitude in 1/1024 units, truncated toward zero; saturates at 0x7FF and
// 0xFFF; NaN gives 0.
uint32_t FloatToFixed12(float value);

// ---- fixed instructions
inline constexpr NATIVE_PS_INSTR PS_VIDEO_DEFAULT_INSTR{0x00001F00, 0xE4037200, 0x0045C802, 0};
inline constexpr NATIVE_PS_INSTR PS_VIDEO_EMPTY_INSTR{0x00001F00, 0xE4037200, 0xF045C802, 0};

// Replicate selectors of the selector forms: 0 keeps the identity swizzle, 1 replicates channel 3, 2 channel 2,
// 3 channel 1, any other value channel 0.
inline constexpr uint32_t PS_SELECT_IDENTITY = 0;
inline constexpr uint32_t PS_SELECT_CHANNEL3 = 1;
inline constexpr uint32_t PS_SELECT_CHANNEL2 = 2;
inline constexpr uint32_t PS_SELECT_CHANNEL1 = 3;
inline constexpr uint32_t PS_SELECT_CHANNEL0 = 4;

// One source of the selector forms: register code, format, replicate selector, and (general multiply-add
// only) the bias and negate modifiers.
struct PS_VIDEO_SOURCE {
    uint32_t Reg;
    uint32_t Format;
    uint32_t Select;
    uint32_t Bias;
    uint32_t Negate;
};

// Flag set of PsBuildCmpFlags.
inline constexpr uint32_t PS_CMP_FLAG_W0_BIT20 = 1;
inline constexpr uint32_t PS_CMP_FLAG_NEGATE_A = 2;
inline constexpr uint32_t PS_CMP_FLAG_NEGATE_B = 4;
inline constexpr uint32_t PS_CMP_FLAG_NEGATE_C = 8;

// ---- fresh builders
void PsBuildDefault(NATIVE_PS_INSTR* slot);                                // move 0.0 to r0, opcode 0
void PsBuildEmpty(NATIVE_PS_INSTR* slot);                                  // opcode 30
void PsBuildMoveF0(NATIVE_PS_INSTR* slot);                                 // {0x1E00, 0xE4027200, 0x0041C800}
void PsBuildMoveF0Of(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a);     // move in format 0 of A
void PsBuildReciprocalF0(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a); // opcode 18 in format 0
// Four-component dot product (opcode 7).
void PsBuildDp4(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t b,
                uint32_t bFormat, uint32_t mask);
// Dot product (opcode 7) and multiply (opcode 3) with result scale and the w2 bits 19-22 group.
void PsBuildDp4Scaled(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t scale, uint32_t a,
                      uint32_t aFormat, uint32_t b, uint32_t bFormat, uint32_t group, uint32_t mask);
void PsBuildMulScaled(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t scale, uint32_t a,
                      uint32_t aFormat, uint32_t b, uint32_t bFormat, uint32_t group, uint32_t mask);
// Multiply (opcode 3).
void PsBuildMul(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t b,
                uint32_t bFormat, uint32_t mask);
// A x 1.0 + C (opcode 1), A + C, A - C and A.1111 - C (opcode 2).
void PsBuildMadOne(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t c,
                   uint32_t cFormat, uint32_t mask);
void PsBuildAdd(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t c,
                uint32_t cFormat, uint32_t mask);
void PsBuildSub(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t c,
                uint32_t cFormat, uint32_t mask);
void PsBuildSubChannel1(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat,
                        uint32_t c, uint32_t cFormat, uint32_t mask);
// Compare-select (opcode 12), the same with B negated, and multiply-add (opcode 1) of three sources.
void PsBuildCmp(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t b,
                uint32_t bFormat, uint32_t c, uint32_t cFormat, uint32_t mask);
void PsBuildCmpNegB(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t b,
                    uint32_t bFormat, uint32_t c, uint32_t cFormat, uint32_t mask);
void PsBuildMad(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t b,
                uint32_t bFormat, uint32_t c, uint32_t cFormat, uint32_t mask);
// Compare-select with a PS_CMP_FLAG_* set.
void PsBuildCmpFlags(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t b,
                     uint32_t bFormat, uint32_t c, uint32_t cFormat, uint32_t flags, uint32_t mask);
// Multiply-add with a replicate selector per source (the bias and negate members are not read).
void PsBuildMadSelect(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t mask, const PS_VIDEO_SOURCE& a,
                      const PS_VIDEO_SOURCE& b, const PS_VIDEO_SOURCE& c);
// The general multiply-add: per source selector, bias and negate (both give modifier 3), the w2 bits 19-22
// group, saturate and w0 bit 20.
void PsBuildMadGeneral(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t mask, const PS_VIDEO_SOURCE& a,
                       const PS_VIDEO_SOURCE& b, const PS_VIDEO_SOURCE& c, uint32_t group, uint32_t saturate,
                       uint32_t bit20);
// An instruction of a chosen opcode to all channels; an output destination is saturated.
void PsBuildOpSat(NATIVE_PS_INSTR* slot, uint32_t opcode, uint32_t dst, uint32_t a, uint32_t b);
// The same with formats and without saturate, and with saturate on an output destination.
void PsBuildOpFormat(NATIVE_PS_INSTR* slot, uint32_t opcode, uint32_t dst, uint32_t dstFormat, uint32_t a,
                     uint32_t aFormat, uint32_t b, uint32_t bFormat);
void PsBuildOpFormatSat(NATIVE_PS_INSTR* slot, uint32_t opcode, uint32_t dst, uint32_t dstFormat, uint32_t a,
                        uint32_t aFormat, uint32_t b, uint32_t bFormat);
// Dot product of A (format 0) and B; the second form has C format 0.
void PsBuildDot(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t mask);
void PsBuildDotCF0(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t mask);
// (A x 1.0 + C) x 2^-1.
void PsBuildHalfSum(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t c);
// A - C with a replicate selector on A and on C.
void PsBuildSubSelect(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat,
                      uint32_t aSelect, uint32_t c, uint32_t cFormat, uint32_t cSelect, uint32_t mask);

// ---- modifying builders: the default instruction, then opcode and sources
void PsModifyMove(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a);
void PsModifyMad(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c);
void PsModifyMadScaled(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c); // x 2^-3
void PsModifyMadNegC(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c);
void PsModifyMadCF3(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c); // C format 3
void PsModifyMul(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b);
void PsModifyDp2Add(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c); // C format 3
void PsModifyCmpNegC(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c);
void PsModifyOp13(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c); // C format 3
void PsModifyOp26(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c);
void PsModifyOpcode(NATIVE_PS_INSTR* slot, uint32_t opcode, uint32_t dst, uint32_t a, uint32_t b, uint32_t c);
