// The 3D engine's register shadow: one 32-bit word per register the driver programs, kept in a compact order
// (not indexed by address), the numbered register blocks that the render-state handlers mark dirty and the
// emission writes out, and the words above the blocks that hold allocation handles and offsets of the
// registers the submission patches. Every image index that more than one module uses is named here; modules
// that give further words a meaning add their names to this header. ImageIndexOf gives the word of a register
// address from the block table and the runs outside it, when the program is compiled.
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
inline constexpr uint32_t IMG_REG_1A04 = 643;      // written on the full-engine chips in a full emission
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
inline constexpr uint32_t IMG_REG_1A00 = 642; // block 1
inline constexpr uint32_t IMG_REG_1C00 = 644; // block 2
inline constexpr uint32_t IMG_REG_1F00 = 679; // block 6; 679 to 714 cover 0x1F00 to 0x1F8C
inline constexpr uint32_t IMG_REG_1F04 = 680; // block 7: 0x1F04 to 0x1F10 at 680 to 683
inline constexpr uint32_t IMG_REG_1F14 = 684; // block 8
inline constexpr uint32_t IMG_REG_1F8C = 714; // block 15
inline constexpr uint32_t IMG_REG_1F98 = 715; // block 16: 715 to 717
inline constexpr uint32_t IMG_REG_1FD0 = 718; // block 17; 718 to 723 cover 0x1FD0 to 0x1FE4
inline constexpr uint32_t IMG_REG_1FE8 = 724; // block 19
inline constexpr uint32_t IMG_REG_1FF8 = 728; // block 20
inline constexpr uint32_t IMG_REG_2040 = 741; // block 21: render target, 741 and 742
inline constexpr uint32_t IMG_REG_2044 = 742;
inline constexpr uint32_t IMG_REG_2048 = 743; // block 22: depth buffer, 743 and 744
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

