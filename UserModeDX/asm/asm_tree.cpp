// The program tree: symbols' fields, instructions and operands, parameter elements and state chains, the
// output pseudo symbol and the parameter bindings.
#include <cstring>

#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// Typed front of the pool allocator: takes one entry from the pool with this number. It returns
// null when the pool gives nothing, so callers test the result before filling it in.
template <typename T> T* Take(ASM_PROGRAM* program, uint32_t pool) {
    return static_cast<T*>(AsmPoolAlloc(program, AsmPoolRequest(pool)));
}

bool IsFragment(const ASM_PROGRAM* program) {
    return program->type == ASM_PROGRAM_FRAGMENT;
}

// The end of a symbol's alias chain: an alias with a target is followed until a non-alias or an alias
// without target. A chain that loops ends where it would come back.
ASM_NODE* ResolveAlias(ASM_NODE* symbol) {
    // slow moves one alias for every two that symbol moves, so on a closed chain the two must
    // meet. With A -> B -> A the first round brings symbol back to A and slow to B, and the second
    // brings both to A, which ends the walk. The result of a closed chain is therefore still an
    // alias. Only a null argument gives a null result.
    ASM_NODE* slow = symbol;
    while (symbol != nullptr && symbol->kind == ASM_KIND_ALIAS && symbol->aliasTarget != nullptr) {
        symbol = symbol->aliasTarget;
        if (symbol->kind == ASM_KIND_ALIAS && symbol->aliasTarget != nullptr) {
            symbol = symbol->aliasTarget;
            slow = slow->aliasTarget;
            if (symbol == slow)
                break;
        }
    }
    return symbol;
}

// A symbol without register records, or an index beyond them, is passed over silently, so callers
// need not check the index first.
void CountUse(ASM_NODE* symbol, uint32_t index) {
    if (symbol->regInfo != nullptr && index < symbol->regInfoCount)
        ++symbol->regInfo[index].useCount;
}

// The low 32 bits of the value are the float's bit pattern, not a number to convert: 0x3F800000
// stands for 1.0.
uint32_t FloatBits(intptr_t value) {
    return static_cast<uint32_t>(static_cast<uintptr_t>(value));
}

} // namespace

// ---- symbols
ASM_REG_INFO* AsmNewRegInfo(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t count) {
    // A refused count or a failed allocation leaves the symbol's earlier records and count in
    // place, because both fields are written only after the allocation succeeds.
    if (count == 0 || count > 0xFFFF)
        return nullptr;
    auto* info = static_cast<ASM_REG_INFO*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_REG_INFO, count)));
    if (info == nullptr)
        return nullptr;
    symbol->regInfo = info;
    symbol->regInfoCount = count;
    return info;
}

// Selector numbers match AsmSetNodeField for 1 to 7. Pointers come back as integers for the caller
// to cast. An unknown selector gives -1 here, whereas the getters for instructions, operands and
// relative addresses give 0.
intptr_t AsmGetNodeField(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t selector) {
    (void)program;
    switch (selector) {
        case 1:
            return symbol->kind;
        case 2:
            return symbol->regType;
        case 3:
            return symbol->regNumber;
        case 4:
            return reinterpret_cast<intptr_t>(symbol->elements);
        case 5:
            return symbol->elementCount;
        case 6:
            return reinterpret_cast<intptr_t>(symbol->aliasTarget);
        case 7:
            return reinterpret_cast<intptr_t>(symbol->bindingDesc);
        default:
            return -1;
    }
}

