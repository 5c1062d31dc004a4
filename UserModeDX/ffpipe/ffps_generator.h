// The native fixed-function pixel program generator inside the fixed-function emulation: the numbers of its
// records (control and operation words of a stage, register-state words, fixed register numbers), the four
// generic ALU emitters, the program frame (fetch words, prologues, mode, drivers, closing move) and the stage
// routines the frame calls. Every record goes through AppendFfPsRecord, which keeps the instruction list's
// bound; a record that cannot be encoded or stored marks the generation failed (4) and is not written.
#pragma once

#include <array>
#include <cstdint>

#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"

// ---- bounds
inline constexpr uint32_t FFPS_INSTRUCTION_LIMIT = 800; // the 12,800-byte shader scratch
inline constexpr uint32_t FFPS_PHASES = 4;
inline constexpr uint32_t FFPS_GENERATION_FAILED = 4;
inline constexpr uint32_t FFPS_NO_TEMPORARY = 0xFFFFFFFF; // AllocFfPsTemp: every temporary is taken
inline constexpr uint32_t FFPS_MAX_REGISTER = 0x7F;       // register fields are seven bits
inline constexpr uint32_t FFPS_MAX_TEMPORARY = 31;        // four bits in the select, bit 4 in the temp-high bit
inline constexpr uint32_t FFPS_MAX_CONSTANT_SLOT = 63;

// ---- native opcodes the generator writes
inline constexpr uint32_t NPSOP_MOV = 0;
inline constexpr uint32_t NPSOP_MAD = 1;
inline constexpr uint32_t NPSOP_ADD = 2;
inline constexpr uint32_t NPSOP_MUL = 3;
inline constexpr uint32_t NPSOP_LRP = 4;
inline constexpr uint32_t NPSOP_DP3 = 5;

// ---- fixed register numbers of operand fields
inline constexpr uint32_t FFPS_REG_ZERO = 0x00;
inline constexpr uint32_t FFPS_REG_ONE = 0x01;
inline constexpr uint32_t FFPS_REG_HALF = 0x02;
inline constexpr uint32_t FFPS_REG_DIFFUSE = 0x08;
inline constexpr uint32_t FFPS_REG_SPECULAR = 0x09;
inline constexpr uint32_t FFPS_REG_TEMP = 0x10;     // + n: temporary n (0x10, 0x11 of bank B2: the accumulators)
inline constexpr uint32_t FFPS_REG_TEXTURE = 0x20;  // + n: texture register n
inline constexpr uint32_t FFPS_REG_CONSTANT = 0x40; // + n: constant slot n
inline constexpr uint32_t FFPS_REG_CARRY = 0x60;    // carries a value into the next phase

// ---- operand descriptor fields
inline constexpr uint32_t FFPS_OPD_INDEX_SHIFT = 8;
inline constexpr uint32_t FFPS_OPD_CLASS_SHIFT = 14;
inline constexpr uint32_t FFPS_OPD_SWIZZLE_SHIFT = 16;
inline constexpr uint32_t FFPS_OPD_TIMES2 = 1u << 24;
inline constexpr uint32_t FFPS_OPD_MODIFIER_SHIFT = 25;
inline constexpr uint32_t FFPS_OPD_TEXTURE_RESULT = 0x00E48020; // + n * 0x100: texture register n, class 2
inline constexpr uint32_t FFPS_OPERAND_LUMINANCE = 16;          // entries 16-23
inline constexpr uint32_t FFPS_OPERAND_REGISTER = 24;           // entries 24-39: registers 0-15
inline constexpr uint32_t FFPS_OPERAND_CURRENT = 24;
inline constexpr uint32_t FFPS_OPERAND_TEMP = 25;

// ---- operand classes (index of the operand-bank table)
inline constexpr uint32_t FFPS_CLASS_0 = 0, FFPS_CLASS_1 = 1, FFPS_CLASS_2 = 2;

// ---- channel sets of the emitters
inline constexpr uint32_t FFPS_CHANNELS_COLOR = 7;
inline constexpr uint32_t FFPS_CHANNELS_ALPHA = 8;
inline constexpr uint32_t FFPS_CHANNELS_ALL = 15;

