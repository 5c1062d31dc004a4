// The depth range registers with the W information, and the handlers of the internal ids: ids that only pass
// work on, ids whose handler does nothing, and ids whose context words another kind of context would set.
#include <algorithm>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/rs_common.h"
#include "shared/registers.h"

namespace {

constexpr uint32_t kInternalBlockDepthRange = RegisterBlockOf(R_001F14_DEPTH_RANGE_MIN),
                   kBlockDepthOffsets = RegisterBlockOf(R_001F20_DEPTH_OFFSET),
                   kBlock1C00 = RegisterBlockOf(R_001C00_VERTEX_SETUP),
                   kBlockFetch = RegisterBlockOf(R_001C60_FETCH_DESCRIPTORS);
constexpr uint32_t kIndex1F18 = ImageIndexOf(R_001F18_DEPTH_RANGE_MAX),
                   kIndex1F20 = ImageIndexOf(R_001F20_DEPTH_OFFSET + 0),
                   kIndex1F24 = ImageIndexOf(R_001F20_DEPTH_OFFSET + 4),
                   kIndex1F28 = ImageIndexOf(R_001F20_DEPTH_OFFSET + 8),
                   kIndex1F2C = ImageIndexOf(R_001F20_DEPTH_OFFSET + 12),
                   kIndex1F30 = ImageIndexOf(R_001F20_DEPTH_OFFSET + 16),
                   kIndex1C60 = ImageIndexOf(R_001C60_FETCH_DESCRIPTORS);
constexpr uint32_t kInternalPositionMask = 0x400E, kInternalPositionXyzRhw = 0x4;
constexpr uint32_t kReg2888Fixed = 0x08822804;
constexpr uint32_t kFetchRegisters = 11;

// The far offset m and near offset o of bit 19 of game-patch word 0L, by application.
void ApplicationDepthOffsets(uint32_t app, float minimum, float maximum, float* m, float* o) {
    *o = 0.0f;
    switch (app) {
        case 114:
        case 132:
        case 153:
            *m = 0.3f;
            break;
        case 138:
        case 329:
            *m = 0.5f;
            break;
        case 157:
        case 300:
        case 350:
        case 368:
            *m = 0.2f;
            break;
        case 207:
        case 298:
            *m = *o = 0.2f;
            break;
        case 254:
        case 317:
            *m = 0.4f;
            break;
        case 369:
            *m = 0.0f;
            *o = minimum >= 0.02f && maximum <= 0.94999f ? 1e-6f : 0.0f;
            break;
        case 378:
            *m = 0.0f;
            break;
        default:
            *m = 0.004f;
            break;
    }
}

void CopyExtraConstant(CONTEXT_3D* c, uint32_t value, uint32_t constant) {
    std::copy(c->extraConstants[value], c->extraConstants[value] + 4, rs::VertexConstant(c, constant));
    SetRegisterDirtyBit(c, constant);
}

} // namespace

// ---- depth range and W information

void ApplyWInfo(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (rs::Rs(c, D3DRS_FOGENABLE) != 0)
        MarkStateDirty(c, RSID_FOGSTART);
    MarkStateDirty(c, RSID_DEPTH_SCALE_CONSTANTS);
}

