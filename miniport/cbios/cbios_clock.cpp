// The four programmable clocks of back-ends A, B and C: the divider searches, the conversion back to a
// frequency, the register fields that hold the dividers, the latch sequences and the memory-controller reset.
// Frequencies are in units of 100 Hz.
#include "miniport/cbios/cbios_clock.h"

#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_rom.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/display/display_services.h"

namespace {

// The clock setters and getters answer with these two codes, but the divider searches answer 1 or
// 0. The two must not be mixed: kClockFailed is nonzero, so a plain truth test would take a failed
// set for success.
constexpr ULONG kClockFailed = 0xFFFFFFFFu;
constexpr ULONG kClockDone = 1;
constexpr ULONG kReferenceAC = 270000; // 27 MHz
constexpr ULONG kReferenceB = 143182;  // 14.31818 MHz
// The shift fields below are three bits wide, so 7 is the largest post-divider shift they can
// hold.
constexpr ULONG kMaxShift = 7;
// F counts 1/1024 parts of the reference clock, which matches the ten bits that each F field list
// provides.
constexpr ULONG kFractionBits = 10;
constexpr UCHAR kLimitsByIdVersion = 5;
// Without a ROM parameter block every clock searches above 400 MHz, back-end B's own default.
constexpr ULONG kDefaultVcoLimit = 4000000;
// Back-end B's VCO rating (MHz) thresholds and limits.
constexpr ULONG kRatingDivisor = 10000;
// Compared after the division by kRatingDivisor: a parameter of 4600000 gives a rating of 460,
// which is in the middle band and selects kLimitMiddle.
constexpr ULONG kRatingHigh = 500;
constexpr ULONG kRatingMiddle = 450;
constexpr ULONG kLimitHigh = 5000000;
constexpr ULONG kLimitMiddle = 4500000;
// Back-end B re-writes its memory dividers until they read back, at most this often.
constexpr ULONG kMemoryClockAttempts = 16;
constexpr ULONG kChipRevisionWithoutReadBack = 2;

constexpr UCHAR B46 = CBIOS_CLASS_CR_BANK46;
constexpr UCHAR B04 = CBIOS_CLASS_CR_BANK4;
constexpr UCHAR B08 = CBIOS_CLASS_CR_BANK8;
constexpr UCHAR ClockSR = CBIOS_CLASS_SR;
// The field readers and writers get a bare pointer without a count, so every list has to finish
// with this entry.
constexpr CBIOS_REG_FIELD kEnd = {CBIOS_REG_FIELD_END, 0, 0, 0};

// The divider fields of one clock: N, F, n and range.
struct PLL_FIELDS {
    // Each list names the register pieces that together hold one value. Most values are split over
    // several registers because they outgrew one, so a value must go through its whole list.
    const CBIOS_REG_FIELD* N;
    const CBIOS_REG_FIELD* F;
    const CBIOS_REG_FIELD* Shift;
    const CBIOS_REG_FIELD* Range;
};

constexpr CBIOS_REG_FIELD kMemN[] = {{B46, 0x7F, CR9_3A_MEMORY_CLOCK_N, 0}, kEnd};
// The shift register carries three fields: the shift in 0x07, two bits of F in 0x18 and the range
// in 0x60. The masks do not overlap, and a change to one must keep it that way.
constexpr CBIOS_REG_FIELD kMemF[] = {
    {B46, 0xFF, CR9_3B_MEMORY_CLOCK_F, 0}, {B46, 0x18, CR9_3C_MEMORY_CLOCK_SHIFT, 0}, kEnd};
constexpr CBIOS_REG_FIELD kMemShift[] = {{B46, 0x07, CR9_3C_MEMORY_CLOCK_SHIFT, 0}, kEnd};
constexpr CBIOS_REG_FIELD kMemRange[] = {{B46, 0x60, CR9_3C_MEMORY_CLOCK_SHIFT, 0}, kEnd};
// The same memory fields in the bank SR2A = 0x04 selects, which the read of register generation 8 uses.
constexpr CBIOS_REG_FIELD kMemN4[] = {{B04, 0x7F, CR4_3A_MEMORY_CLOCK_N, 0}, kEnd};
constexpr CBIOS_REG_FIELD kMemF4[] = {
    {B04, 0xFF, CR4_3B_MEMORY_CLOCK_F, 0}, {B04, 0x18, CR4_3C_MEMORY_CLOCK_SHIFT, 0}, kEnd};
constexpr CBIOS_REG_FIELD kMemShift4[] = {{B04, 0x07, CR4_3C_MEMORY_CLOCK_SHIFT, 0}, kEnd};
constexpr CBIOS_REG_FIELD kMemRange4[] = {{B04, 0x60, CR4_3C_MEMORY_CLOCK_SHIFT, 0}, kEnd};
// The seventh bit of N sits apart from the other six, in a register that is named for the TV
// encoder. Code that writes that register whole would also change the IGA1 clock.
constexpr CBIOS_REG_FIELD kIga1N[] = {{ClockSR, 0x3F, SR_12_IGA1_CLOCK_N, 0}, {B08, 0x04, CR8_E0_TV_ENCODER, 0}, kEnd};
// Eight bits plus one plus one make the ten bits of F. SR_29_CLOCK_HIGH_BITS is shared by both
// display clocks: IGA1 owns 0x03 and IGA2 owns 0x1C.
constexpr CBIOS_REG_FIELD kIga1F[] = {{ClockSR, 0xFF, SR_13_IGA1_CLOCK_F, 0},
                                      {ClockSR, 0x02, SR_29_CLOCK_HIGH_BITS, 0},
                                      {B08, 0x01, CR8_EC_IGA1_CLOCK_HIGH, 0},
                                      kEnd};
constexpr CBIOS_REG_FIELD kIga1Shift[] = {
    {ClockSR, 0xC0, SR_12_IGA1_CLOCK_N, 0}, {ClockSR, 0x01, SR_29_CLOCK_HIGH_BITS, 0}, kEnd};
// The zero mask keeps the list usable, so WriteDividers and ReadDividers can treat all clocks
// alike without a test for a missing range.
constexpr CBIOS_REG_FIELD kIga1Range[] = {{B08, 0x00, CR8_FC_CLOCK_RANGES, 0}, kEnd}; // no range field: nothing changes
constexpr CBIOS_REG_FIELD kIga2N[] = {
    {ClockSR, 0x3F, SR_0E_IGA2_CLOCK_N, 0}, {ClockSR, 0x10, SR_29_CLOCK_HIGH_BITS, 0}, kEnd};
constexpr CBIOS_REG_FIELD kIga2F[] = {{ClockSR, 0xFF, SR_0F_IGA2_CLOCK_F, 0},
                                      {ClockSR, 0x08, SR_29_CLOCK_HIGH_BITS, 0},
                                      {B08, 0x80, CR8_F2_CLOCK_CONTROL, 0},
                                      kEnd};
constexpr CBIOS_REG_FIELD kIga2Shift[] = {
    {ClockSR, 0xC0, SR_0E_IGA2_CLOCK_N, 0}, {ClockSR, 0x04, SR_29_CLOCK_HIGH_BITS, 0}, kEnd};
// IGA2 and the engine clock share this register, with the range of IGA2 in 0x30 and that of the
// engine in 0xC0.
constexpr CBIOS_REG_FIELD kIga2Range[] = {{B08, 0x30, CR8_FC_CLOCK_RANGES, 0}, kEnd};
constexpr CBIOS_REG_FIELD kEngN[] = {{B08, 0x7F, CR8_E3_ENGINE_CLOCK_N, 0}, kEnd};
constexpr CBIOS_REG_FIELD kEngF[] = {
    {B08, 0xFF, CR8_E4_ENGINE_CLOCK_F, 0}, {B08, 0x03, CR8_E5_ENGINE_CLOCK_SHIFT, 0}, kEnd};
constexpr CBIOS_REG_FIELD kEngShift[] = {{B08, 0x1C, CR8_E5_ENGINE_CLOCK_SHIFT, 0}, kEnd};
constexpr CBIOS_REG_FIELD kEngRange[] = {{B08, 0xC0, CR8_FC_CLOCK_RANGES, 0}, kEnd};

constexpr PLL_FIELDS kMemory = {kMemN, kMemF, kMemShift, kMemRange};
constexpr PLL_FIELDS kMemoryBank4 = {kMemN4, kMemF4, kMemShift4, kMemRange4};
constexpr PLL_FIELDS kIga1 = {kIga1N, kIga1F, kIga1Shift, kIga1Range};
constexpr PLL_FIELDS kIga2 = {kIga2N, kIga2F, kIga2Shift, kIga2Range};
constexpr PLL_FIELDS kEngine = {kEngN, kEngF, kEngShift, kEngRange};

// The fields of a clock id (3 already resolved to 1 or 2).
const PLL_FIELDS& FieldsOf(ULONG id) {
    switch (id) {
        case CBIOS_CLOCK_MEMORY:
            return kMemory;
        case CBIOS_CLOCK_IGA1:
            return kIga1;
        case CBIOS_CLOCK_ENGINE:
            return kEngine;
        // The callers reject ids above CBIOS_CLOCK_ENGINE and resolve the selected-IGA id first,
        // so only IGA2 arrives here. An unresolved id would silently get the fields of IGA2.
        default:
            return kIga2;
    }
}

using ReadFieldFn = ULONG (*)(CBIOS_CONTEXT*, const CBIOS_REG_FIELD*);
using WriteFieldFn = void (*)(CBIOS_CONTEXT*, ULONG, const CBIOS_REG_FIELD*);
using ClockWriteRegFn = void (*)(CBIOS_CONTEXT*, UCHAR, UCHAR, UCHAR, UCHAR);

// Fills the fields only; each setter follows it with the latch sequence of its clock. The write
// function is passed in so that back-end B can use its own register access with the same field
// lists.
void WriteDividers(CBIOS_CONTEXT* context, const PLL_FIELDS& f, const CBIOS_PLL_VALUES& v, WriteFieldFn write) {
    write(context, v.N, f.N);
    write(context, v.F, f.F);
    write(context, v.Shift, f.Shift);
    write(context, v.Range, f.Range);
}

// The casts lose nothing, since the lists yield at most seven bits for N, ten for F, three for the
// shift and two for the range.
CBIOS_PLL_VALUES ReadDividers(CBIOS_CONTEXT* context, const PLL_FIELDS& f, ReadFieldFn read) {
    CBIOS_PLL_VALUES v{};
    v.N = static_cast<UCHAR>(read(context, f.N));
    v.F = static_cast<USHORT>(read(context, f.F));
    v.Shift = static_cast<UCHAR>(read(context, f.Shift));
    v.Range = static_cast<UCHAR>(read(context, f.Range));
    return v;
}

// The largest post-divider shift that puts the VCO into [limit, 2 x limit], and the dividers for it.
ULONG SearchDividers(ULONG clock, ULONG limit, ULONG reference, CBIOS_PLL_VALUES* values) {
    // The unsigned counter is tested before it is decremented, so the body sees 7 down to 0 and
    // the loop ends without wrapping. Going downwards makes the first hit the largest shift, which
    // decides the case where two shifts fit: with a limit of 4000000, a clock of 4000000 fits at
    // shift 1 and at shift 0, and shift 1 is taken.
    for (ULONG shift = kMaxShift + 1; shift-- > 0;) {
        // 64 bits: a large request must not wrap into the window.
        const uint64_t vco = uint64_t{clock} << shift;
        // Both ends are included. With a limit of 4000000 the reachable clocks run from 31250
        // (3.125 MHz at shift 7) to 8000000 (800 MHz at shift 0); a request outside that range
        // fails and leaves the values untouched.
        if (vco < limit || vco > 2 * uint64_t{limit}) {
            continue;
        }
        // N is stored less 2, and the conversions back add the 2 again. Example with the 270000
        // reference and a limit of 4000000: a clock of 251750 gives shift 4 and a VCO of 4028000,
        // which is 14 references and a remainder of 248000, so N is 12 and F is 248000 * 1024 /
        // 270000 = 940.
        values->N = static_cast<UCHAR>((vco / reference) - 2); // eight bits; the field keeps seven
        values->F = static_cast<USHORT>(((vco % reference) << kFractionBits) / reference);
        values->Shift = static_cast<UCHAR>(shift);
        values->Range = 0;
        return 1;
    }
    return 0;
}

// Pulses one bit of SR15 high and low, with the stalls around it.
void PulseSr15(CBIOS_CONTEXT* context, UCHAR bit, ClockWriteRegFn write) {
    // The fourth argument holds the bits to keep, here everything but the pulsed bit, so the other
    // resets in SR15 stay as they are.
    write(context, ClockSR, SR_15_RESETS, bit, static_cast<UCHAR>(~bit));
    StallMicroseconds(50);
    write(context, ClockSR, SR_15_RESETS, 0, static_cast<UCHAR>(~bit));
    StallMicroseconds(50);
}

// Pulses two reset bits one after the other, 0x20 then 0x08 for IGA2 and 0x04 then 0x02 for IGA1.
// The dividers must be written before this; the stalls add up to 250 microseconds.
void LatchIga(CBIOS_CONTEXT* context, ULONG id, ClockWriteRegFn write) {
    const bool second = id == CBIOS_CLOCK_IGA2;
    StallMicroseconds(50);
    PulseSr15(context, second ? 0x20 : 0x04, write);
    PulseSr15(context, second ? 0x08 : 0x02, write);
}

// The strobe bits 0x40 and 0x80 live in the register that also holds the engine shift and two bits
// of F. The keep masks 0xBF and 0x7F therefore preserve the dividers that were just written. Bit
// 0x40 is raised only after the retrace wait, and bit 0x80 is pulsed once 0x40 is low again.
void LatchEngine(CBIOS_CONTEXT* context, ClockWriteRegFn write) {
    write(context, B08, CR8_E5_ENGINE_CLOCK_SHIFT, 0x00, 0xBF);
    (void)CbiosWaitNextRetrace(context);
    write(context, B08, CR8_E5_ENGINE_CLOCK_SHIFT, 0x40, 0xBF);
    StallMicroseconds(100);
    write(context, B08, CR8_E5_ENGINE_CLOCK_SHIFT, 0x00, 0xBF);
    StallMicroseconds(50);
    write(context, B08, CR8_E5_ENGINE_CLOCK_SHIFT, 0x80, 0x7F);
    StallMicroseconds(3);
    write(context, B08, CR8_E5_ENGINE_CLOCK_SHIFT, 0x00, 0x7F);
}

// The part of the memory latch that A and B share: the memory-controller strobes.
void StrobeMemory(CBIOS_CONTEXT* context, ClockWriteRegFn write) {
    // Only the low two bits are pulsed, because this register also holds a bit of the IGA2 F value
    // in 0x80.
    write(context, B08, CR8_F2_CLOCK_CONTROL, 0x03, 0xFC);
    write(context, B08, CR8_F2_CLOCK_CONTROL, 0x00, 0xFC);
    // The keep mask 0x0C means both writes replace the upper four bits as well as the lower two:
    // the first leaves 0x03 set, the second swaps it for 0x30.
    write(context, B46, CR9_5B_MEMORY_STROBE, 0x03, 0x0C);
    write(context, B46, CR9_5B_MEMORY_STROBE, 0x30, 0x0C);
}

// Bit 0x10 of the clock control register is held high across the clock select and the strobes, and
// is dropped 100 microseconds later. The stalls alone take 1240 microseconds, on top of the
// retrace wait.
void LatchMemoryA(CBIOS_CONTEXT* context) {
    (void)CbiosWaitNextRetrace(context);
    CbiosWriteReg(context, B46, CR9_36_MEMORY_CLOCK_CONTROL, 0x10, 0xEF);
    CbiosWriteReg(context, B46, CR9_3E_MEMORY_CLOCK_SELECT, 0x20, 0xC3);
    StrobeMemory(context, CbiosWriteReg);
    StallMicroseconds(100);
    CbiosWriteReg(context, B46, CR9_36_MEMORY_CLOCK_CONTROL, 0x00, 0xEF);
    CbiosWriteReg(context, B46, CR9_0D_MEMORY_CONTROL, 0x08, 0xF7);
    StallMicroseconds(570);
    CbiosWriteReg(context, B46, CR9_0D_MEMORY_CONTROL, 0x80, 0x7F);
    StallMicroseconds(570);
}

// Back-end A's and C's limit: by id from a block of version 5 or later, else the memory limit; without a block
// the default.
bool VcoLimitAC(const CBIOS_CONTEXT* context, ULONG searchId, ULONG* limit) {
    const CBIOS_ROM_PARAMS* block = context->pRomParams;
    if (!block) {
        *limit = kDefaultVcoLimit;
        return true;
    }
    // Older blocks supply one limit for every clock. The id is not looked at on this path or on
    // the one without a block, so an unknown id is refused only with a block of version 5 or
    // later.
    if (block->LayoutVersion < kLimitsByIdVersion) {
        *limit = block->PllParameters[0];
        return true;
    }
    switch (searchId) {
        case CBIOS_CLOCK_MEMORY:
            *limit = block->PllParameters[0];
            return true;
        case CBIOS_CLOCK_IGA1:
        case CBIOS_CLOCK_IGA2:
        case CBIOS_CLOCK_SELECTED_IGA:
            *limit = block->PllParameters[1];
            return true;
        case CBIOS_CLOCK_ENGINE:
            *limit = block->PllParameters[2];
            return true;
        default:
            return false;
    }
}

// Rounds the ROM rating down to one of three steps instead of using it directly: 5000000 or more
// gives 5000000, 4600000 gives 4500000, and 4499999 (rating 449) falls back to 4000000. The same
// limit serves every clock id.
ULONG VcoLimitB(const CBIOS_CONTEXT* context) {
    if (!context->pRomParams) {
        return kDefaultVcoLimit;
    }
    const ULONG rating = context->pRomParams->PllParameters[0] / kRatingDivisor;
    return rating >= kRatingHigh ? kLimitHigh : rating >= kRatingMiddle ? kLimitMiddle : kDefaultVcoLimit;
}

ULONG SetClockAC(CBIOS_CONTEXT* context, ULONG clock, ULONG id, UCHAR flag, bool backEndC) {
    if (id > CBIOS_CLOCK_ENGINE) {
        return kClockFailed;
    }
    // The flag matters only for the selected-IGA id. The search below still gets the unresolved
    // id, which changes nothing because VcoLimitAC gives that id the same limit as IGA1 and IGA2.
    const ULONG target = id == CBIOS_CLOCK_SELECTED_IGA ? (flag ? CBIOS_CLOCK_IGA2 : CBIOS_CLOCK_IGA1) : id;
    CBIOS_PLL_VALUES values{};
    const ULONG found = backEndC ? CbiosComputePllDividers_C(context, clock, id, &values)
                                 : CbiosComputePllDividers(context, clock, id, &values);
    // The search runs before any register is touched, so a frequency that cannot be reached leaves
    // the running clock as it was.
    if (!found) {
        return kClockFailed;
    }
    WriteDividers(context, FieldsOf(target), values, CbiosWriteRegField);
    switch (target) {
        case CBIOS_CLOCK_MEMORY:
            LatchMemoryA(context);
            break;
        case CBIOS_CLOCK_ENGINE:
            LatchEngine(context, CbiosWriteReg);
            break;
        default:
            LatchIga(context, target, CbiosWriteReg);
            break;
    }
    return kClockDone;
}

ULONG GetClockAC(CBIOS_CONTEXT* context, ULONG* clock, ULONG id) {
    if (id > CBIOS_CLOCK_ENGINE) {
        return kClockFailed;
    }
    // There is no selector on a read, so the selected-IGA id reports IGA2. The memory fields are
    // taken from the bank that matches the register generation.
    const PLL_FIELDS& fields = id == CBIOS_CLOCK_MEMORY && context->bRegisterGeneration != CBIOS_CLASS_CR_BANK46
                                   ? kMemoryBank4
                                   : FieldsOf(id == CBIOS_CLOCK_SELECTED_IGA ? CBIOS_CLOCK_IGA2 : id);
    CBIOS_PLL_VALUES values = ReadDividers(context, fields, CbiosReadRegField);
    // A null pointer is accepted: the registers are still read and the call still reports success.
    if (clock) {
        CbiosPllToClock(context, clock, &values);
    }
    return kClockDone;
}

// Back-end B's memory clock: the dividers written and latched until they read back (chip revisions before 2),
// at most kMemoryClockAttempts times.
ULONG SetMemoryClockB(CBIOS_CONTEXT* context, const CBIOS_PLL_VALUES& values) {
    // Each pass repeats the whole sequence, including the controller reset that turns the screen
    // off for its duration. When all passes fail, the registers keep the dividers of the last
    // attempt.
    for (ULONG attempt = 0; attempt < kMemoryClockAttempts; ++attempt) {
        WriteDividers(context, kMemory, values, CbiosWriteRegField_B);
        StallMicroseconds(2500);
        (void)CbiosWaitNextRetrace(context);
        CbiosWriteReg_B(context, B46, CR9_3E_MEMORY_CLOCK_SELECT, 0x20, 0xDF);
        StrobeMemory(context, CbiosWriteReg_B);
        CbiosResetMemory_B(context);
        // From this revision on, one pass counts as success without a comparison.
        if (context->ulChipRevision >= kChipRevisionWithoutReadBack) {
            return kClockDone;
        }
        const CBIOS_PLL_VALUES read = ReadDividers(context, kMemory, CbiosReadRegField_B);
        // The requested values are cut to the field widths first; otherwise an N above 0x7F could
        // never compare equal and all 16 attempts would be spent.
        if (read.N == (values.N & 0x7F) && read.F == (values.F & 0x3FF) && read.Shift == (values.Shift & 0x07) &&
            read.Range == (values.Range & 0x03)) {
            return kClockDone;
        }
    }
    return kClockFailed;
}

} // namespace

