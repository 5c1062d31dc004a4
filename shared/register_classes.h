// What each register a command buffer writes is to the engine: which registers hold memory addresses (and the
// patch classes a user-mode writer gives their entries), which of them make the engine write memory, which
// display registers a process's buffer may write at all, and how far a register packet may reach. One table,
// read by the miniport's intake of command buffers, the command-stream decoder and the adapter model, so that
// what the kernel lets through and what the engine does with it are decided by the same rows.
#pragma once

#include <bit>
#include <cstdint>

#include "shared/command_parser.h"
#include "shared/command_words.h"
#include "shared/registers.h"

// ---------------------------------------------------------------- the register windows
// A register packet names one of two windows of 64 KB by bit 16 of its header (REGISTER_DISPLAY_WINDOW, in the
// register file). Its values go to the named register and upwards in steps of 4, all inside that
// window: a packet whose last register lies past 0xFFFC would carry into the other window, and is no packet.
inline constexpr uint32_t REGISTER_WINDOW_LAST = 0xFFFCu;
inline constexpr uint32_t REGISTER_ALIGN_MASK = 0xFFFCu; // the register a packet starts at, in its window

// The register a register packet's first value goes to, in its window (bits 0-1 are not part of it).
constexpr uint32_t RegisterPacketFirst(uint32_t header) {
    return PacketRegister(header) & REGISTER_ALIGN_MASK;
}
// The last register of a packet of `count` values, counted in 64 bits so that no start and count wrap.
constexpr uint64_t RegisterPacketLast(uint32_t header, uint32_t count) {
    return uint64_t{RegisterPacketFirst(header)} + 4 * (uint64_t{count} - 1);
}
// Whether every value of the packet lands inside the window the header names.
constexpr bool RegisterPacketInWindow(uint32_t header, uint32_t count) {
    return count != 0 && RegisterPacketLast(header, count) <= REGISTER_WINDOW_LAST;
}

// ---------------------------------------------------------------- engine registers that hold addresses
// How the engine uses the memory a register's address names.
enum class REGISTER_ACCESS : uint8_t {
    Reads,  // the engine reads from it (streams, textures, sources, reference pictures)
    Writes, // the engine writes to it (targets, depth buffers, the 2D destination, a progress value)
    None,   // no entry may cover it: the register is refused whatever it holds
};

inline constexpr uint32_t REGISTER_NO_OTHER_CLASS = 0xFFFFFFFFu;

// The memory an address word names to the unit that reads it. Local and aperture allocations are both numbered from
// 0, so an address is only half of where the unit goes: the other half is the memory kind, which the kernel takes
// from the allocation an entry names, never from the process's word.
enum class MEMORY_KIND_RULE : uint8_t {
    Unset,          // no rule given: a row without one does not build
    Written,        // the unit reads either kind by a bit its class's patch writes from the allocation
    Local,          // the unit reads local memory only: an allocation that may lie elsewhere is refused
    Aperture,       // the unit reads the aperture only
    LocalKindField, // local memory only, and bits 0-1 are its kind field: the kernel writes 0 there (local)
    KindField,      // either kind, by bits 0-1 (0 local, 1 the aperture): the kernel writes them from the allocation
    ResidualBase,   // the macroblock unit's residuals: the aperture after this buffer set the residual base, else local
};
// The value of a kind field (bits 0-1 of a word of rule LocalKindField or KindField) for the aperture, and its mask.
inline constexpr uint32_t KIND_FIELD_MASK = 0x3u, KIND_FIELD_APERTURE = 0x1u;

// One row: `Count` registers from `First` in steps of `Step`, each holding an address whose patch entry has a
// class in [ClassFirst, ClassLast] or the class ClassOther. `UnboundZero`: the user-mode driver writes 0 there
// with no entry when nothing is bound. `MinimumBytes`: the bytes from the address the engine reaches at the least,
// which the entry's offset must leave inside its allocation when no packet word gives the extent. `Kind`: the memory
// the unit reads through an entry of [ClassFirst, ClassLast], `KindOther` through one of ClassOther.
struct ADDRESS_REGISTER_ROW {
    uint32_t First;
    uint32_t Step;
    uint32_t Count;
    uint32_t ClassFirst;
    uint32_t ClassLast;
    bool UnboundZero;
    REGISTER_ACCESS Access;
    uint32_t MinimumBytes;
    MEMORY_KIND_RULE Kind;
    uint32_t ClassOther = REGISTER_NO_OTHER_CLASS;
    MEMORY_KIND_RULE KindOther = MEMORY_KIND_RULE::Unset;
};

// The progress write: the value register, then the address register; a value whose bits 0-1 are set makes the
// engine store the value register at the address (bits 2-31). The address needs an entry that keeps those bits
// (classes 60 and 61) on an allocation the buffer names for writing.
inline constexpr uint32_t PROGRESS_WRITE_BITS = 0x3u;
// The semaphore the wait command holds the engine on (R_001CBC_SEMAPHORE_VALUE): a value compared, no memory written.
// The sync form of the progress address register (bits 0 and 1 set), which user mode has no use for.
inline constexpr uint32_t PROGRESS_SYNC_REGISTER = R_002098_PROGRESS_ADDRESS | 0x3u;

// Rows sorted by register, none overlapping.
inline constexpr ADDRESS_REGISTER_ROW ADDRESS_REGISTERS[] = {
    // Vertex stream j's base (0x1C10 + 4j, value 1 + j of the 0x1C0C packet): classes 28 + j, bit 0 the aperture; 0
    // when unbound.
    {R_001C10_STREAM_ADDRESS, 4, 16, PATCH_KIND_BIT0_FIRST, PATCH_KIND_BIT0_LAST, true, REGISTER_ACCESS::Reads, 4,
     MEMORY_KIND_RULE::Written},
    // The hardware context slot's save address (0x1C9C = save address | 1): no patch entry exists for it.
    {R_001C9C_CONTEXT_SAVE_ADDRESS, 4, 1, 1, 0, false, REGISTER_ACCESS::None, 0, MEMORY_KIND_RULE::Local},
    // The macroblock decoder's residual base in the aperture (0x90021D00): class 55, the address with bit 0, which
    // names the aperture whatever the allocation: a local allocation is refused.
    {R_001D00_DECODE_RESIDUAL_BASE, 4, 1, PATCH_PLAIN_BIT0, PATCH_PLAIN_BIT0, false, REGISTER_ACCESS::Reads, 16,
     MEMORY_KIND_RULE::Aperture},
    // The depth L1 buffer (block 17): class 10, the high half of the address, which has no memory-kind bit: the unit
    // reads local memory.
    {R_001FD0_DEPTH_L1_BUFFER, 4, 1, PATCH_HIGH_HALF_FIRST, PATCH_HIGH_HALF_FIRST, false, REGISTER_ACCESS::Writes, 4,
     MEMORY_KIND_RULE::Local},
    // The stencil L1 buffer (block 19): class 11, likewise.
    {R_001FE8_STENCIL_L1_BUFFER, 4, 1, PATCH_HIGH_HALF_LAST, PATCH_HIGH_HALF_LAST, false, REGISTER_ACCESS::Writes, 4,
     MEMORY_KIND_RULE::Local},
    // The 2D destination the resource engine's block copy sets up (class 48, bit 0 the aperture), which is also the
    // picture a palettised sub-picture is blended onto (class 60: the address above the memory kind the user-mode
    // driver writes in bits 0-1, which the blend and the block copy read differently for anything but local memory:
    // local only, the field written 0). Its pitch word follows in 0x200C.
    {R_002008_ENGINE2D_DESTINATION, 4, 1, PATCH_KIND_BIT0_48, PATCH_KIND_BIT0_48, false, REGISTER_ACCESS::Writes, 4,
     MEMORY_KIND_RULE::Written, PATCH_KEEP_LOW2_FIRST, MEMORY_KIND_RULE::LocalKindField},
    // The block copy's source surface: class 49, bit 0 the aperture. Its pitch word follows in 0x2014.
    {R_002010_ENGINE2D_SOURCE, 4, 1, PATCH_KIND_BIT0_49, PATCH_KIND_BIT0_49, false, REGISTER_ACCESS::Reads, 4,
     MEMORY_KIND_RULE::Written},
    // The macroblock decoder's pictures, each in 512-byte units with its memory kind (bit 28): the forward reference
    // (class 56), the backward reference (57) and the decoded target (58).
    {R_002020_DECODE_FORWARD_REFERENCE, 4, 1, PATCH_PAGE512_FIRST, PATCH_PAGE512_FIRST, false, REGISTER_ACCESS::Reads,
     4, MEMORY_KIND_RULE::Written},
    {R_002024_DECODE_BACKWARD_REFERENCE, 4, 1, PATCH_PAGE512_FIRST + 1, PATCH_PAGE512_FIRST + 1, false,
     REGISTER_ACCESS::Reads, 4, MEMORY_KIND_RULE::Written},
    {R_002028_DECODE_TARGET, 4, 1, PATCH_PAGE512_LAST, PATCH_PAGE512_LAST, false, REGISTER_ACCESS::Writes, 4,
     MEMORY_KIND_RULE::Written},
    // The render target (block 21, value 0 of the 0x2040 packet): class 1, bit 0 not local.
    {R_002040_RENDER_TARGET, 4, 1, PATCH_PLAIN_FAMILY_FIRST, PATCH_PLAIN_FAMILY_FIRST, false, REGISTER_ACCESS::Writes,
     4, MEMORY_KIND_RULE::Written},
    // The depth buffer (deferred 0x2048, value 2 of the 0x2040 packet): class 9, bit 0 not local; 0 without a depth
    // buffer.
    {R_002048_DEPTH_BUFFER, 4, 1, PATCH_PLAIN_FAMILY_LAST, PATCH_PLAIN_FAMILY_LAST, true, REGISTER_ACCESS::Writes, 4,
     MEMORY_KIND_RULE::Written},
    // The progress write's address: classes 60 and 61, which keep the write bits the user-mode driver set; the
    // engine stores the value in local memory.
    {R_002098_PROGRESS_ADDRESS, 4, 1, PATCH_KEEP_LOW2_FIRST, PATCH_KEEP_LOW2_LAST, false, REGISTER_ACCESS::Writes, 4,
     MEMORY_KIND_RULE::Local},
    // The depth buffer in the Z state (value 5 of the 0x20DC packet): class 9; 0 without a depth buffer.
    {R_0020F0_Z_STATE_DEPTH, 4, 1, PATCH_PLAIN_FAMILY_LAST, PATCH_PLAIN_FAMILY_LAST, true, REGISTER_ACCESS::Writes, 4,
     MEMORY_KIND_RULE::Written},
    // Texture unit u's address (0x2180 + 16u, also value 0 of the 0x2180 packet): classes 12 + u, the shifted
    // pair whose memory kind lands in the unit's next register.
    {R_002180_TEXTURE_ADDRESS, 16, 16, PATCH_SHIFTED_PAIR_FIRST, PATCH_SHIFTED_PAIR_LAST, false, REGISTER_ACCESS::Reads,
     4, MEMORY_KIND_RULE::Written},
};
inline constexpr uint32_t ADDRESS_REGISTER_ROWS = sizeof ADDRESS_REGISTERS / sizeof ADDRESS_REGISTERS[0];
inline constexpr uint32_t ADDRESS_REGISTER_LOW = R_001C10_STREAM_ADDRESS;
inline constexpr uint32_t ADDRESS_REGISTER_HIGH = R_002180_TEXTURE_ADDRESS + 16 * 15;

