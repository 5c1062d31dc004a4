// The geometry of resampled render targets: a target drawn into a larger companion through a rotating,
// enlarging transform and resolved back by a small pixel program that averages several fetches. One query
// answers the mode choice, the companion's size, the transform (as constants or coefficients), the bounds and
// weights of a rectangle, a plane re-expressed over companion coordinates, the split of a tall half-size
// resolve into two passes, and the resolve program. The resample-size slot of resource creation uses it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kApplicationTallScaled = 296; // takes the scaled modes for targets taller than 512
constexpr uint32_t kTallTarget = 512;
constexpr uint32_t kFlagsHalfGrid = 0x6; // chooser flag bits that turn mode 1 into the half-size grid
constexpr uint32_t kGamePatchNoWeights = 0x8000;
constexpr uint32_t kFirstWeightedRevision = 3;
constexpr uint32_t kSplitNone = 1, kSplitUpper = 2, kSplitLower = 3;
constexpr uint32_t kFilterPoint = 1, kFilterLinear = 2;
constexpr uint32_t kSurfaceAttributeResampleMode = 27;

// A query word can be wider than 32 bits; the float sits in its low half, and W writes it back
// with the upper half zero.
float F(uintptr_t w) {
    return std::bit_cast<float>(static_cast<uint32_t>(w));
}
uintptr_t W(float f) {
    return std::bit_cast<uint32_t>(f);
}
// The step through uint32_t stops sign extension: -1 is stored as 0xFFFFFFFF even in a 64-bit
// word, and AsInt cuts back to 32 bits to read -1 again.
uintptr_t I(int32_t v) {
    return static_cast<uint32_t>(v);
}
int32_t AsInt(uintptr_t w) {
    return static_cast<int32_t>(static_cast<uint32_t>(w));
}

// Answers 0 without limits. ChooseMode then sends a non-empty target to a scaled mode, which
// ResampleTransform refuses for a zero limit.
uint32_t MaxTextureSize(const HAL_CONTEXT* hal) {
    return hal && hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_MAX_TEXTURE_SIZE] : 0;
}

const HW_GPU_INFO* FirstGpu(const HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
}

