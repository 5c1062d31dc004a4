// Register and constant assignment of fragment and vertex programs, the source-conflict split and the
// negative-offset rewrite.
#include <algorithm>
#include <cstring>

#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kUnused = 0xFFFFFFFFu; // a use word of an element no instruction reads
constexpr uint32_t kIdentitySwizzle = 0x03020100u;
constexpr uint32_t kSwizzleX = 0x00000000u;
constexpr uint32_t kOpcodeMov = 1;
constexpr uint32_t kOpcodeAdd = 2;
constexpr uint32_t kOpcodeAddressLoad = 0x65;
constexpr uint32_t kMaskX = 1;
constexpr uint32_t kAssignMaskAll = 15;
// Upper bound for work->negativeOffsetCount. AsmResolveNegativeOffset gives up with null once
// three operands have taken a slot, and each slot keeps its own temporary number in
// work->cachedTemp.
constexpr uint32_t kNegativeOffsetSlots = 3;
// The numbers of the internal temporaries follow those of the declared ones.
constexpr uint32_t kMaxInternalTemp = ASM_MAX_DECLARED_TEMPORARIES + kNegativeOffsetSlots;
// Both program kinds place this literal ahead of their own constants: AsmResolveFragmentSymbols
// appends it first, and AsmBuildConstTable makes it entry 0.
constexpr float kBuiltInC0[4] = {0.0f, -1.0f, 1.0f, 0.5f};
// pi, 0.5, 2 pi, 1 / (2 pi)
constexpr uint32_t kBuiltInC1Bits[4] = {0x40490FDBu, 0x3F000000u, 0x40C90FDBu, 0x3E22F983u};
constexpr char kInternalTemp0[] = "0internal_temp";
constexpr char kInternalTemp1[] = "1internal_temp";

// Fragment attribute and output bindings by packed code word.
struct FRAGMENT_INPUT_ROW {
    // Compared with the code of the ASM_PARAM_BINDING that AsmTokensToBinding fills. A code
    // without a row leaves the symbol's register fields as they were.
    uint32_t code;
    uint32_t regType;
    uint32_t reg;
    uint32_t attribute;
};
constexpr FRAGMENT_INPUT_ROW kFragmentInputs[] = {
    {0x1013, ASM_VREG_INPUT, 0, 1},  // fragment.color.primary
    {0x2013, ASM_VREG_INPUT, 1, 2},  // fragment.color.secondary
    {0x33, ASM_VREG_INPUT, 2, 3},    // fragment.fogcoord
    {0x43, ASM_FREG_MISCTYPE, 0, 0}, // fragment.position
};
// Texture coordinates have no row in the table because their register depends on the number in the
// binding's first item. Their attribute numbers follow the rows above, so coordinate 3 becomes
// attribute 4 + 3 = 7.
constexpr uint32_t kFragmentTexCoord = 0x23;
constexpr uint32_t kFragmentTexCoordBase = 4;
constexpr uint32_t kFragmentColorOut = 0x15;
constexpr uint32_t kFragmentDepthOut = 0xD5;

// Vertex outputs by output number.
struct VERTEX_OUTPUT_ROW {
    uint32_t regType;
    uint32_t reg;
};
// Indexed directly by the descriptor number of an output, so the order of the rows is part of the
// contract. AsmVertexRegisterType reads the type and AsmAssignSymbolRegister the register from the
// same row, and both must check kVertexOutputCount first.
constexpr VERTEX_OUTPUT_ROW kVertexOutputs[] = {
    {ASM_VREG_RASTOUT, 0},   {ASM_VREG_ATTROUT, 0},   {ASM_VREG_ATTROUT, 1},   {ASM_VREG_ATTROUT, 2},
    {ASM_VREG_ATTROUT, 3},   {ASM_VREG_RASTOUT, 1},   {ASM_VREG_RASTOUT, 2},   {ASM_VREG_TEXCRDOUT, 0},
    {ASM_VREG_TEXCRDOUT, 1}, {ASM_VREG_TEXCRDOUT, 2}, {ASM_VREG_TEXCRDOUT, 3}, {ASM_VREG_TEXCRDOUT, 4},
    {ASM_VREG_TEXCRDOUT, 5}, {ASM_VREG_TEXCRDOUT, 6}, {ASM_VREG_TEXCRDOUT, 7},
};
constexpr uint32_t kVertexOutputCount = sizeof kVertexOutputs / sizeof kVertexOutputs[0];

// The symbols of the program in list order.
ASM_NODE* FirstSymbol(ASM_PROGRAM* program) {
    // A null last marks an empty list, so first is consulted only when last is set.
    // AsmSplitSourceConflicts tests the instruction list in the same way.
    return program->symbols->last != nullptr ? program->symbols->first : nullptr;
}

// Appends an element to the constant list (a fixed pool: a full list stores error code 16).
bool AppendConstant(ASM_PROGRAM* program, ASM_PARAM_ELEMENT* element) {
    auto** slot = static_cast<ASM_PARAM_ELEMENT**>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_CONSTANT)));
    if (slot == nullptr)
        return false;
    *slot = element;
    // constantCount counts list entries, while constantCounter hands out register numbers. Callers
    // advance the second one themselves.
    ++program->info->constantCount;
    return true;
}

// A literal element of the constant list at register reg.
bool AppendLiteral(ASM_PROGRAM* program, uint32_t reg, const float* xyzw) {
    ASM_PARAM_ELEMENT* element = AsmNewParamElement(program);
    if (element == nullptr)
        return false;
    element->reg = reg;
    element->regCount = 1;
    std::memcpy(element->value.xyzw, xyzw, sizeof element->value.xyzw);
    return AppendConstant(program, element);
}

uint32_t BindingCount(const ASM_PROGRAM_INFO* info) {
    // lastBinding points at the last binding itself, not past it, hence the + 1; null means that
    // there are none yet.
    return info->lastBinding != nullptr ? static_cast<uint32_t>(info->lastBinding - info->firstBinding) + 1 : 0;
}

