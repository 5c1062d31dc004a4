// The draw emitters: the vertices copied inline into the command buffer (non-indexed and indexed), and the
// draws the GPU fetches from its own buffers (sequential, inline indices, index buffer). Every read of a
// mapped buffer is checked against the buffer's size, and application memory is read only through the
// guarded read: a range outside a buffer or a fault ends the draw with 0, the open batch discarded and the
// committed ones kept. Every buffer an emitter maps is unmapped on every way out.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "UserModeDX/draw/draw_access.h"
#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_path_services.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/win32/win32.h"
#include "shared/command_words.h"

namespace {

constexpr uint32_t kEmitPointList = 1, kEmitLineList = 2, kEmitLineStrip = 3, kEmitTriangleList = 4,
                   kEmitTriangleStrip = 5, kEmitTriangleFan = 6;
constexpr uint32_t kSequentialLimit = DRAW_SEQUENTIAL_LIMIT; // from here a non-indexed draw goes as 32-bit indices
constexpr uint32_t kIndexBufferBatch = 0x3FFFC;              // batches of an index-buffer draw above the count field
constexpr uint32_t kPoolAperture = 0x4;                      // the pool bit of a buffer in the aperture segment
constexpr uint32_t kVertexBytesMax = 1024;                   // room to assemble one vertex from its streams
// Split strips: from this many vertices (or indices) on, in parts of (count / this) x 2 + 2.
constexpr uint32_t kStripSplitVertices = 8, kStripSplitIndices = 6;

// The texture-coordinate sets the device handles (the first word of its capabilities).
uint32_t FvfSetLimit(const HAL_CONTEXT* context) {
    return context->Current3D != nullptr ? context->Current3D->caps0 : 0;
}

// ---- the streams of a draw

struct VERTEX_READER {
    std::array<draw_access::STREAM, HW_DECL_MAX_STREAMS> Streams{};
    uint32_t Count = 0;
    uint32_t Dwords = 0; // per vertex in the packet
    bool Whole = false;  // one stream holds whole vertices: a vertex is Dwords dwords at First + v x Stride

