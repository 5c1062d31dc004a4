// The pixel engine's output stage (see pixel_output.h).
#include "platform/adapter/pixel_output.h"

#include <algorithm>
#include <cmath>

namespace plat::adapter::pixel_output {

namespace {

// Destination codes of an instruction (word 0 bits 0-5): temporaries below 0x10, the outputs from 0x10.
constexpr uint32_t kDestinationMask = 0x3F, kFirstOutput = 0x10, kOutputsEnd = 0x14;
constexpr uint32_t kAlphaChannel = 3; // the engine's channel order: B, G, R, A

// The factors F can name.
enum : uint32_t { kFactorOne, kFactorSrcAlpha, kFactorInvSrcAlpha, kFactorDestColour, kFactorDestAlpha, kFactorFog };
enum : uint32_t { kFormMix = 0, kFormFog = 1, kFormAdd = 2 };
enum : uint32_t { kTermNone = 0, kTermDestination = 1, kTermSource = 2 };

} // namespace

// The register stores the comparison one lower than D3DCMPFUNC, so 1 is added before the cast: a
// field of 4 becomes 5, D3DCMP_GREATER.
AlphaTest ReadAlphaTest(uint32_t word) {
    AlphaTest t;
    t.function = static_cast<raster::Compare>(G_00288C_ALPHA_FUNC(word) + 1);
    t.reference = G_00288C_ALPHA_REF(word);
    return t;
}

// The alpha is rounded to 8 bits before it is compared, so the test works on integers. An alpha of
// 0.5 becomes 128 and passes GreaterEqual against a reference of 128, but fails Greater.
bool AlphaPasses(const AlphaTest& test, float alpha) {
    return raster::Passes(test.function, raster::ToChannel(std::clamp(alpha, 0.0f, 1.0f), 8), test.reference);
}

// The mark is looked for in word 0 of each instruction only, so the index advances by whole
// instructions. A count of zero gives false.
bool MarksAlphaTest(const uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (words[i * nps::kWordsPerInstruction] & kAlphaTestMark)
            return true;
    return false;
}

bool RunWithAlphaTest(const uint32_t* words, size_t count, const AlphaTest& test, nps::State* state, size_t* failedAt,
                      bool* passes) {
    *passes = true;
    // Instructions run one at a time because a marked result has to be read before a later
    // instruction overwrites it. A failed test only clears *passes; the rest of the program still
    // runs, so an instruction that cannot be executed is reported even for a discarded pixel.
    for (size_t i = 0; i < count; ++i) {
        const uint32_t* instruction = words + i * nps::kWordsPerInstruction;
        if (!nps::Run(instruction, 1, state)) {
            if (failedAt)
                *failedAt = i;
            return false;
        }
        if (!(instruction[0] & kAlphaTestMark))
            continue;
        // Code 0x12, for example, selects outputResult[2]. Codes from 0x14 up name neither a
        // temporary nor an output, and are tested with an alpha of 0.
        const uint32_t destination = instruction[0] & kDestinationMask;
        const float alpha = destination < kFirstOutput  ? state->temp[destination][kAlphaChannel]
                            : destination < kOutputsEnd ? state->outputResult[destination - kFirstOutput][kAlphaChannel]
                                                        : 0.0f;
        if (!AlphaPasses(test, alpha))
            *passes = false;
    }
    return true;
}

// Look at the returned text before using the results: a mode refused late, such as one with an
// undefined form, has already set *blend and *source.
const char* BlendUnitFactors(uint32_t word, bool* blend, raster::Blend* source, raster::Blend* destination) {
    const uint32_t factor = G_002888_BLEND_FACTOR(word);
    const uint32_t form = G_002888_BLEND_FORM(word);
    const uint32_t term = G_002888_BLEND_TERM(word);
    using B = raster::Blend;
    // F and, for the mixing form, 1 - F.
    static constexpr B kFactor[] = {B::One, B::SrcAlpha, B::InvSrcAlpha, B::DestColor, B::DestAlpha};
    static constexpr B kInverse[] = {B::Zero, B::InvSrcAlpha, B::SrcAlpha, B::InvDestColor, B::InvDestAlpha};
    // Fog factor and fog form are only accepted together; either one alone enters this branch and
    // is refused.
    if (factor == kFactorFog || form == kFormFog) {
        if (factor != kFactorFog || form != kFormFog)
            return "blend unit: the fog factor outside the fog form";
        const uint32_t fogSource = FogSource(word);
        if (fogSource != kFogSourceVertex && fogSource != kFogSourceOff && !TableFog(word))
            return "blend unit: a fog source other than the vertex program or the fog table";
        // The fog itself is FogBlend's; what follows it is the second term.
        if (term == kTermNone) {
            *blend = false;
            *source = B::One;
            *destination = B::Zero;
            return nullptr;
        }
        if (term == kTermDestination) {
            *blend = true;
            *source = B::One;
            *destination = B::One;
            return nullptr;
        }
        return "blend unit: a fog form second term without a Direct3D 9 pair";
    }
    // This check also bounds the index into kFactor and kInverse, which have five entries for
    // factors 0 to 4.
    if (factor > kFactorDestAlpha)
        return "blend unit: an undefined factor";
    *blend = true;
    *source = kFactor[factor];
    if (form == kFormMix) {
        *destination = kInverse[factor];
    } else if (form == kFormAdd) {
        if (term == kTermNone) {
            *destination = B::Zero;
        } else if (term == kTermDestination) {
            *destination = B::One;
        } else if (term == kTermSource && factor == kFactorDestColour) {
            // src x dst + src: D3DBLEND_ONE with D3DBLEND_SRCCOLOR.
            *source = B::One;
            *destination = B::SrcColor;
        } else {
            return "blend unit: a second term without a Direct3D 9 pair";
        }
    } else {
        return "blend unit: an undefined form";
    }
    // One with Zero is a plain copy, so blending is switched off. Factor 0 ends here in the mixing
    // form, and in the adding form when there is no second term.
    if (*source == B::One && *destination == B::Zero)
        *blend = false;
    return nullptr;
}

bool IsFogForm(uint32_t word) {
    return (G_002888_BLEND_FACTOR(word)) == kFactorFog && (G_002888_BLEND_FORM(word)) == kFormFog;
}

// The "off" source is accepted by BlendUnitFactors but gives false here, which is how such a
// colour reaches the blend without fog.
bool FogBlends(uint32_t word) {
    return IsFogForm(word) && (FogSource(word) == kFogSourceVertex || TableFog(word));
}

uint32_t FogSource(uint32_t word) {
    return G_002888_FOG_SOURCE(word);
}

bool TableFog(uint32_t word) {
    return FogSource(word) == kFogSourceTableComputed || FogSource(word) == kFogSourceTableFixed;
}

FogTable ReadFogTable(const uint32_t table[kFogTableRegisters], uint32_t range, uint32_t word) {
    FogTable t;
    for (uint32_t e = 0; e < kFogTableEntries; ++e) {
        const uint32_t group = e / 8, within = e % 8;
        // Odd and even entries lie in separate words. Entry 13 has group 1 and within 5, so it is
        // byte 2 of table[3].
        t.entries[e] = static_cast<uint8_t>(table[2 * group + (within & 1)] >> (8 * (within >> 1)));
    }
    // The fixed range keeps the defaults of FogTable, depths 0 to 1. For the computed range, 3
    // octaves with an end of 4 give high = 16 and low = 16 - 2 = 14.
    if (FogSource(word) == kFogSourceTableComputed) {
        const int octaves = static_cast<int>(G_002880_OCTAVES(range));
        const int end = static_cast<int>(G_002880_END(range));
        t.byEyeDepth = true;
        t.high = std::ldexp(1.0, end);
        t.low = t.high - std::ldexp(1.0, end - octaves);
    }
    return t;
}

float TableFogFactor(const FogTable& t, float depth) {
    const double span = t.high - t.low;
    // An empty span or a NaN depth gives position 0, and with it the first entry.
    const double at = span > 0.0 && !std::isnan(depth) ? (depth - t.low) / span * kFogTableEntries : 0.0;
    if (!(at > 0.0))
        return float(t.entries[0]) / 255.0f;
    // Holding the last entry from position 63 on also keeps the read of entry i + 1 below inside
    // the table.
    if (at >= kFogTableEntries - 1)
        return float(t.entries[kFogTableEntries - 1]) / 255.0f;
    // Over depths 0 to 1, a depth of 0.3 gives position 19.2: 0.8 of entry 19 plus 0.2 of entry
    // 20.
    const uint32_t i = static_cast<uint32_t>(at);
    const double frac = at - i;
    return static_cast<float>(((1.0 - frac) * t.entries[i] + frac * t.entries[i + 1]) / 255.0);
}

void FogBlend(float rgba[4], float factor, uint32_t fogColour) {
    // NaN is handled before the clamp, since std::clamp would hand it through to the colour.
    const float f = std::isnan(factor) ? 0.0f : std::clamp(factor, 0.0f, 1.0f);
    const float fog[3] = {float(fogColour >> 16 & 0xFF) / 255.0f, float(fogColour >> 8 & 0xFF) / 255.0f,
                          float(fogColour & 0xFF) / 255.0f};
    for (uint32_t k = 0; k < 3; ++k)
        rgba[k] = f * rgba[k] + (1.0f - f) * fog[k];
}

} // namespace plat::adapter::pixel_output
