// The user-mode driver's shader lines of the end-to-end program: shaders, transforms and the clear, the pixel
// shader bind and the pixel program optimiser.
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

// A vertex shader and a declaration from token fixtures with the ids they were kept under, a world matrix and a
// light with the change bits they set, and a clear with what reached the surface layer.
void ReportShadersTransformsAndClear(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    LH_DEVICE* lh = umd->LhDevice;
    CONTEXT_3D* c = lh && lh->Hal ? lh->Hal->Current3D : nullptr;
    FFVS_STATE* ff = lh ? lh->FfVertexState : nullptr;
    if (!c || !ff) {
        Step(false, "chain: shaders, transforms and clear: no 3D context or fixed-function state", kThrough);
        return;
    }
    // A create that reached a step still to be built is said as "todo" with the steps it reached.
    auto shaderLine = [](const StepResult& result, const std::string& what) {
        std::string reached = ReachedSteps();
        if (result.ok)
            Step(result, what, kThrough);
        else
            Todo(StandInNote(kThrough) + what +
                 " (reached steps still to be built: " + (reached.empty() ? "none" : reached) + ")");
    };
    // vs_1_1: dcl_position v0; mov oPos, v0.
    static const uint32_t kVertexShader[] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000,
                                             0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs{sizeof kVertexShader, nullptr};
    ResetPlaceholderCalls();
    HRESULT created = funcs.pfnCreateVertexShaderFunc(hDevice, &vs, kVertexShader);
    HRESULT set = funcs.pfnSetVertexShaderFunc(hDevice, vs.ShaderHandle);
    shaderLine(StepResult("shaders.vertex", created == S_OK && set == S_OK)
                   .Set("created", uint64_t(uint32_t(created)))
                   .Set("handle", reinterpret_cast<uintptr_t>(vs.ShaderHandle))
                   .Set("id", c->currentShaderRecord[0]),
               "chain: vertex shader created " + Hex(unsigned(created)) + ", handle " +
                   std::to_string(reinterpret_cast<uintptr_t>(vs.ShaderHandle)) + " set as id " +
                   std::to_string(c->currentShaderRecord[0]));
    static const D3DDDIVERTEXELEMENT kElements[] = {{0, 0, 3, 0, 0, 0}}; // position, four floats
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{1, nullptr};
    ResetPlaceholderCalls();
    created = funcs.pfnCreateVertexShaderDecl(hDevice, &decl, kElements);
    set = funcs.pfnSetVertexShaderDecl(hDevice, decl.ShaderHandle);
    shaderLine(StepResult("shaders.declaration", created == S_OK && set == S_OK)
                   .Set("created", uint64_t(uint32_t(created)))
                   .Set("handle", reinterpret_cast<uintptr_t>(decl.ShaderHandle))
                   .Set("id", c->currentShaderRecord[0]),
               "chain: declaration created " + Hex(unsigned(created)) + ", handle " +
                   std::to_string(reinterpret_cast<uintptr_t>(decl.ShaderHandle)) + " set as id " +
                   std::to_string(c->currentShaderRecord[0]));

    D3DDDIARG_SETTRANSFORM world{256, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 1, 1, 1}};
    ff->TransformLightChanges = 0;
    HRESULT hr = funcs.pfnSetTransform(hDevice, &world);
    Step(StepResult("shaders.world", hr == S_OK && ff->TransformLightChanges == 0x11)
             .Set("changes", ff->TransformLightChanges),
         "chain: SetTransform WORLDMATRIX(0) set change bits " + Hex(ff->TransformLightChanges), kThrough);
    const D3DDDIARG_CREATELIGHT createLight{0};
    const D3DDDIARG_SETLIGHT enable{0, D3DDDI_LIGHT_ENABLE};
    ff->TransformLightChanges = ff->ConstantChanges[0] = ff->ProgramKeyChanges = 0;
    hr = funcs.pfnCreateLight(hDevice, &createLight);
    const HRESULT enabled = funcs.pfnSetLight(hDevice, &enable, nullptr);
    Step(StepResult("shaders.light", hr == S_OK && enabled == S_OK && ff->LightSlots[0] == 0)
             .Set("slot", ff->LightSlots[0])
             .Set("changes", ff->TransformLightChanges)
             .Set("constants", ff->ConstantChanges[0])
             .Set("programKey", ff->ProgramKeyChanges),
         "chain: light 0 enabled in slot " + std::to_string(ff->LightSlots[0]) + ": change bits " +
             Hex(ff->TransformLightChanges) + ", constants " + Hex(ff->ConstantChanges[0]) + ", program key " +
             Hex(ff->ProgramKeyChanges),
         kThrough);

    // A clear of the viewport with the device's back buffer bound as render target 0.
    ResetPlaceholderCalls();
    const D3DDDIARG_CLEAR clear{0x9, 0xFF204080, 1.0f, 0};
    hr = funcs.pfnClear(hDevice, &clear, 0, nullptr);
    Step(StepResult("shaders.clear", hr == S_OK)
             .Set("answer", uint64_t(uint32_t(hr)))
             .Set("targetBound", c->renderTargets[0] != nullptr),
         std::string("chain: Clear flags 0x9 ") + (c->renderTargets[0]
                                                       ? "answered with a render target bound"
                                                       : "stopped before the surface layer: no render target bound"),
         kThrough);
}

