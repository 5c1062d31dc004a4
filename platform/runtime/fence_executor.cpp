#include "platform/runtime/fence_executor.h"

#include <limits>
#include <memory>
#include <vector>

#include "platform/adapter/command_processor.h"
#include "platform/runtime/escape_standin.h"
#include "platform/runtime/render_standin.h"

namespace plat::runtime {

namespace {

// The GPU of the user-mode stand-ins: a register model that claims no ports, and its command processor
// writing fences into the escape stand-in's page. Made on first use and dropped by the reset.
struct Gpu {
    plat::adapter::RegisterModel model{false};
    plat::adapter::CommandProcessor engine{model, false};
};

struct Progress {
    size_t buffer = 0; // the next buffer to read
    size_t dword = 0;  // the next dword of that buffer
    std::unique_ptr<Gpu> gpu;
};

Progress& FenceExecutorAt() {
    static Progress progress;
    return progress;
}

plat::adapter::CommandProcessor& Engine(Progress& p) {
    if (!p.gpu)
        p.gpu = std::make_unique<Gpu>();
    p.gpu->engine.SetFencePage(FencePageBase());
    return p.gpu->engine;
}

// Runs the submitted buffers from where the executor stopped through the command processor, stopping once
// `limit` fence packets were applied and reading no buffer past lastBuffer. Returns the packets applied.
size_t Run(size_t lastBuffer, size_t limit) {
    Progress& p = FenceExecutorAt();
    const std::vector<RenderCall>& calls = RenderCalls();
    if (p.buffer > calls.size()) { // the render stand-in was reset
        p.buffer = 0;
        p.dword = 0;
    }
    plat::adapter::CommandProcessor& engine = Engine(p);
    // What the processor logged last time is not needed: only the fences of this run are counted.
    engine.ClearDecoded();
    size_t applied = 0;
    while (p.buffer < calls.size() && p.buffer <= lastBuffer && applied < limit) {
        const std::vector<uint32_t> words = calls[p.buffer].Dwords();
        const size_t end = words.size() >= kSubmittedTrailerDwords ? words.size() - kSubmittedTrailerDwords : 0;
        if (p.dword == 0)
            engine.RestartDecoding(); // every buffer starts with a header
        while (p.dword < end && applied < limit) {
            engine.Decode(words[p.dword++]);
            applied = engine.Fences().size() + static_cast<size_t>(engine.FencesDropped()); // the log is bounded
        }
        if (p.dword >= end) {
            ++p.buffer;
            p.dword = 0;
        }
    }
    engine.ClearDecoded();
    return applied;
}

} // namespace

size_t ExecuteSubmittedFences() {
    return Run(std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max());
}

size_t ExecuteFencesThroughBuffer(size_t bufferIndex) {
    return Run(bufferIndex, std::numeric_limits<size_t>::max());
}

size_t ExecuteFencePackets(size_t count) {
    return Run(std::numeric_limits<size_t>::max(), count);
}

void ResetFenceExecutor() {
    FenceExecutorAt() = Progress{};
}

} // namespace plat::runtime
