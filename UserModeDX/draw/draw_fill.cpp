// The fill-mode emitters of pretransformed triangles: point fill (the three corners of every visible triangle
// as points), antialiased wireframe (every visible edge as a line, its ends clipped and pushed back in depth)
// and the wireframe fan with edge flags. They read stream 0 only, every vertex checked against its buffer (or
// read through the guard from application memory); a vertex that cannot be read ends the draw with 0, what was
// committed before it kept, the open packet discarded, and every mapping undone.
//
// Vertices are assembled in locals of DRAW_MAX_VERTEX_DWORDS dwords: the emitters may run for two devices on
// two threads at once, and a vertex may be as large as a packet allows.
#include <algorithm>
#include <array>
#include <cmath>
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

constexpr uint32_t kFillPointList = 1, kFillLineList = 2, kFillTriangleList = 4, kFillTriangleStrip = 5,
                   kFillTriangleFan = 6;
constexpr uint32_t kFillCullNone = 1, kFillCullClockwise = 2, kFillCullCounterClockwise = 3;
constexpr uint32_t kFillShadeFlat = 1, kShadeGouraud = 2;
constexpr uint32_t kFvfPointSize = 0x20, kFvfDiffuse = 0x40, kFvfSpecular = 0x80, kFvfFog = 0x2000;
constexpr uint32_t kFillX = 0, kFillY = 1, kFillZ = 2, kFillRhw = 3;
constexpr uint32_t kPositionBytes = 16;          // x, y, z, rhw
constexpr uint32_t kDepthNudgeBits = 0x3400D959; // 1.2e-7: the depth a point or line is moved back by
constexpr uint32_t kFillFogByteMask = 0xFF000000;
constexpr uint32_t kFanMaxEdges = 32;

// A vertex as read: room for the largest vertex a packet encodes (its bytes may end in a partial dword).
using VERTEX = std::array<uint32_t, DRAW_MAX_VERTEX_DWORDS + 1>;

float FloatOf(const uint32_t* vertex, uint32_t dword) {
    float f = 0;
    std::memcpy(&f, vertex + dword, 4);
    return f;
}

