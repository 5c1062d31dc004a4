// The pixel shader compiler: intermediate records, the compile state with its register model, the state
// key, the encoders that fill records, the preparation steps around every emitter, and the create and
// delete operations of slots 18 and 23.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_native.h"
#include "UserModeDX/shader/shader_decode.h"
#include "UserModeDX/state/state_services.h"

struct CONTEXT_3D;
struct PS_OBJECT_ENTRY;

// ---- the intermediate record: an instruction in native form plus what the link needs to place it
struct SHADER_IR_RECORD {
    NATIVE_PS_INSTR Instr;
    uint32_t Flags;  // PS_IR_*
    uint32_t Flags2; // PS_IR2_*
    uint16_t DstNumber;
    uint16_t DstKind; // PS_KIND_*
    uint32_t DstClass;
    struct {
        uint16_t Number;
        uint16_t Kind;
    } Src[3];
    uint32_t SrcClass[3];
};
static_assert(sizeof(SHADER_IR_RECORD) == 56);

inline constexpr uint32_t PS_SCRATCH_BYTES = 12800;
inline constexpr uint32_t PS_SCRATCH_RECORDS = PS_SCRATCH_BYTES / sizeof(SHADER_IR_RECORD);
static_assert(PS_SCRATCH_RECORDS == 228);

// IR flags.
inline constexpr uint32_t PS_IR_PHASE_MASK = 0x3;
inline constexpr uint32_t PS_IR_FETCH = 0x8;
inline constexpr uint32_t PS_IR_SRC0 = 0x10; // source k: 0x10 << k
inline constexpr uint32_t PS_IR_READS_CONSTANT = 0x800;
inline constexpr uint32_t PS_IR_SRC0_TEXTURE = 0x1000; // source k: 0x1000 << k
inline constexpr uint32_t PS_IR_WRITES_OUTPUT = 0x8000;
inline constexpr uint32_t PS_IR_DST = 0x10000;
inline constexpr uint32_t PS_IR_RENAMED_SRC0 = 0x20000; // source k: 0x20000 << k, set by the renaming pass
inline constexpr uint32_t PS_IR_TEXTURE_MOVE_KEPT = 1u << 28;
inline constexpr uint32_t PS_IR_PARTIAL_PRECISION = 1u << 27;
inline constexpr uint32_t PS_IR_LAST = 1u << 31;
// IR flags 2.
inline constexpr uint32_t PS_IR2_DOT_PRODUCT = 0x8;
inline constexpr uint32_t PS_IR2_BIASED_TEXTURE = 0x10;

// Register kinds the lookup answers.
enum PS_REGISTER_KIND : uint32_t {
    PS_KIND_TEMP = 0,
    PS_KIND_INPUT = 1,
    PS_KIND_CONSTANT = 2,
    PS_KIND_TEXTURE = 3,
    PS_KIND_COLOR_OUT = 8,
    PS_KIND_DEPTH_OUT = 9,
    PS_KIND_FETCH_SLOT = 33,
    PS_KIND_LITERAL = 34,
    PS_KIND_DRIVER_CONSTANT = 35,
    PS_KIND_DRIVER_TEXTURE = 36,
};
inline constexpr uint32_t PS_REGTYPE_DRIVER_TEXTURE = 36; // the driver-internal register type
inline constexpr uint32_t PS_REGTYPE_LAST = 36;

// Native destination flags of a decoded destination (SHADER_DST_DECODED::Work[PS_DST_WORK_FLAGS]).
inline constexpr uint32_t PS_DST_WORK_FLAGS = 0;
inline constexpr uint32_t PS_DSTFLAG_EXPORT = 0x1;        // -> Export
inline constexpr uint32_t PS_DSTFLAG_AUX21 = 0x2;         // -> AuxFlag21
inline constexpr uint32_t PS_DSTFLAG_FORMAT_FIXUP = 0x4;  // -> FormatFixup
inline constexpr uint32_t PS_DSTFLAG_NEGATE = 0x8;        // -> NegateResult
inline constexpr uint32_t PS_DSTFLAG_PASS_THROUGH = 0x20; // -> PassThrough

// ---- sizes of the register model
inline constexpr uint32_t PS_PHASES = 4;
inline constexpr uint32_t PS_MAX_NATIVE_TEMPS = 32;                  // N at most
inline constexpr uint32_t PS_TEMP_NUMBERS = 2 * PS_MAX_NATIVE_TEMPS; // one space of 2N numbers
inline constexpr uint32_t PS_TEXTURE_SLOTS = 40;                     // texture registers, fetch slots
inline constexpr uint32_t PS_LUMINANCE_SLOTS = 8;                    // slots 40 and up
inline constexpr uint32_t PS_D3D_TEMPS = 32;                         // r0 to r31
inline constexpr uint32_t PS_CONSTANTS = 32;                         // c0 to c31
inline constexpr uint32_t PS_INPUTS = 8;                             // v0 to v7
inline constexpr uint32_t PS_COLOR_OUTPUTS = 4;                      // oC0 to oC3
inline constexpr uint32_t PS_KEY_TEXTURES = 16;                      // texture registers the key holds
inline constexpr uint32_t PS_KEY_SAMPLERS = 8;
inline constexpr uint32_t PS_SAMPLERS = 16;
inline constexpr uint32_t PS_TEXCOORD_INPUTS = 16;
inline constexpr uint32_t PS_CARRIES = 32;
inline constexpr uint8_t PS_NO_PARTNER = 0xFF;
inline constexpr uint8_t PS_SLOT_FREE = 0xFF;
// Dependency area: locations 0 to 39, the luminance slots 40 to 47, then one entry per temporary number.
inline constexpr uint32_t PS_DEP_TEMP_BASE = PS_TEXTURE_SLOTS + PS_LUMINANCE_SLOTS;
inline constexpr uint32_t PS_DEP_ENTRIES = PS_DEP_TEMP_BASE + PS_TEMP_NUMBERS;
// Texture-register numbers the link maps: the fetch slots and the luminance values carried into the next phase.
inline constexpr uint32_t PS_LINK_TEXTURE_REGISTERS = PS_TEXTURE_SLOTS + PS_LUMINANCE_SLOTS;