// ---- the resolve programs: pixel shader 2.0 token streams
namespace ps {
constexpr uint32_t kVersion = 0xFFFF0200;
constexpr uint32_t kEnd = 0x0000FFFF;
// Bits 24 to 27 of an instruction word count the words after it, so each Put list below must be
// one longer than that count: kDef announces 5 and is written as 6.
constexpr uint32_t kDcl = 0x0200001F, kDef = 0x05000051, kTexld = 0x03000042, kMul = 0x03000005;
constexpr uint32_t kMad = 0x04000004, kAdd = 0x03000002, kMov = 0x02000001;
constexpr uint32_t kUsageTexcoord = 0x80000000, kUsage2D = 0x90000000;
constexpr uint32_t kDestTemp = 0x800F0000, kDestTexcoord = 0xB00F0000, kDestSampler = 0xA00F0800;
constexpr uint32_t kDestConst = 0xA00F0000, kDestColour = 0x800F0800;
constexpr uint32_t kSrcTemp = 0x80E40000, kSrcTexcoord = 0xB0E40000, kSrcSampler = 0xA0E40800, kSrcConst = 0xA0E40000;

// Appends words to an array of exactly N. In a constant evaluation a write past the end does not
// compile, so a stream that is too long is caught here.
template <size_t N> struct Stream {
    std::array<uint32_t, N> words{};
    size_t n = 0;
    constexpr void Put(std::initializer_list<uint32_t> list) {
        for (uint32_t w : list)
            words[n++] = w;
    }
    constexpr void DclTexcoord(uint32_t t) { Put({kDcl, kUsageTexcoord, kDestTexcoord | t}); }
    constexpr void DclSampler() { Put({kDcl, kUsage2D, kDestSampler}); }
    // The value goes into all four components, so that colour and alpha get the same weight.
    constexpr void Def(uint32_t c, float v) {
        const uint32_t b = std::bit_cast<uint32_t>(v);
        Put({kDef, kDestConst | c, b, b, b, b});
    }
    constexpr void Texld(uint32_t r, uint32_t src, bool fromTemp) {
        Put({kTexld, kDestTemp | r, (fromTemp ? kSrcTemp : kSrcTexcoord) | src, kSrcSampler});
    }
    constexpr void MulConst(uint32_t r, uint32_t c) { Put({kMul, kDestTemp | r, kSrcTemp | r, kSrcConst | c}); }
    // Adds temp r times the constant to r0, the running sum. r0 must already hold a weighted
    // value, which is why MulConst(0, c) comes first.
    constexpr void MadInto0(uint32_t r, uint32_t c) {
        Put({kMad, kDestTemp | 0, kSrcTemp | r, kSrcConst | c, kSrcTemp | 0});
    }
    constexpr void AddTexcoordConst(uint32_t r, uint32_t t, uint32_t c) {
        Put({kAdd, kDestTemp | r, kSrcTexcoord | t, kSrcConst | c});
    }
    constexpr void Out() { Put({kMov, kDestColour, kSrcTemp | 0}); }
};

// n samples from t0.. on s0, each weighted by constant c (value v); extra fetches at t0 + c0.
template <size_t N> constexpr std::array<uint32_t, N> Average(uint32_t samples, uint32_t c, float v, uint32_t extra) {
    // The length is 13 + 12 * samples + 13 * extra words. For 8 samples and 2 extra fetches that
    // is 13 + 96 + 26 = 135, the N of kResolveTen.
    Stream<N> s;
    s.Put({kVersion});
    s.Def(c, v);
    for (uint32_t t = 0; t < samples; ++t)
        s.DclTexcoord(t);
    s.DclSampler();
    for (uint32_t t = 0; t < samples; ++t)
        s.Texld(t, t, false);
    // The first sample is scaled in place to start the sum in r0; without this step it would enter
    // the average at full weight.
    s.MulConst(0, c);
    for (uint32_t r = 1; r < samples; ++r)
        s.MadInto0(r, c);
    // Pixel shader 2.0 has eight texture coordinate registers, so fetches beyond the eighth
    // compute their coordinate in a temp. The offset is read from c0, which the stream does not
    // define when the weight sits in another constant; it has to be set before the draw.
    for (uint32_t k = 0; k < extra; ++k) {
        const uint32_t r = samples + k;
        s.AddTexcoordConst(r, 0, 0);
        s.Texld(r, r, true);
        s.MadInto0(r, c);
    }
    s.Out();
    s.Put({kEnd});
    if (s.n != N)
        throw "resolve program length"; // not constant: a wrong length does not compile
    return s.words;
}

// One plain fetch written out without a weight: 1 + 3 + 3 + 4 + 3 + 1 = 15 words, which fill the
// array exactly.
constexpr std::array<uint32_t, 15> Single() {
    Stream<15> s;
    s.Put({kVersion});
    s.DclTexcoord(0);
    s.DclSampler();
    s.Texld(0, 0, false);
    s.Out();
    s.Put({kEnd});
    return s.words;
}
} // namespace ps

// The weight times the number of fetches is 1 in each averaging program (2 * 0.5, 5 * 0.2, 10 *
// 0.1), so a flat colour keeps its brightness. Change both together. The ten-fetch program keeps
// its weight in c2 because c0 carries the offset of the extra fetches.
constexpr auto kResolveTwo = ps::Average<37>(2, 0, 0.5f, 0);
constexpr auto kResolveFive = ps::Average<73>(5, 0, 0.2f, 0);
constexpr auto kResolveTen = ps::Average<135>(8, 2, 0.1f, 2);
constexpr auto kResolveOne = ps::Single();

