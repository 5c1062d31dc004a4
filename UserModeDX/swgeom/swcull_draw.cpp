// The per-primitive software cull (swcull_draw.h): three entries by index width, twelve routines by primitive
// class and fill mode, all walking one frame. A vertex is in when its clip code is 0; a primitive is whole when
// all its vertices are in. Whole primitives go to the index batch, cut ones to the work area or straight to a
// draw from the cut-primitive slot.
#include "UserModeDX/swgeom/swcull_draw.h"

#include <cmath>
#include <cstring>

#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swgeom/draw_issue.h"

namespace {

enum class FILL { Solid, Wireframe, Point, PointsLines };

// Work-area margins: room kept for the vertices one cut primitive can add after the capacity check.
struct MARGIN {
    uint32_t list, strip, fan;
};
constexpr MARGIN kSolidMargin{12, 30, 6};
constexpr MARGIN kPointMargin{4, 10, 2};

inline uint32_t DrawWord(const float* v, uint32_t byteOffset) {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const uint8_t*>(v) + byteOffset, 4);
    return w;
}
inline void DrawPutWord(float* v, uint32_t byteOffset, uint32_t w) {
    std::memcpy(reinterpret_cast<uint8_t*>(v) + byteOffset, &w, 4);
}
inline float Field(const float* v, uint32_t byteOffset) {
    return v[byteOffset / 4];
}

// One cull call.
struct CULL_DRAW {
    HAL_CONTEXT* Hal;
    CONTEXT_3D* Context;
    const SWVP_DRAW_RECORD* Record;
    GEOM_VERTICES Vertices;
    SWCULL_LAYOUT Layout;
    uint32_t Flat;
    uint32_t Type;
    uint32_t PassedWord; // handed on unchanged into the index batch record
    uint32_t Positions;
    const uint8_t* Indices;
    uint32_t IndexSize;
    uint32_t* Batch;
    uint32_t BatchCount;
    uint32_t BatchPrimitives;
    uint32_t BatchSlot;
    float* Work;
    uint32_t WorkVertices;
    uint32_t WorkCapacity;
    uint32_t WorkSlot;
    GEOM_INDEX_STATE IndexState;
    alignas(16) float Scratch[4 * SWCULL_MAX_STRIDE / 4]; // the cut-primitive slot: four vertices
};

