// Triangles drawn as lines over the vertices the GPU fetches itself: every triangle edge becomes a line of
// generated indices (non-indexed draws: vertex positions; indexed draws: the draw's own index values).
//
//   list: the pairs (i0, i1), (i1, i2), (i0, i2) of every triangle, as a line list;
//   strip: one line strip through all vertices draws the edges (i, i+1); the edges (i, i+2) are the line
//          strips through the even and through the odd positions;
//   fan: the spokes (i, centre) for i >= 2 as a line list, then a line strip through all vertices (the rim
//        and the first spoke).
//
// Every packet is written whole into one reservation; a read outside the index source discards the open one.
#include <cstdint>
#include <cstring>

#include "UserModeDX/draw/draw_access.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "shared/command_words.h"

namespace {

constexpr uint32_t kWireframeLineList = 2, kWireframeLineStrip = 3, kWireframeTriangleList = 4,
                   kWireframeTriangleStrip = 5, kWireframeTriangleFan = 6;
// Non-indexed lines carry vertex positions as 16-bit indices: at most this many vertices.
constexpr uint32_t kMaxSixteenBitVertices = 0x10000;
// Indexed lists go in batches of at most this many indices (each line list then holds twice as many).
constexpr uint32_t kListBatchIndices = 131070;
// Indexed fans go in batches of at most this many positions (the centre included).
constexpr uint32_t kFanBatchIndices = 0x20000;

// Writes a packet's indices, 16-bit ones two to a dword (the even one low, an odd last one padded with 0).
class INDEX_WRITER {
public:
    INDEX_WRITER(uint32_t* at, uint32_t size) : at_(at), size_(size) {}
    void Put(uint32_t value) {
        if (size_ == 4) {
            at_[count_++] = value;
            return;
        }
        uint32_t& word = at_[count_ / 2];
        word = (count_ & 1) == 0 ? (value & 0xFFFF) : (word | (value & 0xFFFF) << 16);
        ++count_;
    }
    // The dwords written so far.
    uint32_t Dwords() const { return size_ == 4 ? count_ : (count_ + 1) / 2; }

private:
    uint32_t* at_;
    uint32_t size_;
    uint32_t count_ = 0;
};

// Dwords of a packet header and k indices of the size.
uint64_t PacketDwords(uint32_t size, uint64_t k) {
    return 1 + (size == 4 ? k : (k + 1) / 2);
}

// A packet at *at of the primitive type with count indices from indexAt(0..count-1); *at moves past it.
template <class INDEX>
bool WriteIndexPacket(uint32_t** at, uint32_t type, uint32_t size, uint32_t count, INDEX indexAt) {
    (*at)[0] = DrawIndexHeader(type, size, count);
    INDEX_WRITER writer(*at + 1, size);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t value = 0;
        if (!indexAt(i, &value))
            return false;
        writer.Put(value);
    }
    *at += 1 + writer.Dwords();
    return true;
}

// The line list of triangles t0..t0+triangles-1 of a list: (i0, i1), (i1, i2), (i0, i2) each.
template <class INDEX>
bool WriteListEdges(uint32_t** at, uint32_t size, uint32_t t0, uint32_t triangles, INDEX indexAt) {
    static constexpr uint32_t kCorner[6] = {0, 1, 1, 2, 0, 2};
    return WriteIndexPacket(at, kWireframeLineList, size, triangles * 6, [&](uint32_t i, uint32_t* value) {
        return indexAt((t0 + i / 6) * 3 + kCorner[i % 6], value);
    });
}

// The strip's three line strips: all n positions, the even ones, the odd ones.
template <class INDEX> bool WriteStripEdges(uint32_t** at, uint32_t size, uint32_t n, bool sequential, INDEX indexAt) {
    if (sequential) {
        (*at)[0] = DrawSequentialHeader(kWireframeLineStrip, n);
        *at += 1;
    } else if (!WriteIndexPacket(at, kWireframeLineStrip, size, n, indexAt)) {
        return false;
    }
    if (!WriteIndexPacket(at, kWireframeLineStrip, size, (n + 1) / 2,
                          [&](uint32_t i, uint32_t* value) { return indexAt(2 * i, value); }))
        return false;
    return WriteIndexPacket(at, kWireframeLineStrip, size, n / 2,
                            [&](uint32_t i, uint32_t* value) { return indexAt(2 * i + 1, value); });
}

// The fan's spokes (position i with the centre, i = 2 .. n-1) and the line strip through all n positions.
template <class INDEX> bool WriteFanEdges(uint32_t** at, uint32_t size, uint32_t n, bool sequential, INDEX indexAt) {
    uint32_t centre = 0;
    if (!indexAt(0, &centre))
        return false;
    if (!WriteIndexPacket(at, kWireframeLineList, size, 2 * (n - 2), [&](uint32_t i, uint32_t* value) {
            if ((i & 1) != 0) {
                *value = centre;
                return true;
            }
            return indexAt(2 + i / 2, value);
        }))
        return false;
    if (sequential) {
        (*at)[0] = DrawSequentialHeader(kWireframeLineStrip, n);
        *at += 1;
        return true;
    }
    return WriteIndexPacket(at, kWireframeLineStrip, size, n, indexAt);
}

