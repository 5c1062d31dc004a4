// The geometric device state that is not a render state: viewport, depth range, W range, scissor rectangle
// and the six user clip planes. While a state block records, the argument only goes into that block with its
// geometry flag; otherwise it is stored in the current 3D context and its render-state id is marked.
#include <cstring>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

CONTEXT_3D* GeometryHandlersContext3DOf(const LH_DEVICE* device) {
    return device && device->Hal ? device->Hal->Current3D : nullptr;
}

// The block being recorded, or null when the device applies its state (or records without a block).
STATE_BLOCK* RecordingBlock(const LH_DEVICE* device) {
    return device->Recording ? device->CurrentStateBlock : nullptr;
}

} // namespace

HRESULT SetViewportHandler(LH_DEVICE* device, const D3DDDIARG_VIEWPORTINFO* arguments) {
    const uint32_t words[4] = {arguments->X, arguments->Y, arguments->Width, arguments->Height};
    if (device->Recording) {
        if (STATE_BLOCK* block = RecordingBlock(device)) {
            std::memcpy(block->Viewport, words, sizeof words);
            block->StateFlags |= STATE_BLOCK_FLAG_VIEWPORT;
        }
        return S_OK;
    }
    CONTEXT_3D* c = GeometryHandlersContext3DOf(device);
    if (!c)
        return S_OK;
    CONTEXT3D_VIEWPORT& viewport = c->viewport;
    if (viewport.x == words[0] && viewport.y == words[1] && viewport.width == words[2] && viewport.height == words[3])
        return S_OK;
    viewport.x = words[0];
    viewport.y = words[1];
    viewport.width = words[2];
    viewport.height = words[3];
    MarkStateDirty(c, RSID_VIEWPORT);
    c->viewportChange |= CONTEXT3D_VIEWPORT_CHANGED;
    if (device->FfVertexState)
        device->FfVertexState->ConstantChanges[0] |= FFVS_CONST_POINT_SIZE;
    return S_OK;
}

HRESULT SetZRangeHandler(LH_DEVICE* device, const D3DDDIARG_ZRANGE* arguments) {
    if (device->Recording) {
        if (STATE_BLOCK* block = RecordingBlock(device)) {
            block->DepthRange[0] = arguments->MinZ;
            block->DepthRange[1] = arguments->MaxZ;
            block->StateFlags |= STATE_BLOCK_FLAG_DEPTH_RANGE;
        }
        return S_OK;
    }
    CONTEXT_3D* c = GeometryHandlersContext3DOf(device);
    if (!c)
        return S_OK;
    // Compared as floats: -0.0 equals +0.0, and a NaN never equals anything.
    if (c->viewport.minZ == arguments->MinZ && c->viewport.maxZ == arguments->MaxZ)
        return S_OK;
    c->viewport.minZ = arguments->MinZ;
    c->viewport.maxZ = arguments->MaxZ;
    MarkStateDirty(c, RSID_VIEWPORT);
    c->viewportChange |= CONTEXT3D_VIEWPORT_CHANGED;
    return S_OK;
}

HRESULT SetWInfoHandler(LH_DEVICE* device, const D3DDDIARG_WINFO* arguments) {
    if (device->Recording) {
        if (STATE_BLOCK* block = RecordingBlock(device)) {
            block->WRange[0] = arguments->WNear;
            block->WRange[1] = arguments->WFar;
            block->StateFlags |= STATE_BLOCK_FLAG_W_RANGE;
        }
        return S_OK;
    }
    CONTEXT_3D* c = GeometryHandlersContext3DOf(device);
    if (!c || (c->wNear == arguments->WNear && c->wFar == arguments->WFar))
        return S_OK;
    c->wNear = arguments->WNear;
    c->wFar = arguments->WFar;
    MarkStateDirty(c, RSID_W_RANGE);
    return S_OK;
}

HRESULT SetScissorRectHandler(LH_DEVICE* device, const RECT* rect) {
    if (device->Recording) {
        if (STATE_BLOCK* block = RecordingBlock(device)) {
            block->Scissor[0] = rect->left;
            block->Scissor[1] = rect->top;
            block->Scissor[2] = rect->right;
            block->Scissor[3] = rect->bottom;
            block->StateFlags |= STATE_BLOCK_FLAG_SCISSOR;
        }
        return S_OK;
    }
    CONTEXT_3D* c = GeometryHandlersContext3DOf(device);
    if (!c)
        return S_OK;
    // Stored and marked every time, without a comparison.
    c->scissor = {rect->left, rect->top, rect->right, rect->bottom};
    MarkStateDirty(c, RSID_SCISSOR_RECT);
    return S_OK;
}

HRESULT SetClipPlaneHandler(LH_DEVICE* device, const D3DDDIARG_SETCLIPPLANE* arguments) {
    const uint32_t index = arguments->Index;
    if (index >= CONTEXT3D_CLIP_PLANES)
        return S_OK;
    const uint32_t bit = 1u << index;
    if (device->Recording) {
        if (STATE_BLOCK* block = RecordingBlock(device)) {
            STATE_BLOCK_CLIP_PLANE& entry = block->ClipPlanes[index];
            entry.Index = index;
            std::memcpy(entry.Plane, arguments->Plane, sizeof entry.Plane);
            block->ClipPlaneMask |= bit;
            block->StateFlags |= STATE_BLOCK_FLAG_CLIP_PLANES;
        }
        return S_OK;
    }
    CONTEXT_3D* c = GeometryHandlersContext3DOf(device);
    if (!c)
        return S_OK;
    std::memcpy(c->clipPlanes[index], arguments->Plane, sizeof c->clipPlanes[index]);
    c->clipPlaneMasks[0] |= bit;
    c->clipPlaneMasks[1] |= bit;
    MarkStateDirty(c, RSID_CLIPPLANES);
    return S_OK;
}
