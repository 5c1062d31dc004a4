// The drivers as the system loads them: the graphics kernel opens the miniport module and takes only its
// DriverEntry, the Direct3D runtime opens the user-mode module and takes only OpenAdapter. The program starts an
// adapter in the adapter model, sets the display to 1024 x 768 at 32 bits and 60 Hz, and then, only through the
// device functions and the runtime's callbacks, clears a render target and a depth surface, blits a locked checker
// surface into the target, draws a triangle lit by a vertex shader, textured by a pixel shader and cut by the depth
// test, and a lit, textured triangle beside it without shaders, presents the target to the primary and reads back the
// frame the display controller shows, which is compared pixel by pixel with Direct3D 9's picture of the scene.
// Everything is destroyed at the end and the counts of what is left are printed.
//
// Usage: orx_run [--decode] [--packets] [--one-triangle] [--png FILE] [--hang-engine] [MODULE_DIR]
//   --decode       print the decoded packets of every submission, and after the present decode one intra MPEG-2
//                  picture of 2 x 2 macroblocks through a DXVA decoder (IDCT mode), whose words - the IDCT program
//                  upload, the picture and reference words, the macroblock commands - the adapter model records
//                  but does not decode, so they show in the packets alone; then a video-process blit with a
//                  palettised sub-stream, whose palette load and blend command the model records but does not blend
//   --packets      print every submission's patched DMA words and what each patch placed there, with the
//                  allocations named by what the run created them for (for comparing the stream with a list)
//   --one-triangle draw the shader triangle only (the stream the hand-written packet list describes)
//   --png FILE     where the frame goes (default orx_run_frame.png; the 32-bit build writes no file)
//   --hang-engine  a hung engine from the present on: its fence never returns
// Each step prints one line; a failed step says what failed, the last line says "passed" only when every step
// passed, and the exit status is non-zero when one failed.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#ifdef ORX_HAVE_PNG
#include <png.h>
#endif

#include "orx_build_paths.h"
#include "platform/adapter/command_processor.h"
#include "platform/adapter/pci_board.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/kernel/control.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "platform/runtime/d3dddi_video.h"
#include "platform/runtime/dxva.h"
#include "platform/runtime/kernel_runtime.h"
#include "platform/runtime/umd_loader.h"
#include "platform/win32/control.h"
#include "shared/command_parser.h"
#include "tools/lib/command_stream.h"
#include "tools/lib/decode_picture.h"
#include "tools/lib/loaded_run.h"
#include "tools/lib/loaded_session.h"
#include "tools/lib/video_processor.h"

namespace {

using orx_tools::LoadedRunFrame;
namespace frame = orx_tools::loaded_run;

struct Options {
    bool decode = false;
    bool packets = false;
    bool hangEngine = false;
    bool oneTriangle = false;
    std::string png = "orx_run_frame.png";
    std::string dir = ORX_MODULE_DIR;
};

int g_ok = 0, g_failed = 0;

bool Step(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? g_ok : g_failed) += 1;
    return ok;
}

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// The allocation names of the run, for the packet listing.
frame::AllocationNames g_names;

// Step 2: render states, viewport, depth surface, declaration, a vertex buffer and a texture filled through
// locks, both shaders and the vertex shader's constants.
bool StepState(frame::Device& d) {
    const frame::StateAnswers a = frame::SetShadedState(d);
    return Step(a.ok, "state: cull none, z on (less or equal), viewport 1024x768, depth surface 1024x768: " +
                          Hex(uint32_t(a.states)) +
                          "; declaration (position, normal, coordinates), vertex buffer of 3 vertices (" +
                          a.lockAnswers +
                          "), 4x4 texture, vs_2_0 (one directional light) and ps_2_0 (texture "
                          "times lit colour) set: " +
                          Hex(uint32_t(a.all)));
}

