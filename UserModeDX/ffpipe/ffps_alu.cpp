// The generic ALU emitters of the fixed-function pixel program and the record store they share.
//
// An operation on four channels is written as channel pairs: the YZ record and the XW record. Lane selectors
// are channel codes (B 0, G 1, R 2, A 3; Direct3D x, y, z, w are 2, 1, 0, 3). For a source without a second
// descriptor, the YZ record takes lanes 0-1 from the swizzle's y field and lanes 2-3 from its x field, the XW
// record lanes 0-1 from the z field and lanes 2-3 from the w field; the identity swizzle so reads 0xA5 and
// 0xF0. A source with a second descriptor gives its own swizzle byte to the YZ record and the second
// descriptor's register and swizzle byte to the XW record.
#include <bit>

#include "UserModeDX/ffpipe/ffps_generator.h"

namespace {

// Word 2: bit 22 (ScaleControl's per-source doubling mode) and bank code 2 in the empty B and C slots.
constexpr uint32_t kWord2Base = 1u << 22;
constexpr uint32_t kEmptyBank = 2;
constexpr uint32_t kSlotA = 1, kSlotB = 2, kSlotC = 4;

// Modifier-word bits copied into word 0.
constexpr uint32_t kModScaleShift = 8;
constexpr uint32_t kModBit1 = 1u << 1, kModBit4 = 1u << 4, kModBit5 = 1u << 5, kModBit6 = 1u << 6, kModBit7 = 1u << 7;

constexpr uint32_t kClampBits = 3u << 15;

struct SOURCE {
    FFPS_REGISTER reg;
    uint32_t lanes;
    uint32_t bank;
    uint32_t times2;
    uint32_t modifier;
};

uint32_t SwizzleField(uint32_t swizzle, uint32_t component) {
    return (swizzle >> (2 * component)) & 3;
}

// Lane selectors of a pair record from a Direct3D swizzle: lanes 0-1 from field `low`, lanes 2-3 from `high`.
uint32_t PairLanes(uint32_t swizzle, uint32_t low, uint32_t high) {
    const uint32_t a = PS_COMPONENT_CHANNEL[SwizzleField(swizzle, low)];
    const uint32_t b = PS_COMPONENT_CHANNEL[SwizzleField(swizzle, high)];
    return a | a << 2 | b << 4 | b << 6;
}

constexpr uint32_t kX = 0, kY = 1, kZ = 2, kW = 3;

// One source slot of the YZ (xw false) or XW (xw true) record.
SOURCE ReadSource(const CONTEXT_3D* c, const FFPS_OPERAND* op, bool xw) {
    SOURCE s{};
    const uint32_t word = op->word;
    s.bank = c->nativeRegisters[(word >> FFPS_OPD_CLASS_SHIFT) & 3];
    s.times2 = (word & FFPS_OPD_TIMES2) != 0 ? 1 : 0;
    s.modifier = (word >> FFPS_OPD_MODIFIER_SHIFT) & 7;
    const uint32_t swizzle = (word >> FFPS_OPD_SWIZZLE_SHIFT) & 0xFF;
    if (op->second == nullptr) {
        s.reg = DecodeFfPsOperand(word);
        s.lanes = xw ? PairLanes(swizzle, kZ, kW) : PairLanes(swizzle, kY, kX);
    } else if (!xw) {
        s.reg = DecodeFfPsOperand(word);
        s.lanes = swizzle;
    } else {
        s.reg = DecodeFfPsOperand(op->second->word);
        s.lanes = (op->second->word >> FFPS_OPD_SWIZZLE_SHIFT) & 0xFF;
    }
    return s;
}

struct ALU_CALL {
    uint32_t opcode, dstYZ, dstXW, channels, clampXW, clamp, modifiers;
    uint32_t slots; // kSlot* filled, in the order A, then B or C
    const FFPS_OPERAND* sources[3];
};

// Builds one record; false when a register lies outside the format.
bool BuildRecord(const CONTEXT_3D* c, const ALU_CALL& call, bool xw, uint32_t mask, NATIVE_PS_INSTR* out) {
    const FFPS_REGISTER dst = EncodeFfPsDestRegister(xw ? call.dstXW : call.dstYZ);
    if (!dst.valid)
        return false;
    SOURCE slot[3];
    bool used[3] = {false, false, false};
    uint32_t next = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        if ((call.slots & (1u << k)) == 0)
            continue;
        slot[k] = ReadSource(c, call.sources[next++], xw);
        if (!slot[k].reg.valid)
            return false;
        used[k] = true;
    }
    const bool clamped = xw ? (call.clamp != 0 || call.clampXW != 0) : call.clamp != 0;
    uint32_t w0 = dst.select | (c->nativeRegisters[FFPS_CLASS_1] & 3) << 7 | mask << 9 | (clamped ? kClampBits : 0) |
                  ((call.modifiers >> kModScaleShift) & 3) << 17 | dst.high << 31;
    w0 |= (call.modifiers & kModBit1) ? 1u << 20 : 0;
    w0 |= (call.modifiers & kModBit4) ? 1u << 14 : 0;
    w0 |= (call.modifiers & kModBit5) ? 1u << 13 : 0;
    w0 |= (call.modifiers & kModBit6) ? 1u << 6 : 0;
    w0 |= (call.modifiers & kModBit7) ? 1u << 21 : 0;
    uint32_t w1 = 0, w2 = kWord2Base | (call.opcode & 0x1F) << 27;
    if (used[0]) {
        const SOURCE& a = slot[0];
        w0 |= a.modifier << 22;
        w1 |= a.reg.select | a.lanes << 7 | (a.bank & 3) << 15;
        w2 |= a.times2 << 19 | a.reg.high << 23;
    } else {
        w1 |= kEmptyBank << 15;
    }
    if (used[1]) {
        const SOURCE& b = slot[1];
        w0 |= b.modifier << 25;
        w1 |= b.reg.select << 17 | b.lanes << 24;
        w2 |= (b.bank & 3) | b.times2 << 20 | b.reg.high << 25;
    } else {
        w2 |= kEmptyBank;
    }
    if (used[2]) {
        const SOURCE& s = slot[2];
        w0 |= s.modifier << 28;
        w2 |= s.reg.select << 2 | s.lanes << 9 | (s.bank & 3) << 17 | s.times2 << 21 | s.reg.high << 26;
    } else {
        w2 |= kEmptyBank << 17;
    }
    *out = NATIVE_PS_INSTR{w0, w1, w2, 0};
    return true;
}

