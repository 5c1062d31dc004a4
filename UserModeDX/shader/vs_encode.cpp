// Operand encoders of the vertex compiler: destination and sources of a decoded instruction into the
// fields of the native record under the cursor, with the output bookkeeping of the compile state.
#include <algorithm>
#include <iterator>

#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"

namespace {

// Turns one decoded instruction into the bit fields of the native record at the cursor. The three
// encode entry points clear the record's first two words, take the destination and then the
// sources, and return 0 when there is no operand at all or one cannot be expressed; bookkeeping
// done before a failure stays. A successful encode is completed by AdvanceNativeCursor, which adds
// the opcode and steps on. Flags in the fourth word must be set before encoding, because they
// decide whether a temporary goes through the map. The compile state gathers what the program
// uses, and BuildVariantKeyMask reads the outputs from it afterwards.
VS_COMPILE_STATE* EncodeStateOf(SHADER_INSN_DECODED* insn) {
    return static_cast<VS_COMPILE_STATE*>(insn->CompileState);
}

// The native temporary of a Direct3D temporary, handed out on first use.
uint32_t MapTemporary(VS_COMPILE_STATE* state, uint32_t reg) {
    VS_TRANSLATE_WORK* work = state->Work;
    // First use may be a read or a write. If r5 is the first temporary met it becomes native 0,
    // and a later r2 becomes native 1, so numbers follow encoding order and not the Direct3D
    // register.
    if (work->TempMap[reg] == VS_TEMP_UNASSIGNED) {
        const uint32_t native = state->NativeTempCount++;
        work->TempMap[reg] = static_cast<uint8_t>(native);
        if (native < VS_LIVE_RANGES)
            work->LiveRange[native].FirstDef = work->NativeCount;
    }
    const uint32_t native = work->TempMap[reg];
    // Writes count as uses too, so LastUse is the record count at the latest mention of either
    // sort. FinishRegisters relies on these ranges when it lets temporaries share a register.
    if (native < VS_LIVE_RANGES)
        work->LiveRange[native].LastUse = work->NativeCount;
    return native;
}

// Compares the register alone; swizzle and modifier are left for the caller to check.
bool EncodeSameRegister(const SHADER_SRC_DECODED& a, const SHADER_SRC_DECODED& b) {
    return a.Type == b.Type && a.Register == b.Register;
}

void NoteOutput(VS_COMPILE_STATE* state, uint32_t bit) {
    // The duplicate test has to come before the bit is set, or every first write would look like a
    // second one. DuplicateOutputs has 16 bits, so outputs above 0xFFFF are not tracked there.
    if ((state->WrittenOutputs & bit) != 0 && bit <= 0xFFFF)
        state->DuplicateOutputs |= static_cast<uint16_t>(bit);
    state->WrittenOutputs |= bit;
    // Bit 2 records that an output was written while bit 0 of the flow flags was set;
    // FinishRegisters reads it as an output written in a subroutine.
    if ((state->Work->FlowFlags & 1) != 0)
        state->Work->FlowFlags |= 4;
}

bool EncodeDestination(SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR* r) {
    VS_COMPILE_STATE* state = EncodeStateOf(insn);
    const SHADER_DST_DECODED& dst = insn->Dst;
    uint32_t mask = dst.WriteMask & 0xF;
    uint32_t reg = dst.Register;
    // Bit 8 starts set and is cleared again for temporaries and the address register, so the
    // output registers keep it.
    uint32_t w0 = 0x100 | (reg & 0xF);
    if ((dst.ResultModifier & 1) != 0)
        w0 |= 0x800;
    switch (dst.Type) {
        case D3DSPR_TEMP:
            if (reg >= 16)
                return false;
            // A fixed destination bypasses the map and gets no live range. Noting use of the
            // scratch temporary matters because FinalizeVertexShader adds a register for it only
            // when ScratchUsed is set.
            if ((r->Word[3] & NVS_FIX_DST) != 0) {
                if (reg == VS_SCRATCH_TEMP)
                    state->ScratchUsed = 1;
            } else {
                reg = MapTemporary(state, reg);
                // The mapped flag is what lets RenumberTemporaries rewrite this field later;
                // without it the record would keep the old number.
                r->Word[3] |= NVS_MAPPED_DST;
            }
            w0 = (w0 & ~0x10Fu) | (reg & 0xF);
            break;
        case D3DSPR_ADDR:
            if (reg != 0)
                return false;
            w0 &= ~0x100u;
            r->Word[1] &= ~0x200u;
            break;
        case D3DSPR_RASTOUT:
            if (reg == D3DSRO_POSITION) {
                w0 &= ~0xFu;
                if ((mask & 8) != 0) {
                    r->Word[2] |= 0x1000;
                    state->WrittenOutputs |= VSW_POSITION_W;
                    // Taken before NoteOutput runs below, so the position bit here means that an
                    // earlier record wrote the position, not this one.
                    const uint32_t others = state->WrittenOutputs & VSW_OUTPUTS;
                    if ((others & ~VSW_POSITION) != 0) {
                        // Outputs already written when w arrives are remembered as early, which
                        // FinishRegisters counts towards the registers needed. If nothing but the
                        // position came before, the flag for keeping outputs back is set instead.
                        state->EarlyOutputs |= others;
                        if ((others & VSW_POSITION) != 0)
                            state->WrittenOutputs |= VSW_POSITION_REWRITTEN;
                    } else {
                        state->ProgramFlags |= 2;
                    }
                }
                // The w flag and the xyz flag are separate, so a full write carries both;
                // SwapPositionW looks for records that have just one of them.
                if ((mask & 7) != 0) {
                    r->Word[2] |= 0x100000 | 0x80000;
                }
                if ((mask & 4) != 0) {
                    const SHADER_SRC_DECODED& s0 = insn->Src[0];
                    const SHADER_SRC_DECODED& s1 = insn->Src[1];
                    // Both forms give z and w the same value. With s0 selecting z, w and s1
                    // selecting w, z in the last two components, z becomes z*w and w becomes w*z;
                    // a dp4 writes one scalar to both. A later write of z in another form clears
                    // the mark.
                    const bool crossedMul = insn->Opcode == D3DSIO_MUL && EncodeSameRegister(s0, s1) &&
                                            s0.Select[2] == s1.Select[3] && s0.Select[3] == s1.Select[2];
                    const bool dp4zw = insn->Opcode == D3DSIO_DP4 && (mask & 0xC) == 0xC;
                    if (crossedMul || dp4zw)
                        state->WrittenOutputs |= VSW_DEPTH_PATTERN;
                    else
                        state->WrittenOutputs &= ~VSW_DEPTH_PATTERN;
                }
                NoteOutput(state, VSW_POSITION);
            } else if (reg == D3DSRO_FOG) {
                r->Word[2] |= 0x100000 | 1;
                // Fog is a single value, so the mask is cut to x whatever the instruction asked
                // for. EncodeThreeSource reads the mask back from the record and so sees this
                // narrowed one.
                mask = 1;
                NoteOutput(state, VSW_FOG);
            } else if (reg == D3DSRO_POINT_SIZE) {
                w0 = (w0 & ~0xFu) | 1;
                r->Word[2] |= 2;
                NoteOutput(state, VSW_POINT_SIZE);
            } else {
                return false;
            }
            break;
        case D3DSPR_ATTROUT: {
            static constexpr uint32_t kWritten[4] = {VSW_COLOR0, VSW_COLOR1, VSW_COLOR2, VSW_COLOR3};
            if (reg >= 4)
                return false;
            r->Word[2] |= 0x100000;
            if (reg == 0)
                r->Word[2] |= 4;
            else if (reg == 1)
                r->Word[2] |= 8;
            else
                r->Word[3] |= reg == 2 ? 0x8000u : 0x10000u;
            // Marked per write, not per program: oD0.xyz followed by oD0.w sets 0x8000 although
            // ColorMask[0] ends as 0xF. EarlyMask turns these bits, 0x8000 to 0x40000, back into
            // colours.
            if (mask != 0xF)
                state->EarlyOutputs |= 0x8000u << reg;
            state->ColorMask[reg] |= static_cast<uint8_t>(mask);
            NoteOutput(state, kWritten[reg]);
            break;
        }
        case D3DSPR_TEXCRDOUT:
            if (reg >= 8)
                return false;
            r->Word[2] |= 0x100000 | (16u << reg);
            // This is the highest coordinate written plus one, not the number written: oT2 alone
            // gives 3.
            state->TexCoordCount = static_cast<uint8_t>(std::max<uint32_t>(state->TexCoordCount, reg + 1));
            state->TexCoordMask[reg] |= static_cast<uint8_t>(mask);
            NoteOutput(state, VSW_TEXCOORD0 << reg);
            break;
        default:
            break;
    }
    r->Word[0] |= w0 | mask << 4;
    return true;
}

// Where one source position keeps its fields. The two flags go into the third word and tell an
// input from an application constant.
struct SourceField {
    uint32_t word; // word that holds kind, register and negate
    uint32_t kindShift;
    uint32_t regShift;
    uint32_t negBit;
    uint32_t inputFlag;
    uint32_t constFlag;
};
constexpr SourceField kSourceFields[3] = {
    {1, 25, 21, 1u << 20, 0x2000, 0x4000},
    {1, 10, 6, 1u << 5, 0x8000, 0x10000},
    {0, 27, 23, 1u << 22, 0x20000, 0x40000},
};

uint32_t Swizzle8(const SHADER_SRC_DECODED& src) {
    // Two bits per component with x on top, so the identity xyzw is 0x1B and yxwz is 0x4E.
    return src.Select[0] << 6 | src.Select[1] << 4 | src.Select[2] << 2 | src.Select[3];
}

// Encodes source `src` at position `pos` (0, 1, 2) of the record; the bank of the record's constants is
// shared, so a second constant from another bank cannot be encoded.
bool EncodeSource(SHADER_INSN_DECODED* insn, const SHADER_SRC_DECODED& src, uint32_t pos, NATIVE_VS_INSTR* r,
                  bool* bankSet) {
    VS_COMPILE_STATE* state = EncodeStateOf(insn);
    const SourceField& f = kSourceFields[pos];
    uint32_t kind = 0;
    uint32_t reg = src.Register;
    if (src.Relative != 0 && src.Type != D3DSPR_CONST)
        return false;
    switch (src.Type) {
        case D3DSPR_TEMP:
            if (reg >= 16)
                return false;
            kind = 1;
            if ((r->Word[3] & (NVS_FIX_SRC0 << pos)) == 0) {
                reg = MapTemporary(state, reg);
                r->Word[3] |= NVS_MAPPED_SRC0 << pos;
            }
            break;
        case D3DSPR_INPUT:
            if (reg >= 16)
                return false;
            kind = 0;
            r->Word[2] |= f.inputFlag;
            if ((state->InputUsed & (1u << reg)) == 0) {
                state->InputUsed |= 1u << reg;
                ++state->InputCount;
            }
            break;
        case D3DSPR_CONST: {
            if (reg >= 256)
                return false;
            kind = 2;
            // The register is split into a bank of 16 and an index within it: c37 is bank 2, index
            // 5. c40 can join it in the same record, while c5, in bank 0, makes the encode fail.
            const uint32_t bank = reg >> 4;
            const uint32_t bankField = (r->Word[0] >> 15) & 0xF;
            if (*bankSet && bankField != bank)
                return false;
            *bankSet = true;
            r->Word[0] = (r->Word[0] & ~(0xFu << 15)) | bank << 15;
            // Driver constants stay out of the application's used set and count and get no
            // constant flag. Source 2 has no driver flag, so a constant there counts as the
            // application's.
            const bool driverConst = (pos == 0 && (r->Word[3] & NVS_DRIVER_CONST_SRC0) != 0) ||
                                     (pos == 1 && (r->Word[3] & NVS_DRIVER_CONST_SRC1) != 0);
            if (!driverConst) {
                if ((state->UsedConstants[reg / 32] & (1u << (reg % 32))) == 0) {
                    state->UsedConstants[reg / 32] |= 1u << (reg % 32);
                    ++state->AppConstantCount;
                }
                r->Word[2] |= f.constFlag;
            }
            if (src.Relative != 0) {
                state->ProgramFlags |= 1;
                // The address is known only at run time, so every constant has to count as used.
                std::fill(std::begin(state->UsedConstants), std::end(state->UsedConstants), 0xFFFFFFFFu);
                VS_TRANSLATE_WORK* work = state->Work;
                work->LowestRelative = static_cast<uint16_t>(std::min<uint32_t>(work->LowestRelative, reg));
                // Mode 4 + c indexes by component c of a0: a0.x gives 4 and a0.w gives 7. Versions
                // before 2.0 use a0.x, and the loop register has mode 1.
                uint32_t mode = 4;
                if (state->VersionToken >= D3DVS_VERSION(2, 0)) {
                    if (src.AddressType == D3DSPR_LOOP)
                        mode = 1;
                    else if (src.AddressType == D3DSPR_ADDR && src.AddressRegister == 0)
                        mode = 4 + (src.AddressComponent & 3);
                    else
                        return false;
                }
                r->Word[0] = (r->Word[0] & ~(7u << 12)) | mode << 12;
            }
            break;
        }
        case D3DSPR_LABEL:
            return pos == 0;
        default:
            return pos != 0;
    }
    bool negate = false;
    if (src.Modifier == (D3DSPSM_NEG >> D3DSP_SRCMOD_SHIFT))
        negate = true;
    else if (src.Modifier != 0)
        return false;
    // The fields are ORed in, which relies on Begin having zeroed both words.
    r->Word[f.word] |= kind << f.kindShift | (reg & 0xF) << f.regShift | (negate ? f.negBit : 0);
    const uint32_t swz = Swizzle8(src);
    // Source 1's swizzle straddles two words: for 0x1B the low three bits (3) go to the top of the
    // first word and the upper five (3) to the bottom of the second. Source 2 has no room for a
    // full swizzle, so EncodeThreeSource handles it through a mode.
    if (pos == 0) {
        r->Word[1] |= swz << 12;
    } else if (pos == 1) {
        r->Word[0] |= (swz & 7) << 29;
        r->Word[1] |= swz >> 3;
    }
    return true;
}

NATIVE_VS_INSTR* Begin(NATIVE_VS_INSTR** cursor) {
    NATIVE_VS_INSTR* r = *cursor;
    // The third and fourth words are left alone, since they may already hold flow bits and the
    // fixed or driver flags that the encoders test.
    r->Word[0] = 0;
    r->Word[1] = 0;
    return r;
}

bool EncodeHas(const SHADER_INSN_DECODED* insn, uint32_t bit) {
    return (insn->Present & bit) != 0;
}

// Source 2 swizzle mode: 0 identity on the written components, 4 + c for one replicated component, else -1.
int Source2Mode(const SHADER_SRC_DECODED& src, uint32_t mask) {
    bool identity = true;
    int single = -1;
    bool replicated = true;
    for (uint32_t c = 0; c < 4; ++c) {
        // Components that are not written cannot matter, so their selectors are ignored. With mask
        // xy, a swizzle of xyyy still counts as identity, yyyy gives 5 and yxxx gives -1; an empty
        // mask gives 0.
        if ((mask & (1u << c)) == 0)
            continue;
        if (src.Select[c] != c)
            identity = false;
        if (single < 0)
            single = static_cast<int>(src.Select[c]);
        else if (src.Select[c] != static_cast<uint32_t>(single))
            replicated = false;
    }
    if (identity)
        return 0;
    if (replicated && single >= 0)
        return 4 + single;
    return -1;
}

} // namespace

