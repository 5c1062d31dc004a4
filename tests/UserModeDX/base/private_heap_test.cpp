// The private heap, its tagged allocation forms and the operating-system wrappers.
#include <algorithm>
#include <cstring>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>

#include "hal_fixture.h"

namespace {

using orx_test::HalTest;
using PrivateHeap = HalTest;

// A non-null value that is never dereferenced. It separates an output that was left alone from one
// that was set to null.
void* const kSentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5EED0));

// One allocation form: allocates size bytes into *slot (which starts as kSentinel) and frees a block.
struct AllocForm {
    const char* name;
    std::function<uint32_t(uint32_t size, void** slot)> alloc;
    std::function<void(void* block)> free;
};

// Brings an out pointer, a descriptor and a holder to one signature, so that the tests below hold
// all three to the same rules. A new allocation form only needs a row here.
std::vector<AllocForm> Forms() {
    return {
        {"AllocTagged", [](uint32_t size, void** slot) { return AllocTagged(size, TAG_SURFACE, slot); },
         [](void* b) { FreeTagged(b); }},
        {"AllocDescribedBuffer",
         [](uint32_t size, void** slot) {
             // The descriptor starts with the caller's slot value as its block, so the tests can
             // see whether the call changed it. Size, tag and flags are inputs and must come back
             // unchanged on every path, failures included.
             BUFFER_DESCRIPTOR d{size, TAG_VIDEO, 1, *slot};
             uint32_t r = AllocDescribedBuffer(nullptr, &d);
             EXPECT_EQ(d.Size, size);
             EXPECT_EQ(d.Tag, TAG_VIDEO);
             EXPECT_EQ(d.Flags, 1u);
             *slot = d.Block;
             return r;
         },
         [](void* b) { FreeDescribedBuffer(nullptr, &b); }},
        {"AllocZeroedBuffer",
         [](uint32_t size, void** slot) {
             // The holder also starts with the slot value, for the same reason.
             BUFFER_HOLDER h{*slot};
             uint32_t r = AllocZeroedBuffer(size, TAG_GENERAL, &h);
             *slot = h.Block;
             return r;
         },
         [](void* b) { FreeZeroedBuffer(b); }},
    };
}

// Size 0 and a failed allocation differ in both result and output: size 0 leaves the output alone,
// while a failure sets it to null. A caller that reads only the pointer after size 0 would see its
// old value.
TEST_F(PrivateHeap, EveryAllocationFormRefusesSizeZeroReportsFailureAndZeroFills) {
    for (const AllocForm& form : Forms()) {
        SCOPED_TRACE(form.name);
        void* slot = kSentinel;
        EXPECT_EQ(form.alloc(0, &slot), HAL_NOTHING_TO_DO);
        EXPECT_EQ(slot, kSentinel) << "size 0 leaves the out pointer, descriptor or holder as it was";

        // Makes the next heap allocation fail. It is armed after the size 0 call, so it hits the
        // 24-byte request.
        plat::win32::HeapFailNth(1);
        slot = kSentinel;
        EXPECT_EQ(form.alloc(24, &slot), HAL_NO_MEMORY);
        EXPECT_EQ(slot, nullptr);

        // Memory the heap hands out again still holds what the last owner wrote.
        void* first = nullptr;
        ASSERT_EQ(form.alloc(40, &first), HAL_OK);
        // Fills the block with 0xFF before freeing it. Without this, a missing zero fill could go
        // unnoticed because the memory might be zero anyway.
        std::memset(first, 0xFF, 40);
        form.free(first);
        EXPECT_FALSE(plat::win32::HeapIsLive(GetPrivateHeap(), first));
        void* second = nullptr;
        // The same size is asked for again so that the heap can hand back the dirty block.
        ASSERT_EQ(form.alloc(40, &second), HAL_OK);
        EXPECT_EQ(second, first) << "the stand-in reuses the block, so the zero fill is observable";
        const auto* bytes = static_cast<const uint8_t*>(second);
        EXPECT_TRUE(std::all_of(bytes, bytes + 40, [](uint8_t b) { return b == 0; }));
        form.free(second);
    }
    // Freeing null succeeds, so cleanup code needs no null check for these two.
    EXPECT_EQ(FreeTagged(nullptr), HAL_OK);
    EXPECT_EQ(FreeZeroedBuffer(nullptr), HAL_OK);
}

