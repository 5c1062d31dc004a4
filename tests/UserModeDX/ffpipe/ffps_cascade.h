// The texture-stage cascade of one pixel as the public Direct3D 9 documentation of the fixed-function texture
// stages describes it (D3DTEXTUREOP, the D3DTA argument modifiers, D3DTSS_RESULTARG), written for the tests
// apart from the generator. Values are in double, channels R G B A.
//
// What it follows: CURRENT starts as the diffuse colour and TEMP as zero; an argument is its source, then
// D3DTA_COMPLEMENT (one minus) and D3DTA_ALPHAREPLICATE (alpha into every channel); the colour operation
// makes R, G, B from the arguments' colour channels and the alpha operation makes A from their alpha
// channels; D3DTOP_DOTPRODUCT3 as the colour operation also gives alpha; an alpha operation DISABLE keeps
// CURRENT's alpha; D3DTOP_PREMODULATE's stage result is ARG1, and the stage after it first multiplies CURRENT
// by its own texture (colour and alpha apart, by which of the two operations premodulates); each stage's
// result is saturated to [0, 1] and written to CURRENT or, with D3DTA_TEMP as result argument, to TEMP; a
// bump-environment stage passes CURRENT's colour on (its effect, the next stage's perturbed and, with luminance,
// scaled sample, is the caller's: it gives that stage's texture as sampled).
// Textures enter as the values Direct3D defines for the sample (formats without alpha read 1, signed formats
// in [-1, 1]); the caller converts its fixture texels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orx_test::cascade {

using Colour = std::array<double, 4>; // R G B A

struct Stage {
    uint32_t colourOp = 1, colourArg1 = 2, colourArg2 = 1, colourArg0 = 1;
    uint32_t alphaOp = 1, alphaArg1 = 2, alphaArg2 = 1, alphaArg0 = 1;
    bool resultTemp = false;
    Colour texture{}; // the sample as Direct3D defines it
    Colour constant{};
};

struct Pixel {
    Colour diffuse{}, specular{}, tfactor{};
};

// The CURRENT register after the stages.
Colour RunCascade(const std::vector<Stage>& stages, const Pixel& pixel);
// One line per stage, for failure messages.
std::string DescribeStages(const std::vector<Stage>& stages);

} // namespace orx_test::cascade