// Use codes of the allocators.
inline constexpr uint8_t PS_USE_FREE = 0;
inline constexpr uint8_t PS_USE_ONE_INSTRUCTION = 1;
inline constexpr uint8_t PS_USE_DEFINED = 2;
inline constexpr uint8_t PS_USE_NATIVE = 4;

// One entry of a register map.
struct PS_REG_MAP_ENTRY {
    uint8_t State;     // 0 free, else the allocator's use code
    uint8_t Location;  // native register or slot
    uint8_t Kind;      // bank: 0 temporary, 3 fetch slot, 36 driver texture register
    uint8_t D3DNumber; // phase 0 temporaries: the Direct3D rN the number serves
    uint8_t Valid;     // the entry holds a native location (for kind 36: coordinates loaded)
    uint8_t DefCount;  // definitions in the phase
};
static_assert(sizeof(PS_REG_MAP_ENTRY) == 6);

struct PS_NATIVE_REG {
    uint8_t State;  // 0 free, 2 defined or reserved, else a use code
    uint8_t Held;   // the register number whose value lives here
    uint8_t Format; // 0, 1, 2, or 3 not fixed
    uint8_t Partner;
    uint32_t Half;
    uint8_t Paired; // bit 0
    uint8_t Spare[3];
};

struct PS_INPUT_MAP {
    uint8_t Kind;
    uint8_t Location;
    uint8_t Class;
};

struct PS_CARRY_RECORD {
    uint8_t Register;
    uint8_t Type; // 0 temporary, 3 texture register
    uint8_t KeyRegister;
    uint8_t KeyType;
    uint8_t KeyVersion;
    uint8_t Kind; // 1 a carried value, 2 a coordinate or fetch result
    uint8_t Format;
    uint8_t Index;
    uint8_t Slot;
};
static_assert(sizeof(PS_CARRY_RECORD) == 9);

struct PS_PAIR_ENTRY {
    uint8_t Partner; // PS_NO_PARTNER for none
    uint32_t Half;
    uint8_t Flags; // bit 0 paired, bit 1 pair in use
};
inline constexpr uint8_t PS_PAIR_PAIRED = 1, PS_PAIR_IN_USE = 2;

struct PS_TEX_SLOT {
    uint8_t Coordinate;
    uint8_t Kind; // 4 when filled
    uint8_t Flags;
    uint8_t Texture; // PS_SLOT_FREE when free
    uint8_t Extra;
};
static_assert(sizeof(PS_TEX_SLOT) == 5);

struct PS_PHASE_RECORD {
    uint8_t One;
    uint8_t Phase;
    uint8_t Two;
    uint32_t Zero;
};

struct PS_STATE_KEY {
    uint64_t TextureBits; // 7 << 3n per texture register n used
    uint16_t TextureMask;
    uint8_t TextureUsed[PS_KEY_TEXTURES]; // 0xFF when used
    uint8_t Sampler[PS_KEY_SAMPLERS];     // 0xFF for every sampler of the adapter
    uint8_t SamplerMask;
    uint8_t LinkBytes[9]; // the variants' own bytes
    uint16_t TextureMask2;
    uint16_t Flags; // PS_KEY_*
};
static_assert(sizeof(PS_STATE_KEY) == 48);
inline constexpr uint16_t PS_KEY_KNOWN_STREAM = 0x2;
inline constexpr uint16_t PS_KEY_SUBSTITUTED = 0x8;
inline constexpr uint16_t PS_KEY_KIND8 = 0x10;
inline constexpr uint16_t PS_KEY_FROM_TREE = 0x10; // built from a program tree: the same bit as a kind-8 context's
inline constexpr uint16_t PS_KEY_PATTERN = 0x26;

// Compile-state flags word.
inline constexpr uint32_t PS_STATE_KILL = 0x2;       // the program kills pixels
inline constexpr uint32_t PS_STATE_ONE_SLOT = 0x200; // the link's last retry: constants in the one-slot mode
inline constexpr uint32_t PS_STATE_SUBSTITUTED = 0x400;
inline constexpr uint32_t PS_STATE_PATTERNS = 0x1800;
inline constexpr uint32_t PS_STATE_CLEARED_EACH = 0x4000;
inline constexpr uint32_t PS_STATE_KNOWN_STREAM = 0x8000;
inline constexpr uint32_t PS_STATE_RETRY = 0x10000;
inline constexpr uint32_t PS_STATE_CONSTANT_PRODUCT = 0x2000; // the constant-product pattern was rewritten
// More flags.
inline constexpr uint32_t PS_MORE_DEPTH_WRITTEN = 0x1;
inline constexpr uint32_t PS_MORE_CMP = 0x4;
inline constexpr uint32_t PS_MORE_POSITION_MAPPED = 0x8;
// 16-bit flags.
inline constexpr uint16_t PS_F16_READS_V0 = 0x1;
inline constexpr uint16_t PS_F16_OVERFLOW = 0x40;
inline constexpr uint16_t PS_F16_FINAL_MOV = 0x80;
inline constexpr uint16_t PS_F16_PRODUCT_ALPHA = 0x100; // the constant product also wrote alpha
inline constexpr uint16_t PS_F16_POW_CONSTANTS = 0x200; // the POW emitter asks for the constant adjustment

