// The interpreter of the older command-token stream: a command buffer of tokens and a vertex buffer, walked
// token by token into the same handlers the device functions drive. The application writes every count, so
// each token is bounded as a whole (header, fixed records and the variable parts they name, all in 64 bits)
// against the command length before any of it is applied, and every draw against the vertex data.
#include <cstring>
#include <vector>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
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

// D3DPRIMITIVETYPE values of the non-indexed tokens.
constexpr uint32_t kPointList = 1, kLineList = 2, kLineStrip = 3, kTriangleList = 4, kTriangleStrip = 5,
                   kTriangleFan = 6;

// FVF bits that size a vertex.
constexpr uint32_t kFvfPositionMask = 0x400E;
constexpr uint32_t kFvfNormal = 0x10, kFvfPointSize = 0x20, kFvfDiffuse = 0x40, kFvfSpecular = 0x80;
constexpr uint32_t kFvfTexCountShift = 8, kFvfTexCountMask = 0xF, kFvfTexFormatShift = 16;

// The state of one walk.
struct Walk {
    LH_DEVICE* Device;
    D3DHAL_DRAWPRIMITIVES2DATA* Request;
    const uint8_t* Vertices; // the vertex data of this stream, or null
    uint32_t VertexBytes;
    uint32_t Stride; // bytes of one vertex of the request's vertex type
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

// Whether the vertices a draw reads lie inside the stream's vertex data.
bool VerticesInside(const Walk& walk, uint64_t firstByte, uint32_t type, uint32_t primitives) {
    const uint64_t count = VertexCountForPrimitives(type, primitives);
    return firstByte + count * walk.Stride <= walk.VertexBytes;
}

HRESULT Draw(const Walk& walk, uint32_t type, uint64_t firstByte, uint32_t primitives) {
    if (!VerticesInside(walk, firstByte, type, primitives))
        return D3DERR_COMMAND_UNPARSED;
    // The generated fixed-function programs follow the state the stream set before it draws.
    UpdateFixedVertexShader(walk.Device);
    UpdateFixedPixelShaderDp2(walk.Device);
    DRAW_ARGS draw{};
    draw.StartVertex = static_cast<uint32_t>(firstByte);
    draw.PrimitiveCount = primitives;
    draw.EdgeFlags = LH_NO_FLAG_WORD;
    draw.StartIsByteOffset = 1;
    draw.Word6 = 1;
    HalDrawPrimitive2(walk.Device->Hal, type, &draw);
    return S_OK;
}

// ---- the tokens; each is handed its header and the bytes that remain after it

TokenResult RenderStates(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(D3DHAL_DP2RENDERSTATE);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    const D3DHAL_DRAWPRIMITIVES2DATA* request = walk.Request;
    uint32_t* values = (request->dwFlags & D3DHALDP2_EXECUTEBUFFER) ? request->lpdwRStates : nullptr;
    SetRenderStatesWithOverride(walk.Device, count, reinterpret_cast<const D3DHAL_DP2RENDERSTATE*>(body), values,
                                values ? request->RStateCount : 0);
    return Took(bytes);
}

TokenResult TextureStageStates(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(D3DHAL_DP2TEXTURESTAGESTATE);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    for (uint32_t i = 0; i < count; ++i) {
        const auto record = ReadRecord<D3DHAL_DP2TEXTURESTAGESTATE>(body + i * sizeof(D3DHAL_DP2TEXTURESTAGESTATE));
        // State 0 names a texture by a handle this stream cannot resolve; the device function binds textures.
        if (record.TSState == 0)
            return Failed(E_NOTIMPL);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const auto record = ReadRecord<D3DHAL_DP2TEXTURESTAGESTATE>(body + i * sizeof(D3DHAL_DP2TEXTURESTAGESTATE));
        LH_STAGE_STATE_ENTRY entry{record.wStage, record.TSState, record.dwValue};
        SetTextureStageStateHandler(walk.Device, 1, &entry);
    }
    return Took(bytes);
}

// Tokens of count fixed records, each handed to one handler.
template <typename Record, HRESULT (*Handler)(LH_DEVICE*, const Record*)>
TokenResult EachRecord(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(Record);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    for (uint32_t i = 0; i < count; ++i) {
        const Record record = ReadRecord<Record>(body + i * sizeof(Record));
        const HRESULT result = Handler(walk.Device, &record);
        if (result < 0)
            return Failed(result);
    }
    return Took(bytes);
}

TokenResult Clear(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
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

TokenResult CreateLights(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(uint32_t);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    std::vector<uint32_t> indices(count);
    if (count)
        std::memcpy(indices.data(), body, bytes);
    const HRESULT result = CreateLightHandler(walk.Device, indices.data(), count);
    return result < 0 ? Failed(result) : Took(bytes);
}

TokenResult SetLights(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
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

TokenResult StreamSourceUm(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(D3DHAL_DP2SETSTREAMSOURCEUM);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    for (uint32_t i = 0; i < count; ++i) {
        const auto record = ReadRecord<D3DHAL_DP2SETSTREAMSOURCEUM>(body + i * sizeof(D3DHAL_DP2SETSTREAMSOURCEUM));
        LH_STREAM_SOURCE_UM_ARGS args{record.dwStream, record.dwStride, walk.Vertices, walk.VertexBytes};
        const HRESULT result = SetStreamSourceUmHandler(walk.Device, &args);
        if (result < 0)
            return Failed(result);
    }
    return Took(bytes);
}

TokenResult Points(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(D3DHAL_DP2POINTS);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    for (uint32_t i = 0; i < count; ++i) {
        const auto record = ReadRecord<D3DHAL_DP2POINTS>(body + i * sizeof(D3DHAL_DP2POINTS));
        if (!VerticesInside(walk, uint64_t{record.wVStart} * walk.Stride, kPointList, record.wCount))
            return Failed(D3DERR_COMMAND_UNPARSED);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const auto record = ReadRecord<D3DHAL_DP2POINTS>(body + i * sizeof(D3DHAL_DP2POINTS));
        Draw(walk, kPointList, uint64_t{record.wVStart} * walk.Stride, record.wCount);
    }
    return Took(bytes);
}

// The list, strip and fan tokens: one start-vertex record, the count is the primitive count.
template <uint32_t Type>
TokenResult StartVertexDraw(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    if (sizeof(D3DHAL_DP2STARTVERTEX) > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    const auto record = ReadRecord<D3DHAL_DP2STARTVERTEX>(body);
    const HRESULT result = Draw(walk, Type, uint64_t{record.wVStart} * walk.Stride, count);
    return result < 0 ? Failed(result) : Took(sizeof record);
}

uint64_t FirstVertexByte(const Walk& walk, const D3DHAL_DP2DRAWPRIMITIVE& record) {
    return uint64_t{record.VStart} * walk.Stride;
}
uint64_t FirstVertexByte(const Walk&, const D3DHAL_DP2DRAWPRIMITIVE2& record) {
    return record.FirstVertexOffset;
}

// The draw tokens of count records: every draw must stay inside the vertex data before any is drawn.
template <typename Record>
TokenResult DrawRecords(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(Record);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    for (uint32_t i = 0; i < count; ++i) {
        const Record record = ReadRecord<Record>(body + i * sizeof(Record));
        if (!VerticesInside(walk, FirstVertexByte(walk, record), record.primType, record.PrimitiveCount))
            return Failed(D3DERR_COMMAND_UNPARSED);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Record record = ReadRecord<Record>(body + i * sizeof(Record));
        Draw(walk, record.primType, FirstVertexByte(walk, record), record.PrimitiveCount);
    }
    return Took(bytes);
}

TokenResult CreateQueries(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(D3DHAL_DP2CREATEQUERY);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    for (uint32_t i = 0; i < count; ++i) {
        const auto record = ReadRecord<D3DHAL_DP2CREATEQUERY>(body + i * sizeof(D3DHAL_DP2CREATEQUERY));
        LH_QUERY_CREATE args{record.dwQueryID, record.QueryType};
        const HRESULT result = CreateQueryHandler(walk.Device, &args);
        if (result < 0)
            return Failed(result);
    }
    return Took(bytes);
}

TokenResult DeleteQueries(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(D3DHAL_DP2DELETEQUERY);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    for (uint32_t i = 0; i < count; ++i) {
        const HRESULT result =
            DestroyQueryHandler(walk.Device, ReadRecord<D3DHAL_DP2DELETEQUERY>(body + i * 4).dwQueryID);
        if (result < 0)
            return Failed(result);
    }
    return Took(bytes);
}

TokenResult IssueQueries(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * sizeof(D3DHAL_DP2ISSUEQUERY);
    if (bytes > remaining)
        return Failed(D3DERR_COMMAND_UNPARSED);
    ++walk.Device->QueryIssueCounter;
    for (uint32_t i = 0; i < count; ++i) {
        const auto record = ReadRecord<D3DHAL_DP2ISSUEQUERY>(body + i * sizeof(D3DHAL_DP2ISSUEQUERY));
        LH_QUERY_ISSUE args{record.dwQueryID, record.dwFlags};
        const HRESULT result = IssueQueryHandler(walk.Device, &args);
        if (result < 0)
            return Failed(result);
    }
    return Took(bytes);
}

// The patch tokens are taken and not drawn: each record is its header and the parts its flags name.
template <uint32_t SegsBytes, uint32_t InfoBytes>
TokenResult Patches(const Walk&, uint16_t count, const uint8_t* body, uint64_t remaining) {
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes + sizeof(D3DHAL_DP2PATCH) > remaining)
            return Failed(D3DERR_COMMAND_UNPARSED);
        const auto patch = ReadRecord<D3DHAL_DP2PATCH>(body + bytes);
        bytes += sizeof patch + ((patch.Flags & D3DHAL_PATCH_SEGS) ? SegsBytes : 0) +
                 ((patch.Flags & D3DHAL_PATCH_INFO) ? InfoBytes : 0);
        if (bytes > remaining)
            return Failed(D3DERR_COMMAND_UNPARSED);
    }
    return Took(bytes);
}

// Tokens skipped whole: count records of the given size.
template <uint32_t RecordBytes> TokenResult Skip(const Walk&, uint16_t count, const uint8_t*, uint64_t remaining) {
    const uint64_t bytes = uint64_t{count} * RecordBytes;
    return bytes > remaining ? Failed(D3DERR_COMMAND_UNPARSED) : Took(bytes);
}

HRESULT ScissorRecord(LH_DEVICE* device, const RECT* rect) {
    return SetScissorRectHandler(device, rect);
}

using TOKEN_HANDLER = TokenResult (*)(const Walk& walk, uint16_t count, const uint8_t* body, uint64_t remaining);

struct TokenRow {
    uint8_t Code;
    TOKEN_HANDLER Handler;
};

constexpr TokenRow kTokens[] = {
    {D3DDP2OP_POINTS, Points},
    {D3DDP2OP_RENDERSTATE, RenderStates},
    {D3DDP2OP_LINELIST, StartVertexDraw<kLineList>},
    {D3DDP2OP_LINESTRIP, StartVertexDraw<kLineStrip>},
    {D3DDP2OP_TRIANGLELIST, StartVertexDraw<kTriangleList>},
    {D3DDP2OP_TRIANGLESTRIP, StartVertexDraw<kTriangleStrip>},
    {D3DDP2OP_TRIANGLEFAN, StartVertexDraw<kTriangleFan>},
    {D3DDP2OP_TEXTURESTAGESTATE, TextureStageStates},
    {D3DDP2OP_VIEWPORTINFO, EachRecord<D3DDDIARG_VIEWPORTINFO, SetViewportHandler>},
    {D3DDP2OP_WINFO, EachRecord<D3DDDIARG_WINFO, SetWInfoHandler>},
    {D3DDP2OP_ZRANGE, EachRecord<D3DDDIARG_ZRANGE, SetZRangeHandler>},
    {D3DDP2OP_SETMATERIAL, EachRecord<D3DDDIARG_SETMATERIAL, SetMaterialHandler>},
    {D3DDP2OP_SETLIGHT, SetLights},
    {D3DDP2OP_CREATELIGHT, CreateLights},
    {D3DDP2OP_SETTRANSFORM, EachRecord<D3DDDIARG_SETTRANSFORM, SetTransformHandler>},
    {D3DDP2OP_SETPRIORITY, Skip<8>},
    {D3DDP2OP_CLEAR, Clear},
    {D3DDP2OP_SETTEXLOD, Skip<8>},
    {D3DDP2OP_SETCLIPPLANE, EachRecord<D3DDDIARG_SETCLIPPLANE, SetClipPlaneHandler>},
    {D3DDP2OP_SETSTREAMSOURCEUM, StreamSourceUm},
    {D3DDP2OP_DRAWPRIMITIVE, DrawRecords<D3DHAL_DP2DRAWPRIMITIVE>},
    {D3DDP2OP_DRAWPRIMITIVE2, DrawRecords<D3DHAL_DP2DRAWPRIMITIVE2>},
    {D3DDP2OP_DRAWRECTPATCH, Patches<D3DHAL_RECTPATCH_SEGS_BYTES, D3DHAL_RECTPATCH_INFO_BYTES>},
    {D3DDP2OP_DRAWTRIPATCH, Patches<D3DHAL_TRIPATCH_SEGS_BYTES, D3DHAL_TRIPATCH_INFO_BYTES>},
    {D3DDP2OP_MULTIPLYTRANSFORM, Skip<sizeof(D3DDDIARG_MULTIPLYTRANSFORM)>},
    {D3DDP2OP_SETSCISSORRECT, EachRecord<RECT, ScissorRecord>},
    {D3DDP2OP_CREATEQUERY, CreateQueries},
    {D3DDP2OP_DELETEQUERY, DeleteQueries},
    {D3DDP2OP_ISSUEQUERY, IssueQueries},
};

// The tokens of the format that this interpreter does not take: the indexed and inline-vertex draws, the
// palette, blit, state-set, render-target, shader, declaration, constant and stream-surface tokens. The walk
// stops at them with E_NOTIMPL.
constexpr uint8_t kNotTaken[] = {2,  3,  17, 20, 22, 23, 24, 26, 27, 30, 31, 38, 39, 41, 45, 46,
                                 47, 48, 49, 51, 53, 54, 55, 56, 57, 58, 60, 63, 64, 71, 72, 73,
                                 74, 75, 76, 77, 80, 81, 82, 83, 85, 86, 89, 93, 94, 95, 96};

TOKEN_HANDLER FindToken(uint8_t code) {
    for (const TokenRow& row : kTokens)
        if (row.Code == code)
            return row.Handler;
    return nullptr;
}

bool NotTaken(uint8_t code) {
    for (uint8_t c : kNotTaken)
        if (c == code)
            return true;
    return false;
}

void Finish(D3DHAL_DRAWPRIMITIVES2DATA* request, HRESULT result, uint64_t offset) {
    request->ddrval = result;
    request->dwErrorOffset = static_cast<uint32_t>(offset);
}

} // namespace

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

uint32_t ExecuteCommandStream(D3DHAL_DRAWPRIMITIVES2DATA* request) {
    if (!request)
        return 1;
    auto* device = static_cast<LH_DEVICE*>(request->hContext);
    if (!device || !device->Hal) {
        Finish(request, E_INVALIDARG, 0);
        return 1;
    }
    if (!request->pCommands) {
        Finish(request, kNoCommandBuffer, 0);
        return 1;
    }
    const uint64_t commandStart = request->dwCommandOffset;
    const uint64_t commandEnd = commandStart + request->dwCommandLength;
    const uint64_t vertexEnd = uint64_t{request->dwVertexOffset} + request->dwVertexLength;
    if (commandEnd > request->CommandBufferSize || (request->pVertices && vertexEnd > request->VertexBufferSize) ||
        (!request->pVertices && request->dwVertexLength)) {
        Finish(request, D3DERR_COMMAND_UNPARSED, commandStart);
        return 1;
    }

    Walk walk{device, request, nullptr, 0, FvfStride(request->dwVertexType)};
    if (request->pVertices && (request->dwFlags & D3DHALDP2_USERMEMVERTICES)) {
        walk.Vertices = request->pVertices + request->dwVertexOffset;
        walk.VertexBytes = request->dwVertexLength;
        LH_STREAM_SOURCE_UM_ARGS stream{0, walk.Stride, walk.Vertices, walk.VertexBytes};
        SetStreamSourceUmHandler(device, &stream);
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
            const TokenResult applied = handler(walk, header.wCount, body, remaining);
            if (applied.Result != S_OK) {
                result = applied.Result;
                break;
            }
            at += sizeof header + applied.Bytes;
            continue;
        }
        if (NotTaken(header.bCommand)) {
            result = E_NOTIMPL;
            break;
        }
        // A token of the format's extensions: the runtime may know it.
        const void* next = nullptr;
        if (!request->pfnParseUnknownCommand) {
            result = D3DERR_COMMAND_UNPARSED;
            break;
        }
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
    if (hal->Settings && hal->Settings[kSettingSubmitAfterStream])
        CmdBufKickoff(hal);
    if (IsApplication(hal, kApplicationWaitsAfterStream))
        WaitForIdle(hal, nullptr);
    return 1;
}
