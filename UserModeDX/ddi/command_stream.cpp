// The interpreter of the older command-token stream: a command buffer of tokens and a vertex buffer, walked
// token by token into the same handlers the device functions drive. The application writes every count, so
// each token is bounded as a whole (header, fixed records and the variable parts they name, all in 64 bits)
// against the command length before any of it is applied, and every draw against the vertex data. Surfaces are
// named by their entry in the request's surface table; shaders, palettes, state blocks and queries by the
// handles the device's own tables keep.
#include <cstring>
#include <vector>

#include "UserModeDX/ddi/device_funcs.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/draw_reuse_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/runtime/d3dhal_dp2.h"

namespace {

constexpr HRESULT kNoCommandBuffer = static_cast<HRESULT>(0x887601B3u);

// Interface level from which the query responses are written back into the command buffer.
constexpr uint32_t kQueryResponseLevel = 4;
// Driver setting: submit the command buffer after every stream.
constexpr uint32_t kSettingSubmitAfterStream = 79;
// The application that waits for the engine after every stream.
constexpr uint32_t kApplicationWaitsAfterStream = 121;

constexpr uint32_t kFirstOverrideState = 257;
constexpr uint32_t kLastRenderState = 512;
constexpr uint32_t kCollectEntries = 256;

constexpr uint32_t kLightDataBytes = sizeof(D3DDDIARG_SETLIGHT) + sizeof(D3DDDI_LIGHT);
constexpr uint32_t kRectBytes = sizeof(RECT);

// D3DPRIMITIVETYPE values of the draw tokens.
constexpr uint32_t kCommandStreamPointList = 1, kLineList = 2, kLineStrip = 3, kTriangleList = 4, kTriangleStrip = 5,
                   kCommandStreamTriangleFan = 6;

// FVF bits that size a vertex.
constexpr uint32_t kFvfPositionMask = 0x400E;
constexpr uint32_t kFvfNormal = 0x10, kFvfPointSize = 0x20, kFvfDiffuse = 0x40, kFvfSpecular = 0x80;
constexpr uint32_t kFvfTexCountShift = 8, kFvfTexCountMask = 0xF, kFvfTexFormatShift = 16;

// A vertex-buffer resource whose surface carries this kind flag is bound as stream 0 directly; any other is read
// through its CPU address like user memory.
constexpr uint32_t kSurfaceBindsDirectly = 0x4000;
// The lock flag with which a vertex buffer read through the CPU is noted (discard).
constexpr uint32_t kVertexLockDiscard = 0x2000;
constexpr uint32_t kCpuAddressAttribute = '&';
constexpr uint32_t kPoolAttribute = 54;

// The state of one walk.
struct Walk {
    LH_DEVICE* Device;
    D3DHAL_DRAWPRIMITIVES2DATA* Request;
    const uint8_t* Vertices; // the vertex data of this stream through the CPU, or null
    uint32_t VertexBytes;
    uint32_t Stride;             // bytes of one vertex of the request's vertex type
    bool StreamZeroIsVertexData; // stream 0 still reads the request's vertex data
    // Indices gathered from records that interleave them with edge flags, and whether the index binding points
    // into the stream or that list (it is unbound before the walk returns).
    std::vector<uint16_t> Gathered;
    bool TokenIndicesBound;
};

// What applying a token gave: the bytes it took after its header, or a failure.
struct TokenResult {
    HRESULT Result;
    uint64_t Bytes;
};

TokenResult Took(uint64_t bytes) {
    return {S_OK, bytes};
}
TokenResult Failed(HRESULT result) {
    return {result, 0};
}

template <typename Record> Record ReadRecord(const uint8_t* at) {
    Record record;
    std::memcpy(&record, at, sizeof record);
    return record;
}

// A variable part copied into aligned words (the handlers read words).
std::vector<uint32_t> CopyWords(const uint8_t* at, uint64_t bytes) {
    std::vector<uint32_t> words((bytes + 3) / 4 + 1);
    if (bytes)
        std::memcpy(words.data(), at, bytes);
    return words;
}

D3DDDI_HANDLE CommandStreamHandleOf(uint32_t value) {
    return reinterpret_cast<D3DDDI_HANDLE>(static_cast<uintptr_t>(value));
}

// The resource a surface word of a token names: false for a word beyond the request's table (or a null entry);
// word 0 names none.
bool LookUpSurface(const Walk& walk, uint32_t word, D3DDDI_HANDLE* resource) {
    *resource = nullptr;
    if (word == 0)
        return true;
    const D3DHAL_DRAWPRIMITIVES2DATA* request = walk.Request;
    if (!request->phSurfaces || word > request->NumSurfaces)
        return false;
    *resource = request->phSurfaces[word - 1];
    return *resource != nullptr;
}

uint32_t FvfStride(uint32_t fvf) {
    uint32_t bytes = 0;
    switch (fvf & kFvfPositionMask) {
        case 0x2:
            bytes = 12;
            break;
        case 0x4:
        case 0x6:
        case 0x4002:
            bytes = 16;
            break;
        case 0x8:
            bytes = 20;
            break;
        case 0xA:
            bytes = 24;
            break;
        case 0xC:
            bytes = 28;
            break;
        case 0xE:
            bytes = 32;
            break;
        default:
            break;
    }
    if (fvf & kFvfNormal)
        bytes += 12;
    for (uint32_t bit : {kFvfPointSize, kFvfDiffuse, kFvfSpecular})
        if (fvf & bit)
            bytes += 4;
    const uint32_t sets = (fvf >> kFvfTexCountShift) & kFvfTexCountMask;
    for (uint32_t i = 0; i < sets && i < 8; ++i) {
        static constexpr uint32_t kFloats[4] = {2, 3, 4, 1};
        bytes += 4 * kFloats[(fvf >> (kFvfTexFormatShift + 2 * i)) & 3];
    }
    return bytes;
}

// Whether `vertices` vertices from `firstByte` lie inside the stream's vertex data. Once a token bound another
// source to stream 0, the draw module bounds that buffer itself.
bool VerticesInside(const Walk& walk, int64_t firstByte, uint64_t vertices) {
    if (!walk.StreamZeroIsVertexData)
        return true;
    return firstByte >= 0 && static_cast<uint64_t>(firstByte) + vertices * walk.Stride <= walk.VertexBytes;
}

bool PrimitivesInside(const Walk& walk, int64_t firstByte, uint32_t type, uint32_t primitives) {
    return VerticesInside(walk, firstByte, VertexCountForPrimitives(type, primitives));
}

// Indices of `primitives` primitives of an indexed list, strip or fan token.
uint64_t IndexCount(uint32_t type, uint32_t primitives) {
    switch (type) {
        case kLineList:
            return 2ull * primitives;
        case kLineStrip:
            return uint64_t{primitives} + 1;
        case kTriangleList:
            return 3ull * primitives;
        default: // strips and fans of triangles
            return uint64_t{primitives} + 2;
    }
}

// The generated fixed-function programs follow the state the stream set before it draws. False when the draw is
// skipped as the draw entries skip it (no program could be built: E_OUTOFMEMORY, which stops the walk at the
// token; a matrix holding a NaN under the application's patch: S_OK, the walk goes on), with that answer.
bool UpdateFixedPrograms(const Walk& walk, uint32_t type, HRESULT* answer) {
    UpdateFixedVertexShader(walk.Device, type);
    UpdateFixedPixelShaderDp2(walk.Device);
    return !FixedFunctionDrawSkipped(walk.Device, answer);
}

// A draw of stream-0 vertices from a byte offset.
HRESULT Draw(const Walk& walk, uint32_t type, uint64_t firstByte, uint32_t primitives,
             uint32_t edgeFlags = LH_NO_FLAG_WORD) {
    if (HRESULT skipped = S_OK; !UpdateFixedPrograms(walk, type, &skipped))
        return skipped;
    DRAW_ARGS draw{};
    draw.StartVertex = static_cast<uint32_t>(firstByte);
    draw.PrimitiveCount = primitives;
    draw.EdgeFlags = edgeFlags;
    draw.StartIsByteOffset = 1;
    draw.Word6 = 1;
    HalDrawPrimitive2(walk.Device->Hal, type, &draw);
    return S_OK;
}

// An indexed draw of 16-bit indices the token carries: every index must name a vertex inside the vertex data
// before anything is drawn.
HRESULT DrawTokenIndices(Walk& walk, uint32_t type, uint64_t baseByte, const void* indices, uint64_t count,
                         uint32_t primitives) {
    if (count == 0 || primitives == 0)
        return S_OK;
    uint16_t low = 0xFFFF, high = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint16_t index;
        std::memcpy(&index, static_cast<const uint8_t*>(indices) + i * sizeof index, sizeof index);
        low = index < low ? index : low;
        high = index > high ? index : high;
    }
    if (baseByte > INT32_MAX || !VerticesInside(walk, static_cast<int64_t>(baseByte), uint64_t{high} + 1))
        return D3DERR_COMMAND_UNPARSED;
    if (HRESULT skipped = S_OK; !UpdateFixedPrograms(walk, type, &skipped))
        return skipped;
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 draw{
        type, static_cast<int32_t>(baseByte), low, uint32_t{high} - low + 1u, 0, primitives};
    const HRESULT answer = LH_DrawIndexedPrimitive2(walk.Device, &draw, sizeof(uint16_t), indices, nullptr);
    walk.TokenIndicesBound = true;
    return answer;
}

