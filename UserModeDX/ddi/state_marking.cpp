// The list helpers and the default state of a new device.
#include "UserModeDX/ddi/state_marking.h"

#include <bit>

#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

// Links and unlinks nodes of circular lists whose head is itself a node, and fills a device's 3D
// context with its starting Direct3D state. The list helpers need no empty-list branch, because an
// empty head is its own neighbour. LoadDefaultState marks everything dirty first, then runs the
// render-state, target, viewport and stage loaders over the same CONTEXT_3D. The loaders store
// values in the context and mark the matching state ids; they cap engine and adapter counts to the
// sizes of the context's arrays.
void ListInit(LH_LIST_ENTRY* head) {
    head->Next = head;
    head->Previous = head;
}

// The neighbours are joined through the node's own links, so those links are reset last. Because
// the node ends up pointing at itself, removing it a second time changes nothing.
void ListRemove(LH_LIST_ENTRY* node) {
    node->Previous->Next = node->Next;
    node->Next->Previous = node->Previous;
    node->Next = node;
    node->Previous = node;
}

// The old last node is read before any link changes. On an empty list it is the head itself, so
// both head links end up at the new node. The node's old links are overwritten without unlinking,
// so it must not still be in another list.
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

// Popping an empty list rewrites the head with its own address and is harmless. The popped node
// keeps its old links, so a later ListRemove on it would write into its former neighbours: if X
// has since been inserted at the front, the head would skip X again.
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

// The render-state array holds 32-bit words, so a float is stored as its bit pattern: 1.0f becomes
// 0x3F800000.
uint32_t FloatBits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// Keeps the loops inside the fixed arrays when the reported count is larger; a count of 0 simply
// skips the loop.
uint32_t CappedCount(uint32_t count, uint32_t limit) {
    return count < limit ? count : limit;
}

// The sub-index names the stage, sampler or slot; states that exist once use 0.
void Mark(CONTEXT_3D* c, uint32_t id, uint32_t subIndex = 0) {
    MarkStateDirty(c, MakeRenderStateId(id, subIndex));
}

// Stores a Direct3D render state and marks the internal id it maps to.
void SetAndMark(CONTEXT_3D* c, uint32_t state, uint32_t value) {
    c->renderStates[state] = value;
    MarkStateDirty(c, RenderStateIdOfD3DRS(state));
}

