// Vertex declarations: FVF layouts against the published FVF vertex layouts, the FVF cache with its round
// robin, the element-array builder with its refusals, the legacy token builder and the handle records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/kernel/control.h"
#include "platform/win32/control.h"

namespace {

// A value other than 0, so a builder that clears too far is caught as well as one that writes data
// too far.
constexpr uint8_t kGuard = 0xA5;

// One output element: a filler of Size bytes, or an element of a fetch format at an offset feeding a slot.
struct OUT_ELEMENT {
    // Decides which fields count: a filler compares its size alone. For other elements the
    // expected size comes from the fetch format table, and the size field here stays 0.
    bool filler;
    uint16_t size;
    uint8_t format;
    uint16_t offset;
    uint8_t slot;
    uint8_t usage;
    uint8_t usageIndex;
};
OUT_ELEMENT F(uint16_t size) {
    return {true, size, 0, 0, 0, 0, 0};
}
OUT_ELEMENT E(uint8_t format, uint16_t offset, uint8_t slot, uint8_t usage, uint8_t usageIndex = 0) {
    return {false, 0, format, offset, slot, usage, usageIndex};
}

// Compares the outputs one by one. The count is asserted first so that the loop cannot index past
// the list; the assertion ends this helper, not the calling test. The Stream field is not
// compared, so a caller that cares about it has to check it separately.
void ExpectElements(const HW_VERTEX_DECL& d, const std::vector<OUT_ELEMENT>& want) {
    ASSERT_EQ(d.ElementCount, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const HW_DECL_ELEMENT& e = d.Elements[i];
        EXPECT_EQ(e.IsFiller, want[i].filler ? 1 : 0);
        if (want[i].filler) {
            EXPECT_EQ(e.Size, want[i].size);
            continue;
        }
        EXPECT_EQ(e.Format, want[i].format);
        EXPECT_EQ(e.Size, HW_FETCH_FORMAT_TABLE[want[i].format].Bytes);
        EXPECT_EQ(e.Offset, want[i].offset);
        EXPECT_EQ(e.InputSlot, want[i].slot);
        EXPECT_EQ(e.Usage, want[i].usage);
        EXPECT_EQ(e.UsageIndex, want[i].usageIndex);
        EXPECT_EQ(e.Reserved, 0);
    }
}

// A record followed by a guard area, with its shader-input tables preset to the guard as well.
struct GUARDED_RECORD {
    // Filling the record with the guard also means that a builder gets no zeroed memory: fields it
    // leaves unset read as 0xA5 bytes and fail the comparisons.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(VS_DECL_RECORD) + 64, kGuard);
    VS_DECL_RECORD* record() { return reinterpret_cast<VS_DECL_RECORD*>(bytes.data()); }
    // Walks from InputSlots to the end of the buffer, so the record's own tail and the 64 bytes
    // after it must be untouched. What lies before InputSlots is the builder's to write.
    bool Intact() const {
        for (size_t i = offsetof(VS_DECL_RECORD, InputSlots); i < bytes.size(); ++i)
            if (bytes[i] != kGuard)
                return false;
        return true;
    }
};

// Supplies a device-kind context wired to a 3D context, on a fresh kernel, heap and declaration
// cache for each test. Tests that need the other kind change hal_.Kind before they build.
class VertexDeclTest : public ::testing::Test {
protected:
    // The private heap must exist before a test acquires the cache or allocates records, since
    // both come from it. A failed assertion here keeps the test body from running.
    void SetUp() override {
        plat::ResetKernel();
        plat::win32::ResetWin32();
        ResetFvfDeclCache();
        ASSERT_NE(CreatePrivateHeap(), 0u);
        limits_[HW_LIMIT_VS_FLOAT_CONSTANTS] = 256;
        hal_.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal_.EngineLimits = limits_;
        context_ = std::make_unique<CONTEXT_3D>();
        context_->owner = &hal_;
        ops_.pfnAllocVertexDeclRecord = AllocVertexDeclRecord;
        context_->ops = &ops_;
        hal_.Current3D = context_.get();
    }
    // The cache goes first because its memory belongs to the heap destroyed next.
    void TearDown() override {
        ResetFvfDeclCache();
        DestroyPrivateHeap();
    }

