// Index writers of the kind-8 draw slots: polygons, quads and quad strips drawn as triangle lists of generated
// indices (16-bit ones two to a dword, the earlier index low, an odd last one padded with 0).
//
//   polygon of n vertices from S:  for t = 0 .. n-3: S+t+1, S+t+2, S (the first vertex closes every triangle)
//   quad q from S (vertex 4q):     S+4q, S+4q+1, S+4q+3, then S+4q+1, S+4q+2, S+4q+3
//   quad-strip quad q (vertex 2q): S+2q, S+2q+1, S+2q+3, then S+2q+2, S+2q, S+2q+3
//   indexed forms:                 the same patterns over the index positions from StartIndex
//
// All keep the winding of the primitive they split; a quad strip's odd last vertex is dropped. Nothing in this system
// creates a kind-8 context, so no slot reaches them yet.
#include <cstdint>

#include "UserModeDX/draw/draw_access.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "shared/command_words.h"

namespace {

constexpr uint32_t kRefused = 1;
// Generated indices are 16-bit vertex numbers.
constexpr uint32_t kLastSixteenBitVertex = 0xFFFF;
// Quads in one packet: six indices each within the packet's 18-bit count.
constexpr uint32_t kQuadsPerPacket = DRAW_MAX_COUNT / 6;

// Writes indices into a packet body, 16-bit ones two to a dword (the earlier one low, an odd last one with a
// filler of 0 above it), 32-bit ones one to a dword.
class LIST_WRITER {
public:
    LIST_WRITER(uint32_t* at, bool wide) : at_(at), wide_(wide) {}
    void Put(uint32_t value) {
        if (wide_) {
            at_[count_++] = value;
            return;
        }
        uint32_t& word = at_[count_ / 2];
        word = (count_ & 1) == 0 ? (value & 0xFFFF) : (word | (value & 0xFFFF) << 16);
        ++count_;
    }

private:
    uint32_t* at_;
    bool wide_;
    uint32_t count_ = 0;
};

uint32_t ListDwords(bool wide, uint32_t indices) {
    return wide ? indices : (indices + 1) / 2;
}

} // namespace

uint32_t EmitPolygonIndices(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return kRefused;
    EngineCalls().ValidateDrawState(context);
    // A polygon needs three vertices; its vertex numbers must fit the 16-bit list.
    const uint32_t first = draw->StartVertex;
    if (count < 3 || first > kLastSixteenBitVertex || count - 1 > kLastSixteenBitVertex - first)
        return kRefused;
    const uint32_t indices = 3 * (count - 2); // at most 196,602: one packet
    uint32_t* at = draw_access::Reserve(context, uint64_t{ListDwords(false, indices)} + 1, DRAW_CLASS_DRAW);
    if (at == nullptr)
        return kRefused;
    at[0] = DrawIndexHeader(type, 2, indices);
    LIST_WRITER list(at + 1, false);
    for (uint32_t t = 0; t + 2 < count; ++t) {
        list.Put(first + t + 1);
        list.Put(first + t + 2);
        list.Put(first);
    }
    draw_access::Commit(context, ListDwords(false, indices) + 1);
    return HAL_OK;
}

namespace draw_kind8_indices {
namespace {

// Writes one triangle-list packet of generated 16-bit vertex numbers: `quads` quads, corner k of quad q being
// first + q x step + corner[k].
uint32_t EmitGeneratedQuads(HAL_CONTEXT* context, uint32_t type, uint32_t first, uint32_t quads, uint32_t step,
                            const uint32_t (&corner)[6]) {
    const uint32_t indices = 6 * quads; // at most 6 x 16384: one packet
    uint32_t* at = draw_access::Reserve(context, uint64_t{ListDwords(false, indices)} + 1, DRAW_CLASS_DRAW);
    if (at == nullptr)
        return kRefused;
    at[0] = DrawIndexHeader(type, 2, indices);
    LIST_WRITER list(at + 1, false);
    for (uint32_t q = 0; q < quads; ++q)
        for (const uint32_t k : corner)
            list.Put(first + q * step + k);
    draw_access::Commit(context, ListDwords(false, indices) + 1);
    return HAL_OK;
}

constexpr uint32_t kQuadCorners[6] = {0, 1, 3, 1, 2, 3};
constexpr uint32_t kStripCorners[6] = {0, 1, 3, 2, 0, 3};

} // namespace
} // namespace draw_kind8_indices

uint32_t EmitQuadIndices(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return kRefused;
    EngineCalls().ValidateDrawState(context);
    const uint32_t first = draw->StartVertex;
    const uint32_t quads = count / 4;
    if (quads == 0)
        return HAL_OK;
    if (first > kLastSixteenBitVertex || 4 * uint64_t{quads} - 1 > kLastSixteenBitVertex - first)
        return kRefused;
    return draw_kind8_indices::EmitGeneratedQuads(context, type, first, quads, 4, draw_kind8_indices::kQuadCorners);
}

