// Doubles of the 3D-context calls the fill context makes: creation (which can be refused), insertion, selection,
// the vertex format, the render-target binding and the draw, which keeps the vertices it was given.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CONTEXT_3D;
struct HAL_SURFACE;

namespace orx_test {
struct FillDraw {
    uint32_t PrimitiveType;
    uint32_t PrimitiveCount;
    uint32_t Stride;
    CONTEXT_3D* Context;
    std::vector<std::array<float, 4>> Positions; // x, y, z, rhw
    std::vector<uint32_t> Colours;
};
struct FillContextRecord {
    bool On = false;
    bool RefuseCreate = false;
    uint32_t DrawResult = 0;
    std::vector<std::unique_ptr<CONTEXT_3D>> Created;
    std::vector<std::string> Events;
    std::vector<FillDraw> Draws;
};
FillContextRecord& FillRecord();
} // namespace orx_test
