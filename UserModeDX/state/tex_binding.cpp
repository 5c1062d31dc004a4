// Texture binding (id 87): programs a stage's texture unit (words 0 and 1 of block 31) and stage descriptor
// from the bound surface, records the surface for the emission's allocation references, keeps the pixel-state
// key current and marks the addressing and filtering handlers for the stages whose texture changed. Also the
// colour-key constants (id 28), the stage count of the fixed-function programs (id 201) and the GPU
// synchronisation of a texture about to be read.
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/tex_common.h"

namespace {

// Unit word 0: format code in bits 0-5, address / 128 in bits 6-31.
constexpr uint32_t kFormatMask = 0x3F;
constexpr uint32_t kAddressShift = 6, kAddressUnit = 128;
// Unit word 1.
constexpr uint32_t kHeightShift = 12, kDepthShift = 24, kTypeShift = 28, kSizeMask = 0xFFF;
constexpr uint32_t kWord1TypeMask = 3u << kTypeShift;
constexpr uint32_t kWord1Bit30 = 1u << 30, kWord1Agp = 1u << 31;
constexpr uint32_t kWord1TypeVolume = 1, kWord1TypeCube = 3;
// Unit word 2 bits cleared without a texture; word 3 bits set for depth textures.
constexpr uint32_t kSamplerLevelBits = 0xFF000000;
constexpr uint32_t kBorderDepthBits = 0xFC00;
// Stage descriptor bits cleared before a programming.
constexpr uint32_t kDescriptorKeep = 0xB73FFFFF;
// Descriptor of a stage without texture: kind, bit 21 and bit 28 cleared, bit 20 set.
constexpr uint32_t kDescriptorNoTexClear = FFPS_STAGE_KIND_MASK | (1u << 21) | FFPS_STAGE_COLOR_KEY;
constexpr uint32_t kDescriptorNoTexSet = 1u << 20;

constexpr uint32_t kCapsOpaqueAlpha = 1u << 0; // caps bit 0
constexpr uint32_t kPatch0HDepthSeen = 1u << 3, kPatch0HReaddress = 1u << 5;
constexpr uint32_t kPlaneLuma = 1, kPlaneChroma = 2;
constexpr uint32_t kUnitTz40 = 43, kUnitTz40Plane1 = 52, kUnitTz40Plane2 = 51;
constexpr uint32_t kUnitDepth = 6, kUnitDepthCompare = 50;
constexpr uint32_t kDepthInterfaceVersion = 5;

// One row of the format table: unit code (0xFF with caps bit 0 or feature bit 6 forms below), stage kind and
// the other stage bits.
struct UnitFormat {
    uint8_t id;
    uint8_t code;
    uint8_t kind;
    uint32_t bits;
};
constexpr uint8_t kVariable = 0xFF;
constexpr UnitFormat kUnitFormats[] = {
    {0, 0x22, 1, 0},
    {1, 0x23, 1, 0},
    {5, 0x2A, 1, FFPS_STAGE_FORMAT_27},
    {6, kVariable, 3, 0}, // 0x2D with feature bit 6, else 0x2A
    {7, 0x24, 1, 0},
    {8, 0x25, 1, 0},
    {9, 0x26, 1, 0},
    {10, 0x27, 9, FFPS_STAGE_CLASS_22},
    {25, 0x27, 9, FFPS_STAGE_CLASS_22},
    {39, 0x27, 9, FFPS_STAGE_CLASS_22},
    {40, 0x27, 9, FFPS_STAGE_CLASS_22},
    {42, 0x27, 9, FFPS_STAGE_CLASS_22},
    {47, 0x27, 9, FFPS_STAGE_CLASS_22},
    {19, 0x35, 1, 0},
    {28, 0x04, 1, FFPS_STAGE_FORMAT_27},
    {29, 0x20, 1, 0},
    {30, kVariable, 0, 0}, // 0x19 kind 1 with caps bit 0, else 0x20 kind 2
    {31, 0x21, 1, 0},
    {32, kVariable, 0, 0}, // 0x1A kind 1 with caps bit 0, else 0x21 kind 2
    {37, 0x2F, 6, FFPS_STAGE_CLASS_23},
    {38, 0x29, 4, 0},
    {44, 0x05, 11, FFPS_STAGE_CLASS_22},
    {60, 0x00, 1, 0},
    {79, 0x00, 1, 0},
    {61, kVariable, 0, 0}, // 0x18 kind 1 and bit 27 with caps bit 0, else 0x00 kind 2
    {64, 0x31, 4, FFPS_STAGE_CLASS_23},
    {65, 0x30, 7, FFPS_STAGE_CLASS_23},
    {66, 0x2C, 12, FFPS_STAGE_CLASS_22},
    {70, 0x02, 1, 0},
    {72, 0x00, 13, FFPS_STAGE_CLASS_22},
    {73, 0x07, 8, FFPS_STAGE_CLASS_22},
    {74, 0x01, 10, FFPS_STAGE_CLASS_22},
    {77, 0x2E, 5, FFPS_STAGE_CLASS_23},
};

// The unit code, stage kind and stage bits of a format id; false for a format the table does not list.
bool LookUpFormat(uint32_t id, bool capsBit0, bool feature6, UnitFormat* out) {
    for (const UnitFormat& row : kUnitFormats) {
        if (row.id != id)
            continue;
        *out = row;
        if (row.code != kVariable)
            return true;
        switch (id) {
            case 6:
                out->code = feature6 ? 0x2D : 0x2A;
                break;
            case 30:
                *out = capsBit0 ? UnitFormat{30, 0x19, 1, 0} : UnitFormat{30, 0x20, 2, 0};
                break;
            case 32:
                *out = capsBit0 ? UnitFormat{32, 0x1A, 1, 0} : UnitFormat{32, 0x21, 2, 0};
                break;
            default: // 61
                *out = capsBit0 ? UnitFormat{61, 0x18, 1, FFPS_STAGE_FORMAT_27} : UnitFormat{61, 0x00, 2, 0};
                break;
        }
        return true;
    }
    return false;
}

bool DirectContext(const CONTEXT_3D* c) {
    const HAL_CONTEXT* hal = c->owner;
    return hal && (hal->Kind == HAL_CONTEXT_KIND_DEVICE ||
                   (hal->Kind == HAL_CONTEXT_KIND_SHARED && hal->SubmissionMode == HAL_SUBMIT_THROUGH_RUNTIME));
}

// A size the engine repeats whole under WRAP and MIRROR: a power of two (or none known).
bool SizeRepeatsWhole(uint32_t size) {
    return (size & (size - 1)) == 0;
}

uint32_t BindingLowestSetBit(uint32_t v) {
    return v ? static_cast<uint32_t>(std::countr_zero(v)) : 0;
}

// The stage's three key bits and its bit in the 16-bit key mask.
void SetKeyStage(TEXTURE_STATE_KEY& key, uint32_t s, uint32_t type, uint32_t kind, bool present) {
    uint64_t types;
    std::memcpy(&types, key.bytes + PS_KEY_TYPE_BYTES, sizeof types);
    types = (types & ~(uint64_t{7} << (3 * s))) | (uint64_t{type & 7} << (3 * s));
    std::memcpy(key.bytes + PS_KEY_TYPE_BYTES, &types, sizeof types);
    uint16_t mask;
    std::memcpy(&mask, key.bytes + PS_KEY_MASK_BYTES, sizeof mask);
    mask = present ? static_cast<uint16_t>(mask | 1u << s) : static_cast<uint16_t>(mask & ~(1u << s));
    std::memcpy(key.bytes + PS_KEY_MASK_BYTES, &mask, sizeof mask);
    key.bytes[PS_KEY_KIND_BYTES + s] = static_cast<uint8_t>(kind);
}

// A stage without texture: the descriptor's kind, bit 21 and bit 28 cleared and bit 20 set, word 2 bits
// 24-31 cleared, the stage out of the key.
void ClearStage(CONTEXT_3D* c, uint32_t s, TEXTURE_STATE_KEY& key) {
    if (uint32_t* d = tex::Descriptor(c, s))
        *d = (*d & ~kDescriptorNoTexClear) | kDescriptorNoTexSet;
    tex::Unit(c, s, tex::kWordSampler) &= ~kSamplerLevelBits;
    SetKeyStage(key, s, 0, 0, false);
}

// The colour-key step: only while the context's colour-key word is set.
void ColorKeyStep(CONTEXT_3D* c, HAL_SURFACE* t, uint32_t s) {
    if (!c->colorKeyBlits)
        return;
    uint32_t* d = tex::Descriptor(c, s);
    if (t->Bits & tex::kStateColorKeyed) {
        if (d)
            *d |= FFPS_STAGE_COLOR_KEY;
        LoadColorKeyConstant(c, t, s);
    } else if (d) {
        *d &= ~FFPS_STAGE_COLOR_KEY;
    }
}

// Companion resolve, GPU synchronisation, the recorded stage and pending tiled content of a texture that is
// about to be read.
void PrepareTexture(CONTEXT_3D* c, HAL_SURFACE* t, uint32_t s, bool sync) {
    if (t->Companion && t->Companion->Present)
        HalResolveCompanion(c->owner, t);
    if (sync)
        SyncSurfaceForGpus(c, t);
    t->RecordedStage = s;
    if ((t->Bits & tex::kStatePendingTiled) && (t->KindFlags & tex::kKindRenderTargets))
        ResourceCalls().FormatBltEx(c->owner, t);
}

// A texture one of the application rules below recognises by its first data words, or (for a texture whose
// allocation is never CPU-mapped) by its flag.
bool RecognisedByData(CONTEXT_3D* c, HAL_SURFACE* t, const uint32_t* expected, uint32_t count) {
    uint32_t words[2] = {};
    if (!tex::ReadTextureWords(c, t, words, count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (words[i] != expected[i])
            return false;
    return true;
}

constexpr uint32_t kDxtPatternLarge = 0x10619B29, kDxtPatternSmall = 0x39239308;
constexpr uint32_t kAppRelabelA = 94, kAppRelabelB = 95, kBindingAppDxtA = 257, kBindingAppDxtB = 258;

// The application cases of the compatibility binding.
void ApplicationCases(CONTEXT_3D* c, HAL_SURFACE* t, uint32_t s) {
    const uint32_t app = tex::AppId(c);
    if (rs::Rs(c, D3DRS_ZBIAS) != 0 && tex::IsDepthBiasRuleTexture(c, t))
        MarkStateDirty(c, RSID_ZBIAS);
    if ((rs::AppCase(c, kAppRelabelA) || rs::AppCase(c, kAppRelabelB)) && t->Format == SURFACE_FORMAT_L16) {
        t->Format = SURFACE_FORMAT_R5G6B5;
        t->Flags3 |= tex::kFlagRelabelled;
    }
    if (UmdChipTraits(c->chipType).DxtTextureRule && (app == kBindingAppDxtA || app == kBindingAppDxtB) &&
        t->Format == SURFACE_FORMAT_DXT1) {
        const uint32_t large = kDxtPatternLarge, small = kDxtPatternSmall;
        if ((t->Width == 512 && t->Height == 512 && RecognisedByData(c, t, &large, 1)) ||
            (t->Width == 256 && t->Height == 256 && RecognisedByData(c, t, &small, 1)))
            tex::Mark(c, RSID_SAMP_MIPFILTER, s);
    }
}

// Format fix-ups after a programming (step 7); returns whether the addressing must be redone.
bool FormatFixUps(CONTEXT_3D* c, HAL_SURFACE* t, uint32_t s, uint32_t* d, uint32_t oldWord1Type, uint32_t oldDescType) {
    const uint32_t caps = rs::EngineCapabilities(c);
    uint32_t& w0 = tex::Unit(c, s, tex::kWordAddress);
    uint32_t& w1 = tex::Unit(c, s, tex::kWordSize);
    if (t->Format == SURFACE_FORMAT_TZ40) {
        const uint32_t plane = c->stages[s].texturing.planeSelector;
        if (plane == 0)
            rs::SetField(w0, 0, 6, kUnitTz40);
        else if (plane == kPlaneLuma)
            rs::SetField(w0, 0, 6, kUnitTz40Plane1);
        else if (plane == kPlaneChroma)
            rs::SetField(w0, 0, 6, kUnitTz40Plane2);
    }
    if (tex::IsDepthTexture(t)) {
        rs::SetField(w0, 0, 6, (t->Bits & tex::kStateDepthCompare) ? kUnitDepthCompare : kUnitDepth);
        if ((caps & tex::kCapBit22) && !rs::IsKind8(c)) {
            tex::Unit(c, s, tex::kWordBorder) |= kBorderDepthBits;
            tex::MarkUnit(c, s, tex::kWordBorder);
        }
        *d = (*d & ~FFPS_STAGE_KIND_MASK) | 1 | FFPS_STAGE_DEPTH_COMPARE;
        if (!(caps & tex::kCapBit10) && c->deviceLevel >= kDepthInterfaceVersion && c->owner)
            c->owner->GamePatch[GAME_PATCH_0_HIGH] |= kPatch0HDepthSeen;
        tex::Mark(c, RSID_SAMP_MIPFILTER, s);
    }
    const bool clearBit30 = rs::IsKind8(c) || t->LevelCount > 1;
    rs::SetBit(w1, 30, !clearBit30 && !(t->Bits & tex::kStateSmallLevel));
    const uint32_t type = tex::TextureType(t);
    const bool wasCube = oldWord1Type == kWord1TypeCube, isCube = type == tex::kTypeCube;
    if (s == 0 && wasCube != isCube)
        tex::Mark(c, RSID_SAMP_MIPMAPLODBIAS, 0);
    return (!(caps & tex::kCapFeature6) && type != oldDescType + 1) || wasCube != isCube;
}

void ProgramUnit(HAL_SURFACE* surface, uint32_t unit, uint32_t engineCaps, const uint32_t* capsBlock, CONTEXT_3D* c,
                 uint32_t* d);

// A stage with no texture: its unit samples the device's (0, 0, 0, 1) texture. Only the unit's words and the
// emission's binding change; the stage itself stays without a texture (its descriptor, key and operations).
void BindUnboundTexture(CONTEXT_3D* c, uint32_t s, const uint32_t* capsBlock) {
    HAL_SURFACE* unbound = c->unboundTexture;
    if (!unbound)
        return;
    if (HW_REG_SURFACES* surfaces = c->state.regSurfaces)
        surfaces->texture[s] = unbound;
    rs::Reg(c, IMG_BIND_TEXTURE + s) = HalSurfaceAllocationHandle(unbound);
    uint32_t descriptor = 0; // the stage's own descriptor keeps its no-texture form
    ProgramUnit(unbound, s, rs::EngineCapabilities(c), capsBlock, c, &descriptor);
}

// The two id-87 handlers; `compat` selects the compatibility form.
void BindTextures(uint32_t mask, CONTEXT_3D* c, bool compat) {
    TEXTURE_DRAW_STATE* ds = tex::TexDraw(c);
    HW_REG_SURFACES* surfaces = c->state.regSurfaces;
    if (!ds || !rs::Ffps(c) || !c->state.regImage)
        return;
    uint32_t highStages[TEXTURE_STAGES] = {}; // descriptor bits of stages 8 to 15, which have no record word
    TEXTURE_STATE_KEY key = ds->key;
    const bool multiGpu = c->owner && c->owner->HwAdapter && c->owner->HwAdapter->GpuCount > 1;
    const uint32_t* capsBlock = c->owner ? c->owner->EngineLimits : nullptr;
    for (uint32_t s = 0; s < TEXTURE_STAGES; ++s) {
        if (!(mask >> s & 1))
            continue;
        uint32_t* d = tex::Descriptor(c, s);
        if (!d)
            d = &highStages[s];
        // 1. The stage's texture, as the emission's surface of the unit.
        HAL_SURFACE* t = tex::StageTexture(c, s);
        if (surfaces)
            surfaces->texture[s] = t;
        rs::Reg(c, IMG_BIND_TEXTURE + s) = t ? HalSurfaceAllocationHandle(t) : 0;
        HAL_SURFACE* old = ds->surfaces[s];
        if (!t) {
            // 2 and 8. No texture: the stage is cleared (the other form also forgets the attributes); both a
            // stage that had none and one that lost its texture redo their addressing (step 9).
            ds->surfaces[s] = nullptr;
            if (!compat)
                std::memset(ds->attributes[s], 0, sizeof ds->attributes[s]);
            ClearStage(c, s, key);
            BindUnboundTexture(c, s, capsBlock);
            tex::MarkUnit(c, s, tex::kWordAddress);
            tex::MarkUnit(c, s, tex::kWordSize);
            tex::Mark(c, RSID_SAMP_MIPFILTER, s);
            tex::Mark(c, RSID_SAMP_ADDRESSU, s);
            tex::Mark(c, RSID_SAMP_ADDRESSV, s);
            tex::Mark(c, RSID_SAMP_ADDRESSW, s);
            continue;
        }
        if (t == old) {
            const bool reprogram = (t->Flags3 & tex::kFlagReprogram) != 0;
            const bool changed = (t->Bits & tex::kStateContentChanged) != 0;
            if (!reprogram && !changed)
                continue;
            if (!compat && !reprogram) {
                // The light refresh of a texture whose content changed.
                t->Bits &= ~tex::kStateContentChanged;
                tex::MarkUnit(c, s, tex::kWordAddress);
                tex::MarkUnit(c, s, tex::kWordSize);
                tex::Mark(c, RSID_SAMP_MIPFILTER, s);
                PrepareTexture(c, t, s, true);
                ColorKeyStep(c, t, s);
                continue;
            }
        }
        // 3. Record the surface and its attributes; make it ready to be read. A texture that repeats whole on
        // other axes than the one before needs its addressing redone (a size that is not a power of two is
        // sampled clamped).
        const bool repeatsChanged = SizeRepeatsWhole(ds->attributes[s][1]) != SizeRepeatsWhole(t->Width) ||
                                    SizeRepeatsWhole(ds->attributes[s][2]) != SizeRepeatsWhole(t->Height);
        ds->surfaces[s] = t;
        const uint32_t attributes[TEXTURE_ATTRIBUTES] = {t->Format, t->Width, t->Height, t->Depth, t->LevelCount};
        std::memcpy(ds->attributes[s], attributes, sizeof attributes);
        PrepareTexture(c, t, s, !compat || multiGpu);
        // 4. Application cases (compatibility form only).
        if (compat)
            ApplicationCases(c, t, s);
        // 5. Programming.
        const uint32_t oldWord1Type = (tex::Unit(c, s, tex::kWordSize) & kWord1TypeMask) >> kTypeShift;
        const uint32_t oldDescType = (*d & FFPS_STAGE_TYPE_MASK) >> FFPS_STAGE_TYPE_SHIFT;
        const uint32_t oldDepthCompare = *d & FFPS_STAGE_DEPTH_COMPARE;
        ProgramUnit(t, s, rs::EngineCapabilities(c), capsBlock, c, d);
        t->Bits &= ~tex::kStateContentChanged;
        t->Flags3 &= ~tex::kFlagReprogram;
        // 6 and 7. Colour key and format fix-ups.
        ColorKeyStep(c, t, s);
        bool readdress = FormatFixUps(c, t, s, d, oldWord1Type, oldDescType);
        // 8. Units and key.
        tex::MarkUnit(c, s, tex::kWordAddress);
        tex::MarkUnit(c, s, tex::kWordSize);
        SetKeyStage(key, s, tex::TextureType(t), *d & FFPS_STAGE_KIND_MASK, true);
        // 9. Addressing and filtering.
        readdress = readdress || old == nullptr || repeatsChanged ||
                    (*d & FFPS_STAGE_DEPTH_COMPARE) != oldDepthCompare ||
                    (compat && (rs::Patch(c, GAME_PATCH_0_HIGH) & kPatch0HReaddress));
        tex::Mark(c, RSID_SAMP_MIPFILTER, s);
        if (readdress) {
            tex::Mark(c, RSID_SAMP_ADDRESSU, s);
            tex::Mark(c, RSID_SAMP_ADDRESSV, s);
            tex::Mark(c, RSID_SAMP_ADDRESSW, s);
        }
    }
    // 10. The key is stored only when it changed; a changed key is a change of texture state.
    if (std::memcmp(&key, &ds->key, sizeof key) != 0) {
        ds->key = key;
        tex::CountTextureStateChange(c);
    }
}

} // namespace

namespace tex {

bool ReadTextureWords(CONTEXT_3D* c, HAL_SURFACE* t, uint32_t* words, uint32_t count) {
    HAL_CONTEXT* hal = c->owner;
    if (!t || count == 0 || HalSurfaceSizeBytes(t) < 4 * count)
        return false;
    if (LockSurfaceAllocation(hal, t, SURFACE_LOCK_READ_ONLY) != HAL_OK)
        return false;
    bool read = false;
    if (t->CpuAddress) {
        std::memcpy(words, t->CpuAddress, 4 * count);
        read = true;
    }
    UnlockSurfaceAllocation(hal, t);
    return read;
}

bool IsDepthBiasRuleTexture(CONTEXT_3D* c, HAL_SURFACE* t) {
    constexpr uint32_t kApplication = 275;
    constexpr uint32_t kPattern[2] = {0xFFFF0000, 0x55555555};
    if (!t || AppId(c) != kApplication || !PatchBit(c, GAME_PATCH_2_LOW, 0) || t->Format != SURFACE_FORMAT_DXT1 ||
        t->Width != 256 || t->Height != 256)
        return false;
    if (t->KindFlags & kKindNeverMapped)
        return (t->Flags3 & kFlagDepthBiasTexture) != 0;
    uint32_t words[2] = {};
    return ReadTextureWords(c, t, words, 2) && words[0] == kPattern[0] && words[1] == kPattern[1];
}

} // namespace tex

namespace {
void ProgramUnit(HAL_SURFACE* surface, uint32_t unit, uint32_t engineCaps, const uint32_t* capsBlock,
                 CONTEXT_3D* context, uint32_t* d) {
    uint32_t& w0 = tex::Unit(context, unit, tex::kWordAddress);
    uint32_t& w1 = tex::Unit(context, unit, tex::kWordSize);
    const bool direct = DirectContext(context);
    // 1. An unchanged surface is programmed from its cache.
    if (direct && surface->TextureUnitCache && !(surface->Flags3 & tex::kFlagReprogram)) {
        const TEXTURE_UNIT_CACHE& cache = *surface->TextureUnitCache;
        *d = (*d & ~TEXTURE_CACHE_DESCRIPTOR_MASK) | cache.descriptorBits;
        w0 = cache.word0;
        w1 = cache.word1;
        return;
    }
    // 2. Format.
    *d &= kDescriptorKeep;
    const bool capsBit0 = capsBlock && (capsBlock[HW_LIMIT_CAPS] & kCapsOpaqueAlpha);
    UnitFormat row{};
    uint32_t code = w0 & kFormatMask;
    if (LookUpFormat(tex::FormatId(surface), capsBit0, (engineCaps & tex::kCapFeature6) != 0, &row)) {
        code = row.code;
        *d = (*d & ~FFPS_STAGE_KIND_MASK) | row.kind | row.bits;
    }
    // 3. Address and size.
    const uint32_t address = GetSurfaceAttribute(surface, 8);
    w0 = code | (address / kAddressUnit) << kAddressShift;
    uint32_t word1 = (surface->Width & kSizeMask) | (surface->Height & kSizeMask) << kHeightShift |
                     (BindingLowestSetBit(surface->AlignedDepth) & 0xF) << kDepthShift;
    if (surface->Pool == SURFACE_POOL_NONLOCAL)
        word1 |= kWord1Agp;
    // 4. Texture type.
    const uint32_t type = tex::TextureType(surface);
    uint32_t descType = 1;
    if (type == tex::kTypeVolume) {
        word1 |= kWord1TypeVolume << kTypeShift;
        descType = 2;
    } else if (type == tex::kTypeCube) {
        word1 |= kWord1TypeCube << kTypeShift;
        descType = 3;
    }
    w1 = word1 | (w1 & kWord1Bit30);
    *d = (*d & ~FFPS_STAGE_TYPE_MASK) | descType << FFPS_STAGE_TYPE_SHIFT;
    // 5. The cache of a Direct3D context.
    if (!direct)
        return;
    if (!surface->TextureUnitCache) {
        void* block = nullptr;
        if (AllocTagged(sizeof(TEXTURE_UNIT_CACHE), TAG_ENGINE_3D, &block) != 0)
            return;
        surface->TextureUnitCache = static_cast<TEXTURE_UNIT_CACHE*>(block);
    }
    *surface->TextureUnitCache = TEXTURE_UNIT_CACHE{*d & TEXTURE_CACHE_DESCRIPTOR_MASK, w0, w1};
}
} // namespace

void ProgramTextureUnit(HAL_SURFACE* surface, uint32_t unit, uint32_t engineCaps, const uint32_t* capsBlock,
                        CONTEXT_3D* context) {
    if (!surface || !context || unit >= TEXTURE_STAGES || !context->state.regImage)
        return;
    uint32_t scratch = 0;
    uint32_t* d = tex::Descriptor(context, unit);
    ProgramUnit(surface, unit, engineCaps, capsBlock, context, d ? d : &scratch);
}

void ProgramTextureUnit(CONTEXT_3D* context, HAL_SURFACE* surface) {
    TEXTURE_DRAW_STATE* ds = context ? tex::TexDraw(context) : nullptr;
    if (!ds || !surface || !context->state.regImage)
        return;
    const uint32_t* capsBlock = context->owner ? context->owner->EngineLimits : nullptr;
    for (uint32_t s = 0; s < TEXTURE_STAGES; ++s) {
        if (ds->surfaces[s] != surface)
            continue;
        ProgramTextureUnit(surface, s, rs::EngineCapabilities(context), capsBlock, context);
        tex::MarkUnit(context, s, tex::kWordAddress);
        tex::MarkUnit(context, s, tex::kWordSize);
    }
}

void SetUnboundTexture(CONTEXT_3D* context, HAL_SURFACE* texture) {
    if (!context || !context->state.regImage)
        return;
    context->unboundTexture = texture;
    const uint32_t* capsBlock = context->owner ? context->owner->EngineLimits : nullptr;
    for (uint32_t s = 0; s < TEXTURE_STAGES; ++s) {
        if (tex::StageTexture(context, s))
            continue;
        if (texture) {
            BindUnboundTexture(context, s, capsBlock);
        } else {
            // The texture goes away with the device: its stages are left with nothing bound.
            if (HW_REG_SURFACES* surfaces = context->state.regSurfaces)
                surfaces->texture[s] = nullptr;
            rs::Reg(context, IMG_BIND_TEXTURE + s) = 0;
        }
    }
}

void ApplyTextureBindingCompat(uint32_t, uint32_t mask, CONTEXT_3D* context) {
    if (context)
        BindTextures(mask, context, true);
}

void ApplyTextureBinding(uint32_t, uint32_t mask, CONTEXT_3D* context) {
    if (context)
        BindTextures(mask, context, false);
}

// ---- GPU synchronisation of a texture

namespace {

constexpr uint32_t kGpuPendingShift = 16;       // bits 16-19: GPUs whose copy is pending
constexpr uint32_t kGpuMultiPending = 1u << 20; // a multi-GPU copy is pending
constexpr uint32_t kGpuPerGpu = 1u << 22;       // copy once per GPU
constexpr uint32_t kGpuSlots = 4;

void SyncOne(CONTEXT_3D* c, HAL_SURFACE* s) {
    if (!(s->GpuWord & kGpuMultiPending))
        return;
    const uint32_t pending = (s->GpuWord >> kGpuPendingShift) & 0xF & c->gpuMask;
    if (!pending)
        return;
    bool once = false;
    for (uint32_t gpu = 0; gpu < kGpuSlots; ++gpu) {
        if (!(pending >> gpu & 1))
            continue;
        if (!once || (s->GpuWord & kGpuPerGpu)) {
            MULTI_GPU_SYNC_RECORD record{s, MULTI_GPU_SYNC_KIND | gpu << MULTI_GPU_SYNC_DEST_SHIFT};
            ResourceCalls().MultiGpuSync(c->owner, &record);
            once = true;
        }
    }
    s->GpuWord &= ~(pending << kGpuPendingShift);
    if (!((s->GpuWord >> kGpuPendingShift) & 0xF))
        s->GpuWord &= ~kGpuMultiPending;
}

} // namespace

void SyncSurfaceForGpus(CONTEXT_3D* context, HAL_SURFACE* surface) {
    if (!context || !surface)
        return;
    SyncOne(context, surface);
    for (HAL_SURFACE* sub : surface->SubResources)
        if (sub && sub != surface)
            SyncOne(context, sub);
    // A pending direct-ring packet (GPU word bit 23) stays pending: its writer belongs to the command
    // submission, which finishes it.
}

// ---- colour keys (id 28)

namespace {

uint32_t Expand5(uint32_t v) {
    return (v << 3 | v >> 2) & 0xFF;
}
uint32_t Expand6(uint32_t v) {
    return (v << 2 | v >> 4) & 0xFF;
}

} // namespace

void LoadColorKeyConstant(CONTEXT_3D* context, HAL_SURFACE* surface, uint32_t stage) {
    if (!context || !surface || stage >= TEXTURE_FF_STAGES)
        return;
    const uint32_t k = surface->ColorKeyLow;
    uint32_t ch[4];
    switch (tex::FormatId(surface)) {
        case 5: // L8
            ch[0] = ch[1] = ch[2] = ch[3] = k & 0xFF;
            break;
        case 28: // R5G6B5
            ch[0] = Expand5(k >> 11 & 0x1F), ch[1] = Expand6(k >> 5 & 0x3F), ch[2] = Expand5(k & 0x1F), ch[3] = 0;
            break;
        case 29:
        case 30: // A1R5G5B5, X1R5G5B5
            ch[0] = Expand5(k >> 10 & 0x1F), ch[1] = Expand5(k >> 5 & 0x1F), ch[2] = Expand5(k & 0x1F);
            ch[3] = (k >> 15 & 1) ? 255 : 0;
            break;
        case 31:
        case 32: // A4R4G4B4, X4R4G4B4
            ch[0] = (k >> 8 & 0xF) * 17, ch[1] = (k >> 4 & 0xF) * 17, ch[2] = (k & 0xF) * 17;
            ch[3] = (k >> 12 & 0xF) * 17;
            break;
        case 60:
        case 61: // A8R8G8B8, X8R8G8B8
            ch[0] = k >> 16 & 0xFF, ch[1] = k >> 8 & 0xFF, ch[2] = k & 0xFF, ch[3] = k >> 24 & 0xFF;
            break;
        default:
            return;
    }
    SetPixelConstantColor(context->owner, context, PIXEL_CONST_STAGE + stage, ch);
}

void ApplyStateId28(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (!c || !rs::Ffps(c))
        return;
    const uint32_t units = tex::DeviceStages(c) < TEXTURE_FF_STAGES ? tex::DeviceStages(c) : TEXTURE_FF_STAGES;
    for (uint32_t u = 0; u < units; ++u) {
        uint32_t* d = tex::Descriptor(c, u);
        HAL_SURFACE* t = tex::StageTexture(c, u);
        if (c->colorKeyBlits && t && (t->Bits & tex::kStateColorKeyed)) {
            *d |= FFPS_STAGE_COLOR_KEY;
            LoadColorKeyConstant(c, t, u);
        } else if (!c->colorKeyBlits) {
            *d &= ~FFPS_STAGE_COLOR_KEY;
        }
    }
    rs::SetDrawFlags(c, DRAW_FLAG_RELINK);
}

// ---- stage count of the fixed-function programs (id 201)

void RefreshTextureTransformAll(uint32_t, uint32_t, CONTEXT_3D* c) {
    TEXTURE_DRAW_STATE* ds = c ? tex::TexDraw(c) : nullptr;
    FFPS_RECORD* f = c ? rs::Ffps(c) : nullptr;
    if (!ds || !f)
        return;
    const uint32_t used = ds->activeStageMask;
    uint32_t n = rs::IsKind8(c) ? (used ? 31u - static_cast<uint32_t>(std::countl_zero(used)) : 0u)
                                : static_cast<uint32_t>(std::countr_one(used));
    if (n > c->caps0)
        n = c->caps0;
    if (n > TEXTURE_FF_STAGES)
        n = TEXTURE_FF_STAGES;
    const uint32_t previous = f->stageCount;
    f->stageCount = n;
    if (c->currentPixelShader == 0) {
        c->texturing.activeStageCount = n;
        rs::ReselectVertexProgram(c);
        f->stageCountWord = (f->stageCountWord & ~0xFu) | (n & 0xF);
        // The pixel program generator reads the count from the pixel flags.
        f->pixelFlags = (f->pixelFlags & ~FFPS_PIXEL_STAGE_COUNT) | (n & FFPS_PIXEL_STAGE_COUNT);
    }
    const uint32_t lo = previous < n ? previous : n, hi = previous < n ? n : previous;
    for (uint32_t s = lo; s < hi && s < TEXTURE_STAGES; ++s)
        tex::Mark(c, RSID_TSS_TEXTURETRANSFORMFLAGS, s);
}