// Entry i of an X table and entry i of its Y table form one offset; each table has as many entries
// as its program declares texture coordinates.
constexpr float kOffsetsTwoX[] = {0.0f, -0.5f};
constexpr float kOffsetsTwoY[] = {0.0f, 0.5f};
constexpr float kOffsetsFiveX[] = {0.0f, 1.0f, 0.0f, -1.0f, 0.0f};
constexpr float kOffsetsFiveY[] = {0.0f, 0.0f, 1.0f, 0.0f, -1.0f};
constexpr float kOffsetsTenX[] = {0.5f, -0.5f, -0.5f, 1.5f, 0.5f, -1.5f, -0.5f, -0.5f};
constexpr float kOffsetsTenY[] = {-0.5f, 0.5f, -0.5f, -0.5f, 1.5f, 0.5f, -1.5f, 1.5f};
constexpr float kExtraTen[] = {0.0f, 1.0f};
constexpr float kOffsetsOne[] = {0.0f};

// One row of the resolve query. The pointers lead to static tables that live as long as the
// process, so a caller may keep them but must not free or write them. dwords counts the version
// and end words too and must match the token array.
struct ResolveProgram {
    uint32_t samples;
    const float* x;
    const float* y;
    uint32_t extraCount;
    const float* extra;
    uint32_t id;
    const uint32_t* tokens;
    uint32_t dwords;
    uint32_t filter;
};

// Modes 1 and 7 share the two-sample program. The scaled modes 4 to 6 use one linear fetch, which
// leaves the blending to the sampler, while the averaging programs use point fetches so that their
// own weights decide the result.
const ResolveProgram* ProgramFor(uint32_t mode) {
    static const ResolveProgram kTwo{2,    kOffsetsTwoX,       kOffsetsTwoY, 0,           nullptr,
                                     0x37, kResolveTwo.data(), 37,           kFilterPoint};
    static const ResolveProgram kFive{5,  kOffsetsFiveX, kOffsetsFiveY, 0, nullptr, 0x38, kResolveFive.data(),
                                      73, kFilterPoint};
    static const ResolveProgram kTen{8,    kOffsetsTenX,       kOffsetsTenY, 1,           kExtraTen,
                                     0x39, kResolveTen.data(), 135,          kFilterPoint};
    static const ResolveProgram kOne{1,  kOffsetsOne,  kOffsetsOne, 0, nullptr, 0x3a, kResolveOne.data(),
                                     15, kFilterLinear};
    switch (mode) {
        case 1:
        case 7:
            return &kTwo;
        case 2:
            return &kFive;
        case 3:
            return &kTen;
        case 4:
        case 5:
        case 6:
            return &kOne;
        default:
            return nullptr;
    }
}

// Clears the outputs and fills them for one mode. False means an unknown mode, or a scaled mode
// with an empty target or no texture limit.
bool Transform(HAL_CONTEXT* hal, uint32_t mode, uint32_t width, uint32_t height, RESAMPLE_TRANSFORM* t) {
    *t = RESAMPLE_TRANSFORM{mode, width, height, 0, 0, 0, 0, 0, 0, 0, 0};
    return ResampleTransform(hal, t) == RE_OK;
}

// The companion's start moves down by `rows` rows, both rounded up to whole tiles.
void AdvanceCompanion(HAL_CONTEXT* hal, HAL_SURFACE* companion, uint32_t rows) {
    // Without GPU information both units stay 1 and nothing is rounded.
    uint32_t tileRows = 1, tileWidthBytes = 1;
    const HW_GPU_INFO* gpu = FirstGpu(hal);
    // Clamped so that the index stays within the table's range for bytes per pixel.
    const uint32_t b = std::min<uint32_t>(companion->BytesPerPixel, HW_TILE_BYTES_PER_PIXEL_MAX);
    if (gpu) {
        // A zero table entry becomes 1, since both values are divisors below.
        tileRows = std::max(gpu->TileTable[HW_TILE_ROWS + b], 1u);
        tileWidthBytes = std::max(gpu->TileTable[HW_TILE_WIDTH_BYTES + b], 1u);
    }
    // Example: 100 rows with 16-row tiles become 112, and a pitch of 1000 bytes with 256-byte
    // tiles becomes 1024, so the start moves by 114688 bytes. The 64-bit arithmetic keeps the
    // rounding from wrapping.
    const uint64_t r = (uint64_t{rows} + tileRows - 1) / tileRows * tileRows;
    const uint64_t pitch = (uint64_t{companion->AlignedPitch} + tileWidthBytes - 1) / tileWidthBytes * tileWidthBytes;
    // The surface is changed in place, so a second call would move it again. Split therefore
    // advances it once, in the pass that draws the lower part.
    companion->AlignedAddress += static_cast<uintptr_t>(r * pitch);
}