// No form creates a heap on demand: after the destroy each one reports HAL_NO_MEMORY and sets the
// output to null, just as for a failed allocation.
TEST_F(PrivateHeap, WithoutAHeapEveryFormReportsNoMemory) {
    DestroyPrivateHeap();
    EXPECT_EQ(GetPrivateHeap(), nullptr);
    for (const AllocForm& form : Forms()) {
        void* slot = kSentinel;
        EXPECT_EQ(form.alloc(8, &slot), HAL_NO_MEMORY) << form.name;
        EXPECT_EQ(slot, nullptr) << form.name;
    }
    plat::win32::HeapCreateFailNext();
    // A failed creation returns 0, and the destroy that follows must cope with having no heap.
    EXPECT_EQ(CreatePrivateHeap(), 0u);
    DestroyPrivateHeap(); // only clears the handle
    EXPECT_EQ(GetPrivateHeap(), nullptr);
}

// Blocks need not be freed one by one before the heap goes. Afterwards a and b dangle and must not
// be passed to a free function.
TEST_F(PrivateHeap, DestroyReleasesEveryBlockAtOnce) {
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(AllocTagged(16, TAG_ENGINE_3D, &a), HAL_OK);
    ASSERT_EQ(AllocTagged(16, TAG_DRAW, &b), HAL_OK);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), 2u);
    DestroyPrivateHeap();
    EXPECT_EQ(plat::win32::HeapCount(), 0u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
}

// The comparison is on bytes in memory, so on a little-endian machine the first character is the
// lowest byte: "DTz0" is the number 0x307A5444. A tag written the other way round would fail.
TEST_F(PrivateHeap, TagsAreFourCharactersInMemoryOrder) {
    const std::pair<uint32_t, const char*> tags[] = {
        {TAG_SURFACE, "DTz0"}, {TAG_ENGINE_3D, "DTz1"}, {TAG_HAL_CONTEXT, "DTz2"}, {TAG_CMDBUF, "DTz3"},
        {TAG_DRAW, "DTz4"},    {TAG_FRONT_END, "DTz6"}, {TAG_MATH, "DTz7"},        {TAG_SYSTEM_MEMORY, "DTz8"},
        {TAG_VIDEO, "DTz9"},   {TAG_GENERAL, "DTz "},
    };
    for (auto [tag, text] : tags)
        EXPECT_EQ(std::memcmp(&tag, text, 4), 0) << text;
}

TEST_F(PrivateHeap, ReallocBlockCopiesZeroesTheTailAndFreesTheOldBlock) {
    void* old = nullptr;
    ASSERT_EQ(AllocTagged(8, TAG_GENERAL, &old), HAL_OK);
    std::memcpy(old, "ABCDEFGH", 8);

    // If the new block can't be had, the output becomes null but the caller still owns the old
    // block, with its contents intact. Overwriting the only pointer to it with the output would
    // leak it.
    plat::win32::HeapFailNth(1);
    void* out = kSentinel;
    EXPECT_EQ(ReallocBlock(old, 8, 32, &out), HAL_NO_MEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(plat::win32::HeapIsLive(GetPrivateHeap(), old));
    EXPECT_EQ(std::memcmp(old, "ABCDEFGH", 8), 0) << "the old block is intact after a failure";

    out = kSentinel;
    // A refused shrink returns the same code as a failed allocation but leaves the output
    // untouched, so the code alone does not tell the two apart.
    EXPECT_EQ(ReallocBlock(old, 8, 4, &out), HAL_NO_MEMORY) << "a smaller new size is refused";
    EXPECT_EQ(out, kSentinel);

    // Success hands ownership over: the old block is freed, the first 8 bytes are copied and the
    // other 24 are zero.
    ASSERT_EQ(ReallocBlock(old, 8, 32, &out), HAL_OK);
    EXPECT_FALSE(plat::win32::HeapIsLive(GetPrivateHeap(), old));
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), out), 32u);
    const auto* bytes = static_cast<const uint8_t*>(out);
    EXPECT_EQ(std::memcmp(bytes, "ABCDEFGH", 8), 0);
    EXPECT_TRUE(std::all_of(bytes + 8, bytes + 32, [](uint8_t b) { return b == 0; }));
    FreeTagged(out);
}

