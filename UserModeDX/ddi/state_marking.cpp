// Dirty marking, the constant dirty masks, the list helpers and the default state of a new device.
#include "UserModeDX/ddi/state_marking.h"

#include <bit>

#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/context3d.h"
#include "UserModeDX/hal/hw_adapter.h"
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

// ---- lists

void ListInit(LH_LIST_ENTRY* head) {
    head->Next = head;
    head->Previous = head;
}

void ListRemove(LH_LIST_ENTRY* node) {
    node->Previous->Next = node->Next;
    node->Next->Previous = node->Previous;
    node->Next = node;
    node->Previous = node;
}

void ListInsertTail(LH_LIST_ENTRY* head, LH_LIST_ENTRY* node) {
    LH_LIST_ENTRY* last = head->Previous;
    node->Next = head;
    node->Previous = last;
    last->Next = node;
    head->Previous = node;
}

void ListInsertHead(LH_LIST_ENTRY* head, LH_LIST_ENTRY* node) {
    LH_LIST_ENTRY* first = head->Next;
    node->Next = first;
    node->Previous = head;
    first->Previous = node;
    head->Next = node;
}

void ListPopFront(LH_LIST_ENTRY* head) {
    LH_LIST_ENTRY* first = head->Next;
    head->Next = first->Next;
    first->Next->Previous = head;
}

void ListPopBack(LH_LIST_ENTRY* head) {
    LH_LIST_ENTRY* last = head->Previous;
    head->Previous = last->Previous;
    last->Previous->Next = head;
}

// ---- default state

namespace {

uint32_t FloatBits(float f) {
    return std::bit_cast<uint32_t>(f);
}

uint32_t CappedCount(uint32_t count, uint32_t limit) {
    return count < limit ? count : limit;
}

void Mark(CONTEXT_3D* c, uint32_t id, uint32_t subIndex = 0) {
    MarkStateDirty(c, id | subIndex << 16);
}

// Step 3: render states, each group stored and then marked.
void LoadRenderStates(CONTEXT_3D* c) {
    uint32_t* rs = c->renderStates;
    c->stateId44Value = 1;
    Mark(c, 44);
    rs[d3drs::POINTSPRITEENABLE] = 0;
    c->pointSpriteWords[0] = 1, c->pointSpriteWords[1] = 1, c->pointSpriteWords[2] = 0;
    Mark(c, 62);
    rs[d3drs::POINTSIZE] = FloatBits(1.0f);
    c->pointWord = 0;
    Mark(c, 59);
    rs[d3drs::POINTSIZE_MIN] = FloatBits(1.0f);
    for (float& f : c->pointWords)
        f = 1.0f;
    Mark(c, 60);
    rs[d3drs::POINTSIZE_MAX] = FloatBits(1.0f);
    Mark(c, 61);

    struct Default {
        uint32_t state;
        uint32_t value;
        uint32_t id;
    };
    static const Default kDefaults[] = {
        {d3drs::CLIPPING, 1, 43},  {d3drs::LASTPIXEL, 1, 9},        {d3drs::SRCBLEND, 2, 10},
        {d3drs::DESTBLEND, 1, 11}, {d3drs::BLENDOP, 1, 71},         {d3drs::BLENDFACTOR, 0xFFFFFFFF, 81},
        {d3drs::ALPHAFUNC, 8, 15}, {d3drs::ALPHAREF, 0, 14},        {d3drs::CULLMODE, 3, 12},
        {d3drs::FOGCOLOR, 0, 20},  {d3drs::FOGVERTEXMODE, 0, 46},   {d3drs::FOGTABLEMODE, 0, 21},
        {d3drs::FOGSTART, 0, 23},  {d3drs::FOGEND, 0x3F800000, 24}, {d3drs::FOGDENSITY, 0x3F800000, 25},
        {d3drs::FILLMODE, 3, 4},   {d3drs::SHADEMODE, 2, 5},        {d3drs::ZENABLE, 1, 3},
    };
    for (const Default& d : kDefaults) {
        rs[d.state] = d.value;
        Mark(c, d.id);
    }
    c->depthEnable = 1;
    Mark(c, 2);
    rs[d3drs::ZFUNC] = 4;
    Mark(c, 13);
    rs[d3drs::ZBIAS] = 0;
    Mark(c, 29);
    c->wNear = 1.0f;
    c->wFar = 1.0f;
    Mark(c, 139);
    static const Default kStencil[] = {
        {d3drs::STENCILFAIL, 1, 33},
        {d3drs::STENCILZFAIL, 1, 34},
        {d3drs::STENCILPASS, 1, 35},
        {d3drs::STENCILFUNC, 8, 36},
        {d3drs::STENCILREF, 0, 37},
        {d3drs::STENCILMASK, 0xFFFFFFFF, 38},
        {d3drs::STENCILWRITEMASK, 0xFFFFFFFF, 39},
    };
    for (const Default& d : kStencil) {
        rs[d.state] = d.value;
        Mark(c, d.id);
    }
    c->pixelConstant4Color = 0xFFFFFFFF;
    Mark(c, 41);
    for (uint32_t k = 0; k < 8; ++k) {
        rs[d3drs::WRAP0 + k] = 0;
        Mark(c, 42, k);
    }
    c->lineWidth = 1.0f;
    Mark(c, 183);
}

// Step 4: colour writes of every render target the engine allows, and the target words.
void LoadRenderTargets(HAL_CONTEXT* hal, LH_DEVICE* device, CONTEXT_3D* c) {
    uint32_t targets =
        CappedCount(hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_RENDER_TARGETS] : 0, CONTEXT3D_RENDER_TARGETS);
    for (uint32_t k = 0; k < targets; ++k) {
        c->colorWriteEnable[k] = 0xF;
        c->renderStates[k == 0 ? d3drs::COLORWRITEENABLE : d3drs::COLORWRITEENABLE1 + k - 1] = 0xF;
        Mark(c, 69, k);
    }
    c->renderTargetWord = 1;
    for (uint32_t k = 0; k < targets; ++k)
        c->renderTargetHandles[k] = 0;
    c->depthStencilHandle = 0;
    device->SpareWord = 0;
    c->defaultStateWords[0] = 1;
    c->defaultStateWords[1] = 0;
}

