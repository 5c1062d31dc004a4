// The draw-time fix-up of vertex programs, which the vertex program generator and the variant caches call; the
// final vertex instruction word as the fix-up writes it, and the block builder the emitters share: a block is
// built in a local buffer and written into the program only when all of it fits.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

// ---- the draw-time fix-up of vertex programs (vs_fixup.cpp, vs_fixup_blocks.cpp)
// The generator copies a program's records into VS_COMPILE_STATE::Fixup.Program and calls these around each
// instruction. Positions are record indices of that program; every emitter reports the records it wrote through
// its count. An emitter that does not fit the program's room, asks for a seventeenth temporary or a fixed
// constant past k29 writes nothing, reports 0 and sets a bit of Fixup.Failed; the generator then ends with 4.
struct HAL_CONTEXT;
struct VS_COMPILE_STATE;
struct NATIVE_VS_INSTR;

// Fixed register slots: 0 1/w, 1 1/w times the depth scale, 2 scratch, 3-6 staged colours, 7 input fix-ups,
// 8 staged position, 9 staged fog, 10-17 staged coordinates 0-7.
inline constexpr uint32_t VS_SLOT_RCPW = 0, VS_SLOT_DEPTH_RCPW = 1, VS_SLOT_SCRATCH = 2, VS_SLOT_COLOR0 = 3,
                          VS_SLOT_INPUT = 7, VS_SLOT_POSITION = 8, VS_SLOT_FOG = 9, VS_SLOT_TEXCOORD0 = 10;
// Output-layout entries.
inline constexpr uint32_t VS_ENTRY_POSITION = 0, VS_ENTRY_FOG = 1, VS_ENTRY_POINT_SIZE = 2, VS_ENTRY_COLOR0 = 3,
                          VS_ENTRY_COLOR1 = 4, VS_ENTRY_TEXCOORD0 = 5, VS_ENTRY_COLOR2 = 13, VS_ENTRY_COLOR3 = 14;

// The temporary of a fixed slot, allocated on first use (reusing a dead temporary in reuse mode).
uint32_t AllocFixedRegister(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t slot);
// Records that the current instruction uses the slot's register (reuse mode only).
void UpdateFixedRegisterUse(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t slot);
// Lays the program's outputs out in output registers: 0, or 1 (with bits 0 and 2 of DrawRestrictions) when
// more than 64 components are needed.
uint32_t BuildVertexProgramHeader(CONTEXT_3D* context, VS_COMPILE_STATE* state);
// 1 when coordinate i with `count` components is wrapped (it then takes the wrapping registers).
uint32_t QueryTexcoordLayout(HAL_CONTEXT* hal, uint32_t i, uint32_t count, uint32_t* wrapU, uint32_t* wrapV,
                             uint32_t* wide);
// Input fix-ups inserted in front of the instruction at `position`, which moves down behind them: the missing-
// input move reports 1 (the move), the input scale 2 (the scale and the instruction behind it).
void EmitMissingInputMove(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                          uint32_t usageBits, uint32_t operand);
void EmitInputScale(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count, uint32_t operand,
                    uint32_t kind);
// Whether the chip and the game patch convert SHORT2, SHORT4 and UBYTE4N inputs (chip type 9, patch 0H bit 2): the
// declaration then fetches them by the first fetch-format table (SHORT as normalised values, UBYTE4N as a colour),
// and the program scales the SHORT inputs back (EmitInputScale) and reorders UBYTE4N (ExchangeUbyte4nSelectors).
bool ShortInputsConverted(CONTEXT_3D* context);
// Exchanges x and z of every operand of the instruction that reads a UBYTE4N input (chip type 9, patch 0H bit 2).
void ExchangeUbyte4nSelectors(CONTEXT_3D* context, VS_COMPILE_STATE* state, NATIVE_VS_INSTR* instruction);
// 1 when the first operand of the instruction that reads an input is fed by a SHORT2 or SHORT4 element.
uint32_t FindShortFormatOperand(const VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record,
                                const NATIVE_VS_INSTR* instruction, uint32_t* operand, uint32_t* format);
