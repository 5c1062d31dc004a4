// Blending, the alpha test, colour writes, sRGB writes and dithering: the pixel output words of the
// fixed-function record, registers 0x2044, 0x2888 and 0x288C, and pixel constants 1 and 4. The derived alpha
// test (id 200) turns blending that leaves the target unchanged for alpha 0 into the cheaper hardware test.
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/state/render_targets.h"
#include "UserModeDX/state/rs_common.h"
#include "UserModeDX/state/tex_common.h"

using namespace rs;

namespace {

constexpr uint32_t kBlock2044 = 21, kBlock2888 = 37, kBlock288C = 38;
constexpr uint32_t kAlphaRefShift = 8, kAlphaFuncShift = 26;
constexpr uint32_t kBit2044ColorWrite = 21, kBit2044DestRead = 22, kBit2888Dither = 28;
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
    HAL_SURFACE* used = depth;
    const SHADER_SUPPORT* d = Draw(c);
    if (d && d->multisampleMode != 0) {
        if (depth->Companion && depth->Companion->Present && depth->Companion->Surface)
            used = depth->Companion->Surface;
    } else if ((depth->Bits & tex::kStatePendingTiled) && (depth->KindFlags & tex::kKindRenderTargets)) {
        EngineFormatBltEx(c->owner, depth);
    }
    if (used->KindFlags & SURFACE_KIND_TEXTURE)
        ReleaseUnwrittenTarget(c->owner, c->renderTargets[0]);
}

bool IsDestinationFactor(uint32_t f) {
    return f == BLEND_DESTALPHA || f == BLEND_INVDESTALPHA || f == BLEND_DESTCOLOR || f == BLEND_INVDESTCOLOR;
}

// Register 0x2044 bit 22: the destination is read while any output flag is set.
void UpdateDestinationRead(CONTEXT_3D* c) {
    SetBit(Reg(c, IMG_REG_2044), kBit2044DestRead, Ffps(c)->outputFlags != 0);
}

// Register 0x2888 bit 28 under game-patch word 0L bit 26.
void DitherByPatch(CONTEXT_3D* c) {
    const bool dither = (Rs(c, d3drs::DITHERENABLE) != 0 || PatchBit(c, GAME_PATCH_0_LOW, kDitherForced)) &&
                        Rs(c, d3drs::ALPHABLENDENABLE) == 0;
    SetBit(Reg(c, IMG_REG_2888), kBit2888Dither, dither);
    MarkBlock(c, kBlock2888);
}

// The alpha function and reference the application asked for, with application 411's substitute.
void ApplicationAlphaTest(CONTEXT_3D* c, uint32_t* function, uint32_t* reference) {
    *function = Code3(Rs(c, d3drs::ALPHAFUNC));
    *reference = Rs(c, d3drs::ALPHAREF) & 0xFF;
    if (AppCase(c, 411) && Rs(c, d3drs::ALPHAFUNC) == CMP_EQUAL && Rs(c, d3drs::ALPHAREF) == 255) {
        *function = Code3(CMP_GREATEREQUAL);
        *reference = 254;
    }
}

void WriteAlphaTest(CONTEXT_3D* c, uint32_t function, uint32_t reference) {
    uint32_t& r = Reg(c, IMG_REG_288C);
    SetField(r, kAlphaFuncShift, 3, function);
    SetField(r, kAlphaRefShift, 8, reference);
}

bool DerivedAlphaActive(CONTEXT_3D* c) {
    return Draw(c) && Draw(c)->derivedAlphaTest != 0;
}

} // namespace

