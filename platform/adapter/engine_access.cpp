// The memory a DMA buffer may reach: the ranges the scheduler hands over with each buffer, the tag every word of
// the FIFO carries, and the check of each engine access against the ranges of the buffer being executed.
#include "platform/adapter/bounded_log.h"
#include "platform/adapter/command_processor.h"

namespace plat::adapter {

void CommandProcessor::BeginBuffer(std::vector<AccessRange> ranges) {
    arriving_ = nextBuffer_++;
    buffers_[arriving_] = std::move(ranges);
}

void CommandProcessor::EndBuffer() {
    arriving_ = 0;
    // Once nothing waits, only a buffer still arriving keeps its ranges.
    if (fifo_.empty())
        buffers_.clear();
}

void CommandProcessor::RunTagged(uint32_t tag, uint32_t word) {
    executing_ = tag;
    // The FIFO runs in order: the buffers before this one are done.
    if (tag != 0)
        buffers_.erase(buffers_.begin(), buffers_.lower_bound(tag));
    Execute(top_, word, 0);
}

const CommandProcessor::AccessRange* CommandProcessor::Permitted(Space space, uint64_t address, uint64_t bytes) const {
    // Outside a buffer the engine reaches everything.
    static const AccessRange kEverything[3] = {
        {Space::Local, 0, ~0ull}, {Space::Aperture, 0, ~0ull}, {Space::System, 0, ~0ull}};
    if (executing_ == 0)
        return &kEverything[static_cast<int>(space)];
    auto it = buffers_.find(executing_);
    if (it == buffers_.end())
        return nullptr; // a buffer whose ranges are gone reaches nothing
    for (const AccessRange& r : it->second)
        if (r.space == space && address >= r.start && bytes <= r.bytes && address - r.start <= r.bytes - bytes)
            return &r;
    return nullptr;
}

bool CommandProcessor::Access::Ok(uint64_t offset, uint64_t bytes) {
    if (Within(offset, bytes))
        return true;
    if (refused_++ == 0) {
        firstAddress_ = base_ + offset;
        firstBytes_ = bytes;
    }
    return false;
}

bool CommandProcessor::Access::Within(uint64_t offset, uint64_t bytes) {
    const uint64_t address = base_ + offset;
    // Most accesses of an operation fall in the range the one before fell in.
    if (last_ && address >= last_->start && bytes <= last_->bytes && address - last_->start <= last_->bytes - bytes)
        return true;
    if (const AccessRange* r = engine_.Permitted(space_, address, bytes)) {
        last_ = r;
        return true;
    }
    return false;
}

CommandProcessor::Access::~Access() {
    if (refused_)
        AppendToLog(engine_.faults_,
                    Fault{engine_.executing_, operation_, space_, firstAddress_, firstBytes_, refused_},
                    engine_.faultsDropped_);
}

} // namespace plat::adapter
