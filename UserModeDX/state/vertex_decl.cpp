// Vertex declarations: the type and fetch-format tables, the process-wide FVF cache, the FVF builder, the
// element-array builder and the legacy token builder, and the declaration records of the handles.
#include "UserModeDX/state/vertex_decl.h"

#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

const HW_DECL_TYPE_INFO HW_DECL_TYPE_TABLE[HW_DECL_TYPE_COUNT] = {
    {0, 4},  {1, 8},  {2, 12}, {3, 16}, // FLOAT1..FLOAT4
    {4, 4},                             // D3DCOLOR
    {15, 4},                            // UBYTE4
    {25, 4}, {27, 8},                   // SHORT2, SHORT4
    {39, 4},                            // UBYTE4N
    {49, 4}, {51, 8},                   // SHORT2N, SHORT4N
    {45, 4}, {47, 8},                   // USHORT2N, USHORT4N
    {8, 4},  {9, 4},                    // UDEC3, DEC3N
    {10, 4}, {11, 8},                   // FLOAT16_2, FLOAT16_4
    {0, 4},                             // UNUSED
};

const HW_FETCH_FORMAT_INFO HW_FETCH_FORMAT_TABLE[HW_FETCH_FORMAT_COUNT] = {
    {4, 0},  {8, 1},   {12, 2},  {16, 3},  // 0-3: four-byte components
    {4, 4},  {4, 4},   {4, 4},   {4, 4},   // 4-7: one packed dword
    {4, 8},  {4, 9},   {4, 10},  {8, 11},  // 8-11: packed
    {1, 12}, {2, 13},  {3, 14},  {4, 15},  // 12-15: one-byte components
    {1, 16}, {2, 17},  {3, 18},  {4, 19},  // 16-19: one-byte components
    {2, 20}, {4, 21},  {6, 22},  {8, 23},  // 20-23: two-byte components
    {2, 24}, {4, 25},  {6, 26},  {8, 27},  // 24-27: two-byte components
    {4, 28}, {8, 29},  {12, 30}, {16, 31}, // 28-31: four-byte components
    {4, 32}, {8, 33},  {12, 34}, {16, 35}, // 32-35: four-byte components
    {1, 36}, {2, 37},  {3, 38},  {4, 39},  // 36-39: one-byte components
    {1, 40}, {2, 41},  {3, 42},  {4, 43},  // 40-43: one-byte components
    {2, 44}, {4, 45},  {6, 46},  {8, 47},  // 44-47: two-byte components
    {2, 48}, {4, 49},  {6, 50},  {8, 51},  // 48-51: two-byte components
    {4, 52}, {8, 53},  {12, 54}, {16, 55}, // 52-55: four-byte components
    {4, 56}, {8, 57},  {12, 58}, {16, 59}, // 56-59: four-byte components
    {8, 60}, {16, 61}, {24, 62}, {32, 63}, // 60-63: eight-byte components
};

uint32_t FvfTexCoordFloats(uint32_t sizeCode) {
    constexpr uint32_t kFloats[4] = {2, 3, 4, 1};
    return kFloats[sizeCode & 3];
}

namespace {

// Size code of a texture set in the FVF-equivalent summary by float count 1..4.
constexpr uint32_t kTexSizeCodeOfFloats[5] = {0, D3DFVF_TEXTUREFORMAT1, D3DFVF_TEXTUREFORMAT2, D3DFVF_TEXTUREFORMAT3,
                                              D3DFVF_TEXTUREFORMAT4};

constexpr uint32_t kTexCountShift = D3DFVF_TEXCOUNT_SHIFT;
constexpr uint32_t kLegacyTypeShift = 16;
constexpr uint32_t kLegacyTypeMask = 0xF;
constexpr uint32_t kLegacyRegisterMask = 0x1F;
constexpr uint32_t kLegacyStreamMask = 0xF;
constexpr uint32_t kLegacySkipShift = 16;
constexpr uint32_t kLegacyConstCountShift = 25;
constexpr uint32_t kLegacyConstCountMask = 0xF;
constexpr uint32_t kLegacyConstFirstMask = 0x7F;
constexpr uint32_t kLegacyExtCountShift = 24;
constexpr uint32_t kLegacyExtCountMask = 0x1F;
constexpr uint32_t kLegacyEndKind = 6; // kinds 6 and 7 end the stream
constexpr uint32_t kFormatColor = 4; // D3DCOLOR
constexpr uint32_t kFormatUbyte4 = 15;
constexpr uint32_t kFormatShort2 = 25;
constexpr uint32_t kFormatShort4 = 27;
constexpr uint32_t kDeclGrowMinimum = 16;

bool IsFloatFormat(uint32_t format) {
    return format <= D3DDECLTYPE_FLOAT4;
}

uint32_t PositionBits(uint32_t fvf) {
    return fvf & D3DFVF_POSITION_MASK;
}

// ---- the FVF cache
struct FVF_DECL_CACHE_STATE {
    VS_DECL_RECORD* records; // FVF_DECL_CACHE_RECORDS
    uint32_t references;
    uint32_t searchedInUse;
    uint32_t roundRobin;
    uint32_t uses[FVF_DECL_SEARCHED_SLOTS]; // 3D contexts that have the searched record current
};
FVF_DECL_CACHE_STATE g_fvfCache{};

// Index of a searched record of the cache, or -1.
int32_t SearchedIndex(const VS_DECL_RECORD* record) {
    if (g_fvfCache.records == nullptr || record == nullptr)
        return -1;
    const VS_DECL_RECORD* first = g_fvfCache.records + FVF_DECL_DIRECT_SLOTS;
    if (record < first || record >= g_fvfCache.records + FVF_DECL_CACHE_RECORDS)
        return -1;
    return static_cast<int32_t>(record - first);
}

// The direct slot of a code, or -1 when the code is searched.
int32_t DirectSlot(uint32_t fvf) {
    const uint32_t position = PositionBits(fvf);
    if (position != D3DFVF_XYZ && position != D3DFVF_XYZRHW)
        return -1;
    if ((fvf & ~0xDFFFu) != 0) // texture sizes, fog
        return -1;
    if (((fvf & D3DFVF_TEXCOUNT_MASK) >> kTexCountShift) > HW_DECL_TEXTURE_SETS)
        return -1;
    return static_cast<int32_t>(2 * ((fvf >> 4) & 0xFF) + (position == D3DFVF_XYZRHW ? 1 : 0));
}

} // namespace

