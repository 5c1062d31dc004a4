// The token front end that both shader compilers share: one decoded instruction, the static opcode table
// with its vertex translator and pixel check and emitter columns, and the parameter decoders.
#pragma once

#include <cstdint>

#include "platform/runtime/d3d9_shader_tokens.h"

struct HAL_CONTEXT;
struct CONTEXT_3D;
struct NATIVE_VS_INSTR;
struct SHADER_INSN_DECODED;
struct SHADER_IR_RECORD;

inline constexpr uint32_t SHADER_OPCODE_ROWS = 109; // opcodes 0x00 to 0x6C
inline constexpr uint32_t SHADER_KIND_PIXEL = 0xFFFF;
inline constexpr uint32_t SHADER_KIND_VERTEX = 0xFFFE;

// Presence flags of a decoded instruction.
inline constexpr uint32_t SHADER_HAS_DST = 1u << 0;
inline constexpr uint32_t SHADER_HAS_SRC0 = 1u << 3; // source i: bit 3 + i

// Driver opcodes of programs assembled from text.
inline constexpr uint32_t SHADER_OP_ARL = 0x65;
inline constexpr uint32_t SHADER_OP_DPH = 0x66;
inline constexpr uint32_t SHADER_OP_FLR = 0x67;
inline constexpr uint32_t SHADER_OP_SWZ = 0x68;
inline constexpr uint32_t SHADER_OP_SIN = 0x69;
inline constexpr uint32_t SHADER_OP_COS = 0x6A;
inline constexpr uint32_t SHADER_OP_SLT_FRAGMENT = 0x6B;
inline constexpr uint32_t SHADER_OP_ROW_6C = 0x6C;
inline constexpr uint32_t SHADER_OP_THREE_SOURCE = 0x6E; // held by row 0x6C

struct SHADER_DST_DECODED {
    uint32_t Register;       // for a pixel temporary: the compile's temporary number
    uint32_t Type;           // 0 to 31
    uint32_t WriteMask;      // 4 bits, x = bit 0
    uint32_t ResultModifier; // 1 saturate, 2 partial precision, 4 centroid
    uint32_t Shift;          // pixel shaders only
    uint32_t IrFlags;        // flag bits the destination contributes to a pixel IR record
    uint32_t Work[4];        // working words of the pixel emitters
};

struct SHADER_SRC_DECODED {
    uint32_t Select[4];        // component selectors x, y, z, w (0 to 3)
    uint32_t Modifier;         // 4 bits (D3DSPSM_* >> 24)
    uint32_t Relative;         // relative-addressing flag
    uint32_t AddressComponent; // 2 bits
    uint32_t Payload[4];       // DCL usage token, DEF values
    uint32_t Register;
    uint32_t Type;
    uint32_t IrFlags;
    uint32_t Work[4];
    uint32_t AddressRegister; // register number of the relative-address token (vertex 2.0)
    uint32_t AddressType;     // register type of that token
};

struct SHADER_INSN_DECODED {
    uint32_t ShaderKind; // 0xFFFF pixel, 0xFFFE vertex; kept by every decode
    uint32_t Present;    // SHADER_HAS_*
    uint32_t Opcode;
    uint32_t Control;
    SHADER_DST_DECODED Dst;
    SHADER_SRC_DECODED Src[4];
    void* CompileState; // PS_COMPILE_STATE or VS_COMPILE_STATE; kept by every decode
    uint32_t TexDepth;  // texture-dependency depth (pixel)
    uint32_t CoIssue;   // bit 30 of the instruction token
};

// Translators append native records at the cursor; 1 translated, 0 the vertex engine cannot run it.
using SHADER_TRANSLATE_VS = uint32_t (*)(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor);
// Pixel checks and emitters receive the emit cursor; an emitter writes its records through it (each one
// reserved with ReservePixelRecord) and advances it. Both answer 1 done, 0 refused.
using SHADER_CHECK_PS = uint32_t (*)(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
using SHADER_EMIT_PS = uint32_t (*)(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);

struct SHADER_OPCODE_ROW {
    uint32_t Opcode; // a lookup succeeds only when it equals the index
    uint32_t DstCount;
    uint32_t FlowControl;
    uint32_t SrcCount;
    SHADER_TRANSLATE_VS pfnTranslateVs;
    SHADER_CHECK_PS pfnCheckPs;
    SHADER_EMIT_PS pfnEmitPs;
};

extern const SHADER_OPCODE_ROW SHADER_OPCODE_TABLE[SHADER_OPCODE_ROWS];

// 0 with the row stored, 4 when the context has no table. The caller accepts the row only when its
// opcode equals the one asked for; an opcode beyond the table yields a row that never matches.
uint32_t LookupShaderOpcode(HAL_CONTEXT* context, const SHADER_OPCODE_ROW** row, SHADER_INSN_DECODED* insn,
                            uint32_t opcode);
// 1 decoded, 0 refused (bit 31 clear). A pixel temporary is renumbered: its first use takes a temporary
// number through slot 25 (0 when none is left or rN lies past r31).
uint32_t DecodeDstToken(HAL_CONTEXT* context, const uint32_t* token, SHADER_INSN_DECODED* insn);
// 1 decoded, 0 refused. For a vertex shader of version 2.0 or later, *relative is 1 when a relative-address
// token follows.
uint32_t DecodeSrcToken(HAL_CONTEXT* context, const uint32_t* token, uint32_t index, SHADER_INSN_DECODED* insn,
                        uint32_t* relative);
uint32_t CountSourceTokens(uint32_t versionToken, uint32_t instructionToken, uint32_t rowSourceCount);

// Column defaults.
uint32_t TranslateVsUnsupported(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor);
uint32_t PsOpcodeUnsupported(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
