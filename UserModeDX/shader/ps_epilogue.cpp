// The epilogue of a linked pixel program: the copy of its final instruction followed by what the render
// state asks of the output (sRGB conversion, specular add, fog blend, alpha test, in-program blending, the
// moves for the special render-target formats, the colour write mask). It lives in the variant's fifth
// buffer of 32 instructions; nothing is written past it.
#include <cassert>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kTargetFlagNoAlpha = 1u << 25;
constexpr uint32_t kApp118 = 118;
constexpr uint32_t kPatch0LOutputBias = 1u << 29;
constexpr uint32_t kStencilOpIncr = 7;

uint32_t Fmt(const CONTEXT_3D* c, uint32_t k) {
    return c->nativeRegisters[k < 3 ? k : 2] & 3;
}

bool AppCases(const HAL_CONTEXT* hal, uint32_t app) {
    return hal != nullptr && hal->ApplicationId == app &&
           (hal->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) != 0;
}

// Swaps the selectors of the B and R slots of every source of `in` as a format move needs: the B slot takes
// the R slot's selector and, for G16R16F, the R slot then takes the G slot's.
void MoveSwizzles(NATIVE_PS_INSTR& in, bool alsoG) {
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t swz = GetPsField(in, PS_SRC_SWIZZLE[k]);
        const uint32_t r = (swz >> (2 * PS_CHANNEL_R)) & 3, g = (swz >> (2 * PS_CHANNEL_G)) & 3;
        swz = (swz & ~(3u << (2 * PS_CHANNEL_B))) | (r << (2 * PS_CHANNEL_B));
        if (alsoG)
            swz = (swz & ~(3u << (2 * PS_CHANNEL_R))) | (g << (2 * PS_CHANNEL_R));
        SetPsField(in, PS_SRC_SWIZZLE[k], swz);
    }
}

bool IsDotOpcode(const NATIVE_PS_INSTR& in) {
    const uint32_t op = GetPsField(in, PS_OPCODE);
    return op >= NPS_DP3 && op <= NPS_DP2ADD;
}

// The epilogue buffer being filled: the count never passes the 32 instructions.
struct Epilogue {
    NATIVE_PS_INSTR* E;
    uint32_t n = 0;
    bool full = false;
    NATIVE_PS_INSTR* Cursor() { return E + n; }
    NATIVE_PS_INSTR* End() { return E + PS_EPILOGUE_INSTRS; }
    NATIVE_PS_INSTR& Last() { return E[n - 1]; }
    void Append(const NATIVE_PS_INSTR& in) {
        if (n >= PS_EPILOGUE_INSTRS) {
            full = true;
            return;
        }
        E[n++] = in;
    }
};

} // namespace

NATIVE_PS_INSTR PixelEpilogueTemplate(CONTEXT_3D* c, uint32_t number, uint32_t f, uint32_t fixedFunction) {
    const uint32_t fmt0 = Fmt(c, 0), fmt1 = Fmt(c, 1), fmt2 = Fmt(c, 2);
    f &= 3;
    switch (number) {
        case 1: // MOV t0 = t0.RRRR
            return {(f | 0x3C) << 7, f << 15 | 0x5510, 0x440002, 0};
        case 2: // ADD t0.BGR, saturated, = t0 + input 1
            return {(f | 0x31C) << 7, f << 15 | 0x7210, fmt2 << 17 | 0x1041C826, 0};
        case 3: // t4 = input 3 converted from sRGB
            return {fmt2 << 7 | 0x1E04, fmt2 << 15 | 0x720B, 0x78440002, 0};
        case 4: // t0 converted to sRGB, saturated
            return {(fmt2 | 0x33C) << 7, fmt0 << 15 | 0x7210, 0x70440002, 0};
        case 5: // LRP t0 = fog factor between t0 and the fog colour
            return {((fmt2 | 0x31C) << 7) | 0x1000, (fmt2 << 15 | 0xFF147210) & ~0x6000u,
                    fmt2 | fmt2 << 17 | 0x2041C900 | 0x1018000, 0};
        case 6: // MOV t0 = t0, saturated, marked for the alpha test
            return {(fmt2 | 0x433C) << 7, fmt2 << 15 | 0x7210, 0x440002, 0};
        case 7: // MOV output = t0.RRRR
            return {fmt1 << 7 | 0x19E10, f << 15 | 0x5510, 0x440002, 0};
        case 8: // MOV output = t0 with the G16R16F channel order
            return {fmt0 << 7 | 0x19E10, fmt2 << 15 | 0x6910, 0x440002, 0};
        case 9: // ADD output = t0 + constant slot 2
            return {fmt2 << 7 | 0x19E10, fmt2 << 15 | 0x7210,
                    fmt2 << 17 | (fixedFunction != 0 ? 0x1041810Au : 0x1040810Au), 0};
        case 10: // MOV output = t0
            return {fmt2 << 7 | 0x19E10, fmt2 << 15 | 0x7210, 0x440002, 0};
        case 11: { // ADD output.G = input 3 + constant slot 3
            uint32_t w0 = fmt2 << 7 | 0x410;
            if (c->renderStates[D3DRS_STENCILZFAIL] != kStencilOpIncr)
                w0 |= 0x10000000;
            return {w0, fmt2 << 15 | 0x720B, fmt2 << 17 | 0x1041C90E, 0};
        }
        default:
            return {};
    }
}

