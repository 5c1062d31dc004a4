// The wireframe splitters of a hardware context of kind 8: quads, quad strips, polygons and triangles drawn as
// line lists of their enabled edges, one list per primitive (a polygon's in lists of at most 32 indices), each
// list after the vertex-program control register. Without edge flags quads and polygons are drawn as closed
// outlines instead.
//
// The edge flags are one byte per vertex (or index position) in application memory, read through the guard; a
// flag that cannot be read counts as not set. For quads, quad strips and polygons the flag of an edge is the
// byte of its first corner's position in the draw; for triangles the byte of its first corner's vertex number
// (index value), except in an indexed triangle list, where it is the byte of its index position.
//
// Nothing in this system creates a kind-8 context, so no slot reaches them yet.
#include <cstdint>

#include "UserModeDX/draw/draw_access.h"
#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/win32/win32.h"

namespace draw_kind8_split {
namespace {

constexpr uint32_t kRefused = 1;
constexpr uint32_t kLineList = 2, kLineStrip = 3, kTriangleList = 4, kTriangleStrip = 5, kTriangleFan = 6;
// Generated indices are 16-bit vertex numbers.
constexpr uint32_t kLastVertex = 0xFFFF;
// The largest edge list of a polygon; a quad's holds 8 entries, a pair of strip triangles' 12.
constexpr uint32_t kPolygonList = 32;
// The mark the splitters give the index records they build.
constexpr uint32_t kSplitRecordFlag = 0x20;

// The flag byte at a position of the array; 0 when it cannot be read.
bool FlagSet(const uint8_t* flags, uint64_t position) {
    const uint64_t address = reinterpret_cast<uintptr_t>(flags) + position;
    if (address > UINTPTR_MAX)
        return false;
    uint8_t value = 0;
    if (!plat::win32::GuardedRead(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), 1))
        return false;
    return value != 0;
}

// The 3D context's current primitive type becomes `type`; a change marks it for the next validation.
void SetCurrentType(CONTEXT_3D* c, uint32_t type) {
    if (c->primitiveType == type)
        return;
    c->primitiveType = type;
    MarkStateDirty(c, RSID_PRIMITIVE_TYPE);
}

// Draws a list of 16-bit indices as `type` through a record of its own; a marker of the vertex-program control
// register goes first when asked for. An empty list draws nothing.
void DrawList(HAL_CONTEXT* context, uint32_t type, const uint16_t* list, uint32_t n, uint32_t offsetsInBytes,
              bool marker) {
    if (n == 0)
        return;
    if (marker)
        EmitDrawRegisterMarker(context);
    INDEXED_DRAW_ARGS record{};
    record.NumVertices = n;
    record.PrimitiveCount = n;
    record.UserIndices = list;
    record.UseUserIndices = 1;
    record.OffsetsInBytes = offsetsInBytes;
    record.DrawFlags = kSplitRecordFlag;
    EmitIndexedDrawKind8(context, type, &record, n);
}

// The positions of a draw: generated vertex numbers from the start vertex, or the draw's own indices (their
// low 16 bits) from its start index.
class POSITIONS {
public:
    explicit POSITIONS(uint32_t first) : first_(first) {}
    explicit POSITIONS(const draw_access::INDEX_SOURCE* source) : source_(source) {}
    bool At(uint32_t position, uint16_t* value) const {
        if (source_ == nullptr) {
            *value = static_cast<uint16_t>(first_ + position);
            return true;
        }
        uint32_t v = 0;
        if (!source_->At(position, &v))
            return false;
        *value = static_cast<uint16_t>(v);
        return true;
    }

private:
    uint32_t first_ = 0;
    const draw_access::INDEX_SOURCE* source_ = nullptr;
};

// The quads of a list (quads) or a strip: their enabled edges, or their outlines without flags.
uint32_t SplitQuads(HAL_CONTEXT* context, uint32_t quads, const POSITIONS& at, uint32_t n, const uint8_t* flags,
                    uint32_t offsetsInBytes) {
    CONTEXT_3D* c = context->Current3D;
    SetCurrentType(c, flags != nullptr ? kLineList : kLineStrip);
    // Corner k of quad q lies at position q x step + k; a strip's corners go round as 0, 1, 3, 2.
    const uint32_t step = quads != 0 ? 4 : 2;
    static constexpr uint32_t kListRound[4] = {0, 1, 2, 3};
    static constexpr uint32_t kStripRound[4] = {0, 1, 3, 2};
    const uint32_t* round = quads != 0 ? kListRound : kStripRound;
    for (uint64_t p = 0; p + 3 < n; p += step) {
        uint16_t corner[4];
        for (uint32_t k = 0; k < 4; ++k)
            if (!at.At(static_cast<uint32_t>(p + round[k]), &corner[k]))
                return kRefused;
        uint16_t list[8];
        uint32_t entries = 0;
        if (flags == nullptr) {
            for (uint32_t k = 0; k < 4; ++k)
                list[entries++] = corner[k];
            list[entries++] = corner[0];
            DrawList(context, kLineStrip, list, entries, offsetsInBytes, true);
            continue;
        }
        // The edge from corner k to the next one round is enabled by the flag of corner k's position.
        for (uint32_t k = 0; k < 4; ++k) {
            if (!draw_kind8_split::FlagSet(flags, p + round[k]))
                continue;
            list[entries++] = corner[k];
            list[entries++] = corner[(k + 1) % 4];
        }
        DrawList(context, kLineList, list, entries, offsetsInBytes, true);
    }
    return HAL_OK;
}

// A polygon's enabled edges in lists of at most 32 indices.
uint32_t SplitPolygonEdges(HAL_CONTEXT* context, const POSITIONS& at, uint32_t n, const uint8_t* flags,
                           uint32_t offsetsInBytes) {
    SetCurrentType(context->Current3D, kLineList);
    uint16_t list[kPolygonList];
    uint32_t entries = 0;
    for (uint32_t v = 0; v < n; ++v) {
        if (!FlagSet(flags, v))
            continue;
        uint16_t a = 0, b = 0;
        if (!at.At(v, &a) || !at.At(v + 1 < n ? v + 1 : 0, &b))
            return kRefused;
        list[entries++] = a;
        list[entries++] = b;
        if (entries == kPolygonList) {
            DrawList(context, kLineList, list, entries, offsetsInBytes, true);
            entries = 0;
        }
    }
    DrawList(context, kLineList, list, entries, offsetsInBytes, true);
    return HAL_OK;
}

// The triangles of a list, strip or fan: the enabled edges of each (a strip's in pairs), the flags by vertex
// number, or, in an indexed list (byPosition), by index position from `start`.
uint32_t SplitTriangles(HAL_CONTEXT* context, uint32_t type, const POSITIONS& at, uint32_t n, const uint8_t* flags,
                        uint32_t offsetsInBytes, bool byPosition, uint32_t start) {
    if (flags == nullptr || n < 3 || (type != kTriangleList && type != kTriangleStrip && type != kTriangleFan))
        return HAL_OK;
    SetCurrentType(context->Current3D, kLineList);
    uint16_t list[12];
    const auto corners = [&](uint32_t p0, uint32_t p1, uint32_t p2, uint16_t* v) {
        return at.At(p0, &v[0]) && at.At(p1, &v[1]) && at.At(p2, &v[2]);
    };
    if (type == kTriangleList) {
        for (uint32_t p = 0; p + 2 < n; p += 3) {
            uint16_t v[3];
            if (!corners(p, p + 1, p + 2, v))
                return kRefused;
            uint32_t entries;
            if (byPosition) {
                const auto* shifted =
                    reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(flags) + uint64_t{start} + p);
                entries = CollectTriangleEdgesFromList(shifted, list, v, 0, 1, 2);
            } else {
                entries = CollectTriangleEdges(flags, list, v[0], v[1], v[2]);
            }
            DrawList(context, kLineList, list, entries, offsetsInBytes, true);
        }
        return HAL_OK;
    }
    if (type == kTriangleFan) {
        for (uint32_t t = 0; t + 2 < n; ++t) {
            uint16_t v[3];
            if (!corners(0, t + 1, t + 2, v))
                return kRefused;
            DrawList(context, kLineList, list, CollectTriangleEdges(flags, list, v[0], v[1], v[2]), offsetsInBytes,
                     true);
        }
        return HAL_OK;
    }
    // A strip: triangles t and t + 1 from an even t go out together as (a+2, a, a+1) and (a+3, a+2, a+1).
    const uint32_t triangles = n - 2;
    for (uint32_t t = 0; t + 1 < triangles; t += 2) {
        uint16_t v[4];
        if (!corners(t, t + 1, t + 2, v) || !at.At(t + 3, &v[3]))
            return kRefused;
        uint32_t entries = CollectTriangleEdges(flags, list, v[2], v[0], v[1]);
        entries += CollectTriangleEdges(flags, list + entries, v[3], v[2], v[1]);
        DrawList(context, kLineList, list, entries, offsetsInBytes, true);
    }
    if (triangles % 2 != 0) {
        uint16_t v[3];
        if (!corners(n - 3, n - 2, n - 1, v))
            return kRefused;
        DrawList(context, kLineList, list, CollectTriangleEdges(flags, list, v[2], v[0], v[1]), offsetsInBytes, true);
    }
    return HAL_OK;
}

