// DxgkDdiRender, DxgkDdiPatch and DxgkDdiSubmitCommand as the graphics kernel's scheduler drives them for a
// user process: a command buffer in the process's memory, an allocation list (empty entries, the device's
// allocations in local memory and in the aperture, its surface created as one the macroblock decoder decodes
// into, or any handle) and a patch-location list with any
// fields. The command buffer is the rest of the input, with the check trailer appended when the input asks
// for it (so that the fold check lets most inputs reach the rest of the render), and its length may be cut
// to any byte. A submitted buffer is waited for; an engine that does not come back is recovered.
//
// The adapter starts once for the whole run (its start is most of a second under the sanitizers); the
// scheduler forgets each input's finished submissions (orx_fuzz::ClearLogs).
//
// Checked after every input: the engine reached nothing outside the allocations of the buffer's list (the
// adapter model reports such an access as a GPU fault), an allocation of another process placed right after
// the device's local one (created through another device, holding a known pattern) is unchanged, and the live
// counts are back where they were after the device and its allocations were made.
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/control.h"
#include "shared/allocation_data.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr size_t kMostCommandWords = 4096;

constexpr plat::ProcessId kOther = 0x4E30;
constexpr uint32_t kOtherBytes = 0x2000;
constexpr uint8_t kOtherPattern = 0xB5;

// The device's decode surface: 64 x 64 pixels of the decoder's 4:2:0 format at 16 bits (4 x 4 macroblocks, 8 KB),
// its descriptor placed in the process's memory past any command buffer.
constexpr uint32_t kDecodeFormat = 0x102F, kDecodeSide = 64, kDecodePitch = 2 * kDecodeSide;
constexpr size_t kDecodeDescriptorAt = 0x20000;

struct Rig {
    orx_fuzz::GpuRig gpu;
    uint32_t device = 0, otherDevice = 0;
    D3DKMT_HANDLE local = 0, aperture = 0, decode = 0, other = 0;
    orx_fuzz::LiveCounts counts;
};

void StartRig(Rig& rig) {
    plat::dxgk::GpuOptions options;
    options.agpApertureBytes = 0x1000000;
    rig.gpu.Start(options);
    rig.device = rig.gpu.NewDevice();
    rig.local = rig.gpu.Allocate(UMD_SEGMENT_LOCAL, 0x2000);
    rig.aperture = rig.gpu.Allocate(UMD_SEGMENT_APERTURE, 0x2000);
    UMD_SURFACE_DESC decode{};
    decode.Width = decode.AlignedWidth = decode.Height = decode.AlignedHeight = kDecodeSide;
    decode.BitsPerPixel = 16;
    decode.AlignedPitch = kDecodePitch;
    decode.FormatCode = kDecodeFormat;
    rig.decode = rig.gpu.AllocateSurface(decode, kDecodePitch * kDecodeSide, rig.device, kDecodeDescriptorAt);
    if (rig.local == 0 || rig.aperture == 0 || rig.decode == 0) {
        std::fprintf(stderr, "render: the device's allocations were refused\n");
        std::abort();
    }
    rig.otherDevice = rig.gpu.NewDevice();
    plat::CreateProcess(kOther);
    rig.other = orx_fuzz::PlacePattern(rig.gpu, kOther, rig.otherDevice, kOtherBytes, kOtherPattern, "render");
    orx_fuzz::ClearLogs(rig.gpu.Gpu());
    rig.counts = orx_fuzz::TakeCounts();
}

D3DDDI_ALLOCATIONLIST Entry(Input& in, const Rig& rig) {
    const uint8_t b = in.Byte();
    D3DDDI_ALLOCATIONLIST e{};
    switch (b % 4) {
        case 0:
            e.hAllocation = 0;
            break;
        case 1: // bit 4: the decode surface
            e.hAllocation = (b >> 4) & 1 ? rig.decode : rig.local;
            break;
        case 2:
            e.hAllocation = rig.aperture;
            break;
        default:
            e.hAllocation = in.Word();
            break;
    }
    e.WriteOperation = (b >> 2) & 1;
    e.DoNotRetireInstance = (b >> 3) & 1;
    return e;
}

