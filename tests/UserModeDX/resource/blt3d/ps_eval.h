// A small evaluator of Direct3D 9 ps_2_0 token streams for the 3D copy's programs, written from the public
// token format and instruction reference: temporaries r0-r11, constants (def or given), texture coordinates,
// oC0, texkill, and the driver's three-source smallest (0x63) and largest (0x64) per channel. texld samples
// through the test's function at (u, v) of its coordinate. Unwritten temporaries read 0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace blt3d_eval {

using Vec4 = std::array<float, 4>;
using Sampler = std::function<Vec4(uint32_t sampler, float u, float v)>;

struct Inputs {
    Vec4 C[32]{};
    Vec4 T[8]{};
    Sampler Sample;
};
struct Result {
    Vec4 Color{};
    bool Killed = false;
    std::string Error; // empty when the stream ran to its end token
};

Result Run(const uint32_t* tokens, uint32_t bytes, const Inputs& in);

} // namespace blt3d_eval
