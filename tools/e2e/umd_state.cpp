// The user-mode driver's state lines of the end-to-end program: output-merger state, the render-target clear, a
// textured draw, state blocks, queries and fill, and the target, viewport and scissor.
#include "UserModeDX/engine/engine_services.h"
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

// Culling, the depth test and alpha blending set through the device functions, a triangle drawn, the draw's
// state validation (which the draw module runs once it is built), the dirty blocks written and a flush: registers
// 0x1F1C, 0x2888, 0x288C and 0x2890 as the adapter model's register file holds them.
void ReportOutputMergerState(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs,
                             void* hDevice, bool decode) {
    constexpr Through kThrough = Through::Linked;
    const D3DDDIARG_RENDERSTATE states[] = {
        {22, 2}, // CULLMODE CW
        {7, 1},  // ZENABLE
        {23, 4}, // ZFUNC LESSEQUAL
        {14, 1}, // ZWRITEENABLE
        {27, 1}, // ALPHABLENDENABLE
        {19, 5}, // SRCBLEND SRCALPHA
        {20, 6}, // DESTBLEND INVSRCALPHA
    };
    bool ok = true;
    for (const D3DDDIARG_RENDERSTATE& state : states)
        ok = ok && funcs.pfnSetRenderState(hDevice, &state) == S_OK;
    const D3DDDIARG_DRAWPRIMITIVE draw{4, 0, 1};
    // The draw's validation selects the bound shader's variant and writes the dirty register blocks; its answer
    // is not asked for here, as later steps of the draw are still to be built; its validation went through.
    (void)funcs.pfnDrawPrimitive(hDevice, &draw, nullptr);
    ok = ok && hal->Current3D && hal->Current3D->validateError == 0;
    const size_t before = gpu.Submissions().size();
    ok = ok && funcs.pfnFlush(hDevice) == S_OK && gpu.Submissions().size() == before + 1;
    if (ok && decode)
        PrintStream(gpu.Submissions().back().command, true, kThrough);
    gpu.WaitIdle();
    const auto& file = gpu.Engine().RegisterFile();
    auto reg = [&](uint32_t address) {
        const auto found = file.find(address);
        return found == file.end() ? 0u : found->second;
    };
    const uint32_t setup = reg(R_001F1C_SETUP), output = reg(R_002888_OUTPUT_CONTROL),
                   test = reg(R_00288C_ALPHA_DEPTH_TEST), stencil = reg(R_002890_STENCIL_FRONT);
    Step(StepResult("state.outputMerger", ok && file.count(R_001F1C_SETUP) && file.count(R_00288C_ALPHA_DEPTH_TEST))
             .Set("r1F1C", setup)
             .Set("r2888", output)
             .Set("r288C", test)
             .Set("r2890", stencil),
         "chain: cull CW, ZFUNC LESSEQUAL with writes, SRCALPHA/INVSRCALPHA blending drawn: 0x1F1C " + Hex(setup) +
             " (cull bits 26-27 " + std::to_string(setup >> 26 & 3) + "), 0x2888 " + Hex(output) + " (fog source " +
             std::to_string(output >> 29) + "), 0x288C " + Hex(test) + " (depth compare " + std::to_string(test >> 29) +
             ", depth writes " + std::to_string(test >> 23 & 1) + ", alpha test " + std::to_string(test >> 26 & 7) +
             "/" + std::to_string(test >> 8 & 0xFF) + "), 0x2890 " + Hex(stencil) + " (stencil " +
             std::to_string(stencil >> 3 & 1) + ")",
         kThrough);
}

