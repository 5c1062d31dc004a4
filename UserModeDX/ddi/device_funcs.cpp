// The 99 device functions: the Ddi entries the runtime calls, which find the device's LH_DEVICE and call its
// LH_ function, and the LH_ functions, which repack the runtime's arguments into the handlers' forms. An
// entry answers E_NOTIMPL while the handler it reached is still a placeholder (UserModeDX/placeholder.h).
#include "UserModeDX/ddi/device_funcs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/draw_checks.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/draw_reuse_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/runtime_callbacks_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/runtime/d3dddi_stream.h"
#include "platform/win32/win32.h"

namespace {

// Texture-stage state 0: the stage's texture, set through pfnSetTexture.
constexpr uint32_t kStageStateTexture = 0;
// D3DERR_INVALIDCALL.
constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086Cu);

UMD_DEVICE* Umd(D3DDDI_HANDLE hDevice) {
    return static_cast<UMD_DEVICE*>(hDevice);
}

LH_DEVICE* Lh(D3DDDI_HANDLE hDevice) {
    return Umd(hDevice)->LhDevice;
}

uint32_t HandleValue(D3DDDI_HANDLE handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

D3DDDI_HANDLE HandleOf(uint32_t value) {
    return reinterpret_cast<D3DDDI_HANDLE>(static_cast<uintptr_t>(value));
}

// A draw the draw module could not complete is kept in the device's error state; the draw function still
// answers 0 for it.
void RecordDrawResult(LH_DEVICE* device, uint32_t result) {
    if (result == HAL_FAILED)
        ++device->FailedDraws;
}

const CONTEXT_3D* Current3DOf(const LH_DEVICE* device) {
    return device->Hal ? device->Hal->Current3D : nullptr;
}

// Every entry starts without a stale mark and ends through DdiSlotResult.
// Every device function other than a draw may change what a draw depends on: it bumps the state generation and
// that of the parts of the state it may change on entry and on return (a function that drew or validated inside
// leaves no record a later draw could take). A function names its parts only when it can change nothing else.
struct SlotScope {
    explicit SlotScope(uint32_t parts = STATE_PARTS_ALL) : parts(parts) {
        ClearPlaceholderMark();
        NoteStateChange(parts);
    }
    ~SlotScope() { NoteStateChange(parts); }
    SlotScope(const SlotScope&) = delete;
    SlotScope& operator=(const SlotScope&) = delete;
    uint32_t parts;
};

// D3DTS_VIEW, D3DTS_PROJECTION and the world matrices change only the constants of the fixed-function vertex
// program; the texture matrices (16 to 23) and anything unknown may change more.
constexpr uint32_t kTransformView = 2, kTransformProjection = 3, kTransformWorld = 256, kTransformWorldLast = 511;
uint32_t TransformParts(uint32_t transform) {
    const bool constantsOnly = transform == kTransformView || transform == kTransformProjection ||
                               (transform >= kTransformWorld && transform <= kTransformWorldLast);
    return constantsOnly ? STATE_PART_VERTEX_CONSTANTS : STATE_PARTS_ALL;
}
// The draws: a draw with nothing changed before it leaves the generation as it was. Its entry is a store of the
// mark and its exit a read and a store (the mark is a plain word, shared/placeholder_calls.h).
struct DrawSlotScope {
    DrawSlotScope() { ClearPlaceholderMark(); }
};

// The shader and declaration creates: a new handle goes into the runtime's record before the handler runs; a
// refused creation gives the handle back and leaves the record as it was, so no handle number is spent on it.
template <typename Create>
HRESULT CreateUnderNewHandle(D3DDDI_HANDLE hDevice, D3DDDI_HANDLE* shaderHandle, bool odd, Create create) {
    const uint32_t handle = AllocDeviceHandle(Umd(hDevice), odd);
    if (handle == 0)
        return E_OUTOFMEMORY;
    const D3DDDI_HANDLE given = *shaderHandle;
    *shaderHandle = HandleOf(handle);
    const HRESULT result = create();
    if (result < 0) { // a failure HRESULT
        FreeDeviceHandle(Umd(hDevice), handle);
        *shaderHandle = given;
    }
    return result;
}

} // namespace

// ---- LH_ functions that repack and forward (the command-token stream drives them too)

HRESULT LH_SetRenderState(LH_DEVICE* device, const D3DDDIARG_RENDERSTATE* arguments) {
    const LH_STATE_ENTRY entry{arguments->State, arguments->Value};
    SetRenderStateHandler(device, 1, &entry);
    return S_OK;
}

HRESULT LH_UpdateWInfo(LH_DEVICE* device, const D3DDDIARG_WINFO* arguments) {
    SetWInfoHandler(device, arguments);
    return S_OK;
}

HRESULT LH_ValidateDevice(LH_DEVICE* device, D3DDDIARG_VALIDATETEXTURESTAGESTATE* arguments) {
    uint32_t passes = 0;
    const HRESULT result = ValidateDeviceHandler(device, &passes);
    arguments->NumPasses = passes;
    return result;
}

HRESULT LH_SetTextureStageState(LH_DEVICE* device, const D3DDDIARG_TEXTURESTAGESTATE* arguments) {
    // Stage state 0 is the texture binding, whose value is a surface: only pfnSetTexture names one. Direct3D 9's
    // stage states start at D3DTSS_COLOROP (1), and an application's value taken as a surface would be followed.
    if (arguments->State == kStageStateTexture)
        return kInvalidCall;
    const LH_STAGE_STATE_ENTRY entry{arguments->Stage, arguments->State, arguments->Value};
    SetTextureStageStateHandler(device, 1, &entry);
    return S_OK;
}

HRESULT LH_SetTexture(LH_DEVICE* device, uint32_t stage, D3DDDI_HANDLE hTexture) {
    const LH_STAGE_STATE_ENTRY entry{stage, 0, reinterpret_cast<uintptr_t>(TopSurface(hTexture))};
    SetTextureStageStateHandler(device, 1, &entry);
    return S_OK;
}

HRESULT LH_SetPixelShader(LH_DEVICE* device, D3DDDI_HANDLE shader) {
    SetPixelShaderHandler(device, shader);
    return S_OK;
}

HRESULT LH_SetPixelShaderConst(LH_DEVICE* device, const D3DDDIARG_SETPIXELSHADERCONST* arguments, const float* data) {
    const LH_SHADER_CONST_ARGS args{arguments->Register, arguments->Count, data};
    SetPixelShaderConstHandler(device, &args);
    return S_OK;
}

HRESULT LH_SetStreamSourceUm(LH_DEVICE* device, const D3DDDIARG_SETSTREAMSOURCEUM* arguments, const void* buffer) {
    const LH_STREAM_SOURCE_UM_ARGS args{arguments->Stream, arguments->Stride, buffer, LH_USER_BUFFER_LIMIT};
    SetStreamSourceUmHandler(device, &args);
    return S_OK;
}

HRESULT LH_SetIndices(LH_DEVICE* device, const D3DDDIARG_SETINDICES* arguments) {
    if (!arguments->hIndexBuffer)
        return S_OK;
    const LH_INDICES_ARGS args{TopSurface(arguments->hIndexBuffer), arguments->Stride};
    SetIndicesHandler(device, &args);
    return S_OK;
}

HRESULT LH_SetIndicesUm(LH_DEVICE* device, uint32_t indexSize, const void* buffer) {
    const LH_INDICES_UM_ARGS args{indexSize, buffer};
    SetIndicesUmHandler(device, &args);
    return S_OK;
}

// The draw records of the draw module. A draw whose arguments reach outside its buffers or name no primitive
// type is refused before anything is emitted; the draw entries otherwise answer 0 whatever the draw reports.
// Without an application vertex shader a draw runs the generated fixed-function program of the current
// transform, light, material and render state: UpdateFixedVertexShader makes it current, with the constants
// that changed, before the draw module validates the engine state (with a shader bound it only points the
// constant upload at the application's constants).
bool FixedFunctionDrawSkipped(const LH_DEVICE* device, HRESULT* answer) {
    const CONTEXT_3D* c = Current3DOf(device);
    const uint32_t skip = c != nullptr ? c->ffSkipDraw : CONTEXT3D_SKIP_NONE;
    *answer = skip == CONTEXT3D_SKIP_NO_PROGRAM ? E_OUTOFMEMORY : S_OK;
    return skip != CONTEXT3D_SKIP_NONE;
}

