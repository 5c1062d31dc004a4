// The user-mode driver's draw lines of the end-to-end program: state marking, the draw paths and their packets,
// the pixel program load, fill modes and cache runs, vertex programs and the command stream of a device.
#include "UserModeDX/engine/engine_services.h"
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

// Every render-state id listed dirty in the current 3D context's groups.
std::vector<uint32_t> ListedIds(HAL_CONTEXT* hal) {
    std::vector<uint32_t> ids;
    const CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    for (uint32_t g = 0; c && g < c->dirtyGroupCount && g < RS_DIRTY_GROUP_COUNT; ++g)
        for (uint32_t k = 0; k < c->dirtyGroups[g].count; ++k)
            ids.push_back(c->dirtyGroups[g].ids[k]);
    return ids;
}

StepResult MarkedIds(StepResult result, const std::string& marked) {
    std::istringstream words(marked);
    std::string word;
    while (words >> word)
        if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])))
            result.Set("id", std::stoull(word));
    return result;
}

// One line per draw: the draw packets of a draw's words (what the draw added to the command buffer), as
// "DRAW_VERTEX_PACKET 3 x 5 dwords", "DRAW_SEQUENTIAL_PACKET 3 vertices", "DRAW_INDEX_PACKET 3 x 16-bit" or "NOP
// pair, DRAW_INDEX_BUFFER_PACKET 3 x 16-bit"; "no draw packet" when there is none.
std::string DrawPacketForms(const std::vector<uint32_t>& words) {
    std::string forms;
    const std::vector<orx_tools::Packet> packets = orx_tools::DecodeCommandStream(words, false);
    for (size_t k = 0; k < packets.size(); ++k) {
        const orx_tools::Packet& p = packets[k];
        const uint32_t count = p.header & DRAW_COUNT_MASK;
        const std::string bits = (p.header & DRAW_INDEX_32BIT) ? " x 32-bit" : " x 16-bit";
        std::string form;
        if (p.kind == orx_tools::PacketKind::Split) {
            const bool nops = k >= 2 && packets[k - 1].kind == orx_tools::PacketKind::Nop &&
                              packets[k - 2].kind == orx_tools::PacketKind::Nop;
            form = std::string(nops ? "NOP pair, " : "") + "DRAW_INDEX_BUFFER_PACKET " + std::to_string(count) + bits;
        } else if (p.kind == orx_tools::PacketKind::Draw) {
            if ((p.header >> 28) == (DRAW_VERTEX_PACKET >> 28))
                form = "DRAW_VERTEX_PACKET " + std::to_string(count) + " x " + std::to_string((p.header >> 19) & 0x3F) +
                       " dwords";
            else if ((p.header & DRAW_SEQUENTIAL_PACKET) == DRAW_SEQUENTIAL_PACKET)
                form = "DRAW_SEQUENTIAL_PACKET " + std::to_string(count) + " vertices";
            else
                form = "DRAW_INDEX_PACKET " + std::to_string(count) + bits;
        }
        if (!form.empty())
            forms += (forms.empty() ? "" : ", ") + form;
    }
    return forms.empty() ? "no draw packet" : forms;
}

// A draw's record: its path and, per draw packet of the words the draw committed, its form ("vertex",
// "sequential", "index" or "indexBuffer"), primitive type, count, dwords per vertex (vertex packets; 0 otherwise),
// index bits (index packets; 0 otherwise) and whether a NOP pair stands before it.
StepResult DrawRecord(const std::string& name, bool ok, uint32_t path, const std::vector<uint32_t>& words) {
    StepResult result(name, ok);
    result.Set("path", path);
    const std::vector<orx_tools::Packet> packets = orx_tools::DecodeCommandStream(words, false);
    for (size_t k = 0; k < packets.size(); ++k) {
        const orx_tools::Packet& p = packets[k];
        const bool split = p.kind == orx_tools::PacketKind::Split;
        if (!split && p.kind != orx_tools::PacketKind::Draw)
            continue;
        const bool vertex = !split && (p.header >> 28) == (DRAW_VERTEX_PACKET >> 28);
        const bool sequential = !split && !vertex && (p.header & DRAW_SEQUENTIAL_PACKET) == DRAW_SEQUENTIAL_PACKET;
        const bool indices = split || (!vertex && !sequential);
        const bool nops = k >= 2 && packets[k - 1].kind == orx_tools::PacketKind::Nop &&
                          packets[k - 2].kind == orx_tools::PacketKind::Nop;
        result.Set("form", split        ? "indexBuffer"
                           : vertex     ? "vertex"
                           : sequential ? "sequential"
                                        : "index")
            .Set("type", (p.header >> DRAW_TYPE_SHIFT) & DRAW_TYPE_MASK)
            .Set("count", p.header & DRAW_COUNT_MASK)
            .Set("dwords", vertex ? (p.header >> 19) & 0x3F : 0)
            .Set("indexBits", indices ? ((p.header & DRAW_INDEX_32BIT) ? 32 : 16) : 0)
            .Set("nopPair", nops);
    }
    return result;
}

