#include "tests/UserModeDX/shader/ps_program_mode.h"

#include <cmath>
#include <cstring>

namespace orx_test::psp {

namespace {

constexpr uint32_t kComponentOfChannel[4] = {2, 1, 0, 3}; // B G R A -> z y x w

uint32_t Field(uint32_t word, uint32_t shift, uint32_t width) {
    return (word >> shift) & ((1u << width) - 1);
}

bool Fail(std::string* error, const std::string& what) {
    if (error != nullptr)
        *error = what;
    return false;
}

bool ReadSelect(const Machine& m, uint32_t sel, uint32_t high, Vec4* out, std::string* error) {
    if (sel <= 2) {
        const float f = sel == 0 ? 0.0f : (sel == 1 ? 1.0f : 0.5f);
        *out = {f, f, f, f};
        return true;
    }
    if (sel >= 0x40) {
        const uint32_t slot = sel - 0x40;
        if (m.ConstImage == nullptr || 16 * (slot + 1) > m.ConstImageBytes)
            return Fail(error, "constant slot " + std::to_string(slot) + " outside the image");
        *out = DecodeConstSlot(m.ConstImage, slot, m.SlotFormat[slot]);
        return true;
    }
    if (sel >= 0x20) {
        *out = m.Texture[sel - 0x20];
        return true;
    }
    if (sel >= 0x10) {
        *out = m.Temp[(sel - 0x10) | high << 4];
        return true;
    }
    if (sel >= 0x08) {
        *out = m.Input[sel - 0x08];
        return true;
    }
    return Fail(error, "select " + std::to_string(sel));
}

float Modify(float x, uint32_t mod, bool doubled) {
    if (mod & 4)
        x = 1.0f - x;
    if (mod & 2)
        x -= 0.5f;
    if (doubled)
        x *= 2.0f;
    if (mod & 1)
        x = -x;
    return x;
}

} // namespace

float DecodePsFloat24(uint32_t bits) {
    const uint32_t e = (bits >> 16) & 0x7F, mant = bits & 0xFFFF;
    if (e == 0)
        return 0.0f;
    const float v = std::ldexp(1.0f + static_cast<float>(mant) / 65536.0f, static_cast<int>(e) - 63);
    return (bits >> 23) & 1 ? -v : v;
}

float DecodePsFixed12(uint32_t bits) {
    const float v = static_cast<float>(bits & 0x7FF) / 1024.0f;
    return (bits & 0x800) != 0 ? -v : v;
}

Vec4 DecodeConstSlot(const uint8_t* image, uint32_t slot, uint32_t format) {
    uint32_t d[4];
    std::memcpy(d, image + 16 * slot, 16);
    Vec4 v{};
    if (format == 2) {
        v = {DecodePsFixed12(d[2] & 0xFFFF), DecodePsFixed12(d[1] & 0xFFFF), DecodePsFixed12(d[0] & 0xFFFF),
             DecodePsFixed12(d[3] & 0xFFFF)};
    } else if (format == 1) {
        v = {DecodePsFloat24(d[1]), DecodePsFloat24(d[0]), DecodePsFloat24(d[2]), DecodePsFloat24(d[3])};
    } else {
        v = {DecodePsFloat24(d[2]), DecodePsFloat24(d[1]), DecodePsFloat24(d[0]), DecodePsFloat24(d[3])};
    }
    return v;
}

float LinearToSrgb(float x) {
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

float SrgbToLinear(float x) {
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

bool RunPsProgram(const NATIVE_PS_INSTR* program, uint32_t count, Machine* m, std::string* error) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w0 = program[i].Word0, w1 = program[i].Word1, w2 = program[i].Word2;
        const uint32_t op = Field(w2, 27, 5);
        const uint32_t sel[3] = {Field(w1, 0, 7), Field(w1, 17, 7), Field(w2, 2, 7)};
        const uint32_t high[3] = {Field(w2, 23, 1), Field(w2, 25, 1), Field(w2, 26, 1)};
        uint32_t swz[3] = {Field(w1, 7, 8), Field(w1, 24, 8), Field(w2, 9, 8)};
        const uint32_t format[3] = {Field(w1, 15, 2), Field(w2, 0, 2), Field(w2, 17, 2)};
        if (m->FormatOnePairs)
            for (uint32_t k = 0; k < 3; ++k)
                if (format[k] == 1) {
                    // The pair named in slot B fills slots B and G, the pair named in slot R slots R and A.
                    const uint32_t lo = swz[k] & 2, hi = (swz[k] >> 4) & 2;
                    swz[k] = lo | (lo + 1) << 2 | hi << 4 | (hi + 1) << 6;
                }
        const uint32_t mod[3] = {Field(w0, 22, 3), Field(w0, 25, 3), Field(w0, 28, 3)};
        const uint32_t scale = Field(w2, 19, 4);
        const bool coissue = Field(w2, 24, 1) != 0;
        Vec4 reg[3];
        for (uint32_t k = 0; k < 3; ++k)
            if (!ReadSelect(*m, sel[k], high[k], &reg[k], error))
                return false;
        // A co-issued multiply-add (opcodes 0 to 3) computes its alpha as a multiply-add of the operands its
        // A selectors name: selector j < 3 takes the A channel of operand position j with that position's
        // modifier and doubling, selector 3 no register (kNoRegister).
        const bool mulAddAlpha = m->CoIssueAlphaBySelectedPosition && coissue && op <= NPS_MUL;
        // The operand a selector 3 stands for in a co-issued multiply-add: multiplicand 0 of position 0, 1 of
        // position 1, addend 0 of position 2 (so MOV, ADD, MUL and MAD alphas fit); the zeros are negative, the
        // exact identity of an addition, so that x + 0 keeps the sign of a zero x.
        static const float kNoRegister[3] = {-0.0f, 1.0f, -0.0f};
        auto doubled = [&](uint32_t k) { return (scale & 8) != 0 && ((scale >> k) & 1) != 0; };
        float s[3][4];
        for (uint32_t k = 0; k < 3; ++k)
            for (uint32_t ch = 0; ch < 4; ++ch) {
                const uint32_t code = (swz[k] >> (2 * ch)) & 3;
                if (mulAddAlpha && ch == 3) {
                    s[k][ch] = code < 3 ? Modify(reg[code][3], mod[code], doubled(code)) : kNoRegister[k];
                    continue;
                }
                const float x =
                    coissue && ch == 3 ? (code < 3 ? reg[code][3] : 1.0f) : reg[k][kComponentOfChannel[code]];
                s[k][ch] = Modify(x, mod[k], doubled(k));
            }
        static const float kScale[8] = {1, 2, 4, 8, 1, 0.125f, 0.25f, 0.5f};
        const float sc = (scale & 8) == 0 ? kScale[scale & 7] : 1.0f;
        float r[4];
        for (uint32_t ch = 0; ch < 4; ++ch) {
            const float a = s[0][ch], b = s[1][ch], c = s[2][ch];
            switch (op) {
                case NPS_MOV:
                    r[ch] = a * sc;
                    break;
                case NPS_MAD:
                    r[ch] = a * b * sc + c;
                    break;
                case NPS_ADD:
                    r[ch] = a * sc + c;
                    break;
                case NPS_MUL:
                    r[ch] = a * b * sc;
                    break;
                case NPS_LRP:
                    r[ch] = b * a + (1.0f - b) * c;
                    break;
                case NPS_DP3:
                    r[ch] = s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2];
                    break;
                case NPS_DP4:
                    r[ch] = s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2] + s[0][3] * s[1][3];
                    break;
                case NPS_CMP:
                    r[ch] = b >= 0.0f ? a : c;
                    break;
                case NPS_DP2ADD:
                    if (m->Opcode11ByChannelPair) {
                        // Channels B and G from the pair B, G; channels R and A from the pair R, A.
                        const uint32_t lo = ch < 2 ? PS_CHANNEL_B : PS_CHANNEL_R;
                        const uint32_t hi = ch < 2 ? PS_CHANNEL_G : PS_CHANNEL_A;
                        r[ch] = (s[0][lo] * s[1][lo] + s[0][hi] * s[1][hi]) * sc + s[2][ch];
                        break;
                    }
                    r[ch] = s[0][PS_CHANNEL_B] * s[1][PS_CHANNEL_B] + s[0][PS_CHANNEL_G] * s[1][PS_CHANNEL_G] +
                            s[2][PS_CHANNEL_B];
                    break;
                case NPS_UNARY_14:
                    r[ch] = ch == 3 ? a : LinearToSrgb(a);
                    break;
                case NPS_SRGB_TO_LINEAR:
                    r[ch] = ch == 3 ? a : SrgbToLinear(a);
                    break;
                // Opcodes whose arithmetic is the engine's own: fixed arbitrary functions of exactly the
                // channels each is read in (the reductions' source slots, the others channel by channel).
                case NPS_DP3_THREE:
                    r[ch] = s[0][PS_CHANNEL_B] * s[1][PS_CHANNEL_B] + 0.5f * s[0][PS_CHANNEL_R] * s[1][PS_CHANNEL_G] +
                            s[1][PS_CHANNEL_R] + s[2][PS_CHANNEL_B];
                    break;
                case NPS_DP4_THREE:
                case NPS_DOT_THREE_B:
                    r[ch] = s[0][PS_CHANNEL_B] * s[1][PS_CHANNEL_B] + s[0][PS_CHANNEL_R] * s[1][PS_CHANNEL_G] +
                            s[1][PS_CHANNEL_R] * s[1][PS_CHANNEL_A] + s[2][PS_CHANNEL_B] - 0.25f * s[2][PS_CHANNEL_R] +
                            (op == NPS_DOT_THREE_B ? 1.0f : 0.0f);
                    break;
                case NPS_DOT_THREE_A:
                    r[ch] = s[0][PS_CHANNEL_B] * s[1][PS_CHANNEL_R] - s[0][PS_CHANNEL_R] * s[1][PS_CHANNEL_B] +
                            s[2][PS_CHANNEL_B];
                    break;
                case NPS_DRIVER_62:
                    r[ch] = a * b - c;
                    break;
                case NPS_LOG:
                    r[ch] = std::log2(std::fabs(a));
                    break;
                case NPS_EXP:
                    r[ch] = std::exp2(a);
                    break;
                case NPS_RCP:
                    r[ch] = 1.0f / a;
                    break;
                case NPS_RSQ:
                    r[ch] = 1.0f / std::sqrt(std::fabs(a));
                    break;
                case NPS_FRC:
                    r[ch] = a - std::floor(a);
                    break;
                case NPS_BINARY_21:
                    r[ch] = a * b + a;
                    break;
                case NPS_BINARY_21 + 1:
                    r[ch] = a < b ? a : b;
                    break;
                case NPS_BINARY_21 + 2:
                    r[ch] = a > b ? a : b;
                    break;
                case NPS_BINARY_24:
                    r[ch] = a - b;
                    break;
                case NPS_UNARY_25:
                    r[ch] = a * a;
                    break;
                case NPS_DRIVER_63:
                    r[ch] = a + 0.5f * b * c;
                    break;
                case NPS_DRIVER_64:
                    r[ch] = a > c ? a : b;
                    break;
                default:
                    return Fail(error, "opcode " + std::to_string(op) + " is not run");
            }
            if (op != NPS_MOV && op != NPS_MAD && op != NPS_ADD && op != NPS_MUL &&
                !(op == NPS_DP2ADD && m->Opcode11ByChannelPair))
                r[ch] *= sc;
            if (mulAddAlpha && ch == 3)
                r[ch] = a * b * sc + c;
        }
        static const float kShift[8] = {1, 2, 4, 8, 1, 0.125f, 0.25f, 0.5f};
        const uint32_t sat = Field(w0, 15, 2);
        for (uint32_t ch = 0; ch < 4; ++ch) {
            r[ch] *= kShift[Field(w0, 17, 3)];
            if (Field(w0, 20, 1))
                r[ch] = -r[ch];
            const bool clamp = coissue ? (ch == 3 ? (sat & 1) != 0 : (sat & 2) != 0) : sat == 3;
            if (clamp)
                r[ch] = r[ch] < 0 ? 0 : (r[ch] > 1 ? 1 : r[ch]);
        }
        uint32_t mask = Field(w0, 9, 4);
        if (m->FormatOnePairs && Field(w0, 7, 2) == 1)
            mask = ((mask & PS_MASK_B) != 0 ? PS_MASK_B | PS_MASK_G : 0) |
                   ((mask & PS_MASK_R) != 0 ? PS_MASK_R | PS_MASK_A : 0);
        const uint32_t dst = Field(w0, 0, 6);
        if (Field(w0, 14, 1) != 0) {
            ++m->Exports;
            for (uint32_t ch = 0; ch < 4; ++ch)
                if (((mask >> ch) & 1) != 0 && r[ch] < 0.0f)
                    m->Discarded = true;
        }
        Vec4* target = nullptr;
        if (dst < 0x10)
            target = &m->Temp[dst | Field(w0, 31, 1) << 4];
        else if (dst == PS_DSTSEL_COLOR)
            target = &m->Output;
        else if (dst == PS_DSTSEL_DEPTH) {
            if (mask & PS_MASK_B)
                m->Depth = r[PS_CHANNEL_B];
            continue;
        } else if (dst >= 0x20)
            target = m->SeparateFetchSlots ? &m->Fetch[dst - 0x20] : &m->Texture[dst - 0x20];
        else
            return Fail(error, "destination " + std::to_string(dst));
        for (uint32_t ch = 0; ch < 4; ++ch) {
            if (((mask >> ch) & 1) == 0)
                continue;
            (*target)[kComponentOfChannel[ch]] = r[ch];
            if (target == &m->Output)
                m->OutputMask |= 1u << kComponentOfChannel[ch];
        }
    }
    return true;
}

bool RunLinkedProgram(const LinkedPhase* phases, Machine* m, CarryFn carry, void* user, std::string* error) {
    const float undefined = std::nanf("");
    m->SeparateFetchSlots = true;
    for (Vec4& t : m->Fetch)
        t = {undefined, undefined, undefined, undefined};
    for (uint32_t p = 0; p < 4; ++p) {
        if (phases[p].Count == 0)
            continue;
        for (Vec4& t : m->Temp)
            t = {undefined, undefined, undefined, undefined};
        if (!RunPsProgram(phases[p].Code, phases[p].Count, m, error)) {
            if (error != nullptr)
                *error = "phase " + std::to_string(p) + ": " + *error;
            return false;
        }
        if (p + 1 < 4) {
            Vec4 written[64];
            std::memcpy(written, m->Fetch, sizeof written);
            for (Vec4& t : m->Texture)
                t = {undefined, undefined, undefined, undefined};
            for (Vec4& t : m->Fetch)
                t = {undefined, undefined, undefined, undefined};
            if (carry != nullptr)
                carry(user, p + 1, written, m->Texture);
        }
    }
    return true;
}

} // namespace orx_test::psp
