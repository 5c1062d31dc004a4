// Placeholders of the device layer, in one place so that none can pass for done. Each is weak, so that the
// real function or a test double takes its place; when a module gains the real function, its placeholder
// leaves this file.
//
// Handlers and LH_ bodies of later modules: each notes its name and arguments (DdiPendingCalls) and makes the
// device function that reached it answer E_NOTIMPL:
//   SetRenderStateHandler SetTextureStageStateHandler SetWInfoHandler ValidateDeviceHandler SetPixelShaderHandler
//   SetPixelShaderConstHandler SetPixelShaderConstIHandler SetPixelShaderConstBHandler SetVertexShaderConstHandler
//   SetVertexShaderConstIHandler SetVertexShaderConstBHandler SetStreamSourceUmHandler SetStreamSourceHandler
//   SetIndicesHandler SetIndicesUmHandler VolBltHandler BufBltHandler TexBltHandler BeginStateBlock EndStateBlock
//   DeleteStateBlock ExecuteStateBlock CaptureStateBlock CreateStateBlock ClearHandler UpdatePaletteHandler
//   SetPaletteHandler SetTransformHandler SetViewportHandler SetZRangeHandler SetMaterialHandler SetLightHandler
//   CreateLightHandler SetClipPlaneHandler CreateVertexShaderFuncHandler DeleteVertexShaderFuncHandler
//   SetVertexShaderFuncHandler CreateVertexShaderDeclHandler DeleteVertexShaderDeclHandler
//   SetVertexShaderDeclHandler CreatePixelShaderHandler DeletePixelShaderHandler SetScissorRectHandler
//   ColorFillHandler SetRenderTargetHandler GenerateMipSubLevelsHandler HalDrawPrimitive HalDrawIndexedPrimitive
//   HalDrawPrimitive2 HalDrawIndexedPrimitive2 LH_GetCaps LH_Lock LH_Unlock LH_CreateResource LH_DestroyResource
//   LH_SetDisplayMode LH_Present LH_Blt LH_CreateQuery LH_DestroyQuery LH_IssueQuery LH_GetQueryData
//   LH_CreateDecodeDevice LH_DestroyDecodeDevice LH_SetDecodeRenderTarget LH_DecodeBeginFrame LH_DecodeEndFrame
//   LH_DecodeExecute LH_DecodeExtensionExecute LH_CreateVideoProcessDevice LH_DestroyVideoProcessDevice
//   LH_VideoProcessBeginFrame LH_VideoProcessEndFrame LH_SetVideoProcessRenderTarget LH_VideoProcessBlt
//   LH_CreateOverlay LH_UpdateOverlay LH_FlipOverlay LH_DestroyOverlay LH_QueryResourceResidency LH_OpenResource
//
// Services of neighbouring modules, which do nothing here:
//   RefreshDeviceCaps (the capability blocks stay as they are) ClearContext3DDeviceWord
//   DestroyDeviceShaders DestroyDeferredSurfaces
#include <cstring>

#include "UserModeDX/ddi/ddi_pending.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/state_marking.h"

#define ORX_PENDING __attribute__((weak))

