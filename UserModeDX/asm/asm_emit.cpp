// The token emission: version, DEF and DCL tokens, then every instruction, rewritten first where the pixel
// compiler needs it (reads of several constants or texture coordinates moved into free temporaries, texture
// results into a temporary, texture reads at a constant through one, vertex SUB as ADD, vertex EXP and LOG
// expanded into their four components), and the tree path's operand accessors.
#include "UserModeDX/asm/asm_emit.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// Tokens of the shader token format.
constexpr uint32_t kVersionVertex = 0xFFFE0200;
constexpr uint32_t kVersionPixel = 0xFFFF0200;
constexpr uint32_t kParameterBit = 0x80000000u;
constexpr uint32_t kRegisterMask = 0x7FF;
constexpr uint32_t kRelativeBit = 1u << 13;
constexpr uint32_t kLengthShift = 24;
constexpr uint32_t kControlShift = 16;
constexpr uint32_t kDefToken = 0x05000051;
constexpr uint32_t kDefDestination = 0xA00F0000; // CONST, mask xyzw
constexpr uint32_t kDclToken = 0x0200001F;
constexpr uint32_t kDclInput = 0x900F0000;   // INPUT, mask xyzw
constexpr uint32_t kDclTexture = 0xB0000000; // TEXTURE
constexpr uint32_t kDclTextureUsage = 0x80000000u;
constexpr uint32_t kDclSampler = 0xA0000800;   // SAMPLER
constexpr uint32_t kAddressToken = 0xB0000000; // ADDR
constexpr uint32_t kEmitMaskAll = 15;
constexpr uint32_t kEmitIdentitySwizzle = 0x03020100;
constexpr uint32_t kNegate = 1;

constexpr uint32_t kOpMov = 1;
constexpr uint32_t kOpAdd = 2;
constexpr uint32_t kOpSub = 3;
constexpr uint32_t kOpSinCos = 37;
constexpr uint32_t kEmitOpCmp = 88;
constexpr uint32_t kEmitOpKill = 65;
constexpr uint32_t kOpMul = 5;
constexpr uint32_t kOpExp2 = 14; // full-precision 2^x of one component
constexpr uint32_t kOpLog2 = 15; // full-precision log2|x| of one component
constexpr uint32_t kOpFrc = 19;
constexpr uint32_t kOpAbs = 35;
constexpr uint32_t kOpExp = 78; // the text language's EXP, four components
constexpr uint32_t kOpLog = 79; // the text language's LOG, four components
constexpr uint32_t kReplicate = 0x01010101;
constexpr uint32_t kBuiltInRegister = 0; // c0 = {0, -1, 1, 0.5} in every vertex program
constexpr uint32_t kBuiltInOne = 2;      // its z
constexpr uint32_t kMaxTemporaries = ASM_MAX_TEMPORARIES;
constexpr uint32_t kEmitDeclaredCoordinates = 32;

bool EmitIsFragment(const ASM_PROGRAM* program) {
    return program->type == ASM_PROGRAM_FRAGMENT;
}

// The register-parameter token of a register: number, type bits 0-2 in 28-30 and 3-4 in 11-12.
uint32_t RegisterToken(uint32_t reg, uint32_t type) {
    return kParameterBit | (reg & kRegisterMask) | (type & 7) << 28 | (type >> 3 & 3) << 11;
}

// Selector fields of a swizzle word (bytes x, y, z, w; the low two bits of each).
uint32_t SelectorBits(uint32_t swizzle) {
    uint32_t bits = 0;
    for (uint32_t c = 0; c < 4; ++c)
        bits |= (swizzle >> (8 * c) & 3) << (16 + 2 * c);
    return bits;
}

// The emission failed: memory, a full fixed pool or no free temporary.
bool Failed(const ASM_PROGRAM* program) {
    return program->parse->outOfMemory != 0 || program->parse->errorCode != ASM_ERROR_NONE;
}

// Appends a token to the stream; false when the pool cannot give one.
bool Put(ASM_PROGRAM* program, uint32_t* count, uint32_t token) {
    auto* word = static_cast<uint32_t*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_TOKEN)));
    if (word == nullptr)
        return false;
    *word = token;
    ++*count;
    return true;
}

ASM_NODE* SourceSymbol(const ASM_SRC_OPERAND* src) {
    return src != nullptr ? AsmAliasEnd(src->symbol) : nullptr;
}

uint32_t SourceCount(const ASM_INSTRUCTION* in) {
    return in->srcCount < ASM_MAX_SOURCES ? in->srcCount : ASM_MAX_SOURCES;
}