// The generated fixed-function vertex program and its constants for a draw of `type`; a draw of the type of
// the last one with nothing changed since (DrawStateUnchanged) finds them as that draw left them.
// Every draw that does not go the short way passes here before it changes anything, and drops the short way's key.
void PrepareFixedVertexShader(LH_DEVICE* device, uint32_t type) {
    ForgetDrawRepeat();
    ForgetStreamBaseChecks();
    const CONTEXT_3D* c = Current3DOf(device);
    if (c && c->primitiveType == type && DrawStateUnchanged(device->Hal))
        return;
    UpdateFixedVertexShader(device, type);
}

// A draw through the hardware context, with the record of the draw with nothing changed begun before it and
// confirmed (or dropped) after it.
template <typename Draw> void DrawThroughHal(LH_DEVICE* device, Draw draw) {
    BeginDrawReuse(device->Hal);
    const uint32_t result = draw();
    ConfirmDrawReuse(device->Hal, result);
    RecordDrawResult(device, result);
}

namespace {
// The full way of a draw the short way did not take, apart from the draw functions so that theirs stays a check
// and a call.
__attribute__((noinline)) HRESULT DrawPrimitiveFullWay(LH_DEVICE* device, const D3DDDIARG_DRAWPRIMITIVE* arguments,
                                                       const uint32_t* flags) {
    DRAW_ARGS draw{};
    draw.StartVertex = arguments->VStart;
    draw.PrimitiveCount = arguments->PrimitiveCount;
    draw.EdgeFlags = flags ? flags[0] : LH_NO_FLAG_WORD;
    draw.Word6 = 1;
    PrepareFixedVertexShader(device, arguments->PrimitiveType);
    if (HRESULT answer = S_OK; FixedFunctionDrawSkipped(device, &answer))
        return answer;
    DrawThroughHal(device, [&] { return HalDrawPrimitive(device->Hal, arguments->PrimitiveType, &draw); });
    return S_OK;
}

// The draw functions' own part behind the armed lane: the checks, the short way, else the full way.
inline HRESULT DrawPrimitiveChecked(LH_DEVICE* device, const D3DDDIARG_DRAWPRIMITIVE* arguments,
                                    const uint32_t* flags) {
    if (const HRESULT refused = CheckDrawPrimitive(Current3DOf(device), arguments); refused != S_OK)
        return refused;
    // Nothing changed since the last draw of the type: its packet alone.
    if (!flags &&
        DrawUnchangedFromBuffers(device->Hal, arguments->PrimitiveType, arguments->VStart, arguments->PrimitiveCount))
        return S_OK;
    return DrawPrimitiveFullWay(device, arguments, flags);
}
// A draw the armed lane takes (checked there against the limits of the state it was armed on).
inline bool DrawPrimitiveThroughLane(LH_DEVICE* device, const D3DDDIARG_DRAWPRIMITIVE* arguments,
                                     const uint32_t* flags) {
    return !flags &&
           DrawThroughArmedLane(device->Hal, arguments->PrimitiveType, arguments->VStart, arguments->PrimitiveCount);
}
inline HRESULT DrawPrimitiveEntry(LH_DEVICE* device, const D3DDDIARG_DRAWPRIMITIVE* arguments, const uint32_t* flags) {
    return DrawPrimitiveThroughLane(device, arguments, flags) ? S_OK : DrawPrimitiveChecked(device, arguments, flags);
}
} // namespace

HRESULT LH_DrawPrimitive(LH_DEVICE* device, const D3DDDIARG_DRAWPRIMITIVE* arguments, const uint32_t* flags) {
    return DrawPrimitiveEntry(device, arguments, flags);
}

namespace {
__attribute__((noinline)) HRESULT DrawIndexedPrimitiveFullWay(LH_DEVICE* device,
                                                              const D3DDDIARG_DRAWINDEXEDPRIMITIVE* arguments) {
    INDEXED_DRAW_ARGS draw{};
    draw.BaseVertex = arguments->BaseVertexIndex;
    draw.StartIndex = arguments->StartIndex;
    draw.NumVertices = arguments->NumVertices;
    draw.PrimitiveCount = arguments->PrimitiveCount;
    draw.MinIndex = arguments->MinIndex;
    draw.EdgeFlags = LH_NO_FLAG_WORD;
    draw.Word10 = 1;
    PrepareFixedVertexShader(device, arguments->PrimitiveType);
    if (HRESULT answer = S_OK; FixedFunctionDrawSkipped(device, &answer))
        return answer;
    DrawThroughHal(device, [&] { return HalDrawIndexedPrimitive(device->Hal, arguments->PrimitiveType, &draw); });
    return S_OK;
}

// True when `base` moves the first vertex of a stream in a buffer that the current declaration reads to before
// the buffer's start: offset + base x stride < 0. The engine is given each such stream's address moved by the base
// vertex, and an address before the allocation is refused with the whole command buffer.
bool BaseBeforeABuffer(const CONTEXT_3D* c, int32_t base) {
    if (c == nullptr)
        return false;
    // The declaration the streams' base words are written for.
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    if (decl == nullptr && c->currentDecl != nullptr)
        decl = &c->currentDecl->Decl;
    if (decl == nullptr)
        return false;
    const uint32_t streams = std::min<uint32_t>(decl->StreamCount, HW_DECL_MAX_STREAMS);
    for (uint32_t i = 0; i < streams; ++i) {
        const uint32_t n = decl->Streams[i].Stream;
        if (n >= CONTEXT3D_STREAMS)
            continue;
        const CONTEXT3D_STREAM& stream = c->streams[n];
        if (stream.buffer != nullptr && int64_t{stream.offset} + int64_t{base} * stream.stride < 0)
            return true;
    }
    return false;
}

// Reads `count` indices of `size` bytes from index `start` of the binding into `out`; false when they do not lie
// inside the bound buffer or its memory cannot be read. `mapFailed`: the buffer could not be mapped.
bool ReadBoundIndices(HAL_CONTEXT* hal, const CONTEXT3D_INDEX_BINDING& binding, uint64_t start, uint64_t count,
                      uint8_t* out, bool* mapFailed) {
    const uint64_t first = start * binding.indexSize, bytes = count * binding.indexSize;
    if (binding.buffer != nullptr) {
        if (first + bytes > HalSurfaceSizeBytes(binding.buffer))
            return false;
        void* address = nullptr;
        MapAllocation(hal, binding.buffer, &address);
        if (address != nullptr)
            std::memcpy(out, static_cast<const uint8_t*>(address) + first, static_cast<size_t>(bytes));
        UnmapAllocation(hal, binding.buffer);
        *mapFailed = address == nullptr;
        return address != nullptr;
    }
    // Application memory bound as indices has no size: its bytes are read where they may fault.
    if (binding.cpuAddress == nullptr)
        return false;
    const uint64_t address = reinterpret_cast<uintptr_t>(binding.cpuAddress) + first;
    if (first > UINTPTR_MAX || address > UINTPTR_MAX || address < first)
        return false;
    return plat::win32::GuardedRead(out, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)),
                                    static_cast<size_t>(bytes));
}

inline uint32_t IndexAt(const uint8_t* indices, uint32_t size, uint64_t k) {
    uint32_t value = 0;
    if (size == 2) {
        uint16_t narrow = 0;
        std::memcpy(&narrow, indices + 2 * k, 2);
        value = narrow;
    } else {
        std::memcpy(&value, indices + 4 * k, 4);
    }
    return value;
}

inline void SetIndexAt(uint8_t* indices, uint32_t size, uint64_t k, uint32_t value) {
    if (size == 2) {
        const auto narrow = static_cast<uint16_t>(value);
        std::memcpy(indices + 2 * k, &narrow, 2);
    } else {
        std::memcpy(indices + 4 * k, &value, 4);
    }
}

