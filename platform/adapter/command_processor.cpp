#include "platform/adapter/command_processor.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/ntddk.h"
#include "shared/command_parser.h"
#include "shared/register_classes.h"

namespace plat::adapter {

namespace {
constexpr int kMaxFetchDepth = 4;
// The slot a fence names: everything below its type byte.
constexpr uint32_t kFenceSlotField = 0x00FFFFFFu;

enum Kind : uint32_t {
    None,
    Dma,
    Fence,
    Registers,
    Sync,
    Split,
    Fill2D,
    Blit2D,
    SurfaceBlit2D,
    DmaCopy,
    Wait,
    Semaphore,
    DrawHeader,
    Macroblock,
    SubpictureBlend
};

// The 2D engine's solid fill: header 0x44, raster operation in bits 16-23, the fill form in bits 1-9; clip words
// when bits 0x0C00 are set, a key word when both key bits 0x5000 are; then position and size.
constexpr uint32_t kFill2DType = 0x44000000u;
constexpr uint32_t kFill2DForm = 0x027Cu;
constexpr uint32_t kFill2DFormMask = 0x03FEu;
constexpr uint32_t kFill2DClipBits = 0x0C00u;
constexpr uint32_t kFill2DKeyBits = 0x5000u;
constexpr uint32_t kFill2DPattern = 0x1u;
constexpr uint32_t kPatternBytes = 256;
constexpr uint32_t kEnableDepthBytes = 0xF0FFF0FFu;   // bits 0-23 of each pixel
constexpr uint32_t kEnableStencilBytes = 0x0F000F00u; // bits 24-31
// The blit: the key mask register, the copying raster operation, the tiled placement's tiles.
constexpr uint32_t kRopCopy = 0xCC;

// A pixel of 2 or 4 bytes, as the 2D engine reads and writes it.
uint32_t LoadPixel(const uint8_t* at, uint32_t unit) {
    if (unit == 2) {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

void StorePixel(uint8_t* at, uint32_t unit, uint32_t v) {
    if (unit == 2) {
        const uint16_t h = uint16_t(v);
        std::memcpy(at, &h, 2);
        return;
    }
    std::memcpy(at, &v, 4);
}
constexpr uint32_t kTileBytes = 4096;
constexpr uint32_t kTileRowBytes = 256; // one row of a 16- or 32-bit tile
constexpr uint32_t kTileRowsLog2 = 4;   // 16 rows
constexpr uint32_t kTileIndexBits = 12; // the tile column and row keep 12 bits less the tile's own
constexpr uint32_t kSourceLocal = 0x2, kSourceAperture = 0x1;

// The 2D engine's surface copy: header 0x44, form 0x348; destination address and pitch word, source address and
// pitch word, with both key bits 0x5000 the key, the source point when the raster operation reads the source,
// then the destination point and the size (Engine2DSurfaceCopyWords).
constexpr uint32_t kBlit2DForm = 0x0348u;
// The DMA copy: 0x70 in the top byte, n / 16 - 1 below; then the source, the destination and a zero word.
constexpr uint32_t kDmaCopyType = 0x70000000u;
constexpr uint32_t kDmaCopyUnitsMask = 0x00FFFFFFu;
constexpr uint32_t kDmaCopyUnitBytes = 16;
constexpr uint32_t kDmaCopyLocalBit = 0x2u;
constexpr uint32_t kDmaCopyApertureBit = 0x1u;
// Serialisation words of the DMA transfer packets: after the pieces, before an upload, and a third form.
constexpr uint32_t kSerialiseAfterCopy = 0x61000000u;
constexpr uint32_t kSerialiseBeforeUpload = 0x68000000u;
constexpr uint32_t kSerialiseOther = 0x69000000u;
// Register packets whose register has bit 16 set reach the display registers of the window.
constexpr uint32_t kDisplayRegisterBit = REGISTER_DISPLAY_WINDOW;
constexpr uint32_t kPastWindow = 0xFFFFFFFFu; // the register after a window's last
// The GART table: the base register's physical address (low 12 bits are control) and the entry forms.
constexpr uint32_t kGartPageBytes = 4096;
constexpr uint32_t kGartTableEnable = 0x8u;
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
constexpr uint32_t kPitchTiledBit = 0x40000u;

// The frame an entry of the GART table names, in the entry form the table was declared with; kNoFrame for a
// free entry.
uint32_t GartEntryFrame(uint32_t entry, GartEntryFormat format) {
    switch (format) {
        case GartEntryFormat::Driver:
            return (entry & 0x80000000u) ? kNoFrame : entry & 0x3FFFFFFFu;
        case GartEntryFormat::Software:
            return (entry & 0x4u) ? (entry & 0xFFFFFFu) >> 4 : kNoFrame;
        case GartEntryFormat::Partner:
            return (entry & 0x80000000u) ? kNoFrame : entry & 0xFFFFFu;
    }
    return kNoFrame;
}

// The continuation of a blit (form 0x048, the blit's command word with bits 8 and 9 clear): the source point,
// the destination point and the size, on the surfaces of the blit before it.
constexpr uint32_t kBlit2DNextForm = 0x0048u;

uint32_t SurfaceBlit2DWords(uint32_t header) {
    if ((header & kFill2DFormMask) == kBlit2DNextForm)
        return 4;
    return Engine2DSurfaceCopyWords(header);
}

uint32_t Fill2DWords(uint32_t header) {
    return Engine2DFixedWords(header);
}

Kind KindOf(uint32_t header) {
    if (header == CommandProcessor::kSemaphoreWaitCommand)
        return Semaphore;
    if ((header & 0xFF000000u) == kFill2DType && (header & kFill2DFormMask) == kFill2DForm)
        return Fill2D;
    if ((header & 0xFF000000u) == kFill2DType &&
        ((header & kFill2DFormMask) == kBlit2DForm || (header & kFill2DFormMask) == kBlit2DNextForm))
        return SurfaceBlit2D;
    if ((header & 0xFF000000u) == kDmaCopyType)
        return DmaCopy;
    if (IsEngineWait(header))
        return Wait;
    if ((header & 0xFF000000u) == kFill2DType && Engine2DBlitForm(header) && !(header & 1u) &&
        ((header & kFill2DClipBits) == 0 || (header & kFill2DClipBits) == kFill2DClipBits) &&
        ((header & kFill2DKeyBits) == 0 || (header & kFill2DKeyBits) == kFill2DKeyBits))
        return Blit2D;
    if ((header & 0xF8000000u) == 0x80000000u || (header & 0xF8000000u) == 0x88000000u)
        return Dma;
    if ((header & 0xFF000000u) == 0x38000000u || (header & 0xFF000000u) == 0x30000000u)
        return Fence;
    if ((header & 0xF0000000u) == 0x90000000u)
        return (header & 0x1u) ? Sync : Registers; // a register with bit 0 set is the sync form
    if ((header & 0xF0000000u) == 0x20000000u || (header & 0xF0000000u) == 0x10000000u)
        return DrawHeader;
    if ((header & MACROBLOCK_COMMAND_MASK) == MACROBLOCK_COMMAND)
        return Macroblock;
    if ((header & SUBPICTURE_BLEND_MASK) == SUBPICTURE_BLEND_COMMAND)
        return SubpictureBlend;
    return None;
}
} // namespace

bool IsEngineWait(uint32_t word) {
    return word == kWaitBeforeCopy || word == kWaitAfterCopy || word == kWaitFlip1 || word == kWaitFlip2;
}

TileGeometry TileGeometryFor(uint32_t bytesPerPixel) {
    switch (bytesPerPixel) {
        case 1:
            return {64, 64};
        case 3:
            return {96, 32};
        default:
            return {128, 32};
    }
}

uint64_t TiledByteOffset(uint32_t xBytes, uint32_t y, uint32_t pitchBytes, uint32_t bytesPerPixel) {
    const TileGeometry g = TileGeometryFor(bytesPerPixel);
    const uint64_t tilesPerRow = (uint64_t(pitchBytes) + g.widthBytes - 1) / g.widthBytes;
    const uint64_t tile = uint64_t(y / g.rows) * tilesPerRow + xBytes / g.widthBytes;
    return tile * kSurfaceTileBytes + uint64_t(y % g.rows) * g.widthBytes + xBytes % g.widthBytes;
}

CommandProcessor::CommandProcessor(RegisterModel& model, bool fourEntryUnits)
    : model_(model), fourEntryUnits_(fourEntryUnits) {
    model_.SetMmioReadHook(
        [this](uint32_t offset, int width, uint32_t& value) { return ReadHook(offset, width, value); });
    model_.SetEventHook([this](const RegEvent& e) {
        if (e.reg != Reg::Mmio || e.dir != Dir::Write)
            return;
        if (e.index >= kCommandWindowFirst && e.index <= kCommandWindowLast)
            Arrive(e.index, e.value);
        else if (e.index == R_008504_INTERRUPT_STATUS)
            interruptStatus_ &= ~e.value; // acknowledged by writing the bits back
        else if (e.index == R_008524_ENGINE_RESET && e.value != 0)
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

bool CommandProcessor::FindRegister(uint32_t reg, uint32_t* value) const {
    if (reg % 4 == 0 && reg / 4 < kRegisterTableDwords) {
        if (!registerWritten_[reg / 4])
            return false;
        *value = registerValues_[reg / 4];
        return true;
    }
    const auto it = engineRegisters_.find(reg);
    if (it == engineRegisters_.end())
        return false;
    *value = it->second;
    return true;
}

void CommandProcessor::SetRegister(uint32_t reg, uint32_t value) {
    engineRegisters_[reg] = value;
    if (reg % 4 == 0 && reg / 4 < kRegisterTableDwords) {
        registerValues_[reg / 4] = value;
        registerWritten_[reg / 4] = 1;
    }
}

uint32_t CommandProcessor::EngineRegister(uint32_t reg) const {
    return RegisterOr(reg, 0);
}

void CommandProcessor::ClearDecoded() {
    fetches_.clear();
    registerWrites_.clear();
    fences_.clear();
    splits_.clear();
    draws_.clear();
    drawViolations_.clear();
    drawsDropped_ = 0;
    draws3D_.clear();
    draws3DDropped_ = 0;
    fills_.clear();
    fillsDropped_ = 0;
    blits_.clear();
    blitsDropped_ = 0;
    surfaceBlits_.clear();
    surfaceBlitsDropped_ = 0;
    macroblocks_.clear();
    macroblocksDropped_ = 0;
    subpictureBlends_.clear();
    subpictureBlendsDropped_ = 0;
    copies_.clear();
    copiesDropped_ = 0;
    waits_ = 0;
    progressWrites_.clear();
    semaphoreWaits_.clear();
    progressDropped_ = waitsDropped_ = 0;
    for (const auto& [reg, value] : engineRegisters_)
        if (reg % 4 == 0 && reg / 4 < kRegisterTableDwords)
            registerValues_[reg / 4] = registerWritten_[reg / 4] = 0;
    engineRegisters_.clear();
    unknowns_.clear();
    fetchesDropped_ = registerWritesDropped_ = fencesDropped_ = splitsDropped_ = unknownsDropped_ = 0;
    syncWords_ = nops_ = unknown_ = registersPastWindow_ = 0;
}

void CommandProcessor::SoftReset() {
    ++softResets_;
    fifo_.clear();
    fifoTags_.clear();
    top_ = Decoder{};
    halted_ = false;
}

void CommandProcessor::Arrive(uint32_t offset, uint32_t word) {
    uint64_t offsetsDropped = streamDropped_;
    AppendToLog(stream_, word, streamDropped_);
    AppendToLog(streamOffsets_, offset, offsetsDropped);
    if (mode_ == Mode::Immediate && !halted_ && fifo_.empty()) {
        RunTagged(arriving_, word);
        return;
    }
    if (fifo_.size() >= kFifoDepth)
        ++overflows_;
    fifo_.push_back(word);
    fifoTags_.push_back(arriving_);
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
        const uint32_t w = fifo_.front();
        const uint32_t tag = fifoTags_.front();
        fifo_.pop_front();
        fifoTags_.pop_front();
        RunTagged(tag, w);
        ++ran;
    }
    return ran;
}

void CommandProcessor::Execute(Decoder& d, uint32_t word, int depth, uint32_t address) {
    if (d.need == 0) {
        if (ContinueBlockRun(d, word))
            return;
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
                d.reg = (word & kDisplayRegisterBit) | RegisterPacketFirst(word);
                d.need = PacketCount(word);
                return;
            case Fill2D:
                d.words[0] = word;
                d.count = 1;
                d.need = Fill2DWords(word) - 1;
                return;
            case SurfaceBlit2D:
                d.words[0] = word;
                d.count = 1;
                d.need = SurfaceBlit2DWords(word) - 1;
                return;
            case DmaCopy:
                d.words[0] = word;
                d.count = 1;
                d.need = 3;
                return;
            case Wait:
                ++waits_;
                return;
            case Blit2D:
                d.words[0] = word;
                d.count = 1;
                d.need = Fill2DWords(word) - 1; // the fixed words, as a fill's
                d.sourcePart = false;
                d.data.clear();
                return;
            case Semaphore:
                AppendToLog(semaphoreWaits_, SemaphoreWait{RegisterOr(R_001CBC_SEMAPHORE_VALUE, 0)}, waitsDropped_);
                return;
            case Macroblock:
                // The fixed words first; the pattern word says how many vector words follow.
                d.words[0] = word;
                d.count = 1;
                d.need = MACROBLOCK_FIXED_WORDS - 1;
                return;
            case SubpictureBlend:
                d.words[0] = word;
                d.count = 1;
                d.need = SUBPICTURE_BLEND_WORDS - 1;
                return;
            case None:
                // Terminators and the transfer packets' serialisation points order the work, no more.
                if ((word & 0xF0000000u) == 0xE0000000u || word == kSerialiseAfterCopy ||
                    word == kSerialiseBeforeUpload || word == kSerialiseOther) {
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
            // The next register of a packet stays in its window: the register field never carries into the other
            // window, and values past the window's last register are dropped.
            if (d.reg == kPastWindow) {
                ++registersPastWindow_;
                --d.need;
                return;
            }
            AppendToLog(registerWrites_, RegisterWrite{d.reg, word}, registerWritesDropped_);
            if (d.reg & kDisplayRegisterBit)
                model_.MmioSet(d.reg & ~kDisplayRegisterBit, word);
            else
                SetRegister(d.reg, word);
            if (d.reg == R_002098_PROGRESS_ADDRESS && (word & PROGRESS_WRITE_BITS) != 0)
                WriteProgress(word);
            NoteBlockSetup(d.reg);
            // The next register of the same window: the register field never carries into the other window. A
            // packet that runs past the window's last register has its remaining values dropped.
            d.reg = (d.reg & ~kDisplayRegisterBit) == REGISTER_WINDOW_LAST ? kPastWindow : d.reg + 4;
            --d.need;
            return;
        case Fill2D:
            d.words[d.count++] = word;
            if (--d.need == 0)
                RunFill(d.words, d.count);
            return;
        case Blit2D:
            BlitWord(d, word);
            return;
        case SurfaceBlit2D:
            d.words[d.count++] = word;
            if (--d.need == 0 && !RunBlockCopy(d))
                RunSurfaceBlit(d.words, d.count);
            return;
        case DmaCopy:
            d.words[d.count++] = word;
            if (--d.need == 0)
                RunDmaCopy(d.words);
            return;
        case Macroblock:
            d.words[d.count++] = word;
            if (d.count == MACROBLOCK_FIXED_WORDS)
                d.need += MacroblockCommandWords(word) - MACROBLOCK_FIXED_WORDS;
            if (--d.need == 0)
                LogMacroblock(d.words, d.count);
            return;
        case SubpictureBlend:
            d.words[d.count++] = word;
            if (--d.need == 0)
                LogSubpictureBlend(d.words);
            return;
        case Wait:
        case Semaphore:
        case None:
            d.need = 0;
            return;
    }
}

// The macroblock decoder is not modelled: its command is recorded with the decode registers as they stand.
void CommandProcessor::LogMacroblock(const uint32_t* words, uint32_t count) {
    MacroblockCommand m{};
    std::memcpy(m.words, words, count * sizeof words[0]);
    m.count = count;
    m.picture = RegisterOr(R_001D30_DECODE_PICTURE, 0);
    m.target = RegisterOr(R_002028_DECODE_TARGET, 0);
    AppendToLog(macroblocks_, m, macroblocksDropped_);
}

// The sub-picture blend is not modelled either: its command is recorded with the picture registers then.
static_assert(sizeof CommandProcessor::SubpictureBlendCommand{}.words == 4 * SUBPICTURE_BLEND_WORDS);
void CommandProcessor::LogSubpictureBlend(const uint32_t* words) {
    SubpictureBlendCommand b{};
    std::memcpy(b.words, words, sizeof b.words);
    b.picture = RegisterOr(R_002008_ENGINE2D_DESTINATION, 0);
    b.picturePitch = RegisterOr(R_002008_ENGINE2D_DESTINATION + 4, 0);
    AppendToLog(subpictureBlends_, b, subpictureBlendsDropped_);
}

// The words after a blit's header: the fixed ones, the source word, then the inline data or the memory
// source's two words.
void CommandProcessor::BlitWord(Decoder& d, uint32_t word) {
    if (!d.sourcePart) {
        d.words[d.count++] = word;
        if (--d.need == 0) {
            d.sourcePart = true;
            d.need = 1; // the count or the memory source's row word
        }
        return;
    }
    d.data.push_back(word);
    if (d.data.size() == 1) {
        d.need = (word & ENGINE2D_MEMORY_SOURCE) ? 2 : word;
        if (d.need == 0)
            RunBlit(d);
        return;
    }
    if (--d.need == 0)
        RunBlit(d);
}

uint8_t* CommandProcessor::Locate(uint32_t address, bool aperture, uint64_t* room) const {
    const auto& ranges = aperture ? aperture_ : local_;
    *room = 0;
    auto it = ranges.upper_bound(address);
    if (it == ranges.begin())
        return nullptr;
    --it;
    const uint64_t start = uint64_t(address) - it->first;
    if (start >= it->second.bytes)
        return nullptr;
    *room = it->second.bytes - start;
    return static_cast<uint8_t*>(it->second.host) + start;
}

// Byte offset of pixel (x, y) in the tiled layout of whole tiles (see the header).
uint64_t CommandProcessor::TiledOffset(uint32_t x, uint32_t y, uint32_t unit, uint32_t pitch) const {
    const uint32_t tileWidthLog2 = unit == 2 ? 7 : 6; // 128 or 64 pixels
    const uint32_t across = (pitch + kTileRowBytes - 1) / kTileRowBytes;
    if (bankSwizzle_) {
        const uint32_t oddRow = (y >> kTileRowsLog2) & 1u;
        if (bankMode_ == 1 && across % 2 == 0)
            x ^= oddRow << tileWidthLog2;
        else if (bankMode_ == 0 && across % 4 == 0)
            x ^= oddRow << (tileWidthLog2 + 1);
    }
    const uint32_t column = (x >> tileWidthLog2) & ((1u << (kTileIndexBits - tileWidthLog2)) - 1);
    const uint32_t row = (y >> kTileRowsLog2) & ((1u << (kTileIndexBits - kTileRowsLog2)) - 1);
    // Pixel index: x0-x2, y0-y2, the tile's remaining x bits, y3.
    const uint32_t restX = tileWidthLog2 - 3;
    const uint32_t index =
        (x & 7u) | (y & 7u) << 3 | ((x >> 3) & ((1u << restX) - 1)) << 6 | ((y >> 3) & 1u) << (6 + restX);
    return (uint64_t(row) * across + column) * kTileBytes + uint64_t(index) * unit;
}

void CommandProcessor::RunBlit(const Decoder& d) {
    const uint32_t header = d.words[0];
    Blit blit{};
    blit.header = header;
    blit.address = d.words[1];
    blit.pitchWord = d.words[2];
    blit.position = d.words[d.count - 2];
    blit.size = d.words[d.count - 1];
    const uint32_t first = d.data.empty() ? 0 : d.data[0];
    blit.memorySource = (first & ENGINE2D_MEMORY_SOURCE) != 0;
    if (blit.memorySource && d.data.size() == 3) {
        blit.sourceAddress = d.data[1];
        blit.sourcePitchWord = d.data[2];
    } else if (!blit.memorySource) {
        blit.dataWords = first;
    }
    const bool clipped = (header & kFill2DClipBits) != 0;
    const bool keyed = (header & kFill2DKeyBits) == kFill2DKeyBits;
    const uint32_t format = G_00200C_FORMAT(blit.pitchWord);
    blit.supported = ((header >> 16) & 0xFFu) == kRopCopy && format != 3;
    const uint32_t unit = format == 0 ? 2 : 4;
    const uint32_t pitch = G_00200C_PITCH(blit.pitchWord);
    const bool tiled = G_00200C_TILED(blit.pitchWord) != 0;
    const uint32_t left = blit.position & 0xFFFFu, top = blit.position >> 16;
    const uint32_t width = blit.size & 0xFFFFu, rows = blit.size >> 16;
    uint64_t room = 0;
    uint8_t* host = Locate(blit.address & ~1u, (blit.address & 1u) != 0, &room);
    blit.ok = host != nullptr;
    if (!blit.supported || !host) {
        AppendToLog(blits_, blit, blitsDropped_);
        return;
    }
    // The source: inline rows of whole dwords, or rows at the source pitch in mapped memory.
    const uint8_t* inlineData = d.data.size() > 1 ? reinterpret_cast<const uint8_t*>(d.data.data() + 1) : nullptr;
    const uint64_t inlineBytes = uint64_t(d.data.size() > 0 ? d.data.size() - 1 : 0) * 4;
    const uint64_t inlineRow = (uint64_t(width) * unit + 3) / 4 * 4;
    const uint8_t* source = nullptr;
    uint64_t sourceRoom = 0, sourcePitch = 0;
    if (blit.memorySource) {
        sourcePitch = uint64_t(G_002014_PITCH_DWORDS(blit.sourcePitchWord)) * 4;
        const bool aperture = (blit.sourceAddress & kSourceAperture) != 0;
        source = Locate(blit.sourceAddress & ~3u, aperture && !(blit.sourceAddress & kSourceLocal), &sourceRoom);
        if (!source)
            blit.ok = false;
    } else if (inlineRow * rows > inlineBytes) {
        blit.ok = false; // fewer words than the rows need: the missing pixels are not written
    }
    const uint32_t clipTop = clipped ? d.words[3] >> 16 : 0, clipLeft = clipped ? d.words[3] & 0xFFFFu : 0;
    const uint32_t clipBottom = clipped ? d.words[4] >> 16 : 0xFFFFu,
                   clipRight = clipped ? d.words[4] & 0xFFFFu : 0xFFFFu;
    const uint32_t key = keyed ? d.words[clipped ? 5 : 3] : 0;
    const uint32_t narrow = unit == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    const uint32_t keyMask = RegisterOr(R_0028B8_KEY_MASK, 0xFFFFFFFFu) & narrow;
    const uint32_t mask = RegisterOr(R_0028C0_WRITE_MASK, 0xFFFFFFFFu) & narrow;
    Access write(*this, "blit", SpaceOf2D(blit.address), blit.address & ~1u);
    const bool sourceAperture = (blit.sourceAddress & kSourceAperture) != 0 && (blit.sourceAddress & kSourceLocal) == 0;
    Access read(*this, "blit source", sourceAperture ? Space::Aperture : Space::Local, blit.sourceAddress & ~3u);
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t y = top + r;
        for (uint32_t i = 0; i < width; ++i) {
            const uint32_t x = left + i;
            if (x < clipLeft || x > clipRight || y < clipTop || y > clipBottom)
                continue;
            uint32_t value = 0;
            if (blit.memorySource) {
                const uint64_t at = r * sourcePitch + uint64_t(i) * unit;
                if (!source || at + unit > sourceRoom || !read.Ok(at, unit))
                    continue;
                std::memcpy(&value, source + at, unit);
            } else {
                const uint64_t at = r * inlineRow + uint64_t(i) * unit;
                if (at + unit > inlineBytes)
                    continue;
                std::memcpy(&value, inlineData + at, unit);
            }
            if (keyed && (value & keyMask) == (key & keyMask))
                continue;
            const uint64_t to = tiled ? TiledOffset(x, y, unit, pitch) : uint64_t(y) * pitch + uint64_t(x) * unit;
            if (to + unit > room || !write.Ok(to, unit))
                continue; // outside the mapped memory or the buffer's ranges: not written
            uint32_t old = 0;
            std::memcpy(&old, host + to, unit);
            const uint32_t written = (old & ~mask) | (value & mask);
            std::memcpy(host + to, &written, unit);
            ++blit.written;
        }
    }
    AppendToLog(blits_, blit, blitsDropped_);
}

uint32_t CommandProcessor::RegisterOr(uint32_t reg, uint32_t value) const {
    (void)FindRegister(reg, &value);
    return value;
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
    uint32_t mask = RegisterOr(R_0028C0_WRITE_MASK, 0xFFFFFFFFu);
    const uint32_t enables = RegisterOr(R_0028A0_BYTE_ENABLES, 0xFFFFFFFFu);
    if (enables == kEnableDepthBytes)
        mask &= 0x00FFFFFFu;
    else if (enables == kEnableStencilBytes)
        mask &= 0xFF000000u;
    const uint32_t value = RegisterOr(R_0028B0_FILL_VALUE, 0);
    uint8_t pattern[kPatternBytes];
    for (uint32_t i = 0; i < kPatternBytes / 4; ++i) {
        const uint32_t w = RegisterOr(R_002300_FILL_PATTERN + 4 * i, 0);
        std::memcpy(pattern + 4 * i, &w, 4);
    }
    Access access(*this, "fill", SpaceOf2D(address), base);
    const uint32_t m = unit == 2 ? (mask & 0xFFFFu) : mask;
    const auto fillPixel = [&](uint64_t at, uint32_t x) {
        // The pattern's 64 dwords repeat along each row.
        const uint32_t v = (header & kFill2DPattern) ? LoadPixel(pattern + (x * unit) % kPatternBytes, unit) : value;
        const uint32_t old = LoadPixel(host + at, unit);
        StorePixel(host + at, unit, (old & ~m) | (v & m));
    };
    for (uint32_t y = top; y < top + rows; ++y) {
        // A row wholly inside the mapped memory and the buffer's ranges needs no check a pixel.
        const uint64_t rowAt = uint64_t(y) * pitch + uint64_t(left) * unit, rowBytes = uint64_t(width) * unit;
        if (rowAt + rowBytes <= room && access.Within(rowAt, rowBytes)) {
            for (uint32_t x = left; x < left + width; ++x)
                fillPixel(rowAt + uint64_t(x - left) * unit, x);
            continue;
        }
        for (uint32_t x = left; x < left + width; ++x) {
            const uint64_t at = uint64_t(y) * pitch + uint64_t(x) * unit;
            if (at + unit > room || !access.Ok(at, unit))
                continue; // outside the mapped memory or the buffer's ranges: not written
            fillPixel(at, x);
        }
    }
}

uint8_t* CommandProcessor::Resolve2D(uint32_t address, uint64_t* room) const {
    // Bit 0 of a 2D address names the aperture; the rest is the byte address.
    return Locate(address & ~1u, (address & 1u) != 0, room);
}

uint32_t CommandProcessor::WriteMask() const {
    uint32_t mask = RegisterOr(R_0028C0_WRITE_MASK, 0xFFFFFFFFu);
    const uint32_t enables = RegisterOr(R_0028A0_BYTE_ENABLES, 0xFFFFFFFFu);
    if (enables == kEnableDepthBytes)
        mask &= 0x00FFFFFFu;
    else if (enables == kEnableStencilBytes)
        mask &= 0xFF000000u;
    return mask;
}

namespace {
uint64_t SurfaceByteOffset(uint32_t pitchWord, uint32_t x, uint32_t y) {
    const uint32_t pitch = pitchWord & 0xFFFFu;
    const uint32_t unit = ((pitchWord >> 16) & 0x3u) == 0 ? 2 : 4;
    if (pitchWord & kPitchTiledBit)
        return TiledByteOffset(x * unit, y, pitch, unit);
    return uint64_t(y) * pitch + uint64_t(x) * unit;
}

// The bytes of `width` pixels of row y from pixel x, as runs that are contiguous in memory: one run in a linear
// surface, one a tile the row crosses in a tiled one. Calls run(offset in the row, offset in the surface, bytes).
template <class Run>
void ForEachRowRun(uint32_t pitchWord, uint32_t x, uint32_t y, uint32_t width, Run run) {
    const uint32_t unit = ((pitchWord >> 16) & 0x3u) == 0 ? 2 : 4;
    if (!(pitchWord & kPitchTiledBit)) {
        run(0, SurfaceByteOffset(pitchWord, x, y), uint64_t(width) * unit);
        return;
    }
    const uint32_t tileBytes = TileGeometryFor(unit).widthBytes;
    const uint64_t first = uint64_t(x) * unit, end = first + uint64_t(width) * unit;
    for (uint64_t at = first; at < end;) {
        const uint64_t bytes = std::min<uint64_t>(tileBytes - at % tileBytes, end - at);
        run(at - first, TiledByteOffset(uint32_t(at), y, pitchWord & 0xFFFFu, unit), bytes);
        at += bytes;
    }
}

} // namespace

namespace {
// The raster operation on a source and a destination pixel, bit by bit: bit (S << 1 | D) of the operation's low
// half (its pattern half is the same for every operation the engine takes here).
uint32_t ApplyRop(uint32_t rop, uint32_t source, uint32_t destination) {
    uint32_t out = 0;
    for (uint32_t index = 0; index < 4; ++index)
        if (rop >> index & 1u)
            out |= ((index & 2u) ? source : ~source) & ((index & 1u) ? destination : ~destination);
    return out;
}
} // namespace

void CommandProcessor::RunSurfaceBlit(const uint32_t* given, uint32_t count) {
    // The words in one order whatever the packet carried: header, destination and its pitch word, source and its
    // pitch word, key, source point, destination point, size. The key and the source point are counted from the
    // end: the source point is there when the raster operation reads the source, the key word when more words
    // than that came. A continuation takes the surfaces (and the key) of the blit before it.
    uint32_t words[9] = {};
    bool keyed = false;
    const bool usesSource = Engine2DRopUsesSource(given[0]);
    if (count == 4) {
        if (lastSurfaceBlitCount_ == 0)
            return; // no blit before it: nothing to continue
        std::memcpy(words, lastSurfaceBlit_, sizeof words);
        keyed = lastSurfaceBlitKeyed_;
        words[0] = given[0];
        words[6] = given[1];
        words[7] = given[2];
        words[8] = given[3];
    } else {
        const uint32_t fixed = usesSource ? 8 : 7;
        if (count < fixed)
            return;
        std::memcpy(words, given, 5 * 4);
        keyed = count > fixed;
        words[5] = keyed ? given[5] : 0;
        words[6] = usesSource ? given[count - 3] : 0;
        words[7] = given[count - 2];
        words[8] = given[count - 1];
        std::memcpy(lastSurfaceBlit_, words, sizeof words);
        lastSurfaceBlitCount_ = count;
        lastSurfaceBlitKeyed_ = keyed;
    }
    const uint32_t header = words[0];
    const uint32_t dstAddress = words[1], dstPitch = words[2];
    const uint32_t srcAddress = words[3], srcPitch = words[4];
    const uint32_t key = words[5];
    const uint32_t srcPoint = words[6], dstPoint = words[7], size = words[8];
    const uint32_t rop = (header >> ENGINE2D_ROP_SHIFT) & ENGINE2D_ROP_MASK;
    // Operations that mix in the pattern are not modelled: logged, nothing written.
    const bool supported = (rop >> 4) == (rop & 0xFu);
    const uint32_t unit = ((dstPitch >> 16) & 0x3u) == 0 ? 2 : 4;
    const uint32_t sx = srcPoint & 0xFFFFu, sy = srcPoint >> 16;
    const uint32_t dx = dstPoint & 0xFFFFu, dy = dstPoint >> 16;
    const uint32_t width = size & 0xFFFFu, rows = size >> 16;
    uint64_t dstRoom = 0, srcRoom = 0;
    uint8_t* dst = Resolve2D(dstAddress, &dstRoom);
    const uint8_t* src = Resolve2D(srcAddress, &srcRoom);
    AppendToLog(surfaceBlits_,
                SurfaceBlit{header, dstAddress, dstPitch, srcAddress, srcPitch, key, srcPoint, dstPoint, size,
                            dst != nullptr && (src != nullptr || !usesSource), supported},
                surfaceBlitsDropped_);
    if (!dst || (!src && usesSource) || !supported)
        return;
    const uint32_t mask = WriteMask();
    const uint32_t m = unit == 2 ? (mask & 0xFFFFu) : mask;
    const uint32_t keyMask = RegisterOr(R_0028B8_KEY_MASK, 0xFFFFFFFFu);
    // Rows are read before they are written, so an overlapping blit within one surface reads the source as
    // it stood (the copy goes through a row buffer). A row that lies wholly inside the mapped memory and the
    // buffer's ranges is moved run by run (one run a row, or one a tile the row crosses); any other goes pixel by
    // pixel, and each pixel outside is left and counted as refused.
    const uint64_t rowBytes = uint64_t(width) * unit;
    std::vector<uint8_t> line(rowBytes);
    std::vector<bool> refused(width); // a source pixel the buffer may not read leaves its destination pixel
    // A source of another pixel size is read pixel by pixel: each pixel takes the destination's size in bytes from
    // where the source's pitch word places it.
    const bool sameUnit = (((srcPitch >> 16) & 0x3u) == 0 ? 2u : 4u) == unit;
    const bool copies = rop == kRopCopy && m == (unit == 2 ? 0xFFFFu : 0xFFFFFFFFu) && !(keyed && usesSource);
    Access read(*this, "surface copy source", SpaceOf2D(srcAddress), srcAddress & ~1u);
    Access write(*this, "surface copy", SpaceOf2D(dstAddress), dstAddress & ~1u);
    // Whether every run of the row lies inside the mapped memory (`room` bytes) and the buffer's ranges.
    const auto RowInside = [width](uint32_t pitchWord, uint32_t x, uint32_t y, uint64_t room, Access& access) {
        bool inside = true;
        ForEachRowRun(pitchWord, x, y, width, [&](uint64_t, uint64_t at, uint64_t bytes) {
            inside = inside && at + bytes <= room && access.Within(at, bytes);
        });
        return inside;
    };
    for (uint32_t r = 0; r < rows; ++r) {
        bool anyRefused = false;
        if (!usesSource) {
            std::fill(line.begin(), line.end(), uint8_t(0));
        } else if (sameUnit && RowInside(srcPitch, sx, sy + r, srcRoom, read)) {
            ForEachRowRun(srcPitch, sx, sy + r, width, [&](uint64_t inRow, uint64_t at, uint64_t bytes) {
                std::memcpy(line.data() + inRow, src + at, bytes);
            });
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                const uint64_t from = SurfaceByteOffset(srcPitch, sx + x, sy + r);
                uint32_t v = 0;
                refused[x] = !read.Ok(from, unit);
                anyRefused = anyRefused || refused[x];
                if (from + unit <= srcRoom && !refused[x])
                    v = LoadPixel(src + from, unit);
                StorePixel(line.data() + uint64_t(x) * unit, unit, v);
            }
        }
        // One destination pixel: the key, the raster operation and the write mask.
        const auto put = [&](uint8_t* at, uint32_t v) {
            // A source colour key: source pixels equal to the key (under the key mask) leave the destination.
            if (keyed && usesSource && (v & keyMask) == (key & keyMask))
                return;
            const uint32_t old = LoadPixel(at, unit);
            StorePixel(at, unit, (old & ~m) | (ApplyRop(rop, v, old) & m));
        };
        if (!anyRefused && RowInside(dstPitch, dx, dy + r, dstRoom, write)) {
            ForEachRowRun(dstPitch, dx, dy + r, width, [&](uint64_t inRow, uint64_t at, uint64_t bytes) {
                if (copies) {
                    std::memcpy(dst + at, line.data() + inRow, bytes);
                    return;
                }
                for (uint64_t i = 0; i < bytes; i += unit)
                    put(dst + at + i, LoadPixel(line.data() + inRow + i, unit));
            });
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t at = SurfaceByteOffset(dstPitch, dx + x, dy + r);
            if (refused[x] || at + unit > dstRoom || !write.Ok(at, unit))
                continue; // outside the mapped memory or the buffer's ranges: not written
            put(dst + at, LoadPixel(line.data() + uint64_t(x) * unit, unit));
        }
        std::fill(refused.begin(), refused.end(), false);
    }
}

uint8_t* CommandProcessor::ResolveCopy(uint32_t address, uint32_t bytes) const {
    const uint32_t base = address & ~(kDmaCopyLocalBit | kDmaCopyApertureBit);
    if (address & kDmaCopyLocalBit) {
        uint64_t room = 0;
        uint8_t* host = Resolve2D(base, &room);
        return host && room >= bytes ? host : nullptr;
    }
    if (address & kDmaCopyApertureBit) {
        // Through the GART table when one is programmed (the page's entry names its frame), else the
        // aperture the model backs directly. The range must be one page run of consecutive frames.
        const uint32_t gart = model_.MmioGet(R_008540_GART_BASE);
        if (gart & kGartTableEnable) {
            // The table's address is physical, or an offset in local memory.
            PHYSICAL_ADDRESS tableAt;
            tableAt.QuadPart = LONGLONG(gart & ~0xFFFu);
            const uint32_t page = base / kGartPageBytes;
            const auto* table = static_cast<const uint8_t*>(MmGetVirtualForPhysical(tableAt));
            uint64_t room = ~0ull;
            if (!table)
                table = Resolve2D(gart & ~0xFFFu, &room);
            if (!table || uint64_t(page) * 4 + 4 > room)
                return nullptr;
            uint32_t entry;
            std::memcpy(&entry, table + uint64_t(page) * 4, 4);
            const uint32_t frame = GartEntryFrame(entry, gartEntryFormat_);
            if (frame == kNoFrame)
                return nullptr;
            PHYSICAL_ADDRESS at;
            at.QuadPart = LONGLONG(uint64_t(frame) * kGartPageBytes + base % kGartPageBytes);
            return static_cast<uint8_t*>(MmGetVirtualForPhysical(at));
        }
        const auto& ranges = aperture_;
        auto it = ranges.upper_bound(base);
        if (it == ranges.begin())
            return nullptr;
        --it;
        const uint64_t start = uint64_t(base) - it->first;
        if (start + bytes > it->second.bytes)
            return nullptr;
        return static_cast<uint8_t*>(it->second.host) + start;
    }
    PHYSICAL_ADDRESS at;
    at.QuadPart = LONGLONG(base);
    return static_cast<uint8_t*>(MmGetVirtualForPhysical(at));
}

namespace {
// The memory a DMA copy address names: bit 1 local memory, bit 0 the aperture, neither a physical address.
CommandProcessor::Space CopySpace(uint32_t address) {
    if (address & kDmaCopyLocalBit)
        return CommandProcessor::Space::Local;
    return (address & kDmaCopyApertureBit) ? CommandProcessor::Space::Aperture : CommandProcessor::Space::System;
}
} // namespace

void CommandProcessor::RunDmaCopy(const uint32_t* words) {
    const uint32_t bytes = ((words[0] & kDmaCopyUnitsMask) + 1) * kDmaCopyUnitBytes;
    const uint32_t from = words[1], to = words[2];
    // Page by page: a run in the aperture or in system memory is contiguous only within its page.
    bool ok = true;
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t f = from + done, t = to + done;
        uint32_t step = bytes - done;
        const bool fromLocal = from & kDmaCopyLocalBit, toLocal = to & kDmaCopyLocalBit;
        if (!fromLocal)
            step = std::min(step, kGartPageBytes - (f & ~3u) % kGartPageBytes);
        if (!toLocal)
            step = std::min(step, kGartPageBytes - (t & ~3u) % kGartPageBytes);
        const uint8_t* src = ResolveCopy(f, step);
        uint8_t* dst = ResolveCopy(t, step);
        Access read(*this, "copy source", CopySpace(from), f & ~3ull);
        Access write(*this, "copy destination", CopySpace(to), t & ~3ull);
        // Both sides are checked, so that a copy wrong at both ends reports both faults.
        const bool readOk = read.Ok(0, step);
        const bool writeOk = write.Ok(0, step);
        const bool allowed = readOk && writeOk;
        if (!src || !dst || !allowed)
            ok = false;
        else
            std::memmove(dst, src, step);
        done += step;
    }
    AppendToLog(copies_, Copy{words[0], from, to, bytes, ok}, copiesDropped_);
}

void CommandProcessor::WriteProgress(uint32_t addressWord) {
    const uint32_t address = addressWord & ~3u;
    const uint32_t value = RegisterOr(R_002094_PROGRESS_VALUE, 0);
    uint8_t* host = nullptr;
    Access access(*this, "progress write", Space::Local, address);
    auto it = access.Ok(0, 4) ? local_.upper_bound(address) : local_.begin();
    if (it != local_.begin()) {
        --it;
        const uint64_t start = uint64_t(address) - it->first;
        if (start + 4 <= it->second.bytes)
            host = static_cast<uint8_t*>(it->second.host) + start;
    }
    if (host)
        std::memcpy(host, &value, 4);
    AppendToLog(progressWrites_, ProgressWrite{address, value, host != nullptr}, progressDropped_);
}

void CommandProcessor::RunFetch(uint32_t command, uint32_t address, int depth) {
    const uint32_t dwords = command & 0x07FFFFFFu;
    const bool fromAperture = (command & 0xF8000000u) == 0x88000000u;
    const auto& ranges = fromAperture ? aperture_ : local_;
    const uint8_t* host = nullptr;
    Access access(*this, "fetch", fromAperture ? Space::Aperture : Space::Local, address);
    auto it = access.Ok(0, uint64_t(dwords) * 4) ? ranges.upper_bound(address) : ranges.begin();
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
        draw.streams[i] = RegisterOr(R_001C10_STREAM_ADDRESS + 4 * i, 0);
    d.header = header;
    d.need = static_cast<uint32_t>(need); // at most 0x3FFFF x 63 words
    d.drawing = true;
    if (d.need == 0)
        EndDraw(d);
}

void CommandProcessor::EndDraw(Decoder& d) {
    d.drawing = false;
    d.need = 0;
    RunDraw3D(d.draw);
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
            at.QuadPart = LONGLONG(model_.MmioGet(R_008520_FENCE_PAGE_ADDRESS)) + offset;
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
        case R_031B80_FIFO_OCCUPANCY:
            ++occupancyReads_;
            if (mode_ == Mode::Stepped && drainPerRead_)
                Step(drainPerRead_);
            value = OccupancyValue();
            return true;
        case R_031C90_ENGINE_STATUS:
            ++statusReads_;
            value = held_ ? heldStatus_ : (fifo_.empty() && !halted_) ? kEngineIdleStatus : kEngineBusyStatus;
            return true;
        case R_008504_INTERRUPT_STATUS:
            value = interruptStatus_;
            return true;
        default:
            return false;
    }
}

} // namespace plat::adapter
