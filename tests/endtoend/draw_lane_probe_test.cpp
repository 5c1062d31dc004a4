// Draws from buffers that change only their own arguments may be written from words the driver kept from an earlier
// draw. These sequences do what a careless or hostile application does between such draws: rename a buffer through a
// DISCARD lock, write it with NOOVERWRITE, bind the same buffer with another offset or stride, destroy a buffer and
// make another, bind other indices (32-bit ones), read a second stream, submit, present, change the render target
// or the depth surface, apply a state block, clear, blit, draw on a second device of the process, and name starts
// and counts at the edge of the buffers (the last allowed, the first refused, products that wrap 32 bits, negative
// base vertices, index ranges past the buffer). Every sequence runs twice on a fresh session: as the application
// makes it, and with every draw sent the full way (a non-indexed draw handed an edge-flag word of "no flags", an
// indexed draw naming no index range). The command buffers, their patch lists, the allocations they name, the DMA
// buffers after patching and the frame shown must be the same; the adapter model records no fetch outside the
// submission's allocations. A draw Direct3D 9 refuses (D3DERR_INVALIDCALL) is left out of the full-way run: that the
// runs still match shows the refused draw wrote nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orx_build_paths.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "tools/lib/command_stream.h"
#include "tools/lib/loaded_run.h"
#include "tools/lib/loaded_session.h"

