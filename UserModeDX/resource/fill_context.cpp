// The fill context: a private 3D context of the resource engine in which fills that the 2D engine cannot do
// (YUY2 targets, parts of a surface kept in a resampled companion) are drawn as a coloured rectangle, so that
// the device's own 3D state stays untouched.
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

// Draws solid rectangles and clears as a triangle fan in a separate 3D context that the resource
// engine owns. SelectFillContext3D makes that context on first use, gives it default state and
// leaves it current; FillRectThrough3D and ClearThrough3D then bind targets, viewport and write
// state, draw, and select the caller's context again. State set by one call stays in the shared
// context for the next, so each call sets again what an earlier one may have changed. State
// changes pair a stored value with a dirty mark, which the helpers keep together.
inline constexpr uint32_t kFillContextClass = 66;
inline constexpr int32_t kFillVertexFormat = 0x44; // position with reciprocal W, diffuse colour
inline constexpr uint32_t kFillVertexFloats = 5;   // x, y, z, rhw, diffuse
// Five 4-byte words make 20 bytes. DrawPretransformedFan fills the words in this same order, so
// format, count and vertex loop have to change together.
inline constexpr uint32_t kFillVertexStride = kFillVertexFloats * 4;
inline constexpr uint32_t kFillCorners = 4;
inline constexpr uint32_t kPrimitiveTriangleFan = 6;
inline constexpr uint32_t kAttrSurfaceId = 28; // the word the render target is bound under
inline constexpr uint32_t kAttrKindFlags = 1, kAttrWidth = 6, kAttrHeight = 7, kAttrBitsPerPixel = 12, kAttrTurn = 23;
inline constexpr uint32_t kKindTexture = 0x20, kKindResampledCopy = 0x40;
inline constexpr uint32_t kStencilReplace = 3;
inline constexpr float kPixelCentre = 0.5f;

// Direct3D values the default state uses.
inline constexpr uint32_t kCmpAlways = 8, kFillSolid = 3, kShadeFlat = 1, kCullNone = 1, kBlendZero = 1, kBlendOne = 2,
                          kBlendOpAdd = 1, kFogNone = 0, kStencilKeep = 1, kAllColourChannels = 15;
// Texture-stage state numbers and values.
inline constexpr uint32_t kTssColorOp = 1, kTssColorArg1 = 2, kTssColorArg2 = 3, kTssAlphaOp = 4, kTssAlphaArg1 = 5,
                          kTssAlphaArg2 = 6, kTssTexCoordIndex = 11;
// At stage 0 the "current" argument is the interpolated diffuse colour, which is why selecting it
// there passes the vertex colour through without a texture.
inline constexpr uint32_t kTopDisable = 1, kTopSelectArg1 = 2, kTaCurrent = 1;
inline constexpr uint32_t kFillStages = 8;

uint32_t FillFloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Stores the value first, then marks the matching internal state dirty. A state without an
// internal id is only stored, so nothing is marked for it.
void FillSetState(CONTEXT_3D* c, uint32_t state, uint32_t value) {
    c->renderStates[state] = value;
    const RENDER_STATE_ID id = RenderStateIdOfD3DRS(state);
    if (id != RSID_NONE)
        MarkStateDirty(c, id);
}

// Here id is the state's base id; the stage number is combined with it, so that only this stage's
// copy of the state is marked.
void SetStageState(CONTEXT_3D* c, uint32_t stage, uint32_t state, uint32_t value, uint32_t id) {
    c->stages[stage].state[state] = value;
    MarkStateDirty(c, MakeRenderStateId(id, stage));
}

// The depth switch lives in two places, depthEnable and the ZENABLE render state, each with its
// own dirty mark. Both are changed together so that they can't disagree.
void SetDepthTestOff(CONTEXT_3D* c) {
    c->depthEnable = 0;
    MarkStateDirty(c, RSID_ZENABLE_ON);
    FillSetState(c, D3DRS_ZENABLE, 0);
}

// The mask is also held twice, as the entry for target 0 and as a render state. ClearThrough3D
// writes the same pair itself when it needs a narrower mask.
void SetColourWrite(CONTEXT_3D* c) {
    c->colorWriteEnable[0] = kAllColourChannels;
    FillSetState(c, D3DRS_COLORWRITEENABLE, kAllColourChannels);
}