    HAL_CONTEXT hal_{};
    uint32_t limits_[28]{};
    CONTEXT_3D_OPS ops_{};
    std::unique_ptr<CONTEXT_3D> context_;
};

// ---- FVF layouts

struct FVF_CASE {
    const char* name;
    uint32_t fvf;
    // An empty list marks a code the builder refuses; such a record must end with no streams, no
    // bytes and FvfCode 0.
    std::vector<OUT_ELEMENT> elements;
    uint16_t totalBytes;
    // Direct slots come from the code: twice bits 4 to 11, plus 1 for XYZRHW. 0x142 gives 2 * 0x14
    // = 40, 0x144 gives 41, and 0x1142 again 40, as bit 12 is outside the field. Codes with blend
    // weights, XYZW, fog, texture size bits or more than eight texture sets are searched.
    int32_t directSlot; // -1: a searched slot
    uint8_t pretransformed;
};

TEST_F(VertexDeclTest, FvfLayoutsFollowThePublishedVertexFormats) {
    using U = D3DDECLUSAGE;
    // The numbers in E are fetch format, offset and input slot. Formats 0 to 3 are one to four
    // floats and 4 is a colour, so XYZ|DIFFUSE|TEX1 is 12 bytes at 0, 4 at 12 and 8 at 16, 24 in
    // all. Texture sets take slots 7 to 14.
    const std::vector<FVF_CASE> cases = {
        {"XYZ|DIFFUSE|TEX1",
         0x142,
         {E(2, 0, 0, U::D3DDECLUSAGE_POSITION), E(4, 12, 5, U::D3DDECLUSAGE_COLOR),
          E(1, 16, 7, U::D3DDECLUSAGE_TEXCOORD)},
         24,
         40,
         0},
        {"XYZRHW|DIFFUSE|TEX1",
         0x144,
         {E(3, 0, 0, U::D3DDECLUSAGE_POSITIONT), E(4, 16, 5, U::D3DDECLUSAGE_COLOR),
          E(1, 20, 7, U::D3DDECLUSAGE_TEXCOORD)},
         28,
         41,
         1},
        {"bit 12 shares the slot",
         0x1142,
         {E(2, 0, 0, U::D3DDECLUSAGE_POSITION), E(4, 12, 5, U::D3DDECLUSAGE_COLOR),
          E(1, 16, 7, U::D3DDECLUSAGE_TEXCOORD)},
         24,
         40,
         0},
        {"XYZB5", D3DFVF_XYZB5, {}, 0, -1, 0},
        {"XYZW", D3DFVF_XYZW, {}, 0, -1, 0},
        {"XYZRHW|NORMAL", D3DFVF_XYZRHW | D3DFVF_NORMAL, {}, 0, 3, 0},
        {"nine texture sets", D3DFVF_XYZ | 0x900, {}, 0, -1, 0},
        // 12 + 12 + 12 + 8 bytes, as the published vertex size of this code.
        {"XYZB3|NORMAL|TEX1",
         D3DFVF_XYZB3 | D3DFVF_NORMAL | 0x100,
         {E(2, 0, 0, U::D3DDECLUSAGE_POSITION), E(2, 12, 1, U::D3DDECLUSAGE_BLENDWEIGHT),
          E(2, 24, 3, U::D3DDECLUSAGE_NORMAL), E(1, 36, 7, U::D3DDECLUSAGE_TEXCOORD)},
         44,
         -1,
         0},
        {"XYZB1|NORMAL",
         D3DFVF_XYZB1 | D3DFVF_NORMAL,
         {E(2, 0, 0, U::D3DDECLUSAGE_POSITION), E(0, 12, 1, U::D3DDECLUSAGE_BLENDWEIGHT),
          E(2, 16, 3, U::D3DDECLUSAGE_NORMAL)},
         28,
         -1,
         0},
        {"XYZB4",
         D3DFVF_XYZB4,
         {E(2, 0, 0, U::D3DDECLUSAGE_POSITION), E(3, 12, 1, U::D3DDECLUSAGE_BLENDWEIGHT)},
         28,
         -1,
         0},
        {"XYZ|PSIZE|DIFFUSE|SPECULAR",
         0xE2,
         {E(2, 0, 0, U::D3DDECLUSAGE_POSITION), E(0, 12, 4, U::D3DDECLUSAGE_PSIZE), E(4, 16, 5, U::D3DDECLUSAGE_COLOR),
          E(4, 20, 6, U::D3DDECLUSAGE_COLOR, 1)},
         24,
         28,
         0},
        {"XYZ|DIFFUSE|fog",
         0x2042,
         {E(2, 0, 0, U::D3DDECLUSAGE_POSITION), E(4, 12, 5, U::D3DDECLUSAGE_COLOR), E(0, 16, 17, U::D3DDECLUSAGE_FOG)},
         20,
         -1,
         0},
        {"TEX3 with sizes 3, 1, 4",
         D3DFVF_XYZ | 0x300 | D3DFVF_TEXCOORDSIZE(D3DFVF_TEXTUREFORMAT3, 0) |
             D3DFVF_TEXCOORDSIZE(D3DFVF_TEXTUREFORMAT1, 1) | D3DFVF_TEXCOORDSIZE(D3DFVF_TEXTUREFORMAT4, 2),
         {E(2, 0, 0, U::D3DDECLUSAGE_POSITION), E(2, 12, 7, U::D3DDECLUSAGE_TEXCOORD),
          E(0, 24, 8, U::D3DDECLUSAGE_TEXCOORD, 1), E(3, 28, 9, U::D3DDECLUSAGE_TEXCOORD, 2)},
         44,
         -1,
         0},
        {"XYZ|NORMAL|TEX8",
         0x812,
         {E(2, 0, 0, U::D3DDECLUSAGE_POSITION), E(2, 12, 3, U::D3DDECLUSAGE_NORMAL),
          E(1, 24, 7, U::D3DDECLUSAGE_TEXCOORD), E(1, 32, 8, U::D3DDECLUSAGE_TEXCOORD, 1),
          E(1, 40, 9, U::D3DDECLUSAGE_TEXCOORD, 2), E(1, 48, 10, U::D3DDECLUSAGE_TEXCOORD, 3),
          E(1, 56, 11, U::D3DDECLUSAGE_TEXCOORD, 4), E(1, 64, 12, U::D3DDECLUSAGE_TEXCOORD, 5),
          E(1, 72, 13, U::D3DDECLUSAGE_TEXCOORD, 6), E(1, 80, 14, U::D3DDECLUSAGE_TEXCOORD, 7)},
         88,
         2 * 0x81,
         0},
    };
    ASSERT_EQ(AcquireFvfDeclCache(&hal_), 0u);
    VS_DECL_RECORD* cache = FvfDeclCache();
    for (const FVF_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        VS_DECL_RECORD* record = nullptr;
        // 0x1142 finds the record 0x142 built before it.
        EXPECT_EQ(LookupFvfDeclaration(&hal_, c.fvf, &record, sizeof(VS_DECL_RECORD)), c.fvf == 0x1142 ? 1u : 0u);
        ASSERT_NE(record, nullptr);
        const ptrdiff_t slot = record - cache;
        if (c.directSlot >= 0)
            EXPECT_EQ(slot, c.directSlot);
        else
            EXPECT_GE(slot, static_cast<ptrdiff_t>(FVF_DECL_DIRECT_SLOTS));
        // Runs even on a hit: 0x1142 is built over the record of 0x142, and its Handle then reads
        // 0x1142.
        BuildVertexDeclFromFvf(context_.get(), record, c.fvf);
        const HW_VERTEX_DECL& d = record->Decl;
        ExpectElements(d, c.elements);
        EXPECT_EQ(d.Handle, c.fvf);
        EXPECT_EQ(d.TotalBytes, c.totalBytes);
        EXPECT_EQ(d.Pretransformed, c.pretransformed);
        // Refused codes stop here and are not marked built, though the record keeps the code in
        // Handle.
        if (c.elements.empty()) {
            EXPECT_EQ(d.FvfCode, 0u);
            EXPECT_EQ(d.StreamCount, 0u);
            continue;
        }
        EXPECT_EQ(d.FvfCode, c.fvf);
        EXPECT_EQ(d.VertexBytes, c.totalBytes);
        EXPECT_EQ(d.FvfVertexSize, c.totalBytes);
        EXPECT_EQ(d.StreamCount, 1u);
        EXPECT_EQ(d.StreamMask, 1u);
        EXPECT_EQ(d.Streams[0].Bytes, c.totalBytes);
        EXPECT_EQ(d.RealElementCount, d.ElementCount);
        // Marking is the caller's part; once the flag is set, the same code reports 1 and returns
        // the same record.
        record->Decl.DeclFlags |= HW_DECL_FLAG_BUILT;
        VS_DECL_RECORD* again = nullptr;
        EXPECT_EQ(LookupFvfDeclaration(&hal_, c.fvf, &again, sizeof(VS_DECL_RECORD)), 1u);
        EXPECT_EQ(again, record);
    }
    // The FVF-only offsets of one code.
    VS_DECL_RECORD* record = nullptr;
    // Combines point size, diffuse, specular, fog and one texture set. After the 12-byte position
    // the four single dwords follow at 12, 16, 20 and 24, with fog ahead of the texture
    // coordinates, which start at 28.
    LookupFvfDeclaration(&hal_, 0x20E2 | 0x100, &record, sizeof(VS_DECL_RECORD));
    BuildVertexDeclFromFvf(context_.get(), record, 0x20E2 | 0x100);
    EXPECT_EQ(record->Decl.PointSizeOffset, 12u);
    EXPECT_EQ(record->Decl.DiffuseOffset, 16u);
    EXPECT_EQ(record->Decl.SpecularOffset, 20u);
    EXPECT_EQ(record->Decl.FogOffset, 24u);
    EXPECT_EQ(record->Decl.TexCoordOffset[0], 28u);
    EXPECT_EQ(record->Decl.TexCoordComponents[0], 2u);
    // A stride other than the record's is refused.
    EXPECT_EQ(LookupFvfDeclaration(&hal_, 0x142, &record, 16), 3u);
    // The pointer was valid after the lookup above, so this shows that a refusal clears it.
    EXPECT_EQ(record, nullptr);
    ReleaseFvfDeclCache(&hal_);
}

TEST_F(VertexDeclTest, TypeAndFetchFormatTablesAgree) {
    for (uint32_t t = 0; t < HW_DECL_TYPE_COUNT; ++t) {
        SCOPED_TRACE(t);
        const HW_DECL_TYPE_INFO& type = HW_DECL_TYPE_TABLE[t];
        EXPECT_EQ(HW_FETCH_FORMAT_TABLE[type.Format].Bytes, type.Bytes);
    }
    // Bytes per component for each group of four codes; the place within the group gives the
    // component count less one. Code 51 is group 12, place 3: 2 * 4 = 8 bytes. Entries 1 and 2 are
    // not read, as codes 4 to 11 have their own branches.
    const uint8_t kGroupBytes[16] = {4, 4, 0, 1, 1, 2, 2, 4, 4, 1, 1, 2, 2, 4, 4, 8};
    for (uint32_t code = 0; code < HW_FETCH_FORMAT_COUNT; ++code) {
        SCOPED_TRACE(code);
        const HW_FETCH_FORMAT_INFO& f = HW_FETCH_FORMAT_TABLE[code];
        EXPECT_EQ(f.Code, code >= 4 && code < 8 ? 4u : code);
        if (code >= 4 && code < 8)
            EXPECT_EQ(f.Bytes, 4u);
        else if (code >= 8 && code < 12)
            EXPECT_EQ(f.Bytes, code == 11 ? 8u : 4u);
        else
            EXPECT_EQ(f.Bytes, kGroupBytes[code / 4] * (code % 4 + 1));
    }
    // The FVF size field is not in counting order: 0 means two floats, which is why codes without
    // size bits get FLOAT2 texture sets.
    EXPECT_EQ(FvfTexCoordFloats(0), 2u);
    EXPECT_EQ(FvfTexCoordFloats(1), 3u);
    EXPECT_EQ(FvfTexCoordFloats(2), 4u);
    EXPECT_EQ(FvfTexCoordFloats(3), 1u);
}

// ---- the cache

uint32_t SearchedCode(uint32_t k) {
    // Each k gives a different code, since it fills the bits from 4 up over a fixed blend-weight
    // position type.
    return D3DFVF_XYZB1 | (k << 4); // never a direct code
}

// Fills the searched slots, then follows the replacement through one full turn, past a held
// record, to the state where nothing can be replaced, and last to the release of the cache.
TEST_F(VertexDeclTest, SearchedSlotsAreReusedRoundRobinSkippingRecordsInUse) {
    const size_t liveBefore = plat::win32::HeapLiveBlocks();
    ASSERT_EQ(AcquireFvfDeclCache(&hal_), 0u);
    ASSERT_EQ(AcquireFvfDeclCache(&hal_), 0u);
    EXPECT_EQ(FvfDeclCacheReferences(), 2u);
    VS_DECL_RECORD* searched = FvfDeclCache() + FVF_DECL_DIRECT_SLOTS;
    // Stands for a caller's miss path: look up, build, mark built. It expects a miss, so the codes
    // passed in must not be in the cache at that time.
    auto lookup = [&](uint32_t fvf) {
        VS_DECL_RECORD* r = nullptr;
        const uint32_t built = LookupFvfDeclaration(&hal_, fvf, &r, sizeof(VS_DECL_RECORD));
        EXPECT_EQ(built, 0u);
        if (r != nullptr) {
            BuildVertexDeclFromFvf(context_.get(), r, fvf);
            r->Decl.DeclFlags |= HW_DECL_FLAG_BUILT;
        }
        return r;
    };
    for (uint32_t k = 0; k < FVF_DECL_SEARCHED_SLOTS; ++k)
        ASSERT_EQ(lookup(SearchedCode(k)), &searched[k]);
    EXPECT_EQ(FvfDeclCacheSearchedInUse(), FVF_DECL_SEARCHED_SLOTS);
    // A hit is found unchanged.
    VS_DECL_RECORD* hit = nullptr;
    // A hit must not move the replacement position either, or the next new code would not land in
    // slot 0.
    EXPECT_EQ(LookupFvfDeclaration(&hal_, SearchedCode(200), &hit, sizeof(VS_DECL_RECORD)), 1u);
    EXPECT_EQ(hit, &searched[200]);
    // The 225th code evicts slot 0, the next slot 1.
    EXPECT_EQ(lookup(SearchedCode(224)), &searched[0]);
    // The counter names the slot tried next, not the one just filled.
    EXPECT_EQ(FvfDeclCacheRoundRobin(), 1u);
    EXPECT_EQ(lookup(SearchedCode(225)), &searched[1]);
    // A record another context has current is skipped.
    HoldFvfDeclaration(&searched[2]);
    EXPECT_EQ(FvfDeclarationUses(&searched[2]), 1u);
    // The position stands at 2, which is held, so slot 3 is taken and 4 is next.
    EXPECT_EQ(lookup(SearchedCode(226)), &searched[3]);
    EXPECT_EQ(searched[2].Decl.Handle, SearchedCode(2));
    DropFvfDeclaration(&searched[2]);
    EXPECT_EQ(FvfDeclarationUses(&searched[2]), 0u);
    // On to slot 223, then back to 0.
    for (uint32_t k = 4; k < FVF_DECL_SEARCHED_SLOTS; ++k)
        ASSERT_EQ(lookup(SearchedCode(223 + k)), &searched[k]);
    // The 220 new codes 227 to 446 went to slots 4 to 223, and the position wrapped past the last
    // slot.
    EXPECT_EQ(FvfDeclCacheRoundRobin(), 0u);
    EXPECT_EQ(lookup(SearchedCode(500)), &searched[0]);
    // Direct records are not counted.
    HoldFvfDeclaration(FvfDeclCache());
    EXPECT_EQ(FvfDeclarationUses(FvfDeclCache()), 0u);
    // Every searched record in use: the lookup fails.
    for (uint32_t k = 0; k < FVF_DECL_SEARCHED_SLOTS; ++k)
        HoldFvfDeclaration(&searched[k]);
    VS_DECL_RECORD* none = &searched[0];
    EXPECT_EQ(LookupFvfDeclaration(&hal_, SearchedCode(600), &none, sizeof(VS_DECL_RECORD)), 3u);
    EXPECT_EQ(none, nullptr);
    // The last release frees the cache.
    ReleaseFvfDeclCache(&hal_);
    EXPECT_NE(FvfDeclCache(), nullptr);
    ReleaseFvfDeclCache(&hal_);
    EXPECT_EQ(FvfDeclCache(), nullptr);
    EXPECT_EQ(FvfDeclCacheReferences(), 0u);
    // The holds taken above were not dropped, and the memory still goes with the last reference: a
    // hold guards a slot against reuse, not against the end of the cache.
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), liveBefore);
    // Without a cache nothing is found.
    EXPECT_EQ(LookupFvfDeclaration(&hal_, 0x142, &none, sizeof(VS_DECL_RECORD)), 3u);
}

