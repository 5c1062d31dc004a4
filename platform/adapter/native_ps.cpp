// The native pixel executor (see native_ps.h).
#include "platform/adapter/native_ps.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace plat::adapter::nps {
namespace {

using Vec = std::array<float, 4>;

enum : uint32_t {
    kMov = 0,
    kMad = 1,
    kAdd = 2,
    kMul = 3,
    kLrp = 4,
    kDp3 = 5,
    kDp4 = 7,
    kDp2Add = 11,
    kCmp = 12,
    kLinearToSrgb = 14,
    kSrgbToLinear = 15,
    kLog = 16,
    kExp = 17,
    kRcp = 18,
    kRsq = 19,
    kFrc = 20,
};
constexpr uint32_t kGroupEnable = 0x8; // bit 22: bits 19, 20, 21 double sources A, B, C
constexpr uint32_t kChannelB = 0, kChannelA = 3;
constexpr uint32_t kNoOperand = 3; // an alpha selector of a co-issued instruction: no source register

// Word 0 and word 2 flags.
constexpr uint32_t kNegateResult = 1u << 20;
// The value leaves the program: Direct3D 9's texkill is compiled to a move with this flag, so a pixel whose
// flagged value is negative in any written channel is discarded.
constexpr uint32_t kExport = 1u << 14;
constexpr uint32_t kDstTempHigh = 1u << 31;
constexpr uint32_t kAlphaCoIssue = 1u << 24;
constexpr uint32_t kSourceTempHigh[3] = {1u << 23, 1u << 25, 1u << 26};
constexpr uint32_t kSaturateAlpha = 1, kSaturateColour = 2; // the two saturate bits of a co-issued instruction

// A three-bit power-of-two code, as the result shift and the scale code store it (1 x2, 2 x4, 3 x8, 5 /8, 6 /4,
// 7 /2, 0 none): a two's-complement exponent.
int ShiftExponent(uint32_t code) {
    return code < 4 ? static_cast<int>(code) : static_cast<int>(code) - 8;
}

// The IEC 61966-2-1 (sRGB) decoding curve, which the texel conversion opcode applies to the colour channels.
float SrgbToLinear(float x) {
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

// The IEC 61966-2-1 (sRGB) encoding curve, which the colour-output conversion opcode applies to the colour
// channels when the render target stores sRGB (Direct3D 9's D3DRS_SRGBWRITEENABLE).
float LinearToSrgb(float x) {
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

// Register formats (two bits per operand): format 1 is a value kept in a register pair, whose positions hold two
// adjacent channels each, B with G and R with A. A selector of a format-1 source names a position: the selector in
// slot B names the position read into slots B and G, the selector in slot R the one read into slots R and A. A
// format-1 write of B covers channels B and G, of R channels R and A; its G and A bits count for nothing. The model
// holds every channel as a float, so a position keeps its two channels side by side.
constexpr uint32_t kFormatPair = 1;
uint32_t PairSwizzle(uint32_t swizzle) {
    const uint32_t low = swizzle & 2, high = (swizzle >> 4) & 2;
    return low | (low + 1) << 2 | high << 4 | (high + 1) << 6;
}
uint32_t PairMask(uint32_t mask) {
    return ((mask & 1) != 0 ? 3u : 0u) | ((mask & 4) != 0 ? 12u : 0u);
}

// The two-component dot form (opcode 11) pairs channel R with G and channel B with A and multiplies crosswise
// within a pair: channels R and B hold A.R x B.G + A.G x B.R + C.R, channels G and A hold A.B x B.A + A.A x B.B +
// C.B. The operand tables allow it (source C is read only in its B and R slots), and under it the compiler's
// layouts keep their Direct3D 9 meaning: dp2add d, s0, s1, s2 stored with source A read x, y, x, y and source B
// read y, x, y, x gives s0.x s1.x + s0.y s1.y + s2 in every channel, and bem's perturbation, matrix and base give
// u' in R and v' in G (the tests' record interpreter checks both against Direct3D with this reading).
// By result channel B, G, R, A: the first channel of the pair it takes (R for R and B, B for G and A), and the
// second.
constexpr uint32_t kPairLead[4] = {2, 0, 2, 0};
constexpr uint32_t kPairPartner[4] = {1, 3, 1, 3};
// A scale code multiplies the two products, as it multiplies the product of a multiply-add: the fixed-function
// bump-environment program doubles its matrix operand so.
float PairDotAdd(const Vec& a, const Vec& b, const Vec& c, uint32_t k, float scale) {
    const uint32_t lead = kPairLead[k], partner = kPairPartner[k];
    return (a[lead] * b[partner] + a[partner] * b[lead]) * scale + c[lead];
}

bool Read(const State& s, uint32_t code, bool tempHigh, Vec* v) {
    if (code == 0x00) {
        v->fill(0.0f);
    } else if (code == 0x01) {
        v->fill(1.0f);
    } else if (code == 0x02) {
        v->fill(0.5f);
    } else if (code >= 0x08 && code < 0x10) {
        if (!(s.inputFilled >> (code - 0x08) & 1))
            return false; // an input the pixel engine does not supply
        std::copy_n(s.input[code - 0x08], 4, v->begin());
    } else if (code >= 0x10 && code < 0x20) {
        std::copy_n(s.temp[(code - 0x10) | (tempHigh ? 0x10 : 0)], 4, v->begin());
    } else if (code >= 0x20 && code < 0x20 + kTextures) {
        if (!(s.textureFilled >> (code - 0x20) & 1))
            return false; // no phase gave this register a value
        std::copy_n(s.texture[code - 0x20], 4, v->begin());
    } else if (code >= 0x40 && code < 0x80) {
        std::copy_n(s.constant[code - 0x40], 4, v->begin());
    } else {
        return false; // the special registers have no value in the model
    }
    return true;
}

// A source modifier (bit 0 negate, bit 1 bias, bit 2 complement) and the doubling: complement, then bias, then
// negation, then doubling. The fixed-function program combines them so: a complemented argument (D3DTA_COMPLEMENT)
// of a signed add is complemented and biased.
bool Modify(float in, uint32_t modifier, bool doubled, float* out) {
    float x = in;
    if (modifier & 4)
        x = 1.0f - x;
    if (modifier & 2)
        x -= 0.5f;
    if (modifier & 1)
        x = -x;
    *out = doubled ? 2.0f * x : x;
    return true;
}

// A source: register, swizzle, modifier, then doubling.
bool Source(const State& s, uint32_t code, bool tempHigh, uint32_t swizzle, uint32_t modifier, bool doubled, Vec* out) {
    Vec raw;
    if (!Read(s, code, tempHigh, &raw))
        return false;
    for (uint32_t c = 0; c < 4; ++c)
        if (!Modify(raw[(swizzle >> (2 * c)) & 3], modifier, doubled, &(*out)[c]))
            return false;
    return true;
}

bool Write(State* s, uint32_t code, bool tempHigh, uint32_t mask, bool passThrough, const Vec& v) {
    float* target;
    if (code < 0x10) {
        target = s->temp[code | (tempHigh ? 0x10 : 0)];
    } else if (code < 0x14) {
        target = s->output[code - 0x10];
        s->outputWritten[code - 0x10] |= static_cast<uint8_t>(mask & 0xF);
        std::copy_n(v.data(), 4, s->outputResult[code - 0x10]);
    } else if (code == kDestinationDepth) {
        // The depth output: one value, in the B channel (the compiler writes it with the write mask B alone).
        if (mask & (1u << kChannelB)) {
            s->depth = v[kChannelB];
            s->depthWritten = true;
        }
        return true;
    } else if (code >= kDestinationFetch && code < kDestinationFetch + kFetchSlots) {
        const uint32_t slot = code - kDestinationFetch;
        target = s->fetch[slot];
        s->fetchWritten |= 1u << slot;
        s->fetchCarried = passThrough ? s->fetchCarried | 1u << slot : s->fetchCarried & ~(1u << slot);
        float* kept = passThrough ? s->carried[slot] : s->coordinates[slot];
        (passThrough ? s->slotsCarried : s->slotsSampled) |= 1u << slot;
        for (uint32_t c = 0; c < 4; ++c)
            if (mask & (1u << c))
                kept[c] = v[c];
    } else {
        return false;
    }
    for (uint32_t c = 0; c < 4; ++c)
        if (mask & (1u << c))
            target[c] = v[c];
    return true;
}

// The alpha of a co-issued instruction (the component-wise opcodes with three operand positions: move,
// multiply-add, add, multiply, linear interpolation and compare-select). Its three alpha operands are named by the A
// slots of the three source swizzles: slot value j < 3 is the alpha of source operand j's register, with that
// operand's modifier and doubling; 3 is no register, the identity of its position (0 for the multiplicand in
// position 0 and the addend in position 2, 1 for the multiplier or weight in position 1). The opcode then combines
// them as it combines the colour channels: for the multiply-add forms operand 0 x operand 1 (times the scale code)
// + operand 2, so a move, add, multiply or multiply-add of the selected alphas by where the selectors put them; for
// the selecting forms the weight or the tested value is operand 1, as in the colour channels. So the fog blend's
// interpolation of an alpha named only in position 0 keeps that alpha.
bool CoIssuedAlpha(const State& s, uint32_t opcode, const uint32_t (&select)[3], const bool (&high)[3],
                   const uint32_t (&swizzle)[3], const uint32_t (&modifier)[3], const bool (&doubled)[3], float scale,
                   float* alpha) {
    if (opcode > kMul && opcode != kLrp && opcode != kCmp)
        return false;
    // The zeros are negative: -0 is the exact identity of an addition, so a co-issued move of a -0 alpha keeps it.
    constexpr float kIdentity[3] = {-0.0f, 1.0f, -0.0f};
    float operand[3];
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t j = (swizzle[k] >> 6) & 3;
        if (j == kNoOperand) {
            operand[k] = kIdentity[k];
            continue;
        }
        Vec raw;
        if (!Read(s, select[j], high[j], &raw) || !Modify(raw[kChannelA], modifier[j], doubled[j], &operand[k]))
            return false;
    }
    if (opcode == kLrp)
        *alpha = operand[1] * operand[0] + (1.0f - operand[1]) * operand[2];
    else if (opcode == kCmp)
        *alpha = operand[1] >= 0.0f ? operand[0] : operand[2];
    else
        *alpha = operand[0] * operand[1] * scale + operand[2];
    return true;
}

bool Step(const uint32_t* in, State* s) {
    const uint32_t w0 = in[0], w1 = in[1], w2 = in[2];
    const uint32_t opcode = w2 >> 27;
    const uint32_t group = (w2 >> 19) & 0xF;
    const bool doubling = (group & kGroupEnable) != 0;
    const bool coIssue = (w2 & kAlphaCoIssue) != 0;
    // The sources each opcode reads (bit 0 A, 1 B, 2 C); the others are not read at all.
    uint32_t reads = 0;
    switch (opcode) {
        case kMad:
        case kLrp:
        case kDp2Add:
        case kCmp:
            reads = 7;
            break;
        case kAdd:
            reads = 5;
            break;
        case kMul:
        case kDp3:
        case kDp4:
            reads = 3;
            break;
        default:
            reads = 1;
            break;
    }
    const uint32_t select[3] = {w1 & 0x7F, (w1 >> 17) & 0x7F, (w2 >> 2) & 0x7F};
    const uint32_t format[3] = {(w1 >> 15) & 3, w2 & 3, (w2 >> 17) & 3};
    uint32_t swizzle[3] = {(w1 >> 7) & 0xFF, w1 >> 24, (w2 >> 9) & 0xFF};
    for (uint32_t k = 0; k < 3; ++k)
        if (s->registerPairs &&
            format[k] == kFormatPair) // a co-issued instruction's A slot names an operand, not a channel
            swizzle[k] = coIssue ? (PairSwizzle(swizzle[k]) & 0x3F) | (swizzle[k] & 0xC0) : PairSwizzle(swizzle[k]);
    const uint32_t modifier[3] = {(w0 >> 22) & 7, (w0 >> 25) & 7, (w0 >> 28) & 7};
    bool high[3], doubled[3];
    for (uint32_t k = 0; k < 3; ++k) {
        high[k] = (w2 & kSourceTempHigh[k]) != 0;
        doubled[k] = doubling && ((group >> k) & 1) != 0;
    }
    Vec src[3]{};
    for (uint32_t k = 0; k < 3; ++k)
        if (((reads >> k) & 1) && !Source(*s, select[k], high[k], swizzle[k], modifier[k], doubled[k], &src[k]))
            return false;
    const Vec &a = src[0], &b = src[1], &c = src[2];
    // Without the doubling group, bits 19-21 are a scale code: it multiplies the product of sources A and B of a
    // multiply-add (the two products of the two-component dot form, source A of an add), and the whole result of an
    // instruction without source C. On the other instructions with source C it has no defined place.
    const float scale = doubling ? 1.0f : std::ldexp(1.0f, ShiftExponent(group & 7));
    if (scale != 1.0f && (reads & 4) && opcode != kMad && opcode != kAdd && opcode != kDp2Add)
        return false;
    Vec r{};
    auto each = [&](auto f) {
        for (uint32_t k = 0; k < 4; ++k)
            r[k] = f(k);
    };
    switch (opcode) {
        case kMov:
            r = a;
            break;
        case kMad:
            each([&](uint32_t k) { return a[k] * b[k] * scale + c[k]; });
            break;
        case kAdd:
            each([&](uint32_t k) { return a[k] * scale + c[k]; });
            break;
        case kMul:
            each([&](uint32_t k) { return a[k] * b[k]; });
            break;
        case kLrp: // the weight is source B: B x A + (1 - B) x C
            each([&](uint32_t k) { return b[k] * a[k] + (1.0f - b[k]) * c[k]; });
            break;
        case kDp3:
            r.fill(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
            break;
        case kDp4:
            r.fill(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
            break;
        case kDp2Add:
            for (uint32_t k = 0; k < 4; ++k)
                r[k] = PairDotAdd(a, b, c, k, scale);
            break;
        case kCmp: // source B is tested: B >= 0 ? A : C
            each([&](uint32_t k) { return b[k] >= 0.0f ? a[k] : c[k]; });
            break;
        case kLinearToSrgb: // the colour channels encoded to sRGB; alpha unchanged
            each([&](uint32_t k) { return k == kChannelA ? a[k] : LinearToSrgb(a[k]); });
            break;
        case kSrgbToLinear: // the colour channels decoded from sRGB; alpha unchanged
            each([&](uint32_t k) { return k == kChannelA ? a[k] : SrgbToLinear(a[k]); });
            break;
        case kLog:
            each([&](uint32_t k) { return std::log2(std::fabs(a[k])); });
            break;
        case kExp:
            each([&](uint32_t k) { return std::exp2(a[k]); });
            break;
        case kRcp:
            each([&](uint32_t k) { return 1.0f / a[k]; });
            break;
        case kRsq:
            each([&](uint32_t k) { return 1.0f / std::sqrt(std::fabs(a[k])); });
            break;
        case kFrc:
            each([&](uint32_t k) { return a[k] - std::floor(a[k]); });
            break;
        default:
            return false; // no defined arithmetic
    }
    if ((reads & 4) == 0 && opcode != kAdd)
        for (float& x : r)
            x *= scale;
    if (coIssue && !CoIssuedAlpha(*s, opcode, select, high, swizzle, modifier, doubled, scale, &r[kChannelA]))
        return false;
    // Result shift (a three-bit exponent), result negation, then saturation (in a co-issued instruction bit 15
    // saturates the alpha and bit 16 the colour channels).
    const int exponent = ShiftExponent((w0 >> 17) & 7);
    const uint32_t saturate = (w0 >> 15) & 3;
    for (uint32_t k = 0; k < 4; ++k) {
        float x = std::ldexp(r[k], exponent);
        if (w0 & kNegateResult)
            x = -x;
        const bool clamp = coIssue ? (saturate & (k == kChannelA ? kSaturateAlpha : kSaturateColour)) != 0
                                   : saturate == (kSaturateAlpha | kSaturateColour);
        r[k] = clamp ? std::clamp(x, 0.0f, 1.0f) : x;
    }
    const uint32_t mask =
        s->registerPairs && ((w0 >> 7) & 3) == kFormatPair ? PairMask((w0 >> 9) & 0xF) : (w0 >> 9) & 0xF;
    if (w0 & kExport)
        for (uint32_t k = 0; k < 4; ++k)
            if ((mask >> k & 1) && r[k] < 0.0f)
                s->killed = true;
    return Write(s, w0 & 0x3F, (w0 & kDstTempHigh) != 0, mask, (w0 & kPassThrough) != 0, r);
}

} // namespace

float ConstantFloat24(uint32_t word) {
    const uint32_t e = (word >> 16) & 0x7F, fraction = word & 0xFFFF;
    if (e == 0)
        return 0.0f;
    const float v = std::ldexp(1.0f + static_cast<float>(fraction) / 65536.0f, static_cast<int>(e) - 63);
    return (word >> 23) & 1 ? -v : v;
}

float ConstantFixed12(uint32_t word) {
    constexpr float kUnit = 1.0f / 1024.0f;
    const float magnitude = static_cast<float>(word & 0x7FF) * kUnit;
    return (word >> 11) & 1 ? -magnitude : magnitude;
}

void DecodeConstantSlot(const uint32_t words[4], uint32_t format, float out[4]) {
    if (format == kConstantFixed12) {
        for (uint32_t k = 0; k < 4; ++k)
            out[k] = ConstantFixed12(words[k]);
    } else if (format == kConstantFloat24Swapped) {
        // Stored y, x, z, w: the executor's B (z) is word 2, G (y) word 0, R (x) word 1.
        out[0] = ConstantFloat24(words[2]), out[1] = ConstantFloat24(words[0]);
        out[2] = ConstantFloat24(words[1]), out[3] = ConstantFloat24(words[3]);
    } else {
        for (uint32_t k = 0; k < 4; ++k)
            out[k] = ConstantFloat24(words[k]);
    }
}

uint32_t ConstantSlotFormatOfWords(const uint32_t words[4]) {
    for (uint32_t k = 0; k < 4; ++k)
        if ((words[k] >> 16) != 0)
            return kConstantFloat24;
    return kConstantFixed12;
}

bool Run(const uint32_t* words, size_t count, State* state, size_t* failedAt) {
    for (size_t i = 0; i < count; ++i) {
        if (!Step(words + i * kWordsPerInstruction, state)) {
            if (failedAt)
                *failedAt = i;
            return false;
        }
    }
    return true;
}

} // namespace plat::adapter::nps
