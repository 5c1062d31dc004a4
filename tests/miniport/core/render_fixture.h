// An adapter view with its segment ids, a device node on it, a calling process whose user memory holds the
// command buffers, and builders of command buffers with their check trailer and of patch and allocation
// lists.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "miniport/core/allocations.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/render_patch.h"
#include "support/kernel_fixture.h"

namespace orx_test {

inline constexpr plat::ProcessId kRenderCaller = 0x2468;
inline constexpr ULONG kLocalSegment = 1;
inline constexpr ULONG kApertureSegment = 2;
inline constexpr ULONG kOtherSegment = 3;

// The packets followed by their check trailer: word k is the seed XOR every packet dword whose index
// modulo 3 is k.
inline std::vector<ULONG> WithTrailer(const std::vector<ULONG>& packets) {
    std::vector<ULONG> out = packets;
    ULONG t[3] = {CMDBUF_CHECK_SEED, CMDBUF_CHECK_SEED, CMDBUF_CHECK_SEED};
    for (size_t i = 0; i < packets.size(); ++i)
        t[i % 3] ^= packets[i];
    out.insert(out.end(), {t[0], t[1], t[2]});
    return out;
}

inline D3DDDI_PATCHLOCATIONLIST PatchEntry(ULONG allocationIndex, ULONG driverId, ULONG patchOffset,
                                           ULONG allocationOffset = 0) {
    D3DDDI_PATCHLOCATIONLIST e{};
    e.AllocationIndex = allocationIndex;
    e.DriverId = driverId;
    e.PatchOffset = patchOffset;
    e.AllocationOffset = allocationOffset;
    return e;
}

// The allocation every entry AllocationEntry builds names: kFixtureAllocationBytes long and opened for the
// fixture's device (RenderTest sets both up afresh for every test).
inline constexpr ULONG kFixtureAllocationBytes = 0x10000;
inline constexpr ULONG kFixtureAllocationAlignment = 0x10000;
inline DRIVER_ALLOCATION g_FixtureAllocation{};
inline DEVICE_ALLOCATION g_FixtureOpened{&g_FixtureAllocation, nullptr};

// A list entry for the fixture's allocation, resident at `address` in `segmentId`, marked for writing as the
// user-mode driver marks every entry.
inline DXGK_ALLOCATIONLIST AllocationEntry(ULONG segmentId, ULONG address) {
    DXGK_ALLOCATIONLIST a{};
    a.hDeviceSpecificAllocation = &g_FixtureOpened;
    a.WriteOperation = 1;
    a.SegmentId = segmentId;
    a.PhysicalAddress.QuadPart = address;
    return a;
}

// Every draw needs the surfaces it draws to set in its own buffer: the scissor's bottom-right corner (register
// 0x1F08, 0 here: one pixel), the render target's address (0x2040) with a class-1 entry and its pitch word (0x2044:
// bits 0-12 the pitch in bytes, here 64, bits 18-19 the tile form, here 1: 32 bits a pixel), and the depth buffer's
// address and pitch words (0x2048, 0x204C) both 0: no depth buffer, the depth test and depth writes off. These
// seven words put at the start of a buffer, with the target's entry (on list entry `allocationIndex`, offset 0) at
// byte kDrawSurfaceTargetByte; the words after them move kDrawSurfaceWords dwords on.
inline constexpr ULONG kDrawSurfaceWords = 7;
inline constexpr ULONG kDrawSurfaceTargetByte = 12;
inline void PrependDrawSurfaces(std::vector<ULONG>* words, std::vector<D3DDDI_PATCHLOCATIONLIST>* patches,
                                ULONG allocationIndex) {
    const ULONG surfaces[kDrawSurfaceWords] = {0x90001F08, 0, 0x900C2040, 0, 1u << 18 | 64, 0, 0};
    words->insert(words->begin(), surfaces, surfaces + kDrawSurfaceWords);
    for (D3DDDI_PATCHLOCATIONLIST& p : *patches)
        p.PatchOffset += 4 * kDrawSurfaceWords;
    patches->insert(patches->begin(), PatchEntry(allocationIndex, 1, kDrawSurfaceTargetByte));
}

// The fixture's allocation described as the surface it was created as (the description the user-mode driver sends
// at creation): the macroblock decoder's own 4:2:0 target format (0x102F: 16 bits a pixel), `width` x `lines`
// pixels at `pitch` bytes a line.
inline constexpr ULONG kDecodeTargetFormat = 0x102F;
inline void DescribeFixtureSurface(ULONG format, ULONG width, ULONG lines, ULONG pitch, bool tiled = false) {
    g_FixtureAllocation.HwFormat = format;
    g_FixtureAllocation.BitsPerPixel = format >> 8 & 0xFF;
    g_FixtureAllocation.Width = g_FixtureAllocation.PitchPixels = width;
    g_FixtureAllocation.Height = g_FixtureAllocation.AlignedHeight = lines;
    g_FixtureAllocation.PitchBytes = pitch;
    g_FixtureAllocation.Tiled = tiled ? 1 : 0;
}

// Every macroblock command needs the decoder's pictures set in its own buffer: the forward reference, the backward
// reference and the decoded target (registers 0x2020, 0x2024, 0x2028 in one packet; classes 56, 57, 58 at offset 0
// of list entry `allocationIndex`), each word with bit 20 (a frame) and the width in macroblocks in bits 21-27, then
// the picture register (0x1D30: the width in bits 0-6, a frame in bits 29-30). These six words put at the start of
// a buffer; the words after them move kDecodePictureWords dwords on.
inline constexpr ULONG kDecodePictureWords = 6;
inline constexpr ULONG DecodeSurfaceWord(ULONG widthMacroblocks) {
    return widthMacroblocks << 21 | 1u << 20;
}
inline constexpr ULONG DecodePictureWord(ULONG widthMacroblocks) {
    return 3u << 29 | widthMacroblocks;
}
inline void PrependDecodePictures(std::vector<ULONG>* words, std::vector<D3DDDI_PATCHLOCATIONLIST>* patches,
                                  ULONG allocationIndex, ULONG widthMacroblocks) {
    const ULONG pictures[kDecodePictureWords] = {0x90082020,
                                                 DecodeSurfaceWord(widthMacroblocks),
                                                 DecodeSurfaceWord(widthMacroblocks),
                                                 DecodeSurfaceWord(widthMacroblocks),
                                                 0x90001D30,
                                                 DecodePictureWord(widthMacroblocks)};
    words->insert(words->begin(), pictures, pictures + kDecodePictureWords);
    for (D3DDDI_PATCHLOCATIONLIST& p : *patches)
        p.PatchOffset += 4 * kDecodePictureWords;
    patches->insert(patches->begin(), {PatchEntry(allocationIndex, 56, 4), PatchEntry(allocationIndex, 57, 8),
                                       PatchEntry(allocationIndex, 58, 12)});
}

class RenderTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        adapter_ = std::make_unique<ADAPTER_CONTEXT>();
        std::memset(adapter_.get(), 0, sizeof(ADAPTER_CONTEXT));
        view_ = &adapter_->View[0];
        view_->SystemSegmentId = 0;
        view_->LocalSegmentId = kLocalSegment;
        view_->ApertureSegmentId = kApertureSegment;
        view_->ChipFamily = 10;
        node_.hDevice = reinterpret_cast<HANDLE>(uintptr_t(0x77));
        node_.Adapter = view_;
        g_FixtureAllocation = DRIVER_ALLOCATION{};
        g_FixtureAllocation.AllocationSize = kFixtureAllocationBytes;
        // Made with 64 KB alignment, the most any patch class rounds an address down to (the depth companions').
        g_FixtureAllocation.Alignment = kFixtureAllocationAlignment;
        g_FixtureOpened = DEVICE_ALLOCATION{&g_FixtureAllocation, &node_};
        plat::SetCurrentProcess(kRenderCaller);
        user_.assign(kUserBytes, 0);
        plat::AddUserRange(kRenderCaller, user_.data(), user_.size());
        dma_.assign(kDmaBytes + 16, 0xEE);
        private_.assign(kPrivateBytes, 0xCC);
        out_.assign(64, D3DDDI_PATCHLOCATIONLIST{0xFFFFFFFF, 0, 0, 0, 0, 0});
    }
    void TearDown() override {
        plat::SetCurrentProcess(plat::kSystemProcess);
        KernelTest::TearDown();
    }

    // Places a command buffer in the caller's user memory.
    const void* PlaceCommand(const std::vector<ULONG>& words) {
        EXPECT_LE(words.size() * 4, user_.size());
        std::memcpy(user_.data(), words.data(), words.size() * 4);
        return user_.data();
    }

    // Render arguments over the fixture's buffers for a command buffer already placed.
    DXGKARG_RENDER Args(const void* command, ULONG commandLength) {
        DXGKARG_RENDER a{};
        a.pCommand = command;
        a.CommandLength = commandLength;
        a.pDmaBuffer = dma_.data();
        a.DmaSize = kDmaBytes;
        a.pDmaBufferPrivateData = private_.data();
        a.DmaBufferPrivateDataSize = kPrivateBytes;
        a.pAllocationList = allocations_.data();
        a.AllocationListSize = static_cast<ULONG>(allocations_.size());
        a.pPatchLocationListIn = patches_.data();
        a.PatchLocationListInSize = static_cast<ULONG>(patches_.size());
        a.pPatchLocationListOut = out_.data();
        a.PatchLocationListOutSize = static_cast<ULONG>(out_.size());
        return a;
    }

    ULONG DmaWord(size_t index) const {
        ULONG v;
        std::memcpy(&v, dma_.data() + 4 * index, 4);
        return v;
    }
    SPLIT_PATCH_RECORD SplitRecord(size_t n) const {
        SPLIT_PATCH_RECORD r;
        std::memcpy(&r, private_.data() + 8 + 12 * n, sizeof r);
        return r;
    }
    PVOID PrivateHeaderAddress() const {
        PVOID p;
        std::memcpy(&p, private_.data(), sizeof p);
        return p;
    }

    static constexpr size_t kUserBytes = 0x4000;
    static constexpr ULONG kDmaBytes = 0x1000;
    static constexpr ULONG kPrivateBytes = 8 + 12 * 8;

    std::unique_ptr<ADAPTER_CONTEXT> adapter_;
    VIEW_EXTENSION* view_ = nullptr;
    DEVICE_NODE node_{};
    std::vector<uint8_t> user_;
    std::vector<uint8_t> dma_;
    std::vector<uint8_t> private_;
    std::vector<DXGK_ALLOCATIONLIST> allocations_;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches_;
    std::vector<D3DDDI_PATCHLOCATIONLIST> out_;
};

} // namespace orx_test
