// Blending, the alpha test, colour writes, sRGB writes and dithering: the pixel output words of the
// fixed-function record, registers 0x2044, 0x2888 and 0x288C, and pixel constants 1 and 4. The derived alpha
// test (id 200) turns blending that leaves the target unchanged for alpha 0 into the cheaper hardware test.
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/render_targets.h"
#include "UserModeDX/state/rs_common.h"
#include "UserModeDX/state/tex_common.h"
#include "shared/registers.h"

namespace {

// Turns Direct3D output states into register image words and the output word of the fixed-function
// record, and marks the touched blocks and states dirty. ApplyBlendState and ApplyColorWriteEnable
// each set their own bit of outputFlags and then call UpdateDestinationRead, which derives the
// target's read bit from the whole word. The alpha function and reference in 0x288C have two
// writers: the alpha handlers while derivedAlphaTest is 0, and ApplyPixelPipelineDerived, which
// takes the fields over and later gives them back. Blend, alpha-test-enable and colour-write
// changes also ask for the pixel program's epilogue to be rebuilt.
constexpr uint32_t kBlendBlock2044 = RegisterBlockOf(R_002040_RENDER_TARGET),
                   kBlendBlock288C = RegisterBlockOf(R_00288C_ALPHA_DEPTH_TEST);
// Bit 26 hands the whole dithering decision to DitherByPatch. Without it, bit 25 forces dithering
// on an R5G6B5 target alone; with it, bit 25 counts as a dithering request on any format.
constexpr uint32_t kDitherApplication = 26, kDitherForced = 25; // bits of game-patch word 0L
constexpr uint32_t kForceProgramBlend = 31;                     // bit of game-patch word 0L
constexpr uint32_t kNoFogRouteChange = 6;                       // bit of game-patch word 2L
constexpr uint32_t kCapDitherConstants = 1u << 1;

// The depth-stencil surface drawn with the new colour writes: its multisample companion while a resampled
// target is drawn, else the surface itself, whose pending tiled content is finished first. A texture in use
// there hands render target 0 to the unwritten-target step.
void PrepareDepthForColorWrites(CONTEXT_3D* c) {
    HAL_SURFACE* depth = c->depthStencil;
    if (!depth)
        return;
    // A companion that is missing, not present or without a surface leaves the depth surface
    // itself as the one checked below.
    HAL_SURFACE* used = depth;
    const SHADER_SUPPORT* d = rs::Draw(c);
    if (d && d->multisampleMode != 0) {
        if (depth->Companion && depth->Companion->Present && depth->Companion->Surface)
            used = depth->Companion->Surface;
    } else if ((depth->Bits & tex::kStatePendingTiled) && (depth->KindFlags & tex::kKindRenderTargets)) {
        ResourceCalls().FormatBltEx(c->owner, depth);
    }
    // Render target 0 is not null here, because ApplyColorWriteEnable returns before this step
    // when none is bound.
    if (used->KindFlags & SURFACE_KIND_TEXTURE)
        ReleaseUnwrittenTarget(c->owner, c->renderTargets[0]);
}

bool IsDestinationFactor(uint32_t f) {
    return f == rs::BLEND_DESTALPHA || f == rs::BLEND_INVDESTALPHA || f == rs::BLEND_DESTCOLOR ||
           f == rs::BLEND_INVDESTCOLOR;
}

// The target word's read bit: the destination is read while any output flag is set.
void UpdateDestinationRead(CONTEXT_3D* c) {
    // The C_ masks keep every bit outside the field and the S_ makers place the new value. This
    // must run after a change to outputFlags, or the read bit describes the old flags.
    uint32_t& target = rs::Reg(c, IMG_REG_2044);
    target = (target & C_002044_TARGET_READ) | S_002044_TARGET_READ(rs::Ffps(c)->outputFlags != 0);
}

// Register 0x2888's dithering bit.
void SetDither(uint32_t& r2888, bool on) {
    r2888 = (r2888 & C_002888_DITHER) | S_002888_DITHER(on);
}

// The dithering bit under game-patch word 0L bit 26.
void DitherByPatch(CONTEXT_3D* c) {
    // Dithering is on when the application or bit 25 asks for it, but not while alpha blending is
    // enabled. The result therefore depends on the blend state too, which is why ApplyBlendState
    // calls this as well.
    const bool dither = (rs::Rs(c, D3DRS_DITHERENABLE) != 0 || rs::PatchBit(c, GAME_PATCH_0_LOW, kDitherForced)) &&
                        rs::Rs(c, D3DRS_ALPHABLENDENABLE) == 0;
    SetDither(rs::Reg(c, IMG_REG_2888), dither);
    rs::MarkBlock(c, HW_BLOCK_OUTPUT_CONTROL);
}

// The alpha function and reference the application asked for, with application 411's substitute.
void ApplicationAlphaTest(CONTEXT_3D* c, uint32_t* function, uint32_t* reference) {
    *function = rs::Code3(rs::Rs(c, D3DRS_ALPHAFUNC));
    *reference = rs::Rs(c, D3DRS_ALPHAREF) & 0xFF;
    // EQUAL 255 becomes GREATEREQUAL 254, so alpha 254 passes as well as 255. Function and
    // reference change as a pair, and a handler that writes one must write the other.
    if (rs::AppCase(c, 411) && rs::Rs(c, D3DRS_ALPHAFUNC) == rs::CMP_EQUAL && rs::Rs(c, D3DRS_ALPHAREF) == 255) {
        *function = rs::Code3(rs::CMP_GREATEREQUAL);
        *reference = 254;
    }
}

void SetAlphaFunc(CONTEXT_3D* c, uint32_t function) {
    uint32_t& r = rs::Reg(c, IMG_REG_288C);
    r = (r & C_00288C_ALPHA_FUNC) | S_00288C_ALPHA_FUNC(function);
}

void SetAlphaRef(CONTEXT_3D* c, uint32_t reference) {
    uint32_t& r = rs::Reg(c, IMG_REG_288C);
    r = (r & C_00288C_ALPHA_REF) | S_00288C_ALPHA_REF(reference);
}

// Replaces both fields when the derived test takes over or ends. The rest of 0x288C, such as the
// stencil reference and depth function written by the depth handlers, passes through the masks.
void WriteAlphaTest(CONTEXT_3D* c, uint32_t function, uint32_t reference) {
    uint32_t& r = rs::Reg(c, IMG_REG_288C);
    r = (r & C_00288C_ALPHA_FUNC & C_00288C_ALPHA_REF) | S_00288C_ALPHA_FUNC(function) | S_00288C_ALPHA_REF(reference);
}

// Gives false without a draw state, so the alpha handlers then write the application's values
// directly.
bool DerivedAlphaActive(CONTEXT_3D* c) {
    return rs::Draw(c) && rs::Draw(c)->derivedAlphaTest != 0;
}

} // namespace

