// The decode passes' number formats and native pixel instruction builders (see native_ps_builders.h).
#include "UserModeDX/video/native_ps_builders.h"

#include <bit>

#include "UserModeDX/state/state_services.h"

namespace {

// FP24 layout.
constexpr uint32_t kFp24SignShift = 23;
constexpr uint32_t kFp24ExponentShift = 16;
constexpr uint32_t kFp24MantissaMask = 0xFFFF;
constexpr uint32_t kFloatMantissaDrop = 7; // 23 mantissa bits of which the top 16 are kept
// The difference of the two biases, 127 - 63, so one subtraction turns one exponent field into the
// other.
constexpr int32_t kExponentRebias = 64;    // single precision's bias 127 against FP24's 63
constexpr int32_t kFp24ExponentMax = 127;

// Field masks of the builders' arguments.
constexpr uint32_t kNativeSourceMask = 0x7F;
constexpr uint32_t kNativeFormatMask = 0x3;
constexpr uint32_t kWriteMaskMask = 0xF;
constexpr uint32_t kNativeTempMask = 0xF;
constexpr uint32_t kGroupMask = 0xF;
constexpr uint32_t kScaleMask = 0x7;
constexpr uint32_t kOpcodeMask = 0x1F;
constexpr uint32_t kSwizzleMask = 0xFF;
constexpr uint32_t kColorOutputs = 4;

// Word 0 fields.
constexpr uint32_t kW0FormatShift = 7;
// Word 0 holds the destination in bits 0-5, its format in 7-8, the write mask in 9-12, saturate in
// 15-16, the scale in 17-19 and two-bit modifiers for A, B and C from bits 22, 25 and 28.
constexpr uint32_t kNativeW0MaskShift = 9;
constexpr uint32_t kW0Saturate = 0x18000;
constexpr uint32_t kW0ScaleShift = 17;
constexpr uint32_t kW0Bit20 = 1u << 20;
constexpr uint32_t kW0ModAShift = 22;
constexpr uint32_t kW0ModBShift = 25;
constexpr uint32_t kW0ModCShift = 28;
constexpr uint32_t kNativeAllChannels = 0xF;
constexpr uint32_t kAllChannelsField = kNativeAllChannels << kNativeW0MaskShift; // 0x1E00
// Word 1 fields.
constexpr uint32_t kW1ASwizzleShift = 7;
// Word 1 has no spare bits: A in 0-6, its swizzle in 7-14, its format in 15-16, B in 17-23 and the
// swizzle of B in 24-31. The format of B sits in word 2.
constexpr uint32_t kW1AFormatShift = 15;
constexpr uint32_t kNativeW1BShift = 17;
constexpr uint32_t kW1BSwizzleShift = 24;
constexpr uint32_t kW1BField = kNativeSourceMask << kNativeW1BShift;
constexpr uint32_t kW1ASwizzleField = kSwizzleMask << kW1ASwizzleShift;
// Word 2 fields.
constexpr uint32_t kNativeW2CShift = 2;
// Word 2 holds the format of B in bits 0-1, C in 2-8, its swizzle in 9-16, its format in 17-18,
// the group in 19-22 and the opcode in 27-31.
constexpr uint32_t kW2CSwizzleShift = 9;
constexpr uint32_t kW2CFormatShift = 17;
constexpr uint32_t kW2CFormatLowBit = 1u << kW2CFormatShift;
constexpr uint32_t kW2GroupShift = 19;
constexpr uint32_t kNativeW2OpcodeShift = 27;
constexpr uint32_t kW2CSwizzleField = kSwizzleMask << kW2CSwizzleShift;
constexpr uint32_t kW2OpcodeField = kOpcodeMask << kNativeW2OpcodeShift;
constexpr uint32_t kW2CField = kNativeSourceMask << kNativeW2CShift;

// Modifier codes.
constexpr uint32_t kModNegate = 1;
constexpr uint32_t kModBias = 2;
// Result scale 5: the result divided by 8.
constexpr uint32_t kScaleEighth = 5;
// Read as signed three-bit numbers, 7 is -1 and 5 is -3, which matches the factors 2^-1 and 2^-3
// of the two scales.
constexpr uint32_t kScaleHalf = 7;
// A swizzle has two bits per channel, so 0x55 is the value 1 four times over.
constexpr uint32_t kReplicateChannel1 = 0x55;

// Opcodes the builders write.
constexpr uint32_t kNativeOpMove = NPS_MOV, kNativeOpMad = NPS_MAD, kOpAdd = NPS_ADD, kNativeOpMul = NPS_MUL,
                   kOpDp4 = NPS_DP4, kOpDp2Add = NPS_DP2ADD, kNativeOpCmp = NPS_CMP, kOpVideo13 = NPS_VIDEO_13,
                   kOpReciprocal = NPS_RCP, kOpVideo26 = NPS_VIDEO_COMBINE_26, kOpEmpty = NPS_VIDEO_EMPTY;

// Fixed words of the fresh forms.
constexpr NATIVE_PS_INSTR kMoveF0{0x1E00, 0xE4027200, 0x0041C800, 0};
// The word 1 bases differ only in B and the format of A; 0xE4 in the top byte and 0x7200 are the
// identity swizzles of B and A.
constexpr uint32_t kW1OneB = 0xE4027200;    // B = 1.0, A format 0
constexpr uint32_t kW1Plain = 0xE4007200;   // B = 0.0, A format 0
constexpr uint32_t kW1OpSat = 0xE4017200;   // B = 0.0, A format 2
constexpr uint32_t kW1HalfSum = 0xE4037200; // B = 1.0, A format 2
// In the word 2 bases 0x1C800 is the identity swizzle of C, 0x400000 is group 8, 0x40000 is C
// format 2 and a final 2 is B format 2. Bases for a caller's group leave the group 0, and bases
// for a caller's C format leave that format 0, because the builders OR those fields in.
constexpr uint32_t kW2MoveF0Of = 0x0043C802;
constexpr uint32_t kW2ReciprocalF0 = 0x9045C802;
constexpr uint32_t kW2Dp4 = 0x3845C800;
constexpr uint32_t kW2Dp4Scaled = 0x3805C800;
constexpr uint32_t kW2MulScaled = 0x1805C800;
constexpr uint32_t kW2Mul = 0x1845C800;
constexpr uint32_t kW2MadOne = 0x0841C802;
constexpr uint32_t kW2AddOne = 0x1041C802;
constexpr uint32_t kW2Cmp = 0x6041C800;
constexpr uint32_t kW2Mad = 0x0841C800;
constexpr uint32_t kW2MadGeneral = 0x0801C800;
constexpr uint32_t kW2OpSat = 0x0045C802;
constexpr uint32_t kW2OpFormat = 0x0045C800;
constexpr uint32_t kW2Dot = 0x3845C802;
constexpr uint32_t kW2DotCF0 = 0x3841C802;
constexpr uint32_t kW2HalfSum = 0x0845C802;
constexpr uint32_t kW0DotFormat2 = 0x100;

// The destination code: 0-3 colour outputs, anything else temporary (n AND 15).
uint32_t Destination(uint32_t dst) {
    // Output 2 becomes 0x12, while 18 becomes temporary 2. Temporaries 0 to 3 can be reached only
    // through a value such as 16 + n, since the plain numbers mean outputs.
    return dst < kColorOutputs ? PS_DSTSEL_COLOR + dst : dst & kNativeTempMask;
}
bool IsOutput(uint32_t dst) {
    return dst < kColorOutputs;
}
uint32_t NativeSrc(uint32_t reg) {
    return reg & kNativeSourceMask;
}
uint32_t Fmt(uint32_t format) {
    return format & kNativeFormatMask;
}

// The swizzle of a replicate selector: 0 identity, 1 channel 3, 2 channel 2, 3 channel 1, else channel 0.
uint32_t SelectSwizzle(uint32_t select) {
    // The selectors count downwards from channel 3, so they are not channel numbers.
    // PS_SELECT_CHANNEL0 has no case of its own and lands in the default with unknown values.
    switch (select) {
        case PS_SELECT_IDENTITY:
            return PS_SWIZZLE_IDENTITY;
        case PS_SELECT_CHANNEL3:
            return 0xFF;
        case PS_SELECT_CHANNEL2:
            return 0xAA;
        case PS_SELECT_CHANNEL1:
            return 0x55;
        default:
            return 0x00;
    }
}

// Word 0 of a destination, format and mask.
uint32_t W0(uint32_t dst, uint32_t dstFormat, uint32_t mask) {
    // For temporary 2, format 2 and all channels this gives 0x2 | 0x100 | 0x1E00 = 0x1F02.
    // Saturate, scale and modifier bits stay 0, so callers can OR them in.
    return Destination(dst) | Fmt(dstFormat) << kW0FormatShift | (mask & kWriteMaskMask) << kNativeW0MaskShift;
}
// Word 1 with A and B added to a base.
uint32_t W1(uint32_t base, uint32_t a, uint32_t aFormat, uint32_t b) {
    // Nothing is cleared here: the base must have zeros wherever a nonzero argument goes. A base
    // that already selects B = 1.0 therefore needs b = 0.
    return base | NativeSrc(a) | Fmt(aFormat) << kW1AFormatShift | NativeSrc(b) << kNativeW1BShift;
}
// Word 2 with B format and C added to a base.
uint32_t W2(uint32_t base, uint32_t bFormat, uint32_t c, uint32_t cFormat) {
    // The same rule as for W1: a base with a fixed B or C format is passed 0 for it, and the OR
    // then keeps the fixed value.
    return base | Fmt(bFormat) | NativeSrc(c) << kNativeW2CShift | Fmt(cFormat) << kW2CFormatShift;
}

void NativePut(NATIVE_PS_INSTR* slot, uint32_t w0, uint32_t w1, uint32_t w2) {
    *slot = NATIVE_PS_INSTR{w0, w1, w2, 0};
}

// The multiply-add forms whose only difference is the second word's base and a modifier on C.
void MadOneFamily(NATIVE_PS_INSTR* slot, uint32_t w2Base, uint32_t w0Extra, uint32_t w1Swizzle, uint32_t dst,
                  uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t c, uint32_t cFormat, uint32_t mask) {
    // The base holds the identity swizzle, which must be cleared before another is set: 0xE4 |
    // 0x55 would give 0xF5, a mix of both. Passing 0 for B keeps the 1.0 of the base.
    const uint32_t w1 = (W1(kW1OneB, a, aFormat, 0) & ~kW1ASwizzleField) | w1Swizzle << kW1ASwizzleShift;
    NativePut(slot, W0(dst, dstFormat, mask) | w0Extra, w1, W2(w2Base, 0, c, cFormat));
}

// The selector forms' three sources into words 1 and 2.
void PutSelectSources(NATIVE_PS_INSTR* slot, const PS_VIDEO_SOURCE& a, const PS_VIDEO_SOURCE& b,
                      const PS_VIDEO_SOURCE& c) {
    // Only the swizzles are cleared before the OR. Registers and formats of the three sources must
    // still be 0 in the slot, as they are in the bases of both callers.
    slot->Word1 = (slot->Word1 & ~(kW1ASwizzleField | (kSwizzleMask << kW1BSwizzleShift))) | NativeSrc(a.Reg) |
                  SelectSwizzle(a.Select) << kW1ASwizzleShift | Fmt(a.Format) << kW1AFormatShift |
                  NativeSrc(b.Reg) << kNativeW1BShift | SelectSwizzle(b.Select) << kW1BSwizzleShift;
    slot->Word2 = (slot->Word2 & ~kW2CSwizzleField) | Fmt(b.Format) | NativeSrc(c.Reg) << kNativeW2CShift |
                  SelectSwizzle(c.Select) << kW2CSwizzleShift | Fmt(c.Format) << kW2CFormatShift;
}

// The modifier code of a general multiply-add source: bias 2, negate 1, both 3.
uint32_t Modifier(const PS_VIDEO_SOURCE& s) {
    // The result fits the two modifier bits of word 0. PsBuildMadGeneral is the one builder that
    // reads these two members.
    return (s.Bias ? kModBias : 0) | (s.Negate ? kModNegate : 0);
}

// The modifying builders' common step: the default instruction, then opcode, destination and sources.
void Modify(NATIVE_PS_INSTR* slot, uint32_t opcode, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    // The default leaves format 2 on the destination and all three sources, a full write mask and
    // group 8, and the modifying builders inherit these.
    PsBuildDefault(slot);
    slot->Word0 = (slot->Word0 & ~0x3Fu) | Destination(dst);
    // The default selects 1 for B, so the field has to be cleared first: OR-ing source 2 onto it
    // would select 3.
    slot->Word1 = (slot->Word1 & ~(kNativeSourceMask | kW1BField)) | NativeSrc(a) | NativeSrc(b) << kNativeW1BShift;
    // The swizzle, format and group of C survive this step, so a builder can still adjust them
    // afterwards.
    slot->Word2 = (slot->Word2 & ~(kW2CField | kW2OpcodeField)) | NativeSrc(c) << kNativeW2CShift |
                  (opcode & kOpcodeMask) << kNativeW2OpcodeShift;
}

} // namespace

