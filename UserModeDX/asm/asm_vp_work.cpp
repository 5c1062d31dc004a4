// The letter parsers of write masks, swizzles and scalar suffixes, and the vertex grammar's work record:
// state items, binding descriptors with their use arrays and names, and token text copies.
#include <cstring>

#include "UserModeDX/asm/asm_services.h"

namespace {

// The component a letter names (0 x/r ... 3 w/a), or -1.
int32_t Component(char letter) {
    switch (letter) {
        case 'x':
        case 'r':
            return 0;
        case 'y':
        case 'g':
            return 1;
        case 'z':
        case 'b':
            return 2;
        case 'w':
        case 'a':
            return 3;
        default:
            return -1;
    }
}

} // namespace

// Empty text succeeds with mask 0; a refused string returns 0 and leaves out as it was.
uint32_t AsmParseWriteMask(const char* letters, uint32_t* out) {
    if (letters == nullptr || out == nullptr)
        return 0;
    uint32_t mask = 0;
    for (const char* p = letters; *p != 0; ++p) {
        const int32_t c = Component(*p);
        if (c < 0)
            return 0;
        const uint32_t bit = 1u << c;
        // A new bit exceeds the mask only when it lies above every bit already set, so one
        // comparison catches both faults. "xz" goes from 1 to 5; a following "y" (2) is not above
        // 5 and is refused.
        if (bit <= mask)
            return 0; // not in rising order, or repeated
        mask |= bit;
    }
    *out = mask;
    return 1;
}

uint32_t AsmParseSwizzle(const char* letters, uint32_t* out) {
    if (letters == nullptr || out == nullptr)
        return 0;
    // The bound of 5 is enough to tell four letters from more, without scanning a long string to
    // its end.
    const size_t length = strnlen(letters, 5);
    if (length != 1 && length != 4)
        return 0;
    uint32_t word = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        // A single letter is repeated into all four positions, so "y" gives 0x01010101.
        const int32_t c = Component(letters[length == 1 ? 0 : k]);
        if (c < 0)
            return 0;
        // Each position takes one byte, the first in the lowest: "wzyx" becomes 0x00010203.
        word |= static_cast<uint32_t>(c) << (8 * k);
    }
    *out = word;
    return 1;
}

uint32_t AsmParseScalarSuffix(const char* letters, uint32_t* out) {
    // letters[1] is read only once letters[0] is known to be nonzero, so an empty string is not
    // read past its end.
    if (letters == nullptr || out == nullptr || letters[0] == 0 || letters[1] != 0)
        return 0;
    const int32_t c = Component(letters[0]);
    if (c < 0)
        return 0;
    *out = static_cast<uint32_t>(c);
    return 1;
}

void AsmResetVpWork(ASM_PROGRAM* program) {
    ASM_VP_WORK* work = program->parse->vpWork;
    *work = {};
    // firstItem is set before any item exists, so it cannot show whether the list is empty;
    // lastItem, null after the clear, is what the list functions test.
    work->firstItem = static_cast<ASM_STATE_ITEM*>(AsmPoolBase(program, ASM_POOL_STATE_ITEM));
    work->nextInternalTemp = 1;
    // The clear above leaves these at 0, so the -1 has to be written afterwards.
    for (int32_t& cached : work->cachedTemp)
        cached = -1;
}

// When the pool gives nothing, the list stays unchanged. The item's next is not written here, and
// the walks end on a null next, so they rely on the pool handing it out null.
ASM_STATE_ITEM* AsmAppendStateItem(ASM_PROGRAM* program) {
    auto* item = static_cast<ASM_STATE_ITEM*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_STATE_ITEM)));
    if (item == nullptr)
        return nullptr;
    ASM_VP_WORK* work = program->parse->vpWork;
    if (work->lastItem != nullptr)
        work->lastItem->next = item;
    else
        work->firstItem = item;
    work->lastItem = item;
    return item;
}

