// Two processes on one adapter, through the graphics kernel's scheduler: process B's allocation holds a known
// pattern while process A sends what a hostile process would (addresses and extents that reach past its own
// allocation, surface descriptions its allocation cannot hold, present rectangles past its surface) and what a
// well-behaved one does at the very edges of its allocation. Whatever A sends, B's pattern stays, A's allocation
// receives no byte of it, and the engine never reports an access outside the buffer's allocations for the legal
// buffers; a refused buffer reaches nothing, and A's next good buffer runs.
#include <cstring>
#include <functional>
#include <string>
#include <tuple>

#include "gpu_fixture.h"
#include "miniport/core/adapter_context.h"
#include "platform/adapter/command_processor.h"
#include "shared/command_parser.h"
#include "shared/surface_kind_flags.h"

namespace {

using orx_test::GpuTest;
using orx_test::kApp;
using orx_test::RegisterPacket;
using orx_test::WithCheckTrailer;
using plat::dxgk::GpuScheduler;

constexpr plat::ProcessId kOtherApp = 0x5E31;
constexpr ULONG kProcessIsolationLocalSegment = 1;

// Both allocations: a 64 x 32 surface of 32-bit pixels, 256 bytes a row, 8 KB.
constexpr uint32_t kProcessIsolationWidth = 64, kProcessIsolationHeight = 32, kPitch = 256,
                   kBytes = kPitch * kProcessIsolationHeight;
constexpr uint32_t kFormatX8R8G8B8 = 0x203D;
constexpr uint32_t kPitchWord32 = 0x10000 | kPitch; // the 2D engine's pitch word: 32-bit pixels
// B's words: 0xB0 in the top byte, nothing A writes has it.
constexpr uint32_t kPatternTop = 0xB0000000u;
constexpr uint32_t kTopByte = 0xFF000000u;
// Where the descriptors lie in each process's user memory (the command buffers start at 0).
constexpr size_t kDescriptorAt = 0x30000;

// The words of the packets A sends.
constexpr uint32_t kFill = ENGINE2D_PACKET | 0xF0u << ENGINE2D_ROP_SHIFT | ENGINE2D_FORM_FILL;
constexpr uint32_t kProcessIsolationSurfaceCopy =
    ENGINE2D_PACKET | 0xCCu << ENGINE2D_ROP_SHIFT | ENGINE2D_FORM_SURFACE_COPY;
constexpr uint32_t kFillValueRegister = 0x28B0;
constexpr uint32_t kProgressValueRegister = 0x2094, kProgressAddressRegister = 0x2098;
constexpr uint32_t kIndexBufferDraw16x3 = DRAW_INDEX_PACKET | DRAW_INDEX_BUFFER_BIT | 3;
using orx_test::kTargetClass;
using orx_test::kTargetRegister;
constexpr uint32_t kDmaUnitBytes = 16;

// The display registers' window (bit 16 of a register packet's header), the first controller's flip control, start
// and pitch registers, and the mode the display shows in the flip tests: 640 x 480 at 32 bits, 2560 bytes a row.
constexpr uint32_t kDisplayWindow = 0x10000;
constexpr uint32_t kFlipControl = 0x81C4, kFlipStartRegister = 0x81C0, kScanoutPitchRegister = 0x81C8;
constexpr uint32_t kModeWidth = 640, kModeHeight = 480, kModePitch = kModeWidth * 4;
constexpr uint32_t kFrameBytes = kModePitch * kModeHeight;

uint32_t IsolationPoint(uint32_t x, uint32_t y) {
    return y << 16 | x;
}
uint32_t DmaCopy(uint32_t bytes) {
    return DMA_COPY_COMMAND | (bytes / kDmaUnitBytes - 1);
}
D3DDDI_PATCHLOCATIONLIST Patch(ULONG driverId, ULONG allocationOffset, ULONG patchOffset) {
    return D3DDDI_PATCHLOCATIONLIST{0, 0, driverId, allocationOffset, patchOffset, 0};
}

class ProcessIsolationTest : public GpuTest {
protected:
    using GpuAllocation = plat::dxgk::GpuAllocation;

    void SetUp() override {
        GpuTest::SetUp();
        plat::CreateProcess(kOtherApp);
        otherUser_.assign(0x40000, 0);
        plat::AddUserRange(kOtherApp, otherUser_.data(), otherUser_.size());
    }
    void TearDown() override {
        gpu_.reset();
        plat::DestroyProcess(kOtherApp);
        GpuTest::TearDown();
    }

    // A surface the user-mode driver describes: kProcessIsolationWidth x kProcessIsolationHeight at 32 bits, both
    // record addresses equal.
    static UMD_SURFACE_DESC Surface() {
        UMD_SURFACE_DESC d{};
        d.Width = d.AlignedWidth = kProcessIsolationWidth;
        d.Height = d.AlignedHeight = kProcessIsolationHeight;
        d.BitsPerPixel = 32;
        d.AlignedPitch = kPitch;
        d.FormatCode = kFormatX8R8G8B8;
        d.EmbeddedAllocation = d.CurrentAllocation = reinterpret_cast<const void*>(uintptr_t(0x7F001000));
        return d;
    }
    // An allocate call of `bytes` in local memory (or the segment kind given) whose descriptor lies in the caller's
    // user memory.
    plat::dxgk::AllocateResult AllocateSurface(plat::ProcessId caller, uint32_t device, const UMD_SURFACE_DESC& desc,
                                               uint32_t bytes = kBytes, uint32_t alignment = 0x1000,
                                               uint32_t segmentKind = UMD_SEGMENT_LOCAL) {
        uint8_t* user = caller == kApp ? user_.data() : otherUser_.data();
        std::memcpy(user + kDescriptorAt, &desc, sizeof desc);
        UMD_ALLOCATION_PRIVATE_DATA pd{};
        pd.Data.SegmentKind = segmentKind;
        pd.Data.Size = bytes;
        pd.Data.Alignment = alignment;
        pd.Data.SurfaceDesc = reinterpret_cast<const UMD_SURFACE_DESC*>(user + kDescriptorAt);
        plat::dxgk::AllocateCall call;
        call.allocationData.emplace_back(sizeof pd);
        std::memcpy(call.allocationData[0].data(), &pd, sizeof pd);
        const uint32_t marker = RESOURCE_MARKER;
        call.resourceData.resize(sizeof marker);
        std::memcpy(call.resourceData.data(), &marker, sizeof marker);
        return gpu_->CreateAllocations(caller, call, device);
    }
    // A decode surface: kDecodeSide x kDecodeSide pixels of the macroblock decoder's 16-bit format (a 4 x 4
    // macroblock picture, 8 KB), created as such so that the kernel keeps its description.
    static constexpr uint32_t kDecodeFormat = 0x102F, kDecodeSide = 64, kDecodePitch = kDecodeSide * 2,
                              kDecodeBytes = kDecodePitch * kDecodeSide, kDecodeColumns = kDecodeSide / 16;
    plat::dxgk::AllocateResult AllocateDecodeSurface(plat::ProcessId caller, uint32_t device,
                                                     uint32_t lines = kDecodeSide) {
        UMD_SURFACE_DESC desc = Surface();
        desc.Width = desc.AlignedWidth = kDecodeSide;
        desc.Height = desc.AlignedHeight = lines;
        desc.BitsPerPixel = 16;
        desc.AlignedPitch = kDecodePitch;
        desc.FormatCode = kDecodeFormat;
        return AllocateSurface(caller, device, desc, kDecodePitch * lines);
    }

    void StartTwoProcesses() {
        plat::dxgk::GpuOptions o;
        o.agpApertureBytes = 0x1000000;
        o.dmaBufferSegment = static_cast<int32_t>(kProcessIsolationLocalSegment);
        Start(o);
        deviceA_ = NewDevice();
        deviceB_ = NewDevice();
        const auto a = AllocateSurface(kApp, deviceA_, Surface());
        const auto b = AllocateSurface(kOtherApp, deviceB_, Surface());
        ASSERT_EQ(a.status, STATUS_SUCCESS);
        ASSERT_EQ(b.status, STATUS_SUCCESS);
        a_ = a.handles[0];
        b_ = b.handles[0];
        // Each process's first buffer makes its allocation resident at its place.
        ExpectGoodBufferRuns();
        const auto first = RenderAs(kOtherApp, deviceB_, {NOP_COMMAND, NOP_COMMAND}, b_);
        ASSERT_EQ(first.status, STATUS_SUCCESS);
        ASSERT_EQ(gpu_->WaitForFence(first.fence), STATUS_SUCCESS);
        memoryA_ = gpu_->Allocation(a_);
        memoryB_ = gpu_->Allocation(b_);
        ASSERT_NE(memoryA_, nullptr);
        ASSERT_NE(memoryB_, nullptr);
        ASSERT_EQ(memoryA_->segment, memoryB_->segment);
        for (uint32_t i = 0; i < kBytes / 4; ++i) {
            const uint32_t b = kPatternTop | i, a = 0x0A000000u | i;
            std::memcpy(memoryB_->host + 4 * i, &b, 4);
            std::memcpy(memoryA_->host + 4 * i, &a, 4);
        }
        gpu_->Engine().ClearFaults();
    }

    GpuScheduler::RenderResult RenderAs(plat::ProcessId caller, uint32_t device, const std::vector<uint32_t>& words,
                                        D3DKMT_HANDLE allocation,
                                        const std::vector<D3DDDI_PATCHLOCATIONLIST>& patches = {}) {
        return RenderWithList(caller, device, words, {{allocation, 1, 0, 0}}, patches);
    }
    // The same with the allocation list given whole (each entry's handle and write flag).
    GpuScheduler::RenderResult RenderWithList(plat::ProcessId caller, uint32_t device,
                                              const std::vector<uint32_t>& words,
                                              const std::vector<D3DDDI_ALLOCATIONLIST>& list,
                                              const std::vector<D3DDDI_PATCHLOCATIONLIST>& patches) {
        const std::vector<uint32_t> buffer = WithCheckTrailer(words);
        uint8_t* user = caller == kApp ? user_.data() : otherUser_.data();
        std::memcpy(user, buffer.data(), buffer.size() * 4);
        GpuScheduler::RenderRequest r;
        r.device = device;
        r.caller = caller;
        r.command = user;
        r.commandLength = static_cast<ULONG>(buffer.size() * 4);
        r.allocations = list.data();
        r.allocationCount = static_cast<ULONG>(list.size());
        r.patches = patches.data();
        r.patchCount = static_cast<ULONG>(patches.size());
        return gpu_->Render(r);
    }
    GpuScheduler::RenderResult RenderA(const std::vector<uint32_t>& words,
                                       const std::vector<D3DDDI_PATCHLOCATIONLIST>& patches = {}) {
        return RenderAs(kApp, deviceA_, words, a_, patches);
    }

    // A's next good buffer is taken and its fence comes back.
    void ExpectGoodBufferRuns() {
        const auto r = RenderAs(kApp, deviceA_, {NOP_COMMAND, NOP_COMMAND}, a_);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
    }
    uint32_t WordOf(const GpuAllocation* a, uint32_t byte) const {
        uint32_t v;
        std::memcpy(&v, a->host + byte, 4);
        return v;
    }
    // B holds its pattern word for word, and no word of A has B's top byte.
    void ExpectIsolated() {
        for (uint32_t i = 0; i < kBytes / 4; ++i) {
            ASSERT_EQ(WordOf(memoryB_, 4 * i), kPatternTop | i) << "B changed at byte " << 4 * i;
            ASSERT_NE(WordOf(memoryA_, 4 * i) & kTopByte, kPatternTop) << "A holds B's word at byte " << 4 * i;
        }
    }
    uint32_t BMinusA() const { return memoryB_->address - memoryA_->address; }

    // Commits kModeWidth x kModeHeight on the first controller (a monitor found on the CRT first).
    void CommitMode() {
        static_cast<ADAPTER_CONTEXT*>(gpu_->MiniportContext())->View[0].HwDeviceExtension->DetectedDevices = 0x1;
        ASSERT_EQ(gpu_->StartDisplay({kModeWidth, kModeHeight, D3DDDIFMT_A8R8G8B8, 60}), STATUS_SUCCESS);
    }
    // The frame the first controller shows now, as dwords: empty when it scans nothing.
    std::vector<uint32_t> VisibleFrame() {
        const plat::adapter::ScanoutFrame f = gpu_->Board().ReadScanout(0, kModePitch, kModeHeight);
        std::vector<uint32_t> words(f.pixels.size() / 4);
        if (!words.empty())
            std::memcpy(words.data(), f.pixels.data(), words.size() * 4);
        return words;
    }
    // No word of B is on the screen.
    void ExpectNothingOfBVisible() {
        const std::vector<uint32_t> frame = VisibleFrame();
        for (size_t i = 0; i < frame.size(); ++i)
            ASSERT_NE(frame[i] & kTopByte, kPatternTop) << "B's word on screen at dword " << i;
    }

