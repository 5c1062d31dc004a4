// Draw-time costs of the pixel binding: the link of a typical ps_2_0 shader into its variant (a stall of the
// draw that first meets a new state), with a count of the heap allocations it makes (none: the link works in
// the compile state and the variant's buffers), and the variant selection on its hit path, once per draw.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/runtime/d3d9_states.h"
#include "platform/win32/control.h"

namespace {

// Builds a Direct3D 9 parameter token. The register type is split: its low three bits go to bits
// 28-30 and its high two to bits 11-12. Param(10, 1, 0xF0000) has type binary 01010, giving
// 0x20000000 and 0x800, so the token is 0xA00F0801. The register number is not masked and must
// stay below 2048, or it would run into the type bits.
uint32_t Param(uint32_t type, uint32_t reg, uint32_t rest) {
    return 0x80000000u | (type & 7) << 28 | ((type >> 3) & 3) << 11 | reg | rest;
}

// dcl t0, t1, v0; dcl_2d s0, s1; def c3; texld r0, t0, s0; texld r1, t1, s1; mad r2, r0, c0, r1;
// mul r3, r2, v0; lrp r0, c3, r3, r1; dp3 r1.w, r2, c1; mov r0.w, r1.w; mov oC0, r0.
std::vector<uint32_t> TypicalShader() {
    // The first is a destination's write mask for xyzw, the second a source's swizzle, two bits
    // per component: 0xE4 reads x, y, z, w in order.
    const uint32_t all = 0xF0000, identity = 0xE40000;
    std::vector<uint32_t> t = {0xFFFF0200};
    for (uint32_t k = 0; k < 2; ++k)
        t.insert(t.end(), {0x0200001F, 0x80000000u, Param(3, k, all)});
    t.insert(t.end(), {0x0200001F, 0x80000000u, Param(1, 0, all)});
    for (uint32_t k = 0; k < 2; ++k)
        t.insert(t.end(), {0x0200001F, 0x80000000u | 2u << 27, Param(10, k, all)});
    // The four literals are the floats 0.5, 0.25, 0.75 and 1.0. c0 and c1 have no def, so their
    // values come from the context's constants.
    t.insert(t.end(), {0x05000051, Param(2, 3, all), 0x3F000000, 0x3E800000, 0x3F400000, 0x3F800000});
    for (uint32_t k = 0; k < 2; ++k)
        t.insert(t.end(), {0x03000042, Param(0, k, all), Param(3, k, identity), Param(10, k, identity)});
    t.insert(t.end(),
             {0x04000004, Param(0, 2, all), Param(0, 0, identity), Param(2, 0, identity), Param(0, 1, identity)});
    t.insert(t.end(), {0x03000005, Param(0, 3, all), Param(0, 2, identity), Param(1, 0, identity)});
    t.insert(t.end(),
             {0x04000012, Param(0, 0, all), Param(2, 3, identity), Param(0, 3, identity), Param(0, 1, identity)});
    // Writes r1.w alone (mask 0x80000). It has to follow the lrp, which still reads the w sampled
    // from the second texture.
    t.insert(t.end(), {0x03000008, Param(0, 1, 0x80000), Param(0, 2, identity), Param(2, 1, identity)});
    // The swizzle 0xFF replicates w, so r0.w receives the dot product.
    t.insert(t.end(), {0x02000001, Param(0, 0, 0x80000), Param(0, 1, 0xFF0000)});
    t.insert(t.end(), {0x02000001, Param(8, 0, all), Param(0, 0, identity)});
    t.push_back(0x0000FFFF);
    return t;
}

// A minimal device for the pixel path. Its members hold pointers to one another, so it has to stay
// where it was constructed.
struct Device {
    uint32_t Limits[28] = {8,  16, 0, 4,  1,       0x140,   0x100,  16,    16,     0xC0, 40, 0,     0, 0,
                           40, 32, 6, 16, 0x20000, 0x20000, 0x2000, 0x800, 0x1000, 0,    0,  0x56F, 0, 0};
    HAL_CONTEXT Hal{};
    CONTEXT_3D Context{};
    CONTEXT_3D_OPS Ops{};
    std::unique_ptr<SHADER_SUPPORT> Support = std::make_unique<SHADER_SUPPORT>();
    std::unique_ptr<PACKED_CONST_BLOCK> Block = std::make_unique<PACKED_CONST_BLOCK>();
    std::unique_ptr<HW_REG_DIRTY_LIST> Dirty = std::make_unique<HW_REG_DIRTY_LIST>();
    std::vector<uint32_t> Settings = std::vector<uint32_t>(DRIVER_SETTINGS_WORDS, 0);

