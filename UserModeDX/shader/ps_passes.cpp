// The passes that rewrite a pixel program's intermediate records after the instruction loop: moves propagated
// into their readers, multiplies folded into adds, channel writes merged, scalar operations paired, work moved
// between texture-dependency phases, two known patterns recognised and the temporaries renumbered. Every pass
// works in place on the records from `start`, with the compile state's record count; a pass that removes
// records moves the following ones down and lowers the count, and never adds one.
#include <algorithm>
#include <array>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/state/state_services.h"

namespace {

// ---- reading a record

// Word2 bits that make an instruction more than plain: the opcode, the scale bits 19 to 21 and AlphaCoIssue.
constexpr uint32_t kNotPlainWord2 = 0xF9380000;
constexpr uint32_t kIdentitySwizzle = PS_SWIZZLE_IDENTITY;
// A swizzle holds a two-bit code per slot, slot 0 for B up to slot 3 for A, with codes 0 to 3
// naming B, G, R and A. 0xAA is code 2 in all four slots, so each slot reads R.
constexpr uint32_t kPassSwizzleAAAA = 0xFF, kSwizzleRRRR = 0xAA, kSwizzleGGGG = 0x55, kSwizzleBBBB = 0x00;
constexpr uint32_t kPassMaskBgr = PS_MASK_B | PS_MASK_G | PS_MASK_R;
constexpr uint32_t kPassMaskAll = 0xF;
constexpr uint32_t kScalePerSource = PS_SCALE_PER_SOURCE;
// The driver constant the constant-product pattern reads instead (driver constant 3).
constexpr uint32_t kProductDriverConstant = 43;

uint32_t Op(const SHADER_IR_RECORD& r) {
    return GetPsField(r.Instr, PS_OPCODE);
}
uint32_t Mask(const SHADER_IR_RECORD& r) {
    return GetPsField(r.Instr, PS_WRITE_MASK);
}
uint32_t PassSwz(const SHADER_IR_RECORD& r, uint32_t k) {
    return GetPsField(r.Instr, PS_SRC_SWIZZLE[k]);
}
// Slot `channel` sits at bit 2 * channel. For 0xE4 and channel 2, 0xE4 >> 4 is 0xE and the low two
// bits give 2, so the R slot reads R.
uint32_t Code(uint32_t swizzle, uint32_t channel) {
    return (swizzle >> (2 * channel)) & 3;
}
bool Present(const SHADER_IR_RECORD& r, uint32_t k) {
    return (r.Flags & (PS_IR_SRC0 << k)) != 0;
}
bool HasDst(const SHADER_IR_RECORD& r) {
    return (r.Flags & PS_IR_DST) != 0;
}
uint32_t PassPhase(const SHADER_IR_RECORD& r) {
    return r.Flags & PS_IR_PHASE_MASK;
}
// The phase shares Flags with the presence, texture and last-record bits, so those are kept and an
// oversized phase is cut to its field.
void SetPhase(SHADER_IR_RECORD& r, uint32_t phase) {
    r.Flags = (r.Flags & ~PS_IR_PHASE_MASK) | (phase & PS_IR_PHASE_MASK);
}
bool CoIssued(const SHADER_IR_RECORD& r) {
    return GetPsField(r.Instr, PS_ALPHA_COISSUE) != 0;
}
// Takes the five opcode bits out of the mask, which leaves 0x01380000: the opcode may be anything,
// but a scale bit or co-issue fails the test.
bool PassPlain(const SHADER_IR_RECORD& r) {
    return (r.Instr.Word2 & kNotPlainWord2 & ~(0x1Fu << 27)) == 0;
}
// Stricter than PassPlain, since the opcode bits must be zero as well.
bool PlainMove(const SHADER_IR_RECORD& r) {
    return (r.Instr.Word2 & kNotPlainWord2) == 0;
}
// A removed record can still sit in the list and occupy an index; the passes that look for readers
// step over it.
bool Removed(const SHADER_IR_RECORD& r) {
    return Op(r) == NPS_REMOVED;
}
// Opcodes past the end of the trait table count as per channel. The bound is tested first so that
// the table is not indexed out of range.
bool PerChannel(uint32_t op) {
    return op >= PS_NATIVE_TRAIT_OPCODES || (NATIVE_OPCODE_TRAITS[op] & PS_TRAIT_PER_CHANNEL) != 0;
}
// Here an opcode outside the table answers false, the opposite default to PerChannel, so an
// unknown operation is not co-issued.
bool MultiplyAddForm(uint32_t op) {
    return op < PS_NATIVE_TRAIT_OPCODES && (NATIVE_OPCODE_TRAITS[op] & PS_TRAIT_COISSUE_FORM) != 0;
}
// Compares the register alone. The callers use Mask to find out which of its channels are
// replaced.
bool PassWritesTemp(const SHADER_IR_RECORD& r, uint32_t number) {
    return HasDst(r) && r.DstKind == PS_KIND_TEMP && r.DstNumber == number;
}
bool PassSameDst(const SHADER_IR_RECORD& a, const SHADER_IR_RECORD& b) {
    return HasDst(a) && HasDst(b) && a.DstKind == b.DstKind && a.DstNumber == b.DstNumber;
}
// An absent source never matches, whatever its kind and number fields still hold.
bool SrcIs(const SHADER_IR_RECORD& r, uint32_t k, uint32_t kind, uint32_t number) {
    return Present(r, k) && r.Src[k].Kind == kind && r.Src[k].Number == number;
}
// Does not test presence, so callers check with Present first wherever a source may be absent.
bool PassSameSrc(const SHADER_IR_RECORD& a, uint32_t ka, const SHADER_IR_RECORD& b, uint32_t kb) {
    return a.Src[ka].Kind == b.Src[kb].Kind && a.Src[ka].Number == b.Src[kb].Number;
}

// The channels (B 1, G 2, R 4, A 8) of its register that source k reads: the codes of its swizzle slots for
// the channels the record writes; dot products, the scalar and the pair forms read every slot.
uint32_t ChannelsRead(const SHADER_IR_RECORD& r, uint32_t k) {
    if (!Present(r, k))
        return 0;
    const uint32_t op = Op(r);
    // For a per-channel operation only the slots of written channels matter. A MOV with mask R (4)
    // and swizzle 0xFF uses slot 2 alone, whose code 3 yields 8: it reads just A.
    uint32_t slots = Mask(r);
    if (CoIssued(r) || !PerChannel(op))
        slots = kPassMaskAll;
    // A plain DP3 uses three slots whatever it writes, so its A slot must not count as a read of
    // the channel named there.
    if (op == NPS_DP3 && !CoIssued(r))
        slots = kPassMaskBgr;
    const uint32_t swizzle = PassSwz(r, k);
    uint32_t out = 0;
    for (uint32_t c = 0; c < 4; ++c)
        if ((slots >> c) & 1)
            out |= 1u << Code(swizzle, c);
    return out;
}

// The channels of register (kind, number) that a record reads in any source.
uint32_t ReadsOf(const SHADER_IR_RECORD& r, uint32_t kind, uint32_t number) {
    // Joins the channels over all three sources, since one record may read the same register
    // several times through different swizzles.
    uint32_t out = 0;
    for (uint32_t k = 0; k < 3; ++k)
        if (SrcIs(r, k, kind, number))
            out |= ChannelsRead(r, k);
    return out;
}

// Either record depends on the other: the same destination with overlapping masks, or one reads what the
// other writes.
bool Dependent(const SHADER_IR_RECORD& q, const SHADER_IR_RECORD& r) {
    // Two writes of one register conflict only where their masks overlap; writes of separate
    // channels may trade places. The tests below work per channel too, so reading a channel the
    // other record leaves alone is no dependency.
    if (PassSameDst(q, r) && (Mask(q) & Mask(r)) != 0)
        return true;
    if (HasDst(q) && (ReadsOf(r, q.DstKind, q.DstNumber) & Mask(q)) != 0)
        return true;
    return HasDst(r) && (ReadsOf(q, r.DstKind, r.DstNumber) & Mask(r)) != 0;
}

// ---- the list

struct List {
    // A view of the caller's records with its own copy of the count. Remove keeps that copy and
    // the compile state's count equal, so records must be dropped through it.
    SHADER_IR_RECORD* r;
    uint32_t n;
};

// Caps the count at PS_SCRATCH_RECORDS, because several passes index stack arrays of that size by
// record. A null start yields an empty list, so the loops of the passes do nothing.
List Records(PS_COMPILE_STATE* state, SHADER_IR_RECORD* start) {
    uint32_t n = state->RecordCount;
    if (n > PS_SCRATCH_RECORDS)
        n = PS_SCRATCH_RECORDS;
    return List{start, start != nullptr ? n : 0};
}

// Removes record i; the following records move down. Keeps the last-record flag on the new last record.
void Remove(PS_COMPILE_STATE* state, List& list, uint32_t i) {
    // After a removal index i names the record that followed, and references to i or beyond see
    // other contents. Forward loops therefore step back or do not advance.
    if (i >= list.n)
        return;
    const bool wasLast = (list.r[i].Flags & PS_IR_LAST) != 0 || i + 1 == list.n;
    std::memmove(&list.r[i], &list.r[i + 1], (list.n - i - 1) * sizeof(SHADER_IR_RECORD));
    --list.n;
    state->RecordCount = static_cast<uint16_t>(list.n);
    // Only when the tail itself went does i equal the lowered count. Removing index 4 of 5 leaves
    // n at 4 and marks record 3; an emptied list has nothing to mark.
    if (wasLast && list.n != 0 && i == list.n)
        list.r[list.n - 1].Flags |= PS_IR_LAST;
}

// Rewrites source k's register fields and select.
void PassSetSource(SHADER_IR_RECORD& r, uint32_t k, uint32_t kind, uint32_t number, uint32_t cls, uint32_t select,
                   uint32_t high) {
    // Changes which register is read and nothing else. Swizzle, modifiers, source format and the
    // presence and texture flags stay as they were, so callers update those that must change.
    r.Src[k].Kind = static_cast<uint16_t>(kind);
    r.Src[k].Number = static_cast<uint16_t>(number);
    r.SrcClass[k] = cls;
    SetPsField(r.Instr, PS_SRC_SEL[k], select);
    SetPsField(r.Instr, PS_SRC_TEMP_HIGH[k], high);
}

// The select of a register as a source: temporaries by number, the other kinds by their bank.
uint32_t SelectOf(uint32_t kind, uint32_t number) {
    switch (kind) {
        case PS_KIND_TEMP:
            // Only the low four bits fit in the select; the fifth is stored in the separate high
            // field. Temporary 18 gives select 2 with a high bit of 1.
            return PS_SEL_TEMP | (number & 0xF);
        case PS_KIND_INPUT:
            return PS_SEL_INPUT;
        case PS_KIND_CONSTANT:
        case PS_KIND_DRIVER_CONSTANT:
            return PS_SEL_CONSTANT;
        case PS_KIND_LITERAL:
            return number;
        default:
            return PS_SEL_TEXTURE;
    }
}

bool ReadsTextureKind(uint32_t kind) {
    return kind == PS_KIND_TEXTURE || kind == PS_KIND_DRIVER_TEXTURE;
}

// Kinds the engine may not read three times (texture registers, constants, inputs): three operands of one
// such kind are allowed only when the third names the same register as one of the first two.
bool KindsCombine(uint32_t k0, uint32_t n0, uint32_t k1, uint32_t n1, uint32_t k2, uint32_t n2) {
    // Any mix of kinds passes. With three textures, numbers 0, 1, 0 pass because the third repeats
    // the first, while 0, 1, 2 are refused. Driver constants and driver textures are not limited
    // here.
    auto limited = [](uint32_t k) { return k == PS_KIND_TEXTURE || k == PS_KIND_CONSTANT || k == PS_KIND_INPUT; };
    if (!(limited(k0) && k0 == k1 && k1 == k2))
        return true;
    return (k2 == k0 && n2 == n0) || (k2 == k1 && n2 == n1);
}

} // namespace

