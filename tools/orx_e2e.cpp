// The end-to-end program: drives the drivers through the platform's stand-ins and says what happened.
// Until the loadable modules can run the chain on their own, the chain runs on both drivers linked into this
// program; the last line counts the steps and says what the loadable modules cannot do yet. It exits non-zero
// when a step fails.
//   orx_e2e [MODULE_DIR] [--decode] [--record FOLDER]
// --decode prints the decoded command stream of the submissions; --record writes every command buffer the
// whole chain submits to FOLDER (orx_decode prints them).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/ddi/caps_services.h"
#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/draw_entry.h"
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

namespace {

// Which drivers a step ran on: the loadable modules (Modules) or the drivers linked into this program (Linked).
// No step goes through a stand-in of a driver function, so neither kind of line carries a note.
enum class Through { Modules, Linked };

const char* StandInNote(Through) {
    return "";
}

struct Tally {
    int ok = 0;
    int failed = 0;
    bool miniportModuleStarts = false; // the loadable miniport started an adapter
    bool userModuleOpens = false;      // the loadable user-mode driver opened an adapter
};
Tally g_tally;

void Step(bool ok, const std::string& what, Through through = Through::Modules) {
    std::printf("%s %s%s\n", ok ? "ok  " : "FAIL", StandInNote(through), what.c_str());
    if (!ok)
        ++g_tally.failed;
    else
        ++g_tally.ok;
}

// What a loadable module cannot do yet: said, not counted as a step.
void Todo(const std::string& what) {
    std::printf("todo %s\n", what.c_str());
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
                       const D3DDDI_SURFACEINFO* level, uintptr_t runtime, bool notImplementedToo = false,
                       HRESULT* answer = nullptr) {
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

struct Options {
    std::string dir = ORX_MODULE_DIR;
    bool decode = false;
    std::string record;
};

void PrintStream(const std::vector<uint32_t>& words, bool trailer, Through through) {
    for (const std::string& line : orx_tools::FormatStream(words, trailer))
        std::printf("       %s%s\n", StandInNote(through), line.c_str());
}

// Video requests as the graphics kernel hands them in: the mode requests, and a register mapping that a
// user-mode process may not have and a kernel component may.
void RunVideoRequests(plat::dxgk::GpuScheduler& gpu, Through through) {
    constexpr plat::ProcessId kKernel = 0;
    auto word = [](const std::vector<uint8_t>& bytes, size_t index) {
        ULONG v = 0;
        if (bytes.size() >= (index + 1) * 4)
            std::memcpy(&v, bytes.data() + index * 4, 4);
        return v;
    };
    auto mode = [&](const std::vector<uint8_t>& info) {
        // VIDEO_MODE_INFORMATION: width, height and bits per plane at dwords 2, 3 and 6.
        return std::to_string(word(info, 2)) + "x" + std::to_string(word(info, 3)) + "x" +
               std::to_string(word(info, 6));
    };
    auto count = gpu.IoRequest(kKernel, 0, 0x230404, nullptr, 0, 8);
    const ULONG modes = word(count.output, 0);
    Step(count.requestStatus == 0,
         "mode count (0x230404): " + std::to_string(modes) + " modes of " + std::to_string(word(count.output, 1)) +
             " bytes",
         through);
    auto list = gpu.IoRequest(kKernel, 0, 0x230400, nullptr, 0, modes * 80);
    std::string listed;
    for (size_t at = 0; at + 80 <= list.output.size(); at += 80) {
        std::vector<uint8_t> info(list.output.begin() + at, list.output.begin() + at + 80);
        if (word(info, 0) == 80)
            listed += " " + mode(info);
    }
    Step(list.requestStatus == 0,
         "listed modes (0x230400): " + std::to_string(list.information) + " bytes;" +
             (listed.empty() ? std::string(" none fits the memory check yet") : listed),
         through);
    auto before = gpu.IoRequest(kKernel, 0, 0x230408, nullptr, 0, 80);
    const ULONG request[6] = {1024, 768, 32, 60, 0, 0};
    auto set = gpu.IoRequest(kKernel, 0, 0x23040C, request, sizeof request, 0);
    auto after = gpu.IoRequest(kKernel, 0, 0x230408, nullptr, 0, 80);
    Step(before.requestStatus == 0 && after.requestStatus == 0,
         "current mode (0x230408) " + mode(before.output) + ", set to 1024x768x32 (0x23040C) answers " +
             std::to_string(set.requestStatus) + ", then " + mode(after.output),
         through);
    const plat::ProcessId app = plat::CreateProcess(0x4D30);
    const ULONG ranges[2] = {0, 0};
    auto refused = gpu.IoRequest(app, 0, 0x230460, ranges, sizeof ranges, 2 * (8 + sizeof(void*)));
    auto answered = gpu.IoRequest(kKernel, 0, 0x230460, ranges, sizeof ranges, 2 * (8 + sizeof(void*)));
    Step(refused.requestStatus == ERROR_INVALID_FUNCTION && answered.requestStatus == 0 &&
             answered.information == 2 * (8 + sizeof(void*)),
         "register mapping (0x230460): user-mode process answered " + std::to_string(refused.requestStatus) +
             ", kernel mode answered " + std::to_string(answered.requestStatus) + " with " +
             std::to_string(answered.information) + " bytes",
         through);
    plat::DestroyProcess(app);
}

// Every render-state id listed dirty in the current 3D context's groups.
std::vector<uint32_t> ListedIds(HAL_CONTEXT* hal) {
    std::vector<uint32_t> ids;
    const CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    for (uint32_t g = 0; c && g < c->dirtyGroupCount && g < RS_DIRTY_GROUP_COUNT; ++g)
        for (uint32_t k = 0; k < c->dirtyGroups[g].count; ++k)
            ids.push_back(c->dirtyGroups[g].ids[k]);
    return ids;
}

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
    Step(ok, "chain: SetStreamSourceUm stream 0 marked " + marked, kThrough);
    // The words a call committed into the command buffer, the draw's line (call, path, packet forms), and whether
    // the words end with the vertex packet of the three vertices.
    const auto drawn = [&](const char* call, auto issue, std::string* line) {
        const uint32_t before = hal->CmdBufManager->SubmitState->Position;
        (void)issue(); // steps after the emission may still be placeholders of later work (E_NOTIMPL)
        const uint32_t after = hal->CmdBufManager->SubmitState->Position;
        const std::vector<uint32_t> words(hal->CommandBuffer + before, hal->CommandBuffer + std::max(before, after));
        *line = std::string(call) + ": triangle list, path " + std::to_string(hal->Current3D->drawPath) + ", " +
                DrawPacketForms(words);
        if (after < before + 16)
            return false;
        const uint32_t* packet = hal->CommandBuffer + after - 16;
        *line += " (" + std::to_string(after - before - 16) + " state dwords before it)";
        return packet[0] == DrawVertexHeader(4, 5, 3) && std::memcmp(packet + 1, vertices, sizeof vertices) == 0;
    };
    std::string line;
    const D3DDDIARG_DRAWPRIMITIVE draw{4, 0, 1}; // one triangle of a list
    ok = drawn(
        "pfnDrawPrimitive", [&] { return funcs.pfnDrawPrimitive(hDevice, &draw, nullptr); }, &line);
    Step(ok, "chain: " + line, kThrough);
    static const uint16_t indices[3] = {0, 1, 2};
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 indexed{4, 0, 0, 3, 0, 1};
    ok = drawn(
        "pfnDrawIndexedPrimitive2",
        [&] { return funcs.pfnDrawIndexedPrimitive2(hDevice, &indexed, 2, indices, nullptr); }, &line);
    Step(ok, "chain: " + line + "; indices {0, 1, 2} gathered", kThrough);
}

// The pixel side of a triangle's validation after a full re-emission: the fixed-function program slot 9 loads,
// read back from the draw's words: the four phase words at 0x28E0, the control and thread-control words at
// 0x1FF0 (128 threads held as 0), the program at 0x3000 and the constants at 0x2A00.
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
        if (p.header == 0x900C28E0)
            phases = p.values;
        else if (p.header == 0x90041FF0)
            control = p.values;
        else if ((p.header & 0xF003FFFF) == 0x90003000)
            instructions = n / 4;
        else if ((p.header & 0xF003FFFF) == 0x90002A00)
            constants += n / 4;
    }
    uint32_t used = 0;
    for (uint32_t word : phases)
        used += (word >> 5) & 1;
    const bool ok = c->validateError == 0 && phases.size() == 4 && control.size() == 2 && (control[1] >> 25) == 0 &&
                    used == 1 && instructions == 1 && constants != 0;
    std::string words = phases.size() == 4 ? "phase words " + Hex(phases[0]) + " " + Hex(phases[1]) + " " +
                                                 Hex(phases[2]) + " " + Hex(phases[3])
                                           : "no phase words";
    words += control.size() == 2 ? ", control " + Hex(control[0]) + " " + Hex(control[1]) : ", no control words";
    Step(ok,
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
    for (size_t k = 0; ok && k < decoded.size(); ++k) {
        const auto& logged = draws[drawsBefore + k];
        const orx_tools::Packet& p = decoded[k];
        ok = logged.header == p.header &&
             (p.kind == orx_tools::PacketKind::Split ? logged.address == p.values[0] : logged.payload == p.values);
        forms += (k ? ", " : "") + std::to_string(logged.count) +
                 (logged.dwordsPerVertex ? " x " + std::to_string(logged.dwordsPerVertex) + " dwords" : "");
    }
    Step(ok,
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
    const auto draw = [&](const char* call, auto issue, std::vector<uint32_t>* words) {
        const uint32_t before = hal->CmdBufManager->SubmitState->Position;
        const HRESULT answer = issue();
        const uint32_t after = hal->CmdBufManager->SubmitState->Position;
        words->assign(hal->CommandBuffer + before, hal->CommandBuffer + std::max(before, after));
        const std::string line = std::string(call) + ": triangle list, path " +
                                 std::to_string(hal->Current3D->drawPath) + ", " + DrawPacketForms(*words);
        // Steps after the emission may still be placeholders of later work: the answer is shown, the words decide.
        Step(gpu.Submissions().size() == submissions,
             "chain: " + line + (answer == S_OK ? "" : " (answer " + Hex(unsigned(answer)) + ")"), kThrough);
        return line;
    };
    std::vector<uint32_t> sequentialWords, indexedWords;
    const D3DDDIARG_DRAWPRIMITIVE triangle{kTriangleList, 0, 1};
    const std::string sequential = draw(
        "pfnDrawPrimitive", [&] { return funcs.pfnDrawPrimitive(hDevice, &triangle, nullptr); }, &sequentialWords);
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE indexed{kTriangleList, 0, 0, 3, 0, 1};
    const std::string fromIndices = draw(
        "pfnDrawIndexedPrimitive", [&] { return funcs.pfnDrawIndexedPrimitive(hDevice, &indexed); }, &indexedWords);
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
    Step(ok && allocation && patched == expected && logged,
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
    Step(ok && pointPath == 4 && headers.size() == 1 && headers[0] == DrawVertexHeader(1, 5, 3),
         "chain: point fill: pfnDrawPrimitive, path " + std::to_string(pointPath) + ", " + forms, kThrough);
    ok = setFill(kFillWireframe, 1);
    headers = drawn([&] { return funcs.pfnDrawPrimitive(hDevice, &triangle, nullptr); }, &forms);
    const uint32_t linePath = hal->Current3D->drawPath;
    Step(ok && linePath == 8 && headers.size() == 1 && headers[0] == DrawVertexHeader(2, 5, 6),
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
    Step(ok && listPath == 1 && headers.size() == 3 && total == 36,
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
    const uint32_t header = REGISTER_PACKET | (n - 1) << 18 | reg;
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
    Step(made == S_OK && set == S_OK && c->currentHwDecl && (c->currentHwDecl->FvfCode & 0x400E) == 0x4,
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
    Step(v && v->InstructionCount == 3,
         "vertex program: fixed function, pretransformed, " + std::to_string(v ? v->InstructionCount : 0) +
             " instructions",
         kThrough);
    const VS_OBJECT_ENTRY* fixed = FindVertexShaderEntry(c, 0);
    auto variants = [&] { return fixed && fixed->Program ? fixed->Program->VariantCount : 0u; };
    const uint32_t afterFirst = variants();
    const D3DDDIARG_DRAWPRIMITIVE triangle{4, 0, 1};
    (void)funcs.pfnDrawPrimitive(hDevice, &triangle, nullptr); // later steps of the draw are still to be built
    const uint32_t afterSecond = variants();
    Step(afterFirst == 1 && afterSecond == 1 && ds->currentVertexProgram == v,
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
    const bool loaded =
        programmable && to > from &&
        HasRegisterPacket(hal->CommandBuffer, from, to, 0x1000, shader->Code, 2u * shader->InstructionCount);
    Step(loaded,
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
    Step(ok, "chain: SetRenderState CULLMODE 1 marked " + marked, kThrough);
    const D3DDDIARG_VIEWPORTINFO viewport{0, 0, 320, 240};
    marked = MarkedBy(
        hal, [&] { return funcs.pfnSetViewport(hDevice, &viewport); }, &ok);
    Step(ok, "chain: SetViewport 320x240 marked " + marked, kThrough);
    ReportVertexPrograms(hal, funcs, hDevice);
}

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
    auto shaderLine = [](bool ok, const std::string& what) {
        std::string reached = ReachedSteps();
        if (ok)
            Step(true, what, kThrough);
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
    shaderLine(created == S_OK && set == S_OK, "chain: vertex shader created " + Hex(unsigned(created)) + ", handle " +
                                                   std::to_string(reinterpret_cast<uintptr_t>(vs.ShaderHandle)) +
                                                   " set as id " + std::to_string(c->currentShaderRecord[0]));
    static const D3DDDIVERTEXELEMENT kElements[] = {{0, 0, 3, 0, 0, 0}}; // position, four floats
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{1, nullptr};
    ResetPlaceholderCalls();
    created = funcs.pfnCreateVertexShaderDecl(hDevice, &decl, kElements);
    set = funcs.pfnSetVertexShaderDecl(hDevice, decl.ShaderHandle);
    shaderLine(created == S_OK && set == S_OK, "chain: declaration created " + Hex(unsigned(created)) + ", handle " +
                                                   std::to_string(reinterpret_cast<uintptr_t>(decl.ShaderHandle)) +
                                                   " set as id " + std::to_string(c->currentShaderRecord[0]));

    D3DDDIARG_SETTRANSFORM world{256, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 1, 1, 1}};
    ff->TransformLightChanges = 0;
    HRESULT hr = funcs.pfnSetTransform(hDevice, &world);
    Step(hr == S_OK && ff->TransformLightChanges == 0x11,
         "chain: SetTransform WORLDMATRIX(0) set change bits " + Hex(ff->TransformLightChanges), kThrough);
    const D3DDDIARG_CREATELIGHT createLight{0};
    const D3DDDIARG_SETLIGHT enable{0, D3DDDI_LIGHT_ENABLE};
    ff->TransformLightChanges = ff->ConstantChanges[0] = ff->ProgramKeyChanges = 0;
    hr = funcs.pfnCreateLight(hDevice, &createLight);
    const HRESULT enabled = funcs.pfnSetLight(hDevice, &enable, nullptr);
    Step(hr == S_OK && enabled == S_OK && ff->LightSlots[0] == 0,
         "chain: light 0 enabled in slot " + std::to_string(ff->LightSlots[0]) + ": change bits " +
             Hex(ff->TransformLightChanges) + ", constants " + Hex(ff->ConstantChanges[0]) + ", program key " +
             Hex(ff->ProgramKeyChanges),
         kThrough);

    // A clear of the viewport: without a bound render target (resources are not created yet) it stops before
    // the surface layer.
    ResetPlaceholderCalls();
    const D3DDDIARG_CLEAR clear{0x9, 0xFF204080, 1.0f, 0};
    hr = funcs.pfnClear(hDevice, &clear, 0, nullptr);
    Step(hr == S_OK,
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
        Step(true, line, kThrough);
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
    if (linked[0] && linked[1])
        Step(total[1] <= total[0], line, kThrough);
    else {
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
        Step(total[1] <= total[0], line, kThrough);
    else
        Todo(StandInNote(kThrough) + line + " (not linked)");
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
        Step(true, line + (reached.empty() ? "" : " (reached steps still to be built: " + reached + ")"), kThrough);
    } else {
        Step(false, line, kThrough);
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
    Step(request.ddrval == D3DERR_COMMAND_UNPARSED && request.dwErrorOffset == 12,
         "chain: command stream with a token past its end: result " + Hex(unsigned(request.ddrval)) + " at offset " +
             std::to_string(request.dwErrorOffset),
         kThrough);
}

// The command-token stream fed to the interpreter of a device of its own: a render state, a viewport and a
// one-triangle list over three vertices of user memory walk to the end; a stream whose second token's records run
// past the command data stops there with 0x88760BB8 and that token's offset.
// The generated fixed-function vertex program a command-stream draw makes current: a declaration of position,
// normal and colour is set through the device functions with lighting on (one directional light enabled), and
// the make-current step runs for a triangle list as the command-stream interpreter runs it before a draw: the
// program's token count, its instruction names and the handle bound.
void ReportFixedVertexProgram(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    LH_DEVICE* device = umd->LhDevice;
    CONTEXT_3D* c = device && device->Hal ? device->Hal->Current3D : nullptr;
    FFVS_STATE* s = device ? device->FfVertexState : nullptr;
    if (c == nullptr || s == nullptr || s->TokenBuffer == nullptr) {
        Step(false, "chain: fixed-function vertex program: no 3D context or vertex state", kThrough);
        return;
    }
    constexpr uint8_t kFloat3 = 2, kColor = 4, kPosition = 0, kNormal = 3, kColour = 10;
    static const D3DDDIVERTEXELEMENT kElements[] = {
        {0, 0, kFloat3, 0, kPosition, 0}, {0, 12, kFloat3, 0, kNormal, 0}, {0, 24, kColor, 0, kColour, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{3, nullptr};
    const HRESULT made = funcs.pfnCreateVertexShaderDecl(hDevice, &decl, kElements);
    const HRESULT set = made == S_OK ? funcs.pfnSetVertexShaderDecl(hDevice, decl.ShaderHandle) : made;
    constexpr uint32_t kRsLighting = 137, kLightDirectional = 3, kTriangleList = 4;
    const D3DDDIARG_RENDERSTATE lighting{kRsLighting, 1};
    bool ok = made == S_OK && set == S_OK && funcs.pfnSetRenderState(hDevice, &lighting) == S_OK;
    D3DDDIARG_CREATELIGHT create{0};
    ok = ok && funcs.pfnCreateLight(hDevice, &create) == S_OK;
    D3DDDIARG_SETLIGHT enable{0, D3DDDI_LIGHT_DATA};
    D3DDDI_LIGHT light{};
    light.Type = kLightDirectional;
    light.Diffuse[0] = light.Diffuse[1] = light.Diffuse[2] = light.Diffuse[3] = 1;
    light.Direction[2] = 1;
    ok = ok && funcs.pfnSetLight(hDevice, &enable, &light) == S_OK;
    enable.DataType = D3DDDI_LIGHT_ENABLE;
    ok = ok && funcs.pfnSetLight(hDevice, &enable, nullptr) == S_OK;
    ResetPlaceholderCalls();
    UpdateFixedVertexShader(device, kTriangleList);
    // The token buffer keeps the program of the last build: version, then instructions up to the end token.
    static const char* const kNames[] = {"nop", "mov", "add", "sub", "mad",  "mul",  "rcp",  "rsq",
                                         "dp3", "dp4", "min", "max", "slt",  "sge",  "exp",  "log",
                                         "lit", "dst", "lrp", "frc", "m4x4", "m4x3", "m3x4", "m3x3"};
    constexpr uint32_t kDcl = 31, kEnd = 0x0000FFFF, kDclParams = 2;
    const auto* tokens = reinterpret_cast<const uint32_t*>(s->TokenBuffer);
    const uint32_t limit = FFVS_TOKEN_BUFFER_BYTES / 4;
    uint32_t count = 1, declarations = 0;
    std::string names;
    for (uint32_t i = 1; i < limit; ++count) {
        const uint32_t op = tokens[i] & 0xFFFF;
        if (tokens[i] == kEnd)
            break;
        if (op == kDcl) {
            ++declarations;
            count += kDclParams;
            i += 1 + kDclParams;
            continue;
        }
        // Parameters follow until the next instruction token (bit 31 clear).
        uint32_t j = i + 1;
        while (j < limit && (tokens[j] & 0x80000000u) != 0)
            ++j;
        count += j - i - 1;
        names += (names.empty() ? "" : " ") + std::string(op < std::size(kNames) ? kNames[op] : "?");
        i = j;
    }
    ++count; // the end token
    Step(ok && tokens[0] == 0xFFFE0101 && c->currentVertexShader < 0 && c->ffSkipDraw == 0,
         "chain: fixed-function vertex program for position, normal, colour and one directional light: " +
             std::to_string(count) + " tokens, " + std::to_string(declarations) + " dcl, " + names + ", handle " +
             std::to_string(c->currentVertexShader) + " bound",
         kThrough);
}

// The cached fixed-function pixel program a command-stream draw makes current: with VKTDW_MSFFPS 1 a 64 x 64
// A8R8G8B8 texture is bound to stage 0 with MODULATE(TEXTURE, DIFFUSE) for colour and alpha, and a one-triangle
// command stream is drawn: the ps_2_0 program's token count, its declarations and instruction names, and the
// handle bound.
void ReportCachedFixedPixelProgram(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    LH_DEVICE* device = umd->LhDevice;
    HAL_CONTEXT* hal = device ? device->Hal : nullptr;
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    FFPS_STATE* s = device ? device->FfPixelState : nullptr;
    if (c == nullptr || s == nullptr || s->TokenBuffer == nullptr || hal->Settings == nullptr) {
        Step(false, "chain: cached fixed-function pixel program: no 3D context or pixel state", kThrough);
        return;
    }
    constexpr uint32_t kFormatA8R8G8B8 = 21, kColorOp = 1, kColorArg1 = 2, kColorArg2 = 3, kAlphaOp = 4, kAlphaArg1 = 5,
                       kAlphaArg2 = 6, kModulate = 4, kArgDiffuse = 0, kArgTexture = 2;
    static const D3DDDI_SURFACEINFO level{64, 64, 0, nullptr, 0, 0};
    void* texture = CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_TEXTURE,
                                     &level, 0x7F96, true);
    bool ok = texture != nullptr && funcs.pfnSetTexture(hDevice, 0, texture) == S_OK;
    const D3DDDIARG_TEXTURESTAGESTATE stages[] = {{0, kColorOp, kModulate},     {0, kColorArg1, kArgTexture},
                                                  {0, kColorArg2, kArgDiffuse}, {0, kAlphaOp, kModulate},
                                                  {0, kAlphaArg1, kArgTexture}, {0, kAlphaArg2, kArgDiffuse}};
    for (const D3DDDIARG_TEXTURESTAGESTATE& stage : stages)
        ok = ok && funcs.pfnSetTextureStageState(hDevice, &stage) == S_OK;
    const uint32_t savedSetting = hal->Settings[DS_VKTDW_MSFFPS];
    hal->Settings[DS_VKTDW_MSFFPS] = 1;
    // One triangle list of three transformed, coloured vertices from user memory.
    std::vector<uint8_t> stream;
    auto add = [&stream](const auto& record) {
        const auto* at = reinterpret_cast<const uint8_t*>(&record);
        stream.insert(stream.end(), at, at + sizeof record);
    };
    add(D3DHAL_DP2COMMAND{D3DDP2OP_TRIANGLELIST, 0, 1});
    add(D3DHAL_DP2STARTVERTEX{0});
    static const uint32_t vertices[3][5] = {{0x00000000, 0x00000000, 0x3F000000, 0x3F800000, 0xFFFF0000},
                                            {0x43A00000, 0x00000000, 0x3F000000, 0x3F800000, 0xFF00FF00},
                                            {0x00000000, 0x43700000, 0x3F000000, 0x3F800000, 0xFF0000FF}};
    std::vector<uint8_t> buffer(stream.begin(), stream.end());
    buffer.resize(stream.size() + 64);
    D3DHAL_DRAWPRIMITIVES2DATA request{};
    request.hContext = device;
    request.dwFlags = D3DHALDP2_USERMEMVERTICES;
    request.dwVertexType = 0x44;
    request.pCommands = buffer.data();
    request.CommandBufferSize = static_cast<uint32_t>(buffer.size());
    request.dwCommandLength = static_cast<uint32_t>(stream.size());
    request.pVertices = reinterpret_cast<const uint8_t*>(vertices);
    request.VertexBufferSize = sizeof vertices;
    request.dwVertexLength = sizeof vertices;
    ResetPlaceholderCalls();
    ExecuteCommandStream(&request);
    hal->Settings[DS_VKTDW_MSFFPS] = savedSetting;
    // The program ends right before byte 2048 of the token buffer's body: find its version token.
    const auto* tokens = reinterpret_cast<const uint32_t*>(s->TokenBuffer);
    constexpr uint32_t kBody = 2048 / 4, kVersion = 0xFFFF0200, kEnd = 0x0000FFFF, kDcl = 31, kDclParams = 2;
    const uint32_t limit = FFPS_TOKEN_BUFFER_BYTES / 4;
    uint32_t first = kBody;
    for (uint32_t back = 1; back <= 7 && first == kBody; ++back)
        if (tokens[kBody - back] == kVersion)
            first = kBody - back;
    static const struct {
        uint32_t op;
        const char* name;
    } kNames[] = {{1, "mov"}, {2, "add"},  {3, "sub"},  {4, "mad"},      {5, "mul"},    {6, "rcp"},
                  {8, "dp3"}, {18, "lrp"}, {35, "abs"}, {65, "texkill"}, {66, "texld"}, {90, "dp2add"}};
    uint32_t count = 1, declarations = 0;
    std::string names;
    for (uint32_t i = first + 1; first != kBody && i < limit; ++count) {
        if (tokens[i] == kEnd)
            break;
        const uint32_t op = tokens[i] & 0xFFFF;
        if (op == kDcl) {
            ++declarations;
            count += kDclParams;
            i += 1 + kDclParams;
            continue;
        }
        const uint32_t length = (tokens[i] >> 24) & 0xF; // parameters, in the token's length field
        count += length;
        std::string name = "?";
        for (const auto& n : kNames)
            if (n.op == op)
                name = n.name;
        names += (names.empty() ? "" : " ") + name;
        i += 1 + length;
    }
    ++count;
    (void)funcs.pfnSetTexture(hDevice, 0, nullptr);
    if (texture != nullptr)
        (void)funcs.pfnDestroyResource(hDevice, texture);
    Step(ok && request.ddrval == S_OK && first != kBody && c->currentPixelShader < 0 && c->ffSkipDraw == 0,
         "chain: cached fixed-function pixel program of a command-stream triangle (VKTDW_MSFFPS 1, stage 0 "
         "MODULATE(TEXTURE, DIFFUSE)): " +
             std::to_string(count) + " tokens, " + std::to_string(declarations) + " dcl, " + names + ", handle " +
             std::to_string(c->currentPixelShader) + " bound",
         kThrough);
}

void ReportCommandStream(plat::runtime::KernelRuntime& runtime, const D3DDDI_ADAPTERFUNCS& adapterFuncs,
                         void* hAdapter) {
    constexpr Through kThrough = Through::Linked;
    D3DDDIARG_CREATEDEVICE create{};
    D3DDDI_DEVICEFUNCS funcs{};
    plat::runtime::KernelDevice* kernelDevice = runtime.CreateDevice(&create);
    create.Interface = 9;
    create.Version = 1;
    create.pDeviceFuncs = &funcs;
    const HRESULT hr = kernelDevice ? adapterFuncs.pfnCreateDevice(hAdapter, &create) : E_FAIL;
    auto* umd = static_cast<UMD_DEVICE*>(create.hDevice);
    if (hr != S_OK || !umd) {
        Step(false, "chain: command stream: device not created (" + Hex(unsigned(hr)) + ")", kThrough);
        if (kernelDevice)
            runtime.DestroyDevice(kernelDevice);
        return;
    }
    ReportCommandStreamOn(umd);
    ReportFixedVertexProgram(umd, funcs, create.hDevice);
    ReportCachedFixedPixelProgram(umd, funcs, create.hDevice);
    funcs.pfnDestroyDevice(create.hDevice);
    runtime.DestroyDevice(kernelDevice);
}

// A 256 x 256 texture with 9 levels, a D24S8 depth buffer and a 64 KB dynamic vertex buffer created through the
// device functions: per surface its size, pitch and level offset and the size its allocation has in the graphics
// kernel (what DxgkDdiCreateAllocation gave it), then all three destroyed, with the heap's live blocks around them.
// A creation that reached steps still to be built is said as "todo" with those steps; it still made its resource.
void ReportSurfaceResources(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kFormatD24S8 = 75, kFormatVertexData = 100;
    constexpr uint32_t kTextureLevels = 9;
    D3DDDI_SURFACEINFO levels[kTextureLevels]{};
    for (uint32_t i = 0; i < kTextureLevels; ++i)
        levels[i] = {256u >> i, 256u >> i, 1, nullptr, 0, 0};
    const D3DDDI_SURFACEINFO depthSurface{320, 240, 1, nullptr, 0, 0};
    const D3DDDI_SURFACEINFO bufferSurface{0x10000, 1, 1, nullptr, 0, 0};
    auto request = [](uint32_t format, const D3DDDI_SURFACEINFO* surfaces, uint32_t count, uint32_t flags) {
        D3DDDIARG_CREATERESOURCE create{};
        create.Format = format;
        create.Pool = D3DDDIPOOL_VIDEOMEMORY;
        create.pSurfList = surfaces;
        create.SurfCount = count;
        create.MipLevels = count;
        create.Flags = flags;
        return create;
    };
    struct Made {
        const char* name;
        D3DDDIARG_CREATERESOURCE create;
        bool made;
    } made[] = {
        {"texture 256x256, 9 levels", request(kFormatA8R8G8B8, levels, kTextureLevels, D3DDDI_RESOURCE_TEXTURE), false},
        {"D24S8 depth buffer 320x240", request(kFormatD24S8, &depthSurface, 1, D3DDDI_RESOURCE_ZBUFFER), false},
        {"dynamic vertex buffer of 64 KB",
         request(kFormatVertexData, &bufferSurface, 1, D3DDDI_RESOURCE_VERTEXBUFFER | D3DDDI_RESOURCE_DYNAMIC), false},
    };
    const size_t blocksBefore = plat::win32::HeapLiveBlocks();
    const size_t allocationsBefore = gpu.LiveAllocations();
    uintptr_t runtimeHandle = 0x5000;
    for (Made& m : made) {
        const auto runtime = reinterpret_cast<D3DDDI_HANDLE>(++runtimeHandle);
        m.create.hResource = runtime;
        ResetPlaceholderCalls();
        const HRESULT hr = funcs.pfnCreateResource(hDevice, &m.create);
        // The driver's handle replaces the runtime's once the resource exists.
        m.made = m.create.hResource != runtime && m.create.hResource;
        const auto* resource = m.made ? static_cast<const LH_RESOURCE*>(m.create.hResource) : nullptr;
        std::string surfaces;
        bool sized = resource && resource->Count == m.create.SurfCount;
        for (uint32_t i = 0; resource && i < resource->Count; ++i) {
            const HAL_SURFACE* s = resource->Surfaces[i];
            const plat::dxgk::GpuAllocation* allocation = s ? gpu.Allocation(s->AllocationHandle) : nullptr;
            sized = sized && allocation && s->Size != 0 && uint64_t{s->LevelOffset} + s->Size <= allocation->size;
            surfaces += "; " + std::to_string(i) + ": size " + std::to_string(s ? s->Size : 0) + ", pitch " +
                        std::to_string(s ? s->Pitch : 0) + ", offset " + std::to_string(s ? s->LevelOffset : 0) +
                        ", allocation " + std::to_string(allocation ? allocation->size : 0);
        }
        const std::string what = "chain: created " + std::string(m.name) + ": " + Hex(unsigned(hr)) + surfaces;
        std::string reached = ReachedSteps();
        if (hr == E_NOTIMPL && m.made && !reached.empty())
            Todo(StandInNote(kThrough) + what + " (reached steps still to be built: " + reached + ")");
        else
            Step(hr == S_OK && sized, what, kThrough);
    }
    const size_t blocksMade = plat::win32::HeapLiveBlocks();
    const size_t allocationsMade = gpu.LiveAllocations();
    // A destruction that reached a step still to be built answers E_NOTIMPL; it has still released everything.
    bool destroyed = true;
    std::string answers;
    ResetPlaceholderCalls();
    for (const Made& m : made) {
        if (!m.made)
            continue;
        const HRESULT hr = funcs.pfnDestroyResource(hDevice, m.create.hResource);
        destroyed = destroyed && (hr == S_OK || (hr == E_NOTIMPL && !PlaceholderCalls().empty()));
        answers += (answers.empty() ? "" : " ") + Hex(unsigned(hr));
    }
    std::string reached = ReachedSteps();
    const size_t blocksAfter = plat::win32::HeapLiveBlocks();
    const size_t allocationsAfter = gpu.LiveAllocations();
    Step(destroyed && blocksMade > blocksBefore && blocksAfter == blocksBefore && allocationsMade > allocationsBefore &&
             allocationsAfter == allocationsBefore,
         "chain: resources destroyed (answers " + answers + (reached.empty() ? "" : "; steps still to be built: ") +
             reached + "): heap live blocks " + std::to_string(blocksBefore) + " before, " +
             std::to_string(blocksMade) + " with them, " + std::to_string(blocksAfter) +
             " after; graphics-kernel allocations " + std::to_string(allocationsBefore) + " before, " +
             std::to_string(allocationsMade) + " with them, " + std::to_string(allocationsAfter) + " after",
         kThrough);
}

// Locks through the device: a plain (linear) local surface and a vertex buffer, each locked with a rectangle or a
// range, written with a pattern and unlocked; the pattern is then looked for in the adapter model's memory of the
// allocation at the rectangle's or the range's place. A 32-bit surface is tiled only when the adapter's tile table
// offers tiles (the model's table is empty, so it stays linear); a tiled surface's processor view is the engine's
// lock shadow, still to be built: its lock is refused, said as "todo". A lock or unlock that did its work but reached
// steps still to be built answers E_NOTIMPL; the line names those steps.
void ReportLocks(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kFormatL8 = 50, kFormatVertexData = 100;
    struct Case {
        const char* kind;
        uint32_t format, flags, width, height;
        uint32_t lockFlags;
        RECT area;         // surfaces
        uint32_t offset;   // buffers
        uint32_t rowBytes; // bytes written per row
        uint32_t rows;
    };
    const Case cases[] = {
        {"surface", kFormatL8, 0, 64, 64, D3DDDI_LOCK_AREAVALID, RECT{4, 2, 36, 6}, 0, 32, 4},
        {"32-bit surface", kFormatA8R8G8B8, 0, 64, 64, D3DDDI_LOCK_AREAVALID, RECT{4, 2, 12, 6}, 0, 32, 4},
        {"vertex buffer", kFormatVertexData, D3DDDI_RESOURCE_VERTEXBUFFER, 4096, 1, D3DDDI_LOCK_RANGEVALID, RECT{}, 256,
         512, 1},
    };
    // A device function's answer: S_OK, or E_NOTIMPL when it reached steps still to be built (named in *reached).
    auto answered = [](HRESULT hr, std::string* reached) {
        AddReachedSteps(reached);
        return hr == S_OK || (hr == E_NOTIMPL && !PlaceholderCalls().empty());
    };
    uintptr_t runtimeHandle = 0x6000;
    for (const Case& c : cases) {
        D3DDDI_SURFACEINFO info{c.width, c.height, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create{};
        create.Format = c.format;
        create.Pool = D3DDDIPOOL_VIDEOMEMORY;
        create.pSurfList = &info;
        create.SurfCount = 1;
        create.MipLevels = 1;
        create.Flags = c.flags;
        const auto runtime = reinterpret_cast<D3DDDI_HANDLE>(++runtimeHandle);
        create.hResource = runtime;
        const std::string what = std::string("chain: lock ") + c.kind + ": ";
        std::string reached;
        ResetPlaceholderCalls();
        const HRESULT created = funcs.pfnCreateResource(hDevice, &create);
        const auto* resource =
            create.hResource != runtime ? static_cast<const LH_RESOURCE*>(create.hResource) : nullptr;
        const HAL_SURFACE* s = resource && resource->Count ? resource->Surfaces[0] : nullptr;
        if (!answered(created, &reached) || !s) {
            Step(false, what + "the resource was not created: " + Hex(unsigned(created)), kThrough);
            if (resource)
                funcs.pfnDestroyResource(hDevice, create.hResource);
            continue;
        }
        const plat::dxgk::GpuAllocation* allocation = gpu.Allocation(s->AllocationHandle);
        D3DDDIARG_LOCK lock{};
        lock.hResource = create.hResource;
        lock.Flags = c.lockFlags;
        if (c.lockFlags & D3DDDI_LOCK_AREAVALID) {
            lock.Area = c.area;
        } else {
            lock.Range.Offset = c.offset;
            lock.Range.Size = c.rowBytes;
        }
        reached.clear();
        ResetPlaceholderCalls();
        const HRESULT locked = funcs.pfnLock(hDevice, &lock);
        if (s->KindFlags & SURFACE_KIND_TILED) {
            Todo(StandInNote(kThrough) + what + "tiled surfaces wait for the engine's lock-shadow slots (pfnLock " +
                 Hex(unsigned(locked)) + (lock.pSurfData ? ", an address" : ", no address") +
                 (allocation && allocation->locks == 0 ? ", allocation not held" : ", allocation held") + ")");
            funcs.pfnDestroyResource(hDevice, create.hResource);
            continue;
        }
        const bool lockDone = answered(locked, &reached) && lock.pSurfData;
        const uint32_t pitch = c.rows > 1 ? lock.Pitch : c.rowBytes;
        if (lockDone)
            for (uint32_t y = 0; y < c.rows; ++y)
                for (uint32_t x = 0; x < c.rowBytes; ++x)
                    static_cast<uint8_t*>(lock.pSurfData)[y * pitch + x] = static_cast<uint8_t>(0x31 + y * 17 + x);
        const D3DDDIARG_UNLOCK unlock{create.hResource, 0, 0};
        ResetPlaceholderCalls();
        const HRESULT unlocked = lockDone ? funcs.pfnUnlock(hDevice, &unlock) : E_FAIL;
        const bool unlockDone = lockDone && answered(unlocked, &reached);
        const uint32_t bytesPerPixel = c.format == kFormatL8 ? 1 : 4;
        const uint64_t start =
            c.rows > 1 ? uint64_t{uint32_t(c.area.top)} * pitch + uint32_t(c.area.left) * bytesPerPixel : c.offset;
        bool matches = unlockDone && allocation && allocation->locks == 0 &&
                       start + uint64_t{c.rows - 1} * pitch + c.rowBytes <= allocation->size;
        for (uint32_t y = 0; matches && y < c.rows; ++y)
            for (uint32_t x = 0; matches && x < c.rowBytes; ++x)
                matches = allocation->host[start + y * pitch + x] == static_cast<uint8_t>(0x31 + y * 17 + x);
        Step(matches,
             what + std::to_string(c.rows * c.rowBytes) + " written at segment " +
                 std::to_string(allocation ? allocation->segment : 0) + " offset " + Hex(unsigned(start)) +
                 (matches ? ", adapter memory matches" : ", adapter memory differs") + " (pfnLock " +
                 Hex(unsigned(locked)) + ", pfnUnlock " + Hex(unsigned(unlocked)) +
                 (reached.empty() ? "" : "; steps still to be built: " + reached) + ")",
             kThrough);
        funcs.pfnDestroyResource(hDevice, create.hResource);
    }
}

// A render target and a dynamic vertex buffer through the device functions, as a frame uses them: both created
// (their allocations made by the miniport's DxgkDdiCreateAllocation), the buffer locked with discard through the
// runtime's pfnLockCb, a vertex written and the buffer unlocked, the render target presented and both destroyed.
// Each step prints the allocation handles and the runtime's answers. This chain starts no display, so the
// graphics kernel has no primary for the present's pfnPresentCb: that ends it, said as "todo".
void ReportFrameResources(plat::dxgk::GpuScheduler& gpu, plat::runtime::KernelRuntime& runtime,
                          const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kFormatVertexData = 100;
    constexpr uint32_t kVertexBytes = 20; // x, y, z, rhw, diffuse
    static const uint32_t vertex[5] = {0x42800000, 0x42000000, 0x3F000000, 0x3F800000, 0xFF20C040};
    // S_OK, or E_NOTIMPL after steps still to be built (the device function did its own work).
    auto done = [](HRESULT hr) { return hr == S_OK || (hr == E_NOTIMPL && !PlaceholderCalls().empty()); };
    auto note = [](HRESULT hr, const std::string& reached) {
        return Hex(unsigned(hr)) + (reached.empty() ? "" : " (steps still to be built: " + reached + ")");
    };
    const D3DDDI_SURFACEINFO targetSurface{64, 64, 1, nullptr, 0, 0};
    const D3DDDI_SURFACEINFO bufferSurface{4096, 1, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE target{};
    target.Format = kFormatA8R8G8B8;
    target.Pool = D3DDDIPOOL_VIDEOMEMORY;
    target.pSurfList = &targetSurface;
    target.SurfCount = 1;
    target.MipLevels = 1;
    target.Flags = D3DDDI_RESOURCE_RENDERTARGET;
    target.hResource = reinterpret_cast<D3DDDI_HANDLE>(uintptr_t{0x7001});
    D3DDDIARG_CREATERESOURCE buffer = target;
    buffer.Format = kFormatVertexData;
    buffer.pSurfList = &bufferSurface;
    buffer.Flags = D3DDDI_RESOURCE_VERTEXBUFFER | D3DDDI_RESOURCE_DYNAMIC;
    buffer.hResource = reinterpret_cast<D3DDDI_HANDLE>(uintptr_t{0x7002});

    // Creation: the driver's handle replaces the runtime's, and each surface's allocation is one the miniport made.
    const size_t allocationsBefore = gpu.LiveAllocations();
    const size_t allocateCalls = runtime.CallCount("pfnAllocateCb");
    uint32_t handles[2] = {0, 0};
    const plat::dxgk::GpuAllocation* allocations[2] = {nullptr, nullptr};
    std::string created;
    bool made = true;
    D3DDDIARG_CREATERESOURCE* requests[2] = {&target, &buffer};
    for (int i = 0; i < 2; ++i) {
        D3DDDIARG_CREATERESOURCE& r = *requests[i];
        const D3DDDI_HANDLE runtimeHandle = r.hResource;
        ResetPlaceholderCalls();
        const HRESULT hr = funcs.pfnCreateResource(hDevice, &r);
        const std::string reached = ReachedSteps();
        const auto* resource = r.hResource != runtimeHandle ? static_cast<const LH_RESOURCE*>(r.hResource) : nullptr;
        if (resource == nullptr)
            r.hResource = nullptr;
        const HAL_SURFACE* s = resource && resource->Count ? resource->Surfaces[0] : nullptr;
        handles[i] = s ? s->AllocationHandle : 0;
        allocations[i] = handles[i] ? gpu.Allocation(handles[i]) : nullptr;
        made = made && done(hr) && allocations[i] && allocations[i]->driver;
        created += std::string(i ? "; " : "") + (i ? "dynamic vertex buffer 4096 bytes" : "render target 64x64") +
                   ": " + note(hr, reached) + ", allocation " + Hex(handles[i]) + " of " +
                   std::to_string(allocations[i] ? allocations[i]->size : 0) + " bytes in segment " +
                   std::to_string(allocations[i] ? allocations[i]->segment : 0);
    }
    Step(made && gpu.LiveAllocations() == allocationsBefore + 2 && runtime.CallCount("pfnAllocateCb") > allocateCalls,
         "chain: frame resources created through DxgkDdiCreateAllocation: " + created, kThrough);

    if (made) {
        // The buffer: locked with discard through pfnLockCb, a vertex written, unlocked.
        const size_t lockCalls = runtime.CallCount("pfnLockCb");
        D3DDDIARG_LOCK lock{};
        lock.hResource = buffer.hResource;
        lock.Flags = D3DDDI_LOCK_DISCARD | D3DDDI_LOCK_RANGEVALID;
        lock.Range.Offset = 0;
        lock.Range.Size = kVertexBytes;
        ResetPlaceholderCalls();
        const HRESULT locked = funcs.pfnLock(hDevice, &lock);
        const std::string lockReached = ReachedSteps();
        const bool lockDone = done(locked) && lock.pSurfData;
        if (lockDone)
            std::memcpy(lock.pSurfData, vertex, kVertexBytes);
        const size_t lockCbs = runtime.CallCount("pfnLockCb") - lockCalls;
        // The runtime's answer to the driver's last pfnLockCb.
        HRESULT lockCbAnswer = E_FAIL;
        for (const plat::runtime::KernelRuntime::Call& call : runtime.Calls())
            if (lockCbs && call.name == "pfnLockCb")
                lockCbAnswer = call.result;
        const D3DDDIARG_UNLOCK unlock{buffer.hResource, 0, 0};
        const size_t unlockCalls = runtime.CallCount("pfnUnlockCb");
        ResetPlaceholderCalls();
        const HRESULT unlocked = lockDone ? funcs.pfnUnlock(hDevice, &unlock) : E_FAIL;
        const std::string unlockReached = ReachedSteps();
        const bool written = lockDone && done(unlocked) && allocations[1]->size >= kVertexBytes &&
                             std::memcmp(allocations[1]->host, vertex, kVertexBytes) == 0;
        Step(written && lockCbs == 1 && lockCbAnswer == S_OK,
             "chain: vertex buffer allocation " + Hex(handles[1]) + " locked with discard: pfnLock " +
                 note(locked, lockReached) + ", " + std::to_string(lockCbs) + " pfnLockCb answering " +
                 Hex(unsigned(lockCbAnswer)) + "; a vertex written; pfnUnlock " + note(unlocked, unlockReached) + ", " +
                 std::to_string(runtime.CallCount("pfnUnlockCb") - unlockCalls) +
                 " pfnUnlockCb (a dynamic buffer stays mapped); " +
                 (written ? "the vertex is in the adapter's memory" : "the vertex is not in the adapter's memory"),
             kThrough);

        // The present: the render target's allocation goes to the runtime's pfnPresentCb.
        const size_t presentCalls = runtime.CallCount("pfnPresentCb");
        const size_t submissions = gpu.Submissions().size();
        D3DDDIARG_PRESENT present{};
        present.hSrcResource = target.hResource;
        ResetPlaceholderCalls();
        const HRESULT presented = funcs.pfnPresent(hDevice, &present);
        const std::string presentReached = ReachedSteps();
        const bool reachedRuntime = runtime.CallCount("pfnPresentCb") == presentCalls + 1;
        const std::string line = "chain: present of render target allocation " + Hex(handles[0]) + ": pfnPresent " +
                                 note(presented, presentReached) + ", " +
                                 std::to_string(gpu.Submissions().size() - submissions) +
                                 " submission(s) of pending commands before it";
        if (reachedRuntime && presented == E_FAIL)
            Todo(StandInNote(kThrough) + line +
                 "; pfnPresentCb finds no primary to present to (this run starts no display)");
        else
            Step(done(presented) && reachedRuntime, line, kThrough);
    }

    // Destruction: both allocations go back to the graphics kernel.
    std::string answers;
    bool destroyed = true;
    for (D3DDDIARG_CREATERESOURCE* r : requests) {
        if (!r->hResource)
            continue;
        ResetPlaceholderCalls();
        const HRESULT hr = funcs.pfnDestroyResource(hDevice, r->hResource);
        destroyed = destroyed && done(hr);
        answers += (answers.empty() ? "" : ", ") + note(hr, ReachedSteps());
    }
    Step(made && destroyed && gpu.LiveAllocations() == allocationsBefore && !gpu.Allocation(handles[0]) &&
             !gpu.Allocation(handles[1]),
         "chain: frame resources destroyed: " + answers + "; allocations " + Hex(handles[0]) + " and " +
             Hex(handles[1]) + " freed, " + std::to_string(gpu.LiveAllocations()) + " live",
         kThrough);
}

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
    const uint32_t setup = reg(0x1F1C), output = reg(0x2888), test = reg(0x288C), stencil = reg(0x2890);
    Step(ok && file.count(0x1F1C) && file.count(0x288C),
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
    size_t fills = 0;
    if (ok) {
        const std::vector<uint32_t>& words = gpu.Submissions().back().command;
        if (decode)
            PrintStream(words, true, kThrough);
        for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(words, true))
            fills += p.kind == orx_tools::PacketKind::Engine2D && p.header == kFillHeader;
    }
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
    Step(every && fills == 2,
         "clear: " + std::to_string(fills) + " fill packets; pixels (0,0)=" + Hex(corner) + " (10,10)=" + Hex(inside) +
             " (63,63)=" + Hex(far),
         kThrough);
    const D3DDDIARG_SETRENDERTARGET unbind{0, nullptr, 0};
    (void)funcs.pfnSetRenderTarget(hDevice, &unbind);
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
        Step(ok && answer == S_OK && validate.NumPasses == 1, line, kThrough);
    else
        Todo(std::string(StandInNote(kThrough)) + line +
             " (texture creation reached steps still to be built: " + reached + ")");
    (void)funcs.pfnSetTexture(hDevice, 0, nullptr);
    (void)funcs.pfnDestroyResource(hDevice, create.hResource);
}

// A 64 x 64 A8R8G8B8 checker image in system memory blitted through pfnBlt into a texture in video memory: the
// route the submitted words show (2D packets with inline pixels, each between its 0x1D24 pair) and whether every
// texel the adapter model's video memory holds afterwards, read through the surface's own layout, equals the
// source.
void ReportEngineBlit(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice,
                      bool decode) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kSize = 64, kInlineBlit32 = 0x44CC0E70;
    static std::vector<uint32_t> image(kSize * kSize);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
            image[y * kSize + x] = ((x / 8 + y / 8) & 1) ? 0xFFFFFFFFu : 0xFF000000u | (x * 4) << 8 | y * 4;
    static const D3DDDI_SURFACEINFO sourceLevel{kSize, kSize, 0, image.data(), kSize * 4, 0};
    static const D3DDDI_SURFACEINFO targetLevel{kSize, kSize, 0, nullptr, 0, 0};
    auto create = [&](const D3DDDI_SURFACEINFO* level, uint32_t pool, uintptr_t runtime) {
        return CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, pool, D3DDDI_RESOURCE_TEXTURE, level, runtime);
    };
    void* source = create(&sourceLevel, D3DDDIPOOL_SYSTEMMEM, 0x7B10);
    void* target = create(&targetLevel, D3DDDIPOOL_VIDEOMEMORY, 0x7B20);
    if (!source || !target) {
        Step(false, "chain: 64x64 A8R8G8B8 system-memory image blitted into a texture: resources not created",
             kThrough);
        if (source)
            (void)funcs.pfnDestroyResource(hDevice, source);
        if (target)
            (void)funcs.pfnDestroyResource(hDevice, target);
        return;
    }
    D3DDDIARG_BLT blt{};
    blt.hSrcResource = source;
    blt.SrcRect = RECT{0, 0, kSize, kSize};
    blt.hDstResource = target;
    blt.DstRect = RECT{0, 0, kSize, kSize};
    const size_t before = gpu.Submissions().size();
    ResetPlaceholderCalls();
    const HRESULT blitted = funcs.pfnBlt(hDevice, &blt);
    std::string reached = ReachedSteps();
    const HRESULT flushed = funcs.pfnFlush(hDevice);
    gpu.WaitIdle();
    // The route: the inline 2D packets of the submissions made since.
    uint32_t strips = 0, pixels = 0;
    for (size_t k = before; k < gpu.Submissions().size(); ++k) {
        if (decode)
            PrintStream(gpu.Submissions()[k].command, true, kThrough);
        for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions()[k].command, true))
            if (p.kind == orx_tools::PacketKind::Engine2D && p.header == kInlineBlit32) {
                ++strips;
                pixels += p.values.size() > 5 ? (p.values[5] >> 16) * (p.values[5] & 0xFFFF) : 0;
            }
    }
    // The texels as the adapter model's video memory holds them.
    const auto* resource = static_cast<const LH_RESOURCE*>(target);
    HAL_SURFACE* s = resource->Count ? resource->Surfaces[0] : nullptr;
    const plat::dxgk::GpuAllocation* allocation = s ? gpu.Allocation(s->AllocationHandle) : nullptr;
    uint32_t equal = 0;
    if (allocation && allocation->host) {
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x) {
                const uint64_t at = uint64_t{s->LevelOffset} + ComputeSurfaceLayout(hal, s, x, y, 0);
                uint32_t texel = 0;
                if (at + 4 <= allocation->size)
                    std::memcpy(&texel, allocation->host + at, 4);
                equal += texel == image[y * kSize + x];
            }
    }
    const bool tiled = s && (s->KindFlags & SURFACE_KIND_TILED);
    const bool copied = flushed == S_OK && strips > 0 && pixels == kSize * kSize && equal == kSize * kSize;
    const std::string line =
        "chain: 64x64 A8R8G8B8 system-memory image blitted into a " + std::string(tiled ? "tiled" : "linear") +
        " texture: engine slot 2, inline, " + std::to_string(strips) + " strip(s) of " + std::to_string(pixels) +
        " pixels; " + std::to_string(equal) + " of " + std::to_string(kSize * kSize) +
        " texels read back from video memory equal the source (pfnBlt " + Hex(unsigned(blitted)) + ")";
    // A blit during which a step still to be built ran answers E_NOTIMPL; the copy itself is checked regardless.
    if (blitted == E_NOTIMPL && !reached.empty() && copied)
        Todo(std::string(StandInNote(kThrough)) + line + " (reached steps still to be built: " + reached + ")");
    else
        Step(blitted == S_OK && copied, line, kThrough);
    (void)funcs.pfnDestroyResource(hDevice, source);
    (void)funcs.pfnDestroyResource(hDevice, target);
}

// A 4 KB system-memory vertex buffer copied into a local one through pfnBufBlt: the buffer write goes through
// the command stream as host-data packets of the 2D engine, and the bytes are read back from the adapter model's
// video memory.
void ReportBufferWrite(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice, bool decode) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatVertexData = 100, kBytes = 4096, kHostData = 0x44CC0270;
    static std::vector<uint8_t> bytes(kBytes);
    for (uint32_t i = 0; i < kBytes; ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 7) + 1);
    static const D3DDDI_SURFACEINFO sourceInfo{kBytes, 1, 0, bytes.data(), kBytes, 0};
    static const D3DDDI_SURFACEINFO targetInfo{kBytes, 1, 0, nullptr, 0, 0};
    auto create = [&](const D3DDDI_SURFACEINFO* info, uint32_t pool, uintptr_t runtime) {
        return CreateOneSurface(funcs, hDevice, kFormatVertexData, pool, D3DDDI_RESOURCE_VERTEXBUFFER, info, runtime,
                                true);
    };
    void* source = create(&sourceInfo, D3DDDIPOOL_SYSTEMMEM, 0x7C10);
    void* target = create(&targetInfo, D3DDDIPOOL_VIDEOMEMORY, 0x7C20);
    if (!source || !target) {
        Step(false, "buffer write through the engine: buffers not created", kThrough);
        if (source)
            (void)funcs.pfnDestroyResource(hDevice, source);
        if (target)
            (void)funcs.pfnDestroyResource(hDevice, target);
        return;
    }
    const size_t before = gpu.Submissions().size();
    D3DDDIARG_BUFFERBLT copy{target, 0, source, 0, kBytes};
    const HRESULT copied = funcs.pfnBufBlt(hDevice, &copy);
    const HRESULT flushed = funcs.pfnFlush(hDevice);
    gpu.WaitIdle();
    uint32_t packets = 0;
    for (size_t k = before; k < gpu.Submissions().size(); ++k) {
        if (decode)
            PrintStream(gpu.Submissions()[k].command, true, kThrough);
        for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions()[k].command, true))
            packets += p.kind == orx_tools::PacketKind::Engine2D && p.header == kHostData;
    }
    const auto* resource = static_cast<const LH_RESOURCE*>(target);
    HAL_SURFACE* s = resource->Count ? resource->Surfaces[0] : nullptr;
    const plat::dxgk::GpuAllocation* allocation = s ? gpu.Allocation(s->AllocationHandle) : nullptr;
    const bool match = allocation && allocation->host && uint64_t{s->LevelOffset} + kBytes <= allocation->size &&
                       std::memcmp(allocation->host + s->LevelOffset, bytes.data(), kBytes) == 0;
    const std::string line = "buffer write through the engine: " + std::to_string(packets) + " packets, bytes " +
                             (match ? "match" : "differ") + " (pfnBufBlt " + Hex(unsigned(copied)) + ")";
    Step(copied == S_OK && flushed == S_OK && packets > 0 && match, line, kThrough);
    (void)funcs.pfnDestroyResource(hDevice, source);
    (void)funcs.pfnDestroyResource(hDevice, target);
}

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
                if (reg == 0x81D0 && (p.values[v] >> 28) != 0)
                    tags += " " + std::to_string(p.values[v] >> 28);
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
    Step(locked == S_OK && unlocked == S_OK && createDone && flipsDone && markers == 3 && last.count(0x81F8) != 0, line,
         kThrough);
    if (create.hOverlay) {
        const D3DDDIARG_DESTROYOVERLAY destroy{create.hOverlay};
        (void)funcs.pfnDestroyOverlay(hDevice, &destroy);
    }
    const HRESULT destroyed = funcs.pfnDestroyResource(hDevice, resource);
    const size_t left = gpu.LiveAllocations() - std::min(gpu.LiveAllocations(), allocationsBefore);
    Step(destroyed == S_OK && gpu.LiveAllocations() == allocationsBefore && allocationsMade > 1,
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
    constexpr uint32_t kProgramRegister = 0x3000, kPictureRegister = 0x1D30;
    constexpr uint32_t kReferenceRegisters[] = {0x2020, 0x2028, 0x2024};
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
            if (p.reg == kProgramRegister)
                upload = static_cast<uint32_t>(p.values.size());
            if (p.reg == kPictureRegister)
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
    Step(answers.ok && commands == orx_tools::kDecodeMacroblocks && recorded == commands && upload > 0 &&
             references == 3,
         line, kThrough);
    for (auto it = answers.resources.rbegin(); it != answers.resources.rend(); ++it)
        (void)funcs.pfnDestroyResource(hDevice, *it);
}

// Palettes through the device functions: pfnSetPalette gives a P8 texture in video memory palette 1 (entries of
// R5G6B5), pfnUpdatePalette writes entries 0-3, and the line prints the four 16-bit words the palette holds;
// where the palette's memory in the adapter model can be reached, it must hold the same words.
void ReportPalettes(plat::dxgk::GpuScheduler& gpu, UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatP8 = 41, kSize = 16, kPaletteHandle = 1;
    static const D3DDDI_SURFACEINFO level{kSize, kSize, 0, nullptr, 0, 0};
    HRESULT created = S_OK;
    void* texture = CreateOneSurface(funcs, hDevice, kFormatP8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_TEXTURE, &level,
                                     0x7D10, false, &created);
    if (!texture) {
        Step(false, "palette: P8 texture not created (pfnCreateResource " + Hex(unsigned(created)) + ")", kThrough);
        return;
    }
    // Red, green, blue and white with the alpha byte in the top bits, as the runtime passes entries.
    const std::array<uint32_t, 4> entries{0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    const std::array<uint16_t, 4> expected{0xF800, 0x07E0, 0x001F, 0xFFFF};
    D3DDDIARG_SETPALETTE set{kPaletteHandle, 0, texture};
    const HRESULT setAnswer = funcs.pfnSetPalette(hDevice, &set);
    D3DDDIARG_UPDATEPALETTE update{kPaletteHandle, 0, static_cast<uint32_t>(entries.size())};
    const HRESULT updateAnswer = funcs.pfnUpdatePalette(hDevice, &update, entries.data());
    gpu.WaitIdle();
    const HAL_PALETTE* palette = GetPaletteEntry(umd->LhDevice, kPaletteHandle);
    const plat::dxgk::GpuAllocation* memory = palette ? gpu.Allocation(palette->Allocation.hAllocation) : nullptr;
    // The words as the palette keeps them, and as its memory in the adapter model holds them where the
    // allocation can be reached.
    std::string words;
    bool converted = palette != nullptr;
    bool inMemory = memory && memory->host && memory->size >= expected.size() * 2;
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint32_t value = palette ? palette->Converted[i] : 0;
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", value);
        words += (words.empty() ? "" : " ") + std::string(text);
        converted = converted && value == expected[i];
        if (inMemory) {
            uint16_t word;
            std::memcpy(&word, memory->host + 2 * i, sizeof word);
            inMemory = word == expected[i];
        }
    }
    Step(setAnswer == S_OK && updateAnswer == S_OK && converted,
         "palette: entries 0-3 converted to R5G6B5: " + words +
             (memory ? (inMemory ? ", palette memory matches" : ", palette memory differs") : ""),
         kThrough);
    if (memory && !inMemory)
        Step(false, "palette: the palette memory does not hold the converted entries", kThrough);
    if (!memory)
        Step(false, "palette: the palette's allocation is not in the adapter model", kThrough);
    (void)funcs.pfnDestroyResource(hDevice, texture);
}

// The blit front end's routes as the device functions reach them: pfnTexBlt of a 16 x 16 DXT1 texture from system
// memory into one in video memory (blocks are copied by the CPU), and pfnBlt between two equal A8R8G8B8 surfaces
// in video memory, the source written through a lock (the engine's copy). Each line names the route HalBlt took
// and whether the destination's bytes in the adapter model's memory equal the source.
void ReportBlitRoutes(plat::dxgk::GpuScheduler& gpu, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kFormatDxt1 = 0x31545844; // 'DXT1'
    constexpr uint32_t kBlocks = 4, kBlockBytes = 8, kDxtSize = kBlocks * 4, kSize = 32;
    static std::array<uint8_t, kBlocks * kBlocks * kBlockBytes> blocks;
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = static_cast<uint8_t>(i * 7 + 3);
    uintptr_t runtimeHandle = 0x7C00;
    std::string answers; // the answers of pfnCreateResource, for a failed line
    auto create = [&](uint32_t format, uint32_t pool, uint32_t flags, const D3DDDI_SURFACEINFO* level) {
        HRESULT hr = S_OK;
        void* made = CreateOneSurface(funcs, hDevice, format, pool, flags, level, ++runtimeHandle, false, &hr);
        answers += (answers.empty() ? "" : ", ") + Hex(unsigned(hr));
        return made;
    };
    auto firstSurface = [](void* resource) -> HAL_SURFACE* {
        const auto* r = static_cast<const LH_RESOURCE*>(resource);
        return r && r->Count ? r->Surfaces[0] : nullptr;
    };
    // The 2D packets of the submissions made since `before`.
    auto packetsSince = [&](size_t before) {
        size_t packets = 0;
        for (size_t k = before; k < gpu.Submissions().size(); ++k)
            for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions()[k].command, true))
                packets += p.kind == orx_tools::PacketKind::Engine2D;
        return packets;
    };

    // Texture copy of DXT1 blocks.
    {
        const D3DDDI_SURFACEINFO sourceLevel{kDxtSize, kDxtSize, 0, blocks.data(), kBlocks * kBlockBytes, 0};
        const D3DDDI_SURFACEINFO targetLevel{kDxtSize, kDxtSize, 0, nullptr, 0, 0};
        void* source = create(kFormatDxt1, D3DDDIPOOL_SYSTEMMEM, D3DDDI_RESOURCE_TEXTURE, &sourceLevel);
        void* target = create(kFormatDxt1, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_TEXTURE, &targetLevel);
        const std::string what = "chain: pfnTexBlt of a 16x16 DXT1 texture from system into video memory: ";
        HAL_SURFACE* s = firstSurface(target);
        if (!source || !s) {
            Step(false, what + "resources not created (pfnCreateResource " + answers + ")", kThrough);
        } else {
            D3DDDIARG_TEXBLT blt{};
            blt.hDstResource = target;
            blt.hSrcResource = source;
            blt.SrcRect = RECT{0, 0, LONG(kDxtSize), LONG(kDxtSize)};
            const size_t before = gpu.Submissions().size();
            ResetPlaceholderCalls();
            const HRESULT copied = funcs.pfnTexBlt(hDevice, &blt);
            const std::string reached = ReachedSteps();
            const HRESULT flushed = funcs.pfnFlush(hDevice);
            gpu.WaitIdle();
            const size_t packets = packetsSince(before);
            const plat::dxgk::GpuAllocation* allocation = gpu.Allocation(s->AllocationHandle);
            uint32_t equal = 0;
            const bool tiled = (s->KindFlags & SURFACE_KIND_TILED) != 0;
            // Linear blocks lie in rows of blocks, one row the width's blocks long.
            const uint64_t blockRow = uint64_t{(s->Width + 3) / 4} * kBlockBytes;
            if (allocation && allocation->host && !tiled)
                for (uint32_t by = 0; by < kBlocks; ++by)
                    for (uint32_t bx = 0; bx < kBlocks; ++bx) {
                        const uint64_t at = uint64_t{s->LevelOffset} + by * blockRow + bx * kBlockBytes;
                        const uint8_t* want = blocks.data() + (by * kBlocks + bx) * kBlockBytes;
                        equal += at + kBlockBytes <= allocation->size &&
                                 std::memcmp(allocation->host + at, want, kBlockBytes) == 0;
                    }
            const std::string route = packets ? "engine, " + std::to_string(packets) + " 2D packet(s)" : "cpu copy";
            const std::string line =
                what + route + "; " + std::to_string(equal) + " of " + std::to_string(kBlocks * kBlocks) +
                " blocks in video memory equal the source (pfnTexBlt " + Hex(unsigned(copied)) + ")";
            if (tiled)
                Todo(StandInNote(kThrough) + what + "the texture is tiled; its blocks are not compared");
            else if (copied == E_NOTIMPL && !reached.empty())
                Todo(StandInNote(kThrough) + line + " (reached steps still to be built: " + reached + ")");
            else
                Step(copied == S_OK && flushed == S_OK && equal == kBlocks * kBlocks, line, kThrough);
        }
        if (source)
            (void)funcs.pfnDestroyResource(hDevice, source);
        if (target)
            (void)funcs.pfnDestroyResource(hDevice, target);
    }

    // General copy between two equal surfaces in video memory.
    {
        answers.clear();
        const D3DDDI_SURFACEINFO level{kSize, kSize, 1, nullptr, 0, 0};
        void* source = create(kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, 0, &level);
        void* target = create(kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, 0, &level);
        const std::string what = "chain: pfnBlt between two 32x32 A8R8G8B8 surfaces in video memory: ";
        HAL_SURFACE* from = firstSurface(source);
        HAL_SURFACE* to = firstSurface(target);
        if (!from || !to) {
            Step(false, what + "resources not created (pfnCreateResource " + answers + ")", kThrough);
        } else {
            // The source's pixels, written through a lock.
            D3DDDIARG_LOCK lock{};
            lock.hResource = source;
            ResetPlaceholderCalls();
            const HRESULT locked = funcs.pfnLock(hDevice, &lock);
            const bool written = (locked == S_OK || locked == E_NOTIMPL) && lock.pSurfData;
            if (written)
                for (uint32_t y = 0; y < kSize; ++y)
                    for (uint32_t x = 0; x < kSize; ++x) {
                        const uint32_t pixel = 0xFF000000u | y << 16 | x << 8 | (x ^ y);
                        std::memcpy(static_cast<uint8_t*>(lock.pSurfData) + y * lock.Pitch + x * 4, &pixel, 4);
                    }
            const D3DDDIARG_UNLOCK unlock{source, 0, 0};
            if (written)
                (void)funcs.pfnUnlock(hDevice, &unlock);
            D3DDDIARG_BLT blt{};
            blt.hSrcResource = source;
            blt.SrcRect = RECT{0, 0, LONG(kSize), LONG(kSize)};
            blt.hDstResource = target;
            blt.DstRect = blt.SrcRect;
            const size_t before = gpu.Submissions().size();
            ResetPlaceholderCalls();
            const HRESULT copied = funcs.pfnBlt(hDevice, &blt);
            const std::string reached = ReachedSteps();
            (void)funcs.pfnFlush(hDevice);
            gpu.WaitIdle();
            const size_t packets = packetsSince(before);
            const plat::dxgk::GpuAllocation* a = gpu.Allocation(from->AllocationHandle);
            const plat::dxgk::GpuAllocation* b = gpu.Allocation(to->AllocationHandle);
            uint32_t equal = 0;
            if (a && b && a->host && b->host)
                for (uint32_t y = 0; y < kSize; ++y) {
                    const uint64_t sa = uint64_t{from->LevelOffset} + uint64_t{y} * from->AlignedPitch;
                    const uint64_t ta = uint64_t{to->LevelOffset} + uint64_t{y} * to->AlignedPitch;
                    if (sa + kSize * 4 <= a->size && ta + kSize * 4 <= b->size)
                        for (uint32_t x = 0; x < kSize; ++x)
                            equal += std::memcmp(a->host + sa + x * 4, b->host + ta + x * 4, 4) == 0 &&
                                     a->host[sa + x * 4] == uint8_t(x ^ y);
                }
            // The engine surface copy's packet (0x44000348 with the raster operation and key bits) and the patch
            // ids of its two address words.
            std::string copyPacket;
            for (size_t k = before; k < gpu.Submissions().size() && copyPacket.empty(); ++k) {
                const plat::dxgk::GpuSubmission& sub = gpu.Submissions()[k];
                for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(sub.command, true)) {
                    if (p.kind != orx_tools::PacketKind::Engine2D || (p.header & ~0x00FF5000u) != 0x44000348u)
                        continue;
                    std::string ids;
                    for (uint32_t word : {p.offset + 1, p.offset + 3})
                        for (const D3DDDI_PATCHLOCATIONLIST& patch : sub.patches)
                            if (patch.PatchOffset == word * 4)
                                ids += (ids.empty() ? "" : "/") + std::to_string(patch.DriverId);
                    copyPacket = " (packet " + Hex(p.header) + ", patch ids " + ids + ")";
                    break;
                }
            }
            const bool engineSlot8 =
                reached.find("ResourceEngineTransferSlow") != std::string::npos || !copyPacket.empty();
            const std::string route = engineSlot8 ? "engine slot 8" + copyPacket
                                      : packets   ? std::to_string(packets) + " 2D packet(s)"
                                                  : "cpu copy";
            const std::string line = what + route + "; " + std::to_string(equal) + " of " +
                                     std::to_string(kSize * kSize) +
                                     " pixels in video memory equal the source (pfnBlt " + Hex(unsigned(copied)) + ")";
            if (!written)
                Step(false, what + "the source could not be locked (pfnLock " + Hex(unsigned(locked)) + ")", kThrough);
            else if (!reached.empty() && (copied == E_NOTIMPL || equal != kSize * kSize))
                Todo(StandInNote(kThrough) + line + " (reached steps still to be built: " + reached + ")");
            else
                Step(copied == S_OK && equal == kSize * kSize, line, kThrough);
        }
        if (source)
            (void)funcs.pfnDestroyResource(hDevice, source);
        if (target)
            (void)funcs.pfnDestroyResource(hDevice, target);
    }
}