// Steps 3 and 4: the clear (colour and depth), then the checker surface locked, written, unlocked and blitted into the
// target.
bool ClearAndBlit(frame::Device& d, D3DDDI_HANDLE target) {
    const HRESULT cleared = frame::ClearTargetAndDepth(d);
    Step(cleared == S_OK, "clear: the target to " + Hex(frame::kClearColor) + ", the depth to " +
                              std::to_string(frame::kClearDepth).substr(0, 3) + ": " + Hex(uint32_t(cleared)));
    const frame::CheckerAnswers checker = frame::CreateChecker(d);
    Step(checker.written, "surface: 64x64 created " + Hex(uint32_t(checker.created)) + ", checker written (" +
                              checker.lockAnswers + ")");
    if (!checker.written)
        return false;
    const HRESULT blitted = frame::BlitChecker(d, checker.surface, target);
    return Step(cleared == S_OK && blitted == S_OK,
                "blit: the checker to (100, 100) of the target: " + Hex(uint32_t(blitted)));
}

// The patched DMA words of a submission, eight to a line, then each patch: the dword it wrote, the allocation
// it placed there by name (the primary's as "primary", one the run did not create as "unnamed", and "none" for
// an entry of the allocation list that names no allocation, whose word is patched to 0), the offset into it and
// the allocation's address at the time. The first line counts the DMA dwords and the command-buffer dwords they
// came from (none for a buffer the miniport wrote itself, such as the present's) and tells whether the command
// buffer's check trailer, which does not reach the DMA buffer, was valid.
void PrintPackets(const plat::dxgk::GpuScheduler& gpu, const plat::dxgk::GpuSubmission& s) {
    const std::span<const uint32_t> command(s.command);
    const char* trailer = command.size() < 3 ? "none" : orx_tools::CheckTrailerValid(command) ? "valid" : "invalid";
    std::printf("packets: submission fence %lu, %zu DMA dwords from %zu command dwords%s, trailer %s\n",
                static_cast<unsigned long>(s.fence), s.dma.size(), s.command.size(), s.aborted ? " (never ran)" : "",
                trailer);
    for (size_t i = 0; i < s.dma.size(); i += 8) {
        std::string line = "packets: dma";
        for (size_t k = i; k < s.dma.size() && k < i + 8; ++k)
            line += " " + Hex(s.dma[k]);
        std::printf("%s\n", line.c_str());
    }
    for (const D3DDDI_PATCHLOCATIONLIST& p : s.dmaPatches) {
        const D3DKMT_HANDLE h = p.AllocationIndex < s.allocations.size() ? s.allocations[p.AllocationIndex] : 0;
        std::string name = h == 0 ? "none" : h == gpu.PrimaryAllocation() ? "primary" : g_names.Of(h);
        const uint32_t address =
            p.AllocationIndex < s.allocationAddresses.size() ? s.allocationAddresses[p.AllocationIndex] : 0;
        std::string note;
        if (h == 0)
            note = " (allocation-list entry " + std::to_string(p.AllocationIndex) +
                   (p.AllocationIndex < s.allocations.size() ? " is empty" : " is past the list") +
                   ": a binding with nothing bound, such as no depth surface or no texture; the word is patched to 0)";
        std::printf("packets: patch %u %s %s %s%s\n", unsigned(p.PatchOffset / 4),
                    name.empty() ? "unnamed" : name.c_str(), Hex(p.AllocationOffset).c_str(), Hex(address).c_str(),
                    note.c_str());
    }
}