// Four pre-transformed vertices at the corners moved by half a pixel, drawn as a fan of two triangles in the
// current context: the draw's result.
uint32_t DrawFan(HAL_CONTEXT* hal, CONTEXT_3D* c, const float (&corners)[kFillCorners][2], float z, uint32_t colour) {
    // Direct3D 9 puts pixel centres at whole coordinates, so an edge at a whole number would run
    // through centres. Moved by half a pixel, a span from 0 to 4 becomes -0.5 to 3.5 and covers
    // exactly pixels 0 to 3.
    float moved[kFillCorners][2];
    for (uint32_t i = 0; i < kFillCorners; ++i) {
        moved[i][0] = corners[i][0] - kPixelCentre;
        moved[i][1] = corners[i][1] - kPixelCentre;
    }
    return DrawPretransformedFan(hal, c, moved, kFillCorners, z, colour);
}

// The clear's depth for the vertices: clamped to 0..1, NaN as 0.
float ClampedDepth(float depth) {
    // The test is negated on purpose: a comparison with NaN is false, so NaN is caught here
    // together with zero and negative values. Written as depth <= 0 it would slip through, and the
    // next line would turn it into 1.
    if (!(depth > 0.0f))
        return 0.0f;
    return depth < 1.0f ? depth : 1.0f;
}

// A 5-6-5 value widened to 8-bit channels, each rounded, alpha 0.
uint32_t Widen565(uint32_t value) {
    // Computes channel * 255 / top rounded to nearest, with both sides doubled to stay in
    // integers. For the 5-bit value 16 this is (8160 + 31) / 62 = 132, and 31 gives exactly 255.
    const auto widen = [](uint32_t channel, uint32_t top) { return (channel * 255 * 2 + top) / (2 * top); };
    const uint32_t r = widen((value >> 11) & 0x1F, 0x1F), g = widen((value >> 5) & 0x3F, 0x3F),
                   b = widen(value & 0x1F, 0x1F);
    return r << 16 | g << 8 | b;
}

// The colour write enable of a kind-8 context from the bytes of the first slot's first write-mask word.
uint32_t ColourWriteFromMask(uint32_t mask) {
    // Indexed by byte, lowest first: blue, green, red, alpha in Direct3D's write-enable bits. One
    // set bit in a byte enables its whole channel, so 0x00FF00FF gives 4 | 1 = 5, blue and red.
    static constexpr uint32_t kBitOfByte[4] = {4, 2, 1, 8};
    uint32_t enable = 0;
    for (uint32_t i = 0; i < 4; ++i)
        if ((mask >> (8 * i)) & 0xFF)
            enable |= kBitOfByte[i];
    return enable;
}

// The comparison is "always", so the test rejects no pixel; it is on because Direct3D writes depth
// only while the test is enabled. With write false the stored depth stays as it is.
void SetDepthTestOn(CONTEXT_3D* c, bool write) {
    c->depthEnable = 1;
    MarkStateDirty(c, RSID_ZENABLE_ON);
    FillSetState(c, D3DRS_ZENABLE, 1);
    FillSetState(c, D3DRS_ZFUNC, kCmpAlways);
    FillSetState(c, D3DRS_ZWRITEENABLE, write ? 1 : 0);
}

// Pass, fail and depth-fail all replace, so each covered pixel gets the reference value whatever
// was stored before. Two-sided mode is off so that one set of operations serves both windings.
void SetStencilReplace(CONTEXT_3D* c, uint32_t stencil) {
    FillSetState(c, D3DRS_STENCILENABLE, 1);
    FillSetState(c, D3DRS_TWOSIDEDSTENCILMODE, 0);
    FillSetState(c, D3DRS_STENCILFUNC, kCmpAlways);
    FillSetState(c, D3DRS_STENCILPASS, kStencilReplace);
    FillSetState(c, D3DRS_STENCILFAIL, kStencilReplace);
    FillSetState(c, D3DRS_STENCILZFAIL, kStencilReplace);
    // Only the low 8 bits count: a request of 0x1FF writes 0xFF.
    FillSetState(c, D3DRS_STENCILREF, stencil & 0xFF);
    FillSetState(c, D3DRS_STENCILMASK, 0xFFFFFFFFu);
    FillSetState(c, D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu);
}

} // namespace

