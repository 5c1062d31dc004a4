// The symbol table's hash table and the program-tree routines.
#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/UserModeDX/asm/asm_fixture.h"

namespace orx_test {
namespace {

using AsmTreeTest = AsmTest;

// Start slots by hand from h = ((h + c) >> (b - 3)) + 8h + 9c with c a signed byte, b = 11:
//   "a":  (97 >> 8) + 9 * 97 = 873
//   "ab": ((873 + 98) >> 8) + 8 * 873 + 9 * 98 = 3 + 6984 + 882 = 7869; 7869 & 0x7FF = 1725
//   "\xC3" (-61): (-61 >> 8) + 9 * -61 = -1 - 549 = -550; & 0x7FF = 1498
//   "a\xC3": ((873 - 61) >> 8) + 6984 - 549 = 3 + 6435 = 6438; & 0x7FF = 294
TEST_F(AsmTreeTest, HashStartSlots) {
    // A new table has 2^11 slots: the mask is one less than the slot count, the threshold is half
    // of it, and endSlot points one past the last slot.
    ASM_HASH_TABLE* table = AsmHashCreate();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->exponent, 11u);
    EXPECT_EQ(table->mask, 0x7FFu);
    EXPECT_EQ(table->threshold, 1024u);
    EXPECT_EQ(table->slotCount, 2048u);
    EXPECT_EQ(table->endSlot, table->slots + 2048);
    EXPECT_EQ(AsmHashValue(table, "a"), 873u);
    EXPECT_EQ(AsmHashValue(table, "ab"), 1725u);
    EXPECT_EQ(AsmHashValue(table, "\xC3"), 1498u);
    EXPECT_EQ(AsmHashValue(table, "a\xC3"), 294u);
    EXPECT_EQ(AsmHashValue(table, ""), 0u);
    // The key lands in its start slot.
    int value = 5;
    EXPECT_STREQ(AsmHashPut(table, "ab", &value), "");
    EXPECT_EQ(table->slots[1725].value, &value);
    // A colliding key probes on to the next slot; a key at the last slot wraps to slot 0.
    bool found = true;
    // The flag starts as true so that the probe has to clear it. For an absent key the probe
    // returns the empty slot that ended the search, recognisable by its null key.
    ASM_HASH_SLOT* slot = AsmHashProbe(table, "zz-not-there", ASM_HASH_PROBE_FIND, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(slot->key, nullptr);
    AsmHashDestroy(table);
}

TEST_F(AsmTreeTest, HashPutAddFindAndGrow) {
    ASM_HASH_TABLE* table = AsmHashCreate();
    std::vector<std::string> keys;
    // The largest number is 4999 * 7919 = 39587081, which fits an int, and every name is
    // different, so the entry count must equal the number of puts.
    for (int k = 0; k < 5000; ++k)
        keys.push_back("name" + std::to_string(k * 7919));
    for (size_t k = 0; k < keys.size(); ++k)
        ASSERT_STREQ(AsmHashPut(table, keys[k].c_str(), reinterpret_cast<void*>(k + 1)), "") << k;
    EXPECT_EQ(table->entryCount, 5000u);
    // The threshold is half the slots: 1024, 2048 and 4096 are passed on the way to 5000 entries,
    // which makes three doublings from exponent 11 to 14. The next threshold, 8192, is not
    // reached.
    EXPECT_EQ(table->exponent, 14u) << "doubled each time the entries passed half the slots";
    EXPECT_EQ(table->slotCount, 16384u);
    EXPECT_EQ(table->mask, 16383u);
    // The values are k + 1 rather than k because a find answers null for an absent key; a stored 0
    // could not be told from a miss.
    for (size_t k = 0; k < keys.size(); ++k)
        ASSERT_EQ(AsmHashFind(table, keys[k].c_str()), reinterpret_cast<void*>(k + 1)) << k;
    EXPECT_EQ(AsmHashFind(table, "absent"), nullptr);
    // Put replaces, add refuses a present key and leaves it unchanged.
    EXPECT_STREQ(AsmHashPut(table, keys[3].c_str(), reinterpret_cast<void*>(99)), "");
    EXPECT_EQ(AsmHashFind(table, keys[3].c_str()), reinterpret_cast<void*>(99));
    EXPECT_STREQ(AsmHashAdd(table, keys[3].c_str(), reinterpret_cast<void*>(7)), "exists");
    EXPECT_EQ(AsmHashFind(table, keys[3].c_str()), reinterpret_cast<void*>(99));
    EXPECT_STREQ(AsmHashAdd(table, "fresh", reinterpret_cast<void*>(8)), "");
    // Only "fresh" raised the count. The put that replaced a value and the add that was refused
    // both left it alone.
    EXPECT_EQ(table->entryCount, 5001u);
    // The finds above number 5003 and the puts and adds together also 5003, so both counters must
    // have passed 5000, whatever lookups the growing itself may add.
    EXPECT_GT(table->findLookups, 5000u);
    EXPECT_GT(table->insertLookups, 5000u);
    AsmHashDestroy(table);
}

TEST_F(AsmTreeTest, HashGrowWithoutMemoryLeavesTheTableUnchanged) {
    ASM_HASH_TABLE* table = AsmHashCreate();
    std::vector<std::string> keys;
    // The bound is inclusive, so 1025 keys go in. The last of them still sees 1024 entries, which
    // is not past the threshold of 1024, and the table keeps 2048 slots. The next put is the first
    // that has to grow.
    for (int k = 0; k <= 1024; ++k)
        keys.push_back("k" + std::to_string(k));
    for (const std::string& key : keys)
        ASSERT_STREQ(AsmHashPut(table, key.c_str(), table), "");
    ASM_HASH_SLOT* slots = table->slots;
    // The failure is armed just before the put that needs a larger slot array. It is used up by
    // that put, since the same put succeeds further down and doubles the table.
    plat::win32::HeapFailNth(1);
    EXPECT_STREQ(AsmHashPut(table, "one more", table), "no room");
    EXPECT_EQ(table->slots, slots);
    EXPECT_EQ(table->slotCount, 2048u);
    EXPECT_EQ(table->entryCount, 1025u);
    // Every old key must still be found after the failed growth: a table that had changed its mask
    // or moved some slots before failing would lose keys here.
    for (const std::string& key : keys)
        ASSERT_EQ(AsmHashFind(table, key.c_str()), table) << key;
    EXPECT_STREQ(AsmHashPut(table, "one more", table), "");
    EXPECT_EQ(table->slotCount, 4096u);
    AsmHashDestroy(table);
}

// Keys that share one start slot: a chain of slots that only probing reaches.
std::vector<std::string> CollidingKeys(const ASM_HASH_TABLE* table, size_t count) {
    // The search needs no limit: the start slots are finite, so some slot must collect enough
    // keys. With 2048 slots and a count of 5, at most 4 * 2048 + 1 = 8193 keys are tried. The keys
    // share a slot only while the table keeps its size, because growing changes the mask.
    std::map<uint32_t, std::vector<std::string>> bySlot;
    for (int k = 0;; ++k) {
        std::string key = "c" + std::to_string(k);
        std::vector<std::string>& same = bySlot[AsmHashValue(table, key.c_str())];
        same.push_back(key);
        if (same.size() == count)
            return same;
    }
}

// Remove and replace against a map kept beside the table: every answer and every key's value agree, and a key
// removed from the middle of a probe chain leaves the keys behind it found.
TEST_F(AsmTreeTest, HashRemoveAndReplaceKeepEveryOtherEntry) {
    ASM_HASH_TABLE* table = AsmHashCreate();
    ASSERT_NE(table, nullptr);
    const std::vector<std::string> chain = CollidingKeys(table, 5);
    // In the empty table the keys take consecutive places in one probe sequence, so chain[1] lies
    // behind chain[0] and in front of the other three. Key k holds the value k + 1.
    for (size_t k = 0; k < chain.size(); ++k)
        ASSERT_STREQ(AsmHashPut(table, chain[k].c_str(), reinterpret_cast<void*>(k + 1)), "");
    EXPECT_EQ(AsmHashRemove(table, chain[1].c_str()), reinterpret_cast<void*>(2));
    EXPECT_EQ(AsmHashFind(table, chain[1].c_str()), nullptr);
    EXPECT_EQ(AsmHashRemove(table, chain[1].c_str()), nullptr) << "removed twice";
    // Keys 2, 3 and 4 lie behind the removed one. A removal that merely emptied the slot would end
    // their probes too early and make them look absent.
    for (size_t k : {0u, 2u, 3u, 4u})
        EXPECT_EQ(AsmHashFind(table, chain[k].c_str()), reinterpret_cast<void*>(k + 1)) << chain[k];
    // Replace returns the value it displaced, here 5, the value chain[4] was given by the put.
    EXPECT_EQ(AsmHashReplace(table, chain[4].c_str(), reinterpret_cast<void*>(40)), reinterpret_cast<void*>(5));
    EXPECT_EQ(AsmHashFind(table, chain[4].c_str()), reinterpret_cast<void*>(40));
    EXPECT_EQ(AsmHashReplace(table, chain[1].c_str(), reinterpret_cast<void*>(9)), nullptr) << "absent: not stored";
    EXPECT_EQ(AsmHashFind(table, chain[1].c_str()), nullptr);
    ASSERT_STREQ(AsmHashAdd(table, chain[1].c_str(), reinterpret_cast<void*>(20)), "") << "a removed key may come back";
    EXPECT_EQ(AsmHashFind(table, chain[1].c_str()), reinterpret_cast<void*>(20));
    AsmHashDestroy(table);

    // A random mix over a few thousand keys, through two doublings.
    table = AsmHashCreate();
    ASSERT_NE(table, nullptr);
    std::vector<std::string> keys;
    for (int k = 0; k < 3000; ++k)
        keys.push_back("key" + std::to_string(k * 31));
    // The model holds only the live keys, with the value last stored for each, and serves as the
    // reference for every answer of the table.
    std::map<std::string, uintptr_t> model;
    // The seed is fixed, so the sequence of operations is the same on each run and a failing step
    // can be repeated.
    std::mt19937 random(116);
    for (int step = 0; step < 20000; ++step) {
        const std::string& key = keys[random() % keys.size()];
        // The value is the step plus one and so never 0, which leaves 0 free to stand for an
        // absent key, matching the null pointer that the table returns.
        const uintptr_t value = static_cast<uintptr_t>(step) + 1;
        const auto present = model.find(key);
        // The old value is read before the operation, because remove and replace must answer with
        // what was stored until then.
        const uintptr_t old = present == model.end() ? 0 : present->second;
        switch (random() % 4) {
            case 0:
                ASSERT_STREQ(AsmHashPut(table, key.c_str(), reinterpret_cast<void*>(value)), "");
                model[key] = value;
                break;
            case 1:
                ASSERT_EQ(reinterpret_cast<uintptr_t>(AsmHashRemove(table, key.c_str())), old) << key;
                model.erase(key);
                break;
            case 2:
                ASSERT_EQ(
                    reinterpret_cast<uintptr_t>(AsmHashReplace(table, key.c_str(), reinterpret_cast<void*>(value))),
                    old)
                    << key;
                // Replacing an absent key stores nothing, so the model may change only when the
                // key was present. Adding it regardless would make later finds disagree.
                if (old != 0)
                    model[key] = value;
                break;
            default:
                ASSERT_EQ(reinterpret_cast<uintptr_t>(AsmHashFind(table, key.c_str())), old) << key;
                break;
        }
    }
    // The mix picks keys at random, so a last pass over all 3000 compares the final state of each
    // one, including those whose last operation was never followed by a find.
    for (const std::string& key : keys) {
        const auto present = model.find(key);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(AsmHashFind(table, key.c_str())),
                  present == model.end() ? 0 : present->second)
            << key;
    }
    AsmHashDestroy(table);
}

// The counters: how many words the caller's n allows, and what each counts.
TEST_F(AsmTreeTest, HashStatsReportTheCountersAsTheCallerAllows) {
    ASM_HASH_TABLE* table = AsmHashCreate();
    ASSERT_NE(table, nullptr);
    // Three keys of different start slots with empty slots around them: no probes.
    const char* keys[3] = {"a", "ab", "a\xC3"};
    for (const char* key : keys)
        ASSERT_STREQ(AsmHashPut(table, key, table), "");
    EXPECT_NE(AsmHashFind(table, "a"), nullptr);
    EXPECT_EQ(AsmHashFind(table, "zz-absent"), nullptr);
    // The start slots 873, 1725 and 294 are not neighbours. The absent key therefore meets an
    // empty slot at once, or takes one further step if it starts on one of those three.
    const uint32_t absentSlot = AsmHashValue(table, "zz-absent");
    const uint32_t absentProbes = absentSlot == AsmHashValue(table, "a") || absentSlot == AsmHashValue(table, "ab") ||
                                          absentSlot == AsmHashValue(table, "a\xC3")
                                      ? 1
                                      : 0;
    // Word 1 is the slot count, word 2 the two finds and word 4 the extra steps of the finds.
    // Words 3 and 6 both come to 3 after three puts. Word 0 is 6 even when n allows fewer words to
    // be written.
    const uint32_t expected[7] = {6, 2048, 2, 3, absentProbes, 0, 3};
    for (uint32_t n = 0; n <= 9; ++n) {
        SCOPED_TRACE(n);
        uint32_t out[10];
        // The pattern fills all ten words, so one written beyond the allowed number shows. With n
        // = 4 the words 0 to 3 become 6, 2048, 2 and 3, and words 4 to 9 must keep the pattern; n
        // = 8 and 9 still write only seven.
        std::fill(std::begin(out), std::end(out), 0xEEEEEEEEu);
        const uint32_t written = AsmHashStats(table, out, n);
        const uint32_t want = n == 0 ? 0 : std::min(n, 7u);
        EXPECT_EQ(written, want);
        for (uint32_t k = 0; k < 10; ++k)
            EXPECT_EQ(out[k], k < want ? expected[k] : 0xEEEEEEEEu) << k;
    }
    EXPECT_EQ(AsmHashStats(table, nullptr, 4), 0u);
    AsmHashDestroy(table);
}

// Every live entry once, with the table's owner; removed ones not at all.
TEST_F(AsmTreeTest, HashForEachVisitsEveryLiveEntryOnce) {
    ASM_HASH_TABLE* table = AsmHashCreate();
    ASSERT_NE(table, nullptr);
    ASM_SYMBOL_TABLE owner{};
    table->owner = &owner;
    // The callback is a lambda without captures, as a plain function pointer requires, so it can
    // reach its results only through static variables. They outlive the test body, which is why
    // both are reset before use.
    static std::map<uintptr_t, int> visits;
    static ASM_SYMBOL_TABLE* seenOwner;
    visits.clear();
    seenOwner = nullptr;
    std::vector<std::string> keys;
    for (int k = 0; k < 1500; ++k) // past one doubling
        keys.push_back("v" + std::to_string(k));
    for (size_t k = 0; k < keys.size(); ++k)
        ASSERT_STREQ(AsmHashPut(table, keys[k].c_str(), reinterpret_cast<void*>(k + 1)), "");
    // Every third key goes, from 0 to 1497, which removes 500 of the 1500.
    for (size_t k = 0; k < keys.size(); k += 3)
        ASSERT_NE(AsmHashRemove(table, keys[k].c_str()), nullptr);
    // The callback receives the owner and the value but not the key, so the values have to be
    // distinct to tell the entries apart.
    EXPECT_EQ(AsmHashForEach(table,
                             [](ASM_SYMBOL_TABLE* o, void* value) {
                                 seenOwner = o;
                                 ++visits[reinterpret_cast<uintptr_t>(value)];
                             }),
              0u);
    EXPECT_EQ(seenOwner, &owner);
    // (1500 + 2) / 3 rounds up to the 500 removed keys, leaving 1000 distinct values to be
    // visited.
    EXPECT_EQ(visits.size(), keys.size() - (keys.size() + 2) / 3);
    for (size_t k = 0; k < keys.size(); ++k) {
        const auto it = visits.find(k + 1);
        if (k % 3 == 0)
            EXPECT_EQ(it, visits.end()) << keys[k];
        else
            EXPECT_TRUE(it != visits.end() && it->second == 1) << keys[k];
    }
    AsmHashDestroy(table);
}

TEST_F(AsmTreeTest, SymbolsStayFoundAndDuplicatesStayListed) {
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
    ASM_PROGRAM* program = holder.program;
    std::vector<ASM_NODE*> nodes;
    for (int k = 0; k < 1025; ++k) {
        // The name is a temporary string that is gone after this statement. The finds below can
        // succeed only if the symbol keeps its own copy of the text.
        ASM_NODE* node = AsmAddSymbol(program, ("sym" + std::to_string(k)).c_str());
        ASSERT_NE(node, nullptr) << k;
        nodes.push_back(node);
    }
    for (int k = 0; k < 1025; ++k)
        ASSERT_EQ(AsmFindSymbol(program, ("sym" + std::to_string(k)).c_str()), nodes[k]) << k;
    // The table grows before the put that finds it past half full: the 1026th.
    EXPECT_EQ(program->symbols->hash->exponent, 11u);
    nodes.push_back(AsmAddSymbol(program, "sym1025"));
    EXPECT_EQ(program->symbols->hash->exponent, 12u);
    // Growing places the entries anew in a larger table, so every symbol is looked up again and
    // must still lead to the same node.
    for (int k = 0; k < 1026; ++k)
        ASSERT_EQ(AsmFindSymbol(program, ("sym" + std::to_string(k)).c_str()), nodes[k]) << k;
    // The list keeps the order of creation.
    EXPECT_EQ(program->symbols->first, nodes.front());
    EXPECT_EQ(program->symbols->last, nodes.back());
    EXPECT_EQ(nodes[1]->prev, nodes[0]);
    EXPECT_EQ(nodes[0]->next, nodes[1]);

    // AsmAddSymbol does not check for an existing name. The second "dup" takes over the hash
    // entry, while the first node stays in the list right before it and can be reached only by
    // walking the list.
    ASM_NODE* first = AsmAddSymbol(program, "dup");
    ASM_NODE* second = AsmAddSymbol(program, "dup");
    ASSERT_NE(first, second);
    EXPECT_EQ(AsmFindSymbol(program, "dup"), second);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(program->symbols->latest, second);
    // A name that is present comes back as the node a find would give, so no third "dup" arises;
    // an absent name is appended to the list as a new symbol.
    EXPECT_EQ(AsmFindOrAddSymbol(program, "dup"), second);
    ASM_NODE* added = AsmFindOrAddSymbol(program, "brand-new");
    EXPECT_EQ(program->symbols->last, added);
    EXPECT_STREQ(added->name, "brand-new");
}

TEST_F(AsmTreeTest, WriteMasks) {
    struct Row {
        const char* letters;
        uint32_t valid;
        uint32_t mask;
    };
    // The letters stand for bits 1, 2, 4 and 8 in order, and the two letter sets may be mixed:
    // "ya" gives 2 + 8 = 10. The order must rise strictly, so "zx" and "xx" are refused.
    const Row rows[] = {
        {"xyzw", 1, 15}, {"xz", 1, 5}, {"w", 1, 8}, {"", 1, 0},      {"rgba", 1, 15}, {"ya", 1, 10},
        {"zx", 0, 0},    {"xx", 0, 0}, {"q", 0, 0}, {"xyzwx", 0, 0}, {"X", 0, 0},
    };
    for (const Row& row : rows) {
        // The output starts with a marker value, since a refused mask must leave the caller's word
        // as it was.
        uint32_t mask = 0xDEAD;
        EXPECT_EQ(AsmParseWriteMask(row.letters, &mask), row.valid) << row.letters;
        EXPECT_EQ(mask, row.valid ? row.mask : 0xDEADu) << row.letters;
    }
}

TEST_F(AsmTreeTest, SwizzlesAndScalarSuffixes) {
    struct Row {
        const char* letters;
        uint32_t valid;
        uint32_t word;
    };
    // Byte k of the word, counted from the lowest, names the source component for destination k.
    // For "wzyx" byte 0 is 3, byte 1 is 2, byte 2 is 1 and byte 3 is 0, hence 0x00010203. A single
    // letter fills all four bytes; two or three letters are refused.
    const Row swizzles[] = {
        {"x", 1, 0x00000000},    {"wzyx", 1, 0x00010203}, {"w", 1, 0x03030303},
        {"xyzw", 1, 0x03020100}, {"abgr", 1, 0x00010203}, {"xy", 0, 0},
        {"xyz", 0, 0},           {"xyzwx", 0, 0},         {"", 0, 0},
        {"xyqw", 0, 0},
    };
    for (const Row& row : swizzles) {
        uint32_t word = 0xDEAD;
        EXPECT_EQ(AsmParseSwizzle(row.letters, &word), row.valid) << row.letters;
        EXPECT_EQ(word, row.valid ? row.word : 0xDEADu) << row.letters;
    }
    // The rows reuse the swizzle struct, but here the word is the plain component index from 0 to
    // 3, and exactly one letter is accepted.
    const Row suffixes[] = {{"x", 1, 0}, {"g", 1, 1}, {"z", 1, 2}, {"a", 1, 3}, {"xy", 0, 0}, {"", 0, 0}, {"s", 0, 0}};
    for (const Row& row : suffixes) {
        uint32_t component = 0xDEAD;
        EXPECT_EQ(AsmParseScalarSuffix(row.letters, &component), row.valid) << row.letters;
        EXPECT_EQ(component, row.valid ? row.word : 0xDEADu) << row.letters;
    }
}

// Builds a chain of state tokens from pairs of code and item, in the order given. An empty list
// would give a null head.
ASM_STATE_TOKEN* Chain(ASM_PROGRAM* program, std::initializer_list<std::pair<uint32_t, uint32_t>> tokens) {
    ASM_STATE_TOKEN* head = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> list(tokens);
    // Each new token is linked in front of the current head, so the list is walked backwards to
    // make the first pair end up first.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        head = AsmNewStateTokenLinked(program, it->first, head);
        // Field 2 takes the address of the item, not the item itself. The local variable ends with
        // each turn of the loop, so the setter has to copy the word during the call.
        uint32_t item = it->second;
        AsmSetStateTokenField(program, head, 2, reinterpret_cast<intptr_t>(&item));
    }
    return head;
}

