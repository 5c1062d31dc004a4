// The one-step append of a short packet to the runtime's command buffer, for the draw with nothing changed
// (engine/draw_reuse_services.h); everything else reserves and commits (hal/cmdbuf_manager.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/cmdbuf_manager.h"

struct HAL_CONTEXT;

// Writes the `count` words of a packet of `packetClass` at the end of the command buffer, commits them (the
// check trailer follows) and answers true, as a reservation and commit of them would. Answers false with nothing
// written whenever the reservation would do more than hand out space: another submission mode, a buffer or a
// list without the room (it would submit first), a weighted class, a class switch that needs the engine's
// marker, or several GPUs. The caller then goes through CmdBufReserve and CmdBufCommit.
bool CmdBufAppendPacket(HAL_CONTEXT* context, uint32_t packetClass, const uint32_t* words, uint32_t count);

struct HAL_SURFACE;

// One packet of an appended group: what its reservation would ask for and what is written of it.
struct CMDBUF_APPEND_PART {
    uint32_t PacketClass;
    uint32_t Reserved; // dwords its reservation asks for (the room checked), at least Count
    uint32_t Count;    // dwords written, in order after the previous part's
};

// An allocation reference of an appended group, as CmdBufAddAllocation takes it after its packet was written.
struct CMDBUF_APPEND_REFERENCE {
    HAL_SURFACE* Surface; // the surface referred to; null: Handle names the allocation
    uint32_t Handle;
    uint32_t AllocationOffset;
    uint32_t DriverId;
    uint32_t PatchWord; // index, among the group's words, of the word to patch
};

// What the reservations of a group's parts, in turn, ask of the buffer, worked out once for a group whose parts do
// not change (constexpr), so that its append checks a few words in place of every part.
inline constexpr uint32_t CMDBUF_SHAPE_3D = 0x1;    // a part of one of the 3D engine's classes
inline constexpr uint32_t CMDBUF_SHAPE_OTHER = 0x2; // a part of any other class
struct CMDBUF_GROUP_SHAPE {
    uint32_t Room;         // dwords from the group's first word: the most, over its parts, of the words before a part
                           // and what the part reserves
    uint32_t Words;        // the parts' words in all
    uint32_t Weight;       // what its weighted parts add to the buffer's weight
    uint32_t Sides;        // CMDBUF_SHAPE_*: the sides of the class switch its parts are on
    uint32_t LastClass;    // the class its last reservation records (any 3D class as the first)
    uint32_t LastReserved; // dwords the last part reserves
    bool Valid;            // at least one part, none writing more than it reserves
};

namespace cmdbuf_shape {
inline constexpr uint32_t kClass3DFirst = 6, kClass3DLast = 10, kWeighted = 15, kWeight = 3;
constexpr bool Is3D(uint32_t packetClass) {
    return packetClass >= kClass3DFirst && packetClass <= kClass3DLast;
}
} // namespace cmdbuf_shape

// The shape of `first` followed by a group of shape `rest` (an empty `rest`: Valid false and Words 0 is taken as
// no parts).
constexpr CMDBUF_GROUP_SHAPE CmdBufPartThenShape(const CMDBUF_APPEND_PART& first, const CMDBUF_GROUP_SHAPE& rest,
                                                 bool restIsEmpty) {
    using namespace cmdbuf_shape;
    CMDBUF_GROUP_SHAPE shape{};
    const bool is3D = Is3D(first.PacketClass);
    shape.Valid = first.Count <= first.Reserved && (restIsEmpty || rest.Valid);
    shape.Words = first.Count + (restIsEmpty ? 0 : rest.Words);
    shape.Room = restIsEmpty || first.Reserved > first.Count + rest.Room ? first.Reserved : first.Count + rest.Room;
    shape.Weight = (first.PacketClass == kWeighted ? kWeight : 0) + (restIsEmpty ? 0 : rest.Weight);
    shape.Sides = (is3D ? CMDBUF_SHAPE_3D : CMDBUF_SHAPE_OTHER) | (restIsEmpty ? 0 : rest.Sides);
    shape.LastClass = restIsEmpty ? (is3D ? kClass3DFirst : first.PacketClass) : rest.LastClass;
    shape.LastReserved = restIsEmpty ? first.Reserved : rest.LastReserved;
    return shape;
}