bool IsUsed(const ASM_BINDING_DESC* desc) {
    // Only the first use word is examined, which is enough for kinds that take one register.
    // Parameters are checked word by word in AsmBuildConstTable instead.
    return desc->useArray != nullptr && ((desc->flags & ASM_DESC_ALL_USED) != 0 || desc->useArray[0] != 0);
}

uint32_t ItemCount(const ASM_BINDING_DESC* desc) {
    return desc->flags & ASM_DESC_COUNT_MASK;
}

// A temporary descriptor of number n with a one-word use array set to 1.
ASM_BINDING_DESC* UsedTempDesc(ASM_PROGRAM* program, uint32_t n) {
    ASM_BINDING_DESC* desc = AsmNewBindingDesc(program, ASM_KIND_TEMPORARY, n, 1);
    uint32_t* use = desc != nullptr ? AsmEnsureUseArray(program, desc) : nullptr;
    if (use == nullptr)
        return nullptr;
    // A nonzero word makes IsUsed true, so AsmAssignSymbolRegister gives the temporary a number
    // instead of kUnused.
    use[0] = 1;
    return desc;
}

// The symbol named after a descriptor, or a new one of the kind with that descriptor.
ASM_NODE* SymbolOfDesc(ASM_PROGRAM* program, ASM_BINDING_DESC* desc, uint32_t kind) {
    // Null passes straight through, so a call to UsedTempDesc can be nested here and its failure
    // surfaces as a null symbol.
    if (desc == nullptr)
        return nullptr;
    char name[ASM_DESC_NAME_BYTES];
    AsmBindingDescName(program, desc, name);
    // The name built from the descriptor is the key, so asking again for the same temporary yields
    // the same node. A symbol found this way is returned with the kind and descriptor it already
    // has.
    ASM_NODE* symbol = AsmFindSymbol(program, name);
    if (symbol != nullptr)
        return symbol;
    symbol = AsmAddSymbol(program, name);
    if (symbol == nullptr)
        return nullptr;
    AsmSetNodeField(program, symbol, 1, kind);
    AsmSetNodeField(program, symbol, 7, reinterpret_cast<intptr_t>(desc));
    return symbol;
}

// A source operand of element 0 with the swizzle and a relative record without address register.
ASM_SRC_OPERAND* NewSource(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t swizzle) {
    // Accepting a null symbol lets a caller pass on the result of a failed lookup.
    // AppendInstruction rejects a null first source in turn.
    if (symbol == nullptr)
        return nullptr;
    ASM_SRC_OPERAND* src = AsmNewSrcOperand(program, symbol, 0);
    ASM_REL_ADDRESS* rel = src != nullptr ? AsmNewRelAddress(program) : nullptr;
    if (rel == nullptr)
        return nullptr;
    src->swizzle = swizzle;
    src->relAddress = rel;
    return src;
}

ASM_INSTRUCTION* AppendInstruction(ASM_PROGRAM* program, uint32_t opcode, ASM_NODE* dst, uint32_t mask,
                                   ASM_SRC_OPERAND* a, ASM_SRC_OPERAND* b) {
    if (dst == nullptr || a == nullptr)
        return nullptr;
    // The destination operand is made before the instruction, so a failure here leaves no
    // instruction without operands in the program.
    ASM_DST_OPERAND* d = AsmNewDstOperand(program, dst, 0);
    ASM_INSTRUCTION* in = d != nullptr ? AsmNewInstruction(program, opcode) : nullptr;
    if (in == nullptr)
        return nullptr;
    d->writeMask = mask;
    in->dst = d;
    in->src[0] = a;
    in->src[1] = b;
    in->srcCount = b != nullptr ? 2 : 1;
    return in;
}

const ASM_BINDING_DESC* OperandDesc(const ASM_SRC_OPERAND* operand) {
    return operand != nullptr && operand->symbol != nullptr ? operand->symbol->bindingDesc : nullptr;
}

bool IsKind(const ASM_SRC_OPERAND* operand, uint32_t kind) {
    const ASM_BINDING_DESC* desc = OperandDesc(operand);
    // An operand without a symbol or descriptor is of no kind, so the conflict tests treat it as
    // neither parameter, attribute nor temporary.
    return desc != nullptr && desc->kind == kind;
}

} // namespace

// ---- fragment programs

uint32_t AsmPoolFragmentParam(ASM_PROGRAM* program, ASM_NODE* symbol) {
    ASM_PROGRAM_INFO* info = program->info;
    // k is the register index inside the symbol and selects the regInfo entry to test. It moves by
    // one for an element that is skipped and by the register count for one that is placed.
    uint32_t k = 0;
    for (ASM_PARAM_ELEMENT* e = symbol->elements; e != nullptr; e = e->next) {
        if (symbol->regInfo == nullptr || k >= symbol->regInfoCount || symbol->regInfo[k].useCount == 0) {
            ++k; // no instruction reads the element: no register
            continue;
        }
        uint32_t n = 1;
        // A nonzero state means that the value is a token chain naming GL state, which becomes a
        // binding. Otherwise the value is four literal floats, which go to the constant list.
        if (e->state != 0) {
            ASM_PARAM_BINDING b{};
            if (AsmTokensToBinding(program, e->value.stateChain, &b) == 0)
                return 0;
            ASM_PARAM_BINDING* found = nullptr;
            const uint32_t count = BindingCount(info);
            for (uint32_t i = 0; i < count && found == nullptr; ++i) {
                ASM_PARAM_BINDING* at = info->firstBinding + i;
                // The whole item array is compared bytewise. This works because b starts zeroed,
                // so item words that the tokens do not fill match those of an equal binding.
                if (at->code == b.code && std::memcmp(at->item, b.item, sizeof b.item) == 0)
                    found = at;
            }
            if (found == nullptr) {
                found = AsmNewBinding(program);
                if (found == nullptr)
                    return 0;
                found->code = b.code;
                std::memcpy(found->item, b.item, sizeof b.item);
                found->regCount = 1;
            }
            // The register of a state element comes from the binding, whether found or new. Two
            // parameters naming the same state therefore read the same register.
            e->reg = found->regIndex;
            n = found->regCount;
        } else {
            bool found = false;
            for (uint32_t i = 0; i < info->constantCount && !found; ++i) {
                const ASM_PARAM_ELEMENT* c = info->constants[i];
                // The comparison is by bits, so 0.0 and -0.0 stay separate constants here. The
                // list already holds the two built-in literals, so a parameter {0, -1, 1, 0.5}
                // takes the built-in's register and adds nothing.
                if (std::memcmp(c->value.xyzw, e->value.xyzw, sizeof e->value.xyzw) == 0) {
                    e->reg = c->reg;
                    found = true;
                }
            }
            if (!found) {
                // The register is stored in the element before it joins the list, since later
                // searches copy it from there. The counter moves only after the append has
                // succeeded.
                e->reg = info->constantCounter;
                if (!AppendConstant(program, e))
                    return 0;
                ++info->constantCounter;
            }
        }
        e->regCount = n;
        k += n;
        if (k - 1 < symbol->regInfoCount)
            symbol->regInfo[k - 1].reg = e->reg;
    }
    // The symbol as a whole is numbered by its first element; the other elements are reached
    // through regInfo.
    if (symbol->elements != nullptr)
        symbol->regNumber = symbol->elements->reg;
    return 1;
}

