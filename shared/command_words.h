// The command words the miniport writes into the command FIFO, the fence page both deliverables and the GPU
// share, and the patch-location classes a user-mode writer chooses for each address it leaves to the miniport.
#pragma once

#include <cstdint>

#include "shared/registers.h"

// ---------------------------------------------------------------- command words
// DMA: the engine fetches n dwords (the low bits of the word) from the address in the next word.
inline constexpr uint32_t DMA_COMMAND_LOCAL = 0x80000000u;
inline constexpr uint32_t DMA_COMMAND_APERTURE = 0x88000000u;
inline constexpr uint32_t DMA_COMMAND_TYPE_MASK = 0xF8000000u;
inline constexpr uint32_t DMA_COMMAND_COUNT_MASK = 0x07FFFFFFu;
// Fence: the engine writes the next word into dword 3 of the fence-page slot in the low bits. The interrupt
// form also raises the engine interrupt; the polling form does not.
inline constexpr uint32_t FENCE_COMMAND = 0x38000000u;
inline constexpr uint32_t FENCE_COMMAND_POLLING = 0x30000000u;
inline constexpr uint32_t FENCE_COMMAND_TYPE_MASK = 0xFF000000u;
inline constexpr uint32_t FENCE_COMMAND_SLOT_MASK = 0x3FFu;
inline constexpr uint32_t NOP_COMMAND = 0xE0000000u;
// Register packet: 0x9 in the top nibble, the register in the low 16 bits (bit 16 selects the display window),
// (count - 1) in bits 18-27; the values follow, one per register from the named one upwards in steps of 4.
inline constexpr uint32_t REGISTER_PACKET = 0x90000000u;
inline constexpr uint32_t REGISTER_PACKET_TYPE_MASK = 0xF0000000u;
inline constexpr uint32_t REGISTER_PACKET_COUNT_SHIFT = 18;
inline constexpr uint32_t REGISTER_PACKET_COUNT_MASK = 0x3FFu;
inline constexpr uint32_t REGISTER_PACKET_REGISTER_MASK = 0xFFFFu;
// A register word with bit 0 set is the sync form: its count field is a wait amount, one data word follows.
inline constexpr uint32_t REGISTER_SYNC_BIT = 1u;
// Register 0x2069 is the engine's synchronisation port: a packet naming it is a sync word (its count field is
// a wait amount) followed by one data word.
inline constexpr uint32_t ENGINE_SYNC_REGISTER = R_002068_SYNC | REGISTER_SYNC_BIT;

// The header of a register packet of `count` (1 to 1024) values from the engine register `reg`.
inline constexpr uint32_t RegisterPacketHeader(uint32_t reg, uint32_t count) {
    return REGISTER_PACKET | (count - 1) << REGISTER_PACKET_COUNT_SHIFT | reg;
}
// The header of a register packet of `count` values from the display register `reg` (its MMIO address, which the
// packet reaches through the display window).
inline constexpr uint32_t DisplayPacketHeader(uint32_t reg, uint32_t count) {
    return RegisterPacketHeader(REGISTER_DISPLAY_WINDOW | (reg & REGISTER_PACKET_REGISTER_MASK), count);
}
// The sync form of a register word on `reg`: the pipeline waits `amount` (1 to 1024) before the data word that
// follows takes effect.
inline constexpr uint32_t SyncPacketHeader(uint32_t reg, uint32_t amount) {
    return RegisterPacketHeader(reg | REGISTER_SYNC_BIT, amount);
}
// The engine's sync word: a wait of `amount` on the synchronisation port; the pipeline waits use up to 256.
inline constexpr uint32_t SYNC_WAIT_MAX = 256;
inline constexpr uint32_t SyncWaitWord(uint32_t amount) {
    return SyncPacketHeader(R_002068_SYNC, amount);
}
// The header of the 2D engine's bracket word (one value), written before and after the 2D engine's operations.
inline constexpr uint32_t ENGINE2D_BRACKET_HEADER = RegisterPacketHeader(R_001D24_ENGINE2D_BRACKET, 1);
// The header of the render target's pair of words (the address, then R_002044_TARGET_CONTROL).
inline constexpr uint32_t RENDER_TARGET_PAIR_HEADER = RegisterPacketHeader(R_002040_RENDER_TARGET, 2);
// The fence marker both drivers write before a fence value: the longest sync wait of the command stream.
inline constexpr uint32_t ENGINE_FENCE_MARKER = SyncWaitWord(953);
// A command that a class-44 patch addresses has 0x2 in its top nibble and is followed by its address word.
inline constexpr uint32_t SPLIT_COMMAND_TYPE = 0x20000000u;
inline constexpr uint32_t COMMAND_TYPE_MASK = 0xF0000000u;

