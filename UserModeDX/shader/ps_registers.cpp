// The register model of a pixel program: temporary numbers, native registers per phase, carry records,
// register pairs, and the register maps that say where each Direct3D register lives.
#include <bit>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/state/state_services.h"

namespace {

// Hands out and tracks the registers of a pixel program in per-phase tables inside
// PS_COMPILE_STATE. A Direct3D register is mapped to a bank and location, and the native record at
// that location notes what it holds and in which format; lookups read both, so the two tables must
// change together. Native temporaries can also be joined in pairs, which are described in the pair
// table and mirrored in the native records. Searches for a free register report failure with a
// number just past the usable range, so callers compare the result with the native count or
// PixelTempNone before using it as an index.
uint32_t N(const PS_COMPILE_STATE* state) {
    return state->NativeCount;
}

// Raising the overflow does not stop the allocation that noticed it. The flag stays in the state,
// where SetRegisterUseRecord reads it to decide whether a pair's partner is updated too; the
// final-move flag is dropped in the same step.
void RaiseOverflow(PS_COMPILE_STATE* state) {
    state->Flags16 |= PS_F16_OVERFLOW;
    state->Flags16 &= static_cast<uint16_t>(~PS_F16_FINAL_MOV);
}

// The native records of a bank in a phase and their count.
PS_NATIVE_REG* Bank(PS_COMPILE_STATE* state, uint32_t kind, uint32_t phase, uint32_t* count) {
    // The count is written only together with a non-null bank, so callers test the pointer before
    // using it.
    if (phase >= PS_PHASES)
        return nullptr;
    switch (kind) {
        case PS_KIND_TEMP:
            *count = PS_TEMP_NUMBERS;
            return state->NativeTemp[phase];
        case PS_KIND_TEXTURE:
            *count = PS_TEXTURE_SLOTS;
            return state->FetchSlot[phase];
        case PS_KIND_DRIVER_TEXTURE:
            *count = PS_TEXTURE_SLOTS;
            // The driver texture bank has no phase index: a change made for one phase is seen by
            // the others, though the phase passed must still be in range.
            return state->DriverTexture;
        default:
            return nullptr;
    }
}

} // namespace

// One above the last temporary number, n + 14, and the same value AllocPixelTempRegister returns
// when its search finds nothing. With 32 native registers it is 47.
uint32_t PixelTempNone(const PS_COMPILE_STATE* state) {
    return N(state) + 15;
}

// Searches the virtual numbers from 1, or from 16 while linking, up to n + 14 or the end of the
// table. With n = 32 that is at most 46. Number 0 is not handed out, and the claim is recorded in
// phase 0's map.
uint32_t AllocPixelTempRegister(HAL_CONTEXT*, PS_COMPILE_STATE* state, uint32_t useCode) {
    const uint32_t n = N(state);
    const uint32_t first = state->Linking != 0 ? 16 : 1;
    if (n <= 1)
        return first;
    // Native registers 1 to n - 1 can hold n - 1 values. When that many numbers are already taken,
    // one more means overflow, but the search still goes on because there are more virtual numbers
    // than native registers.
    if (state->VirtualInUse == n - 1)
        RaiseOverflow(state);
    const uint32_t last = n + 14;
    for (uint32_t t = first; t <= last && t < PS_TEMP_NUMBERS; ++t) {
        PS_REG_MAP_ENTRY& e = state->TempMap[0][t];
        if (e.State == PS_USE_FREE) {
            e.State = static_cast<uint8_t>(useCode);
            ++state->VirtualInUse;
            return t;
        }
    }
    return n + 15;
}

// Gives a number back in the map of the given phase. A defined entry is left as it is, so callers
// that want it freed must change its state first.
void FreePixelTempRegister(PS_COMPILE_STATE* state, uint32_t number, uint32_t phase) {
    if (number >= PS_TEMP_NUMBERS || phase >= PS_PHASES)
        return;
    PS_REG_MAP_ENTRY& e = state->TempMap[phase][number];
    if (e.State == PS_USE_DEFINED)
        return;
    // Freeing a free number must not lose count of the others.
    if (e.State != PS_USE_FREE && state->VirtualInUse != 0)
        --state->VirtualInUse;
    e.State = PS_USE_FREE;
    e.DefCount = 0;
    // r0 keeps its mapping even when freed, so a later lookup still finds where it lives.
    if (number != 0)
        e.Valid = 0;
}

