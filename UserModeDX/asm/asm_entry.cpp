// The assembler's entry points: create the program, parse, assign registers and check limits, hand the
// tokens to the shader compiler, copy the bindings and declaration words back and report the error text.
#include <cstring>

#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"

// Takes an assembly text from request to created shader. Both Assemble...ProgramText functions run
// Assemble, which passes one ASM_PROGRAM from step to step and skips the rest once a result is not
// ASM_RESULT_OK. While the create operation runs, the program is also reachable through the
// context's asmProgram. Reporting reads the program, so it comes before the destruction. The
// release functions later undo a creation by its handle. The texts below are indexed by error
// code, so their order must follow the codes.
const char* const kAsmErrorTexts[ASM_ERROR_TABLE_SIZE] = {
    "\nProgram syntax error,unrecognized identifier: ",
    "\nIdentifier duplicates!\n",
    "\nIdentifier conflicts with keywords!\n",
    "\nIdentifier not defined yet!\n",
    "\nIndex out of valid range!\n",
    "\nFor ranged array index, lower index is bigger than upper index!\n",
    "\nProgram parameter binding array not fully initialized!\n",
    "\nProgram parameter binding array size is too small!\n",
    "\nConventional attribute binding can not co-exist with generic attribute binding!\n",
    "\nRegister used is not the type that required!\n",
    "\nSwizzle flag for source register not valid!\n",
    "\nWrite mask for destination register not valid!\n",
    "\nScalar suffix not valid!\n",
    "",
    "\nToo much constant register binding!\n",
    "\nToo much temporary register declaration!\n",
    "\nFixed pool can NOT grow !\n",
    "\nSymbol type declaration conflicts with its usage!\n",
    "\nNumber should be dividable by 4!\n",
    "\nToo much address register declaration!\n",
    "\nThis feature is not supported yet!\n",
};

// Nonzero creates shaders from encoded tokens; 0 hands the request to the FromAsm operations.
uint32_t AsmTokenPath = 1;