    // Writes vertex v (relative to the draw's first vertex) at out.
    bool Vertex(int64_t v, uint32_t* out) const {
        if (Whole)
            return draw_access::Read(Streams[0].Source, Streams[0].First + v * Streams[0].Stride, out,
                                     uint64_t{Dwords} * 4);
        std::array<uint8_t, kVertexBytesMax> assembled{};
        uint32_t at = 0;
        for (uint32_t i = 0; i < Count; ++i) {
            const draw_access::STREAM& s = Streams[i];
            if (!draw_access::Read(s.Source, s.First + v * s.Stride, assembled.data() + at, s.Bytes))
                return false;
            at += s.Bytes & ~3u;
        }
        std::memcpy(out, assembled.data(), Dwords * 4);
        return true;
    }
    // Writes n consecutive vertices from v.
    bool Range(int64_t v, uint32_t n, uint32_t* out) const {
        if (Whole && Streams[0].Stride == Dwords * 4)
            return draw_access::Read(Streams[0].Source, Streams[0].First + v * Streams[0].Stride, out,
                                     uint64_t{n} * Dwords * 4);
        for (uint32_t i = 0; i < n; ++i)
            if (!Vertex(v + i, out + uint64_t{i} * Dwords))
                return false;
        return true;
    }
};

// The stream element bases of a draw: for each stream the declaration uses, its stride, its source (the mapped
// vertex buffer with its size, or the binding's application memory behind the guard) and the byte offset of the
// draw's vertex 0 (byte offset plus the start in bytes or times the stride).
bool SetupStreamElementBases(HAL_CONTEXT* context, const HW_VERTEX_DECL* decl, draw_access::MAPPINGS& mappings,
                             bool byteStart, int64_t start, VERTEX_READER* reader) {
    CONTEXT_3D* c = context->Current3D;
    const uint32_t streams = std::min<uint32_t>(decl->StreamCount, HW_DECL_MAX_STREAMS);
    uint32_t assembled = 0;
    for (uint32_t i = 0; i < streams; ++i) {
        const uint32_t number = decl->Streams[i].Stream;
        if (number >= CONTEXT3D_STREAMS)
            return false;
        const CONTEXT3D_STREAM& binding = c->streams[number];
        draw_access::STREAM& s = reader->Streams[i];
        if (binding.buffer != nullptr) {
            if (!mappings.Map(binding.buffer, &s.Source))
                return false;
        } else {
            if (binding.cpuAddress == nullptr)
                return false;
            s.Source = draw_access::SOURCE{static_cast<const uint8_t*>(binding.cpuAddress), 0, true};
        }
        s.Stride = binding.stride;
        s.Bytes = decl->Streams[i].Bytes;
        s.First = int64_t{binding.offset} + (byteStart ? start : start * int64_t{binding.stride});
        assembled += s.Bytes & ~3u;
        if (assembled + 4 > kVertexBytesMax || s.Bytes > kVertexBytesMax - assembled)
            return false;
    }
    reader->Count = streams;
    reader->Whole = streams == 1 && reader->Streams[0].Stride == decl->TotalBytes;
    return true;
}

// ---- the strip split of the hardware-buffer draws

// The current vertex program asks for its triangle strips to be drawn in overlapping parts.
bool SplitsStrips(CONTEXT_3D* c, uint32_t type) {
    if (type != kEmitTriangleStrip)
        return false;
    const VS_OBJECT_ENTRY* shader = FindVertexShaderEntry(c, c->currentVertexShader);
    return shader != nullptr && shader->Program != nullptr && (shader->Program->Flags & VS_PROGRAM_SPLIT_STRIPS) != 0;
}

// The parts of a split strip of count vertices (or indices) from `threshold` on: q + 2 each, q = (count /
// threshold) x 2, the last taking the rest; consecutive parts share two vertices, so every part begins at an
// even vertex and keeps the strip's winding. emit(first, n) draws one part; between parts next() moves the start
// and validates again. False when a part or a validation failed.
template <class EMIT, class NEXT> bool DrawStripParts(uint32_t count, uint32_t threshold, EMIT emit, NEXT next) {
    const uint32_t q = (count / threshold) * 2;
    uint32_t first = 0, remaining = count;
    for (;;) {
        const uint32_t part = std::min(q + 2, remaining);
        if (!emit(first, part))
            return false;
        remaining -= part;
        if (remaining == 0)
            return true;
        first += part - 2;
        remaining += 2;
        if (!next(part - 2))
            return false;
    }
}

// ---- batching: how many new vertices (or index positions) a batch takes and which it repeats

uint32_t Repeats(uint32_t type, uint32_t first) {
    if (first == 0)
        return 0;
    if (type == kEmitLineStrip)
        return 1;
    return type == kEmitTriangleStrip || type == kEmitTriangleFan ? 2 : 0;
}

// The position of repeated vertex r of a batch that starts at first.
uint32_t RepeatPosition(uint32_t type, uint32_t first, uint32_t r) {
    if (type == kEmitLineStrip)
        return first - 1;
    if (type == kEmitTriangleFan)
        return r == 0 ? 0 : first - 1;
    return first - 2 + r; // triangle strip
}

uint32_t MinimumOf(uint32_t type) {
    return type == kEmitPointList ? 1 : (type == kEmitLineList || type == kEmitLineStrip) ? 2 : 3;
}

// The new vertices of one inline batch: m = min(n, limit), rounded by the primitive.
uint32_t InlineBatch(uint32_t type, uint32_t n, uint32_t limit, bool stripRoundsWhen) {
    uint32_t m = std::min(n, limit);
    if (type == kEmitLineList)
        m &= ~1u;
    else if (type == kEmitTriangleList)
        m -= m % 3;
    else if (type == kEmitTriangleStrip && stripRoundsWhen)
        m &= ~1u;
    return m;
}

// The batch limit of an inline draw: new vertices per packet, at most a quarter of the buffer above the
// dwords kept for state; 0 when the buffer has no room for that.
uint32_t InlineLimit(const HAL_CONTEXT* context, uint32_t dwords, uint32_t reserve) {
    const uint32_t bufferDwords = context->CommandBufferSize / 4;
    if (dwords == 0 || bufferDwords <= reserve)
        return 0;
    return std::min(((bufferDwords - reserve) / dwords) / 4, DRAW_INLINE_BATCH_MAX);
}

// Writes the batches of an inline draw. vertexAt resolves a position to a vertex (and writes it); rangeAt
// writes n consecutive positions. lowerLimit: later batches of strips, fans and line strips take fewer new
// vertices (the non-indexed emitter); otherwise a strip batch rounds when it takes the whole limit.
// after(first, packet vertices, where they were written) runs over each batch once it is copied.
template <class ONE, class RANGE, class AFTER>
uint32_t EmitInlineBatches(HAL_CONTEXT* context, uint32_t type, uint32_t dwords, uint32_t count, uint32_t limit,
                           bool lowerLimit, uint32_t extra, ONE vertexAt, RANGE rangeAt, AFTER after) {
    uint32_t first = 0, n = count;
    while (n != 0) {
        uint32_t batchLimit = limit;
        if (first != 0 && lowerLimit) {
            const uint32_t lower = type == kEmitLineStrip                                     ? 1
                                   : (type == kEmitTriangleStrip || type == kEmitTriangleFan) ? 2
                                                                                              : 0;
            if (batchLimit <= lower)
                return 0;
            batchLimit -= lower;
        }
        const uint32_t m = InlineBatch(type, n, batchLimit,
                                       lowerLimit ? std::min(n, batchLimit) < n : std::min(n, batchLimit) == limit);
        if (m == 0) {
            if (n >= MinimumOf(type) && batchLimit < n)
                return 0; // the buffer cannot hold one primitive
            break;        // the rest forms no primitive
        }
        const uint32_t repeats = Repeats(type, first);
        const uint32_t packet = m + repeats;
        uint32_t* at = draw_access::Reserve(context, uint64_t{packet} * dwords + 1 + extra, DRAW_CLASS_DRAW);
        if (at == nullptr)
            return 0;
        at[0] = DrawVertexHeader(type, dwords, packet);
        uint32_t* out = at + 1;
        bool ok = true;
        for (uint32_t r = 0; ok && r < repeats; ++r, out += dwords)
            ok = vertexAt(RepeatPosition(type, first, r), out);
        if (ok)
            ok = rangeAt(first, m, out);
        if (!ok) {
            draw_access::Commit(context, 0); // the open batch is discarded
            return 0;
        }
        after(first, packet, at + 1);
        draw_access::Commit(context, packet * dwords + 1);
        first += m;
        n -= m;
    }
    return 1;
}

// ---- one application's quads whose RHW it leaves at 0

constexpr uint32_t kAppZeroRhw = 74;
constexpr uint32_t kZeroRhwFvf = 0x144; // XYZRHW, DIFFUSE, one texture-coordinate set
constexpr uint32_t kZeroRhwVertices = 4;
constexpr uint32_t kRhwDword = 3;
constexpr uint32_t kOneBits = 0x3F800000; // 1.0f

bool NeedsRhwRepair(const HAL_CONTEXT* context, const HW_VERTEX_DECL* decl, uint32_t count) {
    const CONTEXT_3D* c = context->Current3D;
    return (context->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) != 0 &&
           context->ApplicationId == kAppZeroRhw && decl->StreamCount == 1 && decl->FvfCode == kZeroRhwFvf &&
           decl->ExtraInputs == 0 && count == kZeroRhwVertices && c->stages[0].texture == nullptr;
}

// The leading vertices whose RHW is 0 get 1.0, in the packet's copy (the application's memory is never
// written); the first vertex with another RHW ends the visit.
void RepairRhw(uint32_t* vertices, uint32_t dwords, uint32_t packet) {
    if (dwords <= kRhwDword)
        return;
    for (uint32_t v = 0; v < std::min(packet, kZeroRhwVertices); ++v) {
        uint32_t& rhw = vertices[uint64_t{v} * dwords + kRhwDword];
        if (rhw != 0)
            break;
        rhw = kOneBits;
    }
}

uint32_t VertexDwords(const HW_VERTEX_DECL* decl) {
    return decl->TotalBytes / 4;
}

// Rounds a batch of indices by the primitive (lines to even, triangles to a multiple of 3).
uint32_t RoundByPrimitive(uint32_t type, uint32_t n) {
    if (type == kEmitLineList || type == kEmitLineStrip)
        return n & ~1u;
    if (type == kEmitTriangleList || type == kEmitTriangleStrip || type == kEmitTriangleFan)
        return n - n % 3;
    return n;
}

// Writes batches of inline index packets whose indices come from indexAt(position); at most limit new
// indices per batch, rounded by the primitive; later batches repeat the indices the primitive needs.
// kickLast: the command buffer is submitted before the last, shorter batch.
template <class INDEX>
uint32_t EmitIndexBatches(HAL_CONTEXT* context, uint32_t type, uint32_t size, uint32_t count, uint32_t limit,
                          bool kickLast, INDEX indexAt) {
    uint32_t batchLimit = RoundByPrimitive(type, std::min(limit, DRAW_MAX_COUNT - 2));
    if (count <= std::min(limit, DRAW_MAX_COUNT))
        batchLimit = count; // one packet of everything
    if (batchLimit == 0)
        return 0;
    uint32_t first = 0, n = count;
    while (n != 0) {
        uint32_t batch = batchLimit;
        if (n <= batchLimit) {
            if (kickLast && n < batchLimit)
                CmdBufKickoff(context);
            batch = n;
        }
        const uint32_t repeats = Repeats(type, first);
        const uint32_t total = repeats + batch;
        const uint64_t dwords = size == 4 ? uint64_t{total} + 1 : (uint64_t{total} + 1) / 2 + 1;
        uint32_t* at = draw_access::Reserve(context, dwords, DRAW_CLASS_DRAW);
        if (at == nullptr)
            return 0;
        at[0] = DrawIndexHeader(type, size, total);
        at[dwords - 1] = 0; // the undefined upper half of an odd 16-bit count
        auto* bytes = reinterpret_cast<uint8_t*>(at + 1);
        bool ok = true;
        for (uint32_t i = 0; ok && i < total; ++i) {
            uint32_t value = 0;
            const uint32_t position = i < repeats ? RepeatPosition(type, first, i) : first + (i - repeats);
            ok = indexAt(position, &value);
            if (size == 4)
                std::memcpy(bytes + uint64_t{i} * 4, &value, 4);
            else {
                const auto half = static_cast<uint16_t>(value);
                std::memcpy(bytes + uint64_t{i} * 2, &half, 2);
            }
        }
        if (!ok) {
            draw_access::Commit(context, 0);
            return 0;
        }
        draw_access::Commit(context, static_cast<uint32_t>(dwords));
        first += batch;
        n -= batch;
    }
    return 1;
}

} // namespace

