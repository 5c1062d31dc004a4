// The allocation handle of a surface, read by the command-buffer manager for its allocation list. Apart from the
// other field accessors so that a program standing in for those does not pull this one in with them.
#include "UserModeDX/surface/hal_surface.h"

uint32_t HalSurfaceAllocationHandle(const HAL_SURFACE* surface) {
    return surface ? surface->AllocationHandle : 0;
}
