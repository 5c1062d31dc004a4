// The fixed-function vertex state: the render-state recorder's copies, change bits and constant-dirty bits, the
// program key the change bits fold into, the program cache's lists, pool, replacement and failed nodes, and
// the record's creation values and destruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/state/ff_state.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/state/vertex_decl.h"
#include "platform/win32/control.h"
#include "tests/support/stand_ins.h"

ORX_REAL_DECLARE(HalCreateVertexShaderFunc);
ORX_REAL_DECLARE(HalDeleteVertexShaderFunc);
ORX_REAL_DECLARE(BuildFixedVertexShader);
ORX_REAL_DECLARE(HalSetVertexShaderFunc);
ORX_REAL_DECLARE(HalGetPixelStageCount);

namespace {

struct ShaderCalls {
    bool active = false;
    std::vector<int32_t> created, deleted;
    uint32_t createResult = 0;
    uint32_t buildResult = 1;
    uint32_t builds = 0;
    std::vector<int32_t> bound;
    uint32_t stageCount = 0;
};
ShaderCalls& Calls() {
    static ShaderCalls c;
    return c;
}

} // namespace

// The cache's program creation and deletion, recorded while a cache test runs.
uint32_t HalCreateVertexShaderFunc(HAL_CONTEXT* context, SHADER_CREATE_ARGS* args) {
    if (!Calls().active)
        return orx_real_HalCreateVertexShaderFunc(context, args);
    Calls().created.push_back(args->Handle);
    return Calls().createResult;
}
uint32_t HalDeleteVertexShaderFunc(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args) {
    if (!Calls().active)
        return orx_real_HalDeleteVertexShaderFunc(context, args);
    Calls().deleted.push_back(args->Handle);
    return 0;
}
uint32_t HalSetVertexShaderFunc(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args) {
    if (!Calls().active)
        return orx_real_HalSetVertexShaderFunc(context, args);
    Calls().bound.push_back(args->Handle);
    context->Current3D->currentVertexShader = args->Handle;
    return 0;
}
uint32_t HalGetPixelStageCount(HAL_CONTEXT* context) {
    if (!Calls().active)
        return orx_real_HalGetPixelStageCount(context);
    return Calls().stageCount;
}
// The vs_1_1 builder: one token pair per build, or a failure when the test asks for one.
uint32_t BuildFixedVertexShader(LH_DEVICE* device, uint32_t* tokens, uint32_t* byteCount) {
    if (!Calls().active)
        return orx_real_BuildFixedVertexShader(device, tokens, byteCount);
    ++Calls().builds;
    tokens[0] = 0xFFFE0101;
    tokens[1] = 0x0000FFFF;
    *byteCount = 8;
    return Calls().buildResult;
}

namespace ff_vs_state_test {

namespace {

constexpr uint32_t kRsRangeFog = 48, kRsLighting = 137, kRsAmbient = 139, kRsFogVertexMode = 140, kRsColorVertex = 141,
                   kRsLocalViewer = 142, kRsNormalize = 143, kRsDiffuseSource = 145, kRsVertexBlend = 151,
                   kRsClipPlanes = 152, kRsPointScaleEnable = 157, kRsPointScaleA = 158, kRsIndexedBlend = 167,
                   kRsTween = 170;
constexpr uint32_t kRsFogEnable = 28, kRsFogTableMode = 35;

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

struct FfVsStateTest : ::testing::Test {
    LH_DEVICE device{};
    std::unique_ptr<HAL_CONTEXT> hal = std::make_unique<HAL_CONTEXT>();
    std::unique_ptr<CONTEXT_3D> context = std::make_unique<CONTEXT_3D>();
    CONTEXT_3D_OPS row{};
    FF_LIGHT lights[10]{};
    FFVS_STATE* s = nullptr;
    bool ownsHeap = false;

