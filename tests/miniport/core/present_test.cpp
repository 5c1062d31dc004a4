// DxgkDdiPresent on a bare adapter record: the words of blits, fills, flips and stretches, the patch entries
// and the multipass answers, with the 2D packets run through the adapter model's engine over a block of
// video memory so that the memory they produce is what is checked.
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "miniport/core/allocations.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/present.h"
#include "platform/adapter/command_processor.h"
#include "support/kernel_fixture.h"

namespace orx_test {
namespace {

constexpr ULONG kLocal = 1, kAperture = 2, kOther = 3;
constexpr ULONG kVideoBytes = 0x400000;
constexpr ULONG kSourceAddress = 0x100000, kDestinationAddress = 0x200000;
constexpr ULONG kScratch = 0x300000;

float AsFloat(ULONG w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

// A surface record of the sizes the tests use: width x height pixels of `bits`, pitch rounded to 128 bytes.
DRIVER_ALLOCATION Surface(ULONG width, ULONG height, ULONG hwFormat, bool tiled = false) {
    DRIVER_ALLOCATION a{};
    a.Width = width;
    a.Height = height;
    a.BitsPerPixel = hwFormat >> 8;
    a.HwFormat = hwFormat;
    a.PitchBytes = (width * (hwFormat >> 8) / 8 + 127) / 128 * 128;
    a.PitchPixels = a.PitchBytes / ((hwFormat >> 8) / 8);
    a.AlignedHeight = (height + 31) / 32 * 32;
    a.Tiled = tiled;
    a.TilesPerRow = a.PitchBytes / 128;
    a.AllocationSize = a.PitchBytes * a.AlignedHeight; // whole rows, and so whole 32-row tiles
    a.SegmentId = kLocal;
    return a;
}

class PresentTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        Reset();
    }
    // Everything but the kernel: a fresh adapter, allocations, lists, buffers and video memory.
    void Reset() {
        adapter_ = std::make_unique<ADAPTER_CONTEXT>();
        std::memset(adapter_.get(), 0, sizeof(ADAPTER_CONTEXT));
        hw_ = std::make_unique<HW_DEVICE_EXTENSION>();
        std::memset(hw_.get(), 0, sizeof(HW_DEVICE_EXTENSION));
        for (VIEW_EXTENSION& v : adapter_->View) {
            v.HwDeviceExtension = hw_.get();
            v.LocalSegmentId = kLocal;
            v.ApertureSegmentId = kAperture;
            v.ChipFamily = 10;
            v.EngineInitWords[0] = 0x12345;
        }
        view_ = &adapter_->View[0];
        hw_->SourceCount = 1;
        hw_->ScratchAreaOffset = kScratch;
        // A 64 x 32 mode on both controllers, scanned at a linear 256-byte pitch: the source is a primary of it.
        for (ULONG c = 0; c < 2; ++c) {
            hw_->ControllerResolution[c] = 64u << 16 | 32;
            hw_->ScanoutPitchShadow[c] = 256;
        }
        node_.Adapter = view_;
        source_ = Surface(64, 32, 0x203C);
        destination_ = Surface(64, 32, 0x203C);
        handles_[0] = {&source_, &node_};
        handles_[1] = {&destination_, &node_};
        list_.assign(3, DXGK_ALLOCATIONLIST{});
        list_[1].hDeviceSpecificAllocation = &handles_[0];
        list_[1].SegmentId = kLocal;
        list_[1].PhysicalAddress.QuadPart = kSourceAddress;
        list_[2].hDeviceSpecificAllocation = &handles_[1];
        list_[2].SegmentId = kLocal;
        list_[2].PhysicalAddress.QuadPart = kDestinationAddress;
        dma_.assign(0x4000 / 4, 0xEEEEEEEE);
        private_.assign(64, 0xCC);
        patches_.assign(256, D3DDDI_PATCHLOCATIONLIST{});
        video_.assign(kVideoBytes, 0);
        engine_.MapLocalMemory(0, video_.data(), video_.size());
    }

    DXGKARG_PRESENT Args(ULONG flagBits, RECT dst, RECT src) {
        DXGKARG_PRESENT a{};
        a.pDmaBuffer = dma_.data();
        a.DmaSize = static_cast<ULONG>(dma_.size() * 4);
        a.pDmaBufferPrivateData = private_.data();
        a.DmaBufferPrivateDataSize = static_cast<ULONG>(private_.size());
        a.pAllocationList = list_.data();
        a.AllocationListSize = static_cast<ULONG>(list_.size());
        a.pPatchLocationListOut = patches_.data();
        a.PatchLocationListOutSize = static_cast<ULONG>(patches_.size());
        a.Flags.Value = flagBits;
        a.DstRect = dst;
        a.SrcRect = src;
        return a;
    }
    NTSTATUS Present(DXGKARG_PRESENT& a) {
        written_ = 0;
        const NTSTATUS s = DxgkDdiPresent(&node_, &a);
        written_ = static_cast<ULONG>(static_cast<ULONG*>(a.pDmaBuffer) - dma_.data());
        return s;
    }
    std::vector<ULONG> Words() const { return {dma_.begin(), dma_.begin() + written_}; }
    // Runs the written words through the engine.
    void Run() {
        engine_.RestartDecoding();
        for (ULONG i = 0; i < written_; ++i)
            engine_.Decode(dma_[i]);
    }
    ULONG Pixel32(ULONG base, const DRIVER_ALLOCATION& a, ULONG x, ULONG y) const {
        ULONG v;
        std::memcpy(&v, video_.data() + base + y * a.PitchBytes + x * 4, 4);
        return v;
    }
    void SetPixel32(ULONG base, const DRIVER_ALLOCATION& a, ULONG x, ULONG y, ULONG v) {
        std::memcpy(video_.data() + base + y * a.PitchBytes + x * 4, &v, 4);
    }
    void FillSource() {
        for (ULONG y = 0; y < source_.Height; ++y)
            for (ULONG x = 0; x < source_.Width; ++x)
                SetPixel32(kSourceAddress, source_, x, y, 0x01000000u | y << 8 | x);
    }