// Drops the temporaries taken for a single instruction, to be called once that instruction is
// done. The scan starts at 1 and stops below twice the native count or at the table's end,
// whichever is lower.
void ReleaseInstructionTemps(HAL_CONTEXT*, PS_COMPILE_STATE* state, uint32_t phase) {
    if (phase >= PS_PHASES)
        return;
    const uint32_t limit = 2 * N(state) < PS_TEMP_NUMBERS ? 2 * N(state) : PS_TEMP_NUMBERS;
    for (uint32_t t = 1; t < limit; ++t)
        if (state->TempMap[phase][t].State == PS_USE_ONE_INSTRUCTION)
            FreePixelTempRegister(state, t, phase);
}

// Returns the lowest free native register of the phase, from 1 to n - 1. Any failure gives a value
// not below n, including the 1 returned when n is 0 or 1, so the test for success is result < n.
// Register 0 is never given out here.
uint32_t AllocNativeTemp(HAL_CONTEXT*, PS_COMPILE_STATE* state, uint32_t phase, uint32_t useCode) {
    const uint32_t n = N(state);
    if (n <= 1)
        return 1;
    if (phase >= PS_PHASES)
        return n;
    // With n = 32, the overflow is raised when 31 registers are in use at the time of the request,
    // before the search that may then return n.
    if (state->NativeInUse[phase] == n - 1)
        RaiseOverflow(state);
    for (uint32_t r = 1; r < n; ++r) {
        PS_NATIVE_REG& reg = state->NativeTemp[phase][r];
        if (reg.State == PS_USE_FREE) {
            reg.State = static_cast<uint8_t>(useCode);
            ++state->NativeInUse[phase];
            return r;
        }
    }
    return n;
}

// Releases a native register and the mapping that points at it. Defined registers are skipped,
// which keeps pair partners and a reserved register 0 from being released by an ordinary free.
void FreeNativeTemp(PS_COMPILE_STATE* state, uint32_t reg, uint32_t phase) {
    if (reg >= N(state) || phase >= PS_PHASES)
        return;
    PS_NATIVE_REG& r = state->NativeTemp[phase][reg];
    if (r.State == PS_USE_DEFINED)
        return;
    if (r.State != PS_USE_FREE && state->NativeInUse[phase] != 0)
        --state->NativeInUse[phase];
    r.State = PS_USE_FREE;
    if (r.Held < PS_TEMP_NUMBERS) {
        PS_REG_MAP_ENTRY& e = state->TempMap[phase][r.Held];
        // Held may be out of date, because the temporary may have moved to another register. The
        // mapping is cleared only if it still names this one; otherwise the valid new location
        // would be lost.
        if (e.Valid != 0 && e.Kind == PS_KIND_TEMP && e.Location == reg) {
            e.Valid = 0;
            e.DefCount = 0;
        }
    }
}

