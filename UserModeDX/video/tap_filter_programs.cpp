// The eight-tap filter programs: instruction encoders, the two tails and the sixteen program builders (see
// tap_filter_programs.h).
#include "UserModeDX/video/tap_filter_programs.h"

namespace {

// Argument masks.
constexpr uint32_t kSourceMask = 0x7F;
constexpr uint32_t kTempMask = 0xF;

// Word 0: destination of an output-capable encoder given TAP_FILTER_DST_OUTPUT: colour output 0 (0x10), format
// bit 8, saturate (bits 15-16). Any other destination: the temporary with format bit 8.
constexpr uint32_t kW0Output = 0x18110;
// kW0Output already contains this bit, so only the temporary path has to add it.
constexpr uint32_t kW0Format2 = 0x100;
constexpr uint32_t kW0MaskShift = 9;
constexpr uint32_t kW0NegateC = 1u << 28;
// Write masks (bit n = channel n).
constexpr uint32_t kAllChannels = 0xF;
constexpr uint32_t kChannel0 = 0x1, kChannel1 = 0x2, kChannel2 = 0x4;
constexpr uint32_t kChannels23 = 0xC, kChannels01 = 0x3;

// Word 1: A (bits 0-6), A format (15-16), B (17-23), B swizzle (24-31).
constexpr uint32_t kW1AFormat2 = 2u << 15;
constexpr uint32_t kW1BShift = 17;
constexpr uint32_t kW1BSwizzleField = 0xFFu << 24;
// 0xAA is the two-bit selector 2 four times over, so all four channels of B read channel 2.
constexpr uint32_t kW1BReplicateChannel2 = 0xAAu << 24;
// Word 2: B format (0-1), C (2-8), C format (17-18), the group bit that doubles C (21), opcode (27-31).
constexpr uint32_t kW2BFormat2 = 2;
constexpr uint32_t kW2CShift = 2;
constexpr uint32_t kW2CFormat2 = 2u << 17;
constexpr uint32_t kW2DoubleC = 1u << 21;
constexpr uint32_t kW2OpcodeShift = 27;

// Opcodes.
constexpr uint32_t kOpMove = NPS_MOV, kOpMad = NPS_MAD, kOpSub = NPS_ADD, kOpMul = NPS_MUL, kOpDot = NPS_DP4,
                   kOpCmp = NPS_CMP, kOpRange26 = NPS_VIDEO_COMBINE_26, kOpRange27 = NPS_VIDEO_COMBINE_27;

// Registers of the programs (source codes).
constexpr uint32_t kT0 = PS_SEL_TEXTURE;
constexpr uint32_t kR0 = PS_SEL_TEMP;
constexpr uint32_t kC0 = PS_SEL_CONSTANT;
constexpr uint32_t T(uint32_t n) {
    return kT0 + n;
}
constexpr uint32_t R(uint32_t n) {
    return kR0 + n;
}
constexpr uint32_t C(uint32_t n) {
    return kC0 + n;
}
// Temporaries as destinations.
constexpr uint32_t kDstR0 = 0, kDstR1 = 1, kDstR2 = 2, kDstR3 = 3, kDstR4 = 4, kDstR5 = 5;

// Cuts a source code to the seven bits of its field. Without the mask, a larger code in B, shifted
// by 17, would spill into the swizzle at bits 24 to 31.
uint32_t Src(uint32_t reg) {
    return reg & kSourceMask;
}
// The shift leaves five bits, so an opcode above 31 would silently lose its upper bits.
uint32_t Opcode(uint32_t opcode) {
    return opcode << kW2OpcodeShift;
}

// Word 0 of a temporary destination, and of an output-capable one.
uint32_t TempDst(uint32_t dst, uint32_t mask) {
    // For r1 with all channels this gives 0x1 | 0x100 | 0x1E00 = 0x1F01.
    return (dst & kTempMask) | kW0Format2 | mask << kW0MaskShift;
}
// The output flag wins over the register number, which is then ignored. With all channels the
// output word is 0x18110 | 0x1E00 = 0x19F10.
uint32_t OutputOrTempDst(uint32_t dst, uint32_t mask) {
    if (dst & TAP_FILTER_DST_OUTPUT)
        return kW0Output | mask << kW0MaskShift;
    return TempDst(dst, mask);
}

// The base instruction with word 0, A (format aFormat), B and C added; B and C take format 2 when present.
struct Operands {
    uint32_t a;
    // Already shifted into place: either 0 or kW1AFormat2, because Put ORs it straight into word
    // 1.
    uint32_t aFormat;
    // When false, b is ignored and the base instruction's B fields stay as they are; hasC does the
    // same for c.
    bool hasB;
    uint32_t b;
    bool hasC;
    uint32_t c;
};
// Works on a copy of the base instruction and stores it whole, so the slot's earlier content does
// not matter. Word 0 is replaced, but words 1 and 2 are only ORed into and keep the base's bits.
// An encoder that needs another swizzle or an extra bit must therefore patch the slot after this
// call, as TapEncodeCmpChannel2 and TapEncodeSubDoubled do.
void Put(NATIVE_PS_INSTR* slot, uint32_t w0, uint32_t opcode, const Operands& op) {
    NATIVE_PS_INSTR in = TAP_FILTER_BASE_INSTR;
    in.Word0 = w0;
    in.Word1 |= Src(op.a) | op.aFormat;
    if (op.hasB) {
        in.Word1 |= Src(op.b) << kW1BShift;
        in.Word2 |= kW2BFormat2;
    }
    if (op.hasC)
        in.Word2 |= Src(op.c) << kW2CShift | kW2CFormat2;
    in.Word2 |= Opcode(opcode);
    *slot = in;
}

// A keeps format 0 here while B gets format 2 from Put. The colour tail relies on this operand
// order: the conversion constant goes in as A and the picture value as B.
void Dot(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t mask) {
    Put(slot, OutputOrTempDst(dst, mask), kOpDot, {a, 0, true, b, false, 0});
}

// The taps of each centre position, as (tap, constant) pairs in program order.
struct Tap {
    uint8_t tap;
    uint8_t constant;
};
// Entries beyond count are zero, which would read as tap 0 with constant 0, so loops must stop at
// count.
struct TapList {
    uint32_t count;
    Tap taps[TAP_FILTER_MAX_TAPS];
};
// Row n covers the taps from n - 4 to n + 4 that exist: row 0 has taps 0 to 4, row 5 has taps 1 to
// 7. Rows n and 7 - n mirror each other, tap k in one having the constant of tap 7 - k in the
// other, so a change to one row needs the same change in its partner. Near the ends the outermost
// tap takes a different constant: 1, 9 and 0 for tap 0 in rows 0, 1 and 2.
constexpr TapList kTaps[TAP_FILTER_CENTRES] = {
    {5, {{0, 1}, {1, 6}, {2, 6}, {3, 8}, {4, 8}}},
    {6, {{0, 9}, {1, 0}, {2, 6}, {3, 6}, {4, 8}, {5, 8}}},
    {7, {{0, 0}, {1, 6}, {2, 0}, {3, 6}, {4, 6}, {5, 8}, {6, 8}}},
    {8, {{0, 6}, {1, 6}, {2, 6}, {3, 0}, {4, 6}, {5, 6}, {6, 8}, {7, 8}}},
    {8, {{0, 8}, {1, 8}, {2, 6}, {3, 6}, {4, 0}, {5, 6}, {6, 6}, {7, 6}}},
    {7, {{1, 8}, {2, 8}, {3, 6}, {4, 6}, {5, 0}, {6, 6}, {7, 0}}},
    {6, {{2, 8}, {3, 8}, {4, 6}, {5, 6}, {6, 0}, {7, 9}}},
    {5, {{3, 8}, {4, 8}, {5, 6}, {6, 6}, {7, 1}}},
};

// Colour conversion constants of the colour tail: three channel dot products and the final scale.
constexpr uint32_t kColorChannel2 = 10, kColorChannel1 = 11, kColorChannel0 = 12, kColorScale = 13;
// The range threshold constant.
constexpr uint32_t kThreshold = 3;

// The taps into r0: the first a multiply, the rest multiply-adds onto r0.
NATIVE_PS_INSTR* WriteTaps(uint32_t context, NATIVE_PS_INSTR* at, const TapList& list) {
    // Emits one instruction per list entry. The first must be the plain multiply, since r0 holds
    // nothing yet that a multiply-add could build on.
    for (uint32_t k = 0; k < list.count; ++k, ++at) {
        const uint32_t tap = T(list.taps[k].tap), weight = C(list.taps[k].constant);
        if (k == 0)
            TapEncodeMul(context, at, kDstR0, tap, weight);
        else
            TapEncodeMad(context, at, kDstR0, tap, weight, R(0));
    }
    return at;
}

// Tail instructions 1 to 12: r1 = range of the taps minus twice the threshold.
NATIVE_PS_INSTR* WriteRange(uint32_t context, NATIVE_PS_INSTR* at) {
    // r4 and r5 keep taps 0 and 3 for both chains, so they must not be reused before the second
    // chain has read them. All eight taps are read whatever the centre, even those its weight list
    // leaves out. r0 holds the weighted sum and must stay untouched here.
    TapEncodeMove(context, at++, kDstR4, T(0));
    TapEncodeOp26(context, at++, kDstR1, R(4), T(1), T(2));
    TapEncodeMove(context, at++, kDstR5, T(3));
    TapEncodeOp26(context, at++, kDstR2, R(5), T(4), T(5));
    TapEncodeOp26(context, at++, kDstR1, R(1), R(2), T(6));
    // Only tap 7 is left to fold in, so r2 goes in a second time to fill the third operand.
    TapEncodeOp26(context, at++, kDstR1, R(1), R(2), T(7));
    // r2 can be overwritten from here on, because the first chain has ended in r1.
    TapEncodeOp27(context, at++, kDstR2, R(4), T(1), T(2));
    TapEncodeOp27(context, at++, kDstR3, R(5), T(4), T(5));
    TapEncodeOp27(context, at++, kDstR2, R(2), R(3), T(6));
    TapEncodeOp27(context, at++, kDstR2, R(2), R(3), T(7));
    // The second chain's result minus the first's: r2 - r1.
    TapEncodeSub(context, at++, kDstR1, R(2), R(1));
    TapEncodeSubDoubled(context, at++, kDstR1, R(1), C(kThreshold));
    return at;
}

// Tail instructions 13 to 17 of the colour form: select into r0, convert into r1, scale into the output.
NATIVE_PS_INSTR* WriteColorTail(uint32_t context, NATIVE_PS_INSTR* at, uint32_t centreTap) {
    // This has to come before the dot products, which overwrite r1 and so destroy the value the
    // selection depends on.
    TapEncodeCmp(context, at++, kDstR0, centreTap, R(1), R(0));
    // The three dot products each write a single channel of r1 and read the whole of r0, so the
    // selected colour must stay in r0 until the last of them.
    TapEncodeDotChannel2(context, at++, kDstR1, C(kColorChannel2), R(0));
    TapEncodeDotChannel1(context, at++, kDstR1, C(kColorChannel1), R(0));
    TapEncodeDotChannel0(context, at++, kDstR1, C(kColorChannel0), R(0));
    TapEncodeMulA0(context, at++, TAP_FILTER_DST_OUTPUT, C(kColorScale), R(1));
    return at;
}

// Writes the weighted sum, then the tail, and returns the length as the distance the write
// position moved. The length is the tap count plus 12 range instructions plus 1, or plus 5 in the
// colour form: centre 0 gives 18 or 22. The buffer is not checked and must hold up to 25
// instructions, reached by centres 3 and 4 with colour.
template <uint32_t Centre>
void BuildProgram(uint32_t context, NATIVE_PS_INSTR* buffer, uint32_t* countOut, uint32_t colorFlag, bool masked,
                  uint32_t channelFlag) {
    // Centre also indexes kTaps, so a value out of range is stopped at compile time.
    static_assert(Centre < TAP_FILTER_CENTRES);
    NATIVE_PS_INSTR* at = WriteTaps(context, buffer, kTaps[Centre]);
    if (masked)
        AppendTapFilterTail(context, &at, T(Centre), colorFlag, channelFlag);
    else
        AppendTapFilterTail(context, &at, T(Centre), colorFlag);
    *countOut = static_cast<uint32_t>(at - buffer);
}

} // namespace