inline constexpr uint32_t PS_CONST_DEFINED = 3; // constant kind set by DEF
inline constexpr uint8_t PS_CONST_USED = 0x80;

// ---- the constant map: which native constant slot (16 bytes, two 8-byte half-slots) each constant takes
inline constexpr uint32_t PS_DRIVER_CONSTANTS = 69;                              // driver constants 0 to 68
inline constexpr uint32_t PS_CONST_ENTRIES = PS_DRIVER_CONSTANTS + PS_CONSTANTS; // then c0 to c31
inline constexpr uint32_t PS_HALF_SLOTS = 224;
inline constexpr uint32_t PS_CONST_SLOTS = 64;                 // slots a source select can name
inline constexpr uint32_t PS_CONST_SLOT_NONE = PS_CONST_SLOTS; // an allocation found no slot
inline constexpr uint8_t PS_CONST_ENTRY_ALLOCATED = 0x80;
inline constexpr uint8_t PS_CONST_ENTRY_CHANNELS = 0x0F;
inline constexpr uint16_t PS_HALF_DRIVER_FIRST = 4; // kind word: first half of a driver constant
inline constexpr uint16_t PS_HALF_SECOND = 8;       // kind word: second half of a two-half constant
inline constexpr uint16_t PS_HALF_D3D = 0;          // kind word: a Direct3D constant

struct PS_CONST_ENTRY {
    uint16_t Slot;
    uint8_t Kind;  // allocation kind
    uint8_t Flags; // PS_CONST_ENTRY_*
};
static_assert(sizeof(PS_CONST_ENTRY) == 4);

// Per half-slot: the constant it belongs to, its kind word and its format word (the encoding).
struct PS_HALF_SLOT_TABLE {
    uint16_t Owner[PS_HALF_SLOTS];
    uint16_t Kind[PS_HALF_SLOTS];
    uint16_t Format[PS_HALF_SLOTS];
};

struct PS_CONST_MAP {
    uint8_t HalfSlotCount;
    PS_CONST_ENTRY Entries[PS_CONST_ENTRIES];
    PS_HALF_SLOT_TABLE Halves;
    uint64_t AllocMask; // half-slots the Direct3D constants occupy
};

// What the link leaves for the phase layout: per phase the instruction, fetch and value-carry counts and the
// input colour registers it reads (bit i: input i, 0 to 4), and the five words of carry data (word 0 one byte
// of value carries per phase, words 1 to 4 the texture registers each phase reads).
struct PS_LINK_LAYOUT {
    uint16_t Count[PS_PHASES];
    uint8_t Fetches[PS_PHASES];
    uint8_t Carries[PS_PHASES];
    uint8_t InputUse[PS_PHASES];
    uint32_t CarryData[5];
};

// The texture-coordinate descriptors of a link: what the patch for the bound textures keeps beside the
// variant's descriptor words.
struct PS_DESCRIPTOR_STATE {
    uint8_t HighestCoordinate; // coordinate inputs the program reads (below ps_2_0)
    uint8_t Count;             // descriptors in use, the shared ones included
    uint8_t ExtraSampler;      // the sampler of the bind state's extra descriptor
    uint8_t ExtraIndex;        // its descriptor index
    uint8_t SamplerCache[32];  // per sampler: its shared descriptor, 0xFF unknown
    // Per coordinate descriptor of a border-emulated sampler: 1 + the descriptor that delivers the same
    // coordinate (PS_BORDER_INDEX), and the component a projected read divides by (PS_BORDER_DIVIDE_SHIFT: 1 to 3
    // for y, z, w; 0 none); PS_BORDER_NONE when the coordinate is not delivered.
    uint8_t BorderCoordinate[PS_TEXTURE_SLOTS];
};
inline constexpr uint8_t PS_BORDER_NONE = 0;
inline constexpr uint8_t PS_BORDER_INDEX = 0x3F;
inline constexpr uint8_t PS_BORDER_DIVIDE_SHIFT = 6;

inline constexpr uint32_t PS_LINK_LOWER_RECORDS = 10;

struct PS_COMPILE_STATE {
    CONTEXT_3D* Context;
    uint16_t RecordCount;
    uint32_t VersionToken;
    int32_t Handle;
    uint8_t FrontSlot, FrontSlot2, BackSlot, BackSlot2; // texture-load slot counters
    SHADER_IR_RECORD* LatestUser[PS_TEMP_NUMBERS];      // latest record naming each temporary location