void ApplyDepthScaleConstants(uint32_t, uint32_t, CONTEXT_3D* c) {
    // Step 1: the range.
    float minimum, maximum;
    const bool pretransformed = c->currentDecl &&
                                (c->currentDecl->Decl.FvfCode & kInternalPositionMask) == kInternalPositionXyzRhw &&
                                c->pretransformed;
    if (pretransformed) {
        minimum = 0.0f;
        maximum = 1.0f;
    } else {
        minimum = std::min(c->viewport.minZ, c->viewport.maxZ);
        maximum = std::max(c->viewport.minZ, c->viewport.maxZ);
    }
    const uint32_t app = c->owner ? c->owner->ApplicationId : 0;
    if (rs::AppCase(c, 282))
        maximum = 10.0f;
    // Step 2: the offsets.
    float m = 0.0f, o = 0.0f;
    if (rs::PatchBit(c, GAME_PATCH_0_LOW, 19)) {
        ApplicationDepthOffsets(app, minimum, maximum, &m, &o);
    } else {
        const float w = c->wFar;
        if (std::fabs(w) <= 5000.0f)
            m = 0.0f;
        else if (w > 0.0f)
            m = std::fabs(w) * 6e-8f;
        else if (w != -9868.95f)
            m = 0.03f;
        else
            m = 1.07f - maximum;
        if (UmdChipTraits(c->chipType).Has3DBlock && rs::PatchBit(c, GAME_PATCH_0_LOW, 20))
            o = 0.01f;
    }
    // The kind-8 nudge of the minimum and the counting-pass override of one application.
    if (rs::IsKind8(c))
        minimum -= 1e-7f;
    float t = 0.0f;
    if (rs::PatchBit(c, GAME_PATCH_2_HIGH, 4)) {
        const bool counting = rs::Draw(c) && (rs::Draw(c)->flags & DRAW_FLAG_COUNTING) != 0;
        t = m = counting ? 0.5f : 0.0f;
    }
    // The depth-range registers.
    rs::Reg(c, IMG_REG_1F14) = rs::FloatBits(minimum);
    rs::Reg(c, kIndex1F18) = rs::FloatBits(maximum + o);
    rs::Reg(c, kIndex1F20) = 0;
    rs::Reg(c, kIndex1F24) = 0;
    rs::Reg(c, kIndex1F28) = rs::FloatBits(t - minimum);
    rs::Reg(c, kIndex1F2C) = 0;
    rs::Reg(c, kIndex1F30) = 0;
    rs::Reg(c, IMG_REG_1F34) = rs::FloatBits(-maximum - m);
    MarkRegisterBlockDirty(c, kInternalBlockDepthRange, 0, 2);
    MarkRegisterBlockDirty(c, kBlockDepthOffsets, 0, 6);
    c->vsConstDirtyMask |= 0x3;
}

// ---- handlers that do nothing: each its own function, so each id keeps its own dirty slot

void IgnoreStateId26(uint32_t, uint32_t, CONTEXT_3D*) {}
void IgnoreStateId160(uint32_t, uint32_t, CONTEXT_3D*) {}
void IgnoreStateId164(uint32_t, uint32_t, CONTEXT_3D*) {}
void IgnoreStateId165(uint32_t, uint32_t, CONTEXT_3D*) {}
void IgnoreStateId168(uint32_t, uint32_t, CONTEXT_3D*) {}
void IgnoreStateId170(uint32_t, uint32_t, CONTEXT_3D*) {}
void IgnoreStateId178(uint32_t, uint32_t, CONTEXT_3D*) {}
void IgnoreStateId179(uint32_t, uint32_t, CONTEXT_3D*) {}
void IgnoreStateId180(uint32_t, uint32_t, CONTEXT_3D*) {}
void IgnoreStateId174(uint32_t id, uint32_t mask, CONTEXT_3D* c) {
    IgnoreRenderState(id, mask, c);
}

// The fixed-function vertex states the software vertex path reads at draw time: reselect the program.
void IgnoreStateIdSwTnl(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::ReselectVertexProgram(c);
}

// ---- ids that pass work on

void ApplyVertexOutputState(uint32_t, uint32_t, CONTEXT_3D* c) {
    // Kind-8 contexts keep two further bits of the vertex output; Direct3D devices are never of that kind.
    rs::ReselectVertexProgram(c);
    MarkStateDirty(c, RSID_CLIPPING);
    // Without table or vertex fog the fog source depends on whether the bound input supplies fog.
    if (rs::Rs(c, D3DRS_FOGENABLE) != 0 && (rs::Rs(c, D3DRS_FOGTABLEMODE) & 3) == rs::FOG_NONE &&
        (rs::Rs(c, D3DRS_FOGVERTEXMODE) & 3) == rs::FOG_NONE)
        MarkStateDirty(c, RSID_FOGENABLE);
}