// An item that is not in the list, null included, gives the number of items in the list.
uint32_t AsmStateItemIndex(ASM_PROGRAM* program, const ASM_STATE_ITEM* item) {
    const ASM_VP_WORK* work = program->parse->vpWork;
    uint32_t n = 0;
    for (const ASM_STATE_ITEM* at = work->lastItem != nullptr ? work->firstItem : nullptr; at != nullptr && at != item;
         at = at->next)
        ++n;
    return n;
}

// Counterpart of AsmStateItemIndex; a position at or past the end gives null.
ASM_STATE_ITEM* AsmStateItemAt(ASM_PROGRAM* program, uint32_t n) {
    const ASM_VP_WORK* work = program->parse->vpWork;
    ASM_STATE_ITEM* at = work->lastItem != nullptr ? work->firstItem : nullptr;
    while (at != nullptr && n-- != 0)
        at = at->next;
    return at;
}

ASM_BINDING_DESC* AsmNewBindingDesc(ASM_PROGRAM* program, uint32_t kind, uint32_t number, uint32_t flags) {
    auto* desc = static_cast<ASM_BINDING_DESC*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_BINDING_DESC)));
    if (desc == nullptr)
        return nullptr;
    desc->kind = kind;
    desc->number = number;
    desc->flags = flags;
    return desc;
}

// For a parameter, number is the list position of its first state item and the count bits of flags
// say how many consecutive items belong to it. A list that ends early ends the sum.
uint32_t AsmBindingDescRegisterCount(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor) {
    const uint32_t items = descriptor->flags & ASM_DESC_COUNT_MASK;
    const ASM_STATE_ITEM* item = AsmStateItemAt(program, descriptor->number);
    uint32_t count = 0;
    for (uint32_t k = 0; k < items && item != nullptr; ++k, item = item->next) {
        // An item spanning matrix rows takes one register per row, so rows 0 to 3 add 4. The order
        // test keeps a reversed range from wrapping the unsigned subtraction; such an item counts
        // as one.
        if (item->codeWord != 0 && item->ref.rowSlot != 0 && item->ref.lastRow >= item->ref.firstRow)
            count += item->ref.lastRow - item->ref.firstRow + 1;
        else
            count += 1;
    }
    return count;
}

namespace {

uint32_t UseArrayLength(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor) {
    return descriptor->kind == ASM_KIND_PARAMETER ? AsmBindingDescRegisterCount(program, descriptor) : 1;
}

} // namespace

// The array is created on first request and sized then; later calls return it unresized, so a
// parameter's items must all be counted in beforehand.
uint32_t* AsmEnsureUseArray(ASM_PROGRAM* program, ASM_BINDING_DESC* descriptor) {
    if (descriptor->useArray != nullptr)
        return descriptor->useArray;
    const uint32_t n = UseArrayLength(program, descriptor);
    // A parameter with no items has length 0 and gets no array.
    if (n == 0 || n > 0xFFFF)
        return nullptr;
    descriptor->useArray = static_cast<uint32_t*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_USE_ARRAY, n)));
    return descriptor->useArray;
}

// Returns -1 when there is no array or i is out of range.
int32_t AsmGetUseEntry(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor, uint32_t i) {
    if (descriptor->useArray == nullptr || i >= UseArrayLength(program, descriptor))
        return -1;
    return static_cast<int32_t>(descriptor->useArray[i]);
}

uint32_t AsmIsAllUsed(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor) {
    (void)program;
    return (descriptor->flags & ASM_DESC_ALL_USED) != 0 ? 1 : 0;
}

uint32_t AsmIsArrayBinding(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor) {
    (void)program;
    return (descriptor->flags & ASM_DESC_ARRAY) != 0 ? 1 : 0;
}

// The all-used flag counts only once a use array exists, and then answers 1 for any i, even one
// past the end. Otherwise the stored entry itself is returned, not reduced to 0 or 1.
uint32_t AsmIsElementUsed(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor, uint32_t i) {
    if (descriptor->useArray == nullptr)
        return 0;
    if ((descriptor->flags & ASM_DESC_ALL_USED) != 0)
        return 1;
    return i < UseArrayLength(program, descriptor) ? descriptor->useArray[i] : 0;
}

