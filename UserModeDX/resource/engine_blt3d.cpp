// The engine's copy through the 3D engine (slot 45): a rectangle of surface A drawn into surface B as a textured
// quad. The request's flag words and the two formats choose one of fifteen copy forms (the first that applies):
// each names a pixel program (a token program of this engine, or a built-in program of the shader compiler by
// number), its constants, the textures and their coordinate sets. A planar video source is drawn from three
// 8-bit views of its planes. The surfaces are prepared for the draw (texture kind, sampler shape, aligned size of
// a source smaller than a tile) and put back as they were before the operation answers, whatever the draw's
// outcome.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/blt3d_programs.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Internal format codes.
constexpr uint32_t FMT_VIEW8 = 2053, FMT_PLANAR = 2058, FMT_X1R5G5B5_SOURCE = 4123, FMT_R5G6B5 = 4124,
                   FMT_A1R5G5B5 = 4125, FMT_X1R5G5B5 = 4126, FMT_A4R4G4B4 = 4127, FMT_YUY2 = 4135,
                   FMT_PACKED_YUV = 4136, FMT_VIDEO_4138 = 4138, FMT_UYVY = 4142, FMT_TILED_YUV = 4143,
                   FMT_A8R8G8B8 = 8252, FMT_X8R8G8B8 = 8253, FMT_8262 = 8262, FMT_8265 = 8265, FMT_8266 = 8266,
                   FMT_8271 = 8271, FMT_8272 = 8272;
// ResourceEngineBlt3D searches this list before it does anything else with the request, and a B in
// another format answers RE_BAD_REQUEST. Codes defined above but missing here, such as 4123, 4143
// and 8272, are accepted on the source side alone.
constexpr uint32_t kTargetFormats[] = {FMT_R5G6B5,     FMT_A1R5G5B5,   FMT_X1R5G5B5, FMT_A4R4G4B4, FMT_YUY2,
                                       FMT_PACKED_YUV, FMT_VIDEO_4138, FMT_UYVY,     FMT_A8R8G8B8, FMT_X8R8G8B8,
                                       FMT_8262,       FMT_8265,       FMT_8266,     FMT_8271};

// Flag word F (dword 0 of the flag record).
constexpr uint32_t F_COLOR_KEY = 0x2, F_ADDRESS_WRAP = 0x8, F_ADDRESS_MIRROR = 0x10, F_DEINTERLACE = 0x20,
                   F_COLOR_CONTROLS = 0x1000, F_TURN_QUARTER = 0x4000, F_TURN_HALF = 0x8000, F_TURN_OTHER = 0x10000,
                   F_THREE_FIELDS = 0x40000, F_RESAMPLED = 0x80000, F_TWO_TRIANGLES = 0x100000, F_EIGHT_TAP = 0x400000,
                   F_TURN_SOURCE = 0x1000000, F_OVERLAY = 0x10000000, F_CHANNEL_ROTATION = 0x40000000;
// Second flag word G (dword 1).
constexpr uint32_t G_NONLINEAR = 0x20, G_CONTRAST = 0x100, G_TONAL = 0x400, G_TWO_FIELDS = 0x4000,
                   G_THREE_TEXTURES = 0x8000;

// Surface words changed for the draw.
constexpr uint32_t BLT3D_KIND_TILED = 0x2, BLT3D_KIND_TEXTURE = 0x20, KIND_PLANE_VIEW = 0x80000000;
// Set on A when the draw wraps or mirrors, and on the companion for a resampled source. It stays
// set after the operation, unlike the target mark on the next line.
constexpr uint32_t STATE_SAMPLED = 0x2;             // A's (or the companion's) state word
constexpr uint32_t FLAGS2_BLT3D_TARGET = 0x2000000; // B's second flag word while the operation runs
constexpr uint32_t SHAPE_TEXTURE = 2;

// Filter values.
constexpr uint32_t BLT3D_FILTER_POINT = 1, FILTER_LINEAR = 2, FILTER_VIDEO_HIGH = 4, FILTER_VIDEO_HIGHEST = 5;

// Video colour controls.
constexpr uint32_t COLOR_NEUTRAL = 0x80808080;
// 0x400 is split off first and the rest is compared as a whole value, so 0x401 is the edge kind
// with a matrix, while 0x21 matches none of the kinds. MODE_TWO_TEXTURES and MODE_DIFFERENCE share
// bit 0x20, so the difference kind also draws with two textures.
constexpr uint32_t MODE_MATRIX = 0x400, MODE_TWO_TEXTURES = 0x20, MODE_EDGE = 1, MODE_EDGE_COLOR = 8, MODE_SHARPEN = 16,
                   MODE_DIFFERENCE = 32;
// Bounds the column index into the eight-entry rows of kBands.
constexpr uint32_t LEVEL_MOST = 7;
constexpr float kContrastGain = 1.1479821f, kRedChroma = 1.5738835f, kBlueChroma = 1.988305f;
constexpr float kHuePi = 3.14159f;
constexpr float kDifferenceStep = 2.064516f;
// The video module's scaler modes that bring their own sharpness, and the adaptive ones.
constexpr uint32_t SCALER_SHARP = 0x80, SCALER_ADAPTIVE_A = 0x90, SCALER_ADAPTIVE_B = 0x91, SCALER_ADAPTIVE_FLAG = 0x20;

// Record flags and marks (BLT3D_*).
constexpr uint32_t MARK_TWO_FRAMES = BLT3D_TWO_SOURCES, MARK_SYNC = BLT3D_SYNC_AFTER,
                   MARK_CREATE_FLAG = BLT3D_PROGRAM_FLAG, CONSTANTS_CHANGED = BLT3D_REBIND;

// Three token programs that forms fall back on: 4 replaces whatever was chosen when A is planar, 5
// is the plain copy and 6 the copy with a colour matrix.
constexpr uint32_t PROGRAM_PLANAR = 4, PROGRAM_COPY = 5, PROGRAM_MATRIX = 6;
// MAX_TEXTURES sizes the surface arrays of Form and Saved together, so a draw can never need more
// save slots than there are. MAX_CONSTANTS is the count the adaptive 8-tap form uses. PHASES keeps
// the 8-tap program ranges 23-30, 31-38, 39-46 and 47-54 from running into one another.
constexpr uint32_t MAX_TEXTURES = 3, MAX_CONSTANTS = 11, PHASES = 8;
constexpr uint32_t RESAMPLE_PASS_FIRST = 0, RESAMPLE_PASS_SECOND = 3;

bool OneOf(uint32_t v, std::initializer_list<uint32_t> list) {
    return std::find(list.begin(), list.end(), v) != list.end();
}
// The range test relies on 4124 to 4127 being consecutive codes; 4123, the source-only one, falls
// just outside it.
bool RgbTarget(uint32_t format) {
    return (format >= FMT_R5G6B5 && format <= FMT_A4R4G4B4) || OneOf(format, {FMT_A8R8G8B8, FMT_X8R8G8B8, FMT_8262});
}
bool PackedYuvOrTiled(uint32_t format) {
    return OneOf(format, {FMT_PACKED_YUV, FMT_YUY2, FMT_TILED_YUV});
}
// Signed on purpose: an inverted rectangle gives a negative width, which the entry point tests
// before any form divides by it.
int32_t Width(const RECT& r) {
    return r.right - r.left;
}
int32_t Height(const RECT& r) {
    return r.bottom - r.top;
}

