// The primitive slots of a Direct3D device's draw context (slots 2 to 13): the count check, the current
// primitive type, the path choice and the emitter of the path.
#include <cstdint>

#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_internal.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/swcull_services.h"
#include "UserModeDX/swvp/swvp_services.h"

namespace {

// The values are Direct3D 9's own primitive type numbers, and IsTriangleType relies on the three
// triangle types being the consecutive values 4 to 6.
constexpr uint32_t kPointList = 1, kLineList = 2, kLineStrip = 3, kTriangleList = 4, kTriangleStrip = 5,
                   kTriangleFan = 6;
constexpr uint32_t kFillPoint = 1, kFillSolid = 3, kShadeFlat = 1;
// The pipeline sync a point list sends on a 640 x 480 primary with multisampling configured.
constexpr uint32_t kMultisampleDefault = 0x80000000;
constexpr uint32_t kSyncPointListKind = 2;
constexpr uint32_t kSyncWidth = 640, kSyncHeight = 480;
// The position-only CPU variant of a vertex shader (its code size weighs the culling).
constexpr uint32_t kPositionOnlyVariant = 1;
constexpr uint32_t kTriangleListMark = 0x8;     // bit 3 of the draw-kind word
constexpr uint32_t kAppDropFirstLineList = 190; // drops the first line list after each frame mark
constexpr uint32_t kGamePatch2LVertexCacheRuns = 0x200000;

uint32_t MinimumCount(uint32_t type) {
    return type == kPointList ? 1 : (type == kLineList || type == kLineStrip) ? 2 : 3;
}

bool IsTriangleType(uint32_t type) {
    return type >= kTriangleList && type <= kTriangleFan;
}

bool HasProfile(const HAL_CONTEXT* context) {
    return (context->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) != 0;
}

// Steps 1 to 6 of every slot: the marks, the path, the count and the current type. Returns false with the
// slot's answer in *result when the slot ends there.
bool BeginSlot(HAL_CONTEXT* context, uint32_t slotType, uint32_t indexed, uint32_t user, uint32_t edgeFlags,
               uint32_t primitives, uint32_t* count, uint32_t* drawnType, uint32_t* result) {
    CONTEXT_3D* c = context->Current3D;
    // The mark is set before the count is checked, so a triangle list that turns out empty still
    // leaves it in drawKind.
    if (slotType == kTriangleList)
        c->drawKind |= kTriangleListMark;
    // Clearing frameMark when the list is dropped lets the following line lists through until the
    // mark is set again. The dropped draw answers HAL_OK, so the caller takes it as drawn.
    if (indexed == 0 && slotType == kLineList && context->ApplicationId == kAppDropFirstLineList &&
        HasProfile(context) && c->frameMark != 0) {
        c->frameMark = 0;
        *result = HAL_OK;
        return false;
    }
    // The path is stored in the 3D context because the switch of each slot and CullingPays read it
    // from there. It is chosen before the count check, so an empty draw also replaces the previous
    // path.
    c->drawPath = ChooseDrawPath(context, indexed, user, edgeFlags, slotType);
    // The count is kept in 64 bits because a 32-bit product could wrap: a triangle list of
    // 0x60000000 primitives needs 4831838208 vertices, which the check below against UINT32_MAX
    // turns into a failure instead of a short draw.
    const uint64_t n = DrawVerticesOfPrimitives(slotType, primitives);
    // One primitive of a known type already reaches its minimum, so this ends draws of zero
    // primitives, for which the vertex count is 0.
    if (n < MinimumCount(slotType)) {
        *result = HAL_NOTHING_TO_DO;
        return false;
    }
    if (n > UINT32_MAX) {
        *result = HAL_FAILED;
        return false;
    }
    *count = static_cast<uint32_t>(n);
    // The state is marked dirty only on a change, so runs of draws of one type cost nothing here.
    // The slot's type is recorded, not the drawn type, which becomes a point list when triangles
    // are filled as points.
    if (c->primitiveType != slotType) {
        c->primitiveType = slotType;
        MarkStateDirty(c, RSID_PRIMITIVE_TYPE);
    }
    *drawnType = IsTriangleType(slotType) && c->renderStates[D3DRS_FILLMODE] == kFillPoint ? kPointList : slotType;
    return true;
}

// Emitters answer non-zero for success, the slots HAL_OK. An emitted value still at its initial 0,
// as on a path without an emitter for the type, therefore becomes HAL_FAILED.
uint32_t Answer(uint32_t emitted) {
    return emitted != 0 ? HAL_OK : HAL_FAILED;
}

uint32_t FlatShading(const CONTEXT_3D* c) {
    return c->renderStates[D3DRS_SHADEMODE] == kShadeFlat ? 1 : 0;
}

// Step 9 of slot 7: a point list on a 640 x 480 primary with a multisample count configured syncs the pipeline,
// whatever its emitter answered.
void SyncAfterPointList(HAL_CONTEXT* context) {
    if (context->Settings == nullptr)
        return;
    const uint32_t samples = context->Settings[DS_VKTDW_MultiSampleCount];
    // Both 0 and 0x80000000 count as no multisample count configured and send no sync.
    if (samples == 0 || samples == kMultisampleDefault)
        return;
    const HW_GPU_INFO* gpu = FirstGpuInfo(context);
    if (gpu == nullptr)
        return;
    // A view index outside the mode array falls back to view 0 rather than reading past its end.
    const HW_MODE_BLOCK& primary = gpu->Mode[context->ViewIndex < HW_VIEW_COUNT ? context->ViewIndex : 0];
    if (primary.Width == kSyncWidth && primary.Height == kSyncHeight)
        EngineCalls().EmitPipelineSync(context, kSyncPointListKind);
}

// Conditions 1 to 8 of the CPU culling of a large indexed triangle list.
bool CullingPays(HAL_CONTEXT* context, const INDEXED_DRAW_ARGS* draw) {
    // The tests run from cheap state checks to the command buffer flush, and the first one that
    // fails leaves the list to the normal path. A true answer only allows the culling;
    // DrawIndexedSlot still needs SwcullIndexedTriangles to succeed.
    CONTEXT_3D* c = context->Current3D;
    const uint32_t* settings = context->Settings;
    if (settings == nullptr || settings[DS_VKTDW_ForceSWTLPath] != 0 || settings[DS_VKTDW_SwCull] == 0)
        return false;
    if (c->currentVertexShader <= 0)
        return false;
    // The culling runs the vertex shader on the CPU, so a shader without an entry or with no
    // software mode rules it out.
    const VS_OBJECT_ENTRY* shader = FindVertexShaderEntry(c, c->currentVertexShader);
    if (shader == nullptr || shader->SwMode == VS_SW_MODE_NONE)
        return false;
    if (c->currentPixelShader == 0 && c->renderStates[D3DRS_COLORWRITEENABLE] != 0)
        return false;
    if (c->renderStates[D3DRS_CLIPPING] == 0 || c->renderStates[D3DRS_FILLMODE] != kFillSolid)
        return false;
    // The list must have a declaration and 16-bit indices from the bound index buffer.
    // EmitCulledList depends on this width, since it clears the flag for the user index size.
    if (c->currentHwDecl == nullptr || draw->NumVertices == 0 || draw->UseUserIndices != 0 ||
        draw->OffsetsInBytes != 0 || c->indices.indexSize != 2)
        return false;
    // Only these two paths have a culled counterpart: DrawIndexedSlot adds DRAW_PATH_CULLED to the
    // path, and its switch handles just those two sums.
    if (c->drawPath != DRAW_PATH_INLINE && c->drawPath != DRAW_PATH_BUFFERS)
        return false;
    if (draw->NumVertices <= context->SwCullIndexThreshold)
        return false;
    // The backlog the GPU still has to draw against the CPU's work to cull the list.
    const uint32_t backlog = CmdBufFlush(context, 1);
    // The cost is shader code size times vertices, divided by the budget. With a code size of 200,
    // 3000 vertices and a budget of 1000 it is 600, so a backlog of 601 allows culling and one of
    // 600 does not. A budget of 0 gives the largest cost, which no backlog exceeds; a shader
    // without a software record costs 0, so a non-zero backlog is enough.
    const uint32_t divisor = context->SwCullVertexBudget;
    const uint64_t codeSize = shader->SwRecord != nullptr ? shader->SwRecord->CodeSize[kPositionOnlyVariant] : 0;
    const uint64_t cost = divisor != 0 ? (codeSize * draw->NumVertices) / divisor : UINT64_MAX;
    return backlog > cost;
}

// Paths 12 and 13: the indices that survived the culling, drawn from the culling's list in place of the
// application's; the record's index fields are put back.
uint32_t EmitCulledList(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, const SWCULL_INDEX_LIST& kept,
                        bool cacheRuns) {
    // The emitters read their indices through the draw record, so the culled list is swapped into
    // the caller's record for the call. Every field changed below must be saved here and restored
    // after the emitter, whether it succeeded or not.
    const uint32_t savedStart = draw->StartIndex, savedUse = draw->UseUserIndices, savedFlags = draw->DrawFlags;
    const void* savedIndices = draw->UserIndices;
    draw->UseUserIndices = 1;
    draw->UserIndices = kept.Indices;
    // The kept list is compact and starts at its first index, so the application's start index
    // must not be applied to it.
    draw->StartIndex = 0;
    draw->DrawFlags &= ~DRAW_ARGS_USER_INDEX_SIZE; // 16-bit indices
    uint32_t emitted = 0;
    // The culled path is the original one plus DRAW_PATH_CULLED, so this tells inline vertices
    // from vertex buffers. The emitters get kept.Count, not the count of the application's list.
    if (context->Current3D->drawPath == DRAW_PATH_CULLED + DRAW_PATH_INLINE)
        emitted = EmitInlineIndexedVertices(context, type, draw, kept.Count);
    else
        emitted = cacheRuns ? EmitVertexCacheRuns(context, draw, kept.Count)
                            : EmitHwIndexedDraw(context, type, draw, kept.Count);
    draw->StartIndex = savedStart;
    draw->UseUserIndices = savedUse;
    draw->UserIndices = savedIndices;
    draw->DrawFlags = savedFlags;
    return emitted;
}

// Shared body of the non-indexed slots: BeginSlot settles path, count and type, then the path
// selects one emitter. The record must really be a DRAW_ARGS, as the cast from void* checks
// nothing.
uint32_t DrawSlot(HAL_CONTEXT* context, uint32_t slotType, void* record) {
    auto* draw = static_cast<DRAW_ARGS*>(record);
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return HAL_FAILED;
    uint32_t count = 0, type = 0, result = 0;
    if (!BeginSlot(context, slotType, 0, draw->UseUserVertices, draw->EdgeFlags, draw->PrimitiveCount, &count, &type,
                   &result))
        return result;
    CONTEXT_3D* c = context->Current3D;
    // Tested on the slot's type, because in point fill mode the drawn type is already a point
    // list. For the same reason the point fill and wireframe emitters get slotType, from which
    // they can still tell list, strip and fan apart.
    const bool triangles = IsTriangleType(slotType);
    uint32_t emitted = 0;
    switch (c->drawPath) {
        case DRAW_PATH_INLINE:
            // The 3D blit's whole-surface fan goes in strips.
            if (slotType == kTriangleFan && (context->OptionWord & HAL_OPTION_BLIT_DRAWING) != 0)
                emitted = EmitReplicatedFan(context, type, draw, count);
            else
                emitted = EmitInlineVertices(context, type, draw, count);
            break;
        case DRAW_PATH_BUFFERS:
            emitted = EmitHwVertexBufferDraw(context, type, draw, count);
            break;
        case DRAW_PATH_POINT_FILL:
            if (triangles)
                emitted = EmitPointFillTriangles(context, slotType, draw, count, c->renderStates[D3DRS_CULLMODE],
                                                 FlatShading(c));
            break;
        case DRAW_PATH_WIREFRAME_LINES:
            if (triangles)
                emitted = EmitWireframeAsLines(context, slotType, draw, count);
            break;
        case DRAW_PATH_AA_WIREFRAME:
            if (triangles)
                emitted = EmitAntialiasedWireframe(context, slotType, draw, count, c->renderStates[D3DRS_CULLMODE],
                                                   FlatShading(c));
            break;
        case DRAW_PATH_WIREFRAME_FAN:
            // This path has an emitter for fans alone; another type reaching it leaves emitted at
            // 0 and the slot answers failure.
            if (slotType == kTriangleFan)
                emitted = EmitWireframeFan(context, draw);
            break;
        case DRAW_PATH_ONE_BY_ONE:
            if (triangles)
                emitted = EmitTrianglesOneByOne(context, type, draw, count);
            break;
        default:
            break; // the path has no emitter in this slot
    }
    if (slotType == kPointList)
        SyncAfterPointList(context);
    return Answer(emitted);
}

// Indexed counterpart of DrawSlot, with the CPU culling placed between the path choice and the
// switch. The record must be an INDEXED_DRAW_ARGS.
uint32_t DrawIndexedSlot(HAL_CONTEXT* context, uint32_t slotType, void* record) {
    auto* draw = static_cast<INDEXED_DRAW_ARGS*>(record);
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return HAL_FAILED;
    uint32_t count = 0, type = 0, result = 0;
    if (!BeginSlot(context, slotType, 1, draw->UseUserIndices, static_cast<uint32_t>(draw->EdgeFlags),
                   draw->PrimitiveCount, &count, &type, &result))
        return result;
    CONTEXT_3D* c = context->Current3D;
    // Testing the drawn type as well keeps triangles filled as points out of the vertex-cache
    // runs, whose emitter takes no primitive type.
    const bool cacheRuns = slotType == kTriangleList && type == kTriangleList &&
                           (context->GamePatch[GAME_PATCH_2_LOW] & kGamePatch2LVertexCacheRuns) != 0;
    // Step 7 of slot 8: a large list may be culled on the CPU first; everything culled ends the draw.
    SWCULL_INDEX_LIST kept{};
    if (slotType == kTriangleList) {
        // CullingPays reads the path that BeginSlot has just stored, so it must come after it. The
        // kept list is used only when SwcullIndexedTriangles answers non-zero; otherwise the path
        // and the application's indices stay as they were.
        if (CullingPays(context, draw) && SwcullIndexedTriangles(context, type, draw, &kept) != 0) {
            if (kept.Count == 0)
                return HAL_OK;
            // Moves the path to its culled counterpart, so that the switch below draws the kept
            // list through EmitCulledList.
            c->drawPath += DRAW_PATH_CULLED;
        }
        // Runs for triangle lists whether or not they were culled, but not when the culling
        // removed everything, since that draw has already returned.
        SwcullUpdateController(context, 0);
    }
    const bool triangles = IsTriangleType(slotType);
    uint32_t emitted = 0;
    switch (c->drawPath) {
        case DRAW_PATH_INLINE:
        case DRAW_PATH_INLINE_INDEX_BUFFER:
            emitted = EmitInlineIndexedVertices(context, type, draw, count);
            break;
        case DRAW_PATH_BUFFERS:
            emitted =
                cacheRuns ? EmitVertexCacheRuns(context, draw, count) : EmitHwIndexedDraw(context, type, draw, count);
            break;
        case DRAW_PATH_INDEX_BUFFER:
            emitted = cacheRuns ? EmitVertexCacheRuns(context, draw, count)
                                : EmitHwIndexBufferDraw(context, type, draw, count);
            break;
        // The indexed form of these fill paths is numbered one above the non-indexed form that
        // DrawSlot handles.
        case DRAW_PATH_POINT_FILL + 1:
            if (triangles)
                emitted = EmitIndexedPointFillTriangles(context, slotType, draw, count, c->renderStates[D3DRS_CULLMODE],
                                                        FlatShading(c));
            break;
        case DRAW_PATH_WIREFRAME_LINES + 1:
            if (triangles)
                emitted = EmitIndexedWireframeAsLines(context, slotType, draw, count);
            break;
        case DRAW_PATH_AA_WIREFRAME + 1:
            if (triangles)
                emitted = EmitIndexedAntialiasedWireframe(context, slotType, draw, count,
                                                          c->renderStates[D3DRS_CULLMODE], FlatShading(c));
            break;
        case DRAW_PATH_ONE_BY_ONE:
            if (triangles)
                emitted = EmitIndexedTrianglesOneByOne(context, type, draw, count);
            break;
        case DRAW_PATH_CULLED + DRAW_PATH_INLINE:
        case DRAW_PATH_CULLED + DRAW_PATH_BUFFERS:
            if (slotType == kTriangleList)
                emitted = EmitCulledList(context, type, draw, kept, cacheRuns);
            break;
        default:
            break; // the path has no emitter in this slot
    }
    return Answer(emitted);
}

} // namespace