// A draw of vertices that follow the token: stream 0 reads them for this draw, then gets its binding back.
HRESULT DrawTokenVertices(const Walk& walk, uint32_t type, const uint8_t* vertices, uint64_t bytes, uint32_t primitives,
                          uint32_t edgeFlags) {
    LH_DEVICE* device = walk.Device;
    CONTEXT_3D* c = device->Hal->Current3D;
    CONTEXT3D_STREAM saved{};
    if (c)
        saved = c->streams[0];
    const LH_STREAM_BINDING savedRecord = device->Streams[0];
    const LH_STREAM_SOURCE_UM_ARGS inlineStream{0, walk.Stride, vertices, static_cast<uint32_t>(bytes)};
    SetStreamSourceUmHandler(device, &inlineStream);
    const HRESULT answer = Draw(walk, type, 0, primitives, edgeFlags);
    if (c) {
        c->streams[0] = saved;
        MarkStreamStateDirty(c, RSID_STREAM_SOURCES);
    }
    device->Streams[0] = savedRecord;
    return answer;
}

// ---- the shapes of the tokens; each is handed the header's count, the body and the bytes that remain after the
// header, and answers the bytes it took.
using TOKEN_HANDLER = TokenResult (*)(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining);

// Tokens of count fixed records, each applied in turn. With a range check, every record must pass it before
// the first is applied.
template <typename Record, HRESULT (*Apply)(Walk&, const Record&), bool (*Inside)(const Walk&, const Record&) = nullptr>
TokenResult Records(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(Record);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    if constexpr (Inside != nullptr) {
        for (uint32_t i = 0; i < count; ++i)
            if (!Inside(walk, ReadRecord<Record>(body + i * sizeof(Record))))
                return Failed(D3DERR_COMMAND_UNPARSED);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const HRESULT result = Apply(walk, ReadRecord<Record>(body + i * sizeof(Record)));
        if (result < 0)
            return Failed(result);
    }
    return Took(bytes);
}

// Tokens of count records, each a fixed header followed by the variable part the header sizes: every record
// must end inside the token's room before the first is applied. A size of kBadSize refuses the token.
constexpr uint64_t kBadSize = ~uint64_t{0};
template <typename Header, uint64_t (*TailBytes)(const Header&),
          HRESULT (*Apply)(Walk&, const Header&, const uint8_t* tail)>
TokenResult SizedRecords(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (sizeof(Header) > remaining - bytes)
            return Failed(D3DERR_COMMAND_UNPARSED);
        const uint64_t tail = TailBytes(ReadRecord<Header>(body + bytes));
        if (tail > remaining - bytes - sizeof(Header))
            return Failed(D3DERR_COMMAND_UNPARSED);
        bytes += sizeof(Header) + tail;
    }
    uint64_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const auto header = ReadRecord<Header>(body + at);
        const HRESULT result = Apply(walk, header, body + at + sizeof header);
        if (result < 0)
            return Failed(result);
        at += sizeof header + TailBytes(header);
    }
    return Took(bytes);
}

// Tokens skipped whole: count records of the given size.
template <uint32_t RecordBytes> TokenResult Skip(Walk&, uint16_t count, const uint8_t*, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * RecordBytes;
    return bytes > remaining ? Failed(D3DERR_COMMAND_UNPARSED) : Took(bytes);
}

// A record handed to a device handler as it stands.
template <typename Record, HRESULT (*Handler)(LH_DEVICE*, const Record*)>
HRESULT ToHandler(Walk& walk, const Record& record) {
    return Handler(walk.Device, &record);
}

// ---- state

TokenResult RenderStates(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(D3DHAL_DP2RENDERSTATE);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    const D3DHAL_DRAWPRIMITIVES2DATA* request = walk.Request;
    uint32_t* values = (request->dwFlags & D3DHALDP2_EXECUTEBUFFER) ? request->lpdwRStates : nullptr;
    SetRenderStatesWithOverride(walk.Device, count, reinterpret_cast<const D3DHAL_DP2RENDERSTATE*>(body), values,
                                values ? request->RStateCount : 0);
    return Took(bytes);
}

// State 0 binds the texture the value names through the request's surface table (0 unbinds).
HRESULT TextureStageState(Walk& walk, const D3DHAL_DP2TEXTURESTAGESTATE& record) {
    if (record.TSState == 0) {
        D3DDDI_HANDLE texture = nullptr;
        if (!LookUpSurface(walk, record.dwValue, &texture))
            return E_INVALIDARG;
        return LH_SetTexture(walk.Device, record.wStage, texture);
    }
    const LH_STAGE_STATE_ENTRY entry{record.wStage, record.TSState, record.dwValue};
    SetTextureStageStateHandler(walk.Device, 1, &entry);
    return S_OK;
}

HRESULT ScissorRecord(LH_DEVICE* device, const RECT* rect) {
    return SetScissorRectHandler(device, rect);
}

TokenResult Clear(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = sizeof(D3DHAL_DP2CLEAR) + uint64_t{count} * kRectBytes;
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    const auto clear = ReadRecord<D3DHAL_DP2CLEAR>(body);
    LH_CLEAR_ARGS args{clear.dwFlags, clear.dwFillColor, clear.dvFillZ, clear.dwFillStencil};
    std::vector<RECT> rects(count);
    if (count)
        std::memcpy(rects.data(), body + sizeof clear, uint64_t{count} * kRectBytes);
    const HRESULT result = ClearHandler(walk.Device, &args, count, count ? rects.data() : nullptr);
    return result < 0 ? Failed(result) : Took(bytes);
}

TokenResult CreateLights(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(uint32_t);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    std::vector<uint32_t> indices(count);
    if (count)
        std::memcpy(indices.data(), body, bytes);
    const HRESULT result = CreateLightHandler(walk.Device, indices.data(), count);
    return result < 0 ? Failed(result) : Took(bytes);
}

