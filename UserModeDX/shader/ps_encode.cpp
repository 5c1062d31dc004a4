// The native pixel instruction: field access, opcode tables, constant formats, swizzle fills, the reader,
// and the encoders that fill an intermediate record from a decoded instruction.
#include <cmath>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/state/state_services.h"

// Reads one field out of the four-word instruction. The width test is needed because shifting a
// 32-bit value by 32 is undefined in C++, and the "& 3" keeps the word index inside the local
// array.
uint32_t GetPsField(const NATIVE_PS_INSTR& instr, PS_FIELD field) {
    const uint32_t words[4] = {instr.Word0, instr.Word1, instr.Word2, instr.Word3};
    const uint32_t mask = field.Width >= 32 ? 0xFFFFFFFFu : (1u << field.Width) - 1;
    return (words[field.Word & 3] >> field.Shift) & mask;
}

// Replaces one field and leaves the other bits of its word alone. Excess bits of value are
// dropped, not reported: writing 5 to a two-bit field stores 1. Callers that split a number over
// two fields therefore have to write the high part themselves.
void SetPsField(NATIVE_PS_INSTR& instr, PS_FIELD field, uint32_t value) {
    uint32_t* words[4] = {&instr.Word0, &instr.Word1, &instr.Word2, &instr.Word3};
    const uint32_t mask = field.Width >= 32 ? 0xFFFFFFFFu : (1u << field.Width) - 1;
    uint32_t& w = *words[field.Word & 3];
    w = (w & ~(mask << field.Shift)) | ((value & mask) << field.Shift);
}

const uint8_t NATIVE_OPCODE_OPERANDS[PS_NATIVE_OPCODES] = {
    0x01, 0x07, 0x05, 0x03, 0x07, 0x83, 0x87, 0x83, // 0-7
    0x87, 0x87, 0x87, 0x87, 0x07, 0x07, 0x01, 0x01, // 8-15
    0x01, 0x01, 0x01, 0x01, 0x01, 0x03, 0x03, 0x03, // 16-23
    0x03, 0x01, 0x07, 0x07, 0x00, 0x00, 0x00, 0x00, // 24-31
};

const uint32_t NATIVE_OPCODE_TRAITS[PS_NATIVE_TRAIT_OPCODES] = {
    3, 3, 3, 3, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0,
};

// ---- constant formats

uint32_t FloatToPsFloat24(float value) {
    // The result has the sign in bit 23, seven exponent bits from bit 16 and sixteen mantissa bits
    // below. The exponent bias falls from 127 to 63, hence the subtraction of 64 at the end. For
    // 1.5f the exponent is 127 and the mantissa 0x8000, which gives 63 << 16 | 0x8000 = 0x3F8000.
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = bits >> 31;
    const uint32_t exponent = (bits >> 23) & 0xFF;
    // The seven low mantissa bits are cut off, so the conversion rounds toward zero.
    const uint32_t mantissa = (bits >> 7) & 0xFFFF; // top 16 of 23 bits
    if (exponent == 0)
        return 0; // zero and denormals, either sign
    // Magnitudes under 2^-63 have no exponent in the smaller format and collapse to a zero that
    // keeps its sign, unlike the denormals above.
    if (exponent < 64)
        return sign << 23;
    // Values too large for the format saturate to the largest magnitude with their sign.
    // Infinities and NaNs have exponent 255 and end up here too, so neither survives as a special
    // value.
    if (exponent > 191)
        return (sign << 23) | (127u << 16) | 0xFFFF;
    return (sign << 23) | ((exponent - 64) << 16) | mantissa;
}

uint16_t FloatToPsFixed12(float value) {
    // NaN has to leave first: it fails both range comparisons below and would reach the integer
    // cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    // Scale and truncate toward zero in double, where every float times 1024 is exact; clamp before any
    // conversion to an integer so that large values and infinities stay defined.
    const double scaled = std::trunc(static_cast<double>(value) * 1024.0);
    // The format is sign and magnitude with ten fraction bits, so 1.0 becomes 0x400, while 2.0
    // scales to 2048 and is clamped to 0x7FF.
    if (scaled > 2047.0)
        return 0x7FF;
    if (scaled < -2047.0)
        return 0xFFF; // saturates like the positive side: sign bit and the largest magnitude
    const int32_t a = static_cast<int32_t>(scaled);
    // The sign is taken from the input, not from the truncated number. -0.5 scales to -512 and
    // gives 0x200 | 0x800 = 0xA00. A tiny negative such as -0.0001 truncates to zero but still
    // returns 0x800, whereas -0.0f is not less than zero and returns 0.
    if (value < 0.0f)
        return static_cast<uint16_t>((static_cast<uint32_t>(-a) | 0x800) & 0xFFF);
    return static_cast<uint16_t>(static_cast<uint32_t>(a) & 0xFFF);
}

