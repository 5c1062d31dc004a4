// The device-configuration operations: the per-application compatibility rules against the adapter facts
// they read, the configuration query, the application-id copy and the one-time set-up.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "UserModeDX/engine/draw_hooks_services.h"
#include "UserModeDX/hal/display_layout_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "hal_fixture.h"
#include "support/stand_ins.h"

// Declares the real operations, which the tests call with the prefix orx_real_.
ORX_REAL_DECLARE(ApplyAppCompatFlags);
ORX_REAL_DECLARE(QueryDeviceConfig);
ORX_REAL_DECLARE(CopyConfigSettings);
ORX_REAL_DECLARE(ConfigOneTimeSetup);
ORX_REAL_DECLARE(ConfigNoOp);

namespace {

// The tile layout of the view's display surface this program stands in for: 256-byte pitch steps, 8-row
// steps, 2048-byte tiles.
uint32_t g_layoutCalls = 0;

} // namespace

// Worked with a 1920 by 1200 mode at 32 bits: 7680 bytes per row are 30 pitch steps and 1200 rows
// are 150 row steps, so the snapshot budget is 30 * 150 * 2048 bytes. For 1024 by 768 the same sum
// is 16 * 96 * 2048 = 0x300000, below the floor of 0x400000.
uint32_t QueryDisplayTileLayout(HAL_CONTEXT*, uint32_t, uint32_t, DISPLAY_TILE_LAYOUT* layout) {
    ++g_layoutCalls;
    *layout = {256, 8, 2048};
    return 0;
}

namespace {

constexpr uint32_t MB = 0x100000;
constexpr uint32_t kChip9 = HW_CHIP_SECOND_BIOS, kChip11 = HW_CHIP_FIRST_BIOS;
// Bit 0x800 is already set here. The low-memory rule adds that bit, so its effect shows just in
// rows that start from another word, such as 0x3000 becoming 0x3800.
constexpr uint32_t kCapsNeutral = 0x3800; // keeps every AGP placement setting
constexpr uint32_t kUnset = 0xEEEEEEEE;   // settings the rules must not touch start with this

struct Setting {
    uint32_t index, value;
};

// The rows name their fields, and C++ wants such names in the order of declaration, so a new field
// has to be placed with that in mind. The defaults describe a large, ordinary device on which few
// rules apply, and a row states what differs from it.
struct Case {
    const char* what;
    // inputs
    uint32_t app;
    uint32_t chip = kChip9;
    // 1 GB, well above the 32, 64 and 128 MB limits of the memory rules, so a row has to lower it
    // to reach them.
    uint32_t memory = 0x40000000;
    std::vector<Setting> settingsIn = {};
    // Eight words, in the order of the hal's GamePatch array. Word 6 is the data word that carries
    // the count of application 151.
    std::array<uint32_t, 8> patchIn = {}; // words as loaded from the registry
    uint32_t flagsIn = 0;
    // All engine features present. The row with 0xFFFFFFFD takes away feature 0x2, and application
    // 281 then loses 0x4000000 from word 0.
    uint32_t feature = 0xFFFFFFFF;
    uint32_t revision = 3;
    // Nonzero means the hardware was started; 0 selects the rules for a device without a hardware
    // start.
    uint32_t startWord = 1;
    uint32_t caps = kCapsNeutral;
    bool sharedRecord = false;
    // Counts up to and including 0x10000000. One byte more and the rules act as if there were no
    // shared record.
    uint64_t sharedMemory = 0;
    uint32_t viewsWithMode = 0; // bit 0 view 0, bit 1 view 1
    uint32_t width = 0, height = 0, bpp = 0;
    // Family 0 is left out of the snapshot-budget rule.
    uint32_t family = 1;
    uint32_t gpuCount = 1;
    uint32_t kind = HAL_CONTEXT_KIND_DEVICE;
    // outputs
    uint32_t flags = 0;
    // Expected words 0 and 2 of the patch, low and high half. A row that leaves them out expects
    // 0, so an unexpected bit fails the test too.
    uint32_t w0l = 0, w0h = 0, w2l = 0, w2h = 0;
    uint32_t data = 0;
    // Just the listed settings are compared. kUnset as the expected value states that the rules
    // must leave that setting alone.
    std::vector<Setting> settingsOut = {};
    uint32_t appOut = 0; // 0: unchanged
    uint32_t engineFlags = 0;
    uint32_t budget = 0; // 0: not written
    uint32_t capsOut = kCapsNeutral;
    uint32_t hookOf = 0; // the application whose draw hook is chosen; 0: none
};

// Holds a whole device for one row. The hal points into the other members, so a Rig must stay
// where it was built: a copy or a move would leave these pointers on the old object.
struct Rig {
    std::unique_ptr<HW_GPU_INFO> gpu = std::make_unique<HW_GPU_INFO>();
    HW_ADAPTER adapter{};
    ADAPTER_SHARED_RECORD shared{};
    uint32_t feature = 0;
    HAL_CONTEXT hal{};
    std::array<uint32_t, DRIVER_SETTINGS_WORDS> settings{};
    std::array<uint32_t, HW_ENGINE_LIMIT_WORDS> limits{};

