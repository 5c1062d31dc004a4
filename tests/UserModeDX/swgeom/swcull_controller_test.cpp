// The software-culling level controller: its steps driven by a scripted command backlog, the comparison
// boundaries, the base row by adapter, the registry re-read and the published row columns.
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

#include "UserModeDX/engine/draw_entry.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/swgeom/swcull_services.h"
#include "platform/registry/registry.h"

namespace {

constexpr uint32_t kMB = 1024 * 1024;
constexpr uint32_t kBacklogUnit = 4096; // command dwords per backlog sample unit

// What the controller publishes: the two hardware-context thresholds and the two settings values.
struct Published {
    uint32_t minVertices, drawDivisor, cullDivisor, maxProgram;
    bool operator==(const Published&) const = default;
};

// The pfnFlush double: answers the scripted queued dword count for each call, and records the arguments.
struct FlushScript {
    std::function<uint32_t(uint32_t call)> dwords = [](uint32_t) { return 0u; };
    std::vector<uint32_t> arguments;
};
FlushScript* g_script = nullptr;

uint32_t ScriptedFlush(HAL_CONTEXT*, uint32_t argument) {
    g_script->arguments.push_back(argument);
    return g_script->dwords(static_cast<uint32_t>(g_script->arguments.size()));
}

class SwcullControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::reg::Reset();
        g_script = &script_;
        ops_.pfnFlush = ScriptedFlush;
        manager_ = std::make_unique<CMDBUF_MANAGER>();
        manager_->Ops = &ops_;
        gpus_ = std::make_unique<HW_GPU_INFO[]>(2);
        adapter_ = std::make_unique<HW_ADAPTER>();
        adapter_->GpuInfo = gpus_.get();
        adapter_->GpuCount = 1;
        gpus_[0].Head.MemorySize = 256 * kMB;
        hal_.Marker = HAL_CONTEXT_MARKER;
        hal_.Settings = settings_.Words;
        hal_.CmdBufManager = manager_.get();
        hal_.HwAdapter = adapter_.get();
        hal_.DrawModule = &draw_;
        hal_.SwCullIndexThreshold = 2560;
        hal_.SwCullVertexBudget = 6;
        draw_.SwcullController = &controller_;
        settings_.Words[DS_VKTDW_SwCull] = 1;
        settings_.Words[DS_VKTDW_SWCULLMAXOPOSHWVS] = 0x600;
    }
    void TearDown() override {
        g_script = nullptr;
        plat::reg::Reset();
    }
    Published Now() const {
        return {hal_.SwCullIndexThreshold, hal_.SwCullVertexBudget, settings_.Words[DS_VKTDW_SwCull],
                settings_.Words[DS_VKTDW_SWCULLMAXOPOSHWVS]};
    }
    // Runs calls updates; returns each (call number, new level) at which the level moved.
    std::vector<std::pair<uint32_t, int32_t>> Run(uint32_t calls) {
        std::vector<std::pair<uint32_t, int32_t>> moves;
        for (uint32_t i = 0; i < calls; ++i) {
            const int32_t before = controller_.Level;
            SwcullUpdateController(&hal_, 0);
            if (controller_.Level != before)
                moves.emplace_back(controller_.CallCount, controller_.Level);
        }
        return moves;
    }

    FlushScript script_;
    CMDBUF_OPS ops_{};
    std::unique_ptr<CMDBUF_MANAGER> manager_;
    std::unique_ptr<HW_GPU_INFO[]> gpus_;
    std::unique_ptr<HW_ADAPTER> adapter_;
    DRIVER_SETTINGS settings_{};
    SWCULL_CONTROLLER controller_{};
    DRAW_CONTEXT draw_{};
    HAL_CONTEXT hal_{};
};

// The published rows of the level table (columns 0, 4, 5, 6), as listed for the controller.
const Published kRow[SWCULL_LEVEL_ROWS] = {
    {512, 1, 1, 1280},  {384, 4, 1, 1536},  {320, 4, 1, 1536},   {256, 4, 1, 1536},
    {256, 8, 2, 1536},  {256, 10, 2, 1536}, {192, 16, 4, 1536},  {160, 20, 6, 2304},
    {128, 24, 8, 4096}, {96, 32, 10, 6144}, {48, 42, 16, 12288},
};

