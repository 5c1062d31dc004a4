// The software-culling level controller: a level from 0 to 5 above a base row of the level table, raised
// while the GPU's command backlog stays large and lowered while the GPU is found idle more than a small
// fraction of the time. The current row's published columns go into the hardware context's two CPU-cull
// thresholds and two driver settings, which the draw module and the culling transform read per draw.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/draw_record_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/swcull_services.h"

namespace {

constexpr SWCULL_LEVEL_ROW kLevelTable[SWCULL_LEVEL_ROWS] = {
    {512, 2048, 128, 336, 1, 1, 1280}, {384, 2048, 112, 320, 4, 1, 1536},  {320, 2048, 96, 304, 4, 1, 1536},
    {256, 2560, 96, 288, 4, 1, 1536},  {256, 3072, 80, 272, 8, 2, 1536},   {256, 4096, 80, 256, 10, 2, 1536},
    {192, 4608, 64, 224, 16, 4, 1536}, {160, 5120, 64, 192, 20, 6, 2304},  {128, 5632, 48, 160, 24, 8, 4096},
    {96, 8192, 48, 128, 32, 10, 6144}, {48, 10240, 32, 96, 42, 16, 12288},
};

constexpr int32_t kBusyThreshold = 200;
constexpr float kIdleRatioThreshold = 0.001f;
constexpr uint32_t kBaseRowFast = 0;  // several GPUs working together, or a large fast adapter
constexpr uint32_t kBaseRowLarge = 1; // more than 128 MB of local memory
constexpr uint32_t kBaseRowSmall = 2; // 128 MB or less
constexpr uint32_t kLargeMemoryBytes = 0x8000000;
constexpr uint32_t kFastPerformanceFigure = 500;
// A Direct3D device carries no adapter-shared record, so no performance figure is known.
constexpr uint32_t kNoPerformanceFigure = 0;

// Samples after this many calls may count as idle.
constexpr uint32_t kIdleWarmUpCalls = 1000;
constexpr uint32_t kIdleBelowWithFlag = 2;
constexpr uint32_t kIdleBelowWithoutFlag = 3;
// The controller evaluates on calls 768, 1792, 2816, ...
constexpr uint32_t kEvaluationPeriodMask = 0x3FF;
constexpr uint32_t kEvaluationPhase = 0x300;
// The flush with this argument answers the command dwords still queued; the feed counts 4096-dword units.
constexpr uint32_t kFlushQueryBacklog = 1;
constexpr uint32_t kBacklogUnitShift = 12;

SWCULL_PARAMETERS g_parameters = {SwcullReadBacklog, kBusyThreshold, kIdleRatioThreshold, kBaseRowFast};

SWCULL_CONTROLLER* ControllerOf(HAL_CONTEXT* hal) {
    return hal && hal->DrawModule ? hal->DrawModule->SwcullController : nullptr;
}

// Publishes row base + level. The base row is at most 2 and the level at most 5, so the row exists; the clamp
// only keeps a damaged level inside the table.
void LoadRow(HAL_CONTEXT* hal, int32_t level) {
    int64_t index = static_cast<int64_t>(g_parameters.BaseRow) + level;
    if (index < 0)
        index = 0;
    if (index >= SWCULL_LEVEL_ROWS)
        index = SWCULL_LEVEL_ROWS - 1;
    const SWCULL_LEVEL_ROW& row = kLevelTable[index];
    hal->SwCullIndexThreshold = row.MinVertexCount;
    hal->SwCullVertexBudget = row.DrawWorkDivisor;
    hal->Settings[DS_VKTDW_SwCull] = row.CullWorkDivisor;
    hal->Settings[DS_VKTDW_SWCULLMAXOPOSHWVS] = row.MaxPositionProgram;
}

} // namespace