// Takes corners as final screen positions and adds no half-pixel shift; DrawFan does that
// beforehand. The draw call receives only hal, so c has to be the context current in it. The count
// is limited to 3 or 4 because the local vertex array holds four.
uint32_t DrawPretransformedFan(HAL_CONTEXT* hal, CONTEXT_3D* c, const float (*corners)[2], uint32_t count, float z,
                               uint32_t colour) {
    if (!hal || !c || !corners || count < 3 || count > kFillCorners)
        return RE_FAILURE;
    float vertices[kFillCorners * kFillVertexFloats];
    for (uint32_t i = 0; i < count; ++i) {
        float* v = &vertices[i * kFillVertexFloats];
        v[0] = corners[i][0];
        v[1] = corners[i][1];
        v[2] = z;
        // A reciprocal W of 1 leaves the positions free of any perspective effect.
        v[3] = 1.0f;
        // The colour's bits are copied unchanged into the float slot; an assignment would convert
        // the number and spoil the channels.
        std::memcpy(&v[4], &colour, sizeof colour);
    }
    // Stream 0 is pointed at the local array instead of a vertex buffer, so the buffer fields are
    // emptied and the source is marked as user memory. The size covers only the vertices in use,
    // 80 bytes for four corners.
    CONTEXT3D_STREAM& stream = c->streams[0];
    stream.buffer = nullptr;
    stream.resourceValue = nullptr;
    stream.offset = 0;
    stream.stride = kFillVertexStride;
    stream.cpuAddress = vertices;
    stream.userMemorySize = count * kFillVertexStride;
    stream.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
    MarkStateDirty(c, RSID_STREAM_SOURCES);

    DRAW_ARGS draw{};
    // A fan makes one triangle for each vertex after the second: four corners give two.
    draw.PrimitiveCount = count - 2;
    draw.EdgeFlags = 0xFFFFFFFFu;
    draw.UserVertices = vertices;
    draw.UseUserVertices = 1;
    draw.Word6 = 1;
    const uint32_t drawn = EngineCalls().HalDrawPrimitive2(hal, kPrimitiveTriangleFan, &draw);
    // The array ends with this function, so the context must not keep its address after the draw.
    stream.cpuAddress = nullptr;
    stream.userMemorySize = 0;
    return drawn;
}