uint32_t DrawVertexAt(const CULL_DRAW& d, uint32_t p) {
    if (!d.Indices)
        return p;
    if (d.IndexSize == 4) {
        uint32_t v;
        std::memcpy(&v, d.Indices + uint64_t{p} * 4, 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, d.Indices + uint64_t{p} * 2, 2);
    return v;
}

const float* VertexOf(const CULL_DRAW& d, uint32_t n) {
    return GeomVertex(d.Vertices, n);
}
bool IsIn(const CULL_DRAW& d, uint32_t n) {
    return GeomCode(d.Vertices, n) == 0;
}

// ---- the batches

void SwcullDrawBatch(CULL_DRAW& d) {
    if (d.BatchCount == 0)
        return;
    const GEOM_VERTICES& v = d.Vertices;
    GeomPointStreamAtVertices(d.Context, d.Record, GeomVertex(v, v.First));
    d.Context->indices.cpuAddress = d.Batch;
    INDEXED_DRAW_ARGS args{};
    args.NumVertices = v.Count;
    args.PrimitiveCount = d.BatchPrimitives;
    args.EdgeFlags = GEOM_ALL_EDGES;
    args.UseUserIndices = d.PassedWord;
    GeomCallDrawSlot(d.Hal, d.BatchSlot, &args);
    d.BatchCount = 0;
    d.BatchPrimitives = 0;
}

// A whole primitive into the index batch (values from the first processed vertex, where stream 0 points).
void AppendWhole(CULL_DRAW& d, const uint32_t* vertices, uint32_t n) {
    if (d.BatchCount + n > SWCULL_BATCH_INDICES)
        SwcullDrawBatch(d);
    for (uint32_t i = 0; i < n; ++i)
        d.Batch[d.BatchCount++] = vertices[i] - d.Vertices.First;
    ++d.BatchPrimitives;
}

void SwcullDrawVertices(CULL_DRAW& d, uint32_t slot, uint32_t primitives, uint32_t edgeFlags, const float* vertices) {
    GeomPointStreamAtCpu(d.Context, vertices);
    DRAW_ARGS args{};
    args.PrimitiveCount = primitives;
    args.EdgeFlags = edgeFlags;
    args.UserVertices = vertices;
    args.UseUserVertices = 1;
    GeomCallDrawSlot(d.Hal, slot, &args);
}

void DrawWork(CULL_DRAW& d) {
    if (d.WorkVertices != 0) {
        const uint32_t primitives = d.WorkSlot == GEOM_SLOT_TRIANGLE_LIST ? d.WorkVertices / 3 : d.WorkVertices;
        SwcullDrawVertices(d, d.WorkSlot, primitives, GEOM_ALL_EDGES, d.Work);
    }
    d.WorkVertices = 0;
}

float* WorkVertex(CULL_DRAW& d) {
    return d.Work + uint64_t{d.WorkVertices++} * (d.Vertices.Stride / 4);
}
void AppendWorkCopy(CULL_DRAW& d, const float* v) {
    std::memcpy(WorkVertex(d), v, d.Vertices.Stride);
}
void AfterWorkPrimitive(CULL_DRAW& d) {
    if (d.WorkVertices > d.WorkCapacity)
        DrawWork(d);
}

// ---- cutting

// The polygon left of triangle (a, b, c) in front of z = 0, in the triangle's own order: with one out vertex
// the two cut points take its place (toward the next vertex first), with two out vertices each is replaced by
// its cut point toward the in vertex. Returns its size (3 or 4; 0 with three out), and marks the cut points.
uint32_t CutTriangle(CULL_DRAW& d, const uint32_t* v, float* polygon, bool* cut) {
    const uint32_t strideFloats = d.Vertices.Stride / 4;
    const bool in[3] = {IsIn(d, v[0]), IsIn(d, v[1]), IsIn(d, v[2])};
    const uint32_t ins = in[0] + in[1] + in[2];
    uint32_t m = 0;
    const auto copy = [&](uint32_t i) {
        std::memcpy(polygon + m * strideFloats, VertexOf(d, v[i]), d.Vertices.Stride);
        cut[m++] = false;
    };
    const auto cutPoint = [&](uint32_t outI, uint32_t inI) {
        SwcullClipNear(d.Hal, VertexOf(d, v[outI]), VertexOf(d, v[inI]), d.Layout, d.Flat, polygon + m * strideFloats);
        cut[m++] = true;
    };
    if (ins == 2) {
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t next = (i + 1) % 3;
            if (in[i])
                copy(i);
            if (in[i] != in[next])
                in[i] ? cutPoint(next, i) : cutPoint(i, next);
        }
        return m;
    }
    if (ins == 1) {
        const uint32_t keep = in[0] ? 0 : in[1] ? 1 : 2;
        for (uint32_t i = 0; i < 3; ++i)
            i == keep ? copy(i) : cutPoint(i, keep);
        return m;
    }
    return 0;
}

// Triangle k's vertices in the primitive's order (odd strip triangles with their first two swapped).
void TriangleVertices(const CULL_DRAW& d, uint32_t k, uint32_t* v) {
    uint32_t p[3];
    switch (d.Type) {
        case GEOM_TRIANGLE_LIST:
            p[0] = 3 * k, p[1] = 3 * k + 1, p[2] = 3 * k + 2;
            break;
        case GEOM_TRIANGLE_STRIP:
            p[0] = (k & 1) ? k + 1 : k, p[1] = (k & 1) ? k : k + 1, p[2] = k + 2;
            break;
        default:
            p[0] = 0, p[1] = k + 1, p[2] = k + 2;
            break;
    }
    for (uint32_t i = 0; i < 3; ++i)
        v[i] = DrawVertexAt(d, p[i]);
}