TEST_F(SwcullControllerTest, StepsFollowTheScriptedBacklog) {
    struct Case {
        const char* name;
        std::function<uint32_t(uint32_t)> dwords;
        uint32_t calls;
        std::vector<std::pair<uint32_t, int32_t>> moves;
        int32_t finalLevel;
    };
    const Case cases[] = {
        // Every sample 0: no idle sample before call 1001, then the ratio is above 0.001 at each evaluation;
        // a step down is always followed by an evaluation without one.
        {"zero backlog falls to 0", [](uint32_t) { return 0u; }, 12000, {{1792, 2}, {3840, 1}, {5888, 0}}, 0},
        // A mean backlog far above 200 units and no idle sample: up at 768, rest at 1792, up at 2816, then
        // level 5 holds.
        {"busy saturates at 5", [](uint32_t) { return 1000u * kBacklogUnit; }, 9000, {{768, 4}, {2816, 5}}, 5},
        // A backlog just below one unit counts as 0.
        {"backlog below one unit is idle", [](uint32_t) { return kBacklogUnit - 1; }, 5000, {{1792, 2}, {3840, 1}}, 1},
        // Samples of 3 units are never idle (flag 0 counts below 3) and the mean 3 is not busy: nothing moves.
        {"steady mid backlog holds", [](uint32_t) { return 3u * kBacklogUnit; }, 6000, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_ = SWCULL_CONTROLLER{};
        script_.dwords = c.dwords;
        script_.arguments.clear();
        SwcullInitController(&hal_);
        ASSERT_EQ(controller_.Level, SWCULL_START_LEVEL);
        const uint32_t base = SwcullParameters().BaseRow;
        EXPECT_EQ(Run(c.calls), c.moves);
        EXPECT_EQ(controller_.Level, c.finalLevel);
        EXPECT_EQ(controller_.LastDirection, 0) << "the last evaluation did not step";
        EXPECT_EQ(Now(), kRow[base + c.finalLevel]);
        ASSERT_EQ(script_.arguments.size(), c.calls) << "one sample per update";
        EXPECT_EQ(script_.arguments.front(), 1u) << "the flush is asked for the queued dword count";
    }
}

TEST_F(SwcullControllerTest, ComparisonsAreStrictAndStepsAlternate) {
    // The controller is put just before an evaluation (call 768 + 1024 k) and the last sample decides.
    struct Case {
        const char* name;
        SWCULL_CONTROLLER before; // the call count is the one before the evaluating call
        uint32_t sampleUnits;
        int32_t level, direction;
    };
    // 96 idle samples in 96000 calls is exactly 0.001; a mean of 200 units over 768 calls is 153600.
    const Case cases[] = {
        {"ratio exactly 0.001 does not step down", {3, 0, 95999, 96, 0}, 5, 3, 0},
        {"ratio above 0.001 steps down", {3, 0, 95999, 97, 0}, 5, 2, -1},
        {"no second step down in a row", {3, -1, 95999, 97, 0}, 5, 3, 0},
        {"level 0 does not step down", {0, 0, 95999, 97, 0}, 5, 0, 0},
        {"mean exactly 200 does not step up", {3, 0, 767, 0, 153600 - 200}, 200, 3, 0},
        {"mean 201 steps up", {3, 0, 767, 0, 768 * 201 - 201}, 201, 4, 1},
        {"no second step up in a row", {3, 1, 767, 0, 768 * 201 - 201}, 201, 3, 0},
        {"level 5 does not step up", {5, 0, 767, 0, 768 * 201 - 201}, 201, 5, 0},
        {"a step down may follow a step up", {3, 1, 95999, 97, 0}, 5, 2, -1},
        {"not an evaluation call", {3, 0, 100, 100, 0}, 0, 3, 0},
    };
    SwcullInitController(&hal_);
    const uint32_t base = SwcullParameters().BaseRow;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_ = c.before;
        const uint32_t units = c.sampleUnits;
        script_.dwords = [units](uint32_t) { return units * kBacklogUnit; };
        SwcullUpdateController(&hal_, 0);
        EXPECT_EQ(controller_.Level, c.level);
        EXPECT_EQ(controller_.LastDirection, c.direction);
        if (c.level != c.before.Level) {
            EXPECT_EQ(Now(), kRow[base + c.level]);
        }
    }
}

TEST_F(SwcullControllerTest, IdleThresholdDependsOnTheFlag) {
    SwcullInitController(&hal_);
    const struct { uint32_t flag, units, idle; } rows[] = {{0, 2, 1}, {0, 3, 0}, {1, 1, 1}, {1, 2, 0}};
    for (const auto& r : rows) {
        controller_.CallCount = 1000;
        controller_.IdleCount = 0;
        const uint32_t units = r.units;
        script_.dwords = [units](uint32_t) { return units * kBacklogUnit; };
        SwcullUpdateController(&hal_, r.flag);
        EXPECT_EQ(controller_.IdleCount, r.idle) << "flag " << r.flag << ", " << r.units << " units";
    }
    controller_.CallCount = 999;
    controller_.IdleCount = 0;
    script_.dwords = [](uint32_t) { return 0u; };
    SwcullUpdateController(&hal_, 0);
    EXPECT_EQ(controller_.IdleCount, 0u) << "call 1000 is still in the warm-up";
}

