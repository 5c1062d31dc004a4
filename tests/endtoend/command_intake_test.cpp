// The miniport's intake of command buffers at the kernel boundary: the packets a process may not send (DMA
// commands, the miniport's fences, fences to slots the process does not hold, address words without their
// patch entry, packets that run past the end) are refused before anything reaches the engine, and the device
// goes on with the next buffer; the packets the user-mode driver writes pass.
#include <algorithm>
#include <cstring>
#include <string>

#include "gpu_fixture.h"
#include "miniport/core/adapter_context.h"
#include "platform/adapter/command_processor.h"
#include "shared/command_parser.h"

namespace {

using orx_test::GpuTest;
using orx_test::kApp;
using orx_test::kPlainRegister;
using orx_test::kTargetClass;
using orx_test::kTargetRegister;
using orx_test::RegisterPacket;
using orx_test::WithCheckTrailer;

constexpr plat::ProcessId kCommandIntakeOtherApp = 0x5E30;
constexpr ULONG kCommandIntakeLocalSegment = 1;

// Which slot a fence word of a case names, filled in once the test holds its slots.
enum class Slot { None, Held, Miniport0, Miniport1, Free, Others };

struct IntakeCase {
    const char* name;
    std::vector<uint32_t> packets;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    Slot slot; // a fence header at packets[0] gets this slot ORed in
    // The allocation list names an allocation created through another device instead of the device's own.
    bool othersAllocation = false;
    // The allocation list's second entry is the decode surface (the decoder's pictures name it).
    bool decodeSurface = false;
    // The allocation list's first entry is an allocation made in the aperture.
    bool inAperture = false;
};

// Every draw sets what it draws to in its own buffer first: the scissor's bottom-right corner (0x1F08: one pixel),
// the render target (0x2040 at the allocation; its pitch word 0x2044: 64 bytes at 32 bits a pixel) and no depth
// buffer (0x2048 and 0x204C 0). Those seven words put before a case's packets, its entries moved with them.
IntakeCase Drawn(IntakeCase c) {
    const std::vector<uint32_t> surfaces = {
        RegisterPacket(0x1F08, 1), 0, RegisterPacket(kTargetRegister, 4), 0, 1u << 18 | 64, 0, 0};
    c.packets.insert(c.packets.begin(), surfaces.begin(), surfaces.end());
    for (D3DDDI_PATCHLOCATIONLIST& p : c.patches)
        p.PatchOffset += static_cast<uint32_t>(4 * surfaces.size());
    c.patches.insert(c.patches.begin(), D3DDDI_PATCHLOCATIONLIST{0, 0, kTargetClass, 0, 12, 0});
    return c;
}

uint32_t SyncWait(uint32_t amount) {
    return REGISTER_PACKET | (amount - 1) << REGISTER_PACKET_COUNT_SHIFT | ENGINE_SYNC_REGISTER;
}

// Sync-form words the user-mode driver writes with count fields above 256.
constexpr uint32_t kRefreshWaitWord = 0x9E0C2069;
constexpr uint32_t kFenceMarkerWord = 0x9EE02069;
constexpr uint32_t kVertexDraw3x2 = DRAW_VERTEX_PACKET | 2u << DRAW_VERTEX_DWORDS_SHIFT | 3; // 6 words follow
constexpr uint32_t kIndexDraw16x3 = DRAW_INDEX_PACKET | 3;                                   // 2 words follow
constexpr uint32_t kIndexDraw32x4 = DRAW_INDEX_PACKET | DRAW_INDEX_32BIT | 4;                // 4 words follow
constexpr uint32_t kSequentialDraw = DRAW_INDEX_PACKET | DRAW_SEQUENTIAL_BIT | 3;
constexpr uint32_t kIndexBufferDraw = DRAW_INDEX_PACKET | DRAW_INDEX_BUFFER_BIT | 3; // one address word
// A blit from memory: header, destination, pitch, position, size, source flag, source address, source pitch.
constexpr uint32_t kMemoryBlit = ENGINE2D_PACKET | ENGINE2D_FORM_BLIT;
// The engine surface copy: header, destination and its descriptor, source and its descriptor, [key], [source
// origin], destination origin, size; its address words at dwords 1 and 3 (bytes 4 and 12).
constexpr uint32_t kSurfaceCopy = ENGINE2D_PACKET | 0xCCu << ENGINE2D_ROP_SHIFT | ENGINE2D_FORM_SURFACE_COPY;
constexpr uint32_t kSurfaceCopyNoSource = ENGINE2D_PACKET | 0x55u << ENGINE2D_ROP_SHIFT | ENGINE2D_FORM_SURFACE_COPY;
constexpr uint32_t kCopyDescriptor = 0x00010000 | 64;
// The macroblock decoder's words: a command (header, residual address, type and place, pattern word whose bits
// 28-31 say which vectors follow), the per-picture registers and their classes.
constexpr uint32_t kMacroblock = MACROBLOCK_COMMAND | 0x18;
constexpr uint32_t kTwoVectors = 0x50000000; // vectors 0 and 2
constexpr uint32_t kFourVectors = 0xF0000000;
constexpr uint32_t kRegResidualBase = 0x1D00, kRegDecodeReset = 0x1D5C, kRegPicture = 0x1D30;
constexpr uint32_t kRegForward = 0x2020, kRegBackward = 0x2024, kRegDecodeTarget = 0x2028;
constexpr uint32_t kResidualBaseHeader = 0x90021D00; // one value, bit 17 as the decode passes write it
// The decoder's pictures lie in a surface the allocation was created as: 512 x 64 pixels at 16 bits.
constexpr uint32_t kDecodeWidth = 512, kDecodeLines = 64, kDecodePitch = 1024;
// A palettised sub-picture's words: the picture's address and pitch word (0x2008, class 60), then the blend
// command (header, position, size, rows, the graphic's address with class 61, its pitch word).
constexpr uint32_t kPictureRegister = R_002008_ENGINE2D_DESTINATION;
constexpr uint32_t kBlend = SUBPICTURE_BLEND_COMMAND | 0xCCu << 16;
constexpr uint32_t kBlendAddressAt = 4 * SUBPICTURE_BLEND_ADDRESS_WORD; // its byte offset in the packet
// The resource engine's block copy: the set-up of both surfaces (0x2008 destination and pitch word, 0x2010 source
// and pitch word; classes 48 and 49 on the addresses), then the continuation header and its triplets.
constexpr uint32_t kSurfaceSetup = REGISTER_PACKET | 3u << REGISTER_PACKET_COUNT_SHIFT | R_002008_ENGINE2D_DESTINATION;
constexpr uint32_t kBlockCopy = ENGINE2D_PACKET | 0xCCu << ENGINE2D_ROP_SHIFT | ENGINE2D_FORM_CONTINUATION;
constexpr uint32_t kDisplayBlock = 0x10000; // a register packet's bit 16: the display registers
// The display registers a process writes: the overlay and flip block, its start address words.
constexpr uint32_t kOverlayLastRegister = 0x8210, kFlipStart = 0x81C0, kOverlayStart = 0x81D0;
// The hardware context-slot restore of the engine set-up, with a save address that has no patch entry.
constexpr uint32_t kSaveAddress = 0x00200000;
constexpr uint32_t kContextSlotRegister = 0x1C9C;
constexpr uint32_t kContextSlotFetch = 0x80300051;
constexpr uint32_t kContextSlotFetchOffset = 13116;

class CommandIntakeTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        plat::CreateProcess(kCommandIntakeOtherApp);
    }
    void TearDown() override {
        gpu_.reset();
        plat::DestroyProcess(kCommandIntakeOtherApp);
        GpuTest::TearDown();
    }
    plat::dxgk::GpuScheduler& StartWithAllocation() {
        plat::dxgk::GpuOptions o;
        o.agpApertureBytes = 0x1000000;
        o.dmaBufferSegment = static_cast<int32_t>(kCommandIntakeLocalSegment);
        plat::dxgk::GpuScheduler& gpu = Start(o);
        device_ = NewDevice();
        allocation_ = Allocate(UMD_SEGMENT_LOCAL, 0x10000);
        EXPECT_NE(allocation_, 0u);
        apertureAllocation_ = Allocate(UMD_SEGMENT_APERTURE, 0x1000);
        EXPECT_NE(apertureAllocation_, 0u);
        decode_ = AllocateDecodeSurface(kDecodeWidth, kDecodeLines, kDecodePitch, kDecodePitch * kDecodeLines);
        EXPECT_NE(decode_, 0u);
        held_ = HoldFenceSlot();
        others_ = HoldFenceSlot(kCommandIntakeOtherApp);
        EXPECT_GE(held_, FENCE_FIRST_USER_SLOT);
        EXPECT_GE(others_, FENCE_FIRST_USER_SLOT);
        EXPECT_NE(held_, others_);
        return gpu;
    }
    // A first buffer that names the allocation makes it resident, so the test learns the address the patches
    // will write; null (with a failure recorded) when that buffer did not run.
    const plat::dxgk::GpuAllocation* MakeResident(plat::dxgk::GpuScheduler& gpu) {
        const auto first = Render(device_, WithCheckTrailer({NOP_COMMAND, NOP_COMMAND}), {{allocation_, 1, 0, 0}});
        EXPECT_EQ(first.status, STATUS_SUCCESS);
        if (first.status != STATUS_SUCCESS || gpu.WaitForFence(first.fence) != STATUS_SUCCESS)
            return nullptr;
        const plat::dxgk::GpuAllocation* memory = gpu.Allocation(allocation_);
        EXPECT_NE(memory, nullptr);
        return memory;
    }
    // The copy tests' pixels in the resident allocation: 16 x 8 source pixels 0xFF00yyxx at its start and a target
    // of 0x0000AAAA kCopyTargetAt bytes in, both 64 bytes a row.
    static constexpr uint32_t kCopyPitch = 64, kCopyTargetAt = 0x1000, kCopyWidth = 16, kCopyHeight = 8;
    static constexpr uint32_t kUntouched = 0x0000AAAAu;
    static uint32_t SourcePixel(uint32_t x, uint32_t y) { return 0xFF000000u | y << 8 | x; }
    static uint32_t PixelAt(const uint8_t* host, uint32_t at, uint32_t x, uint32_t y) {
        uint32_t v = 0;
        std::memcpy(&v, host + at + y * kCopyPitch + x * 4, 4);
        return v;
    }
    static void WriteCopyPattern(uint8_t* host) {
        for (uint32_t y = 0; y < kCopyHeight; ++y)
            for (uint32_t x = 0; x < kCopyWidth; ++x) {
                const uint32_t source = SourcePixel(x, y);
                std::memcpy(host + y * kCopyPitch + x * 4, &source, 4);
                std::memcpy(host + kCopyTargetAt + y * kCopyPitch + x * 4, &kUntouched, 4);
            }
    }
    // Both copy tests move 4 x 2 pixels from (2, 3) of the source to (5, 1) of the target, then write 2 x 1 pixels
    // at (0, 6) of the target, `second` giving their value.
    static void ExpectCopied(const uint8_t* host, uint32_t (*second)(uint32_t x)) {
        for (uint32_t y = 0; y < kCopyHeight; ++y)
            for (uint32_t x = 0; x < kCopyWidth; ++x) {
                uint32_t want = kUntouched;
                if (x >= 5 && x < 9 && y >= 1 && y < 3)
                    want = SourcePixel(x - 3, y + 2);
                if (x < 2 && y == 6)
                    want = second(x);
                EXPECT_EQ(PixelAt(host, kCopyTargetAt, x, y), want) << x << ", " << y;
            }
    }
    uint32_t SlotOf(Slot s) const {
        switch (s) {
            case Slot::Held:
                return held_;
            case Slot::Miniport0:
                return 0;
            case Slot::Miniport1:
                return 1;
            case Slot::Free:
                return FENCE_PAGE_SLOTS - 1;
            case Slot::Others:
                return others_;
            case Slot::None:
                break;
        }
        return 0;
    }
    plat::dxgk::GpuScheduler::RenderResult RenderCase(const IntakeCase& c) {
        std::vector<uint32_t> packets = c.packets;
        if (c.slot != Slot::None)
            packets[0] |= SlotOf(c.slot);
        std::vector<D3DDDI_ALLOCATIONLIST> list = {{c.othersAllocation ? othersAllocation_
                                                    : c.inAperture     ? apertureAllocation_
                                                                       : allocation_,
                                                    1, 0, 0}};
        if (c.decodeSurface)
            list.push_back({decode_, 1, 0, 0});
        return Render(device_, WithCheckTrailer(packets), list, c.patches);
    }
    // A second device with an allocation created through it (and so opened on it alone).
    void AddOtherDevice() {
        otherDevice_ = NewDevice();
        othersAllocation_ = Allocate(UMD_SEGMENT_LOCAL, 0x1000, otherDevice_);
        EXPECT_NE(othersAllocation_, 0u);
        EXPECT_NE(gpu_->DeviceAllocation(otherDevice_, othersAllocation_), nullptr);
        EXPECT_EQ(gpu_->DeviceAllocation(device_, othersAllocation_), nullptr);
    }
    // A buffer the user-mode driver writes: a register value and a fence to the process's slot.
    void ExpectAGoodBufferRuns(ULONG expectedFence, uint32_t marker) {
        const auto r = Render(device_, WithCheckTrailer({RegisterPacket(kPlainRegister, 1), marker,
                                                         FENCE_COMMAND_POLLING | held_, marker}));
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.fence, expectedFence) << "no fence was lost to the refused buffer";
        ASSERT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        EXPECT_EQ(gpu_->Engine().EngineRegister(kPlainRegister), marker);
        const std::vector<ULONG> completed = gpu_->CompletedFences(device_);
        ASSERT_FALSE(completed.empty());
        EXPECT_EQ(completed.back(), expectedFence);
    }

    uint32_t device_ = 0;
    D3DKMT_HANDLE allocation_ = 0;
    D3DKMT_HANDLE apertureAllocation_ = 0; // a buffer in the aperture, for the words whose unit reads it alone
    D3DKMT_HANDLE decode_ = 0; // the decode surface: 512 x 64 pixels (32 x 4 macroblocks) of the decoder's format
    uint32_t otherDevice_ = 0;
    D3DKMT_HANDLE othersAllocation_ = 0;
    ULONG held_ = 0;
    ULONG others_ = 0;
};