// Lets readers of a temporary that was copied from an input read the input directly. Each plain
// move is followed forward through the records, its readers are rewritten on the way, and the move
// is dropped when nothing needs the temporary any more.
void PropagateInputMoves(HAL_CONTEXT*, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD*) {
    if (state == nullptr || (state->MoreFlags & PS_MORE_DEPTH_WRITTEN) != 0)
        return;
    List list = Records(state, start);
    constexpr uint32_t kWord0Modifiers = 0x7FFFE000; // bits 13 to 30
    for (uint32_t i = 0; i < list.n; ++i) {
        // Taken by value: the move's fields are still needed while later records are rewritten.
        const SHADER_IR_RECORD mov = list.r[i];
        if (Op(mov) != NPS_MOV || !PlainMove(mov) || (mov.Instr.Word0 & kWord0Modifiers) != 0 || !Present(mov, 0) ||
            mov.Src[0].Kind != PS_KIND_INPUT)
            continue;
        if (!HasDst(mov) || mov.DstKind != PS_KIND_TEMP)
            return;
        const uint32_t d = mov.DstNumber;
        // The channels of d that still hold the moved value. Later writes of d take channels out,
        // and the scan ends when none is left.
        uint32_t m = Mask(mov);
        const uint32_t selectors = PassSwz(mov, 0);
        // A move into temporary 0 stays unless later writes replace all that it wrote. A move in
        // the last record has no readers behind it and stays as well.
        bool keep = d == 0 || i + 1 == list.n;
        bool blocked = false;
        for (uint32_t j = i + 1; j < list.n && m != 0 && !blocked; ++j) {
            SHADER_IR_RECORD& reader = list.r[j];
            if (Removed(reader))
                continue;
            uint32_t rewritten = 0;
            for (uint32_t k = 0; k < 3; ++k) {
                if (!SrcIs(reader, k, PS_KIND_TEMP, d))
                    continue;
                const uint32_t reads = ChannelsRead(reader, k);
                // The one-source operations read inputs only through a copy (their emitters make it).
                const bool scalar = Op(reader) >= NPS_LOG && Op(reader) <= NPS_RSQ;
                // A read outside m takes part of its value from another write: with m at BGR (7),
                // a reader of A leaves 8 here. Readers already rewritten stay correct, because the
                // input itself is unchanged and the move is kept for the rest.
                if ((reads & ~m) != 0 || CoIssued(reader) || scalar) {
                    blocked = true;
                    break;
                }
                if ((reads & m) == 0)
                    continue;
                // Both earlier sources have just been switched to the input. They keep it, and the
                // third goes on reading the temporary, which is why the move must stay.
                if (k == 2 && rewritten == 0x3) {
                    blocked = true;
                    break;
                }
                PassSetSource(reader, k, PS_KIND_INPUT, mov.Src[0].Number, mov.SrcClass[0],
                              GetPsField(mov.Instr, PS_SRC0_SEL), 0);
                SetPsField(reader.Instr, PS_SRC_FORMAT[k], 2);
                // The operand is no longer a texture register, so the flag that says so for this
                // source is cleared.
                reader.Flags &= ~(PS_IR_SRC0_TEXTURE << k);
                // Chains the two swizzles, the reader's codes selecting slots of the move's. If
                // the move has 0xC6, which swaps R and B, and the reader has 0xAA, each slot looks
                // up code 2, finds 0, and the result is 0x00: the input's B everywhere.
                uint32_t swizzle = PassSwz(reader, k), out = 0;
                for (uint32_t c = 0; c < 4; ++c)
                    out |= Code(selectors, Code(swizzle, c)) << (2 * c);
                SetPsField(reader.Instr, PS_SRC_SWIZZLE[k], out);
                rewritten |= 1u << k;
            }
            if (blocked)
                break;
            // An exporting record does not count as a write of the temporary. Sources were handled
            // before this point because a record reads its operands before it overwrites d.
            if (PassWritesTemp(reader, d) && GetPsField(reader.Instr, PS_EXPORT) == 0) {
                // Compared with what is left in m, not with the move's full mask, so several
                // partial writes that together cover the move also release temporary 0.
                if (d == 0 && (Mask(reader) & m) == m)
                    keep = false;
                m &= ~Mask(reader);
            }
        }
        if (!blocked && !keep) {
            Remove(state, list, i);
            // Repeats the index for the record that moved into place. At 0 the unsigned value
            // wraps and the loop's increment brings it back to 0.
            --i;
        }
    }
}

