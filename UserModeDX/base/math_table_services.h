// The process-wide math dispatch table: the 45 entries (4x4 matrix products, inverses, transposes, vector
// transforms, normalisation, power, exponential and the dword-array primitives) that every layer calls
// through. Only the entries are kept here; the software geometry layer probes the processor, fills them with
// its routines and clears them (swgeom/math_ops.h, where the routines and the matrix conventions are
// described).
#pragma once

#include <cstdint>

// ---- entry types
using PFN_MATH_MULTIPLY_FFF = void (*)(float* result, const float* a, const float* b);
using PFN_MATH_MULTIPLY_DDD = void (*)(double* result, const double* a, const double* b);
using PFN_MATH_MULTIPLY_FDD = void (*)(float* result, const double* a, const double* b);
using PFN_MATH_MULTIPLY_DFF = void (*)(double* result, const float* a, const float* b);
using PFN_MATH_MULTIPLY_DFD = void (*)(double* result, const float* a, const double* b);
using PFN_MATH_MULTIPLY_FFD = void (*)(float* result, const float* a, const double* b);
using PFN_MATH_INVERT_FD = void (*)(float* result, const double* m);
using PFN_MATH_INVERT_DD = void (*)(double* result, const double* m);
using PFN_MATH_INVERT_FF = void (*)(float* result, const float* m);
using PFN_MATH_TRANSPOSE = void (*)(float* result, const float* m);
using PFN_MATH_CONVERT_TRANSPOSE = void (*)(float* result, const double* m);
using PFN_MATH_TRANSFORM = void (*)(float* result, const float* v, const float* m);
using PFN_MATH_NORMALIZE = void (*)(float* v);
using PFN_MATH_POW = float (*)(float a, float b);
using PFN_MATH_EXP = float (*)(float x);
using PFN_MATH_COPY_DWORDS = uint32_t* (*)(uint32_t* dst, const void* src, uint32_t count);
using PFN_MATH_COPY_VECTORS = void* (*)(void* dst, const void* src, uint32_t count);
using PFN_MATH_COPY_IF_CHANGED = uint32_t (*)(void* dst, const void* src, uint32_t count);
using PFN_MATH_SWAP_IF_CHANGED = uint32_t (*)(void* a, void* b, uint32_t count);

// ---- MATH_OPS: 45 process-wide entries, null until the first AcquireMathOps of the process. The two
// entries of each pair always hold the same routine.
extern PFN_MATH_INVERT_FD pfnInvertFD, pfnInvertFD2;
extern PFN_MATH_INVERT_DD pfnInvertDD, pfnInvertDD2;
extern PFN_MATH_INVERT_FF pfnInvertFF, pfnInvertFF2;
extern PFN_MATH_MULTIPLY_FFF pfnMultiplyFFF, pfnMultiplyFFF2;
extern PFN_MATH_MULTIPLY_DDD pfnMultiplyDDD, pfnMultiplyDDD2;
extern PFN_MATH_MULTIPLY_FDD pfnMultiplyFDD, pfnMultiplyFDD2;
extern PFN_MATH_MULTIPLY_DFF pfnMultiplyDFF, pfnMultiplyDFF2;
extern PFN_MATH_MULTIPLY_DFD pfnMultiplyDFD, pfnMultiplyDFD2;
extern PFN_MATH_MULTIPLY_FFD pfnMultiplyFFD, pfnMultiplyFFD2;
extern PFN_MATH_MULTIPLY_FFF pfnMultiplyFFFT, pfnMultiplyFFFT2;
extern PFN_MATH_MULTIPLY_DDD pfnMultiplyDDDT, pfnMultiplyDDDT2;
extern PFN_MATH_MULTIPLY_FDD pfnMultiplyFDDT, pfnMultiplyFDDT2;
extern PFN_MATH_MULTIPLY_DFF pfnMultiplyDFFT, pfnMultiplyDFFT2;
extern PFN_MATH_MULTIPLY_DFD pfnMultiplyDFDT, pfnMultiplyDFDT2;
extern PFN_MATH_MULTIPLY_FFD pfnMultiplyFFDT, pfnMultiplyFFDT2;
extern PFN_MATH_TRANSPOSE pfnTranspose, pfnTranspose2;
extern PFN_MATH_CONVERT_TRANSPOSE pfnConvertTranspose, pfnConvertTranspose2;
extern PFN_MATH_TRANSFORM pfnTransformNormal;
extern PFN_MATH_TRANSFORM pfnTransformPoint;
extern PFN_MATH_TRANSFORM pfnTransformVec4;
extern PFN_MATH_TRANSFORM pfnTransformVec4T;
extern PFN_MATH_NORMALIZE pfnNormalize;
extern PFN_MATH_POW pfnPow;
extern PFN_MATH_EXP pfnExp;
extern PFN_MATH_COPY_DWORDS pfnCopyDwords;
extern PFN_MATH_COPY_VECTORS pfnCopyVectors;
extern PFN_MATH_COPY_IF_CHANGED pfnCopyIfChanged;
extern PFN_MATH_SWAP_IF_CHANGED pfnSwapIfChanged;

inline constexpr uint32_t MATH_OPS_ENTRY_COUNT = 45;
