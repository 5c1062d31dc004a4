/*
 * Checks generated pixel programs by their numeric results: stage settings become the generator's
 * descriptors, the generated native records run in an interpreter, and the colour is compared with
 * the cascade reference for random pixels. The order is Describe, then Generate, then Matches,
 * which calls RunNative for each pixel it compares. RunNative depends on what Generate left
 * behind, namely the instruction list, phase and fetch words and the constant slots handed out, so
 * Matches must get the same stages as Describe. Both sides draw on the same texels, coordinates
 * and fixture textures, which leaves the program's arithmetic as the difference under test.
 */
#include "tests/UserModeDX/ffpipe/ffps_numeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace orx_test {

namespace {

constexpr uint32_t kConstTFactor = 4, kConstNoTexture = 5, kConstStage = 6, kConstBorderColour = 35,
                   kConstBorderMask = 43;
constexpr uint32_t kConstBumpMatrix = 14, kConstBumpLuminance = 15; // + 2 * stage
// The constant image has 64 slots of 16 bytes; a constant placed beyond them is not written.
constexpr uint32_t kSlots = 64;
// ITU-R BT.601: the luma weights of red and blue; video range puts Y in [16, 235] and Cb, Cr in [16, 240].
constexpr double kBt601Kr = 0.299, kBt601Kb = 0.114;
constexpr uint32_t kConstVideoRows = 32; // R, G, B

// The row of the conversion to one of R, G, B (0, 1, 2) from (Cr, Y, Cb, 1), derived from BT.601's weights.
psp::Vec4 VideoRow(uint32_t channel) {
    // The scales undo video range: 255/219 = 1.164 for Y, and 2 * 255/224 = 2.277 for the chroma
    // channels, whose factor of two belongs to the colour-difference formula. Red then takes 2.277
    // * 0.701 = 1.596 of Cr, and blue 2.277 * 0.886 = 2.017 of Cb.
    const double sy = 255.0 / 219, sc = 255.0 / 224 * 2, kg = 1 - kBt601Kr - kBt601Kb;
    double cr = 0, cb = 0;
    if (channel == 0)
        cr = sc * (1 - kBt601Kr);
    if (channel == 2)
        cb = sc * (1 - kBt601Kb);
    if (channel == 1) {
        // Green follows from solving Y = Kr R + Kg G + Kb B for G, so it takes back the red and
        // blue shares: -1.596 * 0.299 / 0.587 = -0.813 of Cr and -2.017 * 0.114 / 0.587 = -0.392
        // of Cb.
        cr = -sc * (1 - kBt601Kr) * kBt601Kr / kg;
        cb = -sc * (1 - kBt601Kb) * kBt601Kb / kg;
    }
    // Gathers the black level 16 and the chroma centre 128 into one constant that the texel's w of
    // 1 multiplies. For red it is -1.164 * 16/255 - 1.596 * 128/255 = -0.874.
    const double offset = -sy * 16.0 / 255 - (cr + cb) * 128.0 / 255;
    return {static_cast<float>(cr), static_cast<float>(sy), static_cast<float>(cb), static_cast<float>(offset)};
}
// One step of an 8-bit channel plus a small allowance, about 0.00402. It has to absorb the 16-bit
// mantissa of the constants and the float arithmetic of the interpreter against the reference's
// doubles.
constexpr double kTolerance = 1.0 / 255 + 1e-4;
constexpr uint32_t kProjectedThree = 0x103; // D3DTTFF_PROJECTED | D3DTTFF_COUNT3
constexpr uint32_t kShapeOne = 1u << FFPS_CONTROL_SHAPE_SHIFT;

// The use mask of an operation as the stage handlers keep it (bits 24-27 of the word).
uint32_t UseMask(uint32_t op) {
    // Bit 0 stands for argument 0, bit 1 for argument 1 and bit 2 for argument 2, so MULTIPLYADD
    // and LERP give 7 and the ordinary two-argument operations 6. The two texture-alpha blends
    // named here give 8 alone, not 8 with 6. DISABLE falls to the default and gives 0.
    switch (op) {
        case D3DTOP_SELECTARG1_VALUE:
        case D3DTOP_PREMODULATE_VALUE:
            return 2;
        case D3DTOP_SELECTARG2_VALUE:
            return 4;
        case D3DTOP_BLENDTEXTUREALPHA_VALUE:
        case D3DTOP_BLENDTEXTUREALPHAPM_VALUE:
            return 8;
        case D3DTOP_MULTIPLYADD_VALUE:
        case D3DTOP_LERP_VALUE:
            return 7;
        case D3DTOP_BUMPENVMAP_VALUE:
        case D3DTOP_BUMPENVMAPLUMINANCE_VALUE:
            return 0;
        default:
            return op >= D3DTOP_MODULATE_VALUE && op <= D3DTOP_DOTPRODUCT3_VALUE ? 6 : 0;
    }
}

bool IsTexture(uint32_t code) {
    // The select mask drops the modifiers first, so a complemented texture argument, 0x12, still
    // counts as a texture.
    return (code & D3DTA_SELECT_MASK) == D3DTA_TEXTURE_VALUE;
}

double SrgbToLinear(double x) {
    // The sRGB transfer curve: linear near black, a power of 2.4 above. An input of 0.5 gives
    // about 0.214.
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

double Uniform(std::mt19937& rng) {
    return UniformUnit(rng);
}

cascade::Colour RandomColour(std::mt19937& rng) {
    // Elements of a braced list are evaluated from left to right, so a given seed always fills R,
    // G, B and A in the same order and a reported failure can be repeated.
    return {Uniform(rng), Uniform(rng), Uniform(rng), Uniform(rng)};
}

psp::Vec4 ToVec(const cascade::Colour& c) {
    return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]), static_cast<float>(c[3])};
}