// The address registers by register, for a look-up of O(1): for every register of [low, high] (by its dword index
// from low) the first address register at or after it, and that register's row. A register packet finds the
// address registers among its values with one look-up per address register, and a packet with none with one.
inline constexpr uint32_t ADDRESS_REGISTER_SPAN = (ADDRESS_REGISTER_HIGH - ADDRESS_REGISTER_LOW) / 4 + 1;
inline constexpr uint16_t ADDRESS_REGISTER_NONE = ADDRESS_REGISTER_SPAN; // no address register at or after
struct ADDRESS_REGISTER_INDEX {
    uint16_t Next[ADDRESS_REGISTER_SPAN]; // dword index from low of the first address register at or after this one
    uint8_t Row[ADDRESS_REGISTER_SPAN];   // the row of this register, when it is an address register
};
constexpr ADDRESS_REGISTER_INDEX BuildAddressRegisterIndex() {
    ADDRESS_REGISTER_INDEX index{};
    for (uint32_t r = 0; r < ADDRESS_REGISTER_SPAN; ++r) {
        index.Next[r] = ADDRESS_REGISTER_NONE;
        index.Row[r] = 0;
    }
    for (uint32_t row = 0; row < ADDRESS_REGISTER_ROWS; ++row)
        for (uint32_t n = 0; n < ADDRESS_REGISTERS[row].Count; ++n) {
            const uint32_t r =
                (ADDRESS_REGISTERS[row].First + ADDRESS_REGISTERS[row].Step * n - ADDRESS_REGISTER_LOW) / 4;
            index.Next[r] = static_cast<uint16_t>(r);
            index.Row[r] = static_cast<uint8_t>(row);
        }
    for (uint32_t r = ADDRESS_REGISTER_SPAN - 1; r > 0; --r)
        if (index.Next[r - 1] == ADDRESS_REGISTER_NONE)
            index.Next[r - 1] = index.Next[r];
    return index;
}
inline constexpr ADDRESS_REGISTER_INDEX ADDRESS_REGISTER_LOOKUP = BuildAddressRegisterIndex();
static_assert(ADDRESS_REGISTER_ROWS < 256 && ADDRESS_REGISTER_SPAN < 0xFFFF);

// The row of an engine register that holds an address, or null.
constexpr const ADDRESS_REGISTER_ROW* AddressRegisterRow(uint32_t reg) {
    if (reg < ADDRESS_REGISTER_LOW || reg > ADDRESS_REGISTER_HIGH || (reg & 3u) != 0)
        return nullptr;
    const uint32_t r = (reg - ADDRESS_REGISTER_LOW) / 4;
    return ADDRESS_REGISTER_LOOKUP.Next[r] == r ? &ADDRESS_REGISTERS[ADDRESS_REGISTER_LOOKUP.Row[r]] : nullptr;
}

namespace register_classes_detail {
constexpr bool RowsSortedAndInside() {
    for (uint32_t r = 0; r < ADDRESS_REGISTER_ROWS; ++r) {
        const ADDRESS_REGISTER_ROW& row = ADDRESS_REGISTERS[r];
        const uint32_t last = row.First + row.Step * (row.Count - 1);
        if (row.Count == 0 || row.First < ADDRESS_REGISTER_LOW || last > ADDRESS_REGISTER_HIGH || (row.First & 3u))
            return false;
        if (r > 0 && row.First <= ADDRESS_REGISTERS[r - 1].First)
            return false;
    }
    return true;
}
// Every register of every row, and only those, is found by the look-up (rows that overlapped would lose one).
constexpr bool LookupFindsEveryRow() {
    uint32_t found = 0, listed = 0;
    for (uint32_t r = 0; r < ADDRESS_REGISTER_ROWS; ++r)
        listed += ADDRESS_REGISTERS[r].Count;
    for (uint32_t r = 0; r < ADDRESS_REGISTER_SPAN; ++r) {
        if (ADDRESS_REGISTER_LOOKUP.Next[r] != r)
            continue;
        const ADDRESS_REGISTER_ROW& row = ADDRESS_REGISTERS[ADDRESS_REGISTER_LOOKUP.Row[r]];
        const uint32_t reg = ADDRESS_REGISTER_LOW + 4 * r;
        if (reg < row.First || (reg - row.First) % row.Step != 0 || (reg - row.First) / row.Step >= row.Count)
            return false;
        ++found;
    }
    return found == listed;
}
// Every row says what memory its unit reads, for its other class too.
constexpr bool RowsHaveKindRules() {
    for (const ADDRESS_REGISTER_ROW& row : ADDRESS_REGISTERS)
        if (row.Kind == MEMORY_KIND_RULE::Unset ||
            (row.ClassOther != REGISTER_NO_OTHER_CLASS && row.KindOther == MEMORY_KIND_RULE::Unset))
            return false;
    return true;
}
} // namespace register_classes_detail
static_assert(register_classes_detail::RowsHaveKindRules());
static_assert(register_classes_detail::RowsSortedAndInside());
static_assert(register_classes_detail::LookupFindsEveryRow());
static_assert(AddressRegisterRow(R_002098_PROGRESS_ADDRESS)->Access == REGISTER_ACCESS::Writes);
static_assert(!AddressRegisterRow(R_002094_PROGRESS_VALUE) && !AddressRegisterRow(R_002184_TEXTURE_SIZE));
static_assert(AddressRegisterRow(R_002180_TEXTURE_ADDRESS + 16 * 15)->First == R_002180_TEXTURE_ADDRESS);

// ---------------------------------------------------------------- the rounding of each patch class
// The unit a patch class rounds the address it writes down to: the high-half classes keep bits 16-30 (64 KB), the
// shifted pairs bits 7-31, the 512-byte picture classes bits 9-31, the paragraph and aligned classes bits 4-31, the
// memory-kind forms bits 2-31 (bit 1 for the split class). An allocation is placed on a 4 KB page at the least, so
// that a rounding of up to 4 KB stays inside it; a class that rounds further needs an allocation made with at least
// its rounding as alignment, and an offset that is a whole number of those units (else the engine would use memory
// below the allocation: an allocation at 0x102000 is 0x100000 to the high-half classes).
inline constexpr uint32_t PLACEMENT_ALIGNMENT_LEAST = 0x1000;
constexpr uint32_t PatchClassRounding(uint32_t id) {
    if (id >= PATCH_HIGH_HALF_FIRST && id <= PATCH_HIGH_HALF_LAST)
        return 0x10000;
    if (id >= PATCH_SHIFTED_PAIR_FIRST && id <= PATCH_SHIFTED_PAIR_LAST)
        return 128;
    if (id >= PATCH_PAGE512_FIRST && id <= PATCH_PAGE512_LAST)
        return 512;
    if ((id >= PATCH_PARAGRAPH_FIRST && id <= PATCH_PARAGRAPH_LAST) ||
        (id >= PATCH_ALIGNED16_FIRST && id <= PATCH_ALIGNED16_LAST))
        return 16;
    if (id == PATCH_SPLIT)
        return 2;
    if ((id >= PATCH_KIND_BIT0_FIRST && id <= PATCH_KIND_BIT0_LAST) || id == PATCH_KIND_BIT0_48 ||
        id == PATCH_KIND_BIT0_49 || id == PATCH_KIND_BITS || id == PATCH_ADD_KIND_BITS ||
        (id >= PATCH_KEEP_LOW2_FIRST && id <= PATCH_KEEP_LOW2_LAST))
        return 4;
    return 1;
}

// ---------------------------------------------------------------- what a draw fetches from the streams
// Stream s's stride in dwords is byte s % 4 of 0x1C50 + 4 (s / 4); the fetch descriptors are the bytes of 0x1C60 on,
// in fetch order, to the first with the last bit: bits 0-1 its dwords - 1, bit 6 a skipped (unread) field, bit 7
// the last descriptor (read whatever its skip bit says).
inline constexpr uint32_t STREAM_STRIDE_REGISTERS = 4;
inline constexpr uint32_t FETCH_DESCRIPTOR_REGISTERS = 8;
inline constexpr uint32_t FETCH_DESCRIPTOR_BYTES = 4 * FETCH_DESCRIPTOR_REGISTERS;
inline constexpr uint32_t FETCH_DESCRIPTOR_DWORDS_MASK = 0x3u, FETCH_DESCRIPTOR_SKIP = 0x40u,
                          FETCH_DESCRIPTOR_LAST = 0x80u;
static_assert(!AddressRegisterRow(R_001C50_STREAM_STRIDES) && !AddressRegisterRow(R_001C60_FETCH_DESCRIPTORS) &&
              AddressRegisterRow(R_001C50_STREAM_STRIDES - 4)->First == R_001C10_STREAM_ADDRESS);

// ---------------------------------------------------------------- display registers a process may write
// The block of the overlay units and the flips, 0x8184-0x8210 (aligned). Its address words need their entries:
// the flip starts (0x81C0 class 51 for the first controller, 0x81B0 class 52 for the second) and the overlay starts
// (0x81D0 class 53 for unit 0, 0x81BC class 54 for unit 1). The scan-out pitch words inside the block (0x81C8,
// 0x81B8) are the miniport's, set with the primary a mode shows: a process that set one would have the controller
// read a frame of its choosing from the start a flip names. Every other display register (the controllers'
// timings, the aperture's table base) is the miniport's alone.
inline constexpr uint32_t DISPLAY_WRITABLE_FIRST = R_008184_OVERLAY0_KEY_HIGH;
inline constexpr uint32_t DISPLAY_WRITABLE_LAST = R_008210_OVERLAY1_WINDOW_SIZE;
inline constexpr uint32_t DISPLAY_SCANOUT_PITCH_REGISTERS[] = {R_0081C8_SCANOUT0_PITCH, R_0081B8_SCANOUT1_PITCH};
enum class DISPLAY_ADDRESS_KIND : uint8_t { FlipStart, OverlayStart };
struct DISPLAY_ADDRESS_ROW {
    uint32_t Register;
    uint32_t Class;
    DISPLAY_ADDRESS_KIND Kind;
    uint32_t Unit; // the display controller (0 first, 1 second) a flip start scans out on, or the overlay unit
    MEMORY_KIND_RULE Memory;
};
// The controllers and the overlay units scan local memory alone: their start words hold no memory-kind bit.
inline constexpr DISPLAY_ADDRESS_ROW DISPLAY_ADDRESS_REGISTERS[] = {
    {R_0081B0_FLIP1_START, PATCH_OR_LOW28_LAST, DISPLAY_ADDRESS_KIND::FlipStart, 1, MEMORY_KIND_RULE::Local},
    {R_0081BC_OVERLAY1_START, PATCH_PARAGRAPH_LAST, DISPLAY_ADDRESS_KIND::OverlayStart, 1, MEMORY_KIND_RULE::Local},
    {R_0081C0_FLIP0_START, PATCH_OR_LOW28_FIRST, DISPLAY_ADDRESS_KIND::FlipStart, 0, MEMORY_KIND_RULE::Local},
    {R_0081D0_OVERLAY0_START, PATCH_PARAGRAPH_FIRST, DISPLAY_ADDRESS_KIND::OverlayStart, 0, MEMORY_KIND_RULE::Local},
};
namespace register_classes_detail {
constexpr bool DisplayRowsHaveKindRules() {
    for (const DISPLAY_ADDRESS_ROW& row : DISPLAY_ADDRESS_REGISTERS)
        if (row.Memory == MEMORY_KIND_RULE::Unset)
            return false;
    return true;
}
} // namespace register_classes_detail
static_assert(register_classes_detail::DisplayRowsHaveKindRules());

