// Replication of the blit strips' vertex groups: one 68-dword template copied n times, with the scissor words of
// its head stepped from copy to copy. The float lane that follows the strip edge is advanced by integer
// addition on its bit pattern inside a binade and reloaded with an exact value from a table at each binade
// change, so that no float arithmetic runs per group.
#include <array>
#include <bit>
#include <cstring>

#include "UserModeDX/draw/draw_emit.h"

namespace {

constexpr uint32_t kTableEnd = 0xFFFFFFFF;
constexpr uint32_t kFirstCounter = REPLICATE_FIRST_COUNTER;
constexpr uint32_t kTables = REPLICATE_LAST_COUNTER - REPLICATE_FIRST_COUNTER + 1;
constexpr uint32_t kMaxRows = 11; // ten rows and the end marker
// The counter advances by one strip width per group.
constexpr uint32_t kStripWidth = 8;
// Dword positions in a group's head: the four 16-bit scissor values, then the two 32-bit float values.
constexpr uint32_t kHeadShorts = 2;
constexpr uint32_t kHeadWords = 4;

// Key offsets from the start counter, and the float steps (as bit-pattern increments) of each row.
constexpr std::array<uint32_t, 10> kKeysLow = {0, 8, 16, 32, 64, 128, 256, 512, 1024, 2046};
constexpr std::array<uint32_t, 10> kStepsLow = {0x200000, 0x100000, 0x400000, 0x200000, 0x100000,
                                                0x80000,  0x40000,  0x20000,  0x10000,  0x8000};
constexpr std::array<uint32_t, 9> kKeysHigh = {0, 8, 24, 56, 120, 248, 504, 1016, 2038};
constexpr std::array<uint32_t, 9> kStepsHigh = {0x100000, 0x400000, 0x200000, 0x100000, 0x80000,
                                                0x40000,  0x20000,  0x10000,  0x8000};
// The table of start counter 7 holds powers of two at these keys.
constexpr uint32_t kPowerCounter = 7;
constexpr std::array<uint32_t, 7> kPowerKeys = {23, 39, 71, 135, 263, 519, 1031};
constexpr std::array<float, 7> kPowerValues = {32, 64, 128, 256, 512, 1024, 2048};

template <size_t N>
constexpr std::array<STRIP_TABLE_ROW, kMaxRows> MakeTable(uint32_t s, const std::array<uint32_t, N>& keys,
                                                          const std::array<uint32_t, N>& steps) {
    std::array<STRIP_TABLE_ROW, kMaxRows> table{};
    for (size_t r = 0; r < N; ++r) {
        const uint32_t key = s + keys[r];
        const bool last = r + 1 == N;
        float f1 = static_cast<float>(last ? key + 3 : key + 1);
        if (s == kPowerCounter)
            for (size_t p = 0; p < kPowerKeys.size(); ++p)
                if (kPowerKeys[p] == key)
                    f1 = kPowerValues[p];
        table[r] = {key, static_cast<float>(last ? key + 2 : key), f1, f1, steps[r], steps[r]};
    }
    table[N] = {kTableEnd, 0, 0, 0, 0, 0};
    return table;
}

constexpr std::array<std::array<STRIP_TABLE_ROW, kMaxRows>, kTables> MakeTables() {
    std::array<std::array<STRIP_TABLE_ROW, kMaxRows>, kTables> tables{};
    for (uint32_t s = REPLICATE_FIRST_COUNTER; s <= REPLICATE_LAST_COUNTER; ++s)
        tables[s - kFirstCounter] = s < 8 ? MakeTable(s, kKeysLow, kStepsLow) : MakeTable(s, kKeysHigh, kStepsHigh);
    return tables;
}

constexpr auto kStripTables = MakeTables();

} // namespace

const STRIP_TABLE_ROW* StripReplicationTable(uint32_t startCounter) {
    if (startCounter < REPLICATE_FIRST_COUNTER || startCounter > REPLICATE_LAST_COUNTER)
        return nullptr;
    return kStripTables[startCounter - kFirstCounter].data();
}

uint32_t ReplicateVertexRecords(uint32_t* destination, const REPLICATE_DELTA* delta, const uint32_t* groupTemplate,
                                uint32_t n, uint32_t startCounter) {
    const STRIP_TABLE_ROW* row = StripReplicationTable(startCounter);
    if (destination == nullptr || delta == nullptr || groupTemplate == nullptr || row == nullptr)
        return 0;
    // The lane the table drives: the low value unless the high lane's delta is non-zero.
    const uint32_t lane = delta->Words[1] == 0 ? 0 : 1;
    std::array<uint32_t, REPLICATE_GROUP_DWORDS> group;
    std::memcpy(group.data(), groupTemplate, sizeof(group));
    REPLICATE_DELTA step = *delta;
    uint32_t counter = startCounter;
    for (uint32_t g = 0; g < n; ++g) {
        CopyAligned(destination + uint64_t{g} * REPLICATE_GROUP_DWORDS, group.data(), REPLICATE_GROUP_DWORDS);
        // The four 16-bit values, each wrapping on its own.
        for (uint32_t k = 0; k < 4; ++k) {
            uint32_t& word = group[kHeadShorts + k / 2];
            const uint32_t shift = 16 * (k % 2);
            const uint32_t value = ((word >> shift) + step.Shorts[k]) & 0xFFFF;
            word = (word & ~(0xFFFFu << shift)) | value << shift;
        }
        // The two 32-bit values, as integers.
        group[kHeadWords] += step.Words[0];
        group[kHeadWords + 1] += step.Words[1];
        counter += kStripWidth;
        if (row[1].Key != kTableEnd && counter == row[1].Key) {
            ++row;
            group[kHeadWords + lane] = std::bit_cast<uint32_t>(lane == 0 ? row->F1 : row->F2);
            step.Words[lane] = lane == 0 ? row->Step1 : row->Step2;
        }
    }
    return 1;
}
