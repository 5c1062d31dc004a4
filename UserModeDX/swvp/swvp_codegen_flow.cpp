// The code of the control-flow nodes. Loops, boolean IFs and calls are the same for all four lanes and use
// real jumps; per-lane IFs and breaks run both sides and keep the lanes that may change registers in the mask
// word, with the branch-mask and loop-lane stacks recording the enclosing masks.
//
// Register use of the generated code: EBX the context, ESI the splatted constant base, EBP the loop counter
// (steps of 64), EDI the loop register aL (times 64); EAX, ECX and EDX are scratch between nodes. The start and
// step of a loop come from the application's integer constants: aL is kept to 0..255 registers (wrapping, as
// the relative constant index does), so that c[aL + n] never reads outside the constant block.
#include <cstdint>

#include "UserModeDX/swvp/swvp.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "UserModeDX/swvp/swvp_codegen.h"
#include "UserModeDX/swvp/swvp_ir.h"

namespace {

constexpr uint32_t kCodegenFlowContextLimit = 65536; // locations below are context offsets, the rest absolute addresses
constexpr int32_t kMaskWord = 4940;
constexpr uint32_t kCodegenFlowAllLanes = 0xF0;
constexpr uint32_t kLoopStep = 64; // one iteration, one register
constexpr uint8_t kCodegenFlowMovaps = 0x28, kMovmskps = 0x50, kCodegenFlowCmpps = 0xC2;
// Conditional jumps (0F 8x).
constexpr uint16_t kJe = 0x0F84, kJne = 0x0F85, kJl = 0x0F8C, kJge = 0x0F8D;
// Group-1 operation numbers of 81 /n and 83 /n, and the shift group's SHL.
constexpr uint8_t kAdd = 0, kAnd = 4, kXor = 6, kShl = 4;

// op reg, imm32 in the 81 /n form (the 83 form would sign-extend 0xF0 and 0xFFFFFFF0 wrongly for some values).
void AluImm(SWVP_CODE_BUFFER* b, uint8_t operation, uint8_t reg, uint32_t imm) {
    SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, operation, reg), imm);
}

void ShiftLeft(SWVP_CODE_BUFFER* b, uint8_t reg, uint8_t count) {
    SwvpEmitOpModRmImm8(b, SWVP_PREFIX_NONE, 0xC1, SwvpMakeModRm(3, kShl, reg), count);
}

// op to, from with the r32, r/m32 forms: 8B mov, 23 and, 0B or, 33 xor, 85 test.
void RegReg(SWVP_CODE_BUFFER* b, uint8_t op, uint8_t to, uint8_t from) {
    SwvpEmitRegReg(b, SWVP_PREFIX_NONE, op, to, from);
}

void LoadContextWord(SWVP_CODE_BUFFER* b, uint8_t reg, int32_t offset) {
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8B, reg, SWVP_EBX, offset);
}

void StoreMaskWord(SWVP_CODE_BUFFER* b, uint8_t reg) {
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x89, reg, SWVP_EBX, kMaskWord);
}

// The label of the node after `node` in the node list.
uint32_t LabelAfter(SWVP_NODE* node) {
    SWVP_IR_BUILDER* ir = node->Builder;
    const uint32_t next = static_cast<uint32_t>(node->Index) + 1;
    if (node->Index < 0 || next >= ir->NodeCount)
        SwvpRefuse("control flow without a following node");
    return ir->Nodes[next]->Label;
}

// The mask word for the lanes in `lanes`: those lanes, or, when the IF shortcut is off or the node is inside a
// loop, only those of them that still iterate. EAX is scratch (ECX too unless kept); returns the register that
// holds the word.
uint8_t LimitToLoopLanes(SWVP_NODE* node, uint8_t lanes, bool keepEcx) {
    if ((SwvpCompilerOptions & SWVP_OPT_LANE_IF_SHORTCUT) && !node->InLoop)
        return lanes;
    SwvpEmitStackPeek(&node->Builder->LoopLaneStack, SWVP_EAX, keepEcx);
    RegReg(node->Code, 0x23, SWVP_EAX, lanes); // and eax, lanes
    return SWVP_EAX;
}