TEST_F(SwcullControllerTest, BaseRowFollowsTheAdapter) {
    struct Case {
        const char* name;
        uint32_t gpus, multiGpu, memory, figure, row;
    };
    const Case cases[] = {
        {"two GPUs working together", 2, 1, 64 * kMB, 0, 0},
        {"two GPUs without the flag, small memory", 2, 0, 64 * kMB, 0, 2},
        {"one GPU with the flag", 1, 1, 64 * kMB, 0, 2},
        {"128 MB", 1, 0, 128 * kMB, 0, 2},
        {"128 MB + 1", 1, 0, 128 * kMB + 1, 0, 1},
        {"large, figure 500", 1, 0, 256 * kMB, 500, 1},
        {"large, figure 501", 1, 0, 256 * kMB, 501, 0},
        {"small, figure 501", 1, 0, 128 * kMB, 501, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SwcullChooseBaseRow(c.gpus, c.multiGpu, c.memory, c.figure), c.row);
        // Through the initialisation, which knows no performance figure: the row at level 3 is published.
        if (c.figure != 0)
            continue;
        adapter_->GpuCount = c.gpus;
        gpus_[0].Head.MemorySize = c.memory;
        settings_.Words[DS_MultiGpuEnable] = c.multiGpu;
        settings_.Words[DS_VKTDW_SwCull] = 1;
        SwcullInitController(&hal_);
        EXPECT_EQ(SwcullParameters().BaseRow, c.row);
        EXPECT_EQ(Now(), kRow[c.row + SWCULL_START_LEVEL]);
        EXPECT_EQ(SwcullParameters().BusyThreshold, 200);
        EXPECT_EQ(SwcullParameters().IdleRatioThreshold, 0.001f);
        EXPECT_EQ(SwcullParameters().BacklogFeed, &SwcullReadBacklog);
    }
    // A device without an adapter object has no memory size: row 2.
    hal_.HwAdapter = nullptr;
    SwcullInitController(&hal_);
    EXPECT_EQ(SwcullParameters().BaseRow, 2u);
}

TEST_F(SwcullControllerTest, InitialisationGatesAndRegistryReRead) {
    const Published untouched{2560, 6, 1, 0x600};
    // No controller: nothing happens, even when the registry value asks for culling.
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_SwCull", 7);
    draw_.SwcullController = nullptr;
    SwcullInitController(&hal_);
    SwcullUpdateController(&hal_, 0);
    EXPECT_EQ(Now(), untouched);
    EXPECT_TRUE(script_.arguments.empty());
    draw_.SwcullController = &controller_;

    // The registry value read again turns the controller off: thresholds stay, updates do nothing.
    plat::reg::Reset();
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_SwCull", 0);
    SwcullInitController(&hal_);
    EXPECT_EQ(Now(), (Published{2560, 6, 0, 0x600}));
    SwcullUpdateController(&hal_, 0);
    EXPECT_EQ(controller_.CallCount, 0u);
    EXPECT_TRUE(script_.arguments.empty());

    // A value of the wrong size counts as missing: the non-zero setting stays and the controller starts.
    plat::reg::Reset();
    const uint8_t twoBytes[] = {0, 0};
    plat::reg::Preload(plat::reg::kAdapterDeviceKey, "VKTDW_SwCull", plat::reg::REG_BINARY, twoBytes, 2);
    settings_.Words[DS_VKTDW_SwCull] = 9;
    controller_ = SWCULL_CONTROLLER{0, 1, 50, 40, 30};
    SwcullInitController(&hal_);
    EXPECT_EQ(controller_.Level, SWCULL_START_LEVEL);
    EXPECT_EQ(controller_.CallCount, 0u);
    EXPECT_EQ(controller_.IdleCount, 0u);
    EXPECT_EQ(controller_.BacklogSum, 0u);
    EXPECT_EQ(controller_.LastDirection, 1) << "the last direction is left as it was";
    EXPECT_EQ(Now(), kRow[SwcullParameters().BaseRow + SWCULL_START_LEVEL]);
    EXPECT_EQ(plat::reg::WriteLog().size(), 0u) << "the re-read writes nothing back";
}

TEST_F(SwcullControllerTest, BacklogFeedCountsUnitsOf4096Dwords) {
    const struct {
        uint32_t dwords, units;
    } rows[] = {{0, 0}, {0xFFF, 0}, {0x1000, 1}, {0x12345, 0x12}, {0xFFFFFFFFu, 0xFFFFF}};
    for (const auto& r : rows) {
        script_.dwords = [&r](uint32_t) { return r.dwords; };
        EXPECT_EQ(SwcullReadBacklog(&hal_), r.units) << r.dwords;
    }
    EXPECT_EQ(script_.arguments, std::vector<uint32_t>(5, 1u));
}

} // namespace