// The texel the texture unit returns for a stage (raw) and the sample Direct3D defines (d3d).
void RandomTexel(uint32_t kind, std::mt19937& rng, psp::Vec4* raw, cascade::Colour* d3d) {
    // Drawn before the switch, so each kind uses up the same four numbers and the later draws of a
    // pixel do not depend on the kind.
    const cascade::Colour c = RandomColour(rng);
    switch (kind) {
        // The raw alpha stays random while the defined sample has 1, so a program that passes the
        // fetched alpha through is caught.
        case kKindXrgb:
            *raw = ToVec(c);
            *d3d = {c[0], c[1], c[2], 1.0};
            break;
        // The alpha value arrives in lane 1, and the other three lanes hold unrelated random
        // values that must not reach the result.
        case kKindA8:
            *raw = ToVec({c[0], c[3], c[2], c[1]});
            *d3d = {0, 0, 0, c[3]};
            break;
        // The two lanes the format lacks are raw 1, which the expansion 2x - 1 leaves at 1, so a
        // program may expand all four lanes with one move. A raw 0.25 becomes -0.5.
        case kKindV8U8:
            *raw = ToVec({c[0], c[1], 1, 1});
            *d3d = {2 * c[0] - 1, 2 * c[1] - 1, 1, 1};
            break;
        case kKindG16R16F:
            *raw = ToVec({c[0], c[1], 1, c[3]});
            *d3d = {c[0], c[1], 1, 1};
            break;
        case kKindVideo: {
            // Y, Cb and Cr of video range; the sample ITU-R BT.601 defines, saturated.
            const double y = 16.0 / 255 + c[0] * 219.0 / 255, cb = 16.0 / 255 + c[1] * 224.0 / 255,
                         cr = 16.0 / 255 + c[2] * 224.0 / 255;
            *raw = ToVec({cr, y, cb, 1});
            // Takes the coded values back to Y in [0, 1] and colour differences in [-0.5, 0.5]
            // independently of VideoRow's combined coefficients. Random triples can lie outside
            // the RGB cube, for instance bright Y with strong Cr, hence the clamps on the result.
            const double yy = (y - 16.0 / 255) * 255.0 / 219, pb = (cb - 128.0 / 255) * 255.0 / 224,
                         pr = (cr - 128.0 / 255) * 255.0 / 224;
            const double r = yy + 2 * (1 - kBt601Kr) * pr, b = yy + 2 * (1 - kBt601Kb) * pb;
            const double g = (yy - kBt601Kr * r - kBt601Kb * b) / (1 - kBt601Kr - kBt601Kb);
            *d3d = {std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0), std::clamp(b, 0.0, 1.0), 1};
            break;
        }
        // Just the first two lanes are signed; the third is the luminance and stays in [0, 1] as
        // fetched.
        case kKindBumpLuminance:
            *raw = ToVec({c[0], c[1], c[2], 1});
            *d3d = {2 * c[0] - 1, 2 * c[1] - 1, c[2], 1};
            break;
        // Matches the no-texture constant (0, 0, 0, 1) that RunNative supplies. The raw texel is
        // not loaded for this kind.
        case kKindNone:
            *raw = {};
            *d3d = {0, 0, 0, 1};
            break;
        default:
            *raw = ToVec(c);
            *d3d = c;
            break;
    }
}