// Decides whether the blend unit or the pixel program blends, and where fog is applied, then
// publishes the choice in outputMode, outputFlags and the output word. At most one of the two
// blend bits is set at the end; with blending disabled both stay clear.
void ApplyBlendState(uint32_t, uint32_t, CONTEXT_3D* c) {
    FFPS_RECORD* f = rs::Ffps(c);
    uint32_t mode = f->outputMode & ~(FFPS_MODE_PROGRAM_BLEND | FFPS_MODE_UNIT_BLEND);
    const uint32_t blendOp = rs::Rs(c, D3DRS_BLENDOP);
    if (rs::Rs(c, D3DRS_ALPHABLENDENABLE) != 0) {
        uint32_t src = rs::Rs(c, D3DRS_SRCBLEND), dst = rs::Rs(c, D3DRS_DESTBLEND);
        // The two BOTH factors set source and destination together and override the application's
        // destination factor. They are expanded first so that the support tests below see real
        // factor pairs.
        if (src == rs::BLEND_BOTHSRCALPHA) {
            src = rs::BLEND_SRCALPHA;
            dst = rs::BLEND_INVSRCALPHA;
        } else if (src == rs::BLEND_BOTHINVSRCALPHA) {
            src = rs::BLEND_INVSRCALPHA;
            dst = rs::BLEND_SRCALPHA;
        }
        const bool unsupported =
            rs::TargetFormat(c) == SURFACE_FORMAT_A1R5G5B5 && (IsDestinationFactor(src) || dst != rs::BLEND_ZERO);
        bool programBlend = false;
        // Fog done by the blend unit competes with the application's blending for that unit. Only
        // the ADD pairs ONE/ONE and ZERO/ONE can stay on this route, each with its own mode
        // offset.
        if ((mode & FFPS_MODE_FOG_ROUTE) == FFPS_FOG_ROUTE_BLEND_UNIT) {
            if (blendOp == rs::BLENDOP_ADD && src == rs::BLEND_ONE && dst == rs::BLEND_ONE) {
                mode += 8;
            } else if (src == rs::BLEND_ZERO && dst == rs::BLEND_ONE && blendOp == rs::BLENDOP_ADD) {
                mode += 4;
            } else {
                // The fog moves into the pixel program, which then blends too.
                mode = FFPS_FOG_ROUTE_PROGRAM | FFPS_MODE_PROGRAM_BLEND;
                programBlend = true;
            }
        }
        // The range checks come first because the factors index a square table, row by source and
        // column by destination; a factor outside it counts as unsupported.
        const bool inTable = src < FFPS_BLEND_FACTORS && dst < FFPS_BLEND_FACTORS &&
                             f->blendSupport[src * FFPS_BLEND_FACTORS + dst] != 0;
        // The blend unit is chosen only if none of these conditions holds. One of them, such as
        // REVSUBTRACT or an R32F target, is enough to move blending into the pixel program.
        if (programBlend || rs::Rs(c, D3DRS_SEPARATEALPHABLENDENABLE) != 0 || rs::FloatTarget(c) || unsupported ||
            blendOp != rs::BLENDOP_ADD || !inTable) {
            mode = (mode | FFPS_MODE_PROGRAM_BLEND) & ~FFPS_MODE_UNIT_BLEND;
        } else {
            mode = (mode & ~FFPS_MODE_PROGRAM_BLEND) | FFPS_MODE_UNIT_BLEND;
        }
        if (rs::PatchBit(c, GAME_PATCH_0_LOW, kForceProgramBlend))
            mode = (mode | FFPS_MODE_PROGRAM_BLEND) & ~FFPS_MODE_UNIT_BLEND;
    } else if ((mode & FFPS_MODE_FOG_ROUTE) == FFPS_FOG_ROUTE_PROGRAM &&
               !rs::PatchBit(c, GAME_PATCH_2_LOW, kNoFogRouteChange)) {
        // With blending off the blend unit is free again, so fog returns to it from the pixel
        // program.
        mode = (mode & ~FFPS_MODE_FOG_ROUTE) | FFPS_FOG_ROUTE_BLEND_UNIT;
    }
    // Output flags, the destination read and the output word.
    const bool blending = (mode & (FFPS_MODE_PROGRAM_BLEND | FFPS_MODE_UNIT_BLEND)) != 0;
    // Must precede UpdateDestinationRead, which reads these flags.
    f->outputFlags = blending ? f->outputFlags | FFPS_OUTFLAG_BLENDING : f->outputFlags & ~FFPS_OUTFLAG_BLENDING;
    UpdateDestinationRead(c);
    uint32_t& w = f->outputWord;
    rs::SetBit(w, 2, (mode & FFPS_MODE_PROGRAM_BLEND) != 0);
    rs::SetField(w, FFPS_OUT_BLENDOP_SHIFT, 3, blendOp);
    rs::SetField(w, FFPS_OUT_SRCBLEND_SHIFT, 5, rs::Rs(c, D3DRS_SRCBLEND));
    rs::SetField(w, FFPS_OUT_DESTBLEND_SHIFT, 5, rs::Rs(c, D3DRS_DESTBLEND));
    rs::SetBit(w, 1, (mode & 1) != 0);
    rs::SetBit(w, 28, rs::Rs(c, D3DRS_ALPHABLENDENABLE) != 0);
    f->outputMode = mode;
    MarkRegisterBlockDirty(c, kBlendBlock2044, 0, 2);
    // Under this patch bit dithering depends on ALPHABLENDENABLE, so it is decided again here.
    if (rs::PatchBit(c, GAME_PATCH_0_LOW, kDitherApplication))
        DitherByPatch(c);
    MarkStateDirty(c, RSID_PIXEL_PIPELINE_DERIVED);
    // The pixel program's epilogue blends or hands the blend unit its mode from the output word and mode.
    rs::RebuildPixelEpilogue(c);
}