// One triangle from application memory through the device functions: the bound declaration (pretransformed
// position and a colour, 5 dwords, see ReportVertexPrograms), stream 0 points at the application's vertices, and the
// draw's words in the command buffer are the dirty state's packets, then one vertex packet with the three vertices. The
// indexed draw with application indices gathers the same vertices.
void ReportInlineDraw(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    static const uint32_t vertices[3][5] = {{0x00000000, 0x00000000, 0x3F000000, 0x3F800000, 0xFFFF0000},
                                            {0x43A00000, 0x00000000, 0x3F000000, 0x3F800000, 0xFF00FF00},
                                            {0x00000000, 0x43700000, 0x3F000000, 0x3F800000, 0xFF0000FF}};
    if (!hal->Current3D || !hal->CmdBufManager || !hal->CmdBufManager->SubmitState) {
        Step(false, "chain: no 3D context for the draw", kThrough);
        return;
    }
    const D3DDDIARG_SETSTREAMSOURCEUM stream{0, sizeof vertices[0]};
    bool ok = false;
    const std::string marked = MarkedBy(
        hal, [&] { return funcs.pfnSetStreamSourceUm(hDevice, &stream, vertices); }, &ok);
    Step(MarkedIds(StepResult("marks.streamSource", ok), marked), "chain: SetStreamSourceUm stream 0 marked " + marked,
         kThrough);
    // The words a call committed into the command buffer, the draw's line (call, path, packet forms), and whether
    // the words end with the vertex packet of the three vertices.
    // The record also says whether the last packet carries the three vertices as the application gave them.
    const auto drawn = [&](const char* name, const char* call, auto issue, std::string* line) {
        const uint32_t before = hal->CmdBufManager->SubmitState->Position;
        (void)issue(); // steps after the emission may still be placeholders of later work (E_NOTIMPL)
        const uint32_t after = hal->CmdBufManager->SubmitState->Position;
        const std::vector<uint32_t> words(hal->CommandBuffer + before, hal->CommandBuffer + std::max(before, after));
        *line = std::string(call) + ": triangle list, path " + std::to_string(hal->Current3D->drawPath) + ", " +
                DrawPacketForms(words);
        const uint32_t* packet = after >= before + 16 ? hal->CommandBuffer + after - 16 : nullptr;
        if (packet)
            *line += " (" + std::to_string(after - before - 16) + " state dwords before it)";
        const bool same = packet && std::memcmp(packet + 1, vertices, sizeof vertices) == 0;
        StepResult result =
            DrawRecord(name, packet && packet[0] == DrawVertexHeader(4, 5, 3) && same, hal->Current3D->drawPath, words);
        return result.Set("verticesAsGiven", same);
    };
    std::string line;
    const D3DDDIARG_DRAWPRIMITIVE draw{4, 0, 1}; // one triangle of a list
    StepResult result = drawn(
        "draw.inline", "pfnDrawPrimitive", [&] { return funcs.pfnDrawPrimitive(hDevice, &draw, nullptr); }, &line);
    Step(result, "chain: " + line, kThrough);
    static const uint16_t indices[3] = {0, 1, 2};
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 indexed{4, 0, 0, 3, 0, 1};
    result = drawn(
        "draw.inlineIndexed", "pfnDrawIndexedPrimitive2",
        [&] { return funcs.pfnDrawIndexedPrimitive2(hDevice, &indexed, 2, indices, nullptr); }, &line);
    Step(result, "chain: " + line + "; indices {0, 1, 2} gathered", kThrough);
}

// The pixel side of a triangle's validation after a full re-emission: the fixed-function program slot 9 loads,
// read back from the draw's words: the four phase words at 0x28E0, the control and thread-control words at
// 0x1FF0 (128 threads held as 0), the program at 0x3000 (the stage's colour and the epilogue's move into the bound
// render target: two instructions) and the constants at 0x2A00.
void ReportPixelProgramLoad(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    CONTEXT_3D* c = hal->Current3D;
    if (!c || !hal->CmdBufManager || !hal->CmdBufManager->SubmitState || c->currentPixelShader != 0) {
        Step(false, "chain: pixel program: no 3D context with the fixed-function program", kThrough);
        return;
    }
    ForgetCurrentContext3D();
    const uint32_t before = hal->CmdBufManager->SubmitState->Position;
    const D3DDDIARG_DRAWPRIMITIVE draw{4, 0, 1};
    (void)funcs.pfnDrawPrimitive(hDevice, &draw, nullptr);
    const uint32_t after = hal->CmdBufManager->SubmitState->Position;
    std::vector<uint32_t> phases, control;
    uint32_t instructions = 0, constants = 0;
    for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(
             std::vector<uint32_t>(hal->CommandBuffer + before, hal->CommandBuffer + after), true)) {
        const uint32_t n = static_cast<uint32_t>(p.values.size());
        if (p.header == RegisterPacketHeader(R_0028E0_PIXEL_PHASE, 4))
            phases = p.values;
        else if (p.header == RegisterPacketHeader(R_001FF0_PIXEL_CONTROL, 2))
            control = p.values;
        else if (p.kind == orx_tools::PacketKind::Registers && p.reg == R_003000_PS_INSTRUCTION_WORD0)
            instructions = n / 4;
        else if (p.kind == orx_tools::PacketKind::Registers && p.reg == R_002A00_PS_CONSTANT_X)
            constants += n / 4;
    }
    uint32_t used = 0;
    for (uint32_t word : phases)
        used += (word >> 5) & 1;
    const bool ok = c->validateError == 0 && phases.size() == 4 && control.size() == 2 && (control[1] >> 25) == 0 &&
                    used == 1 && instructions == 2 && constants != 0;
    std::string words = phases.size() == 4 ? "phase words " + Hex(phases[0]) + " " + Hex(phases[1]) + " " +
                                                 Hex(phases[2]) + " " + Hex(phases[3])
                                           : "no phase words";
    words += control.size() == 2 ? ", control " + Hex(control[0]) + " " + Hex(control[1]) : ", no control words";
    StepResult result("draw.pixelProgram", ok);
    for (uint32_t word : phases)
        result.Set("phase", word);
    for (uint32_t word : control)
        result.Set("control", word);
    result.Set("phasesUsed", used).Set("instructions", instructions).Set("constants", constants);
    Step(result,
         "chain: pixel program: fixed function, " + std::to_string(used) + " phase, " + std::to_string(instructions) +
             " instruction (" + words + ", " + std::to_string(constants) + " constants at 0x2A00)",
         kThrough);
}