// ---- number formats

uint32_t FloatToFp24(uint32_t bits) {
    // A shortcut for +0, which the steps below would also turn into 0. Negative zero passes
    // through them and keeps its sign bit.
    if (bits == 0)
        return 0;
    const uint32_t mantissa = (bits >> kFloatMantissaDrop) & kFp24MantissaMask;
    // 1.0 is 0x3F800000 with exponent 127, giving 127 - 64 = 63 and the result 0x3F0000. -2.5 is
    // 0xC0200000 with exponent 128, giving 64, mantissa 0x4000 and the result 0xC04000.
    int32_t e = static_cast<int32_t>((bits >> 23) & 0xFF) - kExponentRebias;
    if (e < 0)
        e = 0;
    // The largest exponent is 255 - 64 = 191, which would spill into the sign bit at 23. Clamping
    // starts at magnitudes of 2^65 and leaves the mantissa as it is.
    if (e > kFp24ExponentMax)
        e = kFp24ExponentMax;
    return (bits >> 31) << kFp24SignShift | static_cast<uint32_t>(e) << kFp24ExponentShift | mantissa;
}

uint32_t FloatToFp24(float value) {
    // Passes the bit pattern on, not the number. The argument type picks the overload, so an
    // unsigned integer is taken as raw float bits and not converted to a value.
    return FloatToFp24(std::bit_cast<uint32_t>(value));
}