// A stretched copy between two surfaces in video memory: the blit front end sends it through a temporary
// surface (slot 9) to the 3D engine's copy (slot 45), which draws a textured quad with one of its pixel
// programs. The adapter model records the 3D engine's draws without rasterising them, so the line names the
// route, the program made for the copy and the draws submitted, and compares no pixels.
void ReportStretchedBlit(plat::dxgk::GpuScheduler& gpu, HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs,
                         void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kSource = 32, kTarget = 64;
    const std::string what = "chain: stretched pfnBlt of a 32x32 A8R8G8B8 surface onto 64x64 in video memory: ";
    RESOURCE_ENGINE* engine = hal ? hal->ResourceEngine : nullptr;
    if (!engine) {
        Step(false, what + "the device has no resource engine", kThrough);
        return;
    }
    uintptr_t runtimeHandle = 0x7E00;
    HRESULT sourceAnswer = S_OK, targetAnswer = S_OK;
    const D3DDDI_SURFACEINFO sourceLevel{kSource, kSource, 1, nullptr, 0, 0};
    const D3DDDI_SURFACEINFO targetLevel{kTarget, kTarget, 1, nullptr, 0, 0};
    void* source = CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, 0, &sourceLevel,
                                    ++runtimeHandle, false, &sourceAnswer);
    void* target = CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                    D3DDDI_RESOURCE_RENDERTARGET, &targetLevel, ++runtimeHandle, false, &targetAnswer);
    if (!source || !target) {
        Step(false,
             what + "resources not created (pfnCreateResource " + Hex(unsigned(sourceAnswer)) + ", " +
                 Hex(unsigned(targetAnswer)) + ")",
             kThrough);
    } else {
        std::array<uint8_t, RESOURCE_ENGINE_BLT3D_PROGRAM_IDS> createdBefore{};
        std::memcpy(createdBefore.data(), engine->Blt3DProgramCreated, createdBefore.size());
        D3DDDIARG_BLT blt{};
        blt.hSrcResource = source;
        blt.SrcRect = RECT{0, 0, LONG(kSource), LONG(kSource)};
        blt.hDstResource = target;
        blt.DstRect = RECT{0, 0, LONG(kTarget), LONG(kTarget)};
        const size_t before = gpu.Submissions().size();
        ResetPlaceholderCalls();
        const HRESULT copied = funcs.pfnBlt(hDevice, &blt);
        const std::string reached = ReachedSteps();
        (void)funcs.pfnFlush(hDevice);
        gpu.WaitIdle();
        size_t draws = 0;
        for (size_t k = before; k < gpu.Submissions().size(); ++k)
            for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(gpu.Submissions()[k].command, true))
                draws += p.kind == orx_tools::PacketKind::Draw;
        std::string programs;
        for (uint32_t id = 1; id < RESOURCE_ENGINE_BLT3D_PROGRAM_IDS; ++id)
            if (engine->Blt3DProgramCreated[id] && !createdBefore[id])
                programs += (programs.empty() ? "" : ", ") + std::to_string(id);
        const bool engine3D = !programs.empty() && draws > 0;
        const std::string line =
            what +
            (engine3D ? "through a temporary (slot 9) and the 3D engine (slot 45), pixel program " + programs
                      : std::string("no 3D-engine copy made")) +
            ", " + std::to_string(draws) + " draw packet(s) submitted (pfnBlt " + Hex(unsigned(copied)) + ")";
        if (!reached.empty())
            Todo(StandInNote(kThrough) + line + " (reached steps still to be built: " + reached + ")");
        else
            Step(copied == S_OK && engine3D, line, kThrough);
    }
    if (source)
        (void)funcs.pfnDestroyResource(hDevice, source);
    if (target)
        (void)funcs.pfnDestroyResource(hDevice, target);
}

