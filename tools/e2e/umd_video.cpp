// The user-mode driver's video lines of the end-to-end program: the overlay, decode execution and the video
// process blit.
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

// An overlay through the device functions: a YUY2 surface in video memory is written (lock, unlock), an overlay
// shows {0, 0, 200, 100} of it at {100, 50, 300, 150} of source 0 without a colour key, and is flipped three
// times. The overlay registers of the submitted command buffers are read back per unit: unit 0's window, its
// source format code, its key and the tags of the flip addresses ("tags 1 2 3").
void ReportOverlay(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice, bool decode) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatYuy2 = 0x32595559; // 'YUY2'
    constexpr uint32_t kOverlayBlock = 0x10000;  // header bit 16: the overlay registers are written as 0x1xxxx
    constexpr uint32_t kFlipMarker = 0x68000000;
    const std::string what = "overlay unit 0: ";
    static const D3DDDI_SURFACEINFO info{320, 240, 1, nullptr, 0, 0};
    ResetPlaceholderCalls();
    HRESULT made = S_OK;
    // A YUY2 surface created for overlays: it brings the video module's mixer surfaces and ring with it, and they
    // go with it again.
    const size_t allocationsBefore = gpu.LiveAllocations();
    void* resource = CreateOneSurface(funcs, hDevice, kFormatYuy2, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_OVERLAY,
                                      &info, 0x7D10, false, &made);
    const size_t allocationsMade = gpu.LiveAllocations() - allocationsBefore;
    if (!resource) {
        Step(false, what + "the YUY2 surface was not created: " + Hex(unsigned(made)) + " " + ReachedSteps(), kThrough);
        return;
    }
    D3DDDIARG_LOCK lock{};
    lock.hResource = resource;
    const HRESULT locked = funcs.pfnLock(hDevice, &lock);
    if (locked == S_OK && lock.pSurfData)
        std::memset(lock.pSurfData, 0x80, size_t{lock.Pitch} * info.Height);
    const D3DDDIARG_UNLOCK unlock{resource, 0, 0};
    const HRESULT unlocked = locked == S_OK ? funcs.pfnUnlock(hDevice, &unlock) : E_FAIL;

    const size_t before = gpu.Submissions().size();
    D3DDDIARG_CREATEOVERLAY create{};
    create.OverlayInfo.hResource = resource;
    create.OverlayInfo.DstRect = RECT{100, 50, 300, 150};
    create.OverlayInfo.SrcRect = RECT{0, 0, 200, 100};
    // A device function's answer: S_OK, or E_NOTIMPL when it reached steps still to be built.
    auto answered = [](HRESULT hr) { return hr == S_OK || (hr == E_NOTIMPL && !PlaceholderCalls().empty()); };
    const HRESULT created = funcs.pfnCreateOverlay(hDevice, &create);
    const bool createDone = answered(created) && create.hOverlay;
    HRESULT flipped = S_OK;
    bool flipsDone = createDone;
    for (int i = 0; i < 3 && createDone; ++i) {
        const D3DDDIARG_FLIPOVERLAY flip{create.hOverlay, resource, 0, 0};
        const HRESULT hr = funcs.pfnFlipOverlay(hDevice, &flip);
        flipsDone = flipsDone && answered(hr);
        flipped = flipped == S_OK ? hr : flipped;
    }
    (void)funcs.pfnFlush(hDevice);
    gpu.WaitIdle();
    const std::string reached = ReachedSteps();

    // Unit 0's registers as the submitted buffers left them.
    std::map<uint32_t, uint32_t> last;
    std::string tags;
    std::vector<uint32_t> tagValues;
    uint32_t markers = 0;
    for (size_t k = before; k < gpu.Submissions().size(); ++k) {
        if (decode)
            PrintStream(gpu.Submissions()[k].command, true, kThrough);
        for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions()[k].command, true)) {
            markers += p.kind == orx_tools::PacketKind::Flush && p.header == kFlipMarker;
            if (p.kind != orx_tools::PacketKind::Registers || (p.header & kOverlayBlock) == 0)
                continue;
            for (uint32_t v = 0; v < p.values.size(); ++v) {
                const uint32_t reg = (p.reg + 4 * v) & 0xFFFF;
                last[reg] = p.values[v];
                if (reg == 0x81D0 && (p.values[v] >> 28) != 0) {
                    tags += " " + std::to_string(p.values[v] >> 28);
                    tagValues.push_back(p.values[v] >> 28);
                }
            }
        }
    }
    const uint32_t start = last.count(0x81F8) ? last[0x81F8] : 0x10001, size = last[0x81FC];
    const uint32_t control = last[0x8190], compare = last[0x8194] & 0x7000000;
    const std::string key = compare == 0x2000000 ? "destination" : compare == 0x7000000 ? "source" : "none";
    const std::string line =
        what + "window " + std::to_string(((start >> 16) & 0xFFF) - 1) + "," + std::to_string((start & 0x7FF) - 1) +
        " " + std::to_string((size >> 16) & 0xFFF) + "x" + std::to_string(size & 0x7FF) + ", format " +
        std::to_string((control >> 8) & 0xF) + ", key " + key + ", tags" + (tags.empty() ? " none" : tags) + " (" +
        std::to_string(markers) + " flip markers; pfnCreateOverlay " + Hex(unsigned(created)) + ", pfnFlipOverlay " +
        Hex(unsigned(flipped)) + (reached.empty() ? "" : "; steps still to be built: " + reached) + ")";
    StepResult overlay("overlay.flips", locked == S_OK && unlocked == S_OK && createDone && flipsDone && markers == 3 &&
                                            last.count(0x81F8) != 0);
    overlay.Set("x", ((start >> 16) & 0xFFF) - 1)
        .Set("y", (start & 0x7FF) - 1)
        .Set("width", (size >> 16) & 0xFFF)
        .Set("height", size & 0x7FF)
        .Set("format", (control >> 8) & 0xF)
        .Set("key", key)
        .Set("markers", markers)
        .Set("create", uint64_t(uint32_t(created)))
        .Set("flip", uint64_t(uint32_t(flipped)))
        .Set("reached", reached.empty() ? "none" : reached);
    for (uint32_t v : tagValues)
        overlay.Set("tag", v);
    Step(overlay, line, kThrough);
    if (create.hOverlay) {
        const D3DDDIARG_DESTROYOVERLAY destroy{create.hOverlay};
        (void)funcs.pfnDestroyOverlay(hDevice, &destroy);
    }
    const HRESULT destroyed = funcs.pfnDestroyResource(hDevice, resource);
    const size_t left = gpu.LiveAllocations() - std::min(gpu.LiveAllocations(), allocationsBefore);
    Step(StepResult("overlay.destroyed",
                    destroyed == S_OK && gpu.LiveAllocations() == allocationsBefore && allocationsMade > 1)
             .Set("made", allocationsMade)
             .Set("left", left)
             .Set("answer", uint64_t(uint32_t(destroyed))),
         "overlay surface destroyed: " + std::to_string(allocationsMade) + " allocations made with it, " +
             std::to_string(left) + " left (pfnDestroyResource " + Hex(unsigned(destroyed)) + ")",
         kThrough);
}