void AdvanceNativeCursor(SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor, uint32_t nativeOpcode) {
    NATIVE_VS_INSTR* r = *cursor;
    r->Word[1] = (r->Word[1] & 0x07FFFFFFu) | nativeOpcode << 27;
    // The third word of the following record is cleared right away, so the buffer needs room for
    // one record past the last one written.
    ++*cursor;
    ++EncodeStateOf(insn)->Work->NativeCount;
    (*cursor)->Word[2] = 0;
}

uint32_t EncodeOneSource(CONTEXT_3D*, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!EncodeHas(insn, SHADER_HAS_DST) && !EncodeHas(insn, SHADER_HAS_SRC0))
        return 0;
    NATIVE_VS_INSTR* r = Begin(cursor);
    bool bank = false;
    if (EncodeHas(insn, SHADER_HAS_DST) && !EncodeDestination(insn, r))
        return 0;
    if (EncodeHas(insn, SHADER_HAS_SRC0) && !EncodeSource(insn, insn->Src[0], 0, r, &bank))
        return 0;
    return 1;
}

uint32_t EncodeTwoSource(CONTEXT_3D*, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!EncodeHas(insn, SHADER_HAS_DST) && !EncodeHas(insn, SHADER_HAS_SRC0) && !EncodeHas(insn, SHADER_HAS_SRC0 << 1))
        return 0;
    NATIVE_VS_INSTR* r = Begin(cursor);
    bool bank = false;
    if (EncodeHas(insn, SHADER_HAS_DST) && !EncodeDestination(insn, r))
        return 0;
    for (uint32_t i = 0; i < 2; ++i)
        if (EncodeHas(insn, SHADER_HAS_SRC0 << i) && !EncodeSource(insn, insn->Src[i], i, r, &bank))
            return 0;
    return 1;
}