// Whether a display-window packet of `count` values is one a process may send: aligned, wholly in the block, and
// clear of the scan-out pitch words.
constexpr bool DisplayRegistersWritable(uint32_t header, uint32_t count) {
    const uint32_t first = PacketRegister(header);
    if (count == 0 || (first & 3u) != 0 || first < DISPLAY_WRITABLE_FIRST ||
        uint64_t{first} + 4 * (uint64_t{count} - 1) > DISPLAY_WRITABLE_LAST)
        return false;
    for (uint32_t pitch : DISPLAY_SCANOUT_PITCH_REGISTERS)
        if (pitch >= first && pitch <= first + 4 * (count - 1))
            return false;
    return true;
}

// The flip start's word: the patch ORs the allocation's address into bits 0-27 and keeps the process's bits 28-31
// (the flip ring's bits and the taken-at-blank flag). A process bit in 0-27 would move the start the entry's offset
// names (an OR of 0x2000 into an allocation at 0x100000 is the allocation at 0x102000): those bits must be clear.
inline constexpr uint32_t FLIP_START_ADDRESS_BITS = ~C_0081C0_ADDRESS;
static_assert(FLIP_START_ADDRESS_BITS == 0x0FFFFFFFu && ~C_0081B0_ADDRESS == FLIP_START_ADDRESS_BITS);

// The scan-out pitch word: linear, the pitch in bytes; with bit 31, tiled, in 128-byte units from bit 5 (bit 30
// the 32-bit pixel form). A tiled frame spans whole rows of tiles, at most 32 rows high.
inline constexpr uint32_t SCANOUT_PITCH_TILED = 0x80000000u;
inline constexpr uint32_t SCANOUT_PITCH_UNITS_MASK = 0x3FFFFFE0u;
inline constexpr uint32_t SCANOUT_PITCH_UNITS_SHIFT = 5;
inline constexpr uint32_t SCANOUT_PITCH_UNIT_BYTES = 128;
inline constexpr uint32_t SCANOUT_WIDEST_PIXEL_BYTES = 4;

// The bytes a controller scans from its start for a mode of `width` x `height` at the pitch word the miniport gave
// it (the pitch of the primary that shows the mode, which holds a row of it): the frame's rows at that pitch; with no
// pitch word yet, rows of the mode's width at the widest pixel; 0 without a mode.
// The pitch in bytes a scan-out pitch word gives, and the rows a controller reads for `height` lines (whole bands of
// 32 rows when the frame is tiled).
constexpr uint64_t ScanoutPitchBytes(uint32_t pitchWord) {
    return (pitchWord & SCANOUT_PITCH_TILED)
               ? uint64_t{(pitchWord & SCANOUT_PITCH_UNITS_MASK) >> SCANOUT_PITCH_UNITS_SHIFT} * SCANOUT_PITCH_UNIT_BYTES
               : pitchWord;
}
constexpr uint64_t ScanoutRowsRead(uint32_t pitchWord, uint32_t height) {
    return (pitchWord & SCANOUT_PITCH_TILED) ? (uint64_t{height} + 31) / 32 * 32 : height;
}
constexpr uint64_t ScanoutFrameBytes(uint32_t pitchWord, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0)
        return 0;
    const uint64_t pitch = ScanoutPitchBytes(pitchWord);
    return ScanoutRowsRead(pitchWord, height) * (pitch != 0 ? pitch : uint64_t{width} * SCANOUT_WIDEST_PIXEL_BYTES);
}
static_assert(ScanoutFrameBytes(4096, 1024, 768) == 4096u * 768);
static_assert(ScanoutFrameBytes(0, 64, 32) == 64 * 4 * 32);

// ---------------------------------------------------------------- how far the engine reaches from an address
// A 2D surface's pixel size by its pitch word's format (0: 16-bit, the others 32-bit).
constexpr uint32_t Engine2DBytesPerPixel(uint32_t pitchWord) {
    return ((pitchWord >> ENGINE2D_FORMAT_SHIFT) & ENGINE2D_FORMAT_MASK) == 0 ? 2u : 4u;
}

// The tiled layouts of the 2D engine: tiles of 4 KB, at most 32 rows high and at least 128 bytes wide; a row of
// tiles spans the pitch rounded up to 256 bytes. Rectangles of a tiled surface must stay inside the pitch rounded
// up to 128 bytes (a column past it would land in the next row of tiles).
inline constexpr uint64_t ENGINE2D_TILE_ROWS_MAX = 32;
inline constexpr uint64_t ENGINE2D_TILE_SPAN_ALIGN = 256;
inline constexpr uint64_t ENGINE2D_TILE_WIDTH_MIN = 128;
// The reach that no surface can have: the bytes past a 4 GB address space.
inline constexpr uint64_t ENGINE_REACH_IMPOSSIBLE = uint64_t{1} << 33;

constexpr uint64_t AlignUp64(uint64_t v, uint64_t to) {
    return (v + to - 1) / to * to;
}

// The bytes from a 2D surface's address past the last byte a rectangle at `point` (y << 16 | x) of `size`
// (height << 16 | width) touches; 0 for an empty rectangle; ENGINE_REACH_IMPOSSIBLE for a tiled rectangle
// wider than its pitch.
constexpr uint64_t Engine2DSurfaceReach(uint32_t pitchWord, uint32_t point, uint32_t size) {
    const uint64_t x = point & 0xFFFFu, y = point >> 16;
    const uint64_t width = size & 0xFFFFu, rows = size >> 16;
    if (width == 0 || rows == 0)
        return 0;
    const uint64_t pitch = pitchWord & ENGINE2D_PITCH_MASK;
    const uint64_t unit = Engine2DBytesPerPixel(pitchWord);
    if (pitchWord & ENGINE2D_PITCH_TILED) {
        if ((x + width) * unit > AlignUp64(pitch, ENGINE2D_TILE_WIDTH_MIN))
            return ENGINE_REACH_IMPOSSIBLE;
        return AlignUp64(y + rows, ENGINE2D_TILE_ROWS_MAX) * AlignUp64(pitch, ENGINE2D_TILE_SPAN_ALIGN);
    }
    return (y + rows - 1) * pitch + (x + width) * unit;
}
static_assert(Engine2DSurfaceReach(64, 0, 0x00010001) == 2); // one 16-bit pixel
static_assert(Engine2DSurfaceReach(0x10000 | 64, 0x00020003, 0x00010001) == 2 * 64 + 4 * 4);
static_assert(Engine2DSurfaceReach(0x10000 | 64, 0x00020003, 0) == 0);

// ---------------------------------------------------------------- what an overlay unit scans
// An overlay unit scans its source from its start register (0x81D0 unit 0, 0x81BC unit 1): the rows its vertical
// scale gives (bits 20-31), each of the columns its horizontal scale gives (bits 20-31), at the pitch of its pitch
// word. The start's patch (classes 53, 54) clears bits 0-27 before it writes the address there, so that the process's
// word keeps only the flip tag in bits 28-31. The pitch word of the linear forms (bit 31 set): the pitch in dwords in
// bits 0-12, 32-bit pixels with bit 30 (else 16), and where the source starts inside its tile, bits 13-24 across (a
// count no smaller than the bytes it moves) and bits 25-29 rows down; of the other form (a planar source): the pitch
// in bytes in bits 0-15, its pixels taken at the widest.
struct OVERLAY_UNIT_ROW {
    uint32_t Start;
    uint32_t Pitch;
    uint32_t VerticalScale;
    uint32_t HorizontalScale;
};
inline constexpr OVERLAY_UNIT_ROW OVERLAY_UNITS[2] = {
    {R_0081D0_OVERLAY0_START, R_0081D8_OVERLAY0_PITCH, R_0081E8_OVERLAY0_VERTICAL_SCALE,
     R_0081A0_OVERLAY0_HORIZONTAL_SCALE},
    {R_0081BC_OVERLAY1_START, R_0081CC_OVERLAY1_PITCH, R_008204_OVERLAY1_VERTICAL_SCALE,
     R_0081A4_OVERLAY1_HORIZONTAL_SCALE}};
inline constexpr uint32_t OVERLAY_SOURCE_WORDS = 3; // the pitch word, the vertical and the horizontal scale
inline constexpr uint32_t OVERLAY_SIZE_SHIFT = 20;
inline constexpr uint32_t OVERLAY_PITCH_LINEAR = 0x80000000u, OVERLAY_PITCH_32BIT = 0x40000000u;
inline constexpr uint32_t OVERLAY_PITCH_DWORDS_MASK = 0x1FFFu, OVERLAY_PITCH_BYTES_MASK = 0xFFFFu;
inline constexpr uint32_t OVERLAY_TILE_X_SHIFT = 13, OVERLAY_TILE_X_MASK = 0xFFFu;
inline constexpr uint32_t OVERLAY_TILE_Y_SHIFT = 25, OVERLAY_TILE_Y_MASK = 0x1Fu;

// The bytes from an overlay unit's start past the last byte it scans, for its source words: rows of pitch bytes in
// linear memory; in tiled memory (a source allocation made tiled) whole rows of tiles (at most 32 rows high) as wide
// as the pitch or the row, whichever is wider, rounded up to 256 bytes. 0 for a source of no rows or columns.
constexpr uint64_t OverlaySourceReach(uint32_t pitchWord, uint32_t verticalScale, uint32_t horizontalScale,
                                      bool tiled) {
    const uint64_t rows = verticalScale >> OVERLAY_SIZE_SHIFT, columns = horizontalScale >> OVERLAY_SIZE_SHIFT;
    if (rows == 0 || columns == 0)
        return 0;
    const bool linear = (pitchWord & OVERLAY_PITCH_LINEAR) != 0;
    const uint64_t dwordPitch = uint64_t{pitchWord & OVERLAY_PITCH_DWORDS_MASK} * 4;
    const uint64_t bytePitch = pitchWord & OVERLAY_PITCH_BYTES_MASK;
    const uint64_t pitch = linear || dwordPitch > bytePitch ? dwordPitch : bytePitch;
    const uint64_t pixel = !linear || (pitchWord & OVERLAY_PITCH_32BIT) ? 4 : 2;
    const uint64_t across = linear ? pitchWord >> OVERLAY_TILE_X_SHIFT & OVERLAY_TILE_X_MASK : 0;
    const uint64_t down = linear ? pitchWord >> OVERLAY_TILE_Y_SHIFT & OVERLAY_TILE_Y_MASK : 0;
    const uint64_t row = across + columns * pixel;
    if (tiled)
        return AlignUp64(rows + down, ENGINE2D_TILE_ROWS_MAX) *
               AlignUp64(pitch > row ? pitch : row, ENGINE2D_TILE_SPAN_ALIGN);
    return (rows + down - 1) * pitch + row;
}
// 480 rows of 720 16-bit pixels at a pitch of 1440 bytes; the same from 3 rows and 64 bytes into its tile.
static_assert(OverlaySourceReach(OVERLAY_PITCH_LINEAR | 360, 480u << 20, 720u << 20, false) == 479 * 1440 + 1440);
static_assert(OverlaySourceReach(OVERLAY_PITCH_LINEAR | 3u << 25 | 64u << 13 | 360, 480u << 20, 720u << 20, false) ==
              482 * 1440 + 64 + 1440);
static_assert(OverlaySourceReach(OVERLAY_PITCH_LINEAR | 360, 480u << 20, 720u << 20, true) == 480 * 1536);
static_assert(OverlaySourceReach(OVERLAY_PITCH_LINEAR | 360, 0, 720u << 20, false) == 0);

// A memory source's reach: `rows` rows at the pitch its pitch word gives (dwords from bit 12), `width` pixels.
constexpr uint64_t Engine2DMemorySourceReach(uint32_t sourcePitchWord, uint32_t size, uint32_t bytesPerPixel) {
    const uint64_t width = size & 0xFFFFu, rows = size >> 16;
    if (width == 0 || rows == 0)
        return 0;
    const uint64_t pitch = uint64_t{sourcePitchWord >> ENGINE2D_SOURCE_PITCH_SHIFT} * 4;
    return (rows - 1) * pitch + width * bytesPerPixel;
}

