// The handlers behind the device functions, in the argument forms the LH_ layer repacks the runtime's records
// into, and the other services the device layer calls. Handlers that later modules build are placeholders
// in the pending.cpp of the folder that provides them until then.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "platform/runtime/d3dddi_adapter.h"
#include "platform/runtime/d3dddi_devicefuncs.h"

struct LH_DEVICE;
struct HAL_SURFACE;
struct CONTEXT_3D;

// ---- repacked argument forms
struct LH_STATE_ENTRY { // one render state
    uint32_t State;
    uint32_t Value;
};
struct LH_STAGE_STATE_ENTRY { // one texture-stage state; state 0 carries the stage's surface
    uint32_t Stage;
    uint32_t State;
    uintptr_t Value;
};
struct LH_SHADER_CONST_ARGS {
    uint32_t Register;
    uint32_t Count;
    const void* Data;
};
inline constexpr uint32_t LH_USER_BUFFER_LIMIT = 0x7FFFFFFF;
struct LH_STREAM_SOURCE_UM_ARGS {
    uint32_t Stream;
    uint32_t Stride;
    const void* UserBuffer;
    uint32_t SizeLimit; // bytes the buffer may be read; LH_USER_BUFFER_LIMIT from the device function
};
struct LH_STREAM_SOURCE_ARGS {
    uint32_t Stream;
    HAL_SURFACE* Surface;
    uint32_t Offset;
    uint32_t Stride;
};
struct LH_INDICES_ARGS {
    HAL_SURFACE* Surface;
    uint32_t Stride;
};
struct LH_INDICES_UM_ARGS {
    uint32_t IndexSize;
    const void* UserBuffer;
};
inline constexpr uint32_t LH_NO_FLAG_WORD = 0xFFFFFFFFu; // the edge-flag word of a draw without flag buffer
struct LH_CLEAR_ARGS {
    uint32_t Flags;
    uint32_t FillColor;
    float FillDepth;
    uint32_t FillStencil;
};
struct LH_FILL_ARGS {
    HAL_SURFACE* Surface;
    RECT Rect;
    uint32_t Value; // colour, or the depth value
};
struct LH_RENDER_TARGET_ARGS {
    uint32_t Index;
    HAL_SURFACE* ColorTarget; // LhSurfaceUnchanged(): keep the current one
    HAL_SURFACE* DepthTarget; // LhSurfaceUnchanged(): keep; null: none
};
inline HAL_SURFACE* LhSurfaceUnchanged() {
    return reinterpret_cast<HAL_SURFACE*>(~uintptr_t{0});
}
struct LH_MIP_ARGS {
    HAL_SURFACE* Surface;
    uint32_t Filter;
};