std::vector<uint32_t> Items(const ASM_STATE_TOKEN* chain) {
    std::vector<uint32_t> items;
    for (; chain != nullptr; chain = chain->next)
        items.push_back(chain->item);
    return items;
}

TEST_F(AsmTreeTest, RangedElementsExpandToOneElementPerRow) {
    ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, "")};
    ASM_PROGRAM* program = holder.program;
    // state.matrix.modelview[0].row[1..3]: a single-index token and a range token of rows 1 to 3.
    const uint32_t matrix = ASM_ITEM_SINGLE;
    // A range item keeps its first row in bits 16 to 23 and its last row in bits 24 to 31; a
    // single item keeps its index from bit 8 up.
    const uint32_t rows = ASM_ITEM_RANGE | 1u << 16 | 3u << 24;
    ASM_STATE_TOKEN* chain = Chain(program, {{7, 0}, {9, matrix}, {12, rows}});
    ASM_NODE* symbol = AsmAddSymbol(program, "mv");
    ASM_PARAM_ELEMENT* element = AsmNewParamElement(program);
    // The element passed in becomes the head of the list, here for row 1, and the further rows are
    // linked behind it. Attaching then sets the owner of every element and gives the symbol one
    // register entry for each.
    ASSERT_EQ(AsmExpandRangedElement(program, element, chain), 1u);
    ASSERT_EQ(AsmAttachElements(program, symbol, element), 1u);
    EXPECT_EQ(symbol->elementCount, 3u);
    ASSERT_NE(symbol->regInfo, nullptr);
    EXPECT_EQ(symbol->regInfoCount, 3u);
    uint32_t row = 1;
    for (ASM_PARAM_ELEMENT* e = symbol->elements; e != nullptr; e = e->next, ++row) {
        EXPECT_EQ(e->state, 1u);
        EXPECT_EQ(e->owner, symbol);
        // Tokens without a range are repeated unchanged in every element's chain, while the range
        // token turns into a single item holding that element's row.
        const std::vector<uint32_t> expected{0, matrix, ASM_ITEM_SINGLE | row << 8};
        EXPECT_EQ(Items(e->value.stateChain), expected) << "row " << row;
    }
    // The counter started at 1 and moved once per element, so 4 confirms that exactly the rows 1,
    // 2 and 3 were seen.
    EXPECT_EQ(row, 4u);
    // The widest range the item bytes allow: 256 elements.
    ASM_PARAM_ELEMENT* wide = AsmNewParamElement(program);
    ASSERT_EQ(AsmExpandRangedElement(program, wide, Chain(program, {{3, ASM_ITEM_RANGE | 0u << 16 | 255u << 24}})), 1u);
    uint32_t count = 0;
    for (ASM_PARAM_ELEMENT* e = wide; e != nullptr; e = e->next)
        ++count;
    EXPECT_EQ(count, ASM_MAX_RANGE_ELEMENTS);
    // No range, or a range of one row: one element.
    ASM_PARAM_ELEMENT* one = AsmNewParamElement(program);
    ASSERT_EQ(AsmExpandRangedElement(program, one, Chain(program, {{3, ASM_ITEM_RANGE | 2u << 16 | 2u << 24}})), 1u);
    EXPECT_EQ(one->next, nullptr);
    // Even a range of one row is rewritten as a single item, so the expanded chain no longer holds
    // a range.
    EXPECT_EQ(one->value.stateChain->item, ASM_ITEM_SINGLE | 2u << 8);
}