// Drops the moves into fetch slots that belong to the deepest phase. Other records keep their
// order and phase, and a program with only phase 0 is left alone.
void RemoveDeepestLoads(HAL_CONTEXT*, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD*) {
    if (state == nullptr)
        return;
    List list = Records(state, start);
    uint32_t deepest = 0;
    for (uint32_t i = 0; i < list.n; ++i)
        deepest = std::max(deepest, PassPhase(list.r[i]));
    if (deepest == 0)
        return;
    // The bound leaves the last record out, so it survives even when it matches. The index
    // advances only when nothing was removed, otherwise the record that slid into place would be
    // skipped.
    for (uint32_t i = 0; i + 1 < list.n;) {
        const SHADER_IR_RECORD& r = list.r[i];
        if (PassPhase(r) == deepest && Op(r) == NPS_MOV && HasDst(r) && r.DstKind == PS_KIND_FETCH_SLOT)
            Remove(state, list, i);
        else
            ++i;
    }
}

// Looks for seven consecutive records and changes none of them. Returns 1 or 2 for the constant
// channel that the MUL multiplies by, or 0 when no window matches.
uint32_t DetectPowerPattern(HAL_CONTEXT*, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD*) {
    if (state == nullptr)
        return 0;
    const List list = Records(state, start);
    // Three LOGs of r (one channel each, R G B), a MUL of r, three EXPs into r from one register.
    struct STEP {
        uint32_t Op;
        uint32_t Mask;
        uint32_t Swizzle;
    };
    // The MUL's swizzle entry is a placeholder that is never compared; its sources are examined
    // after the window has matched.
    static constexpr STEP kSteps[7] = {
        {NPS_LOG, PS_MASK_R, kSwizzleRRRR}, {NPS_LOG, PS_MASK_G, kSwizzleGGGG}, {NPS_LOG, PS_MASK_B, kSwizzleBBBB},
        {NPS_MUL, kPassMaskBgr, 0},         {NPS_EXP, PS_MASK_R, kSwizzleRRRR}, {NPS_EXP, PS_MASK_G, kSwizzleGGGG},
        {NPS_EXP, PS_MASK_B, kSwizzleBBBB},
    };
    // Written as an addition so that a list shorter than seven does not wrap the unsigned bound.
    for (uint32_t i = 0; i + 7 <= list.n; ++i) {
        const SHADER_IR_RECORD* w = &list.r[i];
        bool match = true;
        for (uint32_t s = 0; s < 7 && match; ++s) {
            const SHADER_IR_RECORD& r = w[s];
            match = Op(r) == kSteps[s].Op && PassPlain(r) && Mask(r) == kSteps[s].Mask && PassSameDst(r, w[0]) &&
                    r.DstKind == PS_KIND_TEMP && Present(r, 0);
            if (!match)
                break;
            if (s != 3)
                match = PassSwz(r, 0) == kSteps[s].Swizzle;
            // The LOGs and the MUL must read the register they write. The EXPs only have to agree
            // with the first EXP on their source, which may be a different register.
            if (s <= 3)
                match = match && SrcIs(r, 0, r.DstKind, r.DstNumber);
            else
                match = match && PassSameSrc(r, 0, w[4], 0);
        }
        if (!match)
            continue;
        const SHADER_IR_RECORD& mul = w[3];
        if (!Present(mul, 1) || mul.Src[1].Kind != PS_KIND_CONSTANT)
            continue;
        // Only the B, G and R slots are checked, as the MUL writes no A and its A slot may name
        // anything.
        bool identity = true;
        for (uint32_t c = 0; c < 3; ++c)
            identity = identity && Code(PassSwz(mul, 0), c) == c;
        if (!identity)
            continue;
        // Number and channel must fit together: B of constant 0 gives 1, R of constant 1 gives 2.
        // Another pairing lets the search go on to the next window.
        if (PassSwz(mul, 1) == kSwizzleBBBB && mul.Src[1].Number == 0)
            return 1;
        if (PassSwz(mul, 1) == kSwizzleRRRR && mul.Src[1].Number == 1)
            return 2;
    }
    return 0;
}

// Joins two records that do the same operation on different channels of one register. The later
// one is lifted into the earlier, for instance a write of R and a write of G into a single write
// of both.
void MergeChannelWrites(HAL_CONTEXT*, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD*) {
    if (state == nullptr)
        return;
    List list = Records(state, start);
    // The bits that may differ between the two records: the swizzles and the write mask. In
    // everything else the instruction words must be identical.
    constexpr uint32_t kWord1Swizzles = (0xFFu << 7) | (0xFFu << 24);
    constexpr uint32_t kWord2Swizzle = 0xFFu << 9;
    constexpr uint32_t kWord0Mask = 0xFu << 9;
    // Runs from the last record down to index 1, since record 0 has nothing before it. An empty
    // list ends at once, before the decrement could matter.
    for (uint32_t ri = list.n; ri-- > 1;) {
        const SHADER_IR_RECORD r = list.r[ri];
        if (!HasDst(r) || Removed(r) || CoIssued(r) || !PerChannel(Op(r)))
            continue;
        for (uint32_t qi = ri; qi-- > 0;) {
            SHADER_IR_RECORD& q = list.r[qi];
            // r would move up past q, so the search stops at the first record it depends on or
            // that depends on it. This is tested before the match, so a dependent q is not a
            // partner either.
            if (Dependent(q, r))
                break;
            if (!PassSameDst(q, r) || (Mask(q) & Mask(r)) != 0 ||
                ((q.Instr.Word0 ^ r.Instr.Word0) & ~kWord0Mask) != 0 ||
                ((q.Instr.Word1 ^ r.Instr.Word1) & ~kWord1Swizzles) != 0 ||
                ((q.Instr.Word2 ^ r.Instr.Word2) & ~kWord2Swizzle) != 0 || (q.Flags & 0x70) != (r.Flags & 0x70))
                continue;
            bool sources = true;
            // The instruction words do not carry the whole register identity, so kind and number
            // are compared for the sources q has.
            for (uint32_t k = 0; k < 3; ++k)
                sources = sources && (!Present(q, k) || PassSameSrc(q, k, r, k));
            if (!sources)
                continue;
            const uint32_t rmask = Mask(r);
            // Only the slots of r's channels are replaced. With q at mask R and swizzle 0xE4, and
            // r at mask G and swizzle 0xAA, slot 1 takes code 2: the result is 0xE8 with mask 6.
            for (uint32_t k = 0; k < 3; ++k) {
                uint32_t swizzle = PassSwz(q, k);
                for (uint32_t c = 0; c < 4; ++c)
                    if ((rmask >> c) & 1)
                        swizzle = (swizzle & ~(3u << (2 * c))) | (Code(PassSwz(r, k), c) << (2 * c));
                SetPsField(q.Instr, PS_SRC_SWIZZLE[k], swizzle);
            }
            SetPsField(q.Instr, PS_WRITE_MASK, Mask(q) | rmask);
            // The joined record does the work of both, so it takes the deeper of the two phases.
            SetPhase(q, std::max(PassPhase(q), PassPhase(r)));
            // q lies before ri and is not moved by this. The record that slides into ri was
            // visited already, so the downward loop continues correctly.
            Remove(state, list, ri);
            break;
        }
    }
}

