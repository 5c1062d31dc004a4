// The blit through the 3D engine: copies, stretches, turns and conversions drawn in a private 3D context of the
// resource engine. The sources become textures of that context, the destination its render target, and one big
// triangle (or a quad of exactly the destination rectangle) with pre-transformed positions and texture
// coordinates is drawn through the ordinary draw path. The context's fixed state is loaded once, when it is
// made; a blit changes only what it needs and puts the device's own context back whatever the outcome.
#include <algorithm>
#include <cstring>

#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/draw_record_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t BLT3D_OK = 0;
constexpr uint32_t BLT3D_FAILED = 4;

constexpr uint32_t VERTEX_POSITION_FLOATS = 4; // x, y, z, w
constexpr uint32_t VERTEX_MAX_FLOATS = VERTEX_POSITION_FLOATS + 2 * BLT3D_COORD_SETS;
constexpr uint32_t VERTEX_MAX_COUNT = 4;
constexpr uint32_t SYNC_KIND_ENGINE = 2;
constexpr uint32_t SYNC_KIND_EXTRA = 1;
constexpr uint32_t PRIMITIVE_TRIANGLE_FAN = 6;
constexpr uint32_t DECL_HANDLE = 1;
constexpr uint32_t PROGRAM_CREATE_OPTION = 0x1;
constexpr uint32_t PROGRAM_CREATE_FLAG = 0x10;
constexpr uint32_t DEVICE_KIND = HAL_CONTEXT_KIND_DEVICE;
constexpr uint32_t KIND_CUBE = 0x100000; // cleared while a cube face is sampled as a plain 2D texture
constexpr uint32_t CHIP_FAMILY_0 = 0;
constexpr uint32_t TURN_HALF = 3, TURN_QUARTER = 16, TURN_OTHER_QUARTER = 19;

// Direct3D values of the fixed state.
constexpr uint32_t BLEND_ZERO = 1, BLEND_ONE = 2, BLEND_OP_ADD = 1, BLEND_OP_BLIT = 6, CMP_ALWAYS = 8, CULL_NONE = 1,
                   FILL_SOLID = 3, SHADE_FLAT = 1, STENCIL_KEEP = 1, ADDRESS_CLAMP = 3, FILTER_NONE = 0,
                   FILTER_POINT = 1, ALL_CHANNELS = 0xF, DEPTH_KIND_Z = 1;
constexpr uint32_t POINT_SCALE_ENABLE = 157, POINT_SCALE_A = 158; // D3DRS numbers the render-state ids do not name
constexpr uint32_t POINT_SCALE_WORDS = 3;

// The built-in copy program: pixel shader 2.0 that samples s0 at t0 and writes the colour.
constexpr uint32_t kCopyProgram[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB0030000, 0x0200001F,
                                     0x90000000, 0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000,
                                     0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};

uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

void SetState(CONTEXT_3D* c, uint32_t state, uint32_t value, RENDER_STATE_ID id) {
    c->renderStates[state] = value;
    MarkStateDirty(c, id);
}
// Sets a render state and marks its id only when the value changes.
void ChangeState(CONTEXT_3D* c, uint32_t state, uint32_t value, RENDER_STATE_ID id) {
    if (c->renderStates[state] != value)
        SetState(c, state, value, id);
}
void SetStage(CONTEXT_3D* c, uint32_t stage, uint32_t state, uint32_t value, uint32_t id) {
    c->stages[stage].state[state] = value;
    MarkStateDirty(c, MakeRenderStateId(id, stage));
}

uint32_t Limit(const HAL_CONTEXT* hal, uint32_t word, uint32_t most) {
    return std::min(SurfaceCaps(hal, word), most);
}
uint32_t RenderTargetCount(const HAL_CONTEXT* hal) {
    return Limit(hal, HW_LIMIT_RENDER_TARGETS, CONTEXT3D_RENDER_TARGETS);
}
uint32_t TextureStageCount(const HAL_CONTEXT* hal) {
    return Limit(hal, HW_LIMIT_TEXTURE_STAGES, BLT3D_SOURCES);
}

bool Turned(uint32_t flags) {
    return (flags & (BLT3D_TURN_QUARTER | BLT3D_TURN_HALF | BLT3D_TURN_OTHER)) != 0;
}
bool QuarterTurned(uint32_t flags) {
    return (flags & (BLT3D_TURN_QUARTER | BLT3D_TURN_OTHER)) != 0;
}

RECT WholeSurface(const HAL_SURFACE* s) {
    return {0, 0, static_cast<int32_t>(s->Width), static_cast<int32_t>(s->Height)};
}