namespace {

// The message buffer holds at least 256 characters and at most 64 KiB; a larger caller buffer receives zeros
// behind the text.
constexpr uint32_t kMessageMinimum = 256;
constexpr uint32_t kMessageCap = 0x10000;

using ASM_TREE_OP = uint32_t (*)(HAL_CONTEXT* hal, void* record);

// Sampler-type words (the sampler type in bits 27-30 with bit 31) and coordinate masks by texture target.
struct TARGET_ROW {
    uint32_t samplerType;
    uint32_t coordMask;
};
// Indexed by texture target; the range check in TexturePass keeps row 0 out of use. A word is the
// type shifted left by 27 plus bit 31: for CUBE, type 3 gives 0x18000000, and bit 31 makes it
// 0x98000000.
constexpr TARGET_ROW kTargets[6] = {
    {0, 0},           {0x88000000u, 3}, // 1D
    {0x90000000u, 3},                   // 2D
    {0xA0000000u, 7},                   // 3D: volume
    {0x98000000u, 7},                   // CUBE
    {0x90000000u, 3},                   // RECT: 2D
};
// Replaces the target's own mask on projective reads: a 2D read goes from 3 to 7, while 3D and
// CUBE stay at 7.
constexpr uint32_t kProjectiveMask = 7;

CONTEXT_3D* Current3D(HAL_CONTEXT* hal) {
    return hal != nullptr ? hal->Current3D : nullptr;
}

// The slot is a pointer to member, so one set of checks serves the create and release operations
// alike. The table stores these slots as void*, and the cast holds only if the installed function
// has the ASM_TREE_OP signature. A missing context, table or slot answers HAL_NOTHING_TO_DO.
uint32_t CallTreeSlot(HAL_CONTEXT* hal, void* CONTEXT_3D_OPS::*slot, void* record) {
    CONTEXT_3D* c = Current3D(hal);
    if (c == nullptr || c->ops == nullptr || c->ops->*slot == nullptr)
        return HAL_NOTHING_TO_DO;
    return reinterpret_cast<ASM_TREE_OP>(c->ops->*slot)(hal, record);
}

uint32_t CallCreateSlot(HAL_CONTEXT* hal, SHADER_ARGS_OP CONTEXT_3D_OPS::*slot, SHADER_CREATE_ARGS* args) {
    CONTEXT_3D* c = Current3D(hal);
    if (c == nullptr || c->ops == nullptr || c->ops->*slot == nullptr)
        return HAL_NOTHING_TO_DO;
    return (c->ops->*slot)(hal, args);
}

// Step 6, token path: the tokens of the program go to the ordinary create operation (for a vertex program
// with a copy kept in the handle's entry).
// called tells whether the create operation ran (its result is then the result).
uint32_t CreateFromTokens(HAL_CONTEXT* hal, ASM_PROGRAM* program, int32_t handle, bool* called) {
    uint32_t* tokens = nullptr;
    uint32_t byteSize = 0;
    // A failed emission shows only in these two outputs, so they must start as null and 0 for the
    // check below.
    AsmEmitD3DTokens(program, &tokens, &byteSize);
    if (tokens == nullptr || byteSize == 0) {
        // Memory that ran out during the emission answers 3 without an error code.
        if (program->parse->outOfMemory != 0) {
            program->parse->errorCode = ASM_ERROR_NONE;
            return ASM_RESULT_NO_MEMORY;
        }
        return ASM_RESULT_FAILED;
    }
    SHADER_CREATE_ARGS args{};
    args.Handle = handle;
    args.Tokens = tokens;
    args.ByteSize = byteSize;
    if (program->type == ASM_PROGRAM_FRAGMENT) {
        *called = true;
        return CallCreateSlot(hal, &CONTEXT_3D_OPS::pfnCreatePixelShader, &args);
    }
    CONTEXT_3D* c = Current3D(hal);
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, handle);
    if (entry == nullptr)
        return ASM_RESULT_FAILED;
    void* copy = nullptr;
    // The new copy is allocated before the old one is freed, so running out of memory leaves the
    // entry with its earlier tokens. The entry then owns the copy until the handle's next program
    // or ReleaseAsmVertexProgram frees it.
    if (CtxAllocTagged(c, byteSize, TAG_ENGINE_3D, &copy) != HAL_OK)
        return ASM_RESULT_NO_MEMORY;
    std::memcpy(copy, tokens, byteSize);
    CtxFreeTagged(c, entry->TokenCopy); // a copy left from an earlier program of the handle
    entry->TokenCopy = static_cast<uint32_t*>(copy);
    entry->TokenCopySize = byteSize;
    *called = true;
    return CallCreateSlot(hal, &CONTEXT_3D_OPS::pfnCreateVertexShaderFunc, &args);
}

// Step 7: the bindings and declaration words (and for fragment programs the texture-unit words and the
// texture-coordinate mask) go back to the caller; a null array is skipped.
void CopyOut(ASM_PROGRAM* program, ASM_PROGRAM_REQUEST* request) {
    // AsmGetProgramCount delivers an address for some selectors and a number for others, hence
    // uintptr_t for both. The count reaches the request even when the caller gives no array; a
    // given array must have room for the full count.
    uintptr_t first = 0;
    uintptr_t count = 0;
    AsmGetProgramCount(program, 1, &first);
    AsmGetProgramCount(program, 2, &count);
    request->bindingCount = static_cast<uint32_t>(count);
    if (request->bindings != nullptr && count != 0)
        std::memcpy(request->bindings, reinterpret_cast<const void*>(first), count * sizeof(ASM_PARAM_BINDING));
    first = count = 0;
    AsmGetProgramCount(program, 3, &first);
    AsmGetProgramCount(program, 4, &count);
    request->declWordCount = static_cast<uint32_t>(count);
    if (request->declWords != nullptr && count != 0)
        std::memcpy(request->declWords, reinterpret_cast<const void*>(first), count * sizeof(uint32_t));
    if (program->type != ASM_PROGRAM_FRAGMENT)
        return;
    first = count = 0;
    AsmGetProgramCount(program, 5, &first);
    AsmGetProgramCount(program, 6, &count);
    request->textureUnitWordCount = static_cast<uint32_t>(count);
    if (request->textureUnitWords != nullptr && count != 0)
        std::memcpy(request->textureUnitWords, reinterpret_cast<const void*>(first), count * sizeof(uint32_t));
    uintptr_t mask = 0;
    AsmGetProgramCount(program, 7, &mask);
    request->texCoordMask = static_cast<uint32_t>(mask);
}