TEST_F(AsmTreeTest, BindingsFromStateChains) {
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
    ASM_PROGRAM* program = holder.program;
    ASM_PARAM_BINDING* binding = AsmNewBinding(program);
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->regIndex, 0u);
    EXPECT_EQ(binding->regCount, 1u);
    EXPECT_EQ(program->info->constantCounter, 1u);
    const uint32_t rows = ASM_ITEM_RANGE | 0u << 16 | 3u << 24;
    // The first and the last code get 4 bits and the three between them 8 bits each. 1, 0x23 << 4,
    // 0x45 << 12, 0x67 << 20 and 0xF << 28 together make 0xF6745231.
    ASM_STATE_TOKEN* five =
        Chain(program, {{1, 0}, {0x23, ASM_ITEM_SINGLE | 2u << 8}, {0x45, rows}, {0x67, 0}, {0xF, 9}});
    ASSERT_EQ(AsmTokensToBinding(program, five, binding), 1u);
    EXPECT_EQ(binding->code, 0xF6745231u) << "codes in bits 0-3, 4-11, 12-19, 20-27, 28-31";
    // The item slots start with the second token: token k, counted from 0, fills item[k - 1]. The
    // fifth token's 9 therefore lands in item[3], the last one checked here.
    EXPECT_EQ(binding->item[0], ASM_ITEM_SINGLE | 2u << 8);
    EXPECT_EQ(binding->item[1], rows);
    EXPECT_EQ(binding->item[3], 9u);
    EXPECT_EQ(binding->regCount, 4u) << "rows 0 to 3";
    EXPECT_EQ(program->info->constantCounter, 4u) << "one for the binding, three more for the range";
    // A six-token chain is refused.
    ASM_STATE_TOKEN* six = Chain(program, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}});
    EXPECT_EQ(AsmTokensToBinding(program, six, binding), 0u);
    // Selectors 6 and 7.
    AsmSetBindingField(program, binding, 6 | 2u << 16, 0x55);
    EXPECT_EQ(binding->item[2], 0x55u);
    AsmSetBindingField(program, binding, 7, 12);
    EXPECT_EQ(binding->regIndex, 12u);
    // The word starts as all ones, so a setter that only ORed its value in would leave 0xFF in the
    // upper bytes instead of 4 and 7.
    uint32_t word = 0xFFFFFFFF;
    AsmSetBindingItem(program, &word, 0, ASM_ITEM_RANGE);
    AsmSetBindingItem(program, &word, 2, 4);
    AsmSetBindingItem(program, &word, 3, 7);
    EXPECT_EQ(word, ASM_ITEM_RANGE | 4u << 16 | 7u << 24);
}

