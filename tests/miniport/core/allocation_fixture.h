// A started adapter as the allocation entry points see it, a calling user process with user memory, and
// builders for the private data the user-mode driver sends.
#pragma once

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "miniport/core/allocations.h"
#include "miniport/core/entry_points.h"
#include "platform/dxgk/allocation_service.h"
#include "platform/dxgk/graphics_kernel.h"
#include "support/kernel_fixture.h"

namespace orx_test {

inline constexpr plat::ProcessId kCaller = 0x1234;
inline constexpr plat::ProcessId kOtherProcess = 0x5678;

// What one user allocation is made of: the request, and whether it points at a descriptor and a creation
// record (both placed in the caller's user memory).
struct UserAllocationSpec {
    UMD_ALLOCATION_DATA data{};
    bool withDesc = true;
    UMD_SURFACE_DESC desc{};
    bool withCreateInfo = false;
    SURFACE_CREATE_INFO createInfo{};
};

class AllocationTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        plat::dxgk::ResetGraphicsKernel();
        ASSERT_EQ(DxgkDdiAddDevice(nullptr, &context_), STATUS_SUCCESS);
        view_ = static_cast<VIEW_EXTENSION*>(context_);
        baselineBlocks_ = plat::PoolLiveBlocks();
        baselineTagged_ = plat::PoolLiveBlocks(NonPagedPool, ORX_POOL_TAG);
        hw_ = std::make_unique<HW_DEVICE_EXTENSION>();
        std::memset(hw_.get(), 0, sizeof(HW_DEVICE_EXTENSION));
        view_->HwDeviceExtension = hw_.get();
        view_->DxgkInterface = callbacks_.Interface();
        view_->ChipFamily = 1;
        SetAperture(2);
        hw_->VideoMemorySize = 0x10000000;
        // 400 MHz x 128 bits x 2: an estimate of 3968, above the aperture threshold.
        hw_->MemoryClock = 400;
        hw_->MemoryBusWidth = 128;
        hw_->MemoryTransfersPerClock = 2;
        plat::SetCurrentProcess(kCaller);
        // The caller owns the first kUserBytes; the slack behind them is host memory outside its range.
        user_.assign(kUserBytes + kSlackBytes, 0);
        plat::AddUserRange(kCaller, user_.data(), kUserBytes);
    }
    void TearDown() override {
        plat::SetCurrentProcess(plat::kSystemProcess);
        view_->HwDeviceExtension = nullptr;
        DxgkDdiRemoveDevice(context_);
        KernelTest::TearDown();
    }

    void SetAperture(ULONG id) {
        view_->SystemSegmentId = 0;
        view_->LocalSegmentId = 1;
        view_->ApertureSegmentId = id;
        view_->GartSegmentId = 0;
    }

    // The next free spot of the caller's user memory, big enough for `bytes`.
    void* UserSpot(size_t bytes) {
        size_t at = (userUsed_ + 15) & ~size_t(15);
        EXPECT_LE(at + bytes, kUserBytes);
        userUsed_ = at + bytes;
        return user_.data() + at;
    }
    const UMD_SURFACE_DESC* PlaceDesc(const UMD_SURFACE_DESC& desc) {
        void* at = UserSpot(sizeof desc);
        std::memcpy(at, &desc, sizeof desc);
        return static_cast<const UMD_SURFACE_DESC*>(at);
    }
    const SURFACE_CREATE_INFO* PlaceCreateInfo(const SURFACE_CREATE_INFO& info) {
        void* at = UserSpot(sizeof info);
        std::memcpy(at, &info, sizeof info);
        return static_cast<const SURFACE_CREATE_INFO*>(at);
    }

    // A descriptor of a surface the user-mode driver built: both record addresses equal.
    static UMD_SURFACE_DESC Desc(ULONG width, ULONG height, ULONG bpp, ULONG kindFlags) {
        UMD_SURFACE_DESC d{};
        d.KindFlags = kindFlags;
        d.Width = width;
        d.Height = height;
        d.AlignedWidth = (width + 31) & ~31u;
        d.AlignedHeight = (height + 31) & ~31u;
        d.BitsPerPixel = bpp;
        d.AlignedPitch = d.AlignedWidth * bpp / 8;
        d.TilesAcross = d.AlignedPitch / 128;
        d.FormatCode = bpp << 8 | 0x3C;
        for (int i = 0; i < 32; ++i)
            d.PixelFormat[i] = static_cast<UCHAR>(0xA0 + i);
        d.EmbeddedAllocation = d.CurrentAllocation = reinterpret_cast<const void*>(uintptr_t(0x7F001000));
        return d;
    }

    // A request of `size` bytes whose descriptor is a 32-bit surface 256 pixels wide (a 1 KB pitch), with as
    // many rows as fit the size, up to 64, and no rows aligned beyond them.
    static UserAllocationSpec Spec(ULONG segmentKind, ULONG size = 0x10000) {
        UserAllocationSpec s;
        s.data.SegmentKind = segmentKind;
        s.data.Size = size;
        s.data.Alignment = 0x1000;
        s.desc = Desc(256, std::min<ULONG>(64, size / 1024), 32, 0);
        s.desc.AlignedHeight = s.desc.Height;
        return s;
    }

    // The private data of a spec: the request (with its pointers into user memory), then the creation
    // record copy.
    std::vector<uint8_t> PrivateData(const UserAllocationSpec& spec) {
        UMD_ALLOCATION_PRIVATE_DATA pd{};
        pd.Data = spec.data;
        if (spec.withDesc)
            pd.Data.SurfaceDesc = PlaceDesc(spec.desc);
        if (spec.withCreateInfo) {
            pd.Data.CreateInfo = PlaceCreateInfo(spec.createInfo);
            pd.CreateInfoCopy = spec.createInfo;
        }
        std::vector<uint8_t> bytes(sizeof pd);
        std::memcpy(bytes.data(), &pd, sizeof pd);
        return bytes;
    }

    // DxgkDdiCreateAllocation with user private data (the resource marker as resource data).
    NTSTATUS CreateUser(std::vector<std::vector<uint8_t>>& data, std::vector<DXGK_ALLOCATIONINFO>& info, bool resource,
                        HANDLE* hResource) {
        info.assign(data.size(), DXGK_ALLOCATIONINFO{});
        for (size_t i = 0; i < data.size(); ++i) {
            info[i].pPrivateDriverData = data[i].empty() ? nullptr : data[i].data();
            info[i].PrivateDriverDataSize = static_cast<ULONG>(data[i].size());
        }
        uint32_t marker = RESOURCE_MARKER;
        DXGKARG_CREATEALLOCATION args{};
        args.pPrivateDriverData = &marker;
        args.PrivateDriverDataSize = sizeof marker;
        args.NumAllocations = static_cast<ULONG>(info.size());
        args.pAllocationInfo = info.data();
        args.hResource = hResource ? *hResource : nullptr;
        args.Flags.Resource = resource ? 1 : 0;
        NTSTATUS s = DxgkDdiCreateAllocation(context_, &args);
        if (hResource)
            *hResource = args.hResource;
        return s;
    }
    NTSTATUS CreateOne(const UserAllocationSpec& spec, DXGK_ALLOCATIONINFO* out) {
        std::vector<std::vector<uint8_t>> data{PrivateData(spec)};
        std::vector<DXGK_ALLOCATIONINFO> info;
        NTSTATUS s = CreateUser(data, info, false, nullptr);
        *out = info[0];
        return s;
    }

    // Standard private data through DxgkDdiGetStandardAllocationDriverData.
    NTSTATUS GetStandard(D3DKMDT_STANDARDALLOCATION_TYPE type, ULONG width, ULONG height, D3DDDIFORMAT format,
                         DRIVER_ALLOCATION* out, ULONG* pitch = nullptr, ULONG sourceId = 0,
                         D3DDDI_RATIONAL refresh = {60, 1}) {
        D3DKMDT_SHAREDPRIMARYSURFACEDATA primary{width, height, format, refresh, sourceId};
        D3DKMDT_SHADOWSURFACEDATA shadow{width, height, format, 0xEEEE};
        D3DKMDT_STAGINGSURFACEDATA staging{width, height, 0xEEEE};
        DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA args{};
        args.StandardAllocationType = type;
        if (type == D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE)
            args.pCreateShadowSurfaceData = &shadow;
        else if (type == D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE)
            args.pCreateStagingSurfaceData = &staging;
        else
            args.pCreateSharedPrimarySurfaceData = &primary;
        args.pAllocationPrivateDriverData = out;
        args.AllocationPrivateDriverDataSize = sizeof(DRIVER_ALLOCATION);
        NTSTATUS s = DxgkDdiGetStandardAllocationDriverData(context_, &args);
        if (pitch)
            *pitch = type == D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE    ? shadow.Pitch
                     : type == D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE ? staging.Pitch
                                                                         : 0;
        return s;
    }
    // DxgkDdiCreateAllocation with a standard record as the only allocation and no resource data.
    NTSTATUS CreateStandard(const DRIVER_ALLOCATION& record, DXGK_ALLOCATIONINFO* out) {
        DRIVER_ALLOCATION copy = record;
        *out = DXGK_ALLOCATIONINFO{};
        out->pPrivateDriverData = &copy;
        out->PrivateDriverDataSize = sizeof copy;
        DXGKARG_CREATEALLOCATION args{};
        args.NumAllocations = 1;
        args.pAllocationInfo = out;
        NTSTATUS s = DxgkDdiCreateAllocation(context_, &args);
        out->pPrivateDriverData = nullptr;
        return s;
    }

    void Destroy(std::initializer_list<HANDLE> handles) {
        std::vector<HANDLE> list(handles);
        DXGKARG_DESTROYALLOCATION args{};
        args.NumAllocations = static_cast<ULONG>(list.size());
        args.pAllocationList = list.data();
        EXPECT_EQ(DxgkDdiDestroyAllocation(context_, &args), STATUS_SUCCESS);
    }
    void DestroyResource(HANDLE hResource) {
        DXGKARG_DESTROYALLOCATION args{};
        args.hResource = hResource;
        args.Flags.DestroyResource = 1;
        EXPECT_EQ(DxgkDdiDestroyAllocation(context_, &args), STATUS_SUCCESS);
    }

    // Pool blocks alive beyond the adapter's own: all of them, and the driver's non-paged tagged ones.
    size_t NewBlocks() const { return plat::PoolLiveBlocks() - baselineBlocks_; }
    size_t NewTaggedBlocks() const { return plat::PoolLiveBlocks(NonPagedPool, ORX_POOL_TAG) - baselineTagged_; }

    static DRIVER_ALLOCATION* Record(HANDLE h) { return static_cast<DRIVER_ALLOCATION*>(h); }
    static DEVICE_ALLOCATION* Opened(HANDLE h) { return static_cast<DEVICE_ALLOCATION*>(h); }

    static constexpr size_t kUserBytes = 0x10000;
    static constexpr size_t kSlackBytes = 512;
    PVOID context_ = nullptr;
    VIEW_EXTENSION* view_ = nullptr;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw_;
    plat::dxgk::AdapterCallbacks callbacks_;
    std::vector<uint8_t> user_;
    size_t userUsed_ = 0;
    size_t baselineBlocks_ = 0;
    size_t baselineTagged_ = 0;
};

} // namespace orx_test