// A small ps_2_0 shader (texld and mul) created and set through the device functions: its handle, the create
// and set results, and the handle the 3D context binds; then the fixed-function program is set again.
void ReportPixelShaderBind(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    LH_DEVICE* lh = umd->LhDevice;
    CONTEXT_3D* c = lh && lh->Hal ? lh->Hal->Current3D : nullptr;
    if (!c || !funcs.pfnCreatePixelShader || !funcs.pfnSetPixelShader || !funcs.pfnDeletePixelShader) {
        Step(false, "chain: pixel shader: no 3D context or no pixel shader functions", kThrough);
        return;
    }
    // ps_2_0: dcl t0; dcl_2d s0; texld r0, t0, s0; mul r0, r0, c0; mov oC0, r0.
    static const uint32_t kPixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F,
                                            0x90000000, 0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000,
                                            0xA0E40800, 0x03000005, 0x800F0000, 0x80E40000, 0xA0E40000,
                                            0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};
    D3DDDIARG_CREATEPIXELSHADER ps{sizeof kPixelShader, nullptr};
    ResetPlaceholderCalls();
    const HRESULT created = funcs.pfnCreatePixelShader(hDevice, &ps, kPixelShader);
    const HRESULT set = funcs.pfnSetPixelShader(hDevice, ps.ShaderHandle);
    const int32_t bound = c->currentPixelShader;
    const uintptr_t handle = reinterpret_cast<uintptr_t>(ps.ShaderHandle);
    const std::string line = "chain: pixel shader (texld, mul) created " + Hex(unsigned(created)) + ", handle " +
                             std::to_string(handle) + ", set " + Hex(unsigned(set)) + ", bound as shader " +
                             std::to_string(bound);
    if (created == S_OK && set == S_OK && bound > 0)
        Step(StepResult("shaders.pixel", true)
                 .Set("created", uint64_t(uint32_t(created)))
                 .Set("set", uint64_t(uint32_t(set)))
                 .Set("handle", handle)
                 .Set("bound", uint64_t(bound)),
             line, kThrough);
    else {
        std::string reached = ReachedSteps();
        Todo(StandInNote(kThrough) + line +
             " (reached steps still to be built: " + (reached.empty() ? "none" : reached) + ")");
    }
    funcs.pfnSetPixelShader(hDevice, nullptr);
    if (created == S_OK)
        funcs.pfnDeletePixelShader(hDevice, ps.ShaderHandle);
}