// mov eax, [esi + word]; test eax, bit; a jump to `label` when the boolean register is clear (set when negated).
void JumpOnBoolean(SWVP_CODE_BUFFER* b, int32_t wordOffset, uint32_t bitNumber, uint8_t negate, uint32_t label) {
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8B, SWVP_EAX, SWVP_ESI, wordOffset);
    SwvpEmitOpImm32(b, 0xA9, 1u << (bitNumber % 32)); // test eax, imm32
    SwvpEmitJccLabel(b, negate ? kJne : kJe, label);
}

// movaps xmm0, [ebx + predicate component]; movmskps edx, xmm0; xor edx, 15 when negated.
void PredicateLanes(SWVP_CODE_BUFFER* b, uint32_t component, uint8_t negate) {
    SwvpEmitModRmMem(b, SWVP_PREFIX_0F, kCodegenFlowMovaps, 0, SWVP_EBX, static_cast<int32_t>(component));
    SwvpEmitRegReg(b, SWVP_PREFIX_0F, kMovmskps, SWVP_EDX, 0);
    if (negate)
        AluImm(b, kXor, SWVP_EDX, 15);
}

// Base and displacement of a branch operand's location.
void OperandMemory(SWVP_NODE* node, uint32_t location, uint8_t* base, int32_t* displacement) {
    if (location < kCodegenFlowContextLimit) {
        *base = SWVP_EBX;
        *displacement = static_cast<int32_t>(location);
        return;
    }
    *base = SWVP_ESI;
    *displacement = static_cast<int32_t>(location - SwvpLocationOf(node->Compiler->Constants->SplattedBase));
}

// The operand blocks, then movaps xmm0, [operand 1]; cmpps xmm0, [operand 2], predicate; movmskps edx, xmm0.
uint32_t CompareLanes(SWVP_NODE* node, SWVP_BRANCH_OPERAND* operands, uint32_t predicate) {
    for (uint32_t k = 0; k < 2; ++k)
        if (operands[k].Block && operands[k].Block->Emit() != 1)
            return 0;
    SWVP_CODE_BUFFER* b = node->Code;
    uint8_t base = 0;
    int32_t displacement = 0;
    OperandMemory(node, operands[0].Location, &base, &displacement);
    SwvpEmitModRmMem(b, SWVP_PREFIX_0F, kCodegenFlowMovaps, 0, base, displacement);
    OperandMemory(node, operands[1].Location, &base, &displacement);
    SwvpEmitModRmMemImm8(b, kCodegenFlowCmpps, 0, base, displacement, static_cast<uint8_t>(predicate));
    SwvpEmitRegReg(b, SWVP_PREFIX_0F, kMovmskps, SWVP_EDX, 0);
    return 1;
}

// Leaves the loop at once when no lane iterates any more (the flags are those of the last AND): the entries
// of the per-lane IFs the break sits in are dropped first.
void EarlyExit(SWVP_BREAK_NODE* node) {
    if (!(SwvpCompilerOptions & SWVP_OPT_EARLY_EXIT) || !node->LoopNode || !node->LoopNode->EndNode)
        return;
    SWVP_CODE_BUFFER* b = node->Code;
    const uint32_t breakLabel = node->LoopNode->EndNode->BreakLabel;
    const uint32_t loopDepth = node->LoopNode->LaneIfDepth;
    if (node->LaneIfDepth <= loopDepth) {
        SwvpEmitJccLabel(b, kJe, breakLabel);
        return;
    }
    const uint32_t stay = SwvpNewLabel(b);
    SwvpEmitJccLabel(b, kJne, stay);
    SwvpEmitStackDrop(&node->Builder->BranchMaskStack, static_cast<uint8_t>(node->LaneIfDepth - loopDepth));
    SwvpEmitJmpLabel(b, 0xE9, breakLabel);
    SwvpPlaceLabel(b, stay);
}

// The per-lane break once EDX holds the lanes whose condition holds, in bits 0-3.
void LaneBreak(SWVP_BREAK_NODE* node) {
    SWVP_CODE_BUFFER* b = node->Code;
    SWVP_IR_BUILDER* ir = node->Builder;
    ShiftLeft(b, SWVP_EDX, 4);
    SwvpEmitStackPeek(&ir->BranchMaskStack, SWVP_ECX, false);
    RegReg(b, 0x23, SWVP_EDX, SWVP_ECX); // breaking lanes of the current branch
    SwvpEmitStackPeek(&ir->LoopLaneStack, SWVP_EAX, false);
    AluImm(b, kXor, SWVP_EDX, kCodegenFlowAllLanes);
    RegReg(b, 0x23, SWVP_EDX, SWVP_EAX); // lanes that go on iterating
    EarlyExit(node);
    SwvpEmitStackReplace(&ir->LoopLaneStack, SWVP_EDX, false);
    SwvpEmitStackPeek(&ir->BranchMaskStack, SWVP_EAX, false);
    RegReg(b, 0x23, SWVP_EAX, SWVP_EDX);
    StoreMaskWord(b, SWVP_EAX);
}

