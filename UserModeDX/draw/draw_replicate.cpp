// Replication of the blit strips' vertex groups: one 68-dword template copied n times, with the scissor words of
// its head stepped from copy to copy. The float lane that follows the strip edge is advanced by integer
// addition on its bit pattern inside a binade and reloaded with an exact value from a table at each binade
// change, so that no float arithmetic runs per group. The blit's fan emitter draws the fan's first triangle once
// per strip of 8 pixels, each copy under a scissor rectangle moved by one strip.
#include <array>
#include <bit>
#include <cstring>

#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/win32/win32.h"
#include "shared/command_words.h"
#include "shared/registers.h"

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

// The blit fan's group: a NOP, the scissor registers 0x1F04 to 0x1F10 (left/top, right/bottom, right and
// bottom as floats), a NOP, then one triangle of three 20-dword vertices.
constexpr uint32_t kScissorValues = 4;
constexpr uint32_t kBlitVertexDwords = 20;
constexpr uint32_t kBlitVertices = 3;
constexpr uint32_t kGroupVertexWord = 8; // the first vertex word of a group
constexpr uint32_t kGroupHeaderWord = 7; // the vertex packet's header
// The render target's last 4 pixels get no strip of their own.
constexpr int64_t kEdgeMargin = 4;
static_assert(kGroupVertexWord + kBlitVertices * kBlitVertexDwords == REPLICATE_GROUP_DWORDS);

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

uint32_t EmitReplicatedFan(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return 0;
    CONTEXT_3D* c = context->Current3D;
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    // The blit draws from vertices in its own memory; a fan of fewer than three vertices draws nothing.
    if (decl == nullptr || draw->UseUserVertices == 0 || draw->UserVertices == nullptr)
        return 0;
    if (count < kBlitVertices)
        return 1;
    const uint32_t left = static_cast<uint32_t>(c->scissor.left) & 0xFFFF;
    const uint32_t top = static_cast<uint32_t>(c->scissor.top) & 0xFFFF;
    const uint32_t right = static_cast<uint32_t>(c->scissor.right) & 0xFFFF;
    const uint32_t bottom = static_cast<uint32_t>(c->scissor.bottom) & 0xFFFF;
    // A scissor one row high walks down the target, any other one walks right.
    const bool down = bottom - top == 1;
    HAL_SURFACE* target = c->renderTargets[0];
    const uint32_t start = down ? top : left;
    const int64_t end = int64_t{down ? HalSurfaceHeight(target) : HalSurfaceWidth(target)} - kEdgeMargin;
    // Strips from the start edge to the end; an end before the start gives none.
    const int64_t span = end - int64_t{start} + 7;
    const uint64_t groups = span > 0 ? static_cast<uint64_t>(span) >> 3 : 0;
    const STRIP_TABLE_ROW* table = StripReplicationTable(start);
    if (table == nullptr)
        return 0; // the strips' float edge has no table to follow from this start
    std::array<uint32_t, REPLICATE_GROUP_DWORDS> group{};
    group[0] = CMD_NOP_WORD;
    group[1] = RegisterPacketHeader(R_001F04_SCISSOR_TOP_LEFT, kScissorValues);
    group[2] = left | top << 16;
    group[3] = right | bottom << 16;
    group[4] = std::bit_cast<uint32_t>(static_cast<float>(right));
    group[5] = std::bit_cast<uint32_t>(static_cast<float>(bottom));
    group[6] = CMD_NOP_WORD;
    group[kGroupHeaderWord] = DrawVertexHeader(type, kBlitVertexDwords, kBlitVertices);
    // The fan's first three vertices, read through the guard from the blit's memory.
    const uint64_t first = uint64_t{draw->StartVertex} * decl->TotalBytes;
    const uint64_t address = reinterpret_cast<uintptr_t>(draw->UserVertices) + first;
    if (address > UINTPTR_MAX ||
        !plat::win32::GuardedRead(group.data() + kGroupVertexWord,
                                  reinterpret_cast<const void*>(static_cast<uintptr_t>(address)),
                                  kBlitVertices * kBlitVertexDwords * 4))
        return 0;
    if ((draw->DrawFlags & DRAW_ARGS_VALIDATED) == 0 && EngineCalls().ValidateDrawState(context) != 0)
        return 0;
    if (groups == 0)
        return 1;
    const uint64_t dwords = groups * REPLICATE_GROUP_DWORDS;
    if (dwords > UINT32_MAX)
        return 0;
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{static_cast<uint32_t>(dwords), DRAW_CLASS_DRAW, &at, 0};
    if (ReserveDrawCommandSpace(context, &request) != 0 || at == nullptr)
        return 0;
    // Each copy moves both scissor edges of its direction by one strip; the edge's float follows the table.
    REPLICATE_DELTA delta{};
    if (down) {
        delta.Shorts[1] = delta.Shorts[3] = 8;
        delta.Words[1] = table[0].Step2;
    } else {
        delta.Shorts[0] = delta.Shorts[2] = 8;
        delta.Words[0] = table[0].Step1;
    }
    uint32_t committed = ReplicateVertexRecords(at, &delta, group.data(), static_cast<uint32_t>(groups), start) != 0
                             ? static_cast<uint32_t>(dwords)
                             : 0;
    CmdBufCommit(context, &committed);
    return committed != 0 ? 1 : 0;
}