uint32_t AcquireFvfDeclCache(HAL_CONTEXT*) {
    if (g_fvfCache.records == nullptr) {
        void* block = nullptr;
        if (AllocTagged(FVF_DECL_CACHE_BYTES, TAG_ENGINE_3D, &block) != HAL_OK)
            return HAL_NO_MEMORY;
        std::memset(block, 0, FVF_DECL_CACHE_BYTES);
        g_fvfCache.records = static_cast<VS_DECL_RECORD*>(block);
        g_fvfCache.searchedInUse = 0;
        g_fvfCache.roundRobin = 0;
        std::memset(g_fvfCache.uses, 0, sizeof g_fvfCache.uses);
    }
    ++g_fvfCache.references;
    return HAL_OK;
}

void ReleaseFvfDeclCache(HAL_CONTEXT*) {
    if (g_fvfCache.references == 0)
        return;
    if (--g_fvfCache.references == 0) {
        FreeTagged(g_fvfCache.records);
        g_fvfCache = FVF_DECL_CACHE_STATE{};
    }
}

VS_DECL_RECORD* FvfDeclCache() {
    return g_fvfCache.records;
}
uint32_t FvfDeclCacheReferences() {
    return g_fvfCache.references;
}
uint32_t FvfDeclCacheSearchedInUse() {
    return g_fvfCache.searchedInUse;
}
uint32_t FvfDeclCacheRoundRobin() {
    return g_fvfCache.roundRobin;
}
void ResetFvfDeclCache() {
    g_fvfCache = FVF_DECL_CACHE_STATE{};
}

void HoldFvfDeclaration(const VS_DECL_RECORD* record) {
    if (const int32_t i = SearchedIndex(record); i >= 0)
        ++g_fvfCache.uses[i];
}

void DropFvfDeclaration(const VS_DECL_RECORD* record) {
    if (const int32_t i = SearchedIndex(record); i >= 0 && g_fvfCache.uses[i] != 0)
        --g_fvfCache.uses[i];
}

uint32_t FvfDeclarationUses(const VS_DECL_RECORD* record) {
    const int32_t i = SearchedIndex(record);
    return i >= 0 ? g_fvfCache.uses[i] : 0;
}

uint32_t LookupFvfDeclaration(HAL_CONTEXT*, uint32_t fvf, VS_DECL_RECORD** out, uint32_t recordSize) {
    if (out == nullptr)
        return HAL_NO_MEMORY;
    *out = nullptr;
    if (g_fvfCache.records == nullptr || recordSize != sizeof(VS_DECL_RECORD))
        return HAL_NO_MEMORY;
    VS_DECL_RECORD* taken = nullptr;
    if (const int32_t slot = DirectSlot(fvf); slot >= 0) {
        taken = &g_fvfCache.records[slot];
        *out = taken;
        return taken->Decl.DeclFlags & HW_DECL_FLAG_BUILT;
    }
    VS_DECL_RECORD* searched = g_fvfCache.records + FVF_DECL_DIRECT_SLOTS;
    for (uint32_t i = 0; i < g_fvfCache.searchedInUse; ++i) {
        if (searched[i].Decl.Handle == fvf) {
            *out = &searched[i];
            return searched[i].Decl.DeclFlags & HW_DECL_FLAG_BUILT;
        }
    }
    if (g_fvfCache.searchedInUse < FVF_DECL_SEARCHED_SLOTS) {
        taken = &searched[g_fvfCache.searchedInUse++];
    } else {
        // Round robin over the records no 3D context has current.
        for (uint32_t tried = 0; tried < FVF_DECL_SEARCHED_SLOTS && taken == nullptr; ++tried) {
            const uint32_t i = g_fvfCache.roundRobin;
            g_fvfCache.roundRobin = (i + 1) % FVF_DECL_SEARCHED_SLOTS;
            if (g_fvfCache.uses[i] == 0)
                taken = &searched[i];
        }
        if (taken == nullptr)
            return HAL_NO_MEMORY;
    }
    taken->Decl.DeclFlags &= static_cast<uint8_t>(~HW_DECL_FLAG_BUILT);
    taken->Decl.Handle = fvf; // the key, also for a code whose record stays empty
    *out = taken;
    return 0;
}

