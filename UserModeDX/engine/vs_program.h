// The draw-time vertex program: the stream-input mask of the variant key, the binding and loading of the
// vertex program variant (registers 0x1A00, 0x1C00 and 0x1F00, the instruction words and the dirty constants),
// the reordering of a new variant's instructions, the fixed program of pretransformed vertices and the
// fixed-function vertex state and constants.
#pragma once

#include <cstdint>

struct CONTEXT_3D;
struct HAL_CONTEXT;
struct VS_VARIANT;

// ---- the final vertex instruction words (two per instruction) as the reordering reads them
inline constexpr uint32_t VS_REORDER_MAX_INSTRUCTIONS = 320;
inline constexpr uint32_t VS_REORDER_SET_WORDS = VS_REORDER_MAX_INSTRUCTIONS / 32; // a 320-bit node set
inline constexpr uint32_t VS_REORDER_TEMPS = 16;
inline constexpr uint32_t VS_REORDER_OUTPUT_SLOTS = 64;
// The slot pair number of register 15's high half plus the four components of a write without halves reaches
// slot 65; the table has room for it.
inline constexpr uint32_t VS_REORDER_OUTPUT_TABLE = VS_REORDER_OUTPUT_SLOTS + 4;
inline constexpr uint16_t VS_REORDER_NONE = 0xFFFF;
// Opcodes with a meaning of their own to the reordering.
inline constexpr uint32_t VS_OP_FLOW_A = 24, VS_OP_FLOW_B = 25, VS_OP_ADDRESS_LOAD = 26;

// One instruction in the dependency graph; all of a program's nodes are one zero-filled block (tag DTz1).
struct VS_SCHED_NODE {
    uint32_t words[2];
    uint16_t index;          // position in the program as built
    uint16_t pending;        // predecessors not placed yet
    uint16_t successorCount; // entries of successors
    uint16_t successors[VS_REORDER_MAX_INSTRUCTIONS + 1];
    uint32_t orderingBits[VS_REORDER_SET_WORDS]; // bit j: the edge to successors[j] orders only
    uint32_t dataBits[VS_REORDER_SET_WORDS];     // bit j: successors[j] reads a temporary this node wrote
    uint32_t readsNoTemp;                        // 1 while no source is a temporary
    uint32_t listed;                             // the node has entered the candidate list
    VS_SCHED_NODE* next;                         // next candidate
};

// The last writer of one temporary component and its readers since.
struct VS_TEMP_TRACK {
    uint16_t writer;
    uint32_t readers[VS_REORDER_SET_WORDS];
};
// The address register's last writer and its readers since.
struct VS_ADDRESS_TRACK {
    uint16_t writer;
    uint32_t readers[VS_REORDER_SET_WORDS];
};

// Edge kinds.
inline constexpr uint32_t VS_EDGE_ORDER = 0;
inline constexpr uint32_t VS_EDGE_DATA = 1;

// Reorders a variant's final instructions in place so that, where the dependencies allow, no instruction
// directly follows the producer of a temporary it reads. 1 when scheduled or left alone (fewer than 3
// instructions); 0 when it gave up (flow control, addressing through a component other than x, more than 320
// instructions, an instruction that could not be placed) or ran out of memory, the program then unchanged.
uint32_t ReorderVertexProgram(CONTEXT_3D* context, VS_VARIANT* variant);
// The graph of count instructions (two words each): 1, or 0 to give up. The candidate list's head is stored.
uint32_t BuildVsDependencyGraph(const uint32_t* code, uint32_t count, VS_TEMP_TRACK (*temps)[4], uint16_t* outputs,
                                VS_ADDRESS_TRACK* address, VS_SCHED_NODE* nodes, VS_SCHED_NODE** head);
