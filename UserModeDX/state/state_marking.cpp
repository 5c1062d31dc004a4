// Dirty marking of render-state ids and the two constant dirty masks of a 3D context.
#include "UserModeDX/state/state_marking.h"

#include <algorithm>

#include "UserModeDX/state/context3d.h"
#include "UserModeDX/state/reg_state.h"

void MarkStateDirty(CONTEXT_3D* context, RENDER_STATE_ID id) {
    const uint32_t n = RenderStateIdNumber(id);
    if (n >= RS_ID_COUNT) {
        ReportStateMisuse("render-state id out of range");
        return;
    }
    const uint32_t cls = context->stateClass[n];
    if (cls >= RS_DIRTY_GROUP_COUNT) {
        ReportStateMisuse("render-state class out of range");
        return;
    }
    RS_DIRTY_GROUP& group = context->dirtyGroups[cls];
    uint32_t& word = group.mask[group.slot[n]];
    // A slot is listed only while its word is 0, and there are no more slots than ids: the list cannot overflow.
    if (word == 0)
        group.ids[group.count++] = n;
    word |= 1u << RenderStateSubIndex(id);
    context->anyDirty = 1;
}

void SetAllDirtyBits(CONTEXT_3D* context) {
    for (uint32_t& w : context->constMaskVs)
        w = 0xFFFFFFFF;
    for (uint32_t& w : context->constMaskFf)
        w = 0xFFFFFFFF;
}

void MarkFfConstantDirty(CONTEXT_3D* context, uint32_t n) {
    n &= 0xFF;
    context->constMaskFf[n / 32] |= 1u << (n % 32);
}

void MarkFfConstantQuadDirty(CONTEXT_3D* context, uint32_t n) {
    n &= 0xFF;
    context->constMaskFf[n / 32] |= 15u << (n % 32); // bits past the word's end are dropped
}

void SetBitRange(CONTEXT_3D* context, uint32_t first, uint32_t count) {
    if (!context)
        return;
    const uint64_t end = std::min<uint64_t>(uint64_t{first} + count, CONTEXT3D_CONST_MASK_WORDS * 32);
    for (uint64_t b = first; b < end; ++b)
        context->constMaskVs[b / 32] |= 1u << (b % 32);
}

// ---- lists
