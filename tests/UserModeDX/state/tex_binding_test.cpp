// Texture binding: the unit programming by format and texture type, the unit cache, the two id-87 handlers over
// sequences on one stage, the format fix-ups, the colour-key constants and the GPU synchronisation of a
// texture. Expected words are taken from the unit and descriptor layouts, not from the code.
#include <algorithm>

#include "tex_fixture.h"

namespace orx_test {
namespace {

constexpr uint32_t kBit22 = 1u << 22, kBit23 = 1u << 23, kBit27 = 1u << 27, kBit30 = 1u << 30;

class TextureUnitTest : public TexTest {};

TEST_F(TextureUnitTest, FormatTable) {
    struct Row {
        uint32_t format;
        bool caps0, feature6;
        uint32_t code, kind, bits;
    } rows[] = {
        {SURFACE_FORMAT_DXT1, false, false, 0x22, 1, 0},
        {SURFACE_FORMAT_F66561, false, false, 0x23, 1, 0},
        {SURFACE_FORMAT_L8, false, false, 0x2A, 1, kBit27},
        {SURFACE_FORMAT_A8, false, true, 0x2D, 3, 0},
        {SURFACE_FORMAT_A8, false, false, 0x2A, 3, 0},
        {SURFACE_FORMAT_DXT3, false, false, 0x24, 1, 0},
        {SURFACE_FORMAT_F133128, false, false, 0x25, 1, 0},
        {SURFACE_FORMAT_DXT5, false, false, 0x26, 1, 0},
        {SURFACE_FORMAT_YUY2, false, false, 0x27, 9, kBit22},
        {SURFACE_FORMAT_YV12, false, false, 0x27, 9, kBit22},
        {SURFACE_FORMAT_YUV16, false, false, 0x27, 9, kBit22},
        {SURFACE_FORMAT_A4L4, false, false, 0x35, 1, 0},
        {SURFACE_FORMAT_R5G6B5, false, false, 0x04, 1, kBit27},
        {SURFACE_FORMAT_A1R5G5B5, false, false, 0x20, 1, 0},
        {SURFACE_FORMAT_X1R5G5B5, true, false, 0x19, 1, 0},
        {SURFACE_FORMAT_X1R5G5B5, false, false, 0x20, 2, 0},
        {SURFACE_FORMAT_A4R4G4B4, false, false, 0x21, 1, 0},
        {SURFACE_FORMAT_X4R4G4B4, true, false, 0x1A, 1, 0},
        {SURFACE_FORMAT_X4R4G4B4, false, false, 0x21, 2, 0},
        {SURFACE_FORMAT_V8U8, false, false, 0x2F, 6, kBit23},
        {SURFACE_FORMAT_L6V5U5, false, false, 0x29, 4, 0},
        {SURFACE_FORMAT_L16, false, false, 0x05, 11, kBit22},
        {SURFACE_FORMAT_A8R8G8B8, false, false, 0x00, 1, 0},
        {SURFACE_FORMAT_F8271, false, false, 0x00, 1, 0},
        {SURFACE_FORMAT_X8R8G8B8, true, false, 0x18, 1, kBit27},
        {SURFACE_FORMAT_X8R8G8B8, false, false, 0x00, 2, 0},
        {SURFACE_FORMAT_X8L8V8U8, false, false, 0x31, 4, kBit23},
        {SURFACE_FORMAT_Q8W8V8U8, false, false, 0x30, 7, kBit23},
        {SURFACE_FORMAT_V16U16, false, false, 0x2C, 12, kBit22},
        {SURFACE_FORMAT_A2R10G10B10, false, false, 0x02, 1, 0},
        {SURFACE_FORMAT_G16R16, false, false, 0x00, 13, kBit22},
        {SURFACE_FORMAT_G16R16F, false, false, 0x07, 8, kBit22},
        {SURFACE_FORMAT_R32F, false, false, 0x01, 10, kBit22},
        {SURFACE_FORMAT_A2W10V10U10, false, false, 0x2E, 5, kBit23},
        // Not listed: code and kind stay, the class bits are cleared all the same.
        {SURFACE_FORMAT_D16, false, false, 0x15, 7, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        HAL_SURFACE* s = Texture(0, row.format);
        s->TextureUnitCache = nullptr;
        t->limits[HW_LIMIT_CAPS] = row.caps0 ? 1 : 0;
        UnitWord(3, 0) = 0x15;
        Desc(3) = kBit22 | kBit23 | kBit27 | kBit30 | 7;
        ProgramTextureUnit(s, 3, row.feature6 ? 1u << 6 : 0, t->limits, c);
        EXPECT_EQ(UnitWord(3, 0) & 0x3F, row.code);
        EXPECT_EQ(Desc(3) & 0xF, row.kind);
        EXPECT_EQ(Desc(3) & (kBit22 | kBit23 | kBit27 | kBit30), row.bits);
    }
}

TEST_F(TextureUnitTest, TypeAddressSizeDepthAndPool) {
    struct Row {
        uint32_t type, alignedDepth, pool;
        uint32_t word1, descType;
    } rows[] = {
        {2, 1, SURFACE_POOL_LOCAL, 0x000C812C, 1},
        {3, 8, SURFACE_POOL_NONLOCAL, 0x930C812C, 2},
        {4, 0, SURFACE_POOL_LOCAL, 0x300C812C, 3},
        {2, 0, SURFACE_POOL_NONLOCAL, 0x800C812C, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_A8R8G8B8, 300, 200);
        s->TextureUnitCache = nullptr;
        s->Bits = row.type << SURFACE_BITS_SHAPE_SHIFT;
        s->AlignedDepth = row.alignedDepth;
        s->Pool = row.pool;
        s->AlignedAddress = 0x12345680;
        UnitWord(0, 1) = 0;
        ProgramTextureUnit(s, 0, 0, t->limits, c);
        EXPECT_EQ(UnitWord(0, 0), 0x091A2B40u); // code 0, 0x12345680 / 128 in bits 6-31
        EXPECT_EQ(UnitWord(0, 1), row.word1);
        EXPECT_EQ(Desc(0) >> 20 & 3, row.descType);
    }
}

TEST_F(TextureUnitTest, CacheCopiesUntilReprogrammed) {
    HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_A8R8G8B8);
    ProgramTextureUnit(s, 1, 0, t->limits, c);
    ASSERT_NE(s->TextureUnitCache, nullptr);
    EXPECT_EQ(s->TextureUnitCache->word0 & 0x3F, 0x00u);
    // The format changes behind the cache's back: a rebind still copies the cached words.
    s->Format = SURFACE_FORMAT_R5G6B5;
    UnitWord(1, 0) = 0xFFFFFFFF;
    ProgramTextureUnit(s, 1, 0, t->limits, c);
    EXPECT_EQ(UnitWord(1, 0) & 0x3F, 0x00u);
    EXPECT_EQ(Desc(1) & kBit27, 0u);
    // The reprogram flag derives them again and refreshes the cache.
    s->Flags3 |= 0x2;
    ProgramTextureUnit(s, 1, 0, t->limits, c);
    EXPECT_EQ(UnitWord(1, 0) & 0x3F, 0x04u);
    EXPECT_EQ(Desc(1) & kBit27, kBit27);
    EXPECT_EQ(s->TextureUnitCache->word0 & 0x3F, 0x04u);
    EXPECT_EQ(s->TextureUnitCache->descriptorBits, Desc(1) & TEXTURE_CACHE_DESCRIPTOR_MASK);
}

// ---- the two id-87 handlers

class BindingTest : public TexTest {
protected:
    void Apply(bool compat, uint32_t stage) {
        if (compat)
            ApplyTextureBindingCompat(RSID_TEXTURE, 1u << stage, c);
        else
            ApplyTextureBinding(RSID_TEXTURE, 1u << stage, c);
    }
    std::vector<uint32_t> StageMarks(uint32_t stage) const {
        std::vector<uint32_t> ids;
        for (uint32_t m : Doubles().marks)
            if (RenderStateSubIndex(m) == stage)
                ids.push_back(RenderStateIdNumber(m));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    uint16_t KeyMask() const {
        uint16_t m;
        std::memcpy(&m, w->support.texture.key.bytes + 8, 2);
        return m;
    }
    uint64_t KeyTypes() const {
        uint64_t v;
        std::memcpy(&v, w->support.texture.key.bytes, 8);
        return v;
    }
};

const std::vector<uint32_t> kReaddressMarks = {RSID_SAMP_ADDRESSU, RSID_SAMP_ADDRESSV, RSID_SAMP_MIPFILTER,
                                               RSID_SAMP_ADDRESSW};

TEST_F(BindingTest, SequencesOnOneStage) {
    constexpr uint32_t kStage = 2;
    enum Step { kRebind, kContentChanged, kUnbind, kNoneToNone, kRenderTarget };
    struct Row {
        const char* what;
        Step step;
        bool compat;
        std::vector<uint32_t> marks; // ids marked for the stage by the second application
        bool programmed;             // the unit words were written again (from the cache)
        bool recorded;               // the texture is the recorded surface afterwards
    } rows[] = {
        {"rebind, compat", kRebind, true, {}, false, true},
        {"rebind", kRebind, false, {}, false, true},
        {"content changed, compat: full programming", kContentChanged, true, {RSID_SAMP_MIPFILTER}, true, true},
        {"content changed: light refresh", kContentChanged, false, {RSID_SAMP_MIPFILTER}, false, true},
        {"unbind, compat", kUnbind, true, kReaddressMarks, false, false},
        {"unbind", kUnbind, false, kReaddressMarks, false, false},
        {"none to none, compat", kNoneToNone, true, kReaddressMarks, false, false},
        {"none to none", kNoneToNone, false, kReaddressMarks, false, false},
        {"render target, compat", kRenderTarget, true, kReaddressMarks, false, false},
        {"render target", kRenderTarget, false, kReaddressMarks, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_A8R8G8B8);
        s->AlignedAddress = 0x10000;
        UnitWord(kStage, 1) = 0;
        if (row.step != kNoneToNone) {
            Bind(kStage, s);
            Apply(row.compat, kStage);
            // First binding: unit words, descriptor, key and the recorded surface.
            EXPECT_EQ(UnitWord(kStage, 0), 0x8000u);
            EXPECT_EQ(UnitWord(kStage, 1), 0x40040040u); // 64 x 64, bit 30 for one level
            EXPECT_EQ(Desc(kStage) & 0x3F0000F, 0x100001u);
            EXPECT_EQ(KeyMask(), 1u << kStage);
            EXPECT_EQ(KeyTypes(), uint64_t{2} << (3 * kStage));
            EXPECT_EQ(w->support.texture.key.bytes[10 + kStage], 1u);
            EXPECT_EQ(t->surfaces.texture[kStage], s);
            EXPECT_EQ(Draw().surfaces[kStage], s);
            EXPECT_EQ(Draw().attributes[kStage][0], SURFACE_FORMAT_A8R8G8B8);
            EXPECT_EQ(s->RecordedStage, kStage);
            EXPECT_EQ(StageMarks(kStage), kReaddressMarks);
        }
        ClearMarks();
        UnitWord(kStage, 0) = 0x12345678; // overwritten only by a programming
        UnitWord(kStage, 2) = 0xFFFFFFFF;
        switch (row.step) {
            case kContentChanged:
                s->Bits |= 1u << 18;
                break;
            case kUnbind:
            case kNoneToNone:
                Bind(kStage, nullptr);
                break;
            case kRenderTarget: {
                HAL_SURFACE* rt = Texture(1, SURFACE_FORMAT_A8R8G8B8);
                rt->KindFlags = 0x80;
                Bind(kStage, rt);
                break;
            }
            default:
                break;
        }
        Apply(row.compat, kStage);
        EXPECT_EQ(StageMarks(kStage), row.marks);
        EXPECT_EQ(UnitWord(kStage, 0), row.programmed ? 0x8000u : 0x12345678u);
        EXPECT_EQ(s->Bits & (1u << 18), 0u);
        EXPECT_EQ(Draw().surfaces[kStage], row.recorded ? s : nullptr);
        EXPECT_EQ(t->surfaces.texture[kStage], row.recorded ? s : nullptr);
        if (!row.recorded) {
            // The stage without texture: descriptor kind, bit 21 and bit 28 cleared, bit 20 set; sampler word
            // bits 24-31 cleared; the stage out of the key; attributes forgotten by the second handler only.
            EXPECT_EQ(Desc(kStage) & 0x1030000F, 0x100000u);
            EXPECT_EQ(UnitWord(kStage, 2), 0x00FFFFFFu);
            EXPECT_EQ(KeyMask(), 0u);
            EXPECT_EQ(KeyTypes(), 0u);
            EXPECT_EQ(w->support.texture.key.bytes[10 + kStage], 0u);
            if (row.step == kUnbind) {
                EXPECT_EQ(Draw().attributes[kStage][0], row.compat ? SURFACE_FORMAT_A8R8G8B8 : 0u);
            }
        } else {
            EXPECT_EQ(KeyMask(), 1u << kStage);
        }
    }
}

// A texture that replaces another on a stage has its addressing redone when one of its sizes is a power of two and
// the other's is not (or the reverse): a size that is not one is sampled clamped, so the sampler word the stage
// holds no longer fits. Two textures whose sizes repeat alike leave it.
TEST_F(BindingTest, ANewTextureOfOtherRepeatingSizesRedoesTheAddressing) {
    constexpr uint32_t kStage = 2;
    struct Row {
        const char* what;
        uint32_t width, height; // of the second texture (the first is 64 x 64)
        bool readdressed;
    } rows[] = {
        {"64 x 64 after 64 x 64", 64, 64, false},
        {"32 x 128 after 64 x 64", 32, 128, false},
        {"60 x 64 after 64 x 64", 60, 64, true},
        {"64 x 48 after 64 x 64", 64, 48, true},
    };
    for (const bool compat : {false, true})
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.what << (compat ? ", compat" : ""));
            Reset();
            HAL_SURFACE* first = Texture(0, SURFACE_FORMAT_A8R8G8B8);
            HAL_SURFACE* second = Texture(1, SURFACE_FORMAT_A8R8G8B8, row.width, row.height);
            Bind(kStage, first);
            Apply(compat, kStage);
            ClearMarks();
            Bind(kStage, second);
            Apply(compat, kStage);
            const std::vector<uint32_t> marks = StageMarks(kStage);
            EXPECT_EQ(std::count(marks.begin(), marks.end(), RSID_SAMP_ADDRESSU) == 1, row.readdressed);
            EXPECT_EQ(std::count(marks.begin(), marks.end(), RSID_SAMP_ADDRESSV) == 1, row.readdressed);
        }
}

TEST_F(BindingTest, ColorKeyedTextureFollowsTheColorKeyWord) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        Reset();
        HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_R5G6B5);
        s->Bits |= 1u << 17;
        s->ColorKeyLow = 0xF81F;
        c->colorKeyBlits = on ? 1 : 0;
        Bind(2, s);
        ApplyTextureBindingCompat(RSID_TEXTURE, 1u << 2, c);
        EXPECT_EQ(Desc(2) >> 28 & 1, on ? 1u : 0u);
        EXPECT_EQ(w->block.pixel.dirtyMask >> 8 & 1, on ? 1u : 0u);
        if (on) {
            EXPECT_EQ(Channels(8), (std::vector<uint32_t>{255, 0, 255, 0}));
        }
        // Id 28 turned off clears the bit; on again sets it.
        c->colorKeyBlits = 0;
        ApplyStateId28(28, 1, c);
        EXPECT_EQ(Desc(2) >> 28 & 1, 0u);
        c->colorKeyBlits = 1;
        ApplyStateId28(28, 1, c);
        EXPECT_EQ(Desc(2) >> 28 & 1, 1u);
        EXPECT_NE(w->support.flags & (1u << 24), 0u);
    }
}