// x moved on the other side in proportion to a move of the target side's edge from `from` to `to`.
int32_t InProportion(const RECT& target, const RECT& other, int32_t from, int32_t to, int32_t otherEdge) {
    // Example: target 0 to 3000, other side 0 to 1500, edge moved from 3000 to 2048: 1500 - 952 *
    // 1500 / 3000 = 1024. An empty target span leaves the other edge alone instead of dividing by
    // zero.
    const int64_t span = int64_t{target.right} - target.left;
    if (span == 0)
        return otherEdge;
    return static_cast<int32_t>(otherEdge + (int64_t{to} - from) * (int64_t{other.right} - other.left) / span);
}

// In the half-size mode target column x lands at companion row 2x, so a wide target gives a
// companion taller than the limit. Split cuts the target at column limit / 2, which is companion
// row limit, and trims both rectangles and the companion surface for one pass. Word 4 answers the
// part, word 10 whether another call is needed and word 11 whether the split applies.
uint32_t Split(HAL_CONTEXT* hal, RESAMPLE_QUERY* q, uint32_t limit) {
    uintptr_t* w = q->Words;
    const RECT* target = reinterpret_cast<const RECT*>(w[5]);
    const RECT* other = reinterpret_cast<const RECT*>(w[6]);
    RECT* outTarget = reinterpret_cast<RECT*>(w[7]);
    RECT* outOther = reinterpret_cast<RECT*>(w[8]);
    HAL_SURFACE* companion = reinterpret_cast<HAL_SURFACE*>(w[9]);
    if (!target || !other || !outTarget || !outOther || !companion)
        return RE_BAD_REQUEST;
    // Read before word 4 is overwritten with the answer. It is 0 on the first call and kSplitLower
    // on the second; kSplitUpper is an answer and is refused as an input when a split applies.
    const uint32_t state = static_cast<uint32_t>(w[4]);
    *outTarget = *target;
    *outOther = *other;
    w[10] = 0;
    w[11] = 0;
    if (w[1] != RESAMPLE_MODE_ROTATED_HALF || 2 * uint64_t{w[2]} <= limit) {
        w[4] = kSplitNone;
        return RE_OK;
    }
    w[11] = 1;
    // With a limit of 4096 the cut is at column 2048.
    const int32_t half = static_cast<int32_t>(limit / 2);
    if (state == 0) {
        if (2 * int64_t{target->right} <= limit) {
            w[4] = kSplitUpper;
            companion->Height = limit;
        } else if (2 * int64_t{target->left} >= limit) {
            w[4] = kSplitLower;
            // The lower part starts limit rows into the companion, so its start moves there and
            // its height loses the same number of rows.
            AdvanceCompanion(hal, companion, limit);
            companion->Height = companion->Height > limit ? companion->Height - limit : 0;
        } else {
            // Straddles the half: this pass draws the upper part, the next call the lower.
            w[4] = kSplitUpper;
            // Tells the caller to call again with kSplitLower and the whole rectangles, and with
            // the companion's full height in word 12.
            w[10] = 1;
            companion->Height = limit;
            // The other rectangle is worked out before the target's edge moves, so the result also
            // holds when the output rectangles are the input ones.
            outOther->right = InProportion(*target, *other, target->right, half, other->right);
            outTarget->right = half;
        }
        return RE_OK;
    }
    if (state == kSplitLower) {
        // The full height has to come from the caller because the upper pass has set
        // companion->Height to the limit. For a 3000-wide target and a limit of 4096 it is 6000,
        // which leaves 1904 rows.
        const uint32_t full = static_cast<uint32_t>(w[12]);
        companion->Height = full > limit ? full - limit : 0;
        outOther->left = InProportion(*target, *other, target->left, half, other->left);
        outTarget->left = half;
        AdvanceCompanion(hal, companion, limit);
        return RE_OK;
    }
    return RE_BAD_REQUEST;
}

