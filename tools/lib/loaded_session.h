// The run through the loaded modules, step by step: the graphics kernel opens the miniport module and takes only
// its DriverEntry, the Direct3D runtime opens the user-mode module and takes only OpenAdapter; everything after
// goes through the registered entry points, the device functions and the runtime's callbacks. The run program
// (tools/orx_run.cpp) prints each step's answers; the benchmarks repeat its frame and its draw.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dxgk/gpu_scheduler.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/kernel_runtime.h"
#include "platform/runtime/umd_loader.h"
#include "tools/lib/loaded_run.h"

namespace orx_tools::loaded_run {

// The allocations of the run by what it created them for: each allocation the runtime made since the last
// naming takes the name of the step that made it ("target", "vertices", ...; a second one of a step "name.2").
struct AllocationNames {
    std::vector<std::pair<D3DKMT_HANDLE, std::string>> names;

    void NameNew(const plat::runtime::KernelRuntime& runtime, const std::string& name);
    std::string Of(D3DKMT_HANDLE handle) const; // empty for one the run did not name
};

// The device of the run: its functions and the resources and shaders it created, destroyed in reverse.
struct Device {
    D3DDDI_DEVICEFUNCS funcs{};
    D3DDDI_HANDLE handle = nullptr;
    std::vector<D3DDDI_HANDLE> resources;
    D3DDDI_HANDLE declaration = nullptr, vertexShader = nullptr, pixelShader = nullptr;
    D3DDDI_HANDLE litDeclaration = nullptr; // the fixed-function triangle's
    const plat::runtime::KernelRuntime* runtime = nullptr;
    AllocationNames* names = nullptr;

    // One surface or buffer; null when the driver refused it (the answer in *result). Its allocations take
    // `name`.
    D3DDDI_HANDLE CreateResource(const char* name, uint32_t format, uint32_t pool, uint32_t flags, uint32_t width,
                                 uint32_t height, uintptr_t runtimeHandle, HRESULT* result);
    // Locks the whole resource, lets `write` fill it (pointer and pitch) and unlocks it; `answers` tells the
    // lock's and the unlock's answers.
    bool Fill(D3DDDI_HANDLE resource, void (*write)(uint8_t* data, uint32_t pitch), std::string* answers);
    // Everything created, in reverse order; false when the driver refused one.
    bool DestroyAll();
};

// Render states (cull none, z off), the viewport, the declaration (position, colour), a vertex buffer of one
// triangle filled through a lock and set as stream 0, the vs_2_0 and ps_2_0 shaders.
struct StateAnswers {
    HRESULT states = S_OK; // the render states and the viewport
    HRESULT all = S_OK;    // the first failure of any call
    std::string lockAnswers;
    bool ok = false;
};
StateAnswers SetState(Device& d);

HRESULT ClearTarget(Device& d); // the whole target to kClearColor

// The run's state for its shader triangle (loaded_run.h): render states (cull none; depth test on with LESSEQUAL
// and depth writes), the viewport, a depth surface of the target's size created and bound, the declaration
// (position, normal, one coordinate set), a vertex buffer of the triangle filled through a lock and set as stream
// 0, the texture created, written through a lock and bound to sampler 0 (point sampling, clamped), the vs_2_0
// program that lights the vertices and its constants (the normalised light direction negated, the light's and
// the material's diffuse, the ambient term, zero), the ps_2_0 program that modulates the texel with the lit
// colour.
StateAnswers SetShadedState(Device& d);
// The whole target to kClearColor and the depth surface to kClearDepth.
HRESULT ClearTargetAndDepth(Device& d);

// The 64 x 64 checker surface, created, locked, written and unlocked.
struct CheckerAnswers {
    D3DDDI_HANDLE surface = nullptr;
    HRESULT created = S_OK;
    std::string lockAnswers = "no surface";
    bool written = false;
};
CheckerAnswers CreateChecker(Device& d);
HRESULT BlitChecker(Device& d, D3DDDI_HANDLE checker, D3DDDI_HANDLE target); // to (100, 100)
HRESULT DrawTriangle(Device& d); // one triangle, a triangle list, with the state set

// The fixed-function triangle (loaded_run.h): the shaders unbound, its declaration (position, normal, one
// coordinate set) and vertex buffer filled through a lock, the world, view and projection transforms, the light
// and material, lighting on, the texture created, written through a lock and bound to stage 0 with MODULATE of
// texture and diffuse and point sampling; then the draw under the depth state left set. The shaders stay unbound
// after it.
struct LitAnswers {
    HRESULT all = S_OK; // the first failure of any call
    std::string lockAnswers = "no buffer";
    bool ok = false;
};
LitAnswers DrawLitTriangle(Device& d);

// Render state ids and values the run and its benchmarks change.
inline constexpr uint32_t kRenderStateZEnable = 7, kRenderStateCullMode = 22, kCullNone = 1, kCullCcw = 3;

// What one draw step left: the answers of the draws and the present, the engine's record of the step's draws and
// the frame the display controller shows after the present's fence.
struct DrawStep {
    HRESULT drawn = S_OK;     // the first draw that failed, or S_OK
    HRESULT presented = S_OK; // the present's answer
    bool waited = false;      // the present's fence signalled
    size_t requested = 0;     // the draws the step made
    size_t engineDraws = 0;   // the 3D draws the engine received during the step
    // One line for each of the step's engine draws that was refused, or whose pixel side was: the reason and the
    // opcode, format, field or address it names.
    std::vector<std::string> refusals;
    // Every access fault the engine recorded so far: the operation and its first address.
    std::vector<std::string> faults;
    LoadedRunFrame frame;