// The entries whose surfaces a turned source exchanges: the first, and each that differs from the one before.
template <typename Visit> void ForEachDistinctSource(BLT3D_REQUEST* r, Visit visit) {
    for (uint32_t i = 0; i < r->SourceCount; ++i)
        if (i == 0 || r->Sources[i].Surface != r->Sources[i - 1].Surface)
            visit(r->Sources[i].Surface);
}
void ExchangeSize(HAL_SURFACE* s) {
    std::swap(s->Width, s->Height);
}

// The matrix of a turn: (x, y) to (m00 x + m01 y + tx, m10 x + m11 y + ty) with W and H of the frame turned in.
BLT_MATRIX TurnMatrix(uint32_t flags, float width, float height) {
    if (flags & BLT3D_TURN_QUARTER)
        return {0.0f, -1.0f, 0.0f, height, 1.0f, 0.0f, 0.0f, 0.0f};
    if (flags & BLT3D_TURN_HALF)
        return {-1.0f, 0.0f, 0.0f, width, 0.0f, -1.0f, 0.0f, height};
    return {0.0f, 1.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, width};
}

// The scissor rectangle turned by a destination's rotation code, W and H its width and height.
RECT TurnRect(const RECT& r, uint32_t code, int32_t w, int32_t h) {
    switch (code) {
        case TURN_HALF:
            return {w - r.right, h - r.bottom, w - r.left, h - r.top};
        case TURN_QUARTER:
            return {h - r.bottom, r.left, h - r.top, r.right};
        case TURN_OTHER_QUARTER:
            return {r.top, w - r.right, r.bottom, w - r.left};
        default:
            return r;
    }
}

uint32_t RotationCode(const HAL_SURFACE* s) {
    return (s->Bits & SURFACE_BITS_ROTATION_MASK) >> SURFACE_BITS_ROTATION_SHIFT;
}

// What a blit changed outside the blit context, put back on every way out.
struct BLT3D_SAVED {
    CONTEXT_3D* DeviceContext = nullptr;
    uint32_t TilesAcross = 0;
    bool TilesChanged = false;
    uint32_t SrgbWrite = 0;
    uint32_t BlitDrawing = 0; // the blit-drawing bit of the hardware context's option word before the blit
    bool Swapped = false;     // the turned sources' sizes are exchanged
};

// The Direct3D address mode of U and V for the sources of a blit: the request's wrap or mirror, else clamping.
uint32_t SourceAddressing(const BLT3D_REQUEST* r) {
    return r->AddressMode == BLT3D_ADDRESS_WRAP || r->AddressMode == BLT3D_ADDRESS_MIRROR ? r->AddressMode
                                                                                          : ADDRESS_CLAMP;
}

bool RequestAcceptable(const HAL_CONTEXT* hal, const BLT3D_REQUEST* r) {
    if (!r || !r->Destination || r->CoordSets < 1 || r->CoordSets > BLT3D_COORD_SETS)
        return false;
    if (r->SourceCount > BLT3D_SOURCES || r->SourceCount > TextureStageCount(hal))
        return false;
    for (uint32_t i = 0; i < r->SourceCount; ++i)
        if (!r->Sources[i].Surface)
            return false;
    return r->ProgramId < RESOURCE_ENGINE_BLT3D_PROGRAM_IDS && (r->ProgramId == 0 || r->ProgramTokens);
}

} // namespace

const uint32_t* Blt3DCopyProgramTokens(uint32_t* byteCount) {
    if (byteCount)
        *byteCount = sizeof kCopyProgram;
    return kCopyProgram;
}

uint32_t SelectBlt3DContext(HAL_CONTEXT* hal) {
    RESOURCE_ENGINE* engine = hal ? hal->ResourceEngine : nullptr;
    if (!engine)
        return BLT3D_FAILED;
    if (engine->Blt3DContext)
        return EngineCalls().SelectContext3D(hal, engine->Blt3DContext) == HAL_OK ? BLT3D_OK : BLT3D_FAILED;
    CONTEXT_3D* device = hal->Current3D;
    CONTEXT_3D* created = nullptr;
    if (EngineCalls().CreateContext3D(hal, &created) != HAL_OK || !created) {
        if (device && hal->Current3D != device)
            EngineCalls().SelectContext3D(hal, device);
        return BLT3D_FAILED;
    }
    created->multiGpuMode = 0;
    SetContext3DClass(created, CONTEXT3D_CLASS_BLIT);
    EngineCalls().InsertContext3D(hal, created);
    EngineCalls().SelectContext3D(hal, created);
    engine->Blt3DContext = created;
    PrepareBlt3D(hal);
    const uint32_t kind = hal->Kind;
    hal->Kind = DEVICE_KIND;
    EngineCalls().QueryDrawInfo(hal, &engine->Blt3DDrawEntries);
    hal->Kind = kind;
    return BLT3D_OK;
}