// ---- register addresses (byte addresses of the registers the driver names)
inline constexpr uint32_t REG_1A00_VERTEX_FETCH = 0x1A00;      // input elements per vertex, vertex control bits
inline constexpr uint32_t REG_1A04 = 0x1A04;                   // written on the chips with the full engine set
inline constexpr uint32_t REG_1C00_VERTEX_SETUP = 0x1C00;      // vertex-shader mode bits, chip bit 29
inline constexpr uint32_t REG_1C0C_STREAM_LEAD = 0x1C0C;       // the word the stream addresses follow
inline constexpr uint32_t REG_1C10_STREAM_ADDRESS = 0x1C10;    // vertex stream j at 0x1C10 + 4j
inline constexpr uint32_t REG_1D24_2D_BRACKET = 0x1D24;        // written around every 2D-engine packet
inline constexpr uint32_t REG_1F00_OUTPUT_CONTROL = 0x1F00;    // the vertex program's output control word
inline constexpr uint32_t REG_1F04_SCISSOR = 0x1F04;           // 0x1F04 to 0x1F10: the scissor rectangle
inline constexpr uint32_t REG_1F14_DEPTH_RANGE = 0x1F14;       // depth range minimum; 0x1F18 the maximum
inline constexpr uint32_t REG_1F1C_SETUP = 0x1F1C;             // fill, shade, cull, point and line setup
inline constexpr uint32_t REG_1F34_DEPTH_MAX_NEGATED = 0x1F34; // minus the depth range maximum
inline constexpr uint32_t REG_1F84 = 0x1F84;                   // block 13
inline constexpr uint32_t REG_1F88_LINE_WIDTH = 0x1F88;        // the line width's float bits
inline constexpr uint32_t REG_1F8C_LINE_WIDTH_BIAS = 0x1F8C;   // rounded line width, depth-bias exponent
inline constexpr uint32_t REG_1F98_RESAMPLE = 0x1F98;          // 0x1F98 to 0x1FA0: the resample fields
inline constexpr uint32_t REG_1FD0_DEPTH_L1_BUFFER = 0x1FD0;   // the level-1 depth buffer
inline constexpr uint32_t REG_1FD4_DEPTH_CONTROL = 0x1FD4;     // depth compare function, level-1 depth bits
inline constexpr uint32_t REG_1FD8_DEPTH_L1_CONFIG = 0x1FD8;   // level-1 depth buffer configuration
inline constexpr uint32_t REG_1FDC_DEPTH_L1_TUNING = 0x1FDC;   // 0x1FDC to 0x1FE4: its tuning words
inline constexpr uint32_t REG_1FE8_STENCIL_L1_BUFFER = 0x1FE8; // the level-1 stencil buffer
inline constexpr uint32_t REG_1FF8_MEMORY_CONFIG = 0x1FF8;     // bank and page bytes of the memory
inline constexpr uint32_t REG_1FFC = 0x1FFC;                   // written after 0x1FF8 in a full emission
inline constexpr uint32_t REG_2040_RENDER_TARGET = 0x2040;     // render-target address
inline constexpr uint32_t REG_2044_TARGET_CONTROL = 0x2044;    // colour writes (bit 21), destination read (22)
inline constexpr uint32_t REG_2048_DEPTH_BUFFER = 0x2048;      // depth-buffer address
inline constexpr uint32_t REG_204C_DEPTH_FORMAT = 0x204C;      // depth format class and test bits
inline constexpr uint32_t REG_2050_ENGINE_INIT = 0x2050;       // 0x2050 to 0x2060: the engine init words
inline constexpr uint32_t REG_2064 = 0x2064;                   // written before the sync register
inline constexpr uint32_t REG_2068_SYNC = 0x2068;              // the sync register
inline constexpr uint32_t REG_206C_Z_COUNTER = 0x206C;         // the Z sequence's counter
inline constexpr uint32_t REG_20C0_DEPTH_BOUNDS = 0x20C0;      // depth-bounds minimum
inline constexpr uint32_t REG_20CC_BACK_STENCIL_REF = 0x20CC;  // stencil reference of the back face
inline constexpr uint32_t REG_20DC_Z_STATE = 0x20DC;           // 0x20DC to 0x20F8: the Z state copy
inline constexpr uint32_t REG_20FC_Z_REFRESH = 0x20FC;         // the Z refresh word
inline constexpr uint32_t REG_2100_FILTER_KERNEL = 0x2100;     // 0x2100 to 0x217C: the filter-kernel table
inline constexpr uint32_t REG_2180_TEXTURE_UNITS = 0x2180;     // texture unit u at 0x2180 + 16u
inline constexpr uint32_t REG_22D0 = 0x22D0;                   // written on chips with feature bit 0x100
inline constexpr uint32_t REG_22E0_SAMPLER_SWIZZLE = 0x22E0;   // 0x22E0 to 0x22FC: sampler swizzle words
inline constexpr uint32_t REG_2800_FOG_TABLE = 0x2800;         // 0x2800 to 0x283C: the fog table
inline constexpr uint32_t REG_2870_PACKED_CONSTANTS = 0x2870;  // 0x2870 to 0x287C
inline constexpr uint32_t REG_2884_DEPTH_COMPRESSION = 0x2884; // compression word of the depth surface
inline constexpr uint32_t REG_2888_OUTPUT_CONTROL = 0x2888;    // pixel output: dithering, follow-up bit
inline constexpr uint32_t REG_288C_ALPHA_DEPTH_TEST = 0x288C;  // alpha reference and function, depth function
inline constexpr uint32_t REG_2890_STENCIL_FRONT = 0x2890;     // front-face stencil word
inline constexpr uint32_t REG_2898_STENCIL_BACK = 0x2898;      // back-face stencil word
inline constexpr uint32_t REG_289C_Z_REFRESH_COPY = 0x289C;    // takes the word of 0x20FC (no word of its own)
inline constexpr uint32_t REG_28E0_PHASE_CONTROL = 0x28E0;     // 0x28E0 to 0x28EC: pixel phase control words
inline constexpr uint32_t REG_28F4_DEPTH_RANGE_FIXED = 0x28F4; // depth range minimum and maximum as 0.32
inline constexpr uint32_t REG_2900_DEPTH_BOUNDS = 0x2900;      // depth bounds
inline constexpr uint32_t REG_2908_BACK_STENCIL_REF = 0x2908;  // stencil reference of the back face
inline constexpr uint32_t REG_2920_BORDER_COLOR = 0x2920;      // border colour of sampler k at 0x2920 + 4k
inline constexpr uint32_t REG_2960_SECOND_GPU = 0x2960;        // 0x2960 to 0x299C: the second GPU's copy
inline constexpr uint32_t REG_2A00_PIXEL_CONSTANTS = 0x2A00;   // pixel constants, four registers each

