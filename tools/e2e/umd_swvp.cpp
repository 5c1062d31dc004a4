// The user-mode driver's software vertex-processing lines of the end-to-end program: a software-processed draw and
// CPU clipping with the culling thresholds.
#include "UserModeDX/engine/engine_services.h"
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

// A device of its own with VKTDW_ForceSWTLPath set (the setting is read when a device is created): a vs_1_1 shader
// (m4x4 oPos, v0, c0; mov oD0, v1) with a position and colour declaration draws one triangle from application
// memory through pfnDrawPrimitive. The vertices run through the CPU's vertex code, and the draw hands their output
// to stream 0: the line prints the three vertices of the draw's vertex packet (position after the viewport, 1/w,
// colour). The CPU's vertex code is generated for 32-bit x86 only; elsewhere the draw answers the failure it gets.
void ReportSoftwareVertexDraw(plat::dxgk::GpuScheduler& gpu, plat::runtime::KernelRuntime& runtime,
                              const D3DDDI_ADAPTERFUNCS& adapterFuncs, void* hAdapter) {
    constexpr Through kThrough = Through::Linked;
    const std::string what = "chain: software vertex processing (VKTDW_ForceSWTLPath), vs_1_1 m4x4 triangle: ";
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_ForceSWTLPath", 1);
    ChainDevice device;
    OpenChainDevice(&device, runtime, adapterFuncs, hAdapter);
    const HRESULT hr = device.hr;
    const D3DDDI_DEVICEFUNCS& funcs = device.funcs;
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "VKTDW_ForceSWTLPath");
    HAL_CONTEXT* hal = device.hal;
    if (!hal || !hal->Current3D || !hal->CmdBufManager || !hal->CmdBufManager->SubmitState) {
        Step(false, what + "device not created (" + Hex(unsigned(hr)) + ")", kThrough);
        ReleaseKernelDevice(&device, runtime);
        return;
    }
    void* hDevice = device.create.hDevice;
    // dcl_position v0; dcl_color v1; m4x4 oPos, v0, c0; mov oD0, v1.
    static const uint32_t kShader[] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x0000001F,
                                       0x8000000A, 0x900F0001, 0x00000014, 0xC00F0000, 0x90E40000,
                                       0xA0E40000, 0x00000001, 0xD00F0000, 0x90E40001, 0x0000FFFF};
    constexpr uint8_t kFloat4 = 3, kColor = 4, kPosition = 0, kColour = 10;
    static const D3DDDIVERTEXELEMENT kElements[] = {{0, 0, kFloat4, 0, kPosition, 0}, {0, 16, kColor, 0, kColour, 0}};
    // The matrix halves x and y; the vertices are corners of clip space.
    static const float kMatrix[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Vertex {
        float x, y, z, w;
        uint32_t colour;
    };
    static const Vertex kVertices[3] = {
        {-1, -1, 0.5f, 1, 0xFFFF0000}, {1, -1, 0.5f, 1, 0xFF00FF00}, {0, 1, 0.5f, 1, 0xFF0000FF}};
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs{sizeof kShader, nullptr};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
    const HRESULT madeShader = funcs.pfnCreateVertexShaderFunc(hDevice, &vs, kShader);
    const HRESULT madeDecl = funcs.pfnCreateVertexShaderDecl(hDevice, &decl, kElements);
    const D3DDDIARG_SETVERTEXSHADERCONST constants{0, 4};
    const D3DDDIARG_VIEWPORTINFO viewport{0, 0, 320, 240};
    const D3DDDIARG_SETSTREAMSOURCEUM stream{0, sizeof(Vertex)};
    HRESULT set = madeShader == S_OK && madeDecl == S_OK ? S_OK : E_FAIL;
    set = set == S_OK ? funcs.pfnSetVertexShaderDecl(hDevice, decl.ShaderHandle) : set;
    set = set == S_OK ? funcs.pfnSetVertexShaderFunc(hDevice, vs.ShaderHandle) : set;
    set = set == S_OK ? funcs.pfnSetVertexShaderConst(hDevice, &constants, kMatrix) : set;
    set = set == S_OK ? funcs.pfnSetViewport(hDevice, &viewport) : set;
    set = set == S_OK ? funcs.pfnSetStreamSourceUm(hDevice, &stream, kVertices) : set;
    if (set != S_OK) {
        Step(false, what + "shader, declaration or state refused (" + Hex(unsigned(set)) + ")", kThrough);
    } else {
        const uint32_t before = hal->CmdBufManager->SubmitState->Position;
        const D3DDDIARG_DRAWPRIMITIVE triangle{4, 0, 1};
        ResetPlaceholderCalls();
        const HRESULT drawn = funcs.pfnDrawPrimitive(hDevice, &triangle, nullptr);
        const std::string reached = ReachedSteps();
        const uint32_t after = hal->CmdBufManager->SubmitState->Position;
        // The last vertex packet of the draw's words, three vertices of five dwords (x, y, z, 1/w, colour).
        const uint32_t* packet = nullptr;
        for (uint32_t at = before; at < after; ++at)
            if (hal->CommandBuffer[at] == DrawVertexHeader(4, 5, 3) && at + 16 <= after)
                packet = hal->CommandBuffer + at;
        std::string vertices;
        StepResult result("swvp.draw", false);
        result.Set("packet", packet != nullptr);
        for (uint32_t v = 0; packet && v < 3; ++v) {
            float f[4];
            std::memcpy(f, packet + 1 + v * 5, sizeof f);
            char number[32];
            for (int k = 0; k < 4; ++k) {
                std::snprintf(number, sizeof number, "%.9g", f[k]);
                result.Set(std::string(1, "xyzr"[k]) + std::to_string(v), number);
            }
            result.Set("colour" + std::to_string(v), packet[1 + v * 5 + 4]);
            char text[96];
            std::snprintf(text, sizeof text, "%s(%g, %g, %g, %g, 0x%08X)", v ? " " : "", f[0], f[1], f[2], f[3],
                          packet[1 + v * 5 + 4]);
            vertices += text;
        }
        if (sizeof(void*) != 4) {
            // The device's draw entries answer success whatever the draw reports; the draw module's own answer.
            DRAW_ARGS again{};
            again.PrimitiveCount = 1;
            again.Word6 = 1;
            const uint32_t answer = HalDrawPrimitive(hal, triangle.PrimitiveType, &again);
            result.ok = answer == HAL_FAILED && !packet;
            Step(result.Set("drawAnswer", answer),
                 what + "the draw answers " + std::to_string(answer) +
                     " (the CPU's vertex code is generated for 32-bit x86 only), no vertex packet",
                 kThrough);
        } else if (drawn == E_NOTIMPL && !reached.empty())
            Todo(StandInNote(kThrough) + what + "pfnDrawPrimitive " + Hex(unsigned(drawn)) + ", stream 0 vertices " +
                 (packet ? vertices : std::string("(no vertex packet)")) +
                 " (reached steps still to be built: " + reached + ")");
        else {
            result.ok = drawn == S_OK && packet;
            Step(result.Set("answer", uint64_t(uint32_t(drawn))),
                 what + "pfnDrawPrimitive " + Hex(unsigned(drawn)) + ", stream 0 vertices " +
                     (packet ? vertices : std::string("(no vertex packet)")),
                 kThrough);
        }
    }
    (void)funcs.pfnSetVertexShaderFunc(hDevice, nullptr);
    if (madeShader == S_OK)
        (void)funcs.pfnDeleteVertexShaderFunc(hDevice, vs.ShaderHandle);
    if (madeDecl == S_OK)
        (void)funcs.pfnDeleteVertexShaderDecl(hDevice, decl.ShaderHandle);
    (void)funcs.pfnFlush(hDevice);
    gpu.WaitIdle();
    ReleaseBackBuffer(&device);
    Step(funcs.pfnDestroyDevice(hDevice) == S_OK, "chain: software-processing device destroyed", kThrough);
    ReleaseKernelDevice(&device, runtime);
}

