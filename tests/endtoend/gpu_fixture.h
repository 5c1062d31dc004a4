// The miniport module loaded as the graphics kernel loads it, an adapter started in the adapter model by the
// graphics kernel's scheduler, and command buffers built by hand in the memory of a user process.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "miniport/core/entry_points.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "shared/allocation_data.h"
#include "shared/command_words.h"
#include "shared/escape_records.h"
#include "shared/identifiers.h"
#include "support/allocation_call.h"
#include "support/check_trailer.h"
#include "support/kernel_fixture.h"

namespace orx_test {

inline constexpr plat::ProcessId kApp = 0x4D20;

inline uint32_t RegisterPacket(uint32_t reg, uint32_t count) {
    return REGISTER_PACKET | (count - 1) << 18 | reg;
}

// Address registers the miniport's intake takes with a patch entry of the class the user-mode driver gives
// them: the render target (class 1) and the deferred depth buffer (class 9), both the plain address for
// local memory. A packet from kTargetRegister with three values reaches kDepthRegister as its third.
inline constexpr uint32_t kTargetRegister = 0x2040;
inline constexpr uint32_t kTargetClass = PATCH_PLAIN_FAMILY_FIRST;
inline constexpr uint32_t kDepthRegister = 0x2048;
inline constexpr uint32_t kDepthClass = PATCH_PLAIN_FAMILY_LAST;
// A register that carries no address: filler the intake passes as it is.
inline constexpr uint32_t kPlainRegister = 0x1F1C;

class GpuTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        plat::dxgk::ResetGraphicsKernel();
        plat::CreateProcess(kApp);
        user_.assign(0x40000, 0);
        plat::AddUserRange(kApp, user_.data(), user_.size());
        ASSERT_EQ(DriverEntry(&driver_, &registryPath_), STATUS_SUCCESS);
    }
    void TearDown() override {
        gpu_.reset();
        EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
        EXPECT_EQ(plat::dxgk::LiveHandles(), 0u);
        if (driver_.InitData.DxgkDdiUnload)
            driver_.InitData.DxgkDdiUnload();
        plat::DestroyProcess(kApp);
        KernelTest::TearDown();
    }

    plat::dxgk::GpuScheduler& Start(const plat::dxgk::GpuOptions& options = {}) {
        gpu_ = std::make_unique<plat::dxgk::GpuScheduler>(driver_.InitData);
        EXPECT_EQ(gpu_->Start(options), STATUS_SUCCESS) << plat::DebugOutput();
        return *gpu_;
    }
    uint32_t NewDevice() {
        uint32_t device = 0;
        EXPECT_EQ(gpu_->CreateDevice(&device), STATUS_SUCCESS);
        return device;
    }

    // Copies the words into the process's memory at a byte offset; the address the runtime would pass.
    const void* Place(const std::vector<uint32_t>& words, size_t at = 0) {
        std::memcpy(user_.data() + at, words.data(), words.size() * 4);
        return user_.data() + at;
    }
    plat::dxgk::GpuScheduler::RenderResult Render(uint32_t device, const std::vector<uint32_t>& words,
                                                  const std::vector<D3DDDI_ALLOCATIONLIST>& allocations = {},
                                                  const std::vector<D3DDDI_PATCHLOCATIONLIST>& patches = {}) {
        plat::dxgk::GpuScheduler::RenderRequest r;
        r.device = device;
        r.caller = kApp;
        r.command = Place(words);
        r.commandLength = static_cast<ULONG>(words.size() * 4);
        r.allocations = allocations.data();
        r.allocationCount = static_cast<ULONG>(allocations.size());
        r.patches = patches.data();
        r.patchCount = static_cast<ULONG>(patches.size());
        return gpu_->Render(r);
    }

    // A fence slot held by the process from the fence escape, as a sync record takes one; 0 when refused.
    ULONG HoldFenceSlot(plat::ProcessId caller = kApp) {
        ESCAPE_FENCE_REQUEST r{FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE, 0, 0};
        const NTSTATUS status = gpu_->Escape(caller, &r, sizeof r);
        EXPECT_EQ(status, STATUS_SUCCESS);
        return NT_SUCCESS(status) ? static_cast<ULONG>(r.Result) : 0;
    }

    // One allocation of the user-mode kind (a request without surface records) in a segment kind; created
    // through `device` when one is given (opened on that device only).
    D3DKMT_HANDLE Allocate(uint32_t segmentKind, uint32_t bytes, uint32_t device = 0) {
        plat::dxgk::AllocateResult r = gpu_->CreateAllocations(kApp, UserAllocationCall(segmentKind, bytes), device);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        return r.handles.empty() ? 0 : r.handles[0];
    }

    // An allocation of `bytes` in local memory described as a surface of the macroblock decoder's own format (0x102F,
    // 16 bits a pixel), `width` x `lines` pixels at `pitch` bytes a line, as the user-mode driver creates a decode
    // target: its descriptor in the caller's user memory at kDecodeDescriptorAt.
    static constexpr size_t kDecodeDescriptorAt = 0x3F000;
    D3DKMT_HANDLE AllocateDecodeSurface(uint32_t width, uint32_t lines, uint32_t pitch, uint32_t bytes,
                                        uint32_t device = 0) {
        UMD_SURFACE_DESC d{};
        d.Width = d.AlignedWidth = width;
        d.Height = d.AlignedHeight = lines;
        d.BitsPerPixel = 16;
        d.AlignedPitch = pitch;
        d.FormatCode = 0x102F;
        d.EmbeddedAllocation = d.CurrentAllocation = reinterpret_cast<const void*>(uintptr_t(0x7F002000));
        std::memcpy(user_.data() + kDecodeDescriptorAt, &d, sizeof d);
        plat::dxgk::AllocateCall call = UserAllocationCall(UMD_SEGMENT_LOCAL, bytes);
        UMD_ALLOCATION_PRIVATE_DATA pd;
        std::memcpy(&pd, call.allocationData[0].data(), sizeof pd);
        pd.Data.SurfaceDesc = reinterpret_cast<const UMD_SURFACE_DESC*>(user_.data() + kDecodeDescriptorAt);
        std::memcpy(call.allocationData[0].data(), &pd, sizeof pd);
        plat::dxgk::AllocateResult r = gpu_->CreateAllocations(kApp, call, device);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        return r.handles.empty() ? 0 : r.handles[0];
    }

    std::vector<uint8_t> user_;
    DRIVER_OBJECT driver_;
    UNICODE_STRING registryPath_{};
    std::unique_ptr<plat::dxgk::GpuScheduler> gpu_;
};

} // namespace orx_test
