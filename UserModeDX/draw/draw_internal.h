// What the draw module's own sources share: the steps every draw entry takes before and after its draw.
#pragma once

#include <cstdint>

#include "UserModeDX/draw/draw_path_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

// Game-patch bits the draw entries read.
inline constexpr uint32_t DRAW_PATCH_0L_SYNC_BEFORE_INDEXED = 0x10; // word 0L: engine sync before slot 35
inline constexpr uint32_t DRAW_PATCH_2L_TWO_PASS_ALPHA = 0x8000000; // word 2L: two-pass alpha-tested draws

// Engine sync kinds the entries send.
inline constexpr uint32_t DRAW_SYNC_BEFORE_DRAW = 1;
inline constexpr uint32_t DRAW_SYNC_ALL_GPUS = 6;
inline constexpr uint32_t DRAW_SYNC_INVALIDATE_CACHE = 7;

// The multi-GPU resynchronisation every entry runs: when the first GPU has a resync pending and the adapter
// does not hold it, an engine sync goes to all GPUs and the pending word is cleared.
void ResyncGpusBeforeDraw(HAL_CONTEXT* context);
// The epilogue every entry shares: the path's closing words, then the surfaces the state validation of this
// draw touched and the cache invalidation the settings ask for.
void CloseDraw(HAL_CONTEXT* context, uint32_t indexed, uint32_t user);