namespace draw_lane_probe_test {
namespace {

namespace run = orx_tools::loaded_run;

// D3DPRIMITIVETYPE
constexpr uint32_t kTriangleList = 4, kTriangleStrip = 5;
constexpr uint32_t kFormatVertexData = 100, kFormatIndex16 = 101, kFormatIndex32 = 102; // D3DDDIFMT_*
constexpr uint32_t kFormatD24S8 = 75;
constexpr uint32_t kNoIndexRange = 0xFFFFFFFFu; // MinIndex of an indexed draw that names no range
constexpr uint32_t kNoFlagWord = 0xFFFFFFFFu;   // an edge-flag word that flags no edge
constexpr uint32_t kRsFillMode = 8, kFillSolid = 3, kFillWireframe = 2, kRsLighting = 137;
constexpr uint8_t kDeclFloat3 = 2, kDeclColor = 4, kUsagePosition = 0, kUsageColor = 10;
constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086Cu); // D3DERR_INVALIDCALL

struct Vertex {
    float x, y, z;
    uint32_t colour;
};
constexpr uint32_t kStride = sizeof(Vertex);
constexpr uint32_t kVertices = 24;        // each vertex buffer: 24 vertices, 384 bytes
constexpr uint32_t kIndices = 48;         // each index buffer: 48 indices
constexpr uint32_t kLow = 6, kNamed = 12; // every index lies in [6, 18): MinIndex 6, NumVertices 12
constexpr uint32_t kSmallVertices = 12;   // the buffer made in place of a destroyed one
constexpr uint32_t kIndexBytes16 = kIndices * 2, kIndexBytes32 = kIndices * 4;

// A zigzag across the target: any three consecutive vertices make a triangle, each vertex its own colour; `seed`
// moves the shape and the colours (what a new write of the buffer holds).
void WriteZigzag(uint8_t* data, uint32_t vertices, uint32_t seed) {
    const float top = 0.8f - 0.3f * float(seed % 4);
    for (uint32_t i = 0; i < vertices; ++i) {
        const Vertex v{-0.9f + 0.075f * float(i), (i % 2) ? top : top - 0.5f, 0.5f,
                       0xFF000000u | ((i + 7 * seed) * 0x0A1F37u & 0xFFFFFFu)};
        std::memcpy(data + i * kStride, &v, sizeof v);
    }
}

// Index `i` of pattern `p`: all in [kLow, kLow + kNamed).
uint32_t IndexOf(uint32_t p, uint32_t i) {
    return kLow + (p == 0 ? i % kNamed : (i * (p == 1 ? 5 : 7)) % kNamed);
}

enum class Op {
    Draw,
    DrawIndexed,
    LockVertices, // value: lock flags; the bound buffer 0 written with pattern value2
    LockIndices,  // value: lock flags; index buffer `type` (0 or the dynamic 3) written with pattern value2
    Bind,         // stream 0: buffer value (0, 1), first vertex value2, stride kStride * type
    Indices,      // value: 0, 1, 3 (16-bit; 3 dynamic) or 2 (32-bit)
    TwoStreams,   // positions from stream 0, colours from stream 1 (buffer 1)
    Recreate,     // buffer 0 destroyed, another of value vertices made and bound in its place
    Destroy,      // vertex buffer 0 (value 0) or index buffer 0 (value 1) destroyed, nothing bound in its place
    Submit,
    Present,
    Target,     // render target 0: value 1 the second target, 0 the session's
    Depth,      // value 1 the depth surface bound, 0 none
    StateBlock, // the block recorded at the start applied (wireframe, stream 0 from buffer 1 at vertex 2)
    Clear,
    Blt,
    OtherDevice // three draws on the process's second device
};

struct Step {
    Op op = Op::Draw;
    uint32_t type = kTriangleList, start = 0, primitives = 1; // start: start vertex, or start index
    int32_t base = 0;
    uint32_t minIndex = kLow, vertices = kNamed;
    uint32_t value = 0, value2 = 0;
    HRESULT expect = S_OK;
};
Step Draw(uint32_t type, uint32_t start, uint32_t primitives, HRESULT expect = S_OK) {
    return {Op::Draw, type, start, primitives, 0, kLow, kNamed, 0, 0, expect};
}
Step Indexed(int32_t base, uint32_t startIndex, uint32_t primitives, HRESULT expect = S_OK, uint32_t minIndex = kLow,
             uint32_t vertices = kNamed) {
    return {Op::DrawIndexed, kTriangleList, startIndex, primitives, base, minIndex, vertices, 0, 0, expect};
}
Step Do(Op op, uint32_t value = 0, uint32_t value2 = 0, uint32_t type = 1) {
    return {op, type, 0, 1, 0, kLow, kNamed, value, value2, S_OK};
}
// Three draws after a change: the first validates, the second prepares the short way, the third on take it.
std::vector<Step> Run3(uint32_t a, uint32_t b, uint32_t c) {
    return {Draw(kTriangleList, a, 1), Draw(kTriangleList, b, 1), Draw(kTriangleList, c, 1)};
}
std::vector<Step> Indexed3(int32_t a, int32_t b, int32_t c) {
    return {Indexed(a, 0, 1), Indexed(b, 3, 1), Indexed(c, 6, 2)};
}
// Twelve vertices within reach (a buffer of 12, or 24 read at twice the stride): only base vertex -6 puts the named
// range [6, 18) on them.
std::vector<Step> NarrowIndexed() {
    return {Indexed(-6, 0, 1), Indexed(-6, 3, 1), Indexed(-6, 6, 2), Indexed(-5, 0, 1, kInvalidCall),
            Indexed(-6, 9, 1)};
}
std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

struct Outcome {
    std::vector<plat::dxgk::GpuSubmission> submissions;
    orx_tools::LoadedRunFrame frame;
    D3DKMT_HANDLE firstHandle = 0; // the least allocation handle the run's submissions name
    bool ok = false;
};

// Allocation handles as distances from `first`: each session numbers its allocations on from the last one's.
std::vector<int64_t> Relative(const std::vector<D3DKMT_HANDLE>& handles, D3DKMT_HANDLE first) {
    std::vector<int64_t> out;
    for (const D3DKMT_HANDLE h : handles)
        out.push_back(h == 0 ? -1 : int64_t{h} - int64_t{first});
    return out;
}

// What a run makes before its steps, on the session's device.
struct Resources {
    D3DDDI_HANDLE buffers[2] = {};
    D3DDDI_HANDLE indices[4] = {};
    D3DDDI_HANDLE twoStreams = nullptr, target2 = nullptr, depth = nullptr, checker = nullptr;
    uint32_t block = 0;
    uint32_t made = 0;
};

bool LockAndWrite(run::Device& d, D3DDDI_HANDLE resource, uint32_t flags, uint32_t bytes,
                  const std::function<void(uint8_t*)>& write) {
    D3DDDIARG_LOCK lock{};
    lock.hResource = resource;
    lock.Flags = flags;
    EXPECT_EQ(d.funcs.pfnLock(d.handle, &lock), S_OK);
    if (!lock.pSurfData)
        return false;
    std::vector<uint8_t> data(bytes);
    write(data.data());
    std::memcpy(lock.pSurfData, data.data(), bytes);
    const D3DDDIARG_UNLOCK unlock{resource, 0, 0};
    EXPECT_EQ(d.funcs.pfnUnlock(d.handle, &unlock), S_OK);
    return true;
}

// Vertex buffer 0 is dynamic: their DISCARD and NOOVERWRITE locks are honoured.
D3DDDI_HANDLE MakeVertices(run::Device& d, uint32_t vertices, uint32_t seed, uintptr_t id, bool dynamic) {
    HRESULT made = S_OK;
    const D3DDDI_HANDLE b = d.CreateResource("vertices", kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY,
                                             D3DDDI_RESOURCE_VERTEXBUFFER | (dynamic ? D3DDDI_RESOURCE_DYNAMIC : 0),
                                             vertices * kStride, 1, id, &made);
    EXPECT_NE(b, nullptr) << std::hex << made;
    if (b)
        LockAndWrite(d, b, 0, vertices * kStride, [&](uint8_t* p) { WriteZigzag(p, vertices, seed); });
    return b;
}

void WriteIndexPattern(uint8_t* p, uint32_t pattern, uint32_t size) {
    for (uint32_t i = 0; i < kIndices; ++i) {
        const uint32_t v = IndexOf(pattern, i);
        if (size == 2) {
            const auto s = static_cast<uint16_t>(v);
            std::memcpy(p + 2 * i, &s, 2);
        } else {
            std::memcpy(p + 4 * i, &v, 4);
        }
    }
}

void BindStream(run::Device& d, uint32_t stream, D3DDDI_HANDLE buffer, uint32_t firstVertex, uint32_t stride) {
    const D3DDDIARG_SETSTREAMSOURCE source{stream, buffer, firstVertex * kStride, stride};
    EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &source), S_OK);
}