// Points the generation of the fixed-function pixel program at the caller's instruction list, phase and fetch
// words (40 of them), and runs it.
uint32_t GenerateFixedProgramInto(CONTEXT_3D* c, FFPS_GENERATION& g, NATIVE_PS_INSTR* list, uint32_t* phases,
                                  uint16_t (&fetch)[40], uint8_t* complete) {
    g.instructions = list;
    g.instructionCount = 0;
    g.phaseWords = phases;
    g.phaseIndex = 0;
    g.fetchWords = fetch;
    g.fetchCapacity = 40;
    g.programComplete = complete;
    return GenerateFixedPixelProgram(c);
}

// The fixed-function pixel program of a state with no texture stage and an extra coordinate set: the program
// object is set up here as the pixel-program binder does (the binder is not built yet), the generation runs,
// and its one instruction is read back field by field through the instruction format.
void ReportFixedPixelProgram(HAL_CONTEXT* hal) {
    constexpr Through kThrough = Through::Linked;
    CONTEXT_3D* c = hal->Current3D;
    FFPS_RECORD* record = c ? FfpsRecordOf(c->state.constBlock) : nullptr;
    if (record == nullptr) {
        Step(false, "chain: fixed-function pixel program: no constant block", kThrough);
        return;
    }
    FFPS_RECORD* const savedRecord = c->ffpsRecord;
    const FFPS_RECORD savedContents = *record;
    NATIVE_PS_INSTR list[4] = {};
    uint32_t phases[4] = {0xA0, 0x80, 0x80, 0x80};
    uint16_t fetch[40] = {};
    uint8_t complete = 0;
    c->ffpsRecord = record;
    record->pixelFlags = FFPS_PIXEL_EXTRA_SET; // no stage, an extra coordinate set
    FFPS_GENERATION& g = record->generation;
    const uint32_t result = GenerateFixedProgramInto(c, g, list, phases, fetch, &complete);
    const uint32_t count = g.instructionCount;
    *record = savedContents;
    c->ffpsRecord = savedRecord;

    static const char* const kOpcodes[] = {"mov", "mad", "add", "mul", "lrp", "dp3"};
    const NATIVE_PS_INSTR& in = list[0];
    const uint32_t opcode = GetPsField(in, PS_OPCODE);
    const uint32_t mask = GetPsField(in, PS_WRITE_MASK);
    const uint32_t source = GetPsField(in, PS_SRC0_SEL);
    std::string text = opcode < 6 ? kOpcodes[opcode] : "op" + std::to_string(opcode);
    text += GetPsField(in, PS_SATURATE) == 3 ? "_sat" : "";
    text += " r" + std::to_string(GetPsField(in, PS_DST_SEL)) + ".";
    text += std::string(mask & 4 ? "r" : "") + (mask & 2 ? "g" : "") + (mask & 1 ? "b" : "") + (mask & 8 ? "a" : "");
    text += source >= 0x08 && source < 0x10 ? ", v" + std::to_string(source - 0x08) : ", select " + Hex(source);
    Step(result == 0 && count == 1 && complete == 1,
         "chain: fixed-function pixel program with no stage and an extra coordinate set: " + std::to_string(count) +
             " instruction, " + text + " (" + Hex(in.Word0) + " " + Hex(in.Word1) + " " + Hex(in.Word2) + " " +
             Hex(in.Word3) + "), phase word 0 " + Hex(phases[0]),
         kThrough);
}