// Answers whether an indexed draw through the index buffer path would do nothing beyond writing
// its packets. It refuses on each condition that brings extra work, and it judges by the path
// already stored in the context, without choosing one.
bool IndexBufferDrawWritesPacketsOnly(const HAL_CONTEXT* context, uint32_t primitiveType, uint32_t startIndex,
                                      uint32_t count) {
    const CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    if (c == nullptr || c->drawPath != DRAW_PATH_INDEX_BUFFER || primitiveType == kPointList ||
        primitiveType > kTriangleFan || c->indices.buffer == nullptr || c->currentHwDecl == nullptr)
        return false;
    // The entry's own per-draw work: application cases and patches (sync before the draw, two-pass alpha test,
    // vertex-cache runs), CPU culling and its controller, the forced software path, cache invalidation.
    if ((HasProfile(context) && context->ApplicationId != 0) ||
        (context->GamePatch[GAME_PATCH_0_LOW] & DRAW_PATCH_0L_SYNC_BEFORE_INDEXED) != 0 ||
        (context->GamePatch[GAME_PATCH_2_LOW] & (DRAW_PATCH_2L_TWO_PASS_ALPHA | kGamePatch2LVertexCacheRuns)) != 0)
        return false;
    // Missing settings pass this test. When present, culling, the forced software path and cache
    // invalidation must be off and hardware index buffers on.
    const uint32_t* settings = context->Settings;
    if (settings != nullptr && (settings[DS_VKTDW_SwCull] != 0 || settings[DS_VKTDW_ForceSWTLPath] != 0 ||
                                settings[DS_VKTDW_InvalidateCache] != 0 || settings[DS_VKTDW_HWIndexBuffer] == 0))
        return false;
    // A stream of stride 0 is expanded for the vertices each draw names.
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    // The stream count is clamped to the size of the declaration's array before it is used as the
    // loop's bound.
    const uint32_t streams = decl->StreamCount < HW_DECL_MAX_STREAMS ? decl->StreamCount : HW_DECL_MAX_STREAMS;
    for (uint32_t i = 0; i < streams; ++i) {
        // The declaration names a stream by number, so the number is checked against the context's
        // stream array before indexing. One unbound stream or one of stride 0 is enough to refuse.
        const uint32_t n = decl->Streams[i].Stream;
        if (n >= CONTEXT3D_STREAMS || c->streams[n].buffer == nullptr || c->streams[n].stride == 0)
            return false;
    }
    const uint32_t size = c->indices.indexSize;
    // The whole index range must lie inside the buffer: start 100 with 300 indices of 2 bytes
    // needs 800 bytes. The sum is formed in 64 bits so that a large start index cannot wrap and
    // pass.
    return (size == 2 || size == 4) &&
           (uint64_t{startIndex} + count) * size <= GetSurfaceAttribute(c->indices.buffer, DRAW_ATTR_SIZE);
}