// The graphic a sub-picture blend reads (its words after the header: position, size, rows, the graphic's address and
// its pitch word): rows of the graphic's pitch (dwords in bits 12-31 of its pitch word), each as wide as the size word
// (bits 0-11, a byte a pixel of the palettised graphic) or the pitch word's width (dwords in bits 0-11), whichever
// is wider; the rows of the size word (bits 16-27) or of the rows word (bits 0-29), whichever are more.
inline constexpr uint32_t SUBPICTURE_SIZE_MASK = 0xFFFu, SUBPICTURE_HEIGHT_SHIFT = 16;
inline constexpr uint32_t SUBPICTURE_ROWS_MASK = 0x3FFFFFFFu;
inline constexpr uint32_t SUBPICTURE_PITCH_SHIFT = 12, SUBPICTURE_WIDTH_DWORDS_MASK = 0xFFFu;
constexpr uint64_t SubpictureGraphicReach(uint32_t sizeWord, uint32_t rowsWord, uint32_t pitchWord) {
    const uint64_t sizeRows = sizeWord >> SUBPICTURE_HEIGHT_SHIFT & SUBPICTURE_SIZE_MASK;
    const uint64_t rows = sizeRows > (rowsWord & SUBPICTURE_ROWS_MASK) ? sizeRows : rowsWord & SUBPICTURE_ROWS_MASK;
    const uint64_t sizeWidth = sizeWord & SUBPICTURE_SIZE_MASK;
    const uint64_t pitchWidth = uint64_t{pitchWord & SUBPICTURE_WIDTH_DWORDS_MASK} * 4;
    const uint64_t width = sizeWidth > pitchWidth ? sizeWidth : pitchWidth;
    if (rows == 0 || width == 0)
        return 0;
    return (rows - 1) * (uint64_t{pitchWord >> SUBPICTURE_PITCH_SHIFT} * 4) + width;
}
// The picture a sub-picture blend writes: the rectangle of the size word (width bits 0-11, height bits 16-27) at the
// position word (x bits 0-11, y bits 16-27) in rows of the picture's pitch word (bytes in bits 0-15; the bits above
// it carry the blend's picture form), at the widest pixel, 4 bytes.
inline constexpr uint32_t SUBPICTURE_PICTURE_PITCH_MASK = 0xFFFFu, SUBPICTURE_PICTURE_PIXEL_BYTES = 4;
constexpr uint64_t SubpicturePictureReach(uint32_t pitchWord, uint32_t positionWord, uint32_t sizeWord) {
    const uint64_t x = positionWord & SUBPICTURE_SIZE_MASK,
                   y = positionWord >> SUBPICTURE_HEIGHT_SHIFT & SUBPICTURE_SIZE_MASK;
    const uint64_t width = sizeWord & SUBPICTURE_SIZE_MASK,
                   rows = sizeWord >> SUBPICTURE_HEIGHT_SHIFT & SUBPICTURE_SIZE_MASK;
    if (width == 0 || rows == 0)
        return 0;
    return (y + rows - 1) * (pitchWord & SUBPICTURE_PICTURE_PITCH_MASK) + (x + width) * SUBPICTURE_PICTURE_PIXEL_BYTES;
}
// 4 rows of 16 pixels at a 16-byte stride.
static_assert(SubpictureGraphicReach(4u << 16 | 16, 0x80000004u, 4u << 12 | 4) == 3 * 16 + 16);

// The DMA copy's bytes: the unit count (minus one) in the low 24 bits, 16 bytes a unit.
inline constexpr uint32_t DMA_COPY_UNITS_MASK = 0x00FFFFFFu;
inline constexpr uint32_t DMA_COPY_UNIT_BYTES = 16;
constexpr uint64_t DmaCopyBytes(uint32_t header) {
    return (uint64_t{header & DMA_COPY_UNITS_MASK} + 1) * DMA_COPY_UNIT_BYTES;
}

// The index buffer an index-buffer draw reads: its count of 16- or 32-bit indices.
constexpr uint64_t IndexBufferBytes(uint32_t header) {
    return uint64_t{header & DRAW_COUNT_MASK} * ((header & DRAW_INDEX_32BIT) ? 4u : 2u);
}

// The residual a macroblock command reads: bits 1-16 of the header count 32-byte units (the driver writes
// ((bytes + 31) >> 4) & 0x1FFFE there: the byte count rounded up to 32, in 16-byte units, with bit 0 left to
// the memory flag). The fixed sizes say the same: 0x18 is six 8 x 8 blocks of bytes, 0x30 six of 16-bit values.
inline constexpr uint32_t MACROBLOCK_RESIDUAL_SHIFT = 1;
inline constexpr uint32_t MACROBLOCK_RESIDUAL_MASK = 0xFFFFu;
inline constexpr uint32_t MACROBLOCK_RESIDUAL_UNIT = 32;
constexpr uint64_t MacroblockResidualBytes(uint32_t header) {
    return uint64_t{(header >> MACROBLOCK_RESIDUAL_SHIFT) & MACROBLOCK_RESIDUAL_MASK} * MACROBLOCK_RESIDUAL_UNIT;
}
static_assert(MacroblockResidualBytes(0x50020018u) == 6 * 64 && MacroblockResidualBytes(0x50020030u) == 6 * 128);

// ---------------------------------------------------------------- the macroblock decoder's pictures
// The unit writes each macroblock command's 16 x 16 pixels into the decoded target (0x2028) and reads the same place
// of the forward and backward references (0x2020, 0x2024). Its words give sizes and places only, never a pitch:
//   0x2020 / 0x2024 / 0x2028  bits 0-18 the address / 512, bit 19 a field picture (every other line), bit 20 the
//                             other field bit, bits 21-27 the width in macroblocks, bit 28 the memory kind
//   0x1D30                    bits 0-6 the width in macroblocks; the motion-compensation passes also put the height
//                             in macroblocks in bits 16-22; bits 29-30 the picture structure (3 a frame)
//   macroblock command        word 2: bits 16-23 the macroblock's column, bits 24-31 its row
// So the kernel bounds the unit by the surface each picture's allocation was created as (its description, checked
// against the allocation's size then): a surface of a format the unit decodes into, and every width, height and
// place the words give inside that surface's macroblocks. The rows of a field picture lie 32 lines apart. Whatever
// pitch or plane layout the unit derives from the widths, it stays inside the surface the allocation holds.
inline constexpr uint32_t DECODE_MACROBLOCK_PIXELS = 16;
// The three picture words lie alike, so one reading (by 0x2020's fields) serves them all; a frame's structure code.
static_assert(C_002020_FIELD == C_002024_FIELD && C_002020_FIELD == C_002028_FIELD &&
              C_002020_WIDTH == C_002024_WIDTH && C_002020_WIDTH == C_002028_WIDTH);
inline constexpr uint32_t DECODE_PICTURE_FRAME = 3;
inline constexpr uint32_t MACROBLOCK_PLACE_WORD = 2;
inline constexpr uint32_t MACROBLOCK_COLUMN_SHIFT = 16, MACROBLOCK_ROW_SHIFT = 24, MACROBLOCK_PLACE_MASK = 0xFFu;
// The surface formats the unit decodes into (bits per pixel << 8 | id): the decoder's own 4:2:0 target and YUY2.
inline constexpr uint32_t DECODE_FORMAT_PRIVATE_420 = 0x102F, DECODE_FORMAT_YUY2 = 0x1027;
inline constexpr uint32_t DECODE_BYTES_PER_PIXEL = 2;
// In tiled memory only whole 4 KB tiles (128 bytes x 32 rows) of the surface's pitch and rows are the surface's.
inline constexpr uint32_t DECODE_TILE_WIDTH_BYTES = 128, DECODE_TILE_ROWS = 32;

// A decodable surface as its allocation holds it: its whole macroblock columns and its lines (0 and 0 for none).
struct DECODE_SURFACE {
    uint32_t Columns;
    uint32_t Lines;
};
// The surface an allocation was created as: format code, aligned width (pixels), aligned height (lines), pitch
// (bytes), tiled. Its columns are those the aligned width and the pitch both hold; in tiled memory the pitch and the
// lines are cut to whole tiles.
constexpr DECODE_SURFACE DecodeSurface(uint32_t format, uint32_t width, uint32_t lines, uint32_t pitch, bool tiled) {
    if (format != DECODE_FORMAT_PRIVATE_420 && format != DECODE_FORMAT_YUY2)
        return {0, 0};
    if (tiled) {
        pitch -= pitch % DECODE_TILE_WIDTH_BYTES;
        lines -= lines % DECODE_TILE_ROWS;
    }
    const uint32_t byPitch = pitch / (DECODE_MACROBLOCK_PIXELS * DECODE_BYTES_PER_PIXEL);
    const uint32_t byWidth = width / DECODE_MACROBLOCK_PIXELS;
    const uint32_t columns = byPitch < byWidth ? byPitch : byWidth;
    if (columns == 0 || lines < DECODE_MACROBLOCK_PIXELS)
        return {0, 0};
    return {columns, lines};
}
// The macroblock rows a picture has in `lines` lines: 16 lines each in a frame, 32 in a field picture.
constexpr uint32_t DecodeRows(uint32_t lines, bool field) {
    return lines / (field ? 2 * DECODE_MACROBLOCK_PIXELS : DECODE_MACROBLOCK_PIXELS);
}
// A picture word (0x2020, 0x2024, 0x2028) or the picture register asks for a field picture.
constexpr bool DecodeWordField(uint32_t surfaceWord) {
    return G_002020_FIELD(surfaceWord) != 0;
}
constexpr bool DecodePictureField(uint32_t pictureWord) {
    return G_001D30_STRUCTURE(pictureWord) != DECODE_PICTURE_FRAME;
}
// Whether picture word `surfaceWord`, the picture register `picture` and a macroblock at (column, row) stay inside
// `surface`: every width at most its columns, the height and the row inside its rows (as a field picture when either
// word asks for one), the column inside its columns.
constexpr bool DecodeInside(const DECODE_SURFACE& surface, uint32_t surfaceWord, uint32_t picture, uint32_t column,
                            uint32_t row) {
    const uint32_t rows = DecodeRows(surface.Lines, DecodeWordField(surfaceWord) || DecodePictureField(picture));
    return surface.Columns != 0 && G_002020_WIDTH(surfaceWord) <= surface.Columns &&
           G_001D30_WIDTH(picture) <= surface.Columns && G_001D30_HEIGHT(picture) <= rows && column < surface.Columns &&
           row < rows;
}
// The loop-filter pass filters the decoded target over the picture the picture register gives (its pass form puts
// the pass, not the structure, in bits 27-30: the target word alone says whether it is a field), with one control
// entry for each of the header's macroblocks: every width, the height and the count inside the target's macroblocks.
constexpr bool LoopFilterInside(const DECODE_SURFACE& target, uint32_t targetWord, uint32_t picture,
                                uint32_t macroblocks) {
    const uint32_t rows = DecodeRows(target.Lines, DecodeWordField(targetWord));
    return target.Columns != 0 && G_002020_WIDTH(targetWord) <= target.Columns &&
           G_001D30_WIDTH(picture) <= target.Columns && G_001D30_HEIGHT(picture) <= rows &&
           uint64_t{macroblocks} <= uint64_t{target.Columns} * rows;
}
static_assert(LoopFilterInside({45, 576}, S_002020_WIDTH(45), 0x04004000u | 36u << 16 | 45, 45 * 36));
static_assert(!LoopFilterInside({45, 576}, S_002020_WIDTH(45), 0x04004000u | 36u << 16 | 45, 45 * 36 + 1));
static_assert(!LoopFilterInside({45, 576}, S_002020_FIELD(1), 0x04004000u | 19u << 16 | 45, 45 * 18));
static_assert(!LoopFilterInside({45, 576}, 0, 0x04004000u | 37u << 16 | 45, 1));

