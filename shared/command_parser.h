// The packet grammar of the command words, shared by the miniport's intake of command buffers and the
// command-stream decoder, so that what the miniport accepts and what the decoder prints are the same packets.
// ParseCommandPacket classifies the packet that starts at a position and gives its length in dwords; it reads
// only the words it is given and never past them. A packet whose length runs past the end is Truncated.
#pragma once

#include <bit>
#include <cstdint>

#include "shared/command_words.h"

enum class COMMAND_PACKET_KIND : uint8_t {
    Registers,       // 0x9…: header, then (count + 1) values from the named register upwards in steps of 4
    Sync,            // 0x9… naming a register with bit 0 set: the count field is no length; one data word
    Nop,             // 0xE0000000
    DrawVertices,    // 0x1…: vertex count × dwords per vertex words follow
    DrawIndices,     // 0x2… with bits 22-23 clear: one word per 32-bit index, one per two 16-bit indices
    DrawSequential,  // 0x20800000 form: nothing follows
    DrawIndexBuffer, // 0x20400000 form: one address word
    Fence,           // 0x38000000 / 0x30000000 | slot, value
    Dma,             // 0x80000000 / 0x88000000 | dwords, address
    DmaCopy,         // 0x70000000 | (units - 1), source, destination, 0
    Engine2D,        // 0x44…: destination, pitch, [clip × 2], [key], position, size, [source]; or the surface copy
    SemaphoreWait,   // 0xA000000C
    Flush,           // 0x68000000, 0x69000000, 0x61000000
    ContextSlot,     // 0xA0000003; 0xA0000004, save address: the hardware context-slot restore words
    Macroblock,      // 0x5002…: a macroblock decoder command, residual address, type and place, pattern, vectors
    LoopFilter,      // 0x5…: a loop-filter pass's control word (macroblock count, control size), control address
    SubpictureBlend, // 0x46…006B: a palettised sub-picture blended onto the picture, graphic address word 4
    BlockCopy,       // 0x44…0048: (source, destination, size) triplets on the surfaces the engine holds
    Unknown,         // a word no packet starts with (one word)
    Truncated,       // a packet whose words run past the end
};

struct COMMAND_PACKET {
    COMMAND_PACKET_KIND Kind;
    uint32_t Words; // the header and every word after it (Truncated: the words that were there)
};