// ---- swizzle fills

namespace {

// A swizzle packs four two-bit codes, slot 0 in the lowest bits. In 0xE4 the slots 0 to 3 hold 0,
// 1, 2 and 3. The channel must be 0 to 3.
uint32_t EncodeSlot(uint32_t swizzle, uint32_t channel) {
    return (swizzle >> (2 * channel)) & 3;
}

// Returns a copy with one slot replaced; the code is cut to two bits so that it cannot spill into
// the neighbouring slot.
uint32_t WithSlot(uint32_t swizzle, uint32_t channel, uint32_t code) {
    return (swizzle & ~(3u << (2 * channel))) | ((code & 3) << (2 * channel));
}

// Per write mask (bit 0 B, 1 G, 2 R, 3 A), the channel whose slot each slot takes: 0xFF keeps its own.
struct FILL_ROW {
    uint8_t From[4]; // for slots B, G, R, A
};
constexpr uint8_t K = 0xFF;
constexpr uint8_t B = PS_CHANNEL_B, G = PS_CHANNEL_G, R = PS_CHANNEL_R, A = PS_CHANNEL_A;
// A written channel keeps its own slot, and an unwritten one borrows from a written channel.
// Borrowed slots therefore never depend on another borrowed slot. Alpha is lent out only when it
// is the sole channel written. Masks 0 and 15 change nothing.
constexpr FILL_ROW kFill[16] = {
    {{K, K, K, K}}, // none
    {{K, B, B, B}}, // B
    {{G, K, G, G}}, // G
    {{K, K, G, B}}, // B G
    {{R, R, K, R}}, // R
    {{K, R, K, B}}, // B R
    {{G, K, K, G}}, // G R
    {{K, K, K, B}}, // B G R
    {{A, A, A, K}}, // A
    {{K, B, B, K}}, // B A
    {{G, K, G, K}}, // G A
    {{K, K, G, K}}, // B G A
    {{R, R, K, K}}, // R A
    {{K, R, K, K}}, // B R A
    {{G, K, K, K}}, // G R A
    {{K, K, K, K}}, // all four
};

// Rewrites the swizzle of one source in place. The mask is in native channel order, as held in
// PS_WRITE_MASK, not in the x, y, z, w order of a decoded destination.
void FillSource(NATIVE_PS_INSTR* instr, uint32_t source, uint32_t writeMask) {
    const uint32_t swizzle = GetPsField(*instr, PS_SRC_SWIZZLE[source]);
    SetPsField(*instr, PS_SRC_SWIZZLE[source], FillSwizzleByMask(swizzle, writeMask));
}

} // namespace

// Makes the slots of unwritten channels repeat a code that a written channel uses. With swizzle
// 0xE4 and mask 2, only G is written, so the other three slots take the code 1 of G and the result
// is 0x55. Applying the same mask again changes nothing.
uint32_t FillSwizzleByMask(uint32_t swizzle, uint32_t writeMask) {
    const FILL_ROW& row = kFill[writeMask & 0xF];
    uint32_t out = swizzle & 0xFF;
    for (uint32_t channel = 0; channel < 4; ++channel)
        if (row.From[channel] != K)
            out = WithSlot(out, channel, EncodeSlot(swizzle, row.From[channel]));
    return out;
}

void FillSrc0SwizzleByMask(NATIVE_PS_INSTR* instr, uint32_t writeMask) {
    FillSource(instr, 0, writeMask);
}
void FillSrc1SwizzleByMask(NATIVE_PS_INSTR* instr, uint32_t writeMask) {
    FillSource(instr, 1, writeMask);
}
void FillSrc2SwizzleByMask(NATIVE_PS_INSTR* instr, uint32_t writeMask) {
    FillSource(instr, 2, writeMask);
}