// Writes one field chosen by selector and returns the same symbol. Unknown selectors change
// nothing. Selector 4 stores only the list head, without setting owners, count or register
// records; AsmAttachElements does all of that together.
ASM_NODE* AsmSetNodeField(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t selector, intptr_t value) {
    switch (selector) {
        case 1:
            symbol->kind = static_cast<uint32_t>(value);
            // Temporaries and samplers have no element list to size their records from, so a
            // fragment program gives them a single one as soon as the kind is known. CountUse
            // needs it to count uses of element 0. Setting such a kind again replaces the record.
            if (IsFragment(program) && (symbol->kind == ASM_KIND_TEMPORARY || symbol->kind == ASM_KIND_SAMPLER))
                AsmNewRegInfo(program, symbol, 1);
            break;
        case 2:
            symbol->regType = static_cast<uint32_t>(value);
            break;
        case 3:
            symbol->regNumber = static_cast<uint32_t>(value);
            break;
        case 4:
            symbol->elements = reinterpret_cast<ASM_PARAM_ELEMENT*>(value);
            break;
        case 5:
            symbol->elementCount = static_cast<uint32_t>(value);
            break;
        case 6:
            symbol->aliasTarget = reinterpret_cast<ASM_NODE*>(value);
            break;
        case 7:
            symbol->bindingDesc = reinterpret_cast<ASM_BINDING_DESC*>(value);
            break;
        case 8:
            // Not a store: the value is an element index, and the use count of that element goes
            // up by one.
            CountUse(symbol, static_cast<uint32_t>(value));
            break;
        default:
            break;
    }
    return symbol;
}

// ---- instructions
uint32_t AsmCreateInstructionList(ASM_PROGRAM* program) {
    // The list header is a separate tagged allocation, while the instructions themselves come from
    // the program's pool. It must exist before AsmNewInstruction or either insert function runs,
    // since they reach it through program->instructions.
    void* block = nullptr;
    if (AllocTagged(sizeof(ASM_INSTRUCTION_LIST), TAG_ENGINE_3D, &block) != HAL_OK)
        return 0;
    auto* list = static_cast<ASM_INSTRUCTION_LIST*>(block);
    program->instructions = list;
    list->owner = program;
    // first already points at the start of the instruction pool while the list is still empty, so
    // a non-null first does not mean there is an instruction. AsmNewInstruction tests last for
    // that and then sets first itself.
    list->first = static_cast<ASM_INSTRUCTION*>(AsmPoolBase(program, ASM_POOL_INSTRUCTION));
    return 1;
}

namespace {

// Takes and labels an instruction without linking it; the three callers each do their own linking.
ASM_INSTRUCTION* MakeInstruction(ASM_PROGRAM* program, uint32_t type, uint32_t opcode) {
    auto* in = Take<ASM_INSTRUCTION>(program, ASM_POOL_INSTRUCTION);
    if (in == nullptr)
        return nullptr;
    in->type = type;
    in->opcode = opcode;
    // Noted for the whole program at creation time. Changing an opcode later through
    // AsmSetInstructionField does not touch this flag.
    if (opcode == ASM_OPCODE_SWZ)
        program->info->extendedSwizzle = 1;
    return in;
}

} // namespace

// Appends an instruction of the program's own type. It also becomes the list's latest, which the
// insert functions leave pointing where it was.
ASM_INSTRUCTION* AsmNewInstruction(ASM_PROGRAM* program, uint32_t opcode) {
    ASM_INSTRUCTION* in = MakeInstruction(program, program->type, opcode);
    if (in == nullptr)
        return nullptr;
    ASM_INSTRUCTION_LIST* list = program->instructions;
    if (list->last != nullptr) {
        list->last->next = in;
        in->prev = list->last;
    } else {
        list->first = in;
    }
    list->last = in;
    list->latest = in;
    return in;
}