    // register model
    uint32_t NativeCount; // N in use (capability word 15, at most PS_MAX_NATIVE_TEMPS)
    uint32_t Linking;     // the link runs: temporary numbers start at 16
    PS_NATIVE_REG NativeTemp[PS_PHASES][PS_TEMP_NUMBERS];
    PS_NATIVE_REG FetchSlot[PS_PHASES][PS_TEXTURE_SLOTS];
    PS_NATIVE_REG DriverTexture[PS_TEXTURE_SLOTS];
    uint16_t NativeInUse[PS_PHASES];
    uint16_t VirtualInUse;
    PS_REG_MAP_ENTRY TempMap[PS_PHASES][PS_TEMP_NUMBERS];
    PS_REG_MAP_ENTRY TextureMap[PS_PHASES][PS_LINK_TEXTURE_REGISTERS];
    PS_REG_MAP_ENTRY DriverTextureMap[PS_TEXTURE_SLOTS];
    PS_INPUT_MAP Inputs[PS_INPUTS];
    PS_CARRY_RECORD Carry[PS_PHASES][PS_CARRIES];
    uint8_t CarryCount[PS_PHASES];
    uint8_t CarrySlot[PS_PHASES];
    uint8_t LastWritePhase[PS_TEMP_NUMBERS];
    PS_PAIR_ENTRY Pairs[PS_PHASES][PS_TEMP_NUMBERS]; // the link's pair table (LinkPairTable), per compile
    uint8_t LinkTextureByte[PS_TEXTURE_SLOTS];       // the link's per-texture-register byte

    uint8_t Renumber[PS_D3D_TEMPS][2]; // per rN: temporary number, allocated

    // constants
    float ConstValues[PS_CONSTANTS][4];
    uint16_t ConstKind[PS_CONSTANTS];
    uint8_t ConstBytes[PS_CONSTANTS][4]; // byte 0: components read
    uint8_t ConstMap[PS_CONSTANTS];      // bit 7 used
    uint8_t UsedConstants[PS_CONSTANTS];
    uint32_t UsedConstantCount;

    uint32_t Flags; // PS_STATE_*
    PS_TEX_SLOT TexSlots[PS_TEXTURE_SLOTS];
    PS_PHASE_RECORD Phases[PS_PHASES];
    uint32_t MoreFlags; // PS_MORE_*
    PS_STATE_KEY* Key;
    uint16_t ExtraInputs;
    uint8_t HighestTexture;
    uint16_t Flags16;                             // PS_F16_*
    uint8_t TexcoordInput[PS_TEXCOORD_INPUTS][2]; // component mask, component count
    uint32_t IdentitySwizzles[8];
    uint16_t PositionInput;
    uint16_t CodeWords;
    uint32_t DirectTextureRegisters;   // texture operands are addressed directly
    uint32_t ColorOutputMask;          // channels of the colour output written (the link)
    uint8_t SamplerType[PS_SAMPLERS];  // texture type a sampler was declared with (0 undeclared)
    uint8_t HighestSampler;            // highest declared sampler number + 1
    uint8_t DeclaredTexcoords;         // highest declared texture-coordinate register + 1
    uint8_t ProductConstants[2];       // the constant-product pattern: the MUL's constant, then the MOV's
    uint32_t KillMask;                 // texture registers already killed
    uint32_t ExtraInputSources;        // per extra coordinate input n, bits 3n to 3n + 2: the coordinate it repeats
    uint8_t AltSampler, AltCoordinate; // the sampler and coordinate of the alternative kill list (kind-8 contexts)
    uint8_t PadCount;                  // matrix rows waiting for their completing instruction
    uint8_t Pads[3];                   // their source modifiers
    PS_CONST_MAP ConstLayout;          // the link's constant slots
    PS_LINK_LAYOUT LinkLayout;         // the link's phase counts
    PS_DESCRIPTOR_STATE Descriptors;   // the link's texture-coordinate descriptors
    SHADER_IR_RECORD LinkLowerArea[PS_LINK_LOWER_RECORDS]; // what the lowering of one record writes

    // dependency work area
    uint32_t Depth[PS_DEP_ENTRIES][4];
    uint32_t ColorDepth[4];
};

// The create-record flags of a pixel shader.
inline constexpr uint32_t PS_CREATE_BUILT_IN = 0x1;
inline constexpr uint32_t PS_CREATE_FLAG4 = 0x10;

// ---- the register model
uint32_t AllocPixelTempRegister(HAL_CONTEXT* context, PS_COMPILE_STATE* state, uint32_t useCode);
void FreePixelTempRegister(PS_COMPILE_STATE* state, uint32_t number, uint32_t phase);
void ReleaseInstructionTemps(HAL_CONTEXT* context, PS_COMPILE_STATE* state, uint32_t phase);
uint32_t AllocNativeTemp(HAL_CONTEXT* context, PS_COMPILE_STATE* state, uint32_t phase, uint32_t useCode);
void FreeNativeTemp(PS_COMPILE_STATE* state, uint32_t reg, uint32_t phase);
uint32_t GetNativeTempForD3DTemp(CONTEXT_3D* context, PS_COMPILE_STATE* state, uint32_t phase, SHADER_IR_RECORD* record,
                                 uint32_t number);
PS_CARRY_RECORD* AppendCarryRecord(PS_COMPILE_STATE* state, uint32_t phase, uint32_t reg, uint32_t type,
                                   uint32_t keyRegister, uint32_t keyType, uint32_t keyVersion);
uint32_t FindCarryRecord(PS_COMPILE_STATE* state, uint32_t phase, uint32_t reg, uint32_t type, uint32_t version,
                         PS_CARRY_RECORD** record);
PS_PAIR_ENTRY* PairNativeTemp(HAL_CONTEXT* context, uint32_t reg, PS_COMPILE_STATE* state, uint32_t phase,
                              uint32_t mode);