void EmitAlu(HAL_CONTEXT* hal, ALU_CALL call) {
    FFPS_RECORD* record = CurrentFfPsRecord(hal);
    if (record == nullptr)
        return;
    const CONTEXT_3D* c = hal->Current3D;
    const auto sourceCount = static_cast<uint32_t>(std::popcount(call.slots));
    for (uint32_t k = 0; k < sourceCount; ++k) {
        if (call.sources[k] == nullptr) {
            FailFfPsGeneration(record);
            return;
        }
    }
    // Exchange rule: a first source without a second descriptor trades places with a second source that has one.
    if (call.slots != kSlotA && call.sources[0]->second == nullptr && call.sources[1]->second != nullptr) {
        const FFPS_OPERAND* first = call.sources[0];
        call.sources[0] = call.sources[1];
        call.sources[1] = first;
    }
    NATIVE_PS_INSTR records[2];
    uint32_t count = 0;
    bool ok = true;
    switch (call.channels) {
        case FFPS_CHANNELS_ALL:
            ok = BuildRecord(c, call, false, 0xF, &records[count++]) &&
                 BuildRecord(c, call, true, 0xF, &records[count++]);
            break;
        case FFPS_CHANNELS_COLOR:
            ok = BuildRecord(c, call, false, 0xF, &records[count++]) &&
                 BuildRecord(c, call, true, 0x3, &records[count++]);
            break;
        case FFPS_CHANNELS_ALPHA:
            ok = BuildRecord(c, call, true, 0xC, &records[count++]);
            break;
        default:
            ok = BuildRecord(c, call, false, 0xF, &records[count++]);
            break;
    }
    if (!ok) {
        FailFfPsGeneration(record);
        return;
    }
    // Both records or none: the list must hold them together.
    if (record->generation.instructionCount + count > FFPS_INSTRUCTION_LIMIT) {
        FailFfPsGeneration(record);
        return;
    }
    for (uint32_t k = 0; k < count; ++k)
        AppendFfPsRecord(record, records[k]);
}

} // namespace