TEST_F(CommandIntakeTest, EveryPacketOnlyTheMiniportWritesOrThatRunsPastTheEndIsRefused) {
    plat::dxgk::GpuScheduler& gpu = StartWithAllocation();
    const std::vector<IntakeCase> cases = {
        {"DMA command, local memory", {DMA_COMMAND_LOCAL | 4, 0x1000}, {}, Slot::None},
        {"DMA command, aperture", {DMA_COMMAND_APERTURE | 4, 0x1000}, {}, Slot::None},
        {"fence, interrupt form, held slot", {FENCE_COMMAND, 7}, {}, Slot::Held},
        {"polling fence, slot 0", {FENCE_COMMAND_POLLING, 7}, {}, Slot::Miniport0},
        {"polling fence, slot 1", {FENCE_COMMAND_POLLING, 7}, {}, Slot::Miniport1},
        {"polling fence, a free slot", {FENCE_COMMAND_POLLING, 7}, {}, Slot::Free},
        {"polling fence, another process's slot", {FENCE_COMMAND_POLLING, 7}, {}, Slot::Others},
        {"DMA copy, destination without its entry",
         {DMA_COPY_COMMAND | 3, 0, 0, 0},
         {{0, 0, PATCH_ALIGNED16_FIRST, 0, 4, 0}},
         Slot::None},
        {"DMA copy, source without its entry",
         {DMA_COPY_COMMAND | 3, 0, 0, 0},
         {{0, 0, PATCH_ALIGNED16_LAST, 0, 8, 0}},
         Slot::None},
        {"DMA copy, GPU-select form without entries", {DMA_COPY_COMMAND, 0x1000, 0x2000, 0}, {}, Slot::None},
        {"context-slot restore, the whole sequence",
         {CONTEXT_SLOT_RESTORE_COMMAND, RegisterPacket(kContextSlotRegister, 1), kSaveAddress | 1,
          CONTEXT_SLOT_SAVE_COMMAND, kSaveAddress, kContextSlotFetch, kSaveAddress + kContextSlotFetchOffset},
         {},
         Slot::None},
        {"context-slot restore word", {CONTEXT_SLOT_RESTORE_COMMAND, NOP_COMMAND}, {}, Slot::None},
        {"context-slot save address register",
         {RegisterPacket(kContextSlotRegister, 1), kSaveAddress | 1},
         {},
         Slot::None},
        {"context-slot save word", {CONTEXT_SLOT_SAVE_COMMAND, kSaveAddress}, {}, Slot::None},
        {"context-slot fetch", {kContextSlotFetch, kSaveAddress + kContextSlotFetchOffset}, {}, Slot::None},
        {"unknown kind", {0x50000000, NOP_COMMAND}, {}, Slot::None},
        {"draw header with reserved bits", {0x2AAA0001, 0}, {}, Slot::None},
        {"register packet running past the end", {RegisterPacket(kPlainRegister, 4), 1, 2}, {}, Slot::None},
        {"address register without a patch entry", {RegisterPacket(kTargetRegister, 1), 0x00100000}, {}, Slot::None},
        {"address register with an entry of another class",
         {RegisterPacket(kTargetRegister, 1), 0},
         {{0, 0, PATCH_HIGH_HALF_FIRST, 0, 4, 0}},
         Slot::None},
        {"class-44 entry on a register value shaped like an index-buffer draw",
         {RegisterPacket(kPlainRegister, 2), kIndexBufferDraw, 0},
         {{0, 0, PATCH_SPLIT, 0, 8, 0}},
         Slot::None},
        {"index-buffer draw without its entry", {kIndexBufferDraw, 0x00100000}, {}, Slot::None},
        {"inline vertices running past the end", {kVertexDraw3x2, 1, 2, 3, 4}, {}, Slot::None},
        {"inline 32-bit indices running past the end", {kIndexDraw32x4, 0, 1, 2}, {}, Slot::None},
        {"inline 16-bit indices running past the end", {DRAW_INDEX_PACKET | 7, 0x00010000, 0x00030002}, {}, Slot::None},
        {"the progress address register's sync form", {REGISTER_PACKET | 0x209B, 0x00100000}, {}, Slot::None},
        // The progress write itself: the value into 0x2094, then the address with bits 0-1 set into 0x2098, in one
        // packet or in two; the engine stores the value at that address.
        {"progress write, one packet", {RegisterPacket(0x2094, 2), 7, 0x00100000 | 1}, {}, Slot::None},
        {"progress write, two one-value packets",
         {RegisterPacket(0x2094, 1), 7, RegisterPacket(0x2098, 1), 0x00100000 | 1},
         {},
         Slot::None},
        {"engine register packet carrying from 0xFFFC into the display registers",
         {RegisterPacket(0xFFFC, 3), 1, 2, 3},
         {},
         Slot::None},
        {"surface copy, source without its entry",
         {kSurfaceCopy, 0, kCopyDescriptor, 0, kCopyDescriptor, 0, 0, 0x00010001},
         {{0, 0, PATCH_KIND_BIT0_48, 0, 4, 0}},
         Slot::None},
        {"surface copy, source with the destination's class",
         {kSurfaceCopy, 0, kCopyDescriptor, 0, kCopyDescriptor, 0, 0, 0x00010001},
         {{0, 0, PATCH_KIND_BIT0_48, 0, 4, 0}, {0, 0, PATCH_KIND_BIT0_48, 0, 12, 0}},
         Slot::None},
        {"surface copy with clip bits",
         {kSurfaceCopy | ENGINE2D_CLIP_BITS, 0, kCopyDescriptor, 0, kCopyDescriptor, 0, 0, 0x00010001},
         {{0, 0, PATCH_KIND_BIT0_48, 0, 4, 0}, {0, 0, PATCH_KIND_BIT0_49, 0, 12, 0}},
         Slot::None},
        {"keyed surface copy running past the end",
         {kSurfaceCopy | ENGINE2D_KEY_BITS, 0, kCopyDescriptor, 0, kCopyDescriptor, 0, 0, 0x00010001},
         {{0, 0, PATCH_KIND_BIT0_48, 0, 4, 0}, {0, 0, PATCH_KIND_BIT0_49, 0, 12, 0}},
         Slot::None},
        {"macroblock command without its entry", {kMacroblock, 0x100, 0x0102, 0}, {}, Slot::None},
        {"macroblock command with a reference word's class",
         {kMacroblock, 0x100, 0x0102, 0},
         {{0, 0, PATCH_PAGE512_LAST, 0, 4, 0}},
         Slot::None},
        {"macroblock command whose vectors run past the end",
         {kMacroblock, 0, 0x0102, kFourVectors, 1, 2, 3},
         {{0, 0, PATCH_DWORD_ADDRESS, 0, 4, 0}},
         Slot::None},
        {"decoded target word without its entry", {RegisterPacket(kRegDecodeTarget, 1), 0x00100000}, {}, Slot::None},
        {"forward reference with the target's class",
         {RegisterPacket(kRegForward, 1), 0},
         {{0, 0, PATCH_PAGE512_LAST, 0, 4, 0}},
         Slot::None},
        {"three reference words, the backward one without its entry",
         {RegisterPacket(kRegForward, 3), 0, 0, 0},
         {{0, 0, PATCH_PAGE512_FIRST, 0, 4, 0}, {0, 0, PATCH_PAGE512_LAST, 0, 12, 0}},
         Slot::None},
        {"residual base without its entry", {kResidualBaseHeader, 0x00100001}, {}, Slot::None},
        {"sub-picture blend without its entry", {kBlend, 0, 0x00040010, 0x80000004, 0x1000, 0x4004}, {}, Slot::None},
        {"sub-picture blend with the picture's class on the graphic",
         {kBlend, 0, 0x00040010, 0x80000004, 0x1000, 0x4004},
         {{0, 0, PATCH_KEEP_LOW2_FIRST, 0, kBlendAddressAt, 0}},
         Slot::None},
        {"sub-picture blend running past the end",
         {kBlend, 0, 0x00040010, 0x80000004, 0x1000},
         {{0, 0, PATCH_KEEP_LOW2_LAST, 0, kBlendAddressAt, 0}},
         Slot::None},
        {"blend picture without its entry", {RegisterPacket(kPictureRegister, 2), 0x00100000, 0x70040}, {}, Slot::None},
        {"blend picture with the 2D source's class",
         {RegisterPacket(kPictureRegister, 2), 0, 0x70040},
         {{0, 0, PATCH_KIND_BIT0_49, 0, 4, 0}},
         Slot::None},
        {"2D source register without its entry", {RegisterPacket(0x2010, 1), 0x00100000}, {}, Slot::None},
        {"block copy naming no surfaces of its own", {kBlockCopy, 0x00010001, 0x00020002, 0x00010001}, {}, Slot::None},
        {"block copy after the destination's set-up alone",
         {RegisterPacket(R_002008_ENGINE2D_DESTINATION, 2), 0, kCopyDescriptor, kBlockCopy, 0x00010001, 0x00020002,
          0x00010001},
         {{0, 0, PATCH_KIND_BIT0_48, 0, 4, 0}},
         Slot::None},
        {"2D surface registers written in the display block, then a block copy",
         {kSurfaceSetup | kDisplayBlock, 0, kCopyDescriptor, 0, kCopyDescriptor, kBlockCopy, 0x00010001, 0x00020002,
          0x00010001},
         {{0, 0, PATCH_KIND_BIT0_48, 0, 4, 0}, {0, 0, PATCH_KIND_BIT0_49, 0, 12, 0}},
         Slot::None},
        {"block copy whose triplets stop short of the next header",
         {kSurfaceSetup, 0, kCopyDescriptor, 0, kCopyDescriptor, kBlockCopy, 0x00010001, 0x00020002, 0x00010001,
          0x00030003, RegisterPacket(kPlainRegister, 1), 0},
         {{0, 0, PATCH_KIND_BIT0_48, 0, 4, 0}, {0, 0, PATCH_KIND_BIT0_49, 0, 12, 0}},
         Slot::None},
        {"block copy running past the end",
         {kSurfaceSetup, 0, kCopyDescriptor, 0, kCopyDescriptor, kBlockCopy, 0x00010001, 0x00020002},
         {{0, 0, PATCH_KIND_BIT0_48, 0, 4, 0}, {0, 0, PATCH_KIND_BIT0_49, 0, 12, 0}},
         Slot::None},
        {"display register outside the overlay and flip block",
         {kDisplayBlock | RegisterPacket(0x8540, 1), 0x1000},
         {},
         Slot::None},
        {"display packet running from the overlay block past its end",
         {kDisplayBlock | RegisterPacket(kOverlayLastRegister, 2), 0, 0},
         {},
         Slot::None},
        {"unaligned display register", {kDisplayBlock | RegisterPacket(0x8190, 1) | 2, 0}, {}, Slot::None},
        {"flip start without its entry", {kDisplayBlock | RegisterPacket(kFlipStart, 1), 0x00100000}, {}, Slot::None},
        {"overlay start with the flip start's class",
         {kDisplayBlock | RegisterPacket(kOverlayStart, 1), 0},
         {{0, 0, PATCH_OR_LOW28_FIRST, 0, 4, 0}},
         Slot::None},
        {"patch entries out of order",
         {RegisterPacket(kTargetRegister, 3), 0, 0, 0},
         {{0, 0, PATCH_PLAIN_FAMILY_LAST, 0, 12, 0}, {0, 0, kTargetClass, 0, 4, 0}},
         Slot::None},
        {"patch entry naming an allocation of another device",
         {RegisterPacket(kTargetRegister, 1), 0},
         {{0, 0, kTargetClass, 0, 4, 0}},
         Slot::None,
         true},
    };
    AddOtherDevice();
    ULONG next = 1;
    for (const IntakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t streamBefore = gpu.Engine().Stream().size();
        const size_t fetchesBefore = gpu.Engine().Fetches().size();
        const auto r = RenderCase(c);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.fence, 0u);
        EXPECT_EQ(gpu.LastSubmittedFence(), next - 1) << "nothing submitted";
        EXPECT_EQ(gpu.Engine().Stream().size(), streamBefore) << "nothing reached the engine";
        EXPECT_EQ(gpu.Engine().Fetches().size(), fetchesBefore);
        ExpectAGoodBufferRuns(next, 0x100 + next);
        ++next;
    }
}