uint64_t GetPairHalves(HAL_CONTEXT* context, uint32_t reg, PS_COMPILE_STATE* state, uint32_t phase, uint32_t mode);
void UnpairNativeTemp(uint32_t reg, PS_COMPILE_STATE* state, uint32_t phase);
uint32_t NativeRegFormat(PS_COMPILE_STATE* state, uint32_t phase, uint32_t reg, uint32_t bank);
// Small register-model rules its users also apply in place:
// 2 when the program's version word is the undecided one (0xFFFFFFFC), else 0.
uint32_t UndecidedFormatDefault(const PS_COMPILE_STATE* state);
// The channels the instruction writes (bits of its write mask).
uint32_t CountWriteMaskChannels(const NATIVE_PS_INSTR& instruction);
// The distinct channels source `source` (0 to 2) reads through its swizzle; 0 for another source number.
uint32_t CountSourceChannels(const NATIVE_PS_INSTR& instruction, uint32_t source);
// 1 when the stage that texture-coordinate descriptor word `descriptor` names (bits 9-12) holds a texture of a
// signed (bump or normal-map) internal format: 0x1025, 0x1026, 0x2040, 0x2041, 0x2042 or 0x204D.
uint32_t StageHasHighPrecisionFormat(CONTEXT_3D* context, uint32_t descriptor);
// In phase 0, after record `record` (IR flags bit 21, a copied coordinate) was emitted as `emitted`: a coordinate
// the descriptor word says is sampled directly with four components needs no format fix-up, which is cleared.
// 1 when it cleared it.
uint32_t ClearFormatFixupForFullCoordinate(uint32_t phase, const SHADER_IR_RECORD& record, uint32_t descriptor,
                                           NATIVE_PS_INSTR* emitted);
// The first temporary number the allocator hands out past its range: none was free.
uint32_t PixelTempNone(const PS_COMPILE_STATE* state);

// ---- register maps
void MapShaderRegister(CONTEXT_3D* context, PS_COMPILE_STATE* state, uint32_t type, uint32_t number, uint32_t kind,
                       uint32_t location, uint32_t cls, uint32_t phase);
// 1, or 0 when the number lies outside the register's table (kind, location and class are then not written).
uint32_t LookupShaderRegister(PS_COMPILE_STATE* state, uint32_t type, uint32_t number, uint32_t* kind,
                              uint32_t* location, uint32_t* cls, uint32_t phase);
PS_NATIVE_REG* GetRegisterUseRecord(PS_COMPILE_STATE* state, uint32_t kind, uint32_t phase);
void SetRegisterUseRecord(CONTEXT_3D* context, PS_COMPILE_STATE* state, uint32_t kind, uint32_t location, uint32_t cls,
                          uint32_t reg, uint32_t useKind, uint32_t phase);
void ShaderHookNoOp();

// ---- encoders
SHADER_DST_DECODED* SetDecodedDst(SHADER_DST_DECODED* dst, uint32_t type, uint32_t number, uint32_t modifier,
                                  uint32_t shift, uint32_t writeMask, uint32_t extra);
SHADER_SRC_DECODED* SetDecodedSrc(SHADER_SRC_DECODED* src, uint32_t type, uint32_t number, uint32_t modifier,
                                  uint32_t x, uint32_t y, uint32_t z, uint32_t w);
void EncodeDstModifiers(const SHADER_DST_DECODED* dst, SHADER_IR_RECORD* record);
void EncodeSrc0Modifiers(const SHADER_SRC_DECODED* src, SHADER_IR_RECORD* record);
void EncodeSrc1Modifiers(const SHADER_SRC_DECODED* src, SHADER_IR_RECORD* record);
void EncodeSrc2Modifiers(const SHADER_SRC_DECODED* src, SHADER_IR_RECORD* record);
uint32_t EncodeDstRegister(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record,
                           PS_COMPILE_STATE* state);
uint32_t EncodeSrc0Register(SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record, PS_COMPILE_STATE* state);
uint32_t EncodeSrc1Register(SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record, PS_COMPILE_STATE* state);
uint32_t EncodeSrc2Register(SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record, PS_COMPILE_STATE* state);
uint32_t BuildUnaryNativeInstr(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record);
uint32_t BuildBinaryNativeInstr(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record);
uint32_t BuildTernaryNativeInstr(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* record);
// The record at the cursor when the scratch has room for it, else null: every emitter writes through this.
SHADER_IR_RECORD* ReservePixelRecord(HAL_CONTEXT* context, SHADER_IR_RECORD* cursor);

// ---- preparation around the emitters
uint32_t ComputeDependencyDepth(SHADER_INSN_DECODED* insn);
void RecordDependencyDepth(SHADER_INSN_DECODED* insn);
// 1, or 0 when a coordinate load could not be emitted.
uint32_t PrepareSources(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor,
                        uint32_t sourceCount);