// The uncut triangle's provoking vertex: its first, in a fan the first after the centre.
uint32_t ProvokingOf(const CULL_DRAW& d, const uint32_t* v) {
    return d.Type == GEOM_TRIANGLE_FAN ? v[1] : v[0];
}

void CutSolid(CULL_DRAW& d, const uint32_t* v) {
    float polygon[4 * SWCULL_MAX_STRIDE / 4];
    bool cut[4];
    const uint32_t n = CutTriangle(d, v, polygon, cut);
    if (n < 3)
        return;
    const uint32_t strideFloats = d.Vertices.Stride / 4;
    for (uint32_t t = 1; t + 1 < n; ++t)
        for (const uint32_t i : {0u, t, t + 1})
            AppendWorkCopy(d, polygon + i * strideFloats);
    AfterWorkPrimitive(d);
}

void CutWireframe(CULL_DRAW& d, const uint32_t* v) {
    bool cut[4];
    const uint32_t n = CutTriangle(d, v, d.Scratch, cut);
    if (n < 3)
        return;
    const uint32_t strideFloats = d.Vertices.Stride / 4;
    uint32_t edges = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!(cut[i] && cut[(i + 1) % n]))
            edges |= 1u << i;
    // Flat shading: the provoking vertex of each fan triangle (the one after the centre) takes the uncut
    // triangle's colour, a cut point too: the near-plane cut gave it the colour of its out vertex.
    if (d.Flat)
        for (uint32_t i = 1; i + 1 < n; ++i)
            SwcullCopyFlatColour(d.Scratch + i * strideFloats, VertexOf(d, ProvokingOf(d, v)), d.Layout);
    SwcullDrawVertices(d, GEOM_SLOT_TRIANGLE_FAN, n - 2, edges, d.Scratch);
}

void CutPoints(CULL_DRAW& d, const uint32_t* v) {
    const uint32_t cull = d.Context->renderStates[D3DRS_CULLMODE];
    const uint32_t clockwise = SwcullIsClockwise(VertexOf(d, v[0]), VertexOf(d, v[1]), VertexOf(d, v[2]));
    if ((cull == GEOM_CULL_CW && clockwise == 1) || (cull == GEOM_CULL_CCW && clockwise == 0))
        return;
    const float* provoking = VertexOf(d, ProvokingOf(d, v));
    for (uint32_t i = 0; i < 3; ++i) {
        if (!IsIn(d, v[i]))
            continue;
        float* point = WorkVertex(d);
        std::memcpy(point, VertexOf(d, v[i]), d.Vertices.Stride);
        if (d.Flat)
            SwcullCopyFlatColour(point, provoking, d.Layout);
    }
    AfterWorkPrimitive(d);
}

// ---- the walks

void WalkTriangles(CULL_DRAW& d, FILL fill) {
    const uint32_t triangles = GeomPrimitiveCount(d.Type, d.Positions);
    // A fan whose centre is out has no whole triangle: no index batch, the index source stays.
    bool centreOut = false;
    if (d.Type == GEOM_TRIANGLE_FAN) {
        if (d.Positions == 0)
            return;
        const uint32_t centre = DrawVertexAt(d, 0);
        centreOut = !GeomHas(d.Vertices, centre) || !IsIn(d, centre);
    }
    if (!centreOut)
        GeomSwitchIndexSource(&d.IndexState, d.Context, d.Batch);
    d.BatchSlot = GEOM_SLOT_INDEXED_TRIANGLE_LIST;
    for (uint32_t k = 0; k < triangles; ++k) {
        uint32_t v[3];
        TriangleVertices(d, k, v);
        if (!GeomHas(d.Vertices, v[0]) || !GeomHas(d.Vertices, v[1]) || !GeomHas(d.Vertices, v[2]))
            continue; // an index outside the processed vertices: the triangle is not drawn
        const bool whole = IsIn(d, v[0]) && IsIn(d, v[1]) && IsIn(d, v[2]);
        if (whole) {
            AppendWhole(d, v, 3);
            continue;
        }
        if (fill == FILL::Solid)
            CutSolid(d, v);
        else if (fill == FILL::Wireframe)
            CutWireframe(d, v);
        else
            CutPoints(d, v);
    }
}