bool SavesRegisters(const SWVP_LOOP_NODE* loop) {
    return loop->NestingLevel != 0 || loop->InSubroutine;
}

uint32_t EmitLoopHead(SWVP_LOOP_NODE* node, bool withRegister) {
    SWVP_CODE_BUFFER* b = node->Code;
    SWVP_IR_BUILDER* ir = node->Builder;
    if (!node->EndNode)
        SwvpRefuse("loop without its end");
    SwvpPlaceLabel(b, node->Label);
    if (SavesRegisters(node)) {
        if (withRegister)
            SwvpEmitStackPush(&ir->LoopRegisterSaveStack, SWVP_EDI, false);
        SwvpEmitStackPush(&ir->CounterSaveStack, SWVP_EBP, false);
    }
    RegReg(b, 0x33, SWVP_EBP, SWVP_EBP); // xor ebp, ebp
    if (withRegister) {
        SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8B, SWVP_EDI, SWVP_ESI, node->StartOffset);
        AluImm(b, kAnd, SWVP_EDI, SWVP_UNIFORM_INDEX_MASK);
    }
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x3B, SWVP_EBP, SWVP_ESI, node->CountOffset); // cmp ebp, [esi + count]
    SwvpEmitJccLabel(b, kJge, node->EndNode->ExitLabel);
    if (node->ContainsBreak) {
        LoadContextWord(b, SWVP_EAX, kMaskWord);
        SwvpEmitStackPush(&ir->LoopLaneStack, SWVP_EAX, false);
    }
    SwvpPlaceLabel(b, node->TopLabel);
    return 1;
}

uint32_t EmitLoopEnd(SWVP_ENDLOOP_NODE* node, bool withRegister) {
    SWVP_CODE_BUFFER* b = node->Code;
    SWVP_IR_BUILDER* ir = node->Builder;
    SWVP_LOOP_NODE* loop = node->LoopNode;
    if (!loop)
        SwvpRefuse("loop end without its loop");
    SwvpPlaceLabel(b, node->Label);
    SwvpEmitOpModRmImm8(b, SWVP_PREFIX_NONE, 0x83, SwvpMakeModRm(3, kAdd, SWVP_EBP), kLoopStep);
    if (withRegister) {
        SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x03, SWVP_EDI, SWVP_ESI, loop->StepOffset); // add edi, [esi + step]
        AluImm(b, kAnd, SWVP_EDI, SWVP_UNIFORM_INDEX_MASK);
    }
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x3B, SWVP_EBP, SWVP_ESI, loop->CountOffset);
    SwvpEmitJccLabel(b, kJl, loop->TopLabel);
    SwvpPlaceLabel(b, node->BreakLabel);
    if (loop->ContainsBreak) {
        // The lanes that broke run again after the loop, within the enclosing branch.
        SwvpEmitStackDropRead(&ir->LoopLaneStack, SWVP_ECX, false);
        SwvpEmitStackPeek(&ir->BranchMaskStack, SWVP_EDX, false);
        RegReg(b, 0x23, SWVP_EDX, SWVP_ECX);
        StoreMaskWord(b, SWVP_EDX);
    }
    SwvpPlaceLabel(b, node->ExitLabel);
    if (SavesRegisters(loop)) {
        if (withRegister)
            SwvpEmitStackPop(&ir->LoopRegisterSaveStack, SWVP_EDI, false);
        SwvpEmitStackPop(&ir->CounterSaveStack, SWVP_EBP, false);
    }
    return 1;
}