// The built-in literals must be appended before the symbol walk, so that they take the first two
// numbers of constantCounter and are there for parameters to merge with. The walk then handles
// each symbol by kind, in list order, and stops with 0 only when a constant or parameter cannot be
// placed.
uint32_t AsmResolveFragmentSymbols(ASM_PROGRAM* program) {
    ASM_PROGRAM_INFO* info = program->info;
    float c1[4];
    // Copying the words keeps the exact bit patterns of the floats, with no decimal conversion in
    // between.
    std::memcpy(c1, kBuiltInC1Bits, sizeof c1);
    for (const float* builtIn : {kBuiltInC0, static_cast<const float*>(c1)}) {
        if (!AppendLiteral(program, info->constantCounter, builtIn))
            return 0;
        ++info->constantCounter;
    }
    for (ASM_NODE* symbol = FirstSymbol(program); symbol != nullptr; symbol = symbol->next) {
        switch (symbol->kind) {
            case ASM_KIND_PARAMETER:
                if (AsmPoolFragmentParam(program, symbol) == 0)
                    return 0;
                symbol->regType = ASM_VREG_CONST;
                break;
            case ASM_KIND_TEMPORARY:
                if (symbol->regInfo == nullptr || symbol->regInfo[0].useCount == 0)
                    break; // never named by an instruction: no register
                // Numbers are dense and follow list order: if the second of three temporaries is
                // never read, the first gets 0 and the third gets 1.
                symbol->regNumber = info->temporaryCount++;
                symbol->elementCount = 1;
                symbol->regType = ASM_VREG_TEMP;
                break;
            case ASM_KIND_ATTRIBUTE:
            case ASM_KIND_OUTPUT: {
                ASM_PARAM_BINDING b{};
                // A symbol without a usable state chain is passed over without failing the
                // program, and keeps the register fields it had.
                if (symbol->elements == nullptr || symbol->elements->state == 0 ||
                    AsmTokensToBinding(program, symbol->elements->value.stateChain, &b) == 0)
                    break;
                if (symbol->kind == ASM_KIND_OUTPUT) {
                    if (b.code == kFragmentColorOut)
                        symbol->regType = ASM_FREG_COLOROUT;
                    else if (b.code == kFragmentDepthOut)
                        symbol->regType = ASM_FREG_DEPTHOUT;
                    break;
                }
                for (const FRAGMENT_INPUT_ROW& row : kFragmentInputs) {
                    if (row.code == b.code) {
                        symbol->regType = row.regType;
                        symbol->regNumber = row.reg;
                        symbol->attributeNumber = row.attribute;
                    }
                }
                if (b.code == kFragmentTexCoord) {
                    // Byte 1 of the first item is the coordinate number. For number 3 the register
                    // is 3, the attribute is 7 and texCoordMask gains bit 3, value 8.
                    const uint32_t n = AsmItemByte(b.item[0], 1);
                    symbol->regType = ASM_REGTYPE_TEXTURE;
                    symbol->regNumber = n;
                    symbol->attributeNumber = n + kFragmentTexCoordBase;
                    // A shift by 32 or more is undefined for a 32-bit value, so such a number sets
                    // no mask bit.
                    if (n < 32)
                        info->texCoordMask |= 1u << n;
                }
                break;
            }
            case ASM_KIND_ADDRESS:
                symbol->regType = ASM_VREG_ADDR;
                break;
            case ASM_KIND_SAMPLER:
                symbol->regType = ASM_FREG_SAMPLER;
                break;
            default:
                break;
        }
    }
    return 1;
}

// ---- vertex constant table

ASM_CONST_SLOT* AsmGrowConstTable(ASM_CONST_SLOT* table, uint32_t* capacity) {
    void* block = table;
    // GrowArray works on copies, so the caller's pointer and capacity change only after it has
    // succeeded.
    uint32_t count = *capacity;
    if (GrowArray(&block, &count, ASM_CONST_TABLE_GROWTH, sizeof(ASM_CONST_SLOT)) != HAL_OK)
        return nullptr;
    // *capacity still holds the old count at this point, so exactly the added tail is cleared.
    // Storing the new count first would clear memory past the block.
    std::memset(static_cast<ASM_CONST_SLOT*>(block) + *capacity, 0, ASM_CONST_TABLE_GROWTH * sizeof(ASM_CONST_SLOT));
    *capacity = count;
    return static_cast<ASM_CONST_SLOT*>(block);
}

