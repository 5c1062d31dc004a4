// The end-to-end program's steps and the helpers its parts share.
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

const char* StandInNote(Through) {
    return "";
}

void Step(bool ok, const std::string& what, Through through) {
    std::printf("%s %s%s\n", ok ? "ok  " : "FAIL", StandInNote(through), what.c_str());
    if (!ok)
        ++g_tally.failed;
    else
        ++g_tally.ok;
}

StepResult& StepResult::Set(const std::string& value, const std::string& text) {
    std::string clean = text;
    std::replace_if(
        clean.begin(), clean.end(), [](char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; }, ' ');
    values.emplace_back(value, clean);
    return *this;
}

// The record's line, as --results prints it after a step's (or a todo's) line.
static void PrintResult(const StepResult& result) {
    if (!g_printResults)
        return;
    std::string line = "result " + result.name + (result.ok ? " ok" : " FAIL");
    for (const auto& [value, text] : result.values)
        line += "\t" + value + "=" + text;
    std::printf("%s\n", line.c_str());
}

void Step(const StepResult& result, const std::string& what, Through through) {
    Step(result.ok, what, through);
    PrintResult(result);
}

// What a loadable module cannot do yet: said, not counted as a step.
void Todo(const std::string& what) {
    std::printf("todo %s\n", what.c_str());
}
void Todo(const StepResult& result, const std::string& what) {
    Todo(what);
    PrintResult(result);
}

// Adds to `reached` the names of the steps still to be built (placeholders) that the calls since the last
// ResetPlaceholderCalls ran, each once, separated by spaces.
void AddReachedSteps(std::string* reached) {
    for (const PLACEHOLDER_CALL& call : PlaceholderCalls())
        if (reached->find(call.Name) == std::string::npos)
            *reached += (reached->empty() ? "" : " ") + call.Name;
}
std::string ReachedSteps() {
    std::string reached;
    AddReachedSteps(&reached);
    return reached;
}

// One resource of one surface (single level) created through the device, under the runtime handle `runtime`:
// the driver's handle when the creation answered S_OK (or E_NOTIMPL, with `notImplementedToo`, for a creation
// that reached steps still to be built) and made the resource, else null. `answer` receives the device's answer.
void* CreateOneSurface(const D3DDDI_DEVICEFUNCS& funcs, void* hDevice, uint32_t format, uint32_t pool, uint32_t flags,
                       const D3DDDI_SURFACEINFO* level, uintptr_t runtime, bool notImplementedToo, HRESULT* answer) {
    D3DDDIARG_CREATERESOURCE c{};
    c.Format = format;
    c.Pool = pool;
    c.pSurfList = level;
    c.SurfCount = 1;
    c.MipLevels = 1;
    c.hResource = reinterpret_cast<void*>(runtime);
    c.Flags = flags;
    const HRESULT hr = funcs.pfnCreateResource(hDevice, &c);
    if (answer)
        *answer = hr;
    const bool accepted = hr == S_OK || (notImplementedToo && hr == E_NOTIMPL);
    return accepted && c.hResource != reinterpret_cast<void*>(runtime) ? c.hResource : nullptr;
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

void PrintStream(const std::vector<uint32_t>& words, bool trailer, Through through) {
    for (const std::string& line : orx_tools::FormatStream(words, trailer))
        std::printf("       %s%s\n", StandInNote(through), line.c_str());
}

namespace {
// The back buffers of the chain devices open now, by device.
struct BackBuffer {
    void* device;
    void* target;
};
std::vector<BackBuffer> g_backBuffers;
constexpr uint32_t kBackBufferSide = 256;
constexpr uint32_t kBackBufferFormat = 21; // D3DFMT_A8R8G8B8
constexpr uintptr_t kBackBufferRuntimeHandle = 0x7B00;
} // namespace

HRESULT RestoreBackBuffer(const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    for (const BackBuffer& b : g_backBuffers)
        if (b.device == hDevice) {
            const D3DDDIARG_SETRENDERTARGET bind{0, b.target, 0};
            return funcs.pfnSetRenderTarget(hDevice, &bind);
        }
    return E_FAIL;
}

void ReleaseBackBuffer(ChainDevice* device) {
    if (!device->backBuffer)
        return;
    std::erase_if(g_backBuffers, [&](const BackBuffer& b) { return b.device == device->create.hDevice; });
    (void)device->funcs.pfnDestroyResource(device->create.hDevice, device->backBuffer);
    device->backBuffer = nullptr;
}

void OpenChainDevice(ChainDevice* device, plat::runtime::KernelRuntime& runtime,
                     const D3DDDI_ADAPTERFUNCS& adapterFuncs, void* hAdapter) {
    device->kernelDevice = runtime.CreateDevice(&device->create);
    device->create.Interface = 9;
    device->create.Version = 1;
    device->create.pDeviceFuncs = &device->funcs;
    device->hr = device->kernelDevice ? adapterFuncs.pfnCreateDevice(hAdapter, &device->create) : E_FAIL;
    device->umd = device->hr == S_OK ? static_cast<UMD_DEVICE*>(device->create.hDevice) : nullptr;
    device->hal = device->umd && device->umd->LhDevice ? device->umd->LhDevice->Hal : nullptr;
    if (!device->umd)
        return;
    const D3DDDI_SURFACEINFO side{kBackBufferSide, kBackBufferSide, 0, nullptr, 0, 0};
    void* target = CreateOneSurface(device->funcs, device->create.hDevice, kBackBufferFormat, D3DDDIPOOL_VIDEOMEMORY,
                                    D3DDDI_RESOURCE_RENDERTARGET, &side, kBackBufferRuntimeHandle, false, nullptr);
    if (!target)
        return;
    const D3DDDIARG_SETRENDERTARGET bind{0, target, 0};
    if (device->funcs.pfnSetRenderTarget(device->create.hDevice, &bind) != S_OK) {
        (void)device->funcs.pfnDestroyResource(device->create.hDevice, target);
        return;
    }
    device->backBuffer = target;
    g_backBuffers.push_back({device->create.hDevice, target});
}

void ReleaseKernelDevice(ChainDevice* device, plat::runtime::KernelRuntime& runtime) {
    if (device->kernelDevice)
        runtime.DestroyDevice(device->kernelDevice);
    device->kernelDevice = nullptr;
}

Tally g_tally;
bool g_printResults = false;

} // namespace orx_e2e