void InitVsTempTracking(VS_TEMP_TRACK (*table)[4], uint32_t registers);
// The edge producer -> node of a kind (VS_EDGE_*); nothing when they are the same node.
void AddVsDependencyFrom(VS_SCHED_NODE* nodes, uint32_t node, uint32_t producer, uint32_t kind);
// One temporary source of node: register r, the components of mask (bit c: component c read).
void RecordVsTempRead(uint32_t r, uint32_t mask, VS_TEMP_TRACK (*temps)[4], VS_SCHED_NODE* nodes, uint32_t node);
// Places one node at out (two words), unlinks it (after listPrev, null at the head) and lists its successors.
void PlaceVsInstruction(uint32_t* out, VS_SCHED_NODE* node, VS_SCHED_NODE* listPrev, VS_SCHED_NODE* nodes,
                        VS_SCHED_NODE** head);

// ---- draw-time validation of the vertex program (slots 35 and 8 are declared with the rows in context3d.h)
// Selects and binds the variant for the current state: 1 bound (loaded set when its program must be written),
// 0 refused (the context's validateError set when the draw must go to software processing).
uint32_t BindVertexProgramVariant(HAL_CONTEXT* hal, uint32_t* loaded);
// 0x1F00 from a programmable variant's output control word; the variant becomes the bound one.
void SetVertexOutputControl(HAL_CONTEXT* hal, VS_VARIANT* variant);
// The fixed-function texture-output words trimmed to the stages in use.
void ClipTexCoordOutputs(CONTEXT_3D* context);
// The stage descriptors' coordinate set and size from the bound variant.
void UpdateStageTexCoordFields(CONTEXT_3D* context);
// Constant rebuild, mode-switch marking and register bits before the load; 1.
uint32_t PrepareVertexProgramLoad(HAL_CONTEXT* hal);
// Writes 0x1A00, the program (when loaded or on a full re-emission) and the dirty constants.
void LoadVertexProgram(HAL_CONTEXT* hal, uint32_t loaded, uint32_t withConstants);
// The selected extra constants from the context's extra-constant block; the advanced cursor.
uint32_t* UploadExtraVertexConstants(HAL_CONTEXT* hal, uint32_t addressBase, uint32_t* cursor);
// The state of one application's alpha-tested two-stage draws: 1 or 0.
uint32_t IsApp162StateMatch(CONTEXT_3D* context);

// ---- the fixed-function vertex program
// A new fixed-function variant's texture-index nibbles, pretransformed program, output size class, control word
// and declaration maps.
void SetTexCoordIndexFields(CONTEXT_3D* context, VS_VARIANT* variant);
// Register 0x1F00 from the current declaration's FVF code (point size, fog, colours, the wide texture sets,
// bits 14 to 26 kept), the variant's component nibbles and the stages' coordinate sizes, and the record's
// output counts F and H; the sets are not sent wide while point sprites draw. Block 6 marked on a change.
void BuildFvfOutputControl(CONTEXT_3D* context, VS_VARIANT* variant);
// The texture-index nibbles, BuildFvfOutputControl, the output size class of 0x1A00 and the variant's control
// word: the binding of a variant of an FVF program.
void SetTexCoordIndexFieldsFvf(CONTEXT_3D* context, VS_VARIANT* variant);
// The program that copies pretransformed vertices to the output registers, and its layout word (0x1F00).
void SetupPretransformedVertexInput(CONTEXT_3D* context, VS_VARIANT* variant);
// The key of the pretransformed program (what SetupPretransformedVertexInput reads: the declaration's format and
// input registers, flat shading, fog, points, the target's rotation, the transformed and depth-sampled sets) into
// the record's key words 2 to 10 and their masks, for a pretransformed declaration. 1 when the words differ from
// those stored before (the program is to be chosen again), else 0.
uint32_t StorePretransformedVertexKey(CONTEXT_3D* context);
// The transform, light and material constants of the fixed-function program from the rebuild marks.
uint32_t BuildFixedFunctionVertexConstants(CONTEXT_3D* context);
// The light constants of a kind-8 hardware context, for every active light slot whose mark is set: beside the
// colour products with the material, those with the second material and the light's own colours; the cone
// cosine and the attenuation of point and spot lights beside their positions and directions.
void BuildLightConstantsKind8(CONTEXT_3D* context);
