// DxgkDdiCreateAllocation, DxgkDdiOpenAllocation, DxgkDdiDescribeAllocation and DxgkDdiDestroyAllocation as
// the graphics kernel calls them for a user process. An input is one allocate call: one to three
// allocations, each with private data of any size (a valid request changed at chosen offsets, or raw bytes,
// and, when the input asks, a surface descriptor placed in the process's memory, built from a plausible
// surface and changed at chosen offsets, possibly running past the end of the process's memory), the
// resource's private data (the user-mode driver's marker or raw bytes), and whether the call creates a
// resource. What the miniport accepts is placed, opened by the device (with one more handle the input
// names), described, filled by a colour-fill present over the surface its descriptor names, and destroyed
// again.
//
// Checked after every input: the live counts (pool, handles, contiguous memory, ...) are back, the engine
// reached nothing outside the presents' allocations (the adapter model reports such an access as a GPU
// fault), and an allocation of another process placed right after the input's allocations (created through
// another device, holding a known pattern) is unchanged after the presents.
#include <cstdio>
#include <cstdlib>

#include "platform/dxgk/allocation_records.h"
#include "platform/kernel/control.h"
#include "shared/allocation_data.h"
#include "shared/identifiers.h"
#include "tests/fuzz/fuzz_rig.h"
#include "tests/support/allocation_call.h"