    std::unique_ptr<ADAPTER_CONTEXT> adapter_;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw_;
    VIEW_EXTENSION* view_ = nullptr;
    DEVICE_NODE node_{};
    DRIVER_ALLOCATION source_{}, destination_{};
    DEVICE_ALLOCATION handles_[2]{};
    std::vector<DXGK_ALLOCATIONLIST> list_;
    std::vector<ULONG> dma_;
    std::vector<UCHAR> private_;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches_;
    ULONG written_ = 0;
    std::vector<uint8_t> video_;
    plat::adapter::RegisterModel model_{false};
    plat::adapter::CommandProcessor engine_{model_, false};
};

constexpr ULONG kBlt = 1, kColorFill = 2, kFlip = 4, kFlipNoWait = 8, kSrcColorKey = 16;

TEST_F(PresentTest, ABlitLandsInTheDestinationAndItsWordsArePatched) {
    FillSource();
    DXGKARG_PRESENT a = Args(kBlt, {8, 4, 24, 12}, {2, 3, 18, 11});
    ASSERT_EQ(Present(a), STATUS_SUCCESS);
    const std::vector<ULONG> expected = {0x900028C0,
                                         0xFFFFFFFF,
                                         PRESENT_BLIT_COMMAND,
                                         kDestinationAddress,
                                         destination_.PitchBytes + 0x10000,
                                         kSourceAddress,
                                         source_.PitchBytes + 0x10000,
                                         3u << 16 | 2,
                                         4u << 16 | 8,
                                         8u << 16 | 16};
    EXPECT_EQ(Words(), expected);
    // The patch entries: class 48 of entry 2, class 49 of entry 1, at their words.
    ASSERT_EQ(a.pPatchLocationListOut - patches_.data(), 2);
    EXPECT_EQ(patches_[0].AllocationIndex, 2u);
    EXPECT_EQ(patches_[0].DriverId, 48u);
    EXPECT_EQ(patches_[0].SlotId, 48u);
    EXPECT_EQ(patches_[0].PatchOffset, 12u);
    EXPECT_EQ(patches_[1].AllocationIndex, 1u);
    EXPECT_EQ(patches_[1].DriverId, 49u);
    EXPECT_EQ(patches_[1].PatchOffset, 20u);
    // The private data: the buffer's address, then zeros; advanced by 32 bytes.
    PVOID recorded;
    std::memcpy(&recorded, private_.data(), sizeof recorded);
    EXPECT_EQ(recorded, dma_.data());
    for (size_t i = sizeof(PVOID); i < 32; ++i)
        EXPECT_EQ(private_[i], 0) << i;
    EXPECT_EQ(a.pDmaBufferPrivateData, private_.data() + 32);
    // The list: the destination is written, the source read.
    EXPECT_EQ(list_[2].WriteOperation, 1u);
    EXPECT_EQ(list_[1].WriteOperation, 0u);

    Run();
    ASSERT_EQ(engine_.SurfaceBlits().size(), 1u);
    EXPECT_TRUE(engine_.SurfaceBlits()[0].ok);
    for (ULONG y = 0; y < destination_.Height; ++y)
        for (ULONG x = 0; x < destination_.Width; ++x) {
            const bool inside = x >= 8 && x < 24 && y >= 4 && y < 12;
            const ULONG want = inside ? (0x01000000u | (y - 4 + 3) << 8 | (x - 8 + 2)) : 0;
            ASSERT_EQ(Pixel32(kDestinationAddress, destination_, x, y), want) << x << "," << y;
        }
}

TEST_F(PresentTest, AFillOfA565DestinationStoresTheConvertedColour) {
    destination_ = Surface(64, 32, 0x101C);
    list_[1] = DXGK_ALLOCATIONLIST{}; // a fill needs no source
    DXGKARG_PRESENT a = Args(kColorFill, {4, 2, 12, 6}, {});
    a.Color = 0x00FF8040;
    ASSERT_EQ(Present(a), STATUS_SUCCESS);
    const std::vector<ULONG> expected = {
        0x900028B0,   0xFC08,      0x900028C0, 0xFFFFFFFF,          0x900428A0,
        0xFFFFFFFF,   0xFFFFFFFF,  0x44F0027C, kDestinationAddress, destination_.PitchBytes,
        2u << 16 | 4, 4u << 16 | 8};
    EXPECT_EQ(Words(), expected);
    Run();
    for (ULONG y = 0; y < 8; ++y)
        for (ULONG x = 0; x < 16; ++x) {
            uint16_t v;
            std::memcpy(&v, video_.data() + kDestinationAddress + y * destination_.PitchBytes + x * 2, 2);
            const bool inside = x >= 4 && x < 12 && y >= 2 && y < 6;
            ASSERT_EQ(v, inside ? 0xFC08 : 0) << x << "," << y;
        }
}

TEST_F(PresentTest, FillColoursAreConvertedOnlyFor565) {
    struct Row {
        ULONG color, format, expected;
    };
    const Row rows[] = {{0x00FF8040, 0x101C, 0xFC08},     {0x00FFFFFF, 0x101C, 0xFFFF},
                        {0x00000000, 0x101C, 0x0000},     {0x00080400, 0x101C, 0x0820},
                        {0x00FF8040, 0x203C, 0x00FF8040}, {0x12345678, 0x2046, 0x12345678}};
    for (const Row& r : rows)
        EXPECT_EQ(PresentFillColor(r.color, r.format), r.expected) << std::hex << r.color << " " << r.format;
}

TEST_F(PresentTest, AKeyedBlitLeavesTheKeyedPixels) {
    FillSource();
    // Every fourth column of the source holds the key colour (under the mask: the alpha byte differs).
    for (ULONG y = 0; y < 8; ++y)
        for (ULONG x = 0; x < 16; x += 4)
            SetPixel32(kSourceAddress, source_, x, y, 0xAA00FF00);
    // The colour masks of the source's pixel format: red, green, blue (no alpha).
    const ULONG masks[8] = {0, 0, 0, 0, 0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    std::memcpy(source_.PixelFormatBlock, masks, sizeof masks);
    for (ULONG y = 0; y < 8; ++y)
        for (ULONG x = 0; x < 16; ++x)
            SetPixel32(kDestinationAddress, destination_, x, y, 0x55555555);
    DXGKARG_PRESENT a = Args(kBlt | kSrcColorKey, {0, 0, 16, 8}, {0, 0, 16, 8});
    a.Color = 0x0000FF00;
    ASSERT_EQ(Present(a), STATUS_SUCCESS);
    const std::vector<ULONG> w = Words();
    ASSERT_GE(w.size(), 6u);
    EXPECT_EQ(w[2], 0x900028B8u);
    EXPECT_EQ(w[3], 0x00FFFFFFu);
    EXPECT_EQ(w[4], PRESENT_KEYED_BLIT_COMMAND);
    EXPECT_EQ(w[9], 0x0000FF00u); // the key after the source surface word
    Run();
    for (ULONG y = 0; y < 8; ++y)
        for (ULONG x = 0; x < 16; ++x) {
            const ULONG want = x % 4 == 0 ? 0x55555555 : (0x01000000u | y << 8 | x);
            ASSERT_EQ(Pixel32(kDestinationAddress, destination_, x, y), want) << x << "," << y;
        }
}

TEST_F(PresentTest, SeventyRectanglesTakeTwoCalls) {
    FillSource();
    std::vector<RECT> rects;
    for (LONG i = 0; i < 70; ++i)
        rects.push_back(RECT{i % 64, i / 64 * 2, i % 64 + 1, i / 64 * 2 + 1});
    DXGKARG_PRESENT a = Args(kBlt, {0, 0, 64, 32}, {0, 0, 64, 32});
    a.SubRectCnt = 70;
    a.pDstSubRects = rects.data();
    EXPECT_EQ(Present(a), STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER);
    EXPECT_EQ(a.MultipassOffset, 64u);
    Run();
    EXPECT_EQ(engine_.SurfaceBlits().size(), 64u);
    // The split offsets: each rectangle's entries carry where the previous rectangle's words ended.
    EXPECT_EQ(patches_[0].SplitOffset, 0u);
    EXPECT_EQ(patches_[2].SplitOffset, 40u);

    DXGKARG_PRESENT b = Args(kBlt, {0, 0, 64, 32}, {0, 0, 64, 32});
    b.SubRectCnt = 70;
    b.pDstSubRects = rects.data();
    b.MultipassOffset = a.MultipassOffset;
    EXPECT_EQ(Present(b), STATUS_SUCCESS);
    EXPECT_EQ(b.MultipassOffset, 0u);
    Run();
    EXPECT_EQ(engine_.SurfaceBlits().size(), 70u);
    for (const RECT& r : rects)
        EXPECT_EQ(Pixel32(kDestinationAddress, destination_, r.left, r.top), 0x01000000u | r.top << 8 | r.left);
    EXPECT_EQ(Pixel32(kDestinationAddress, destination_, 0, 1), 0u);
}

TEST_F(PresentTest, ABufferWithoutRoomStopsAtTheRectangleAndCarriesOn) {
    std::vector<RECT> rects = {{0, 0, 4, 4}, {4, 0, 8, 4}, {8, 0, 12, 4}};
    DXGKARG_PRESENT a = Args(kBlt, {0, 0, 64, 32}, {0, 0, 64, 32});
    a.SubRectCnt = 3;
    a.pDstSubRects = rects.data();
    a.DmaSize = 130; // one rectangle of 40 bytes, then fewer than 100 bytes
    EXPECT_EQ(Present(a), STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER);
    EXPECT_EQ(a.MultipassOffset, 1u);
    EXPECT_EQ(written_, 10u);
    // No DMA buffer at all: a blit asks for one, a flip has nothing to do.
    DXGKARG_PRESENT none = Args(kBlt, {0, 0, 4, 4}, {0, 0, 4, 4});
    none.DmaSize = 0;
    EXPECT_EQ(Present(none), STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER);
    DXGKARG_PRESENT flip = Args(kFlip, {}, {});
    flip.pDmaBuffer = nullptr;
    EXPECT_EQ(DxgkDdiPresent(&node_, &flip), STATUS_SUCCESS);
}

TEST_F(PresentTest, A203DTo203CPresentIsAPlainBlit) {
    source_ = Surface(64, 32, 0x203D, true);
    destination_ = Surface(64, 32, 0x203C, true);
    DXGKARG_PRESENT a = Args(kBlt, {0, 0, 16, 8}, {0, 0, 16, 8});
    ASSERT_EQ(Present(a), STATUS_SUCCESS);
    EXPECT_EQ(Words().size(), 10u);
    EXPECT_EQ(Words()[2], PRESENT_BLIT_COMMAND);
    // Another 32-bit format of the same size is a conversion through the 3D engine.
    source_.HwFormat = 0x2046;
    DXGKARG_PRESENT b = Args(kBlt, {0, 0, 16, 8}, {0, 0, 16, 8});
    ASSERT_EQ(Present(b), STATUS_SUCCESS);
    EXPECT_EQ(Words()[0], 0x90001A00u);
}

// Family 1 blits the first line of a 16-bit tiled destination at row 3 of a tile apart: the memory is the
// same as one blit's.
TEST_F(PresentTest, TheFamily1SplitGivesTheMemoryOfOneBlit) {
    source_ = Surface(64, 32, 0x101C, true);
    destination_ = Surface(64, 32, 0x101C, true);
    for (ULONG i = 0; i < source_.AlignedHeight * source_.PitchBytes / 2; ++i) {
        const uint16_t v = static_cast<uint16_t>(i * 7 + 1);
        std::memcpy(video_.data() + kSourceAddress + 2 * i, &v, 2);
    }
    auto destinationBytes = [&] {
        return std::vector<uint8_t>(video_.begin() + kDestinationAddress,
                                    video_.begin() + kDestinationAddress + destination_.PitchBytes * 32);
    };
    std::vector<uint8_t> single, split;
    for (LONG family : {10, 1}) {
        view_->ChipFamily = family;
        std::fill(video_.begin() + kDestinationAddress, video_.begin() + kDestinationAddress + 0x10000, 0);
        DXGKARG_PRESENT a = Args(kBlt, {5, 3, 25, 13}, {1, 0, 21, 10});
        ASSERT_EQ(Present(a), STATUS_SUCCESS);
        Run();
        (family == 1 ? split : single) = destinationBytes();
        if (family == 1) {
            const std::vector<ULONG> w = Words();
            ASSERT_EQ(w.size(), 14u);
            EXPECT_EQ(w[9], 1u << 16 | 20);  // one line
            EXPECT_EQ(w[10], 0x44CC0048u);   // the blit continued
            EXPECT_EQ(w[11], 1u << 16 | 1);  // source one line lower
            EXPECT_EQ(w[12], 4u << 16 | 5);  // destination one line lower
            EXPECT_EQ(w[13], 9u << 16 | 20); // one line less
        }
    }
    EXPECT_EQ(split, single);
    EXPECT_NE(std::count(single.begin(), single.end(), 0), static_cast<long>(single.size()));
}

TEST_F(PresentTest, AShadowToAPrimaryHoldingASwizzlingRangeWritesNothing) {
    source_.StandardType = 2;
    destination_.StandardType = 1;
    destination_.SwizzleRangeInUse[5] = 1;
    DXGKARG_PRESENT a = Args(kBlt, {0, 0, 16, 8}, {0, 0, 16, 8});
    EXPECT_EQ(Present(a), STATUS_SUCCESS);
    EXPECT_EQ(written_, 0u);
    EXPECT_EQ(a.pPatchLocationListOut, patches_.data());
    EXPECT_EQ(private_[0], 0xCC);
    destination_.SwizzleRangeInUse[5] = 0;
    DXGKARG_PRESENT b = Args(kBlt, {0, 0, 16, 8}, {0, 0, 16, 8});
    EXPECT_EQ(Present(b), STATUS_SUCCESS);
    EXPECT_EQ(written_, 10u);
}

TEST_F(PresentTest, FlipsProgramTheScanoutRegisters) {
    struct Row {
        const char* name;
        ULONG flags, interval;
        UCHAR both, dual;
        ULONG onIga2;
        std::vector<ULONG> words;
        ULONG scanout1, scanout2; // the display registers after the words ran
    };
    const ULONG a = kSourceAddress;
    const Row rows[] = {
        {"immediate", kFlip, 0, 0, 0, 0, {0x900181C4, 0xC0000000, 0x900181C0, a, 0x64000000}, a, 0},
        {"at vsync", kFlip, 1, 0, 0, 0, {0x900181C4, 0, 0x900181C0, 0x80000000 | a, 0x64000000}, 0x80000000 | a, 0},
        {"no wait", kFlip | kFlipNoWait, 0, 0, 0, 0, {0x900181C4, 0xC0000000, 0x900181C0, a}, a, 0},
        {"clone",
         kFlip,
         0,
         1,
         0,
         0,
         {0x900181C4, 0xC0000000, 0x900181C0, a, 0x64000000, 0x900181B4, 0xC0000000, 0x900181B0, a, 0x62000000},
         a,
         a},
        {"dual view", kFlip, 0, 1, 1, 0, {0x900181C4, 0xC0000000, 0x900181C0, a, 0x64000000}, a, 0},
        {"second controller", kFlip, 0, 0, 0, 1, {0x900181B4, 0xC0000000, 0x900181B0, a, 0x62000000}, 0, a},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        hw_->BothIgasActive = r.both;
        hw_->DualViewEnabled = r.dual;
        view_->OnIga2 = r.onIga2;
        model_.MmioSet(0x81C0, 0);
        model_.MmioSet(0x81B0, 0);
        DXGKARG_PRESENT args = Args(r.flags, {}, {});
        args.FlipInterval = r.interval;
        ASSERT_EQ(Present(args), STATUS_SUCCESS);
        EXPECT_EQ(Words(), r.words);
        Run();
        EXPECT_EQ(model_.MmioGet(0x81C0), r.scanout1);
        EXPECT_EQ(model_.MmioGet(0x81B0), r.scanout2);
    }
}

// A flip moves the scan-out only to a primary of the mode each controller it flips shows: a surface of the mode's size
// in local memory whose allocation holds the whole frame the controller scans (the mode's 32 lines at the 256-byte
// pitch it scans, 8 KB here). Anything else is refused before a word or a list flag is written; the frame that ends
// at the allocation's last byte is shown.
TEST_F(PresentTest, AFlipShowsOnlyAPrimaryOfTheCommittedMode) {
    struct Row {
        const char* name;
        std::function<void()> change;
        bool allowed;
    };
    const Row rows[] = {
        {"the primary of the mode, its allocation the frame's 8 KB", [] {}, true},
        {"a tiled primary, scanned at its tiled pitch word",
         [&] {
             source_ = Surface(64, 32, 0x203C, true);
             hw_->ScanoutPitchShadow[0] = 0xC0000040;
         },
         true},
        {"an allocation a byte smaller than the frame", [&] { source_.AllocationSize = 256 * 32 - 1; }, false},
        {"a surface of half the mode's lines", [&] { source_ = Surface(64, 16, 0x203C); }, false},
        {"a surface narrower than the mode", [&] { source_ = Surface(32, 32, 0x203C); }, false},
        {"a surface larger than the mode", [&] { source_ = Surface(128, 64, 0x203C); }, false},
        {"the controller scanning at a wider pitch", [&] { hw_->ScanoutPitchShadow[0] = 512; }, false},
        {"the frame starting 4 bytes in", [&] { hw_->ScanoutOffset[0] = 4; }, false},
        {"no mode committed", [&] { hw_->ControllerResolution[0] = 0; }, false},
        {"a source in the aperture", [&] { list_[1].SegmentId = kAperture; }, false},
        {"a source of no memory the controller scans", [&] { list_[1].SegmentId = kOther; }, false},
        {"in clone mode, controller 2 showing a larger mode",
         [&] {
             hw_->BothIgasActive = 1;
             hw_->ControllerResolution[1] = 64u << 16 | 64;
         },
         false},
        {"a source on the second controller, which shows no mode",
         [&] {
             view_->OnIga2 = 1;
             hw_->ControllerResolution[1] = 0;
         },
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        r.change();
        private_.assign(64, 0xCC);
        list_[1].Value = 0xFFFFFFC0u | list_[1].Value;
        const ULONG flagsBefore = list_[1].Value;
        DXGKARG_PRESENT args = Args(kFlip, {}, {});
        const NTSTATUS status = Present(args);
        if (r.allowed) {
            EXPECT_EQ(status, STATUS_SUCCESS);
            EXPECT_EQ(written_, 5u);
            continue;
        }
        EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(written_, 0u) << "no word written";
        EXPECT_EQ(args.pPatchLocationListOut, patches_.data()) << "no patch entry";
        EXPECT_EQ(list_[1].Value, flagsBefore) << "the list's flags stay";
        EXPECT_EQ(private_[0], 0xCC) << "the private data stays";
    }
}

// The stretch's words, written from the listing of the engine's set-up: a tiled 32-bit destination on
// family 10 without a memory configuration word.
TEST_F(PresentTest, AStretchWritesTheQuadListing) {
    source_ = Surface(32, 16, 0x203C, true);
    destination_ = Surface(64, 32, 0x203C, true);
    hw_->MemoryConfigWordB = 0xB0B0;
    DXGKARG_PRESENT a = Args(kBlt, {0, 0, 64, 32}, {0, 0, 32, 16});
    ASSERT_EQ(Present(a), STATUS_SUCCESS);
    std::vector<ULONG> expected = {
        0x90001A00, 0x81000001, 0x900C1000, 0x000001F0, 0x1801B000, 0x00000931, 0x1821B000, 0x90041FF0, 0x00800000,
        0x00000002, 0x90002280, 0x00000088, 0x90001C00, 0x00000C02, 0x90001F98, 0x00000000, 0x90001C0C, 0x00000000,
        0x90001C60, 0x00008103, 0x90001F00, 0x00010000, 0x90001F1C, 0x00000000, 0x90001FD0, 0x00000000, 0x9004288C,
        0xFC000000, 0x00000000, 0x90002898, 0x00000000,
        // format bits of 0x203C
        0x90002888, 0xA8000800,
        // render target: the destination's address (plain for local memory) and its word
        0x90042040, kDestinationAddress, 0x80000000 | 0x40000 | 2 | 0x80A00000,
        // clip rectangle
        0x900C1F04, 0, 32u << 16 | 64, 0x42800000 /* 64.0 */, 0x42000000 /* 32.0 */,
        // texture: code 0 with the address >> 1 above bit 5, the size word, the stretch word, B
        0x900C2180, kSourceAddress >> 1, 16u << 12 | 32, 0xA00009, 0xB0B0, 0x90042180, kSourceAddress >> 1,
        16u << 12 | 32,
        // pixel program B1
        0x900C28E0, 0x000020A0, 0, 0, 0, 0x900C3000, 0x00019F10, 0xE4037220, 0x0045C802, 0,
        // the quad
        0x1C300004};
    const float quad[4][6] = {{0, 0, 0, 1, 0, 0}, {0, 32, 0, 1, 0, 1}, {64, 32, 0, 1, 1, 1}, {64, 0, 0, 1, 1, 0}};
    for (const auto& v : quad)
        for (float f : v) {
            ULONG w;
            std::memcpy(&w, &f, 4);
            expected.push_back(w);
        }
    EXPECT_EQ(Words(), expected);
    // Three patch entries: class 1 of the destination, class 12 twice of the source.
    ASSERT_EQ(a.pPatchLocationListOut - patches_.data(), 3);
    EXPECT_EQ(patches_[0].DriverId, 1u);
    EXPECT_EQ(patches_[0].AllocationIndex, 2u);
    EXPECT_EQ(patches_[1].DriverId, 12u);
    EXPECT_EQ(patches_[2].DriverId, 12u);
    EXPECT_EQ(patches_[1].AllocationIndex, 1u);
}

// A conversion into a linear destination: drawn into the scratch area, then blitted; the video program on
// family 9 with the memory configuration word, the bias of -0.5 and the eight zero words of its constants.
TEST_F(PresentTest, AConversionIntoALinearDestinationGoesThroughTheScratchArea) {
    view_->ChipFamily = 9;
    hw_->MemoryConfigWordA = 0xA0A0;
    source_ = Surface(32, 16, 0x1027, true);
    destination_ = Surface(64, 32, 0x203C, false);
    DXGKARG_PRESENT a = Args(kBlt, {8, 4, 40, 20}, {0, 0, 32, 16});
    ASSERT_EQ(Present(a), STATUS_SUCCESS);
    const std::vector<ULONG> w = Words();
    ASSERT_GT(w.size(), 40u);
    EXPECT_EQ(std::vector<ULONG>(w.begin() + 31, w.begin() + 39),
              (std::vector<ULONG>{0x90001FF8, 0xA0A0, 0x90001FE8, 0, 0x900020DC, 0xFC000000, 0x90002888, 0xA8000800}));
    // The render target is the scratch area, the destination word without the tiled bit.
    EXPECT_EQ(w[39], 0x90042040u);
    EXPECT_EQ(w[40], kScratch);
    EXPECT_EQ(w[41], 0x40000u | 2 | 0x80A00000);
    // The clip rectangle at the origin.
    EXPECT_EQ(w[43], 0u);
    EXPECT_EQ(w[44], 16u << 16 | 32);
    // Texture code 39 and the video program: its 0x904C2A00 packet has 20 values.
    EXPECT_EQ(w[48], 39u | kSourceAddress >> 1);
    const auto b3 = std::find(w.begin(), w.end(), 0x904C2A00u);
    ASSERT_NE(b3, w.end());
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(b3[i], 0u);
    EXPECT_EQ(b3[9], 0x003F9895u);
    EXPECT_EQ(b3[20], 0x00BF15EBu);
    EXPECT_EQ(b3[21], 0x1C300004u);
    EXPECT_EQ(AsFloat(b3[22]), -0.5f);
    // The tail: the blit from the scratch area into the destination, then the engine's mode back.
    const std::vector<ULONG> tail = {0x98002069,
                                     0,
                                     0x68000000,
                                     0x900028C0,
                                     0xFFFFFFFF,
                                     PRESENT_BLIT_COMMAND,
                                     kDestinationAddress,
                                     destination_.PitchBytes + 0x10000,
                                     kScratch,
                                     destination_.PitchBytes + 0x10000 + 0x40000,
                                     0,
                                     4u << 16 | 8,
                                     16u << 16 | 32,
                                     0x98002069,
                                     0,
                                     0x90002050,
                                     0x80000007,
                                     0x98002069,
                                     0,
                                     0x90002050,
                                     0x12345,
                                     0x98002069,
                                     0,
                                     0x68000000};
    ASSERT_GE(w.size(), tail.size());
    EXPECT_EQ(std::vector<ULONG>(w.end() - tail.size(), w.end()), tail);
}

// A stretch or conversion the 3D engine cannot draw is refused before a word is written: the 2D blit it would
// otherwise become copies the source 1:1 and unconverted, and the present would report that picture as done.
// Each row is checked against the same present with the source tiled (or the destination in local memory),
// which the engine draws.
TEST_F(PresentTest, AStretchOrConversionThe3DEngineCannotDrawIsRefused) {
    struct Row {
        const char* name;
        ULONG sourceFormat;
        bool sourceTiled;
        ULONG sourceSegment, destinationSegment;
        RECT src;
    } rows[] = {
        {"a stretch from a linear source", 0x203C, false, kLocal, kLocal, {0, 0, 32, 16}},
        {"a conversion from a linear source", 0x101C, false, kLocal, kLocal, {0, 0, 64, 32}},
        {"a stretch from a tiled source in another segment", 0x203C, true, kOther, kLocal, {0, 0, 32, 16}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        source_ = Surface(64, 32, r.sourceFormat, r.sourceTiled);
        list_[1].SegmentId = r.sourceSegment;
        DXGKARG_PRESENT a = Args(kBlt, {0, 0, 64, 32}, r.src);
        EXPECT_EQ(Present(a), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(dma_[0], 0xEEEEEEEEu) << "nothing is written";
        EXPECT_EQ(a.pPatchLocationListOut, patches_.data());
        // The drawable form of the same present: a tiled source in local memory goes to the 3D engine.
        Reset();
        source_ = Surface(64, 32, r.sourceFormat, true);
        DXGKARG_PRESENT b = Args(kBlt, {0, 0, 64, 32}, r.src);
        ASSERT_EQ(Present(b), STATUS_SUCCESS);
        EXPECT_EQ(dma_[0], 0x90001A00u) << "the 3D engine's set-up";
    }
    // On family 9 the 3D engine renders into local memory only: a destination in the aperture is refused.
    Reset();
    view_->ChipFamily = 9;
    source_ = Surface(32, 16, 0x203C, true);
    list_[2].SegmentId = kAperture;
    DXGKARG_PRESENT c = Args(kBlt, {0, 0, 64, 32}, {0, 0, 32, 16});
    EXPECT_EQ(Present(c), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(dma_[0], 0xEEEEEEEEu);
    // A same-size blit between the two 32-bit RGB formats stays a plain 2D blit from a linear source.
    Reset();
    source_ = Surface(64, 32, 0x203D, false);
    DXGKARG_PRESENT d = Args(kBlt, {0, 0, 64, 32}, {0, 0, 64, 32});
    EXPECT_EQ(Present(d), STATUS_SUCCESS);
    EXPECT_EQ(dma_[0], 0x900028C0u) << "the 2D engine's write mask";
}

TEST_F(PresentTest, UnknownFormatsOfAStretchAnswerCannotConvert) {
    source_ = Surface(32, 16, 0x2099, true);
    DXGKARG_PRESENT a = Args(kBlt, {0, 0, 64, 32}, {0, 0, 32, 16});
    EXPECT_EQ(Present(a), STATUS_GRAPHICS_CANNOT_COLOR_CONVERT);
    EXPECT_GT(written_, 0u); // the words are written all the same
    source_ = Surface(32, 16, 0x203C, true);
    destination_.HwFormat = 0x2099;
    DXGKARG_PRESENT b = Args(kBlt, {0, 0, 64, 32}, {0, 0, 32, 16});
    EXPECT_EQ(Present(b), STATUS_GRAPHICS_CANNOT_COLOR_CONVERT);
}

// The rectangles at the last byte of their allocations are drawn, into those bytes and no further: a fill of a
// linear destination, and a blit into a tiled one (whose last pixel lies in its last tile).
TEST_F(PresentTest, RectanglesEndingAtTheLastByteOfTheirAllocationsAreDrawn) {
    struct Row {
        const char* name;
        ULONG flags;
        bool tiled;
        ULONG size;
        RECT rect;
        ULONG lastPixel;
    } rows[] = {
        {"linear fill", kColorFill, false, 7 * 256 + 64, {0, 0, 16, 8}, 0x00ABCDEF},
        {"tiled blit", kBlt, true, 4096 + 8 * 128, {0, 0, 64, 8}, 0x01000000u | 7 << 8 | 63},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        FillSource();
        destination_.Tiled = r.tiled;
        destination_.AllocationSize = r.size;
        DXGKARG_PRESENT a = Args(r.flags, r.rect, r.rect);
        a.Color = 0x00ABCDEF;
        ASSERT_EQ(Present(a), STATUS_SUCCESS);
        using Space = plat::adapter::CommandProcessor::Space;
        engine_.BeginBuffer(
            {{Space::Local, kDestinationAddress, r.size}, {Space::Local, kSourceAddress, source_.AllocationSize}});
        Run();
        engine_.EndBuffer();
        EXPECT_EQ(engine_.FaultCount(), 0u) << "every byte the present touched lies inside the allocations";
        ULONG last;
        std::memcpy(&last, video_.data() + kDestinationAddress + r.size - 4, 4);
        EXPECT_EQ(last, r.lastPixel) << "the allocation's last pixel is the rectangle's";
        std::memcpy(&last, video_.data() + kDestinationAddress + r.size, 4);
        EXPECT_EQ(last, 0u) << "the byte after it is untouched";
    }
}

TEST_F(PresentTest, BadArgumentsWriteNothing) {
    struct Row {
        const char* name;
        std::function<void(DXGKARG_PRESENT&)> change;
        NTSTATUS expected;
    };
    const Row rows[] = {
        {"blit without a source", [&](DXGKARG_PRESENT&) { list_[1] = DXGK_ALLOCATIONLIST{}; }, STATUS_INVALID_HANDLE},
        {"fill without a destination",
         [&](DXGKARG_PRESENT& a) {
             a.Flags.Value = kColorFill;
             list_[2] = DXGK_ALLOCATIONLIST{};
         },
         STATUS_INVALID_HANDLE},
        {"list too short", [&](DXGKARG_PRESENT& a) { a.AllocationListSize = 2; }, STATUS_INVALID_HANDLE},
        {"flip of a source beyond the count",
         [&](DXGKARG_PRESENT& a) {
             a.Flags.Value = kFlip;
             source_.SourceId = 1;
         },
         STATUS_INVALID_PARAMETER},
        {"an entry of another device",
         [&](DXGKARG_PRESENT&) {
             static DEVICE_NODE other{};
             handles_[0].Device = &other;
         },
         STATUS_INVALID_PARAMETER},
        {"a rectangle past the destination",
         [&](DXGKARG_PRESENT& a) {
             a.DstRect = {0, 0, 65, 8};
         },
         STATUS_INVALID_PARAMETER},
        {"a source past its allocation",
         [&](DXGKARG_PRESENT& a) {
             a.SrcRect = {60, 0, 76, 8};
         },
         STATUS_INVALID_PARAMETER},
        {"a negative rectangle",
         [&](DXGKARG_PRESENT& a) {
             a.DstRect = {-4, 0, 12, 8};
         },
         STATUS_INVALID_PARAMETER},
        // The rectangle {0, 0, 16, 8} of 32-bit pixels at a 256-byte pitch ends at byte 7 x 256 + 64.
        {"a rectangle ending one byte past the destination's allocation",
         [&](DXGKARG_PRESENT&) { destination_.AllocationSize = 7 * 256 + 64 - 1; }, STATUS_INVALID_PARAMETER},
        {"a source ending one byte past its allocation",
         [&](DXGKARG_PRESENT&) { source_.AllocationSize = 7 * 256 + 64 - 1; }, STATUS_INVALID_PARAMETER},
        {"a fill ending one byte past the destination's allocation",
         [&](DXGKARG_PRESENT& a) {
             a.Flags.Value = kColorFill;
             destination_.AllocationSize = 7 * 256 + 64 - 1;
         },
         STATUS_INVALID_PARAMETER},
        // Tiled: the second 128-byte tile column of the first tile row ends at 4096 + 8 x 128.
        {"a tiled destination whose last tile lies past its allocation",
         [&](DXGKARG_PRESENT& a) {
             destination_.Tiled = 1;
             destination_.AllocationSize = 4096 + 8 * 128 - 1;
             a.DstRect = {0, 0, 64, 8};
             a.SrcRect = {0, 0, 64, 8};
         },
         STATUS_INVALID_PARAMETER},
        // The 2D engine takes 8-bit surfaces two bytes a pixel: 65 pixels outrun a 128-byte pitch.
        {"an 8-bit destination whose engine row outruns its pitch",
         [&](DXGKARG_PRESENT& a) {
             destination_ = Surface(128, 8, 0x802);
             a.Flags.Value = kColorFill;
             a.DstRect = {0, 0, 65, 8};
         },
         STATUS_INVALID_PARAMETER},
        {"sub-rectangles without their array", [&](DXGKARG_PRESENT& a) { a.SubRectCnt = 3; }, STATUS_INVALID_PARAMETER},
        {"a pass offset beyond the rectangles", [&](DXGKARG_PRESENT& a) { a.MultipassOffset = 1; },
         STATUS_INVALID_PARAMETER},
        {"a stretch from a source of no size",
         [&](DXGKARG_PRESENT& a) {
             source_.Tiled = 1;
             source_.Width = 0;
             a.SrcRect = {0, 0, 8, 8};
         },
         STATUS_GRAPHICS_UNSUPPORTED_SURFACE},
        {"private data too small", [&](DXGKARG_PRESENT& a) { a.DmaBufferPrivateDataSize = 16; },
         STATUS_INVALID_PARAMETER},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        DXGKARG_PRESENT a = Args(kBlt, {0, 0, 16, 8}, {0, 0, 16, 8});
        r.change(a);
        EXPECT_EQ(Present(a), r.expected);
        EXPECT_EQ(dma_[0], 0xEEEEEEEEu);
        EXPECT_EQ(a.pPatchLocationListOut, patches_.data());
    }
    EXPECT_EQ(DxgkDdiPresent(nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

} // namespace
} // namespace orx_test