// The generated vertex numbers of a non-indexed draw must fit 16 bits.
bool FitsSixteenBits(uint32_t first, uint32_t n) {
    return n == 0 || (first <= kLastVertex && n - 1 <= kLastVertex - first);
}

// A non-indexed split needs a current 3D context and vertex numbers that fit 16 bits.
bool SequentialSplitUsable(const HAL_CONTEXT* context, const DRAW_ARGS* draw, uint32_t count) {
    return context != nullptr && context->Current3D != nullptr && draw != nullptr &&
           FitsSixteenBits(draw->StartVertex, count);
}

const uint8_t* FlagsOf(const INDEXED_DRAW_ARGS* draw) {
    return reinterpret_cast<const uint8_t*>(draw->EdgeFlags);
}

} // namespace
} // namespace draw_kind8_split

uint32_t CollectTriangleEdges(const uint8_t* edgeFlags, uint16_t* list, uint32_t a, uint32_t b, uint32_t c) {
    if (edgeFlags == nullptr || list == nullptr)
        return 0;
    uint32_t n = 0;
    const uint32_t corner[3] = {a, b, c};
    for (uint32_t k = 0; k < 3; ++k) {
        if (!draw_kind8_split::FlagSet(edgeFlags, corner[k]))
            continue;
        list[n++] = static_cast<uint16_t>(corner[k]);
        list[n++] = static_cast<uint16_t>(corner[(k + 1) % 3]);
    }
    return n;
}