// Process A's buffers aimed at B's allocation, or past the end of A's own, each as a hostile process would write
// it: every one is refused before anything reaches the engine, and the device goes on. Then A's legal buffers at
// the edges of its allocation (its last bytes) run. B's allocation keeps its pattern throughout, and no byte of it
// reaches A's.
TEST_F(CommandIntakeTest, AddressesAndExtentsOutsideTheCallersAllocationsAreRefused) {
    plat::dxgk::GpuScheduler& gpu = StartWithAllocation();
    AddOtherDevice();
    const plat::dxgk::GpuAllocation* a = MakeResident(gpu);
    ASSERT_NE(a, nullptr);
    const auto other =
        Render(otherDevice_, WithCheckTrailer({NOP_COMMAND, NOP_COMMAND}), {{othersAllocation_, 1, 0, 0}});
    ASSERT_EQ(other.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu.WaitForFence(other.fence), STATUS_SUCCESS);
    const plat::dxgk::GpuAllocation* b = gpu.Allocation(othersAllocation_);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->host, nullptr);
    ASSERT_EQ(a->segment, b->segment);
    // B holds a pattern; A holds zeros.
    std::vector<uint8_t> pattern(b->size);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(0x5A ^ (i * 7));
    std::memcpy(b->host, pattern.data(), pattern.size());
    std::memset(a->host, 0, a->size);
    // The offset from A's address to B's (modulo 2^32: B below A wraps to a large offset).
    const uint32_t toB = b->address - a->address;
    const uint32_t copy4K = DMA_COPY_COMMAND | (0x1000 / 16 - 1);
    constexpr uint32_t kFill = 0x44F0027C; // solid fill: destination, pitch word, position, size
    constexpr uint32_t kFillValue = 0x28B0;
    const uint32_t aRows = a->size / 256; // A as a surface of 256-byte rows
    ASSERT_EQ(a->size, 0x10000u);

    const std::vector<IntakeCase> cases = {
        {"DMA copy from B into A (source offset B - A)",
         {copy4K, 0, 0, 0},
         {{0, 0, PATCH_ALIGNED16_FIRST, toB, 4, 0}, {0, 0, PATCH_ALIGNED16_LAST, 0, 8, 0}},
         Slot::None},
        {"DMA copy from A into B (destination offset B - A)",
         {copy4K, 0, 0, 0},
         {{0, 0, PATCH_ALIGNED16_FIRST, 0, 4, 0}, {0, 0, PATCH_ALIGNED16_LAST, toB, 8, 0}},
         Slot::None},
        {"DMA copy of 16 MB (unit count 0xFFFFF) from A",
         {DMA_COPY_COMMAND | 0xFFFFF, 0, 0, 0},
         {{0, 0, PATCH_ALIGNED16_FIRST, 0, 4, 0}, {0, 0, PATCH_ALIGNED16_LAST, 0, 8, 0}},
         Slot::None},
        {"index-buffer draw 256 MB past A", {kIndexBufferDraw, 0}, {{0, 0, PATCH_SPLIT, 0x10000000, 4, 0}}, Slot::None},
        {"index-buffer draw 4 KB below A", {kIndexBufferDraw, 0}, {{0, 0, PATCH_SPLIT, 0xFFFFF000, 4, 0}}, Slot::None},
        {"render target 256 MB past A",
         {RegisterPacket(kTargetRegister, 1), 0},
         {{0, 0, kTargetClass, 0x10000000, 4, 0}},
         Slot::None},
        {"render target 4 KB below A",
         {RegisterPacket(kTargetRegister, 1), 0},
         {{0, 0, kTargetClass, 0xFFFFF000, 4, 0}},
         Slot::None},
        {"2D fill whose position lies past its destination",
         {RegisterPacket(kFillValue, 1), 0xDEADBEEF, kFill, 0, 0x10000 | 256, aRows << 16, 0x00010001},
         {{0, 0, PATCH_KIND_BIT0_48, 0, 12, 0}},
         Slot::None},
        {"2D fill whose rows run past its destination",
         {RegisterPacket(kFillValue, 1), 0xDEADBEEF, kFill, 0, 0x10000 | 256, (aRows - 1) << 16, 0x00020040},
         {{0, 0, PATCH_KIND_BIT0_48, 0, 12, 0}},
         Slot::None},
        {"progress write into B, one packet", {RegisterPacket(0x2094, 2), 0xDEADBEEF, b->address | 1}, {}, Slot::None},
        {"progress write into B, two one-value packets",
         {RegisterPacket(0x2094, 1), 0xDEADBEEF, RegisterPacket(0x2098, 1), b->address | 1},
         {},
         Slot::None},
        {"register packet at 0xFFFC with three values", {RegisterPacket(0xFFFC, 3), 1, 2, 3}, {}, Slot::None},
    };
    ULONG next = 3; // the two buffers that made A and B resident took fences 1 and 2
    for (const IntakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t streamBefore = gpu.Engine().Stream().size();
        const auto r = RenderCase(c);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(gpu.Engine().Stream().size(), streamBefore) << "nothing reached the engine";
        ExpectAGoodBufferRuns(next, 0x200 + next);
        ++next;
        EXPECT_EQ(std::memcmp(b->host, pattern.data(), pattern.size()), 0) << "B's allocation changed";
    }

    // A's legal buffers at its edges: a copy of its first 16 bytes onto its last 16, and a fill of its last pixel.
    std::memset(a->host, 0x11, 16);
    const auto copy =
        Render(device_, WithCheckTrailer({DMA_COPY_COMMAND, 0, 0, 0}), {{allocation_, 1, 0, 0}},
               {{0, 0, PATCH_ALIGNED16_FIRST, 0, 4, 0}, {0, 0, PATCH_ALIGNED16_LAST, a->size - 16, 8, 0}});
    ASSERT_EQ(copy.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu.WaitForFence(copy.fence), STATUS_SUCCESS);
    for (uint32_t i = a->size - 16; i < a->size - 4; ++i)
        EXPECT_EQ(a->host[i], 0x11) << i;
    const auto fill = Render(device_,
                             WithCheckTrailer({RegisterPacket(kFillValue, 1), 0xCAFEF00D, kFill, 0, 0x10000 | 256,
                                               (aRows - 1) << 16 | 63, 0x00010001}),
                             {{allocation_, 1, 0, 0}}, {{0, 0, PATCH_KIND_BIT0_48, 0, 12, 0}});
    ASSERT_EQ(fill.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu.WaitForFence(fill.fence), STATUS_SUCCESS);
    uint32_t last = 0;
    std::memcpy(&last, a->host + a->size - 4, 4);
    EXPECT_EQ(last, 0xCAFEF00Du) << "the fill reached A's last pixel";
    EXPECT_EQ(std::memcmp(b->host, pattern.data(), pattern.size()), 0) << "B's allocation changed";
    // No run of B's pattern reached A.
    const auto found = std::search(a->host, a->host + a->size, pattern.begin(), pattern.begin() + 64);
    EXPECT_EQ(found, a->host + a->size) << "A holds B's bytes";
}

