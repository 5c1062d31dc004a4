// What the draw module's sources share about emission: the reserve that survives a submission, the batch
// limits, and the emitters the primitive slots hand a draw to. Every emitter answers 1 when the draw was
// written (or dropped without error) and 0 on failure.
#pragma once

#include <cstdint>

#include "UserModeDX/draw/draw_path_services.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

// Draw-path values (DRAW_PATH).
inline constexpr uint32_t DRAW_PATH_INLINE = 0;
inline constexpr uint32_t DRAW_PATH_INLINE_INDEX_BUFFER = 2;
inline constexpr uint32_t DRAW_PATH_POINT_FILL = 4;
inline constexpr uint32_t DRAW_PATH_WIREFRAME_LINES = 6; // reserved: no choice produces it
inline constexpr uint32_t DRAW_PATH_AA_WIREFRAME = 8;
inline constexpr uint32_t DRAW_PATH_WIREFRAME_FAN = 10;
inline constexpr uint32_t DRAW_PATH_ONE_BY_ONE = 11;
inline constexpr uint32_t DRAW_PATH_CULLED = 12; // added to path 0 or 1 after CPU culling

// Packet classes of the draw emitters.
inline constexpr uint32_t DRAW_CLASS_SMALL = 1;
inline constexpr uint32_t DRAW_CLASS_INDEX_BUFFER = 15;

// Dwords kept free for state above an inline batch, and the larger reserve of a few applications.
inline constexpr uint32_t DRAW_STATE_RESERVE = 4097;
inline constexpr uint32_t DRAW_STATE_RESERVE_LARGE = 4145;
inline constexpr uint32_t DRAW_BATCH_EXTRA = 48;
inline constexpr uint32_t DRAW_INLINE_BATCH_MAX = 0xFFFF;
// Bytes kept free above a large index copy.
inline constexpr uint32_t DRAW_INDEX_RESERVE_BYTES = 16384;
// The largest vertex an inline packet encodes, in dwords.
inline constexpr uint32_t DRAW_MAX_VERTEX_DWORDS = 63;
// Draw-record flags.
inline constexpr uint32_t DRAW_ARGS_VALIDATED = 0x40;        // the caller has just validated
inline constexpr uint32_t DRAW_ARGS_USER_INDEX_SIZE = 0x400; // UserIndexSize is valid
// The surface attribute that holds a buffer's size in bytes.
inline constexpr uint32_t DRAW_ATTR_SIZE = 19;
// Texture-coordinate sets an FVF vertex may hold.
inline constexpr uint32_t DRAW_TEXCOORD_SETS = 8;
// The surface attribute of a buffer's GPU address.

// Reserves for a draw packet; when a submission happened before or during the reserve, the old reserve is
// closed empty, the state validated again into the new buffer and the reserve made there. The reserve's
// result (0 with a write address).
uint32_t ReserveDrawCommandSpace(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request);
uint32_t ReserveDrawSpaceWithFlush(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request);
// 1 for the applications and FVF codes whose inline batches keep a larger reserve.
uint32_t DrawBatchReserve(uint32_t applicationId, uint32_t fvfCode);
// The base path 0 to 3 of the current state, or DRAW_PATH_NONE (the fill-mode rules do not apply).
uint32_t RefreshVertexDeclFlags(HAL_CONTEXT* context, uint32_t indexed, uint32_t user);

uint32_t EmitInlineVertices(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count);
uint32_t EmitInlineIndexedVertices(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count);
uint32_t EmitHwVertexBufferDraw(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count);
uint32_t EmitHwIndexedDraw(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count);
uint32_t EmitHwIndexBufferDraw(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count);
// An indexed triangle list from the hardware vertex buffers with its indices copied inline; while the vertex
// setup register asks for it, cut into runs where the simulated post-transform vertex cache would thrash.
uint32_t EmitVertexCacheRuns(HAL_CONTEXT* context, INDEXED_DRAW_ARGS* draw, uint32_t count);

