// The vertex shader compiler: native vertex instruction records, the program and its compile state, the
// per-device translation work area, the operand encoders, the instruction translators and the compile
// operations of slot 12.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_decode.h"
#include "UserModeDX/state/state_services.h"

struct CONTEXT_3D;
struct VS_OBJECT_ENTRY;
struct SHADER_CREATE_ARGS;

// ---- native vertex instruction: six words
struct NATIVE_VS_INSTR {
    uint32_t Word[6];
};
static_assert(sizeof(NATIVE_VS_INSTR) == 24);

inline constexpr uint32_t VS_SCRATCH_BYTES = 12800;
inline constexpr uint32_t VS_SCRATCH_RECORDS = VS_SCRATCH_BYTES / sizeof(NATIVE_VS_INSTR); // 533
static_assert(VS_SCRATCH_RECORDS == 533);
inline constexpr uint32_t VS_SCRATCH_POOL = 14;
inline constexpr uint32_t VS_MAX_HW_RECORDS = 312;
inline constexpr uint32_t VS_MAX_FLOW_CONTROL = 16;
// No translation writes more than this many records for one instruction; the scratch holds the limit plus
// that many, so no translator can run past its end.
inline constexpr uint32_t VS_MAX_RECORDS_PER_INSTRUCTION = 24;
static_assert(VS_MAX_HW_RECORDS + 1 + VS_MAX_RECORDS_PER_INSTRUCTION + 1 <= VS_SCRATCH_RECORDS);

// Native opcodes (second word bits 27-31).
inline constexpr uint32_t NVS_ADD = 0;
inline constexpr uint32_t NVS_MUL = 1;
inline constexpr uint32_t NVS_MAD = 2;
inline constexpr uint32_t NVS_MOV = 3;
inline constexpr uint32_t NVS_DP3 = 4;
inline constexpr uint32_t NVS_DP4 = 5;
inline constexpr uint32_t NVS_MIN = 6;
inline constexpr uint32_t NVS_MAX = 7;
inline constexpr uint32_t NVS_SLT = 8;
inline constexpr uint32_t NVS_SGE = 9;
inline constexpr uint32_t NVS_LOG = 10;
inline constexpr uint32_t NVS_EXP = 11;
inline constexpr uint32_t NVS_RCP = 12;
inline constexpr uint32_t NVS_RSQ = 13;
inline constexpr uint32_t NVS_LIT = 14;
inline constexpr uint32_t NVS_DST = 15;
inline constexpr uint32_t NVS_THREE_SOURCE = 20;
inline constexpr uint32_t NVS_FLOW = 24;
inline constexpr uint32_t NVS_LOOP = 25;
inline constexpr uint32_t NVS_ARL = 26;
inline constexpr uint32_t NVS_FRC = 27;
inline constexpr uint32_t NVS_SIN = 29;
inline constexpr uint32_t NVS_COS = 30;

// Fourth-word fix-up flags.
inline constexpr uint32_t NVS_FIX_DST = 0x1;
inline constexpr uint32_t NVS_FIX_SRC0 = 0x2; // source i: 0x2 << i
inline constexpr uint32_t NVS_DRIVER_CONST_SRC0 = 0x10;
inline constexpr uint32_t NVS_DRIVER_CONST_SRC1 = 0x4000;
inline constexpr uint32_t NVS_MAPPED_SRC0 = 0x400; // source i: 0x400 << i
inline constexpr uint32_t NVS_MAPPED_DST = 0x2000;
inline constexpr uint32_t NVS_AFTER_MUL = 0x20000;
// Flow bits of the third word, which belong to the position in the program rather than to the operation.
inline constexpr uint32_t NVS_FLOW_BITS = 0x4000000 | 0x200000 | 0x400000 | 0x800000 | 0x8000000 | 0x40000000;
inline constexpr uint32_t NVS_ENDIF_NOOP_WORD1 = 0xC0000000;

inline constexpr uint32_t VS_SCRATCH_TEMP = 2; // the scratch temporary: native register 2 of a fixed record