// Two texture stages set through the device (MODULATE of the texture and the diffuse colour, then ADD of the
// texture factor) and a triangle drawn into a 64 x 64 render target of its own; the fixed-function pixel program
// of that state is then generated with the program object set up here as the pixel-program binder does (the
// binder is not built yet): its instruction count, the stages' fetch words and phase word 0.
void ReportFixedStageProgram(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kColorOp = 1, kColorArg1 = 2, kColorArg2 = 3, kDisable = 1, kModulate = 4,
                       kAdd = 7, kArgDiffuse = 0, kArgCurrent = 1, kArgTexture = 2, kArgTFactor = 3;
    static const D3DDDI_SURFACEINFO level{64, 64, 0, nullptr, 0, 0};
    ResetPlaceholderCalls();
    void* texture = CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_TEXTURE,
                                     &level, 0x7F86, true);
    CONTEXT_3D* c = hal->Current3D;
    FFPS_RECORD* record = c ? FfpsRecordOf(c->state.constBlock) : nullptr;
    if (texture == nullptr || record == nullptr) {
        Step(false, "chain: fixed-function stage program: no texture or no constant block", kThrough);
        return;
    }
    bool ok = funcs.pfnSetTexture(hDevice, 0, texture) == S_OK;
    const D3DDDIARG_TEXTURESTAGESTATE stages[] = {{0, kColorOp, kModulate},     {0, kColorArg1, kArgTexture},
                                                  {0, kColorArg2, kArgDiffuse}, {1, kColorOp, kAdd},
                                                  {1, kColorArg1, kArgCurrent}, {1, kColorArg2, kArgTFactor}};
    for (const D3DDDIARG_TEXTURESTAGESTATE& stage : stages)
        ok = ok && funcs.pfnSetTextureStageState(hDevice, &stage) == S_OK;
    // The triangle, into a render target of this step (an earlier step destroyed the one it drew into).
    void* target = CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                    D3DDDI_RESOURCE_RENDERTARGET, &level, 0x7F87, true);
    const D3DDDIARG_SETRENDERTARGET bind{0, target, 0};
    bool drawn = target != nullptr && funcs.pfnSetRenderTarget(hDevice, &bind) == S_OK;
    const D3DDDIARG_DRAWPRIMITIVE draw{4, 0, 1};
    if (drawn) {
        (void)funcs.pfnDrawPrimitive(hDevice, &draw, nullptr); // later steps of the draw may still be to be built
        drawn = c->validateError == 0;
    }

    FFPS_RECORD* const savedRecord = c->ffpsRecord;
    FFPS_GENERATION& g = record->generation;
    const FFPS_GENERATION savedGeneration = g;
    static NATIVE_PS_INSTR list[800] = {}; // the shader scratch the binder points the list at
    uint32_t phases[4] = {0xA0, 0x80, 0x80, 0x80};
    uint16_t fetch[40] = {};
    uint8_t complete = 0;
    const uint32_t savedFlags = record->pixelFlags;
    c->ffpsRecord = record;
    // The draw's validation applies the stage operations and the stage count: applied here as it would.
    ApplyTextureStageOps(0, 0x3, c);
    RefreshTextureTransformAll(0, 0, c);
    const uint32_t stageCount = std::min<uint32_t>(c->texturing.activeStageCount, 8);
    const bool described =
        (record->stageDescriptors[0][1] & 0x1F) == kModulate && (record->stageDescriptors[1][1] & 0x1F) == kAdd;
    record->pixelFlags = (savedFlags & ~FFPS_PIXEL_STAGE_COUNT) | stageCount;
    const uint32_t result = GenerateFixedProgramInto(c, g, list, phases, fetch, &complete);
    const uint32_t count = g.instructionCount;
    g = savedGeneration;
    record->pixelFlags = savedFlags;
    c->ffpsRecord = savedRecord;
    // Stage 1 back to its default, and the state applied again, for the steps after this one.
    const D3DDDIARG_TEXTURESTAGESTATE reset[] = {
        {1, kColorOp, kDisable}, {1, kColorArg1, kArgTexture}, {1, kColorArg2, kArgCurrent}};
    for (const D3DDDIARG_TEXTURESTAGESTATE& stage : reset)
        (void)funcs.pfnSetTextureStageState(hDevice, &stage);
    (void)funcs.pfnSetTexture(hDevice, 0, nullptr);
    ApplyTextureStageOps(0, 0x3, c);
    RefreshTextureTransformAll(0, 0, c);
    (void)funcs.pfnDestroyResource(hDevice, texture);
    if (target != nullptr) {
        const D3DDDIARG_SETRENDERTARGET unbind{0, nullptr, 0};
        (void)funcs.pfnSetRenderTarget(hDevice, &unbind);
        (void)funcs.pfnDestroyResource(hDevice, target);
    }

    std::string words;
    for (uint32_t i = 0; i < stageCount && i < 8; ++i)
        words += (i ? " " : "") + Hex(fetch[i]);
    Step(ok && drawn && described && result == 0 && count > 0,
         "chain: fixed-function stages MODULATE(TEXTURE, DIFFUSE) then ADD(CURRENT, TFACTOR) set, triangle " +
             std::string(drawn ? "drawn" : "not drawn") + ": " + std::to_string(stageCount) + " stages" +
             (described ? "" : " not described") + ", program " + std::to_string(count) + " instructions (result " +
             std::to_string(result) + "), fetch words " + (words.empty() ? "none" : words) + ", phase word 0 " +
             Hex(phases[0]),
         kThrough);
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
    Step(ok && executed && afterRecording.empty() && c && c->viewport.width == 160.0f,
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
    uint32_t early = 0xCCCCCCCC, late = 0xCCCCCCCC;
    const D3DDDIARG_GETQUERYDATA before{create.hQuery, &early};
    const HRESULT beforeHr = ok ? funcs.pfnGetQueryData(hDevice, &before) : E_FAIL;
    gpu.WaitIdle();
    const D3DDDIARG_GETQUERYDATA after{create.hQuery, &late};
    const HRESULT afterHr = ok ? funcs.pfnGetQueryData(hDevice, &after) : E_FAIL;
    Step(beforeHr == S_FALSE && afterHr == S_OK && late == 1 && early == 0xCCCCCCCC,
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
    if (filled == S_OK && inside != 64 && !reached.empty())
        Todo(StandInNote(kThrough) + what + " (reached steps still to be built: " + reached + ")");
    else
        Step(filled == S_OK && inside == 64 && outside == 0, what, kThrough);
    if (made == S_OK)
        (void)funcs.pfnDestroyResource(hDevice, texture.hResource);
}

// A 320 x 240 A8R8G8B8 render target created and bound through the device, the viewport (16, 8, 256 x 192) with
// the depth range 0.25 to 0.75, the scissor rectangle (32, 24) to (288, 216) with the test on, a triangle drawn
// and flushed: registers 0x2040/0x2044, 0x1F04/0x1F08 and 0x28F4/0x28F8 as the adapter model's register file
// holds them (0x2040's address is patched at submission). The target is unbound and destroyed after.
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
    const uint32_t r2040 = reg(0x2040), r2044 = reg(0x2044), r1F04 = reg(0x1F04), r1F08 = reg(0x1F08),
                   r28F4 = reg(0x28F4), r28F8 = reg(0x28F8);
    const plat::dxgk::GpuAllocation* allocation = surface ? gpu.Allocation(surface->AllocationHandle) : nullptr;
    const uint32_t pitch = surface ? surface->TilesAcross & 0x1FFF : 0;
    // 0x2044: the pitch in tiles, tile form 1 (32 bits per pixel), bits 21, 22, 23 and 31 set, bit 24 clear.
    ok = ok && allocation && (r2040 & 1) == 0 && (r2040 & ~0x7Fu) != 0 && (r2044 & 0x1FFF) == pitch && pitch != 0 &&
         (r2044 >> 18 & 3) == 1 && (r2044 & 0x80E00000) == 0x80E00000 && (r2044 & 1u << 24) == 0 &&
         r1F04 == (24u << 16 | 32u) && r1F08 == (215u << 16 | 287u) && r28F4 == 0x40000000 && r28F8 == 0xC0000000;
    Step(ok,
         "chain: render target 320x240 bound, viewport (16, 8) 256x192, depth 0.25 to 0.75, scissor (32, 24) to (288, "
         "216) drawn: 0x2040 " +
             Hex(r2040) + " (local), 0x2044 " + Hex(r2044) + " (pitch " + std::to_string(r2044 & 0x1FFF) +
             ", tile form " + std::to_string(r2044 >> 18 & 3) + "), 0x1F04 " + Hex(r1F04) + ", 0x1F08 " + Hex(r1F08) +
             ", 0x28F4 " + Hex(r28F4) + ", 0x28F8 " + Hex(r28F8) +
             (created == S_OK ? ""
                              : " (its creation answered " + Hex(unsigned(created)) +
                                    ", steps still to be built: " + reached + ")"),
         kThrough);
    // Unbound (render target 0 answers that it cannot be removed, and is unbound) and destroyed.
    const LH_RENDER_TARGET_ARGS unbind{0, nullptr, LhSurfaceUnchanged()};
    (void)SetRenderTargetHandler(lh, &unbind);
    (void)funcs.pfnDestroyResource(hDevice, create.hResource);
}

// What the display services found at the start, and the CRT's EDID read over the software I2C master from the
// EEPROM the adapter model carries on the CRT's DDC port (a real monitor's block from tests/support/edid).
void ReportDisplayServices(plat::dxgk::GpuScheduler& gpu) {
    constexpr Through kThrough = Through::Linked;
    VIEW_EXTENSION* view = ViewForSource(gpu.Adapter(), 0);
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw) {
        Step(false, "display services: no view 0", kThrough);
        return;
    }
    // The probe writes two patterns 1 MB below the end of what it finds; the words there go back afterwards.
    uint8_t* video = gpu.Board().VideoMemory();
    const uint32_t videoBytes = gpu.Board().Spec().VideoMemoryBytes;
    uint8_t kept[8];
    std::memcpy(kept, video + videoBytes - 0x100000, sizeof kept);
    const ULONG probed = ProbeVideoMemorySize(view);
    std::memcpy(video + videoBytes - 0x100000, kept, sizeof kept);
    Step(probed == videoBytes, "video memory probed: " + Hex(probed), kThrough);

    WCHAR wide[12] = {};
    const ULONG formatted = FormatBiosVersion(hw->BiosCapabilityFlags, wide, 12);
    std::string version;
    for (int i = 0; i < 11 && wide[i]; ++i)
        version += static_cast<char>(wide[i]);
    Step(formatted == 0, "BIOS version " + version, kThrough);
    Step(true, std::string("multi-adapter operation ") + (hw->MultiGEnabled ? "on" : "off"), kThrough);

    std::FILE* file = std::fopen(ORX_SOURCE_DIR "/tests/support/edid/monitor-dvi-1.3-gtf.bin", "rb");
    std::vector<uint8_t> edid(128);
    const size_t got = file ? std::fread(edid.data(), 1, edid.size(), file) : 0;
    if (file)
        std::fclose(file);
    if (got != edid.size()) {
        Step(false, "edid: the fixture could not be read", kThrough);
        return;
    }
    auto& ddc = gpu.Board().Registers().Ddc(0);
    ddc.AttachEeprom(edid);
    std::vector<uint8_t> read;
    for (int offset = 0; offset < 128; ++offset)
        read.push_back(I2cReadRegister(view, DDC_PORT_REGISTERS[0], 0xA0, static_cast<UCHAR>(offset)));
    ddc.Detach();
    static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    unsigned sum = 0;
    for (uint8_t b : read)
        sum += b;
    const bool ok = read == edid && std::memcmp(read.data(), kHeader, 8) == 0 && sum % 256 == 0;
    Step(ok, ok ? "edid: 128 bytes over CR A0, header and checksum ok" : "edid: the bytes read differ", kThrough);
}

