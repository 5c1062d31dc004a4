// Software vertex processing at draw time: vertices per second through SwvpProcessVerticesForHalDraw for a
// transform-only and a lit vs_1_1 shader, read from application memory. Generated code runs only in the
// 32-bit build, so the benchmarks register only there; elsewhere the program has none, and its smoke run
// reports skipped.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "platform/win32/control.h"

namespace {

#if defined(__i386__)
// vs_1_1: oPos = m4x4(v0, c0), oD0 = v1 (position float3, packed colour).
const uint32_t kTransform[] = {
    0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x0000001F, 0x8000000A, 0x900F0001, 0x00000014,
    0xC00F0000, 0x90E40000, 0xA0E40000, 0x00000001, 0xD00F0000, 0x90E40001, 0x0000FFFF,
};
// vs_1_1: oPos = m4x4(v0, c0), oD0 = max(dot(v1, c4), c5.x) x c6 (position and normal float3).
const uint32_t kLit[] = {
    0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x0000001F, 0x80000003,
    0x900F0001, 0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000, // m4x4 oPos, v0, c0
    0x00000008, 0x800F0000, 0x90E40001, 0xA0E40004,             // dp3 r0, v1, c4
    0x0000000B, 0x800F0000, 0x80E40000, 0xA0000005,             // max r0, r0, c5.x
    0x00000005, 0xD00F0000, 0x80E40000, 0xA0E40006,             // mul oD0, r0, c6
    0x0000FFFF,
};

constexpr uint8_t kFloat3 = 2, kColour = 4;
// These values must equal the usage numbers in the dcl tokens above, since that is how an element
// finds its shader register: 0x80000000 declares usage 0 for v0, and v1 is declared by 0x80000003
// (normal) in kLit and by 0x8000000A (10, colour) in kTransform.
constexpr uint8_t kUsagePosition = 0, kUsageNormal = 3, kUsageColour = 10;

HW_DECL_ELEMENT Element(uint16_t offset, uint16_t size, uint8_t format, uint8_t usage, uint8_t slot) {
    HW_DECL_ELEMENT e{};
    e.Offset = offset;
    e.Size = size;
    e.Format = format;
    e.Usage = usage;
    e.InputSlot = slot;
    return e;
}

// One device with one shader and its declaration, vertices in application memory.
struct DEVICE {
    // The unique_ptrs own these objects, while the links set in the constructor (Current3D,
    // vsTable, currentHwDecl, the stream address) are plain pointers into this struct and its
    // members, so a DEVICE must stay where it was built.
    std::unique_ptr<HAL_CONTEXT> hal = std::make_unique<HAL_CONTEXT>();
    std::unique_ptr<CONTEXT_3D> c = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<HW_VERTEX_DECL> decl = std::make_unique<HW_VERTEX_DECL>();
    CONTEXT_3D_OPS ops{};
    VS_OBJECT_ENTRY table[3]{};
    std::vector<uint8_t> vertices;

