// DMA submission, fences and the interrupt side: the command FIFO, the engine synchronisation sequence, the
// fence checks and the registers they use.
#pragma once

#include "miniport/core/adapter_context.h"
#include "platform/dxgk/render_records.h"
#include "shared/command_words.h"

inline constexpr ULONG ENGINE_STATUS_IDLE = 0xA00000;

inline constexpr ULONG INTERRUPT_VSYNC_IGA1 = 0x1;
inline constexpr ULONG INTERRUPT_VSYNC_IGA2 = 0x4;
inline constexpr ULONG INTERRUPT_HOT_PLUG = 0x180000;
inline constexpr ULONG HOT_PLUG_DEVICE_BIT = 0x10;

// Identical FIFO readings after which the engine status is compared, and the engine-idle wait's limit
// (100 ns units).
inline constexpr ULONG FIFO_STALL_READINGS = 0x10000;
inline constexpr LONGLONG ENGINE_IDLE_TIMEOUT = 5000000;

// Start state of the submission path: no free FIFO entries known, no fence reported yet.
void ResetFenceTracking(HW_DEVICE_EXTENSION* hw);

// TRUE once the FIFO has `entries` free entries; FALSE when the engine is stuck (the writes proceed anyway).
BOOLEAN WaitCommandFifoSpace(VIEW_EXTENSION* view, ULONG entries);
void EmitEngineSyncSequence(VIEW_EXTENSION* view);
// Writes one DMA buffer and its completion fence (slot 0), or with null arguments only a preemption fence
// (slot 1).
void SubmitDmaBuffer(VIEW_EXTENSION* view, const DXGKARG_SUBMITCOMMAND* args, ULONG fence);
// TRUE when the command FIFO is empty and the engine reads idle; FALSE after ENGINE_IDLE_TIMEOUT of busy
// readings.
BOOLEAN WaitEngineIdle(VIEW_EXTENSION* view);
// What the preemption and fence-query entry points answer when the engine did not go idle within the bound
// (the kernel's I/O-timeout status). Every such timeout, a submission's too, is recorded for the timeout
// recovery (EngineIdleTimedOut).
inline constexpr NTSTATUS ENGINE_IDLE_TIMEOUT_STATUS = static_cast<NTSTATUS>(0xC00000B5);
// Reports at most one fence change to the graphics kernel (preemption first); TRUE when it reported.
// Runs at interrupt level or under the synchronise-execution service.
BOOLEAN CheckFenceProgress(VIEW_EXTENSION* view);
