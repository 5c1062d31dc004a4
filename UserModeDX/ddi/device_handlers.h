// The handlers behind the device functions, in the argument forms the LH_ layer repacks the runtime's records
// into, and the other services the device layer calls.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/runtime/d3dddi_adapter.h"
#include "platform/runtime/d3dddi_devicefuncs.h"

struct LH_DEVICE;
struct HAL_SURFACE;
struct HAL_PALETTE;
struct CONTEXT_3D;
struct SURFACE_LOCK_REQUEST;
struct SURFACE_UNLOCK_REQUEST;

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
// True when the set would change nothing the device keeps: not recording, the value already the one in the
// current state block, the device's stage values and the context, for a state whose handler would then store and mark
// nothing. Such a set need not be noted as a change of the state draws depend on.
bool RenderStateSetChangesNothing(const LH_DEVICE* device, uint32_t state, uint32_t value);
bool StageStateSetChangesNothing(const LH_DEVICE* device, uint32_t stage, uint32_t state, uintptr_t value);
HRESULT SetWInfoHandler(LH_DEVICE* device, const D3DDDIARG_WINFO* arguments);
HRESULT ValidateDeviceHandler(LH_DEVICE* device, uint32_t* numPasses);
// The texture-stage check of the older interface: walks stages 0 to 7 of the device's stage copy and answers
// S_OK, 0x88760819 (an operation out of range), 0x88760818 (a system-memory texture) or 0x8876081E (a float or
// wide texture that is filtered).
HRESULT CheckTextureStages(const LH_DEVICE* device);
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
// 1 when recording began, 0 when out of memory.
HRESULT BeginStateBlock(LH_DEVICE* device, uint32_t handle, uint32_t type);
HRESULT EndStateBlock(LH_DEVICE* device);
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
HRESULT CreateLightHandler(LH_DEVICE* device, const uint32_t* indices, uint32_t count);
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

// ---- transforms, material and lights (transform_handlers.cpp)
struct FF_LIGHT_ARRAY;
// The device's matrix of a transform state (world, view, projection, texture), null for any other state.
const float* CurrentTransform(const LH_DEVICE* device, uint32_t state);
// The command-stream form of SetLight: count records of 8 bytes, or 112 for a data record (the light follows),
// read within `bytes`. 4 plus the bytes of the records consumed; 0 when recording fails or has no block.
uint32_t SetLightListHandler(LH_DEVICE* device, const void* records, uint32_t count, uint32_t bytes);
// Grows the array to index + 128 entries (old entries kept); 1, or 0 when that size cannot be allocated.
uint32_t GrowLightArray(uint32_t index, FF_LIGHT_ARRAY* lights);
// The three light commands on an index below the array's capacity.
void EnableLight(LH_DEVICE* device, FF_LIGHT_ARRAY* lights, uint32_t index);
void DisableLight(LH_DEVICE* device, FF_LIGHT_ARRAY* lights, uint32_t index);
void SetLightData(LH_DEVICE* device, FF_LIGHT_ARRAY* lights, uint32_t index, const D3DDDI_LIGHT* light);

// ---- render targets, clear and validation (target_handlers.cpp)
// Converts a D3DCOLOR into one to four words of the surface's pixel format (blits and fills); `words` has room
// for four. With `srgb` the colour channels take the sRGB curve (no linear segment).
void ConvertFillColor(HAL_SURFACE* surface, uint32_t color, uint32_t* words, uint32_t srgb);

// ---- fill-colour arithmetic and rectangles of the blit front end (fill_color.cpp)
// x to the power y as 2 ^ (y x log2 x), computed in extended precision.
float PowFloat(float x, float y);
// Nonzero when the rectangles overlap; rectangles that only touch count as overlapping.
uint32_t RectsOverlap(const RECT* a, const RECT* b);