// Flattens the parameters in use into one table with an entry per row, and marks the attributes in
// use. Both blocks belong to the caller, even on failure: the outputs are nulled at the start and
// set as soon as a block exists, so AsmResolveVertexSymbols can release them on every path.
uint32_t AsmBuildConstTable(ASM_PROGRAM* program, ASM_CONST_SLOT** table, uint32_t* count, uint32_t* preassigned,
                            int32_t** attributes) {
    *table = nullptr;
    *count = 0;
    *preassigned = 0;
    *attributes = nullptr;
    void* block = nullptr;
    if (AllocTagged(ASM_ATTRIBUTE_TABLE_WORDS * sizeof(int32_t), TAG_ENGINE_3D, &block) != HAL_OK)
        return 0;
    // Zero means unused. The walk below writes -1 for a used attribute, and
    // AsmAssignInputRegisters replaces each -1 by an input number.
    std::memset(block, 0, ASM_ATTRIBUTE_TABLE_WORDS * sizeof(int32_t));
    *attributes = static_cast<int32_t*>(block);
    uint32_t capacity = 0;
    ASM_CONST_SLOT* slots = AsmGrowConstTable(nullptr, &capacity);
    if (slots == nullptr)
        return 0;
    *table = slots;

    // Entry 0: the built-in literal {0, -1, 1, 0.5} at register 0.
    ASM_STATE_ITEM* builtIn = AsmAppendStateItem(program);
    if (builtIn == nullptr)
        return 0;
    std::memcpy(builtIn->literal, kBuiltInC0, sizeof kBuiltInC0);
    // An array base of 0 instead of -1 makes this a pre-assigned entry, so the later sorting
    // cannot move it from its register.
    slots[0] = {builtIn, 0, 0, 0};
    uint32_t n = 1;
    // counter counts the registers fixed so far and n the table entries. They part as soon as a
    // sparse entry is added, since that raises only n.
    uint32_t counter = 1;

    for (ASM_NODE* symbol = FirstSymbol(program); symbol != nullptr; symbol = symbol->next) {
        ASM_BINDING_DESC* desc = symbol->bindingDesc;
        if (symbol->kind == ASM_KIND_ALIAS || desc == nullptr)
            continue;
        if (desc->kind == ASM_KIND_ATTRIBUTE) {
            if (IsUsed(desc) && desc->number < ASM_ATTRIBUTE_TABLE_WORDS)
                (*attributes)[desc->number] = -1;
            continue;
        }
        if (desc->kind != ASM_KIND_PARAMETER)
            continue;
        const bool all = (desc->flags & ASM_DESC_ALL_USED) != 0;
        // When the whole parameter is used, its rows take consecutive registers from this base on,
        // so that an offset from the first one still reaches the right element. Sparse rows get -1
        // and may land anywhere.
        const int32_t base = all ? static_cast<int32_t>(counter) : -1;
        const uint32_t registers = AsmBindingDescRegisterCount(program, desc);
        uint32_t j = 0;
        ASM_STATE_ITEM* item = AsmStateItemAt(program, desc->number);
        for (uint32_t k = 0; k < ItemCount(desc) && item != nullptr; ++k, item = item->next) {
            // A state item covering several rows yields one entry per row: rows 0 to 3 give four
            // entries and use four use words. Literals and single-row items run the loop once.
            const bool ranged = item->codeWord != 0 && item->ref.firstRow != item->ref.lastRow;
            const uint32_t first = ranged ? item->ref.firstRow : 0;
            const uint32_t last = ranged ? item->ref.lastRow : 0;
            const uint32_t single = item->codeWord != 0 && item->ref.rowSlot != 0 ? item->ref.firstRow : 0;
            // j indexes the use array across all items of the parameter. It advances for skipped
            // rows too, which keeps each word tied to its own register.
            for (uint32_t row = first; row <= last; ++row, ++j) {
                uint32_t* word = desc->useArray != nullptr && j < registers ? &desc->useArray[j] : nullptr;
                const bool make = all || (word != nullptr && *word != 0);
                if (!make) {
                    // The word must not stay 0, because AsmAssignSymbolRegister reads it as a
                    // table index and 0 is the built-in literal.
                    if (word != nullptr)
                        *word = kUnused;
                    continue;
                }
                // The test comes before the write, so there is room for entry n. Growing may move
                // the block, which is why both slots and *table are refreshed.
                if (n == capacity) {
                    ASM_CONST_SLOT* grown = AsmGrowConstTable(slots, &capacity);
                    if (grown == nullptr)
                        return 0;
                    slots = grown;
                    *table = slots;
                }
                slots[n] = {item, ranged ? row : single, all ? counter++ : 0, base};
                // From here the word holds a table index instead of a use flag.
                // AsmAssignSymbolRegister later turns the index into the final register.
                if (word != nullptr)
                    *word = n;
                ++n;
            }
        }
    }
    *count = n;
    *preassigned = counter;
    return 1;
}

// ---- comparison and sorting

int32_t AsmCompareWords(const uint32_t* a, const uint32_t* b, uint32_t n) {
    // The first differing word decides, compared as unsigned. With n equal to 0 the two count as
    // equal.
    for (uint32_t k = 0; k < n; ++k) {
        if (a[k] != b[k])
            return a[k] < b[k] ? -1 : 1;
    }
    return 0;
}

int32_t AsmCompareFloats(const float* a, const float* b, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        // Unlike the bytewise test for fragment literals, this treats 0.0 and -0.0 as equal, so
        // they share a register. A NaN is unequal even to itself and is not merged.
        if (a[k] == b[k])
            continue;
        return a[k] < b[k] ? -1 : 1; // larger, or unordered
    }
    return 0;
}