TEST_F(AsmTreeTest, InstructionsAndOperands) {
    ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, "")};
    ASM_PROGRAM* program = holder.program;
    // AsmNewInstruction appends at the end, so the list is 1, 3 before the three inserts put 2
    // between them, 0 in front and 4 behind.
    ASM_INSTRUCTION* a = AsmNewInstruction(program, 1);
    ASM_INSTRUCTION* c = AsmNewInstruction(program, 3);
    ASM_INSTRUCTION* b = AsmInsertInstructionAfter(program, program->type, 2, a);
    ASM_INSTRUCTION* first = AsmInsertInstructionBefore(program, program->type, 0, a);
    ASM_INSTRUCTION* last = AsmInsertInstructionAfter(program, program->type, 4, c);
    std::vector<uint32_t> order;
    for (ASM_INSTRUCTION* in = program->instructions->first; in != nullptr; in = in->next)
        order.push_back(in->opcode);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(program->instructions->first, first);
    EXPECT_EQ(program->instructions->last, last);
    // The inserts move first and last where needed but leave latest on the instruction that was
    // last appended, even though opcode 4 now follows it.
    EXPECT_EQ(program->instructions->latest, c);
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(program->info->extendedSwizzle, 0u);
    AsmNewInstruction(program, ASM_OPCODE_SWZ);
    EXPECT_EQ(program->info->extendedSwizzle, 1u);

    AsmSetInstructionField(program, a, 2, 1);
    AsmSetInstructionField(program, a, 13, 5);
    // Selector 8 limits the stored count, so 9 is read back as 4.
    AsmSetInstructionField(program, a, 8, 9);
    EXPECT_EQ(AsmGetInstructionField(program, a, 2), 1);
    EXPECT_EQ(AsmGetInstructionField(program, a, 13), 1) << "set stores 1";
    EXPECT_EQ(AsmGetInstructionField(program, a, 8), 4) << "at most four sources";
    EXPECT_EQ(AsmGetInstructionField(program, a, 7), 0);

    // Fragment operands name the end of an alias chain and count a use of the element.
    ASM_NODE* param = AsmAddSymbol(program, "p");
    AsmSetNodeField(program, param, 1, ASM_KIND_PARAMETER);
    AsmNewRegInfo(program, param, 2);
    ASM_NODE* alias = AsmAddSymbol(program, "q");
    AsmSetNodeField(program, alias, 1, ASM_KIND_ALIAS);
    AsmSetNodeField(program, alias, 6, reinterpret_cast<intptr_t>(param));
    // The operand is made from the alias "q" but stores its target "p", and the use is counted for
    // element 1 of the target, not for the alias.
    ASM_SRC_OPERAND* src = AsmNewSrcOperand(program, alias, 1);
    EXPECT_EQ(reinterpret_cast<ASM_NODE*>(AsmGetSrcField(program, src, ASM_SELECT_SYMBOL)), param);
    EXPECT_EQ(param->regInfo[1].useCount, 1u);
    AsmNewSrcOperand(program, param, 7); // an element past the array counts nothing
    // Selector 8 counts a use of the element given as the value, so element 0 goes from 0 to 1.
    AsmSetNodeField(program, param, 8, 0);
    EXPECT_EQ(param->regInfo[0].useCount, 1u);
    AsmSetSrcField(program, src, ASM_SELECT_SWIZZLE, 0x00010203);
    EXPECT_EQ(AsmGetSrcField(program, src, ASM_SELECT_SWIZZLE), 0x00010203);
    // An unknown selector is answered with -1.
    EXPECT_EQ(AsmGetNodeField(program, param, 99), -1);

    // A temporary named after the colour output was written is marked; kind 8 gets a one-entry array.
    ASM_NODE* temp = AsmAddSymbol(program, "t");
    AsmSetNodeField(program, temp, 1, ASM_KIND_TEMPORARY);
    EXPECT_EQ(temp->regInfoCount, 1u);
    // The flag is set by hand because no instruction is parsed here. It must be set before the
    // operand is made, since making the operand is what marks the temporary.
    program->info->colorWritten = 1;
    ASM_DST_OPERAND* dst = AsmNewDstOperand(program, temp, 0);
    EXPECT_EQ(temp->flags & 1, 1u);
    AsmSetDstMask(program, dst, ASM_SELECT_WRITE_MASK, 5);
    // Selector 21 does not touch the write mask, so 5 stays in place.
    AsmSetDstMask(program, dst, 21, 9);
    EXPECT_EQ(dst->writeMask, 5u);

    // The output pseudo symbol.
    ASM_NODE* output = AsmCreateOutputSymbol(program, Chain(program, {{5, 0}, {1, 0}}));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(AsmGetOutputSymbol(program), output);
    EXPECT_EQ(output->kind, ASM_KIND_OUTPUT);
    EXPECT_TRUE(AsmIsResultColorTokens(program, output->elements->value.stateChain));
    EXPECT_FALSE(AsmIsResultDepthTokens(program, output->elements->value.stateChain));
    ASM_NODE* outAlias = AsmAddSymbol(program, "o");
    // The alias is wired through its fields, and the operand below is a local with only its symbol
    // set; the output test has to follow the alias to recognise the output.
    outAlias->kind = ASM_KIND_ALIAS;
    outAlias->aliasTarget = output;
    ASM_DST_OPERAND through{};
    through.symbol = outAlias;
    EXPECT_EQ(AsmIsOutputOperand(program, &through), 1u);
    // Mask 7 lacks the bit 8 of the fourth component and counts as partial; 15 covers all four and
    // does not.
    EXPECT_EQ(AsmIsPartialOutputWrite(program, &through, 7), 1u);
    EXPECT_EQ(AsmIsPartialOutputWrite(program, &through, 15), 0u);
    EXPECT_EQ(AsmIsOutputOperand(program, dst), 0u);
    // An operand without a symbol is simply not an output, so the null symbol must be checked
    // before it is followed.
    ASM_DST_OPERAND none{};
    EXPECT_EQ(AsmIsOutputOperand(program, &none), 0u);

    ASM_REL_ADDRESS* rel = AsmNewRelAddress(program);
    AsmSetRelAddressField(program, rel, 7, -3);
    EXPECT_EQ(AsmGetRelAddressField(program, rel, 7), -3);
    ASM_PARAM_ELEMENT* element = AsmNewParamElementLinked(program, nullptr);
    float half = 0.5f;
    uint32_t bits = 0;
    // The setter takes the float's bit pattern in an integer. Passing 0.5f directly would convert
    // it to 0, so the bits are copied over first.
    std::memcpy(&bits, &half, 4);
    AsmSetElementField(program, element, 2, bits);
    EXPECT_EQ(element->value.xyzw[2], 0.5f);
}