TEST_F(BindingTest, KeyStoredOnlyWhenChanged) {
    HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_A8R8G8B8);
    Bind(1, s);
    ApplyTextureBinding(RSID_TEXTURE, 2, c);
    // A byte of the stored key outside the stages' fields survives a binding that changes nothing in the key.
    w->support.texture.key.bytes[47] = 0x5A;
    s->Flags3 |= 0x2;
    ApplyTextureBinding(RSID_TEXTURE, 2, c);
    EXPECT_EQ(w->support.texture.key.bytes[47], 0x5A);
}

// A texture binding that changes the texture key (a texture bound, its type changed, unbound) counts one
// texture-state change for the pixel shaders patched by it; one that leaves the key alone counts nothing.
TEST_F(BindingTest, KeyChangesAreCounted) {
    HAL_SURFACE* a = Texture(0, SURFACE_FORMAT_A8R8G8B8);
    HAL_SURFACE* b = Texture(1, SURFACE_FORMAT_A8R8G8B8);
    w->support.textureStateCounter = 7;
    Bind(1, a);
    ApplyTextureBinding(RSID_TEXTURE, 2, c);
    EXPECT_EQ(w->support.textureStateCounter, 8u); // bound
    ApplyTextureBinding(RSID_TEXTURE, 2, c);
    EXPECT_EQ(w->support.textureStateCounter, 8u); // nothing changed
    Bind(1, b);
    ApplyTextureBinding(RSID_TEXTURE, 2, c);
    EXPECT_EQ(w->support.textureStateCounter, 8u); // another texture of the same kind and type
    Bind(1, nullptr);
    ApplyTextureBinding(RSID_TEXTURE, 2, c);
    EXPECT_EQ(w->support.textureStateCounter, 9u); // unbound
}

