#include "platform/adapter/command_processor.h"

#include <cstring>

#include "platform/kernel/ntddk.h"

namespace plat::adapter {

namespace {
constexpr int kMaxFetchDepth = 4;
// The slot a fence names: everything below its type byte.
constexpr uint32_t kFenceSlotField = 0x00FFFFFFu;

enum Kind : uint32_t { None, Dma, Fence, Registers, Sync, Split };

Kind KindOf(uint32_t header) {
    if ((header & 0xF8000000u) == 0x80000000u || (header & 0xF8000000u) == 0x88000000u)
        return Dma;
    if ((header & 0xFF000000u) == 0x38000000u || (header & 0xFF000000u) == 0x30000000u)
        return Fence;
    if ((header & 0xF0000000u) == 0x90000000u)
        return (header & 0x1u) ? Sync : Registers; // a register with bit 0 set is the sync form
    if ((header & 0xF0000000u) == 0x20000000u)
        return Split;
    return None;
}
} // namespace

CommandProcessor::CommandProcessor(RegisterModel& model, bool fourEntryUnits)
    : model_(model), fourEntryUnits_(fourEntryUnits) {
    model_.SetMmioReadHook(
        [this](uint32_t offset, int width, uint32_t& value) { return ReadHook(offset, width, value); });
    model_.SetEventHook([this](const RegEvent& e) {
        if (e.reg != Reg::Mmio || e.dir != Dir::Write)
            return;
        if (e.index >= kCommandWindowFirst && e.index <= kCommandWindowLast)
            Arrive(e.index, e.value);
        else if (e.index == kInterruptStatusRegister)
            interruptStatus_ &= ~e.value; // acknowledged by writing the bits back
        else if (e.index == kSoftResetRegister && e.value != 0)
            SoftReset();
    });
}

CommandProcessor::~CommandProcessor() {
    model_.SetMmioReadHook(nullptr);
    model_.SetEventHook(nullptr);
}

void CommandProcessor::ClearStream() {
    stream_.clear();
    streamOffsets_.clear();
    streamDropped_ = 0;
}

uint32_t CommandProcessor::EngineRegister(uint32_t reg) const {
    auto it = engineRegisters_.find(reg);
    return it == engineRegisters_.end() ? 0 : it->second;
}

void CommandProcessor::ClearDecoded() {
    fetches_.clear();
    registerWrites_.clear();
    fences_.clear();
    splits_.clear();
    engineRegisters_.clear();
    unknowns_.clear();
    fetchesDropped_ = registerWritesDropped_ = fencesDropped_ = splitsDropped_ = unknownsDropped_ = 0;
    syncWords_ = nops_ = unknown_ = 0;
}

void CommandProcessor::SoftReset() {
    ++softResets_;
    fifo_.clear();
    top_ = Decoder{};
    halted_ = false;
}

void CommandProcessor::Arrive(uint32_t offset, uint32_t word) {
    uint64_t offsetsDropped = streamDropped_;
    AppendToLog(stream_, word, streamDropped_);
    AppendToLog(streamOffsets_, offset, offsetsDropped);
    if (mode_ == Mode::Immediate && !halted_ && fifo_.empty()) {
        Execute(top_, word, 0);
        return;
    }
    if (fifo_.size() >= kFifoDepth)
        ++overflows_;
    fifo_.push_back(word);
    // An immediate engine that was hung runs what waited first.
    if (mode_ == Mode::Immediate && !halted_)
        Step(fifo_.size());
}

void CommandProcessor::Resume() {
    halted_ = false;
    if (mode_ == Mode::Immediate)
        Step(fifo_.size());
}

size_t CommandProcessor::Step(size_t words) {
    size_t ran = 0;
    while (ran < words && !fifo_.empty() && !halted_) {
        uint32_t w = fifo_.front();
        fifo_.pop_front();
        Execute(top_, w, 0);
        ++ran;
    }
    return ran;
}

void CommandProcessor::Execute(Decoder& d, uint32_t word, int depth, uint32_t address) {
    if (d.need == 0) {
        d.header = word;
        switch (KindOf(word)) {
            case Dma:
            case Fence:
            case Sync:
            case Split:
                d.need = 1;
                return;
            case Registers:
                d.reg = word & 0xFFFFu;
                d.need = ((word >> 18) & 0x3FFu) + 1;
                return;
            case None:
                if ((word & 0xF0000000u) == 0xE0000000u) {
                    ++nops_;
                } else {
                    ++unknown_;
                    AppendToLog(unknowns_, UnknownWord{word, static_cast<uint32_t>(depth), address}, unknownsDropped_);
                }
                return;
        }
        return;
    }
    switch (KindOf(d.header)) {
        case Dma:
            d.need = 0;
            RunFetch(d.header, word, depth);
            return;
        case Fence:
            d.need = 0;
            WriteFence(d.header, word);
            return;
        case Sync:
            d.need = 0;
            ++syncWords_;
            return;
        case Split:
            d.need = 0;
            AppendToLog(splits_, SplitCommand{d.header, word}, splitsDropped_);
            return;
        case Registers:
            AppendToLog(registerWrites_, RegisterWrite{d.reg, word}, registerWritesDropped_);
            engineRegisters_[d.reg] = word;
            d.reg += 4;
            --d.need;
            return;
        case None:
            d.need = 0;
            return;
    }
}

void CommandProcessor::RunFetch(uint32_t command, uint32_t address, int depth) {
    const uint32_t dwords = command & 0x07FFFFFFu;
    const auto& ranges = (command & 0xF8000000u) == 0x88000000u ? aperture_ : local_;
    const uint8_t* host = nullptr;
    auto it = ranges.upper_bound(address);
    if (it != ranges.begin()) {
        --it;
        uint64_t start = uint64_t(address) - it->first;
        if (start + uint64_t(dwords) * 4 <= it->second.bytes)
            host = static_cast<const uint8_t*>(it->second.host) + start;
    }
    AppendToLog(fetches_, Fetch{command, address, host != nullptr}, fetchesDropped_);
    if (!host || depth >= kMaxFetchDepth)
        return;
    Decoder inner;
    for (uint32_t i = 0; i < dwords; ++i) {
        uint32_t w;
        std::memcpy(&w, host + 4 * i, 4);
        Execute(inner, w, depth + 1, address + 4 * i);
    }
}

void CommandProcessor::WriteFence(uint32_t command, uint32_t value) {
    const uint32_t slot = command & kFenceSlotField;
    void* host = nullptr;
    // A slot beyond the page would reach memory the page does not own: nothing is written.
    if (slot < kFencePageSlots) {
        const uint32_t offset = slot * kFenceSlotBytes + kFenceValueOffset;
        if (fencePage_) {
            host = fencePage_ + offset;
        } else {
            PHYSICAL_ADDRESS at;
            at.QuadPart = LONGLONG(model_.MmioGet(kFencePageRegister)) + offset;
            host = MmGetVirtualForPhysical(at);
        }
    }
    if (host)
        std::memcpy(host, &value, 4);
    AppendToLog(fences_, FenceWrite{command, value, host != nullptr}, fencesDropped_);
    if ((command & 0xFF000000u) == 0x38000000u)
        interruptStatus_ |= kEngineInterruptBit;
}

uint32_t CommandProcessor::OccupancyValue() const {
    const size_t unit = fourEntryUnits_ ? 4 : 8;
    const uint32_t mask = fourEntryUnits_ ? 0x7F : 0x3F;
    uint32_t units = static_cast<uint32_t>((fifo_.size() + unit - 1) / unit);
    if (units > mask)
        units = mask;
    return units | scanLine2_ << 20;
}

bool CommandProcessor::ReadHook(uint32_t offset, int width, uint32_t& value) {
    if (width != 4)
        return false;
    switch (offset) {
        case kOccupancyRegister:
            ++occupancyReads_;
            if (mode_ == Mode::Stepped && drainPerRead_)
                Step(drainPerRead_);
            value = OccupancyValue();
            return true;
        case kEngineStatusRegister:
            ++statusReads_;
            value = held_ ? heldStatus_ : (fifo_.empty() && !halted_) ? kEngineIdleStatus : kEngineBusyStatus;
            return true;
        case kInterruptStatusRegister:
            value = interruptStatus_;
            return true;
        default:
            return false;
    }
}

} // namespace plat::adapter