// ---- device-state handlers
void SetRenderStateHandler(LH_DEVICE* device, uint32_t count, const LH_STATE_ENTRY* entries);
void SetTextureStageStateHandler(LH_DEVICE* device, uint32_t count, const LH_STAGE_STATE_ENTRY* entries);
HRESULT SetWInfoHandler(LH_DEVICE* device, const D3DDDIARG_WINFO* arguments);
HRESULT ValidateDeviceHandler(LH_DEVICE* device, uint32_t* numPasses);
HRESULT SetPixelShaderHandler(LH_DEVICE* device, D3DDDI_HANDLE shader);
HRESULT SetPixelShaderConstHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments);
HRESULT SetPixelShaderConstIHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments);
HRESULT SetPixelShaderConstBHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments);
HRESULT SetVertexShaderConstHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments);
HRESULT SetVertexShaderConstIHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments);
HRESULT SetVertexShaderConstBHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments);
HRESULT SetStreamSourceUmHandler(LH_DEVICE* device, const LH_STREAM_SOURCE_UM_ARGS* arguments);
HRESULT SetStreamSourceHandler(LH_DEVICE* device, const LH_STREAM_SOURCE_ARGS* arguments);
HRESULT SetIndicesHandler(LH_DEVICE* device, const LH_INDICES_ARGS* arguments);
HRESULT SetIndicesUmHandler(LH_DEVICE* device, const LH_INDICES_UM_ARGS* arguments);
HRESULT VolBltHandler(LH_DEVICE* device, const D3DDDIARG_VOLUMEBLT* arguments);
HRESULT BufBltHandler(LH_DEVICE* device, const D3DDDIARG_BUFFERBLT* arguments);
HRESULT TexBltHandler(LH_DEVICE* device, const D3DDDIARG_TEXBLT* arguments);
HRESULT BeginStateBlock(LH_DEVICE* device, uint32_t handle);
HRESULT EndStateBlock(LH_DEVICE* device, uint32_t handle);
HRESULT DeleteStateBlock(LH_DEVICE* device, uint32_t handle);
HRESULT ExecuteStateBlock(LH_DEVICE* device, uint32_t handle);
HRESULT CaptureStateBlock(LH_DEVICE* device, uint32_t handle);
HRESULT CreateStateBlock(LH_DEVICE* device, uint32_t handle, uint32_t type);
HRESULT ClearHandler(LH_DEVICE* device, const LH_CLEAR_ARGS* arguments, uint32_t rectCount, const RECT* rects);
HRESULT UpdatePaletteHandler(LH_DEVICE* device, const D3DDDIARG_UPDATEPALETTE* arguments, const void* entries);
HRESULT SetPaletteHandler(LH_DEVICE* device, const D3DDDIARG_SETPALETTE* arguments);
HRESULT SetTransformHandler(LH_DEVICE* device, const D3DDDIARG_SETTRANSFORM* arguments);
HRESULT SetViewportHandler(LH_DEVICE* device, const D3DDDIARG_VIEWPORTINFO* arguments);
HRESULT SetZRangeHandler(LH_DEVICE* device, const D3DDDIARG_ZRANGE* arguments);
HRESULT SetMaterialHandler(LH_DEVICE* device, const D3DDDIARG_SETMATERIAL* arguments);
HRESULT SetLightHandler(LH_DEVICE* device, const D3DDDIARG_SETLIGHT* arguments, const D3DDDI_LIGHT* light);
HRESULT CreateLightHandler(LH_DEVICE* device, uint32_t index);
HRESULT SetClipPlaneHandler(LH_DEVICE* device, const D3DDDIARG_SETCLIPPLANE* arguments);
HRESULT CreateVertexShaderFuncHandler(LH_DEVICE* device, D3DDDIARG_CREATEVERTEXSHADERFUNC* arguments,
                                      const uint32_t* code);
HRESULT DeleteVertexShaderFuncHandler(LH_DEVICE* device, D3DDDI_HANDLE shader);
HRESULT SetVertexShaderFuncHandler(LH_DEVICE* device, D3DDDI_HANDLE shader);
HRESULT CreateVertexShaderDeclHandler(LH_DEVICE* device, D3DDDIARG_CREATEVERTEXSHADERDECL* arguments,
                                      const D3DDDIVERTEXELEMENT* elements);
HRESULT DeleteVertexShaderDeclHandler(LH_DEVICE* device, D3DDDI_HANDLE declaration);
HRESULT SetVertexShaderDeclHandler(LH_DEVICE* device, D3DDDI_HANDLE declaration);
HRESULT CreatePixelShaderHandler(LH_DEVICE* device, D3DDDIARG_CREATEPIXELSHADER* arguments, const uint32_t* code);
HRESULT DeletePixelShaderHandler(LH_DEVICE* device, D3DDDI_HANDLE shader);
HRESULT SetScissorRectHandler(LH_DEVICE* device, const RECT* rect);
HRESULT ColorFillHandler(LH_DEVICE* device, const LH_FILL_ARGS* arguments);
HRESULT SetRenderTargetHandler(LH_DEVICE* device, const LH_RENDER_TARGET_ARGS* arguments);
HRESULT GenerateMipSubLevelsHandler(LH_DEVICE* device, const LH_MIP_ARGS* arguments);

// Applies {stage, 0, 0} to every stage below the engine's stage count whose bound texture is the surface that
// is going away; 0.
uint32_t UnbindTextureFromStages(LH_DEVICE* device, HAL_SURFACE* surface);
// The pre-Direct3D 7 texture states, on the stage-0 record of the 3D context: magnification and
// minification filters, and the texture blend that loads stage 0's operations and disables stage 1.
void SetLegacyTextureMag(CONTEXT_3D* context, uint32_t value);
void SetLegacyTextureMin(CONTEXT_3D* context, uint32_t value);
void SetLegacyTextureMapBlend(CONTEXT_3D* context, uint32_t value);