// Links a new instruction ahead of the given one, with a type the caller chooses. A null position
// means the end of the list. In both cases list->latest stays as it was, so inserted instructions
// do not pass for the one most recently appended.
ASM_INSTRUCTION* AsmInsertInstructionBefore(ASM_PROGRAM* program, uint32_t type, uint32_t opcode,
                                            ASM_INSTRUCTION* instruction) {
    if (instruction == nullptr) {
        ASM_INSTRUCTION_LIST* list = program->instructions;
        // Saved because AsmNewInstruction moves latest to the new instruction; it is put back
        // below once the append has succeeded. The type is overwritten for a similar reason, as
        // the append uses the program's type.
        ASM_INSTRUCTION* latest = list->latest;
        ASM_INSTRUCTION* in = AsmNewInstruction(program, opcode);
        if (in != nullptr) {
            in->type = type;
            list->latest = latest;
        }
        return in;
    }
    ASM_INSTRUCTION* in = MakeInstruction(program, type, opcode);
    if (in == nullptr)
        return nullptr;
    // The new instruction gets both its links before its neighbours change, since
    // instruction->prev is still needed to find the predecessor. Without a predecessor the new
    // instruction becomes the list's first.
    in->next = instruction;
    in->prev = instruction->prev;
    if (instruction->prev != nullptr)
        instruction->prev->next = in;
    else
        program->instructions->first = in;
    instruction->prev = in;
    return in;
}

// Mirror image of AsmInsertInstructionBefore, and a null position likewise appends. Inserting
// behind the final instruction must move list->last, or the next append would link itself to the
// wrong one and cut this one off.
ASM_INSTRUCTION* AsmInsertInstructionAfter(ASM_PROGRAM* program, uint32_t type, uint32_t opcode,
                                           ASM_INSTRUCTION* instruction) {
    if (instruction == nullptr)
        return AsmInsertInstructionBefore(program, type, opcode, nullptr);
    ASM_INSTRUCTION* in = MakeInstruction(program, type, opcode);
    if (in == nullptr)
        return nullptr;
    in->prev = instruction;
    in->next = instruction->next;
    if (instruction->next != nullptr)
        instruction->next->prev = in;
    else
        program->instructions->last = in;
    instruction->next = in;
    return in;
}

// Selectors are sparse, and numbers without a case are ignored. Control, texture unit and texture
// target keep only the low 8 bits of the value.
ASM_INSTRUCTION* AsmSetInstructionField(ASM_PROGRAM* program, ASM_INSTRUCTION* in, uint32_t selector, intptr_t value) {
    (void)program;
    switch (selector) {
        case 1:
            in->opcode = static_cast<uint32_t>(value);
            break;
        case 2:
            in->flags = static_cast<uint32_t>(value);
            break;
        case 3:
            in->control = static_cast<uint8_t>(value);
            break;
        case 4:
            in->textureUnit = static_cast<uint8_t>(value);
            break;
        case 5:
            in->textureTarget = static_cast<uint8_t>(value);
            break;
        case 8:
            // Held to 4, the number of source slots that selectors 9 to 12 can reach. The
            // comparison is unsigned, so a negative value also ends up as 4.
            in->srcCount = static_cast<uint32_t>(value) <= 4 ? static_cast<uint32_t>(value) : 4;
            break;
        case 9:
        case 10:
        case 11:
        case 12:
            // Selector 9 is the first source, so 11 fills src[2]. srcCount is not adjusted and has
            // to be set through selector 8.
            in->src[selector - 9] = reinterpret_cast<ASM_SRC_OPERAND*>(value);
            break;
        case 13:
            // The value is ignored: this selector can only switch the mark on.
            in->internalMove = 1;
            break;
        case 19:
            in->dst = reinterpret_cast<ASM_DST_OPERAND*>(value);
            break;
        default:
            break;
    }
    return in;
}

// Uses the selector numbers of AsmSetInstructionField. An unknown selector gives 0, which looks
// the same as a field that holds 0.
intptr_t AsmGetInstructionField(ASM_PROGRAM* program, ASM_INSTRUCTION* in, uint32_t selector) {
    (void)program;
    switch (selector) {
        case 1:
            return in->opcode;
        case 2:
            return in->flags;
        case 3:
            return in->control;
        case 4:
            return in->textureUnit;
        case 5:
            return in->textureTarget;
        case 8:
            return in->srcCount;
        case 9:
        case 10:
        case 11:
        case 12:
            return reinterpret_cast<intptr_t>(in->src[selector - 9]);
        case 13:
            return in->internalMove;
        case 19:
            return reinterpret_cast<intptr_t>(in->dst);
        default:
            return 0;
    }
}