// The report, the destruction and the clearing of the context pointer happen on each path once the
// program exists, whichever step failed. If the program cannot be created, the function returns
// before the request receives an error code.
uint32_t Assemble(HAL_CONTEXT* hal, ASM_PROGRAM_REQUEST* request, uint32_t type) {
    ASM_PROGRAM* program = AsmCreateProgram(type, request);
    if (program == nullptr)
        return ASM_RESULT_FAILED;
    CONTEXT_3D* c = Current3D(hal);
    uint32_t result = AsmParseProgram(program);
    if (result == ASM_RESULT_OK)
        result = AsmCheckLimits(program);
    if (result == ASM_RESULT_OK) {
        // The operations called below receive the context and a record but no ASM_PROGRAM, so the
        // pointer is set before they run.
        if (c != nullptr)
            c->asmProgram = program;
        if (c == nullptr)
            result = ASM_RESULT_FAILED;
        else if (type == ASM_PROGRAM_VERTEX && GrowVertexShaderTable(c, request->handle) != HAL_OK)
            result = ASM_RESULT_NO_MEMORY; // also a table size that cannot be represented
        else {
            // On the tree path this stays true, so the results are copied out whatever the
            // operation answers. On the token path it turns true only just before the create
            // operation, so a failed emission leaves the caller's arrays untouched.
            bool called = true;
            if (AsmTokenPath != 0) {
                called = false;
                result = CreateFromTokens(hal, program, request->handle, &called);
            } else {
                result = CallTreeSlot(hal,
                                      type == ASM_PROGRAM_VERTEX ? &CONTEXT_3D_OPS::pfnCreateVertexShaderFromAsm
                                                                 : &CONTEXT_3D_OPS::pfnCreatePixelShaderFromAsm,
                                      request);
            }
            if (called)
                CopyOut(program, request);
        }
    }
    // The message buffer comes from the program's string pool and the offending token's text from
    // its parse state, so this must precede the destruction.
    AsmReportError(program, request);
    AsmDestroyProgram(program);
    if (c != nullptr)
        c->asmProgram = nullptr;
    return result;
}

} // namespace

uint32_t AssembleVertexProgramText(HAL_CONTEXT* hal, ASM_PROGRAM_REQUEST* request) {
    return Assemble(hal, request, ASM_PROGRAM_VERTEX);
}

uint32_t AssembleFragmentProgramText(HAL_CONTEXT* hal, ASM_PROGRAM_REQUEST* request) {
    return Assemble(hal, request, ASM_PROGRAM_FRAGMENT);
}

// Runs the release operation first, then frees the token copy that CreateFromTokens left in the
// entry. The operation's answer is dropped: an entry in use gives HAL_OK even when the slot is
// empty.
uint32_t ReleaseAsmVertexProgram(HAL_CONTEXT* hal, void* handleRecord) {
    if (handleRecord == nullptr)
        return HAL_NOTHING_TO_DO;
    int32_t handle = 0;
    std::memcpy(&handle, handleRecord, sizeof handle);
    CONTEXT_3D* c = Current3D(hal);
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, handle);
    if (entry == nullptr || entry->InUse == 0)
        return HAL_NOTHING_TO_DO;
    CallTreeSlot(hal, &CONTEXT_3D_OPS::pfnReleaseVertexShaderFromAsm, handleRecord);
    if (entry->TokenCopy != nullptr)
        CtxFreeTagged(c, entry->TokenCopy);
    // Clearing both fields keeps a second release or the next creation from freeing the same block
    // again.
    entry->TokenCopy = nullptr;
    entry->TokenCopySize = 0;
    return HAL_OK;
}

