// Multi-GPU planning on a two-GPU adapter record: the GPU mask chosen for a render target, the split, copy and
// fence words left on it and its chain, and the engine slots called on the way (recorded in order with the GPU
// mask in force).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace orx_test {
namespace {

constexpr uint32_t kTexture = 0x20;
constexpr uint32_t kPlanned = 0x40000;
// RecordIssue adds one before it stores the counter, so the first record issued in a case gets
// 0x41.
constexpr uint32_t kFirstFence = 0x40;
constexpr uint32_t kLevels = 2; // per face of the test chains

// Holds what the replacement callbacks log and the values they answer with. The context pointer
// lets each callback read the GPU mask at the moment of the call, which the planner may change for
// a while and then put back.
struct Recorder {
    std::vector<std::string> events;
    uint32_t tileHeight = 32;
    uint32_t fence = kFirstFence;
    CONTEXT_3D* context = nullptr;
};
// The callbacks are plain function pointers with no room for user data, so they find the current
// test's recorder here. It is valid only between SetUp and TearDown.
Recorder* g_rec = nullptr;

// Upper-case digits without a prefix, as the expected strings write them: 0x120000 becomes 120000.
// Eight digits and the terminator fit the buffer.
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// Logs the kind and the mask in force, both in decimal: sync5@2 is kind 5 sent while only GPU 1
// was selected.
uint32_t RecordEmitSync(HAL_CONTEXT*, uint32_t kind) {
    g_rec->events.push_back("sync" + std::to_string(kind) + "@" + std::to_string(g_rec->context->gpuMask));
    return 0;
}
// Fills the record as well as logging it, because the planner takes the fence value for the
// surface's RingPacket from it. A record without OwnMaskFlag is logged with !own; no expected
// string has that, so its appearance fails the case.
void RecordIssue(HAL_CONTEXT*, SYNC_RECORD* record) {
    record->GpuMask = g_rec->context->gpuMask;
    record->IssuedCounter = ++g_rec->fence;
    g_rec->events.push_back("issue@" + std::to_string(record->GpuMask) + (record->OwnMaskFlag ? "" : "!own"));
}
uint32_t RecordCopy(HAL_CONTEXT*, MULTI_GPU_SYNC_RECORD* record) {
    g_rec->events.push_back("copy:" + Hex(record->Control));
    return 0;
}
// Only the height matters to these tests. It may be 0, which the planner must handle without
// dividing by it.
uint32_t TileSize(HAL_CONTEXT*, uint32_t, uint32_t* width, uint32_t* height) {
    *width = 8;
    *height = g_rec->tileHeight;
    return 0;
}

// Joins with single spaces and gives an empty string for no events, so a case that expects silence
// can simply say "".
std::string Joined(const std::vector<std::string>& events) {
    std::string all;
    for (const std::string& e : events)
        all += (all.empty() ? "" : " ") + e;
    return all;
}

// Owns a complete two-GPU setup: context, adapter, settings, callback tables, a plain surface and
// two linked chains. The structures refer to each other by raw pointers into this fixture, so they
// are built together and replaced together.
class MultiGpuPlanTest : public ::testing::Test {
protected:
    // PlanTable calls this again for each case, so all the state a plan can change is reset here
    // and not left to the member initialisers, which run only once per test.
    void SetUp() override {
        rec = Recorder{};
        g_rec = &rec;
        adapterSync = SYNC_RECORD{};
        plain = HAL_SURFACE{};
        for (HAL_SURFACE& face : cube)
            face = HAL_SURFACE{};
        for (HAL_SURFACE& level : texture)
            level = HAL_SURFACE{};
        hal = std::make_unique<HAL_CONTEXT>();
        adapter = std::make_unique<HW_ADAPTER>();
        c = std::make_unique<CONTEXT_3D>();
        // Must follow the creation of the new context, or the callbacks would read the mask of the
        // one just freed.
        rec.context = c.get();
        // Filled before data() is taken below, since the assignment may move the storage.
        settings.assign(DRIVER_SETTINGS_WORDS, 0);
        hal->HwAdapter = adapter.get();
        hal->Current3D = c.get();
        hal->Settings = settings.data();
        hal->ResourceEngine = &engine;
        engine.Ops = &engineOps;
        engineOps.pfnGetTileSize = TileSize;
        engineOps.pfnMultiGpuSync = RecordCopy;
        c->owner = hal.get();
        // The table in use is the context's own copy, so replacing a slot affects this context
        // alone.
        c->ops = &c->opsCopy;
        c->opsCopy.pfnEmitSync = RecordEmitSync;
        c->splitRatio = 0.5f;
        c->gpuMask = 0x3;
        adapterOps.pfnIssueSyncRecord = RecordIssue;
        adapter->Ops = &adapterOps;
        adapter->AdapterSyncRecord = &adapterSync;
        SetGpus(2);
        // A cube map of six faces with two levels each, and a plain texture of three levels.
        Chain(cube, 6 * kLevels, kLevels, true);
        Chain(texture, 3, 3, false);
    }
    void TearDown() override { g_rec = nullptr; }