void BindIndices(run::Device& d, const Resources& r, uint32_t which) {
    const D3DDDIARG_SETINDICES set{r.indices[which], which == 2 ? 4u : 2u};
    EXPECT_EQ(d.funcs.pfnSetIndices(d.handle, &set), S_OK);
}

void SetFill(run::Device& d, uint32_t fill) {
    const D3DDDIARG_RENDERSTATE rs{kRsFillMode, fill};
    EXPECT_EQ(d.funcs.pfnSetRenderState(d.handle, &rs), S_OK);
}

bool Prepare(run::Session& session, Resources* r) {
    run::Device& d = session.Driver();
    for (uint32_t b = 0; b < 2; ++b)
        r->buffers[b] = MakeVertices(d, kVertices, b, 0x7A01 + b, b == 0);
    // Index buffers 0 and 1 of 16-bit indices, 2 of 32-bit ones, 3 of 16-bit ones and dynamic.
    for (uint32_t b = 0; b < 4; ++b) {
        HRESULT made = S_OK;
        const uint32_t size = b == 2 ? 4 : 2;
        r->indices[b] = d.CreateResource("indices", b == 2 ? kFormatIndex32 : kFormatIndex16, D3DDDIPOOL_VIDEOMEMORY,
                                         D3DDDI_RESOURCE_INDEXBUFFER | (b == 3 ? D3DDDI_RESOURCE_DYNAMIC : 0),
                                         kIndices * size, 1, 0x7A11 + b, &made);
        EXPECT_NE(r->indices[b], nullptr) << std::hex << made;
        if (!r->indices[b])
            return false;
        LockAndWrite(d, r->indices[b], 0, kIndices * size, [&](uint8_t* p) { WriteIndexPattern(p, b % 3, size); });
    }
    HRESULT made = S_OK;
    r->target2 = d.CreateResource("target.2", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_RENDERTARGET,
                                  run::kWidth, run::kHeight, 0x7A21, &made);
    r->depth = d.CreateResource("depth.2", kFormatD24S8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_ZBUFFER, run::kWidth,
                                run::kHeight, 0x7A22, &made);
    r->checker = run::CreateChecker(d).surface;
    const D3DDDIVERTEXELEMENT elements[2] = {{0, 0, kDeclFloat3, 0, kUsagePosition, 0},
                                             {1, 12, kDeclColor, 0, kUsageColor, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
    EXPECT_EQ(d.funcs.pfnCreateVertexShaderDecl(d.handle, &decl, elements), S_OK);
    r->twoStreams = decl.ShaderHandle;
    if (!r->buffers[0] || !r->buffers[1] || !r->target2 || !r->depth || !r->checker || !r->twoStreams)
        return false;
    // Fixed function, unlit: the vertices carry their colour.
    EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, nullptr), S_OK);
    EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
    const D3DDDIARG_RENDERSTATE unlit{kRsLighting, 0};
    EXPECT_EQ(d.funcs.pfnSetRenderState(d.handle, &unlit), S_OK);
    // The state block: wireframe, stream 0 from buffer 1 at its vertex 2; what recording left is set back.
    D3DHAL_DP2STATESET set{D3DHAL_STATESETBEGIN, 0, 0};
    EXPECT_EQ(d.funcs.pfnStateSet(d.handle, &set), S_OK);
    r->block = set.dwParam;
    SetFill(d, kFillWireframe);
    BindStream(d, 0, r->buffers[1], 2, kStride);
    set = {D3DHAL_STATESETEND, r->block, 0};
    EXPECT_EQ(d.funcs.pfnStateSet(d.handle, &set), S_OK);
    SetFill(d, kFillSolid);
    BindStream(d, 0, r->buffers[0], 0, kStride);
    BindIndices(d, *r, 0);
    EXPECT_EQ(run::ClearTarget(d), S_OK);
    return true;
}