// Returns the native register of a Direct3D temporary, allocating and mapping one on first use, so
// repeated calls in a phase give the same register. The native count is returned for bad arguments
// or when no register is free.
uint32_t GetNativeTempForD3DTemp(CONTEXT_3D* context, PS_COMPILE_STATE* state, uint32_t phase, SHADER_IR_RECORD*,
                                 uint32_t number) {
    if (number >= PS_TEMP_NUMBERS || phase >= PS_PHASES)
        return N(state);
    PS_REG_MAP_ENTRY& e = state->TempMap[phase][number];
    if (e.Valid != 0) {
        // Handing out native register 0 for r0 now would let later writes to r0 destroy the colour
        // already written there. After the move r0's location is at least 1, so the next call
        // returns it directly.
        if (!(number == 0 && e.Location == 0 && state->ColorOutputMask != 0))
            return e.Location;
        // r0 in native register 0 after the colour output was written: register 0 stays defined and r0
        // moves to a new register.
        PS_NATIVE_REG& zero = state->NativeTemp[phase][0];
        // The in-use count rises only on the change to defined, so register 0 is not counted
        // twice.
        if (zero.State != PS_USE_DEFINED) {
            zero.State = PS_USE_DEFINED;
            ++state->NativeInUse[phase];
        }
    }
    HAL_CONTEXT* hal = context != nullptr ? context->owner : nullptr;
    const uint32_t r = AllocNativeTemp(hal, state, phase, PS_USE_NATIVE);
    if (r >= N(state))
        return N(state);
    MapShaderRegister(context, state, D3DSPR_TEMP, number, PS_KIND_TEMP, r, 3, phase);
    // The map's use record marks the register's bank; the allocation stays taken.
    state->NativeTemp[phase][r].State = PS_USE_NATIVE;
    return r;
}

// Appends a record to the phase's list and returns a pointer into the state, or null when the
// phase is out of range or the list is full; the counters do not move in that case.
PS_CARRY_RECORD* AppendCarryRecord(PS_COMPILE_STATE* state, uint32_t phase, uint32_t reg, uint32_t type,
                                   uint32_t keyRegister, uint32_t keyType, uint32_t keyVersion) {
    if (phase >= PS_PHASES || state->CarryCount[phase] >= PS_CARRIES)
        return nullptr;
    const uint32_t index = state->CarryCount[phase]++;
    PS_CARRY_RECORD& c = state->Carry[phase][index];
    c = PS_CARRY_RECORD{};
    // Slot comes from its own counter and Index from the list position, so the two need not be
    // equal.
    c.Slot = state->CarrySlot[phase]++;
    c.Register = static_cast<uint8_t>(reg);
    c.Type = static_cast<uint8_t>(type);
    c.KeyRegister = static_cast<uint8_t>(keyRegister);
    c.KeyType = static_cast<uint8_t>(keyType);
    c.KeyVersion = static_cast<uint8_t>(keyVersion);
    c.Index = static_cast<uint8_t>(index);
    return &c;
}

// Returns 1 and the first matching record, or 0 with the output pointer left untouched. Texture
// registers match on the register itself and ignore the version; other types match on the key
// register, key type and version, so a rewritten register with a new version does not hit an old
// record.
uint32_t FindCarryRecord(PS_COMPILE_STATE* state, uint32_t phase, uint32_t reg, uint32_t type, uint32_t version,
                         PS_CARRY_RECORD** record) {
    if (phase >= PS_PHASES)
        return 0;
    for (uint32_t k = 0; k < state->CarryCount[phase] && k < PS_CARRIES; ++k) {
        PS_CARRY_RECORD& c = state->Carry[phase][k];
        const bool hit = type == D3DSPR_TEXTURE
                             ? (c.Register == reg && c.Type == D3DSPR_TEXTURE)
                             : (c.KeyRegister == reg && c.KeyType == type && c.KeyVersion == version);
        if (hit) {
            if (record != nullptr)
                *record = &c;
            return 1;
        }
    }
    return 0;
}

// ---- register pairs

namespace {

// Joins a and b in both directions with opposite halves. With halfA = 1 the pair entries hold 1
// for a and 0 for b, while the native records hold 0 for a and 1 for b, so the two tables must not
// be compared directly.
void LinkPartners(PS_COMPILE_STATE* state, uint32_t phase, uint32_t a, uint32_t b, uint32_t halfA) {
    PS_PAIR_ENTRY& ea = state->Pairs[phase][a];
    PS_PAIR_ENTRY& eb = state->Pairs[phase][b];
    ea.Partner = static_cast<uint8_t>(b);
    ea.Half = halfA;
    ea.Flags = (ea.Flags | PS_PAIR_PAIRED) & ~PS_PAIR_IN_USE;
    eb.Partner = static_cast<uint8_t>(a);
    eb.Half = halfA == 0 ? 1 : 0;
    eb.Flags = PS_PAIR_PAIRED;
    // The native records keep the opposite half values.
    PS_NATIVE_REG& ra = state->NativeTemp[phase][a];
    PS_NATIVE_REG& rb = state->NativeTemp[phase][b];
    ra.Partner = static_cast<uint8_t>(b);
    ra.Half = ea.Half == 0 ? 1 : 0;
    ra.Paired = 1;
    rb.Partner = static_cast<uint8_t>(a);
    rb.Half = eb.Half == 0 ? 1 : 0;
    rb.Paired = 1;
}

} // namespace