void ApplyAlphaBlendEnable(uint32_t, uint32_t, CONTEXT_3D* c) {
    if ((rs::EngineCapabilities(c) & kCapDitherConstants) && rs::Rs(c, D3DRS_DITHERENABLE) != 0)
        EngineCalls().BuildPackedConstants(c);
    MarkStateDirty(c, RSID_BLENDOP);
    MarkStateDirty(c, RSID_PIXEL_PIPELINE_DERIVED);
}

// The derived alpha test requires the application's own test to be off, so switching this state
// can start or end it.
void ApplyAlphaTestEnable(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::SetBit(rs::Ffps(c)->outputWord, 7, rs::Rs(c, D3DRS_ALPHATESTENABLE) != 0);
    MarkStateDirty(c, RSID_PIXEL_PIPELINE_DERIVED);
    rs::SetDrawFlags(c, DRAW_FLAG_RELINK);
    // The pixel program's epilogue marks the instruction whose alpha is tested.
    rs::RebuildPixelEpilogue(c);
}

// While the derived test is active its function stays in the register. The application's new value
// is picked up from the render state when the derived test ends.
void ApplyAlphaFunc(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (!DerivedAlphaActive(c)) {
        uint32_t function, reference;
        ApplicationAlphaTest(c, &function, &reference);
        SetAlphaFunc(c, function);
        // For application 411 the function may have just become the substitute, whose reference of
        // 254 has to go in with it.
        if (rs::AppCase(c, 411) && function == rs::Code3(rs::CMP_GREATEREQUAL))
            SetAlphaRef(c, reference);
    }
    rs::MarkBlock(c, kBlendBlock288C);
    rs::SetDrawFlags(c, DRAW_FLAG_FOG_CHANGED | DRAW_FLAG_RELINK);
}

