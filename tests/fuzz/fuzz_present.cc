// DxgkDdiPresent (then patch and submit) as the graphics kernel drives a process's present on a started
// display of 1024 x 768 at 32 bits: the source and destination among the process's surfaces (a back buffer of
// the primary's size, a small 64 x 16 surface of 4 KB, a plain allocation without a surface), the shared
// primary and none; the flags as the input has them (blit, colour fill, flip, flip without wait, colour key);
// the colour, the destination and source rectangles and up to 80 sub-rectangles of any coordinates (near the
// surfaces' edges or any word), and the flip interval. Every buffer submitted is waited for; an engine that
// does not come back is recovered. The adapter and the display start once for the whole run; the
// scheduler forgets each input's finished submissions (orx_fuzz::ClearLogs).
//
// Checked after every input: the engine reached nothing outside the present's allocations (the adapter
// model reports such an access as a GPU fault), a surface of another process (created through another
// device, holding a known pattern) is unchanged, and the live counts are back where they were after the
// display start.
#include <cstdio>
#include <cstdlib>

#include "miniport/core/adapter_context.h"
#include "platform/kernel/control.h"
#include "shared/allocation_data.h"
#include "shared/surface_kind_flags.h"
#include "tests/fuzz/fuzz_rig.h"
#include "tests/support/allocation_call.h"

namespace {

using orx_fuzz::Input;

constexpr uint32_t kWidth = 1024, kHeight = 768;
constexpr uint32_t kSmallWidth = 64, kSmallHeight = 16;
constexpr uint32_t kBytesPerPixel = 4;
constexpr uint32_t kFormatA8R8G8B8 = 0x203C; // the descriptor's format code: 32 bits per pixel
constexpr uint32_t kOtherBytes = 0x2000;
constexpr uint8_t kOtherPattern = 0xB5;
constexpr size_t kMostSubRects = 80;
constexpr plat::ProcessId kOther = 0x4E30;

struct Rig {
    orx_fuzz::GpuRig gpu;
    uint32_t device = 0, otherDevice = 0;
    D3DKMT_HANDLE back = 0, small = 0, plain = 0, other = 0;
    orx_fuzz::LiveCounts counts;
};

UMD_SURFACE_DESC Surface(uint32_t width, uint32_t height) {
    UMD_SURFACE_DESC d{};
    d.KindFlags = SURFACE_KIND_BACK_BUFFER | SURFACE_KIND_RENDER_TARGET;
    d.Width = d.AlignedWidth = width;
    d.Height = d.AlignedHeight = height;
    d.BitsPerPixel = kBytesPerPixel * 8;
    d.AlignedPitch = width * kBytesPerPixel;
    d.TilesAcross = width * kBytesPerPixel / 128;
    d.FormatCode = kFormatA8R8G8B8;
    return d;
}

void StartRig(Rig& rig) {
    plat::dxgk::GpuOptions options;
    options.agpApertureBytes = 0x1000000;
    rig.gpu.Start(options);
    plat::dxgk::GpuScheduler& gpu = rig.gpu.Gpu();
    static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext())->View[0].HwDeviceExtension->DetectedDevices = 0x1;
    const plat::dxgk::GpuScheduler::DisplayMode mode{kWidth, kHeight, D3DDDIFMT_A8R8G8B8, 60};
    if (gpu.StartDisplay(mode) != STATUS_SUCCESS) {
        std::fprintf(stderr, "present: the display did not start\n%s", plat::DebugOutput().c_str());
        std::abort();
    }
    rig.device = rig.gpu.NewDevice();
    rig.otherDevice = rig.gpu.NewDevice();
    rig.back = rig.gpu.AllocateSurface(Surface(kWidth, kHeight), kWidth * kHeight * kBytesPerPixel, rig.device, 0x100);
    rig.small = rig.gpu.AllocateSurface(Surface(kSmallWidth, kSmallHeight), kSmallWidth * kSmallHeight * kBytesPerPixel,
                                        rig.device, 0x200);
    plat::dxgk::AllocateResult plain =
        gpu.CreateAllocations(orx_fuzz::kApp, orx_test::UserAllocationCall(UMD_SEGMENT_LOCAL, 0x2000), rig.device);
    rig.plain = plain.handles.empty() ? 0 : plain.handles[0];
    if (!rig.back || !rig.small || !rig.plain) {
        std::fprintf(stderr, "present: the surfaces were refused\n%s", plat::DebugOutput().c_str());
        std::abort();
    }
    plat::CreateProcess(kOther);
    rig.other = orx_fuzz::PlacePattern(rig.gpu, kOther, rig.otherDevice, kOtherBytes, kOtherPattern, "present");
    orx_fuzz::ClearLogs(gpu);
    rig.counts = orx_fuzz::TakeCounts();
}

D3DKMT_HANDLE Handle(Rig& rig, Input& in) {
    const uint8_t b = in.Byte();
    switch (b % 6) {
        case 0:
            return 0;
        case 1:
            return rig.back;
        case 2:
            return rig.small;
        case 3:
            return rig.plain;
        case 4:
            return rig.gpu.Gpu().PrimaryAllocation();
        default:
            return in.Word();
    }
}

// A coordinate: inside the large surfaces, at an edge of one of them, or any word.
LONG Coord(Input& in) {
    const uint8_t b = in.Byte();
    static constexpr LONG kEdges[] = {
        0,       -1,          1,      kSmallWidth, kSmallHeight, kSmallWidth + 1, kSmallHeight + 1,
        kHeight, kHeight + 1, kWidth, kWidth + 1,  0x7FFFFFFF,   -0x7FFFFFFF - 1};
    switch (b % 3) {
        case 0:
            return static_cast<LONG>(in.Word() % (kWidth + 64));
        case 1:
            return kEdges[(b >> 2) % std::size(kEdges)];
        default:
            return static_cast<LONG>(in.Word());
    }
}

RECT Rect(Input& in) {
    RECT r;
    r.left = Coord(in);
    r.top = Coord(in);
    r.right = Coord(in);
    r.bottom = Coord(in);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig* rigPtr = new Rig;
    Rig& rig = *rigPtr;
    if (!rig.gpu.Started())
        StartRig(rig);
    plat::dxgk::GpuScheduler& gpu = rig.gpu.Gpu();

    Input in(data, size);
    plat::dxgk::GpuScheduler::PresentRequest r;
    r.device = rig.device;
    r.flags.Value = in.Byte();
    r.source = Handle(rig, in);
    r.destination = Handle(rig, in);
    r.color = in.Word();
    r.flipInterval = in.Byte() % 5;
    r.dstRect = Rect(in);
    r.srcRect = Rect(in);
    const uint8_t subRects = in.Byte();
    const size_t count = subRects & 0x80 ? kMostSubRects - subRects % 16 : subRects % 8;
    for (size_t i = 0; i < count && in.Left() > 0; ++i)
        r.subRects.push_back(Rect(in));
    const plat::dxgk::GpuScheduler::PresentResult result = gpu.Present(r);
    if (!result.fences.empty() && gpu.WaitForFence(result.fences.back()) != STATUS_SUCCESS)
        gpu.RecoverFromTimeout();
    orx_fuzz::ExpectNoEngineFault(gpu, "present");
    orx_fuzz::ExpectPattern(rig.gpu, rig.other, kOtherBytes, kOtherPattern, "present", "after the present");
    orx_fuzz::ClearLogs(gpu);
    orx_fuzz::ExpectCounts(rig.counts, "present", "after the present");
    return 0;
}
