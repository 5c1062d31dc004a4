// Link-time register work between the phases of a pixel program: values an earlier phase produced are
// carried into the phase that reads them (a pass-through write at the end of one phase, a read at the start
// of the next), single registers are split into pairs and merged back before the colour output, and
// registers are freed after their last use.
//
// A phase holds 32 carry records and a carry write names its slot in five bits: a 33rd record or a slot
// number above 31 sets the overflow flag, so the attempt fails and restarts, before anything is written.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"

namespace {

constexpr uint32_t kTemp = D3DSPR_TEMP, kTexture = D3DSPR_TEXTURE;
constexpr uint32_t kBankFetch = PS_KIND_TEXTURE;
constexpr uint32_t kSplitHighWord1 = 0xE4007810; // source slots B = B, G = B, R = A, A = A
constexpr uint32_t kSplitLowWord1 = 0xE4005290;  // source slots B = G, G = G, R = R, A = R
constexpr uint32_t kMergeWord1 = 0xE400F210;     // source of format 1, identity
constexpr uint32_t kMoveWord2 = 0x0045C802;
constexpr uint32_t kTempHighBit = 0x00800000; // Src0TempHigh in Word2

void Fail(PS_COMPILE_STATE* state) {
    state->Flags16 |= PS_F16_OVERFLOW;
}

// Appends one instruction to phase p; false (and the attempt fails) when its buffer is full.
bool Put(PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t p, const NATIVE_PS_INSTR& in) {
    if (p >= PS_PHASES || cursors->Cursor[p] == nullptr || cursors->Cursor[p] >= cursors->End[p]) {
        Fail(state);
        return false;
    }
    *cursors->Cursor[p]++ = in;
    ++cursors->Instructions[p];
    return true;
}

void SetTempDst(NATIVE_PS_INSTR& in, uint32_t r) {
    SetPsField(in, PS_DST_SEL, r & 15);
    SetPsField(in, PS_DST_TEMP_HIGH, r >> 4);
}

void SetTempSrc0(NATIVE_PS_INSTR& in, uint32_t r) {
    SetPsField(in, PS_SRC0_SEL, PS_SEL_TEMP + (r & 15));
    SetPsField(in, PS_SRC0_TEMP_HIGH, r >> 4);
}

// A carry record appended to phase p whose slot a carry write can still name.
PS_CARRY_RECORD* AppendBounded(PS_COMPILE_STATE* state, uint32_t p, uint32_t reg, uint32_t type, uint32_t version) {
    if (p >= PS_PHASES || state->CarryCount[p] >= PS_CARRIES || state->CarrySlot[p] >= PS_CARRY_SLOTS) {
        Fail(state);
        return nullptr;
    }
    return AppendCarryRecord(state, p, reg, type, reg, type, version);
}

// The latest phase before `before` whose map of (type, reg) holds a location; -1 when none.
int LatestMappedPhase(const PS_COMPILE_STATE* state, uint32_t type, uint32_t reg, uint32_t before) {
    for (int q = static_cast<int>(before) - 1; q >= 0; --q) {
        const PS_REG_MAP_ENTRY& e = type == kTexture ? state->TextureMap[q][reg] : state->TempMap[q][reg];
        if (e.Valid != 0)
            return q;
    }
    return -1;
}

uint32_t MappedFormat(PS_COMPILE_STATE* state, uint32_t type, uint32_t reg, uint32_t phase) {
    uint32_t kind = 0, location = 0, cls = 3;
    if (LookupShaderRegister(state, type, reg, &kind, &location, &cls, phase) == 0)
        return 3;
    return cls;
}

} // namespace