// Array pointer and count change together or not at all, so after a failure the caller can go on
// using the old array with its old count.
TEST_F(PrivateHeap, GrowArrayGrowsByExactlyWhatIsAskedOrChangesNothing) {
    struct Case {
        const char* name;
        bool withArray;
        uint32_t count;
        uint32_t added;
        uint32_t elementSize;
        bool injectFailure;
        uint32_t result;
        uint32_t countAfter;
    };
    // The last two rows guard against wrap-around. (3 + 0x40000000) * 4 is 0x10000000C, which
    // would shrink to 12 bytes in 32 bits, and 3 + 0xFFFFFFFE would become a count of 1. Adding
    // nothing is fine for an existing array but reports HAL_NO_MEMORY when there is none.
    const Case cases[] = {
        {"no array, nothing added", false, 0, 0, 4, false, HAL_NO_MEMORY, 0},
        {"no array, four added", false, 0, 4, 8, false, HAL_OK, 4},
        {"nothing added to an array", true, 3, 0, 4, false, HAL_OK, 3},
        {"five added to three", true, 3, 5, 4, false, HAL_OK, 8},
        {"allocation fails", true, 3, 5, 4, true, HAL_NO_MEMORY, 3},
        {"allocation fails without array", false, 0, 5, 4, true, HAL_NO_MEMORY, 0},
        {"bytes beyond 32 bits", true, 3, 0x40000000, 4, false, HAL_NO_MEMORY, 3},
        {"count beyond 32 bits", true, 3, 0xFFFFFFFE, 1, false, HAL_NO_MEMORY, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* array = nullptr;
        if (c.withArray) {
            ASSERT_EQ(AllocTagged(c.count * c.elementSize, TAG_GENERAL, &array), HAL_OK);
            std::memset(array, 0x3C, c.count * c.elementSize);
        }
        void* before = array;
        uint32_t count = c.count;
        if (c.injectFailure)
            plat::win32::HeapFailNth(1);
        EXPECT_EQ(GrowArray(&array, &count, c.added, c.elementSize), c.result);
        EXPECT_EQ(count, c.countAfter);
        if (c.result != HAL_OK) {
            EXPECT_EQ(array, before);
        } else {
            ASSERT_NE(array, nullptr);
            // The block has exactly the requested size, with no spare room, so each later growth
            // needs another call.
            EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), array), size_t{c.countAfter} * c.elementSize);
            const auto* bytes = static_cast<const uint8_t*>(array);
            // Old elements must keep their 0x3C bytes and the new ones must be zero. For five
            // added to three, that is 12 bytes kept and 20 cleared.
            size_t kept = size_t{c.withArray ? c.count : 0} * c.elementSize;
            EXPECT_TRUE(std::all_of(bytes, bytes + kept, [](uint8_t b) { return b == 0x3C; }));
            EXPECT_TRUE(std::all_of(bytes + kept, bytes + size_t{c.countAfter} * c.elementSize,
                                    [](uint8_t b) { return b == 0; }));
        }
        FreeTagged(array);
        // Clears an injected failure that was not used up, so it can't hit the next row.
        plat::win32::HeapFailNth(0);
    }
    void* array = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(CtxGrowArray(nullptr, &array, &count, 2, 2), HAL_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(CtxFreeTagged(nullptr, array), HAL_OK);
}

// The two mapped pages have fixed protections, so the refused cases do not depend on what happens
// to lie at some address.
TEST_F(PrivateHeap, ProbeWritableTellsWritableFromUnmappedAndReadOnlyMemory) {
    long page = sysconf(_SC_PAGESIZE);
    void* unmapped = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* readOnly = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unmapped, MAP_FAILED);
    ASSERT_NE(readOnly, MAP_FAILED);
    void* block = nullptr;
    ASSERT_EQ(CtxAllocTagged(nullptr, 4, TAG_GENERAL, &block), HAL_OK);
    *static_cast<uint8_t*>(block) = 0x77;

    // Null answers 1 like a writable block, so a 1 does not prove that the pointer may be
    // dereferenced.
    EXPECT_EQ(ProbeWritable(nullptr), 1u);
    EXPECT_EQ(ProbeWritable(block), 1u);
    // The probe must leave the byte it tests as it was.
    EXPECT_EQ(*static_cast<uint8_t*>(block), 0x77);
    EXPECT_EQ(ProbeWritable(unmapped), 0u);
    EXPECT_EQ(ProbeWritable(readOnly), 0u);

    FreeTagged(block);
    munmap(unmapped, page);
    munmap(readOnly, page);
}