void AddToSet(ASM_REGISTER_SET* set, uint32_t reg) {
    uint32_t k = 0;
    while (k < set->count && set->reg[k] < reg)
        ++k;
    if (k < set->count && set->reg[k] == reg)
        return;
    for (uint32_t m = set->count; m > k; --m)
        set->reg[m] = set->reg[m - 1];
    set->reg[k] = reg;
    ++set->count;
}

// "@src_internal_temp" or "@dst_internal_temp" followed by one character '0' + t: a temporary of register t.
ASM_NODE* InternalTemp(ASM_PROGRAM* program, const char* prefix, uint32_t t) {
    char name[24];
    const size_t length = std::strlen(prefix);
    std::memcpy(name, prefix, length);
    name[length] = static_cast<char>('0' + t);
    name[length + 1] = 0;
    ASM_NODE* symbol = AsmFindOrAddSymbol(program, name);
    if (symbol == nullptr)
        return nullptr;
    AsmSetNodeField(program, symbol, 1, ASM_KIND_TEMPORARY);
    if (symbol->regInfo == nullptr)
        return nullptr;
    AsmSetNodeField(program, symbol, 3, t);
    AsmSetNodeField(program, symbol, 2, ASM_REG_TEMP);
    AsmSetNodeField(program, symbol, 5, 1);
    return symbol;
}

// No free temporary is left for a move or a redirect: the assembly fails.
void NoFreeTemporary(ASM_PROGRAM* program) {
    program->parse->errorCode = ASM_ERROR_TOO_MANY_TEMPORARIES;
}

} // namespace

ASM_NODE* AsmAliasEnd(ASM_NODE* symbol) {
    // At most as many steps as there are symbols; a chain that loops ends nowhere.
    for (uint32_t steps = 0; symbol != nullptr && symbol->kind == ASM_KIND_ALIAS; ++steps) {
        if (steps > 0xFFFF)
            return nullptr;
        symbol = symbol->aliasTarget;
    }
    return symbol;
}

int32_t AsmResolveRegisterIndex(ASM_PROGRAM* program, const ASM_SRC_OPERAND* operand) {
    if (operand == nullptr || operand->symbol == nullptr)
        return -1;
    ASM_NODE* symbol = AsmAliasEnd(operand->symbol);
    if (symbol == nullptr)
        return -1;
    const ASM_REL_ADDRESS* rel = operand->relAddress;
    if (symbol->kind == ASM_KIND_PARAMETER && EmitIsFragment(program)) {
        // The grammar has checked the index against the element count.
        assert(symbol->regInfo != nullptr && operand->elementIndex < symbol->regInfoCount);
        if (symbol->regInfo == nullptr || operand->elementIndex >= symbol->regInfoCount)
            return -1;
        return static_cast<int32_t>(symbol->regInfo[operand->elementIndex].reg);
    }
    const uint32_t offset = rel != nullptr ? static_cast<uint32_t>(rel->offset) : operand->elementIndex;
    if (symbol->kind == ASM_KIND_PARAMETER && symbol->bindingDesc != nullptr &&
        (symbol->bindingDesc->flags & ASM_DESC_ARRAY) != 0 && AsmIsAllUsed(program, symbol->bindingDesc) == 0)
        return AsmGetUseEntry(program, symbol->bindingDesc, offset);
    return static_cast<int32_t>(symbol->regNumber + offset);
}

int32_t AsmDstRegisterIndex(ASM_PROGRAM* program, const ASM_DST_OPERAND* operand) {
    (void)program;
    if (operand == nullptr || operand->symbol == nullptr)
        return -1;
    const ASM_NODE* symbol = AsmAliasEnd(operand->symbol);
    if (symbol == nullptr)
        return -1;
    return static_cast<int32_t>(symbol->regNumber + operand->elementIndex);
}

uint32_t AsmTempReadMask(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction) {
    uint32_t mask = 0;
    for (uint32_t k = 0; k < SourceCount(instruction); ++k) {
        const ASM_NODE* symbol = SourceSymbol(instruction->src[k]);
        if (symbol == nullptr || symbol->regType != ASM_REG_TEMP)
            continue;
        const int32_t reg = AsmResolveRegisterIndex(program, instruction->src[k]);
        if (reg >= 0 && reg < 32)
            mask |= 1u << reg;
    }
    return mask;
}

