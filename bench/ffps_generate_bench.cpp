// Generation time of the native fixed-function pixel program for the heaviest eight-stage setups: general-driver
// stages with border addressing and complemented blends, and a two-phase bump chain. The generation runs at a
// draw that meets a new texture-stage state; the goal is at most 20 microseconds per program and no heap
// allocation (the heap_allocations counter, HeapAlloc calls per generation, stays 0).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/ffpipe/ffps_generator.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/win32/control.h"

namespace {

// The first four values are argument selectors, while kComplement is a modifier bit that is ORed
// onto one of them.
constexpr uint32_t kTexture = D3DTA_TEXTURE_VALUE, kDiffuse = D3DTA_DIFFUSE_VALUE, kCurrent = D3DTA_CURRENT_VALUE,
                   kTemp = D3DTA_TEMP_VALUE, kComplement = D3DTA_COMPLEMENT_BIT;

// Packs one stage operation: the opcode and three argument fields, a use field from bit 24 and one
// texture flag per argument in bits 28 to 30. The select mask drops modifier bits first, so a
// complemented texture argument still sets its flag. For a LERP whose only texture argument is a1,
// the use value 7 and flag 29 contribute 0x27000000.
uint32_t Word(uint32_t op, uint32_t a1, uint32_t a2, uint32_t a0) {
    const auto texture = [](uint32_t a) { return (a & D3DTA_SELECT_MASK) == D3DTA_TEXTURE_VALUE ? 1u : 0u; };
    // LERP is the one operation here that reads a0, so it gets 7 instead of the default 6;
    // BLENDTEXTUREALPHA gets 8.
    const uint32_t use = op == D3DTOP_LERP_VALUE ? 7u : (op == D3DTOP_BLENDTEXTUREALPHA_VALUE ? 8u : 6u);
    return op | a1 << FFPS_OP_ARG1_SHIFT | a2 << FFPS_OP_ARG2_SHIFT | a0 << FFPS_OP_ARG0_SHIFT | use << 24 |
           texture(a0) << 28 | texture(a1) << 29 | texture(a2) << 30;
}

// Holds the contexts, stage state and output buffers that a generation works on. Hal and Context
// point at each other and at other members, so an instance must stay where it was built; a copy
// would still point into the original.
struct World {
    HAL_CONTEXT Hal{};
    CONTEXT_3D Context{};
    std::unique_ptr<PACKED_CONST_BLOCK> Block = std::make_unique<PACKED_CONST_BLOCK>();
    std::unique_ptr<SHADER_SUPPORT> Support = std::make_unique<SHADER_SUPPORT>();
    uint32_t Limits[28] = {};
    std::vector<NATIVE_PS_INSTR> List = std::vector<NATIVE_PS_INSTR>(FFPS_INSTRUCTION_LIMIT);
    uint32_t Phases[FFPS_PHASES] = {};
    uint16_t Fetch[40] = {};
    uint8_t Complete = 0;
    HAL_SURFACE Textures[FFPS_STAGES]{};