uint32_t PrepareBlt3D(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c)
        return BLT3D_OK;
    c->colorKeyBlits = 0;
    c->colorKeyBltWords[0] = c->colorKeyBltWords[1] = 0xFFFFFFFFu;
    MarkStateDirty(c, RSID_BLIT_COLORKEY);
    MarkStateDirty(c, RSID_UNNAMED_50);
    c->colorWriteEnable[0] = ALL_CHANNELS;
    SetState(c, D3DRS_COLORWRITEENABLE, ALL_CHANNELS, RSID_COLORWRITEENABLE);
    c->renderStates[D3DRS_ALPHABLENDENABLE] = 0;
    for (uint32_t i = 0; i < RenderTargetCount(hal); ++i)
        MarkStateDirty(c, MakeRenderStateId(RSID_ALPHABLENDENABLE, i));
    SetState(c, D3DRS_SRCBLEND, BLEND_ONE, RSID_SRCBLEND);
    SetState(c, D3DRS_DESTBLEND, BLEND_ZERO, RSID_DESTBLEND);
    SetState(c, D3DRS_BLENDOP, BLEND_OP_ADD, RSID_BLENDOP);
    SetState(c, D3DRS_ALPHAFUNC, CMP_ALWAYS, RSID_ALPHAFUNC);
    SetState(c, D3DRS_ALPHAREF, 0, RSID_ALPHAREF);
    SetState(c, D3DRS_CULLMODE, CULL_NONE, RSID_CULLMODE);
    SetState(c, D3DRS_FOGENABLE, 0, RSID_FOGENABLE);
    SetState(c, D3DRS_FOGCOLOR, 0, RSID_FOGCOLOR);
    SetState(c, D3DRS_FOGVERTEXMODE, 0, RSID_FOGVERTEXMODE);
    SetState(c, D3DRS_FOGTABLEMODE, 0, RSID_FOGTABLEMODE);
    MarkStateDirty(c, RSID_UNNAMED_22);
    SetState(c, D3DRS_FOGSTART, FloatBits(0.0f), RSID_FOGSTART);
    SetState(c, D3DRS_FOGEND, FloatBits(1.0f), RSID_FOGEND);
    SetState(c, D3DRS_FOGDENSITY, FloatBits(1.0f), RSID_FOGDENSITY);
    SetState(c, D3DRS_FILLMODE, FILL_SOLID, RSID_FILLMODE);
    if (hal->Kind == HAL_CONTEXT_KIND_SHARED)
        c->fillModeSecond = FILL_SOLID;
    SetState(c, D3DRS_SHADEMODE, SHADE_FLAT, RSID_SHADEMODE);
    SetState(c, D3DRS_ZENABLE, DEPTH_KIND_Z, RSID_ZENABLE);
    c->depthEnable = 0;
    MarkStateDirty(c, RSID_ZENABLE_ON);
    SetState(c, D3DRS_ZWRITEENABLE, 0, RSID_ZWRITEENABLE);
    SetState(c, D3DRS_ZFUNC, CMP_ALWAYS, RSID_ZFUNC);
    SetState(c, D3DRS_ZBIAS, 0, RSID_ZBIAS);
    c->wNear = 0.0f;
    c->wFar = 1.0f;
    MarkStateDirty(c, RSID_W_RANGE);
    SetState(c, D3DRS_STENCILENABLE, 0, RSID_STENCILENABLE);
    SetState(c, D3DRS_STENCILFAIL, STENCIL_KEEP, RSID_STENCILFAIL);
    SetState(c, D3DRS_STENCILZFAIL, STENCIL_KEEP, RSID_STENCILZFAIL);
    SetState(c, D3DRS_STENCILPASS, STENCIL_KEEP, RSID_STENCILPASS);
    SetState(c, D3DRS_STENCILFUNC, CMP_ALWAYS, RSID_STENCILFUNC);
    SetState(c, D3DRS_STENCILREF, 0, RSID_STENCILREF);
    SetState(c, D3DRS_STENCILMASK, 0xFFFFFFFFu, RSID_STENCILMASK);
    SetState(c, D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu, RSID_STENCILWRITEMASK);
    c->pixelConstant4Color = 0;
    MarkStateDirty(c, RSID_STATE_COLOR);
    for (uint32_t i = 0; i < RENDER_STATE_WRAP_COUNT; ++i)
        SetState(c, D3DRS_WRAP0 + i, 0, MakeRenderStateId(RSID_WRAP, i));
    c->lineWidth = 1.0f;
    MarkStateDirty(c, RSID_LINE_WIDTH);
    // Point states: loaded, not marked (the blit draws no points).
    c->renderStates[D3DRS_POINTSIZE] = c->renderStates[D3DRS_POINTSIZE_MIN] = c->renderStates[D3DRS_POINTSIZE_MAX] =
        FloatBits(1.0f);
    for (uint32_t i = 0; i < POINT_SCALE_WORDS; ++i)
        c->renderStates[POINT_SCALE_A + i] = FloatBits(1.0f);
    c->renderStates[D3DRS_POINTSPRITEENABLE] = 0;
    c->renderStates[POINT_SCALE_ENABLE] = 0;
    SetState(c, D3DRS_LASTPIXEL, 0, RSID_LASTPIXEL);
    SetState(c, D3DRS_SPECULARENABLE, 0, RSID_SPECULARENABLE);
    c->stateId44Value = 0;
    MarkStateDirty(c, RSID_VERTEX_LIGHTING);
    SetState(c, D3DRS_CLIPPING, 1, RSID_CLIPPING);
    SetState(c, D3DRS_ALPHATESTENABLE, 0, RSID_ALPHATESTENABLE);
    SetState(c, D3DRS_DITHERENABLE, 0, RSID_DITHERENABLE);

    for (uint32_t i = 0; i < RenderTargetCount(hal); ++i)
        c->renderTargetHandles[i] = 0;
    c->depthStencilHandle = 0;
    c->depthStencil = nullptr;
    for (uint32_t i = 0; i < TextureStageCount(hal); ++i)
        SetStage(c, i, tstage::TEXCOORDINDEX, i, RSID_TSS_TEXCOORDINDEX);
    // Every pixel sampler, then every vertex sampler (records after the pixel samplers' 16), as many as the caps
    // block gives: the context's copies of its sampler counts, which the device's default state reads too. A
    // sampler left out would keep the context's zero words, and WRAP addressing would blend the far edge of the
    // source into the near one.
    const uint32_t pixel = std::min(c->caps1, CONTEXT3D_PIXEL_SAMPLERS);
    const uint32_t vertex = std::min(c->caps2, CONTEXT3D_VERTEX_SAMPLERS);
    for (uint32_t k = 0; k < pixel + vertex; ++k) {
        const uint32_t s = k < pixel ? k : CONTEXT3D_PIXEL_SAMPLERS + (k - pixel);
        c->stages[s].texturing.planeSelector = 0;
        SetStage(c, s, tstage::ADDRESSU, ADDRESS_CLAMP, RSID_SAMP_ADDRESSU);
        SetStage(c, s, tstage::ADDRESSV, ADDRESS_CLAMP, RSID_SAMP_ADDRESSV);
        SetStage(c, s, tstage::ADDRESSW, ADDRESS_CLAMP, RSID_SAMP_ADDRESSW);
        SetStage(c, s, tstage::MAGFILTER, FILTER_POINT, RSID_SAMP_MAGFILTER);
        SetStage(c, s, tstage::MINFILTER, FILTER_POINT, RSID_SAMP_MINFILTER);
        SetStage(c, s, tstage::MIPFILTER, FILTER_NONE, RSID_SAMP_MIPFILTER);
        SetStage(c, s, tstage::MAXANISOTROPY, 1, RSID_SAMP_MAXANISOTROPY);
        SetStage(c, s, tstage::MAXMIPLEVEL, 0, RSID_SAMP_MAXMIPLEVEL);
        SetStage(c, s, tstage::SRGBTEXTURE, 0, RSID_SAMP_SRGBTEXTURE);
    }
    return BLT3D_OK;
}