TokenResult SetLights(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    // Each record is 8 bytes, or 8 and the light's data for the data command.
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes + sizeof(D3DDDIARG_SETLIGHT) > remaining)
            return Failed(D3DERR_COMMAND_UNPARSED);
        const auto command = ReadRecord<D3DDDIARG_SETLIGHT>(body + bytes);
        bytes += command.DataType == D3DDDI_LIGHT_DATA ? kLightDataBytes : sizeof(D3DDDIARG_SETLIGHT);
        if (bytes > remaining)
            return Failed(D3DERR_COMMAND_UNPARSED);
    }
    SetLightListHandler(walk.Device, body, count, static_cast<uint32_t>(bytes));
    return Took(bytes);
}

HRESULT StateSet(Walk& walk, const D3DHAL_DP2STATESET& record) {
    D3DHAL_DP2STATESET operation = record;
    return LH_StateSet(walk.Device, &operation);
}

HRESULT SetPalette(Walk& walk, const D3DHAL_DP2SETPALETTE& record) {
    D3DDDIARG_SETPALETTE palette{record.dwPaletteHandle, record.dwPaletteFlags, nullptr};
    if (!LookUpSurface(walk, record.dwSurfaceHandle, &palette.hResource) || !palette.hResource)
        return E_INVALIDARG;
    return SetPaletteHandler(walk.Device, &palette);
}

uint64_t PaletteEntryBytes(const D3DHAL_DP2UPDATEPALETTE& record) {
    return uint64_t{record.wNumEntries} * sizeof(uint32_t);
}
HRESULT UpdatePalette(Walk& walk, const D3DHAL_DP2UPDATEPALETTE& record, const uint8_t* entries) {
    const D3DDDIARG_UPDATEPALETTE update{record.dwPaletteHandle, record.wStartIndex, record.wNumEntries};
    const std::vector<uint32_t> words = CopyWords(entries, PaletteEntryBytes(record));
    return UpdatePaletteHandler(walk.Device, &update, words.data());
}

// ---- render targets, streams and indices

HRESULT SetRenderTarget(Walk& walk, const D3DHAL_DP2SETRENDERTARGET& record) {
    D3DDDIARG_SETRENDERTARGET target{0, nullptr, 0};
    D3DDDIARG_SETDEPTHSTENCIL depth{nullptr};
    if (!LookUpSurface(walk, record.hRenderTarget, &target.hRenderTarget) ||
        !LookUpSurface(walk, record.hZBuffer, &depth.hZBuffer))
        return E_INVALIDARG;
    const HRESULT result = LH_SetRenderTarget(walk.Device, &target);
    return result < 0 ? result : LH_SetDepthStencil(walk.Device, &depth);
}

HRESULT SetRenderTarget2(Walk& walk, const D3DHAL_DP2SETRENDERTARGET2& record) {
    D3DDDIARG_SETRENDERTARGET target{record.RTIndex, nullptr, 0};
    if (!LookUpSurface(walk, record.hRenderTarget, &target.hRenderTarget))
        return E_INVALIDARG;
    return LH_SetRenderTarget(walk.Device, &target);
}

HRESULT SetDepthStencil(Walk& walk, const D3DHAL_DP2SETDEPTHSTENCIL& record) {
    D3DDDIARG_SETDEPTHSTENCIL depth{nullptr};
    if (!LookUpSurface(walk, record.hZBuffer, &depth.hZBuffer))
        return E_INVALIDARG;
    return LH_SetDepthStencil(walk.Device, &depth);
}

HRESULT BindStream(Walk& walk, uint32_t stream, uint32_t word, uint32_t offset, uint32_t stride) {
    D3DDDIARG_SETSTREAMSOURCE source{stream, nullptr, offset, stride};
    if (!LookUpSurface(walk, word, &source.hVertexBuffer))
        return E_INVALIDARG;
    if (stream == 0 && source.hVertexBuffer)
        walk.StreamZeroIsVertexData = false;
    return LH_SetStreamSource(walk.Device, &source);
}
HRESULT SetStreamSource(Walk& walk, const D3DHAL_DP2SETSTREAMSOURCE& record) {
    return BindStream(walk, record.dwStream, record.dwVBHandle, 0, record.dwStride);
}
HRESULT SetStreamSource2(Walk& walk, const D3DHAL_DP2SETSTREAMSOURCE2& record) {
    return BindStream(walk, record.dwStream, record.dwVBHandle, record.dwOffset, record.dwStride);
}

HRESULT SetStreamFrequency(Walk& walk, const D3DHAL_DP2SETSTREAMSOURCEFREQ& record) {
    return LH_SetStreamSourceFreq(walk.Device, record.dwStream, record.dwDivider);
}

// Binds the stream's own vertex data.
HRESULT SetStreamSourceUm(Walk& walk, const D3DHAL_DP2SETSTREAMSOURCEUM& record) {
    const LH_STREAM_SOURCE_UM_ARGS args{record.dwStream, record.dwStride, walk.Vertices, walk.VertexBytes};
    if (record.dwStream == 0)
        walk.StreamZeroIsVertexData = true;
    return SetStreamSourceUmHandler(walk.Device, &args);
}

HRESULT SetIndices(Walk& walk, const D3DHAL_DP2SETINDICES& record) {
    D3DDDIARG_SETINDICES indices{nullptr, record.dwStride};
    if (!LookUpSurface(walk, record.dwVBHandle, &indices.hIndexBuffer))
        return E_INVALIDARG;
    if (indices.hIndexBuffer)
        walk.TokenIndicesBound = false;
    return LH_SetIndices(walk.Device, &indices);
}

// ---- blits and fills

HRESULT TexBlt(Walk& walk, const D3DHAL_DP2TEXBLT& record) {
    D3DDDIARG_TEXBLT blt{nullptr, record.DestX, record.DestY, nullptr, record.rSrc, record.dwFlags};
    if (!LookUpSurface(walk, record.dwDDDestSurface, &blt.hDstResource) ||
        !LookUpSurface(walk, record.dwDDSrcSurface, &blt.hSrcResource) || !blt.hDstResource || !blt.hSrcResource)
        return E_INVALIDARG;
    return TexBltHandler(walk.Device, &blt);
}

HRESULT VolumeBlt(Walk& walk, const D3DHAL_DP2VOLUMEBLT& record) {
    D3DDDIARG_VOLUMEBLT blt{nullptr, record.dwDestX, record.dwDestY, record.dwDestZ,
                            nullptr, record.srcBox,  record.dwFlags};
    if (!LookUpSurface(walk, record.dwDDDestSurface, &blt.hDstResource) ||
        !LookUpSurface(walk, record.dwDDSrcSurface, &blt.hSrcResource) || !blt.hDstResource || !blt.hSrcResource)
        return E_INVALIDARG;
    return VolBltHandler(walk.Device, &blt);
}

HRESULT BufferBlt(Walk& walk, const D3DHAL_DP2BUFFERBLT& record) {
    D3DDDIARG_BUFFERBLT blt{nullptr, record.dwOffset, nullptr, record.SrcOffset, record.SrcSize};
    if (!LookUpSurface(walk, record.dwDDDestSurface, &blt.hDstResource) ||
        !LookUpSurface(walk, record.dwDDSrcSurface, &blt.hSrcResource) || !blt.hDstResource || !blt.hSrcResource)
        return E_INVALIDARG;
    return BufBltHandler(walk.Device, &blt);
}

// The blit token resolves both surfaces at their mip levels and copies as the device's blit does.
HRESULT Blt(Walk& walk, const D3DHAL_DP2BLT& record) {
    D3DDDIARG_BLT blt{
        nullptr,     record.dwSourceMipLevel, record.rSource, nullptr, record.dwDestMipLevel, record.rDest, 0,
        record.Flags};
    if (!LookUpSurface(walk, record.dwSource, &blt.hSrcResource) ||
        !LookUpSurface(walk, record.dwDest, &blt.hDstResource) || !blt.hSrcResource || !blt.hDstResource)
        return E_INVALIDARG;
    return LH_Blt(walk.Device, &blt);
}