    void SetUp() override {
        ownsHeap = GetPrivateHeap() == nullptr;
        if (ownsHeap) {
            ASSERT_NE(CreatePrivateHeap(), 0u);
        }
        Calls() = ShaderCalls{};
        Calls().active = true;
        context->ops = &row;
        context->owner = hal.get();
        hal->Current3D = context.get();
        device.Hal = hal.get();
        device.Current3D = context.get();
        ASSERT_EQ(CreateFfVertexState(&device), 0u);
        s = device.FfVertexState;
    }
    void TearDown() override {
        if (device.FfVertexState != nullptr) {
            s->LightArray.Lights = nullptr; // the test's own array
            DestroyFfVertexState(&device);
        }
        Calls().active = false;
        if (ownsHeap)
            DestroyPrivateHeap(); // also the blocks the heap keeps for reuse
    }
    uint64_t Dirty() const { return uint64_t{s->TransformLightChanges} | (uint64_t{s->ConstantChanges[0]} << 32); }
    void ClearBits() {
        s->ProgramKeyChanges = 0;
        s->TransformLightChanges = 0;
        s->ConstantChanges[0] = 0;
    }
    // One light of `type` in slot `slot`, enabled.
    void Light(uint32_t slot, uint32_t index, uint32_t type) {
        s->LightArray = {10, lights, 10};
        lights[index].Words[0] = type;
        s->LightSlots[slot] = static_cast<int32_t>(index);
        s->ActiveSlotMask |= 1u << slot;
        s->ProgramKeyChanges |= 0x1000u << slot;
    }
    // A lookup for key word K0 = k0 in list `stages`, built when asked.
    FFVS_PROGRAM_NODE* Use(uint32_t k0, uint32_t stages, bool* built = nullptr) {
        s->ActiveStageCount = stages;
        s->Key[0] = k0 << 4; // keeps the position field off the pre-transformed value 4
        FFVS_PROGRAM_NODE* node = nullptr;
        const uint32_t miss = LookupFixedVertexShader(&device, &node);
        if (built)
            *built = miss != 0;
        if (miss && CreateFixedVertexShader(&device, node) == 0)
            DropFixedVertexNode(&device, node);
        return node;
    }
    std::vector<FFVS_PROGRAM_NODE*> List(uint32_t b) const {
        std::vector<FFVS_PROGRAM_NODE*> out;
        if (FFVS_PROGRAM_NODE* head = s->Lists[b]) {
            FFVS_PROGRAM_NODE* n = head;
            do {
                out.push_back(n);
                EXPECT_EQ(n->Next->Previous, n);
                n = n->Next;
            } while (n != head && out.size() <= FFVS_PROGRAM_NODES);
        }
        return out;
    }
};

TEST_F(FfVsStateTest, CreationValues) {
    EXPECT_EQ(s->ProgramKeyChanges, 0xFFFFFFFFu);
    EXPECT_EQ(s->ColorVertex, 1u);
    EXPECT_EQ(s->LocalViewer, 1u);
    EXPECT_EQ(s->PointScaleEnable, 0u);
    EXPECT_EQ(s->PointScale[0], 1.0f);
    EXPECT_EQ(s->PointScale[2], 1.0f);
    EXPECT_EQ(s->Key[6], 0xFAC688u); // stage i reads set i, three bits each
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ((s->Key[6] >> (3 * i)) & 7, i);
    const float c122[4] = {0, 0.5f, 1, -1};
    EXPECT_EQ(std::memcmp(s->Constants[122], c122, sizeof c122), 0);
    EXPECT_EQ((context->ffVsConstDirty[122 / 32] >> (122 % 32)) & 1, 1u);
    EXPECT_EQ(Dirty(), (1ull << 51) | (1ull << 52));
    // Clip space to texture space: (x, y) in [-1, 1] to [0, 1].
    const float* m = s->ClipToTexture;
    const float x = -1, y = 1;
    EXPECT_FLOAT_EQ(x * m[0] + y * m[4] + m[12], 0.0f);
    EXPECT_FLOAT_EQ(x * m[1] + y * m[5] + m[13], 1.0f);
    EXPECT_FLOAT_EQ(m[10], 1.0f);
    EXPECT_FLOAT_EQ(m[15], 1.0f);
    EXPECT_EQ(s->DriverShaderCount, 0u);
}

TEST_F(FfVsStateTest, CreationFailsCleanlyAtEachAllocation) {
    DestroyFfVertexState(&device);
    for (size_t n : {1u, 2u, 3u}) {
        const size_t before = plat::win32::HeapLiveBlocks();
        plat::win32::HeapFailNth(n);
        EXPECT_EQ(CreateFfVertexState(&device), 3u) << "allocation " << n;
        plat::win32::HeapFailNth(0);
        EXPECT_EQ(device.FfVertexState, nullptr);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
    }
}

// The recorder: each state, its copy, change bits and constant-dirty bits; a repeated value changes nothing.
TEST_F(FfVsStateTest, RecorderKeepsCopiesChangeAndDirtyBits) {
    struct Row {
        const char* name;
        uint32_t state, value;
        uint32_t change;
        uint64_t dirty;
        uint32_t featureBits; // K2 bits the value sets directly
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Row rows[] = {
        {"range fog", kRsRangeFog, 1, 0x20, 1ull << 53, 0},
        {"lighting", kRsLighting, 1, 0x80, 0, 0x1},
        {"ambient", kRsAmbient, 0x00FF8040, 0, (1ull << 24) | (1ull << 40), 0},
        {"fog vertex mode", kRsFogVertexMode, 2, 0x20, 1ull << 53, 0},
        {"colour vertex off", kRsColorVertex, 0, 0x80, 0, 0},
        {"local viewer off", kRsLocalViewer, 0, 0x10, 0, 0},
        {"normalize", kRsNormalize, 1, 0x8, 0, 0x4},
        {"diffuse source", kRsDiffuseSource, 1, 0x80, 0, 0},
        {"emissive source", kRsDiffuseSource + 3, 2, 0x80, 0, 0},
        {"blend 1", kRsVertexBlend, 1, 0x100, 0x33, 0},
        {"blend 2", kRsVertexBlend, 2, 0x100, 0x77, 0},
        {"blend 3", kRsVertexBlend, 3, 0x100, 0xFF, 0},
        {"tweening", kRsVertexBlend, 255, 0x100, 0, 0},
        {"blend off", kRsVertexBlend, 0, 0x100, 0, 0},
        {"clip planes", kRsClipPlanes, 3, 0, 1ull << 26, 0},
        {"point scale", kRsPointScaleEnable, 1, 0x40, 0, 0},
        {"point scale A", kRsPointScaleA, Bits(2.5f), 0, 1ull << 52, 0},
        {"point scale C infinite", kRsPointScaleA + 2, Bits(-inf), 0, 1ull << 52, 0},
        {"indexed blend", kRsIndexedBlend, 1, 0x100, 0, 0},
        {"tween factor", kRsTween, Bits(0.25f), 0, 1ull << 41, 0},
        {"tween factor infinite", kRsTween, Bits(inf), 0, 1ull << 41, 0},
        {"tween NaN", kRsTween, 0x7FC00001, 0, 0, 0},
        {"point scale NaN", kRsPointScaleA, 0xFFC00000, 0, 0, 0},
        {"not a vertex state", 198, 5, 0, 0, 0},
    };
    for (const Row& r : rows) {
        ClearBits();
        s->Key[2] = 0;
        SetFixedVertexRenderState(&device, r.state, r.value);
        EXPECT_EQ(s->ProgramKeyChanges, r.change) << r.name;
        EXPECT_EQ(Dirty(), r.dirty) << r.name;
        EXPECT_EQ(s->Key[2], r.featureBits) << r.name;
        // The same value again: nothing.
        ClearBits();
        std::vector<uint8_t> before(sizeof(FFVS_STATE));
        std::memcpy(before.data(), s, before.size());
        SetFixedVertexRenderState(&device, r.state, r.value);
        EXPECT_EQ(std::memcmp(before.data(), s, before.size()), 0) << r.name << " repeated";
    }
    EXPECT_EQ(s->TweenFactor, inf);
    EXPECT_EQ(s->PointScale[0], 2.5f);
    EXPECT_EQ(s->PointScale[2], -inf);
    EXPECT_EQ(s->FogMode, 2u);
    EXPECT_EQ(context->renderStates[kRsFogVertexMode], 2u);
    EXPECT_EQ(context->renderStates[kRsClipPlanes], 3u);
    EXPECT_EQ(context->renderStates[kRsRangeFog], 1u);
}

// The key: each group of change bits recomputes its part; points against triangles and lines; 0 and 8 active
// stages; lights by type, a slot naming no light of the array never counted.
TEST_F(FfVsStateTest, KeyFollowsTheChangeBits) {
    s->Key[0] = 0x40 | 0x80; // diffuse and specular in the vertex
    s->Key[1] = 0x4;         // a second position
    s->TexCoordForm = 0x87654321;
    s->TransformCounts = 0xE4E4;
    s->Lighting = 1;
    s->MaterialSource[0] = 1; // diffuse from colour 0
    s->MaterialSource[1] = 2; // specular from colour 1
    s->MaterialSource[2] = 0; // ambient from the material
    s->MaterialSource[3] = 1; // emissive from colour 0
    s->VertexBlend = 255;
    context->renderStates[kRsFogEnable] = 1;
    context->renderStates[kRsFogVertexMode] = 2; // EXP2
    context->renderStates[kRsRangeFog] = 1;
    s->LastPrimitive = 1;
    s->PointScaleEnable = 1;
    s->ActiveStageCount = 8;
    for (int32_t& slot : s->LightSlots)
        slot = -1;
    Light(0, 0, 3);
    Light(2, 1, 2);
    Light(5, 2, 1);
    Light(7, 4, 1);
    Light(6, 9, 7);        // a type Direct3D does not define
    s->LightSlots[4] = 12; // beyond the light array
    s->ActiveSlotMask |= 0x10;
    s->ProgramKeyChanges = 0xFFFFFFFF;
    UpdateFixedVertexKey(&device);
    EXPECT_EQ(s->ProgramKeyChanges, 0u);
    EXPECT_EQ(s->Key[4], 0x87654321u);
    EXPECT_EQ(s->Key[5], 0xE4E4u | (8u << 16));
    // 0x8: the local viewer, which Direct3D 9 has on by default and this test leaves as it is.
    const uint32_t k2 = 0x8 | 0x80 | 0x100 | 0x20 | 0x40 | 0x10 | 0x200 | (2u << 13) | (1u << 17) | (1u << 21);
    EXPECT_EQ(s->Key[2], k2);
    EXPECT_EQ(s->Key[3], 3u | 0x4 | 0x20 | 0x100);
    EXPECT_EQ(s->LightTypeMask[0], 0x01);
    EXPECT_EQ(s->LightTypeMask[1], 0x04);
    EXPECT_EQ(s->LightTypeMask[2], 0xA0);

    // Zero active stages: K4 = K5 = 0.
    s->ActiveStageCount = 0;
    s->ProgramKeyChanges = 0x100000;
    UpdateFixedVertexKey(&device);
    EXPECT_EQ(s->Key[4], 0u);
    EXPECT_EQ(s->Key[5], 0u);
    // Two stages keep fields 0 and 1.
    s->ActiveStageCount = 2;
    s->ProgramKeyChanges = 0x400;
    UpdateFixedVertexKey(&device);
    EXPECT_EQ(s->Key[4], 0x21u);
    EXPECT_EQ(s->Key[5], 0x4u | (2u << 16));
    // Triangles or lines clear the point bits; fog table mode takes the fog to the pixel side.
    s->LastPrimitive = 4;
    context->renderStates[kRsFogTableMode] = 3;
    s->ProgramKeyChanges = 0x40 | 0x20;
    UpdateFixedVertexKey(&device);
    EXPECT_EQ(s->Key[2] & 0x1E0, 0x0u);
    EXPECT_EQ(s->Key[3] & 3, 0u);
    // Blending weights; lighting off drops the colour-vertex sources but keeps nothing of them.
    s->VertexBlend = 3;
    s->Lighting = 0;
    s->ProgramKeyChanges = 0x100 | 0x80;
    UpdateFixedVertexKey(&device);
    EXPECT_EQ(s->Key[2] & 0x1E10, 0x1800u);
    EXPECT_EQ(s->Key[3] & 0x3FC, 0u);
    // Bits not named in the change word keep their part of the key.
    const uint32_t k4 = s->Key[4];
    s->ActiveStageCount = 8;
    s->ProgramKeyChanges = 0x20;
    UpdateFixedVertexKey(&device);
    EXPECT_EQ(s->Key[4], k4);
}

// The palette transform enters the key when D3DRS_INDEXEDVERTEXBLENDENABLE is set, the declaration carries
// blend indices and D3DRS_VERTEXBLEND asks for 1 to 3 weights or none (D3DVBF_0WEIGHTS); the indices' element
// type decides the D3DCOLOR bit. While it is in the key every world matrix is marked for the upload.
TEST_F(FfVsStateTest, IndexedBlendingEntersTheKeyOnlyWithIndicesAndABlendMode) {
    constexpr uint8_t kBlendIndices = 2, kUbyte4Format = 15, kColorFormat = 4;
    constexpr uint32_t kExtraBlendIndices = 0x10;
    struct Row {
        const char* name;
        uint32_t indexed, blend, extra;
        uint8_t format;
        uint32_t bits;
    };
    const Row rows[] = {
        {"UBYTE4 indices, 3 weights", 1, 3, kExtraBlendIndices, kUbyte4Format, FFVS_K2_INDEXED_BLEND},
        {"D3DCOLOR indices, 1 weight", 1, 1, kExtraBlendIndices, kColorFormat,
         FFVS_K2_INDEXED_BLEND | FFVS_K2_INDEXED_COLOR},
        {"no weight (0WEIGHTS)", 1, 256, kExtraBlendIndices, kUbyte4Format, FFVS_K2_INDEXED_BLEND},
        {"blending off", 1, 0, kExtraBlendIndices, kUbyte4Format, 0},
        {"tweening", 1, 255, kExtraBlendIndices, kUbyte4Format, 0},
        {"no indices in the declaration", 1, 2, 0, kUbyte4Format, 0},
        {"the state off", 0, 2, kExtraBlendIndices, kUbyte4Format, 0},
    };
    auto decl = std::make_unique<HW_VERTEX_DECL>();
    decl->ElementCount = 2;
    decl->Elements[0].Usage = 0; // position
    decl->Elements[1].Usage = kBlendIndices;
    context->currentHwDecl = decl.get();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        decl->ExtraInputs = r.extra;
        decl->Elements[1].Format = r.format;
        s->Key[1] = r.extra;
        s->IndexedVertexBlend = r.indexed;
        s->VertexBlend = r.blend;
        s->Key[2] = FFVS_K2_INDEXED_BITS; // stale bits from an earlier key are cleared
        s->TransformLightChanges = 0;
        EXPECT_EQ(ComputeIndexedBlendBits(s, decl.get()), r.bits);
        s->ProgramKeyChanges = 0x100;
        UpdateFixedVertexKey(&device);
        EXPECT_EQ(s->Key[2] & FFVS_K2_INDEXED_BITS, r.bits);
        EXPECT_EQ(s->TransformLightChanges & 0xFF, r.bits != 0 ? 0xFFu : 0u);
    }
    context->currentHwDecl = nullptr;
}

TEST_F(FfVsStateTest, CacheHitMovesToTheHead) {
    bool built = false;
    FFVS_PROGRAM_NODE* a = Use(1, 2, &built);
    EXPECT_TRUE(built);
    FFVS_PROGRAM_NODE* b = Use(2, 2, &built);
    EXPECT_TRUE(built);
    EXPECT_EQ(a->Handle, -1);
    EXPECT_EQ(b->Handle, -2);
    EXPECT_EQ(List(2), (std::vector<FFVS_PROGRAM_NODE*>{b, a}));
    EXPECT_EQ(Use(1, 2, &built), a);
    EXPECT_FALSE(built);
    EXPECT_EQ(List(2), (std::vector<FFVS_PROGRAM_NODE*>{a, b}));
    // The same key under another stage count is another program.
    EXPECT_NE(Use(1, 3, &built), a);
    EXPECT_TRUE(built);
    EXPECT_EQ(Calls().created, (std::vector<int32_t>{-1, -2, -3}));
    // K7 is not compared.
    s->Key[7] = 5;
    EXPECT_EQ(Use(1, 2, &built), a);
    EXPECT_FALSE(built);
}

// Two program keys are the same program when K0 to K6 agree; K7 only travels with a key.
TEST(FfVsKeyCompare, SevenWordsDecide) {
    const uint32_t base[8] = {0x152, 0x4, 0x1E021, 0x106, 0x3, 0x10001, 0xFAC688, 0};
    EXPECT_EQ(FixedVertexKeyDiffers(base, base), 0u);
    for (uint32_t word = 0; word < 8; ++word) {
        for (uint32_t bit : {0u, 15u, 31u}) {
            uint32_t other[8];
            std::memcpy(other, base, sizeof other);
            other[word] ^= 1u << bit;
            const uint32_t expected = word < 7 ? 1u : 0u;
            EXPECT_EQ(FixedVertexKeyDiffers(base, other), expected) << "word " << word << " bit " << bit;
            EXPECT_EQ(FixedVertexKeyDiffers(other, base), expected) << "word " << word << " bit " << bit;
        }
    }
    // Keys that differ in several words, and two all-zero keys.
    const uint32_t zero[8] = {};
    EXPECT_EQ(FixedVertexKeyDiffers(base, zero), 1u);
    EXPECT_EQ(FixedVertexKeyDiffers(zero, zero), 0u);
    // A missing key differs from any key, not from another missing one.
    EXPECT_EQ(FixedVertexKeyDiffers(base, nullptr), 1u);
    EXPECT_EQ(FixedVertexKeyDiffers(nullptr, base), 1u);
    EXPECT_EQ(FixedVertexKeyDiffers(nullptr, nullptr), 0u);
}

TEST_F(FfVsStateTest, FullPoolReplacesTheLeastRecentlyUsedNode) {
    for (uint32_t k = 0; k < FFVS_PROGRAM_NODES; ++k)
        Use(1000 + k, k < 500 ? 1 : 4);
    EXPECT_EQ(s->NodesTaken, 512u);
    ASSERT_EQ(List(4).size(), 12u);
    // The 513th miss in list 4: its tail (key 1500, the oldest there) is deleted and rebuilt at the head.
    FFVS_PROGRAM_NODE* tail4 = List(4).back();
    const int32_t handle = tail4->Handle;
    EXPECT_EQ(Use(7, 4), tail4);
    EXPECT_EQ(tail4->Handle, handle);
    EXPECT_EQ(Calls().deleted, (std::vector<int32_t>{handle}));
    EXPECT_EQ(List(4).front(), tail4);
    EXPECT_EQ(List(4).size(), 12u);
    // An empty list takes the tail of the lowest non-empty list (list 1: key 1000, handle -1).
    FFVS_PROGRAM_NODE* tail1 = List(1).back();
    EXPECT_EQ(tail1->Handle, -1);
    EXPECT_EQ(Use(8, 0), tail1);
    EXPECT_EQ(List(0), (std::vector<FFVS_PROGRAM_NODE*>{tail1}));
    EXPECT_EQ(List(1).size(), 499u);
    EXPECT_EQ(Calls().deleted.back(), -1);
    // A one-node list that misses rebuilds its node in place.
    EXPECT_EQ(Use(9, 0), tail1);
    EXPECT_EQ(List(0), (std::vector<FFVS_PROGRAM_NODE*>{tail1}));
    EXPECT_EQ(s->DriverShaderCount, 512u);
}

// A failed build: a fresh node returns to the pool (its handle is never used again), a reused node leaves every
// list with its handle and is the next one a miss takes.
TEST_F(FfVsStateTest, FailedBuildsDropTheirNode) {
    FFVS_PROGRAM_NODE* a = Use(1, 0);
    Calls().buildResult = 0;
    FFVS_PROGRAM_NODE* fresh = Use(2, 0);
    EXPECT_EQ(s->NodesTaken, 1u);
    EXPECT_EQ(List(0), (std::vector<FFVS_PROGRAM_NODE*>{a}));
    EXPECT_EQ(fresh->Handle, -2);
    Calls().buildResult = 1;
    FFVS_PROGRAM_NODE* next = Use(3, 0);
    EXPECT_EQ(next, fresh); // the same pool node, with a new handle
    EXPECT_EQ(next->Handle, -3);
    // Creation refused after a good build: also a failure.
    Calls().createResult = 4;
    Use(4, 0);
    EXPECT_EQ(s->NodesTaken, 2u);
    Calls().createResult = 0;

    // A reused node (pool full) that fails to build.
    for (uint32_t k = 0; s->NodesTaken < FFVS_PROGRAM_NODES; ++k)
        Use(100 + k, 1);
    FFVS_PROGRAM_NODE* victim = List(1).back();
    const int32_t handle = victim->Handle;
    Calls().buildResult = 0;
    EXPECT_EQ(Use(5, 1), victim);
    for (uint32_t b = 0; b < FFVS_PROGRAM_LISTS; ++b)
        for (FFVS_PROGRAM_NODE* n : List(b))
            EXPECT_NE(n, victim) << "list " << b;
    Calls().buildResult = 1;
    const size_t deletes = Calls().deleted.size();
    EXPECT_EQ(Use(6, 3), victim); // taken before any other node, nothing deleted for it
    EXPECT_EQ(victim->Handle, handle);
    EXPECT_EQ(Calls().deleted.size(), deletes);
    EXPECT_EQ(List(3), (std::vector<FFVS_PROGRAM_NODE*>{victim}));
}

TEST_F(FfVsStateTest, DestructionDeletesEveryHandleOnce) {
    Use(1, 0);
    Use(2, 1);
    Calls().buildResult = 0;
    Use(3, 1);
    Calls().buildResult = 1;
    Use(4, 1);
    ASSERT_EQ(s->DriverShaderCount, 4u);
    Calls().deleted.clear();
    s->LightArray.Lights = nullptr;
    DestroyFfVertexState(&device);
    EXPECT_EQ(Calls().deleted, (std::vector<int32_t>{-1, -2, -3, -4}));
    EXPECT_EQ(device.FfVertexState, nullptr);
}

TEST_F(FfVsStateTest, ConstantRangeAndTexcoordRouting) {
    MarkConstantRangeDirty(context.get(), 30, 5);
    EXPECT_EQ(context->ffVsConstDirty[0] >> 30, 3u);
    EXPECT_EQ(context->ffVsConstDirty[1] & 0x7, 0x7u);
    EXPECT_EQ(context->ffVsConstDirty[1] & 0x8, 0u);
    // A range past the array is cut at its end.
    MarkConstantRangeDirty(context.get(), CONTEXT3D_FF_VS_CONSTANTS - 1, 0xFFFFFFFF);
    EXPECT_EQ(context->ffVsConstDirty[(CONTEXT3D_FF_VS_CONSTANTS - 1) / 32] >> ((CONTEXT3D_FF_VS_CONSTANTS - 1) % 32),
              1u);

    // The stages of the adapter's capability block (not the context's own stage count) are routed.
    uint32_t limits[28] = {};
    limits[HW_LIMIT_TEXTURE_STAGES] = 3;
    hal->EngineLimits = limits;
    context->stageCount = 0;
    for (uint32_t i = 0; i < 8; ++i)
        context->stages[i].state[tstage::TEXCOORDINDEX] = 0x30000 | (7 - i);
    EXPECT_EQ(ComputeTexcoordRouting(&device), 0x567u);
    hal->EngineLimits = nullptr;
}

// Make current: the application's shader keeps its constants; a fixed-function draw finds or builds the
// program of its key, binds it once, switches the constants to the generated image and uploads them.
TEST_F(FfVsStateTest, MakeCurrentBindsTheProgramOfTheKeyOnce) {
    HW_VERTEX_DECL decl{};
    decl.FvfCode = 0x2 << 4; // keeps the position field off the pre-transformed value 4
    context->currentHwDecl = &decl;
    context->programAbsent = 1;
    s->ConstantSourceIsApplication = 1;
    constexpr uint32_t kTriangleList = 4, kPointList = 1;
    UpdateFixedVertexShader(&device, kTriangleList);
    ASSERT_EQ(Calls().bound.size(), 1u);
    EXPECT_EQ(Calls().bound[0], -1);
    EXPECT_EQ(context->vsConstImage, s->Constants);
    EXPECT_EQ(context->vsConstDirtyBits, context->ffVsConstDirty);
    EXPECT_EQ(s->ConstantSourceIsApplication, 0u);
    EXPECT_EQ(context->ffSkipDraw, 0u);
    EXPECT_EQ(context->componentMap, ComputeTexcoordRouting(&device));
    // Unchanged state: no lookup, no bind, no build.
    UpdateFixedVertexShader(&device, kTriangleList);
    EXPECT_EQ(Calls().bound.size(), 1u);
    EXPECT_EQ(Calls().builds, 1u);
    // Points change the key: a second program.
    UpdateFixedVertexShader(&device, kPointList);
    EXPECT_EQ(Calls().builds, 2u);
    ASSERT_EQ(Calls().bound.size(), 2u);
    EXPECT_EQ(Calls().bound[1], -2);
    // Back to triangles: the first program again, from the cache.
    UpdateFixedVertexShader(&device, kTriangleList);
    EXPECT_EQ(Calls().builds, 2u);
    EXPECT_EQ(Calls().bound.back(), -1);
    // The application's shader: its constants, and identity routing on the vertex side.
    context->currentVertexShader = 5;
    context->programAbsent = 0;
    UpdateFixedVertexShader(&device, kTriangleList);
    EXPECT_EQ(context->vsConstImage, context->vsFloatConstants);
    EXPECT_EQ(s->ConstantSourceIsApplication, 1u);
    EXPECT_EQ(context->componentMap, 0x76543210u);
    EXPECT_EQ(context->constMaskVs[0], 0xFFFFFFFFu);
}

TEST_F(FfVsStateTest, MakeCurrentFailedBuildSkipsTheDrawAndBindsNothing) {
    HW_VERTEX_DECL decl{};
    decl.FvfCode = 0x2 << 4;
    context->currentHwDecl = &decl;
    context->programAbsent = 1;
    Calls().buildResult = 0;
    UpdateFixedVertexShader(&device, 4);
    EXPECT_EQ(context->ffSkipDraw, 1u);
    EXPECT_TRUE(Calls().bound.empty());
    EXPECT_EQ(s->NodesTaken, 0u);
    // No declaration: nothing happens.
    context->currentHwDecl = nullptr;
    context->ffSkipDraw = 0;
    UpdateFixedVertexShader(&device, 4);
    EXPECT_EQ(context->ffSkipDraw, 0u);
}

TEST_F(FfVsStateTest, MakeCurrentPretransformedInputUnbindsTheProgram) {
    HW_VERTEX_DECL decl{};
    decl.FvfCode = 0x4; // XYZRHW
    context->currentHwDecl = &decl;
    context->programAbsent = 1;
    context->currentVertexShader = -3;
    UpdateFixedVertexShader(&device, 4);
    ASSERT_EQ(Calls().bound.size(), 1u);
    EXPECT_EQ(Calls().bound[0], 0);
    EXPECT_EQ(Calls().builds, 0u);
    EXPECT_EQ(device.FfPixelState == nullptr || device.FfPixelState->TexcoordRouting == 0x76543210u, true);
}

} // namespace

} // namespace ff_vs_state_test