TEST_F(BindingTest, DepthTextureFixUps) {
    for (bool cap22 : {true, false}) {
        for (bool compare : {false, true}) {
            SCOPED_TRACE(testing::Message() << cap22 << compare);
            Reset();
            w->feature = cap22 ? 1u << 22 : 0;
            HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_D24S8);
            if (compare)
                s->Bits |= 1u << 30;
            UnitWord(1, 3) = 0;
            Bind(1, s);
            ApplyTextureBindingCompat(RSID_TEXTURE, 2, c);
            EXPECT_EQ(UnitWord(1, 0) & 0x3F, compare ? 50u : 6u);
            EXPECT_EQ(UnitWord(1, 3), cap22 ? 0xFC00u : 0u);
            EXPECT_EQ(UnitDirty(4 * 1 + 3), cap22);
            EXPECT_EQ(Desc(1) & 0xF, 1u);
            EXPECT_EQ(Desc(1) & kBit30, kBit30);
            EXPECT_TRUE(MarkedStage(RSID_SAMP_MIPFILTER, 1));
        }
    }
}

TEST_F(BindingTest, PlanarVideoPlaneSelectors) {
    struct Row {
        uint32_t plane, code;
    } rows[] = {{0, 43}, {1, 52}, {2, 51}, {3, 0x27}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plane);
        Reset();
        HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_TZ40);
        c->stages[0].texturing.planeSelector = row.plane;
        Bind(0, s);
        ApplyTextureBinding(RSID_TEXTURE, 1, c);
        EXPECT_EQ(UnitWord(0, 0) & 0x3F, row.code);
    }
}

