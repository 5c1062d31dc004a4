// The symbol table's string hash table: open addressing with linear probing, doubled when it passes half
// full, and the symbol list built beside it.
#include <cstring>

#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

// Maps names to pointers and builds the program's symbol nodes on top of that map. Lookups,
// insertions and removals all find their slot through AsmHashProbe. The table keeps the key
// pointer and makes no copy, so AsmAddSymbol hashes the pool copy from AsmNewSymbolNode and links
// that same node into the list. Insertion and growth report success as an empty string and failure
// as one of the two texts here.
const char kAsmHashNoRoom[] = "no room";
const char kAsmHashExists[] = "exists";

namespace {

constexpr uint32_t kInitialSlots = 1u << ASM_HASH_INITIAL_EXPONENT;
const char kEmptyText[] = "";
// Marks a removed slot. The address is not readable, so each walk must compare the pointer before
// it looks at the key's text.
const char* const kRemoved = reinterpret_cast<const char*>(1);

// Arithmetic shift right of a 32-bit value taken as signed, without relying on signed arithmetic.
uint32_t ShiftArithmetic(uint32_t value, uint32_t shift) {
    // Inverting a negative value before and after the shift fills with ones: 0xFFFFFFF0 (-16)
    // shifted by 2 goes through 0xF and 3 to 0xFFFFFFFC (-4).
    return (value & 0x80000000u) != 0 ? ~(~value >> shift) : value >> shift;
}

ASM_HASH_SLOT* AllocSlots(uint32_t slotCount) {
    // The extra slot stays empty and stops a walk at endSlot. No key is cleared here, so the
    // memory must arrive zeroed.
    const uint64_t bytes = (uint64_t{slotCount} + 1) * sizeof(ASM_HASH_SLOT);
    if (bytes > UINT32_MAX)
        return nullptr;
    return static_cast<ASM_HASH_SLOT*>(AsmAlloc(static_cast<uint32_t>(bytes)));
}

// Steps from slot until the key or an empty slot. A removed slot is stepped over like a live one, so that
// the keys placed behind it before its removal are still found.
ASM_HASH_SLOT* ProbeFrom(ASM_HASH_SLOT* slot, const char* key, bool* found, uint32_t* probes) {
    while (slot->key != nullptr) {
        if (slot->key != kRemoved && std::strcmp(slot->key, key) == 0) {
            *found = true;
            return slot;
        }
        ++slot;
        ++*probes;
    }
    return slot;
}

} // namespace

ASM_HASH_TABLE* AsmHashCreate() {
    auto* table = static_cast<ASM_HASH_TABLE*>(AsmAlloc(sizeof(ASM_HASH_TABLE)));
    if (table == nullptr)
        return nullptr;
    table->slots = AllocSlots(kInitialSlots);
    if (table->slots == nullptr) {
        AsmFree(table);
        return nullptr;
    }
    table->exponent = ASM_HASH_INITIAL_EXPONENT;
    table->mask = kInitialSlots - 1;
    table->threshold = kInitialSlots / 2;
    table->slotCount = kInitialSlots;
    table->endSlot = table->slots + kInitialSlots;
    return table;
}

void AsmHashDestroy(ASM_HASH_TABLE* table) {
    if (table == nullptr)
        return;
    AsmFree(table->slots);
    AsmFree(table);
}

// h = ((h + c) >> (b - 3)) + 8h + 9c over the key's bytes taken as signed, modulo 2^32.
uint32_t AsmHashValue(const ASM_HASH_TABLE* table, const char* key) {
    // The table size enters through the shift and the mask, so slots change with each growth. With
    // 1024 slots the shift is 7: "a" gives 873, and "ab" gives 7 + 6984 + 882 = 7873, masked to
    // 705.
    const uint32_t shift = table->exponent - 3;
    uint32_t h = 0;
    for (const char* p = key; *p != 0; ++p) {
        const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
        h = ShiftArithmetic(h + c, shift) + 8 * h + 9 * c;
    }
    return h & table->mask;
}