// Turns MUL d, a, b followed by ADD x, d, c into MAD x, a, b, c. One product may be folded into
// several ADDs; the MUL goes only if no remaining reader needs d.
void FoldMulIntoAdd(HAL_CONTEXT*, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD*) {
    if (state == nullptr)
        return;
    List list = Records(state, start);
    // The value has bits 9 to 12 set and the other tested bits clear, so only a MUL that writes
    // all four channels without those modifiers qualifies.
    constexpr uint32_t kMulWord0 = 0x3FFE30, kMulWord0Value = 0x1E00;
    constexpr uint32_t kAddWord0 = 0xF1C00000;
    // Shifted down by 7, 0x7210 gives 0xE4, the identity swizzle. The ADD must read the product
    // unswizzled, because the MUL's own swizzles take that place in the MAD.
    constexpr uint32_t kTempIdentity = 0x7FF0, kTempIdentityValue = 0x7210;
    constexpr uint32_t kSrc01Modifiers = 0x3Fu << 22;
    for (uint32_t pi = 0; pi < list.n; ++pi) {
        const SHADER_IR_RECORD p = list.r[pi];
        if (Op(p) != NPS_MUL || CoIssued(p) || (p.Instr.Word0 & kMulWord0) != kMulWord0Value || !HasDst(p) ||
            p.DstKind != PS_KIND_TEMP || !Present(p, 0) || !Present(p, 1))
            continue;
        const uint32_t d = p.DstNumber;
        // A MUL that overwrites its own operand cannot be moved past itself.
        if (SrcIs(p, 0, PS_KIND_TEMP, d) || SrcIs(p, 1, PS_KIND_TEMP, d))
            continue;
        const uint32_t pScale = GetPsField(p.Instr, PS_SCALE_CONTROL);
        if (pScale != 0 && pScale < kScalePerSource)
            continue; // a scaled product has no place in the MAD
        // The channels of d that still hold the product. Every one is live at first, as only a MUL
        // with a full write mask gets this far.
        uint32_t live = kPassMaskAll;
        bool stays = false;
        uint32_t j = pi + 1;
        for (; j < list.n && live != 0; ++j) {
            SHADER_IR_RECORD& a = list.r[j];
            if (Removed(a))
                continue;
            // Only source 0 of the ADD can be replaced by the two factors. A read through another
            // source needs the product in its register.
            if (SrcIs(a, 1, PS_KIND_TEMP, d) || SrcIs(a, 2, PS_KIND_TEMP, d)) {
                stays = true;
                break;
            }
            if (SrcIs(a, 0, PS_KIND_TEMP, d)) {
                // A channel written since the MUL holds that write, not the product.
                const bool form = (ChannelsRead(a, 0) & ~live) == 0 && Op(a) == NPS_ADD && PassPlain(a) &&
                                  !CoIssued(a) && (a.Instr.Word0 & kAddWord0) == 0 &&
                                  (a.Instr.Word1 & kTempIdentity) == kTempIdentityValue && Present(a, 2) &&
                                  !Present(a, 1) &&
                                  KindsCombine(p.Src[0].Kind, p.Src[0].Number, p.Src[1].Kind, p.Src[1].Number,
                                               a.Src[2].Kind, a.Src[2].Number);
                uint32_t aScale = GetPsField(a.Instr, PS_SCALE_CONTROL);
                bool scaled = form;
                if (form && pScale > kScalePerSource) {
                    // The MUL's doubled sources carry over when the ADD doubles per source and not source 0.
                    if ((aScale & kScalePerSource) == 0 || (aScale & 1) != 0)
                        scaled = false;
                    else
                        aScale |= pScale & 3;
                } else if (form && aScale != 0 && (aScale & kScalePerSource) != 0 && (aScale & 1) != 0) {
                    scaled = false; // the ADD doubles the product itself
                } else if (form && aScale != 0 && aScale < kScalePerSource) {
                    scaled = aScale == 0;
                }
                if (!scaled) {
                    stays = true;
                    break;
                }
                SetPsField(a.Instr, PS_OPCODE, NPS_MAD);
                SetPsField(a.Instr, PS_SCALE_CONTROL, aScale);
                // The word is taken whole, because it holds what the MUL says about its two
                // sources. The ADD loses nothing of use: its source 0 was the product and it had
                // no source 1.
                a.Instr.Word1 = p.Instr.Word1;
                a.Instr.Word0 = (a.Instr.Word0 & ~kSrc01Modifiers) | (p.Instr.Word0 & kSrc01Modifiers);
                SetPsField(a.Instr, PS_SRC1_FORMAT, GetPsField(p.Instr, PS_SRC1_FORMAT));
                SetPsField(a.Instr, PS_SRC0_TEMP_HIGH, GetPsField(p.Instr, PS_SRC0_TEMP_HIGH));
                SetPsField(a.Instr, PS_SRC1_TEMP_HIGH, GetPsField(p.Instr, PS_SRC1_TEMP_HIGH));
                for (uint32_t k = 0; k < 2; ++k) {
                    // The register records must follow the instruction word, as the later passes
                    // decide dependencies and numbering from them.
                    a.Src[k] = p.Src[k];
                    a.SrcClass[k] = p.SrcClass[k];
                }
                constexpr uint32_t kTaken = PS_IR_SRC0 | (PS_IR_SRC0 << 1) | PS_IR_READS_CONSTANT | PS_IR_SRC0_TEXTURE |
                                            (PS_IR_SRC0_TEXTURE << 1);
                // The texture flags of the first two sources are cleared before the MUL's are
                // added, since the ADD's described the product. Its other flags stay, among them
                // those of source 2.
                a.Flags = (a.Flags & ~(PS_IR_SRC0_TEXTURE | (PS_IR_SRC0_TEXTURE << 1))) | (p.Flags & kTaken);
                SetPhase(a, std::max(PassPhase(a), PassPhase(p)));
            }
            if (PassWritesTemp(a, d))
                live &= ~Mask(a);
            // Past a write of one of the MUL's operands the MAD would read the new value.
            bool operandWritten = false;
            // Runs after a's own fold, because a reads its operands before it writes. Once live is
            // 0 the product has no readers left, and a changed factor no longer matters.
            for (uint32_t k = 0; k < 2; ++k)
                operandWritten = operandWritten || (HasDst(a) && a.DstKind == p.Src[k].Kind &&
                                                    a.DstNumber == p.Src[k].Number && live != 0);
            if (operandWritten) {
                stays = true;
                break;
            }
        }
        // ADDs folded before the scan stopped remain MADs. They read the factors directly, and the
        // MUL serves just the readers that are left.
        if (stays)
            continue;
        // At the end of the list an unread product in another temporary is dead. Temporary 0
        // counts as still wanted unless all its channels were overwritten.
        if (live == 0 || d != 0) {
            Remove(state, list, pi);
            --pi;
        }
    }
}

// Combines two DP2ADD records that write R and G of one register from the same operands into one
// that writes both. The earlier record is moved down into the later.
void MergeScalarPairs(HAL_CONTEXT*, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD*) {
    if (state == nullptr)
        return;
    List list = Records(state, start);
    constexpr uint32_t kWord0Mask = 0xFu << 9;
    constexpr uint32_t kWord1Swizzle = (0xFFu << 7) | (0xFFu << 24);
    constexpr uint32_t kWord2Swizzle = 0xFFu << 9;
    for (uint32_t pi = 0; pi + 1 < list.n; ++pi) {
        const SHADER_IR_RECORD p = list.r[pi];
        const uint32_t pm = Mask(p);
        if (Op(p) != NPS_DP2ADD || !HasDst(p) || (pm != PS_MASK_G && pm != PS_MASK_R))
            continue;
        const uint32_t other = pm == PS_MASK_G ? PS_MASK_R : PS_MASK_G;
        for (uint32_t qi = pi + 1; qi < list.n; ++qi) {
            SHADER_IR_RECORD& q = list.r[qi];
            // p has to pass every record up to its partner. It may not pass a reader of its
            // destination or a write of one of its own sources, which would change what it reads.
            bool ends = ReadsOf(q, p.DstKind, p.DstNumber) != 0;
            for (uint32_t k = 0; k < 3 && !ends; ++k)
                ends = Present(p, k) && HasDst(q) && q.DstKind == p.Src[k].Kind && q.DstNumber == p.Src[k].Number;
            if (ends)
                break;
            if (Op(q) != NPS_DP2ADD || Mask(q) != other)
                continue;
            // Apart from swizzles and write mask the words must agree, since one instruction has a
            // single set of modifiers and operands for both channels.
            bool same = PassSameDst(p, q) && ((p.Instr.Word0 ^ q.Instr.Word0) & ~kWord0Mask) == 0 &&
                        ((p.Instr.Word1 ^ q.Instr.Word1) & ~kWord1Swizzle) == 0 &&
                        ((p.Instr.Word2 ^ q.Instr.Word2) & ~kWord2Swizzle) == 0 && (p.Flags & 0x70) == (q.Flags & 0x70);
            for (uint32_t k = 0; k < 3 && same; ++k)
                same = !Present(p, k) || PassSameSrc(p, k, q, k);
            // The first DP2ADD on the other channel decides: if it does not match, no later one is
            // tried.
            if (!same)
                break;
            // q takes p's selectors for the slots p's channel is computed from (the pair form reads the slots
            // R and G for channel R, B and A for channel G).
            const uint32_t slots = pm == PS_MASK_R ? (PS_MASK_R | PS_MASK_G) : (PS_MASK_B | PS_MASK_A);
            for (uint32_t k = 0; k < 3; ++k) {
                // With p writing R, slots is 6: slots 1 and 2 come from p's swizzle, while slots 0
                // and 3, from which G is computed, remain q's.
                uint32_t swizzle = PassSwz(q, k);
                for (uint32_t c = 0; c < 4; ++c)
                    if ((slots >> c) & 1)
                        swizzle = (swizzle & ~(3u << (2 * c))) | (Code(PassSwz(p, k), c) << (2 * c));
                SetPsField(q.Instr, PS_SRC_SWIZZLE[k], swizzle);
            }
            SetPsField(q.Instr, PS_WRITE_MASK, PS_MASK_G | PS_MASK_R);
            SetPhase(q, std::max(PassPhase(p), PassPhase(q)));
            // Must come last, since removing p shifts q down and the reference no longer names it.
            Remove(state, list, pi);
            --pi;
            break;
        }
    }
}