    explicit Rig(const Case& c) {
        // The marker value is not zero, so a setting the rules read as a switch would look turned
        // on. Those inputs are cleared right after, and the row's own values come last so that
        // they win.
        settings.fill(kUnset);
        settings[DS_VKTDW_GamePatchDisableDrvOverride] = 0;
        settings[DS_VKTDW_GamePatchDisableRegOverride] = 0;
        settings[DS_VKTDW_SurfSwapEnable] = 0;
        settings[DS_VKTDW_MultiSampleCount] = 0;
        settings[DS_VKTDW_RemoveVCacheGaps] = 0;
        for (const Setting& s : c.settingsIn)
            settings[s.index] = s.value;
        gpu->Head.ChipType = c.chip;
        gpu->Head.FamilyIndex = c.family;
        gpu->Head.Revision = c.revision;
        gpu->Head.MemorySize = c.memory;
        gpu->StartWord = c.startWord;
        gpu->Description.Identity.SubsystemVendorId = 0x10CF; // exempt from the word 2 low 0x20000000 rule
        gpu->Description.ViewMemory[0].Words[2] = 0x4000000;
        for (uint32_t v = 0; v < HW_VIEW_COUNT; ++v)
            if (c.viewsWithMode & (1u << v))
                gpu->Mode[v] = {1, c.width, c.height, c.bpp, {}};
        feature = c.feature;
        adapter.GpuInfo = gpu.get();
        adapter.FeatureWord = &feature;
        adapter.GpuCount = c.gpuCount;
        limits[HW_LIMIT_CAPS] = c.caps;
        // Filled in even when the row has no shared record. Whether the rules see it depends on
        // the AdapterShared pointer alone.
        shared.MultiGpu.MemorySize = c.sharedMemory;
        hal.Kind = c.kind;
        hal.HwAdapter = &adapter;
        hal.Settings = settings.data();
        hal.EngineLimits = limits.data();
        hal.AdapterShared = c.sharedRecord ? &shared : nullptr;
        Load(c);
    }
    // What the game-patch load leaves before the rules run.
    void Load(const Case& c) {
        // Puts back just what the rules rewrite in the loaded words: the application id, which may
        // turn from 305 into 304, the flags and the patch words. Settings, limits, engine flags
        // and budget keep the state of the run before.
        hal.ApplicationId = c.app;
        hal.CompatibilityFlags = c.flagsIn;
        for (uint32_t i = 0; i < HAL_GAME_PATCH_WORDS; ++i)
            hal.GamePatch[i] = c.patchIn[i];
    }
};

void Check(const Case& c, const Rig& r) {
    EXPECT_EQ(r.hal.CompatibilityFlags, c.flags);
    EXPECT_EQ(r.hal.GamePatch[GAME_PATCH_0_LOW], c.w0l);
    EXPECT_EQ(r.hal.GamePatch[GAME_PATCH_0_HIGH], c.w0h);
    EXPECT_EQ(r.hal.GamePatch[GAME_PATCH_2_LOW], c.w2l);
    EXPECT_EQ(r.hal.GamePatch[GAME_PATCH_2_HIGH], c.w2h);
    EXPECT_EQ(r.hal.GamePatch[GAME_PATCH_DATA_LOW], c.data);
    // 0 stands for an unchanged id, so a row has to give appOut when an application is mapped to
    // another, as 305 and 306 are to 304.
    EXPECT_EQ(r.hal.ApplicationId, c.appOut ? c.appOut : c.app);
    EXPECT_EQ(r.hal.EngineFlags, c.engineFlags);
    EXPECT_EQ(r.hal.SnapshotBudget, c.budget);
    EXPECT_EQ(r.limits[HW_LIMIT_CAPS], c.capsOut);
    // The expected hook is looked up in the first table, so rows here can name just applications
    // from that table; the second one has its own test below.
    EXPECT_EQ(r.hal.DrawHook, c.hookOf ? LookupAppHook(FirstDrawHookTable(), c.hookOf) : nullptr);
    // Without this check an application missing from the table would give null on both sides and
    // the comparison would pass.
    if (c.hookOf) {
        EXPECT_NE(r.hal.DrawHook, nullptr);
    }
    for (const Setting& s : c.settingsOut)
        EXPECT_EQ(r.settings[s.index], s.value) << "setting " << s.index;
}

using AppCompatTest = orx_test::HalTest;

TEST_F(AppCompatTest, RulesPerApplicationChipMemoryAndSettings) {
    // With the first set to 1 the driver's own rules for an application are skipped and the common
    // ones still run. With the second set to 1 the words loaded from the registry do not count.
    const uint32_t drvOff = DS_VKTDW_GamePatchDisableDrvOverride, regOff = DS_VKTDW_GamePatchDisableRegOverride;
    // Reading aid: on chip 11 each row gets 0x100 in word 2 low. Flag 0x8000000 mostly comes with
    // a marker in word 2 high, 0x80 on chip 9 and 0x100 on chip 11; a registry value of 0x180 is
    // cut to 0x80 on chip 9. For 151 the count is 10 unless the registry's word 0 already has
    // 0x800000. Then the registry data wins, even 0x70000 with a low half of 0. Several rows sit
    // right at a limit, such as 32 MB and 32 MB + 1.
    const Case cases[] = {
        {.what = "no application", .app = 0},
        {.what = "92 on chip 9",
         .app = 92,
         .flags = 0x09000001,
         .w0l = 0x180600,
         .w0h = 0x24,
         .w2l = 0x40000001,
         .w2h = 0x80,
         .settingsOut = {{DS_VKTDW_SwCull, 0}},
         .engineFlags = 1,
         .hookOf = 92},
        {.what = "92 on chip 11",
         .app = 92,
         .chip = kChip11,
         .flags = 0x09000001,
         .w0l = 0x180600,
         .w0h = 0x20,
         .w2l = 0x40000101,
         .w2h = 0x100,
         .engineFlags = 1,
         .hookOf = 92},
        {.what = "driver override off: only the common rules",
         .app = 92,
         .settingsIn = {{drvOff, 1}},
         .patchIn = {0, 0, 0, 0, 0, 0x180},
         .flags = 0x8000000,
         .w2h = 0x80,
         .settingsOut = {{DS_VKTDW_SwCull, kUnset}},
         .hookOf = 92},
        {.what = "50 loses the registry's word 0",
         .app = 50,
         .patchIn = {0x1, 0x2, 0, 0, 0x4, 0},
         .w2l = 0x4,
         .settingsOut = {{DS_VKTDW_DisableVBSysCache, 1}},
         .engineFlags = 1},
        {.what = "305 on chip 11 becomes 304 with flags 0x10000000",
         .app = 305,
         .chip = kChip11,
         .flagsIn = 0x5,
         .flags = 0x18000000,
         .w0l = 0x102000,
         .w2l = 0x100,
         .w2h = 0x100,
         .appOut = 304},
        {.what = "306 on chip 9 becomes 304 and keeps the registry flags",
         .app = 306,
         .flagsIn = 0x4,
         .flags = 0x8000004,
         .w0l = 0x102000,
         .w0h = 0x4,
         .w2h = 0x80,
         .appOut = 304},
        {.what = "151 sets its count",
         .app = 151,
         .flags = 0x8000000,
         .w0l = 0x800000,
         .w2l = 0x8,
         .w2h = 0x80,
         .data = 10},
        {.what = "151: the registry count 0 wins",
         .app = 151,
         .patchIn = {0x800000, 0, 0, 0, 0, 0, 0x70000, 0},
         .flags = 0x8000000,
         .w0l = 0x800000,
         .w2l = 0x8,
         .w2h = 0x80,
         .data = 0x70000},
        {.what = "151: the registry count 25 wins",
         .app = 151,
         .patchIn = {0x800000, 0, 0, 0, 0, 0, 25, 0},
         .flags = 0x8000000,
         .w0l = 0x800000,
         .w2l = 0x8,
         .w2h = 0x80,
         .data = 25},
        {.what = "151: without the registry override its own count wins",
         .app = 151,
         .settingsIn = {{regOff, 1}},
         .patchIn = {0x800000, 0, 0, 0, 0, 0, 25, 0},
         .flags = 0x8000000,
         .w0l = 0x800000,
         .w2l = 0x8,
         .w2h = 0x80,
         .data = 10},
        {.what = "355 on chip 9 loses its marker", .app = 355, .flags = 0x8000000, .w2l = 0x8, .engineFlags = 1},
        {.what = "355 on chip 11 keeps it",
         .app = 355,
         .chip = kChip11,
         .flags = 0x8000000,
         .w2l = 0x108,
         .w2h = 0x100,
         .engineFlags = 1},
        {.what = "115 on chip 11 loses its marker",
         .app = 115,
         .chip = kChip11,
         .flags = 0x8000000,
         .w2l = 0x100,
         .engineFlags = 1},
        {.what = "282 on chip 11 has no marker", .app = 282, .chip = kChip11, .w2l = 0x100},
        {.what = "281 on chip 9", .app = 281, .w0l = 0x4001000},
        {.what = "281 on chip 11", .app = 281, .chip = kChip11, .w0l = 0x4000000, .w2l = 0x100},
        {.what = "281 without engine feature 0x2", .app = 281, .feature = 0xFFFFFFFD, .w0l = 0x1000},
        {.what = "chip 9 below revision 2",
         .app = 0,
         .patchIn = {0, 0, 0, 0, 0x400, 0},
         .revision = 1,
         .flags = 0x80,
         .w0l = 0x2000,
         .w2l = 0x400},
        {.what = "2c under 32 MB without the adapter-shared record",
         .app = 0,
         .memory = 32 * MB,
         .settingsIn = {{DS_VKTDW_SwCull, 1}},
         .caps = 0x3000,
         .settingsOut = {{DS_VKTDW_AGPVertexBuffer, 1},
                         {DS_VKTDW_AgpTexturing, 1},
                         {DS_VKTDW_SwCull, 1},
                         {DS_VKTDW_DisableVBSysCache, kUnset}},
         .capsOut = 0x3800},
        {.what = "2c under 32 MB with the adapter-shared record",
         .app = 0,
         .memory = 32 * MB,
         .settingsIn = {{DS_VKTDW_SwCull, 1}},
         .caps = 0x3000,
         .sharedRecord = true,
         .sharedMemory = 0x10000000,
         .settingsOut = {{DS_VKTDW_AGPVertexBuffer, 1},
                         {DS_VKTDW_AgpTexturing, 1},
                         {DS_VKTDW_SwCull, 0},
                         {DS_VKTDW_DisableVBSysCache, 1}},
         .capsOut = 0x3800},
        {.what = "2c: a large shared memory size does not count",
         .app = 0,
         .memory = 32 * MB,
         .settingsIn = {{DS_VKTDW_SwCull, 1}},
         .sharedRecord = true,
         .sharedMemory = 0x10000001,
         .settingsOut = {{DS_VKTDW_SwCull, 1}, {DS_VKTDW_DisableVBSysCache, kUnset}}},
        {.what = "2c: 50 with the record keeps AGP texturing off",
         .app = 50,
         .memory = 32 * MB,
         .sharedRecord = true,
         .sharedMemory = 0x8000000,
         .settingsOut = {{DS_VKTDW_AgpTexturing, 0}, {DS_VKTDW_SwCull, 0}},
         .engineFlags = 1},
        {.what = "2c: 51 without the record",
         .app = 51,
         .memory = 32 * MB,
         .settingsOut = {{DS_VKTDW_AgpTexturing, 1},
                         {DS_VKTDW_ForceRTTextureInAGP, 1},
                         {DS_VKTDW_RemoveVCacheGaps, 1},
                         {DS_VKTDW_MaxRenameBufNum, kUnset}},
         .engineFlags = 1},
        {.what = "2c does not apply above 32 MB",
         .app = 0,
         .memory = 32 * MB + 1,
         .caps = 0x3000,
         .settingsOut = {{DS_VKTDW_AGPVertexBuffer, kUnset}, {DS_VKTDW_ForceDInAGP, 0}},
         .capsOut = 0x3000},
        {.what = "2e: snapshot budget at its floor",
         .app = 0,
         .chip = kChip11,
         .memory = 32 * MB,
         .settingsIn = {{DS_VKTDW_SurfSwapEnable, 1}},
         .viewsWithMode = 1,
         .width = 1024,
         .height = 768,
         .bpp = 32,
         .flags = 0x3400,
         .w2l = 0x100,
         .settingsOut = {{DS_VKTDW_ZL1Buffer, 0}},
         .budget = 0x400000},
        {.what = "2e: snapshot budget from the tile layout",
         .app = 0,
         .chip = kChip11,
         .memory = 64 * MB - 1,
         .settingsIn = {{DS_VKTDW_SurfSwapEnable, 1}},
         .viewsWithMode = 1,
         .width = 1920,
         .height = 1200,
         .bpp = 32,
         .flags = 0x3400,
         .w2l = 0x100,
         .budget = 30 * 150 * 2048},
        {.what = "2e: two views raise the limit to 128 MB",
         .app = 0,
         .chip = kChip11,
         .memory = 100 * MB,
         .settingsIn = {{DS_VKTDW_SurfSwapEnable, 1}},
         .viewsWithMode = 3,
         .width = 1920,
         .height = 1200,
         .bpp = 32,
         .flags = 0x3400,
         .w2l = 0x100,
         .budget = 30 * 150 * 2048},
        {.what = "2e: not on family 0",
         .app = 0,
         .chip = kChip11,
         .memory = 32 * MB,
         .settingsIn = {{DS_VKTDW_SurfSwapEnable, 1}},
         .viewsWithMode = 1,
         .width = 1024,
         .height = 768,
         .bpp = 32,
         .family = 0,
         .w2l = 0x100,
         .settingsOut = {{DS_VKTDW_ZL1Buffer, kUnset}}},
        {.what = "2d: 42 with two views at 64 MB",
         .app = 42,
         .chip = kChip11,
         .memory = 64 * MB,
         .viewsWithMode = 3,
         .width = 800,
         .height = 600,
         .bpp = 16,
         .flags = 0x200000,
         .w2l = 0x100},
        {.what = "2f: 161 with a small view memory",
         .app = 161,
         .chip = kChip11,
         .memory = 128 * MB,
         .flags = 0x20,
         .w0l = 0x600,
         .w2l = 0x200100,
         .settingsOut = {{DS_VKTDW_SwCull, 0}}},
        {.what = "3o: no hardware start",
         .app = 57,
         .flagsIn = 0x10410,
         .startWord = 0,
         .flags = 0x8000820,
         .w0l = 0x1000,
         .w2l = 0x8,
         .w2h = 0x80,
         .settingsOut = {{DS_VKTDW_SurfSwapEnable, 1},
                         {DS_VKTDW_AgpTexturing, 0},
                         {DS_VKTDW_ForceDInAGP, 0},
                         {DS_VKTDW_ForceDIUInAGP, 0}}},
        {.what = "3i: flag 0x2 forces the software path",
         .app = 0,
         .flagsIn = 0x2,
         .flags = 0x2,
         .settingsOut = {{DS_VKTDW_ForceSWTLPath, 1}}},
        {.what = "3s: capability word bits",
         .app = 0,
         .flagsIn = 0x1,
         .caps = 0x20,
         .settingsOut = {{DS_VKTDW_ForceDIUInAGP, 0},
                         {DS_VKTDW_ForceDInAGP, 0},
                         {DS_VKTDW_ForceZInAGP, 0},
                         {DS_VKTDW_ForceRTTextureInAGP, 0},
                         {DS_VKTDW_ForceZL1SL1InAGP, 0}},
         .capsOut = 0x20},
        {.what = "3l: four samples off at 64 MB",
         .app = 0,
         .chip = kChip11,
         .memory = 64 * MB,
         .settingsIn = {{DS_VKTDW_MultiSampleCount, 4}},
         .w2l = 0x100,
         .settingsOut = {{DS_VKTDW_MultiSampleCount, 0}}},
        {.what = "136 in a shared context",
         .app = 136,
         .kind = HAL_CONTEXT_KIND_SHARED,
         .flags = 0x8000000,
         .w0l = 0x12600,
         .w0h = 0x1,
         .w2l = 0x1200000,
         .w2h = 0x80,
         .data = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new device per row, so no setting or capability bit carries over from the row before.
        Rig run(c);
        orx_real_ApplyAppCompatFlags(&run.hal);
        Check(c, run);
        // A second run on freshly loaded words gives the same words.
        run.Load(c);
        // The settings and capability word are still those the first run left, so this shows that
        // the rules settle: applied to their own results they neither add a bit nor flip a setting
        // back.
        orx_real_ApplyAppCompatFlags(&run.hal);
        Check(c, run);
    }
}

// The hook is chosen on chip types 9 and 11 only, from the first table and else the second, and a run for an
// application without one clears the hook an earlier run chose.
TEST_F(AppCompatTest, TheDrawHookFollowsTheApplicationAndTheChip) {
    struct Row {
        uint32_t app, chip;
        // Names the table the hook must come from, so a hook found in the wrong table fails.
        const APP_HOOK_ENTRY* table; // null: no hook
    };
    // 61, 273 and 348 are in the first table and 378 in the second. The rows with other chip types
    // use applications that do have a hook, so the null there comes from the chip. 151 and 0 are
    // the reverse: a fitting chip, but no hook.
    const Row rows[] = {
        {61, kChip9, FirstDrawHookTable()},
        {61, kChip11, FirstDrawHookTable()},
        {273, kChip9, FirstDrawHookTable()},
        {348, kChip11, FirstDrawHookTable()},
        {378, kChip9, SecondDrawHookTable()},
        {378, kChip11, SecondDrawHookTable()},
        {61, HW_CHIP_AGP_PROBED_MEMORY, nullptr},
        {378, HW_CHIP_AGP_MEMORY_MODES, nullptr},
        {151, kChip9, nullptr},
        {0, kChip11, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "application " << row.app << " chip " << row.chip);
        Case c{.what = "hook", .app = row.app, .chip = row.chip};
        Rig run(c);
        // A hook that is not null at the start. If the rules just skipped the choice, this one
        // would stay and the null rows would fail.
        run.hal.DrawHook = +[](HAL_CONTEXT*, void*) {}; // left by an earlier run
        orx_real_ApplyAppCompatFlags(&run.hal);
        if (row.table) {
            // Checked apart from the comparison, since a lookup that found nothing would return
            // null as well.
            EXPECT_NE(run.hal.DrawHook, nullptr);
            EXPECT_EQ(run.hal.DrawHook, LookupAppHook(row.table, row.app));
        } else {
            EXPECT_EQ(run.hal.DrawHook, nullptr);
        }
    }
}

TEST_F(AppCompatTest, TheHookLookupWalksUntilTheEndOfTheTable) {
    auto hookA = +[](HAL_CONTEXT*, void*) {};
    auto hookB = +[](HAL_CONTEXT*, void*) {};
    // Application 61 stands twice to show that the first entry wins, and 5 stands behind the end
    // mark to show that the walk stops there. A table without the end mark would be read past its
    // last entry.
    const APP_HOOK_ENTRY table[] = {{61, hookA}, {158, hookB}, {61, hookB}, {APP_HOOK_TABLE_END, nullptr}, {5, hookA}};
    EXPECT_EQ(LookupAppHook(table, 61), hookA);
    EXPECT_EQ(LookupAppHook(table, 158), hookB);
    EXPECT_EQ(LookupAppHook(table, 5), nullptr);
    EXPECT_EQ(LookupAppHook(table, 0), nullptr);
    // A missing table is the same as an empty one for the caller: null comes back.
    EXPECT_EQ(LookupAppHook(nullptr, 61), nullptr);
    EXPECT_NE(LookupAppHook(FirstDrawHookTable(), 92), nullptr);
    // 378 is absent from the first table and present in the second, which is what makes the
    // fallback in the hook test above reach the second table.
    EXPECT_EQ(LookupAppHook(FirstDrawHookTable(), 378), nullptr);
    EXPECT_NE(LookupAppHook(SecondDrawHookTable(), 378), nullptr);
}

TEST_F(AppCompatTest, QueryDeviceConfigByKind) {
    HAL_CONTEXT hal{};
    // Word i repeats the digit i + 1, so each result shows which two words it was joined from and
    // in which order.
    for (uint32_t i = 0; i < HAL_GAME_PATCH_WORDS; ++i)
        hal.GamePatch[i] = 0x11111111u * (i + 1);
    // The top bit is set on purpose: widened to 64 bits the flags must give 0x80000001, without a
    // sign extension into the upper half.
    hal.CompatibilityFlags = 0x80000001;
    struct Row {
        uint32_t kind;
        uint64_t value;
    };
    // Kinds 0, 1 and 2 return a pair of patch words with the lower word in the low half, 99
    // returns the data pair and 100 the flags. Other kinds, such as 3 and 5, give 0 and no error.
    for (const Row& r : {Row{0, 0x2222222211111111ull}, Row{1, 0x4444444433333333ull}, Row{2, 0x6666666655555555ull},
                         Row{99, 0x8888888877777777ull}, Row{100, 0x80000001ull}, Row{5, 0}, Row{3, 0}})
        EXPECT_EQ(orx_real_QueryDeviceConfig(&hal, r.kind), r.value) << r.kind;
    // A null context also gives 0, so a caller cannot tell it from an empty setting.
    EXPECT_EQ(orx_real_QueryDeviceConfig(nullptr, 0), 0u);
}

TEST_F(AppCompatTest, CopyConfigSettingsCopiesTheApplicationId) {
    HAL_CONTEXT source{}, target{};
    source.ApplicationId = 213;
    source.CompatibilityFlags = 0x55;
    target.ApplicationId = 7;
    orx_real_CopyConfigSettings(&target, &source);
    EXPECT_EQ(target.ApplicationId, 213u);
    // The flags of the source are not 0, so this shows that the copy carries over the id and
    // leaves the flags behind.
    EXPECT_EQ(target.CompatibilityFlags, 0u);
    orx_real_ConfigNoOp(&target);
    EXPECT_EQ(target.ApplicationId, 213u);
}

TEST_F(AppCompatTest, OneTimeSetupClearsTheDrawFlagsAndSendsItsRequestOnce) {
    ADAPTER_SHARED_RECORD shared{};
    // Both enable bytes are needed for the set-up part. The states start at 5 and 6 so that their
    // reset to 0 can be seen.
    shared.MultiGpu.EnableA = 1;
    shared.MultiGpu.EnableB = 1;
    shared.MultiGpu.StateA = 5;
    shared.MultiGpu.StateB = 6;
    shared.MultiGpu.SetupWord = 0x1234;
    HAL_CONTEXT hal{};
    hal.Kind = HAL_CONTEXT_KIND_SHARED;
    hal.AdapterShared = &shared;
    hal.OptionWord = 0x7;
    orx_real_ConfigOneTimeSetup(&hal);
    // The two low bits are the draw flags: 0x7 loses them and keeps 0x4.
    EXPECT_EQ(hal.OptionWord, 0x4u);
    EXPECT_EQ(shared.MultiGpu.SetupDone, 1);
    EXPECT_EQ(shared.MultiGpu.StateA, 0);
    EXPECT_EQ(shared.MultiGpu.StateB, 0);
    EXPECT_EQ(UnservedRequestCodes(), std::vector<uint32_t>{0x232628});
    // Once done, never again.
    orx_real_ConfigOneTimeSetup(&hal);
    // The list grows with each request, so a size of 1 after the second call means nothing was
    // sent again. SetupDone in the shared record is what stops it, so the set-up is done once per
    // record and not per context.
    EXPECT_EQ(UnservedRequestCodes().size(), 1u);

    // Without both enable bytes: only the draw flags.
    ResetRequestServiceState();
    ADAPTER_SHARED_RECORD half{};
    half.MultiGpu.EnableA = 1;
    hal.AdapterShared = &half;
    hal.OptionWord = 0x3;
    orx_real_ConfigOneTimeSetup(&hal);
    EXPECT_EQ(hal.OptionWord, 0u);
    // With one enable byte the record is not marked as done, so the set-up can still run once the
    // other byte is set.
    EXPECT_EQ(half.MultiGpu.SetupDone, 0);
    EXPECT_TRUE(UnservedRequestCodes().empty());

    // A context kind with bit 0 set is left alone.
    HAL_CONTEXT odd{};
    odd.Kind = 1;
    // The same start value as in the case above, where it was cleared to 0. Here it must stay, so
    // the kind is tested before the draw flags are touched.
    odd.OptionWord = 0x3;
    orx_real_ConfigOneTimeSetup(&odd);
    EXPECT_EQ(odd.OptionWord, 0x3u);
}

} // namespace