TEST_F(VertexDeclTest, CacheAllocationFailureLeavesNoCache) {
    PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 1);
    EXPECT_EQ(AcquireFvfDeclCache(&hal_), 3u);
    EXPECT_EQ(FvfDeclCache(), nullptr);
    // A failed acquire must not count as a reference, or a later release would work on a cache
    // that was never made.
    EXPECT_EQ(FvfDeclCacheReferences(), 0u);
    ReleaseFvfDeclCache(&hal_); // an unmatched release changes nothing
    EXPECT_EQ(FvfDeclCacheReferences(), 0u);
}

// ---- element arrays

D3DDDIVERTEXELEMENT El(uint16_t stream, uint16_t offset, uint8_t type, uint8_t usage, uint8_t index = 0,
                       uint8_t method = 0) {
    // The struct has the method before the usage, while the helper takes it last so that it can
    // default to 0.
    return {stream, offset, type, method, usage, index};
}
// A marker element gives no output of its own; it can still close a stream with fillers, such as 8
// bytes from 12 to 20.
constexpr uint8_t kMarker = HW_DECL_USAGE_MARKER;

struct ELEMENTS_CASE {
    const char* name;
    std::vector<D3DDDIVERTEXELEMENT> in;
    std::vector<OUT_ELEMENT> out;
    // totalBytes covers gaps and vertexBytes does not: a FLOAT3 at 0 and a colour at 16 give 20
    // and 16. A stream's bytes count gaps between elements but not one that a marker closes, so
    // they stay at 12 in "marker with a gap".
    uint16_t totalBytes, vertexBytes;
    std::vector<std::pair<uint8_t, uint16_t>> streams; // stream, Bytes
    uint8_t realElements;
    uint32_t fvf;
    uint32_t extra;
    // 1 when a slot is lower than one before it in output order: 0, 1, 2, 3, 15, 16, 20, 21, 4
    // breaks at the last.
    uint8_t slotOrderBroken;
    uint8_t pretransformed;
};