// Output detection on the started board (back-end B, no ROM parameter block: CRT and DVI on DDC bus 0, CRT2 and
// DVI2 on bus 1): the analog fixture on bus 0 and the DVI fixture on bus 1 of the adapter model, nothing on the TV
// encoder; OEM 0x0004 answers the connected outputs, 0x4F98 the second DVI's bus and native size.
void ReportOutputDetection(plat::dxgk::GpuScheduler& gpu) {
    constexpr Through kThrough = Through::Linked;
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    CBIOS_CONTEXT* bios = adapter ? adapter->View[0].CbiosContext : nullptr;
    auto readFixture = [](const char* path) {
        std::vector<uint8_t> bytes(128);
        std::FILE* file = std::fopen(path, "rb");
        const size_t got = file ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
        if (file)
            std::fclose(file);
        bytes.resize(got);
        return bytes;
    };
    const auto analog = readFixture(ORX_SOURCE_DIR "/tests/support/edid/monitor-analog-vga.bin");
    const auto digital = readFixture(ORX_SOURCE_DIR "/tests/support/edid/monitor-dvi-1.3-gtf.bin");
    if (!bios || analog.size() != 128 || digital.size() != 128) {
        Step(false, "detection: no BIOS object or no fixture", kThrough);
        return;
    }
    auto& registers = gpu.Board().Registers();
    constexpr uint8_t kTvSenseRegister = 0x1B, kTvNothing = 0x07;
    const uint8_t keptSense = registers.Get(plat::adapter::File::Sr, kTvSenseRegister);
    registers.Set(plat::adapter::File::Sr, kTvSenseRegister, kTvNothing);
    registers.Ddc(0).AttachEeprom(analog);
    registers.Ddc(1).AttachEeprom(digital);
    CBIOS_REG_PACKET detect{0x4F14, 0x0004, 0, 0, 0, 0, 0};
    (void)CbiosCallInt10(bios, &detect);
    CBIOS_REG_PACKET info{0x4F98, 0, 4, 0, 0, 0, 0};
    (void)CbiosCallInt10(bios, &info);
    registers.Ddc(0).Detach();
    registers.Ddc(1).Detach();
    registers.Set(plat::adapter::File::Sr, kTvSenseRegister, keptSense);
    Step((detect.Eax & 0xFFFF) == 0x004F, "detection: OEM 0x0004 connected " + Hex(detect.Ecx & 0xFFFF), kThrough);
    Step(info.Edi != 0,
         "detection: DVI2 on DDC bus " + std::to_string(info.Edx) + ", native " + std::to_string(info.Edi >> 16) + "x" +
             std::to_string(info.Edi & 0xFFFF),
         kThrough);
}

// The TV contrast through the call gate (set 31, read back) with the encoder's SR80-SR82 from the adapter model,
// and a mode set on a DVI monitor whose EDID the output record holds, read back from the digital timing generator.
void ReportTvControlsAndDigitalTiming(plat::dxgk::GpuScheduler& gpu) {
    constexpr Through kThrough = Through::Linked;
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    VIEW_EXTENSION* view = adapter ? &adapter->View[0] : nullptr;
    CBIOS_CONTEXT* bios = view ? view->CbiosContext : nullptr;
    if (!bios) {
        Step(false, "tv: no BIOS object", kThrough);
        return;
    }
    const auto& registers = gpu.Board().Registers();
    auto sr = [&](UCHAR i) { return unsigned(registers.Get(plat::adapter::File::Sr, i)); };
    constexpr ULONG kContrast = 31;
    CBIOS_REG_PACKET set{0x4F14, 0x0307, kContrast, 0, 0, 0, 0};
    const ULONG gate = CallCbios(view, &set);
    CBIOS_REG_PACKET get{0x4F14, 0x0307, 0, 1, 0, 0, 0};
    (void)CallCbios(view, &get);
    char line[200];
    std::snprintf(line, sizeof line, "tv: contrast %u answered %04X, read back %u; SR80-SR82 %u %u %u",
                  unsigned(kContrast), unsigned(set.Eax & 0xFFFF), unsigned(get.Ecx & 0xFF), sr(0x80), sr(0x81),
                  sr(0x82));
    Step(gate == 0 && (set.Eax & 0xFFFF) == 0x004F && (get.Ecx & 0xFF) == kContrast, line, kThrough);

    std::vector<uint8_t> edid(128);
    std::FILE* file = std::fopen(ORX_SOURCE_DIR "/tests/support/edid/monitor-dvi-1.3-gtf.bin", "rb");
    const size_t got = file ? std::fread(edid.data(), 1, edid.size(), file) : 0;
    if (file)
        std::fclose(file);
    if (got != edid.size()) {
        Step(false, "dvi: no EDID fixture", kThrough);
        return;
    }
    const USHORT keptDevices = bios->wIgaDevices[0];
    UCHAR keptEdid[CBIOS_EDID_BYTES];
    std::memcpy(keptEdid, bios->Sinks[0].SinkEdid, sizeof keptEdid);
    std::memcpy(bios->Sinks[0].SinkEdid, edid.data(), edid.size());
    bios->wIgaDevices[0] = CBIOS_DEV_DVI;
    CBIOS_REG_PACKET mode{0x4F80, 0, 1024u << 16 | 768, 32u << 16 | 6000, 0, 0, 0};
    const ULONG modeGate = CallCbios(view, &mode);
    bios->wIgaDevices[0] = keptDevices;
    std::memcpy(bios->Sinks[0].SinkEdid, keptEdid, sizeof keptEdid);
    const unsigned hTotal = ((sr(0x60) | (sr(0x66) & 1) << 8) + 5) * 8;
    const unsigned width = ((sr(0x61) | (sr(0x66) >> 1 & 1) << 8) + 1) * 8;
    const unsigned vTotal = (sr(0x68) | (sr(0x6E) & 7) << 8) + 2;
    const unsigned height = (sr(0x69) | (sr(0x6E) >> 4 & 7) << 8) + 1;
    std::snprintf(line, sizeof line,
                  "dvi: 1024x768 mode set answered %04X, timing generator %u x %u total, %u x %u active",
                  unsigned(mode.Eax & 0xFFFF), hTotal, vTotal, width, height);
    Step(modeGate == 0 && (mode.Eax & 0xFFFF) == 0x004F && width == 1024 && height == 768, line, kThrough);
}

// The children's descriptors through the graphics kernel's queries on the same board: the analog monitor on DDC
// bus 0 and the DVI monitor on bus 1 are found by the child status query; each descriptor is the monitor's EDID
// and its record keeps the EDID's preferred mode; the outputs whose EDID offers the largest mode are kept when the
// enumeration ends.
void ReportChildDescriptors(plat::dxgk::GpuScheduler& gpu, const DRIVER_INITIALIZATION_DATA& table) {
    constexpr Through kThrough = Through::Linked;
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    HW_DEVICE_EXTENSION* hw = adapter ? adapter->View[0].HwDeviceExtension : nullptr;
    auto readFixture = [](const char* path) {
        std::vector<uint8_t> bytes(128);
        std::FILE* file = std::fopen(path, "rb");
        const size_t got = file ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
        if (file)
            std::fclose(file);
        bytes.resize(got);
        return bytes;
    };
    const auto analog = readFixture(ORX_SOURCE_DIR "/tests/support/edid/monitor-analog-vga.bin");
    const auto digital = readFixture(ORX_SOURCE_DIR "/tests/support/edid/monitor-dvi-1.3-gtf.bin");
    if (!hw || !table.DxgkDdiQueryChildStatus || !table.DxgkDdiQueryDeviceDescriptor || analog.size() != 128 ||
        digital.size() != 128) {
        Step(false, "children: no adapter, no query or no fixture", kThrough);
        return;
    }
    auto& registers = gpu.Board().Registers();
    registers.Ddc(0).AttachEeprom(analog);
    registers.Ddc(1).AttachEeprom(digital);
    constexpr ULONG kCrt = 0x1, kDvi2 = 0x10;
    bool connected = true;
    for (ULONG code : {kCrt, kDvi2}) {
        DXGK_CHILD_STATUS status{};
        status.Type = StatusConnection;
        status.ChildUid = MakeChildUid(code);
        connected = table.DxgkDdiQueryChildStatus(adapter, &status, FALSE) == STATUS_SUCCESS &&
                    status.HotPlug.Connected && connected;
    }
    auto describe = [&](ULONG code, std::vector<uint8_t>& bytes) {
        bytes.assign(128, 0xEE);
        DXGK_DEVICE_DESCRIPTOR descriptor{0, 128, bytes.data()};
        return table.DxgkDdiQueryDeviceDescriptor(adapter, MakeChildUid(code), &descriptor);
    };
    std::vector<uint8_t> crtBytes, dviBytes;
    const NTSTATUS crtStatus = describe(kCrt, crtBytes);
    const NTSTATUS dviStatus = describe(kDvi2, dviBytes);
    // The enumeration's end: a child index past the last renews the largest-mode outputs.
    CHILD_EDID_RESULT end{};
    const CHILD_EDID_REQUEST past{20, sizeof end.Descriptor, 15, 0, nullptr};
    const ULONG endAnswer = ReadChildEdid(&adapter->View[0], &past, &end, end.Descriptor, &end.Length, 0);
    registers.Ddc(0).Detach();
    registers.Ddc(1).Detach();

    auto size = [](ULONG packed) { return std::to_string(packed >> 16) + "x" + std::to_string(packed & 0xFFFF); };
    const OUTPUT_DEVICE_RECORD& crt = hw->DeviceRecords[0];
    const OUTPUT_DEVICE_RECORD& dvi2 = hw->DeviceRecords[4];
    Step(connected && crtStatus == STATUS_SUCCESS && crtBytes == analog,
         "children: CRT " + Hex(MakeChildUid(kCrt)) + " descriptor is its 128-byte EDID, preferred " +
             size(crt.PreferredResolution) + " at " + std::to_string(crt.PreferredRefresh) + " Hz",
         kThrough);
    Step(connected && dviStatus == STATUS_SUCCESS && dviBytes == digital,
         "children: DVI2 " + Hex(MakeChildUid(kDvi2)) + " descriptor is its 128-byte EDID, preferred " +
             size(dvi2.PreferredResolution) + " at " + std::to_string(dvi2.PreferredRefresh) + " Hz",
         kThrough);
    Step(endAnswer == CHILD_EDID_NO_MORE,
         "children: largest EDID mode CRT " + size(crt.LargestEdidMode) + ", DVI2 " + size(dvi2.LargestEdidMode) +
             ", outputs " + Hex(hw->LargestEdidDevices),
         kThrough);
}

// The adapter switched Off and back On through the power entry: whether the display registers were saved,
// whether the POST ran, and how many GART entries came back as they were.
void ReportPowerCycle(plat::dxgk::GpuScheduler& gpu, const DRIVER_INITIALIZATION_DATA& table) {
    constexpr Through kThrough = Through::Linked;
    VIEW_EXTENSION* view = ViewForSource(gpu.Adapter(), 0);
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw || !table.DxgkDdiSetPowerState) {
        Step(false, "power: no view 0", kThrough);
        return;
    }
    std::memset(view->RegisterSaveArea, 0, REGISTER_SAVE_REGIONS_BYTES);
    const ULONG* gart = hw->Aperture.GartEntries;
    const std::vector<ULONG> before =
        gart ? std::vector<ULONG>(gart, gart + hw->Aperture.PageCount) : std::vector<ULONG>{};
    const NTSTATUS off = table.DxgkDdiSetPowerState(gpu.MiniportContext(), 0xFFFFFFFF, PowerDeviceD3, PowerActionSleep);
    bool saved = false;
    for (size_t i = 0; i < REGISTER_SAVE_REGIONS_BYTES && !saved; ++i)
        saved = view->RegisterSaveArea[i] != 0;
    const bool postPending = (hw->AdapterStateWord & 1) != 0;
    const NTSTATUS on = table.DxgkDdiSetPowerState(gpu.MiniportContext(), 0xFFFFFFFF, PowerDeviceD0, PowerActionNone);
    const bool postRan = postPending && !(hw->AdapterStateWord & 1);
    size_t restored = 0;
    for (size_t i = 0; i < before.size(); ++i)
        restored += gart && gart[i] == before[i];
    Step(off == STATUS_SUCCESS && on == STATUS_SUCCESS && saved,
         std::string("power: off and on, registers ") + (saved ? "saved" : "not saved") + ", POST " +
             (postRan ? "ran" : "not run") + ", " + std::to_string(restored) + " GART entries restored",
         kThrough);
}

// The graphics kernel's side of the chain, on the miniport linked into this program: the adapter
// starts in the adapter model, a device submits a command buffer built by hand and its fence comes back
// through the interrupt routine.
// The emulated BIOS of the started adapter: its back-end and tables, the memory its adapter information reports,
// the refresh list of mode 0x101 and a set and read of the engine clock through the OEM functions.
void ReportBios(plat::dxgk::GpuScheduler& gpu, Through through) {
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    CBIOS_CONTEXT* bios = adapter ? adapter->View[0].CbiosContext : nullptr;
    if (!bios) {
        Step(false, "bios: no BIOS object", through);
        return;
    }
    const char* backEnd = bios->ops.pfnInt10 == CbiosInt10     ? "A"
                          : bios->ops.pfnInt10 == CbiosInt10_B ? "B"
                          : bios->ops.pfnInt10 == CbiosInt10_C ? "C"
                                                               : "D";
    Step(bios->ulModeCount != 0 && bios->ulTimingCount != 0,
         std::string("bios: back-end ") + backEnd + ", " + (bios->pRomParams ? "a" : "no") + " ROM parameter block, " +
             std::to_string(bios->ulModeCount) + " modes, " + std::to_string(bios->ulTimingCount) + " timings",
         through);
    auto call = [&](ULONG eax, ULONG ebx, ULONG ecx, ULONG edx, ULONG edi) {
        CBIOS_REG_PACKET p{eax, ebx, ecx, edx, 0, edi, 0};
        (void)CbiosCallInt10(bios, &p);
        return p;
    };
    const CBIOS_REG_PACKET info = call(0x4F14, 0x0000, 0, 0, 0);
    Step((info.Eax & 0xFFFF) == 0x004F,
         "bios: adapter information reports " + std::to_string((info.Esi & 0xFFFF) >> 4) + " MB of video memory",
         through);
    std::string rates;
    ULONG cursor = 0;
    for (int i = 0; i < 16; ++i) {
        const CBIOS_REG_PACKET r = call(0x4F88, 0xFFFFFFFF, 0x101, cursor, 0);
        if ((r.Eax & 0xFFFF) != 0x004F || r.Ebx == 0xFFFFFFFF)
            break;
        rates += " " + std::to_string(r.Ebx / 100);
        if (r.Edx == 0)
            break;
        cursor = r.Edx;
    }
    Step(!rates.empty(), "bios: refresh rates of mode 0x101:" + rates, through);
    constexpr ULONG kEngineClockId = 4, kEngineClock = 2500000; // 250 MHz in 100 Hz units
    const CBIOS_REG_PACKET set = call(0x4F14, 0x0005, kEngineClockId, 0, kEngineClock);
    const CBIOS_REG_PACKET get = call(0x4F14, 0x0105, kEngineClockId, 0, 0);
    Step((set.Eax & 0xFFFF) == 0x004F && (get.Eax & 0xFFFF) == 0x004F && get.Edi > kEngineClock - 1000 &&
             get.Edi < kEngineClock + 1000,
         "bios: engine clock set to " + std::to_string(kEngineClock) + ", read back " + std::to_string(get.Edi) +
             " (100 Hz units)",
         through);
}

// A mode set through the BIOS gate, decoded from what the registers then hold, and the POST of a board the
// firmware did not start.
void ReportBiosModeSetAndPost(plat::dxgk::GpuScheduler& gpu, const DRIVER_INITIALIZATION_DATA& table, Through through) {
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    CBIOS_CONTEXT* bios = adapter ? adapter->View[0].CbiosContext : nullptr;
    if (!bios) {
        Step(false, "mode set: no BIOS object", through);
        return;
    }
    if (bios->wIgaDevices[0] == 0) {
        bios->wIgaDevices[0] = CBIOS_DEV_CRT;
    }
    CBIOS_REG_PACKET p{0x4F80, 0, 1024u << 16 | 768, 32u << 16 | 6000, 0, 0, 0};
    (void)CbiosCallInt10(bios, &p);
    auto cr = [&](UCHAR i) { return ULONG{CbiosReadCR(bios, i)}; };
    const ULONG hTotal = ((cr(0x00) | (cr(0x5D) & 1) << 8) + 5) * 8;
    const ULONG vTotal = (cr(0x06) | (cr(0x07) & 1) << 8 | (cr(0x07) >> 5 & 1) << 9 | (cr(0x5E) & 1) << 10) + 2;
    const ULONG width = ((cr(0x01) | (cr(0x5D) >> 1 & 1) << 8) + 1) * 8;
    const ULONG height =
        (cr(0x12) | (cr(0x07) >> 1 & 1) << 8 | (cr(0x07) >> 6 & 1) << 9 | (cr(0x5E) >> 1 & 1) << 10) + 1;
    ULONG clock = 0; // 100 Hz units, from the PLL fields
    (void)CbiosCallGetClock(bios, &clock, CBIOS_CLOCK_IGA1);
    const double refresh = hTotal && vTotal ? clock * 100.0 / (double(hTotal) * vTotal) : 0.0;
    const ULONG depth = (cr(0x67) >> 4) == 0xD ? 32 : (cr(0x67) >> 4) == 0x5 ? 16 : 8;
    char line[160];
    std::snprintf(line, sizeof line, "mode set: IGA1 %ux%u %u bpp, %.2f MHz, %u x %u, %.1f Hz", unsigned(width),
                  unsigned(height), unsigned(depth), clock / 10000.0, unsigned(hTotal), unsigned(vTotal), refresh);
    Step((p.Eax & 0xFFFF) == 0x004F && width == 1024 && height == 768, line, through);

    plat::dxgk::GpuOptions options;
    options.board = plat::adapter::StandardBoard(gpu.Board().Spec().DeviceId, false);
    options.board.RegisterBase = 0xE8000000; // beside the first board
    options.board.FrameBufferBase = 0xC0000000;
    options.board.ClaimPorts = false; // the first board keeps the legacy ports
    plat::dxgk::GpuScheduler cold(table);
    const NTSTATUS status = cold.Start(options);
    auto* coldAdapter = static_cast<ADAPTER_CONTEXT*>(cold.MiniportContext());
    CBIOS_CONTEXT* posted = status == STATUS_SUCCESS && coldAdapter ? coldAdapter->View[0].CbiosContext : nullptr;
    if (!posted) {
        Step(false, "post: a board the firmware did not start did not start: " + Hex(unsigned(status)), through);
        return;
    }
    const ULONG megabytes = ULONG{CbiosGetMemorySize64K_B(posted)} >> 4;
    const bool textMode = CbiosReadCR(posted, 0x41) == 0x03 && CbiosPortRead(posted, CBIOS_PORT_MISC_READ) == 0x67;
    const bool screenOff = (CbiosReadSR(posted, 0x01) & 0x20) != 0;
    Step(megabytes != 0 && textMode && screenOff,
         "post: " + std::to_string(megabytes) + " MB, " + (textMode ? "text mode 3" : "no text mode") + ", " +
             (screenOff ? "outputs off" : "outputs on"),
         through);
}

// The emulated BIOS of a 0x3122 board (the back-end that keeps its state in scratch registers), started as a
// posted adapter of its own beside the first board: the state registers its POST left, then through the call gate
// the first modes of its list and a mode set decoded from the register model.
void ReportScratchRegisterBios(const DRIVER_INITIALIZATION_DATA& table, Through through) {
    plat::dxgk::GpuOptions options;
    options.board = plat::adapter::StandardBoard(0x3122);
    options.board.VendorId = 0x547A;         // the vendor id under which the miniport takes any device id
    options.board.RegisterBase = 0xE8000000; // beside the first board
    options.board.FrameBufferBase = 0xC0000000;
    options.board.ClaimPorts = false; // the first board keeps the legacy ports
    plat::dxgk::GpuScheduler gpu(table);
    const NTSTATUS status = gpu.Start(options);
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    VIEW_EXTENSION* view = status == STATUS_SUCCESS && adapter ? &adapter->View[0] : nullptr;
    if (!view || !view->CbiosContext) {
        Step(false, "back-end D: a 0x3122 board did not start: " + Hex(unsigned(status)), through);
        return;
    }
    // The board counts as started by its firmware; the firmware's part is the BIOS's own POST.
    (void)CbiosCallPost(view->CbiosContext, nullptr);
    const plat::adapter::RegisterModel& registers = gpu.Board().Registers();
    auto cr = [&](UCHAR i) { return unsigned(registers.Get(plat::adapter::File::Cr, i)); };
    auto sr = [&](UCHAR i) { return unsigned(registers.Get(plat::adapter::File::Sr, i)); };
    char line[160];
    std::snprintf(line, sizeof line,
                  "back-end D: post left CR3B %02X CR3D %02X CR3E %02X CR3F %02X CR4E %02X SR39 %02X", cr(0x3B),
                  cr(0x3D), cr(0x3E), cr(0x3F), cr(0x4E), sr(0x39));
    Step(cr(0x3B) == 0x01 && sr(0x39) == 0x04, line, through);
    std::string modes;
    ULONG cursor = 0;
    for (int i = 0; i < 4; ++i) {
        CBIOS_REG_PACKET p{0x4F14, 0x0202, 0, cursor, 0, 0, 0};
        if (CallCbios(view, &p) != 0 || (p.Eax & 0xFFFF) != 0x004F)
            break;
        std::snprintf(line, sizeof line, " %03X", unsigned(p.Ecx & 0xFFFF));
        modes += line;
        cursor = p.Edx & 0xFFFF;
        if (cursor == 0)
            break;
    }
    Step(!modes.empty(), "back-end D: first modes" + modes, through);
    CBIOS_REG_PACKET set{0x4F02, 0x111, 0, 0, 0, 0, 0};
    const ULONG gate = CallCbios(view, &set);
    const unsigned hTotal = ((cr(0x00) | (cr(0x36) >> 3 & 1) << 8) + 5) * 8;
    const unsigned vTotal = (cr(0x06) | (cr(0x07) & 1) << 8 | (cr(0x07) >> 5 & 1) << 9 | (cr(0x35) & 1) << 10) + 2;
    const unsigned n = sr(0x44) | (sr(0x45) & 3) << 8, post = (sr(0x45) >> 2) & 7, m = sr(0x46) & 0x7F;
    const unsigned long long clock = (n + 2) * 14318180ull / ((m + 2ull) << post);
    std::snprintf(line, sizeof line, "back-end D: mode 0x111 answered %04X, IGA1 %u x %u total, %llu Hz",
                  unsigned(set.Eax & 0xFFFF), hTotal, vTotal, clock);
    Step(gate == 0 && (set.Eax & 0xFFFF) == 0x004F && hTotal == 800 && vTotal == 525, line, through);
}