// Works on whichever context is current, so the fill context has to be selected first. It runs
// once, at creation; targets and viewport are left to the individual draws.
void InitFillContextState(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c)
        return;
    SetDepthTestOff(c);
    FillSetState(c, D3DRS_ZWRITEENABLE, 0);
    FillSetState(c, D3DRS_ZFUNC, kCmpAlways);
    FillSetState(c, D3DRS_FILLMODE, kFillSolid);
    FillSetState(c, D3DRS_SHADEMODE, kShadeFlat);
    FillSetState(c, D3DRS_CULLMODE, kCullNone);
    FillSetState(c, D3DRS_ALPHABLENDENABLE, 0);
    FillSetState(c, D3DRS_SRCBLEND, kBlendOne);
    FillSetState(c, D3DRS_DESTBLEND, kBlendZero);
    FillSetState(c, D3DRS_BLENDOP, kBlendOpAdd);
    FillSetState(c, D3DRS_ALPHATESTENABLE, 0);
    FillSetState(c, D3DRS_ALPHAFUNC, kCmpAlways);
    FillSetState(c, D3DRS_ALPHAREF, 0);
    FillSetState(c, D3DRS_FOGENABLE, 0);
    FillSetState(c, D3DRS_FOGCOLOR, 0);
    FillSetState(c, D3DRS_FOGTABLEMODE, kFogNone);
    FillSetState(c, D3DRS_FOGVERTEXMODE, kFogNone);
    FillSetState(c, D3DRS_FOGSTART, FillFloatBits(0.0f));
    FillSetState(c, D3DRS_FOGEND, FillFloatBits(1.0f));
    FillSetState(c, D3DRS_FOGDENSITY, FillFloatBits(1.0f));
    FillSetState(c, D3DRS_STENCILENABLE, 0);
    FillSetState(c, D3DRS_STENCILFAIL, kStencilKeep);
    FillSetState(c, D3DRS_STENCILZFAIL, kStencilKeep);
    FillSetState(c, D3DRS_STENCILPASS, kStencilKeep);
    FillSetState(c, D3DRS_STENCILFUNC, kCmpAlways);
    FillSetState(c, D3DRS_STENCILREF, 0);
    FillSetState(c, D3DRS_STENCILMASK, 0xFFFFFFFFu);
    FillSetState(c, D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu);
    SetColourWrite(c);
    // Relies on the wrap states having consecutive numbers from D3DRS_WRAP0 on.
    for (uint32_t i = 0; i < RENDER_STATE_WRAP_COUNT; ++i)
        FillSetState(c, D3DRS_WRAP0 + i, 0);
    FillSetState(c, D3DRS_SPECULARENABLE, 0);
    FillSetState(c, D3DRS_DITHERENABLE, 0);
    FillSetState(c, D3DRS_LASTPIXEL, 0);
    FillSetState(c, D3DRS_CLIPPING, 1);
    FillSetState(c, D3DRS_POINTSIZE, FillFloatBits(1.0f));
    FillSetState(c, D3DRS_POINTSIZE_MIN, FillFloatBits(1.0f));
    FillSetState(c, D3DRS_POINTSIZE_MAX, FillFloatBits(1.0f));
    FillSetState(c, D3DRS_POINTSPRITEENABLE, 0);
    FillSetState(c, D3DRS_ZBIAS, 0);

    // Stage 0 passes the vertex colour on; every later stage is off.
    for (uint32_t i = 0; i < kFillStages; ++i) {
        const uint32_t op = i == 0 ? kTopSelectArg1 : kTopDisable;
        SetStageState(c, i, kTssColorOp, op, RSID_TSS_COLOROP);
        SetStageState(c, i, kTssAlphaOp, op, RSID_TSS_ALPHAOP);
        SetStageState(c, i, kTssColorArg1, kTaCurrent, RSID_TSS_COLORARG1);
        SetStageState(c, i, kTssColorArg2, kTaCurrent, RSID_TSS_COLORARG2);
        SetStageState(c, i, kTssAlphaArg1, kTaCurrent, RSID_TSS_ALPHAARG1);
        SetStageState(c, i, kTssAlphaArg2, kTaCurrent, RSID_TSS_ALPHAARG2);
        SetStageState(c, i, kTssTexCoordIndex, i, RSID_TSS_TEXCOORDINDEX);
    }
}

// On success the fill context is left current, and the caller has to select its own again. Each
// failure return comes before the select calls here.
uint32_t SelectFillContext3D(HAL_CONTEXT* hal) {
    if (!hal || !hal->ResourceEngine)
        return RE_FAILURE;
    RESOURCE_ENGINE* engine = hal->ResourceEngine;
    // Read before the selection below replaces Current3D; it is 0 when no context was current.
    const uint32_t keptMask = hal->Current3D ? hal->Current3D->gpuMask : 0;
    if (engine->FillContext) {
        EngineCalls().SelectContext3D(hal, engine->FillContext);
    } else {
        CONTEXT_3D* created = nullptr;
        // On failure FillContext stays null, so the next fill or clear tries the creation again.
        if (EngineCalls().CreateContext3D(hal, &created) != 0 || !created)
            return RE_FAILURE;
        created->validateError = 0;
        SetContext3DClass(created, kFillContextClass);
        EngineCalls().InsertContext3D(hal, created);
        EngineCalls().SelectContext3D(hal, created);
        engine->FillContext = created;
        // Must follow the selection, since both the default state and the vertex declaration go to
        // the current context.
        InitFillContextState(hal);
        SHADER_HANDLE_ARGS decl{kFillVertexFormat, 0};
        HalSetVertexShaderDecl(hal, &decl);
    }
    // Applied with the fill context current, so the draw reaches the same GPUs the caller's
    // context was addressing.
    SetGpuMask(hal, keptMask);
    return RE_OK;
}