// ---- operands
namespace {

// In a fragment program an operand names the end of the symbol's alias chain and counts a use of the element;
// a temporary named after the colour output was written is marked.
ASM_NODE* NameOperand(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t index) {
    // Vertex programs keep the symbol exactly as named, aliases included, and count no uses. Code
    // that compares operand symbols must therefore resolve aliases itself, as AsmIsOutputOperand
    // does.
    if (!IsFragment(program) || symbol == nullptr)
        return symbol;
    symbol = ResolveAlias(symbol);
    CountUse(symbol, index);
    // Depends on the order of the calls: colorWritten is read at the moment the operand is made,
    // so operands created before it is set leave the temporary unmarked.
    if (symbol->kind == ASM_KIND_TEMPORARY && program->info->colorWritten != 0)
        symbol->flags |= 1;
    return symbol;
}

} // namespace

// The operand is taken from the pool before the symbol is named, so a failed allocation counts no
// use. The index is stored unchecked; one beyond the symbol's records is merely not counted.
ASM_SRC_OPERAND* AsmNewSrcOperand(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t index) {
    auto* operand = Take<ASM_SRC_OPERAND>(program, ASM_POOL_SRC_OPERAND);
    if (operand == nullptr)
        return nullptr;
    operand->symbol = NameOperand(program, symbol, index);
    operand->elementIndex = index;
    return operand;
}

// Same steps as AsmNewSrcOperand, so in a fragment program a write raises the element's use count
// just as a read does.
ASM_DST_OPERAND* AsmNewDstOperand(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t index) {
    auto* operand = Take<ASM_DST_OPERAND>(program, ASM_POOL_DST_OPERAND);
    if (operand == nullptr)
        return nullptr;
    operand->symbol = NameOperand(program, symbol, index);
    operand->elementIndex = index;
    return operand;
}

ASM_REL_ADDRESS* AsmNewRelAddress(ASM_PROGRAM* program) {
    return Take<ASM_REL_ADDRESS>(program, ASM_POOL_REL_ADDRESS);
}

// Has no case for ASM_SELECT_SYMBOL, although AsmGetSrcField can read it: the symbol is fixed at
// creation, where alias resolution and use counting take place.
ASM_SRC_OPERAND* AsmSetSrcField(ASM_PROGRAM* program, ASM_SRC_OPERAND* operand, uint32_t selector, intptr_t value) {
    (void)program;
    switch (selector) {
        case ASM_SELECT_SWIZZLE:
            operand->swizzle = static_cast<uint32_t>(value);
            break;
        case ASM_SELECT_MODIFIER:
            operand->modifier = static_cast<uint32_t>(value);
            break;
        case ASM_SELECT_SCALAR:
            operand->scalarSuffix = static_cast<uint32_t>(value);
            break;
        case ASM_SELECT_REL_ADDRESS:
            operand->relAddress = reinterpret_cast<ASM_REL_ADDRESS*>(value);
            break;
        default:
            break;
    }
    return operand;
}

intptr_t AsmGetSrcField(ASM_PROGRAM* program, ASM_SRC_OPERAND* operand, uint32_t selector) {
    (void)program;
    switch (selector) {
        case ASM_SELECT_SWIZZLE:
            return operand->swizzle;
        case ASM_SELECT_MODIFIER:
            return operand->modifier;
        case ASM_SELECT_SCALAR:
            return operand->scalarSuffix;
        case ASM_SELECT_REL_ADDRESS:
            return reinterpret_cast<intptr_t>(operand->relAddress);
        case ASM_SELECT_SYMBOL:
            return reinterpret_cast<intptr_t>(operand->symbol);
        default:
            return 0;
    }
}

