// The CPU probe, the filling of the math table and the process-wide reference on the CPU record.
#include <mutex>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/math_ops.h"
#include "platform/win32/cpuid.h"

namespace {

// The record while a hardware context holds it.
MATH_CPU_INFO* g_mathCpuInfo = nullptr;

// Devices may be created and destroyed on different threads: the count, the publication of the record and
// the filling of the table happen under one lock.
std::mutex g_mathLock;

// One type T is deduced from all three arguments, so a routine whose signature differs from its
// entries fails to compile. A bare nullptr would not deduce either, which is why the reset passes
// value-initialised pointer types.
template <typename T> void SetPair(T& first, T& second, T routine) {
    first = routine;
    second = routine;
}

} // namespace

// Writes Flags alone and leaves RefCount to the caller. Without CPUID support the result is 0,
// which keeps the baseline routines in FillMathOps.
void ProbeCpuFeatures(MATH_CPU_INFO* info) {
    uint32_t flags = 0;
    if (CpuidSupported()) {
        // Leaf 0 returns the highest basic leaf in EAX, so leaf 1 is read only when it exists.
        if (CpuidQuery(0).Eax >= 1) {
            uint32_t edx = CpuidQuery(1).Edx;
            flags = MATH_CPU_HAS_CPUID;
            // Example: EDX 0x07800000 has bits 23 to 26 set, so the three tests add 0x2, 0x4 and
            // 0x8 to 0x1 and flags becomes 0xF.
            if (edx & (1u << 23))
                flags |= MATH_CPU_MMX;
            if (edx & (1u << 25))
                flags |= MATH_CPU_SSE;
            if (edx & (1u << 26))
                flags |= MATH_CPU_SSE2;
            if (!(flags & MATH_CPU_SSE2) && CpuidQuery(0x80000000u).Eax != 0 &&
                (CpuidQuery(0x80000001u).Edx & (1u << 31)))
                flags |= MATH_CPU_3DNOW;
        }
        // Asked without checking the highest extended leaf (also when leaf 0 reported no leaf 1).
        if ((CpuidQuery(0x80000008u).Eax & 0x3000u) == 0x3000u)
            flags |= MATH_CPU_WIDE_LINEAR;
    }
    // EAX bits 8 to 15 of leaf 0x80000008 hold the linear address width: 48 bits gives 0x3000 and
    // passes the mask, 40 bits gives 0x2800 and does not.
    info->Flags = flags;
}

// Fills every entry with a baseline routine, then overwrites some by feature. Later assignments
// win, so the blocks must stay in this order.
void FillMathOps(const MATH_CPU_INFO* info) {
    uint32_t flags = info->Flags;

    SetPair(pfnInvertFD, pfnInvertFD2, &MathInvertFDImpl);
    SetPair(pfnInvertDD, pfnInvertDD2, &MathInvertDDImpl);
    SetPair(pfnInvertFF, pfnInvertFF2, &MathInvertFF);
    SetPair(pfnMultiplyFFF, pfnMultiplyFFF2, &MathMultiplyFFF);
    SetPair(pfnMultiplyDDD, pfnMultiplyDDD2, &MathMultiplyDDD);
    SetPair(pfnMultiplyFDD, pfnMultiplyFDD2, &MathMultiplyFDD);
    SetPair(pfnMultiplyDFF, pfnMultiplyDFF2, &MathMultiplyDFFImpl);
    SetPair(pfnMultiplyDFD, pfnMultiplyDFD2, &MathMultiplyDFDImpl);
    SetPair(pfnMultiplyFFD, pfnMultiplyFFD2, &MathMultiplyFFD);
    SetPair(pfnMultiplyFFFT, pfnMultiplyFFFT2, &MathMultiplyFFFT);
    SetPair(pfnMultiplyDDDT, pfnMultiplyDDDT2, &MathMultiplyDDDT);
    SetPair(pfnMultiplyFDDT, pfnMultiplyFDDT2, &MathMultiplyFDDT);
    SetPair(pfnMultiplyDFFT, pfnMultiplyDFFT2, &MathMultiplyDFFT);
    SetPair(pfnMultiplyDFDT, pfnMultiplyDFDT2, &MathMultiplyDFDT);
    SetPair(pfnMultiplyFFDT, pfnMultiplyFFDT2, &MathMultiplyFFDTImpl);
    SetPair(pfnTranspose, pfnTranspose2, &MathTransposeLoop);
    SetPair(pfnConvertTranspose, pfnConvertTranspose2, &MathConvertTransposeLoop);
    pfnTransformNormal = &MathTransformNormalImpl;
    pfnTransformPoint = &MathTransformPointImpl;
    pfnTransformVec4 = &MathTransformVec4;
    pfnTransformVec4T = &MathTransformVec4T;
    pfnNormalize = &MathNormalizeImpl;
    pfnPow = &MathPowNone;
    pfnExp = &MathExpNone;
    pfnCopyDwords = &MathCopyDwords;
    pfnCopyVectors = &MathCopyVectors;
    pfnCopyIfChanged = &MathCopyIfChangedImpl;
    pfnSwapIfChanged = &MathSwapIfChangedImpl;

    // Any flag is enough here, even MATH_CPU_WIDE_LINEAR alone. The unrolled transposes give the
    // same elements as the loops they replace.
    if (flags != 0) {
        SetPair(pfnTranspose, pfnTranspose2, &MathTransposeUnrolled);
        SetPair(pfnConvertTranspose, pfnConvertTranspose2, &MathConvertTransposeUnrolled);
        pfnCopyDwords = &MathCopyDwordsFast;
        pfnCopyIfChanged = &MathCopyIfChangedFast;
        pfnSwapIfChanged = &MathSwapIfChangedFast;
    }
    if (flags & MATH_CPU_HAS_CPUID) {
        pfnPow = &MathPowX87;
        pfnExp = &MathExpX87;
    }
    // Must follow the block above, or MathCopyDwordsFast would replace the SSE2 copy. From here
    // on, callers of pfnCopyVectors must pass pointers aligned to 16 bytes.
    if (flags & MATH_CPU_SSE2) {
        pfnCopyDwords = &MathCopyDwordsSse2;
        pfnCopyVectors = &MathCopyVectorsSse2;
    }
}

