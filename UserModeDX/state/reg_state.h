// The register dirty list of a 3D context, the marking of register blocks and vertex constants, the pixel
// constant writers, the number formats of the engine and the one writer of register packets.
#pragma once

#include <cstdint>

#include "UserModeDX/state/const_block.h"
#include "UserModeDX/state/context3d_state.h"
#include "UserModeDX/state/reg_image.h"
#include "shared/command_words.h"

struct HAL_CONTEXT;
struct CONTEXT3D_STAGE;

// ---- dirty list
struct HW_REG_DIRTY_ENTRY {
    uint16_t length; // registers, counted from start
    uint16_t start;  // first dirty register, counted from the block's first register
    uint8_t dirty;   // 1 while the block is listed
    uint8_t reserved;
};
static_assert(sizeof(HW_REG_DIRTY_ENTRY) == 6);

inline constexpr uint32_t HW_CONSTANT_DIRTY_WORDS = 8; // 256 bits: vertex constant n = vector n + 64

struct HW_REG_DIRTY_LIST {
    uint16_t count;                                 // listed blocks
    uint16_t blocks[HW_REG_BLOCK_COUNT];            // block numbers in first-marked order
    HW_REG_DIRTY_ENTRY entries[HW_REG_BLOCK_COUNT]; // by block number
    uint16_t reserved;
    uint32_t constantDirty[HW_CONSTANT_DIRTY_WORDS];
    uint32_t pixelSlotMask[2]; // by native pixel-constant slot, low word first
    // The vertex program in the engine's instruction memory: first instruction and length.
    uint32_t vsProgramBase;
    uint32_t vsProgramLength;
};
static_assert(offsetof(HW_REG_DIRTY_LIST, blocks) == 2);
static_assert(offsetof(HW_REG_DIRTY_LIST, entries) == 100);
static_assert(offsetof(HW_REG_DIRTY_LIST, constantDirty) == 396);
static_assert(offsetof(HW_REG_DIRTY_LIST, pixelSlotMask) == 428);
static_assert(offsetof(HW_REG_DIRTY_LIST, vsProgramBase) == 436);
static_assert(sizeof(HW_REG_DIRTY_LIST) == 444);

// Marks registers start to start + count - 1 of a block (1 to 48) dirty: a clean block is appended to the list
// with that range; a listed block's range widens to cover both. Ranges are kept as marked, even past the
// block's registers. Constant time, no allocation.
void MarkRegisterBlockDirty(CONTEXT_3D* context, uint32_t block, uint32_t start, uint32_t count);
// The same on a dirty list given directly.
void MarkDirtyListBlock(HW_REG_DIRTY_LIST* list, uint32_t block, uint32_t start, uint32_t count);
// Flags vertex constant n (0 to 255) for upload.
void SetRegisterDirtyBit(CONTEXT_3D* context, uint32_t n);
// Flags the four consecutive bits n to n + 3 of the same array at once (a word boundary may lie between them);
// bits past 255 are dropped, and an n of 256 or more is misuse: reported, nothing marked.
void MarkStateBitsDirty(CONTEXT_3D* context, uint32_t n);

// ---- number formats
// 24-bit float in the low 24 bits (sign 23, exponent 16-22 with bias 63, the top 16 mantissa bits); bits 24-31
// repeat the input's. Too small gives a signed zero, too large (infinity and NaN too) the largest magnitude.
uint32_t FloatToFloat24(uint32_t bits);
// Sign and magnitude in 12 bits, magnitude in 1/1024 units; saturates at 0x7FF and 0xFFF; NaN gives 0.
uint32_t StateFloatToFixed12(float x);
// Two's complement in 9 bits with 5 fraction bits, rounded; saturates at 255 and -255; NaN gives 0.
uint32_t FloatToFixed9(float x);
// An 8-bit colour channel as 12-bit fixed point: 0 gives 0, 255 gives 1024 (1.0).
uint32_t ColorChannelToFixed12(uint32_t channel);

// ---- pixel constants
enum PIXEL_CONSTANT_KIND : uint32_t {
    PIXEL_KIND_FLOAT24 = 0,         // z, y, x, w as 24-bit floats
    PIXEL_KIND_FLOAT24_SWAPPED = 1, // y, x, z, w as 24-bit floats
    PIXEL_KIND_FIXED12 = 2,         // z, y, x, w as 12-bit fixed, merged into the low 12 bits
};
// Writes pixel constant n (0 to 50) from (x, y, z, w) in the given kind and sets its dirty bit; any other kind
// writes nothing but the dirty bit is still set.
void SetPixelConstantFixed12(HAL_CONTEXT* hal, CONTEXT_3D* context, uint32_t n, const float vector[4], uint32_t kind);
// Writes pixel constant n from four channels (red, green, blue, alpha; 0 to 255 each) as 12-bit fixed values
// merged into the low 12 bits of the slots, and sets its dirty bit.
void SetPixelConstantColor(HAL_CONTEXT* hal, CONTEXT_3D* context, uint32_t n, const uint32_t channels[4]);

// 1 when a texture is bound to the texture-stage record (its has-texture word), else 0; the context is not read.
uint32_t StageHasTexture(const CONTEXT_3D* context, const CONTEXT3D_STAGE* stage);
// Frees the block *holder points to (when there is one), then allocates a zero-filled block of size bytes with
// tag DTz1 into *holder: 1 on success; 0 when the allocation fails (also for size 0), the holder then null.
uint32_t ReallocateTaggedBlock(void** holder, uint32_t size);

// ---- register packets
inline constexpr uint32_t HW_REG_PACKET_MAX_VALUES = 1024;
inline constexpr uint32_t HW_REG_ADDRESS_LIMIT = 0x4000;

// Writes one register packet (HW_REG_PACKET): a header for n (1 to 1024) consecutive registers from address (a multiple
// of 4 below 0x4000) and the n values from source; returns the dword after the last value. A malformed call writes
// nothing and returns cursor unchanged.
uint32_t* WriteRegisterPacket(uint32_t* cursor, uint32_t address, const uint32_t* source, uint32_t n);

// ---- internal misuse
// Misuse is reported on the debug output; debug builds also stop there unless a test turned the stop off.
void ReportStateMisuse(const char* text);
void SetStateMisuseStop(uint32_t enabled); // debug builds: 1 (the default) stops at misuse