// ---- CPU clipping and the culling thresholds
// The draw slots a clipped draw issued: the device's table is copied for the one draw with every slot of 2 to
// 13 recording its number and primitive count before it hands the call on.
struct ClippedDrawLog {
    const DRAW_OPS* real = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> slots; // slot, primitive count
};
ClippedDrawLog g_clippedDraws;
template <uint32_t Slot> uint32_t RecordClippedSlot(HAL_CONTEXT* hal, void* draw) {
    const uint32_t primitives = Slot < 8 ? static_cast<const DRAW_ARGS*>(draw)->PrimitiveCount
                                         : static_cast<const INDEXED_DRAW_ARGS*>(draw)->PrimitiveCount;
    g_clippedDraws.slots.emplace_back(Slot, primitives);
    return g_clippedDraws.real->DeviceDraws[Slot - DRAW_OPS_FIRST_DEVICE_DRAW](hal, draw);
}

// A device of its own as APP090.EXE, one of the applications whose quirk word asks for CPU clipping (with game
// patch bits 0x180 of the high second word), with VKTDW_ForceSWTLPath and VKTDW_SwCull set. After creation the
// line prints the culling controller's published thresholds (minimum vertex count, draw divisor, the culling
// transform's divisor and program bound); then the vs_1_1 shader draws one triangle whose second vertex lies
// behind the near plane, and the line prints the draw slots and primitive counts that the clipped draw issued.
void ReportClippedDraw(plat::dxgk::GpuScheduler& gpu, plat::runtime::KernelRuntime& runtime,
                       const D3DDDI_ADAPTERFUNCS& adapterFuncs, void* hAdapter) {
    constexpr Through kThrough = Through::Linked;
    const std::string what = "chain: CPU clipping (APP090.EXE, VKTDW_ForceSWTLPath), triangle across the near plane: ";
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_ForceSWTLPath", 1);
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_GamePatchFlags_2H", 0x180);
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_SwCull", 1);
    plat::win32::SetModuleFileName("C:\\Games\\APP090.EXE");
    ChainDevice device;
    OpenChainDevice(&device, runtime, adapterFuncs, hAdapter);
    const HRESULT hr = device.hr;
    const D3DDDI_DEVICEFUNCS& funcs = device.funcs;
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "VKTDW_ForceSWTLPath");
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "VKTDW_GamePatchFlags_2H");
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "VKTDW_SwCull");
    HAL_CONTEXT* hal = device.hal;
    if (!hal || !hal->Current3D || !hal->DrawModule || !hal->DrawModule->Operations || !hal->Settings) {
        plat::win32::ResetModuleFileName();
        Step(false, what + "device not created (" + Hex(unsigned(hr)) + ")", kThrough);
        ReleaseKernelDevice(&device, runtime);
        return;
    }
    void* hDevice = device.create.hDevice;
    Step(StepResult("swcull.thresholds", hal->DrawModule->SwcullController != nullptr)
             .Set("minimum", hal->SwCullIndexThreshold)
             .Set("draw", hal->SwCullVertexBudget)
             .Set("transform", hal->Settings[DS_VKTDW_SwCull])
             .Set("bound", hal->Settings[DS_VKTDW_SWCULLMAXOPOSHWVS]),
         "chain: VKTDW_SwCull published thresholds: minimum vertices " + std::to_string(hal->SwCullIndexThreshold) +
             ", draw divisor " + std::to_string(hal->SwCullVertexBudget) + ", transform divisor " +
             std::to_string(hal->Settings[DS_VKTDW_SwCull]) + ", position program bound " +
             std::to_string(hal->Settings[DS_VKTDW_SWCULLMAXOPOSHWVS]),
         kThrough);

    // dcl_position v0; dcl_color v1; m4x4 oPos, v0, c0; mov oD0, v1 (as the software-processing line).
    static const uint32_t kShader[] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x0000001F,
                                       0x8000000A, 0x900F0001, 0x00000014, 0xC00F0000, 0x90E40000,
                                       0xA0E40000, 0x00000001, 0xD00F0000, 0x90E40001, 0x0000FFFF};
    constexpr uint8_t kFloat4 = 3, kColor = 4, kPosition = 0, kColour = 10;
    static const D3DDDIVERTEXELEMENT kElements[] = {{0, 0, kFloat4, 0, kPosition, 0}, {0, 16, kColor, 0, kColour, 0}};
    static const float kMatrix[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Vertex {
        float x, y, z, w;
        uint32_t colour;
    };
    // The second vertex has z = -0.5 in clip space: behind the near plane.
    static const Vertex kVertices[3] = {
        {-1, -1, 0.5f, 1, 0xFFFF0000}, {1, -1, -0.5f, 1, 0xFF00FF00}, {0, 1, 0.5f, 1, 0xFF0000FF}};
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs{sizeof kShader, nullptr};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
    const HRESULT madeShader = funcs.pfnCreateVertexShaderFunc(hDevice, &vs, kShader);
    const HRESULT madeDecl = funcs.pfnCreateVertexShaderDecl(hDevice, &decl, kElements);
    const D3DDDIARG_SETVERTEXSHADERCONST constants{0, 4};
    const D3DDDIARG_VIEWPORTINFO viewport{0, 0, 320, 240};
    const D3DDDIARG_SETSTREAMSOURCEUM stream{0, sizeof(Vertex)};
    HRESULT set = madeShader == S_OK && madeDecl == S_OK ? S_OK : E_FAIL;
    set = set == S_OK ? funcs.pfnSetVertexShaderDecl(hDevice, decl.ShaderHandle) : set;
    set = set == S_OK ? funcs.pfnSetVertexShaderFunc(hDevice, vs.ShaderHandle) : set;
    set = set == S_OK ? funcs.pfnSetVertexShaderConst(hDevice, &constants, kMatrix) : set;
    set = set == S_OK ? funcs.pfnSetViewport(hDevice, &viewport) : set;
    set = set == S_OK ? funcs.pfnSetStreamSourceUm(hDevice, &stream, kVertices) : set;
    if (set != S_OK) {
        Step(false, what + "shader, declaration or state refused (" + Hex(unsigned(set)) + ")", kThrough);
    } else {
        uint32_t quirk = 0;
        QueryDrawFlags3D(hal, &quirk);
        // The recording copy of the device's table, for this draw only.
        DRAW_OPS recording = *hal->DrawModule->Operations;
        g_clippedDraws.real = hal->DrawModule->Operations;
        g_clippedDraws.slots.clear();
        static constexpr DRAW_OP kRecorders[DRAW_OPS_DEVICE_DRAWS] = {
            RecordClippedSlot<2>,  RecordClippedSlot<3>,  RecordClippedSlot<4>,  RecordClippedSlot<5>,
            RecordClippedSlot<6>,  RecordClippedSlot<7>,  RecordClippedSlot<8>,  RecordClippedSlot<9>,
            RecordClippedSlot<10>, RecordClippedSlot<11>, RecordClippedSlot<12>, RecordClippedSlot<13>};
        for (uint32_t k = 0; k < DRAW_OPS_DEVICE_DRAWS; ++k)
            recording.DeviceDraws[k] = kRecorders[k];
        hal->DrawModule->Operations = &recording;
        const D3DDDIARG_DRAWPRIMITIVE triangle{4, 0, 1};
        const HRESULT drawn = funcs.pfnDrawPrimitive(hDevice, &triangle, nullptr);
        uint32_t answer = HAL_OK;
        if (sizeof(void*) != 4) {
            DRAW_ARGS again{};
            again.PrimitiveCount = 1;
            again.Word6 = 1;
            answer = HalDrawPrimitive(hal, triangle.PrimitiveType, &again);
        }
        hal->DrawModule->Operations = g_clippedDraws.real;
        std::string slots;
        for (const auto& [slot, primitives] : g_clippedDraws.slots)
            slots += (slots.empty() ? "slot " : ", slot ") + std::to_string(slot) + " x " + std::to_string(primitives);
        const std::string quirkText = "quirk word " + Hex(quirk) + ", ";
        StepResult clipped("swcull.clippedDraw", false);
        clipped.Set("quirk", quirk).Set("answer", uint64_t(uint32_t(drawn))).Set("drawAnswer", answer);
        for (const auto& [slot, primitives] : g_clippedDraws.slots)
            clipped.Set("slot", slot).Set("primitives", primitives);
        if (sizeof(void*) != 4) {
            clipped.ok = (quirk & 1) != 0 && answer == HAL_FAILED && g_clippedDraws.slots.empty();
            Step(clipped,
                 what + quirkText + "the draw answers " + std::to_string(answer) +
                     " (the CPU's vertex code is generated for 32-bit x86 only), nothing issued",
                 kThrough);
        } else {
            clipped.ok = (quirk & 1) != 0 && drawn == S_OK && !g_clippedDraws.slots.empty();
            Step(clipped,
                 what + quirkText + "pfnDrawPrimitive " + Hex(unsigned(drawn)) + ", issued " +
                     (slots.empty() ? std::string("nothing") : slots),
                 kThrough);
        }
    }
    (void)funcs.pfnSetVertexShaderFunc(hDevice, nullptr);
    if (madeShader == S_OK)
        (void)funcs.pfnDeleteVertexShaderFunc(hDevice, vs.ShaderHandle);
    if (madeDecl == S_OK)
        (void)funcs.pfnDeleteVertexShaderDecl(hDevice, decl.ShaderHandle);
    (void)funcs.pfnFlush(hDevice);
    gpu.WaitIdle();
    ReleaseBackBuffer(&device);
    Step(funcs.pfnDestroyDevice(hDevice) == S_OK, "chain: CPU-clipping device destroyed", kThrough);
    ReleaseKernelDevice(&device, runtime);
    plat::win32::ResetModuleFileName();
}

} // namespace orx_e2e