TEST_F(CommandIntakeTest, EveryPacketTheUserModeDriverWritesIsAccepted) {
    plat::dxgk::GpuScheduler& gpu = StartWithAllocation();
    // A flip scans a frame of the mode its controller shows: the first controller shows 64 x 64 at a 256-byte pitch,
    // as a mode commit leaves its record (16 KB, inside the allocation the flip names).
    HW_DEVICE_EXTENSION* hw = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext())->View[0].HwDeviceExtension;
    hw->ControllerResolution[0] = 64u << 16 | 64u;
    hw->ScanoutPitchShadow[0] = 256;
    const std::vector<IntakeCase> cases = {
        Drawn({"inline vertices", {kVertexDraw3x2, 1, 2, 3, 4, 5, 6}, {}, Slot::None}),
        // The draws from the streams set the stream count (one) and stream 0 first.
        Drawn({"inline 16-bit indices",
               {RegisterPacket(0x1C00, 1), 0, RegisterPacket(0x1C10, 1), 0, kIndexDraw16x3, 0x00010000, 0x00000002},
               {{0, 0, PATCH_KIND_BIT0_FIRST, 0, 12, 0}},
               Slot::None}),
        Drawn({"inline 32-bit indices",
               {RegisterPacket(0x1C00, 1), 0, RegisterPacket(0x1C10, 1), 0, kIndexDraw32x4, 0, 1, 2, 3},
               {{0, 0, PATCH_KIND_BIT0_FIRST, 0, 12, 0}},
               Slot::None}),
        Drawn({"sequential draw",
               {RegisterPacket(0x1C00, 1), 0, RegisterPacket(0x1C10, 1), 0, kSequentialDraw, NOP_COMMAND},
               {{0, 0, PATCH_KIND_BIT0_FIRST, 0, 12, 0}},
               Slot::None}),
        Drawn({"index-buffer draw",
               {RegisterPacket(0x1C00, 1), 0, RegisterPacket(0x1C10, 1), 0, kIndexBufferDraw, 0},
               {{0, 0, PATCH_KIND_BIT0_FIRST, 0, 12, 0}, {0, 0, PATCH_SPLIT, 0x40, 20, 0}},
               Slot::None}),
        {"polling fence to a held slot", {FENCE_COMMAND_POLLING, 0x5EED}, {}, Slot::Held},
        {"sync word, wait amount 256", {SyncWait(SYNC_WAIT_MAX), 0}, {}, Slot::None},
        // The sync-form words of the Z refresh and of the fence marker carry count fields above 256.
        {"Z-refresh wait word", {kRefreshWaitWord, 0}, {}, Slot::None},
        {"fence marker word", {kFenceMarkerWord, 0x55}, {}, Slot::None},
        {"semaphore wait and flush words",
         {RegisterPacket(0x1CBC, 1), 1, SEMAPHORE_WAIT_COMMAND, FLUSH_COMMAND, FLUSH_COMMAND_RESOURCE},
         {},
         Slot::None},
        {"DMA copy with both address words patched",
         {DMA_COPY_COMMAND | 3, 0, 0, 0},
         {{0, 0, PATCH_ALIGNED16_FIRST, 0, 4, 0}, {0, 0, PATCH_ALIGNED16_LAST, 0x100, 8, 0}},
         Slot::None},
        {"blit from memory with both address words patched",
         {kMemoryBlit, 0, 64, 0, 0x00040004, ENGINE2D_MEMORY_SOURCE, 0, 64},
         {{0, 0, PATCH_KIND_BIT0_48, 0x1000, 4, 0}, {0, 0, PATCH_ADD_KIND_BITS, 0, 24, 0}},
         Slot::None},
        {"surface copy with both address words patched",
         {kSurfaceCopy, 0, kCopyDescriptor, 0, kCopyDescriptor, 0, 0x00010000, 0x00010004},
         {{0, 0, PATCH_KIND_BIT0_48, 0x1000, 4, 0}, {0, 0, PATCH_KIND_BIT0_49, 0, 12, 0}},
         Slot::None},
        {"keyed surface copy, then a register packet",
         {kSurfaceCopy | ENGINE2D_KEY_BITS, 0, kCopyDescriptor, 0, kCopyDescriptor, 0xFF00FF00, 0, 0, 0x00010004,
          RegisterPacket(kPlainRegister, 1), 5},
         {{0, 0, PATCH_KIND_BIT0_48, 0x1000, 4, 0}, {0, 0, PATCH_KIND_BIT0_49, 0, 12, 0}},
         Slot::None},
        {"surface copy that reads no source: no source origin",
         {kSurfaceCopyNoSource, 0, kCopyDescriptor, 0, kCopyDescriptor, 0, 0x00010004,
          RegisterPacket(kPlainRegister, 1), 6},
         {{0, 0, PATCH_KIND_BIT0_48, 0x1000, 4, 0}, {0, 0, PATCH_KIND_BIT0_49, 0, 12, 0}},
         Slot::None},
        {"render target with its class",
         {RegisterPacket(kTargetRegister, 1), 0},
         {{0, 0, kTargetClass, 0, 4, 0}},
         Slot::None},
        {"unbound vertex stream written as 0", {RegisterPacket(0x1C10, 1), 0}, {}, Slot::None},
        {"a picture's decode words: references, picture word, macroblock commands",
         {RegisterPacket(kRegDecodeReset, 1),
          0,
          RegisterPacket(kRegForward, 1),
          0,
          RegisterPacket(kRegDecodeTarget, 1),
          0,
          RegisterPacket(kRegBackward, 1),
          0,
          RegisterPacket(kRegPicture, 1),
          0x0A008002,
          kMacroblock,
          0x40000000,
          0x00000002,
          0x00000FC0,
          kMacroblock,
          0,
          0x00010004, // column 1, row 0: its vectors move the read inside the surface
          kTwoVectors,
          0x00020001,
          0x00040003,
          RegisterPacket(kPlainRegister, 1),
          7},
         {{1, 0, PATCH_PAGE512_FIRST, 0, 12, 0},
          {1, 0, PATCH_PAGE512_LAST, 0, 20, 0},
          {1, 0, PATCH_PAGE512_FIRST + 1, 0, 28, 0},
          {0, 0, PATCH_DWORD_ADDRESS, 0x100, 44, 0},
          {0, 0, PATCH_DWORD_ADDRESS, 0x200, 60, 0}},
         Slot::None,
         false,
         true},
        {"residual base in the aperture",
         {kResidualBaseHeader, 1},
         {{0, 0, PATCH_PLAIN_BIT0, 0, 4, 0}},
         Slot::None,
         false,
         false,
         true},
        {"block copy of two triplets after the set-up of both surfaces",
         {kSurfaceSetup, 0, kCopyDescriptor, 0, kCopyDescriptor, kBlockCopy, 0x00010001, 0x00020002, 0x00010001,
          0x00030003, 0x00040004, 0x00010002, RegisterPacket(kPlainRegister, 1), 0},
         {{0, 0, PATCH_KIND_BIT0_48, 0x100, 4, 0}, {0, 0, PATCH_KIND_BIT0_49, 0, 12, 0}},
         Slot::None},
        {"a flip: its control and start words",
         {kDisplayBlock | RegisterPacket(0x81C4, 1), 0xA0000000, kDisplayBlock | RegisterPacket(kFlipStart, 1), 0},
         {{0, 0, PATCH_OR_LOW28_FIRST, 0, 12, 0}},
         Slot::None},
        // The start, then the window, the pitch word (64 dwords, 16-bit pixels) and the scales (16 rows, 64 columns).
        {"an overlay unit's source words",
         {kDisplayBlock | RegisterPacket(0x8190, 1), 0x180, kDisplayBlock | RegisterPacket(kOverlayStart, 1), 0,
          kDisplayBlock | RegisterPacket(0x81F8, 2), 0x00100010, 0x00400040, kDisplayBlock | RegisterPacket(0x81D8, 1),
          0x80000040, kDisplayBlock | RegisterPacket(0x81E8, 1), 0x01010001, kDisplayBlock | RegisterPacket(0x81A0, 1),
          0x04010001},
         {{0, 0, PATCH_PARAGRAPH_FIRST, 0x100, 12, 0}},
         Slot::None},
        {"a surface copy's continuation",
         {kSurfaceCopy, 0, kCopyDescriptor, 0, kCopyDescriptor, 0, 0, 0x00010001, kBlockCopy, 0x00010001, 0x00020002,
          0x00010001},
         {{0, 0, PATCH_KIND_BIT0_48, 0, 4, 0}, {0, 0, PATCH_KIND_BIT0_49, 0, 12, 0}},
         Slot::None},
        {"a palettised sub-picture: palette, picture, blend between the 0x1D24 writes",
         {RegisterPacket(0x2400, 2), 0x11000000, 0x22000000, RegisterPacket(kPictureRegister, 2), 3, 0x70040,
          RegisterPacket(0x1D24, 1), 0, kBlend, 0x00080010, 0x00040010, 0x80000004, 2, 0x4004,
          RegisterPacket(0x1D24, 1), 0x5A},
         {{0, 0, PATCH_KEEP_LOW2_FIRST, 0, 16, 0}, {0, 0, PATCH_KEEP_LOW2_LAST, 0x40, 32 + kBlendAddressAt, 0}},
         Slot::None},
    };
    ULONG next = 1;
    for (const IntakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = RenderCase(c);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.fence, next);
        EXPECT_EQ(gpu.WaitForFence(r.fence), STATUS_SUCCESS);
        ++next;
    }
    EXPECT_EQ(gpu.CompletedFence(), next - 1);
}