// DXVA decoding through the device functions: an MPEG-2 IDCT decode device decodes an intra picture of 2 x 2
// macroblocks (picture parameters, macroblock control and IDCT residual buffers in video memory). The line counts
// the macroblock commands of the submitted command buffers, the words of the IDCT program upload (register
// 0x3000) and the reference words (0x2020, 0x2028, 0x2024), and the commands the adapter model recorded: it
// records the decode words but does not decode, so the target's pixels are not checked.
void ReportDecodeExecute(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice, bool decode) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kReferenceRegisters[] = {R_002020_DECODE_FORWARD_REFERENCE, R_002028_DECODE_TARGET,
                                                R_002024_DECODE_BACKWARD_REFERENCE};
    const std::string what = "decode: MPEG-2 IDCT, intra 2x2-macroblock picture: ";
    ResetPlaceholderCalls();
    const size_t before = gpu.Submissions().size();
    const size_t recordedBefore = gpu.Engine().MacroblockCommands().size();
    uintptr_t runtimeHandle = 0x7E10;
    auto make = [&](const char*, uint32_t format, uint32_t flags, uint32_t width, uint32_t height, HRESULT* result) {
        const D3DDDI_SURFACEINFO info{width, height, 1, nullptr, 0, 0};
        return CreateOneSurface(funcs, hDevice, format, D3DDDIPOOL_VIDEOMEMORY, flags, &info, runtimeHandle++, false,
                                result);
    };
    const orx_tools::DecodePictureAnswers answers = orx_tools::DecodeIntraPicture(funcs, hDevice, make);
    (void)funcs.pfnFlush(hDevice);
    gpu.WaitIdle();
    const std::string reached = ReachedSteps();

    uint32_t commands = 0, upload = 0, references = 0, picture = 0;
    for (size_t k = before; k < gpu.Submissions().size(); ++k) {
        if (decode)
            PrintStream(gpu.Submissions()[k].command, true, kThrough);
        for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions()[k].command, true)) {
            commands += p.kind == orx_tools::PacketKind::Macroblock;
            if (p.kind != orx_tools::PacketKind::Registers)
                continue;
            if (p.reg == R_003000_PS_INSTRUCTION_WORD0)
                upload = static_cast<uint32_t>(p.values.size());
            if (p.reg == R_001D30_DECODE_PICTURE)
                picture = p.values[0];
            references += std::count(std::begin(kReferenceRegisters), std::end(kReferenceRegisters), p.reg);
        }
    }
    const size_t recorded = gpu.Engine().MacroblockCommands().size() - recordedBefore;
    const std::string line = what + std::to_string(commands) + " macroblock commands, IDCT upload " +
                             std::to_string(upload) + " words (" + std::to_string(upload / 4) + " instructions), " +
                             std::to_string(references) + " reference words, picture word " + Hex(picture) +
                             "; the adapter model recorded " + std::to_string(recorded) + " commands" +
                             (answers.ok ? "" : "; failed: " + answers.failed) +
                             (reached.empty() ? "" : "; steps still to be built: " + reached);
    Step(StepResult("decode.intraPicture", answers.ok && commands == orx_tools::kDecodeMacroblocks &&
                                               recorded == commands && upload > 0 && references == 3)
             .Set("commands", commands)
             .Set("uploadWords", upload)
             .Set("references", references)
             .Set("picture", picture)
             .Set("recorded", recorded)
             .Set("reached", reached.empty() ? "none" : reached),
         line, kThrough);
    for (auto it = answers.resources.rbegin(); it != answers.resources.rend(); ++it)
        (void)funcs.pfnDestroyResource(hDevice, *it);
}

