// The device-function table the runtime receives at device creation, the thin Ddi entries behind its 99
// slots, and the LH_ functions with a body of their own.
#pragma once

#include <cstdint>

#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/placeholder.h"
#include "platform/runtime/d3dddi_devicefuncs.h"

// What a device function answers: PLACEHOLDER_HRESULT (E_NOTIMPL) when a placeholder ran during it, else its
// own result.
inline HRESULT DdiSlotResult(HRESULT result) {
    return TakePlaceholderMark() ? PLACEHOLDER_HRESULT : result;
}

// The static table (slots 96 to 98 null), copied whole into the runtime's pDeviceFuncs.
const D3DDDI_DEVICEFUNCS& DeviceFunctionTable();

// Clears the hardware context's last error, submits the pending command buffer and answers the last error.
HRESULT LH_Flush(LH_DEVICE* device);
HRESULT LH_SetPriority(LH_DEVICE* device, const D3DDDIARG_SETPRIORITY* arguments);
// 0 with no lights or after destroying; 1 for an index beyond the lights or an enabled light (kept).
HRESULT LH_DestroyLight(LH_DEVICE* device, const D3DDDIARG_DESTROYLIGHT* arguments);
// E_INVALIDARG for a null handle, an index beyond the resource's surfaces or a sub-resource without surface.
HRESULT LH_SetRenderTarget(LH_DEVICE* device, const D3DDDIARG_SETRENDERTARGET* arguments);
HRESULT LH_GenerateMipSubLevels(LH_DEVICE* device, const D3DDDIARG_GENERATEMIPSUBLEVELS* arguments);
HRESULT LH_StateSet(LH_DEVICE* device, D3DHAL_DP2STATESET* arguments);