// ---- inline vertices

uint32_t EmitInlineVertices(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return 0;
    CONTEXT_3D* c = context->Current3D;
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    if (decl == nullptr)
        return 0;
    const uint32_t dwords = VertexDwords(decl);
    if (dwords > DRAW_MAX_VERTEX_DWORDS)
        return 0;
    draw_access::MAPPINGS mappings(context);
    VERTEX_READER reader;
    reader.Dwords = dwords;
    if (draw->UseUserVertices != 0) {
        if (draw->UserVertices == nullptr)
            return 0;
        draw_access::STREAM& s = reader.Streams[0];
        s.Source = draw_access::SOURCE{static_cast<const uint8_t*>(draw->UserVertices), 0, true};
        s.Stride = decl->TotalBytes;
        s.Bytes = decl->TotalBytes;
        s.First = int64_t{draw->StartVertex} * decl->TotalBytes;
        reader.Count = 1;
        reader.Whole = true;
    } else {
        if (!SetupStreamElementBases(context, decl, mappings, draw->StartIsByteOffset != 0, draw->StartVertex, &reader))
            return 0;
        // The whole range of every mapped stream must lie inside its buffer.
        for (uint32_t i = 0; i < reader.Count; ++i) {
            const draw_access::STREAM& s = reader.Streams[i];
            if (s.Source.Guarded || count == 0)
                continue;
            const int64_t last = s.First + int64_t{count - 1} * s.Stride;
            const uint64_t wanted = reader.Whole ? uint64_t{dwords} * 4 : s.Bytes;
            if (s.First < 0 || static_cast<uint64_t>(last) + wanted > s.Source.Size)
                return 0;
        }
    }
    if (!draw_access::Validate(context, draw->DrawFlags))
        return 0;
    if (draw_access::HandsToOneByOne(c, type))
        return EmitTrianglesOneByOne(context, type, draw, count);
    if (count == 0)
        return 1;
    const bool large = DrawBatchReserve(context->ApplicationId, decl->FvfCode) != 0;
    const uint32_t limit = InlineLimit(context, dwords, large ? DRAW_STATE_RESERVE_LARGE : DRAW_STATE_RESERVE);
    if (limit == 0)
        return 0;
    // The first batch of one known application's four-vertex quads gets the RHW it left at 0; a few
    // applications' wrapped texture coordinates are rebased when their batches are copied as one block.
    const bool repairRhw = draw->UseUserVertices == 0 && NeedsRhwRepair(context, decl, count);
    const bool rebase = large && reader.Whole;
    const auto after = [&](uint32_t first, uint32_t packet, uint32_t* out) {
        if (first == 0 && repairRhw)
            RepairRhw(out, dwords, packet);
        if (rebase && first == 0)
            ConvertInlineVertices(context, out, out, dwords * 4, decl, packet, nullptr, type);
        else if (rebase && type == kEmitTriangleStrip)
            ConvertInlineVertices(context, out, out, dwords * 4, decl, packet, nullptr, kEmitTriangleStrip);
    };
    return EmitInlineBatches(
        context, type, dwords, count, limit, true, large ? DRAW_BATCH_EXTRA : 0,
        [&](uint32_t position, uint32_t* out) { return reader.Vertex(position, out); },
        [&](uint32_t first, uint32_t n, uint32_t* out) { return reader.Range(first, n, out); }, after);
}

