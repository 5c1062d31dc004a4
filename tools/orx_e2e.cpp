// The end-to-end report: walks every subsystem of both drivers through the platform's stand-ins and prints a
// line per step. It loads libOrlivex.so and starts an adapter through its entry table, then runs the miniport
// linked into this program through the graphics kernel's stand-in (BIOS, modes, display, outputs, a command
// buffer), opens libTavrune.so's adapter, and runs the whole chain of both drivers linked in, from device
// functions to submitted and executed command buffers. The steps of each subsystem are in tools/e2e/; this
// file runs them in order. The last line counts the steps; the program exits non-zero when a step fails.
//   orx_e2e [MODULE_DIR] [--decode] [--results] [--record FOLDER]
// --decode prints the decoded command stream of the submissions; --results prints after a step's line the
// result record it keeps (what the tests read); --record writes every command buffer the whole chain submits to
// FOLDER (orx_decode prints them).
#include <cstring>

#include "UserModeDX/engine/engine_services.h"
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {
namespace {

// DriverEntry fills driver.InitData, and everything after it reaches the miniport through that
// table. One adapter is started for the inner block; the reports after the block receive only the
// table.
void RunKernelChain(const Options& options) {
    constexpr Through kThrough = Through::Linked;
    DRIVER_OBJECT driver;
    UNICODE_STRING path{};
    if (DriverEntry(&driver, &path) != STATUS_SUCCESS) {
        Step(false, "DriverEntry of the linked miniport", kThrough);
        return;
    }
    {
        // The inner block bounds the adapter model's lifetime: it is destroyed before the later
        // reports and before DxgkDdiUnload.
        plat::dxgk::GpuScheduler gpu(driver.InitData);
        plat::dxgk::GpuOptions gpuOptions;
        // 0x1000000 bytes is a 16 MiB aperture.
        gpuOptions.agpApertureBytes = 0x1000000;
        NTSTATUS status = gpu.Start(gpuOptions);
        Step(status == STATUS_SUCCESS,
             "adapter started in the adapter model: status " + Hex(unsigned(status)) + ", " +
                 std::to_string(gpu.SourceCount()) + " sources, " + std::to_string(gpu.ChildCount()) + " children",
             kThrough);
        // The failed start has already been reported by the step above; all that follows in this
        // block needs a running adapter.
        if (status != STATUS_SUCCESS)
            return;
        // The structure starts zeroed, so a memory size of zero also fails the step when the query
        // succeeds without filling that field.
        UMD_ADAPTER_INFO info{};
        status = gpu.QueryAdapterInfo(DXGKQAITYPE_UMDRIVERPRIVATE, &info, sizeof info);
        Step(status == STATUS_SUCCESS && info.VideoMemorySize != 0,
             "adapter information: device " + Hex(info.DeviceId) + ", video memory " + Hex(info.VideoMemorySize),
             kThrough);
        ReportBios(gpu, kThrough);
        ReportModeList(gpu, kThrough);
        ReportBiosModeSetAndPost(gpu, driver.InitData, kThrough);
        ReportScratchRegisterBios(driver.InitData, kThrough);
        std::string segments;
        // Either flag is enough for a segment to be listed as an aperture; a segment with neither
        // is listed as local.
        for (const auto& seg : gpu.Segments())
            segments +=
                " " + std::to_string(seg.id) +
                ((seg.flags & (DXGK_SEGMENTFLAGS_APERTURE | DXGK_SEGMENTFLAGS_AGP)) ? " aperture " : " local ") +
                Hex(seg.size);
        Step(!gpu.Segments().empty(), "segments:" + segments, kThrough);
        RunVideoRequests(gpu, kThrough);
        ReportDeviceConfiguration(gpu, kThrough);
        ReportGammaRamp(gpu, kThrough);
        ReportDisplayEscapes(gpu, kThrough);
        ReportTvVideoParameters(gpu, kThrough);
        ReportTvEncoderProperty(gpu, kThrough);
        ReportTvScaling(gpu);
        ReportDisplayServices(gpu);
        ReportPowerCycle(gpu, driver.InitData);
        ReportDisplayStart(gpu);
        ReportOutputDetection(gpu);
        ReportTvControlsAndDigitalTiming(gpu);
        ReportChildDescriptors(gpu, driver.InitData);

        uint32_t device = 0;
        status = gpu.CreateDevice(&device);
        // The lookup may give null, so the step's text tests dev in each place: its arguments are
        // evaluated even when the condition is false.
        const DXGK_DEVICEINFO* dev = gpu.DeviceInfo(device);
        Step(status == STATUS_SUCCESS && dev,
             "device " + std::to_string(device) + " created: DMA buffer " + Hex(dev ? dev->DmaBufferSize : 0) +
                 " in segment set " + Hex(dev ? dev->DmaBufferSegmentSet : 0),
             kThrough);
        if (!dev)
            return;
        ReportPresent(gpu, device, options.decode);

        // A command buffer as a user-mode driver closes it: register packets, then the check trailer.
        std::vector<uint32_t> words = {RegisterPacketHeader(R_001F1C_SETUP, 3), 0x11, 0x22, 0x33, NOP_COMMAND};
        // The trailer is three XOR sums, with dword i going into sum i % 3. For these five dwords,
        // sum 0 is the header ^ 0x33, sum 1 is 0x11 ^ NOP_COMMAND and sum 2 is 0x22.
        uint32_t fold[3] = {0, 0, 0};
        for (size_t i = 0; i < words.size(); ++i)
            fold[i % 3] ^= words[i];
        // The sums are appended only once they are complete, because the loop above runs to
        // words.size() and must not fold the trailer into itself. The buffer grows from five to
        // eight dwords.
        for (uint32_t f : fold)
            words.push_back(f ^ CMDBUF_CHECK_SEED);
        const plat::ProcessId app = plat::CreateProcess(0x4D20);
        // The range is registered by address, so words must not grow from here until
        // RemoveUserRange: a reallocation would move the data away from the registered address and
        // from request.command.
        plat::AddUserRange(app, words.data(), words.size() * 4);
        plat::dxgk::GpuScheduler::RenderRequest request;
        request.device = device;
        request.caller = app;
        request.command = words.data();
        // The length is in bytes: eight dwords make 32.
        request.commandLength = static_cast<ULONG>(words.size() * 4);
        const auto r = gpu.Render(request);
        Step(r.status == STATUS_SUCCESS && r.fence != 0,
             "command buffer of " + std::to_string(words.size()) + " dwords rendered, patched and submitted: " +
                 std::to_string(r.dmaBytes / 4) + " dwords in the DMA buffer, fence " + std::to_string(r.fence),
             kThrough);
        if (options.decode)
            PrintStream(words, true, kThrough);
        // A fence of 0 means that there is no submission to wait for, so the wait is skipped and
        // an error status makes the next step fail.
        status = r.fence ? gpu.WaitForFence(r.fence) : STATUS_INVALID_PARAMETER;
        // Only the wait's status decides this step; the counts and the register value are printed
        // for the reader.
        Step(status == STATUS_SUCCESS,
             "fence " + std::to_string(gpu.CompletedFence()) + " returned (" + std::to_string(gpu.Interrupts()) +
                 " interrupts, " + std::to_string(gpu.Dpcs()) + " DPCs); register 0x1F1C holds " +
                 Hex(gpu.Engine().EngineRegister(R_001F1C_SETUP)),
             kThrough);
        // Teardown reverses the setup: the device goes first, then the adapter, then the user
        // range and the process that owned it.
        status = gpu.DestroyDevice(device);
        Step(status == STATUS_SUCCESS, "device destroyed", kThrough);
        gpu.Stop();
        Step(!gpu.Started(), "adapter stopped", kThrough);
        plat::RemoveUserRange(app, words.data());
        plat::DestroyProcess(app);
    }
    ReportHdmiOutputs(driver.InitData, kThrough);
    ReportTvConnected(driver.InitData, kThrough);
    ReportHdmi(driver.InitData, kThrough);
    ReportPaging(driver.InitData);
    if (driver.InitData.DxgkDdiUnload)
        driver.InitData.DxgkDdiUnload();
}

// Both linked drivers run together here: the user-mode driver's callbacks go through the runtime
// model to the miniport in the adapter model. Leaks are checked in two stages, user-mode heap
// blocks inside the block and kernel memory after everything has been torn down.
void RunFullChain(const Options& options) {
    constexpr Through kThrough = Through::Linked;
    constexpr plat::ProcessId kApp = 0x4D21;
    DRIVER_OBJECT driver;
    UNICODE_STRING path{};
    if (DriverEntry(&driver, &path) != STATUS_SUCCESS) {
        Step(false, "DriverEntry of the linked miniport", kThrough);
        return;
    }
    // Counted before the attach call, so the last step can tell whether detaching brought the
    // number of heaps back to where it was.
    const size_t heapsBefore = plat::win32::HeapCount();
    // The user-mode driver is linked into this program, so its DllMain is called by hand; the
    // detach call near the end is its counterpart.
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    plat::CreateProcess(kApp);
    {
        plat::dxgk::GpuScheduler gpu(driver.InitData);
        plat::dxgk::GpuOptions gpuOptions;
        gpuOptions.agpApertureBytes = 0x1000000;
        gpuOptions.engineWordsPerStep = 256;
        gpuOptions.recordFolder = options.record;
        NTSTATUS status = gpu.Start(gpuOptions);
        // The list is built before the status is examined, so the step below prints it for a
        // failed start too.
        std::string segments;
        for (const auto& seg : gpu.Segments())
            segments +=
                std::string(segments.empty() ? "" : ", ") + std::to_string(seg.id) +
                ((seg.flags & (DXGK_SEGMENTFLAGS_APERTURE | DXGK_SEGMENTFLAGS_AGP)) ? " aperture " : " local ") +
                Hex(seg.size);
        Step(status == STATUS_SUCCESS, "chain: adapter started in the adapter model, segments " + segments, kThrough);
        if (status != STATUS_SUCCESS)
            return;
        // Declared after gpu, which it works on, so it is destroyed before it.
        plat::runtime::KernelRuntime runtime(gpu, kApp);
        D3DDDIARG_OPENADAPTER open{};
        D3DDDI_ADAPTERFUNCS adapterFuncs{};
        // Both structures are handed over by address and are used until the adapter is closed, so
        // they must stay in scope for the whole sequence.
        runtime.PrepareOpenAdapter(&open, &adapterFuncs);
        HRESULT hr = OpenAdapter(&open);
        Step(hr == S_OK,
             "chain: user-mode driver opened the adapter: " + Hex(unsigned(hr)) + ", " +
                 std::to_string(runtime.CallCount("pfnQueryAdapterInfoCb")) +
                 " adapter-information query through the miniport",
             kThrough);
        if (hr == S_OK)
            ReportCapabilities(adapterFuncs, open.hAdapter, kThrough);
        if (hr == S_OK) {
            ChainDevice device;
            // OpenChainDevice leaves its result in device.hr. The references below are aliases
            // into device, so they hold the values it stored and are valid only while device
            // lives.
            OpenChainDevice(&device, runtime, adapterFuncs, open.hAdapter);
            hr = device.hr;
            const D3DDDIARG_CREATEDEVICE& create = device.create;
            const D3DDDI_DEVICEFUNCS& funcs = device.funcs;
            UMD_DEVICE* umd = device.umd;
            HAL_CONTEXT* hal = device.hal;
            // A device without a HAL context fails here, and the message guards each use of hal
            // because it is built even then.
            Step(hal != nullptr,
                 "chain: device created: " + Hex(unsigned(hr)) + ", chip type " +
                     std::to_string(hal && FirstGpuInfo(hal) ? FirstGpuInfo(hal)->Head.ChipType : 0) +
                     ", video operations row " + std::to_string(VideoOpsRowOf(hal ? hal->VideoContext : nullptr)) +
                     ", command buffer " + Hex(create.CommandBufferSize) + " bytes",
                 kThrough);
            if (hal) {
                funcs.pfnFlush(create.hDevice); // what creation wrote goes first
                // Waiting here keeps the commands of device creation out of the way, so the
                // submission count and the pending check below concern only what follows.
                gpu.WaitIdle();
                // Stays null when creation stores nothing, which is why each later use is guarded
                // by a test of record.
                SYNC_RECORD* record = nullptr;
                const uint32_t created = HwCreateSyncRecord(hal, &record);
                Step(created == 0 && record,
                     "chain: sync record in fence slot " + std::to_string(record ? record->SlotIndex : 0) +
                         " of the miniport's fence page",
                     kThrough);
                // What the first validation after creation does: begin, then the full emission of the register
                // set through the 3D context's row.
                CONTEXT_3D_OPS* ops = hal->Current3D ? hal->Current3D->ops : nullptr;
                // Zero means success for both calls, so a missing context, row or entry is given
                // the value 1 and fails the step instead of being called.
                const uint32_t validated = ops && ops->pfnBeginValidate ? ops->pfnBeginValidate(hal) : 1;
                const uint32_t emitted =
                    ops && ops->pfnEmitDirtyState ? ops->pfnEmitDirtyState(hal, EMIT_KIND_FULL) : 1;
                Step(validated == 0 && emitted == 0, "chain: default state validated and emitted", kThrough);
                // Issued after the state and before the flush, so that the record can be followed
                // through the fence of the submission made below.
                if (record)
                    HwIssueSyncRecord(hal, record);
                const size_t before = gpu.Submissions().size();
                hr = funcs.pfnFlush(create.hDevice);
                // Exactly one new submission is accepted: a flush that submits nothing fails, and
                // so does one that splits the work in two.
                const bool submitted = hr == S_OK && gpu.Submissions().size() == before + 1;
                // Points into the adapter model's own list, so it is used only up to the wait
                // below, before later steps submit more work.
                const plat::dxgk::GpuSubmission* s = submitted ? &gpu.Submissions().back() : nullptr;
                Step(submitted,
                     "chain: flushed: " + std::to_string(s ? s->command.size() : 0) +
                         " command-buffer dwords submitted with fence " + std::to_string(s ? s->fence : 0),
                     kThrough);
                if (s && options.decode)
                    PrintStream(s->command, true, kThrough);
                if (s && record) {
                    // The record is queried on both sides of the wait. It must read pending first
                    // and done afterwards; a record that was already done before the wait would
                    // prove nothing about the fence, so early must be 0.
                    HwQuerySyncRecord(hal, record);
                    const uint32_t early = record->Done;
                    status = gpu.WaitForFence(s->fence);
                    HwQuerySyncRecord(hal, record);
                    Step(status == STATUS_SUCCESS && record->Done == 1 && early == 0,
                         "chain: fence " + std::to_string(gpu.CompletedFence()) + " returned (" +
                             std::to_string(gpu.Interrupts()) + " interrupt(s)); the sync record saw value " +
                             std::to_string(record->CompletedValue) + " after reading pending",
                         kThrough);
                }
                if (record)
                    HwDestroySyncRecord(hal, record);
                // From here to ReportDecodeExecute the steps share one device, so a step may meet
                // state that an earlier one left behind; changing their order can change what they
                // report.
                RunStateAndDraw(hal, funcs, create.hDevice);
                ReportDrawLog(gpu, funcs, create.hDevice, options.decode);
                ReportBufferDraws(gpu, hal, funcs, create.hDevice, options.decode);
                ReportFillModesAndCacheRuns(hal, funcs, create.hDevice);
                ReportShadersTransformsAndClear(umd, funcs, create.hDevice);
                ReportPixelShaderBind(umd, funcs, create.hDevice);
                ReportPixelOptimiser(umd, funcs, create.hDevice);
                ReportPixelOptimiserTail(umd, funcs, create.hDevice);
                ReportOutputMergerState(gpu, hal, funcs, create.hDevice, options.decode);
                ReportSurfaceResources(gpu, funcs, create.hDevice);
                ReportLocks(gpu, funcs, create.hDevice);
                ReportFrameResources(gpu, runtime, funcs, create.hDevice);
                ReportTexturedDraw(hal, funcs, create.hDevice);
                ReportEngineBlit(gpu, hal, funcs, create.hDevice, options.decode);
                ReportBufferWrite(gpu, funcs, create.hDevice, options.decode);
                ReportBlitRoutes(gpu, funcs, create.hDevice);
                ReportStretchedBlit(gpu, hal, funcs, create.hDevice);
                ReportPalettes(gpu, umd, funcs, create.hDevice);
                ReportRenderTargetClear(gpu, hal, funcs, create.hDevice, options.decode);
                ReportFixedPixelProgram(hal);
                ReportTargetViewportAndScissor(gpu, umd, funcs, create.hDevice, options.decode);
                ReportStateBlockQueryAndFill(gpu, hal, funcs, create.hDevice, options.decode);
                ReportFixedStageProgram(hal, funcs, create.hDevice);
                ReportVideoProcessBlt(gpu, hal, funcs, create.hDevice, options.decode);
                ReportOverlay(gpu, funcs, create.hDevice, options.decode);
                ReportDecodeExecute(gpu, funcs, create.hDevice, options.decode);
                // The back buffer belongs to this device, so it is released while the device still
                // exists.
                ReleaseBackBuffer(&device);
                Step(funcs.pfnDestroyDevice(create.hDevice) == S_OK, "chain: device destroyed", kThrough);
            }
            // Outside the test of hal, so it also runs when device creation failed; after a normal
            // run it follows the driver's own pfnDestroyDevice.
            ReleaseKernelDevice(&device, runtime);
            // These three reports are given the adapter and not the device above, so they have to
            // run after that device is released and before the adapter is closed.
            ReportSoftwareVertexDraw(gpu, runtime, adapterFuncs, open.hAdapter);
            ReportClippedDraw(gpu, runtime, adapterFuncs, open.hAdapter);
            ReportCommandStream(runtime, adapterFuncs, open.hAdapter);
            Step(adapterFuncs.pfnCloseAdapter(open.hAdapter) == S_OK, "chain: adapter closed", kThrough);
        }
        // Checked before the detach call, so blocks that the driver would only free while
        // detaching count as left over. It also runs when the adapter could not be opened.
        Step(plat::win32::HeapLiveBlocks() == 0,
             "chain: user-mode heap blocks left: " + std::to_string(plat::win32::HeapLiveBlocks()), kThrough);
    }
    plat::DestroyProcess(kApp);
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    if (driver.InitData.DxgkDdiUnload)
        driver.InitData.DxgkDdiUnload();
    // This waits until the models are destroyed, the DLL is detached and the miniport unloaded,
    // since each may still hold memory before then. The heap count is tested but not printed: a
    // failure that shows zero for both block counts points to a heap left behind.
    Step(plat::PoolLiveBlocks() == 0 && plat::ContiguousLiveBlocks() == 0 && plat::win32::HeapCount() == heapsBefore,
         "chain: adapter stopped; pool blocks left: " + std::to_string(plat::PoolLiveBlocks()) +
             ", contiguous blocks left: " + std::to_string(plat::ContiguousLiveBlocks()),
         kThrough);
}

// The loadable miniport's start of a board through its registered table, and its stop.
void RunModuleStart(const DRIVER_INITIALIZATION_DATA& table, PVOID context) {
    // Declared before the board, which is built on it, and used again for the interface passed to
    // the miniport.
    plat::dxgk::AdapterCallbacks callbacks;
    plat::adapter::PciBoard board(callbacks, plat::adapter::StandardBoard(0x8E10));
    board.Registers().Set(plat::adapter::File::Sr, 0x94, 0x20); // the memory size code its firmware left
    ULONG sources = 0, children = 0;
    // The context must come from the same table's DxgkDdiAddDevice; the caller removes it after
    // this function returns.
    const NTSTATUS status = table.DxgkDdiStartDevice(context, nullptr, &callbacks.Interface(), &sources, &children);
    Step(status == STATUS_SUCCESS, "loadable miniport started an adapter: status " + Hex(unsigned(status)) + ", " +
                                       std::to_string(sources) + " sources");
    g_tally.miniportModuleStarts = status == STATUS_SUCCESS;
    // Stop is called whatever the start returned, so the next step also shows what a failed start
    // leaves behind.
    const bool stopped = table.DxgkDdiStopDevice(context) == STATUS_SUCCESS;
    // Pool blocks are not tested here because the adapter context is still allocated; main checks
    // them after DxgkDdiRemoveDevice.
    Step(stopped && plat::ContiguousLiveBlocks() == 0 && plat::IoSpaceLiveMappings() == 0,
         "adapter context stopped: contiguous blocks left: " + std::to_string(plat::ContiguousLiveBlocks()) +
             ", I/O mappings left: " + std::to_string(plat::IoSpaceLiveMappings()));
}

// The last line: the failed steps, or the steps that passed and what the loadable modules cannot do yet.
// Returns the exit code.
int Summary() {
    // A single failed step is enough for exit code 1. With 2 failed and 98 passed, the line reads
    // "2 of 100 steps failed".
    if (g_tally.failed) {
        std::printf("end-to-end run FAILED: %d of %d steps failed\n", g_tally.failed, g_tally.failed + g_tally.ok);
        return 1;
    }
    std::printf("end-to-end run: %d steps ok; loadable miniport: %s; loadable user-mode driver: %s\n", g_tally.ok,
                g_tally.miniportModuleStarts ? "starts an adapter" : "not yet",
                g_tally.userModuleOpens ? "opens an adapter" : "not yet");
    return 0;
}

} // namespace
} // namespace orx_e2e

