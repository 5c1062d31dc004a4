// DxgkDdiBuildPagingBuffer and the swizzling ranges on a bare adapter record. Paging buffers run through the
// adapter model's engine over video memory, an aperture whose GART table lies in video memory, and system
// pages with physical addresses of their own, so that what is checked is the memory they leave.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "miniport/core/entry_points.h"
#include "miniport/core/paging.h"
#include "platform/adapter/command_processor.h"
#include "platform/kernel/control.h"
#include "support/kernel_fixture.h"

namespace orx_test::paging_test {
namespace {

// Segment id 0 has no constant: the transfers below use it for system memory, which is then
// described by an MDL instead of a segment address.
constexpr ULONG kLocal = 1, kAperture = 2;
// Video memory is 18 MB: the GART table starts at 16 MB and the scratch page at 17 MB. The tests
// place their own data below 16 MB, so a fill or copy cannot overwrite either of them.
constexpr ULONG kVideoBytes = 0x1200000;
constexpr ULONG kScratch = 0x1100000;
constexpr ULONG kGartTable = 0x1000000; // the GART table's offset in video memory
// Fits in 32 bits, since the expected packets carry it in a single word, and lies far above the
// size of video memory, so a system address cannot pass for a video offset.
constexpr uint64_t kSystemPhysical = 0x40000000;

// Each test fills an argument record with Args, lets Build run the driver entry point over dma_,
// compares the words, and then has Run feed them to the engine, which changes video_, system_ or a
// block the test mapped. Run takes its word count from the last Build, so a buffer has to be run
// before the next one is built.
class PagingTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        adapter_ = std::make_unique<ADAPTER_CONTEXT>();
        // The records are zeroed whole, so a field that SetUp or a test does not set reads as zero
        // or null in the driver code.
        std::memset(adapter_.get(), 0, sizeof(ADAPTER_CONTEXT));
        hw_ = std::make_unique<HW_DEVICE_EXTENSION>();
        std::memset(hw_.get(), 0, sizeof(HW_DEVICE_EXTENSION));
        view_ = &adapter_->View[0];
        view_->HwDeviceExtension = hw_.get();
        view_->LocalSegmentId = kLocal;
        view_->ApertureSegmentId = kAperture;
        view_->ChipFamily = 10;
        // A value that is easy to recognise: it reappears in the packets of the swizzling test,
        // which shows that the word is taken from the view.
        view_->EngineInitWords[0] = 0x777;
        hw_->ScratchAreaOffset = kScratch;
        // Large enough for the swizzling range registers: the last of the 16 control words lies at
        // 0x48C80 + 15 * 4.
        mmio_.assign(0x50000, 0);
        hw_->MmioBase = mmio_.data();
        video_.assign(kVideoBytes, 0);
        // The engine works on this storage directly, so video_ must not be resized after this
        // point. The tests only overwrite its contents.
        engine_.MapLocalMemory(0, video_.data(), video_.size());
        // The filler marks words that the driver did not write. OperationsWithoutWorkWriteNothing
        // relies on it to show that the buffer stayed untouched.
        dma_.assign(0x10000 / 4, 0xEEEEEEEE);
    }
    void TearDown() override {
        // The ranges point into system_, so they are withdrawn while that vector still exists.
        for (uint64_t p : registered_)
            plat::UnregisterPhysicalRange(p);
        KernelTest::TearDown();
    }