void WalkPointsLines(CULL_DRAW& d) {
    const uint32_t primitives = GeomPrimitiveCount(d.Type, d.Positions);
    GeomSwitchIndexSource(&d.IndexState, d.Context, d.Batch);
    if (d.Type == GEOM_POINT_LIST) {
        d.BatchSlot = GEOM_SLOT_INDEXED_POINT_LIST;
        for (uint32_t k = 0; k < primitives; ++k) {
            const uint32_t n = DrawVertexAt(d, k);
            if (GeomHas(d.Vertices, n) && IsIn(d, n))
                AppendWhole(d, &n, 1);
        }
        return;
    }
    d.BatchSlot = GEOM_SLOT_INDEXED_LINE_LIST;
    const uint32_t strideFloats = d.Vertices.Stride / 4;
    for (uint32_t k = 0; k < primitives; ++k) {
        const uint32_t first = d.Type == GEOM_LINE_LIST ? 2 * k : k;
        const uint32_t v[2] = {DrawVertexAt(d, first), DrawVertexAt(d, first + 1)};
        if (!GeomHas(d.Vertices, v[0]) || !GeomHas(d.Vertices, v[1]))
            continue;
        const bool in0 = IsIn(d, v[0]), in1 = IsIn(d, v[1]);
        if (in0 && in1) {
            AppendWhole(d, v, 2);
        } else if (in0 || in1) {
            // The line from its in end to the cut point, in the line's own order.
            const uint32_t inEnd = in0 ? 0 : 1;
            float* inSlot = d.Scratch + inEnd * strideFloats;
            float* cutSlot = d.Scratch + (1 - inEnd) * strideFloats;
            std::memcpy(inSlot, VertexOf(d, v[inEnd]), d.Vertices.Stride);
            SwcullClipNear(d.Hal, VertexOf(d, v[1 - inEnd]), VertexOf(d, v[inEnd]), d.Layout, d.Flat, cutSlot);
            SwcullDrawVertices(d, GEOM_SLOT_LINE_LIST, 1, GEOM_ALL_EDGES, d.Scratch);
        }
    }
}

// The draw's index list: the caller's own 16-bit list, the bound index-buffer object (mapped), or the 3D
// context's index memory, from the arguments' start. Null when there is none or the range leaves the buffer.
const uint8_t* IndexList(CULL_DRAW& d, const INDEXED_DRAW_ARGS* args, HAL_SURFACE** mapped) {
    if (args->UseUserIndices != 0)
        return static_cast<const uint8_t*>(args->UserIndices);
    const CONTEXT3D_INDEX_BINDING& binding = d.Context->indices;
    const uint64_t start = args->OffsetsInBytes ? uint64_t{args->StartIndex} : uint64_t{args->StartIndex} * d.IndexSize;
    if (binding.buffer) {
        if (start + uint64_t{d.Positions} * d.IndexSize > HalSurfaceSizeBytes(binding.buffer))
            return nullptr;
        void* base = nullptr;
        if (MapAllocation(d.Hal, binding.buffer, &base) != HAL_OK || !base)
            return nullptr;
        *mapped = binding.buffer;
        return static_cast<const uint8_t*>(base) + start;
    }
    return binding.cpuAddress ? static_cast<const uint8_t*>(binding.cpuAddress) + start : nullptr;
}