int32_t AsmCompareConstSlots(const ASM_CONST_SLOT* table, uint32_t a, uint32_t b) {
    const ASM_CONST_SLOT& x = table[a];
    const ASM_CONST_SLOT& y = table[b];
    const bool xState = x.item->codeWord != 0;
    const bool yState = y.item->codeWord != 0;
    if (xState != yState)
        return xState ? 1 : -1; // a state item sorts after a literal
    if (!xState)
        return AsmCompareFloats(x.item->literal, y.item->literal, 4);
    // The row is the last key, so the rows of one state item and index end up side by side in
    // rising order. The run search in AsmAssignConstRegisters depends on that.
    const uint32_t wx[3] = {x.item->codeWord, x.item->ref.singleIndex, x.row};
    const uint32_t wy[3] = {y.item->codeWord, y.item->ref.singleIndex, y.row};
    return AsmCompareWords(wx, wy, 3);
}

void AsmSortConstSlots(const ASM_CONST_SLOT* table, uint32_t* order, uint32_t count, uint32_t first) {
    if (first >= count)
        return;
    // Only the part from first on is reordered, as the head is already indexed by fixed register.
    // Being stable, the sort keeps entries that compare equal in their earlier order.
    std::stable_sort(order + first, order + count,
                     [table](uint32_t a, uint32_t b) { return AsmCompareConstSlots(table, a, b) < 0; });
}

// ---- vertex register assignment

int32_t AsmAssignConstRegisters(ASM_PROGRAM* program, ASM_CONST_SLOT* table, uint32_t count, uint32_t preassigned) {
    // Gives every table entry a register in three passes: fixed entries keep theirs, sparse
    // entries equal to a fixed one borrow it, and the rest are sorted, merged and numbered after
    // them. order lists table indices so that position equals register. Merged entries leave order
    // but keep their reg in the table, which is where symbols look it up.
    if (count == 0)
        return 0;
    void* block = nullptr;
    if (AllocTagged(count * sizeof(uint32_t), TAG_ENGINE_3D, &block) != HAL_OK)
        return -1;
    auto* order = static_cast<uint32_t*>(block);
    const uint32_t pre = preassigned < count ? preassigned : count;
    uint32_t next = pre;
    // Fixed entries go to the slot of their register and sparse ones behind them. With entry 0
    // built in, entry 1 sparse and entries 2 and 3 fixed at registers 1 and 2, pre is 3 and order
    // becomes {0, 2, 3, 1}.
    for (uint32_t e = 0; e < count; ++e) {
        if (table[e].arrayBase == -1)
            order[next++] = e;
        else if (table[e].reg < pre)
            order[table[e].reg] = e;
    }
    uint32_t n = next;

    // Sparse entries equal to a pre-assigned one take its register.
    uint32_t kept = pre;
    // kept never passes p, so compacting in place overwrites only positions already read. Fixed
    // entries are not merged with one another, since that would break up the consecutive registers
    // of an array.
    for (uint32_t p = pre; p < n; ++p) {
        const uint32_t e = order[p];
        bool merged = false;
        for (uint32_t q = 0; q < pre && !merged; ++q) {
            if (AsmCompareConstSlots(table, e, order[q]) == 0) {
                table[e].reg = table[order[q]].reg;
                merged = true;
            }
        }
        if (!merged)
            order[kept++] = e;
    }
    n = kept;

    // The rest sorted; equal neighbours merge, every other entry takes its position.
    AsmSortConstSlots(table, order, n, pre);
    kept = pre;
    for (uint32_t p = pre; p < n; ++p) {
        const uint32_t e = order[p];
        // Sorting has made equal entries neighbours, so a look at the last kept one suffices. The
        // kept > pre test limits this to sorted entries; the fixed ones were dealt with above.
        if (kept > pre && AsmCompareConstSlots(table, e, order[kept - 1]) == 0) {
            table[e].reg = table[order[kept - 1]].reg;
            continue;
        }
        // Register and position in order are the same number, which lets the next loop use j as a
        // register index.
        table[e].reg = kept;
        order[kept++] = e;
    }
    n = kept;

    // Literals join the constant list; runs of rising rows of one state become one binding.
    bool ok = true;
    for (uint32_t j = 0; j < n && ok;) {
        const ASM_CONST_SLOT& e = table[order[j]];
        const ASM_STATE_ITEM* item = e.item;
        if (item->codeWord == 0) {
            ok = AppendLiteral(program, e.reg, item->literal);
            ++j;
            continue;
        }
        uint32_t end = j + 1;
        // A run ends when the code, the index or the step of one row breaks. Rows 0, 1 and 3 of
        // one matrix give a binding of two registers and another of one.
        while (end < n) {
            const ASM_CONST_SLOT& f = table[order[end]];
            if (f.item->codeWord != item->codeWord || f.item->ref.singleIndex != item->ref.singleIndex ||
                f.row != table[order[end - 1]].row + 1)
                break;
            ++end;
        }
        ASM_PARAM_BINDING* binding = AsmNewBinding(program);
        if (binding == nullptr) {
            // Failures only clear ok, so control always reaches the release of order below.
            ok = false;
            break;
        }
        binding->regIndex = static_cast<uint16_t>(j);
        binding->code = item->codeWord;
        const uint32_t singleSlot = item->ref.singleSlot;
        const uint32_t rowSlot = item->ref.rowSlot;
        // Slot numbers count from 1, and 0 means that the state has no such index. An index of 5
        // is stored in bits 8 to 15 as 0x500, combined with the item tag.
        if (singleSlot >= 1 && singleSlot <= 4)
            binding->item[singleSlot - 1] = ASM_ITEM_SINGLE | (item->ref.singleIndex & 0xFF) << 8;
        if (rowSlot >= 1 && rowSlot <= 4) {
            const uint32_t firstRow = e.row;
            const uint32_t lastRow = table[order[end - 1]].row;
            if (end - j == 1) {
                binding->item[rowSlot - 1] = ASM_ITEM_SINGLE | (firstRow & 0xFF) << 8;
            } else {
                // The first row goes in bits 16 to 23 and the last in bits 24 to 31. Rows 1 to 3
                // give 0x03010000 combined with the range tag, a regCount of 3 and 2 more on
                // constantCounter, as only the registers after the first are added here.
                binding->item[rowSlot - 1] = ASM_ITEM_RANGE | (firstRow & 0xFF) << 16 | (lastRow & 0xFF) << 24;
                binding->regCount = static_cast<uint16_t>(end - j);
                program->info->constantCounter += end - j - 1;
            }
        }
        j = end;
    }
    FreeTagged(order);
    return ok ? static_cast<int32_t>(n) : -1;
}

