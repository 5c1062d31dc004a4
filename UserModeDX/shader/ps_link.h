// What the link of a pixel program places around the compiled records: the constant slots and their
// encoded values, the state-dependent epilogue with the in-program blending, and the link-time register
// assignment with its carries between phases.
#pragma once

#include <cstdint>

#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/state/shader_support_services.h"

struct FFPS_RECORD;

// ---- the linked pixel program (the fields the constants, the epilogue and the assignment use; the variant
// list, the key and the phase layout complete it)
inline constexpr uint32_t PS_PHASE_BUFFER_INSTRS = 192;
inline constexpr uint32_t PS_EPILOGUE_INSTRS = 32;
inline constexpr uint32_t PS_CONST_IMAGE_BYTES = PS_CONST_SLOTS * 16; // 8 bytes per half-slot
inline constexpr uint32_t PS_VARIANT_DESCRIPTORS = 40;

inline constexpr uint8_t PS_VARIANT_RELOAD = 0x01;
inline constexpr uint8_t PS_VARIANT_WRITE_PROGRAM = 0x02;
inline constexpr uint8_t PS_VARIANT_FRESH = 0x08;
inline constexpr uint8_t PS_VARIANT_EPILOGUE_CHANGED = 0x10;
inline constexpr uint8_t PS_VARIANT_ASSEMBLED = 0x20;
inline constexpr uint8_t PS_VARIANT_MUST_LINK = 0x40;
inline constexpr uint8_t PS_VARIANT_NEW = PS_VARIANT_MUST_LINK | PS_VARIANT_WRITE_PROGRAM;
// Byte offsets of the five buffers in the context's native-code scratch.
inline constexpr uint32_t PS_PHASE_BUFFER_BYTES = PS_PHASE_BUFFER_INSTRS * sizeof(NATIVE_PS_INSTR);
inline constexpr uint32_t PS_EPILOGUE_OFFSET = PS_PHASES * PS_PHASE_BUFFER_BYTES;
static_assert(PS_EPILOGUE_OFFSET + PS_EPILOGUE_INSTRS * sizeof(NATIVE_PS_INSTR) == PS_SCRATCH_BYTES);
inline constexpr uint32_t PS_UPLOAD_DWORDS = 768; // the largest upload buffer a variant takes from the pool
inline constexpr uint32_t PS_VARIANT_LIMIT = 16;

struct PS_VARIANT {
    uint8_t Flags; // PS_VARIANT_*
    NATIVE_PS_INSTR* PhaseBuffer[PS_PHASES];
    NATIVE_PS_INSTR* EpilogueBuffer; // PS_EPILOGUE_INSTRS instructions
    uint16_t PhaseCount[PS_PHASES];
    uint16_t RoundedTotal;
    uint16_t TotalMinusOne;
    uint8_t NonEmptyPhases;
    NATIVE_PS_INSTR* LastInstr;
    uint32_t PhaseControl[PS_PHASES];
    uint32_t CarryData[5];
    uint32_t CarryCorrection[3];
    uint16_t EpilogueCount;
    uint32_t EpilogueInput; // input colour registers the epilogue reads (PS_EPI_INPUT_*)
    uint8_t DepthPhase, DepthRegister, DepthFormat;
    uint8_t WritesDepth;
    uint8_t ManyTemps;
    uint8_t LastWritesAll;
    uint16_t Descriptor[PS_VARIANT_DESCRIPTORS]; // texture-coordinate descriptor words
    uint8_t DescriptorCount;
    uint8_t TexcoordInputs;
    uint64_t ConstLayout; // the constant allocation mask the variant was linked with
    // the constants: the map's half-slots copied at the first load, and their encoded values
    uint16_t HalfSlotCount;
    PS_HALF_SLOT_TABLE ConstHalves;
    alignas(4) uint8_t ConstImage[PS_CONST_IMAGE_BYTES]; // sent as dwords
    // the program's final instruction, kept for the epilogue
    NATIVE_PS_INSTR FinalInstr;
    uint8_t HasFinalInstr;
    uint32_t BlendControl; // the blend-control field of the last epilogue
    // the selection: the circular list, the fixed-function bucket chain and the key
    PS_VARIANT* Prev;
    PS_VARIANT* Next;
    PS_VARIANT* BucketNext;
    uint32_t Bucket;
    uint32_t* Key; // KeyLength words behind the record
    uint32_t KeyLength;
    const uint32_t* StageBlock; // fixed function: the stage descriptors it was linked for
    int32_t ShaderIndex;
    uint32_t Index;
    uint32_t UseCount;
    uint32_t Stamp[2]; // compared by the draw-time binding
    // the upload buffer: carved from the shader's constant buffers, or a block of its own (OwnUpload) when
    // the program needs more than the pool hands out
    uint32_t* Upload;
    uint32_t UploadSize; // dwords
    void* OwnUpload;
    uint32_t ProgramDwords; // the laid-out program with its epilogue
    // the draw-time validation: the words of registers 0x1FF0 and 0x1FF4 (the pixel engine's thread control),
    // per phase its fetch count and the descriptors it reads (bit j: descriptor j), and register 0x1F00 bits
    // 29-31 as the thread control was last computed for
    uint32_t ControlWord[2];
    uint8_t PhaseFetches[PS_PHASES];
    uint64_t PhaseDescriptors[PS_PHASES];
    uint32_t ThreadShadeCode;
    // what the load sends beside the program: register 0x2888 bits 6-13 and bit 14, the samplers the descriptors
    // read, the coordinate sets the rasteriser interpolates, the colour-write flag of the final instruction, the
    // bind-once byte and the library-variant byte (the last phase's flag word is the epilogue's input word)
    uint8_t Field2888;
    uint8_t Bit2888;
    uint16_t SamplerMask;
    uint8_t InterpolatedSets;
    uint8_t ColorWrite;
    uint8_t OnceByte;
    uint8_t LibraryVariant;
    // the copies of the state the variant was built for: the texture-state change counter, the vertex variant's
    // component word, the texture-index word, the epilogue control word; the epilogue's first instruction
    uint32_t TextureCounter;
    uint32_t ComponentWord;
    uint32_t TexIndexWord;
    uint32_t EpilogueControl;
    uint32_t EpilogueBase;
    // the fixed-function program's register use: temporaries and texture registers, their masks (the second:
    // temporaries from 8 on), the generator's five usage masks and two usage counts, the constant slots
    uint8_t TempCount;
    uint8_t TextureRegisters;
    uint8_t EndFlag; // the last instruction writes all four channels
    uint32_t TempMask;
    uint32_t HighTempMask;
    uint32_t UsageMasks[5];
    uint16_t UsageCounts[2];
    uint16_t ConstSlots;
    // the samplers whose border colour the program was linked to choose
    uint16_t BorderSamplers;
    // the samplers whose texels the program was linked to make linear (D3DSAMP_SRGBTEXTURE on)
    uint16_t SrgbSamplers;
    // a library variant's program and epilogue buffers, in a block of its own (the scratch is shared)
    void* OwnCode;
};
static_assert(PS_LIBRARY_DESCRIPTORS == PS_VARIANT_DESCRIPTORS);