// Indexed by block number 0 to 48 (row 0 is empty): first register, registers, first image index, form.
inline constexpr std::array<HW_REG_BLOCK, HW_REG_BLOCK_COUNT> kHwRegBlocks = {{
    {0, 0, 0, HW_REG_FORM_NONE, 0},                                         // 0: never used
    {0x1A00, 1, 642, HW_REG_FORM_WHOLE, 0},                                 // 1
    {0x1C00, 1, 644, HW_REG_FORM_WHOLE, 0},                                 // 2
    {0x1C10, 16, 648, HW_REG_FORM_RANGE, 0},                                // 3: vertex stream addresses
    {0x1C50, 4, 664, HW_REG_FORM_RANGE, 0},                                 // 4
    {0x1C60, 11, 668, HW_REG_FORM_RANGE, 0},                                // 5
    {0x1F00, 1, 679, HW_REG_FORM_WHOLE, 0},                                 // 6
    {0x1F04, 4, 680, HW_REG_FORM_WHOLE, 0},                                 // 7
    {0x1F14, 2, 684, HW_REG_FORM_WHOLE, 0},                                 // 8
    {0x1F1C, 1, 686, HW_REG_FORM_WHOLE, 0},                                 // 9
    {0x1F20, 6, 687, HW_REG_FORM_WHOLE, 0},                                 // 10
    {0x1F38, 18, 693, HW_REG_FORM_RANGE, 0},                                // 11
    {0x1F80, 1, 711, HW_REG_FORM_WHOLE, 0},                                 // 12
    {0x1F84, 1, 712, HW_REG_FORM_RANGE, 0},                                 // 13
    {0x1F88, 1, 713, HW_REG_FORM_WHOLE, 0},                                 // 14
    {0x1F8C, 1, 714, HW_REG_FORM_WHOLE, 0},                                 // 15
    {0x1F98, 3, 715, HW_REG_FORM_WHOLE, 0},                                 // 16
    {0x1FD0, 1, 718, HW_REG_FORM_WHOLE, 0},                                 // 17
    {0x1FD4, 1, 719, HW_REG_FORM_WHOLE, 0},                                 // 18
    {0x1FE8, 4, 724, HW_REG_FORM_RANGE, 0},                                 // 19
    {0x1FF8, 1, 728, HW_REG_FORM_WHOLE, 0},                                 // 20
    {0x2040, 2, 741, HW_REG_FORM_WHOLE, 0},                                 // 21: render target
    {0x2048, 2, 743, HW_REG_FORM_WHOLE, 0},                                 // 22: depth buffer
    {0x2068, 1, 752, HW_REG_FORM_WHOLE, 0},                                 // 23: sync register
    {0x20C0, 1, 781, HW_REG_FORM_WHOLE, 0},                                 // 24
    {0x20C4, 1, 782, HW_REG_FORM_WHOLE, 0},                                 // 25
    {0x20CC, 1, 783, HW_REG_FORM_WHOLE, 0},                                 // 26
    {0x20DC, 1, 785, HW_REG_FORM_WHOLE, 0},                                 // 27: full-engine chips only
    {0, 0, 0, HW_REG_FORM_NONE, 0},                                         // 28
    {0, 0, 0, HW_REG_FORM_NONE, 0},                                         // 29
    {0x2100, 32, 794, HW_REG_FORM_RANGE, 0},                                // 30
    {0x2180, 4 * HW_TEXTURE_UNITS, IMG_TEXTURE_UNIT, HW_REG_FORM_UNITS, 0}, // 31: texture units
    {0x22E0, 328, 911, HW_REG_FORM_RANGE, 0},                               // 32
    {0x2800, 28, 1239, HW_REG_FORM_RANGE, 0},                               // 33
    {0x2870, 4, 1267, HW_REG_FORM_RANGE, 0},                                // 34
    {0x2880, 1, 1271, HW_REG_FORM_WHOLE, 0},                                // 35
    {0x2884, 1, 1272, HW_REG_FORM_WHOLE, 0},                                // 36
    {0x2888, 1, IMG_REG_2888, HW_REG_FORM_WHOLE, 0},                        // 37
    {0x288C, 1, 1274, HW_REG_FORM_WHOLE, 0},                                // 38
    {0x2890, 1, 1275, HW_REG_FORM_WHOLE, 0},                                // 39
    {0x2894, 1, 1276, HW_REG_FORM_WHOLE, 0},                                // 40
    {0x2898, 1, 1277, HW_REG_FORM_WHOLE, 0},                                // 41
    {0x28E0, 4, IMG_REG_28E0, HW_REG_FORM_WHOLE, 0},                        // 42
    {0x28F4, 2, 1292, HW_REG_FORM_WHOLE, 0},                                // 43
    {0x2900, 1, 1295, HW_REG_FORM_WHOLE, 0},                                // 44
    {0x2904, 1, 1296, HW_REG_FORM_WHOLE, 0},                                // 45
    {0x2908, 1, 1297, HW_REG_FORM_WHOLE, 0},                                // 46
    {0x2920, HW_TEXTURE_UNITS, IMG_BORDER_COLOR, HW_REG_FORM_COMPUTED, 0},  // 47: border colours
    {0x2960, 16, IMG_SECOND_GPU, HW_REG_FORM_RANGE, 0},                     // 48
}};