uint32_t FillRectThrough3D(HAL_CONTEXT* hal, FILL_RECT_3D_REQUEST* request) {
    if (!hal || !request || !request->Target || !request->Rect)
        return RE_FAILURE;
    // 1. The fill context becomes current; the device's context is selected again on every way out.
    CONTEXT_3D* previous = hal->Current3D;
    if (SelectFillContext3D(hal) != RE_OK)
        return RE_FAILURE;
    CONTEXT_3D* c = hal->Current3D;
    HAL_SURFACE* target = request->Target;

    // 2. The target alone, its whole area as viewport, no scissor, colour written, depth off.
    c->renderTargetHandles[0] = GetSurfaceAttribute(target, kAttrSurfaceId);
    SetRenderTarget3D(hal, 0, target, 1);
    // The last argument picks the slot: 1 for a colour target, 0 for depth-stencil. Null empties
    // the latter, where an earlier clear may have bound a surface.
    SetRenderTarget3D(hal, 0, nullptr, 0);
    MarkStateDirty(c, MakeRenderStateId(RSID_RENDER_TARGETS, 0));
    c->viewport.x = 0;
    c->viewport.y = 0;
    c->viewport.width = GetSurfaceAttribute(target, kAttrWidth);
    c->viewport.height = GetSurfaceAttribute(target, kAttrHeight);
    c->viewportChange |= CONTEXT3D_VIEWPORT_CHANGED;
    MarkStateDirty(c, RSID_VIEWPORT);
    FillSetState(c, D3DRS_SCISSORTESTENABLE, 0);
    // Repeated for each fill, although the defaults set them too, because ClearThrough3D may have
    // narrowed the colour mask or turned depth on.
    SetColourWrite(c);
    SetDepthTestOff(c);
    FillSetState(c, D3DRS_ZWRITEENABLE, 0);

    // 3-4. The four corners, mapped, moved onto the pixel centres and drawn as a fan.
    const RECT& r = *request->Rect;
    // The corners run around the rectangle, so the fan's triangles 0-1-2 and 0-2-3 cover it
    // without overlap.
    float corners[kFillCorners][2] = {{static_cast<float>(r.left), static_cast<float>(r.top)},
                                      {static_cast<float>(r.right), static_cast<float>(r.top)},
                                      {static_cast<float>(r.right), static_cast<float>(r.bottom)},
                                      {static_cast<float>(r.left), static_cast<float>(r.bottom)}};
    if (const float* m = request->Mapping) {
        for (auto& corner : corners) {
            // Both inputs are copied first because the second row still needs the old x. With m[0]
            // = m[5] = 2, m[3] = 10 and the other used factors 0, the corner (4, 3) becomes (18,
            // 6). Elements 2 and 6 are not read.
            const float x = corner[0], y = corner[1];
            corner[0] = m[0] * x + m[1] * y + m[3];
            corner[1] = m[4] * x + m[5] * y + m[7];
        }
    }
    const uint32_t drawn = DrawFan(hal, c, corners, 0.0f, request->Color);

    // The device's own context becomes current again.
    if (previous)
        EngineCalls().SelectContext3D(hal, previous);
    return drawn == 0 ? RE_OK : RE_FAILURE;
}