// The engine surface copy the user-mode driver writes passes the intake with its two patch entries and the
// engine carries it out on the allocation's memory: the source rows land at the destination origin, a copy that
// reads no source (0x55, invert) does without its origin word, and the words after each copy decode as packets.
TEST_F(CommandIntakeTest, ASurfaceCopyReachesTheAllocationsMemory) {
    plat::dxgk::GpuScheduler& gpu = StartWithAllocation();
    // The allocation is made resident first; the pixels are written after that.
    const plat::dxgk::GpuAllocation* memory = MakeResident(gpu);
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(memory->host, nullptr);
    WriteCopyPattern(memory->host);
    // 4 x 2 pixels from (2, 3) of the source to (5, 1) of the target; then 2 x 1 inverted at (0, 6).
    const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {{0, 0, PATCH_KIND_BIT0_48, kCopyTargetAt, 4, 0},
                                                           {0, 0, PATCH_KIND_BIT0_49, 0, 12, 0},
                                                           {0, 0, PATCH_KIND_BIT0_48, kCopyTargetAt, 44, 0},
                                                           {0, 0, PATCH_KIND_BIT0_49, 0, 52, 0}};
    const std::vector<uint32_t> packets = {kSurfaceCopy,
                                           0,
                                           kCopyDescriptor,
                                           0,
                                           kCopyDescriptor,
                                           0x00030002,
                                           0x00010005,
                                           0x00020004,
                                           RegisterPacket(kPlainRegister, 1),
                                           0x348,
                                           kSurfaceCopyNoSource,
                                           0,
                                           kCopyDescriptor,
                                           0,
                                           kCopyDescriptor,
                                           0x00060000,
                                           0x00010002};
    const auto r = Render(device_, WithCheckTrailer(packets), {{allocation_, 1, 0, 0}}, patches);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu.WaitForFence(r.fence), STATUS_SUCCESS);
    EXPECT_EQ(gpu.Engine().EngineRegister(kPlainRegister), 0x348u);
    ExpectCopied(memory->host, [](uint32_t) { return ~kUntouched; }); // the second copy inverts
    EXPECT_EQ(PixelAt(memory->host, 0, 2, 3), 0xFF000302u) << "the source is as it was";
}