// ---- stage control word (word 0 of a stage descriptor)
inline constexpr uint32_t FFPS_CONTROL_KIND = 0xF;
inline constexpr uint32_t FFPS_CONTROL_DOTPRODUCT3 = 1u << 10;
inline constexpr uint32_t FFPS_CONTROL_BUMP = 1u << 11;
inline constexpr uint32_t FFPS_CONTROL_AFTER_BUMP = 1u << 12;
inline constexpr uint32_t FFPS_CONTROL_BORDER = 1u << 13;
inline constexpr uint32_t FFPS_CONTROL_BORDER_CLAMP = 1u << 14;
inline constexpr uint32_t FFPS_CONTROL_PREMODULATE_COLOR = 1u << 18; // the previous stage premodulates colour
inline constexpr uint32_t FFPS_CONTROL_PREMODULATE_ALPHA = 1u << 19; // ... and alpha
inline constexpr uint32_t FFPS_CONTROL_SHAPE_SHIFT = 20;
inline constexpr uint32_t FFPS_CONTROL_WIDE_KIND = 1u << 22; // kinds 8 to 13
inline constexpr uint32_t FFPS_CONTROL_SIGNED = 1u << 23;    // kinds 4 to 7
inline constexpr uint32_t FFPS_CONTROL_TEXTURE = 1u << 24;
inline constexpr uint32_t FFPS_CONTROL_RESULT_TEMP = 1u << 25;
inline constexpr uint32_t FFPS_CONTROL_SRGB_WRITE = 1u << 26; // stage 0 only
inline constexpr uint32_t FFPS_CONTROL_COLOR_KEY = 1u << 28;
inline constexpr uint32_t FFPS_CONTROL_SRGB_TEXTURE = 1u << 29;

// ---- operation words (words 1 and 2 of a stage descriptor)
inline constexpr uint32_t FFPS_OP_TOP = 0x1F;
inline constexpr uint32_t FFPS_OP_TEXTURE_ARGS_SHIFT = 28; // bits 28-30: ARG0, ARG1, ARG2 select the texture
inline constexpr uint32_t D3DTOP_DISABLE_VALUE = 1;
inline constexpr uint32_t D3DTOP_SELECTARG1_VALUE = 2;
inline constexpr uint32_t D3DTOP_SELECTARG2_VALUE = 3;
inline constexpr uint32_t D3DTOP_MODULATE_VALUE = 4;
inline constexpr uint32_t D3DTOP_MODULATE2X_VALUE = 5;
inline constexpr uint32_t D3DTOP_MODULATE4X_VALUE = 6;
inline constexpr uint32_t D3DTOP_ADD_VALUE = 7;
inline constexpr uint32_t D3DTOP_ADDSIGNED_VALUE = 8;
inline constexpr uint32_t D3DTOP_ADDSIGNED2X_VALUE = 9;
inline constexpr uint32_t D3DTOP_SUBTRACT_VALUE = 10;
inline constexpr uint32_t D3DTOP_ADDSMOOTH_VALUE = 11;
inline constexpr uint32_t D3DTOP_BLENDDIFFUSEALPHA_VALUE = 12;
inline constexpr uint32_t D3DTOP_BLENDTEXTUREALPHA_VALUE = 13;
inline constexpr uint32_t D3DTOP_BLENDFACTORALPHA_VALUE = 14;
inline constexpr uint32_t D3DTOP_BLENDTEXTUREALPHAPM_VALUE = 15;
inline constexpr uint32_t D3DTOP_BLENDCURRENTALPHA_VALUE = 16;
inline constexpr uint32_t D3DTOP_PREMODULATE_VALUE = 17;
inline constexpr uint32_t D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE = 18;
inline constexpr uint32_t D3DTOP_MODULATECOLOR_ADDALPHA_VALUE = 19;
inline constexpr uint32_t D3DTOP_MODULATEINVALPHA_ADDCOLOR_VALUE = 20;
inline constexpr uint32_t D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE = 21;
inline constexpr uint32_t D3DTOP_BUMPENVMAP_VALUE = 22;
inline constexpr uint32_t D3DTOP_BUMPENVMAPLUMINANCE_VALUE = 23;
inline constexpr uint32_t D3DTOP_DOTPRODUCT3_VALUE = 24;
inline constexpr uint32_t D3DTOP_MULTIPLYADD_VALUE = 25;
inline constexpr uint32_t D3DTOP_LERP_VALUE = 26;
inline constexpr uint32_t FFPS_OP_ARG1_SHIFT = 5, FFPS_OP_ARG2_SHIFT = 11, FFPS_OP_ARG0_SHIFT = 17;
inline constexpr uint32_t FFPS_OP_ARG_MASK = 0x3F;
// Argument codes (D3DTA_*): the source in bits 0-3, the complement and alpha-replicate modifiers above it.
inline constexpr uint32_t D3DTA_DIFFUSE_VALUE = 0, D3DTA_CURRENT_VALUE = 1, D3DTA_TEXTURE_VALUE = 2,
                          D3DTA_TFACTOR_VALUE = 3, D3DTA_SPECULAR_VALUE = 4, D3DTA_TEMP_VALUE = 5,
                          D3DTA_CONSTANT_VALUE = 6;