uint32_t SwcullChooseBaseRow(uint32_t gpuCount, uint32_t multiGpu, uint32_t localMemoryBytes,
                             uint32_t performanceFigure) {
    if (gpuCount > 1 && multiGpu != 0)
        return kBaseRowFast;
    if (localMemoryBytes > kLargeMemoryBytes)
        return performanceFigure > kFastPerformanceFigure ? kBaseRowFast : kBaseRowLarge;
    return kBaseRowSmall;
}

const SWCULL_LEVEL_ROW* SwcullLevelTable() {
    return kLevelTable;
}

const SWCULL_PARAMETERS& SwcullParameters() {
    return g_parameters;
}

uint32_t SwcullReadBacklog(HAL_CONTEXT* hal) {
    return CmdBufFlush(hal, kFlushQueryBacklog) >> kBacklogUnitShift;
}

void SwcullInitController(HAL_CONTEXT* hal) {
    SWCULL_CONTROLLER* controller = ControllerOf(hal);
    if (!controller || !hal->Settings)
        return;
    // A missing value (or one that is not a 4-byte DWORD) leaves the setting as it was.
    ReadRegistryDwordWriteBack(hal, 0, 0, u"VKTDW_SwCull", &hal->Settings[DS_VKTDW_SwCull]);
    if (hal->Settings[DS_VKTDW_SwCull] == 0)
        return;
    // The GPU count and local memory come from the adapter object, the multi-GPU flag from its settings switch.
    const HW_ADAPTER* adapter = hal->HwAdapter;
    const uint32_t gpuCount = adapter ? adapter->GpuCount : 0;
    const uint32_t localMemory = adapter && adapter->GpuInfo && gpuCount ? adapter->GpuInfo[0].Head.MemorySize : 0;
    g_parameters.BaseRow =
        SwcullChooseBaseRow(gpuCount, hal->Settings[DS_MultiGpuEnable], localMemory, kNoPerformanceFigure);
    g_parameters.BusyThreshold = kBusyThreshold;
    g_parameters.IdleRatioThreshold = kIdleRatioThreshold;
    controller->Level = SWCULL_START_LEVEL;
    controller->CallCount = 0;
    controller->IdleCount = 0;
    controller->BacklogSum = 0;
    LoadRow(hal, controller->Level);
    g_parameters.BacklogFeed = SwcullReadBacklog;
}

void SwcullUpdateController(HAL_CONTEXT* hal, uint32_t flag) {
    SWCULL_CONTROLLER* controller = ControllerOf(hal);
    if (!controller || !hal->Settings || hal->Settings[DS_VKTDW_SwCull] == 0)
        return;
    const uint32_t calls = ++controller->CallCount;
    const uint32_t sample = g_parameters.BacklogFeed ? g_parameters.BacklogFeed(hal) : 0;
    controller->BacklogSum += sample;
    const uint32_t idleBelow = flag ? kIdleBelowWithFlag : kIdleBelowWithoutFlag;
    if (calls > kIdleWarmUpCalls && sample < idleBelow)
        ++controller->IdleCount;
    if ((calls & kEvaluationPeriodMask) != kEvaluationPhase)
        return;

    const float ratio = static_cast<float>(static_cast<double>(controller->IdleCount) / static_cast<double>(calls));
    if (ratio > g_parameters.IdleRatioThreshold) {
        // Idle too often: step down, but never twice in a row.
        if (controller->Level <= 0 || controller->LastDirection == -1) {
            controller->LastDirection = 0;
            return;
        }
        controller->LastDirection = -1;
        --controller->Level;
        LoadRow(hal, controller->Level);
        return;
    }
    const uint32_t mean = controller->BacklogSum / calls;
    // The mean compares as a signed value, as the threshold is.
    if (static_cast<int32_t>(mean) > g_parameters.BusyThreshold && controller->Level < SWCULL_MAX_LEVEL &&
        controller->LastDirection != 1) {
        controller->LastDirection = 1;
        ++controller->Level;
        LoadRow(hal, controller->Level);
        return;
    }
    controller->LastDirection = 0;
}