// Mirror of ApplyAlphaFunc: a new reference can switch application 411's substitute on, so the
// function is written along with it.
void ApplyAlphaRef(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (!DerivedAlphaActive(c)) {
        uint32_t function, reference;
        ApplicationAlphaTest(c, &function, &reference);
        SetAlphaRef(c, reference);
        if (rs::AppCase(c, 411) && function == rs::Code3(rs::CMP_GREATEREQUAL))
            SetAlphaFunc(c, function);
    }
    rs::MarkBlock(c, kBlendBlock288C);
}

void ApplyPixelPipelineDerived(uint32_t, uint32_t, CONTEXT_3D* c) {
    SHADER_SUPPORT* d = rs::Draw(c);
    if (!d)
        return;
    // For alpha 0, SRCALPHA with INVSRCALPHA under ADD gives source x 0 + target x 1, the target
    // itself; SUBTRACT would negate it. Depth writes and stencil must be off because a pixel
    // rejected by the alpha test would skip those updates too.
    const uint32_t src = rs::Rs(c, D3DRS_SRCBLEND), dst = rs::Rs(c, D3DRS_DESTBLEND), op = rs::Rs(c, D3DRS_BLENDOP);
    // Alpha 0 leaves the target unchanged only for these factors under ADD or REVSUBTRACT with one blend for
    // colour and alpha.
    const bool holds = rs::Rs(c, D3DRS_ALPHABLENDENABLE) != 0 && rs::Rs(c, D3DRS_ALPHATESTENABLE) == 0 &&
                       (src == rs::BLEND_SRCALPHA || src == rs::BLEND_ZERO) &&
                       (dst == rs::BLEND_INVSRCALPHA || dst == rs::BLEND_ONE) &&
                       (op == rs::BLENDOP_ADD || op == rs::BLENDOP_REVSUBTRACT) &&
                       rs::Rs(c, D3DRS_SEPARATEALPHABLENDENABLE) == 0 && rs::Rs(c, D3DRS_ZWRITEENABLE) == 0 &&
                       rs::Rs(c, D3DRS_STENCILENABLE) == 0;
    // Acts on a change of state alone; in between, the fields belong to whichever side is active.
    if (holds == (d->derivedAlphaTest != 0))
        return;
    d->derivedAlphaTest = holds ? 1 : 0;
    if (holds) {
        WriteAlphaTest(c, rs::Code3(rs::CMP_NOTEQUAL), 0);
    } else {
        // Reads the render states afresh, which brings in changes the application made while the
        // derived test held the register.
        uint32_t function, reference;
        ApplicationAlphaTest(c, &function, &reference);
        WriteAlphaTest(c, function, reference);
    }
    rs::MarkBlock(c, kBlendBlock288C);
    rs::SetBit(rs::Ffps(c)->outputWord, 29, holds);
}