// An indexed draw whose base vertex would move a stream's address before its buffer (BaseBeforeABuffer): drawn
// from base + MinIndex, which the draw's check keeps inside every stream, with each index i rewritten i - MinIndex,
// through the draw from application indices; the bound index buffer is bound again after it. Direct3D 9 defines
// only the indices inside [MinIndex, MinIndex + NumVertices): one outside is clamped to the range's nearer end, so
// the engine never fetches outside the streams. A draw that names no range takes the range its indices span, held
// to the streams as the check holds a named one.
__attribute__((noinline)) HRESULT DrawIndexedPrimitiveRebased(LH_DEVICE* device,
                                                              const D3DDDIARG_DRAWINDEXEDPRIMITIVE* arguments) {
    CONTEXT_3D* c = device->Hal->Current3D;
    const CONTEXT3D_INDEX_BINDING saved = c->indices;
    const LH_STREAM_BINDING savedRecord = device->Streams[LH_INDEX_BINDING];
    const uint32_t size = saved.indexSize;
    const uint64_t count = DrawVerticesOfPrimitives(arguments->PrimitiveType, arguments->PrimitiveCount);
    // The copy is held in memory whole: its bytes must be a size the process can hold (on a 32-bit process too).
    if ((size != 2 && size != 4) || count == 0 || count > std::numeric_limits<uint32_t>::max() ||
        count * size > std::numeric_limits<size_t>::max())
        return kInvalidCall;
    std::unique_ptr<uint8_t[]> indices(new (std::nothrow) uint8_t[static_cast<size_t>(count * size)]);
    if (!indices)
        return E_OUTOFMEMORY;
    bool mapFailed = false;
    if (!ReadBoundIndices(device->Hal, saved, arguments->StartIndex, count, indices.get(), &mapFailed)) {
        if (!mapFailed)
            return kInvalidCall;
        // A buffer the process cannot map (a device lost, a buffer without memory): the draw goes the way every
        // indexed draw goes, and meets there what the draw module makes of it.
        return DrawIndexedPrimitiveFullWay(device, arguments);
    }
    // The range the indices are moved by: the one the draw names, else the one they span.
    uint64_t low = arguments->MinIndex, vertices = arguments->NumVertices;
    if (low == DRAW_MIN_INDEX_UNKNOWN || vertices == 0) {
        uint32_t least = std::numeric_limits<uint32_t>::max(), most = 0;
        for (uint64_t k = 0; k < count; ++k) {
            const uint32_t i = IndexAt(indices.get(), size, k);
            least = std::min(least, i);
            most = std::max(most, i);
        }
        low = least;
        vertices = uint64_t{most} - least + 1;
        const DRAW_VERTEX_RANGE spanned{int64_t{arguments->BaseVertexIndex} + least, vertices, most};
        if (const HRESULT refused = CheckDrawVertexRange(c, spanned); refused != S_OK)
            return refused;
    }
    const int64_t base = int64_t{arguments->BaseVertexIndex} + static_cast<int64_t>(low);
    if (base < 0 || base > std::numeric_limits<int32_t>::max() || vertices > std::numeric_limits<uint32_t>::max())
        return kInvalidCall;
    for (uint64_t k = 0; k < count; ++k) {
        const uint32_t i = IndexAt(indices.get(), size, k);
        const uint64_t moved = i < low ? 0 : std::min<uint64_t>(i - low, vertices - 1);
        SetIndexAt(indices.get(), size, k, static_cast<uint32_t>(moved));
    }

    const LH_INDICES_UM_ARGS rebased{size, indices.get()};
    SetIndicesUmHandler(device, &rebased);
    NoteDeviceStateChange(); // the indices the draw checks and the draw reuse found bound are not these
    INDEXED_DRAW_ARGS draw{};
    draw.BaseVertex = static_cast<int32_t>(base);
    draw.StartIndex = 0;
    draw.NumVertices = static_cast<uint32_t>(vertices);
    draw.PrimitiveCount = arguments->PrimitiveCount;
    draw.MinIndex = 0;
    draw.EdgeFlags = LH_NO_FLAG_WORD;
    draw.Word10 = 1;
    PrepareFixedVertexShader(device, arguments->PrimitiveType);
    HRESULT answer = S_OK;
    if (!FixedFunctionDrawSkipped(device, &answer))
        DrawThroughHal(device, [&] { return HalDrawIndexedPrimitive(device->Hal, arguments->PrimitiveType, &draw); });

    // The application's binding again, marked as a binding is.
    if (saved.buffer != nullptr) {
        const LH_INDICES_ARGS again{saved.buffer, size};
        SetIndicesHandler(device, &again);
    }
    c->indices = saved;
    device->Streams[LH_INDEX_BINDING] = savedRecord;
    NoteDeviceStateChange();
    return answer;
}

// An indexed draw the armed lane takes (as DrawPrimitiveThroughLane). The arguments are read one by one, as the
// lane takes them: the caller has most often just written them.
inline bool DrawIndexedPrimitiveThroughLane(LH_DEVICE* device, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* arguments) {
    return IndexedDrawThroughArmedLane(device->Hal, arguments);
}
// Behind the lane: the checks, else nothing changed since the last indexed draw of the type but the draw's own
// arguments: the short way; else the full way.
inline HRESULT DrawIndexedPrimitiveChecked(LH_DEVICE* device, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* arguments) {
    if (const HRESULT refused = CheckDrawIndexedPrimitive(Current3DOf(device), arguments); refused != S_OK)
        return refused;
    // A negative base vertex that would put a stream's address before its buffer: drawn from a base inside it.
    if (arguments->BaseVertexIndex < 0 && BaseBeforeABuffer(Current3DOf(device), arguments->BaseVertexIndex))
        return DrawIndexedPrimitiveRebased(device, arguments);
    const INDEXED_SHORT_DRAW shortDraw{arguments->PrimitiveType, arguments->BaseVertexIndex, arguments->MinIndex,
                                       arguments->NumVertices,   arguments->StartIndex,      arguments->PrimitiveCount};
    if (IndexedDrawUnchangedFromBuffers(device->Hal, shortDraw))
        return S_OK;
    return DrawIndexedPrimitiveFullWay(device, arguments);
}
inline HRESULT DrawIndexedPrimitiveEntry(LH_DEVICE* device, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* arguments) {
    return DrawIndexedPrimitiveThroughLane(device, arguments) ? S_OK : DrawIndexedPrimitiveChecked(device, arguments);
}
} // namespace

HRESULT LH_DrawIndexedPrimitive(LH_DEVICE* device, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* arguments) {
    return DrawIndexedPrimitiveEntry(device, arguments);
}

HRESULT LH_DrawPrimitive2(LH_DEVICE* device, const D3DDDIARG_DRAWPRIMITIVE2* arguments) {
    if (const HRESULT refused = CheckDrawPrimitiveType(arguments->PrimitiveType); refused != S_OK)
        return refused;
    if (const HRESULT refused = CheckDrawTarget(Current3DOf(device)); refused != S_OK)
        return refused;
    DRAW_ARGS draw{};
    draw.StartVertex = arguments->FirstVertexOffset;
    draw.PrimitiveCount = arguments->PrimitiveCount;
    draw.EdgeFlags = LH_NO_FLAG_WORD;
    draw.StartIsByteOffset = 1;
    draw.Word6 = 1;
    PrepareFixedVertexShader(device, arguments->PrimitiveType);
    if (HRESULT answer = S_OK; FixedFunctionDrawSkipped(device, &answer))
        return answer;
    DrawThroughHal(device, [&] { return HalDrawPrimitive2(device->Hal, arguments->PrimitiveType, &draw); });
    return S_OK;
}

HRESULT LH_DrawIndexedPrimitive2(LH_DEVICE* device, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2* arguments,
                                 uint32_t indicesSize, const void* indexBuffer, const uint32_t* flags) {
    if (const HRESULT refused = CheckDrawPrimitiveType(arguments->PrimitiveType); refused != S_OK)
        return refused;
    if (const HRESULT refused = CheckDrawTarget(Current3DOf(device)); refused != S_OK)
        return refused;
    const LH_INDICES_UM_ARGS indices{indicesSize, indexBuffer};
    SetIndicesUmHandler(device, &indices);
    NoteDeviceStateChange(); // the indices in application memory are bound anew by every such draw
    INDEXED_DRAW_ARGS draw{};
    draw.BaseVertex = arguments->BaseVertexOffset;
    draw.StartIndex = arguments->StartIndexOffset;
    draw.NumVertices = arguments->NumVertices;
    draw.PrimitiveCount = arguments->PrimitiveCount;
    draw.MinIndex = arguments->MinIndex;
    draw.EdgeFlags = reinterpret_cast<uintptr_t>(flags);
    draw.OffsetsInBytes = 1;
    PrepareFixedVertexShader(device, arguments->PrimitiveType);
    if (HRESULT answer = S_OK; FixedFunctionDrawSkipped(device, &answer))
        return answer;
    DrawThroughHal(device, [&] { return HalDrawIndexedPrimitive2(device->Hal, arguments->PrimitiveType, &draw); });
    return S_OK;
}

HRESULT LH_Clear(LH_DEVICE* device, const D3DDDIARG_CLEAR* arguments, uint32_t rectCount, const RECT* rects) {
    const LH_CLEAR_ARGS args{arguments->Flags, arguments->FillColor, arguments->FillDepth, arguments->FillStencil};
    ClearHandler(device, &args, rectCount, rects);
    return S_OK;
}