// Inputs are numbered by rising attribute number, not by order of appearance: used attributes 0, 3
// and 8 become inputs 0, 1 and 2. It has to run after AsmBuildConstTable has set the marks and
// before any symbol reads the table. Unused attributes keep 0, so the number alone does not tell
// whether one is used.
uint32_t AsmAssignInputRegisters(ASM_PROGRAM* program, int32_t* attributes) {
    uint32_t inputs = 0;
    for (uint32_t a = 0; a < ASM_ATTRIBUTE_TABLE_WORDS; ++a) {
        if (attributes[a] != -1)
            continue;
        attributes[a] = static_cast<int32_t>(inputs++);
        AsmNewDeclWord(program, a); // numbers above 15 have no declaration word
    }
    return inputs;
}

uint32_t AsmVertexRegisterType(ASM_PROGRAM* program, ASM_NODE* symbol) {
    (void)program;
    switch (symbol->kind) {
        case ASM_KIND_ATTRIBUTE:
            return ASM_VREG_INPUT;
        case ASM_KIND_PARAMETER:
            return ASM_VREG_CONST;
        case ASM_KIND_TEMPORARY:
            return ASM_VREG_TEMP;
        case ASM_KIND_ADDRESS:
            return ASM_VREG_ADDR;
        case ASM_KIND_OUTPUT: {
            const ASM_BINDING_DESC* desc = symbol->bindingDesc;
            // The descriptor number is checked against the table, so an output outside it gets the
            // unknown type instead of a stray row.
            if (desc != nullptr && desc->number < kVertexOutputCount)
                return kVertexOutputs[desc->number].regType;
            return ASM_VREG_UNKNOWN;
        }
        default:
            return ASM_VREG_UNKNOWN;
    }
}

// Turns the use array of a descriptor from flags or table indices into register numbers and
// returns the first one. For a parameter it may run only once per descriptor, since a second pass
// would take the finished registers for table indices.
int32_t AsmAssignSymbolRegister(ASM_PROGRAM* program, ASM_NODE* symbol, ASM_CONST_SLOT* table, int32_t* attributes) {
    ASM_BINDING_DESC* desc = symbol->bindingDesc;
    if (desc == nullptr || desc->useArray == nullptr)
        return -1;
    ASM_PROGRAM_INFO* info = program->info;
    uint32_t* use = desc->useArray;
    const bool used = IsUsed(desc);
    switch (desc->kind) {
        case ASM_KIND_ATTRIBUTE:
            use[0] = used && desc->number < ASM_ATTRIBUTE_TABLE_WORDS ? static_cast<uint32_t>(attributes[desc->number])
                                                                      : kUnused;
            break;
        case ASM_KIND_PARAMETER: {
            const uint32_t registers = AsmBindingDescRegisterCount(program, desc);
            for (uint32_t j = 0; j < registers; ++j) {
                // Going through the table picks up merges as well: two words with different
                // indices may end up with the same register.
                if (use[j] != kUnused)
                    use[j] = table[use[j]].reg;
            }
            break;
        }
        case ASM_KIND_TEMPORARY:
            // This counter is shared with AsmMoveSourceToTemp, which goes on numbering from where
            // the symbol walk stops.
            use[0] = used ? info->temporaryCount++ : kUnused;
            break;
        case ASM_KIND_OUTPUT:
            use[0] = used && desc->number < kVertexOutputCount ? kVertexOutputs[desc->number].reg : kUnused;
            break;
        case ASM_KIND_ADDRESS:
            use[0] = used ? info->addressCount++ : kUnused;
            break;
        default:
            return -1;
    }
    // kUnused converts to -1, so an unused symbol and one without a use array look the same to the
    // caller.
    return static_cast<int32_t>(use[0]);
}

// The order is fixed: build the table, assign constants, number the inputs, resolve the symbols,
// then split conflicts. The split comes last because it compares final registers in the use arrays
// and takes its temporaries from the counter the symbol walk has advanced.
uint32_t AsmResolveVertexSymbols(ASM_PROGRAM* program) {
    ASM_CONST_SLOT* table = nullptr;
    int32_t* attributes = nullptr;
    uint32_t count = 0;
    uint32_t pre = 0;
    uint32_t ok = AsmBuildConstTable(program, &table, &count, &pre, &attributes);
    if (ok != 0 && AsmAssignConstRegisters(program, table, count, pre) < 0)
        ok = 0;
    if (ok != 0) {
        AsmAssignInputRegisters(program, attributes);
        for (ASM_NODE* symbol = FirstSymbol(program); symbol != nullptr; symbol = symbol->next) {
            if (symbol->kind == ASM_KIND_ALIAS)
                continue;
            const int32_t reg = AsmAssignSymbolRegister(program, symbol, table, attributes);
            symbol->regNumber = static_cast<uint32_t>(reg);
            symbol->regType = AsmVertexRegisterType(program, symbol);
            // Registers 2 and 3 of this type belong to vertex outputs 3 and 4. An unused one has
            // reg -1 and does not raise the flag.
            if (symbol->regType == ASM_VREG_ATTROUT && (reg == 2 || reg == 3))
                program->backColorFlag = 1;
        }
        ok = AsmSplitSourceConflicts(program);
    }
    FreeTagged(table);
    FreeTagged(attributes);
    return ok;
}

// ---- source conflicts