// ---- palettes (palette_handlers.cpp)
inline constexpr uint32_t LH_PALETTE_TABLE_STEP = 1024;
inline constexpr uint32_t LH_PALETTE_ENTRIES = 256;
// Stores the palette at the handle, growing the table in steps of 1024 entries; handle 0 stores nothing.
// S_OK, or E_OUTOFMEMORY with the table unchanged.
HRESULT SetPaletteEntry(LH_DEVICE* device, uint32_t handle, HAL_PALETTE* palette);
// The palette at the handle; null at or beyond the table's count.
HAL_PALETTE* GetPaletteEntry(const LH_DEVICE* device, uint32_t handle);
// The entry format of a palette with these SetPalette flags: A4R4G4B4 with alpha, else R5G6B5.
uint32_t PaletteEntryFormat(uint32_t paletteFlags);
// Destroys every palette of the table and frees the table.
void DestroyPalettes(LH_DEVICE* device);

// ---- blits, fills and mip generation (blt_handlers.cpp)
// Nonzero when the rectangle is ordered, not empty and inside width x height.
uint32_t BltRectInside(const RECT* rect, uint32_t width, uint32_t height);

// ---- shaders (shader_handlers.cpp)
HRESULT SetVertexShaderLegacyHandler(LH_DEVICE* device, D3DDDI_HANDLE shader);
// Alias kinds and the tables of a kind.
inline constexpr uint32_t SHADER_ALIAS_VERTEX = 0;
inline constexpr uint32_t SHADER_ALIAS_PIXEL = 1;
inline constexpr uint32_t SHADER_ALIAS_DECL = 2;
struct HANDLE_HASH_TABLE;
// The shared shader object of an alias: {code size, second word, reference count, private code copy}.
struct SHADER_ALIAS_OBJECT {
    uint32_t Size;
    uint32_t Second;
    uint32_t References;
    uint8_t* Code; // null for size 0
};
static_assert(sizeof(void*) != 4 || sizeof(SHADER_ALIAS_OBJECT) == 16);
// Entries of the three tables (each begins with the handle table's key, value and link words).
struct SHADER_ALIAS_HANDLE_ENTRY { // handle table: value = in use
    uint32_t Handle;
    uint32_t InUse;
    void* Next;
    uint32_t Id;
};
struct SHADER_ALIAS_CODE_ENTRY { // code table: key = code size, value = in use
    uint32_t Size;
    uint32_t InUse;
    void* Next;
    uint32_t Id;
    SHADER_ALIAS_OBJECT* Object;
};
struct SHADER_ALIAS_OBJECT_ENTRY { // object table: key = id, value = in use
    uint32_t Id;
    uint32_t InUse;
    void* Next;
    SHADER_ALIAS_OBJECT* Object;
};
static_assert(sizeof(void*) != 4 || sizeof(SHADER_ALIAS_HANDLE_ENTRY) == 16);
static_assert(sizeof(void*) != 4 || sizeof(SHADER_ALIAS_CODE_ENTRY) == 20);
static_assert(sizeof(void*) != 4 || sizeof(SHADER_ALIAS_OBJECT_ENTRY) == 16);
// AliasShaderRelease: the handle or its object is not in the tables.
inline constexpr uint32_t SHADER_ALIAS_NOT_FOUND = 0xFFFFFFFF;
SHADER_ALIAS_OBJECT_ENTRY* AliasShaderCreate(LH_DEVICE* device, uint32_t handle, uint32_t size, const void* code,
                                             uint32_t kind);
uint32_t AliasShaderRelease(LH_DEVICE* device, uint32_t handle, uint32_t kind);
SHADER_ALIAS_CODE_ENTRY* FindShaderCode(HAL_CONTEXT* hal, HANDLE_HASH_TABLE* table, uint32_t size, const void* code,
                                        uint32_t insert);
void DestroyShaderAliasTables(LH_DEVICE* device, uint32_t kind);
// Releases every shader, declaration and alias table the device created; 0.
uint32_t DestroyDeviceShaders(LH_DEVICE* device);