uint32_t SetBlt3DStage(HAL_CONTEXT* hal, BLT3D_REQUEST* r, uint32_t stage) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !r || stage >= r->SourceCount || stage >= BLT3D_SOURCES || stage >= TextureStageCount(hal))
        return BLT3D_FAILED;
    const BLT3D_SOURCE& e = r->Sources[stage];
    SetStage(c, stage, tstage::MAGFILTER, e.MagFilter, RSID_SAMP_MAGFILTER);
    SetStage(c, stage, tstage::MINFILTER, e.MinFilter, RSID_SAMP_MINFILTER);
    SetStage(c, stage, tstage::MIPFILTER, FILTER_NONE, RSID_SAMP_MIPFILTER);
    if (SourceAddressing(r) != ADDRESS_CLAMP) {
        SetStage(c, stage, tstage::ADDRESSU, SourceAddressing(r), RSID_SAMP_ADDRESSU);
        SetStage(c, stage, tstage::ADDRESSV, SourceAddressing(r), RSID_SAMP_ADDRESSV);
    }
    return BLT3D_OK;
}

uint32_t BindBlt3DSurfaces(HAL_CONTEXT* hal, BLT3D_REQUEST* r) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    RESOURCE_ENGINE* engine = hal ? hal->ResourceEngine : nullptr;
    if (!c || !engine || !RequestAcceptable(hal, r))
        return BLT3D_FAILED;
    // Sources: stage i samples entry i; a cube face is sampled as a plain 2D texture until the unbinding.
    for (uint32_t i = 0; i < r->SourceCount; ++i) {
        BLT3D_SOURCE& e = r->Sources[i];
        CONTEXT3D_STAGE& stage = c->stages[i];
        stage.textureHandle = e.Surface->SurfaceId;
        stage.texture = e.Surface;
        stage.hasTexture = 1;
        stage.texturing.planeSelector = e.PlaneSelector;
        e.SavedKindFlags = e.Surface->KindFlags;
        e.Surface->KindFlags &= ~KIND_CUBE;
        MarkStateDirty(c, MakeRenderStateId(RSID_TEXTURE, i));
        SetBlt3DStage(hal, r, i);
    }
    // The destination is render target 0.
    HAL_SURFACE* dst = r->Destination;
    c->renderTargetHandles[0] = dst->SurfaceId;
    c->renderTargets[0] = dst;
    MarkStateDirty(c, MakeRenderStateId(RSID_RENDER_TARGETS, 0));
    // Viewport and scissor: the rectangle, or the whole destination in quad mode.
    const RECT whole = WholeSurface(dst);
    const RECT area = r->DestinationRect ? *r->DestinationRect : whole;
    RECT scissor = r->QuadMode ? whole : area;
    if (Turned(r->Flags) && !(r->Flags & BLT3D_TURN_SOURCE))
        scissor = TurnRect(scissor, RotationCode(dst), whole.right, whole.bottom);
    const RECT& view = scissor;
    c->viewport.x = static_cast<uint32_t>(view.left);
    c->viewport.y = static_cast<uint32_t>(view.top);
    c->viewport.width = static_cast<uint32_t>(view.right - view.left);
    c->viewport.height = static_cast<uint32_t>(view.bottom - view.top);
    c->scissor = {scissor.left, scissor.top, scissor.right, scissor.bottom};
    c->renderStates[D3DRS_SCISSORTESTENABLE] = 1;
    MarkStateDirty(c, RSID_SCISSOR_RECT);
    c->viewport.minZ = 0.0f;
    c->viewport.maxZ = 1.0f;
    c->viewportChange |= CONTEXT3D_VIEWPORT_CHANGED;
    MarkStateDirty(c, RSID_VIEWPORT);

    // The declaration of n coordinate sets, made when n changes.
    const uint32_t n = r->CoordSets;
    if (engine->Blt3DDeclCoordSets != n) {
        D3DDDIVERTEXELEMENT elements[BLT3D_COORD_SETS + 1] = {};
        elements[0] = {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0};
        for (uint32_t i = 1; i <= n; ++i)
            elements[i] = {0,
                           static_cast<uint16_t>(16 + 8 * (i - 1)),
                           D3DDECLTYPE_FLOAT2,
                           0,
                           D3DDECLUSAGE_TEXCOORD,
                           static_cast<uint8_t>(i - 1)};
        VS_DECL_CREATE_ARGS create{static_cast<int32_t>(DECL_HANDLE), elements, n + 1};
        if (HalCreateVertexShaderDecl(hal, &create) != 0)
            return BLT3D_FAILED;
        SHADER_HANDLE_ARGS decl{static_cast<int32_t>(DECL_HANDLE), 0};
        HalSetVertexShaderDecl(hal, &decl);
        SHADER_HANDLE_ARGS none{0, 0};
        HalSetVertexShaderFunc(hal, &none);
        engine->Blt3DDeclCoordSets = n;
    }
    // The pixel program, created once per id.
    const uint32_t id = r->ProgramId;
    if (!engine->Blt3DProgramCreated[id]) {
        const uint32_t flags = (r->ProgramOption ? PROGRAM_CREATE_OPTION : 0) |
                               ((r->Flags & BLT3D_PROGRAM_FLAG) ? PROGRAM_CREATE_FLAG : 0);
        SHADER_CREATE_ARGS create{static_cast<int32_t>(id), r->ProgramTokens, nullptr, r->ProgramCreationWord, flags};
        if (HalCreatePixelShader(hal, &create) != 0)
            return BLT3D_FAILED;
        engine->Blt3DProgramCreated[id] = 1;
    }
    if (id != engine->Blt3DBoundProgram || (r->Flags & BLT3D_REBIND)) {
        const uint32_t count = r->Constants ? std::min(r->ConstantCount, PS_FLOAT_CONSTANTS) : 0;
        for (uint32_t k = 0; k < count; ++k) {
            std::memcpy(c->psFloatConstants[k], r->Constants + 4 * k, sizeof c->psFloatConstants[k]);
            c->psFloatDirty[k / 32] |= 1u << (k % 32);
        }
        SHADER_HANDLE_ARGS bind{static_cast<int32_t>(id), 0};
        const uint32_t bound = HalSetPixelShader(hal, &bind);
        engine->Blt3DBoundProgram = id;
        return bound == 0 ? BLT3D_OK : BLT3D_FAILED;
    }
    return BLT3D_OK;
}