// Modes 0 and 1 ask for one half, mode 2 for both, and mode 3 leaves the pairing as it is,
// clearing the partner of an unpaired entry. A null result means a bad phase or register; a
// returned entry may still lack a partner.
PS_PAIR_ENTRY* PairNativeTemp(HAL_CONTEXT* context, uint32_t reg, PS_COMPILE_STATE* state, uint32_t phase,
                              uint32_t mode) {
    if (phase >= PS_PHASES || reg >= N(state))
        return nullptr;
    PS_PAIR_ENTRY& e = state->Pairs[phase][reg];
    if ((e.Flags & PS_PAIR_PAIRED) != 0) {
        // A partner is added only when the missing half is asked for. Mode 0 on a fresh register
        // stores Half = 1: a second mode 0 request changes nothing, while mode 1 equals the stored
        // half and allocates the partner.
        if (e.Partner == PS_NO_PARTNER && mode != 3 && (mode == 2 || mode == e.Half)) {
            const uint32_t b = AllocNativeTemp(context, state, phase, PS_USE_DEFINED);
            if (b >= N(state))
                return &e; // none left: the caller sees the pair without a partner
            PS_NATIVE_REG& ra = state->NativeTemp[phase][reg];
            PS_NATIVE_REG& rb = state->NativeTemp[phase][b];
            // The partner takes over the held temporary and format, since both registers now carry
            // the same value's halves.
            rb.Held = ra.Held;
            rb.Format = ra.Format;
            const uint32_t half = e.Half;
            LinkPartners(state, phase, reg, b, half);
        }
        return &e;
    }
    switch (mode) {
        case 0:
        case 1:
            e.Flags = PS_PAIR_PAIRED;
            e.Partner = PS_NO_PARTNER;
            e.Half = mode == 0 ? 1 : 0;
            state->NativeTemp[phase][reg].Paired = 1;
            state->NativeTemp[phase][reg].Half = mode == 0 ? 0 : 1;
            state->NativeTemp[phase][reg].Partner = PS_NO_PARTNER;
            break;
        case 2: {
            const uint32_t b = AllocNativeTemp(context, state, phase, PS_USE_DEFINED);
            if (b >= N(state))
                return &e; // none left: stays unpaired
            LinkPartners(state, phase, reg, b, 1);
            break;
        }
        case 3:
            e.Partner = PS_NO_PARTNER;
            break;
        default:
            break;
    }
    return &e;
}

// Mode 0 returns the register whose entry has Half = 1 and mode 1 the other one. Other modes pack
// the given register in the low 32 bits and its partner in the high 32: register 5 with partner 9
// gives 0x0000000900000005. For a bad phase or register the number comes back unchanged.
uint64_t GetPairHalves(HAL_CONTEXT* context, uint32_t reg, PS_COMPILE_STATE* state, uint32_t phase, uint32_t mode) {
    PS_PAIR_ENTRY* e = PairNativeTemp(context, reg, state, phase, mode);
    if (e == nullptr)
        return reg;
    const uint32_t partner = e->Partner;
    const uint32_t x = e->Half == 1 ? reg : partner;
    const uint32_t y = e->Half == 1 ? partner : reg;
    if (mode == 0)
        return x;
    if (mode == 1)
        return y;
    return static_cast<uint64_t>(reg) | (static_cast<uint64_t>(reg == x ? y : x) << 32);
}