bool IsBump(uint32_t op) {
    return op == D3DTOP_BUMPENVMAP_VALUE || op == D3DTOP_BUMPENVMAPLUMINANCE_VALUE;
}

// The fixture texture a dependent fetch of stage `stage` samples at (u, v).
cascade::Colour FixtureSample(uint32_t stage, double u, double v) {
    // An analytic texture, so both sides can evaluate it at any coordinates without filtering or
    // addressing. The stage changes the frequencies, so a sample from the wrong stage differs, and
    // each channel stays in [0, 1]. At (0, 0) it gives about (0.92, 1, 0.5, 1).
    const double k = 1.0 + 0.25 * stage;
    return {0.5 + 0.5 * std::sin(3 * k * u + 1), 0.5 + 0.5 * std::cos(2 * k * v), 0.5 + 0.5 * std::sin(k * (u + v)),
            0.5 + 0.5 * std::cos(u - 2 * v)};
}

uint32_t Bits(uint32_t word, uint32_t shift, uint32_t width) {
    // The width must be below 32, since a shift by the full word size is undefined.
    return (word >> shift) & ((1u << width) - 1);
}

} // namespace

uint32_t OperationWord(uint32_t op, uint32_t arg1, uint32_t arg2, uint32_t arg0) {
    // Bits 28 to 30 mark which of arguments 0, 1 and 2 select the texture, whether or not the
    // operation uses them. MODULATE with the texture as argument 1 and CURRENT as the others has
    // use mask 6 and bit 29, which makes the top byte 0x26.
    return op | (arg1 & 0x3F) << FFPS_OP_ARG1_SHIFT | (arg2 & 0x3F) << FFPS_OP_ARG2_SHIFT |
           (arg0 & 0x3F) << FFPS_OP_ARG0_SHIFT | UseMask(op) << 24 | (IsTexture(arg0) ? 1u : 0) << 28 |
           (IsTexture(arg1) ? 1u : 0) << 29 | (IsTexture(arg2) ? 1u : 0) << 30;
}

uint32_t EncodePsFloat24(float value) {
    // Zero has no leading one to drop and needs its own encoding; negative zero lands here too and
    // loses its sign.
    if (value == 0.0f)
        return 0;
    int e = 0;
    const float m = std::frexp(std::fabs(value), &e); // [0.5, 1)
    uint32_t mantissa = static_cast<uint32_t>(std::lround((m * 2.0f - 1.0f) * 65536.0f));
    // frexp returns a fraction in [0.5, 1), while the format counts from [1, 2), hence the minus
    // one beside the bias.
    int exponent = e - 1 + 63;
    // Rounding can carry out of the sixteen bits. For 0.999999 the mantissa rounds to 65536, so it
    // becomes 0 and the exponent goes from 62 to 63, which is 1.0.
    if (mantissa == 65536) {
        mantissa = 0;
        ++exponent;
    }
    return (value < 0 ? 1u << 23 : 0) | static_cast<uint32_t>(exponent) << 16 | mantissa;
}

void FfPsNumericTest::SetUp() {
    FfPsTest::SetUp();
    // Must follow the base SetUp, which replaces the doubles and would clear the flag.
    FfDoubles().real = true;
}

