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
    kLog = 16,
    kExp = 17,
    kRcp = 18,
    kRsq = 19,
    kFrc = 20,
};
constexpr uint32_t kGroupEnable = 0x8; // bit 22: bits 19, 20, 21 double sources A, B, C
constexpr uint32_t kChannelX = 2, kChannelY = 1;

bool Read(const State& s, uint32_t code, Vec* v) {
    if (code == 0x00) {
        v->fill(0.0f);
    } else if (code == 0x01) {
        v->fill(1.0f);
    } else if (code == 0x02) {
        v->fill(0.5f);
    } else if (code >= 0x08 && code < 0x10) {
        std::copy_n(s.input[code - 0x08], 4, v->begin());
    } else if (code >= 0x10 && code < 0x20) {
        std::copy_n(s.temp[code - 0x10], 4, v->begin());
    } else if (code >= 0x20 && code < 0x20 + kTextures) {
        std::copy_n(s.texture[code - 0x20], 4, v->begin());
    } else if (code >= 0x40 && code < 0x80) {
        std::copy_n(s.constant[code - 0x40], 4, v->begin());
    } else {
        return false; // the special registers have no value in the model
    }
    return true;
}

// A source: register, swizzle, modifier, then doubling.
bool Source(const State& s, uint32_t code, uint32_t swizzle, uint32_t modifier, bool doubled, Vec* out) {
    Vec raw;
    if (!Read(s, code, &raw))
        return false;
    for (uint32_t c = 0; c < 4; ++c) {
        float x = raw[(swizzle >> (2 * c)) & 3];
        switch (modifier) {
            case 0:
                break;
            case 1:
                x = -x;
                break;
            case 2:
                x = x - 0.5f;
                break;
            case 3:
                x = -(x - 0.5f);
                break;
            case 4:
                x = 1.0f - x;
                break;
            default:
                return false;
        }
        (*out)[c] = doubled ? 2.0f * x : x;
    }
    return true;
}

bool Write(State* s, uint32_t code, uint32_t mask, bool passThrough, const Vec& v) {
    float* target;
    if (code < 0x10) {
        target = s->temp[code];
    } else if (code < 0x14) {
        target = s->output[code - 0x10];
    } else if (code >= kDestinationFetch && code < kDestinationFetch + kFetchSlots) {
        const uint32_t slot = code - kDestinationFetch;
        target = s->fetch[slot];
        s->fetchWritten |= 1u << slot;
        s->fetchCarried = passThrough ? s->fetchCarried | 1u << slot : s->fetchCarried & ~(1u << slot);
    } else {
        return false;
    }
    for (uint32_t c = 0; c < 4; ++c)
        if (mask & (1u << c))
            target[c] = v[c];
    return true;
}

bool Step(const uint32_t* in, State* s) {
    const uint32_t w0 = in[0], w1 = in[1], w2 = in[2];
    const uint32_t opcode = w2 >> 27;
    const uint32_t group = (w2 >> 19) & 0xF;
    const bool doubling = (group & kGroupEnable) != 0;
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
    Vec a{}, b{}, c{};
    if (((reads & 1) && !Source(*s, w1 & 0x7F, (w1 >> 7) & 0xFF, (w0 >> 22) & 7, doubling && (group & 1), &a)) ||
        ((reads & 2) && !Source(*s, (w1 >> 17) & 0x7F, w1 >> 24, (w0 >> 25) & 7, doubling && (group & 2), &b)) ||
        ((reads & 4) && !Source(*s, (w2 >> 2) & 0x7F, (w2 >> 9) & 0xFF, (w0 >> 28) & 7, doubling && (group & 4), &c)))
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
            each([&](uint32_t k) { return a[k] * b[k] + c[k]; });
            break;
        case kAdd:
            each([&](uint32_t k) { return a[k] + c[k]; });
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
            r.fill(a[kChannelX] * b[kChannelX] + a[kChannelY] * b[kChannelY] + c[0]);
            break;
        case kCmp: // source B is tested: B >= 0 ? A : C
            each([&](uint32_t k) { return b[k] >= 0.0f ? a[k] : c[k]; });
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
    // Result scale: a three-bit two's-complement exponent.
    const uint32_t scale = (w0 >> 17) & 7;
    const int exponent = scale < 4 ? static_cast<int>(scale) : static_cast<int>(scale) - 8;
    const bool saturate = ((w0 >> 15) & 3) == 3;
    for (float& x : r) {
        x = std::ldexp(x, exponent);
        if (saturate)
            x = std::clamp(x, 0.0f, 1.0f);
    }
    return Write(s, w0 & 0x3F, (w0 >> 9) & 0xF, (w0 & kPassThrough) != 0, r);
}

} // namespace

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