// ---------------------------------------------------------------- draw packets (the forms: shared/command_words.h)
inline constexpr uint32_t DRAW_VERTEX_DWORDS_SHIFT = 19;
inline constexpr uint32_t DRAW_VERTEX_DWORDS_MASK = 0x3Fu;
inline constexpr uint32_t DRAW_VERTEX_RESERVED_BIT = 1u << 18;
inline constexpr uint32_t DRAW_SEQUENTIAL_BIT = 1u << 23;
inline constexpr uint32_t DRAW_INDEX_BUFFER_BIT = 1u << 22;
inline constexpr uint32_t DRAW_INDEX_RESERVED_BITS = 0x003C0000u; // bits 18-21, always clear
// ---------------------------------------------------------------- memory copies, 2D engine, waits
inline constexpr uint32_t DMA_COPY_COMMAND = 0x70000000u;
inline constexpr uint32_t DMA_COPY_TYPE_MASK = 0xFF000000u;
inline constexpr uint32_t DMA_COPY_WORDS = 4;
inline constexpr uint32_t ENGINE2D_PACKET = 0x44000000u;
inline constexpr uint32_t ENGINE2D_TYPE_MASK = 0xFF000000u;
inline constexpr uint32_t ENGINE2D_CLIP_BITS = 0x0C00u;
inline constexpr uint32_t ENGINE2D_KEY_BITS = 0x5000u;
inline constexpr uint32_t ENGINE2D_FILL_DEPTH_BIT = 0x4000u; // a fill's depth fast path, not a key
inline constexpr uint32_t ENGINE2D_FORM_MASK = 0x03FEu;      // the form, without clip, key and bit 0
inline constexpr uint32_t ENGINE2D_FORM_BLIT = 0x0240u;      // a blit: inline or memory source
inline constexpr uint32_t ENGINE2D_FORM_TILED_ROW = 0x0270u; // one row of tiles: inline source
inline constexpr uint32_t ENGINE2D_FORM_FILL = 0x027Cu;      // a solid fill: no source
// The surface copy (form 0x348): destination address and descriptor, source address and descriptor, [key],
// [source origin], destination origin, size. The source origin is there only when the raster operation (bits
// 16-23) reads the source. No clip words.
inline constexpr uint32_t ENGINE2D_FORM_SURFACE_COPY = 0x0348u;
inline constexpr uint32_t ENGINE2D_COPY_SOURCE_WORD = 3; // its source address (the destination's is word 1)
inline constexpr uint32_t ENGINE2D_ROP_SHIFT = 16;
inline constexpr uint32_t ENGINE2D_ROP_MASK = 0xFFu;
inline constexpr uint32_t ENGINE2D_MEMORY_SOURCE = 0x80000000u;
// A blit's size code in bits 2-5 (from the source's bits per pixel; 0 when the header carries none).
inline constexpr uint32_t ENGINE2D_SIZE_CODE_MASK = 0x003Cu;
inline constexpr uint32_t ENGINE2D_SIZE_4 = 0x24u, ENGINE2D_SIZE_8 = 0x28u, ENGINE2D_SIZE_16 = 0x2Cu,
                          ENGINE2D_SIZE_32 = 0x30u, ENGINE2D_SIZE_32_ALPHA2 = 0x34u;
// The destination pitch word (register 0x200C's layout): pitch in bytes, the pixel format (0 16-bit, 1 32-bit,
// 2 32-bit with a 2-bit alpha), the pixels placed by the tiled layout. A memory source's pitch word (0x2014's): the
// pitch in dwords, the dwords per row. Their fields by the register file's rows.
inline constexpr uint32_t ENGINE2D_PITCH_MASK = G_00200C_PITCH(~0u);
inline constexpr uint32_t ENGINE2D_FORMAT_SHIFT = std::countr_zero(S_00200C_FORMAT(1));
inline constexpr uint32_t ENGINE2D_FORMAT_MASK = G_00200C_FORMAT(~0u);
inline constexpr uint32_t ENGINE2D_PITCH_TILED = S_00200C_TILED(1);
inline constexpr uint32_t ENGINE2D_SOURCE_PITCH_SHIFT = std::countr_zero(S_002014_PITCH_DWORDS(1));
inline constexpr uint32_t ENGINE2D_SOURCE_ROW_MASK = G_002014_ROW_DWORDS(~0u);

// The words of a fill or blit up to its size word, header included: header, destination, pitch word, the clip
// pair and the key when the header says so, position, size. A blit's source word follows them.
inline constexpr uint32_t ENGINE2D_CLIP_WORDS = 2;
constexpr uint32_t Engine2DFixedWords(uint32_t header) {
    return 5 + ((header & ENGINE2D_CLIP_BITS) ? ENGINE2D_CLIP_WORDS : 0u) +
           ((header & ENGINE2D_KEY_BITS) == ENGINE2D_KEY_BITS ? 1u : 0u);
}

// A blit header's form: 0x240 with no size code or one of the five (a row of tiles is the 32-bit one).
constexpr bool Engine2DBlitForm(uint32_t header) {
    const uint32_t form = header & ENGINE2D_FORM_MASK;
    const uint32_t code = form & ENGINE2D_SIZE_CODE_MASK;
    return (form & ~ENGINE2D_SIZE_CODE_MASK) == ENGINE2D_FORM_BLIT &&
           (code == 0 || (code >= ENGINE2D_SIZE_4 && code <= ENGINE2D_SIZE_32_ALPHA2 && (code & 3u) == 0));
}