void FfPsNumericTest::Describe(const std::vector<NumericStage>& stages) {
    Stages(static_cast<uint32_t>(stages.size()));
    for (uint32_t i = 0; i < stages.size(); ++i) {
        const NumericStage& s = stages[i];
        const cascade::Stage& o = s.ops;
        uint32_t control = s.kind;
        if (s.kind >= 4 && s.kind <= 7)
            control |= FFPS_CONTROL_SIGNED;
        if (s.kind >= 8 && s.kind <= 13)
            control |= FFPS_CONTROL_WIDE_KIND;
        if (o.resultTemp)
            control |= FFPS_CONTROL_RESULT_TEMP;
        if (s.srgb)
            control |= FFPS_CONTROL_SRGB_TEXTURE;
        if (s.borderMask != 0)
            control |= FFPS_CONTROL_BORDER;
        if (s.averagedBorder)
            control |= FFPS_CONTROL_BORDER_CLAMP;
        if (o.colourOp == D3DTOP_DOTPRODUCT3_VALUE)
            control |= FFPS_CONTROL_DOTPRODUCT3;
        if (o.colourOp == D3DTOP_BUMPENVMAP_VALUE || o.colourOp == D3DTOP_BUMPENVMAPLUMINANCE_VALUE)
            control |= FFPS_CONTROL_BUMP;
        // Premodulation takes effect in the stage after the one that asks for it, so the flag goes
        // on stage i when stage i - 1 has the operation. Colour and alpha are flagged apart, and
        // stage 0 can have neither.
        if (i > 0 && stages[i - 1].ops.colourOp == D3DTOP_PREMODULATE_VALUE)
            control |= FFPS_CONTROL_PREMODULATE_COLOR;
        if (i > 0 && stages[i - 1].ops.alphaOp == D3DTOP_PREMODULATE_VALUE)
            control |= FFPS_CONTROL_PREMODULATE_ALPHA;
        // A plain assignment clears what an earlier description left, so it has to come before
        // Texture and the shape bit, which are added to the word afterwards.
        Control(i) = control;
        c->stages[i].state[tstage::TEXTURETRANSFORMFLAGS] = s.projected ? kProjectedThree : 0;
        if (s.kind != kKindNone) {
            Texture(i, s.format);
            Control(i) |= kShapeOne;
        }
        Colour(i) = OperationWord(o.colourOp, o.colourArg1, o.colourArg2, o.colourArg0);
        R()->stageDescriptors[i][2] = OperationWord(o.alphaOp, o.alphaArg1, o.alphaArg2, o.alphaArg0);
    }
}

uint32_t FfPsNumericTest::Generate() {
    // The slot map is emptied and numbering restarts at 20, so that RunNative later finds just the
    // constants this program asked for, in the slots this program reads.
    FfDoubles().slotOfIndex.clear();
    FfDoubles().nextSlot = 20;
    Bind(kFetchArray);
    return GenerateFixedPixelProgram(c);
}

std::string FfPsNumericTest::Listing() {
    std::string text;
    for (uint32_t k = 0; k < Count(); ++k)
        text += "  " + std::to_string(k) + ": " + Text(At(k)) + "\n";
    char phases[96];
    std::snprintf(phases, sizeof phases, "  phases %08X %08X %08X %08X\n", w->phases[0], w->phases[1], w->phases[2],
                  w->phases[3]);
    return text + phases;
}