uint32_t EncodeThreeSource(CONTEXT_3D*, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor) {
    if (!EncodeHas(insn, SHADER_HAS_DST) && !EncodeHas(insn, SHADER_HAS_SRC0) &&
        !EncodeHas(insn, SHADER_HAS_SRC0 << 1) && !EncodeHas(insn, SHADER_HAS_SRC0 << 2))
        return 0;
    NATIVE_VS_INSTR* r = Begin(cursor);
    bool bank = false;
    if (EncodeHas(insn, SHADER_HAS_DST) && !EncodeDestination(insn, r))
        return 0;
    // New temporaries get native numbers in the order they are visited, so changing this order
    // changes the numbering.
    static constexpr uint32_t kOrder[3] = {2, 0, 1};
    for (uint32_t i : kOrder)
        if (EncodeHas(insn, SHADER_HAS_SRC0 << i) && !EncodeSource(insn, insn->Src[i], i, r, &bank))
            return 0;
    if (!EncodeHas(insn, SHADER_HAS_SRC0 << 2))
        return 1;
    const SHADER_SRC_DECODED& s2 = insn->Src[2];
    const int mode = Source2Mode(s2, (r->Word[0] >> 4) & 0xF);
    if (mode >= 0) {
        r->Word[0] |= static_cast<uint32_t>(mode) << 19;
        return 1;
    }
    // The swizzle cannot be expressed: move source 2 whole into the scratch temporary first.
    const NATIVE_VS_INSTR original = *r;
    const uint32_t s2Kind = (original.Word[0] >> 27) & 3;
    NATIVE_VS_INSTR& move = *r;
    uint32_t keep = 0;
    // A constant source needs its bank and relative mode in the move as well, or the move would
    // read another register.
    if (s2Kind == 2)
        keep = original.Word[0] & (0xFu << 15 | 7u << 12);
    move.Word[0] = keep | 0xF0u | VS_SCRATCH_TEMP;
    // Source 2's kind, register and negation are shifted into source 0's fields. The move applies
    // negation and swizzle, so the second record can read the scratch temporary plainly.
    move.Word[1] = s2Kind << 25 | ((original.Word[0] >> 23) & 0xF) << 21 | ((original.Word[0] >> 22) & 1) << 20 |
                   Swizzle8(s2) << 12;
    // The move now stands first, so it takes the flow bits, and with them the fifth word. Source
    // 2's input and constant flags become those of source 0.
    move.Word[2] = (original.Word[2] & NVS_FLOW_BITS) | ((original.Word[2] & 0x20000) != 0 ? 0x2000u : 0) |
                   ((original.Word[2] & 0x40000) != 0 ? 0x4000u : 0);
    move.Word[3] = NVS_FIX_DST | ((original.Word[3] & (NVS_FIX_SRC0 << 2)) != 0 ? NVS_FIX_SRC0 : 0) |
                   ((original.Word[3] & (NVS_MAPPED_SRC0 << 2)) != 0 ? NVS_MAPPED_SRC0 : 0);
    move.Word[4] = original.Word[4];
    move.Word[5] = 0;
    EncodeStateOf(insn)->ScratchUsed = 1;
    AdvanceNativeCursor(insn, cursor, NVS_MOV);
    NATIVE_VS_INSTR& second = **cursor;
    second = original;
    // Clears source 2's mode, negation, register and kind in one go (bits 19 to 28), then names
    // the scratch temporary as a temporary with mode 0, the identity.
    second.Word[0] = (original.Word[0] & ~(0x3FFu << 19)) | 1u << 27 | VS_SCRATCH_TEMP << 23;
    second.Word[2] = original.Word[2] & ~(NVS_FLOW_BITS | 0x60000u);
    // The scratch temporary is fixed, not mapped; a mapped flag left here would let
    // RenumberTemporaries change its number. The caller's own advance then gives this record the
    // real opcode.
    second.Word[3] = (original.Word[3] & ~(NVS_MAPPED_SRC0 << 2)) | NVS_FIX_SRC0 << 2;
    second.Word[4] = 0;
    return 1;
}