// Bits of the epilogue input word (the phase control words' bits for the input colour registers).
inline constexpr uint32_t PS_EPI_INPUT_3 = 0x1; // the render-target colour
inline constexpr uint32_t PS_EPI_INPUT_4 = 0x2;
inline constexpr uint32_t PS_EPI_INPUT_2 = 0x4; // the fog factor
inline constexpr uint32_t PS_EPI_INPUT_1 = 0x8; // the specular colour

// ---- variants
// Bytes of a variant record with its key words.
uint32_t PsVariantBytes(uint32_t keyLength);
// Gives the variant an upload buffer from the entry's constant buffers; 1, or 0 when a new buffer cannot be
// allocated or the pool is used up.
uint32_t AllocVariantUploadBuffer(PS_OBJECT_ENTRY* entry, PS_VARIANT* variant, uint32_t sizeHint, uint32_t shaderBound);
uint32_t WordsDiffer(const uint32_t* a, const uint32_t* b, uint32_t count);
// 0, or 3 when the program's own upload block cannot be allocated.
uint32_t LayoutPixelProgramPhases(CONTEXT_3D* context, PS_VARIANT* variant);
void PatchPixelProgramForTextures(CONTEXT_3D* context, PS_VARIANT* variant);
uint32_t StageTextureKindCode(CONTEXT_3D* context, uint32_t stage);
// The component count of a fetch descriptor: 2 for a directly sampled slot, 4 for a source or projected read,
// else 3 for texture kind codes 2 and 3 and 2 otherwise; never more than the slot's maximum.
uint32_t FetchDescriptorComponentCount(const PS_TEX_SLOT& descriptor, uint32_t kindCode);
uint32_t TexCoordComponentCount(CONTEXT_3D* context, const PS_COMPILE_STATE* state, uint32_t coordinate,
                                const PS_TEX_SLOT& descriptor);
uint32_t FfTexCoordComponentCount(CONTEXT_3D* context, uint32_t coordinate, uint32_t stage);
uint32_t ShareSamplerDescriptor(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_VARIANT* variant, uint32_t descriptor);
// The current variant of the context's pixel binding (null before the first selection).
PS_VARIANT* CurrentPixelVariant(CONTEXT_3D* context);

// ---- draw-time validation
// What the hardware context's chip block keeps for the pixel program after the vertex compiler's work area:
// the variant loaded last, whether a pixel shader was active at the last validation and the VsActive of it.
struct PS_LOAD_WORK {
    const PS_VARIANT* LastLoaded;
    uint32_t PixelShaderWasActive;
    uint32_t PrevVsActive;
};
inline constexpr uint32_t PS_LOAD_WORK_OFFSET =
    (VS_TRANSLATE_WORK_OFFSET + sizeof(VS_TRANSLATE_WORK) + alignof(PS_LOAD_WORK) - 1) & ~(alignof(PS_LOAD_WORK) - 1);
static_assert(PS_LOAD_WORK_OFFSET + sizeof(PS_LOAD_WORK) <= HAL_CHIP_BLOCK_BYTES);
// Null without a chip block.
PS_LOAD_WORK* GetPsLoadWork(HAL_CONTEXT* hal);

// Results of the draw-time validation's steps.
inline constexpr uint32_t PS_BIND_OK = 0;
inline constexpr uint32_t PS_BIND_LINK_FAILED = 4;
// Slot 9 is declared with the 3D context's operations. The fixed-function program of the texture-stage state
// into the variant (nothing when software processing is on: the fixed-function entry's variant becomes current);
// 0, or 4 when the generator could not build the program (a link failure).
uint32_t BuildFixedFunctionPixelProgram(CONTEXT_3D* context, PS_VARIANT* variant);
// 0, or 4 when the link failed (the current variant is then cleared).
uint32_t BindPixelShaderVariant(HAL_CONTEXT* hal, PS_VARIANT* variant);
// 0, or 4 when the fixed-function program could not be built.
uint32_t BindFixedPixelProgramVariant(HAL_CONTEXT* hal, PS_VARIANT* variant);
// 1 when the epilogue was rebuilt, else 0.
uint32_t RefreshPixelProgramEpilogue(HAL_CONTEXT* hal, PS_VARIANT* variant);
// The variant's constants (null: the current variant).
void PreparePixelProgramConstants(HAL_CONTEXT* hal, PS_VARIANT* variant);
// Writes the phase words, the control words, the descriptors, the program and the changed constants: 0, or 4
// when the program does not fit the variant's upload buffer or the command buffer gave no room.
uint32_t LoadPixelProgram(HAL_CONTEXT* hal, PS_VARIANT* variant, uint32_t withProgram, uint32_t withConstants);
// The native optimiser's passes the fixed-function program runs through: 1 when the move at `index` was
// removed; the texture-result reads of a phase renumbered through `map`; instructions to drop from the tail.
uint32_t RenameInstructionRegisters(NATIVE_PS_INSTR* phase, uint32_t index, uint32_t count, uint32_t lastPhase,
                                    uint8_t* map, int32_t fetches);
