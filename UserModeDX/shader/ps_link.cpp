// The link of a pixel program: the compiled records of the current pixel shader become the native program
// of its current variant. Each record is lowered for the bound textures, gets its native registers phase by
// phase, and is written (or expanded) into one of the four phase buffers; the program end, the depth carry,
// the optimiser and the fetch sinking finish it. When registers run out the link starts again in a
// narrower mode (register pairs kept in one register, then constants in one slot); the third failure, or a
// phase that needs more than its 192 instructions, gives PS_LINK_TOO_LARGE.
//
// The link allocates nothing: the lowering area is the compile state's, the buffers the variant's.
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// The two retry bits live in the compile state's Flags. LinkPixelProgram clears both before the
// first attempt and only adds bits after that, so each retry is at least as narrow as the one
// before.
constexpr uint32_t kRetryPairsSingle = 0x100;         // flags bit 8: format-1 values in one register
constexpr uint32_t kRetryOneSlot = PS_STATE_ONE_SLOT; // flags bit 9: one constant slot per constant
constexpr uint32_t kIrConditional = 1u << 28;
constexpr uint32_t kIrFormatFixupCheck = 1u << 21;
// One flag per source operand in three consecutive bits, so LowerRecord can test source k by
// index.
constexpr uint32_t kIrTextureSource[3] = {PS_IR_SRC0_TEXTURE, PS_IR_SRC0_TEXTURE << 1, PS_IR_SRC0_TEXTURE << 2};
constexpr uint32_t kIr2FillOne = 0x1 | 0x4, kIr2FillAlpha = 0x2;
constexpr uint32_t kPatch0HRegisterZero = 0x1;
constexpr uint32_t kPatch2HExportMove = (1u << 7) | (1u << 8);
constexpr uint32_t kAppExportMove = 358;
constexpr uint32_t kFeatureClearSrc2Low = 1u << 17;
// When set, EmitFetchCoordinateFix needs one extra fetch in the same phase instead of a carry and
// two instructions in the next one.
constexpr uint32_t kFeatureFixedSlotFetch = 1u << 30;
constexpr uint32_t kUntouchedTarget = 0x2048;
constexpr uint32_t kBindEndWritten = 1u << 16;
constexpr uint32_t kCapsTextureRegisters = 14;
constexpr uint32_t kDescCountShift = 3;
constexpr uint32_t kProjected = 0x100; // D3DTTFF_PROJECTED
// MarkerProjection wants both bits set, so a slot with only one of them does not count.
constexpr uint32_t kDescSlotCoordinateFlags = 0xC;
constexpr uint32_t kEndWord1 = 0xE4007210; // source 0 temporary 0, identity
constexpr uint32_t kFillOneWord1 = 0xE400F201;
constexpr uint32_t kFillAlphaWord1 = 0xE400FB10;
constexpr uint32_t kMoveWord1 = 0xE4007200;
constexpr uint32_t kLinkMoveWord2 = 0x0045C802;
// MoveExportsToLastPhase uses this second word when the moved temporary is number 16 or higher.
constexpr uint32_t kMoveWord2High = 0x00C5C802;
constexpr uint32_t kHighPrecisionIds[] = {37, 39, 42, 44, 64, 65, 66, 72, 73, 74, 77};

uint32_t Field(const NATIVE_PS_INSTR& in, PS_FIELD f) {
    return GetPsField(in, f);
}

// The flag is sticky within an attempt: RunAttempt clears it once at its start, so a test after
// several calls catches a failure in any of them.
bool Overflowed(const PS_COMPILE_STATE* s) {
    return (s->Flags16 & PS_F16_OVERFLOW) != 0;
}

// Marks the failure and nothing more. The caller must still return by itself, and RunAttempt turns
// the flag into kRegistersOut at its next check.
void LinkFail(PS_COMPILE_STATE* s) {
    s->Flags16 |= PS_F16_OVERFLOW;
}

// A missing context or an index past the patch words reads as 0, the same as a patch that is not
// set.
uint32_t LinkPatch(const HAL_CONTEXT* hal, uint32_t half) {
    return hal != nullptr && half < HAL_GAME_PATCH_WORDS ? hal->GamePatch[half] : 0;
}

// Any missing link in the chain gives 0, so a feature that cannot be read counts as absent.
uint32_t Feature(const HAL_CONTEXT* hal) {
    return hal != nullptr && hal->HwAdapter != nullptr && hal->HwAdapter->FeatureWord != nullptr
               ? *hal->HwAdapter->FeatureWord
               : 0;
}

// The word index is not checked against the array, so a caller must pass one that exists. Without
// limits the result is 0, which makes LowerRecord skip texture lowering since no source number is
// below 0.
uint32_t LinkCaps(const HAL_CONTEXT* hal, uint32_t word) {
    return hal != nullptr && hal->EngineLimits != nullptr ? hal->EngineLimits[word] : 0;
}

// The context's own draw state comes first, the shader support one is the fallback. The result is
// null when both are, so the caller tests it.
ENGINE_DRAW_STATE* Draw(CONTEXT_3D* c) {
    return c->engineDrawState != nullptr ? c->engineDrawState : c->shaderSupport;
}

// The low four bits of a selector hold part of the register number, so only bits 4 to 6 are
// compared with the class.
bool IsTempSelect(uint32_t sel) {
    return (sel & 0x70) == PS_SEL_TEMP;
}

// A temporary number is split: four bits in the selector and the rest in a separate field. Low
// part 5 with high part 1 gives 5 | 1 << 4 = 21. The result means something only when IsTempSelect
// holds for that source.
uint32_t SourceTemp(const NATIVE_PS_INSTR& in, uint32_t k) {
    return (Field(in, PS_SRC_SEL[k]) & 15) | Field(in, PS_SRC_TEMP_HIGH[k]) << 4;
}

// The inverse of SourceTemp: 21 becomes selector PS_SEL_TEMP + 5 and high part 1. Swizzle, format
// and modifier of the source stay as they were, so the caller sets those itself.
void SetSourceTemp(NATIVE_PS_INSTR& in, uint32_t k, uint32_t r) {
    SetPsField(in, PS_SRC_SEL[k], PS_SEL_TEMP + (r & 15));
    SetPsField(in, PS_SRC_TEMP_HIGH[k], r >> 4);
}

// Destination selectors below the colour one name temporaries. Check this before using
// LinkDstTemp, which would otherwise turn a fetch slot into a register number.
bool LinkWritesTemp(const NATIVE_PS_INSTR& in) {
    return Field(in, PS_DST_SEL) < PS_DSTSEL_COLOR;
}