ASM_BINDING_DESC* AsmNewBindingDescBlank(ASM_PROGRAM* program) {
    return static_cast<ASM_BINDING_DESC*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_BINDING_DESC)));
}

ASM_VP_WORK* AsmGetVpWork(ASM_PROGRAM* program) {
    return program->parse != nullptr ? program->parse->vpWork : nullptr;
}

uint32_t AsmGetBindingDescKind(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor) {
    (void)program;
    return descriptor->kind;
}

uint32_t AsmGetBindingDescNumber(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor) {
    (void)program;
    return descriptor->number;
}

uint32_t AsmGetBindingDescItemCount(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor) {
    (void)program;
    return descriptor->flags & ASM_DESC_COUNT_MASK;
}

// Without an array, or with i out of range, the write is silently dropped.
void AsmSetUseEntry(ASM_PROGRAM* program, ASM_BINDING_DESC* descriptor, uint32_t i, uint32_t value) {
    if (descriptor->useArray != nullptr && i < UseArrayLength(program, descriptor))
        descriptor->useArray[i] = value;
}

ASM_STATE_ITEM* AsmGetLastStateItem(ASM_PROGRAM* program) {
    return program->parse->vpWork->lastItem;
}

void AsmAddItemCount(ASM_PROGRAM* program, ASM_BINDING_DESC* a, const ASM_BINDING_DESC* b) {
    (void)program;
    // Only the count field changes: the sum wraps inside it and a's other flag bits survive. As
    // a's number stays put, b's items must directly follow a's in the list.
    a->flags =
        (a->flags & ~ASM_DESC_COUNT_MASK) | ((a->flags + (b->flags & ASM_DESC_COUNT_MASK)) & ASM_DESC_COUNT_MASK);
}

void AsmMarkArrayBinding(ASM_PROGRAM* program, ASM_BINDING_DESC* descriptor) {
    (void)program;
    descriptor->flags |= ASM_DESC_ARRAY;
}

void AsmMarkAllUsed(ASM_PROGRAM* program, ASM_BINDING_DESC* descriptor) {
    (void)program;
    descriptor->flags |= ASM_DESC_ALL_USED;
}

// Builds eight hex digits of the number, highest first, then a kind letter: parameter 0x1F becomes
// "0000001Fp". The buffer must hold ASM_DESC_NAME_BYTES, all of which are cleared first.
char* AsmBindingDescName(ASM_PROGRAM* program, const ASM_BINDING_DESC* descriptor, char* buffer) {
    (void)program;
    std::memset(buffer, 0, ASM_DESC_NAME_BYTES);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (uint32_t k = 0; k < 8; ++k)
        buffer[k] = kDigits[descriptor->number >> (28 - 4 * k) & 0xF];
    char letter = 'n';
    switch (descriptor->kind) {
        case ASM_KIND_ATTRIBUTE:
            letter = 'v';
            break;
        case ASM_KIND_PARAMETER:
            letter = 'p';
            break;
        case ASM_KIND_TEMPORARY:
            letter = 't';
            break;
        case ASM_KIND_OUTPUT:
            letter = 'r';
            break;
        case ASM_KIND_ADDRESS:
            letter = 'a';
            break;
        default:
            break;
    }
    buffer[8] = letter;
    return buffer;
}

// The length comes from the work record, not from the text, so text must be the token that length
// was stored for.
char* AsmCopyTokenText(ASM_PROGRAM* program, const char* text) {
    const uint32_t length = program->parse->vpWork->tokenLength;
    if (text == nullptr || length > UINT32_MAX - 2)
        return nullptr;
    auto* copy = static_cast<char*>(AsmPoolAllocRun(program, ASM_POOL_STRING, length + 1));
    if (copy == nullptr)
        return nullptr;
    // Text that ends before the recorded length is copied only up to its zero, so nothing beyond
    // it is read.
    const size_t n = strnlen(text, length);
    std::memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}