// Applies {stage, 0, 0} to every stage below the engine's stage count whose bound texture is the surface that
// is going away; 0.
uint32_t UnbindTextureFromStages(LH_DEVICE* device, HAL_SURFACE* surface);
// Unbinds a surface that is about to be destroyed from every render-target index and the depth binding it holds;
// answers how many bindings it removed.
uint32_t UnbindTargetSurface(LH_DEVICE* device, HAL_SURFACE* surface);
// Unbinds a buffer surface that is about to be destroyed from every vertex stream and the index binding that
// hold it (the 3D context's bindings and the device's records); answers how many bindings it removed.
uint32_t UnbindBufferSurface(LH_DEVICE* device, HAL_SURFACE* surface);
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
// The lock and unlock helpers of LH_Lock and LH_Unlock: each clears the hardware context's last error, calls
// the surface layer and returns the last error. `kind` is the resource-kind word of a surface lock (0x2000
// render target, 0x20000 depth buffer, 0x1000 texture); `caller` is 0 when the runtime unlocks.
HRESULT LockSurface(HAL_CONTEXT* hal, SURFACE_LOCK_REQUEST* request, uint32_t kind);
HRESULT UnlockSurface(HAL_CONTEXT* hal, SURFACE_UNLOCK_REQUEST* request, uint32_t kind, uint32_t caller);
HRESULT LockBuffer(HAL_CONTEXT* hal, SURFACE_LOCK_REQUEST* request);
HRESULT UnlockBuffer(HAL_CONTEXT* hal, SURFACE_UNLOCK_REQUEST* request);
// Copies a source the kernel cannot show into its shadow (created when `shadow` is null): the shadow, or null
// when none could be made.
HAL_SURFACE* LH_PresentBlt(LH_DEVICE* device, HAL_SURFACE* shadow, HAL_SURFACE* source);
HRESULT LH_Blt(LH_DEVICE* device, const D3DDDIARG_BLT* arguments);
// Queries (query_handlers.cpp). The device functions refuse occlusion queries (D3DERR_NOTAVAILABLE) and take
// hQuery as the node; the handlers below work by the driver's query id and keep both kinds.
HRESULT LH_CreateQuery(LH_DEVICE* device, D3DDDIARG_CREATEQUERY* arguments);
HRESULT LH_DestroyQuery(LH_DEVICE* device, D3DDDI_HANDLE query);
HRESULT LH_IssueQuery(LH_DEVICE* device, const D3DDDIARG_ISSUEQUERY* arguments);
HRESULT LH_GetQueryData(LH_DEVICE* device, const D3DDDIARG_GETQUERYDATA* arguments);
struct LH_QUERY_NODE;
struct SYNC_RECORD;
struct LH_QUERY_CREATE {
    uint32_t Id;
    uint32_t Type; // 8 event, 9 occlusion
};
inline constexpr uint32_t LH_QUERY_OP_END = 1;
inline constexpr uint32_t LH_QUERY_OP_BEGIN = 2;
struct LH_QUERY_ISSUE {
    uint32_t Id;
    uint32_t Operation; // LH_QUERY_OP_*
};
// What the simulator chip's two query operations receive: where the node keeps its two counter snapshots (the
// operation may create them), and the number of active occlusion queries.
struct LH_QUERY_SNAPSHOTS {
    SYNC_RECORD** BeginSnapshot;
    SYNC_RECORD** EndSnapshot;
    uint32_t ActiveCount;
};
LH_QUERY_NODE* FindQueryNode(LH_DEVICE* device, uint32_t id);
HRESULT CreateQueryHandler(LH_DEVICE* device, const LH_QUERY_CREATE* arguments);
HRESULT DestroyQueryHandler(LH_DEVICE* device, uint32_t id);
HRESULT IssueQueryHandler(LH_DEVICE* device, const LH_QUERY_ISSUE* arguments);
// The command-stream responses of the issued queries whose result is known: a header {0x58, 0, entry count,
// total bytes}, then {id, data size, data} per query, and a continuation record {0x57, 0, 1, 8} when the next
// entry does not fit. Bytes written, or 0 when no entry was written, the buffer is below 16 bytes or cannot be
// written.
uint32_t WriteQueryResponses(LH_DEVICE* device, void* buffer, uint32_t size);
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
// The overlay record handed to the runtime as hOverlay (private heap, front-end tag).
struct LH_OVERLAY {
    uint32_t VidPnSourceId;
    D3DDDI_HANDLE hResource; // the surface shown: resource and sub-resource index
    uint32_t SubResourceIndex;
    uint32_t hKernelOverlay; // from pfnCreateOverlayCb
};
static_assert(sizeof(void*) != 4 || sizeof(LH_OVERLAY) == 16);
struct D3DDDI_OVERLAYINFO;
struct OVERLAY_PARAMS;
// Translates the runtime's overlay information into the video module's overlay parameters (flag word, colour
// key words and kind bits, rectangles, surface): 0, D3DERR_NOTAVAILABLE for a key the overlay cannot show or
// for destination and source keys together, E_INVALIDARG when the information names no surface.
HRESULT LH_CheckOverlayColorKey(LH_DEVICE* device, uint32_t vidPnSourceId, const D3DDDI_OVERLAYINFO* info,
                                OVERLAY_PARAMS* out);
