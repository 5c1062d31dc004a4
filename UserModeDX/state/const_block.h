// The packed-constant block of a 3D context (12,624 bytes) and the two constant files inside it: the vertex
// constants, which lie at vectors 64 to 319 of the block so that constant n is vector n + 64, and the pixel
// constants, kept in the engine's own number formats. The block also holds the fixed-function record; its
// fields are declared by the module that uses them, inside the area after the pixel file.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t CONST_BLOCK_BYTES = 12624;
inline constexpr uint32_t CONST_BLOCK_VECTOR_BYTES = 16;
inline constexpr uint32_t VERTEX_CONSTANTS = 256;
inline constexpr uint32_t VERTEX_CONSTANT_FIRST_VECTOR = 64;
inline constexpr uint32_t PIXEL_CONSTANTS = 51;
inline constexpr uint32_t PIXEL_CONSTANT_LAST = 50;

// Slot order inside a pixel constant: third component first (blue, z), then the second (green, y), the first
// (red, x) and the fourth (alpha, w).
enum PIXEL_CONSTANT_SLOT : uint32_t {
    PIXEL_SLOT_Z = 0,
    PIXEL_SLOT_Y = 1,
    PIXEL_SLOT_X = 2,
    PIXEL_SLOT_W = 3,
};

// Pixel constants with a fixed meaning.
inline constexpr uint32_t PIXEL_CONST_FOG_COLOR = 0;
inline constexpr uint32_t PIXEL_CONST_BLEND_FACTOR = 1;
inline constexpr uint32_t PIXEL_CONST_STATE_41 = 4;
inline constexpr uint32_t PIXEL_CONST_ONE_W = 5;
inline constexpr uint32_t PIXEL_CONST_STAGE = 6;           // + stage (0 to 7)
inline constexpr uint32_t PIXEL_CONST_BUMP_MATRIX = 14;    // + 2 * stage
inline constexpr uint32_t PIXEL_CONST_BUMP_LUMINANCE = 15; // + 2 * stage
inline constexpr uint32_t PIXEL_CONST_ENGINE = 30;         // 30 to 34, loaded at engine initialisation
inline constexpr uint32_t PIXEL_CONST_BORDER_COLOR = 35;   // + stage
inline constexpr uint32_t PIXEL_CONST_BORDER_MODE = 43;    // + stage

struct PIXEL_CONSTANT_FILE {
    uint32_t slots[PIXEL_CONSTANTS][4];
    uint64_t dirtyMask; // bit n: constant n changed; cleared by the pixel-constant upload
};
static_assert(sizeof(PIXEL_CONSTANT_FILE) == 824);
static_assert(offsetof(PIXEL_CONSTANT_FILE, dirtyMask) == 816);

struct VERTEX_CONSTANT_FILE {
    float constants[VERTEX_CONSTANTS][4];
};
static_assert(sizeof(VERTEX_CONSTANT_FILE) == 4096);

inline constexpr uint32_t CONST_BLOCK_PIXEL_FILE_OFFSET = 5120;

struct PACKED_CONST_BLOCK {
    float lowVectors[VERTEX_CONSTANT_FIRST_VECTOR][4]; // vectors 0 to 63
    VERTEX_CONSTANT_FILE vertex;                       // vectors 64 to 319
    PIXEL_CONSTANT_FILE pixel;
    uint8_t fixedFunction[CONST_BLOCK_BYTES - CONST_BLOCK_PIXEL_FILE_OFFSET - sizeof(PIXEL_CONSTANT_FILE)];
};
static_assert(sizeof(PACKED_CONST_BLOCK) == CONST_BLOCK_BYTES);
static_assert(offsetof(PACKED_CONST_BLOCK, vertex) == VERTEX_CONSTANT_FIRST_VECTOR * CONST_BLOCK_VECTOR_BYTES);
static_assert(offsetof(PACKED_CONST_BLOCK, pixel) == CONST_BLOCK_PIXEL_FILE_OFFSET);
static_assert(offsetof(PACKED_CONST_BLOCK, pixel) % 8 == 0);

// The fixed-function record's blend support table: 22 x 22 bytes at the start of the fixed-function area,
// indexed source factor x 22 + destination factor (D3DBLEND values); non-zero where the engine's blend unit
// handles the pair itself. The register defaults fill it.
inline constexpr uint32_t FFPS_BLEND_FACTORS = 22;
inline constexpr uint32_t FFPS_BLEND_SUPPORT_OFFSET = 0; // within PACKED_CONST_BLOCK::fixedFunction
inline uint8_t* BlendSupportTable(PACKED_CONST_BLOCK* block) {
    return block->fixedFunction + FFPS_BLEND_SUPPORT_OFFSET;
}