// The per-lane IF once EDX holds the lanes whose condition holds, in bits 0-3.
uint32_t EmitLaneIf(SWVP_BRANCH_NODE* node) {
    SWVP_CODE_BUFFER* b = node->Code;
    SWVP_IR_BUILDER* ir = node->Builder;
    if (!node->EndifNode)
        SwvpRefuse("IF without its ENDIF");
    RegReg(b, 0x85, SWVP_EDX, SWVP_EDX); // test edx, edx
    if (node->ElseNode) {
        // No lane takes the IF side: the ELSE side runs under the enclosing mask, which the ENDIF pops.
        const uint32_t some = SwvpNewLabel(b);
        SwvpEmitJccLabel(b, kJne, some);
        SwvpEmitStackPeek(&ir->BranchMaskStack, SWVP_EAX, false);
        SwvpEmitStackPush(&ir->BranchMaskStack, SWVP_EAX, false);
        SwvpEmitJmpLabel(b, 0xE9, LabelAfter(node->ElseNode));
        SwvpPlaceLabel(b, some);
        RegReg(b, 0x8B, SWVP_ECX, SWVP_EDX); // the condition, kept for the ELSE
    } else {
        SwvpEmitJccLabel(b, kJe, LabelAfter(node->EndifNode));
    }
    ShiftLeft(b, SWVP_EDX, 4);
    SwvpEmitStackPeek(&ir->BranchMaskStack, SWVP_EAX, true);
    AluImm(b, kAnd, SWVP_EAX, 0xFFFFFFF0);
    RegReg(b, 0x23, SWVP_EDX, SWVP_EAX);
    StoreMaskWord(b, LimitToLoopLanes(node, SWVP_EDX, node->ElseNode != nullptr));
    if (node->ElseNode)
        RegReg(b, 0x0B, SWVP_EDX, SWVP_ECX); // or edx, ecx
    SwvpEmitStackPush(&ir->BranchMaskStack, SWVP_EDX, false);
    return 1;
}

} // namespace

uint32_t SwvpEmitLoopNode(SWVP_LOOP_NODE* node) {
    return EmitLoopHead(node, true);
}

uint32_t SwvpEmitRepNode(SWVP_REP_NODE* node) {
    return EmitLoopHead(node, false);
}

uint32_t SwvpEmitEndLoopNode(SWVP_ENDLOOP_NODE* node) {
    return EmitLoopEnd(node, true);
}

uint32_t SwvpEmitEndRepNode(SWVP_ENDREP_NODE* node) {
    return EmitLoopEnd(node, false);
}

uint32_t SwvpEmitBreakNode(SWVP_BREAK_NODE* node) {
    SWVP_CODE_BUFFER* b = node->Code;
    SWVP_IR_BUILDER* ir = node->Builder;
    SwvpPlaceLabel(b, node->Label);
    // Every lane of the current branch leaves the loop.
    SwvpEmitStackPeek(&ir->LoopLaneStack, SWVP_EDX, false);
    SwvpEmitStackPeek(&ir->BranchMaskStack, SWVP_ECX, false);
    AluImm(b, kXor, SWVP_ECX, kCodegenFlowAllLanes);
    RegReg(b, 0x23, SWVP_ECX, SWVP_EDX);
    EarlyExit(node);
    SwvpEmitStackReplace(&ir->LoopLaneStack, SWVP_ECX, false);
    RegReg(b, 0x33, SWVP_EAX, SWVP_EAX);
    StoreMaskWord(b, SWVP_EAX);
    return 1;
}

uint32_t SwvpEmitBreakPNode(SWVP_BREAKP_NODE* node) {
    SwvpPlaceLabel(node->Code, node->Label);
    PredicateLanes(node->Code, node->PredicateComponent, node->Negate);
    LaneBreak(node);
    return 1;
}

uint32_t SwvpEmitBreakCNode(SWVP_BREAKC_NODE* node) {
    SwvpPlaceLabel(node->Code, node->Label);
    if (!CompareLanes(node, node->Operand, node->Predicate))
        return 0;
    LaneBreak(node);
    return 1;
}

uint32_t SwvpEmitIfPredNode(SWVP_IF_PRED_NODE* node) {
    SwvpPlaceLabel(node->Code, node->Label);
    PredicateLanes(node->Code, node->PredicateComponent, node->Negate);
    return EmitLaneIf(node);
}

uint32_t SwvpEmitIfcNode(SWVP_IFC_NODE* node) {
    SwvpPlaceLabel(node->Code, node->Label);
    if (!CompareLanes(node, node->Operand, node->Predicate))
        return 0;
    return EmitLaneIf(node);
}