namespace {

// Appends an element; false when the record is full.
HW_DECL_ELEMENT* AppendElement(HW_VERTEX_DECL& d) {
    if (d.ElementCount >= HW_DECL_MAX_ELEMENTS)
        return nullptr;
    HW_DECL_ELEMENT* e = &d.Elements[d.ElementCount++];
    std::memset(e, 0, sizeof *e);
    return e;
}

HW_DECL_ELEMENT* AppendTyped(HW_VERTEX_DECL& d, uint32_t stream, uint32_t offset, uint32_t type, uint32_t usage,
                             uint32_t usageIndex, uint32_t slot) {
    HW_DECL_ELEMENT* e = AppendElement(d);
    if (e == nullptr)
        return nullptr;
    e->Stream = static_cast<uint8_t>(stream);
    e->Offset = static_cast<uint16_t>(offset);
    e->Format = HW_DECL_TYPE_TABLE[type].Format;
    e->Size = HW_DECL_TYPE_TABLE[type].Bytes;
    e->Usage = static_cast<uint8_t>(usage);
    e->UsageIndex = static_cast<uint8_t>(usageIndex);
    e->InputSlot = static_cast<uint8_t>(slot);
    return e;
}

// Fillers for a gap: ceil(dwords / 4) of them, 16 bytes each but the last. False when the record is full.
bool AddFillers(HW_VERTEX_DECL& d, uint32_t gap) {
    const uint32_t dwords = gap / 4;
    const uint32_t count = (dwords + 3) / 4;
    for (uint32_t k = 0; k < count; ++k) {
        HW_DECL_ELEMENT* e = AppendElement(d);
        if (e == nullptr)
            return false;
        e->IsFiller = 1;
        const uint32_t left = gap - HW_DECL_FILLER_MAX_BYTES * k;
        e->Size = static_cast<uint16_t>(left < HW_DECL_FILLER_MAX_BYTES ? left : HW_DECL_FILLER_MAX_BYTES);
    }
    return true;
}

// The Streams entry of a stream, added when new.
HW_DECL_STREAM* StreamEntry(HW_VERTEX_DECL& d, uint32_t stream) {
    for (uint32_t i = 0; i < d.StreamCount; ++i)
        if (d.Streams[i].Stream == stream)
            return &d.Streams[i];
    if (d.StreamCount >= HW_DECL_MAX_STREAMS)
        return nullptr;
    HW_DECL_STREAM* s = &d.Streams[d.StreamCount++];
    s->Stream = static_cast<uint8_t>(stream);
    s->Bytes = 0;
    d.StreamMask |= 1u << stream;
    return s;
}

// The reset both element builders begin with.
void ResetForBuild(HW_VERTEX_DECL& d, uint32_t realCount) {
    std::memset(&d.FvfCode, 0,
                offsetof(HW_VERTEX_DECL, TexCoordStream) + sizeof d.TexCoordStream - offsetof(HW_VERTEX_DECL, FvfCode));
    d.DeclFlags &= static_cast<uint8_t>(~HW_DECL_FLAG_BUILT);
    d.StreamMask = 0;
    d.StreamCount = 0;
    d.ElementCount = 0;
    d.TotalBytes = 0;
    d.VertexBytes = 0;
    d.ConstantValues = nullptr;
    d.ConstantIndices = nullptr;
    d.ConstantCount = 0;
    d.RealElementCount = static_cast<uint8_t>(realCount);
    d.Pretransformed = 0; // a handle built again must not keep the previous layout's position kind
}

// FVF-equivalent summary: blend weights replace the position bits unless pretransformed.
void CompleteBlendSummary(HW_VERTEX_DECL& d) {
    if ((d.FvfCode & D3DFVF_XYZRHW) == 0 && d.BlendWeightCount != 0)
        d.FvfCode = (d.FvfCode & ~0xEu) | ((d.BlendWeightCount + 2u) * 2u);
}

void SetSlotOrder(HW_VERTEX_DECL& d) {
    d.DeclFlags &= static_cast<uint8_t>(~HW_DECL_FLAG_SLOT_ORDER_BROKEN);
    if (d.RealElementCount <= 1)
        return;
    int32_t last = -1;
    for (uint32_t i = 0; i < d.ElementCount; ++i) {
        const HW_DECL_ELEMENT& e = d.Elements[i];
        if (e.IsFiller != 0)
            continue;
        if (static_cast<int32_t>(e.InputSlot) < last) {
            d.DeclFlags |= HW_DECL_FLAG_SLOT_ORDER_BROKEN;
            return;
        }
        last = e.InputSlot;
    }
}

} // namespace

void BuildVertexDeclFromFvf(CONTEXT_3D*, VS_DECL_RECORD* record, uint32_t fvf) {
    if (record == nullptr)
        return;
    HW_VERTEX_DECL& d = record->Decl;
    std::memset(&d, 0, sizeof d);
    d.Handle = fvf;
    const uint32_t position = fvf & 0xE;
    const uint32_t textureSets = (fvf & D3DFVF_TEXCOUNT_MASK) >> kTexCountShift;
    // Unsupported: XYZW or the reserved bit, XYZRHW with a normal, five blend weights, more than 8 sets.
    if ((fvf & 0x4001) != 0 || (position == D3DFVF_XYZRHW && (fvf & D3DFVF_NORMAL) != 0) || position == D3DFVF_XYZB5 ||
        textureSets > HW_DECL_TEXTURE_SETS)
        return;
    uint32_t offset = 0;
    if (position == D3DFVF_XYZRHW) {
        AppendTyped(d, 0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, HW_DECL_SLOT_POSITION);
        d.Pretransformed = 1;
        offset = 16;
    } else {
        AppendTyped(d, 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, HW_DECL_SLOT_POSITION);
        offset = 12;
    }
    if (position >= D3DFVF_XYZB1 && position <= D3DFVF_XYZB4) {
        const uint32_t weights = (position - 4) / 2;
        AppendTyped(d, 0, 12, D3DDECLTYPE_FLOAT1 + weights - 1, D3DDECLUSAGE_BLENDWEIGHT, 0, HW_DECL_SLOT_BLENDWEIGHT);
        d.BlendWeightCount = static_cast<uint16_t>(weights);
        offset = 12 + 4 * weights;
    }
    struct OPTIONAL_INPUT {
        uint32_t bit, type, usage, usageIndex, slot;
        uint16_t HW_VERTEX_DECL::*field;
    };
    static constexpr OPTIONAL_INPUT kInputs[] = {
        {D3DFVF_NORMAL, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, HW_DECL_SLOT_NORMAL, &HW_VERTEX_DECL::NormalOffset},
        {D3DFVF_PSIZE, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, HW_DECL_SLOT_PSIZE, &HW_VERTEX_DECL::PointSizeOffset},
        {D3DFVF_DIFFUSE, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, HW_DECL_SLOT_DIFFUSE,
         &HW_VERTEX_DECL::DiffuseOffset},
        {D3DFVF_SPECULAR, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, HW_DECL_SLOT_SPECULAR,
         &HW_VERTEX_DECL::SpecularOffset},
        {D3DFVF_FOG, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_FOG, 0, HW_DECL_SLOT_FOG, &HW_VERTEX_DECL::FogOffset},
    };
    for (const OPTIONAL_INPUT& in : kInputs) {
        if ((fvf & in.bit) == 0)
            continue;
        AppendTyped(d, 0, offset, in.type, in.usage, in.usageIndex, in.slot);
        d.*in.field = static_cast<uint16_t>(offset);
        offset += HW_DECL_TYPE_TABLE[in.type].Bytes;
    }
    for (uint32_t set = 0; set < textureSets; ++set) {
        const uint32_t floats = FvfTexCoordFloats(fvf >> (16 + 2 * set));
        AppendTyped(d, 0, offset, D3DDECLTYPE_FLOAT1 + floats - 1, D3DDECLUSAGE_TEXCOORD, set,
                    HW_DECL_SLOT_TEXCOORD0 + set);
        d.TexCoordOffset[set] = static_cast<uint16_t>(offset);
        d.TexCoordComponents[set] = static_cast<uint8_t>(floats);
        d.TexCoordStream[set] = 0;
        offset += 4 * floats;
    }
    d.FvfCode = fvf;
    d.ExtraInputs = 0;
    d.TotalBytes = d.VertexBytes = d.FvfVertexSize = static_cast<uint16_t>(offset);
    d.Streams[0].Stream = 0;
    d.Streams[0].Bytes = static_cast<uint16_t>(offset);
    d.StreamCount = 1;
    d.StreamMask = 1;
    d.RealElementCount = d.ElementCount;
}

