// Marking a surface written: the surface's own bit, and the bindings of the current 3D context that read it.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/hal_surface.h"

uint32_t MarkSurfaceContentChanged(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!surface)
        return HAL_NOTHING_TO_DO;
    surface->Bits |= SURFACE_BITS_CONTENT_CHANGED;
    CONTEXT_3D* context = hal ? hal->Current3D : nullptr;
    if (!context)
        return HAL_OK;

    if ((surface->KindFlags & SURFACE_KIND_BUFFER) && !(surface->Flags2 & SURFACE_FLAG2_UNTRACKED_BUFFER))
        SurfaceContextCalls().MarkStreamBindings(context, surface);
    if (surface->KindFlags & SURFACE_KIND_TEXTURE)
        SurfaceContextCalls().MarkTextureBindings(context, surface);
    return HAL_OK;
}