// A raster operation that reads the source: none of black (0x00), invert (0x55), destination (0xAA), white (0xFF).
constexpr bool Engine2DRopUsesSource(uint32_t header) {
    const uint32_t rop = (header >> ENGINE2D_ROP_SHIFT) & ENGINE2D_ROP_MASK;
    return rop != 0x00u && rop != 0x55u && rop != 0xAAu && rop != 0xFFu;
}

// The continuation of a surface copy (form 0x048, no clip or key bits): (source point, destination point, size)
// triplets on the surfaces the engine holds, those of the surface copy before it or those the registers 0x2008
// (destination) and 0x2010 (source) name when written after it. A triplet's words have a clear top nibble, which no
// packet header has, so the run of triplets ends at the next header or at the end; a run that is not whole
// triplets would have the engine take that header as data, and is no packet.
inline constexpr uint32_t ENGINE2D_FORM_CONTINUATION = 0x0048u;
inline constexpr uint32_t ENGINE2D_TRIPLET_WORDS = 3;
inline constexpr uint32_t ENGINE2D_TRIPLET_TOP_MASK = 0xF0000000u;

// The words of a surface copy, header included: 7, one more with the key, one more with a source origin.
constexpr uint32_t Engine2DSurfaceCopyWords(uint32_t header) {
    return 7 + ((header & ENGINE2D_KEY_BITS) == ENGINE2D_KEY_BITS ? 1u : 0u) +
           (Engine2DRopUsesSource(header) ? 1u : 0u);
}
inline constexpr uint32_t SEMAPHORE_WAIT_COMMAND = 0xA000000Cu;
inline constexpr uint32_t CONTEXT_SLOT_RESTORE_COMMAND = 0xA0000003u;
inline constexpr uint32_t CONTEXT_SLOT_SAVE_COMMAND = 0xA0000004u;
inline constexpr uint32_t FLUSH_COMMAND = 0x68000000u;
inline constexpr uint32_t FLUSH_COMMAND_RESOURCE = 0x69000000u;
inline constexpr uint32_t FLUSH_COMMAND_AFTER_COPY = 0x61000000u; // closes a DMA transfer packet
// ---------------------------------------------------------------- the macroblock decoder
// One command per macroblock: the header (0x5 in the top nibble, one macroblock in bits 17-27, the residual's
// size in 32-byte units in bits 1-16, bit 0 set for a residual outside local memory), the residual address in
// 4-byte units (bits 0-29, patched by class 59), wMBtype with the macroblock's column and row, the pattern word
// whose bits 28-31 say which motion vectors follow, then one word per vector.
inline constexpr uint32_t MACROBLOCK_COMMAND = 0x50020000u;
inline constexpr uint32_t MACROBLOCK_COMMAND_MASK = 0xFFFE0000u; // type nibble and the one-macroblock count
inline constexpr uint32_t MACROBLOCK_FIXED_WORDS = 4;
inline constexpr uint32_t MACROBLOCK_ADDRESS_WORD = 1;
inline constexpr uint32_t MACROBLOCK_PATTERN_WORD = 3;
inline constexpr uint32_t MACROBLOCK_VECTOR_SHIFT = 28;
inline constexpr uint32_t MACROBLOCK_MAX_WORDS = MACROBLOCK_FIXED_WORDS + 4;