// The surface blit copies only between rectangles of one size; others are taken and not copied.
HRESULT SurfaceBlt(Walk& walk, const D3DHAL_DP2SURFACEBLT& record) {
    const RECT& s = record.rSource;
    const RECT& d = record.rDest;
    const bool sameSize = int64_t{s.right} - s.left == int64_t{d.right} - d.left &&
                          int64_t{s.bottom} - s.top == int64_t{d.bottom} - d.top;
    D3DHAL_DP2BLT copy = record;
    copy.Flags = 0;
    if (!sameSize) {
        D3DDDI_HANDLE unused;
        return LookUpSurface(walk, record.dwSource, &unused) && LookUpSurface(walk, record.dwDest, &unused)
                   ? S_OK
                   : E_INVALIDARG;
    }
    return Blt(walk, copy);
}

HRESULT ColorFill(Walk& walk, const D3DHAL_DP2COLORFILL& record) {
    D3DDDIARG_COLORFILL fill{nullptr, 0, record.rRect, record.Color, 0};
    if (!LookUpSurface(walk, record.dwSurface, &fill.hResource) || !fill.hResource)
        return E_INVALIDARG;
    return LH_ColorFill(walk.Device, &fill);
}

HRESULT GenerateMips(Walk& walk, const D3DHAL_DP2GENERATEMIPSUBLEVELS& record) {
    D3DDDIARG_GENERATEMIPSUBLEVELS mips{nullptr, record.Filter};
    if (!LookUpSurface(walk, record.hSurface, &mips.hResource) || !mips.hResource)
        return E_INVALIDARG;
    return LH_GenerateMipSubLevels(walk.Device, &mips);
}

// ---- shaders, declarations and constants; a failing create or set answers E_FAIL

HRESULT ShaderResult(HRESULT result) {
    return result < 0 ? E_FAIL : S_OK;
}

uint64_t LegacyShaderBytes(const D3DHAL_DP2CREATEVERTEXSHADER& record) {
    if (record.dwDeclSize % sizeof(D3DDDIVERTEXELEMENT))
        return kBadSize;
    return uint64_t{record.dwDeclSize} + record.dwCodeSize;
}
// The legacy shader is its declaration and, with code, a shader function under the same handle.
HRESULT CreateLegacyShader(Walk& walk, const D3DHAL_DP2CREATEVERTEXSHADER& record, const uint8_t* tail) {
    const std::vector<uint32_t> elements = CopyWords(tail, record.dwDeclSize);
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{record.dwDeclSize / uint32_t{sizeof(D3DDDIVERTEXELEMENT)},
                                          CommandStreamHandleOf(record.dwHandle)};
    HRESULT result = CreateVertexShaderDeclHandler(walk.Device, &decl,
                                                   reinterpret_cast<const D3DDDIVERTEXELEMENT*>(elements.data()));
    if (result < 0 || record.dwCodeSize == 0)
        return ShaderResult(result);
    const std::vector<uint32_t> code = CopyWords(tail + record.dwDeclSize, record.dwCodeSize);
    D3DDDIARG_CREATEVERTEXSHADERFUNC function{record.dwCodeSize, CommandStreamHandleOf(record.dwHandle)};
    result = CreateVertexShaderFuncHandler(walk.Device, &function, code.data());
    return ShaderResult(result);
}

HRESULT DeleteLegacyShader(Walk& walk, const D3DHAL_DP2VERTEXSHADER& record) {
    LH_Flush(walk.Device);
    DeleteVertexShaderFuncHandler(walk.Device, CommandStreamHandleOf(record.dwHandle));
    DeleteVertexShaderDeclHandler(walk.Device, CommandStreamHandleOf(record.dwHandle));
    return S_OK;
}

// Deletes go after the pending commands that may still use the shader, as the device functions do.
template <HRESULT (*Delete)(LH_DEVICE*, D3DDDI_HANDLE)>
HRESULT DeleteShader(Walk& walk, const D3DHAL_DP2VERTEXSHADER& r) {
    LH_Flush(walk.Device);
    Delete(walk.Device, CommandStreamHandleOf(r.dwHandle));
    return S_OK;
}

template <HRESULT (*Set)(LH_DEVICE*, D3DDDI_HANDLE)> HRESULT SetShader(Walk& walk, const D3DHAL_DP2VERTEXSHADER& r) {
    return ShaderResult(Set(walk.Device, CommandStreamHandleOf(r.dwHandle)));
}

uint64_t DeclBytes(const D3DHAL_DP2CREATEVERTEXSHADERDECL& record) {
    return uint64_t{record.dwNumVertexElements} * sizeof(D3DDDIVERTEXELEMENT);
}
HRESULT CreateDecl(Walk& walk, const D3DHAL_DP2CREATEVERTEXSHADERDECL& record, const uint8_t* tail) {
    const std::vector<uint32_t> elements = CopyWords(tail, DeclBytes(record));
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{record.dwNumVertexElements, CommandStreamHandleOf(record.dwHandle)};
    return ShaderResult(CreateVertexShaderDeclHandler(walk.Device, &decl,
                                                      reinterpret_cast<const D3DDDIVERTEXELEMENT*>(elements.data())));
}

// The function and pixel-shader creation records: {handle, code bytes}, then the code.
uint64_t FunctionBytes(const D3DHAL_DP2CREATEVERTEXSHADERFUNC& record) {
    return record.dwSize;
}
uint64_t PixelCodeBytes(const D3DHAL_DP2CREATEPIXELSHADER& record) {
    return record.dwCodeSize;
}
HRESULT CreateFunction(Walk& walk, const D3DHAL_DP2CREATEVERTEXSHADERFUNC& record, const uint8_t* tail) {
    const std::vector<uint32_t> code = CopyWords(tail, record.dwSize);
    D3DDDIARG_CREATEVERTEXSHADERFUNC function{record.dwSize, CommandStreamHandleOf(record.dwHandle)};
    return ShaderResult(CreateVertexShaderFuncHandler(walk.Device, &function, code.data()));
}
HRESULT CreatePixelShader(Walk& walk, const D3DHAL_DP2CREATEPIXELSHADER& record, const uint8_t* tail) {
    const std::vector<uint32_t> code = CopyWords(tail, record.dwCodeSize);
    D3DDDIARG_CREATEPIXELSHADER shader{record.dwCodeSize, CommandStreamHandleOf(record.dwHandle)};
    return ShaderResult(CreatePixelShaderHandler(walk.Device, &shader, code.data()));
}

// The six constant tokens: {register, count}, then count registers of RegisterBytes each.
template <uint32_t RegisterBytes> uint64_t ConstantBytes(const D3DHAL_DP2SETVERTEXSHADERCONST& record) {
    return uint64_t{record.dwCount} * RegisterBytes;
}
template <typename Args, typename Data, HRESULT (*Set)(LH_DEVICE*, const Args*, const Data*), uint32_t RegisterBytes>
HRESULT SetConstants(Walk& walk, const D3DHAL_DP2SETVERTEXSHADERCONST& record, const uint8_t* tail) {
    const std::vector<uint32_t> values = CopyWords(tail, ConstantBytes<RegisterBytes>(record));
    const Args args{record.dwRegister, record.dwCount};
    return Set(walk.Device, &args, reinterpret_cast<const Data*>(values.data()));
}
template <typename Args, typename Data, HRESULT (*Set)(LH_DEVICE*, const Args*, const Data*), uint32_t RegisterBytes>
constexpr TOKEN_HANDLER kConstants = SizedRecords<D3DHAL_DP2SETVERTEXSHADERCONST, ConstantBytes<RegisterBytes>,
                                                  SetConstants<Args, Data, Set, RegisterBytes>>;
constexpr uint32_t kVectorBytes = 16, kBoolBytes = 4;

// ---- draws