// ---- written-outputs word
inline constexpr uint32_t VSW_POSITION = 0x1;
inline constexpr uint32_t VSW_POINT_SIZE = 0x2;
inline constexpr uint32_t VSW_COLOR0 = 0x4;
inline constexpr uint32_t VSW_COLOR1 = 0x8;
inline constexpr uint32_t VSW_FOG = 0x10;
inline constexpr uint32_t VSW_TEXCOORD0 = 0x20; // coordinate n: 0x20 << n
inline constexpr uint32_t VSW_DOT_COLOR0 = 0x2000;
inline constexpr uint32_t VSW_DOT_COLOR1 = 0x4000;
inline constexpr uint32_t VSW_DEPTH_PATTERN = 0x8000;
inline constexpr uint32_t VSW_POSITION_W = 0x10000;
inline constexpr uint32_t VSW_POSITION_REWRITTEN = 0x40000;
inline constexpr uint32_t VSW_COLOR2 = 0x80000;
inline constexpr uint32_t VSW_COLOR3 = 0x100000;
inline constexpr uint32_t VSW_OUTPUTS = 0x1FFF | VSW_COLOR2 | VSW_COLOR3;

// ---- the compile state
inline constexpr uint32_t VS_MAX_DCL = 16;
inline constexpr uint32_t VS_FLOW_TABLE_ENTRIES = 32;
inline constexpr uint32_t VS_IF_TABLE_ENTRIES = 16;
inline constexpr uint32_t VS_FLOW_LIST_ENTRIES = 64; // listed flow records of both streams
inline constexpr uint32_t VS_VARIANT_KEY_WORDS = 21;
inline constexpr uint32_t VS_REMAP_IDENTITY = 0x76543210;
inline constexpr uint32_t VS_TEMP_UNASSIGNED = 0xFF;
inline constexpr uint32_t VS_LIVE_RANGES = 35;

struct VS_DECL_ENTRY {
    uint8_t Usage;      // 4 bits
    uint8_t UsageIndex; // 4 bits
    uint16_t Register;
};

struct VS_FLOW_ENTRY {
    uint16_t Target; // 0xFFFF until resolved
    uint16_t Key;    // label number
    uint16_t ConditionRegister;
    uint16_t ConditionSense;
    uint8_t InUse;
    uint8_t Kind; // 1 loop, 2 label, 0 return point
    uint16_t Spare;
};

struct VS_IF_ENTRY {
    uint16_t Position[4]; // filled by the variant code generation
    uint16_t BoolRegister;
    uint8_t ConditionSense;
    uint8_t InUse;
};

struct VS_IF_STACK {
    uint32_t Depth;
    uint8_t Index[VS_IF_TABLE_ENTRIES];
    uint16_t ElseSeen; // bit d: the IF open at depth d has had its ELSE
    uint16_t Spare;
};

struct VS_DEFB_ENTRY {
    uint8_t Value;
    uint8_t Defined;
    uint16_t Register;
};

struct VS_DEFI_ENTRY {
    int32_t Value[4];
    uint16_t Register;
    uint8_t Defined;
    uint8_t Spare;
};

struct VS_TRANSLATE_WORK;

// ---- the draw-time fix-up of a vertex program: fixed register slots, fixed constants and the output layout
inline constexpr uint32_t VS_FIXED_SLOTS = 18;
inline constexpr uint32_t VS_FIXED_CONSTANTS = 32;
inline constexpr uint32_t VS_FIXUP_TEMPS = 16; // register fields are four bits
inline constexpr uint32_t VS_OUTPUT_ENTRIES =
    15; // position, fog, point size, colours 1-2, coordinates 0-7, colours 3-4