void ApplyBlendState(uint32_t, uint32_t, CONTEXT_3D* c) {
    FFPS_RECORD* f = Ffps(c);
    uint32_t mode = f->outputMode & ~(FFPS_MODE_PROGRAM_BLEND | FFPS_MODE_UNIT_BLEND);
    const uint32_t blendOp = Rs(c, d3drs::BLENDOP);
    if (Rs(c, d3drs::ALPHABLENDENABLE) != 0) {
        uint32_t src = Rs(c, d3drs::SRCBLEND), dst = Rs(c, d3drs::DESTBLEND);
        if (src == BLEND_BOTHSRCALPHA) {
            src = BLEND_SRCALPHA;
            dst = BLEND_INVSRCALPHA;
        } else if (src == BLEND_BOTHINVSRCALPHA) {
            src = BLEND_INVSRCALPHA;
            dst = BLEND_SRCALPHA;
        }
        const bool unsupported =
            TargetFormat(c) == SURFACE_FORMAT_A1R5G5B5 && (IsDestinationFactor(src) || dst != BLEND_ZERO);
        bool programBlend = false;
        if ((mode & FFPS_MODE_FOG_ROUTE) == FFPS_FOG_ROUTE_BLEND_UNIT) {
            if (blendOp == BLENDOP_ADD && src == BLEND_ONE && dst == BLEND_ONE) {
                mode += 8;
            } else if (src == BLEND_ZERO && dst == BLEND_ONE && blendOp == BLENDOP_ADD) {
                mode += 4;
            } else {
                // The fog moves into the pixel program, which then blends too.
                mode = FFPS_FOG_ROUTE_PROGRAM | FFPS_MODE_PROGRAM_BLEND;
                programBlend = true;
            }
        }
        const bool inTable = src < FFPS_BLEND_FACTORS && dst < FFPS_BLEND_FACTORS &&
                             f->blendSupport[src * FFPS_BLEND_FACTORS + dst] != 0;
        if (programBlend || Rs(c, d3drs::SEPARATEALPHABLENDENABLE) != 0 || FloatTarget(c) || unsupported ||
            blendOp != BLENDOP_ADD || !inTable) {
            mode = (mode | FFPS_MODE_PROGRAM_BLEND) & ~FFPS_MODE_UNIT_BLEND;
        } else {
            mode = (mode & ~FFPS_MODE_PROGRAM_BLEND) | FFPS_MODE_UNIT_BLEND;
        }
        if (PatchBit(c, GAME_PATCH_0_LOW, kForceProgramBlend))
            mode = (mode | FFPS_MODE_PROGRAM_BLEND) & ~FFPS_MODE_UNIT_BLEND;
    } else if ((mode & FFPS_MODE_FOG_ROUTE) == FFPS_FOG_ROUTE_PROGRAM &&
               !PatchBit(c, GAME_PATCH_2_LOW, kNoFogRouteChange)) {
        mode = (mode & ~FFPS_MODE_FOG_ROUTE) | FFPS_FOG_ROUTE_BLEND_UNIT;
    }
    // Output flags, the destination read and the output word.
    const bool blending = (mode & (FFPS_MODE_PROGRAM_BLEND | FFPS_MODE_UNIT_BLEND)) != 0;
    f->outputFlags = blending ? f->outputFlags | FFPS_OUTFLAG_BLENDING : f->outputFlags & ~FFPS_OUTFLAG_BLENDING;
    UpdateDestinationRead(c);
    uint32_t& w = f->outputWord;
    SetBit(w, 2, (mode & FFPS_MODE_PROGRAM_BLEND) != 0);
    SetField(w, FFPS_OUT_BLENDOP_SHIFT, 3, blendOp);
    SetField(w, FFPS_OUT_SRCBLEND_SHIFT, 5, Rs(c, d3drs::SRCBLEND));
    SetField(w, FFPS_OUT_DESTBLEND_SHIFT, 5, Rs(c, d3drs::DESTBLEND));
    SetBit(w, 1, (mode & 1) != 0);
    SetBit(w, 28, Rs(c, d3drs::ALPHABLENDENABLE) != 0);
    f->outputMode = mode;
    MarkRegisterBlockDirty(c, kBlock2044, 0, 2);
    if (PatchBit(c, GAME_PATCH_0_LOW, kDitherApplication))
        DitherByPatch(c);
    MarkStateDirty(c, RSID_PIXEL_PIPELINE_DERIVED);
    // The pixel program's epilogue blends or hands the blend unit its mode from the output word and mode.
    RebuildPixelEpilogue(c);
}

