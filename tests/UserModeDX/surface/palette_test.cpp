// Palettes: entry conversion into the five hardware layouts, creation with its placement and failures, updates of
// entry ranges into palette memory, the entry format and destruction.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "doubles/surface_doubles.h"
#include "platform/win32/control.h"

namespace {

using orx_test::Doubles;
using orx_test::SurfaceTest;

constexpr uint32_t kR5G6B5 = 4124, kA1R5G5B5 = 4125, kX1R5G5B5 = 4126, kA4R4G4B4 = 4127, kX4R4G4B4 = 4128;

// Creation requests go through Create, and updates are checked in two places: the Converted array
// inside the palette and the 16-bit words in its memory. By default the memory comes from the
// fallback and has a CPU address; tests of the runtime path change createAnswer first.
class PaletteTest : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        WithGpus(1);
        // This value reaches the allocation request: the creation test expects an alignment of 64
        // and a CPU address divisible by it.
        adapter.GpuInfo[0].AlignmentTable[0] = 64;
        // Video memory from the driver's own fallback, which gives a CPU address at once.
        Doubles().createAnswer = VIDMEM_NOT_IMPLEMENTED;
    }

    // Returns the creation status, while the palette pointer is delivered through out, which is
    // set to null on failure.
    uint32_t Create(uint32_t kind, uint32_t format, HAL_PALETTE** out) {
        hal.LastError = 0; // the front end keeps the runtime's 120 as the device's error
        PALETTE_CREATE_REQUEST request{kind, format, 0, out};
        return CreateHalPalette(&hal, &request);
    }
    // Entries are two bytes each, so index 255 is read at offset 510. The palette must have a CPU
    // address, which a runtime allocation lacks, and the index is not checked here.
    static uint16_t MemoryWord(const HAL_PALETTE* palette, uint32_t index) {
        uint16_t word;
        std::memcpy(&word, palette->CpuAddress + 2 * index, sizeof word);
        return word;
    }
};

TEST_F(PaletteTest, EntryConversionByFormat) {
    // Alpha 0x80, blue 0xFF, green 0x80, red 0x40; all ones; all zeros; and a code outside the table.
    struct Case {
        uint32_t format;
        uint32_t entry;
        uint32_t value;
    };
    // Channels are cut down by dropping low bits, without rounding. For R5G6B5, red 0x40 >> 3 = 8
    // gives 0x4000, green 0x80 >> 2 = 32 gives 0x400 and blue 0xFF >> 3 = 31 gives 0x1F, together
    // 0x441F. The X formats fill their unused top bits with ones, so a zero entry becomes 0x8000
    // or 0xF000, and the unknown code yields 0.
    const Case cases[] = {
        {kR5G6B5, 0x80FF8040, 0x441F},
        {kA1R5G5B5, 0x80FF8040, 0xA21F},
        {kX1R5G5B5, 0x80FF8040, 0xA21F},
        {kA4R4G4B4, 0x80FF8040, 0x848F},
        {kX4R4G4B4, 0x80FF8040, 0xF48F},
        {kR5G6B5, 0xFFFFFFFF, 0xFFFF},
        {kA1R5G5B5, 0xFFFFFFFF, 0xFFFF},
        {kX1R5G5B5, 0xFFFFFFFF, 0xFFFF},
        {kA4R4G4B4, 0xFFFFFFFF, 0xFFFF},
        {kX4R4G4B4, 0xFFFFFFFF, 0xFFFF},
        {kR5G6B5, 0, 0},
        {kA1R5G5B5, 0, 0},
        {kX1R5G5B5, 0, 0x8000},
        {kA4R4G4B4, 0, 0},
        {kX4R4G4B4, 0, 0xF000},
        {8232, 0x80FF8040, 0},
        {kR5G6B5, 0x000000F8, 0xF800},
        {kR5G6B5, 0x0000FC00, 0x07E0},
    };
    // No creation is needed, since setting EntryFormat on a zeroed object is enough for the
    // conversion.
    HAL_PALETTE palette{};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " entry 0x" << std::hex << c.entry);
        palette.EntryFormat = c.format;
        EXPECT_EQ(ConvertPaletteEntry(&palette, c.entry), c.value);
    }
}

