// A hand-built hardware context for the tests of the adapter object and application detection: zero-filled,
// kind 4, runtime submission, view 0, the context marker, adapter information from the builder, an owner
// slot holding the context and a 28-word engine limits block. Doubles, CPUID and the module name start from
// their defaults.
#pragma once

#include <cstring>

#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "doubles/hal_doubles.h"
#include "hal_fixture.h"
#include "platform/registry/registry.h"
#include "platform/win32/cpuid.h"
#include "platform/win32/module.h"
#include "support/adapter_info_builder.h"

namespace orx_test {

// A DWORD value under the display device's key, where the settings reading finds it.
inline void SetSetting(const char* name, uint32_t value) {
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, name, value);
}

class HwTest : public HalTest {
protected:
    void SetUp() override {
        HalTest::SetUp();
        ResetDoubles();
        plat::win32::ResetCpuid();
        MakeContext(AdapterInfoBuilder().Build());
    }
    void TearDown() override {
        if (context.HwAdapter)
            DestroyHwAdapter(&context, &context.HwAdapter);
        plat::win32::ResetCpuid();
        HalTest::TearDown();
    }

    void MakeContext(const UMD_ADAPTER_INFO& adapterInfo, uint32_t kind = HAL_CONTEXT_KIND_DEVICE) {
        info = adapterInfo;
        std::memset(&context, 0, sizeof context);
        std::memset(limits, 0, sizeof limits);
        context.Kind = kind;
        context.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
        context.ViewIndex = 0;
        context.Marker = HAL_CONTEXT_MARKER;
        context.AdapterInfo = &info;
        owner = &context;
        context.OwnerSlot = &owner;
        context.EngineLimits = limits;
    }

    // Creates the adapter into the context's own field and expects success.
    void Create() { ASSERT_EQ(CreateHwAdapter(&context, &context.HwAdapter), HAL_OK); }

    HW_GPU_INFO& Gpu() { return context.HwAdapter->GpuInfo[0]; }

    UMD_ADAPTER_INFO info{};
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    HAL_CONTEXT context{};
    HAL_CONTEXT* owner = nullptr;
};

} // namespace orx_test