float FillBits(uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The vertex fetch is laid out again for vertices copied inline, unless a choice already asked for it.
void AskFetchLayout(CONTEXT_3D* c) {
    ENGINE_DRAW_STATE* state = c->engineDrawState;
    if (state != nullptr && (state->changeFlags & DRAW_CHANGE_STRIDE_CHECK_SKIP) == 0)
        state->changeFlags |= DRAW_CHANGE_STRIDE_CHECK_SKIP | DRAW_CHANGE_FETCH_REPROGRAM;
}

// The vertices of one draw: stream 0, through the draw's indices for the indexed emitters.
struct FILL_SOURCE {
    draw_access::STREAM Stream;
    draw_access::INDEX_SOURCE Indices;
    bool Indexed = false;
    uint32_t VertexBytes = 0;
    uint32_t Dwords = 0;

    bool VertexAt(uint32_t position, VERTEX& out) const {
        uint32_t index = position;
        if (Indexed && !Indices.At(position, &index))
            return false;
        return draw_access::Read(Stream.Source, Stream.First + int64_t{index} * Stream.Stride, out.data(), VertexBytes);
    }
};

// The declaration's vertex size in dwords when the fill emitters can copy it: a position and at most a
// packet's dwords. 0 otherwise.
uint32_t FillDwords(const HW_VERTEX_DECL* decl) {
    if (decl == nullptr || decl->VertexBytes < kPositionBytes)
        return 0;
    const uint32_t dwords = decl->VertexBytes / 4;
    return dwords <= DRAW_MAX_VERTEX_DWORDS ? dwords : 0;
}

// Stream 0 (and the indices) of a draw; false when a source cannot be had.
bool SetupDrawSource(HAL_CONTEXT* context, draw_access::MAPPINGS& mappings, const DRAW_ARGS* draw, FILL_SOURCE* out) {
    return draw_access::StreamZero(context, mappings, draw->UseUserVertices != 0, draw->UserVertices,
                                   draw->StartIsByteOffset != 0, draw->StartVertex, &out->Stream);
}

bool SetupDrawSource(HAL_CONTEXT* context, draw_access::MAPPINGS& mappings, const INDEXED_DRAW_ARGS* draw,
                     FILL_SOURCE* out) {
    out->Indexed = true;
    return draw_access::StreamZero(context, mappings, false, nullptr, draw->OffsetsInBytes != 0, draw->BaseVertex,
                                   &out->Stream) &&
           draw_access::SetupIndices(context, draw, mappings, &out->Indices);
}

// The flat colour dwords of an FVF vertex: its diffuse and specular colours where the declaration put them
// (0: none, or outside the vertex).
void FlatColourDwords(const HW_VERTEX_DECL* decl, uint32_t dwords, uint32_t* diffuse, uint32_t* specular) {
    *diffuse = (decl->FvfCode & kFvfDiffuse) != 0 ? decl->DiffuseOffset / 4u : 0;
    *specular = (decl->FvfCode & kFvfSpecular) != 0 ? decl->SpecularOffset / 4u : 0;
    if (*diffuse >= dwords)
        *diffuse = 0;
    if (*specular >= dwords)
        *specular = 0;
}

// ---- the triangle walk

uint32_t TrianglesIn(uint32_t type, uint32_t count) {
    if (type == kFillTriangleList)
        return count / 3;
    return count >= 3 ? count - 2 : 0;
}

std::array<uint32_t, 3> Corners(uint32_t type, uint32_t t) {
    if (type == kFillTriangleList)
        return {3 * t, 3 * t + 1, 3 * t + 2};
    if (type == kFillTriangleFan)
        return {0, t + 1, t + 2};
    return {t, t + 1, t + 2};
}

// The corner whose colours a flat triangle takes: the second of a fan triangle, else the first.
uint32_t ProvokingCorner(uint32_t type) {
    return type == kFillTriangleFan ? 1 : 0;
}

// Whether a triangle is seen: its winding against the culling sense (clockwise unless the cull mode says
// counter-clockwise; strips flip the sense after every triangle), and an even number of corners behind the eye.
bool Visible(const uint32_t* first, const uint32_t* second, const uint32_t* third, uint32_t cull, bool clockwise) {
    if (cull == kFillCullNone)
        return true;
    const float k =
        (FloatOf(third, kFillY) - FloatOf(second, kFillY)) * (FloatOf(first, kFillX) - FloatOf(second, kFillX));
    const float j =
        (FloatOf(first, kFillY) - FloatOf(second, kFillY)) * (FloatOf(third, kFillX) - FloatOf(second, kFillX));
    const bool facing = clockwise ? k >= j : k <= j;
    uint32_t behind = 0;
    for (const uint32_t* v : {first, second, third})
        behind += FloatOf(v, kFillRhw) < 0.0f ? 1 : 0;
    return facing && (behind & 1) == 0;
}

bool ClockwiseSense(uint32_t type, uint32_t cull, uint32_t t) {
    const bool clockwise = cull == kFillCullClockwise;
    return type == kFillTriangleStrip && (t & 1) != 0 ? !clockwise : clockwise;
}

bool FillIsTriangleType(uint32_t type) {
    return type == kFillTriangleList || type == kFillTriangleStrip || type == kFillTriangleFan;
}

// The fetch layout asked for, and stream 0 (with the indices) of a fill-mode draw bound for reading; false when a
// source cannot be had.
template <class RECORD>
bool OpenFillSource(HAL_CONTEXT* context, const HW_VERTEX_DECL* decl, uint32_t dwords, draw_access::MAPPINGS& mappings,
                    const RECORD* draw, FILL_SOURCE* source) {
    AskFetchLayout(context->Current3D);
    source->VertexBytes = decl->VertexBytes;
    source->Dwords = dwords;
    return SetupDrawSource(context, mappings, draw, source);
}

// ---- point fill

template <class RECORD>
uint32_t PointFill(HAL_CONTEXT* context, uint32_t type, RECORD* draw, uint32_t count, uint32_t cull, uint32_t flat) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr || !FillIsTriangleType(type))
        return 0;
    CONTEXT_3D* c = context->Current3D;
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    const uint32_t dwords = FillDwords(decl);
    if (dwords == 0)
        return 0;
    draw_access::MAPPINGS mappings(context);
    FILL_SOURCE source;
    if (!OpenFillSource(context, decl, dwords, mappings, draw, &source))
        return 0;
    if (EngineCalls().ValidateDrawState(context) != 0)
        return 0;
    uint32_t diffuse = 0, specular = 0;
    if (flat != 0)
        FlatColourDwords(decl, dwords, &diffuse, &specular);
    const uint32_t triangles = std::min(draw->PrimitiveCount, TrianglesIn(type, count));
    std::array<VERTEX, 3> v{};
    for (uint32_t t = 0; t < triangles; ++t) {
        const std::array<uint32_t, 3> corners = Corners(type, t);
        for (uint32_t k = 0; k < 3; ++k)
            if (!source.VertexAt(corners[k], v[k]))
                return 0;
        if (!Visible(v[0].data(), v[1].data(), v[2].data(), cull, ClockwiseSense(type, cull, t)))
            continue;
        if (EmitPointFillTriangle(context, decl->VertexBytes, v[0].data(), v[1].data(), v[2].data(), flat,
                                  ProvokingCorner(type), diffuse, specular) == 0)
            return 0;
    }
    return 1;
}

