// Draw-time pieces of the pixel program: the pixel engine's thread control for a linked variant, the stage
// coordinate sizes one application needs, and the exchange of a shader's program with its substituted one.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// Phase control word fields the thread control reads.
constexpr uint32_t kPhaseEnabled = 1u << 5;
constexpr uint32_t kPhaseFetchShift = 8;  // bits 8-12
constexpr uint32_t kPhaseCarryShift = 13; // bits 13-17
constexpr uint32_t kPhaseFieldMask = 0x1F;

// Descriptor word: bits 9-12 the sampler.
constexpr uint32_t kDescriptorSamplerShift = 9;
constexpr uint32_t kDescriptorSamplerMask = 0xF;

// Thread control word (register 0x1FF4).
constexpr uint32_t kThreadKeep = 0x1; // bit 0 stays as the variant holds it
constexpr uint32_t kThreadValid = 1u << 1;
constexpr uint32_t kThreadClassShift = 6; // bits 6-7
constexpr uint32_t kThreadFetchShift[3] = {8, 13, 18};
constexpr uint32_t kThreadPhasesShift = 23; // bits 23-24: phases - 1
constexpr uint32_t kThreadCountShift = 25;  // bits 25-31: threads, 128 held as 0
constexpr uint32_t kThreadCountMask = 0x7F;

constexpr uint32_t kMaxThreads = 128;
constexpr uint32_t kUnset = 256;      // a per-phase limit that does not apply
constexpr uint32_t kNoDivisor = 1000; // a per-phase fetch limit without fetches

// Texture unit words: 0x2184 + 16u bits 28-29 choose the row, 0x2188 + 16u bits 3-5 the column and bits
// 16-19 the extra fetches of a filter whose cost is not fixed.
constexpr uint32_t kUnitRowShift = 28;
constexpr uint32_t kUnitColumnShift = 3;
constexpr uint32_t kUnitExtraShift = 16;
constexpr uint8_t kCost[4][8] = {{1, 1, 1, 2, 0, 4, 0, 1},
                                 {2, 2, 2, 4, 255, 255, 255, 255},
                                 {255, 255, 255, 255, 255, 255, 255, 255},
                                 {1, 1, 1, 2, 0, 4, 0, 1}};
// Threads one shading class divides into (register 0x1F00 bits 29-31).
constexpr uint32_t kShadeDivisor[8] = {2, 3, 3, 4, 3, 4, 4, 5};
constexpr uint32_t kShadeBudget = 111;

constexpr uint32_t kNarrowThreads = 28;
constexpr uint32_t kMinimalThreads = 8;

constexpr uint32_t kPatch2LSubstituted = 1u << 27; // game-patch word 2L bit 27: substituted streams

uint32_t ImageWord(const CONTEXT_3D* c, uint32_t index) {
    return c->state.regImage != nullptr ? c->state.regImage->words[index] : 0;
}

struct PhaseLimits {
    uint32_t x = kUnset, y = kUnset, u = kUnset, v = kUnset, w = 0;
};

} // namespace