uint32_t AsmFindFreeTemps(uint32_t* out, uint32_t n, ASM_PROGRAM* program, ASM_INSTRUCTION* instruction) {
    const uint32_t wanted = n;
    uint32_t used = AsmTempReadMask(program, instruction);
    const ASM_NODE* own = instruction->dst != nullptr ? AsmAliasEnd(instruction->dst->symbol) : nullptr;
    if (own != nullptr && own->kind == ASM_KIND_TEMPORARY) {
        const int32_t reg = AsmDstRegisterIndex(program, instruction->dst);
        if (reg >= 0 && reg < 32)
            used |= 1u << reg;
    }
    // The following instructions up to END: what they read is live; a register written whole before it is
    // read again is free now. Writes of outputs free nothing, and reads behind them still count.
    for (ASM_INSTRUCTION* in = instruction->next; in != nullptr && n != 0 && in->opcode != ASM_OPCODE_END;
         in = in->next) {
        used |= AsmTempReadMask(program, in);
        const ASM_NODE* dst = in->dst != nullptr ? AsmAliasEnd(in->dst->symbol) : nullptr;
        if (dst == nullptr || dst->kind == ASM_KIND_OUTPUT || dst->regType != ASM_REG_TEMP)
            continue;
        const int32_t reg = AsmDstRegisterIndex(program, in->dst);
        if (reg < 0 || reg >= 32)
            continue;
        if ((used & 1u << reg) == 0 && in->dst->writeMask == kEmitMaskAll &&
            static_cast<uint32_t>(reg) < kMaxTemporaries)
            out[--n] = static_cast<uint32_t>(reg);
        used |= 1u << reg;
    }
    // Registers nobody reads any more, lowest first, from the back.
    for (uint32_t reg = 0; reg < kMaxTemporaries && n != 0; ++reg)
        if ((used & 1u << reg) == 0) {
            out[--n] = reg;
            used |= 1u << reg;
        }
    return wanted - n;
}

ASM_INSTRUCTION* AsmMoveReadsToTemps(uint32_t n, const ASM_REGISTER_SET* set, ASM_PROGRAM* program,
                                     ASM_INSTRUCTION* instruction, uint32_t type) {
    uint32_t temps[ASM_MAX_SOURCES] = {};
    if (n == 0 || n > ASM_MAX_SOURCES || n > set->count)
        return nullptr;
    if (AsmFindFreeTemps(temps, n, program, instruction) != n) {
        NoFreeTemporary(program);
        return nullptr;
    }
    ASM_INSTRUCTION* first = nullptr;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t reg = set->reg[k];
        ASM_NODE* temp = InternalTemp(program, "@src_internal_temp", temps[k]);
        if (temp == nullptr)
            return nullptr;
        // The sources reading this register now read the temporary.
        const ASM_SRC_OPERAND* read = nullptr;
        for (uint32_t m = 0; m < SourceCount(instruction); ++m) {
            ASM_SRC_OPERAND* src = instruction->src[m];
            const ASM_NODE* symbol = SourceSymbol(src);
            if (symbol == nullptr || symbol->regType != type ||
                AsmResolveRegisterIndex(program, src) != static_cast<int32_t>(reg))
                continue;
            if (read == nullptr)
                read = src;
        }
        if (read == nullptr)
            continue;
        ASM_INSTRUCTION* move = AsmInsertInstructionBefore(program, instruction->type, kOpMov, instruction);
        ASM_DST_OPERAND* dst = move != nullptr ? AsmNewDstOperand(program, temp, 0) : nullptr;
        // The move reads the register itself: the element of the symbol that the source named.
        ASM_SRC_OPERAND* from = dst != nullptr ? AsmNewSrcOperand(program, read->symbol, read->elementIndex) : nullptr;
        if (from == nullptr)
            return nullptr;
        from->swizzle = kEmitIdentitySwizzle;
        dst->writeMask = kEmitMaskAll;
        move->dst = dst;
        move->src[0] = from;
        move->srcCount = 1;
        for (uint32_t m = 0; m < SourceCount(instruction); ++m) {
            ASM_SRC_OPERAND* src = instruction->src[m];
            const ASM_NODE* symbol = SourceSymbol(src);
            if (symbol == nullptr || symbol->regType != type ||
                AsmResolveRegisterIndex(program, src) != static_cast<int32_t>(reg))
                continue;
            // Swizzle and modifier stay; the temporary has one element.
            src->symbol = temp;
            src->elementIndex = 0;
            src->relAddress = nullptr;
        }
        if (first == nullptr)
            first = move;
    }
    return first;
}

ASM_INSTRUCTION* AsmSplitFragmentReads(ASM_INSTRUCTION* instruction, ASM_PROGRAM* program) {
    if (!EmitIsFragment(program))
        return instruction;
    ASM_REGISTER_SET constants{};
    ASM_REGISTER_SET coordinates{};
    for (uint32_t k = 0; k < SourceCount(instruction); ++k) {
        const ASM_NODE* symbol = SourceSymbol(instruction->src[k]);
        if (symbol == nullptr)
            continue;
        const int32_t reg = AsmResolveRegisterIndex(program, instruction->src[k]);
        if (reg < 0)
            continue;
        // Keyed by the whole register number: c0 and c32 are two registers.
        if (symbol->regType == ASM_REG_CONST)
            AddToSet(&constants, static_cast<uint32_t>(reg));
        else if (symbol->regType == ASM_REG_TEXTURE)
            AddToSet(&coordinates, static_cast<uint32_t>(reg));
    }
    ASM_INSTRUCTION* first = nullptr;
    if (constants.count > 1 && instruction->opcode != kOpSinCos) {
        first = AsmMoveReadsToTemps(constants.count - 1, &constants, program, instruction, ASM_REG_CONST);
        if (Failed(program))
            return nullptr;
    }
    if (coordinates.count > 1) {
        ASM_INSTRUCTION* moved =
            AsmMoveReadsToTemps(coordinates.count - 1, &coordinates, program, instruction, ASM_REG_TEXTURE);
        if (Failed(program))
            return nullptr;
        if (first == nullptr)
            first = moved;
    }
    return first != nullptr ? first : instruction;
}

