// The final vertex instruction word as the fix-up writes it, and the block builder the emitters share: a block
// is built in a local buffer and written into the program only when all of it fits.
#pragma once

#include <cstdint>

#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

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