FFPS_RECORD* CurrentFfPsRecord(HAL_CONTEXT* hal) {
    return hal != nullptr && hal->Current3D != nullptr ? hal->Current3D->ffpsRecord : nullptr;
}

void FailFfPsGeneration(FFPS_RECORD* record) {
    if (record != nullptr)
        record->generation.limitHit = 1;
}

uint32_t AppendFfPsRecord(FFPS_RECORD* record, const NATIVE_PS_INSTR& instr) {
    if (record == nullptr)
        return 0;
    FFPS_GENERATION& g = record->generation;
    if (g.instructions == nullptr || g.instructionCount >= FFPS_INSTRUCTION_LIMIT) {
        g.limitHit = 1;
        return 0;
    }
    g.instructions[g.instructionCount++] = instr;
    return 1;
}

FFPS_REGISTER EncodeFfPsSourceRegister(uint32_t number) {
    return FFPS_REGISTER{number & FFPS_MAX_REGISTER, 0, number <= FFPS_MAX_REGISTER};
}

FFPS_REGISTER EncodeFfPsDestRegister(uint32_t number) {
    if (number <= FFPS_MAX_TEMPORARY)
        return FFPS_REGISTER{number & 0xF, number >> 4, true};
    return FFPS_REGISTER{number & FFPS_MAX_REGISTER, 0, number >= FFPS_REG_TEXTURE && number <= FFPS_MAX_REGISTER};
}

FFPS_REGISTER DecodeFfPsOperand(uint32_t descriptor) {
    const uint32_t base = descriptor & 0xFF;
    const uint32_t index = (descriptor >> FFPS_OPD_INDEX_SHIFT) & 0x3F;
    if ((base & 0xF0) == FFPS_REG_TEMP) {
        const uint32_t temporary = (base & 0xF) | index;
        return FFPS_REGISTER{FFPS_REG_TEMP | (temporary & 0xF), (temporary >> 4) & 1, temporary <= FFPS_MAX_TEMPORARY};
    }
    return EncodeFfPsSourceRegister(base | index);
}

void EmitFfPsAlu1(HAL_CONTEXT* hal, uint32_t opcode, uint32_t dstYZ, uint32_t dstXW, uint32_t, uint32_t channels,
                  uint32_t clampXW, uint32_t clamp, uint32_t modifiers, const FFPS_OPERAND* a) {
    EmitAlu(hal, ALU_CALL{opcode, dstYZ, dstXW, channels, clampXW, clamp, modifiers, kSlotA, {a, nullptr, nullptr}});
}

void EmitFfPsAlu2(HAL_CONTEXT* hal, uint32_t opcode, uint32_t dstYZ, uint32_t dstXW, uint32_t, uint32_t channels,
                  uint32_t clampXW, uint32_t clamp, uint32_t modifiers, const FFPS_OPERAND* a, const FFPS_OPERAND* b) {
    EmitAlu(hal, ALU_CALL{opcode, dstYZ, dstXW, channels, clampXW, clamp, modifiers, kSlotA | kSlotB, {a, b, nullptr}});
}

void EmitFfPsAlu2C(HAL_CONTEXT* hal, uint32_t opcode, uint32_t dstYZ, uint32_t dstXW, uint32_t, uint32_t channels,
                   uint32_t clampXW, uint32_t clamp, uint32_t modifiers, const FFPS_OPERAND* a, const FFPS_OPERAND* c) {
    EmitAlu(hal, ALU_CALL{opcode, dstYZ, dstXW, channels, clampXW, clamp, modifiers, kSlotA | kSlotC, {a, c, nullptr}});
}

void EmitFfPsAlu3(HAL_CONTEXT* hal, uint32_t opcode, uint32_t dstYZ, uint32_t dstXW, uint32_t, uint32_t channels,
                  uint32_t clampXW, uint32_t clamp, uint32_t modifiers, const FFPS_OPERAND* a, const FFPS_OPERAND* b,
                  const FFPS_OPERAND* c) {
    EmitAlu(hal,
            ALU_CALL{opcode, dstYZ, dstXW, channels, clampXW, clamp, modifiers, kSlotA | kSlotB | kSlotC, {a, b, c}});
}