void ApplyDitherEnable(uint32_t, uint32_t, CONTEXT_3D* c) {
    uint32_t& r = rs::Reg(c, IMG_REG_2888);
    if (rs::PatchBit(c, GAME_PATCH_0_LOW, kDitherApplication)) {
        DitherByPatch(c);
        return;
    }
    const bool dither = rs::Rs(c, D3DRS_DITHERENABLE) != 0;
    SetDither(r, dither);
    if (dither && (rs::EngineCapabilities(c) & kCapDitherConstants))
        EngineCalls().BuildPackedConstants(c);
    // Comes after the application's setting so that the forced value wins.
    if (rs::PatchBit(c, GAME_PATCH_0_LOW, kDitherForced) && rs::TargetFormat(c) == SURFACE_FORMAT_R5G6B5)
        SetDither(r, true);
    rs::MarkBlock(c, HW_BLOCK_OUTPUT_CONTROL);
}

// The change bit is set even without a render target; everything after it needs one.
void ApplyColorWriteEnable(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::SetColorWriteChange(c);
    if (!c->renderTargets[0])
        return;
    const uint32_t enable = rs::Rs(c, D3DRS_COLORWRITEENABLE);
    // Under this patch bit clipping follows the colour writes and overwrites the application's own
    // CLIPPING value.
    if (rs::PatchBit(c, GAME_PATCH_2_HIGH, 2)) {
        c->renderStates[D3DRS_CLIPPING] = enable != 0 ? 1 : 0;
        MarkStateDirty(c, RSID_CLIPPING);
    }
    const uint32_t m = enable & 0xF;
    FFPS_RECORD* f = rs::Ffps(c);
    uint32_t& target = rs::Reg(c, IMG_REG_2044);
    // The register holds a single on/off bit; the per-channel mask goes into the output word.
    target = (target & C_002044_COLOUR_WRITES) | S_002044_COLOUR_WRITES(m != 0);
    rs::SetField(f->outputWord, FFPS_OUT_WRITE_SHIFT, 4, m);
    const uint32_t format = rs::TargetFormat(c);
    const bool packed = format == SURFACE_FORMAT_R5G6B5 || format == SURFACE_FORMAT_A1R5G5B5 ||
                        format == SURFACE_FORMAT_X1R5G5B5 || format == SURFACE_FORMAT_A4R4G4B4 ||
                        format == SURFACE_FORMAT_A2R10G10B10;
    // A partial mask on a packed format needs the target read: mask 7 on R5G6B5 sets the flag,
    // while masks 0 and 0xF clear it.
    rs::SetBit(f->outputFlags, 2, m != 0 && m != 0xF && packed);
    UpdateDestinationRead(c);
    MarkRegisterBlockDirty(c, kBlendBlock2044, 0, 2);
    PrepareDepthForColorWrites(c);
    // The epilogue's output instruction carries the channel mask.
    rs::RebuildPixelEpilogue(c);
}

// The setting is held in three places, the first stage descriptor, the output word and the draw
// state, which have to agree.
void ApplySrgbWrite(uint32_t, uint32_t, CONTEXT_3D* c) {
    const bool on = rs::Rs(c, D3DRS_SRGBWRITEENABLE) != 0;
    rs::SetBit(rs::Ffps(c)->stageDescriptors[0][0], 26, on);
    rs::SetBit(rs::Ffps(c)->outputWord, 5, on);
    if (rs::Draw(c))
        rs::Draw(c)->srgbWrite = on ? 1 : 0;
    rs::SetDrawFlags(c, DRAW_FLAG_SRGB_CHANGED);
}

// Reorders the packed ARGB colour into red, green, blue, alpha: 0x80FF4020 becomes 255, 64, 32,
// 128.
void ApplyBlendFactor(uint32_t, uint32_t, CONTEXT_3D* c) {
    const uint32_t color = rs::Rs(c, D3DRS_BLENDFACTOR);
    const uint32_t channels[4] = {color >> 16 & 0xFF, color >> 8 & 0xFF, color & 0xFF, color >> 24};
    SetPixelConstantColor(c->owner, c, PIXEL_CONST_BLEND_FACTOR, channels);
}

// Same unpacking as ApplyBlendFactor, but the colour comes from a field of the context instead of
// a render state.
void ApplyPixelConstant4(uint32_t, uint32_t, CONTEXT_3D* c) {
    const uint32_t color = c->pixelConstant4Color;
    const uint32_t channels[4] = {color >> 16 & 0xFF, color >> 8 & 0xFF, color & 0xFF, color >> 24};
    SetPixelConstantColor(c->owner, c, PIXEL_CONST_STATE_41, channels);
}