// The frame of every routine: the draw read, the walk, the remaining batches drawn, the index source restored.
uint32_t RunRoutine(HAL_CONTEXT* hal, uint32_t type, void* draw, SWVP_DRAW_RECORD* record, uint32_t indexBytes,
                    FILL fill) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !draw || !record || !GeomHasDrawTable(hal))
        return HAL_FAILED;
    CULL_DRAW state{};
    CULL_DRAW* d = &state;
    d->Hal = hal;
    d->Context = c;
    d->Record = record;
    d->Type = type;
    if (!GeomProcessedVertices(record, &d->Vertices))
        return HAL_FAILED;
    d->Layout = SwcullLayoutOf(record->OutputDecl);
    if (record->OutputStride > SWCULL_MAX_STRIDE || d->Layout.Bytes > record->OutputStride)
        return SWCULL_REFUSED;
    d->Flat = c->renderStates[D3DRS_SHADEMODE] == GEOM_SHADE_FLAT;
    d->Batch = SwcullIndexBuffer();
    d->Work = SwcullWorkArea();
    const MARGIN margin = fill == FILL::Point ? kPointMargin : kSolidMargin;
    const uint32_t marginVertices = type == GEOM_TRIANGLE_LIST    ? margin.list
                                    : type == GEOM_TRIANGLE_STRIP ? margin.strip
                                                                  : margin.fan;
    d->WorkCapacity = SWCULL_WORK_AREA_DWORDS / (record->OutputStride / 4) - marginVertices;
    d->WorkSlot = fill == FILL::Point ? GEOM_SLOT_POINT_LIST : GEOM_SLOT_TRIANGLE_LIST;

    HAL_SURFACE* mapped = nullptr;
    if (indexBytes == 0) {
        const auto* args = static_cast<const DRAW_ARGS*>(draw);
        d->PassedWord = args->UseUserVertices;
        d->Positions = record->VertexCount;
    } else {
        const auto* args = static_cast<const INDEXED_DRAW_ARGS*>(draw);
        d->PassedWord = args->UseUserIndices;
        d->IndexSize = indexBytes;
        d->Positions = VertexCountForPrimitives(type, args->PrimitiveCount);
        d->Indices = IndexList(*d, args, &mapped);
        if (!d->Indices)
            return HAL_FAILED;
    }

    if (fill == FILL::PointsLines)
        WalkPointsLines(*d);
    else
        WalkTriangles(*d, fill);
    SwcullDrawBatch(*d);
    DrawWork(*d);
    GeomRestoreIndexSource(&d->IndexState);
    if (mapped)
        UnmapAllocation(hal, mapped);
    return HAL_OK;
}

// The entries: the work buffers, then the routine by primitive class and fill mode.
uint32_t Entry(HAL_CONTEXT* hal, uint32_t type, uint32_t fillMode, void* draw, SWVP_DRAW_RECORD* record,
               const SWCULL_ROUTINE routines[4]) {
    if (!SwcullAllocBuffers())
        return SWCULL_NO_MEMORY;
    if (type < GEOM_POINT_LIST || type > GEOM_TRIANGLE_FAN)
        return HAL_OK;
    if (type < GEOM_TRIANGLE_LIST)
        return routines[3](hal, type, draw, record);
    if (fillMode < GEOM_FILL_POINT || fillMode > GEOM_FILL_SOLID)
        return HAL_OK;
    return routines[fillMode - 1](hal, type, draw, record);
}

} // namespace

SWCULL_LAYOUT SwcullLayoutOf(uint32_t layoutWord) {
    static constexpr uint32_t kSetFloats[4] = {2, 3, 4, 1};
    SWCULL_LAYOUT l{};
    uint32_t at = 16;
    if (layoutWord & 0x20)
        at += 4; // point size
    if (layoutWord & 0x40)
        l.Diffuse = at, at += 4;
    if (layoutWord & 0x80)
        l.Specular = at, at += 4;
    if (layoutWord & 0x2000)
        l.Fog = at, at += 4;
    uint32_t sets = (layoutWord >> 8) & 0xF;
    if (sets > SWCULL_MAX_TEXTURE_SETS)
        sets = SWCULL_MAX_TEXTURE_SETS;
    for (uint32_t i = 0; i < sets; ++i) {
        l.TexOffset[i] = at;
        l.TexFloats[i] = kSetFloats[(layoutWord >> (16 + 2 * i)) & 3];
        at += 4 * l.TexFloats[i];
    }
    l.Bytes = at;
    return l;
}