// A 64 x 64 A8R8G8B8 render target created and bound through the device, cleared whole to 0xFF336699 through
// pfnClear and then the rectangle (8, 8, 24, 24) to 0xFF00FF00; after a flush the adapter model has run the 2D
// engine's fill packets, and the target's pixels are read from the model's video memory at the addresses the
// surface layout gives.
void ReportRenderTargetClear(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs,
                             void* hDevice, bool decode) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kClearTarget = 0x1, kClearViewport = 0x8, kFillHeader = 0x44F0027C;
    static const D3DDDI_SURFACEINFO level{64, 64, 0, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create{};
    create.Format = kFormatA8R8G8B8;
    create.Pool = D3DDDIPOOL_VIDEOMEMORY;
    create.pSurfList = &level;
    create.SurfCount = 1;
    create.MipLevels = 1;
    create.hResource = reinterpret_cast<void*>(uintptr_t{0x7C70});
    create.Flags = D3DDDI_RESOURCE_RENDERTARGET;
    const HRESULT created = funcs.pfnCreateResource(hDevice, &create);
    const bool made = create.hResource != reinterpret_cast<void*>(uintptr_t{0x7C70}) && create.hResource;
    auto* resource = made ? static_cast<const LH_RESOURCE*>(create.hResource) : nullptr;
    HAL_SURFACE* target = resource && resource->Count == 1 ? resource->Surfaces[0] : nullptr;
    const plat::dxgk::GpuAllocation* allocation = target ? gpu.Allocation(target->AllocationHandle) : nullptr;
    if (!target || !allocation || !allocation->host || !hal->Current3D) {
        Step(false, "clear: the 64x64 render target was not created (" + Hex(unsigned(created)) + ")", kThrough);
        if (made)
            (void)funcs.pfnDestroyResource(hDevice, create.hResource);
        return;
    }
    const D3DDDIARG_SETRENDERTARGET bind{0, create.hResource, 0};
    bool ok = funcs.pfnSetRenderTarget(hDevice, &bind) == S_OK && hal->Current3D->renderTargets[0] == target;
    const D3DDDIARG_CLEAR whole{kClearTarget | kClearViewport, 0xFF336699, 1.0f, 0};
    const D3DDDIARG_CLEAR part{kClearTarget, 0xFF00FF00, 1.0f, 0};
    const RECT rect{8, 8, 24, 24};
    ok = ok && funcs.pfnClear(hDevice, &whole, 0, nullptr) == S_OK && funcs.pfnClear(hDevice, &part, 1, &rect) == S_OK;
    const size_t before = gpu.Submissions().size();
    ok = ok && funcs.pfnFlush(hDevice) == S_OK && gpu.Submissions().size() == before + 1;
    gpu.WaitIdle();
    // The fills in the submitted words: each fill packet's position and size, the fill value register's last
    // value before it, and whether a write of 0x1D24 stands right before and right after it.
    struct Fill {
        uint32_t x, y, width, height, colour;
        bool bracketed;
    };
    std::vector<Fill> fillPackets;
    if (ok) {
        const std::vector<uint32_t>& words = gpu.Submissions().back().command;
        if (decode)
            PrintStream(words, true, kThrough);
        const std::vector<orx_tools::Packet> packets = orx_tools::DecodeCommandStream(words, true);
        const auto writes = [&](size_t k, uint32_t reg) {
            const orx_tools::Packet& p = packets[k];
            return p.kind == orx_tools::PacketKind::Registers && reg >= p.reg && (reg - p.reg) % 4 == 0 &&
                   (reg - p.reg) / 4 < p.values.size();
        };
        uint32_t colour = 0;
        for (size_t k = 0; k < packets.size(); ++k) {
            const orx_tools::Packet& p = packets[k];
            if (writes(k, R_0028B0_FILL_VALUE))
                colour = p.values[(R_0028B0_FILL_VALUE - p.reg) / 4];
            if (p.kind != orx_tools::PacketKind::Engine2D || p.header != kFillHeader)
                continue;
            // Destination and pitch, the clip pair when the header asks for one, then position and size.
            const size_t at = 2 + ((p.header & ENGINE2D_CLIP_BITS) ? 2 : 0);
            const uint32_t position = at + 1 < p.values.size() ? p.values[at] : 0;
            const uint32_t size = at + 1 < p.values.size() ? p.values[at + 1] : 0;
            fillPackets.push_back({position & 0xFFFF, position >> 16, size & 0xFFFF, size >> 16, colour,
                                   k > 0 && k + 1 < packets.size() && writes(k - 1, R_001D24_ENGINE2D_BRACKET) &&
                                       writes(k + 1, R_001D24_ENGINE2D_BRACKET)});
        }
    }
    const size_t fills = fillPackets.size();
    auto pixel = [&](uint32_t x, uint32_t y) {
        const uint64_t at = uint64_t{target->LevelOffset} + ComputeSurfaceLayout(hal, target, x, y, 0);
        uint32_t value = 0;
        if (at + 4 <= allocation->size)
            std::memcpy(&value, allocation->host + at, 4);
        return value;
    };
    const uint32_t corner = pixel(0, 0), inside = pixel(10, 10), far = pixel(63, 63);
    // Every pixel: the rectangle holds the second colour, the rest the first (read back where the surface layout
    // places it, GetSurfaceTexelAddress).
    bool every = ok;
    for (uint32_t y = 0; every && y < 64; ++y)
        for (uint32_t x = 0; every && x < 64; ++x)
            every = pixel(x, y) == (x >= 8 && x < 24 && y >= 8 && y < 24 ? 0xFF00FF00u : 0xFF336699u);
    StepResult result("clear.target", every && fills == 2);
    result.Set("fills", fills)
        .Set("every", every)
        .Set("pixel00", corner)
        .Set("pixel1010", inside)
        .Set("pixel6363", far);
    for (const Fill& f : fillPackets)
        result.Set("fillX", f.x)
            .Set("fillY", f.y)
            .Set("fillWidth", f.width)
            .Set("fillHeight", f.height)
            .Set("fillColour", f.colour)
            .Set("bracketed", f.bracketed);
    Step(result,
         "clear: " + std::to_string(fills) + " fill packets; pixels (0,0)=" + Hex(corner) + " (10,10)=" + Hex(inside) +
             " (63,63)=" + Hex(far),
         kThrough);
    (void)RestoreBackBuffer(funcs, hDevice); // the device's back buffer is target 0 again
    (void)funcs.pfnDestroyResource(hDevice, create.hResource);
}