// Recognises a texture coordinate divided by its own A channel, an RCP followed by multiplies. The
// multiplies lose that factor, the texture slot is flagged instead, and the RCP goes. All uses of
// the coordinate must fit, or nothing is changed.
void RemoveProjectionDivides(HAL_CONTEXT*, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD*) {
    if (state == nullptr)
        return;
    List list = Records(state, start);
    constexpr uint32_t kWord0DstModifiers = 0x1FFE030;
    for (uint32_t pi = 0; pi + 1 < list.n; ++pi) {
        const SHADER_IR_RECORD p = list.r[pi];
        if (Op(p) != NPS_RCP || !HasDst(p) || !Present(p, 0) || p.Src[0].Kind != PS_KIND_DRIVER_TEXTURE ||
            PassSwz(p, 0) != kPassSwizzleAAAA || (p.Instr.Word0 & kWord0DstModifiers) != 0 || p.DstKind != PS_KIND_TEMP)
            continue;
        const uint32_t texture = p.Src[0].Number;
        // The slot flag applies to the coordinate as a whole, so a read ahead of the RCP, which
        // wants the undivided value, rules the change out.
        bool keep = false;
        for (uint32_t i = 0; i < pi && !keep; ++i)
            keep = ReadsOf(list.r[i], PS_KIND_DRIVER_TEXTURE, texture) != 0;
        // The channels of the temporary that still hold the reciprocal. When all are overwritten,
        // later reads of that number mean another value, but the scan goes on to look for plain
        // reads of the texture register.
        uint32_t live = Mask(p);
        uint32_t readers[PS_SCRATCH_RECORDS];
        uint32_t count = 0;
        for (uint32_t j = pi + 1; j < list.n && !keep; ++j) {
            const SHADER_IR_RECORD& r = list.r[j];
            const uint32_t reads = live != 0 ? ReadsOf(r, PS_KIND_TEMP, p.DstNumber) : 0;
            if (reads != 0) {
                // The reciprocal must be source 1 alone and multiply this same texture register in
                // source 0. On source 1 only a negation is accepted, because only that can be
                // handed on to source 0.
                const bool fits = SrcIs(r, 1, PS_KIND_TEMP, p.DstNumber) && !SrcIs(r, 0, PS_KIND_TEMP, p.DstNumber) &&
                                  !SrcIs(r, 2, PS_KIND_TEMP, p.DstNumber) && (reads & ~Mask(p)) == 0 &&
                                  (Op(r) == NPS_MUL || Op(r) == NPS_MAD) &&
                                  SrcIs(r, 0, PS_KIND_DRIVER_TEXTURE, texture) &&
                                  (GetPsField(r.Instr, PS_SCALE_CONTROL) & 7) == 0 && !CoIssued(r) &&
                                  (GetPsField(r.Instr, PS_SRC1_MOD) & ~PS_MOD_NEGATE) == 0 &&
                                  !SrcIs(r, 2, PS_KIND_DRIVER_TEXTURE, texture);
                if (!fits) {
                    keep = true;
                    break;
                }
                // Readers are only noted here. One that fails further down must leave the earlier
                // ones untouched, since the slot flag is then not set.
                readers[count++] = j;
            } else if (ReadsOf(r, PS_KIND_DRIVER_TEXTURE, texture) != 0) {
                keep = true; // the texture register read other than divided
                break;
            }
            if (PassWritesTemp(r, p.DstNumber))
                live &= ~Mask(r);
        }
        // The number is checked here because it indexes TexSlots below. An RCP without readers is
        // left in place.
        if (keep || count == 0 || texture >= PS_TEXTURE_SLOTS)
            continue;
        for (uint32_t k = 0; k < count; ++k) {
            SHADER_IR_RECORD& r = list.r[readers[k]];
            // A product with a negated reciprocal is the negated quotient, so the sign passes to
            // source 0. The exclusive or lets two negations cancel.
            const uint32_t negate = GetPsField(r.Instr, PS_SRC1_MOD) & PS_MOD_NEGATE;
            // Without the factor, a MUL is a move of source 0 and a MAD is an addition of sources
            // 0 and 2, which is the form ADD uses.
            SetPsField(r.Instr, PS_OPCODE, Op(r) == NPS_MUL ? NPS_MOV : NPS_ADD);
            SetPsField(r.Instr, PS_SRC1_MOD, 0);
            SetPsField(r.Instr, PS_SRC0_MOD, GetPsField(r.Instr, PS_SRC0_MOD) ^ negate);
            r.Flags &= ~(PS_IR_SRC0 << 1);
        }
        state->TexSlots[texture].Flags |= 0x2; // the fetch divides by w itself
        // The noted reader indices all lie behind pi and would be off by one after the removal, so
        // the rewriting comes first.
        Remove(state, list, pi);
        --pi;
    }
}

