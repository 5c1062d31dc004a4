// Whole fixed-function pixel programs against the stage-cascade reference: a stage setup becomes descriptors,
// the generator writes the program with its real stage routines, and the program runs in the program mode of
// the native interpreter on seeded random pixels, next to the reference of the same pixel.
//
// What the native side assumes, beside the interpreter's own header:
//  - register 0x08 is the diffuse colour (input 0) and 0x09 the specular colour (input 1);
//  - texture register n holds stage n's texel as the texture unit returns it: a format without alpha
//    (X8R8G8B8) with a random alpha, so that every read of it shows; A8 with its alpha in the G channel and
//    random other channels; V8U8 with u and v biased into [0, 1] in R and G and one in B and A;
//  - a constant slot reads its index's value, decoded from a constant image of 24-bit floats: index 4 the
//    texture factor, 5 (0, 0, 0, 1), the value the reference reads for a stage without texture, 6 + n stage
//    n's constant;
//  - word 2 bit 24 is AlphaCoIssue and word 0 bit 20 NegateResult, as the instruction format names them;
//  - a border stage's second fetch delivers its coordinates (u, v, 0.5, 0.5), or (u q, v q, q, 0.5) for a
//    projected stage, whose sample the texture unit divides by q itself; constant index 35 + n is stage n's
//    border colour and 43 + n its border mask (1 in the lanes of the border-addressed coordinates); pixels whose
//    coordinates lie within 1e-3 of a unit-range edge are skipped;
//  - the program's result is the CURRENT accumulator (temporary 0), saturated as the render target stores it;
//  - bump mapping (two phases, run one after the other with undefined temporaries in between): the bump stage's
//    V8U8 texel is (u, v, 1, 1) biased into [0, 1], X8L8V8U8 (u, v, L, 1) with L unsigned, G16R16F (u, v, 1, a)
//    as it is (a random alpha: the format has none); the perturbed stage's
//    own fetch delivers its coordinates (u, v, 0.5, 0.5); opcode 11 runs by channel pairs; constant index
//    2n + 14 holds stage n's matrix as (M10, M01, M11, M00) and 2n + 15 (LSCALE, LOFFSET, 0, 1); every write of
//    phase 0 to a texture register 0x20 + n or to the carry register 0x60 gives the next texture register of
//    phase 1, in program order: a carried value as written, a dependent fetch n (index 8 + n of the fetch
//    words, its stage in bits 9-11) the stage's fixture texture sampled at the written R and G;
//  - a YUY2 texel (kind 9) arrives as (Cr, Y, Cb, 1); constant indices 32, 33 and 34 hold the rows of its
//    conversion to R, G and B, and the reference converts by ITU-R BT.601 (video range) itself;
//  - the fixture texture a dependent fetch samples is a smooth function of the coordinates, the same on both
//    sides (no filtering or wrapping is modelled).
#pragma once

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/UserModeDX/ffpipe/ffps_cascade.h"
#include "tests/UserModeDX/ffpipe/ffps_fixture.h"
#include "tests/UserModeDX/shader/ps_program_mode.h"

namespace orx_test {

// Stage kinds the tests use, with the texture format each stands for.
inline constexpr uint32_t kKindNone = 0, kKindArgb = 1, kKindXrgb = 2, kKindA8 = 3, kKindBumpLuminance = 4,
                          kKindV8U8 = 6, kKindG16R16F = 8, kKindVideo = 9;

struct NumericStage {
    uint32_t kind = kKindArgb;
    cascade::Stage ops;
    bool srgb = false;           // D3DSAMP_SRGBTEXTURE: the sample is linearised (IEC 61966-2-1)
    uint32_t borderMask = 0;     // D3DTADDRESS_BORDER on U (bit 0) and V (bit 1)
    bool projected = false;      // D3DTTFF_PROJECTED with three coordinates: u and v are divided by the third
    bool averagedBorder = false; // the DirectDraw-object clamp: outside, the average of texel and border colour
    uint32_t format = 0;         // the texture's surface format (what the bump pair reads)
    // A bump-environment stage: D3DTSS_BUMPENVMAT00, 01, 10, 11, D3DTSS_BUMPENVLSCALE and LOFFSET.
    std::array<double, 4> bumpMatrix{};
    double luminanceScale = 0, luminanceOffset = 0;
};

class FfPsNumericTest : public FfPsTest {
public:
    void SetUp() override;
    // Writes the descriptors of the stages (control and operation words as the stage handlers set them).
    void Describe(const std::vector<NumericStage>& stages);
    // Generates the program; 0 or 4.
    uint32_t Generate();
    // Runs `pixels` random pixels of the described and generated setup against the reference.
    ::testing::AssertionResult Matches(const std::vector<NumericStage>& stages, uint32_t seed, uint32_t pixels);
    std::string Listing();

private:
    bool RunNative(const std::vector<NumericStage>& stages, const cascade::Pixel& p, const std::vector<psp::Vec4>& raw,
                   const std::vector<psp::Vec4>& coordinates, const std::vector<psp::Vec4>& borders, psp::Vec4* out,
                   std::string* error);
};

// The value std::uniform_real_distribution<double>(0, 1) draws from a generator of 32-bit outputs (std::mt19937),
// bit for bit: two outputs, the first the low word, summed in double (one rounding: the exact sum has at most 64
// bits) and scaled by 2^-64, and a result rounded up to 1 taken back below it, as the library computes it. The
// library's draw also computes two logarithms every call, which an emulated x87 makes the costliest part of a
// random pixel.
template <typename Generator> double UniformUnit(Generator& rng) {
    static_assert(Generator::min() == 0 && Generator::max() == 0xFFFFFFFFu);
    double sum = static_cast<double>(rng());
    sum += static_cast<double>(rng()) * 4294967296.0;
    const double unit = sum / 18446744073709551616.0;
    return unit >= 1.0 ? std::nextafter(1.0, 0.0) : unit;
}

// The operation word of a stage as the stage handlers write it: the operation, its arguments, the use mask
// and the texture-argument bits.
uint32_t OperationWord(uint32_t op, uint32_t arg1, uint32_t arg2, uint32_t arg0);
// A 24-bit float of the constant image.
uint32_t EncodePsFloat24(float value);

} // namespace orx_test