uint32_t AsmSameRegister(ASM_PROGRAM* program, const ASM_SRC_OPERAND* a, const ASM_BINDING_DESC* da,
                         const ASM_SRC_OPERAND* b, const ASM_BINDING_DESC* db) {
    // The result 1 really means no conflict. Operands of different kinds, or without a descriptor,
    // count as compatible because they do not compete for the same sort of register.
    if (da == nullptr || db == nullptr || da->kind != db->kind)
        return 1;
    const ASM_REL_ADDRESS* ra = a->relAddress;
    const ASM_REL_ADDRESS* rb = b->relAddress;
    // NewSource attaches a record to direct operands as well, so only an address operand makes an
    // operand relative.
    const bool relA = ra != nullptr && ra->addressOperand != nullptr;
    const bool relB = rb != nullptr && rb->addressOperand != nullptr;
    if (relA && relB && ra->offset == rb->offset)
        return 1;
    // A relative operand and a direct one always count as different, as the register that the
    // relative one reaches is not known here.
    if (relA != relB)
        return 0;
    const int32_t offA = ra != nullptr ? ra->offset : 0;
    const int32_t offB = rb != nullptr ? rb->offset : 0;
    // Without that shortcut the resolved registers decide, so two differently named parameters
    // merged into one constant do not conflict. A negative offset is not looked up and yields -1.
    const int32_t wa = offA >= 0 ? AsmGetUseEntry(program, da, static_cast<uint32_t>(offA)) : -1;
    const int32_t wb = offB >= 0 ? AsmGetUseEntry(program, db, static_cast<uint32_t>(offB)) : -1;
    return wa == wb ? 1 : 0;
}

uint32_t AsmMoveSourceToTemp(ASM_PROGRAM* program, ASM_INSTRUCTION* instruction, uint32_t i, ASM_NODE** cache) {
    // The move goes directly before the instruction and takes over the operand whole, with its
    // swizzle and addressing. The instruction then reads the copied four components unchanged.
    ASM_INSTRUCTION* move = AsmInsertInstructionBefore(program, ASM_PROGRAM_VERTEX, kOpcodeMov, instruction);
    if (move == nullptr)
        return 0;
    // One temporary can serve many instructions, because each value is read by the instruction
    // right after its moves. Two moves for the same instruction need separate caches, or the
    // second would overwrite the first.
    if (*cache == nullptr) {
        ASM_VP_WORK* work = program->parse->vpWork;
        ASM_BINDING_DESC* desc = UsedTempDesc(program, static_cast<uint32_t>(work->nextInternalTemp++));
        if (desc == nullptr)
            return 0;
        // The first temporary takes one name and the next the other. Two names suffice because
        // AsmSplitSourceConflicts keeps just two caches.
        const char* name = AsmFindSymbol(program, kInternalTemp0) == nullptr ? kInternalTemp0 : kInternalTemp1;
        ASM_NODE* temp = AsmAddSymbol(program, name);
        if (temp == nullptr)
            return 0;
        AsmSetNodeField(program, temp, 1, ASM_KIND_TEMPORARY);
        AsmSetNodeField(program, temp, 7, reinterpret_cast<intptr_t>(desc));
        // The symbol walk is already over when the split runs, so register and type have to be set
        // by hand here.
        temp->regNumber = program->info->temporaryCount++;
        temp->regType = ASM_VREG_TEMP;
        *cache = temp;
    }
    ASM_DST_OPERAND* dst = AsmNewDstOperand(program, *cache, 0);
    ASM_SRC_OPERAND* replacement = NewSource(program, *cache, kIdentitySwizzle);
    if (dst == nullptr || replacement == nullptr)
        return 0;
    dst->writeMask = kAssignMaskAll;
    move->dst = dst;
    // The original operand must be handed to the move before the instruction's slot is overwritten
    // two lines below.
    move->src[0] = instruction->src[i];
    move->srcCount = 1;
    instruction->src[i] = replacement;
    return 1;
}

// Checks instructions with two or three sources and moves as few operands as needed into
// temporaries. New moves are inserted before the current instruction, so the walk along next does
// not visit them.
uint32_t AsmSplitSourceConflicts(ASM_PROGRAM* program) {
    ASM_NODE* first = nullptr;
    ASM_NODE* second = nullptr;
    for (ASM_INSTRUCTION* in = program->instructions->last != nullptr ? program->instructions->first : nullptr;
         in != nullptr; in = in->next) {
        ASM_SRC_OPERAND** s = in->src;
        auto same = [&](uint32_t x, uint32_t y) {
            return AsmSameRegister(program, s[x], OperandDesc(s[x]), s[y], OperandDesc(s[y])) != 0;
        };
        if (in->srcCount == 2) {
            // Looking at the kind of source 0 is enough: if source 1 is of another kind, the
            // comparison already reports no conflict. Temporaries in source 0 never cause a move.
            if ((IsKind(s[0], ASM_KIND_PARAMETER) || IsKind(s[0], ASM_KIND_ATTRIBUTE)) && !same(0, 1)) {
                if (AsmMoveSourceToTemp(program, in, 1, &first) == 0)
                    return 0;
            }
            continue;
        }
        if (in->srcCount != 3)
            continue;
        const bool t0 = IsKind(s[0], ASM_KIND_TEMPORARY);
        const bool t1 = IsKind(s[1], ASM_KIND_TEMPORARY);
        const bool t2 = IsKind(s[2], ASM_KIND_TEMPORARY);
        const uint32_t temps = (t0 ? 1 : 0) + (t1 ? 1 : 0) + (t2 ? 1 : 0);
        // c has one bit per compatible pair: 1 for sources 1 and 2, 2 for sources 0 and 2, 4 for
        // sources 0 and 1. A temporary is compatible with everything, so one in source 0 sets 2
        // and 4, giving 6 or 7. With two or more temporaries c stays 7.
        uint32_t c = 7;
        if (temps == 0)
            c = (same(1, 2) ? 1 : 0) + (same(0, 2) ? 2 : 0) + (same(0, 1) ? 4 : 0);
        else if (temps == 1 && t0)
            c = same(1, 2) ? 7 : 6;
        else if (temps == 1 && t1)
            c = same(0, 2) ? 7 : 5;
        else if (temps == 1 && t2)
            c = same(0, 1) ? 7 : 3;
        uint32_t ok = 1;
        switch (c) {
            // All three differ, so two must go and source 0 stays. The second move uses its own
            // cache because both copies are needed at once.
            case 0:
                ok = AsmMoveSourceToTemp(program, in, 1, &first) != 0 && AsmMoveSourceToTemp(program, in, 2, &second);
                break;
            // Source 0 takes part in every conflicting pair, so moving it alone is enough.
            // Parameters a and b with an attribute as source 2 give 2 + 1 = 3, and a is moved.
            case 1:
            case 3:
            case 5:
                ok = AsmMoveSourceToTemp(program, in, 0, &first);
                break;
            // Here source 1 is the one to move: with 2 it differs from both others, with 6 only
            // from source 2.
            case 2:
            case 6:
                ok = AsmMoveSourceToTemp(program, in, 1, &first);
                break;
            case 4:
                ok = AsmMoveSourceToTemp(program, in, 2, &first);
                break;
            // No pair conflicts, yet three parameter sources still lose source 0 to a temporary,
            // even when all of them name the same register.
            default:
                if (IsKind(s[0], ASM_KIND_PARAMETER) && IsKind(s[1], ASM_KIND_PARAMETER) &&
                    IsKind(s[2], ASM_KIND_PARAMETER))
                    ok = AsmMoveSourceToTemp(program, in, 0, &first);
                break;
        }
        if (ok == 0)
            return 0;
    }
    return 1;
}