// Any selector other than ASM_SELECT_WRITE_MASK leaves the operand untouched. The mask is stored
// as given, without a range check.
ASM_DST_OPERAND* AsmSetDstMask(ASM_PROGRAM* program, ASM_DST_OPERAND* operand, uint32_t selector, uint32_t mask) {
    (void)program;
    if (selector == ASM_SELECT_WRITE_MASK)
        operand->writeMask = mask;
    return operand;
}

// Selector 6 is the operand that supplies the address and 7 the signed offset added as a plain
// field; other selectors do nothing.
ASM_REL_ADDRESS* AsmSetRelAddressField(ASM_PROGRAM* program, ASM_REL_ADDRESS* address, uint32_t selector,
                                       intptr_t value) {
    (void)program;
    if (selector == 6)
        address->addressOperand = reinterpret_cast<ASM_SRC_OPERAND*>(value);
    else if (selector == 7)
        address->offset = static_cast<int32_t>(value);
    return address;
}

intptr_t AsmGetRelAddressField(ASM_PROGRAM* program, ASM_REL_ADDRESS* address, uint32_t selector) {
    (void)program;
    if (selector == 6)
        return reinterpret_cast<intptr_t>(address->addressOperand);
    if (selector == 7)
        return address->offset;
    return 0;
}

// ---- elements and state tokens
ASM_PARAM_ELEMENT* AsmNewParamElement(ASM_PROGRAM* program) {
    return Take<ASM_PARAM_ELEMENT>(program, ASM_POOL_PARAM_ELEMENT);
}

// Puts a new element in front of an existing list, whose head the caller passes as next. Owners
// and counts are left to AsmAttachElements, which should run once the list is complete.
ASM_PARAM_ELEMENT* AsmNewParamElementLinked(ASM_PROGRAM* program, ASM_PARAM_ELEMENT* next) {
    ASM_PARAM_ELEMENT* element = AsmNewParamElement(program);
    if (element != nullptr)
        element->next = next;
    return element;
}

// Selectors 0 to 3 set one component of the constant from raw float bits; 4 to 7 set the
// bookkeeping fields.
ASM_PARAM_ELEMENT* AsmSetElementField(ASM_PROGRAM* program, ASM_PARAM_ELEMENT* element, uint32_t selector,
                                      intptr_t value) {
    (void)program;
    switch (selector) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const uint32_t bits = FloatBits(value);
            // Copied byte for byte, so the bit pattern arrives unchanged; an assignment would
            // convert the integer to a float by value.
            std::memcpy(&element->value.xyzw[selector], &bits, sizeof bits);
            break;
        }
        case 4:
            element->state = static_cast<uint32_t>(value);
            break;
        case 5:
            element->reg = static_cast<uint32_t>(value);
            break;
        case 6:
            element->regCount = static_cast<uint32_t>(value);
            break;
        case 7:
            element->owner = reinterpret_cast<ASM_NODE*>(value);
            break;
        default:
            break;
    }
    return element;
}

ASM_STATE_TOKEN* AsmNewStateToken(ASM_PROGRAM* program, uint32_t code) {
    return AsmNewStateTokenLinked(program, code, nullptr);
}

// Builds chains from the back, as next is the token that follows. Only code and next are set here;
// the item is filled in separately, through selector 2 of AsmSetStateTokenField or directly as
// CopyChain does.
ASM_STATE_TOKEN* AsmNewStateTokenLinked(ASM_PROGRAM* program, uint32_t code, ASM_STATE_TOKEN* next) {
    auto* token = Take<ASM_STATE_TOKEN>(program, ASM_POOL_STATE_TOKEN);
    if (token == nullptr)
        return nullptr;
    token->code = code;
    token->next = next;
    return token;
}