// The native optimiser on a linked ps_2_0 shader (texld, three moves, mul): the shader is created, bound and
// drawn once with the post-optimisation setting at 0 and once at 1, each time afresh, and the linked variant's
// per-phase instruction counts are printed; the second program is never larger than the first.
void ReportPixelOptimiser(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    LH_DEVICE* lh = umd->LhDevice;
    HAL_CONTEXT* hal = lh ? lh->Hal : nullptr;
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !hal->Settings || !funcs.pfnCreatePixelShader || !funcs.pfnSetPixelShader || !funcs.pfnDrawPrimitive) {
        Step(false, "chain: pixel optimiser: no 3D context, settings or shader functions", kThrough);
        return;
    }
    // ps_2_0: dcl t0; dcl_2d s0; texld r0, t0, s0; mov r1, r0; mov r2, r1; mul r0, r2, c0; mov oC0, r0.
    static const uint32_t kPixelShader[] = {
        0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F, 0x90000000, 0xA00F0800, 0x03000042, 0x800F0000,
        0xB0E40000, 0xA0E40800, 0x02000001, 0x800F0001, 0x80E40000, 0x02000001, 0x800F0002, 0x80E40001, 0x03000005,
        0x800F0000, 0x80E40002, 0xA0E40000, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};
    const uint32_t saved = hal->Settings[DS_VKTDW_PPS_PostOptimization];
    std::array<std::array<uint32_t, 4>, 2> counts{};
    std::array<bool, 2> linked{};
    for (uint32_t post = 0; post < 2; ++post) {
        hal->Settings[DS_VKTDW_PPS_PostOptimization] = post;
        D3DDDIARG_CREATEPIXELSHADER ps{sizeof kPixelShader, nullptr};
        // The creation may answer a step still to be built and still make the shader.
        (void)funcs.pfnCreatePixelShader(hDevice, &ps, kPixelShader);
        if (ps.ShaderHandle == nullptr)
            continue;
        funcs.pfnSetPixelShader(hDevice, ps.ShaderHandle);
        const D3DDDIARG_DRAWPRIMITIVE draw{4, 0, 1};
        (void)funcs.pfnDrawPrimitive(hDevice, &draw, nullptr);
        const PS_VARIANT* v = CurrentPixelVariant(c);
        if (v != nullptr && c->currentPixelShader > 0 && v->NonEmptyPhases != 0) {
            linked[post] = true;
            // The laid-out counts keep the last phase's final instruction apart.
            uint32_t last = 0;
            for (uint32_t p = 0; p < 4; ++p) {
                counts[post][p] = v->PhaseCount[p];
                if (v->PhaseControl[p] != 0)
                    last = p;
            }
            counts[post][last] += 1;
        }
        funcs.pfnSetPixelShader(hDevice, nullptr);
        if (funcs.pfnDeletePixelShader)
            funcs.pfnDeletePixelShader(hDevice, ps.ShaderHandle);
    }
    hal->Settings[DS_VKTDW_PPS_PostOptimization] = saved;
    auto text = [](const std::array<uint32_t, 4>& n) {
        return std::to_string(n[0]) + "/" + std::to_string(n[1]) + "/" + std::to_string(n[2]) + "/" +
               std::to_string(n[3]);
    };
    uint32_t total[2] = {};
    for (uint32_t post = 0; post < 2; ++post)
        for (uint32_t n : counts[post])
            total[post] += n;
    const std::string line = "chain: pixel optimiser: ps_2_0 (texld, 3 mov, mul) per-phase instructions " +
                             text(counts[0]) + " with post-optimisation 0, " + text(counts[1]) + " with 1";
    if (linked[0] && linked[1]) {
        StepResult result("optimiser.phases", total[1] <= total[0]);
        for (uint32_t post = 0; post < 2; ++post)
            for (uint32_t n : counts[post])
                result.Set("post" + std::to_string(post), n);
        Step(result, line, kThrough);
    } else {
        std::string reached = ReachedSteps();
        Todo(StandInNote(kThrough) + line +
             " (not linked; reached steps still to be built: " + (reached.empty() ? "none" : reached) + ")");
    }
}