bool WritesFetch(const NATIVE_PS_INSTR& in) {
    return (Field(in, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0;
}

uint32_t LinkDstTemp(const NATIVE_PS_INSTR& in) {
    return (Field(in, PS_DST_SEL) & 15) | Field(in, PS_DST_TEMP_HIGH) << 4;
}

// Both parts are written each time, so a register below 16 also clears a high part left from an
// earlier number.
void SetDstTemp(NATIVE_PS_INSTR& in, uint32_t r) {
    SetPsField(in, PS_DST_SEL, r & 15);
    SetPsField(in, PS_DST_TEMP_HIGH, r >> 4);
}

// Gives the newest instruction of the phase, or null when it has none, so callers do not step back
// before the buffer start. The fixes that patch or copy "the last instruction" depend on running
// before anything else is emitted into that phase.
NATIVE_PS_INSTR* LastEmitted(PS_LINK_CURSORS* cur, uint32_t p) {
    if (p >= PS_PHASES || cur->Cursor[p] == nullptr || cur->Instructions[p] == 0)
        return nullptr;
    return cur->Cursor[p] - 1;
}

// The last phase that holds instructions; PS_PHASES when none does.
uint32_t LastPhase(const PS_LINK_CURSORS* cur) {
    // The scan goes on past empty phases: counts 5, 0, 3, 0 give phase 2. Callers must test for
    // PS_PHASES before they use the result as an index.
    uint32_t last = PS_PHASES;
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        if (cur->Instructions[p] != 0)
            last = p;
    return last;
}

// A texture read in sRGB or from a format the engine keeps in more than 8 bits.
bool StagesNeedHighPrecision(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    // The walk stops at the lower of the hardware's stage count and the size of the context's
    // stage array, and skips stages without a texture.
    const uint32_t stages = GetPixelStageCount(hal);
    for (uint32_t s = 0; s < stages && s < CONTEXT3D_STAGE_RECORDS; ++s) {
        const HAL_SURFACE* t = c->stages[s].texture;
        if (t == nullptr)
            continue;
        if (c->stages[s].state[tstage::SRGBTEXTURE] != 0)
            return true;
        // Only the low byte of the format is compared with the list.
        const uint32_t id = t->Format & 0xFF;
        for (const uint32_t h : kHighPrecisionIds)
            if (id == h)
                return true;
    }
    return false;
}

// Step 5: the register records and maps of every phase, register 0 reserved unless the patch frees it.
void ResetLinkRegisters(HAL_CONTEXT* hal, PS_COMPILE_STATE* s) {
    const bool reserveZero = (LinkPatch(hal, GAME_PATCH_0_HIGH) & kPatch0HRegisterZero) == 0;
    // After the clear the partners are set explicitly, because 0 is a register number and a zeroed
    // entry would read as paired with register 0.
    std::memset(s->Pairs, 0, sizeof s->Pairs);
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        for (PS_PAIR_ENTRY& e : s->Pairs[p])
            e.Partner = PS_NO_PARTNER;
        for (PS_NATIVE_REG& r : s->NativeTemp[p])
            r = PS_NATIVE_REG{PS_USE_FREE, 0, 3, PS_NO_PARTNER, 0, 0, {}};
        std::memset(s->TempMap[p], 0, sizeof s->TempMap[p]);
        std::memset(s->TextureMap[p], 0, sizeof s->TextureMap[p]);
        s->NativeInUse[p] = 0;
        s->CarryCount[p] = 0;
        s->CarrySlot[p] = 0;
        // The reservation needs three matching entries: the register's state, the in-use count,
        // and the map entry that places shader temporary 0 in native temporary 0.
        // EmitPixelProgramEnd takes the program's result from that register.
        if (reserveZero) {
            s->NativeTemp[p][0].State = PS_USE_DEFINED;
            s->NativeInUse[p] = 1;
            PS_REG_MAP_ENTRY& e = s->TempMap[p][0];
            e.State = PS_USE_DEFINED;
            e.Location = 0;
            e.Kind = PS_KIND_TEMP;
            e.Valid = 1;
        }
    }
    // These two are cleared whole, for all phases at once. A carry left from a failed attempt
    // would name a slot that the new one has not filled.
    std::memset(s->Carry, 0, sizeof s->Carry);
    std::memset(s->LastWritePhase, 0, sizeof s->LastWritePhase);
}

// Everything one attempt works on. The pointers are borrowed, and LinkPixelProgram uses the same
// Attempt for each restart, so lasting changes sit in what they point to.
struct Attempt {
    CONTEXT_3D* C;
    HAL_CONTEXT* Hal;
    PS_OBJECT_ENTRY* Entry;
    PS_COMPILE_STATE* S;
    PS_VARIANT* V;
    const SHADER_IR_RECORD* Records;
    uint32_t RecordLimit;
    uint32_t* Projection; // the conditional records' projection count, kept across restarts
};

// The two failures are kept apart because LinkPixelProgram answers them differently: lack of
// registers turns on both narrow modes at once, an optimiser retry just the next one.
enum AttemptResult : uint32_t { kDone = 0, kRegistersOut = 1, kOptimiserRetry = 2 };

// 7.1: the projection count of a marker move.
uint32_t MarkerProjection(CONTEXT_3D* c, const PS_COMPILE_STATE* s, const PS_VARIANT* v, const SHADER_IR_RECORD& r) {
    // Returns 0 unless some bound slot reads coordinate set n with both coordinate flags and stage
    // n has projection on. RunAttempt then drops the conditional records that follow the marker.
    const uint32_t n = r.Src[0].Number;
    bool found = false;
    for (const PS_TEX_SLOT& d : s->TexSlots)
        if (d.Texture != PS_SLOT_FREE && (d.Flags & kDescSlotCoordinateFlags) == kDescSlotCoordinateFlags &&
            d.Coordinate == n)
            found = true;
    // The register number comes from the record, so it is checked against both arrays before it
    // indexes either of them.
    if (!found || n >= CONTEXT3D_STAGE_RECORDS || n >= PS_VARIANT_DESCRIPTORS)
        return 0;
    if ((c->stages[n].state[tstage::TEXTURETRANSFORMFLAGS] & kProjected) == 0)
        return 0;
    // Bits 3 and 4 of the descriptor hold a count less one: 0x18 gives 3 and so a result of 4. The
    // added 1 also keeps a valid projection apart from the 0 that means none.
    return ((v->Descriptor[n] >> kDescCountShift) & 3) + 1;
}

// Places one record of the list: assignment, the write or its expansion, and the fixes after it.
void PlaceRecord(Attempt& a, PS_LINK_CURSORS& cur, SHADER_IR_RECORD* x, uint32_t p, uint32_t highPrecision) {
    CONTEXT_3D* c = a.C;
    PS_COMPILE_STATE* s = a.S;
    uint32_t needsExpansion = 0, sourceFormat = 0, needsFetchFix = 0;
    // Both assignment calls get the address of needsExpansion, so either can ask for the
    // expansion. The format found for the sources is the starting value handed to the destination
    // call.
    AssignSourceRegisters(c, p, x, s, &needsExpansion, &sourceFormat, &cur);
    uint32_t format = sourceFormat;
    AssignDestinationRegister(c, x, &cur, s, p, &format, &needsExpansion, &needsFetchFix, highPrecision);
    if (Overflowed(s))
        return; // nothing is written with a register the allocators could not give
    // The opcode is read after the assignments, which receive the record as writable. An opcode
    // past the expansion table is emitted as it is even if expansion was asked for.
    const uint32_t op = Field(x->Instr, PS_OPCODE);
    if (needsExpansion != 0 && op < PS_EXPAND_ROWS)
        NATIVE_EXPAND_TABLE[op].Handler(c, x, &cur, s, p);
    else
        EmitLinkInstruction(s, &cur, p, x->Instr);
    // The fix copies the instruction just emitted, so it has to come before the other fixes, which
    // may append instructions of their own.
    if (needsFetchFix != 0)
        EmitFetchCoordinateFix(c, x, s, &cur, p, Feature(a.Hal) & kFeatureFixedSlotFetch);
    if (x->DstKind == PS_KIND_TEMP && Field(x->Instr, PS_DST_FORMAT) == 1)
        FillPairedDestination(c, x, s, &cur, p);
    // On chips with this trait the newest instruction is checked after each record, including one
    // that a fix above has just added.
    if (UmdChipTraits(c->chipType).AlphaSplitFix)
        ApplyChipAlphaSplitFix(s, &cur, p);
    // Registers are released only now, because the fixes above may still allocate or pair some and
    // must not be handed one that this record still uses.
    ReleaseLastUses(s, x, p);
    // Only the first phase gets this correction. A source number past the descriptors is treated
    // as descriptor 0 instead of reading beyond the array.
    if (p == 0 && (x->Flags & kIrFormatFixupCheck) != 0) {
        const uint32_t n = x->Src[0].Number;
        const uint32_t w = n < PS_VARIANT_DESCRIPTORS ? a.V->Descriptor[n] : 0;
        ClearFormatFixupForFullCoordinate(p, *x, w, LastEmitted(&cur, p));
    }
}

// 7.3: the list one record becomes after lowering and the depth split; its length.
uint32_t LowerRecord(Attempt& a, const SHADER_IR_RECORD& r, const SHADER_IR_RECORD* next, SHADER_IR_RECORD** list) {
    PS_COMPILE_STATE* s = a.S;
    SHADER_IR_RECORD* area = s->LinkLowerArea;
    // Records of a built-in entry skip lowering and become a list of one unchanged record.
    if (a.Entry->builtIn != 0) {
        area[0] = r;
        *list = area;
        return 1;
    }
    // The helpers rewrite this copy, while the tests below read the flags of the untouched
    // original. One helper's changes therefore cannot switch another step on or off.
    SHADER_IR_RECORD L = r;
    std::memset(area, 0, sizeof s->LinkLowerArea);
    SHADER_IR_RECORD* out = area;
    // Most helpers are given end - 1, which holds back one place for the record itself, appended
    // after them. The depth split is given the full area because nothing is appended when it takes
    // effect.
    SHADER_IR_RECORD* end = area + PS_LINK_LOWER_RECORDS;
    // The helpers update n, but the length returned is worked out from the out pointer.
    uint32_t n = 1, lowered = 0;
    const uint32_t textures = LinkCaps(a.Hal, kCapsTextureRegisters);
    for (uint32_t k = 0; k < 3; ++k)
        if ((r.Flags & kIrTextureSource[k]) != 0 && r.Src[k].Number < textures)
            lowered |= LowerPixelInstruction(a.C, s, &L, &out, end - 1, &n, k);
    // The bias depends on the sampler of the following record, so the step is skipped when there
    // is none or when its source number lies outside the texture slots.
    if ((r.Flags2 & PS_IR2_BIASED_TEXTURE) != 0 && next != nullptr && next->Src[0].Number < PS_TEXTURE_SLOTS)
        lowered |= AddSamplerAlphaBias(a.C, s, &L, &out, end - 1, &n, s->TexSlots[next->Src[0].Number].Texture);
    // A nonzero result means the split has put the record's replacement into the list itself. L is
    // then not appended, and the border carry is skipped.
    const uint32_t split = SplitDepthOutputWrite(a.C, s, &L, &out, end, &n);
    // A fetch for a border-emulated sampler also hands its coordinate to the next phase (before the fetch).
    if (split == 0)
        lowered |= AddBorderCoordinateCarry(a.C, s, &L, &out, end - 1, &n);
    if (split == 0)
        *out++ = L;
    // With nothing lowered the list is forced back to exactly one record, L.
    if (lowered == 0 && split == 0) {
        area[0] = L;
        out = area + 1;
    }
    *list = area;
    return static_cast<uint32_t>(out - area);
}

// The program's register usage: per phase the highest temporary named, and the fields the engine ignores.
void RegisterUsage(HAL_CONTEXT* hal, PS_COMPILE_STATE* s, PS_VARIANT* v, PS_LINK_CURSORS& cur) {
    // Counts registers in the finished code, so it must run after the last step that emits, moves
    // or renames instructions.
    uint32_t largest = 0;
    const bool clearSrc2Low = (Feature(hal) & kFeatureClearSrc2Low) != 0;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        uint32_t used = 0;
        NATIVE_PS_INSTR* base = v->PhaseBuffer[p];
        for (uint32_t i = 0; i < cur.Instructions[p] && base != nullptr; ++i) {
            NATIVE_PS_INSTR& in = base[i];
            if (LinkWritesTemp(in))
                used |= 1u << (LinkDstTemp(in) & 31);
            for (uint32_t k = 0; k < 3; ++k)
                if (IsTempSelect(Field(in, PS_SRC_SEL[k])))
                    used |= 1u << (SourceTemp(in, k) & 31);
            // Changes the program as well as measuring it: on hardware with this feature, bit 17
            // of the third word is cleared in each instruction of the phase.
            if (clearSrc2Low)
                in.Word2 &= ~(1u << 17);
        }
        // Registers above the native count are dropped from the mask. The test for 32 avoids a
        // shift by the full width of the type, which C++ leaves undefined.
        used &= s->NativeCount >= 32 ? 0xFFFFFFFFu : (1u << s->NativeCount) - 1;
        // The count is the highest register number plus one, with gaps included: mask 0x00010001
        // has 15 leading zeros, so the count is 17 and the program has many temporaries. An empty
        // mask is handled apart because __builtin_clz(0) is undefined.
        const uint32_t count = used == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(used));
        if (count > largest)
            largest = count;
    }
    v->ManyTemps = largest > 16 ? 1 : 0;
}