TEST_F(VertexDeclTest, ElementArraysBecomeOutputsWithFillers) {
    using U = D3DDECLUSAGE;
    // Gaps become fillers of at most 16 bytes, so 40 is split into 16, 16 and 8, while a 2-byte
    // gap yields none but still counts in the total. A FLOAT4 overlapped by an element at 12 is
    // cut to FLOAT3. Outputs are grouped by stream in order of first use. Texture sets 0 and 2
    // give a count of 3, the highest set plus one.
    const std::vector<ELEMENTS_CASE> cases = {
        {"filler of 4",
         {El(0, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION),
          El(0, 16, D3DDECLTYPE_D3DCOLOR, U::D3DDECLUSAGE_COLOR)},
         {E(2, 0, 0, 0), F(4), E(4, 16, 5, 10)},
         20,
         16,
         {{0, 20}},
         2,
         D3DFVF_XYZ | D3DFVF_DIFFUSE,
         0,
         0,
         0},
        {"gap of 40",
         {El(0, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION),
          El(0, 52, D3DDECLTYPE_FLOAT2, U::D3DDECLUSAGE_TEXCOORD)},
         {E(2, 0, 0, 0), F(16), F(16), F(8), E(1, 52, 7, 5)},
         60,
         20,
         {{0, 60}},
         2,
         D3DFVF_XYZ | 0x100,
         0,
         0,
         0},
        {"first element at an offset",
         {El(0, 8, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION)},
         {F(8), E(2, 8, 0, 0)},
         20,
         12,
         {{0, 20}},
         1,
         D3DFVF_XYZ,
         0,
         0,
         0},
        {"gap of 2 bytes",
         {El(0, 0, D3DDECLTYPE_D3DCOLOR, U::D3DDECLUSAGE_COLOR), El(0, 6, D3DDECLTYPE_FLOAT1, U::D3DDECLUSAGE_FOG)},
         {E(4, 0, 5, 10), E(0, 6, 17, 11)},
         10,
         8,
         {{0, 10}},
         2,
         D3DFVF_DIFFUSE | D3DFVF_FOG,
         0,
         0,
         0},
        {"marker with a gap",
         {El(0, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION), El(0, 20, D3DDECLTYPE_UNUSED, kMarker)},
         {E(2, 0, 0, 0), F(8)},
         20,
         12,
         {{0, 12}},
         1,
         D3DFVF_XYZ,
         0,
         0,
         0},
        {"marker without a gap",
         {El(0, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION), El(0, 12, D3DDECLTYPE_UNUSED, kMarker)},
         {E(2, 0, 0, 0)},
         12,
         12,
         {{0, 12}},
         1,
         D3DFVF_XYZ,
         0,
         0,
         0},
        {"FLOAT4 shrunk by a FLOAT3 at 12",
         {El(0, 0, D3DDECLTYPE_FLOAT4, U::D3DDECLUSAGE_POSITION),
          El(0, 12, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_NORMAL)},
         {E(2, 0, 0, 0), E(2, 12, 3, 3)},
         24,
         24,
         {{0, 24}},
         2,
         D3DFVF_XYZ | D3DFVF_NORMAL,
         0,
         0,
         0},
        {"texture sets 0 and 2",
         {El(0, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION),
          El(0, 12, D3DDECLTYPE_FLOAT2, U::D3DDECLUSAGE_TEXCOORD),
          El(0, 20, D3DDECLTYPE_FLOAT4, U::D3DDECLUSAGE_TEXCOORD, 2)},
         {E(2, 0, 0, 0), E(1, 12, 7, 5), E(3, 20, 9, 5, 2)},
         36,
         36,
         {{0, 36}},
         3,
         D3DFVF_XYZ | 0x300 | D3DFVF_TEXCOORDSIZE(D3DFVF_TEXTUREFORMAT4, 2),
         0,
         0,
         0},
        {"slots out of order",
         {El(0, 0, D3DDECLTYPE_D3DCOLOR, U::D3DDECLUSAGE_COLOR),
          El(0, 4, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION)},
         {E(4, 0, 5, 10), E(2, 4, 0, 0)},
         16,
         16,
         {{0, 16}},
         2,
         D3DFVF_XYZ | D3DFVF_DIFFUSE,
         0,
         1,
         0},
        {"streams interleaved are grouped by first use",
         {El(1, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION),
          El(0, 0, D3DDECLTYPE_FLOAT2, U::D3DDECLUSAGE_TEXCOORD),
          El(1, 12, D3DDECLTYPE_D3DCOLOR, U::D3DDECLUSAGE_COLOR)},
         {E(2, 0, 0, 0), E(4, 12, 5, 10), E(1, 0, 7, 5)},
         24,
         24,
         {{1, 16}, {0, 8}},
         3,
         D3DFVF_XYZ | D3DFVF_DIFFUSE | 0x100,
         0,
         0,
         0},
        {"pretransformed",
         {El(0, 0, D3DDECLTYPE_FLOAT4, U::D3DDECLUSAGE_POSITIONT),
          El(0, 16, D3DDECLTYPE_D3DCOLOR, U::D3DDECLUSAGE_COLOR),
          El(0, 20, D3DDECLTYPE_D3DCOLOR, U::D3DDECLUSAGE_COLOR, 1)},
         {E(3, 0, 0, 9), E(4, 16, 5, 10), E(4, 20, 6, 10, 1)},
         24,
         24,
         {{0, 24}},
         3,
         D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,
         0,
         0,
         1},
        {"blend weights, indices and second inputs",
         {El(0, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION),
          El(0, 12, D3DDECLTYPE_FLOAT2, U::D3DDECLUSAGE_BLENDWEIGHT),
          El(0, 20, D3DDECLTYPE_UBYTE4, U::D3DDECLUSAGE_BLENDINDICES),
          El(0, 24, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_NORMAL),
          El(1, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION, 1),
          El(1, 12, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_NORMAL, 1),
          El(1, 24, D3DDECLTYPE_SHORT4N, U::D3DDECLUSAGE_TANGENT),
          El(1, 32, D3DDECLTYPE_DEC3N, U::D3DDECLUSAGE_BINORMAL), El(1, 36, D3DDECLTYPE_FLOAT1, U::D3DDECLUSAGE_PSIZE)},
         {E(2, 0, 0, 0), E(1, 12, 1, 1), E(15, 20, 2, 2), E(2, 24, 3, 3), E(2, 0, 15, 0, 1), E(2, 12, 16, 3, 1),
          E(51, 24, 20, 6), E(9, 32, 21, 7), E(0, 36, 4, 4)},
         76,
         76,
         {{0, 36}, {1, 40}},
         9,
         D3DFVF_XYZB2 | D3DFVF_NORMAL | D3DFVF_PSIZE,
         HW_DECL_EXTRA_POSITION1 | HW_DECL_EXTRA_NORMAL1 | HW_DECL_EXTRA_BLENDINDICES,
         1,
         0},
        {"refused usages leave slot 0 and no FVF bit",
         {El(0, 0, D3DDECLTYPE_D3DCOLOR, U::D3DDECLUSAGE_COLOR), El(0, 4, D3DDECLTYPE_D3DCOLOR, U::D3DDECLUSAGE_COLOR),
          El(0, 8, D3DDECLTYPE_FLOAT1, U::D3DDECLUSAGE_TESSFACTOR),
          El(0, 12, D3DDECLTYPE_D3DCOLOR, U::D3DDECLUSAGE_TEXCOORD, 1),
          El(0, 16, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITIONT),
          El(0, 28, D3DDECLTYPE_FLOAT1, U::D3DDECLUSAGE_DEPTH)},
         {E(4, 0, 5, 10), E(4, 4, 0, 10), E(0, 8, 0, 8), E(4, 12, 0, 5, 1), E(2, 16, 0, 9), E(0, 28, 0, 12)},
         32,
         32,
         {{0, 32}},
         6,
         D3DFVF_DIFFUSE | 0x200,
         0,
         1,
         0},
    };
    // The builder without the overlap shrinking lays out every array without an overlap the same way, and
    // refuses the one whose FLOAT4 the next element overlaps.
    using Builder = uint32_t (*)(HAL_CONTEXT*, const D3DDDIVERTEXELEMENT*, uint32_t, VS_DECL_RECORD*);
    // Both builders run over the same table, so they must agree on everything but the shrinking.
    const std::pair<const char*, Builder> builders[] = {{"shrinking", BuildVertexDeclFromElements},
                                                        {"without shrinking", BuildVertexDeclUnused}};
    for (const auto& [builderName, build] : builders)
        for (const ELEMENTS_CASE& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(builderName);
            GUARDED_RECORD g;
            // Shrinking must happen in the output and not in the caller's array, which is compared
            // with this copy afterwards.
            const std::vector<D3DDDIVERTEXELEMENT> copy = c.in;
            if (build == BuildVertexDeclUnused && std::strcmp(c.name, "FLOAT4 shrunk by a FLOAT3 at 12") == 0) {
                EXPECT_EQ(build(&hal_, c.in.data(), static_cast<uint32_t>(c.in.size()), g.record()), 1u);
                EXPECT_TRUE(g.Intact());
                continue;
            }
            ASSERT_EQ(build(&hal_, c.in.data(), static_cast<uint32_t>(c.in.size()), g.record()), 0u);
            EXPECT_EQ(std::memcmp(copy.data(), c.in.data(), copy.size() * sizeof(D3DDDIVERTEXELEMENT)), 0);
            EXPECT_TRUE(g.Intact());
            const HW_VERTEX_DECL& d = g.record()->Decl;
            ExpectElements(d, c.out);
            EXPECT_EQ(d.TotalBytes, c.totalBytes);
            EXPECT_EQ(d.VertexBytes, c.vertexBytes);
            ASSERT_EQ(d.StreamCount, c.streams.size());
            uint32_t mask = 0;
            for (size_t i = 0; i < c.streams.size(); ++i) {
                EXPECT_EQ(d.Streams[i].Stream, c.streams[i].first);
                EXPECT_EQ(d.Streams[i].Bytes, c.streams[i].second);
                mask |= 1u << c.streams[i].first;
            }
            EXPECT_EQ(d.StreamMask, mask);
            EXPECT_EQ(d.RealElementCount, c.realElements);
            EXPECT_EQ(d.FvfCode, c.fvf);
            EXPECT_EQ(d.ExtraInputs, c.extra);
            EXPECT_EQ((d.DeclFlags & HW_DECL_FLAG_SLOT_ORDER_BROKEN) != 0 ? 1 : 0, c.slotOrderBroken);
            // Building does not set the built flag; that is left to the caller.
            EXPECT_EQ(d.DeclFlags & HW_DECL_FLAG_BUILT, 0);
            EXPECT_EQ(d.Pretransformed, c.pretransformed);
        }
}