using Vec4 = std::array<float, 4>;
// Spreads one number over the four components, so a program may read it from whichever component
// it likes.
Vec4 Four(float v) {
    return {v, v, v, v};
}

// What a copy form asks of the draw.
struct Form {
    // Passed on as the program's identity even when the code itself comes from a built-in program
    // or from the resample query's tokens. Without those two it is the key for FindBlt3DProgram.
    uint32_t program = PROGRAM_COPY; // pixel-program index
    uint32_t builtin = 0;            // non-zero: the shader compiler's built-in program of this number
    uint32_t textures = 1;
    // Slots left null are filled with A by Draw, so a form names only the surfaces that differ
    // from A.
    HAL_SURFACE* surfaces[MAX_TEXTURES] = {};
    uint32_t coordSets = 1;
    float offsets[BLT3D_COORD_SETS][2] = {};
    bool rowInTexels = false; // set 0 carries the destination row in texels
    Vec4 constants[MAX_CONSTANTS] = {};
    uint32_t constantCount = 0;
    uint32_t flags = 0;  // constants changed and form marks
    uint32_t filter = 0; // non-zero: replaces the filter value
    // Raises the texture count to two in Draw. Slot 1 is null in the colour form and so becomes A
    // as well: the same surface is bound twice, the first time with the linear filter.
    bool colourTwoTextures = false;
    bool twoTriangles = false;
    // Sends the copy through the pass loop of ResourceEngineBlt3D, where PrepareResampled fills in
    // program, offsets, filter and constants for each pass.
    bool resampled = false;
};