// The whole chain: the adapter starts in the adapter model, the user-mode driver (linked into this program)
// opens it through the runtime stand-in whose callbacks go through the graphics
// kernel, creates a device, validates and emits its default state, flushes it with a sync record's fence and
// waits for that fence through the sync record; then everything is torn down and nothing is left.
// ---- the video-process blit through the device functions
// A progressive video-process device blits a 64 x 32 YUY2 sample onto rows 16-47 of a 64 x 64 A8R8G8B8 render
// target with the background colour Y 81, Cb 90, Cr 240 (red in the BT.601 studio range), twice. The video
// module fills the target with the background converted to the target's format (blit mode 0x80, the 2D
// engine's fill), then copies the sample (mode 0x100; from YUY2 into RGB the copy is a 3D-engine draw). The line
// prints the fill value the target keeps, the corner pixel read back from the adapter model's video memory,
// the packets of each mode, and that the second, identical blit leaves the fill out.
void ReportVideoProcessBlt(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs,
                           void* hDevice, bool decode) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kWidth = 64, kHeight = 64, kSampleHeight = 32;
    constexpr uint32_t kFillForm = 0x027C, kFormMask = 0x03FE, kEngine2DMask = 0xFF000000, kEngine2D = 0x44000000;
    constexpr uint32_t kBackgroundRed = 0x00FE0000; // Y 81, Cb 90, Cr 240 through the BT.601 conversion
    constexpr uint32_t kFillCached = 0x80;          // the video plane's flag: FillValue is the last background fill
    const std::string what = "video-process blit: ";
    static const D3DDDI_SURFACEINFO sampleLevel{kWidth, kSampleHeight, 0, nullptr, 0, 0};
    static const D3DDDI_SURFACEINFO targetLevel{kWidth, kHeight, 0, nullptr, 0, 0};
    HRESULT made = S_OK;
    void* sample = CreateOneSurface(funcs, hDevice, D3DFMT_YUY2_FOURCC, D3DDDIPOOL_VIDEOMEMORY, 0, &sampleLevel, 0x7E10,
                                    false, &made);
    void* target = sample ? CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                             D3DDDI_RESOURCE_RENDERTARGET, &targetLevel, 0x7E20, false, &made)
                          : nullptr;
    auto release = [&] {
        if (sample)
            (void)funcs.pfnDestroyResource(hDevice, sample);
        if (target)
            (void)funcs.pfnDestroyResource(hDevice, target);
    };
    const auto* targetResource = static_cast<const LH_RESOURCE*>(target);
    HAL_SURFACE* t = targetResource && targetResource->Count ? targetResource->Surfaces[0] : nullptr;
    const plat::dxgk::GpuAllocation* allocation = t ? gpu.Allocation(t->AllocationHandle) : nullptr;
    if (!allocation || !allocation->host) {
        Step(false, what + "the sample and the render target were not created: " + Hex(unsigned(made)), kThrough);
        release();
        return;
    }
    // The sample: mid-grey luma, neutral chroma.
    D3DDDIARG_LOCK lock{};
    lock.hResource = sample;
    const HRESULT locked = funcs.pfnLock(hDevice, &lock);
    if (locked == S_OK && lock.pSurfData)
        std::memset(lock.pSurfData, 0x80, size_t{lock.Pitch} * kSampleHeight);
    const D3DDDIARG_UNLOCK unlock{sample, 0, 0};
    const HRESULT unlocked = locked == S_OK ? funcs.pfnUnlock(hDevice, &unlock) : E_FAIL;
    (void)funcs.pfnFlush(hDevice);
    gpu.WaitIdle();

    D3DDDIARG_CREATEVIDEOPROCESSDEVICE create = orx_tools::ProgressiveYuy2Processor(kWidth, kSampleHeight);
    const HRESULT created = funcs.pfnCreateVideoProcessDevice(hDevice, &create);
    if (created != S_OK || !create.hVideoProcess) {
        Step(false, what + "pfnCreateVideoProcessDevice answered " + Hex(unsigned(created)), kThrough);
        release();
        return;
    }
    const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET set{create.hVideoProcess, target, 0};
    const HRESULT targetSet = funcs.pfnSetVideoProcessRenderTarget(hDevice, &set);
    DXVADDI_VIDEOSAMPLE s{};
    s.Start = 0;
    s.End = 1;
    s.SampleFormat = DXVADDI_SAMPLE_PROGRESSIVE_FRAME;
    s.SrcResource = sample;
    s.SrcRect = RECT{0, 0, kWidth, kSampleHeight};
    s.DstRect = RECT{0, 16, kWidth, 16 + kSampleHeight};
    D3DDDIARG_VIDEOPROCESSBLT blt{};
    blt.TargetFrame = 0;
    blt.hVideoProcess = create.hVideoProcess;
    blt.TargetRect = RECT{0, 0, kWidth, kHeight};
    blt.BackgroundColor = {0xF000, 0x5A00, 0x5100, 0xFFFF}; // Cr, Cb, Y, alpha
    blt.DestFormat = DXVADDI_SAMPLE_PROGRESSIVE_FRAME;
    blt.Alpha = {0, 1};
    blt.pSrcSurfaces = &s;
    blt.NumSrcSurfaces = 1;
    // One blit and its submissions: the 2D fills and the draws they carry.
    struct Run {
        HRESULT blitted = E_FAIL;
        HRESULT flushed = E_FAIL;
        uint32_t fills = 0, draws = 0;
        bool ran = true;
    };
    auto blit = [&] {
        Run r;
        const size_t before = gpu.Submissions().size();
        r.blitted = funcs.pfnVideoProcessBlt(hDevice, &blt);
        r.flushed = funcs.pfnFlush(hDevice);
        gpu.WaitIdle();
        for (size_t k = before; k < gpu.Submissions().size(); ++k) {
            const plat::dxgk::GpuSubmission& sub = gpu.Submissions()[k];
            r.ran = r.ran && !sub.aborted;
            if (decode)
                PrintStream(sub.command, true, kThrough);
            for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(sub.command, true)) {
                r.fills += p.kind == orx_tools::PacketKind::Engine2D && (p.header & kEngine2DMask) == kEngine2D &&
                           (p.header & kFormMask) == kFillForm;
                r.draws += p.kind == orx_tools::PacketKind::Draw || p.kind == orx_tools::PacketKind::Split;
            }
        }
        r.ran = r.ran && gpu.Submissions().size() > before;
        return r;
    };
    ResetPlaceholderCalls();
    const Run first = blit();
    const uint32_t fillValue = (t->VideoPlane.BltFlags & kFillCached) ? t->VideoPlane.FillValue : 0;
    const uint64_t at = uint64_t{t->LevelOffset} + ComputeSurfaceLayout(hal, t, 0, 0, 0);
    uint32_t corner = 0;
    if (at + 4 <= allocation->size)
        std::memcpy(&corner, allocation->host + at, 4);
    const Run second = blit();
    const std::string reached = ReachedSteps();
    const std::string line = what + "progressive device, background Y 81 Cb 90 Cr 240: fill value " + Hex(fillValue) +
                             ", pixel (0,0)=" + Hex(corner) + "; modes 0x80 fill (" + std::to_string(first.fills) +
                             " 2D fill packet), 0x100 copy (" + std::to_string(first.draws) +
                             " draw packet); the same blit again: " + std::to_string(second.fills) + " fill packet, " +
                             std::to_string(second.draws) + " draw packet (pfnVideoProcessBlt " +
                             Hex(unsigned(first.blitted)) + ", " + Hex(unsigned(second.blitted)) +
                             (reached.empty() ? "" : "; steps still to be built: " + reached) + ")";
    Step(StepResult("videoProcess.blit",
                    locked == S_OK && unlocked == S_OK && targetSet == S_OK && first.blitted == S_OK &&
                        second.blitted == S_OK && first.flushed == S_OK && second.flushed == S_OK && first.ran &&
                        second.ran && fillValue == kBackgroundRed && corner == kBackgroundRed && first.fills == 1 &&
                        first.draws > 0 && second.fills == 0 && second.draws > 0)
             .Set("fillValue", fillValue)
             .Set("pixel00", corner)
             .Set("fills", first.fills)
             .Set("draws", first.draws)
             .Set("againFills", second.fills)
             .Set("againDraws", second.draws)
             .Set("reached", reached.empty() ? "none" : reached),
         line, kThrough);
    (void)funcs.pfnDestroyVideoProcessDevice(hDevice, create.hVideoProcess);
    release();
}
// ---- end of the video-process blit

} // namespace orx_e2e
