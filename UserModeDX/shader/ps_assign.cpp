// Link-time register work between the phases of a pixel program: values an earlier phase produced are
// carried into the phase that reads them (a pass-through write at the end of one phase, a read at the start
// of the next), single registers are split into pairs and merged back before the colour output, and
// registers are freed after their last use.
//
// A phase holds 32 carry records and a carry write names its slot in five bits: a 33rd record or a slot
// number above 31 sets the overflow flag, so the attempt fails and restarts, before anything is written.
#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kTemp = D3DSPR_TEMP, kTexture = D3DSPR_TEXTURE;
constexpr uint32_t kBankFetch = PS_KIND_TEXTURE;
constexpr uint32_t kSplitHighWord1 = 0xE4007810; // source slots B = B, G = B, R = A, A = A
constexpr uint32_t kSplitLowWord1 = 0xE4005290;  // source slots B = G, G = G, R = R, A = R
constexpr uint32_t kMergeWord1 = 0xE400F210;     // source of format 1, identity
constexpr uint32_t kMoveWord2 = 0x0045C802;
constexpr uint32_t kTempHighBit = 0x00800000; // Src0TempHigh in Word2
constexpr uint32_t kFormatOpen = 3;           // a register whose format is not fixed yet
// Game-patch word 0H bit 0: a partial write of r0 carries from the latest phase that maps r0.
constexpr uint32_t kPatch0HLatestMapped = 1u << 0;

// Nothing is unwound here. The flag marks the whole attempt as failed, so callers may leave maps,
// counts and carry records half updated when they return after it.
void Fail(PS_COMPILE_STATE* state) {
    state->Flags16 |= PS_F16_OVERFLOW;
}

// Appends one instruction to phase p; false (and the attempt fails) when its buffer is full.
bool Put(PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t p, const NATIVE_PS_INSTR& in) {
    // The bounds are tested before the store, so a full phase loses the instruction but never
    // writes past its buffer. The count below goes up only for instructions really stored.
    if (p >= PS_PHASES || cursors->Cursor[p] == nullptr || cursors->Cursor[p] >= cursors->End[p]) {
        Fail(state);
        return false;
    }
    *cursors->Cursor[p]++ = in;
    ++cursors->Instructions[p];
    return true;
}

// A register number is five bits wide: the low four go into the select and the fifth into a
// separate field. Register 19 becomes select 3 with the high bit 1. Both fields have to be written
// together, or register 19 would read as 3.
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
    // Both limits are checked before the append because a phase can run out of slot numbers while
    // records are still free: texture coordinates use up two numbers for one record.
    if (p >= PS_PHASES || state->CarryCount[p] >= PS_CARRIES || state->CarrySlot[p] >= PS_CARRY_SLOTS) {
        Fail(state);
        return nullptr;
    }
    return AppendCarryRecord(state, p, reg, type, reg, type, version);
}

// The latest phase before `before` whose map of (type, reg) holds a location; -1 when none.
int LatestMappedPhase(const PS_COMPILE_STATE* state, uint32_t type, uint32_t reg, uint32_t before) {
    for (int q = static_cast<int>(before) - 1; q >= 0; --q) {
        // The register number indexes the map unchecked, so callers have to bound it first.
        // CarryRegisterAcrossPhases does so for both register types.
        const PS_REG_MAP_ENTRY& e = type == kTexture ? state->TextureMap[q][reg] : state->TempMap[q][reg];
        if (e.Valid != 0)
            return q;
    }
    return -1;
}

// The latest phase before `before` in which native register 0's format is fixed (no longer 3); -1 when none.
int LatestFixedRegisterZeroPhase(const PS_COMPILE_STATE* state, uint32_t before) {
    for (int q = static_cast<int>(before) - 1; q >= 0; --q)
        if (state->NativeTemp[q][0].Format != kFormatOpen)
            return q;
    return -1;
}

// Format class of a shader register in one phase. An unmapped register gives 3, the same value as
// a format that is still open, so callers can't tell the two apart.
uint32_t MappedFormat(PS_COMPILE_STATE* state, uint32_t type, uint32_t reg, uint32_t phase) {
    uint32_t kind = 0, location = 0, cls = 3;
    if (LookupShaderRegister(state, type, reg, &kind, &location, &cls, phase) == 0)
        return 3;
    return cls;
}

} // namespace