void RemapNativeTemps(NATIVE_PS_INSTR* phase, uint32_t count, const uint8_t* map);
uint32_t RewritePhaseTail(NATIVE_PS_INSTR* phase, uint32_t count);
// The colour-output co-issue: 1 when the alpha instruction's work now runs in the A part of `rgb` (which is
// changed only then); the operand position of `rgb` through which a register can be read by the alpha part
// (`used`: positions taken, bit k), 4 when none; 1 when either instruction writes a channel the other reads.
uint32_t TryCoIssueAlpha(NATIVE_PS_INSTR* rgb, const NATIVE_PS_INSTR* alpha);
uint32_t FindCoIssueSourceSlot(NATIVE_PS_INSTR* instr, uint32_t used, uint32_t sel, uint32_t tempHigh, uint32_t format);
uint32_t TailInstructionsDepend(const NATIVE_PS_INSTR& a, const NATIVE_PS_INSTR& b);

// ---- the native optimiser's passes (each keeps the program's results; a removed instruction carries opcode
// NPS_REMOVED until the compaction)
// The slot map of the fetch passes: 40 entries, old fetch slot to new.
inline constexpr uint32_t PS_OPT_SLOT_MAP_ENTRIES = 40;
// The packing table: per texture-result register n, word 2n is its use word (bits 0-5 its group, bits 6-13 the
// position each channel takes, B first, bits 14-17 the channels the next phase reads, bit 18 a member); word
// 2g + 1 is group g's word (bits 12-17 the slot the group gets).
inline constexpr uint32_t PS_USE_GROUP_MASK = 0x3F;
inline constexpr uint32_t PS_USE_POSITION_SHIFT = 6;
inline constexpr uint32_t PS_USE_READ_SHIFT = 14;
inline constexpr uint32_t PS_USE_VALID = 1u << 18;
inline constexpr uint32_t PS_GROUP_SLOT_SHIFT = 12;
// Per opcode and source position the register formats accepted (bit k: format k).
extern const uint8_t NATIVE_SOURCE_FORMATS[PS_NATIVE_OPCODES][3];
// A three-bit scale code to its base-2 exponent.
extern const int8_t SCALE_CODE_LOG2[8];
// A ScaleControl value to the scale code of the product of sources 0 and 1 (255: none).
extern const uint8_t SCALE_CONTROL_AS_SHIFT[16];
// A reader's ScaleControl to the equivalent per-source doubling form that frees source 0, 1 or 2 (255: none).
extern const uint8_t SCALE_CONTROL_FOR_SRC0[16];
extern const uint8_t SCALE_CONTROL_FOR_SRC1[16];
extern const uint8_t SCALE_CONTROL_FOR_SRC2[16];
// Backward liveness step: the written channels leave `live` (32 temporaries), the channels read join it.
void UpdateTempLiveness(const NATIVE_PS_INSTR& instr, uint8_t* live);
// Moves the export of the plain export move at `index` onto the producers of the moved temporary.
void FoldExportMove(NATIVE_PS_INSTR* phase, uint32_t count, uint32_t index);
// The first pass with more than one phase: texture-result copies forwarded, pass-throughs trimmed, dead
// coordinate writes removed and computations folded into fetches. Answers the number of phases.
uint32_t OptimizeAcrossPhases(NATIVE_PS_INSTR* const* phases, const uint16_t* counts, uint32_t phaseCount);
// 1 when the move now performs the producer's operation (its destination kept), 0 when it cannot.
uint32_t ComposeProducerIntoMove(NATIVE_PS_INSTR* mov, const NATIVE_PS_INSTR* producer);
// 1 when an instruction after `position` other than `skip` reads channels `mask` of `temp` before they are
// overwritten.
uint32_t TempReadAfter(const NATIVE_PS_INSTR* code, uint32_t position, uint32_t count, uint32_t temp, uint32_t mask,
                       uint32_t skip);
// 1 when an instruction in [first, end) writes any of channels `mask` of `temp`.
uint32_t TempWrittenInRange(const NATIVE_PS_INSTR* code, uint32_t first, uint32_t end, uint32_t temp, uint32_t mask);
// 1 when a temporary the producer reads is written from the producer up to `end` (its own write counts), or
// (paired) its source 1 is not of format 1.
uint32_t ProducerSourcesClobbered(const NATIVE_PS_INSTR* code, uint32_t producer, uint32_t end, uint32_t paired);
// 1 when the engine can read the three selects together.
uint32_t SourceSelectsAllowed(uint32_t sel0, uint32_t sel1, uint32_t sel2);
// Rotates entries [index - amount, index] of the slot map by one.
void RotateFetchMap(uint8_t* map, uint32_t index, uint32_t amount);
// 1 when an instruction reads texture-result register n.
uint32_t TextureResultReadIn(const NATIVE_PS_INSTR* code, uint32_t count, uint32_t n);
// The index of the fetch into slot n when it scales a texture result by a constant, else -1.
int32_t FindScaledCoordinateFetch(const NATIVE_PS_INSTR* code, uint32_t count, uint32_t n);
// Boundary from phase a to phase b: duplicate pass-throughs merged; answers the fetches removed (the map then
// renumbers b's reads).
uint32_t MergePassThroughFetches(NATIVE_PS_INSTR* a, uint32_t na, NATIVE_PS_INSTR* b, uint32_t nb, uint8_t* map);
// The channels phase k + 1 reads of each texture-result register, into the packing table.
void CollectFetchUses(const NATIVE_PS_INSTR* code, uint32_t count, uint32_t* table);
// Packs partly read pass-throughs of phase k into shared slots, never past `capacity` instructions: 0, or the
// slots saved shifted left by 16 plus the instructions appended.
uint32_t PackPassThroughFetches(NATIVE_PS_INSTR* code, uint32_t count, uint32_t capacity, uint32_t* table);
// Rewrites phase k + 1's reads to the packed slots.
void RemapPackedFetchReads(NATIVE_PS_INSTR* code, uint32_t count, const uint32_t* table);
// ADDs of two plain texture-result moves read the texture results; answers the count.
uint32_t FoldAddOfTextureMoves(NATIVE_PS_INSTR* code, uint32_t count, uint32_t lastPhase);
// The last writer before `position` of channels `mask` of a temporary when it is a plain texture-result move,
// else -1.
int32_t FindPlainTextureMove(const NATIVE_PS_INSTR* code, uint32_t position, uint32_t sel, uint32_t high,
                             uint32_t mask);