// ---- encoders
void TapEncodeMul(uint32_t, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b) {
    Put(slot, TempDst(dst, kAllChannels), kOpMul, {a, kW1AFormat2, true, b, false, 0});
}

void TapEncodeMad(uint32_t, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    Put(slot, TempDst(dst, kAllChannels), kOpMad, {a, kW1AFormat2, true, b, true, c});
}

void TapEncodeMove(uint32_t, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a) {
    Put(slot, OutputOrTempDst(dst, kAllChannels), kOpMove, {a, kW1AFormat2, false, 0, false, 0});
}

void TapEncodeOp26(uint32_t, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    Put(slot, TempDst(dst, kAllChannels), kOpRange26, {a, kW1AFormat2, true, b, true, c});
}

void TapEncodeOp27(uint32_t, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    Put(slot, TempDst(dst, kAllChannels), kOpRange27, {a, kW1AFormat2, true, b, true, c});
}

// Subtraction is an add with C negated, a + (-c). The second operand goes into C, not B, because
// the negate bit used here belongs to C.
void TapEncodeSub(uint32_t, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t c) {
    Put(slot, TempDst(dst, kAllChannels) | kW0NegateC, kOpSub, {a, kW1AFormat2, false, 0, true, c});
}

void TapEncodeSubDoubled(uint32_t context, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t c) {
    TapEncodeSub(context, slot, dst, a, c);
    // Set after TapEncodeSub, which rewrites the whole slot. The result is a - 2c.
    slot->Word2 |= kW2DoubleC;
}

