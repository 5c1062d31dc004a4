// A 3D context for the output-merger and rasteriser handlers: a real CONTEXT_3D with its register image,
// dirty list, packed-constant block and draw state, a hardware context for the game-patch words and the
// application, and surfaces for render target 0 and the depth buffer. Registers start from a background
// pattern so that a test sees every bit a handler changes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/state/ffps_record.h"
#include "UserModeDX/state/reg_state.h"
#include "UserModeDX/state/rs_output.h"
#include "UserModeDX/surface/hal_surface.h"
#include "doubles/state_doubles.h"
#include "platform/win32/control.h"

namespace orx_test {

inline constexpr uint32_t kBackground = 0xA5C3E10F; // every nibble differs from its neighbours

struct RsWorld {
    CONTEXT_3D context{};
    HW_REG_IMAGE image{};
    HW_REG_DIRTY_LIST dirty{};
    PACKED_CONST_BLOCK block{};
    SHADER_SUPPORT support{};
    HAL_CONTEXT hal{};
    HW_ADAPTER adapter{};
    uint32_t feature = 0;
    HAL_SURFACE target{};
    HAL_SURFACE depth{};
};

class RsTest : public ::testing::Test {
public:
    void SetUp() override {
        plat::win32::ResetWin32();
        SetStateMisuseStop(0);
        w = std::make_unique<RsWorld>();
        c = &w->context;
        c->state.regImage = &w->image;
        c->state.regDirtyList = &w->dirty;
        c->state.constBlock = &w->block;
        c->state.chipType = 1;
        c->chipType = 1;
        c->owner = &w->hal;
        c->shaderSupport = &w->support;
        c->lineWidth = 1.0f;
        c->deviceLevel = 9;
        w->hal.Current3D = c;
        w->hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        w->hal.HwAdapter = &w->adapter;
        w->adapter.FeatureWord = &w->feature;
        for (uint32_t& word : w->image.words)
            word = kBackground;
        Doubles() = StateDoubles{};
        Doubles().realContexts.push_back(c);
    }
    void TearDown() override {
        Doubles() = StateDoubles{};
        SetStateMisuseStop(1);
        plat::win32::ResetWin32();
    }

    uint32_t& Reg(uint32_t address) { return w->image.words[FindImageIndex(address)]; }
    void Rs(uint32_t n, uint32_t v) { c->renderStates[n] = v; }
    void RsF(uint32_t n, float f) { std::memcpy(&c->renderStates[n], &f, sizeof f); }
    FFPS_RECORD* Ffps() { return FfpsRecordOf(&w->block); }
    float* Constant(uint32_t n) { return w->block.vertex.constants[n]; }
    bool Marked(uint32_t id) const {
        for (uint32_t m : Doubles().marks)
            if (m == id)
                return true;
        return false;
    }
    bool BlockDirty(uint32_t block) const { return w->dirty.entries[block].dirty != 0; }
    void ClearMarks() {
        Doubles().marks.clear();
        w->dirty = HW_REG_DIRTY_LIST{};
    }
    void SetTarget(uint32_t format) {
        w->target.Format = format;
        c->renderTargets[0] = &w->target;
    }
    void SetDepth(uint32_t format, uint32_t pool = 2, uint32_t kind = 0) {
        w->depth.Format = format;
        w->depth.Pool = pool;
        w->depth.KindFlags = kind;
        c->depthStencil = &w->depth;
    }
    void Patch(uint32_t half, uint32_t bits) { w->hal.GamePatch[half] = bits; }
    void Application(uint32_t id) {
        w->hal.ApplicationId = id;
        w->hal.GamePatch[GAME_PATCH_2_HIGH] |= GAME_PATCH_2H_APP_CASES;
    }

    std::unique_ptr<RsWorld> w;
    CONTEXT_3D* c = nullptr;
};

// The bits of a register inside mask equal expected, and no bit outside it changed from the background.
inline ::testing::AssertionResult FieldIs(uint32_t value, uint32_t mask, uint32_t expected) {
    if ((value & mask) != (expected & mask))
        return ::testing::AssertionFailure()
               << std::hex << "field 0x" << (value & mask) << " expected 0x" << (expected & mask);
    if ((value & ~mask) != (kBackground & ~mask))
        return ::testing::AssertionFailure() << std::hex << "bits outside 0x" << mask << " changed: 0x" << value;
    return ::testing::AssertionSuccess();
}

} // namespace orx_test