    // System pages: `pages` host pages, page i at the physical frame order[i] (consecutive when order is empty).
    uint8_t* SystemPages(ULONG pages, const std::vector<ULONG>& order = {}) {
        // One page more than asked for leaves room to round the start up to a page boundary. A
        // second call reuses system_, which invalidates the earlier pointer, so ranges registered
        // before must be unregistered first.
        system_.assign(size_t(pages + 1) * 4096, 0);
        auto* base =
            reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(system_.data()) + 4095) & ~uintptr_t(4095));
        // Without an order one range covers the block, so its pages are physically consecutive.
        // With one, each page is registered by itself, and the physical order can differ from the
        // virtual order.
        if (order.empty()) {
            plat::RegisterPhysicalRange(kSystemPhysical, base, size_t(pages) * 4096);
            registered_.push_back(kSystemPhysical);
        } else {
            for (ULONG i = 0; i < pages; ++i) {
                // For example, order[i] = 10 puts page i at 0x40000000 + 10 * 4096 = 0x4000A000.
                const uint64_t p = kSystemPhysical + uint64_t(order[i]) * 4096;
                plat::RegisterPhysicalRange(p, base + size_t(i) * 4096, 4096);
                registered_.push_back(p);
            }
        }
        return base;
    }
    // The aperture: page i of the aperture segment through GART entry i to system page i.
    void MapAperture(uint8_t* pages, ULONG count) {
        // An entry is the 4-byte physical frame number: the page at 0x40000000 gives 0x40000.
        // SystemPages has to run first, because the addresses come from the ranges it registers.
        for (ULONG i = 0; i < count; ++i) {
            const ULONG frame = ULONG(ULONGLONG(MmGetPhysicalAddress(pages + size_t(i) * 4096).QuadPart) >> 12);
            std::memcpy(video_.data() + kGartTable + 4 * i, &frame, 4);
        }
        // The table's offset has its low bits clear, so 0x8 shares the word with it and the
        // register receives 0x1000008. The entries are already in place when it is written.
        model_.MmioSet(0x8540, kGartTable | 0x8);
    }

    // Fields not set here stay zero: MultipassOffset starts at 0, segment ids name system memory,
    // and MDL and allocation pointers are null. Several refusal tests depend on those defaults.
    // The size is in bytes, while dma_ is indexed in words.
    DXGKARG_BUILDPAGINGBUFFER Args(DXGK_BUILDPAGINGBUFFER_OPERATION op, ULONG dmaBytes = 0x10000) {
        DXGKARG_BUILDPAGINGBUFFER a{};
        a.pDmaBuffer = dma_.data();
        a.DmaSize = dmaBytes;
        a.Operation = op;
        return a;
    }
    // The driver advances pDmaBuffer past what it wrote, and the distance from the start of dma_
    // is the word count. To build again with the same record after words were written, the caller
    // must first set pDmaBuffer back. A null buffer cannot go through here, because the
    // subtraction needs a pointer into dma_.
    NTSTATUS Build(DXGKARG_BUILDPAGINGBUFFER& a) {
        const NTSTATUS s = DxgkDdiBuildPagingBuffer(view_, &a);
        written_ = static_cast<ULONG>(static_cast<ULONG*>(a.pDmaBuffer) - dma_.data());
        return s;
    }
    std::vector<ULONG> Words() const { return {dma_.begin(), dma_.begin() + written_}; }
    void Run() {
        // Decoding restarts so that the buffer is read from its own first word, whatever an
        // earlier buffer left behind.
        engine_.RestartDecoding();
        for (ULONG i = 0; i < written_; ++i)
            engine_.Decode(dma_[i]);
    }
    // Compares plain values without regard to packet boundaries, so a data word equal to the
    // searched header would be counted too.
    size_t Count(ULONG word) const {
        const auto w = Words();
        return size_t(std::count(w.begin(), w.end(), word));
    }

    std::unique_ptr<ADAPTER_CONTEXT> adapter_;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw_;
    VIEW_EXTENSION* view_ = nullptr;
    std::vector<UCHAR> mmio_;
    std::vector<uint8_t> video_, system_;
    std::vector<uint64_t> registered_;
    std::vector<ULONG> dma_;
    ULONG written_ = 0;
    // Declared before engine_, which is constructed from it: members are initialised in
    // declaration order and destroyed in reverse.
    plat::adapter::RegisterModel model_{false};
    plat::adapter::CommandProcessor engine_{model_, false};
};

// A packet covers at most 1024 rows of 1024 four-byte pixels, which is 4 MB. The 8 MB fill
// therefore takes two packets of 12 words, the second starting 4 MB further on, at 0x500000.
TEST_F(PagingTest, AnEightMegabyteFillIsTwoPacketsAndMemoryHoldsThePattern) {
    std::fill(video_.begin(), video_.end(), 0x11);
    DXGKARG_BUILDPAGINGBUFFER a = Args(DXGK_OPERATION_FILL);
    a.Fill.FillSize = 0x800000;
    a.Fill.FillPattern = 0xA5C3E1F0;
    a.Fill.Destination.SegmentId = kLocal;
    a.Fill.Destination.SegmentAddress.QuadPart = 0x100000;
    ASSERT_EQ(Build(a), STATUS_SUCCESS);
    EXPECT_EQ(a.MultipassOffset, 0u);
    // Word 8 is the destination address and word 11 the height and width, height in the upper
    // half. Between the two packets only word 8 differs.
    const std::vector<ULONG> packet = {0x900028B0, 0xA5C3E1F0, 0x900028C0, 0xFFFFFFFF, 0x900428A0, 0xFFFFFFFF,
                                       0xFFFFFFFF, 0x44F0027C, 0x100000,   0x11000,    0,          1024u << 16 | 1024};
    std::vector<ULONG> expected = packet;
    expected.insert(expected.end(), packet.begin(), packet.end());
    expected[12 + 8] = 0x500000;
    EXPECT_EQ(Words(), expected);
    Run();
    for (ULONG at = 0x100000; at < 0x900000; at += 4) {
        ULONG v;
        std::memcpy(&v, video_.data() + at, 4);
        ASSERT_EQ(v, 0xA5C3E1F0u) << std::hex << at;
    }
    // The fill covers 0x100000 up to but not including 0x900000, so the byte on either side must
    // keep its earlier value.
    EXPECT_EQ(video_[0xFFFFF], 0x11);
    EXPECT_EQ(video_[0x900000], 0x11);
}

// A fill that does not end on a whole row fills the remainder as one short row and never past the fill.
TEST_F(PagingTest, AFillRemainderIsOneShortRow) {
    DXGKARG_BUILDPAGINGBUFFER a = Args(DXGK_OPERATION_FILL);
    // 12388 bytes are three rows of 4096 and 100 left over. The first packet is 3 rows of 1024
    // pixels, the second 1 row of 100 / 4 = 25 pixels, starting at 0x2000 + 3 * 4096 = 0x5000.
    a.Fill.FillSize = 3 * 4096 + 100;
    a.Fill.FillPattern = 0x01020304;
    a.Fill.Destination.SegmentId = kAperture;
    a.Fill.Destination.SegmentAddress.QuadPart = 0x2000;
    std::fill(video_.begin(), video_.end(), 0x11);
    // The aperture: the model's own block here, without a table.
    std::vector<uint8_t> aperture(0x10000, 0x11);
    engine_.MapAperture(0, aperture.data(), aperture.size());
    ASSERT_EQ(Build(a), STATUS_SUCCESS);
    ASSERT_EQ(written_, 24u);
    EXPECT_EQ(dma_[8], 0x2001u); // the aperture bit of the 2D address
    EXPECT_EQ(dma_[11], 3u << 16 | 1024);
    EXPECT_EQ(dma_[12 + 8], 0x2001u + 3 * 4096);
    EXPECT_EQ(dma_[12 + 11], 1u << 16 | 25);
    Run();
    for (ULONG at = 0x2000; at < 0x2000 + 3 * 4096 + 100; at += 4) {
        ULONG v;
        std::memcpy(&v, aperture.data() + at, 4);
        ASSERT_EQ(v, 0x01020304u) << at;
    }
    EXPECT_EQ(aperture[0x2000 + 3 * 4096 + 100], 0x11);
}