// Runs `steps` on a fresh session. `forceFull`: every draw the full way, and the draws the application is refused
// left out.
Outcome RunSequence(const std::vector<Step>& steps, bool forceFull) {
    Outcome out;
    run::Session session(ORX_MODULE_DIR);
    EXPECT_TRUE(session.Ok());
    if (!session.Ok())
        return out;
    run::Device& d = session.Driver();
    run::Device* other = session.AddDevice();
    EXPECT_NE(other, nullptr);
    Resources r;
    if (!other || !Prepare(session, &r))
        return out;
    EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
    EXPECT_EQ(other->funcs.pfnFlush(other->handle), S_OK);
    const size_t from = session.Gpu().Submissions().size();
    const uint32_t* flags = forceFull ? &kNoFlagWord : nullptr;
    size_t index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (s.op) {
            case Op::Draw: {
                if (forceFull && s.expect != S_OK)
                    break;
                const D3DDDIARG_DRAWPRIMITIVE draw{s.type, s.start, s.primitives};
                EXPECT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &draw, flags), s.expect)
                    << "start " << s.start << " primitives " << s.primitives;
                break;
            }
            case Op::DrawIndexed: {
                if (forceFull && s.expect != S_OK)
                    break;
                const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{s.type,     s.base,  forceFull ? kNoIndexRange : s.minIndex,
                                                          s.vertices, s.start, s.primitives};
                EXPECT_EQ(d.funcs.pfnDrawIndexedPrimitive(d.handle, &draw), s.expect)
                    << "base " << s.base << " start index " << s.start << " primitives " << s.primitives << " range "
                    << s.minIndex << "+" << s.vertices;
                break;
            }
            case Op::LockVertices:
                LockAndWrite(d, r.buffers[0], s.value, kVertices * kStride,
                             [&](uint8_t* p) { WriteZigzag(p, kVertices, s.value2); });
                break;
            case Op::LockIndices:
                LockAndWrite(d, r.indices[s.type], s.value, kIndexBytes16,
                             [&](uint8_t* p) { WriteIndexPattern(p, s.value2, 2); });
                break;
            case Op::Bind:
                BindStream(d, 0, r.buffers[s.value], s.value2, kStride * s.type);
                break;
            case Op::Indices:
                BindIndices(d, r, s.value);
                break;
            case Op::TwoStreams:
                EXPECT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, r.twoStreams), S_OK);
                BindStream(d, 1, r.buffers[1], 0, kStride);
                break;
            case Op::Recreate: {
                if (const D3DDDI_HANDLE old = r.buffers[0]) {
                    EXPECT_EQ(d.funcs.pfnDestroyResource(d.handle, old), S_OK);
                    std::erase(d.resources, old);
                }
                r.buffers[0] = MakeVertices(d, s.value, 3, 0x7B01 + r.made++, true);
                BindStream(d, 0, r.buffers[0], 0, kStride);
                break;
            }
            case Op::Destroy: {
                D3DDDI_HANDLE& gone = s.value == 0 ? r.buffers[0] : r.indices[0];
                EXPECT_EQ(d.funcs.pfnDestroyResource(d.handle, gone), S_OK);
                std::erase(d.resources, gone);
                gone = nullptr;
                break;
            }
            case Op::Submit:
                EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
                break;
            case Op::Present: {
                D3DDDIARG_PRESENT present{};
                present.hSrcResource = session.Target();
                EXPECT_EQ(d.funcs.pfnPresent(d.handle, &present), S_OK);
                break;
            }
            case Op::Target: {
                const D3DDDIARG_SETRENDERTARGET rt{0, s.value ? r.target2 : session.Target(), 0};
                EXPECT_EQ(d.funcs.pfnSetRenderTarget(d.handle, &rt), S_OK);
                break;
            }
            case Op::Depth: {
                const D3DDDIARG_SETDEPTHSTENCIL z{s.value ? r.depth : nullptr};
                EXPECT_EQ(d.funcs.pfnSetDepthStencil(d.handle, &z), S_OK);
                break;
            }
            case Op::StateBlock: {
                D3DHAL_DP2STATESET set{D3DHAL_STATESETEXECUTE, r.block, 0};
                EXPECT_EQ(d.funcs.pfnStateSet(d.handle, &set), S_OK);
                break;
            }
            case Op::Clear:
                EXPECT_EQ(run::ClearTarget(d), S_OK);
                break;
            case Op::Blt:
                EXPECT_EQ(run::BlitChecker(d, r.checker, session.Target()), S_OK);
                break;
            case Op::OtherDevice:
                for (uint32_t k = 0; k < 3; ++k) {
                    const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, 1};
                    EXPECT_EQ(other->funcs.pfnDrawPrimitive(other->handle, &draw, flags), S_OK);
                }
                break;
        }
    }
    EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
    EXPECT_EQ(other->funcs.pfnFlush(other->handle), S_OK);
    // Back to the session's target for the frame shown.
    const D3DDDIARG_SETRENDERTARGET rt{0, session.Target(), 0};
    EXPECT_EQ(d.funcs.pfnSetRenderTarget(d.handle, &rt), S_OK);
    const run::DrawStep shown = session.DrawAndPresent({});
    EXPECT_TRUE(shown.waited);
    EXPECT_TRUE(shown.faults.empty()) << shown.Describe();
    EXPECT_TRUE(shown.refusals.empty()) << shown.Describe();
    const auto& all = session.Gpu().Submissions();
    out.submissions.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    out.frame = shown.frame;
    for (const plat::dxgk::GpuSubmission& g : out.submissions)
        for (const D3DKMT_HANDLE h : g.allocations)
            if (h != 0 && (out.firstHandle == 0 || h < out.firstHandle))
                out.firstHandle = h;
    out.ok = true;
    return out;
}