uint32_t ComputeBlt3DQuad(HAL_CONTEXT* hal, BLT3D_REQUEST* r, float* vertices) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !vertices || !RequestAcceptable(hal, r))
        return BLT3D_FAILED;
    void* fpu = nullptr;
    const bool saved = SaveFpuState(&fpu) == HAL_OK;

    const uint32_t flags = r->Flags;
    HAL_SURFACE* dst = r->Destination;
    const RECT whole = WholeSurface(dst);
    const RECT D = (r->DestinationRect && !(flags & BLT3D_WHOLE)) ? *r->DestinationRect : whole;
    const RECT S = (r->SourceRect && !(flags & BLT3D_WHOLE)) ? *r->SourceRect : D;
    const float w = static_cast<float>(D.right - D.left), h = static_cast<float>(D.bottom - D.top);
    const float sw = static_cast<float>(S.right - S.left), sh = static_cast<float>(S.bottom - S.top);
    HAL_SURFACE* first = r->SourceCount ? r->Sources[0].Surface : nullptr;
    const float W0 = first ? static_cast<float>(first->Width) : 0.0f;
    const float H0 = first ? static_cast<float>(first->Height) : 0.0f;

    // Positions turn for a destination stored turned; texture coordinates for a source stored turned.
    const bool turnSource = (flags & BLT3D_TURN_SOURCE) != 0;
    BLT_MATRIX positionTurn{};
    const BLT_MATRIX* P = nullptr;
    if (Turned(flags) && !turnSource) {
        positionTurn = TurnMatrix(flags, static_cast<float>(whole.right), static_cast<float>(whole.bottom));
        P = &positionTurn;
    }
    BLT_MATRIX textureTurn{};
    const BLT_MATRIX* T = nullptr;
    if ((flags & BLT3D_MATRIX) && r->Matrix) {
        std::memcpy(&textureTurn, r->Matrix, sizeof textureTurn);
        T = &textureTurn;
    }
    float scaleU = W0, scaleV = H0;
    if (Turned(flags) && turnSource) {
        textureTurn = TurnMatrix(flags, W0, H0);
        T = &textureTurn;
        if (QuarterTurned(flags)) {
            std::swap(scaleU, scaleV);
            ForEachDistinctSource(r, ExchangeSize);
        }
    }
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    const float offX = gpu ? gpu->PositionOffset[0] : 0.0f, offY = gpu ? gpu->PositionOffset[1] : 0.0f;

    const uint32_t n = r->CoordSets;
    const uint32_t floats = VERTEX_POSITION_FLOATS + 2 * n;
    const uint32_t count = r->QuadMode ? 4 : 3;
    const float L = static_cast<float>(D.left), Tp = static_cast<float>(D.top);
    const float sL = static_cast<float>(S.left), sT = static_cast<float>(S.top);
    float positions[VERTEX_MAX_COUNT][2];
    float points[VERTEX_MAX_COUNT][2];
    if (r->QuadMode) {
        const float R = static_cast<float>(D.right), B = static_cast<float>(D.bottom);
        const float sR = static_cast<float>(S.right), sB = static_cast<float>(S.bottom);
        const float p[4][2] = {{L, Tp}, {R, Tp}, {R, B}, {L, B}};
        const float t[4][2] = {{sL, sT}, {sR, sT}, {sR, sB}, {sL, sB}};
        std::memcpy(positions, p, sizeof p);
        std::memcpy(points, t, sizeof t);
    } else {
        const float p[3][2] = {{L, Tp}, {L + 2 * w, Tp}, {L, Tp + 2 * h}};
        const float t[3][2] = {{sL, sT}, {sL + 2 * sw, sT}, {sL, sT + 2 * sh}};
        std::memcpy(positions, p, sizeof p);
        std::memcpy(points, t, sizeof t);
    }
    for (uint32_t v = 0; v < count; ++v) {
        float* out = vertices + v * floats;
        TransformPoint2D(&out[0], &out[1], positions[v][0], positions[v][1], offX, offY, 0.0f, 0.0f, P);
        out[2] = 0.0f;
        out[3] = 1.0f;
        for (uint32_t j = 0; j < n; ++j) {
            float x = points[v][0], y = points[v][1], su = scaleU, sv = scaleV;
            // Two sources each in their own frame: set 0 spans the destination's size, set 1 the source's.
            if ((flags & BLT3D_TWO_SOURCES) && !r->QuadMode && j < 2 && j < r->SourceCount) {
                const float sizeX = j == 0 ? w : sw, sizeY = j == 0 ? h : sh;
                const float frame[3][2] = {{0.0f, 0.0f}, {2 * sizeX, 0.0f}, {0.0f, 2 * sizeY}};
                x = frame[v][0];
                y = frame[v][1];
                su = static_cast<float>(r->Sources[j].Surface->Width);
                sv = static_cast<float>(r->Sources[j].Surface->Height);
            }
            const BLT3D_COORD_SET& set = r->Coords[j];
            TransformBltVertex(&out[VERTEX_POSITION_FLOATS + 2 * j], &out[VERTEX_POSITION_FLOATS + 2 * j + 1], x, y,
                               set.OffsetU, set.OffsetV, su, sv, T, set.Unnormalised);
        }
    }

    // The vertices are drawn from this memory as stream 0.
    CONTEXT3D_STREAM& stream = c->streams[0];
    stream.buffer = nullptr;
    stream.resourceValue = nullptr;
    stream.offset = 0;
    stream.stride = floats * sizeof(float);
    stream.cpuAddress = vertices;
    stream.userMemorySize = count * stream.stride;
    stream.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
    MarkStateDirty(c, RSID_STREAM_SOURCES);
    if (saved)
        RestoreFpuState(fpu);
    return BLT3D_OK;
}