    Device() {
        // The process-wide state is reset before the private heap is created, and the heap must
        // exist before the chip block is allocated.
        plat::win32::ResetWin32();
        ResetDriverProcessState();
        CreatePrivateHeap();
        FillShaderOpsSlots(&Ops, 0);
        Hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        Hal.EngineLimits = Limits;
        Hal.Settings = Settings.data();
        Hal.Current3D = &Context;
        AllocTagged(HAL_CHIP_BLOCK_BYTES, TAG_HAL_CONTEXT, &Hal.ChipBlock);
        Context.owner = &Hal;
        Context.ops = &Ops;
        Context.opcodeTable = SHADER_OPCODE_TABLE;
        Context.chipType = 9;
        // One support block serves both pointers, so a change made through either is seen through
        // the other.
        Context.shaderSupport = Support.get();
        Context.engineDrawState = Support.get();
        Context.state.constBlock = Block.get();
        Context.state.regDirtyList = Dirty.get();
        Context.renderStates[D3DRS_COLORWRITEENABLE] = 0xF;
    }
    // Also runs after a failed Bind, hence the null checks. Everything taken from the driver is
    // released before the private heap is destroyed.
    ~Device() {
        int32_t handle = 1;
        DeletePixelShader(&Hal, &handle);
        if (Context.psTable != nullptr) {
            FreePixelShaderVariants(&Hal, &Context.psTable[0]);
            // psTable points at entry 0, with the negative entries in front of it. The allocation
            // therefore starts psNegativeCount entries earlier: with 2 of them, at psTable - 2.
            FreeTagged(Context.psTable - Context.psNegativeCount);
        }
        if (Context.nativeScratch != nullptr) {
            POOL_BLOCK_RELEASE release{VS_SCRATCH_POOL, Context.nativeScratch};
            FreePoolBlock(&Hal, &release);
        }
        FreeTagged(Hal.ChipBlock);
        DestroyPrivateHeap();
        ResetDriverProcessState();
        plat::win32::ResetWin32();
    }
    // Compiles the shader under handle 1, binds it and selects a variant, in that order; true
    // means that a current variant exists.
    bool Bind() {
        const std::vector<uint32_t> tokens = TypicalShader();
        // The size is in bytes: the 55 tokens make 220.
        SHADER_CREATE_ARGS args{1, tokens.data(), nullptr, static_cast<uint32_t>(tokens.size() * 4), 0};
        if (CompilePixelShader(&Hal, &args) != 0)
            return false;
        int32_t bind[2] = {1, 0};
        if (BindPixelShader(&Hal, bind) != 0)
            return false;
        Support->pixelBind.stateChanged = 1;
        SelectPixelShaderVariant(&Hal);
        return CurrentPixelVariant(&Context) != nullptr;
    }
};

void BM_LinkTypicalPixelShader(benchmark::State& state) {
    Device d;
    if (!d.Bind()) {
        state.SkipWithError("the shader did not bind");
        return;
    }
    PS_VARIANT* v = CurrentPixelVariant(&d.Context);
    size_t allocations = 0;
    uint32_t result = 0;
    for (auto _ : state) {
        // Both calls are repeated so that each link starts from a freshly patched program and
        // reset constants. They fall within the measured time, but the heap count is read after
        // them and covers the link alone.
        PatchPixelProgramForTextures(&d.Context, v);
        ResetPixelProgramConstants(&d.Hal);
        const size_t before = plat::win32::HeapAllocationCount();
        // Results are ORed, so a nonzero code from one pass is not lost when later passes succeed.
        result |= LinkPixelProgram(&d.Context);
        allocations += plat::win32::HeapAllocationCount() - before;
    }
    if (result != PS_LINKED)
        state.SkipWithError("the link failed");
    // The divisor falls back to 1 so that zero iterations cannot divide by zero.
    state.counters["allocations_per_link"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
}

// Bind has already selected a variant for this state and nothing else changes, so each pass finds
// it again.
void BM_SelectPixelVariantHit(benchmark::State& state) {
    Device d;
    if (!d.Bind()) {
        state.SkipWithError("the shader did not bind");
        return;
    }
    for (auto _ : state) {
        // Raised before every call, so that no pass depends on how the previous selection left the
        // flag.
        d.Support->pixelBind.stateChanged = 1;
        benchmark::DoNotOptimize(SelectPixelShaderVariant(&d.Hal));
    }
}

} // namespace

BENCHMARK(BM_LinkTypicalPixelShader);
BENCHMARK(BM_SelectPixelVariantHit);