TEST_F(VertexDeclTest, ElementArraysThatCannotBeBuiltAreRefused) {
    using U = D3DDECLUSAGE;
    // 33 floats side by side, one output more than the limit and without gaps, so the count alone
    // causes the refusal. Their repeated texture set is no reason, since 32 of them pass below.
    std::vector<D3DDDIVERTEXELEMENT> tooMany;
    for (uint16_t k = 0; k < 33; ++k)
        tooMany.push_back(El(0, static_cast<uint16_t>(4 * k), D3DDECLTYPE_FLOAT1, U::D3DDECLUSAGE_TEXCOORD));
    // Shrinking works in whole floats and must leave at least one: an element at 14 would cut a
    // FLOAT4 mid-float, and one at the same offset would leave nothing. In the last row the gap of
    // 496 bytes needs 31 fillers; with the first element that is 32, and the second has no room.
    const std::vector<std::pair<const char*, std::vector<D3DDDIVERTEXELEMENT>>> cases = {
        {"stream 16", {El(16, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION)}},
        {"tessellation method", {El(0, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION, 0, 1)}},
        {"type outside the table", {El(0, 0, 18, U::D3DDECLUSAGE_POSITION)}},
        {"texture set 8", {El(0, 0, D3DDECLTYPE_FLOAT2, U::D3DDECLUSAGE_TEXCOORD, 8)}},
        {"overlap of a colour",
         {El(0, 0, D3DDECLTYPE_D3DCOLOR, U::D3DDECLUSAGE_COLOR), El(0, 2, D3DDECLTYPE_FLOAT1, U::D3DDECLUSAGE_FOG)}},
        {"overlap of a FLOAT1",
         {El(0, 0, D3DDECLTYPE_FLOAT1, U::D3DDECLUSAGE_FOG), El(0, 0, D3DDECLTYPE_FLOAT1, U::D3DDECLUSAGE_PSIZE)}},
        {"overlap of the whole element",
         {El(0, 0, D3DDECLTYPE_FLOAT2, U::D3DDECLUSAGE_TEXCOORD),
          El(0, 0, D3DDECLTYPE_FLOAT2, U::D3DDECLUSAGE_NORMAL)}},
        {"overlap of part of a dword",
         {El(0, 0, D3DDECLTYPE_FLOAT4, U::D3DDECLUSAGE_POSITION), El(0, 14, D3DDECLTYPE_FLOAT1, U::D3DDECLUSAGE_FOG)}},
        {"an element before the previous one",
         {El(0, 8, D3DDECLTYPE_FLOAT2, U::D3DDECLUSAGE_TEXCOORD),
          El(0, 0, D3DDECLTYPE_FLOAT2, U::D3DDECLUSAGE_NORMAL)}},
        {"marker inside the previous element",
         {El(0, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION), El(0, 8, D3DDECLTYPE_UNUSED, kMarker)}},
        {"marker opening a stream after outputs",
         {El(0, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION), El(1, 0, D3DDECLTYPE_UNUSED, kMarker)}},
        {"33 outputs", tooMany},
        {"fillers past 32 outputs",
         {El(0, 0, D3DDECLTYPE_FLOAT1, U::D3DDECLUSAGE_FOG), El(0, 500, D3DDECLTYPE_FLOAT1, U::D3DDECLUSAGE_PSIZE)}},
    };
    for (const auto& [name, in] : cases) {
        SCOPED_TRACE(name);
        GUARDED_RECORD g;
        const std::vector<D3DDDIVERTEXELEMENT> copy = in;
        EXPECT_EQ(BuildVertexDeclFromElements(&hal_, in.data(), static_cast<uint32_t>(in.size()), g.record()), 1u);
        EXPECT_EQ(std::memcmp(copy.data(), in.data(), copy.size() * sizeof(D3DDDIVERTEXELEMENT)), 0);
        EXPECT_TRUE(g.Intact());
        // The count is also bounded after a refusal. As the record began as 0xA5 bytes, this shows
        // that the builder set the count itself.
        EXPECT_LE(g.record()->Decl.ElementCount, HW_DECL_MAX_ELEMENTS);
        GUARDED_RECORD u;
        EXPECT_EQ(BuildVertexDeclUnused(&hal_, in.data(), static_cast<uint32_t>(in.size()), u.record()), 1u);
        EXPECT_TRUE(u.Intact());
        EXPECT_LE(u.record()->Decl.ElementCount, HW_DECL_MAX_ELEMENTS);
    }
    // 32 outputs exactly are accepted.
    GUARDED_RECORD g;
    tooMany.pop_back();
    EXPECT_EQ(BuildVertexDeclFromElements(&hal_, tooMany.data(), 32, g.record()), 0u);
    EXPECT_EQ(g.record()->Decl.ElementCount, 32u);
    EXPECT_TRUE(g.Intact());
}