// The draws of the command buffer since its last submission (one more triangle) flushed to the adapter model:
// its draw log holds, in order, the draw packets the decoder finds in the submitted words, with the same
// headers and payloads (the index-buffer draw: the address), and no structural violation.
void ReportDrawLog(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice, bool decode) {
    constexpr Through kThrough = Through::Linked;
    const auto& engine = gpu.Engine();
    gpu.WaitIdle(); // the earlier submissions' draws are logged before counting
    const size_t drawsBefore = engine.Draws().size();
    const size_t violationsBefore = engine.DrawViolations().size();
    const uint64_t droppedBefore = engine.DrawsDropped();
    const size_t submissions = gpu.Submissions().size();
    const D3DDDIARG_DRAWPRIMITIVE draw{4, 0, 1}; // one triangle of a list from stream 0
    (void)funcs.pfnDrawPrimitive(hDevice, &draw, nullptr);
    bool ok = funcs.pfnFlush(hDevice) == S_OK && gpu.Submissions().size() == submissions + 1;
    if (!ok) {
        Step(false, "chain: the adapter's draw log: the draws were not submitted", kThrough);
        return;
    }
    gpu.WaitIdle();
    const std::vector<uint32_t>& words = gpu.Submissions().back().command;
    if (decode)
        PrintStream(words, true, kThrough);
    std::vector<orx_tools::Packet> decoded;
    for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(words, true))
        if (p.kind == orx_tools::PacketKind::Draw || p.kind == orx_tools::PacketKind::Split)
            decoded.push_back(p);
    const auto& draws = engine.Draws();
    ok = engine.DrawsDropped() == droppedBefore && draws.size() >= drawsBefore &&
         draws.size() - drawsBefore == decoded.size() && engine.DrawViolations().size() == violationsBefore &&
         !decoded.empty();
    std::string forms;
    StepResult result("draw.log", false);
    result.Set("packets", decoded.size());
    for (size_t k = 0; ok && k < decoded.size(); ++k) {
        const auto& logged = draws[drawsBefore + k];
        const orx_tools::Packet& p = decoded[k];
        ok = logged.header == p.header &&
             (p.kind == orx_tools::PacketKind::Split ? logged.address == p.values[0] : logged.payload == p.values);
        result.Set("count", logged.count).Set("dwordsPerVertex", logged.dwordsPerVertex);
        forms += (k ? ", " : "") + std::to_string(logged.count) +
                 (logged.dwordsPerVertex ? " x " + std::to_string(logged.dwordsPerVertex) + " dwords" : "");
    }
    result.ok = ok;
    Step(result,
         "chain: the adapter's draw log agrees with the decoded submission: " + std::to_string(decoded.size()) +
             " draw packets (" + forms + ")",
         kThrough);
}