// The resource engine's block copy passes the intake after its set-up and the engine carries out each triplet on
// the surfaces the registers name: 4 x 2 pixels from (2, 3) of the source to (5, 1) of the target, then 2 x 1 from
// (0, 0) to (0, 6); the register write after the last triplet decodes as a packet.
TEST_F(CommandIntakeTest, ABlockCopyReachesTheAllocationsMemory) {
    plat::dxgk::GpuScheduler& gpu = StartWithAllocation();
    const plat::dxgk::GpuAllocation* memory = MakeResident(gpu);
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(memory->host, nullptr);
    WriteCopyPattern(memory->host);
    const std::vector<uint32_t> packets = {kSurfaceSetup,
                                           0,
                                           kCopyDescriptor,
                                           0,
                                           kCopyDescriptor,
                                           kBlockCopy,
                                           0x00030002,
                                           0x00010005,
                                           0x00020004,
                                           0x00000000,
                                           0x00060000,
                                           0x00010002,
                                           RegisterPacket(kPlainRegister, 1),
                                           0x48};
    const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {{0, 0, PATCH_KIND_BIT0_48, kCopyTargetAt, 4, 0},
                                                           {0, 0, PATCH_KIND_BIT0_49, 0, 12, 0}};
    const auto r = Render(device_, WithCheckTrailer(packets), {{allocation_, 1, 0, 0}}, patches);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu.WaitForFence(r.fence), STATUS_SUCCESS);
    EXPECT_EQ(gpu.Engine().EngineRegister(kPlainRegister), 0x48u);
    EXPECT_EQ(gpu.Engine().UnknownWords(), 0u);
    ExpectCopied(memory->host, [](uint32_t x) { return SourcePixel(x, 0); }); // the second triplet from (0, 0)
}