// Picks the mode that fits the device. With a limit of 4096, mode 2 at 1600 x 1200 needs 4400 x
// 4000 and becomes scaled mode 5. Mode 1 at 1920 x 2400 needs 4320 x 4320 and becomes the
// half-size grid of 2400 x 3840.
uint32_t ChooseMode(HAL_CONTEXT* hal, RESAMPLE_QUERY* q) {
    uintptr_t* w = q->Words;
    const uint32_t requested = static_cast<uint32_t>(w[1]);
    const uint32_t width = static_cast<uint32_t>(w[2]), height = static_cast<uint32_t>(w[3]);
    const uint32_t limit = MaxTextureSize(hal);
    if (requested < 1 || requested > 3)
        return RE_BAD_REQUEST;
    uint32_t mode = requested;
    RESAMPLE_TRANSFORM t;
    if (hal->ApplicationId == kApplicationTallScaled && height > kTallTarget) {
        // Modes 4 to 6 are modes 1 to 3 with the same enlargement, scaled to the texture limit.
        mode = requested + 3;
    } else if (!Transform(hal, requested, width, height, &t)) {
        return RE_BAD_REQUEST;
    } else if (t.ResampledWidth > limit || t.ResampledHeight > limit) {
        // The same limit stands for the largest texture width and height.
        if (requested == 1 && 2 * uint64_t{width} < limit && height < limit)
            mode = RESAMPLE_MODE_ROTATED_HALF;
        else
            mode = requested + 3;
    }
    // Both flag bits must be set, and a mode already changed above is left alone. The new size is
    // not checked against the limit: 3000 x 1000 fits mode 1 under 4096 but has 6000 half-grid
    // rows, which Split divides into two passes.
    if (mode == 1 && (w[4] & kFlagsHalfGrid) == kFlagsHalfGrid)
        mode = RESAMPLE_MODE_ROTATED_HALF;
    w[5] = mode;
    return RE_OK;
}

// Takes the rectangle in words 4 to 7 (left, top, right, bottom; right and bottom exclusive) and
// answers bounds in words 8 to 11, weights in 12 to 15, the transformed corners in 16 to 19 and
// the weight switch in 20.
uint32_t Bounds(HAL_CONTEXT* hal, RESAMPLE_QUERY* q, const RESAMPLE_TRANSFORM& t) {
    uintptr_t* w = q->Words;
    const int32_t left = AsInt(w[4]), top = AsInt(w[5]), right = AsInt(w[6]), bottom = AsInt(w[7]);
    const float height = static_cast<float>(t.Height);
    if (t.Mode == RESAMPLE_MODE_ROTATED_HALF) {
        // The quarter turn swaps the axes, and the upper bounds are inclusive. With height 600 the
        // rectangle 10, 20, 110, 70 gives columns 530 to 579 and rows 20 to 219.
        w[8] = W(height - static_cast<float>(bottom));
        w[9] = W(2.0f * static_cast<float>(left));
        w[10] = W(height - 1.0f - static_cast<float>(top));
        w[11] = W(2.0f * static_cast<float>(right) - 1.0f);
        for (uint32_t i = 12; i <= 20; ++i)
            w[i] = 0;
        return RE_OK;
    }
    if (t.Mode < 1 || t.Mode > 6)
        return RE_BAD_REQUEST;
    const HW_GPU_INFO* gpu = FirstGpu(hal);
    // The switch in word 20 is off when the game patch bit is set or on early revisions of the
    // marked chip types. The weights are written all the same, so a reader has to check word 20.
    const bool noWeights = (hal->GamePatch[0] & kGamePatchNoWeights) != 0 ||
                           (gpu && UmdChipTraits(gpu->Head.ChipType).EarlyRevisionsUnweighted &&
                            gpu->Head.Revision < kFirstWeightedRevision);
    w[20] = noWeights ? 0 : 1;
    // For modes 1 to 6 these bounds cover the whole companion whatever the rectangle is; the
    // rectangle shows up in words 16 to 19.
    w[8] = W(0.0f);
    w[9] = W(0.0f);
    w[10] = W(static_cast<float>(t.ResampledWidth) - 1.0f);
    w[11] = W(static_cast<float>(t.ResampledHeight) - 1.0f);
    static constexpr uint32_t kInner[] = {64, 128, 192}, kOuter[] = {0, 128, 171};
    // A scaled mode takes the weights of its unscaled partner: modes 2 and 5 both give index 1.
    const uint32_t k = (t.Mode - 1) % 3;
    w[13] = w[14] = kInner[k];
    w[12] = w[15] = kOuter[k];
    // Pixel centres lie on whole coordinates, so edges are half a pixel lower. B is negative,
    // which makes left-bottom the corner with the smallest companion x and right-top the one with
    // the largest.
    const float x0 = static_cast<float>(left) - 0.5f, y0 = static_cast<float>(bottom) - 0.5f;
    const float x1 = static_cast<float>(right) - 0.5f, y1 = static_cast<float>(top) - 0.5f;
    // Example: mode 1 on a whole 640 x 480 target gives -0.5, clamped to 0, then 483.5 / 4 = 120,
    // 1119 and 643.5 / 4 = 160. The y values count groups of four rows, plus one.
    w[16] = I(static_cast<int32_t>(std::max(t.A * x0 + t.B * y0 + t.E, 0.0f)));
    w[17] = I(static_cast<int32_t>((t.C * x0 + t.D * y0 + t.F + 4.0f) * 0.25f));
    w[18] = I(static_cast<int32_t>(t.A * x1 + t.B * y1 + t.E));
    w[19] = I(static_cast<int32_t>((t.C * x1 + t.D * y1 + t.F + 4.0f) * 0.25f));
    return RE_OK;
}

} // namespace