uint32_t AsmRedirectTexDst(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction) {
    uint32_t t = 0;
    if (AsmFindFreeTemps(&t, 1, program, instruction) != 1) {
        NoFreeTemporary(program);
        return 0;
    }
    ASM_NODE* temp = InternalTemp(program, "@dst_internal_temp", t);
    ASM_DST_OPERAND* former = instruction->dst;
    ASM_DST_OPERAND* dst = temp != nullptr ? AsmNewDstOperand(program, temp, 0) : nullptr;
    ASM_INSTRUCTION* move =
        dst != nullptr ? AsmInsertInstructionAfter(program, instruction->type, kOpMov, instruction) : nullptr;
    ASM_SRC_OPERAND* from = move != nullptr ? AsmNewSrcOperand(program, temp, 0) : nullptr;
    if (from == nullptr)
        return 0;
    dst->writeMask = kEmitMaskAll;
    instruction->dst = dst;
    from->swizzle = kEmitIdentitySwizzle;
    move->dst = former;
    move->src[0] = from;
    move->srcCount = 1;
    return 1;
}

namespace {

// Moves source 0 of the instruction, as it is read (swizzle and modifier), into a free temporary that the
// instruction then reads whole. The move, or null on failure.
ASM_INSTRUCTION* MoveSourceToTemp(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction) {
    ASM_SRC_OPERAND* src = instruction->src[0];
    uint32_t t = 0;
    if (AsmFindFreeTemps(&t, 1, program, instruction) != 1) {
        NoFreeTemporary(program);
        return nullptr;
    }
    ASM_NODE* temp = InternalTemp(program, "@src_internal_temp", t);
    ASM_INSTRUCTION* move =
        temp != nullptr ? AsmInsertInstructionBefore(program, instruction->type, kOpMov, instruction) : nullptr;
    ASM_DST_OPERAND* dst = move != nullptr ? AsmNewDstOperand(program, temp, 0) : nullptr;
    ASM_SRC_OPERAND* read = dst != nullptr ? AsmNewSrcOperand(program, temp, 0) : nullptr;
    if (read == nullptr)
        return nullptr;
    dst->writeMask = kEmitMaskAll;
    read->swizzle = kEmitIdentitySwizzle;
    move->dst = dst;
    move->src[0] = src;
    move->srcCount = 1;
    instruction->src[0] = read;
    return move;
}

// The pixel compiler's TEXKILL tests all four components of one register, named by a destination-format
// token: a KIL of a swizzled or negated source first moves that source into a free temporary.
bool KillNeedsMove(const ASM_INSTRUCTION* instruction) {
    const ASM_SRC_OPERAND* src = instruction->src[0];
    return src != nullptr && (src->swizzle != kEmitIdentitySwizzle || src->modifier != 0);
}

// The pixel compiler samples only at a temporary or a texture coordinate: a texture read at a constant or a
// colour first moves its coordinate into a free temporary.
bool TextureReadNeedsMove(const ASM_INSTRUCTION* instruction) {
    const ASM_NODE* symbol = SourceSymbol(instruction->src[0]);
    return symbol != nullptr && symbol->regType != ASM_REG_TEMP && symbol->regType != ASM_REG_TEXTURE;
}

// A vertex temporary of register t for the expansions below: its number is its register.
ASM_NODE* VertexTemp(ASM_PROGRAM* program, uint32_t t) {
    char name[32];
    std::snprintf(name, sizeof name, "@exp_internal_temp%u", static_cast<unsigned>(t));
    ASM_NODE* symbol = AsmFindOrAddSymbol(program, name);
    if (symbol == nullptr)
        return nullptr;
    AsmSetNodeField(program, symbol, 1, ASM_KIND_TEMPORARY);
    AsmSetNodeField(program, symbol, 3, t);
    AsmSetNodeField(program, symbol, 2, ASM_REG_TEMP);
    AsmSetNodeField(program, symbol, 5, 1);
    return symbol;
}

// The built-in constant c0 of a vertex program, read for its 1 in z.
ASM_NODE* BuiltInConstant(ASM_PROGRAM* program) {
    ASM_NODE* symbol = AsmFindOrAddSymbol(program, "@builtin_c0");
    if (symbol == nullptr)
        return nullptr;
    AsmSetNodeField(program, symbol, 1, ASM_KIND_PARAMETER);
    AsmSetNodeField(program, symbol, 3, kBuiltInRegister);
    AsmSetNodeField(program, symbol, 2, ASM_REG_CONST);
    AsmSetNodeField(program, symbol, 5, 1);
    return symbol;
}

struct STEP_SOURCE {
    bool original;      // the instruction's own source; otherwise a component of the temporary
    uint32_t component; // of the temporary, replicated
    bool negate;
    bool constant; // c0.z
};

struct STEP {
    uint32_t opcode;
    uint32_t component; // of the temporary written
    uint32_t count;
    STEP_SOURCE src[2];
};

constexpr STEP_SOURCE kOriginal{true, 0, false, false};
constexpr STEP_SOURCE kOne{false, kBuiltInOne, false, true};
constexpr STEP_SOURCE T(uint32_t c, bool negate = false) {
    return {false, c, negate, false};
}

// EXP: x = 2^floor(s), y = s - floor(s), z = 2^s, w = 1.
constexpr STEP kExpSteps[] = {
    {kOpFrc, 1, 1, {kOriginal}},             // t.y = s - floor(s)
    {kOpAdd, 0, 2, {kOriginal, T(1, true)}}, // t.x = floor(s)
    {kOpExp2, 0, 1, {T(0)}},                 // t.x = 2^floor(s)
    {kOpExp2, 2, 1, {kOriginal}},            // t.z = 2^s
    {kOpMov, 3, 1, {kOne}},                  // t.w = 1
};

// LOG: x = floor(log2|s|), y = |s| / 2^floor(log2|s|), z = log2|s|, w = 1.
constexpr STEP kLogSteps[] = {
    {kOpAbs, 3, 1, {kOriginal}},        // t.w = |s|
    {kOpLog2, 2, 1, {T(3)}},            // t.z = log2|s|
    {kOpFrc, 1, 1, {T(2)}},             // t.y = frac(log2|s|)
    {kOpAdd, 0, 2, {T(2), T(1, true)}}, // t.x = floor(log2|s|)
    {kOpExp2, 1, 1, {T(0, true)}},      // t.y = 2^-floor(log2|s|)
    {kOpMul, 1, 2, {T(3), T(1)}},       // t.y = |s| / 2^floor(log2|s|)
    {kOpMov, 3, 1, {kOne}},             // t.w = 1
};

// The version 2.0 EXPP and LOGP compute one replicated component, so the text language's four-component
// EXP and LOG are expanded: the steps above compute all four into a free temporary, and the instruction
// itself becomes the move of that temporary into its destination under its write mask. The first step, or
// null on failure.
ASM_INSTRUCTION* ExpandExponentLog(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction) {
    ASM_SRC_OPERAND* original = instruction->src[0];
    if (original == nullptr || instruction->dst == nullptr)
        return instruction;
    uint32_t t = 0;
    if (AsmFindFreeTemps(&t, 1, program, instruction) != 1) {
        NoFreeTemporary(program);
        return nullptr;
    }
    ASM_NODE* temp = VertexTemp(program, t);
    ASM_NODE* one = temp != nullptr ? BuiltInConstant(program) : nullptr;
    if (one == nullptr)
        return nullptr;
    const bool exp = instruction->opcode == kOpExp;
    const STEP* steps = exp ? kExpSteps : kLogSteps;
    const size_t count = exp ? std::size(kExpSteps) : std::size(kLogSteps);
    ASM_INSTRUCTION* first = nullptr;
    for (size_t k = 0; k < count; ++k) {
        const STEP& step = steps[k];
        ASM_INSTRUCTION* in = AsmInsertInstructionBefore(program, instruction->type, step.opcode, instruction);
        ASM_DST_OPERAND* dst = in != nullptr ? AsmNewDstOperand(program, temp, 0) : nullptr;
        if (dst == nullptr)
            return nullptr;
        dst->writeMask = 1u << step.component;
        in->dst = dst;
        for (uint32_t m = 0; m < step.count; ++m) {
            const STEP_SOURCE& from = step.src[m];
            ASM_SRC_OPERAND* src = AsmNewSrcOperand(program, from.constant ? one : temp, 0);
            if (src == nullptr)
                return nullptr;
            if (from.original) {
                *src = *original; // swizzle already replicated, modifier and relative address kept
            } else {
                src->swizzle = from.component * kReplicate;
                src->modifier = from.negate ? kNegate : 0;
            }
            in->src[m] = src;
        }
        in->srcCount = step.count;
        if (first == nullptr)
            first = in;
    }
    ASM_SRC_OPERAND* result = AsmNewSrcOperand(program, temp, 0);
    if (result == nullptr)
        return nullptr;
    result->swizzle = kEmitIdentitySwizzle;
    instruction->opcode = kOpMov;
    instruction->src[0] = result;
    instruction->srcCount = 1;
    return first;
}

} // namespace