TEST_F(VertexDeclTest, UsageCodesWithBit7AreReducedBeforeMapping) {
    // These outputs carry over from call to call: sets gathers the bits of earlier calls, so the
    // checks depend on the order of the calls.
    uint32_t fvf[2] = {0, 0};
    uint32_t sets = 0;
    uint16_t weights = 0;
    // 99 is no slot that the mapping gives here, so finding it again proves that a refused call
    // left the slot alone.
    uint8_t slot = 99, pre = 0;
    HW_VERTEX_DECL d{};
    // 0x87 & 5 = 5: texture set 1.
    EXPECT_EQ(MapDeclElementType(&hal_, 0x87, 1, D3DDECLTYPE_FLOAT2, fvf, &sets, &weights, &slot, &pre, 24, 3, &d), 1u);
    EXPECT_EQ(slot, 8u);
    EXPECT_EQ(d.TexCoordOffset[1], 24u);
    EXPECT_EQ(d.TexCoordStream[1], 3u);
    // The set is marked present even when its type is refused.
    slot = 99;
    EXPECT_EQ(MapDeclElementType(&hal_, 5, 2, 4, fvf, &sets, &weights, &slot, &pre, 0, 0, &d), 0u);
    EXPECT_EQ(slot, 99u);
    // Bit 1 is from the first call and bit 2 from the refused one.
    EXPECT_EQ(sets, 0x6u);
    // Blend weights of format 25 and 27 count 2 and 4, a D3DCOLOR's four bytes 4; another packed format is
    // refused.
    EXPECT_EQ(MapDeclElementType(&hal_, 1, 0, 25, fvf, &sets, &weights, &slot, &pre, 0, 0, &d), 1u);
    EXPECT_EQ(weights, 2u);
    EXPECT_EQ(MapDeclElementType(&hal_, 1, 0, 27, fvf, &sets, &weights, &slot, &pre, 0, 0, &d), 1u);
    EXPECT_EQ(weights, 4u);
    // The call before left 4 as well, so the count is zeroed to show that the next call sets it.
    weights = 0;
    slot = 99;
    EXPECT_EQ(MapDeclElementType(&hal_, 1, 0, 4, fvf, &sets, &weights, &slot, &pre, 0, 0, &d), 1u);
    EXPECT_EQ(weights, 4u);
    EXPECT_EQ(slot, uint8_t(HW_DECL_SLOT_BLENDWEIGHT));
    EXPECT_EQ(MapDeclElementType(&hal_, 1, 0, 15, fvf, &sets, &weights, &slot, &pre, 0, 0, &d), 0u);
    EXPECT_EQ(weights, 4u);
    // Blend indices on a kind-8 context feed 22 + index.
    hal_.Kind = HAL_CONTEXT_KIND_SHARED;
    EXPECT_EQ(MapDeclElementType(&hal_, 2, 3, 15, fvf, &sets, &weights, &slot, &pre, 0, 0, &d), 1u);
    EXPECT_EQ(slot, 25u);
}

// ---- the builder of kind-8 hardware contexts

TEST_F(VertexDeclTest, SharedContextBuilderKeepsTypesAndAliasesSharedOffsets) {
    using U = D3DDECLUSAGE;
    // This kind has a builder of its own, which keeps D3DDECLTYPE values as formats and allows
    // several elements at one offset.
    hal_.Kind = HAL_CONTEXT_KIND_SHARED;
    GUARDED_RECORD g;
    // Stream 0: position (FLOAT3 at 0), a D3DCOLOR alias of it at 0 (narrower), a FLOAT4 alias at 0 (wider, the
    // chain goes back to element 0), then SHORT4 blend indices 1 at 16 and a FLOAT2 set after a 4-byte gap.
    // Stream 1: a UBYTE4N colour at 0.
    const D3DDDIVERTEXELEMENT elements[] = {
        El(0, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION),
        El(0, 0, D3DDECLTYPE_D3DCOLOR, U::D3DDECLUSAGE_COLOR),
        El(0, 0, D3DDECLTYPE_FLOAT4, U::D3DDECLUSAGE_TANGENT),
        El(0, 16, D3DDECLTYPE_SHORT4, U::D3DDECLUSAGE_BLENDINDICES, 1),
        El(0, 28, D3DDECLTYPE_FLOAT2, U::D3DDECLUSAGE_TEXCOORD, 0),
        El(1, 0, D3DDECLTYPE_UBYTE4N, U::D3DDECLUSAGE_COLOR, 1),
    };
    ASSERT_EQ(BuildVertexDeclFromElementsFixedFunction(&hal_, elements, 6, g.record()), 0u);
    const HW_VERTEX_DECL& d = g.record()->Decl;
    // alias is 1 for an element that shares its bytes with an earlier one, and aliasOf is that
    // one's output index.
    struct Want {
        uint8_t filler, format, size, offset, alias, aliasOf, slot;
    };
    // The position covers 12 bytes, but its FLOAT4 alias widens it to 16, so the SHORT4 at 16
    // follows without a gap. It ends at 24, and a 4-byte filler leads to the FLOAT2 at 28. Blend
    // indices 1 take slot 22 + 1 = 23.
    const Want want[] = {
        {0, D3DDECLTYPE_FLOAT3, 12, 0, 0, 0, 0},
        {0, D3DDECLTYPE_D3DCOLOR, 4, 0, 1, 0, 5},
        {0, D3DDECLTYPE_FLOAT4, 16, 0, 1, 0, 20},
        {0, D3DDECLTYPE_SHORT4, 8, 16, 0, 0, 23},
        {1, 0, 4, 0, 0, 0, 0},
        {0, D3DDECLTYPE_FLOAT2, 8, 28, 0, 0, 7},
        {0, D3DDECLTYPE_UBYTE4N, 4, 0, 0, 0, 6},
    };
    ASSERT_EQ(d.ElementCount, std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const HW_DECL_ELEMENT& e = d.Elements[i];
        EXPECT_EQ(e.IsFiller, want[i].filler);
        EXPECT_EQ(e.Size, want[i].size);
        if (want[i].filler)
            continue;
        EXPECT_EQ(e.Format, want[i].format);
        EXPECT_EQ(e.Offset, want[i].offset);
        EXPECT_EQ(e.IsAlias, want[i].alias);
        EXPECT_EQ(e.AliasOf, want[i].aliasOf);
        EXPECT_EQ(e.InputSlot, want[i].slot);
    }
    // The FLOAT4 alias widened the position by 4 bytes; its type went to the shared element.
    EXPECT_EQ(d.Elements[0].AliasFormat, D3DDECLTYPE_FLOAT4);
    EXPECT_EQ(d.RealElementCount, 6u);
    // Six real elements less the two aliases.
    EXPECT_EQ(d.SourceCount, 4u);
    // In order: widened position, SHORT4, filler, FLOAT2 and the colour of stream 1. VertexBytes
    // leaves out the filler, so it is 36 against 40.
    EXPECT_EQ(d.TotalBytes, 16u + 8u + 4u + 8u + 4u);
    EXPECT_EQ(d.VertexBytes, 16u + 8u + 8u + 4u);
    EXPECT_EQ(d.StreamCount, 2u);
    // The filler counts in the stream's bytes, so this is where the FLOAT2 ends: 28 + 8 = 36.
    EXPECT_EQ(d.Streams[0].Bytes, 36u);
    EXPECT_EQ(d.Streams[1].Bytes, 4u);
    EXPECT_EQ(d.FvfCode, static_cast<uint32_t>(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | 0x100));
    EXPECT_EQ(d.ExtraInputs, HW_DECL_EXTRA_BLENDINDICES);
    // No slot-order step: the flag stays clear although slot 20 comes before 7.
    EXPECT_EQ(d.DeclFlags & HW_DECL_FLAG_SLOT_ORDER_BROKEN, 0);
    EXPECT_TRUE(g.Intact());
}