void AppendPixelProgramEpilogue(CONTEXT_3D* c, PS_VARIANT* v) {
    if (c == nullptr || v == nullptr || v->EpilogueBuffer == nullptr)
        return;
    HAL_CONTEXT* hal = c->owner;
    FFPS_RECORD* ff = FfpsRecordOf(c->state.constBlock);
    ENGINE_DRAW_STATE* draw = c->engineDrawState != nullptr ? c->engineDrawState : c->shaderSupport;
    const uint32_t* rs = c->renderStates;
    Epilogue e{v->EpilogueBuffer};
    HAL_SURFACE* target = c->renderTargets[0];
    // 1-2: the final instruction; without a target it only stops the program.
    if (target == nullptr) {
        if (v->HasFinalInstr != 0) {
            e.Append(v->FinalInstr);
            SetPsField(e.Last(), PS_WRITE_MASK, 0);
            SetPsField(e.Last(), PS_DST_SEL, PS_DSTSEL_COLOR);
        }
        v->EpilogueCount = static_cast<uint16_t>(e.n);
        return;
    }
    if (v->HasFinalInstr == 0)
        return;
    e.Append(v->FinalInstr);
    const uint32_t format = target->Format;
    const bool psActive = c->currentPixelShader != 0;
    const uint32_t aux = ff != nullptr ? ff->auxSequence : 0;
    assert(aux == 0 && "the auxiliary blend sequence is not asked for by any state");
    uint32_t scratchW = 0;
    uint32_t& W = ff != nullptr ? ff->outputMode : scratchW;
    const uint32_t cwe = rs[D3DRS_COLORWRITEENABLE];
    // 3: where blending happens and the format of the final value.
    // W changes only for the duration of this call.
    bool ib = false;
    const uint32_t savedW = W;
    uint32_t b = 2;
    if (rs[D3DRS_SRGBWRITEENABLE] != 0) {
        if (rs[D3DRS_ALPHABLENDENABLE] != 0 && cwe != 0 && aux == 0) {
            ib = true;
            if ((W & FFPS_MODE_UNIT_BLEND) != 0)
                W = (W & ~FFPS_MODE_UNIT_BLEND) | FFPS_MODE_PROGRAM_BLEND;
            b = 2;
        } else {
            b = 0;
        }
    }
    SetPsField(e.E[0], PS_DST_FORMAT, b);
    // 4: the channels written.
    uint32_t m = cwe & 0xF;
    if ((target->KindFlags & kTargetFlagNoAlpha) != 0 && format == SURFACE_FORMAT_X8R8G8B8)
        m &= 7;
    // 5: whether the last instruction may itself become the output write.
    uint32_t R = psActive ? 1 : (ff != nullptr ? ff->outputWord & FFPS_OUT_LAST_WRITES : 0);
    if (v->WritesDepth != 0) {
        NATIVE_PS_INSTR* cursor = e.Cursor();
        AppendDepthTestEmulation(c, v, &cursor);
        if (cursor > e.Cursor() && cursor <= e.End())
            e.n = static_cast<uint32_t>(cursor - e.E);
        R = 0;
    }
    // 6: the input word and the blend control.
    v->EpilogueInput = 0;
    if ((W & FFPS_MODE_PROGRAM_BLEND) != 0 && (W & 0x2) != 0)
        W = (W & ~0x2u) | 0x1;
    v->BlendControl = ComputePixelBlendControl(c, W);
    // The blend-control field is the variant's register-0x2888 field (bits 6-13): the load sends it to the blend
    // unit.
    v->Field2888 = static_cast<uint8_t>(G_002888_BLEND_CONTROL(v->BlendControl));
    const bool alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0 || (draw != nullptr && draw->alphaTestWord != 0);
    // 7: R32F keeps its value in red.
    if (format == SURFACE_FORMAT_R32F &&
        (aux != 0 || W != 0 || rs[D3DRS_SPECULARENABLE] != 0 || rs[D3DRS_SRGBWRITEENABLE] != 0 || alphaTest))
        e.Append(PixelEpilogueTemplate(c, 1, Fmt(c, GetPsField(e.E[0], PS_DST_FORMAT)), 0));
    // 8: the specular colour of the fixed-function program.
    if (!psActive && rs[D3DRS_SPECULARENABLE] != 0) {
        v->EpilogueInput |= PS_EPI_INPUT_1;
        e.Append(PixelEpilogueTemplate(c, 2, Fmt(c, b), 0));
        R = 0;
    }
    // 9: sRGB writes.
    if (rs[D3DRS_SRGBWRITEENABLE] != 0) {
        e.Append(PixelEpilogueTemplate(c, ib ? 3 : 4, 0, 0));
        R = 1;
    }
    // 10: the auxiliary sequence is never asked for; nothing is emitted for it.
    // 11: fog blended with the fog factor.
    if ((W & 0x1) != 0 && cwe != 0) {
        v->EpilogueInput |= PS_EPI_INPUT_2;
        e.Append(PixelEpilogueTemplate(c, 5, 0, 0));
    }
    // 12: the alpha test.
    if (alphaTest) {
        if (R == 1)
            SetPsField(e.Last(), PS_AUX_FLAG21, 1);
        else
            e.Append(PixelEpilogueTemplate(c, 6, 0, 0));
    }
    // 13: blending in the program.
    if ((W & FFPS_MODE_PROGRAM_BLEND) != 0 && cwe != 0) {
        NATIVE_PS_INSTR* cursor = e.Cursor();
        const uint32_t mask = EmitPixelBlendSequence(c, &cursor, e.End(), &v->EpilogueInput, ib ? 1 : 0);
        e.n = static_cast<uint32_t>(cursor - e.E);
        if ((mask & PS_BLEND_NO_ROOM) != 0)
            e.full = true;
        m = mask & 0xF;
    }
    // 14: a depth write cannot become the colour write.
    if (GetPsField(e.Last(), PS_DST_SEL) == PS_DSTSEL_DEPTH)
        R = 0;
    // 15: the output write by target format.
    if (format == SURFACE_FORMAT_G16R16F) {
        v->EpilogueInput &= ~PS_EPI_INPUT_3;
        if (R == 1) {
            NATIVE_PS_INSTR& last = e.Last();
            SetPsField(last, PS_DST_FORMAT, 0);
            SetPsField(last, PS_SATURATE, 0);
            SetPsField(last, PS_AUX_FLAG21, 0);
            if (!IsDotOpcode(last))
                MoveSwizzles(last, true);
        } else {
            e.Append(PixelEpilogueTemplate(c, 8, 0, 0));
        }
    } else if (format == SURFACE_FORMAT_R32F) {
        v->EpilogueInput &= ~PS_EPI_INPUT_3;
        if (R == 1) {
            NATIVE_PS_INSTR& last = e.Last();
            SetPsField(last, PS_SATURATE, 0);
            SetPsField(last, PS_AUX_FLAG21, 0);
            SetPsField(last, PS_DST_FORMAT, Fmt(c, 1) & 3);
            if (!IsDotOpcode(last))
                MoveSwizzles(last, false);
        } else {
            e.Append(PixelEpilogueTemplate(c, 7, AppCases(hal, kApp118) ? Fmt(c, 0) : Fmt(c, 2), 0));
        }
    } else if (hal != nullptr && (hal->GamePatch[GAME_PATCH_0_LOW] & kPatch0LOutputBias) != 0) {
        e.Append(PixelEpilogueTemplate(c, 9, 0, psActive ? 0 : 1));
    } else if (R == 1) {
        SetPsField(e.Last(), PS_SATURATE, 3);
    } else {
        e.Append(PixelEpilogueTemplate(c, 10, 0, 0));
    }
    // 16: the write mask.
    if (m != 0xF) {
        uint32_t mask = 0;
        if (format == SURFACE_FORMAT_G16R16F)
            mask = ((m & 1) != 0 ? PS_MASK_G | PS_MASK_R : 0) | ((m & 2) != 0 ? PS_MASK_B | PS_MASK_A : 0);
        else if (format == SURFACE_FORMAT_R32F)
            mask = (m & 1) != 0 ? 0xF : 0;
        else
            mask = ((m & 1) != 0 ? PS_MASK_R : 0) | ((m & 2) != 0 ? PS_MASK_G : 0) | ((m & 4) != 0 ? PS_MASK_B : 0) |
                   ((m & 8) != 0 ? PS_MASK_A : 0);
        SetPsField(e.Last(), PS_WRITE_MASK, mask);
    }
    // 17: the bind state's replacements.
    const uint32_t bind = draw != nullptr ? draw->pixelBindFlags : 0;
    if ((bind & DRAW_BIND_REPLACE_OUTPUT) != 0) {
        e.Last() = PixelEpilogueTemplate(c, 11, 0, 0);
        v->EpilogueInput |= PS_EPI_INPUT_3;
    } else if ((bind & DRAW_BIND_ALPHA_ONLY) != 0) {
        SetPsField(e.Last(), PS_WRITE_MASK, PS_MASK_A);
        SetPsField(e.Last(), PS_DST_SHIFT, 6);
    }
    // 18: the last instruction writes the colour output.
    SetPsField(e.Last(), PS_DST_SEL, PS_DSTSEL_COLOR);
    v->EpilogueCount = static_cast<uint16_t>(e.n);
    W = savedW;
}
