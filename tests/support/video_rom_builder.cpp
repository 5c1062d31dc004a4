/*
 * Assembles a ROM image in a zero-filled byte vector. Fixed fields go straight to their offsets,
 * while tables take space at a cursor that moves forward and then store their own start in a
 * 16-bit pointer field. All writes end in Put8, whose range check covers the wider ones too.
 * Calling a table method again for the same pointer field leaves the earlier bytes in place and
 * redirects the pointer to the new ones.
 */
#include "support/video_rom_builder.h"

#include <stdexcept>

namespace orx_test {

namespace {
constexpr uint32_t kSignatureAt = 0x30;
constexpr uint32_t kVersionAt = 0x32;
constexpr uint32_t kCapabilitiesAt = 0x35;
constexpr uint32_t kRegTableOffsetsAt = 0xE6;
constexpr uint32_t kModeRecordOffsetAt = 0xF6;
constexpr uint32_t kTimingGroupOffsetAt = 0xF8;
constexpr uint32_t kOutputFlagsWordAt = 0x104;
constexpr uint32_t kOutputFlagsByteAt = 0x106;
} // namespace

// Pointer fields stay 0 until their table is added.
VideoRomBuilder::VideoRomBuilder(uint8_t version) : image_(kImageBytes, 0) {
    image_[0] = 0x55;
    image_[1] = 0xAA;
    Signature(0x66BB);
    Put8(kVersionAt, version);
}

VideoRomBuilder& VideoRomBuilder::Signature(uint16_t value) {
    return Put16(kSignatureAt, value);
}
VideoRomBuilder& VideoRomBuilder::Capabilities(uint32_t value) {
    return Put32(kCapabilitiesAt, value);
}
// The low byte is stored twice: 0x1234 gives 34 12 at 0x104 and 34 again at 0x106.
VideoRomBuilder& VideoRomBuilder::OutputFlags(uint16_t value) {
    Put16(kOutputFlagsWordAt, value);
    return Put8(kOutputFlagsByteAt, static_cast<uint8_t>(value));
}

VideoRomBuilder& VideoRomBuilder::Put8(uint32_t at, uint8_t value) {
    image_.at(at) = value;
    return *this;
}
// Low byte first whatever the host's byte order, so 0x66BB is stored as BB 66.
VideoRomBuilder& VideoRomBuilder::Put16(uint32_t at, uint16_t value) {
    Put8(at, static_cast<uint8_t>(value));
    return Put8(at + 1, static_cast<uint8_t>(value >> 8));
}
VideoRomBuilder& VideoRomBuilder::Put32(uint32_t at, uint32_t value) {
    Put16(at, static_cast<uint16_t>(value));
    return Put16(at + 2, static_cast<uint16_t>(value >> 16));
}

// Reserves space without writing it. A request that ends exactly at the image's end fits; a larger
// one throws and leaves the cursor where it was.
uint32_t VideoRomBuilder::Take(uint32_t bytes) {
    const uint32_t at = cursor_;
    if (at + bytes > kImageBytes) {
        throw std::out_of_range("video ROM image full");
    }
    cursor_ += bytes;
    return at;
}

uint16_t VideoRomBuilder::RegTable(int table, const std::vector<RegBlock>& blocks) {
    const uint32_t start = cursor_;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const RegBlock& block = blocks[b];
        // The builder alone decides bit 0x10, which says another block follows: two blocks given
        // as 0x63 are written as 0x73 and 0x63.
        const uint8_t header = static_cast<uint8_t>((block.header & ~0x10) | (b + 1 < blocks.size() ? 0x10 : 0));
        Put8(Take(1), header);
        Put8(Take(1), static_cast<uint8_t>(block.entries.size()));
        for (const RegEntry& e : block.entries) {
            Put8(Take(1), e.index);
            // An entry takes one to three bytes, as its block's header says; a mask or value
            // without its header bit is dropped.
            if (header & 0x40) {
                Put8(Take(1), e.mask);
            }
            if (header & 0x20) {
                Put8(Take(1), e.value);
            }
        }
    }
    // Tables count from 1: table 1 has its pointer at 0xE6, table 6 at 0xF0.
    Put16(kRegTableOffsetsAt + 2 * (table - 1), static_cast<uint16_t>(start));
    return static_cast<uint16_t>(start);
}