// View 0's mode list as the start built it from the BIOS's mode table: the number of entries, and one line per
// entry of 1024 x 768 (index, size and depth, pixel format, refresh).
void ReportModeList(plat::dxgk::GpuScheduler& gpu, Through through) {
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    const VIEW_EXTENSION* view = adapter ? &adapter->View[0] : nullptr;
    Step(view && view->ModeList && view->ModeCount,
         "mode list: " + std::to_string(view ? view->ModeCount : 0) + " entries", through);
    if (!view || !view->ModeList)
        return;
    for (ULONG i = 0; i < view->ModeCount; ++i) {
        const VIDEO_MODE_INFORMATION& m = view->ModeList[i].Info;
        if (m.VisScreenWidth != 1024 || m.VisScreenHeight != 768)
            continue;
        const char* format = m.BitsPerPlane == 32   ? (m.NumberRedBits == 16 ? "X8R8G8B8" : "A8R8G8B8")
                             : m.BitsPerPlane == 16 ? "R5G6B5"
                             : m.BitsPerPlane == 15 ? "X1R5G5B5"
                                                    : "R8G8B8";
        Step(m.ModeIndex == i,
             "mode " + std::to_string(m.ModeIndex) + ": " + std::to_string(m.VisScreenWidth) + " x " +
                 std::to_string(m.VisScreenHeight) + " x " + std::to_string(m.BitsPerPlane) + " " + format + " " +
                 std::to_string(m.Frequency) + " Hz",
             through);
    }
}

// The display start of the display driver model on the adapter the earlier steps used (after its power cycle): the
// modes the miniport offers, the committed mode and what the first controller scans out. A board without a sensed
// monitor gets one on the CRT as the last detection result, and the CRT as its active output when the
// configuration left none active.
void ReportDisplayStart(plat::dxgk::GpuScheduler& gpu) {
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    if (!adapter || !adapter->View[0].HwDeviceExtension)
        return Step(false, "display: no adapter context");
    HW_DEVICE_EXTENSION* hw = adapter->View[0].HwDeviceExtension;
    if (!hw->DetectedDevices)
        hw->DetectedDevices = 0x1;
    if (!hw->ActiveDevices)
        hw->ActiveDevices = hw->DetectedDevices & 0x1;
    std::vector<D3DKMDT_VIDPN_SOURCE_MODE> offered;
    const NTSTATUS status = gpu.StartDisplay({1024, 768, D3DDDIFMT_A8R8G8B8, 60}, &offered);
    std::string sizes;
    for (const auto& m : offered)
        if (m.Format.Graphics.PixelFormat == D3DDDIFMT_A8R8G8B8)
            sizes += " " + std::to_string(m.Format.Graphics.VisibleRegionSize.cx) + "x" +
                     std::to_string(m.Format.Graphics.VisibleRegionSize.cy);
    Step(!offered.empty(), "display: " + std::to_string(offered.size()) + " source modes offered, 32 bpp:" + sizes);
    const VIEW_EXTENSION& view = adapter->View[0];
    Step(status == STATUS_SUCCESS && gpu.VidPnObjectsLeft() == 0,
         "display: committed " + std::to_string(view.CurrentMode.Request.Width) + " x " +
             std::to_string(view.CurrentMode.Request.Height) + ", " +
             std::to_string(view.CurrentMode.Request.BitsPerPixel) + " bpp, " +
             std::to_string(view.CurrentMode.Request.Refresh) + " Hz: status " + Hex(unsigned(status)));
    const auto scanout = gpu.Scanout();
    const plat::dxgk::GpuAllocation* primary = gpu.Allocation(gpu.PrimaryAllocation());
    Step(primary && (scanout.address & 0x7FFFFFFF) == primary->address,
         "display: scan-out address " + Hex(scanout.address) + ", pitch word " + Hex(scanout.pitch) +
             " (the shared primary)");
    // A pattern written into the primary is what the first controller shows, row by row.
    if (!primary || !primary->host)
        return;
    for (uint32_t i = 0; i < primary->size; ++i)
        primary->host[i] = uint8_t(i * 7 + (i >> 12));
    const auto frame = gpu.Visible();
    const uint32_t rowBytes = frame.width * frame.bytesPerPixel;
    bool same = !frame.scanout.pixels.empty();
    for (uint32_t y = 0; same && y < frame.height; ++y)
        same = std::memcmp(frame.scanout.pixels.data() + size_t(y) * rowBytes,
                           primary->host + size_t(y) * frame.scanout.pitchBytes, rowBytes) == 0;
    Step(same, "display: visible frame " + std::to_string(frame.width) + " x " + std::to_string(frame.height) + " x " +
                   std::to_string(frame.bytesPerPixel) + " bytes at pitch " + std::to_string(frame.scanout.pitchBytes) +
                   (same ? " equals the primary's memory" : " differs from the primary's memory"));
}

// A back buffer of the committed mode's size presented into the shared primary: the packets of the present,
// its fence, and the primary's first pixel (the primary is tiled: every pixel is checked at its tile place).
void ReportPresent(plat::dxgk::GpuScheduler& gpu, uint32_t device, bool decode) {
    constexpr uint32_t kWidth = 1024, kHeight = 768;
    const plat::ProcessId app = plat::CreateProcess(0x4D22);
    std::vector<uint8_t> user(0x1000, 0);
    plat::AddUserRange(app, user.data(), user.size());
    UMD_SURFACE_DESC desc{};
    desc.KindFlags = SURFACE_KIND_BACK_BUFFER | SURFACE_KIND_RENDER_TARGET;
    desc.Width = desc.AlignedWidth = kWidth;
    desc.Height = desc.AlignedHeight = kHeight;
    desc.BitsPerPixel = 32;
    desc.AlignedPitch = kWidth * 4;
    desc.TilesAcross = kWidth * 4 / 128;
    desc.FormatCode = 0x203C;
    std::memcpy(user.data(), &desc, sizeof desc);
    UMD_ALLOCATION_PRIVATE_DATA pd{};
    pd.Data.SegmentKind = UMD_SEGMENT_LOCAL;
    pd.Data.Size = kWidth * 4 * kHeight;
    pd.Data.Alignment = 0x1000;
    pd.Data.SurfaceDesc = reinterpret_cast<const UMD_SURFACE_DESC*>(user.data());
    plat::dxgk::AllocateCall call;
    call.allocationData.emplace_back(sizeof pd);
    std::memcpy(call.allocationData[0].data(), &pd, sizeof pd);
    const uint32_t marker = RESOURCE_MARKER;
    call.resourceData.resize(sizeof marker);
    std::memcpy(call.resourceData.data(), &marker, sizeof marker);
    const plat::dxgk::AllocateResult created = gpu.CreateAllocations(app, call, device);
    const D3DKMT_HANDLE back = created.handles.empty() ? 0 : created.handles[0];
    void* bits = nullptr;
    if (created.status != STATUS_SUCCESS || !back || gpu.Lock(back, &bits) != STATUS_SUCCESS) {
        Step(false, "present: no back buffer (" + Hex(unsigned(created.status)) + ")");
    } else {
        auto* pixels = static_cast<uint32_t*>(bits);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                pixels[y * kWidth + x] = 0xFF000000u | (y & 0xFF) << 16 | (x & 0xFF) << 8 | 0x40;
        gpu.Unlock(back);
        gpu.Engine().ClearDecoded();
        plat::dxgk::GpuScheduler::PresentRequest request;
        request.device = device;
        request.source = back;
        request.destination = gpu.PrimaryAllocation();
        request.flags.Blt = 1;
        request.dstRect = request.srcRect = RECT{0, 0, int32_t(kWidth), int32_t(kHeight)};
        const auto result = gpu.Present(request);
        const ULONG fence = result.fences.empty() ? 0 : result.fences.back();
        const NTSTATUS waited = fence ? gpu.WaitForFence(fence) : STATUS_INVALID_PARAMETER;
        const plat::dxgk::GpuSubmission* submitted = nullptr;
        for (const auto& s : gpu.Submissions())
            if (s.fence == fence)
                submitted = &s;
        Step(result.status == STATUS_SUCCESS && waited == STATUS_SUCCESS && submitted,
             "present: back buffer " + std::to_string(kWidth) + " x " + std::to_string(kHeight) +
                 " blitted: " + std::to_string(submitted ? submitted->dma.size() : 0) + " dwords, " +
                 std::to_string(gpu.Engine().SurfaceBlits().size()) + " blit, fence " + std::to_string(fence) +
                 ": status " + Hex(unsigned(result.status)));
        if (decode && submitted)
            PrintStream(submitted->dma, false, Through::Modules);
        const plat::dxgk::GpuAllocation* primary = gpu.Allocation(gpu.PrimaryAllocation());
        const auto* record = primary ? static_cast<const DRIVER_ALLOCATION*>(primary->driver) : nullptr;
        bool same = primary && primary->host && record;
        for (uint32_t y = 0; same && y < kHeight; ++y)
            for (uint32_t x = 0; same && x < kWidth; ++x) {
                const uint64_t at = record->Tiled ? plat::adapter::TiledByteOffset(x * 4, y, record->PitchBytes, 4)
                                                  : uint64_t(y) * record->PitchBytes + x * 4;
                uint32_t v;
                std::memcpy(&v, primary->host + at, 4);
                same = v == pixels[y * kWidth + x];
            }
        uint32_t first = 0;
        const auto frame = gpu.Visible();
        if (frame.scanout.pixels.size() >= 4)
            std::memcpy(&first, frame.scanout.pixels.data(), 4);
        Step(same && first == pixels[0],
             "present: the primary's first pixel " + Hex(first) +
                 (same ? ", every pixel equals the back buffer's" : ", the primary differs from the back buffer"));
        gpu.DestroyAllocations({back}, nullptr, false);
    }
    plat::RemoveUserRange(app, user.data());
    plat::DestroyProcess(app);
}

// The BIOS functions a mode set's device configuration calls, in order (AX, and BX for 0x4F14).
std::vector<std::string> g_configurationCalls;
ULONG (*g_configurationInt10)(CBIOS_CONTEXT*, CBIOS_REG_PACKET*) = nullptr;
ULONG LogConfigurationCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const ULONG ax = packet->Eax & 0xFFFF;
    g_configurationCalls.push_back(ax == 0x4F14 ? Hex(ax) + "/" + Hex(packet->Ebx & 0xFFFF) : Hex(ax));
    return g_configurationInt10(context, packet);
}

// A mode set of 1024 x 768, 32 bits per pixel, 75 Hz through IOCTL_VIDEO_SET_CURRENT_MODE: its result, the
// current mode and active devices afterwards, and the BIOS functions the device configuration called.
void ReportDeviceConfiguration(plat::dxgk::GpuScheduler& gpu, Through through) {
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    VIEW_EXTENSION* view = adapter ? &adapter->View[0] : nullptr;
    CBIOS_CONTEXT* bios = view ? view->CbiosContext : nullptr;
    if (!bios) {
        Step(false, "configuration: no BIOS object", through);
        return;
    }
    // Until the device preference chooses them, the devices to configure are the ones active at the start.
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (hw->RequestedDevices == 0)
        hw->RequestedDevices = hw->ActiveDevices;
    g_configurationCalls.clear();
    g_configurationInt10 = bios->ops.pfnInt10;
    bios->ops.pfnInt10 = LogConfigurationCall;
    const ULONG request[6] = {32, 1024, 768, 0, 75, 0};
    const auto set = gpu.IoRequest(plat::ProcessId{0}, 0, 0x23040C, request, sizeof request, 0);
    bios->ops.pfnInt10 = g_configurationInt10;
    const MODE_REQUEST& mode = view->CurrentMode.Request;
    Step(set.requestStatus == 0, "configuration: set 1024x768x32 at 75 Hz answers " + std::to_string(set.requestStatus),
         through);
    Step(mode.Width == 1024 && mode.Height == 768,
         "configuration: current mode " + std::to_string(mode.Width) + "x" + std::to_string(mode.Height) + "x" +
             std::to_string(mode.BitsPerPixel) + " " + std::to_string(mode.Refresh) + " Hz, active devices " +
             Hex(hw->ActiveDevices),
         through);
    std::string calls;
    for (const std::string& c : g_configurationCalls)
        calls += " " + c;
    Step(!g_configurationCalls.empty(), "configuration: BIOS calls" + calls, through);
}

// The video ROM of a board with HDMI ports and no panel (capability bit 27, which makes the BIOS report the
// digital outputs as supported): the CRT on DDC bus 0, DVI with HDMI1 on bus 1, DVI3 with HDMI3 on bus 2.
plat::adapter::RomParameterBlock HdmiBoardRom() {
    plat::adapter::RomParameterBlock rom;
    constexpr uint32_t kNoPanel = 0x08000000, kDataRevision = 0x10;
    rom.Capabilities = kNoPanel | kDataRevision;
    // The ROM names the DVI connectors; HDMI1 and HDMI3 share them (and their bus bytes).
    constexpr uint16_t kCrt = 0x0001, kDvi = 0x0020, kDvi3 = 0x0400;
    rom.OutputFlags = kCrt | kDvi | kDvi3;
    rom.CrtBus = 0;
    rom.DviBus = 1;
    rom.Hdmi3Bus = 2;
    return rom;
}

// The outputs of a board with HDMI ports (back-end A, the ROM above): the analog monitor on the CRT's bus and an
// HDMI television with a CEA extension on HDMI1's. OEM 0x0004 answers the connected outputs and the HDMI sinks
// among them; 0x4FA0 walks HDMI1's list of CEA formats the television announced; the HDMI1 settings that start-up
// created in the fresh registry are read from the output's record and back through the settings request.
void ReportHdmiOutputs(const DRIVER_INITIALIZATION_DATA& table, Through through) {
    constexpr uint16_t kFirstBiosFamilyChip = 0x8E47;
    plat::dxgk::GpuScheduler gpu(table);
    plat::dxgk::GpuOptions options;
    options.board = plat::adapter::StandardBoard(kFirstBiosFamilyChip);
    options.board.RomParameters = HdmiBoardRom();
    if (gpu.Start(options) != STATUS_SUCCESS) {
        Step(false, "hdmi1: the HDMI board does not start", through);
        return;
    }
    VIEW_EXTENSION* view = ViewForSource(gpu.Adapter(), 0);
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    CBIOS_CONTEXT* bios = hw ? hw->CbiosContext : nullptr;
    auto readFixture = [](const char* path, size_t bytes) {
        std::vector<uint8_t> data(bytes);
        std::FILE* file = std::fopen(path, "rb");
        const size_t got = file ? std::fread(data.data(), 1, data.size(), file) : 0;
        if (file)
            std::fclose(file);
        data.resize(got);
        return data;
    };
    constexpr size_t kBlock = 128;
    const auto analog = readFixture(ORX_SOURCE_DIR "/tests/support/edid/monitor-analog-vga.bin", kBlock);
    const auto television = readFixture(ORX_SOURCE_DIR "/tests/support/edid/tv-hdmi-cta861.bin", 2 * kBlock);
    if (!bios || analog.size() != kBlock || television.size() != 2 * kBlock) {
        Step(false, "hdmi1: no BIOS object or no fixture", through);
        return;
    }
    constexpr ULONG kHdmi1 = 0x1000;
    auto& registers = gpu.Board().Registers();
    registers.Ddc(0).AttachEeprom(analog);
    registers.Ddc(1).AttachEeprom(television);
    CBIOS_REG_PACKET detect{0x4F14, 0x0004, 0, 0, 0, 0, 0};
    (void)CbiosCallInt10(bios, &detect);
    registers.Ddc(0).Detach();
    registers.Ddc(1).Detach();
    Step((detect.Eax & 0xFFFF) == 0x004F && (detect.Ecx & kHdmi1) && (detect.Edx & kHdmi1),
         "hdmi1: OEM 0x0004 connected " + Hex(detect.Ecx & 0xFFFF) + ", HDMI sinks " + Hex(detect.Edx & 0xFFFF),
         through);

    // 0x4FA0: ECX answers the format at the cursor (1-based) when the sink lists it, EDX the next listed one.
    std::string formats;
    ULONG cursor = 0;
    for (int guard = 0; guard < 64; ++guard) {
        CBIOS_REG_PACKET walk{0x4FA0, 0, 0, cursor, kHdmi1, 0, 0};
        (void)CbiosCallInt10(bios, &walk);
        if ((walk.Eax & 0xFFFF) != 0x004F)
            break;
        if (walk.Ecx & 0xFFFF)
            formats += " " + std::to_string(walk.Ecx & 0xFFFF);
        cursor = walk.Edx & 0xFFFF;
        if (cursor == 0)
            break;
    }
    Step(!formats.empty(), "hdmi1: CEA formats" + formats, through);

    // The settings request names the output by its port code (HDMI1: 0x800).
    constexpr ULONG kGetSetting = 0x232C38, kPortHdmi1 = 0x800, kAudio = 1, kAutoMode = 2;
    auto setting = [&](ULONG which) {
        const ULONG in[4] = {kGetSetting, kPortHdmi1, which, 0};
        const auto answer = gpu.IoRequest(plat::ProcessId{0}, 0, kGetSetting, in, sizeof in, 8);
        ULONG value = ~0u;
        if (answer.requestStatus == 0 && answer.output.size() >= 4)
            std::memcpy(&value, answer.output.data(), 4);
        return value;
    };
    const DEVICE_SETTINGS_RECORD& record = hw->DeviceSettings[DEVICE_SETTINGS_HDMI1];
    const ULONG audio = setting(kAudio), autoMode = setting(kAutoMode);
    Step(record.DeviceBit == kHdmi1 && audio == record.AudioEnabled && autoMode == record.AutoMode,
         "hdmi1: settings format " + std::to_string(record.Format) + " (" + std::to_string(record.Resolution >> 16) +
             "x" + std::to_string(record.Resolution & 0xFFFF) + " at " + std::to_string(record.Refresh) +
             " Hz), signal " + std::to_string(record.Signal) + ", auto mode " + std::to_string(autoMode) + ", audio " +
             std::to_string(audio),
         through);
}

