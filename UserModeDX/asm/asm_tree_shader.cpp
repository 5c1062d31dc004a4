// Shaders straight from the assembler's program tree (CONTEXT_3D_OPS slots 29 to 32): the compilers read the
// tree the assembler leaves in the CONTEXT_3D instead of a token stream. Every constant becomes a DEF, every
// input a DCL (for fragment programs: the texture coordinates read and a sampler per texture instruction), and
// every instruction is decoded with the tree's operand accessors and translated by its opcode row.
#include <cstring>

#include "UserModeDX/asm/asm_emit.h"
#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kRefused = 1;
constexpr uint32_t kMaskAll = 0xF;
constexpr uint32_t kTextureUsage = 0x80000000u; // the usage token of a texture-coordinate DCL
constexpr uint32_t kDeclaredCoordinates = 8;
constexpr uint32_t kOpKill = 65;
constexpr uint32_t kOpCmp = 88;

ASM_PROGRAM* TreeOf(HAL_CONTEXT* hal, uint32_t type) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    auto* program = c != nullptr ? static_cast<ASM_PROGRAM*>(c->asmProgram) : nullptr;
    return program != nullptr && program->type == type ? program : nullptr;
}

int32_t HandleOf(const void* record) {
    int32_t handle = 0;
    std::memcpy(&handle, record, sizeof handle);
    return handle;
}

void Clear(SHADER_INSN_DECODED* insn, uint32_t opcode) {
    const uint32_t kind = insn->ShaderKind;
    void* state = insn->CompileState;
    *insn = SHADER_INSN_DECODED{};
    insn->ShaderKind = kind;
    insn->CompileState = state;
    insn->Opcode = opcode;
}

const SHADER_OPCODE_ROW* RowOf(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn) {
    const SHADER_OPCODE_ROW* row = nullptr;
    if (LookupShaderOpcode(hal, &row, insn, insn->Opcode) != 0 || row == nullptr || row->Opcode != insn->Opcode)
        return nullptr;
    return row;
}

// A DEF of a literal constant: the register as destination, the four values' bits as payload.
void MakeDef(SHADER_INSN_DECODED* insn, const ASM_PARAM_ELEMENT* constant) {
    Clear(insn, D3DSIO_DEF);
    insn->Present = SHADER_HAS_DST;
    insn->Dst.Type = D3DSPR_CONST;
    insn->Dst.Register = constant->reg;
    insn->Dst.WriteMask = kMaskAll;
    std::memcpy(insn->Src[0].Payload, constant->value.xyzw, sizeof insn->Src[0].Payload);
}

void MakeDcl(SHADER_INSN_DECODED* insn, uint32_t usage, uint32_t type, uint32_t reg, uint32_t mask) {
    Clear(insn, D3DSIO_DCL);
    insn->Present = SHADER_HAS_DST;
    insn->Src[0].Payload[0] = usage;
    insn->Dst.Type = type;
    insn->Dst.Register = reg;
    insn->Dst.WriteMask = mask;
}

// Decodes the destination and the row's sources of a tree instruction into insn. False when an operand the
// row needs is missing or cannot be had.
bool DecodeOperands(HAL_CONTEXT* hal, ASM_PROGRAM* program, ASM_INSTRUCTION* in, const SHADER_OPCODE_ROW* row,
                    SHADER_INSN_DECODED* insn, uint32_t* sourceCount) {
    const bool fragment = program->type == ASM_PROGRAM_FRAGMENT;
    if (in->opcode == ASM_OPCODE_SWZ) {
        // One source; the selector bytes keep their zero, one and negation bits: the pixel emitter reads them
        // beside the components, the vertex translator in place of them.
        if (AsmDecodeDstOperand(hal, program, in, insn) == 0 || AsmDecodeSrcOperand(hal, program, in, 0, insn) == 0)
            return false;
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t selector = in->src[0]->swizzle >> (8 * c) & 0xFF;
            if (fragment)
                insn->Src[0].Payload[c] = selector;
            else
                insn->Src[0].Select[c] = selector;
        }
        // The source is prepared as any other (a texture coordinate is read as the coordinate).
        *sourceCount = 1;
        return true;
    }
    if (fragment && in->opcode == kOpKill) {
        // The pixel TEXKILL names the register it tests as its destination, all four components.
        SHADER_INSN_DECODED source = *insn;
        if (AsmDecodeSrcOperand(hal, program, in, 0, &source) == 0)
            return false;
        insn->Present |= SHADER_HAS_DST;
        insn->Dst.Type = source.Src[0].Type;
        insn->Dst.Register = source.Src[0].Register;
        insn->Dst.WriteMask = kMaskAll;
        *sourceCount = 0;
        return true;
    }
    if (row->DstCount != 0 && AsmDecodeDstOperand(hal, program, in, insn) == 0)
        return false;
    uint32_t count = row->SrcCount + (in->opcode == ASM_OPCODE_TEXTURE ? 1 : 0);
    if (count > ASM_MAX_SOURCES)
        count = ASM_MAX_SOURCES;
    for (uint32_t n = 0; n < count; ++n)
        if (AsmDecodeSrcOperand(hal, program, in, n, insn) == 0)
            return false;
    if (in->opcode == kOpCmp) {
        // The program's CMP selects its second source for a negative first; the compiler's for a non-negative.
        const SHADER_SRC_DECODED second = insn->Src[1];
        insn->Src[1] = insn->Src[2];
        insn->Src[2] = second;
    }
    if (fragment && (insn->Present & SHADER_HAS_DST) != 0 && insn->Dst.Type == D3DSPR_DEPTHOUT)
        for (uint32_t n = 0; n < count; ++n)
            for (uint32_t& select : insn->Src[n].Select)
                select = insn->Src[n].Select[2]; // a depth write reads z
    *sourceCount = count;
    return true;
}