uint32_t CollectTriangleEdgesFromList(const uint8_t* edgeFlags, uint16_t* list, const uint16_t* indexList, uint32_t a,
                                      uint32_t b, uint32_t c) {
    if (edgeFlags == nullptr || list == nullptr || indexList == nullptr)
        return 0;
    uint32_t n = 0;
    const uint32_t corner[3] = {a, b, c};
    for (uint32_t k = 0; k < 3; ++k) {
        if (!draw_kind8_split::FlagSet(edgeFlags, corner[k]))
            continue;
        list[n++] = indexList[corner[k]];
        list[n++] = indexList[corner[(k + 1) % 3]];
    }
    return n;
}

uint32_t SplitQuadDrawKind8(HAL_CONTEXT* context, uint32_t quads, DRAW_ARGS* draw, uint32_t count,
                            const uint8_t* edgeFlags) {
    if (!draw_kind8_split::SequentialSplitUsable(context, draw, count))
        return draw_kind8_split::kRefused;
    return draw_kind8_split::SplitQuads(context, quads, draw_kind8_split::POSITIONS(draw->StartVertex), count,
                                        edgeFlags, draw->StartIsByteOffset);
}

uint32_t SplitPolygonDrawKind8(HAL_CONTEXT* context, uint32_t, DRAW_ARGS* draw, uint32_t count,
                               const uint8_t* edgeFlags) {
    if (!draw_kind8_split::SequentialSplitUsable(context, draw, count))
        return draw_kind8_split::kRefused;
    if (count < 3)
        return HAL_OK;
    const draw_kind8_split::POSITIONS at(draw->StartVertex);
    if (edgeFlags != nullptr)
        return draw_kind8_split::SplitPolygonEdges(context, at, count, edgeFlags, draw->StartIsByteOffset);
    // The outline: the polygon's vertices as one line strip, then the closing line.
    CONTEXT_3D* c = context->Current3D;
    draw_kind8_split::SetCurrentType(c, draw_kind8_split::kLineStrip);
    EmitSequentialDrawKind8(context, draw_kind8_split::kLineStrip, draw, count);
    draw_kind8_split::SetCurrentType(c, draw_kind8_split::kLineList);
    const uint16_t closing[2] = {static_cast<uint16_t>(draw->StartVertex),
                                 static_cast<uint16_t>(draw->StartVertex + count - 1)};
    draw_kind8_split::DrawList(context, draw_kind8_split::kLineList, closing, 2, draw->StartIsByteOffset, false);
    return HAL_OK;
}