// ---------------------------------------------------------------- divider searches and conversion

ULONG CbiosComputePllDividers(CBIOS_CONTEXT* context, ULONG clock, ULONG id, CBIOS_PLL_VALUES* values) {
    // Back-end C goes through this same search, so a change to the limit or to the reference here
    // affects both back-ends.
    ULONG limit = 0;
    if (!values || !VcoLimitAC(context, id, &limit)) {
        return 0;
    }
    return SearchDividers(clock, limit, kReferenceAC, values);
}

ULONG CbiosComputePllDividers_C(CBIOS_CONTEXT* context, ULONG clock, ULONG id, CBIOS_PLL_VALUES* values) {
    return CbiosComputePllDividers(context, clock, id, values);
}

// The clock id is ignored, because back-end B has one limit for all clocks. The caller must
// already have doubled a memory clock.
ULONG CbiosComputePllDividers_B(CBIOS_CONTEXT* context, ULONG clock, ULONG, CBIOS_PLL_VALUES* values) {
    if (!values) {
        return 0;
    }
    return SearchDividers(clock, VcoLimitB(context), kReferenceB, values);
}

// Undoes SearchDividers: N 12, F 940 and shift 4 give (14 * 270000 + 247851) >> 4 = 251740. The
// request was 251750, so a clock read back can be slightly lower than the one set, and callers
// should not test for equality.
void CbiosPllToClock(CBIOS_CONTEXT*, ULONG* clock, const CBIOS_PLL_VALUES* values) {
    const ULONG n = values->N + 2u;
    *clock = (n * kReferenceAC + ((values->F * kReferenceAC) >> kFractionBits)) >> values->Shift;
}

