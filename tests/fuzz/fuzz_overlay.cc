// DxgkDdiCreateOverlay, DxgkDdiUpdateOverlay, DxgkDdiFlipOverlay and DxgkDdiDestroyOverlay as the graphics
// kernel calls them when a process creates and moves a hardware overlay: an input is a run of calls, each
// with the overlay data as the input has it (source, allocation handle, physical address, source and
// destination rectangles) and private driver data of any size, copied into the kernel as the graphics kernel
// does (a buffer of exactly that size, so a read past it is reported). Update and flip records are the
// input's bytes. Every overlay created is destroyed at the end of the input.
//
// Checked after every input: the live counts are back, and a plain overlay can still be created and
// destroyed.
#include <cstdio>
#include <cstdlib>

#include "platform/dxgk/display_records.h"
#include "platform/kernel/control.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr int kMostCalls = 8;
constexpr size_t kMostPrivateBytes = 256;
constexpr size_t kRecordBytes = 128; // room for any update or flip record

using Rig = orx_fuzz::StartedAdapter;

DXGK_OVERLAY_RECT Rect(Input& in) {
    return DXGK_OVERLAY_RECT{static_cast<LONG>(in.Word()), static_cast<LONG>(in.Word()), static_cast<LONG>(in.Word()),
                             static_cast<LONG>(in.Word())};
}

void Create(Rig& rig, Input& in, std::vector<HANDLE>& overlays) {
    DXGKARG_CREATEOVERLAY c{};
    c.VidPnSourceId = in.Byte() % 4;
    c.OverlayInfo.hAllocation = reinterpret_cast<HANDLE>(uintptr_t{in.Word()});
    c.OverlayInfo.PhysicalAddress.QuadPart = static_cast<LONGLONG>(in.Word());
    c.OverlayInfo.SrcRect = Rect(in);
    c.OverlayInfo.DstRect = Rect(in);
    std::vector<uint8_t> privateData = in.Bytes(in.Byte() % (kMostPrivateBytes + 1));
    c.OverlayInfo.pPrivateDriverData = privateData.empty() ? nullptr : privateData.data();
    c.OverlayInfo.PrivateDriverDataSize = static_cast<ULONG>(privateData.size());
    if (rig.gpu.Gpu().CreateOverlay(&c) == STATUS_SUCCESS)
        overlays.push_back(c.hOverlay);
}

void UpdateOrFlip(Rig& rig, Input& in, const std::vector<HANDLE>& overlays, bool flip) {
    if (overlays.empty())
        return;
    const HANDLE overlay = overlays[in.Byte() % overlays.size()];
    std::vector<uint8_t> record = in.Bytes(kRecordBytes);
    record.resize(kRecordBytes, 0);
    const DRIVER_INITIALIZATION_DATA& table = rig.gpu.Gpu().Table();
    if (flip)
        table.DxgkDdiFlipOverlay(overlay, reinterpret_cast<const DXGKARG_FLIPOVERLAY*>(record.data()));
    else
        table.DxgkDdiUpdateOverlay(overlay, reinterpret_cast<const DXGKARG_UPDATEOVERLAY*>(record.data()));
}

void ExpectUsable(Rig& rig) {
    DXGKARG_CREATEOVERLAY c{};
    NTSTATUS created = rig.gpu.Gpu().CreateOverlay(&c);
    NTSTATUS destroyed = created == STATUS_SUCCESS ? rig.gpu.Gpu().DestroyOverlay(c.hOverlay) : STATUS_UNSUCCESSFUL;
    if (created != STATUS_SUCCESS || destroyed != STATUS_SUCCESS) {
        std::fprintf(stderr, "overlay: a plain overlay failed afterwards (create 0x%08X, destroy 0x%08X)\n",
                     static_cast<unsigned>(created), static_cast<unsigned>(destroyed));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = orx_fuzz::TheStartedAdapter();
    Input in(data, size);
    std::vector<HANDLE> overlays;
    for (int i = 0; i < kMostCalls && in.Left() > 0; ++i) {
        switch (in.Byte() % 4) {
            case 0:
                Create(rig, in, overlays);
                break;
            case 1:
                UpdateOrFlip(rig, in, overlays, false);
                break;
            case 2:
                UpdateOrFlip(rig, in, overlays, true);
                break;
            default:
                if (!overlays.empty()) {
                    const size_t at = in.Byte() % overlays.size();
                    rig.gpu.Gpu().DestroyOverlay(overlays[at]);
                    overlays.erase(overlays.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
        }
    }
    for (HANDLE overlay : overlays)
        rig.gpu.Gpu().DestroyOverlay(overlay);
    ExpectUsable(rig);
    orx_fuzz::ClearLogs(rig.gpu.Gpu());
    orx_fuzz::ExpectCounts(rig.counts, "overlay", "after the overlays were destroyed");
    return 0;
}