// What the phase layout reads of the link.
void StoreLayout(PS_COMPILE_STATE* s, const PS_LINK_CURSORS& cur) {
    PS_LINK_LAYOUT& L = s->LinkLayout;
    // The layout is filled twice per successful attempt and some fields are built up by OR, so it
    // must start from zero each time.
    L = PS_LINK_LAYOUT{};
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        L.Count[p] = cur.Instructions[p];
        L.Fetches[p] = static_cast<uint8_t>(cur.Fetches[p]);
        L.Carries[p] = cur.ValueCarries[p];
        // Turns the table round: the cursors hold a mask of phases per input, the layout a mask of
        // inputs per phase. InputPhases[2] = 0b0101 sets bit 2 in InputUse[0] and in InputUse[2].
        for (uint32_t i = 0; i < 6 && i < 8; ++i)
            if ((cur.InputPhases[i] >> p & 1) != 0)
                L.InputUse[p] |= static_cast<uint8_t>(1u << i);
        // One byte per phase: carry counts 0, 2, 1, 0 pack to 0x00010200.
        L.CarryData[0] |= static_cast<uint32_t>(cur.ValueCarries[p]) << (8 * p);
        L.CarryData[1 + p] = cur.TextureReadMask[p];
    }
}

// Builds the whole program once from the compiled records. Each attempt starts again with fresh
// registers, cursors and flags; what passes from one to the next is the retry flags, the constant
// layout that goes with them, and the projection count. Any result but kDone leaves half-built
// code in the phase buffers, which the next attempt overwrites.
uint32_t RunAttempt(Attempt& a, uint32_t retryFlags) {
    CONTEXT_3D* c = a.C;
    HAL_CONTEXT* hal = a.Hal;
    PS_COMPILE_STATE* s = a.S;
    PS_VARIANT* v = a.V;
    // 2: the precision the destinations of this attempt take.
    const uint32_t highPrecision = StagesNeedHighPrecision(hal, c) ? 1 : 0;
    // 4-5: a fresh register model.
    s->Flags16 &= static_cast<uint16_t>(~PS_F16_OVERFLOW);
    // Stays set through all attempts; LinkPixelProgram clears it when the loop ends, whatever the
    // result.
    s->Linking = 1;
    s->ColorOutputMask = 0;
    ResetLinkRegisters(hal, s);
    // 6: cursors at the buffer starts, the coordinate carries.
    s->VirtualInUse = 0;
    // The braces zero the instruction, fetch and carry counts, and the cursors go back to the
    // buffer starts, so code from a failed attempt is not counted.
    PS_LINK_CURSORS cur{};
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        cur.Cursor[p] = v->PhaseBuffer[p];
        cur.End[p] = v->PhaseBuffer[p] + PS_PHASE_BUFFER_INSTRS;
    }
    // Only the register-pair mode travels in the cursors. The one-slot mode stays in the compile
    // state's Flags.
    cur.RetryMode = (retryFlags & kRetryPairsSingle) != 0 ? PS_RETRY_SINGLE_FORMAT : 0;
    cur.FeatureWord = Feature(hal);
    cur.Variant = v;
    // Tested again after the records, so a value left by a failed attempt would cause a depth
    // carry that this one may not need.
    v->WritesDepth = 0;
    // The carries are seeded before the first record is placed. Seeding can already use up the
    // registers, hence the check right after it.
    for (uint32_t k = 0; k < s->Descriptors.Count && k < PS_VARIANT_DESCRIPTORS; ++k)
        SeedTextureCoordinateCarries(c, s, &cur, k, v->Descriptor[k]);
    if (Overflowed(s))
        return kRegistersOut;
    // 7: the records.
    uint32_t& projection = *a.Projection;
    uint32_t lastPhase = 0;
    for (uint32_t i = 0; i < a.RecordLimit; ++i) {
        // A copy, because the reciprocal's swizzle may be changed below and a restart must find
        // the compiled records as they were.
        SHADER_IR_RECORD r = a.Records[i];
        const bool lastRecord = (r.Flags & PS_IR_LAST) != 0;
        // 7.1: conditional records follow the projection of their marker.
        if ((r.Flags & kIrConditional) != 0) {
            // A conditional move is the marker: it sets the count for the conditional records
            // after it and is then placed like any other record.
            if (Field(r.Instr, PS_OPCODE) == NPS_MOV) {
                projection = MarkerProjection(c, s, v, r);
            } else if (projection == 0) {
                // A dropped record can be the one with the end flag. The walk must still stop
                // there, or it would go on to the records behind it.
                if (lastRecord)
                    break;
                continue;
            } else if (Field(r.Instr, PS_OPCODE) == NPS_RCP) {
                // Multiplying a two-bit code by 0x55 copies it into all four lanes: code 2 gives
                // 0xAA. A projection of 3 picks table entry 2, so the reciprocal is taken of the
                // coordinate's last counted component.
                const uint32_t code = PS_COMPONENT_CHANNEL[(projection - 1) & 3];
                SetPsField(r.Instr, PS_SRC0_SWIZZLE, code * 0x55);
            }
        }
        // Lower the record into native instructions, in the record's phase.
        const uint32_t p = r.Flags & PS_IR_PHASE_MASK;
        lastPhase = p;
        // The last record has no successor, even when the array holds more entries behind it.
        const SHADER_IR_RECORD* next = i + 1 < a.RecordLimit && !lastRecord ? &a.Records[i + 1] : nullptr;
        SHADER_IR_RECORD* list = nullptr;
        const uint32_t n = LowerRecord(a, r, next, &list);
        // Free the instruction's temporaries, then place each lowered instruction; no registers left fails.
        ReleaseInstructionTemps(hal, s, 0);
        for (uint32_t k = 0; k < n; ++k) {
            PlaceRecord(a, cur, &list[k], p, highPrecision);
            if (Overflowed(s))
                return kRegistersOut;
        }
        // The program's last record ends the walk; otherwise the phase counts one more record.
        if (lastRecord || (n != 0 && (list[n - 1].Flags & PS_IR_LAST) != 0))
            break;
        ++cur.Running[p];
    }
    (void)lastPhase;
    // 8: the end of the program, the depth value into the last phase.
    const uint32_t last = LastPhase(&cur);
    // When no instruction was emitted there is no last phase and the program end is left out.
    if (last < PS_PHASES)
        EmitPixelProgramEnd(c, s, &cur, last);
    if (Overflowed(s))
        return kRegistersOut;
    // A depth value written in the last phase is already where it must be; one from an earlier
    // phase has to be carried there. A result of 0 from the carry counts as running out of
    // registers.
    if (v->WritesDepth != 0 && LastPhase(&cur) < PS_PHASES && v->DepthPhase != LastPhase(&cur) &&
        CarryDepthAcrossPhases(hal, &cur, s) == 0)
        return kRegistersOut;
    // Applications that need it get their exports moved into the last phase.
    if (TestGamePatchFlags(hal, 0, kPatch2HExportMove, kAppExportMove) != 0)
        MoveExportsToLastPhase(c, s, &cur);
    if (Overflowed(s))
        return kRegistersOut;
    // Keep the layout, let the optimiser ask for a retry, then sink fetches towards their users.
    StoreLayout(s, cur);
    // A nonzero result gives up this attempt although every instruction found its registers. The
    // layout is stored before the call and again at the end, since sinking changes the instruction
    // counts.
    if (OptimizeNativePixelProgram(c, s, &cur) != 0)
        return kOptimiserRetry;
    SinkPhaseFetches(s, &cur);
    // Count the registers each phase uses and keep the final layout.
    RegisterUsage(hal, s, v, cur);
    StoreLayout(s, cur);
    return kDone;
}

} // namespace

