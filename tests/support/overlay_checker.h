// An independent reading of the overlay engine's registers: fed one-value register writes (command words
// 0x9001xxxx with their value) and the flip marker 0x68000000, it keeps the last value of every register and
// rebuilds what each of the two units shows from the register map alone: window, source size and scale step,
// the pitch word's fields, colour key and compare mode, blend byte, source format code, and the start address
// with its flip tag. Tests compare these decoded states instead of word lists.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace orx_test {

struct OverlayUnitState {
    // Window on the display (the registers count from 1).
    uint32_t x = 0, y = 0, width = 0, height = 0;
    // Source size and 16.16 steps (the registers hold step + 1); flagB of the vertical scale.
    uint32_t sourceColumns = 0, sourceRows = 0, hStep = 0, vStep = 0, flagB = 0;
    // The pitch word: linear form (bit 31) with pitch / 4 and the 32-bit flag (bit 30), the in-tile start
    // (bits 13-30 of a word whose address is inside a tile), the bank bit 0.
    uint32_t pitchWord = 0;
    uint32_t pitchBytes = 0; // (pitch word AND 0x1FFF) x 4
    bool pixels32 = false;
    uint32_t bank = 0;
    // Colour key: high and low values (bits 0-23), compare mode (bits 24-26 of key low).
    uint32_t keyHigh = 0, keyLow = 0, compare = 0;
    // The unit's byte and nibble of the shared control word.
    uint32_t blend = 0, formatCode = 0;
    // Start address without its tag, the tag of the last write (0 for a source programming), and every tag
    // written by flips in order.
    uint32_t start = 0, tag = 0;
    std::vector<uint32_t> flipTags;
    bool programmed = false; // the window was written
};

class OverlayChecker {
public:
    // One register write (the register offset, e.g. 0x8190) and the flip marker.
    void Write(uint32_t reg, uint32_t value);
    void Marker() { ++markers_; }
    // A run of words: one-value register writes and flip markers. Any other word is counted as foreign and
    // skipped (ForeignWords()).
    void Feed(std::span<const uint32_t> words);

    OverlayUnitState Unit(uint32_t unit) const;
    uint32_t Control() const { return Last(0x8190); }
    uint32_t Markers() const { return markers_; }
    uint32_t ForeignWords() const { return foreign_; }
    bool Has(uint32_t reg) const { return last_.count(reg) != 0; }
    uint32_t Last(uint32_t reg) const;
    // "window 100,50 200x100, format 1, key none, tags 1 2 3"
    std::string Describe(uint32_t unit) const;

private:
    std::map<uint32_t, uint32_t> last_;
    std::vector<uint32_t> flipTags_[2];
    uint32_t markers_ = 0;
    uint32_t foreign_ = 0;
};

} // namespace orx_test