// Splits a pair from either side. The register passed in keeps its allocation and its partner is
// released, so the caller must pass the one it wants to keep.
void UnpairNativeTemp(uint32_t reg, PS_COMPILE_STATE* state, uint32_t phase) {
    if (phase >= PS_PHASES || reg >= N(state))
        return;
    PS_PAIR_ENTRY& e = state->Pairs[phase][reg];
    if ((e.Flags & PS_PAIR_PAIRED) == 0)
        return;
    e.Flags &= static_cast<uint8_t>(~(PS_PAIR_PAIRED | PS_PAIR_IN_USE));
    state->NativeTemp[phase][reg].Paired = 0;
    const uint32_t b = e.Partner;
    e.Partner = PS_NO_PARTNER;
    if (b == PS_NO_PARTNER || b >= N(state))
        return;
    PS_PAIR_ENTRY& eb = state->Pairs[phase][b];
    eb.Flags &= static_cast<uint8_t>(~(PS_PAIR_PAIRED | PS_PAIR_IN_USE));
    eb.Partner = PS_NO_PARTNER;
    state->NativeTemp[phase][b].Paired = 0;
    // The partner was taken as defined; it is released with the pair.
    state->NativeTemp[phase][b].State = PS_USE_ONE_INSTRUCTION;
    FreeNativeTemp(state, b, phase);
}

// An unknown bank or an out-of-range register reads as format 3, the same class
// LookupShaderRegister gives an unmapped register.
uint32_t NativeRegFormat(PS_COMPILE_STATE* state, uint32_t phase, uint32_t reg, uint32_t bank) {
    uint32_t count = 0;
    PS_NATIVE_REG* records = Bank(state, bank, phase, &count);
    if (records == nullptr || reg >= count)
        return 3;
    return records[reg].Format;
}

// ---- register maps

PS_NATIVE_REG* GetRegisterUseRecord(PS_COMPILE_STATE* state, uint32_t kind, uint32_t phase) {
    uint32_t count = 0;
    return Bank(state, kind, phase, &count);
}

// Overwrites state, holder and format of one record without touching the in-use counts, so
// allocation must be counted elsewhere. A location outside the bank is ignored.
void SetRegisterUseRecord(CONTEXT_3D*, PS_COMPILE_STATE* state, uint32_t kind, uint32_t location, uint32_t cls,
                          uint32_t reg, uint32_t useKind, uint32_t phase) {
    uint32_t count = 0;
    PS_NATIVE_REG* records = Bank(state, kind, phase, &count);
    if (records == nullptr || location >= count)
        return;
    PS_NATIVE_REG& r = records[location];
    r.State = static_cast<uint8_t>(useKind);
    r.Held = static_cast<uint8_t>(reg);
    r.Format = static_cast<uint8_t>(cls);
    // After an overflow, a temporary of class 1 that has a partner gets the same record on both
    // registers, so the two do not disagree about what they hold.
    if ((state->Flags16 & PS_F16_OVERFLOW) != 0 && kind == PS_KIND_TEMP && cls == 1 && phase < PS_PHASES &&
        location < PS_TEMP_NUMBERS) {
        const uint32_t partner = state->Pairs[phase][location].Partner;
        if (partner != PS_NO_PARTNER && partner < count) {
            records[partner].State = static_cast<uint8_t>(useKind);
            records[partner].Held = static_cast<uint8_t>(reg);
            records[partner].Format = 1;
        }
    }
}