void BuildVariantKeyMask(VS_COMPILE_STATE* state, uint32_t contextKind) {
    uint32_t* m = state->VariantKeyMask;
    // Outputs are collected as destinations are encoded, so the mask is complete only after the
    // last instruction.
    const uint32_t written = state->WrittenOutputs;
    uint32_t w1 = m[1];
    w1 = (w1 & ~0x00FF0000u) | ((written >> 5) & 0xFF) << 16;
    w1 |= 1u << 29 | 1u << 30;
    // Points drawn (0x20) decide the default size block, or the clamp of a size the program writes; the point
    // sprites (bits 9-13) their coordinate block.
    uint32_t low = (w1 & 0xFE00u) | 0xCF | 0x20 | 0x3E00;
    // Bit 8 is dropped from the old word above and comes back only for a program that writes no
    // fog.
    if ((written & VSW_FOG) == 0)
        low |= 0x100;
    w1 = (w1 & 0xFFFF0000u) | low;
    if (contextKind == HAL_CONTEXT_KIND_SHARED) {
        w1 |= 7u << 26;
        m[3] = 0xFFFFFFFFu;
    }
    // Two bits for each coordinate up to the highest one written: a count of 3 sets 0x3F.
    for (uint32_t i = 0; i < state->TexCoordCount && i < 8; ++i)
        m[0] |= 3u << (2 * i);
    w1 |= 3u << 24;
    m[1] = w1;
    m[20] = 0xFFFFFFFFu;
}
