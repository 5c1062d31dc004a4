// The draw with nothing changed: a draw that follows a validated draw of the same context, with nothing it
// depended on changed since, skips the validation and writes only its draw packet (within one command buffer
// the engine still holds everything that validation wrote). Kept per 3D context in a process-wide table of
// DRAW_REUSE_RECORD (engine/context3d_validate.cpp).
//
// What forces a full validation: the process's state generation moved (every device function other than a draw
// bumps it on entry and on return, and so does the command-stream interpreter); a mark (anyDirty); a command
// buffer handed to the runtime; another current context; GPU 0's request to write everything again; a GPU mask
// that changed; a primitive type, indexed form or draw path other than the recorded draw's; a pending program
// or fixed-function change word other than the validation left. A record is taken only when the validation ran
// to its end, and kept only when the draw entry confirms that the draw validated once, succeeded and marked
// nothing behind it.
#pragma once

#include <cstdint>

struct HAL_CONTEXT;
struct CONTEXT_3D;
struct HW_VERTEX_DECL;
struct D3DDDIARG_DRAWINDEXEDPRIMITIVE;

// Parts of the state with a generation of their own beside the process's state generation: a device function
// moves the state generation and the generation of every part it may change, and a draw-time validator whose part
// has not moved since it last ran (and found none of its other inputs changed) need not run again.
// STATE_PART_VERTEX_CONSTANTS: the transforms of the fixed-function vertex pipeline (world, view, projection), the
// lights, the material and the vertex shader constants; they change only constants the vertex program validation
// re-sends. STATE_PART_PIXEL: everything else a pixel program depends on (render states, texture stages, textures,
// pixel shader and its constants, declaration, vertex shader, targets, resources). Any other device function
// moves every part.
inline constexpr uint32_t STATE_PART_VERTEX_CONSTANTS = 0x1;
inline constexpr uint32_t STATE_PART_PIXEL = 0x2;
inline constexpr uint32_t STATE_PARTS_ALL = STATE_PART_VERTEX_CONSTANTS | STATE_PART_PIXEL;
// Bumps the process's state generation and that of each part in `parts`.
void NoteStateChange(uint32_t parts);
// Bumps the process's state generation and that of every part.
void NoteDeviceStateChange();
// The process's state generation: it moves with every device function other than a draw.
uint32_t DrawStateGeneration();
// Where the process keeps it, for a record that compares it on every draw.
const uint32_t* DrawStateGenerationWord();
// Drops what the streams' base-word writer keeps of its checks (EngineEmitStreamBases): every draw that does not go
// the short way calls it before it changes anything, as it drops the repeat key.
void ForgetStreamBaseChecks();
// The current context's last validated draw was confirmed and nothing it depended on has changed since.
bool DrawStateUnchanged(const HAL_CONTEXT* hal);
// Called by the draw entry before a draw and with the draw's result after it.
void BeginDrawReuse(HAL_CONTEXT* hal);
void ConfirmDrawReuse(HAL_CONTEXT* hal, uint32_t drawResult);
// The limits the current state sets on the vertices and indices a draw names, for the draw functions' argument
// checks (ddi/draw_checks.h says what each stream must hold) and the draw lane. Kept per thread for the current
// context, declaration and chip type at the current state generation: whatever writes what they depend on (the
// declaration's streams, their bindings, the buffers' sizes, the index binding) must move the generation, as every
// device function other than a draw and every command-stream token does.
inline constexpr uint64_t DRAW_NO_LIMIT = ~uint64_t{0};
struct DRAW_ARGUMENT_LIMITS {
    const HW_VERTEX_DECL* decl; // the current declaration (null: no vertex range is checked)
    // A stream the declaration reads holds no vertex at all (nothing bound, a stride of part dwords, a stream number
    // past the last, or a buffer too small for one vertex at its offset): every draw of a vertex is refused.
    bool noVertex;
    uint64_t lastVertex; // the highest last vertex every stream with a stride holds
    uint64_t engineLast; // the highest vertex the engine may fetch of every stream without one
    // One past the last index the bound index buffer holds (0: none, an index buffer of no usable size or nothing
    // bound at all); DRAW_NO_LIMIT for indices in application memory.
    uint64_t indexEnd;
};
const DRAW_ARGUMENT_LIMITS& DrawArgumentLimits(const CONTEXT_3D* c);
// A non-indexed draw of `primitiveCount` primitives from `startVertex` of the bound vertex buffers, of the type
// of the last draw with nothing changed since, writes its sequential draw packet straight into the command
// buffer and answers true. False, with nothing done, for a draw that needs the full draw entry (then it takes
// it).
bool DrawUnchangedFromBuffers(HAL_CONTEXT* hal, uint32_t primitiveType, uint32_t startVertex, uint32_t primitiveCount);
// An indexed draw from the bound index buffer and vertex buffers, of the type of the last indexed draw with
// nothing changed since, whose arguments (start index, base vertex, primitive count, index range) the caller has
// checked against the bound buffers: it writes its stream bases when the base vertex moved, then its index-buffer
// packet with its patch entry, and answers true. False, with nothing done, for a draw that needs the full draw
// entry (an index range not named: minIndex of DRAW_MIN_INDEX_UNKNOWN; then it takes it).
struct INDEXED_SHORT_DRAW {
    uint32_t primitiveType;
    int32_t baseVertex;
    uint32_t minIndex, numVertices, startIndex, primitiveCount;
};
bool IndexedDrawUnchangedFromBuffers(HAL_CONTEXT* hal, const INDEXED_SHORT_DRAW& draw);
// The draws the lane armed for the current context takes before any other check: from the start (base vertex) it
// holds, and from another start of a lane of one stream. The lane checks the draw's arguments as the draw
// functions' checks would (type, count, the vertices and indices it names against the limits of the state it was
// armed on, which stand while it holds), writes the draw's words and answers true. False, with nothing done or
// checked, for any other draw: the caller then checks its arguments and takes DrawUnchangedFromBuffers or
// IndexedDrawUnchangedFromBuffers and the full way as before.
bool DrawThroughArmedLane(HAL_CONTEXT* hal, uint32_t primitiveType, uint32_t startVertex, uint32_t primitiveCount);
// The indexed draw's arguments are read from the caller's record (the runtime's) one field at a time.
bool IndexedDrawThroughArmedLane(HAL_CONTEXT* hal, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* draw);
// The key of the last draw that went the short way (DrawUnchangedFromBuffers). While the state generation has not
// moved and no draw has gone another way since, every condition of the short way that only a device function or
// a draw of the full way can change still holds for a draw of the same context, type, start and count, and its
// packet header is the one kept. Those that the short way's own work may change (marks, a submission, the
// current context, the GPUs' requests) are checked for every draw all the same.
struct DRAW_REPEAT_KEY {
    const CONTEXT_3D* context; // null: no key
    uint32_t generation;
    uint32_t primitiveType, startVertex, primitiveCount;
    uint32_t header; // the sequential draw packet's header the draw wrote
};
// True, with the kept header, when the key holds for this draw of the current context and nothing that may change
// without the generation moving stands against it.
bool DrawRepeats(const HAL_CONTEXT* hal, uint32_t primitiveType, uint32_t startVertex, uint32_t primitiveCount,
                 uint32_t* header);
