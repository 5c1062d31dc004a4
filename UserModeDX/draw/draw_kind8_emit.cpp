// The emitters of a hardware context of kind 8: a sequential draw, an indexed draw with its indices copied
// inline, an index-buffer draw, the vertex-program control register written ahead of an edge list, the
// vertex-cache runs of an indexed triangle list, and a line loop.
//
// Their index source: the draw's application indices (UserIndexSize bytes each when the record says the size
// is valid, else 2), or the bound index buffer (mapped when it has a surface, else its application memory);
// StartIndex always counts indices. They validate the state unless the caller has just done it and go on
// after a failed validation; a draw that cannot be read, a count beyond the 18-bit field or no command space
// ends the draw with nothing of it committed.
//
// Nothing in this system creates a kind-8 context, so no slot reaches them yet.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/draw/draw_access.h"
#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/command_words.h"
#include "shared/registers.h"

namespace draw_kind8_emit {
namespace {

constexpr uint32_t kRefused = 1;
constexpr uint32_t kLineList = 2, kLineStrip = 3, kTriangleList = 4;
// The word a kind-8 sequential draw of lines carries after its header.
constexpr uint32_t kLineDrawTail = 0x68000000;
// The bit of the index binding's pool value that marks a buffer in the aperture segment.
constexpr uint32_t kPoolAperture = 0x4;
// Bits 3-2 of register 0x1C00 ask for the vertex-cache simulation with the value 2.
constexpr uint32_t kSetupCacheShift = 2, kSetupCacheMask = 0x3, kSetupCacheSimulate = 2;

void ValidateUnlessDone(HAL_CONTEXT* context, uint32_t drawFlags) {
    if ((drawFlags & DRAW_ARGS_VALIDATED) == 0)
        EngineCalls().ValidateDrawState(context); // a failure does not stop a kind-8 draw
}

// Reads n indices from position `from` into out (n x size bytes).
bool ReadIndices(const draw_access::INDEX_SOURCE& source, uint32_t from, uint32_t n, void* out) {
    return draw_access::Read(source.Source, source.First + int64_t{from} * source.Size, out, uint64_t{n} * source.Size);
}

} // namespace
} // namespace draw_kind8_emit

bool draw_access::SetupIndicesKind8(HAL_CONTEXT* context, const INDEXED_DRAW_ARGS* draw,
                                    draw_access::MAPPINGS& mappings, bool bufferOnly, draw_access::INDEX_SOURCE* out) {
    const bool ok = draw->UseUserIndices != 0 && !bufferOnly
                        ? draw_access::SelectUserIndices(draw, out)
                        : draw_access::SelectBoundIndices(context->Current3D, mappings, out);
    if (!ok)
        return false;
    out->First = int64_t{draw->StartIndex} * out->Size;
    return true;
}

uint32_t EmitSequentialDrawKind8(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr || count > DRAW_MAX_COUNT)
        return draw_kind8_emit::kRefused;
    draw_kind8_emit::ValidateUnlessDone(context, draw->DrawFlags);
    const bool lines = type == draw_kind8_emit::kLineList || type == draw_kind8_emit::kLineStrip;
    const uint32_t dwords = lines ? 2 : 1;
    uint32_t* at = draw_access::Reserve(context, dwords, DRAW_CLASS_DRAW);
    if (at == nullptr)
        return draw_kind8_emit::kRefused;
    at[0] = DrawSequentialHeader(type, count);
    if (lines)
        at[1] = draw_kind8_emit::kLineDrawTail;
    draw_access::Commit(context, dwords);
    return HAL_OK;
}

uint32_t EmitIndexedDrawKind8(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr || count > DRAW_MAX_COUNT)
        return draw_kind8_emit::kRefused;
    draw_access::MAPPINGS mappings(context);
    draw_access::INDEX_SOURCE indices;
    if (!draw_access::SetupIndicesKind8(context, draw, mappings, false, &indices))
        return draw_kind8_emit::kRefused;
    const uint32_t size = indices.Size;
    const uint32_t dwords = size == 2 ? (count + 1) / 2 : count;
    draw_kind8_emit::ValidateUnlessDone(context, draw->DrawFlags);
    uint32_t* at = draw_access::Reserve(context, uint64_t{dwords} + 1, DRAW_CLASS_DRAW);
    if (at == nullptr)
        return draw_kind8_emit::kRefused;
    at[0] = DrawIndexHeader(type, size, count);
    if (dwords != 0)
        at[dwords] = 0; // the filler above an odd last 16-bit index
    if (!draw_kind8_emit::ReadIndices(indices, 0, count, at + 1)) {
        draw_access::Commit(context, 0);
        return draw_kind8_emit::kRefused;
    }
    draw_access::Commit(context, dwords + 1);
    return HAL_OK;
}

