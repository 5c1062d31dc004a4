// A 3D context for the pixel link's constants, epilogue and register assignment: its packed-constant block
// with the fixed-function record, a register dirty list, the draw state, a pixel-shader table with an
// application shader (handle 1) and a driver shader (handle -1), a render target and a variant whose
// epilogue buffer the test owns.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "tests/UserModeDX/shader/ps_program_mode.h"
#include "tests/support/native_ps_text.h"

namespace orx_test {

class PixelLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.assign(DRIVER_SETTINGS_WORDS, 0);
        hal_ = std::make_unique<HAL_CONTEXT>();
        c_ = std::make_unique<CONTEXT_3D>();
        block_ = std::make_unique<PACKED_CONST_BLOCK>();
        list_ = std::make_unique<HW_REG_DIRTY_LIST>();
        support_ = std::make_unique<SHADER_SUPPORT>();
        app_ = std::make_unique<PS_COMPILE_STATE>();
        drv_ = std::make_unique<PS_COMPILE_STATE>();
        second_ = std::make_unique<PS_COMPILE_STATE>();
        target_ = std::make_unique<HAL_SURFACE>();
        v_ = std::make_unique<PS_VARIANT>();
        hal_->Settings = settings_.data();
        hal_->Current3D = c_.get();
        c_->owner = hal_.get();
        c_->state.constBlock = block_.get();
        c_->state.regDirtyList = list_.get();
        c_->shaderSupport = support_.get();
        c_->engineDrawState = support_.get();
        c_->nativeRegisters[0] = 0, c_->nativeRegisters[1] = 1, c_->nativeRegisters[2] = 2;
        c_->psTable = &entries_[2];
        c_->psPositiveCount = 2;
        c_->psNegativeCount = 2;
        entries_[3].compileState = app_.get();
        entries_[3].inUse = 1;
        entries_[1].compileState = drv_.get();
        entries_[1].inUse = 1;
        app_->Handle = 1;
        app_->VersionToken = 0xFFFF0200;
        drv_->Handle = -1;
        drv_->VersionToken = 0xFFFF0200;
        c_->currentPixelShader = 1;
        c_->renderStates[D3DRS_COLORWRITEENABLE] = 0xF;
        target_->Format = kArgb;
        c_->renderTargets[0] = target_.get();
        v_->EpilogueBuffer = epilogue_.data();
    }

    FFPS_RECORD* Ff() { return FfpsRecordOf(block_.get()); }

    // The variant takes the constant map of a compile state, as its first load does.
    void TakeMap(const PS_COMPILE_STATE& q) {
        v_->HalfSlotCount = q.ConstLayout.HalfSlotCount;
        v_->ConstHalves = q.ConstLayout.Halves;
        v_->ConstLayout = q.ConstLayout.AllocMask;
    }
    // The format word of every slot of the variant's image, for the program-mode interpreter.
    void SlotFormats(psp::Machine* m) {
        m->ConstImage = v_->ConstImage;
        m->ConstImageBytes = sizeof v_->ConstImage;
        for (uint32_t s = 0; s < 64 && 2 * s < PS_HALF_SLOTS; ++s)
            m->SlotFormat[s] = v_->ConstHalves.Format[2 * s];
    }
    std::vector<std::string> EpilogueText() {
        std::vector<std::string> out;
        for (uint32_t k = 0; k < v_->EpilogueCount; ++k) {
            const uint32_t w[4] = {epilogue_[k].Word0, epilogue_[k].Word1, epilogue_[k].Word2, epilogue_[k].Word3};
            out.push_back(NativePsText(std::span<const uint32_t, 4>(w, 4)));
        }
        return out;
    }

    static constexpr uint32_t kArgb = SURFACE_FORMAT_A8R8G8B8; // a plain colour target

    std::vector<uint32_t> settings_;
    std::unique_ptr<HAL_CONTEXT> hal_;
    std::unique_ptr<CONTEXT_3D> c_;
    std::unique_ptr<PACKED_CONST_BLOCK> block_;
    std::unique_ptr<HW_REG_DIRTY_LIST> list_;
    std::unique_ptr<SHADER_SUPPORT> support_;
    std::unique_ptr<PS_COMPILE_STATE> app_, drv_, second_;
    std::unique_ptr<HAL_SURFACE> target_;
    std::unique_ptr<PS_VARIANT> v_;
    std::array<PS_OBJECT_ENTRY, 4> entries_{};
    std::array<NATIVE_PS_INSTR, PS_EPILOGUE_INSTRS> epilogue_{};
};

inline std::string PsText(const NATIVE_PS_INSTR& in) {
    const uint32_t w[4] = {in.Word0, in.Word1, in.Word2, in.Word3};
    return NativePsText(std::span<const uint32_t, 4>(w, 4));
}

} // namespace orx_test