// The products fit in 32 bits as long as F has no more than its ten bits, which holds for values
// read from the fields.
void CbiosPllToClock_B(CBIOS_CONTEXT*, ULONG* clock, const CBIOS_PLL_VALUES* values) {
    const ULONG n = values->N + 2u;
    *clock = (n * kReferenceB + ((values->F * kReferenceB) >> kFractionBits)) >> values->Shift;
}

// ---------------------------------------------------------------- slot operations

ULONG CbiosSetClock(CBIOS_CONTEXT* context, ULONG frequency, ULONG clockId, UCHAR selector) {
    return SetClockAC(context, frequency, clockId, selector, false);
}

ULONG CbiosSetClock_C(CBIOS_CONTEXT* context, ULONG frequency, ULONG clockId, UCHAR selector) {
    return SetClockAC(context, frequency, clockId, selector, true);
}

ULONG CbiosSetClock_B(CBIOS_CONTEXT* context, ULONG frequency, ULONG clockId, UCHAR selector) {
    if (clockId > CBIOS_CLOCK_ENGINE) {
        return kClockFailed;
    }
    CBIOS_PLL_VALUES values{};
    // Unlike back-ends A and C, this id carries no frequency here, so there is no search and no
    // range check. Example: 0x02001C02 is F 512, N 28 and shift 2, which is (30 * 143182 + 71591)
    // >> 2 = 1091762, or about 109.18 MHz.
    if (clockId == CBIOS_CLOCK_SELECTED_IGA) {
        // The TV tables hand raw dividers: F in bits 16-31, N in bits 8-15, the shift in bits 0-7.
        values.F = static_cast<USHORT>(frequency >> 16);
        values.N = static_cast<UCHAR>(frequency >> 8);
        values.Shift = static_cast<UCHAR>(frequency);
        const ULONG target = selector ? CBIOS_CLOCK_IGA2 : CBIOS_CLOCK_IGA1;
        WriteDividers(context, FieldsOf(target), values, CbiosWriteRegField_B);
        LatchIga(context, target, CbiosWriteReg_B);
        return kClockDone;
    }
    // The memory PLL runs at twice the memory clock.
    const uint64_t request = clockId == CBIOS_CLOCK_MEMORY ? uint64_t{frequency} * 2 : frequency;
    // The doubling is done in 64 bits so that this test can see an overflow. In 32 bits a
    // frequency of 0x80000000 would become 0.
    if (request > 0xFFFFFFFFu || !CbiosComputePllDividers_B(context, static_cast<ULONG>(request), clockId, &values)) {
        return kClockFailed;
    }
    if (clockId == CBIOS_CLOCK_MEMORY) {
        return SetMemoryClockB(context, values);
    }
    WriteDividers(context, FieldsOf(clockId), values, CbiosWriteRegField_B);
    if (clockId == CBIOS_CLOCK_ENGINE) {
        LatchEngine(context, CbiosWriteReg_B);
    } else {
        LatchIga(context, clockId, CbiosWriteReg_B);
    }
    return kClockDone;
}

