// Fixture of the math-table tests: a clean platform and private heap, a fresh process-wide math state,
// the real processor unless a test installs a CPUID profile, and a known floating-point environment (x87
// control word 0x037F, MXCSR 0x1F80) that is restored after each test.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/math_ops.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"
#include "platform/win32/cpuid.h"

namespace orx_test {

inline uint16_t ReadX87ControlWord() {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

inline void SetX87ControlWord(uint16_t cw) {
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

inline uint32_t ReadMxcsr() {
    return _mm_getcsr();
}

inline void SetMxcsr(uint32_t value) {
    _mm_setcsr(value);
}

// MXCSR without its sticky exception flags: the modes and masks a routine must leave alone.
inline uint32_t MxcsrControl() {
    return ReadMxcsr() & ~0x3Fu;
}

inline constexpr uint16_t kDefaultX87ControlWord = 0x037F; // all masked, 64-bit precision, nearest
inline constexpr uint32_t kDefaultMxcsr = 0x1F80;          // all masked, nearest, no flush to zero
inline constexpr uint32_t kFlushMxcsr = 0x9F80;            // the same with flush-to-zero

inline uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}
inline uint64_t Bits(double d) {
    return std::bit_cast<uint64_t>(d);
}
inline float FloatFromBits(uint32_t b) {
    return std::bit_cast<float>(b);
}

class MathTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCw_ = ReadX87ControlWord();
        savedMxcsr_ = ReadMxcsr();
        SetX87ControlWord(kDefaultX87ControlWord);
        SetMxcsr(kDefaultMxcsr);
        plat::reg::Reset();
        plat::win32::ResetWin32();
        plat::win32::ResetCpuid();
        ResetDriverProcessState();
        ResetMathOpsState();
        ASSERT_NE(CreatePrivateHeap(), 0u);
    }

    void TearDown() override {
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u) << "a math record was left allocated";
        ResetMathOpsState();
        ResetDriverProcessState();
        plat::win32::ResetCpuid();
        plat::win32::ResetWin32();
        plat::reg::Reset();
        SetX87ControlWord(savedCw_);
        SetMxcsr(savedMxcsr_);
    }

    // A processor with CPUID whose leaf 1 reports the given EDX bits.
    static plat::win32::CpuidProfile ProfileWithLeaf1Edx(uint32_t edx) {
        plat::win32::CpuidProfile p;
        p.leaves[0] = {1, 0, 0, 0};
        p.leaves[1] = {0, 0, 0, edx};
        return p;
    }

    // Fills the table as a first acquire would on a processor with these feature flags.
    static void FillWithFlags(uint32_t flags) {
        MATH_CPU_INFO info{1, flags};
        FillMathOps(&info);
    }

private:
    uint16_t savedCw_ = 0;
    uint32_t savedMxcsr_ = 0;
};

} // namespace orx_test