TEST_F(VertexDeclTest, SharedContextBuilderRefusesWhatTheElementBuilderRefuses) {
    using U = D3DDECLUSAGE;
    hal_.Kind = HAL_CONTEXT_KIND_SHARED;
    struct Case {
        const char* name;
        std::vector<D3DDDIVERTEXELEMENT> elements;
    };
    // An alias has to start at the same offset as the earlier element; a FLOAT2 at 8 inside a
    // FLOAT4 at 0 is an overlap and refused.
    const Case cases[] = {
        {"stream 16", {El(16, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION)}},
        {"method", {El(0, 0, D3DDECLTYPE_FLOAT3, U::D3DDECLUSAGE_POSITION, 0, 1)}},
        {"type past the table", {El(0, 0, 18, U::D3DDECLUSAGE_POSITION)}},
        {"texture set 8", {El(0, 0, D3DDECLTYPE_FLOAT2, U::D3DDECLUSAGE_TEXCOORD, 8)}},
        {"overlap that is no alias",
         {El(0, 0, D3DDECLTYPE_FLOAT4, U::D3DDECLUSAGE_POSITION),
          El(0, 8, D3DDECLTYPE_FLOAT2, U::D3DDECLUSAGE_TEXCOORD)}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GUARDED_RECORD g;
        EXPECT_EQ(BuildVertexDeclFromElementsFixedFunction(&hal_, k.elements.data(),
                                                           static_cast<uint32_t>(k.elements.size()), g.record()),
                  1u);
        EXPECT_TRUE(g.Intact());
    }
    // More outputs than the record holds (33 elements, each a gap of 4 before it) end with a refusal, no overrun.
    std::vector<D3DDDIVERTEXELEMENT> many;
    // Every element sits 4 bytes past the last end, so it costs two outputs, a filler and itself:
    // 16 elements fill 32 places and the 17th has none.
    for (uint16_t i = 0; i < 33; ++i)
        many.push_back(El(0, static_cast<uint16_t>(8 * i + 4), D3DDECLTYPE_FLOAT1, U::D3DDECLUSAGE_TEXCOORD, 0));
    GUARDED_RECORD g;
    EXPECT_EQ(BuildVertexDeclFromElementsFixedFunction(&hal_, many.data(), 33, g.record()), 1u);
    EXPECT_LE(g.record()->Decl.ElementCount, HW_DECL_MAX_ELEMENTS);
    EXPECT_TRUE(g.Intact());
}

// ---- legacy tokens

TEST_F(VertexDeclTest, LegacyTokensOfEveryKind) {
    const float c0[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    const float c1[4] = {-1.0f, 0.5f, 0.25f, 8.0f};
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    // D3DVSD_EXT(2) announces two payload words, here 0xDEAD0001 and 0xDEAD0002, that must be
    // stepped over and not read as tokens. D3DVSD_CONST(4, 2) is likewise followed by its eight
    // floats, so they have to be pushed before the next stream token.
    std::vector<uint32_t> tokens = {
        D3DVSD_STREAM(0),
        D3DVSD_REG(0, D3DDECLTYPE_FLOAT3),
        D3DVSD_REG(3, D3DDECLTYPE_FLOAT3),
        D3DVSD_SKIP(1),
        D3DVSD_REG(5, D3DDECLTYPE_D3DCOLOR),
        0, // no-operation
        D3DVSD_TOKEN_TESSELLATOR << D3DVSD_TOKENTYPESHIFT,
        D3DVSD_EXT(2),
        0xDEAD0001,
        0xDEAD0002,
        D3DVSD_REG(7, D3DDECLTYPE_FLOAT2),
        D3DVSD_CONST(4, 2),
    };
    for (float f : c0)
        tokens.push_back(bits(f));
    for (float f : c1)
        tokens.push_back(bits(f));
    tokens.insert(tokens.end(), {D3DVSD_STREAM(1), D3DVSD_REG(1, D3DDECLTYPE_FLOAT2), D3DVSD_END()});
    GUARDED_RECORD g;
    const size_t liveBefore = plat::win32::HeapLiveBlocks();
    // The last argument 1 asks for the fixed-function meaning of the registers, which gives usages
    // and FVF bits; the second half passes 0.
    ASSERT_EQ(BuildShaderVertexDecl(&hal_, tokens.data(), g.record(), 1), 0u);
    EXPECT_TRUE(g.Intact());
    const HW_VERTEX_DECL& d = g.record()->Decl;
    // Offsets within stream 0: FLOAT3 at 0 and 12, one skipped dword at 24, colour at 28, FLOAT2
    // at 32. The no-operation, tessellator and extension tokens add nothing. Stream 1 starts again
    // at 0.
    ExpectElements(d, {E(2, 0, 0, 0), E(2, 12, 3, 3), F(4), E(4, 28, 5, 10), E(1, 32, 7, 5), E(1, 0, 1, 1)});
    // ExpectElements leaves the stream out, so it is checked here for the one element of stream 1.
    EXPECT_EQ(d.Elements[5].Stream, 1u);
    EXPECT_EQ(d.TotalBytes, 48u);
    EXPECT_EQ(d.VertexBytes, 44u); // less the most recent skip
    ASSERT_EQ(d.StreamCount, 2u);
    EXPECT_EQ(d.Streams[0].Bytes, 40u);
    EXPECT_EQ(d.Streams[1].Bytes, 8u);
    EXPECT_EQ(d.RealElementCount, 5u);
    // Register 1 is a FLOAT2, so there are two weights, which turns XYZ into XYZB2 in the FVF
    // code.
    EXPECT_EQ(d.BlendWeightCount, 2u);
    EXPECT_EQ(d.FvfCode, D3DFVF_XYZB2 | D3DFVF_NORMAL | D3DFVF_DIFFUSE | 0x100);
    // 1 although the position is a plain FLOAT3: in this test the field follows the last argument,
    // 1 here and 0 in the second half.
    EXPECT_EQ(d.Pretransformed, 1u);
    EXPECT_NE(d.DeclFlags & HW_DECL_FLAG_SLOT_ORDER_BROKEN, 0); // slot 1 after slot 7
    ASSERT_EQ(d.ConstantCount, 2u);
    EXPECT_EQ(d.ConstantIndices[0], 4u);
    EXPECT_EQ(d.ConstantIndices[1], 5u);
    EXPECT_EQ(std::memcmp(&d.ConstantValues[0], c0, sizeof c0), 0);
    // Four floats per constant, so the second one, for register 5, starts at float 4.
    EXPECT_EQ(std::memcmp(&d.ConstantValues[4], c1, sizeof c1), 0);
    // One block for the values and one for the indices. They belong to the caller once the build
    // succeeds, so the test frees both.
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), liveBefore + 2);
    FreeTagged(d.ConstantValues);
    FreeTagged(d.ConstantIndices);

    // Without the fixed-function flag the registers keep no usage and no FVF bits.
    GUARDED_RECORD plain;
    const uint32_t two[] = {D3DVSD_STREAM(2), D3DVSD_REG(9, D3DDECLTYPE_FLOAT4), D3DVSD_REG(3, D3DDECLTYPE_FLOAT3),
                            D3DVSD_END()};
    ASSERT_EQ(BuildShaderVertexDecl(&hal_, two, plain.record(), 0), 0u);
    EXPECT_EQ(plain.record()->Decl.Pretransformed, 0u);
    EXPECT_EQ(plain.record()->Decl.FvfCode, 0u);
    EXPECT_EQ(plain.record()->Decl.StreamMask, 0x4u);
    EXPECT_EQ(plain.record()->Decl.Elements[0].InputSlot, 9u);
    EXPECT_EQ(plain.record()->Decl.VertexBytes, 28u);
}