// Returns the key's slot, or the empty slot where it belongs. A walk that reaches endSlot resumes
// at slot 0 and ends there because growth keeps empty slots in the table. The mode only selects
// the counters.
ASM_HASH_SLOT* AsmHashProbe(ASM_HASH_TABLE* table, const char* key, uint32_t mode, bool* found) {
    *found = false;
    uint32_t probes = 0;
    if (mode == ASM_HASH_PROBE_FIND)
        ++table->findLookups;
    else
        ++table->insertLookups;
    ASM_HASH_SLOT* slot = ProbeFrom(table->slots + AsmHashValue(table, key), key, found, &probes);
    if (!*found && slot == table->endSlot)
        slot = ProbeFrom(table->slots, key, found, &probes);
    if (mode == ASM_HASH_PROBE_FIND)
        table->findProbes += probes;
    else
        table->insertProbes += probes;
    return slot;
}

void* AsmHashFind(ASM_HASH_TABLE* table, const char* key) {
    if (table == nullptr || key == nullptr)
        return nullptr;
    bool found = false;
    ASM_HASH_SLOT* slot = AsmHashProbe(table, key, ASM_HASH_PROBE_FIND, &found);
    return found ? slot->value : nullptr;
}

namespace {

// Growth comes before the probe because it replaces the slot array and would invalidate the slot
// found. An existing key keeps its old key pointer and takes only the new value, unless existing
// keys are refused.
const char* Insert(ASM_HASH_TABLE* table, const char* key, void* value, bool refuseExisting) {
    if (table->entryCount > table->threshold) {
        const char* grown = AsmHashGrow(table);
        if (*grown != 0)
            return grown;
    }
    bool found = false;
    ASM_HASH_SLOT* slot = AsmHashProbe(table, key, ASM_HASH_PROBE_INSERT, &found);
    if (found && refuseExisting)
        return kAsmHashExists;
    if (!found) {
        slot->key = key;
        ++table->entryCount;
    }
    slot->value = value;
    return kEmptyText;
}

} // namespace

const char* AsmHashPut(ASM_HASH_TABLE* table, const char* key, void* value) {
    return Insert(table, key, value, false);
}

const char* AsmHashAdd(ASM_HASH_TABLE* table, const char* key, void* value) {
    return Insert(table, key, value, true);
}

// The new array is allocated before any field changes, so a failure leaves the table as it was.
// Reinsertion needs the new size and mask in place, and the zeroed count with the doubled
// threshold keeps it from growing again. Removed slots are dropped on the way.
const char* AsmHashGrow(ASM_HASH_TABLE* table) {
    if (table->slotCount > (UINT32_MAX - 1) / 2)
        return kAsmHashNoRoom;
    ASM_HASH_SLOT* fresh = AllocSlots(table->slotCount * 2);
    if (fresh == nullptr)
        return kAsmHashNoRoom;
    ASM_HASH_SLOT* old = table->slots;
    const uint32_t oldCount = table->slotCount;
    table->slots = fresh;
    table->slotCount *= 2;
    table->threshold *= 2;
    table->exponent += 1;
    table->mask = table->mask * 2 + 1;
    table->entryCount = 0;
    table->endSlot = fresh + table->slotCount;
    for (uint32_t k = 0; k < oldCount; ++k)
        if (old[k].key != nullptr && old[k].key != kRemoved)
            AsmHashPut(table, old[k].key, old[k].value);
    AsmFree(old);
    return kEmptyText;
}

namespace {
// The slot that holds the key, or null when the table does not hold it.
ASM_HASH_SLOT* FindSlot(ASM_HASH_TABLE* table, const char* key) {
    if (table == nullptr || key == nullptr)
        return nullptr;
    bool found = false;
    ASM_HASH_SLOT* slot = AsmHashProbe(table, key, ASM_HASH_PROBE_FIND, &found);
    return found ? slot : nullptr;
}
} // namespace

void* AsmHashRemove(ASM_HASH_TABLE* table, const char* key) {
    ASM_HASH_SLOT* slot = FindSlot(table, key);
    if (slot == nullptr)
        return nullptr;
    void* old = slot->value;
    // An empty slot here would cut off keys placed behind it. entryCount is not lowered, so the
    // marker counts toward growth until AsmHashGrow drops it.
    slot->key = kRemoved;
    slot->value = nullptr;
    return old;
}