// Render states, each group stored and then marked.
void LoadRenderStates(CONTEXT_3D* c) {
    uint32_t* rs = c->renderStates;
    c->stateId44Value = 1;
    Mark(c, RSID_VERTEX_LIGHTING);
    rs[D3DRS_POINTSPRITEENABLE] = 0;
    c->pointSpriteWords[0] = 1, c->pointSpriteWords[1] = 1, c->pointSpriteWords[2] = 0;
    Mark(c, RSID_POINTSPRITEENABLE);
    rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
    c->pointWord = 0;
    Mark(c, RSID_POINTSIZE);
    rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
    for (float& f : c->pointWords)
        f = 1.0f;
    Mark(c, RSID_POINTSIZE_MIN);
    SetAndMark(c, D3DRS_POINTSIZE_MAX, FloatBits(1.0f));

    struct Default {
        uint32_t state;
        uint32_t value;
    };
    // Values are raw words, so the float states carry bit patterns: 0x3F800000 for fog end and
    // density is 1.0f.
    static const Default kDefaults[] = {
        {D3DRS_CLIPPING, 1},  {D3DRS_LASTPIXEL, 1},       {D3DRS_SRCBLEND, 2},
        {D3DRS_DESTBLEND, 1}, {D3DRS_BLENDOP, 1},         {D3DRS_BLENDFACTOR, 0xFFFFFFFF},
        {D3DRS_ALPHAFUNC, 8}, {D3DRS_ALPHAREF, 0},        {D3DRS_CULLMODE, 3},
        {D3DRS_FOGCOLOR, 0},  {D3DRS_FOGVERTEXMODE, 0},   {D3DRS_FOGTABLEMODE, 0},
        {D3DRS_FOGSTART, 0},  {D3DRS_FOGEND, 0x3F800000}, {D3DRS_FOGDENSITY, 0x3F800000},
        {D3DRS_FILLMODE, 3},  {D3DRS_SHADEMODE, 2},       {D3DRS_ZENABLE, 1},
    };
    for (const Default& d : kDefaults)
        SetAndMark(c, d.state, d.value);
    // This flag is separate from the D3DRS_ZENABLE word stored by the table above and has its own
    // state id, so both are set for the two to agree.
    c->depthEnable = 1;
    Mark(c, RSID_ZENABLE_ON);
    SetAndMark(c, D3DRS_ZFUNC, 4);
    SetAndMark(c, D3DRS_ZBIAS, 0);
    // Both ends of the range share one state id, so both are written before the single mark.
    c->wNear = 1.0f;
    c->wFar = 1.0f;
    Mark(c, RSID_W_RANGE);
    static const Default kStencil[] = {
        {D3DRS_STENCILFAIL, 1},
        {D3DRS_STENCILZFAIL, 1},
        {D3DRS_STENCILPASS, 1},
        {D3DRS_STENCILFUNC, 8},
        {D3DRS_STENCILREF, 0},
        {D3DRS_STENCILMASK, 0xFFFFFFFF},
        {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    };
    for (const Default& d : kStencil)
        SetAndMark(c, d.state, d.value);
    c->pixelConstant4Color = 0xFFFFFFFF;
    Mark(c, RSID_STATE_COLOR);
    // Relies on the wrap states being numbered consecutively. Direct3D 9 does that only for WRAP0
    // to WRAP7; WRAP8 starts a separate range, so this loop cannot cover more than eight.
    for (uint32_t k = 0; k < RENDER_STATE_WRAP_COUNT; ++k)
        SetAndMark(c, D3DRS_WRAP0 + k, 0);
    c->lineWidth = 1.0f;
    Mark(c, RSID_LINE_WIDTH);
}

// Colour writes of every render target the engine allows, and the target words.
void LoadRenderTargets(HAL_CONTEXT* hal, LH_DEVICE* device, CONTEXT_3D* c) {
    static_assert(CONTEXT3D_RENDER_TARGETS <= 4, "targets 1 to 3 have COLORWRITEENABLE1 to 3");
    // Without an engine limit table the count is 0 and no target slot is touched.
    uint32_t targets =
        CappedCount(hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_RENDER_TARGETS] : 0, CONTEXT3D_RENDER_TARGETS);
    for (uint32_t k = 0; k < targets; ++k) {
        c->colorWriteEnable[k] = 0xF;
        // D3DRS_COLORWRITEENABLE is not adjacent to the numbered ones, hence the special case for
        // target 0. Target 2 gives COLORWRITEENABLE1 + 1, which is COLORWRITEENABLE2.
        SetAndMark(c, k == 0 ? D3DRS_COLORWRITEENABLE : D3DRS_COLORWRITEENABLE1 + k - 1, 0xF);
    }
    c->renderTargetWord = 1;
    for (uint32_t k = 0; k < targets; ++k)
        c->renderTargetHandles[k] = 0;
    c->depthStencilHandle = 0;
    device->SpareWord = 0;
    c->defaultStateWords[0] = 1;
    c->defaultStateWords[1] = 0;
}

// Viewport and scissor over the display mode.
void LoadViewport(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    // The query's result is not looked at; the block starts zeroed, so if nothing is filled in,
    // the viewport and scissor are empty rather than random.
    HW_MODE_BLOCK mode{};
    HW_INFO_REQUEST request{HW_INFO_MODE, 0, 0, &mode};
    QueryHwAdapterInfo(hal, &request);
    c->viewport = {0, 0, mode.Width, mode.Height, 0.0f, 1.0f};
    // The scissor holds right and bottom edges while the viewport holds a size; they get the same
    // numbers only because both start at 0,0.
    c->scissor = {0, 0, static_cast<int32_t>(mode.Width), static_cast<int32_t>(mode.Height)};
    Mark(c, RSID_VIEWPORT);
    c->viewportChange |= CONTEXT3D_VIEWPORT_CHANGED;
}

