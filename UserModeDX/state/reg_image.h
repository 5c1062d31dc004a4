// The 3D engine's register shadow: one 32-bit word per register the driver programs, kept in a compact order
// (not indexed by address), the numbered register blocks that the render-state handlers mark dirty and the
// emission writes out, and the words above the blocks that hold allocation handles and offsets of the
// registers the submission patches. Every image index that more than one module uses is named here; modules
// that give further words a meaning add their names to this header. ImageIndexOf gives the word of a register
// address from the block table and the runs outside it, when the program is compiled.
#pragma once

#include <array>
#include <cstdint>

#include "shared/registers.h"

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

// ---- image indices (the registers' words are named below, from the block table)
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

// Indexed by block number 0 to 48 (row 0 is empty): first register, registers, first image index, form.
inline constexpr std::array<HW_REG_BLOCK, HW_REG_BLOCK_COUNT> kHwRegBlocks = {{
    {0, 0, 0, HW_REG_FORM_NONE, 0},                                              // 0: never used
    {R_001A00_VERTEX_FETCH, 1, 642, HW_REG_FORM_WHOLE, 0},                       // 1
    {R_001C00_VERTEX_SETUP, 1, 644, HW_REG_FORM_WHOLE, 0},                       // 2
    {R_001C10_STREAM_ADDRESS, 16, 648, HW_REG_FORM_RANGE, 0},                    // 3: vertex stream addresses
    {R_001C50_STREAM_STRIDES, 4, 664, HW_REG_FORM_RANGE, 0},                     // 4
    {R_001C60_FETCH_DESCRIPTORS, 11, 668, HW_REG_FORM_RANGE, 0},                 // 5
    {R_001F00_VS_OUTPUTS, 1, 679, HW_REG_FORM_WHOLE, 0},                         // 6
    {R_001F04_SCISSOR_TOP_LEFT, 4, 680, HW_REG_FORM_WHOLE, 0},                   // 7
    {R_001F14_DEPTH_RANGE_MIN, 2, 684, HW_REG_FORM_WHOLE, 0},                    // 8
    {R_001F1C_SETUP, 1, 686, HW_REG_FORM_WHOLE, 0},                              // 9
    {R_001F20_DEPTH_OFFSET, 6, 687, HW_REG_FORM_WHOLE, 0},                       // 10
    {R_001F38_CLIP_PLANE_X, 18, 693, HW_REG_FORM_RANGE, 0},                      // 11
    {R_001F80_DEPTH_BIAS, 1, 711, HW_REG_FORM_WHOLE, 0},                         // 12
    {R_001F84_SETUP_EXTRA, 1, 712, HW_REG_FORM_RANGE, 0},                        // 13
    {R_001F88_LINE_WIDTH, 1, 713, HW_REG_FORM_WHOLE, 0},                         // 14
    {R_001F8C_LINE_WIDTH_BIAS, 1, 714, HW_REG_FORM_WHOLE, 0},                    // 15
    {R_001F98_RESAMPLE, 3, 715, HW_REG_FORM_WHOLE, 0},                           // 16
    {R_001FD0_DEPTH_L1_BUFFER, 1, 718, HW_REG_FORM_WHOLE, 0},                    // 17
    {R_001FD4_DEPTH_CONTROL, 1, 719, HW_REG_FORM_WHOLE, 0},                      // 18
    {R_001FE8_STENCIL_L1_BUFFER, 4, 724, HW_REG_FORM_RANGE, 0},                  // 19
    {R_001FF8_MEMORY_CONFIG, 1, 728, HW_REG_FORM_WHOLE, 0},                      // 20
    {R_002040_RENDER_TARGET, 2, 741, HW_REG_FORM_WHOLE, 0},                      // 21: render target
    {R_002048_DEPTH_BUFFER, 2, 743, HW_REG_FORM_WHOLE, 0},                       // 22: depth buffer
    {R_002068_SYNC, 1, 752, HW_REG_FORM_WHOLE, 0},                               // 23: sync register
    {R_0020C0_DEPTH_BOUNDS_MIN, 1, 781, HW_REG_FORM_WHOLE, 0},                   // 24
    {R_0020C4_DEPTH_BIAS_SCALE, 1, 782, HW_REG_FORM_WHOLE, 0},                   // 25
    {R_0020CC_BACK_STENCIL_REF, 1, 783, HW_REG_FORM_WHOLE, 0},                   // 26
    {R_0020DC_Z_STATE, 1, 785, HW_REG_FORM_WHOLE, 0},                            // 27: full-engine chips only
    {0, 0, 0, HW_REG_FORM_NONE, 0},                                              // 28
    {0, 0, 0, HW_REG_FORM_NONE, 0},                                              // 29
    {R_002100_FILTER_KERNEL, 32, 794, HW_REG_FORM_RANGE, 0},                     // 30
    {R_002180_TEXTURE_ADDRESS, 4 * HW_TEXTURE_UNITS, 826, HW_REG_FORM_UNITS, 0}, // 31: texture units
    {R_0022E0_SAMPLER_SWIZZLE, 328, 911, HW_REG_FORM_RANGE, 0},                  // 32
    {R_002800_FOG_TABLE, 28, 1239, HW_REG_FORM_RANGE, 0},                        // 33
    {R_002870_PACKED_CONSTANTS, 4, 1267, HW_REG_FORM_RANGE, 0},                  // 34
    {R_002880_FOG_RANGE, 1, 1271, HW_REG_FORM_WHOLE, 0},                         // 35
    {R_002884_DEPTH_COMPRESSION, 1, 1272, HW_REG_FORM_WHOLE, 0},                 // 36
    {R_002888_OUTPUT_CONTROL, 1, 1273, HW_REG_FORM_WHOLE, 0},                    // 37
    {R_00288C_ALPHA_DEPTH_TEST, 1, 1274, HW_REG_FORM_WHOLE, 0},                  // 38
    {R_002890_STENCIL_FRONT, 1, 1275, HW_REG_FORM_WHOLE, 0},                     // 39
    {R_002894_FOG_COLOUR, 1, 1276, HW_REG_FORM_WHOLE, 0},                        // 40
    {R_002898_STENCIL_BACK, 1, 1277, HW_REG_FORM_WHOLE, 0},                      // 41
    {R_0028E0_PIXEL_PHASE, 4, 1287, HW_REG_FORM_WHOLE, 0},                       // 42
    {R_0028F4_DEPTH_RANGE_FIXED_MIN, 2, 1292, HW_REG_FORM_WHOLE, 0},             // 43
    {R_002900_DEPTH_BOUNDS, 1, 1295, HW_REG_FORM_WHOLE, 0},                      // 44
    {R_002904_DEPTH_BIAS_FIXED, 1, 1296, HW_REG_FORM_WHOLE, 0},                  // 45
    {R_002908_BACK_STENCIL_REF_COPY, 1, 1297, HW_REG_FORM_WHOLE, 0},             // 46
    {R_002920_BORDER_COLOR, HW_TEXTURE_UNITS, 1298, HW_REG_FORM_COMPUTED, 0},    // 47: border colours
    {R_002960_SECOND_GPU, 16, 1314, HW_REG_FORM_RANGE, 0},                       // 48
}};

