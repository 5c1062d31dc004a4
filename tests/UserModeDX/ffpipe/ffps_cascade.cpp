/*
 * Works out in double precision the colour that a chain of fixed-function texture stages yields
 * for one pixel, and prints such a chain as text. RunCascade walks the stages in order: Argument
 * fetches and modifies the operands, Operate combines them for one channel, and Saturate clamps
 * the result to 0..1. The current and temp colours in Registers carry results from stage to stage.
 * Operate returns unclamped values, so its caller has to saturate them.
 */
#include "tests/UserModeDX/ffpipe/ffps_cascade.h"

#include <algorithm>
#include <cstdio>

namespace orx_test::cascade {

namespace {

// D3DTOP values.
enum : uint32_t {
    // The rest count up from here, so the order matters: MODULATE is 4, BLENDDIFFUSEALPHA 12,
    // DOTPRODUCT3 24 and LERP 26.
    DISABLE = 1,
    SELECTARG1,
    SELECTARG2,
    MODULATE,
    MODULATE2X,
    MODULATE4X,
    ADD,
    ADDSIGNED,
    ADDSIGNED2X,
    SUBTRACT,
    ADDSMOOTH,
    BLENDDIFFUSEALPHA,
    BLENDTEXTUREALPHA,
    BLENDFACTORALPHA,
    BLENDTEXTUREALPHAPM,
    BLENDCURRENTALPHA,
    PREMODULATE,
    MODULATEALPHA_ADDCOLOR,
    MODULATECOLOR_ADDALPHA,
    MODULATEINVALPHA_ADDCOLOR,
    MODULATEINVCOLOR_ADDALPHA,
    BUMPENVMAP,
    BUMPENVMAPLUMINANCE,
    DOTPRODUCT3,
    MULTIPLYADD,
    LERP,
};

// D3DTA values.
enum : uint32_t { TA_DIFFUSE, TA_CURRENT, TA_TEXTURE, TA_TFACTOR, TA_SPECULAR, TA_TEMP, TA_CONSTANT };
// Modifier bits above the four-bit selector; 0x32 is TA_TEXTURE with both applied.
constexpr uint32_t kComplement = 0x10, kAlphaReplicate = 0x20;

struct Registers {
    Colour current, temp;
};

// With code 0x32 and a texture alpha of 0.25, the complement gives 0.75 and the replication
// spreads it over all four channels. An unknown selector reads as zero, or as one when
// complemented.
Colour Argument(uint32_t code, const Stage& s, const Pixel& p, const Registers& r) {
    Colour v{};
    switch (code & 0xF) {
        case TA_DIFFUSE:
            v = p.diffuse;
            break;
        case TA_CURRENT:
            v = r.current;
            break;
        case TA_TEXTURE:
            v = s.texture;
            break;
        case TA_TFACTOR:
            v = p.tfactor;
            break;
        case TA_SPECULAR:
            v = p.specular;
            break;
        case TA_TEMP:
            v = r.temp;
            break;
        case TA_CONSTANT:
            v = s.constant;
            break;
        default:
            break;
    }
    if (code & kComplement)
        for (double& x : v)
            x = 1.0 - x;
    if (code & kAlphaReplicate)
        v = {v[3], v[3], v[3], v[3]};
    return v;
}

// One channel of an operation; `alpha` the channel index 3 of the alpha-replicated factors.
double Operate(uint32_t op, const Colour& a1, const Colour& a2, const Colour& a0, uint32_t ch, const Stage& s,
               const Pixel& p, const Registers& r) {
    const double x = a1[ch], y = a2[ch], z = a0[ch];
    switch (op) {
        // PREMODULATE only passes its first argument on; RunCascade does the multiplication when
        // it reaches the next stage.
        case SELECTARG1:
        case PREMODULATE:
            return x;
        case SELECTARG2:
            return y;
        case MODULATE:
            return x * y;
        case MODULATE2X:
            return 2 * x * y;
        case MODULATE4X:
            return 4 * x * y;
        case ADD:
            return x + y;
        case ADDSIGNED:
            return x + y - 0.5;
        case ADDSIGNED2X:
            return 2 * (x + y - 0.5);
        case SUBTRACT:
            return x - y;
        case ADDSMOOTH:
            return x + y - x * y;
        case BLENDDIFFUSEALPHA:
            return x * p.diffuse[3] + y * (1 - p.diffuse[3]);
        case BLENDTEXTUREALPHA:
            return x * s.texture[3] + y * (1 - s.texture[3]);
        case BLENDFACTORALPHA:
            return x * p.tfactor[3] + y * (1 - p.tfactor[3]);
        case BLENDTEXTUREALPHAPM:
            // The first argument is taken as already multiplied by the texture alpha, so only the
            // second is weighted.
            return x + y * (1 - s.texture[3]);
        case BLENDCURRENTALPHA:
            return x * r.current[3] + y * (1 - r.current[3]);
        case MODULATEALPHA_ADDCOLOR:
            return x + a1[3] * y;
        case MODULATECOLOR_ADDALPHA:
            return x * y + a1[3];
        case MODULATEINVALPHA_ADDCOLOR:
            return (1 - a1[3]) * y + x;
        case MODULATEINVCOLOR_ADDALPHA:
            return (1 - x) * y + a1[3];
        case DOTPRODUCT3:
            // Ignores the channel index, so every channel gets the same value. The factor 4 comes
            // from expanding both inputs to -1..1: two inputs of (0.5, 0.5, 1) give 4 * 0.25 = 1.
            return 4 * ((a1[0] - 0.5) * (a2[0] - 0.5) + (a1[1] - 0.5) * (a2[1] - 0.5) + (a1[2] - 0.5) * (a2[2] - 0.5));
        case MULTIPLYADD:
            return z + x * y;
        case LERP:
            return z * x + (1 - z) * y;
        default:
            return 0;
    }
}

double Saturate(double x) {
    return std::clamp(x, 0.0, 1.0);
}

} // namespace

// Current starts as the diffuse colour and temp as zero, so an empty list returns diffuse.
Colour RunCascade(const std::vector<Stage>& stages, const Pixel& p) {
    Registers r{p.diffuse, {0, 0, 0, 0}};
    for (size_t i = 0; i < stages.size(); ++i) {
        const Stage& s = stages[i];
        // A disabled colour operation ends the whole cascade, whatever the stage's alpha operation
        // says.
        if (s.colourOp == DISABLE)
            break;
        if (i > 0) {
            // The stage after a PREMODULATE stage multiplies that result by its texture.
            const Stage& before = stages[i - 1];
            // This must precede the Argument calls below, which may read current. Colour and alpha
            // are tested separately, since either may be PREMODULATE alone.
            if (before.colourOp == PREMODULATE)
                for (uint32_t ch = 0; ch < 3; ++ch)
                    r.current[ch] = Saturate(r.current[ch] * s.texture[ch]);
            if (before.alphaOp == PREMODULATE)
                r.current[3] = Saturate(r.current[3] * s.texture[3]);
        }
        // Collected apart from the registers so that all four channels read the values from before
        // this stage's write.
        Colour out{};
        const Colour c1 = Argument(s.colourArg1, s, p, r), c2 = Argument(s.colourArg2, s, p, r),
                     c0 = Argument(s.colourArg0, s, p, r);
        for (uint32_t ch = 0; ch < 3; ++ch)
            out[ch] = s.colourOp == BUMPENVMAP || s.colourOp == BUMPENVMAPLUMINANCE
                          ? r.current[ch]
                          : Saturate(Operate(s.colourOp, c1, c2, c0, ch, s, p, r));
        // The dot product also fills alpha, and the stage's alpha operation is ignored.
        if (s.colourOp == DOTPRODUCT3) {
            out[3] = out[0];
        } else if (s.alphaOp == DISABLE) {
            // Alpha comes from current even when the stage writes to temp.
            out[3] = r.current[3];
        } else {
            const Colour b1 = Argument(s.alphaArg1, s, p, r), b2 = Argument(s.alphaArg2, s, p, r),
                         b0 = Argument(s.alphaArg0, s, p, r);
            out[3] = Saturate(Operate(s.alphaOp, b1, b2, b0, 3, s, p, r));
        }
        (s.resultTemp ? r.temp : r.current) = out;
    }
    // A result left in temp counts only if a later stage read it.
    return r.current;
}

std::string DescribeStages(const std::vector<Stage>& stages) {
    std::string text;
    char line[160];
    for (size_t i = 0; i < stages.size(); ++i) {
        const Stage& s = stages[i];
        // snprintf cuts an overlong line at the buffer size instead of writing past it.
        std::snprintf(line, sizeof line,
                      "stage %zu: colour %u(0x%02X, 0x%02X, 0x%02X) alpha %u(0x%02X, 0x%02X, 0x%02X)%s\n", i,
                      s.colourOp, s.colourArg1, s.colourArg2, s.colourArg0, s.alphaOp, s.alphaArg1, s.alphaArg2,
                      s.alphaArg0, s.resultTemp ? " -> TEMP" : "");
        text += line;
    }
    return text;
}

} // namespace orx_test::cascade