// Texture stages, pixel samplers and vertex samplers.
void LoadStagesAndSamplers(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    constexpr uint32_t kModulate = 4, kSelectArg1 = 2, kDisable = 1, kTexture = 2, kCurrent = 1;
    const uint32_t stages = CappedCount(c->caps0, CONTEXT3D_PIXEL_SAMPLERS);
    // Stage 0 multiplies the texture with the current colour and takes alpha from its first
    // argument, the texture; the stages after it start disabled.
    for (uint32_t s = 0; s < stages; ++s) {
        uint32_t* st = c->stages[s].state;
        st[D3DTSS_COLOROP] = s == 0 ? kModulate : kDisable;
        Mark(c, RSID_TSS_COLOROP, s);
        st[D3DTSS_ALPHAOP] = s == 0 ? kSelectArg1 : kDisable;
        Mark(c, RSID_TSS_ALPHAOP, s);
    }
    for (uint32_t s = 0; s < stages; ++s) {
        uint32_t* st = c->stages[s].state;
        // Each row is the state index, its value and the id to mark. The table is built per stage
        // because stage s reads texture coordinate set s.
        const uint32_t values[][3] = {
            {D3DTSS_COLORARG1, kTexture, RSID_TSS_COLORARG1},  {D3DTSS_COLORARG2, kCurrent, RSID_TSS_COLORARG2},
            {D3DTSS_ALPHAARG1, kTexture, RSID_TSS_ALPHAARG1},  {D3DTSS_ALPHAARG2, kCurrent, RSID_TSS_ALPHAARG2},
            {D3DTSS_TEXCOORDINDEX, s, RSID_TSS_TEXCOORDINDEX}, {D3DTSS_RESULTARG, kCurrent, RSID_TSS_RESULTARG},
        };
        for (const auto& v : values) {
            st[v[0]] = v[1];
            Mark(c, v[2], s);
        }
    }

    // The maximum mip-level count of the adapter.
    uint32_t maxMip = 0;
    HW_INFO_REQUEST request{HW_INFO_MAX_MIP_LEVELS, 0, 0, &maxMip};
    QueryHwAdapterInfo(hal, &request);

    // The table copies maxMip when it is built, so the query has to come first. Sampler values
    // live in the same per-stage array as the texture-stage states, indexed by D3DTSS numbers, but
    // are marked with sampler ids.
    const uint32_t samplerValues[][3] = {
        {D3DTSS_ADDRESSU, 1, RSID_SAMP_ADDRESSU},           {D3DTSS_ADDRESSV, 1, RSID_SAMP_ADDRESSV},
        {D3DTSS_ADDRESSW, 1, RSID_SAMP_ADDRESSW},           {D3DTSS_MAGFILTER, 1, RSID_SAMP_MAGFILTER},
        {D3DTSS_MINFILTER, 1, RSID_SAMP_MINFILTER},         {D3DTSS_MIPFILTER, 0, RSID_SAMP_MIPFILTER},
        {D3DTSS_MAXANISOTROPY, 1, RSID_SAMP_MAXANISOTROPY}, {D3DTSS_MAXMIPLEVEL, maxMip, RSID_SAMP_MAXMIPLEVEL},
        {D3DTSS_SRGBTEXTURE, 0, RSID_SAMP_SRGBTEXTURE},
    };
    // Pixel samplers, with their textures.
    const uint32_t samplers = CappedCount(c->caps1, CONTEXT3D_PIXEL_SAMPLERS);
    for (uint32_t s = 0; s < samplers; ++s) {
        CONTEXT3D_STAGE& stage = c->stages[s];
        stage.textureHandle = 0;
        stage.hasTexture = 0;
        stage.texture = nullptr;
        Mark(c, RSID_TEXTURE, s);
        stage.samplerWord = 0;
        for (const auto& v : samplerValues) {
            stage.state[v[0]] = v[1];
            Mark(c, v[2], s);
        }
    }
    // Vertex samplers: the same values without the texture, sub-index = the sampler number.
    const uint32_t vertexSamplers = CappedCount(c->caps2, CONTEXT3D_VERTEX_SAMPLERS);
    // Vertex samplers use two numberings: storage follows the pixel samplers in the stages array,
    // while the dirty mark takes the Direct3D sampler number. For k = 2 that is entry
    // CONTEXT3D_PIXEL_SAMPLERS + 2 and sub-index D3DVERTEXTEXTURESAMPLER0 + 2.
    for (uint32_t k = 0; k < vertexSamplers; ++k) {
        CONTEXT3D_STAGE& stage = c->stages[CONTEXT3D_PIXEL_SAMPLERS + k];
        for (const auto& v : samplerValues) {
            stage.state[v[0]] = v[1];
            Mark(c, v[2], D3DVERTEXTEXTURESAMPLER0 + k);
        }
    }
}

} // namespace

// Returns 1 even when there is no device, HAL context or 3D context, so the result does not tell
// whether anything was loaded. Marking everything dirty up front also covers values the loaders
// store without a mark of their own, such as the scissor.
uint32_t LoadDefaultState(LH_DEVICE* device) {
    HAL_CONTEXT* hal = device ? device->Hal : nullptr;
    if (!hal)
        return 1;
    // The process-wide capability blocks for the device's chip.
    RefreshDeviceCaps(hal);
    CONTEXT_3D* c = hal->Current3D;
    if (!c)
        return 1;
    // Every constant dirty.
    SetAllDirtyBits(c);
    // Render states, render targets, viewport, stages and samplers.
    LoadRenderStates(c);
    LoadRenderTargets(hal, device, c);
    LoadViewport(hal, c);
    LoadStagesAndSamplers(hal, c);
    // Draw-state words.
    c->drawStateWords[0] = 0;
    c->drawStateWords[1] = 1;
    c->drawStateWords[2] = 0;
    c->drawStateWords[3] = 2;
    return 1;
}