uint32_t EmitInlineIndexedVertices(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return 0;
    CONTEXT_3D* c = context->Current3D;
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    if (decl == nullptr)
        return 0;
    const uint32_t dwords = VertexDwords(decl);
    if (dwords > DRAW_MAX_VERTEX_DWORDS)
        return 0;
    draw_access::MAPPINGS mappings(context);
    VERTEX_READER reader;
    reader.Dwords = dwords;
    if (!SetupStreamElementBases(context, decl, mappings, draw->OffsetsInBytes != 0, draw->BaseVertex, &reader))
        return 0;
    // One stream: each vertex is the packet's dwords read at base + index x stride.
    if (reader.Count == 1)
        reader.Whole = true;
    draw_access::INDEX_SOURCE indices;
    if (!draw_access::SetupIndices(context, draw, mappings, &indices))
        return 0;
    if (!draw_access::Validate(context, draw->DrawFlags))
        return 0;
    if (draw_access::HandsToOneByOne(c, type))
        return EmitIndexedTrianglesOneByOne(context, type, draw, count);
    if (count == 0)
        return 1;
    const uint32_t limit = InlineLimit(context, dwords, DRAW_STATE_RESERVE);
    if (limit == 0)
        return 0;
    auto vertexAt = [&](uint32_t position, uint32_t* out) {
        uint32_t index = 0;
        return indices.At(position, &index) && reader.Vertex(index, out);
    };
    return EmitInlineBatches(
        context, type, dwords, count, limit, false, 0, vertexAt,
        [&](uint32_t first, uint32_t n, uint32_t* out) {
            for (uint32_t i = 0; i < n; ++i)
                if (!vertexAt(first + i, out + uint64_t{i} * dwords))
                    return false;
            return true;
        },
        [](uint32_t, uint32_t, uint32_t*) {});
}

// ---- vertices fetched by the GPU

uint32_t EmitHwVertexBufferDraw(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return 0;
    draw_access::StoreStart(context->Current3D, draw->StartIsByteOffset, draw->StartVertex);
    if (EngineCalls().ValidateDrawState(context) != 0)
        return 0;
    if (draw_access::HandsToOneByOne(context->Current3D, type))
        return EmitTrianglesOneByOne(context, type, draw, count);
    if (count == 0)
        return 1;
    if (count < kSequentialLimit) {
        const auto emit = [&](uint32_t, uint32_t n) {
            uint32_t* at = draw_access::Reserve(context, 1, DRAW_CLASS_DRAW);
            if (at == nullptr)
                return false;
            at[0] = DrawSequentialHeader(type, n);
            draw_access::Commit(context, 1);
            return true;
        };
        if (count < kStripSplitVertices || !SplitsStrips(context->Current3D, type))
            return emit(0, count) ? 1 : 0;
        // Each part starts where the last one's last two vertices lie: the start moves by the vertices drawn
        // less two, as a vertex number or, for a start given in bytes, by as many of stream 0's strides.
        CONTEXT_3D* c = context->Current3D;
        const auto next = [&](uint32_t advance) {
            if (c->startIsByteOffset != 0)
                draw_access::StoreStart(c, 1, c->startByteOffset + advance * c->streams[0].stride);
            else
                draw_access::StoreStart(c, 0, c->startVertexNumber + advance); // marks the start
            return EngineCalls().ValidateDrawState(context) == 0;
        };
        return DrawStripParts(count, kStripSplitVertices, emit, next) ? 1 : 0;
    }
    // Many vertices: their positions as 32-bit inline indices.
    const uint32_t bufferDwords = context->CommandBufferSize / 4;
    const auto positionAt = [](uint32_t position, uint32_t* value) {
        *value = position;
        return true;
    };
    if (bufferDwords > 4096 && count <= bufferDwords - 4096 && count <= DRAW_MAX_COUNT)
        return EmitIndexBatches(context, type, 4, count, count, false, positionAt);
    if (bufferDwords <= 4100)
        return 0;
    return EmitIndexBatches(context, type, 4, count, bufferDwords - 4100, false, positionAt);
}

uint32_t EmitHwIndexedDraw(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return 0;
    CONTEXT_3D* c = context->Current3D;
    draw_access::MAPPINGS mappings(context);
    draw_access::INDEX_SOURCE indices;
    if (!draw_access::SetupIndices(context, draw, mappings, &indices))
        return 0;
    draw_access::StoreStart(c, draw->OffsetsInBytes, static_cast<uint32_t>(draw->BaseVertex));
    // One application leaves draws whose last three indices are 0: they are dropped.
    if ((context->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) != 0 &&
        context->ApplicationId == draw_access::kAppZeroTail && count >= 3) {
        uint32_t tail = 0, value = 0;
        bool read = true;
        for (uint32_t i = count - 3; read && i < count; ++i) {
            read = indices.At(i, &value);
            tail |= value;
        }
        if (read && tail == 0)
            return 1;
    }
    if (EngineCalls().ValidateDrawState(context) != 0)
        return 0;
    if (draw_access::HandsToOneByOne(c, type))
        return EmitIndexedTrianglesOneByOne(context, type, draw, count);
    if (count == 0)
        return 1;
    const uint32_t size = indices.Size;
    const uint64_t bufferBytes = context->CommandBufferSize & ~3u;
    const auto indexAt = [&](uint32_t position, uint32_t* value) { return indices.At(position, value); };
    const bool prefix =
        size == 2 && type == kEmitTriangleList && (reinterpret_cast<uintptr_t>(indices.Address()) & 3) == 2;
    const uint64_t packetCount = uint64_t{count} + (prefix ? 3 : 0);
    const bool large = bufferBytes < DRAW_INDEX_RESERVE_BYTES ||
                       uint64_t{count} * size > bufferBytes - DRAW_INDEX_RESERVE_BYTES || packetCount > DRAW_MAX_COUNT;
    if (!large && count >= kStripSplitIndices && SplitsStrips(c, type)) {
        // Overlapping parts of the strip's indices, each its own packet after a fresh validation.
        const auto emit = [&](uint32_t first, uint32_t n) {
            const uint64_t dwords = size == 4 ? uint64_t{n} + 1 : (uint64_t{n} + 1) / 2 + 1;
            uint32_t* at = draw_access::Reserve(context, dwords, DRAW_CLASS_DRAW);
            if (at == nullptr)
                return false;
            at[0] = DrawIndexHeader(type, size, n);
            at[dwords - 1] = 0;
            if (!draw_access::Read(indices.Source, indices.First + int64_t{first} * size, at + 1, uint64_t{n} * size)) {
                draw_access::Commit(context, 0);
                return false;
            }
            draw_access::Commit(context, static_cast<uint32_t>(dwords));
            return true;
        };
        const auto next = [&](uint32_t) { return EngineCalls().ValidateDrawState(context) == 0; };
        return DrawStripParts(count, kStripSplitIndices, emit, next) ? 1 : 0;
    }
    if (!large) {
        const uint32_t total = static_cast<uint32_t>(packetCount);
        const uint64_t dwords = size == 4 ? uint64_t{total} + 1 : (uint64_t{total} + 1) / 2 + 1;
        uint32_t* at = draw_access::Reserve(context, dwords, DRAW_CLASS_DRAW);
        if (at == nullptr)
            return 0;
        at[0] = DrawIndexHeader(type, size, total);
        at[dwords - 1] = 0;
        uint32_t from = 0;
        auto* out = reinterpret_cast<uint8_t*>(at + 1);
        if (prefix) {
            // A degenerate triangle of the first index makes the rest of the list start on a whole word.
            uint32_t index0 = 0;
            if (!indices.At(0, &index0)) {
                draw_access::Commit(context, 0);
                return 0;
            }
            at[1] = at[2] = (index0 & 0xFFFF) * 0x10001u;
            out += 8;
            from = 1;
        }
        if (!draw_access::Read(indices.Source, indices.First + int64_t{from} * size, out,
                               uint64_t{count - from} * size)) {
            draw_access::Commit(context, 0);
            return 0;
        }
        draw_access::Commit(context, static_cast<uint32_t>(dwords));
        return 1;
    }
    if (bufferBytes <= DRAW_INDEX_RESERVE_BYTES + 4 * size)
        return 0;
    const uint32_t limit = static_cast<uint32_t>((bufferBytes - DRAW_INDEX_RESERVE_BYTES) / size - 4);
    return EmitIndexBatches(context, type, size, count, limit, true, indexAt);
}