// Every triangle as its own three-vertex packet, with the texture wrap (WRAP0 to WRAP7) done on the CPU while
// the hardware's is off; stream 0 only. Triangle types only; the triangles are the record's PrimitiveCount.
uint32_t EmitTrianglesOneByOne(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count);
uint32_t EmitIndexedTrianglesOneByOne(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count);
// The dword offset of each texture-coordinate set of an FVF vertex, for the sets below the device's limit;
// 0 after the last when fewer were written (offsets holds DRAW_TEXCOORD_SETS entries).
void ComputeFvfTexCoordOffsets(HAL_CONTEXT* context, uint32_t fvfCode, uint32_t* offsets);

// The fill-mode emitters of paths 4 to 10 (indexed forms on the odd paths): triangles drawn as points, as
// generated line indices, as antialiased lines, and a wireframe fan with edge flags. (context, the slot's
// primitive type, record, count[, D3DRS_CULLMODE, 1 for flat shading]).
uint32_t EmitPointFillTriangles(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count, uint32_t cull,
                                uint32_t flat);
uint32_t EmitIndexedPointFillTriangles(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count,
                                       uint32_t cull, uint32_t flat);
uint32_t EmitWireframeAsLines(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count);
uint32_t EmitIndexedWireframeAsLines(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count);
uint32_t EmitAntialiasedWireframe(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count, uint32_t cull,
                                  uint32_t flat);
uint32_t EmitIndexedAntialiasedWireframe(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count,
                                         uint32_t cull, uint32_t flat);
uint32_t EmitWireframeFan(HAL_CONTEXT* context, DRAW_ARGS* draw);
// The kind-8 index writers: a polygon of count vertices from the start vertex as a triangle list fanned around
// its first vertex (16-bit vertex numbers), and count / 4 quads of the draw's indices (from StartIndex, an
// index number; the bound index buffer's index size) as two triangles each, (0, 1, 3) and (1, 2, 3). 0 when
// written; 1 when refused (nothing committed): a null record, too few vertices, numbers past 16 bits, an index
// source that cannot be read.
uint32_t EmitPolygonIndices(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count);
uint32_t EmitIndexedQuadIndices(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count);
// count / 4 quads from the start vertex, (0, 1, 3) and (1, 2, 3) each, and the (count - 2) / 2 quads of a quad
// strip, quad q from vertex 2q as (0, 1, 3) and (2, 0, 3) (an odd last vertex dropped); the indexed strip reads
// the bound index buffer only. Results as above.
uint32_t EmitQuadIndices(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count);
uint32_t EmitQuadStripIndices(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count);
uint32_t EmitIndexedQuadStripIndices(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count);