ASM_INSTRUCTION* AsmEncodeInstruction(ASM_INSTRUCTION* instruction, uint32_t* count, ASM_PROGRAM* program) {
    const uint32_t start = *count;
    const uint32_t control = static_cast<uint32_t>(instruction->control) << kControlShift;
    if (!Put(program, count, (instruction->opcode & 0xFFFF) | control))
        return nullptr;
    if (instruction->opcode == ASM_OPCODE_END)
        return nullptr;
    if (instruction->opcode == kEmitOpCmp) {
        ASM_SRC_OPERAND* second = instruction->src[1];
        instruction->src[1] = instruction->src[2];
        instruction->src[2] = second;
    }
    bool depth = false;
    if (instruction->dst != nullptr) {
        const ASM_NODE* symbol = AsmAliasEnd(instruction->dst->symbol);
        const int32_t reg = AsmDstRegisterIndex(program, instruction->dst);
        const uint32_t type = symbol != nullptr ? symbol->regType : 0;
        depth = type == ASM_REG_DEPTHOUT;
        if (!Put(program, count,
                 RegisterToken(static_cast<uint32_t>(reg), type) | (instruction->dst->writeMask & 15) << 16 |
                     (instruction->flags & 15) << 20))
            return nullptr;
    }
    for (uint32_t k = 0; k < SourceCount(instruction); ++k) {
        const ASM_SRC_OPERAND* src = instruction->src[k];
        if (src == nullptr)
            continue;
        const ASM_NODE* symbol = SourceSymbol(src);
        const uint32_t reg = static_cast<uint32_t>(AsmResolveRegisterIndex(program, src));
        const uint32_t type = symbol != nullptr ? symbol->regType : 0;
        uint32_t token = RegisterToken(reg, type) | (src->modifier & 15) << 24;
        const ASM_SRC_OPERAND* address =
            !EmitIsFragment(program) && src->relAddress != nullptr ? src->relAddress->addressOperand : nullptr;
        if (address != nullptr) {
            token |= kRelativeBit | SelectorBits(src->swizzle);
            const uint32_t component = address->swizzle & 3;
            const uint32_t addressReg = static_cast<uint32_t>(AsmResolveRegisterIndex(program, address));
            if (!Put(program, count, token) ||
                !Put(program, count,
                     kAddressToken | (addressReg & kRegisterMask) | SelectorBits(component * 0x01010101u)))
                return nullptr;
            continue;
        }
        // The pixel TEXKILL names its register with a destination-format token (all four components).
        if (EmitIsFragment(program) && instruction->opcode == kEmitOpKill) {
            if (!Put(program, count, RegisterToken(reg, type) | kEmitMaskAll << 16))
                return nullptr;
            continue;
        }
        // A depth write reads the z selector in all four fields.
        token |= depth ? SelectorBits((src->swizzle >> 16 & 3) * 0x01010101u) : SelectorBits(src->swizzle);
        if (!Put(program, count, token))
            return nullptr;
    }
    if (instruction->opcode == ASM_OPCODE_SWZ && instruction->src[0] != nullptr &&
        !Put(program, count, instruction->src[0]->swizzle))
        return nullptr;
    // The stream may have moved to a larger block meanwhile: the instruction token through the pool's base.
    auto* base = static_cast<uint32_t*>(AsmPoolBase(program, ASM_POOL_TOKEN));
    base[start] |= ((*count - start - 1) & 15) << kLengthShift;
    return instruction->next;
}