uint32_t EmitIndexBufferDrawKind8(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr || count > DRAW_MAX_COUNT)
        return draw_kind8_emit::kRefused;
    const CONTEXT_3D* c = context->Current3D;
    HAL_SURFACE* buffer = c->indices.buffer;
    const uint32_t size = c->indices.indexSize;
    if (buffer == nullptr || (size != 2 && size != 4))
        return draw_kind8_emit::kRefused;
    // The GPU reads the indices itself: they must lie inside the buffer.
    const uint64_t offset = uint64_t{draw->StartIndex} * size;
    if (offset + uint64_t{count} * size > GetSurfaceAttribute(buffer, DRAW_ATTR_SIZE))
        return draw_kind8_emit::kRefused;
    draw_kind8_emit::ValidateUnlessDone(context, draw->DrawFlags);
    uint32_t* nops = draw_access::Reserve(context, 2, DRAW_CLASS_SMALL);
    if (nops == nullptr)
        return draw_kind8_emit::kRefused;
    nops[0] = nops[1] = CMD_NOP_WORD;
    draw_access::Commit(context, 2);
    uint32_t* at = draw_access::Reserve(context, 2, DRAW_CLASS_INDEX_BUFFER);
    if (at == nullptr)
        return draw_kind8_emit::kRefused;
    const uint32_t aperture = (c->indices.sourcePool & draw_kind8_emit::kPoolAperture) != 0 ? 1 : 0;
    at[0] = DrawIndexBufferHeader(type, size, count);
    at[1] = ((GetSurfaceAttribute(buffer, SURFACE_ATTR_ADDRESS) + static_cast<uint32_t>(offset)) & ~1u) | aperture;
    CMDBUF_ALLOCATION_REQUEST reference{};
    reference.IsHandle = 0;
    reference.Surface = buffer;
    reference.AllocationOffset = HalSurfaceAllocationOffset(buffer) + static_cast<uint32_t>(offset);
    reference.DriverId = PATCH_SPLIT;
    reference.Packet = at;
    reference.PatchWord = at + 1;
    if (CmdBufAddAllocation(context, &reference) == CMDBUF_NO_INDEX) {
        draw_access::Commit(context, 0);
        return draw_kind8_emit::kRefused;
    }
    draw_access::Commit(context, 2);
    return HAL_OK;
}

uint32_t EmitDrawRegisterMarker(HAL_CONTEXT* context) {
    if (context == nullptr || context->Current3D == nullptr || context->Current3D->state.regImage == nullptr)
        return draw_kind8_emit::kRefused;
    uint32_t* at = draw_access::Reserve(context, 2, DRAW_CLASS_SMALL);
    if (at == nullptr)
        return draw_kind8_emit::kRefused;
    at[0] = RegisterPacketHeader(R_001A00_VERTEX_FETCH, 1);
    at[1] = context->Current3D->state.regImage->words[IMG_REG_1A00];
    draw_access::Commit(context, 2);
    return HAL_OK;
}

