// The native pixel instruction: four words the pixel engine runs as stored, its fields, the two per-opcode
// tables, the constant number formats, and the encoders that turn a decoded Direct3D operand into
// instruction bits inside an intermediate record.
#pragma once

#include <cstdint>

struct NATIVE_PS_INSTR {
    uint32_t Word0;
    uint32_t Word1;
    uint32_t Word2;
    uint32_t Word3;
};
static_assert(sizeof(NATIVE_PS_INSTR) == 16);

// One field: word index, lowest bit, width in bits.
struct PS_FIELD {
    uint8_t Word;
    uint8_t Shift;
    uint8_t Width;
};

inline constexpr PS_FIELD PS_DST_SEL{0, 0, 6};
inline constexpr PS_FIELD PS_PASS_THROUGH{0, 6, 1}; // native destination flag 5
inline constexpr PS_FIELD PS_DST_FORMAT{0, 7, 2};
inline constexpr PS_FIELD PS_WRITE_MASK{0, 9, 4};    // bit 0 B, 1 G, 2 R, 3 A
inline constexpr PS_FIELD PS_FORMAT_FIXUP{0, 13, 1}; // native destination flag 2
inline constexpr PS_FIELD PS_EXPORT{0, 14, 1};       // native destination flag 0
inline constexpr PS_FIELD PS_SATURATE{0, 15, 2};     // co-issued: bit 15 alpha part, bit 16 colour part
inline constexpr PS_FIELD PS_DST_SHIFT{0, 17, 3};
inline constexpr PS_FIELD PS_NEGATE_RESULT{0, 20, 1}; // native destination flag 3
inline constexpr PS_FIELD PS_AUX_FLAG21{0, 21, 1};    // native destination flag 1
// The source fields: modifiers Src0Mod, Src1Mod, Src2Mod; selects Src0Sel, Src1Sel, Src2Sel; swizzles
// Src0Swizzle, Src1Swizzle, Src2Swizzle.
inline constexpr PS_FIELD PS_SRC0_MOD{0, 22, 3};
inline constexpr PS_FIELD PS_SRC1_MOD{0, 25, 3};
inline constexpr PS_FIELD PS_SRC2_MOD{0, 28, 3};
inline constexpr PS_FIELD PS_DST_TEMP_HIGH{0, 31, 1};
inline constexpr PS_FIELD PS_SRC0_SEL{1, 0, 7};
inline constexpr PS_FIELD PS_SRC0_SWIZZLE{1, 7, 8};
inline constexpr PS_FIELD PS_SRC0_FORMAT{1, 15, 2};
inline constexpr PS_FIELD PS_SRC1_SEL{1, 17, 7};
inline constexpr PS_FIELD PS_SRC1_SWIZZLE{1, 24, 8};
inline constexpr PS_FIELD PS_SRC1_FORMAT{2, 0, 2};
inline constexpr PS_FIELD PS_SRC2_SEL{2, 2, 7};
inline constexpr PS_FIELD PS_SRC2_SWIZZLE{2, 9, 8};
inline constexpr PS_FIELD PS_SRC2_FORMAT{2, 17, 2};
inline constexpr PS_FIELD PS_SCALE_CONTROL{2, 19, 4};
inline constexpr PS_FIELD PS_SRC0_TEMP_HIGH{2, 23, 1};
inline constexpr PS_FIELD PS_ALPHA_COISSUE{2, 24, 1};
inline constexpr PS_FIELD PS_SRC1_TEMP_HIGH{2, 25, 1};
inline constexpr PS_FIELD PS_SRC2_TEMP_HIGH{2, 26, 1};
inline constexpr PS_FIELD PS_OPCODE{2, 27, 5};
inline constexpr PS_FIELD PS_SRC0_CHANNEL_COUNT{3, 0, 4};
inline constexpr PS_FIELD PS_SRC1_CHANNEL_COUNT{3, 4, 4};
inline constexpr PS_FIELD PS_SRC2_CHANNEL_COUNT{3, 8, 4};
inline constexpr PS_FIELD PS_WRITTEN_COUNT{3, 12, 4};
inline constexpr PS_FIELD PS_FIXED_SLOT_FETCH{3, 16, 1};

