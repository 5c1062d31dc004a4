// Draw-time cost of the vertex program fix-up: the output layout plus the blocks for a recorded 128-instruction
// shader, replayed in the generator's order (input fix-ups, the 1/w block, the output blocks after each output
// write, the defaults and staged outputs at the end). Goal: at most 50 us per program and no heap allocation;
// global operator new counts the allocations made while the loop runs (counter "allocations").
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "UserModeDX/shader/vs_fixup.h"
#include "UserModeDX/state/shader_support_services.h"
#include "bench/support/baselines.h"
#include "platform/runtime/d3d9_states.h"

namespace {

// Raised by the replaced operator new at the end of the file and read before and after the timed
// loop. It is atomic because the replacement serves every thread of the process.
std::atomic<uint64_t> g_allocations{0};

constexpr uint32_t kInstructions = 128;
// Room for the 128 recorded instructions plus the records the fix-up blocks add. FixUp hands it
// over as ProgramLimit, so it must stay the length of World::program.
constexpr uint32_t kProgramRoom = 1024;

// SetUp stores pointers from one member to another, so a World must stay where it was built and
// not be copied or moved afterwards.
struct World {
    CONTEXT_3D context{};
    HAL_CONTEXT hal{};
    SHADER_SUPPORT support{};
    HW_VERTEX_DECL decl{};
    VS_COMPILE_STATE state{};
    NATIVE_VS_INSTR recorded[kInstructions]{};
    NATIVE_VS_INSTR program[kProgramRoom]{};
};

// The two flag words are assigned whole, after the opcode and operands are set, so the caller
// passes every flag the record is to carry there.
NATIVE_VS_INSTR Record(uint32_t op, VsDst d, VsOp a, VsOp b, uint32_t flags, uint32_t flags2) {
    NATIVE_VS_INSTR r{};
    VsSetOpcode(&r, op);
    VsSetDestination(&r, d);
    VsSetOperand(&r, 0, a);
    VsSetOperand(&r, 1, b);
    r.Word[2] = flags;
    r.Word[3] = flags2;
    return r;
}

// A shader of 128 instructions: arithmetic over inputs, temporaries and constants, then its outputs: position
// (with w), two colours, fog and four coordinates, one of them wrapped.
void Record128(World* w) {
    const uint32_t outputs = 8;
    for (uint32_t k = 0; k < kInstructions - outputs; ++k) {
        // Every third record reads an input. Those with input register 2 are k = 6, 18, 30 and so
        // on to 114, ten records, and they alone make FixUp emit the missing-input move.
        const VsOp a = k % 3 == 0 ? VsOp{VSF_INPUT, k % 4, VSZ_XYZW, false} : VsOp{VSF_TEMP, k % 8, VSZ_XYZW, false};
        const uint32_t reads = k % 3 == 0 ? VSR_READS_INPUT_A : 0;
        w->recorded[k] = Record(k % 2 != 0 ? NVS_MAD : NVS_ADD, VsDst{k % 8, VSM_ALL, false, false, false}, a,
                                VsOp{VSF_CONST, k % 96, VSZ_XYZW, false}, reads, 0);
    }
    // The outputs fill the last eight slots, 120 to 127: position, two colours, fog and four
    // coordinates.
    uint32_t k = kInstructions - outputs;
    const uint32_t c4 = VSR2_COMPONENTS_4;
    w->recorded[k++] = Record(NVS_MOV, VsDst{0, VSM_ALL, true, false, false}, VsOp{VSF_TEMP, 0, VSZ_XYZW, false},
                              VsOp{}, VSR_POSITION_W | VSR_POSITION_XYZ | VSR_ANY_OUTPUT, c4);
    w->recorded[k++] = Record(NVS_DP3, VsDst{1, VSM_ALL, true, false, false}, VsOp{VSF_TEMP, 1, VSZ_XYZW, false},
                              VsOp{VSF_CONST, 5, VSZ_XYZW, false}, VSR_COLOR0 | VSR_ANY_OUTPUT, c4);
    w->recorded[k++] = Record(NVS_MOV, VsDst{2, VSM_ALL, true, false, false}, VsOp{VSF_TEMP, 2, VSZ_XYZW, false},
                              VsOp{}, VSR_COLOR1 | VSR_ANY_OUTPUT, c4);
    w->recorded[k++] = Record(NVS_MOV, VsDst{3, VSM_X, true, false, false}, VsOp{VSF_TEMP, 3, VSZ_XXXX, false}, VsOp{},
                              VSR_FOG | VSR_ANY_OUTPUT, 0);
    for (uint32_t n = 0; n < 4; ++n)
        w->recorded[k++] = Record(n == 1 ? NVS_ADD : NVS_MOV, VsDst{4 + n, VSM_XY, true, false, false},
                                  VsOp{VSF_INPUT, 4 + n, VSZ_XYZW, false}, VsOp{VSF_TEMP, 4, VSZ_XYZW, false},
                                  (VSR_TEXCOORD0 << n) | VSR_ANY_OUTPUT | (n == 3 ? VSR_LAST : 0), VSR2_COMPONENTS_2);
}

void SetUp(World* w) {
    CONTEXT_3D* c = &w->context;
    c->owner = &w->hal;
    c->shaderSupport = &w->support;
    c->engineDrawState = &w->support;
    c->currentHwDecl = &w->decl;
    c->currentVertexShader = 1;
    // Wraps coordinate 1, the one whose record FixUp sends to the wrap block.
    c->renderStates[D3DRS_WRAP0 + 1] = 1;
    c->renderStates[D3DRS_FOGENABLE] = 1;
    w->hal.Current3D = c;
    w->hal.Kind = HAL_CONTEXT_KIND_DEVICE;
    w->support.conversionMask = 1u << 2; // the input of usage 2 is missing
    VS_COMPILE_STATE* s = &w->state;
    s->WrittenOutputs = VSW_POSITION | VSW_COLOR0 | VSW_COLOR1 | VSW_FOG | (0xFu << 5);
    s->OutputRemap[0] = VS_REMAP_IDENTITY;
    s->TexFormatWord = 0x22222222;
    s->FillMask = 0xC << 4; // coordinate 1 leaves z and w
    // Slots 0 to 29 hold their own index and the others 0xFFFF.
    for (uint32_t k = 0; k < VS_FIXED_CONSTANTS; ++k)
        s->Fixup.FixedConstant[k] = k < 30 ? static_cast<uint16_t>(k) : 0xFFFF;
    Record128(w);
}

// One generation's fix-up work; returns the records written.
uint32_t FixUp(World* w) {
    CONTEXT_3D* c = &w->context;
    VS_COMPILE_STATE* s = &w->state;
    VS_FIXUP_STATE& f = s->Fixup;
    // The fix-up state is reset on each call, so that each iteration does the same work instead of
    // starting from the previous one's slots, failure flag and registers.
    std::memset(f.SlotAllocated, 0, sizeof f.SlotAllocated);
    f.Program = w->program;
    f.ProgramLimit = kProgramRoom;
    f.Failed = 0;
    f.ReservedRegister = -1;
    f.TempCount = 8;
    if (BuildVertexProgramHeader(c, s) != 0)
        return 0;
    // pos is the next free slot of the written program and n the count reported by the last
    // emitter. pos runs ahead of k as blocks are inserted.
    uint32_t pos = 0, n = 0;
    for (uint32_t k = 0; k < kInstructions; ++k) {
        f.CurrentIndex = static_cast<uint16_t>(k);
        const NATIVE_VS_INSTR& r = w->recorded[k];
        // This block goes in front of the position record, so it receives the recorded
        // instruction: the program slot is not filled yet.
        if ((r.Word[2] & VSR_POSITION_W) != 0) {
            EmitPositionWBlock(c, s, &r, pos, &n);
            pos += n;
        }
        w->program[pos] = r;
        if ((r.Word[2] & VSR_READS_INPUT_A) != 0 && VsOperand(r, 0).Reg == 2) {
            EmitMissingInputMove(c, s, pos, &n, 1u << 2, 0);
            pos += n;
        }
        // A record that no branch below handles still advances pos by its own slot.
        n = 1;
        // At most one output block runs per record, the first that matches.
        if ((r.Word[2] & VSR_POSITION_XYZ) != 0)
            EmitPositionOutputBlock(c, s, &w->program[pos], pos, &n);
        else if ((r.Word[2] & (VSR_COLOR0 | VSR_COLOR1)) != 0)
            EmitColorOutputMaskBlock(c, s, &w->program[pos], pos, &n);
        else if ((r.Word[2] & (VSR_TEXCOORD0 << 1)) != 0)
            EmitTexcoordWrapBlock(&w->hal, s, &w->program[pos], pos, &n);
        else if ((r.Word[2] & ((0xFFu << 4) | VSR_FOG)) != 0)
            EmitTexcoordOutputTransform(c, s, &w->program[pos], pos, &n, 0);
        pos += n;
    }
    EmitTexcoordDefaultFill(&w->hal, s, pos, &n, 0xC, 1);
    pos += n;
    EmitStagedOutputs(c, s, pos, &n, f.StagingWord);
    pos += n;
    // Zero means failure to the caller; the failure flag is looked at only after all blocks have
    // been emitted.
    return f.Failed == 0 ? pos : 0;
}

void BM_FixUp128(benchmark::State& state) {
    auto w = std::make_unique<World>();
    SetUp(w.get());
    // One untimed run proves that the setup works before anything is measured.
    if (FixUp(w.get()) == 0) {
        state.SkipWithError("the fix-up failed");
        return;
    }
    const uint64_t before = g_allocations.load();
    uint32_t words = 0;
    const double seconds = bench::StateLoopSeconds(state, [&] { words = FixUp(w.get()); });
    const uint64_t allocations = g_allocations.load() - before;
    // Seconds to microseconds per iteration: 0.05 s over 1000 iterations gives 50.
    state.counters["us_per_program"] = seconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["records"] = words;
    if (allocations != 0)
        state.SkipWithError("the fix-up allocated");
}
BENCHMARK(BM_FixUp128);

} // namespace

// Counting replacements of the global allocation functions.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may answer null for a size of zero, while operator new must return a usable pointer,
    // so one byte is requested instead.
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form is replaced as well, so that whichever form the compiler calls pairs with malloc.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