TEST_F(PaletteTest, CreationPlacesInVideoMemory) {
    HAL_PALETTE* palette = nullptr;
    ASSERT_EQ(Create(SURFACE_POOL_LOCAL, kR5G6B5, &palette), 0u);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->Flags, PALETTE_FLAG_CREATED);
    EXPECT_EQ(palette->EntryFormat, kR5G6B5);
    EXPECT_EQ(palette->Placement, SURFACE_POOL_LOCAL);
    EXPECT_EQ(palette->EntriesInUse, 0u);
    EXPECT_EQ(palette->Allocation.SegmentKind, UMD_SEGMENT_LOCAL);
    EXPECT_EQ(palette->Allocation.Alignment, 64u);
    EXPECT_EQ(palette->AllocationAddress, palette->Allocation.AddressA);
    ASSERT_NE(palette->CpuAddress, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(palette->CpuAddress) % 64, 0u);
    EXPECT_EQ(DestroyHalPalette(&hal, palette), 0u);
}

TEST_F(PaletteTest, NonLocalPlacementNeedsAnAperture) {
    // Kind 4 lands in non-local memory only when both aperture words of the first GPU are set.
    struct Case {
        const char* name;
        uint32_t startWord, engineWord1;
        uint32_t placement, segment;
    };
    // Placement reports where the palette ended up, not what was asked for: without a complete
    // aperture the non-local request still succeeds, but in local memory.
    const Case cases[] = {{"no aperture", 0, 0, SURFACE_POOL_LOCAL, UMD_SEGMENT_LOCAL},
                          {"one word only", 1, 0, SURFACE_POOL_LOCAL, UMD_SEGMENT_LOCAL},
                          {"aperture", 1, 1, SURFACE_POOL_NONLOCAL, UMD_SEGMENT_APERTURE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        adapter.GpuInfo[0].StartWord = c.startWord;
        adapter.GpuInfo[0].Head.EngineWord1 = c.engineWord1;
        HAL_PALETTE* palette = nullptr;
        ASSERT_EQ(Create(SURFACE_POOL_NONLOCAL, kR5G6B5, &palette), 0u);
        EXPECT_EQ(palette->Placement, c.placement);
        EXPECT_EQ(palette->Allocation.SegmentKind, c.segment);
        EXPECT_EQ(DestroyHalPalette(&hal, palette), 0u);
    }
}

TEST_F(PaletteTest, CreationFailuresLeaveNothing) {
    // Starting from a non-null value makes it visible that a failed creation clears the caller's
    // pointer instead of leaving it alone.
    HAL_PALETTE* palette = reinterpret_cast<HAL_PALETTE*>(uintptr_t{0x1234});
    EXPECT_EQ(Create(1, kR5G6B5, &palette), 2u) << "placement kind other than 2 or 4";
    EXPECT_EQ(palette, nullptr);
    EXPECT_EQ(HeapBlocks(), 0u);

    plat::win32::HeapFailNth(1); // the object itself
    EXPECT_EQ(Create(SURFACE_POOL_LOCAL, kR5G6B5, &palette), 3u);
    EXPECT_EQ(palette, nullptr);
    EXPECT_EQ(HeapBlocks(), 0u);

    // The palette object already exists when this second allocation fails, so it has to be
    // released again; the heap count of zero checks that.
    plat::win32::HeapFailNth(2); // the fallback video-memory block
    EXPECT_EQ(Create(SURFACE_POOL_LOCAL, kR5G6B5, &palette), 3u);
    EXPECT_EQ(palette, nullptr);
    EXPECT_EQ(HeapBlocks(), 0u);

    // Unlike the not-implemented answer, this failure does not lead to the fallback: creation ends
    // with 3 and both the heap and the runtime's allocations are empty.
    Doubles().createAnswer = 0x8007000E; // the runtime refuses
    EXPECT_EQ(Create(SURFACE_POOL_LOCAL, kR5G6B5, &palette), 3u);
    EXPECT_EQ(palette, nullptr);
    EXPECT_EQ(HeapBlocks(), 0u);
    EXPECT_EQ(Doubles().LiveAllocations(), 0u);
}

TEST_F(PaletteTest, UpdatesWriteConvertedEntriesIntoMemory) {
    HAL_PALETTE* palette = nullptr;
    ASSERT_EQ(Create(SURFACE_POOL_LOCAL, kR5G6B5, &palette), 0u);
    // Set by hand so that the update can be seen to clear it: afterwards only the created and
    // updated flags remain.
    palette->Flags |= PALETTE_FLAG_CURRENT;
    std::array<uint32_t, 10> entries{};
    // Red falls while green and blue rise, so swapped channels or a shifted index would show. The
    // largest products, 9 * 0x1C = 252 and 9 * 0x18 = 216, still fit in a byte and do not spill
    // into the next channel.
    for (uint32_t i = 0; i < entries.size(); ++i)
        entries[i] = 0xFF000000u | (i * 0x1C) << 16 | (i * 0x18) << 8 | (0xF8 - i * 0x10);
    ASSERT_EQ(UpdateHalPalette(&hal, palette, 10, 10, entries.data()), 0u);
    // The count is the end of the written range, 10 + 10 = 20, and not the number of entries
    // written.
    EXPECT_EQ(palette->EntriesInUse, 20u);
    EXPECT_EQ(palette->Flags, PALETTE_FLAG_CREATED | PALETTE_FLAG_UPDATED);
    for (uint32_t i = 0; i < 10; ++i) {
        const uint32_t red = 0xF8 - i * 0x10, green = i * 0x18, blue = i * 0x1C;
        // For i = 1, red 0xE8, green 0x18 and blue 0x1C give 0xE800 | 0xC0 | 3 = 0xE8C3.
        const uint32_t expected = (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3;
        EXPECT_EQ(palette->Converted[10 + i], expected) << i;
        EXPECT_EQ(MemoryWord(palette, 10 + i), expected) << i;
    }
    // Words 9 and 20 are the neighbours on either side of the range 10 to 19, so a write that
    // starts early or runs on by one would be caught.
    EXPECT_EQ(MemoryWord(palette, 9), 0u);
    EXPECT_EQ(MemoryWord(palette, 20), 0u);

    // A lower range never lowers the count of entries in use.
    ASSERT_EQ(UpdateHalPalette(&hal, palette, 0, 5, entries.data()), 0u);
    EXPECT_EQ(palette->EntriesInUse, 20u);
    // The source array is read from its start whatever the first index is, so word 0 now holds the
    // same colour that went to entry 10 earlier.
    EXPECT_EQ(MemoryWord(palette, 0), palette->Converted[10]);
    // The last entry is reachable.
    ASSERT_EQ(UpdateHalPalette(&hal, palette, 255, 1, entries.data()), 0u);
    EXPECT_EQ(palette->EntriesInUse, 256u);
    EXPECT_EQ(MemoryWord(palette, 255), palette->Converted[10]);
    EXPECT_EQ(DestroyHalPalette(&hal, palette), 0u);
}

TEST_F(PaletteTest, UpdateRangeBeyondTheEntriesIsRefused) {
    HAL_PALETTE* palette = nullptr;
    ASSERT_EQ(Create(SURFACE_POOL_LOCAL, kR5G6B5, &palette), 0u);
    // All ones would convert to 0xFFFF, so even one stray write would stand out against the zeroed
    // memory.
    std::array<uint32_t, 4> entries{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const HAL_PALETTE before = *palette;
    struct Case {
        uint32_t first, count;
    };
    // The first two ranges end at 257, just past the 256 entries. The last two wrap in 32 bits,
    // 0xFFFFFFFF + 2 to 1 and 1 + 0xFFFFFFFF to 0, so a plain check of the sum would let them
    // through.
    for (const Case c : {Case{254, 3}, Case{256, 1}, Case{0xFFFFFFFF, 2}, Case{1, 0xFFFFFFFF}}) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.count);
        EXPECT_EQ(UpdateHalPalette(&hal, palette, c.first, c.count, entries.data()), 2u);
    }
    EXPECT_EQ(UpdateHalPalette(&hal, palette, 0, 1, nullptr), 2u) << "entries missing";
    // A refused update must leave the object as it was, including its flags, its count and its
    // converted entries.
    EXPECT_EQ(std::memcmp(&before, palette, sizeof before), 0);
    for (uint32_t i = 0; i < PALETTE_ENTRIES; ++i)
        ASSERT_EQ(MemoryWord(palette, i), 0u) << i;
    EXPECT_EQ(DestroyHalPalette(&hal, palette), 0u);
}

TEST_F(PaletteTest, RuntimeAllocationIsLockedForTheWrite) {
    // A runtime allocation gives no CPU address; the update locks it, writes and unlocks it.
    Doubles().createAnswer = 0;
    HAL_PALETTE* palette = nullptr;
    ASSERT_EQ(Create(SURFACE_POOL_LOCAL, kA4R4G4B4, &palette), 0u);
    ASSERT_EQ(palette->CpuAddress, nullptr);
    ASSERT_NE(palette->Allocation.hAllocation, 0u);
    std::array<uint16_t, PALETTE_ENTRIES> memory{};
    Doubles().lockAddress = memory.data();
    const uint32_t entry = 0x80FF8040;
    ASSERT_EQ(UpdateHalPalette(&hal, palette, 3, 1, &entry), 0u);
    EXPECT_EQ(memory[3], 0x848Fu);
    // One lock and one unlock on the same handle show that the update leaves nothing locked behind
    // it.
    EXPECT_EQ(Doubles().lockHandles, std::vector<uint32_t>{palette->Allocation.hAllocation});
    EXPECT_EQ(Doubles().unlockHandles, std::vector<uint32_t>{palette->Allocation.hAllocation});

    // A refused lock still records the converted entry and writes nothing.
    Doubles().failHandle = palette->Allocation.hAllocation;
    memory.fill(0);
    hal.LastError = 0;
    ASSERT_EQ(UpdateHalPalette(&hal, palette, 4, 1, &entry), 0u);
    EXPECT_EQ(palette->Converted[4], 0x848Fu);
    EXPECT_EQ(memory[4], 0u);
    hal.LastError = 0;
    EXPECT_EQ(DestroyHalPalette(&hal, palette), 0u);
    EXPECT_EQ(Doubles().LiveAllocations(), 0u);
}

TEST_F(PaletteTest, FormatChangeAndDestruction) {
    HAL_PALETTE* palette = nullptr;
    ASSERT_EQ(Create(SURFACE_POOL_LOCAL, kR5G6B5, &palette), 0u);
    // The flag makes both outcomes visible: setting the same format keeps it, whereas a real
    // change drops it and raises the format-changed flag.
    palette->Flags |= PALETTE_FLAG_CURRENT;
    EXPECT_EQ(SetHalPaletteFlags(&hal, palette, kR5G6B5), 0u);
    EXPECT_EQ(palette->Flags, PALETTE_FLAG_CREATED | PALETTE_FLAG_CURRENT) << "same format: flags unchanged";
    EXPECT_EQ(SetHalPaletteFlags(&hal, palette, kA4R4G4B4), 0u);
    EXPECT_EQ(palette->EntryFormat, kA4R4G4B4);
    EXPECT_EQ(palette->Flags, PALETTE_FLAG_CREATED | PALETTE_FLAG_FORMAT_CHANGED);

    // An object of another placement is freed all the same and answers 2.
    palette->Placement = SURFACE_POOL_SYSTEM;
    // The allocation is copied out first because destruction frees the palette object. With this
    // placement the video memory is not released along with it, so the copy is the only way left
    // to free it.
    VIDMEM_ALLOCATION memory = palette->Allocation;
    EXPECT_EQ(DestroyHalPalette(&hal, palette), 2u);
    EXPECT_EQ(FreeVideoMemory(&hal, &memory), 0u); // give the memory back by hand
    EXPECT_EQ(HeapBlocks(), 0u);
}

} // namespace