HRESULT LH_CreateOverlay(LH_DEVICE* device, D3DDDIARG_CREATEOVERLAY* arguments);
HRESULT LH_UpdateOverlay(LH_DEVICE* device, const D3DDDIARG_UPDATEOVERLAY* arguments);
HRESULT LH_FlipOverlay(LH_DEVICE* device, const D3DDDIARG_FLIPOVERLAY* arguments);
HRESULT LH_DestroyOverlay(LH_DEVICE* device, const D3DDDIARG_DESTROYOVERLAY* arguments);
// ---- the command-token stream (command_stream.cpp)
struct D3DHAL_DRAWPRIMITIVES2DATA;
struct D3DHAL_DP2RENDERSTATE;
// Walks the request's tokens into the device's handlers. Always answers 1 ("handled"); the outcome is the
// request's ddrval (0, 0x887601B3 without a command buffer, 0x88760BB8 for a token that runs past its data or
// draws outside the vertex data, E_INVALIDARG for a surface the request's table does not hold, E_FAIL for a
// failing shader or declaration create or set, or a handler's error) with dwErrorOffset at the token where the
// walk stopped, or after a successful walk the bytes of query responses written back.
uint32_t ExecuteCommandStream(D3DHAL_DRAWPRIMITIVES2DATA* request);
// Marks a stream binding of the 3D context changed: id LH_STREAM_ID_LEGACY sets the stream-change bit and marks
// the stream sources; the stream sources (142) also set the stride bit; the index buffer (143) sets the index
// bit; any other id is only marked.
inline constexpr uint32_t LH_STREAM_ID_LEGACY = 197;
void MarkStreamStateDirty(CONTEXT_3D* context, uint32_t id);
// Applies a render-state token: states outside 1 to 512 are skipped; 257 to 512 set (value non-zero) or clear
// the lock of state s - 256; states 1 to 256 not locked are written into values[state] when state is below
// valueCount, and handed to SetRenderStateHandler.
void SetRenderStatesWithOverride(LH_DEVICE* device, uint32_t count, const D3DHAL_DP2RENDERSTATE* records,
                                 uint32_t* values, uint32_t valueCount);
HRESULT LH_QueryResourceResidency(LH_DEVICE* device, const D3DDDIARG_QUERYRESOURCERESIDENCY* arguments);
HRESULT LH_OpenResource(LH_DEVICE* device, D3DDDIARG_OPENRESOURCE* arguments);

// The services of neighbouring modules used at creation and teardown are their providers' own: LoadDefaultState
// (state_marking.h), SetContext3DClass and ClearContext3DDeviceWord (hal/hal_services.h), DestroyDeferredSurfaces and
// the surface attributes (surface/surface_services.h).