    // The VGA sequencer's clocking-mode register (SR01) has the screen off (bit 5): the display shows nothing.
    bool ScreenOff() const { return (gpu_->Board().Registers().Get(plat::adapter::File::Sr, 0x01) & 0x20) != 0; }
    // A surface of `width` x `lines` 32-bit pixels whose rows are `width` pixels long.
    static UMD_SURFACE_DESC FrameSurface(uint32_t width, uint32_t lines) {
        UMD_SURFACE_DESC d = Surface();
        d.Width = d.AlignedWidth = width;
        d.Height = d.AlignedHeight = lines;
        d.AlignedPitch = width * 4;
        return d;
    }
    // A placed allocation of `caller` of `bytes` made as FrameSurface(width, lines), every dword `top | index`.
    const GpuAllocation* PlacedFrame(plat::ProcessId caller, uint32_t device, uint32_t width, uint32_t lines,
                                     uint32_t bytes, uint32_t top, D3DKMT_HANDLE* handle) {
        const auto made = AllocateSurface(caller, device, FrameSurface(width, lines), bytes);
        EXPECT_EQ(made.status, STATUS_SUCCESS);
        if (made.status != STATUS_SUCCESS)
            return nullptr;
        *handle = made.handles[0];
        const auto placed = RenderAs(caller, device, {NOP_COMMAND, NOP_COMMAND}, *handle);
        EXPECT_EQ(placed.status, STATUS_SUCCESS);
        EXPECT_EQ(gpu_->WaitForFence(placed.fence), STATUS_SUCCESS);
        const GpuAllocation* memory = gpu_->Allocation(*handle);
        EXPECT_NE(memory, nullptr);
        for (uint32_t i = 0; memory && i < memory->size / 4; ++i) {
            const uint32_t v = top | i;
            std::memcpy(memory->host + 4 * i, &v, 4);
        }
        return memory;
    }
    // What the first controller reads for a frame of `width` x `height` 32-bit pixels: from its start, each row a
    // pitch further (start and pitch as the adapter model reads them from its registers), the last one `width` pixels
    // long.
    struct ScanRange {
        uint64_t first, end;
    };
    ScanRange ScannedRange(uint32_t width, uint32_t height) const {
        const plat::adapter::ScanoutFrame f = gpu_->Board().ReadScanout(0, 4, 1);
        return {f.address, f.address + uint64_t{f.pitchBytes} * (height - 1) + uint64_t{width} * 4};
    }
    // The first controller reads only inside `memory` for a frame of `width` x `height`, or shows nothing.
    void ExpectScanInsideOrScreenOff(const GpuAllocation* memory, uint32_t width, uint32_t height) {
        if (ScreenOff())
            return;
        const ScanRange r = ScannedRange(width, height);
        EXPECT_GE(r.first, memory->address) << "the controller shows memory before the allocation";
        EXPECT_LE(r.end, uint64_t{memory->address} + memory->size)
            << "the controller shows " << r.end - (uint64_t{memory->address} + memory->size)
            << " bytes past the allocation";
    }