// The words of a macroblock command, header included, from its pattern word.
constexpr uint32_t MacroblockCommandWords(uint32_t patternWord) {
    return MACROBLOCK_FIXED_WORDS + static_cast<uint32_t>(std::popcount(patternWord >> MACROBLOCK_VECTOR_SHIFT));
}
// ---------------------------------------------------------------- the loop-filter pass
// One control word per pass of the loop filter over a decoded picture: the header (0x5 in the top nibble, the
// picture's macroblock count, modulo 2048, in bits 17-27, the deblocking-control data's size in bits 1-16 in the
// units of a macroblock command's residual size, bit 0 set for control data outside local memory), then the
// control data's address in 4-byte units (bits 0-29) with bit 31 set, patched by class 59. A picture of one
// macroblock gives the header form of a macroblock command; the flag of the address word tells them apart (a
// macroblock command's residual address word keeps bit 31 clear).
inline constexpr uint32_t LOOP_FILTER_WORDS = 2;
inline constexpr uint32_t LOOP_FILTER_ADDRESS_WORD = 1;
inline constexpr uint32_t LOOP_FILTER_ADDRESS_FLAG = 0x80000000u;
inline constexpr uint32_t LOOP_FILTER_COUNT_SHIFT = 17;
inline constexpr uint32_t LOOP_FILTER_COUNT_MASK = 0x7FFu;
inline constexpr uint32_t LOOP_FILTER_SIZE_SHIFT = 1;
inline constexpr uint32_t LOOP_FILTER_SIZE_MASK = 0xFFFFu;
inline constexpr uint32_t LOOP_FILTER_SIZE_UNIT = 32; // as a macroblock command's residual size

// The bytes of deblocking-control data a loop-filter control word says the engine reads.
constexpr uint64_t LoopFilterControlBytes(uint32_t header) {
    return uint64_t{(header >> LOOP_FILTER_SIZE_SHIFT) & LOOP_FILTER_SIZE_MASK} * LOOP_FILTER_SIZE_UNIT;
}
// ---------------------------------------------------------------- the sub-picture blend
// A palettised sub-picture blended onto the picture whose address and pitch word stand in registers 0x2008 and
// 0x200C: the header (0x46, raster operation in bits 16-23, form 0x06B), the destination position, the size, the
// rows, the graphic's address (the memory kind in bits 0-1, patched by class 61) and the graphic's pitch word.
inline constexpr uint32_t SUBPICTURE_BLEND_COMMAND = 0x4600006Bu;
inline constexpr uint32_t SUBPICTURE_BLEND_MASK = 0xFF00FFFFu; // type byte and form; any raster operation
inline constexpr uint32_t SUBPICTURE_BLEND_WORDS = 6;
inline constexpr uint32_t SUBPICTURE_BLEND_ADDRESS_WORD = 4;
// The picture is R_002008_ENGINE2D_DESTINATION's (its address, then its pitch word). The palette the blend reads:
// 16 alpha levels of the 16 entries, loaded as one register packet from R_002400_SUBPICTURE_PALETTE.
inline constexpr uint32_t SUBPICTURE_PALETTE_ENTRIES = 256;
// ---------------------------------------------------------------- register packets

// The register a register or sync packet names, its count field plus one (values, or the wait amount).
constexpr uint32_t PacketRegister(uint32_t header) {
    return header & REGISTER_PACKET_REGISTER_MASK;
}
constexpr uint32_t PacketCount(uint32_t header) {
    return ((header >> REGISTER_PACKET_COUNT_SHIFT) & REGISTER_PACKET_COUNT_MASK) + 1;
}