// Step 5: viewport and scissor over the display mode.
void LoadViewport(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    HW_MODE_BLOCK mode{};
    HW_INFO_REQUEST request{HW_INFO_MODE, 0, 0, &mode};
    QueryHwAdapterInfo(hal, &request);
    c->viewport = {0, 0, mode.Width, mode.Height, 0.0f, 1.0f};
    c->scissor = {0, 0, static_cast<int32_t>(mode.Width), static_cast<int32_t>(mode.Height)};
    Mark(c, 140);
    c->pipelineFlags |= 0x300;
}

// Steps 6 to 9: texture stages, pixel samplers and vertex samplers.
void LoadStagesAndSamplers(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    constexpr uint32_t kModulate = 4, kSelectArg1 = 2, kDisable = 1, kTexture = 2, kCurrent = 1;
    const uint32_t stages = CappedCount(c->caps0, CONTEXT3D_PIXEL_SAMPLERS);
    for (uint32_t s = 0; s < stages; ++s) {
        uint32_t* st = c->stages[s].state;
        st[d3dtss::COLOROP] = s == 0 ? kModulate : kDisable;
        Mark(c, 88, s);
        st[d3dtss::ALPHAOP] = s == 0 ? kSelectArg1 : kDisable;
        Mark(c, 91, s);
    }
    for (uint32_t s = 0; s < stages; ++s) {
        uint32_t* st = c->stages[s].state;
        const uint32_t values[][3] = {
            {d3dtss::COLORARG1, kTexture, 89}, {d3dtss::COLORARG2, kCurrent, 90}, {d3dtss::ALPHAARG1, kTexture, 92},
            {d3dtss::ALPHAARG2, kCurrent, 93}, {d3dtss::TEXCOORDINDEX, s, 98},    {d3dtss::RESULTARG, kCurrent, 116},
        };
        for (const auto& v : values) {
            st[v[0]] = v[1];
            Mark(c, v[2], s);
        }
    }

    // 7. The maximum mip-level count of the adapter.
    uint32_t maxMip = 0;
    HW_INFO_REQUEST request{HW_INFO_MAX_MIP_LEVELS, 0, 0, &maxMip};
    QueryHwAdapterInfo(hal, &request);

    const uint32_t samplerValues[][3] = {
        {d3dtss::ADDRESSU, 1, 100},      {d3dtss::ADDRESSV, 1, 101},         {d3dtss::ADDRESSW, 1, 113},
        {d3dtss::MAGFILTER, 1, 103},     {d3dtss::MINFILTER, 1, 104},        {d3dtss::MIPFILTER, 0, 105},
        {d3dtss::MAXANISOTROPY, 1, 109}, {d3dtss::MAXMIPLEVEL, maxMip, 108}, {d3dtss::SRGBTEXTURE, 0, 118},
    };
    // 8. Pixel samplers, with their textures.
    const uint32_t samplers = CappedCount(c->caps1, CONTEXT3D_PIXEL_SAMPLERS);
    for (uint32_t s = 0; s < samplers; ++s) {
        CONTEXT3D_STAGE& stage = c->stages[s];
        stage.textureHandle = 0;
        stage.hasTexture = 0;
        stage.texture = nullptr;
        Mark(c, 87, s);
        stage.samplerWord = 0;
        for (const auto& v : samplerValues) {
            stage.state[v[0]] = v[1];
            Mark(c, v[2], s);
        }
    }
    // 9. Vertex samplers: the same values without the texture, sub-index = the sampler number.
    const uint32_t vertexSamplers = CappedCount(c->caps2, CONTEXT3D_VERTEX_SAMPLERS);
    for (uint32_t k = 0; k < vertexSamplers; ++k) {
        CONTEXT3D_STAGE& stage = c->stages[CONTEXT3D_PIXEL_SAMPLERS + k];
        for (const auto& v : samplerValues) {
            stage.state[v[0]] = v[1];
            Mark(c, v[2], D3D_VERTEX_SAMPLER_FIRST + k);
        }
    }
}

} // namespace

uint32_t LoadDefaultState(LH_DEVICE* device) {
    HAL_CONTEXT* hal = device ? device->Hal : nullptr;
    if (!hal)
        return 1;
    // 1. The process-wide capability blocks for the device's chip.
    RefreshDeviceCaps(hal);
    CONTEXT_3D* c = hal->Current3D;
    if (!c)
        return 1;
    // 2. Every constant dirty.
    SetAllDirtyBits(c);
    // 3 to 9.
    LoadRenderStates(c);
    LoadRenderTargets(hal, device, c);
    LoadViewport(hal, c);
    LoadStagesAndSamplers(hal, c);
    // 10. Draw-state words.
    c->drawStateWords[0] = 0;
    c->drawStateWords[1] = 1;
    c->drawStateWords[2] = 0;
    c->drawStateWords[3] = 2;
    return 1;
}
