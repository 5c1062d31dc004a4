// Link-time cost of the native pixel optimiser (a draw-time stall when a draw first meets a new state): a full
// program of four phases and 192 instructions, and a typical ps_2_0 program of two phases, each copied into the
// phase buffers and optimised with the post-optimisation setting at 0 and at 1 (the argument). The counter
// "allocations" counts global operator new and the private heap's allocations while the loop runs: the
// optimiser keeps its tables on the stack and allocates nothing. A phase of 192 chained moves measures the phase
// cleanup's reader scan.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/state_services.h"
#include "platform/win32/control.h"
#include "shared/placeholder_calls.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

NATIVE_PS_INSTR Instr(uint32_t op, uint32_t dst, uint32_t mask, uint32_t src0, uint32_t src1, uint32_t src2) {
    NATIVE_PS_INSTR i{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetPsField(i, PS_OPCODE, op);
    SetPsField(i, PS_DST_SEL, dst);
    SetPsField(i, PS_WRITE_MASK, mask);
    SetPsField(i, PS_SRC0_SEL, src0);
    SetPsField(i, PS_SRC1_SEL, src1);
    SetPsField(i, PS_SRC2_SEL, src2);
    return i;
}

// A phase of `count` instructions of the kinds links leave: texture copies, arithmetic on them, split channel
// writes, and (except in the last phase) pass-through fetches of what the next phase reads.
std::vector<NATIVE_PS_INSTR> Phase(uint32_t count, bool last, uint32_t fetches) {
    std::vector<NATIVE_PS_INSTR> code;
    const uint32_t body = count - (last ? 1 : fetches);
    for (uint32_t j = 0; code.size() < body; ++j) {
        const uint32_t t = 1 + j % 6;
        switch (j % 5) {
            case 0:
                code.push_back(Instr(NPS_MOV, t, 0xF, PS_SEL_TEXTURE | (j % 4), PS_SEL_ONE, PS_SEL_ZERO));
                break;
            case 1:
                code.push_back(Instr(NPS_MUL, t, PS_MASK_R, PS_SEL_TEMP | (1 + (j + 5) % 6), PS_SEL_CONSTANT | (j % 8),
                                     PS_SEL_ZERO));
                break;
            case 2:
                code.push_back(Instr(NPS_MUL, t, PS_MASK_G, PS_SEL_TEMP | (1 + (j + 4) % 6),
                                     PS_SEL_CONSTANT | ((j + 7) % 8), PS_SEL_ZERO));
                break;
            case 3:
                code.push_back(Instr(NPS_MAD, t, 0xF, PS_SEL_TEMP | (1 + (j + 3) % 6), PS_SEL_CONSTANT | (j % 8),
                                     PS_SEL_TEMP | (1 + (j + 2) % 6)));
                break;
            default:
                code.push_back(Instr(NPS_MOV, 1 + (j + 1) % 6, 0xF, PS_SEL_TEMP | t, PS_SEL_ONE, PS_SEL_ZERO));
                break;
        }
    }
    if (last) {
        code.push_back(Instr(NPS_ADD, 0, 0xF, PS_SEL_TEMP | 1, PS_SEL_ONE, PS_SEL_TEMP | 2));
    } else {
        for (uint32_t f = 0; f < fetches; ++f) {
            NATIVE_PS_INSTR i =
                Instr(NPS_MOV, PS_DSTSEL_FETCH | f, 0xF, PS_SEL_TEMP | (1 + f % 6), PS_SEL_ONE, PS_SEL_ZERO);
            SetPsField(i, PS_PASS_THROUGH, 1);
            code.push_back(i);
        }
    }
    return code;
}

struct World {
    std::vector<uint32_t> settings = std::vector<uint32_t>(DRIVER_SETTINGS_WORDS, 0);
    std::unique_ptr<HAL_CONTEXT> hal = std::make_unique<HAL_CONTEXT>();
    std::unique_ptr<CONTEXT_3D> context = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<PS_COMPILE_STATE> state = std::make_unique<PS_COMPILE_STATE>();
    std::unique_ptr<PS_VARIANT> variant = std::make_unique<PS_VARIANT>();
    std::vector<NATIVE_PS_INSTR> program[PS_PHASES];
    std::vector<NATIVE_PS_INSTR> buffer = std::vector<NATIVE_PS_INSTR>(PS_PHASES * PS_PHASE_BUFFER_INSTRS);
    explicit World(uint32_t post) {
        hal->Settings = settings.data();
        settings[DS_VKTDW_PPS_PostOptimization] = post;
        context->owner = hal.get();
    }
    uint32_t Optimise() {
        PS_LINK_CURSORS cur{};
        for (uint32_t p = 0; p < PS_PHASES; ++p) {
            NATIVE_PS_INSTR* base = buffer.data() + p * PS_PHASE_BUFFER_INSTRS;
            if (!program[p].empty())
                std::memcpy(base, program[p].data(), program[p].size() * sizeof(NATIVE_PS_INSTR));
            cur.Cursor[p] = base + program[p].size();
            cur.End[p] = base + PS_PHASE_BUFFER_INSTRS;
            cur.Instructions[p] = static_cast<uint16_t>(program[p].size());
        }
        cur.Variant = variant.get();
        return OptimizeNativePixelProgram(context.get(), state.get(), &cur);
    }
};

// Allocations are counted per iteration. A placeholder of a pass still to be built notes its calls in a log that
// allocates; iterations that reached one are counted apart (counter "placeholder_iterations"), and only the
// allocations of iterations that reached none count against the optimiser.
void Run(benchmark::State& state, World& w) {
    uint64_t allocations = 0, withPlaceholders = 0;
    // The platform's heap counter sets itself up on first use.
    (void)plat::win32::HeapAllocationCount();
    for (auto _ : state) {
        state.PauseTiming();
        ResetPlaceholderCalls();
        state.ResumeTiming();
        const uint64_t before = g_allocations.load(std::memory_order_relaxed);
        const size_t heapBefore = plat::win32::HeapAllocationCount();
        benchmark::DoNotOptimize(w.Optimise());
        const uint64_t made =
            g_allocations.load(std::memory_order_relaxed) - before + (plat::win32::HeapAllocationCount() - heapBefore);
        if (PlaceholderCalls().empty())
            allocations += made;
        else
            ++withPlaceholders;
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["placeholder_iterations"] = static_cast<double>(withPlaceholders);
    if (allocations != 0)
        state.SkipWithError("the optimiser allocated");
}

void BM_OptimiseFullProgram(benchmark::State& state) {
    World w(static_cast<uint32_t>(state.range(0)));
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        w.program[p] = Phase(48, p + 1 == PS_PHASES, 4);
    Run(state, w);
}
BENCHMARK(BM_OptimiseFullProgram)->Arg(0)->Arg(1);

void BM_OptimiseTypicalPs20(benchmark::State& state) {
    World w(static_cast<uint32_t>(state.range(0)));
    w.program[0] = Phase(12, false, 3);
    w.program[1] = Phase(20, true, 0);
    Run(state, w);
}
BENCHMARK(BM_OptimiseTypicalPs20)->Arg(0)->Arg(1);

// The phase cleanup on a full phase of chained moves: 192 instructions, each a MOV of the one before it
// (r1 <- t0, r2 <- r1, ..., cycling through r1 to r6), every one propagated into its reader and removed; the
// last sends the chain's value to temporary 0.
void BM_PhaseCleanupChainedMoves(benchmark::State& state) {
    World w(1);
    std::vector<NATIVE_PS_INSTR>& code = w.program[0];
    code.push_back(Instr(NPS_MOV, 1, 0xF, PS_SEL_TEXTURE, PS_SEL_ONE, PS_SEL_ZERO));
    while (code.size() + 1 < PS_PHASE_BUFFER_INSTRS) {
        const uint32_t from = 1 + (code.size() - 1) % 6, to = 1 + code.size() % 6;
        code.push_back(Instr(NPS_MOV, to, 0xF, PS_SEL_TEMP | from, PS_SEL_ONE, PS_SEL_ZERO));
    }
    code.push_back(Instr(NPS_MOV, 0, 0xF, PS_SEL_TEMP | (1 + (code.size() - 1) % 6), PS_SEL_ONE, PS_SEL_ZERO));
    Run(state, w);
}
BENCHMARK(BM_PhaseCleanupChainedMoves);

} // namespace

// Counting replacements of the global allocation functions.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