ULONG CbiosGetClock(CBIOS_CONTEXT* context, ULONG* frequency, ULONG clockId) {
    return GetClockAC(context, frequency, clockId);
}

ULONG CbiosGetClock_C(CBIOS_CONTEXT* context, ULONG* frequency, ULONG clockId) {
    return GetClockAC(context, frequency, clockId);
}

ULONG CbiosGetClock_B(CBIOS_CONTEXT* context, ULONG* frequency, ULONG clockId) {
    if (clockId > CBIOS_CLOCK_ENGINE) {
        return kClockFailed;
    }
    // The selected-IGA id reads IGA2 and answers with a frequency, not with the packed dividers
    // that CbiosSetClock_B takes for the same id.
    const ULONG id = clockId == CBIOS_CLOCK_SELECTED_IGA ? CBIOS_CLOCK_IGA2 : clockId;
    CBIOS_PLL_VALUES values = ReadDividers(context, FieldsOf(id), CbiosReadRegField_B);
    ULONG clock = 0;
    CbiosPllToClock_B(context, &clock, &values);
    // Reverses the doubling in CbiosSetClock_B, so callers see the memory clock and not the PLL
    // rate.
    if (clockId == CBIOS_CLOCK_MEMORY) {
        clock /= 2;
    }
    if (frequency) {
        *frequency = clock;
    }
    return kClockDone;
}