inline constexpr uint32_t D3DTA_SELECT_MASK = 0xF, D3DTA_COMPLEMENT_BIT = 0x10, D3DTA_ALPHAREPLICATE_BIT = 0x20;

// ---- register-state word (CURRENT and TEMP states)
inline constexpr uint32_t FFPS_STATE_WRITTEN = 0x1;
inline constexpr uint32_t FFPS_STATE_CARRIED = 0x2;
inline constexpr uint32_t FFPS_STATE_WHERE = 0x30;
inline constexpr uint32_t FFPS_STATE_IN_TEMPORARY = 0x00;
inline constexpr uint32_t FFPS_STATE_IN_PAIR = 0x10;
inline constexpr uint32_t FFPS_STATE_IN_ACCUMULATOR = 0x20;
inline constexpr uint32_t FFPS_STATE_NOWHERE = 0x30;
inline constexpr uint32_t FFPS_STATE_TEMP_SHIFT = 12;
inline constexpr uint32_t FFPS_STATE_ACCUMULATOR_WRITTEN = 0x21;

// ---- phase words and fetch words
inline constexpr uint32_t FFPS_PHASE_USED = 0xA0;
inline constexpr uint32_t FFPS_PHASE_UNUSED = 0x80;
inline constexpr uint32_t FFPS_PHASE_READS_DIFFUSE = 1u << 4;
inline constexpr uint32_t FFPS_PHASE_CARRIED_SHIFT = 8;
inline constexpr uint32_t FFPS_PHASE_REGISTERS_SHIFT = 13;
inline constexpr uint32_t FFPS_PHASE_LAST_SHIFT = 18;
inline constexpr uint32_t FFPS_PHASE_FIRST_SHIFT = 25;
inline constexpr uint16_t FFPS_FETCH_NO_TEXTURE = 0x2028;
inline constexpr uint16_t FFPS_FETCH_PROJECTED = 1u << 6;
inline constexpr uint16_t FFPS_FETCH_COORDINATES = 1u << 13; // delivers the interpolated coordinates
inline constexpr uint16_t FFPS_FETCH_SECOND = 0x2020;        // bits 13 and 5 of a border stage's second fetch
inline constexpr uint16_t FFPS_FETCH_DEPTH_COMPARE = 0x8000;

// The record of the current context of a hardware context (null when there is none).
FFPS_RECORD* CurrentFfPsRecord(HAL_CONTEXT* hal);
// Marks the generation failed: it answers 4 and the binder fails the link.
void FailFfPsGeneration(FFPS_RECORD* record);
// Appends one record to the instruction list; marks the generation failed, and writes nothing, when the list
// is full or missing. 1 when appended.
uint32_t AppendFfPsRecord(FFPS_RECORD* record, const NATIVE_PS_INSTR& instr);