// Folds a record that writes only A into one that writes other channels of the same register, as a
// co-issued alpha operation. Two sweeps try partners before the record and then partners after it.
void PairScalarOps(HAL_CONTEXT*, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD*) {
    if (state == nullptr)
        return;
    List list = Records(state, start);
    constexpr uint32_t kAlphaOnly = 0x7FDE3E00, kAlphaOnlyValue = 0x1000;
    constexpr uint32_t kModifiers = 0x7FFE2000; // fix-up, shift, saturate, negation and source modifiers
    // Of the mask bits 9 to 12 only bit 12, for A, may be set, and the other tested modifier bits
    // must be clear.
    auto single = [](const SHADER_IR_RECORD& r) { return (r.Instr.Word0 & kAlphaOnly) == kAlphaOnlyValue; };
    // In a co-issued record the A slots name operand slots, which leaves no room to choose a
    // channel. Each operand in use must therefore already be read as A throughout.
    auto broadcast = [](const SHADER_IR_RECORD& r) {
        switch (Op(r)) {
            case NPS_MOV:
                return PassSwz(r, 0) == kPassSwizzleAAAA;
            case NPS_ADD:
                return PassSwz(r, 0) == kPassSwizzleAAAA && PassSwz(r, 2) == kPassSwizzleAAAA;
            case NPS_MUL:
                return PassSwz(r, 0) == kPassSwizzleAAAA && PassSwz(r, 1) == kPassSwizzleAAAA;
            case NPS_MAD:
                return PassSwz(r, 0) == kPassSwizzleAAAA && PassSwz(r, 1) == kPassSwizzleAAAA &&
                       PassSwz(r, 2) == kPassSwizzleAAAA;
            default:
                return false;
        }
    };
    // Folds r into q: r's operands join q's sources, q's A channel computes r.
    auto fold = [&](uint32_t qi, uint32_t ri) -> bool {
        SHADER_IR_RECORD& q = list.r[qi];
        const SHADER_IR_RECORD& r = list.r[ri];
        if (!PassSameDst(q, r) || !MultiplyAddForm(Op(q)) || CoIssued(q) || (Mask(q) & PS_MASK_A) != 0 ||
            (q.Instr.Word0 & kModifiers) != 0 || !PassPlain(q) || !PassPlain(r) || !broadcast(r) ||
            (GetPsField(q.Instr, PS_SCALE_CONTROL) & 7) != 0 || (GetPsField(r.Instr, PS_SCALE_CONTROL) & 7) != 0 ||
            GetPsField(r.Instr, PS_SRC0_MOD) != 0 || GetPsField(r.Instr, PS_SRC1_MOD) != 0 ||
            GetPsField(r.Instr, PS_SRC2_MOD) != 0)
            return false;
        // Operands are put into q one by one. This copy undoes a partial change if a later operand
        // finds no slot or the registers cannot be combined.
        const SHADER_IR_RECORD saved = q;
        uint32_t slotOf[3] = {3, 3, 3};
        for (uint32_t k = 0; k < 3; ++k) {
            if (!Present(r, k))
                continue;
            // A source of q that already reads the register is shared; only when there is none
            // does the operand take an empty slot.
            uint32_t found = 3;
            for (uint32_t s = 0; s < 3 && found == 3; ++s)
                if (Present(q, s) && PassSameSrc(q, s, r, k))
                    found = s;
            for (uint32_t s = 0; s < 3 && found == 3; ++s) {
                if (Present(q, s))
                    continue;
                // The new source serves the A channel alone. The slots for B, G and R in q's
                // swizzles are left as they were.
                PassSetSource(q, s, r.Src[k].Kind, r.Src[k].Number, r.SrcClass[k], GetPsField(r.Instr, PS_SRC_SEL[k]),
                              GetPsField(r.Instr, PS_SRC_TEMP_HIGH[k]));
                q.Flags |= PS_IR_SRC0 << s;
                if (r.Src[k].Kind == PS_KIND_CONSTANT || r.Src[k].Kind == PS_KIND_DRIVER_CONSTANT)
                    q.Flags |= PS_IR_READS_CONSTANT;
                if (r.Src[k].Kind == PS_KIND_TEXTURE)
                    q.Flags |= PS_IR_SRC0_TEXTURE << s;
                found = s;
            }
            if (found == 3) {
                q = saved;
                return false;
            }
            slotOf[k] = found;
        }
        // An absent source is passed as a temporary, a kind without limits, so its stale fields
        // cannot cause a refusal.
        if (!KindsCombine(Present(q, 0) ? uint32_t{q.Src[0].Kind} : uint32_t{PS_KIND_TEMP}, q.Src[0].Number,
                          Present(q, 1) ? uint32_t{q.Src[1].Kind} : uint32_t{PS_KIND_TEMP}, q.Src[1].Number,
                          Present(q, 2) ? uint32_t{q.Src[2].Kind} : uint32_t{PS_KIND_TEMP}, q.Src[2].Number)) {
            q = saved;
            return false;
        }
        // The A slot of each swizzle names the slot holding r's operand for that position (3 for none).
        uint32_t a[3] = {3, 3, 3};
        // MOV, ADD, MUL and MAD use different operand positions. For an ADD whose operands landed
        // in slots 0 and 1, a becomes {0, 3, 1}, as ADD has no operand in position 1.
        switch (Op(r)) {
            case NPS_MOV:
                a[0] = slotOf[0];
                break;
            case NPS_ADD:
                a[0] = slotOf[0];
                a[2] = slotOf[2];
                break;
            case NPS_MUL:
                a[0] = slotOf[0];
                a[1] = slotOf[1];
                break;
            default:
                a[0] = slotOf[0];
                a[1] = slotOf[1];
                a[2] = slotOf[2];
                break;
        }
        SetPsField(q.Instr, PS_ALPHA_COISSUE, 1);
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t swizzle = PassSwz(q, k);
            // The low six bits keep the B, G and R slots. With swizzle 0xE4 and slot 1 this is
            // 0x24 | 0x40 = 0x64.
            SetPsField(q.Instr, PS_SRC_SWIZZLE[k], (swizzle & 0x3F) | (a[k] << 6));
        }
        SetPsField(q.Instr, PS_WRITE_MASK, Mask(q) | PS_MASK_A);
        SetPsField(q.Instr, PS_SATURATE, GetPsField(q.Instr, PS_SATURATE) | (GetPsField(r.Instr, PS_SATURATE) & 1));
        SetPhase(q, std::max(PassPhase(q), PassPhase(r)));
        return true;
    };
    // The co-issued A channel runs q's own opcode on the operands its A slots name: r folds only into a q of
    // the same opcode.
    for (uint32_t ri = list.n; ri-- > 1;) {
        const SHADER_IR_RECORD& r = list.r[ri];
        if (!HasDst(r) || !single(r))
            continue;
        for (uint32_t qi = ri; qi-- > 0;) {
            // Tested before the fold, so r does not pass a record it depends on and does not join
            // one either.
            if (Dependent(list.r[qi], r))
                break;
            if (Op(list.r[qi]) == Op(r) && fold(qi, ri)) {
                Remove(state, list, ri);
                break;
            }
        }
    }
    // Second sweep: the records still unpaired are pushed down to a later partner, under the same
    // dependency rule.
    for (uint32_t ri = 0; ri < list.n; ++ri) {
        const SHADER_IR_RECORD& r = list.r[ri];
        if (!HasDst(r) || !single(r))
            continue;
        for (uint32_t qi = ri + 1; qi < list.n; ++qi) {
            if (Dependent(list.r[qi], r))
                break;
            if (Op(list.r[qi]) == Op(r) && fold(qi, ri)) {
                Remove(state, list, ri);
                --ri;
                break;
            }
        }
    }
}