namespace command_parser_detail {

constexpr COMMAND_PACKET Sized(COMMAND_PACKET_KIND kind, uint64_t words, uint32_t available) {
    if (words > available)
        return {COMMAND_PACKET_KIND::Truncated, available};
    return {kind, static_cast<uint32_t>(words)};
}

// A 2D-engine packet: the surface copy (its own order, above); else header, destination, pitch, the clip pair and
// the key when the header says so, position, size; then a fill ends, and a blit (a row of tiles among them) has an
// inline source (count N, N words) or, with bit 31 of the word after the size, a memory source (rows, address, pitch).
constexpr COMMAND_PACKET Engine2D(const uint32_t* words, uint32_t available) {
    const uint32_t header = words[0];
    const uint32_t form = header & ENGINE2D_FORM_MASK;
    const uint32_t clip = header & ENGINE2D_CLIP_BITS;
    uint32_t key = header & ENGINE2D_KEY_BITS;
    if (form == ENGINE2D_FORM_FILL && key == ENGINE2D_FILL_DEPTH_BIT)
        key = 0;
    else if (form != ENGINE2D_FORM_FILL && (header & 1u))
        return {COMMAND_PACKET_KIND::Unknown, 1};
    if ((clip != 0 && clip != ENGINE2D_CLIP_BITS) || (key != 0 && key != ENGINE2D_KEY_BITS))
        return {COMMAND_PACKET_KIND::Unknown, 1};
    if (form == ENGINE2D_FORM_SURFACE_COPY)
        return clip ? COMMAND_PACKET{COMMAND_PACKET_KIND::Unknown, 1}
                    : Sized(COMMAND_PACKET_KIND::Engine2D, Engine2DSurfaceCopyWords(header), available);
    if (form == ENGINE2D_FORM_CONTINUATION) {
        if (clip || key)
            return {COMMAND_PACKET_KIND::Unknown, 1};
        uint32_t n = 1;
        while (n < available && (words[n] & ENGINE2D_TRIPLET_TOP_MASK) == 0)
            ++n;
        const uint32_t data = n - 1;
        if (data != 0 && data % ENGINE2D_TRIPLET_WORDS == 0)
            return {COMMAND_PACKET_KIND::BlockCopy, n};
        // Cut short by the end, or no whole triplets before the next header.
        return n == available ? COMMAND_PACKET{COMMAND_PACKET_KIND::Truncated, available}
                              : COMMAND_PACKET{COMMAND_PACKET_KIND::Unknown, 1};
    }
    if (form != ENGINE2D_FORM_FILL && !Engine2DBlitForm(header))
        return {COMMAND_PACKET_KIND::Unknown, 1};
    const uint64_t n = Engine2DFixedWords(header);
    if (form == ENGINE2D_FORM_FILL)
        return Sized(COMMAND_PACKET_KIND::Engine2D, n, available);
    if (n >= available)
        return {COMMAND_PACKET_KIND::Truncated, available};
    const uint32_t source = words[n];
    if (source & ENGINE2D_MEMORY_SOURCE)
        return Sized(COMMAND_PACKET_KIND::Engine2D, n + 3, available);
    return Sized(COMMAND_PACKET_KIND::Engine2D, n + 1 + uint64_t{source}, available);
}

} // namespace command_parser_detail