// 1 when an instruction in [first, end) other than `skip` reads those channels before they are overwritten.
uint32_t TempReadBetween(const NATIVE_PS_INSTR* code, uint32_t first, uint32_t skip, uint32_t end, uint32_t sel,
                         uint32_t high, uint32_t mask);
// The operand byte of a native opcode (bit k: reads source k; bit 7: a dot-product reduction); 0 for a number
// outside the five-bit opcode field.
uint32_t GetNativeOpcodeOperands(uint32_t opcode);
// The optimiser's phase cleanup and pattern rewrites.
struct PS_LINK_CURSORS;
void OptimizePhaseMoves(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors);
// Register classes of a source select for the read limits: 0 constant, 1 texture result, 2 packed coordinate
// (a texture result in the packed set), 3 temporary, 4 input colour, 5 built-in; at most MOVE_CLASS_LIMITS[c]
// reads of class c per instruction (classes 1 and 2 together at most 2).
inline constexpr uint32_t PS_MOVE_CLASSES = 6;
extern const uint8_t MOVE_CLASS_LIMITS[PS_MOVE_CLASSES];
uint32_t ClassifySourceSelect(uint32_t sel, uint32_t packed, uint32_t* number);
// One MOV being propagated: the MOV, its destination temporary (five bits), its source's class and number,
// and its readers (positions after the MOV).
struct PS_MOVE_RECORD {
    NATIVE_PS_INSTR Move;
    uint32_t DstTemp;
    uint32_t SourceClass;
    uint32_t SourceNumber;
    uint32_t Partial;
    uint32_t Readers;
    uint8_t Reader[PS_PHASE_BUFFER_INSTRS];
};
// Channel helpers: the register written whole (B and R for format 1), RGB with the format fix-up, the logical
// channels written; every slot of source k whose channel is written selects a channel of `set`; every read of
// the move's destination satisfies that (an empty set: any read, or B, G, R only with `fixup`).
uint32_t WritesFullRegister(const NATIVE_PS_INSTR& i);
uint32_t WritesRgbWithFixup(const NATIVE_PS_INSTR& i);
uint32_t WrittenChannelSet(const NATIVE_PS_INSTR& i);
uint32_t SourceChannelsWritten(const NATIVE_PS_INSTR& i, uint32_t k, uint32_t set);
uint32_t ReaderChannelsAvailable(const NATIVE_PS_INSTR& i, const PS_MOVE_RECORD* m, uint32_t set, uint32_t fixup);
// Source 0's swizzle of a MOV is plain (destination format 1: the B slot selects B and the R slot R; otherwise
// the identity): 1 or 0; `named` (when given) receives the channels its slots name (format 1: B and R slots).
uint32_t MoveSwizzleIsPlain(const NATIVE_PS_INSTR& i, uint32_t* named);
// The looser test of a MOV that writes part of its register: 1 when source k of `i` reads a channel outside
// `set` (the channels its counted slots name, widened by the two-channel rule for a source of format 1); 1
// when any position of `i` that reads the MOV's destination does so.
uint32_t SourceChannelsCovered(const NATIVE_PS_INSTR& i, uint32_t k, uint32_t set);
uint32_t ReaderNeedsMoreChannels(const NATIVE_PS_INSTR& i, const PS_MOVE_RECORD* m, uint32_t set);
// The reader reads the MOV's source where it read its destination.
void RewriteMoveReader(NATIVE_PS_INSTR* q, const PS_MOVE_RECORD* m);
// 0 when q reads the MOV's destination in a way that cannot take its source; else 1 (a reader is listed).
uint32_t CheckMoveReader(const NATIVE_PS_INSTR& q, PS_MOVE_RECORD* m, uint32_t position, uint32_t packed);
// 1 when the MOV at `index` (`after` instructions follow it) may go, its readers listed in `m`.
uint32_t CollectMoveReaders(const NATIVE_PS_INSTR* code, uint32_t index, uint32_t after, PS_MOVE_RECORD* m,
                            uint32_t packed, const uint8_t* flags);
// 1 when the ADD at `index` was folded into the DP3 after it as a bias modifier (the caller flags the ADD).
uint32_t FoldHalfBiasIntoDot(NATIVE_PS_INSTR* code, uint32_t index, uint8_t* flags, uint32_t after, uint32_t packed,
                             uint32_t lastPhase);
// One walk of a phase: moves propagated (flagged) and half biases folded; answers the pass-through fetches
// (bit n: the n-th fetch of the phase).
uint32_t PropagateMovesInPhase(NATIVE_PS_INSTR* code, uint32_t count, uint32_t lastPhase, uint32_t packed,
                               uint8_t* flags);