// ---- antialiased wireframe

// The layout the end-point clipper reads, local to the draw: rebuilt from the FVF code for a pretransformed
// vertex, or (after software processing) the declaration's own FVF fields. False for more texture sets than a
// vertex holds.
bool LineLayout(const CONTEXT_3D* c, const HW_VERTEX_DECL* decl, uint32_t dwords, LINE_VERTEX_LAYOUT* out) {
    const uint32_t fvf = decl->FvfCode;
    const uint32_t sets = (fvf >> 8) & 0xF;
    if (sets > DRAW_TEXCOORD_SETS)
        return false;
    *out = LINE_VERTEX_LAYOUT{};
    out->FvfCode = fvf;
    uint32_t size = 0;
    if (c->fallbackAllowed == 0) {
        uint32_t o = kPositionBytes;
        if ((fvf & kFvfPointSize) != 0) {
            out->PointSizeOffset = static_cast<uint16_t>(o);
            o += 4;
        }
        for (const auto& [bit, field] :
             {std::pair{kFvfDiffuse, &out->DiffuseOffset}, std::pair{kFvfSpecular, &out->SpecularOffset},
              std::pair{kFvfFog, &out->FogOffset}}) {
            if ((fvf & bit) != 0) {
                *field = static_cast<uint16_t>(o);
                o += 4;
            }
        }
        static constexpr uint8_t kFloatsByFormat[4] = {2, 3, 4, 1};
        for (uint32_t i = 0; i < sets; ++i) {
            out->TexCoordOffset[i] = static_cast<uint16_t>(o);
            out->TexCoordComponents[i] = kFloatsByFormat[(fvf >> (16 + 2 * i)) & 3];
            o += 4u * out->TexCoordComponents[i];
        }
        size = o;
    } else {
        out->PointSizeOffset = decl->PointSizeOffset;
        out->DiffuseOffset = decl->DiffuseOffset;
        out->SpecularOffset = decl->SpecularOffset;
        out->FogOffset = decl->FogOffset;
        for (uint32_t i = 0; i < sets; ++i) {
            out->TexCoordOffset[i] = decl->TexCoordOffset[i];
            out->TexCoordComponents[i] = decl->TexCoordComponents[i];
        }
        size = decl->FvfVertexSize;
    }
    // The clipper never reaches past the vertex the packet holds.
    out->VertexSize = static_cast<uint16_t>(std::min(size, dwords * 4));
    return true;
}

// The line-end order: the end with the larger x first, then the larger y, and on a tie the edge's second end.
void OrderEnds(const uint32_t* a, const uint32_t* b, const uint32_t** first, const uint32_t** second) {
    const float ax = FloatOf(a, kFillX), bx = FloatOf(b, kFillX), ay = FloatOf(a, kFillY), by = FloatOf(b, kFillY);
    bool aFirst = false;
    if (ax != bx)
        aFirst = ax > bx;
    else if (ay != by)
        aFirst = ay > by;
    *first = aFirst ? a : b;
    *second = aFirst ? b : a;
}

