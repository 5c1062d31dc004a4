// A hardware context on an adapter of one GPU (revision 5) whose largest texture is the given size: what the
// geometry of a resampled render target and its companion reads of the hardware.
#pragma once

#include <memory>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace orx_test {

struct ResampleDevice {
    explicit ResampleDevice(uint32_t maxTexture) : gpu(new HW_GPU_INFO[1]()) {
        limits[HW_LIMIT_MAX_TEXTURE_SIZE] = maxTexture;
        hal.EngineLimits = limits;
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 1;
        hal.HwAdapter = &hw;
        gpu[0].Head.Revision = 5;
    }
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    HW_ADAPTER hw{};
    HAL_CONTEXT hal{};
};

} // namespace orx_test