// ---- image index of a register address
// The register words outside the block table, as runs in the same form as a block row (the form is unused).
inline constexpr HW_REG_BLOCK kHwRegLooseRuns[] = {
    {0x1A04, 1, 643, HW_REG_FORM_NONE, 0}, // after block 1
    {0x1C0C, 1, 647, HW_REG_FORM_NONE, 0}, // the word before block 3
    {0x1D24, 1, 678, HW_REG_FORM_NONE, 0}, // shares word 678 with the last register of block 5's range
    {0x1FD8, 4, 720, HW_REG_FORM_NONE, 0}, // 0x1FD8 to 0x1FE4, after block 18
    {0x1FFC, 1, 729, HW_REG_FORM_NONE, 0}, // after block 20
    {0x2050, 5, 745, HW_REG_FORM_NONE, 0}, // 0x2050 to 0x2060, after block 22
    {0x2064, 1, 751, HW_REG_FORM_NONE, 0}, // before block 23
    {0x20E0, 7, 786, HW_REG_FORM_NONE, 0}, // 0x20E0 to 0x20F8, after block 27
    {0x20FC, 1, 793, HW_REG_FORM_NONE, 0}, // before block 30
    {0x22D0, 1, 910, HW_REG_FORM_NONE, 0}, // before block 32
};

inline constexpr uint32_t HW_REG_NO_IMAGE_WORD = 0xFFFFFFFF;

// The image index of the register at a byte address, or HW_REG_NO_IMAGE_WORD when the image has no word for it.
constexpr uint32_t FindImageIndex(uint32_t address) {
    if (address % 4 != 0)
        return HW_REG_NO_IMAGE_WORD;
    for (const HW_REG_BLOCK& run : kHwRegBlocks)
        if (run.registerCount && address >= run.firstRegister && address < run.firstRegister + 4u * run.registerCount)
            return run.firstIndex + (address - run.firstRegister) / 4;
    for (const HW_REG_BLOCK& run : kHwRegLooseRuns)
        if (address >= run.firstRegister && address < run.firstRegister + 4u * run.registerCount)
            return run.firstIndex + (address - run.firstRegister) / 4;
    return HW_REG_NO_IMAGE_WORD;
}

// Not constexpr: a compile-time lookup that reaches it does not compile.
inline uint32_t RegisterHasNoImageWord(uint32_t address) {
    return address;
}

// The image index of a register, found when the program is compiled; an address the image has no word for
// does not compile.
consteval uint32_t ImageIndexOf(uint32_t address) {
    const uint32_t index = FindImageIndex(address);
    if (index == HW_REG_NO_IMAGE_WORD)
        return RegisterHasNoImageWord(address);
    return index;
}

// Whether n registers from an address have n consecutive image words (one packet can carry them from the image).
constexpr bool IsImageRun(uint32_t address, uint32_t n) {
    const uint32_t first = FindImageIndex(address);
    if (first == HW_REG_NO_IMAGE_WORD || n == 0)
        return false;
    for (uint32_t k = 1; k < n; ++k)
        if (FindImageIndex(address + 4 * k) != first + k)
            return false;
    return true;
}