// Registers other than temporaries (the accessors renumber those) must lie within the compiler's maps.
bool PixelRegistersAllowed(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn) {
    if ((insn->Present & SHADER_HAS_DST) != 0 && insn->Dst.Type != D3DSPR_TEMP &&
        !PixelRegisterAllowed(hal, insn->Dst.Type, insn->Dst.Register, insn->Opcode != kOpKill))
        return false;
    for (uint32_t n = 0; n < ASM_MAX_SOURCES; ++n)
        if ((insn->Present & (SHADER_HAS_SRC0 << n)) != 0 && insn->Src[n].Type != D3DSPR_TEMP &&
            !PixelRegisterAllowed(hal, insn->Src[n].Type, insn->Src[n].Register, false))
            return false;
    return true;
}

uint32_t TranslatePixel(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor, uint32_t sources) {
    const SHADER_OPCODE_ROW* row = RowOf(hal, insn);
    if (row == nullptr || !PixelRegistersAllowed(hal, insn))
        return kRefused;
    return TranslatePixelInstruction(hal, row, insn, cursor, sources);
}

// The fragment program's walk: DEFs, the coordinate and sampler DCLs, then the instructions up to END.
uint32_t WalkFragmentTree(HAL_CONTEXT* hal, void* source, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor) {
    auto* program = static_cast<ASM_PROGRAM*>(source);
    const ASM_PROGRAM_INFO* info = program->info;
    ASM_INSTRUCTION_LIST* list = program->instructions;
    for (uint32_t k = 0; k < info->constantCount; ++k) {
        if (info->constants[k] == nullptr)
            continue;
        MakeDef(insn, info->constants[k]);
        if (const uint32_t r = TranslatePixel(hal, insn, cursor, 0); r != 0)
            return r;
    }
    uint32_t declared = 0;
    auto declareCoordinate = [&](const ASM_SRC_OPERAND* operand) -> uint32_t {
        const ASM_NODE* symbol = operand != nullptr ? AsmAliasEnd(operand->symbol) : nullptr;
        const int32_t reg = AsmResolveRegisterIndex(program, operand);
        if (symbol == nullptr || symbol->regType != ASM_REG_TEXTURE || reg < 0)
            return 0;
        if (static_cast<uint32_t>(reg) < kDeclaredCoordinates) {
            if ((declared >> reg & 1) != 0)
                return 0;
            declared |= 1u << reg;
        }
        MakeDcl(insn, kTextureUsage, D3DSPR_TEXTURE, static_cast<uint32_t>(reg), kMaskAll);
        return TranslatePixel(hal, insn, cursor, 0);
    };
    for (uint32_t k = 0; k < list->textureCount; ++k) {
        ASM_INSTRUCTION* in = list->textureList[k];
        const uint32_t sources = in->opcode == ASM_OPCODE_TEXTURE ? 1 : (in->srcCount < 4 ? in->srcCount : 4);
        for (uint32_t n = 0; n < sources; ++n)
            if (const uint32_t r = declareCoordinate(in->src[n]); r != 0)
                return r;
        if (in->opcode != ASM_OPCODE_TEXTURE)
            continue;
        const uint32_t unitWord =
            in->textureUnit < ASM_TEXTURE_UNIT_WORDS ? info->firstTextureUnitWord[in->textureUnit] : 0;
        MakeDcl(insn, in->samplerType, D3DSPR_SAMPLER, unitWord >> 16 & 0xFF, in->coordMask & kMaskAll);
        if (const uint32_t r = TranslatePixel(hal, insn, cursor, 0); r != 0)
            return r;
    }
    for (ASM_INSTRUCTION* in = list->last != nullptr ? list->first : nullptr; in != nullptr;) {
        ASM_INSTRUCTION* now = AsmRewriteInstruction(in, program);
        if (now == nullptr)
            return program->parse->outOfMemory != 0 ? ASM_RESULT_NO_MEMORY : kRefused;
        if (now->opcode == ASM_OPCODE_END)
            return 0;
        Clear(insn, now->opcode);
        insn->Control = now->control;
        const SHADER_OPCODE_ROW* row = RowOf(hal, insn);
        uint32_t sources = 0;
        if (row == nullptr || !DecodeOperands(hal, program, now, row, insn, &sources))
            return kRefused;
        if (const uint32_t r = TranslatePixel(hal, insn, cursor, sources); r != 0)
            return r;
        in = now->next;
    }
    return kRefused; // no END
}