uint32_t DrawBlt3DQuad(HAL_CONTEXT* hal, BLT3D_REQUEST* r, float* vertices) {
    if (!hal || !r || !vertices)
        return BLT3D_FAILED;
    DRAW_ARGS draw{};
    draw.PrimitiveCount = r->QuadMode ? 2 : 1;
    draw.EdgeFlags = 0xFFFFFFFFu;
    draw.UserVertices = vertices;
    draw.UseUserVertices = 1;
    draw.Word6 = 1;
    return EngineCalls().HalDrawPrimitive2(hal, PRIMITIVE_TRIANGLE_FAN, &draw) == 0 ? BLT3D_OK : BLT3D_FAILED;
}

uint32_t UnbindBlt3DSurfaces(HAL_CONTEXT* hal, BLT3D_REQUEST* r) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !r)
        return BLT3D_OK;
    for (uint32_t i = 0; i < RenderTargetCount(hal); ++i)
        c->renderTargets[i] = nullptr;
    const uint32_t count = std::min(r->SourceCount, BLT3D_SOURCES);
    for (uint32_t i = 0; i < count; ++i)
        if (r->Sources[i].Surface)
            r->Sources[i].Surface->KindFlags = r->Sources[i].SavedKindFlags;
    // The vertices lived in the caller's memory.
    c->streams[0].cpuAddress = nullptr;
    c->streams[0].userMemorySize = 0;
    return BLT3D_OK;
}