    void SetGpus(uint32_t n) {
        adapter->GpuCount = n;
        // One bit per GPU from bit 0 up: 1 gives 0x1 and 2 gives 0x3.
        adapter->GpuMask = (1u << n) - 1;
    }
    // Links count surfaces into one chain, the levels of each face in a row. With two levels, cube
    // entry 3 is level 1 of face 1: 128 texels wide, with FaceFirst pointing to entry 2. The
    // previous and next links run on across faces, and only the two ends of the chain are null.
    static void Chain(HAL_SURFACE* s, uint32_t count, uint32_t levels, bool isCube) {
        for (uint32_t i = 0; i < count; ++i) {
            s[i].KindFlags = kTexture;
            s[i].Width = s[i].Height = 256 >> (i % levels);
            s[i].LevelIndex = i % levels;
            s[i].FaceIndex = isCube ? i / levels : 0;
            s[i].FaceFirst = &s[i - i % levels];
            s[i].PreviousLevel = i ? &s[i - 1] : nullptr;
            s[i].NextLevel = i + 1 < count ? &s[i + 1] : nullptr;
        }
        // The shape is written to the chain's first surface only, 4 for the cube and 2 for the
        // texture.
        s[0].Bits = (isCube ? 4u : 2u) << SURFACE_BITS_SHAPE_SHIFT;
    }