// Works on the encoded instruction alone, so opcode, write mask and swizzles must already be in
// place. Instructions with the alpha co-issue field set, and opcodes from NPS_RESERVED_28 up, are
// left as they are.
void FillSwizzlesByOpcode(NATIVE_PS_INSTR* instr) {
    const uint32_t opcode = GetPsField(*instr, PS_OPCODE);
    if (GetPsField(*instr, PS_ALPHA_COISSUE) != 0 || opcode >= NPS_RESERVED_28)
        return;
    const uint32_t mask = GetPsField(*instr, PS_WRITE_MASK);
    switch (opcode) {
        case NPS_MOV:
        case NPS_LOG:
        case NPS_EXP:
        case NPS_RCP:
        case NPS_RSQ:
        case NPS_FRC:
            FillSource(instr, 0, mask);
            break;
        case NPS_MAD:
        case NPS_LRP:
        case NPS_CMP:
        case NPS_DRIVER_62:
        case NPS_DRIVER_63:
        case NPS_DRIVER_64:
            FillSource(instr, 0, mask);
            FillSource(instr, 1, mask);
            FillSource(instr, 2, mask);
            break;
        // ADD has its operands in sources 0 and 2, while MUL uses 0 and 1. The swizzle of the
        // remaining source is not touched.
        case NPS_ADD:
            FillSource(instr, 0, mask);
            FillSource(instr, 2, mask);
            break;
        case NPS_MUL:
            FillSource(instr, 0, mask);
            FillSource(instr, 1, mask);
            break;
        // Opcodes not listed keep the swizzles they were encoded with, whatever their write mask.
        default:
            break;
    }
}

// Turns an encoded source back into x, y, z, w selects. Modifier is the raw native field, not the
// decoded modifier number that EncodeSrcModifiers takes. Doubling is kept in PS_SCALE_CONTROL and
// is not reported here. A source above 2 gives a zeroed result.
PS_SOURCE_READ ReadNativeSource(const NATIVE_PS_INSTR& instr, uint32_t source) {
    PS_SOURCE_READ out{};
    if (source > 2)
        return out;
    out.Modifier = GetPsField(instr, PS_SRC_MOD[source]);
    const uint32_t swizzle = GetPsField(instr, PS_SRC_SWIZZLE[source]);
    // Component x lives in the R slot and z in the B slot. EncodeSrcModifiers uses the same
    // PS_COMPONENT_CHANNEL table in the other direction, so a round trip relies on that table
    // being its own inverse.
    static constexpr uint32_t kSlotOfComponent[4] = {PS_CHANNEL_R, PS_CHANNEL_G, PS_CHANNEL_B, PS_CHANNEL_A};
    for (uint32_t c = 0; c < 4; ++c)
        out.Select[c] = PS_COMPONENT_CHANNEL[EncodeSlot(swizzle, kSlotOfComponent[c])];
    return out;
}

// ---- decoded operands

SHADER_DST_DECODED* SetDecodedDst(SHADER_DST_DECODED* dst, uint32_t type, uint32_t number, uint32_t modifier,
                                  uint32_t shift, uint32_t writeMask, uint32_t extra) {
    // Fills the caller's operand and returns it. IrFlags is not set here, yet EncodeDstRegister
    // merges it into the record, so the operand must have been initialised before. The extra
    // argument carries the PS_DSTFLAG bits that EncodeDstModifiers reads back from the work slot.
    dst->Type = type;
    dst->Register = number;
    dst->ResultModifier = modifier;
    dst->Shift = shift;
    dst->WriteMask = writeMask & 0xF;
    dst->Work[PS_DST_WORK_FLAGS] = extra;
    return dst;
}

SHADER_SRC_DECODED* SetDecodedSrc(SHADER_SRC_DECODED* src, uint32_t type, uint32_t number, uint32_t modifier,
                                  uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    // As with the destination, IrFlags stays as the caller left it and is merged into the record
    // by EncodeSrcRegister. The selects are component numbers, 0 for x to 3 for w.
    src->Type = type;
    src->Register = number;
    src->Modifier = modifier;
    src->Select[0] = x & 3;
    src->Select[1] = y & 3;
    src->Select[2] = z & 3;
    src->Select[3] = w & 3;
    return src;
}

// ---- modifiers

