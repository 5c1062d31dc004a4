// The clipped draw: the primitives of a software-processed draw walked on the CPU, the invisible ones dropped,
// the whole ones drawn from the processed vertices in 32-bit index batches, the others cut by the clipper
// (clipper.h) and drawn from the work area; user clip planes behind the adapter's capability.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swgeom/clip_draw.h"
#include "UserModeDX/swgeom/clipper.h"
#include "UserModeDX/swgeom/draw_issue.h"

namespace {

// A batch is drawn before it would pass 0x3FFFF indices: at most 87381 triangles or 131071 lines.
constexpr uint32_t kTriangleBatchLimit = 0x3FFFD;
constexpr uint32_t kLineBatchLimit = 0x3FFFE;
// Clipped triangles are drawn before the next clip once more than this many wait (one clip adds at most 13).
constexpr uint32_t kPendingClippedLimit = 242;
constexpr uint32_t kUserPlaneBits = 0x3F;

// The state of one clipped draw.
struct CLIP_DRAW {
    HAL_CONTEXT* Hal;
    CONTEXT_3D* Context;
    CLIP_STATE* State;
    const SWVP_DRAW_RECORD* Record;
    GEOM_VERTICES Vertices;
    uint32_t StrideDwords;
    uint32_t Type;
    uint32_t Positions;     // vertices (non-indexed) or indices of the draw
    const uint8_t* Indices; // null for non-indexed draws
    uint32_t IndexSize;     // 2 or 4
    uint32_t* Batch;        // the cull index buffer
    uint32_t BatchCount;
    uint32_t BatchPrimitives;
    uint32_t PendingTriangles; // clipped triangles waiting in the work area
    GEOM_INDEX_STATE IndexState;
};

// The vertex number at a position of the draw.
uint32_t VertexAt(const CLIP_DRAW& d, uint32_t p) {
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

// The vertex numbers of primitive k (1 to 3 of them); false when one is not a processed vertex (the primitive
// is then invisible).
uint32_t PrimitiveSize(uint32_t type) {
    return type == GEOM_POINT_LIST ? 1 : type <= GEOM_LINE_STRIP ? 2 : 3;
}
bool PrimitiveVertices(const CLIP_DRAW& d, uint32_t k, uint32_t out[3]) {
    uint32_t p[3] = {};
    switch (d.Type) {
        case GEOM_POINT_LIST:
            p[0] = k;
            break;
        case GEOM_LINE_LIST:
            p[0] = 2 * k, p[1] = 2 * k + 1;
            break;
        case GEOM_LINE_STRIP:
            p[0] = k, p[1] = k + 1;
            break;
        case GEOM_TRIANGLE_LIST:
            p[0] = 3 * k, p[1] = 3 * k + 1, p[2] = 3 * k + 2;
            break;
        case GEOM_TRIANGLE_STRIP:
            p[0] = k, p[1] = (k & 1) ? k + 2 : k + 1, p[2] = (k & 1) ? k + 1 : k + 2;
            break;
        default: // fan
            p[0] = 0, p[1] = k + 1, p[2] = k + 2;
            break;
    }
    const uint32_t n = PrimitiveSize(d.Type);
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = VertexAt(d, p[i]);
        if (!GeomHas(d.Vertices, out[i]))
            return false;
    }
    return true;
}

// ---- the draws

void DrawVertices(CLIP_DRAW& d, uint32_t slot, uint32_t primitives, uint32_t edgeMask, const void* vertices) {
    DRAW_ARGS args{};
    args.PrimitiveCount = primitives;
    args.EdgeFlags = edgeMask;
    args.UserVertices = vertices;
    args.UseUserVertices = 1;
    GeomCallDrawSlot(d.Hal, slot, &args);
}

void DrawFromWorkArea(CLIP_DRAW& d, uint32_t slot, uint32_t primitives, uint32_t edgeMask) {
    GeomPointStreamAtCpu(d.Context, SwcullWorkArea());
    DrawVertices(d, slot, primitives, edgeMask, SwcullWorkArea());
}

void DrawOneVertex(CLIP_DRAW& d, uint32_t slot, uint32_t primitives, uint32_t vertex) {
    const float* at = GeomVertex(d.Vertices, vertex);
    GeomPointStreamAtVertices(d.Context, d.Record, at);
    DrawVertices(d, slot, primitives, GEOM_ALL_EDGES, at);
}

// The index batch: its values count from the first processed vertex, where stream 0 then points.
void DrawBatch(CLIP_DRAW& d, uint32_t slot) {
    if (d.BatchCount == 0)
        return;
    const GEOM_VERTICES& v = d.Vertices;
    GeomPointStreamAtVertices(d.Context, d.Record, GeomVertex(v, v.First));
    d.Context->indices.cpuAddress = d.Batch;
    MarkStateDirty(d.Context, RSID_INDICES);
    INDEXED_DRAW_ARGS args{};
    args.NumVertices = v.Count;
    args.PrimitiveCount = d.BatchPrimitives;
    args.EdgeFlags = GEOM_ALL_EDGES;
    GeomCallDrawSlot(d.Hal, slot, &args);
    d.BatchCount = 0;
    d.BatchPrimitives = 0;
}

void AddToBatch(CLIP_DRAW& d, const uint32_t* vertices, uint32_t n, uint32_t limit, uint32_t slot) {
    if (d.BatchCount >= limit)
        DrawBatch(d, slot);
    for (uint32_t i = 0; i < n; ++i)
        d.Batch[d.BatchCount++] = vertices[i] - d.Vertices.First;
    ++d.BatchPrimitives;
}

void DrawPendingTriangles(CLIP_DRAW& d) {
    if (d.PendingTriangles != 0)
        DrawFromWorkArea(d, GEOM_SLOT_TRIANGLE_LIST, d.PendingTriangles, GEOM_ALL_EDGES);
    d.PendingTriangles = 0;
    d.State->writePosition = 0;
}

bool Rejected(uint32_t codes) {
    return (codes & CLIP_REJECT_MASK) != 0;
}

// ---- the loops

void StartLoop(CLIP_DRAW& d) {
    CLIP_STATE* s = d.State;
    s->fvf = d.Record->OutputDecl;
    s->stride = d.StrideDwords; // where the line clipper packs its vertices
    s->flat = d.Context->renderStates[D3DRS_SHADEMODE] == GEOM_SHADE_FLAT;
    s->provoking = 0;
}

uint32_t PrimitivesOf(const CLIP_DRAW& d) {
    return GeomPrimitiveCount(d.Type, d.Positions);
}

// One draw per primitive.
void FlatLoop(CLIP_DRAW& d) {
    StartLoop(d);
    CLIP_STATE* s = d.State;
    if (d.Type == GEOM_TRIANGLE_FAN)
        s->provoking = 1;
    const uint32_t primitives = PrimitivesOf(d);
    for (uint32_t k = 0; k < primitives; ++k) {
        uint32_t v[3];
        if (!PrimitiveVertices(d, k, v))
            continue;
        const GEOM_VERTICES& pv = d.Vertices;
        if (d.Type == GEOM_POINT_LIST) {
            if (!(GeomCode(pv, v[0]) & CLIP_NEEDS_CLIPPER))
                DrawOneVertex(d, GEOM_SLOT_POINT_LIST, 1, v[0]);
        } else if (d.Type <= GEOM_LINE_STRIP) {
            const uint32_t c0 = GeomCode(pv, v[0]), c1 = GeomCode(pv, v[1]);
            if (Rejected(c0 & c1))
                continue;
            if (ClipLine(s, GeomVertex(pv, v[0]), GeomVertex(pv, v[1]), c0, c1))
                DrawFromWorkArea(d, GEOM_SLOT_LINE_LIST, 1, GEOM_ALL_EDGES);
        } else {
            const uint32_t c0 = GeomCode(pv, v[0]), c1 = GeomCode(pv, v[1]), c2 = GeomCode(pv, v[2]);
            if (Rejected(c0 & c1 & c2))
                continue;
            uint32_t edgeMask = GEOM_ALL_EDGES;
            const uint32_t n = ClipPolygon(s, GeomVertex(pv, v[0]), GeomVertex(pv, v[1]), GeomVertex(pv, v[2]),
                                           &edgeMask, c0, c1, c2, d.StrideDwords);
            if (n > 2)
                DrawFromWorkArea(d, GEOM_SLOT_TRIANGLE_FAN, n - 2, edgeMask);
        }
    }
}

// Runs of visible points of a non-indexed point list, one draw each.
void SmoothPointRuns(CLIP_DRAW& d) {
    uint32_t runStart = 0, runLength = 0;
    const uint32_t primitives = PrimitivesOf(d);
    for (uint32_t k = 0; k < primitives; ++k) {
        uint32_t v[3];
        const bool visible = PrimitiveVertices(d, k, v) && !(GeomCode(d.Vertices, v[0]) & CLIP_NEEDS_CLIPPER);
        if (visible) {
            if (runLength++ == 0)
                runStart = v[0];
            continue;
        }
        if (runLength != 0)
            DrawOneVertex(d, GEOM_SLOT_POINT_LIST, runLength, runStart);
        runLength = 0;
    }
    if (runLength != 0)
        DrawOneVertex(d, GEOM_SLOT_POINT_LIST, runLength, runStart);
}

// Whole primitives in index batches, clipped triangles collected into triangle lists.
void SmoothLoop(CLIP_DRAW& d) {
    StartLoop(d);
    CLIP_STATE* s = d.State;
    if (d.Type == GEOM_TRIANGLE_FAN)
        s->provoking = 1;
    GeomSwitchIndexSource(&d.IndexState, d.Context, d.Batch);
    s->writePosition = 0;
    const GEOM_VERTICES& pv = d.Vertices;
    const uint32_t primitives = PrimitivesOf(d);

    if (d.Type == GEOM_POINT_LIST) {
        if (!d.Indices) {
            SmoothPointRuns(d);
        } else {
            for (uint32_t k = 0; k < primitives; ++k) {
                uint32_t v[3];
                if (PrimitiveVertices(d, k, v) && !(GeomCode(pv, v[0]) & CLIP_NEEDS_CLIPPER))
                    AddToBatch(d, v, 1, SWCULL_INDEX_BUFFER_BYTES / 4, GEOM_SLOT_INDEXED_POINT_LIST);
            }
            DrawBatch(d, GEOM_SLOT_INDEXED_POINT_LIST);
        }
    } else if (d.Type <= GEOM_LINE_STRIP) {
        for (uint32_t k = 0; k < primitives; ++k) {
            uint32_t v[3];
            if (!PrimitiveVertices(d, k, v))
                continue;
            const uint32_t c0 = GeomCode(pv, v[0]), c1 = GeomCode(pv, v[1]);
            if (!d.Indices && Rejected(c0 & c1))
                continue;
            if (!((c0 | c1) & CLIP_NEEDS_CLIPPER)) {
                AddToBatch(d, v, 2, kLineBatchLimit, GEOM_SLOT_INDEXED_LINE_LIST);
                continue;
            }
            DrawBatch(d, GEOM_SLOT_INDEXED_LINE_LIST);
            if (ClipLine(s, GeomVertex(pv, v[0]), GeomVertex(pv, v[1]), c0, c1))
                DrawFromWorkArea(d, GEOM_SLOT_LINE_LIST, 1, GEOM_ALL_EDGES);
        }
        DrawBatch(d, GEOM_SLOT_INDEXED_LINE_LIST);
    } else {
        const bool keepBatch = !d.Indices && d.Type == GEOM_TRIANGLE_FAN;
        for (uint32_t k = 0; k < primitives; ++k) {
            uint32_t v[3];
            if (!PrimitiveVertices(d, k, v))
                continue;
            const uint32_t c0 = GeomCode(pv, v[0]), c1 = GeomCode(pv, v[1]), c2 = GeomCode(pv, v[2]);
            if (Rejected(c0 & c1 & c2))
                continue;
            if (!((c0 | c1 | c2) & CLIP_NEEDS_CLIPPER)) {
                AddToBatch(d, v, 3, kTriangleBatchLimit, GEOM_SLOT_INDEXED_TRIANGLE_LIST);
                continue;
            }
            if (!keepBatch)
                DrawBatch(d, GEOM_SLOT_INDEXED_TRIANGLE_LIST);
            if (d.PendingTriangles > kPendingClippedLimit)
                DrawPendingTriangles(d);
            uint32_t edgeMask = GEOM_ALL_EDGES;
            const uint32_t n = ClipPolygon(s, GeomVertex(pv, v[0]), GeomVertex(pv, v[1]), GeomVertex(pv, v[2]),
                                           &edgeMask, c0, c1, c2, d.StrideDwords);
            if (n < 3)
                continue;
            if (!s->wireframe)
                d.PendingTriangles += n - 2;
            else
                DrawFromWorkArea(d, GEOM_SLOT_TRIANGLE_FAN, n - 2, edgeMask);
        }
        DrawPendingTriangles(d);
        DrawBatch(d, GEOM_SLOT_INDEXED_TRIANGLE_LIST);
    }
    GeomRestoreIndexSource(&d.IndexState);
}

// The layout the clipper reads and writes fits the stride, with at most 32 texture floats.
bool LayoutUsable(uint32_t fvf, uint32_t stride) {
    const uint32_t dwords = ClipLayoutDwords(fvf);
    return dwords != 0 && ClipTextureFloats(fvf) <= CLIP_MAX_TEXTURE_FLOATS && dwords * 4 <= stride;
}

// The draw's index data: the record's, else the bound index-buffer object's memory, else the application's,
// each from the draw's start index. Null when there is none.
const uint8_t* IndexData(CLIP_DRAW& d, HAL_SURFACE** mapped) {
    const SWVP_DRAW_RECORD* r = d.Record;
    if (r->Indices)
        return static_cast<const uint8_t*>(r->Indices);
    const CONTEXT3D_INDEX_BINDING& binding = d.Context->indices;
    const uint64_t start = uint64_t{r->StartIndex} * d.IndexSize;
    if (binding.buffer) {
        const uint64_t end = start + uint64_t{r->IndexCount} * d.IndexSize;
        if (end > HalSurfaceSizeBytes(binding.buffer))
            return nullptr;
        void* base = nullptr;
        if (MapAllocation(d.Hal, binding.buffer, &base) != HAL_OK || !base)
            return nullptr;
        *mapped = binding.buffer;
        return static_cast<const uint8_t*>(base) + start;
    }
    return binding.cpuAddress ? static_cast<const uint8_t*>(binding.cpuAddress) + start : nullptr;
}

// Reads the draw for a loop: false when the processed vertices (or, indexed, the index data) are missing.
bool PrepareLoop(CONTEXT_3D* c, CLIP_STATE* s, SWVP_DRAW_RECORD* record, bool indexed, CLIP_DRAW& d,
                 HAL_SURFACE** mapped) {
    d = CLIP_DRAW{};
    d.Hal = c->owner;
    d.Context = c;
    d.State = s;
    d.Record = record;
    d.Type = record->PrimitiveType;
    if (!GeomProcessedVertices(record, &d.Vertices))
        return false;
    d.StrideDwords = record->OutputStride / 4;
    d.Batch = SwcullIndexBuffer();
    if (!indexed) {
        d.Positions = record->VertexCount;
        return true;
    }
    d.IndexSize = record->IndexSize != 0 ? record->IndexSize : c->indices.indexSize;
    if (d.IndexSize != 4)
        d.IndexSize = 2;
    d.Positions = record->IndexCount;
    d.Indices = IndexData(d, mapped);
    return d.Indices != nullptr;
}

uint32_t RunLoop(CONTEXT_3D* c, CLIP_STATE* s, SWVP_DRAW_RECORD* record, bool indexed, void (*loop)(CLIP_DRAW&)) {
    if (!c || !s || !record || !c->owner)
        return 0;
    CLIP_DRAW d;
    HAL_SURFACE* mapped = nullptr;
    if (!PrepareLoop(c, s, record, indexed, d, &mapped))
        return 0;
    loop(d);
    if (mapped)
        UnmapAllocation(c->owner, mapped);
    return 1;
}

} // namespace

