// Vertex declarations: the one record every vertex layout becomes (HW_VERTEX_DECL), built from a Direct3D 9
// element array, from an FVF code (kept in the process-wide FVF cache) or from a legacy declaration token
// stream, and the declaration record of a handle (VS_DECL_RECORD) that holds it first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/d3d9_shader_tokens.h"
#include "platform/runtime/d3dddi_devicefuncs.h"

struct HAL_CONTEXT;
struct CONTEXT_3D;

// ---- the records
inline constexpr uint32_t HW_DECL_MAX_ELEMENTS = 32; // output elements, fillers included
inline constexpr uint32_t HW_DECL_MAX_STREAMS = 16;
inline constexpr uint32_t HW_DECL_TEXTURE_SETS = 8;
inline constexpr uint32_t HW_DECL_FILLER_MAX_BYTES = 16;
inline constexpr uint32_t HW_DECL_MAX_CONSTANTS = 256; // legacy declarations: embedded constants

// DeclFlags bits
inline constexpr uint8_t HW_DECL_FLAG_BUILT = 0x01;
inline constexpr uint8_t HW_DECL_FLAG_SLOT_ORDER_BROKEN = 0x02;
inline constexpr uint8_t HW_DECL_FLAG_SW_PREPARED = 0x04; // software vertex processing set up its streams

// ExtraInputs bits: inputs without an FVF bit
inline constexpr uint32_t HW_DECL_EXTRA_POSITION1 = 0x04;
inline constexpr uint32_t HW_DECL_EXTRA_NORMAL1 = 0x08;
inline constexpr uint32_t HW_DECL_EXTRA_BLENDINDICES = 0x10;

// Fixed-function input slots (InputSlot)
inline constexpr uint32_t HW_DECL_SLOT_POSITION = 0;
inline constexpr uint32_t HW_DECL_SLOT_BLENDWEIGHT = 1;
inline constexpr uint32_t HW_DECL_SLOT_BLENDINDICES = 2;
inline constexpr uint32_t HW_DECL_SLOT_NORMAL = 3;
inline constexpr uint32_t HW_DECL_SLOT_PSIZE = 4;
inline constexpr uint32_t HW_DECL_SLOT_DIFFUSE = 5;
inline constexpr uint32_t HW_DECL_SLOT_SPECULAR = 6;
inline constexpr uint32_t HW_DECL_SLOT_TEXCOORD0 = 7; // sets 0 to 7: slots 7 to 14
inline constexpr uint32_t HW_DECL_SLOT_POSITION1 = 15;
inline constexpr uint32_t HW_DECL_SLOT_NORMAL1 = 16;
inline constexpr uint32_t HW_DECL_SLOT_FOG = 17;
// The back-face colours of two-sided lighting: no usage of a declaration or bit of an FVF code feeds them, so
// their input registers stay 0 unless set.
inline constexpr uint32_t HW_DECL_SLOT_BACK_DIFFUSE = 18;
inline constexpr uint32_t HW_DECL_SLOT_BACK_SPECULAR = 19;
inline constexpr uint32_t HW_DECL_SLOT_TANGENT = 20;
inline constexpr uint32_t HW_DECL_SLOT_BINORMAL = 21;
inline constexpr uint32_t HW_DECL_SLOT_BLENDINDICES_SHARED = 22; // + usage index, on a hardware context of kind 8

// The usage the runtime gives an element that only marks the end of a run of its stream (no input).
inline constexpr uint32_t HW_DECL_USAGE_MARKER = 19;