uint32_t ComputePixelThreadControl(CONTEXT_3D* c, PS_VARIANT* v, const uint32_t* P) {
    if (c == nullptr || v == nullptr || P == nullptr)
        return kMaxThreads;
    // 1: the shading code the result is computed for, and the sampler class: the most distinct samplers one
    // phase reads.
    const uint32_t shade = G_001F00_SHADE(ImageWord(c, IMG_REG_1F00));
    v->ThreadShadeCode = shade;
    const uint32_t descriptors = std::min<uint32_t>(v->DescriptorCount, PS_VARIANT_DESCRIPTORS);
    auto samplerOf = [&](uint32_t j) { return v->Descriptor[j] >> kDescriptorSamplerShift & kDescriptorSamplerMask; };
    auto reads = [&](uint32_t phase, uint32_t j) { return j < descriptors && (v->PhaseDescriptors[phase] >> j & 1); };
    uint32_t phases = 0, widest = 0;
    for (uint32_t i = 0; i < PS_PHASES; ++i) {
        if ((P[i] & kPhaseEnabled) == 0)
            continue;
        ++phases;
        uint32_t samplers = 0;
        for (uint32_t j = 0; j < descriptors; ++j)
            if (reads(i, j))
                samplers |= 1u << samplerOf(j);
        widest = std::max<uint32_t>(widest, static_cast<uint32_t>(__builtin_popcount(samplers)));
    }
    const uint32_t samplerClass = widest <= 1 ? 0 : widest == 2 ? 1 : 2;

    // 2-3: with more than one phase, the least of the limits of each neighbouring pair.
    uint32_t threads = kMaxThreads;
    if (phases > 1) {
        const uint32_t A = UmdChipTraits(c->chipType).WideThreadBudget ? 128 : 48;
        const uint32_t B = UmdChipTraits(c->chipType).WideThreadBudget ? 256 : 64;
        PhaseLimits L[PS_PHASES];
        uint32_t carried = 0;
        bool first = true;
        for (uint32_t i = 0; i < PS_PHASES; ++i) {
            if ((P[i] & kPhaseEnabled) == 0)
                continue;
            const uint32_t f = v->PhaseFetches[i];
            uint32_t C = 0, extra = 0;
            for (uint32_t j = 0; j < descriptors; ++j) {
                if (!reads(i, j))
                    continue;
                const uint32_t u = samplerOf(j);
                const uint32_t w1 = ImageWord(c, ImageTextureUnitWord(u, 1));
                const uint32_t w2 = ImageWord(c, ImageTextureUnitWord(u, 2));
                uint32_t cost = kCost[w1 >> kUnitRowShift & 3][w2 >> kUnitColumnShift & 7];
                if (cost == 0) {
                    cost = (w2 >> kUnitExtraShift & 0xF) + 1;
                    extra += cost;
                } else {
                    extra += 1;
                }
                C += cost;
            }
            const uint32_t F = f + extra;
            const uint32_t a = P[i] >> kPhaseCarryShift & kPhaseFieldMask;
            const uint32_t b = P[i] >> kPhaseFetchShift & kPhaseFieldMask;
            PhaseLimits& l = L[i];
            uint32_t remainders = 0;
            if (a != 0)
                l.x = A / a;
            // A zero divisor leaves its term unset.
            const uint32_t byFetches = a != 0 && f + 4 * C != 0 ? 192 / (f + 4 * C) : kNoDivisor;
            const uint32_t byCost = C != 0 ? 32 / (4 * C) : kNoDivisor;
            l.y = std::min(byFetches, byCost);
            if (b != 0) {
                l.v = B / b;
                remainders += B % b;
            }
            if (a != 0 && F != 0) {
                l.u = 22 / F;
                remainders += 22 % F;
            }
            if (!first && F != 0) {
                const uint32_t cap = carried % F + 1 < F ? 1 : 2;
                l.w = std::min(carried / F, cap);
            }
            carried = remainders;
            first = false;
        }
        for (uint32_t k = 0; k + 1 < PS_PHASES; ++k) {
            const PhaseLimits& p = L[k];
            const PhaseLimits& n = L[k + 1];
            threads = std::min({threads, p.x + n.u + p.v + n.y, n.x + n.y + n.u + p.v, p.x + n.u + p.v + p.y,
                                p.v + n.w + p.u + p.y + p.x});
        }
        threads = std::max<uint32_t>(threads - 1, 1);
        threads = std::min(threads, kShadeBudget / kShadeDivisor[shade]);
        if (UmdChipTraits(c->chipType).NarrowThreadBudget)
            threads = std::min(threads, kNarrowThreads);
    }
    // 4: the minimal chip type.
    if (UmdChipTraits(c->chipType).MinimalThreadBudget)
        threads = std::min(threads, kMinimalThreads);

    // 5: the word.
    uint32_t word = (v->ControlWord[1] & kThreadKeep) | kThreadValid | samplerClass << kThreadClassShift;
    for (uint32_t i = 0; i < 3; ++i)
        word |= (P[i] >> kPhaseFetchShift & kPhaseFieldMask) << kThreadFetchShift[i];
    word |= ((phases != 0 ? phases - 1 : 0) & 3) << kThreadPhasesShift;
    word |= (threads & kThreadCountMask) << kThreadCountShift;
    v->ControlWord[1] = word;
    v->Flags |= PS_VARIANT_RELOAD;
    if (ENGINE_DRAW_STATE* draw = c->engineDrawState != nullptr ? c->engineDrawState : c->shaderSupport)
        draw->changeFlags &= ~DRAW_CHANGE_PIXEL_THREADS;
    return threads;
}