TEST_F(BindingTest, StageZeroCubeMapChangesMarkLodBias) {
    HAL_SURFACE* flat = Texture(0, SURFACE_FORMAT_A8R8G8B8);
    HAL_SURFACE* cube = Texture(1, SURFACE_FORMAT_A8R8G8B8);
    cube->Bits = 4u << SURFACE_BITS_SHAPE_SHIFT;
    HAL_SURFACE* other = Texture(2, SURFACE_FORMAT_A8R8G8B8);
    struct Row {
        HAL_SURFACE* next;
        bool marks;
    } rows[] = {{flat, false}, {cube, true}, {flat, true}, {other, false}};
    for (const Row& row : rows) {
        ClearMarks();
        Bind(0, row.next);
        ApplyTextureBinding(RSID_TEXTURE, 1, c);
        EXPECT_EQ(MarkedStage(RSID_SAMP_MIPMAPLODBIAS, 0), row.marks);
    }
}

TEST_F(BindingTest, HighStagesProgramUnitsButNoRecordWords) {
    const FFPS_RECORD before = *Ffps();
    HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_L16);
    Bind(12, s);
    ApplyTextureBinding(RSID_TEXTURE, 1u << 12, c);
    EXPECT_EQ(UnitWord(12, 0) & 0x3F, 0x05u);
    EXPECT_EQ(w->support.texture.key.bytes[10 + 12], 11u);
    EXPECT_EQ(std::memcmp(&before, Ffps(), sizeof before), 0);
}