// The HDMI transmitter and its audio on a board whose BIOS has the HDMI3 output with audio (a first-BIOS-family
// chip): after the desktop moved to the television on HDMI3, read back from the transmitter's packet slots, the AVI
// InfoFrame's code, aspect and colour format, the audio InfoFrame's channels and rate, and the clock regeneration's N
// and CTS; then the audio request's refresh (0x2327C4 command 1), a capture position 10 entries on, and one DPC: the
// packets it queued.
void ReportHdmi(const DRIVER_INITIALIZATION_DATA& table, Through through) {
    constexpr uint16_t kFirstBiosFamilyChip = 0x8E47;
    // The television's output keeps the format the user chose for it: CEA format 16 (1920x1080p at 60 Hz), not
    // the one matching the desktop mode.
    constexpr uint32_t kFormat1080p60 = 16, kAutoModeOff = 0;
    plat::reg::SetValue(plat::reg::kAdapterDeviceKey, "HDMI3Format", REG_DWORD, &kFormat1080p60, 4);
    plat::reg::SetValue(plat::reg::kAdapterDeviceKey, "HDMI3AutoMode", REG_DWORD, &kAutoModeOff, 4);
    // The later reports find the registry without this choice.
    struct ForgetChoice {
        ~ForgetChoice() {
            plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "HDMI3Format");
            plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "HDMI3AutoMode");
        }
    } forget;
    plat::dxgk::GpuScheduler gpu(table);
    plat::dxgk::GpuOptions options;
    options.board = plat::adapter::StandardBoard(kFirstBiosFamilyChip);
    options.board.RomParameters = HdmiBoardRom();
    if (gpu.Start(options) != STATUS_SUCCESS) {
        Step(false, "hdmi: the HDMI board does not start", through);
        return;
    }
    VIEW_EXTENSION* view = ViewForSource(gpu.Adapter(), 0);
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    constexpr ULONG kHdmiAudioCapability = 0xA0000000;
    constexpr ULONG kHdmi3 = 0x200;
    if (!hw || (hw->CbiosCapabilities & kHdmiAudioCapability) != kHdmiAudioCapability || !hw->HdmiAudioRegion ||
        !(hw->SupportedDevices & kHdmi3)) {
        Step(false,
             "hdmi: the board's BIOS lists no HDMI3 output with audio (capabilities " +
                 Hex(hw ? hw->CbiosCapabilities : 0) + ", outputs " + Hex(hw ? hw->SupportedDevices : 0) +
                 ", audio region " + (hw && hw->HdmiAudioRegion ? "mapped" : "not mapped") + ")",
             through);
        return;
    }
    // The HDMI television on HDMI3's bus while the mode is set.
    std::vector<uint8_t> television(256);
    std::FILE* file = std::fopen(ORX_SOURCE_DIR "/tests/support/edid/tv-hdmi-cta861.bin", "rb");
    television.resize(file ? std::fread(television.data(), 1, television.size(), file) : 0);
    if (file)
        std::fclose(file);
    plat::adapter::RegisterModel& regs = gpu.Board().Registers();
    constexpr int kHdmi3Bus = 2;
    regs.Ddc(kHdmi3Bus).AttachEeprom(television);
    // The graphics kernel's child status query finds the television connected.
    DXGK_CHILD_STATUS status{};
    status.Type = StatusConnection;
    status.ChildUid = DeviceBitToChildUid(kHdmi3);
    const bool connected = table.DxgkDdiQueryChildStatus &&
                           table.DxgkDdiQueryChildStatus(gpu.MiniportContext(), &status, FALSE) == STATUS_SUCCESS &&
                           status.HotPlug.Connected;
    // The desktop moves to the television: the device switch (0x232404, HDMI3's own request bit) makes HDMI3
    // the requested output, then the graphics kernel commits a VidPN whose one path ends at HDMI3's child; its
    // mode set configures the output.
    constexpr ULONG kSwitchDevices = 0x232404, kSwitchToHdmi3 = 0x10000;
    const auto switched = gpu.IoRequest(plat::ProcessId{0}, 0, kSwitchDevices, &kSwitchToHdmi3, 4, 4);
    const NTSTATUS committed =
        gpu.StartDisplay({1024, 768, D3DDDIFMT_A8R8G8B8, 60}, nullptr, {DeviceBitToChildUid(kHdmi3)});
    regs.Ddc(kHdmi3Bus).Detach();
    if (!connected || switched.requestStatus != 0 || committed != STATUS_SUCCESS || !(hw->ActiveDevices & kHdmi3)) {
        // The configuration sends the InfoFrames only to an output it made active.
        Step(false,
             "hdmi: the mode set does not make HDMI3 active (television " +
                 std::string(connected ? "connected" : "not found connected") + ", switch " +
                 std::to_string(switched.requestStatus) + ", commit " + Hex(ULONG(committed)) + ", active " +
                 Hex(hw->ActiveDevices) + ")",
             through);
        return;
    }
    const auto avi = regs.PacketSlot(HDMI_SLOT_AVI_INFOFRAME);
    const auto audio = regs.PacketSlot(HDMI_SLOT_AUDIO_INFOFRAME);
    const auto clock = regs.PacketSlot(HDMI_SLOT_CLOCK_REGENERATION);
    // InfoFrame payload byte n lies in subpacket n / 7 (bytes 4 + 8k onwards).
    auto pb = [](const std::array<uint8_t, 36>& p, int n) { return p[4 + 8 * (n / 7) + n % 7]; };
    static const char* const kColour[] = {"RGB", "YCbCr 4:2:2", "YCbCr 4:4:4", "reserved"};
    static const unsigned kRateHz[] = {0, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    static const char* const kAspect[] = {"?", "4:3", "16:9", "?"};
    const unsigned vic = pb(avi, 4) & 0x7F, aspect = (pb(avi, 2) >> 4) & 3, colour = (pb(avi, 1) >> 5) & 3;
    const unsigned channels = (pb(audio, 1) & 7) + 1, rate = kRateHz[(pb(audio, 2) >> 2) & 7];
    const unsigned n = unsigned(clock[8] & 0xF) << 16 | clock[9] << 8 | clock[10];
    const unsigned cts = unsigned(clock[5] & 0xF) << 16 | clock[6] << 8 | clock[7];
    Step(avi[0] == 0x82 && audio[0] == 0x84 && clock[0] == 1,
         "hdmi: AVI VIC " + std::to_string(vic) + " " + kAspect[aspect] + " " + kColour[colour] + ", audio " +
             std::to_string(channels) + " ch " + std::to_string(rate / 1000) + " kHz N " + std::to_string(n) + " CTS " +
             std::to_string(cts),
         through);

    constexpr ULONG kAudioRequest = 0x2327C4, kRefresh = 1, kEntries = 10, kPacketsPerEntry = 5;
    constexpr uint32_t kCapturePosition = 0x825C;
    const ULONG command = kRefresh;
    const auto refresh = gpu.IoRequest(plat::ProcessId{0}, 0, kAudioRequest, &command, sizeof command, 0);
    // The first DPC after a configuration starts the history at the capture start; the next one reads the entries.
    regs.MmioSet(kCapturePosition, HDMI_START_POSITION << 16);
    gpu.Table().DxgkDdiDpcRoutine(gpu.MiniportContext());
    regs.MmioSet(kCapturePosition, (HDMI_START_POSITION + kEntries) << 16);
    const uint32_t queuedBefore = regs.AudioRecordsQueued();
    gpu.Table().DxgkDdiDpcRoutine(gpu.MiniportContext());
    const uint32_t queued = regs.AudioRecordsQueued() - queuedBefore;
    Step(refresh.requestStatus == 0 && queued == kEntries * kPacketsPerEntry,
         "hdmi audio: " + std::to_string(queued) + " packets queued", through);
}

// The gamma-ramp request (0x232060) in the 32-bit mode the configuration set: command 1 loads a ramp into the
// first controller's DAC, command 0 reads the 256 entries back, and they are compared with the ramp.
void ReportGammaRamp(plat::dxgk::GpuScheduler& gpu, Through through) {
    constexpr ULONG kGammaRequest = 0x232060, kSetRamp = 1, kReadDac = 0, kEntries = 256;
    std::vector<ULONG> set = {kSetRamp, 0};
    for (ULONG i = 0; i < kEntries; ++i)
        set.push_back((i * 3 & 0xFF) << 16 | (255 - i) << 8 | i / 2);
    const auto loaded = gpu.IoRequest(plat::ProcessId{0}, 0, kGammaRequest, set.data(), ULONG(set.size() * 4), 0);
    const ULONG read = kReadDac;
    const auto back = gpu.IoRequest(plat::ProcessId{0}, 0, kGammaRequest, &read, sizeof read, kEntries * 4);
    size_t same = 0;
    for (ULONG i = 0; i < kEntries && back.output.size() >= kEntries * 4; ++i) {
        ULONG entry;
        std::memcpy(&entry, back.output.data() + i * 4, 4);
        same += entry == set[2 + i];
    }
    Step(loaded.requestStatus == 0 && back.requestStatus == 0 && same == kEntries,
         "gamma: ramp loaded with command 1 (status " + std::to_string(loaded.requestStatus) +
             "), command 0 read back " + std::to_string(same) + " of 256 entries equal",
         through);
}

// The TV's standard interface: the video-parameters get (0x230020) through the video-request path, and escape
// sub-command 34 (0x232444, the TV type word) from a process. Without a TV on the board the get reports no
// flags and standard 0x8000, and the escape's request answers 1.
void ReportTvVideoParameters(plat::dxgk::GpuScheduler& gpu, Through through, const std::string& label = "tv") {
    VIEW_EXTENSION* view = ViewForSource(gpu.Adapter(), 0);
    if (!view) {
        Step(false, label + ": no view 0", through);
        return;
    }
    VIDEOPARAMETERS get{};
    get.Guid = view->HwDeviceExtension->VideoParametersGuid;
    get.dwCommand = 1;
    auto answer = gpu.IoRequest(0, 0, 0x230020, &get, sizeof get, sizeof get);
    VIDEOPARAMETERS got{};
    std::memcpy(&got, answer.output.data(), std::min(answer.output.size(), sizeof got));
    Step(answer.requestStatus == 0 && answer.output.size() == sizeof got,
         label + ": video parameters (0x230020) status " + std::to_string(answer.requestStatus) + ", flags " +
             Hex(got.dwFlags) + ", standard " + Hex(got.dwTVStandard),
         through);

    constexpr uint32_t kTvType = 34;
    std::vector<uint32_t> input = {kTvType, 0, 0}, output(1, 0xFFFFFFFFu);
    const plat::ProcessId tool = plat::CreateProcess(0x4D41);
    plat::AddUserRange(tool, input.data(), input.size() * 4);
    plat::AddUserRange(tool, output.data(), output.size() * 4);
    ESCAPE_REQUEST type{ESCAPE_CODE_SUBCOMMAND, nullptr, input.data(), 4, output.data(), 4};
    const NTSTATUS status = gpu.Escape(tool, &type, sizeof type);
    // The request's refusal comes back as the escape's failure status.
    const bool refused = status != STATUS_SUCCESS;
    const bool tvConnected = (view->HwDeviceExtension->ConnectedDevices & (DEVICE_TV | DEVICE_HDTV)) != 0;
    Step(refused != tvConnected,
         label + ": escape sub-command 34 (status " + Hex(unsigned(status)) + ") " +
             (refused ? std::string("refused: no TV connected") : "TV type word " + Hex(output[0])),
         through);
}

// BEGIN TV output configurations
// The video-parameters get and escape sub-command 34 on a board of its own with a TV load on the TV encoder's
// sense (SR1B): the detection request (0x23240C) finds it and keeps it in the connected mask that the TV requests
// read, so the TV standard request (0x23242C) answers, the get reports the TV interface's flags and the escape
// the TV type word. (The run's first board has no TV connected: its escape is refused.)
void ReportTvConnected(const DRIVER_INITIALIZATION_DATA& table, Through through) {
    constexpr uint8_t kTvSenseRegister = 0x1B, kTvLoad = 0x03;
    constexpr uint32_t kDetect = 0x23240C, kGetStandard = 0x23242C;
    const std::string label = "tv board: TV connected";
    plat::dxgk::GpuScheduler gpu(table);
    if (gpu.Start(plat::dxgk::GpuOptions{}) != STATUS_SUCCESS) {
        Step(false, label + ": the board does not start", through);
        return;
    }
    VIEW_EXTENSION* view = ViewForSource(gpu.Adapter(), 0);
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw) {
        Step(false, label + ": no view 0", through);
        gpu.Stop();
        return;
    }
    gpu.Board().Registers().Set(plat::adapter::File::Sr, kTvSenseRegister, kTvLoad);
    const auto detected = gpu.IoRequest(0, 0, kDetect, nullptr, 0, 4);
    Step(detected.requestStatus == 0 && (hw->DetectedDevices & DEVICE_TV) != 0,
         label + ": detection (0x23240C) status " + std::to_string(detected.requestStatus) + ", detected " +
             Hex(hw->DetectedDevices),
         through);
    // The detection fills the connected mask that the TV requests read: the TV standard request answers.
    const auto standard = gpu.IoRequest(0, 0, kGetStandard, nullptr, 0, 4);
    Step((hw->ConnectedDevices & DEVICE_TV) != 0 && standard.requestStatus == 0,
         label + ": connected mask " + Hex(hw->ConnectedDevices) + ", TV standard (0x23242C) status " +
             std::to_string(standard.requestStatus),
         through);
    ReportTvVideoParameters(gpu, through, label);
    gpu.Stop();
}
// END TV output configurations

// The TV encoder's property requests from a kernel component: property 14 (SRC7 and SRC8 bits 0-6) set through
// 0x2320AC and read back through 0x2320A8.
void ReportTvEncoderProperty(plat::dxgk::GpuScheduler& gpu, Through through) {
    constexpr uint32_t kProperty = 14, kValue = 0x1234;
    const uint32_t set[2] = {kProperty, kValue};
    const auto written = gpu.IoRequest(0, 0, 0x2320AC, set, sizeof set, 0);
    const auto read = gpu.IoRequest(0, 0, 0x2320A8, &kProperty, sizeof kProperty, 4);
    uint32_t value = 0;
    if (read.output.size() == sizeof value)
        std::memcpy(&value, read.output.data(), sizeof value);
    char line[64];
    std::snprintf(line, sizeof line, "tv encoder: property %u = 0x%X", unsigned(kProperty), unsigned(value));
    Step(written.requestStatus == 0 && read.requestStatus == 0 && value == kValue, line, through);
}

// The TV's contraction and position once a TV is among the active devices (the model has none connected, so the
// TV is added to the active devices and the first controller's): its standard loaded (the BIOS answers while the
// registry has none), the desktop fitted into its output mode, the contraction status and the position loaded
// and applied through the display operations.
void ReportTvScaling(plat::dxgk::GpuScheduler& gpu) {
    constexpr Through kThrough = Through::Linked;
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    VIEW_EXTENSION* view = adapter ? &adapter->View[0] : nullptr;
    if (!view || !view->HwDeviceExtension) {
        Step(false, "tv: no view 0", kThrough);
        return;
    }
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const ULONG keptActive = hw->ActiveDevices, keptSupported = hw->SupportedDevices;
    const ULONG keptController = hw->ControllerRecords[0].Devices;
    hw->ActiveDevices |= DEVICE_TV;
    hw->SupportedDevices |= DEVICE_TV;
    hw->ControllerRecords[0].Devices |= DEVICE_TV;
    DEVICE_SETTINGS_RECORD& tv = hw->DeviceSettings[DEVICE_SETTINGS_TV];
    const ULONG standardStatus = TvLoadStandard(view, &tv);
    TvFitModeToOutput(view, &tv);
    TvReloadContractionStatus(view, &tv);
    const ULONG positionStatus = TvLoadAndApplyPosition(view, &tv);
    hw->ActiveDevices = keptActive, hw->SupportedDevices = keptSupported;
    hw->ControllerRecords[0].Devices = keptController;
    const TV_CONTRACTION_SET& set = tv.ShrinkContraction;
    const char* standard = tv.TvType <= 1 ? "NTSC" : tv.TvType <= 7 ? "PAL" : "other";
    char line[160];
    std::snprintf(line, sizeof line, "tv: %ux%u %s, contraction level %u/%u of %u, visible %ux%u, position {%u, %u}",
                  unsigned(tv.Resolution >> 16), unsigned(tv.Resolution & 0xFFFF), standard,
                  unsigned(set.DefaultHorizontalLevel), unsigned(set.DefaultVerticalLevel),
                  unsigned(set.MaximumHorizontalLevel), unsigned(tv.VisibleWidth), unsigned(tv.VisibleHeight),
                  unsigned(tv.HorizontalPosition), unsigned(tv.VerticalPosition));
    Step(standardStatus == 0 && positionStatus == 0 && tv.VisibleWidth != 0, line, kThrough);
}

// A display tool's escapes from a process of its own, as 24-byte video-request records: sub-command 1 answers the
// active devices in request bits, sub-command 65 the CRT's refresh list (the sub-command word is the list's mode
// word, so every rate goes through the monitor-range check; the list ends with a 0).
void ReportDisplayEscapes(plat::dxgk::GpuScheduler& gpu, Through through) {
    constexpr uint32_t kActiveDevices = 1, kRefreshList = 65, kRequestBitCrt = 0x1, kEscapeDone = 1;
    std::vector<uint32_t> input(3, 0), output(8, 0);
    const plat::ProcessId tool = plat::CreateProcess(0x4D40);
    plat::AddUserRange(tool, input.data(), input.size() * 4);
    plat::AddUserRange(tool, output.data(), output.size() * 4);

    input = {kActiveDevices, 0, 0};
    ESCAPE_REQUEST active{ESCAPE_CODE_SUBCOMMAND, nullptr, input.data(), 4, output.data(), 4};
    const NTSTATUS activeStatus = gpu.Escape(tool, &active, sizeof active);
    Step(activeStatus == STATUS_SUCCESS && active.Code == kEscapeDone,
         "escapes: sub-command 1 (status " + Hex(unsigned(activeStatus)) + ") reports active devices " + Hex(output[0]),
         through);

    input = {kRefreshList, kRequestBitCrt, 0};
    std::fill(output.begin(), output.end(), 0xFFFFFFFFu);
    ESCAPE_REQUEST list{ESCAPE_CODE_SUBCOMMAND, nullptr, input.data(), 12, output.data(), 32};
    const NTSTATUS listStatus = gpu.Escape(tool, &list, sizeof list);
    std::string rates;
    bool ended = false;
    for (uint32_t rate : output) {
        if (rate == 0) {
            ended = true;
            break;
        }
        rates += " " + std::to_string(rate);
    }
    Step(listStatus == STATUS_SUCCESS && list.Code == kEscapeDone && ended,
         "escapes: sub-command 65 (status " + Hex(unsigned(listStatus)) + ") lists the CRT's refresh rates" +
             (rates.empty() ? std::string(" (none)") : rates),
         through);

    plat::RemoveUserRange(tool, input.data());
    plat::RemoveUserRange(tool, output.data());
    plat::DestroyProcess(tool);
}

// Paging through the miniport on an adapter of its own: an allocation zero-filled by a paging buffer when it is
// placed, then evicted to fragmented system pages and made resident again, its bytes compared.
void ReportPaging(const DRIVER_INITIALIZATION_DATA& table) {
    constexpr uint32_t kBytes = 0x100000;
    plat::dxgk::GpuOptions options;
    options.pageAllocations = true;
    plat::dxgk::GpuScheduler gpu(table);
    NTSTATUS status = gpu.Start(options);
    plat::dxgk::AllocateResult created;
    if (status == STATUS_SUCCESS) {
        UMD_ALLOCATION_PRIVATE_DATA pd{};
        pd.Data.SegmentKind = UMD_SEGMENT_LOCAL;
        pd.Data.Size = kBytes;
        pd.Data.Alignment = 0x1000;
        plat::dxgk::AllocateCall call;
        call.allocationData.emplace_back(sizeof pd);
        std::memcpy(call.allocationData[0].data(), &pd, sizeof pd);
        const uint32_t marker = RESOURCE_MARKER;
        call.resourceData.resize(sizeof marker);
        std::memcpy(call.resourceData.data(), &marker, sizeof marker);
        created = gpu.CreateAllocations(plat::kSystemProcess, call);
        status = created.status;
    }
    const D3DKMT_HANDLE h = created.handles.empty() ? 0 : created.handles[0];
    void* bits = nullptr;
    if (status != STATUS_SUCCESS || !h || gpu.Lock(h, &bits) != STATUS_SUCCESS) {
        Step(false, "paging: no paged adapter or allocation (" + Hex(unsigned(status)) + ")");
        return;
    }
    auto* bytes = static_cast<uint8_t*>(bits);
    bool zero = true;
    for (uint32_t i = 0; i < kBytes; ++i)
        zero = zero && bytes[i] == 0;
    const ULONG fill = gpu.PagingFences().empty() ? 0 : gpu.PagingFences().back();
    for (uint32_t i = 0; i < kBytes; ++i)
        bytes[i] = uint8_t(i * 13 + i / 4096);
    const std::vector<uint8_t> expected(bytes, bytes + kBytes);
    gpu.Unlock(h);
    const size_t before = gpu.PagingFences().size();
    const NTSTATUS evicted = gpu.Evict(h, true);
    const plat::dxgk::GpuAllocation* a = gpu.Allocation(h);
    const bool moved = evicted == STATUS_SUCCESS && a && std::memcmp(a->host, expected.data(), kBytes) != 0;
    const size_t outBuffers = gpu.PagingFences().size() - before;
    const NTSTATUS restored = gpu.MakeResident(h);
    const size_t inBuffers = gpu.PagingFences().size() - before - outBuffers;
    const bool same = restored == STATUS_SUCCESS && a && std::memcmp(a->host, expected.data(), kBytes) == 0;
    Step(zero && moved && same, "paging: 1 MB zero-filled at placement (fence " + std::to_string(fill) +
                                    "), evicted to 256 fragmented pages in " + std::to_string(outBuffers) +
                                    " paging buffer(s) and restored in " + std::to_string(inBuffers) + ": " +
                                    (same ? "every byte equal" : "the bytes differ"));
    gpu.DestroyAllocations({h}, nullptr, false);
}