HRESULT LH_SetVertexShaderConst(LH_DEVICE* device, const D3DDDIARG_SETVERTEXSHADERCONST* arguments, const void* data) {
    const LH_SHADER_CONST_ARGS args{arguments->Register, arguments->Count, data};
    SetVertexShaderConstHandler(device, &args);
    return S_OK;
}

HRESULT LH_SetVertexShaderConstI(LH_DEVICE* device, const D3DDDIARG_SETVERTEXSHADERCONSTI* arguments,
                                 const int32_t* data) {
    const LH_SHADER_CONST_ARGS args{arguments->Register, arguments->Count, data};
    SetVertexShaderConstIHandler(device, &args);
    return S_OK;
}

HRESULT LH_SetVertexShaderConstB(LH_DEVICE* device, const D3DDDIARG_SETVERTEXSHADERCONSTB* arguments,
                                 const int32_t* data) {
    const LH_SHADER_CONST_ARGS args{arguments->Register, arguments->Count, data};
    SetVertexShaderConstBHandler(device, &args);
    return S_OK;
}

HRESULT LH_SetPixelShaderConstI(LH_DEVICE* device, const D3DDDIARG_SETPIXELSHADERCONSTI* arguments,
                                const int32_t* data) {
    const LH_SHADER_CONST_ARGS args{arguments->Register, arguments->Count, data};
    SetPixelShaderConstIHandler(device, &args);
    return S_OK;
}

HRESULT LH_SetPixelShaderConstB(LH_DEVICE* device, const D3DDDIARG_SETPIXELSHADERCONSTB* arguments,
                                const int32_t* data) {
    const LH_SHADER_CONST_ARGS args{arguments->Register, arguments->Count, data};
    SetPixelShaderConstBHandler(device, &args);
    return S_OK;
}

HRESULT LH_SetStreamSource(LH_DEVICE* device, const D3DDDIARG_SETSTREAMSOURCE* arguments) {
    if (!arguments->hVertexBuffer)
        return S_OK;
    const LH_STREAM_SOURCE_ARGS args{arguments->Stream, TopSurface(arguments->hVertexBuffer), arguments->Offset,
                                     arguments->Stride};
    SetStreamSourceHandler(device, &args);
    return S_OK;
}

HRESULT LH_SetStreamSourceFreq(LH_DEVICE* device, uint32_t stream, uint32_t divider) {
    constexpr uint32_t kVertexStreams = 16;
    if (!device || stream >= kVertexStreams)
        return E_INVALIDARG;
    if (STATE_BLOCK* shadow = GetStateBlockEntry(device, 0))
        shadow->StreamFrequencies[stream] = divider;
    if (STATE_BLOCK* block = device->CurrentStateBlock; block && device->Recording) {
        block->StreamFrequencies[stream] = divider;
        block->StreamFrequencyMask |= 1u << stream;
    }
    return S_OK;
}

HRESULT LH_ColorFill(LH_DEVICE* device, const D3DDDIARG_COLORFILL* arguments) {
    HAL_SURFACE* surface = SubResourceSurface(arguments->hResource, arguments->SubResourceIndex);
    if (!surface)
        return E_INVALIDARG;
    const LH_FILL_ARGS args{surface, arguments->DstRect, arguments->Color};
    ColorFillHandler(device, &args);
    return S_OK;
}

HRESULT LH_DepthFill(LH_DEVICE* device, const D3DDDIARG_DEPTHFILL* arguments) {
    HAL_SURFACE* surface = SubResourceSurface(arguments->hResource, arguments->SubResourceIndex);
    if (!surface)
        return E_INVALIDARG;
    const LH_FILL_ARGS args{surface, arguments->DstRect, arguments->Depth};
    ColorFillHandler(device, &args);
    return S_OK;
}

// The state becomes M x current (row vectors: M applies first), set through the transform handler so that a
// state block records it; a state without a matrix of its own is ignored.
HRESULT LH_MultiplyTransform(LH_DEVICE* device, const D3DDDIARG_MULTIPLYTRANSFORM* arguments) {
    const float* current = CurrentTransform(device, arguments->State);
    if (!current)
        return S_OK;
    D3DDDIARG_SETTRANSFORM product{};
    product.State = arguments->State;
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (uint32_t k = 0; k < 4; ++k)
                sum += arguments->Matrix[row * 4 + k] * current[k * 4 + column];
            product.Matrix[row * 4 + column] = sum;
        }
    SetTransformHandler(device, &product);
    return S_OK;
}

HRESULT LH_SetDepthStencil(LH_DEVICE* device, const D3DDDIARG_SETDEPTHSTENCIL* arguments) {
    const LH_RENDER_TARGET_ARGS args{0, LhSurfaceUnchanged(), TopSurface(arguments->hZBuffer)};
    SetRenderTargetHandler(device, &args);
    return S_OK;
}