ASM_STATE_TOKEN* AsmSetStateTokenField(ASM_PROGRAM* program, ASM_STATE_TOKEN* token, uint32_t selector,
                                       intptr_t value) {
    (void)program;
    if (selector == 1)
        token->code = static_cast<uint32_t>(value);
    else if (selector == 2 && value != 0)
        token->item = *reinterpret_cast<const uint32_t*>(value);
    return token;
}

namespace {

// The index goes in bits 8 to 15 and is cut to 8 bits: index 5 adds 0x500 to the kind.
constexpr uint32_t SingleItem(uint32_t index) {
    return ASM_ITEM_SINGLE | (index & 0xFF) << 8;
}

// A copy of the chain in which the token at position rangeAt becomes a single-index token for index.
ASM_STATE_TOKEN* CopyChain(ASM_PROGRAM* program, const ASM_STATE_TOKEN* chain, const ASM_STATE_TOKEN* range,
                           uint32_t index) {
    ASM_STATE_TOKEN* head = nullptr;
    ASM_STATE_TOKEN* tail = nullptr;
    for (const ASM_STATE_TOKEN* t = chain; t != nullptr; t = t->next) {
        ASM_STATE_TOKEN* copy = AsmNewStateTokenLinked(program, t->code, nullptr);
        if (copy == nullptr)
            return nullptr;
        // The token is recognised by its address, not by its item kind, because
        // AsmExpandRangedElement has already rewritten the original range token as a single index
        // before it asks for copies.
        copy->item = t == range ? SingleItem(index) : t->item;
        (tail != nullptr ? tail->next : head) = copy;
        tail = copy;
    }
    return head;
}

} // namespace

// Turns a chain holding an index range into one element per index. The range 2 to 5 leaves the
// given element with index 2 and links three new ones behind it for 3, 4 and 5. The element keeps
// the caller's chain and changes it in place, while each added element gets its own copy. Only the
// first range token is expanded.
uint32_t AsmExpandRangedElement(ASM_PROGRAM* program, ASM_PARAM_ELEMENT* element, ASM_STATE_TOKEN* chain) {
    element->value.stateChain = chain;
    element->state = 1;
    ASM_STATE_TOKEN* range = chain;
    while (range != nullptr && AsmItemKind(range->item) != ASM_ITEM_RANGE)
        range = range->next;
    // A chain without a range needs just the one element, which is already complete.
    if (range == nullptr)
        return 1;
    const uint32_t first = AsmItemByte(range->item, 2);
    const uint32_t last = AsmItemByte(range->item, 3);
    // Both ends were read beforehand, since this overwrites them. An equal or reversed range stops
    // after this step, leaving a single element for first.
    range->item = SingleItem(first);
    if (first >= last)
        return 1;
    ASM_PARAM_ELEMENT* previous = element;
    for (uint32_t index = first + 1; index <= last; ++index) {
        ASM_PARAM_ELEMENT* added = AsmNewParamElement(program);
        ASM_STATE_TOKEN* copy = added != nullptr ? CopyChain(program, chain, range, index) : nullptr;
        // Elements linked in earlier rounds stay in the list on failure, so a result of 0 can
        // leave the range partly expanded.
        if (copy == nullptr)
            return 0;
        added->value.stateChain = copy;
        added->state = 1;
        // Linking behind previous keeps the indices ascending and carries along whatever followed
        // the original element, which ends up after the last added one.
        added->next = previous->next;
        previous->next = added;
        previous = added;
    }
    return 1;
}

// Run this after ranges are expanded, because it counts the list as it stands and makes one
// register record per element. An empty list succeeds without records. On failure the elements and
// their count are already attached, but no new records are.
uint32_t AsmAttachElements(ASM_PROGRAM* program, ASM_NODE* symbol, ASM_PARAM_ELEMENT* first) {
    symbol->elements = first;
    uint32_t count = 0;
    for (ASM_PARAM_ELEMENT* e = first; e != nullptr; e = e->next) {
        e->owner = symbol;
        ++count;
    }
    symbol->elementCount = count;
    return count == 0 || AsmNewRegInfo(program, symbol, count) != nullptr ? 1 : 0;
}

