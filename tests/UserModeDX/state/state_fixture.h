// A stand-in for the render-state fields of a 3D context (the image, its surfaces, the dirty list and the
// packed-constant block), reached through the Context3DState double, and a clean debug output per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/state/context3d_state.h"
#include "UserModeDX/state/reg_state.h"
#include "platform/win32/control.h"

namespace orx_test {

// The double of Context3DState treats the context pointer as the address of this record's first field.
struct StateContextStandIn {
    CONTEXT_3D_STATE state{};
    HW_REG_IMAGE image{};
    HW_REG_SURFACES surfaces{};
    HW_REG_DIRTY_LIST dirtyList{};
    PACKED_CONST_BLOCK constBlock{};

    StateContextStandIn() {
        state.regImage = &image;
        state.regSurfaces = &surfaces;
        state.regDirtyList = &dirtyList;
        state.constBlock = &constBlock;
        state.chipType = 1;
    }
    CONTEXT_3D* context() { return reinterpret_cast<CONTEXT_3D*>(&state); }
};

class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::win32::ResetWin32();
        SetStateMisuseStop(0);
        stand_ = std::make_unique<StateContextStandIn>();
    }
    void TearDown() override {
        SetStateMisuseStop(1);
        plat::win32::ResetWin32();
    }
    StateContextStandIn& s() { return *stand_; }
    CONTEXT_3D* ctx() { return stand_->context(); }
    static std::vector<std::string> Debug() { return plat::win32::DebugStrings(); }

private:
    std::unique_ptr<StateContextStandIn> stand_;
};

} // namespace orx_test