// The swizzle is stored with blue in the lowest two bits, while the lanes come out in the order
// red, green, blue, alpha, hence the shifts 11, 9, 7, 13. The identity swizzle reads table entries
// 2, 1, 0 and 3. The last value is the source's three-bit field from the first word.
PS_SOURCE_LANES DecodeSourceSwizzle0(const uint32_t* w) {
    const uint32_t w1 = w[1];
    return {{PS_COMPONENT_CHANNEL[(w1 >> 11) & 3], PS_COMPONENT_CHANNEL[(w1 >> 9) & 3],
             PS_COMPONENT_CHANNEL[(w1 >> 7) & 3], PS_COMPONENT_CHANNEL[(w1 >> 13) & 3]},
            (w[0] >> 22) & 7};
}

// The same lane order as for source 0, with the swizzle in the top byte of the second word and the
// three-bit field at bits 25 to 27 of the first.
PS_SOURCE_LANES DecodeSourceSwizzle1(const uint32_t* w) {
    const uint32_t w1 = w[1];
    return {{PS_COMPONENT_CHANNEL[(w1 >> 28) & 3], PS_COMPONENT_CHANNEL[(w1 >> 26) & 3],
             PS_COMPONENT_CHANNEL[(w1 >> 24) & 3], PS_COMPONENT_CHANNEL[(w1 >> 30) & 3]},
            (w[0] >> 25) & 7};
}

// Source 2 keeps its swizzle in the third word, at bits 9 to 16, so both the word and the shifts
// differ from the other two.
PS_SOURCE_LANES DecodeSourceSwizzle2(const uint32_t* w) {
    const uint32_t w2 = w[2];
    return {{PS_COMPONENT_CHANNEL[(w2 >> 13) & 3], PS_COMPONENT_CHANNEL[(w2 >> 11) & 3],
             PS_COMPONENT_CHANNEL[(w2 >> 9) & 3], PS_COMPONENT_CHANNEL[(w2 >> 15) & 3]},
            (w[0] >> 28) & 7};
}

// Finds the current shader's records and variant, then runs attempts until one succeeds or no
// narrower mode is left. A missing entry, compile state, variant or code also returns
// PS_LINK_TOO_LARGE, so that result does not prove the program was too big.
uint32_t LinkPixelProgram(CONTEXT_3D* c) {
    if (c == nullptr)
        return PS_LINK_TOO_LARGE;
    HAL_CONTEXT* hal = c->owner;
    PS_OBJECT_ENTRY* e = FindPixelShaderEntry(c, c->currentPixelShader);
    PS_COMPILE_STATE* s = e != nullptr ? static_cast<PS_COMPILE_STATE*>(e->compileState) : nullptr;
    PS_VARIANT* v = CurrentPixelVariant(c);
    if (s == nullptr || v == nullptr || e->code == nullptr)
        return PS_LINK_TOO_LARGE;
    // All four buffers must exist, even for a program that uses one phase, because RunAttempt sets
    // up a cursor for each and an instruction may be emitted into the next phase.
    for (NATIVE_PS_INSTR* b : v->PhaseBuffer)
        if (b == nullptr)
            return PS_LINK_TOO_LARGE;
    Attempt a{c, hal, e, s, v, static_cast<const SHADER_IR_RECORD*>(e->code), 0, nullptr};
    // The code holds exactly the compiled records: the walk never reads past them.
    a.RecordLimit = s->RecordCount < PS_SCRATCH_RECORDS ? s->RecordCount : PS_SCRATCH_RECORDS;
    uint32_t projection = 0;
    // The count lives here, outside the attempt, so a restart continues with the value the last
    // one left.
    a.Projection = &projection;
    // 1: no retry mode yet.
    s->Flags &= ~(kRetryPairsSingle | kRetryOneSlot);
    uint32_t result = PS_LINK_TOO_LARGE;
    // Ends after at most three attempts. If the optimiser refuses the first, pairs are narrowed,
    // then constants. If the first runs out of registers, both modes come on together and a second
    // failure is final.
    for (;;) {
        const uint32_t r = RunAttempt(a, s->Flags);
        if (r == kDone) {
            result = PS_LINKED;
            break;
        }
        // 12: the next mode, or the end.
        const bool pairsSingle = (s->Flags & kRetryPairsSingle) != 0, oneSlot = (s->Flags & kRetryOneSlot) != 0;
        if (pairsSingle && oneSlot)
            break;
        if (!pairsSingle) {
            s->Flags |= kRetryPairsSingle;
            if (r == kRegistersOut) {
                s->Flags |= kRetryOneSlot;
                // The constants are reset each time the one-slot mode comes on, here and in the
                // branch below, because their layout was made for the wider mode.
                ResetPixelProgramConstants(hal);
            }
        } else {
            s->Flags |= kRetryOneSlot;
            ResetPixelProgramConstants(hal);
        }
    }
    s->Linking = 0;
    return result;
}

