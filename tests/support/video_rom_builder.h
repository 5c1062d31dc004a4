// Builds 64 KB video ROM images with a parameter area at 0x30: register-table block chains, mode-record lists,
// timing-group lists and side bytes, laid out after 0x200 in the order they are added. Tests of the emulated
// BIOS and the adapter model's boards use it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace orx_test {

class VideoRomBuilder {
public:
    static constexpr uint32_t kImageBytes = 0x10000;

    struct RegEntry {
        uint8_t index, mask, value;
    };
    struct RegBlock {
        uint8_t header; // class in bits 0-3; 0x40 mask bytes; 0x20 value bytes; 0x10 is set by the builder
        std::vector<RegEntry> entries;
    };
    struct ModeRecord {
        uint16_t mode;
        uint8_t modeByte;
        uint16_t bytesPerLine;
        uint8_t bpp, flags, modeClass, sizeIndex, refresh;
        std::vector<uint8_t> side; // six bytes
    };
    struct PackedTiming {
        uint8_t refresh;
        uint16_t clock;
        uint8_t flags;
        uint16_t hTotal, hDisplayEnd, hBlankStart;
        uint8_t hBlankEnd;
        uint16_t hSyncStart;
        uint8_t hSyncEnd;
        uint16_t vTotal, vDisplayEnd, vBlankStart;
        uint8_t vBlankEnd;
        uint16_t vSyncStart;
        uint8_t vSyncEnd;
    };

    // A signed image of the given layout version (4 and above: the new layout).
    explicit VideoRomBuilder(uint8_t version = 4);

    VideoRomBuilder& Signature(uint16_t value);
    VideoRomBuilder& Capabilities(uint32_t value);
    VideoRomBuilder& OutputFlags(uint16_t value); // the word at 0x104 and the byte at 0x106
    VideoRomBuilder& Put8(uint32_t at, uint8_t value);
    VideoRomBuilder& Put16(uint32_t at, uint16_t value);
    VideoRomBuilder& Put32(uint32_t at, uint32_t value);

    // Writes a chain of blocks and points register table `table` (1 to 6) at it; answers its offset.
    uint16_t RegTable(int table, const std::vector<RegBlock>& blocks);
    // Writes the mode records with their side bytes, the 0xFFFF end unless `terminate` is false.
    uint16_t ModeRecords(const std::vector<ModeRecord>& records, bool terminate = true);
    // Writes one group per entry and the group list.
    uint16_t TimingGroups(const std::vector<std::vector<PackedTiming>>& groups);

    // The next free offset and a way to move it (to place a structure against the image's end).
    uint32_t Cursor() const { return cursor_; }
    void SetCursor(uint32_t at) { cursor_ = at; }

    const std::vector<uint8_t>& Image() const { return image_; }

private:
    uint32_t Take(uint32_t bytes);
    std::vector<uint8_t> image_;
    uint32_t cursor_ = 0x200;
};

} // namespace orx_test