// 1 finish the destination after the emit, 0 not; PS_PREPARE_FAILED when a move could not be emitted.
inline constexpr uint32_t PS_PREPARE_FAILED = 2;
uint32_t PrepareDestination(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t FinishDestination(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* start,
                           SHADER_IR_RECORD** cursor);
uint32_t SourceComponentMask(const SHADER_INSN_DECODED* insn, uint32_t source);
uint32_t ReadsThreeTextureOperands(HAL_CONTEXT* context, PS_COMPILE_STATE* state, const SHADER_INSN_DECODED* insn);
// The slot index, or PS_SLOT_FREE when no slot is left or the texture register lies outside the key.
uint32_t AddTextureLoadSlot(PS_COMPILE_STATE* state, uint32_t coordinate, uint32_t texture, uint32_t flagA,
                            uint32_t fromFront, uint32_t flagB, uint32_t flagC, uint32_t extra);
void SetTextureSlotKind(PS_COMPILE_STATE* state, uint32_t slot, uint32_t kind);
uint32_t IsTextureRegisterLoaded(PS_COMPILE_STATE* state, uint32_t texture);

// ---- the small tools every pixel emitter shares
inline PS_COMPILE_STATE* PsStateOf(const SHADER_INSN_DECODED* insn) {
    return static_cast<PS_COMPILE_STATE*>(insn->CompileState);
}
// The version token of the program being compiled; 0 without a compile state.
inline uint32_t PsVersionOf(const SHADER_INSN_DECODED* insn) {
    const PS_COMPILE_STATE* state = PsStateOf(insn);
    return state != nullptr ? state->VersionToken : 0;
}
inline bool PsHasSource(const SHADER_INSN_DECODED* insn, uint32_t source) {
    return (insn->Present & (SHADER_HAS_SRC0 << source)) != 0;
}
// Presence of a synthetic instruction: the destination and the first one, two or three sources.
inline constexpr uint32_t PS_PRESENT_DST_SRC1 = SHADER_HAS_DST | SHADER_HAS_SRC0;
inline constexpr uint32_t PS_PRESENT_DST_SRC2 = PS_PRESENT_DST_SRC1 | (SHADER_HAS_SRC0 << 1);
inline constexpr uint32_t PS_PRESENT_DST_SRC3 = PS_PRESENT_DST_SRC2 | (SHADER_HAS_SRC0 << 2);
// A decoded instruction of an expansion: the compile-state link and the depth of the instruction it serves.
SHADER_INSN_DECODED PsSyntheticInsn(const SHADER_INSN_DECODED* insn, uint32_t opcode, uint32_t present);
// A fill of WritePixelRecord: fill the source's swizzle by the record's own write mask (else the channel mask
// given, or 0 for none).
inline constexpr uint32_t PS_FILL_BY_WRITE_MASK = 0x10;
using PS_RECORD_BUILDER = uint32_t (*)(HAL_CONTEXT*, SHADER_INSN_DECODED*, SHADER_IR_RECORD*);
// Builds one record at the cursor with the builder, sets its opcode, fills its source swizzles and adds the IR
// flags; advances the cursor. 1, or 0 when the scratch is full or the builder refuses.
uint32_t WritePixelRecord(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor,
                          PS_RECORD_BUILDER build, uint32_t opcode, uint32_t fill0, uint32_t fill1, uint32_t fill2,
                          uint32_t irFlags = 0, uint32_t flags2 = 0);
// Native CMP: slot 1 >= 0 ? slot 0 : slot 2.
uint32_t WritePixelCmp(HAL_CONTEXT* hal, const SHADER_INSN_DECODED* insn, const SHADER_DST_DECODED& dst,
                       const SHADER_SRC_DECODED& chosen, const SHADER_SRC_DECODED& tested,
                       const SHADER_SRC_DECODED& otherwise, SHADER_IR_RECORD** cursor);
// Runs an emitter body and puts the cursor back when it fails part way.
template <typename F> uint32_t EmitAtomically(SHADER_IR_RECORD** cursor, F body) {
    SHADER_IR_RECORD* const start = *cursor;
    if (body() == 0) {
        *cursor = start;
        return 0;
    }
    return 1;
}

// ---- decoding of pixel instructions
// Decodes the instruction after *cursor, never reading at or past end. 0 decoded (or an end, comment or
// phase token), 1 refused.
uint32_t DecodeShaderInstruction(HAL_CONTEXT* context, const uint32_t** cursor, const uint32_t* end,
                                 SHADER_INSN_DECODED* insn, const SHADER_OPCODE_ROW** row, uint32_t* sourceCount);
// Maps a decoded source that reads the position register onto the texture-coordinate input that stands for
// it. 1, or 0 when no input is left.
uint32_t MapPositionInput(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_SRC_DECODED* src);
// Whether a ps_2_0 register of the type and Direct3D number may be named (a destination, or a source).
bool PixelRegisterAllowed(HAL_CONTEXT* context, uint32_t type, uint32_t number, bool destination);
uint32_t IsCancellingAddPair(HAL_CONTEXT* context, const SHADER_INSN_DECODED* first, const SHADER_INSN_DECODED* second);
uint32_t OrderCoIssuePair(const SHADER_INSN_DECODED* first, const SHADER_INSN_DECODED* second);

// ---- pixel columns of the opcode table: checks (1 accepts, 0 refuses) and emitters (1 written, 0 failed with
// the cursor where it was)
uint32_t CheckPsStandard(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t CheckPsAccept(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t CheckPsMov(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t CheckPsDp3(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t CheckPsCompare(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// Records the DEF values in the compile state and asks for the constant's native slot.
uint32_t CheckPsDef(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// The constant allocator's slot for a DEF constant: none is reserved yet (0).
uint32_t RequestDefConstantSlot(CONTEXT_3D* context, PS_COMPILE_STATE* state, const float* values,
                                uint32_t belowVersion2, uint32_t mask, uint32_t stateFlag);
uint32_t EmitPsNop(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsDef(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsMov(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsAdd(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsSub(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsMad(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsMul(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsDp3(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsDp4(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsFrc(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsMin(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsMax(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsSge(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsSltFragment(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsCnd(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsAbs(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsCmp(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsLrp(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// M4x4, M4x3, M3x4, M3x3 and M3x2: one dot product per row of the matrix operand.
uint32_t CheckPsMatrix(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsMatrix(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t CheckPsNrm(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsNrm(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsFlr(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsDph(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t CheckPsCrs(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsCrs(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsPow(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// LIT and DST by the ARB_fragment_program definitions, from the two driver constants PS_DCONST_LIT_BOUNDS and
// PS_DCONST_LIT_POWER.
uint32_t EmitPsLit(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsDst(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsRcp(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsRsq(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsExp(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsLog(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// DCL: v0 and v1, texture registers and samplers within the adapter's counts; the emitter records the
// declared mask of a texture coordinate and the texture type of a sampler, and writes nothing.
uint32_t CheckPsDcl(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsDcl(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// SINCOS by its series (sources 1 and 2 the coefficient constants): x = cos, y = sin; also writes z.
uint32_t EmitPsSinCos(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsBem(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsDp2Add(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// The driver's three-source operations 0x62 to 0x64: one ternary record each.
uint32_t EmitPsDriverTernary(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// SWZ of programs from text: a MAD with constant register 0 = (0, -1, 1, 0.5).
uint32_t EmitPsSwz(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// SIN and COS of programs from text: range reduction through constant register 1 = (pi, 0.5, 2 pi, 1 / (2 pi)),
// then SINCOS with the instruction's sources 1 and 2.
uint32_t CheckPsSinCosScalar(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsSin(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsCos(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// The two emitters of the lowering: a ternary record of native opcode 11 (filled as BEM) and a unary sRGB
// conversion (native opcode 15) filled by all channels.
uint32_t EmitPsTernary11(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsSrgbToLinear(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);

// ---- pixel columns of the texture rows
inline constexpr uint32_t PS_PADS = 3;
uint32_t CheckPsTexcoord(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t CheckPsTexkill(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t CheckPsTex(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// ps_1_1 to ps_1_3 texture-address instructions: destination tN, source tM with M below N.
uint32_t CheckPsTexturePair(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t CheckPsTexturePairSpec(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// As the pair check, for versions 1.2 and 1.3 only.
uint32_t CheckPsTexturePair12(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t CheckPsTexM3x2Depth(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t CheckPsTexDepth(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsTexcoord(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsTexkill(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsTex(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsTexReg2(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// TEXM3x2PAD and TEXM3x3PAD: the source modifier joins the pad list (three at most); no record.
uint32_t EmitPsTexPad(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsTexM3x2Tex(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsTexM3x3Tex(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsTexDepth(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsTexM3x2Depth(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// TEXBEM and TEXBEML: the bumped coordinate (and for TEXBEML the luminance, in a slot of its own from 40 on)
uint32_t EmitTexBem(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor, uint32_t luminance);
uint32_t EmitPsTexBem(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// TEXDP3 and TEXDP3TEX: tM . tN's coordinate, and for TEXDP3TEX the fetch at (dot, 0, 0)
uint32_t EmitTexDp3(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor, uint32_t fetch);
uint32_t EmitPsTexDp3(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitPsTexM3x3(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// TEXM3x3SPEC and TEXM3x3VSPEC: the reflection 2 (N.E) N - (N.N) E fetched
uint32_t EmitPsTexM3x3Spec(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
// The fetch of TEXM3x2TEX: two rows into a temporary and a back slot fetched from it. The back slot, or
// PS_SLOT_FREE when the rows could not be written.
uint32_t ReserveMatrixRows2(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_INSN_DECODED* insn,
                            SHADER_IR_RECORD** cursor);
// The three rows of the TEXM3x3 family into temporary `temp`; *slot gets the back slot taken (of kind
// `slotKind`). 1, or 0 when a slot, a pad or a record is missing.
uint32_t EmitMatrixRows3(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_INSN_DECODED* insn, uint32_t* slot,
                         uint32_t temp, SHADER_IR_RECORD** cursor, uint32_t slotKind);

// ---- the compile
void ResetPixelCompileState(HAL_CONTEXT* context, PS_COMPILE_STATE* state);
// 0 emitted or dropped, 1 refused, 7 retry.
uint32_t TranslatePixelInstruction(HAL_CONTEXT* context, const SHADER_OPCODE_ROW* row, SHADER_INSN_DECODED* insn,
                                   SHADER_IR_RECORD** cursor, uint32_t sourceCount);
uint32_t MarkFinalPixelRecord(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD* cursor);
void RegisterLibraryShader(HAL_CONTEXT* context, PS_OBJECT_ENTRY* entry, int32_t handle, uint32_t index);
void MatchProgramLibrary(HAL_CONTEXT* context, PS_OBJECT_ENTRY* entry, int32_t handle);
PS_OBJECT_ENTRY* FindPixelShaderEntry(CONTEXT_3D* context, int32_t handle);
// A source of decoded instructions: it decodes every instruction of its program into insn (whose kind and
// compile state it keeps) and translates it at the cursor. 0 done, otherwise the compile's failure code.
using PS_INSTRUCTION_WALK = uint32_t (*)(HAL_CONTEXT* context, void* source, SHADER_INSN_DECODED* insn,
                                         SHADER_IR_RECORD** cursor);
// Compiles a ps_2_0 program whose instructions come from walk instead of a token stream into the entry of the
// handle: the entry made ready as for a stream, the compile state reset, the walk, the final-record mark
// (slot 24), no post pass, the code kept with its constant list and the key's samplers, key flag
// PS_KEY_FROM_TREE. 0, 1 refused (the entry is left empty), 3 out of memory.
uint32_t CompilePixelShaderWalk(HAL_CONTEXT* context, int32_t handle, PS_INSTRUCTION_WALK walk, void* source);

// The program library of a 3D context: per program the offset and size in bytes of its token stream in the
// data block, and the program linked ahead of time. A built-in entry registered by handle carries its program
// ready-linked: the instruction words (four per instruction) at CodeOffset of the data block, phase after phase,
// the phase that holds the final instruction (1 to 4), the texture-coordinate descriptors, the control words of
// registers 0x1FF0 and 0x1FF4 and the four phase words; and its DEF constants: ConstCount register numbers (32-bit,
// -1 for a slot without one) at ConstOffset, then four floats per register. A program matched by its tokens is
// installed as a variant from its key, descriptor and control words, counts and the code at CodeOffset (16 bytes
// an instruction; the last non-empty phase holds one instruction more than its count, stored minus one as the
// phase layout stores it).
inline constexpr uint32_t PS_LIBRARY_KEY_WORDS = 12;
inline constexpr uint32_t PS_LIBRARY_DESCRIPTORS = 40;
struct PS_LIBRARY_RECORD {
    uint32_t DataOffset;
    uint32_t Size; // bytes
    uint32_t Fields[2];
    uint32_t CodeOffset;                   // bytes into the data block
    uint16_t PhaseInstructions[PS_PHASES]; // registration: the end phase's count includes the final instruction
    uint8_t EndPhase;
    uint8_t DescriptorCount;
    uint16_t Descriptor[PS_LIBRARY_DESCRIPTORS];
    uint32_t ControlWord[2];
    uint32_t PhaseControl[PS_PHASES];
    uint32_t ConstOffset;
    uint32_t ConstCount;
    // The installed variant's words.
    uint32_t Key[PS_LIBRARY_KEY_WORDS];
    uint32_t KeyLength; // words of Key in use (the fixed-function program's key is shorter)
    uint8_t TexcoordInputs;
    uint8_t WritesDepth;
    uint8_t NonEmptyPhases;
    uint8_t Reserved;
    uint32_t CarryData[5];
    uint16_t RoundedTotal;
    uint16_t TotalMinusOne;
    uint16_t PhaseCount[PS_PHASES]; // stored minus one for the last non-empty phase, as the phase layout stores it
};
struct PS_PROGRAM_LIBRARY {
    const PS_LIBRARY_RECORD* Records;
    uint32_t Count;
    const uint8_t* Data;
    uint32_t DataSize;
    int32_t CurrentHandle; // the library's current record names this shader
};

// ---- what later modules provide
uint32_t LimitTextureIndirections(HAL_CONTEXT* context, uint32_t* tokens, uint32_t byteSize);
void PropagateInputMoves(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD* end);
void RemoveDeepestLoads(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD* end);
uint32_t DetectPowerPattern(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start,
                            SHADER_IR_RECORD* end);
void MergeChannelWrites(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD* end);
void FoldMulIntoAdd(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD* end);
void MergeScalarPairs(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD* end);
void RemoveProjectionDivides(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start,
                             SHADER_IR_RECORD* end);
void PairScalarOps(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD* end);
void PropagateTextureMoves(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start,
                           SHADER_IR_RECORD* end);
void DeferToLaterPhase(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD* end);
void MatchConstantProductPattern(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start,
                                 SHADER_IR_RECORD* end);
void RenameTemporaries(HAL_CONTEXT* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start, SHADER_IR_RECORD* end);
void ListUsedConstants(PS_COMPILE_STATE* state);
// The DEF constants of library record `index` into the entry's compile state, with the constant map of the
// record's slots; the version becomes ps_2_0. Nothing is copied from a record whose constants do not fit.
void CopyPixelShaderDefConstants(HAL_CONTEXT* context, PS_OBJECT_ENTRY* entry, int32_t handle, uint32_t index);
// Binds the entry's shader and makes its one variant ready-linked from library record `index`: 1 when the entry
// has its variant afterwards, 0 when the bind failed or the record's program is malformed or out of memory.
uint32_t PreparePixelShaderRecord(HAL_CONTEXT* context, PS_OBJECT_ENTRY* entry, int32_t handle, uint32_t index);
// 1 when the library record's variant is present afterwards, else 0.
// Installs a library record's prebuilt variant into shader `handle`: 1 when the variant is present afterwards,
// else 0 (bind failed, the list is full, out of memory, or the record's code does not fit).
uint32_t InstallLibraryPixelVariant(CONTEXT_3D* context, int32_t handle, const PS_LIBRARY_RECORD* record,
                                    const uint8_t* data);
// Frees the linked variants and constant buffers of an entry.
void FreePixelShaderVariants(HAL_CONTEXT* context, PS_OBJECT_ENTRY* entry);

// ---- pixel-shader services a 3D context's operations row names (the pixel-shader context operations)
uint32_t GetRegisterTripleDefaults(HAL_CONTEXT* hal, uint32_t* a, uint32_t* b, uint32_t* c);
uint32_t GetRegisterTriple(HAL_CONTEXT* hal, uint32_t* a, uint32_t* b, uint32_t* c);
uint32_t SetRegisterTriple(HAL_CONTEXT* hal, uint32_t a, uint32_t b, uint32_t c);
uint32_t QueryDrawQuirkFlags(HAL_CONTEXT* hal, uint32_t* flags);
uint32_t SelectPixelShaderVariant(HAL_CONTEXT* hal);