// A 64 x 64 A8R8G8B8 texture created through the device, bound to stage 0 with MODULATE, a triangle drawn:
// texture unit 0's four words as the binding programmed them (format code, size and type; word 0's address is
// patched at submission) and pfnValidateDevice's answer.
void ReportTexturedDraw(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kColorOp = 1, kColorArg1 = 2, kColorArg2 = 3, kModulate = 4,
                       kArgTexture = 2, kArgDiffuse = 0;
    static const D3DDDI_SURFACEINFO level{64, 64, 0, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create{};
    create.Format = kFormatA8R8G8B8;
    create.Pool = D3DDDIPOOL_VIDEOMEMORY;
    create.pSurfList = &level;
    create.SurfCount = 1;
    create.hResource = reinterpret_cast<void*>(uintptr_t{0x7E70});
    create.Flags = D3DDDI_RESOURCE_TEXTURE;
    ResetPlaceholderCalls();
    const HRESULT created = funcs.pfnCreateResource(hDevice, &create);
    // A creation during which a step still to be built ran answers E_NOTIMPL but may have made the resource:
    // the driver's handle replaces the runtime's.
    std::string reached = ReachedSteps();
    const bool made = create.hResource != reinterpret_cast<void*>(uintptr_t{0x7E70});
    if (!made || !hal->Current3D || !hal->Current3D->state.regImage) {
        Todo(std::string(StandInNote(kThrough)) + "a textured draw: the texture was not created (" +
             Hex(unsigned(created)) + ", steps still to be built: " + (reached.empty() ? "none" : reached) + ")");
        return;
    }
    bool ok = funcs.pfnSetTexture(hDevice, 0, create.hResource) == S_OK;
    const D3DDDIARG_TEXTURESTAGESTATE stages[] = {
        {0, kColorOp, kModulate}, {0, kColorArg1, kArgTexture}, {0, kColorArg2, kArgDiffuse}};
    for (const D3DDDIARG_TEXTURESTAGESTATE& stage : stages)
        ok = ok && funcs.pfnSetTextureStageState(hDevice, &stage) == S_OK;
    const D3DDDIARG_DRAWPRIMITIVE draw{4, 0, 1};
    // The draw's validation programs the unit; later steps of the draw are still to be built.
    (void)funcs.pfnDrawPrimitive(hDevice, &draw, nullptr);
    ok = ok && hal->Current3D->validateError == 0;
    const uint32_t* words = hal->Current3D->state.regImage->words;
    const uint32_t w0 = words[ImageTextureUnitWord(0, 0)], w1 = words[ImageTextureUnitWord(0, 1)],
                   w2 = words[ImageTextureUnitWord(0, 2)], w3 = words[ImageTextureUnitWord(0, 3)];
    D3DDDIARG_VALIDATETEXTURESTAGESTATE validate{};
    const HRESULT answer = funcs.pfnValidateDevice(hDevice, &validate);
    ok = ok && (w0 & 0x3F) == 0 && (w1 & 0xFFF) == 64 && (w1 >> 12 & 0xFFF) == 64 && (w1 >> 28 & 3) == 0;
    const std::string line = "chain: 64x64 A8R8G8B8 texture on stage 0 with MODULATE drawn: unit 0 words " + Hex(w0) +
                             " " + Hex(w1) + " " + Hex(w2) + " " + Hex(w3) + " (format " + Hex(w0 & 0x3F) + ", " +
                             std::to_string(w1 & 0xFFF) + " x " + std::to_string(w1 >> 12 & 0xFFF) + ", type " +
                             std::to_string(w1 >> 28 & 3) + "); ValidateDevice " + Hex(unsigned(answer)) + ", " +
                             std::to_string(validate.NumPasses) + " pass";
    if (created == S_OK)
        Step(StepResult("state.texturedDraw", ok && answer == S_OK && validate.NumPasses == 1)
                 .Set("word0", w0)
                 .Set("word1", w1)
                 .Set("validate", uint64_t(uint32_t(answer)))
                 .Set("passes", validate.NumPasses),
             line, kThrough);
    else
        Todo(std::string(StandInNote(kThrough)) + line +
             " (texture creation reached steps still to be built: " + reached + ")");
    (void)funcs.pfnSetTexture(hDevice, 0, nullptr);
    (void)funcs.pfnDestroyResource(hDevice, create.hResource);
}

// A state block recorded with a cull mode and a viewport and then executed (the ids the execution marked), an
// event query's end flushed and polled before and after the GPU passed its fence, and a colour fill of a texture
// through the blit path (the texels the GPU-visible memory then holds).
void ReportStateBlockQueryAndFill(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs,
                                  void* hDevice, bool decode) {
    constexpr Through kThrough = Through::Linked;
    // The block: recording applies nothing; executing applies and marks.
    if (hal->Current3D)
        RunDirtyStateHandlers(hal->Current3D);
    D3DHAL_DP2STATESET begin{D3DHAL_STATESETBEGIN, 0, 0};
    bool ok = funcs.pfnStateSet(hDevice, &begin) == S_OK;
    const D3DDDIARG_RENDERSTATE cull{22, 3}; // D3DRS_CULLMODE: counter-clockwise
    const D3DDDIARG_VIEWPORTINFO viewport{8, 8, 160, 120};
    ok = ok && funcs.pfnSetRenderState(hDevice, &cull) == S_OK && funcs.pfnSetViewport(hDevice, &viewport) == S_OK;
    D3DHAL_DP2STATESET end{D3DHAL_STATESETEND, begin.dwParam, 0};
    ok = ok && funcs.pfnStateSet(hDevice, &end) == S_OK;
    const std::vector<uint32_t> afterRecording = ListedIds(hal);
    D3DHAL_DP2STATESET execute{D3DHAL_STATESETEXECUTE, begin.dwParam, 0};
    bool executed = false;
    const std::string marked = MarkedBy(
        hal, [&] { return funcs.pfnStateSet(hDevice, &execute); }, &executed);
    const CONTEXT_3D* c = hal->Current3D;
    Step(MarkedIds(StepResult("stateBlock.executed",
                              ok && executed && afterRecording.empty() && c && c->viewport.width == 160.0f)
                       .Set("markedWhileRecording", afterRecording.size())
                       .Set("viewportWidth", c ? uint64_t(c->viewport.width) : 0)
                       .Set("viewportHeight", c ? uint64_t(c->viewport.height) : 0),
                   marked),
         "chain: state block " + std::to_string(begin.dwParam) +
             " recorded CULLMODE 3 and viewport 160x120 (nothing marked while recording), executed: marked " + marked,
         kThrough);
    D3DHAL_DP2STATESET remove{D3DHAL_STATESETDELETE, begin.dwParam, 0};
    (void)funcs.pfnStateSet(hDevice, &remove);

    // The event query.
    D3DDDIARG_CREATEQUERY create{D3DDDIQUERYTYPE_EVENT, nullptr};
    ok = funcs.pfnCreateQuery(hDevice, &create) == S_OK && create.hQuery;
    const D3DDDIARG_ISSUEQUERY issue{create.hQuery, D3DDDIISSUEQUERY_END};
    ok = ok && funcs.pfnIssueQuery(hDevice, &issue) == S_OK && funcs.pfnFlush(hDevice) == S_OK;
    if (ok && decode && !gpu.Submissions().empty())
        PrintStream(gpu.Submissions().back().command, true, kThrough);
    // Where the query's end stands in the submitted words: the first engine sync packet and the fence packet
    // after it (dword offsets).
    StepResult queryResult("eventQuery.end", false);
    if (ok && !gpu.Submissions().empty()) {
        constexpr uint32_t kEngineSyncPort = 0x2069;
        bool synced = false;
        for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions().back().command, true)) {
            if (!synced && p.kind == orx_tools::PacketKind::Sync && p.reg == kEngineSyncPort) {
                queryResult.Set("syncAt", p.offset);
                synced = true;
            }
            if (synced && p.kind == orx_tools::PacketKind::Fence)
                queryResult.Set("fenceAt", p.offset);
        }
    }
    uint32_t early = 0xCCCCCCCC, late = 0xCCCCCCCC;
    const D3DDDIARG_GETQUERYDATA before{create.hQuery, &early};
    const HRESULT beforeHr = ok ? funcs.pfnGetQueryData(hDevice, &before) : E_FAIL;
    gpu.WaitIdle();
    const D3DDDIARG_GETQUERYDATA after{create.hQuery, &late};
    const HRESULT afterHr = ok ? funcs.pfnGetQueryData(hDevice, &after) : E_FAIL;
    queryResult.ok = beforeHr == S_FALSE && afterHr == S_OK && late == 1 && early == 0xCCCCCCCC;
    queryResult.Set("beforeAnswer", uint32_t(beforeHr))
        .Set("afterAnswer", uint32_t(afterHr))
        .Set("value", late)
        .Set("earlyUntouched", early == 0xCCCCCCCC);
    Step(queryResult,
         "chain: event query ended and flushed: GetQueryData " + Hex(unsigned(beforeHr)) +
             " before the GPU wrote the fence, " + Hex(unsigned(afterHr)) + " with " + std::to_string(late) + " after",
         kThrough);
    if (create.hQuery)
        (void)funcs.pfnDestroyQuery(hDevice, create.hQuery);

    // The colour fill.
    constexpr uint32_t kFormatA8R8G8B8 = 21, kSide = 32, kColour = 0xFF336699;
    static const D3DDDI_SURFACEINFO level{kSide, kSide, 0, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE texture{};
    texture.Format = kFormatA8R8G8B8;
    texture.Pool = D3DDDIPOOL_VIDEOMEMORY;
    texture.pSurfList = &level;
    texture.SurfCount = 1;
    texture.MipLevels = 1;
    texture.Flags = D3DDDI_RESOURCE_TEXTURE;
    texture.hResource = reinterpret_cast<D3DDDI_HANDLE>(0x5F11);
    ResetPlaceholderCalls();
    const HRESULT made = funcs.pfnCreateResource(hDevice, &texture);
    const auto* resource = made == S_OK ? static_cast<const LH_RESOURCE*>(texture.hResource) : nullptr;
    const HAL_SURFACE* surface = resource && resource->Count ? resource->Surfaces[0] : nullptr;
    const D3DDDIARG_COLORFILL fill{texture.hResource, 0, {4, 4, 12, 12}, kColour, 0};
    const HRESULT filled = surface ? funcs.pfnColorFill(hDevice, &fill) : E_FAIL;
    (void)funcs.pfnFlush(hDevice);
    gpu.WaitIdle();
    const plat::dxgk::GpuAllocation* allocation = surface ? gpu.Allocation(surface->AllocationHandle) : nullptr;
    uint32_t inside = 0, outside = 0;
    if (allocation && allocation->host && surface->Pitch) {
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x) {
                uint32_t texel = 0;
                const uint64_t at = uint64_t{surface->LevelOffset} + uint64_t{y} * surface->Pitch + x * 4u;
                if (at + 4 <= allocation->size)
                    std::memcpy(&texel, allocation->host + at, 4);
                const bool in = x >= 4 && x < 12 && y >= 4 && y < 12;
                if (texel == kColour)
                    ++(in ? inside : outside);
            }
    }
    std::string reached = ReachedSteps();
    const std::string what = "chain: ColorFill of 8x8 texels with " + Hex(kColour) +
                             " on a 32x32 A8R8G8B8 texture: " + Hex(unsigned(filled)) + ", " + std::to_string(inside) +
                             " texels inside and " + std::to_string(outside) + " outside hold the colour";
    const StepResult fillResult = StepResult("colorFill.texels", filled == S_OK && inside == 64 && outside == 0)
                                      .Set("answer", uint32_t(filled))
                                      .Set("inside", inside)
                                      .Set("outside", outside)
                                      .Set("reached", reached.empty() ? "none" : reached);
    if (filled == S_OK && inside != 64 && !reached.empty())
        Todo(fillResult, StandInNote(kThrough) + what + " (reached steps still to be built: " + reached + ")");
    else
        Step(fillResult, what, kThrough);
    if (made == S_OK)
        (void)funcs.pfnDestroyResource(hDevice, texture.hResource);
}