// Not constexpr: a compile-time lookup that reaches it does not compile.
inline uint32_t RegisterStartsNoBlock(uint32_t address) {
    return address;
}
// The number of the dirty block whose first register is `address`, found when the program is compiled; an address
// that starts no block does not compile.
consteval uint32_t RegisterBlockOf(uint32_t address) {
    for (uint32_t block = 1; block < HW_REG_BLOCK_COUNT; ++block)
        if (kHwRegBlocks[block].registerCount && kHwRegBlocks[block].firstRegister == address)
            return block;
    return RegisterStartsNoBlock(address);
}
// The blocks more than one module marks.
inline constexpr uint32_t HW_BLOCK_OUTPUT_CONTROL = RegisterBlockOf(R_002888_OUTPUT_CONTROL);

// ---- image index of a register address
// The register words outside the block table, as runs in the same form as a block row (the form is unused).
inline constexpr HW_REG_BLOCK kHwRegLooseRuns[] = {
    {R_001A04_VERTEX_FETCH_EXTRA, 1, 643, HW_REG_FORM_NONE, 0}, // after block 1
    {R_001C0C_STREAM_LEAD, 1, 647, HW_REG_FORM_NONE, 0},        // the word before block 3
    {R_001D24_ENGINE2D_BRACKET, 1, 678, HW_REG_FORM_NONE,
     0}, // shares word 678 with the last register of block 5's range
    {R_001FD8_DEPTH_L1_CONFIG, 4, 720, HW_REG_FORM_NONE, 0},     // 0x1FD8 to 0x1FE4, after block 18
    {R_001FFC_MEMORY_CONFIG_EXTRA, 1, 729, HW_REG_FORM_NONE, 0}, // after block 20
    {R_002050_ENGINE_CONFIG, 5, 745, HW_REG_FORM_NONE, 0},       // 0x2050 to 0x2060, after block 22
    {R_002064_SYNC_LEAD, 1, 751, HW_REG_FORM_NONE, 0},           // before block 23
    {R_0020DC_Z_STATE + 4, 7, 786, HW_REG_FORM_NONE, 0},         // 0x20E0 to 0x20F8, after block 27
    {R_0020FC_Z_REFRESH, 1, 793, HW_REG_FORM_NONE, 0},           // before block 30
    {R_0022D0_TEXTURE_FEATURE, 1, 910, HW_REG_FORM_NONE, 0},     // before block 32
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

// ---- image indices of the registers the modules name
// Register words outside the block table.
inline constexpr uint32_t IMG_REG_1A04 =
    ImageIndexOf(R_001A04_VERTEX_FETCH_EXTRA); // written on the full-engine chips in a full emission
inline constexpr uint32_t IMG_REG_1C0C =
    ImageIndexOf(R_001C0C_STREAM_LEAD); // first of the 29 words written from register 0x1C0C
inline constexpr uint32_t IMG_REG_1D24 =
    ImageIndexOf(R_001D24_ENGINE2D_BRACKET); // written when the class word has bit 0
inline constexpr uint32_t IMG_REG_1FD8 =
    ImageIndexOf(R_001FD8_DEPTH_L1_CONFIG); // 0x1FD8 to 0x1FE4: words 720 to 723, after block 18
inline constexpr uint32_t IMG_REG_1FFC = ImageIndexOf(R_001FFC_MEMORY_CONFIG_EXTRA); // the word after block 20
inline constexpr uint32_t IMG_REG_2050 =
    ImageIndexOf(R_002050_ENGINE_CONFIG); // 0x2050; 0x2054 to 0x2060 follow at 746 to 749
inline constexpr uint32_t IMG_REG_2064 =
    ImageIndexOf(R_002064_SYNC_LEAD);                                 // 0x2064, followed by block 23 (0x2068) at 752
inline constexpr uint32_t IMG_REG_2068 = ImageIndexOf(R_002068_SYNC); // block 23: the sync register
inline constexpr uint32_t IMG_REG_20DC =
    ImageIndexOf(R_0020DC_Z_STATE); // 0x20DC to 0x20F8: words 785 to 792 (block 27 first)
inline constexpr uint32_t IMG_REG_20FC = ImageIndexOf(R_0020FC_Z_REFRESH);       // 0x20FC
inline constexpr uint32_t IMG_REG_22D0 = ImageIndexOf(R_0022D0_TEXTURE_FEATURE); // 0x22D0
inline constexpr uint32_t IMG_REG_28E0 =
    ImageIndexOf(R_0028E0_PIXEL_PHASE); // block 42: 0x28E0 to 0x28EC at 1287 to 1290
inline constexpr uint32_t IMG_BORDER_COLOR =
    ImageIndexOf(R_002920_BORDER_COLOR); // block 47: border colour of sampler k at 1298 + k (A8R8G8B8)
inline constexpr uint32_t IMG_SECOND_GPU =
    ImageIndexOf(R_002960_SECOND_GPU); // block 48: 0x2960 to 0x299C at 1314 to 1329
// Words the register defaults name.
inline constexpr uint32_t IMG_REG_1F34 = ImageIndexOf(R_001F34_DEPTH_MAX_NEGATED); // the last word of block 10
inline constexpr uint32_t IMG_REG_1F84 = ImageIndexOf(R_001F84_SETUP_EXTRA);       // block 13
inline constexpr uint32_t IMG_REG_1F88 = ImageIndexOf(R_001F88_LINE_WIDTH);        // block 14
inline constexpr uint32_t IMG_REG_1FD4 = ImageIndexOf(R_001FD4_DEPTH_CONTROL);     // block 18
inline constexpr uint32_t IMG_REG_1FDC = ImageIndexOf(R_001FDC_DEPTH_L1_TUNING);   // 0x1FDC to 0x1FE4: words 721 to 723
inline constexpr uint32_t IMG_REG_2870 =
    ImageIndexOf(R_002870_PACKED_CONSTANTS); // block 34: 0x2870 to 0x287C at 1267 to 1270
inline constexpr uint32_t IMG_REG_28F8 = ImageIndexOf(R_0028F8_DEPTH_RANGE_FIXED_MAX); // the second word of block 43
// Words the per-application draw hooks edit.
inline constexpr uint32_t IMG_REG_1F1C = ImageIndexOf(R_001F1C_SETUP);               // block 9, register 0
inline constexpr uint32_t IMG_REG_2888 = ImageIndexOf(R_002888_OUTPUT_CONTROL);      // block 37, register 0
inline constexpr uint32_t IMG_TEXTURE_UNIT = ImageIndexOf(R_002180_TEXTURE_ADDRESS); // block 31: unit u at 826 + 4u
constexpr uint32_t ImageTextureUnitWord(uint32_t unit, uint32_t k) { // word k (0 to 3) of texture unit u
    return IMG_TEXTURE_UNIT + 4 * unit + k;
}
// Words the emission names outside the block table, and the first words of blocks it writes in runs.
inline constexpr uint32_t IMG_REG_1A00 = ImageIndexOf(R_001A00_VERTEX_FETCH); // block 1
inline constexpr uint32_t IMG_REG_1C00 = ImageIndexOf(R_001C00_VERTEX_SETUP); // block 2
inline constexpr uint32_t IMG_REG_1F00 =
    ImageIndexOf(R_001F00_VS_OUTPUTS); // block 6; 679 to 714 cover 0x1F00 to 0x1F8C
inline constexpr uint32_t IMG_REG_1F04 =
    ImageIndexOf(R_001F04_SCISSOR_TOP_LEFT); // block 7: 0x1F04 to 0x1F10 at 680 to 683
inline constexpr uint32_t IMG_REG_1F14 = ImageIndexOf(R_001F14_DEPTH_RANGE_MIN); // block 8
inline constexpr uint32_t IMG_REG_1F8C = ImageIndexOf(R_001F8C_LINE_WIDTH_BIAS); // block 15
inline constexpr uint32_t IMG_REG_1F98 = ImageIndexOf(R_001F98_RESAMPLE);        // block 16: 715 to 717
inline constexpr uint32_t IMG_REG_1FD0 =
    ImageIndexOf(R_001FD0_DEPTH_L1_BUFFER); // block 17; 718 to 723 cover 0x1FD0 to 0x1FE4
inline constexpr uint32_t IMG_REG_1FE8 = ImageIndexOf(R_001FE8_STENCIL_L1_BUFFER); // block 19
inline constexpr uint32_t IMG_REG_1FF8 = ImageIndexOf(R_001FF8_MEMORY_CONFIG);     // block 20
inline constexpr uint32_t IMG_REG_2040 = ImageIndexOf(R_002040_RENDER_TARGET); // block 21: render target, 741 and 742
inline constexpr uint32_t IMG_REG_2044 = ImageIndexOf(R_002044_TARGET_CONTROL);
inline constexpr uint32_t IMG_REG_2048 = ImageIndexOf(R_002048_DEPTH_BUFFER); // block 22: depth buffer, 743 and 744
inline constexpr uint32_t IMG_REG_204C = ImageIndexOf(R_00204C_DEPTH_FORMAT);
inline constexpr uint32_t IMG_REG_2054 = ImageIndexOf(R_002054_ENGINE_CONFIG_EXTRA); // 746 to 749
inline constexpr uint32_t IMG_REG_20C0 = ImageIndexOf(R_0020C0_DEPTH_BOUNDS_MIN);    // block 24; 781 and 782
inline constexpr uint32_t IMG_REG_20CC = ImageIndexOf(R_0020CC_BACK_STENCIL_REF);    // block 26
inline constexpr uint32_t IMG_REG_2100 = ImageIndexOf(R_002100_FILTER_KERNEL);       // block 30: 794 to 825
inline constexpr uint32_t IMG_REG_22E0 = ImageIndexOf(R_0022E0_SAMPLER_SWIZZLE);     // block 32
inline constexpr uint32_t IMG_REG_2800 =
    ImageIndexOf(R_002800_FOG_TABLE); // block 33; 1239 to 1277 cover 0x2800 to 0x2898
inline constexpr uint32_t IMG_REG_2884 = ImageIndexOf(R_002884_DEPTH_COMPRESSION);     // block 36
inline constexpr uint32_t IMG_REG_288C = ImageIndexOf(R_00288C_ALPHA_DEPTH_TEST);      // block 38
inline constexpr uint32_t IMG_REG_2890 = ImageIndexOf(R_002890_STENCIL_FRONT);         // block 39
inline constexpr uint32_t IMG_REG_2898 = ImageIndexOf(R_002898_STENCIL_BACK);          // block 41
inline constexpr uint32_t IMG_REG_28F4 = ImageIndexOf(R_0028F4_DEPTH_RANGE_FIXED_MIN); // block 43: 1292 and 1293
inline constexpr uint32_t IMG_REG_2900 = ImageIndexOf(R_002900_DEPTH_BOUNDS);          // block 44; 1295 to 1297
inline constexpr uint32_t IMG_REG_2908 = ImageIndexOf(R_002908_BACK_STENCIL_REF_COPY); // block 46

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

// The copy register has no word of its own, and an address inside a word has none.
static_assert(FindImageIndex(R_00289C_Z_REFRESH_COPY) == HW_REG_NO_IMAGE_WORD &&
              FindImageIndex(0x2062) == HW_REG_NO_IMAGE_WORD);
// The runs the emission writes in one packet.
static_assert(IsImageRun(R_001C0C_STREAM_LEAD, 29) && IsImageRun(R_001F00_VS_OUTPUTS, 36) &&
              IsImageRun(R_001F14_DEPTH_RANGE_MIN, 31) && IsImageRun(R_001FD0_DEPTH_L1_BUFFER, 6));
static_assert(IsImageRun(R_002800_FOG_TABLE, 39) && IsImageRun(R_0020DC_Z_STATE, 8) &&
              IsImageRun(R_002064_SYNC_LEAD, 2) && IsImageRun(R_001FF8_MEMORY_CONFIG, 2));
constexpr uint32_t RegTextureUnit(uint32_t unit) { // first register of texture unit u
    return R_002180_TEXTURE_ADDRESS + 16 * unit;
}
static_assert([] {
    for (uint32_t u = 0; u < HW_TEXTURE_UNITS; ++u)
        for (uint32_t k = 0; k < 4; ++k)
            if (FindImageIndex(RegTextureUnit(u) + 4 * k) != ImageTextureUnitWord(u, k))
                return false;
    return true;
}());
static_assert(ImageIndexOf(R_002054_ENGINE_CONFIG_EXTRA) == ImageIndexOf(R_002050_ENGINE_CONFIG) + 1 &&
              ImageIndexOf(R_002058_ENGINE_INIT + 8) == ImageIndexOf(R_002050_ENGINE_CONFIG) + 4);