void TapEncodeCmp(uint32_t, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    Put(slot, OutputOrTempDst(dst, kAllChannels), kOpCmp, {a, kW1AFormat2, true, b, true, c});
}

void TapEncodeCmpChannel2(uint32_t, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c,
                          uint32_t channelFlag) {
    // Bit 0 of channelFlag decides the mask: set gives 0xF, clear gives 0xC, and then channels 0
    // and 1 of the destination are not written.
    const uint32_t mask = kChannels23 | ((channelFlag & 1) ? kChannels01 : 0);
    Put(slot, OutputOrTempDst(dst, mask), kOpCmp, {a, kW1AFormat2, true, b, true, c});
    // The old swizzle is cleared first because Put leaves the base's value there, and ORing would
    // mix the two. The selection then follows channel 2 of B for every written channel.
    slot->Word1 = (slot->Word1 & ~kW1BSwizzleField) | kW1BReplicateChannel2;
}

void TapEncodeMulA0(uint32_t, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b) {
    Put(slot, OutputOrTempDst(dst, kAllChannels), kOpMul, {a, 0, true, b, false, 0});
}

void TapEncodeDotChannel2(uint32_t, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b) {
    Dot(slot, dst, a, b, kChannel2);
}
void TapEncodeDotChannel1(uint32_t, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b) {
    Dot(slot, dst, a, b, kChannel1);
}
void TapEncodeDotChannel0(uint32_t, NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b) {
    Dot(slot, dst, a, b, kChannel0);
}