std::string Listing(const std::vector<uint32_t>& command) {
    std::string s;
    const bool trailer = command.size() >= 3 && orx_tools::CheckTrailerValid(command);
    for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(command, trailer))
        s += orx_tools::FormatPacket(p) + "\n";
    return s;
}

using O = Op;
constexpr uint32_t kDiscard = D3DDDI_LOCK_DISCARD, kNoOverwrite = D3DDDI_LOCK_NOOVERWRITE;

const Sequence kSequences[] = {
    // Buffers written or renamed between lane draws.
    {"vertex buffer renamed by a DISCARD lock", Join({Run3(0, 3, 6),
                                                      {Do(O::LockVertices, kDiscard, 1)},
                                                      Run3(6, 3, 9),
                                                      {Do(O::LockVertices, kDiscard, 2)},
                                                      Run3(0, 9, 3)})},
    {"vertex buffer written with NOOVERWRITE", Join({Run3(0, 3, 6),
                                                     {Do(O::LockVertices, kNoOverwrite, 2)},
                                                     Run3(6, 3, 9),
                                                     {Do(O::LockVertices, kDiscard, 1)},
                                                     Run3(0, 3, 6)})},
    {"dynamic index buffer renamed by a DISCARD lock", Join({{Do(O::Indices, 3)},
                                                             Indexed3(0, 3, 6),
                                                             {Do(O::LockIndices, kDiscard, 1, 3)},
                                                             Indexed3(6, 0, 3),
                                                             {Do(O::LockIndices, kDiscard, 0, 3)},
                                                             Indexed3(0, 3, 6),
                                                             {Do(O::LockIndices, kNoOverwrite, 2, 3)},
                                                             Indexed3(3, 0, 6)})},
    {"static index buffer locked and written, then a vertex DISCARD", Join({Indexed3(0, 3, 6),
                                                                            {Do(O::LockIndices, 0, 1, 0)},
                                                                            Indexed3(6, 0, 3),
                                                                            {Do(O::LockVertices, kDiscard, 1)},
                                                                            Indexed3(0, 3, 6),
                                                                            {Do(O::LockIndices, kNoOverwrite, 2, 0)},
                                                                            Indexed3(3, 6, 0)})},
    // The same handle bound again; another buffer in place of a destroyed one.
    {"the same buffer rebound with another offset",
     Join({Run3(0, 3, 6), {Do(O::Bind, 0, 3)}, Run3(0, 3, 6), {Do(O::Bind, 0, 0)}, Run3(0, 3, 6)})},
    {"the same buffer rebound with twice the stride", Join({Run3(0, 3, 6),
                                                            {Do(O::Bind, 0, 0, 2)},
                                                            Run3(0, 3, 9),
                                                            {Draw(kTriangleList, 10, 1, kInvalidCall)},
                                                            {Do(O::Bind, 0, 0, 1)},
                                                            Run3(0, 9, 3)})},
    {"a buffer destroyed and a smaller one made and bound", Join({Run3(0, 3, 6),
                                                                  {Do(O::Recreate, kSmallVertices)},
                                                                  Run3(0, 3, 9),
                                                                  {Draw(kTriangleList, 10, 1, kInvalidCall)},
                                                                  {Draw(kTriangleList, 12, 1, kInvalidCall)},
                                                                  {Do(O::Recreate, kVertices)},
                                                                  Run3(9, 12, 21)})},
    {"indices of another buffer, then 32-bit indices", Join({Indexed3(0, 3, 6),
                                                             {Do(O::Indices, 1)},
                                                             Indexed3(0, 3, 6),
                                                             {Do(O::Indices, 2)},
                                                             Indexed3(6, 0, 3),
                                                             {Do(O::Indices, 0)},
                                                             Indexed3(0, 3, 6)})},
    {"the declaration switched to one reading a second stream",
     Join({Indexed3(0, 3, 6), {Do(O::TwoStreams)}, Indexed3(0, 3, 6), Run3(0, 3, 6)})},
    // What happens to the device between.
    {"submission, present, clear and blit between", Join({Run3(0, 3, 6),
                                                          {Do(O::Submit)},
                                                          Run3(3, 6, 9),
                                                          {Do(O::Present)},
                                                          Run3(0, 3, 6),
                                                          {Do(O::Clear)},
                                                          Run3(9, 6, 3),
                                                          {Do(O::Blt)},
                                                          Run3(0, 3, 6),
                                                          Indexed3(0, 3, 6),
                                                          {Do(O::Present)},
                                                          Indexed3(6, 3, 0)})},
    {"render target and depth surface changed between", Join({Run3(0, 3, 6),
                                                              {Do(O::Target, 1)},
                                                              Run3(3, 6, 9),
                                                              {Do(O::Target, 0)},
                                                              Run3(0, 3, 6),
                                                              {Do(O::Depth, 1)},
                                                              Indexed3(0, 3, 6),
                                                              {Do(O::Depth, 0)},
                                                              Indexed3(6, 3, 0)})},
    {"a state block applied between", Join({Run3(0, 3, 6), {Do(O::StateBlock)}, Run3(0, 3, 6), Indexed3(0, 3, 4)})},
    {"a second device drawing between", Join({Run3(0, 3, 6),
                                              {Do(O::OtherDevice)},
                                              Run3(6, 3, 9),
                                              Indexed3(0, 3, 6),
                                              {Do(O::OtherDevice)},
                                              Indexed3(6, 0, 3),
                                              {Do(O::OtherDevice)},
                                              Run3(0, 3, 6)})},
    // Starts and counts at the edge: 24 vertices of 16 bytes, 48 indices, every index in [6, 18).
    {"start vertex and count at the buffer's end",
     Join({Run3(0, 3, 6),
           {Draw(kTriangleList, 21, 1), Draw(kTriangleList, 22, 1, kInvalidCall), Draw(kTriangleList, 0, 8),
            Draw(kTriangleList, 0, 9, kInvalidCall), Draw(kTriangleList, 18, 2),
            Draw(kTriangleList, 19, 2, kInvalidCall), Draw(kTriangleList, 0x10000000u, 1, kInvalidCall),
            Draw(kTriangleList, 0x0FFFFFFFu, 1, kInvalidCall), Draw(kTriangleList, 0xFFFFFFFFu, 1, kInvalidCall),
            Draw(kTriangleList, 3, 0x55555556u, kInvalidCall), Draw(kTriangleList, 21, 1)},
           {Draw(kTriangleStrip, 0, 1), Draw(kTriangleStrip, 3, 2), Draw(kTriangleStrip, 6, 3),
            Draw(kTriangleStrip, 20, 2), Draw(kTriangleStrip, 21, 2, kInvalidCall),
            Draw(kTriangleStrip, 0, 0xFFFFFFFFu, kInvalidCall), Draw(kTriangleStrip, 0xFFFFFFFEu, 1, kInvalidCall),
            Draw(kTriangleStrip, 2, 20)}})},
    {"start index at the index buffer's end, 16- and 32-bit",
     Join({Indexed3(0, 3, 6),
           {Indexed(0, 45, 1), Indexed(0, 46, 1, kInvalidCall), Indexed(0, 0, 16), Indexed(0, 0, 17, kInvalidCall),
            Indexed(0, 0x80000000u, 1, kInvalidCall), Indexed(0, 0x7FFFFFFFu, 1, kInvalidCall),
            Indexed(0, 0xFFFFFFFEu, 1, kInvalidCall), Indexed(0, 45, 1)},
           {Do(O::Indices, 2)},
           Indexed3(0, 3, 6),
           {Indexed(0, 45, 1), Indexed(0, 46, 1, kInvalidCall), Indexed(0, 0x40000000u, 1, kInvalidCall),
            Indexed(0, 0x3FFFFFFFu, 1, kInvalidCall), Indexed(0, 0xC0000000u, 1, kInvalidCall), Indexed(0, 45, 1)}})},
    {"index range past the buffer",
     Join({Indexed3(0, 3, 6),
           {Indexed(0, 0, 1, S_OK, kLow, kVertices - kLow), Indexed(0, 0, 1, kInvalidCall, kLow, kVertices - kLow + 1),
            Indexed(0, 0, 1, kInvalidCall, 0xFFFFFFFEu, 3), Indexed(0, 0, 1, kInvalidCall, kLow, 0xFFFFFFFFu),
            Indexed(0, 0, 1, kInvalidCall, 0x80000000u, 0x80000000u), Indexed(6, 0, 1, S_OK, kLow, kNamed),
            Indexed(6, 0, 1, kInvalidCall, kLow, kNamed + 1), Indexed(-6, 0, 1, kInvalidCall, kLow - 1, kNamed),
            Indexed(0, 3, 1, S_OK, kLow, kNamed)}})},
    {"draws that name no index range between draws that do, from the held base and another",
     Join({Indexed3(0, 3, 6),
           {Indexed(0, 0, 1, S_OK, kNoIndexRange, 0), Indexed(0, 3, 1), Indexed(0, 0, 1, S_OK, kNoIndexRange, kNamed),
            Indexed(6, 0, 1), Indexed(0, 3, 1, S_OK, kNoIndexRange, 0), Indexed(6, 0, 1),
            Indexed(0, 0, 2, S_OK, kNoIndexRange, kNamed), Indexed(0, 3, 1)}})},
};