// Sets the number of coordinate sets along with their offsets; pair i belongs to set i. The list
// may hold at most BLT3D_COORD_SETS pairs, and the longest one passed in this code has eight.
void SetOffsets(Form& f, std::initializer_list<std::array<float, 2>> list) {
    f.coordSets = static_cast<uint32_t>(list.size());
    uint32_t i = 0;
    for (const auto& o : list) {
        f.offsets[i][0] = o[0];
        f.offsets[i][1] = o[1];
        ++i;
    }
}
// The eight texels around a pixel, row by row from the upper left, with the centre (0, 0) left
// out. The position in the list becomes the coordinate set number, so the order is part of what
// the edge programs expect.
constexpr std::array<std::array<float, 2>, 8> kNeighbours = {
    {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

// Floating-point work between the user-mode save and restore of the processor's floating-point state.
struct FpuScope {
    void* buffer = nullptr;
    // Remembers whether the save worked: after a failed save the work still runs, but nothing is
    // restored from a buffer that was not filled.
    bool saved = false;
    FpuScope() { saved = SaveFpuState(&buffer) == HAL_OK; }
    ~FpuScope() {
        if (saved)
            RestoreFpuState(buffer);
    }
    // A copy would restore the same saved state twice, hence no copying.
    FpuScope(const FpuScope&) = delete;
    FpuScope& operator=(const FpuScope&) = delete;
};

// ---- the colour matrix of the video colour controls: affine maps of three channels as 3 x 4 rows
using Affine = std::array<Vec4, 3>;
// Each row holds three factors and an offset. With an outer row (2, 0, 0, 1) and a first inner row
// (3, 0, 0, 4), the result starts with 2 * 3 = 6 and ends with 2 * 4 + 1 = 9.
Affine Compose(const Affine& outer, const Affine& inner) { // outer after inner
    Affine m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[i][j] = outer[i][0] * inner[0][j] + outer[i][1] * inner[1][j] + outer[i][2] * inner[2][j];
        // The inner offset goes through the outer factors before the outer offset is added;
        // swapping the arguments therefore gives a different map.
        m[i][3] = outer[i][0] * inner[0][3] + outer[i][1] * inner[1][3] + outer[i][2] * inner[2][3] + outer[i][3];
    }
    return m;
}
// Rows are Y, U and V for channels from 0 to 1. White (1, 1, 1) gives Y = 0.9215 and U = V = 0.5,
// the centre that ColourAdjustment subtracts again.
constexpr Affine kRgbToYuv = {
    {{0.257f, 0.504f, 0.098f, 0.0625f}, {-0.148f, -0.291f, 0.439f, 0.5f}, {0.439f, -0.368f, -0.071f, 0.5f}}};

// The adjustment X from (Y, U, V) to (red, green, blue) of a colour word.
Affine ColourAdjustment(uint32_t colour) {
    // The word holds hue, saturation, brightness and contrast from the lowest byte up. 128 is the
    // middle of each, which is why 0x80808080 counts as neutral.
    const float hue = static_cast<float>(colour & 0xFF), saturation = static_cast<float>((colour >> 8) & 0xFF);
    const float brightness = static_cast<float>((colour >> 16) & 0xFF), contrast = static_cast<float>(colour >> 24);
    const float s = saturation / 128.0f;
    const float k = contrast / 128.0f * kContrastGain;
    // Hue in radians: byte 128 gives 0, byte 0 gives minus half a turn and byte 255 about 178.6
    // degrees.
    const float a = (hue * 180.0f / 128.0f - 180.0f) * kHuePi / 180.0f;
    // The offset depends on contrast as well, through 14 * k. With brightness and contrast both
    // 128, k is 1.148 and o is (0 - 16.07 + 0.5) / 256, about -0.061.
    const float o = (brightness * 200.0f / 128.0f - 200.0f - 14.0f * k + 0.5f) / 256.0f;
    const float sa = std::sin(a), ca = std::cos(a);
    // How much U and V add to red, green and blue. At hue 128 the sine is 0 and the cosine 1, so
    // red takes V alone, blue takes U alone and green takes both; another hue rotates U and V into
    // each other.
    const float weights[3][2] = {
        {-kRedChroma * s * sa, kRedChroma * s * ca},
        {kContrastGain * s * (0.698f * sa - 0.336f * ca), -kContrastGain * s * (0.336f * sa + 0.698f * ca)},
        {kBlueChroma * s * ca, kBlueChroma * s * sa},
    };
    Affine x{};
    for (int i = 0; i < 3; ++i) {
        const float u = weights[i][0], v = weights[i][1];
        // Taking off half of both weights centres U and V on 0.5. A grey input, with U = V = 0.5,
        // then yields k * Y + o in all three channels, whatever the saturation or hue.
        x[i] = {k, u, v, o - 0.5f * u - 0.5f * v};
    }
    return x;
}

// ---- per-call state
struct Call {
    HAL_CONTEXT* hal;
    BLT_REQUEST* request;
    RESOURCE_ENGINE* engine;
    // The source surface. Draw rewrites its kind, format, size and shape for the length of a draw,
    // so code running inside that span sees the changed values.
    HAL_SURFACE* a;
    HAL_SURFACE* b;
    // The two flag words and the colour key, copied from the request's flag record.
    uint32_t f, g, key;
    // Copies of the request's rectangles, because the rounding to pixel pairs changes them and the
    // caller's own must stay as given.
    RECT source, target;
    // The value used when the chosen form does not set a filter of its own.
    uint32_t filter;
};

uint32_t Clamp7(uint32_t v) {
    return std::min(v, LEVEL_MOST);
}

// Level 0 gives filter 2, level 1 gives 4, and levels 2 to 7 give 5.
uint32_t LevelFilter(uint32_t level) {
    return level == 0 ? FILTER_LINEAR : level == 1 ? FILTER_VIDEO_HIGH : FILTER_VIDEO_HIGHEST;
}

// The colour-control form (F 0x1000).
void ColourForm(const Call& k, Form& f) {
    // The form follows from three settings read on each call: the mode picks the kind of
    // processing and whether a colour matrix applies, the level its strength, the colour word the
    // matrix. Nothing is drawn here; the results go into f.
    const uint32_t colour = EngineSetting(k.hal, DS_VKTDW_TinzelColor);
    const uint32_t mode = EngineSetting(k.hal, DS_VKTDW_TinzelMode);
    const uint32_t level = Clamp7(EngineSetting(k.hal, DS_VKTDW_TinzelLevel));
    // With the matrix bit removed, the same kind tests serve both halves of this method: 0x410 and
    // 0x10 are both the sharpen kind.
    const uint32_t kind = mode & ~MODE_MATRIX;
    const bool rgb = RgbTarget(k.b->Format);
    const bool packedSource = PackedYuvOrTiled(k.a->Format);
    // Words kept with the chip state that record which settings the constants were last built
    // from, so that unchanged ones need not be marked changed. Without a chip state they are
    // marked changed whenever constants are set.
    uint32_t* cache = k.engine->ChipState ? k.engine->ChipState->VideoColorForm : nullptr;
    // Works out as 2.064516 * (level + 1): about 2.06 at level 0 and 16.52 at level 7. The
    // programs get it together with m + 1.
    const float m = kDifferenceStep * static_cast<float>(level) + kDifferenceStep;
    f.colourTwoTextures = (mode & MODE_TWO_TEXTURES) != 0;

    // A neutral colour word takes this half even when the matrix bit is set, which saves the
    // matrix work.
    if (colour == COLOR_NEUTRAL || !(mode & MODE_MATRIX)) {
        if (kind == MODE_EDGE || kind == MODE_EDGE_COLOR) {
            f.filter = LevelFilter(level);
            f.coordSets = 8;
            for (uint32_t i = 0; i < 8; ++i) {
                f.offsets[i][0] = kNeighbours[i][0];
                f.offsets[i][1] = kNeighbours[i][1];
            }
            // Kind 1 uses program 7 for any pair of formats. Kind 8 depends on them: 9 for a
            // target that is not RGB, otherwise 11 for a packed or tiled YUV source and 12 for the
            // rest.
            f.program = (kind & MODE_EDGE) ? 7 : rgb ? (packedSource ? 11 : 12) : 9;
        } else if (kind == MODE_SHARPEN) {
            // Without a matrix, level 0 already gets filter 4; the matrix half goes through
            // LevelFilter instead, where level 0 gets 2.
            f.filter = level == 0 ? FILTER_VIDEO_HIGH : FILTER_VIDEO_HIGHEST;
            f.program = PROGRAM_COPY;
        } else if (kind == MODE_DIFFERENCE) {
            f.filter = FILTER_VIDEO_HIGH;
            f.constants[0] = Four(m + 1.0f);
            f.constants[1] = Four(m);
            f.constantCount = 2;
            if (!cache || cache[0] != level)
                f.flags |= CONSTANTS_CHANGED;
            if (cache)
                cache[0] = level;
            f.program = 21;
        } else {
            f.program = PROGRAM_COPY;
        }
        return;
    }

    // A colour matrix in one of three variants.
    const uint32_t variant = rgb ? 1 : (mode & MODE_EDGE_COLOR) ? 2 : 3;
    {
        FpuScope fpu;
        const Affine x = ColourAdjustment(colour);
        const Affine map = variant == 1   ? Compose(x, kRgbToYuv)
                           : variant == 2 ? Compose(kRgbToYuv, Compose(x, kRgbToYuv))
                                          : Compose(kRgbToYuv, x);
        // The matrix takes constants 0 to 2, which pushes the two difference factors to 3 and 4.
        // Program 22 reads them there, while program 21, without a matrix, has them at 0 and 1.
        for (int i = 0; i < 3; ++i)
            f.constants[i] = map[i];
        f.constantCount = 3;
        if (kind == MODE_DIFFERENCE) {
            f.constants[3] = Four(m + 1.0f);
            f.constants[4] = Four(m);
            f.constantCount = 5;
        }
    }
    // The matrix depends on colour and variant as well as level, so a change in one of the three
    // is enough. The same colour drawn to a target of another kind changes the variant.
    if (!cache || cache[0] != level || cache[1] != colour || cache[2] != variant)
        f.flags |= CONSTANTS_CHANGED;
    if (cache) {
        cache[0] = level;
        cache[1] = colour;
        cache[2] = variant;
    }
    if (kind == MODE_EDGE || kind == MODE_EDGE_COLOR) {
        f.filter = LevelFilter(level);
        f.coordSets = 8;
        for (uint32_t i = 0; i < 8; ++i) {
            f.offsets[i][0] = kNeighbours[i][0];
            f.offsets[i][1] = kNeighbours[i][1];
        }
        // Programs 8, 13, 14 and 10 stand here where the half without a matrix has 7, 11, 12 and
        // 9, chosen by the same tests.
        f.program = (kind & MODE_EDGE) ? 8 : rgb ? (packedSource ? 13 : 14) : 10;
    } else if (kind == MODE_SHARPEN) {
        f.filter = LevelFilter(level);
        f.program = PROGRAM_MATRIX;
    } else if (kind == MODE_DIFFERENCE) {
        f.filter = FILTER_VIDEO_HIGH;
        f.program = 22;
    } else {
        f.program = PROGRAM_MATRIX;
    }
}

// The 8-tap filter form (F 0x400000).
void EightTapForm(const Call& k, Form& f) {
    // Needs both a scaler mode of 0x90 or 0x91 and the flag 0x20; one without the other takes the
    // ordinary path.
    const uint32_t scaler = VideoScalerMode(k.hal);
    const bool adaptive = (scaler == SCALER_ADAPTIVE_A || scaler == SCALER_ADAPTIVE_B) &&
                          (VideoScalerFlags(k.hal) & SCALER_ADAPTIVE_FLAG);
    // Selects the second block of eight programs: 47 onwards instead of 39, or 31 onwards instead
    // of 23.
    const bool toRgb =
        OneOf(k.a->Format, {FMT_YUY2, FMT_TILED_YUV, FMT_VIDEO_4138}) && OneOf(k.b->Format, {FMT_X8R8G8B8, FMT_R5G6B5});
    // Already known to be below 8, since ResourceEngineBlt3D refuses larger phases before choosing
    // a form. Larger ones would run into the next block of programs.
    const uint32_t phase = k.request->FilterPhase;
    // Taps j at offset phase - j, across, or down for a one-row source.
    const bool down = Height(k.source) == 1;
    f.coordSets = 8;
    // Phase 3 gives the offsets 3, 2, 1, 0, -1, -2, -3, -4. Both operands are made signed first,
    // because an unsigned 3 - 4 would wrap to a huge offset.
    for (uint32_t j = 0; j < 8; ++j)
        f.offsets[j][down ? 1 : 0] = static_cast<float>(static_cast<int32_t>(phase) - static_cast<int32_t>(j));
    // Sharpness: by the setting's level and A's size along the filtered direction, or the video module's own.
    static constexpr uint8_t kBands[3][8] = {
        {0, 2, 4, 8, 12, 16, 24, 255}, {0, 2, 8, 12, 16, 24, 36, 255}, {0, 4, 8, 12, 16, 24, 48, 255}};
    const uint32_t level = Clamp7(EngineSetting(k.hal, DS_VKTDW_TinzelLevel));
    // A quarter turn either way makes the filtered direction run along A's height, so that is the
    // size that picks the band.
    const uint32_t size = (k.f & (F_TURN_QUARTER | F_TURN_OTHER)) ? k.a->Height : k.a->Width;
    // At level 6 a size of 199 gives 24, 640 gives 36 and 700 gives 48.
    uint32_t sharpness = kBands[size < 200 ? 0 : size < 700 ? 1 : 2][level];
    // These three modes replace the table's value, so the level setting has no effect under them.
    if (OneOf(scaler, {SCALER_SHARP, SCALER_ADAPTIVE_A, SCALER_ADAPTIVE_B}))
        sharpness = VideoScalerSharpness(k.hal);
    const float sv = static_cast<float>(sharpness);
    if (adaptive) {
        f.program = (toRgb ? 47 : 39) + phase;
        // Two entries vary from call to call: index 3, twice the sharpness, and index 5, the
        // height of A. The position in the list is the constant's number in the program.
        const float values[MAX_CONSTANTS] = {0.25f,  0.625f, 1.0f,    2.0f * sv, 0.0f, static_cast<float>(k.a->Height),
                                             0.125f, 0.875f, 0.0625f, 0.375f,    0.5f};
        for (uint32_t i = 0; i < MAX_CONSTANTS; ++i)
            f.constants[i] = Four(values[i]);
        f.constantCount = MAX_CONSTANTS;
    } else {
        // Built-in programs 9 to 16 supply the code, while the number on the next line still tells
        // the programs apart for the draw.
        f.builtin = 9 + phase;
        f.program = (toRgb ? 31 : 23) + phase;
        f.constants[0] = Four(0.0f);
        // Scaled to a fraction here: sharpness 36 gives 72 / 256 = 0.28125, where the adaptive
        // programs get the plain 72.
        f.constants[1] = Four(sharpness ? 2.0f * sv / 256.0f : 0.0f);
        f.constantCount = 2;
    }
    // The taps do their own weighting in the program, so the sampler must hand over single texels
    // without blending them.
    f.filter = BLT3D_FILTER_POINT;
    // No cached copy is compared in this form, so its constants are marked changed on every call.
    f.flags |= CONSTANTS_CHANGED;
}

// The colour key widened to ten bits per channel: 4124 (5, 6, 5 bits) or 8253 (8 bits each).
void WidenKey(uint32_t format, uint32_t key, uint32_t out[3]) {
    if (format == FMT_R5G6B5) {
        const uint32_t r5 = (key >> 11) & 0x1F, g6 = (key >> 5) & 0x3F, b5 = key & 0x1F;
        // Times 33 is the same as (r5 << 5) | r5: it repeats the five bits, so 31 becomes 1023 and
        // 16 becomes 528.
        out[0] = r5 * 33;
        // Six bits are filled up with their own top four: 63 becomes 1008 | 15 = 1023.
        out[1] = (g6 << 4) | (g6 >> 2);
        out[2] = b5 * 33;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        // The shifts 16, 8 and 0 take red, green and blue in that order. The top two bits are
        // repeated below: 255 becomes 1023 and 128 becomes 514.
        const uint32_t v = (key >> (16 - 8 * i)) & 0xFF;
        out[i] = (v << 2) | (v >> 6);
    }
}

// Chooses the form; 0, or 2 for a colour key from an unsupported source format, 1 for a missing surface.
uint32_t ChooseForm(const Call& k, Form& f) {
    // These three may be null. The forms that need one test it themselves and answer
    // RE_BAD_REQUEST; the others ignore it.
    HAL_SURFACE* second = k.request->MoreSources[0];
    HAL_SURFACE* third = k.request->MoreSources[1];
    HAL_SURFACE* fourth = k.request->MoreSources[2];
    const uint32_t fa = k.a->Format, fb = k.b->Format;
    // True for a 4143 source with a target of any format but 4135, which includes the other YUV
    // targets and not just RGB ones.
    const bool tiledToRgb = fa == FMT_TILED_YUV && fb != FMT_YUY2;
    // Forms 7 to 10 read this bit as the choice between two paired programs. Draw keeps it out of
    // the address mode for exactly those forms.
    const bool bySource = (k.f & F_ADDRESS_MIRROR) != 0;

    // The order of the tests is the priority: a request with several flags set gets the first form
    // that matches, and the later flags do not affect the choice.
    if (k.g & G_CONTRAST) { // 1
        f.program = 1;
    } else if (k.f & F_CHANNEL_ROTATION) { // 2
        f.program = 2;
    } else if (k.g & G_NONLINEAR) { // 3
        FpuScope fpu;
        const float aw = static_cast<float>(Width(k.source)), ah = static_cast<float>(Height(k.source));
        // Ratio of the target's aspect to the source's: 640 x 480 into 1280 x 720 gives 1.778 /
        // 1.333, about 1.333. The divisions rely on the entry point having turned away empty
        // rectangles.
        const float stretch = (static_cast<float>(Width(k.target)) / static_cast<float>(Height(k.target))) / (aw / ah);
        f.constants[0] = Four(0.5f);
        // With equal aspects stretch is 1, so the third component is 0 and the fourth 1.
        f.constants[1] = {1.0f / aw, 1.0f / ah, 1.0f - stretch, stretch};
        f.constantCount = 2;
        f.flags |= CONSTANTS_CHANGED;
        f.program = 61;
    } else if (k.g & G_TONAL) { // 4
        FpuScope fpu;
        const uint32_t t = EngineSetting(k.hal, DS_VKTDW_TonalAdjustment);
        // The setting's low byte and the byte above it are distances from fixed ends, read as
        // signed bytes. A setting of 0 gives lo = -30 and hi = 31, so x is 30 / 255, y is 224 /
        // 255 and the scale about 1.314.
        const auto lo = static_cast<int8_t>(static_cast<uint8_t>((t & 0xFF) - 30));
        const auto hi = static_cast<int8_t>(static_cast<uint8_t>(((t >> 8) & 0xFF) + 31));
        const float x = static_cast<float>(lo) / -255.0f, y = (255.0f - static_cast<float>(hi)) / 255.0f;
        // An empty range (from the setting) maps the luma to a step instead of dividing by zero.
        f.constants[0] = {x, y, y != x ? 1.0f / (y - x) : 0.0f, 0.0f};
        f.constants[1] = {1.0f, 0.0f, 0.0f, 0.0f};
        f.constantCount = 2;
        f.flags |= CONSTANTS_CHANGED;
        const auto rgbPair = [](uint32_t v) {
            return OneOf(v, {FMT_R5G6B5, FMT_A1R5G5B5, FMT_X1R5G5B5, FMT_A8R8G8B8, FMT_X8R8G8B8});
        };
        const auto yuv = [](uint32_t v) { return v == FMT_YUY2 || v == FMT_TILED_YUV; };
        if (rgbPair(fb) && yuv(fa)) {
            f.program = 63;
            f.flags |= MARK_CREATE_FLAG;
        } else if (rgbPair(fa) && rgbPair(fb)) {
            f.program = 64;
            f.flags |= MARK_CREATE_FLAG;
        } else if (yuv(fa) && yuv(fb)) {
            f.program = 62;
        } else {
            // Pairs of formats outside the three cases get the plain copy; the constants set above
            // go along with it.
            f.program = PROGRAM_COPY;
        }
    } else if (k.f & F_OVERLAY) { // 5
        // The fourth surface takes slot 0 and A moves to slot 1, so A has to be named here. The
        // coordinate sets start from the target's origin for the first and from the source's for
        // the second.
        if (!fourth)
            return RE_BAD_REQUEST;
        f.textures = 2;
        f.surfaces[0] = fourth;
        f.surfaces[1] = k.a;
        SetOffsets(f, {{static_cast<float>(k.target.left), static_cast<float>(k.target.top)},
                       {static_cast<float>(k.source.left), static_cast<float>(k.source.top)}});
        f.flags |= MARK_TWO_FRAMES;
        f.program = 3;
    } else if (k.f & F_RESAMPLED) { // 6: filled by the resample pass
        // The draw reads A's companion instead of A, so there is nothing to draw without one.
        if (!k.a->Resampled)
            return RE_BAD_REQUEST;
        f.resampled = true;
        f.twoTriangles = true;
        f.surfaces[0] = k.a->Resampled;
    } else if (k.g & G_TWO_FIELDS) { // 7
        if (!second)
            return RE_BAD_REQUEST;
        f.textures = 2;
        f.surfaces[1] = second;
        SetOffsets(f, {{0, 0}, {0, 0}, {0, -1}, {0, 1}, {-1, -1}, {0, 0}, {0, 1}, {-1, -1}});
        const uint32_t pair[2] = {bySource ? 25u : 26u, bySource ? 23u : 24u};
        f.builtin = tiledToRgb ? pair[0] : pair[1];
        // Built-ins 23 to 26 map straight to programs 75 to 78.
        f.program = f.builtin + 52;
    } else if (k.g & G_THREE_TEXTURES) { // 8
        if (!second)
            return RE_BAD_REQUEST;
        f.textures = 3;
        f.surfaces[1] = second;
        SetOffsets(f, {{0, 0}, {0, 0}});
        if (tiledToRgb) {
            // The numbers are written out because no single offset links them: built-in 22 goes
            // with 81 but 21 with 82, and below 20 goes with 79 but 19 with 80.
            f.builtin = bySource ? 22 : 21;
            f.program = bySource ? 81 : 82;
        } else {
            f.builtin = bySource ? 20 : 19;
            f.program = bySource ? 79 : 80;
        }
    } else if (k.f & F_DEINTERLACE) { // 9
        const uint32_t advanced = EngineSetting(k.hal, DS_VKTDW_AdvancedDeinterlacing);
        if (advanced != 0) {
            // Set 0 is the pixel itself, sets 1 to 3 the row above, 4 to 6 the row below, and set
            // 7 the pixel once more.
            SetOffsets(f, {{0, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 1}, {0, 1}, {1, 1}, {0, 0}});
            if (advanced == 2) {
                f.builtin = bySource ? 4 : 3;
                f.program = bySource ? 65 : 66;
            } else if (advanced == 3) {
                f.builtin = bySource ? 8 : 7;
                f.program = bySource ? 69 : 70;
            } else {
                // Takes setting 1 and also values above 3.
                f.builtin = bySource ? 6 : 5;
                f.program = bySource ? 67 : 68;
            }
        } else {
            SetOffsets(f, {{0, 0}, {0, 0}, {0, -1}, {0, 1}});
            f.rowInTexels = true;
            f.constants[0] = Four(0.5f);
            // Either the constant 1 or the number of the source's last row: a bottom of 480 gives
            // 479. This is in texels, matching rowInTexels above.
            f.constants[1] = Four(bySource ? 1.0f : static_cast<float>(k.source.bottom - 1));
            f.constantCount = 2;
            f.flags |= MARK_SYNC | CONSTANTS_CHANGED;
            f.program = bySource ? 15 : 16;
        }
    } else if (k.f & F_THREE_FIELDS) { // 10
        // Bit 0x8 picks which field is read here and does not mean wrapping; Draw leaves the
        // address mode alone for this form.
        HAL_SURFACE* field = (k.f & F_ADDRESS_WRAP) ? second : third;
        if (!field || !fourth)
            return RE_BAD_REQUEST;
        f.textures = 3;
        f.surfaces[1] = field;
        f.surfaces[2] = fourth;
        SetOffsets(f, {{0, 0}, {0, 0}, {-1, -1}, {1, 1}, {0, 0}, {-1, -1}, {1, 1}, {0, 0}});
        if (OneOf(fa, {FMT_YUY2, FMT_VIDEO_4138, FMT_TILED_YUV}) && OneOf(fb, {FMT_X8R8G8B8, FMT_R5G6B5})) {
            f.builtin = bySource ? 17 : 18;
            f.program = bySource ? 19 : 20;
        } else {
            f.builtin = bySource ? 1 : 2;
            f.program = bySource ? 17 : 18;
        }
    } else if (k.f & F_COLOR_CONTROLS) { // 11
        ColourForm(k, f);
    } else if (k.f & F_COLOR_KEY) { // 12
        // WidenKey knows the layouts of these two formats and no other, so a key in a different
        // one cannot be compared.
        if (fa != FMT_R5G6B5 && fa != FMT_X8R8G8B8)
            return RE_NOT_SUPPORTED;
        uint32_t wide[3];
        WidenKey(fa, k.key, wide);
        FpuScope fpu;
        // Ten-bit values over 1024, not 1023: a full channel ends up as 0.99902, just short of 1.
        f.constants[0] = {static_cast<float>(wide[0]) / 1024.0f, static_cast<float>(wide[1]) / 1024.0f,
                          static_cast<float>(wide[2]) / 1024.0f, 0.0f};
        f.constantCount = 1;
        f.flags |= CONSTANTS_CHANGED;
        // Linear filtering would blend keyed texels with their neighbours, and the blend would no
        // longer match the key.
        f.filter = BLT3D_FILTER_POINT;
        f.program = 59;
    } else if (k.f & F_EIGHT_TAP) { // 13
        EightTapForm(k, f);
    } else if (fb == FMT_YUY2 && OneOf(fa, {FMT_X1R5G5B5_SOURCE, FMT_R5G6B5, FMT_X8R8G8B8})) { // 14
        f.program = 71;
    } else { // 15
        f.program = PROGRAM_COPY;
    }
    return RE_OK;
}

// A packed-YUV rectangle on whole pixel pairs (`extra` 1 for a destination).
void PairRect(RECT& r, uint32_t f, int32_t extra) {
    // Left goes down to an even column first, and the width on the next line is measured from
    // there, so the pixel that shares a pair with the old left edge is included.
    r.left &= ~1;
    // For 2 to 7 a source shrinks to 2 to 6 and a destination grows to 2 to 8. A source one pixel
    // wide at an even column, such as 4 to 5, becomes empty, which the caller tests for
    // afterwards.
    r.right = r.left + ((r.right - r.left + extra) & ~1);
    if (f & F_TURN_QUARTER) {
        // In a turned copy the pairs lie along the rows, so the height is made even too. Here the
        // bottom is the fixed edge and the top is worked out from it; the other turn does the
        // reverse.
        r.bottom &= ~1;
        r.top = r.bottom - ((r.bottom - r.top + extra) & ~1);
    }
    if (f & F_TURN_OTHER) {
        r.top &= ~1;
        r.bottom = r.top + ((r.bottom - r.top + extra) & ~1);
    }
}

// Surfaces and words changed for the draw, put back afterwards.
struct SurfaceSave {
    // Null marks a free entry.
    HAL_SURFACE* surface = nullptr;
    uint32_t kindFlags = 0;
};
struct Saved {
    // A has more words changed than the other textures, so it is kept here and not in the list
    // below.
    uint32_t aKind, aFormat, aWidth, aHeight, aBits;
    // Textures other than A, each entered once.
    SurfaceSave others[MAX_TEXTURES] = {};
    // Temporary surfaces that belong to the running draw; ReleaseViews must be called on each way
    // out once one may exist.
    HAL_SURFACE* views[MAX_TEXTURES] = {};
};

void SetSurfaceShape(HAL_SURFACE* s, uint32_t shape) {
    // Replaces the shape field and leaves the other bits of the word as they are.
    s->Bits = (s->Bits & ~SURFACE_BITS_SHAPE_MASK) | ((shape << SURFACE_BITS_SHAPE_SHIFT) & SURFACE_BITS_SHAPE_MASK);
}

// One 8-bit view over a plane of the planar video source: 0 or the creation's failure.
uint32_t PlaneView(HAL_CONTEXT* hal, HAL_SURFACE** out, uint32_t width, uint32_t height, uint32_t pitch, void* cpu,
                   uintptr_t gpu) {
    const TEMP_SURFACE_SIZE size{width, height, pitch, cpu};
    HAL_SURFACE* view = nullptr;
    const uint32_t r = CreateTempSurface(hal, FMT_VIEW8, &view, &size, 1);
    // A creation that reports success without a surface also counts as a failure. The caller's
    // slot is written only when everything worked, so it stays null otherwise.
    if (r != 0 || !view)
        return r != 0 ? r : RE_FAILURE;
    view->KindFlags |= KIND_PLANE_VIEW | BLT3D_KIND_TILED;
    // Points the view at the plane's own video memory, so the draw samples the plane in place.
    view->AlignedAddress = gpu;
    *out = view;
    return RE_OK;
}

uint32_t PlanarViews(const Call& k, Saved& saved) {
    // The planes come from the chip state's video source and its two chroma textures, not from A,
    // whose planar format merely brings the draw here.
    ENGINE_CHIP_STATE* chip = k.engine->ChipState;
    if (!chip || !chip->VideoSource || !chip->ChromaTexture[0] || !chip->ChromaTexture[1])
        return RE_BAD_REQUEST;
    const HAL_SURFACE* v = chip->VideoSource;
    // The first plane takes two thirds of the video surface's height: 480 rows of a surface 720
    // high.
    uint32_t r =
        PlaneView(k.hal, &saved.views[0], v->Width, 2 * v->Height / 3, v->Pitch, v->CpuAddress, v->AlignedAddress);
    // Stops at the first failure and leaves the later slots null; Draw then releases whatever was
    // made.
    for (uint32_t i = 0; i < 2 && r == RE_OK; ++i) {
        const HAL_SURFACE* plane = chip->ChromaTexture[i];
        r = PlaneView(k.hal, &saved.views[1 + i], v->Width / 2, v->Height / 2, v->Pitch / 2, plane->CpuAddress,
                      plane->AlignedAddress);
    }
    return r;
}

void ReleaseViews(HAL_CONTEXT* hal, Saved& saved) {
    // Takes the array by reference so that each slot is cleared and no destroyed view stays in the
    // record.
    for (HAL_SURFACE*& view : saved.views) {
        DestroyTempSurface(hal, view);
        view = nullptr;
    }
}

// The resampled-source pass: the companion's program, coordinate sets, constants and transform.
struct ResamplePass {
    // Goes into the split query as the pass number and is then overwritten with the state that
    // query answers.
    uint32_t pass = RESAMPLE_PASS_FIRST;
    // The companion's address and height before the first query, which may change the surface
    // itself.
    uintptr_t companionAddress = 0;
    uint32_t companionHeight = 0;
    bool again = false;
    // Once set it stays set over both rounds, so a change made in the first is still undone after
    // the second.
    bool companionChanged = false;
    RECT source{}, target{};
    float matrix[8] = {};
    // Points at tokens the query owns; nothing here frees them.
    const uint32_t* tokens = nullptr;
    uint32_t bytes = 0;
};

float FloatOf(uintptr_t w) {
    // The query passes floats as raw bits inside integer words, so the bits are copied and not
    // converted: 0x3F800000 becomes 1.0.
    const auto bits = static_cast<uint32_t>(w);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

uint32_t PrepareResampled(const Call& k, Form& f, ResamplePass& p) {
    // Three queries in a fixed order: the split gives this pass's rectangles and a state, the
    // program query gives tokens, offsets and filter, and the coefficient query turns the state
    // into the matrix. A failing one ends the pass before anything is drawn.
    HAL_SURFACE* companion = k.a->Resampled;
    const uint32_t mode = k.a->Attribute27;
    RESAMPLE_QUERY split{};
    split.Words[0] = RESAMPLE_QUERY_SPLIT;
    split.Words[1] = mode;
    split.Words[2] = k.a->Width;
    split.Words[3] = k.a->Height;
    split.Words[4] = p.pass;
    // Words 5 to 8 carry the addresses of rectangles: the call's two, then this pass's two, which
    // the draw uses afterwards.
    split.Words[5] = reinterpret_cast<uintptr_t>(&k.source);
    split.Words[6] = reinterpret_cast<uintptr_t>(&k.target);
    split.Words[7] = reinterpret_cast<uintptr_t>(&p.source);
    split.Words[8] = reinterpret_cast<uintptr_t>(&p.target);
    split.Words[9] = reinterpret_cast<uintptr_t>(companion);
    split.Words[12] = p.companionHeight;
    if (uint32_t r = QueryResampleGeometry(k.hal, &split); r != 0)
        return r;
    const uint32_t state = static_cast<uint32_t>(split.Words[4]);
    p.again = split.Words[10] != 0;
    p.companionChanged = p.companionChanged || split.Words[11] != 0;

    RESAMPLE_QUERY program{};
    program.Words[0] = RESAMPLE_QUERY_RESOLVE_PROGRAM;
    program.Words[1] = mode;
    if (uint32_t r = QueryResampleGeometry(k.hal, &program); r != 0)
        return r;
    // Capped at the size of the offsets array, since the count comes from the query.
    const uint32_t samples = std::min<uint32_t>(static_cast<uint32_t>(program.Words[4]), BLT3D_COORD_SETS);
    const auto* xs = reinterpret_cast<const float*>(program.Words[5]);
    const auto* ys = reinterpret_cast<const float*>(program.Words[6]);
    const uint32_t extra = static_cast<uint32_t>(program.Words[7]);
    const auto* extras = reinterpret_cast<const float*>(program.Words[8]);
    f.program = static_cast<uint32_t>(program.Words[9]);
    f.builtin = 0;
    // At least one set is needed for a draw; with no samples it keeps its zero offset.
    f.coordSets = std::max<uint32_t>(samples, 1);
    for (uint32_t i = 0; i < samples && xs && ys; ++i) {
        f.offsets[i][0] = xs[i];
        f.offsets[i][1] = ys[i];
    }
    f.filter = static_cast<uint32_t>(program.Words[12]);
    // The extra offset is divided by the companion's size as it stands after the split query.
    // Missing values or a zero size leave the form without constants.
    if (extra >= 2 && extras && companion->Width && companion->Height) {
        f.constants[0] = {extras[0] / static_cast<float>(companion->Width),
                          extras[1] / static_cast<float>(companion->Height), 0.0f, 0.0f};
        f.constantCount = 1;
    }

    RESAMPLE_QUERY coefficients{};
    coefficients.Words[0] = RESAMPLE_QUERY_COEFFICIENTS;
    coefficients.Words[1] = mode;
    coefficients.Words[2] = k.a->Width;
    coefficients.Words[3] = k.a->Height;
    coefficients.Words[4] = state;
    if (uint32_t r = QueryResampleGeometry(k.hal, &coefficients); r != 0)
        return r;
    // Rows (a, b, 0, e) and (c, d, 0, f); the query answers a, c, b, d, e, f.
    const float a = FloatOf(coefficients.Words[5]), c = FloatOf(coefficients.Words[6]);
    const float b = FloatOf(coefficients.Words[7]), d = FloatOf(coefficients.Words[8]);
    const float e = FloatOf(coefficients.Words[9]), ff = FloatOf(coefficients.Words[10]);
    // Puts the answers, which come column by column, into two rows of four for the draw.
    const float rows[8] = {a, b, 0.0f, e, c, d, 0.0f, ff};
    std::memcpy(p.matrix, rows, sizeof rows);
    p.pass = state;
    // The program's tokens; kind 7 answers their length in dwords.
    p.tokens = reinterpret_cast<const uint32_t*>(program.Words[10]);
    p.bytes = 4 * static_cast<uint32_t>(program.Words[11]);
    if (!p.tokens)
        return RE_BAD_REQUEST;
    return RE_OK;
}

// One draw of a chosen form; the surfaces are put back before it returns.
uint32_t Draw(const Call& k, Form& f, const RECT& source, const RECT& target, const float* matrix,
              const uint32_t* resolveTokens, uint32_t resolveBytes) {
    // Starts zeroed, so a release on an early return finds null in the slots that hold no view.
    Saved saved{};
    HAL_SURFACE* a = k.a;
    // 5. Textures.
    if (k.f & F_THREE_FIELDS)
        f.textures = 3;
    else if (f.colourTwoTextures)
        f.textures = 2;
    // A planar source overrides the chosen form's program, textures, offsets and constants, while
    // its flags and filter remain.
    const bool planar = a->Format == FMT_PLANAR;
    if (planar) {
        f.textures = 3;
        f.coordSets = 1;
        f.offsets[0][0] = f.offsets[0][1] = 0.0f;
        f.program = PROGRAM_PLANAR;
        f.builtin = 0;
        f.constantCount = 0;
        if (uint32_t r = PlanarViews(k, saved); r != RE_OK) {
            ReleaseViews(k.hal, saved);
            return r;
        }
        for (uint32_t i = 0; i < MAX_TEXTURES; ++i)
            f.surfaces[i] = saved.views[i];
    }
    for (uint32_t i = 0; i < f.textures; ++i)
        if (!f.surfaces[i])
            f.surfaces[i] = a;

    // The record.
    BLT3D_REQUEST r{};
    r.Flags = f.flags;
    if (k.f & F_TURN_QUARTER)
        r.Flags |= BLT3D_TURN_QUARTER;
    if (k.f & F_TURN_HALF)
        r.Flags |= BLT3D_TURN_HALF;
    if (k.f & F_TURN_OTHER)
        r.Flags |= BLT3D_TURN_OTHER;
    if (k.f & F_TURN_SOURCE)
        r.Flags |= BLT3D_TURN_SOURCE;
    if (k.f & F_EIGHT_TAP)
        r.Flags |= BLT3D_WHOLE;
    if (matrix)
        r.Flags |= BLT3D_MATRIX;
    const uint32_t filter = f.filter ? f.filter : k.filter;
    // These forms use bits 0x8 and 0x10 to select fields or programs, so the bits must not turn
    // into an address mode as well.
    const bool addressed = !(k.f & (F_DEINTERLACE | F_THREE_FIELDS)) && !(k.g & (G_TWO_FIELDS | G_THREE_TEXTURES));
    if (addressed && (k.f & F_ADDRESS_WRAP))
        r.AddressMode = BLT3D_ADDRESS_WRAP;
    else if (addressed && (k.f & F_ADDRESS_MIRROR))
        r.AddressMode = BLT3D_ADDRESS_MIRROR;
    if (r.AddressMode != BLT3D_ADDRESS_CLAMP)
        a->Flags2 |= STATE_SAMPLED;
    r.SourceCount = f.textures;
    for (uint32_t i = 0; i < f.textures; ++i) {
        r.Sources[i].Surface = f.surfaces[i];
        r.Sources[i].MagFilter = r.Sources[i].MinFilter =
            (i == 0 && (k.f & F_COLOR_CONTROLS) && f.colourTwoTextures) ? FILTER_LINEAR : filter;
    }
    r.CoordSets = f.coordSets;
    for (uint32_t i = 0; i < f.coordSets; ++i) {
        r.Coords[i].Unnormalised = (i == 0 && f.rowInTexels) ? 1 : 0;
        r.Coords[i].OffsetU = f.offsets[i][0];
        r.Coords[i].OffsetV = f.offsets[i][1];
    }
    r.Destination = k.b;
    // The record holds pointers to the rectangles and to the local constants below, which is
    // enough because it is used for the one Blt3D call in this method.
    r.SourceRect = &source;
    r.DestinationRect = &target;
    r.ProgramId = f.program;
    // The source of the program decides what the creation word means: a built-in program's number
    // here, the length of the tokens in bytes in the two cases below.
    if (f.builtin) {
        r.ProgramOption = 1;
        r.ProgramCreationWord = f.builtin;
    } else if (resolveTokens) {
        r.ProgramTokens = resolveTokens;
        r.ProgramCreationWord = resolveBytes;
    } else if (const BLT3D_PROGRAM* p = FindBlt3DProgram(f.program)) {
        r.ProgramTokens = p->Tokens;
        r.ProgramCreationWord = p->Bytes;
    } else {
        // The kind, format, size and shape words are still untouched at this point, so the views
        // are all there is to undo.
        ReleaseViews(k.hal, saved);
        return RE_FAILURE;
    }
    float constants[MAX_CONSTANTS * 4];
    for (uint32_t i = 0; i < f.constantCount; ++i)
        std::memcpy(&constants[4 * i], f.constants[i].data(), sizeof(float) * 4);
    r.Constants = f.constantCount ? constants : nullptr;
    r.ConstantCount = f.constantCount;
    r.Matrix = matrix;
    r.QuadMode = (f.twoTriangles || (k.f & F_TWO_TRIANGLES)) ? 1 : 0;

    // 9. The surfaces for the draw.
    saved.aKind = a->KindFlags;
    saved.aFormat = a->Format;
    saved.aWidth = a->Width;
    saved.aHeight = a->Height;
    saved.aBits = a->Bits;
    for (uint32_t i = 0; i < f.textures; ++i) {
        HAL_SURFACE* s = f.surfaces[i];
        if (s == a)
            continue;
        // A surface bound in two slots is saved once. A second save would record the texture bit
        // set by the first turn of the loop, and putting that back would leave the bit on.
        bool seen = false;
        for (SurfaceSave& o : saved.others)
            seen = seen || o.surface == s;
        for (SurfaceSave& o : saved.others)
            if (!seen && !o.surface) {
                o = {s, s->KindFlags};
                break;
            }
        s->KindFlags |= BLT3D_KIND_TEXTURE;
    }
    a->KindFlags |= BLT3D_KIND_TEXTURE;
    MarkSurfaceContentChanged(k.hal, a);
    // Comes before the tile size query, which is asked about the format the draw will use.
    if (a->Format == FMT_8272)
        a->Format = FMT_A8R8G8B8;
    SetSurfaceShape(a, SHAPE_TEXTURE);
    uint32_t tileWidth = 0, tileHeight = 0;
    RESOURCE_ENGINE_OPS* ops = k.engine->Ops;
    if (ops && ops->pfnGetTileSize && ops->pfnGetTileSize(k.hal, a->Format, &tileWidth, &tileHeight) == 0) {
        // The texture unit reads an untiled source's rows `width` texels apart: a source stored linearly, whose
        // rows lie its aligned width apart, is sampled over that width too, or every row after the first would be
        // read from the one before's padding.
        if (a->Width <= tileWidth || !(a->KindFlags & BLT3D_KIND_TILED))
            a->Width = a->AlignedWidth;
        // A source no taller than one tile is sampled over its aligned height; its own height
        // returns after the draw.
        if (a->Height <= tileHeight)
            a->Height = a->AlignedHeight;
    }
    k.b->Flags2 |= FLAGS2_BLT3D_TARGET;

    // 10. The draw.
    const uint32_t drawn = Blt3D(k.hal, &r);

    // 11. Everything back; the plane views last (their kind flags were saved with the others).
    a->KindFlags = saved.aKind;
    a->Format = saved.aFormat;
    a->Width = saved.aWidth;
    a->Height = saved.aHeight;
    // Only the shape field goes back to its old value, so changes the draw made to other bits of
    // the word are kept.
    a->Bits = (a->Bits & ~SURFACE_BITS_SHAPE_MASK) | (saved.aBits & SURFACE_BITS_SHAPE_MASK);
    for (SurfaceSave& o : saved.others)
        if (o.surface)
            o.surface->KindFlags = o.kindFlags;
    ReleaseViews(k.hal, saved);
    k.b->Flags2 &= ~FLAGS2_BLT3D_TARGET;
    // The draw's result is handed back after the surfaces are restored, so a failed draw leaves
    // them as a successful one does.
    return drawn;
}

} // namespace

// Checks the request, settles rectangles and filter, has ChooseForm pick a form and then draws it,
// in one Draw or, for a resampled source, in up to two. RE_OK can also mean that there was nothing
// to draw.
uint32_t ResourceEngineBlt3D(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!hal || !request || !request->Source || !request->Target || !request->Flags || !hal->ResourceEngine)
        return RE_BAD_REQUEST;
    // Filled by position, so the values must follow the order of the fields in Call.
    Call k{hal, request, hal->ResourceEngine, request->Source, request->Target, 0, 0, 0, {}, {}, 0};
    // 1. The render-target formats.
    if (std::find(std::begin(kTargetFormats), std::end(kTargetFormats), k.b->Format) == std::end(kTargetFormats))
        return RE_BAD_REQUEST;
    k.f = request->Flags[BLT_FLAGS_MAIN];
    k.g = request->Flags[BLT_FLAGS_SECOND];
    k.key = request->Flags[BLT_FLAGS_SOURCE_KEY];
    // 2. Rectangles (null: the whole surface) and the filter. An empty or inverted one draws nothing.
    k.source = request->SourceRect ? *request->SourceRect : RECT{0, 0, LONG(k.a->Width), LONG(k.a->Height)};
    k.target = request->TargetRect ? *request->TargetRect : RECT{0, 0, LONG(k.b->Width), LONG(k.b->Height)};
    // The filter comes from the rectangles as given: a same-size copy samples by point even where the pixel
    // pairs below widen one side.
    const bool sameSize = Width(k.source) == Width(k.target) && Height(k.source) == Height(k.target);
    // A filter named by the request wins over the size test, but the form may still replace it.
    k.filter = request->LinearFilter ? request->LinearFilter : sameSize ? BLT3D_FILTER_POINT : FILTER_LINEAR;
    // 8. Packed-YUV rectangles on whole pixel pairs.
    if (k.a->Format == FMT_PACKED_YUV || k.a->Format == FMT_YUY2)
        PairRect(k.source, k.f, 0);
    if (k.b->Format == FMT_PACKED_YUV || k.b->Format == FMT_YUY2)
        PairRect(k.target, k.f, 1);
    // Has to follow the pair rounding, which can empty a narrow source, and precede ChooseForm,
    // which divides by these sizes.
    if (Width(k.source) <= 0 || Height(k.source) <= 0 || Width(k.target) <= 0 || Height(k.target) <= 0)
        return RE_OK;
    if ((k.f & F_EIGHT_TAP) && request->FilterPhase >= PHASES)
        return RE_BAD_REQUEST;

    // 3, 4. The form.
    Form form;
    if (uint32_t r = ChooseForm(k, form); r != RE_OK)
        return r;
    if (!form.resampled)
        return Draw(k, form, k.source, k.target, nullptr, nullptr, 0);

    // The resampled source: one or two passes from its companion, whose place and size are restored after.
    HAL_SURFACE* companion = k.a->Resampled;
    ResamplePass pass;
    // Taken before the first query so that the address can be put back after the last pass.
    pass.companionAddress = companion->AlignedAddress;
    pass.companionHeight = companion->Height;
    companion->Flags2 |= STATE_SAMPLED;
    uint32_t result = RE_OK;
    // Two rounds at most, even if the second query asks for another.
    for (uint32_t round = 0; round < 2; ++round) {
        // A fresh copy per round, because PrepareResampled and Draw both write into the form and
        // the second pass must not inherit offsets or constants from the first.
        Form f = form;
        if ((result = PrepareResampled(k, f, pass)) != RE_OK)
            break;
        result = Draw(k, f, pass.source, pass.target, pass.matrix, pass.tokens, pass.bytes);
        if (result != RE_OK || !pass.again)
            break;
        // Replaces the state that the first round stored in this field.
        pass.pass = RESAMPLE_PASS_SECOND;
    }
    // Reached after a failed round too, since the loop is left by break and not by return.
    if (pass.companionChanged) {
        RESAMPLE_QUERY size{};
        size.Words[0] = RESAMPLE_QUERY_SIZE;
        size.Words[1] = k.a->Attribute27;
        size.Words[2] = k.a->Width;
        size.Words[3] = k.a->Height;
        // If this query fails, the companion keeps its present size and only its address is put
        // back.
        if (QueryResampleGeometry(hal, &size) == RE_OK) {
            companion->Width = static_cast<uint32_t>(size.Words[4]);
            companion->Height = static_cast<uint32_t>(size.Words[5]);
        }
        companion->AlignedAddress = pass.companionAddress;
    }
    return result;
}