// Fills the size and coefficients from Mode, Width and Height. Modes 4 to 6 also need the
// context's texture limit, the others do not use the context.
uint32_t ResampleTransform(HAL_CONTEXT* hal, RESAMPLE_TRANSFORM* t) {
    if (!t)
        return RE_BAD_REQUEST;
    const uint32_t width = t->Width, height = t->Height;
    const float h = static_cast<float>(height);
    switch (t->Mode) {
        case 1:
        case 2:
        case 3: {
            const uint32_t m = t->Mode;
            const float fm = static_cast<float>(m);
            t->A = fm, t->B = -1.0f, t->C = 1.0f, t->D = fm;
            // The shift brings the turned target back to positive coordinates: pixel (0, height -
            // 1) lands at x = m / 2 and pixel (0, 0) at y = m / 2.
            t->E = fm / 2.0f + h - 1.0f, t->F = fm / 2.0f;
            // The size is the box around the turned rectangle: mode 2 at 640 x 480 gives 1760 x
            // 1600.
            t->ResampledWidth = m * width + height;
            t->ResampledHeight = m * height + width;
            return RE_OK;
        }
        case 4:
        case 5:
        case 6: {
            const uint32_t k = t->Mode - 3;
            const float fk = static_cast<float>(k);
            const uint32_t limit = MaxTextureSize(hal);
            const uint64_t wide = uint64_t{k} * width + height, tall = uint64_t{k} * height + width;
            // With k at least 1, wide is zero just when width and height both are, so this also
            // keeps the division by tall from meeting a zero.
            if (wide == 0 || limit == 0)
                return RE_BAD_REQUEST;
            float s;
            // The longer side is set to the limit and the shorter one follows, rounded down. With
            // k = 2, limit 4096 and a 3000 x 2192 target the box is 8192 x 7384, s is 0.5 and the
            // result 4096 x 3692. s can exceed 1, so a small target is enlarged up to the limit.
            if (wide >= tall) {
                s = static_cast<float>(limit) / static_cast<float>(wide);
                t->ResampledWidth = limit;
                t->ResampledHeight = static_cast<uint32_t>(static_cast<float>(tall) * s);
            } else {
                s = static_cast<float>(limit) / static_cast<float>(tall);
                t->ResampledHeight = limit;
                t->ResampledWidth = static_cast<uint32_t>(static_cast<float>(wide) * s);
            }
            t->A = fk * s, t->B = -s, t->C = s, t->D = fk * s;
            // The offsets scale about pixel corners, hence the half pixels added and taken off. At
            // s = 1 they equal those of modes 1 to 3.
            t->E = fk * s / 2.0f - 0.5f + s * (h - 0.5f);
            t->F = s / 2.0f - 0.5f + fk * s / 2.0f;
            return RE_OK;
        }
        case RESAMPLE_MODE_ROTATED_HALF:
            // A quarter turn with x doubled: in a target 600 high, pixel (0, 0) lands at
            // (599.0625, 0.5).
            t->A = 0.0f, t->B = -1.0f, t->C = 2.0f, t->D = 0.0f;
            t->E = h - 0.9375f, t->F = 0.5f;
            t->ResampledWidth = height;
            t->ResampledHeight = 2 * width;
            return RE_OK;
        default:
            return RE_BAD_REQUEST;
    }
}