    Recorder rec;
    std::unique_ptr<HAL_CONTEXT> hal;
    std::unique_ptr<HW_ADAPTER> adapter;
    std::unique_ptr<CONTEXT_3D> c;
    std::vector<uint32_t> settings;
    HW_ADAPTER_OPS adapterOps{};
    SYNC_RECORD adapterSync{};
    RESOURCE_ENGINE engine{};
    RESOURCE_ENGINE_OPS engineOps{};
    HAL_SURFACE plain{};
    HAL_SURFACE cube[6 * kLevels]{};
    HAL_SURFACE texture[3]{};
};

// The values index the targets array in PlanTable, so the two must keep the same order.
enum Target : uint8_t { PLAIN, TEXTURE_LEVEL_1, CUBE_FACE_0, CUBE_FACE_1, CUBE_FACE_2, CUBE_FACE_1_LEVEL_1 };

TEST_F(MultiGpuPlanTest, PlanTable) {
    // One planning call: the state before it, then the expected results. The rows are filled by
    // position, so a new field has to be added to each of them in the same place.
    struct Case {
        const char* name;
        // Mode 0 plans nothing, mode 1 alternates frames between the GPUs and mode 2 splits each
        // target between them.
        uint32_t gpus, mode;
        std::vector<uint32_t> settingsOn;
        // Bit 0x40 of this word turns on the copying of existing content to the GPU that draws
        // next.
        uint32_t patch2H; // game-patch word 2H
        Target target;
        uint32_t height, tile, splitState, application;
        // Bits 28 and up name the GPUs that hold the content, bit 28 for GPU 0: 0x20000000 is
        // content on GPU 1. When GPU 0 draws next it is copied and the bit cleared; without the
        // game patch the word stays as it was.
        uint32_t copyBefore; // the target's copy word before
        // expected
        uint32_t gpuMask, split, copy;
        // False only with one GPU or in mode 0. A target that both GPUs draw whole is still
        // marked, even though its split word is 0.
        bool planned; // kind-flag bit 0x40000
        const char* events;
        // Face n sets bit n of the head's copy word and level 1 of the plain texture sets bit 7.
        // These two are compared only when the target is not itself the head.
        uint32_t headSplit, headCopy; // the chain head (face 0, level 0) when the target is a sub-resource
    };
    // The low half of a split word is the dividing row. Half of 600 is 300, which becomes 320, the
    // next multiple of the 32-row tile; 300 rows give 150 and then 160. Without a tile size 601
    // rows give 300, the fraction dropped. Bits 16 and 17 are not the GPU mask: they read 3 for
    // both GPUs, but 2 for mask 0x1 and 1 for mask 0x2. In mode 1 an even splitState picks GPU 0
    // and an odd one GPU 1.
    const Case cases[] = {
        {"one GPU: only the planned target", 1, 1, {}, 0, PLAIN, 600, 32, 0, 0, 0, 0x3, 0, 0, false, "", 0, 0},
        {"mode 0 on two GPUs", 2, 0, {}, 0, PLAIN, 600, 32, 0, 0, 0, 0x3, 0, 0, false, "", 0, 0},
        {"split 600 rows, tile 32, ratio 0.5",
         2,
         2,
         {},
         0,
         PLAIN,
         600,
         32,
         0,
         0,
         0,
         0x3,
         0x4130000 | 320,
         0,
         true,
         "",
         0,
         0},
        {"split: no taller than a tile, GPU 0 alone",
         2,
         2,
         {},
         0,
         PLAIN,
         32,
         32,
         0,
         0,
         0,
         0x1,
         0x4120000 | 32,
         0,
         true,
         "",
         0,
         0},
        {"split: no tile size counts rows",
         2,
         2,
         {},
         0,
         PLAIN,
         601,
         0,
         0,
         0,
         0,
         0x3,
         0x4130000 | 300,
         0,
         true,
         "",
         0,
         0},
        {"split: texture level without split textures",
         2,
         2,
         {},
         0,
         TEXTURE_LEVEL_1,
         300,
         32,
         0,
         0,
         0,
         0x3,
         0,
         0,
         true,
         "",
         0,
         0},
        {"split: mip level kept whole",
         2,
         2,
         {DS_VKTDW_SFR_SPLIT_TEX, DS_VKTDW_SFR_NOT_SPLIT_MIPLEVEL},
         0,
         TEXTURE_LEVEL_1,
         300,
         32,
         0,
         0,
         0,
         0x3,
         0,
         0,
         true,
         "",
         0,
         0},
        {"split: texture level split and synchronised",
         2,
         2,
         {DS_VKTDW_SFR_SPLIT_TEX},
         0,
         TEXTURE_LEVEL_1,
         300,
         32,
         0,
         0,
         0,
         0x3,
         0x30000000 | 0x4130000 | 160,
         0,
         true,
         "sync5@3 issue@3",
         0x200000,
         1u << 7},
        {"split: odd cube face on GPU 0",
         2,
         2,
         {DS_VKTDW_SFR_SPLIT_TEX, DS_VKTDW_SFR_ALTERNATE_CUBE},
         0,
         CUBE_FACE_1,
         256,
         32,
         0,
         0,
         0,
         0x1,
         0x30000000 | 0x400000 | 0x4120000,
         0,
         true,
         "sync5@2 issue@3",
         0x200000,
         1u << 1},
        {"split: even cube face on GPU 1",
         2,
         2,
         {DS_VKTDW_SFR_SPLIT_TEX, DS_VKTDW_SFR_ALTERNATE_CUBE},
         0,
         CUBE_FACE_2,
         256,
         32,
         0,
         0,
         0,
         0x2,
         0x30000000 | 0x400000 | 0x4110000,
         0,
         true,
         "sync5@1 issue@3",
         0x200000,
         1u << 2},
        {"split: face 0 is the chain head",
         2,
         2,
         {DS_VKTDW_SFR_SPLIT_TEX, DS_VKTDW_SFR_ALTERNATE_CUBE},
         0,
         CUBE_FACE_0,
         256,
         32,
         0,
         0,
         0,
         0x2,
         0x30000000 | 0x200000 | 0x400000 | 0x4110000,
         1u << 0,
         true,
         "sync5@1 issue@3",
         0x30000000 | 0x200000 | 0x400000 | 0x4110000,
         1u << 0},
        {"alternate frames, frame 0", 2, 1, {}, 0, PLAIN, 600, 32, 0, 0, 0, 0x1, 0x4520000, 0, true, "", 0, 0},
        {"alternate frames, frame 1", 2, 1, {}, 0, PLAIN, 600, 32, 1, 0, 0, 0x2, 0x4510000, 0, true, "", 0, 0},
        {"alternate frames, frame 2", 2, 1, {}, 0, PLAIN, 600, 32, 2, 0, 0, 0x1, 0x4520000, 0, true, "", 0, 0},
        {"application 217 at 1024 x 1024 runs a frame ahead",
         2,
         1,
         {},
         0,
         PLAIN,
         1024,
         32,
         0,
         217,
         0,
         0x2,
         0x4510000,
         0,
         true,
         "",
         0,
         0},
        {"application 217 at another size", 2, 1, {}, 0, PLAIN, 600, 32, 0, 217, 0, 0x1, 0x4520000, 0, true, "", 0, 0},
        {"alternate frames: textures on both GPUs",
         2,
         1,
         {DS_VKTDW_AFR_RENDER_TEX_BOTH},
         0,
         CUBE_FACE_1,
         256,
         32,
         0,
         0,
         0,
         0x3,
         0,
         0,
         true,
         "",
         0,
         0},
        {"alternate frames: mip levels on both GPUs",
         2,
         1,
         {DS_VKTDW_AFR_RENDER_MIP_BOTH},
         0,
         TEXTURE_LEVEL_1,
         128,
         32,
         0,
         0,
         0,
         0x3,
         0,
         0,
         true,
         "",
         0,
         0},
        {"alternate frames: texture level asks the other GPU once",
         2,
         1,
         {},
         0,
         TEXTURE_LEVEL_1,
         128,
         32,
         0,
         0,
         0,
         0x1,
         0x20000000 | 0x4520000,
         0,
         true,
         "sync5@2 issue@2",
         0x200000,
         1u << 7},
        {"alternate frames: level 1 of cube face 1",
         2,
         1,
         {},
         0,
         CUBE_FACE_1_LEVEL_1,
         128,
         32,
         1,
         0,
         0,
         0x2,
         0x10000000 | 0x200000 | 0x4510000,
         0,
         true,
         "sync5@1 issue@1",
         0x200000,
         1u << 1},
        {"content on GPU 1 copied to GPU 0",
         2,
         1,
         {},
         0x40,
         PLAIN,
         600,
         32,
         0,
         0,
         0x20000000,
         0x1,
         0x4520000,
         0,
         true,
         "copy:120000",
         0,
         0},
        {"content on GPU 0 copied to GPU 1",
         2,
         1,
         {},
         0x40,
         PLAIN,
         600,
         32,
         1,
         0,
         0x10000000,
         0x2,
         0x4510000,
         0,
         true,
         "copy:60000",
         0,
         0},
        {"content already on the drawing GPU",
         2,
         1,
         {},
         0x40,
         PLAIN,
         600,
         32,
         0,
         0,
         0x10000000,
         0x1,
         0x4520000,
         0x10000000,
         true,
         "",
         0,
         0},
        {"no content copy without the game patch",
         2,
         1,
         {},
         0,
         PLAIN,
         600,
         32,
         0,
         0,
         0x20000000,
         0x1,
         0x4520000,
         0x20000000,
         true,
         "",
         0,
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The framework has already run this once; running it again gives each case clean surfaces
        // and a fence counter back at its start.
        SetUp();
        SetGpus(k.gpus);
        for (uint32_t id : k.settingsOn)
            settings[id] = 1;
        hal->GamePatch[GAME_PATCH_2_HIGH] = k.patch2H;
        hal->ApplicationId = k.application;
        c->multiGpuMode = k.mode;
        c->splitState = k.splitState;
        rec.tileHeight = k.tile;
        // Listed in the order of Target. A cube entry is face * kLevels + level, so level 1 of
        // face 1 is cube[3].
        HAL_SURFACE* targets[] = {&plain,         &texture[1],        &cube[0],
                                  &cube[kLevels], &cube[2 * kLevels], &cube[kLevels + 1]};
        HAL_SURFACE* s = targets[k.target];
        // Replaces the chain's height on this one surface, so that the split arithmetic can be
        // tested with heights a real level would not have.
        s->Height = k.height;
        // The plain target is square, which the 1024 x 1024 case for application 217 needs.
        if (k.target == PLAIN)
            s->Width = k.height;
        s->OwnerWord = k.copyBefore;
        // A plain target has no chain, so there is no head to look at.
        HAL_SURFACE* head = k.target == PLAIN ? nullptr : (k.target == TEXTURE_LEVEL_1 ? &texture[0] : &cube[0]);

        PlanMultiGpuRendering(hal.get(), s);

        // Expected in each case, including those with one GPU or mode 0 where the plan stops here.
        EXPECT_EQ(c->plannedTarget, s);
        EXPECT_EQ(c->gpuMask, k.gpuMask);
        EXPECT_EQ(s->SplitWord, k.split) << std::hex << s->SplitWord;
        EXPECT_EQ(s->OwnerWord, k.copy) << std::hex << s->OwnerWord;
        EXPECT_EQ((s->KindFlags & kPlanned) != 0, k.planned);
        EXPECT_EQ(Joined(rec.events), k.events);
        // When the target is the head, its words have already been checked above.
        if (head && head != s) {
            EXPECT_EQ(head->SplitWord, k.headSplit) << std::hex << head->SplitWord;
            EXPECT_EQ(head->OwnerWord, k.headCopy) << std::hex << head->OwnerWord;
        }
        // Every GPU asked for a copy has the value of the sync record issued for it.
        for (uint32_t gpu = 0; gpu < 4; ++gpu)
            EXPECT_EQ(s->RingPacket[gpu], (s->SplitWord >> (28 + gpu)) & 1 ? kFirstFence + 1 : 0u) << gpu;
    }
}

// A content copy of a texture level first waits on the pending ring packet of the texture's partner.
TEST_F(MultiGpuPlanTest, ContentCopyWaitsOnThePartnersRing) {
    // Alternate frames at state 0 let GPU 0 draw, while the level's content sits on GPU 1, so a
    // copy is due.
    c->multiGpuMode = 1;
    c->splitState = 0;
    hal->GamePatch[GAME_PATCH_2_HIGH] = 0x40;
    HAL_SURFACE* s = &texture[1];
    s->OwnerWord = 0x20000000;
    // This bit says that the partner has a ring packet pending. Bits 24 and 25 of its owner word
    // name GPUs 0 and 1 as those to wait for, and RingPacket holds the fence value for each.
    texture[0].GpuWord = 0x800000;
    texture[0].OwnerWord = 0x03000000;
    texture[0].RingPacket[0] = 5;
    texture[0].RingPacket[1] = 6;

    PlanMultiGpuRendering(hal.get(), s);

    EXPECT_EQ(adapter->MultiGpuWait.Pending, 1u) << "no fence page to read: the wait stays for the next kickoff";
    // The mask comes from 0x03000000 shifted down by 24, and the two expected fences are the
    // partner's packets 5 and 6.
    EXPECT_EQ(adapter->MultiGpuWait.GpuMask, 0x3u);
    EXPECT_EQ(adapter->MultiGpuWait.ExpectedFence[0], 5u);
    EXPECT_EQ(adapter->MultiGpuWait.ExpectedFence[1], 6u);
    // The pending mark and its GPU bits are dropped once the wait is set up, so a later plan does
    // not wait for the same packets again.
    EXPECT_EQ(texture[0].GpuWord & 0x800000, 0u);
    EXPECT_EQ(texture[0].OwnerWord & 0x0F000000, 0u);
    EXPECT_EQ(s->OwnerWord >> 28, 0u) << "the content GPUs are cleared after the copy";
    // The copy comes first and uses the old content; the new request to GPU 1 for this level
    // follows it.
    EXPECT_EQ(Joined(rec.events), "copy:120000 sync5@2 issue@2");
}

// The partner of a texture level is the first level of its face, so level 2 leads to level 0. The
// local copy keeps the links of texture[2], which shows that a cleared texture bit alone is enough
// to get the surface itself back.
TEST_F(MultiGpuPlanTest, PartnerSurface) {
    EXPECT_EQ(GetPartnerSurface(&texture[2]), &texture[0]);
    HAL_SURFACE other = texture[2];
    other.KindFlags = 0;
    EXPECT_EQ(GetPartnerSurface(&other), &other) << "not a texture";
    other.KindFlags = kTexture;
    other.FaceFirst = nullptr;
    EXPECT_EQ(GetPartnerSurface(&other), &other) << "no partner";
    EXPECT_EQ(GetPartnerSurface(nullptr), nullptr);
}

// The first call has a context without a current 3D context, the second none at all. Both must
// return before they touch the surface or call an engine slot.
TEST_F(MultiGpuPlanTest, WithoutAContextNothingHappens) {
    hal->Current3D = nullptr;
    PlanMultiGpuRendering(hal.get(), &plain);
    PlanMultiGpuRendering(nullptr, &plain);
    EXPECT_EQ(plain.SplitWord, 0u);
    EXPECT_TRUE(rec.events.empty());
}

} // namespace
} // namespace orx_test