HRESULT DrawPoints(Walk& walk, const D3DHAL_DP2POINTS& record) {
    return Draw(walk, kCommandStreamPointList, uint64_t{record.wVStart} * walk.Stride, record.wCount);
}
bool PointsInside(const Walk& walk, const D3DHAL_DP2POINTS& record) {
    return VerticesInside(walk, int64_t{record.wVStart} * walk.Stride, record.wCount);
}

// The list, strip and fan tokens: one start-vertex record, the count is the primitive count.
template <uint32_t Type>
TokenResult StartVertexDraw(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    if (sizeof(D3DHAL_DP2STARTVERTEX) > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    const auto record = ReadRecord<D3DHAL_DP2STARTVERTEX>(body);
    const uint64_t first = uint64_t{record.wVStart} * walk.Stride;
    if (!PrimitivesInside(walk, static_cast<int64_t>(first), Type, count))
        return Failed(D3DERR_COMMAND_UNPARSED);
    if (const HRESULT answer = Draw(walk, Type, first, count); answer < 0)
        return Failed(answer);
    return Took(sizeof record);
}

int64_t FirstVertexByte(const Walk& walk, const D3DHAL_DP2DRAWPRIMITIVE& record) {
    return int64_t{record.VStart} * walk.Stride;
}
int64_t FirstVertexByte(const Walk&, const D3DHAL_DP2DRAWPRIMITIVE2& record) {
    return record.FirstVertexOffset;
}
template <typename Record> bool DrawInside(const Walk& walk, const Record& record) {
    return PrimitivesInside(walk, FirstVertexByte(walk, record), record.primType, record.PrimitiveCount);
}
template <typename Record> HRESULT DrawRecord(Walk& walk, const Record& record) {
    return Draw(walk, record.primType, static_cast<uint64_t>(FirstVertexByte(walk, record)), record.PrimitiveCount);
}

bool ClippedFanInside(const Walk& walk, const D3DHAL_CLIPPEDTRIANGLEFAN& record) {
    return PrimitivesInside(walk, record.FirstVertexOffset, kCommandStreamTriangleFan, record.PrimitiveCount);
}
HRESULT DrawClippedFan(Walk& walk, const D3DHAL_CLIPPEDTRIANGLEFAN& record) {
    return Draw(walk, kCommandStreamTriangleFan, record.FirstVertexOffset, record.PrimitiveCount, record.dwEdgeFlags);
}

// The vertices an indexed draw record names: base + [MinIndex, MinIndex + NumVertices) in the vertex data.
bool IndexedRangeInside(const Walk& walk, int64_t baseByte, uint32_t minIndex, uint32_t vertices) {
    return VerticesInside(walk, baseByte + int64_t{minIndex} * walk.Stride, vertices);
}
bool DrawIndexedInside(const Walk& walk, const D3DHAL_DP2DRAWINDEXEDPRIMITIVE& record) {
    return IndexedRangeInside(walk, int64_t{record.BaseVertexIndex} * walk.Stride, record.MinIndex, record.NumVertices);
}
HRESULT DrawIndexed(Walk& walk, const D3DHAL_DP2DRAWINDEXEDPRIMITIVE& record) {
    if (HRESULT skipped = S_OK; !UpdateFixedPrograms(walk, record.primType, &skipped))
        return skipped;
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{record.primType,    record.BaseVertexIndex, record.MinIndex,
                                              record.NumVertices, record.StartIndex,      record.PrimitiveCount};
    return LH_DrawIndexedPrimitive(walk.Device, &draw);
}
bool DrawIndexed2Inside(const Walk& walk, const D3DHAL_DP2DRAWINDEXEDPRIMITIVE2& record) {
    return IndexedRangeInside(walk, record.BaseVertexOffset, record.MinIndex, record.NumVertices);
}
// The second indexed form on the bound index buffer, offsets in bytes.
HRESULT DrawIndexed2(Walk& walk, const D3DHAL_DP2DRAWINDEXEDPRIMITIVE2& record) {
    if (HRESULT skipped = S_OK; !UpdateFixedPrograms(walk, record.primType, &skipped))
        return skipped;
    INDEXED_DRAW_ARGS draw{};
    draw.BaseVertex = record.BaseVertexOffset;
    draw.StartIndex = record.StartIndexOffset;
    draw.NumVertices = record.NumVertices;
    draw.PrimitiveCount = record.PrimitiveCount;
    draw.MinIndex = record.MinIndex;
    draw.EdgeFlags = LH_NO_FLAG_WORD;
    draw.OffsetsInBytes = 1;
    HalDrawIndexedPrimitive2(walk.Device->Hal, record.primType, &draw);
    return S_OK;
}

// The indexed tokens whose indices follow the header (after a start-vertex record when StartVertex), in
// one piece.
template <uint32_t Type, bool StartVertex>
TokenResult TokenIndexedDraw(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t startBytes = StartVertex ? sizeof(D3DHAL_DP2STARTVERTEX) : 0;
    const uint64_t indices = IndexCount(Type, count);
    const uint64_t bytes = startBytes + indices * sizeof(uint16_t);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    const uint64_t start = StartVertex ? ReadRecord<D3DHAL_DP2STARTVERTEX>(body).wVStart : 0;
    const HRESULT result = DrawTokenIndices(walk, Type, start * walk.Stride, body + startBytes, indices, count);
    return result < 0 ? Failed(result) : Took(bytes);
}

// The triangle list with edge flags: its indices are gathered into one list first.
TokenResult IndexedTriangleList(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(D3DHAL_DP2INDEXEDTRIANGLELIST);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    walk.Gathered.resize(3u * count);
    for (uint32_t i = 0; i < count; ++i) {
        const auto t = ReadRecord<D3DHAL_DP2INDEXEDTRIANGLELIST>(body + i * sizeof(D3DHAL_DP2INDEXEDTRIANGLELIST));
        walk.Gathered[3 * i] = t.wV1;
        walk.Gathered[3 * i + 1] = t.wV2;
        walk.Gathered[3 * i + 2] = t.wV3;
    }
    const HRESULT result = DrawTokenIndices(walk, kTriangleList, 0, walk.Gathered.data(), 3ull * count, count);
    return result < 0 ? Failed(result) : Took(bytes);
}

// LINELIST_IMM: 2 x count vertices follow the header.
TokenResult LineListImmediate(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = 2ull * count * walk.Stride;
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    if (count) {
        if (const HRESULT answer = DrawTokenVertices(walk, kLineList, body, bytes, count, LH_NO_FLAG_WORD); answer < 0)
            return Failed(answer);
    }
    return Took(bytes);
}

// TRIANGLEFAN_IMM: the edge-flag record, then count + 2 vertices from the next 4-byte boundary of the buffer.
TokenResult TriangleFanImmediate(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t recordEnd =
        static_cast<uint64_t>(body - walk.Request->pCommands) + sizeof(D3DHAL_DP2TRIANGLEFAN_IMM);
    const uint64_t pad = (4 - recordEnd % 4) % 4;
    const uint64_t vertexBytes = (uint64_t{count} + 2) * walk.Stride;
    const uint64_t bytes = sizeof(D3DHAL_DP2TRIANGLEFAN_IMM) + pad + vertexBytes;
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    const auto record = ReadRecord<D3DHAL_DP2TRIANGLEFAN_IMM>(body);
    if (count) {
        const HRESULT answer = DrawTokenVertices(walk, kCommandStreamTriangleFan, body + bytes - vertexBytes,
                                                 vertexBytes, count, record.dwEdgeFlags);
        if (answer < 0)
            return Failed(answer);
    }
    return Took(bytes);
}

// ---- queries

HRESULT CreateQuery(Walk& walk, const D3DHAL_DP2CREATEQUERY& record) {
    const LH_QUERY_CREATE args{record.dwQueryID, record.QueryType};
    return CreateQueryHandler(walk.Device, &args);
}
HRESULT DeleteQuery(Walk& walk, const D3DHAL_DP2DELETEQUERY& record) {
    return DestroyQueryHandler(walk.Device, record.dwQueryID);
}
HRESULT IssueQuery(Walk& walk, const D3DHAL_DP2ISSUEQUERY& record) {
    const LH_QUERY_ISSUE args{record.dwQueryID, record.dwFlags};
    return IssueQueryHandler(walk.Device, &args);
}
// An issue token advances the device's issue counter once, before its records.
TokenResult IssueQueries(Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    if (uint64_t{count} * sizeof(D3DHAL_DP2ISSUEQUERY) > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    ++walk.Device->QueryIssueCounter;
    return Records<D3DHAL_DP2ISSUEQUERY, IssueQuery>(walk, count, body, remaining);
}

// The patch tokens are taken and not drawn: each record is its header and the parts its flags name.
template <uint32_t SegsBytes, uint32_t InfoBytes> uint64_t PatchBytes(const D3DHAL_DP2PATCH& patch) {
    return ((patch.Flags & D3DHAL_PATCH_SEGS) ? SegsBytes : 0) + ((patch.Flags & D3DHAL_PATCH_INFO) ? InfoBytes : 0);
}
HRESULT TakePatch(Walk&, const D3DHAL_DP2PATCH&, const uint8_t*) {
    return S_OK;
}
template <uint32_t SegsBytes, uint32_t InfoBytes>
constexpr TOKEN_HANDLER kPatches = SizedRecords<D3DHAL_DP2PATCH, PatchBytes<SegsBytes, InfoBytes>, TakePatch>;

struct TokenRow {
    uint8_t Code;
    TOKEN_HANDLER Handler;
};

constexpr TokenRow kTokens[] = {
    // draws
    {D3DDP2OP_POINTS, Records<D3DHAL_DP2POINTS, DrawPoints, PointsInside>},
    {D3DDP2OP_INDEXEDLINELIST, TokenIndexedDraw<kLineList, false>},
    {D3DDP2OP_INDEXEDTRIANGLELIST, IndexedTriangleList},
    {D3DDP2OP_LINELIST, StartVertexDraw<kLineList>},
    {D3DDP2OP_LINESTRIP, StartVertexDraw<kLineStrip>},
    {D3DDP2OP_INDEXEDLINESTRIP, TokenIndexedDraw<kLineStrip, true>},
    {D3DDP2OP_TRIANGLELIST, StartVertexDraw<kTriangleList>},
    {D3DDP2OP_TRIANGLESTRIP, StartVertexDraw<kTriangleStrip>},
    {D3DDP2OP_INDEXEDTRIANGLESTRIP, TokenIndexedDraw<kTriangleStrip, true>},
    {D3DDP2OP_TRIANGLEFAN, StartVertexDraw<kCommandStreamTriangleFan>},
    {D3DDP2OP_INDEXEDTRIANGLEFAN, TokenIndexedDraw<kCommandStreamTriangleFan, true>},
    {D3DDP2OP_TRIANGLEFAN_IMM, TriangleFanImmediate},
    {D3DDP2OP_LINELIST_IMM, LineListImmediate},
    {D3DDP2OP_INDEXEDTRIANGLELIST2, TokenIndexedDraw<kTriangleList, true>},
    {D3DDP2OP_INDEXEDLINELIST2, TokenIndexedDraw<kLineList, true>},
    {D3DDP2OP_DRAWPRIMITIVE,
     Records<D3DHAL_DP2DRAWPRIMITIVE, DrawRecord<D3DHAL_DP2DRAWPRIMITIVE>, DrawInside<D3DHAL_DP2DRAWPRIMITIVE>>},
    {D3DDP2OP_DRAWINDEXEDPRIMITIVE, Records<D3DHAL_DP2DRAWINDEXEDPRIMITIVE, DrawIndexed, DrawIndexedInside>},
    {D3DDP2OP_CLIPPEDTRIANGLEFAN, Records<D3DHAL_CLIPPEDTRIANGLEFAN, DrawClippedFan, ClippedFanInside>},
    {D3DDP2OP_DRAWPRIMITIVE2,
     Records<D3DHAL_DP2DRAWPRIMITIVE2, DrawRecord<D3DHAL_DP2DRAWPRIMITIVE2>, DrawInside<D3DHAL_DP2DRAWPRIMITIVE2>>},
    {D3DDP2OP_DRAWINDEXEDPRIMITIVE2, Records<D3DHAL_DP2DRAWINDEXEDPRIMITIVE2, DrawIndexed2, DrawIndexed2Inside>},
    {D3DDP2OP_DRAWRECTPATCH, kPatches<D3DHAL_RECTPATCH_SEGS_BYTES, D3DHAL_RECTPATCH_INFO_BYTES>},
    {D3DDP2OP_DRAWTRIPATCH, kPatches<D3DHAL_TRIPATCH_SEGS_BYTES, D3DHAL_TRIPATCH_INFO_BYTES>},
    // state
    {D3DDP2OP_RENDERSTATE, RenderStates},
    {D3DDP2OP_TEXTURESTAGESTATE, Records<D3DHAL_DP2TEXTURESTAGESTATE, TextureStageState>},
    {D3DDP2OP_VIEWPORTINFO, Records<D3DDDIARG_VIEWPORTINFO, ToHandler<D3DDDIARG_VIEWPORTINFO, SetViewportHandler>>},
    {D3DDP2OP_WINFO, Records<D3DDDIARG_WINFO, ToHandler<D3DDDIARG_WINFO, SetWInfoHandler>>},
    {D3DDP2OP_SETPALETTE, Records<D3DHAL_DP2SETPALETTE, SetPalette>},
    {D3DDP2OP_UPDATEPALETTE, SizedRecords<D3DHAL_DP2UPDATEPALETTE, PaletteEntryBytes, UpdatePalette>},
    {D3DDP2OP_ZRANGE, Records<D3DDDIARG_ZRANGE, ToHandler<D3DDDIARG_ZRANGE, SetZRangeHandler>>},
    {D3DDP2OP_SETMATERIAL, Records<D3DDDIARG_SETMATERIAL, ToHandler<D3DDDIARG_SETMATERIAL, SetMaterialHandler>>},
    {D3DDP2OP_SETLIGHT, SetLights},
    {D3DDP2OP_CREATELIGHT, CreateLights},
    {D3DDP2OP_SETTRANSFORM, Records<D3DDDIARG_SETTRANSFORM, ToHandler<D3DDDIARG_SETTRANSFORM, SetTransformHandler>>},
    {D3DDP2OP_STATESET, Records<D3DHAL_DP2STATESET, StateSet>},
    {D3DDP2OP_SETPRIORITY, Skip<8>},
    {D3DDP2OP_CLEAR, Clear},
    {D3DDP2OP_SETTEXLOD, Skip<8>},
    {D3DDP2OP_SETCLIPPLANE, Records<D3DDDIARG_SETCLIPPLANE, ToHandler<D3DDDIARG_SETCLIPPLANE, SetClipPlaneHandler>>},
    {D3DDP2OP_MULTIPLYTRANSFORM, Skip<sizeof(D3DDDIARG_MULTIPLYTRANSFORM)>},
    {D3DDP2OP_SETSCISSORRECT, Records<RECT, ToHandler<RECT, ScissorRecord>>},
    // render targets, streams and indices
    {D3DDP2OP_SETRENDERTARGET, Records<D3DHAL_DP2SETRENDERTARGET, SetRenderTarget>},
    {D3DDP2OP_SETRENDERTARGET2, Records<D3DHAL_DP2SETRENDERTARGET2, SetRenderTarget2>},
    {D3DDP2OP_SETDEPTHSTENCIL, Records<D3DHAL_DP2SETDEPTHSTENCIL, SetDepthStencil>},
    {D3DDP2OP_SETSTREAMSOURCE, Records<D3DHAL_DP2SETSTREAMSOURCE, SetStreamSource>},
    {D3DDP2OP_SETSTREAMSOURCE2, Records<D3DHAL_DP2SETSTREAMSOURCE2, SetStreamSource2>},
    {D3DDP2OP_SETSTREAMSOURCEUM, Records<D3DHAL_DP2SETSTREAMSOURCEUM, SetStreamSourceUm>},
    {D3DDP2OP_SETINDICES, Records<D3DHAL_DP2SETINDICES, SetIndices>},
    // Kept by the device and its state blocks as the device function keeps it (draws read no divider).
    {D3DDP2OP_SETSTREAMSOURCEFREQ, Records<D3DHAL_DP2SETSTREAMSOURCEFREQ, SetStreamFrequency>},
    // blits and fills
    {D3DDP2OP_TEXBLT, Records<D3DHAL_DP2TEXBLT, TexBlt>},
    {D3DDP2OP_VOLUMEBLT, Records<D3DHAL_DP2VOLUMEBLT, VolumeBlt>},
    {D3DDP2OP_BUFFERBLT, Records<D3DHAL_DP2BUFFERBLT, BufferBlt>},
    {D3DDP2OP_BLT, Records<D3DHAL_DP2BLT, Blt>},
    {D3DDP2OP_COLORFILL, Records<D3DHAL_DP2COLORFILL, ColorFill>},
    {D3DDP2OP_GENERATEMIPSUBLEVELS, Records<D3DHAL_DP2GENERATEMIPSUBLEVELS, GenerateMips>},
    {D3DDP2OP_SURFACEBLT, Records<D3DHAL_DP2SURFACEBLT, SurfaceBlt>},
    // shaders, declarations and constants
    {D3DDP2OP_CREATEVERTEXSHADER, SizedRecords<D3DHAL_DP2CREATEVERTEXSHADER, LegacyShaderBytes, CreateLegacyShader>},
    {D3DDP2OP_DELETEVERTEXSHADER, Records<D3DHAL_DP2VERTEXSHADER, DeleteLegacyShader>},
    {D3DDP2OP_SETVERTEXSHADER, Records<D3DHAL_DP2VERTEXSHADER, SetShader<SetVertexShaderLegacyHandler>>},
    {D3DDP2OP_SETVERTEXSHADERCONST,
     kConstants<D3DDDIARG_SETVERTEXSHADERCONST, void, LH_SetVertexShaderConst, kVectorBytes>},
    {D3DDP2OP_CREATEPIXELSHADER, SizedRecords<D3DHAL_DP2CREATEPIXELSHADER, PixelCodeBytes, CreatePixelShader>},
    {D3DDP2OP_DELETEPIXELSHADER, Records<D3DHAL_DP2PIXELSHADER, DeleteShader<DeletePixelShaderHandler>>},
    {D3DDP2OP_SETPIXELSHADER, Records<D3DHAL_DP2PIXELSHADER, SetShader<SetPixelShaderHandler>>},
    {D3DDP2OP_SETPIXELSHADERCONST,
     kConstants<D3DDDIARG_SETPIXELSHADERCONST, float, LH_SetPixelShaderConst, kVectorBytes>},
    {D3DDP2OP_CREATEVERTEXSHADERDECL, SizedRecords<D3DHAL_DP2CREATEVERTEXSHADERDECL, DeclBytes, CreateDecl>},
    {D3DDP2OP_DELETEVERTEXSHADERDECL, Records<D3DHAL_DP2VERTEXSHADER, DeleteShader<DeleteVertexShaderDeclHandler>>},
    {D3DDP2OP_SETVERTEXSHADERDECL, Records<D3DHAL_DP2VERTEXSHADER, SetShader<SetVertexShaderDeclHandler>>},
    {D3DDP2OP_CREATEVERTEXSHADERFUNC, SizedRecords<D3DHAL_DP2CREATEVERTEXSHADERFUNC, FunctionBytes, CreateFunction>},
    {D3DDP2OP_DELETEVERTEXSHADERFUNC, Records<D3DHAL_DP2VERTEXSHADER, DeleteShader<DeleteVertexShaderFuncHandler>>},
    {D3DDP2OP_SETVERTEXSHADERFUNC, Records<D3DHAL_DP2VERTEXSHADER, SetShader<SetVertexShaderFuncHandler>>},
    {D3DDP2OP_SETVERTEXSHADERCONSTI,
     kConstants<D3DDDIARG_SETVERTEXSHADERCONSTI, int32_t, LH_SetVertexShaderConstI, kVectorBytes>},
    {D3DDP2OP_SETVERTEXSHADERCONSTB,
     kConstants<D3DDDIARG_SETVERTEXSHADERCONSTB, int32_t, LH_SetVertexShaderConstB, kBoolBytes>},
    {D3DDP2OP_SETPIXELSHADERCONSTI,
     kConstants<D3DDDIARG_SETPIXELSHADERCONSTI, int32_t, LH_SetPixelShaderConstI, kVectorBytes>},
    {D3DDP2OP_SETPIXELSHADERCONSTB,
     kConstants<D3DDDIARG_SETPIXELSHADERCONSTB, int32_t, LH_SetPixelShaderConstB, kBoolBytes>},
    // queries
    {D3DDP2OP_CREATEQUERY, Records<D3DHAL_DP2CREATEQUERY, CreateQuery>},
    {D3DDP2OP_DELETEQUERY, Records<D3DHAL_DP2DELETEQUERY, DeleteQuery>},
    {D3DDP2OP_ISSUEQUERY, IssueQueries},
};

TOKEN_HANDLER FindToken(uint8_t code) {
    for (const TokenRow& row : kTokens)
        if (row.Code == code)
            return row.Handler;
    return nullptr;
}

void Finish(D3DHAL_DRAWPRIMITIVES2DATA* request, HRESULT result, uint64_t offset) {
    request->ddrval = result;
    request->dwErrorOffset = static_cast<uint32_t>(offset);
}

// Binds the request's vertex data as stream 0: user memory, and a buffer resource read through the CPU, at their
// address plus the vertex offset; a buffer resource whose surface binds directly at its offset. The vertex
// data must lie inside its buffer. 0, or the failure (with nothing bound).
HRESULT BindVertexData(Walk& walk, HAL_SURFACE** cpuRead) {
    D3DHAL_DRAWPRIMITIVES2DATA* request = walk.Request;
    LH_DEVICE* device = walk.Device;
    const uint64_t vertexEnd = uint64_t{request->dwVertexOffset} + request->dwVertexLength;
    *cpuRead = nullptr;
    walk.VertexBytes = request->dwVertexLength;
    if (request->dwFlags & D3DHALDP2_USERMEMVERTICES) {
        if (!request->pVertices) {
            walk.VertexBytes = 0;
            return request->dwVertexLength ? D3DERR_COMMAND_UNPARSED : S_OK;
        }
        if (vertexEnd > request->VertexBufferSize)
            return D3DERR_COMMAND_UNPARSED;
        walk.Vertices = request->pVertices + request->dwVertexOffset;
    } else {
        HAL_SURFACE* surface = TopSurface(request->hVertexBuffer);
        if (!surface) {
            walk.VertexBytes = 0;
            return request->dwVertexLength ? D3DERR_COMMAND_UNPARSED : S_OK;
        }
        if (vertexEnd > HalSurfaceSizeBytes(surface))
            return D3DERR_COMMAND_UNPARSED;
        if (HalSurfaceKindFlags(surface) & kSurfaceBindsDirectly) {
            // Written straight into the stream-0 binding, as the device's own binding of the buffer.
            device->Streams[0] = {walk.Stride, request->dwVertexOffset, request->hVertexBuffer, surface};
            if (CONTEXT_3D* c = device->Hal->Current3D) {
                CONTEXT3D_STREAM& binding = c->streams[0];
                binding.buffer = surface;
                binding.resourceValue = surface;
                binding.offset = request->dwVertexOffset;
                binding.stride = walk.Stride;
                binding.cpuAddress = nullptr;
                binding.sourcePool = static_cast<uint16_t>(GetSurfaceAttribute(surface, kPoolAttribute));
                MarkStreamStateDirty(c, RSID_STREAM_SOURCES);
            }
            return S_OK;
        }
        auto* memory = static_cast<const uint8_t*>(GetSurfaceAttributePtr(surface, kCpuAddressAttribute));
        if (!memory)
            return E_INVALIDARG;
        walk.Vertices = memory + request->dwVertexOffset;
        *cpuRead = surface;
    }
    const LH_STREAM_SOURCE_UM_ARGS stream{0, walk.Stride, walk.Vertices, walk.VertexBytes};
    SetStreamSourceUmHandler(device, &stream);
    return S_OK;
}

} // namespace

void MarkStreamStateDirty(CONTEXT_3D* context, uint32_t id) {
    if (!context)
        return;
    switch (id) {
        case LH_STREAM_ID_LEGACY:
            context->streamChangeWord |= CONTEXT3D_STREAM_CHANGED;
            id = RSID_STREAM_SOURCES;
            break;
        case RSID_STREAM_SOURCES:
            context->streamChangeWord |= CONTEXT3D_STREAM_CHANGED | CONTEXT3D_STREAM_STRIDE_CHANGED;
            break;
        case RSID_INDICES:
            context->streamChangeWord |= CONTEXT3D_INDEX_CHANGED;
            break;
        default:
            break;
    }
    MarkStateDirty(context, id);
}

void SetRenderStatesWithOverride(LH_DEVICE* device, uint32_t count, const D3DHAL_DP2RENDERSTATE* records,
                                 uint32_t* values, uint32_t valueCount) {
    if (!device || !records)
        return;
    // The collection belongs to this call: filled and flushed here.
    LH_STATE_ENTRY collected[kCollectEntries];
    uint32_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        D3DHAL_DP2RENDERSTATE record;
        std::memcpy(&record, reinterpret_cast<const uint8_t*>(records) + i * sizeof record, sizeof record);
        const uint32_t state = record.RenderState;
        if (state < 1 || state > kLastRenderState)
            continue;
        if (state >= kFirstOverrideState) {
            const uint32_t bit = state - kFirstOverrideState;
            uint32_t& word = device->RenderStateOverride[bit / 32];
            if (record.dwState)
                word |= 1u << (bit % 32);
            else
                word &= ~(1u << (bit % 32));
            continue;
        }
        const uint32_t bit = state - 1;
        if (device->RenderStateOverride[bit / 32] & (1u << (bit % 32)))
            continue;
        if (values && state < valueCount)
            values[state] = record.dwState;
        collected[used++] = {state, record.dwState};
        if (used == kCollectEntries) {
            SetRenderStateHandler(device, used, collected);
            used = 0;
        }
    }
    if (used)
        SetRenderStateHandler(device, used, collected);
}