uint32_t QueryResampleGeometry(HAL_CONTEXT* hal, RESAMPLE_QUERY* q) {
    if (!hal || !q)
        return RE_BAD_REQUEST;
    uintptr_t* w = q->Words;
    const uint32_t kind = static_cast<uint32_t>(w[0]);
    const uint32_t mode = static_cast<uint32_t>(w[1]);
    // This kind and the next two are answered before the transform is computed: the choice takes a
    // requested level of 1 to 3 in word 1, and the split and the program need no transform.
    if (kind == RESAMPLE_QUERY_CHOOSE_MODE)
        return ChooseMode(hal, q);
    if (kind == RESAMPLE_QUERY_SPLIT)
        return Split(hal, q, MaxTextureSize(hal));
    if (kind == RESAMPLE_QUERY_RESOLVE_PROGRAM) {
        const ResolveProgram* p = ProgramFor(mode);
        if (!p)
            return RE_BAD_REQUEST;
        w[4] = p->samples;
        w[5] = reinterpret_cast<uintptr_t>(p->x);
        w[6] = reinterpret_cast<uintptr_t>(p->y);
        w[7] = p->extraCount;
        w[8] = reinterpret_cast<uintptr_t>(p->extra);
        w[9] = p->id;
        w[10] = reinterpret_cast<uintptr_t>(p->tokens);
        w[11] = p->dwords;
        w[12] = p->filter;
        return RE_OK;
    }
    if (kind < RESAMPLE_QUERY_CHOOSE_MODE || kind > RESAMPLE_QUERY_COEFFICIENTS)
        return RE_BAD_REQUEST;
    RESAMPLE_TRANSFORM t;
    // The remaining kinds share this check, so a bad mode is refused before an output word is
    // written.
    if (!Transform(hal, mode, static_cast<uint32_t>(w[2]), static_cast<uint32_t>(w[3]), &t))
        return RE_BAD_REQUEST;
    switch (kind) {
        case RESAMPLE_QUERY_SIZE:
            w[4] = t.ResampledWidth;
            w[5] = t.ResampledHeight;
            return RE_OK;
        case RESAMPLE_QUERY_SHADER_CONSTANTS: {
            // Three constants of four components. The result is (x, y) times the first, plus (y,
            // x) times the second, plus the third, which is why D stands beside A and C beside B.
            const float rows[12] = {t.A, t.D, 1.0f, 1.0f, t.B, t.C, 0.0f, 0.0f, t.E, t.F, 0.0f, 0.0f};
            for (uint32_t i = 0; i < 12; ++i)
                w[4 + i] = W(rows[i]);
            return RE_OK;
        }
        case RESAMPLE_QUERY_BOUNDS:
            return Bounds(hal, q, t);
        case RESAMPLE_QUERY_PLANE: {
            const float gx = F(w[4]), gy = F(w[5]), z0 = F(w[6]);
            // Inverts the transform so that the plane gx * x + gy * y + z0 gives the same value at
            // the companion position. Example: mode 1, height 480, gx = 1, gy = 0, z0 = 0 gives
            // slopes 0.5 and 0.5 and constant -240; pixel (0, 0) lands at (479.5, 0.5), where the
            // sum is 0 again.
            const float det = t.A * t.D - t.C * t.B;
            if (det == 0.0f)
                return RE_BAD_REQUEST;
            w[7] = W((t.D * gx - t.C * gy) / det);
            w[8] = W((t.A * gy - t.B * gx) / det);
            w[9] = W(((t.B * t.F - t.D * t.E) * gx + (t.C * t.E - t.A * t.F) * gy) / det + z0);
            return RE_OK;
        }
        case RESAMPLE_QUERY_COEFFICIENTS: {
            // In the lower pass the companion begins limit rows further down, so y is lowered by
            // as much. With a limit of 4096, column 2048 lands at 4096.5 - 4096 = 0.5.
            const float f = (mode == RESAMPLE_MODE_ROTATED_HALF && w[4] == kSplitLower)
                                ? t.F - static_cast<float>(MaxTextureSize(hal))
                                : t.F;
            // The order is by column (A, C, then B, D, then E, F), unlike the member order. Output
            // starts at word 5 because word 4 carries the split part in.
            const float values[6] = {t.A, t.C, t.B, t.D, t.E, f};
            for (uint32_t i = 0; i < 6; ++i)
                w[5 + i] = W(values[i]);
            return RE_OK;
        }
        default:
            return RE_BAD_REQUEST;
    }
}