inline constexpr uint16_t VS_LIVE_FOREVER = 0xFFFF;
// Failure bits of VS_FIXUP_STATE::Failed: the generation ends with 4 when any is set.
inline constexpr uint8_t VS_FIXUP_FAIL_TEMPS = 0x1;    // a seventeenth temporary was asked for
inline constexpr uint8_t VS_FIXUP_FAIL_CONSTANT = 0x2; // a fixed constant without a register (past k29)
inline constexpr uint8_t VS_FIXUP_FAIL_ROOM = 0x4;     // a block did not fit the program's room
inline constexpr uint8_t VS_FIXUP_FAIL_OPERAND = 0x8;  // a word the format cannot hold (operand C swizzle)

struct VS_FIXUP_STATE {
    // The program being written: records of six words, the first two the final instruction word.
    NATIVE_VS_INSTR* Program;
    uint32_t ProgramLimit;    // records the program may hold
    uint16_t CurrentIndex;    // index of the input instruction being copied
    uint8_t Failed;           // VS_FIXUP_FAIL_*
    uint8_t ReuseMode;        // temporaries are reused (set by the finalisation under high pressure)
    int32_t ReservedRegister; // the fixed-function program's reserved register, or -1
    uint8_t ProgramWritesSlot2;
    uint8_t Slot0Reuse;
    uint8_t TempCount; // temporaries in use
    uint8_t Spare;
    uint16_t SlotRegister[VS_FIXED_SLOTS];
    uint8_t SlotAllocated[VS_FIXED_SLOTS];
    uint16_t TempFirstUse[VS_FIXUP_TEMPS];
    uint16_t TempLastUse[VS_FIXUP_TEMPS];       // VS_LIVE_FOREVER: live until further notice
    uint16_t FixedConstant[VS_FIXED_CONSTANTS]; // register of file 3; 0xFFFF: none
    // The output layout of BuildVertexProgramHeader.
    uint8_t EntryRegister[VS_OUTPUT_ENTRIES];
    uint8_t EntryHalf[VS_OUTPUT_ENTRIES];
    uint8_t ColorEntryFlag[4];
    uint8_t TotalComponents;
    uint32_t OutputFlags;
    uint32_t StagingWord; // outputs collected in a fixed slot and written at the end
};

struct VS_COMPILE_STATE {
    uint32_t VersionToken;
    uint8_t FlowCount;
    uint8_t NativeTempCount;
    uint8_t FlagByte;     // bit 0 finished, bit 2 from fixed-function state, bit 3 pre-transformed input
    uint8_t ProgramFlags; // bit 0 relative constant read, bit 1 position w written first, bit 2 finalisation
    uint32_t WrittenOutputs;
    uint32_t EarlyOutputs;
    uint8_t ColorMask[4];
    uint16_t DuplicateOutputs;
    uint16_t AppConstantCount;
    uint32_t UsedConstants[8]; // 256 bits
    uint16_t DefCount;
    uint8_t TexCoordCount;
    uint8_t InputCount;
    uint32_t DefBitmap[8];
    uint32_t DeclaredOutputs;
    uint8_t TexCoordMask[8];
    uint32_t InputUsed;
    uint32_t DeclCount;
    VS_DECL_ENTRY Decl[VS_MAX_DCL];
    uint32_t AttributeClass[16]; // per input register
    VS_DEFB_ENTRY DefB[16];
    VS_DEFI_ENTRY DefI[16];
    uint32_t VariantKeyMask[VS_VARIANT_KEY_WORDS];
    VS_FLOW_ENTRY Flow[VS_FLOW_TABLE_ENTRIES];
    VS_IF_ENTRY IfTable[VS_IF_TABLE_ENTRIES];
    VS_IF_STACK IfStack;
    uint32_t OutputRemap[2];
    uint8_t RemapCount;
    uint8_t ScratchUsed;
    uint8_t Legacy; // 0xFF when compiled together with its declaration
    uint8_t Spare;
    uint32_t NativeCount; // records in the program's code
    VS_TRANSLATE_WORK* Work;
    // ---- declaration binding and finishing
    uint8_t InputMap[38];     // input slot of each input register
    uint8_t TypeMap[38];      // element type code of each input register
    uint8_t HighestInputSlot; // 0xFF: not known
    uint8_t WideMask;         // bit i: texture coordinate i has 3 or 4 components (in slot order when remapped)
    uint8_t OutputRegCount;
    uint8_t Spare2;
    uint32_t FillMask;      // bits 4i to 4i + 3: components coordinate i does not write
    uint32_t TexFormatWord; // 4 bits per coordinate: its component count, 2 when unused
    float* PackedDefValues; // four floats per DEF constant in register order
    uint16_t* PackedDefRegisters;
    uint32_t PackedDefCount;
    uint16_t TempRegMap[30];
    // ---- variant generation: rewritten by every build of a variant
    uint16_t PrologueLength; // P: instructions of the position prologue in the variant's code
    uint16_t MainLength;     // instructions of the main stream
    uint16_t LastMain;       // L: the variant's index of the main program's last instruction
    uint16_t PositionIndex;  // main-stream index of the last instruction of the position block
    uint16_t FlowListCount;
    uint16_t FlowList[VS_FLOW_LIST_ENTRIES];        // stream index of each listed flow record, in generation order
    uint8_t FlowListPrologue[VS_FLOW_LIST_ENTRIES]; // 1: the record is a prologue copy
    uint16_t PrologueTarget[VS_FLOW_TABLE_ENTRIES]; // prologue index of each flow entry's target (0xFFFF: none)
    uint16_t IfPrologue[VS_IF_TABLE_ENTRIES][4];    // prologue positions of each IF entry (0xFFFF: none)
    VS_FIXUP_STATE Fixup;                           // the draw-time fix-up of the variant being generated
};

