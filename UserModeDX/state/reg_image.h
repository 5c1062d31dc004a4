// The 3D engine's register shadow: one 32-bit word per register the driver programs, kept in a compact order
// (not indexed by address), the numbered register blocks that the render-state handlers mark dirty and the
// emission writes out, and the words above the blocks that hold allocation handles and offsets of the
// registers the submission patches. Every image index that more than one module uses is named here; modules
// that give further words a meaning add their names to this header.
#pragma once

#include <array>
#include <cstdint>

struct HAL_SURFACE;

inline constexpr uint32_t HW_REG_IMAGE_WORDS = 2258;
inline constexpr uint32_t HW_REG_BLOCK_COUNT = 49; // block numbers 0 to 48; block 0 is never used
inline constexpr uint32_t HW_REG_LAST_BLOCK = 48;
inline constexpr uint32_t HW_TEXTURE_UNITS = 16;
inline constexpr uint32_t HW_VERTEX_STREAMS = 16;

struct HW_REG_IMAGE {
    uint32_t words[HW_REG_IMAGE_WORDS];
};
static_assert(sizeof(HW_REG_IMAGE) == 9032);

// ---- image indices
// Register words outside the block table.
inline constexpr uint32_t IMG_REG_1A04 = 643;      // written on chip types 9 and 11 in a full emission
inline constexpr uint32_t IMG_REG_1C0C = 647;      // first of the 29 words written from register 0x1C0C
inline constexpr uint32_t IMG_REG_1D24 = 678;      // written when the class word has bit 0
inline constexpr uint32_t IMG_REG_1FD8 = 720;      // 0x1FD8 to 0x1FE4: words 720 to 723, after block 18
inline constexpr uint32_t IMG_REG_1FFC = 729;      // the word after block 20
inline constexpr uint32_t IMG_REG_2050 = 745;      // 0x2050; 0x2054 to 0x2060 follow at 746 to 749
inline constexpr uint32_t IMG_REG_2064 = 751;      // 0x2064, followed by block 23 (0x2068) at 752
inline constexpr uint32_t IMG_REG_2068 = 752;      // block 23: the sync register
inline constexpr uint32_t IMG_REG_20DC = 785;      // 0x20DC to 0x20F8: words 785 to 792 (block 27 first)
inline constexpr uint32_t IMG_REG_20FC = 793;      // 0x20FC
inline constexpr uint32_t IMG_REG_22D0 = 910;      // 0x22D0
inline constexpr uint32_t IMG_REG_28E0 = 1287;     // block 42: 0x28E0 to 0x28EC at 1287 to 1290
inline constexpr uint32_t IMG_BORDER_COLOR = 1298; // block 47: border colour of sampler k at 1298 + k (A8R8G8B8)
inline constexpr uint32_t IMG_SECOND_GPU = 1314;   // block 48: 0x2960 to 0x299C at 1314 to 1329
// Words the register defaults name.
inline constexpr uint32_t IMG_REG_1F34 = 692;  // the last word of block 10
inline constexpr uint32_t IMG_REG_1F84 = 712;  // block 13
inline constexpr uint32_t IMG_REG_1F88 = 713;  // block 14
inline constexpr uint32_t IMG_REG_1FD4 = 719;  // block 18
inline constexpr uint32_t IMG_REG_1FDC = 721;  // 0x1FDC to 0x1FE4: words 721 to 723
inline constexpr uint32_t IMG_REG_2870 = 1267; // block 34: 0x2870 to 0x287C at 1267 to 1270
inline constexpr uint32_t IMG_REG_28F8 = 1293; // the second word of block 43
// Words the per-application draw hooks edit.
inline constexpr uint32_t IMG_REG_1F1C = 686;                        // block 9, register 0
inline constexpr uint32_t IMG_REG_2888 = 1273;                       // block 37, register 0
inline constexpr uint32_t IMG_TEXTURE_UNIT = 826;                    // block 31: unit u at 826 + 4u
constexpr uint32_t ImageTextureUnitWord(uint32_t unit, uint32_t k) { // word k (0 to 3) of texture unit u
    return IMG_TEXTURE_UNIT + 4 * unit + k;
}
// Words the emission names outside the block table, and the first words of blocks it writes in runs.
inline constexpr uint32_t IMG_REG_1A00 = 642;  // block 1
inline constexpr uint32_t IMG_REG_1C00 = 644;  // block 2
inline constexpr uint32_t IMG_REG_1F00 = 679;  // block 6; 679 to 714 cover 0x1F00 to 0x1F8C
inline constexpr uint32_t IMG_REG_1F04 = 680;  // block 7: 0x1F04 to 0x1F10 at 680 to 683
inline constexpr uint32_t IMG_REG_1F14 = 684;  // block 8
inline constexpr uint32_t IMG_REG_1F8C = 714;  // block 15
inline constexpr uint32_t IMG_REG_1F98 = 715;  // block 16: 715 to 717
inline constexpr uint32_t IMG_REG_1FD0 = 718;  // block 17; 718 to 723 cover 0x1FD0 to 0x1FE4
inline constexpr uint32_t IMG_REG_1FE8 = 724;  // block 19
inline constexpr uint32_t IMG_REG_1FF8 = 728;  // block 20
inline constexpr uint32_t IMG_REG_2040 = 741;  // block 21: render target, 741 and 742
inline constexpr uint32_t IMG_REG_2044 = 742;
inline constexpr uint32_t IMG_REG_2048 = 743;  // block 22: depth buffer, 743 and 744
inline constexpr uint32_t IMG_REG_204C = 744;
inline constexpr uint32_t IMG_REG_2054 = 746;  // 746 to 749
inline constexpr uint32_t IMG_REG_20C0 = 781;  // block 24; 781 and 782
inline constexpr uint32_t IMG_REG_20CC = 783;  // block 26
inline constexpr uint32_t IMG_REG_2100 = 794;  // block 30: 794 to 825
inline constexpr uint32_t IMG_REG_22E0 = 911;  // block 32
inline constexpr uint32_t IMG_REG_2800 = 1239; // block 33; 1239 to 1277 cover 0x2800 to 0x2898
inline constexpr uint32_t IMG_REG_2884 = 1272; // block 36
inline constexpr uint32_t IMG_REG_288C = 1274; // block 38
inline constexpr uint32_t IMG_REG_2890 = 1275; // block 39
inline constexpr uint32_t IMG_REG_2898 = 1277; // block 41
inline constexpr uint32_t IMG_REG_28F4 = 1292; // block 43: 1292 and 1293
inline constexpr uint32_t IMG_REG_2900 = 1295; // block 44; 1295 to 1297
inline constexpr uint32_t IMG_REG_2908 = 1297; // block 46
inline constexpr uint32_t IMG_REG_LAST = 2198; // the last register word: packets never reach the binding words
// Binding words: allocation handles and offsets of the patched registers (32-bit values).
inline constexpr uint32_t IMG_BIND_RENDER_TARGET = 2199;
inline constexpr uint32_t IMG_BIND_DEPTH = 2207;
inline constexpr uint32_t IMG_BIND_1FD0 = 2208;          // block 17's allocation
inline constexpr uint32_t IMG_BIND_1FE8 = 2209;          // block 19's allocation
inline constexpr uint32_t IMG_BIND_TEXTURE = 2210;       // + unit
inline constexpr uint32_t IMG_BIND_STREAM = 2226;        // + stream
inline constexpr uint32_t IMG_BIND_STREAM_OFFSET = 2242; // + stream
static_assert(IMG_BIND_STREAM_OFFSET + HW_VERTEX_STREAMS == HW_REG_IMAGE_WORDS);