    // Needs the private heap and SwvpInitialize to be in place already. The token array is not
    // copied, so it must outlive the device.
    DEVICE(const uint32_t* tokens, uint32_t bytes, bool lit, uint32_t count) {
        hal->Current3D = c.get();
        // The table pointer sits one entry in, so that handles from -1 to 1 are valid indexes: one
        // negative slot and two from zero up. Handle 1, chosen below as the current shader, is
        // therefore table[2].
        c->vsTable = table + 1;
        c->vsPositiveCount = 2;
        c->vsNegativeCount = 1;
        c->ops = &ops;
        ops.pfnLayoutSwVertexOutput = LayoutSwVertexOutput;
        table[2].InUse = 1;
        table[2].TokenCopy = const_cast<uint32_t*>(tokens);
        table[2].TokenCopySize = bytes;
        c->currentVertexShader = 1;
        c->currentHwDecl = decl.get();
        // A lit vertex is two float3 values, 12 + 12 = 24 bytes; the other is a float3 and a
        // packed colour, 12 + 4 = 16 bytes.
        const uint16_t stride = lit ? 24 : 16;
        decl->Elements[0] = Element(0, 12, kFloat3, kUsagePosition, 0);
        decl->Elements[1] = lit ? Element(12, 12, kFloat3, kUsageNormal, 1) : Element(12, 4, kColour, kUsageColour, 1);
        decl->ElementCount = 2;
        decl->StreamCount = 1;
        decl->Streams[0] = HW_DECL_STREAM{0, 0, stride};
        decl->StreamMask = 0x1;
        c->viewport = CONTEXT3D_VIEWPORT{0, 0, 640, 480, 0.0f, 1.0f};
        // Rows 0 to 3 are the identity, so oPos is the input position with w = 1. Rows 4 to 6 feed
        // the lit shader: with the normal (0, 0.6, 0.8) used below, the dot product with c4 is
        // 0.8, the floor c5.x = 0 leaves it alone, and c6 scales it to (0.8, 0.4, 0.2, 0.8).
        const float constants[7][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0},       {0, 0, 0, 1},
                                       {0, 0, 1, 0}, {0, 0, 0, 0}, {1, 0.5f, 0.25f, 1}};
        std::memcpy(c->vsFloatConstants[0], constants, sizeof constants);
        vertices.assign(size_t{count} * stride, 0);
        for (uint32_t i = 0; i < count; ++i) {
            // Positions spread with the index: vertex 100 is at (0.1, -0.2, 0.5). With w = 1, y
            // passes -1 near index 500, so most vertices of the largest run lie outside the clip
            // volume. The unlit case copies only the position and leaves its colour at zero.
            const float v[6] = {0.001f * i, -0.002f * i, 0.5f, 0.0f, 0.6f, 0.8f};
            std::memcpy(vertices.data() + size_t{i} * stride, v, lit ? 24 : 12);
        }
        // The stream refers straight to the vector's storage, so the vector must not be resized
        // after this point.
        c->streams[0].cpuAddress = vertices.data();
        c->streams[0].stride = stride;
        SwvpCreateContext(&c->swvpContext);
        void* block = nullptr;
        // The record is cleared before it is published, so that the destructor can tell from a
        // null Program that no program was made. If the allocation fails, SwRecord keeps its
        // initial null.
        if (AllocTagged(sizeof(VS_SW_RECORD), TAG_ENGINE_3D, &block) == 0 && block) {
            std::memset(block, 0, sizeof(VS_SW_RECORD));
            table[2].SwRecord = static_cast<VS_SW_RECORD*>(block);
        }
    }
    // Programs go before the context they were used with, and each pointer held in the record is
    // released before the record itself. The private heap must still exist here.
    ~DEVICE() {
        if (VS_SW_RECORD* r = table[2].SwRecord) {
            if (r->Program)
                SwvpDestroyProgram(&r->Program);
            FreeTagged(r->OutputFormat);
            FreeTagged(r);
        }
        if (c->swvpContext)
            SwvpDestroyContext(&c->swvpContext);
        FreeTagged(c->vertexScratch);
    }
};

void TimeDraw(benchmark::State& state, const uint32_t* tokens, uint32_t bytes, bool lit) {
    static_assert(SWVP_CAN_EXECUTE);
    plat::win32::ResetWin32();
    CreatePrivateHeap();
    SwvpInitialize();
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    {
        // The inner scope ends the device's life before the process state is reset and the private
        // heap destroyed below.
        DEVICE device(tokens, bytes, lit, count);
        SWVP_DRAW_RECORD record{};
        record.VertexCount = count;
        // One draw before the timed loop shows whether the setup works, with 0 meaning success,
        // and keeps the cost of the first draw out of the figure. After a failure the loop is
        // skipped but the cleanup still runs.
        if (SwvpProcessVerticesForHalDraw(device.hal.get(), &record) != 0) {
            state.SkipWithError("the draw failed");
        } else {
            state.counters["output bytes"] = record.OutputStride;
            for (auto _ : state) {
                // The draw writes results such as OutputStride into the record, so each iteration
                // starts from a cleared one and sets the count again.
                record = SWVP_DRAW_RECORD{};
                record.VertexCount = count;
                benchmark::DoNotOptimize(SwvpProcessVerticesForHalDraw(device.hal.get(), &record));
            }
            state.SetItemsProcessed(state.iterations() * count);
        }
    }
    SwvpResetProcessState();
    DestroyPrivateHeap();
    plat::win32::ResetWin32();
}

void BM_HalDrawTransform(benchmark::State& state) {
    // The size is passed in bytes: 15 tokens make 60 here, and 24 tokens make 96 for the lit
    // shader.
    TimeDraw(state, kTransform, sizeof kTransform, false);
}
void BM_HalDrawLit(benchmark::State& state) {
    TimeDraw(state, kLit, sizeof kLit, true);
}
BENCHMARK(BM_HalDrawTransform)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_HalDrawLit)->Arg(64)->Arg(1024)->Arg(16384);
#endif

} // namespace