// Brings the colour result into the form the render target takes, by changing the last instruction
// where possible and adding a move only when that instruction does not fit. The order of the tests
// matters: the special target wins over both patches.
void EmitPixelProgramEnd(CONTEXT_3D* c, PS_COMPILE_STATE* s, PS_LINK_CURSORS* cur, uint32_t p) {
    if (c == nullptr || s == nullptr || cur == nullptr || p >= PS_PHASES)
        return;
    ENGINE_DRAW_STATE* draw = Draw(c);
    const HAL_SURFACE* target = c->renderTargets[0];
    NATIVE_PS_INSTR* last = LastEmitted(cur, p);
    // With sRGB writes on, the result is written in format 0, otherwise in format 2.
    const uint32_t srgbFormat = c->renderStates[D3DRS_SRGBWRITEENABLE] != 0 ? 0 : 2;
    if (target != nullptr && target->Format == kUntouchedTarget) {
        // 1: the target takes the value as it is.
    } else if (last != nullptr && Field(*last, PS_DST_FORMAT) == 1) {
        // 2: a last instruction writing destination format 1 switches to format 2, saturated.
        SetPsField(*last, PS_DST_FORMAT, 2);
        // The value 3 sets both saturation bits, one for colour and one for alpha;
        // ApplyChipAlphaSplitFix splits them again.
        SetPsField(*last, PS_SATURATE, 3);
    } else if (last != nullptr && Field(*last, PS_DST_SEL) == 0 && Field(*last, PS_DST_TEMP_HIGH) == 0 &&
               Field(*last, PS_WRITE_MASK) == 0xF) {
        // 3: a last full write of temporary 0 saturates into the target's format (sRGB or not).
        SetPsField(*last, PS_SATURATE, 3);
        SetPsField(*last, PS_DST_FORMAT, srgbFormat);
    } else {
        // 4: a saturating move of temporary 0.
        NATIVE_PS_INSTR mv{0, kEndWord1, kLinkMoveWord2, 0};
        SetPsField(mv, PS_WRITE_MASK, 0xF);
        SetPsField(mv, PS_SATURATE, 3);
        SetPsField(mv, PS_DST_FORMAT, srgbFormat);
        // The move must read the value in the format the last instruction left it in.
        SetPsField(mv, PS_SRC0_FORMAT, last != nullptr ? Field(*last, PS_DST_FORMAT) : 0);
        EmitLinkInstruction(s, cur, p, mv);
    }
    // The draw records that its program end is written.
    if (draw != nullptr)
        draw->pixelBindFlags |= kBindEndWritten;
}

// A value in destination format 1 takes two native registers. When the record asks for it, the
// half that the instruction did not supply is filled with ones or from the written register, so
// later readers find both halves defined.
void FillPairedDestination(CONTEXT_3D* c, const SHADER_IR_RECORD* x, PS_COMPILE_STATE* s, PS_LINK_CURSORS* cur,
                           uint32_t p) {
    if (c == nullptr || x == nullptr || s == nullptr || cur == nullptr || p >= PS_PHASES)
        return;
    if ((x->Flags2 & (kIr2FillOne | kIr2FillAlpha)) == 0)
        return;
    NATIVE_PS_INSTR* last = LastEmitted(cur, p);
    if (last == nullptr || !LinkWritesTemp(*last))
        return;
    const uint32_t d = LinkDstTemp(*last);
    // Pairing can fail when no partner is free. This counts as running out of registers and leads
    // to a narrower mode, where such values take one register.
    PS_PAIR_ENTRY* e = PairNativeTemp(c->owner, d, s, p, 2);
    if (e == nullptr || e->Partner == PS_NO_PARTNER || e->Partner >= s->NativeCount) {
        LinkFail(s);
        return;
    }
    s->Pairs[p][d].Flags |= PS_PAIR_IN_USE;
    s->Pairs[p][e->Partner].Flags |= PS_PAIR_IN_USE;
    // The fill goes to the partner when d is the first half, otherwise to d itself. With d = 4 and
    // partner 5, Half 1 fills register 5.
    const uint32_t t = e->Half == 1 ? e->Partner : d;
    NATIVE_PS_INSTR fill{0, 0, kLinkMoveWord2, 0};
    SetDstTemp(fill, t);
    SetPsField(fill, PS_WRITE_MASK, 0xF);
    SetPsField(fill, PS_DST_FORMAT, 1);
    // When both kinds of fill are asked for, ones win.
    if ((x->Flags2 & kIr2FillOne) != 0) {
        fill.Word1 = kFillOneWord1;
    } else {
        // The whole word is assigned first; doing it after the select is set would wipe the source
        // register out again.
        fill.Word1 = kFillAlphaWord1;
        SetPsField(fill, PS_SRC0_SEL, PS_SEL_TEMP + (Field(*last, PS_DST_SEL) & 15));
        SetPsField(fill, PS_SRC0_TEMP_HIGH, Field(*last, PS_DST_TEMP_HIGH));
    }
    EmitLinkInstruction(s, cur, p, fill);
}

// One row for each combination of the three alpha selectors, indexed a0 + 4 * a1 + 16 * a2, so the
// order of the rows must not change. A row holds the alpha instruction's opcode and, per source,
// which original operand it takes: 0 to 2 name a source, 3 means zero.
const PS_ALPHA_SPLIT_ROW ALPHA_SPLIT_REWRITE_TABLE[64] = {
    {1, {0, 0, 0}}, {1, {1, 0, 0}}, {1, {2, 0, 0}}, {0, {0, 0, 0}}, {1, {0, 1, 0}}, {1, {1, 1, 0}}, {1, {2, 1, 0}},
    {0, {0, 0, 0}}, {1, {0, 2, 0}}, {1, {1, 2, 0}}, {1, {2, 2, 0}}, {0, {0, 0, 0}}, {2, {0, 0, 0}}, {2, {1, 1, 0}},
    {2, {2, 2, 0}}, {0, {0, 0, 0}}, {1, {0, 0, 1}}, {1, {1, 0, 1}}, {1, {2, 0, 1}}, {0, {1, 1, 1}}, {1, {0, 1, 1}},
    {1, {1, 1, 1}}, {1, {2, 1, 1}}, {0, {1, 1, 1}}, {1, {0, 2, 1}}, {1, {1, 2, 1}}, {1, {2, 2, 1}}, {0, {1, 1, 1}},
    {2, {0, 0, 1}}, {2, {1, 1, 1}}, {2, {2, 2, 1}}, {0, {1, 1, 1}}, {1, {0, 0, 2}}, {1, {1, 0, 2}}, {1, {2, 0, 2}},
    {0, {2, 2, 2}}, {1, {0, 1, 2}}, {1, {1, 1, 2}}, {1, {2, 1, 2}}, {0, {2, 2, 2}}, {1, {0, 2, 2}}, {1, {1, 2, 2}},
    {1, {2, 2, 2}}, {0, {2, 2, 2}}, {2, {0, 0, 2}}, {2, {1, 1, 2}}, {2, {2, 2, 2}}, {0, {2, 2, 2}}, {3, {0, 0, 0}},
    {3, {1, 0, 0}}, {3, {2, 0, 0}}, {0, {3, 3, 3}}, {3, {0, 1, 1}}, {3, {1, 1, 1}}, {3, {2, 1, 1}}, {0, {3, 3, 3}},
    {3, {0, 2, 2}}, {3, {1, 2, 2}}, {3, {2, 2, 2}}, {0, {3, 3, 3}}, {0, {0, 0, 0}}, {0, {1, 1, 1}}, {0, {2, 2, 2}},
    {0, {3, 3, 3}},
};