// A 768 x 480 target holds 48 columns at a pitch of 1536 bytes, 45 at 1440; a format the unit does not write, or
// fewer than 16 lines, holds none; tiled, a 200-byte pitch and 63 lines hold one tile across and one down. A 45 x 30
// macroblock frame: column 44 and row 29 inside, 45 and 30 outside; as fields 15 rows.
static_assert(DecodeSurface(DECODE_FORMAT_PRIVATE_420, 768, 480, 1536, false).Columns == 48);
static_assert(DecodeSurface(DECODE_FORMAT_PRIVATE_420, 768, 480, 1440, false).Columns == 45);
static_assert(DecodeSurface(0x203C, 768, 480, 1536, false).Columns == 0);
static_assert(DecodeSurface(DECODE_FORMAT_YUY2, 720, 15, 1440, false).Columns == 0);
static_assert(DecodeSurface(DECODE_FORMAT_PRIVATE_420, 64, 63, 200, true).Lines == 32 &&
              DecodeSurface(DECODE_FORMAT_PRIVATE_420, 64, 63, 200, true).Columns == 4);
static_assert(DecodeInside({45, 480}, S_002020_WIDTH(45), S_001D30_STRUCTURE(3) | 45, 44, 29));
static_assert(!DecodeInside({45, 480}, S_002020_WIDTH(45), S_001D30_STRUCTURE(3) | 45, 45, 0));
static_assert(!DecodeInside({45, 480}, S_002020_WIDTH(45), S_001D30_STRUCTURE(3), 0, 30));
static_assert(DecodeInside({45, 480}, S_002020_FIELD(1), S_001D30_STRUCTURE(1), 0, 14));
static_assert(!DecodeInside({45, 480}, S_002020_FIELD(1), S_001D30_STRUCTURE(3), 0, 15));
static_assert(!DecodeInside({45, 480}, 0, S_001D30_STRUCTURE(1), 0, 15));
static_assert(!DecodeInside({45, 480}, S_002020_WIDTH(46), S_001D30_STRUCTURE(3), 0, 0));
static_assert(!DecodeInside({45, 480}, 0, S_001D30_STRUCTURE(3) | 46, 0, 0));
static_assert(!DecodeInside({45, 480}, 0, S_001D30_STRUCTURE(3) | 31u << 16, 0, 0));
static_assert(!DecodeInside({0, 0}, 0, S_001D30_STRUCTURE(3), 0, 0));

// ---------------------------------------------------------------- the references a moved macroblock reads
// A motion-compensated macroblock reads the references at its place moved by its motion vectors. Word 3's bits 28-31
// say which of four vectors follow it (bit i: vector i, one word each in bit order), each word the horizontal
// component in bits 0-15 and the vertical one in bits 16-31, signed; word 2's bits 8-9 are the prediction's motion
// type (wMBtype). The picture register's bit 14 marks the motion-compensation form of the WMV9 and VC-1 passes,
// whose components the user-mode driver cuts to 13 bits, or to 14 when bits 8-9 of the picture register (bits 1-2
// of the precision field in bits 7-10) are 2. How the unit reads a vector is nowhere the kernel can see, so the
// intake bounds the read of every reading the words allow:
//  - Units: DXVA's MPEG-2 vectors count half samples, its WMV9 and VC-1 ones quarter samples at the finest; half a
//    sample reaches farther. The plain form reads half samples with bilinear interpolation (a fractional position
//    takes one sample more after the block); the motion-compensation form half and quarter samples with a four-tap
//    filter (one sample before a fractional position, two after).
//  - Widths: the plain form's components are read as 16-, 14- and 13-bit numbers (all three agree on every vector a
//    picture of 127 macroblocks can use); the motion-compensation form's at the width the driver cut them to.
//  - Fields: in a field picture (the reference's word or the picture register says so) a vertical component counts
//    field lines and the macroblock rows lie 16 field lines apart; a 16 x 8 prediction (motion type 2) of the plain
//    form moves the upper 8 lines by vectors 0 and 1 and the lower 8 by vectors 2 and 3. In a frame picture a frame
//    prediction (motion type 2) counts frame lines; every other type reads a field, 8 field lines a macroblock row.
//    A field line f of either parity is frame line 2f or 2f + 1.
//  - Dual prime (motion type 3) reads fields too: the vectors for the other parity come as words of their own
//    (vector 1, and 3 in a frame picture), each bounded as it stands.
//  - Chroma (4:2:0: half the columns and half the lines) moves by half the vector, rounded either way, in the
//    luma's unit of chroma samples, interpolated bilinearly.
// Each vector's block must lie inside both references (which one a vector reads follows from its index and the
// motion type; both is the simpler bound and costs nothing when the pictures are of one size).
inline constexpr uint32_t MACROBLOCK_VECTORS = 4;
inline constexpr uint32_t MACROBLOCK_MOTION_TYPE_SHIFT = 8, MACROBLOCK_MOTION_TYPE_MASK = 0x3u;
inline constexpr uint32_t MACROBLOCK_MOTION_FRAME = 2; // a frame prediction; in a field picture 16 x 8
inline constexpr uint32_t MACROBLOCK_COMPONENT_BITS = 16, MACROBLOCK_COMPONENT_MASK = 0xFFFFu;
inline constexpr uint32_t DECODE_PICTURE_WIDE_VECTORS = 2; // the picture word's vector width for 14-bit components
inline constexpr uint32_t MOTION_FORM_NARROW_BITS = 13, MOTION_FORM_WIDE_BITS = 14;

// One way of reading a vector: samples a pixel, and the samples the filter takes before and after a block at a
// fractional position.
struct VECTOR_READING {
    uint32_t Unit;
    uint32_t Before;
    uint32_t After;
};
inline constexpr VECTOR_READING kPlainVectorReadings[] = {{2, 0, 1}};
inline constexpr VECTOR_READING kMotionFormVectorReadings[] = {{2, 1, 2}, {4, 1, 2}};

constexpr int64_t FloorDivide(int64_t a, int64_t d) {
    return a >= 0 ? a / d : -((-a + d - 1) / d);
}
// A component as a signed number of `bits` bits.
constexpr int64_t VectorComponent(uint32_t component, uint32_t bits) {
    const uint32_t value = component & ((1u << bits) - 1);
    return (value >> (bits - 1)) ? int64_t{value} - (int64_t{1} << bits) : int64_t{value};
}

// The samples [Low, High) around a block's place that a block of `size` samples moved by any component in
// [least, most] reads.
struct SAMPLE_SPAN {
    int64_t Low;
    int64_t High;
};
constexpr SAMPLE_SPAN MovedSpan(int64_t least, int64_t most, uint32_t size, const VECTOR_READING& r) {
    const int64_t unit = r.Unit;
    const bool lowWhole = least % unit == 0 && least == most;
    const int64_t highTaps = most % unit != 0 ? r.After : least < most && r.After > 0 ? r.After - 1 : 0;
    return {FloorDivide(least, unit) - (lowWhole ? 0 : r.Before), FloorDivide(most, unit) + size + highTaps};
}
// Whether a block of `size` at `base` (in the lines or columns the component counts, `scale` of the surface's a
// line: 2 for field lines) moved by [least, most] stays inside the surface's first `extent`.
constexpr bool MovedInside(int64_t base, uint32_t size, int64_t scale, int64_t least, int64_t most, int64_t extent,
                           const VECTOR_READING& r) {
    const SAMPLE_SPAN span = MovedSpan(least, most, size, r);
    return scale * (base + span.Low) >= 0 && scale * (base + span.High) <= extent;
}
// Luma moved by component v and chroma, bilinearly, by half of it rounded either way.
constexpr bool MovedPlanesInside(int64_t base, uint32_t size, int64_t scale, int64_t v, int64_t extent,
                                 const VECTOR_READING& r) {
    return MovedInside(base, size, scale, v, v, extent, r) &&
           MovedInside(base / 2, size / 2, scale, FloorDivide(v, 2), -FloorDivide(-v, 2), extent / 2, {r.Unit, 0, 1});
}