struct HW_DECL_ELEMENT {
    uint8_t Stream;
    uint8_t AliasFormat; // kind-8 builder only
    uint16_t Size;       // bytes; for a filler the bytes it skips (at most 16)
    uint16_t Offset;     // byte offset in its stream
    uint8_t Format;      // fetch format code 0..63
    uint8_t Reserved;    // written 0
    uint8_t Usage;       // D3DDECLUSAGE
    uint8_t UsageIndex;
    uint8_t IsFiller; // 1: a gap filler, no input
    uint8_t InputSlot;
    uint8_t AliasOf; // kind-8 builder only
    uint8_t Reserved2;
    uint8_t IsAlias; // kind-8 builder only
    uint8_t Spare;
};
static_assert(sizeof(HW_DECL_ELEMENT) == 16);

struct HW_DECL_STREAM {
    uint8_t Stream;
    uint8_t Spare;
    uint16_t Bytes; // bytes read from the stream: element sizes and gaps, from offset 0
};
static_assert(sizeof(HW_DECL_STREAM) == 4);

struct HW_VERTEX_DECL {
    uint32_t Handle; // the declaration handle; for an FVF-built record the FVF code
    HW_DECL_ELEMENT Elements[HW_DECL_MAX_ELEMENTS];
    // ---- the FVF-equivalent area (FvfCode through TexCoordStream)
    uint32_t FvfCode;
    uint32_t ExtraInputs; // HW_DECL_EXTRA_*
    uint16_t BlendWeightCount;
    uint16_t NormalOffset, PointSizeOffset, DiffuseOffset, SpecularOffset; // FVF builder only
    uint16_t FogOffset;                                                    // FVF builder only
    uint16_t TexCoordOffset[HW_DECL_TEXTURE_SETS];
    uint8_t TexCoordComponents[HW_DECL_TEXTURE_SETS]; // FVF builder only
    uint16_t FvfVertexSize;                           // FVF builder only
    uint8_t TexCoordStream[HW_DECL_TEXTURE_SETS];
    // ---- the rest
    uint8_t DeclFlags;      // HW_DECL_FLAG_*
    uint8_t Pretransformed; // processed without the programmable vertex shader
    uint8_t StreamCount;
    uint32_t StreamMask;
    uint16_t TotalBytes;  // element sizes plus the gaps fillers cover
    uint16_t VertexBytes; // element sizes
    uint8_t ElementCount; // fillers included
    uint8_t SourceCount;  // kind-8 builder only
    uint8_t RealElementCount;
    HW_DECL_STREAM Streams[HW_DECL_MAX_STREAMS];
    float* ConstantValues; // legacy declarations: four values per constant
    uint8_t ConstantCount;
    uint32_t* ConstantIndices; // legacy declarations: one register number per constant
};
static_assert(offsetof(HW_VERTEX_DECL, Elements) == 4);
static_assert(offsetof(HW_VERTEX_DECL, FvfCode) == 516);
static_assert(offsetof(HW_VERTEX_DECL, TexCoordStream) == 562);
static_assert(offsetof(HW_VERTEX_DECL, DeclFlags) == 570);
static_assert(offsetof(HW_VERTEX_DECL, StreamMask) == 576);
static_assert(offsetof(HW_VERTEX_DECL, Streams) == 588);
static_assert(sizeof(void*) != 4 || sizeof(HW_VERTEX_DECL) == 664);