// Replaces reads of a temporary that was copied from a texture register by reads of that register.
// Moves are marked during the scan and removed together afterwards, which keeps record indices
// valid in the meantime.
void PropagateTextureMoves(HAL_CONTEXT*, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD*) {
    if (state == nullptr)
        return;
    List list = Records(state, start);
    if (list.n <= 1)
        return;
    constexpr uint32_t kSelfWord0 = 0x1FFFE3F, kSelfWord1 = 0x7FF0, kSelfWord1Value = 0x7210;
    constexpr uint32_t kMoveWord0 = 0x1FFFE70, kMoveWord1 = 0x7FE0, kMoveWord1Value = 0x7220;
    constexpr uint32_t kAllChannelsWord0 = 0x1E00;
    bool marked[PS_SCRATCH_RECORDS]{};
    for (uint32_t i = 0; i < list.n; ++i) {
        const SHADER_IR_RECORD& mov = list.r[i];
        if (Op(mov) != NPS_MOV || !PlainMove(mov) || !HasDst(mov) || !Present(mov, 0))
            continue;
        // A move of a register onto itself.
        if ((mov.Instr.Word0 & kSelfWord0) == kAllChannelsWord0 && (mov.Instr.Word1 & kSelfWord1) == kSelfWord1Value &&
            mov.DstKind == mov.Src[0].Kind && mov.DstNumber == mov.Src[0].Number && mov.DstClass == mov.SrcClass[0]) {
            // Copying a register onto itself changes nothing, so no reader needs rewriting.
            marked[i] = true;
            continue;
        }
        // The tested bits demand a full write mask and the identity swizzle. That is why the
        // readers can keep their own swizzles when their register is exchanged.
        if ((mov.Instr.Word0 & kMoveWord0) != kAllChannelsWord0 || (mov.Instr.Word1 & kMoveWord1) != kMoveWord1Value ||
            (mov.Flags & PS_IR_TEXTURE_MOVE_KEPT) != 0 || mov.DstKind != PS_KIND_TEMP ||
            !ReadsTextureKind(mov.Src[0].Kind))
            continue;
        const uint32_t d = mov.DstNumber;
        bool keep = false, dead = false;
        uint32_t live = kPassMaskAll;
        // Pairs of record index and source number, collected first and applied only if the whole
        // scan succeeds. A move is thus either replaced in all its readers or left alone.
        uint32_t rewrites[PS_SCRATCH_RECORDS][3];
        uint32_t count = 0;
        for (uint32_t j = i + 1; j < list.n && !keep && !dead; ++j) {
            const SHADER_IR_RECORD& r = list.r[j];
            bool reads[3]{};
            bool any = false;
            for (uint32_t k = 0; k < 3; ++k) {
                // A read counts only if it touches a channel that still holds the moved value; a
                // read of later writes alone has nothing to do with this move.
                reads[k] = SrcIs(r, k, PS_KIND_TEMP, d) && (ChannelsRead(r, k) & live) != 0;
                any = any || reads[k];
            }
            if (any) {
                // The engine reads at most two texture registers unless the third repeats one of them.
                uint32_t kind[3], number[3];
                bool allTexture = true;
                for (uint32_t k = 0; k < 3; ++k) {
                    // The operands are judged as they would be after the rewrite. A record that
                    // reads textures 0 and 1 plus this temporary, copied from texture 2, would
                    // then read three different ones, so the move stays.
                    kind[k] = reads[k] ? mov.Src[0].Kind : r.Src[k].Kind;
                    number[k] = reads[k] ? mov.Src[0].Number : r.Src[k].Number;
                    allTexture = allTexture && Present(r, k) && ReadsTextureKind(kind[k]);
                }
                if (allTexture && !(kind[2] == kind[0] && number[2] == number[0]) &&
                    !(kind[2] == kind[1] && number[2] == number[1])) {
                    keep = true;
                    break;
                }
                for (uint32_t k = 0; k < 3; ++k) {
                    if (!reads[k])
                        continue;
                    if ((ChannelsRead(r, k) & ~live) != 0) {
                        keep = true; // part of the value comes from a later write
                        break;
                    }
                    rewrites[count][0] = j;
                    rewrites[count][1] = k;
                    ++count;
                }
            }
            // Tested after the reads, since a record may use the old value while overwriting it.
            // An exporting record does not end the value.
            if (PassWritesTemp(r, d) && GetPsField(r.Instr, PS_EXPORT) == 0) {
                live &= ~Mask(r);
                dead = live == 0;
            }
            // Past a write of the texture register a reader would see the new value.
            if (!dead && HasDst(r) && r.DstKind == mov.Src[0].Kind && r.DstNumber == mov.Src[0].Number)
                keep = true;
        }
        // Temporary 0 is the result of a 1.x program: a move into it that nobody overwrites stays.
        if (keep || (!dead && d == 0))
            continue;
        for (uint32_t k = 0; k < count; ++k) {
            SHADER_IR_RECORD& r = list.r[rewrites[k][0]];
            const uint32_t slot = rewrites[k][1];
            PassSetSource(r, slot, mov.Src[0].Kind, mov.Src[0].Number, mov.SrcClass[0],
                          GetPsField(mov.Instr, PS_SRC0_SEL), 0);
            if (mov.Src[0].Kind == PS_KIND_TEXTURE)
                r.Flags |= PS_IR_SRC0_TEXTURE << slot;
        }
        marked[i] = true;
    }
    // The last record is kept even if marked. The loop runs backwards so that the marks of the
    // records still to be visited match their indices.
    const bool lastMarked = marked[list.n - 1];
    for (uint32_t i = list.n; i-- > 0;)
        if (marked[i] && !(lastMarked && i + 1 == list.n))
            Remove(state, list, i);
}

// Gives the records between two groups of fetch-slot writes the later phase where possible. Only
// phase bits change, not the order. Each range is walked backwards until a record is found that
// must run before a fetch.
void DeferToLaterPhase(HAL_CONTEXT*, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD*) {
    if (state == nullptr)
        return;
    List list = Records(state, start);
    uint32_t deepest = 0;
    for (uint32_t i = 0; i < list.n; ++i)
        deepest = std::max(deepest, PassPhase(list.r[i]));
    // Index of the first record in the phase that writes a fetch slot, or -1, in which case the
    // caller skips that range.
    auto firstFetch = [&](uint32_t phase) -> int32_t {
        for (uint32_t i = 0; i < list.n; ++i)
            if (PassPhase(list.r[i]) == phase && HasDst(list.r[i]) && list.r[i].DstKind == PS_KIND_FETCH_SLOT)
                return static_cast<int32_t>(i);
        return -1;
    };
    for (uint32_t p = 1; p <= deepest; ++p) {
        // Phase 1 starts its range at record 0 and the deepest phase ends it at the list's end;
        // the limits in between are the first fetch-slot writes.
        const int32_t before = p == 1 ? 0 : firstFetch(p - 1);
        const int32_t after = p == deepest ? static_cast<int32_t>(list.n) : firstFetch(p);
        if (before < 0 || after < 0)
            continue;
        // The temporaries that fetch-slot writes seen so far in this range read as their source.
        // It starts empty for each phase.
        bool noted[PS_TEMP_NUMBERS]{};
        for (int32_t i = after - 1; i > before; --i) {
            SHADER_IR_RECORD& r = list.r[i];
            // This record produces a value such a fetch-slot write needs, so it and all before it
            // keep their phase. If record 4 loads a slot from temporary 2 and record 2 writes that
            // temporary, the walk changes records down to 3 and stops.
            if (HasDst(r) && r.DstKind == PS_KIND_TEMP && r.DstNumber < PS_TEMP_NUMBERS && noted[r.DstNumber])
                break;
            if (HasDst(r) && r.DstKind == PS_KIND_FETCH_SLOT && Present(r, 0) && r.Src[0].Number < PS_TEMP_NUMBERS)
                noted[r.Src[0].Number] = true;
            if (PassPhase(r) != p)
                SetPhase(r, p);
        }
    }
}

// Replaces a vector constant multiplied by the R channel of another constant with one driver
// constant. The two constant numbers are left in the compile state, and the MUL becomes a MOV.
void MatchConstantProductPattern(HAL_CONTEXT*, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD*) {
    if (state == nullptr)
        return;
    List list = Records(state, start);
    constexpr uint32_t kAlphaWriteBit = 1u << 12;
    // Word0 of the move: saturate, shift, negation and source 0's modifier; of the product: sources 0 and 1.
    constexpr uint32_t kMoveModifiers = (3u << 15) | (7u << 17) | (1u << 20) | (7u << 22);
    constexpr uint32_t kProductSourceModifiers = 0x3Fu << 22;
    for (uint32_t i = 0; i + 1 < list.n; ++i) {
        const SHADER_IR_RECORD& mov = list.r[i];
        SHADER_IR_RECORD& mul = list.r[i + 1];
        // The driver constant holds the plain product of the two constants: a modifier, shift or scale on the
        // operands would be lost in it.
        if (Op(mov) != NPS_MOV || !PlainMove(mov) || (mov.Instr.Word0 & kMoveModifiers) != 0 || !HasDst(mov) ||
            Mask(mov) != PS_MASK_A || !Present(mov, 0) || mov.Src[0].Kind != PS_KIND_CONSTANT ||
            PassSwz(mov, 0) != kSwizzleRRRR)
            continue;
        // The MUL must directly follow the move, read the moved A in all slots of source 0 and
        // take the other constant unswizzled in source 1.
        if (Op(mul) != NPS_MUL || (Mask(mul) & ~PS_MASK_A) != kPassMaskBgr || !PassPlain(mul) ||
            (mul.Instr.Word0 & kProductSourceModifiers) != 0 || !SrcIs(mul, 0, mov.DstKind, mov.DstNumber) ||
            PassSwz(mul, 0) != kPassSwizzleAAAA || !Present(mul, 1) || mul.Src[1].Kind != PS_KIND_CONSTANT ||
            PassSwz(mul, 1) != kIdentitySwizzle)
            continue;
        // The move that replaces the product writes A too: the move's own value when both write one register,
        // the product's when the product wrote A; any other register keeps its A only as a product.
        if ((Mask(mul) & PS_MASK_A) == 0 && !PassSameDst(mov, mul))
            continue;
        state->Flags |= PS_STATE_CONSTANT_PRODUCT;
        // Asks about the product's original mask, so it has to come before the mask is widened to
        // all channels below.
        if ((mul.Instr.Word0 & kAlphaWriteBit) != 0)
            state->Flags16 |= PS_F16_PRODUCT_ALPHA;
        // Entry 0 is the vector constant and entry 1 the one whose R multiplies it: c2 * c5.r is
        // stored as 2, 5.
        state->ProductConstants[0] = static_cast<uint8_t>(mul.Src[1].Number);
        state->ProductConstants[1] = static_cast<uint8_t>(mov.Src[0].Number);
        const uint32_t cls = mul.SrcClass[1];
        SetPsField(mul.Instr, PS_OPCODE, NPS_MOV);
        SetPsField(mul.Instr, PS_WRITE_MASK, kPassMaskAll);
        PassSetSource(mul, 0, PS_KIND_DRIVER_CONSTANT, kProductDriverConstant, cls, PS_SEL_CONSTANT, 0);
        SetPsField(mul.Instr, PS_SRC0_SWIZZLE, PassSwz(mul, 1));
        SetPsField(mul.Instr, PS_SRC0_MOD, 0);
        mul.Flags |= PS_IR_READS_CONSTANT;
        // The state has room for one pair of constants, so only the first match is replaced.
        return;
    }
}