// Draw packets. Primitive type (D3DPRIMITIVETYPE, three bits) in bits 27-25; counts are 18-bit fields.
// Vertex packet: dwords per vertex in bits 24-19, then count x dwords-per-vertex words of vertices.
inline constexpr uint32_t DRAW_VERTEX_PACKET = 0x10000000u;
// Index packet: bit 24 for 32-bit indices, then the indices (16-bit ones two per word, the even one low).
inline constexpr uint32_t DRAW_INDEX_PACKET = 0x20000000u;
// Sequential packet: count consecutive vertices of the bound streams from the start vertex; nothing follows.
inline constexpr uint32_t DRAW_SEQUENTIAL_PACKET = 0x20800000u;
// Index-buffer packet: bit 24 for 32-bit indices; one address word follows (class-44 patch): the byte address of
// the first index with bit 0 the aperture bit, so bit 1 is an address bit (a 16-bit list may start mid-dword).
inline constexpr uint32_t DRAW_INDEX_BUFFER_PACKET = 0x20400000u;
inline constexpr uint32_t DRAW_INDEX_BUFFER_APERTURE = 0x1u;
inline constexpr uint32_t DRAW_INDEX_BUFFER_ADDRESS_MASK = ~DRAW_INDEX_BUFFER_APERTURE;
inline constexpr uint32_t CMD_NOP_WORD = NOP_COMMAND;
inline constexpr uint32_t DRAW_INDEX_32BIT = 0x01000000u; // index and index-buffer packets
inline constexpr uint32_t DRAW_TYPE_SHIFT = 25;
inline constexpr uint32_t DRAW_TYPE_MASK = 0x7u;
inline constexpr uint32_t DRAW_MAX_COUNT = 0x3FFFFu;
inline constexpr uint32_t DRAW_COUNT_MASK = 0x3FFFFu;
inline constexpr uint32_t DrawVertexHeader(uint32_t type, uint32_t dwords, uint32_t count) {
    return DRAW_VERTEX_PACKET | (type & DRAW_TYPE_MASK) << DRAW_TYPE_SHIFT | (dwords & 0x3Fu) << 19 |
           (count & DRAW_COUNT_MASK);
}
inline constexpr uint32_t DrawIndexHeader(uint32_t type, uint32_t indexBytes, uint32_t count) {
    return DRAW_INDEX_PACKET | (type & DRAW_TYPE_MASK) << DRAW_TYPE_SHIFT | (indexBytes == 4 ? DRAW_INDEX_32BIT : 0) |
           (count & DRAW_COUNT_MASK);
}
inline constexpr uint32_t DrawSequentialHeader(uint32_t type, uint32_t count) {
    return DRAW_SEQUENTIAL_PACKET | (type & DRAW_TYPE_MASK) << DRAW_TYPE_SHIFT | (count & DRAW_COUNT_MASK);
}
inline constexpr uint32_t DrawIndexBufferHeader(uint32_t type, uint32_t indexBytes, uint32_t count) {
    return DRAW_INDEX_BUFFER_PACKET | (type & DRAW_TYPE_MASK) << DRAW_TYPE_SHIFT |
           (indexBytes != 2 ? DRAW_INDEX_32BIT : 0) | (count & DRAW_COUNT_MASK);
}
// The header of a draw packet of `count` from the same packet's header of count 0 (the count is its low field).
inline constexpr uint32_t DrawHeaderWithCount(uint32_t headerOfNone, uint32_t count) {
    return headerOfNone | (count & DRAW_COUNT_MASK);
}