uint32_t ClipLoopFlat(CONTEXT_3D* c, CLIP_STATE* s, SWVP_DRAW_RECORD* record) {
    return RunLoop(c, s, record, false, FlatLoop);
}
uint32_t ClipLoopFlatIndexed(CONTEXT_3D* c, CLIP_STATE* s, SWVP_DRAW_RECORD* record) {
    return RunLoop(c, s, record, true, FlatLoop);
}
uint32_t ClipLoopSmooth(CONTEXT_3D* c, CLIP_STATE* s, SWVP_DRAW_RECORD* record) {
    return RunLoop(c, s, record, false, SmoothLoop);
}
uint32_t ClipLoopSmoothIndexed(CONTEXT_3D* c, CLIP_STATE* s, SWVP_DRAW_RECORD* record) {
    return RunLoop(c, s, record, true, SmoothLoop);
}

uint32_t ClipDraw(HAL_CONTEXT* hal, SWVP_DRAW_RECORD* record) {
    // 1. The 3D context and its clip record (the draw body made it).
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    CLIP_STATE* s = c ? c->swcullArea : nullptr;
    if (!s || !record || !GeomHasDrawTable(hal) || c->owner != hal)
        return 0;
    // 2. The work buffers.
    if (!SwcullAllocBuffers())
        return 0;
    // Primitive types outside 1 to 6 and layouts the clipper cannot read are left to the caller.
    if (record->PrimitiveType < GEOM_POINT_LIST || record->PrimitiveType > GEOM_TRIANGLE_FAN ||
        !LayoutUsable(record->OutputDecl, record->OutputStride))
        return 0;
    // A viewport of zero area shows nothing.
    if (!s->setUp)
        SwcullSetupViewport(c);
    if (!s->setUp)
        return 1;
    // The user clip planes, the wireframe flag and the loop for the shade mode and index form.
    ClipSetupUserPlanes(hal, s, record);
    s->wireframe = c->renderStates[D3DRS_FILLMODE] == GEOM_FILL_WIREFRAME;
    const bool flat = c->renderStates[D3DRS_SHADEMODE] == GEOM_SHADE_FLAT;
    uint32_t (*loop)(CONTEXT_3D*, CLIP_STATE*, SWVP_DRAW_RECORD*) = nullptr;
    if (record->IndexCount != 0)
        loop = flat ? ClipLoopFlatIndexed : ClipLoopSmoothIndexed;
    else
        loop = flat ? ClipLoopFlat : ClipLoopSmooth;
    // The loop's answer says whether the draw was clipped here (1) or is left to the caller (0).
    return loop(c, s, record) != 0 ? 1 : 0;
}

