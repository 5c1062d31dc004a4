// The primitive slots of a Direct3D device's draw context (slots 2 to 13): the count check, the current
// primitive type, the path choice and the emitter of the path.
#include <cstdint>

#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kPointList = 1, kLineList = 2, kLineStrip = 3, kTriangleList = 4, kTriangleStrip = 5,
                   kTriangleFan = 6;
constexpr uint32_t kFillPoint = 1;
constexpr uint32_t kTriangleListMark = 0x8;     // bit 3 of the draw-kind word
constexpr uint32_t kAppDropFirstLineList = 190; // drops the first line list after each frame mark
constexpr uint32_t kGamePatch2LVertexCacheRuns = 0x200000;

// The vertices (or indices) of count primitives, in 64 bits.
uint64_t CountFor(uint32_t type, uint32_t primitives) {
    if (primitives == 0)
        return 0;
    switch (type) {
        case kPointList:
            return primitives;
        case kLineList:
            return uint64_t{primitives} * 2;
        case kLineStrip:
            return uint64_t{primitives} + 1;
        case kTriangleList:
            return uint64_t{primitives} * 3;
        default:
            return uint64_t{primitives} + 2;
    }
}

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
    if (slotType == kTriangleList)
        c->drawKind |= kTriangleListMark;
    if (indexed == 0 && slotType == kLineList && context->ApplicationId == kAppDropFirstLineList &&
        HasProfile(context) && c->frameMark != 0) {
        c->frameMark = 0;
        *result = HAL_OK;
        return false;
    }
    c->drawPath = ChooseDrawPath(context, indexed, user, edgeFlags, slotType);
    const uint64_t n = CountFor(slotType, primitives);
    if (n < MinimumCount(slotType)) {
        *result = HAL_NOTHING_TO_DO;
        return false;
    }
    if (n > UINT32_MAX) {
        *result = HAL_FAILED;
        return false;
    }
    *count = static_cast<uint32_t>(n);
    if (c->primitiveType != slotType) {
        c->primitiveType = slotType;
        MarkStateDirty(c, RSID_PRIMITIVE_TYPE);
    }
    *drawnType = IsTriangleType(slotType) && c->renderStates[d3drs::FILLMODE] == kFillPoint ? kPointList : slotType;
    return true;
}

uint32_t Answer(uint32_t emitted) {
    return emitted != 0 ? HAL_OK : HAL_FAILED;
}

uint32_t DrawSlot(HAL_CONTEXT* context, uint32_t slotType, void* record) {
    auto* draw = static_cast<DRAW_ARGS*>(record);
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return HAL_FAILED;
    uint32_t count = 0, type = 0, result = 0;
    if (!BeginSlot(context, slotType, 0, draw->UseUserVertices, draw->EdgeFlags, draw->PrimitiveCount, &count, &type,
                   &result))
        return result;
    switch (context->Current3D->drawPath) {
        case DRAW_PATH_INLINE:
            return Answer(EmitInlineVertices(context, type, draw, count));
        case DRAW_PATH_BUFFERS:
            return Answer(EmitHwVertexBufferDraw(context, type, draw, count));
        default:
            return HAL_FAILED; // the path has no emitter here yet
    }
}

uint32_t DrawIndexedSlot(HAL_CONTEXT* context, uint32_t slotType, void* record) {
    auto* draw = static_cast<INDEXED_DRAW_ARGS*>(record);
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return HAL_FAILED;
    uint32_t count = 0, type = 0, result = 0;
    if (!BeginSlot(context, slotType, 1, draw->UseUserIndices, static_cast<uint32_t>(draw->EdgeFlags),
                   draw->PrimitiveCount, &count, &type, &result))
        return result;
    const bool cacheRuns =
        slotType == kTriangleList && (context->GamePatch[GAME_PATCH_2_LOW] & kGamePatch2LVertexCacheRuns) != 0;
    switch (context->Current3D->drawPath) {
        case DRAW_PATH_INLINE:
        case DRAW_PATH_INLINE_INDEX_BUFFER:
            return Answer(EmitInlineIndexedVertices(context, type, draw, count));
        case DRAW_PATH_BUFFERS:
            return Answer(cacheRuns && type == kTriangleList ? EmitVertexCacheRuns(context, draw, count)
                                                             : EmitHwIndexedDraw(context, type, draw, count));
        case DRAW_PATH_INDEX_BUFFER:
            return Answer(cacheRuns && type == kTriangleList ? EmitVertexCacheRuns(context, draw, count)
                                                             : EmitHwIndexBufferDraw(context, type, draw, count));
        default:
            return HAL_FAILED;
    }
}

} // namespace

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