// ---- the per-device work area, at the start of the HAL_CONTEXT's chip block
struct VS_LIVE_RANGE {
    uint16_t FirstDef;
    uint16_t LastUse;
};

struct VS_TRANSLATE_WORK {
    float DefValues[256][4];
    uint8_t FlowFlags; // bit 0 after a RET, bit 1 CALL before position w, bit 2 output in a subroutine, bit 3 in a loop
    uint8_t Spare;
    uint16_t LowestRelative;
    uint8_t TempMap[16];
    VS_LIVE_RANGE LiveRange[VS_LIVE_RANGES];
    uint16_t NativeCount;
    uint16_t Spare2;
    NATIVE_VS_INSTR* OpenRep;
    NATIVE_VS_INSTR* OpenLoop;
};
// The work area and the chip code's words after it share the 4560-byte chip block.
inline constexpr uint32_t VS_TRANSLATE_WORK_OFFSET = 0;
static_assert(VS_TRANSLATE_WORK_OFFSET + sizeof(VS_TRANSLATE_WORK) <= HAL_CHIP_BLOCK_BYTES);
static_assert(sizeof(void*) != 4 || sizeof(VS_TRANSLATE_WORK) <= 4300);

// ---- the program
// The register map block: two halves, each room for 320 eight-byte instructions.
inline constexpr uint32_t VS_REGISTER_MAP_HALF_BYTES = 320 * 8;
inline constexpr uint32_t VS_REGISTER_MAP_BYTES = 2 * VS_REGISTER_MAP_HALF_BYTES;

enum VS_CANNOT_RUN_REASON : uint16_t {
    VS_CANNOT_RUN_NONE = 0,
    VS_CANNOT_RUN_INSTRUCTION = 1,    // a translator refused an instruction (CannotRunOpcode)
    VS_CANNOT_RUN_TOO_LONG = 2,       // more native records than the engine holds
    VS_CANNOT_RUN_FLOW_LIMIT = 3,     // more flow-control instructions than the engine nests
    VS_CANNOT_RUN_FINALIZE = 4,       // the finishing step gave up
    VS_CANNOT_RUN_SHARED_CONTEXT = 5, // a context attached to an adapter-shared record
    VS_CANNOT_RUN_OPEN_FLOW = 6,      // the program ends inside an IF or a loop
};