void OffsetDepth(uint32_t* end1, uint32_t* end2, float offset) {
    float p1[4], p2[4];
    std::memcpy(p1, end1, sizeof p1);
    std::memcpy(p2, end2, sizeof p2);
    OffsetLineDepth(p1, p2, offset);
    std::memcpy(end1, p1, sizeof p1);
    std::memcpy(end2, p2, sizeof p2);
}

template <class RECORD>
uint32_t AntialiasedWireframe(HAL_CONTEXT* context, uint32_t type, RECORD* draw, uint32_t count, uint32_t cull,
                              uint32_t flat) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr || !FillIsTriangleType(type))
        return 0;
    CONTEXT_3D* c = context->Current3D;
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    const uint32_t dwords = FillDwords(decl);
    LINE_VERTEX_LAYOUT layout{};
    if (dwords == 0 || !LineLayout(c, decl, dwords, &layout))
        return 0;
    draw_access::MAPPINGS mappings(context);
    FILL_SOURCE source;
    if (!OpenFillSource(context, decl, dwords, mappings, draw, &source))
        return 0;
    if (EngineCalls().ValidateDrawState(context) != 0)
        return 0;
    const uint32_t diffuse = layout.DiffuseOffset / 4u < dwords ? layout.DiffuseOffset / 4u : 0;
    const uint32_t specular = layout.SpecularOffset / 4u < dwords ? layout.SpecularOffset / 4u : 0;
    const float scale = FillBits(c->renderStates[D3DRS_SLOPESCALEDEPTHBIAS]);
    const uint32_t triangles = std::min(draw->PrimitiveCount, TrianglesIn(type, count));
    const uint32_t provoking = ProvokingCorner(type);
    static constexpr uint32_t kRejectBits[3] = {EDGE_REJECT_AB, EDGE_REJECT_BC, EDGE_REJECT_CA};
    std::array<VERTEX, 3> v{};
    VERTEX end1{}, end2{};
    for (uint32_t t = 0; t < triangles; ++t) {
        const std::array<uint32_t, 3> corners = Corners(type, t);
        for (uint32_t k = 0; k < 3; ++k)
            if (!source.VertexAt(corners[k], v[k]))
                return 0;
        if (!Visible(v[0].data(), v[1].data(), v[2].data(), cull, ClockwiseSense(type, cull, t)))
            continue;
        float p[3][4];
        for (uint32_t k = 0; k < 3; ++k)
            std::memcpy(p[k], v[k].data(), sizeof p[k]);
        const uint32_t edges = ClassifyTriangleEdges(p[0], p[1], p[2]);
        const uint32_t kept = edges & EDGE_KEPT_MASK;
        if (kept == 0)
            continue;
        float offset = ComputeDepthSlope(p[0], p[1], p[2], scale);
        if (offset == 0.0f)
            offset = FillBits(kDepthNudgeBits);
        const uint32_t packet = 2 * kept * dwords + 1;
        uint32_t* at = draw_access::Reserve(context, packet, DRAW_CLASS_DRAW);
        if (at == nullptr)
            return 0;
        at[0] = DrawVertexHeader(kFillLineList, dwords, 2 * kept);
        uint32_t* cursor = at + 1;
        for (uint32_t e = 0; e < 3; ++e) {
            if ((edges & kRejectBits[e]) != 0)
                continue;
            const uint32_t *first = nullptr, *second = nullptr;
            OrderEnds(v[e].data(), v[(e + 1) % 3].data(), &first, &second);
            std::memcpy(end1.data(), first, dwords * 4);
            std::memcpy(end2.data(), second, dwords * 4);
            if (flat != 0) {
                const VERTEX& from = v[provoking];
                for (VERTEX* end : {&end1, &end2}) {
                    if (diffuse != 0)
                        (*end)[diffuse] = from[diffuse];
                    if (specular != 0)
                        (*end)[specular] = ((*end)[specular] & kFillFogByteMask) | (from[specular] & ~kFillFogByteMask);
                }
            }
            ClipLineEndPoints(context, end1.data(), end2.data(), &layout, flat);
            OffsetDepth(end1.data(), end2.data(), offset);
            std::memcpy(cursor, end1.data(), dwords * 4);
            std::memcpy(cursor + dwords, end2.data(), dwords * 4);
            cursor += 2 * dwords;
        }
        draw_access::Commit(context, packet);
    }
    return 1;
}

