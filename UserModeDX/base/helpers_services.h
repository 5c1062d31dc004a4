// Float and bit primitives, the x87 power and exponential, text writers, a minimal formatter and the debug
// print the whole driver shares.
#pragma once

#include <cstdarg>
#include <cstdint>

// ---- float primitives: computed at the x87 unit's extended precision, rounded to float on return
float FloatMin(float a, float b); // unordered: b
float FloatMax(float a, float b); // unordered: a
int32_t AbsInt(int32_t a);        // the most negative value comes back unchanged
// x truncated toward zero; NaN and values beyond the signed 64-bit range give INT64_MIN (integer indefinite).
int64_t FloatToInt64Truncate(double x);
float FloatAbs(float a);
float FloatSin(float a);
float FloatSqrt(float a);
float FloatLog2(float a);
float FloatExp(float a); // 2^(a * log2 e), split into integer part and fraction

// 2^(b·log2 a) and e^x on the x87; the caller's control word is restored before the result is rounded.
float MathPowX87(float a, float b);
float MathExpX87(float x);
float MathPowNone(float a, float b); // 0.0
float MathExpNone(float x);          // 0.0

// A float as the engine's 16-bit float: bit 15 sign, bits 10-14 exponent (bias 15, 31 an ordinary exponent:
// no infinities), bits 0-9 the top of the mantissa, truncated; below the range a signed zero, above it (and
// for infinities and NaN) sign | 0x7FFF.
uint16_t FloatToHalf(float value);

// log2 of x rounded to the nearest integer; 0 for x of 0 or below.
int32_t RoundLog2(int32_t x);

// ---- bit primitives
uint32_t LowestSetBit(uint32_t a);       // 32 for 0
uint32_t HighestSetBitIndex(uint32_t a); // 32 for 0
uint32_t HighestSetBit(uint32_t a);      // significant bits of the low 31 bits: 0 for 0, 8 for 0xFF
uint32_t LowestClearBit(uint32_t a);     // 32 when all bits are set
uint32_t ClearBit(uint32_t a, uint32_t n);
uint32_t SetBit(uint32_t a, uint32_t n);
// Consecutive set bits of mask from bit 0, at most limit.
uint32_t CountLeadingOnes(uint32_t limit, uint32_t mask);
// The set bits of a word, in a few shifts and one multiply: the draw path counts bits on every draw, and the
// compiler's bit-count builtin is an out-of-line library call on targets without a count instruction.
inline uint32_t CountSetBits(uint32_t a) {
    a = a - ((a >> 1) & 0x55555555u);
    a = (a & 0x33333333u) + ((a >> 2) & 0x33333333u);
    a = (a + (a >> 4)) & 0x0F0F0F0Fu;
    return (a * 0x01010101u) >> 24;
}

// ---- text writers: no length limit, no terminating zero unless said; they return the position after the
// last character written.
char* FormatHex8(uint32_t value, char* buffer);
char* WriteHex8Digits(uint32_t value, char* buffer);
char* WriteHex2Digits(uint32_t value, char* buffer);
char* FormatInt(int32_t value, char* buffer);
char* FormatFloat(float value,
                  char* buffer); // "LARGE" outside (-2e9, 2e9); six fraction digits, trailing zeros dropped
// %d, %f (double, written as float), %s, %x; anything else after % is written as it is. Writes the zero and
// returns its position.
char* FormatMini(char* buffer, const char* format, ...);
char* FormatMiniV(char* buffer, const char* format, va_list arguments);
// The same conversions bounded by the buffer's size: at most size - 1 characters and the zero (nothing at
// all for size 0). Returns the position of the zero (the buffer for size 0).
char* FormatMiniN(char* buffer, uint32_t size, const char* format, ...);
char* FormatMiniNV(char* buffer, uint32_t size, const char* format, va_list arguments);
char* FormatFloatFixed(char* buffer, float value); // zero-terminated "-i.fffff"; returns the buffer
char* CopyText(char* buffer, const char* text);    // without the zero; returns the buffer
void* CopyByteCount(void* buffer, const void* source, uint32_t count);
// Prints a line of text (an empty line for null) to standard output.
void PrintDebugLine(const char* text);
// Formats (bounded) into a 65540-byte buffer, prints it to standard output and sends it to the debugger.
void DebugPrint(const char* prefix, const char* format, va_list arguments);

inline constexpr uint32_t DEBUG_PRINT_BUFFER_BYTES = 65540;

// Routines with no effect; the hardware context keeps the address of the first as a hook.
void EmptyRoutine0();
void EmptyRoutine1();
void EmptyRoutine2();
void EmptyRoutine3();
void EmptyRoutine4();