uint32_t FloatToFixed12(float value) {
    return StateFloatToFixed12(value);
}

// ---- fresh builders

void PsBuildDefault(NATIVE_PS_INSTR* slot) {
    *slot = PS_VIDEO_DEFAULT_INSTR;
}

void PsBuildEmpty(NATIVE_PS_INSTR* slot) {
    PsBuildDefault(slot);
    // Only the opcode differs from the default, so the result equals PS_VIDEO_EMPTY_INSTR:
    // 0x0045C802 with 30 in the top five bits is 0xF045C802.
    slot->Word2 = (slot->Word2 & ~kW2OpcodeField) | kOpEmpty << kNativeW2OpcodeShift;
}

void PsBuildMoveF0(NATIVE_PS_INSTR* slot) {
    *slot = kMoveF0;
}

void PsBuildMoveF0Of(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a) {
    // B stays at the 1.0 of the base and the destination format is 0. The base has opcode 0, so
    // the move opcode can be OR-ed in.
    NativePut(slot, kAllChannelsField | Destination(dst), kW1OneB | NativeSrc(a),
              kW2MoveF0Of | kNativeOpMove << kNativeW2OpcodeShift);
}

void PsBuildReciprocalF0(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a) {
    // Shifting the word by 27 leaves just its opcode, so the build stops if the literal and the
    // opcode constant drift apart. The other asserts of this kind do the same.
    static_assert(kW2ReciprocalF0 >> kNativeW2OpcodeShift == kOpReciprocal);
    NativePut(slot, kAllChannelsField | Destination(dst), kW1OneB | NativeSrc(a), kW2ReciprocalF0);
}