uint16_t VideoRomBuilder::ModeRecords(const std::vector<ModeRecord>& records, bool terminate) {
    // Side bytes go first so that the 12-byte records stay contiguous. Two records added at 0x200
    // put their sides at 0x200 and 0x206, the records at 0x20C and 0x218 and the end word at
    // 0x224.
    std::vector<uint32_t> sides;
    for (const ModeRecord& r : records) {
        const uint32_t at = Take(6);
        for (size_t i = 0; i < 6; ++i) {
            // A short side is padded with zeros and a long one cut to six bytes.
            Put8(at + static_cast<uint32_t>(i), i < r.side.size() ? r.side[i] : 0);
        }
        sides.push_back(at);
    }
    const uint32_t start = cursor_;
    for (size_t i = 0; i < records.size(); ++i) {
        const ModeRecord& r = records[i];
        const uint32_t at = Take(12);
        Put16(at, r.mode);
        Put8(at + 2, r.modeByte);
        Put16(at + 3, r.bytesPerLine);
        Put8(at + 5, r.bpp);
        Put8(at + 6, r.flags);
        Put8(at + 7, r.modeClass);
        Put8(at + 8, r.sizeIndex);
        Put8(at + 9, r.refresh);
        Put16(at + 10, static_cast<uint16_t>(sides[i]));
    }
    if (terminate) {
        Put16(Take(2), 0xFFFF);
    }
    Put16(kModeRecordOffsetAt, static_cast<uint16_t>(start));
    return static_cast<uint16_t>(start);
}

uint16_t VideoRomBuilder::TimingGroups(const std::vector<std::vector<PackedTiming>>& groups) {
    std::vector<uint32_t> offsets;
    for (const auto& group : groups) {
        // A count byte, then 24 bytes per timing; an empty group is a single 0 byte.
        const uint32_t at = Take(1 + 24 * static_cast<uint32_t>(group.size()));
        offsets.push_back(at);
        Put8(at, static_cast<uint8_t>(group.size()));
        for (size_t j = 0; j < group.size(); ++j) {
            const PackedTiming& t = group[j];
            const uint32_t r = at + 1 + 24 * static_cast<uint32_t>(j);
            Put8(r, t.refresh);
            Put16(r + 1, t.clock);
            Put8(r + 3, t.flags);
            Put16(r + 4, t.hTotal);
            Put16(r + 6, t.hDisplayEnd);
            Put16(r + 8, t.hBlankStart);
            Put8(r + 10, t.hBlankEnd);
            Put16(r + 11, t.hSyncStart);
            Put8(r + 13, t.hSyncEnd);
            Put16(r + 14, t.vTotal);
            Put16(r + 16, t.vDisplayEnd);
            Put16(r + 18, t.vBlankStart);
            Put8(r + 20, t.vBlankEnd);
            Put16(r + 21, t.vSyncStart);
            Put8(r + 23, t.vSyncEnd);
        }
    }
    // The list follows the groups because it holds their offsets. Groups of one and two timings
    // from 0x200 start at 0x200 and 0x219, with the list at 0x24A.
    const uint32_t list = Take(2 * static_cast<uint32_t>(offsets.size()));
    for (size_t g = 0; g < offsets.size(); ++g) {
        Put16(list + 2 * static_cast<uint32_t>(g), static_cast<uint16_t>(offsets[g]));
    }
    Put16(kTimingGroupOffsetAt, static_cast<uint16_t>(list));
    return static_cast<uint16_t>(list);
}

} // namespace orx_test