// The declaration record of a handle or of a cached FVF code: the hardware declaration, then the shader-input
// tables the shader layer fills (input register per element, fetch descriptor bytes and their dword count,
// input register per fixed-function slot).
inline constexpr uint32_t VS_DECL_RECORD_BYTES = 824;
inline constexpr uint32_t VS_DECL_USAGE_SLOTS = 38;
inline constexpr uint32_t VS_DECL_FETCH_WORDS = HW_DECL_MAX_ELEMENTS / 4;
// Fetch descriptor bytes: bits 0-1 dwords - 1, bits 2-5 the fetch code, bit 6 skip, bit 7 the last descriptor.
inline constexpr uint8_t FETCH_DESC_DWORDS_MASK = 0x03;
inline constexpr uint8_t FETCH_DESC_SKIP = 0x40;
inline constexpr uint8_t FETCH_DESC_LAST = 0x80;
struct VS_DECL_RECORD {
    HW_VERTEX_DECL Decl;
    uint8_t InputSlots[HW_DECL_MAX_ELEMENTS]; // input register of each element
    uint8_t FetchBytes[HW_DECL_MAX_ELEMENTS]; // fetch descriptor bytes, in fetch order
    uint32_t FetchDwordCount;                 // dwords of FetchBytes in use: (element count + 3) / 4
    uint8_t UsageMap[VS_DECL_USAGE_SLOTS];    // input register of each fixed-function usage slot
    // The usage map of kind-8 contexts (its first VS_DECL_USAGE_SLOTS bytes) and the rest of the record.
    uint8_t UsageMapKind8[VS_DECL_RECORD_BYTES - sizeof(HW_VERTEX_DECL) - 2 * HW_DECL_MAX_ELEMENTS - 4 -
                          VS_DECL_USAGE_SLOTS];
};
static_assert(sizeof(VS_DECL_RECORD::UsageMapKind8) >= VS_DECL_USAGE_SLOTS);
static_assert(sizeof(VS_DECL_RECORD) == VS_DECL_RECORD_BYTES);

// ---- the tables
struct HW_DECL_TYPE_INFO {
    uint8_t Format; // fetch format code
    uint8_t Bytes;
};
inline constexpr uint32_t HW_DECL_TYPE_COUNT = 18; // D3DDECLTYPE_FLOAT1 .. D3DDECLTYPE_UNUSED
extern const HW_DECL_TYPE_INFO HW_DECL_TYPE_TABLE[HW_DECL_TYPE_COUNT];

struct HW_FETCH_FORMAT_INFO {
    uint8_t Bytes;
    uint8_t Code; // the entry's own code (4 for the packed entries 5 to 7)
};
inline constexpr uint32_t HW_FETCH_FORMAT_COUNT = 64;
extern const HW_FETCH_FORMAT_INFO HW_FETCH_FORMAT_TABLE[HW_FETCH_FORMAT_COUNT];

// Floats of an FVF texture-coordinate size code (0..3): 2, 3, 4, 1.
uint32_t FvfTexCoordFloats(uint32_t sizeCode);

// ---- the FVF cache: 288 direct slots, then 224 searched ones, shared by every device of the process
inline constexpr uint32_t FVF_DECL_DIRECT_SLOTS = 288;
inline constexpr uint32_t FVF_DECL_SEARCHED_SLOTS = 224;
inline constexpr uint32_t FVF_DECL_CACHE_RECORDS = FVF_DECL_DIRECT_SLOTS + FVF_DECL_SEARCHED_SLOTS;
inline constexpr uint32_t FVF_DECL_CACHE_BYTES = FVF_DECL_CACHE_RECORDS * VS_DECL_RECORD_BYTES;

// Shader-support initialisation of every engine: the first allocates the cache (zeroed) and resets its
// counters; every one raises the reference count. 0, or 3 when out of memory.
uint32_t AcquireFvfDeclCache(HAL_CONTEXT* context);
// Engine release: drops the reference; the last one frees the cache.
void ReleaseFvfDeclCache(HAL_CONTEXT* context);
// The cache (null when no engine holds it), its reference count, searched slots in use and round-robin index.
VS_DECL_RECORD* FvfDeclCache();
uint32_t FvfDeclCacheReferences();
uint32_t FvfDeclCacheSearchedInUse();
uint32_t FvfDeclCacheRoundRobin();
// Tests: forgets the cache without freeing it (the private heap goes with it).
void ResetFvfDeclCache();