// The loadable miniport is exercised first, through its registered table alone; then come the
// linked miniport, the loadable user-mode driver and the full chain. All of them report into one
// tally, which Summary turns into the exit code.
int main(int argc, char** argv) {
    using namespace orx_e2e;
    Options options;
    // The increment inside the --record branch consumes the folder name. An argument that matches
    // no option is taken as the module directory, and the last such argument wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--decode") == 0)
            options.decode = true;
        else if (std::strcmp(argv[i], "--results") == 0)
            options.results = true;
        else if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc)
            options.record = argv[++i];
        else
            options.dir = argv[i];
    }
    // Set before the first step, so that it applies to the whole run.
    g_printResults = options.results;
    std::string dir = options.dir;
    std::string module = dir + "/libOrlivex.so";

    plat::dxgk::MiniportLoader loader;
    // A module that cannot be loaded ends the run here, before the linked chains as well.
    if (!loader.Load(module)) {
        Step(false, "load " + module + ": " + loader.Error());
        return Summary();
    }
    Step(true, "loaded " + module);
    Step(loader.EntryStatus() == STATUS_SUCCESS,
         "DriverEntry returned " + Hex(static_cast<unsigned>(loader.EntryStatus())));
    // A reference to the loader's table, so it is used only until loader.Unload.
    const DRIVER_INITIALIZATION_DATA& table = loader.Table();
    Step(table.Version == 0x104E, "interface version " + Hex(table.Version));
    int filled = 0;
    // Each comparison adds 0 or 1, so filled is the number of non-null entries. The step expects
    // exactly 57: a miniport that registers one more or one fewer needs that number changed too.
    for (int i = 0; i < plat::dxgk::kEntryPointMembers; ++i)
        filled += plat::dxgk::EntryPointAt(table, i) != nullptr;
    Step(filled == 57, "entry points registered: " + std::to_string(filled));
    // These four entries are called directly below without further tests.
    if (!table.DxgkDdiAddDevice || !table.DxgkDdiRemoveDevice || !table.DxgkDdiStartDevice || !table.DxgkDdiStopDevice)
        return Summary();

    PVOID context = nullptr;
    NTSTATUS status = table.DxgkDdiAddDevice(nullptr, &context);
    Step(status == STATUS_SUCCESS && context != nullptr,
         "adapter context created: status " + Hex(static_cast<unsigned>(status)) + ", " +
             std::to_string(plat::PoolLiveBlocks(0x7A54)) + " pool block");
    // Start and stop happen between add and remove, and only when a context was returned.
    if (context) {
        RunModuleStart(table, context);
        status = table.DxgkDdiRemoveDevice(context);
        Step(status == STATUS_SUCCESS, "adapter context freed: status " + Hex(static_cast<unsigned>(status)));
    }
    // Checked before the linked chains run, so a block reported here comes from the loadable
    // miniport's part of the run.
    Step(plat::PoolLiveBlocks() == 0, "pool blocks left: " + std::to_string(plat::PoolLiveBlocks()));
    loader.Unload();

    RunKernelChain(options);
    RunUserModeDriver(dir);
    RunFullChain(options);
    // Repeats the check after all three runs, which also covers the reports that start from the
    // driver table alone.
    Step(plat::PoolLiveBlocks() == 0 && plat::ContiguousLiveBlocks() == 0,
         "pool blocks left: " + std::to_string(plat::PoolLiveBlocks()) +
             ", contiguous blocks left: " + std::to_string(plat::ContiguousLiveBlocks()));

    return Summary();
}