// ---- declaration handles

uint32_t AllocVertexDeclRecord(HAL_CONTEXT*, VS_DECL_RECORD** out) {
    if (out == nullptr)
        return HAL_NO_MEMORY;
    void* block = nullptr;
    if (AllocTagged(sizeof(VS_DECL_RECORD), TAG_ENGINE_3D, &block) != HAL_OK) {
        *out = nullptr;
        return HAL_NO_MEMORY;
    }
    std::memset(block, 0, sizeof(VS_DECL_RECORD));
    *out = static_cast<VS_DECL_RECORD*>(block);
    return HAL_OK;
}

uint32_t GetVertexDeclSlot(CONTEXT_3D* context, uint32_t handle, VS_DECL_RECORD** record) {
    if (context == nullptr || record == nullptr)
        return HAL_NO_MEMORY;
    const bool grows = handle >= context->declCount;
    if (!grows && context->declTable[handle] != nullptr) {
        *record = context->declTable[handle];
        return HAL_OK;
    }
    // The record first, so that a failure of either step leaves the array and its count as they were.
    const DECL_ALLOC_OP alloc = context->ops != nullptr ? context->ops->pfnAllocVertexDeclRecord : nullptr;
    VS_DECL_RECORD* made = nullptr;
    if (alloc == nullptr || alloc(context->owner, &made) != HAL_OK || made == nullptr)
        return HAL_NO_MEMORY;
    if (grows) {
        const uint32_t needed = handle - context->declCount + 1;
        const uint32_t added = needed > kDeclGrowMinimum ? needed : kDeclGrowMinimum;
        void* array = context->declTable;
        uint32_t count = context->declCount;
        if (CtxGrowArray(context->owner, &array, &count, added, sizeof(VS_DECL_RECORD*)) != HAL_OK) {
            FreeTagged(made);
            return HAL_NO_MEMORY;
        }
        context->declTable = static_cast<VS_DECL_RECORD**>(array);
        context->declCount = count;
    }
    made->Decl.Handle = handle;
    context->declTable[handle] = made;
    *record = made;
    return HAL_OK;
}

void ReleaseVertexDeclSlot(CONTEXT_3D* context, uint32_t handle) {
    if (context == nullptr || context->declTable == nullptr || handle >= context->declCount)
        return;
    VS_DECL_RECORD* record = context->declTable[handle];
    if (record == nullptr || record == context->currentDecl)
        return;
    FreeTagged(record->Decl.ConstantValues);
    FreeTagged(record->Decl.ConstantIndices);
    FreeTagged(record);
    context->declTable[handle] = nullptr;
}

// ---- usage to input slot

uint32_t MapDeclElementType(HAL_CONTEXT* context, uint32_t usage, uint32_t usageIndex, uint32_t format,
                            uint32_t fvfPair[2], uint32_t* textureSetMask, uint16_t* blendWeightCount,
                            uint8_t* inputSlot, uint8_t* pretransformed, uint32_t offset, uint32_t stream,
                            HW_VERTEX_DECL* record) {
    const bool shared = context != nullptr && context->Kind == HAL_CONTEXT_KIND_SHARED;
    if ((usage & 0x80) != 0)
        usage &= 5;
    if (usage > D3DDECLUSAGE_FOG)
        return 0;
    uint32_t& fvf = fvfPair[0];
    uint32_t& extra = fvfPair[1];
    switch (usage) {
        case D3DDECLUSAGE_POSITION:
            if (usageIndex == 0) {
                *inputSlot = HW_DECL_SLOT_POSITION;
                fvf |= D3DFVF_XYZ;
            } else if (usageIndex == 1) {
                *inputSlot = HW_DECL_SLOT_POSITION1;
                extra |= HW_DECL_EXTRA_POSITION1;
            }
            return 1;
        case D3DDECLUSAGE_BLENDWEIGHT:
            if (usageIndex == 0) {
                uint32_t weights = 0;
                if (IsFloatFormat(format))
                    weights = format + 1;
                else if (format == kFormatShort2)
                    weights = 2;
                else if (format == kFormatShort4 || format == kFormatColor)
                    weights = 4; // a D3DCOLOR's four bytes, each in [0, 1]
                else
                    return 0;
                *blendWeightCount = static_cast<uint16_t>(weights);
            }
            *inputSlot = HW_DECL_SLOT_BLENDWEIGHT;
            return 1;
        case D3DDECLUSAGE_BLENDINDICES:
            *inputSlot = static_cast<uint8_t>(shared ? HW_DECL_SLOT_BLENDINDICES_SHARED + usageIndex
                                                     : HW_DECL_SLOT_BLENDINDICES);
            if (shared || usageIndex == 0)
                extra |= HW_DECL_EXTRA_BLENDINDICES;
            return 1;
        case D3DDECLUSAGE_NORMAL:
            if (usageIndex == 0) {
                *inputSlot = HW_DECL_SLOT_NORMAL;
                fvf |= D3DFVF_NORMAL;
            } else if (usageIndex == 1) {
                *inputSlot = HW_DECL_SLOT_NORMAL1;
                extra |= HW_DECL_EXTRA_NORMAL1;
            }
            return 1;
        case D3DDECLUSAGE_PSIZE:
            *inputSlot = HW_DECL_SLOT_PSIZE;
            if (usageIndex == 0)
                fvf |= D3DFVF_PSIZE;
            return 1;
        case D3DDECLUSAGE_TEXCOORD: {
            if (usageIndex >= HW_DECL_TEXTURE_SETS)
                return 0; // no place in the per-set tables (the element builder refuses it before)
            const uint32_t bit = 1u << usageIndex;
            const bool present = (*textureSetMask & bit) != 0;
            *textureSetMask |= bit;
            if (present || !IsFloatFormat(format))
                return 0;
            *inputSlot = static_cast<uint8_t>(HW_DECL_SLOT_TEXCOORD0 + usageIndex);
            fvf |= D3DFVF_TEXCOORDSIZE(kTexSizeCodeOfFloats[format + 1], usageIndex);
            record->TexCoordOffset[usageIndex] = static_cast<uint16_t>(offset);
            record->TexCoordStream[usageIndex] = static_cast<uint8_t>(stream);
            return 1;
        }
        case D3DDECLUSAGE_TANGENT:
            *inputSlot = HW_DECL_SLOT_TANGENT;
            return 1;
        case D3DDECLUSAGE_BINORMAL:
            *inputSlot = HW_DECL_SLOT_BINORMAL;
            return 1;
        case D3DDECLUSAGE_POSITIONT:
            if (usageIndex != 0 || format != D3DDECLTYPE_FLOAT4)
                return 0;
            *inputSlot = HW_DECL_SLOT_POSITION;
            fvf |= D3DFVF_XYZRHW;
            *pretransformed = 1;
            return 1;
        case D3DDECLUSAGE_COLOR:
            if (usageIndex == 0) {
                if ((fvf & D3DFVF_DIFFUSE) != 0)
                    return 0;
                *inputSlot = HW_DECL_SLOT_DIFFUSE;
                fvf |= D3DFVF_DIFFUSE;
            } else if (usageIndex == 1) {
                if ((fvf & D3DFVF_SPECULAR) != 0)
                    return 0;
                *inputSlot = HW_DECL_SLOT_SPECULAR;
                fvf |= D3DFVF_SPECULAR;
            }
            return 1;
        case D3DDECLUSAGE_FOG:
            *inputSlot = HW_DECL_SLOT_FOG;
            fvf |= D3DFVF_FOG;
            return 1;
        default: // TESSFACTOR
            return 0;
    }
}