D3DDDI_PATCHLOCATIONLIST Patch(Input& in, uint32_t allocations, uint32_t commandBytes) {
    const uint8_t raw = in.Byte();
    D3DDDI_PATCHLOCATIONLIST p{};
    if (raw & 0x80) { // every field as the input has it
        p.AllocationIndex = in.Word();
        p.SlotId = in.Word();
        p.DriverId = in.Word();
        p.AllocationOffset = in.Word();
        p.PatchOffset = in.Word();
        p.SplitOffset = in.Word();
        return p;
    }
    p.AllocationIndex = allocations ? in.Byte() % (allocations + 1) : in.Byte() % 2;
    p.SlotId = in.Byte();
    p.DriverId = in.Byte() % 64;
    p.AllocationOffset = in.Word() % 0x2400;
    p.PatchOffset = (in.Word() % (commandBytes + 16)) & ~3u;
    p.SplitOffset = (in.Word() % (commandBytes + 16)) & ~3u;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig* rigPtr = new Rig;
    Rig& rig = *rigPtr;
    if (!rig.gpu.Started())
        StartRig(rig);
    plat::dxgk::GpuScheduler& gpu = rig.gpu.Gpu();

    Input in(data, size);
    const uint8_t shape = in.Byte();
    const uint32_t allocationCount = shape % 5;
    const uint32_t patchCount = (shape >> 3) % 9;
    const uint8_t flags = in.Byte();
    const bool trailer = flags & 1;
    const uint32_t cut = (flags >> 1) & 3; // bytes cut from the command length

    std::vector<D3DDDI_ALLOCATIONLIST> allocations;
    for (uint32_t i = 0; i < allocationCount; ++i)
        allocations.push_back(Entry(in, rig));
    // The patches come last in the record but their offsets are drawn against the command's size: take the
    // patch bytes aside first.
    const size_t patchBytes = patchCount * 25;
    Input patchInput(data + (size - in.Left()), in.Left() < patchBytes ? in.Left() : patchBytes);
    in.Bytes(patchBytes);
    std::vector<uint32_t> words;
    while (in.Left() >= 4 && words.size() < kMostCommandWords)
        words.push_back(in.Word());
    if (trailer)
        words = orx_fuzz::WithCheckTrailer(words);
    const uint32_t commandBytes = static_cast<uint32_t>(words.size() * 4);
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    for (uint32_t i = 0; i < patchCount; ++i)
        patches.push_back(Patch(patchInput, allocationCount, commandBytes));

    if (commandBytes != 0)
        std::memcpy(rig.gpu.User(), words.data(), commandBytes);
    plat::dxgk::GpuScheduler::RenderRequest r;
    r.device = rig.device;
    r.caller = orx_fuzz::kApp;
    r.command = rig.gpu.User();
    r.commandLength = commandBytes >= cut ? commandBytes - cut : commandBytes;
    r.allocations = allocations.data();
    r.allocationCount = allocationCount;
    r.patches = patches.data();
    r.patchCount = patchCount;
    const plat::dxgk::GpuScheduler::RenderResult result = gpu.Render(r);
    if (result.fence != 0 && gpu.WaitForFence(result.fence) != STATUS_SUCCESS)
        gpu.RecoverFromTimeout();

    orx_fuzz::ExpectNoEngineFault(gpu, "render");
    orx_fuzz::ExpectPattern(rig.gpu, rig.other, kOtherBytes, kOtherPattern, "render", "after the submission");
    // What the graphics kernel and the adapter model logged for this input is not needed again.
    orx_fuzz::ClearLogs(gpu);
    orx_fuzz::ExpectCounts(rig.counts, "render", "after the submission");
    return 0;
}