// Whether vector `index` (word `vector`) of a macroblock command whose word 2 is `typeAndPlace`, under the picture
// register `picture`, reads only inside `reference` as its picture word `referenceWord` gives it.
constexpr bool MacroblockVectorInside(const DECODE_SURFACE& reference, uint32_t referenceWord, uint32_t picture,
                                      uint32_t typeAndPlace, uint32_t index, uint32_t vector) {
    if (reference.Columns == 0)
        return false;
    const int64_t column = typeAndPlace >> MACROBLOCK_COLUMN_SHIFT & MACROBLOCK_PLACE_MASK;
    const int64_t row = typeAndPlace >> MACROBLOCK_ROW_SHIFT & MACROBLOCK_PLACE_MASK;
    const uint32_t motion = typeAndPlace >> MACROBLOCK_MOTION_TYPE_SHIFT & MACROBLOCK_MOTION_TYPE_MASK;
    const bool motionForm = G_001D30_MOTION_FORM(picture) != 0;
    // The vertical block: its first line and lines in what the vertical component counts, and their scale.
    int64_t top = DECODE_MACROBLOCK_PIXELS * row, scale = 2;
    uint32_t lines = DECODE_MACROBLOCK_PIXELS;
    if (DecodeWordField(referenceWord) || DecodePictureField(picture)) {
        if (!motionForm && motion == MACROBLOCK_MOTION_FRAME) {
            lines = DECODE_MACROBLOCK_PIXELS / 2;
            top += lines * (index >> 1);
        }
    } else if (motion == MACROBLOCK_MOTION_FRAME) {
        scale = 1;
    } else {
        lines = DECODE_MACROBLOCK_PIXELS / 2;
        top = lines * row;
    }
    const int64_t width = int64_t{reference.Columns} * DECODE_MACROBLOCK_PIXELS, height = reference.Lines;
    const uint32_t cut =
        G_001D30_VECTOR_WIDTH(picture) == DECODE_PICTURE_WIDE_VECTORS ? MOTION_FORM_WIDE_BITS : MOTION_FORM_NARROW_BITS;
    const uint32_t plainBits[] = {MACROBLOCK_COMPONENT_BITS, MOTION_FORM_WIDE_BITS, MOTION_FORM_NARROW_BITS};
    const uint32_t count = motionForm ? 1 : 3;
    const VECTOR_READING* readings = motionForm ? kMotionFormVectorReadings : kPlainVectorReadings;
    const uint32_t readingCount = static_cast<uint32_t>(
        (motionForm ? sizeof kMotionFormVectorReadings : sizeof kPlainVectorReadings) / sizeof(VECTOR_READING));
    for (uint32_t b = 0; b < count; ++b) {
        const uint32_t bits = motionForm ? cut : plainBits[b];
        const int64_t x = VectorComponent(vector & MACROBLOCK_COMPONENT_MASK, bits);
        const int64_t y = VectorComponent(vector >> MACROBLOCK_COMPONENT_BITS, bits);
        for (uint32_t k = 0; k < readingCount; ++k) {
            const VECTOR_READING& r = readings[k];
            if (!MovedPlanesInside(DECODE_MACROBLOCK_PIXELS * column, DECODE_MACROBLOCK_PIXELS, 1, x, width, r) ||
                !MovedPlanesInside(top, lines, scale, y, height, r))
                return false;
        }
    }
    return true;
}
// An 8-column, 128-line surface (a frame picture's frame rows 16 lines apart). Column 0 moved left by half a sample is
// outside, the last column moved right by half a sample too; column 3 (pixels 48-63) reaches pixel 127 with 64 pixels
// (128 half samples), not with a half sample more; row 3 likewise down. A field prediction of a frame picture counts
// field lines: row 3's 8 field lines (24-31) reach field line 63 with 32 lines (64), as does dual prime's. A top field
// picture's row 1 (field lines 16-31) reaches field line 63 with 64 and field line 0 with -32; its 16 x 8 lower half
// (field lines 24-31) reaches line 0 with -48, the upper half line 63 with 80. The motion-compensation form reads a
// 13-bit -4 (0x1FFC) as -4 unless the picture register asks for 14 bits, and a quarter-sample position with the
// four-tap filter's sample before it.
namespace decode_vector_edges {
inline constexpr DECODE_SURFACE kVectorSurface{8, 128};
inline constexpr uint32_t kVectorFrame = S_001D30_STRUCTURE(DECODE_PICTURE_FRAME) | 8;
inline constexpr uint32_t kVectorTopField = S_001D30_STRUCTURE(1) | 8;
inline constexpr uint32_t kVectorMotionForm = kVectorFrame | 0xC000u;
static_assert(MacroblockVectorInside(kVectorSurface, 0, kVectorFrame, 7u << 24 | 7u << 16 | 0x202, 0, 0));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorFrame, 0x202, 0, 0xFFFF));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorFrame, 7u << 16 | 0x202, 0, 1));
static_assert(MacroblockVectorInside(kVectorSurface, 0, kVectorFrame, 3u << 16 | 0x202, 0, 128));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorFrame, 3u << 16 | 0x202, 0, 129));
static_assert(MacroblockVectorInside(kVectorSurface, 0, kVectorFrame, 3u << 24 | 0x202, 0, 128u << 16));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorFrame, 3u << 24 | 0x202, 0, 129u << 16));
static_assert(MacroblockVectorInside(kVectorSurface, 0, kVectorFrame, 3u << 24 | 0x102, 0, 64u << 16));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorFrame, 3u << 24 | 0x102, 0, 65u << 16));
static_assert(MacroblockVectorInside(kVectorSurface, 0, kVectorFrame, 3u << 24 | 0x302, 1, 64u << 16));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorFrame, 3u << 24 | 0x302, 1, 65u << 16));
static_assert(MacroblockVectorInside(kVectorSurface, 0, kVectorTopField, 1u << 24 | 0x102, 0, 64u << 16));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorTopField, 1u << 24 | 0x102, 0, 65u << 16));
static_assert(MacroblockVectorInside(kVectorSurface, 0, kVectorTopField, 1u << 24 | 0x102, 0, 0xFFE0u << 16));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorTopField, 1u << 24 | 0x102, 0, 0xFFDFu << 16));
static_assert(MacroblockVectorInside(kVectorSurface, 0, kVectorTopField, 1u << 24 | 0x202, 2, 0xFFD0u << 16));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorTopField, 1u << 24 | 0x202, 2, 0xFFCFu << 16));
static_assert(MacroblockVectorInside(kVectorSurface, 0, kVectorTopField, 1u << 24 | 0x202, 0, 80u << 16));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorTopField, 1u << 24 | 0x202, 0, 81u << 16));
static_assert(MacroblockVectorInside(kVectorSurface, 0, kVectorMotionForm, 7u << 16 | 0x202, 0, 0x1FFC));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorMotionForm | 0x200, 7u << 16 | 0x202, 0, 0x1FFC));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorFrame, 7u << 16 | 0x202, 0, 0x1FFC));
static_assert(MacroblockVectorInside(kVectorSurface, 0, kVectorMotionForm, 0x202, 0, 4));
static_assert(!MacroblockVectorInside(kVectorSurface, 0, kVectorMotionForm, 0x202, 0, 2));
static_assert(!MacroblockVectorInside({0, 0}, 0, kVectorFrame, 0x202, 0, 0));
} // namespace decode_vector_edges

// ---------------------------------------------------------------- the surfaces a draw writes and samples
// Every draw (inline vertices too) writes the render target and, with the depth test or depth writes on, the depth
// buffer, over the rectangle the scissor's bottom-right corner bounds; it samples the texture units the pixel
// program's texture-coordinate descriptors name. The words that give their extents:
//   0x2040 / 0x2044   the render target's address; its pitch word: bits 0-12 the pitch in bytes, bits 18-19 the
//                     tile form (0 16 bits a pixel, else 32)
//   0x2048 / 0x204C   the depth buffer's address; its pitch word: bits 0-12 the pitch in bytes, bit 18 32-bit
//                     depth, bit 21 depth writes, bit 22 the depth test
//   0x20F0 / 0x20F4   the Z state's copies of the depth buffer's address and pitch word
//   0x1F08            the scissor's bottom-right corner (right in bits 0-15, bottom in 16-31, both inclusive)
//   0x2180 + 16u      texture unit u: word 0 bits 0-5 the format code, above them the address / 128; word 1
//                     bits 0-11 the width and 12-23 the height
//   0x2280 + 4k       texture-coordinate descriptors 2k (bits 0-15) and 2k + 1 (16-31): bits 9-12 the texture unit
//                     the descriptor samples, bit 13 the coordinate itself is delivered (no unit sampled)
inline constexpr uint32_t TEXTURE_UNIT_STRIDE = 16, TEXTURE_UNITS = 16;
inline constexpr uint32_t TEXTURE_DESCRIPTOR_REGISTERS = 20;
// A descriptor's unit and direct bit by the first descriptor's fields (the intake reads each 16-bit half so).
inline constexpr uint32_t TEXTURE_DESCRIPTOR_UNIT_SHIFT = std::countr_zero(S_002280_UNIT0(1));
inline constexpr uint32_t TEXTURE_DESCRIPTOR_UNIT_MASK = G_002280_UNIT0(~0u);
inline constexpr uint32_t TEXTURE_DESCRIPTOR_DIRECT = S_002280_DIRECT0(1);
static_assert(S_002280_UNIT1(1) == S_002280_UNIT0(1) << 16 && S_002280_DIRECT1(1) == S_002280_DIRECT0(1) << 16);
// How a delivered coordinate loads (a descriptor's LOAD field): as a ps_1_1-1_3 texcoord, whose value is (u, v, w, 1);
// with the fix of a texel format; as the coordinate a texkill tests, whole (ps_2_0 tests all four components).
inline constexpr uint32_t DESCRIPTOR_LOAD_TEXCOORD = 1, DESCRIPTOR_LOAD_FORMAT_FIX = 2, DESCRIPTOR_LOAD_KILL = 3;
static_assert(G_002280_LOAD0(~0u) == DESCRIPTOR_LOAD_KILL && S_002280_LOAD1(1) == S_002280_LOAD0(1) << 16);
static_assert(AddressRegisterRow(R_002040_RENDER_TARGET)->First == R_002040_RENDER_TARGET &&
              AddressRegisterRow(R_002048_DEPTH_BUFFER)->First == R_002048_DEPTH_BUFFER &&
              AddressRegisterRow(R_0020F0_Z_STATE_DEPTH)->First == R_0020F0_Z_STATE_DEPTH &&
              AddressRegisterRow(R_002180_TEXTURE_ADDRESS + TEXTURE_UNIT_STRIDE * (TEXTURE_UNITS - 1))->First ==
                  R_002180_TEXTURE_ADDRESS);
// The render target's and the depth buffer's pitch fields lie alike, so one reach serves both.
static_assert(C_002044_PITCH == C_00204C_PITCH);
static_assert(!AddressRegisterRow(R_002044_TARGET_CONTROL) && !AddressRegisterRow(R_00204C_DEPTH_FORMAT) &&
              !AddressRegisterRow(R_0020F4_Z_STATE_DEPTH_PITCH) && !AddressRegisterRow(R_002180_TEXTURE_ADDRESS + 4));

// The bytes from a linear surface's address past the last pixel of the scissor's rectangle: (rows - 1) pitches
// and a row's pixels, in 64 bits.
constexpr uint64_t DrawSurfaceReach(uint32_t pitchWord, uint32_t scissorWord, uint32_t bytesPerPixel) {
    const uint64_t width = uint64_t{G_001F08_RIGHT(scissorWord)} + 1, rows = uint64_t{G_001F08_BOTTOM(scissorWord)} + 1;
    return (rows - 1) * G_002044_PITCH(pitchWord) + width * bytesPerPixel;
}
constexpr uint64_t RenderTargetReach(uint32_t pitchWord, uint32_t scissorWord) {
    const uint32_t form = G_002044_TILE_FORM(pitchWord);
    return DrawSurfaceReach(pitchWord, scissorWord, form == 0 ? 2u : 4u);
}
// A render target in tiled memory (an allocation made tiled): the engine reads its pitch field as a count of tiles
// and places its pixels in tiles of 4 KB, 128 bytes wide and 32 rows high (16- and 32-bit pixels), a row of tiles
// after another. The scissor's rectangle then reaches its rows of tiles whole, each as wide as the pitch field (or
// as the rectangle's row, where that is wider).
inline constexpr uint64_t TARGET_TILE_BYTES = 4096, TARGET_TILE_WIDTH_BYTES = 128, TARGET_TILE_ROWS = 32;
constexpr uint64_t TiledRenderTargetReach(uint32_t pitchWord, uint32_t scissorWord) {
    const uint32_t form = G_002044_TILE_FORM(pitchWord);
    const uint64_t width = uint64_t{G_001F08_RIGHT(scissorWord)} + 1, rows = uint64_t{G_001F08_BOTTOM(scissorWord)} + 1;
    const uint64_t rowTiles = (width * (form == 0 ? 2u : 4u) + TARGET_TILE_WIDTH_BYTES - 1) / TARGET_TILE_WIDTH_BYTES;
    const uint64_t field = G_002044_PITCH(pitchWord);
    const uint64_t tilesAcross = field > rowTiles ? field : rowTiles;
    return (rows + TARGET_TILE_ROWS - 1) / TARGET_TILE_ROWS * tilesAcross * TARGET_TILE_BYTES;
}
static_assert(TiledRenderTargetReach(S_002044_TILE_FORM(1) | 2, 0x001F003F) == 2 * 4096);
static_assert(TiledRenderTargetReach(S_002044_TILE_FORM(1) | 64, 0x001F003F) == 64 * 4096);
constexpr bool DepthBufferUsed(uint32_t pitchWord) {
    return (G_00204C_DEPTH_TEST(pitchWord) | G_00204C_DEPTH_WRITES(pitchWord)) != 0;
}
constexpr uint64_t DepthBufferReach(uint32_t pitchWord, uint32_t scissorWord) {
    return DrawSurfaceReach(pitchWord, scissorWord, G_00204C_DEPTH32(pitchWord) ? 4u : 2u);
}
static_assert(RenderTargetReach(S_002044_TILE_FORM(1) | 256, 0x003F003F) == 63 * 256 + 64 * 4);
static_assert(DepthBufferReach(128, 0x003F003F) == 63 * 128 + 64 * 2);

// The depth buffer's level-1 companions: the depth companion (0x1FD0) and the stencil companion (0x1FE8) hold the
// companion's address / 64 KB in bits 0-14 (class 10 and 11 entries, which keep bits 15-31 as the process wrote
// them) and the depth surface's width in blocks of 128 pixels in bits 15-20 (the depth companion's in bits 16-21
// on the engines of the wide form). The companion keeps one block of 4 KB (256 entries of 16 bytes, each for 8 x 8
// pixels) for every 128 x 128 pixels, a row of blocks after another. The unit reads and writes a companion only
// while it is switched on: the depth companion by its depth-path mode (0x1FD0 bits 30-31 not 0), the stencil
// companion by its hierarchical-stencil bit (0x1FE8 bit 21); a draw with the depth buffer in use then reaches the
// blocks of the scissor's rectangle: its rows of blocks whole, each as wide as the width field (the depth
// companion's read at the wider of its two places) or the rectangle, whichever is wider.
inline constexpr uint32_t DEPTH_COMPANION_REGISTER = R_001FD0_DEPTH_L1_BUFFER,
                          STENCIL_COMPANION_REGISTER = R_001FE8_STENCIL_L1_BUFFER;