void SwcullClipNear(HAL_CONTEXT*, const float* a, const float* b, const SWCULL_LAYOUT& layout, uint32_t flat,
                    float* dst) {
    // 1. Homogeneous w and z of both ends, and where z = 0 lies between them.
    const float wA = 1.0f / a[3], wB = 1.0f / b[3];
    const float zA = a[2] * wA, zB = b[2] * wB;
    const float t = -zA / (zB - zA);
    // 2. The homogeneous position of the cut.
    const float w = wA + t * (wB - wA);
    const float xA = a[0] * wA, xB = b[0] * wB, yA = a[1] * wA, yB = b[1] * wB;
    const float x = xA + t * (xB - xA), y = yA + t * (yB - yA);
    // 3. Colours: bytes interpolated and truncated; flat keeps A's colour (the specular alpha still moves).
    const auto byteLerp = [t](uint32_t ca, uint32_t cb, uint32_t shift) {
        const float va = static_cast<float>((ca >> shift) & 0xFF), vb = static_cast<float>((cb >> shift) & 0xFF);
        const float v = va + t * (vb - va);
        return (v > -1.0f && v < 256.0f ? static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xFF : 0u) << shift;
    };
    if (layout.Diffuse) {
        const uint32_t ca = DrawWord(a, layout.Diffuse), cb = DrawWord(b, layout.Diffuse);
        DrawPutWord(dst, layout.Diffuse,
                    flat ? ca
                         : byteLerp(ca, cb, 24) | byteLerp(ca, cb, 16) | byteLerp(ca, cb, 8) | byteLerp(ca, cb, 0));
    }
    if (layout.Specular) {
        const uint32_t ca = DrawWord(a, layout.Specular), cb = DrawWord(b, layout.Specular);
        const uint32_t rgb =
            flat ? (ca & 0x00FFFFFF) : byteLerp(ca, cb, 16) | byteLerp(ca, cb, 8) | byteLerp(ca, cb, 0);
        DrawPutWord(dst, layout.Specular, byteLerp(ca, cb, 24) | rgb);
    }
    // 4. Fog and the texture coordinates.
    if (layout.Fog) {
        const float fA = Field(a, layout.Fog), fB = Field(b, layout.Fog);
        dst[layout.Fog / 4] = fA + t * (fB - fA);
    }
    for (uint32_t i = 0; i < SWCULL_MAX_TEXTURE_SETS && layout.TexOffset[i] != 0; ++i)
        for (uint32_t f = 0; f < layout.TexFloats[i]; ++f) {
            const uint32_t at = layout.TexOffset[i] / 4 + f;
            dst[at] = a[at] + t * (b[at] - a[at]);
        }
    // 5. Back to screen space, on the plane.
    dst[0] = x / w;
    dst[1] = y / w;
    dst[2] = 0.0f;
    dst[3] = 1.0f / w;
}

void SwcullCopyFlatColour(float* dst, const float* src, const SWCULL_LAYOUT& layout) {
    if (layout.Diffuse)
        DrawPutWord(dst, layout.Diffuse, DrawWord(src, layout.Diffuse));
    if (layout.Specular)
        DrawPutWord(dst, layout.Specular,
                    (DrawWord(dst, layout.Specular) & 0xFF000000) | (DrawWord(src, layout.Specular) & 0x00FFFFFF));
}

uint32_t SwcullIsClockwise(const float* a, const float* b, const float* c) {
    uint32_t r = (b[1] - a[1]) * (c[0] - a[0]) < (c[1] - a[1]) * (b[0] - a[0]) ? 1 : 0;
    for (const float* v : {a, b, c})
        if (v[3] < 0.0f)
            r ^= 1;
    return r;
}