namespace {
// The batches of an index-buffer draw of `count` indices from byte `offset` of `buffer`.
uint32_t WriteIndexBufferBatches(HAL_CONTEXT* context, HAL_SURFACE* buffer, uint32_t type, uint32_t size,
                                 uint64_t offset, uint32_t count) {
    const uint32_t aperture = (GetSurfacePool(buffer) & kPoolAperture) != 0 ? 1 : 0;
    uint32_t address =
        ((GetSurfaceAttribute(buffer, SURFACE_ATTR_ADDRESS) + static_cast<uint32_t>(offset)) & ~1u) | aperture;
    const uint32_t allocationOffset = HalSurfaceAllocationOffset(buffer);
    uint32_t n = count;
    while (n != 0) {
        const uint32_t batch = count <= DRAW_MAX_COUNT ? n : std::min(n, kIndexBufferBatch);
        uint32_t* nops = draw_access::Reserve(context, 2, DRAW_CLASS_SMALL);
        if (nops == nullptr)
            return 0;
        nops[0] = nops[1] = CMD_NOP_WORD;
        draw_access::Commit(context, 2);
        uint32_t* at = draw_access::Reserve(context, 2, DRAW_CLASS_INDEX_BUFFER);
        if (at == nullptr)
            return 0;
        at[0] = DrawIndexBufferHeader(type, size, batch);
        at[1] = address;
        CMDBUF_ALLOCATION_REQUEST reference{};
        reference.IsHandle = 0;
        reference.Surface = buffer;
        reference.AllocationOffset = allocationOffset + static_cast<uint32_t>(offset);
        reference.DriverId = PATCH_SPLIT;
        reference.Packet = at;
        reference.PatchWord = at + 1;
        if (CmdBufAddAllocation(context, &reference) == CMDBUF_NO_INDEX) {
            draw_access::Commit(context, 0);
            return 0;
        }
        draw_access::Commit(context, 2);
        offset += uint64_t{batch} * size;
        address = ((address & ~1u) + batch * size) | aperture;
        n -= batch;
    }
    return 1;
}

// The byte offset of the draw's first index in the bound index buffer, when its `count` indices lie inside it.
bool IndexBufferRange(HAL_SURFACE* buffer, uint32_t size, uint32_t offsetsInBytes, uint32_t startIndex, uint32_t count,
                      uint64_t* offset) {
    *offset = offsetsInBytes != 0 ? uint64_t{startIndex} : uint64_t{startIndex} * size;
    return *offset + uint64_t{count} * size <= GetSurfaceAttribute(buffer, DRAW_ATTR_SIZE);
}
} // namespace

uint32_t EmitHwIndexBufferDraw(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr || count == 0)
        return 0;
    CONTEXT_3D* c = context->Current3D;
    HAL_SURFACE* buffer = c->indices.buffer;
    const uint32_t size = c->indices.indexSize;
    if (buffer == nullptr || (size != 2 && size != 4))
        return 0;
    draw_access::StoreStart(c, draw->OffsetsInBytes, static_cast<uint32_t>(draw->BaseVertex));
    // The indices must lie inside the buffer.
    uint64_t offset = 0;
    if (!IndexBufferRange(buffer, size, draw->OffsetsInBytes, draw->StartIndex, count, &offset))
        return 0;
    if (EngineCalls().ValidateDrawState(context) != 0)
        return 0;
    if (draw_access::HandsToOneByOne(c, type))
        return EmitIndexedTrianglesOneByOne(context, type, draw, count);
    return WriteIndexBufferBatches(context, buffer, type, size, offset, count);
}

bool IndexBufferDrawGroup(HAL_CONTEXT* context, uint32_t primitiveType, uint32_t startIndex, uint32_t count,
                          INDEX_BUFFER_DRAW_GROUP* group) {
    CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    HAL_SURFACE* buffer = c != nullptr ? c->indices.buffer : nullptr;
    const uint32_t size = c != nullptr ? c->indices.indexSize : 0;
    uint64_t offset = 0;
    if (group == nullptr || buffer == nullptr || (size != 2 && size != 4) || count == 0 || count > DRAW_MAX_COUNT ||
        !IndexBufferRange(buffer, size, 0, startIndex, count, &offset))
        return false;
    const uint32_t aperture = (GetSurfacePool(buffer) & kPoolAperture) != 0 ? 1 : 0;
    group->Words[0] = group->Words[1] = CMD_NOP_WORD;
    group->Words[2] = DrawIndexBufferHeader(primitiveType, size, count);
    group->Words[3] =
        ((GetSurfaceAttribute(buffer, SURFACE_ATTR_ADDRESS) + static_cast<uint32_t>(offset)) & ~1u) | aperture;
    group->Reference = CMDBUF_APPEND_REFERENCE{
        buffer, 0, HalSurfaceAllocationOffset(buffer) + static_cast<uint32_t>(offset), PATCH_SPLIT, 3};
    return true;
}