// The post-optimisation passes on a ps_2_0 shader whose colour ends in an RGB multiply, an alpha add and a
// saturating move: linked with the setting at 0 and at 1, each time afresh; the line gives the per-phase
// instruction counts and whether the last phase holds a co-issued instruction (Word2 bit 24).
void ReportPixelOptimiserTail(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    LH_DEVICE* lh = umd->LhDevice;
    HAL_CONTEXT* hal = lh ? lh->Hal : nullptr;
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !hal->Settings || !funcs.pfnCreatePixelShader || !funcs.pfnSetPixelShader || !funcs.pfnDrawPrimitive) {
        Step(false, "chain: pixel optimiser tail: no 3D context, settings or shader functions", kThrough);
        return;
    }
    // ps_2_0: dcl t0; dcl_2d s0; texld r0, t0, s0; mul r0.rgb, r0, c0; add r0.a, r0, c1; mov_sat oC0, r0.
    static const uint32_t kPixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F, 0x90000000,
                                            0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x03000005,
                                            0x80070000, 0x80E40000, 0xA0E40000, 0x03000002, 0x80080000, 0x80E40000,
                                            0xA0E40001, 0x02000001, 0x801F0800, 0x80E40000, 0x0000FFFF};
    constexpr uint32_t kCoIssueBit = 1u << 24;
    const uint32_t saved = hal->Settings[DS_VKTDW_PPS_PostOptimization];
    std::array<uint32_t, 2> total{};
    std::array<bool, 2> linked{}, coIssued{};
    for (uint32_t post = 0; post < 2; ++post) {
        hal->Settings[DS_VKTDW_PPS_PostOptimization] = post;
        D3DDDIARG_CREATEPIXELSHADER ps{sizeof kPixelShader, nullptr};
        (void)funcs.pfnCreatePixelShader(hDevice, &ps, kPixelShader);
        if (ps.ShaderHandle == nullptr)
            continue;
        funcs.pfnSetPixelShader(hDevice, ps.ShaderHandle);
        const D3DDDIARG_DRAWPRIMITIVE draw{4, 0, 1};
        (void)funcs.pfnDrawPrimitive(hDevice, &draw, nullptr);
        const PS_VARIANT* v = CurrentPixelVariant(c);
        if (v != nullptr && c->currentPixelShader > 0 && v->NonEmptyPhases != 0) {
            linked[post] = true;
            uint32_t last = 0;
            for (uint32_t p = 0; p < 4; ++p) {
                total[post] += v->PhaseCount[p];
                if (v->PhaseControl[p] != 0)
                    last = p;
            }
            // The laid-out counts keep the last phase's final instruction apart.
            total[post] += 1;
            const NATIVE_PS_INSTR* code = v->PhaseBuffer[last];
            for (uint32_t j = 0; code != nullptr && j < v->PhaseCount[last]; ++j)
                coIssued[post] = coIssued[post] || (code[j].Word2 & kCoIssueBit) != 0;
            coIssued[post] = coIssued[post] || (v->FinalInstr.Word2 & kCoIssueBit) != 0;
        }
        funcs.pfnSetPixelShader(hDevice, nullptr);
        if (funcs.pfnDeletePixelShader)
            funcs.pfnDeletePixelShader(hDevice, ps.ShaderHandle);
    }
    hal->Settings[DS_VKTDW_PPS_PostOptimization] = saved;
    auto text = [&](uint32_t post) {
        return std::to_string(total[post]) + (coIssued[post] ? " (co-issued)" : " (none co-issued)");
    };
    const std::string line = "chain: pixel optimiser tail: ps_2_0 (texld, mul rgb, add a, mov_sat) instructions " +
                             text(0) + " with post-optimisation 0, " + text(1) + " with 1";
    if (linked[0] && linked[1])
        Step(StepResult("optimiser.tail", total[1] <= total[0])
                 .Set("total0", total[0])
                 .Set("coIssued0", coIssued[0])
                 .Set("total1", total[1])
                 .Set("coIssued1", coIssued[1]),
             line, kThrough);
    else
        Todo(StandInNote(kThrough) + line + " (not linked)");
}

} // namespace orx_e2e