uint32_t SwcullSolid(HAL_CONTEXT* h, uint32_t t, void* d, SWVP_DRAW_RECORD* r) {
    return RunRoutine(h, t, d, r, 0, FILL::Solid);
}
uint32_t SwcullSolidIndexed32(HAL_CONTEXT* h, uint32_t t, void* d, SWVP_DRAW_RECORD* r) {
    return RunRoutine(h, t, d, r, 4, FILL::Solid);
}
uint32_t SwcullSolidIndexed16(HAL_CONTEXT* h, uint32_t t, void* d, SWVP_DRAW_RECORD* r) {
    return RunRoutine(h, t, d, r, 2, FILL::Solid);
}
uint32_t SwcullWireframe(HAL_CONTEXT* h, uint32_t t, void* d, SWVP_DRAW_RECORD* r) {
    return RunRoutine(h, t, d, r, 0, FILL::Wireframe);
}
uint32_t SwcullWireframeIndexed32(HAL_CONTEXT* h, uint32_t t, void* d, SWVP_DRAW_RECORD* r) {
    return RunRoutine(h, t, d, r, 4, FILL::Wireframe);
}
uint32_t SwcullWireframeIndexed16(HAL_CONTEXT* h, uint32_t t, void* d, SWVP_DRAW_RECORD* r) {
    return RunRoutine(h, t, d, r, 2, FILL::Wireframe);
}
uint32_t SwcullPointFill(HAL_CONTEXT* h, uint32_t t, void* d, SWVP_DRAW_RECORD* r) {
    return RunRoutine(h, t, d, r, 0, FILL::Point);
}
uint32_t SwcullPointFillIndexed32(HAL_CONTEXT* h, uint32_t t, void* d, SWVP_DRAW_RECORD* r) {
    return RunRoutine(h, t, d, r, 4, FILL::Point);
}
uint32_t SwcullPointFillIndexed16(HAL_CONTEXT* h, uint32_t t, void* d, SWVP_DRAW_RECORD* r) {
    return RunRoutine(h, t, d, r, 2, FILL::Point);
}
uint32_t SwcullPointsLines(HAL_CONTEXT* h, uint32_t t, void* d, SWVP_DRAW_RECORD* r) {
    return RunRoutine(h, t, d, r, 0, FILL::PointsLines);
}
uint32_t SwcullPointsLinesIndexed32(HAL_CONTEXT* h, uint32_t t, void* d, SWVP_DRAW_RECORD* r) {
    return RunRoutine(h, t, d, r, 4, FILL::PointsLines);
}
uint32_t SwcullPointsLinesIndexed16(HAL_CONTEXT* h, uint32_t t, void* d, SWVP_DRAW_RECORD* r) {
    return RunRoutine(h, t, d, r, 2, FILL::PointsLines);
}

uint32_t SwcullDrawPrimitive(HAL_CONTEXT* hal, uint32_t type, uint32_t fillMode, void* draw, SWVP_DRAW_RECORD* record) {
    static constexpr SWCULL_ROUTINE kRoutines[4] = {SwcullPointFill, SwcullWireframe, SwcullSolid, SwcullPointsLines};
    return Entry(hal, type, fillMode, draw, record, kRoutines);
}
uint32_t SwcullDrawIndexedPrimitive32(HAL_CONTEXT* hal, uint32_t type, uint32_t fillMode, void* draw,
                                      SWVP_DRAW_RECORD* record) {
    static constexpr SWCULL_ROUTINE kRoutines[4] = {SwcullPointFillIndexed32, SwcullWireframeIndexed32,
                                                    SwcullSolidIndexed32, SwcullPointsLinesIndexed32};
    return Entry(hal, type, fillMode, draw, record, kRoutines);
}
uint32_t SwcullDrawIndexedPrimitive16(HAL_CONTEXT* hal, uint32_t type, uint32_t fillMode, void* draw,
                                      SWVP_DRAW_RECORD* record) {
    static constexpr SWCULL_ROUTINE kRoutines[4] = {SwcullPointFillIndexed16, SwcullWireframeIndexed16,
                                                    SwcullSolidIndexed16, SwcullPointsLinesIndexed16};
    return Entry(hal, type, fillMode, draw, record, kRoutines);
}