TEST_F(BindingTest, ReprogrammingASurfaceWritesEveryUnitItIsBoundToAndNoOther) {
    HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_R5G6B5);
    HAL_SURFACE* other = Texture(1, SURFACE_FORMAT_A8R8G8B8);
    Bind(1, s);
    Bind(3, s);
    Bind(2, other);
    for (uint32_t stage : {1u, 2u, 3u})
        Apply(false, stage);
    // The cached words are what a blit's reprogramming copies back; the units were overwritten meanwhile.
    for (uint32_t stage : {1u, 2u, 3u})
        UnitWord(stage, 0) = 0xFFFFFFFF;
    ProgramTextureUnit(c, s);
    EXPECT_EQ(UnitWord(1, 0) & 0x3F, 0x04u);
    EXPECT_EQ(UnitWord(3, 0) & 0x3F, 0x04u);
    EXPECT_EQ(UnitWord(2, 0), 0xFFFFFFFFu) << "a unit holding another surface is left alone";
    ProgramTextureUnit(c, nullptr); // nothing bound to nothing: no change, no crash
    EXPECT_EQ(UnitWord(2, 0), 0xFFFFFFFFu);
}

// ---- colour-key constants

TEST_F(TexTest, ColorKeyChannelsByFormat) {
    struct Row {
        uint32_t format, key;
        std::vector<uint32_t> channels; // empty: nothing written
    } rows[] = {
        {SURFACE_FORMAT_R5G6B5, 0xF81F, {255, 0, 255, 0}},
        {SURFACE_FORMAT_A1R5G5B5, 0x801F, {0, 0, 255, 255}},
        {SURFACE_FORMAT_X1R5G5B5, 0x7C00, {255, 0, 0, 0}},
        {SURFACE_FORMAT_A4R4G4B4, 0x1234, {34, 51, 68, 17}},
        {SURFACE_FORMAT_X8R8G8B8, 0x11223344, {0x22, 0x33, 0x44, 0x11}},
        {SURFACE_FORMAT_L8, 0x7B, {123, 123, 123, 123}},
        {SURFACE_FORMAT_V8U8, 0xFFFF, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        w->block.pixel = PIXEL_CONSTANT_FILE{};
        HAL_SURFACE* s = Texture(0, row.format);
        s->ColorKeyLow = row.key;
        LoadColorKeyConstant(c, s, 3);
        if (row.channels.empty()) {
            EXPECT_EQ(w->block.pixel.dirtyMask, 0u);
            continue;
        }
        EXPECT_EQ(w->block.pixel.dirtyMask, uint64_t{1} << 9);
        const uint32_t* slots = w->block.pixel.slots[9];
        EXPECT_EQ(slots[PIXEL_SLOT_X] & 0xFFF, ColorChannelToFixed12(row.channels[0]));
        EXPECT_EQ(slots[PIXEL_SLOT_Y] & 0xFFF, ColorChannelToFixed12(row.channels[1]));
        EXPECT_EQ(slots[PIXEL_SLOT_Z] & 0xFFF, ColorChannelToFixed12(row.channels[2]));
        EXPECT_EQ(slots[PIXEL_SLOT_W] & 0xFFF, ColorChannelToFixed12(row.channels[3]));
    }
    // Stage 8 has no constant (6 + 8 would be the first bump constant).
    w->block.pixel = PIXEL_CONSTANT_FILE{};
    LoadColorKeyConstant(c, Texture(0, SURFACE_FORMAT_L8), 8);
    EXPECT_EQ(w->block.pixel.dirtyMask, 0u);
}

// ---- GPU synchronisation

TEST_F(TexTest, SyncSurfaceForGpusCopiesPerPendingGpu) {
    constexpr uint32_t kMulti = 1u << 20, kPerGpu = 1u << 22;
    struct Row {
        uint32_t gpuWord, mask;
        std::vector<uint32_t> destinations;
        uint32_t after;
    } rows[] = {
        {kMulti | kPerGpu | 0x60000, 0x3, {1}, kMulti | kPerGpu | 0x40000},
        {kMulti | kPerGpu | 0x60000, 0xE, {1, 2}, kPerGpu},
        {kMulti | 0x60000, 0xE, {1}, 0},
        {kPerGpu | 0x60000, 0xE, {}, kPerGpu | 0x60000},
        {kMulti | kPerGpu | 0x60000, 0x9, {}, kMulti | kPerGpu | 0x60000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gpuWord);
        SyncCalls().clear();
        HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_A8R8G8B8);
        s->GpuWord = row.gpuWord;
        c->gpuMask = row.mask;
        SyncSurfaceForGpus(c, s);
        ASSERT_EQ(SyncCalls().size(), row.destinations.size());
        for (size_t i = 0; i < row.destinations.size(); ++i) {
            EXPECT_EQ(SyncCalls()[i].surface, s);
            EXPECT_EQ(SyncCalls()[i].control, MULTI_GPU_SYNC_KIND | row.destinations[i] << MULTI_GPU_SYNC_DEST_SHIFT);
        }
        EXPECT_EQ(s->GpuWord, row.after);
    }
    // The sub-resources of a resource are synchronised as well.
    SyncCalls().clear();
    HAL_SURFACE* top = Texture(0, SURFACE_FORMAT_A8R8G8B8);
    HAL_SURFACE* level = Texture(1, SURFACE_FORMAT_A8R8G8B8);
    top->SubResources[0] = level;
    top->GpuWord = 0;
    level->GpuWord = kMulti | 0x20000;
    c->gpuMask = 0x2;
    SyncSurfaceForGpus(c, top);
    ASSERT_EQ(SyncCalls().size(), 1u);
    EXPECT_EQ(SyncCalls()[0].surface, level);
    EXPECT_EQ(level->GpuWord, 0u);
}