// A 320 x 240 A8R8G8B8 render target created and bound through the device, the viewport (16, 8, 256 x 192) with
// the depth range 0.25 to 0.75, the scissor rectangle (32, 24) to (288, 216) with the test on, a triangle drawn
// and flushed: registers 0x2040/0x2044, 0x1F04/0x1F08 and 0x28F4/0x28F8 as the adapter model's register file
// holds them (0x2040's address is patched at submission). The back buffer is bound again and the target destroyed
// after.
void ReportTargetViewportAndScissor(plat::dxgk::GpuScheduler& gpu, UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs,
                                    void* hDevice, bool decode) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kScissorTestEnable = 174;
    LH_DEVICE* lh = umd ? umd->LhDevice : nullptr;
    HAL_CONTEXT* hal = lh ? lh->Hal : nullptr;
    if (!hal || !hal->Current3D) {
        Step(false, "chain: render target, viewport and scissor: no 3D context", kThrough);
        return;
    }
    static const D3DDDI_SURFACEINFO level{320, 240, 0, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create{};
    create.Format = kFormatA8R8G8B8;
    create.Pool = D3DDDIPOOL_VIDEOMEMORY;
    create.pSurfList = &level;
    create.SurfCount = 1;
    create.MipLevels = 1;
    create.hResource = reinterpret_cast<void*>(uintptr_t{0x7A40});
    create.Flags = D3DDDI_RESOURCE_RENDERTARGET;
    ResetPlaceholderCalls();
    const HRESULT created = funcs.pfnCreateResource(hDevice, &create);
    // A creation during which a step still to be built ran answers E_NOTIMPL but may have made the resource:
    // the driver's handle replaces the runtime's.
    std::string reached = ReachedSteps();
    if (create.hResource == reinterpret_cast<void*>(uintptr_t{0x7A40})) {
        Step(false,
             "chain: render target 320x240 not created: " + Hex(unsigned(created)) +
                 (reached.empty() ? "" : ", steps still to be built: " + reached),
             kThrough);
        return;
    }
    const auto* resource = static_cast<const LH_RESOURCE*>(create.hResource);
    const HAL_SURFACE* surface = resource->Count ? resource->Surfaces[0] : nullptr;
    const D3DDDIARG_SETRENDERTARGET target{0, create.hResource, 0};
    const D3DDDIARG_VIEWPORTINFO viewport{16, 8, 256, 192};
    const D3DDDIARG_ZRANGE range{0.25f, 0.75f};
    const RECT scissor{32, 24, 288, 216};
    const D3DDDIARG_RENDERSTATE scissorOn{kScissorTestEnable, 1};
    bool ok = funcs.pfnSetRenderTarget(hDevice, &target) == S_OK && funcs.pfnSetViewport(hDevice, &viewport) == S_OK &&
              funcs.pfnSetZRange(hDevice, &range) == S_OK && funcs.pfnSetScissorRect(hDevice, &scissor) == S_OK &&
              funcs.pfnSetRenderState(hDevice, &scissorOn) == S_OK;
    const D3DDDIARG_DRAWPRIMITIVE draw{4, 0, 1};
    (void)funcs.pfnDrawPrimitive(hDevice, &draw, nullptr); // later steps of the draw may still be to be built
    ok = ok && hal->Current3D->validateError == 0;
    const size_t before = gpu.Submissions().size();
    ok = ok && funcs.pfnFlush(hDevice) == S_OK && gpu.Submissions().size() == before + 1;
    if (ok && decode)
        PrintStream(gpu.Submissions().back().command, true, kThrough);
    gpu.WaitIdle();
    const auto& file = gpu.Engine().RegisterFile();
    auto reg = [&](uint32_t address) {
        const auto found = file.find(address);
        return found == file.end() ? 0u : found->second;
    };
    const uint32_t r2040 = reg(R_002040_RENDER_TARGET), r2044 = reg(R_002044_TARGET_CONTROL),
                   r1F04 = reg(R_001F04_SCISSOR_TOP_LEFT), r1F08 = reg(R_001F08_SCISSOR_BOTTOM_RIGHT),
                   r28F4 = reg(R_0028F4_DEPTH_RANGE_FIXED_MIN), r28F8 = reg(R_0028F8_DEPTH_RANGE_FIXED_MAX);
    const plat::dxgk::GpuAllocation* allocation = surface ? gpu.Allocation(surface->AllocationHandle) : nullptr;
    const uint32_t pitch = surface ? surface->TilesAcross & 0x1FFF : 0;
    // 0x2044: the pitch in tiles, tile form 1 (32 bits per pixel), bits 21, 22, 23 and 31 set, bit 24 clear.
    ok = ok && allocation && (r2040 & 1) == 0 && (r2040 & ~0x7Fu) != 0 && (r2044 & 0x1FFF) == pitch && pitch != 0 &&
         (r2044 >> 18 & 3) == 1 && (r2044 & 0x80E00000) == 0x80E00000 && (r2044 & 1u << 24) == 0 &&
         r1F04 == (24u << 16 | 32u) && r1F08 == (215u << 16 | 287u) && r28F4 == 0x40000000 && r28F8 == 0xC0000000;
    Step(StepResult("state.targetViewportScissor", ok)
             .Set("created", uint64_t(uint32_t(created)))
             .Set("r2040", r2040)
             .Set("r2044", r2044)
             .Set("pitch", pitch)
             .Set("r1F04", r1F04)
             .Set("r1F08", r1F08)
             .Set("r28F4", r28F4)
             .Set("r28F8", r28F8),
         "chain: render target 320x240 bound, viewport (16, 8) 256x192, depth 0.25 to 0.75, scissor (32, 24) to (288, "
         "216) drawn: 0x2040 " +
             Hex(r2040) + " (local), 0x2044 " + Hex(r2044) + " (pitch " + std::to_string(r2044 & 0x1FFF) +
             ", tile form " + std::to_string(r2044 >> 18 & 3) + "), 0x1F04 " + Hex(r1F04) + ", 0x1F08 " + Hex(r1F08) +
             ", 0x28F4 " + Hex(r28F4) + ", 0x28F8 " + Hex(r28F8) +
             (created == S_OK ? ""
                              : " (its creation answered " + Hex(unsigned(created)) +
                                    ", steps still to be built: " + reached + ")"),
         kThrough);
    // The device's back buffer bound again as target 0, this target destroyed.
    (void)RestoreBackBuffer(funcs, hDevice);
    (void)funcs.pfnDestroyResource(hDevice, create.hResource);
}

} // namespace orx_e2e