ASM_INSTRUCTION* AsmEmitInstruction(ASM_INSTRUCTION* instruction, uint32_t* count, ASM_PROGRAM* program) {
    ASM_INSTRUCTION* now = AsmRewriteInstruction(instruction, program);
    if (now == nullptr)
        return nullptr;
    return AsmEncodeInstruction(now, count, program);
}

uint32_t AsmRedirectTexDstIfNeeded(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction) {
    if (!EmitIsFragment(program) || instruction->opcode != ASM_OPCODE_TEXTURE || instruction->dst == nullptr)
        return 1;
    const ASM_NODE* dst = AsmAliasEnd(instruction->dst->symbol);
    if (dst != nullptr && dst->kind == ASM_KIND_TEMPORARY)
        return 1;
    return AsmRedirectTexDst(program, instruction);
}

void AsmSubToAdd(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction) {
    if (EmitIsFragment(program) || instruction->opcode != kOpSub || instruction->srcCount < 2 ||
        instruction->src[1] == nullptr)
        return;
    instruction->opcode = kOpAdd;
    instruction->src[1]->modifier ^= kNegate;
}

ASM_INSTRUCTION* AsmRewriteInstruction(ASM_INSTRUCTION* instruction, ASM_PROGRAM* program) {
    ASM_INSTRUCTION* now = AsmSplitFragmentReads(instruction, program);
    if (now == nullptr)
        return nullptr;
    if (now == instruction && EmitIsFragment(program) &&
        ((instruction->opcode == kEmitOpKill && KillNeedsMove(instruction)) ||
         (instruction->opcode == ASM_OPCODE_TEXTURE && TextureReadNeedsMove(instruction))))
        now = MoveSourceToTemp(program, instruction);
    if (now == nullptr)
        return nullptr;
    if (now == instruction) {
        if (AsmRedirectTexDstIfNeeded(program, instruction) == 0)
            return nullptr;
        if (!EmitIsFragment(program) && (instruction->opcode == kOpExp || instruction->opcode == kOpLog)) {
            now = ExpandExponentLog(program, instruction);
            if (now == nullptr)
                return nullptr;
        }
        AsmSubToAdd(program, instruction);
    }
    return now;
}

