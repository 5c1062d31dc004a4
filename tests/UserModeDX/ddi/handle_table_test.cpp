// The handle hash table: creation limits, chains, removal, destruction and heap failure; the handle-to-surface
// step and the legacy capability blocks.
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/ddi/handle_table.h"
#include "platform/win32/control.h"

namespace {

using orx_test::HalTest;

// Exercises the handle hash table through create, lookup, remove and destroy, then reads its
// buckets, links and counters directly. Lookup doubles as insertion when its last argument is 1.
// Live heap blocks are counted along the way: a table takes one block, buckets included, and each
// entry one more, so a leak or a missed free shows up as a wrong count. Those counts are absolute,
// so every test has to destroy the tables it creates. Heap failures are provoked through the
// platform layer's control functions.
class HandleTableTest : public HalTest {};

// Covers both reasons for refusal, bad arguments and a size too large to allocate, and checks that
// a refused creation leaves no block behind.
TEST_F(HandleTableTest, CreationAcceptsOnlyPowerOfTwoBucketsAndWholeEntries) {
    struct Case {
        uint32_t buckets, entrySize, result;
    };
    constexpr uint32_t header = sizeof(HANDLE_HASH_ENTRY); // key, value and link
    // 500 and 0 are not powers of two, while 1 is and gives a valid table with a single chain. An
    // entry must hold at least the header, so header - 1 is refused and header itself accepted.
    // 0x80000000 is a power of two, but that many 4-byte pointers already need 2^33 bytes, beyond
    // a 32-bit size.
    const Case cases[] = {
        {500, 20, 0},     {0, 20, 0},     {512, 0, 0},         {512, header - 1, 0}, {512, 20, 1},
        {512, header, 1}, {1, header, 1}, {0x80000000, 20, 0}, // more bytes than one allocation can ask for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buckets << " buckets, entries of " << c.entrySize);
        // Starts as a non-null dummy, so the null check below proves that a failed creation clears
        // the caller's pointer.
        HANDLE_HASH_TABLE* table = reinterpret_cast<HANDLE_HASH_TABLE*>(1);
        EXPECT_EQ(HandleTableCreate(nullptr, &table, c.buckets, c.entrySize), c.result);
        if (!c.result) {
            EXPECT_EQ(table, nullptr);
            EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
            continue;
        }
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->bucketCount, c.buckets);
        EXPECT_EQ(table->entrySize, c.entrySize);
        EXPECT_EQ(table->entryCount, 0u);
        // A new table must start with empty chains, since lookup and removal walk them until they
        // reach null.
        for (uint32_t b = 0; b < c.buckets; ++b)
            ASSERT_EQ(table->buckets[b], nullptr) << b;
        EXPECT_EQ(HandleTableDestroy(nullptr, table), 1u);
    }
}

// One sequence of operations on a 512-bucket table of 20-byte entries, each step checked against the chain of
// bucket 5 and the count.
TEST_F(HandleTableTest, ChainsFollowInsertionAndRemovalOrder) {
    // With 512 buckets, keys 5, 517 and 1029 all leave remainder 5 and share a chain, while 6 goes
    // to the next bucket.
    HANDLE_HASH_TABLE* table = nullptr;
    ASSERT_EQ(HandleTableCreate(nullptr, &table, 512, 20), 1u);
    enum Op { Find, Insert, Remove };
    // The state expected after the step: chain5 lists the keys of bucket 5 from head to tail, and
    // count covers the whole table, so key 6 shows in the count but not in the chain.
    struct Step {
        Op op;
        uint32_t key;
        bool found; // lookup: an entry came back; remove: 1
        std::vector<uint32_t> chain5;
        uint32_t count;
    };
    // Steps build on each other, so moving or removing one changes what the later ones expect.
    // Together they remove a head with a follower, a tail, a sole entry and a key that is absent
    // from a filled chain.
    const Step steps[] = {
        {Find, 5, false, {}, 0},          // missing key without insert
        {Insert, 5, true, {5}, 1},        // becomes the head
        {Insert, 517, true, {5, 517}, 2}, // same bucket, behind 5
        {Insert, 5, true, {5, 517}, 2},   // found, not made again
        {Find, 517, true, {5, 517}, 2},
        {Insert, 6, true, {5, 517}, 3}, // another bucket
        {Remove, 1029, false, {5, 517}, 3},
        {Remove, 5, true, {517}, 2}, // the second becomes the head
        {Find, 5, false, {517}, 2},
        {Insert, 1029, true, {517, 1029}, 3},
        {Remove, 1029, true, {517}, 2}, // the tail
        {Remove, 6, true, {517}, 1},
        {Remove, 517, true, {}, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "op " << s.op << " key " << s.key);
        if (s.op == Remove) {
            EXPECT_EQ(HandleTableRemove(nullptr, table, s.key), s.found ? 1u : 0u);
        } else {
            HANDLE_HASH_ENTRY* e = HandleTableLookup(nullptr, table, s.key, s.op == Insert);
            EXPECT_EQ(e != nullptr, s.found);
            if (e) {
                EXPECT_EQ(e->key, s.key);
                // A plain lookup has to return the same entry, so inserting a key twice neither
                // copies nor moves it.
                EXPECT_EQ(HandleTableLookup(nullptr, table, s.key, 0), e);
            }
        }
        std::vector<uint32_t> chain;
        // Walks the links themselves rather than using lookup, because only this shows the order
        // and any entry left linked after removal.
        for (HANDLE_HASH_ENTRY* e = table->buckets[5]; e; e = e->next)
            chain.push_back(e->key);
        EXPECT_EQ(chain, s.chain5);
        EXPECT_EQ(table->entryCount, s.count);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 1u + s.count); // the table and one block per entry
    }
    // Everything removed: only the table is left to free.
    EXPECT_EQ(HandleTableDestroy(nullptr, table), 1u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
}