void PsBuildDp4(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t b,
                uint32_t bFormat, uint32_t mask) {
    static_assert(kW2Dp4 >> kNativeW2OpcodeShift == kOpDp4);
    // C is not an argument: the zeros keep source 0 and the C format 2 that the base carries.
    NativePut(slot, W0(dst, dstFormat, mask), W1(kW1Plain, a, aFormat, b), W2(kW2Dp4, bFormat, 0, 0));
}

void PsBuildDp4Scaled(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t scale, uint32_t a,
                      uint32_t aFormat, uint32_t b, uint32_t bFormat, uint32_t group, uint32_t mask) {
    // The base has group 0, so the caller's group decides. Scale 0 with group 8 gives the same
    // words as PsBuildDp4: 0x3805C800 | 0x400000 = 0x3845C800.
    NativePut(slot, W0(dst, dstFormat, mask) | (scale & kScaleMask) << kW0ScaleShift, W1(kW1Plain, a, aFormat, b),
              W2(kW2Dp4Scaled, bFormat, 0, 0) | (group & kGroupMask) << kW2GroupShift);
}

void PsBuildMulScaled(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t scale, uint32_t a,
                      uint32_t aFormat, uint32_t b, uint32_t bFormat, uint32_t group, uint32_t mask) {
    static_assert(kW2MulScaled >> kNativeW2OpcodeShift == kNativeOpMul);
    // Scale 0 and group 8 reproduce PsBuildMul in the same way. Note the argument order: the scale
    // stands before A and the group before the mask.
    NativePut(slot, W0(dst, dstFormat, mask) | (scale & kScaleMask) << kW0ScaleShift, W1(kW1Plain, a, aFormat, b),
              W2(kW2MulScaled, bFormat, 0, 0) | (group & kGroupMask) << kW2GroupShift);
}