// Each submission once: with --packets as its patched DMA words, else as one line of counts; with --decode then
// its packets decoded - the command buffer's words, or the DMA words where the miniport wrote the buffer itself
// (the present's blit).
void PrintSubmissions(const plat::dxgk::GpuScheduler& gpu, size_t from, bool decode, bool packets) {
    const auto& all = gpu.Submissions();
    for (size_t i = from; i < all.size(); ++i) {
        if (packets)
            PrintPackets(gpu, all[i]);
        else
            std::printf("       submission: %zu command dwords, %zu DMA dwords, fence %lu%s\n", all[i].command.size(),
                        all[i].dma.size(), static_cast<unsigned long>(all[i].fence),
                        all[i].aborted ? " (never ran)" : "");
        if (!decode)
            continue;
        const bool ownWords = all[i].command.empty() && !all[i].dma.empty();
        if (ownWords)
            std::printf("         the miniport's own DMA words, patched:\n");
        for (const std::string& line : orx_tools::FormatStream(ownWords ? all[i].dma : all[i].command, !ownWords))
            std::printf("         %s\n", line.c_str());
    }
}

bool WritePng(const LoadedRunFrame& f, const std::string& path) {
#ifdef ORX_HAVE_PNG
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = f.width;
    image.height = f.height;
    image.format = PNG_FORMAT_BGRA;
    return png_image_write_to_file(&image, path.c_str(), 0, f.pixels.data(), int(f.width * 4), nullptr) != 0;
#else
    (void)f;
    (void)path;
    return false;
#endif
}

// Steps 5 and 6 and the picture: the draw, the present, its fence, the frame the controller shows.
void DrawPresentAndLook(plat::dxgk::GpuScheduler& gpu, plat::runtime::KernelRuntime& runtime, frame::Device& d,
                        D3DDDI_HANDLE target, const Options& options) {
    const size_t before = gpu.Submissions().size();
    const HRESULT drawn = frame::DrawTriangle(d);
    Step(drawn == S_OK,
         "draw: one triangle (triangle list, 3 vertices; lit, textured, depth-tested): " + Hex(uint32_t(drawn)));
    if (!options.oneTriangle) {
        const frame::LitAnswers lit = frame::DrawLitTriangle(d);
        Step(lit.ok, "draw: a fixed-function triangle (world transform, one directional light, a texture on stage "
                     "0 modulating the diffuse colour; buffer " +
                         lit.lockAnswers + "): " + Hex(uint32_t(lit.all)));
    }

    if (options.hangEngine)
        gpu.Engine().Halt();
    const size_t presents = runtime.CallCount("pfnPresentCb");
    D3DDDIARG_PRESENT present{};
    present.hSrcResource = target;
    const HRESULT presented = d.funcs.pfnPresent(d.handle, &present);
    const ULONG fence = gpu.LastSubmittedFence();
    const NTSTATUS waited = gpu.WaitForFence(fence);
    Step(presented == S_OK && runtime.CallCount("pfnPresentCb") == presents + 1 && waited == STATUS_SUCCESS,
         "present: the target to the primary: " + Hex(uint32_t(presented)) + ", fence " + std::to_string(fence) +
             (waited == STATUS_SUCCESS ? " returned" : " did not return: " + Hex(uint32_t(waited))));
    Step(gpu.Submissions().size() > before, "submissions: " + std::to_string(gpu.Submissions().size() - before) +
                                                " since the draw, " + std::to_string(gpu.Submissions().size()) +
                                                " in all");
    PrintSubmissions(gpu, 0, options.decode, options.packets);

    const LoadedRunFrame shown = frame::ReadVisibleFrame(gpu);
    const frame::Mismatch mismatch = frame::CheckFrame(shown, !options.oneTriangle);
    Step(mismatch.count == 0 && !shown.pixels.empty(),
         "frame: " + std::to_string(shown.width) + "x" + std::to_string(shown.height) +
             (mismatch.count == 0 ? std::string(", the clear colour with the checker at (100, 100) and the triangle") +
                                        (options.oneTriangle ? "" : "s")
                                  : ", " + std::to_string(mismatch.count) + " pixels differ, first at (" +
                                        std::to_string(mismatch.x) + ", " + std::to_string(mismatch.y) +
                                        "): " + Hex(mismatch.found) + " instead of " + Hex(mismatch.expected)));
#ifdef ORX_HAVE_PNG
    Step(!shown.pixels.empty() && WritePng(shown, options.png), "picture: " + options.png);
#else
    (void)&WritePng;
    std::printf("       picture: not written (this build has no PNG library)\n");
#endif
}