uint32_t AsmEmitD3DTokens(ASM_PROGRAM* program, uint32_t** tokens, uint32_t* byteSize) {
    *tokens = nullptr;
    *byteSize = 0;
    ASM_PROGRAM_INFO* info = program->info;
    ASM_INSTRUCTION_LIST* list = program->instructions;
    const bool fragment = EmitIsFragment(program);
    uint32_t count = 0;
    if (!Put(program, &count, fragment ? kVersionPixel : kVersionVertex))
        return 0;
    // The literal constants.
    for (uint32_t k = 0; k < info->constantCount; ++k) {
        const ASM_PARAM_ELEMENT* constant = info->constants[k];
        if (constant == nullptr)
            continue;
        uint32_t bits[4];
        std::memcpy(bits, constant->value.xyzw, sizeof bits);
        if (!Put(program, &count, kDefToken) ||
            !Put(program, &count, kDefDestination | (constant->reg & kRegisterMask)))
            return 0;
        for (uint32_t bit : bits)
            if (!Put(program, &count, bit))
                return 0;
    }
    if (!fragment) {
        // One input per declaration word, the word itself as usage token.
        const uint32_t words =
            info->lastDeclWord != nullptr ? static_cast<uint32_t>(info->lastDeclWord - info->firstDeclWord + 1) : 0;
        for (uint32_t i = 0; i < words; ++i)
            if (!Put(program, &count, kDclToken) || !Put(program, &count, info->firstDeclWord[i]) ||
                !Put(program, &count, kDclInput | i))
                return 0;
    } else {
        // Texture coordinates once each, a sampler for every texture instruction.
        uint32_t declared = 0;
        auto declare = [&](uint32_t reg, uint32_t mask) {
            if (reg < kEmitDeclaredCoordinates && (declared & 1u << reg) != 0)
                return true;
            if (reg < kEmitDeclaredCoordinates)
                declared |= 1u << reg;
            return Put(program, &count, kDclToken) && Put(program, &count, kDclTextureUsage) &&
                   Put(program, &count, kDclTexture | mask << 16 | (reg & kRegisterMask));
        };
        for (uint32_t k = 0; k < list->textureCount; ++k) {
            ASM_INSTRUCTION* in = list->textureList[k];
            if (in->opcode == ASM_OPCODE_TEXTURE) {
                const ASM_NODE* coordinate = SourceSymbol(in->src[0]);
                const int32_t reg = AsmResolveRegisterIndex(program, in->src[0]);
                if (coordinate != nullptr && coordinate->regType == ASM_REG_TEXTURE && reg >= 0 &&
                    !declare(static_cast<uint32_t>(reg), in->coordMask & 15))
                    return 0;
                const uint32_t unitWord =
                    in->textureUnit < ASM_TEXTURE_UNIT_WORDS ? info->firstTextureUnitWord[in->textureUnit] : 0;
                if (!Put(program, &count, kDclToken) || !Put(program, &count, in->samplerType) ||
                    !Put(program, &count, kDclSampler | (in->coordMask & 15) << 16 | (unitWord >> 16 & 0xFF)))
                    return 0;
                continue;
            }
            for (uint32_t s = 0; s < SourceCount(in); ++s) {
                const ASM_NODE* symbol = SourceSymbol(in->src[s]);
                const int32_t reg = AsmResolveRegisterIndex(program, in->src[s]);
                if (symbol != nullptr && symbol->regType == ASM_REG_TEXTURE && reg >= 0 &&
                    !declare(static_cast<uint32_t>(reg), kEmitMaskAll))
                    return 0;
            }
        }
    }
    for (ASM_INSTRUCTION* in = list->last != nullptr ? list->first : nullptr; in != nullptr;)
        in = AsmEmitInstruction(in, &count, program);
    if (Failed(program))
        return 0;
    list->tokens = static_cast<uint32_t*>(AsmPoolBase(program, ASM_POOL_TOKEN));
    list->tokenCount = count;
    *tokens = list->tokens;
    *byteSize = count * 4;
    return 0;
}

