// A 3D context set up as the pixel-program binder leaves it before a generation: the FFPS_RECORD of its
// packed-constant block pointed at a program object (instruction list, phase words 0xA0, 0x80, 0x80, 0x80,
// fetch words, program-complete byte), counters cleared. Guard entries after the instruction list and the
// fetch array hold a pattern, so a test sees any write past them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "UserModeDX/ffpipe/ffps_generator.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/ffps_doubles.h"
#include "support/native_ps_text.h"

namespace orx_test {

// A 32-bit pattern for all four words of each guard record. The fetch array has 16-bit entries and
// uses its own pattern below.
inline constexpr uint32_t kGuard = 0x5A5AA5A5;
inline constexpr uint32_t kGuardRecords = 4;
inline constexpr uint32_t kFetchArray = 40;
inline constexpr uint16_t kFetchGuard = 0xBEEF;

// Everything a generation reads or writes, kept in one heap object. SetUp stores raw pointers from
// one member to another, so the object must stay where it was created for the whole test.
struct FfPsWorld {
    CONTEXT_3D context{};
    HAL_CONTEXT hal{};
    PACKED_CONST_BLOCK block{};
    SHADER_SUPPORT support{};
    uint32_t limits[28] = {};
    NATIVE_PS_INSTR list[FFPS_INSTRUCTION_LIMIT + kGuardRecords]{};
    uint32_t phases[FFPS_PHASES]{};
    uint16_t fetch[kFetchArray + 2]{};
    // Starts as neither 0 nor 1, so a test can tell a byte that was never written from one set to
    // either value. Bind does not restore it.
    uint8_t complete = 0x55;
    HAL_SURFACE textures[FFPS_STAGES]{};
};

class FfPsTest : public ::testing::Test {
public:
    void SetUp() override {
        // The doubles are shared state outside the fixture, so they are reset here as well as in
        // TearDown, and no answer or logged call passes from one test to the next.
        FfDoubles() = FfPsDoubles{};
        w = std::make_unique<FfPsWorld>();
        c = &w->context;
        c->owner = &w->hal;
        c->shaderSupport = &w->support;
        c->ffpsRecord = FfpsRecordOf(&w->block);
        c->componentMap = 0x76543210;
        c->caps0 = FFPS_STAGES;
        c->chipType = 1;
        SetBanks(0, 1, 2);
        // The hardware context must name this context as its current one, because the generator's
        // routines do nothing for a context that is not being run.
        w->hal.Current3D = c;
        w->hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        w->limits[HW_LIMIT_PS_TEMPORARIES] = 32;
        w->hal.EngineLimits = w->limits;
        for (uint32_t k = FFPS_INSTRUCTION_LIMIT; k < FFPS_INSTRUCTION_LIMIT + kGuardRecords; ++k)
            w->list[k] = NATIVE_PS_INSTR{kGuard, kGuard, kGuard, kGuard};
        w->fetch[kFetchArray] = kFetchGuard;
        w->fetch[kFetchArray + 1] = kFetchGuard;
        Bind(kFetchArray);
    }
    void TearDown() override { FfDoubles() = FfPsDoubles{}; }

    // What the binder does before a generation.
    void Bind(uint32_t fetchCapacity) {
        // Rewinds the counters without erasing the list, so At(k) past Count() may still show a
        // record of an earlier generation. limitHit is not reset here either; tests that repeat a
        // call after a failure clear it themselves.
        FFPS_GENERATION& g = G();
        g.instructions = w->list;
        g.instructionCount = 0;
        g.phaseWords = w->phases;
        w->phases[0] = FFPS_PHASE_USED;
        for (uint32_t k = 1; k < FFPS_PHASES; ++k)
            w->phases[k] = FFPS_PHASE_UNUSED;
        g.phaseIndex = 0;
        g.fetchWords = w->fetch;
        g.fetchCapacity = fetchCapacity;
        g.programComplete = &w->complete;
        g.binderByte0 = 0;
        g.carriedMoveCount = 0;
        g.binderHalf0 = 0;
        std::memset(g.binderWords, 0, sizeof g.binderWords);
    }
    // Maps operand classes 0 to 2 to native register banks; the fourth entry stays 0.
    void SetBanks(uint32_t b0, uint32_t b1, uint32_t b2) {
        c->nativeRegisters[0] = b0;
        c->nativeRegisters[1] = b1;
        c->nativeRegisters[2] = b2;
        c->nativeRegisters[3] = 0;
    }
    FFPS_RECORD* R() { return c->ffpsRecord; }
    FFPS_GENERATION& G() { return c->ffpsRecord->generation; }
    // Replaces the whole flags word, with the stage count in its low bits, so flags set earlier
    // are lost unless passed again.
    void Stages(uint32_t count, uint32_t flags = 0) { R()->pixelFlags = count | flags; }
    uint32_t& Control(uint32_t stage) { return R()->stageDescriptors[stage][0]; }
    uint32_t& Colour(uint32_t stage) { return R()->stageDescriptors[stage][1]; }
    // Adds the texture flag to the control word with |=, so a test that assigns Control(stage) as
    // a whole must do so before this call or it erases the flag.
    void Texture(uint32_t stage, uint32_t format) {
        w->textures[stage].Format = format;
        c->stages[stage].texture = &w->textures[stage];
        c->stages[stage].hasTexture = 1;
        Control(stage) |= FFPS_CONTROL_TEXTURE;
    }
    uint32_t Count() { return G().instructionCount; }
    const NATIVE_PS_INSTR& At(uint32_t k) { return w->list[k]; }
    std::string Text(const NATIVE_PS_INSTR& instr) {
        const uint32_t words[4] = {instr.Word0, instr.Word1, instr.Word2, instr.Word3};
        return NativePsText(std::span<const uint32_t, 4>(words, 4));
    }
    // Checks the records after the instruction limit and the two entries after the fetch array. It
    // catches overruns of these two arrays only, and only where the stray value differs from the
    // pattern.
    bool GuardsIntact() {
        for (uint32_t k = FFPS_INSTRUCTION_LIMIT; k < FFPS_INSTRUCTION_LIMIT + kGuardRecords; ++k) {
            const NATIVE_PS_INSTR& g = w->list[k];
            if (g.Word0 != kGuard || g.Word1 != kGuard || g.Word2 != kGuard || g.Word3 != kGuard)
                return false;
        }
        return w->fetch[kFetchArray] == kFetchGuard && w->fetch[kFetchArray + 1] == kFetchGuard;
    }

    std::unique_ptr<FfPsWorld> w;
    CONTEXT_3D* c = nullptr;
};

// Also demands that the fourth word be zero, which the callers do not pass.
inline ::testing::AssertionResult WordsAre(const NATIVE_PS_INSTR& instr, uint32_t w0, uint32_t w1, uint32_t w2) {
    if (instr.Word0 == w0 && instr.Word1 == w1 && instr.Word2 == w2 && instr.Word3 == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << "words 0x" << instr.Word0 << " 0x" << instr.Word1 << " 0x"
                                         << instr.Word2 << " 0x" << instr.Word3 << ", expected 0x" << w0 << " 0x" << w1
                                         << " 0x" << w2 << " 0";
}

} // namespace orx_test
