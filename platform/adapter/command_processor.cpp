#include "platform/adapter/command_processor.h"

#include <cstring>

#include "platform/kernel/ntddk.h"

namespace plat::adapter {

namespace {
constexpr int kMaxFetchDepth = 4;
// The slot a fence names: everything below its type byte.
constexpr uint32_t kFenceSlotField = 0x00FFFFFFu;

enum Kind : uint32_t { None, Dma, Fence, Registers, Sync, Split, Fill2D, DrawHeader };

// The 2D engine's solid fill: header 0x44, raster operation in bits 16-23, the fill form in bits 1-9; clip words
// when bits 0x0C00 are set, a key word when both key bits 0x5000 are; then position and size.
constexpr uint32_t kFill2DType = 0x44000000u;
constexpr uint32_t kFill2DForm = 0x027Cu;
constexpr uint32_t kFill2DFormMask = 0x03FEu;
constexpr uint32_t kFill2DClipBits = 0x0C00u;
constexpr uint32_t kFill2DKeyBits = 0x5000u;
constexpr uint32_t kFill2DPattern = 0x1u;
constexpr uint32_t kFillValueRegister = 0x28B0;
constexpr uint32_t kByteEnableRegister = 0x28A0;
constexpr uint32_t kWriteMaskRegister = 0x28C0;
constexpr uint32_t kPatternRegister = 0x2300;
constexpr uint32_t kPatternBytes = 256;
constexpr uint32_t kEnableDepthBytes = 0xF0FFF0FFu;   // bits 0-23 of each pixel
constexpr uint32_t kEnableStencilBytes = 0x0F000F00u; // bits 24-31

uint32_t Fill2DWords(uint32_t header) {
    uint32_t n = 5;
    if (header & kFill2DClipBits)
        n += 2;
    if ((header & kFill2DKeyBits) == kFill2DKeyBits)
        n += 1;
    return n;
}

Kind KindOf(uint32_t header) {
    if ((header & 0xFF000000u) == kFill2DType && (header & kFill2DFormMask) == kFill2DForm)
        return Fill2D;
    if ((header & 0xF8000000u) == 0x80000000u || (header & 0xF8000000u) == 0x88000000u)
        return Dma;
    if ((header & 0xFF000000u) == 0x38000000u || (header & 0xFF000000u) == 0x30000000u)
        return Fence;
    if ((header & 0xF0000000u) == 0x90000000u)
        return (header & 0x1u) ? Sync : Registers; // a register with bit 0 set is the sync form
    if ((header & 0xF0000000u) == 0x20000000u || (header & 0xF0000000u) == 0x10000000u)
        return DrawHeader;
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
    draws_.clear();
    drawViolations_.clear();
    drawsDropped_ = 0;
    fills_.clear();
    fillsDropped_ = 0;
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
            case DrawHeader:
                BeginDraw(d, word);
                return;
            case Registers:
                d.reg = word & 0xFFFFu;
                d.need = ((word >> 18) & 0x3FFu) + 1;
                return;
            case Fill2D:
                d.words[0] = word;
                d.count = 1;
                d.need = Fill2DWords(word) - 1;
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
        case DrawHeader:
            if (d.draw.form == DrawForm::IndexBuffer) {
                d.draw.address = word;
                AppendToLog(splits_, SplitCommand{d.header, word}, splitsDropped_);
            } else {
                d.draw.payload.push_back(word);
            }
            if (--d.need == 0)
                EndDraw(d);
            return;
        case Registers:
            AppendToLog(registerWrites_, RegisterWrite{d.reg, word}, registerWritesDropped_);
            engineRegisters_[d.reg] = word;
            d.reg += 4;
            --d.need;
            return;
        case Fill2D:
            d.words[d.count++] = word;
            if (--d.need == 0)
                RunFill(d.words, d.count);
            return;
        case None:
            d.need = 0;
            return;
    }
}

uint32_t CommandProcessor::RegisterOr(uint32_t reg, uint32_t value) const {
    auto it = engineRegisters_.find(reg);
    return it == engineRegisters_.end() ? value : it->second;
}

void CommandProcessor::RunFill(const uint32_t* words, uint32_t count) {
    const uint32_t header = words[0];
    const uint32_t address = words[1];
    const uint32_t pitchWord = words[2];
    const uint32_t position = words[count - 2];
    const uint32_t size = words[count - 1];
    const uint32_t pitch = pitchWord & 0xFFFFu;
    const uint32_t unit = ((pitchWord >> 16) & 0x3u) == 0 ? 2 : 4;
    const uint32_t left = position & 0xFFFFu, top = position >> 16;
    const uint32_t width = size & 0xFFFFu, rows = size >> 16;
    // The memory the destination lies in: bit 0 of the address names the aperture.
    const auto& ranges = (address & 1u) ? aperture_ : local_;
    const uint32_t base = address & ~1u;
    uint8_t* host = nullptr;
    uint64_t room = 0;
    auto it = ranges.upper_bound(base);
    if (it != ranges.begin()) {
        --it;
        const uint64_t start = uint64_t(base) - it->first;
        if (start < it->second.bytes) {
            host = static_cast<uint8_t*>(it->second.host) + start;
            room = it->second.bytes - start;
        }
    }
    AppendToLog(fills_, Fill{header, address, pitchWord, position, size, host != nullptr}, fillsDropped_);
    if (!host)
        return;
    uint32_t mask = RegisterOr(kWriteMaskRegister, 0xFFFFFFFFu);
    const uint32_t enables = RegisterOr(kByteEnableRegister, 0xFFFFFFFFu);
    if (enables == kEnableDepthBytes)
        mask &= 0x00FFFFFFu;
    else if (enables == kEnableStencilBytes)
        mask &= 0xFF000000u;
    const uint32_t value = RegisterOr(kFillValueRegister, 0);
    uint8_t pattern[kPatternBytes];
    for (uint32_t i = 0; i < kPatternBytes / 4; ++i) {
        const uint32_t w = RegisterOr(kPatternRegister + 4 * i, 0);
        std::memcpy(pattern + 4 * i, &w, 4);
    }
    for (uint32_t y = top; y < top + rows; ++y)
        for (uint32_t x = left; x < left + width; ++x) {
            const uint64_t at = uint64_t(y) * pitch + uint64_t(x) * unit;
            if (at + unit > room)
                continue; // outside the mapped memory: not written
            uint32_t v = value;
            if (header & kFill2DPattern) {
                // The pattern's 64 dwords repeat along each row.
                const uint32_t o = (x * unit) % kPatternBytes;
                v = 0;
                std::memcpy(&v, pattern + o, unit);
            }
            uint32_t old = 0;
            std::memcpy(&old, host + at, unit);
            const uint32_t m = unit == 2 ? (mask & 0xFFFFu) : mask;
            const uint32_t written = (old & ~m) | (v & m);
            std::memcpy(host + at, &written, unit);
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
    // A draw whose payload runs past the end of its buffer.
    if (inner.drawing) {
        AppendToLog(drawViolations_, DrawViolation{inner.header, "payload past the end of the buffer"}, drawsDropped_);
        EndDraw(inner);
    }
}

// The header of a draw: its form and fields, the words that follow, and the reserved bits it must leave clear.
void CommandProcessor::BeginDraw(Decoder& d, uint32_t header) {
    Draw& draw = d.draw;
    draw = Draw{};
    draw.header = header;
    draw.type = (header >> 25) & 0x7u;
    draw.count = header & 0x3FFFFu;
    uint32_t reserved = 0;
    uint64_t need = 0;
    if ((header & 0xF0000000u) == 0x10000000u) {
        draw.form = DrawForm::Vertices;
        draw.dwordsPerVertex = (header >> 19) & 0x3Fu;
        reserved = 0x00040000u;
        need = uint64_t(draw.count) * draw.dwordsPerVertex;
    } else if ((header & 0x00800000u) != 0) {
        draw.form = DrawForm::Sequential;
        reserved = 0x017C0000u;
    } else if ((header & 0x00400000u) != 0) {
        draw.form = DrawForm::IndexBuffer;
        draw.indexBytes = (header & 0x01000000u) ? 4 : 2;
        reserved = 0x003C0000u;
        need = 1;
    } else {
        draw.form = DrawForm::Indices;
        draw.indexBytes = (header & 0x01000000u) ? 4 : 2;
        reserved = 0x00FC0000u;
        need = draw.indexBytes == 4 ? draw.count : (uint64_t(draw.count) + 1) / 2;
    }
    if ((header & reserved) != 0)
        AppendToLog(drawViolations_, DrawViolation{header, "reserved bits set"}, drawsDropped_);
    for (uint32_t i = 0; i < kStreamRegisterCount; ++i)
        draw.streams[i] = RegisterOr(kStreamRegisterFirst + 4 * i, 0);
    d.header = header;
    d.need = static_cast<uint32_t>(need); // at most 0x3FFFF x 63 words
    d.drawing = true;
    if (d.need == 0)
        EndDraw(d);
}

void CommandProcessor::EndDraw(Decoder& d) {
    d.drawing = false;
    d.need = 0;
    AppendToLog(draws_, std::move(d.draw), drawsDropped_);
    d.draw = Draw{};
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