namespace {

// One row per decoded source modifier: the bits for the native modifier field, whether the operand
// is also doubled through the scale control, and whether the row may be applied at all.
struct SRC_MODIFIER_ROW {
    uint8_t Field;
    uint8_t Doubles;
    uint8_t Known;
};
constexpr SRC_MODIFIER_ROW kSrcModifiers[16] = {
    {0, 0, 1},
    {PS_MOD_NEGATE, 0, 1},
    {PS_MOD_BIAS, 0, 1},
    {PS_MOD_BIAS | PS_MOD_NEGATE, 0, 1},
    {PS_MOD_BIAS, 1, 1},
    {PS_MOD_BIAS | PS_MOD_NEGATE, 1, 1},
    {PS_MOD_COMPLEMENT, 0, 1},
    {0, 1, 1},
    {PS_MOD_NEGATE, 1, 1},
    {0, 0, 0}, // 9 to 13 leave the fields as they are
    {0, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
    {PS_MOD_NEGATE | PS_MOD_COMPLEMENT, 0, 1}, // 14: source 2 only
    {0, 0, 0},
};

// Writes the modifier, scale and swizzle fields of one source. Sources must be encoded in the
// order 0, 1, 2, because source 0 resets scale bits that the later ones set.
void EncodeSrcModifiers(const SHADER_SRC_DECODED* src, SHADER_IR_RECORD* record, uint32_t source) {
    NATIVE_PS_INSTR& in = record->Instr;
    const uint32_t modifier = src->Modifier & 0xF;
    const SRC_MODIFIER_ROW& row = kSrcModifiers[modifier];
    // An unknown modifier, or the negate-complement one on source 0 or 1, skips the modifier and
    // scale fields. The swizzle below is still written.
    const bool known = row.Known != 0 && (modifier != PS_SRCMOD_DRIVER_NEG_COMP || source == 2);
    if (known) {
        SetPsField(in, PS_SRC_MOD[source], row.Field);
        uint32_t scale = GetPsField(in, PS_SCALE_CONTROL);
        // Bits 1 and 2 are the doubling bits of sources 1 and 2, since each source sets 1 <<
        // source. Clearing them here after those sources were encoded would lose their doubling.
        if (source == 0)
            scale &= ~0x6u;
        // For modifier 7 on source 2 this adds bit 4 and the per-source bit, while the native
        // modifier field stays 0.
        if (row.Doubles != 0)
            scale |= PS_SCALE_PER_SOURCE | (1u << source);
        SetPsField(in, PS_SCALE_CONTROL, scale);
    }
    uint32_t swizzle = 0;
    // x, y, z, w select into the R, G, B and A slots.
    swizzle = WithSlot(swizzle, PS_CHANNEL_R, PS_COMPONENT_CHANNEL[src->Select[0] & 3]);
    swizzle = WithSlot(swizzle, PS_CHANNEL_G, PS_COMPONENT_CHANNEL[src->Select[1] & 3]);
    swizzle = WithSlot(swizzle, PS_CHANNEL_B, PS_COMPONENT_CHANNEL[src->Select[2] & 3]);
    swizzle = WithSlot(swizzle, PS_CHANNEL_A, PS_COMPONENT_CHANNEL[src->Select[3] & 3]);
    SetPsField(in, PS_SRC_SWIZZLE[source], swizzle);
}

} // namespace

// Translates the decoded destination's mask, result modifier, shift and flags into native fields.
// Each field is written outright, so a bit that is absent clears what the default words held.
void EncodeDstModifiers(const SHADER_DST_DECODED* dst, SHADER_IR_RECORD* record) {
    NATIVE_PS_INSTR& in = record->Instr;
    const uint32_t m = dst->WriteMask;
    // x -> R, y -> G, z -> B, w -> A
    const uint32_t mask =
        ((m & 1) ? PS_MASK_R : 0) | ((m & 2) ? PS_MASK_G : 0) | ((m & 4) ? PS_MASK_B : 0) | ((m & 8) ? PS_MASK_A : 0);
    SetPsField(in, PS_WRITE_MASK, mask);
    // Bit 0 of the result modifier sets both bits of the saturate field. Bit 1 has no native field
    // here and only raises a flag on the record, below.
    SetPsField(in, PS_SATURATE, (dst->ResultModifier & 1) != 0 ? 3 : 0);
    // Only the low three bits fit, so a shift held as 0xF is stored as 7.
    SetPsField(in, PS_DST_SHIFT, dst->Shift & 7);
    const uint32_t flags = dst->Work[PS_DST_WORK_FLAGS];
    SetPsField(in, PS_EXPORT, (flags & PS_DSTFLAG_EXPORT) != 0);
    SetPsField(in, PS_AUX_FLAG21, (flags & PS_DSTFLAG_AUX21) != 0);
    SetPsField(in, PS_FORMAT_FIXUP, (flags & PS_DSTFLAG_FORMAT_FIXUP) != 0);
    SetPsField(in, PS_NEGATE_RESULT, (flags & PS_DSTFLAG_NEGATE) != 0);
    SetPsField(in, PS_PASS_THROUGH, (flags & PS_DSTFLAG_PASS_THROUGH) != 0);
    if ((dst->ResultModifier & 2) != 0)
        record->Flags |= PS_IR_PARTIAL_PRECISION;
}

void EncodeSrc0Modifiers(const SHADER_SRC_DECODED* src, SHADER_IR_RECORD* record) {
    EncodeSrcModifiers(src, record, 0);
}
void EncodeSrc1Modifiers(const SHADER_SRC_DECODED* src, SHADER_IR_RECORD* record) {
    EncodeSrcModifiers(src, record, 1);
}
void EncodeSrc2Modifiers(const SHADER_SRC_DECODED* src, SHADER_IR_RECORD* record) {
    EncodeSrcModifiers(src, record, 2);
}

// ---- registers

namespace {

// Remembers the record that last touched a temporary, whether it read or wrote it. The pointer is
// kept, not a copy, so the record must stay where it is while the state is in use. Numbers outside
// the table are ignored.
void NoteLatest(PS_COMPILE_STATE* state, uint32_t location, SHADER_IR_RECORD* record) {
    if (location < PS_TEMP_NUMBERS)
        state->LatestUser[location] = record;
}

// Resolves a decoded source to its physical place, then writes the selector, the record's
// bookkeeping and the modifiers. It returns 0 before changing the record if the state is null, the
// operand is not present or the lookup fails.
uint32_t EncodeSrcRegister(SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record, PS_COMPILE_STATE* state,
                           uint32_t source) {
    if (state == nullptr || (insn->Present & (SHADER_HAS_SRC0 << source)) == 0)
        return 0;
    const SHADER_SRC_DECODED& src = insn->Src[source];
    uint32_t kind = 0, location = 0, cls = 0;
    // In this mode a texture register stands for itself: its number is used directly and the
    // register map is not consulted.
    if (state->DirectTextureRegisters != 0 && src.Type == D3DSPR_TEXTURE) {
        kind = PS_KIND_TEXTURE;
        location = src.Register;
        cls = 3;
    } else if (LookupShaderRegister(state, src.Type, src.Register, &kind, &location, &cls, 0) == 0) {
        return 0;
    }
    record->Src[source].Number = static_cast<uint16_t>(location);
    record->Src[source].Kind = static_cast<uint16_t>(kind);
    record->SrcClass[source] = cls;
    NATIVE_PS_INSTR& in = record->Instr;
    switch (kind) {
        // A temporary number is split over two fields: number 18 puts 2 in the selector and 1 in
        // the high bit.
        case PS_KIND_TEMP:
            SetPsField(in, PS_SRC_SEL[source], PS_SEL_TEMP | (location & 0xF));
            SetPsField(in, PS_SRC_TEMP_HIGH[source], (location >> 4) & 1);
            NoteLatest(state, location, record);
            break;
        // The selector says only that an input is read. Which one is known from the record's
        // Number, so that must be kept until the instruction is finished; constants and textures
        // work the same way.
        case PS_KIND_INPUT:
            SetPsField(in, PS_SRC_SEL[source], PS_SEL_INPUT);
            break;
        case PS_KIND_CONSTANT:
        case PS_KIND_DRIVER_CONSTANT:
            SetPsField(in, PS_SRC_SEL[source], PS_SEL_CONSTANT);
            record->Flags |= PS_IR_READS_CONSTANT;
            break;
        case PS_KIND_TEXTURE:
        case PS_KIND_FETCH_SLOT:
        case PS_KIND_DRIVER_TEXTURE:
            SetPsField(in, PS_SRC_SEL[source], PS_SEL_TEXTURE);
            if (kind == PS_KIND_TEXTURE)
                record->Flags |= PS_IR_SRC0_TEXTURE << source;
            break;
        // For a literal the location is already the complete selector code and is stored
        // unchanged.
        case PS_KIND_LITERAL:
            SetPsField(in, PS_SRC_SEL[source], location);
            break;
        default:
            break;
    }
    // Shifting by the source index relies on the flags for sources 0, 1 and 2 being consecutive
    // bits.
    record->Flags |= src.IrFlags | (PS_IR_SRC0 << source);
    EncodeSrcModifiers(&src, record, source);
    return 1;
}

} // namespace

uint32_t EncodeSrc0Register(SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record, PS_COMPILE_STATE* state) {
    return EncodeSrcRegister(insn, record, state, 0);
}
uint32_t EncodeSrc1Register(SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record, PS_COMPILE_STATE* state) {
    return EncodeSrcRegister(insn, record, state, 1);
}
uint32_t EncodeSrc2Register(SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record, PS_COMPILE_STATE* state) {
    return EncodeSrcRegister(insn, record, state, 2);
}

// Resolves the destination and may change the compile state as well: the final-move flag, the
// register map, the latest-user table and the depth flag. Sources of the same instruction must be
// encoded first, so that they see the mapping from before this write.
uint32_t EncodeDstRegister(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record,
                           PS_COMPILE_STATE* state) {
    if (state == nullptr || (insn->Present & SHADER_HAS_DST) == 0)
        return 0;
    SHADER_DST_DECODED& dst = insn->Dst;
    uint32_t kind = 0, location = 0, cls = 0;
    if (LookupShaderRegister(state, dst.Type, dst.Register, &kind, &location, &cls, 0) == 0)
        return 0;
    record->DstNumber = static_cast<uint16_t>(location);
    record->DstKind = static_cast<uint16_t>(kind);
    record->DstClass = cls;

    // ps_1_4 writing r0: the final move of r0 is needed unless r0 is written in place (and, on a shared
    // context, whole).
    if (state->VersionToken == D3DPS_VERSION(1, 4) && dst.Type == D3DSPR_TEMP && dst.Register == 0) {
        // Each write to r0 decides anew, so the last one encoded wins. With r0 in temporary 0 and
        // a mask of 0x7, a shared context asks for the final move and any other context drops the
        // request.
        const bool partial = !(kind == PS_KIND_TEMP && location == 0) ||
                             (context != nullptr && context->Kind == HAL_CONTEXT_KIND_SHARED && dst.WriteMask != 0xF);
        if (partial)
            state->Flags16 |= PS_F16_FINAL_MOV;
        else
            state->Flags16 &= static_cast<uint16_t>(~PS_F16_FINAL_MOV);
    }

    NATIVE_PS_INSTR& in = record->Instr;
    SetPsField(in, PS_DST_SEL, 0);
    uint32_t flag = 0;
    switch (kind) {
        case PS_KIND_TEMP:
            SetPsField(in, PS_DST_SEL, location & 0xF);
            SetPsField(in, PS_DST_TEMP_HIGH, (location >> 4) & 1);
            NoteLatest(state, location, record);
            break;
        case PS_KIND_TEXTURE:
            // Version tokens of pixel shaders compare in version order, so this selects the
            // versions before 1.4.
            if (state->VersionToken < D3DPS_VERSION(1, 4) && dst.Type == D3DSPR_TEXTURE) {
                // A 1.x write to a texture register goes to a fresh temporary that stands for it from now on.
                const uint32_t temp = AllocPixelTempRegister(context, state, PS_USE_DEFINED);
                // A number at or above the limit means that no temporary was available. The record
                // already holds the texture location by then, so a caller must discard it on a 0
                // return.
                if (temp >= PixelTempNone(state))
                    return 0;
                // From here on a lookup of this texture register finds the temporary, so later
                // instructions read the value just written. The record fields set from the first
                // lookup are then replaced to match.
                MapShaderRegister(state->Context, state, D3DSPR_TEXTURE, dst.Register, PS_KIND_TEMP, temp, 3, 0);
                record->DstNumber = static_cast<uint16_t>(temp);
                record->DstKind = PS_KIND_TEMP;
                record->DstClass = 3;
                SetPsField(in, PS_DST_SEL, temp & 0xF);
                SetPsField(in, PS_DST_TEMP_HIGH, (temp >> 4) & 1);
                NoteLatest(state, temp, record);
            }
            break;
        case PS_KIND_COLOR_OUT:
            SetPsField(in, PS_DST_SEL, PS_DSTSEL_COLOR);
            flag = PS_IR_WRITES_OUTPUT;
            break;
        // Depth output is also noted in the compile state, so the fact outlasts this record.
        case PS_KIND_DEPTH_OUT:
            SetPsField(in, PS_DST_SEL, PS_DSTSEL_DEPTH);
            state->MoreFlags |= PS_MORE_DEPTH_WRITTEN;
            flag = PS_IR_WRITES_OUTPUT;
            break;
        case PS_KIND_FETCH_SLOT:
            SetPsField(in, PS_DST_SEL, PS_DSTSEL_FETCH);
            flag = PS_IR_FETCH;
            break;
        default:
            break;
    }
    EncodeDstModifiers(&dst, record);
    record->Flags |= flag | dst.IrFlags | PS_IR_DST;
    return 1;
}

// ---- whole instructions

SHADER_IR_RECORD* ReservePixelRecord(HAL_CONTEXT* context, SHADER_IR_RECORD* cursor) {
    // Checks that the cursor is a usable record in the context's scratch buffer and hands it back,
    // or returns null. Nothing is marked as taken, so advancing the cursor is left to the caller.
    if (context == nullptr || context->Current3D == nullptr || context->Current3D->nativeScratch == nullptr ||
        cursor == nullptr)
        return nullptr;
    auto* start = reinterpret_cast<SHADER_IR_RECORD*>(context->Current3D->nativeScratch);
    // The position just past the last record is refused, which is how a full buffer shows itself.
    if (cursor < start || cursor >= start + PS_SCRATCH_RECORDS)
        return nullptr;
    return cursor;
}

namespace {

// Common path of the three builders: check operands, reset the record, encode sources and then the
// destination, and fill the unused sources. The opcode is not chosen here and keeps its value from
// the default words. A return of 0 can leave the record partly filled.
uint32_t BuildNative(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record, uint32_t sources) {
    // Unary: destination and source 0; binary: also source 1; ternary: source 2, source 1 being optional.
    const uint32_t needed = SHADER_HAS_DST | SHADER_HAS_SRC0 | (sources == 2 ? SHADER_HAS_SRC0 << 1 : 0) |
                            (sources == 3 ? SHADER_HAS_SRC0 << 2 : 0);
    // Tested before the record is reset, so an instruction lacking a required operand leaves the
    // record as it was.
    if (insn == nullptr || record == nullptr || (insn->Present & needed) != needed)
        return 0;
    auto* state = static_cast<PS_COMPILE_STATE*>(insn->CompileState);
    if (state == nullptr)
        return 0;
    *record = SHADER_IR_RECORD{};
    record->Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    // The depth is taken before any operand is encoded, because encoding the destination can remap
    // registers. It is capped at 3 before it goes into the record's phase bits.
    uint32_t phase = ComputeDependencyDepth(insn);
    if (phase > 3)
        phase = 3;
    if (EncodeSrc0Register(insn, record, state) == 0)
        return 0;
    // A ternary instruction without source 1 skips this step and keeps the source 1 selector of
    // the default words.
    if ((sources == 2 || (sources == 3 && (insn->Present & (SHADER_HAS_SRC0 << 1)) != 0)) &&
        EncodeSrc1Register(insn, record, state) == 0)
        return 0;
    if (sources == 3 && EncodeSrc2Register(insn, record, state) == 0)
        return 0;
    if (EncodeDstRegister(context, insn, record, state) == 0)
        return 0;
    // Sources the instruction does not have get constant selectors: one for source 1 and zero for
    // source 2. In a multiply-add, that makes a unary instruction yield source 0 and a binary one
    // the product.
    if (sources == 1) {
        SetPsField(record->Instr, PS_SRC1_SEL, PS_SEL_ONE);
        SetPsField(record->Instr, PS_SRC2_SEL, PS_SEL_ZERO);
    } else if (sources == 2) {
        SetPsField(record->Instr, PS_SRC2_SEL, PS_SEL_ZERO);
    }
    // Recorded only once every operand has been encoded, so a failed build does not record a
    // depth. A depth of 0 is not recorded at all.
    if (phase != 0)
        RecordDependencyDepth(insn);
    record->Flags |= phase & PS_IR_PHASE_MASK;
    return 1;
}

} // namespace

uint32_t BuildUnaryNativeInstr(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record) {
    return BuildNative(context, insn, record, 1);
}
uint32_t BuildBinaryNativeInstr(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record) {
    return BuildNative(context, insn, record, 2);
}
uint32_t BuildTernaryNativeInstr(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record) {
    return BuildNative(context, insn, record, 3);
}