// The record of an FVF code: *out is the record (null on failure); the result is its Built bit (0 or 1), or
// 3 when no cache exists, recordSize is not the cache's stride, or every searched record is in use.
uint32_t LookupFvfDeclaration(HAL_CONTEXT* context, uint32_t fvf, VS_DECL_RECORD** out, uint32_t recordSize);
// A 3D context makes a cached record current (Hold) or stops using it (Drop); records outside the searched
// slots are not counted. A held record is never taken by the round robin.
void HoldFvfDeclaration(const VS_DECL_RECORD* record);
void DropFvfDeclaration(const VS_DECL_RECORD* record);
uint32_t FvfDeclarationUses(const VS_DECL_RECORD* record);
// Fills the record from an FVF code; unsupported codes leave it empty (only Handle set).
void BuildVertexDeclFromFvf(CONTEXT_3D* context, VS_DECL_RECORD* record, uint32_t fvf);

// ---- declaration handles
// Slot 26 of the 3D context's operations: a zeroed record (tag DTz1). 0, or 3 when out of memory.
uint32_t AllocVertexDeclRecord(HAL_CONTEXT* context, VS_DECL_RECORD** out);
// The record of a handle, grown and allocated as needed. 0, or 3 when memory runs out (nothing changed).
uint32_t GetVertexDeclSlot(CONTEXT_3D* context, uint32_t handle, VS_DECL_RECORD** record);
// Frees the record of a handle whose create was refused (with its constant arrays) and empties its slot, so
// that a handle naming no declaration holds no record; the array keeps its length. The current declaration's
// record is never released here.
void ReleaseVertexDeclSlot(CONTEXT_3D* context, uint32_t handle);

// ---- builders
// From a Direct3D 9 element array (count elements, no end marker). 0, or 1 when the array is refused; the
// caller's array is never written.
uint32_t BuildVertexDeclFromElements(HAL_CONTEXT* context, const D3DDDIVERTEXELEMENT* elements, uint32_t count,
                                     VS_DECL_RECORD* record);
// The element-array builder without the overlap shrinking: an element that overlaps the previous element of its
// stream refuses the array. 0, or 1 when the array is refused.
uint32_t BuildVertexDeclUnused(HAL_CONTEXT* context, const D3DDDIVERTEXELEMENT* elements, uint32_t count,
                               VS_DECL_RECORD* record);
// The element-array builder of kind-8 hardware contexts: the declaration type stays in Format, elements keep
// the array's order within their stream (no overlap shrinking, no slot-order flag), and an element at the
// offset of the one before it in its stream is an alias of that element (IsAlias, AliasOf the first element of
// the chain; a wider alias widens the shared element, whose AliasFormat takes the alias's type). 0, or 1 when
// the array is refused.
uint32_t BuildVertexDeclFromElementsFixedFunction(HAL_CONTEXT* context, const D3DDDIVERTEXELEMENT* elements,
                                                  uint32_t count, VS_DECL_RECORD* record);
// Usage to input slot with the FVF-equivalent effect (fvfPair: FvfCode and ExtraInputs). 1 accepted, 0 refused
// (the input slot is then left as it was).
uint32_t MapDeclElementType(HAL_CONTEXT* context, uint32_t usage, uint32_t usageIndex, uint32_t format,
                            uint32_t fvfPair[2], uint32_t* textureSetMask, uint16_t* blendWeightCount,
                            uint8_t* inputSlot, uint8_t* pretransformed, uint32_t offset, uint32_t stream,
                            HW_VERTEX_DECL* record);
// From a legacy declaration token stream, read up to its end token. 0, or 1 when refused (more outputs than
// the record holds, a 256th constant).
uint32_t BuildShaderVertexDecl(HAL_CONTEXT* context, const uint32_t* tokens, VS_DECL_RECORD* record,
                               uint32_t fixedFunction);
// Gives the element just made (the record's last) the usage pair and FVF bits of a legacy input register.
// 1 accepted, 0 refused.
uint32_t SetDeclElementFetch(uint32_t reg, uint32_t format, uint32_t fvfPair[2], uint32_t* textureSetMask,
                             uint16_t* blendWeightCount, uint32_t offset, uint32_t stream, HW_VERTEX_DECL* record);