// ---- user clip planes

void ClipSetupUserPlanes(HAL_CONTEXT* hal, CLIP_STATE* s, SWVP_DRAW_RECORD* record) {
    CONTEXT_3D* c = hal->Current3D;
    s->userPlaneMask = c->renderStates[D3DRS_CLIPPLANEENABLE] & kUserPlaneBits;
    if (s->softwareUserPlanes && s->userPlaneMask) {
        ClipTransformUserPlanes(hal, s, record);
        ClipUserPlaneCodes(hal, s, record);
    } else {
        s->userPlaneMask = 0;
    }
}

void ClipTransformUserPlanes(HAL_CONTEXT* hal, CLIP_STATE* s, SWVP_DRAW_RECORD* record) {
    const CONTEXT_3D* c = hal->Current3D;
    // Clipper space to clip space (x' = 2x - w, y' = 2y - w), and clipper space to homogeneous screen space.
    static constexpr double kToClip[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
    const double w = c->viewport.width, h = c->viewport.height;
    const double viewport[16] = {w, 0, 0, 0, 0, -h, 0, 0, 0, 0, 1, 0, double(c->viewport.x), double(c->viewport.y) + h,
                                 0, 1};
    double inverse[16], screen[16];
    pfnInvertDD2(inverse, viewport);
    const bool fixedFunction = (record->VertexProcessing & SWVP_PLANES_FIXED_FUNCTION) != 0;
    const double* toClipper = fixedFunction ? c->clipPlaneMatrix : kToClip;
    pfnMultiplyDDD(screen, inverse, toClipper);
    for (uint32_t i = 0; i < CLIP_USER_PLANES; ++i) {
        if (!(s->userPlaneMask & (1u << i)))
            continue;
        const float* p = c->clipPlanes[i];
        for (uint32_t j = 0; j < 4; ++j) {
            float clip = 0.0f, scr = 0.0f;
            for (uint32_t k = 0; k < 4; ++k) {
                clip += p[k] * static_cast<float>(toClipper[4 * j + k]);
                scr += p[k] * static_cast<float>(screen[4 * j + k]);
            }
            s->clipPlanes[i][j] = clip;
            s->screenPlanes[i][j] = scr;
        }
    }
}

void ClipUserPlaneCodes(HAL_CONTEXT*, CLIP_STATE* s, SWVP_DRAW_RECORD* record) {
    GEOM_VERTICES v{};
    if (!GeomProcessedVertices(record, &v))
        return;
    for (uint32_t i = 0; i < CLIP_USER_PLANES; ++i) {
        if (!(s->userPlaneMask & (1u << i)))
            continue;
        const float* p = s->screenPlanes[i];
        for (uint32_t k = 0; k < v.Count; ++k) {
            const float* at = GeomVertex(v, v.First + k);
            const float f = at[2] * p[2] + at[1] * p[1] + at[0] * p[0] + p[3];
            if ((at[3] > 0.0f && f < 0.0f) || (at[3] < 0.0f && f > 0.0f))
                v.Codes[k] |= CLIP_USER0 << i;
        }
    }
}