namespace {
constexpr CMDBUF_APPEND_PART kIndexBufferDrawParts[INDEX_BUFFER_DRAW_GROUP::PartCount] = {
    {DRAW_CLASS_SMALL, 2, 2}, {DRAW_CLASS_INDEX_BUFFER, 2, 2}};
} // namespace
const CMDBUF_APPEND_PART INDEX_BUFFER_DRAW_GROUP::Parts[INDEX_BUFFER_DRAW_GROUP::PartCount] = {
    kIndexBufferDrawParts[0], kIndexBufferDrawParts[1]};
constexpr CMDBUF_GROUP_SHAPE INDEX_BUFFER_DRAW_GROUP::Shape =
    CmdBufGroupShape(kIndexBufferDrawParts, INDEX_BUFFER_DRAW_GROUP::PartCount);
static_assert(INDEX_BUFFER_DRAW_GROUP::Shape.Valid &&
              INDEX_BUFFER_DRAW_GROUP::Shape.Words == INDEX_BUFFER_DRAW_GROUP::WordCount);

bool IndexBufferLaneTemplate(HAL_CONTEXT* context, INDEX_BUFFER_LANE* lane) {
    CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    HAL_SURFACE* buffer = c != nullptr ? c->indices.buffer : nullptr;
    const uint32_t size = c != nullptr ? c->indices.indexSize : 0;
    if (lane == nullptr || buffer == nullptr || (size != 2 && size != 4))
        return false;
    // As IndexBufferDrawGroup writes them for index 0.
    const uint32_t aperture = (GetSurfacePool(buffer) & kPoolAperture) != 0 ? 1 : 0;
    lane->Buffer = buffer;
    lane->AddressWord = (GetSurfaceAttribute(buffer, SURFACE_ATTR_ADDRESS) & ~1u) | aperture;
    lane->AllocationOffset = HalSurfaceAllocationOffset(buffer);
    lane->IndexSize = size;
    lane->Bytes = GetSurfaceAttribute(buffer, DRAW_ATTR_SIZE);
    return true;
}

uint32_t WriteIndexBufferDraw(HAL_CONTEXT* context, uint32_t primitiveType, uint32_t startIndex, uint32_t count) {
    // One batch: its two parts and the address's patch entry go out in one step where nothing stands against
    // them, as their reservations, commits and reference would write them.
    INDEX_BUFFER_DRAW_GROUP group;
    if (IndexBufferDrawGroup(context, primitiveType, startIndex, count, &group) &&
        CmdBufAppendShapedGroup(context, INDEX_BUFFER_DRAW_GROUP::Shape, group.Words, &group.Reference, 1))
        return 1;
    CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    HAL_SURFACE* buffer = c != nullptr ? c->indices.buffer : nullptr;
    const uint32_t size = c != nullptr ? c->indices.indexSize : 0;
    uint64_t offset = 0;
    if (buffer == nullptr || (size != 2 && size != 4) || count == 0 ||
        !IndexBufferRange(buffer, size, 0, startIndex, count, &offset))
        return 0;
    return WriteIndexBufferBatches(context, buffer, primitiveType, size, offset, count);
}

// ---- texture-coordinate offsets of an FVF vertex

void ComputeFvfTexCoordOffsets(HAL_CONTEXT* context, uint32_t fvfCode, uint32_t* offsets) {
    if (offsets == nullptr)
        return;
    constexpr uint32_t kPositionMask = 0x400E, kXyzRhw = 0x4, kXyzw = 0x4002;
    constexpr uint32_t kNormal = 0x10, kPointSize = 0x20, kDiffuse = 0x40, kSpecular = 0x80, kFog = 0x2000;
    const uint32_t position = fvfCode & kPositionMask;
    uint32_t at = 3;
    if (position == kXyzRhw || position == kXyzw)
        at = 4;
    else if (position > kXyzRhw)
        at = (position - kXyzRhw) / 2 + 3; // XYZB1 to XYZB5
    at += (fvfCode & kNormal) != 0 ? 3 : 0;
    for (const uint32_t bit : {kPointSize, kDiffuse, kSpecular, kFog})
        at += (fvfCode & bit) != 0 ? 1 : 0;
    const uint32_t limit = std::min(FvfSetLimit(context), DRAW_TEXCOORD_SETS);
    const uint32_t sets = (fvfCode >> 8) & 0xF;
    uint32_t i = 0;
    for (; i < sets && i < limit; ++i) {
        offsets[i] = at;
        static constexpr uint32_t kSizeByFormat[4] = {2, 3, 4, 1};
        at += kSizeByFormat[(fvfCode >> (16 + 2 * i)) & 3];
    }
    if (i < limit)
        offsets[i] = 0;
}

// ---- one triangle per packet, with the texture wrap done on the CPU

namespace {

struct ONE_BY_ONE_FRAME {
    HAL_CONTEXT* Context;
    CONTEXT_3D* C;
    uint32_t Sets = 0; // wrap states saved
    std::array<uint32_t, DRAW_TEXCOORD_SETS> Saved{};
    std::array<uint32_t, DRAW_TEXCOORD_SETS + 1> Offsets{};

