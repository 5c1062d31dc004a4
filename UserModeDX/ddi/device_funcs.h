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

// The LH_ functions that repack the runtime's arguments into the handlers' forms and forward them.
HRESULT LH_SetRenderState(LH_DEVICE* device, const D3DDDIARG_RENDERSTATE* arguments);
HRESULT LH_UpdateWInfo(LH_DEVICE* device, const D3DDDIARG_WINFO* arguments);
HRESULT LH_ValidateDevice(LH_DEVICE* device, D3DDDIARG_VALIDATETEXTURESTAGESTATE* arguments);
HRESULT LH_SetTextureStageState(LH_DEVICE* device, const D3DDDIARG_TEXTURESTAGESTATE* arguments);
HRESULT LH_SetTexture(LH_DEVICE* device, uint32_t stage, D3DDDI_HANDLE hTexture);
HRESULT LH_SetPixelShader(LH_DEVICE* device, D3DDDI_HANDLE shader);
HRESULT LH_SetPixelShaderConst(LH_DEVICE* device, const D3DDDIARG_SETPIXELSHADERCONST* arguments, const float* data);
HRESULT LH_SetStreamSourceUm(LH_DEVICE* device, const D3DDDIARG_SETSTREAMSOURCEUM* arguments, const void* buffer);
// A null index buffer changes nothing.
HRESULT LH_SetIndices(LH_DEVICE* device, const D3DDDIARG_SETINDICES* arguments);
HRESULT LH_SetIndicesUm(LH_DEVICE* device, uint32_t indexSize, const void* buffer);
// After the fixed-function make-current step: true when the draw is not to be drawn, with the answer for it. A
// fixed-function program that could not be built is an out-of-memory failure of the draw; a matrix holding a NaN
// under the application's patch skips the draw on purpose, which answers success.
bool FixedFunctionDrawSkipped(const LH_DEVICE* device, HRESULT* answer);
// The draws answer 0 whatever the draw module reports.
HRESULT LH_DrawPrimitive(LH_DEVICE* device, const D3DDDIARG_DRAWPRIMITIVE* arguments, const uint32_t* flags);
HRESULT LH_DrawIndexedPrimitive(LH_DEVICE* device, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* arguments);
HRESULT LH_DrawPrimitive2(LH_DEVICE* device, const D3DDDIARG_DRAWPRIMITIVE2* arguments);
// Binds the application's indices (index size in bytes) and draws with byte offsets.
HRESULT LH_DrawIndexedPrimitive2(LH_DEVICE* device, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2* arguments,
                                 uint32_t indicesSize, const void* indexBuffer, const uint32_t* flags);
HRESULT LH_Clear(LH_DEVICE* device, const D3DDDIARG_CLEAR* arguments, uint32_t rectCount, const RECT* rects);
HRESULT LH_SetVertexShaderConst(LH_DEVICE* device, const D3DDDIARG_SETVERTEXSHADERCONST* arguments, const void* data);
HRESULT LH_SetVertexShaderConstI(LH_DEVICE* device, const D3DDDIARG_SETVERTEXSHADERCONSTI* arguments,
                                 const int32_t* data);
HRESULT LH_SetVertexShaderConstB(LH_DEVICE* device, const D3DDDIARG_SETVERTEXSHADERCONSTB* arguments,
                                 const int32_t* data);
HRESULT LH_SetPixelShaderConstI(LH_DEVICE* device, const D3DDDIARG_SETPIXELSHADERCONSTI* arguments,
                                const int32_t* data);
HRESULT LH_SetPixelShaderConstB(LH_DEVICE* device, const D3DDDIARG_SETPIXELSHADERCONSTB* arguments,
                                const int32_t* data);
// A null vertex buffer changes nothing.
HRESULT LH_SetStreamSource(LH_DEVICE* device, const D3DDDIARG_SETSTREAMSOURCE* arguments);
// A vertex stream's frequency word (stream below 16): kept in the shadow state block (0 there stands for the
// default, 1) and, while a block records, recorded into it with its mask bit. Draws read no divider (there is no
// instancing in the fetch). S_OK; E_INVALIDARG for a stream past 15, changing nothing.
HRESULT LH_SetStreamSourceFreq(LH_DEVICE* device, uint32_t stream, uint32_t divider);
// E_INVALIDARG for a sub-resource without surface.
HRESULT LH_ColorFill(LH_DEVICE* device, const D3DDDIARG_COLORFILL* arguments);
HRESULT LH_DepthFill(LH_DEVICE* device, const D3DDDIARG_DEPTHFILL* arguments);
HRESULT LH_MultiplyTransform(LH_DEVICE* device, const D3DDDIARG_MULTIPLYTRANSFORM* arguments);
// A null depth buffer unbinds it.
HRESULT LH_SetDepthStencil(LH_DEVICE* device, const D3DDDIARG_SETDEPTHSTENCIL* arguments);

// Clears the hardware context's last error, submits the pending command buffer and answers the last error.
HRESULT LH_Flush(LH_DEVICE* device);
HRESULT LH_SetPriority(LH_DEVICE* device, const D3DDDIARG_SETPRIORITY* arguments);
// The light at the record's index becomes a default light (a directional white one), the light array growing
// to it; the device function reports S_OK whatever the handler answers.
HRESULT LH_CreateLight(LH_DEVICE* device, const D3DDDIARG_CREATELIGHT* arguments);
// A texture-to-texture copy of the source rectangle to the destination point (TexBltHandler's answer).
HRESULT LH_TexBlt(LH_DEVICE* device, const D3DDDIARG_TEXBLT* arguments);
// Binds (or, with handle 0, removes) the texture's palette: S_OK, E_INVALIDARG, E_OUTOFMEMORY; the device
// function reports S_OK.
HRESULT LH_SetPalette(LH_DEVICE* device, const D3DDDIARG_SETPALETTE* arguments);
// 0 with no lights or after destroying; 1 for an index beyond the lights or an enabled light (kept).
HRESULT LH_DestroyLight(LH_DEVICE* device, const D3DDDIARG_DESTROYLIGHT* arguments);
// The fixed-function vertex state's entries: the matrix, the viewport, the material, and a light's data or its
// enable (the handlers' answers; 1 for a light when the light array cannot grow).
HRESULT LH_SetTransform(LH_DEVICE* device, const D3DDDIARG_SETTRANSFORM* arguments);
HRESULT LH_SetViewport(LH_DEVICE* device, const D3DDDIARG_VIEWPORTINFO* arguments);
HRESULT LH_SetMaterial(LH_DEVICE* device, const D3DDDIARG_SETMATERIAL* arguments);
HRESULT LH_SetLight(LH_DEVICE* device, const D3DDDIARG_SETLIGHT* arguments, const D3DDDI_LIGHT* light);
// E_INVALIDARG for a null handle, an index beyond the resource's surfaces or a sub-resource without surface.
HRESULT LH_SetRenderTarget(LH_DEVICE* device, const D3DDDIARG_SETRENDERTARGET* arguments);
HRESULT LH_GenerateMipSubLevels(LH_DEVICE* device, const D3DDDIARG_GENERATEMIPSUBLEVELS* arguments);
HRESULT LH_StateSet(LH_DEVICE* device, D3DHAL_DP2STATESET* arguments);