TEST_F(BindingTest, SecondHandlerSynchronisesEveryNewTexture) {
    HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_A8R8G8B8);
    s->GpuWord = (1u << 20) | 0x20000;
    c->gpuMask = 0x3;
    Bind(0, s);
    ApplyTextureBindingCompat(RSID_TEXTURE, 1, c); // one GPU: the compatibility form does not synchronise
    EXPECT_TRUE(SyncCalls().empty());
    Bind(0, nullptr);
    ApplyTextureBinding(RSID_TEXTURE, 1, c);
    Bind(0, s);
    ApplyTextureBinding(RSID_TEXTURE, 1, c);
    EXPECT_EQ(SyncCalls().size(), 1u);
}

// ---- recognisers read only through a lock of an allocation large enough

TEST_F(BindingTest, DepthBiasRuleReadsTwoWordsThroughALock) {
    uint32_t data[2] = {0xFFFF0000, 0x55555555};
    struct Row {
        uint32_t size;
        bool marked;
    } rows[] = {{8, true}, {4, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        Reset();
        w->hal.ApplicationId = 275;
        w->hal.GamePatch[GAME_PATCH_2_LOW] = 1;
        Rs(D3DRS_ZBIAS, 1);
        HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_DXT1, 256, 256);
        s->CpuAddress = data;
        s->Size = row.size;
        Bind(0, s);
        ApplyTextureBindingCompat(RSID_TEXTURE, 1, c);
        EXPECT_EQ(Marked(RSID_ZBIAS), row.marked);
        EXPECT_EQ(s->AllocationLockCount, 0u);
    }
}

