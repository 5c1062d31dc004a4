/*
 * Replays a command stream into a register map and reads overlay settings back from it. Feed sorts
 * the words into flip markers, register writes and foreign words; Write stores the newest value of
 * each register and collects flip tags. Unit decodes a snapshot from those values, and Describe
 * formats part of it. The state builds up over successive Feed calls, so a snapshot reflects
 * everything fed so far.
 */
#include "overlay_checker.h"

namespace orx_test {

namespace {

// The register map, per unit.
struct UnitRegisters {
    uint32_t keyHigh, keyLow, start, flipControl, windowStart, windowSize, pitch, vScale, hScale;
};
constexpr UnitRegisters kUnit[2] = {
    {0x8184, 0x8194, 0x81D0, 0x81D4, 0x81F8, 0x81FC, 0x81D8, 0x81E8, 0x81A0},
    {0x8188, 0x818C, 0x81BC, 0x81E0, 0x820C, 0x8210, 0x81CC, 0x8204, 0x81A4},
};
constexpr uint32_t kOneValueWrite = 0x90010000; // bits 16-31 of a one-value write into the 0x1xxxx block
constexpr uint32_t kFlipMarker = 0x68000000;

} // namespace

void OverlayChecker::Write(uint32_t reg, uint32_t value) {
    last_[reg] = value;
    for (uint32_t u = 0; u < 2; ++u)
        if (reg == kUnit[u].start && (value >> 28) != 0)
            flipTags_[u].push_back(value >> 28);
}

// A write consumes its header and value together, so a value equal to the marker is not mistaken
// for one. A header at the very end of the span has no value and counts as foreign; unknown words
// are skipped singly.
void OverlayChecker::Feed(std::span<const uint32_t> words) {
    for (size_t i = 0; i < words.size();) {
        if (words[i] == kFlipMarker) {
            Marker();
            ++i;
        } else if ((words[i] & 0xFFFF0000) == kOneValueWrite && i + 1 < words.size()) {
            Write(words[i] & 0xFFFF, words[i + 1]);
            i += 2;
        } else {
            ++foreign_;
            ++i;
        }
    }
}

// An unwritten register reads as 0, the same as one written with 0.
uint32_t OverlayChecker::Last(uint32_t reg) const {
    auto it = last_.find(reg);
    return it == last_.end() ? 0 : it->second;
}

OverlayUnitState OverlayChecker::Unit(uint32_t unit) const {
    const UnitRegisters& r = kUnit[unit == 0 ? 0 : 1];
    OverlayUnitState s;
    s.programmed = Has(r.windowStart);
    const uint32_t ws = Last(r.windowStart), wz = Last(r.windowSize);
    // The register holds each position plus one: 0x00650033 is x = 100, y = 50. Without the
    // condition, an unwritten window would give -1 instead of 0.
    s.x = ((ws >> 16) & 0xFFF) - (s.programmed ? 1 : 0);
    s.y = (ws & 0x7FF) - (s.programmed ? 1 : 0);
    s.width = (wz >> 16) & 0xFFF;
    s.height = wz & 0x7FF;
    const uint32_t v = Last(r.vScale), h = Last(r.hScale);
    s.sourceRows = v >> 20;
    s.flagB = (v >> 18) & 1;
    s.vStep = (v & 0x3FFFF) - (Has(r.vScale) ? 1 : 0);
    s.sourceColumns = h >> 20;
    s.hStep = (h & 0x3FFFF) - (Has(r.hScale) ? 1 : 0);
    s.pitchWord = Last(r.pitch);
    // The low 13 bits count four-byte units, so 0x400 is 4096 bytes.
    s.pitchBytes = (s.pitchWord & 0x1FFF) << 2;
    s.pixels32 = (s.pitchWord & 0x40000000) != 0;
    s.bank = s.pitchWord & 1;
    s.keyHigh = Last(r.keyHigh) & 0xFFFFFF;
    s.keyLow = Last(r.keyLow) & 0xFFFFFF;
    // The compare mode shares the low key's register, just above its 24 key bits.
    s.compare = Last(r.keyLow) & 0x7000000;
    const uint32_t control = Control();
    // Both units share one control word: the first uses the low half, the second the high half.
    s.blend = (control >> (unit == 0 ? 0 : 16)) & 0xFF;
    s.formatCode = (control >> (unit == 0 ? 8 : 24)) & 0xF;
    s.start = Last(r.start) & 0x0FFFFFFF;
    s.tag = Last(r.start) >> 28;
    s.flipTags = flipTags_[unit == 0 ? 0 : 1];
    return s;
}

std::string OverlayChecker::Describe(uint32_t unit) const {
    const OverlayUnitState s = Unit(unit);
    std::string key = "none";
    // Any other compare value is also described as "none".
    if (s.compare == 0x2000000)
        key = "destination";
    else if (s.compare == 0x7000000)
        key = "source";
    std::string text = "window " + std::to_string(s.x) + "," + std::to_string(s.y) + " " + std::to_string(s.width) +
                       "x" + std::to_string(s.height) + ", format " + std::to_string(s.formatCode) + ", key " + key +
                       ", tags";
    for (uint32_t t : s.flipTags)
        text += " " + std::to_string(t);
    return text;
}

} // namespace orx_test