// The surfaces whose allocations the binding words name. A host pointer does not fit an image word in the
// 64-bit build, so they are kept in this record beside the image.
struct HW_REG_SURFACES {
    HAL_SURFACE* renderTarget;
    HAL_SURFACE* depth;
    HAL_SURFACE* surface1FD0;
    HAL_SURFACE* surface1FE8;
    HAL_SURFACE* texture[HW_TEXTURE_UNITS];
    HAL_SURFACE* stream[HW_VERTEX_STREAMS];
};
static_assert(sizeof(void*) != 4 || sizeof(HW_REG_SURFACES) == 144);

// ---- register blocks
// How the emission writes a block: whole (every register), range (only the dirty range), units (block 31:
// whole 4-register texture units), computed (block 47: one packet per register, value computed at that time)
// or none (blocks 28 and 29: no registers).
enum HW_REG_FORM : uint8_t {
    HW_REG_FORM_NONE = 0,
    HW_REG_FORM_WHOLE = 1,
    HW_REG_FORM_RANGE = 2,
    HW_REG_FORM_UNITS = 3,
    HW_REG_FORM_COMPUTED = 4,
};

struct HW_REG_BLOCK {
    uint16_t firstRegister; // byte address; 0 for blocks without registers
    uint16_t registerCount; // the most registers the block covers
    uint16_t firstIndex;    // image index of the first register
    uint8_t form;           // HW_REG_FORM
    uint8_t reserved;
};
static_assert(sizeof(HW_REG_BLOCK) == 8);

// Indexed by block number 0 to 48 (row 0 is empty).
extern const std::array<HW_REG_BLOCK, HW_REG_BLOCK_COUNT> kHwRegBlocks;