// ---------------------------------------------------------------- memory-controller reset

void CbiosResetMemory(CBIOS_CONTEXT* context) {
    const UCHAR regClass = context->bRegisterGeneration;
    // The old clocking mode is saved and written back last, so a screen that was already off stays
    // off and one that was on returns only after the controller has been released.
    const UCHAR clocking = CbiosReadSR(context, SR_01_CLOCKING_MODE);
    CbiosWriteSR(context, SR_01_CLOCKING_MODE, static_cast<UCHAR>(clocking | CBIOS_SR01_SCREEN_OFF));
    CbiosWriteReg(context, regClass, CR9_36_MEMORY_CLOCK_CONTROL, 0x10, 0xEF);
    StallMicroseconds(5700);
    // Bit 0 of the load register is pulsed while bit 0x10 of the clock control register is held
    // high, with 5700 microseconds of stall on either side.
    CbiosWriteReg(context, B04, CR4_A3_CLOCK_LOAD, 0x01, 0xFE);
    CbiosWriteReg(context, B04, CR4_A3_CLOCK_LOAD, 0x00, 0xFE);
    StallMicroseconds(5700);
    CbiosWriteReg(context, regClass, 0x5C, 0x07, 0xF8);
    CbiosWriteReg(context, regClass, CR9_36_MEMORY_CLOCK_CONTROL, 0x00, 0xEF);
    CbiosWriteSR(context, SR_01_CLOCKING_MODE, clocking);
}