uint32_t SplitTriangleDrawKind8(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count,
                                const uint8_t* edgeFlags) {
    if (!draw_kind8_split::SequentialSplitUsable(context, draw, count))
        return draw_kind8_split::kRefused;
    return draw_kind8_split::SplitTriangles(context, type, draw_kind8_split::POSITIONS(draw->StartVertex), count,
                                            edgeFlags, draw->StartIsByteOffset, false, 0);
}

uint32_t SplitIndexedQuadDrawKind8(HAL_CONTEXT* context, uint32_t quads, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return draw_kind8_split::kRefused;
    draw_access::MAPPINGS mappings(context);
    draw_access::INDEX_SOURCE source;
    if (!draw_access::SetupIndicesKind8(context, draw, mappings, false, &source))
        return draw_kind8_split::kRefused;
    return draw_kind8_split::SplitQuads(context, quads, draw_kind8_split::POSITIONS(&source), count,
                                        draw_kind8_split::FlagsOf(draw), draw->OffsetsInBytes);
}

uint32_t SplitIndexedPolygonDrawKind8(HAL_CONTEXT* context, uint32_t, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return draw_kind8_split::kRefused;
    draw_access::MAPPINGS mappings(context);
    draw_access::INDEX_SOURCE source;
    if (!draw_access::SetupIndicesKind8(context, draw, mappings, false, &source))
        return draw_kind8_split::kRefused;
    if (count < 3)
        return HAL_OK;
    const draw_kind8_split::POSITIONS at(&source);
    const uint8_t* flags = draw_kind8_split::FlagsOf(draw);
    if (flags != nullptr)
        return draw_kind8_split::SplitPolygonEdges(context, at, count, flags, draw->OffsetsInBytes);
    // The outline: the draw's own indices as one line strip, then the closing line.
    uint16_t closing[2];
    if (!at.At(0, &closing[0]) || !at.At(count - 1, &closing[1]))
        return draw_kind8_split::kRefused;
    CONTEXT_3D* c = context->Current3D;
    draw_kind8_split::SetCurrentType(c, draw_kind8_split::kLineStrip);
    EmitIndexedDrawKind8(context, draw_kind8_split::kLineStrip, draw, count);
    draw_kind8_split::SetCurrentType(c, draw_kind8_split::kLineList);
    draw_kind8_split::DrawList(context, draw_kind8_split::kLineList, closing, 2, draw->OffsetsInBytes, false);
    return HAL_OK;
}

uint32_t SplitIndexedTriangleDrawKind8(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return draw_kind8_split::kRefused;
    draw_access::MAPPINGS mappings(context);
    draw_access::INDEX_SOURCE source;
    if (!draw_access::SetupIndicesKind8(context, draw, mappings, false, &source))
        return draw_kind8_split::kRefused;
    return draw_kind8_split::SplitTriangles(context, type, draw_kind8_split::POSITIONS(&source), count,
                                            draw_kind8_split::FlagsOf(draw), draw->OffsetsInBytes, true,
                                            draw->StartIndex);
}