TEST_F(BindingTest, ApplicationCasesOfTheCompatibilityForm) {
    // Applications 94 and 95 under the profile mask: an L16 texture is re-labelled R5G6B5.
    Application(94);
    HAL_SURFACE* l16 = Texture(0, SURFACE_FORMAT_L16);
    Bind(0, l16);
    ApplyTextureBindingCompat(RSID_TEXTURE, 1, c);
    EXPECT_EQ(l16->Format, SURFACE_FORMAT_R5G6B5);
    EXPECT_EQ(l16->Flags3 & (1u << 16), 1u << 16);
    EXPECT_EQ(UnitWord(0, 0) & 0x3F, 0x04u);
    // Chip type 9 with application 257: the 512 x 512 DXT1 texture whose first word is 0x10619B29 and the
    // 256 x 256 one whose first word is 0x39239308 mark id 105 for their stage; another word, the other size's
    // word or an allocation too small to hold the word does not count.
    struct Row {
        uint32_t width, word, size;
        bool marked;
    } rows[] = {{512, 0x10619B29, 4, true},
                {512, 0x10619B28, 4, false},
                {256, 0x10619B29, 4, false},
                {256, 0x39239308, 4, true},
                {256, 0x39239308, 2, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        Reset();
        w->hal.ApplicationId = 257;
        c->chipType = 9;
        uint32_t data = row.word;
        HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_DXT1, row.width, row.width);
        s->CpuAddress = &data;
        s->Size = row.size;
        s->LevelCount = 2; // the binding itself then marks id 105 only through the rule
        Bind(1, s);
        ApplyTextureBindingCompat(RSID_TEXTURE, 2, c);
        size_t marks105 = 0;
        for (uint32_t m : Doubles().marks)
            marks105 += m == MakeRenderStateId(RSID_SAMP_MIPFILTER, 1);
        EXPECT_EQ(marks105, row.marked ? 2u : 1u); // step 9 always marks it once
        EXPECT_EQ(s->AllocationLockCount, 0u);
    }
}