// The shape of `partCount` parts.
constexpr CMDBUF_GROUP_SHAPE CmdBufGroupShape(const CMDBUF_APPEND_PART* parts, uint32_t partCount) {
    CMDBUF_GROUP_SHAPE shape{};
    for (uint32_t k = partCount; k-- > 0;)
        shape = CmdBufPartThenShape(parts[k], shape, k + 1 == partCount);
    return shape;
}

// CmdBufAppendGroup for a group whose shape is known: the same checks and writes.
bool CmdBufAppendShapedGroup(HAL_CONTEXT* context, const CMDBUF_GROUP_SHAPE& shape, const uint32_t* words,
                             const CMDBUF_APPEND_REFERENCE* references, uint32_t referenceCount);

// Writes the `partCount` packets of a group (their words one after the other in `words`) at the end of the command
// buffer with their references' allocation-list and patch-location entries, in one step: the room for every part's
// reservation, the class switches, the weights and the lists' margins are checked once for the whole group, and the
// buffer, the lists, the class record and the weight end as the reservation, commit and reference of each part in
// turn leave them (the check words are folded by the next commit or the submission). Answers false with nothing
// changed wherever one of those reservations or references would do more than hand out space or entries: another
// submission mode, a buffer submitted since the state was last written, a buffer, list or weight without the room,
// a class switch that needs the engine's marker, several GPUs, a surface still mapped for the CPU, a reference
// outside the words. The caller then reserves and commits each part.
bool CmdBufAppendGroup(HAL_CONTEXT* context, const CMDBUF_APPEND_PART* parts, uint32_t partCount, const uint32_t* words,
                       const CMDBUF_APPEND_REFERENCE* references, uint32_t referenceCount);