// The producer q takes the MOV p's swizzle into its sources (for each channel p writes); MOVs of temporaries
// folded into the instruction that computed them (flagging what goes).
void ComposeMoveSwizzle(NATIVE_PS_INSTR* q, const NATIVE_PS_INSTR* p);
void FoldMovesIntoProducers(NATIVE_PS_INSTR* code, uint32_t count, uint32_t lastPhase, uint8_t* flags);
// 1 when the instruction reads temporary `temp` (five bits) in a position it reads; the channels its slots
// name there are added to `set` (when given).
uint32_t TempReadChannels(const NATIVE_PS_INSTR& i, uint32_t temp, uint32_t* set);
// The B slot of each source the opcode reads takes the R slot's selector and the G slot the A slot's.
void FillTwoChannelSwizzles(NATIVE_PS_INSTR* i);
// Pass-through patterns of the MOV at `index`: 1 when it and the next pass one temporary on as its high and
// low two-channel halves; 5 or 3 when a partner fetch after or before it carries what it leaves out; else 0.
uint32_t IsPairedPassThrough(const NATIVE_PS_INSTR* code, uint32_t index, uint32_t after, const uint8_t* flags);
uint32_t FindPassThroughPartner(const NATIVE_PS_INSTR* code, uint32_t index, uint32_t after, const uint8_t* flags);
// A pair of multiplying pass-throughs merged at a phase boundary: the two instructions as they were, which of
// the MUL's sources passes on whole, and whether the other holds one value in every channel by its producer.
struct PS_MERGED_FETCH_PAIR {
    NATIVE_PS_INSTR Before[2];
    uint32_t Full;
    uint32_t Shared;
};
// 1 when source s of the pass-through MUL at `index` is a temporary its nearest producer wrote with one value
// in every channel.
uint32_t CanShareTexCoordSource(const NATIVE_PS_INSTR* code, uint32_t index, uint32_t s, const uint8_t* flags);
// 1 when the multiplying pass-throughs at `index` and `index` + 1 became MOVs of the whole operand (slot n)
// and of the other (slot n + 1); `pair` keeps them as they were.
uint32_t MergeAdjacentMulFetches(NATIVE_PS_INSTR* code, uint32_t index, uint32_t after, const uint8_t* flags,
                                 PS_MERGED_FETCH_PAIR* pair);
// 1 when the next phase's two MOVs of slots n and n + 1 became one MUL of both; 0, nothing changed, when its
// reads of those slots are anything else.
uint32_t RemapMergedFetchReads(NATIVE_PS_INSTR* code, uint32_t count, uint32_t n, uint8_t* flags,
                               const PS_MERGED_FETCH_PAIR* pair);
// Phase 0 of the recognised shader; the native slots of its constants c1 and c2 come from the state's layout.
void SimplifyKnownShaderPatterns(PS_COMPILE_STATE* state, NATIVE_PS_INSTR* phase, uint32_t count);
// 1 when a pow sequence of phase 0 was rewritten (bits: the pow-shortcut bits that hold; slotC0 and slotC1:
// the native slots of c0 and c1, PS_CONST_SLOT_NONE when not placed).
uint32_t SimplifyPowSequence(NATIVE_PS_INSTR* phase, uint32_t count, uint32_t bits, uint32_t slotC0, uint32_t slotC1);
// The pixel engine's thread control for the variant with the phase control words `phaseWords` (four): kept in
// the variant's 0x1FF4 word; answers the thread count (1 to 128).
uint32_t ComputePixelThreadControl(CONTEXT_3D* context, PS_VARIANT* variant, const uint32_t* phaseWords);
// Application 276: the coordinate sizes of the stage descriptors from the transform flags or the vertex format.
void AdjustStageCoordSizesApp276(CONTEXT_3D* context);
// 1 when a stage below `stages` that has a texture wraps its U or V coordinate (D3DTADDRESS_WRAP), else 0.
uint32_t StageUsesWrapAddressing(const CONTEXT_3D* context, uint32_t stages);
// The numbers of the lowest and the highest set bit of `word`; 0 (and both left alone) when no bit is set, else 1.
uint32_t LowestAndHighestSetBit(uint32_t word, uint32_t* lowest, uint32_t* highest);

// ---- lowering of texture reads for the bound textures
// Inserts at *out (never at or past outEnd) the records that convert what source slot `slot` reads from its
// texture register into the form Direct3D gives for the bound texture (or zero for an unbound sampler), the
// border emulation and the sRGB conversion, and redirects the slot; the count grows by the records inserted.
// 1 when it inserted records, 0 otherwise (running out of room or temporaries sets the overflow flag).
uint32_t LowerPixelInstruction(CONTEXT_3D* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* record,
                               SHADER_IR_RECORD** out, SHADER_IR_RECORD* outEnd, uint32_t* count, uint32_t slot);
// For a record that fetches into slot n for a border-emulated sampler (a coordinate the program computes): inserts
// at *out (below outEnd) a pass-through of the same coordinate into a free slot, which the next phase reads as a
// texture register, and keeps that register in the compile state's BorderCoordinate[n], so that the read of the
// texel there can choose the border colour. 1 when it inserted the record, 0 otherwise (no free slot: clamp).
uint32_t AddBorderCoordinateCarry(CONTEXT_3D* context, PS_COMPILE_STATE* state, const SHADER_IR_RECORD* fetch,
                                  SHADER_IR_RECORD** out, SHADER_IR_RECORD* outEnd, uint32_t* count);
// Inserts ADD r.w = r.w + the sampler's alpha bias, r the record's source 0 register; 1, or 0 without room.
uint32_t AddSamplerAlphaBias(CONTEXT_3D* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* record,
                             SHADER_IR_RECORD** out, SHADER_IR_RECORD* outEnd, uint32_t* count, uint32_t sampler);
// 1 when the draw admits the in-program border emulation, 0 when it does not.
uint32_t MatchAppPixelShaderCase(CONTEXT_3D* context);
// The samplers whose border colour the program chooses (bit s: sampler s): the border-addressed ones when the
// draw admits the emulation, else none.
uint32_t BorderEmulatedSamplers(CONTEXT_3D* context);
// Of those, the samplers the shader's coordinate descriptors and fetches read (bit s): the ones whose border the
// link emulates.
uint32_t BorderCoordinateSamplers(CONTEXT_3D* context, const PS_COMPILE_STATE* state);
// The samplers the shader's texture registers read that D3DSAMP_SRGBTEXTURE marks (bit s: sampler s): the ones whose
// texels the link makes linear.
uint32_t SrgbTextureSamplers(CONTEXT_3D* context, const PS_COMPILE_STATE* state);