uint32_t ContainsShortInputFormat(const VS_COMPILE_STATE* state);
// Default fills: components a coordinate or a staged slot does not write get 0 (and w 1).
void EmitTexcoordDefaultFill(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                             uint32_t mask, uint32_t i);
void EmitSlotDefaultFill(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                         uint32_t present, uint32_t slot);
uint32_t MaskedWordsDiffer(const uint32_t* a, const uint32_t* b, const uint32_t* mask, uint32_t count);
// 1 when the 76-byte vertex-state block differs from the copy a variant keeps.
inline constexpr uint32_t VS_STATE_BLOCK_BYTES = 76;
uint32_t CompareVertexStateBlock(CONTEXT_3D* context, const void* state, const void* variantCopy);
void MarkRegisterUsed(VS_COMPILE_STATE* state, uint32_t n);
void ResetRegisterMask(VS_COMPILE_STATE* state);

// Output blocks.
void EmitPositionWBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* copy, uint32_t position,
                        uint32_t* count);
void EmitWClampBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* copy, uint32_t position,
                     uint32_t* count, uint32_t slot2Register, uint32_t slot0Register);
// `record` is the instruction written at `position` (rewritten in place), or a staged record whose operand A
// is slot 8 (second flag word bit 9), whose block is appended at `position`.
void EmitPositionOutputBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record,
                             uint32_t position, uint32_t* count);
void EmitResampledPositionBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count);
void EmitPointSizeClampBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                             uint32_t reg, uint32_t mask);
void EmitDefaultPointSizeBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count);
void EmitDefaultFogBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count);
void EmitColorOutputMaskBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record,
                              uint32_t position, uint32_t* count);
void EmitTexcoordOutputTransform(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record,
                                 uint32_t position, uint32_t* count, uint32_t sampleKind);
void EmitTexcoordWrapBlock(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record, uint32_t position,
                           uint32_t* count);
void EmitStagedOutputs(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                       uint32_t stagingWord);
void EmitStagedOutputScale(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count, uint32_t mask,
                           uint32_t slot, uint32_t entry, uint32_t sampleKind, uint32_t reversed);
void EmitStagedColorOutputs(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count);

// Register files of the final word.
inline constexpr uint32_t VSF_INPUT = 0, VSF_TEMP = 1, VSF_CONST = 2, VSF_FIXED = 3;
// Opcodes the emitters write beside the translator's.
inline constexpr uint32_t NVS_POSOUT = 28;
// Swizzle bytes: x selector in bits 6-7 down to w in bits 0-1.
inline constexpr uint8_t VSZ_XYZW = 0x1B, VSZ_WZYX = 0xE4, VSZ_XXXX = 0x00, VSZ_YYYY = 0x55, VSZ_ZZZZ = 0xAA,
                         VSZ_WWWW = 0xFF;
constexpr uint8_t VsSwizzle(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    return static_cast<uint8_t>(x << 6 | y << 4 | z << 2 | w);
}
// Write masks.
inline constexpr uint32_t VSM_X = 1, VSM_Y = 2, VSM_Z = 4, VSM_W = 8, VSM_XY = 3, VSM_XYZ = 7, VSM_ALL = 15;

// Bits of the first word.
inline constexpr uint32_t VSW0_OUTPUT = 1u << 8, VSW0_COLOR_ENTRY = 1u << 9, VSW0_UPPER = 1u << 10,
                          VSW0_SATURATE = 1u << 11;
// Flag words of a record: first (Word[2]) and second (Word[3]).
inline constexpr uint32_t VSR_FOG = 1u << 0, VSR_POINT_SIZE = 1u << 1, VSR_COLOR0 = 1u << 2, VSR_COLOR1 = 1u << 3,
                          VSR_TEXCOORD0 = 1u << 4, VSR_POSITION_W = 1u << 12, VSR_READS_INPUT_A = 1u << 13,
                          VSR_POSITION_XYZ = 1u << 19, VSR_ANY_OUTPUT = 1u << 20, VSR_OUTPUTS_COMPLETE = 1u << 30,
                          VSR_LAST = 1u << 31;
inline constexpr uint32_t VSR2_DEFERRED = 1u << 5, VSR2_COMPONENTS_2 = 1u << 6, VSR2_COMPONENTS_3 = 1u << 7,
                          VSR2_COMPONENTS_4 = 1u << 8, VSR2_STAGED_SOURCE = 1u << 9, VSR2_COLOR2 = 1u << 15,
                          VSR2_COLOR3 = 1u << 16;