// ---- the draw lane's append (engine/draw_reuse_services.h)
// A group a lane appends: its words, its patch entries (each PatchOffset counted in bytes from the group's first
// word; the append adds the group's place), held in whole blocks (below; at least one of each, even where the group
// has no entry), and the weight its weighted parts add. Its
// last part is that of the room's Largest, whose class and size the count records.
struct CMDBUF_LANE_GROUP {
    const uint32_t* Words;
    uint32_t WordCount;
    const D3DDDI_PATCHLOCATIONLIST* Patches;
    uint32_t PatchCount;
    uint32_t Weight;
};
// A lane's group copies its words and entries in blocks: its words and entries are held in arrays of whole blocks.
inline constexpr uint32_t CMDBUF_LANE_WORD_BLOCK = 8, CMDBUF_LANE_PATCH_BLOCK = 2;
// The room a lane counted in the current command buffer: how many more of its groups, each at most `Largest` with at
// most `LargestPatches` patch entries and all on the side of the class switch of `Largest` and ending in its last
// class, fit behind `At` without a reservation doing more than handing out space. The lane sets Largest and
// LargestPatches, and Left to 0, when it is prepared; CmdBufCountLaneRoom counts the rest. While the group append's
// standing checks are kept for `Context`, the buffer is the same and nothing has been written behind the lane's last
// group, the room counted still holds: one compare decides it for the buffer and both lists.
struct CMDBUF_LANE_ROOM {
    CMDBUF_GROUP_SHAPE Largest;
    uint32_t LargestPatches;
    const void* Context;
    // Where the groups go while the room holds, taken when it is counted: the command buffer, the patch list and the
    // submission state, so that an append finds them without going through the context.
    uint32_t* Buffer;
    D3DDDI_PATCHLOCATIONLIST* Entries;
    CMDBUF_SUBMIT_STATE* State;
    uint32_t At; // the position behind the lane's last group, kept where assertions are compiled in
    uint32_t Scratch;
    uint32_t* GpuIdle; // GPU 0's idle word, cleared by every append (Scratch without one)
    uint32_t Left;     // groups that still fit; one less after every append
    // The groups appended through this room: Appended before the last count, and Counted - Left since (Counted is
    // Left as the last count left it), so that an append keeps no count of its own.
    uint32_t Counted;
    uint64_t Appended;
};
// Every group appended through `room` since it was set up.
inline uint64_t CmdBufLaneGroupsAppended(const CMDBUF_LANE_ROOM* room) {
    return room->Appended + (room->Counted - room->Left);
}
// Counts the room as the group append's checks would find it for each group in turn (its standing checks, no
// submission since the state was written, the lists' margins with the groups' entries, the buffer's room for each
// group's reservations, the class-15 weight, no class switch where the context writes a marker) and keeps the
// standing checks for the context as the group append does; false when no group fits. It records now what every
// group leaves the same (the class the marker logic records, the last packet's size, no packet-append room), so the
// groups themselves write only their words, entries, position, entry count and weight.
bool CmdBufCountLaneRoom(HAL_CONTEXT* context, CMDBUF_LANE_ROOM* room);
// The index the allocation list of the current buffer gives `handle`, without entering it: CMDBUF_NOT_LISTED when
// the list does not name it.
inline constexpr uint32_t CMDBUF_NOT_LISTED = 0xFFFFFFFF;
uint32_t CmdBufListedAllocation(const HAL_CONTEXT* context, uint32_t handle);
// Writes `group` and its patch entries at the end of the command buffer, as CmdBufAppendShapedGroup would write the
// same words and references (the entries' allocation indices found beforehand), and answers true; false with nothing
// changed wherever the room counted does not take it (the caller then goes the general way). In line: a lane's draw
// pays for the words, the entries and one compare of the room.
// The room counted still holds for one more group, or is counted again: false when no group fits. The room counted
// holds while the lane is the buffer's only writer since the count: its owner sets Left to 0 whenever another writer
// may have written (a draw of another way, a device function), so one compare decides it. Where assertions are
// compiled in, what that rests on (the same buffer, the same standing checks, nothing written behind the lane's last
// group) is checked as well, and a room that would be taken against it stops the program.
// With `count` false the room is not counted again: false where none is left (a caller that keeps its call-free path
// for the draws that find room). With `checked` the caller has found room->Left not 0 and written nothing since but
// records of its own, which the compiler cannot tell from the room: it is not read again.
[[gnu::always_inline]] inline bool CmdBufLaneRoomFor(HAL_CONTEXT* context, CMDBUF_LANE_ROOM* room, bool count = true,
                                                     bool checked = false) {
    if (checked || room->Left != 0) {
#ifndef NDEBUG
        const CMDBUF_MANAGER* const manager = context->CmdBufManager;
        if (room->Left == 0 || manager->GroupContext != room->Context || manager->SubmitState != room->State ||
            room->State->Position != room->At || context->CommandBuffer != room->Buffer ||
            context->PatchLocationList != room->Entries)
            __builtin_trap();
#endif
        return true;
    }
    return count && CmdBufCountLaneRoom(context, room);
}
// What follows the position and the entries' count: the weight, and one group less in the room. `end`: the position
// behind the group.
[[gnu::always_inline]] inline void CmdBufLaneGroupTaken(CMDBUF_LANE_ROOM* room, CMDBUF_SUBMIT_STATE* state,
                                                        uint32_t end, uint32_t weight) {
    state->Class15Weight += weight;
#ifndef NDEBUG
    room->At = end;
#else
    (void)end;
#endif
    --room->Left;
    // Cleared where set: a load the next append finds in cache, where a store would be one more of each append's.
    if (*room->GpuIdle != 0)
        *room->GpuIdle = 0;
}
// What every lane group leaves behind its words and entries: the position, the entries' count and the weight.
// `position` and `listed` are the position and entry count the group was written at, read before its words and
// entries were stored (read again after them, they would wait on those stores, which the compiler cannot tell
// apart from them).
[[gnu::always_inline]] inline void CmdBufLaneGroupWritten(CMDBUF_LANE_ROOM* room, CMDBUF_SUBMIT_STATE* state,
                                                          uint32_t position, uint32_t listed, uint32_t words,
                                                          uint32_t patches, uint32_t weight) {
    if (patches != 0)
        state->PatchCount = listed + patches;
    state->Position = position + words;
    CmdBufLaneGroupTaken(room, state, position + words, weight);
}
[[gnu::always_inline]] inline bool CmdBufLaneAppend(HAL_CONTEXT* context, CMDBUF_LANE_ROOM* room,
                                                    const CMDBUF_LANE_GROUP& group) {
    if (!CmdBufLaneRoomFor(context, room))
        return false;
    CMDBUF_SUBMIT_STATE* const state = room->State;
    // The words and entries in blocks of CMDBUF_LANE_WORD_BLOCK words and CMDBUF_LANE_PATCH_BLOCK entries: what a block
    // writes past the group's end lies in the room the count kept free behind it (the buffer's reserved tail, the
    // lists' margin) and is written over by whatever comes next. Each entry's offset is the template's plus the
    // group's place, read from the template: read back from the entry just stored, it would wait on that store
    // (the processor does not forward every part of a wide store into a narrower load).
    const uint32_t position = state->Position, listed = state->PatchCount;
    uint32_t* const at = room->Buffer + position;
    D3DDDI_PATCHLOCATIONLIST* const entries = room->Entries + listed;
    const uint32_t bytes = position * 4;
    if (group.WordCount <= CMDBUF_LANE_WORD_BLOCK && group.PatchCount <= CMDBUF_LANE_PATCH_BLOCK) {
        // One block of each, whatever the group holds of them (a single stream's base words and the draw's packets).
        __builtin_memcpy(at, group.Words, CMDBUF_LANE_WORD_BLOCK * 4);
        __builtin_memcpy(entries, group.Patches, sizeof *entries * CMDBUF_LANE_PATCH_BLOCK);
        for (uint32_t k = 0; k < CMDBUF_LANE_PATCH_BLOCK; ++k)
            entries[k].PatchOffset = group.Patches[k].PatchOffset + bytes;
    } else {
        for (uint32_t i = 0; i < group.WordCount; i += CMDBUF_LANE_WORD_BLOCK)
            __builtin_memcpy(at + i, group.Words + i, CMDBUF_LANE_WORD_BLOCK * 4);
        for (uint32_t r = 0; r < group.PatchCount; r += CMDBUF_LANE_PATCH_BLOCK) {
            __builtin_memcpy(entries + r, group.Patches + r, sizeof *entries * CMDBUF_LANE_PATCH_BLOCK);
            for (uint32_t k = 0; k < CMDBUF_LANE_PATCH_BLOCK; ++k)
                entries[r + k].PatchOffset = group.Patches[r + k].PatchOffset + bytes;
        }
    }
    CmdBufLaneGroupWritten(room, state, position, listed, group.WordCount, group.PatchCount, group.Weight);
    return true;
}
// Where a lane's group went: its first word in the command buffer and its first patch entry. A caller that copies a
// template of its words and entries writes the words and offsets of its own draw there afterwards (rather than into
// the template before the copy, which the processor would then read back whole from a store it cannot forward).
struct CMDBUF_LANE_SPACE {
    uint32_t* Words;
    D3DDDI_PATCHLOCATIONLIST* Entries;
};
// A group of exactly `Words` words and no patch entry (a draw's own packet alone), as CmdBufLaneAppend writes it: the
// size known where it is compiled, the words are stored without blocks or loops. `Count`: as CmdBufLaneRoomFor's
// `count`.
template <uint32_t Words, bool Count = true>
[[gnu::always_inline]] inline bool CmdBufLaneAppendFixed(HAL_CONTEXT* context, CMDBUF_LANE_ROOM* room,
                                                         const uint32_t* words, uint32_t weight) {
    static_assert(Words > 0 && Words <= CMDBUF_LANE_WORD_BLOCK);
    if (!CmdBufLaneRoomFor(context, room, Count))
        return false;
    CMDBUF_SUBMIT_STATE* const state = room->State;
    const uint32_t position = state->Position;
    __builtin_memcpy(room->Buffer + position, words, Words * 4);
    CmdBufLaneGroupWritten(room, state, position, state->PatchCount, Words, 0, weight);
    return true;
}
// A group of `Words` words whose last two and whose entries' allocation offsets are the draw's own (`own0`, `own1`,
// `offsets`), the rest as the lane holds them in `group` (its words; its `Patches` entries, each PatchOffset counted
// from the group's first word): a draw's own packet behind words that do not change. The draw's words and the entries
// are put together in registers and stored a pair of words at a time, rather than copied from the lane's template
// and written over. `Count`, `Checked`: as CmdBufLaneRoomFor's `count` and `checked`.
template <uint32_t Words, uint32_t Patches, bool Count = true, bool Checked = false>
[[gnu::always_inline]] inline bool CmdBufLaneAppendOwnWords(HAL_CONTEXT* context, CMDBUF_LANE_ROOM* room,
                                                            const CMDBUF_LANE_GROUP& group, uint32_t own0,
                                                            uint32_t own1, const uint32_t (&offsets)[Patches]) {
    static_assert(Words >= 2 && Words <= CMDBUF_LANE_WORD_BLOCK && Patches > 0 && Patches <= CMDBUF_LANE_PATCH_BLOCK);
    static_assert(std::endian::native == std::endian::little && sizeof(D3DDDI_PATCHLOCATIONLIST) == 24 &&
                  offsetof(D3DDDI_PATCHLOCATIONLIST, DriverId) == 8 &&
                  offsetof(D3DDDI_PATCHLOCATIONLIST, AllocationOffset) == 12 &&
                  offsetof(D3DDDI_PATCHLOCATIONLIST, PatchOffset) == 16 &&
                  offsetof(D3DDDI_PATCHLOCATIONLIST, SplitOffset) == 20);
    if (!CmdBufLaneRoomFor(context, room, Count, Checked))
        return false;
    CMDBUF_SUBMIT_STATE* const state = room->State;
    // The position and the entries' count as one 8-byte field (little-endian: the count in the high half), read
    // and written back whole: two fields read into a vector register and split there would put the move between
    // register kinds on the way to every store's address.
    static_assert(offsetof(CMDBUF_SUBMIT_STATE, PatchCount) == offsetof(CMDBUF_SUBMIT_STATE, Position) + 4);
    uint64_t place;
    __builtin_memcpy(&place, &state->Position, 8);
    const auto position = static_cast<uint32_t>(place), listed = static_cast<uint32_t>(place >> 32);
    // The template's pointers and weight taken before anything is stored: the compiler cannot tell the stores from
    // the lane's record that holds them, and would read them again behind each. An entry's patch offset and split
    // offset are one 8-byte field, the group's place added to the offset in its low half (no carry: the offset
    // stays inside the buffer).
    const uint32_t* const words = group.Words;
    const D3DDDI_PATCHLOCATIONLIST* const patches = group.Patches;
    const uint32_t weight = group.Weight;
    uint32_t* const at = room->Buffer + position;
    const uint64_t own = own0 | uint64_t{own1} << 32;
    __builtin_memcpy(at, words, (Words - 2) * 4);
    __builtin_memcpy(at + Words - 2, &own, 8);
    uint8_t* const fields = reinterpret_cast<uint8_t*>(room->Entries + listed);
    for (uint32_t k = 0; k < Patches; ++k) {
        const D3DDDI_PATCHLOCATIONLIST& entry = patches[k];
        const uint64_t driver = entry.DriverId | uint64_t{offsets[k]} << 32;
        uint64_t patch;
        __builtin_memcpy(&patch, &entry.PatchOffset, 8);
        patch += position * 4;
        __builtin_memcpy(fields + k * 24, &entry, 8); // the allocation index and the slot
        __builtin_memcpy(fields + k * 24 + 8, &driver, 8);
        __builtin_memcpy(fields + k * 24 + 16, &patch, 8);
    }
    place += Words | uint64_t{Patches} << 32;
    __builtin_memcpy(&state->Position, &place, 8);
    CmdBufLaneGroupTaken(room, state, position + Words, weight);
    return true;
}
// A group of `group.WordCount` words in blocks (one block for up to CMDBUF_LANE_WORD_BLOCK words) and exactly
// `Patches` entries (group.PatchCount), as CmdBufLaneAppend writes it. `Count`: as CmdBufLaneRoomFor's `count`;
// `space`: as CmdBufLaneAppendFixed's.
template <uint32_t Patches, bool Count = true>
[[gnu::always_inline]] inline bool CmdBufLaneAppendEntries(HAL_CONTEXT* context, CMDBUF_LANE_ROOM* room,
                                                           const CMDBUF_LANE_GROUP& group,
                                                           CMDBUF_LANE_SPACE* space = nullptr) {
    static_assert(Patches > 0 && Patches <= CMDBUF_LANE_PATCH_BLOCK);
    if (!CmdBufLaneRoomFor(context, room, Count))
        return false;
    CMDBUF_SUBMIT_STATE* const state = room->State;
    const uint32_t position = state->Position, listed = state->PatchCount;
    uint32_t* const at = room->Buffer + position;
    __builtin_memcpy(at, group.Words, CMDBUF_LANE_WORD_BLOCK * 4);
    for (uint32_t i = CMDBUF_LANE_WORD_BLOCK; i < group.WordCount; i += CMDBUF_LANE_WORD_BLOCK)
        __builtin_memcpy(at + i, group.Words + i, CMDBUF_LANE_WORD_BLOCK * 4);
    D3DDDI_PATCHLOCATIONLIST* const entries = room->Entries + listed;
    __builtin_memcpy(entries, group.Patches, sizeof *entries * Patches);
    for (uint32_t k = 0; k < Patches; ++k)
        entries[k].PatchOffset = group.Patches[k].PatchOffset + position * 4;
    if (space)
        *space = CMDBUF_LANE_SPACE{at, entries};
    CmdBufLaneGroupWritten(room, state, position, listed, group.WordCount, Patches, group.Weight);
    return true;
}