    // Every call answered S_OK, the fence signalled, the engine received one draw per request and refused none.
    bool Clean() const;
    std::string Describe() const;           // the answers, the counts and the refusals, for a failure message
    std::string DescribeWithFaults() const; // Describe, then the engine's faults
};

// How many pixels two frames differ in and the first of them, for a failure message.
std::string FrameDifference(const LoadedRunFrame& a, const LoadedRunFrame& b);

// A session for repeated frames: the modules loaded, the adapter started, the display set, the device made
// with its target, state and checker; destroyed in reverse. Ok() tells whether every step of the set-up passed.
class Session {
public:
    explicit Session(const std::string& moduleDir);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Ok() const { return ok_; }
    // Clear, blit, draw, present and wait for the present's fence.
    bool Frame();
    // A state change and one draw, flushed to the graphics kernel.
    bool Draw();
    // The draws (pfnDrawPrimitive with the state the caller set), a present of the target, a wait for its fence;
    // then what the engine did with them and the frame on the screen.
    DrawStep DrawAndPresent(const std::vector<D3DDDIARG_DRAWPRIMITIVE>& draws);
    // What a caller drives and reads beyond the frame: the device with its functions, the render target and the
    // adapter with the submissions the engine received.
    Device& Driver() { return device_; }
    D3DDDI_HANDLE Target() const { return target_; }
    plat::dxgk::GpuScheduler& Gpu() { return *gpu_; }
    // The runtime's record of the first device: the command buffers and lists it hands to the driver, and the
    // kernel's answer to each buffer the driver submitted.
    plat::runtime::KernelDevice& Kernel() { return *kernel_; }
    // One more device of the same process on the adapter, made as the first (its own target of the session's
    // size, the run's state); null when a step failed. The session destroys it, before the first device.
    Device* AddDevice();

private:
    bool ok_ = false;
    plat::dxgk::MiniportLoader miniport_;
    std::unique_ptr<plat::dxgk::GpuScheduler> gpu_;
    plat::runtime::UserModeDriverLoader umd_;
    std::unique_ptr<plat::runtime::KernelRuntime> runtime_;
    D3DDDIARG_OPENADAPTER open_{};
    D3DDDI_ADAPTERFUNCS adapter_{};
    plat::runtime::KernelDevice* kernel_ = nullptr;
    AllocationNames names_;
    Device device_;
    D3DDDI_HANDLE target_ = nullptr, checker_ = nullptr;
    struct Added {
        plat::runtime::KernelDevice* kernel = nullptr;
        Device device;
    };
    std::vector<std::unique_ptr<Added>> added_;
    uint32_t cull_ = kCullNone;
};

} // namespace orx_tools::loaded_run