void PsBuildMul(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t b,
                uint32_t bFormat, uint32_t mask) {
    NativePut(slot, W0(dst, dstFormat, mask), W1(kW1Plain, a, aFormat, b), W2(kW2Mul, bFormat, 0, 0));
}

void PsBuildMadOne(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t c,
                   uint32_t cFormat, uint32_t mask) {
    static_assert(kW2MadOne >> kNativeW2OpcodeShift == kNativeOpMad);
    MadOneFamily(slot, kW2MadOne, 0, PS_SWIZZLE_IDENTITY, dst, dstFormat, a, aFormat, c, cFormat, mask);
}

void PsBuildAdd(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t c,
                uint32_t cFormat, uint32_t mask) {
    static_assert(kW2AddOne >> kNativeW2OpcodeShift == kOpAdd);
    // The second operand goes into C, not B, which keeps its 1.0 selector. Modifiers for the
    // addend therefore belong in the C field.
    MadOneFamily(slot, kW2AddOne, 0, PS_SWIZZLE_IDENTITY, dst, dstFormat, a, aFormat, c, cFormat, mask);
}

void PsBuildSub(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t c,
                uint32_t cFormat, uint32_t mask) {
    // Subtraction is the add with the negate code at bit 28 of word 0, so only C changes sign.
    MadOneFamily(slot, kW2AddOne, kModNegate << kW0ModCShift, PS_SWIZZLE_IDENTITY, dst, dstFormat, a, aFormat, c,
                 cFormat, mask);
}

void PsBuildSubChannel1(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat,
                        uint32_t c, uint32_t cFormat, uint32_t mask) {
    // The replicate applies to A alone: channel 1 of A is used for all channels, while C keeps the
    // identity swizzle.
    MadOneFamily(slot, kW2AddOne, kModNegate << kW0ModCShift, kReplicateChannel1, dst, dstFormat, a, aFormat, c,
                 cFormat, mask);
}

void PsBuildCmp(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t b,
                uint32_t bFormat, uint32_t c, uint32_t cFormat, uint32_t mask) {
    static_assert(kW2Cmp >> kNativeW2OpcodeShift == kNativeOpCmp);
    NativePut(slot, W0(dst, dstFormat, mask), W1(kW1Plain, a, aFormat, b), W2(kW2Cmp, bFormat, c, cFormat));
}

void PsBuildCmpNegB(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t b,
                    uint32_t bFormat, uint32_t c, uint32_t cFormat, uint32_t mask) {
    PsBuildCmp(slot, dst, dstFormat, a, aFormat, b, bFormat, c, cFormat, mask);
    // Sets bit 25, which W0 left clear. PsBuildCmpFlags with only PS_CMP_FLAG_NEGATE_B gives the
    // same instruction.
    slot->Word0 |= kModNegate << kW0ModBShift;
}

void PsBuildMad(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t b,
                uint32_t bFormat, uint32_t c, uint32_t cFormat, uint32_t mask) {
    NativePut(slot, W0(dst, dstFormat, mask), W1(kW1Plain, a, aFormat, b), W2(kW2Mad, bFormat, c, cFormat));
}