// Runs the generated program for one pixel and returns false with a message when the interpreter
// or the phase layout stops it. A bump program has two phases; the samples between them are made
// here, because the interpreter is given registers and not textures.
bool FfPsNumericTest::RunNative(const std::vector<NumericStage>& stages, const cascade::Pixel& p,
                                const std::vector<psp::Vec4>& raw, const std::vector<psp::Vec4>& coordinates,
                                const std::vector<psp::Vec4>& borders, psp::Vec4* out, std::string* error) {
    std::vector<uint8_t> image(16 * kSlots, 0);
    auto put = [&](uint32_t index, const psp::Vec4& v) {
        // A constant the program did not ask for has no slot and is skipped, so the calls below
        // can offer every constant without knowing which are in use.
        const auto it = FfDoubles().slotOfIndex.find(index);
        if (it == FfDoubles().slotOfIndex.end() || it->second >= kSlots)
            return;
        // Format 0 stores z, y, x, w.
        const uint32_t words[4] = {EncodePsFloat24(v[2]), EncodePsFloat24(v[1]), EncodePsFloat24(v[0]),
                                   EncodePsFloat24(v[3])};
        std::memcpy(image.data() + 16 * it->second, words, 16);
    };
    put(kConstTFactor, ToVec(p.tfactor));
    put(kConstNoTexture, {0, 0, 0, 1});
    for (uint32_t ch = 0; ch < 3; ++ch)
        put(kConstVideoRows + ch, VideoRow(ch));
    for (uint32_t i = 0; i < stages.size(); ++i) {
        put(kConstStage + i, ToVec(stages[i].ops.constant));
        const std::array<double, 4>& mat = stages[i].bumpMatrix;
        // The lanes hold the matrix in the order mat[2], mat[1], mat[3], mat[0]. In Matches,
        // mat[0] and mat[2] feed u while mat[1] and mat[3] feed v, so a change to this order swaps
        // terms between the coordinates.
        put(kConstBumpMatrix + 2 * i, ToVec({mat[2], mat[1], mat[3], mat[0]}));
        put(kConstBumpLuminance + 2 * i, ToVec({stages[i].luminanceScale, stages[i].luminanceOffset, 0, 1}));
        if (i < borders.size()) {
            const uint32_t m = stages[i].borderMask;
            put(kConstBorderColour + i, borders[i]);
            // Turns the two mask bits into factors per axis: bit 0 makes x one for u and bit 1
            // makes y one for v. A mask of 2 becomes (0, 1, 0, 0).
            put(kConstBorderMask + i, {(m & 1) != 0 ? 1.0f : 0.0f, (m & 2) != 0 ? 1.0f : 0.0f, 0, 0});
        }
    }
    psp::Machine m;
    m.ConstImage = image.data();
    m.ConstImageBytes = static_cast<uint32_t>(image.size());
    // Registers start as NaN, so a program that reads one before writing it carries NaN through
    // its arithmetic, and Matches rejects a NaN in a compared channel.
    const float undefined = std::nanf("");
    for (psp::Vec4& t : m.Temp)
        t = {undefined, undefined, undefined, undefined};
    for (psp::Vec4& t : m.Texture)
        t = {undefined, undefined, undefined, undefined};
    m.Input[0] = ToVec(p.diffuse);
    m.Input[1] = ToVec(p.specular);
    // The word also holds the phase's first instruction in its upper bits, so the flag bits are
    // masked out before comparing.
    const bool twoPhases = (w->phases[1] & FFPS_PHASE_USED) == FFPS_PHASE_USED;
    for (uint32_t i = 0; i < stages.size(); ++i) {
        // A stage whose coordinates a bump stage perturbs delivers its coordinates in phase 0.
        const uint32_t second = G().secondFetchRegister[i];
        const bool perturbed = (w->fetch[i] & FFPS_FETCH_COORDINATES) != 0;
        // A stage whose fetch word asks for coordinates gets them in its own register in place of
        // a texel, for phase 0 to perturb.
        if (stages[i].kind != kKindNone)
            m.Texture[i] = perturbed ? coordinates[i] : raw[i];
        // A stage that needs both texel and coordinates reads the latter from a second register.
        // Values outside the 64 texture registers mean there is none to fill.
        if (!perturbed && i < coordinates.size() && second >= FFPS_REG_TEXTURE && second < FFPS_REG_TEXTURE + 64)
            m.Texture[second - FFPS_REG_TEXTURE] = coordinates[i];
    }
    if (!twoPhases) {
        if (!psp::RunPsProgram(w->list, Count(), &m, error))
            return false;
        *out = m.Temp[0];
        return true;
    }
    // Phase 0 one record at a time, keeping its writes to texture registers and the carry register in order.
    const uint32_t first1 = w->phases[1] >> FFPS_PHASE_FIRST_SHIFT;
    // Phase 1 must begin after at least one record and inside the list, or the lengths computed
    // below would be empty or wrap around.
    if (first1 == 0 || first1 > Count()) {
        *error = "phase 1 starts at " + std::to_string(first1);
        return false;
    }
    // Keeps phase 0's writes to texture registers apart from the registers it reads, so a write
    // does not change what a later record of the same phase sees.
    m.SeparateFetchSlots = true;
    std::vector<psp::Vec4> next;
    for (uint32_t k = 0; k < first1; ++k) {
        if (!psp::RunPsProgram(&w->list[k], 1, &m, error))
            return false;
        const uint32_t w0 = w->list[k].Word0;
        // The low six bits name the destination. Those below the texture registers are
        // temporaries, which do not cross into phase 1, so they are passed over.
        const uint32_t dst = Bits(w0, 0, 6);
        if (dst < FFPS_REG_TEXTURE)
            continue;
        const psp::Vec4 value = m.Fetch[dst - FFPS_REG_TEXTURE];
        // With bit 6 set the value itself is handed on. Otherwise the value is a pair of
        // coordinates, and the sample taken there is handed on. Both go into the same list,
        // because the order of the writes decides the register in phase 1.
        if (Bits(w0, 6, 1) != 0) {
            next.push_back(value); // the carry register
            continue;
        }
        const uint32_t n = dst - FFPS_REG_TEXTURE;
        // Fetch words from index 8 on describe the dependent fetches, one for each destination
        // register, and bits 9 to 11 of such a word name the stage whose texture is sampled.
        if (8 + n >= kFetchArray) {
            *error = "dependent fetch " + std::to_string(n) + " outside the fetch array";
            return false;
        }
        const uint32_t stage = Bits(w->fetch[8 + n], 9, 3);
        next.push_back(ToVec(FixtureSample(stage, value[0], value[1])));
    }
    // Temporaries and old texture registers become undefined again, so phase 1 can use only what
    // phase 0 handed on: the first write lands in texture register 0, the second in register 1,
    // and so on.
    for (psp::Vec4& t : m.Temp)
        t = {undefined, undefined, undefined, undefined};
    for (psp::Vec4& t : m.Texture)
        t = {undefined, undefined, undefined, undefined};
    for (size_t k = 0; k < next.size() && k < 64; ++k)
        m.Texture[k] = next[k];
    if (!psp::RunPsProgram(&w->list[first1], Count() - first1, &m, error))
        return false;
    *out = m.Temp[0];
    return true;
}