struct VS_PROGRAM {
    VS_COMPILE_STATE* CompileState;
    NATIVE_VS_INSTR* NativeCode; // exactly the records written; null while the program cannot run on hardware
    uint8_t* RegisterMap;
    uint8_t* RegisterMapHigh; // second half of the block
    uint32_t DeclarationId;
    uint32_t CannotRunOnHardware;
    uint16_t CannotRunReason; // VS_CANNOT_RUN_*: why the vertex engine cannot run the program
    uint16_t CannotRunOpcode; // the instruction a translator refused
    // ---- the variants
    uint32_t VariantCount;
    uint16_t VariantLimit; // 256 for handle 0, 4 for other handles
    uint16_t VariantSpare;
    uint32_t KeyLength; // words: 0, 11 or 21
    struct VS_VARIANT* FirstVariant;
    struct VS_VARIANT* ListHead; // most recently used; null until the list is used
    uint32_t Flags;              // VS_PROGRAM_*
    uint32_t VariantReserved;
};
// Flags of a program: its triangle strips are drawn in overlapping parts (the hardware-buffer draws).
inline constexpr uint32_t VS_PROGRAM_SPLIT_STRIPS = 0x1;
static_assert(sizeof(void*) != 4 || sizeof(VS_PROGRAM) == 56);
static_assert(sizeof(void*) != 4 || offsetof(VS_PROGRAM, CannotRunOnHardware) == 20);

// ---- flow records and flow tables
// Kinds of flow-table entries.
inline constexpr uint8_t VS_FLOW_RETURN = 0;
inline constexpr uint8_t VS_FLOW_LOOP = 1;
inline constexpr uint8_t VS_FLOW_LABEL = 2;
inline constexpr uint16_t VS_FLOW_UNRESOLVED = 0xFFFF;
inline constexpr uint16_t VS_FLOW_UNCONDITIONAL = 16; // condition register of a plain CALL
inline constexpr uint32_t VS_FLOW_NONE = 0xFFFFFFFF;  // no entry / no room

// Third-word flow marks.
inline constexpr uint32_t NVS_FLOW_SOURCE = 0x4000000;
inline constexpr uint32_t NVS_FLOW_IF = 0x200000;
inline constexpr uint32_t NVS_FLOW_ELSE = 0x400000;
inline constexpr uint32_t NVS_FLOW_END_IF = 0x800000;
inline constexpr uint32_t NVS_FLOW_TARGET = 0x8000000;
inline constexpr uint32_t NVS_FLOW_MAIN_END = 0x40000000;
// First-word fields of flow records.
inline constexpr uint32_t NVS_FLOW_ACTIVE = 0xFF;       // IF, ELSE, CALL, CALLNZ and RET; 0 on no-op targets
inline constexpr uint32_t NVS_FLOW_CALL_BIT = 1u << 25; // CALL, CALLNZ and RET
// Fourth-word bits of macro sequences.
inline constexpr uint32_t NVS_SEQ_MORE = 0x20;
inline constexpr uint32_t NVS_SEQ_LAST_M3x2 = 0x40;
inline constexpr uint32_t NVS_SEQ_LAST_M3 = 0x80;  // M4x3, M3x3
inline constexpr uint32_t NVS_SEQ_LAST_M4 = 0x100; // M4x4, M3x4

// The entry {kind, key}: label entries are shared per label number, every other kind is added anew. Returns
// the entry index, or VS_FLOW_NONE when the table is full.
uint32_t FindOrAddFlowEntry(VS_COMPILE_STATE* state, uint8_t kind, uint16_t key);
// The last entry with kind loop and an unresolved target, or VS_FLOW_NONE.
uint32_t FindInnermostOpenLoop(const VS_COMPILE_STATE* state);
// Adds {boolean register, sense}; returns the index, or VS_FLOW_NONE when the table is full.
uint32_t AddIfTableEntry(VS_COMPILE_STATE* state, uint16_t boolRegister, uint8_t sense);
// The nine-bit second flow-table index of a CALL, CALLNZ or loop-end record, and that of a loop-start record.
void SetFlowSecondIndex(NATIVE_VS_INSTR* record, uint32_t index);
uint32_t GetFlowSecondIndex(const NATIVE_VS_INSTR* record);
void SetLoopEntryIndex(NATIVE_VS_INSTR* record, uint32_t index);
uint32_t GetLoopEntryIndex(const NATIVE_VS_INSTR* record);