void PsBuildCmpFlags(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat, uint32_t b,
                     uint32_t bFormat, uint32_t c, uint32_t cFormat, uint32_t flags, uint32_t mask) {
    // Flags of 0 leave a plain compare. Each flag sets its own bit of word 0: 2 | 8 negates A and
    // C and adds 0x400000 | 0x10000000 = 0x10400000.
    PsBuildCmp(slot, dst, dstFormat, a, aFormat, b, bFormat, c, cFormat, mask);
    if (flags & PS_CMP_FLAG_W0_BIT20)
        slot->Word0 |= kW0Bit20;
    if (flags & PS_CMP_FLAG_NEGATE_A)
        slot->Word0 |= kModNegate << kW0ModAShift;
    if (flags & PS_CMP_FLAG_NEGATE_B)
        slot->Word0 |= kModNegate << kW0ModBShift;
    if (flags & PS_CMP_FLAG_NEGATE_C)
        slot->Word0 |= kModNegate << kW0ModCShift;
}

void PsBuildMadSelect(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t mask, const PS_VIDEO_SOURCE& a,
                      const PS_VIDEO_SOURCE& b, const PS_VIDEO_SOURCE& c) {
    // The first step writes bases with source and format fields of 0; the second relies on that
    // and touches only words 1 and 2, so the order cannot be swapped.
    NativePut(slot, W0(dst, dstFormat, mask), kW1Plain, kW2Mad);
    PutSelectSources(slot, a, b, c);
}

void PsBuildMadGeneral(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t mask, const PS_VIDEO_SOURCE& a,
                       const PS_VIDEO_SOURCE& b, const PS_VIDEO_SOURCE& c, uint32_t group, uint32_t saturate,
                       uint32_t bit20) {
    // With no modifiers, saturate or bit 20, and with group 8, the words equal those of
    // PsBuildMadSelect. Any nonzero saturate or bit20 argument counts as set.
    NativePut(slot,
              W0(dst, dstFormat, mask) | Modifier(a) << kW0ModAShift | Modifier(b) << kW0ModBShift |
                  Modifier(c) << kW0ModCShift | (saturate ? kW0Saturate : 0) | (bit20 ? kW0Bit20 : 0),
              kW1Plain, kW2MadGeneral | (group & kGroupMask) << kW2GroupShift);
    PutSelectSources(slot, a, b, c);
}

void PsBuildOpSat(NATIVE_PS_INSTR* slot, uint32_t opcode, uint32_t dst, uint32_t a, uint32_t b) {
    // Destination and sources are all in format 2, fixed by the bases. The test looks at the raw
    // argument, so 16 + n counts as a temporary and is not saturated.
    NativePut(slot, kAllChannelsField | (2u << kW0FormatShift) | Destination(dst) | (IsOutput(dst) ? kW0Saturate : 0),
              kW1OpSat | NativeSrc(a) | NativeSrc(b) << kNativeW1BShift,
              kW2OpSat | (opcode & kOpcodeMask) << kNativeW2OpcodeShift);
}

void PsBuildOpFormat(NATIVE_PS_INSTR* slot, uint32_t opcode, uint32_t dst, uint32_t dstFormat, uint32_t a,
                     uint32_t aFormat, uint32_t b, uint32_t bFormat) {
    // C keeps source 0 and format 2 from the base; an opcode that needs a third source has no way
    // to pass it here.
    NativePut(slot, W0(dst, dstFormat, kNativeAllChannels), W1(kW1Plain, a, aFormat, b),
              W2(kW2OpFormat, bFormat, 0, 0) | (opcode & kOpcodeMask) << kNativeW2OpcodeShift);
}

void PsBuildOpFormatSat(NATIVE_PS_INSTR* slot, uint32_t opcode, uint32_t dst, uint32_t dstFormat, uint32_t a,
                        uint32_t aFormat, uint32_t b, uint32_t bFormat) {
    PsBuildOpFormat(slot, opcode, dst, dstFormat, a, aFormat, b, bFormat);
    // Saturate is added after the fresh build, which writes word 0 anew and would otherwise drop
    // it.
    if (IsOutput(dst))
        slot->Word0 |= kW0Saturate;
}

void PsBuildDot(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t mask) {
    // A has format 0 here, whereas B gets format 2 from the base word.
    NativePut(slot, Destination(dst) | kW0DotFormat2 | (mask & kWriteMaskMask) << kNativeW0MaskShift,
              W1(kW1Plain, a, 0, b), kW2Dot);
}

