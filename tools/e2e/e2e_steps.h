// The end-to-end program's steps: each line it prints is a step that passed or failed (or a "todo" of what a
// loadable module cannot do yet), counted for the last line. Its parts report by subsystem (tools/e2e/*.cpp);
// tools/orx_e2e.cpp runs the chain and calls them in order.
#pragma once

#include "UserModeDX/ddi/caps_services.h"
#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/draw_entry.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/video/video_services.h"
#include "miniport/cbios/cbios_clock.h"
#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/core/adapter_context.h"
#include "miniport/core/allocations.h"
#include "miniport/core/child_devices.h"
#include "miniport/core/kernel_services.h"
#include "miniport/outputs/hdmi_records.h"
#include "miniport/outputs/output_services.h"
#include "orx_build_paths.h"
#include "platform/adapter/command_processor.h"
#include "platform/adapter/pci_board.h"
#include "platform/adapter/register_model.h"
#include "platform/dxgk/escape_records.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "platform/runtime/d3dddi_video.h"
#include "platform/runtime/d3dhal_dp2.h"
#include "platform/runtime/device_callbacks.h"
#include "platform/runtime/kernel_runtime.h"
#include "platform/runtime/render_standin.h"
#include "platform/runtime/umd_loader.h"
#include "platform/win32/control.h"
#include "platform/win32/module.h"
#include "shared/adapter_info.h"
#include "shared/command_words.h"
#include "shared/escape_records.h"
#include "shared/identifiers.h"
#include "shared/placeholder_calls.h"
#include "shared/surface_kind_flags.h"
#include "tools/lib/command_stream.h"
#include "tools/lib/decode_picture.h"
#include "tools/lib/video_processor.h"
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orx_e2e {

// Which drivers a step ran on: the loadable modules (Modules) or the drivers linked into this program (Linked).
// No step goes through a stand-in of a driver function, so neither kind of line carries a note.
enum class Through { Modules, Linked };

struct Tally {
    int ok = 0;
    int failed = 0;
    bool miniportModuleStarts = false; // the loadable miniport started an adapter
    bool userModuleOpens = false;      // the loadable user-mode driver opened an adapter
};
extern Tally g_tally; // the steps so far

struct Options {
    std::string dir = ORX_MODULE_DIR;
    bool decode = false;
    bool results = false; // each step that keeps a result record prints it after its line
    std::string record;
};

// What one step found, by name: whether it passed and the values its line reports, as numbers and words that do
// not depend on the line's wording. With --results the record is printed after the step's line, as
//   result NAME ok|FAIL<TAB>VALUE=...<TAB>VALUE=...
// (values never hold a tab or a line break).
struct StepResult {
    std::string name;
    bool ok = false;
    std::vector<std::pair<std::string, std::string>> values;

    StepResult(std::string stepName, bool passed) : name(std::move(stepName)), ok(passed) {}
    StepResult& Set(const std::string& value, const std::string& text);
    StepResult& Set(const std::string& value, const char* text) { return Set(value, std::string(text)); }
    StepResult& Set(const std::string& value, uint64_t number) { return Set(value, std::to_string(number)); }
};
extern bool g_printResults; // --results

// shared
const char* StandInNote(Through);
void Step(bool ok, const std::string& what, Through through = Through::Modules);
// A step with its result record: the line `what` as Step prints it, then (with --results) the record.
void Step(const StepResult& result, const std::string& what, Through through = Through::Modules);
void Todo(const std::string& what);
// A todo with the record of what the step found (printed with --results like a step's).
void Todo(const StepResult& result, const std::string& what);
void AddReachedSteps(std::string* reached);
std::string ReachedSteps();
void* CreateOneSurface(const D3DDDI_DEVICEFUNCS& funcs, void* hDevice, uint32_t format, uint32_t pool, uint32_t flags,
                       const D3DDDI_SURFACEINFO* level, uintptr_t runtime, bool notImplementedToo = false,
                       HRESULT* answer = nullptr);
std::string Hex(unsigned value);
// The input of the set-mode video request (0x23040C): bits per pixel, width, height, a word not used, the refresh
// rate in hertz, a flag word.
using ModeRequestWords = std::array<ULONG, 6>;
constexpr ModeRequestWords ModeRequest(ULONG bitsPerPixel, ULONG width, ULONG height, ULONG hertz) {
    return {bitsPerPixel, width, height, 0, hertz, 0};
}
void PrintStream(const std::vector<uint32_t>& words, bool trailer, Through through);

// A Direct3D 9 device of the chain: the graphics kernel's device the runtime makes first, then the user-mode
// driver's device on the adapter. Not copied or moved: the creation record points at `funcs`.
struct ChainDevice {
    ChainDevice() = default;
    ChainDevice(const ChainDevice&) = delete;
    ChainDevice& operator=(const ChainDevice&) = delete;
    D3DDDIARG_CREATEDEVICE create{};
    D3DDDI_DEVICEFUNCS funcs{};
    plat::runtime::KernelDevice* kernelDevice = nullptr;
    HRESULT hr = E_FAIL;        // the driver's answer (E_FAIL when the kernel device was not made)
    UMD_DEVICE* umd = nullptr;  // the driver's device, null unless it answered S_OK
    HAL_CONTEXT* hal = nullptr; // its engine context, null without one
    void* backBuffer = nullptr; // render target 0 as the runtime binds it, null unless bound
};
// Creates the device and, as the runtime binds the swap chain's back buffer before any draw (Direct3D 9 never
// lets render target 0 be null), binds a 256 x 256 A8R8G8B8 render target of its own as target 0; `device` then
// says how far the creation came.
void OpenChainDevice(ChainDevice* device, plat::runtime::KernelRuntime& runtime,
                     const D3DDDI_ADAPTERFUNCS& adapterFuncs, void* hAdapter);
// Binds a chain device's back buffer as render target 0 again, after a step bound a target of its own: what the
// runtime does when an application sets its back buffer back. S_OK, or the device's answer (E_FAIL for a device
// without one).
HRESULT RestoreBackBuffer(const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
// Destroys a chain device's back buffer (before the device itself is destroyed, as the runtime does).
void ReleaseBackBuffer(ChainDevice* device);
// Releases the graphics kernel's device of a device whose driver side is already destroyed (or never made).
void ReleaseKernelDevice(ChainDevice* device, plat::runtime::KernelRuntime& runtime);

// tools/e2e/kernel_display.cpp
void RunVideoRequests(plat::dxgk::GpuScheduler& gpu, Through through);
void ReportDisplayServices(plat::dxgk::GpuScheduler& gpu);
void ReportPowerCycle(plat::dxgk::GpuScheduler& gpu, const DRIVER_INITIALIZATION_DATA& table);
void ReportDisplayStart(plat::dxgk::GpuScheduler& gpu);
void ReportPresent(plat::dxgk::GpuScheduler& gpu, uint32_t device, bool decode);
ULONG LogConfigurationCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
void ReportDeviceConfiguration(plat::dxgk::GpuScheduler& gpu, Through through);
void ReportGammaRamp(plat::dxgk::GpuScheduler& gpu, Through through);
void ReportDisplayEscapes(plat::dxgk::GpuScheduler& gpu, Through through);
void ReportPaging(const DRIVER_INITIALIZATION_DATA& table);

// tools/e2e/kernel_bios.cpp
void ReportBios(plat::dxgk::GpuScheduler& gpu, Through through);
void ReportBiosModeSetAndPost(plat::dxgk::GpuScheduler& gpu, const DRIVER_INITIALIZATION_DATA& table, Through through);
void ReportScratchRegisterBios(const DRIVER_INITIALIZATION_DATA& table, Through through);
void ReportModeList(plat::dxgk::GpuScheduler& gpu, Through through);

// tools/e2e/kernel_outputs.cpp
void ReportOutputDetection(plat::dxgk::GpuScheduler& gpu);
void ReportTvControlsAndDigitalTiming(plat::dxgk::GpuScheduler& gpu);
void ReportChildDescriptors(plat::dxgk::GpuScheduler& gpu, const DRIVER_INITIALIZATION_DATA& table);
plat::adapter::RomParameterBlock HdmiBoardRom();
void ReportHdmiOutputs(const DRIVER_INITIALIZATION_DATA& table, Through through);
void ReportHdmi(const DRIVER_INITIALIZATION_DATA& table, Through through);
void ReportTvVideoParameters(plat::dxgk::GpuScheduler& gpu, Through through, const std::string& label = "tv");
void ReportTvConnected(const DRIVER_INITIALIZATION_DATA& table, Through through);
void ReportTvEncoderProperty(plat::dxgk::GpuScheduler& gpu, Through through);
void ReportTvScaling(plat::dxgk::GpuScheduler& gpu);

// tools/e2e/umd_adapter.cpp
void RunUserModeDriver(const std::string& dir);
void ReportCapabilities(const D3DDDI_ADAPTERFUNCS& adapterFuncs, void* hAdapter, Through through);

// tools/e2e/umd_draw.cpp
std::vector<uint32_t> ListedIds(HAL_CONTEXT* hal);
// The ids a call listed dirty that were not listed before it, as "ids 12 140" (or "no ids").
template <typename Call> std::string MarkedBy(HAL_CONTEXT* hal, Call call, bool* ok) {
    const std::vector<uint32_t> before = ListedIds(hal);
    *ok = call() == S_OK;
    std::string text;
    for (uint32_t id : ListedIds(hal))
        if (std::find(before.begin(), before.end(), id) == before.end())
            text += " " + std::to_string(id & 0xFFFF);
    return text.empty() ? "no ids" : "ids" + text;
}
// The record with each id of MarkedBy's text as an "id" value.
StepResult MarkedIds(StepResult result, const std::string& marked);
std::string DrawPacketForms(const std::vector<uint32_t>& words);
void ReportInlineDraw(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportPixelProgramLoad(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportDrawLog(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice, bool decode);
void ReportBufferDraws(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice,
                       bool decode);
void ReportFillModesAndCacheRuns(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
bool HasRegisterPacket(const uint32_t* words, uint32_t from, uint32_t to, uint32_t reg, const uint32_t* values,
                       uint32_t n);
void ReportVertexPrograms(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void RunStateAndDraw(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportCommandStreamOn(UMD_DEVICE* umd);
void ReportCommandStream(plat::runtime::KernelRuntime& runtime, const D3DDDI_ADAPTERFUNCS& adapterFuncs,
                         void* hAdapter);

// tools/e2e/umd_shader.cpp
void ReportShadersTransformsAndClear(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportPixelShaderBind(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportPixelOptimiser(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportPixelOptimiserTail(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);

// tools/e2e/umd_ffpipe.cpp
void ReportFixedVertexProgram(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportCachedFixedPixelProgram(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
uint32_t GenerateFixedProgramInto(CONTEXT_3D* c, FFPS_GENERATION& g, NATIVE_PS_INSTR* list, uint32_t* phases,
                                  uint16_t (&fetch)[40], uint8_t* complete);
void ReportFixedPixelProgram(HAL_CONTEXT* hal);
void ReportFixedStageProgram(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);

// tools/e2e/umd_surface.cpp
void ReportSurfaceResources(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportLocks(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportFrameResources(plat::dxgk::GpuScheduler& gpu, plat::runtime::KernelRuntime& runtime,
                          const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportEngineBlit(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice,
                      bool decode);
void ReportBufferWrite(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice, bool decode);
void ReportPalettes(plat::dxgk::GpuScheduler& gpu, UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportBlitRoutes(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportStretchedBlit(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs,
                         void* hDevice);

// tools/e2e/umd_state.cpp
void ReportOutputMergerState(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs,
                             void* hDevice, bool decode);
void ReportRenderTargetClear(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs,
                             void* hDevice, bool decode);
void ReportTexturedDraw(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice);
void ReportStateBlockQueryAndFill(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs,
                                  void* hDevice, bool decode);
void ReportTargetViewportAndScissor(plat::dxgk::GpuScheduler& gpu, UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs,
                                    void* hDevice, bool decode);

// tools/e2e/umd_video.cpp
void ReportOverlay(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice, bool decode);
void ReportDecodeExecute(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice, bool decode);
void ReportVideoProcessBlt(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs,
                           void* hDevice, bool decode);

// tools/e2e/umd_swvp.cpp
void ReportSoftwareVertexDraw(plat::dxgk::GpuScheduler& gpu, plat::runtime::KernelRuntime& runtime,
                              const D3DDDI_ADAPTERFUNCS& adapterFuncs, void* hAdapter);
void ReportClippedDraw(plat::dxgk::GpuScheduler& gpu, plat::runtime::KernelRuntime& runtime,
                       const D3DDDI_ADAPTERFUNCS& adapterFuncs, void* hAdapter);

} // namespace orx_e2e