void ApplyVertexOutputStateSwTnl(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::ReselectVertexProgram(c);
    MarkStateDirty(c, RSID_CLIPPING);
    const VS_DECL_RECORD* decl = c->currentDecl;
    if (!decl)
        return;
    // The fetch descriptors, at most the registers of block 5.
    const uint32_t count = std::min<uint32_t>(decl->FetchDwordCount, kFetchRegisters);
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t word;
        std::memcpy(&word, decl->FetchBytes + 4 * k, sizeof word);
        rs::Reg(c, kIndex1C60 + k) = word;
    }
    const uint32_t streams = decl->Decl.StreamCount;
    rs::SetField(rs::Reg(c, IMG_REG_1C00), 4, 4, streams != 0 ? streams - 1 : 0);
    if (count != 0)
        MarkRegisterBlockDirty(c, kBlockFetch, 0, count);
    MarkRegisterBlockDirty(c, kBlock1C00, 0, 1);
}

void ApplyStateId169(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (rs::PointsRendered(c)) {
        rs::SetBit(rs::Ffps(c)->vertexKeyFlags, 4, c->drawStateValue == 3);
        rs::ReselectVertexProgram(c);
    }
    rs::SetDrawFlags(c, DRAW_FLAG_RELINK);
}

void ApplyStateId172(uint32_t, uint32_t, CONTEXT_3D* c) {
    const bool extra = c->secondDrawStateWord != 0;
    rs::SetBit(rs::Ffps(c)->vertexKeyFlags, 2, extra);
    rs::SetBit(rs::Ffps(c)->pixelFlags, 5, extra);
    rs::ReselectVertexProgram(c);
    rs::SetDrawFlags(c, DRAW_FLAG_RELINK);
}

void RefreshDepthBiasAndViewport(uint32_t, uint32_t, CONTEXT_3D* c) {
    MarkStateDirty(c, RSID_DEPTHBIAS);
    MarkStateDirty(c, RSID_VIEWPORT);
}

void ApplyStateId185(uint32_t, uint32_t, CONTEXT_3D* c) {
    const bool on = c->id185Word != 0;
    rs::SetBit(rs::Ffps(c)->vertexFlags, 19, on);
    rs::SetBit(rs::Ffps(c)->outputWord, 4, on);
}

void ApplyStateId187(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (rs::Draw(c))
        rs::Draw(c)->id187Word = c->id187Word;
}

void ApplyStateId192(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::Ffps(c)->projectionScale += 1;
    rs::ReselectVertexProgram(c);
}

void ApplyUserConstant188(uint32_t, uint32_t, CONTEXT_3D* c) {
    CopyExtraConstant(c, 0, 251);
}
void ApplyUserConstant189(uint32_t, uint32_t, CONTEXT_3D* c) {
    CopyExtraConstant(c, 1, 252);
}
void ApplyUserConstant190(uint32_t, uint32_t, CONTEXT_3D* c) {
    CopyExtraConstant(c, 2, 253);
}

void ApplyUserConstantPair191(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    // Bit 0 loads constant 254 from value 3, bit 1 constant 255 from value 4; higher bits have no effect.
    if (mask & 1)
        CopyExtraConstant(c, 3, 254);
    if (mask & 2)
        CopyExtraConstant(c, 4, 255);
}

void ApplyStateId195(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::Reg(c, IMG_REG_2888) = kReg2888Fixed;
    EngineCalls().SetPixelVariantFieldWord(c, kReg2888Fixed & ~C_002888_BLEND_CONTROL);
    MarkRegisterBlockDirty(c, HW_BLOCK_OUTPUT_CONTROL, 0, 1);
}