// The alternative list of a hardware context of kind 8: decoded instructions that declare the compile state's
// AltSampler (a sampler) and AltCoordinate (a coordinate), sample that coordinate into a temporary A, take
// B = A - one half (its x) and kill the pixel on B. Room for PS_ALT_LIST_ROOM records (tag DTz1); *count gets
// the records written. Null (and count 0) when the room or a temporary cannot be had.
inline constexpr uint32_t PS_ALT_LIST_ROOM = 24;
SHADER_INSN_DECODED* BuildAltPixelList(HAL_CONTEXT* context, PS_COMPILE_STATE* state, uint32_t* count);
void FreeAltPixelList(SHADER_INSN_DECODED* list);

// ---- depth output
// Splits a computing write of the depth output into the computation into a fresh temporary's R and a MOV
// of it; 1 when it split (the count grows by one), 0 when the record is left as it is or there is no room.
uint32_t SplitDepthOutputWrite(CONTEXT_3D* context, PS_COMPILE_STATE* state, SHADER_IR_RECORD* record,
                               SHADER_IR_RECORD** out, SHADER_IR_RECORD* outEnd, uint32_t* count);
struct PS_LINK_CURSORS;
// Carries the depth temporary from its phase to the last phase with instructions; 0 when a phase buffer or
// the fetch and texture-result numbers run out.
uint32_t CarryDepthAcrossPhases(HAL_CONTEXT* hal, PS_LINK_CURSORS* cursors, PS_COMPILE_STATE* state);

// ---- constant slots
// Allocation kinds.
inline constexpr uint32_t PS_ALLOC_FLOAT = 0;
inline constexpr uint32_t PS_ALLOC_KIND1 = 1;
inline constexpr uint32_t PS_ALLOC_FIXED = 2; // encoded in the 12-bit fixed format
// Format words (encodings).
inline constexpr uint32_t PS_CONST_FORMAT_FLOAT_ZYXW = 0;
inline constexpr uint32_t PS_CONST_FORMAT_FLOAT_YXZW = 1;
inline constexpr uint32_t PS_CONST_FORMAT_FIXED = 2;
// Driver constants named by the other modules.
inline constexpr uint32_t PS_DCONST_FOG_COLOR = 0;
inline constexpr uint32_t PS_DCONST_BLEND_FACTOR = 1;
inline constexpr uint32_t PS_DCONST_OUTPUT_BIAS = 2;
inline constexpr uint32_t PS_DCONST_PRODUCT = 3;
inline constexpr uint32_t PS_DCONST_DEPTH = 23;
inline constexpr uint32_t PS_DCONST_YCBCR = 24; // three rows
inline constexpr uint32_t PS_DCONST_BUMP = 4, PS_DCONST_LUMINANCE = 12, PS_DCONST_BORDER = 31;
inline constexpr uint32_t PS_DCONST_ADDRESS = 47, PS_DCONST_LOD_BIAS = 63;
// The constants of LIT and DST: (0.0, 0.0, 1.0, 0.0), its x the lower bound of the two dot products and z the
// value of the fixed components; and (128.0, 0.0, 0.0, 0.0), its x the bound of the specular power.
inline constexpr uint32_t PS_DCONST_LIT_BOUNDS = 67, PS_DCONST_LIT_POWER = 68;
// The register number a record gives driver constant d.
inline constexpr uint32_t PS_DRIVER_CONST_REGISTER = 40;

// The slot of constant `index` (0-68 driver, 69 + i for ci), allocated on first use; PS_CONST_SLOT_NONE (with
// the compile state's overflow flag set) when no slot below 64 is left.
uint16_t AllocPsConstSlot(CONTEXT_3D* context, PS_COMPILE_STATE* state, uint16_t index, uint16_t kind);
uint16_t AllocFfPsConstSlot(HAL_CONTEXT* hal, uint32_t index, uint32_t kind);
uint32_t ResetFfPsConstSlots(HAL_CONTEXT* hal);
uint32_t ResetPixelProgramConstants(HAL_CONTEXT* hal);
uint32_t ComputePixelProgramConstants(HAL_CONTEXT* hal, PS_VARIANT* variant);
uint32_t SelectPixelConstUploads(HAL_CONTEXT* hal, PS_VARIANT* variant);
void EncodePixelConstant(CONTEXT_3D* context, uint32_t format, const float* values, uint8_t* out, uint32_t clamp);
// Sets bit n of a bit array of `words` 32-bit words; an n beyond it is ignored.
void SetConstantBit(uint32_t* bits, uint32_t words, uint32_t n);
// 1 when any of the 16 floats of a constant whose bit is set in mask is a NaN (exponent 255, mantissa not 0);
// constant k's floats are the k-th block of 16.
inline constexpr uint32_t PS_CONSTANT_BLOCK_FLOATS = 16;
uint32_t ConstantsHaveNaN(uint64_t mask, const float* floats);
// The value of driver constant d (0 to 66) under the context's state; (0, 0, 0, 0) past the table.
void ComputeDriverPixelConstant(CONTEXT_3D* context, const PS_COMPILE_STATE* state, uint32_t d, float* out);

// ---- epilogue
// The eleven templates (number 1 to 11) with format value f; the E9 form by fixed function or not, E11 by the
// stencil z-fail operation.
NATIVE_PS_INSTR PixelEpilogueTemplate(CONTEXT_3D* context, uint32_t number, uint32_t f, uint32_t fixedFunction);
void AppendPixelProgramEpilogue(CONTEXT_3D* context, PS_VARIANT* variant);
// The depth comparison after the final instruction of a program that writes depth (with the variants).
void AppendDepthTestEmulation(CONTEXT_3D* context, PS_VARIANT* variant, NATIVE_PS_INSTR** cursor);