// ---- operands: the select, the temp-high bit (a temporary's bit 4) and whether the register fits the format
struct FFPS_REGISTER {
    uint32_t select; // seven bits
    uint32_t high;   // the temp-high bit of a temporary above 15
    bool valid;
};
// A register number of an operand field (0x10 + n a temporary n up to 31).
FFPS_REGISTER EncodeFfPsSourceRegister(uint32_t number);
// A destination register: 0 to 31 a temporary, 0x20 to 0x7F as given.
FFPS_REGISTER EncodeFfPsDestRegister(uint32_t number);
// The register a descriptor names: base OR index; with a temporary's base (0x10 to 0x1F) the temporary number
// is the base's low bits OR the index, up to 31.
FFPS_REGISTER DecodeFfPsOperand(uint32_t descriptor);

// ---- the generic ALU emitters: opcode, YZ and XW destinations, a reserved argument (not read), the channel
// set (7, 8, 15, other), the XW clamp flag, the clamp flag, the modifier word and the sources. No result a
// caller uses; a failure marks the generation.
void EmitFfPsAlu1(HAL_CONTEXT* hal, uint32_t opcode, uint32_t dstYZ, uint32_t dstXW, uint32_t reserved,
                  uint32_t channels, uint32_t clampXW, uint32_t clamp, uint32_t modifiers, const FFPS_OPERAND* a);
void EmitFfPsAlu2(HAL_CONTEXT* hal, uint32_t opcode, uint32_t dstYZ, uint32_t dstXW, uint32_t reserved,
                  uint32_t channels, uint32_t clampXW, uint32_t clamp, uint32_t modifiers, const FFPS_OPERAND* a,
                  const FFPS_OPERAND* b);
void EmitFfPsAlu2C(HAL_CONTEXT* hal, uint32_t opcode, uint32_t dstYZ, uint32_t dstXW, uint32_t reserved,
                   uint32_t channels, uint32_t clampXW, uint32_t clamp, uint32_t modifiers, const FFPS_OPERAND* a,
                   const FFPS_OPERAND* c);
void EmitFfPsAlu3(HAL_CONTEXT* hal, uint32_t opcode, uint32_t dstYZ, uint32_t dstXW, uint32_t reserved,
                  uint32_t channels, uint32_t clampXW, uint32_t clamp, uint32_t modifiers, const FFPS_OPERAND* a,
                  const FFPS_OPERAND* b, const FFPS_OPERAND* c);

// ---- the fixed records of the program level, by the operand-bank codes B0, B1, B2 of the context
struct FFPS_BANKS {
    uint32_t b0, b1, b2;
};
FFPS_BANKS FfPsBanks(const CONTEXT_3D* context);
NATIVE_PS_INSTR FfPsOutputMove(const FFPS_BANKS& banks);
NATIVE_PS_INSTR FfPsAccumulatorOutput(const FFPS_BANKS& banks);
NATIVE_PS_INSTR FfPsTemporaryOutput(const FFPS_BANKS& banks, uint32_t bankX, uint32_t temporary);
NATIVE_PS_INSTR FfPsPairOutputFirst(const FFPS_BANKS& banks, uint32_t bankX, uint32_t temporary);
NATIVE_PS_INSTR FfPsPairOutputSecond(const FFPS_BANKS& banks, uint32_t bankX, uint32_t temporary);
NATIVE_PS_INSTR FfPsCarryMove(const FFPS_BANKS& banks, const FFPS_REGISTER& source);
NATIVE_PS_INSTR FfPsAccumulatorCarry(const FFPS_BANKS& banks, uint32_t accumulator); // 0x10 or 0x11
std::array<NATIVE_PS_INSTR, 4> FfPsColorKeyRecords(const FFPS_BANKS& banks, uint32_t stage, uint32_t keySlot,
                                                   uint32_t fSlot, uint32_t tSlot);
NATIVE_PS_INSTR FfPsPointPrologue1(const FFPS_BANKS& banks, uint32_t textureRegister);
NATIVE_PS_INSTR FfPsPointPrologue2(const FFPS_BANKS& banks);