// The vertex program's walk: DEFs, a DCL per declaration word, then the instructions up to END.
VS_WALK_RESULT WalkVertexTree(HAL_CONTEXT* hal, CONTEXT_3D* context, VS_COMPILE_STATE* state, void* source,
                              NATIVE_VS_INSTR** cursor) {
    auto* program = static_cast<ASM_PROGRAM*>(source);
    const ASM_PROGRAM_INFO* info = program->info;
    SHADER_INSN_DECODED insn{};
    insn.ShaderKind = SHADER_KIND_VERTEX;
    insn.CompileState = state;
    auto translate = [&]() -> VS_WALK_RESULT {
        const SHADER_OPCODE_ROW* row = RowOf(hal, &insn);
        if (row == nullptr)
            return {VS_WALK::Failed, 4};
        return TranslateDecodedVertexInstruction(context, state, row, &insn, cursor);
    };
    for (uint32_t k = 0; k < info->constantCount; ++k) {
        if (info->constants[k] == nullptr)
            continue;
        MakeDef(&insn, info->constants[k]);
        if (const VS_WALK_RESULT r = translate(); r.Kind != VS_WALK::Done)
            return r;
    }
    const uint32_t words =
        info->lastDeclWord != nullptr ? static_cast<uint32_t>(info->lastDeclWord - info->firstDeclWord + 1) : 0;
    for (uint32_t i = 0; i < words; ++i) {
        MakeDcl(&insn, info->firstDeclWord[i], D3DSPR_INPUT, i, kMaskAll);
        if (const VS_WALK_RESULT r = translate(); r.Kind != VS_WALK::Done)
            return r;
    }
    ASM_INSTRUCTION_LIST* list = program->instructions;
    for (ASM_INSTRUCTION* in = list->last != nullptr ? list->first : nullptr; in != nullptr;) {
        ASM_INSTRUCTION* now = AsmRewriteInstruction(in, program);
        if (now == nullptr)
            return {VS_WALK::Failed, program->parse->outOfMemory != 0 ? ASM_RESULT_NO_MEMORY : kRefused};
        if (now->opcode == ASM_OPCODE_END)
            return {VS_WALK::Done, 0};
        Clear(&insn, now->opcode);
        insn.Control = now->control;
        const SHADER_OPCODE_ROW* row = RowOf(hal, &insn);
        uint32_t sources = 0;
        if (row == nullptr || !DecodeOperands(hal, program, now, row, &insn, &sources))
            return {VS_WALK::Refused, kRefused};
        if (const VS_WALK_RESULT r = TranslateDecodedVertexInstruction(context, state, row, &insn, cursor);
            r.Kind != VS_WALK::Done)
            return r;
        in = now->next;
    }
    return {VS_WALK::Refused, kRefused}; // no END
}

} // namespace

uint32_t CreateVertexShaderFromAsm(HAL_CONTEXT* hal, void* handleRecord) {
    ASM_PROGRAM* program = TreeOf(hal, ASM_PROGRAM_VERTEX);
    if (program == nullptr || handleRecord == nullptr)
        return kRefused;
    const int32_t handle = HandleOf(handleRecord);
    if (const uint32_t r = GrowVertexShaderTable(hal->Current3D, handle); r != 0)
        return r;
    return CompileVertexShaderWalk(hal, handle, WalkVertexTree, program);
}

uint32_t CreatePixelShaderFromAsm(HAL_CONTEXT* hal, void* handleRecord) {
    ASM_PROGRAM* program = TreeOf(hal, ASM_PROGRAM_FRAGMENT);
    if (program == nullptr || handleRecord == nullptr)
        return kRefused;
    return CompilePixelShaderWalk(hal, HandleOf(handleRecord), WalkFragmentTree, program);
}

uint32_t ReleaseVertexShaderFromAsm(HAL_CONTEXT* hal, void* handleRecord) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c != nullptr && c->ops != nullptr && c->ops->pfnDeleteVertexShaderFunc != nullptr && handleRecord != nullptr) {
        SHADER_HANDLE_ARGS args{HandleOf(handleRecord), 0};
        c->ops->pfnDeleteVertexShaderFunc(hal, &args);
    }
    return 0;
}

uint32_t ReleasePixelShaderFromAsm(HAL_CONTEXT* hal, void* handleRecord) {
    if (handleRecord != nullptr)
        DeletePixelShader(hal, handleRecord);
    return 0;
}

void FillAsmOpsSlots(CONTEXT_3D_OPS* row) {
    row->pfnCreateVertexShaderFromAsm = reinterpret_cast<void*>(&CreateVertexShaderFromAsm);
    row->pfnCreatePixelShaderFromAsm = reinterpret_cast<void*>(&CreatePixelShaderFromAsm);
    row->pfnReleaseVertexShaderFromAsm = reinterpret_cast<void*>(&ReleaseVertexShaderFromAsm);
    row->pfnReleasePixelShaderFromAsm = reinterpret_cast<void*>(&ReleasePixelShaderFromAsm);
}