// Splits a move with co-issued alpha into a colour instruction, patched in place, and an alpha
// instruction after it. It applies only when source 0 has format 2 and at least one other source
// does not; anything else is left alone.
void ApplyChipAlphaSplitFix(PS_COMPILE_STATE* s, PS_LINK_CURSORS* cur, uint32_t p) {
    if (s == nullptr || cur == nullptr)
        return;
    NATIVE_PS_INSTR* last = LastEmitted(cur, p);
    if (last == nullptr)
        return;
    NATIVE_PS_INSTR& i = *last;
    if (Field(i, PS_OPCODE) != NPS_MOV || Field(i, PS_ALPHA_COISSUE) == 0 || Field(i, PS_SRC0_FORMAT) != 2 ||
        (Field(i, PS_SRC1_FORMAT) == 2 && Field(i, PS_SRC2_FORMAT) == 2))
        return;
    // 1: the alpha part, by the A-slot selectors of the three sources.
    const uint32_t a0 = Field(i, PS_SRC0_SWIZZLE) >> 6, a1 = Field(i, PS_SRC1_SWIZZLE) >> 6,
                   a2 = Field(i, PS_SRC2_SWIZZLE) >> 6;
    // Each selector is the top two bits of an eight-bit swizzle, so the index stays within 0 to
    // 63. Selectors 1, 2, 0 give row 9: opcode 1, with the operands of sources 1, 2 and 0 in that
    // order.
    const PS_ALPHA_SPLIT_ROW& t = ALPHA_SPLIT_REWRITE_TABLE[a0 + 4 * a1 + 16 * a2];
    NATIVE_PS_INSTR j = i;
    // 2: the row gives the alpha instruction's opcode and moves or zeroes its sources.
    SetPsField(j, PS_OPCODE, t.Opcode);
    // Operands are read from i and written to j. Reading from j would break a row such as 1, 2, 0,
    // where source 0 is overwritten before source 2 needs it.
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t m = t.Action[k];
        if (m == k)
            continue;
        if (m < 3) {
            SetPsField(j, PS_SRC_SEL[k], Field(i, PS_SRC_SEL[m]));
            SetPsField(j, PS_SRC_TEMP_HIGH[k], Field(i, PS_SRC_TEMP_HIGH[m]));
            SetPsField(j, PS_SRC_FORMAT[k], Field(i, PS_SRC_FORMAT[m]));
        } else {
            // The zero operand also needs its high register part cleared and a format of its own,
            // or values from the replaced source would stay behind.
            SetPsField(j, PS_SRC_SEL[k], PS_SEL_ZERO);
            SetPsField(j, PS_SRC_TEMP_HIGH[k], 0);
            SetPsField(j, PS_SRC_FORMAT[k], 2);
        }
    }
    // 3: the alpha instruction writes alpha alone, from replicated sources, with the alpha saturation.
    const uint32_t sat = Field(i, PS_SATURATE);
    SetPsField(j, PS_WRITE_MASK, PS_MASK_A);
    SetPsField(j, PS_ALPHA_COISSUE, 0);
    for (uint32_t k = 0; k < 3; ++k)
        SetPsField(j, PS_SRC_SWIZZLE[k], 0xFF);
    SetPsField(j, PS_SATURATE, (sat & 1) != 0 ? 3 : 0);
    // 4: the colour part.
    SetPsField(i, PS_ALPHA_COISSUE, 0);
    // The alpha lane of the colour part no longer selects anything of its own, so it repeats the
    // lowest lane: 0xC6 becomes 0x06 | 0x80 = 0x86.
    const uint32_t s0 = Field(i, PS_SRC0_SWIZZLE);
    SetPsField(i, PS_SRC0_SWIZZLE, (s0 & 0x3F) | (s0 & 3) << 6);
    SetPsField(i, PS_WRITE_MASK, Field(i, PS_WRITE_MASK) & ~PS_MASK_A);
    SetPsField(i, PS_SATURATE, (sat & 2) != 0 ? 3 : 0);
    // 5: the alpha instruction follows the colour one.
    EmitLinkInstruction(s, cur, p, j);
}