inline constexpr uint32_t COMMAND_FIFO_DEPTH = 464;
// The command window: every dword written into it enters the command FIFO.
inline constexpr uint32_t COMMAND_WINDOW_OFFSET = 0x10000u;
inline constexpr uint32_t COMMAND_WINDOW_BYTES = 0x10000u;
// System-memory buffers are written through the first 4 KB of the window, wrapping.
inline constexpr uint32_t COMMAND_WINDOW_WRAP_DWORDS = 1024;

// ---------------------------------------------------------------- fence page
inline constexpr uint32_t FENCE_PAGE_BYTES = 16384;
inline constexpr uint32_t FENCE_PAGE_SLOTS = 1024;
inline constexpr uint32_t FENCE_SLOT_BYTES = 16;
inline constexpr uint32_t FENCE_SLOT_COMPLETION = 0;
inline constexpr uint32_t FENCE_SLOT_PREEMPTION = 1;
inline constexpr uint32_t FENCE_FIRST_USER_SLOT = 2;
inline constexpr uint32_t FENCE_NOT_WRITTEN = 0xDEADBEEFu;

struct FENCE_SLOT {
    uint32_t Words[3]; // zeroed when the slot is handed out
    uint32_t Fence;    // written by the engine
};
static_assert(sizeof(FENCE_SLOT) == FENCE_SLOT_BYTES);
struct FENCE_PAGE {
    FENCE_SLOT Slots[FENCE_PAGE_SLOTS];
};
static_assert(sizeof(FENCE_PAGE) == FENCE_PAGE_BYTES);

// ---------------------------------------------------------------- patch-location classes
// The DriverId of a patch-location entry: how the miniport encodes the allocation's address into the patched
// dword. Ranges name every member; the names give the first and last of each.
enum PATCH_DRIVER_ID : uint32_t {
    PATCH_PLAIN = 0,              // P = A
    PATCH_PLAIN_FAMILY_FIRST = 1, // 1-9: P = A, bit 0 for non-local memory on families 9 and 11
    PATCH_PLAIN_FAMILY_LAST = 9,
    PATCH_HIGH_HALF_FIRST = 10, // 10, 11: bits 16-30 of A into the low 15 bits
    PATCH_HIGH_HALF_LAST = 11,
    PATCH_SHIFTED_PAIR_FIRST = 12, // 12-27: A >> 1 above bit 5, memory kind in bit 31 of the next dword
    PATCH_SHIFTED_PAIR_LAST = 27,
    PATCH_KIND_BIT0_FIRST = 28, // 28-43, 48, 49: A with bit 0 for the aperture
    PATCH_KIND_BIT0_LAST = 43,
    PATCH_SPLIT = 44,         // A with bit 0 for the aperture, and a split record
    PATCH_KIND_BITS = 45,     // A & ~3, 2 local / 1 aperture
    PATCH_ADD_KIND_BITS = 46, // P + A, 2 local / 1 aperture
    PATCH_PLAIN_47 = 47,
    PATCH_KIND_BIT0_48 = 48,
    PATCH_KIND_BIT0_49 = 49,
    PATCH_PLAIN_50 = 50,
    PATCH_OR_LOW28_FIRST = 51, // 51, 52: P |= A & 0x0FFFFFFF
    PATCH_OR_LOW28_LAST = 52,
    PATCH_PARAGRAPH_FIRST = 53, // 53, 54: a 16-byte address in the low 28 bits
    PATCH_PARAGRAPH_LAST = 54,
    PATCH_PLAIN_BIT0 = 55,    // P = A | 1
    PATCH_PAGE512_FIRST = 56, // 56-58: A >> 9, memory kind in bit 28
    PATCH_PAGE512_LAST = 58,
    PATCH_DWORD_ADDRESS = 59,   // A >> 2 below the top two bits
    PATCH_KEEP_LOW2_FIRST = 60, // 60, 61: A above the low two bits of P
    PATCH_KEEP_LOW2_LAST = 61,
    PATCH_ALIGNED16_FIRST = 62, // 62, 63: A & ~15, 2 local / 1 aperture
    PATCH_ALIGNED16_LAST = 63,
    PATCH_PLAIN_FROM = 64, // 64 and above: P = A
};