// ---- in-program blending
// The blend-control field (c << 6 | a << 10 | b << 12) for the blend-emulation word's bits 1 and 3.
uint32_t ComputePixelBlendControl(CONTEXT_3D* context, uint32_t emulationWord);
// Appends the blend arithmetic at *cursor (never past `end`) and returns the colour write mask, or 0 when
// nothing is needed; sets bit 0 of *flags when it emitted code. PS_BLEND_NO_ROOM when `end` was reached.
inline constexpr uint32_t PS_BLEND_NO_ROOM = 0x100;
uint32_t EmitPixelBlendSequence(CONTEXT_3D* context, NATIVE_PS_INSTR** cursor, NATIVE_PS_INSTR* end, uint32_t* flags,
                                uint32_t final);
// The general case: op of source colour register `source` and the destination (t4), with the factors.
uint32_t EmitPixelBlendOperation(CONTEXT_3D* context, uint32_t op, uint32_t source, NATIVE_PS_INSTR** cursor,
                                 NATIVE_PS_INSTR* end, uint32_t srcFactor, uint32_t dstFactor);

// ---- link-time register assignment: carries between phases, register pairs, last uses
// Where the link appends in each phase (the phase buffers of the variant), with the per-phase counts the
// carries keep.
struct PS_LINK_CURSORS {
    NATIVE_PS_INSTR* Cursor[PS_PHASES]; // the next instruction of each phase
    NATIVE_PS_INSTR* End[PS_PHASES];    // one past the phase's buffer
    uint16_t Instructions[PS_PHASES];
    uint16_t Running[PS_PHASES]; // the second running count: instructions and source records
    uint16_t Fetches[PS_PHASES];
    uint8_t ValueCarries[PS_PHASES]; // values carried into each phase
    uint32_t TextureReadMask[PS_PHASES];
    uint32_t RetryMode;     // 8: format-1 values are kept in one register
    uint8_t InputPhases[6]; // per input number: the phases that read it
    uint8_t DepthPhaseMask;
    uint32_t FeatureWord; // the hardware feature word (bit 30: texture kinds in the descriptors)
    PS_VARIANT* Variant;  // descriptor words, the depth output
};
inline constexpr uint32_t PS_RETRY_SINGLE_FORMAT = 8;
inline constexpr uint8_t PS_CARRY_VALUE = 1;   // a carried value
inline constexpr uint8_t PS_CARRY_FETCH = 2;   // a coordinate or fetch result
inline constexpr uint32_t PS_CARRY_SLOTS = 32; // slot numbers a carry move's destination can name
inline constexpr uint32_t PS_DESC_SAMPLED_DIRECTLY = 1u << 13;
inline constexpr uint32_t PS_IR_LAST_USE_SRC0 = 0x20000; // source k: 0x20000 << k
inline constexpr uint32_t PS_IR_LAST_USE_DST = 0x100000;

// Carries register `reg` of `type` (0 temporary, 3 texture register) into phase `target`. `walkBack` takes the
// value from the latest earlier phase that maps the register (a partial write). 1, or 0 when the carry lists
// or slot numbers are exhausted (the compile state's overflow flag is then set and the attempt fails).
uint32_t CarryRegisterAcrossPhases(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t reg,
                                   uint32_t type, uint32_t target, uint32_t version, uint32_t format, uint32_t walkBack,
                                   uint32_t exportFlag);
uint32_t EmitCarryWrite(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t phase,
                        PS_CARRY_RECORD* carry);
uint32_t EmitCarryRead(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t phase,
                       PS_CARRY_RECORD* carry);
uint32_t SplitRegisterToPair(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t phase,
                             uint32_t reg);
uint32_t MergePairForOutput(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t phase,
                            uint32_t reg);
void ReleaseLastUses(PS_COMPILE_STATE* state, const SHADER_IR_RECORD* record, uint32_t phase);
// Source k of a record in phase p: the native operand and its format (which the function returns).
uint32_t AssignSource0(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, SHADER_IR_RECORD* record,
                       uint32_t phase);
uint32_t AssignSource1(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, SHADER_IR_RECORD* record,
                       uint32_t phase);
uint32_t AssignSource2(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, SHADER_IR_RECORD* record,
                       uint32_t phase);
void AssignSourceRegisters(CONTEXT_3D* context, uint32_t phase, SHADER_IR_RECORD* record, PS_COMPILE_STATE* state,
                           uint32_t* needsExpansion, uint32_t* sourceFormat, PS_LINK_CURSORS* cursors);
void AssignDestinationRegister(CONTEXT_3D* context, SHADER_IR_RECORD* record, PS_LINK_CURSORS* cursors,
                               PS_COMPILE_STATE* state, uint32_t phase, uint32_t* format, uint32_t* needsExpansion,
                               uint32_t* needsFetchFix, uint32_t highPrecision);
uint32_t SeedTextureCoordinateCarries(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors,
                                      uint32_t coordinate, uint32_t descriptor);

// ---- native expansion: instructions the engine cannot run as assigned (a register-pair destination, a
// source modifier or format the instruction cannot take) become a short sequence at the phase cursor.
// Every handler writes through the cursors of `phase` (never past the phase's end: the attempt then fails
// with the overflow flag) and returns 1.
using PS_EXPAND_HANDLER = uint32_t (*)(CONTEXT_3D* context, SHADER_IR_RECORD* record, PS_LINK_CURSORS* cursors,
                                       PS_COMPILE_STATE* state, uint32_t phase);
struct PS_EXPAND_ROW {
    uint32_t Opcode;
    PS_EXPAND_HANDLER Handler;
};
inline constexpr uint32_t PS_EXPAND_ROWS = 29;
extern const PS_EXPAND_ROW NATIVE_EXPAND_TABLE[PS_EXPAND_ROWS];