// The packet at words[0], with `available` words from there to the end (at least 1).
constexpr COMMAND_PACKET ParseCommandPacket(const uint32_t* words, uint32_t available) {
    using command_parser_detail::Sized;
    using K = COMMAND_PACKET_KIND;
    const uint32_t h = words[0];
    switch (h >> 28) {
        case 0x9:
            // The sync form is one data word whatever its count field holds: the pipeline waits use amounts
            // up to 256, and the user-mode driver's Z-refresh wait (0x9E0C2069) and fence marker (0x9EE02069)
            // carry larger fields.
            if (PacketRegister(h) & REGISTER_SYNC_BIT)
                return Sized(K::Sync, 2, available);
            return Sized(K::Registers, 1 + uint64_t{PacketCount(h)}, available);
        case 0x1: {
            if (h & DRAW_VERTEX_RESERVED_BIT)
                return {K::Unknown, 1};
            const uint64_t dwords = (h >> DRAW_VERTEX_DWORDS_SHIFT) & DRAW_VERTEX_DWORDS_MASK;
            return Sized(K::DrawVertices, 1 + (h & DRAW_COUNT_MASK) * dwords, available);
        }
        case 0x2: {
            if (h & DRAW_INDEX_RESERVED_BITS)
                return {K::Unknown, 1};
            const uint32_t form = h & (DRAW_SEQUENTIAL_BIT | DRAW_INDEX_BUFFER_BIT);
            if (form == DRAW_SEQUENTIAL_BIT)
                return {K::DrawSequential, 1};
            if (form == DRAW_INDEX_BUFFER_BIT)
                return Sized(K::DrawIndexBuffer, 2, available);
            if (form != 0)
                return {K::Unknown, 1};
            const uint64_t count = h & DRAW_COUNT_MASK;
            return Sized(K::DrawIndices, 1 + ((h & DRAW_INDEX_32BIT) ? count : (count + 1) / 2), available);
        }
        case 0x3:
            if ((h & FENCE_COMMAND_TYPE_MASK) != FENCE_COMMAND &&
                (h & FENCE_COMMAND_TYPE_MASK) != FENCE_COMMAND_POLLING)
                return {K::Unknown, 1};
            if (h & ~(FENCE_COMMAND_TYPE_MASK | FENCE_COMMAND_SLOT_MASK))
                return {K::Unknown, 1};
            return Sized(K::Fence, 2, available);
        case 0x4:
            if ((h & SUBPICTURE_BLEND_MASK) == SUBPICTURE_BLEND_COMMAND)
                return Sized(K::SubpictureBlend, SUBPICTURE_BLEND_WORDS, available);
            if ((h & ENGINE2D_TYPE_MASK) != ENGINE2D_PACKET)
                return {K::Unknown, 1};
            return command_parser_detail::Engine2D(words, available);
        case 0x5:
            // A macroblock count other than one: a loop-filter control word. One macroblock: a loop-filter
            // control word when its address word carries the flag, else a macroblock command, whose length is in
            // the pattern word, the fourth.
            if ((h & MACROBLOCK_COMMAND_MASK) != MACROBLOCK_COMMAND ||
                (available > LOOP_FILTER_ADDRESS_WORD && (words[LOOP_FILTER_ADDRESS_WORD] & LOOP_FILTER_ADDRESS_FLAG)))
                return Sized(K::LoopFilter, LOOP_FILTER_WORDS, available);
            if (available < MACROBLOCK_FIXED_WORDS)
                return {K::Truncated, available};
            return Sized(K::Macroblock, MacroblockCommandWords(words[MACROBLOCK_PATTERN_WORD]), available);
        case 0x6:
            return h == FLUSH_COMMAND || h == FLUSH_COMMAND_RESOURCE || h == FLUSH_COMMAND_AFTER_COPY
                       ? COMMAND_PACKET{K::Flush, 1}
                       : COMMAND_PACKET{K::Unknown, 1};
        case 0x7:
            if ((h & DMA_COPY_TYPE_MASK) != DMA_COPY_COMMAND)
                return {K::Unknown, 1};
            return Sized(K::DmaCopy, DMA_COPY_WORDS, available);
        case 0x8:
            if ((h & DMA_COMMAND_TYPE_MASK) != DMA_COMMAND_LOCAL && (h & DMA_COMMAND_TYPE_MASK) != DMA_COMMAND_APERTURE)
                return {K::Unknown, 1};
            return Sized(K::Dma, 2, available);
        case 0xA:
            if (h == SEMAPHORE_WAIT_COMMAND)
                return {K::SemaphoreWait, 1};
            if (h == CONTEXT_SLOT_RESTORE_COMMAND)
                return {K::ContextSlot, 1};
            if (h == CONTEXT_SLOT_SAVE_COMMAND)
                return Sized(K::ContextSlot, 2, available);
            return {K::Unknown, 1};
        case 0xE:
            return h == NOP_COMMAND ? COMMAND_PACKET{K::Nop, 1} : COMMAND_PACKET{K::Unknown, 1};
        default:
            return {K::Unknown, 1};
    }
}

