// The small packets with which the 3D engine reports progress to memory and with which two GPUs of one
// adapter hold each other back, and the tests of the values the GPUs wrote back (state/sync_packets.cpp). They
// are command-buffer words under the current 3D context's GPU mask: the render-state handlers, the resource
// engine and the 3D engine emit them. The records they work on are the hardware layer's (hal/sync_record.h).
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"

// The record's marker packet with its next issue count, under the record's GPU mask; nothing for a record
// that is not valid.
void EmitQueryMarker(HAL_CONTEXT* context, SYNC_RECORD* record);
// A progress write with the next issued value for every GPU of the current 3D context's mask.
void EmitPerGpuSyncRegister(HAL_CONTEXT* context);
// The signal form writes the value into the other GPU's semaphore location; the wait form holds a GPU until
// its semaphore reaches the value, or waits for the engine to be idle when the value is above the adapter's
// limit. The current GPU mask is restored; always 0.
uint32_t EmitEngineSyncPacket(HAL_CONTEXT* context, const SYNC_REQUEST* request);
// The record's CompletedValue := the value GPU gpu last wrote into the record's slot (ReadGpuSyncValue).
void CopyChipSurfaceParam(HAL_CONTEXT* context, SYNC_RECORD* record, uint32_t gpu);
// The record's CompletedValue := the oldest slot value of the GPUs of its mask (32-bit serial order).
void OldestSyncSlotValue(HAL_CONTEXT* context, SYNC_RECORD* record);
// Non-zero when every GPU has completed its value of values (one per GPU of the adapter).
uint32_t SyncValuesReached(HAL_CONTEXT* context, const uint32_t* values);
// Submits and waits on the engine until SyncValuesReached; bounded by SYNC_WAIT_MAX_POLLS tests.
void WaitForSyncValues(HAL_CONTEXT* context, const uint32_t* values);
// Issued values of a GPU that it has not completed: issued - completed, modulo 2^32.
uint32_t PendingSyncCount(HAL_CONTEXT* context, uint32_t gpu);