// Reserves dwords, lets write fill them and commits what it wrote; false (nothing committed) when the space
// cannot be had or write fails.
template <class WRITE> bool InOneReservation(HAL_CONTEXT* context, uint64_t dwords, WRITE write) {
    uint32_t* at = draw_access::Reserve(context, dwords, DRAW_CLASS_DRAW);
    if (at == nullptr)
        return false;
    uint32_t* end = at;
    if (!write(&end)) {
        draw_access::Commit(context, 0);
        return false;
    }
    draw_access::Commit(context, static_cast<uint32_t>(end - at));
    return true;
}

} // namespace

uint32_t EmitWireframeAsLines(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return 0;
    draw_access::StoreStart(context->Current3D, draw->StartIsByteOffset, draw->StartVertex);
    if (EngineCalls().ValidateDrawState(context) != 0)
        return 0;
    // Positions beyond 16 bits would wrap onto other vertices.
    if (count > kMaxSixteenBitVertices)
        return 0;
    const uint32_t n = count;
    const auto position = [](uint32_t i, uint32_t* value) {
        *value = i;
        return true;
    };
    bool ok = true;
    switch (type) {
        case kWireframeTriangleList:
            if (n >= 3)
                ok = InOneReservation(context, PacketDwords(2, uint64_t{n / 3} * 6),
                                      [&](uint32_t** at) { return WriteListEdges(at, 2, 0, n / 3, position); });
            break;
        case kWireframeTriangleStrip:
            if (n >= 3)
                ok = InOneReservation(context, ((n + 3) >> 2) + ((n + 2) >> 2) + 3,
                                      [&](uint32_t** at) { return WriteStripEdges(at, 2, n, true, position); });
            break;
        case kWireframeTriangleFan:
            if (n >= 3)
                ok = InOneReservation(context, n,
                                      [&](uint32_t** at) { return WriteFanEdges(at, 2, n, true, position); });
            break;
        default:
            break; // other primitives have no triangle edges
    }
    return ok ? 1 : 0;
}

uint32_t EmitIndexedWireframeAsLines(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return 0;
    CONTEXT_3D* c = context->Current3D;
    draw_access::MAPPINGS mappings(context); // the index buffer is unmapped on every way out
    draw_access::INDEX_SOURCE indices;
    if (!draw_access::SetupIndices(context, draw, mappings, &indices))
        return 0;
    draw_access::StoreStart(c, draw->OffsetsInBytes, static_cast<uint32_t>(draw->BaseVertex));
    if (EngineCalls().ValidateDrawState(context) != 0)
        return 0;
    const uint32_t size = indices.Size;
    const uint32_t n = count;
    if (n < 3)
        return 1;
    switch (type) {
        case kWireframeTriangleList:
            for (uint32_t t0 = 0, triangles = n / 3; t0 < triangles;) {
                const uint32_t batch = triangles - t0 < kListBatchIndices / 3 ? triangles - t0 : kListBatchIndices / 3;
                const auto indexAt = [&](uint32_t i, uint32_t* value) { return indices.At(i, value); };
                if (!InOneReservation(context, PacketDwords(size, uint64_t{batch} * 6),
                                      [&](uint32_t** at) { return WriteListEdges(at, size, t0, batch, indexAt); }))
                    return 0;
                t0 += batch;
            }
            return 1;
        case kWireframeTriangleStrip: {
            // One reservation; a count beyond the packets' count field cannot be drawn.
            if (n > DRAW_MAX_COUNT)
                return 0;
            const uint64_t dwords = PacketDwords(size, n) + PacketDwords(size, (n + 1) / 2) + PacketDwords(size, n / 2);
            const auto indexAt = [&](uint32_t i, uint32_t* value) { return indices.At(i, value); };
            return InOneReservation(context, dwords,
                                    [&](uint32_t** at) { return WriteStripEdges(at, size, n, false, indexAt); })
                       ? 1
                       : 0;
        }
        case kWireframeTriangleFan:
            // Batch k > 0 repeats the centre and the last rim position of batch k - 1, so that the fan goes on
            // without a gap: its positions are 0, then from - 1 .. from + m - 3.
            for (uint32_t from = 1; from < n;) {
                const uint32_t rimFirst = from == 1 ? 1 : from - 1;
                const uint32_t rest = n - rimFirst;
                const uint32_t m = 1 + (rest < kFanBatchIndices - 1 ? rest : kFanBatchIndices - 1);
                if (m < 3)
                    break; // one rim position left: its edge was drawn by the previous batch
                const auto indexAt = [&](uint32_t i, uint32_t* value) {
                    return indices.At(i == 0 ? 0 : rimFirst + i - 1, value);
                };
                const uint64_t dwords = PacketDwords(size, 2 * uint64_t{m - 2}) + PacketDwords(size, m);
                if (!InOneReservation(context, dwords,
                                      [&](uint32_t** at) { return WriteFanEdges(at, size, m, false, indexAt); }))
                    return 0;
                from = rimFirst + m - 1;
            }
            return 1;
        default:
            return 1; // other primitives have no triangle edges
    }
}