// ---- the other emitters of a kind-8 context (no slot reaches them: nothing creates such a context)
// They validate unless the record's DRAW_ARGS_VALIDATED is set and go on after a failed validation. 0 when
// written; 1 when refused with nothing of the draw committed (no record, a count above the 18-bit field, an
// index source that cannot be read, no command space).
// One sequential packet of count vertices; a line list or strip carries the word 0x68000000 after it.
uint32_t EmitSequentialDrawKind8(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count);
// One index packet of count of the draw's indices, copied from its index source.
uint32_t EmitIndexedDrawKind8(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count);
// Two no-op words, then one index-buffer packet of the bound buffer's indices from StartIndex (which must lie
// inside the buffer), with its allocation reference; never cut into batches.
uint32_t EmitIndexBufferDrawKind8(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count);
// A register packet of the image's vertex-program control register 0x1A00.
uint32_t EmitDrawRegisterMarker(HAL_CONTEXT* context);
// An indexed triangle list, cut into runs by the vertex-cache simulation while bits 3-2 of register 0x1C00
// equal 2 (the map sized by the index count), each run its own packet after a fresh validation. 1 written, 0
// refused.
uint32_t EmitVertexCacheRunsKind8(HAL_CONTEXT* context, INDEXED_DRAW_ARGS* draw, uint32_t count);
// A line loop of PrimitiveCount vertices: on the inline path the 32-bit indices 0 .. n - 1, 0 drawn as a line
// strip with the inline indexed emitter (application vertices standing in for stream 0 for the draw only); on
// the hardware-buffer path an open sequential line strip; any other path draws nothing (1).
uint32_t DrawLineLoopIndices(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw);
// The wireframe splitters: every primitive's enabled edges as a line list of 16-bit indices after an
// EmitDrawRegisterMarker, one list per quad or triangle (a strip's triangles in pairs), a polygon's in lists of
// at most 32 indices; the 3D context's primitive type becomes a line list (id 163 marked when it changes).
// Without edge flags quads are drawn as closed 5-index line strips and polygons as a line strip and a closing
// line; triangles then draw nothing. The edge flags are one byte per vertex or index position in application
// memory (read through the guard; one that cannot be read counts as not set), null for none: a pointer argument
// for the non-indexed splitters, whose record's flag word cannot hold a pointer, the record's EdgeFlags for
// the indexed ones. quads: 1 for a quad list, 0 for a quad strip. 0, or 1 when refused (generated vertex
// numbers beyond 16 bits, an index source that cannot be read).
uint32_t SplitQuadDrawKind8(HAL_CONTEXT* context, uint32_t quads, DRAW_ARGS* draw, uint32_t count,
                            const uint8_t* edgeFlags);
uint32_t SplitPolygonDrawKind8(HAL_CONTEXT* context, uint32_t unused, DRAW_ARGS* draw, uint32_t count,
                               const uint8_t* edgeFlags);
uint32_t SplitTriangleDrawKind8(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count,
                                const uint8_t* edgeFlags);
uint32_t SplitIndexedQuadDrawKind8(HAL_CONTEXT* context, uint32_t quads, INDEXED_DRAW_ARGS* draw, uint32_t count);
uint32_t SplitIndexedPolygonDrawKind8(HAL_CONTEXT* context, uint32_t unused, INDEXED_DRAW_ARGS* draw, uint32_t count);
uint32_t SplitIndexedTriangleDrawKind8(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw, uint32_t count);
// Appends the edges (a, b), (b, c), (c, a) of a triangle whose flag byte at a, b or c (in that order) is set,
// and returns the entries written (0 to 6). The FromList form takes a, b, c as positions into indexList and
// writes the indices found there.
uint32_t CollectTriangleEdges(const uint8_t* edgeFlags, uint16_t* list, uint32_t a, uint32_t b, uint32_t c);
uint32_t CollectTriangleEdgesFromList(const uint8_t* edgeFlags, uint16_t* list, const uint16_t* indexList, uint32_t a,
                                      uint32_t b, uint32_t c);
// Moves the wrapped texture coordinates of triangles beyond +-256 back into range, as whole numbers, and
// divides them when their spread is wider than 512 (fixed-function triangles only). The source vertex of
// position i lies at source + (indices ? indices[i] : i) x vertexBytes; the results go to the same position of
// the destination, which may be the source itself.
void ConvertInlineVertices(HAL_CONTEXT* context, uint32_t* destination, const void* source, uint32_t vertexBytes,
                           const HW_VERTEX_DECL* decl, uint32_t count, const uint16_t* indices, uint32_t type);
// Copies n dwords: single dwords until the destination is 8-byte aligned, then 64-byte blocks, then 8-byte
// words, then the last dword.
void CopyAligned(uint32_t* destination, const uint32_t* source, uint32_t n);