// HAL_OK comes back even when nothing was freed, so the result does not prove that a block was
// released. The live-block checks show what really happened.
TEST_F(PrivateHeap, FreeZeroedBufferSwallowsAPointerTheHeapDoesNotOwn) {
    BUFFER_HOLDER holder{};
    ASSERT_EQ(AllocZeroedBuffer(12, TAG_GENERAL, &holder), HAL_OK);
    uint8_t local[16] = {};
    EXPECT_EQ(FreeZeroedBuffer(local), HAL_OK);
    EXPECT_EQ(FreeZeroedBuffer(static_cast<uint8_t*>(holder.Block) + 4), HAL_OK) << "the inside of a block";
    EXPECT_TRUE(plat::win32::HeapIsLive(GetPrivateHeap(), holder.Block)) << "nothing was broken";
    EXPECT_EQ(FreeZeroedBuffer(holder.Block), HAL_OK);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
}

// The function takes the address of the pointer but does not clear it. The caller must do that
// itself or be left with a dangling pointer.
TEST_F(PrivateHeap, FreeDescribedBufferFreesWithoutClearingThePointer) {
    BUFFER_DESCRIPTOR d{20, TAG_GENERAL, 0, nullptr};
    ASSERT_EQ(AllocDescribedBuffer(nullptr, &d), HAL_OK);
    void* block = d.Block;
    EXPECT_EQ(FreeDescribedBuffer(nullptr, &d.Block), HAL_OK);
    EXPECT_EQ(d.Block, block);
    EXPECT_FALSE(plat::win32::HeapIsLive(GetPrivateHeap(), block));
    void* none = nullptr;
    EXPECT_EQ(FreeDescribedBuffer(nullptr, &none), HAL_OK);
}

TEST_F(PrivateHeap, OperatingSystemWrappers) {
    EXPECT_EQ(GetOwnerId(nullptr), 12345678u);

    int64_t a = -1, b = -1;
    EXPECT_EQ(ReadPerfCounter(&a), HAL_OK);
    // The clock is moved by hand, so the difference is exactly 500 and does not depend on how fast
    // the test runs.
    plat::AdvanceTime(500);
    ReadPerfCounter(&b);
    EXPECT_EQ(b - a, 500);

    void* save = kSentinel;
    // Saving is not available, yet the output is still set to null, and passing that null on to
    // RestoreFpuState is accepted. Save and restore can therefore be paired without a check.
    EXPECT_EQ(SaveFpuState(&save), HAL_NOT_AVAILABLE);
    EXPECT_EQ(save, nullptr);
    EXPECT_EQ(RestoreFpuState(nullptr), HAL_OK);
    // RestoreFpuState takes ownership of the buffer, so the caller must not free it again.
    void* buffer = PrivateHeapAlloc(3, 64, TAG_GENERAL);
    EXPECT_EQ(RestoreFpuState(buffer), HAL_OK);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u) << "restore frees the save buffer";
}

// Without a sandbox folder the open fails. With one it gives a handle even though the new folder
// is empty, and reading then returns null and overwrites the 99 with 0.
TEST_F(PrivateHeap, DriverFilesOpenInTheSandboxAndReadNothing) {
    EXPECT_EQ(OpenDriverFile(u"TzGameProfile.cfg"), nullptr) << "null, not INVALID_HANDLE_VALUE";
    char folder[] = "/tmp/orx_hal_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    plat::SetFileSandbox(folder);
    HANDLE h = OpenDriverFile(u"TzGameProfile.cfg");
    ASSERT_NE(h, nullptr);
    uint32_t bytes = 99;
    EXPECT_EQ(ReadWholeFile(h, &bytes), nullptr);
    EXPECT_EQ(bytes, 0u);
    CloseDriverFile(h);
    // rmdir removes only an empty folder, so the file has to go first.
    std::remove((std::string(folder) + "/TzGameProfile.cfg").c_str());
    rmdir(folder);
}

} // namespace