inline constexpr uint64_t COMPANION_BLOCK_PIXELS = 128, COMPANION_BLOCK_BYTES = 4096;
constexpr bool CompanionOn(uint32_t reg, uint32_t companionWord) {
    return reg == DEPTH_COMPANION_REGISTER ? G_001FD0_DEPTH_PATH_MODE(companionWord) != 0
                                           : G_001FE8_HIER_STENCIL(companionWord) != 0;
}
constexpr uint64_t CompanionReach(uint32_t reg, uint32_t companionWord, uint32_t scissorWord) {
    const uint64_t width = uint64_t{G_001F08_RIGHT(scissorWord)} + 1, rows = uint64_t{G_001F08_BOTTOM(scissorWord)} + 1;
    const uint64_t narrow =
        reg == DEPTH_COMPANION_REGISTER ? G_001FD0_BLOCKS_ACROSS(companionWord) : G_001FE8_BLOCKS_ACROSS(companionWord);
    const uint64_t wide = reg == DEPTH_COMPANION_REGISTER ? G_001FD0_BLOCKS_ACROSS_WIDE(companionWord) : 0;
    const uint64_t field = narrow > wide ? narrow : wide;
    const uint64_t across = (width + COMPANION_BLOCK_PIXELS - 1) / COMPANION_BLOCK_PIXELS;
    const uint64_t down = (rows + COMPANION_BLOCK_PIXELS - 1) / COMPANION_BLOCK_PIXELS;
    return down * (field > across ? field : across) * COMPANION_BLOCK_BYTES;
}
static_assert(AddressRegisterRow(DEPTH_COMPANION_REGISTER)->ClassFirst == PATCH_HIGH_HALF_FIRST &&
              AddressRegisterRow(STENCIL_COMPANION_REGISTER)->ClassFirst == PATCH_HIGH_HALF_LAST);
// A 640 x 480 depth surface (5 blocks across) drawn whole: 4 rows of 5 blocks; one pixel: one block. The stencil
// companion's bit 21 (its switch) is no part of its width field.
static_assert(CompanionReach(DEPTH_COMPANION_REGISTER, S_001FD0_BLOCKS_ACROSS(5), 479u << 16 | 639u) == 4 * 5 * 4096);
static_assert(CompanionReach(DEPTH_COMPANION_REGISTER, 0, 0) == 4096);
static_assert(CompanionReach(STENCIL_COMPANION_REGISTER, S_001FE8_HIER_STENCIL(1) | S_001FE8_BLOCKS_ACROSS(5),
                             479u << 16 | 639u) == 4 * 5 * 4096);

// The unit format codes the engine samples, with the texels each stores (its Direct3D format) and their size: bits
// a texel, or bytes a 4 x 4 block for the block-compressed codes. Code 0x2A is the luminance format (the drivers
// also give it to A8 on engines without the alpha-only code 0x2D). Code 0x27 is the video formats' packed 4:2:2 in
// the FourCC YUY2's byte order (Y0, Cb, Y1, Cr: 2 bytes a texel): the drivers give it to YUY2 and the video
// formats they treat alike, never to a UYVY-ordered surface (a UYVY resource is a YUY2-ordered surface with a UYVY
// companion converted at lock and unlock). The one table of the codes: the intake's extents and the adapter
// model's sampling both read it.
enum class TEXTURE_TEXELS : uint8_t {
    A8R8G8B8,
    X8R8G8B8,
    R5G6B5,
    A1R5G5B5,
    X1R5G5B5,
    A4R4G4B4,
    L8,
    A8,
    Dxt1,
    Dxt3,
    Dxt5,
    Yuy2,
    V8U8,     // signed U and V bytes
    L6V5U5,   // signed 5-bit U and V, unsigned 6-bit luminance
    X8L8V8U8, // signed U and V bytes, an unsigned luminance byte
    Q8W8V8U8, // four signed bytes
};
struct TEXTURE_FORMAT_ROW {
    uint32_t Code;
    TEXTURE_TEXELS Texels;
    uint32_t BitsPerTexel; // 0 for a block-compressed code
    uint32_t BlockBytes;
};
inline constexpr TEXTURE_FORMAT_ROW TEXTURE_FORMATS[] = {
    {0x00, TEXTURE_TEXELS::A8R8G8B8, 32, 0}, {0x18, TEXTURE_TEXELS::X8R8G8B8, 32, 0},
    {0x04, TEXTURE_TEXELS::R5G6B5, 16, 0},   {0x20, TEXTURE_TEXELS::A1R5G5B5, 16, 0},
    {0x19, TEXTURE_TEXELS::X1R5G5B5, 16, 0}, {0x21, TEXTURE_TEXELS::A4R4G4B4, 16, 0},
    {0x2A, TEXTURE_TEXELS::L8, 8, 0},        {0x2D, TEXTURE_TEXELS::A8, 8, 0},
    {0x22, TEXTURE_TEXELS::Dxt1, 0, 8},      {0x24, TEXTURE_TEXELS::Dxt3, 0, 16},
    {0x26, TEXTURE_TEXELS::Dxt5, 0, 16},     {0x27, TEXTURE_TEXELS::Yuy2, 16, 0},
    {0x2F, TEXTURE_TEXELS::V8U8, 16, 0},     {0x29, TEXTURE_TEXELS::L6V5U5, 16, 0},
    {0x31, TEXTURE_TEXELS::X8L8V8U8, 32, 0}, {0x30, TEXTURE_TEXELS::Q8W8V8U8, 32, 0},
};

// The row of a unit format code, or null for a code the engine does not sample.
constexpr const TEXTURE_FORMAT_ROW* TextureFormatRow(uint32_t code) {
    for (const TEXTURE_FORMAT_ROW& row : TEXTURE_FORMATS)
        if (row.Code == code)
            return &row;
    return nullptr;
}

// The bytes level 0 of a unit's texture spans from its address (rows of `width` texels, untiled): the least its
// allocation must hold whatever its levels are. A code the engine does not sample is taken at the smallest texel
// of any, half a byte; a size of no texels reaches nothing.
constexpr uint64_t TextureLevelZeroReach(uint32_t addressWord, uint32_t sizeWord) {
    const uint64_t width = G_002184_WIDTH(sizeWord), height = G_002184_HEIGHT(sizeWord);
    if (width == 0 || height == 0)
        return 0;
    const uint32_t code = G_002180_FORMAT(addressWord);
    for (const TEXTURE_FORMAT_ROW& row : TEXTURE_FORMATS)
        if (row.Code == code)
            return row.BitsPerTexel ? width * height * row.BitsPerTexel / 8
                                    : (width + 3) / 4 * ((height + 3) / 4) * row.BlockBytes;
    return (width * height + 1) / 2;
}
static_assert(TextureLevelZeroReach(0x00, S_002184_HEIGHT(64) | 32) == 32 * 64 * 4);
static_assert(TextureLevelZeroReach(0x22, S_002184_HEIGHT(5) | 5) == 4 * 8);

// ---------------------------------------------------------------- a texture's further levels
// The unit's sampler word (0x2188 + 16u, word 2 of the unit) says how many levels the engine reaches: with the
// mipmapping bit (6) set, the highest level in bits 24-27 (so that field + 1 levels), else level 0 alone. The
// levels lie after level 0 as the user-mode driver places its mip chains: each level in whole placement blocks of
// 8 x 8 texels (16 x 8 at 8 bits a texel, 16 x 16 at 4), every level at least one block, levels below the block
// alignment (4 texels, 8 at 4 and 8 bits) sharing the place of the first such level.
inline constexpr uint32_t TEXTURE_SAMPLER_OFFSET = 8; // the sampler word's byte offset in its unit
inline constexpr uint32_t TEXTURE_LEVELS_MOST = G_002188_LAST_LEVEL(~0u) + 1;

constexpr uint32_t TextureFloorLog2(uint64_t v) {
    uint32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}
constexpr uint32_t TextureCeilLog2(uint64_t v) {
    uint32_t n = 0;
    while (n < 32 && (uint64_t{1} << n) < v)
        ++n;
    return n;
}

// The levels a sampler word has the engine reach.
constexpr uint32_t TextureSamplerLevels(uint32_t samplerWord) {
    return G_002188_MIPMAPPING(samplerWord) ? G_002188_LAST_LEVEL(samplerWord) + 1 : 1;
}

// Bits a texel of a row (4 and 8 for the block-compressed codes of 8 and 16 bytes a block).
constexpr uint32_t TextureRowBitsPerTexel(const TEXTURE_FORMAT_ROW& row) {
    return row.BitsPerTexel ? row.BitsPerTexel : row.BlockBytes / 2;
}

// The byte offset of level `level` from level 0 in a texture of `levels` levels of `bits` bits a texel.
constexpr uint64_t TextureLevelOffset(uint32_t bits, uint32_t width, uint32_t height, uint32_t levels, uint32_t level) {
    if (levels <= 1 || level == 0)
        return 0;
    const bool narrow = bits == 4 || bits == 8;
    const uint32_t blockWidth = narrow ? 16 : 8, blockRows = bits == 4 ? 16 : 8;
    const uint32_t alignment = TextureFloorLog2(narrow ? 8 : 4);
    const uint32_t widest = width > height ? width : height;
    const uint32_t chain = TextureFloorLog2(widest > 1 ? widest : 1) + 1;
    const uint32_t shared = (alignment + 1 > chain ? alignment + 1 : chain) - alignment;
    level = level < shared ? level : shared;
    const uint32_t widthLog = TextureFloorLog2(blockWidth), rowsLog = TextureFloorLog2(blockRows);
    const int32_t across = static_cast<int32_t>(TextureCeilLog2(width) > widthLog ? TextureCeilLog2(width) : widthLog) -
                           static_cast<int32_t>(widthLog);
    const int32_t down = static_cast<int32_t>(TextureCeilLog2(height) > rowsLog ? TextureCeilLog2(height) : rowsLog) -
                         static_cast<int32_t>(rowsLog);
    uint64_t blocks = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(level) && i < 32; ++i)
        blocks += (uint64_t{1} << (across - i > 0 ? across - i : 0)) * (uint64_t{1} << (down - i > 0 ? down - i : 0));
    return blocks * blockWidth * blockRows * bits / 8;
}

// The bytes one level of `width` x `height` texels spans, untiled (rows of texels, or of 4 x 4 blocks).
constexpr uint64_t TextureLevelBytes(const TEXTURE_FORMAT_ROW& row, uint64_t width, uint64_t height) {
    return row.BitsPerTexel ? width * height * row.BitsPerTexel / 8
                            : (width + 3) / 4 * ((height + 3) / 4) * row.BlockBytes;
}