// One group of the blit strips' replication: a 32-byte head (dwords 2 and 3 hold four 16-bit scissor values,
// dwords 4 and 5 two 32-bit float values) and three 80-byte vertices.
inline constexpr uint32_t REPLICATE_GROUP_DWORDS = 68;
// The start counters that have a strip table.
inline constexpr uint32_t REPLICATE_FIRST_COUNTER = 4;
inline constexpr uint32_t REPLICATE_LAST_COUNTER = 11;
// What is added to a group's head from one copy to the next: four 16-bit values, then two 32-bit values.
struct REPLICATE_DELTA {
    uint16_t Shorts[4];
    uint32_t Words[2];
};
static_assert(sizeof(REPLICATE_DELTA) == 16);
// A row of a strip table: at counter Key the driven float takes F1 (low lane) or F2 (high lane), and its step
// (added to the float's bit pattern) becomes Step1 or Step2. A Key of 0xFFFFFFFF ends the table.
struct STRIP_TABLE_ROW {
    uint32_t Key;
    float F0;
    float F1;
    float F2;
    uint32_t Step1;
    uint32_t Step2;
};
static_assert(sizeof(STRIP_TABLE_ROW) == 24);
// The strip table of a start counter (4 to 11), or null.
const STRIP_TABLE_ROW* StripReplicationTable(uint32_t startCounter);
// Writes n copies of the 68-dword template, adding the delta to the head between copies; the counter starts at
// startCounter and advances by 8 per copy, and at each key of its table the driven float lane (the low one
// unless the high delta is non-zero) is reloaded exactly. 0 (nothing written) without a table for the counter.
uint32_t ReplicateVertexRecords(uint32_t* destination, const REPLICATE_DELTA* delta, const uint32_t* groupTemplate,
                                uint32_t n, uint32_t startCounter);
// The 3D blit's fan: its first triangle drawn once per strip of 8 pixels from the scissor's start edge (top when
// the scissor is one row high, else left) to 4 pixels before the render target's far edge, each copy under the
// scissor moved by one strip. The three 20-dword vertices are read through the guard from UserVertices.
uint32_t EmitReplicatedFan(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw, uint32_t count);

// ---- the vertex-cache simulation of indexed triangle lists
// The simulated post-transform cache: 4 sets of 4 ways, entry set x 4 + way.
inline constexpr uint32_t VCACHE_SETS = 4;
inline constexpr uint32_t VCACHE_WAYS = 4;
inline constexpr uint32_t VCACHE_HOLDS = 0x80000000u; // tag bit: the entry holds a vertex (index in bits 30-0)
inline constexpr uint32_t VCACHE_FRESH = 0xFFFF;      // the age of an entry just used
// A vertex-map byte: bit 4 set while the vertex is cached, bits 3-2 its set and bits 1-0 its way.
inline constexpr uint8_t VCACHE_MAP_CACHED = 0x10;
// The vertex map covers at most this many index values; larger draws are not simulated.
inline constexpr uint32_t VCACHE_MAP_MAX = 1u << 24;
// The largest index packet of a cut draw.
inline constexpr uint32_t VCACHE_CHUNK = 0x3FFFC;

struct VCACHE_ENTRY {
    uint32_t Tag;
    uint32_t Age;
};
static_assert(sizeof(VCACHE_ENTRY) == 8);

// One run of a cut index list, in list order.
struct VCACHE_RUN {
    uint32_t Count; // indices
    VCACHE_RUN* Next;
};
static_assert(sizeof(void*) != 4 || sizeof(VCACHE_RUN) == 8);

// The simulation state of one device: the entries and the vertex map, all zero between simulations.
struct VCACHE_SIM {
    VCACHE_ENTRY Entries[VCACHE_SETS * VCACHE_WAYS];
    uint8_t* Map;
    uint32_t MapSize; // bytes, one per index value
};

