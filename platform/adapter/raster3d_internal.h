// What the rasteriser's primitive set-ups share inside platform/adapter: the per-pixel path of raster3d.cpp.
#pragma once

#include <cstdint>

#include "platform/adapter/raster3d.h"

namespace plat::adapter::raster {

// One covered pixel centre: counted in stats->covered, then (with a target) the depth test, the shader, the alpha
// test, depth write, blending, the write mask and the write to the target.
void ShadeFragment(const State& state, int32_t x, int32_t y, float depthZ, const float (*varying)[4], Stats* stats);

} // namespace plat::adapter::raster