TEST_F(HandleTableTest, NewEntriesAreZeroFilledAndKeepTheCallersWords) {
    HANDLE_HASH_TABLE* table = nullptr;
    ASSERT_EQ(HandleTableCreate(nullptr, &table, 512, 20), 1u);
    plat::win32::HeapFailNth(0);
    // The largest key is an ordinary one, not a reserved value, and lands in the last bucket:
    // 0xFFFFFFFF modulo 512 is 511.
    HANDLE_HASH_ENTRY* e = HandleTableLookup(nullptr, table, 0xFFFFFFFF, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(table->buckets[511], e);
    // The block is as large as the entry size given at creation, so the words behind the header
    // belong to the caller.
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), e), 20u);
    auto* words = reinterpret_cast<uint32_t*>(e);
    EXPECT_EQ(e->value, 0u);
    EXPECT_EQ(e->next, nullptr);
    // First word past the header. From there to word 4, the last of the 20 bytes, the entry must
    // be zero.
    const size_t tail = sizeof(HANDLE_HASH_ENTRY) / 4;
    for (size_t i = tail; i < 5; ++i)
        EXPECT_EQ(words[i], 0u) << i;
    e->value = 0x1234;
    words[4] = 0xABCD;
    // Asking for insertion again must find the existing entry and not clear it, or the caller's
    // data would be lost.
    EXPECT_EQ(HandleTableLookup(nullptr, table, 0xFFFFFFFF, 1)->value, 0x1234u);
    EXPECT_EQ(words[4], 0xABCDu);
    EXPECT_EQ(HandleTableDestroy(nullptr, table), 1u);
}

TEST_F(HandleTableTest, DestroyFreesEveryEntryOfEveryBucket) {
    HANDLE_HASH_TABLE* table = nullptr;
    ASSERT_EQ(HandleTableCreate(nullptr, &table, 4, 16), 1u);
    // Keys 0, 3, 6 up to 30 spread over all 4 buckets with two or three in each, so destruction
    // has to follow every chain past its head.
    for (uint32_t key = 0; key < 11; ++key)
        ASSERT_NE(HandleTableLookup(nullptr, table, key * 3, 1), nullptr);
    EXPECT_EQ(table->entryCount, 11u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 12u);
    EXPECT_EQ(HandleTableDestroy(nullptr, table), 1u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
}

TEST_F(HandleTableTest, HeapFailureMakesNothing) {
    HANDLE_HASH_TABLE* table = reinterpret_cast<HANDLE_HASH_TABLE*>(1);
    // Makes the next allocation fail, here the one for the table.
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(HandleTableCreate(nullptr, &table, 512, 16), 0u);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);

    ASSERT_EQ(HandleTableCreate(nullptr, &table, 512, 16), 1u);
    ASSERT_NE(HandleTableLookup(nullptr, table, 7, 1), nullptr);
    plat::win32::HeapFailNth(1);
    // 519 shares bucket 7 with key 7, so the failed entry would have been linked behind it. The
    // count and the null link below show that the table stays as it was.
    EXPECT_EQ(HandleTableLookup(nullptr, table, 519, 1), nullptr);
    EXPECT_EQ(table->entryCount, 1u);
    EXPECT_EQ(table->buckets[7]->next, nullptr);
    EXPECT_NE(HandleTableLookup(nullptr, table, 519, 1), nullptr); // the heap is back
    EXPECT_EQ(HandleTableDestroy(nullptr, table), 1u);
}

TEST_F(HandleTableTest, NullTableAndSmallServices) {
    // A null table is answered with the ordinary failure value, even when insertion is asked for.
    EXPECT_EQ(HandleTableLookup(nullptr, nullptr, 5, 1), nullptr);
    EXPECT_EQ(HandleTableRemove(nullptr, nullptr, 5), 0u);
    EXPECT_EQ(HandleTableDestroy(nullptr, nullptr), 0u);
    EXPECT_EQ(HandleTableCreate(nullptr, nullptr, 512, 16), 0u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);

    // The handle comes back unchanged for null and for addresses that point at nothing valid, so
    // this step must not read through it.
    for (uintptr_t v : {uintptr_t{0}, uintptr_t{1}, uintptr_t{0xDEADBEEF}, UINTPTR_MAX}) {
        auto* s = reinterpret_cast<HAL_SURFACE*>(v);
        EXPECT_EQ(SurfaceFromHandle(nullptr, s), s);
    }
    // Each accessor hands out one process-wide block of its own.
    EXPECT_EQ(LegacyDeviceDescBlock(), LegacyDeviceDescBlock());
    EXPECT_EQ(LegacyExtendedCapsBlock(), LegacyExtendedCapsBlock());
    // Casting to void pointers lets the two addresses be compared whatever the types of the
    // blocks.
    EXPECT_NE(static_cast<void*>(LegacyDeviceDescBlock()), static_cast<void*>(LegacyExtendedCapsBlock()));
}

} // namespace