uint32_t EmitQuadStripIndices(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return kRefused;
    EngineCalls().ValidateDrawState(context);
    const uint32_t first = draw->StartVertex;
    const uint32_t quads = count < 4 ? 0 : (count - 2) / 2;
    if (quads == 0)
        return HAL_OK;
    if (first > kLastSixteenBitVertex || 2 * uint64_t{quads} + 1 > kLastSixteenBitVertex - first)
        return kRefused;
    return draw_kind8_indices::EmitGeneratedQuads(context, type, first, quads, 2, draw_kind8_indices::kStripCorners);
}

uint32_t EmitIndexedQuadStripIndices(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return kRefused;
    EngineCalls().ValidateDrawState(context);
    // Only the bound index buffer is read, with its own index size.
    draw_access::MAPPINGS mappings(context);
    draw_access::INDEX_SOURCE source;
    if (!draw_access::SetupIndicesKind8(context, draw, mappings, true, &source))
        return kRefused;
    const bool wide = source.Size == 4;
    const uint32_t quads = count < 4 ? 0 : (count - 2) / 2;
    for (uint32_t done = 0; done < quads;) {
        const uint32_t batch = quads - done < kQuadsPerPacket ? quads - done : kQuadsPerPacket;
        const uint32_t indices = batch * 6;
        const uint32_t dwords = ListDwords(wide, indices) + 1;
        uint32_t* at = draw_access::Reserve(context, dwords, DRAW_CLASS_DRAW);
        if (at == nullptr)
            return kRefused;
        at[0] = DrawIndexHeader(type, source.Size, indices);
        LIST_WRITER list(at + 1, wide);
        for (uint32_t k = 0; k < indices; ++k) {
            uint32_t value = 0;
            if (!source.At((done + k / 6) * 2 + draw_kind8_indices::kStripCorners[k % 6], &value)) {
                draw_access::Commit(context, 0);
                return kRefused;
            }
            list.Put(value);
        }
        draw_access::Commit(context, dwords);
        done += batch;
    }
    return HAL_OK;
}

uint32_t EmitIndexedQuadIndices(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return kRefused;
    EngineCalls().ValidateDrawState(context);
    const CONTEXT_3D* c = context->Current3D;
    // The index size is the bound index buffer's, whichever memory the indices come from; 1-byte indices are
    // widened into the 16-bit list.
    const uint32_t size = c->indices.indexSize;
    if (size != 1 && size != 2 && size != 4)
        return kRefused;
    const bool wide = size == 4;
    draw_access::MAPPINGS mappings(context);
    draw_access::SOURCE source;
    if (draw->UseUserIndices != 0) {
        if (draw->UserIndices == nullptr)
            return kRefused;
        source = draw_access::SOURCE{static_cast<const uint8_t*>(draw->UserIndices), 0, true};
    } else if (c->indices.buffer != nullptr) {
        if (!mappings.Map(c->indices.buffer, &source))
            return kRefused;
    } else {
        if (c->indices.cpuAddress == nullptr)
            return kRefused;
        source = draw_access::SOURCE{static_cast<const uint8_t*>(c->indices.cpuAddress), 0, true};
    }
    // The start is an index number here; a read outside a mapped buffer discards the open packet.
    const int64_t firstByte = int64_t{draw->StartIndex} * size;
    const auto indexAt = [&](uint64_t position, uint32_t* value) {
        uint32_t v = 0;
        if (!draw_access::Read(source, firstByte + static_cast<int64_t>(position) * size, &v, size))
            return false;
        *value = v;
        return true;
    };
    static constexpr uint32_t kCorner[6] = {0, 1, 3, 1, 2, 3};
    const uint32_t quads = count / 4;
    for (uint32_t done = 0; done < quads;) {
        const uint32_t batch = quads - done < kQuadsPerPacket ? quads - done : kQuadsPerPacket;
        const uint32_t indices = batch * 6;
        const uint32_t dwords = ListDwords(wide, indices) + 1;
        uint32_t* at = draw_access::Reserve(context, dwords, DRAW_CLASS_DRAW);
        if (at == nullptr)
            return kRefused;
        at[0] = DrawIndexHeader(type, wide ? 4 : 2, indices);
        LIST_WRITER list(at + 1, wide);
        for (uint32_t k = 0; k < indices; ++k) {
            uint32_t value = 0;
            if (!indexAt(uint64_t{done + k / 6} * 4 + kCorner[k % 6], &value)) {
                draw_access::Commit(context, 0);
                return kRefused;
            }
            list.Put(value);
        }
        draw_access::Commit(context, dwords);
        done += batch;
    }
    return HAL_OK;
}
