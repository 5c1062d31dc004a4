// The steps of the engine clear as a sequence of names: colour fills of render targets "C", fills of the
// depth-stencil surface "D", 3D-engine rectangles "X", hierarchical fills "Z" and "S", marks "MARK" (id 206)
// and "MARKC" (id 207), the rotation brackets "<" and ">", resolves "RESOLVE" and "RESOLVE_D", and the
// detached-target blit "BLT". While capture is off the real fills, resolves and target update run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HAL_SURFACE;

namespace orx_test {
struct ClearCapture {
    bool On = false;
    uint32_t Result = 0; // what every captured step answers
    std::vector<std::string> Steps;
    std::vector<uint32_t> MarkedIds;
    HAL_SURFACE* DepthStencil = nullptr;
    bool BltSawDetached = false;
    // The last blit through the front end: its surfaces and flag word.
    HAL_SURFACE* BltSource = nullptr;
    HAL_SURFACE* BltTarget = nullptr;
    uint32_t BltFlags = 0;
    bool RealResolves = false; // the resolves and UpdateTargetListeners run for real while steps are captured
    uint32_t FillValue = 0, FillMask = 0; // of the last depth-stencil fill
    std::string Joined() const;
};
ClearCapture& Capture();
} // namespace orx_test