TEST_F(TexTest, RefreshTextureTransformAllCountsActiveStages) {
    struct Row {
        uint8_t active;
        uint32_t stageCount, shader;
        uint32_t n;
    } rows[] = {{0x07, 8, 0, 3}, {0x0F, 2, 0, 2}, {0xFF, 8, 0, 8}, {0x01, 8, 1, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.active);
        Ffps()->stageCount = 0;
        Ffps()->stageCountWord = 0xF0;
        c->texturing.activeStageCount = 0;
        c->validateFlags = 0;
        c->currentPixelShader = static_cast<int32_t>(row.shader);
        c->caps0 = row.stageCount;
        Draw().activeStageMask = row.active;
        ClearMarks();
        RefreshTextureTransformAll(RSID_TEXTURE_TRANSFORM_ALL, 1, c);
        EXPECT_EQ(Ffps()->stageCount, row.n);
        EXPECT_EQ(c->texturing.activeStageCount, row.shader ? 0u : row.n);
        EXPECT_EQ(Ffps()->stageCountWord, row.shader ? 0xF0u : 0xF0u | row.n);
        EXPECT_EQ(c->validateFlags & 4, row.shader ? 0u : 4u);
        for (uint32_t s = 0; s < 8; ++s)
            EXPECT_EQ(MarkedStage(RSID_TSS_TEXTURETRANSFORMFLAGS, s), s < row.n);
    }
}

} // namespace
} // namespace orx_test