// ---- bodies of the resource, lock, present, query, video and overlay slots
HRESULT LH_GetCaps(LH_DEVICE* device, const D3DDDIARG_GETCAPS* arguments);
HRESULT LH_Lock(LH_DEVICE* device, D3DDDIARG_LOCK* arguments);
HRESULT LH_Unlock(LH_DEVICE* device, const D3DDDIARG_UNLOCK* arguments);
HRESULT LH_CreateResource(LH_DEVICE* device, D3DDDIARG_CREATERESOURCE* arguments);
HRESULT LH_DestroyResource(LH_DEVICE* device, D3DDDI_HANDLE resource);
HRESULT LH_SetDisplayMode(LH_DEVICE* device, const D3DDDIARG_SETDISPLAYMODE* arguments);
HRESULT LH_Present(LH_DEVICE* device, const D3DDDIARG_PRESENT* arguments);
HRESULT LH_Blt(LH_DEVICE* device, const D3DDDIARG_BLT* arguments);
HRESULT LH_CreateQuery(LH_DEVICE* device, D3DDDIARG_CREATEQUERY* arguments);
HRESULT LH_DestroyQuery(LH_DEVICE* device, D3DDDI_HANDLE query);
HRESULT LH_IssueQuery(LH_DEVICE* device, const D3DDDIARG_ISSUEQUERY* arguments);
HRESULT LH_GetQueryData(LH_DEVICE* device, const D3DDDIARG_GETQUERYDATA* arguments);
HRESULT LH_CreateDecodeDevice(LH_DEVICE* device, D3DDDIARG_CREATEDECODEDEVICE* arguments);
HRESULT LH_DestroyDecodeDevice(LH_DEVICE* device, D3DDDI_HANDLE decoder);
HRESULT LH_SetDecodeRenderTarget(LH_DEVICE* device, const D3DDDIARG_SETDECODERENDERTARGET* arguments);
HRESULT LH_DecodeBeginFrame(LH_DEVICE* device, D3DDDIARG_DECODEBEGINFRAME* arguments);
HRESULT LH_DecodeEndFrame(LH_DEVICE* device, D3DDDIARG_DECODEENDFRAME* arguments);
HRESULT LH_DecodeExecute(LH_DEVICE* device, const D3DDDIARG_DECODEEXECUTE* arguments);
HRESULT LH_DecodeExtensionExecute(LH_DEVICE* device, const D3DDDIARG_DECODEEXTENSIONEXECUTE* arguments);
HRESULT LH_CreateVideoProcessDevice(LH_DEVICE* device, D3DDDIARG_CREATEVIDEOPROCESSDEVICE* arguments);
HRESULT LH_DestroyVideoProcessDevice(LH_DEVICE* device, D3DDDI_HANDLE processor);
HRESULT LH_VideoProcessBeginFrame(LH_DEVICE* device, D3DDDI_HANDLE processor);
HRESULT LH_VideoProcessEndFrame(LH_DEVICE* device, D3DDDIARG_VIDEOPROCESSENDFRAME* arguments);
HRESULT LH_SetVideoProcessRenderTarget(LH_DEVICE* device, const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET* arguments);
HRESULT LH_VideoProcessBlt(LH_DEVICE* device, const D3DDDIARG_VIDEOPROCESSBLT* arguments);
HRESULT LH_CreateOverlay(LH_DEVICE* device, D3DDDIARG_CREATEOVERLAY* arguments);
HRESULT LH_UpdateOverlay(LH_DEVICE* device, const D3DDDIARG_UPDATEOVERLAY* arguments);
HRESULT LH_FlipOverlay(LH_DEVICE* device, const D3DDDIARG_FLIPOVERLAY* arguments);
HRESULT LH_DestroyOverlay(LH_DEVICE* device, const D3DDDIARG_DESTROYOVERLAY* arguments);
HRESULT LH_QueryResourceResidency(LH_DEVICE* device, const D3DDDIARG_QUERYRESOURCERESIDENCY* arguments);
HRESULT LH_OpenResource(LH_DEVICE* device, D3DDDIARG_OPENRESOURCE* arguments);

// The services of neighbouring modules used at creation and teardown are their providers' own: LoadDefaultState
// (state_marking.h), SetContext3DClass and ClearContext3DDeviceWord (hal/hal_services.h), DestroyDeviceShaders
// (shader/shader_services.h), DestroyDeferredSurfaces and the surface attributes (surface/surface_services.h).