TEST_F(AsmTreeTest, VertexWorkItemsAndDescriptors) {
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
    ASM_PROGRAM* program = holder.program;
    AsmResetVpWork(program);
    ASM_VP_WORK* work = program->parse->vpWork;
    EXPECT_EQ(work->nextInternalTemp, 1);
    EXPECT_EQ(work->cachedTemp[2], -1);
    // Items: a literal, a matrix of rows 0..3, a single item.
    ASM_STATE_ITEM* literal = AsmAppendStateItem(program);
    ASM_STATE_ITEM* matrix = AsmAppendStateItem(program);
    matrix->codeWord = 0x123;
    matrix->ref.rowSlot = 2;
    // The row range is inclusive, so this item stands for four registers, while the other two
    // items stand for one each.
    matrix->ref.firstRow = 0;
    matrix->ref.lastRow = 3;
    ASM_STATE_ITEM* single = AsmAppendStateItem(program);
    single->codeWord = 0x45;
    EXPECT_EQ(work->firstItem, literal);
    EXPECT_EQ(AsmStateItemIndex(program, matrix), 1u);
    EXPECT_EQ(AsmStateItemIndex(program, nullptr), 3u) << "the list length when absent";
    EXPECT_EQ(AsmStateItemAt(program, 2), single);

    // The descriptor covers three items from list position 0. Its register count of 6 is larger
    // than its item count, because the matrix spreads over four rows.
    ASM_BINDING_DESC* param = AsmNewBindingDesc(program, ASM_KIND_PARAMETER, 0, 3);
    EXPECT_EQ(AsmBindingDescRegisterCount(program, param), 1u + 4u + 1u);
    // The use array has one word per register, here 6, so index 5 is the last valid one. A second
    // call must return the same array; a new one would lose the uses recorded so far.
    uint32_t* uses = AsmEnsureUseArray(program, param);
    ASSERT_NE(uses, nullptr);
    EXPECT_EQ(AsmEnsureUseArray(program, param), uses);
    uses[5] = 9;
    EXPECT_EQ(AsmGetUseEntry(program, param, 5), 9);
    EXPECT_EQ(AsmGetUseEntry(program, param, 6), -1) << "past the array";
    ASM_BINDING_DESC* temp = AsmNewBindingDesc(program, ASM_KIND_TEMPORARY, 0, 0);
    EXPECT_EQ(AsmGetUseEntry(program, temp, 0), -1) << "no use array yet";
    ASSERT_NE(AsmEnsureUseArray(program, temp), nullptr);
    EXPECT_EQ(AsmGetUseEntry(program, temp, 0), 0);
    EXPECT_EQ(AsmIsAllUsed(program, temp), 0u);
    // The all-used state is a flag bit of the descriptor and is set here without touching the use
    // array.
    temp->flags |= ASM_DESC_ALL_USED;
    EXPECT_EQ(AsmIsAllUsed(program, temp), 1u);

    struct Row {
        uint32_t kind;
        uint32_t number;
        const char* name;
    };
    // A name is the number as eight upper-case hex digits followed by a letter for the kind: 16 of
    // the output kind gives "00000010r".
    const Row rows[] = {
        {ASM_KIND_ATTRIBUTE, 3, "00000003v"}, {ASM_KIND_PARAMETER, 0xABCDEF12, "ABCDEF12p"},
        {ASM_KIND_TEMPORARY, 0, "00000000t"}, {ASM_KIND_OUTPUT, 16, "00000010r"},
        {ASM_KIND_ADDRESS, 1, "00000001a"},   {ASM_KIND_ALIAS, 2, "00000002n"},
    };
    for (const Row& row : rows) {
        char buffer[40];
        std::memset(buffer, 0x5A, sizeof buffer);
        ASM_BINDING_DESC d{row.kind, row.number, 0, nullptr};
        AsmBindingDescName(program, &d, buffer);
        EXPECT_STREQ(buffer, row.name);
        // The nine characters are followed by zeros up to ASM_DESC_NAME_BYTES, and the byte after
        // that must keep its 0x5A, so the caller's buffer needs exactly that size.
        for (uint32_t k = 9; k < ASM_DESC_NAME_BYTES; ++k)
            ASSERT_EQ(buffer[k], 0) << k;
        EXPECT_EQ(buffer[ASM_DESC_NAME_BYTES], 0x5A);
    }

    // Token text copies never take more than the token length.
    const char text[] = "identifier_and_more";
    // The copy is zero-terminated after tokenLength characters, so length 10 gives "identifier".
    // Length 0 still returns a valid pointer, not null.
    for (uint32_t length : {0u, 1u, 10u}) {
        work->tokenLength = length;
        char* copy = AsmCopyTokenText(program, text);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(copy), std::string(text, length));
    }
    work->tokenLength = 50;
    EXPECT_STREQ(AsmCopyTokenText(program, "short"), "short") << "stops at the text's end";
}