// Keeps the key of a draw that has just gone the short way.
void NoteDrawRepeatable(const CONTEXT_3D* context, uint32_t primitiveType, uint32_t startVertex,
                        uint32_t primitiveCount, uint32_t header);
// Drops the key (and the draw lane): every draw that does not go the short way calls it before it changes anything.
void ForgetDrawRepeat();
// Drops the key alone: a draw the lane takes, which moves what the key's draw found.
void ForgetDrawRepeatKey();
// The draw lane: for draws of the current context with nothing changed since the last short-way draw but their own
// start vertex, start index, base vertex, primitive count or index range, a record prepared by that draw holds what
// such a draw writes, worked out once: its packet headers by type, the streams' base words with their patch-entry
// templates (allocation-list index, driver id, the word each patches), each stream's binding offset, stride and
// buffer size, the index buffer's address, allocation offset and list index, and the room counted in the command
// buffer. It is armed only where what may change without the generation moving (marks, a submission, the current
// context, the GPU mask, the GPUs' requests) is clear; every draw of another way forgets it before it changes any of
// that, and a device function moves the generation. A draw the lane takes checks the generation and the context,
// works out its base offsets and index address (refusing any outside its buffers), and appends its words and patch
// entries in one step: the same words and entries the short way writes. The record is dropped with the repeat key,
// with the streams' base-word checks (every emission and every draw of the full way), by both short ways and every
// draw function on entry, and with the draw reuse records.
void ForgetDrawLane();
// Draws the lane has taken in this process (nothing resets it): what tests read to see it taken.
uint64_t DrawLaneDraws();
// Drops a context's record (the context is released) or every record (the process-wide state is reset).
void ForgetDrawReuse(const CONTEXT_3D* context);
void ForgetAllDrawReuse();