// The slot functions differ only in the type they bind. Those without Indexed in their name expect
// a DRAW_ARGS behind the pointer.
uint32_t DrawTriangleList(HAL_CONTEXT* context, void* draw) {
    return DrawSlot(context, kTriangleList, draw);
}
uint32_t DrawTriangleStrip(HAL_CONTEXT* context, void* draw) {
    return DrawSlot(context, kTriangleStrip, draw);
}
uint32_t DrawTriangleFan(HAL_CONTEXT* context, void* draw) {
    return DrawSlot(context, kTriangleFan, draw);
}
uint32_t DrawLineList(HAL_CONTEXT* context, void* draw) {
    return DrawSlot(context, kLineList, draw);
}
uint32_t DrawLineStrip(HAL_CONTEXT* context, void* draw) {
    return DrawSlot(context, kLineStrip, draw);
}
uint32_t DrawPointList(HAL_CONTEXT* context, void* draw) {
    return DrawSlot(context, kPointList, draw);
}
// From here on the slots go through DrawIndexedSlot and expect an INDEXED_DRAW_ARGS; passing the
// other record would make it read the wrong layout.
uint32_t DrawIndexedTriangleList(HAL_CONTEXT* context, void* draw) {
    return DrawIndexedSlot(context, kTriangleList, draw);
}
uint32_t DrawIndexedTriangleStrip(HAL_CONTEXT* context, void* draw) {
    return DrawIndexedSlot(context, kTriangleStrip, draw);
}
uint32_t DrawIndexedTriangleFan(HAL_CONTEXT* context, void* draw) {
    return DrawIndexedSlot(context, kTriangleFan, draw);
}
uint32_t DrawIndexedLineList(HAL_CONTEXT* context, void* draw) {
    return DrawIndexedSlot(context, kLineList, draw);
}
uint32_t DrawIndexedLineStrip(HAL_CONTEXT* context, void* draw) {
    return DrawIndexedSlot(context, kLineStrip, draw);
}
uint32_t DrawIndexedPointList(HAL_CONTEXT* context, void* draw) {
    return DrawIndexedSlot(context, kPointList, draw);
}

namespace {

// D3DPRIMITIVETYPE
constexpr uint32_t kDrawPointList = 1, kDrawLineList = 2, kDrawLineStrip = 3, kDrawTriangleList = 4,
                   kDrawTriangleStrip = 5, kDrawTriangleFan = 6;

} // namespace

uint64_t DrawVerticesOfPrimitives(uint32_t type, uint32_t primitiveCount) {
    const uint64_t n = primitiveCount;
    // Zero must be handled before the strip formulas, which would otherwise give 1 or 2 vertices
    // for no primitives.
    if (n == 0)
        return 0;
    switch (type) {
        case kDrawPointList:
            return n;
        case kDrawLineList:
            return 2 * n;
        // Each line after the first shares a vertex with the one before: 5 lines take 6 vertices.
        case kDrawLineStrip:
            return n + 1;
        case kDrawTriangleList:
            return 3 * n;
        // After the first triangle each further one adds a single vertex, in a strip as in a fan:
        // 4 triangles take 6 vertices, where a list takes 12.
        case kDrawTriangleStrip:
        case kDrawTriangleFan:
            return n + 2;
        // An unknown type gives 0, which BeginSlot treats as nothing to draw.
        default:
            return 0;
    }
}