// ---- from a Direct3D 9 element array

namespace {

constexpr uint32_t kRefused = 1;

// Shrinks a float element that the next element of its stream overlaps by whole dwords; false for any other
// overlap.
bool ShrinkOverlapped(D3DDDIVERTEXELEMENT& element, uint32_t nextOffset) {
    const uint32_t size = HW_DECL_TYPE_TABLE[element.Type].Bytes;
    const uint32_t end = element.Offset + size;
    if (nextOffset >= end)
        return true;
    const uint32_t overlap = end - nextOffset;
    if (element.Type < D3DDECLTYPE_FLOAT2 || element.Type > D3DDECLTYPE_FLOAT4 || overlap % 4 != 0 || overlap >= size)
        return false;
    element.Type = static_cast<uint8_t>(element.Type - overlap / 4);
    return true;
}

// The next element of a stream after index i, or count.
uint32_t NextOfStream(const D3DDDIVERTEXELEMENT* elements, uint32_t count, uint32_t i, uint32_t stream) {
    for (uint32_t j = i + 1; j < count; ++j)
        if (elements[j].Stream == stream)
            return j;
    return count;
}

// What one element walk has built so far, beside the record itself.
struct DeclBuild {
    HAL_CONTEXT* Context;
    HW_VERTEX_DECL* Decl;
    uint32_t TextureSetMask; // texture sets an element has used
    uint32_t RealElements;   // elements placed, fillers and markers not counted
    uint32_t Sources;        // elements that take bytes of their own (not aliases)
};

// The walk's place in one stream.
struct StreamWalk {
    HW_DECL_STREAM* Entry;
    int32_t Previous; // output index of the stream's previous real element, -1 before the first
    uint32_t PreviousEnd;
};

// Places the real element `elements[i]` of the walked stream; false refuses the declaration.
using PlaceElementFn = bool (*)(DeclBuild& b, StreamWalk& s, const D3DDDIVERTEXELEMENT* elements, uint32_t count,
                                uint32_t i);

// Fills the fetch slot, FVF bits and per-set records of a placed element from its usage.
void MapPlacedElement(DeclBuild& b, const D3DDDIVERTEXELEMENT& e, uint32_t format, HW_DECL_ELEMENT* out) {
    HW_VERTEX_DECL& d = *b.Decl;
    uint32_t fvfPair[2] = {d.FvfCode, d.ExtraInputs};
    MapDeclElementType(b.Context, e.Usage, e.UsageIndex, format, fvfPair, &b.TextureSetMask, &d.BlendWeightCount,
                       &out->InputSlot, &d.Pretransformed, e.Offset, e.Stream, &d);
    d.FvfCode = fvfPair[0];
    d.ExtraInputs = fvfPair[1];
}

// Appends the output element of a real element; null when the record is full.
HW_DECL_ELEMENT* AppendRealElement(HW_VERTEX_DECL& d, const D3DDDIVERTEXELEMENT& e, uint32_t format, uint32_t size) {
    HW_DECL_ELEMENT* out = AppendElement(d);
    if (out == nullptr)
        return nullptr;
    out->Stream = static_cast<uint8_t>(e.Stream);
    out->Offset = e.Offset;
    out->Usage = e.Usage;
    out->UsageIndex = e.UsageIndex;
    out->Format = static_cast<uint8_t>(format);
    out->Size = static_cast<uint16_t>(size);
    return out;
}

// Counts the bytes a vertex holds for an element, and the gap before it, in the record and its stream.
void CountVertexBytes(HW_VERTEX_DECL& d, StreamWalk& s, uint32_t gap, uint32_t size) {
    d.TotalBytes = static_cast<uint16_t>(d.TotalBytes + gap + size);
    d.VertexBytes = static_cast<uint16_t>(d.VertexBytes + size);
    s.Entry->Bytes = static_cast<uint16_t>(s.Entry->Bytes + gap + size);
}

// Places an element that begins at or after the end of the previous one of its stream: fillers for the gap, the
// element in the table's fetch format, the vertex's byte counts and the stream's end.
bool PlaceAfterGap(DeclBuild& b, StreamWalk& s, const D3DDDIVERTEXELEMENT& e) {
    HW_VERTEX_DECL& d = *b.Decl;
    const uint32_t gap = s.Previous >= 0 ? e.Offset - s.PreviousEnd : e.Offset;
    if (!AddFillers(d, gap))
        return false;
    const HW_DECL_TYPE_INFO& type = HW_DECL_TYPE_TABLE[e.Type];
    HW_DECL_ELEMENT* out = AppendRealElement(d, e, type.Format, type.Bytes);
    if (out == nullptr)
        return false;
    CountVertexBytes(d, s, gap, type.Bytes);
    MapPlacedElement(b, e, type.Format, out);
    ++b.RealElements;
    s.PreviousEnd = e.Offset + type.Bytes;
    s.Previous = static_cast<int32_t>(d.ElementCount - 1);
    return true;
}

// The element builder's placement: elements of a stream may not overlap, except that a float element gives up
// the whole dwords the next element of its stream overlaps; the table's fetch format stands for the type.
bool PlaceSourceElement(DeclBuild& b, StreamWalk& s, const D3DDDIVERTEXELEMENT* elements, uint32_t count, uint32_t i) {
    D3DDDIVERTEXELEMENT e = elements[i]; // a private copy: the caller's array is never written
    if (s.Previous >= 0 && e.Offset < s.PreviousEnd)
        return false; // an overlap the previous element could not absorb
    if (const uint32_t next = NextOfStream(elements, count, i, e.Stream); next < count) {
        const D3DDDIVERTEXELEMENT& n = elements[next];
        if (n.Usage != HW_DECL_USAGE_MARKER && n.Offset >= e.Offset && !ShrinkOverlapped(e, n.Offset))
            return false;
    }
    return PlaceAfterGap(b, s, e);
}

// The placement without the overlap shrinking: an element that begins before the end of the previous element
// of its stream (an element at the previous one's offset included) is a negative gap and refuses the
// declaration, since the fetch unit cannot read bytes twice.
bool PlaceUnshrunkElement(DeclBuild& b, StreamWalk& s, const D3DDDIVERTEXELEMENT* elements, uint32_t, uint32_t i) {
    const D3DDDIVERTEXELEMENT& e = elements[i];
    if (s.Previous >= 0 && e.Offset < s.PreviousEnd)
        return false;
    return PlaceAfterGap(b, s, e);
}

// The kind-8 placement: the declaration type is the fetch format of this hardware; an element at its
// predecessor's offset is an alias of the chain's first element, and a wider alias widens what the vertex holds.
bool PlaceFixedFunctionElement(DeclBuild& b, StreamWalk& s, const D3DDDIVERTEXELEMENT* elements, uint32_t, uint32_t i) {
    HW_VERTEX_DECL& d = *b.Decl;
    const D3DDDIVERTEXELEMENT& e = elements[i];
    const uint32_t size = HW_DECL_TYPE_TABLE[e.Type].Bytes;
    const int32_t previous = s.Previous;
    const bool alias = previous >= 0 && e.Offset == d.Elements[previous].Offset;
    uint32_t gap = 0;
    if (!alias) {
        if (previous >= 0 && e.Offset < s.PreviousEnd)
            return false; // a negative gap
        gap = previous >= 0 ? e.Offset - s.PreviousEnd : e.Offset;
        if (!AddFillers(d, gap))
            return false;
    }
    HW_DECL_ELEMENT* out = AppendRealElement(d, e, e.Type, size);
    if (out == nullptr)
        return false;
    ++b.RealElements;
    if (alias) {
        HW_DECL_ELEMENT& prior = d.Elements[previous];
        const uint32_t shared = prior.IsAlias != 0 ? prior.AliasOf : static_cast<uint32_t>(previous);
        out->IsAlias = 1;
        out->AliasOf = static_cast<uint8_t>(shared);
        const uint32_t end = e.Offset + size;
        if (end > s.PreviousEnd) {
            CountVertexBytes(d, s, 0, end - s.PreviousEnd);
            d.Elements[shared].AliasFormat = e.Type;
            s.PreviousEnd = end;
        }
    } else {
        ++b.Sources;
        CountVertexBytes(d, s, gap, size);
        s.PreviousEnd = e.Offset + size;
    }
    MapPlacedElement(b, e, HW_DECL_TYPE_TABLE[e.Type].Format, out);
    s.Previous = static_cast<int32_t>(d.ElementCount - 1);
    return true;
}

// The walk both element builders share: the refusals that do not depend on the order (a stream above 15, a
// method other than the default, a type outside the table, a texture set without a place in the per-set
// tables), then the streams in the order of their first use and the elements of one stream in array order.
// Markers end a stream's run with filler up to their offset; `place` puts each real element. Then the real
// element count and the FVF-equivalent summary.
uint32_t WalkElements(HAL_CONTEXT* context, const D3DDDIVERTEXELEMENT* elements, uint32_t count, HW_VERTEX_DECL& d,
                      PlaceElementFn place, uint32_t* sources) {
    ResetForBuild(d, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const D3DDDIVERTEXELEMENT& e = elements[i];
        if (e.Stream >= HW_DECL_MAX_STREAMS || e.Method != D3DDECLMETHOD_DEFAULT)
            return kRefused;
        if (e.Usage == HW_DECL_USAGE_MARKER)
            continue;
        if (e.Type >= HW_DECL_TYPE_COUNT)
            return kRefused;
        const uint32_t usage = (e.Usage & 0x80) != 0 ? (e.Usage & 5u) : e.Usage;
        if (usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex >= HW_DECL_TEXTURE_SETS)
            return kRefused;
    }
    DeclBuild b{context, &d, 0, 0, 0};
    uint32_t streamsDone = 0;
    for (uint32_t first = 0; first < count; ++first) {
        const uint32_t stream = elements[first].Stream;
        if ((streamsDone & (1u << stream)) != 0)
            continue;
        streamsDone |= 1u << stream;
        StreamWalk s{StreamEntry(d, stream), -1, 0};
        if (s.Entry == nullptr)
            return kRefused;
        for (uint32_t i = first; i < count; i = NextOfStream(elements, count, i, stream)) {
            const D3DDDIVERTEXELEMENT& e = elements[i];
            if (e.Usage != HW_DECL_USAGE_MARKER) {
                if (!place(b, s, elements, count, i))
                    return kRefused;
                continue;
            }
            if (s.Previous < 0) {
                if (i == first && d.ElementCount > 0)
                    return kRefused; // a marker opening a stream after output elements
                continue;
            }
            if (e.Offset < s.PreviousEnd)
                return kRefused;
            const uint32_t gap = e.Offset - s.PreviousEnd;
            if (!AddFillers(d, gap))
                return kRefused;
            d.TotalBytes = static_cast<uint16_t>(d.TotalBytes + gap);
        }
    }
    d.RealElementCount = static_cast<uint8_t>(b.RealElements);
    *sources = b.Sources;
    CompleteBlendSummary(d);
    uint32_t highest = 0;
    for (uint32_t set = 0; set < HW_DECL_TEXTURE_SETS; ++set)
        if ((b.TextureSetMask & (1u << set)) != 0)
            highest = set + 1;
    d.FvfCode = (d.FvfCode & ~D3DFVF_TEXCOUNT_MASK) | (highest << kTexCountShift);
    return HAL_OK;
}

// The two element-array builders differ only in how an element is placed after its predecessor.
template <class Place>
uint32_t BuildWithPlacement(HAL_CONTEXT* context, const D3DDDIVERTEXELEMENT* elements, uint32_t count,
                            VS_DECL_RECORD* record, Place place) {
    if (record == nullptr || (elements == nullptr && count != 0))
        return kRefused;
    uint32_t sources = 0;
    if (const uint32_t result = WalkElements(context, elements, count, record->Decl, place, &sources); result != HAL_OK)
        return result;
    SetSlotOrder(record->Decl);
    return HAL_OK;
}

} // namespace