::testing::AssertionResult FfPsNumericTest::Matches(const std::vector<NumericStage>& stages, uint32_t seed,
                                                    uint32_t pixels) {
    // Direct3D defines no alpha for the colour-only operations (MODULATEALPHA_ADDCOLOR to
    // MODULATEINVCOLOR_ADDALPHA) as alpha operation: alpha is not compared after one.
    uint32_t channels = 4;
    // One such stage drops alpha for the whole comparison, as its undefined alpha can flow into
    // later stages. A dot-product colour operation supplies alpha itself, so that stage is exempt.
    for (const NumericStage& s : stages)
        if (s.ops.alphaOp >= D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE &&
            s.ops.alphaOp <= D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE && s.ops.colourOp != D3DTOP_DOTPRODUCT3_VALUE)
            channels = 3;
    std::mt19937 rng(seed);
    for (uint32_t n = 0; n < pixels; ++n) {
        cascade::Pixel p{RandomColour(rng), RandomColour(rng), RandomColour(rng)};
        std::vector<cascade::Stage> reference;
        std::vector<psp::Vec4> raw(stages.size()), coordinates(stages.size()), borders(stages.size());
        bool nearEdge = false;
        for (uint32_t i = 0; i < stages.size(); ++i) {
            cascade::Stage s = stages[i].ops;
            RandomTexel(stages[i].kind, rng, &raw[i], &s.texture);
            // Coordinates in [-0.5, 1.5): outside the unit range a border-addressed one reads the border colour.
            const double u = 2 * Uniform(rng) - 0.5, v = 2 * Uniform(rng) - 0.5;
            const cascade::Colour border = RandomColour(rng);
            // The projected coordinates are multiplied by q so that the program's division
            // restores u and v: u = 0.6 with q = 1.5 is delivered as 0.9 and 1.5. Keeping q at 0.5
            // or more avoids a division near zero.
            const double q = 0.5 + 1.5 * Uniform(rng);
            coordinates[i] = stages[i].projected ? psp::Vec4{static_cast<float>(u * q), static_cast<float>(v * q),
                                                             static_cast<float>(q), 0.5f}
                                                 : psp::Vec4{static_cast<float>(u), static_cast<float>(v), 0.5f, 0.5f};
            borders[i] = ToVec(border);
            const auto outside = [](double x) { return x < 0 || x > 1; };
            // Within 0.001 of an edge, float rounding in the program could put a coordinate on the
            // other side from the double used here, and the two would rightly choose different
            // colours.
            const auto close = [](double x) { return std::fabs(x) < 1e-3 || std::fabs(x - 1) < 1e-3; };
            const uint32_t mask = stages[i].borderMask;
            if (((mask & 1) != 0 && close(u)) || ((mask & 2) != 0 && close(v)))
                nearEdge = true;
            if (((mask & 1) != 0 && outside(u)) || ((mask & 2) != 0 && outside(v))) {
                if (stages[i].averagedBorder)
                    for (uint32_t ch = 0; ch < 4; ++ch)
                        s.texture[ch] = (s.texture[ch] + border[ch]) / 2;
                else
                    s.texture = border;
            }
            // Applied after the border choice, so a border colour is linearised too; alpha stays
            // as it is.
            if (stages[i].srgb)
                for (uint32_t ch = 0; ch < 3; ++ch)
                    s.texture[ch] = SrgbToLinear(s.texture[ch]);
            s.constant = RandomColour(rng);
            reference.push_back(s);
        }
        // A stage after a bump stage samples its texture at the perturbed coordinates.
        for (uint32_t i = 1; i < stages.size(); ++i) {
            // A separate pass in ascending order, because a bump stage's own sample may itself
            // have been replaced by a bump stage before it, and the next perturbation must start
            // from that final value.
            const NumericStage& bump = stages[i - 1];
            if (!IsBump(bump.ops.colourOp))
                continue;
            const cascade::Colour& d = reference[i - 1].texture;
            const std::array<double, 4>& mat = bump.bumpMatrix;
            // The bump sample's first two channels are signed, so they shift the coordinates
            // either way. With an identity matrix and a sample of (-0.5, 0.25), u drops by 0.5 and
            // v rises by 0.25.
            const double u = coordinates[i][0] + mat[0] * d[0] + mat[2] * d[1];
            const double v = coordinates[i][1] + mat[1] * d[0] + mat[3] * d[1];
            cascade::Colour t = FixtureSample(i, u, v);
            const auto outside = [](double x) { return x < 0 || x > 1; };
            const auto close = [](double x) { return std::fabs(x) < 1e-3 || std::fabs(x - 1) < 1e-3; };
            const uint32_t mask = stages[i].borderMask;
            if (((mask & 1) != 0 && close(u)) || ((mask & 2) != 0 && close(v)))
                nearEdge = true;
            if (((mask & 1) != 0 && outside(u)) || ((mask & 2) != 0 && outside(v)))
                t = cascade::Colour{borders[i][0], borders[i][1], borders[i][2], borders[i][3]};
            if (bump.ops.colourOp == D3DTOP_BUMPENVMAPLUMINANCE_VALUE) {
                // The luminance is clamped before it scales all four channels, alpha included. A
                // channel of 0.8 with scale 0.5 and offset 0.25 gives a factor of 0.65.
                const double l = std::clamp(d[2] * bump.luminanceScale + bump.luminanceOffset, 0.0, 1.0);
                for (double& x : t)
                    x *= l;
            }
            reference[i].texture = t;
        }
        // The stage constants are per setup; the pixel draws them anew, so the native side reads the same.
        std::vector<NumericStage> withConstants = stages;
        for (uint32_t i = 0; i < stages.size(); ++i)
            withConstants[i].ops.constant = reference[i].constant;
        // Skipped only after all draws are made, so the following pixels are the same whether or
        // not this one is compared. Skipped pixels are not replaced.
        if (nearEdge)
            continue;
        const cascade::Colour expected = cascade::RunCascade(reference, p);
        psp::Vec4 got{};
        std::string error;
        const bool ran = RunNative(withConstants, p, raw, coordinates, borders, &got, &error);
        bool same = ran;
        for (uint32_t ch = 0; ch < channels && same; ++ch) {
            // The reference saturates each stage, while the program may leave its final value
            // unclamped in the temporary, so the clamp happens here before comparing.
            const double v = std::clamp(static_cast<double>(got[ch]), 0.0, 1.0);
            same = !std::isnan(got[ch]) && std::fabs(v - expected[ch]) <= kTolerance;
        }
        if (!same) {
            std::ostringstream os;
            // The seed and pixel number identify the draw, and the reference stages already hold
            // the final textures and constants, so the message together with the listing is enough
            // to trace the failing pixel by hand.
            os << "seed " << seed << ", pixel " << n << (ran ? "" : ", the interpreter stopped: " + error) << "\n"
               << cascade::DescribeStages(reference) << "diffuse " << p.diffuse[0] << " " << p.diffuse[1] << " "
               << p.diffuse[2] << " " << p.diffuse[3] << "\nexpected " << expected[0] << " " << expected[1] << " "
               << expected[2] << " " << expected[3] << "\ngot      " << got[0] << " " << got[1] << " " << got[2] << " "
               << got[3] << "\n"
               << Listing();
            return ::testing::AssertionFailure() << os.str();
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace orx_test