// A picture's macroblock commands pass the intake with their class-59 entries and reach the engine, which records
// them (it does not decode): each address word holds the residual's address in 4-byte units under the IDCT bit,
// each command is recorded with the picture word and the decoded target that stood before it, and the register
// write after the last command decodes as a packet. The pictures lie in the decode surface (list entry 1).
TEST_F(CommandIntakeTest, AMacroblockCommandReachesTheEngineWithItsResidualAddress) {
    plat::dxgk::GpuScheduler& gpu = StartWithAllocation();
    const plat::dxgk::GpuAllocation* memory = MakeResident(gpu);
    ASSERT_NE(memory, nullptr);
    constexpr uint32_t kResidualAt = 0x400;
    constexpr uint32_t kPicture = 0x0A008002, kTargetWidthBits = 0x04000000 | 0x00100000; // width 32, frame
    const std::vector<uint32_t> packets = {RegisterPacket(kRegForward, 3),
                                           kTargetWidthBits,
                                           kTargetWidthBits,
                                           kTargetWidthBits,
                                           RegisterPacket(kRegPicture, 1),
                                           kPicture,
                                           kMacroblock,
                                           0x40000000,
                                           0x00000001,
                                           0x00000FC0,
                                           kMacroblock | 1,
                                           0x40000000,
                                           0x00010001, // column 1, row 0: its vectors read inside the surface
                                           kTwoVectors | 0x40,
                                           0x00020001,
                                           0x00040003,
                                           RegisterPacket(kPlainRegister, 1),
                                           0x59};
    const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {{1, 0, PATCH_PAGE512_FIRST, 0, 4, 0},
                                                           {1, 0, PATCH_PAGE512_FIRST + 1, 0, 8, 0},
                                                           {1, 0, PATCH_PAGE512_LAST, 0, 12, 0},
                                                           {0, 0, PATCH_DWORD_ADDRESS, kResidualAt, 28, 0},
                                                           {0, 0, PATCH_DWORD_ADDRESS, kResidualAt + 0x180, 44, 0}};
    const auto r = Render(device_, WithCheckTrailer(packets), {{allocation_, 1, 0, 0}, {decode_, 1, 0, 0}}, patches);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu.WaitForFence(r.fence), STATUS_SUCCESS);
    const plat::dxgk::GpuAllocation* pictures = gpu.Allocation(decode_);
    ASSERT_NE(pictures, nullptr);
    EXPECT_EQ(gpu.Engine().EngineRegister(kPlainRegister), 0x59u) << "the command lengths were read right";
    EXPECT_EQ(gpu.Engine().UnknownWords(), 0u);
    const auto& logged = gpu.Engine().MacroblockCommands();
    ASSERT_EQ(logged.size(), 2u);
    const uint32_t target = (kTargetWidthBits & 0xEFF80000u) | pictures->address >> 9;
    EXPECT_EQ(gpu.Engine().EngineRegister(kRegDecodeTarget), target);
    const uint32_t residual[2] = {kResidualAt, kResidualAt + 0x180};
    const uint32_t count[2] = {4, 6};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(logged[k].count, count[k]);
        EXPECT_EQ(logged[k].words[0], kMacroblock | static_cast<uint32_t>(k));
        EXPECT_EQ(logged[k].words[1], 0x40000000u | (memory->address + residual[k]) >> 2);
        EXPECT_EQ(logged[k].picture, kPicture);
        EXPECT_EQ(logged[k].target, target);
    }
    EXPECT_EQ(logged[1].words[4], 0x00020001u);
    EXPECT_EQ(logged[1].words[5], 0x00040003u);
}

