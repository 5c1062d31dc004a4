// The vertex shader compile operations of slot 12: the hardware compile, which walks the token stream and
// translates it into native records, and the software-path compile, which makes only the CPU program.
#include <cstring>
#include <span>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_binding.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/shader/vs_substitutions.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_services.h"

namespace {

// A context without a settings block reads as 0 for each index, so switches tested with != 0 count
// as off. The index itself is not checked.
uint32_t VsSetting(const HAL_CONTEXT* context, uint32_t index) {
    return context->Settings != nullptr ? context->Settings[index] : 0;
}

// Only the versions the device reports are compiled; anything else would be translated wrongly.
bool IsAcceptedVertexVersion(uint32_t version) {
    // The match is exact, so a vs_2_x token (version 2, 1) is turned away although its major
    // version is 2.
    return version == D3DVS_VERSION(1, 0) || version == D3DVS_VERSION(1, 1) || version == D3DVS_VERSION(2, 0);
}

// The stream a compile reads: the entry's own copy, or the caller's stream when there is none.
struct SOURCE_STREAM {
    // Borrowed from the entry or from the caller's arguments; whoever holds a SOURCE_STREAM does
    // not free it.
    const uint32_t* Tokens;
    uint32_t Bytes;
};

SOURCE_STREAM StreamOf(const VS_OBJECT_ENTRY* entry, const SHADER_CREATE_ARGS* args) {
    // Pointer and size are taken from the same place, so a caller's size is not paired with the
    // entry's copy.
    if (entry->TokenCopy != nullptr)
        return {entry->TokenCopy, entry->TokenCopySize};
    return {args->Tokens, args->ByteSize};
}

// Zeroes the scratch but keeps it allocated for the next compile. CompileBody also calls this
// before the walk, so records start out as zeros, and translators or the ENDIF no-op need not set
// each word.
void VsClearScratch(CONTEXT_3D* context) {
    if (context->nativeScratch != nullptr)
        std::memset(context->nativeScratch, 0, VS_SCRATCH_BYTES);
}

// The way out for an entry that must hold nothing afterwards: both the hardware program and the
// software record go. It hands the code back so that callers can return it directly. CannotRun is
// the counterpart that keeps the program.
uint32_t VsFail(CONTEXT_3D* context, VS_OBJECT_ENTRY* entry, uint32_t code) {
    FreeVertexProgram(entry);
    FreeVertexSwRecord(entry);
    VsClearScratch(context);
    return code;
}

// Overwrites the Program pointer without looking at it. InUse is set together with the pointer,
// and FreeVertexProgram clears the two together.
uint32_t AllocProgram(VS_OBJECT_ENTRY* entry) {
    void* block = nullptr;
    if (AllocTagged(sizeof(VS_PROGRAM), TAG_ENGINE_3D, &block) != 0)
        return 3;
    entry->Program = static_cast<VS_PROGRAM*>(block);
    entry->InUse = 1;
    return 0;
}

// Keeps a record that is already there, so its accumulated variants and output format survive
// another call.
uint32_t EnsureSwRecord(VS_OBJECT_ENTRY* entry) {
    if (entry->SwRecord != nullptr)
        return 0;
    void* block = nullptr;
    if (AllocTagged(sizeof(VS_SW_RECORD), TAG_ENGINE_3D, &block) != 0)
        return 3;
    entry->SwRecord = static_cast<VS_SW_RECORD*>(block);
    return 0;
}

uint32_t EnsureOutputFormat(VS_SW_RECORD* record) {
    if (record->OutputFormat != nullptr)
        return 0;
    void* block = nullptr;
    if (AllocTagged(SWVP_OUTPUT_FORMAT_BYTES, TAG_ENGINE_3D, &block) != 0)
        return 3;
    record->OutputFormat = static_cast<SWVP_OUTPUT_FORMAT*>(block);
    return 0;
}

// Compiles the CPU program of the given variants from the entry's copy and lays out its output vertex.
uint32_t CompileCpuProgram(HAL_CONTEXT* hal, CONTEXT_3D* context, VS_OBJECT_ENTRY* entry, uint32_t mask) {
    // The caller must have made the software record first. On failure nothing is undone here: both
    // compile operations pass the code to VsFail, which frees the record with whatever it holds.
    VS_SW_RECORD* record = entry->SwRecord;
    if (entry->TokenCopy == nullptr)
        return 4;
    // The source is the entry's own copy, not the substituted stream of the hardware compile. Mask
    // 2 is followed by a read of CodeSize[1] and mask 7 by reads of CodeSize[0] to [2], so bit n
    // goes with size n.
    if (SwvpCreateProgram(context->swvpContext, &record->Program, entry->TokenCopy, entry->TokenCopySize, mask,
                          record->CodeSize) != 0)
        return 4;
    // Bits are added rather than replaced, so the record remembers variants from earlier calls
    // too.
    record->VariantMask |= mask;
    SWVP_PROGRAM_INFO* info = nullptr;
    if (SwvpGetProgramInfo(record->Program, &info) != 0 || info == nullptr)
        return 4;
    record->Compiled = 1;
    // The layout operation is optional and works on the record's output-format block, so it has to
    // run before that block is handed to the program below.
    if (context->ops != nullptr && context->ops->pfnLayoutSwVertexOutput != nullptr) {
        SW_VERTEX_LAYOUT_REQUEST layout{entry, info, record->OutputFormat};
        context->ops->pfnLayoutSwVertexOutput(hal, &layout);
    }
    SwvpSetOutputFormat(record->Program, record->OutputFormat);
    return 0;
}

bool IsKindShared(const HAL_CONTEXT* hal) {
    return hal->Kind == HAL_CONTEXT_KIND_SHARED && hal->AdapterShared != nullptr;
}

// Register numbers are checked before anything indexes with them.
bool RegisterInRange(uint32_t type, uint32_t reg) {
    // Each limit is the first number refused: c255 passes and c256 does not. The three rasterizer
    // outputs are position, fog and point size.
    switch (type) {
        case D3DSPR_TEMP:
        case D3DSPR_INPUT:
            return reg < 16;
        case D3DSPR_CONST:
            return reg < 256;
        case D3DSPR_RASTOUT:
            return reg < 3;
        case D3DSPR_ATTROUT:
            return reg < 4;
        case D3DSPR_TEXCRDOUT:
            return reg < 8;
        case D3DSPR_CONSTINT:
        case D3DSPR_CONSTBOOL:
            return reg < 16;
        // Other types, such as the address register or a label, have no limit here and pass with
        // any number.
        default:
            return true;
    }
}

// Looks only at operands whose Present bit is set; source i has the bit SHADER_HAS_SRC0 << i. For
// a relatively addressed constant it is the base number that is tested, not the address added at
// run time.
bool OperandsInRange(const SHADER_INSN_DECODED& insn) {
    if ((insn.Present & SHADER_HAS_DST) != 0 && !RegisterInRange(insn.Dst.Type, insn.Dst.Register))
        return false;
    for (uint32_t i = 0; i < 4; ++i)
        if ((insn.Present & (SHADER_HAS_SRC0 << i)) != 0 && !RegisterInRange(insn.Src[i].Type, insn.Src[i].Register))
            return false;
    return true;
}

// Out-of-range numbers are refused by the caller right after; they only must not shift here.
void NoteDeclaredOutput(VS_COMPILE_STATE* state, const SHADER_DST_DECODED& dst) {
    // Position, fog and point size share bit 0. Colours and coordinates land on the same bits as
    // VSW_COLOR0 and VSW_TEXCOORD0: oD1 gives 4 << 1 = 8, oT3 gives 32 << 3 = 0x100.
    if (dst.Type == D3DSPR_RASTOUT)
        state->DeclaredOutputs |= 1;
    else if (dst.Type == D3DSPR_ATTROUT && dst.Register < 4)
        state->DeclaredOutputs |= 4u << dst.Register;
    else if (dst.Type == D3DSPR_TEXCRDOUT && dst.Register < 8)
        state->DeclaredOutputs |= 32u << dst.Register;
}

using WALK = VS_WALK;
using WALK_RESULT = VS_WALK_RESULT;

// The walk for token streams; source points to a span whose first token is the version. It decodes
// one instruction at a time into insn and passes it to TranslateDecodedVertexInstruction. The
// caller's cursor is updated only when the end token is reached, so an early return leaves it at
// the start.
WALK_RESULT WalkTokens(HAL_CONTEXT* hal, CONTEXT_3D* context, VS_COMPILE_STATE* state, void* source,
                       NATIVE_VS_INSTR** cursorOut) {
    const std::span<const uint32_t> tokens = *static_cast<const std::span<const uint32_t>*>(source);
    NATIVE_VS_INSTR* cursor = *cursorOut;
    SHADER_INSN_DECODED insn{};
    insn.ShaderKind = SHADER_KIND_VERTEX;
    insn.CompileState = state;
    // From version 2.0 on, the instruction token carries the number of tokens that follow it. For
    // 1.x the opcode row gives the source count instead.
    const bool lengthCounts = state->VersionToken >= D3DVS_VERSION(2, 0);
    const size_t n = tokens.size();
    // Skips the version token, which the caller has already checked.
    size_t i = 1;
    uint32_t ordinal = 0;
    uint32_t lastEndIf = 0;
    uint32_t lastOther = 0;
    for (;;) {
        if (i >= n)
            return {WALK::Refused, 1}; // no end token within the stream
        const uint32_t token = tokens[i];
        const uint32_t opcode = token & D3DSI_OPCODE_MASK;
        if (opcode == D3DSIO_END)
            break;
        if (opcode == D3DSIO_COMMENT) {
            const size_t length = (token & D3DSHADER_COMMENTSIZE_MASK) >> D3DSHADER_COMMENTSIZE_SHIFT;
            // Cannot wrap, since i < n holds here. With n = 10 and i = 4 a comment of 5 tokens is
            // accepted and moves i to 10, where the next pass refuses the stream for lacking an
            // end token.
            if (length > n - i - 1)
                return {WALK::Refused, 1};
            i += 1 + length;
            continue;
        }
        // Numbers the instructions, comments left out, so that the end of the walk can tell
        // whether anything but NOP or LABEL came after the last ENDIF.
        ++ordinal;
        if (opcode == D3DSIO_ENDIF)
            lastEndIf = ordinal;
        else if (opcode != D3DSIO_NOP && opcode != D3DSIO_LABEL)
            lastOther = ordinal;

        const SHADER_OPCODE_ROW* row = nullptr;
        if (LookupShaderOpcode(hal, &row, &insn, opcode) != 0 || row->Opcode != opcode)
            return {WALK::Failed, 4};
        // The record is reused, so it is wiped between instructions; otherwise Present bits and
        // operands of the previous one would show through. The shader kind and the compile state
        // are the two fields that must survive.
        const uint32_t kind = insn.ShaderKind;
        void* link = insn.CompileState;
        insn = SHADER_INSN_DECODED{};
        insn.ShaderKind = kind;
        insn.CompileState = link;
        insn.Opcode = opcode;
        insn.Control = (token & D3DSP_OPCODESPECIFICCONTROL_MASK) >> D3DSP_OPCODESPECIFICCONTROL_SHIFT;
        insn.CoIssue = (token & D3DSI_COISSUE) != 0 ? 1 : 0;
        ++i;
        // i already stands on the first operand token, so n - i is exactly what is left of the
        // stream.
        if (lengthCounts && ((token & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT) > n - i)
            return {WALK::Refused, 1}; // the length field runs past the end

        uint32_t consumed = 0;
        // Fetches one operand token, or reports the end of the stream. The consumed count is what
        // the length field is later compared with, so operand tokens have to be read through here.
        const auto next = [&](const uint32_t** at) {
            if (i >= n)
                return false;
            *at = &tokens[i++];
            ++consumed;
            return true;
        };
        const uint32_t* at = nullptr;
        uint32_t values = 0;
        switch (opcode) {
            case D3DSIO_DCL:
                if (!next(&at))
                    return {WALK::Refused, 1};
                // The usage token comes before the destination in a DCL and is kept undecoded for
                // the translator.
                insn.Src[0].Payload[0] = *at;
                if (!next(&at))
                    return {WALK::Refused, 1};
                if (DecodeDstToken(hal, at, &insn) == 0)
                    return {WALK::Failed, 4};
                break;
            case D3DSIO_DEFB:
                values = 1;
                break;
            case D3DSIO_DEFI:
            case D3DSIO_DEF:
                values = 4;
                break;
            case SHADER_OP_SWZ:
                if (!next(&at))
                    return {WALK::Refused, 1};
                if (DecodeDstToken(hal, at, &insn) == 0)
                    return {WALK::Failed, 4};
                if (!next(&at))
                    return {WALK::Refused, 1};
                if (DecodeSrcToken(hal, at, 0, &insn, nullptr) == 0)
                    return {WALK::Failed, 4};
                if (!next(&at))
                    return {WALK::Refused, 1};
                // One selector byte per component, lowest byte first: 0x03020100 selects 0, 1, 2,
                // 3.
                for (uint32_t c = 0; c < 4; ++c)
                    insn.Src[0].Select[c] = (*at >> (8 * c)) & 0xFF;
                break;
            default:
                break;
        }
        if (values != 0) {
            if (!next(&at))
                return {WALK::Refused, 1};
            if (DecodeDstToken(hal, at, &insn) == 0)
                return {WALK::Failed, 4};
            // Constant values are passed on as raw 32-bit words, whether they stand for floats,
            // integers or a boolean.
            for (uint32_t v = 0; v < values; ++v) {
                if (!next(&at))
                    return {WALK::Refused, 1};
                insn.Src[0].Payload[v] = *at;
            }
        }
        // Opcodes whose destination was read above need a DstCount of zero in their row, or a
        // second destination token would be taken here.
        if (row->DstCount != 0) {
            if (!next(&at))
                return {WALK::Refused, 1};
            if (DecodeDstToken(hal, at, &insn) == 0)
                return {WALK::Failed, 4};
        }
        uint32_t remaining = row->SrcCount;
        if (opcode == SHADER_OP_SWZ) {
            // SWZ has read its single source and the selector word already, whatever the row or
            // the length field says.
            remaining = 0;
        } else if (lengthCounts) {
            const uint32_t length = (token & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT;
            // Guards the unsigned subtraction below, which would wrap to a huge count. A DEF has
            // length 5 and has consumed 5, leaving 0; a MAD has length 4 and has consumed 1,
            // leaving 3 sources.
            if (length < consumed)
                return {WALK::Refused, 1};
            remaining = length - consumed;
        }
        // remaining counts tokens while s counts operands, and the two part ways under relative
        // addressing. In vs_2_0, add r0, v0, c[a0.x] has length 4: after the destination 3 tokens
        // remain, but they make only 2 sources.
        for (uint32_t s = 0; remaining > 0; ++s) {
            // There are four source slots, so a length field that asks for a fifth source is
            // refused before the slot is indexed.
            if (s >= 4 || !next(&at))
                return {WALK::Refused, 1};
            --remaining;
            uint32_t relative = 0;
            if (DecodeSrcToken(hal, at, s, &insn, &relative) == 0)
                return {WALK::Failed, 4};
            if (relative != 0) {
                if (remaining == 0 || !next(&at))
                    return {WALK::Refused, 1};
                // The address token belongs to the source just decoded and uses up one of the
                // remaining tokens.
                --remaining;
                SHADER_SRC_DECODED& src = insn.Src[s];
                src.AddressRegister = *at & D3DSP_REGNUM_MASK;
                // Bits 16 and 17 are the first swizzle selector, so a0.w gives component 3.
                src.AddressComponent = (*at >> 16) & 3;
                src.AddressType = D3DSP_REGTYPE_OF(*at);
            }
        }
        // Anything but Done ends the walk, and its kind and code go to CompileBody unchanged.
        if (const WALK_RESULT r = TranslateDecodedVertexInstruction(context, state, row, &insn, &cursor);
            r.Kind != WALK::Done)
            return r;
    }
    // A program that ends on ENDIF gets a flow no-op to carry the pending end-of-IF marks.
    if (lastEndIf != 0 && lastEndIf > lastOther) {
        // An ENDIF as instruction 9 followed by a NOP as 10 leaves lastOther at 8 or less, so the
        // record is added; a MOV as 10 would prevent it. It comes after the length check, so a
        // program of 312 records can reach 313, still well inside the 533 of the scratch.
        cursor->Word[0] = 0;
        cursor->Word[1] = NVS_ENDIF_NOOP_WORD1;
        ++cursor;
        ++state->Work->NativeCount;
    }
    *cursorOut = cursor;
    return {WALK::Done, 0};
}

// Ends a compile that the hardware cannot use but that still counts as done: the result is 0, and
// the program stays in the entry with its mark. The low half of why is the reason and the high
// half the opcode, so 0x190001 gives reason 1 and opcode 0x19 (CALL).
uint32_t CannotRun(CONTEXT_3D* context, VS_PROGRAM* program, uint32_t why) {
    program->CannotRunOnHardware = 1;
    program->CannotRunReason = static_cast<uint16_t>(why & 0xFFFF);
    program->CannotRunOpcode = static_cast<uint16_t>(why >> 16);
    VsClearScratch(context);
    return 0;
}

// The compile after the program record: scratch, compile state and register map, the walk, the native code
// kept, the finishing step (slot 16) and the variant-key mask. createFlags and declTokens as the caller's
// arguments give them (0 and null for a program tree).
uint32_t CompileBody(HAL_CONTEXT* hal, CONTEXT_3D* context, VS_OBJECT_ENTRY* entry, int32_t handle, uint32_t version,
                     uint32_t createFlags, const uint32_t* declTokens, VS_INSTRUCTION_WALK walk, void* source) {
    VS_PROGRAM* program = entry->Program;
    // This area belongs to the HAL context and is wiped below, so a compile destroys what the
    // previous one left there.
    VS_TRANSLATE_WORK* work = GetVsTranslateWork(hal);
    if (work == nullptr)
        return VsFail(context, entry, 4);
    // Allocated at the first compile and kept by the context for the later ones.
    if (context->nativeScratch == nullptr) {
        POOL_BLOCK_REQUEST request{VS_SCRATCH_POOL, VS_SCRATCH_BYTES, 0, nullptr, nullptr};
        if (AllocPoolBlock(hal, &request) != 0 || request.Result == nullptr)
            return VsFail(context, entry, 3);
        context->nativeScratch = static_cast<NATIVE_VS_INSTR*>(request.Result);
    }
    VsClearScratch(context);
    void* block = nullptr;
    if (AllocTagged(sizeof(VS_COMPILE_STATE), TAG_ENGINE_3D, &block) != 0)
        return VsFail(context, entry, 3);
    // Stored in the program at once, so that a VsFail on any later step frees it.
    program->CompileState = static_cast<VS_COMPILE_STATE*>(block);
    if (AllocTagged(VS_REGISTER_MAP_BYTES, TAG_ENGINE_3D, &block) != 0)
        return VsFail(context, entry, 3);
    program->RegisterMap = static_cast<uint8_t*>(block);
    // Points into the same block as RegisterMap, so it must not be freed on its own.
    program->RegisterMapHigh = program->RegisterMap + VS_REGISTER_MAP_HALF_BYTES;
    VS_COMPILE_STATE* state = program->CompileState;
    state->RemapCount = 0;
    // Nibble n holds n, which maps each output to itself.
    state->OutputRemap[0] = VS_REMAP_IDENTITY;
    state->OutputRemap[1] = VS_REMAP_IDENTITY;
    state->Work = work;
    std::memset(work, 0, sizeof(*work));
    if (declTokens != nullptr) {
        VS_DECL_RECORD* record = nullptr;
        // Only the existence of the declaration matters here; the record that comes back is not
        // used. The shader handle doubles as the declaration's slot number.
        if (GetVertexDeclSlot(context, static_cast<uint32_t>(handle), &record) != 0)
            return VsFail(context, entry, 3);
    }

    // Has to follow the wipe of the work area: a zero left in the map would differ from the
    // unassigned mark 0xFF and pass for an assigned register.
    std::memset(work->TempMap, VS_TEMP_UNASSIGNED, sizeof(work->TempMap));
    work->LowestRelative = 0xFFFF;
    state->VersionToken = version;
    if ((createFlags & SHADER_CREATE_FROM_FIXED_FUNCTION) != 0) {
        // The pre-transformed bit is looked at only for shaders made from fixed-function state and
        // is ignored otherwise.
        state->FlagByte |= 4;
        if ((createFlags & SHADER_CREATE_PRETRANSFORMED) != 0)
            state->FlagByte |= 8;
    }
    work->NativeCount = 0;

    NATIVE_VS_INSTR* cursor = context->nativeScratch;
    const WALK_RESULT walked = walk(hal, context, state, source, &cursor);
    if (walked.Kind == WALK::Refused || walked.Kind == WALK::Failed)
        return VsFail(context, entry, walked.Code);
    if (walked.Kind == WALK::CannotRun)
        return CannotRun(context, program, walked.Code);
    // Sixteen flow-control instructions still pass; the seventeenth marks the program.
    if (state->FlowCount > VS_MAX_FLOW_CONTROL)
        return CannotRun(context, program, VS_CANNOT_RUN_FLOW_LIMIT);
    // An IF or a loop left open has no end for the variant build to resolve.
    if (state->IfStack.Depth != 0 || (work->FlowFlags & 8) != 0)
        return CannotRun(context, program, VS_CANNOT_RUN_OPEN_FLOW);

    // The cursor stands one past the last record, so the difference is the record count. A program
    // without records gets no code block.
    const uint32_t records = static_cast<uint32_t>(cursor - context->nativeScratch);
    if (records != 0) {
        if (AllocTagged(records * sizeof(NATIVE_VS_INSTR), TAG_ENGINE_3D, &block) != 0)
            return VsFail(context, entry, 3);
        program->NativeCode = static_cast<NATIVE_VS_INSTR*>(block);
        std::memcpy(program->NativeCode, context->nativeScratch, records * sizeof(NATIVE_VS_INSTR));
    }
    // The finishing operation receives only the context and the handle, so the code and its count
    // have to be in the program before it is called.
    state->NativeCount = records;
    VsClearScratch(context);

    const SHADER_FINALIZE_OP finalize = context->ops != nullptr ? context->ops->pfnFinalizeVertexShader : nullptr;
    // Here 0 means failure, unlike the compile functions. Having no finishing operation counts as
    // failure too, and either way the program is marked rather than freed.
    if (finalize == nullptr || finalize(hal, handle) == 0)
        return CannotRun(context, program, VS_CANNOT_RUN_FINALIZE);
    if (declTokens != nullptr) {
        program->DeclarationId = static_cast<uint32_t>(handle);
        state->Legacy = 0xFF;
    }
    BuildVariantKeyMask(state, hal->Kind);
    return 0;
}

} // namespace

VS_WALK_RESULT TranslateDecodedVertexInstruction(CONTEXT_3D* context, VS_COMPILE_STATE* state,
                                                 const SHADER_OPCODE_ROW* row, SHADER_INSN_DECODED* insn,
                                                 NATIVE_VS_INSTR** cursor) {
    // Noting comes before the range check, which is why NoteDeclaredOutput guards its own shifts.
    if (row->DstCount != 0 && (insn->Present & SHADER_HAS_DST) != 0)
        NoteDeclaredOutput(state, insn->Dst);
    if (!OperandsInRange(*insn))
        return {VS_WALK::Refused, 1};
    // Stops the seventeenth DCL, since the Decl table has 16 entries.
    if (insn->Opcode == D3DSIO_DCL && state->DeclCount >= VS_MAX_DCL)
        return {VS_WALK::Refused, 1};
    // An opcode without a vertex translator marks the program as unable to run on hardware; it
    // does not fail the compile.
    if (row->pfnTranslateVs == nullptr || row->pfnTranslateVs(context, insn, cursor) == 0)
        return {VS_WALK::CannotRun, VS_CANNOT_RUN_INSTRUCTION | insn->Opcode << 16};
    // Tested after the translator has written. That works because the scratch has room past the
    // limit: 312 records plus at most 24 from one instruction make 336 of 533. Exactly 312 is
    // still accepted.
    if (*cursor - context->nativeScratch > static_cast<ptrdiff_t>(VS_MAX_HW_RECORDS))
        return {VS_WALK::CannotRun, VS_CANNOT_RUN_TOO_LONG};
    return {VS_WALK::Done, 0};
}

uint32_t CompileVertexShaderWalk(HAL_CONTEXT* hal, int32_t handle, VS_INSTRUCTION_WALK walk, void* source) {
    CONTEXT_3D* context = hal != nullptr ? hal->Current3D : nullptr;
    if (context == nullptr || walk == nullptr)
        return 1;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(context, handle);
    if (entry == nullptr)
        return 1;
    // Must come before AllocProgram, which would overwrite the pointer to the old program.
    FreeVertexProgram(entry);
    if (AllocProgram(entry) != 0)
        return VsFail(context, entry, 3);
    return CompileBody(hal, context, entry, handle, D3DVS_VERSION(2, 0), 0, nullptr, walk, source);
}

VS_TRANSLATE_WORK* GetVsTranslateWork(HAL_CONTEXT* context) {
    if (context == nullptr || context->ChipBlock == nullptr)
        return nullptr;
    return reinterpret_cast<VS_TRANSLATE_WORK*>(static_cast<uint8_t*>(context->ChipBlock) + VS_TRANSLATE_WORK_OFFSET);
}

void FreeVertexProgram(VS_OBJECT_ENTRY* entry) {
    VS_PROGRAM* program = entry->Program;
    if (program != nullptr) {
        // The order matters: the variants are released through the program, and the packed DEF
        // arrays are reachable only through the compile state, so both go before their owners.
        FreeVertexVariants(program);
        FreeTagged(program->NativeCode);
        if (program->CompileState != nullptr) {
            FreeTagged(program->CompileState->PackedDefValues);
            FreeTagged(program->CompileState->PackedDefRegisters);
        }
        FreeTagged(program->CompileState);
        FreeTagged(program->RegisterMap);
        FreeTagged(program);
    }
    entry->Program = nullptr;
    entry->InUse = 0;
}

void FreeVertexSwRecord(VS_OBJECT_ENTRY* entry) {
    VS_SW_RECORD* record = entry->SwRecord;
    if (record == nullptr)
        return;
    // The program was given the output-format block by SwvpSetOutputFormat, so it is destroyed
    // before that block is freed.
    if (record->Program != nullptr)
        SwvpDestroyProgram(&record->Program);
    FreeTagged(record->OutputFormat);
    FreeTagged(record);
    entry->SwRecord = nullptr;
    entry->SwMode = VS_SW_MODE_NONE;
}

// The hardware compile. It picks and checks the stream, applies substitutions, makes the program,
// optionally builds a CPU program for culling, and leaves the rest to CompileBody. The early
// returns before AllocProgram leave the entry as it was; later failures go through VsFail and
// empty it.
uint32_t CompileVertexShader(HAL_CONTEXT* hal, void* rawArgs) {
    auto* args = static_cast<SHADER_CREATE_ARGS*>(rawArgs);
    CONTEXT_3D* context = hal != nullptr ? hal->Current3D : nullptr;
    if (args == nullptr || context == nullptr)
        return 1;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(context, args->Handle);
    if (entry == nullptr)
        return 1;
    SOURCE_STREAM stream = StreamOf(entry, args);
    if (stream.Tokens == nullptr || stream.Bytes < 4 || !IsAcceptedVertexVersion(stream.Tokens[0]))
        return 1;
    VS_TRANSLATE_WORK* work = GetVsTranslateWork(hal);
    if (work == nullptr)
        return 4;

    // Per-application substitutions go into a working copy owned by this compile.
    uint32_t* working = nullptr;
    // May redirect the stream to the working copy, so pointer and size must be read from stream
    // again afterwards.
    if (ApplyVertexShaderSubstitutions(hal, &stream.Tokens, &stream.Bytes, &working) != 0)
        return 3;
    // Frees the copy on each return path below. It has to live until CompileBody is done, because
    // the walk may be reading from it.
    struct WORKING_COPY {
        uint32_t* block;
        ~WORKING_COPY() { FreeTagged(block); }
    } workingCopy{working};

    if (AllocProgram(entry) != 0)
        return VsFail(context, entry, 3);
    VS_PROGRAM* program = entry->Program;

    if (VsSetting(hal, DS_VKTDW_SwCull) != 0) {
        if (EnsureSwRecord(entry) != 0)
            return VsFail(context, entry, 3);
        if (VsSetting(hal, DS_VKTDW_SWVSCreateOnFly) != 0) {
            // The CPU program is put off, so no size is known yet and no decision on keeping it is
            // made.
            entry->SwMode = VS_SW_MODE_ON_FIRST_USE;
        } else {
            VS_SW_RECORD* record = entry->SwRecord;
            if (EnsureOutputFormat(record) != 0)
                return VsFail(context, entry, 3);
            if (const uint32_t r = CompileCpuProgram(hal, context, entry, 2); r != 0)
                return VsFail(context, entry, r);
            // Mask 2 filled CodeSize[1]. The CPU program is kept only when it is strictly smaller
            // than the limit; at the limit itself it is released.
            if (record->CodeSize[1] < VsSetting(hal, DS_VKTDW_SWCULLMAXOPOSHWVS)) {
                entry->SwMode = VS_SW_MODE_KEPT;
            } else {
                entry->SwMode = VS_SW_MODE_NONE;
                SwvpReleaseShaderProgram(hal, args->Handle);
            }
        }
        // On a shared context a handle >= 0 gets no native code, but CannotRun leaves the CPU
        // program built above in place. In on-first-use mode the hardware compile goes ahead even
        // there.
        if (entry->SwMode != VS_SW_MODE_ON_FIRST_USE && IsKindShared(hal) && args->Handle >= 0)
            return CannotRun(context, program, VS_CANNOT_RUN_SHARED_CONTEXT);
    } else if (IsKindShared(hal) && args->Handle >= 0) {
        return CannotRun(context, program, VS_CANNOT_RUN_SHARED_CONTEXT);
    }

    // Only whole tokens count: a stream of 10 bytes gives 2 tokens and the last 2 bytes are
    // dropped. The span lives on this stack frame, which is enough since CompileBody uses it only
    // during the call.
    std::span<const uint32_t> tokens(stream.Tokens, stream.Bytes / 4);
    return CompileBody(hal, context, entry, args->Handle, stream.Tokens[0], args->CreateFlags, args->DeclTokens,
                       WalkTokens, &tokens);
}

// The software-path compile. It still makes a program record, which carries the cannot-run mark,
// but produces no native code. The CPU program is either compiled now or left for first use,
// depending on the settings.
uint32_t CompileVertexShaderSw(HAL_CONTEXT* hal, void* rawArgs) {
    auto* args = static_cast<SHADER_CREATE_ARGS*>(rawArgs);
    CONTEXT_3D* context = hal != nullptr ? hal->Current3D : nullptr;
    if (args == nullptr || context == nullptr)
        return 1;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(context, args->Handle);
    if (entry == nullptr)
        return 1;
    const SOURCE_STREAM stream = StreamOf(entry, args);
    if (stream.Tokens == nullptr || stream.Bytes < 4 || !IsAcceptedVertexVersion(stream.Tokens[0]))
        return 1;
    if (AllocProgram(entry) != 0)
        return VsFail(context, entry, 3);
    if (EnsureSwRecord(entry) != 0)
        return VsFail(context, entry, 3);
    // Unlike in the hardware compile, the sign of the handle plays no part here.
    if (IsKindShared(hal)) {
        entry->Program->CannotRunOnHardware = 1;
        entry->Program->CannotRunReason = VS_CANNOT_RUN_SHARED_CONTEXT;
    }
    const uint32_t swCull = VsSetting(hal, DS_VKTDW_SwCull);
    if (VsSetting(hal, DS_VKTDW_SWVSCreateOnFly) != 0) {
        // With culling off the mode is left as it was; the function returns without a CPU program
        // in both cases.
        if (swCull != 0)
            entry->SwMode = VS_SW_MODE_ON_FIRST_USE;
        return 0;
    }
    VS_SW_RECORD* record = entry->SwRecord;
    if (EnsureOutputFormat(record) != 0)
        return VsFail(context, entry, 3);
    // The caller's stream was enough for the version check, but the CPU compile reads only the
    // entry's copy. Testing here avoids creating a software context for nothing.
    if (entry->TokenCopy == nullptr)
        return VsFail(context, entry, 4);
    // Created once and kept by the context for later compiles.
    if (context->swvpContext == nullptr && SwvpCreateContext(&context->swvpContext) != 0)
        return VsFail(context, entry, 3);
    // With culling on, three variants are built so that their sizes can be compared below;
    // otherwise only the first is.
    if (const uint32_t r = CompileCpuProgram(hal, context, entry, swCull != 0 ? 7 : 1); r != 0)
        return VsFail(context, entry, r);
    if (swCull != 0) {
        // Unsigned 32-bit arithmetic throughout, as the code sizes are.
        const uint32_t* size = record->CodeSize;
        // Estimates the cost of the split form against the whole program. Sizes 100, 40 and 60
        // with ratio 50 and constant 10 give 40 + 60 * 50 / 100 + 10 = 80, which is below 100, so
        // the split is kept. Multiplying before dividing keeps the percentage from being rounded
        // to 0.
        const uint32_t split = size[1] + size[2] * VsSetting(hal, DS_VKTDW_SWCULLRATIOSWVS) / 100 +
                               VsSetting(hal, DS_VKTDW_SWCULLCONSTSWVS);
        entry->SwMode = split < size[0] ? VS_SW_MODE_KEPT : VS_SW_MODE_NONE;
    }
    return 0;
}