void ApplyAlphaBlendEnable(uint32_t, uint32_t, CONTEXT_3D* c) {
    if ((EngineCapabilities(c) & kCapDitherConstants) && Rs(c, d3drs::DITHERENABLE) != 0)
        BuildPackedConstants(c);
    MarkStateDirty(c, RSID_BLENDOP);
    MarkStateDirty(c, RSID_PIXEL_PIPELINE_DERIVED);
}

void ApplyAlphaTestEnable(uint32_t, uint32_t, CONTEXT_3D* c) {
    SetBit(Ffps(c)->outputWord, 7, Rs(c, d3drs::ALPHATESTENABLE) != 0);
    MarkStateDirty(c, RSID_PIXEL_PIPELINE_DERIVED);
    SetDrawFlags(c, DRAW_FLAG_RELINK);
    // The pixel program's epilogue marks the instruction whose alpha is tested.
    RebuildPixelEpilogue(c);
}

void ApplyAlphaFunc(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (!DerivedAlphaActive(c)) {
        uint32_t function, reference;
        ApplicationAlphaTest(c, &function, &reference);
        SetField(Reg(c, IMG_REG_288C), kAlphaFuncShift, 3, function);
        if (AppCase(c, 411) && function == Code3(CMP_GREATEREQUAL))
            SetField(Reg(c, IMG_REG_288C), kAlphaRefShift, 8, reference);
    }
    MarkBlock(c, kBlock288C);
    SetDrawFlags(c, DRAW_FLAG_FOG_CHANGED | DRAW_FLAG_RELINK);
}

void ApplyAlphaRef(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (!DerivedAlphaActive(c)) {
        uint32_t function, reference;
        ApplicationAlphaTest(c, &function, &reference);
        SetField(Reg(c, IMG_REG_288C), kAlphaRefShift, 8, reference);
        if (AppCase(c, 411) && function == Code3(CMP_GREATEREQUAL))
            SetField(Reg(c, IMG_REG_288C), kAlphaFuncShift, 3, function);
    }
    MarkBlock(c, kBlock288C);
}

void ApplyPixelPipelineDerived(uint32_t, uint32_t, CONTEXT_3D* c) {
    SHADER_SUPPORT* d = Draw(c);
    if (!d)
        return;
    const uint32_t src = Rs(c, d3drs::SRCBLEND), dst = Rs(c, d3drs::DESTBLEND), op = Rs(c, d3drs::BLENDOP);
    // Alpha 0 leaves the target unchanged only for these factors under ADD or REVSUBTRACT with one blend for
    // colour and alpha.
    const bool holds = Rs(c, d3drs::ALPHABLENDENABLE) != 0 && Rs(c, d3drs::ALPHATESTENABLE) == 0 &&
                       (src == BLEND_SRCALPHA || src == BLEND_ZERO) && (dst == BLEND_INVSRCALPHA || dst == BLEND_ONE) &&
                       (op == BLENDOP_ADD || op == BLENDOP_REVSUBTRACT) &&
                       Rs(c, d3drs::SEPARATEALPHABLENDENABLE) == 0 && Rs(c, d3drs::ZWRITEENABLE) == 0 &&
                       Rs(c, d3drs::STENCILENABLE) == 0;
    if (holds == (d->derivedAlphaTest != 0))
        return;
    d->derivedAlphaTest = holds ? 1 : 0;
    if (holds) {
        WriteAlphaTest(c, Code3(CMP_NOTEQUAL), 0);
    } else {
        uint32_t function, reference;
        ApplicationAlphaTest(c, &function, &reference);
        WriteAlphaTest(c, function, reference);
    }
    MarkBlock(c, kBlock288C);
    SetBit(Ffps(c)->outputWord, 29, holds);
}