// ---- compile operations (CONTEXT_3D_OPS slot 12)
uint32_t CompileVertexShader(HAL_CONTEXT* context, void* args);
uint32_t CompileVertexShaderSw(HAL_CONTEXT* context, void* args);
// Frees a program with everything it holds; clears the entry's program and in-use flag.
void FreeVertexProgram(VS_OBJECT_ENTRY* entry);
// Frees a software record with its CPU program and output-format block; clears the entry's field.
void FreeVertexSwRecord(VS_OBJECT_ENTRY* entry);
VS_TRANSLATE_WORK* GetVsTranslateWork(HAL_CONTEXT* context);

// A walk over a program's instructions: each one decoded and handed to TranslateDecodedVertexInstruction. Refused
// and Failed carry the compile's result, CannotRun the reason | opcode << 16.
enum class VS_WALK { Done, CannotRun, Refused, Failed };
struct VS_WALK_RESULT {
    VS_WALK Kind;
    uint32_t Code;
};
// Notes a written output, checks the registers and the declaration count, and translates at the cursor.
VS_WALK_RESULT TranslateDecodedVertexInstruction(CONTEXT_3D* context, VS_COMPILE_STATE* state,
                                                 const SHADER_OPCODE_ROW* row, SHADER_INSN_DECODED* insn,
                                                 NATIVE_VS_INSTR** cursor);
// Walks a program from source, translating at *cursor (the scratch's start on entry, one past the last record
// on return).
using VS_INSTRUCTION_WALK = VS_WALK_RESULT (*)(HAL_CONTEXT* hal, CONTEXT_3D* context, VS_COMPILE_STATE* state,
                                               void* source, NATIVE_VS_INSTR** cursor);
// Compiles a vs_2_0 program whose instructions come from walk into the entry of the handle (which must exist):
// any older program freed, a new one made, then the compile as for a token stream without a declaration or
// create flags. 0 (also when the program is marked cannot-run-on-hardware), 1 refused, 3 out of memory, 4.
uint32_t CompileVertexShaderWalk(HAL_CONTEXT* context, int32_t handle, VS_INSTRUCTION_WALK walk, void* source);

// ---- operand encoders: 1 encoded, 0 refused. Each may advance the cursor past a helper record.
uint32_t EncodeOneSource(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor);
uint32_t EncodeTwoSource(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor);
uint32_t EncodeThreeSource(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor);
// Sets the opcode of the record under the cursor and moves to the next one.
void AdvanceNativeCursor(SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor, uint32_t nativeOpcode);
// Fills the variant-key mask from the written outputs (kind is the HAL_CONTEXT's).
void BuildVariantKeyMask(VS_COMPILE_STATE* state, uint32_t contextKind);

// ---- translators (column A)
uint32_t TranslateVsNop(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsMov(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsAdd(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsMad(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsMul(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsRcp(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsRsq(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsDp3(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsDp4(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsMin(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsMax(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsSlt(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsSge(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsExp(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsLog(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsLit(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsDst(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsFrc(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsMova(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsThreeSource(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsDcl(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsDef(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsDefi(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsDefb(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);

// Macro expansions (vs_translate_macros.cpp) and flow control (vs_translate_flow.cpp).
uint32_t TranslateVsSub(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsAbs(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsPow(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsNrm(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsLrp(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsCrs(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsSgn(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsM4x4(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsM4x3(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsM3x4(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsM3x3(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsM3x2(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsExpp(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsLogp(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsSinCos(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsFrcExpand(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsArl(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsDph(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsFlr(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsSwz(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsIf(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsElse(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsEndIf(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsRep(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsEndRep(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsLoop(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsEndLoop(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsCall(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsCallNz(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsRet(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
uint32_t TranslateVsLabel(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**);