// With --decode: one intra picture through a DXVA decoder, its macroblock commands counted in the submitted
// buffers and in what the adapter model recorded, then its submissions printed.
void DecodePicture(plat::dxgk::GpuScheduler& gpu, frame::Device& d, const Options& options) {
    const size_t before = gpu.Submissions().size();
    const size_t recordedBefore = gpu.Engine().MacroblockCommands().size();
    uintptr_t runtimeHandle = 0x7E00;
    auto make = [&](const char* name, uint32_t format, uint32_t flags, uint32_t width, uint32_t height,
                    HRESULT* result) {
        return d.CreateResource(name, format, D3DDDIPOOL_VIDEOMEMORY, flags, width, height, runtimeHandle++, result);
    };
    const orx_tools::DecodePictureAnswers answers = orx_tools::DecodeIntraPicture(d.funcs, d.handle, make);
    const HRESULT flushed = d.funcs.pfnFlush(d.handle);
    const NTSTATUS idle = gpu.WaitIdle();
    uint32_t commands = 0;
    for (size_t k = before; k < gpu.Submissions().size(); ++k)
        for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions()[k].command, true))
            commands += p.kind == orx_tools::PacketKind::Macroblock;
    const size_t recorded = gpu.Engine().MacroblockCommands().size() - recordedBefore;
    Step(answers.ok && flushed == S_OK && idle == STATUS_SUCCESS && commands == orx_tools::kDecodeMacroblocks &&
             recorded == commands,
         "decode: an intra MPEG-2 picture of 2x2 macroblocks, " + std::to_string(commands) +
             " macroblock commands submitted, " + std::to_string(recorded) + " recorded by the adapter model" +
             (answers.ok ? "" : ": " + answers.failed));
    PrintSubmissions(gpu, before, true, options.packets);
}