uint32_t ReleaseAsmFragmentProgram(HAL_CONTEXT* hal, void* handleRecord) {
    return CallTreeSlot(hal, &CONTEXT_3D_OPS::pfnReleasePixelShaderFromAsm, handleRecord);
}

namespace {

// Takes one pointer from the texture-list pool and counts it, so that the pool's base and
// textureCount together describe the list. Returns 0 when the pool yields no entry.
uint32_t AppendTextureReader(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction) {
    auto* slot = static_cast<ASM_INSTRUCTION**>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_TEXTURE_LIST)));
    if (slot == nullptr)
        return 0;
    *slot = instruction;
    ++program->instructions->textureCount;
    return 1;
}

// The fragment texture pass: sampler types and masks of texture instructions, the texture-reading list, the
// texture-unit words and one declaration word per attribute the sources name.
uint32_t TexturePass(ASM_PROGRAM* program) {
    ASM_INSTRUCTION_LIST* list = program->instructions;
    list->textureCount = 0;
    uint32_t seenAttributes = 0;
    for (ASM_INSTRUCTION* in = list->last != nullptr ? list->first : nullptr; in != nullptr; in = in->next) {
        if (in->opcode == ASM_OPCODE_TEXTURE) {
            const uint32_t target = in->textureTarget;
            // Must come before the table lookup, since the target serves as the index into
            // kTargets.
            if (target < ASM_TARGET_1D || target > ASM_TARGET_RECT)
                return ASM_RESULT_UNKNOWN_TARGET;
            in->samplerType = kTargets[target].samplerType;
            in->coordMask = (in->control & ASM_CONTROL_PROJECTIVE) != 0 ? kProjectiveMask : kTargets[target].coordMask;
            if (AppendTextureReader(program, in) == 0)
                return ASM_RESULT_FAILED;
            if (in->textureUnit < ASM_TEXTURE_UNIT_WORDS)
                program->info->firstTextureUnitWord[in->textureUnit] = AsmTextureUnitWord(target, in->textureUnit);
        } else {
            const uint32_t sources = in->srcCount < 4 ? in->srcCount : 4;
            for (uint32_t k = 0; k < sources; ++k) {
                const ASM_SRC_OPERAND* src = in->src[k];
                if (src != nullptr && src->symbol != nullptr && src->symbol->regType == ASM_REGTYPE_TEXTURE) {
                    if (AppendTextureReader(program, in) == 0)
                        return ASM_RESULT_FAILED;
                    // One texture source is enough: an instruction with two of them still enters
                    // the list once.
                    break;
                }
            }
        }
        const uint32_t sources = in->srcCount < 4 ? in->srcCount : 4;
        for (uint32_t k = 0; k < sources; ++k) {
            const ASM_SRC_OPERAND* src = in->src[k];
            if (src == nullptr || src->symbol == nullptr || src->symbol->kind != ASM_KIND_ATTRIBUTE)
                continue;
            const uint32_t attribute = src->symbol->attributeNumber;
            // Attribute 5 sets bit 0x20 on its first use, and later uses are skipped. The test
            // against 32 comes first because shifting a 32-bit value by 32 or more is undefined.
            if (attribute < 32 && (seenAttributes & 1u << attribute) != 0)
                continue;
            if (AsmNewDeclWord(program, attribute) == nullptr)
                return ASM_RESULT_FAILED;
            if (attribute < 32)
                seenAttributes |= 1u << attribute;
        }
    }
    if (list->textureCount != 0)
        list->textureList = static_cast<ASM_INSTRUCTION**>(AsmPoolBase(program, ASM_POOL_TEXTURE_LIST));
    return ASM_RESULT_OK;
}

} // namespace