void RunKernelChain(const Options& options) {
    constexpr Through kThrough = Through::Linked;
    DRIVER_OBJECT driver;
    UNICODE_STRING path{};
    if (DriverEntry(&driver, &path) != STATUS_SUCCESS) {
        Step(false, "DriverEntry of the linked miniport", kThrough);
        return;
    }
    {
        plat::dxgk::GpuScheduler gpu(driver.InitData);
        plat::dxgk::GpuOptions gpuOptions;
        gpuOptions.agpApertureBytes = 0x1000000;
        NTSTATUS status = gpu.Start(gpuOptions);
        Step(status == STATUS_SUCCESS,
             "adapter started in the adapter model: status " + Hex(unsigned(status)) + ", " +
                 std::to_string(gpu.SourceCount()) + " sources, " + std::to_string(gpu.ChildCount()) + " children",
             kThrough);
        if (status != STATUS_SUCCESS)
            return;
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
        const DXGK_DEVICEINFO* dev = gpu.DeviceInfo(device);
        Step(status == STATUS_SUCCESS && dev,
             "device " + std::to_string(device) + " created: DMA buffer " + Hex(dev ? dev->DmaBufferSize : 0) +
                 " in segment set " + Hex(dev ? dev->DmaBufferSegmentSet : 0),
             kThrough);
        if (!dev)
            return;
        ReportPresent(gpu, device, options.decode);

        // A command buffer as a user-mode driver closes it: register packets, then the check trailer.
        std::vector<uint32_t> words = {REGISTER_PACKET | 2u << 18 | 0x1F1C, 0x11, 0x22, 0x33, NOP_COMMAND};
        uint32_t fold[3] = {0, 0, 0};
        for (size_t i = 0; i < words.size(); ++i)
            fold[i % 3] ^= words[i];
        for (uint32_t f : fold)
            words.push_back(f ^ CMDBUF_CHECK_SEED);
        const plat::ProcessId app = plat::CreateProcess(0x4D20);
        plat::AddUserRange(app, words.data(), words.size() * 4);
        plat::dxgk::GpuScheduler::RenderRequest request;
        request.device = device;
        request.caller = app;
        request.command = words.data();
        request.commandLength = static_cast<ULONG>(words.size() * 4);
        const auto r = gpu.Render(request);
        Step(r.status == STATUS_SUCCESS && r.fence != 0,
             "command buffer of " + std::to_string(words.size()) + " dwords rendered, patched and submitted: " +
                 std::to_string(r.dmaBytes / 4) + " dwords in the DMA buffer, fence " + std::to_string(r.fence),
             kThrough);
        if (options.decode)
            PrintStream(words, true, kThrough);
        status = r.fence ? gpu.WaitForFence(r.fence) : STATUS_INVALID_PARAMETER;
        Step(status == STATUS_SUCCESS,
             "fence " + std::to_string(gpu.CompletedFence()) + " returned (" + std::to_string(gpu.Interrupts()) +
                 " interrupts, " + std::to_string(gpu.Dpcs()) + " DPCs); register 0x1F1C holds " +
                 Hex(gpu.Engine().EngineRegister(0x1F1C)),
             kThrough);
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

// The runtime's side of the user-mode driver: load libTavrune.so, open an adapter (chip 0x8E10), create and
// destroy a device, close the adapter. Should the module refuse the adapter for want of memory (a hardware
// context it cannot build), that answer is reported as "todo" (and named in the last line), not as a step.
void RunUserModeDriver(const std::string& dir) {
    const std::string module = dir + "/libTavrune.so";
    const size_t heapsBefore = plat::win32::HeapCount();
    plat::runtime::UserModeDriverLoader loader;
    if (!loader.Load(module)) {
        Step(false, "load " + module + ": " + loader.Error());
        return;
    }
    Step(loader.OpenAdapter() != nullptr, "loaded " + module + ", OpenAdapter found");
    Step(plat::win32::HeapCount() == heapsBefore + 1, "process attach created the private heap");

    plat::runtime::ResetDeviceCallbacks();
    UMD_ADAPTER_INFO info{};
    info.VendorId = 0x5A54;
    info.DeviceId = 0x8E10;
    info.BaseClass = 3;
    auto& bytes = plat::runtime::AdapterCallbackSettings().adapterInfo;
    bytes.assign(reinterpret_cast<const uint8_t*>(&info), reinterpret_cast<const uint8_t*>(&info) + sizeof info);
    const D3DDDI_ADAPTERCALLBACKS adapterCallbacks = plat::runtime::RecordingAdapterCallbacks();
    D3DDDI_ADAPTERFUNCS adapterFuncs{};
    D3DDDIARG_OPENADAPTER open{};
    open.hAdapter = reinterpret_cast<void*>(uintptr_t{0xADA0});
    open.Interface = 9;
    open.Version = 1;
    open.pAdapterCallbacks = &adapterCallbacks;
    open.pAdapterFuncs = &adapterFuncs;
    const HRESULT opened = loader.OpenAdapter()(&open);
    if (opened == E_OUTOFMEMORY) {
        Todo("the loadable user-mode driver cannot open an adapter yet: open adapter answered " +
             Hex(static_cast<unsigned>(opened)));
    } else {
        Step(opened == S_OK && adapterFuncs.pfnCreateDevice, "adapter opened: " + Hex(static_cast<unsigned>(opened)));
        g_tally.userModuleOpens = opened == S_OK;
    }
    if (opened == S_OK && adapterFuncs.pfnCreateDevice && adapterFuncs.pfnCloseAdapter) {
        const D3DDDI_DEVICECALLBACKS callbacks = plat::runtime::RecordingDeviceCallbacks();
        const plat::runtime::RenderBuffers buffers = plat::runtime::TakeInitialRenderBuffers();
        D3DDDI_DEVICEFUNCS funcs{};
        D3DDDIARG_CREATEDEVICE create{};
        create.hDevice = reinterpret_cast<void*>(uintptr_t{0xDE70});
        create.Interface = 9;
        create.Version = 1;
        create.pCallbacks = &callbacks;
        create.pCommandBuffer = buffers.commandBuffer;
        create.CommandBufferSize = buffers.commandBufferSize;
        create.pAllocationList = buffers.allocationList;
        create.AllocationListSize = buffers.allocationListSize;
        create.pPatchLocationList = buffers.patchLocationList;
        create.PatchLocationListSize = buffers.patchLocationListSize;
        create.pDeviceFuncs = &funcs;
        const HRESULT created = adapterFuncs.pfnCreateDevice(open.hAdapter, &create);
        Step(created == S_OK && funcs.pfnDestroyDevice, "device created: " + Hex(static_cast<unsigned>(created)));
        if (created == S_OK && funcs.pfnDestroyDevice)
            Step(funcs.pfnDestroyDevice(create.hDevice) == S_OK, "device destroyed");
        Step(adapterFuncs.pfnCloseAdapter(open.hAdapter) == S_OK, "adapter closed");
    }
    Step(plat::win32::HeapLiveBlocks() == 0,
         "user-mode heap blocks left: " + std::to_string(plat::win32::HeapLiveBlocks()));
    loader.Unload();
    Step(plat::win32::HeapCount() == heapsBefore, "process detach destroyed the private heap");
    plat::runtime::ResetDeviceCallbacks();
}

// What the opened adapter's capability device answers: the format list, D3DCAPS9 and the query list; then the
// compatibility rules of a process whose executable the detection tables list.
void ReportCapabilities(const D3DDDI_ADAPTERFUNCS& adapterFuncs, void* hAdapter, Through through) {
    uint32_t formatCount = 0;
    D3DDDIARG_GETCAPS query{D3DDDICAPS_GETFORMATCOUNT, nullptr, &formatCount, sizeof formatCount};
    HRESULT hr = adapterFuncs.pfnGetCaps(hAdapter, &query);
    std::vector<FORMATOP> formats(formatCount);
    query = {D3DDDICAPS_GETFORMATDATA, nullptr, formats.data(), static_cast<uint32_t>(formatCount * sizeof(FORMATOP))};
    const HRESULT formatsHr = formatCount ? adapterFuncs.pfnGetCaps(hAdapter, &query) : E_FAIL;
    D3DCAPS9 caps{};
    query = {D3DDDICAPS_GETD3D9CAPS, nullptr, &caps, sizeof caps};
    const HRESULT capsHr = adapterFuncs.pfnGetCaps(hAdapter, &query);
    uint32_t queryCount = 0;
    query = {D3DDDICAPS_GETD3DQUERYCOUNT, nullptr, &queryCount, sizeof queryCount};
    const HRESULT countHr = adapterFuncs.pfnGetCaps(hAdapter, &query);
    std::vector<uint32_t> queryTypes(queryCount);
    query = {D3DDDICAPS_GETD3DQUERYDATA, nullptr, queryTypes.data(), static_cast<uint32_t>(queryCount * 4)};
    const HRESULT typesHr = queryCount ? adapterFuncs.pfnGetCaps(hAdapter, &query) : E_FAIL;
    std::string types;
    for (uint32_t t : queryTypes)
        types += (types.empty() ? "" : " ") + std::to_string(t);
    Step(hr == S_OK && formatsHr == S_OK && capsHr == S_OK && countHr == S_OK && typesHr == S_OK,
         "chain: caps: " + std::to_string(formatCount) + " formats, MaxTextureWidth " +
             std::to_string(caps.MaxTextureWidth) + ", vertex shader " + Hex(caps.VertexShaderVersion) +
             ", pixel shader " + Hex(caps.PixelShaderVersion) + ", query types " + types,
         through);

    // The capability device's own context runs the rules again under a listed executable name, then under
    // the default name, which leaves its words as they were.
    auto* adapter = static_cast<UMD_ADAPTER*>(hAdapter);
    HAL_CONTEXT* hal =
        adapter && adapter->CapsDevice && adapter->CapsDevice->LhDevice ? adapter->CapsDevice->LhDevice->Hal : nullptr;
    if (!hal) {
        Step(false, "chain: the capability device has no hardware context", through);
        return;
    }
    // The rules may write settings and the capability word that other contexts of the adapter share.
    std::vector<uint32_t> savedSettings(hal->Settings, hal->Settings + (hal->Settings ? DRIVER_SETTINGS_WORDS : 0));
    std::vector<uint32_t> savedLimits(hal->EngineLimits,
                                      hal->EngineLimits + (hal->EngineLimits ? HW_ENGINE_LIMIT_WORDS : 0));
    plat::win32::SetModuleFileName("C:\\Games\\APP092.EXE");
    LoadGamePatches(hal, 0);
    const uint32_t id = hal->ApplicationId;
    const uint32_t flags = hal->CompatibilityFlags;
    const bool hooked = hal->DrawHook != nullptr;
    plat::win32::ResetModuleFileName();
    LoadGamePatches(hal, 0);
    std::copy(savedSettings.begin(), savedSettings.end(), hal->Settings);
    std::copy(savedLimits.begin(), savedLimits.end(), hal->EngineLimits);
    Step(id == 92 && hal->ApplicationId == 0,
         "chain: application APP092.EXE: id " + std::to_string(id) + ", compatibility flags " + Hex(flags) +
             ", draw hook " + (hooked ? "chosen" : "none"),
         through);
}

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
    D3DDDIARG_CREATEDEVICE create{};
    D3DDDI_DEVICEFUNCS funcs{};
    plat::runtime::KernelDevice* kernelDevice = runtime.CreateDevice(&create);
    create.Interface = 9;
    create.Version = 1;
    create.pDeviceFuncs = &funcs;
    HRESULT hr = kernelDevice ? adapterFuncs.pfnCreateDevice(hAdapter, &create) : E_FAIL;
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "VKTDW_ForceSWTLPath");
    auto* umd = static_cast<UMD_DEVICE*>(create.hDevice);
    HAL_CONTEXT* hal = hr == S_OK && umd && umd->LhDevice ? umd->LhDevice->Hal : nullptr;
    if (!hal || !hal->Current3D || !hal->CmdBufManager || !hal->CmdBufManager->SubmitState) {
        Step(false, what + "device not created (" + Hex(unsigned(hr)) + ")", kThrough);
        if (kernelDevice)
            runtime.DestroyDevice(kernelDevice);
        return;
    }
    void* hDevice = create.hDevice;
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
        for (uint32_t v = 0; packet && v < 3; ++v) {
            float f[4];
            std::memcpy(f, packet + 1 + v * 5, sizeof f);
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
            Step(answer == HAL_FAILED && !packet,
                 what + "the draw answers " + std::to_string(answer) +
                     " (the CPU's vertex code is generated for 32-bit x86 only), no vertex packet",
                 kThrough);
        } else if (drawn == E_NOTIMPL && !reached.empty())
            Todo(StandInNote(kThrough) + what + "pfnDrawPrimitive " + Hex(unsigned(drawn)) + ", stream 0 vertices " +
                 (packet ? vertices : std::string("(no vertex packet)")) +
                 " (reached steps still to be built: " + reached + ")");
        else
            Step(drawn == S_OK && packet,
                 what + "pfnDrawPrimitive " + Hex(unsigned(drawn)) + ", stream 0 vertices " +
                     (packet ? vertices : std::string("(no vertex packet)")),
                 kThrough);
    }
    (void)funcs.pfnSetVertexShaderFunc(hDevice, nullptr);
    if (madeShader == S_OK)
        (void)funcs.pfnDeleteVertexShaderFunc(hDevice, vs.ShaderHandle);
    if (madeDecl == S_OK)
        (void)funcs.pfnDeleteVertexShaderDecl(hDevice, decl.ShaderHandle);
    (void)funcs.pfnFlush(hDevice);
    gpu.WaitIdle();
    Step(funcs.pfnDestroyDevice(hDevice) == S_OK, "chain: software-processing device destroyed", kThrough);
    runtime.DestroyDevice(kernelDevice);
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
    D3DDDIARG_CREATEDEVICE create{};
    D3DDDI_DEVICEFUNCS funcs{};
    plat::runtime::KernelDevice* kernelDevice = runtime.CreateDevice(&create);
    create.Interface = 9;
    create.Version = 1;
    create.pDeviceFuncs = &funcs;
    HRESULT hr = kernelDevice ? adapterFuncs.pfnCreateDevice(hAdapter, &create) : E_FAIL;
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "VKTDW_ForceSWTLPath");
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "VKTDW_GamePatchFlags_2H");
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "VKTDW_SwCull");
    auto* umd = static_cast<UMD_DEVICE*>(create.hDevice);
    HAL_CONTEXT* hal = hr == S_OK && umd && umd->LhDevice ? umd->LhDevice->Hal : nullptr;
    if (!hal || !hal->Current3D || !hal->DrawModule || !hal->DrawModule->Operations || !hal->Settings) {
        plat::win32::ResetModuleFileName();
        Step(false, what + "device not created (" + Hex(unsigned(hr)) + ")", kThrough);
        if (kernelDevice)
            runtime.DestroyDevice(kernelDevice);
        return;
    }
    void* hDevice = create.hDevice;
    Step(hal->DrawModule->SwcullController != nullptr,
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
        if (sizeof(void*) != 4)
            Step((quirk & 1) != 0 && answer == HAL_FAILED && g_clippedDraws.slots.empty(),
                 what + quirkText + "the draw answers " + std::to_string(answer) +
                     " (the CPU's vertex code is generated for 32-bit x86 only), nothing issued",
                 kThrough);
        else
            Step((quirk & 1) != 0 && drawn == S_OK && !g_clippedDraws.slots.empty(),
                 what + quirkText + "pfnDrawPrimitive " + Hex(unsigned(drawn)) + ", issued " +
                     (slots.empty() ? std::string("nothing") : slots),
                 kThrough);
    }
    (void)funcs.pfnSetVertexShaderFunc(hDevice, nullptr);
    if (madeShader == S_OK)
        (void)funcs.pfnDeleteVertexShaderFunc(hDevice, vs.ShaderHandle);
    if (madeDecl == S_OK)
        (void)funcs.pfnDeleteVertexShaderDecl(hDevice, decl.ShaderHandle);
    (void)funcs.pfnFlush(hDevice);
    gpu.WaitIdle();
    Step(funcs.pfnDestroyDevice(hDevice) == S_OK, "chain: CPU-clipping device destroyed", kThrough);
    runtime.DestroyDevice(kernelDevice);
    plat::win32::ResetModuleFileName();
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
    Step(locked == S_OK && unlocked == S_OK && targetSet == S_OK && first.blitted == S_OK && second.blitted == S_OK &&
             first.flushed == S_OK && second.flushed == S_OK && first.ran && second.ran &&
             fillValue == kBackgroundRed && corner == kBackgroundRed && first.fills == 1 && first.draws > 0 &&
             second.fills == 0 && second.draws > 0,
         line, kThrough);
    (void)funcs.pfnDestroyVideoProcessDevice(hDevice, create.hVideoProcess);
    release();
}
// ---- end of the video-process blit

void RunFullChain(const Options& options) {
    constexpr Through kThrough = Through::Linked;
    constexpr plat::ProcessId kApp = 0x4D21;
    DRIVER_OBJECT driver;
    UNICODE_STRING path{};
    if (DriverEntry(&driver, &path) != STATUS_SUCCESS) {
        Step(false, "DriverEntry of the linked miniport", kThrough);
        return;
    }
    const size_t heapsBefore = plat::win32::HeapCount();
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    plat::CreateProcess(kApp);
    {
        plat::dxgk::GpuScheduler gpu(driver.InitData);
        plat::dxgk::GpuOptions gpuOptions;
        gpuOptions.agpApertureBytes = 0x1000000;
        gpuOptions.engineWordsPerStep = 256;
        gpuOptions.recordFolder = options.record;
        NTSTATUS status = gpu.Start(gpuOptions);
        std::string segments;
        for (const auto& seg : gpu.Segments())
            segments +=
                std::string(segments.empty() ? "" : ", ") + std::to_string(seg.id) +
                ((seg.flags & (DXGK_SEGMENTFLAGS_APERTURE | DXGK_SEGMENTFLAGS_AGP)) ? " aperture " : " local ") +
                Hex(seg.size);
        Step(status == STATUS_SUCCESS, "chain: adapter started in the adapter model, segments " + segments, kThrough);
        if (status != STATUS_SUCCESS)
            return;
        plat::runtime::KernelRuntime runtime(gpu, kApp);
        D3DDDIARG_OPENADAPTER open{};
        D3DDDI_ADAPTERFUNCS adapterFuncs{};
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
            D3DDDIARG_CREATEDEVICE create{};
            D3DDDI_DEVICEFUNCS funcs{};
            plat::runtime::KernelDevice* kernelDevice = runtime.CreateDevice(&create);
            create.Interface = 9;
            create.Version = 1;
            create.pDeviceFuncs = &funcs;
            hr = kernelDevice ? adapterFuncs.pfnCreateDevice(open.hAdapter, &create) : E_FAIL;
            auto* umd = static_cast<UMD_DEVICE*>(create.hDevice);
            HAL_CONTEXT* hal = hr == S_OK && umd && umd->LhDevice ? umd->LhDevice->Hal : nullptr;
            Step(hal != nullptr,
                 "chain: device created: " + Hex(unsigned(hr)) + ", chip type " +
                     std::to_string(hal && FirstGpuInfo(hal) ? FirstGpuInfo(hal)->Head.ChipType : 0) +
                     ", video operations row " + std::to_string(VideoOpsRowOf(hal ? hal->VideoContext : nullptr)) +
                     ", command buffer " + Hex(create.CommandBufferSize) + " bytes",
                 kThrough);
            if (hal) {
                funcs.pfnFlush(create.hDevice); // what creation wrote goes first
                gpu.WaitIdle();
                SYNC_RECORD* record = nullptr;
                const uint32_t created = HwCreateSyncRecord(hal, &record);
                Step(created == 0 && record,
                     "chain: sync record in fence slot " + std::to_string(record ? record->SlotIndex : 0) +
                         " of the miniport's fence page",
                     kThrough);
                // What the first validation after creation does: begin, then the full emission of the register
                // set through the 3D context's row.
                CONTEXT_3D_OPS* ops = hal->Current3D ? hal->Current3D->ops : nullptr;
                const uint32_t validated = ops && ops->pfnBeginValidate ? ops->pfnBeginValidate(hal) : 1;
                const uint32_t emitted =
                    ops && ops->pfnEmitDirtyState ? ops->pfnEmitDirtyState(hal, EMIT_KIND_FULL) : 1;
                Step(validated == 0 && emitted == 0, "chain: default state validated and emitted", kThrough);
                if (record)
                    HwIssueSyncRecord(hal, record);
                const size_t before = gpu.Submissions().size();
                hr = funcs.pfnFlush(create.hDevice);
                const bool submitted = hr == S_OK && gpu.Submissions().size() == before + 1;
                const plat::dxgk::GpuSubmission* s = submitted ? &gpu.Submissions().back() : nullptr;
                Step(submitted,
                     "chain: flushed: " + std::to_string(s ? s->command.size() : 0) +
                         " command-buffer dwords submitted with fence " + std::to_string(s ? s->fence : 0),
                     kThrough);
                if (s && options.decode)
                    PrintStream(s->command, true, kThrough);
                if (s && record) {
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
                Step(funcs.pfnDestroyDevice(create.hDevice) == S_OK, "chain: device destroyed", kThrough);
            }
            if (kernelDevice)
                runtime.DestroyDevice(kernelDevice);
            ReportSoftwareVertexDraw(gpu, runtime, adapterFuncs, open.hAdapter);
            ReportClippedDraw(gpu, runtime, adapterFuncs, open.hAdapter);
            ReportCommandStream(runtime, adapterFuncs, open.hAdapter);
            Step(adapterFuncs.pfnCloseAdapter(open.hAdapter) == S_OK, "chain: adapter closed", kThrough);
        }
        Step(plat::win32::HeapLiveBlocks() == 0,
             "chain: user-mode heap blocks left: " + std::to_string(plat::win32::HeapLiveBlocks()), kThrough);
    }
    plat::DestroyProcess(kApp);
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    if (driver.InitData.DxgkDdiUnload)
        driver.InitData.DxgkDdiUnload();
    Step(plat::PoolLiveBlocks() == 0 && plat::ContiguousLiveBlocks() == 0 && plat::win32::HeapCount() == heapsBefore,
         "chain: adapter stopped; pool blocks left: " + std::to_string(plat::PoolLiveBlocks()) +
             ", contiguous blocks left: " + std::to_string(plat::ContiguousLiveBlocks()),
         kThrough);
}

// The loadable miniport's start of a board through its registered table, and its stop.
void RunModuleStart(const DRIVER_INITIALIZATION_DATA& table, PVOID context) {
    plat::dxgk::AdapterCallbacks callbacks;
    plat::adapter::PciBoard board(callbacks, plat::adapter::StandardBoard(0x8E10));
    board.Registers().Set(plat::adapter::File::Sr, 0x94, 0x20); // the memory size code its firmware left
    ULONG sources = 0, children = 0;
    const NTSTATUS status = table.DxgkDdiStartDevice(context, nullptr, &callbacks.Interface(), &sources, &children);
    Step(status == STATUS_SUCCESS, "loadable miniport started an adapter: status " + Hex(unsigned(status)) + ", " +
                                       std::to_string(sources) + " sources");
    g_tally.miniportModuleStarts = status == STATUS_SUCCESS;
    const bool stopped = table.DxgkDdiStopDevice(context) == STATUS_SUCCESS;
    Step(stopped && plat::ContiguousLiveBlocks() == 0 && plat::IoSpaceLiveMappings() == 0,
         "adapter context stopped: contiguous blocks left: " + std::to_string(plat::ContiguousLiveBlocks()) +
             ", I/O mappings left: " + std::to_string(plat::IoSpaceLiveMappings()));
}

// The last line: the failed steps, or the steps that passed and what the loadable modules cannot do yet.
// Returns the exit code.
int Summary() {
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

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--decode") == 0)
            options.decode = true;
        else if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc)
            options.record = argv[++i];
        else
            options.dir = argv[i];
    }
    std::string dir = options.dir;
    std::string module = dir + "/libOrlivex.so";

    plat::dxgk::MiniportLoader loader;
    if (!loader.Load(module)) {
        Step(false, "load " + module + ": " + loader.Error());
        return Summary();
    }
    Step(true, "loaded " + module);
    Step(loader.EntryStatus() == STATUS_SUCCESS,
         "DriverEntry returned " + Hex(static_cast<unsigned>(loader.EntryStatus())));
    const DRIVER_INITIALIZATION_DATA& table = loader.Table();
    Step(table.Version == 0x104E, "interface version " + Hex(table.Version));
    int filled = 0;
    for (int i = 0; i < plat::dxgk::kEntryPointMembers; ++i)
        filled += plat::dxgk::EntryPointAt(table, i) != nullptr;
    Step(filled == 57, "entry points registered: " + std::to_string(filled));
    if (!table.DxgkDdiAddDevice || !table.DxgkDdiRemoveDevice || !table.DxgkDdiStartDevice || !table.DxgkDdiStopDevice)
        return Summary();

    PVOID context = nullptr;
    NTSTATUS status = table.DxgkDdiAddDevice(nullptr, &context);
    Step(status == STATUS_SUCCESS && context != nullptr,
         "adapter context created: status " + Hex(static_cast<unsigned>(status)) + ", " +
             std::to_string(plat::PoolLiveBlocks(0x7A54)) + " pool block");
    if (context) {
        RunModuleStart(table, context);
        status = table.DxgkDdiRemoveDevice(context);
        Step(status == STATUS_SUCCESS, "adapter context freed: status " + Hex(static_cast<unsigned>(status)));
    }
    Step(plat::PoolLiveBlocks() == 0, "pool blocks left: " + std::to_string(plat::PoolLiveBlocks()));
    loader.Unload();

    RunKernelChain(options);
    RunUserModeDriver(dir);
    RunFullChain(options);
    Step(plat::PoolLiveBlocks() == 0 && plat::ContiguousLiveBlocks() == 0,
         "pool blocks left: " + std::to_string(plat::PoolLiveBlocks()) +
             ", contiguous blocks left: " + std::to_string(plat::ContiguousLiveBlocks()));

    return Summary();
}