TEST_F(VertexDeclTest, LegacyConstantsOverTheLimitOrCountAreDropped) {
    const size_t liveBefore = plat::win32::HeapLiveBlocks();
    // Over the device's limit: 0, buffers freed.
    limits_[HW_LIMIT_VS_FLOAT_CONSTANTS] = 8;
    // One token over the limit drops the constants of the earlier token too: the values, the
    // indices and the count all end empty.
    std::vector<uint32_t> over = {D3DVSD_CONST(0, 1), 1, 2, 3, 4, D3DVSD_CONST(6, 2)};
    over.resize(over.size() + 8, 0);
    over.push_back(D3DVSD_END());
    GUARDED_RECORD g;
    // Still 0: the declaration itself is built and simply carries no constants.
    EXPECT_EQ(BuildShaderVertexDecl(&hal_, over.data(), g.record(), 0), 0u);
    EXPECT_EQ(g.record()->Decl.ConstantValues, nullptr);
    EXPECT_EQ(g.record()->Decl.ConstantIndices, nullptr);
    EXPECT_EQ(g.record()->Decl.ConstantCount, 0u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), liveBefore);
    // 255 constants fit; a 256th is refused.
    limits_[HW_LIMIT_VS_FLOAT_CONSTANTS] = 256;
    std::vector<uint32_t> many;
    // 17 tokens of 15 constants make 255, each token with 15 * 4 = 60 data words.
    for (int t = 0; t < 17; ++t) {
        many.push_back(D3DVSD_CONST(0, 15));
        many.resize(many.size() + 60, 0x3F800000);
    }
    std::vector<uint32_t> fits = many;
    fits.push_back(D3DVSD_END());
    GUARDED_RECORD ok;
    EXPECT_EQ(BuildShaderVertexDecl(&hal_, fits.data(), ok.record(), 0), 0u);
    EXPECT_EQ(ok.record()->Decl.ConstantCount, 255u);
    // Every token starts again at register 0, so the last entry is register 14; repeated registers
    // are stored as they come, not merged.
    EXPECT_EQ(ok.record()->Decl.ConstantIndices[254], 14u);
    FreeTagged(ok.record()->Decl.ConstantValues);
    FreeTagged(ok.record()->Decl.ConstantIndices);
    many.insert(many.end(), {D3DVSD_CONST(0, 1), 0, 0, 0, 0, D3DVSD_END()});
    GUARDED_RECORD refused;
    // Going over the count returns 1, unlike the over-limit case, and must free the 255 constants
    // gathered so far.
    EXPECT_EQ(BuildShaderVertexDecl(&hal_, many.data(), refused.record(), 0), 1u);
    EXPECT_EQ(refused.record()->Decl.ConstantValues, nullptr);
    EXPECT_TRUE(refused.Intact());
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), liveBefore);
    // A failed allocation also ends the building with 0.
    PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 2);
    GUARDED_RECORD failed;
    const uint32_t one[] = {D3DVSD_CONST(0, 1), 0, 0, 0, 0, D3DVSD_END()};
    EXPECT_EQ(BuildShaderVertexDecl(&hal_, one, failed.record(), 0), 0u);
    EXPECT_EQ(failed.record()->Decl.ConstantValues, nullptr);
    // The failure hits the second allocation, so the first one had succeeded and has to be given
    // back.
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), liveBefore);
}

TEST_F(VertexDeclTest, LegacyTextureSetsWithAGapEndTheSummary) {
    // Registers 7 and 9 are texture sets 0 and 2, with set 1 left out. Register 3 comes after 9,
    // which would count as broken slot order if the summary went that far.
    const uint32_t tokens[] = {D3DVSD_STREAM(0),
                               D3DVSD_REG(0, D3DDECLTYPE_FLOAT3),
                               D3DVSD_REG(7, D3DDECLTYPE_FLOAT2),
                               D3DVSD_REG(9, D3DDECLTYPE_FLOAT2),
                               D3DVSD_REG(3, D3DDECLTYPE_FLOAT3),
                               D3DVSD_END()};
    GUARDED_RECORD g;
    EXPECT_EQ(BuildShaderVertexDecl(&hal_, tokens, g.record(), 1), 0u);
    // No texture count and no slot-order step.
    EXPECT_EQ(g.record()->Decl.FvfCode & D3DFVF_TEXCOUNT_MASK, 0u);
    EXPECT_EQ(g.record()->Decl.DeclFlags & HW_DECL_FLAG_SLOT_ORDER_BROKEN, 0);
    // The gap ends the summary and not the reading of elements: all four registers are there.
    EXPECT_EQ(g.record()->Decl.RealElementCount, 4u);
}

// ---- handle records

TEST_F(VertexDeclTest, HandleRecordsGrowTheArray) {
    void* block = nullptr;
    // A small table of 32 entries, so that handle 40 forces growth. The test frees it at the end
    // through declTable, since growth can replace this block.
    ASSERT_EQ(AllocTagged(32 * sizeof(VS_DECL_RECORD*), TAG_ENGINE_3D, &block), 0u);
    context_->declTable = static_cast<VS_DECL_RECORD**>(block);
    context_->declCount = 32;
    VS_DECL_RECORD* r40 = nullptr;
    ASSERT_EQ(GetVertexDeclSlot(context_.get(), 40, &r40), 0u);
    // Half again the old size, 32 + 16 = 48, is enough for handle 40.
    EXPECT_EQ(context_->declCount, 48u);
    ASSERT_NE(r40, nullptr);
    EXPECT_EQ(r40->Decl.Handle, 40u);
    EXPECT_EQ(context_->declTable[40], r40);
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), r40), sizeof(VS_DECL_RECORD));
    VS_DECL_RECORD* again = nullptr;
    ASSERT_EQ(GetVertexDeclSlot(context_.get(), 40, &again), 0u);
    EXPECT_EQ(again, r40);
    VS_DECL_RECORD* r100 = nullptr;
    ASSERT_EQ(GetVertexDeclSlot(context_.get(), 100, &r100), 0u);
    // Half again would be 72, too few for handle 100, so the size becomes handle + 1.
    EXPECT_EQ(context_->declCount, 101u);
    // Growth moves the pointer table and not the records, so record pointers that callers hold
    // stay good.
    EXPECT_EQ(context_->declTable[40], r40);

    // Injected failures: 3 and nothing changes.
    VS_DECL_RECORD** table = context_->declTable;
    const size_t live = plat::win32::HeapLiveBlocks();
    // The record comes from one tag and the larger table from the other, so the four pairs cover
    // both allocations with and without growth: handle 7 fits in the 101 entries and 300 does not.
    for (uint32_t tag : {TAG_ENGINE_3D, TAG_GENERAL}) {
        for (uint32_t handle : {7u, 300u}) {
            SCOPED_TRACE(handle);
            PrivateHeapFailNthOfTag(tag, 1);
            VS_DECL_RECORD* none = nullptr;
            const uint32_t r = GetVertexDeclSlot(context_.get(), handle, &none);
            PrivateHeapFailNthOfTag(tag, 0);
            if (tag == TAG_GENERAL && handle == 7u) {
                EXPECT_EQ(r, 0u); // no growth, no general block needed
                // This pair succeeds and makes a record, so it is undone to keep the block count
                // and the empty entry as the other pairs expect them.
                FreeTagged(context_->declTable[7]);
                context_->declTable[7] = nullptr;
                continue;
            }
            EXPECT_EQ(r, 3u);
            EXPECT_EQ(none, nullptr);
            EXPECT_EQ(context_->declCount, 101u);
            EXPECT_EQ(context_->declTable, table);
            EXPECT_EQ(context_->declTable[7], nullptr);
            EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);
        }
    }
    // A handle whose growth cannot be sized fails cleanly.
    VS_DECL_RECORD* none = nullptr;
    // handle + 1 wraps to 0 in 32 bits, so a size worked out from it without a check would look
    // small. The call has to fail and leave the table as it was.
    EXPECT_EQ(GetVertexDeclSlot(context_.get(), 0xFFFFFFFFu, &none), 3u);
    EXPECT_EQ(context_->declCount, 101u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);
    // Records go before the table, because the loop reads their pointers from it.
    for (uint32_t h = 0; h < context_->declCount; ++h)
        FreeTagged(context_->declTable[h]);
    FreeTagged(context_->declTable);
}

} // namespace