void* AsmHashReplace(ASM_HASH_TABLE* table, const char* key, void* value) {
    ASM_HASH_SLOT* slot = FindSlot(table, key);
    if (slot == nullptr)
        return nullptr;
    void* old = slot->value;
    slot->value = value;
    return old;
}

uint32_t AsmHashStats(const ASM_HASH_TABLE* table, uint32_t* out, uint32_t n) {
    if (table == nullptr || out == nullptr || n == 0)
        return 0;
    const uint32_t counters[ASM_HASH_STAT_WORDS] = {table->slotCount,  table->findLookups,  table->insertLookups,
                                                    table->findProbes, table->insertProbes, table->entryCount};
    out[0] = ASM_HASH_STAT_WORDS;
    // One word of n goes to out[0]: n = 3 stores that word, slotCount and findLookups, and returns
    // 3.
    const uint32_t count = n - 1 < ASM_HASH_STAT_WORDS ? n - 1 : ASM_HASH_STAT_WORDS;
    for (uint32_t k = 0; k < count; ++k)
        out[1 + k] = counters[k];
    return 1 + count;
}

// Visits in slot order, not in order of insertion. The callback must not insert, since growth
// would move entries during the walk.
uint32_t AsmHashForEach(const ASM_HASH_TABLE* table, ASM_HASH_VISIT callback) {
    if (table == nullptr || callback == nullptr)
        return 0;
    for (uint32_t k = 0; k < table->slotCount; ++k)
        if (table->slots[k].key != nullptr && table->slots[k].key != kRemoved)
            callback(table->owner, table->slots[k].value);
    return 0;
}

// ---- symbol table
uint32_t AsmCreateSymbolTable(ASM_PROGRAM* program) {
    void* block = nullptr;
    if (AllocTagged(sizeof(ASM_SYMBOL_TABLE), TAG_ENGINE_3D, &block) != HAL_OK)
        return 0;
    auto* symbols = static_cast<ASM_SYMBOL_TABLE*>(block);
    program->symbols = symbols;
    symbols->owner = program;
    symbols->hash = AsmHashCreate();
    if (symbols->hash == nullptr)
        return 0;
    symbols->hash->owner = symbols;
    // Set before any symbol exists, so last, not first, tells whether the list is empty.
    symbols->first = static_cast<ASM_NODE*>(AsmPoolBase(program, ASM_POOL_NODE));
    return 1;
}

ASM_NODE* AsmNewSymbolNode(ASM_PROGRAM* program, const char* name) {
    if (name == nullptr)
        return nullptr;
    const size_t length = std::strlen(name);
    if (length >= UINT32_MAX - 1)
        return nullptr;
    auto* copy = static_cast<char*>(AsmPoolAllocRun(program, ASM_POOL_STRING, static_cast<uint32_t>(length + 1)));
    auto* node =
        copy != nullptr ? static_cast<ASM_NODE*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_NODE))) : nullptr;
    if (node == nullptr)
        return nullptr;
    std::memcpy(copy, name, length + 1);
    node->name = copy;
    return node;
}

ASM_NODE* AsmAddSymbol(ASM_PROGRAM* program, const char* name) {
    ASM_NODE* node = AsmNewSymbolNode(program, name);
    if (node == nullptr)
        return nullptr;
    ASM_SYMBOL_TABLE* symbols = program->symbols;
    // When the name is already present, lookups now give the new node, while the old one stays in
    // the list. This call fails only when the table cannot grow, hence the out-of-memory mark.
    if (*AsmHashPut(symbols->hash, node->name, node) != 0) {
        if (program->parse != nullptr)
            program->parse->outOfMemory = 1;
        return nullptr;
    }
    if (symbols->last != nullptr) {
        symbols->last->next = node;
        node->prev = symbols->last;
    }
    symbols->last = node;
    symbols->latest = node;
    return node;
}

ASM_NODE* AsmFindSymbol(ASM_PROGRAM* program, const char* name) {
    return static_cast<ASM_NODE*>(AsmHashFind(program->symbols->hash, name));
}

ASM_NODE* AsmFindOrAddSymbol(ASM_PROGRAM* program, const char* name) {
    ASM_NODE* node = AsmFindSymbol(program, name);
    return node != nullptr ? node : AsmAddSymbol(program, name);
}