    World() {
        plat::win32::ResetWin32();
        ResetDriverProcessState();
        CreatePrivateHeap();
        Limits[HW_LIMIT_PS_TEMPORARIES] = 32;
        Hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        Hal.EngineLimits = Limits;
        Hal.Current3D = &Context;
        Context.owner = &Hal;
        Context.shaderSupport = Support.get();
        Context.state.constBlock = Block.get();
        // The record is obtained from the constant block, so Block has to outlive every use of
        // R().
        Context.ffpsRecord = FfpsRecordOf(Block.get());
        Context.componentMap = 0x76543210;
        Context.caps0 = FFPS_STAGES;
        Context.nativeRegisters[0] = 0;
        Context.nativeRegisters[1] = 1;
        Context.nativeRegisters[2] = 2;
    }
    // Undoes the constructor's steps in reverse: the heap goes before the process state is reset.
    ~World() {
        DestroyPrivateHeap();
        ResetDriverProcessState();
        plat::win32::ResetWin32();
    }
    FFPS_RECORD* R() { return Context.ffpsRecord; }
    // Fills the three descriptor words of stage i and binds that stage's own surface. The texture
    // flag and a shape value of 1 are added for every stage, so callers pass only the remaining
    // control bits.
    void Stage(uint32_t i, uint32_t control, uint32_t colour, uint32_t alpha, uint32_t format = 0) {
        R()->stageDescriptors[i][0] = control | FFPS_CONTROL_TEXTURE | 1u << FFPS_CONTROL_SHAPE_SHIFT;
        R()->stageDescriptors[i][1] = colour;
        R()->stageDescriptors[i][2] = alpha;
        Textures[i].Format = format;
        Context.stages[i].texture = &Textures[i];
        Context.stages[i].hasTexture = 1;
    }
    // What the binder does before each generation.
    uint32_t Generate() {
        // The output buffers are members used again on each call, and the counts and phase index
        // return to zero, so repeated calls start a new program instead of extending the last one.
        FFPS_GENERATION& g = R()->generation;
        g.instructions = List.data();
        g.instructionCount = 0;
        g.phaseWords = Phases;
        Phases[0] = FFPS_PHASE_USED;
        for (uint32_t k = 1; k < FFPS_PHASES; ++k)
            Phases[k] = FFPS_PHASE_UNUSED;
        g.phaseIndex = 0;
        g.fetchWords = Fetch;
        // Must match the length of Fetch.
        g.fetchCapacity = 40;
        g.programComplete = &Complete;
        g.carriedMoveCount = 0;
        return GenerateFixedPixelProgram(&Context);
    }
};

// Stage 0 samples an sRGB texture, so every stage takes the general driver; every stage is border-addressed
// and blends complemented arguments, alternating CURRENT and TEMP.
void SetGeneralBorderBlends(World& w) {
    w.R()->pixelFlags = FFPS_STAGES;
    for (uint32_t i = 0; i < FFPS_STAGES; ++i) {
        // Stages 1, 3 and 5 write TEMP, and the even stage after each reads it as the third LERP
        // argument. Stage 7 is odd too, but the i + 1 test keeps the last stage's result out of
        // TEMP.
        const uint32_t control = 1 | FFPS_CONTROL_BORDER | (i == 0 ? FFPS_CONTROL_SRGB_TEXTURE : 0) |
                                 (i % 2 == 1 && i + 1 < FFPS_STAGES ? FFPS_CONTROL_RESULT_TEMP : 0);
        const uint32_t colour = Word(D3DTOP_LERP_VALUE, kTexture | kComplement, kCurrent | kComplement,
                                     (i % 2 == 0 ? kTemp : kDiffuse) | kComplement);
        const uint32_t alpha = Word(D3DTOP_BLENDTEXTUREALPHA_VALUE, kCurrent | kComplement, kTexture, 0);
        w.Stage(i, control, colour, alpha);
    }
}

// Bump stages 0, 2, 4 and 6 (V8U8, the last with luminance) perturbing the stage after each.
void SetBumpChain(World& w) {
    w.R()->pixelFlags = FFPS_STAGES;
    for (uint32_t i = 0; i < FFPS_STAGES; ++i) {
        if (i % 2 == 0) {
            const uint32_t op = i == 6 ? D3DTOP_BUMPENVMAPLUMINANCE_VALUE : D3DTOP_BUMPENVMAP_VALUE;
            // The colour word is assembled without Word, so its use field and texture flags stay
            // clear. The alpha operation selects CURRENT and passes the earlier alpha on.
            w.Stage(i, 6 | FFPS_CONTROL_SIGNED | FFPS_CONTROL_BUMP, op | kTexture << FFPS_OP_ARG1_SHIFT,
                    Word(D3DTOP_SELECTARG1_VALUE, kCurrent, 0, 0), SURFACE_FORMAT_V8U8);
        } else {
            w.Stage(i, 1 | FFPS_CONTROL_AFTER_BUMP, Word(D3DTOP_MODULATE_VALUE, kTexture, kCurrent, 0),
                    Word(D3DTOP_LERP_VALUE, kTexture | kComplement, kCurrent, kDiffuse));
        }
    }
}

// Shared body of both benchmarks; set describes the stages once, and only Generate is timed.
void Run(benchmark::State& state, void (*set)(World&)) {
    World w;
    set(w);
    // This untimed first call rejects a setup that returns nonzero, and it also keeps any
    // first-time allocations out of the count taken below.
    if (w.Generate() != 0) {
        state.SkipWithError("the setup does not generate");
        return;
    }
    const size_t before = plat::win32::HeapAllocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.Generate());
    state.counters["heap_allocations"] =
        static_cast<double>(plat::win32::HeapAllocationCount() - before) / static_cast<double>(state.iterations());
    // Generate clears the count on entry, so this is the length of the last program, not a sum
    // over iterations.
    state.counters["instructions"] = w.R()->generation.instructionCount;
}

void BM_GeneralStagesWithBorderAndComplementedBlends(benchmark::State& state) {
    Run(state, SetGeneralBorderBlends);
}
BENCHMARK(BM_GeneralStagesWithBorderAndComplementedBlends);

void BM_TwoPhaseBumpChain(benchmark::State& state) {
    Run(state, SetBumpChain);
}
BENCHMARK(BM_TwoPhaseBumpChain);

} // namespace