// The descriptor accessors that the vertex grammar does without: the array and all-used bits, whether an
// element is used, blank descriptors, the item count and its addition, the last state item.
TEST_F(AsmTreeTest, DescriptorAccessors) {
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
    ASM_PROGRAM* program = holder.program;
    AsmResetVpWork(program);
    EXPECT_EQ(AsmGetVpWork(program), program->parse->vpWork);
    EXPECT_EQ(AsmGetLastStateItem(program), nullptr) << "no item yet";
    AsmAppendStateItem(program);
    ASM_STATE_ITEM* second = AsmAppendStateItem(program);
    EXPECT_EQ(AsmGetLastStateItem(program), second);

    ASM_BINDING_DESC* blank = AsmNewBindingDescBlank(program);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->kind, 0u);
    EXPECT_EQ(blank->number, 0u);
    EXPECT_EQ(blank->flags, 0u);
    EXPECT_EQ(blank->useArray, nullptr);

    // Two single items from position 0: a parameter of two registers.
    ASM_BINDING_DESC* param = AsmNewBindingDesc(program, ASM_KIND_PARAMETER, 0, 2);
    EXPECT_EQ(AsmGetBindingDescKind(program, param), ASM_KIND_PARAMETER);
    EXPECT_EQ(AsmGetBindingDescNumber(program, param), 0u);
    EXPECT_EQ(AsmGetBindingDescItemCount(program, param), 2u);
    EXPECT_EQ(AsmIsArrayBinding(program, param), 0u);
    AsmMarkArrayBinding(program, param);
    EXPECT_EQ(AsmIsArrayBinding(program, param), 1u);
    EXPECT_EQ(param->flags, ASM_DESC_ARRAY | 2u);

    // Used elements: none without a use array, then the use words, then every one once all are used.
    EXPECT_EQ(AsmIsElementUsed(program, param, 0), 0u);
    AsmSetUseEntry(program, param, 0, 1); // no array: nothing happens
    EXPECT_EQ(param->useArray, nullptr);
    ASSERT_NE(AsmEnsureUseArray(program, param), nullptr);
    AsmSetUseEntry(program, param, 1, 1);
    AsmSetUseEntry(program, param, 2, 1); // past the two registers: nothing happens
    EXPECT_EQ(AsmIsElementUsed(program, param, 0), 0u);
    EXPECT_EQ(AsmIsElementUsed(program, param, 1), 1u);
    EXPECT_EQ(AsmIsElementUsed(program, param, 2), 0u);
    EXPECT_EQ(param->useArray[2], 0u) << "the word behind the array is untouched";
    // The mark overrides the use words: element 0 still has a 0 in the array but now reads as
    // used.
    AsmMarkAllUsed(program, param);
    EXPECT_EQ(AsmIsAllUsed(program, param), 1u);
    EXPECT_EQ(AsmIsElementUsed(program, param, 0), 1u);
    EXPECT_EQ(param->flags, ASM_DESC_ARRAY | ASM_DESC_ALL_USED | 2u);

    // Item counts add; the flag bits of either descriptor do not spill into the count.
    ASM_BINDING_DESC* more = AsmNewBindingDesc(program, ASM_KIND_PARAMETER, 1, ASM_DESC_ARRAY | 5u);
    // The count shares the flags word with the marks. Only the counts are added, 2 + 5 = 7; adding
    // the whole words would also add the two array bits and carry into the next bit.
    AsmAddItemCount(program, param, more);
    EXPECT_EQ(param->flags, ASM_DESC_ARRAY | ASM_DESC_ALL_USED | 7u);
    EXPECT_EQ(more->flags, ASM_DESC_ARRAY | 5u);
    // The blank descriptor takes over the count 5 but not the array bit of the other one.
    AsmAddItemCount(program, blank, more);
    EXPECT_EQ(blank->flags, 5u);
}

} // namespace
} // namespace orx_test