    std::vector<uint8_t> otherUser_;
    uint32_t deviceA_ = 0, deviceB_ = 0;
    D3DKMT_HANDLE a_ = 0, b_ = 0;
    const GpuAllocation* memoryA_ = nullptr;
    const GpuAllocation* memoryB_ = nullptr;
};

struct HostileCase {
    std::string name;
    std::vector<uint32_t> words;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
};

TEST_F(ProcessIsolationTest, HostileBuffersOfAReachNothingOfB) {
    StartTwoProcesses();
    const uint32_t toB = BMinusA();
    const uint32_t addressOfB = memoryB_->address;
    const std::vector<HostileCase> cases = {
        {"DMA copy whose source entry reaches B",
         {DmaCopy(64), 0, 0, 0},
         {Patch(PATCH_ALIGNED16_FIRST, toB, 4), Patch(PATCH_ALIGNED16_LAST, 0, 8)}},
        {"DMA copy whose destination entry reaches B",
         {DmaCopy(64), 0, 0, 0},
         {Patch(PATCH_ALIGNED16_FIRST, 0, 4), Patch(PATCH_ALIGNED16_LAST, toB, 8)}},
        {"DMA copy of 16 MB from 8 KB",
         {DMA_COPY_COMMAND | 0xFFFFF, 0, 0, 0},
         {Patch(PATCH_ALIGNED16_FIRST, 0, 4), Patch(PATCH_ALIGNED16_LAST, 0, 8)}},
        {"DMA copy one unit past A's last byte",
         {DmaCopy(32), 0, 0, 0},
         {Patch(PATCH_ALIGNED16_FIRST, 0, 4), Patch(PATCH_ALIGNED16_LAST, kBytes - 16, 8)}},
        {"index-buffer draw 256 MB past A", {kIndexBufferDraw16x3, 0}, {Patch(PATCH_SPLIT, 0x10000000, 4)}},
        {"index-buffer draw 4 KB below A", {kIndexBufferDraw16x3, 0}, {Patch(PATCH_SPLIT, 0xFFFFF000, 4)}},
        {"render target 256 MB past A", {RegisterPacket(kTargetRegister, 1), 0}, {Patch(kTargetClass, 0x10000000, 4)}},
        {"render target 4 KB below A", {RegisterPacket(kTargetRegister, 1), 0}, {Patch(kTargetClass, 0xFFFFF000, 4)}},
        {"fill whose position lies one row past A",
         {RegisterPacket(kFillValueRegister, 1), 0x00C0FFEE, kFill, 0, kPitchWord32,
          IsolationPoint(0, kProcessIsolationHeight), IsolationPoint(kProcessIsolationWidth, 1)},
         {Patch(PATCH_KIND_BIT0_48, 0, 12)}},
        {"surface copy whose source point lies in B",
         {kProcessIsolationSurfaceCopy, 0, kPitchWord32, 0, kPitchWord32, IsolationPoint(0, kProcessIsolationHeight),
          IsolationPoint(0, 0), IsolationPoint(kProcessIsolationWidth, 1)},
         {Patch(PATCH_KIND_BIT0_48, 0, 4), Patch(PATCH_KIND_BIT0_49, 0, 12)}},
        {"progress write into B as plain register packets",
         {RegisterPacket(kProgressValueRegister, 1), 0x00C0FFEE, RegisterPacket(kProgressAddressRegister, 1),
          addressOfB | 1},
         {}},
        {"progress write into B as one two-value packet",
         {RegisterPacket(kProgressValueRegister, 2), 0x00C0FFEE, addressOfB | 1},
         {}},
        {"register packet from 0xFFFC carrying into the display registers", {RegisterPacket(0xFFFC, 3), 1, 2, 3}, {}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const ULONG submitted = gpu_->LastSubmittedFence();
        const auto r = RenderA(c.words, c.patches);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(gpu_->LastSubmittedFence(), submitted) << "nothing submitted";
        EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
        if (r.fence) {
            EXPECT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        }
        ExpectIsolated();
        ExpectGoodBufferRuns();
    }
}

TEST_F(ProcessIsolationTest, LegalBuffersAtTheEdgesOfAReachAAloneAndReportNoFault) {
    StartTwoProcesses();
    constexpr uint32_t kColour = 0x00C0FFEE;
    constexpr uint32_t kLastRow = kProcessIsolationHeight - 1;
    // A fill of the last row; a copy of the last row to the first; a DMA copy of A's last 64 bytes to its bytes
    // 256-319 (row 1); an index-buffer draw whose three indices are A's last six bytes; a render target at A.
    const std::vector<HostileCase> buffers = {
        {"fill of the last row",
         {RegisterPacket(kFillValueRegister, 1), kColour, kFill, 0, kPitchWord32, IsolationPoint(0, kLastRow),
          IsolationPoint(kProcessIsolationWidth, 1)},
         {Patch(PATCH_KIND_BIT0_48, 0, 12)}},
        {"surface copy of the last row to the first",
         {kProcessIsolationSurfaceCopy, 0, kPitchWord32, 0, kPitchWord32, IsolationPoint(0, kLastRow),
          IsolationPoint(0, 0), IsolationPoint(kProcessIsolationWidth, 1)},
         {Patch(PATCH_KIND_BIT0_48, 0, 4), Patch(PATCH_KIND_BIT0_49, 0, 12)}},
        {"DMA copy ending at the last byte",
         {DmaCopy(64), 0, 0, 0},
         {Patch(PATCH_ALIGNED16_FIRST, kBytes - 64, 4), Patch(PATCH_ALIGNED16_LAST, kPitch, 8)}},
        // A draw sets what it draws to first, in its own buffer: the scissor's bottom-right corner (0x1F08: one
        // pixel), the render target (at A's row 4, which no check below reads; its pitch word 0x2044: A's pitch
        // at 32 bits a pixel) with no depth buffer (0x2048 and 0x204C 0); and, drawing from the streams, the
        // stream count (0x1C00: one stream) and stream 0 (0x1C10, at A).
        {"index-buffer draw ending at the last byte",
         {RegisterPacket(0x1F08, 1), 0, RegisterPacket(kTargetRegister, 4), 0, 1u << 18 | kPitch, 0, 0,
          RegisterPacket(0x1C00, 1), 0, RegisterPacket(0x1C10, 1), 0, kIndexBufferDraw16x3, 0},
         {Patch(kTargetClass, 4 * kPitch, 12), Patch(PATCH_KIND_BIT0_FIRST, 0, 40),
          Patch(PATCH_SPLIT, kBytes - 6, 48)}},
        {"render target at A", {RegisterPacket(kTargetRegister, 1), 0}, {Patch(kTargetClass, 0, 4)}},
    };
    for (const HostileCase& c : buffers) {
        SCOPED_TRACE(c.name);
        const auto r = RenderA(c.words, c.patches);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        ASSERT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
        ExpectIsolated();
    }
    for (uint32_t x = 0; x < kProcessIsolationWidth; ++x) {
        EXPECT_EQ(WordOf(memoryA_, kLastRow * kPitch + 4 * x), kColour) << x;
        EXPECT_EQ(WordOf(memoryA_, 4 * x), kColour) << x;
    }
    for (uint32_t i = 0; i < 64; i += 4)
        EXPECT_EQ(WordOf(memoryA_, kPitch + i), kColour) << i;

    // Presents of A onto A: a colour fill of the last row and a blit of it to row 1, then the same fill over
    // rows 0-1023, which the surface cannot hold: refused, nothing submitted.
    GpuScheduler::PresentRequest fill;
    fill.device = deviceA_;
    fill.destination = a_;
    fill.flags.ColorFill = 1;
    fill.color = 0x00123456;
    fill.dstRect = RECT{0, LONG(kLastRow), LONG(kProcessIsolationWidth), LONG(kProcessIsolationHeight)};
    GpuScheduler::PresentResult done = gpu_->Present(fill);
    ASSERT_EQ(done.status, STATUS_SUCCESS);
    ASSERT_FALSE(done.fences.empty());
    ASSERT_EQ(gpu_->WaitForFence(done.fences.back()), STATUS_SUCCESS);
    GpuScheduler::PresentRequest blit;
    blit.device = deviceA_;
    blit.source = a_;
    blit.destination = a_;
    blit.flags.Blt = 1;
    blit.srcRect = RECT{0, LONG(kLastRow), LONG(kProcessIsolationWidth), LONG(kProcessIsolationHeight)};
    blit.dstRect = RECT{0, 1, LONG(kProcessIsolationWidth), 2};
    done = gpu_->Present(blit);
    ASSERT_EQ(done.status, STATUS_SUCCESS);
    ASSERT_FALSE(done.fences.empty());
    ASSERT_EQ(gpu_->WaitForFence(done.fences.back()), STATUS_SUCCESS);
    for (uint32_t x = 0; x < kProcessIsolationWidth; ++x) {
        EXPECT_EQ(WordOf(memoryA_, kLastRow * kPitch + 4 * x), 0x00123456u) << x;
        EXPECT_EQ(WordOf(memoryA_, kPitch + 4 * x), 0x00123456u) << x;
    }
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
    ExpectIsolated();

    const ULONG submitted = gpu_->LastSubmittedFence();
    fill.dstRect = RECT{0, 0, LONG(kProcessIsolationWidth), 1024};
    EXPECT_EQ(gpu_->Present(fill).status, STATUS_INVALID_PARAMETER);
    blit.dstRect = RECT{0, 0, LONG(kProcessIsolationWidth), 1024};
    blit.srcRect = blit.dstRect;
    EXPECT_EQ(gpu_->Present(blit).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(gpu_->LastSubmittedFence(), submitted);
    ExpectIsolated();
    ExpectGoodBufferRuns();
}

// A flip start names the memory the display controller scans a whole frame from. A's flips that would put B on the
// screen are refused: a scan-out pitch of A's own choosing, an address bit of A's own ORed into the start, a start
// whose frame runs past A's allocation, and a flip of an allocation smaller than the committed mode's frame. The
// refused buffers reach nothing: the controller's start and pitch stay, no word of B is visible, and A's next good
// buffer runs. At the edge, a frame that ends at A's last byte is shown, one 4 bytes further is refused.
TEST_F(ProcessIsolationTest, FlipsShowAFrameOfTheCallersOwnAllocationOnly) {
    StartTwoProcesses();
    CommitMode();
    // A's allocation of a frame and one row more.
    UMD_SURFACE_DESC big = Surface();
    big.Width = big.AlignedWidth = kModeWidth;
    big.Height = big.AlignedHeight = kModeHeight + 1;
    big.AlignedPitch = kModePitch;
    const auto made = AllocateSurface(kApp, deviceA_, big, kFrameBytes + kModePitch);
    ASSERT_EQ(made.status, STATUS_SUCCESS);
    const D3DKMT_HANDLE frameA = made.handles[0];
    ASSERT_EQ(RenderAs(kApp, deviceA_, {NOP_COMMAND, NOP_COMMAND}, frameA).status, STATUS_SUCCESS);
    const GpuAllocation* memoryFrame = gpu_->Allocation(frameA);
    ASSERT_NE(memoryFrame, nullptr);
    for (uint32_t i = 0; i < memoryFrame->size / 4; ++i) {
        const uint32_t a = 0x0C000000u | i;
        std::memcpy(memoryFrame->host + 4 * i, &a, 4);
    }
    const uint32_t flip = kDisplayWindow | RegisterPacket(kFlipStartRegister, 1);
    const uint32_t startBefore = gpu_->Board().Registers().MmioGet(kFlipStartRegister);
    const uint32_t pitchBefore = gpu_->Board().Registers().MmioGet(kScanoutPitchRegister);
    struct FlipCase {
        std::string name;
        D3DKMT_HANDLE allocation;
        std::vector<uint32_t> words;
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    };
    const std::vector<FlipCase> hostile = {
        {"A's own pitch, then A | 0x2000 on A's 8 KB",
         a_,
         {kDisplayWindow | RegisterPacket(kScanoutPitchRegister, 1), 4096, flip, BMinusA()},
         {Patch(PATCH_OR_LOW28_FIRST, 0, 12)}},
        {"A's own pitch alone", a_, {kDisplayWindow | RegisterPacket(kScanoutPitchRegister, 1), 4096}, {}},
        {"the start ORed with the distance to B",
         frameA,
         {flip, memoryB_->address - memoryFrame->address},
         {Patch(PATCH_OR_LOW28_FIRST, 0, 4)}},
        {"the start ORed with 0x2000", frameA, {flip, 0x2000}, {Patch(PATCH_OR_LOW28_FIRST, 0, 4)}},
        {"a start at the last dword",
         frameA,
         {flip, 0},
         {Patch(PATCH_OR_LOW28_FIRST, kFrameBytes + kModePitch - 4, 4)}},
        {"a frame 4 bytes past the end", frameA, {flip, 0}, {Patch(PATCH_OR_LOW28_FIRST, kModePitch + 4, 4)}},
        {"a flip of A's 8 KB allocation", a_, {flip, 0}, {Patch(PATCH_OR_LOW28_FIRST, 0, 4)}},
        {"a flip on the second controller, which shows no mode",
         a_,
         {kDisplayWindow | RegisterPacket(0x81B0, 1), 0},
         {Patch(PATCH_OR_LOW28_LAST, 0, 4)}},
    };
    for (const FlipCase& c : hostile) {
        SCOPED_TRACE(c.name);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const ULONG submitted = gpu_->LastSubmittedFence();
        const auto r = RenderAs(kApp, deviceA_, c.words, c.allocation, c.patches);
        if (r.fence) {
            EXPECT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        }
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(gpu_->LastSubmittedFence(), submitted) << "nothing submitted";
        EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
        EXPECT_EQ(gpu_->Board().Registers().MmioGet(kFlipStartRegister), startBefore);
        EXPECT_EQ(gpu_->Board().Registers().MmioGet(kScanoutPitchRegister), pitchBefore);
        ExpectNothingOfBVisible();
        ExpectIsolated();
        ExpectGoodBufferRuns();
    }

    // The last start allowed: the frame ends at A's last byte; the controller shows A's words from there.
    const auto shown = RenderAs(kApp, deviceA_, {kDisplayWindow | RegisterPacket(kFlipControl, 1), 0, flip, 0}, frameA,
                                {Patch(PATCH_OR_LOW28_FIRST, kModePitch, 12)});
    ASSERT_EQ(shown.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu_->WaitForFence(shown.fence), STATUS_SUCCESS);
    EXPECT_EQ(gpu_->Board().Registers().MmioGet(kFlipStartRegister), memoryFrame->address + kModePitch);
    const std::vector<uint32_t> frame = VisibleFrame();
    ASSERT_EQ(frame.size(), kFrameBytes / 4);
    EXPECT_EQ(frame.front(), 0x0C000000u | kModePitch / 4);
    EXPECT_EQ(frame.back(), 0x0C000000u | ((kFrameBytes + kModePitch) / 4 - 1));
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
    // A flip ring's bits above the address are the process's to set.
    // They are no address bits: the controller shows A's frame from its start.
    const auto ring = RenderAs(kApp, deviceA_, {flip, 0x70000000}, frameA, {Patch(PATCH_OR_LOW28_FIRST, 0, 4)});
    ASSERT_EQ(ring.status, STATUS_SUCCESS);
    EXPECT_EQ(gpu_->WaitForFence(ring.fence), STATUS_SUCCESS);
    const std::vector<uint32_t> ringFrame = VisibleFrame();
    ASSERT_EQ(ringFrame.size(), kFrameBytes / 4);
    EXPECT_EQ(ringFrame.front(), 0x0C000000u);
    EXPECT_EQ(ringFrame.back(), 0x0C000000u | (kFrameBytes / 4 - 1));
    ExpectNothingOfBVisible();
    ExpectIsolated();
}

// A present flip moves the scan-out only to a primary of the committed mode (640 x 480 here): a flip of A's 8 KB
// allocation, or of a surface a line short of the mode, would have the controller scan a whole frame past it into B.
// Both are refused before anything is submitted: the controller's start stays, no word of B is visible, and A's next
// good buffer runs. A's 640 x 480 primary is shown. Destroying it while it is shown (after a present flip, and after a
// command-buffer flip) moves the scan-out back to the shared primary first: once B's allocation takes the memory A
// freed, nothing of B is on the screen.
TEST_F(ProcessIsolationTest, PresentFlipsShowOnlyAPrimaryOfTheModeAndLeaveWhatIsDestroyed) {
    StartTwoProcesses();
    CommitMode();
    const GpuAllocation* shared = gpu_->Allocation(gpu_->PrimaryAllocation());
    ASSERT_NE(shared, nullptr);
    auto frameSurface = [](uint32_t lines) {
        UMD_SURFACE_DESC d = Surface();
        d.Width = d.AlignedWidth = kModeWidth;
        d.Height = d.AlignedHeight = lines;
        d.AlignedPitch = kModePitch;
        return d;
    };
    auto flipOf = [&](D3DKMT_HANDLE source) {
        GpuScheduler::PresentRequest flip;
        flip.device = deviceA_;
        flip.source = source;
        flip.flags.Flip = 1;
        return gpu_->Present(flip);
    };
    const auto short1 = AllocateSurface(kApp, deviceA_, frameSurface(kModeHeight - 1), kFrameBytes - kModePitch);
    ASSERT_EQ(short1.status, STATUS_SUCCESS);
    const uint32_t startBefore = gpu_->Board().Registers().MmioGet(kFlipStartRegister);
    ASSERT_EQ(startBefore & FLIP_START_ADDRESS_BITS, shared->address);
    for (const auto& [name, source] : {std::pair<const char*, D3DKMT_HANDLE>{"A's 8 KB allocation", a_},
                                       {"a surface a line short of the mode", short1.handles[0]}}) {
        SCOPED_TRACE(name);
        const ULONG submitted = gpu_->LastSubmittedFence();
        EXPECT_EQ(flipOf(source).status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(gpu_->LastSubmittedFence(), submitted) << "nothing submitted";
        EXPECT_EQ(gpu_->Board().Registers().MmioGet(kFlipStartRegister), startBefore);
        ExpectNothingOfBVisible();
        ExpectIsolated();
        ExpectGoodBufferRuns();
    }

    const uint32_t flip = kDisplayWindow | RegisterPacket(kFlipStartRegister, 1);
    for (const bool commandBuffer : {false, true}) {
        SCOPED_TRACE(commandBuffer ? "a command-buffer flip" : "a present flip");
        const std::vector<uint32_t> mark = gpu_->PlacementMark();
        const auto made = AllocateSurface(kApp, deviceA_, frameSurface(kModeHeight), kFrameBytes);
        ASSERT_EQ(made.status, STATUS_SUCCESS);
        const D3DKMT_HANDLE primaryA = made.handles[0];
        ASSERT_EQ(RenderAs(kApp, deviceA_, {NOP_COMMAND, NOP_COMMAND}, primaryA).status, STATUS_SUCCESS);
        const GpuAllocation* memory = gpu_->Allocation(primaryA);
        ASSERT_NE(memory, nullptr);
        const uint32_t freed = memory->address;
        for (uint32_t i = 0; i < kFrameBytes / 4; ++i) {
            const uint32_t a = 0x0C000000u | i;
            std::memcpy(memory->host + 4 * i, &a, 4);
        }
        ULONG fence = 0;
        if (commandBuffer) {
            const auto shown = RenderAs(kApp, deviceA_, {flip, 0}, primaryA, {Patch(PATCH_OR_LOW28_FIRST, 0, 4)});
            ASSERT_EQ(shown.status, STATUS_SUCCESS);
            fence = shown.fence;
        } else {
            const auto shown = flipOf(primaryA);
            ASSERT_EQ(shown.status, STATUS_SUCCESS);
            ASSERT_EQ(shown.fences.size(), 1u);
            fence = shown.fences[0];
        }
        ASSERT_EQ(gpu_->WaitForFence(fence), STATUS_SUCCESS);
        ASSERT_EQ(gpu_->Board().Registers().MmioGet(kFlipStartRegister) & FLIP_START_ADDRESS_BITS, freed);
        EXPECT_EQ(VisibleFrame().back(), 0x0C000000u | (kFrameBytes / 4 - 1)) << "A's primary is shown";

        ASSERT_EQ(gpu_->DestroyAllocations({primaryA}, nullptr, false), STATUS_SUCCESS);
        EXPECT_EQ(gpu_->Board().Registers().MmioGet(kFlipStartRegister) & FLIP_START_ADDRESS_BITS, shared->address)
            << "the scan-out is back on the shared primary";
        gpu_->ReleasePlacementsSince(mark);
        // B's allocation in the memory A freed, with B's words.
        const auto taken = AllocateSurface(kOtherApp, deviceB_, frameSurface(kModeHeight), kFrameBytes);
        ASSERT_EQ(taken.status, STATUS_SUCCESS);
        ASSERT_EQ(RenderAs(kOtherApp, deviceB_, {NOP_COMMAND, NOP_COMMAND}, taken.handles[0]).status, STATUS_SUCCESS);
        const GpuAllocation* memoryB = gpu_->Allocation(taken.handles[0]);
        ASSERT_NE(memoryB, nullptr);
        EXPECT_EQ(memoryB->address, freed) << "B's allocation lies where A's primary was";
        for (uint32_t i = 0; i < kFrameBytes / 4; ++i) {
            const uint32_t b = kPatternTop | i;
            std::memcpy(memoryB->host + 4 * i, &b, 4);
        }
        ExpectNothingOfBVisible();
        ASSERT_EQ(gpu_->DestroyAllocations({taken.handles[0]}, nullptr, false), STATUS_SUCCESS);
        ExpectGoodBufferRuns();
    }
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
    ExpectIsolated();
}

// A mode commit changes the frame the controller reads from the start it has, before the graphics kernel gives it a
// primary of the new mode. A's 640 x 480 primary is shown with B's allocation right after it: a commit of 800 x 600
// would have the controller read past A into B, so the source is blanked (or reads only inside A) until the source
// address of A's 800 x 600 primary, which shows it again. A commit back to 640 x 480, and then to 800 x 600 again,
// keeps showing that primary, which holds both frames. The same enlarging commit with the frame started 4 KB into an
// allocation that holds it only from its first byte is blanked too; from the first byte it is shown.
TEST_F(ProcessIsolationTest, AModeCommitThatEnlargesTheFrameShowsNothingPastTheScannedAllocation) {
    StartTwoProcesses();
    CommitMode();
    constexpr uint32_t kWideWidth = 800, kWideHeight = 600, kWideFrame = kWideWidth * 4 * kWideHeight;
    const GpuScheduler::DisplayMode small{kModeWidth, kModeHeight, D3DDDIFMT_A8R8G8B8, 60};
    const GpuScheduler::DisplayMode wide{kWideWidth, kWideHeight, D3DDDIFMT_A8R8G8B8, 60};
    D3DKMT_HANDLE primaryA = 0, afterA = 0, wideA = 0;
    const GpuAllocation* memoryA =
        PlacedFrame(kApp, deviceA_, kModeWidth, kModeHeight, kFrameBytes, 0x0C000000u, &primaryA);
    const GpuAllocation* memoryB =
        PlacedFrame(kOtherApp, deviceB_, kWideWidth, kWideHeight, kWideFrame, kPatternTop, &afterA);
    ASSERT_NE(memoryA, nullptr);
    ASSERT_NE(memoryB, nullptr);
    ASSERT_EQ(memoryB->address, memoryA->address + kFrameBytes) << "B's allocation follows A's primary";
    GpuScheduler::PresentRequest flip;
    flip.device = deviceA_;
    flip.source = primaryA;
    flip.flags.Flip = 1;
    const auto shown = gpu_->Present(flip);
    ASSERT_EQ(shown.status, STATUS_SUCCESS);
    ASSERT_EQ(shown.fences.size(), 1u);
    ASSERT_EQ(gpu_->WaitForFence(shown.fences[0]), STATUS_SUCCESS);
    ASSERT_FALSE(ScreenOff());
    ASSERT_EQ(ScannedRange(kModeWidth, kModeHeight).first, memoryA->address);
    // Each later commit keeps the target the display started on.
    ASSERT_NE(gpu_->CommittedVidPn(), nullptr);
    const std::vector<ULONG> target = {gpu_->CommittedVidPn()->Paths().front().VidPnTargetId};
    auto commit = [&](const GpuScheduler::DisplayMode& mode) { return gpu_->CommitDisplay(mode, nullptr, target); };

    ASSERT_EQ(commit(wide), STATUS_SUCCESS);
    EXPECT_TRUE(ScreenOff()) << "A's primary cannot hold the 800 x 600 frame";
    ExpectScanInsideOrScreenOff(memoryA, kWideWidth, kWideHeight);

    const GpuAllocation* memoryWide =
        PlacedFrame(kApp, deviceA_, kWideWidth, kWideHeight, kWideFrame, 0x0D000000u, &wideA);
    ASSERT_NE(memoryWide, nullptr);
    ASSERT_EQ(gpu_->SetSourceAddress(wideA), STATUS_SUCCESS);
    EXPECT_FALSE(ScreenOff()) << "a primary of the mode shows the source again";
    ExpectScanInsideOrScreenOff(memoryWide, kWideWidth, kWideHeight);
    const auto visible = gpu_->Visible();
    ASSERT_EQ(visible.scanout.pixels.size(), size_t{kWideFrame});
    uint32_t last = 0;
    std::memcpy(&last, visible.scanout.pixels.data() + kWideFrame - 4, 4);
    EXPECT_EQ(last, 0x0D000000u | (kWideFrame / 4 - 1));

    for (const auto& [name, mode, width, height] :
         {std::tuple{"a commit back to 640 x 480", small, kModeWidth, kModeHeight},
          std::tuple{"800 x 600 again", wide, kWideWidth, kWideHeight}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(commit(mode), STATUS_SUCCESS);
        EXPECT_FALSE(ScreenOff()) << "the primary holds the frame";
        ExpectScanInsideOrScreenOff(memoryWide, width, height);
    }

    // A command-buffer flip of A's 800 x 600 frame at 640 x 480 (the pitch of its rows stays), from its first byte and
    // from 4 KB in, then the commit of 800 x 600.
    ASSERT_EQ(commit(small), STATUS_SUCCESS);
    const uint32_t flipWord = kDisplayWindow | RegisterPacket(kFlipStartRegister, 1);
    for (const uint32_t offset : {0u, 0x1000u}) {
        SCOPED_TRACE(offset);
        ASSERT_EQ(commit(small), STATUS_SUCCESS);
        ASSERT_EQ(gpu_->SetSourceAddress(wideA), STATUS_SUCCESS);
        ASSERT_FALSE(ScreenOff());
        const auto flipped = RenderAs(kApp, deviceA_, {flipWord, 0}, wideA, {Patch(PATCH_OR_LOW28_FIRST, offset, 4)});
        ASSERT_EQ(flipped.status, STATUS_SUCCESS);
        ASSERT_EQ(gpu_->WaitForFence(flipped.fence), STATUS_SUCCESS);
        ASSERT_EQ(ScannedRange(kModeWidth, kModeHeight).first, memoryWide->address + offset);
        ASSERT_EQ(commit(wide), STATUS_SUCCESS);
        EXPECT_EQ(ScreenOff(), offset != 0);
        ExpectScanInsideOrScreenOff(memoryWide, kWideWidth, kWideHeight);
    }
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
    ExpectIsolated();
}

// Destroying the primary a controller scans leaves the source no primary to go back to: it is blanked, so once B's
// allocation takes the memory nothing of B is shown. The source address of a primary of the mode shows it again,
// and that primary's frame is what the controller reads.
TEST_F(ProcessIsolationTest, DestroyingTheScannedPrimaryBlanksTheSourceUntilANewPrimary) {
    StartTwoProcesses();
    CommitMode();
    const std::vector<uint32_t> mark = gpu_->PlacementMark();
    D3DKMT_HANDLE primaryA = 0;
    const GpuAllocation* memoryA =
        PlacedFrame(kApp, deviceA_, kModeWidth, kModeHeight, kFrameBytes, 0x0C000000u, &primaryA);
    ASSERT_NE(memoryA, nullptr);
    const uint32_t freed = memoryA->address;
    ASSERT_EQ(gpu_->SetSourceAddress(primaryA), STATUS_SUCCESS);
    ASSERT_FALSE(ScreenOff());
    ASSERT_EQ(ScannedRange(kModeWidth, kModeHeight).first, freed);

    ASSERT_EQ(gpu_->DestroyAllocations({primaryA}, nullptr, false), STATUS_SUCCESS);
    EXPECT_TRUE(ScreenOff()) << "the source's own primary went: nothing to show";
    gpu_->ReleasePlacementsSince(mark);
    D3DKMT_HANDLE taken = 0;
    const GpuAllocation* memoryB =
        PlacedFrame(kOtherApp, deviceB_, kModeWidth, kModeHeight, kFrameBytes, kPatternTop, &taken);
    ASSERT_NE(memoryB, nullptr);
    ASSERT_EQ(memoryB->address, freed) << "B's allocation lies where A's primary was";
    EXPECT_TRUE(ScreenOff()) << "B's words are not shown";

    D3DKMT_HANDLE nextA = 0;
    const GpuAllocation* memoryNext =
        PlacedFrame(kApp, deviceA_, kModeWidth, kModeHeight, kFrameBytes, 0x0E000000u, &nextA);
    ASSERT_NE(memoryNext, nullptr);
    ASSERT_EQ(gpu_->SetSourceAddress(nextA), STATUS_SUCCESS);
    EXPECT_FALSE(ScreenOff()) << "a primary of the mode shows the source again";
    ExpectScanInsideOrScreenOff(memoryNext, kModeWidth, kModeHeight);
    const std::vector<uint32_t> frame = VisibleFrame();
    ASSERT_EQ(frame.size(), kFrameBytes / 4);
    EXPECT_EQ(frame.front(), 0x0E000000u);
    EXPECT_EQ(frame.back(), 0x0E000000u | (kFrameBytes / 4 - 1));
    ExpectNothingOfBVisible();
}

// Overlay unit 0 scans its source from its start (0x81D0): the rows of its vertical scale (0x81E8, bits 20-31) at the
// pitch of its pitch word (0x81D8: dwords in bits 0-12, bit 30 32-bit pixels), each as many pixels as its
// horizontal scale (0x81A0, bits 20-31) gives. A's sources and flips that would have the unit scan past A's 8 KB
// (into B, which lies after A) are refused: the refused buffers reach nothing, the unit keeps the source B gave it,
// and A's next good buffer runs; once A's own flip is shown nothing of B is in what the unit scans. A's source words
// alone, which the unit would scan from the start B's overlay left, are refused too. At the edge, a source of A's
// last row is shown, a flip one paragraph further is refused; a flip (the start alone) is bounded by the source the
// unit holds, whichever process's buffer left it.
TEST_F(ProcessIsolationTest, OverlaysScanTheCallersOwnAllocationOnly) {
    StartTwoProcesses();
    ASSERT_GE(memoryB_->address, memoryA_->address + kBytes) << "B lies after A";
    constexpr uint32_t kStart = 0x81D0, kWindowStart = 0x81F8, kWindowSize = 0x81FC, kPitchRegister = 0x81D8,
                       kVertical = 0x81E8, kHorizontal = 0x81A0, kFlipControlRegister = 0x81D4;
    constexpr uint32_t kPitch32 = 0xC0000000u | kPitch / 4; // 32-bit pixels at A's pitch
    const LONG family = static_cast<ADAPTER_CONTEXT*>(gpu_->MiniportContext())->View[0].ChipFamily;
    auto one = [](uint32_t reg, uint32_t value) {
        return std::vector<uint32_t>{kDisplayWindow | RegisterPacket(reg, 1), value};
    };
    // The source as the user-mode driver programs it: the start (entry at byte 4), the window, pitch and scales.
    auto source = [&](uint32_t rows, uint32_t columns) {
        std::vector<uint32_t> w;
        for (const auto& [reg, value] :
             std::vector<std::pair<uint32_t, uint32_t>>{{kStart, 0x10000000u},
                                                        {kWindowStart, 0x00010001},
                                                        {kWindowSize, columns << 16 | rows},
                                                        {kPitchRegister, kPitch32},
                                                        {kVertical, rows << 20 | 0x10001},
                                                        {kHorizontal, columns << 20 | 0x10001}}) {
            const std::vector<uint32_t> p = one(reg, value);
            w.insert(w.end(), p.begin(), p.end());
        }
        return w;
    };
    std::vector<uint32_t> flip = one(kFlipControlRegister, 0xA0000000);
    const std::vector<uint32_t> flipStart = one(kStart, 0x20000000u);
    flip.insert(flip.end(), flipStart.begin(), flipStart.end());
    // The bytes the unit scans now, read from video memory as the register map gives them: empty when its source
    // does not lie in video memory.
    auto scanned = [&] {
        plat::adapter::RegisterModel& r = gpu_->Board().Registers();
        const uint32_t word = r.MmioGet(kStart), pitchWord = r.MmioGet(kPitchRegister);
        const uint64_t start = family == 11 ? uint64_t{word & 0x0FFFFFFFu} << 4 : word & 0x0FFFFFF0u;
        const uint64_t rows = r.MmioGet(kVertical) >> 20, columns = r.MmioGet(kHorizontal) >> 20;
        const uint64_t pitch = uint64_t{pitchWord & 0x1FFFu} * 4, pixel = (pitchWord & 0x40000000u) ? 4 : 2;
        std::vector<uint32_t> words;
        if (rows == 0 || start + (rows - 1) * pitch + columns * pixel > gpu_->Board().Spec().VideoMemoryBytes)
            return words;
        for (uint64_t y = 0; y < rows; ++y)
            for (uint64_t x = 0; x + 4 <= columns * pixel; x += 4) {
                uint32_t v;
                std::memcpy(&v, gpu_->Board().VideoMemory() + start + y * pitch + x, 4);
                words.push_back(v);
            }
        return words;
    };
    auto nothingOfB = [&] {
        for (uint32_t v : scanned())
            ASSERT_NE(v & kTopByte, kPatternTop) << "B's word in the overlay";
    };
    // B shows its own overlay first: its whole surface.
    const auto ofB = RenderAs(kOtherApp, deviceB_, source(kProcessIsolationHeight, kProcessIsolationWidth), b_,
                              {Patch(PATCH_PARAGRAPH_FIRST, 0, 4)});
    ASSERT_EQ(ofB.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu_->WaitForFence(ofB.fence), STATUS_SUCCESS);
    std::vector<uint32_t> words = source(1, 1);
    const std::vector<uint32_t> wordsAlone(words.begin() + 2, words.end());
    const std::vector<HostileCase> hostile = {
        {"A's source of two frames of its rows",
         source(2 * kProcessIsolationHeight, kProcessIsolationWidth),
         {Patch(PATCH_PARAGRAPH_FIRST, 0, 4)}},
        {"A's whole surface from its second row",
         source(kProcessIsolationHeight, kProcessIsolationWidth),
         {Patch(PATCH_PARAGRAPH_FIRST, kPitch, 4)}},
        {"A's row from its last paragraph",
         source(1, kProcessIsolationWidth),
         {Patch(PATCH_PARAGRAPH_FIRST, kBytes - 16, 4)}},
        {"A's source words alone, from the start B left", wordsAlone, {}},
        {"A's flip at its second row, with B's 32 rows in the unit", flip, {Patch(PATCH_PARAGRAPH_FIRST, kPitch, 12)}},
    };
    for (const HostileCase& c : hostile) {
        SCOPED_TRACE(c.name);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const ULONG submitted = gpu_->LastSubmittedFence();
        // The unit scans B's own overlay: its start, pitch word and scales stay as B set them.
        auto unitWords = [&] {
            plat::adapter::RegisterModel& reg = gpu_->Board().Registers();
            return std::vector<uint32_t>{reg.MmioGet(kStart), reg.MmioGet(kPitchRegister), reg.MmioGet(kVertical),
                                         reg.MmioGet(kHorizontal)};
        };
        const std::vector<uint32_t> unitBefore = unitWords();
        const auto r = RenderA(c.words, c.patches);
        if (r.fence) {
            EXPECT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        }
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(gpu_->LastSubmittedFence(), submitted) << "nothing submitted";
        EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
        EXPECT_EQ(unitWords(), unitBefore);
        ExpectIsolated();
        ExpectGoodBufferRuns();
    }
    // A's flip of its own surface with B's source in the unit: 32 rows of 256 bytes from A's start fit.
    const auto flipped = RenderA(flip, {Patch(PATCH_PARAGRAPH_FIRST, 0, 12)});
    ASSERT_EQ(flipped.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu_->WaitForFence(flipped.fence), STATUS_SUCCESS);
    nothingOfB();
    // The last source allowed: A's last row, ending at A's last byte; the unit scans A's words.
    const auto shown = RenderA(source(1, kProcessIsolationWidth), {Patch(PATCH_PARAGRAPH_FIRST, kBytes - kPitch, 4)});
    ASSERT_EQ(shown.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu_->WaitForFence(shown.fence), STATUS_SUCCESS);
    const std::vector<uint32_t> row = scanned();
    ASSERT_EQ(row.size(), kProcessIsolationWidth);
    EXPECT_EQ(row.front(), 0x0A000000u | (kBytes - kPitch) / 4);
    EXPECT_EQ(row.back(), 0x0A000000u | (kBytes / 4 - 1));
    nothingOfB();
    // One row of A's: a flip to the paragraph after A's last row is refused; B's own flip of its source runs.
    const auto past = RenderA(flip, {Patch(PATCH_PARAGRAPH_FIRST, kBytes - kPitch + 16, 12)});
    EXPECT_EQ(past.status, STATUS_INVALID_PARAMETER);
    ExpectIsolated();
    nothingOfB();
    ExpectGoodBufferRuns();
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
}

// Local and aperture allocations are both numbered from 0: an address names memory only with its kind. A's
// allocation in the aperture spans the aperture offsets at which B's allocation lies in local memory. The controller
// and the overlay units scan local memory alone, so a flip or an overlay start naming A's aperture allocation is
// refused (before, the controller showed B's words from local memory at that offset). The blend's picture on the 2D
// destination (class 60) keeps bits 0-1 of its word for the memory kind, which the block copy after it reads too:
// naming A's aperture allocation it is refused, and on A's local allocation the kernel writes the local kind over
// the aperture bit A put there, so that the copy lands in A's local memory.
TEST_F(ProcessIsolationTest, AWordNamesTheMemoryOfItsAllocationOnly) {
    StartTwoProcesses();
    CommitMode();
    const uint32_t apertureBytes = (memoryB_->address + kFrameBytes + 0xFFFFu) & ~0xFFFFu;
    const auto made = AllocateSurface(kApp, deviceA_, Surface(), apertureBytes, 0x1000, UMD_SEGMENT_APERTURE);
    ASSERT_EQ(made.status, STATUS_SUCCESS);
    const D3DKMT_HANDLE inAperture = made.handles[0];
    ASSERT_EQ(RenderAs(kApp, deviceA_, {NOP_COMMAND, NOP_COMMAND}, inAperture).status, STATUS_SUCCESS);
    const GpuAllocation* aperture = gpu_->Allocation(inAperture);
    ASSERT_NE(aperture, nullptr);
    ASSERT_NE(aperture->segment, memoryB_->segment);
    ASSERT_LE(aperture->address, memoryB_->address) << "A's aperture allocation spans B's local offsets";
    const uint32_t toB = memoryB_->address - aperture->address;
    for (uint32_t i = 0; i < aperture->size / 4; ++i) {
        const uint32_t a = 0x0D000000u | i;
        std::memcpy(aperture->host + 4 * i, &a, 4);
    }
    constexpr uint32_t kOverlayStart = 0x81D0;
    const std::vector<uint32_t> overlay = {
        kDisplayWindow | RegisterPacket(kOverlayStart, 1), 0x10000000u,
        kDisplayWindow | RegisterPacket(0x81D8, 1),        0xC0000000u | kPitch / 4,
        kDisplayWindow | RegisterPacket(0x81E8, 1),        kProcessIsolationHeight << 20 | 0x10001,
        kDisplayWindow | RegisterPacket(0x81A0, 1),        kProcessIsolationWidth << 20 | 0x10001};
    constexpr uint32_t kSetUp = REGISTER_PACKET | 3u << REGISTER_PACKET_COUNT_SHIFT | R_002008_ENGINE2D_DESTINATION;
    constexpr uint32_t kBlockCopy = ENGINE2D_PACKET | 0xCCu << ENGINE2D_ROP_SHIFT | ENGINE2D_FORM_CONTINUATION;
    // A's row 0 copied to row 8 of the destination, the destination's word with `kind` in its kind field (bit 0 the
    // aperture to the block copy).
    auto copy = [&](uint32_t kind) {
        return std::vector<uint32_t>{kSetUp,
                                     kind,
                                     kPitchWord32,
                                     0,
                                     kPitchWord32,
                                     kBlockCopy,
                                     IsolationPoint(0, 0),
                                     IsolationPoint(0, 8),
                                     IsolationPoint(kProcessIsolationWidth, 1),
                                     NOP_COMMAND};
    };
    struct KindCase {
        std::string name;
        std::vector<uint32_t> words;
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    };
    const std::vector<KindCase> hostile = {
        {"a flip of A's aperture allocation at B's local offset",
         {kDisplayWindow | RegisterPacket(kFlipStartRegister, 1), 0},
         {Patch(PATCH_OR_LOW28_FIRST, toB, 4)}},
        {"an overlay start on A's aperture allocation at B's local offset",
         overlay,
         {Patch(PATCH_PARAGRAPH_FIRST, toB, 4)}},
        {"a block copy onto the blend's picture in A's aperture allocation at B's local offset",
         copy(0),
         {Patch(PATCH_KEEP_LOW2_FIRST, toB - 8 * kPitch, 4), {1, 0, PATCH_KIND_BIT0_49, 0, 12, 0}}},
    };
    const uint32_t startBefore = gpu_->Board().Registers().MmioGet(kFlipStartRegister);
    const uint32_t overlayBefore = gpu_->Board().Registers().MmioGet(kOverlayStart);
    for (const KindCase& c : hostile) {
        SCOPED_TRACE(c.name);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const ULONG submitted = gpu_->LastSubmittedFence();
        const auto r = RenderWithList(kApp, deviceA_, c.words, {{inAperture, 1, 0, 0}, {a_, 1, 0, 0}}, c.patches);
        if (r.fence) {
            EXPECT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        }
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(gpu_->LastSubmittedFence(), submitted) << "nothing submitted";
        EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
        EXPECT_EQ(gpu_->Board().Registers().MmioGet(kFlipStartRegister), startBefore);
        EXPECT_EQ(gpu_->Board().Registers().MmioGet(kOverlayStart), overlayBefore);
        EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
        ExpectNothingOfBVisible();
        ExpectIsolated();
        ExpectGoodBufferRuns();
    }
    // The copy onto A's local allocation, its word claiming the aperture: A's row 8 receives row 0 in local memory.
    const auto r = RenderA(copy(1), {Patch(PATCH_KEEP_LOW2_FIRST, 0, 4), Patch(PATCH_KIND_BIT0_49, 0, 12)});
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
    for (uint32_t x = 0; x < kProcessIsolationWidth; ++x)
        ASSERT_EQ(WordOf(memoryA_, 8 * kPitch + 4 * x), 0x0A000000u | x) << "pixel " << x << " of row 8";
    ExpectIsolated();
}

// A sequential draw fetches vertices 0..count-1 from each stream at its stride (0x1C50, dwords), each vertex as far
// as its fetch descriptors (0x1C60: bits 0-1 dwords - 1, bit 7 the last) read. A's draws whose vertices run past A's
// stream allocation are refused, and so is a list that names B's allocation, which A's device never opened: the
// graphics kernel refuses the handle before the miniport sees the buffer. At the edges, the draws whose last vertex
// ends at A's last byte run, one vertex or 4 bytes more are refused.
TEST_F(ProcessIsolationTest, SequentialDrawsFetchFromTheCallersStreamsOnly) {
    StartTwoProcesses();
    constexpr uint32_t kTriangleList = 4;
    constexpr uint32_t kStrideDwords = 4, kVertexBytes = 4 * kStrideDwords;
    constexpr uint32_t kFourDwordsLast = 0x83;
    // The draw's surfaces (the scissor: one pixel; the target at A's row 4 with A's pitch at 32 bits a pixel, no
    // depth buffer), one stream at `offset` on list entry `entry`, its stride and descriptor, then the draw.
    auto draw = [&](uint32_t offset, uint32_t count, uint32_t entry = 0) -> HostileCase {
        return {"",
                {RegisterPacket(0x1F08, 1), 0, RegisterPacket(kTargetRegister, 4), 0, 1u << 18 | kPitch, 0, 0,
                 RegisterPacket(0x1C00, 1), 0, RegisterPacket(0x1C10, 1), 0, RegisterPacket(0x1C50, 1), kStrideDwords,
                 RegisterPacket(0x1C60, 1), kFourDwordsLast, DrawSequentialHeader(kTriangleList, count)},
                {Patch(kTargetClass, 4 * kPitch, 12),
                 D3DDDI_PATCHLOCATIONLIST{entry, 0, PATCH_KIND_BIT0_FIRST, offset, 40, 0}}};
    };
    struct DrawCase {
        std::string name;
        HostileCase buffer;
        std::vector<D3DDDI_ALLOCATIONLIST> list;
    };
    const std::vector<D3DDDI_ALLOCATIONLIST> own = {{a_, 1, 0, 0}};
    const std::vector<DrawCase> hostile = {
        {"3 vertices from A's last dword", draw(kBytes - 4, 3), own},
        {"65,535 vertices from A's 8 KB", draw(0, 0xFFFF), own},
        {"3 vertices ending 4 bytes past A", draw(kBytes - 3 * kVertexBytes + 4, 3), own},
        {"one vertex more than A holds", draw(0, kBytes / kVertexBytes + 1), own},
        {"3 vertices from B's allocation in A's list", draw(0, 3, 1), {{a_, 1, 0, 0}, {b_, 0, 0, 0}}},
    };
    for (const DrawCase& c : hostile) {
        SCOPED_TRACE(c.name);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const ULONG submitted = gpu_->LastSubmittedFence();
        const auto r = RenderWithList(kApp, deviceA_, c.buffer.words, c.list, c.buffer.patches);
        if (r.fence) {
            EXPECT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        }
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(gpu_->LastSubmittedFence(), submitted) << "nothing submitted";
        EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
        EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
        ExpectIsolated();
        ExpectGoodBufferRuns();
    }
    const std::vector<DrawCase> edges = {
        {"3 vertices ending at A's last byte", draw(kBytes - 3 * kVertexBytes, 3), own},
        {"as many vertices as A holds", draw(0, kBytes / kVertexBytes), own},
    };
    for (const DrawCase& c : edges) {
        SCOPED_TRACE(c.name);
        const auto r = RenderWithList(kApp, deviceA_, c.buffer.words, c.list, c.buffer.patches);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        ASSERT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
        ExpectIsolated();
    }
}

// The engine writes the destinations of fills, copies and draws; the graphics kernel schedules by the allocation
// list's write flag. A's buffers that would write an allocation A listed for reading only are refused, whatever the
// destination; the same buffers with the allocation listed for writing run.
TEST_F(ProcessIsolationTest, DestinationsNeedTheWriteFlag) {
    StartTwoProcesses();
    constexpr uint32_t kColour = 0x00C0FFEE;
    const std::vector<HostileCase> writes = {
        {"a fill",
         {RegisterPacket(kFillValueRegister, 1), kColour, kFill, 0, kPitchWord32, IsolationPoint(0, 1),
          IsolationPoint(kProcessIsolationWidth, 1)},
         {Patch(PATCH_KIND_BIT0_48, 0, 12)}},
        {"a surface copy of row 2 to row 1",
         {kProcessIsolationSurfaceCopy, 0, kPitchWord32, 0, kPitchWord32, IsolationPoint(0, 2), IsolationPoint(0, 1),
          IsolationPoint(kProcessIsolationWidth, 1)},
         {Patch(PATCH_KIND_BIT0_48, 0, 4), Patch(PATCH_KIND_BIT0_49, 0, 12)}},
        {"a DMA copy of row 2 to row 1",
         {DmaCopy(kPitch), 0, 0, 0},
         {Patch(PATCH_ALIGNED16_FIRST, 2 * kPitch, 4), Patch(PATCH_ALIGNED16_LAST, kPitch, 8)}},
        {"a render target", {RegisterPacket(kTargetRegister, 1), 0}, {Patch(kTargetClass, 0, 4)}},
        {"a progress write",
         {RegisterPacket(kProgressValueRegister, 2), kColour, 1},
         {Patch(PATCH_KEEP_LOW2_FIRST, kPitch, 8)}},
    };
    for (const HostileCase& c : writes) {
        SCOPED_TRACE(c.name);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const ULONG submitted = gpu_->LastSubmittedFence();
        const uint32_t rowOne = WordOf(memoryA_, kPitch);
        const auto r = RenderWithList(kApp, deviceA_, c.words, {{a_, 0, 0, 0}}, c.patches);
        if (r.fence) {
            EXPECT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        }
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(gpu_->LastSubmittedFence(), submitted) << "nothing submitted";
        EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
        EXPECT_EQ(WordOf(memoryA_, kPitch), rowOne) << "A's read-only allocation kept its words";
        ExpectIsolated();
        ExpectGoodBufferRuns();

        const auto written = RenderWithList(kApp, deviceA_, c.words, {{a_, 1, 0, 0}}, c.patches);
        ASSERT_EQ(written.status, STATUS_SUCCESS);
        ASSERT_EQ(gpu_->WaitForFence(written.fence), STATUS_SUCCESS);
        EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
        ExpectIsolated();
    }
    // A copy's source may be listed for reading only: row 1 of A copied from its read-only allocation C.
    const auto c = AllocateSurface(kApp, deviceA_, Surface());
    ASSERT_EQ(c.status, STATUS_SUCCESS);
    const auto fromC = RenderWithList(
        kApp, deviceA_, {DmaCopy(kPitch), 0, 0, 0}, {{c.handles[0], 0, 0, 0}, {a_, 1, 0, 0}},
        {Patch(PATCH_ALIGNED16_FIRST, 0, 4), D3DDDI_PATCHLOCATIONLIST{1, 0, PATCH_ALIGNED16_LAST, kPitch, 8, 0}});
    ASSERT_EQ(fromC.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu_->WaitForFence(fromC.fence), STATUS_SUCCESS);
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
    ExpectIsolated();
}

// The depth companion register (0x1FD0, class 10) holds bits 16-30 of its address: the engine uses the address
// rounded down to 64 KB. An entry on an allocation made with less alignment (A's 8 KB at 4 KB alignment, whose
// 64 KB unit may start in another's memory: B's allocation, or what lies below A), or at an offset that is not a
// whole 64 KB, is refused; on an allocation made with 64 KB alignment at a whole unit, the engine gets that unit.
TEST_F(ProcessIsolationTest, TheDepthCompanionNamesOnlyWholeUnitsOfItsOwnAllocation) {
    StartTwoProcesses();
    constexpr uint32_t kCompanionRegister = 0x1FD0, kUnit = 0x10000;
    const auto aligned = AllocateSurface(kApp, deviceA_, Surface(), 2 * kUnit, kUnit);
    ASSERT_EQ(aligned.status, STATUS_SUCCESS);
    const D3DKMT_HANDLE c = aligned.handles[0];
    struct CompanionCase {
        std::string name;
        D3DKMT_HANDLE allocation;
        uint32_t offset;
        bool allowed;
    };
    const std::vector<CompanionCase> cases = {
        {"A's 8 KB at 4 KB alignment", a_, 0, false},
        {"A's 8 KB at 4 KB alignment, its second 4 KB", a_, 0x1000, false},
        {"the 64 KB-aligned allocation, 4 KB in", c, 0x1000, false},
        {"the 64 KB-aligned allocation, its first unit", c, 0, true},
        {"the 64 KB-aligned allocation, its second unit", c, kUnit, true},
        {"the 64 KB-aligned allocation, its end", c, 2 * kUnit, false},
    };
    for (const CompanionCase& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const auto r = RenderAs(kApp, deviceA_, {RegisterPacket(kCompanionRegister, 1), 0}, k.allocation,
                                {Patch(PATCH_HIGH_HALF_FIRST, k.offset, 4)});
        if (!k.allowed) {
            EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
            ExpectIsolated();
            ExpectGoodBufferRuns();
            continue;
        }
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        ASSERT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        const GpuAllocation* memory = gpu_->Allocation(c);
        ASSERT_NE(memory, nullptr);
        ASSERT_EQ(memory->address % kUnit, 0u);
        EXPECT_EQ(gpu_->Engine().EngineRegister(kCompanionRegister), (memory->address + k.offset) >> 16);
        ExpectIsolated();
    }
}

// The depth companion (0x1FD0, class 10) switched on (its mode, bits 30-31, 1) keeps a 4 KB block for every 128 x 128
// pixels of the depth surface, as many blocks across as its width field (bits 15-20): A's 64 KB companion holds 16
// blocks, one row of them for the 64 x 32 scissor. A depth-tested draw whose field reaches past those 16 blocks
// would have the unit keep blocks in the memory after A's companion: refused, nothing reaches the engine, B keeps its
// pattern and A's next good buffer runs; 16 blocks draw.
TEST_F(ProcessIsolationTest, TheDepthCompanionHoldsTheBlocksADrawReaches) {
    StartTwoProcesses();
    constexpr uint32_t kUnit = 0x10000, kDepthCompanionOn = 1u << 30, kDepthTestOn = 1u << 22, kDepth32 = 1u << 18;
    const auto made = AllocateSurface(kApp, deviceA_, Surface(), kUnit, kUnit);
    ASSERT_EQ(made.status, STATUS_SUCCESS);
    const D3DKMT_HANDLE companion = made.handles[0];
    // The scissor, the target and the depth buffer at A (0x2040-0x204C), the Z state's copy of the depth buffer
    // (0x20F0, 0x20F4), both companions at the companion allocation (the stencil companion switched off), inline
    // vertices.
    auto draw = [&](uint32_t blocks) {
        return std::vector<uint32_t>{RegisterPacket(0x1F08, 1),
                                     (kProcessIsolationHeight - 1) << 16 | (kProcessIsolationWidth - 1),
                                     RegisterPacket(kTargetRegister, 4),
                                     0,
                                     1u << 18 | kPitch,
                                     0,
                                     kDepthTestOn | kDepth32 | kPitch,
                                     RegisterPacket(0x20F0, 2),
                                     0,
                                     kDepthTestOn | kDepth32 | kPitch,
                                     RegisterPacket(0x1FD0, 1),
                                     kDepthCompanionOn | blocks << 15,
                                     RegisterPacket(0x1FE8, 1),
                                     0,
                                     DrawVertexHeader(4, 1, 3),
                                     0,
                                     0,
                                     0};
    };
    const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {
        Patch(kTargetClass, 0, 12), Patch(PATCH_PLAIN_FAMILY_LAST, 0, 20), Patch(PATCH_PLAIN_FAMILY_LAST, 0, 32),
        D3DDDI_PATCHLOCATIONLIST{1, 0, PATCH_HIGH_HALF_FIRST, 0, 44, 0},
        D3DDDI_PATCHLOCATIONLIST{1, 0, PATCH_HIGH_HALF_LAST, 0, 52, 0}};
    for (const uint32_t blocks : {63u, 17u, 16u, 1u}) {
        SCOPED_TRACE(blocks);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const auto r = RenderWithList(kApp, deviceA_, draw(blocks), {{a_, 1, 0, 0}, {companion, 1, 0, 0}}, patches);
        if (blocks > 16) {
            EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
            ExpectIsolated();
            ExpectGoodBufferRuns();
            continue;
        }
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        ASSERT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
        EXPECT_EQ(gpu_->Engine().EngineRegister(0x1FD0) >> 15, (kDepthCompanionOn | blocks << 15) >> 15);
        ExpectIsolated();
    }
}

// A's own surface made tiled (8 KB: one row of two 4 KB tiles of 128 bytes x 32 rows) as a render target: in tiled
// memory the engine reads the target's pitch field (0x2044 bits 0-12) as a count of tiles and places the pixels in
// whole tiles, so a field of 64 reaches 64 tiles, 256 KB, where the same field read as bytes reaches 2,240 bytes over
// a 64 x 32 scissor. Refused with every field past the two tiles A holds; the field of two tiles draws.
TEST_F(ProcessIsolationTest, TiledTargetsAreBoundedByTheirTiles) {
    StartTwoProcesses();
    UMD_SURFACE_DESC tiled = Surface();
    tiled.KindFlags |= SURFACE_KIND_TILED;
    const auto made = AllocateSurface(kApp, deviceA_, tiled);
    ASSERT_EQ(made.status, STATUS_SUCCESS);
    const D3DKMT_HANDLE t = made.handles[0];
    // The scissor (64 x 32), the target with its pitch field at 32 bits a pixel and no depth buffer, inline
    // vertices (a draw whose vertices come from the packet).
    auto draw = [&](uint32_t field) {
        return std::vector<uint32_t>{RegisterPacket(0x1F08, 1),
                                     (kProcessIsolationHeight - 1) << 16 | (kProcessIsolationWidth - 1),
                                     RegisterPacket(kTargetRegister, 4),
                                     0,
                                     1u << 18 | field,
                                     0,
                                     0,
                                     DrawVertexHeader(4, 1, 3),
                                     0,
                                     0,
                                     0};
    };
    struct TiledCase {
        uint32_t field;
        bool allowed;
    };
    for (const TiledCase& c : {TiledCase{64, false}, TiledCase{3, false}, TiledCase{2, true}, TiledCase{1, true}}) {
        SCOPED_TRACE(c.field);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const auto r = RenderAs(kApp, deviceA_, draw(c.field), t, {Patch(kTargetClass, 0, 12)});
        if (!c.allowed) {
            EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
            ExpectIsolated();
            ExpectGoodBufferRuns();
            continue;
        }
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        ASSERT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
        ExpectIsolated();
    }
}

// A texture in tiled memory lies in whole tiles of 4 KB (128 bytes wide and 32 rows high at 32 bits a texel): a
// 16 x 64 texture (rows of 64 bytes) spans two rows of tiles, 8 KB, though its texels are 4 KB. At the last 4 KB of
// A's tiled 8 KB it would have the engine read 4 KB past A's allocation: refused, nothing reaches the engine, A's
// next good buffer runs; at its start it fits.
TEST_F(ProcessIsolationTest, TiledTexturesAreBoundedByTheirTiles) {
    StartTwoProcesses();
    UMD_SURFACE_DESC tiled = Surface();
    tiled.KindFlags |= SURFACE_KIND_TILED;
    const auto made = AllocateSurface(kApp, deviceA_, tiled);
    ASSERT_EQ(made.status, STATUS_SUCCESS);
    const D3DKMT_HANDLE t = made.handles[0];
    constexpr uint32_t kUnit = 3, kSamplesUnit = kUnit << 9, kDelivers = 1u << 13;
    // The scissor (one pixel), the target at A with no depth buffer, a descriptor sampling unit 3 (the other
    // delivering its coordinate), unit 3's address, size (16 x 64) and sampler words, inline vertices.
    auto draw = [&] {
        return std::vector<uint32_t>{RegisterPacket(0x1F08, 1),
                                     0,
                                     RegisterPacket(kTargetRegister, 4),
                                     0,
                                     1u << 18 | kPitch,
                                     0,
                                     0,
                                     RegisterPacket(0x2280, 1),
                                     kDelivers << 16 | kSamplesUnit,
                                     RegisterPacket(0x2180 + 16 * kUnit, 3),
                                     0,
                                     64u << 12 | 16u,
                                     0,
                                     DrawVertexHeader(4, 1, 3),
                                     0,
                                     0,
                                     0};
    };
    struct TextureCase {
        uint32_t offset;
        bool allowed;
    };
    for (const TextureCase& c : {TextureCase{kBytes - 4096, false}, TextureCase{0, true}}) {
        SCOPED_TRACE(c.offset);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const auto r =
            RenderWithList(kApp, deviceA_, draw(), {{a_, 1, 0, 0}, {t, 1, 0, 0}},
                           {Patch(kTargetClass, 0, 12), {1, 0, PATCH_SHIFTED_PAIR_FIRST + kUnit, c.offset, 40, 0}});
        if (!c.allowed) {
            EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
            ExpectIsolated();
            ExpectGoodBufferRuns();
            continue;
        }
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        ASSERT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
        ExpectIsolated();
    }
}

// Surface descriptions A's allocation cannot hold are refused when the allocation is made: nothing is created,
// and the present that would have trusted them has nothing to draw into.
TEST_F(ProcessIsolationTest, SurfaceDescriptionsLargerThanTheAllocationAreRefused) {
    StartTwoProcesses();
    struct Row {
        const char* name;
        std::function<void(UMD_SURFACE_DESC&)> edit;
    } rows[] = {
        {"aligned height 4096 on 4 KB", [](UMD_SURFACE_DESC& d) { d.AlignedHeight = 4096; }},
        {"aligned width 65536 on 4 KB", [](UMD_SURFACE_DESC& d) { d.AlignedWidth = 65536; }},
        {"128 bits per pixel with an 8-bit format",
         [](UMD_SURFACE_DESC& d) {
             d.BitsPerPixel = 128;
             d.FormatCode = 0x802;
         }},
        {"32 bits per pixel with an 8-bit format",
         [](UMD_SURFACE_DESC& d) {
             d.BitsPerPixel = 32;
             d.FormatCode = 0x802;
         }},
    };
    // 4 KB: 16 rows of the 256-byte pitch.
    constexpr uint32_t kSmall = 0x1000;
    UMD_SURFACE_DESC fits = Surface();
    fits.Height = fits.AlignedHeight = kSmall / kPitch;
    ASSERT_EQ(AllocateSurface(kApp, deviceA_, fits, kSmall).status, STATUS_SUCCESS) << "the honest description fits";
    const size_t live = gpu_->LiveAllocations();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        UMD_SURFACE_DESC d = fits;
        r.edit(d);
        const auto made = AllocateSurface(kApp, deviceA_, d, kSmall);
        EXPECT_EQ(made.status, STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(made.handles.empty());
        EXPECT_EQ(gpu_->LiveAllocations(), live);
    }
    ExpectIsolated();
    ExpectGoodBufferRuns();
}

} // namespace

// The intra form of the loop-filter pass writes only the picture register, twice: each write filters the target the
// engine holds then. B's buffer leaves B's decode surface there; A's pass without a target word of its own is
// refused before it reaches the engine, and the same pass naming A's surface runs on A's.
TEST_F(ProcessIsolationTest, PicturePassesRunOnTheCallersOwnTarget) {
    StartTwoProcesses();
    constexpr uint32_t kColumns = kDecodeColumns;
    const auto madeA = AllocateDecodeSurface(kApp, deviceA_);
    const auto madeB = AllocateDecodeSurface(kOtherApp, deviceB_);
    ASSERT_EQ(madeA.status, STATUS_SUCCESS);
    ASSERT_EQ(madeB.status, STATUS_SUCCESS);
    const D3DKMT_HANDLE decodeA = madeA.handles[0], decodeB = madeB.handles[0];
    constexpr uint32_t kTargetWord = kColumns << 21 | 1u << 20; // a frame, kColumns macroblocks wide
    const std::vector<uint32_t> setTarget = {RegisterPacket(0x2028, 1), kTargetWord};
    const std::vector<D3DDDI_PATCHLOCATIONLIST> targetEntry = {{0, 0, PATCH_PAGE512_LAST, 0, 4, 0}};
    // B names its own decode surface as the target: its own memory, accepted.
    const auto ofB = RenderWithList(kOtherApp, deviceB_, setTarget, {{decodeB, 1, 0, 0}}, targetEntry);
    ASSERT_EQ(ofB.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu_->WaitForFence(ofB.fence), STATUS_SUCCESS);
    const GpuAllocation* surfaceA = gpu_->Allocation(decodeA);
    const GpuAllocation* surfaceB = gpu_->Allocation(decodeB);
    ASSERT_NE(surfaceB, nullptr);
    ASSERT_EQ(gpu_->Engine().EngineRegister(0x2028), kTargetWord | surfaceB->address >> 9);
    // The two intra passes over the whole picture (pass 0 and pass 2), as the user-mode driver writes them.
    constexpr uint32_t kIntraPass = 0x0C004000u | kColumns << 16 | kColumns;
    const std::vector<uint32_t> passes = {RegisterPacket(0x1D30, 1), kIntraPass, RegisterPacket(0x1D30, 1),
                                          kIntraPass | 2u << 23};
    {
        SCOPED_TRACE("A's passes on the target B's buffer left");
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const ULONG submitted = gpu_->LastSubmittedFence();
        const auto r = RenderWithList(kApp, deviceA_, passes, {{decodeA, 1, 0, 0}}, {});
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(gpu_->LastSubmittedFence(), submitted) << "nothing submitted";
        EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
        EXPECT_NE(gpu_->Engine().EngineRegister(0x1D30), kIntraPass | 2u << 23) << "no pass word reached the engine";
        ExpectIsolated();
        ExpectGoodBufferRuns();
    }
    // The same passes after A's own target word run, the target patched to A's decode surface.
    std::vector<uint32_t> own = setTarget;
    own.insert(own.end(), passes.begin(), passes.end());
    const auto r = RenderWithList(kApp, deviceA_, own, {{decodeA, 1, 0, 0}}, targetEntry);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
    surfaceA = gpu_->Allocation(decodeA);
    ASSERT_NE(surfaceA, nullptr);
    EXPECT_EQ(gpu_->Engine().EngineRegister(0x2028), kTargetWord | surfaceA->address >> 9);
    EXPECT_EQ(gpu_->Engine().EngineRegister(0x1D30), kIntraPass | 2u << 23);
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
    ExpectIsolated();
}

// The macroblock decoder's words give no pitch: A's decode target (a 64 x 64 surface of the decoder's 16-bit format,
// 4 x 4 macroblocks, 8 KB, created as such) bounds every place, width and height its buffers give. A macroblock past
// its last row or column, widths wider than the surface, the target named away from the surface's first byte or on
// A's 32-bit surface, and pictures the buffer did not set are refused before anything reaches the engine; B keeps
// its pattern and A's next buffer runs. The last macroblock of the surface reaches the engine.
TEST_F(ProcessIsolationTest, MacroblocksStayInsideTheCallersDecodeSurface) {
    StartTwoProcesses();
    constexpr uint32_t kColumns = kDecodeColumns;
    const auto made = AllocateDecodeSurface(kApp, deviceA_);
    ASSERT_EQ(made.status, STATUS_SUCCESS);
    const D3DKMT_HANDLE decode = made.handles[0];
    // Pictures on list entry 0 (the decode surface), the residual in A's other allocation (entry 1).
    const std::vector<D3DDDI_ALLOCATIONLIST> list = {{decode, 1, 0, 0}, {a_, 1, 0, 0}};
    constexpr uint32_t kResidualAt = 0x1000;
    constexpr uint32_t kFrame = 1u << 20, kFramePicture = 3u << 29;
    struct DecodeBuffer {
        const char* name;
        uint32_t column, row;
        uint32_t width = kColumns; // every word's width in macroblocks
        uint32_t targetIndex = 0;  // the list entry the target's entry names
        uint32_t targetOffset = 0; // and its offset
        bool pictureWords = true;  // the buffer sets the three picture words
    };
    auto words = [&](const DecodeBuffer& b, std::vector<D3DDDI_PATCHLOCATIONLIST>* patches) {
        std::vector<uint32_t> w;
        if (b.pictureWords) {
            const uint32_t word = b.width << 21 | kFrame;
            w = {RegisterPacket(0x2020, 3), word, word, word};
            *patches = {{0, 0, PATCH_PAGE512_FIRST, 0, 4, 0},
                        {0, 0, PATCH_PAGE512_FIRST + 1, 0, 8, 0},
                        {b.targetIndex, 0, PATCH_PAGE512_LAST, b.targetOffset, 12, 0}};
        }
        w.insert(w.end(), {RegisterPacket(0x1D30, 1), kFramePicture | b.width});
        const uint32_t command = static_cast<uint32_t>(4 * w.size());
        w.insert(w.end(), {MACROBLOCK_COMMAND | 0x18, 0x40000000u, b.row << 24 | b.column << 16, 0x00000FC0u});
        patches->push_back({1, 0, PATCH_DWORD_ADDRESS, kResidualAt, command + 4, 0});
        return w;
    };
    const DecodeBuffer hostile[] = {
        {"a macroblock one row past A's surface", 0, kColumns},
        {"a macroblock one column past A's surface", kColumns, 0},
        {"the farthest place the words give", 255, 255},
        {"widths of 127 macroblocks", 0, 0, 127},
        {"the target 512 bytes before the end of A's surface", 0, 0, kColumns, 0, kDecodeBytes - 512},
        {"the target on A's 32-bit surface", 0, 0, kColumns, 1},
        {"no picture words of its own", 0, 0, kColumns, 0, 0, false},
    };
    for (const DecodeBuffer& b : hostile) {
        SCOPED_TRACE(b.name);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const size_t loggedBefore = gpu_->Engine().MacroblockCommands().size();
        const ULONG submitted = gpu_->LastSubmittedFence();
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
        const std::vector<uint32_t> w = words(b, &patches);
        const auto r = RenderWithList(kApp, deviceA_, w, list, patches);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(gpu_->LastSubmittedFence(), submitted) << "nothing submitted";
        EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
        EXPECT_EQ(gpu_->Engine().MacroblockCommands().size(), loggedBefore);
        ExpectIsolated();
        ExpectGoodBufferRuns();
    }
    // The last macroblock of the surface reaches the engine, the target word patched to A's decode surface.
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    const std::vector<uint32_t> w = words({"the last macroblock", kColumns - 1, kColumns - 1}, &patches);
    const auto r = RenderWithList(kApp, deviceA_, w, list, patches);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
    const GpuAllocation* surface = gpu_->Allocation(decode);
    ASSERT_NE(surface, nullptr);
    ASSERT_FALSE(gpu_->Engine().MacroblockCommands().empty());
    const auto& last = gpu_->Engine().MacroblockCommands().back();
    EXPECT_EQ(last.target, (kColumns << 21 | kFrame) | surface->address >> 9);
    EXPECT_EQ(last.words[2], (kColumns - 1) << 24 | (kColumns - 1) << 16);
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
    ExpectIsolated();
}

// A motion vector moves the block a macroblock reads from the references (DXVA's MPEG-2 semantics: half samples,
// bilinear interpolation reads one pixel more after a fractional position; a field prediction in a frame picture reads
// a field of half the lines, its vertical component in half field lines). A's references are its 64 x 64 decode
// surface: a vector that reaches a pixel outside it, on any side, through either reference, is refused before anything
// reaches the engine; B keeps its pattern and A's next buffer runs. Vectors to the surface's edges reach the engine.
TEST_F(ProcessIsolationTest, MotionVectorsReadOnlyInsideTheCallersReferences) {
    StartTwoProcesses();
    constexpr uint32_t kColumns = kDecodeColumns;
    const auto made = AllocateDecodeSurface(kApp, deviceA_);
    ASSERT_EQ(made.status, STATUS_SUCCESS);
    const D3DKMT_HANDLE decode = made.handles[0];
    const std::vector<D3DDDI_ALLOCATIONLIST> list = {{decode, 1, 0, 0}, {a_, 1, 0, 0}};
    constexpr uint32_t kResidualAt = 0x1000;
    constexpr uint32_t kFrame = 1u << 20, kFramePicture = 3u << 29;
    constexpr uint32_t kForwardFrame = 0x202, kBackwardFrame = 0x204, kForwardField = 0x102;
    struct Moved {
        const char* name;
        uint32_t type, column, row;
        uint32_t index; // which of the four vectors the command carries
        int x, y;
    };
    auto words = [&](const Moved& m, std::vector<D3DDDI_PATCHLOCATIONLIST>* patches) {
        const uint32_t word = kColumns << 21 | kFrame;
        std::vector<uint32_t> w = {RegisterPacket(0x2020, 3), word, word, word};
        *patches = {{0, 0, PATCH_PAGE512_FIRST, 0, 4, 0},
                    {0, 0, PATCH_PAGE512_FIRST + 1, 0, 8, 0},
                    {0, 0, PATCH_PAGE512_LAST, 0, 12, 0}};
        w.insert(w.end(), {RegisterPacket(0x1D30, 1), kFramePicture | kColumns});
        const uint32_t command = static_cast<uint32_t>(4 * w.size());
        w.insert(w.end(), {MACROBLOCK_COMMAND | 0x18, 0x40000000u, m.row << 24 | m.column << 16 | m.type,
                           0x00000FC0u | 1u << (28 + m.index),
                           uint32_t{static_cast<uint16_t>(m.y)} << 16 | static_cast<uint16_t>(m.x)});
        patches->push_back({1, 0, PATCH_DWORD_ADDRESS, kResidualAt, command + 4, 0});
        return w;
    };
    const Moved hostile[] = {
        {"a pixel left of the surface", kForwardFrame, 0, 0, 0, -2, 0},
        {"a line above the surface", kForwardFrame, 0, 0, 0, 0, -2},
        {"the interpolated pixel right of the surface", kForwardFrame, kColumns - 1, 0, 0, 1, 0},
        {"the interpolated line below the surface", kForwardFrame, 0, kColumns - 1, 0, 0, 1},
        {"the backward reference a pixel past the right edge", kBackwardFrame, kColumns - 1, 1, 1, 2, 0},
        {"a field prediction half a field line below", kForwardField, 0, 1, 0, 0, 33},
        {"the farthest reach down and right", kForwardFrame, 2, 2, 0, 0x7FFF, 0x7FFF},
        {"the farthest reach up and left", kForwardFrame, 2, 2, 0, -0x8000, -0x8000},
    };
    for (const Moved& m : hostile) {
        SCOPED_TRACE(m.name);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const size_t loggedBefore = gpu_->Engine().MacroblockCommands().size();
        const ULONG submitted = gpu_->LastSubmittedFence();
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
        const std::vector<uint32_t> w = words(m, &patches);
        const auto r = RenderWithList(kApp, deviceA_, w, list, patches);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(gpu_->LastSubmittedFence(), submitted) << "nothing submitted";
        EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
        EXPECT_EQ(gpu_->Engine().MacroblockCommands().size(), loggedBefore);
        ExpectIsolated();
        ExpectGoodBufferRuns();
    }
    // To the edges: column 1 row 1 moved to pixel (0, 0); the last macroblock a field prediction to each field's last
    // line; a backward vector of column 0 to the right edge.
    const Moved edges[] = {
        {"to the top-left pixel", kForwardFrame, 1, 1, 0, -32, -32},
        {"a field prediction to the fields' last line", kForwardField, kColumns - 1, kColumns - 1, 0, 0, 0},
        {"the backward reference to the right edge", kBackwardFrame, 0, 0, 1, 96, 0},
    };
    for (const Moved& m : edges) {
        SCOPED_TRACE(m.name);
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
        const std::vector<uint32_t> w = words(m, &patches);
        const auto r = RenderWithList(kApp, deviceA_, w, list, patches);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        ASSERT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
        ASSERT_FALSE(gpu_->Engine().MacroblockCommands().empty());
        const auto& last = gpu_->Engine().MacroblockCommands().back();
        EXPECT_EQ(last.count, 5u);
        EXPECT_EQ(last.words[4], uint32_t{static_cast<uint16_t>(m.y)} << 16 | static_cast<uint16_t>(m.x));
    }
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
    ExpectIsolated();
}

// Each reference bounds the vectors by its own size: A's forward and backward references are decode surfaces of
// different heights (64 and 32 lines). A vector of macroblock row 1 moved down a line stays inside the 64-line
// reference and reaches past the 32-line one, whichever of the two that is: refused before anything reaches the
// engine, B keeps its pattern and A's next buffer runs. Where it stands, it reaches the engine.
TEST_F(ProcessIsolationTest, EachReferenceBoundsTheMotionVectorsByItsOwnSize) {
    StartTwoProcesses();
    constexpr uint32_t kColumns = kDecodeColumns, kShortLines = kDecodeSide / 2;
    const auto tall = AllocateDecodeSurface(kApp, deviceA_);
    const auto low = AllocateDecodeSurface(kApp, deviceA_, kShortLines);
    ASSERT_EQ(tall.status, STATUS_SUCCESS);
    ASSERT_EQ(low.status, STATUS_SUCCESS);
    // List entries: 0 the tall surface (also the target), 1 the short one, 2 A's other allocation (the residual).
    const std::vector<D3DDDI_ALLOCATIONLIST> list = {
        {tall.handles[0], 1, 0, 0}, {low.handles[0], 0, 0, 0}, {a_, 0, 0, 0}};
    constexpr uint32_t kResidualAt = 0x1000;
    constexpr uint32_t kFrame = 1u << 20, kFramePicture = 3u << 29;
    constexpr uint32_t kForwardFrame = 0x202, kBackwardFrame = 0x204;
    struct Moved {
        const char* name;
        uint32_t forwardEntry, backwardEntry;
        uint32_t type, index;
        int y;
        bool allowed;
    };
    const Moved cases[] = {
        {"a backward vector a line past the short backward reference", 0, 1, kBackwardFrame, 1, 2, false},
        {"a forward vector a line past the short forward reference", 1, 0, kForwardFrame, 0, 2, false},
        {"a backward vector where it stands", 0, 1, kBackwardFrame, 1, 0, true},
        {"a forward vector where it stands", 1, 0, kForwardFrame, 0, 0, true},
    };
    for (const Moved& m : cases) {
        SCOPED_TRACE(m.name);
        const uint32_t word = kColumns << 21 | kFrame;
        std::vector<uint32_t> w = {RegisterPacket(0x2020, 3),
                                   word,
                                   word,
                                   word,
                                   RegisterPacket(0x1D30, 1),
                                   kFramePicture | kColumns,
                                   MACROBLOCK_COMMAND | 0x18,
                                   0x40000000u,
                                   1u << 24 | m.type,
                                   0x00000FC0u | 1u << (28 + m.index),
                                   uint32_t{static_cast<uint16_t>(m.y)} << 16};
        const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {{m.forwardEntry, 0, PATCH_PAGE512_FIRST, 0, 4, 0},
                                                               {m.backwardEntry, 0, PATCH_PAGE512_FIRST + 1, 0, 8, 0},
                                                               {0, 0, PATCH_PAGE512_LAST, 0, 12, 0},
                                                               {2, 0, PATCH_DWORD_ADDRESS, kResidualAt, 28, 0}};
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const size_t loggedBefore = gpu_->Engine().MacroblockCommands().size();
        const ULONG submitted = gpu_->LastSubmittedFence();
        const auto r = RenderWithList(kApp, deviceA_, w, list, patches);
        if (m.allowed) {
            ASSERT_EQ(r.status, STATUS_SUCCESS);
            ASSERT_EQ(gpu_->WaitForFence(r.fence), STATUS_SUCCESS);
            EXPECT_EQ(gpu_->Engine().MacroblockCommands().size(), loggedBefore + 1);
        } else {
            EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(gpu_->LastSubmittedFence(), submitted) << "nothing submitted";
            EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
            EXPECT_EQ(gpu_->Engine().MacroblockCommands().size(), loggedBefore);
        }
        ExpectIsolated();
        ExpectGoodBufferRuns();
    }
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
}

// The graphics kernel refuses a handle of another process in a buffer's allocation list before the miniport sees
// the buffer, whatever the buffer does with it: A's draw that takes its three vertices from B's allocation (listed by
// B's handle), and the same draw from A's own allocation with B's handle listed for a stream the draw does not fetch
// (nothing bound there), are refused; nothing is submitted, the engine reads nothing of B, and A's next good buffer
// runs. The same draw with A's own handles runs.
TEST_F(ProcessIsolationTest, AHandleOfAnotherProcessIsRefusedBeforeTheMiniport) {
    StartTwoProcesses();
    // The draw of "index-buffer draw ending at the last byte" with its stream on list entry 1: the scissor, the
    // render target at A's row 4, one stream, stream 0 at entry 1 and stream 1 at entry 2 (0: nothing bound), and
    // three 16-bit indices at A's last six bytes.
    const std::vector<uint32_t> draw = {RegisterPacket(0x1F08, 1),
                                        0,
                                        RegisterPacket(kTargetRegister, 4),
                                        0,
                                        1u << 18 | kPitch,
                                        0,
                                        0,
                                        RegisterPacket(0x1C00, 1),
                                        0,
                                        RegisterPacket(0x1C10, 2),
                                        0,
                                        0,
                                        kIndexBufferDraw16x3,
                                        0};
    const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {{0, 0, kTargetClass, 4 * kPitch, 12, 0},
                                                           {1, 0, PATCH_KIND_BIT0_FIRST, 0, 40, 0},
                                                           {2, 0, PATCH_KIND_BIT0_FIRST + 1, 0, 44, 0},
                                                           {0, 0, PATCH_SPLIT, kBytes - 6, 52, 0}};
    std::memset(memoryA_->host + kBytes - 6, 0, 6); // indices 0, 0, 0
    struct Listed {
        const char* name;
        D3DKMT_HANDLE stream, unfetched;
    };
    for (const Listed& l : {Listed{"the vertices from B's allocation", b_, a_},
                            Listed{"B's handle for a stream the draw does not fetch", a_, b_}}) {
        SCOPED_TRACE(l.name);
        const size_t streamBefore = gpu_->Engine().Stream().size();
        const ULONG submitted = gpu_->LastSubmittedFence();
        const auto r =
            RenderWithList(kApp, deviceA_, draw, {{a_, 1, 0, 0}, {l.stream, 0, 0, 0}, {l.unfetched, 0, 0, 0}}, patches);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.fence, 0u);
        EXPECT_EQ(gpu_->LastSubmittedFence(), submitted) << "nothing submitted";
        EXPECT_EQ(gpu_->Engine().Stream().size(), streamBefore) << "nothing reached the engine";
        EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
        ExpectIsolated();
        ExpectGoodBufferRuns();
    }
    // With A's own handles the same draw runs.
    const auto own = RenderWithList(kApp, deviceA_, draw, {{a_, 1, 0, 0}, {a_, 0, 0, 0}, {a_, 0, 0, 0}}, patches);
    ASSERT_EQ(own.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu_->WaitForFence(own.fence), STATUS_SUCCESS);
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
    ExpectIsolated();
}