// Between two segments: one chunk of 4 MB on family 9, chunks of 1 MB elsewhere; the bytes arrive in system
// pages through the GART.
TEST_F(PagingTest, ALocalToApertureTransferArrivesThroughTheGart) {
    // 3 MB fits into a single 4 MB chunk but needs three chunks of 1 MB, so the two families must
    // give different packet counts for the same transfer.
    constexpr ULONG kBytes = 3 << 20;
    for (LONG family : {9, 10}) {
        SCOPED_TRACE(family);
        view_->ChipFamily = family;
        // The second pass registers the same physical address again and reassigns system_, so the
        // range of the first pass has to go before SystemPages is called.
        for (auto& r : registered_)
            plat::UnregisterPhysicalRange(r);
        registered_.clear();
        uint8_t* pages = SystemPages(kBytes / 4096);
        MapAperture(pages, kBytes / 4096);
        // The family is part of the pattern, so bytes left over from the first pass cannot satisfy
        // the comparison in the second.
        for (ULONG i = 0; i < kBytes; ++i)
            video_[0x100000 + i] = uint8_t(i * 13 + family);
        DXGKARG_BUILDPAGINGBUFFER a = Args(DXGK_OPERATION_TRANSFER);
        a.Transfer.TransferSize = kBytes;
        a.Transfer.Source.SegmentId = kLocal;
        a.Transfer.Source.SegmentAddress.QuadPart = 0x100000;
        a.Transfer.Destination.SegmentId = kAperture;
        a.Transfer.Destination.SegmentAddress.QuadPart = 0;
        ASSERT_EQ(Build(a), STATUS_SUCCESS);
        const size_t chunks = family == 9 ? 1 : 3;
        EXPECT_EQ(Count(0x68000000), chunks);
        EXPECT_EQ(Count(0x61000000), chunks);
        // The size word counts 16-byte units less one: 3 MB gives 0x30000 - 1 = 0x2FFFF. The low
        // bits of an address word name its space, 2 for local memory and 1 for the aperture, so
        // aperture offset 0 becomes 0x1. On family 10 word 8 is the source of the second chunk,
        // 0x100000 + 1 MB with the 2 added.
        if (family == 9)
            EXPECT_EQ(Words(),
                      (std::vector<ULONG>{0x68000000, 0x70000000 | (kBytes / 16 - 1), 0x100002, 0x1, 0, 0x61000000}));
        else
            EXPECT_EQ(dma_[6 + 2], 0x200002u);
        Run();
        ASSERT_EQ(engine_.Copies().size(), chunks);
        EXPECT_TRUE(std::all_of(engine_.Copies().begin(), engine_.Copies().end(), [](auto& c) { return c.ok; }));
        EXPECT_EQ(std::memcmp(pages, video_.data() + 0x100000, kBytes), 0);
        // The list of copies grows across runs, so it is emptied here for the next family's count
        // to start from zero.
        engine_.ClearDecoded();
    }
}

TEST_F(PagingTest, ABufferWithRoomForOneChunkContinuesAtTheStoredOffset) {
    // 40 bytes hold ten words: one chunk of six fits, a second would need 48 bytes. The 20 bytes
    // used at the end are five words, one short of a single chunk.
    DXGKARG_BUILDPAGINGBUFFER a = Args(DXGK_OPERATION_TRANSFER, 40);
    a.Transfer.TransferSize = 3 << 20;
    a.Transfer.Source.SegmentId = kLocal;
    a.Transfer.Source.SegmentAddress.QuadPart = 0x100000;
    a.Transfer.Destination.SegmentId = kLocal;
    a.Transfer.Destination.SegmentAddress.QuadPart = 0x800000;
    for (ULONG i = 0; i < (3u << 20); ++i)
        video_[0x100000 + i] = uint8_t(i * 7);
    std::vector<ULONG> offsets;
    NTSTATUS s;
    int calls = 0;
    // Only the buffer pointer is reset between passes. MultipassOffset stays in the record,
    // because it tells the driver where to resume. Each pass is run before the next one overwrites
    // dma_, and the limit of ten calls ends the loop if the offset stops advancing.
    do {
        a.pDmaBuffer = dma_.data();
        offsets.push_back(a.MultipassOffset);
        s = Build(a);
        EXPECT_EQ(written_, 6u);
        Run();
        ++calls;
    } while (s == STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER && calls < 10);
    EXPECT_EQ(s, STATUS_SUCCESS);
    // The offset advances by the 1 MB chunk that each pass wrote, and the pass that finishes the
    // transfer sets it back to 0.
    EXPECT_EQ(offsets, (std::vector<ULONG>{0, 1u << 20, 2u << 20}));
    EXPECT_EQ(a.MultipassOffset, 0u);
    EXPECT_EQ(std::memcmp(video_.data() + 0x100000, video_.data() + 0x800000, 3u << 20), 0);
    // No room for even one chunk: nothing written.
    DXGKARG_BUILDPAGINGBUFFER b = Args(DXGK_OPERATION_TRANSFER, 20);
    b.Transfer = a.Transfer;
    EXPECT_EQ(Build(b), STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER);
    EXPECT_EQ(written_, 0u);
    EXPECT_EQ(b.MultipassOffset, 0u);
}