uint32_t AsmResolveSymbols(ASM_PROGRAM* program) {
    return program->type == ASM_PROGRAM_FRAGMENT ? AsmResolveFragmentSymbols(program)
                                                 : AsmResolveVertexSymbols(program);
}

// Resolves the symbols before it reads the register counters. Only the first limit exceeded is
// reported, constants before temporaries before address registers, and a count equal to its limit
// passes. A failed resolution sets no error code here.
uint32_t AsmCheckLimits(ASM_PROGRAM* program) {
    if (AsmResolveSymbols(program) == 0)
        return ASM_RESULT_FAILED;
    const ASM_PROGRAM_INFO* info = program->info;
    int32_t error = ASM_ERROR_NONE;
    if (info->constantCounter > ASM_MAX_CONSTANT_REGISTERS)
        error = ASM_ERROR_TOO_MANY_CONSTANTS;
    else if (info->temporaryCount > ASM_MAX_TEMPORARIES)
        error = ASM_ERROR_TOO_MANY_TEMPORARIES;
    else if (info->addressCount > ASM_MAX_ADDRESS_REGISTERS)
        error = ASM_ERROR_TOO_MANY_ADDRESS_REGISTERS;
    if (error != ASM_ERROR_NONE) {
        program->parse->errorCode = error;
        return ASM_RESULT_FAILED;
    }
    return program->type == ASM_PROGRAM_FRAGMENT ? TexturePass(program) : ASM_RESULT_OK;
}

// Stores the code in the request in any case, but touches the error buffer only when the code lies
// within the text table.
uint32_t AsmReportError(ASM_PROGRAM* program, ASM_PROGRAM_REQUEST* request) {
    const ASM_PARSE_STATE* parse = program->parse;
    const int32_t code = parse->errorCode;
    request->errorCode = code;
    if (code < 0 || static_cast<uint32_t>(code) >= ASM_ERROR_TABLE_SIZE)
        return 0;
    const uint32_t size = request->errorBufferSize;
    // Clamps to 256 through 65536 characters and then adds a byte for the terminator: a size of
    // 100 gives 257 bytes, 300 gives 301 and 100000 gives 65537.
    uint32_t messageBytes = size > kMessageMinimum ? size : kMessageMinimum;
    if (messageBytes > kMessageCap)
        messageBytes = kMessageCap;
    ++messageBytes;
    auto* message = static_cast<char*>(AsmPoolAllocRun(program, ASM_POOL_STRING, messageBytes));
    if (message != nullptr) {
        const char* text = kAsmErrorTexts[code];
        // A syntax error appends the quoted token, positioned errors put line and column in front,
        // and the later codes print their text alone.
        if (code == ASM_ERROR_SYNTAX)
            FormatMiniN(message, messageBytes, "%s '%s'", text, parse->tokenText != nullptr ? parse->tokenText : "");
        else if (code <= ASM_ERROR_LAST_POSITIONED)
            FormatMiniN(message, messageBytes, "Error[%d,%d]:%s", parse->errorLine, parse->errorColumn, text);
        else
            FormatMiniN(message, messageBytes, "%s", text);
    }
    if (request->errorBuffer == nullptr || size == 0)
        return 0;
    // Exactly size bytes: the message buffer (zero behind the text), then zeros.
    const uint32_t copied = message == nullptr ? 0 : (size < messageBytes ? size : messageBytes);
    if (copied != 0)
        std::memcpy(request->errorBuffer, message, copied);
    if (size > copied)
        std::memset(request->errorBuffer + copied, 0, size - copied);
    return 0;
}
