// The GPU mask of the current 3D context: the GPUs the following packets go to.
#include "UserModeDX/hal/context3d.h"
#include "UserModeDX/hal/hal_results.h"
#include "UserModeDX/hal/hw_adapter.h"

uint32_t SetGpuMask(HAL_CONTEXT* hal, uint32_t mask) {
    if (hal && hal->HwAdapter && hal->HwAdapter->GpuCount > 1 && hal->Current3D)
        hal->Current3D->gpuMask = mask;
    return HAL_OK;
}