// With --decode: a progressive video-process device blits a 64 x 32 YUY2 sample onto a 64 x 64 render target
// with a palettised sub-stream over it (a 16 x 16 AI44 sub-picture whose palette the application hands with the
// sample). The video module loads the palette (256 words: 16 alpha levels of the 16 entries) and writes the
// picture's registers and the blend command; the adapter model records the blend and does not carry it out. The
// line counts the palette loads and the blend commands in the submitted buffers and what the model recorded.
void BlendSubpicture(plat::dxgk::GpuScheduler& gpu, frame::Device& d, const Options& options) {
    constexpr uint32_t kFormatAi44 = 0x34344941; // 'AI44'
    constexpr uint32_t kWidth = 64, kHeight = 64, kSampleHeight = 32, kGraphicSize = 16;
    const std::string what = "video-process blit: ";
    uintptr_t runtimeHandle = 0x7F00;
    HRESULT made = S_OK;
    D3DDDI_HANDLE sample = d.CreateResource("video sample", D3DFMT_YUY2_FOURCC, D3DDDIPOOL_VIDEOMEMORY, 0, kWidth,
                                            kSampleHeight, runtimeHandle++, &made);
    D3DDDI_HANDLE graphic = sample ? d.CreateResource("sub-picture", kFormatAi44, D3DDDIPOOL_VIDEOMEMORY, 0,
                                                      kGraphicSize, kGraphicSize, runtimeHandle++, &made)
                                   : nullptr;
    D3DDDI_HANDLE target = graphic
                               ? d.CreateResource("video target", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                                  D3DDDI_RESOURCE_RENDERTARGET, kWidth, kHeight, runtimeHandle++, &made)
                               : nullptr;
    if (!Step(target != nullptr,
              what + "the sample, the AI44 sub-picture and the target created: " + Hex(uint32_t(made))))
        return;
    // Mid-grey video; the sub-picture opaque (alpha 15) in entry 1 on its upper half, transparent below.
    std::string answers;
    const bool filled =
        d.Fill(
            sample, [](uint8_t* data, uint32_t pitch) { std::memset(data, 0x80, size_t{pitch} * kSampleHeight); },
            &answers) &&
        d.Fill(
            graphic,
            [](uint8_t* data, uint32_t pitch) {
                for (uint32_t y = 0; y < kGraphicSize; ++y)
                    std::memset(data + size_t{pitch} * y, y < kGraphicSize / 2 ? 0xF1 : 0x00, kGraphicSize);
            },
            &answers);

    D3DDDIARG_CREATEVIDEOPROCESSDEVICE create = orx_tools::ProgressiveYuy2Processor(kWidth, kSampleHeight);
    create.RenderTargetFormat = D3DDDIFMT_A8R8G8B8;
    create.MaxSubStreams = 1;
    const HRESULT created = d.funcs.pfnCreateVideoProcessDevice(d.handle, &create);
    if (!Step(filled && created == S_OK && create.hVideoProcess,
              what + "progressive device " + Hex(uint32_t(created)) + ", surfaces written (" + answers + ")")) {
        if (create.hVideoProcess)
            (void)d.funcs.pfnDestroyVideoProcessDevice(d.handle, create.hVideoProcess);
        return;
    }
    const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET set{create.hVideoProcess, target, 0};
    const HRESULT targetSet = d.funcs.pfnSetVideoProcessRenderTarget(d.handle, &set);
    DXVADDI_VIDEOSAMPLE samples[2]{};
    samples[0].End = 1;
    samples[0].SampleFormat = DXVADDI_SAMPLE_PROGRESSIVE_FRAME;
    samples[0].SrcResource = sample;
    samples[0].SrcRect = RECT{0, 0, kWidth, kSampleHeight};
    samples[0].DstRect = RECT{0, 0, kWidth, kHeight};
    samples[1].End = 1;
    samples[1].SampleFormat = DXVADDI_SAMPLE_PROGRESSIVE_FRAME;
    samples[1].SrcResource = graphic;
    samples[1].SrcRect = RECT{0, 0, kGraphicSize, kGraphicSize};
    samples[1].DstRect = RECT{8, 40, 8 + kGraphicSize, 40 + kGraphicSize};
    samples[1].Pal[1] = {0xF0, 0x10, 0x80, 0xFF}; // Cr, Cb, Y, alpha: a bright red entry
    D3DDDIARG_VIDEOPROCESSBLT blt{};
    blt.hVideoProcess = create.hVideoProcess;
    blt.TargetRect = RECT{0, 0, kWidth, kHeight};
    blt.BackgroundColor = {0x8000, 0x8000, 0x1000, 0xFFFF}; // black
    blt.DestFormat = DXVADDI_SAMPLE_PROGRESSIVE_FRAME;
    blt.Alpha = {0, 1};
    blt.pSrcSurfaces = samples;
    blt.NumSrcSurfaces = 2;
    const size_t before = gpu.Submissions().size();
    const size_t recordedBefore = gpu.Engine().SubpictureBlends().size();
    const HRESULT blitted = d.funcs.pfnVideoProcessBlt(d.handle, &blt);
    const HRESULT flushed = d.funcs.pfnFlush(d.handle);
    const NTSTATUS idle = gpu.WaitIdle();
    uint32_t palettes = 0, blends = 0;
    bool ran = gpu.Submissions().size() > before;
    for (size_t k = before; k < gpu.Submissions().size(); ++k) {
        ran = ran && !gpu.Submissions()[k].aborted;
        for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions()[k].command, true)) {
            palettes += p.kind == orx_tools::PacketKind::Registers && p.reg == R_002400_SUBPICTURE_PALETTE &&
                        p.values.size() == SUBPICTURE_PALETTE_ENTRIES;
            blends += p.kind == orx_tools::PacketKind::SubpictureBlend;
        }
    }
    const size_t recorded = gpu.Engine().SubpictureBlends().size() - recordedBefore;
    Step(targetSet == S_OK && blitted == S_OK && flushed == S_OK && idle == STATUS_SUCCESS && ran && palettes == 1 &&
             blends == 1 && recorded == 1,
         what + "a YUY2 sample with a palettised 16x16 AI44 sub-stream, " + std::to_string(palettes) +
             " palette load (256 entries), " + std::to_string(blends) + " blend command submitted, " +
             std::to_string(recorded) + " recorded by the adapter model (pfnVideoProcessBlt " + Hex(uint32_t(blitted)) +
             (ran ? "" : ", a submission did not run") + ")");
    PrintSubmissions(gpu, before, true, options.packets);
    (void)d.funcs.pfnDestroyVideoProcessDevice(d.handle, create.hVideoProcess);
}