uint32_t ExpandMov(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandMad(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandAdd(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandMul(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandLrp(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandDp3(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandDp4(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandDp2Add(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandCmp(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandInFormat2(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandLog(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandExp(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandRcp(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandRsq(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandFrc(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t CopyNativeInstruction(CONTEXT_3D*, SHADER_IR_RECORD*, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
// For the first of `*count` records that reads three texture registers, the third different from the other
// two: every record moves one place on, MUL temp = that register x the one vector goes first (in the
// register's format; a pair read through (B, B, R, R) and (G, G, R, R)), and every later record reading the
// register in source 2 reads `temp`. 1 when it did; 0 when no record asks for it or the list has no room
// (`capacity` records).
uint32_t MoveThirdTextureSource(SHADER_IR_RECORD* records, uint32_t* count, uint32_t capacity, uint32_t temp);

// Where a register pair keeps each channel: by channel code, the half and the two selectors (B position
// slots, or R position slots) that read it there.
struct PS_PAIR_CHANNEL {
    uint8_t Half;
    uint8_t Selectors; // two 2-bit selectors
};
extern const PS_PAIR_CHANNEL PAIR_CHANNEL_TABLE[4];
// By a 4-bit write mask: 0 only half 0 written, 1 only half 1, 2 both; the WriteMask fields of each half.
struct PS_PAIR_MASK {
    uint8_t Mode;
    uint16_t Half0;
    uint16_t Half1;
};
extern const PS_PAIR_MASK PAIR_MASK_TABLE[16];

// The rewrite of the ScaleControl encoding into the engine's form; 0 when the instruction doubles nothing.
uint32_t RewriteScaleControl(CONTEXT_3D* context, NATIVE_PS_INSTR* instr);
// Splits a pair-destination record into at most six (the parts, then the hazard moves); the count in *count.
void SplitPairInstruction(HAL_CONTEXT* hal, const SHADER_IR_RECORD* record, PS_COMPILE_STATE* state, uint32_t phase,
                          SHADER_IR_RECORD* out, uint32_t* count);
void SetPairHalfDestination(HAL_CONTEXT* hal, SHADER_IR_RECORD* record, PS_COMPILE_STATE* state, uint32_t phase,
                            const PS_PAIR_MASK& row);
void RemapPairSources(HAL_CONTEXT* hal, SHADER_IR_RECORD* record, PS_COMPILE_STATE* state, uint32_t phase,
                      uint32_t halfMask);
// The dot-product form of the pair split (DP3, DP4, DP2ADD with a pair operand): the records that replace
// `record`, summing through temporary `scratch`, in `out` (room for PS_DOT_PAIR_RECORDS), their number in
// *count. Returns the temporary that keeps a single destination's partner channels until the last record
// has run (the caller frees it after writing the list), or PS_MAX_NATIVE_TEMPS when none was taken.
inline constexpr uint32_t PS_DOT_PAIR_RECORDS = 8;
uint32_t ExpandDotProductPair(HAL_CONTEXT* hal, const SHADER_IR_RECORD* record, PS_COMPILE_STATE* state, uint32_t phase,
                              SHADER_IR_RECORD* out, uint32_t* count, uint32_t scratch);
// Pre-instructions of the source modifiers; 1 when one was written.
uint32_t ExpandSrc0Modifiers(CONTEXT_3D*, SHADER_IR_RECORD* record, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandSrc1Modifiers(CONTEXT_3D*, SHADER_IR_RECORD* record, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandSrc2Modifiers(CONTEXT_3D*, SHADER_IR_RECORD* record, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandSharedSrcModifiers(CONTEXT_3D*, SHADER_IR_RECORD* record, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
uint32_t ExpandScalarSourceFormat(CONTEXT_3D*, SHADER_IR_RECORD* record, PS_LINK_CURSORS*, PS_COMPILE_STATE*, uint32_t);
// Temporary `reg` as destination and as source 0 of an instruction, with its format.
void EncodeDstSelect(NATIVE_PS_INSTR* instr, uint32_t reg, uint32_t format);
void EncodeSrc0Select(NATIVE_PS_INSTR* instr, uint32_t reg, uint32_t format);
// Appends one instruction to `phase`; false (the overflow flag set) when the phase's buffer is full or the
// attempt already failed.
bool EmitLinkInstruction(PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t phase,
                         const NATIVE_PS_INSTR& instr);

// ---- the link of a pixel program
inline constexpr uint32_t PS_LINKED = 0;
inline constexpr uint32_t PS_LINK_TOO_LARGE = 4;
// Links the current pixel shader into the bind state's current variant; PS_LINKED or PS_LINK_TOO_LARGE.
uint32_t LinkPixelProgram(CONTEXT_3D* context);
// The lowering's view of source k of a record: the D3D component of the R, G, B and A lanes and the modifier.
struct PS_SOURCE_LANES {
    uint32_t Lane[4]; // R, G, B, A
    uint32_t Modifier;
};
PS_SOURCE_LANES DecodeSourceSwizzle0(const uint32_t* words);
PS_SOURCE_LANES DecodeSourceSwizzle1(const uint32_t* words);
PS_SOURCE_LANES DecodeSourceSwizzle2(const uint32_t* words);
// The program's end on its last phase: saturated colour in the target's format.
void EmitPixelProgramEnd(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t phase);
void FillPairedDestination(CONTEXT_3D* context, const SHADER_IR_RECORD* record, PS_COMPILE_STATE* state,
                           PS_LINK_CURSORS* cursors, uint32_t phase);
// Chip type 9: a co-issued move whose alpha reads another format becomes a colour move and an alpha
// instruction, by the table of the alpha selectors.
struct PS_ALPHA_SPLIT_ROW {
    uint8_t Opcode;
    uint8_t Action[3]; // 0-2 the source taken, 3 constant zero
};
extern const PS_ALPHA_SPLIT_ROW ALPHA_SPLIT_REWRITE_TABLE[64];
void ApplyChipAlphaSplitFix(PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors, uint32_t phase);
void EmitFetchCoordinateFix(CONTEXT_3D* context, const SHADER_IR_RECORD* record, PS_COMPILE_STATE* state,
                            PS_LINK_CURSORS* cursors, uint32_t phase, uint32_t featureBit30);
void MoveExportsToLastPhase(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors);
void SinkPhaseFetches(PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors);
// The native optimiser; non-zero asks the link to retry in a narrower mode.
uint32_t OptimizeNativePixelProgram(CONTEXT_3D* context, PS_COMPILE_STATE* state, PS_LINK_CURSORS* cursors);