// Gives the temporaries new numbers from 1 upward. Records are walked from the deepest phase to
// phase 0 and backwards within each, so a register is taken at a value's last read and released at
// the write that produced it. Temporary 0 keeps its number.
void RenameTemporaries(HAL_CONTEXT* hal, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD*) {
    if (state == nullptr)
        return;
    List list = Records(state, start);
    uint32_t n = state->NativeCount;
    constexpr uint32_t kCapsNativeTemps = 15;
    if (hal != nullptr && hal->EngineLimits != nullptr && hal->EngineLimits[kCapsNativeTemps] < n)
        n = hal->EngineLimits[kCapsNativeTemps];
    // Number 0 is not handed out, so with fewer than two registers there is nothing to assign.
    if (n < 2 || list.n == 0)
        return;
    // Map first, write after: a walk that finds no free register leaves every record as it was.
    static_assert(PS_TEMP_NUMBERS == 2 * PS_MAX_NATIVE_TEMPS);
    constexpr uint32_t kNone = 0xFF;
    // From an old number to its present new one. An entry returns to kNone when the value's writes
    // have all been met, so one old number may receive different registers at different places.
    std::array<uint8_t, PS_TEMP_NUMBERS> map;
    map.fill(kNone);
    // For each new register, the channels read by records already visited whose write has not been
    // met yet.
    std::array<uint8_t, PS_MAX_NATIVE_TEMPS> live{};
    std::array<uint32_t, PS_MAX_NATIVE_TEMPS> lastUse;
    lastUse.fill(list.n - 1);
    // The results start as the old numbers, so records the walk has no reason to touch are written
    // back unchanged.
    uint16_t newDst[PS_SCRATCH_RECORDS];
    uint16_t newSrc[PS_SCRATCH_RECORDS][3];
    uint32_t renamedFlags[PS_SCRATCH_RECORDS]{};
    for (uint32_t i = 0; i < list.n; ++i) {
        newDst[i] = list.r[i].DstNumber;
        for (uint32_t k = 0; k < 3; ++k)
            newSrc[i][k] = list.r[i].Src[k].Number;
    }
    // Keeps an existing assignment, otherwise takes the lowest register from 1 that has no live
    // channel and is not mapped to another old number. kNone means there is none, and the caller
    // gives up the whole pass.
    auto mapOf = [&](uint32_t old) -> uint32_t {
        if (old >= PS_TEMP_NUMBERS)
            return kNone;
        if (map[old] != kNone)
            return map[old];
        for (uint32_t t = 1; t < n; ++t) {
            bool taken = live[t] != 0;
            for (uint32_t o = 0; o < PS_TEMP_NUMBERS && !taken; ++o)
                taken = map[o] == t;
            if (!taken) {
                map[old] = static_cast<uint8_t>(t);
                return t;
            }
        }
        return kNone;
    };
    uint32_t deepest = 0;
    for (uint32_t i = 0; i < list.n; ++i)
        deepest = std::max(deepest, PassPhase(list.r[i]));
    for (uint32_t phase = deepest + 1; phase-- > 0;) {
        for (uint32_t i = list.n; i-- > 0;) {
            const SHADER_IR_RECORD& r = list.r[i];
            if (PassPhase(r) != phase)
                continue;
            // A removed record still gets a new destination number, but it neither ends a value
            // nor counts as a reader.
            const bool removed = Removed(r);
            uint32_t dstNew = kNone;
            if (HasDst(r) && r.DstKind == PS_KIND_TEMP && r.DstNumber != 0) {
                dstNew = mapOf(r.DstNumber);
                if (dstNew == kNone)
                    return;
                // Phases are walked out of list order, so a write releases channels only if the
                // latest noted read is not ahead of it. With BGR live (7), a write of G and R
                // leaves 1, and a write of B then frees the register.
                if (!removed && lastUse[dstNew] >= i) {
                    live[dstNew] &= static_cast<uint8_t>(~Mask(r));
                    if (live[dstNew] == 0) {
                        map[r.DstNumber] = kNone;
                        lastUse[dstNew] = list.n - 1;
                    }
                }
                newDst[i] = static_cast<uint16_t>(dstNew);
            }
            if (removed)
                continue;
            // Sources come after the destination, so a register just released by this record's
            // write can be given to one of its own operands.
            for (uint32_t k = 0; k < 3; ++k) {
                if (!SrcIs(r, k, PS_KIND_TEMP, r.Src[k].Number) || r.Src[k].Number == 0)
                    continue;
                // Going backwards, an old number without a mapping is met at the last read of its
                // value. The flag is set if that read gets a register other than the record's
                // destination.
                const bool fresh = r.Src[k].Number < PS_TEMP_NUMBERS && map[r.Src[k].Number] == kNone;
                const uint32_t t = mapOf(r.Src[k].Number);
                if (t == kNone)
                    return;
                if (fresh && t != dstNew)
                    renamedFlags[i] |= PS_IR_RENAMED_SRC0 << k;
                lastUse[t] = i;
                // The channels the slot's swizzle names (B, G and R of a co-issued record, whose A slots name
                // operand slots: every channel of its registers counts as read then).
                uint32_t named = 0;
                // All four slots count, even those for channels the record does not write. This
                // may hold a register longer than ChannelsRead would, but not too short.
                for (uint32_t c = 0; c < 4; ++c)
                    named |= 1u << Code(PassSwz(r, k), c);
                live[t] |= static_cast<uint8_t>(CoIssued(r) ? kPassMaskAll : named);
                newSrc[i][k] = static_cast<uint16_t>(t);
            }
        }
    }
    // Reached only when every temporary found a register. The record's number and the
    // instruction's select and high bit are changed together so that they keep naming the same
    // register.
    for (uint32_t i = 0; i < list.n; ++i) {
        SHADER_IR_RECORD& r = list.r[i];
        r.Flags |= renamedFlags[i];
        if (HasDst(r) && r.DstKind == PS_KIND_TEMP) {
            r.DstNumber = newDst[i];
            SetPsField(r.Instr, PS_DST_SEL, newDst[i] & 0xF);
            SetPsField(r.Instr, PS_DST_TEMP_HIGH, (newDst[i] >> 4) & 1);
        }
        for (uint32_t k = 0; k < 3; ++k) {
            // Compared with its own number, this asks only whether the source is present and is a
            // temporary.
            if (!SrcIs(r, k, PS_KIND_TEMP, r.Src[k].Number))
                continue;
            r.Src[k].Number = newSrc[i][k];
            SetPsField(r.Instr, PS_SRC_SEL[k], SelectOf(PS_KIND_TEMP, newSrc[i][k]));
            SetPsField(r.Instr, PS_SRC_TEMP_HIGH[k], (newSrc[i][k] >> 4) & 1);
        }
    }
}