// ---- the program frame
uint32_t FfPsStageCount(const FFPS_RECORD* record); // bits 0-3 of the pixel flags, at most 8
void BuildFfPsFetchWords(CONTEXT_3D* context);
void BuildFfPsFetchWordsKind8(CONTEXT_3D* context);
void ComputeFfPsMode(CONTEXT_3D* context);
void EmitStagesMixed(CONTEXT_3D* context, int32_t first, int32_t last);
void EmitStagesGeneral(CONTEXT_3D* context);
void FindFirstGeneralStage(CONTEXT_3D* context, uint32_t* first, uint32_t* end);
// Closes the open phase (its last instruction and register counts) and opens the next; a phase field that
// cannot hold its value ends the generation.
void CloseFfPsPhase(FFPS_RECORD* record);
// Points an operand entry at the next carried texture register of the next phase.
void CarryFfPsRegister(FFPS_GENERATION& generation, uint32_t entry);

// ---- the by-table stage driver: a form selector per stage kind, three groups of four stage-combiner encoders
// (form 0 one encoding of all four lanes, form 3 colour and alpha apart; forms 1 and 2 are never selected and
// end the generation), the premodulation of a stage after a PREMODULATE stage and the DirectDraw-object
// context's per-stage result scale. A selector answers the form; the bump selectors also set the argument
// word (bit 31 when the stage reads its texture) and answer 4 or 5 for a bump-environment operation.
inline constexpr uint32_t FFPS_FORM_SAME = 0, FFPS_FORM_SPLIT = 3, FFPS_FORM_FIRST_BUMP = 4, FFPS_FORM_LATER_BUMP = 5;
inline constexpr uint32_t FFPS_ARGUMENT_READS_TEXTURE = 0x80000000;
inline constexpr uint32_t FFPS_ARGUMENT_SPLIT = 3; // the low byte the general driver sets for form 3
using FFPS_FORM_SELECTOR = uint32_t (*)(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
using FFPS_STAGE_ENCODER = void (*)(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
inline constexpr uint32_t FFPS_SELECTOR_KINDS = 14, FFPS_ENCODER_GROUPS = 3, FFPS_FORMS = 4, FFPS_GROUP_KINDS = 8;
struct FFPS_STAGE_DISPATCH {
    FFPS_FORM_SELECTOR selectors[FFPS_SELECTOR_KINDS];            // by stage kind 0 to 13
    FFPS_STAGE_ENCODER encoders[FFPS_ENCODER_GROUPS][FFPS_FORMS]; // groups 1 to 3 in form order
    const FFPS_STAGE_ENCODER* groups[FFPS_GROUP_KINDS];           // the group of stage kinds 0 to 7
};
const FFPS_STAGE_DISPATCH& FfPsStageDispatch();
uint32_t SelectStageFormDefault(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
uint32_t SelectStageFormKind1(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
uint32_t SelectStageFormKind2(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
uint32_t SelectStageFormBumpAlt(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageKind1Same(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageKind1Form1(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageKind1Form2(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageKind1Split(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageKind2Same(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageKind2Form1(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageKind2Form2(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageKind2Split(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageDefaultSame(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageDefaultForm1(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageDefaultForm2(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageDefaultSplit(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
// The previous result times this stage's texture (control bits 18 and 19), into the stage's result register;
// sourceGiven passes the texture register the caller prepared.
void EmitPremodulate(HAL_CONTEXT* hal, uint32_t stage, uint32_t sourceGiven, uint32_t source);
void EmitStageResultScale(CONTEXT_3D* context, uint32_t stage);

// ---- the stage routines the frame calls
void EmitStagesByTable(CONTEXT_3D* context, int32_t first, int32_t last);
void EmitBumpEnvPair(CONTEXT_3D* context, uint32_t bumpStage, uint32_t nextStage, uint32_t luminance);
void EmitBumpEnvGeneral(CONTEXT_3D* context);
void EmitBorderColorEmulation(CONTEXT_3D* context, uint32_t stage, uint32_t allocate);
void BeginGeneralPass(HAL_CONTEXT* hal);
void BeginPairedPass(HAL_CONTEXT* hal);
uint32_t SelectStageFormBump(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageCombinerSingle(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
void EmitStageCombinerPaired(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord);
uint32_t GetTexCoordComponentCount(CONTEXT_3D* context, uint32_t stage);
uint32_t StageReadsTexture(HAL_CONTEXT* hal, uint32_t stage);
uint32_t FetchStageArgument(HAL_CONTEXT* hal, uint32_t stage, uint32_t code);
uint32_t FetchStageArgumentPhase1(HAL_CONTEXT* hal, uint32_t stage, uint32_t code);
uint32_t AllocFfPsTemp(HAL_CONTEXT* hal);
void FreeFfPsTemp(HAL_CONTEXT* hal, uint32_t temporary);
// The fetch words of a bump-perturbed stage: its own word becomes a coordinate delivery (1, or 0 when the
// generation failed); the dependent fetch of the next phase is appended from index 8 and answers its number n
// (it samples at coordinate register 0x20 + n), or FFPS_NO_DEPENDENT_FETCH when the fetch array is full.
inline constexpr uint32_t FFPS_NO_DEPENDENT_FETCH = 0xFFFFFFFF;
uint32_t SetDependentFetchWord(CONTEXT_3D* context, uint32_t stage);
uint32_t AppendDependentFetch(CONTEXT_3D* context, uint32_t stage);
// The lane selectors of a record covering all four lanes that reads an operand entry's Direct3D swizzle.
uint32_t FfPsNativeLanes(uint32_t d3dSwizzle);
// ---- the general driver's stage encoder: a stage's operations as single records into a temporary of bank B0
// (the stage's CURRENT or TEMP), its arguments resolved by the register states, its texel prepared first.
// ResolveStageArgument gives the register, class, lane selectors and modifier (bit 0 times 2, bits 1-3 the
// operand modifier) of one argument code; a complemented argument is first written as one minus it into a
// fresh temporary. PrepareStageTexel answers the bit of the temporary that holds the stage's texel, or 0.
void ResolveStageArgument(HAL_CONTEXT* hal, uint32_t stage, uint32_t code, uint32_t alpha, uint32_t* reg,
                          uint32_t* operandClass, uint32_t* lanes, uint32_t* modifier);
uint32_t PrepareStageTexel(CONTEXT_3D* context, uint32_t stage);
// The channel-pair twins (ffps_paired.cpp): EmitStageCombinerPaired writes each operation as YZ and XW records
// into the pair of temporaries of the stage's CURRENT or TEMP; ResolveStageArgumentPaired answers an argument as
// an operand descriptor (a value in pair form with its second descriptor, a complemented one written as one minus
// it into a temporary pair); PrepareStageTexelPaired answers the bits of the temporaries that hold the texel.
void ResolveStageArgumentPaired(HAL_CONTEXT* hal, uint32_t stage, uint32_t code, uint32_t alpha, FFPS_OPERAND* out);
uint32_t PrepareStageTexelPaired(CONTEXT_3D* context, uint32_t stage);
// The premodulation of EmitPremodulateGeneral with its paired flag: into the previous result's pair.
void EmitPremodulatePaired(HAL_CONTEXT* hal, uint32_t stage);
void EmitPremodulateGeneral(HAL_CONTEXT* hal, uint32_t stage, uint32_t paired);
// Converts the fetched texel of a stage of the given kind into the value the combiners read (signed lanes
// expanded, wide and video formats converted, sRGB linearised when srgb is set) and points the stage's operand
// entry at it; the dot-product flag puts the signed and video conversions into bank B0. 0 when the generation
// failed (no temporary, constant slot or room), nothing then written.
uint32_t ConvertStageTexel(CONTEXT_3D* context, uint32_t kind, uint32_t stage, uint32_t dotProduct, uint32_t srgb);
// The register a stage of kind 0 or 3 to 7 reads for D3DTA_TEXTURE: the no-texture constant for kind 0,
// temporary 3 after the alpha-only or signed conversion for kinds 3 to 7; then the stage's border step. The
// texture register and selector byte are updated (selector 0xE4 whenever the register is replaced); 1 when kind
// 0 was rewritten or kinds 4 to 7 converted. The fourth pointer is not read.
uint32_t PrepareStageTexture(CONTEXT_3D* context, uint32_t stage, uint32_t kind, uint32_t* textureRegister,
                             const void* unused, uint8_t* selector);