// Saves the value for phase q by appending a pass-through move to phase q - 1, where the value
// still lives. Phase 0 has no earlier phase and is refused. When the value sits in a temporary,
// the record's format is corrected here, so this has to run before EmitCarryRead uses that format.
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
    // The lookup is made in the writing phase q - 1, not in q: the location in q does not exist
    // yet or belongs to the incoming value.
    LookupShaderRegister(state, c->Type, c->Register, &kind, &location, &cls, q - 1);
    uint32_t g = c->Format;
    // A temporary's mapped class overrides the format the caller put in the record, and it is
    // stored back so that the write and the later read agree. A value still in a fetch slot keeps
    // the record's format and is forwarded from that slot.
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
    // Format 1 keeps the mask and swizzle of the default words; the other formats get all four
    // channels in identity order.
    if (g != 1) {
        SetPsField(in, PS_WRITE_MASK, 0xF);
        SetPsField(in, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
    }
    SetPsField(in, PS_OPCODE, NPS_MOV);
    if (!Put(state, cursors, q - 1, in))
        return 0;
    // A carry write is counted with the fetches of the phase that holds it, because its
    // destination is a fetch slot.
    ++cursors->Fetches[q - 1];
    return 1;
}

// Counterpart of EmitCarryWrite: at phase q it moves the carried value out of its fetch slot into
// a native temporary and maps the shader register there. A temporary already mapped in q is
// reused, so that instructions assigned to it keep finding the value; otherwise a new one is
// allocated, and running out fails the attempt.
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

// Hops the value one phase at a time, since a carry write reaches only the next phase. From phase
// 0 to phase 2 it appends a record to phase 1 and writes it in phase 0, then appends one to phase
// 2 and writes it in phase 1. Returns 1 also when there is nothing to carry, so success doesn't
// prove that a record exists.
uint32_t CarryRegisterAcrossPhases(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t n,
                                   uint32_t type, uint32_t i, uint32_t v, uint32_t f, uint32_t walkBack,
                                   uint32_t exportFlag) {
    if (state == nullptr || cursors == nullptr || i >= PS_PHASES)
        return 0;
    if (type == kTexture) {
        if (n >= PS_LINK_TEXTURE_REGISTERS)
            return 0;
        const int latest = LatestMappedPhase(state, kTexture, n, i);
        // With no earlier mapping the walk starts at phase 0. If i is 0 as well, the loop doesn't
        // run and no record is made, which is why AssignSource looks for the record again
        // afterwards.
        const uint32_t j = latest < 0 ? 0 : static_cast<uint32_t>(latest);
        if (f == 3)
            f = MappedFormat(state, kTexture, n, j);
        // The single-format retry turns format 1 into 0 to avoid register pairs, except for an
        // instruction that exports.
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
            // Mapping the slot in q is what lets the next round find its source: its write goes
            // into phase q and looks the register up there. Textures stay in the fetch bank and
            // need no read into a temporary.
            MapShaderRegister(context, state, kTexture, n, kBankFetch, c->Index, f, q);
        }
        return 1;
    }
    if (n >= PS_TEMP_NUMBERS)
        return 0;
    // By default the source is the phase of the last assigned write to n. A partial write asks for
    // the walk back instead.
    uint32_t j = state->LastWritePhase[n];
    if (walkBack != 0) {
        // r0 walks back to the phase that fixed native register 0's format, unless the game patch asks for
        // the latest phase that maps it, as for every other register.
        const HAL_CONTEXT* hal = context != nullptr ? context->owner : nullptr;
        const bool latestMapped = hal != nullptr && (hal->GamePatch[GAME_PATCH_0_HIGH] & kPatch0HLatestMapped) != 0;
        const int latest =
            n == 0 && !latestMapped ? LatestFixedRegisterZeroPhase(state, i) : LatestMappedPhase(state, kTemp, n, i);
        if (latest < 0)
            return 1; // nothing earlier to keep
        j = static_cast<uint32_t>(latest);
    }
    // The value was produced in this phase or later, so no phase boundary lies between it and its
    // reader.
    if (j >= i)
        return 1;
    // The caller's format is ignored for temporaries; the map of the source phase decides.
    f = MappedFormat(state, kTemp, n, j);
    for (uint32_t q = j + 1; q <= i; ++q) {
        PS_CARRY_RECORD* c = AppendBounded(state, q, n, kTemp, v);
        if (c == nullptr)
            return 0;
        c->Kind = PS_CARRY_VALUE;
        c->Format = static_cast<uint8_t>(f);
        // The order matters twice: the write may correct the record's format that the read uses,
        // and the read maps the temporary in q from which the next round's write takes the value.
        if (EmitCarryWrite(context, state, cursors, q, c) == 0 || EmitCarryRead(context, state, cursors, q, c) == 0)
            return 0;
    }
    return 1;
}

