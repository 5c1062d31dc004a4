// A started adapter as the submission path sees it: the register model with its command processor behind
// the register window, a fence page, segment ids, the graphics kernel's callbacks and the hardware mutex;
// local video memory and an aperture range the engine fetches from.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "miniport/core/entry_points.h"
#include "miniport/core/render_patch.h"
#include "miniport/core/submission.h"
#include "platform/adapter/command_processor.h"
#include "platform/dxgk/graphics_kernel.h"
#include "support/kernel_fixture.h"

namespace orx_test {

// The two bus ranges are 64 KB each in the rig and do not overlap, so an address in the stream
// shows which segment it came from.
inline constexpr ULONG kLocalBus = 0x00100000;
inline constexpr ULONG kApertureBus = 0x20000000;
// Five different values, so that a word taken from the wrong position changes the expected
// sequence.
inline constexpr ULONG kW[5] = {0x0A0B0C0D, 0x11111111, 0x22222222, 0x33333333, 0x44444444};

// One adapter: its model, processor, records and fence page.
struct SubmitRig {
    // The order of construction matters. The extension, the view and the register window are
    // linked first, then the fence page is allocated and filled, and the fence tracking is reset
    // last. A second rig in the same test passes claimPorts as false, leaving the ports with the
    // first.
    explicit SubmitRig(LONG family, bool claimPorts = true)
        : model(claimPorts), processor(model, family == 9 || family == 11) {
        adapter = std::make_unique<ADAPTER_CONTEXT>();
        std::memset(adapter.get(), 0, sizeof(ADAPTER_CONTEXT));
        hw = std::make_unique<HW_DEVICE_EXTENSION>();
        std::memset(hw.get(), 0, sizeof(HW_DEVICE_EXTENSION));
        view = &adapter->View[0];
        view->HwDeviceExtension = hw.get();
        view->ChipFamily = family;
        view->InterruptMask = 0x67;
        view->SystemSegmentId = 0;
        view->LocalSegmentId = 1;
        view->ApertureSegmentId = 2;
        std::memcpy(view->EngineInitWords, kW, sizeof kW);
        view->DxgkInterface = callbacks.Interface();
        hw->MmioBase = model.Window();
        hw->CommandWindow = model.Window() + COMMAND_WINDOW_OFFSET;
        InstallPortIoOps(hw.get(), false);
        KeInitializeMutex(&mutex, 0);
        hw->HardwareMutex = &mutex;
        hw->OwnerView = view;
        PHYSICAL_ADDRESS low{}, high{}, boundary{};
        // The page must lie below 4 GB, because its address register at 0x8520 is given the low 32
        // bits only.
        high.QuadPart = 0xFFFFFFFF;
        page = static_cast<UCHAR*>(
            MmAllocateContiguousMemorySpecifyCache(FENCE_PAGE_BYTES, low, high, boundary, MmCached));
        std::memset(page, 0, FENCE_PAGE_BYTES);
        view->FencePageVirtual = page;
        view->FencePagePhysical = MmGetPhysicalAddress(page);
        SetFence(0, FENCE_NOT_WRITTEN);
        SetFence(1, FENCE_NOT_WRITTEN);
        // The address is set as a re-arm would have left it, so tests that call SubmitDmaBuffer
        // directly get their fences written. The re-arm test sets it back to 0.
        model.MmioSet(0x8520, view->FencePagePhysical.u.LowPart);
        ResetFenceTracking(hw.get());
        local.assign(0x10000, 0);
        aperture.assign(0x10000, 0);
        // The processor is given raw pointers into these vectors, so they must not be resized
        // afterwards.
        processor.MapLocalMemory(kLocalBus, local.data(), local.size());
        processor.MapAperture(kApertureBus, aperture.data(), aperture.size());
    }
    // The page is the one resource freed by hand; the other members release themselves.
    ~SubmitRig() { MmFreeContiguousMemorySpecifyCache(page, FENCE_PAGE_BYTES, MmCached); }

    // A slot is 16 bytes long with its fence in the last four: slot 0 (completion) at byte 12,
    // slot 1 (preemption) at byte 28.
    ULONG Fence(ULONG slot) const {
        ULONG v;
        std::memcpy(&v, page + 16 * slot + 12, 4);
        return v;
    }
    void SetFence(ULONG slot, ULONG value) { std::memcpy(page + 16 * slot + 12, &value, 4); }

    // Submission arguments of `dwords` dwords at the start of a segment's memory.
    DXGKARG_SUBMITCOMMAND Args(ULONG segment, ULONG dwords, ULONG fence) const {
        DXGKARG_SUBMITCOMMAND a{};
        a.DmaBufferSegmentId = segment;
        a.DmaBufferPhysicalAddress.QuadPart = segment == 2 ? kApertureBus : kLocalBus;
        a.DmaBufferSubmissionStartOffset = 0;
        a.DmaBufferSubmissionEndOffset = dwords * 4;
        a.SubmissionFenceId = fence;
        return a;
    }

    // The processor is built from a reference to the model, so the model has to stay declared
    // before it.
    plat::adapter::RegisterModel model;
    plat::adapter::CommandProcessor processor;
    plat::dxgk::AdapterCallbacks callbacks;
    std::unique_ptr<ADAPTER_CONTEXT> adapter;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw;
    VIEW_EXTENSION* view = nullptr;
    KMUTEX mutex{};
    UCHAR* page = nullptr;
    std::vector<uint8_t> local, aperture;
};

// The engine synchronisation sequence a family gets, written out word by word.
inline std::vector<ULONG> SyncWords(LONG family) {
    if (family == 9 || family == 10)
        return {0x9EE02069, 0,          0x918C2069, 0,          0x90002050, 0x80000007, 0x98002069,
                0,          0x90042069, 0,          0x90002050, kW[0],      0x98002069, 0};
    if (family == 11)
        return {0x9EE02069, 0,     0x918C2069, 0,     0x90002050, 0x8000000F, 0x98002069, 0,          0x90042069, 0,
                0x90002050, kW[0], 0x900C2054, kW[1], kW[2],      kW[3],      kW[4],      0x98002069, 0};
    return {0x9EE02069, 0,          0x918C2069, 0,          0x90002050, 0x80000000, 0x97102069,
            0,          0x90042069, 0,          0x90002050, kW[0],      0x97102069, 0};
}

inline std::vector<ULONG> Cat(std::initializer_list<std::vector<ULONG>> parts) {
    std::vector<ULONG> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class SubmitTest : public KernelTest {
protected:
    // The graphics kernel's state is reset for each test, so notifications from an earlier one
    // cannot appear in its counts.
    void SetUp() override {
        KernelTest::SetUp();
        plat::dxgk::ResetGraphicsKernel();
    }
    std::vector<ULONG> Stream(const SubmitRig& rig) const {
        return std::vector<ULONG>(rig.processor.Stream().begin(), rig.processor.Stream().end());
    }
};

} // namespace orx_test