// Records where a Direct3D register lives and then updates the native record there. The kind may
// name another bank than the register's own type; the record is written in the bank of the kind,
// with the type's own bank as its state.
void MapShaderRegister(CONTEXT_3D* context, PS_COMPILE_STATE* state, uint32_t type, uint32_t number, uint32_t kind,
                       uint32_t location, uint32_t cls, uint32_t phase) {
    if (type > PS_REGTYPE_LAST || phase >= PS_PHASES)
        return;
    PS_REG_MAP_ENTRY* e = nullptr;
    uint32_t useKind = 0;
    switch (type) {
        case D3DSPR_TEMP:
            if (number >= PS_TEMP_NUMBERS)
                return;
            e = &state->TempMap[phase][number];
            useKind = PS_KIND_TEMP;
            break;
        case D3DSPR_INPUT:
            // Inputs have one table for all phases and carry their class themselves, so no native
            // record is written.
            if (number < PS_INPUTS)
                state->Inputs[number] = {static_cast<uint8_t>(kind), static_cast<uint8_t>(location),
                                         static_cast<uint8_t>(cls)};
            return;
        case D3DSPR_TEXTURE:
            if (number >= PS_LINK_TEXTURE_REGISTERS)
                return;
            e = &state->TextureMap[phase][number];
            useKind = PS_KIND_TEXTURE;
            break;
        case PS_REGTYPE_DRIVER_TEXTURE:
            if (number >= PS_TEXTURE_SLOTS)
                return;
            e = &state->DriverTextureMap[number];
            useKind = PS_KIND_DRIVER_TEXTURE;
            break;
        default:
            return;
    }
    e->Location = static_cast<uint8_t>(location);
    e->Kind = static_cast<uint8_t>(kind);
    e->Valid = 1;
    SetRegisterUseRecord(context, state, kind, location, cls, number, useKind, phase);
}

// Returns 1 with bank, location and class, or 0 with the outputs untouched when the phase or
// number is out of range.
uint32_t LookupShaderRegister(PS_COMPILE_STATE* state, uint32_t type, uint32_t number, uint32_t* kind,
                              uint32_t* location, uint32_t* cls, uint32_t phase) {
    if (phase >= PS_PHASES)
        return 0;
    // A mapped entry takes its class from the native record at its location, so a format change
    // there shows up at once. An unmapped register stands for itself: its own bank, its own
    // number, class 3.
    auto fromEntry = [&](const PS_REG_MAP_ENTRY& e, uint32_t ownKind) {
        if (e.Valid != 0) {
            *kind = e.Kind;
            *location = e.Location;
            *cls = NativeRegFormat(state, phase, e.Location, e.Kind);
        } else {
            *kind = ownKind;
            *location = number;
            *cls = 3;
        }
    };
    switch (type) {
        case D3DSPR_TEMP:
            if (number >= PS_TEMP_NUMBERS)
                return 0;
            fromEntry(state->TempMap[phase][number], PS_KIND_TEMP);
            return 1;
        case D3DSPR_INPUT:
            if (number >= PS_INPUTS)
                return 0;
            *kind = state->Inputs[number].Kind;
            *location = state->Inputs[number].Location;
            *cls = state->Inputs[number].Class;
            return 1;
        case D3DSPR_CONST:
            if (number >= PS_CONSTANTS)
                return 0;
            // The lookup itself marks the constant as used, so calling it just to inspect a
            // constant changes the state.
            state->ConstMap[number] |= PS_CONST_USED;
            *kind = PS_KIND_CONSTANT;
            *location = number;
            *cls = 0;
            return 1;
        case D3DSPR_TEXTURE:
            if (number >= PS_LINK_TEXTURE_REGISTERS)
                return 0;
            fromEntry(state->TextureMap[phase][number], PS_KIND_TEXTURE);
            return 1;
        case PS_KIND_FETCH_SLOT:
            *kind = PS_KIND_FETCH_SLOT;
            *location = number;
            *cls = 3;
            return 1;
        // Driver constants start at location 40, so number 2 is at 42.
        case PS_KIND_DRIVER_CONSTANT:
            *kind = PS_KIND_DRIVER_CONSTANT;
            *location = number + 40;
            *cls = 0;
            return 1;
        case PS_REGTYPE_DRIVER_TEXTURE:
            if (number >= PS_TEXTURE_SLOTS)
                return 0;
            fromEntry(state->DriverTextureMap[number], PS_KIND_DRIVER_TEXTURE);
            return 1;
        default:
            *kind = type;
            *location = number;
            *cls = 2;
            return 1;
    }
}

void ShaderHookNoOp() {}

// ---- small rules of the register model

