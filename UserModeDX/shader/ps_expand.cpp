// Native expansion at link time: after register assignment an instruction the engine cannot run as it
// stands (a destination held as a register pair, a source modifier the engine does not apply, a source in a
// format the operation cannot read) is written as a short sequence: pre-instructions that apply the
// modifier or change the format through a temporary, the halves of a pair operation, then the instruction.
//
// Bounds: every write goes through EmitLinkInstruction, which never passes the phase's 192 instructions and
// writes nothing once the attempt has failed (the overflow flag), so a temporary the allocator could not
// give never reaches a phase buffer; the link then restarts in its next mode.
#include <cstring>
#include <utility>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kExpandAllChannels = 0xF;
constexpr uint32_t kTextureSelectBits = 0x60;   // select bits 5 and 6: 01 names a texture register
constexpr uint32_t kFiveBitTemps = 32;          // a destination names temporaries 0 to 31
constexpr uint32_t kPairMoveWord1 = 0xE400D010; // source 0 a temporary, slots (B, B, R, R), format 1
constexpr uint32_t kExpandMoveWord2 = 0x0045C802;
constexpr uint32_t kScaleDoubleSrc0 = 1, kScaleDoubleSrc1 = 2, kScaleDoubleSrc2 = 4;
constexpr uint32_t kShiftTimesTwo = 1;
constexpr uint32_t kShiftLargest = 3; // x8: one more would wrap to a division
constexpr uint32_t kSatAlpha = 1, kSatColor = 2;
constexpr uint32_t kPositionB = PS_MASK_B | PS_MASK_G, kPositionR = PS_MASK_R | PS_MASK_A;

uint32_t ExpandField(const NATIVE_PS_INSTR& in, PS_FIELD f) {
    return GetPsField(in, f);
}

bool ExpandOverflowed(const PS_COMPILE_STATE* s) {
    return (s->Flags16 & PS_F16_OVERFLOW) != 0;
}

void ExpandFail(PS_COMPILE_STATE* s) {
    s->Flags16 |= PS_F16_OVERFLOW;
}

HAL_CONTEXT* Hal(CONTEXT_3D* c) {
    return c != nullptr ? c->owner : nullptr;
}

// A temporary for one instruction; false (the attempt fails) when none is left.
bool ExpandNewTemp(HAL_CONTEXT* hal, PS_COMPILE_STATE* s, uint32_t p, uint32_t* t) {
    const uint32_t r = AllocNativeTemp(hal, s, p, PS_USE_ONE_INSTRUCTION);
    if (r >= s->NativeCount || r >= PS_MAX_NATIVE_TEMPS) {
        ExpandFail(s);
        return false;
    }
    *t = r;
    return true;
}

bool ExpandIsTempSelect(uint32_t sel) {
    return (sel & 0x70) == PS_SEL_TEMP;
}

uint32_t ExpandSourceTemp(const NATIVE_PS_INSTR& in, uint32_t k) {
    return (ExpandField(in, PS_SRC_SEL[k]) & 15) | ExpandField(in, PS_SRC_TEMP_HIGH[k]) << 4;
}

void ExpandSetSourceTemp(NATIVE_PS_INSTR& in, uint32_t k, uint32_t r) {
    SetPsField(in, PS_SRC_SEL[k], PS_SEL_TEMP + (r & 15));
    SetPsField(in, PS_SRC_TEMP_HIGH[k], r >> 4);
}

bool DstIsTemp(const NATIVE_PS_INSTR& in) {
    return ExpandField(in, PS_DST_SEL) < PS_DSTSEL_COLOR;
}

uint32_t ExpandDstTemp(const NATIVE_PS_INSTR& in) {
    return (ExpandField(in, PS_DST_SEL) & 15) | ExpandField(in, PS_DST_TEMP_HIGH) << 4;
}