    // Switches the hardware's wrapping off for the draw: the sets' wrap states are kept and set to 0.
    explicit ONE_BY_ONE_FRAME(HAL_CONTEXT* context) : Context(context), C(context->Current3D) {
        Sets = std::min(FvfSetLimit(context), DRAW_TEXCOORD_SETS);
        for (uint32_t i = 0; i < Sets; ++i) {
            uint32_t& wrap = C->renderStates[D3DRS_WRAP0 + i];
            Saved[i] = wrap;
            wrap = 0;
            MarkStateDirty(C, MakeRenderStateId(RSID_WRAP, i));
        }
    }
    // Puts the wrap states back, marked, on every way out.
    ~ONE_BY_ONE_FRAME() {
        for (uint32_t i = 0; i < Sets; ++i) {
            C->renderStates[D3DRS_WRAP0 + i] = Saved[i];
            MarkStateDirty(C, MakeRenderStateId(RSID_WRAP, i));
        }
    }
    ONE_BY_ONE_FRAME(const ONE_BY_ONE_FRAME&) = delete;
    ONE_BY_ONE_FRAME& operator=(const ONE_BY_ONE_FRAME&) = delete;
};

// Wraps one coordinate of a triangle: each pair half a unit or more apart moves its larger value down by 1,
// each comparison made with the values before this step.
void WrapCoordinate(std::array<uint32_t*, 3>& vertices, uint32_t dword) {
    float before[3];
    for (uint32_t k = 0; k < 3; ++k)
        std::memcpy(&before[k], vertices[k] + dword, 4);
    float after[3] = {before[0], before[1], before[2]};
    static constexpr uint32_t kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& pair : kPairs) {
        const float x = before[pair[0]], y = before[pair[1]];
        if (x - y >= 0.5f)
            after[pair[0]] = x - 1.0f;
        else if (x - y <= -0.5f)
            after[pair[1]] = y - 1.0f;
    }
    for (uint32_t k = 0; k < 3; ++k)
        std::memcpy(vertices[k] + dword, &after[k], 4);
}

void WrapTriangle(const ONE_BY_ONE_FRAME& frame, std::array<uint32_t*, 3>& vertices, uint32_t dwords) {
    for (uint32_t i = 0; i < frame.Sets; ++i) {
        const uint32_t at = frame.Offsets[i];
        if (at == 0)
            break;
        const uint32_t wrap = frame.Saved[i];
        if ((wrap & 1) != 0 && at < dwords)
            WrapCoordinate(vertices, at);
        if ((wrap & 2) != 0 && at + 1 < dwords)
            WrapCoordinate(vertices, at + 1);
    }
}

// The three positions of triangle t: a list steps by 3, a strip by 1 (every second one with its first two
// swapped, so all keep one winding), a fan keeps its first.
std::array<uint32_t, 3> TrianglePositions(uint32_t type, uint32_t t) {
    if (type == kEmitTriangleList)
        return {3 * t, 3 * t + 1, 3 * t + 2};
    if (type == kEmitTriangleFan)
        return {0, t + 1, t + 2};
    if ((t & 1) != 0)
        return {t + 1, t, t + 2};
    return {t, t + 1, t + 2};
}

bool EmitIsTriangleType(uint32_t type) {
    return type == kEmitTriangleList || type == kEmitTriangleStrip || type == kEmitTriangleFan;
}

// Writes the triangles one packet each; vertexAt reads the vertex at a position (VertexBytes rounded to
// dwords).
template <class VERTEX>
uint32_t EmitTriangles(HAL_CONTEXT* context, const ONE_BY_ONE_FRAME& frame, uint32_t type, uint32_t dwords,
                       uint32_t triangles, VERTEX vertexAt) {
    std::vector<uint32_t> scratch(3 * uint64_t{dwords});
    std::array<uint32_t*, 3> vertices{scratch.data(), scratch.data() + dwords, scratch.data() + 2 * dwords};
    for (uint32_t t = 0; t < triangles; ++t) {
        const std::array<uint32_t, 3> positions = TrianglePositions(type, t);
        for (uint32_t k = 0; k < 3; ++k)
            if (!vertexAt(positions[k], vertices[k]))
                return 0;
        WrapTriangle(frame, vertices, dwords);
        uint32_t* at = draw_access::Reserve(context, 3 * uint64_t{dwords} + 1, DRAW_CLASS_DRAW);
        if (at == nullptr)
            return 0;
        at[0] = DrawVertexHeader(kEmitTriangleList, dwords, 3);
        std::memcpy(at + 1, scratch.data(), scratch.size() * 4);
        draw_access::Commit(context, 3 * dwords + 1);
    }
    return 1;
}

// Step 1 of both emitters: the vertex fetch is laid out again for inline vertices.
void BeginOneByOne(HAL_CONTEXT* context) {
    ENGINE_DRAW_STATE* state = context->Current3D->engineDrawState;
    if (state != nullptr && (state->changeFlags & DRAW_CHANGE_STRIDE_CHECK_SKIP) == 0)
        state->changeFlags |= DRAW_CHANGE_STRIDE_CHECK_SKIP | DRAW_CHANGE_FETCH_REPROGRAM;
}

// After the validation (whose failure ends the draw: nothing is drawn with state that was never sent), the
// one-triangle-per-packet flag is consumed.
void EndValidation(CONTEXT_3D* c) {
    if (c->engineDrawState != nullptr)
        c->engineDrawState->DrawRestrictions &= ~DRAW_RESTRICT_ONE_BY_ONE;
}

} // namespace

uint32_t EmitTrianglesOneByOne(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return 0;
    CONTEXT_3D* c = context->Current3D;
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    if (decl == nullptr || !EmitIsTriangleType(type))
        return 0;
    const uint32_t dwords = decl->VertexBytes / 4;
    if (dwords == 0 || dwords > DRAW_MAX_VERTEX_DWORDS)
        return 0;
    BeginOneByOne(context);
    draw_access::MAPPINGS mappings(context);
    ONE_BY_ONE_FRAME frame(context);
    ComputeFvfTexCoordOffsets(context, decl->FvfCode, frame.Offsets.data());
    draw_access::STREAM stream;
    if (!draw_access::StreamZero(context, mappings, draw->UseUserVertices != 0, draw->UserVertices,
                                 draw->StartIsByteOffset != 0, draw->StartVertex, &stream))
        return 0;
    if (EngineCalls().ValidateDrawState(context) != 0)
        return 0;
    EndValidation(c);
    return EmitTriangles(context, frame, type, dwords, draw->PrimitiveCount, [&](uint32_t position, uint32_t* out) {
        return draw_access::Read(stream.Source, stream.First + int64_t{position} * stream.Stride, out,
                                 uint64_t{dwords} * 4);
    });
}

