// Services of neighbouring modules of the hardware layer that the adapter object calls: the command-buffer
// manager, the sync-record operations, the 3D context, the direct-hardware rows and the simulator library.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/sync_record.h"

struct HW_ADAPTER_OPS;

// Command-buffer manager.
uint32_t CmdBufFlush(HAL_CONTEXT* context, uint32_t argument); // nonzero while submitted work is outstanding
uint32_t CmdBufKickoff(HAL_CONTEXT* context);

// Sync records (slots 13 to 16 of the runtime-submission table).
uint32_t CreateSyncRecord(HAL_CONTEXT* context, SYNC_RECORD** out); // 5 without a runtime adapter handle
void DestroySyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record);
void IssueSyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record);
void QuerySyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record);

// The 3D context: its multi-GPU word and its GPU mask.
uint32_t Context3DMultiGpuWord(const CONTEXT_3D* context3d);
uint32_t Context3DGpuMask(const CONTEXT_3D* context3d);

// The direct-hardware row of a family (null when there is none).
const HW_ADAPTER_OPS* DirectHwAdapterOps(uint32_t family);

// 1 while the hardware-simulator library is loaded into the process.
uint32_t SimulatorLibraryLoaded();