NATIVE_PS_INSTR DefaultInstr() {
    return {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
}

// Copies source `from` of `a` into source `to` of `b`: select, swizzle, format, temp-high bit, modifier.
void CopySource(const NATIVE_PS_INSTR& a, uint32_t from, NATIVE_PS_INSTR& b, uint32_t to) {
    SetPsField(b, PS_SRC_SEL[to], ExpandField(a, PS_SRC_SEL[from]));
    SetPsField(b, PS_SRC_SWIZZLE[to], ExpandField(a, PS_SRC_SWIZZLE[from]));
    SetPsField(b, PS_SRC_FORMAT[to], ExpandField(a, PS_SRC_FORMAT[from]));
    SetPsField(b, PS_SRC_TEMP_HIGH[to], ExpandField(a, PS_SRC_TEMP_HIGH[from]));
    SetPsField(b, PS_SRC_MOD[to], ExpandField(a, PS_SRC_MOD[from]));
}

// Swaps sources 0 and 1 with their channel counts.
void SwapSources01(SHADER_IR_RECORD& r) {
    const NATIVE_PS_INSTR old = r.Instr;
    CopySource(old, 1, r.Instr, 0);
    CopySource(old, 0, r.Instr, 1);
    SetPsField(r.Instr, PS_SRC0_CHANNEL_COUNT, ExpandField(old, PS_SRC1_CHANNEL_COUNT));
    SetPsField(r.Instr, PS_SRC1_CHANNEL_COUNT, ExpandField(old, PS_SRC0_CHANNEL_COUNT));
    const uint32_t f0 = r.Flags & (PS_IR_SRC0 | PS_IR_LAST_USE_SRC0);
    const uint32_t f1 = r.Flags & ((PS_IR_SRC0 << 1) | (PS_IR_LAST_USE_SRC0 << 1));
    r.Flags = (r.Flags & ~(f0 | f1 | (PS_IR_SRC0 << 1) | (PS_IR_LAST_USE_SRC0 << 1))) | f0 << 1 | f1 >> 1;
    std::swap(r.Src[0], r.Src[1]);
    std::swap(r.SrcClass[0], r.SrcClass[1]);
}

bool ExpandWrite(PS_COMPILE_STATE* s, PS_LINK_CURSORS* cur, uint32_t p, const NATIVE_PS_INSTR& in) {
    return EmitLinkInstruction(s, cur, p, in);
}

// ---- source modifiers

uint32_t ExpandSourceModifiers(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s,
                               uint32_t p, uint32_t k) {
    NATIVE_PS_INSTR& in = x->Instr;
    const uint32_t mod = ExpandField(in, PS_SRC_MOD[k]);
    if ((mod & (PS_MOD_BIAS | PS_MOD_COMPLEMENT)) == 0)
        return 0;
    uint32_t previous = PS_MAX_NATIVE_TEMPS; // the bias result the complement reads
    uint32_t wrote = 0;
    for (const uint32_t bit : {PS_MOD_BIAS, PS_MOD_COMPLEMENT}) {
        if ((mod & bit) == 0)
            continue;
        uint32_t t = 0;
        if (!ExpandNewTemp(Hal(c), s, p, &t))
            return wrote;
        const uint32_t format = ExpandField(in, PS_SRC_FORMAT[k]);
        NATIVE_PS_INSTR pre = DefaultInstr();
        SetPsField(pre, PS_DST_SEL, t & 15);
        SetPsField(pre, PS_DST_TEMP_HIGH, t >> 4);
        SetPsField(pre, PS_WRITE_MASK, kExpandAllChannels);
        SetPsField(pre, PS_DST_FORMAT, format);
        SetPsField(pre, PS_OPCODE, NPS_ADD);
        const uint32_t place = bit == PS_MOD_BIAS ? 0 : 2; // the source's position in the ADD
        SetPsField(pre, PS_SRC_SEL[place], ExpandField(in, PS_SRC_SEL[k]));
        SetPsField(pre, PS_SRC_TEMP_HIGH[place], ExpandField(in, PS_SRC_TEMP_HIGH[k]));
        SetPsField(pre, PS_SRC_FORMAT[place], format);
        SetPsField(pre, PS_SRC_SWIZZLE[place], PS_SWIZZLE_IDENTITY);
        if (bit == PS_MOD_BIAS) {
            // t = source - 0.5
            SetPsField(pre, PS_SRC2_SEL, PS_SEL_HALF);
            SetPsField(pre, PS_SRC2_FORMAT, 2);
            SetPsField(pre, PS_SRC2_SWIZZLE, PS_SWIZZLE_IDENTITY);
            SetPsField(pre, PS_SRC2_MOD, PS_MOD_NEGATE);
        } else {
            // t = 1 - source
            SetPsField(pre, PS_SRC0_SEL, PS_SEL_ONE);
            SetPsField(pre, PS_SRC0_TEMP_HIGH, 0);
            SetPsField(pre, PS_SRC0_FORMAT, 2);
            SetPsField(pre, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
            SetPsField(pre, PS_SRC2_MOD, PS_MOD_NEGATE);
        }
        if (!ExpandWrite(s, cur, p, pre))
            return wrote;
        wrote = 1;
        if (previous < PS_MAX_NATIVE_TEMPS)
            FreeNativeTemp(s, previous, p);
        previous = t;
        SetPsField(in, PS_SRC_MOD[k], ExpandField(in, PS_SRC_MOD[k]) & ~bit);
        ExpandSetSourceTemp(in, k, t);
        x->Flags |= PS_IR_LAST_USE_SRC0 << k;
    }
    return wrote;
}

// ---- ScaleControl

// A pre-instruction MOV t = source k doubled; source k then reads t (identity swizzle) and frees it.
bool DoubleSourceThroughTemp(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p,
                             uint32_t k) {
    NATIVE_PS_INSTR& in = x->Instr;
    uint32_t t = 0;
    if (!ExpandNewTemp(Hal(c), s, p, &t))
        return false;
    NATIVE_PS_INSTR pre = DefaultInstr();
    SetPsField(pre, PS_OPCODE, NPS_MOV);
    SetPsField(pre, PS_DST_SEL, t & 15);
    SetPsField(pre, PS_DST_TEMP_HIGH, t >> 4);
    SetPsField(pre, PS_WRITE_MASK, kExpandAllChannels);
    SetPsField(pre, PS_DST_FORMAT, ExpandField(in, PS_SRC_FORMAT[k]));
    SetPsField(pre, PS_DST_SHIFT, kShiftTimesTwo);
    SetPsField(pre, PS_SATURATE, ExpandField(in, PS_SATURATE) & kSatAlpha);
    SetPsField(pre, PS_SRC0_SEL, ExpandField(in, PS_SRC_SEL[k]));
    SetPsField(pre, PS_SRC0_TEMP_HIGH, ExpandField(in, PS_SRC_TEMP_HIGH[k]));
    SetPsField(pre, PS_SRC0_SWIZZLE, ExpandField(in, PS_SRC_SWIZZLE[k]));
    SetPsField(pre, PS_SRC0_FORMAT, ExpandField(in, PS_SRC_FORMAT[k]));
    SetPsField(pre, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE);
    if (!ExpandWrite(s, cur, p, pre))
        return false;
    ExpandSetSourceTemp(in, k, t);
    SetPsField(in, PS_SRC_SWIZZLE[k], PS_SWIZZLE_IDENTITY);
    x->Flags |= PS_IR_LAST_USE_SRC0 << k;
    return true;
}

// CMP: the compared source's doubling does not change the comparison; a doubled selected source is doubled
// through a temporary.
bool HandleCmpScale(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p,
                    bool* pre) {
    NATIVE_PS_INSTR& in = x->Instr;
    const uint32_t scale = ExpandField(in, PS_SCALE_CONTROL);
    if ((scale & PS_SCALE_PER_SOURCE) == 0 && (scale & 7) == 0)
        return true;
    for (const uint32_t k : {0u, 2u}) {
        const uint32_t bit = k == 0 ? kScaleDoubleSrc0 : kScaleDoubleSrc2;
        if ((scale & bit) == 0)
            continue;
        // The modifier of the source runs before its doubling: it goes with it into the temporary.
        const uint32_t mod = ExpandField(in, PS_SRC_MOD[k]);
        if (!DoubleSourceThroughTemp(c, x, cur, s, p, k))
            return false;
        if (mod != 0) {
            NATIVE_PS_INSTR* last = cur->Cursor[p] - 1;
            SetPsField(*last, PS_SRC0_MOD, mod);
            SetPsField(in, PS_SRC_MOD[k], 0);
        }
        *pre = true;
    }
    SetPsField(in, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE);
    return true;
}

// RewriteScaleControl with the shift bounded: when the result is already scaled by 8, the doubling cannot
// move into the shift, so each doubled source is doubled through a pre-instruction instead.
bool RewriteScaleBounded(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p,
                         bool* pre) {
    NATIVE_PS_INSTR& in = x->Instr;
    const uint32_t bits = ExpandField(in, PS_SCALE_CONTROL) & 7;
    const bool addsShift = bits >= 4;
    if (addsShift && ExpandField(in, PS_DST_SHIFT) == kShiftLargest) {
        for (uint32_t k = 0; k < 3; ++k) {
            if ((bits & (1u << k)) == 0)
                continue;
            const uint32_t mod = ExpandField(in, PS_SRC_MOD[k]);
            if (!DoubleSourceThroughTemp(c, x, cur, s, p, k))
                return false;
            if (mod != 0) {
                SetPsField(*(cur->Cursor[p] - 1), PS_SRC0_MOD, mod);
                SetPsField(in, PS_SRC_MOD[k], 0);
            }
            *pre = true;
        }
        SetPsField(in, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE);
        return true;
    }
    RewriteScaleControl(c, &in);
    return true;
}

enum class Kind { Mov, Mad, Add, Mul, Cmp, Scalar, Frc, Dot, Dot3 };

// The sources an operation reads, as a bit mask.
uint32_t SourcesRead(Kind k) {
    switch (k) {
        case Kind::Mov:
        case Kind::Scalar:
        case Kind::Frc:
            return 1;
        case Kind::Add:
            return 1 | 4;
        case Kind::Mul:
        case Kind::Dot:
            return 1 | 2;
        default:
            return 7;
    }
}

using SourceExpansion = uint32_t (*)(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
constexpr SourceExpansion kSourceExpansion[3] = {ExpandSrc0Modifiers, ExpandSrc1Modifiers, ExpandSrc2Modifiers};

// Pre-instructions, scale rewrite, the record itself, then the release of what the pre-instructions took.
void WriteExpanded(CONTEXT_3D* c, SHADER_IR_RECORD* r, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p, Kind kind,
                   bool mayUseScaleTemps = true) {
    bool pre = false;
    const uint32_t op = ExpandField(r->Instr, PS_OPCODE);
    if (kind == Kind::Scalar && ExpandField(r->Instr, PS_SRC0_FORMAT) == 2)
        pre |= ExpandScalarSourceFormat(c, r, cur, s, p) != 0;
    if (op == NPS_MUL)
        pre |= ExpandSharedSrcModifiers(c, r, cur, s, p) != 0;
    const uint32_t read = SourcesRead(kind);
    for (uint32_t k = 0; k < 3; ++k)
        if ((read & (1u << k)) != 0)
            pre |= kSourceExpansion[k](c, r, cur, s, p) != 0;
    if (ExpandOverflowed(s))
        return;
    if (kind == Kind::Cmp) {
        if (!HandleCmpScale(c, r, cur, s, p, &pre))
            return;
    } else if (mayUseScaleTemps) {
        if (!RewriteScaleBounded(c, r, cur, s, p, &pre))
            return;
    } else {
        RewriteScaleControl(c, &r->Instr);
    }
    if (!ExpandWrite(s, cur, p, r->Instr))
        return;
    if (pre)
        ReleaseLastUses(s, r, p);
}

uint32_t ExpandCommon(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p,
                      Kind kind) {
    if (x == nullptr || cur == nullptr || s == nullptr || p >= PS_PHASES)
        return 1;
    SHADER_IR_RECORD r = *x;
    const uint32_t f0 = ExpandField(r.Instr, PS_SRC0_FORMAT), f1 = ExpandField(r.Instr, PS_SRC1_FORMAT);
    if (kind == Kind::Mad && f0 == 1 && f1 != 1)
        SwapSources01(r);
    if (kind == Kind::Mul && f0 != 1 && f1 == 1)
        SwapSources01(r);
    SHADER_IR_RECORD parts[6];
    uint32_t n = 1;
    if (ExpandField(r.Instr, PS_DST_FORMAT) == 1)
        SplitPairInstruction(Hal(c), &r, s, p, parts, &n);
    else
        parts[0] = r;
    for (uint32_t i = 0; i < n && !ExpandOverflowed(s); ++i)
        WriteExpanded(c, &parts[i], cur, s, p, kind);
    return 1;
}

// ---- register pairs

// The selector code of slot `slot` (channel code order B, G, R, A) of an eight-bit swizzle.
uint32_t ExpandSlot(uint32_t swizzle, uint32_t slot) {
    return (swizzle >> (2 * slot)) & 3;
}

// The channels the slots of source k name, as a mask.
uint32_t ExpandChannelsRead(const NATIVE_PS_INSTR& in, uint32_t k) {
    const uint32_t swizzle = ExpandField(in, PS_SRC_SWIZZLE[k]);
    uint32_t m = 0;
    for (uint32_t i = 0; i < 4; ++i)
        m |= 1u << ExpandSlot(swizzle, i);
    return m;
}

bool ReadsFromBothHalves(const SHADER_IR_RECORD& r, uint32_t slotA, uint32_t slotB) {
    for (uint32_t k = 0; k < 3; ++k) {
        if ((r.Flags & (PS_IR_SRC0 << k)) == 0)
            continue;
        const uint32_t swizzle = ExpandField(r.Instr, PS_SRC_SWIZZLE[k]);
        const uint32_t x = ExpandSlot(swizzle, slotA) ^ ExpandSlot(swizzle, slotB);
        if (x == 1 || x == 2)
            return true;
    }
    return false;
}

uint32_t WidenToPositions(uint32_t mask) {
    uint32_t w = 0;
    if ((mask & kPositionB) != 0)
        w |= kPositionB;
    if ((mask & kPositionR) != 0)
        w |= kPositionR;
    return w;
}

// Does record b read, through a temporary, channels of the register record a writes?
bool ExpandReads(const SHADER_IR_RECORD& b, const SHADER_IR_RECORD& a) {
    if (!DstIsTemp(a.Instr))
        return false;
    const uint32_t d = ExpandDstTemp(a.Instr), written = WidenToPositions(ExpandField(a.Instr, PS_WRITE_MASK));
    for (uint32_t k = 0; k < 3; ++k) {
        if ((b.Flags & (PS_IR_SRC0 << k)) == 0 || !ExpandIsTempSelect(ExpandField(b.Instr, PS_SRC_SEL[k])))
            continue;
        if (ExpandSourceTemp(b.Instr, k) == d && (ExpandChannelsRead(b.Instr, k) & written) != 0)
            return true;
    }
    return false;
}

} // namespace

const PS_PAIR_CHANNEL PAIR_CHANNEL_TABLE[4] = {{1, 0x0}, {0, 0x0}, {0, 0xA}, {1, 0xA}};

const PS_PAIR_MASK PAIR_MASK_TABLE[16] = {
    {2, 0xA00, 0xA00}, {1, 0, 0x200},     {0, 0x200, 0},     {2, 0x200, 0x200}, {0, 0x800, 0},     {2, 0x800, 0x200},
    {0, 0xA00, 0},     {2, 0xA00, 0x200}, {1, 0, 0x800},     {1, 0, 0xA00},     {2, 0x200, 0x800}, {2, 0x200, 0xA00},
    {2, 0x800, 0x800}, {2, 0x800, 0xA00}, {2, 0xA00, 0x800}, {2, 0xA00, 0xA00},
};

bool EmitLinkInstruction(PS_COMPILE_STATE* s, PS_LINK_CURSORS* cur, uint32_t p, const NATIVE_PS_INSTR& in) {
    if (s == nullptr || cur == nullptr || p >= PS_PHASES)
        return false;
    if (ExpandOverflowed(s))
        return false;
    if (cur->Cursor[p] == nullptr || cur->Cursor[p] >= cur->End[p]) {
        ExpandFail(s);
        return false;
    }
    *cur->Cursor[p]++ = in;
    ++cur->Instructions[p];
    ++cur->Running[p];
    return true;
}

void EncodeDstSelect(NATIVE_PS_INSTR* in, uint32_t reg, uint32_t format) {
    SetPsField(*in, PS_DST_SEL, reg & 15);
    SetPsField(*in, PS_DST_TEMP_HIGH, (reg >> 4) & 1);
    SetPsField(*in, PS_DST_FORMAT, format);
}

void EncodeSrc0Select(NATIVE_PS_INSTR* in, uint32_t reg, uint32_t format) {
    SetPsField(*in, PS_SRC0_SEL, PS_SEL_TEMP + (reg & 15));
    SetPsField(*in, PS_SRC0_TEMP_HIGH, (reg >> 4) & 1);
    SetPsField(*in, PS_SRC0_FORMAT, format);
}

uint32_t RewriteScaleControl(CONTEXT_3D*, NATIVE_PS_INSTR* in) {
    if (in == nullptr)
        return 0;
    const uint32_t bits = GetPsField(*in, PS_SCALE_CONTROL) & 7;
    // By the doubled sources: the engine's scale code, and whether the shift takes one doubling.
    static constexpr struct {
        uint8_t Scale;
        uint8_t AddShift;
    } kRow[8] = {{PS_SCALE_PER_SOURCE, 0}, {1, 0}, {1, 0}, {2, 0}, {7, 1}, {0, 1}, {0, 1}, {1, 1}};
    SetPsField(*in, PS_SCALE_CONTROL, kRow[bits].Scale);
    if (kRow[bits].AddShift != 0)
        SetPsField(*in, PS_DST_SHIFT, (GetPsField(*in, PS_DST_SHIFT) + 1) & 7);
    return bits == 0 ? 0 : 1;
}

void SetPairHalfDestination(HAL_CONTEXT* hal, SHADER_IR_RECORD* x, PS_COMPILE_STATE* s, uint32_t p,
                            const PS_PAIR_MASK& row) {
    if (x == nullptr || s == nullptr || p >= PS_PHASES)
        return;
    NATIVE_PS_INSTR& in = x->Instr;
    const uint32_t sel = ExpandField(in, PS_DST_SEL);
    const bool fetch = (sel & PS_DSTSEL_FETCH) != 0;
    const uint32_t half = row.Mode == 1 ? 1 : 0;
    if (!fetch && DstIsTemp(in)) {
        const uint32_t d = ExpandDstTemp(in);
        PS_PAIR_ENTRY* e = PairNativeTemp(hal, d, s, p, 2);
        if (e == nullptr || e->Partner == PS_NO_PARTNER || e->Partner >= s->NativeCount) {
            ExpandFail(s);
            return;
        }
        const uint32_t r = static_cast<uint32_t>(GetPairHalves(hal, d, s, p, half));
        s->Pairs[p][d].Flags |= PS_PAIR_IN_USE;
        s->Pairs[p][e->Partner].Flags |= PS_PAIR_IN_USE;
        SetPsField(in, PS_DST_SEL, r & 15);
        SetPsField(in, PS_DST_TEMP_HIGH, r >> 4);
    }
    const uint32_t bits = half == 0 ? row.Half0 : row.Half1;
    uint32_t mask = bits >> 9; // WriteMask field bits
    if (half == 0) {
        const uint32_t sat = ExpandField(in, PS_SATURATE);
        SetPsField(in, PS_SATURATE, (sat & ~kSatAlpha) | ((sat & kSatColor) != 0 ? kSatAlpha : 0));
    } else if (fetch && mask == PS_MASK_B) {
        mask = PS_MASK_R;
    }
    SetPsField(in, PS_WRITE_MASK, mask);
}

void RemapPairSources(HAL_CONTEXT* hal, SHADER_IR_RECORD* x, PS_COMPILE_STATE* s, uint32_t p, uint32_t halfMask) {
    if (x == nullptr || s == nullptr || p >= PS_PHASES)
        return;
    NATIVE_PS_INSTR& in = x->Instr;
    // The logical channel each position computes: half 0 keeps G and R, half 1 keeps B and A.
    const bool half1 = (halfMask & (PS_MASK_B | PS_MASK_A)) != 0;
    const uint32_t channelAtB = half1 ? PS_CHANNEL_B : PS_CHANNEL_G;
    const uint32_t channelAtR = half1 ? PS_CHANNEL_A : PS_CHANNEL_R;
    const bool writesB = (halfMask & (half1 ? PS_MASK_B : PS_MASK_G)) != 0;
    const bool writesR = (halfMask & (half1 ? PS_MASK_A : PS_MASK_R)) != 0;
    for (uint32_t k = 0; k < 3; ++k) {
        if ((x->Flags & (PS_IR_SRC0 << k)) == 0)
            continue;
        const uint32_t swizzle = ExpandField(in, PS_SRC_SWIZZLE[k]);
        const uint32_t cb = ExpandSlot(swizzle, channelAtB), cr = ExpandSlot(swizzle, channelAtR);
        if (ExpandField(in, PS_SRC_FORMAT[k]) != 1) {
            // One register: per position the selector its slot held, in both slots.
            uint32_t atB = cb, atR = cr;
            if (!writesB)
                atB = atR;
            if (!writesR)
                atR = atB;
            SetPsField(in, PS_SRC_SWIZZLE[k], atB | atB << 2 | atR << 4 | atR << 6);
            continue;
        }
        uint32_t selB = PAIR_CHANNEL_TABLE[cb].Selectors, selR = PAIR_CHANNEL_TABLE[cr].Selectors;
        uint32_t h = writesB ? PAIR_CHANNEL_TABLE[cb].Half : PAIR_CHANNEL_TABLE[cr].Half;
        if (!writesB)
            selB = selR;
        if (!writesR)
            selR = selB;
        SetPsField(in, PS_SRC_SWIZZLE[k], selB | selR << 4);
        const uint32_t sel = ExpandField(in, PS_SRC_SEL[k]);
        if (ExpandIsTempSelect(sel)) {
            const uint32_t r = ExpandSourceTemp(in, k);
            PS_PAIR_ENTRY* e = PairNativeTemp(hal, r, s, p, 2);
            if (e == nullptr || e->Partner == PS_NO_PARTNER || e->Partner >= s->NativeCount) {
                ExpandFail(s);
                return;
            }
            ExpandSetSourceTemp(in, k, static_cast<uint32_t>(GetPairHalves(hal, r, s, p, h)));
        } else if ((sel & PS_SEL_CONSTANT) != 0) {
            if (h == 1)
                SetPsField(in, PS_SRC_SEL[k], PS_SEL_CONSTANT + (((sel & 0x3F) + 1) & 0x3F));
        } else if ((sel & 0x60) == PS_SEL_TEXTURE && h == 1) {
            // A texture register carried as a value: half 1 is the next register where one was carried.
            const uint32_t t = sel & 0x1F;
            const uint32_t n = x->Src[k].Number;
            uint32_t components = 4;
            if (s->Context != nullptr) {
                PS_VARIANT* cv = CurrentPixelVariant(s->Context);
                if (cv != nullptr && n < PS_VARIANT_DESCRIPTORS)
                    components = ((cv->Descriptor[n] >> 3) & 3) + 1;
            }
            if (p > 0 || components >= 3)
                SetPsField(in, PS_SRC_SEL[k], PS_SEL_TEXTURE + ((t + 1) & 0x1F));
            else
                SetPsField(in, PS_SRC_SEL[k], PS_SEL_ZERO);
        }
    }
}

void SplitPairInstruction(HAL_CONTEXT* hal, const SHADER_IR_RECORD* x, PS_COMPILE_STATE* s, uint32_t p,
                          SHADER_IR_RECORD* out, uint32_t* count) {
    *count = 0;
    if (x == nullptr || s == nullptr || p >= PS_PHASES)
        return;
    const uint32_t m = ExpandField(x->Instr, PS_WRITE_MASK);
    // 1-2: the parts of half 0 (G, R) and half 1 (B, A), split where a source reads across the halves.
    uint32_t parts[4], n = 0, half0Parts = 0;
    const uint32_t g0 = m & (PS_MASK_G | PS_MASK_R), g1 = m & (PS_MASK_B | PS_MASK_A);
    if (g0 == (PS_MASK_G | PS_MASK_R) && ReadsFromBothHalves(*x, PS_CHANNEL_G, PS_CHANNEL_R)) {
        parts[n++] = PS_MASK_R;
        parts[n++] = PS_MASK_G;
    } else if (g0 != 0) {
        parts[n++] = g0;
    }
    half0Parts = n;
    if (g1 == (PS_MASK_B | PS_MASK_A) && ReadsFromBothHalves(*x, PS_CHANNEL_B, PS_CHANNEL_A)) {
        parts[n++] = PS_MASK_B;
        parts[n++] = PS_MASK_A;
    } else if (g1 != 0) {
        parts[n++] = g1;
    }
    // 3: each part's half destination and sources.
    SHADER_IR_RECORD rec[4];
    for (uint32_t i = 0; i < n; ++i) {
        rec[i] = *x;
        RemapPairSources(hal, &rec[i], s, p, parts[i]);
        SetPairHalfDestination(hal, &rec[i], s, p, PAIR_MASK_TABLE[parts[i]]);
    }
    // 4: the order. A half-1 record that reads what a half-0 record writes goes first; when both orders
    // conflict, the parts go through two temporaries and two moves.
    bool half1Reads = false, half0Reads = false;
    for (uint32_t a = 0; a < half0Parts; ++a)
        for (uint32_t b = half0Parts; b < n; ++b) {
            half1Reads |= ExpandReads(rec[b], rec[a]);
            half0Reads |= ExpandReads(rec[a], rec[b]);
        }
    uint32_t order[4], o = 0;
    if (half1Reads && !half0Reads) {
        for (uint32_t i = half0Parts; i < n; ++i)
            order[o++] = i;
        for (uint32_t i = 0; i < half0Parts; ++i)
            order[o++] = i;
    } else {
        for (uint32_t i = 0; i < n; ++i)
            order[o++] = i;
    }
    uint32_t total = 0;
    for (uint32_t i = 0; i < n; ++i)
        out[total++] = rec[order[i]];
    if (half1Reads && half0Reads) {
        uint32_t temps[2] = {0, 0};
        if (!ExpandNewTemp(hal, s, p, &temps[0]) || !ExpandNewTemp(hal, s, p, &temps[1]))
            return;
        uint32_t realHalf[2] = {0, 0}, written[2] = {0, 0};
        for (uint32_t i = 0; i < total; ++i) {
            const uint32_t g = i < half0Parts ? 0 : 1;
            realHalf[g] = ExpandDstTemp(out[i].Instr);
            written[g] |= WidenToPositions(ExpandField(out[i].Instr, PS_WRITE_MASK));
            SetPsField(out[i].Instr, PS_DST_SEL, temps[g] & 15);
            SetPsField(out[i].Instr, PS_DST_TEMP_HIGH, temps[g] >> 4);
        }
        for (uint32_t g = 0; g < 2; ++g) {
            if (written[g] == 0)
                continue;
            SHADER_IR_RECORD mv{};
            mv.Instr = {0, kPairMoveWord1, kExpandMoveWord2 | (temps[g] >= 16 ? 0x00800000u : 0), 0};
            SetPsField(mv.Instr, PS_SRC0_SEL, PS_SEL_TEMP + (temps[g] & 15));
            SetPsField(mv.Instr, PS_DST_SEL, realHalf[g] & 15);
            SetPsField(mv.Instr, PS_DST_TEMP_HIGH, realHalf[g] >> 4);
            SetPsField(mv.Instr, PS_DST_FORMAT, 1);
            SetPsField(mv.Instr, PS_WRITE_MASK, written[g]);
            mv.Flags = (x->Flags & PS_IR_PHASE_MASK) | PS_IR_SRC0 | PS_IR_LAST_USE_SRC0;
            out[total++] = mv;
        }
    }
    // 5: whole positions.
    for (uint32_t i = 0; i < total; ++i)
        SetPsField(out[i].Instr, PS_WRITE_MASK, WidenToPositions(ExpandField(out[i].Instr, PS_WRITE_MASK)));
    *count = total;
}

uint32_t ExpandSrc0Modifiers(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s,
                             uint32_t p) {
    return x != nullptr && s != nullptr ? ExpandSourceModifiers(c, x, cur, s, p, 0) : 0;
}
uint32_t ExpandSrc1Modifiers(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s,
                             uint32_t p) {
    return x != nullptr && s != nullptr ? ExpandSourceModifiers(c, x, cur, s, p, 1) : 0;
}
uint32_t ExpandSrc2Modifiers(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s,
                             uint32_t p) {
    return x != nullptr && s != nullptr ? ExpandSourceModifiers(c, x, cur, s, p, 2) : 0;
}

uint32_t ExpandSharedSrcModifiers(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s,
                                  uint32_t p) {
    if (x == nullptr || s == nullptr)
        return 0;
    NATIVE_PS_INSTR& in = x->Instr;
    const uint32_t both = PS_MOD_BIAS | PS_MOD_COMPLEMENT;
    const uint32_t m0 = ExpandField(in, PS_SRC0_MOD) & both, m1 = ExpandField(in, PS_SRC1_MOD) & both;
    if (m0 == 0 || m0 != m1 || ExpandField(in, PS_SRC0_SEL) != ExpandField(in, PS_SRC1_SEL) ||
        ExpandField(in, PS_SRC0_TEMP_HIGH) != ExpandField(in, PS_SRC1_TEMP_HIGH))
        return 0;
    const uint32_t wrote = ExpandSourceModifiers(c, x, cur, s, p, 0);
    if (wrote == 0)
        return 0;
    // Source 1 reads the same result and loses the same modifiers.
    SetPsField(in, PS_SRC1_SEL, ExpandField(in, PS_SRC0_SEL));
    SetPsField(in, PS_SRC1_TEMP_HIGH, ExpandField(in, PS_SRC0_TEMP_HIGH));
    SetPsField(in, PS_SRC1_MOD, ExpandField(in, PS_SRC1_MOD) & ~both);
    return wrote;
}

uint32_t ExpandScalarSourceFormat(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s,
                                  uint32_t p) {
    if (x == nullptr || s == nullptr || ExpandField(x->Instr, PS_SRC0_FORMAT) != 2)
        return 0;
    NATIVE_PS_INSTR& in = x->Instr;
    uint32_t t = 0;
    if (!ExpandNewTemp(Hal(c), s, p, &t))
        return 0;
    NATIVE_PS_INSTR pre = DefaultInstr();
    SetPsField(pre, PS_OPCODE, NPS_MOV);
    EncodeDstSelect(&pre, t, 0);
    SetPsField(pre, PS_WRITE_MASK, kExpandAllChannels);
    SetPsField(pre, PS_SRC0_SEL, ExpandField(in, PS_SRC0_SEL));
    SetPsField(pre, PS_SRC0_TEMP_HIGH, ExpandField(in, PS_SRC0_TEMP_HIGH));
    SetPsField(pre, PS_SRC0_SWIZZLE, ExpandField(in, PS_SRC0_SWIZZLE));
    SetPsField(pre, PS_SRC0_MOD, ExpandField(in, PS_SRC0_MOD));
    SetPsField(pre, PS_SRC0_FORMAT, 2);
    if (!ExpandWrite(s, cur, p, pre))
        return 0;
    ExpandSetSourceTemp(in, 0, t);
    SetPsField(in, PS_SRC0_FORMAT, 0);
    SetPsField(in, PS_SRC0_MOD, 0);
    SetPsField(in, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
    x->Flags |= PS_IR_LAST_USE_SRC0;
    return 1;
}

uint32_t ExpandMov(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    return ExpandCommon(c, x, cur, s, p, Kind::Mov);
}
uint32_t ExpandMad(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    return ExpandCommon(c, x, cur, s, p, Kind::Mad);
}
uint32_t ExpandAdd(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    return ExpandCommon(c, x, cur, s, p, Kind::Add);
}
uint32_t ExpandMul(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    return ExpandCommon(c, x, cur, s, p, Kind::Mul);
}
uint32_t ExpandCmp(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    return ExpandCommon(c, x, cur, s, p, Kind::Cmp);
}
uint32_t ExpandLog(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    return ExpandCommon(c, x, cur, s, p, Kind::Scalar);
}
uint32_t ExpandExp(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    return ExpandCommon(c, x, cur, s, p, Kind::Scalar);
}
uint32_t ExpandRcp(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    return ExpandCommon(c, x, cur, s, p, Kind::Scalar);
}
uint32_t ExpandRsq(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    return ExpandCommon(c, x, cur, s, p, Kind::Scalar);
}
uint32_t ExpandFrc(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    return ExpandCommon(c, x, cur, s, p, Kind::Frc);
}

uint32_t ExpandLrp(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    if (x == nullptr || cur == nullptr || s == nullptr || p >= PS_PHASES)
        return 1;
    uint32_t t = 0;
    if (!ExpandNewTemp(Hal(c), s, p, &t))
        return 1;
    // 1: t = source 0 - source 2.
    SHADER_IR_RECORD diff = *x;
    NATIVE_PS_INSTR& d = diff.Instr;
    SetPsField(d, PS_OPCODE, NPS_ADD);
    SetPsField(d, PS_SRC1_SEL, 0);
    SetPsField(d, PS_SRC1_MOD, 0);
    SetPsField(d, PS_SRC1_FORMAT, 2);
    SetPsField(d, PS_SRC1_TEMP_HIGH, 0);
    diff.Flags &= ~((PS_IR_SRC0 << 1) | (PS_IR_LAST_USE_SRC0 << 1) | PS_IR_LAST_USE_SRC0 | (PS_IR_LAST_USE_SRC0 << 2) |
                    PS_IR_LAST_USE_DST);
    SetPsField(d, PS_SRC2_MOD, ExpandField(d, PS_SRC2_MOD) ^ PS_MOD_NEGATE);
    SetPsField(d, PS_SATURATE, 0);
    SetPsField(d, PS_DST_SHIFT, 0);
    SetPsField(d, PS_NEGATE_RESULT, 0);
    SetPsField(d, PS_EXPORT, 0);
    SetPsField(d, PS_WRITE_MASK, kExpandAllChannels);
    const uint32_t dstFormat = ExpandField(x->Instr, PS_DST_FORMAT);
    EncodeDstSelect(&d, t, dstFormat == 1 ? 0 : dstFormat);
    // ScaleControl doublings of sources 0 and 2 stay with the difference; source 1's with the MAD.
    const uint32_t scale = ExpandField(x->Instr, PS_SCALE_CONTROL);
    SetPsField(d, PS_SCALE_CONTROL, (scale & PS_SCALE_PER_SOURCE) | (scale & (kScaleDoubleSrc0 | kScaleDoubleSrc2)));
    ExpandAdd(c, &diff, cur, s, p);
    // 2: destination = t * source 1 + source 2.
    SHADER_IR_RECORD mad = *x;
    NATIVE_PS_INSTR& m = mad.Instr;
    SetPsField(m, PS_OPCODE, NPS_MAD);
    EncodeSrc0Select(&m, t, dstFormat == 1 ? 0 : dstFormat);
    SetPsField(m, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
    SetPsField(m, PS_SRC0_MOD, 0);
    mad.Flags &= ~PS_IR_LAST_USE_SRC0;
    mad.Flags |= PS_IR_SRC0;
    SetPsField(m, PS_SCALE_CONTROL, (scale & PS_SCALE_PER_SOURCE) | (scale & (kScaleDoubleSrc1 | kScaleDoubleSrc2)));
    ExpandMad(c, &mad, cur, s, p);
    // 3: t is free again.
    UnpairNativeTemp(t, s, p);
    FreeNativeTemp(s, t, p);
    return 1;
}

namespace {

constexpr uint32_t kReplicate = 0x55; // one 2-bit selector in all four slots
constexpr uint32_t kNoTemp = PS_MAX_NATIVE_TEMPS;

// Source k of `in` reads, in every slot, the channel its slot `slot` named (a channel code of the value, before
// any half is chosen): RemapPairSources then gives a pair source the half and selectors that hold it.
void ReplicateSlot(NATIVE_PS_INSTR& in, uint32_t k, uint32_t slot) {
    SetPsField(in, PS_SRC_SWIZZLE[k], ExpandSlot(ExpandField(in, PS_SRC_SWIZZLE[k]), slot) * kReplicate);
}

// Source 2 of a chain record is the running sum (or nothing): no longer the instruction's own source 2.
void ReadScratchAsSource2(SHADER_IR_RECORD& r, uint32_t scratch, bool none) {
    NATIVE_PS_INSTR& in = r.Instr;
    if (none) {
        SetPsField(in, PS_SRC2_SEL, PS_SEL_ZERO);
        SetPsField(in, PS_SRC2_TEMP_HIGH, 0);
        SetPsField(in, PS_SRC2_FORMAT, 2);
    } else {
        SetPsField(in, PS_SRC2_SEL, PS_SEL_TEMP + (scratch & 15));
        SetPsField(in, PS_SRC2_TEMP_HIGH, scratch >> 4);
        SetPsField(in, PS_SRC2_FORMAT, 0);
    }
    SetPsField(in, PS_SRC2_SWIZZLE, PS_SWIZZLE_IDENTITY);
    SetPsField(in, PS_SRC2_MOD, 0);
    // A doubling of source 2 belongs to the instruction's own addend, never to the sum.
    SetPsField(in, PS_SCALE_CONTROL, ExpandField(in, PS_SCALE_CONTROL) & ~kScaleDoubleSrc2);
    r.Flags &= ~(PS_IR_SRC0 << 2);
}

// A plain move between two temporaries in one format, writing `mask`.
SHADER_IR_RECORD MoveRecord(const SHADER_IR_RECORD* x, uint32_t dst, uint32_t src, uint32_t format, uint32_t mask) {
    SHADER_IR_RECORD mv{};
    mv.Instr = DefaultInstr();
    SetPsField(mv.Instr, PS_OPCODE, NPS_MOV);
    EncodeDstSelect(&mv.Instr, dst, format);
    SetPsField(mv.Instr, PS_WRITE_MASK, mask);
    EncodeSrc0Select(&mv.Instr, src, format);
    SetPsField(mv.Instr, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
    mv.Flags = (x->Flags & PS_IR_PHASE_MASK) | PS_IR_DST | PS_IR_SRC0;
    mv.Flags2 = x->Flags2;
    return mv;
}

// One product of the chain: the slot source 0 reads and the slot source 1 reads.
struct DOT_TERM {
    uint8_t Slot0;
    uint8_t Slot1;
};

} // namespace

// The dot product of a pair operation as a chain of per-channel products accumulated in the scratch temporary:
// each record reads one channel of each source from whichever half holds it (RemapPairSources), so one form
// serves every mix of pair and single sources, consistent halves or not. The half-by-half form through the
// engine's three-operand dot-product opcode is not used: which operand positions that opcode reduces is not
// known, and the chain computes the same sum with MUL and MAD, whose operands are.
//
// DP3 and DP4 sum the products of like channels (R, G, B and for DP4 A); DP2ADD pairs each channel with its
// partner crosswise (R with G, G with R), as the compiler's dp2add and bem emitters lay out their operands for
// the two-channel dot form, and adds source 2's R slot to the first product.
uint32_t ExpandDotProductPair(HAL_CONTEXT* hal, const SHADER_IR_RECORD* x, PS_COMPILE_STATE* s, uint32_t p,
                              SHADER_IR_RECORD* out, uint32_t* count, uint32_t scratch) {
    if (count != nullptr)
        *count = 0;
    if (x == nullptr || s == nullptr || out == nullptr || count == nullptr || p >= PS_PHASES ||
        scratch >= kFiveBitTemps)
        return kNoTemp;
    const NATIVE_PS_INSTR& xi = x->Instr;
    const uint32_t op = ExpandField(xi, PS_OPCODE);
    const uint32_t d = ExpandField(xi, PS_WRITE_MASK);
    if ((op != NPS_DP3 && op != NPS_DP4 && op != NPS_DP2ADD) || d == 0)
        return kNoTemp;
    const bool pairDst = ExpandField(xi, PS_DST_FORMAT) == 1;
    const bool tempDst = DstIsTemp(xi);
    const uint32_t lastUses = PS_IR_LAST_USE_SRC0 | PS_IR_LAST_USE_SRC0 << 1 | PS_IR_LAST_USE_SRC0 << 2 |
                              PS_IR_LAST_USE_DST; // the link releases x's registers after the whole list
    uint32_t n = 0;

    // 1: a single temporary written in one channel of a position keeps the partner channel through F, since
    // every record writes whole positions (step 5).
    uint32_t saved = kNoTemp;
    const uint32_t partners = pairDst || !tempDst ? 0 : WidenToPositions(d) & ~d;
    if (partners != 0) {
        if (!ExpandNewTemp(hal, s, p, &saved))
            return kNoTemp;
        out[n++] = MoveRecord(x, saved, ExpandDstTemp(xi), ExpandField(xi, PS_DST_FORMAT), partners);
    }

    // 2: the chain.
    static constexpr DOT_TERM kDp3[] = {
        {PS_CHANNEL_R, PS_CHANNEL_R}, {PS_CHANNEL_G, PS_CHANNEL_G}, {PS_CHANNEL_B, PS_CHANNEL_B}};
    static constexpr DOT_TERM kDp4[] = {{PS_CHANNEL_R, PS_CHANNEL_R},
                                        {PS_CHANNEL_G, PS_CHANNEL_G},
                                        {PS_CHANNEL_B, PS_CHANNEL_B},
                                        {PS_CHANNEL_A, PS_CHANNEL_A}};
    static constexpr DOT_TERM kDp2Add[] = {{PS_CHANNEL_R, PS_CHANNEL_G}, {PS_CHANNEL_G, PS_CHANNEL_R}};
    const DOT_TERM* terms = op == NPS_DP3 ? kDp3 : op == NPS_DP4 ? kDp4 : kDp2Add;
    const uint32_t termCount = op == NPS_DP3 ? 3 : op == NPS_DP4 ? 4 : 2;
    const uint32_t half0 = d & (PS_MASK_G | PS_MASK_R), half1 = d & (PS_MASK_B | PS_MASK_A);
    // 4: a temporary pair written in both halves computes half 1 and copies the sum into half 0.
    const bool copyToHalf0 = pairDst && tempDst && half0 != 0 && half1 != 0;
    for (uint32_t i = 0; i < termCount; ++i) {
        SHADER_IR_RECORD r = *x;
        NATIVE_PS_INSTR& in = r.Instr;
        r.Flags &= ~lastUses;
        ReplicateSlot(in, 0, terms[i].Slot0);
        ReplicateSlot(in, 1, terms[i].Slot1);
        const bool first = i == 0, last = i + 1 == termCount;
        if (first && op == NPS_DP2ADD) {
            SetPsField(in, PS_OPCODE, NPS_MAD); // the product plus source 2
            ReplicateSlot(in, 2, PS_CHANNEL_R);
            r.Flags |= PS_IR_SRC0 << 2;
        } else {
            SetPsField(in, PS_OPCODE, first ? NPS_MUL : NPS_MAD);
            ReadScratchAsSource2(r, scratch, first);
        }
        if (!last) {
            // An intermediate sum: the scratch, all channels, unscaled, unclamped, not exported.
            RemapPairSources(hal, &r, s, p, kExpandAllChannels);
            EncodeDstSelect(&in, scratch, 0);
            SetPsField(in, PS_WRITE_MASK, kExpandAllChannels);
            SetPsField(in, PS_SATURATE, 0);
            SetPsField(in, PS_DST_SHIFT, 0);
            SetPsField(in, PS_NEGATE_RESULT, 0);
            SetPsField(in, PS_EXPORT, 0);
            out[n++] = r;
            continue;
        }
        if (!pairDst) {
            RemapPairSources(hal, &r, s, p, kExpandAllChannels);
            // 5: whole positions where the partner is kept (or the destination is a temporary written in
            // whole positions anyway); another destination keeps exactly its mask.
            if (tempDst)
                SetPsField(in, PS_WRITE_MASK, WidenToPositions(d));
            out[n++] = r;
            continue;
        }
        // A pair destination: the half-1 part alone when half 0 takes a copy, else each written half.
        const uint32_t parts[2] = {copyToHalf0 ? 0 : half0, half1};
        for (const uint32_t part : parts) {
            if (part == 0)
                continue;
            SHADER_IR_RECORD h = r;
            RemapPairSources(hal, &h, s, p, part);
            SetPairHalfDestination(hal, &h, s, p, PAIR_MASK_TABLE[part]);
            SetPsField(h.Instr, PS_WRITE_MASK, WidenToPositions(ExpandField(h.Instr, PS_WRITE_MASK)));
            out[n++] = h;
        }
    }
    if (ExpandOverflowed(s))
        return saved;

    // 4: half 0 takes the computed channel (A when D has A, else B) from half 1, in format 1.
    if (copyToHalf0) {
        const uint32_t dst = ExpandDstTemp(xi);
        SHADER_IR_RECORD mv = MoveRecord(x, dst, dst, 1, half0);
        SetPsField(mv.Instr, PS_SRC0_SWIZZLE, ((half1 & PS_MASK_A) != 0 ? PS_CHANNEL_A : PS_CHANNEL_B) * kReplicate);
        RemapPairSources(hal, &mv, s, p, half0);
        SetPairHalfDestination(hal, &mv, s, p, PAIR_MASK_TABLE[half0]);
        SetPsField(mv.Instr, PS_WRITE_MASK, WidenToPositions(ExpandField(mv.Instr, PS_WRITE_MASK)));
        out[n++] = mv;
    }
    // 1 (end): the partner channels back from F, exactly those.
    if (saved != kNoTemp)
        out[n++] = MoveRecord(x, ExpandDstTemp(xi), saved, ExpandField(xi, PS_DST_FORMAT), partners);
    *count = n;
    return saved;
}

namespace {

uint32_t ExpandDot(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p,
                   bool pairPath) {
    if (x == nullptr || cur == nullptr || s == nullptr || p >= PS_PHASES)
        return 1;
    if (!pairPath) {
        SHADER_IR_RECORD r = *x;
        WriteExpanded(c, &r, cur, s, p, ExpandField(r.Instr, PS_OPCODE) == NPS_DP2ADD ? Kind::Dot3 : Kind::Dot);
        return 1;
    }
    uint32_t scratch = 0;
    if (!ExpandNewTemp(Hal(c), s, p, &scratch))
        return 1;
    SHADER_IR_RECORD list[PS_DOT_PAIR_RECORDS];
    uint32_t n = 0;
    const uint32_t saved = ExpandDotProductPair(Hal(c), x, s, p, list, &n, scratch);
    for (uint32_t i = 0; i < n && !ExpandOverflowed(s); ++i)
        WriteExpanded(c, &list[i], cur, s, p,
                      ExpandField(list[i].Instr, PS_OPCODE) == NPS_MOV ? Kind::Mov : Kind::Dot3);
    if (saved != kNoTemp)
        FreeNativeTemp(s, saved, p);
    if ((s->Pairs[p][scratch].Flags & PS_PAIR_PAIRED) != 0 && s->Pairs[p][scratch].Partner < s->NativeCount)
        s->NativeTemp[p][s->Pairs[p][scratch].Partner].State = PS_USE_ONE_INSTRUCTION;
    UnpairNativeTemp(scratch, s, p);
    FreeNativeTemp(s, scratch, p);
    return 1;
}

bool DotFlag(const SHADER_IR_RECORD* x) {
    return x != nullptr && (x->Flags2 & PS_IR2_DOT_PRODUCT) != 0;
}

} // namespace

uint32_t ExpandDp3(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    const bool pair =
        DotFlag(x) && (ExpandField(x->Instr, PS_DST_FORMAT) == 1 || ExpandField(x->Instr, PS_SRC0_FORMAT) == 1 ||
                       ExpandField(x->Instr, PS_SRC1_FORMAT) == 1);
    return ExpandDot(c, x, cur, s, p, pair);
}
uint32_t ExpandDp4(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    return ExpandDot(c, x, cur, s, p, DotFlag(x) && ExpandField(x->Instr, PS_DST_FORMAT) == 1);
}
uint32_t ExpandDp2Add(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    return ExpandDot(c, x, cur, s, p, DotFlag(x) && ExpandField(x->Instr, PS_DST_FORMAT) == 1);
}

uint32_t ExpandInFormat2(CONTEXT_3D*, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s, uint32_t p) {
    if (x == nullptr || cur == nullptr || s == nullptr || p >= PS_PHASES)
        return 1;
    NATIVE_PS_INSTR in = x->Instr;
    auto convert = [&](uint32_t reg, uint32_t from, uint32_t to) {
        NATIVE_PS_INSTR mv = DefaultInstr();
        SetPsField(mv, PS_OPCODE, NPS_MOV);
        EncodeDstSelect(&mv, reg, to);
        SetPsField(mv, PS_WRITE_MASK, kExpandAllChannels);
        EncodeSrc0Select(&mv, reg, from);
        SetPsField(mv, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
        return ExpandWrite(s, cur, p, mv);
    };
    // 1: every temporary source in format 2, converted in place.
    uint32_t converted[3] = {PS_TEMP_NUMBERS, PS_TEMP_NUMBERS, PS_TEMP_NUMBERS};
    for (uint32_t k = 0; k < 3; ++k) {
        if ((x->Flags & (PS_IR_SRC0 << k)) == 0)
            continue;
        const uint32_t f = ExpandField(in, PS_SRC_FORMAT[k]);
        if (f != 2 && ExpandIsTempSelect(ExpandField(in, PS_SRC_SEL[k]))) {
            const uint32_t r = ExpandSourceTemp(in, k);
            if (r != converted[0] && r != converted[1] && !convert(r, f, 2))
                return 1;
            converted[k] = r;
        }
        SetPsField(in, PS_SRC_FORMAT[k], 2);
    }
    // 2: the instruction in format 2.
    const uint32_t dstFormat = ExpandField(in, PS_DST_FORMAT);
    SetPsField(in, PS_DST_FORMAT, 2);
    if (!ExpandWrite(s, cur, p, in))
        return 1;
    // 3: the destination back to its format.
    if (dstFormat != 2 && DstIsTemp(in))
        convert(ExpandDstTemp(in), 2, dstFormat);
    return 1;
}

uint32_t CopyNativeInstruction(CONTEXT_3D*, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cur, PS_COMPILE_STATE* s,
                               uint32_t p) {
    if (x != nullptr)
        ExpandWrite(s, cur, p, x->Instr);
    return 1;
}

const PS_EXPAND_ROW NATIVE_EXPAND_TABLE[PS_EXPAND_ROWS] = {
    {NPS_MOV, ExpandMov},
    {NPS_MAD, ExpandMad},
    {NPS_ADD, ExpandAdd},
    {NPS_MUL, ExpandMul},
    {NPS_LRP, ExpandLrp},
    {NPS_DP3, ExpandDp3},
    {NPS_DP3_THREE, CopyNativeInstruction},
    {NPS_DP4, ExpandDp4},
    {NPS_DP4_THREE, CopyNativeInstruction},
    {NPS_DOT_THREE_A, CopyNativeInstruction},
    {NPS_DOT_THREE_B, CopyNativeInstruction},
    {NPS_DP2ADD, ExpandDp2Add},
    {NPS_CMP, ExpandCmp},
    {NPS_DRIVER_62, ExpandInFormat2},
    {NPS_UNARY_14, CopyNativeInstruction},
    {NPS_SRGB_TO_LINEAR, CopyNativeInstruction},
    {NPS_LOG, ExpandLog},
    {NPS_EXP, ExpandExp},
    {NPS_RCP, ExpandRcp},
    {NPS_RSQ, ExpandRsq},
    {NPS_FRC, ExpandFrc},
    {NPS_BINARY_21, CopyNativeInstruction},
    {22, CopyNativeInstruction},
    {23, CopyNativeInstruction},
    {NPS_BINARY_24, CopyNativeInstruction},
    {NPS_UNARY_25, CopyNativeInstruction},
    {NPS_DRIVER_63, ExpandInFormat2},
    {NPS_DRIVER_64, ExpandInFormat2},
    {NPS_RESERVED_28, CopyNativeInstruction},
};

// A record reading three different texture registers exceeds the two texture reads an instruction may make:
// the third one is copied into a temporary first (multiplied by the one vector), and every record after the
// copy that read it in source 2 reads the temporary.
uint32_t MoveThirdTextureSource(SHADER_IR_RECORD* records, uint32_t* count, uint32_t capacity, uint32_t temp) {
    if (records == nullptr || count == nullptr || *count >= capacity || *count == 0 || temp >= kFiveBitTemps)
        return 0;
    auto texture = [](const NATIVE_PS_INSTR& in, uint32_t k) {
        return (ExpandField(in, PS_SRC_SEL[k]) & kTextureSelectBits) == PS_SEL_TEXTURE;
    };
    uint32_t found = *count;
    for (uint32_t j = 0; j < *count && found == *count; ++j) {
        const NATIVE_PS_INSTR& in = records[j].Instr;
        if (ExpandField(in, PS_OPCODE) >= NPS_RESERVED_28 ||
            NATIVE_OPCODE_OPERANDS[ExpandField(in, PS_OPCODE)] % 8 != 7)
            continue;
        const uint32_t third = ExpandField(in, PS_SRC2_SEL);
        if (texture(in, 0) && texture(in, 1) && texture(in, 2) && third != ExpandField(in, PS_SRC0_SEL) &&
            third != ExpandField(in, PS_SRC1_SEL))
            found = j;
    }
    if (found == *count)
        return 0;
    const SHADER_IR_RECORD source = records[found];
    const uint32_t third = ExpandField(source.Instr, PS_SRC2_SEL), format = ExpandField(source.Instr, PS_SRC2_FORMAT);
    // The copy: t = the texture register x the one vector, all channels, in the register's format; a pair is
    // read through its two halves' positions.
    SHADER_IR_RECORD copy{};
    NATIVE_PS_INSTR& mul = copy.Instr;
    mul = DefaultInstr();
    SetPsField(mul, PS_OPCODE, NPS_MUL);
    EncodeDstSelect(&mul, temp, format);
    SetPsField(mul, PS_WRITE_MASK, kExpandAllChannels);
    SetPsField(mul, PS_SRC0_SEL, third);
    SetPsField(mul, PS_SRC0_FORMAT, format);
    SetPsField(mul, PS_SRC1_SEL, PS_SEL_ONE);
    SetPsField(mul, PS_SRC1_FORMAT, 2);
    constexpr uint32_t kPairSwizzle0 = 0xA0, kPairSwizzle1 = 0xA5; // (B, B, R, R) and (G, G, R, R)
    SetPsField(mul, PS_SRC0_SWIZZLE, format == 1 ? kPairSwizzle0 : PS_SWIZZLE_IDENTITY);
    SetPsField(mul, PS_SRC1_SWIZZLE, format == 1 ? kPairSwizzle1 : PS_SWIZZLE_IDENTITY);
    copy.Flags = (source.Flags & PS_IR_PHASE_MASK) | PS_IR_DST | PS_IR_SRC0 | PS_IR_SRC0 << 1 | PS_IR_SRC0_TEXTURE;
    copy.DstNumber = static_cast<uint16_t>(temp);
    copy.DstKind = PS_KIND_TEMP;
    copy.Src[0] = source.Src[2];
    std::memmove(records + 1, records, *count * sizeof *records);
    records[0] = copy;
    ++*count;
    for (uint32_t j = 1; j < *count; ++j) {
        SHADER_IR_RECORD& r = records[j];
        if (ExpandField(r.Instr, PS_OPCODE) >= NPS_RESERVED_28 ||
            (NATIVE_OPCODE_OPERANDS[ExpandField(r.Instr, PS_OPCODE)] & 4) == 0 ||
            ExpandField(r.Instr, PS_SRC2_SEL) != third)
            continue;
        SetPsField(r.Instr, PS_SRC2_SEL, PS_SEL_TEMP | (temp & 15));
        SetPsField(r.Instr, PS_SRC2_TEMP_HIGH, temp >> 4);
        r.Flags &= ~(PS_IR_SRC0_TEXTURE << 2);
        r.Src[2].Number = static_cast<uint16_t>(temp);
        r.Src[2].Kind = PS_KIND_TEMP;
    }
    return 1;
}