// Each successful call takes one reference, to be given back through ReleaseMathOps. Only the call
// that creates the record probes the processor and fills the table.
uint32_t AcquireMathOps(HAL_CONTEXT* hal, MATH_CPU_INFO** out) {
    (void)hal;
    std::lock_guard<std::mutex> lock(g_mathLock);
    if (g_mathCpuInfo) {
        ++g_mathCpuInfo->RefCount;
        *out = g_mathCpuInfo;
        return MATH_OK;
    }
    void* block = nullptr;
    // Allocation comes before any shared state is written, so after a failure a later call simply
    // starts again.
    if (AllocTagged(sizeof(MATH_CPU_INFO), TAG_MATH, &block) != HAL_OK || !block)
        return MATH_NO_MEMORY;
    auto* info = static_cast<MATH_CPU_INFO*>(block);
    *out = info;
    info->RefCount = 1;
    // The lock is held until the table is filled, so a second caller waits and then finds both the
    // record and the entries complete.
    g_mathCpuInfo = info;
    ProbeCpuFeatures(info);
    FillMathOps(info);
    return MATH_OK;
}

// Drops one reference and clears the caller's pointer, so a repeated call through the same
// variable does nothing. After two acquires, the first release leaves RefCount at 1 and the second
// frees the record.
uint32_t ReleaseMathOps(HAL_CONTEXT* hal, MATH_CPU_INFO** info) {
    (void)hal;
    if (!info)
        return MATH_OK;
    std::lock_guard<std::mutex> lock(g_mathLock);
    MATH_CPU_INFO* record = *info;
    *info = nullptr;
    // Only the published record is counted: a pointer to anything else (a record already freed) is
    // dropped without writing through it.
    if (record && record == g_mathCpuInfo && --record->RefCount <= 0) {
        // Unpublished before it is freed, so the next acquire allocates a new record and refills
        // the table. The entries themselves are not cleared here and remain callable.
        g_mathCpuInfo = nullptr;
        FreeTagged(record);
    }
    return MATH_OK;
}

// Takes no lock and adds no reference, so the pointer is good only while some holder keeps the
// record alive.
MATH_CPU_INFO* CurrentMathCpuInfo() {
    return g_mathCpuInfo;
}