// Negative base vertices: the indices name vertices at or past the base's distance before the stream's start.
const Sequence kNegativeBaseSequences[] = {
    {"one indexed draw at base vertex -6", {Indexed(-6, 0, 1)}},
    {"indexed, the same buffer rebound with another offset and stride", Join({Indexed3(0, 3, 6),
                                                                              {Do(O::Bind, 0, 2)},
                                                                              Indexed3(0, 3, 4),
                                                                              {Indexed(5, 0, 1, kInvalidCall)},
                                                                              {Do(O::Bind, 0, 0, 2)},
                                                                              NarrowIndexed()})},
    {"indexed, a buffer destroyed and another made and bound", Join({Indexed3(0, 3, 6),
                                                                     {Do(O::Recreate, kVertices)},
                                                                     Indexed3(6, 3, 0),
                                                                     {Do(O::Recreate, kSmallVertices)},
                                                                     NarrowIndexed()})},
    {"negative base vertices from a stream bound 6 vertices in",
     {Do(O::Bind, 0, 6), Indexed(0, 0, 1), Indexed(-3, 3, 1), Indexed(-6, 6, 2), Indexed(-1, 0, 1), Indexed(-6, 9, 1),
      Indexed(1, 0, 1, kInvalidCall), Do(O::Bind, 0, 0), Indexed(0, 0, 1), Indexed(3, 3, 1), Indexed(6, 6, 1)}},
    {"the bound buffers destroyed, nothing bound in their place",
     Join({Run3(0, 3, 6),
           Indexed3(0, 3, 6),
           {Do(O::Destroy, 1)},
           {Indexed(0, 0, 1, kInvalidCall), Indexed(3, 3, 1, kInvalidCall), Draw(kTriangleList, 9, 1)},
           {Do(O::Indices, 1)},
           Indexed3(0, 3, 6),
           Run3(0, 3, 6),
           {Do(O::Destroy, 0)},
           {Draw(kTriangleList, 0, 1, kInvalidCall), Draw(kTriangleList, 3, 1, kInvalidCall),
            Indexed(0, 0, 1, kInvalidCall)},
           {Do(O::Recreate, kVertices)},
           Run3(0, 3, 6),
           Indexed3(0, 3, 6)})},
    // Other indices, a second stream.
    {"base vertex negative and at the buffer's end",
     Join({Indexed3(0, 3, 6),
           {Indexed(-6, 0, 1), Indexed(-7, 0, 1, kInvalidCall), Indexed(-3, 3, 1), Indexed(6, 0, 1),
            Indexed(7, 0, 1, kInvalidCall), Indexed(INT32_MAX, 0, 1, kInvalidCall),
            Indexed(INT32_MIN, 0, 1, kInvalidCall), Indexed(-0x10000000, 0, 1, kInvalidCall),
            Indexed(0x10000000, 0, 1, kInvalidCall), Indexed(-6, 6, 2), Indexed(-5, 0, 1)}})},
};