// ---- the wireframe fan

struct FAN_EDGE {
    uint32_t First, Second, Reference; // vertex positions
};

// Puts the application's shade mode back, marked, on every way out of the fan.
class SHADE_MODE_SCOPE {
public:
    explicit SHADE_MODE_SCOPE(CONTEXT_3D* c) : c_(c), saved_(c->renderStates[D3DRS_SHADEMODE]) {
        c_->renderStates[D3DRS_SHADEMODE] = kShadeGouraud;
        MarkStateDirty(c_, RSID_SHADEMODE);
    }
    ~SHADE_MODE_SCOPE() {
        c_->renderStates[D3DRS_SHADEMODE] = saved_;
        MarkStateDirty(c_, RSID_SHADEMODE);
    }
    SHADE_MODE_SCOPE(const SHADE_MODE_SCOPE&) = delete;
    SHADE_MODE_SCOPE& operator=(const SHADE_MODE_SCOPE&) = delete;
    uint32_t Saved() const { return saved_; }

private:
    CONTEXT_3D* c_;
    uint32_t saved_;
};

// Whether fan triangle (P0, Pk, Pk+1) survives the stored cull mode.
bool FanTriangleKept(const uint32_t* p0, const uint32_t* pk, const uint32_t* pk1, uint32_t cull) {
    const float cross = (FloatOf(pk1, kFillX) - FloatOf(pk, kFillX)) * (FloatOf(p0, kFillY) - FloatOf(pk, kFillY)) -
                        (FloatOf(pk1, kFillY) - FloatOf(pk, kFillY)) * (FloatOf(p0, kFillX) - FloatOf(pk, kFillX));
    if (cull == kFillCullClockwise)
        return !(cross > 0.0f);
    if (cull == kFillCullCounterClockwise)
        return !(cross <= 0.0f);
    return true;
}

} // namespace

uint32_t EmitPointFillTriangle(HAL_CONTEXT* context, uint32_t vertexBytes, const uint32_t* v0, const uint32_t* v1,
                               const uint32_t* v2, uint32_t flat, uint32_t provoking, uint32_t diffuseDword,
                               uint32_t specularDword) {
    const uint32_t dwords = vertexBytes / 4;
    if (context == nullptr || v0 == nullptr || v1 == nullptr || v2 == nullptr || dwords <= kFillZ ||
        dwords > DRAW_MAX_VERTEX_DWORDS)
        return 0;
    const uint32_t packet = 3 * dwords + 1;
    uint32_t* at = draw_access::Reserve(context, packet, DRAW_CLASS_DRAW);
    if (at == nullptr)
        return 0;
    at[0] = DrawVertexHeader(kFillPointList, dwords, 3);
    const uint32_t* corners[3] = {v0, v1, v2};
    const uint32_t* from = corners[provoking < 3 ? provoking : 0];
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t* out = at + 1 + k * dwords;
        std::memcpy(out, corners[k], dwords * 4);
        const float z = FloatOf(out, kFillZ) + FillBits(kDepthNudgeBits);
        std::memcpy(out + kFillZ, &z, 4);
        if (flat != 0) {
            if (diffuseDword != 0 && diffuseDword < dwords)
                out[diffuseDword] = from[diffuseDword];
            if (specularDword != 0 && specularDword < dwords)
                out[specularDword] = from[specularDword];
        }
    }
    draw_access::Commit(context, packet);
    return 1;
}

uint32_t EmitPointFillTriangles(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count, uint32_t cull,
                                uint32_t flat) {
    return PointFill(context, type, draw, count, cull, flat);
}

uint32_t EmitIndexedPointFillTriangles(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count,
                                       uint32_t cull, uint32_t flat) {
    return PointFill(context, type, draw, count, cull, flat);
}

uint32_t EmitAntialiasedWireframe(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count, uint32_t cull,
                                  uint32_t flat) {
    return AntialiasedWireframe(context, type, draw, count, cull, flat);
}

uint32_t EmitIndexedAntialiasedWireframe(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count,
                                         uint32_t cull, uint32_t flat) {
    return AntialiasedWireframe(context, type, draw, count, cull, flat);
}