// Steps 1 to 7 on a started display; returns when the device and the adapter are closed.
void RunDevice(plat::dxgk::GpuScheduler& gpu, const Options& options) {
    constexpr plat::ProcessId kApplication = 0x4E01;
    plat::runtime::UserModeDriverLoader loader;
    const std::string module = options.dir + "/libTavrune.so";
    const bool loaded = loader.Load(module);
    if (!Step(loaded, "loaded " + module + (loader.Error().empty() ? "" : ": " + loader.Error())))
        return;
    plat::CreateProcess(kApplication);
    {
        plat::runtime::KernelRuntime runtime(gpu, kApplication);
        D3DDDIARG_OPENADAPTER open{};
        D3DDDI_ADAPTERFUNCS adapter{};
        runtime.PrepareOpenAdapter(&open, &adapter);
        const HRESULT opened = loader.OpenAdapter()(&open);
        if (Step(opened == S_OK && adapter.pfnCreateDevice && adapter.pfnCloseAdapter,
                 "adapter opened: " + Hex(uint32_t(opened)))) {
            frame::Device d;
            D3DDDIARG_CREATEDEVICE create{};
            plat::runtime::KernelDevice* kernel = runtime.CreateDevice(&create);
            create.Interface = 9;
            create.Version = 1;
            create.pDeviceFuncs = &d.funcs;
            const HRESULT made = kernel ? adapter.pfnCreateDevice(open.hAdapter, &create) : E_FAIL;
            d.handle = create.hDevice;
            d.runtime = &runtime;
            d.names = &g_names;
            g_names.NameNew(runtime, "device");
            if (Step(made == S_OK && d.funcs.pfnDestroyDevice,
                     "device created: " + Hex(uint32_t(made)) + ", command buffer " +
                         std::to_string(create.CommandBufferSize) + " bytes")) {
                HRESULT created = S_OK;
                D3DDDI_HANDLE target =
                    d.CreateResource("target", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_RENDERTARGET,
                                     frame::kWidth, frame::kHeight, 0x7100, &created);
                const D3DDDIARG_SETRENDERTARGET rt{0, target, 0};
                const HRESULT set = target ? d.funcs.pfnSetRenderTarget(d.handle, &rt) : E_FAIL;
                Step(target && set == S_OK, "render target 1024x768 created " + Hex(uint32_t(created)) + ", set " +
                                                Hex(uint32_t(set)) + "; allocations " +
                                                std::to_string(runtime.LiveAllocations()));
                if (target && set == S_OK && StepState(d) && ClearAndBlit(d, target)) {
                    DrawPresentAndLook(gpu, runtime, d, target, options);
                    if (options.decode) {
                        DecodePicture(gpu, d, options);
                        BlendSubpicture(gpu, d, options);
                    }
                }
                Step(d.DestroyAll(), "resources and shaders destroyed");
                Step(d.funcs.pfnDestroyDevice(d.handle) == S_OK, "device destroyed");
            }
            if (kernel)
                runtime.DestroyDevice(kernel);
            const bool closed = adapter.pfnCloseAdapter(open.hAdapter) == S_OK;
            Step(closed && runtime.LiveAllocations() == 0 && runtime.LiveDevices() == 0,
                 "adapter closed: allocations left " + std::to_string(runtime.LiveAllocations()) + ", devices " +
                     std::to_string(runtime.LiveDevices()));
        }
    }
    plat::DestroyProcess(kApplication);
    Step(plat::win32::HeapLiveBlocks() == 0,
         "user-mode heap blocks left: " + std::to_string(plat::win32::HeapLiveBlocks()));
    loader.Unload();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--decode") == 0)
            options.decode = true;
        else if (std::strcmp(argv[i], "--packets") == 0)
            options.packets = true;
        else if (std::strcmp(argv[i], "--one-triangle") == 0)
            options.oneTriangle = true;
        else if (std::strcmp(argv[i], "--hang-engine") == 0)
            options.hangEngine = true;
        else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc)
            options.png = argv[++i];
        else
            options.dir = argv[i];
    }

    plat::dxgk::MiniportLoader miniport;
    const std::string module = options.dir + "/libOrlivex.so";
    const bool loaded = miniport.Load(module);
    if (Step(loaded && miniport.EntryStatus() == STATUS_SUCCESS,
             "loaded " + module + ": DriverEntry " + Hex(uint32_t(miniport.EntryStatus())) +
                 (miniport.Error().empty() ? "" : ", " + miniport.Error()))) {
        plat::dxgk::GpuScheduler gpu(miniport.Table());
        plat::dxgk::GpuOptions gpuOptions;
        gpuOptions.agpApertureBytes = 0x1000000;
        const NTSTATUS started = gpu.Start(gpuOptions);
        Step(started == STATUS_SUCCESS, "adapter started: chip " + Hex(gpuOptions.board.DeviceId) + ", video memory " +
                                            std::to_string(gpuOptions.board.VideoMemoryBytes >> 20) + " MB, " +
                                            std::to_string(gpu.Segments().size()) +
                                            " segments: " + Hex(uint32_t(started)));
        if (started == STATUS_SUCCESS) {
            std::vector<D3DKMDT_VIDPN_SOURCE_MODE> offered;
            const NTSTATUS shown =
                gpu.StartDisplay({frame::kWidth, frame::kHeight, D3DDDIFMT_A8R8G8B8, frame::kRefresh}, &offered);
            const bool displayed =
                Step(shown == STATUS_SUCCESS && gpu.PrimaryAllocation() != 0,
                     "display: " + std::to_string(offered.size()) +
                         " source modes offered, committed 1024x768, 32 bpp, 60 Hz: " + Hex(uint32_t(shown)));
            if (displayed)
                RunDevice(gpu, options);
            gpu.Stop();
            Step(gpu.VidPnObjectsLeft() == 0 && gpu.LiveDevices() == 0 && gpu.LiveAllocations() == 0,
                 "display and adapter stopped: VidPN objects left " + std::to_string(gpu.VidPnObjectsLeft()) +
                     ", devices " + std::to_string(gpu.LiveDevices()) + ", allocations " +
                     std::to_string(gpu.LiveAllocations()));
        }
    }
    miniport.Unload();
    Step(plat::PoolLiveBlocks() == 0 && plat::ContiguousLiveBlocks() == 0,
         "modules unloaded: pool blocks left " + std::to_string(plat::PoolLiveBlocks()) + ", contiguous blocks " +
             std::to_string(plat::ContiguousLiveBlocks()));

    if (g_failed) {
        // What the drivers told the debugger says why a step failed.
        for (const std::string& line : plat::DebugLines())
            std::printf("       debugger: %s%s", line.c_str(), line.empty() || line.back() != '\n' ? "\n" : "");
        std::printf("run FAILED: %d of %d steps failed\n", g_failed, g_failed + g_ok);
        return 1;
    }
    std::printf("run passed: %d steps\n", g_ok);
    return 0;
}