// ---- negative relative offsets

ASM_SRC_OPERAND* AsmResolveNegativeOffset(ASM_PROGRAM* program, ASM_SRC_OPERAND* operand) {
    // Runs during the parse, before registers exist, so it only creates symbols and marks them
    // used; the resolve step numbers them later. Operands that need no rewrite come back as they
    // are, so a caller can pass each source through it.
    if (operand == nullptr)
        return nullptr;
    ASM_REL_ADDRESS* rel = operand->relAddress;
    if (rel == nullptr || rel->offset >= 0 || rel->addressOperand == nullptr)
        return operand;
    ASM_VP_WORK* work = program->parse->vpWork;
    program->info->negativeOffset = 1;

    // P: a literal {k, 0, 0, 0}.
    ASM_STATE_ITEM* item = AsmAppendStateItem(program);
    if (item == nullptr)
        return nullptr;
    item->codeWord = 0;
    // The offset is saved here because the operand's own copy is set to 0 further down. An offset
    // of -5 gives the literal {-5, 0, 0, 0}.
    item->literal[0] = static_cast<float>(rel->offset);
    ASM_BINDING_DESC* pDesc = AsmNewBindingDesc(program, ASM_KIND_PARAMETER, AsmStateItemIndex(program, item), 1);
    uint32_t* pUse = pDesc != nullptr ? AsmEnsureUseArray(program, pDesc) : nullptr;
    if (pUse == nullptr)
        return nullptr;
    // Marks the literal as read, so AsmBuildConstTable enters it as a sparse entry and equal
    // offsets end up sharing one constant register.
    pUse[0] = 1;
    ASM_NODE* p = SymbolOfDesc(program, pDesc, ASM_KIND_PARAMETER);

    // T0: the internal temporary holding the float source of the last address load.
    ASM_NODE* t0 = SymbolOfDesc(program, UsedTempDesc(program, 0), ASM_KIND_TEMPORARY);

    // TD: one internal temporary per rewritten operand of the instruction.
    const uint32_t slot = work->negativeOffsetCount;
    if (slot >= kNegativeOffsetSlots)
        return nullptr;
    // -1 means that the slot has no temporary yet. The number is kept afterwards, so a later use
    // of the slot takes the same temporary and no further number.
    if (work->cachedTemp[slot] == -1) {
        if (static_cast<uint32_t>(work->nextInternalTemp) > kMaxInternalTemp)
            return nullptr;
        work->cachedTemp[slot] = work->nextInternalTemp++;
    }
    ASM_NODE* td =
        SymbolOfDesc(program, UsedTempDesc(program, static_cast<uint32_t>(work->cachedTemp[slot])), ASM_KIND_TEMPORARY);
    if (p == nullptr || t0 == nullptr || td == nullptr)
        return nullptr;
    // The address register of the operand itself is overwritten and then restored, so no second
    // one is needed. With T0.x = 8 and k = -5, TD.x becomes 3, the address is loaded with 3, the
    // operand is read at offset 0, and the address is loaded with 8 again.
    ASM_NODE* address = rel->addressOperand->symbol;

    // TD.x = T0 + k; A.x = TD.x; TD = the operand at offset 0; A.x = T0.x.
    if (AppendInstruction(program, kOpcodeAdd, td, kMaskX, NewSource(program, t0, kIdentitySwizzle),
                          NewSource(program, p, kIdentitySwizzle)) == nullptr ||
        AppendInstruction(program, kOpcodeAddressLoad, address, kMaskX, NewSource(program, td, kSwizzleX), nullptr) ==
            nullptr)
        return nullptr;
    // This must come before the move, which reads through this same operand; with the old offset
    // still in place, k would be applied twice.
    rel->offset = 0;
    if (AppendInstruction(program, kOpcodeMov, td, kAssignMaskAll, operand, nullptr) == nullptr ||
        AppendInstruction(program, kOpcodeAddressLoad, address, kMaskX, NewSource(program, t0, kSwizzleX), nullptr) ==
            nullptr)
        return nullptr;
    // The slot is taken only when all four instructions exist. The operand's swizzle was applied
    // by the move, so the replacement reads TD with the identity swizzle.
    ++work->negativeOffsetCount;
    return NewSource(program, td, kIdentitySwizzle);
}