// Turns one register of format 0 into two of format 1 that hold two channels each. Half 1 of the
// pair is e and ends up with G and R, the other is f and ends up with B and A. MergePairForOutput
// relies on this layout.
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

// Gathers the pair back into register a, using two moves with disjoint masks. The split left every
// channel at its own position as well as in a copy, so an identity swizzle is enough: G and R come
// from half 1, B and A from the other half.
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
    // The part that a already holds is rewritten in place first, then the partner fills the two
    // remaining channels. If the first move doesn't fit, the second is not tried and Put has
    // already failed the attempt.
    const bool ok = pair->Half == 1 ? move(a, gr) && move(f, ba) : move(a, ba) && move(f, gr);
    return ok ? 1 : 0;
}

// Frees the native registers whose last use is the instruction x. Call it only once x has its
// final selects and high bits, because the register numbers are read back from the encoded
// instruction and not from the shader's own numbers.
void ReleaseLastUses(PS_COMPILE_STATE* state, const SHADER_IR_RECORD* x, uint32_t p) {
    if (state == nullptr || x == nullptr || p >= PS_PHASES)
        return;
    auto release = [&](uint32_t r) {
        if (r >= state->NativeCount)
            return;
        // The partner is looked up before the unpairing, which may clear the entry. It isn't freed
        // here but set to the one-instruction state.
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
        // The low four bits and the high bit are joined again: low bits 5 with the high bit set
        // give register 21. Selects of other banks are skipped, as they name no temporary.
        if ((sel & 0x70) == PS_SEL_TEMP)
            release((sel & 15) | GetPsField(x->Instr, PS_SRC_TEMP_HIGH[k]) << 4);
    }
    if ((x->Flags & PS_IR_LAST_USE_DST) != 0) {
        const uint32_t dst = GetPsField(x->Instr, PS_DST_SEL);
        if (dst < PS_DSTSEL_COLOR)
            release(dst | GetPsField(x->Instr, PS_DST_TEMP_HIGH) << 4);
    }
}