// Draws from a vertex buffer and an index buffer through the device functions: both buffers created in video
// memory, filled through pfnLock, bound with pfnSetStreamSource and pfnSetIndices; pfnDrawPrimitive then fetches
// the triangle with one sequential packet, pfnDrawIndexedPrimitive with an index-buffer packet after its NOP pair.
// Submitted, the miniport has patched the index buffer's address word to the allocation's address (bit 0 set in
// the aperture), and the adapter model's draw log holds both draws with that address. Stream 0 goes back to the
// application's vertices after.
void ReportBufferDraws(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice,
                       bool decode) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatVertexData = 100, kFormatIndex16 = 101, kTriangleList = 4;
    static const uint32_t vertices[3][5] = {{0x41000000, 0x41000000, 0x3F000000, 0x3F800000, 0xFFFF0000},
                                            {0x42800000, 0x41000000, 0x3F000000, 0x3F800000, 0xFF00FF00},
                                            {0x41000000, 0x42800000, 0x3F000000, 0x3F800000, 0xFF0000FF}};
    static const uint16_t indices[4] = {0, 1, 2, 0};
    if (!hal->Current3D || !hal->CmdBufManager || !hal->CmdBufManager->SubmitState) {
        Step(false, "chain: buffer draws: no 3D context", kThrough);
        return;
    }
    // A buffer made, written through a lock and unlocked; null when a step failed.
    auto makeBuffer = [&](uint32_t format, uint32_t flags, const void* data, uint32_t bytes, uintptr_t runtime,
                          std::string* failure) -> const LH_RESOURCE* {
        D3DDDI_SURFACEINFO info{bytes, 1, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create{};
        create.Format = format;
        create.Pool = D3DDDIPOOL_VIDEOMEMORY;
        create.pSurfList = &info;
        create.SurfCount = 1;
        create.MipLevels = 1;
        create.Flags = flags;
        create.hResource = reinterpret_cast<D3DDDI_HANDLE>(runtime);
        const HRESULT created = funcs.pfnCreateResource(hDevice, &create);
        if (create.hResource == reinterpret_cast<D3DDDI_HANDLE>(runtime) || !create.hResource) {
            *failure = "create answered " + Hex(unsigned(created));
            return nullptr;
        }
        D3DDDIARG_LOCK lock{};
        lock.hResource = create.hResource;
        lock.Flags = D3DDDI_LOCK_RANGEVALID;
        lock.Range.Offset = 0;
        lock.Range.Size = bytes;
        (void)funcs.pfnLock(hDevice, &lock); // may answer E_NOTIMPL after doing its work (see ReportLocks)
        if (!lock.pSurfData) {
            *failure = "the lock gave no address";
            funcs.pfnDestroyResource(hDevice, create.hResource);
            return nullptr;
        }
        std::memcpy(lock.pSurfData, data, bytes);
        const D3DDDIARG_UNLOCK unlock{create.hResource, 0, 0};
        (void)funcs.pfnUnlock(hDevice, &unlock);
        return static_cast<const LH_RESOURCE*>(create.hResource);
    };
    std::string failure;
    const LH_RESOURCE* vb =
        makeBuffer(kFormatVertexData, D3DDDI_RESOURCE_VERTEXBUFFER, vertices, sizeof vertices, 0x7101, &failure);
    const LH_RESOURCE* ib =
        vb ? makeBuffer(kFormatIndex16, D3DDDI_RESOURCE_INDEXBUFFER, indices, sizeof indices, 0x7102, &failure)
           : nullptr;
    if (!vb || !ib) {
        Step(false, "chain: buffer draws: a buffer was not made (" + failure + ")", kThrough);
        if (vb)
            funcs.pfnDestroyResource(hDevice, const_cast<LH_RESOURCE*>(vb));
        return;
    }
    const D3DDDIARG_SETSTREAMSOURCE stream{0, const_cast<LH_RESOURCE*>(vb), 0, sizeof vertices[0]};
    const D3DDDIARG_SETINDICES bound{const_cast<LH_RESOURCE*>(ib), sizeof indices[0]};
    bool ok = funcs.pfnSetStreamSource(hDevice, &stream) == S_OK && funcs.pfnSetIndices(hDevice, &bound) == S_OK;
    // The words one draw committed, its path and the line that says it.
    const size_t submissions = gpu.Submissions().size();
    const auto draw = [&](const char* name, const char* call, auto issue, std::vector<uint32_t>* words) {
        const uint32_t before = hal->CmdBufManager->SubmitState->Position;
        const HRESULT answer = issue();
        const uint32_t after = hal->CmdBufManager->SubmitState->Position;
        words->assign(hal->CommandBuffer + before, hal->CommandBuffer + std::max(before, after));
        const std::string line = std::string(call) + ": triangle list, path " +
                                 std::to_string(hal->Current3D->drawPath) + ", " + DrawPacketForms(*words);
        // Steps after the emission may still be placeholders of later work: the answer is shown, the words decide.
        Step(DrawRecord(name, gpu.Submissions().size() == submissions, hal->Current3D->drawPath, *words)
                 .Set("answer", uint32_t(answer)),
             "chain: " + line + (answer == S_OK ? "" : " (answer " + Hex(unsigned(answer)) + ")"), kThrough);
        return line;
    };
    std::vector<uint32_t> sequentialWords, indexedWords;
    const D3DDDIARG_DRAWPRIMITIVE triangle{kTriangleList, 0, 1};
    const std::string sequential = draw(
        "draw.vertexBuffer", "pfnDrawPrimitive", [&] { return funcs.pfnDrawPrimitive(hDevice, &triangle, nullptr); },
        &sequentialWords);
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE indexed{kTriangleList, 0, 0, 3, 0, 1};
    const std::string fromIndices = draw(
        "draw.indexBuffer", "pfnDrawIndexedPrimitive", [&] { return funcs.pfnDrawIndexedPrimitive(hDevice, &indexed); },
        &indexedWords);
    ok = ok && sequential.find(", path 1, DRAW_SEQUENTIAL_PACKET 3 vertices") != std::string::npos &&
         fromIndices.find(", path 3, NOP pair, DRAW_INDEX_BUFFER_PACKET 3 x 16-bit") != std::string::npos;

    // Submitted: the patched address word and the adapter's draw log.
    gpu.WaitIdle();
    const auto& engine = gpu.Engine();
    const size_t drawsBefore = engine.Draws().size();
    const size_t violationsBefore = engine.DrawViolations().size();
    // The miniport sends the index-buffer command with its patched address word to the engine itself (the split
    // around the class-44 reference); the adapter logs the draw with that address.
    const size_t splitsBefore = engine.SplitCommands().size();
    ok = funcs.pfnFlush(hDevice) == S_OK && gpu.Submissions().size() == submissions + 1 && ok;
    gpu.WaitIdle();
    const plat::dxgk::GpuSubmission* s = ok ? &gpu.Submissions().back() : nullptr;
    // Where the index buffer lies now that the submission made it resident.
    const HAL_SURFACE* ibSurface = ib->Count ? ib->Surfaces[0] : nullptr;
    const plat::dxgk::GpuAllocation* allocation = ibSurface ? gpu.Allocation(ibSurface->AllocationHandle) : nullptr;
    bool aperture = false;
    for (const auto& seg : gpu.Segments())
        if (allocation && seg.id == allocation->segment)
            aperture = (seg.flags & (DXGK_SEGMENTFLAGS_APERTURE | DXGK_SEGMENTFLAGS_AGP)) != 0;
    const uint32_t expected = allocation ? ((allocation->address + ibSurface->LevelOffset) | (aperture ? 1u : 0u)) : 0;
    if (s && decode) {
        PrintStream(s->dma, false, kThrough);
        for (size_t k = splitsBefore; k < engine.SplitCommands().size(); ++k)
            std::printf("       %ssplit command %s, patched address word %s\n", StandInNote(kThrough),
                        Hex(engine.SplitCommands()[k].command).c_str(), Hex(engine.SplitCommands()[k].address).c_str());
    }
    uint32_t patched = 0;
    size_t sequentialDraws = 0, indexBufferDraws = 0;
    const auto& draws = engine.Draws();
    for (size_t k = drawsBefore; s && k < draws.size(); ++k) {
        using Form = plat::adapter::CommandProcessor::DrawForm;
        sequentialDraws += draws[k].form == Form::Sequential && draws[k].count == 3;
        if (draws[k].form == Form::IndexBuffer && draws[k].count == 3 && draws[k].indexBytes == 2) {
            ++indexBufferDraws;
            patched = draws[k].address;
        }
    }
    const bool logged =
        sequentialDraws == 1 && indexBufferDraws == 1 && engine.DrawViolations().size() == violationsBefore;
    Step(StepResult("draw.indexAddress", ok && allocation && patched == expected && logged)
             .Set("patched", patched)
             .Set("expected", expected)
             .Set("allocation", allocation != nullptr)
             .Set("sequentialDraws", sequentialDraws)
             .Set("indexBufferDraws", indexBufferDraws)
             .Set("violations", engine.DrawViolations().size() - violationsBefore),
         "chain: index buffer address word patched by the miniport to " + Hex(patched) + " (allocation at " +
             Hex(allocation ? allocation->address : 0) + (aperture ? ", aperture" : ", local memory") +
             "); the adapter's draw log holds the sequential and the index-buffer draw",
         kThrough);

    static const uint32_t appVertices[3][5] = {{0x00000000, 0x00000000, 0x3F000000, 0x3F800000, 0xFFFF0000},
                                               {0x43A00000, 0x00000000, 0x3F000000, 0x3F800000, 0xFF00FF00},
                                               {0x00000000, 0x43700000, 0x3F000000, 0x3F800000, 0xFF0000FF}};
    const D3DDDIARG_SETSTREAMSOURCEUM back{0, sizeof appVertices[0]};
    (void)funcs.pfnSetStreamSourceUm(hDevice, &back, appVertices);
    const D3DDDIARG_SETINDICES none{nullptr, 2};
    (void)funcs.pfnSetIndices(hDevice, &none);
    funcs.pfnDestroyResource(hDevice, const_cast<LH_RESOURCE*>(ib));
    funcs.pfnDestroyResource(hDevice, const_cast<LH_RESOURCE*>(vb));
}