uint32_t ResourceEngineGetResampleSize(HAL_CONTEXT* hal, RESAMPLE_SIZE_REQUEST* request) {
    if (!hal || !request || !request->Descriptor)
        return RE_BAD_REQUEST;
    const MULTISAMPLE_DESC* d = request->Descriptor;
    if ((d->Flags & MULTISAMPLE_RESAMPLE) == 0)
        return RE_BAD_REQUEST;
    // The level of the descriptor's kind and sub-kind.
    const uint32_t kind = d->Mode & 0x1F, sub = (d->Mode >> 5) & 0x7;
    // Example: Mode 0x41 has kind 1 and sub-kind 2, which gives level 3. Kind 0 means no
    // multisampling and is refused with the unlisted kinds.
    uint32_t level;
    if (kind == 1 && sub <= 2)
        level = sub + 1;
    else if (kind == 2)
        level = 1;
    else if (kind >= 3 && kind <= 5)
        level = 2;
    else if (kind >= 6 && kind <= 10)
        level = 3;
    else
        return RE_BAD_REQUEST;
    // Set before the choice and again after it, so a surface whose query is refused is left with
    // the requested level.
    if (request->Surface)
        SetSurfaceAttribute(request->Surface, kSurfaceAttributeResampleMode, level);

    RESAMPLE_QUERY q{};
    q.Words[0] = RESAMPLE_QUERY_CHOOSE_MODE;
    q.Words[1] = level;
    q.Words[2] = request->Width;
    q.Words[3] = request->Height;
    q.Words[4] = d->Flags;
    if (QueryResampleGeometry(hal, &q) != RE_OK)
        return RE_BAD_REQUEST;
    const uint32_t mode = static_cast<uint32_t>(q.Words[5]);
    if (request->Surface)
        SetSurfaceAttribute(request->Surface, kSurfaceAttributeResampleMode, mode);

    // Cleared between the queries because words 4 and 5 change meaning: flags and chosen mode in
    // the first, width and height of the companion in the second.
    q = RESAMPLE_QUERY{};
    q.Words[0] = RESAMPLE_QUERY_SIZE;
    q.Words[1] = mode;
    q.Words[2] = request->Width;
    q.Words[3] = request->Height;
    if (QueryResampleGeometry(hal, &q) != RE_OK)
        return RE_BAD_REQUEST;
    // The request's sizes are written after both queries succeed, so a refusal leaves them as they
    // were.
    request->ResampledWidth = static_cast<uint32_t>(q.Words[4]);
    request->ResampledHeight = static_cast<uint32_t>(q.Words[5]);
    return RE_OK;
}