uint32_t EmitCarryWrite(CONTEXT_3D*, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t q,
                        PS_CARRY_RECORD* c) {
    if (c == nullptr || q == 0 || q >= PS_PHASES)
        return 0;
    if (c->Slot >= PS_CARRY_SLOTS) {
        Fail(state);
        return 0;
    }
    NATIVE_PS_INSTR in{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetPsField(in, PS_DST_SEL, PS_DSTSEL_FETCH + c->Slot);
    SetPsField(in, PS_PASS_THROUGH, 1);
    uint32_t kind = 0, location = 0, cls = 3;
    LookupShaderRegister(state, c->Type, c->Register, &kind, &location, &cls, q - 1);
    uint32_t g = c->Format;
    if (kind != kBankFetch) {
        g = cls;
        c->Format = static_cast<uint8_t>(g);
        SetTempSrc0(in, location);
    } else if (g != 1) {
        SetPsField(in, PS_SRC0_SEL, PS_SEL_TEXTURE + (location & 0x1F));
    } else {
        SetPsField(in, PS_SRC0_SEL, 0);
    }
    SetPsField(in, PS_SRC0_FORMAT, g);
    SetPsField(in, PS_DST_FORMAT, g);
    if (g != 1) {
        SetPsField(in, PS_WRITE_MASK, 0xF);
        SetPsField(in, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
    }
    SetPsField(in, PS_OPCODE, NPS_MOV);
    if (!Put(state, cursors, q - 1, in))
        return 0;
    ++cursors->Fetches[q - 1];
    return 1;
}

uint32_t EmitCarryRead(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t q,
                       PS_CARRY_RECORD* c) {
    if (c == nullptr || q >= PS_PHASES)
        return 0;
    const PS_REG_MAP_ENTRY& e =
        c->Type == kTexture ? state->TextureMap[q][c->Register] : state->TempMap[q][c->Register];
    uint32_t r = 0;
    if (e.Valid != 0 && e.Kind == PS_KIND_TEMP) {
        r = e.Location;
    } else {
        r = AllocNativeTemp(context != nullptr ? context->owner : nullptr, state, q, PS_USE_DEFINED);
        if (r >= state->NativeCount) {
            Fail(state);
            return 0;
        }
    }
    const uint32_t g = c->Format;
    MapShaderRegister(context, state, c->Type, c->Register, PS_KIND_TEMP, r, g, q);
    state->NativeTemp[q][r].State = PS_USE_DEFINED; // the map's use record marks the bank; r stays taken
    NATIVE_PS_INSTR in{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetTempDst(in, r);
    SetPsField(in, PS_DST_FORMAT, g);
    SetPsField(in, PS_SRC0_SEL, PS_SEL_TEXTURE + (c->Index & 0x1F));
    SetPsField(in, PS_SRC0_FORMAT, g);
    if (g != 1) {
        SetPsField(in, PS_WRITE_MASK, 0xF);
        SetPsField(in, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
    }
    SetPsField(in, PS_OPCODE, NPS_MOV);
    return Put(state, cursors, q, in) ? 1 : 0;
}

uint32_t CarryRegisterAcrossPhases(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t n,
                                   uint32_t type, uint32_t i, uint32_t v, uint32_t f, uint32_t walkBack,
                                   uint32_t exportFlag) {
    if (state == nullptr || cursors == nullptr || i >= PS_PHASES)
        return 0;
    if (type == kTexture) {
        if (n >= PS_TEXTURE_SLOTS)
            return 0;
        const int latest = LatestMappedPhase(state, kTexture, n, i);
        const uint32_t j = latest < 0 ? 0 : static_cast<uint32_t>(latest);
        if (f == 3)
            f = MappedFormat(state, kTexture, n, j);
        if (f == 1 && cursors->RetryMode == PS_RETRY_SINGLE_FORMAT && exportFlag == 0)
            f = 0;
        for (uint32_t q = j + 1; q <= i; ++q) {
            PS_CARRY_RECORD* c = AppendBounded(state, q, n, kTexture, v);
            if (c == nullptr)
                return 0;
            c->Kind = PS_CARRY_VALUE;
            c->Format = static_cast<uint8_t>(f);
            if (EmitCarryWrite(context, state, cursors, q, c) == 0)
                return 0;
            MapShaderRegister(context, state, kTexture, n, kBankFetch, c->Index, f, q);
        }
        return 1;
    }
    if (n >= PS_TEMP_NUMBERS)
        return 0;
    uint32_t j = state->LastWritePhase[n];
    if (walkBack != 0) {
        const int latest = LatestMappedPhase(state, kTemp, n, i);
        if (latest < 0)
            return 1; // nothing earlier to keep
        j = static_cast<uint32_t>(latest);
    }
    if (j >= i)
        return 1;
    f = MappedFormat(state, kTemp, n, j);
    for (uint32_t q = j + 1; q <= i; ++q) {
        PS_CARRY_RECORD* c = AppendBounded(state, q, n, kTemp, v);
        if (c == nullptr)
            return 0;
        c->Kind = PS_CARRY_VALUE;
        c->Format = static_cast<uint8_t>(f);
        if (EmitCarryWrite(context, state, cursors, q, c) == 0 || EmitCarryRead(context, state, cursors, q, c) == 0)
            return 0;
    }
    return 1;
}

uint32_t SplitRegisterToPair(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t p,
                             uint32_t a) {
    if (state == nullptr || p >= PS_PHASES || a >= state->NativeCount)
        return 0;
    PS_PAIR_ENTRY* pair = PairNativeTemp(context != nullptr ? context->owner : nullptr, a, state, p, 2);
    if (pair == nullptr || pair->Partner == PS_NO_PARTNER || pair->Partner >= state->NativeCount) {
        Fail(state);
        return 0;
    }
    const uint32_t partner = pair->Partner;
    const uint32_t e = pair->Half == 1 ? a : partner, f = pair->Half == 1 ? partner : a;
    state->Pairs[p][a].Flags |= PS_PAIR_IN_USE;
    state->Pairs[p][partner].Flags |= PS_PAIR_IN_USE;
    const uint32_t word2 = kMoveWord2 | (e >= 16 ? kTempHighBit : 0);
    // f takes B and A of e (each twice), then e takes its own G and R.
    NATIVE_PS_INSTR high{0, kSplitHighWord1, word2, 0};
    SetTempDst(high, f);
    NATIVE_PS_INSTR low{0, kSplitLowWord1, word2, 0};
    SetTempDst(low, e);
    for (NATIVE_PS_INSTR* in : {&high, &low}) {
        SetPsField(*in, PS_WRITE_MASK, 0xF);
        SetPsField(*in, PS_DST_FORMAT, 1);
        SetPsField(*in, PS_SRC0_SEL, PS_SEL_TEMP + (e & 15));
        SetPsField(*in, PS_SRC0_FORMAT, 0);
        if (!Put(state, cursors, p, *in))
            return 0;
    }
    return 1;
}

uint32_t MergePairForOutput(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t p,
                            uint32_t a) {
    if (state == nullptr || p >= PS_PHASES || a >= state->NativeCount)
        return 0;
    PS_PAIR_ENTRY* pair = PairNativeTemp(context != nullptr ? context->owner : nullptr, a, state, p, 2);
    if (pair == nullptr || pair->Partner == PS_NO_PARTNER || pair->Partner >= state->NativeCount) {
        Fail(state);
        return 0;
    }
    const uint32_t f = pair->Partner;
    auto move = [&](uint32_t from, uint32_t mask) {
        NATIVE_PS_INSTR in{0, kMergeWord1, kMoveWord2 | (from >= 16 ? kTempHighBit : 0), 0};
        SetTempDst(in, a);
        SetPsField(in, PS_WRITE_MASK, mask);
        SetPsField(in, PS_SRC0_SEL, PS_SEL_TEMP + (from & 15));
        return Put(state, cursors, p, in);
    };
    const uint32_t gr = PS_MASK_G | PS_MASK_R, ba = PS_MASK_B | PS_MASK_A;
    const bool ok = pair->Half == 1 ? move(a, gr) && move(f, ba) : move(a, ba) && move(f, gr);
    return ok ? 1 : 0;
}

void ReleaseLastUses(PS_COMPILE_STATE* state, const SHADER_IR_RECORD* x, uint32_t p) {
    if (state == nullptr || x == nullptr || p >= PS_PHASES)
        return;
    auto release = [&](uint32_t r) {
        if (r >= state->NativeCount)
            return;
        const PS_PAIR_ENTRY& pair = state->Pairs[p][r];
        if ((pair.Flags & PS_PAIR_PAIRED) != 0 && pair.Partner < state->NativeCount)
            state->NativeTemp[p][pair.Partner].State = PS_USE_ONE_INSTRUCTION;
        UnpairNativeTemp(r, state, p);
        FreeNativeTemp(state, r, p);
    };
    for (uint32_t k = 0; k < 3; ++k) {
        if ((x->Flags & (PS_IR_LAST_USE_SRC0 << k)) == 0)
            continue;
        const uint32_t sel = GetPsField(x->Instr, PS_SRC_SEL[k]);
        if ((sel & 0x70) == PS_SEL_TEMP)
            release((sel & 15) | GetPsField(x->Instr, PS_SRC_TEMP_HIGH[k]) << 4);
    }
    if ((x->Flags & PS_IR_LAST_USE_DST) != 0) {
        const uint32_t dst = GetPsField(x->Instr, PS_DST_SEL);
        if (dst < PS_DSTSEL_COLOR)
            release(dst | GetPsField(x->Instr, PS_DST_TEMP_HIGH) << 4);
    }
}

uint32_t SeedTextureCoordinateCarries(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors,
                                      uint32_t k, uint32_t w) {
    if (state == nullptr || cursors == nullptr || k >= PS_TEXTURE_SLOTS)
        return 0;
    if (state->CarrySlot[0] >= PS_CARRY_SLOTS) {
        Fail(state);
        return 0;
    }
    ++state->CarrySlot[0]; // each coordinate takes two slot numbers
    PS_CARRY_RECORD* c = AppendBounded(state, 0, k, kTexture, 0);
    if (c == nullptr)
        return 0;
    if ((w & PS_DESC_SAMPLED_DIRECTLY) == 0) {
        c->Kind = PS_CARRY_FETCH;
        c->Format = 2;
        cursors->TextureReadMask[0] |= 1u << k;
    } else {
        c->Kind = PS_CARRY_VALUE;
        c->Format = 0;
        ++cursors->ValueCarries[0];
    }
    MapShaderRegister(context, state, kTexture, k, kBankFetch, c->Index, c->Format, 0);
    return 1;
}