// ---- tails
void AppendTapFilterTail(uint32_t context, NATIVE_PS_INSTR** position, uint32_t centreTap, uint32_t colorFlag) {
    NATIVE_PS_INSTR* at = WriteRange(context, *position);
    if (colorFlag & 1)
        at = WriteColorTail(context, at, centreTap);
    else
        TapEncodeCmp(context, at++, TAP_FILTER_DST_OUTPUT, centreTap, R(1), R(0));
    *position = at;
}

void AppendTapFilterTail(uint32_t context, NATIVE_PS_INSTR** position, uint32_t centreTap, uint32_t colorFlag,
                         uint32_t channelFlag) {
    NATIVE_PS_INSTR* at = WriteRange(context, *position);
    // The colour form ignores channelFlag and writes all channels; the flag matters only in the
    // other branch.
    if (colorFlag & 1)
        at = WriteColorTail(context, at, centreTap);
    else
        TapEncodeCmpChannel2(context, at++, TAP_FILTER_DST_OUTPUT, centreTap, R(1), R(0), channelFlag);
    *position = at;
}

// ---- programs
template <uint32_t Centre>
void BuildTapFilterProgram(uint32_t context, NATIVE_PS_INSTR* buffer, uint32_t* countOut, uint32_t colorFlag) {
    // The final 0 is not read, because masked is false.
    BuildProgram<Centre>(context, buffer, countOut, colorFlag, false, 0);
}

template <uint32_t Centre>
void BuildTapFilterProgram(uint32_t context, NATIVE_PS_INSTR* buffer, uint32_t* countOut, uint32_t colorFlag,
                           uint32_t channelFlag) {
    BuildProgram<Centre>(context, buffer, countOut, colorFlag, true, channelFlag);
}

// The sixteen members.
#define TAP_FILTER_MEMBERS(n)                                                                                          \
    template void BuildTapFilterProgram<n>(uint32_t, NATIVE_PS_INSTR*, uint32_t*, uint32_t);                           \
    template void BuildTapFilterProgram<n>(uint32_t, NATIVE_PS_INSTR*, uint32_t*, uint32_t, uint32_t);
// The template bodies live in this file, so other files can link only to the centres instantiated
// here. A further centre would need its own line as well as a row in kTaps.
TAP_FILTER_MEMBERS(0)
TAP_FILTER_MEMBERS(1)
TAP_FILTER_MEMBERS(2)
TAP_FILTER_MEMBERS(3)
TAP_FILTER_MEMBERS(4)
TAP_FILTER_MEMBERS(5)
TAP_FILTER_MEMBERS(6)
TAP_FILTER_MEMBERS(7)
#undef TAP_FILTER_MEMBERS