// Triangles the engine cannot draw in the fill mode asked for, drawn by the CPU-side emitters from the
// application's pretransformed triangle: point fill with culling (path 4) as one point packet of the three
// corners, antialiased wireframe (path 8) as one line-list packet of the three edges; then an indexed triangle
// list from a vertex buffer, under the game-patch bit of vertex-cache runs and with register 0x1C00 asking for
// the simulation (both set by this program, as no setting reaches them yet), cut into its index packets.
void ReportFillModesAndCacheRuns(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFillMode = 8, kAntialiasedLines = 176, kCullMode = 22, kFillPoint = 1, kFillWireframe = 2,
                       kFillSolid = 3;
    constexpr uint32_t kPatch2LCacheRuns = 0x200000, kSetupSimulate = 2u << 2, kSetupField = 3u << 2;
    constexpr uint32_t kFormatVertexData = 100, kTriangleList = 4;
    if (!hal->Current3D || !hal->CmdBufManager || !hal->CmdBufManager->SubmitState || !hal->Current3D->state.regImage) {
        Step(false, "chain: fill modes: no 3D context", kThrough);
        return;
    }
    static const char* const kTypes[8] = {"type 0",        "point list",     "line list",    "line strip",
                                          "triangle list", "triangle strip", "triangle fan", "type 7"};
    // The draw packets a call committed, named by form and primitive type.
    // The draw packets' fields as a record keeps them: per packet its primitive type, count, and for a vertex
    // packet its dwords per vertex (0 for an index packet).
    const auto packets = [&](StepResult result, uint32_t path, const std::vector<uint32_t>& headers) {
        result.Set("path", path);
        for (const uint32_t h : headers) {
            const bool vertex = (h >> 28) == (DRAW_VERTEX_PACKET >> 28);
            result.Set("type", (h >> DRAW_TYPE_SHIFT) & DRAW_TYPE_MASK)
                .Set("count", h & DRAW_COUNT_MASK)
                .Set("dwords", vertex ? (h >> 19) & 0x3F : 0);
        }
        return result;
    };
    const auto drawn = [&](auto issue, std::string* forms) {
        const uint32_t before = hal->CmdBufManager->SubmitState->Position;
        (void)issue();
        const uint32_t after = hal->CmdBufManager->SubmitState->Position;
        const std::vector<uint32_t> words(hal->CommandBuffer + before, hal->CommandBuffer + std::max(before, after));
        std::vector<uint32_t> headers;
        forms->clear();
        for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(words, false)) {
            if (p.kind != orx_tools::PacketKind::Draw)
                continue;
            headers.push_back(p.header);
            const uint32_t count = p.header & DRAW_COUNT_MASK;
            const std::string type = kTypes[(p.header >> DRAW_TYPE_SHIFT) & DRAW_TYPE_MASK];
            if ((p.header >> 28) == (DRAW_VERTEX_PACKET >> 28))
                *forms += (forms->empty() ? "" : ", ") + std::string("DRAW_VERTEX_PACKET ") + type + " " +
                          std::to_string(count) + " x " + std::to_string((p.header >> 19) & 0x3F) + " dwords";
            else
                *forms += (forms->empty() ? "" : ", ") + std::string("DRAW_INDEX_PACKET ") + type + " " +
                          std::to_string(count);
        }
        return headers;
    };
    const auto setFill = [&](uint32_t fill, uint32_t antialiased) {
        const D3DDDIARG_RENDERSTATE mode{kFillMode, fill}, lines{kAntialiasedLines, antialiased};
        return funcs.pfnSetRenderState(hDevice, &mode) == S_OK && funcs.pfnSetRenderState(hDevice, &lines) == S_OK;
    };
    // Point fill is emulated only with culling (or flat shading): counter-clockwise culling keeps the triangle.
    const D3DDDIARG_RENDERSTATE cullCcw{kCullMode, 3}, cullNone{kCullMode, 1};
    const D3DDDIARG_DRAWPRIMITIVE triangle{kTriangleList, 0, 1};
    std::string forms;
    bool ok = funcs.pfnSetRenderState(hDevice, &cullCcw) == S_OK && setFill(kFillPoint, 0);
    std::vector<uint32_t> headers = drawn([&] { return funcs.pfnDrawPrimitive(hDevice, &triangle, nullptr); }, &forms);
    const uint32_t pointPath = hal->Current3D->drawPath;
    Step(packets(StepResult("fill.point",
                            ok && pointPath == 4 && headers.size() == 1 && headers[0] == DrawVertexHeader(1, 5, 3)),
                 pointPath, headers),
         "chain: point fill: pfnDrawPrimitive, path " + std::to_string(pointPath) + ", " + forms, kThrough);
    ok = setFill(kFillWireframe, 1);
    headers = drawn([&] { return funcs.pfnDrawPrimitive(hDevice, &triangle, nullptr); }, &forms);
    const uint32_t linePath = hal->Current3D->drawPath;
    Step(packets(StepResult("fill.wireframe",
                            ok && linePath == 8 && headers.size() == 1 && headers[0] == DrawVertexHeader(2, 5, 6)),
                 linePath, headers),
         "chain: antialiased wireframe: pfnDrawPrimitive, path " + std::to_string(linePath) + ", " + forms, kThrough);
    ok = setFill(kFillSolid, 0) && funcs.pfnSetRenderState(hDevice, &cullNone) == S_OK;

    // 36 indices over 16 vertices that the simulated cache cuts after 18 and 33 indices.
    static const uint16_t indices[36] = {7, 8, 5,  11, 4, 15, 15, 0,  1,  0, 3,  7,  7,  7,  12, 4, 13, 3,
                                         7, 3, 14, 6,  1, 1,  7,  15, 14, 2, 12, 12, 11, 12, 1,  7, 15, 5};
    const D3DDDI_SURFACEINFO level{16 * 20, 1, 1, nullptr, 0, 0};
    void* vb = CreateOneSurface(funcs, hDevice, kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_VERTEXBUFFER,
                                &level, 0x7183);
    const D3DDDIARG_SETSTREAMSOURCE stream{0, vb, 0, 20};
    ok = ok && vb && funcs.pfnSetStreamSource(hDevice, &stream) == S_OK;
    uint32_t& patch = hal->GamePatch[GAME_PATCH_2_LOW];
    uint32_t& setup = hal->Current3D->state.regImage->words[IMG_REG_1C00];
    const uint32_t savedPatch = patch, savedSetup = setup;
    patch |= kPatch2LCacheRuns;
    setup = (setup & ~kSetupField) | kSetupSimulate;
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 list{kTriangleList, 0, 0, 16, 0, 12};
    headers = drawn([&] { return funcs.pfnDrawIndexedPrimitive2(hDevice, &list, 2, indices, nullptr); }, &forms);
    const uint32_t listPath = hal->Current3D->drawPath;
    patch = savedPatch;
    setup = (setup & ~kSetupField) | (savedSetup & kSetupField);
    std::string counts;
    uint32_t total = 0;
    for (const uint32_t h : headers) {
        counts += (counts.empty() ? "" : ", ") + std::to_string(h & DRAW_COUNT_MASK);
        total += h & DRAW_COUNT_MASK;
        ok = ok && (h & ~DRAW_COUNT_MASK) == 0x28000000u;
    }
    Step(packets(StepResult("fill.cacheRuns", ok && listPath == 1 && headers.size() == 3 && total == 36), listPath,
                 headers),
         "chain: vertex-cache runs: pfnDrawIndexedPrimitive2 of 36 indices, path " + std::to_string(listPath) + ", " +
             std::to_string(headers.size()) + " index packets of " + counts +
             " indices (the game-patch bit and the 0x1C00 field set by this program)",
         kThrough);
    static const uint32_t appVertices[3][5] = {{0x00000000, 0x00000000, 0x3F000000, 0x3F800000, 0xFFFF0000},
                                               {0x43A00000, 0x00000000, 0x3F000000, 0x3F800000, 0xFF00FF00},
                                               {0x00000000, 0x43700000, 0x3F000000, 0x3F800000, 0xFF0000FF}};
    const D3DDDIARG_SETSTREAMSOURCEUM back{0, sizeof appVertices[0]};
    (void)funcs.pfnSetStreamSourceUm(hDevice, &back, appVertices);
    if (vb)
        funcs.pfnDestroyResource(hDevice, vb);
}