// The device's context stays the source of targets, depth surface and target state, so previous is
// read throughout while c is written. A nonzero whole ignores the request's rectangle; with
// neither a rectangle nor a first target the call fails before anything is emitted.
uint32_t ClearThrough3D(HAL_CONTEXT* hal, CLEAR_REQUEST* request, uint32_t whole) {
    if (!hal || !request || !hal->Current3D)
        return RE_FAILURE;
    CONTEXT_3D* previous = hal->Current3D;
    HAL_SURFACE* first = previous->renderTargets[0];
    // The area: the request's rectangle, or all of the first render target.
    CONTEXT3D_RECT area{};
    if (!whole && request->Rect)
        area = *request->Rect;
    else if (first)
        area = {0, 0, static_cast<int32_t>(GetSurfaceAttribute(first, kAttrWidth)),
                static_cast<int32_t>(GetSurfaceAttribute(first, kAttrHeight))};
    else
        return RE_FAILURE;

    // A pipeline sync before the fill context takes over (and after it, when it cannot).
    EngineCalls().EmitPipelineSync(hal, 2);
    if (SelectFillContext3D(hal) != RE_OK) {
        EngineCalls().EmitPipelineSync(hal, 2);
        return RE_FAILURE;
    }
    CONTEXT_3D* c = hal->Current3D;

    // 2. The device's targets, the turn of its first one and a viewport over it.
    for (uint32_t i = 0; i < CONTEXT3D_RENDER_TARGETS; ++i) {
        // Empty slots are copied as well, so that a target bound by an earlier clear does not
        // remain in the fill context.
        c->renderTargetHandles[i] = previous->renderTargetHandles[i];
        SetRenderTarget3D(hal, i, previous->renderTargets[i], 1);
        MarkStateDirty(c, MakeRenderStateId(RSID_RENDER_TARGETS, i));
    }
    SetRenderTarget3D(hal, 0, previous->depthStencil, 0);
    uint32_t turn = 0;
    // The turn is taken only from a target that is neither a texture nor a resampled copy;
    // otherwise it is 0, which also overwrites the value of an earlier clear.
    if (first && !(GetSurfaceAttribute(first, kAttrKindFlags) & (kKindTexture | kKindResampledCopy)))
        turn = GetSurfaceAttribute(first, kAttrTurn);
    c->renderTargetRotation = turn;
    MarkStateDirty(c, RSID_RENDER_TARGET_ROTATION);
    c->viewport.x = 0;
    c->viewport.y = 0;
    c->viewport.width = first ? GetSurfaceAttribute(first, kAttrWidth) : 0;
    c->viewport.height = first ? GetSurfaceAttribute(first, kAttrHeight) : 0;
    c->viewportChange |= CONTEXT3D_VIEWPORT_CHANGED;
    MarkStateDirty(c, RSID_VIEWPORT);

    // 3. Colour channels.
    const uint32_t f = request->Flags;
    const bool kind8 = hal->Kind == HAL_CONTEXT_KIND_SHARED;
    // Stays 0 without the target flag, so a clear of depth or stencil alone draws the rectangle
    // but leaves the colours untouched.
    uint32_t colourWrite = 0;
    if (f & CLEAR_FLAG_TARGET)
        colourWrite = kind8 ? ColourWriteFromMask(request->WriteMasks[0][0]) : kAllColourChannels;
    c->colorWriteEnable[0] = colourWrite;
    FillSetState(c, D3DRS_COLORWRITEENABLE, colourWrite);

    // 4. Depth and stencil, when a render target and a depth surface are bound.
    const uint32_t w = previous->targetStateWord;
    const bool depth = f & CLEAR_FLAG_DEPTH, stencil = f & CLEAR_FLAG_STENCIL;
    if (w & CONTEXT3D_TARGET_BOTH) {
        // Unless both bits are set, a stencil request is ignored and only depth is handled.
        if (!((w & CONTEXT3D_TARGET_DEPTH32) && (w & CONTEXT3D_TARGET_STENCIL))) {
            SetDepthTestOn(c, depth);
        } else if (stencil) {
            SetDepthTestOn(c, depth);
            SetStencilReplace(c, request->Stencil);
        } else {
            SetDepthTestOn(c, depth);
            // Switched off explicitly, because an earlier stencil clear leaves it on in this
            // shared context.
            FillSetState(c, D3DRS_STENCILENABLE, 0);
        }
    }

    // 5-6. The colour and depth of the vertices, then the fan.
    uint32_t colour = request->Color;
    // Here the request's colour is a packed 16-bit value, while the vertices need 8-bit channels:
    // 0xF800 becomes 0xFF0000.
    if (kind8 && first && GetSurfaceAttribute(first, kAttrBitsPerPixel) == 16)
        colour = Widen565(colour & 0xFFFF);
    // Without the depth flag depth writes are off as well, so this 0 never reaches the depth
    // surface.
    const float z = depth ? ClampedDepth(request->Depth) : 0.0f;
    const float corners[kFillCorners][2] = {{static_cast<float>(area.left), static_cast<float>(area.top)},
                                            {static_cast<float>(area.right), static_cast<float>(area.top)},
                                            {static_cast<float>(area.right), static_cast<float>(area.bottom)},
                                            {static_cast<float>(area.left), static_cast<float>(area.bottom)}};
    const uint32_t drawn = DrawFan(hal, c, corners, z, colour);

    // 7-8. The device's context again; the fill context keeps its state.
    EngineCalls().SelectContext3D(hal, previous);
    // The closing sync comes after the device's context is current again, pairing with the one
    // before the switch.
    EngineCalls().EmitPipelineSync(hal, 2);
    return drawn == 0 ? RE_OK : RE_FAILURE;
}
