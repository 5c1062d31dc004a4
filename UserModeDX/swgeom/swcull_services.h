// What the draw module uses of the software culling: the controller it prepares and samples, with the level
// table and the process-wide parameters the controller steps through.
#pragma once

#include <cstdint>

struct HAL_CONTEXT;

// One row of the culling level table. Columns 0, 4, 5 and 6 are published; 1 to 3 are carried, read by nothing.
struct SWCULL_LEVEL_ROW {
    uint32_t MinVertexCount; // cull an indexed triangle list only above this vertex count
    uint32_t Carried1;
    uint32_t Carried2;
    uint32_t Carried3;
    uint32_t DrawWorkDivisor;    // the draw module's backlog divisor
    uint32_t CullWorkDivisor;    // the culling transform's backlog divisor (1 or more: keeps the switch on)
    uint32_t MaxPositionProgram; // largest position-only program size figure the culling transform accepts
};
static_assert(sizeof(SWCULL_LEVEL_ROW) == 28);

inline constexpr uint32_t SWCULL_LEVEL_ROWS = 11;
inline constexpr int32_t SWCULL_MAX_LEVEL = 5;
inline constexpr int32_t SWCULL_START_LEVEL = 3;
// The level table, rows 0 to 10: down the table smaller draws are culled at a smaller backlog.
const SWCULL_LEVEL_ROW* SwcullLevelTable();

// The parameters every device's controller shares; the last initialisation that found the switch on wins.
struct SWCULL_PARAMETERS {
    uint32_t (*BacklogFeed)(HAL_CONTEXT* context);
    int32_t BusyThreshold;    // a mean backlog above this steps up
    float IdleRatioThreshold; // an idle ratio above this steps down
    uint32_t BaseRow;         // 0, 1 or 2
};
// The process-wide parameters (read-only view for the draw module and tests).
const SWCULL_PARAMETERS& SwcullParameters();

// The base row for an adapter: 0 for several GPUs working together, else by local video memory (above 128 MB:
// 0 when the performance figure is above 500, else 1; otherwise 2).
uint32_t SwcullChooseBaseRow(uint32_t gpuCount, uint32_t multiGpu, uint32_t localMemoryBytes,
                             uint32_t performanceFigure);
// Prepares the software-culling controller of a hardware context: re-reads VKTDW_SwCull, chooses the base row
// from the adapter and publishes the start row (the caller takes no result).
void SwcullInitController(HAL_CONTEXT* context);
// One sample of the culling level controller, after each indexed triangle list that reached the culling step.
// A non-zero flag counts samples below 2 as idle, zero below 3. Its result carries no meaning.
void SwcullUpdateController(HAL_CONTEXT* context, uint32_t argument);
// The GPU's command backlog in units of 4096 dwords (the command-buffer manager's flush with argument 1).
uint32_t SwcullReadBacklog(HAL_CONTEXT* context);