// The words of a register packet at `reg` with `values` somewhere in [from, to) of the command buffer.
bool HasRegisterPacket(const uint32_t* words, uint32_t from, uint32_t to, uint32_t reg, const uint32_t* values,
                       uint32_t n) {
    const uint32_t header = RegisterPacketHeader(reg, n);
    for (uint32_t at = from; n != 0 && at + n < to; ++at)
        if (words[at] == header && std::memcmp(words + at + 1, values, 4u * n) == 0)
            return true;
    return false;
}

// The vertex programs the draws run, as the draw-time validation selects and builds them. The runtime's
// declaration of the pretransformed triangle (POSITIONT and COLOR0) is created and set first; after the triangle's
// draws: the fixed-function variant's instruction count, and the number of fixed-function variants, also after
// another draw of the same state. Then a vs_1_1 shader (mov oPos, v0) with a position declaration draws the same
// vertices: its variant's instruction count, and its program in the command buffer at 0x1000. The shader and
// its declaration are deleted after, the triangle's declaration stays bound.
void ReportVertexPrograms(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    CONTEXT_3D* c = hal->Current3D;
    if (!c || !c->engineDrawState || !hal->CmdBufManager || !hal->CmdBufManager->SubmitState) {
        Step(false, "chain: vertex programs: no 3D context", kThrough);
        return;
    }
    constexpr uint8_t kFloat4 = 3, kColor = 4, kPosition = 0, kPositionT = 9, kColour = 10;
    static const D3DDDIVERTEXELEMENT kPretransformed[] = {{0, 0, kFloat4, 0, kPositionT, 0},
                                                          {0, 16, kColor, 0, kColour, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
    HRESULT made = funcs.pfnCreateVertexShaderDecl(hDevice, &decl, kPretransformed);
    HRESULT set = made == S_OK ? funcs.pfnSetVertexShaderDecl(hDevice, decl.ShaderHandle) : made;
    Step(StepResult("vertexPrograms.declaration",
                    made == S_OK && set == S_OK && c->currentHwDecl && (c->currentHwDecl->FvfCode & 0x400E) == 0x4)
             .Set("answer", uint64_t(uint32_t(set)))
             .Set("fvf", c->currentHwDecl ? c->currentHwDecl->FvfCode : 0),
         "chain: declaration POSITIONT, COLOR0 created and set: " + Hex(unsigned(set)) + ", FVF equivalent " +
             Hex(c->currentHwDecl ? c->currentHwDecl->FvfCode : 0),
         kThrough);
    // What the declaration marked is handled, so that the state calls of the draw list only their own ids.
    RunDirtyStateHandlers(c);
    ReportInlineDraw(hal, funcs, hDevice);
    ReportPixelProgramLoad(hal, funcs, hDevice);

    // The fixed-function variant the triangle ran, and the variants of the program after another draw.
    const ENGINE_DRAW_STATE* ds = c->engineDrawState;
    const VS_VARIANT* v = ds->currentVertexProgram;
    Step(StepResult("vertexPrograms.fixed", v && v->InstructionCount == 3)
             .Set("instructions", v ? v->InstructionCount : 0),
         "vertex program: fixed function, pretransformed, " + std::to_string(v ? v->InstructionCount : 0) +
             " instructions",
         kThrough);
    const VS_OBJECT_ENTRY* fixed = FindVertexShaderEntry(c, 0);
    auto variants = [&] { return fixed && fixed->Program ? fixed->Program->VariantCount : 0u; };
    const uint32_t afterFirst = variants();
    const D3DDDIARG_DRAWPRIMITIVE triangle{4, 0, 1};
    (void)funcs.pfnDrawPrimitive(hDevice, &triangle, nullptr); // later steps of the draw are still to be built
    const uint32_t afterSecond = variants();
    Step(StepResult("vertexPrograms.variants", afterFirst == 1 && afterSecond == 1 && ds->currentVertexProgram == v)
             .Set("afterFirst", afterFirst)
             .Set("afterSecond", afterSecond)
             .Set("same", ds->currentVertexProgram == v),
         "chain: fixed-function vertex variants: " + std::to_string(afterFirst) + ", after another draw " +
             std::to_string(afterSecond),
         kThrough);

    // vs_1_1: dcl_position v0; mov oPos, v0, with a declaration of one float4 position.
    static const uint32_t kVertexShader[] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000,
                                             0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
    static const D3DDDIVERTEXELEMENT kPositionOnly[] = {{0, 0, kFloat4, 0, kPosition, 0}};
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs{sizeof kVertexShader, nullptr};
    D3DDDIARG_CREATEVERTEXSHADERDECL positions{1, nullptr};
    made = funcs.pfnCreateVertexShaderFunc(hDevice, &vs, kVertexShader);
    const HRESULT madeDecl = funcs.pfnCreateVertexShaderDecl(hDevice, &positions, kPositionOnly);
    set = made == S_OK && madeDecl == S_OK ? funcs.pfnSetVertexShaderDecl(hDevice, positions.ShaderHandle) : E_FAIL;
    set = set == S_OK ? funcs.pfnSetVertexShaderFunc(hDevice, vs.ShaderHandle) : set;
    const uint32_t from = hal->CmdBufManager->SubmitState->Position;
    (void)funcs.pfnDrawPrimitive(hDevice, &triangle, nullptr);
    const uint32_t to = hal->CmdBufManager->SubmitState->Position;
    const VS_VARIANT* shader = ds->currentVertexProgram;
    const bool programmable = set == S_OK && shader && shader != v && shader->Code && shader->InstructionCount != 0;
    const bool loaded = programmable && to > from &&
                        HasRegisterPacket(hal->CommandBuffer, from, to, R_001000_VS_INSTRUCTION_WORD0, shader->Code,
                                          2u * shader->InstructionCount);
    Step(StepResult("vertexPrograms.shader", loaded)
             .Set("instructions", programmable ? shader->InstructionCount : 0)
             .Set("loaded", loaded),
         "chain: vertex program: vs_1_1 (mov oPos, v0) drawn: variant of " +
             std::to_string(programmable ? shader->InstructionCount : 0) + " instructions" +
             (loaded ? ", loaded at 0x1000" : ", not loaded"),
         kThrough);
    // Back to the fixed-function program and the triangle's declaration; the shader and its declaration go.
    (void)funcs.pfnSetVertexShaderFunc(hDevice, nullptr);
    (void)funcs.pfnSetVertexShaderDecl(hDevice, decl.ShaderHandle);
    if (made == S_OK)
        (void)funcs.pfnDeleteVertexShaderFunc(hDevice, vs.ShaderHandle);
    if (madeDecl == S_OK)
        (void)funcs.pfnDeleteVertexShaderDecl(hDevice, positions.ShaderHandle);
}

// Application state and one draw through the device functions: the ids each state call marked dirty, and
// the primitive slot the draw module's entry dispatched the draw to (the stand-in slot only notes it).
void RunStateAndDraw(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    // The handlers of what is still dirty run first, so that the groups list only what the calls mark.
    if (hal->Current3D)
        RunDirtyStateHandlers(hal->Current3D);
    bool ok = false;
    const D3DDDIARG_RENDERSTATE cull{22, 1}; // D3DRS_CULLMODE: none
    std::string marked = MarkedBy(
        hal, [&] { return funcs.pfnSetRenderState(hDevice, &cull); }, &ok);
    Step(MarkedIds(StepResult("marks.cullMode", ok), marked), "chain: SetRenderState CULLMODE 1 marked " + marked,
         kThrough);
    const D3DDDIARG_VIEWPORTINFO viewport{0, 0, 320, 240};
    marked = MarkedBy(
        hal, [&] { return funcs.pfnSetViewport(hDevice, &viewport); }, &ok);
    Step(MarkedIds(StepResult("marks.viewport", ok), marked), "chain: SetViewport 320x240 marked " + marked, kThrough);
    ReportVertexPrograms(hal, funcs, hDevice);
}

// Walks the two streams of ReportCommandStream on the device.
void ReportCommandStreamOn(UMD_DEVICE* umd) {
    constexpr Through kThrough = Through::Linked;
    LH_DEVICE* lh = umd->LhDevice;
    if (!lh || !lh->Hal) {
        Step(false, "chain: command stream: no device", kThrough);
        return;
    }
    std::vector<uint8_t> stream;
    auto add = [&stream](const auto& record) {
        const auto* at = reinterpret_cast<const uint8_t*>(&record);
        stream.insert(stream.end(), at, at + sizeof record);
    };
    add(D3DHAL_DP2COMMAND{D3DDP2OP_RENDERSTATE, 0, 1});
    add(D3DHAL_DP2RENDERSTATE{16, 1}); // the last pixel drawn, as by default
    add(D3DHAL_DP2COMMAND{D3DDP2OP_VIEWPORTINFO, 0, 1});
    add(D3DDDIARG_VIEWPORTINFO{0, 0, 64, 64});
    add(D3DHAL_DP2COMMAND{D3DDP2OP_TRIANGLELIST, 0, 1});
    add(D3DHAL_DP2STARTVERTEX{0});
    const uint32_t tokens = 3;
    // Transformed position and diffuse colour (20 bytes); the stream stays bound after the call.
    static const uint32_t vertices[3][5] = {{0x00000000, 0x00000000, 0x3F000000, 0x3F800000, 0xFFFF0000},
                                            {0x43A00000, 0x00000000, 0x3F000000, 0x3F800000, 0xFF00FF00},
                                            {0x00000000, 0x43700000, 0x3F000000, 0x3F800000, 0xFF0000FF}};
    std::vector<uint8_t> buffer(stream.begin(), stream.end());
    buffer.resize(stream.size() + 64);
    D3DHAL_DRAWPRIMITIVES2DATA request{};
    request.hContext = lh;
    request.dwFlags = D3DHALDP2_USERMEMVERTICES;
    request.dwVertexType = 0x44; // transformed position and diffuse colour
    request.pCommands = buffer.data();
    request.CommandBufferSize = static_cast<uint32_t>(buffer.size());
    request.dwCommandLength = static_cast<uint32_t>(stream.size());
    request.pVertices = reinterpret_cast<const uint8_t*>(vertices);
    request.VertexBufferSize = sizeof vertices;
    request.dwVertexLength = sizeof vertices;
    ResetPlaceholderCalls();
    ExecuteCommandStream(&request);
    const std::string line = "chain: command stream of " + std::to_string(tokens) +
                             " tokens (render state, viewport, triangle list): walked " +
                             std::to_string(request.dwCommandLength) + " bytes, result " +
                             Hex(unsigned(request.ddrval));
    if (request.ddrval == S_OK) {
        std::string reached = ReachedSteps();
        Step(StepResult("commandStream.walk", true)
                 .Set("tokens", tokens)
                 .Set("walked", request.dwCommandLength)
                 .Set("result", uint64_t(uint32_t(request.ddrval))),
             line + (reached.empty() ? "" : " (reached steps still to be built: " + reached + ")"), kThrough);
    } else {
        Step(StepResult("commandStream.walk", false).Set("result", uint64_t(uint32_t(request.ddrval))), line, kThrough);
    }

    // The second token claims two viewports but carries one.
    std::vector<uint8_t> bad;
    bad.insert(bad.end(), stream.begin(), stream.begin() + 12);
    const D3DHAL_DP2COMMAND header{D3DDP2OP_VIEWPORTINFO, 0, 2};
    const auto* at = reinterpret_cast<const uint8_t*>(&header);
    bad.insert(bad.end(), at, at + sizeof header);
    const D3DDDIARG_VIEWPORTINFO viewport{0, 0, 64, 64};
    at = reinterpret_cast<const uint8_t*>(&viewport);
    bad.insert(bad.end(), at, at + sizeof viewport);
    request.pCommands = bad.data();
    request.CommandBufferSize = static_cast<uint32_t>(bad.size());
    request.dwCommandLength = static_cast<uint32_t>(bad.size());
    ExecuteCommandStream(&request);
    Step(
        StepResult("commandStream.pastTheEnd", request.ddrval == D3DERR_COMMAND_UNPARSED && request.dwErrorOffset == 12)
            .Set("result", uint64_t(uint32_t(request.ddrval)))
            .Set("offset", request.dwErrorOffset),
        "chain: command stream with a token past its end: result " + Hex(unsigned(request.ddrval)) + " at offset " +
            std::to_string(request.dwErrorOffset),
        kThrough);
}

void ReportCommandStream(plat::runtime::KernelRuntime& runtime, const D3DDDI_ADAPTERFUNCS& adapterFuncs,
                         void* hAdapter) {
    constexpr Through kThrough = Through::Linked;
    ChainDevice device;
    OpenChainDevice(&device, runtime, adapterFuncs, hAdapter);
    const HRESULT hr = device.hr;
    const D3DDDI_DEVICEFUNCS& funcs = device.funcs;
    UMD_DEVICE* umd = device.umd;
    if (!umd) {
        Step(false, "chain: command stream: device not created (" + Hex(unsigned(hr)) + ")", kThrough);
        ReleaseKernelDevice(&device, runtime);
        return;
    }
    ReportCommandStreamOn(umd);
    ReportFixedVertexProgram(umd, funcs, device.create.hDevice);
    ReportCachedFixedPixelProgram(umd, funcs, device.create.hDevice);
    ReleaseBackBuffer(&device);
    funcs.pfnDestroyDevice(device.create.hDevice);
    ReleaseKernelDevice(&device, runtime);
}

} // namespace orx_e2e