namespace {

// ---- the Ddi entries

#define ORX_SLOT(expression)                                                                                           \
    do {                                                                                                               \
        SlotScope scope;                                                                                               \
        return DdiSlotResult(expression);                                                                              \
    } while (0)
#define ORX_DRAW_SLOT(expression)                                                                                      \
    do {                                                                                                               \
        DrawSlotScope scope;                                                                                           \
        return WithLostSubmission(Lh(h), DdiSlotResult(expression));                                                   \
    } while (0)
// The entries that report errors to the application: they tell it of a command buffer the kernel refused.
#define ORX_REPORTING_SLOT(expression)                                                                                 \
    do {                                                                                                               \
        SlotScope scope;                                                                                               \
        return WithLostSubmission(Lh(h), DdiSlotResult(expression));                                                   \
    } while (0)

// A command buffer the graphics kernel refused lost the work batched in it (draws, clears, blits the application
// was told had succeeded). The first entry that reports errors after it (a draw, a clear, a blit or fill, a lock or
// unlock, a flush, a present; the one that submitted the buffer included) answers the runtime's refusal, once,
// whatever its own result, as a flush answers for the buffer it submits; a device the kernel gave up thus answers
// device removed. The buffers after it are whole and draw.
// Inline, as the draws' entries call it: the common case, nothing refused since the last report, is one test.
inline HRESULT WithLostSubmission(LH_DEVICE* device, HRESULT result) {
    HAL_CONTEXT* hal = device ? device->Hal : nullptr;
    if (!hal || !hal->CmdBufManager || hal->CmdBufManager->LostSubmission == S_OK) [[likely]]
        return result;
    return CmdBufTakeLostSubmission(hal);
}

// A set of the value already set changes nothing a draw depends on: it leaves the state generation as it was, so
// that the next draw may still go the short way.
HRESULT UnchangedSet() {
    ClearPlaceholderMark();
    return S_OK;
}

HRESULT APIENTRY DdiSetRenderState(D3DDDI_HANDLE h, const D3DDDIARG_RENDERSTATE* a) {
    if (a && RenderStateSetChangesNothing(Lh(h), a->State, a->Value))
        return UnchangedSet();
    ORX_SLOT(LH_SetRenderState(Lh(h), a));
}
HRESULT APIENTRY DdiUpdateWInfo(D3DDDI_HANDLE h, const D3DDDIARG_WINFO* a) {
    ORX_SLOT(LH_UpdateWInfo(Lh(h), a));
}
HRESULT APIENTRY DdiValidateDevice(D3DDDI_HANDLE h, D3DDDIARG_VALIDATETEXTURESTAGESTATE* a) {
    ORX_SLOT(LH_ValidateDevice(Lh(h), a));
}
HRESULT APIENTRY DdiSetTextureStageState(D3DDDI_HANDLE h, const D3DDDIARG_TEXTURESTAGESTATE* a) {
    if (a && a->State != kStageStateTexture && StageStateSetChangesNothing(Lh(h), a->Stage, a->State, a->Value))
        return UnchangedSet();
    ORX_SLOT(LH_SetTextureStageState(Lh(h), a));
}
HRESULT APIENTRY DdiSetTexture(D3DDDI_HANDLE h, uint32_t stage, D3DDDI_HANDLE texture) {
    if (StageStateSetChangesNothing(Lh(h), stage, kStageStateTexture, reinterpret_cast<uintptr_t>(TopSurface(texture))))
        return UnchangedSet();
    ORX_SLOT(LH_SetTexture(Lh(h), stage, texture));
}
HRESULT APIENTRY DdiSetPixelShader(D3DDDI_HANDLE h, D3DDDI_HANDLE shader) {
    ORX_SLOT(LH_SetPixelShader(Lh(h), shader));
}
HRESULT APIENTRY DdiSetPixelShaderConst(D3DDDI_HANDLE h, const D3DDDIARG_SETPIXELSHADERCONST* a, const float* d) {
    ORX_SLOT(LH_SetPixelShaderConst(Lh(h), a, d));
}
HRESULT APIENTRY DdiSetStreamSourceUm(D3DDDI_HANDLE h, const D3DDDIARG_SETSTREAMSOURCEUM* a, const void* b) {
    ORX_SLOT(LH_SetStreamSourceUm(Lh(h), a, b));
}
HRESULT APIENTRY DdiSetIndices(D3DDDI_HANDLE h, const D3DDDIARG_SETINDICES* a) {
    ORX_SLOT(LH_SetIndices(Lh(h), a));
}
HRESULT APIENTRY DdiSetIndicesUm(D3DDDI_HANDLE h, uint32_t size, const void* b) {
    ORX_SLOT(LH_SetIndicesUm(Lh(h), size, b));
}
// The draws' device functions take the armed lane first, with nothing around it but the mark's clearing: a draw
// the lane takes runs no placeholder, so it answers S_OK as it stands, and the frame the other ways need (their
// registers, the mark's read on the way out) is set up only behind the lane, in a function of its own.
[[gnu::noinline]] HRESULT DdiDrawPrimitiveOtherWays(LH_DEVICE* device, const D3DDDIARG_DRAWPRIMITIVE* a,
                                                    const uint32_t* f) {
    return DdiSlotResult(DrawPrimitiveChecked(device, a, f));
}
[[gnu::noinline]] HRESULT DdiDrawIndexedPrimitiveOtherWays(LH_DEVICE* device, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* a) {
    return DdiSlotResult(DrawIndexedPrimitiveChecked(device, a));
}
HRESULT APIENTRY DdiDrawPrimitive(D3DDDI_HANDLE h, const D3DDDIARG_DRAWPRIMITIVE* a, const uint32_t* f) {
    const DrawSlotScope scope;
    LH_DEVICE* const device = Lh(h);
    return WithLostSubmission(device,
                              DrawPrimitiveThroughLane(device, a, f) ? S_OK : DdiDrawPrimitiveOtherWays(device, a, f));
}
HRESULT APIENTRY DdiDrawIndexedPrimitive(D3DDDI_HANDLE h, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* a) {
    const DrawSlotScope scope;
    LH_DEVICE* const device = Lh(h);
    return WithLostSubmission(
        device, DrawIndexedPrimitiveThroughLane(device, a) ? S_OK : DdiDrawIndexedPrimitiveOtherWays(device, a));
}
HRESULT APIENTRY DdiDrawRectPatch(D3DDDI_HANDLE, const void*, const void*, const float*) {
    return 1;
}
HRESULT APIENTRY DdiDrawTriPatch(D3DDDI_HANDLE, const void*, const void*, const float*) {
    return 1;
}
HRESULT APIENTRY DdiDrawPrimitive2(D3DDDI_HANDLE h, const D3DDDIARG_DRAWPRIMITIVE2* a) {
    ORX_DRAW_SLOT(LH_DrawPrimitive2(Lh(h), a));
}
HRESULT APIENTRY DdiDrawIndexedPrimitive2(D3DDDI_HANDLE h, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2* a, uint32_t size,
                                          const void* indices, const uint32_t* f) {
    ORX_DRAW_SLOT(LH_DrawIndexedPrimitive2(Lh(h), a, size, indices, f));
}
HRESULT APIENTRY DdiVolBlt(D3DDDI_HANDLE h, const D3DDDIARG_VOLUMEBLT* a) {
    ORX_REPORTING_SLOT(VolBltHandler(Lh(h), a));
}
HRESULT APIENTRY DdiBufBlt(D3DDDI_HANDLE h, const D3DDDIARG_BUFFERBLT* a) {
    SlotScope scope;
    BufBltHandler(Lh(h), a);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiTexBlt(D3DDDI_HANDLE h, const D3DDDIARG_TEXBLT* a) {
    ORX_REPORTING_SLOT(LH_TexBlt(Lh(h), a));
}
HRESULT APIENTRY DdiStateSet(D3DDDI_HANDLE h, D3DHAL_DP2STATESET* a) {
    SlotScope scope;
    UMD_DEVICE* device = Umd(h);
    const uint32_t operation = a->dwOperation;
    if (operation == D3DHAL_STATESETBEGIN || operation == D3DHAL_STATESETCREATE) {
        const uint32_t handle = AllocDeviceHandle(device, false);
        if (handle == 0)
            return E_OUTOFMEMORY;
        a->dwParam = handle;
    }
    const HRESULT result = LH_StateSet(device->LhDevice, a);
    if (operation == D3DHAL_STATESETDELETE)
        FreeDeviceHandle(device, a->dwParam);
    return DdiSlotResult(result);
}
HRESULT APIENTRY DdiSetPriority(D3DDDI_HANDLE h, const D3DDDIARG_SETPRIORITY* a) {
    if (!h)
        return E_INVALIDARG;
    ORX_SLOT(LH_SetPriority(Lh(h), a));
}
HRESULT APIENTRY DdiClear(D3DDDI_HANDLE h, const D3DDDIARG_CLEAR* a, uint32_t count, const RECT* rects) {
    ORX_REPORTING_SLOT(LH_Clear(Lh(h), a, count, rects));
}
HRESULT APIENTRY DdiUpdatePalette(D3DDDI_HANDLE h, const D3DDDIARG_UPDATEPALETTE* a, const void* entries) {
    SlotScope scope;
    UpdatePaletteHandler(Lh(h), a, entries);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiSetPalette(D3DDDI_HANDLE h, const D3DDDIARG_SETPALETTE* a) {
    SlotScope scope;
    LH_SetPalette(Lh(h), a);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiSetVertexShaderConst(D3DDDI_HANDLE h, const D3DDDIARG_SETVERTEXSHADERCONST* a, const void* d) {
    SlotScope scope(STATE_PART_VERTEX_CONSTANTS);
    return DdiSlotResult(LH_SetVertexShaderConst(Lh(h), a, d));
}
HRESULT APIENTRY DdiMultiplyTransform(D3DDDI_HANDLE h, const D3DDDIARG_MULTIPLYTRANSFORM* a) {
    SlotScope scope(a ? TransformParts(a->State) : STATE_PARTS_ALL);
    LH_MultiplyTransform(Lh(h), a);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiSetTransform(D3DDDI_HANDLE h, const D3DDDIARG_SETTRANSFORM* a) {
    SlotScope scope(a ? TransformParts(a->State) : STATE_PARTS_ALL);
    LH_SetTransform(Lh(h), a);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiSetViewport(D3DDDI_HANDLE h, const D3DDDIARG_VIEWPORTINFO* a) {
    SlotScope scope;
    LH_SetViewport(Lh(h), a);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiSetZRange(D3DDDI_HANDLE h, const D3DDDIARG_ZRANGE* a) {
    SlotScope scope;
    SetZRangeHandler(Lh(h), a);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiSetMaterial(D3DDDI_HANDLE h, const D3DDDIARG_SETMATERIAL* a) {
    SlotScope scope(STATE_PART_VERTEX_CONSTANTS);
    LH_SetMaterial(Lh(h), a);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiSetLight(D3DDDI_HANDLE h, const D3DDDIARG_SETLIGHT* a, const D3DDDI_LIGHT* light) {
    SlotScope scope(STATE_PART_VERTEX_CONSTANTS);
    // A light index the light array cannot grow to (or a state block that cannot take the record) changes
    // nothing: the application is told, instead of drawing later without the light it set.
    const HRESULT result = LH_SetLight(Lh(h), a, light);
    return DdiSlotResult(result == S_OK ? S_OK : E_OUTOFMEMORY);
}
HRESULT APIENTRY DdiCreateLight(D3DDDI_HANDLE h, const D3DDDIARG_CREATELIGHT* a) {
    SlotScope scope;
    LH_CreateLight(Lh(h), a);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiDestroyLight(D3DDDI_HANDLE h, const D3DDDIARG_DESTROYLIGHT* a) {
    ORX_SLOT(LH_DestroyLight(Lh(h), a));
}
HRESULT APIENTRY DdiSetClipPlane(D3DDDI_HANDLE h, const D3DDDIARG_SETCLIPPLANE* a) {
    SlotScope scope;
    SetClipPlaneHandler(Lh(h), a);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiGetInfo(D3DDDI_HANDLE, uint32_t, void*, uint32_t) {
    return E_NOTIMPL;
}
HRESULT APIENTRY DdiLock(D3DDDI_HANDLE h, D3DDDIARG_LOCK* a) {
    // Resource 0 has no data to hand back: only a notification succeeds.
    if (!a->hResource)
        return (a->Flags & D3DDDI_LOCK_NOTIFYONLY) ? S_OK : E_INVALIDARG;
    ORX_REPORTING_SLOT(LH_Lock(Lh(h), a));
}
HRESULT APIENTRY DdiUnlock(D3DDDI_HANDLE h, const D3DDDIARG_UNLOCK* a) {
    if (!a->hResource)
        return (a->Flags & D3DDDI_UNLOCK_NOTIFYONLY) ? S_OK : 1;
    ORX_REPORTING_SLOT(LH_Unlock(Lh(h), a));
}
HRESULT APIENTRY DdiCreateResource(D3DDDI_HANDLE h, D3DDDIARG_CREATERESOURCE* a) {
    ORX_SLOT(LH_CreateResource(Lh(h), a));
}
HRESULT APIENTRY DdiDestroyResource(D3DDDI_HANDLE h, D3DDDI_HANDLE resource) {
    SlotScope scope;
    LH_Flush(Lh(h));
    if (SimulatorActive(Umd(h)->Adapter))
        SimulatorResourceHook(Umd(h), resource);
    return DdiSlotResult(LH_DestroyResource(Lh(h), resource));
}
HRESULT APIENTRY DdiSetDisplayMode(D3DDDI_HANDLE h, const D3DDDIARG_SETDISPLAYMODE* a) {
    ORX_SLOT(LH_SetDisplayMode(Lh(h), a));
}
HRESULT APIENTRY DdiPresent(D3DDDI_HANDLE h, const D3DDDIARG_PRESENT* a) {
    if (SimulatorActive(Umd(h)->Adapter))
        return SimulatorPresent(Umd(h), a);
    ORX_REPORTING_SLOT(LH_Present(Lh(h), a));
}
HRESULT APIENTRY DdiFlush(D3DDDI_HANDLE h) {
    ORX_REPORTING_SLOT(LH_Flush(Lh(h)));
}
HRESULT APIENTRY DdiCreateVertexShaderFunc(D3DDDI_HANDLE h, D3DDDIARG_CREATEVERTEXSHADERFUNC* a, const uint32_t* c) {
    SlotScope scope;
    return DdiSlotResult(
        CreateUnderNewHandle(h, &a->ShaderHandle, false, [&] { return CreateVertexShaderFuncHandler(Lh(h), a, c); }));
}
HRESULT APIENTRY DdiDeleteVertexShaderFunc(D3DDDI_HANDLE h, D3DDDI_HANDLE shader) {
    SlotScope scope;
    LH_Flush(Lh(h));
    DeleteVertexShaderFuncHandler(Lh(h), shader);
    FreeDeviceHandle(Umd(h), HandleValue(shader));
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiSetVertexShaderFunc(D3DDDI_HANDLE h, D3DDDI_HANDLE shader) {
    SlotScope scope;
    SetVertexShaderFuncHandler(Lh(h), shader);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiCreateVertexShaderDecl(D3DDDI_HANDLE h, D3DDDIARG_CREATEVERTEXSHADERDECL* a,
                                           const D3DDDIVERTEXELEMENT* e) {
    SlotScope scope;
    return DdiSlotResult(
        CreateUnderNewHandle(h, &a->ShaderHandle, true, [&] { return CreateVertexShaderDeclHandler(Lh(h), a, e); }));
}
HRESULT APIENTRY DdiDeleteVertexShaderDecl(D3DDDI_HANDLE h, D3DDDI_HANDLE declaration) {
    SlotScope scope;
    LH_Flush(Lh(h));
    DeleteVertexShaderDeclHandler(Lh(h), declaration);
    FreeDeviceHandle(Umd(h), HandleValue(declaration));
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiSetVertexShaderDecl(D3DDDI_HANDLE h, D3DDDI_HANDLE declaration) {
    SlotScope scope;
    SetVertexShaderDeclHandler(Lh(h), declaration);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiSetVertexShaderConstI(D3DDDI_HANDLE h, const D3DDDIARG_SETVERTEXSHADERCONSTI* a, const int32_t* d) {
    SlotScope scope(STATE_PART_VERTEX_CONSTANTS);
    return DdiSlotResult(LH_SetVertexShaderConstI(Lh(h), a, d));
}
HRESULT APIENTRY DdiSetVertexShaderConstB(D3DDDI_HANDLE h, const D3DDDIARG_SETVERTEXSHADERCONSTB* a, const int32_t* d) {
    SlotScope scope(STATE_PART_VERTEX_CONSTANTS);
    return DdiSlotResult(LH_SetVertexShaderConstB(Lh(h), a, d));
}
HRESULT APIENTRY DdiSetScissorRect(D3DDDI_HANDLE h, const RECT* rect) {
    SlotScope scope;
    SetScissorRectHandler(Lh(h), rect);
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiSetStreamSource(D3DDDI_HANDLE h, const D3DDDIARG_SETSTREAMSOURCE* a) {
    ORX_SLOT(LH_SetStreamSource(Lh(h), a));
}
HRESULT APIENTRY DdiSetStreamSourceFreq(D3DDDI_HANDLE h, const D3DDDIARG_SETSTREAMSOURCEFREQ* a) {
    if (!a)
        return E_INVALIDARG;
    SlotScope scope;
    return DdiSlotResult(LH_SetStreamSourceFreq(Lh(h), a->Stream, a->Divider));
}
HRESULT APIENTRY DdiSetConvolutionKernelMono(D3DDDI_HANDLE, const D3DDDIARG_SETCONVOLUTIONKERNELMONO*) {
    return S_OK;
}
HRESULT APIENTRY DdiComposeRects(D3DDDI_HANDLE, const D3DDDIARG_COMPOSERECTS*) {
    return S_OK;
}
HRESULT APIENTRY DdiBlt(D3DDDI_HANDLE h, const D3DDDIARG_BLT* a) {
    ORX_REPORTING_SLOT(LH_Blt(Lh(h), a));
}
HRESULT APIENTRY DdiColorFill(D3DDDI_HANDLE h, const D3DDDIARG_COLORFILL* a) {
    ORX_REPORTING_SLOT(LH_ColorFill(Lh(h), a));
}
HRESULT APIENTRY DdiDepthFill(D3DDDI_HANDLE h, const D3DDDIARG_DEPTHFILL* a) {
    ORX_REPORTING_SLOT(LH_DepthFill(Lh(h), a));
}
HRESULT APIENTRY DdiCreateQuery(D3DDDI_HANDLE h, D3DDDIARG_CREATEQUERY* a) {
    ORX_SLOT(LH_CreateQuery(Lh(h), a));
}
HRESULT APIENTRY DdiDestroyQuery(D3DDDI_HANDLE h, D3DDDI_HANDLE query) {
    ORX_SLOT(LH_DestroyQuery(Lh(h), query));
}
HRESULT APIENTRY DdiIssueQuery(D3DDDI_HANDLE h, const D3DDDIARG_ISSUEQUERY* a) {
    ORX_SLOT(LH_IssueQuery(Lh(h), a));
}
HRESULT APIENTRY DdiGetQueryData(D3DDDI_HANDLE h, const D3DDDIARG_GETQUERYDATA* a) {
    ORX_SLOT(LH_GetQueryData(Lh(h), a));
}
HRESULT APIENTRY DdiSetRenderTarget(D3DDDI_HANDLE h, const D3DDDIARG_SETRENDERTARGET* a) {
    ORX_SLOT(LH_SetRenderTarget(Lh(h), a));
}
HRESULT APIENTRY DdiSetDepthStencil(D3DDDI_HANDLE h, const D3DDDIARG_SETDEPTHSTENCIL* a) {
    ORX_SLOT(LH_SetDepthStencil(Lh(h), a));
}
HRESULT APIENTRY DdiGenerateMipSubLevels(D3DDDI_HANDLE h, const D3DDDIARG_GENERATEMIPSUBLEVELS* a) {
    ORX_SLOT(LH_GenerateMipSubLevels(Lh(h), a));
}
HRESULT APIENTRY DdiSetPixelShaderConstI(D3DDDI_HANDLE h, const D3DDDIARG_SETPIXELSHADERCONSTI* a, const int32_t* d) {
    ORX_SLOT(LH_SetPixelShaderConstI(Lh(h), a, d));
}
HRESULT APIENTRY DdiSetPixelShaderConstB(D3DDDI_HANDLE h, const D3DDDIARG_SETPIXELSHADERCONSTB* a, const int32_t* d) {
    ORX_SLOT(LH_SetPixelShaderConstB(Lh(h), a, d));
}
HRESULT APIENTRY DdiCreatePixelShader(D3DDDI_HANDLE h, D3DDDIARG_CREATEPIXELSHADER* a, const uint32_t* code) {
    SlotScope scope;
    return DdiSlotResult(
        CreateUnderNewHandle(h, &a->ShaderHandle, false, [&] { return CreatePixelShaderHandler(Lh(h), a, code); }));
}
HRESULT APIENTRY DdiDeletePixelShader(D3DDDI_HANDLE h, D3DDDI_HANDLE shader) {
    SlotScope scope;
    LH_Flush(Lh(h));
    DeletePixelShaderHandler(Lh(h), shader);
    FreeDeviceHandle(Umd(h), HandleValue(shader));
    return DdiSlotResult(S_OK);
}
HRESULT APIENTRY DdiCreateDecodeDevice(D3DDDI_HANDLE h, D3DDDIARG_CREATEDECODEDEVICE* a) {
    ORX_SLOT(LH_CreateDecodeDevice(Lh(h), a));
}
HRESULT APIENTRY DdiDestroyDecodeDevice(D3DDDI_HANDLE h, D3DDDI_HANDLE decoder) {
    ORX_SLOT(LH_DestroyDecodeDevice(Lh(h), decoder));
}
HRESULT APIENTRY DdiSetDecodeRenderTarget(D3DDDI_HANDLE h, const D3DDDIARG_SETDECODERENDERTARGET* a) {
    ORX_SLOT(LH_SetDecodeRenderTarget(Lh(h), a));
}
HRESULT APIENTRY DdiDecodeBeginFrame(D3DDDI_HANDLE h, D3DDDIARG_DECODEBEGINFRAME* a) {
    ORX_SLOT(LH_DecodeBeginFrame(Lh(h), a));
}
HRESULT APIENTRY DdiDecodeEndFrame(D3DDDI_HANDLE h, D3DDDIARG_DECODEENDFRAME* a) {
    ORX_SLOT(LH_DecodeEndFrame(Lh(h), a));
}
HRESULT APIENTRY DdiDecodeExecute(D3DDDI_HANDLE h, const D3DDDIARG_DECODEEXECUTE* a) {
    ORX_SLOT(LH_DecodeExecute(Lh(h), a));
}
HRESULT APIENTRY DdiDecodeExtensionExecute(D3DDDI_HANDLE h, const D3DDDIARG_DECODEEXTENSIONEXECUTE* a) {
    ORX_SLOT(LH_DecodeExtensionExecute(Lh(h), a));
}
HRESULT APIENTRY DdiCreateVideoProcessDevice(D3DDDI_HANDLE h, D3DDDIARG_CREATEVIDEOPROCESSDEVICE* a) {
    ORX_SLOT(LH_CreateVideoProcessDevice(Lh(h), a));
}
HRESULT APIENTRY DdiDestroyVideoProcessDevice(D3DDDI_HANDLE h, D3DDDI_HANDLE processor) {
    ORX_SLOT(LH_DestroyVideoProcessDevice(Lh(h), processor));
}
HRESULT APIENTRY DdiVideoProcessBeginFrame(D3DDDI_HANDLE h, D3DDDI_HANDLE processor) {
    ORX_SLOT(LH_VideoProcessBeginFrame(Lh(h), processor));
}
HRESULT APIENTRY DdiVideoProcessEndFrame(D3DDDI_HANDLE h, D3DDDIARG_VIDEOPROCESSENDFRAME* a) {
    ORX_SLOT(LH_VideoProcessEndFrame(Lh(h), a));
}
HRESULT APIENTRY DdiSetVideoProcessRenderTarget(D3DDDI_HANDLE h, const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET* a) {
    ORX_SLOT(LH_SetVideoProcessRenderTarget(Lh(h), a));
}
HRESULT APIENTRY DdiVideoProcessBlt(D3DDDI_HANDLE h, const D3DDDIARG_VIDEOPROCESSBLT* a) {
    ORX_SLOT(LH_VideoProcessBlt(Lh(h), a));
}
HRESULT APIENTRY DdiCreateExtensionDevice(D3DDDI_HANDLE, D3DDDIARG_CREATEEXTENSIONDEVICE*) {
    return S_OK;
}
HRESULT APIENTRY DdiDestroyExtensionDevice(D3DDDI_HANDLE, D3DDDI_HANDLE) {
    return S_OK;
}
HRESULT APIENTRY DdiExtensionExecute(D3DDDI_HANDLE, const D3DDDIARG_EXTENSIONEXECUTE*) {
    return S_OK;
}
HRESULT APIENTRY DdiCreateOverlay(D3DDDI_HANDLE h, D3DDDIARG_CREATEOVERLAY* a) {
    ORX_SLOT(LH_CreateOverlay(Lh(h), a));
}
HRESULT APIENTRY DdiUpdateOverlay(D3DDDI_HANDLE h, const D3DDDIARG_UPDATEOVERLAY* a) {
    SlotScope scope;
    LH_Flush(Lh(h));
    return DdiSlotResult(LH_UpdateOverlay(Lh(h), a));
}
HRESULT APIENTRY DdiFlipOverlay(D3DDDI_HANDLE h, const D3DDDIARG_FLIPOVERLAY* a) {
    SlotScope scope;
    LH_Flush(Lh(h));
    return DdiSlotResult(LH_FlipOverlay(Lh(h), a));
}
HRESULT APIENTRY DdiGetOverlayColorControls(D3DDDI_HANDLE, D3DDDIARG_GETOVERLAYCOLORCONTROLS*) {
    return S_OK;
}
HRESULT APIENTRY DdiSetOverlayColorControls(D3DDDI_HANDLE, const D3DDDIARG_SETOVERLAYCOLORCONTROLS*) {
    return S_OK;
}
HRESULT APIENTRY DdiDestroyOverlay(D3DDDI_HANDLE h, const D3DDDIARG_DESTROYOVERLAY* a) {
    ORX_SLOT(LH_DestroyOverlay(Lh(h), a));
}
HRESULT APIENTRY DdiQueryResourceResidency(D3DDDI_HANDLE h, const D3DDDIARG_QUERYRESOURCERESIDENCY* a) {
    ORX_SLOT(LH_QueryResourceResidency(Lh(h), a));
}
HRESULT APIENTRY DdiOpenResource(D3DDDI_HANDLE h, D3DDDIARG_OPENRESOURCE* a) {
    ORX_SLOT(LH_OpenResource(Lh(h), a));
}
HRESULT APIENTRY DdiGetCaptureAllocationHandle(D3DDDI_HANDLE, D3DDDIARG_GETCAPTUREALLOCATIONHANDLE*) {
    return S_OK;
}
HRESULT APIENTRY DdiCaptureToSysMem(D3DDDI_HANDLE, const D3DDDIARG_CAPTURETOSYSMEM*) {
    return S_OK;
}

#undef ORX_SLOT
#undef ORX_DRAW_SLOT

const D3DDDI_DEVICEFUNCS kDeviceFunctions = {
    DdiSetRenderState,              // 0
    DdiUpdateWInfo,                 // 1
    DdiValidateDevice,              // 2
    DdiSetTextureStageState,        // 3
    DdiSetTexture,                  // 4
    DdiSetPixelShader,              // 5
    DdiSetPixelShaderConst,         // 6
    DdiSetStreamSourceUm,           // 7
    DdiSetIndices,                  // 8
    DdiSetIndicesUm,                // 9
    DdiDrawPrimitive,               // 10
    DdiDrawIndexedPrimitive,        // 11
    DdiDrawRectPatch,               // 12
    DdiDrawTriPatch,                // 13
    DdiDrawPrimitive2,              // 14
    DdiDrawIndexedPrimitive2,       // 15
    DdiVolBlt,                      // 16
    DdiBufBlt,                      // 17
    DdiTexBlt,                      // 18
    DdiStateSet,                    // 19
    DdiSetPriority,                 // 20
    DdiClear,                       // 21
    DdiUpdatePalette,               // 22
    DdiSetPalette,                  // 23
    DdiSetVertexShaderConst,        // 24
    DdiMultiplyTransform,           // 25
    DdiSetTransform,                // 26
    DdiSetViewport,                 // 27
    DdiSetZRange,                   // 28
    DdiSetMaterial,                 // 29
    DdiSetLight,                    // 30
    DdiCreateLight,                 // 31
    DdiDestroyLight,                // 32
    DdiSetClipPlane,                // 33
    DdiGetInfo,                     // 34
    DdiLock,                        // 35
    DdiUnlock,                      // 36
    DdiCreateResource,              // 37
    DdiDestroyResource,             // 38
    DdiSetDisplayMode,              // 39
    DdiPresent,                     // 40
    DdiFlush,                       // 41
    DdiCreateVertexShaderFunc,      // 42
    DdiDeleteVertexShaderFunc,      // 43
    DdiSetVertexShaderFunc,         // 44
    DdiCreateVertexShaderDecl,      // 45
    DdiDeleteVertexShaderDecl,      // 46
    DdiSetVertexShaderDecl,         // 47
    DdiSetVertexShaderConstI,       // 48
    DdiSetVertexShaderConstB,       // 49
    DdiSetScissorRect,              // 50
    DdiSetStreamSource,             // 51
    DdiSetStreamSourceFreq,         // 52
    DdiSetConvolutionKernelMono,    // 53
    DdiComposeRects,                // 54
    DdiBlt,                         // 55
    DdiColorFill,                   // 56
    DdiDepthFill,                   // 57
    DdiCreateQuery,                 // 58
    DdiDestroyQuery,                // 59
    DdiIssueQuery,                  // 60
    DdiGetQueryData,                // 61
    DdiSetRenderTarget,             // 62
    DdiSetDepthStencil,             // 63
    DdiGenerateMipSubLevels,        // 64
    DdiSetPixelShaderConstI,        // 65
    DdiSetPixelShaderConstB,        // 66
    DdiCreatePixelShader,           // 67
    DdiDeletePixelShader,           // 68
    DdiCreateDecodeDevice,          // 69
    DdiDestroyDecodeDevice,         // 70
    DdiSetDecodeRenderTarget,       // 71
    DdiDecodeBeginFrame,            // 72
    DdiDecodeEndFrame,              // 73
    DdiDecodeExecute,               // 74
    DdiDecodeExtensionExecute,      // 75
    DdiCreateVideoProcessDevice,    // 76
    DdiDestroyVideoProcessDevice,   // 77
    DdiVideoProcessBeginFrame,      // 78
    DdiVideoProcessEndFrame,        // 79
    DdiSetVideoProcessRenderTarget, // 80
    DdiVideoProcessBlt,             // 81
    DdiCreateExtensionDevice,       // 82
    DdiDestroyExtensionDevice,      // 83
    DdiExtensionExecute,            // 84
    DdiCreateOverlay,               // 85
    DdiUpdateOverlay,               // 86
    DdiFlipOverlay,                 // 87
    DdiGetOverlayColorControls,     // 88
    DdiSetOverlayColorControls,     // 89
    DdiDestroyOverlay,              // 90
    DdiDestroyDevice,               // 91
    DdiQueryResourceResidency,      // 92
    DdiOpenResource,                // 93
    DdiGetCaptureAllocationHandle,  // 94
    DdiCaptureToSysMem,             // 95
    nullptr,                        // 96 pfnLockAsync
    nullptr,                        // 97 pfnUnlockAsync
    nullptr,                        // 98 pfnRename
};

} // namespace

const D3DDDI_DEVICEFUNCS& DeviceFunctionTable() {
    return kDeviceFunctions;
}

// ---- LH_ functions with a body of their own

HRESULT LH_Flush(LH_DEVICE* device) {
    HAL_CONTEXT* hal = device ? device->Hal : nullptr;
    if (!hal)
        return S_OK;
    hal->LastError = 0;
    CmdBufKickoff(hal);
    return hal->LastError;
}

HRESULT LH_SetPriority(LH_DEVICE* device, const D3DDDIARG_SETPRIORITY* arguments) {
    D3DDDICB_SETPRIORITY priority{};
    priority.hResource = arguments->hResource;
    priority.NumAllocations = 0;
    priority.HandleList = nullptr;
    priority.pPriorities = &arguments->Priority;
    return RuntimeSetPriorityCb(device->Hal, &priority);
}

HRESULT LH_CreateLight(LH_DEVICE* device, const D3DDDIARG_CREATELIGHT* arguments) {
    return CreateLightHandler(device, &arguments->Index, 1);
}

HRESULT LH_SetTransform(LH_DEVICE* device, const D3DDDIARG_SETTRANSFORM* arguments) {
    return SetTransformHandler(device, arguments);
}

HRESULT LH_SetViewport(LH_DEVICE* device, const D3DDDIARG_VIEWPORTINFO* arguments) {
    return SetViewportHandler(device, arguments);
}

HRESULT LH_SetMaterial(LH_DEVICE* device, const D3DDDIARG_SETMATERIAL* arguments) {
    return SetMaterialHandler(device, arguments);
}

HRESULT LH_SetLight(LH_DEVICE* device, const D3DDDIARG_SETLIGHT* arguments, const D3DDDI_LIGHT* light) {
    return SetLightHandler(device, arguments, light);
}

HRESULT LH_TexBlt(LH_DEVICE* device, const D3DDDIARG_TEXBLT* arguments) {
    return TexBltHandler(device, arguments);
}

HRESULT LH_SetPalette(LH_DEVICE* device, const D3DDDIARG_SETPALETTE* arguments) {
    return SetPaletteHandler(device, arguments);
}

HRESULT LH_DestroyLight(LH_DEVICE* device, const D3DDDIARG_DESTROYLIGHT* arguments) {
    FFVS_STATE* state = device->FfVertexState;
    if (!state || state->LightArray.Count == 0 || !state->LightArray.Lights)
        return S_OK;
    FF_LIGHT_ARRAY& lights = state->LightArray;
    // The index is the application's: checked against the lights before the array is touched.
    if (arguments->Index >= lights.Count || arguments->Index >= lights.Capacity)
        return 1;
    FF_LIGHT& light = lights.Lights[arguments->Index];
    if (light.Enabled)
        return 1;
    light.InUse = 0;
    return S_OK;
}

HRESULT LH_SetRenderTarget(LH_DEVICE* device, const D3DDDIARG_SETRENDERTARGET* arguments) {
    if (!arguments->hRenderTarget)
        return E_INVALIDARG;
    HAL_SURFACE* surface = SubResourceSurface(arguments->hRenderTarget, arguments->SubResourceIndex);
    if (!surface)
        return E_INVALIDARG;
    const LH_RENDER_TARGET_ARGS args{arguments->RenderTargetIndex, surface, LhSurfaceUnchanged()};
    SetRenderTargetHandler(device, &args);
    return S_OK;
}

HRESULT LH_GenerateMipSubLevels(LH_DEVICE* device, const D3DDDIARG_GENERATEMIPSUBLEVELS* arguments) {
    const auto* resource = static_cast<const LH_RESOURCE*>(arguments->hResource);
    if (!resource || resource->Count == 0)
        return E_INVALIDARG;
    uint32_t entry = 0;
    if (resource->Flags & LH_RESOURCE_CUBE_MAP) {
        if (device->MipCubeResource == arguments->hResource) {
            device->MipCubeFace = (device->MipCubeFace + 1) % LH_RESOURCE_CUBE_FACES;
        } else {
            device->MipCubeResource = arguments->hResource;
            device->MipCubeFace = 0;
        }
        entry = device->MipCubeFace * (resource->Count / LH_RESOURCE_CUBE_FACES);
    } else {
        device->MipCubeResource = nullptr;
    }
    HAL_SURFACE* surface = entry < resource->Count ? resource->Surfaces[entry] : nullptr;
    if (!surface)
        return E_INVALIDARG;
    const LH_MIP_ARGS args{surface, arguments->Filter};
    GenerateMipSubLevelsHandler(device, &args);
    return S_OK;
}

HRESULT LH_StateSet(LH_DEVICE* device, D3DHAL_DP2STATESET* arguments) {
    const uint32_t handle = arguments->dwParam;
    switch (arguments->dwOperation) {
        case D3DHAL_STATESETBEGIN:
            BeginStateBlock(device, handle, arguments->sbType);
            break;
        case D3DHAL_STATESETEND:
            EndStateBlock(device);
            break;
        case D3DHAL_STATESETDELETE:
            DeleteStateBlock(device, handle);
            break;
        case D3DHAL_STATESETEXECUTE:
            ExecuteStateBlock(device, handle);
            break;
        case D3DHAL_STATESETCAPTURE:
            CaptureStateBlock(device, handle);
            break;
        case D3DHAL_STATESETCREATE:
            CreateStateBlock(device, handle, arguments->sbType);
            break;
        default:
            break;
    }
    return S_OK;
}