// The per-source fields, by source index.
inline constexpr PS_FIELD PS_SRC_SEL[3] = {PS_SRC0_SEL, PS_SRC1_SEL, PS_SRC2_SEL};
inline constexpr PS_FIELD PS_SRC_SWIZZLE[3] = {PS_SRC0_SWIZZLE, PS_SRC1_SWIZZLE, PS_SRC2_SWIZZLE};
inline constexpr PS_FIELD PS_SRC_FORMAT[3] = {PS_SRC0_FORMAT, PS_SRC1_FORMAT, PS_SRC2_FORMAT};
inline constexpr PS_FIELD PS_SRC_MOD[3] = {PS_SRC0_MOD, PS_SRC1_MOD, PS_SRC2_MOD};
inline constexpr PS_FIELD PS_SRC_TEMP_HIGH[3] = {PS_SRC0_TEMP_HIGH, PS_SRC1_TEMP_HIGH, PS_SRC2_TEMP_HIGH};
inline constexpr PS_FIELD PS_SRC_CHANNEL_COUNT[3] = {PS_SRC0_CHANNEL_COUNT, PS_SRC1_CHANNEL_COUNT,
                                                     PS_SRC2_CHANNEL_COUNT};

uint32_t GetPsField(const NATIVE_PS_INSTR& instr, PS_FIELD field);
void SetPsField(NATIVE_PS_INSTR& instr, PS_FIELD field, uint32_t value);

// Channel codes and the Direct3D component index table (its own inverse).
inline constexpr uint32_t PS_CHANNEL_B = 0, PS_CHANNEL_G = 1, PS_CHANNEL_R = 2, PS_CHANNEL_A = 3;
inline constexpr uint8_t PS_COMPONENT_CHANNEL[4] = {2, 1, 0, 3};
inline constexpr uint32_t PS_MASK_B = 1, PS_MASK_G = 2, PS_MASK_R = 4, PS_MASK_A = 8;
inline constexpr uint32_t PS_SWIZZLE_IDENTITY = 0xE4;

// Source selects.
inline constexpr uint32_t PS_SEL_ZERO = 0;
inline constexpr uint32_t PS_SEL_ONE = 1;
inline constexpr uint32_t PS_SEL_HALF = 2;
inline constexpr uint32_t PS_SEL_INPUT = 0x08;
inline constexpr uint32_t PS_SEL_TEMP = 0x10;
inline constexpr uint32_t PS_SEL_TEXTURE = 0x20;
inline constexpr uint32_t PS_SEL_CONSTANT = 0x40;
// Destination selects beside the temporaries 0 to 15.
inline constexpr uint32_t PS_DSTSEL_COLOR = 0x10;
inline constexpr uint32_t PS_DSTSEL_DEPTH = 0x18;
inline constexpr uint32_t PS_DSTSEL_FETCH = 0x20;

// Modifier field bits.
inline constexpr uint32_t PS_MOD_NEGATE = 1, PS_MOD_BIAS = 2, PS_MOD_COMPLEMENT = 4;
// ScaleControl: bit 3 (word bit 22) set makes bits 0 to 2 double sources 0 to 2.
inline constexpr uint32_t PS_SCALE_PER_SOURCE = 8;
// The driver's own source modifier, used on source 2 only: negate and complement.
inline constexpr uint32_t PS_SRCMOD_DRIVER_NEG_COMP = 14;

// Default words of every instruction the encoders build.
inline constexpr uint32_t PS_DEFAULT_WORD0 = 0;
inline constexpr uint32_t PS_DEFAULT_WORD1 = 0xE4017200;
inline constexpr uint32_t PS_DEFAULT_WORD2 = 0x0045C802;
inline constexpr uint32_t PS_DEFAULT_WORD3 = 0;