uint32_t EmitVertexCacheRunsKind8(HAL_CONTEXT* context, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr || count > DRAW_MAX_COUNT)
        return 0;
    const CONTEXT_3D* c = context->Current3D;
    draw_access::MAPPINGS mappings(context);
    draw_access::INDEX_SOURCE indices;
    if (!draw_access::SetupIndicesKind8(context, draw, mappings, false, &indices))
        return 0;
    const uint32_t size = indices.Size;
    // The list is read once into a copy the simulation and the packets share (whole dwords, zero-padded).
    std::vector<uint32_t> list((uint64_t{count} * size + 3) / 4);
    if (!draw_kind8_emit::ReadIndices(indices, 0, count, list.data()))
        return 0;
    draw_kind8_emit::ValidateUnlessDone(context, draw->DrawFlags);
    VCACHE_RUN* runs = nullptr;
    const uint32_t setup = c->state.regImage != nullptr ? c->state.regImage->words[IMG_REG_1C00] : 0;
    if (count != 0 && ((setup >> draw_kind8_emit::kSetupCacheShift) & draw_kind8_emit::kSetupCacheMask) ==
                          draw_kind8_emit::kSetupCacheSimulate) {
        // The map is sized by the index count: a list with a larger index value goes uncut.
        VCACHE_SIM* sim = count <= VCACHE_MAP_MAX ? VertexCacheSimOf(context) : nullptr;
        if (sim != nullptr && size == 2)
            runs = SimulateVertexCache16(sim, reinterpret_cast<const uint16_t*>(list.data()), count, count);
        else if (sim != nullptr)
            runs = SimulateVertexCache32(sim, list.data(), count, count);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(list.data());
    const auto emit = [&](uint64_t from, uint32_t n) {
        const uint32_t dwords = (size == 2 ? (n + 1) / 2 : n) + 1;
        uint32_t* at = nullptr;
        CMDBUF_RESERVE_REQUEST request{dwords, DRAW_CLASS_DRAW, &at, 0};
        if (CmdBufReserve(context, &request) != 0 || at == nullptr)
            return false;
        at[0] = DrawIndexHeader(draw_kind8_emit::kTriangleList, size, n);
        at[dwords - 1] = 0;
        std::memcpy(at + 1, bytes + from * size, uint64_t{n} * size);
        draw_access::Commit(context, dwords);
        return true;
    };
    bool ok = true;
    if (runs == nullptr) {
        ok = emit(0, count);
    } else {
        uint64_t at = 0;
        for (const VCACHE_RUN* run = runs; ok && run != nullptr && at < count; run = run->Next) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(run->Count, count - at));
            if (run != runs)
                EngineCalls().ValidateDrawState(context);
            ok = emit(at, n);
            at += n;
        }
        FreeVertexCacheRuns(runs);
    }
    return ok ? 1 : 0;
}

uint32_t DrawLineLoopIndices(HAL_CONTEXT* context, uint32_t, DRAW_ARGS* draw) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return draw_kind8_emit::kRefused;
    CONTEXT_3D* c = context->Current3D;
    const uint32_t n = draw->PrimitiveCount;
    const uint32_t path = RefreshVertexDeclFlags(context, 0, draw->UseUserVertices);
    if (path == DRAW_PATH_BUFFERS) // the GPU fetches the vertices: drawn as an open line strip
        return EmitSequentialDrawKind8(context, draw_kind8_emit::kLineStrip, draw, n);
    if (path != DRAW_PATH_INLINE)
        return draw_kind8_emit::kRefused;
    if (n == 0)
        return HAL_OK;
    // The loop closes on its first vertex: n + 1 positions, and a packet holds at most 0x3FFFF.
    if (n >= DRAW_MAX_COUNT || c->currentHwDecl == nullptr)
        return draw_kind8_emit::kRefused;
    void* block = nullptr;
    if (AllocTagged(4 * n + 4, TAG_DRAW, &block) != HAL_OK || block == nullptr)
        return draw_kind8_emit::kRefused;
    auto* list = static_cast<uint32_t*>(block);
    for (uint32_t i = 0; i < n; ++i)
        list[i] = i;
    list[n] = 0;
    INDEXED_DRAW_ARGS indexed{};
    indexed.BaseVertex = static_cast<int32_t>(draw->StartVertex);
    indexed.NumVertices = n;
    indexed.PrimitiveCount = n + 1;
    indexed.UserIndices = list;
    indexed.OffsetsInBytes = draw->StartIsByteOffset;
    indexed.UseUserIndices = 1;
    indexed.DrawFlags = DRAW_ARGS_USER_INDEX_SIZE;
    indexed.UserIndexSize = 4;
    // Application vertices stand in for stream 0 for this draw only; the binding is put back afterwards.
    const CONTEXT3D_STREAM kept = c->streams[0];
    if (draw->UseUserVertices != 0) {
        c->streams[0] = CONTEXT3D_STREAM{};
        c->streams[0].cpuAddress = draw->UserVertices;
        c->streams[0].stride = c->currentHwDecl->TotalBytes;
        c->streams[0].sourcePool = CONTEXT3D_POOL_USER_MEMORY;
    }
    EmitInlineIndexedVertices(context, draw_kind8_emit::kLineStrip, &indexed, n + 1);
    c->streams[0] = kept;
    FreeTagged(block);
    return HAL_OK;
}