namespace ps_registers {
namespace {

// UndecidedFormatDefault returns format 2 for exactly this version token and 0 for other tokens or
// a null state.
constexpr uint32_t kUndecidedVersion = 0xFFFFFFFC;
constexpr uint32_t kUndecidedFormat = 2;
constexpr uint32_t kSwizzleChannels = 4, kChannelBits = 2, kChannelMask = 3;
// The descriptor fields are the stage in bits 9-12, the sampled-directly flag in bit 13 and the
// component count in bits 3-4. For example, 0x2A18 gives stage 5, the flag set and a count field
// of 3.
constexpr uint32_t kDescriptorStageShift = 9, kDescriptorStageMask = 0xF;
constexpr uint32_t kDescriptorSampledDirectly = 1u << 13;
constexpr uint32_t kDescriptorCountShift = 3, kDescriptorCountMask = 3, kDescriptorFourComponents = 3;
constexpr uint32_t kIrCoordinateCopy = 1u << 21;
// Internal format codes of the signed texture formats.
constexpr uint32_t kHighPrecisionFormats[] = {0x1025, 0x1026, 0x2040, 0x2041, 0x2042, 0x204D};

} // namespace
} // namespace ps_registers

uint32_t UndecidedFormatDefault(const PS_COMPILE_STATE* state) {
    using namespace ps_registers;
    return state != nullptr && state->VersionToken == kUndecidedVersion ? kUndecidedFormat : 0;
}

// Counts set bits wherever they are: a mask of 0xB gives 3.
uint32_t CountWriteMaskChannels(const NATIVE_PS_INSTR& instruction) {
    return static_cast<uint32_t>(std::popcount(GetPsField(instruction, PS_WRITE_MASK)));
}

// Counts the distinct channels a source reads, not the swizzle positions. Swizzle 0x50 selects
// channels 0, 0, 1, 1 and gives 2; 0xE4 gives 4. A source index above 2 gives 0.
uint32_t CountSourceChannels(const NATIVE_PS_INSTR& instruction, uint32_t source) {
    using namespace ps_registers;
    if (source >= 3)
        return 0;
    const uint32_t swizzle = GetPsField(instruction, PS_SRC_SWIZZLE[source]);
    uint32_t seen = 0;
    for (uint32_t i = 0; i < kSwizzleChannels; ++i)
        seen |= 1u << ((swizzle >> (kChannelBits * i)) & kChannelMask);
    return static_cast<uint32_t>(std::popcount(seen));
}

// Compares the format of the texture bound at the descriptor's stage with the fixed code list. A
// null context, a stage out of range or an empty stage counts as no match.
uint32_t StageHasHighPrecisionFormat(CONTEXT_3D* context, uint32_t descriptor) {
    using namespace ps_registers;
    const uint32_t stage = (descriptor >> kDescriptorStageShift) & kDescriptorStageMask;
    if (context == nullptr || stage >= CONTEXT3D_STAGE_RECORDS || context->stages[stage].texture == nullptr)
        return 0;
    const uint32_t format = context->stages[stage].texture->Format;
    for (uint32_t code : kHighPrecisionFormats)
        if (format == code)
            return 1;
    return 0;
}

// Clears the fixup on the emitted instruction and returns 1 only when the phase is 0, the record
// is a coordinate copy, and the descriptor is sampled directly with four components. In other
// cases the instruction is unchanged and the result is 0.
uint32_t ClearFormatFixupForFullCoordinate(uint32_t phase, const SHADER_IR_RECORD& record, uint32_t descriptor,
                                           NATIVE_PS_INSTR* emitted) {
    using namespace ps_registers;
    if (phase != 0 || (record.Flags & kIrCoordinateCopy) == 0 || emitted == nullptr)
        return 0;
    if ((descriptor & kDescriptorSampledDirectly) == 0 ||
        ((descriptor >> kDescriptorCountShift) & kDescriptorCountMask) != kDescriptorFourComponents)
        return 0;
    SetPsField(*emitted, PS_FORMAT_FIXUP, 0);
    return 1;
}