void ResetMathOpsState() {
    std::lock_guard<std::mutex> lock(g_mathLock);
    // The record is forgotten, not freed. A later ReleaseMathOps with the old pointer fails the
    // comparison with g_mathCpuInfo and only nulls the caller's variable.
    g_mathCpuInfo = nullptr;
    SetPair(pfnInvertFD, pfnInvertFD2, PFN_MATH_INVERT_FD{});
    SetPair(pfnInvertDD, pfnInvertDD2, PFN_MATH_INVERT_DD{});
    SetPair(pfnInvertFF, pfnInvertFF2, PFN_MATH_INVERT_FF{});
    SetPair(pfnMultiplyFFF, pfnMultiplyFFF2, PFN_MATH_MULTIPLY_FFF{});
    SetPair(pfnMultiplyDDD, pfnMultiplyDDD2, PFN_MATH_MULTIPLY_DDD{});
    SetPair(pfnMultiplyFDD, pfnMultiplyFDD2, PFN_MATH_MULTIPLY_FDD{});
    SetPair(pfnMultiplyDFF, pfnMultiplyDFF2, PFN_MATH_MULTIPLY_DFF{});
    SetPair(pfnMultiplyDFD, pfnMultiplyDFD2, PFN_MATH_MULTIPLY_DFD{});
    SetPair(pfnMultiplyFFD, pfnMultiplyFFD2, PFN_MATH_MULTIPLY_FFD{});
    // The transposed products share the pointer types of the plain ones, since only the storage
    // order differs.
    SetPair(pfnMultiplyFFFT, pfnMultiplyFFFT2, PFN_MATH_MULTIPLY_FFF{});
    SetPair(pfnMultiplyDDDT, pfnMultiplyDDDT2, PFN_MATH_MULTIPLY_DDD{});
    SetPair(pfnMultiplyFDDT, pfnMultiplyFDDT2, PFN_MATH_MULTIPLY_FDD{});
    SetPair(pfnMultiplyDFFT, pfnMultiplyDFFT2, PFN_MATH_MULTIPLY_DFF{});
    SetPair(pfnMultiplyDFDT, pfnMultiplyDFDT2, PFN_MATH_MULTIPLY_DFD{});
    SetPair(pfnMultiplyFFDT, pfnMultiplyFFDT2, PFN_MATH_MULTIPLY_FFD{});
    SetPair(pfnTranspose, pfnTranspose2, PFN_MATH_TRANSPOSE{});
    SetPair(pfnConvertTranspose, pfnConvertTranspose2, PFN_MATH_CONVERT_TRANSPOSE{});
    pfnTransformNormal = nullptr;
    pfnTransformPoint = nullptr;
    pfnTransformVec4 = nullptr;
    pfnTransformVec4T = nullptr;
    pfnNormalize = nullptr;
    pfnPow = nullptr;
    pfnExp = nullptr;
    pfnCopyDwords = nullptr;
    pfnCopyVectors = nullptr;
    pfnCopyIfChanged = nullptr;
    pfnSwapIfChanged = nullptr;
}

// ---- call-through functions
uint32_t MathCopyIfChanged(void* dst, const void* src, uint32_t count) {
    // Like the other call-through functions, this makes no null check: the table must have been
    // filled, and not reset since.
    return pfnCopyIfChanged(dst, src, count);
}
uint32_t MathSwapIfChanged(void* a, void* b, uint32_t count) {
    return pfnSwapIfChanged(a, b, count);
}
void MathConvertTranspose(float* result, const double* m) {
    // Where an entry has a twin, the call-through functions use the first of the pair.
    pfnConvertTranspose(result, m);
}
void MathTranspose(float* result, const float* m) {
    pfnTranspose(result, m);
}
void MathInvertFD(float* result, const double* m) {
    pfnInvertFD(result, m);
}
void MathInvertDD(double* result, const double* m) {
    pfnInvertDD(result, m);
}
void MathMultiplyDFD(double* result, const float* a, const double* b) {
    pfnMultiplyDFD(result, a, b);
}
void MathMultiplyDFF(double* result, const float* a, const float* b) {
    pfnMultiplyDFF(result, a, b);
}
void MathMultiplyFFDT(float* result, const float* a, const double* b) {
    pfnMultiplyFFDT(result, a, b);
}
// Row 3 of the matrix is ignored, so translation has no effect, and the result is not rescaled to
// unit length.
void MathTransformNormal(float* result, const float* v, const float* m) {
    pfnTransformNormal(result, v, m);
}
// Adds row 3 as if the point had w = 1; no w is computed and nothing is divided by it.
void MathTransformPoint(float* result, const float* v, const float* m) {
    pfnTransformPoint(result, v, m);
}
// (3, 4, 0) has squared length 25 and becomes (0.6, 0.8, 0). The squared length is rounded to
// float before the zero test, so a tiny vector such as (1e-25, 0, 0) becomes all zeros.
void MathNormalize(float* v) {
    pfnNormalize(v);
}
float* MathPow(float* out, float a, float b) {
    *out = pfnPow(a, b);
    return out;
}
