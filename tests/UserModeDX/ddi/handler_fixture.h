// A device of its own for the transform, light, render-target, clear and shader handlers: a hardware context
// with an engine limits block the test sets, its current 3D context with a recording operations row, the
// fixed-function blocks, a state block that can record, the private heap (leaks fail the test) and the math
// routines the handlers copy with.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/handle_table.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/math_ops.h"
#include "doubles/device_doubles.h"
#include "platform/win32/control.h"
#include "shared/placeholder_calls.h"

namespace orx_test {

inline uintptr_t W(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

struct TargetCall {
    uint32_t index;
    HAL_SURFACE* surface;
    uint32_t isColour;
};

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::win32::ResetWin32();
        ResetDeviceDoubles();
        ResetPlaceholderCalls();
        ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        MATH_CPU_INFO info{};
        ProbeCpuFeatures(&info);
        FillMathOps(&info);
        Active() = this;
        settings.Words[DS_VKTDW_VShaderAlias] = 1;
        settings.Words[DS_VKTDW_PShaderAlias] = 1;
        settings.Words[DS_VKTDW_DeclShaderAlias] = 0;
        hal.Settings = settings.Words;
        hal.EngineLimits = limits;
        hal.Current3D = c.get();
        row.pfnSetRenderTarget = RecordTarget;
        row.pfnValidateDevice = AnswerValidate;
        c->ops = &row;
        for (int32_t& slot : vertex->LightSlots)
            slot = FF_LIGHT_SLOT_UNUSED;
        device.InterfaceVersion = 5;
        device.Hal = &hal;
        device.FfVertexState = vertex.get();
        device.FfPixelState = pixel.get();
        device.CurrentStateBlock = block.get();
    }
    void TearDown() override {
        DestroyDeviceShaders(&device);
        if (vertex->LightArray.Lights)
            FreeTagged(vertex->LightArray.Lights);
        if (block->LightBuffer)
            FreeTagged(block->LightBuffer);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        ResetMathOpsState();
        plat::win32::ResetWin32();
        Active() = nullptr;
    }

    FakeSurface* NewSurface(uint32_t width = 0, uint32_t height = 0) {
        surfaces.push_back(std::make_unique<FakeSurface>());
        FakeSurface* s = surfaces.back().get();
        DevDoubles().surfaces.push_back(s);
        if (width)
            s->attributes[6] = width;
        if (height)
            s->attributes[7] = height;
        return s;
    }
    // Starts recording into the device's block.
    void Record() { device.Recording = 1; }

    static HandlerTest*& Active() {
        static HandlerTest* active = nullptr;
        return active;
    }
    // Slot 58: recorded, and bound as the engine would.
    static uint32_t RecordTarget(HAL_CONTEXT*, uint32_t index, HAL_SURFACE* surface, uint32_t isColour) {
        HandlerTest* t = Active();
        t->targetCalls.push_back({index, surface, isColour});
        if (isColour)
            t->c->renderTargets[index] = surface;
        else
            t->c->depthStencil = surface;
        return 0;
    }
    // Slot 5: records the request's first word and answers the test's flag word.
    static uint32_t AnswerValidate(HAL_CONTEXT*, uint32_t* record) {
        HandlerTest* t = Active();
        t->validateRequests.push_back(record[0]);
        record[1] = t->validateFlags;
        return 0;
    }

    DRIVER_SETTINGS settings{};
    uint32_t limits[HW_ENGINE_LIMIT_WORDS] = {};
    HAL_CONTEXT hal{};
    CONTEXT_3D_OPS row{};
    std::unique_ptr<CONTEXT_3D> c = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<FFVS_STATE> vertex = std::make_unique<FFVS_STATE>();
    std::unique_ptr<FFPS_STATE> pixel = std::make_unique<FFPS_STATE>();
    std::unique_ptr<STATE_BLOCK> block = std::make_unique<STATE_BLOCK>();
    LH_DEVICE device{};
    std::vector<std::unique_ptr<FakeSurface>> surfaces;
    std::vector<TargetCall> targetCalls;
    std::vector<uint32_t> validateRequests;
    uint32_t validateFlags = 0;
};

inline std::vector<float> Matrix(float base) {
    std::vector<float> m(16);
    for (uint32_t i = 0; i < 16; ++i)
        m[i] = base + static_cast<float>(i);
    return m;
}

} // namespace orx_test
