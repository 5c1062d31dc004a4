// Native pixel programs of an eight-tap filter with a local-range test. A program weights the eight sampled
// taps t0-t7 into r0 (one multiply, then multiply-adds), and a tail measures the range of the taps around the
// centre tap and selects between the filtered value and the centre tap, writing colour output 0 saturated.
// There is one program builder per position of the centre tap, in a plain and a masked form (the masked tail
// writes only channels 2 and 3, and 0 and 1 on request); with the colour flag set the tail adds a colour
// conversion through constants c10-c13.
//
// Every instruction starts from TAP_FILTER_BASE_INSTR and gets its fields set by one of the encoders below.
// Encoder arguments: the context word (passed along, not read), the slot, the destination, the source codes
// (each masked to 7 bits). A destination with bit 0x20 set names colour output 0 with saturate on the encoders
// that may write the output; otherwise the destination is the temporary (argument AND 15).
#pragma once

#include <cstdint>

#include "UserModeDX/shader/shader_services.h"

// The base instruction of the filter programs: opcode 0, destination 0, sources 0 with identity swizzles,
// every format field 0, no write mask, no source-scaling group.
inline constexpr NATIVE_PS_INSTR TAP_FILTER_BASE_INSTR{0, 0xE4007200, 0x0001C800, 0};

// Centre positions, taps and program sizes.
inline constexpr uint32_t TAP_FILTER_CENTRES = 8;
inline constexpr uint32_t TAP_FILTER_TAIL_PLAIN = 13; // tail length with the colour flag clear
inline constexpr uint32_t TAP_FILTER_TAIL_COLOR = 17; // tail length with the colour flag set
inline constexpr uint32_t TAP_FILTER_MAX_TAPS = 8;
// The instruction buffer a program builder needs at most.
inline constexpr uint32_t TAP_FILTER_PROGRAM_MAX = TAP_FILTER_MAX_TAPS + TAP_FILTER_TAIL_COLOR;
// The destination bit that selects colour output 0 with saturate.
inline constexpr uint32_t TAP_FILTER_DST_OUTPUT = 0x20;

// ---- instruction encoders
// r d = A x B (opcode 3, every operand format 2).
void TapEncodeMul(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b);
// r d = A x B + C (opcode 1).
void TapEncodeMad(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c);
// output or r d = A (opcode 0).
void TapEncodeMove(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a);
// r d = opcode 26 (A, B, C) and opcode 27 (A, B, C), the engine's range operations.
void TapEncodeOp26(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c);
void TapEncodeOp27(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c);
// r d = A - C, and A - 2 x C (the source-scaling group bit that doubles C), opcode 2; B stays 0.
void TapEncodeSub(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t c);
void TapEncodeSubDoubled(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t c);
// output or r d = compare-select (A, B, C), opcode 12, all channels.
void TapEncodeCmp(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c);
// The same with B's channel 2 replicated, writing channels 2 and 3, and 0 and 1 when channelFlag has bit 0.
void TapEncodeCmpChannel2(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c,
                          uint32_t channelFlag);
// output or r d = A x B with A in format 0 (opcode 3), all channels.
void TapEncodeMulA0(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b);
// output or r d, one channel = dot product (A in format 0, B), opcode 7.
void TapEncodeDotChannel2(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b);
void TapEncodeDotChannel1(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b);
void TapEncodeDotChannel0(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b);

// ---- tails
// Append the tail at *position (12 range instructions, then the select, and with colorFlag bit 0 the colour
// conversion) for the centre tap register centreTap (a source code, 0x20 + n), and advance *position past it.
void AppendTapFilterTail(uint32_t context, NATIVE_PS_INSTR** position, uint32_t centreTap, uint32_t colorFlag);
// The masked form: with colorFlag clear the final select writes channels 2 and 3, plus 0 and 1 when
// channelFlag has bit 0; with colorFlag set it is the plain tail (channelFlag is not read).
void AppendTapFilterTail(uint32_t context, NATIVE_PS_INSTR** position, uint32_t centreTap, uint32_t colorFlag,
                         uint32_t channelFlag);

// ---- programs
// Write the program whose centre tap is t<Centre> from the start of buffer (TAP_FILTER_PROGRAM_MAX slots) and
// store its instruction count in *countOut: taps + 13 instructions, or taps + 17 with colorFlag bit 0 set.
// Instantiated for Centre 0 to 7; the second form is the masked member.
template <uint32_t Centre>
void BuildTapFilterProgram(uint32_t context, NATIVE_PS_INSTR* buffer, uint32_t* countOut, uint32_t colorFlag);
template <uint32_t Centre>
void BuildTapFilterProgram(uint32_t context, NATIVE_PS_INSTR* buffer, uint32_t* countOut, uint32_t colorFlag,
                           uint32_t channelFlag);