// ---------------------------------------------------------------- volume and cube textures
// The texture type of a unit's size word (bits 28-29): two-dimensional, volume (its depth 2^DEPTH_LOG2 slices), cube
// (six faces, in Direct3D's order +X, -X, +Y, -Y, +Z, -Z). Type 2 names none: what the engine reads of it is not
// known, so no allocation bounds it.
inline constexpr uint32_t TEXTURE_TYPE_PLANE = 0, TEXTURE_TYPE_VOLUME = 1, TEXTURE_TYPE_CUBE = 3;
inline constexpr uint32_t TEXTURE_CUBE_FACES = 6;
// A volume's W address code lies in the sampler word's bits 16-19 times this step (0 wrap, 4 mirror, 8 clamp, 12
// mirror once).
inline constexpr uint32_t TEXTURE_ADDRESS_W_STEP = 4;
// The slices of a unit's texture: a volume's 2^DEPTH_LOG2, one for any other type.
constexpr uint32_t TextureDepth(uint32_t sizeWord) {
    return G_002184_TYPE(sizeWord) == TEXTURE_TYPE_VOLUME ? 1u << G_002184_DEPTH_LOG2(sizeWord) : 1u;
}
// A cube's faces as the user-mode driver places them: each level's six faces one after another, the levels one
// after another; face f of a level lies f face strides after the level's first face, a stride being the face's
// bytes but at least TEXTURE_CUBE_FACE_MINIMUM (so a small level's faces never run into each other).
inline constexpr uint64_t TEXTURE_CUBE_FACE_MINIMUM = 128;
constexpr uint64_t TextureCubeFaceStride(const TEXTURE_FORMAT_ROW& row, uint32_t width, uint32_t height,
                                         uint32_t level) {
    const uint64_t w = level < 32 && width >> level ? width >> level : 1;
    const uint64_t h = level < 32 && height >> level ? height >> level : 1;
    const uint64_t bytes = TextureLevelBytes(row, w, h);
    return bytes > TEXTURE_CUBE_FACE_MINIMUM ? bytes : TEXTURE_CUBE_FACE_MINIMUM;
}
constexpr uint64_t TextureCubeLevelOffset(const TEXTURE_FORMAT_ROW& row, uint32_t width, uint32_t height,
                                          uint32_t level) {
    uint64_t offset = 0;
    for (uint32_t i = 0; i < level && i < TEXTURE_LEVELS_MOST; ++i)
        offset += TEXTURE_CUBE_FACES * TextureCubeFaceStride(row, width, height, i);
    return offset;
}
// A volume's slices lie one after another, each a level's rows (`TextureLevelBytes`). Its levels are placed in
// blocks of 8 x 8 texels (16 x 8 at 8 bits a texel, 16 x 16 at 4) by 4 slices, every level at least one block
// (depth rounds down to a power of two, at least 4): the offset of level `level` is the blocks of the levels before.
constexpr uint64_t TextureVolumeLevelOffset(uint32_t bits, uint32_t width, uint32_t height, uint32_t depth,
                                            uint32_t level) {
    const bool narrow = bits == 4 || bits == 8;
    const uint32_t blockWidth = narrow ? 16 : 8, blockRows = bits == 4 ? 16 : 8, blockSlices = 4;
    const int32_t widthLog = static_cast<int32_t>(TextureFloorLog2(blockWidth)),
                  rowsLog = static_cast<int32_t>(TextureFloorLog2(blockRows));
    const int32_t across = (static_cast<int32_t>(TextureCeilLog2(width)) > widthLog
                                ? static_cast<int32_t>(TextureCeilLog2(width))
                                : widthLog) -
                           widthLog;
    const int32_t down = (static_cast<int32_t>(TextureCeilLog2(height)) > rowsLog
                              ? static_cast<int32_t>(TextureCeilLog2(height))
                              : rowsLog) -
                         rowsLog;
    const int32_t deep = (TextureFloorLog2(depth > 1 ? depth : 1) > 2 ? TextureFloorLog2(depth) : 2) - 2;
    uint64_t blocks = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(level) && i < 32; ++i)
        blocks += (uint64_t{1} << (across - i > 0 ? across - i : 0)) * (uint64_t{1} << (down - i > 0 ? down - i : 0)) *
                  (uint64_t{1} << (deep - i > 0 ? deep - i : 0));
    return blocks * blockWidth * blockRows * blockSlices * bits / 8;
}

// The bytes a unit's texture spans from its address over `levels` levels (at most 16): the furthest end of any
// level (of any face or slice). A code the engine does not sample is taken at level 0 of the smallest texel of any,
// as above, on every face or slice; an unknown texture type reaches without bound.
constexpr uint64_t TextureReach(uint32_t addressWord, uint32_t sizeWord, uint32_t levels) {
    const uint32_t width = G_002184_WIDTH(sizeWord), height = G_002184_HEIGHT(sizeWord);
    if (width == 0 || height == 0)
        return 0;
    const uint32_t type = G_002184_TYPE(sizeWord);
    if (type != TEXTURE_TYPE_PLANE && type != TEXTURE_TYPE_VOLUME && type != TEXTURE_TYPE_CUBE)
        return UINT64_MAX;
    const uint32_t depth = TextureDepth(sizeWord);
    const uint32_t code = G_002180_FORMAT(addressWord);
    constexpr uint32_t rows = sizeof TEXTURE_FORMATS / sizeof TEXTURE_FORMATS[0];
    uint32_t k = 0;
    while (k < rows && TEXTURE_FORMATS[k].Code != code)
        ++k;
    if (k == rows) {
        const uint64_t zero = TextureLevelZeroReach(addressWord, sizeWord);
        if (type == TEXTURE_TYPE_CUBE)
            return TEXTURE_CUBE_FACES * (zero > TEXTURE_CUBE_FACE_MINIMUM ? zero : TEXTURE_CUBE_FACE_MINIMUM);
        return zero * depth;
    }
    const TEXTURE_FORMAT_ROW& row = TEXTURE_FORMATS[k];
    levels = levels == 0 ? 1 : levels > TEXTURE_LEVELS_MOST ? TEXTURE_LEVELS_MOST : levels;
    if (type == TEXTURE_TYPE_CUBE)
        return TextureCubeLevelOffset(row, width, height, levels);
    uint64_t reach = 0;
    for (uint32_t i = 0; i < levels; ++i) {
        const uint64_t w = width >> i ? width >> i : 1, h = height >> i ? height >> i : 1;
        const uint64_t d = depth >> i ? depth >> i : 1;
        const uint64_t end =
            type == TEXTURE_TYPE_VOLUME
                ? TextureVolumeLevelOffset(TextureRowBitsPerTexel(row), width, height, depth, i) +
                      TextureLevelBytes(row, w, h) * d
                : TextureLevelOffset(TextureRowBitsPerTexel(row), width, height, levels, i) +
                      TextureLevelBytes(row, w, h);
        reach = end > reach ? end : reach;
    }
    return reach;
}
// A texture in tiled memory (an allocation made tiled): the engine places a level's texels in tiles of 4 KB, 64 bytes
// wide and 64 rows high at a byte a texel or less, else 128 bytes wide and 32 rows high (the block-compressed codes
// by rows of 4 x 4 blocks), a row of tiles after another, each level in tiles of its own. A level reaches its rows
// of tiles whole, as wide as its row; the bound is the levels' tiles one after another, or the untiled reach where
// that is larger.
inline constexpr uint64_t TEXTURE_TILE_BYTES = 4096;
constexpr uint64_t TiledTextureLevelBytes(uint64_t rowBytes, uint64_t rows, uint32_t bitsPerTexel) {
    const uint64_t tileWidth = bitsPerTexel <= 8 ? 64 : 128, tileRows = TEXTURE_TILE_BYTES / tileWidth;
    return (rows + tileRows - 1) / tileRows * ((rowBytes + tileWidth - 1) / tileWidth) * TEXTURE_TILE_BYTES;
}
constexpr uint64_t TiledTextureReach(uint32_t addressWord, uint32_t sizeWord, uint32_t levels) {
    const uint32_t width = G_002184_WIDTH(sizeWord), height = G_002184_HEIGHT(sizeWord);
    if (width == 0 || height == 0)
        return 0;
    const uint32_t code = G_002180_FORMAT(addressWord);
    constexpr uint32_t rows = sizeof TEXTURE_FORMATS / sizeof TEXTURE_FORMATS[0];
    uint32_t k = 0;
    while (k < rows && TEXTURE_FORMATS[k].Code != code)
        ++k;
    const uint64_t untiled = TextureReach(addressWord, sizeWord, levels);
    if (untiled == UINT64_MAX)
        return untiled;
    // Each level's tiles on each face, or for each slice of a volume (a tile of a volume holds four slices).
    const uint32_t type = G_002184_TYPE(sizeWord), depth = TextureDepth(sizeWord);
    const uint64_t faces = type == TEXTURE_TYPE_CUBE ? TEXTURE_CUBE_FACES : 1;
    levels = k == rows || levels == 0 ? 1 : levels > TEXTURE_LEVELS_MOST ? TEXTURE_LEVELS_MOST : levels;
    uint64_t tiles = 0;
    for (uint32_t i = 0; i < levels; ++i) {
        const uint64_t w = width >> i ? width >> i : 1, h = height >> i ? height >> i : 1;
        const uint64_t slices = type == TEXTURE_TYPE_VOLUME ? ((depth >> i ? depth >> i : 1) + 3) / 4 * 4 : 1;
        if (k == rows) {
            tiles += faces * slices * TiledTextureLevelBytes((w + 1) / 2, h, 4);
            continue;
        }
        const TEXTURE_FORMAT_ROW& row = TEXTURE_FORMATS[k];
        tiles += faces * slices *
                 (row.BitsPerTexel != 0
                      ? TiledTextureLevelBytes((w * row.BitsPerTexel + 7) / 8, h, row.BitsPerTexel)
                      : TiledTextureLevelBytes((w + 3) / 4 * row.BlockBytes, (h + 3) / 4, TextureRowBitsPerTexel(row)));
    }
    return tiles > untiled ? tiles : untiled;
}
// A 16 x 64 32-bit texture: one tile across, two rows of tiles; 8-bit texels 64 x 64 to a tile.
static_assert(TiledTextureReach(0x00, S_002184_HEIGHT(64) | 16, 1) == 2 * 4096);
static_assert(TiledTextureReach(0x2A, S_002184_HEIGHT(64) | 64, 1) == 4096);

// One level is level 0; a 64 x 64 32-bit chain of 7 levels: 64 x 64, 32 x 32, 16 x 16, 8 x 8, then 4 x 4 in a
// whole 8 x 8 block, and 2 x 2 and 1 x 1 sharing the place of the first level below the 4-texel alignment.
static_assert(TextureReach(0x00, S_002184_HEIGHT(64) | 64, 1) == 64 * 64 * 4);
// A 16 x 16 32-bit cube of one level: six faces of 1 KB; of two levels, then six of 256 bytes; a 2 x 2 level's faces
// 128 bytes apart. A 16 x 16 x 4 volume: four slices of 1 KB.
static_assert(TextureReach(0x00, S_002184_TYPE(TEXTURE_TYPE_CUBE) | S_002184_HEIGHT(16) | 16, 1) == 6 * 1024);
static_assert(TextureReach(0x00, S_002184_TYPE(TEXTURE_TYPE_CUBE) | S_002184_HEIGHT(16) | 16, 2) == 6 * (1024 + 256));
static_assert(TextureReach(0x00, S_002184_TYPE(TEXTURE_TYPE_CUBE) | S_002184_HEIGHT(2) | 2, 1) == 6 * 128);
static_assert(TextureReach(0x00, S_002184_TYPE(TEXTURE_TYPE_VOLUME) | S_002184_DEPTH_LOG2(2) | S_002184_HEIGHT(16) | 16,
                           1) == 4 * 1024);
static_assert(TextureReach(0x00, S_002184_TYPE(2) | S_002184_HEIGHT(16) | 16, 1) == UINT64_MAX);
static_assert(TextureReach(0x00, S_002184_HEIGHT(64) | 64, 7) ==
              (64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 + 8 * 8) * 4 + 2 * 2 * 4);