uint32_t SwvpEmitMaskedElseNode(SWVP_MASKED_ELSE_NODE* node) {
    SWVP_CODE_BUFFER* b = node->Code;
    SWVP_IR_BUILDER* ir = node->Builder;
    if (!node->EndifNode)
        SwvpRefuse("ELSE without its ENDIF");
    SwvpPlaceLabel(b, node->Label);
    // The lanes whose condition failed; none: straight to the ENDIF, which pops the IF's entry.
    SwvpEmitStackPeek(&ir->BranchMaskStack, SWVP_EDX, false);
    AluImm(b, kAnd, SWVP_EDX, 15);
    AluImm(b, kXor, SWVP_EDX, 15);
    SwvpEmitJccLabel(b, kJe, node->EndifNode->Label);
    SwvpEmitStackDropRead(&ir->BranchMaskStack, SWVP_EAX, false);
    ShiftLeft(b, SWVP_EDX, 4);
    RegReg(b, 0x23, SWVP_EDX, SWVP_EAX);
    SwvpEmitStackPush(&ir->BranchMaskStack, SWVP_EDX, false);
    StoreMaskWord(b, LimitToLoopLanes(node, SWVP_EDX, false));
    return 1;
}

uint32_t SwvpEmitMaskedEndIfNode(SWVP_MASKED_ENDIF_NODE* node) {
    SWVP_CODE_BUFFER* b = node->Code;
    SWVP_IR_BUILDER* ir = node->Builder;
    SwvpPlaceLabel(b, node->Label);
    SwvpEmitStackDropRead(&ir->BranchMaskStack, SWVP_EDX, false);
    SwvpEmitStackPeek(&ir->LoopLaneStack, SWVP_ECX, false);
    RegReg(b, 0x23, SWVP_EDX, SWVP_ECX);
    StoreMaskWord(b, SWVP_EDX);
    return 1;
}

uint32_t SwvpEmitIfNode(SWVP_IF_NODE* node) {
    SWVP_CODE_BUFFER* b = node->Code;
    if (!node->EndifNode)
        SwvpRefuse("IF without its ENDIF");
    SwvpPlaceLabel(b, node->Label);
    const uint32_t skip = node->ElseNode ? LabelAfter(node->ElseNode) : LabelAfter(node->EndifNode);
    JumpOnBoolean(b, node->WordOffset, node->BoolRegister, node->Negate, skip);
    return 1;
}

uint32_t SwvpEmitElseNode(SWVP_ELSE_NODE* node) {
    if (!node->EndifNode)
        SwvpRefuse("ELSE without its ENDIF");
    SwvpPlaceLabel(node->Code, node->Label);
    SwvpEmitJmpLabel(node->Code, 0xE9, LabelAfter(node->EndifNode));
    return 1;
}

uint32_t SwvpEmitEndIfNode(SWVP_ENDIF_NODE* node) {
    SwvpPlaceLabel(node->Code, node->Label);
    return 1;
}

uint32_t SwvpEmitCallNode(SWVP_CALL_NODE* node) {
    if (!node->Target)
        SwvpRefuse("call without its label");
    SwvpPlaceLabel(node->Code, node->Label);
    SwvpEmitCallLabel(node->Code, node->Target->Label);
    return 1;
}

uint32_t SwvpEmitCallNzNode(SWVP_CALLNZ_NODE* node) {
    if (!node->Target)
        SwvpRefuse("call without its label");
    // A call on the predicate register would have to run the subroutine for some lanes only.
    if (node->OnPredicate)
        SwvpRefuse("calls on the predicate register are not generated");
    SWVP_CODE_BUFFER* b = node->Code;
    SwvpPlaceLabel(b, node->Label);
    const uint32_t skip = SwvpNewLabel(b);
    JumpOnBoolean(b, node->WordOffset, node->BoolRegister, node->Negate, skip);
    SwvpEmitCallLabel(b, node->Target->Label);
    SwvpPlaceLabel(b, skip);
    return 1;
}

// Calls through a relatively addressed label are not produced by valid streams; a table of absolute code
// addresses would also go stale, since the program's code is copied before every run.
uint32_t SwvpEmitIndexedCallNode(SWVP_INDEXED_CALL_NODE*) {
    SwvpRefuse("indexed calls are not generated");
}

uint32_t SwvpEmitIndexedCallNzNode(SWVP_INDEXED_CALLNZ_NODE*) {
    SwvpRefuse("indexed calls are not generated");
}