// System memory by its MDL: every run of physically consecutive pages is one copy.
TEST_F(PagingTest, MdlRunsFollowFragmentedFrames) {
    // Pages 0-1 consecutive, 2 apart, 3-5 consecutive, 6 before them.
    const std::vector<ULONG> frames = {10, 11, 20, 30, 31, 32, 5};
    uint8_t* pages = SystemPages(7, frames);
    for (ULONG i = 0; i < 7 * 4096; ++i)
        pages[i] = uint8_t(i * 31 + 1);
    PMDL mdl = IoAllocateMdl(pages, 7 * 4096, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    DXGKARG_BUILDPAGINGBUFFER a = Args(DXGK_OPERATION_TRANSFER);
    a.Transfer.TransferSize = 7 * 4096;
    a.Transfer.Source.SegmentId = 0;
    a.Transfer.Source.pMdl = mdl;
    a.Transfer.Destination.SegmentId = kLocal;
    a.Transfer.Destination.SegmentAddress.QuadPart = 0x40000;
    ASSERT_EQ(Build(a), STATUS_SUCCESS);
    // A system address goes into the packet without low bits, while the local side carries its 2.
    // The runs follow the order of the MDL, not the physical order: page 6 has the lowest frame,
    // 5, yet is copied last, to 0x40000 + 6 * 4096 = 0x46000.
    const uint32_t p = uint32_t(kSystemPhysical);
    const std::vector<ULONG> expected = {
        0x68000000, 0x70000000 | (8192 / 16 - 1),  p + 10 * 4096, 0x40002, 0, 0x61000000,
        0x68000000, 0x70000000 | (4096 / 16 - 1),  p + 20 * 4096, 0x42002, 0, 0x61000000,
        0x68000000, 0x70000000 | (12288 / 16 - 1), p + 30 * 4096, 0x43002, 0, 0x61000000,
        0x68000000, 0x70000000 | (4096 / 16 - 1),  p + 5 * 4096,  0x46002, 0, 0x61000000};
    EXPECT_EQ(Words(), expected);
    Run();
    EXPECT_EQ(std::memcmp(video_.data() + 0x40000, pages, 7 * 4096), 0);

    // Back into system memory: the same runs the other way.
    std::memset(pages, 0, 7 * 4096);
    DXGKARG_BUILDPAGINGBUFFER b = Args(DXGK_OPERATION_TRANSFER);
    b.Transfer.TransferSize = 7 * 4096;
    b.Transfer.Source.SegmentId = kLocal;
    b.Transfer.Source.SegmentAddress.QuadPart = 0x40000;
    b.Transfer.Destination.SegmentId = 0;
    b.Transfer.Destination.pMdl = mdl;
    ASSERT_EQ(Build(b), STATUS_SUCCESS);
    // One of these words closes each copy, so the count equals the number of runs: pages 0-1, 2,
    // 3-5 and 6.
    EXPECT_EQ(Count(0x61000000), 4u);
    Run();
    EXPECT_EQ(std::memcmp(video_.data() + 0x40000, pages, 7 * 4096), 0);

    // A chained MDL is refused.
    MDL chained = *mdl;
    // The fields are copied from the MDL that was accepted above, so the link to a next MDL is
    // what this case changes.
    chained.Next = mdl;
    DXGKARG_BUILDPAGINGBUFFER c = Args(DXGK_OPERATION_TRANSFER);
    c.Transfer = b.Transfer;
    c.Transfer.Destination.pMdl = &chained;
    EXPECT_EQ(Build(c), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(written_, 0u);
    IoFreeMdl(mdl);
}

// Tile positions of a 32-bit allocation of pitch 1024 (eight 128-byte tiles across), 48 rows high.
TEST_F(PagingTest, TilePositionsFollowTheTileGrid) {
    // A tile is one 4096-byte page, 128 bytes by 32 rows, so it is 32 pixels wide at 32 bits. The
    // page index modulo TilesPerRow gives the column and the quotient gives the row.
    DRIVER_ALLOCATION a{};
    a.BitsPerPixel = 32;
    a.PitchBytes = 1024;
    a.TilesPerRow = 8;
    a.AlignedHeight = 48;
    struct Row {
        ULONG offset, x, y, width, height;
    };
    // Offset 9 * 4096 + 5 lies in page 9: column 1, row 1, hence x 32 and y 32. With 48 rows in
    // all, only 16 remain below y 32, so the second tile row is cut to that height. Offset 4095
    // still belongs to tile 0.
    const Row rows[] = {{0, 0, 0, 32, 32},           {4096, 32, 0, 32, 32},     {4095, 0, 0, 32, 32},
                        {7 * 4096, 224, 0, 32, 32},  {8 * 4096, 0, 32, 32, 16}, {9 * 4096 + 5, 32, 32, 32, 16},
                        {15 * 4096, 224, 32, 32, 16}};
    for (const Row& r : rows) {
        TILE_POSITION p{};
        ASSERT_TRUE(TilePosition(&a, r.offset, &p)) << r.offset;
        EXPECT_EQ(p.X, r.x) << r.offset;
        EXPECT_EQ(p.Y, r.y) << r.offset;
        EXPECT_EQ(p.WidthPixels, r.width) << r.offset;
        EXPECT_EQ(p.Height, r.height) << r.offset;
    }
    TILE_POSITION p{};
    EXPECT_FALSE(TilePosition(&a, 16 * 4096, &p)); // below the allocation
    // Zero tiles per row would be a divisor of zero, so the function has to report failure.
    a.TilesPerRow = 0;
    EXPECT_FALSE(TilePosition(&a, 0, &p));
}

// Swizzling then unswizzling a tiled allocation returns the bytes; the tile lands at its position.
TEST_F(PagingTest, SwizzleThenUnswizzleReturnsTheBytes) {
    // 1024 bytes by 64 rows is 65536 bytes, which is 16 pages or two full rows of eight tiles.
    DRIVER_ALLOCATION alloc{};
    alloc.BitsPerPixel = 32;
    alloc.PitchBytes = 1024;
    alloc.TilesPerRow = 8;
    alloc.AlignedHeight = 64;
    alloc.Tiled = 1;
    alloc.AllocationSize = 16 * 4096;
    // Some neighbours are physically consecutive, such as frames 3 and 4, yet a swizzling transfer
    // does not join them as a plain one does, because each page goes to a tile of its own.
    uint8_t* pages = SystemPages(16, {3, 4, 9, 1, 2, 7, 8, 0, 15, 14, 13, 12, 5, 6, 11, 10});
    for (ULONG i = 0; i < 16 * 4096; ++i)
        pages[i] = uint8_t(i * 29 + 3);
    // The pages are cleared before the way back, so the expected bytes have to be kept separately.
    const std::vector<uint8_t> original(pages, pages + 16 * 4096);
    PMDL mdl = IoAllocateMdl(pages, 16 * 4096, FALSE, FALSE, nullptr);
    DXGKARG_BUILDPAGINGBUFFER a = Args(DXGK_OPERATION_TRANSFER);
    a.Transfer.hAllocation = &alloc;
    a.Transfer.TransferSize = 16 * 4096;
    a.Transfer.Source.SegmentId = 0;
    a.Transfer.Source.pMdl = mdl;
    a.Transfer.Destination.SegmentId = kLocal;
    a.Transfer.Destination.SegmentAddress.QuadPart = 0x200000;
    a.Transfer.Flags.Swizzle = 1;
    ASSERT_EQ(Build(a), STATUS_SUCCESS);
    // Each page: copy into the scratch, then the blit of the scratch to its tile, then the wait.
    const std::vector<ULONG> w = Words();
    // Each of the 16 pages takes 23 words. They share one scratch page, so the blit of one page
    // must be finished before the next copy overwrites the scratch; that is why the group ends
    // with 0x68000000.
    ASSERT_EQ(w.size(), 16u * 23);
    // Page 9 lies at frame 14 by the order above, and its tile is at x 32, y 32. Position and size
    // are therefore the same word here, 32 in both halves. 0x777 is the view's first
    // EngineInitWords entry from SetUp.
    const std::vector<ULONG> page9 = {0x68000000,
                                      0x70000000 | 255,
                                      uint32_t(kSystemPhysical) + 14 * 4096,
                                      kScratch | 2,
                                      0,
                                      0x61000000,
                                      0x44CC0348,
                                      0x200000,
                                      1024 + 0x10000,
                                      kScratch,
                                      1024 + 0x10000 + 0x40000,
                                      0,
                                      32u << 16 | 32,
                                      32u << 16 | 32,
                                      0x90002050,
                                      0x80000007,
                                      0x98002069,
                                      0,
                                      0x90002050,
                                      0x777,
                                      0x98002069,
                                      0,
                                      0x68000000};
    EXPECT_EQ(std::vector<ULONG>(w.begin() + 9 * 23, w.begin() + 10 * 23), page9);
    Run();
    // Tile 9 (x 32, y 32): row j of it holds the page's bytes j * 128 to j * 128 + 127.
    for (ULONG j = 0; j < 32; ++j)
        ASSERT_EQ(
            std::memcmp(video_.data() + 0x200000 + (32 + j) * 1024 + 32 * 4, original.data() + 9 * 4096 + j * 128, 128),
            0)
            << j;

    std::memset(pages, 0, 16 * 4096);
    DXGKARG_BUILDPAGINGBUFFER b = Args(DXGK_OPERATION_TRANSFER);
    b.Transfer = a.Transfer;
    // The copied flags still hold Swizzle, so they are cleared for Unswizzle to be the only
    // direction requested. Swapping the two sides then makes video memory the source and the MDL
    // the destination.
    b.Transfer.Flags.Value = 0;
    b.Transfer.Flags.Unswizzle = 1;
    std::swap(b.Transfer.Source, b.Transfer.Destination);
    ASSERT_EQ(Build(b), STATUS_SUCCESS);
    // On the way back the blit comes first: the tile has to be in the scratch before it can be
    // copied to the system page.
    EXPECT_EQ(dma_[0], 0x61000000u);
    EXPECT_EQ(dma_[1], 0x44CC0348u);
    Run();
    EXPECT_EQ(std::vector<uint8_t>(pages, pages + 16 * 4096), original);
    IoFreeMdl(mdl);
}

TEST_F(PagingTest, OperationsWithoutWorkWriteNothing) {
    // In the WDK's numbering these are discarding content, reading and writing physical memory,
    // and the special lock transfer. Transfer, fill, map and unmap are 0, 1, 5 and 6.
    for (ULONG op : {2u, 3u, 4u, 7u}) {
        DXGKARG_BUILDPAGINGBUFFER a = Args(DXGK_BUILDPAGINGBUFFER_OPERATION(op));
        EXPECT_EQ(Build(a), STATUS_SUCCESS) << op;
        EXPECT_EQ(written_, 0u) << op;
    }
    DXGKARG_BUILDPAGINGBUFFER unknown = Args(DXGK_BUILDPAGINGBUFFER_OPERATION(8));
    EXPECT_EQ(Build(unknown), STATUS_INVALID_PARAMETER);
    // Zero sizes succeed at once; no buffer asks for one; a null buffer is refused.
    DXGKARG_BUILDPAGINGBUFFER empty = Args(DXGK_OPERATION_FILL);
    // FillSize is still 0 from Args, as is the destination segment, so the size is enough to end
    // the call with success.
    EXPECT_EQ(Build(empty), STATUS_SUCCESS);
    DXGKARG_BUILDPAGINGBUFFER noRoom = Args(DXGK_OPERATION_FILL, 0);
    noRoom.Fill.FillSize = 4096;
    EXPECT_EQ(Build(noRoom), STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER);
    DXGKARG_BUILDPAGINGBUFFER null = Args(DXGK_OPERATION_FILL);
    null.Fill.FillSize = 4096;
    null.pDmaBuffer = nullptr;
    // Called directly because Build would subtract dma_.data() from the null pointer.
    EXPECT_EQ(DxgkDdiBuildPagingBuffer(view_, &null), STATUS_INVALID_PARAMETER);
    // A swizzling transfer without its allocation.
    DXGKARG_BUILDPAGINGBUFFER swizzle = Args(DXGK_OPERATION_TRANSFER);
    swizzle.Transfer.TransferSize = 4096;
    swizzle.Transfer.Source.SegmentId = kLocal;
    swizzle.Transfer.Destination.SegmentId = kLocal;
    // Both sides are valid local addresses and hAllocation is still null, so the missing
    // allocation is what gets reported.
    swizzle.Transfer.Flags.Swizzle = 1;
    EXPECT_EQ(Build(swizzle), STATUS_INVALID_HANDLE);
    // A system side without its MDL.
    DXGKARG_BUILDPAGINGBUFFER noMdl = Args(DXGK_OPERATION_TRANSFER);
    noMdl.Transfer.TransferSize = 4096;
    // The source keeps segment 0 and a null pMdl from Args, which makes it system memory with
    // nothing to describe its pages.
    noMdl.Transfer.Destination.SegmentId = kLocal;
    EXPECT_EQ(Build(noMdl), STATUS_INVALID_PARAMETER);
    // The first word still holds the filler from SetUp, so none of the calls above wrote to the
    // start of the buffer.
    EXPECT_EQ(dma_[0], 0xEEEEEEEEu);
}

// The operations are plain function pointers that cannot carry test state, so the answer and the
// call log are globals. The test has to clear the log and set the answer itself.
BOOLEAN g_mapAnswer = TRUE;
std::vector<std::vector<ULONG_PTR>> g_calls;
// A log row is a tag, the source pointer, the page count and the first page. Tag 1 is a map and 2
// an unmap, which has no source and stores 0 so that both rows have the same shape.
BOOLEAN RecordMap(VIEW_EXTENSION*, PVOID source, ULONG count, ULONG first) {
    g_calls.push_back({1, reinterpret_cast<ULONG_PTR>(source), count, first});
    return g_mapAnswer;
}
BOOLEAN RecordUnmap(VIEW_EXTENSION*, ULONG count, ULONG first) {
    g_calls.push_back({2, 0, count, first});
    return TRUE;
}

TEST_F(PagingTest, ApertureMapsGoThroughTheAdaptersMapOperation) {
    g_calls.clear();
    view_->DisplayHwOps.pfnMapAperturePages = RecordMap;
    view_->DisplayHwOps.pfnUnmapAperturePages = RecordUnmap;
    MDL mdl{};
    DXGKARG_BUILDPAGINGBUFFER map = Args(DXGK_OPERATION_MAP_APERTURE_SEGMENT);
    map.MapApertureSegment.pMdl = &mdl;
    map.MapApertureSegment.NumberOfPages = 5;
    map.MapApertureSegment.OffsetInPages = 17;
    g_mapAnswer = TRUE;
    EXPECT_EQ(Build(map), STATUS_SUCCESS);
    g_mapAnswer = FALSE;
    // A FALSE from the map operation comes back as the status 0xFFFFFFFF. The operation was still
    // called, so the log holds two equal map rows.
    EXPECT_EQ(Build(map), NTSTATUS(0xFFFFFFFF));
    DXGKARG_BUILDPAGINGBUFFER unmap = Args(DXGK_OPERATION_UNMAP_APERTURE_SEGMENT);
    unmap.UnmapApertureSegment.NumberOfPages = 5;
    unmap.UnmapApertureSegment.OffsetInPages = 17;
    EXPECT_EQ(Build(unmap), STATUS_SUCCESS);
    const std::vector<std::vector<ULONG_PTR>> expected = {
        {1, reinterpret_cast<ULONG_PTR>(&mdl), 5, 17}, {1, reinterpret_cast<ULONG_PTR>(&mdl), 5, 17}, {2, 0, 5, 17}};
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(written_, 0u);
    // Without its MDL the map is refused before the operation.
    map.MapApertureSegment.pMdl = nullptr;
    EXPECT_EQ(Build(map), STATUS_INVALID_PARAMETER);
    // The count is still 3, which shows that the refused map did not reach RecordMap.
    EXPECT_EQ(g_calls.size(), 3u);
}

// ---------------------------------------------------------------- swizzling ranges

TEST_F(PagingTest, SwizzlingRangeWordsByElement) {
    struct Row {
        const char* name;
        LONG family;
        ULONG hwFormat, pitchPixels, alignedHeight, tiled;
        ULONGLONG offset;
        NTSTATUS status;
        ULONG start, end, control;
    };
    // On family 10 Start holds the offset times 16 plus height / 8: 0x10000 gives 0x00100000, and
    // 64 rows add 8. End holds the end offset the same way, 0x10000 + 384 * 64 = 0x16000, plus 384
    // / 128 = 3 tiles. Control is w / 16 in the top byte, 0x400000 for tiled, k shifted left by
    // 10, and a format code: 0x06000000 + 0x400000 + 0x155400 + 3 = 0x06555403. Family 11 scales
    // offsets by 8 and adds 0x20 to Control.
    const Row rows[] = {
        // d = 384 bytes, w = 96, h = 64; k = bits 11-22 of 1/96 = 0x555
        {"32-bit tiled", 10, 0x203C, 96, 64, 1, 0x10000, STATUS_SUCCESS, 0x00100008, 0x00160003, 0x06555403},
        {"32-bit tiled, family 11", 11, 0x203C, 96, 64, 1, 0x10000, STATUS_SUCCESS, 0x00080008, 0x000B0003, 0x06555423},
        // d = 1024, w = 256 (k 0), h = 104
        {"32-bit, power of two", 10, 0x203C, 256, 100, 1, 0x200000, STATUS_SUCCESS, 0x0200000D, 0x021A0008, 0x10400003},
        // d = 128, w = 64, h = 32
        {"16-bit tiled", 10, 0x101C, 64, 30, 1, 0x1000, STATUS_SUCCESS, 0x00010004, 0x00020001, 0x04400002},
        // d = 128 (100 rounded to the 64-byte tile), w = 128, h = 8, linear: end's low field w / 8
        {"8-bit linear", 10, 0x0801, 100, 8, 0, 0, STATUS_SUCCESS, 0x00000001, 0x00004010, 0x08000001},
        // 4-bit blocks: c = 64 x 16, w = 16, d = 8, h = 128
        {"4-bit block", 10, 0x10000, 64, 16, 0, 0, STATUS_SUCCESS, 0x00000010, 0x00004002, 0x01000000},
        // 8-bit blocks: c = 64 x 16, w = 16, d = 16, h = 64
        {"8-bit block", 10, 0x20801, 64, 16, 0, 0, STATUS_SUCCESS, 0x00000008, 0x00004002, 0x01000005},
        {"24-bit", 10, 0x1801, 64, 16, 0, 0, STATUS_GRAPHICS_UNSUPPORTED_SURFACE, 0, 0, 0},
        {"no width", 10, 0x203C, 0, 16, 0, 0, STATUS_GRAPHICS_UNSUPPORTED_SURFACE, 0, 0, 0},
        {"no height", 10, 0x203C, 64, 0, 0, 0, STATUS_GRAPHICS_UNSUPPORTED_SURFACE, 0, 0, 0},
        {"start beyond its field", 10, 0x203C, 64, 16, 0, 1ull << 32, STATUS_GRAPHICS_UNSUPPORTED_SURFACE, 0, 0, 0},
        {"height beyond its field", 10, 0x203C, 64, 0x10000, 0, 0, STATUS_GRAPHICS_UNSUPPORTED_SURFACE, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        view_->ChipFamily = r.family;
        DRIVER_ALLOCATION a{};
        a.HwFormat = r.hwFormat;
        a.PitchPixels = r.pitchPixels;
        a.AlignedHeight = r.alignedHeight;
        a.Tiled = r.tiled;
        SWIZZLE_RANGE_WORDS words{};
        ASSERT_EQ(ComputeSwizzleRange(view_, &a, r.offset, &words), r.status);
        // A refused surface is checked by its status alone; the zeros in its row are placeholders.
        if (r.status != STATUS_SUCCESS)
            continue;
        EXPECT_EQ(words.Start, r.start);
        EXPECT_EQ(words.End, r.end);
        EXPECT_EQ(words.Control, r.control);
    }
}

TEST_F(PagingTest, SwizzlingRangeReciprocal) {
    // 8 is a case of its own: the mantissa of 1/8 is zero, as for 16, yet the expected result is
    // 0x1FFF.
    EXPECT_EQ(SwizzleRangeReciprocal(8), 0x1FFFu);
    EXPECT_EQ(SwizzleRangeReciprocal(16), 0u);
    EXPECT_EQ(SwizzleRangeReciprocal(96), 0x555u);
    EXPECT_EQ(SwizzleRangeReciprocal(24), 0x555u); // 1/24 = 1.333 x 2^-5
    // The low 11 bits are cut off, not rounded: 0x4CCCCD / 2048 is about 2457.6, and 0x999 is
    // 2457.
    EXPECT_EQ(SwizzleRangeReciprocal(80), 0x999u); // 1/80 = 1.6 x 2^-7: mantissa 0x4CCCCD
}

TEST_F(PagingTest, ARangeIsHeldUntilReleasedAndReleaseWritesZeros) {
    // The CPU address less this base is the offset in video memory: 0xD0010000 - 0xD0000000 =
    // 0x10000. Together with the same surface this gives the words of the first row of the table
    // test.
    hw_->FrameBufferPhysical.QuadPart = 0xD0000000;
    DRIVER_ALLOCATION a{};
    a.HwFormat = 0x203C;
    a.PitchPixels = 96;
    a.AlignedHeight = 64;
    a.Tiled = 1;
    DXGKARG_ACQUIRESWIZZLINGRANGE acquire{};
    acquire.hAllocation = &a;
    acquire.RangeId = 3;
    acquire.SegmentId = kLocal;
    acquire.CPUTranslatedAddress.QuadPart = 0xD0010000;
    auto reg = [&](ULONG offset) {
        ULONG v;
        std::memcpy(&v, mmio_.data() + offset, 4);
        return v;
    };
    ASSERT_EQ(DxgkDdiAcquireSwizzlingRange(view_, &acquire), STATUS_SUCCESS);
    // Start and End form pairs 8 bytes apart, so range 3 is at 3 * 8 = 24. The control words are 4
    // bytes apart, which puts its own at 12.
    EXPECT_EQ(reg(0x48C00 + 24), 0x00100008u);
    EXPECT_EQ(reg(0x48C04 + 24), 0x00160003u);
    EXPECT_EQ(reg(0x48C80 + 12), 0x06555403u);
    EXPECT_EQ(a.SwizzleRangeInUse[3], 1u);
    EXPECT_EQ(a.SwizzleCpuAddress, 0xD0010000ull);
    EXPECT_EQ(hw_->SwizzleRangeUsed[3], 1);
    // The range is refused while it is held, even to the allocation that holds it and with the
    // same arguments.
    EXPECT_EQ(DxgkDdiAcquireSwizzlingRange(view_, &acquire), STATUS_GRAPHICS_RANGE_IN_USE);

    // Bad arguments.
    DXGKARG_ACQUIRESWIZZLINGRANGE bad = acquire;
    // Range ids run from 0 to 15, so 16 is the first one out of bounds.
    bad.RangeId = 16;
    EXPECT_EQ(DxgkDdiAcquireSwizzlingRange(view_, &bad), STATUS_INVALID_PARAMETER);
    bad = acquire;
    // Range 4 is free, so the refusals that follow cannot come from a range in use. The check
    // after them shows that none of them left it marked as taken.
    bad.RangeId = 4;
    bad.SegmentId = kAperture;
    EXPECT_EQ(DxgkDdiAcquireSwizzlingRange(view_, &bad), STATUS_GRAPHICS_UNSUPPORTED_SURFACE);
    bad.SegmentId = kLocal;
    bad.hAllocation = nullptr;
    EXPECT_EQ(DxgkDdiAcquireSwizzlingRange(view_, &bad), STATUS_INVALID_HANDLE);
    bad.hAllocation = &a;
    bad.CPUTranslatedAddress.QuadPart = 0x1000; // below video memory
    EXPECT_EQ(DxgkDdiAcquireSwizzlingRange(view_, &bad), STATUS_GRAPHICS_UNSUPPORTED_SURFACE);
    EXPECT_EQ(hw_->SwizzleRangeUsed[4], 0);

    // Another allocation does not release the range.
    DRIVER_ALLOCATION other{};
    DXGKARG_RELEASESWIZZLINGRANGE release{&other, 0, 3};
    // A release by an allocation that does not hold the range still reports success, so the
    // unchanged control word is what shows that nothing was released.
    EXPECT_EQ(DxgkDdiReleaseSwizzlingRange(view_, &release), STATUS_SUCCESS);
    EXPECT_EQ(reg(0x48C80 + 12), 0x06555403u);
    release.hAllocation = &a;
    EXPECT_EQ(DxgkDdiReleaseSwizzlingRange(view_, &release), STATUS_SUCCESS);
    EXPECT_EQ(reg(0x48C00 + 24), 0u);
    EXPECT_EQ(reg(0x48C04 + 24), 0u);
    EXPECT_EQ(reg(0x48C80 + 12), 0u);
    EXPECT_EQ(a.SwizzleRangeInUse[3], 0u);
    EXPECT_EQ(hw_->SwizzleRangeUsed[3], 0);
    release.RangeId = 16;
    EXPECT_EQ(DxgkDdiReleaseSwizzlingRange(view_, &release), STATUS_INVALID_PARAMETER);
    // The arguments that were refused while the range was held succeed now, so the release made it
    // available again.
    EXPECT_EQ(DxgkDdiAcquireSwizzlingRange(view_, &acquire), STATUS_SUCCESS);
}

} // namespace
} // namespace orx_test::paging_test