uint32_t EmitIndexedTrianglesOneByOne(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return 0;
    CONTEXT_3D* c = context->Current3D;
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    if (decl == nullptr || !EmitIsTriangleType(type))
        return 0;
    const uint32_t dwords = decl->VertexBytes / 4;
    if (dwords == 0 || dwords > DRAW_MAX_VERTEX_DWORDS)
        return 0;
    BeginOneByOne(context);
    draw_access::MAPPINGS mappings(context);
    ONE_BY_ONE_FRAME frame(context);
    ComputeFvfTexCoordOffsets(context, decl->FvfCode, frame.Offsets.data());
    draw_access::STREAM stream;
    if (!draw_access::StreamZero(context, mappings, false, nullptr, draw->OffsetsInBytes != 0, draw->BaseVertex,
                                 &stream))
        return 0;
    draw_access::INDEX_SOURCE indices;
    if (!draw_access::SetupIndices(context, draw, mappings, &indices))
        return 0;
    if (EngineCalls().ValidateDrawState(context) != 0)
        return 0;
    EndValidation(c);
    return EmitTriangles(context, frame, type, dwords, draw->PrimitiveCount, [&](uint32_t position, uint32_t* out) {
        uint32_t index = 0;
        return indices.At(position, &index) &&
               draw_access::Read(stream.Source, stream.First + int64_t{index} * stream.Stride, out,
                                 uint64_t{dwords} * 4);
    });
}

// ---- rebasing wrapped texture coordinates

namespace {

constexpr float kRebaseLimit = 256.0f, kRebaseSpan = 512.0f, kRebaseInverseSpan = -1.0f / 256.0f * 0.5f;
constexpr uint32_t kAddressWrap = 1;

// The rebased value: moved by base and divided by the scale the spread asks for (kept in float throughout:
// an infinite or NaN coordinate never reaches an integer conversion).
float Rebased(float value, float base, float spread) {
    const float scale = spread <= kRebaseSpan ? 1.0f : 1.0f + std::trunc(spread * -kRebaseInverseSpan);
    return (value - base) / scale;
}

float FloatAt(const uint8_t* vertex, uint32_t offset) {
    float f = 0;
    std::memcpy(&f, vertex + offset, 4);
    return f;
}

} // namespace

void ConvertInlineVertices(HAL_CONTEXT* context, uint32_t* destination, const void* source, uint32_t vertexBytes,
                           const HW_VERTEX_DECL* decl, uint32_t count, const uint16_t* indices, uint32_t type) {
    if (context == nullptr || context->Current3D == nullptr || destination == nullptr || source == nullptr ||
        decl == nullptr || count == 0)
        return;
    const CONTEXT_3D* c = context->Current3D;
    if (c->currentVertexShader > 0 ||
        (type != kEmitTriangleList && type != kEmitTriangleStrip && type != kEmitTriangleFan))
        return;
    // The coordinates checked: (byte offset) of U and V of every set whose stage wraps it.
    std::array<uint32_t, 2 * HW_DECL_TEXTURE_SETS> offsets{};
    uint32_t checked = 0;
    const uint32_t sets = std::min<uint32_t>((decl->FvfCode >> 8) & 0xF, HW_DECL_TEXTURE_SETS);
    for (uint32_t s = 0; s < sets; ++s) {
        const uint32_t u = decl->TexCoordOffset[s];
        if (c->stages[s].state[tstage::ADDRESSU] == kAddressWrap && u + 4 <= vertexBytes)
            offsets[checked++] = u;
        if (c->stages[s].state[tstage::ADDRESSV] == kAddressWrap && u + 8 <= vertexBytes)
            offsets[checked++] = u + 4;
    }
    if (checked == 0)
        return;
    const auto* in = static_cast<const uint8_t*>(source);
    auto* out = reinterpret_cast<uint8_t*>(destination);
    const auto sourceVertex = [&](uint32_t i) {
        return in + uint64_t{indices != nullptr ? indices[i] : i} * vertexBytes;
    };
    const auto write = [&](uint32_t i, uint32_t offset, float value) {
        std::memcpy(out + uint64_t{i} * vertexBytes + offset, &value, 4);
    };
    if (type == kEmitTriangleList) {
        // Each triangle alone.
        for (uint32_t t = 0; t < count / 3; ++t) {
            for (uint32_t k = 0; k < checked; ++k) {
                float values[3];
                for (uint32_t v = 0; v < 3; ++v)
                    values[v] = FloatAt(sourceVertex(3 * t + v), offsets[k]);
                const float low = std::min({values[0], values[1], values[2]});
                const float high = std::max({values[0], values[1], values[2]});
                if (!(high > kRebaseLimit || low < -kRebaseLimit))
                    continue;
                const float floorLow = std::floor(low);
                for (uint32_t v = 0; v < 3; ++v)
                    write(3 * t + v, offsets[k], Rebased(values[v], floorLow + kRebaseLimit, high - floorLow));
            }
        }
        return;
    }
    // Strips and fans: one base per coordinate over the whole batch.
    for (uint32_t k = 0; k < checked; ++k) {
        float low = FloatAt(sourceVertex(0), offsets[k]), high = low;
        for (uint32_t i = 1; i < count; ++i) {
            const float value = FloatAt(sourceVertex(i), offsets[k]);
            low = std::min(low, value);
            high = std::max(high, value);
        }
        low = std::floor(low);
        if (!(high > kRebaseLimit || low < -kRebaseLimit))
            continue;
        for (uint32_t i = 0; i < count; ++i)
            write(i, offsets[k], Rebased(FloatAt(sourceVertex(i), offsets[k]), low + kRebaseLimit, high - low));
    }
}

// ---- an aligned copy

void CopyAligned(uint32_t* destination, const uint32_t* source, uint32_t n) {
    if (destination == nullptr || source == nullptr)
        return;
    constexpr uint32_t kBlockDwords = 16; // 64 bytes
    // Single words until the destination is 8-byte aligned.
    while (n != 0 && (reinterpret_cast<uintptr_t>(destination) & 7) != 0) {
        *destination++ = *source++;
        --n;
    }
    // Blocks of 64 bytes, then 8-byte words, then the last single word.
    for (; n >= kBlockDwords; n -= kBlockDwords, destination += kBlockDwords, source += kBlockDwords)
        std::memcpy(destination, source, kBlockDwords * 4);
    for (; n >= 2; n -= 2, destination += 2, source += 2)
        std::memcpy(destination, source, 8);
    if (n != 0)
        *destination = *source;
}