// Makes the carry records through which phase 0 finds its texture coordinates. No carry write goes
// with them, as there is no phase before 0. A coordinate not seeded here makes AssignSource fail
// the attempt when phase 0 reads it.
uint32_t SeedTextureCoordinateCarries(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors,
                                      uint32_t k, uint32_t w) {
    if (state == nullptr || cursors == nullptr || k >= PS_TEXTURE_SLOTS)
        return 0;
    // This tests the slot number that is skipped, and AppendBounded tests the one that is used.
    // With 32 slots, a coordinate arriving at 31 passes here, moves the counter to 32 and is then
    // refused.
    if (state->CarrySlot[0] >= PS_CARRY_SLOTS) {
        Fail(state);
        return 0;
    }
    ++state->CarrySlot[0]; // each coordinate takes two slot numbers
    PS_CARRY_RECORD* c = AppendBounded(state, 0, k, kTexture, 0);
    if (c == nullptr)
        return 0;
    // A coordinate without the direct bit becomes a fetch of format 2 and marks its texture as
    // read in phase 0. With the bit it is an interpolated value of format 0 and counts as a value
    // carry instead.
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

// ---- operands of a record

namespace {

// Stands in when no render target is bound. It differs from both paired formats below, so the
// colour output then merges its pairs.
constexpr uint32_t kNoTargetFormat = 0x203C;
constexpr uint32_t kPairedTargetA = 0x2048, kPairedTargetB = 0x204A;
constexpr uint32_t kFeatureTextureKinds = 1u << 30;
constexpr uint32_t kIrKeepsFormat1 = 1u << 10;
constexpr uint32_t kComplementBit[3] = {1u << 24, 1u << 27, 1u << 30};
constexpr uint32_t kDescReadAsSource = 1u << 5;
constexpr uint32_t kDescProjected = 1u << 6;
constexpr uint32_t kDescKind = 3u << 7;
constexpr uint32_t kDescExtraShift = 14;
constexpr uint32_t kDepthKeptBits = (1u << 6) | (1u << 13) | 0x7FFF8000u; // bits 6, 13 and 15 to 30

// The number is checked against the registers in use and against the table size, since it indexes
// per-phase arrays right after this test.
bool Exhausted(PS_COMPILE_STATE* state, uint32_t r) {
    if (r < state->NativeCount && r < PS_TEMP_NUMBERS)
        return false;
    Fail(state);
    return true;
}

// Maps a temporary without giving up the register's own state (the map's use record marks the bank).
void MapTemp(CONTEXT_3D* c, PS_COMPILE_STATE* state, uint32_t n, uint32_t r, uint32_t format, uint32_t p) {
    const uint8_t keep = state->NativeTemp[p][r].State;
    MapShaderRegister(c, state, D3DSPR_TEMP, n, PS_KIND_TEMP, r, format, p);
    state->NativeTemp[p][r].State = keep;
}

// The definition count of temporary n in the latest phase before p that has one; 0 when none.
uint32_t EarlierVersion(const PS_COMPILE_STATE* state, uint32_t n, uint32_t p) {
    for (int q = static_cast<int>(p) - 1; q >= 0; --q)
        if (state->TempMap[q][n].DefCount != 0)
            return state->TempMap[q][n].DefCount;
    return 0;
}

// Counts the different channels a swizzle reads, two bits per component. 0xE4 reads four, 0x50
// reads two (0, 0, 1, 1) and 0x00 reads one.
uint32_t DistinctChannels(uint32_t swizzle) {
    uint32_t seen = 0;
    for (uint32_t k = 0; k < 4; ++k)
        seen |= 1u << ((swizzle >> (2 * k)) & 3);
    return static_cast<uint32_t>(__builtin_popcount(seen));
}

// Resolves source k to a native select and format and returns the format. Class 3 in the record
// means undecided and is settled from where the value lives. Values from earlier phases are
// carried in first, which may append moves to the phase streams, so x itself must not have been
// appended yet.
uint32_t AssignSource(CONTEXT_3D* c, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, SHADER_IR_RECORD* x, uint32_t p,
                      uint32_t k) {
    const uint32_t n = x->Src[k].Number, type = x->Src[k].Kind;
    uint32_t f = x->SrcClass[k] & 3;
    NATIVE_PS_INSTR& in = x->Instr;
    if (type == PS_KIND_TEMP) {
        const uint32_t r = GetNativeTempForD3DTemp(c, state, p, x, n);
        if (Exhausted(state, r) || n >= PS_TEMP_NUMBERS)
            return f;
        PS_NATIVE_REG& reg = state->NativeTemp[p][r];
        if (p > 0) {
            // Two cases need a carry: the native register holds nothing yet in this phase, or it
            // is defined but the shader hasn't written n here and no record has brought in the
            // earlier version. The record search keeps a second read in the same phase from
            // carrying the value again.
            if (reg.State != PS_USE_DEFINED) {
                CarryRegisterAcrossPhases(c, state, cursors, n, D3DSPR_TEMP, p, EarlierVersion(state, n, p), 3, 0, 0);
                reg.State = PS_USE_DEFINED;
            } else if (state->TempMap[p][n].DefCount == 0) {
                const uint32_t v = EarlierVersion(state, n, p);
                if (v != 0 && FindCarryRecord(state, p, n, D3DSPR_TEMP, v, nullptr) == 0)
                    CarryRegisterAcrossPhases(c, state, cursors, n, D3DSPR_TEMP, p, v, 3, 0, 0);
            }
        }
        // In phase 0 nothing earlier can supply an undefined register, so its select is left as it
        // was.
        if (!(p == 0 && reg.State != PS_USE_DEFINED)) {
            SetPsField(in, PS_SRC_SEL[k], PS_SEL_TEMP + (r & 15));
            SetPsField(in, PS_SRC_TEMP_HIGH[k], r >> 4);
        }
        // An undecided source takes the format of the register that holds it, and 0 if that is
        // open too.
        if (f == 3) {
            f = reg.Format;
            if (f == 3)
                f = 0;
        }
        MapTemp(c, state, n, r, f, p);
    } else if (type == PS_KIND_INPUT) {
        // The number is merged into the select, so bits already set there stay.
        SetPsField(in, PS_SRC_SEL[k], GetPsField(in, PS_SRC_SEL[k]) | (n & 0x7F));
        if (n < 6)
            cursors->InputPhases[n] |= static_cast<uint8_t>(1u << p);
    } else if (type == PS_KIND_CONSTANT || type == PS_KIND_DRIVER_CONSTANT) {
        uint32_t s = PS_CONST_SLOT_NONE;
        if (n < PS_DRIVER_CONST_REGISTER) {
            // The layout table lists the driver constants first, so the shader's constant n sits
            // PS_DRIVER_CONSTANTS entries later. Driver constants get their slot here, when an
            // instruction first needs one.
            if (n < PS_CONSTANTS)
                s = state->ConstLayout.Entries[PS_DRIVER_CONSTANTS + n].Slot;
        } else if (n - PS_DRIVER_CONST_REGISTER < PS_DRIVER_CONSTANTS) {
            s = AllocPsConstSlot(c, state, static_cast<uint16_t>(n - PS_DRIVER_CONST_REGISTER), PS_ALLOC_FLOAT);
        }
        if (s >= PS_CONST_SLOTS) {
            Fail(state); // no slot a select can name: the attempt fails rather than aliasing another constant
            return f;
        }
        SetPsField(in, PS_SRC_SEL[k], PS_SEL_CONSTANT + s);
        // The format table has two entries per slot, one for each half; the first one gives the
        // format of the whole source.
        f = state->ConstLayout.Halves.Format[2 * s] & 3;
    } else if (type == PS_KIND_LITERAL) {
        SetPsField(in, PS_SRC_SEL[k], n & 0x7F);
    } else {
        x->Src[k].Kind = PS_KIND_TEXTURE;
        if (n >= PS_LINK_TEXTURE_REGISTERS) {
            Fail(state);
            return f;
        }
        PS_CARRY_RECORD* carry = nullptr;
        if (FindCarryRecord(state, p, n, D3DSPR_TEXTURE, 0, &carry) == 0) {
            CarryRegisterAcrossPhases(c, state, cursors, n, D3DSPR_TEXTURE, p, 0, f, 0, GetPsField(in, PS_EXPORT));
            // The carry can succeed without making a record, as in phase 0, so only this second
            // search shows whether there is a slot to read.
            if (FindCarryRecord(state, p, n, D3DSPR_TEXTURE, 0, &carry) == 0) {
                Fail(state);
                return f;
            }
        }
        uint32_t bank = PS_KIND_TEXTURE, r = carry->Index, g = carry->Format;
        // A map entry for this phase wins over the record, because the value may meanwhile live in
        // a temporary.
        if (state->TextureMap[p][n].Valid != 0) {
            uint32_t cls = 3;
            LookupShaderRegister(state, D3DSPR_TEXTURE, n, &bank, &r, &cls, p);
            g = cls;
        }
        if (bank == PS_KIND_TEXTURE) {
            SetPsField(in, PS_SRC_SEL[k], PS_SEL_TEXTURE + (r & 0x1F));
        } else {
            SetPsField(in, PS_SRC_SEL[k], PS_SEL_TEMP + (r & 15));
            SetPsField(in, PS_SRC_TEMP_HIGH[k], r >> 4);
        }
        if (p == 0 && carry->Kind == PS_CARRY_VALUE && cursors->Variant != nullptr && n < PS_TEXTURE_SLOTS)
            cursors->Variant->Descriptor[n] |= kDescReadAsSource;
        // An undecided class follows the location, with 2 where that is open as well. A value
        // carry has its format fixed by its record, so a class given in x survives only for
        // fetched data.
        if (f == 3)
            f = g == 3 ? 2 : g;
        else if (carry->Kind == PS_CARRY_VALUE)
            f = carry->Format;
        MapShaderRegister(c, state, D3DSPR_TEXTURE, n, bank, r, f, p);
    }
    SetPsField(in, PS_SRC_FORMAT[k], f & 3);
    return f & 3;
}

} // namespace

uint32_t AssignSource0(CONTEXT_3D* c, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, SHADER_IR_RECORD* x,
                       uint32_t p) {
    return AssignSource(c, state, cursors, x, p, 0);
}
uint32_t AssignSource1(CONTEXT_3D* c, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, SHADER_IR_RECORD* x,
                       uint32_t p) {
    return AssignSource(c, state, cursors, x, p, 1);
}
uint32_t AssignSource2(CONTEXT_3D* c, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, SHADER_IR_RECORD* x,
                       uint32_t p) {
    return AssignSource(c, state, cursors, x, p, 2);
}

// Assigns the sources that x uses and sums them up for the caller. sourceFormat is the highest
// format other than 2, and needsExpansion is set as soon as one source isn't format 2. Formats 2,
// 0, 1 give 1 and 1; three sources of format 2 give 0 and 0. Both results are written as 0 when
// the input is refused.
void AssignSourceRegisters(CONTEXT_3D* c, uint32_t p, SHADER_IR_RECORD* x, PS_COMPILE_STATE* state,
                           uint32_t* needsExpansion, uint32_t* sourceFormat, PS_LINK_CURSORS* cursors) {
    uint32_t ne = 0, sf = 0;
    if (x != nullptr && state != nullptr && cursors != nullptr && p < PS_PHASES) {
        x->Instr.Word3 &= ~0xFFFu;
        using AssignFn = uint32_t (*)(CONTEXT_3D*, PS_COMPILE_STATE*, PS_LINK_CURSORS*, SHADER_IR_RECORD*, uint32_t);
        static constexpr AssignFn kAssign[3] = {AssignSource0, AssignSource1, AssignSource2};
        for (uint32_t k = 0; k < 3; ++k) {
            if ((x->Flags & (PS_IR_SRC0 << k)) == 0)
                continue;
            SetPsField(x->Instr, PS_SRC_CHANNEL_COUNT[k], DistinctChannels(GetPsField(x->Instr, PS_SRC_SWIZZLE[k])));
            const uint32_t g = kAssign[k](c, state, cursors, x, p);
            if (g != 2 && g > sf)
                sf = g;
            if (GetPsField(x->Instr, PS_SRC_FORMAT[k]) != 2)
                ne = 1;
            // On chips with this trait a source with its complement bit set asks for expansion
            // whatever its format is.
            if (c != nullptr && UmdChipTraits(c->chipType).ComplementSplit && (x->Instr.Word0 & kComplementBit[k]) != 0)
                ne = 1;
        }
        const uint32_t op = GetPsField(x->Instr, PS_OPCODE);
        if (op >= NPS_LOG && op <= NPS_RSQ && GetPsField(x->Instr, PS_SRC0_FORMAT) == 2)
            ne = 1;
    }
    if (needsExpansion != nullptr)
        *needsExpansion = ne;
    if (sourceFormat != nullptr)
        *sourceFormat = sf;
}

// Has to run after AssignSourceRegisters for the same instruction, because it reads the encoded
// source formats and selects and may change them. On entry *format is the format wanted by the
// sources; for temporaries and fetch slots it returns the one chosen.
void AssignDestinationRegister(CONTEXT_3D* c, SHADER_IR_RECORD* x, PS_LINK_CURSORS* cursors, PS_COMPILE_STATE* state,
                               uint32_t p, uint32_t* format, uint32_t* needsExpansion, uint32_t* needsFetchFix,
                               uint32_t highPrecision) {
    if (x == nullptr || state == nullptr || cursors == nullptr || format == nullptr || p >= PS_PHASES)
        return;
    NATIVE_PS_INSTR& in = x->Instr;
    HAL_CONTEXT* hal = c != nullptr ? c->owner : nullptr;
    const uint32_t F = *format;
    const uint32_t mask = GetPsField(in, PS_WRITE_MASK);
    SetPsField(in, PS_WRITTEN_COUNT, static_cast<uint32_t>(__builtin_popcount(mask)));
    const uint32_t n = x->DstNumber;
    uint32_t b = x->DstClass & 3;
    if (x->DstKind == PS_KIND_TEMP) {
        const uint32_t r = GetNativeTempForD3DTemp(c, state, p, x, n);
        if (Exhausted(state, r) || n >= PS_TEMP_NUMBERS)
            return;
        PS_NATIVE_REG& reg = state->NativeTemp[p][r];
        // A partial write keeps the channels it does not write: the old value comes first.
        if (p > 0 && mask != 0xF && (reg.State != PS_USE_DEFINED || state->TempMap[p][n].DefCount == 0)) {
            const uint32_t v = EarlierVersion(state, n, p);
            if (v != 0 && (reg.State != PS_USE_DEFINED || FindCarryRecord(state, p, n, D3DSPR_TEMP, v, nullptr) == 0))
                CarryRegisterAcrossPhases(c, state, cursors, n, D3DSPR_TEMP, p, v, 3, 1, 0);
        }
        reg.State = PS_USE_DEFINED;
        // Counted only after the test above, which takes a count of 0 to mean that this phase
        // hasn't written n yet.
        ++state->TempMap[p][n].DefCount;
        SetPsField(in, PS_DST_SEL, r & 15);
        SetPsField(in, PS_DST_TEMP_HIGH, r >> 4);
        state->LastWritePhase[n] = static_cast<uint8_t>(p);
        // Kept from before the mapping below, which may change the register's format. The split
        // further down depends on the old one.
        const uint32_t m = reg.Format;
        if (b == 3) {
            b = m;
            if (state->Handle < 0) {
                // For a negative handle, a register not already at 0 gets 2 only if high precision
                // is off and no source has format 0. Sources of 2 and 1 give 2; a single source of
                // 0 gives 0.
                if (m != 0) {
                    b = 0;
                    const bool src0Single = (x->Flags & PS_IR_SRC0) == 0 || GetPsField(in, PS_SRC0_FORMAT) != 0;
                    const bool otherFloat =
                        ((x->Flags & (PS_IR_SRC0 << 1)) != 0 && GetPsField(in, PS_SRC1_FORMAT) == 0) ||
                        ((x->Flags & (PS_IR_SRC0 << 2)) != 0 && GetPsField(in, PS_SRC2_FORMAT) == 0);
                    if (highPrecision == 0 && src0Single && !otherFloat)
                        b = 2;
                }
            } else if (m == 3) {
                b = 0;
            }
            // The result is raised to the source format unless the instruction writes an output: b
            // = 0 with an incoming 1 becomes 1, which makes the register a pair.
            if ((x->Flags & PS_IR_WRITES_OUTPUT) == 0 && F > b)
                b = F;
        }
        uint32_t chosen = b & 3;
        if (cursors->RetryMode == PS_RETRY_SINGLE_FORMAT && (x->Flags & kIrKeepsFormat1) == 0 && chosen != 2)
            chosen = 0;
        MapTemp(c, state, n, r, chosen, p);
        SetPsField(in, PS_DST_FORMAT, chosen);
        if (chosen == 1) {
            if (needsExpansion != nullptr)
                *needsExpansion = 1;
            // The register already held a value of format 0, so it is split before x writes it as
            // a pair. Sources of x that read the same register have to change to format 1 too, or
            // they would read the split halves as one whole register.
            if (m == 0) {
                SplitRegisterToPair(c, state, cursors, p, r);
                for (uint32_t k = 0; k < 3; ++k) {
                    const uint32_t sel = GetPsField(in, PS_SRC_SEL[k]);
                    if ((x->Flags & (PS_IR_SRC0 << k)) != 0 && sel == PS_SEL_TEMP + (r & 15) &&
                        GetPsField(in, PS_SRC_TEMP_HIGH[k]) == (r >> 4))
                        SetPsField(in, PS_SRC_FORMAT[k], 1);
                }
            }
        }
        *format = chosen;
        return;
    }
    if ((in.Word0 & 0x20) != 0) { // a fetch-slot destination
        if (b == 3)
            b = F;
        *format = b;
        SetPsField(in, PS_DST_FORMAT, b);
        // A pass-through carries a value (a luminance slot among them); a fetch fills one of the fetch slots.
        const bool passThrough = GetPsField(in, PS_PASS_THROUGH) != 0;
        // The result is read in the next phase, so the last phase can't hold such a destination.
        if (p + 1 >= PS_PHASES || n >= (passThrough ? PS_LINK_TEXTURE_REGISTERS : PS_TEXTURE_SLOTS)) {
            Fail(state);
            return;
        }
        if (passThrough) {
            PS_CARRY_RECORD* carry = AppendBounded(state, p + 1, n, D3DSPR_TEXTURE, 0);
            if (carry == nullptr)
                return;
            carry->Kind = PS_CARRY_VALUE;
            carry->Format = static_cast<uint8_t>(b);
            SetPsField(in, PS_DST_SEL, GetPsField(in, PS_DST_SEL) | carry->Slot);
            ++cursors->ValueCarries[p + 1];
        } else {
            // Fetched textures are numbered from 8: register 10 uses fetch slot 2 and sets bit 2
            // of the next phase's read mask. Lower numbers would wrap in the subtraction.
            if (n < 8) {
                Fail(state);
                return;
            }
            PS_CARRY_RECORD* carry = nullptr;
            if (state->CarryCount[p + 1] < PS_CARRIES && state->CarrySlot[p + 1] < PS_CARRY_SLOTS)
                carry = AppendCarryRecord(state, p + 1, n, D3DSPR_TEXTURE, n, D3DSPR_TEXTURE, state->CarryCount[p + 1]);
            if (carry == nullptr) {
                Fail(state);
                return;
            }
            carry->Kind = PS_CARRY_FETCH;
            carry->Format = 3;
            cursors->TextureReadMask[p + 1] |= 1u << ((n - 8) & 31);
            MapShaderRegister(c, state, D3DSPR_TEXTURE, n, PS_KIND_TEXTURE, carry->Index, 2, p + 1);
            uint16_t* desc = cursors->Variant != nullptr ? &cursors->Variant->Descriptor[n] : nullptr;
            const uint32_t w = desc != nullptr ? *desc : 0x18; // four components without a variant
            // Bits 3 and 4 hold the component count minus one. 0x08 gives two components and
            // writes G and R, 0x10 gives three and adds B, 0x18 gives all four.
            const uint32_t components = ((w >> 3) & 3) + 1;
            SetPsField(in, PS_WRITE_MASK,
                       components <= 2   ? (PS_MASK_G | PS_MASK_R)
                       : components == 3 ? (PS_MASK_B | PS_MASK_G | PS_MASK_R)
                                         : 0xF);
            FillSwizzlesByOpcode(&in);
            uint32_t fix = 0;
            if ((cursors->FeatureWord & kFeatureTextureKinds) != 0) {
                fix = (w & kDescKind) == 0 ? 1 : 0;
            } else if ((w & kDescProjected) != 0 && ((w >> kDescExtraShift) & 3) == 2) {
                fix = 1;
                // The two bits are cleared in the variant's descriptor, so a later fetch of the
                // same texture doesn't ask for this fix again.
                if (desc != nullptr)
                    *desc = static_cast<uint16_t>(w & ~(3u << kDescExtraShift));
            }
            if (needsFetchFix != nullptr)
                *needsFetchFix = fix;
            SetPsField(in, PS_DST_SEL, GetPsField(in, PS_DST_SEL) | ((n - 8) & 0x3F));
        }
        ++cursors->Fetches[p];
        return;
    }
    if (x->DstKind == PS_KIND_COLOR_OUT) {
        state->ColorOutputMask |= mask;
        SetPsField(in, PS_DST_SEL, 0);
        const HAL_SURFACE* target = c != nullptr ? c->renderTargets[0] : nullptr;
        const uint32_t code = target != nullptr ? target->Format : kNoTargetFormat;
        // Other targets take whole registers, so each source pair is merged first and its format
        // becomes 0. For the two paired formats the sources stay as they are.
        if (code != kPairedTargetA && code != kPairedTargetB) {
            // Starts with a number outside the register range, so that no register looks merged
            // already. A pair named by two sources is then merged only once.
            uint32_t merged[3] = {PS_TEMP_NUMBERS, PS_TEMP_NUMBERS, PS_TEMP_NUMBERS};
            for (uint32_t k = 0; k < 3; ++k) {
                if ((x->Flags & (PS_IR_SRC0 << k)) == 0 || GetPsField(in, PS_SRC_FORMAT[k]) != 1)
                    continue;
                const uint32_t sel = GetPsField(in, PS_SRC_SEL[k]);
                if ((sel & 0x70) != PS_SEL_TEMP)
                    continue;
                const uint32_t r = (sel & 15) | GetPsField(in, PS_SRC_TEMP_HIGH[k]) << 4;
                if (r != merged[0] && r != merged[1] && r != merged[2]) {
                    MergePairForOutput(c, state, cursors, p, r);
                    merged[k] = r;
                }
                SetPsField(in, PS_SRC_FORMAT[k], 0);
            }
        }
        return;
    }
    if (x->DstKind == PS_KIND_DEPTH_OUT) {
        // Depth gets a native register of its own. Its phase, number and format are noted in the
        // variant, because no shader register maps to it.
        const uint32_t r = AllocNativeTemp(hal, state, p, PS_USE_DEFINED);
        if (Exhausted(state, r))
            return;
        const uint32_t m = GetPsField(in, PS_SRC0_FORMAT);
        state->NativeTemp[p][r].Format = static_cast<uint8_t>(m);
        if (cursors->Variant != nullptr) {
            cursors->Variant->DepthPhase = static_cast<uint8_t>(p);
            cursors->Variant->DepthRegister = static_cast<uint8_t>(r);
            cursors->Variant->DepthFormat = static_cast<uint8_t>(m);
            cursors->Variant->WritesDepth = 1;
        }
        // Clearing comes before the field writes below, as it would wipe what they put into this
        // word.
        in.Word0 &= kDepthKeptBits;
        SetPsField(in, PS_DST_SEL, r & 15);
        SetPsField(in, PS_DST_TEMP_HIGH, r >> 4);
        SetPsField(in, PS_DST_FORMAT, m);
        SetPsField(in, PS_WRITE_MASK, PS_MASK_B);
        SetPsField(in, PS_EXPORT, 1);
        cursors->DepthPhaseMask |= static_cast<uint8_t>(1u << p);
    }
}