uint32_t BuildVertexDeclFromElements(HAL_CONTEXT* context, const D3DDDIVERTEXELEMENT* elements, uint32_t count,
                                     VS_DECL_RECORD* record) {
    return BuildWithPlacement(context, elements, count, record, PlaceSourceElement);
}

uint32_t BuildVertexDeclUnused(HAL_CONTEXT* context, const D3DDDIVERTEXELEMENT* elements, uint32_t count,
                               VS_DECL_RECORD* record) {
    return BuildWithPlacement(context, elements, count, record, PlaceUnshrunkElement);
}

// ---- from a Direct3D 9 element array, kind-8 hardware contexts

uint32_t BuildVertexDeclFromElementsFixedFunction(HAL_CONTEXT* context, const D3DDDIVERTEXELEMENT* elements,
                                                  uint32_t count, VS_DECL_RECORD* record) {
    if (record == nullptr || (elements == nullptr && count != 0))
        return kRefused;
    uint32_t sources = 0;
    if (const uint32_t result =
            WalkElements(context, elements, count, record->Decl, PlaceFixedFunctionElement, &sources);
        result != HAL_OK)
        return result;
    record->Decl.SourceCount = static_cast<uint8_t>(sources);
    return HAL_OK;
}

// ---- from legacy declaration tokens

