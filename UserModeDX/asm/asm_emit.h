// The token emission of assembled programs (vs_2_0 and ps_2_0 token streams for the shader compiler), the
// rewrites it makes before encoding an instruction, the register-index rules of operands, and the operand
// accessors with which the compiler's tree path reads instructions.
#pragma once

#include <cstdint>

#include "UserModeDX/asm/asm_program.h"
#include "UserModeDX/asm/asm_tree.h"

struct HAL_CONTEXT;
struct SHADER_INSN_DECODED;

// Register types of the token format.
inline constexpr uint32_t ASM_REG_TEMP = 0;
inline constexpr uint32_t ASM_REG_INPUT = 1;
inline constexpr uint32_t ASM_REG_CONST = 2;
inline constexpr uint32_t ASM_REG_TEXTURE = 3; // fragment; ADDR in vertex programs
inline constexpr uint32_t ASM_REG_COLOROUT = 8;
inline constexpr uint32_t ASM_REG_DEPTHOUT = 9;
inline constexpr uint32_t ASM_REG_SAMPLER = 10;

inline constexpr uint32_t ASM_OPCODE_END = 0xFFFF;
inline constexpr uint32_t ASM_MAX_SOURCES = 4;

// The distinct registers of one register type that an instruction reads, rising.
struct ASM_REGISTER_SET {
    uint32_t count;
    uint32_t reg[ASM_MAX_SOURCES];
};

// AsmEmitD3DTokens (asm_program.h) encodes the program: *tokens and *byteSize stay null and 0 when the
// emission fails (a full fixed pool stores 16, no free temporary 15, memory that cannot be had marks the
// parse out of memory).
// Rewrites and encodes one instruction; the next instruction to encode, or null after END or on failure.
ASM_INSTRUCTION* AsmEmitInstruction(ASM_INSTRUCTION* instruction, uint32_t* count, ASM_PROGRAM* program);
// The rewrites before an instruction is encoded or decoded: moves of extra constant and coordinate reads, of a
// swizzled or negated KIL source and of a texture coordinate that is neither a temporary nor a texture
// coordinate, a texture write into a temporary for a destination that is none, vertex EXP and LOG expanded,
// vertex SUB as ADD. The instruction to take now (the first one inserted, or the instruction), null on failure.
// Taking it again after the inserted ones changes nothing more.
ASM_INSTRUCTION* AsmRewriteInstruction(ASM_INSTRUCTION* instruction, ASM_PROGRAM* program);
ASM_INSTRUCTION* AsmEncodeInstruction(ASM_INSTRUCTION* instruction, uint32_t* count, ASM_PROGRAM* program);
// The instruction to encode now: the first move inserted in front of it, or the instruction itself.
ASM_INSTRUCTION* AsmSplitFragmentReads(ASM_INSTRUCTION* instruction, ASM_PROGRAM* program);
// Moves the n lowest registers of the set into free temporaries; the first move, or null on failure.
ASM_INSTRUCTION* AsmMoveReadsToTemps(uint32_t n, const ASM_REGISTER_SET* set, ASM_PROGRAM* program,
                                     ASM_INSTRUCTION* instruction, uint32_t type);
// A texture instruction writes a free temporary that a move then copies to its destination; 1 done.
uint32_t AsmRedirectTexDst(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction);
// A fragment texture instruction whose destination is not a temporary is redirected (AsmRedirectTexDst);
// 1 when the instruction may be encoded (redirected or nothing to do), 0 when no free temporary was left.
uint32_t AsmRedirectTexDstIfNeeded(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction);
// A vertex SUB becomes ADD with the negation of source 1 toggled; anything else is left alone.
void AsmSubToAdd(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction);
// Fills out[0..n-1] with temporaries whose values are dead at the instruction; the number found (n when all
// were found). The first one found is out[n - 1].
uint32_t AsmFindFreeTemps(uint32_t* out, uint32_t n, ASM_PROGRAM* program, ASM_INSTRUCTION* instruction);
// One bit per temporary register the instruction reads.
uint32_t AsmTempReadMask(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction);
// The register a source reads, or -1; the register a destination writes, or -1.
int32_t AsmResolveRegisterIndex(ASM_PROGRAM* program, const ASM_SRC_OPERAND* operand);
int32_t AsmDstRegisterIndex(ASM_PROGRAM* program, const ASM_DST_OPERAND* operand);
// The tree path's accessors: 1 when the operand exists and was decoded, 0 otherwise.
uint32_t AsmDecodeDstOperand(HAL_CONTEXT* context, ASM_PROGRAM* program, ASM_INSTRUCTION* instruction,
                             SHADER_INSN_DECODED* decoded);
uint32_t AsmDecodeSrcOperand(HAL_CONTEXT* context, ASM_PROGRAM* program, ASM_INSTRUCTION* instruction, uint32_t n,
                             SHADER_INSN_DECODED* decoded);
// The end of a symbol's alias chain (null for an alias without target).
ASM_NODE* AsmAliasEnd(ASM_NODE* symbol);
