// The filter kernels of the cubic and tent texture filters: four-tap weights per sub-texel phase, packed into
// the 32 words of block 30 (registers 0x2100 to 0x217C). A kernel table is built once per context.
#include <cmath>

#include "UserModeDX/state/tex_common.h"

namespace {
constexpr double kHalfPhase = 32;
constexpr double kPhaseUnit = 64; // tap distances are multiples of 1/64
} // namespace

double TentKernel(double x) {
    const double a = std::fabs(x);
    return a <= 1 ? 1 - a : 0;
}

double GaussianKernel(double x) {
    return std::exp(-2 * x * x) / (0.5 * std::sqrt(6.283184));
}

double CubicKernel(double x) {
    const double a = std::fabs(x);
    if (a < 1)
        return (3 * a * a * a - 6 * a * a + 4) / 6;
    if (a < 2)
        return (-a * a * a + 6 * a * a - 12 * a + 8) / 6;
    return 0;
}

double FilterKernelWeight(double x, uint32_t kernel) {
    switch (kernel) {
        case 0:
            return TentKernel(x);
        case 1:
            return GaussianKernel(x);
        case 2:
            return CubicKernel(x);
        default:
            return 0;
    }
}

void ComputeKernelWeights(double table[FILTER_KERNEL_PHASES][4], uint32_t kernel) {
    for (uint32_t p = 0; p < FILTER_KERNEL_PHASES; ++p) {
        // Tap distances in 1/64 units: below phase 32 the taps sit at 1.5 + f, 0.5 + f, 0.5 - f, 1.5 - f;
        // from 32 on at 0.5 + f, f - 0.5, 1.5 - f, 2.5 - f.
        const int32_t q = static_cast<int32_t>(p);
        const int32_t taps[2][4] = {{96 + q, 32 + q, 32 - q, 96 - q}, {32 + q, q - 32, 96 - q, 160 - q}};
        const int32_t* d = taps[p < kHalfPhase ? 0 : 1];
        double sum = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            table[p][k] = FilterKernelWeight(d[k] / kPhaseUnit, kernel);
            sum += table[p][k];
        }
        for (uint32_t k = 0; k < 4; ++k)
            table[p][k] = sum != 0 ? table[p][k] / sum : 0;
    }
}

void PackFilterKernel(uint32_t words[FILTER_KERNEL_WORDS], uint32_t kernel) {
    double table[FILTER_KERNEL_PHASES][4];
    ComputeKernelWeights(table, kernel);
    for (uint32_t p = 0; p < FILTER_KERNEL_WORDS; ++p) {
        const double w0 = table[p][0], w1 = table[p][1], w2 = table[p][2], w3 = table[p][3];
        const double s = w0 + w1;
        const int32_t d = s != 0 ? static_cast<int32_t>(kPhaseUnit * w0 / s + 0.5) : 0;
        const int32_t e = w2 + w3 != 0 ? static_cast<int32_t>(kPhaseUnit * w2 / (w2 + w3) + 0.5) : 0;
        const uint32_t sum = static_cast<uint32_t>(kPhaseUnit * s + 0.5) & 0x7F;
        words[p] = (static_cast<uint32_t>(d - 32) & 0x3F) | (d < 32 ? 1u << 6 : 0) |
                   (static_cast<uint32_t>(e - 32) & 0x3F) << 7 | (e < 32 ? 1u << 13 : 0) | sum << 14;
    }
}

void BuildFilterKernelTable(CONTEXT_3D* c, uint32_t, uint32_t kernel) {
    TEXTURE_DRAW_STATE* ds = c ? tex::TexDraw(c) : nullptr;
    if (!ds || kernel >= FILTER_KERNELS || !c->state.regImage)
        return;
    if (!ds->kernelBuilt[kernel]) {
        PackFilterKernel(ds->kernels[kernel], kernel);
        ds->kernelBuilt[kernel] = 1;
    }
    for (uint32_t i = 0; i < FILTER_KERNEL_WORDS; ++i)
        rs::Reg(c, IMG_REG_2100 + i) = ds->kernels[kernel][i];
    MarkRegisterBlockDirty(c, tex::kBlockFilterKernel, 0, FILTER_KERNEL_WORDS);
}