// Builds the symbol, expands the chain into elements and attaches them. AsmAttachElements then
// replaces the count of 1 set here with the real number of elements.
ASM_NODE* AsmCreateOutputSymbol(ASM_PROGRAM* program, ASM_STATE_TOKEN* chain) {
    ASM_NODE* symbol = AsmAddSymbol(program, "OUTPUT");
    if (symbol == nullptr)
        return nullptr;
    symbol->kind = ASM_KIND_OUTPUT;
    symbol->elementCount = 1;
    ASM_PARAM_ELEMENT* element = AsmNewParamElement(program);
    if (element == nullptr || AsmExpandRangedElement(program, element, chain) == 0 ||
        AsmAttachElements(program, symbol, element) == 0)
        return nullptr;
    // Recorded only when every step has worked, so a failed attempt does not change which symbol
    // counts as the output.
    program->info->outputSymbol = symbol;
    return symbol;
}

ASM_NODE* AsmGetOutputSymbol(ASM_PROGRAM* program) {
    return program->info->outputSymbol;
}

void AsmSetOutputSymbol(ASM_PROGRAM* program, ASM_NODE* symbol) {
    program->info->outputSymbol = symbol;
}

uint32_t AsmIsOutputOperand(ASM_PROGRAM* program, const ASM_DST_OPERAND* operand) {
    if (operand == nullptr || operand->symbol == nullptr)
        return 0;
    // Both sides must be final symbols for the comparison to work: a vertex program's operand may
    // still name an alias of the output. Before an output symbol is recorded nothing matches, as
    // the resolved symbol is not null.
    return ResolveAlias(operand->symbol) == program->info->outputSymbol ? 1 : 0;
}

// The mask has one bit per component, so 15 is a full write and 7 leaves one component out. It is
// passed in separately; the operand's own writeMask is not read. A mask of 0 also counts as
// partial.
uint32_t AsmIsPartialOutputWrite(ASM_PROGRAM* program, const ASM_DST_OPERAND* operand, uint32_t mask) {
    return AsmIsOutputOperand(program, operand) != 0 && mask != 15 ? 1 : 0;
}

namespace {

constexpr uint32_t kCodeResult = 5;
constexpr uint32_t kCodeColor = 1;
constexpr uint32_t kCodeDepth = 13;

// Tests only the start of the chain, so further tokens do not matter. An empty chain or one with a
// single token gives 0.
uint32_t FirstTwoCodes(const ASM_STATE_TOKEN* chain, uint32_t first, uint32_t second) {
    return chain != nullptr && chain->code == first && chain->next != nullptr && chain->next->code == second ? 1 : 0;
}

} // namespace

uint32_t AsmIsResultColorTokens(ASM_PROGRAM* program, const ASM_STATE_TOKEN* chain) {
    (void)program;
    return FirstTwoCodes(chain, kCodeResult, kCodeColor);
}

uint32_t AsmIsResultDepthTokens(ASM_PROGRAM* program, const ASM_STATE_TOKEN* chain) {
    (void)program;
    return FirstTwoCodes(chain, kCodeResult, kCodeDepth);
}

// ---- parameter bindings
namespace {

// The mask is unshifted: it is applied to the code before shifting, and shifted itself when the
// old bits are cleared.
struct CODE_FIELD {
    uint32_t shift;
    uint32_t mask;
};
// Selectors 1 to 5: where the token code goes in the packed word.
constexpr CODE_FIELD kCodeFields[ASM_BINDING_MAX_TOKENS] = {{0, 0xF}, {4, 0xFF}, {12, 0xFF}, {20, 0xFF}, {28, 0xF}};

} // namespace