namespace {
// The stream sets state and draws in one call: it is a change for the draw-with-nothing-changed record on entry
// and on return, as every device function other than a draw is, and before each of its tokens.
struct StateChangeScope {
    StateChangeScope() { NoteDeviceStateChange(); }
    ~StateChangeScope() { NoteDeviceStateChange(); }
    StateChangeScope(const StateChangeScope&) = delete;
    StateChangeScope& operator=(const StateChangeScope&) = delete;
};
} // namespace

uint32_t ExecuteCommandStream(D3DHAL_DRAWPRIMITIVES2DATA* request) {
    const StateChangeScope change;
    if (!request)
        return 1;
    auto* device = static_cast<LH_DEVICE*>(request->hContext);
    if (!device || !device->Hal) {
        Finish(request, E_INVALIDARG, 0);
        return 1;
    }
    request->dwLockedVertexBytes = 0;
    if (!request->pCommands) {
        Finish(request, kNoCommandBuffer, 0);
        return 1;
    }
    const uint64_t commandStart = request->dwCommandOffset;
    const uint64_t commandEnd = commandStart + request->dwCommandLength;
    if (commandEnd > request->CommandBufferSize) {
        Finish(request, D3DERR_COMMAND_UNPARSED, commandStart);
        return 1;
    }

    Walk walk{device, request, nullptr, 0, FvfStride(request->dwVertexType), true, {}, false};
    HAL_SURFACE* cpuRead = nullptr;
    if (const HRESULT bound = BindVertexData(walk, &cpuRead); bound != S_OK) {
        Finish(request, bound, commandStart);
        return 1;
    }
    SetVertexShaderLegacyHandler(device, reinterpret_cast<D3DDDI_HANDLE>(uintptr_t{request->dwVertexType}));

    HRESULT result = S_OK;
    uint64_t at = commandStart;
    while (at < commandEnd) {
        const uint64_t remainingWithHeader = commandEnd - at;
        if (remainingWithHeader < sizeof(D3DHAL_DP2COMMAND)) {
            result = D3DERR_COMMAND_UNPARSED;
            break;
        }
        const uint8_t* token = request->pCommands + at;
        const auto header = ReadRecord<D3DHAL_DP2COMMAND>(token);
        const uint8_t* body = token + sizeof header;
        const uint64_t remaining = remainingWithHeader - sizeof header;
        if (TOKEN_HANDLER handler = FindToken(header.bCommand)) {
            // Each token may set state the next draw depends on, its draws included (they set their indices).
            NoteDeviceStateChange();
            const TokenResult applied = handler(walk, header.wCount, body, remaining);
            if (applied.Result != S_OK) {
                result = applied.Result;
                break;
            }
            at += sizeof header + applied.Bytes;
            continue;
        }
        // A token of the format's extensions: the runtime may know it.
        const void* next = nullptr;
        if (!request->pfnParseUnknownCommand) {
            result = D3DERR_COMMAND_UNPARSED;
            break;
        }
        NoteDeviceStateChange();
        result = request->pfnParseUnknownCommand(token, &next);
        if (result < 0)
            break;
        const auto* nextByte = static_cast<const uint8_t*>(next);
        if (!nextByte || nextByte <= token || nextByte > request->pCommands + commandEnd) {
            result = D3DERR_COMMAND_UNPARSED;
            break;
        }
        result = S_OK;
        at = static_cast<uint64_t>(nextByte - request->pCommands);
    }
    // Indices read from the stream do not stay bound past it.
    if (walk.TokenIndicesBound)
        LH_SetIndicesUm(device, sizeof(uint16_t), nullptr);
    if (result != S_OK) {
        Finish(request, result, at);
        return 1;
    }

    // After the walk: the query responses over the start of the command buffer, their size in the offset.
    uint32_t responseBytes = 0;
    if (device->InterfaceVersion > kQueryResponseLevel)
        responseBytes = WriteQueryResponses(device, request->pCommands, request->CommandBufferSize);
    Finish(request, S_OK, responseBytes);
    HAL_CONTEXT* hal = device->Hal;
    // The vertex buffer the walk read through the CPU is noted as locked, and its size handed back.
    if (cpuRead) {
        HalNoteLock(hal, cpuRead, kVertexLockDiscard);
        request->dwLockedVertexBytes = HalSurfaceSizeBytes(cpuRead);
    }
    if (hal->Settings && hal->Settings[kSettingSubmitAfterStream])
        CmdBufKickoff(hal);
    if (IsApplication(hal, kApplicationWaitsAfterStream))
        WaitForIdle(hal, nullptr);
    return 1;
}