// Every named index is the word of its register.
static_assert(ImageIndexOf(0x1A04) == IMG_REG_1A04);
static_assert(ImageIndexOf(0x1C0C) == IMG_REG_1C0C);
static_assert(ImageIndexOf(0x1D24) == IMG_REG_1D24);
static_assert(ImageIndexOf(0x1FD8) == IMG_REG_1FD8);
static_assert(ImageIndexOf(0x1FFC) == IMG_REG_1FFC);
static_assert(ImageIndexOf(0x2050) == IMG_REG_2050);
static_assert(ImageIndexOf(0x2064) == IMG_REG_2064);
static_assert(ImageIndexOf(0x2068) == IMG_REG_2068);
static_assert(ImageIndexOf(0x20DC) == IMG_REG_20DC);
static_assert(ImageIndexOf(0x20FC) == IMG_REG_20FC);
static_assert(ImageIndexOf(0x22D0) == IMG_REG_22D0);
static_assert(ImageIndexOf(0x28E0) == IMG_REG_28E0);
static_assert(ImageIndexOf(0x2920) == IMG_BORDER_COLOR);
static_assert(ImageIndexOf(0x2960) == IMG_SECOND_GPU);
static_assert(ImageIndexOf(0x1F34) == IMG_REG_1F34);
static_assert(ImageIndexOf(0x1F84) == IMG_REG_1F84);
static_assert(ImageIndexOf(0x1F88) == IMG_REG_1F88);
static_assert(ImageIndexOf(0x1FD4) == IMG_REG_1FD4);
static_assert(ImageIndexOf(0x1FDC) == IMG_REG_1FDC);
static_assert(ImageIndexOf(0x2870) == IMG_REG_2870);
static_assert(ImageIndexOf(0x28F8) == IMG_REG_28F8);
static_assert(ImageIndexOf(0x1F1C) == IMG_REG_1F1C);
static_assert(ImageIndexOf(0x2888) == IMG_REG_2888);
static_assert(ImageIndexOf(0x2180) == IMG_TEXTURE_UNIT);
static_assert(ImageIndexOf(0x1A00) == IMG_REG_1A00);
static_assert(ImageIndexOf(0x1C00) == IMG_REG_1C00);
static_assert(ImageIndexOf(0x1F00) == IMG_REG_1F00);
static_assert(ImageIndexOf(0x1F04) == IMG_REG_1F04);
static_assert(ImageIndexOf(0x1F14) == IMG_REG_1F14);
static_assert(ImageIndexOf(0x1F8C) == IMG_REG_1F8C);
static_assert(ImageIndexOf(0x1F98) == IMG_REG_1F98);
static_assert(ImageIndexOf(0x1FD0) == IMG_REG_1FD0);
static_assert(ImageIndexOf(0x1FE8) == IMG_REG_1FE8);
static_assert(ImageIndexOf(0x1FF8) == IMG_REG_1FF8);
static_assert(ImageIndexOf(0x2040) == IMG_REG_2040);
static_assert(ImageIndexOf(0x2044) == IMG_REG_2044);
static_assert(ImageIndexOf(0x2048) == IMG_REG_2048);
static_assert(ImageIndexOf(0x204C) == IMG_REG_204C);
static_assert(ImageIndexOf(0x2054) == IMG_REG_2054);
static_assert(ImageIndexOf(0x20C0) == IMG_REG_20C0);
static_assert(ImageIndexOf(0x20CC) == IMG_REG_20CC);
static_assert(ImageIndexOf(0x2100) == IMG_REG_2100);
static_assert(ImageIndexOf(0x22E0) == IMG_REG_22E0);
static_assert(ImageIndexOf(0x2800) == IMG_REG_2800);
static_assert(ImageIndexOf(0x2884) == IMG_REG_2884);
static_assert(ImageIndexOf(0x288C) == IMG_REG_288C);
static_assert(ImageIndexOf(0x2890) == IMG_REG_2890);
static_assert(ImageIndexOf(0x2898) == IMG_REG_2898);
static_assert(ImageIndexOf(0x28F4) == IMG_REG_28F4);
static_assert(ImageIndexOf(0x2900) == IMG_REG_2900);
static_assert(ImageIndexOf(0x2908) == IMG_REG_2908);
static_assert(ImageIndexOf(0x299C) == IMG_SECOND_GPU + 15);
static_assert(FindImageIndex(REG_289C_Z_REFRESH_COPY) == HW_REG_NO_IMAGE_WORD &&
              FindImageIndex(0x2062) == HW_REG_NO_IMAGE_WORD);
// The runs the emission writes in one packet.
static_assert(IsImageRun(0x1C0C, 29) && IsImageRun(0x1F00, 36) && IsImageRun(0x1F14, 31) && IsImageRun(0x1FD0, 6));
static_assert(IsImageRun(0x2800, 39) && IsImageRun(0x20DC, 8) && IsImageRun(0x2064, 2) && IsImageRun(0x1FF8, 2));
constexpr uint32_t RegTextureUnit(uint32_t unit) { // first register of texture unit u
    return REG_2180_TEXTURE_UNITS + 16 * unit;
}
static_assert([] {
    for (uint32_t u = 0; u < HW_TEXTURE_UNITS; ++u)
        for (uint32_t k = 0; k < 4; ++k)
            if (FindImageIndex(RegTextureUnit(u) + 4 * k) != ImageTextureUnitWord(u, k))
                return false;
    return true;
}());
static_assert(ImageIndexOf(0x2054) == ImageIndexOf(0x2050) + 1 && ImageIndexOf(0x2060) == ImageIndexOf(0x2050) + 4);