// The low half of request is the selector. Its high half is the token code for selectors 1 to 5
// and the item index for selector 6, so 0x00010002 means code 1 in the second place. Unknown
// selectors change nothing.
ASM_PARAM_BINDING* AsmSetBindingField(ASM_PROGRAM* program, ASM_PARAM_BINDING* binding, uint32_t request,
                                      uint32_t value) {
    const uint32_t selector = request & 0xFFFF;
    const uint32_t code = request >> 16;
    if (selector >= 1 && selector <= 5) {
        const CODE_FIELD& field = kCodeFields[selector - 1];
        binding->code = (binding->code & ~(field.mask << field.shift)) | (code & field.mask) << field.shift;
        // The first token contributes only its code; the items of tokens two to five go to item[0]
        // to item[3].
        if (selector >= 2) {
            binding->item[selector - 2] = value;
            if (AsmItemKind(value) == ASM_ITEM_RANGE) {
                const uint32_t first = AsmItemByte(value, 2);
                const uint32_t last = AsmItemByte(value, 3);
                if (last >= first) {
                    binding->regCount = static_cast<uint16_t>(last - first + 1);
                    // Adds one less than the register count because AsmNewBinding has already
                    // counted one. A range of 4 to 7 gives regCount 4 and raises the counter by 3.
                    // Storing the same range again would raise it again.
                    program->info->constantCounter += last - first;
                }
            }
        }
    } else if (selector == 6) {
        if (code < 4)
            binding->item[code] = value;
    } else if (selector == 7) {
        binding->regIndex = static_cast<uint16_t>(value);
    }
    return binding;
}

// Resets the whole binding and then packs the tokens in chain order, so register fields set
// earlier do not survive. An empty chain succeeds and leaves the reset binding. Ranges in the
// chain still raise the program's constant counter, even when the binding is only used for
// comparison.
uint32_t AsmTokensToBinding(ASM_PROGRAM* program, const ASM_STATE_TOKEN* chain, ASM_PARAM_BINDING* binding) {
    *binding = {};
    uint32_t selector = 1;
    for (const ASM_STATE_TOKEN* t = chain; t != nullptr; t = t->next, ++selector) {
        // Checked before the store, which keeps the selector inside the code table. When a chain
        // is too long, the tokens before this point have already been packed.
        if (selector > ASM_BINDING_MAX_TOKENS)
            return 0;
        AsmSetBindingField(program, binding, selector | t->code << 16, t->item);
    }
    return 1;
}

// Builds an item word byte by byte. Selector 0 replaces the entire word and so has to come first;
// 1 to 3 change only their own byte. Selector 0 with 2, then 2 with 4, then 3 with 7 gives
// 0x07040002. Higher selectors leave the word alone.
uint32_t* AsmSetBindingItem(ASM_PROGRAM* program, uint32_t* word, uint32_t selector, uint32_t value) {
    (void)program;
    if (selector == 0)
        *word = value & 0xFF;
    else if (selector <= 3)
        *word = (*word & ~(0xFFu << (8 * selector))) | (value & 0xFF) << (8 * selector);
    return word;
}

ASM_PARAM_BINDING* AsmNewBinding(ASM_PROGRAM* program) {
    auto* binding = Take<ASM_PARAM_BINDING>(program, ASM_POOL_BINDING);
    if (binding == nullptr)
        return nullptr;
    ASM_PROGRAM_INFO* info = program->info;
    // Reserves the next constant register. With the counter at 10, the binding gets register 10
    // and the counter moves to 11. If AsmSetBindingField then stores the range 4 to 7, the counter
    // reaches 14, where the next binding starts. The range must be stored before that next binding
    // is made, or their registers would overlap.
    binding->regIndex = static_cast<uint16_t>(info->constantCounter);
    binding->regCount = 1;
    ++info->constantCounter;
    info->lastBinding = binding;
    return binding;
}