namespace {

using orx_fuzz::Input;

// The adapter starts once. The graphics kernel stand-in places by a bump allocator that never takes back the
// space of destroyed allocations (a real one reuses it): the harness takes the placement mark after its
// start, and gives back what an input placed once the input's allocations and the other process's one are
// destroyed, so that every input places its allocations where the one before placed them. The adapter starts
// afresh only before an input when local memory has less room left than an input's allocations can take
// (three of at most 32 KB each as the harness builds them, more when the input changes the size word) and the
// other process's one: so that a refusal of the other process's allocation is never the leftovers of the
// inputs before.
constexpr uint32_t kFreshRoom = 0x1000000; // 16 MB of local memory
constexpr plat::ProcessId kOther = 0x4E30;
constexpr uint32_t kOtherBytes = 0x2000;
constexpr uint8_t kOtherPattern = 0xB5;
constexpr size_t kDescriptorSpacing = 0x400; // each allocation's descriptor in the process's memory

struct Rig {
    orx_fuzz::GpuRig gpu;
    uint32_t device = 0, otherDevice = 0;
    orx_fuzz::LiveCounts counts;
    std::vector<uint32_t> placementMark;
};

// A surface descriptor as the user-mode driver builds it for a plausible surface, then changed at chosen
// offsets; placed in the process's memory at `at` (cut where that memory ends).
const UMD_SURFACE_DESC* PlaceDescriptor(Input& in, Rig& rig, size_t at, uint32_t bytes, RECT& surface) {
    static constexpr uint32_t kBits[] = {8, 16, 32, 64, 128};
    const uint8_t shape = in.Byte();
    UMD_SURFACE_DESC d{};
    d.KindFlags = in.Word();
    d.BitsPerPixel = kBits[shape % std::size(kBits)];
    d.Width = d.AlignedWidth = 16u << ((shape >> 3) % 7);
    const uint32_t pitch = d.Width * d.BitsPerPixel / 8;
    d.AlignedPitch = pitch;
    d.Height = d.AlignedHeight = pitch ? bytes / pitch : 0;
    d.TilesAcross = pitch / 128;
    d.FormatCode = d.BitsPerPixel << 8 | in.Byte();
    std::vector<uint8_t> raw(sizeof d);
    std::memcpy(raw.data(), &d, sizeof d);
    const uint32_t changes = in.Byte() % 6;
    for (uint32_t i = 0; i < changes; ++i) {
        const size_t offset = in.Byte() % (sizeof d - 3);
        const uint32_t w = in.Word();
        std::memcpy(raw.data() + offset, &w, sizeof w);
    }
    std::memcpy(&d, raw.data(), sizeof d);
    surface = RECT{0, 0, static_cast<LONG>(d.Width), static_cast<LONG>(d.Height)};
    // A descriptor at the very end of the process's memory, so that its last bytes lie outside it.
    if (shape & 0x80)
        at = orx_fuzz::kUserBytes - sizeof d / (1 + in.Byte() % 4);
    const size_t room = orx_fuzz::kUserBytes - at;
    std::memcpy(rig.gpu.User() + at, raw.data(), raw.size() < room ? raw.size() : room);
    return reinterpret_cast<const UMD_SURFACE_DESC*>(rig.gpu.User() + at);
}

std::vector<uint8_t> AllocationData(Input& in, Rig& rig, size_t index, RECT& surface) {
    const uint8_t mode = in.Byte();
    if (mode & 1) { // raw bytes of any length
        return in.Bytes(in.Byte());
    }
    UMD_ALLOCATION_PRIVATE_DATA pd{};
    pd.Data.SegmentKind = (mode >> 1) % 5;
    pd.Data.Size = 0x1000u << ((mode >> 4) % 4);
    pd.Data.Alignment = 0x1000;
    if (mode & 0x40)
        pd.Data.SurfaceDesc = PlaceDescriptor(in, rig, index * kDescriptorSpacing, pd.Data.Size, surface);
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

// The bytes left in local memory for the stand-in's placement.
uint32_t LocalRoom(plat::dxgk::GpuScheduler& gpu) {
    for (const plat::dxgk::GpuSegment& s : gpu.Segments())
        if (!(s.flags & (DXGK_SEGMENTFLAGS_APERTURE | DXGK_SEGMENTFLAGS_AGP)) && s.host)
            return s.size > s.next ? s.size - s.next : 0;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig* rigPtr = new Rig;
    Rig& rig = *rigPtr;
    if (!rig.gpu.Started() || LocalRoom(rig.gpu.Gpu()) < kFreshRoom) {
        plat::dxgk::GpuOptions options;
        options.agpApertureBytes = 0x1000000;
        rig.gpu.Start(options);
        rig.device = rig.gpu.NewDevice();
        rig.otherDevice = rig.gpu.NewDevice();
        plat::CreateProcess(kOther);
        rig.placementMark = rig.gpu.Gpu().PlacementMark();
        rig.counts = orx_fuzz::TakeCounts();
    }
    plat::dxgk::GpuScheduler& gpu = rig.gpu.Gpu();

    Input in(data, size);
    const uint8_t shape = in.Byte();
    plat::dxgk::AllocateCall call;
    const uint32_t count = 1 + shape % 3;
    call.createResource = (shape >> 2) & 1;
    std::vector<RECT> surfaces(count, RECT{0, 0, 0, 0});
    for (uint32_t i = 0; i < count; ++i)
        call.allocationData.push_back(AllocationData(in, rig, i, surfaces[i]));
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
        // Filled over the surface its descriptor names, with the other process's allocation right after. When
        // the input's own allocations took what local memory had left (an input may ask for many megabytes),
        // the other process's allocation cannot be placed after them: the presents run all the same, with the
        // engine's report of accesses outside their allocations as the check, and the adapter starts afresh
        // before the next input.
        const bool room = LocalRoom(gpu) >= kOtherBytes + 0x1000;
        const D3DKMT_HANDLE other =
            room ? orx_fuzz::PlacePattern(rig.gpu, kOther, rig.otherDevice, kOtherBytes, kOtherPattern, "allocation")
                 : 0;
        for (size_t i = 0; i < made.handles.size() && i < surfaces.size(); ++i) {
            if (surfaces[i].right == 0 && surfaces[i].bottom == 0)
                continue;
            plat::dxgk::GpuScheduler::PresentRequest fill;
            fill.device = rig.device;
            fill.destination = made.handles[i];
            fill.flags.ColorFill = 1;
            fill.color = 0xFF00FF00;
            fill.dstRect = surfaces[i];
            const plat::dxgk::GpuScheduler::PresentResult r = gpu.Present(fill);
            if (!r.fences.empty() && gpu.WaitForFence(r.fences.back()) != STATUS_SUCCESS)
                gpu.RecoverFromTimeout();
        }
        orx_fuzz::ExpectNoEngineFault(gpu, "allocation");
        if (other != 0)
            orx_fuzz::ExpectPattern(rig.gpu, other, kOtherBytes, kOtherPattern, "allocation", "after the presents");
        if (other != 0 && gpu.DestroyAllocations({other}, nullptr, false) != STATUS_SUCCESS) {
            std::fprintf(stderr, "allocation: the other process's allocation was not destroyed\n");
            std::abort();
        }
        if (gpu.DestroyAllocations(made.handles, made.hResource, call.createResource) != STATUS_SUCCESS) {
            std::fprintf(stderr, "allocation: the allocations it made were not destroyed\n");
            std::abort();
        }
    }
    gpu.ReleasePlacementsSince(rig.placementMark);
    orx_fuzz::ClearLogs(gpu);
    orx_fuzz::ExpectCounts(rig.counts, "allocation", "after the allocations were destroyed");
    return 0;
}