namespace command_parser_detail {
inline constexpr uint32_t kSyncWait256[2] = {SyncWaitWord(SYNC_WAIT_MAX), 0};
inline constexpr uint32_t kTwoValues[2] = {RENDER_TARGET_PAIR_HEADER, 0};
inline constexpr uint32_t kRefreshWait[2] = {SyncWaitWord(900), 0};
inline constexpr uint32_t kMacroblockTwoVectors[6] = {0x50020018u, 0x1000, 0x00010002u, 0x50000000u, 1, 2};
inline constexpr uint32_t kBlockCopyTwo[8] = {0x44CC0048u, 1, 2, 0x00010004u, 5, 6, 0x00010004u, 0xE0000000u};
inline constexpr uint32_t kBlockCopyShort[6] = {0x44CC0048u, 1, 2, 0x00010004u, 5, 0xE0000000u};
// The control words of a 45 x 36 picture (1620 macroblocks, 9720 control bytes, 304 units of 32 bytes) and of a
// one-macroblock picture.
inline constexpr uint32_t kLoopFilter[3] = {0x5CA80260u, 0x80001000u, 0xE0000000u};
inline constexpr uint32_t kLoopFilterOne[3] = {0x50020002u, 0x80001000u, 0xE0000000u};
inline constexpr uint32_t kBlend[6] = {0x46CC006Bu, 0x00100020u, 0x00080010u, 0x80000008u, 0x1000u, 0x4002u};
} // namespace command_parser_detail
static_assert(ParseCommandPacket(command_parser_detail::kSyncWait256, 2).Kind == COMMAND_PACKET_KIND::Sync);
static_assert(ParseCommandPacket(command_parser_detail::kRefreshWait, 2).Kind == COMMAND_PACKET_KIND::Sync);
static_assert(ParseCommandPacket(command_parser_detail::kTwoValues, 2).Kind == COMMAND_PACKET_KIND::Truncated);
static_assert(ParseCommandPacket(command_parser_detail::kMacroblockTwoVectors, 6).Words == 6 &&
              ParseCommandPacket(command_parser_detail::kMacroblockTwoVectors, 5).Kind ==
                  COMMAND_PACKET_KIND::Truncated);
static_assert(LoopFilterControlBytes(command_parser_detail::kLoopFilter[0]) >= 6 * 1620 &&
              LoopFilterControlBytes(command_parser_detail::kLoopFilterOne[0]) >= 6);
static_assert(ParseCommandPacket(command_parser_detail::kLoopFilter, 3).Kind == COMMAND_PACKET_KIND::LoopFilter &&
              ParseCommandPacket(command_parser_detail::kLoopFilter, 3).Words == 2 &&
              ParseCommandPacket(command_parser_detail::kLoopFilter, 1).Kind == COMMAND_PACKET_KIND::Truncated &&
              ParseCommandPacket(command_parser_detail::kLoopFilterOne, 3).Kind == COMMAND_PACKET_KIND::LoopFilter &&
              ParseCommandPacket(command_parser_detail::kMacroblockTwoVectors, 6).Kind ==
                  COMMAND_PACKET_KIND::Macroblock);
static_assert(ParseCommandPacket(command_parser_detail::kBlend, 6).Kind == COMMAND_PACKET_KIND::SubpictureBlend &&
              ParseCommandPacket(command_parser_detail::kBlend, 6).Words == 6 &&
              ParseCommandPacket(command_parser_detail::kBlend, 5).Kind == COMMAND_PACKET_KIND::Truncated);
static_assert(ParseCommandPacket(command_parser_detail::kBlockCopyTwo, 8).Words == 7 &&
              ParseCommandPacket(command_parser_detail::kBlockCopyTwo, 6).Kind == COMMAND_PACKET_KIND::Truncated &&
              ParseCommandPacket(command_parser_detail::kBlockCopyShort, 6).Kind == COMMAND_PACKET_KIND::Unknown);
static_assert(Engine2DSurfaceCopyWords(0x44CC0348u) == 8 && Engine2DSurfaceCopyWords(0x44CC5348u) == 9 &&
              Engine2DSurfaceCopyWords(0x44AA0348u) == 7 && Engine2DSurfaceCopyWords(0x44005348u) == 8);