uint32_t SetDeclElementFetch(uint32_t reg, uint32_t format, uint32_t fvfPair[2], uint32_t* textureSetMask,
                             uint16_t* blendWeightCount, uint32_t offset, uint32_t stream, HW_VERTEX_DECL* record) {
    if (record == nullptr || record->ElementCount == 0)
        return 0;
    HW_DECL_ELEMENT& e = record->Elements[record->ElementCount - 1];
    uint32_t& fvf = fvfPair[0];
    uint32_t& extra = fvfPair[1];
    auto set = [&](uint32_t usage, uint32_t index) {
        e.Usage = static_cast<uint8_t>(usage);
        e.UsageIndex = static_cast<uint8_t>(index);
    };
    switch (reg) {
        case HW_DECL_SLOT_POSITION:
            if (format != D3DDECLTYPE_FLOAT3)
                return 0;
            set(D3DDECLUSAGE_POSITION, 0);
            fvf |= D3DFVF_XYZ;
            return 1;
        case HW_DECL_SLOT_BLENDWEIGHT:
            if (!IsFloatFormat(format))
                return 0;
            set(D3DDECLUSAGE_BLENDWEIGHT, 0);
            *blendWeightCount = static_cast<uint16_t>(*blendWeightCount + format + 1);
            return 1;
        case HW_DECL_SLOT_BLENDINDICES:
            if (format != kFormatUbyte4)
                return 0;
            set(D3DDECLUSAGE_BLENDINDICES, 0);
            extra |= HW_DECL_EXTRA_BLENDINDICES;
            return 1;
        case HW_DECL_SLOT_NORMAL:
            if (format != D3DDECLTYPE_FLOAT3)
                return 0;
            set(D3DDECLUSAGE_NORMAL, 0);
            fvf |= D3DFVF_NORMAL;
            return 1;
        case HW_DECL_SLOT_PSIZE:
            if (format != D3DDECLTYPE_FLOAT1)
                return 0;
            set(D3DDECLUSAGE_PSIZE, 0);
            fvf |= D3DFVF_PSIZE;
            return 1;
        case HW_DECL_SLOT_DIFFUSE:
            set(D3DDECLUSAGE_COLOR, 0);
            fvf |= D3DFVF_DIFFUSE;
            return 1;
        case HW_DECL_SLOT_SPECULAR:
            set(D3DDECLUSAGE_COLOR, 1);
            fvf |= D3DFVF_SPECULAR;
            return 1;
        case HW_DECL_SLOT_POSITION1:
            if (format != D3DDECLTYPE_FLOAT3)
                return 0;
            set(D3DDECLUSAGE_POSITION, 1);
            extra |= HW_DECL_EXTRA_POSITION1;
            return 1;
        case HW_DECL_SLOT_NORMAL1:
            if (format != D3DDECLTYPE_FLOAT3)
                return 0;
            set(D3DDECLUSAGE_NORMAL, 1);
            extra |= HW_DECL_EXTRA_NORMAL1;
            return 1;
        default:
            break;
    }
    if (reg < HW_DECL_SLOT_TEXCOORD0 || reg >= HW_DECL_SLOT_TEXCOORD0 + HW_DECL_TEXTURE_SETS)
        return 0;
    const uint32_t n = reg - HW_DECL_SLOT_TEXCOORD0;
    if ((*textureSetMask & (1u << n)) != 0 || !IsFloatFormat(format))
        return 0;
    *textureSetMask |= 1u << n;
    set(D3DDECLUSAGE_TEXCOORD, n);
    fvf |= D3DFVF_TEXCOORDSIZE(kTexSizeCodeOfFloats[format + 1], n);
    record->TexCoordOffset[n] = static_cast<uint16_t>(offset);
    record->TexCoordStream[n] = static_cast<uint8_t>(stream);
    return 1;
}

