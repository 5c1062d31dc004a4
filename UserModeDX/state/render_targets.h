// What the render-target binding offers besides its handlers (ids 1, 193 and 206 to 209, declared with every
// handler in render_state_ids.h).
#pragma once

#include <cstdint>

struct HAL_CONTEXT;
struct HAL_SURFACE;

// The engine's format class of a render target's internal format (0x2888 bits 25-27): R5G6B5 0, A1R5G5B5 and
// X1R5G5B5 1, A4R4G4B4 2, the video formats 0x1027, 0x1028 and 0x102A 3, A2R10G10B10 5, R32F 6, G16R16F 7,
// every other format 4.
uint32_t RenderTargetFormatClass(uint32_t format);
// A render-target texture whose colour writes are off keeps its memory: queued command buffers may still
// reference it and its contents must survive. The surface is left as it is.
void ReleaseUnwrittenTarget(HAL_CONTEXT* hal, HAL_SURFACE* surface);
