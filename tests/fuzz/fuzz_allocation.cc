// DxgkDdiCreateAllocation, DxgkDdiOpenAllocation, DxgkDdiDescribeAllocation and DxgkDdiDestroyAllocation as
// the graphics kernel calls them for a user process. An input is one allocate call: one to three
// allocations, each with private data of any size (a valid request changed at chosen offsets, or raw bytes),
// the resource's private data (the user-mode driver's marker or raw bytes), and whether the call creates a
// resource. What the miniport accepts is placed, opened by the device (with one more handle the input
// names), described, and destroyed again.
//
// Checked after every input: the live counts (pool, handles, contiguous memory, ...) are back.
#include <cstdio>
#include <cstdlib>

#include "platform/dxgk/allocation_records.h"
#include "platform/kernel/control.h"
#include "shared/allocation_data.h"
#include "shared/identifiers.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr size_t kInputsPerStart = 4096;

struct Rig {
    orx_fuzz::GpuRig gpu;
    uint32_t device = 0;
    orx_fuzz::LiveCounts counts;
    size_t inputs = 0;
};

std::vector<uint8_t> AllocationData(Input& in) {
    const uint8_t mode = in.Byte();
    if (mode & 1) { // raw bytes of any length
        return in.Bytes(in.Byte());
    }
    UMD_ALLOCATION_PRIVATE_DATA pd{};
    pd.Data.SegmentKind = (mode >> 1) % 5;
    pd.Data.Size = 0x1000u << ((mode >> 4) % 4);
    pd.Data.Alignment = 0x1000;
    std::vector<uint8_t> bytes(sizeof pd);
    std::memcpy(bytes.data(), &pd, sizeof pd);
    // Words changed at chosen offsets.
    const uint32_t changes = in.Byte() % 8;
    for (uint32_t i = 0; i < changes; ++i) {
        const size_t at = in.Byte() % (sizeof pd - 3);
        const uint32_t w = in.Word();
        std::memcpy(bytes.data() + at, &w, sizeof w);
    }
    // A length other than the record's.
    if (mode & 0x80)
        bytes.resize(in.Byte() % (sizeof pd + 16));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig* rigPtr = new Rig;
    Rig& rig = *rigPtr;
    if (orx_fuzz::Recycle(rig.inputs, kInputsPerStart)) {
        plat::dxgk::GpuOptions options;
        options.agpApertureBytes = 0x1000000;
        rig.gpu.Start(options);
        rig.device = rig.gpu.NewDevice();
        rig.counts = orx_fuzz::TakeCounts();
    }
    plat::dxgk::GpuScheduler& gpu = rig.gpu.Gpu();

    Input in(data, size);
    const uint8_t shape = in.Byte();
    plat::dxgk::AllocateCall call;
    const uint32_t count = 1 + shape % 3;
    call.createResource = (shape >> 2) & 1;
    for (uint32_t i = 0; i < count; ++i)
        call.allocationData.push_back(AllocationData(in));
    if ((shape >> 3) & 1) {
        call.resourceData = in.Bytes(in.Byte() % 33);
    } else {
        const uint32_t marker = RESOURCE_MARKER;
        call.resourceData.resize(sizeof marker);
        std::memcpy(call.resourceData.data(), &marker, sizeof marker);
    }
    const D3DKMT_HANDLE stranger = in.Word();

    const plat::dxgk::AllocateResult made = gpu.CreateAllocations(orx_fuzz::kApp, call);
    if (made.status == STATUS_SUCCESS) {
        // Opened by the device, as when another process's device opens a shared resource.
        std::vector<DXGK_OPENALLOCATIONINFO> entries;
        for (D3DKMT_HANDLE h : made.handles)
            entries.push_back(DXGK_OPENALLOCATIONINFO{h, nullptr, 0, nullptr});
        entries.push_back(DXGK_OPENALLOCATIONINFO{stranger, nullptr, 0, nullptr});
        DXGKARG_OPENALLOCATION open{};
        open.NumAllocations = static_cast<ULONG>(entries.size());
        open.pOpenAllocation = entries.data();
        gpu.Table().DxgkDdiOpenAllocation(gpu.DriverDevice(rig.device), &open);
        // ... and closed again by the device before the allocations go.
        std::vector<HANDLE> opened;
        for (const DXGK_OPENALLOCATIONINFO& e : entries)
            opened.push_back(e.hDeviceSpecificAllocation);
        const DXGKARG_CLOSEALLOCATION close{static_cast<ULONG>(opened.size()), opened.data()};
        gpu.Table().DxgkDdiCloseAllocation(gpu.DriverDevice(rig.device), &close);
        // Described, as for a primary the graphics kernel is asked to show.
        for (const DXGK_ALLOCATIONINFO& info : made.info) {
            DXGKARG_DESCRIBEALLOCATION describe{};
            describe.hAllocation = info.hAllocation;
            gpu.Table().DxgkDdiDescribeAllocation(gpu.Adapter(), &describe);
        }
        if (gpu.DestroyAllocations(made.handles, made.hResource, call.createResource) != STATUS_SUCCESS) {
            std::fprintf(stderr, "allocation: the allocations it made were not destroyed\n");
            std::abort();
        }
    }
    gpu.Callbacks().ClearLog();
    plat::ClearDebugOutput();
    orx_fuzz::ExpectCounts(rig.counts, "allocation", "after the allocations were destroyed");
    return 0;
}