// SetMemoryClockB runs this after the strobes and before it reads the dividers back. The order
// matches CbiosResetMemory, but the control bit is 0x01 and works the other way round: it is
// cleared for the load and set again afterwards, with much shorter stalls.
void CbiosResetMemory_B(CBIOS_CONTEXT* context) {
    const UCHAR regClass = context->bRegisterGeneration;
    const UCHAR clocking = CbiosReadSR(context, SR_01_CLOCKING_MODE);
    CbiosWriteSR(context, SR_01_CLOCKING_MODE, static_cast<UCHAR>(clocking | CBIOS_SR01_SCREEN_OFF));
    CbiosWriteReg_B(context, regClass, CR9_36_MEMORY_CLOCK_CONTROL, 0x00, 0xFE);
    StallMicroseconds(50);
    CbiosWriteReg_B(context, B04, CR4_A3_CLOCK_LOAD, 0x01, 0xFE);
    CbiosWriteReg_B(context, B04, CR4_A3_CLOCK_LOAD, 0x00, 0xFE);
    StallMicroseconds(100);
    CbiosWriteReg_B(context, regClass, 0x5C, 0x07, 0xF8);
    CbiosWriteReg_B(context, regClass, CR9_36_MEMORY_CLOCK_CONTROL, 0x01, 0xFE);
    CbiosWriteSR(context, SR_01_CLOCKING_MODE, clocking);
}