void PsBuildDotCF0(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t mask) {
    // Differs from PsBuildDot in bit 18 of word 2 alone, which takes the C format from 2 to 0.
    NativePut(slot, Destination(dst) | kW0DotFormat2 | (mask & kWriteMaskMask) << kNativeW0MaskShift,
              W1(kW1Plain, a, 0, b), kW2DotCF0);
}

void PsBuildHalfSum(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t c) {
    // For temporary 1, word 0 is 0xE0000 | 0x1F01 = 0xE1F01. The scale acts on the result, so the
    // sum is halved, not each operand.
    NativePut(slot, kScaleHalf << kW0ScaleShift | W0(dst, 2, kNativeAllChannels), kW1HalfSum | NativeSrc(a),
              kW2HalfSum | NativeSrc(c) << kNativeW2CShift);
}

void PsBuildSubSelect(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t dstFormat, uint32_t a, uint32_t aFormat,
                      uint32_t aSelect, uint32_t c, uint32_t cFormat, uint32_t cSelect, uint32_t mask) {
    PsBuildSub(slot, dst, dstFormat, a, aFormat, c, cFormat, mask);
    // PsBuildSub writes all words with identity swizzles, so these replacements must come after it
    // and clear the old swizzle first. The negate on C in word 0 is kept.
    slot->Word1 = (slot->Word1 & ~kW1ASwizzleField) | SelectSwizzle(aSelect) << kW1ASwizzleShift;
    slot->Word2 = (slot->Word2 & ~kW2CSwizzleField) | SelectSwizzle(cSelect) << kW2CSwizzleShift;
}

// ---- modifying builders

void PsModifyMove(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a) {
    // The move is filled out as A with B = 1.0 and C = 0.0, the same operands the default
    // instruction has around its own A.
    Modify(slot, kNativeOpMove, dst, a, PS_SEL_ONE, PS_SEL_ZERO);
}

void PsModifyMad(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    Modify(slot, kNativeOpMad, dst, a, b, c);
}

void PsModifyMadScaled(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    Modify(slot, kNativeOpMad, dst, a, b, c);
    // The default has scale 0, so OR-ing suffices: 5 << 17 is 0xA0000 and an untouched word 0 of
    // 0x1F00 becomes 0xA1F00.
    slot->Word0 |= kScaleEighth << kW0ScaleShift;
}

void PsModifyMadNegC(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    Modify(slot, kNativeOpMad, dst, a, b, c);
    slot->Word0 |= kModNegate << kW0ModCShift;
}

void PsModifyMadCF3(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    Modify(slot, kNativeOpMad, dst, a, b, c);
    // The default leaves C in format 2, so setting the low bit makes it 3. This works only after
    // Modify, which restores the default.
    slot->Word2 |= kW2CFormatLowBit;
}

void PsModifyMul(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b) {
    // C is set to the zero selector explicitly, since Modify replaces all three source fields.
    Modify(slot, kNativeOpMul, dst, a, b, PS_SEL_ZERO);
}

void PsModifyDp2Add(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    Modify(slot, kOpDp2Add, dst, a, b, c);
    // The same step from C format 2 to 3 as in PsModifyMadCF3.
    slot->Word2 |= kW2CFormatLowBit;
}

void PsModifyCmpNegC(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    Modify(slot, kNativeOpCmp, dst, a, b, c);
    slot->Word0 |= kModNegate << kW0ModCShift;
}

void PsModifyOp13(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    Modify(slot, kOpVideo13, dst, a, b, c);
    slot->Word2 |= kW2CFormatLowBit;
}

void PsModifyOp26(NATIVE_PS_INSTR* slot, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    // Unlike PsModifyOp13, this leaves C in the default format 2.
    Modify(slot, kOpVideo26, dst, a, b, c);
}

void PsModifyOpcode(NATIVE_PS_INSTR* slot, uint32_t opcode, uint32_t dst, uint32_t a, uint32_t b, uint32_t c) {
    // The opcode is cut to five bits and no format is adjusted. Passing the opcode of
    // PsModifyDp2Add or PsModifyOp13 therefore gives C format 2, not the 3 those builders set.
    Modify(slot, opcode, dst, a, b, c);
}