// Bits of the output-usage word (VS_COMPILE_STATE::WrittenOutputs) the layout reads beside VSW_*.
inline constexpr uint32_t VSW_COLOR0_ENTRY_NEEDED = 1u << 17;
// Input fetch formats.
inline constexpr uint32_t VS_FETCH_D3DCOLOR = 4, VS_FETCH_SHORT2 = 25, VS_FETCH_SHORT4 = 27, VS_FETCH_UBYTE4N = 39;

// One operand of a word.
struct VsOp {
    uint32_t File;
    uint32_t Reg; // eight bits for files 2 and 3
    uint8_t Swizzle;
    bool Negate;
};

// Destination: register, mask, output flag, upper half, saturate.
struct VsDst {
    uint32_t Reg;
    uint32_t Mask;
    bool Output;
    bool Upper;
    bool Saturate;
};

// Fields of a word.
uint64_t VsWordOf(const NATIVE_VS_INSTR& r);
void VsSetWord(NATIVE_VS_INSTR* r, uint64_t word);
uint32_t VsOpcode(const NATIVE_VS_INSTR& r);
VsDst VsDestination(const NATIVE_VS_INSTR& r);
VsOp VsOperand(const NATIVE_VS_INSTR& r, uint32_t operand); // operand C's swizzle returned as a byte
void VsSetDestination(NATIVE_VS_INSTR* r, const VsDst& d);
// False when the operand cannot be held (operand C with a swizzle outside its five codes; two constant groups).
bool VsSetOperand(NATIVE_VS_INSTR* r, uint32_t operand, const VsOp& op);
void VsSetOpcode(NATIVE_VS_INSTR* r, uint32_t opcode);

// The block under construction.
inline constexpr uint32_t VS_BLOCK_MAX = 24;
struct VsBlock {
    CONTEXT_3D* Context;
    HAL_CONTEXT* Hal;
    VS_COMPILE_STATE* State;
    NATIVE_VS_INSTR Words[VS_BLOCK_MAX];
    uint32_t Count;
    bool Bad;
};
VsBlock VsBeginBlock(HAL_CONTEXT* hal, VS_COMPILE_STATE* state);
// Appends a word; operands beyond the opcode's are ignored (pass nullptr).
NATIVE_VS_INSTR* VsEmit(VsBlock* b, uint32_t opcode, const VsDst& d, const VsOp* a, const VsOp* bOp = nullptr,
                        const VsOp* c = nullptr);
// Appends a record as it stands (the rewritten instruction).
NATIVE_VS_INSTR* VsAppend(VsBlock* b, const NATIVE_VS_INSTR& r);
// Writes the block at `position` of the program (over what is there); 0 words and a failure bit when it does
// not fit or could not be built.
void VsCommit(VsBlock* b, uint32_t position, uint32_t* count);

// Operand helpers.
VsOp VsTemp(VsBlock* b, uint32_t slot, uint8_t swizzle = VSZ_XYZW, bool negate = false);
VsOp VsFixed(VsBlock* b, uint32_t k, uint8_t swizzle = VSZ_XYZW, bool negate = false);
inline VsOp VsConst(uint32_t n, uint8_t swizzle = VSZ_XYZW) {
    return VsOp{VSF_CONST, n, swizzle, false};
}
VsDst VsTempDst(VsBlock* b, uint32_t slot, uint32_t mask, bool saturate = false);
VsDst VsEntryDst(const VS_COMPILE_STATE* state, uint32_t entry, uint32_t mask, bool saturate = false);

// Context facts the blocks read.
bool VsIsFixedFunction(const CONTEXT_3D* c);
uint32_t VsGamePatch(const HAL_CONTEXT* hal, uint32_t half);
ENGINE_DRAW_STATE* VsDrawState(const CONTEXT_3D* c);
uint32_t VsWrapBits(const CONTEXT_3D* c, uint32_t i);
uint32_t VsTexcoordComponents(const VS_COMPILE_STATE* state, uint32_t i);
uint32_t VsComponentMask(uint32_t count); // 1 x, 2 xy, 3 xyz, 4 xyzw; 0 otherwise
// The mask a record's component-count bits give (2: xy, 3: xyz, 4: xyzw), or 0 when they give none.
uint32_t VsRecordComponentMask(const NATIVE_VS_INSTR& r);
// Sets the last use of the slot's register to the current index (reuse mode).
void VsNoteSlotUse(VS_COMPILE_STATE* state, uint32_t slot);
// Releases slot 2 at the end of a block under the fixed-function program.
void VsReleaseScratch(CONTEXT_3D* c, VS_COMPILE_STATE* state);