// A stream read at stride 0 (every vertex the first), then bound again at its own stride.
const Sequence kStrideZeroSequences[] = {
    {"three draws at stride 0, then starts moving at stride 16",
     Join({{Do(O::Bind, 0, 0, 0)}, Run3(0, 3, 6), {Do(O::Bind, 0, 0, 1)}, Run3(9, 3, 6)})},
    {"the same buffer rebound with stride 0 (every vertex the first)", Join({Run3(0, 3, 6),
                                                                             {Do(O::Bind, 0, 4, 0)},
                                                                             Run3(0, 3, 6),
                                                                             Indexed3(0, 3, 6),
                                                                             {Do(O::Bind, 0, 0, 1)},
                                                                             Run3(9, 3, 6)})},
};

// `words`: the submissions' words and lists are compared too. A draw whose base vertex puts a stream's start before
// its buffer is drawn from a base inside it with its indices moved (from the range it names, or the range its
// indices span where it names none), so such sequences are held to their pixels and their submissions' count.
void ExpectTheFullWay(const Sequence& s, bool words = true) {
    {
        SCOPED_TRACE(s.name);
        const Outcome usual = RunSequence(s.steps, false);
        const Outcome full = RunSequence(s.steps, true);
        ASSERT_TRUE(usual.ok && full.ok);
        ASSERT_EQ(usual.submissions.size(), full.submissions.size());
        for (size_t i = 0; i < usual.submissions.size(); ++i) {
            SCOPED_TRACE("submission " + std::to_string(i));
            const plat::dxgk::GpuSubmission &a = usual.submissions[i], &b = full.submissions[i];
            EXPECT_FALSE(a.aborted);
            EXPECT_FALSE(b.aborted);
            if (!words)
                continue;
            EXPECT_EQ(a.command, b.command) << "as made:\n"
                                            << Listing(a.command) << "full way:\n"
                                            << Listing(b.command);
            ASSERT_EQ(a.patches.size(), b.patches.size());
            for (size_t k = 0; k < a.patches.size(); ++k) {
                EXPECT_EQ(a.patches[k].AllocationIndex, b.patches[k].AllocationIndex) << "entry " << k;
                EXPECT_EQ(a.patches[k].PatchOffset, b.patches[k].PatchOffset) << "entry " << k;
                EXPECT_EQ(a.patches[k].AllocationOffset, b.patches[k].AllocationOffset) << "entry " << k;
                EXPECT_EQ(a.patches[k].DriverId, b.patches[k].DriverId) << "entry " << k;
                EXPECT_EQ(a.patches[k].SlotId, b.patches[k].SlotId) << "entry " << k;
            }
            EXPECT_EQ(Relative(a.allocations, usual.firstHandle), Relative(b.allocations, full.firstHandle));
            EXPECT_EQ(a.allocationAddresses, b.allocationAddresses);
            EXPECT_EQ(a.dma, b.dma);
        }
        EXPECT_EQ(usual.frame.pixels.size(), full.frame.pixels.size());
        EXPECT_TRUE(usual.frame.pixels == full.frame.pixels);
    }
}

TEST(DrawLaneProbe, WordsListsAndPixelsAreThoseOfTheFullWay) {
    for (const Sequence& s : kSequences)
        ExpectTheFullWay(s);
}

TEST(DrawLaneProbe, AfterStrideZeroWordsListsAndPixelsAreThoseOfTheFullWay) {
    for (const Sequence& s : kStrideZeroSequences)
        ExpectTheFullWay(s);
}

TEST(DrawLaneProbe, NegativeBaseVertexPixelsAreThoseOfTheFullWay) {
    for (const Sequence& s : kNegativeBaseSequences)
        ExpectTheFullWay(s, false);
}

} // namespace
} // namespace draw_lane_probe_test