uint32_t* PackWireframeFanVertices(HAL_CONTEXT*, uint32_t* cursor, uint32_t dwords, const uint32_t* first,
                                   const uint32_t* second, const uint32_t* reference, uint32_t flat,
                                   uint32_t diffuseDword, uint32_t specularDword) {
    if (cursor == nullptr || first == nullptr || second == nullptr || reference == nullptr)
        return cursor;
    for (const uint32_t* end : {first, second}) {
        std::memcpy(cursor, end, dwords * 4);
        if (flat != 0) {
            if (diffuseDword != 0 && diffuseDword < dwords)
                cursor[diffuseDword] = reference[diffuseDword];
            if (specularDword != 0 && specularDword < dwords)
                cursor[specularDword] =
                    (end[specularDword] & kFillFogByteMask) | (reference[specularDword] & ~kFillFogByteMask);
        }
        cursor += dwords;
    }
    return cursor;
}

uint32_t EmitWireframeFan(HAL_CONTEXT* context, DRAW_ARGS* draw) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return 0;
    CONTEXT_3D* c = context->Current3D;
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    const uint32_t dwords = FillDwords(decl);
    if (dwords == 0)
        return 0;
    draw_access::MAPPINGS mappings(context);
    FILL_SOURCE source;
    if (!OpenFillSource(context, decl, dwords, mappings, draw, &source))
        return 0;
    // The edges: every triangle consumes its flag bits, culled or not; a kept triangle adds the edges its own
    // bits ask for. Once the bits are used up no edge can follow.
    const uint32_t cull = c->renderStates[D3DRS_CULLMODE];
    const uint32_t triangles = draw->PrimitiveCount;
    std::array<FAN_EDGE, kFanMaxEdges> edges{};
    uint32_t n = 0, flags = draw->EdgeFlags;
    VERTEX p0{}, pk{}, pk1{};
    if (triangles != 0 && flags != 0 && !source.VertexAt(0, p0))
        return 0;
    const auto add = [&](uint32_t first, uint32_t second, uint32_t reference) {
        if (n < kFanMaxEdges)
            edges[n++] = FAN_EDGE{first, second, reference};
    };
    for (uint32_t k = 1; k <= triangles && flags != 0 && n < kFanMaxEdges; ++k) {
        if (!source.VertexAt(k, pk) || !source.VertexAt(k + 1, pk1))
            return 0;
        const bool kept = FanTriangleKept(p0.data(), pk.data(), pk1.data(), cull);
        if (k == 1) {
            if (kept && (flags & 1) != 0)
                add(0, 1, 1);
            flags >>= 1;
        }
        if (kept && (flags & 1) != 0)
            add(k, k + 1, k);
        if (k == triangles && kept && (flags & 2) != 0)
            add(k + 1, 0, k);
        flags >>= 1;
    }
    if (n == 0)
        return 1;
    SHADE_MODE_SCOPE shade(c);
    if (EngineCalls().ValidateDrawState(context) != 0)
        return 0;
    uint32_t diffuse = 0, specular = 0;
    FlatColourDwords(decl, dwords, &diffuse, &specular);
    const uint32_t flat =
        shade.Saved() == kFillShadeFlat && (decl->FvfCode & (kFvfDiffuse | kFvfSpecular)) != 0 ? 1 : 0;
    const uint32_t packet = 2 * n * dwords + 1;
    uint32_t* at = draw_access::Reserve(context, packet, DRAW_CLASS_DRAW);
    if (at == nullptr)
        return 0;
    at[0] = DrawVertexHeader(kFillLineList, dwords, 2 * n);
    uint32_t* cursor = at + 1;
    VERTEX a{}, b{}, reference{};
    for (uint32_t i = 0; i < n; ++i) {
        if (!source.VertexAt(edges[i].First, a) || !source.VertexAt(edges[i].Second, b) ||
            !source.VertexAt(edges[i].Reference, reference)) {
            draw_access::Commit(context, 0); // the open packet is discarded
            return 0;
        }
        const uint32_t *first = nullptr, *second = nullptr;
        OrderEnds(a.data(), b.data(), &first, &second);
        cursor =
            PackWireframeFanVertices(context, cursor, dwords, first, second, reference.data(), flat, diffuse, specular);
    }
    draw_access::Commit(context, packet);
    return 1;
}