uint32_t Blt3D(HAL_CONTEXT* hal, BLT3D_REQUEST* r) {
    RESOURCE_ENGINE* engine = hal ? hal->ResourceEngine : nullptr;
    if (!engine || !RequestAcceptable(hal, r))
        return BLT3D_FAILED;
    BLT3D_SAVED saved;
    saved.DeviceContext = hal->Current3D;
    const uint32_t deviceMask = saved.DeviceContext ? saved.DeviceContext->gpuMask : 0;
    if (SelectBlt3DContext(hal) != BLT3D_OK)
        return BLT3D_FAILED;
    CONTEXT_3D* c = hal->Current3D;
    SetGpuMask(hal, deviceMask);
    EmitSync3D(hal, SYNC_KIND_ENGINE);

    const uint32_t flags = r->Flags;
    HAL_SURFACE* dst = r->Destination;
    saved.BlitDrawing = hal->OptionWord & HAL_OPTION_BLIT_DRAWING;
    if (flags & BLT3D_WHOLE)
        hal->OptionWord |= HAL_OPTION_BLIT_DRAWING;
    // Dithering while the first source holds a shadow in the requested format.
    const HAL_SURFACE* first = r->SourceCount ? r->Sources[0].Surface : nullptr;
    const uint32_t dither = first && (first->Flags2 & SURFACE_FLAG2_FORMAT_SHADOW) ? 1 : 0;
    ChangeState(c, D3DRS_DITHERENABLE, dither, RSID_DITHERENABLE);
    // A destination stored turned a quarter draws with the tile count of its turned layout.
    if (QuarterTurned(flags) && !(flags & BLT3D_TURN_SOURCE)) {
        const HW_GPU_INFO* gpu = SurfaceGpu(hal);
        const uint32_t family = gpu ? gpu->Head.FamilyIndex : CHIP_FAMILY_0;
        if (family == CHIP_FAMILY_0 || dst->LevelLayout) {
            saved.TilesAcross = dst->TilesAcross;
            saved.TilesChanged = true;
            dst->TilesAcross =
                family == CHIP_FAMILY_0 ? ((dst->Height + 63) >> 7) * 2 + 1 : dst->LevelLayout->TurnedTilesAcross;
        }
    }
    c->renderTargetRotation = 0;
    MarkStateDirty(c, RSID_RENDER_TARGET_ROTATION);
    if (flags & BLT3D_SRGB_WRITE) {
        saved.SrgbWrite = c->renderStates[D3DRS_SRGBWRITEENABLE];
        SetState(c, D3DRS_SRGBWRITEENABLE, 1, RSID_SRGBWRITEENABLE);
    }
    // Blending belongs to this blit only: a blit without the flag turns it off again.
    if (flags & BLT3D_BLEND) {
        SetState(c, D3DRS_ALPHABLENDENABLE, 1, RSID_ALPHABLENDENABLE);
        SetState(c, D3DRS_BLENDOP, BLEND_OP_BLIT, RSID_BLENDOP);
        SetState(c, D3DRS_DITHERENABLE, 0, RSID_DITHERENABLE);
    } else {
        ChangeState(c, D3DRS_ALPHABLENDENABLE, 0, RSID_ALPHABLENDENABLE);
        ChangeState(c, D3DRS_BLENDOP, BLEND_OP_ADD, RSID_BLENDOP);
    }
    // The built-in copy program: its creation word is the byte length of its tokens, which the shader layer
    // needs to take them (a word of 0 would have the program refused and no blit of id 0 drawn).
    if (r->ProgramId == 0) {
        r->ProgramId = BLT3D_COPY_PROGRAM;
        r->ProgramTokens = kCopyProgram;
        r->ProgramCreationWord = sizeof kCopyProgram;
    }

    uint32_t result = BindBlt3DSurfaces(hal, r);
    if (result == BLT3D_OK) {
        float vertices[VERTEX_MAX_COUNT * VERTEX_MAX_FLOATS];
        ComputeBlt3DQuad(hal, r, vertices);
        saved.Swapped = QuarterTurned(flags) && (flags & BLT3D_TURN_SOURCE);
        result = DrawBlt3DQuad(hal, r, vertices);
        EmitSync3D(hal, SYNC_KIND_ENGINE);
        if (flags & (BLT3D_SYNC_AFTER | BLT3D_TWO_SOURCES))
            EmitSync3D(hal, SYNC_KIND_EXTRA);
    }

    // The one way out once binding began: unbind, restore what the blit changed and select the device's context.
    UnbindBlt3DSurfaces(hal, r);
    if (flags & BLT3D_SRGB_WRITE)
        SetState(c, D3DRS_SRGBWRITEENABLE, saved.SrgbWrite, RSID_SRGBWRITEENABLE);
    SetState(c, D3DRS_SCISSORTESTENABLE, 0, RSID_SCISSORTESTENABLE);
    for (uint32_t i = 0; i < r->SourceCount; ++i) {
        // Addressing belongs to this blit only: the next one finds the context's clamping again.
        if (SourceAddressing(r) != ADDRESS_CLAMP) {
            SetStage(c, i, tstage::ADDRESSU, ADDRESS_CLAMP, RSID_SAMP_ADDRESSU);
            SetStage(c, i, tstage::ADDRESSV, ADDRESS_CLAMP, RSID_SAMP_ADDRESSV);
        }
        c->stages[i].textureHandle = 0;
        c->stages[i].texture = nullptr;
        c->stages[i].hasTexture = 0;
        MarkStateDirty(c, MakeRenderStateId(RSID_TEXTURE, i));
    }
    if (saved.Swapped)
        ForEachDistinctSource(r, ExchangeSize);
    if (saved.DeviceContext)
        EngineCalls().SelectContext3D(hal, saved.DeviceContext);
    if (saved.TilesChanged)
        dst->TilesAcross = saved.TilesAcross;
    hal->OptionWord = (hal->OptionWord & ~HAL_OPTION_BLIT_DRAWING) | saved.BlitDrawing;
    if (saved.DeviceContext && saved.DeviceContext->multiGpuMode != 0)
        MarkStateDirty(saved.DeviceContext, RSID_RENDER_TARGETS);
    return result;
}
