// The process-wide math dispatch table (math_table_services.h): null until the software geometry layer fills
// it.
#include "UserModeDX/base/math_table_services.h"

// No entry here has an initialiser, so as a namespace-scope pointer each is zeroed before
// constructors run and stays null until filled; a call through it earlier jumps to null. The 17
// pairs and 11 single entries add up to 45, the value of MATH_OPS_ENTRY_COUNT.
PFN_MATH_INVERT_FD pfnInvertFD, pfnInvertFD2;
PFN_MATH_INVERT_DD pfnInvertDD, pfnInvertDD2;
PFN_MATH_INVERT_FF pfnInvertFF, pfnInvertFF2;
PFN_MATH_MULTIPLY_FFF pfnMultiplyFFF, pfnMultiplyFFF2;
PFN_MATH_MULTIPLY_DDD pfnMultiplyDDD, pfnMultiplyDDD2;
PFN_MATH_MULTIPLY_FDD pfnMultiplyFDD, pfnMultiplyFDD2;
PFN_MATH_MULTIPLY_DFF pfnMultiplyDFF, pfnMultiplyDFF2;
PFN_MATH_MULTIPLY_DFD pfnMultiplyDFD, pfnMultiplyDFD2;
PFN_MATH_MULTIPLY_FFD pfnMultiplyFFD, pfnMultiplyFFD2;
// The entries ending in T reuse the types of the plain products, so the compiler accepts a plain
// routine stored in a T slot.
PFN_MATH_MULTIPLY_FFF pfnMultiplyFFFT, pfnMultiplyFFFT2;
PFN_MATH_MULTIPLY_DDD pfnMultiplyDDDT, pfnMultiplyDDDT2;
PFN_MATH_MULTIPLY_FDD pfnMultiplyFDDT, pfnMultiplyFDDT2;
PFN_MATH_MULTIPLY_DFF pfnMultiplyDFFT, pfnMultiplyDFFT2;
PFN_MATH_MULTIPLY_DFD pfnMultiplyDFDT, pfnMultiplyDFDT2;
PFN_MATH_MULTIPLY_FFD pfnMultiplyFFDT, pfnMultiplyFFDT2;
PFN_MATH_TRANSPOSE pfnTranspose, pfnTranspose2;
PFN_MATH_CONVERT_TRANSPOSE pfnConvertTranspose, pfnConvertTranspose2;
// These four share one type as well, so swapping two of them compiles.
PFN_MATH_TRANSFORM pfnTransformNormal;
PFN_MATH_TRANSFORM pfnTransformPoint;
PFN_MATH_TRANSFORM pfnTransformVec4;
PFN_MATH_TRANSFORM pfnTransformVec4T;
PFN_MATH_NORMALIZE pfnNormalize;
PFN_MATH_POW pfnPow;
PFN_MATH_EXP pfnExp;
PFN_MATH_COPY_DWORDS pfnCopyDwords;
PFN_MATH_COPY_VECTORS pfnCopyVectors;
PFN_MATH_COPY_IF_CHANGED pfnCopyIfChanged;
PFN_MATH_SWAP_IF_CHANGED pfnSwapIfChanged;