// Native opcodes.
enum PS_NATIVE_OPCODE : uint32_t {
    NPS_MOV = 0,
    NPS_MAD = 1,
    NPS_ADD = 2, // src0 + src2
    NPS_MUL = 3,
    NPS_LRP = 4,
    NPS_DP3 = 5,
    NPS_DP3_THREE = 6,
    NPS_DP4 = 7,
    NPS_DP4_THREE = 8,
    NPS_DOT_THREE_A = 9,
    NPS_DOT_THREE_B = 10,
    NPS_DP2ADD = 11,
    NPS_CMP = 12,
    NPS_DRIVER_62 = 13,
    NPS_UNARY_14 = 14,
    NPS_SRGB_TO_LINEAR = 15,
    NPS_LOG = 16,
    NPS_EXP = 17,
    NPS_RCP = 18,
    NPS_RSQ = 19,
    NPS_FRC = 20,
    NPS_BINARY_21 = 21,
    NPS_BINARY_24 = 24,
    NPS_UNARY_25 = 25,
    NPS_DRIVER_63 = 26,
    NPS_DRIVER_64 = 27,
    NPS_RESERVED_28 = 28,
    NPS_REMOVED = 29,
    // The video operations: written as raw numbers by the decode programs, uploaded directly and never seen by
    // the compiler's passes; nothing in the driver executes them.
    NPS_VIDEO_DEBLOCK = 8,
    NPS_VIDEO_13 = 13,
    NPS_VIDEO_FINAL_WRITE = 21,
    NPS_VIDEO_22 = 22,
    NPS_VIDEO_23 = 23,
    NPS_VIDEO_COMBINE_26 = 26,
    NPS_VIDEO_COMBINE_27 = 27,
    NPS_VIDEO_COMBINE_28 = 28,
    NPS_VIDEO_COMBINE_29 = 29,
    NPS_VIDEO_EMPTY = 30,
};
inline constexpr uint32_t PS_NATIVE_OPCODES = 32;
inline constexpr uint32_t PS_NATIVE_TRAIT_OPCODES = 29;

// Operand table bits.
inline constexpr uint8_t PS_OPERAND_SRC0 = 0x01, PS_OPERAND_SRC1 = 0x02, PS_OPERAND_SRC2 = 0x04, PS_OPERAND_DOT = 0x80;
// Trait bits.
inline constexpr uint32_t PS_TRAIT_PER_CHANNEL = 1, PS_TRAIT_COISSUE_FORM = 2;

extern const uint8_t NATIVE_OPCODE_OPERANDS[PS_NATIVE_OPCODES];
extern const uint32_t NATIVE_OPCODE_TRAITS[PS_NATIVE_TRAIT_OPCODES];

// Constant value encodings.
uint32_t FloatToPsFloat24(float value);
uint16_t FloatToPsFixed12(float value);
// The 16-bit float is FloatToHalf (base/helpers_services.h).

// ---- swizzle fills
void FillSrc0SwizzleByMask(NATIVE_PS_INSTR* instr, uint32_t writeMask);
void FillSrc1SwizzleByMask(NATIVE_PS_INSTR* instr, uint32_t writeMask);
void FillSrc2SwizzleByMask(NATIVE_PS_INSTR* instr, uint32_t writeMask);
void FillSwizzlesByOpcode(NATIVE_PS_INSTR* instr);
// The swizzle a fill gives for an eight-bit swizzle and a channel mask.
uint32_t FillSwizzleByMask(uint32_t swizzle, uint32_t writeMask);

// ---- reading an instruction back: source k's modifier field and the Direct3D component indexes that the
// R, G, B and A slots name (for x, y, z and w).
struct PS_SOURCE_READ {
    uint32_t Modifier;
    uint32_t Select[4];
};
PS_SOURCE_READ ReadNativeSource(const NATIVE_PS_INSTR& instr, uint32_t source);