namespace {

void FreeConstants(HW_VERTEX_DECL& d) {
    FreeTagged(d.ConstantValues);
    FreeTagged(d.ConstantIndices);
    d.ConstantValues = nullptr;
    d.ConstantIndices = nullptr;
    d.ConstantCount = 0;
}

uint32_t VertexConstantLimit(const HAL_CONTEXT* context) {
    return context != nullptr && context->EngineLimits != nullptr ? context->EngineLimits[HW_LIMIT_VS_FLOAT_CONSTANTS]
                                                                  : 0;
}

} // namespace

uint32_t BuildShaderVertexDecl(HAL_CONTEXT* context, const uint32_t* tokens, VS_DECL_RECORD* record,
                               uint32_t fixedFunction) {
    if (record == nullptr || tokens == nullptr)
        return kRefused;
    HW_VERTEX_DECL& d = record->Decl;
    ResetForBuild(d, 0);
    d.Pretransformed = static_cast<uint8_t>(fixedFunction != 0 ? 1 : 0);
    HW_DECL_STREAM* entry = nullptr;
    uint32_t stream = 0;
    uint32_t offset = 0;
    uint32_t lastSkipBytes = 0;
    uint32_t realElements = 0;
    uint32_t textureSetMask = 0;
    const uint32_t constantLimit = VertexConstantLimit(context);
    for (const uint32_t* t = tokens;; ++t) {
        const uint32_t token = *t;
        const uint32_t kind = token >> D3DVSD_TOKENTYPESHIFT;
        if (kind >= kLegacyEndKind)
            break;
        switch (kind) {
            case D3DVSD_TOKEN_STREAM:
                stream = token & kLegacyStreamMask;
                entry = StreamEntry(d, stream);
                offset = 0;
                break;
            case D3DVSD_TOKEN_STREAMDATA: {
                if (entry == nullptr)
                    entry = StreamEntry(d, stream);
                if ((token & D3DVSD_DATALOADTYPE_SKIP) != 0) {
                    const uint32_t bytes = 4 * ((token >> kLegacySkipShift) & kLegacyTypeMask);
                    if (!AddFillers(d, bytes))
                        return kRefused;
                    d.TotalBytes = static_cast<uint16_t>(d.TotalBytes + bytes);
                    entry->Bytes = static_cast<uint16_t>(entry->Bytes + bytes);
                    offset += bytes;
                    lastSkipBytes = bytes;
                    break;
                }
                const uint32_t reg = token & kLegacyRegisterMask;
                const uint32_t type = (token >> kLegacyTypeShift) & kLegacyTypeMask;
                HW_DECL_ELEMENT* e = AppendElement(d);
                if (e == nullptr)
                    return kRefused;
                const HW_DECL_TYPE_INFO& info = HW_DECL_TYPE_TABLE[type];
                e->Stream = static_cast<uint8_t>(stream);
                e->Offset = static_cast<uint16_t>(offset);
                e->Format = info.Format;
                e->Size = info.Bytes;
                e->InputSlot = static_cast<uint8_t>(reg);
                ++realElements;
                if (fixedFunction != 0) {
                    uint32_t fvfPair[2] = {d.FvfCode, d.ExtraInputs};
                    SetDeclElementFetch(reg, info.Format, fvfPair, &textureSetMask, &d.BlendWeightCount, offset, stream,
                                        &d);
                    d.FvfCode = fvfPair[0];
                    d.ExtraInputs = fvfPair[1];
                }
                d.TotalBytes = static_cast<uint16_t>(d.TotalBytes + info.Bytes);
                entry->Bytes = static_cast<uint16_t>(entry->Bytes + info.Bytes);
                offset += info.Bytes;
                break;
            }
            case D3DVSD_TOKEN_CONSTMEM: {
                const uint32_t n = (token >> kLegacyConstCountShift) & kLegacyConstCountMask;
                const uint32_t firstRegister = token & kLegacyConstFirstMask;
                if (d.ConstantValues == nullptr) {
                    void* values = nullptr;
                    void* indices = nullptr;
                    if (AllocTagged(HW_DECL_MAX_CONSTANTS * 4 * sizeof(float), TAG_ENGINE_3D, &values) != HAL_OK ||
                        AllocTagged(HW_DECL_MAX_CONSTANTS * sizeof(uint32_t), TAG_ENGINE_3D, &indices) != HAL_OK) {
                        FreeTagged(values);
                        FreeConstants(d);
                        return HAL_OK;
                    }
                    d.ConstantValues = static_cast<float*>(values);
                    d.ConstantIndices = static_cast<uint32_t*>(indices);
                }
                if (firstRegister + n >= constantLimit) {
                    FreeConstants(d);
                    return HAL_OK;
                }
                for (uint32_t k = 0; k < n; ++k) {
                    if (d.ConstantCount == HW_DECL_MAX_CONSTANTS - 1) {
                        FreeConstants(d); // the count is eight bits: a 256th constant has no place
                        return kRefused;
                    }
                    const uint32_t at = d.ConstantCount++;
                    d.ConstantIndices[at] = firstRegister + k;
                    std::memcpy(&d.ConstantValues[4 * at], t + 1 + 4 * k, 4 * sizeof(float));
                }
                t += 4 * n;
                break;
            }
            case D3DVSD_TOKEN_EXT:
                t += (token >> kLegacyExtCountShift) & kLegacyExtCountMask;
                break;
            default: // no-operation and tessellator tokens
                break;
        }
    }
    d.RealElementCount = static_cast<uint8_t>(realElements);
    d.VertexBytes = static_cast<uint16_t>(d.TotalBytes - lastSkipBytes);
    if (fixedFunction != 0) {
        CompleteBlendSummary(d);
        uint32_t run = 0;
        while (run < HW_DECL_TEXTURE_SETS && (textureSetMask & (1u << run)) != 0)
            ++run;
        if ((textureSetMask >> run) != 0)
            return HAL_OK; // a gap in the texture sets ends the building
        d.FvfCode = (d.FvfCode & ~D3DFVF_TEXCOUNT_MASK) | (run << kTexCountShift);
    }
    SetSlotOrder(d);
    return HAL_OK;
}