void AdjustStageCoordSizesApp276(CONTEXT_3D* c) {
    if (c == nullptr || c->state.constBlock == nullptr)
        return;
    FFPS_RECORD* ff = FfpsRecordOf(c->state.constBlock);
    const uint32_t stages = std::min<uint32_t>(c->texturing.activeStageCount, FFPS_STAGES);
    constexpr uint32_t kSizeShift = 4;             // stage descriptor bits 4-5: the coordinate size
    constexpr uint32_t kTransformCountMask = 0xFF; // TEXTURETRANSFORMFLAGS without D3DTTFF_PROJECTED
    constexpr uint32_t kFvfTexSizeShift = 16;      // two bits per coordinate set
    for (uint32_t s = 0; s < stages && s < CONTEXT3D_STAGE_RECORDS; ++s) {
        const uint32_t* state = c->stages[s].state;
        const uint32_t count = state[tstage::TEXTURETRANSFORMFLAGS] & kTransformCountMask;
        uint32_t size;
        if (count != 0) {
            size = count & 3;
        } else {
            const uint32_t set = state[tstage::TEXCOORDINDEX] & 7;
            const uint32_t code = ff->vertexFvf >> (kFvfTexSizeShift + 2 * set) & 3;
            size = (code + 2) & 3;
        }
        ff->stageDescriptors[s][0] = (ff->stageDescriptors[s][0] & ~(3u << kSizeShift)) | size << kSizeShift;
    }
}

uint32_t StageUsesWrapAddressing(const CONTEXT_3D* c, uint32_t stages) {
    if (c == nullptr)
        return 0;
    constexpr uint32_t kAddressWrap = 1; // D3DTADDRESS_WRAP
    const uint32_t n = std::min<uint32_t>(stages, CONTEXT3D_STAGE_RECORDS);
    for (uint32_t s = 0; s < n; ++s) {
        if (c->stages[s].texture == nullptr)
            continue;
        const uint32_t* state = c->stages[s].state;
        if (state[tstage::ADDRESSU] == kAddressWrap || state[tstage::ADDRESSV] == kAddressWrap)
            return 1;
    }
    return 0;
}

uint32_t LowestAndHighestSetBit(uint32_t word, uint32_t* lowest, uint32_t* highest) {
    if (word == 0)
        return 0;
    if (lowest != nullptr)
        *lowest = static_cast<uint32_t>(std::countr_zero(word));
    if (highest != nullptr)
        *highest = static_cast<uint32_t>(31 - std::countl_zero(word));
    return 1;
}

void SwapPixelProgramVariant(CONTEXT_3D* c, PS_OBJECT_ENTRY* e) {
    if (c == nullptr || e == nullptr || e->code == nullptr || e->compileState == nullptr ||
        e->substitutedCode == nullptr || e->substitutedCompileState == nullptr)
        return;
    HAL_CONTEXT* hal = c->owner;
    if (hal == nullptr || (hal->GamePatch[GAME_PATCH_2_LOW] & kPatch2LSubstituted) == 0)
        return;
    // The pair is a substitution when one of its compile states is the substituted stream's: the exchange
    // back to the application's own program meets the same test as the exchange to the substituted one.
    const auto* own = static_cast<const PS_COMPILE_STATE*>(e->compileState);
    const auto* other = static_cast<const PS_COMPILE_STATE*>(e->substitutedCompileState);
    if (((own->Flags | other->Flags) & PS_STATE_SUBSTITUTED) == 0)
        return;
    std::swap(e->code, e->substitutedCode);
    std::swap(e->compileState, e->substitutedCompileState);
}