// The context's simulation state, made on first use; null when out of memory.
VCACHE_SIM* VertexCacheSimOf(HAL_CONTEXT* context);
// clearMap: the map byte of every vertex an entry holds becomes 0; resetEntries: every entry becomes empty and
// fresh.
void ResetVertexCacheSim(VCACHE_SIM* sim, uint32_t clearMap, uint32_t resetEntries);
// Simulates a triangle list (count a multiple of 3) over the cache and returns the runs it cut the list into,
// or null when it made no cut, ran out of memory, or an index value lies at or above vertexCount (at most
// VCACHE_MAP_MAX), which the map must cover.
VCACHE_RUN* SimulateVertexCache16(VCACHE_SIM* sim, const uint16_t* indices, uint32_t count, uint32_t vertexCount);
VCACHE_RUN* SimulateVertexCache32(VCACHE_SIM* sim, const uint32_t* indices, uint32_t count, uint32_t vertexCount);
// Frees every run of a list; null.
VCACHE_RUN* FreeVertexCacheRuns(VCACHE_RUN* list);

// ---- the line routines of the antialiased wireframe
// The layout of a pretransformed vertex as the end-point clipper reads it (byte offsets; 0 = absent).
struct LINE_VERTEX_LAYOUT {
    uint32_t FvfCode; // texture-coordinate sets in bits 11-8
    uint16_t PointSizeOffset, DiffuseOffset, SpecularOffset, FogOffset;
    uint16_t TexCoordOffset[DRAW_TEXCOORD_SETS];
    uint8_t TexCoordComponents[DRAW_TEXCOORD_SETS]; // floats per set
    uint16_t VertexSize;                            // bytes the layout covers
};
// Edge word of ClassifyTriangleEdges: kept edges in the low 16 bits, a bit per rejected edge.
inline constexpr uint32_t EDGE_KEPT_MASK = 0xFFFF;
inline constexpr uint32_t EDGE_REJECT_AB = 0x10000, EDGE_REJECT_BC = 0x20000, EDGE_REJECT_CA = 0x40000;
// The screen square inside which line ends are drawn as they are.
inline constexpr float LINE_SQUARE_LOW = -32768.0f, LINE_SQUARE_HIGH = 32767.0f;

// The depth slope of the pretransformed triangle a, b, c (x, y, z, rhw floats) times scale; a slope whose
// denominator is 0 or whose quotient is not finite counts 0, and so does a result that is not finite.
float ComputeDepthSlope(const float* a, const float* b, const float* c, float scale);
// Adds the offset to z of both ends: a result of 1 or more becomes just below 1, one below 0 (or NaN) 0.
void OffsetLineDepth(float* end1, float* end2, float offset);
// Which edges of the pretransformed triangle to draw: the kept count and the rejected-edge bits.
uint32_t ClassifyTriangleEdges(const float* a, const float* b, const float* c);
// Moves each end of a line (x, y, z, rhw first; the attributes read within layout->VertexSize bytes) that lies
// beyond the screen square or the depth range back along the line, interpolating its colours, fog and texture
// coordinates toward the other end; with flat shading only the fog byte of the specular colour.
void ClipLineEndPoints(HAL_CONTEXT* context, uint32_t* end1, uint32_t* end2, const LINE_VERTEX_LAYOUT* layout,
                       uint32_t flat);

// ---- the fill-mode emitters' single steps
// One point packet of a triangle's three corners (vertexBytes each), each z moved by 1.2e-7; with flat, all
// three take the provoking vertex's (0 to 2) diffuse and specular dwords (a dword index of 0: none). 1, or 0
// without command space.
uint32_t EmitPointFillTriangle(HAL_CONTEXT* context, uint32_t vertexBytes, const uint32_t* v0, const uint32_t* v1,
                               const uint32_t* v2, uint32_t flat, uint32_t provoking, uint32_t diffuseDword,
                               uint32_t specularDword);
// Writes the two ends of a fan line at the cursor, D dwords each, and returns the cursor after them. With flat
// (the application's shade mode is flat and the vertex has a colour), each end takes its diffuse dword from the
// reference vertex and the low 24 bits of its specular dword from it (a dword index of 0: none).
uint32_t* PackWireframeFanVertices(HAL_CONTEXT* context, uint32_t* cursor, uint32_t dwords, const uint32_t* first,
                                   const uint32_t* second, const uint32_t* reference, uint32_t flat,
                                   uint32_t diffuseDword, uint32_t specularDword);