// Works from a copy of the fetch just emitted. With the feature bit it adds one fixed-slot fetch
// in the same phase. Without it, the blue component goes to the next phase, where an add and a
// compare turn it into 1 or 0 in a temporary that then stands for the texture register.
void EmitFetchCoordinateFix(CONTEXT_3D* c, const SHADER_IR_RECORD* x, PS_COMPILE_STATE* s, PS_LINK_CURSORS* cur,
                            uint32_t p, uint32_t featureBit30) {
    if (c == nullptr || x == nullptr || s == nullptr || cur == nullptr || p >= PS_PHASES)
        return;
    const NATIVE_PS_INSTR* lastPtr = LastEmitted(cur, p);
    if (lastPtr == nullptr)
        return;
    const NATIVE_PS_INSTR fetch = *lastPtr;
    constexpr uint32_t kBBBB = 0x00;
    if (featureBit30 != 0) {
        NATIVE_PS_INSTR y = fetch;
        // The slot wraps within 32: a BackSlot of 9 gives 0, a BackSlot of 3 gives 26.
        SetPsField(y, PS_DST_SEL, PS_DSTSEL_FETCH + ((s->BackSlot - 9u) & 0x1F));
        const uint32_t swz = Field(y, PS_SRC0_SWIZZLE);
        // Mask 0xC3 keeps the lowest and highest lanes and frees the two in the middle, which both
        // read blue.
        SetPsField(y, PS_SRC0_SWIZZLE, (swz & 0xC3) | PS_CHANNEL_B << 2 | PS_CHANNEL_B << 4);
        SetPsField(y, PS_FIXED_SLOT_FETCH, 1);
        if (EmitLinkInstruction(s, cur, p, y))
            ++cur->Fetches[p];
        return;
    }
    // The result is needed one phase later, so a fetch in the last phase cannot be fixed this way
    // and the attempt fails.
    const uint32_t q = p + 1;
    if (q >= PS_PHASES) {
        LinkFail(s);
        return;
    }
    // The count before the new carry is added. It must be at least 1, because the add below also
    // reads result y - 1, which an earlier carry supplied.
    const uint32_t y = s->CarryCount[q];
    if (y == 0 || y >= PS_CARRIES || s->CarrySlot[q] >= PS_CARRY_SLOTS) {
        LinkFail(s);
        return;
    }
    // The temporary belongs to the next phase, where both the add and the compare write it.
    const uint32_t t = AllocNativeTemp(c->owner, s, q, PS_USE_DEFINED);
    if (t >= s->NativeCount) {
        LinkFail(s);
        return;
    }
    // The coordinate's third component passed on to the next phase.
    PS_CARRY_RECORD* carry = AppendCarryRecord(s, q, x->DstNumber, D3DSPR_TEXTURE, x->DstNumber, D3DSPR_TEXTURE, y);
    if (carry == nullptr) {
        LinkFail(s);
        return;
    }
    carry->Kind = PS_CARRY_VALUE;
    carry->Format = 0;
    NATIVE_PS_INSTR pass = fetch;
    SetPsField(pass, PS_DST_SEL, PS_DSTSEL_FETCH + (carry->Slot & 0x1F));
    SetPsField(pass, PS_PASS_THROUGH, 1);
    SetPsField(pass, PS_WRITE_MASK, PS_MASK_B);
    SetPsField(pass, PS_SRC0_SWIZZLE, kBBBB);
    if (!EmitLinkInstruction(s, cur, p, pass))
        return;
    // Two different counts: this phase makes one more slot write, and the next phase receives one
    // more value. They are raised only once the instruction is in the buffer.
    ++cur->Fetches[p];
    ++cur->ValueCarries[q];
    // In the next phase: t = (result y - 1).G - (result y).B, then t = t >= 0 ? 1 : 0.
    NATIVE_PS_INSTR add{0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, 0};
    SetPsField(add, PS_OPCODE, NPS_ADD);
    SetDstTemp(add, t);
    SetPsField(add, PS_WRITE_MASK, 0xF);
    SetPsField(add, PS_DST_FORMAT, 0);
    SetPsField(add, PS_SRC0_SEL, PS_SEL_TEXTURE + ((y - 1) & 0x1F));
    SetPsField(add, PS_SRC0_SWIZZLE, 0x55);
    SetPsField(add, PS_SRC0_FORMAT, 0);
    SetPsField(add, PS_SRC2_SEL, PS_SEL_TEXTURE + (y & 0x1F));
    SetPsField(add, PS_SRC2_SWIZZLE, kBBBB);
    SetPsField(add, PS_SRC2_FORMAT, 0);
    SetPsField(add, PS_SRC2_MOD, PS_MOD_NEGATE);
    NATIVE_PS_INSTR cmp{0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, 0};
    SetPsField(cmp, PS_OPCODE, NPS_CMP);
    SetDstTemp(cmp, t);
    SetPsField(cmp, PS_WRITE_MASK, 0xF);
    SetPsField(cmp, PS_DST_FORMAT, 0);
    SetPsField(cmp, PS_SRC0_SEL, PS_SEL_ONE);
    SetPsField(cmp, PS_SRC0_FORMAT, 2);
    SetPsField(cmp, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
    SetSourceTemp(cmp, 1, t);
    SetPsField(cmp, PS_SRC1_FORMAT, 0);
    SetPsField(cmp, PS_SRC1_SWIZZLE, PS_SWIZZLE_IDENTITY);
    SetPsField(cmp, PS_SRC2_SEL, PS_SEL_ZERO);
    SetPsField(cmp, PS_SRC2_FORMAT, 2);
    if (!EmitLinkInstruction(s, cur, q, add) || !EmitLinkInstruction(s, cur, q, cmp))
        return;
    // Mapped last, so the texture register points to t only when both instructions that compute it
    // have been written.
    MapShaderRegister(c, s, D3DSPR_TEXTURE, x->DstNumber, PS_KIND_TEMP, t, 0, q);
}

// Takes the first export found before the last phase, clears its export bit and passes the value
// on phase by phase. With the export in phase 0 and last phase 2, phase 0 moves the register to a
// slot, phase 1 moves that carry on, and phase 2 exports it. A one-phase program needs none of
// this.
void MoveExportsToLastPhase(CONTEXT_3D* c, PS_COMPILE_STATE* s, PS_LINK_CURSORS* cur) {
    if (c == nullptr || s == nullptr || cur == nullptr)
        return;
    uint32_t L = LastPhase(cur);
    if (L >= PS_PHASES || L == 0)
        return;
    bool moved = false;
    uint32_t format = 0, carryIndex = 0;
    for (uint32_t i = 0; i < L; ++i) {
        NATIVE_PS_INSTR mv{0, kMoveWord1, kLinkMoveWord2, 0};
        if (!moved) {
            // The cursor stands behind the last instruction, so stepping back by the count gives
            // the start of the phase.
            NATIVE_PS_INSTR* base = cur->Cursor[i] - cur->Instructions[i];
            NATIVE_PS_INSTR* exported = nullptr;
            for (uint32_t k = 0; k < cur->Instructions[i]; ++k)
                if (Field(base[k], PS_EXPORT) != 0) {
                    exported = &base[k];
                    break;
                }
            if (exported == nullptr)
                continue;
            // The instruction itself stays and still writes its temporary, which the move below
            // reads.
            SetPsField(*exported, PS_EXPORT, 0);
            format = Field(*exported, PS_DST_FORMAT);
            const uint32_t r = LinkDstTemp(*exported);
            SetPsField(mv, PS_SRC0_SEL, PS_SEL_TEMP + (r & 15));
            // The select holds only the low four bits of the register; for 16 and up the other
            // second word goes with it.
            if (r >= 16)
                mv.Word2 = kMoveWord2High;
            moved = true;
        } else {
            // Phases after the one with the export read the value from the carry made in the
            // previous round, so carryIndex must be updated before the next one.
            SetPsField(mv, PS_SRC0_SEL, PS_SEL_TEXTURE + (carryIndex & 0x1F));
        }
        PS_CARRY_RECORD* carry = AppendCarryRecord(s, i + 1, 0, D3DSPR_TEMP, 0, D3DSPR_TEMP, 0);
        if (carry == nullptr || carry->Slot >= PS_CARRY_SLOTS) {
            LinkFail(s);
            return;
        }
        carry->Kind = PS_CARRY_VALUE;
        carry->Format = static_cast<uint8_t>(format);
        carryIndex = carry->Index;
        // The slot was checked above, so the sum stays within the fetch selectors.
        SetPsField(mv, PS_DST_SEL, PS_DSTSEL_FETCH + carry->Slot);
        SetPsField(mv, PS_PASS_THROUGH, 1);
        SetPsField(mv, PS_WRITE_MASK, 0xF);
        SetPsField(mv, PS_DST_FORMAT, format);
        SetPsField(mv, PS_SRC0_FORMAT, format);
        if (!EmitLinkInstruction(s, cur, i, mv))
            return;
        ++cur->Fetches[i];
        ++cur->ValueCarries[i + 1];
    }
    if (!moved)
        return;
    // 2: the export at the start of the last phase.
    const uint32_t t = AllocNativeTemp(c->owner, s, L, PS_USE_NATIVE);
    if (t >= s->NativeCount) {
        LinkFail(s);
        return;
    }
    // The insertion below moves the buffer's contents by hand, so room for one more instruction
    // has to be checked here first.
    if (cur->Cursor[L] >= cur->End[L]) {
        LinkFail(s);
        return;
    }
    NATIVE_PS_INSTR* base = cur->Cursor[L] - cur->Instructions[L];
    // The ranges overlap, which memmove allows. Cursor and count are both raised afterwards, since
    // LastEmitted and the phase start depend on the two agreeing.
    std::memmove(base + 1, base, cur->Instructions[L] * sizeof(NATIVE_PS_INSTR));
    NATIVE_PS_INSTR ex{0, PS_DEFAULT_WORD1, kLinkMoveWord2, 0};
    SetDstTemp(ex, t);
    SetPsField(ex, PS_PASS_THROUGH, 1);
    SetPsField(ex, PS_WRITE_MASK, 0xF);
    SetPsField(ex, PS_EXPORT, 1);
    SetPsField(ex, PS_DST_FORMAT, format);
    SetPsField(ex, PS_SRC0_SEL, PS_SEL_TEXTURE + (carryIndex & 0x1F));
    SetPsField(ex, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
    SetPsField(ex, PS_SRC0_FORMAT, format);
    SetPsField(ex, PS_SRC1_SEL, 0);
    base[0] = ex;
    ++cur->Cursor[L];
    ++cur->Instructions[L];
    // The temporary is needed by this one instruction only and is given back, unless its state
    // says it holds a defined shader value.
    if (s->NativeTemp[L][t].State != PS_USE_DEFINED)
        FreeNativeTemp(s, t, L);
}

// Shortens the phases before the last and lets each end with a fetch where it can. It changes code
// in place and never fails the link: a phase that cannot be rearranged keeps its order.
void SinkPhaseFetches(PS_COMPILE_STATE* s, PS_LINK_CURSORS* cur) {
    if (s == nullptr || cur == nullptr)
        return;
    const uint32_t L = LastPhase(cur);
    if (L >= PS_PHASES || L == 0)
        return;
    // Limited to the size of the rename tables below, which are indexed by register number.
    const uint32_t N = s->NativeCount < PS_MAX_NATIVE_TEMPS ? s->NativeCount : PS_MAX_NATIVE_TEMPS;
    // 1: an inner phase ends with its last fetch-slot write or export.
    for (int i = static_cast<int>(L) - 1; i >= 0; --i) {
        NATIVE_PS_INSTR* base = cur->Cursor[i] - cur->Instructions[i];
        uint32_t keep = 0;
        // Registers are tracked per phase and values leave a phase through slots or an export, so
        // code behind the last of these has no effect. For a move, a fetch and an add, keep is 2
        // and the add is dropped; a phase with neither slot write nor export becomes empty.
        for (uint32_t k = 0; k < cur->Instructions[i]; ++k)
            if (WritesFetch(base[k]) || Field(base[k], PS_EXPORT) != 0)
                keep = k + 1;
        cur->Cursor[i] = base + keep;
        cur->Instructions[i] = static_cast<uint16_t>(keep);
    }
    // 2: a phase that ends with an export gets its last fetch moved behind it.
    for (int i = static_cast<int>(L) - 1; i >= 0; --i) {
        const uint32_t n = cur->Instructions[i];
        NATIVE_PS_INSTR* base = cur->Cursor[i] - n;
        // A phase that already ends with a fetch needs no change. After the cut above, any other
        // phase that is not empty ends with an export.
        if (n == 0 || WritesFetch(base[n - 1]))
            continue;
        uint32_t writtenLater = 0, read = 0;
        auto readsOf = [](const NATIVE_PS_INSTR& in) {
            uint32_t m = 0;
            for (uint32_t k = 0; k < 3; ++k)
                if (IsTempSelect(Field(in, PS_SRC_SEL[k])))
                    m |= 1u << (SourceTemp(in, k) & 31);
            return m;
        };
        int f = -1;
        // Walks back from the instruction before the export to the nearest fetch and notes which
        // registers the instructions in between read and write. With one instruction the start is
        // -1, the loop does not run, and f stays -1.
        for (int k = static_cast<int>(n) - 2; k >= 0; --k) {
            const NATIVE_PS_INSTR& in = base[k];
            if (WritesFetch(in)) {
                f = k;
                break;
            }
            // A move of a register onto itself with each written channel unchanged does not count
            // as an overwrite, so it does not force a rename.
            bool selfMove = Field(in, PS_OPCODE) == NPS_MOV && LinkWritesTemp(in) &&
                            IsTempSelect(Field(in, PS_SRC0_SEL)) && SourceTemp(in, 0) == LinkDstTemp(in);
            if (selfMove) {
                const uint32_t mask = Field(in, PS_WRITE_MASK), swz = Field(in, PS_SRC0_SWIZZLE);
                // Only written channels matter: with mask 0x3, lanes 2 and 3 of the swizzle may
                // select anything.
                for (uint32_t ch = 0; ch < 4; ++ch)
                    if ((mask >> ch & 1) != 0 && (swz >> (2 * ch) & 3) != ch)
                        selfMove = false;
            }
            if (!selfMove && LinkWritesTemp(in))
                writtenLater |= 1u << (LinkDstTemp(in) & 31);
            read |= readsOf(in);
        }
        // The last instruction (the export) reads too.
        read |= readsOf(base[n - 1]);
        if (LinkWritesTemp(base[n - 1]))
            writtenLater |= 1u << (LinkDstTemp(base[n - 1]) & 31);
        if (f < 0)
            continue;
        // 3: the fetch keeps reading its sources' values: the passed instructions that overwrite them write
        // replacement registers instead.
        uint8_t rename[PS_MAX_NATIVE_TEMPS], readMap[PS_MAX_NATIVE_TEMPS];
        // Both tables start as identity. rename says where a write goes, readMap where a read
        // finds the value now; they differ until the first renamed write has been passed.
        for (uint32_t r = 0; r < PS_MAX_NATIVE_TEMPS; ++r)
            rename[r] = readMap[r] = static_cast<uint8_t>(r);
        const uint32_t fetchReads = readsOf(base[f]);
        // A replacement must not be a register that the passed instructions or the fetch use. It
        // is then marked as taken, so two sources cannot get the same one.
        uint32_t taken = writtenLater | read | fetchReads;
        bool failed = false;
        for (uint32_t k = 0; k < 3 && !failed; ++k) {
            if (!IsTempSelect(Field(base[f], PS_SRC_SEL[k])))
                continue;
            const uint32_t r = SourceTemp(base[f], k) & 31;
            // No rename is needed when nothing overwrites the source, or when an earlier source of
            // the fetch named the same register and has one already.
            if ((writtenLater >> r & 1) == 0 || rename[r] != r)
                continue;
            // A partial write into a replacement would leave its other channels undefined for the readers
            // that follow it: such a phase is left as it is.
            for (uint32_t k2 = static_cast<uint32_t>(f) + 1; k2 < n; ++k2)
                if (LinkWritesTemp(base[k2]) && (LinkDstTemp(base[k2]) & 31) == r &&
                    Field(base[k2], PS_WRITE_MASK) != 0xF)
                    failed = true;
            if (failed)
                break;
            uint32_t free = N;
            // Takes the lowest free register: with registers 0 to 2 taken, a fetch source in
            // register 2 gets replacement 3.
            for (uint32_t q = 0; q < N; ++q)
                if ((taken >> q & 1) == 0) {
                    free = q;
                    break;
                }
            if (free >= N) {
                failed = true; // no register to keep the value in: the phase stays as it is
                break;
            }
            rename[r] = static_cast<uint8_t>(free);
            taken |= 1u << free;
        }
        // Nothing in the phase has been changed up to here, so giving up at this point leaves it
        // intact.
        if (failed)
            continue;
        // 4: the passed instructions write the replacements; their readers follow.
        for (uint32_t k = static_cast<uint32_t>(f) + 1; k < n; ++k) {
            NATIVE_PS_INSTR& in = base[k];
            // Sources are mapped before the destination. With register 2 renamed to 3, the first
            // instruction that reads and writes 2 still reads 2 and writes 3, and those after it
            // read 3.
            for (uint32_t j = 0; j < 3; ++j)
                if (IsTempSelect(Field(in, PS_SRC_SEL[j])))
                    SetSourceTemp(in, j, readMap[SourceTemp(in, j) & 31]);
            if (LinkWritesTemp(in)) {
                const uint32_t r = LinkDstTemp(in) & 31;
                SetDstTemp(in, rename[r]);
                readMap[r] = rename[r];
            }
        }
        // 5: the fetch last, reading its sources as they were.
        const NATIVE_PS_INSTR fetch = base[f];
        // With f = 3 and n = 6 the two instructions behind the fetch move down by one and the
        // fetch goes to index 5. The count does not change, so the cursor stays valid.
        std::memmove(base + f, base + f + 1, (n - static_cast<uint32_t>(f) - 1) * sizeof(NATIVE_PS_INSTR));
        base[n - 1] = fetch;
    }
}