namespace {

using PS_ALLOC_TEMP_OP = uint32_t (*)(HAL_CONTEXT*, PS_COMPILE_STATE*, uint32_t);

// A pixel TEMP register's compile temporary: the recorded one, or one taken through slot 25 at its first use;
// the map keeps both directions. False when none can be had.
bool NativePixelTemp(HAL_CONTEXT* context, SHADER_INSN_DECODED* decoded, uint32_t* number) {
    auto* state = static_cast<PS_COMPILE_STATE*>(decoded->CompileState);
    if (state == nullptr)
        return true;
    if (*number >= PS_D3D_TEMPS)
        return false;
    uint8_t* pair = state->Renumber[*number];
    if (pair[1] == 0) {
        CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
        auto alloc = reinterpret_cast<PS_ALLOC_TEMP_OP>(
            c != nullptr && c->ops != nullptr ? c->ops->pfnAllocPixelTempRegister : nullptr);
        if (alloc == nullptr)
            return false;
        const uint32_t t = alloc(context, state, PS_USE_DEFINED);
        if (t >= PixelTempNone(state) || t >= PS_TEMP_NUMBERS)
            return false;
        pair[0] = static_cast<uint8_t>(t);
        pair[1] = 1;
        state->TempMap[0][t].D3DNumber = static_cast<uint8_t>(*number);
    }
    *number = pair[0];
    return true;
}

} // namespace

uint32_t AsmDecodeDstOperand(HAL_CONTEXT* context, ASM_PROGRAM* program, ASM_INSTRUCTION* instruction,
                             SHADER_INSN_DECODED* decoded) {
    if (instruction == nullptr || instruction->dst == nullptr || instruction->dst->symbol == nullptr)
        return 0;
    const ASM_NODE* symbol = AsmAliasEnd(instruction->dst->symbol);
    if (symbol == nullptr)
        return 0;
    SHADER_DST_DECODED& dst = decoded->Dst;
    decoded->Present |= SHADER_HAS_DST;
    dst.Register = static_cast<uint32_t>(AsmDstRegisterIndex(program, instruction->dst));
    dst.Type = symbol->regType;
    dst.WriteMask = instruction->dst->writeMask;
    if (decoded->ShaderKind == SHADER_KIND_PIXEL) {
        dst.ResultModifier = instruction->flags;
        dst.Shift = 0;
        if (dst.Type == ASM_REG_TEMP && !NativePixelTemp(context, decoded, &dst.Register))
            return 0;
    }
    return 1;
}

uint32_t AsmDecodeSrcOperand(HAL_CONTEXT* context, ASM_PROGRAM* program, ASM_INSTRUCTION* instruction, uint32_t n,
                             SHADER_INSN_DECODED* decoded) {
    if (instruction == nullptr || n >= SourceCount(instruction) || instruction->src[n] == nullptr)
        return 0;
    const ASM_SRC_OPERAND* operand = instruction->src[n];
    const ASM_NODE* symbol = AsmAliasEnd(operand->symbol);
    if (symbol == nullptr)
        return 0;
    SHADER_SRC_DECODED& src = decoded->Src[n];
    decoded->Present |= SHADER_HAS_SRC0 << n;
    src.Register = static_cast<uint32_t>(AsmResolveRegisterIndex(program, operand));
    src.Type = symbol->regType;
    for (uint32_t c = 0; c < 4; ++c)
        src.Select[c] = operand->swizzle >> (8 * c) & 3;
    src.Modifier = operand->modifier;
    if (decoded->ShaderKind == SHADER_KIND_PIXEL) {
        if (src.Type == ASM_REG_TEMP && !NativePixelTemp(context, decoded, &src.Register))
            return 0;
        return 1;
    }
    const ASM_SRC_OPERAND* address = operand->relAddress != nullptr ? operand->relAddress->addressOperand : nullptr;
    src.Relative = address != nullptr ? 1 : 0;
    if (address != nullptr) {
        src.AddressRegister = static_cast<uint32_t>(AsmResolveRegisterIndex(program, address));
        src.AddressComponent = address->swizzle & 3;
        src.AddressType = ASM_REG_TEXTURE;
    }
    return 1;
}