namespace {

// Calls in the order they were made. Nothing here bounds the list, so a long run grows it until
// ResetDdiPendingCalls.
std::vector<DDI_PENDING_CALL> g_calls;
// One flag, not a count: two placeholders reached in the same device function still give a single
// E_NOTIMPL.
bool g_mark = false;

// Turns pointers and handles into plain words, so a record keeps an address and never what it
// points to. Such a word serves for comparison; the object behind it may be gone once the call has
// returned.
uintptr_t W(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

// Keeps the exact bit pattern, since a value conversion would drop the fraction: 1.0f gives
// 0x3F800000 and 0.5f gives 0x3F000000, where a cast would give 1 and 0. The copy through memcpy
// avoids reading a float through an integer pointer.
uintptr_t FloatBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

// The name is copied into a string and the vector is moved into the record, so the caller's
// storage need not outlive the call.
void NoteDdiPendingCall(const char* name, std::vector<uintptr_t> arguments) {
    g_calls.push_back({name, std::move(arguments)});
    // Set after the push: if the list cannot grow and throws, the flag stays as it was.
    g_mark = true;
}

// Reads and clears in one step, so a second call in a row gives false. The list of calls is left
// alone.
bool TakeDdiPendingMark() {
    const bool mark = g_mark;
    g_mark = false;
    return mark;
}

// The argument is evaluated before the body runs, so a placeholder reached inside that expression
// has already raised the flag. With the flag up, S_OK and any failure code alike become E_NOTIMPL;
// the next call, with no placeholder in between, passes its result through. A flag left over from
// a call made outside a device function would spoil the next answer, so it has to be cleared on
// entry.
HRESULT DdiSlotResult(HRESULT result) {
    return TakeDdiPendingMark() ? E_NOTIMPL : result;
}

// Returns the live list, not a copy: a later placeholder call may reallocate it and invalidate
// references to its elements, and a reset empties it.
const std::vector<DDI_PENDING_CALL>& DdiPendingCalls() {
    return g_calls;
}

// Clears the flag together with the list; otherwise an earlier call could still turn the next
// device function's answer into E_NOTIMPL.
void ResetDdiPendingCalls() {
    g_calls.clear();
    g_mark = false;
}

// ---- handlers and LH_ bodies

ORX_PENDING void SetRenderStateHandler(LH_DEVICE* device, uint32_t count, const LH_STATE_ENTRY* entries) {
    // Returns void, so the flag is the only way this call shows in the device function's answer.
    // The full count is noted but only the first entry's fields. A null entries gives zeros; a
    // non-null one must hold at least one entry, even when count is 0.
    NoteDdiPendingCall("SetRenderStateHandler",
                       {W(device), count, entries ? entries[0].State : 0, entries ? entries[0].Value : 0});
}

ORX_PENDING void SetTextureStageStateHandler(LH_DEVICE* device, uint32_t count, const LH_STAGE_STATE_ENTRY* entries) {
    // Same rule as for render states: only the first entry is spread out. A texture binding
    // arrives here too, as state 0 with the surface's address as its value.
    NoteDdiPendingCall("SetTextureStageStateHandler", {W(device), count, entries ? entries[0].Stage : 0,
                                                       entries ? entries[0].State : 0, entries ? entries[0].Value : 0});
}

ORX_PENDING HRESULT SetWInfoHandler(LH_DEVICE* device, const D3DDDIARG_WINFO* arguments) {
    // LH_UpdateWInfo ignores the value returned here and answers S_OK, so E_NOTIMPL reaches the
    // runtime through the flag.
    NoteDdiPendingCall("SetWInfoHandler", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT ValidateDeviceHandler(LH_DEVICE* device, uint32_t* numPasses) {
    // numPasses is noted as an address and not written, so LH_ValidateDevice hands back the 0 it
    // started with.
    NoteDdiPendingCall("ValidateDeviceHandler", {W(device), W(numPasses)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetPixelShaderHandler(LH_DEVICE* device, D3DDDI_HANDLE shader) {
    // The handle is noted as a number and not followed; a null shader is recorded as 0.
    NoteDdiPendingCall("SetPixelShaderHandler", {W(device), W(shader)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetPixelShaderConstHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments) {
    // The fields are noted instead of the record's address because LH_SetPixelShaderConst builds
    // the record on its own stack, and that address would mean nothing after it returns. The
    // arguments must therefore not be null. Data stays an address: the constants themselves are
    // not copied.
    NoteDdiPendingCall("SetPixelShaderConstHandler",
                       {W(device), arguments->Register, arguments->Count, W(arguments->Data)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetPixelShaderConstIHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments) {
    // Same words in the same order as the float form; only the name tells the records apart, since
    // Data carries no type.
    NoteDdiPendingCall("SetPixelShaderConstIHandler",
                       {W(device), arguments->Register, arguments->Count, W(arguments->Data)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetPixelShaderConstBHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments) {
    NoteDdiPendingCall("SetPixelShaderConstBHandler",
                       {W(device), arguments->Register, arguments->Count, W(arguments->Data)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetVertexShaderConstHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments) {
    // Word order is device, register, count, data, as for the pixel shader constants, so a test
    // can check both kinds alike.
    NoteDdiPendingCall("SetVertexShaderConstHandler",
                       {W(device), arguments->Register, arguments->Count, W(arguments->Data)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetVertexShaderConstIHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments) {
    NoteDdiPendingCall("SetVertexShaderConstIHandler",
                       {W(device), arguments->Register, arguments->Count, W(arguments->Data)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetVertexShaderConstBHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments) {
    NoteDdiPendingCall("SetVertexShaderConstBHandler",
                       {W(device), arguments->Register, arguments->Count, W(arguments->Data)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetStreamSourceUmHandler(LH_DEVICE* device, const LH_STREAM_SOURCE_UM_ARGS* arguments) {
    // The size limit is the one LH_SetStreamSourceUm fills in, not a value from the runtime.
    NoteDdiPendingCall("SetStreamSourceUmHandler", {W(device), arguments->Stream, arguments->Stride,
                                                    W(arguments->UserBuffer), arguments->SizeLimit});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetStreamSourceHandler(LH_DEVICE* device, const LH_STREAM_SOURCE_ARGS* arguments) {
    // A null vertex buffer leaves no record: LH_SetStreamSource answers S_OK before it gets here.
    NoteDdiPendingCall("SetStreamSourceHandler",
                       {W(device), arguments->Stream, W(arguments->Surface), arguments->Offset, arguments->Stride});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetIndicesHandler(LH_DEVICE* device, const LH_INDICES_ARGS* arguments) {
    // LH_SetIndices likewise returns early on a null buffer. A rebased indexed draw also comes
    // here, to bind the application's buffer again after drawing.
    NoteDdiPendingCall("SetIndicesHandler", {W(device), W(arguments->Surface), arguments->Stride});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetIndicesUmHandler(LH_DEVICE* device, const LH_INDICES_UM_ARGS* arguments) {
    // The noted buffer may be the temporary index copy of DrawIndexedPrimitiveRebased, which is
    // freed when that draw returns, so the address must not be read later.
    NoteDdiPendingCall("SetIndicesUmHandler", {W(device), arguments->IndexSize, W(arguments->UserBuffer)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT VolBltHandler(LH_DEVICE* device, const D3DDDIARG_VOLUMEBLT* arguments) {
    // The runtime's own record is noted by address alone, so a null pointer would do no harm here,
    // unlike in the handlers that spread fields out.
    NoteDdiPendingCall("VolBltHandler", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT BufBltHandler(LH_DEVICE* device, const D3DDDIARG_BUFFERBLT* arguments) {
    // DdiBufBlt drops this result and passes S_OK to DdiSlotResult; the flag makes the difference.
    NoteDdiPendingCall("BufBltHandler", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT TexBltHandler(LH_DEVICE* device, const D3DDDIARG_TEXBLT* arguments) {
    NoteDdiPendingCall("TexBltHandler", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT BeginStateBlock(LH_DEVICE* device, uint32_t handle) {
    NoteDdiPendingCall("BeginStateBlock", {W(device), handle});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT EndStateBlock(LH_DEVICE* device, uint32_t handle) {
    NoteDdiPendingCall("EndStateBlock", {W(device), handle});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT DeleteStateBlock(LH_DEVICE* device, uint32_t handle) {
    // DdiStateSet frees the handle after this call whatever comes back, so a number seen here may
    // later stand for another block.
    NoteDdiPendingCall("DeleteStateBlock", {W(device), handle});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT ExecuteStateBlock(LH_DEVICE* device, uint32_t handle) {
    // LH_StateSet answers S_OK for every operation, so a failure returned from here is seen only
    // through the flag.
    NoteDdiPendingCall("ExecuteStateBlock", {W(device), handle});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT CaptureStateBlock(LH_DEVICE* device, uint32_t handle) {
    NoteDdiPendingCall("CaptureStateBlock", {W(device), handle});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT CreateStateBlock(LH_DEVICE* device, uint32_t handle, uint32_t type) {
    // The handle is the one DdiStateSet allocated and stored in dwParam just before the call.
    NoteDdiPendingCall("CreateStateBlock", {W(device), handle, type});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT ClearHandler(LH_DEVICE* device, const LH_CLEAR_ARGS* arguments, uint32_t rectCount,
                                 const RECT* rects) {
    // LH_Clear builds the record on its stack, so its fields are spread out. A clear to depth 1.0
    // has 0x3F800000 as its fourth word, after device, flags and colour. The rectangles are noted
    // only as a count and an address.
    NoteDdiPendingCall("ClearHandler", {W(device), arguments->Flags, arguments->FillColor,
                                        FloatBits(arguments->FillDepth), arguments->FillStencil, rectCount, W(rects)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT UpdatePaletteHandler(LH_DEVICE* device, const D3DDDIARG_UPDATEPALETTE* arguments,
                                         const void* entries) {
    NoteDdiPendingCall("UpdatePaletteHandler", {W(device), W(arguments), W(entries)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetPaletteHandler(LH_DEVICE* device, const D3DDDIARG_SETPALETTE* arguments) {
    NoteDdiPendingCall("SetPaletteHandler", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetTransformHandler(LH_DEVICE* device, const D3DDDIARG_SETTRANSFORM* arguments) {
    // LH_MultiplyTransform also ends here, with a product matrix in a local variable; the noted
    // address is then stale as soon as it returns.
    NoteDdiPendingCall("SetTransformHandler", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetViewportHandler(LH_DEVICE* device, const D3DDDIARG_VIEWPORTINFO* arguments) {
    // DdiSetViewport discards this result, so the runtime's E_NOTIMPL comes from the flag.
    NoteDdiPendingCall("SetViewportHandler", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetZRangeHandler(LH_DEVICE* device, const D3DDDIARG_ZRANGE* arguments) {
    NoteDdiPendingCall("SetZRangeHandler", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetMaterialHandler(LH_DEVICE* device, const D3DDDIARG_SETMATERIAL* arguments) {
    NoteDdiPendingCall("SetMaterialHandler", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetLightHandler(LH_DEVICE* device, const D3DDDIARG_SETLIGHT* arguments, const D3DDDI_LIGHT* light) {
    // DdiSetLight turns any result but S_OK into E_OUTOFMEMORY, so this E_NOTIMPL would be lost on
    // the way; the flag makes DdiSlotResult restore it.
    NoteDdiPendingCall("SetLightHandler", {W(device), W(arguments), W(light)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT CreateLightHandler(LH_DEVICE* device, uint32_t index) {
    NoteDdiPendingCall("CreateLightHandler", {W(device), index});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetClipPlaneHandler(LH_DEVICE* device, const D3DDDIARG_SETCLIPPLANE* arguments) {
    NoteDdiPendingCall("SetClipPlaneHandler", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT CreateVertexShaderFuncHandler(LH_DEVICE* device, D3DDDIARG_CREATEVERTEXSHADERFUNC* arguments,
                                                  const uint32_t* code) {
    // The returned value matters here beyond the flag: CreateUnderNewHandle sees a negative
    // HRESULT, frees the handle it allocated and puts the old value back in ShaderHandle.
    // Returning S_OK would leave a handle in use with no shader behind it.
    NoteDdiPendingCall("CreateVertexShaderFuncHandler", {W(device), W(arguments), W(code)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT DeleteVertexShaderFuncHandler(LH_DEVICE* device, D3DDDI_HANDLE shader) {
    // DdiDeleteVertexShaderFunc frees the handle number even though this fails, so the same number
    // can appear again for a later shader.
    NoteDdiPendingCall("DeleteVertexShaderFuncHandler", {W(device), W(shader)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetVertexShaderFuncHandler(LH_DEVICE* device, D3DDDI_HANDLE shader) {
    NoteDdiPendingCall("SetVertexShaderFuncHandler", {W(device), W(shader)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT CreateVertexShaderDeclHandler(LH_DEVICE* device, D3DDDIARG_CREATEVERTEXSHADERDECL* arguments,
                                                  const D3DDDIVERTEXELEMENT* elements) {
    // Must fail for the same reason as the shader function's create: the failure is what gives the
    // new handle back.
    NoteDdiPendingCall("CreateVertexShaderDeclHandler", {W(device), W(arguments), W(elements)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT DeleteVertexShaderDeclHandler(LH_DEVICE* device, D3DDDI_HANDLE declaration) {
    NoteDdiPendingCall("DeleteVertexShaderDeclHandler", {W(device), W(declaration)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetVertexShaderDeclHandler(LH_DEVICE* device, D3DDDI_HANDLE declaration) {
    NoteDdiPendingCall("SetVertexShaderDeclHandler", {W(device), W(declaration)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT CreatePixelShaderHandler(LH_DEVICE* device, D3DDDIARG_CREATEPIXELSHADER* arguments,
                                             const uint32_t* code) {
    // As with the vertex shader creates, the negative result undoes the handle allocation. The
    // code is noted by address; no token is read.
    NoteDdiPendingCall("CreatePixelShaderHandler", {W(device), W(arguments), W(code)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT DeletePixelShaderHandler(LH_DEVICE* device, D3DDDI_HANDLE shader) {
    NoteDdiPendingCall("DeletePixelShaderHandler", {W(device), W(shader)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetScissorRectHandler(LH_DEVICE* device, const RECT* rect) {
    // Only the address is kept, so a test that wants the rectangle's edges has to keep the
    // rectangle itself.
    NoteDdiPendingCall("SetScissorRectHandler", {W(device), W(rect)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT ColorFillHandler(LH_DEVICE* device, const LH_FILL_ARGS* arguments) {
    // Colour fills and depth fills both arrive here, so Value is a colour from LH_ColorFill and a
    // depth from LH_DepthFill, and the record's name does not tell which. The edges are signed:
    // the cast keeps the braced list free of a narrowing conversion, and an edge of -1 is noted as
    // 0xFFFFFFFF, not sign-extended to 64 bits.
    NoteDdiPendingCall("ColorFillHandler",
                       {W(device), W(arguments->Surface), static_cast<uint32_t>(arguments->Rect.left),
                        static_cast<uint32_t>(arguments->Rect.top), static_cast<uint32_t>(arguments->Rect.right),
                        static_cast<uint32_t>(arguments->Rect.bottom), arguments->Value});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT SetRenderTargetHandler(LH_DEVICE* device, const LH_RENDER_TARGET_ARGS* arguments) {
    // Either target may be the LhSurfaceUnchanged marker: LH_SetRenderTarget passes it for depth,
    // and LH_SetDepthStencil passes it for colour with index 0.
    NoteDdiPendingCall("SetRenderTargetHandler",
                       {W(device), arguments->Index, W(arguments->ColorTarget), W(arguments->DepthTarget)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT GenerateMipSubLevelsHandler(LH_DEVICE* device, const LH_MIP_ARGS* arguments) {
    // For a cube map LH_GenerateMipSubLevels has already moved on to the next face before this
    // call, so repeated calls on one resource can note different surfaces.
    NoteDdiPendingCall("GenerateMipSubLevelsHandler", {W(device), W(arguments->Surface), arguments->Filter});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT HalDrawPrimitive(HAL_CONTEXT* hal, const LH_DRAW_ARGS* draw) {
    // The first word is the hardware context, not the device as in the handlers above. The draw
    // record is read, so it must not be null.
    NoteDdiPendingCall("HalDrawPrimitive",
                       {W(hal), draw->PrimitiveType, draw->VStart, draw->PrimitiveCount, draw->FirstFlag});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT HalDrawIndexedPrimitive(HAL_CONTEXT* hal, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* draw) {
    NoteDdiPendingCall("HalDrawIndexedPrimitive", {W(hal), W(draw)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT HalDrawPrimitive2(HAL_CONTEXT* hal, const D3DDDIARG_DRAWPRIMITIVE2* draw) {
    NoteDdiPendingCall("HalDrawPrimitive2", {W(hal), W(draw)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT HalDrawIndexedPrimitive2(HAL_CONTEXT* hal, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2* draw,
                                             const uint32_t* flags) {
    // The edge flags are noted by address, 0 when there are none.
    NoteDdiPendingCall("HalDrawIndexedPrimitive2", {W(hal), W(draw), W(flags)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_GetCaps(LH_DEVICE* device, const D3DDDIARG_GETCAPS* arguments) {
    NoteDdiPendingCall("LH_GetCaps", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_Lock(LH_DEVICE* device, D3DDDIARG_LOCK* arguments) {
    // Nothing is written to the arguments, so no data pointer is handed back. DdiLock settles a
    // null resource itself, and such a lock leaves no record.
    NoteDdiPendingCall("LH_Lock", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_Unlock(LH_DEVICE* device, const D3DDDIARG_UNLOCK* arguments) {
    // DdiUnlock likewise answers for a null resource without coming here.
    NoteDdiPendingCall("LH_Unlock", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_CreateResource(LH_DEVICE* device, D3DDDIARG_CREATERESOURCE* arguments) {
    // The arguments are left untouched, so the caller gets no resource handle from this call.
    NoteDdiPendingCall("LH_CreateResource", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_DestroyResource(LH_DEVICE* device, D3DDDI_HANDLE resource) {
    // DdiDestroyResource has flushed the batched commands before this point, so the flush happens
    // even while the destroy is pending.
    NoteDdiPendingCall("LH_DestroyResource", {W(device), W(resource)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_SetDisplayMode(LH_DEVICE* device, const D3DDDIARG_SETDISPLAYMODE* arguments) {
    NoteDdiPendingCall("LH_SetDisplayMode", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_Present(LH_DEVICE* device, const D3DDDIARG_PRESENT* arguments) {
    // Not reached while the simulator is active, as DdiPresent then answers by itself. A refused
    // command buffer still outranks the pending answer: WithLostSubmission runs after
    // DdiSlotResult.
    NoteDdiPendingCall("LH_Present", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_Blt(LH_DEVICE* device, const D3DDDIARG_BLT* arguments) {
    // DdiBlt is a reporting entry too, so a lost submission can replace this E_NOTIMPL.
    NoteDdiPendingCall("LH_Blt", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_CreateQuery(LH_DEVICE* device, D3DDDIARG_CREATEQUERY* arguments) {
    NoteDdiPendingCall("LH_CreateQuery", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_DestroyQuery(LH_DEVICE* device, D3DDDI_HANDLE query) {
    NoteDdiPendingCall("LH_DestroyQuery", {W(device), W(query)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_IssueQuery(LH_DEVICE* device, const D3DDDIARG_ISSUEQUERY* arguments) {
    NoteDdiPendingCall("LH_IssueQuery", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_GetQueryData(LH_DEVICE* device, const D3DDDIARG_GETQUERYDATA* arguments) {
    // No query data is written, so the caller's buffer keeps what it held.
    NoteDdiPendingCall("LH_GetQueryData", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_CreateDecodeDevice(LH_DEVICE* device, D3DDDIARG_CREATEDECODEDEVICE* arguments) {
    NoteDdiPendingCall("LH_CreateDecodeDevice", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_DestroyDecodeDevice(LH_DEVICE* device, D3DDDI_HANDLE decoder) {
    NoteDdiPendingCall("LH_DestroyDecodeDevice", {W(device), W(decoder)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_SetDecodeRenderTarget(LH_DEVICE* device, const D3DDDIARG_SETDECODERENDERTARGET* arguments) {
    NoteDdiPendingCall("LH_SetDecodeRenderTarget", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_DecodeBeginFrame(LH_DEVICE* device, D3DDDIARG_DECODEBEGINFRAME* arguments) {
    // The arguments are not const because a real body may write to them; here they stay as they
    // came.
    NoteDdiPendingCall("LH_DecodeBeginFrame", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_DecodeEndFrame(LH_DEVICE* device, D3DDDIARG_DECODEENDFRAME* arguments) {
    NoteDdiPendingCall("LH_DecodeEndFrame", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_DecodeExecute(LH_DEVICE* device, const D3DDDIARG_DECODEEXECUTE* arguments) {
    NoteDdiPendingCall("LH_DecodeExecute", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_DecodeExtensionExecute(LH_DEVICE* device, const D3DDDIARG_DECODEEXTENSIONEXECUTE* arguments) {
    NoteDdiPendingCall("LH_DecodeExtensionExecute", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_CreateVideoProcessDevice(LH_DEVICE* device, D3DDDIARG_CREATEVIDEOPROCESSDEVICE* arguments) {
    NoteDdiPendingCall("LH_CreateVideoProcessDevice", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_DestroyVideoProcessDevice(LH_DEVICE* device, D3DDDI_HANDLE processor) {
    NoteDdiPendingCall("LH_DestroyVideoProcessDevice", {W(device), W(processor)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_VideoProcessBeginFrame(LH_DEVICE* device, D3DDDI_HANDLE processor) {
    NoteDdiPendingCall("LH_VideoProcessBeginFrame", {W(device), W(processor)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_VideoProcessEndFrame(LH_DEVICE* device, D3DDDIARG_VIDEOPROCESSENDFRAME* arguments) {
    NoteDdiPendingCall("LH_VideoProcessEndFrame", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_SetVideoProcessRenderTarget(LH_DEVICE* device,
                                                   const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET* arguments) {
    NoteDdiPendingCall("LH_SetVideoProcessRenderTarget", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_VideoProcessBlt(LH_DEVICE* device, const D3DDDIARG_VIDEOPROCESSBLT* arguments) {
    NoteDdiPendingCall("LH_VideoProcessBlt", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_CreateOverlay(LH_DEVICE* device, D3DDDIARG_CREATEOVERLAY* arguments) {
    NoteDdiPendingCall("LH_CreateOverlay", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_UpdateOverlay(LH_DEVICE* device, const D3DDDIARG_UPDATEOVERLAY* arguments) {
    // DdiUpdateOverlay flushes first and ignores that flush's result, so only this call decides
    // the answer.
    NoteDdiPendingCall("LH_UpdateOverlay", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_FlipOverlay(LH_DEVICE* device, const D3DDDIARG_FLIPOVERLAY* arguments) {
    // Flushed beforehand in the same way as an overlay update.
    NoteDdiPendingCall("LH_FlipOverlay", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_DestroyOverlay(LH_DEVICE* device, const D3DDDIARG_DESTROYOVERLAY* arguments) {
    NoteDdiPendingCall("LH_DestroyOverlay", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_QueryResourceResidency(LH_DEVICE* device, const D3DDDIARG_QUERYRESOURCERESIDENCY* arguments) {
    NoteDdiPendingCall("LH_QueryResourceResidency", {W(device), W(arguments)});
    return E_NOTIMPL;
}

ORX_PENDING HRESULT LH_OpenResource(LH_DEVICE* device, D3DDDIARG_OPENRESOURCE* arguments) {
    NoteDdiPendingCall("LH_OpenResource", {W(device), W(arguments)});
    return E_NOTIMPL;
}

// ---- services of neighbouring modules

ORX_PENDING void RefreshDeviceCaps(HAL_CONTEXT*) {}
// Notes nothing and raises no flag, so a device function that passes through here keeps its own
// result.
ORX_PENDING void ClearContext3DDeviceWord(CONTEXT_3D*) {}
// Answers 0 and stays out of the record, so code that calls it goes on without an E_NOTIMPL.
ORX_PENDING uint32_t DestroyDeviceShaders(LH_DEVICE*) {
    return 0;
}
// Same contract as DestroyDeviceShaders, but it takes the hardware context instead of the device.
ORX_PENDING uint32_t DestroyDeferredSurfaces(HAL_CONTEXT*) {
    return 0;
}