void ApplyDitherEnable(uint32_t, uint32_t, CONTEXT_3D* c) {
    uint32_t& r = Reg(c, IMG_REG_2888);
    if (PatchBit(c, GAME_PATCH_0_LOW, kDitherApplication)) {
        DitherByPatch(c);
        return;
    }
    const bool dither = Rs(c, d3drs::DITHERENABLE) != 0;
    SetBit(r, kBit2888Dither, dither);
    if (dither && (EngineCapabilities(c) & kCapDitherConstants))
        BuildPackedConstants(c);
    if (PatchBit(c, GAME_PATCH_0_LOW, kDitherForced) && TargetFormat(c) == SURFACE_FORMAT_R5G6B5)
        SetBit(r, kBit2888Dither, true);
    MarkBlock(c, kBlock2888);
}

void ApplyColorWriteEnable(uint32_t, uint32_t, CONTEXT_3D* c) {
    SetColorWriteChange(c);
    if (!c->renderTargets[0])
        return;
    const uint32_t enable = Rs(c, d3drs::COLORWRITEENABLE);
    if (PatchBit(c, GAME_PATCH_2_HIGH, 2)) {
        c->renderStates[d3drs::CLIPPING] = enable != 0 ? 1 : 0;
        MarkStateDirty(c, RSID_CLIPPING);
    }
    const uint32_t m = enable & 0xF;
    FFPS_RECORD* f = Ffps(c);
    SetBit(Reg(c, IMG_REG_2044), kBit2044ColorWrite, m != 0);
    SetField(f->outputWord, FFPS_OUT_WRITE_SHIFT, 4, m);
    const uint32_t format = TargetFormat(c);
    const bool packed = format == SURFACE_FORMAT_R5G6B5 || format == SURFACE_FORMAT_A1R5G5B5 ||
                        format == SURFACE_FORMAT_X1R5G5B5 || format == SURFACE_FORMAT_A4R4G4B4 ||
                        format == SURFACE_FORMAT_A2R10G10B10;
    SetBit(f->outputFlags, 2, m != 0 && m != 0xF && packed);
    UpdateDestinationRead(c);
    MarkRegisterBlockDirty(c, kBlock2044, 0, 2);
    PrepareDepthForColorWrites(c);
    // The epilogue's output instruction carries the channel mask.
    RebuildPixelEpilogue(c);
}

void ApplySrgbWrite(uint32_t, uint32_t, CONTEXT_3D* c) {
    const bool on = Rs(c, d3drs::SRGBWRITEENABLE) != 0;
    SetBit(Ffps(c)->stageDescriptors[0][0], 26, on);
    SetBit(Ffps(c)->outputWord, 5, on);
    if (Draw(c))
        Draw(c)->srgbWrite = on ? 1 : 0;
    SetDrawFlags(c, DRAW_FLAG_SRGB_CHANGED);
}

void ApplyBlendFactor(uint32_t, uint32_t, CONTEXT_3D* c) {
    const uint32_t color = Rs(c, d3drs::BLENDFACTOR);
    const uint32_t channels[4] = {color >> 16 & 0xFF, color >> 8 & 0xFF, color & 0xFF, color >> 24};
    SetPixelConstantColor(c->owner, c, PIXEL_CONST_BLEND_FACTOR, channels);
}

void ApplyPixelConstant4(uint32_t, uint32_t, CONTEXT_3D* c) {
    const uint32_t color = c->pixelConstant4Color;
    const uint32_t channels[4] = {color >> 16 & 0xFF, color >> 8 & 0xFF, color & 0xFF, color >> 24};
    SetPixelConstantColor(c->owner, c, PIXEL_CONST_STATE_41, channels);
}