// A palettised sub-picture's blend passes the intake and reaches the engine, which records it (it does not blend):
// the graphic's address word holds the allocation's address with the memory kind of the allocation in bits 0-1 (0,
// local memory), written by the kernel over whatever the process put there, the picture register likewise, and the
// register write after the command decodes as a packet.
TEST_F(CommandIntakeTest, ASubpictureBlendReachesTheEngineWithBothAddresses) {
    plat::dxgk::GpuScheduler& gpu = StartWithAllocation();
    const plat::dxgk::GpuAllocation* memory = MakeResident(gpu);
    ASSERT_NE(memory, nullptr);
    constexpr uint32_t kPictureAt = 0x4000, kGraphicAt = 0x840;
    constexpr uint32_t kPictureKind = 2, kGraphicKind = 1; // the kinds as the process wrote them: not local memory
    const std::vector<uint32_t> packets = {RegisterPacket(kPictureRegister, 2),
                                           kPictureKind,
                                           0x70040,
                                           kBlend,
                                           0x00080010,
                                           0x00040010,
                                           0x80000004,
                                           kGraphicKind,
                                           0x4004,
                                           RegisterPacket(kPlainRegister, 1),
                                           0x61};
    const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {
        {0, 0, PATCH_KEEP_LOW2_FIRST, kPictureAt, 4, 0},
        {0, 0, PATCH_KEEP_LOW2_LAST, kGraphicAt, 12 + kBlendAddressAt, 0}};
    const auto r = Render(device_, WithCheckTrailer(packets), {{allocation_, 1, 0, 0}}, patches);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu.WaitForFence(r.fence), STATUS_SUCCESS);
    EXPECT_EQ(gpu.Engine().EngineRegister(kPlainRegister), 0x61u) << "the blend's length was read right";
    EXPECT_EQ(gpu.Engine().UnknownWords(), 0u);
    const auto& logged = gpu.Engine().SubpictureBlends();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].words[0], kBlend);
    EXPECT_EQ(logged[0].words[1], 0x00080010u);
    EXPECT_EQ(logged[0].words[SUBPICTURE_BLEND_ADDRESS_WORD], memory->address + kGraphicAt);
    EXPECT_EQ(logged[0].words[5], 0x4004u);
    EXPECT_EQ(logged[0].picture, memory->address + kPictureAt);
    EXPECT_EQ(logged[0].picturePitch, 0x70040u);
}

// Forty-eight DMA commands aimed back at the device's own DMA buffer would have the engine fetch itself over
// and over; the intake refuses the buffer before the engine sees any of it.
TEST_F(CommandIntakeTest, ABufferOfDmaCommandsAimedAtTheDmaBufferNeverReachesTheEngine) {
    plat::dxgk::GpuScheduler& gpu = StartWithAllocation();
    // A good buffer first, to learn where the engine fetches DMA buffers from.
    const auto first = Render(device_, WithCheckTrailer({NOP_COMMAND, NOP_COMMAND}));
    ASSERT_EQ(first.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu.WaitForFence(first.fence), STATUS_SUCCESS);
    ASSERT_FALSE(gpu.Engine().Fetches().empty());
    const uint32_t dma = gpu.Engine().Fetches()[0].address;

    std::vector<uint32_t> packets;
    for (int k = 0; k < 48; ++k)
        packets.insert(packets.end(), {DMA_COMMAND_LOCAL | 96u, dma});
    const size_t streamBefore = gpu.Engine().Stream().size();
    const size_t fetchesBefore = gpu.Engine().Fetches().size();
    const auto r = Render(device_, WithCheckTrailer(packets));
    EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(r.fence, 0u);
    EXPECT_EQ(gpu.Engine().Stream().size(), streamBefore);
    EXPECT_EQ(gpu.Engine().Fetches().size(), fetchesBefore) << "not one fetch";
    EXPECT_EQ(gpu.LastSubmittedFence(), first.fence);
    ExpectAGoodBufferRuns(first.fence + 1, 0x4848);
}

// A slot the process gave back is free again: its fence words are refused from then on.
TEST_F(CommandIntakeTest, AFenceSlotGivenBackIsRefused) {
    StartWithAllocation();
    const IntakeCase fence{"fence", {FENCE_COMMAND_POLLING, 9}, {}, Slot::Held};
    ASSERT_EQ(RenderCase(fence).status, STATUS_SUCCESS);
    ESCAPE_FENCE_REQUEST release{FENCE_ESCAPE_PAGE, FENCE_SLOT_FREE, held_, 0};
    ASSERT_EQ(gpu_->Escape(kApp, &release, sizeof release), STATUS_SUCCESS);
    EXPECT_EQ(RenderCase(fence).status, STATUS_INVALID_PARAMETER);
}

// An allocation created through one device reaches another device's buffers only once that device has
// opened it, and no longer once it has closed it again.
TEST_F(CommandIntakeTest, AnotherDevicesAllocationIsUsedOnlyWhileOpenedOnTheRenderingDevice) {
    plat::dxgk::GpuScheduler& gpu = StartWithAllocation();
    AddOtherDevice();
    const IntakeCase target{
        "render target", {RegisterPacket(kTargetRegister, 1), 0}, {{0, 0, kTargetClass, 0, 4, 0}}, Slot::None, true};
    const auto refused = RenderCase(target);
    EXPECT_EQ(refused.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(refused.fence, 0u);
    EXPECT_EQ(gpu.LastSubmittedFence(), 0u);

    ASSERT_EQ(gpu.OpenAllocations(device_, {othersAllocation_}), STATUS_SUCCESS);
    const HANDLE mine = gpu.DeviceAllocation(device_, othersAllocation_);
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(mine, gpu.DeviceAllocation(otherDevice_, othersAllocation_)) << "each device has its own handle";
    const auto accepted = RenderCase(target);
    ASSERT_EQ(accepted.status, STATUS_SUCCESS);
    EXPECT_EQ(accepted.fence, 1u);
    ASSERT_EQ(gpu.WaitForFence(accepted.fence), STATUS_SUCCESS);

    ASSERT_EQ(gpu.CloseAllocations(device_, {othersAllocation_}), STATUS_SUCCESS);
    EXPECT_EQ(gpu.DeviceAllocation(device_, othersAllocation_), nullptr);
    EXPECT_EQ(RenderCase(target).status, STATUS_INVALID_PARAMETER);
    ExpectAGoodBufferRuns(accepted.fence + 1, 0x0D0D);
}

} // namespace
