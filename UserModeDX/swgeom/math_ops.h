// The process-wide math dispatch table: 4x4 matrix products, inverses, transposes, vector transforms,
// normalisation, power, exponential and the dword-array primitives, chosen once per process from the
// processor's features. Hardware contexts hold a reference on the CPU record; everything else calls
// through the entries or the call-through functions below.
//
// Matrices are 4x4 and row-major (element [i][j] at index 4i+j) and used with row vectors: a point
// transforms as v x M and a product A x B has [i][j] = sum over k of A[i][k]·B[k][j]. Product names read
// Multiply<result><A><B> (F float, D double); a trailing T stores the result transposed. The arithmetic runs
// in x87 extended precision and every stored element is rounded once to its type. A product, transpose or
// transform must not be given a result that overlaps an operand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/base/math_table_services.h"

struct HAL_CONTEXT;

// ---- CPU feature flags
inline constexpr uint32_t MATH_CPU_HAS_CPUID = 0x1; // CPUID with leaf 1
inline constexpr uint32_t MATH_CPU_MMX = 0x2;
inline constexpr uint32_t MATH_CPU_SSE = 0x4;
inline constexpr uint32_t MATH_CPU_SSE2 = 0x8;
inline constexpr uint32_t MATH_CPU_3DNOW = 0x10;       // only recorded without SSE2
inline constexpr uint32_t MATH_CPU_WIDE_LINEAR = 0x20; // linear addresses of 48 bits or more

// One per process while a hardware context holds it (private heap tag "DTz7", TAG_MATH).
struct MATH_CPU_INFO {
    int32_t RefCount;
    uint32_t Flags;
};
static_assert(sizeof(MATH_CPU_INFO) == 8);
static_assert(offsetof(MATH_CPU_INFO, Flags) == 4);

// Results of AcquireMathOps.
inline constexpr uint32_t MATH_OK = 0;
inline constexpr uint32_t MATH_NO_MEMORY = 3;

// ---- the entry types and the 45 process-wide entries (MATH_OPS), null until the first AcquireMathOps of
// the process, are base/math_table_services.h's.

// ---- probe, fill and the reference on the record
void ProbeCpuFeatures(MATH_CPU_INFO* info);
void FillMathOps(const MATH_CPU_INFO* info);
// 0, or 3 when the record cannot be allocated (then nothing has changed, *out included).
uint32_t AcquireMathOps(HAL_CONTEXT* hal, MATH_CPU_INFO** out);
// Always 0; *info is null afterwards.
uint32_t ReleaseMathOps(HAL_CONTEXT* hal, MATH_CPU_INFO** info);
// The process-wide record, null while no hardware context holds it.
MATH_CPU_INFO* CurrentMathCpuInfo();
// Forgets the record and clears every entry: the state of a fresh process. For tests; the record's memory
// belongs to the private heap, whose own reset releases it.
void ResetMathOpsState();

// ---- the routines
void MathMultiplyFFF(float* result, const float* a, const float* b);
void MathMultiplyDDD(double* result, const double* a, const double* b);
void MathMultiplyFDD(float* result, const double* a, const double* b);
void MathMultiplyDFFImpl(double* result, const float* a, const float* b);
void MathMultiplyDFDImpl(double* result, const float* a, const double* b);
void MathMultiplyFFD(float* result, const float* a, const double* b);
void MathMultiplyFFFT(float* result, const float* a, const float* b);
void MathMultiplyDDDT(double* result, const double* a, const double* b);
void MathMultiplyFDDT(float* result, const double* a, const double* b);
void MathMultiplyDFFT(double* result, const float* a, const float* b);
void MathMultiplyDFDT(double* result, const float* a, const double* b);
void MathMultiplyFFDTImpl(float* result, const float* a, const double* b);

// Inverse by cofactors; the identity when the determinant compares equal to 0. result may be m.
void MathInvertDDImpl(double* result, const double* m);
void MathInvertFDImpl(float* result, const double* m);
void MathInvertFF(float* result, const float* m);

void MathTransposeLoop(float* result, const float* m);
void MathTransposeUnrolled(float* result, const float* m);
void MathConvertTransposeLoop(float* result, const double* m);
void MathConvertTransposeUnrolled(float* result, const double* m);

void MathTransformNormalImpl(float* result, const float* v, const float* m); // vec3 x upper 3x3
void MathTransformPointImpl(float* result, const float* v, const float* m);  // vec3 x upper 3x3 + row 3
void MathTransformVec4(float* result, const float* v, const float* m);       // vec4 x M
void MathTransformVec4T(float* result, const float* v, const float* m);      // vec4 x transpose(M)
void MathNormalizeImpl(float* v);                                            // vec3 in place

// MathPowX87, MathExpX87 and their empty forms are base/helpers_services.h's.

uint32_t* MathCopyDwords(uint32_t* dst, const void* src, uint32_t count);
uint32_t* MathCopyDwordsFast(uint32_t* dst, const void* src, uint32_t count);
uint32_t* MathCopyDwordsSse2(uint32_t* dst, const void* src, uint32_t count);
void* MathCopyVectors(void* dst, const void* src, uint32_t count);
void* MathCopyVectorsSse2(void* dst, const void* src, uint32_t count); // both pointers 16-byte aligned

// Compare bit patterns from the last dword to the first; copy (or exchange) where they differ. 1 when
// anything was written, else 0.
uint32_t MathCopyIfChangedImpl(void* dst, const void* src, uint32_t count);
uint32_t MathCopyIfChangedFast(void* dst, const void* src, uint32_t count);
uint32_t MathSwapIfChangedImpl(void* a, void* b, uint32_t count);
uint32_t MathSwapIfChangedFast(void* a, void* b, uint32_t count);

// ---- call-through functions: each passes its arguments to one entry
uint32_t MathCopyIfChanged(void* dst, const void* src, uint32_t count);
uint32_t MathSwapIfChanged(void* a, void* b, uint32_t count);
void MathConvertTranspose(float* result, const double* m);
void MathTranspose(float* result, const float* m);
void MathInvertFD(float* result, const double* m);
void MathInvertDD(double* result, const double* m);
void MathMultiplyDFD(double* result, const float* a, const double* b);
void MathMultiplyDFF(double* result, const float* a, const float* b);
void MathMultiplyFFDT(float* result, const float* a, const double* b);
void MathTransformNormal(float* result, const float* v, const float* m);
void MathTransformPoint(float* result, const float* v, const float* m);
void MathNormalize(float* v);
float* MathPow(float* out, float a, float b); // stores pfnPow(a, b) through out, returns out
