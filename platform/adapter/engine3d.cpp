// The 3D engine's front end: each draw's vertices fetched from the payload or the streams, run through the native
// vertex program, assembled into triangles and set up by the rasteriser (raster3d.h) under the setup registers.
//
// Registers read:
//   0x1A00      bits 0-8 the index of the program's last instruction, bits 24-27 input elements - 1
//   0x1000 on   the program, two words per instruction, up to the fixed constants at 0x1A00
//   0x0000 on   shader constant n at 0x0000 + 16 n (x, y, z, w); fixed constant k at 0x1A10 + 16 k
//   0x1C00      bits 4-7 streams - 1
//   0x1C10 + 4s stream s: its address, bit 0 in the aperture (else local memory), bit 1 the zero-stride form
//   0x1C50 on   one byte per stream: its stride in dwords
//   0x1C60 on   fetch descriptor bytes in fetch order: bits 0-1 dwords - 1, 2-5 format (vertex_fetch.h), 6 skip,
//               7 last
//   0x1F04      scissor left (bits 0-15) and top; 0x1F08 right and bottom, both inclusive
//   0x1F1C      bit 20 lines draw their last pixel, bit 26 culling on, bit 27 the cull mode is not D3DCULL_CW,
//               bit 28 wireframe (triangles)
//   0x1F1C      bit 18 clipping to the depth range 0x1F14 - 0x1F18, bit 19 point sprites, bits 29-31 the user clip
//               planes loaded (x, y, w at 0x1F38 + 12n; 0x1F00 bit 20 + n: the plane keeps its side <= 0)
//   0x1F80      the slope-scaled depth bias (float): a triangle's depth is offset by it times its largest depth
//               slope; the constant bias is part of the viewport constant the vertex program adds to z
//   0x1F00      the vertex output word: bit 28 point size, 31 first colour, 30 second colour, 29 fog, bits 16-19
//               the texture-coordinate sets, bits 0-7 the sets of three or four components (the field WIDE_SETS)
// Output register 0 of the program holds the position on screen in x, y, z and 1/w in w; the point size, then
// the first and the second colour take the next registers in that order, when the output word names them. The
// colours, coordinate sets and fog value are written times the vertex's 1/w (kOutputsCarryRhw), the colours under flat
// shading as they are (kFlatColoursWithoutRhw).
//
// The pixel side (RunPixels) reads:
//   0x28E0 on   four phase words: bit 5 the phase runs, bits 8-12 its texture fetches, bits 18-25 its last
//               instruction, bits 26-31 its first instruction / 4; the running phases run in order
//   0x3000 on   the pixel program, four words per instruction (platform/adapter/native_ps.h)
//   0x2180 on   the texture units, 0x2280 on the texture-coordinate descriptors (engine3d_texture.h)
//   0x2A00 on   pixel constant n at 0x2A00 + 16 n: four 24-bit floats or four 12-bit fixed values in the engine's
//               channel order B, G, R, A (nps::ConstantSlotFormatOfWords tells which)
//   0x2040      render target address (bits 7-31), bit 0 outside local memory
//   0x2044      bits 0-12 its pitch in tiles, 18-19 its tile form (0 16 bits a pixel, 1 32 bits), bit 21 colour
//               writes on (the channels those the program writes of output 0, kWriteMaskFromColourOutput),
//               bit 22 the program reads the target's colour (input 3)
//   0x2888      bit 3 flat shading, bits 6-13 the blend unit's mode (pixel_output.h), bits 25-27 the target's
//               format class, bits 29-31 the fog source (the vertex program, the fog table or off)
//   0x2800 on   the 64-entry fog table of table fog, 0x2880 the depths it covers (pixel_output.h)
//   0x288C      the alpha test of the instructions that carry its mark (pixel_output.h)
//   0x2048      depth buffer address (bits 7-31), bit 0 outside local memory
//   0x204C      bits 0-12 its pitch in tiles, bit 18 32-bit depth, bit 21 depth writes, bit 22 depth test
//   0x1FD4      bits 0-2 the depth compare function - 1
//   0x2890      the stencil: bits 0-2 the function - 1, bit 3 the test on, 4-11 the mask, 12-19 the write mask,
//               20-22, 23-25, 26-28 the operation - 1 on a depth fail, a stencil fail and a pass, bit 29 two-sided;
//               0x2898 the same for counter-clockwise triangles when two-sided; 0x288C bits 0-7 the reference. The
//               stencil is the top byte of the 32-bit depth words (D24S8), where the 2D fill clears it.
// The pitch fields of 0x2044 and 0x204C are read as the byte pitch of a linear surface: the surfaces the drivers
// bind carry their pitch in bytes there (kPitchFieldIsBytes). A target in memory the buffer's ranges mark tiled (the
// miniport's present draws into its tiled destination or scratch area) has its pitch in tiles and its pixels in
// the tiled layout, and is checked against the pixels the draw covers (kTiledTargetByCoverage); a texture there is
// read in the tiled layout at the pitch of its width. A phase's texture registers are, in the first
// phase, the texels (or the coordinates) of the coordinate descriptors 0-7, in each later phase what the phase
// before wrote into its fetch slots (kFetchesFillRegistersInOrder); a program that reads any other texture register
// is refused by name; every texel a sampled unit may read must lie inside
// the buffer's allocations. A fetch at a coordinate a phase computed, through a unit that chooses its level by the
// level of detail, takes the coordinate's derivatives from its differences across a 2 x 2 quad: such a program runs
// for whole quads, the pixels the triangle does not cover as helpers (raster::Quad, FillPhaseTextures). Programs with
// an instruction the executor refuses (native_ps.h), units the model does not sample (engine3d_texture.h), targets of
// other format classes and a stencil test on a 16-bit depth buffer are refused (Draw3D::pixelsRefused) and leave every
// surface as it was.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/adapter/bounded_log.h"
#include "platform/adapter/command_processor.h"
#include "platform/adapter/engine3d_texture.h"
#include "platform/adapter/native_ps.h"
#include "platform/adapter/native_vs.h"
#include "platform/adapter/pixel_output.h"
#include "platform/adapter/raster3d.h"
#include "platform/adapter/vertex_fetch.h"
#include "shared/command_words.h"
#include "shared/registers.h"

namespace plat::adapter {

namespace {

constexpr uint32_t kProgramStoreEnd =
    R_001A00_VERTEX_FETCH; // the instruction store ends where the vertex control begins
constexpr uint32_t kProgramWordsPerInstruction = 2;
constexpr uint32_t kOpcodeShift = 27; // in the instruction's second word
constexpr uint32_t kShaderConstants = 256;
constexpr uint32_t kFixedConstants = (0x1C00 - R_001A10_DRIVER_CONSTANT_X) / 16;
// A zero-stride stream (0x1C10 bit 1): every vertex reads the stream's first vertex; the stride byte then gives the
// bytes of that vertex the descriptors take, not a step.
constexpr uint32_t kDescriptorBytes = 32;
constexpr uint32_t kDescriptorDwordsMask = 0x3, kDescriptorFormatShift = 2, kDescriptorFormatMask = 0xF;
constexpr uint32_t kDescriptorSkip = 0x40, kDescriptorLast = 0x80;
constexpr uint32_t kMaxInputs = 16;
// The point size, when the output word names it, is output register 1's x; without it points are one pixel
// (D3DRS_POINTSIZE's default).
constexpr uint32_t kPointSizeOutput = 1;
constexpr float kDefaultPointSize = 1.0f;
// The texture-coordinate sets follow the colours in set order, packed as the drivers lay them out: a set of one or
// two components takes half a register (x and y, then z and w of the same register), a set the output word marks
// wide (bit n for set n: three or four components) a whole register of its own, starting at a fresh one. The fog
// value takes x and y of the register after the colours, and a first small set its z and w.
constexpr uint32_t kMaxCoordinateSets = 8;
// Where one coordinate set lies among the program's outputs.
struct CoordinatePlace {
    uint32_t reg = 0, firstComponent = 0, components = 0; // components 0: not placed
};
// The drivers' vertex programs write every output after the position multiplied by the vertex's 1/w (output 0's w),
// the values the engine interpolates linearly on the screen and divides per pixel by the interpolated 1/w.
constexpr bool kOutputsCarryRhw = true;
// Under flat shading (0x2888 bit 3) the colours are not interpolated, and the programs write them without 1/w:
// the rasteriser takes the first vertex's colours as written.
constexpr bool kFlatColoursWithoutRhw = true;
// The varyings of the rasteriser: the first and the second colour, then the coordinate sets.
constexpr uint32_t kFirstCoordinateVarying = 2;
// The fog value (the x of the output register after the colours, 0x1F00 bit 29) rides after the coordinate sets.
constexpr uint32_t kFogVarying = kFirstCoordinateVarying + kMaxCoordinateSets;
// The depths table fog reads, after the fog value: x the depth-buffer z, y the eye depth w (the vertex's 1 / rhw,
// which the perspective-correct interpolation turns into the pixel's own w).
constexpr uint32_t kDepthVarying = kFogVarying + 1;
static_assert(kDepthVarying < raster::kMaxVaryings);
// The pixel engine.
constexpr uint32_t kPhases = 4;
constexpr uint32_t kPhaseFirstUnit = 4; // the first instruction is counted in fours
constexpr uint32_t kPixelProgramEnd = 0x4000;
constexpr uint32_t kSelectTexture = 0x20; // a source's texture register n: 0x20 + n
// What a phase writes into its fetch slots fills texture registers of the next phase. A value written with the
// pass-through flag into slot n fills register n. A texture fetch into slot n samples with descriptor 8 + n and its
// texel fills the next register no pass-through slot of the phase fills, the fetches in the order of their first
// writes: the compiler reads the fetched texels of a phase as its carries, in that order, beside the values it
// carries (a ps_2_0 dependent read fetches through the last descriptor, slot 31, into the next phase's register 0).
// A slot a phase writes both ways (the fixed-function luminance bump stage's dependent fetch and its luminance
// factor) does both: the value into register n, the texel into the next free register.
constexpr bool kFetchesFillRegistersInOrder = true;
constexpr uint32_t kNoRegister = 0xFF;
// The pitch field of 0x2044 and 0x204C, read as the byte pitch of a surface in linear memory: the drivers bind
// linear targets and depth buffers whose "tiles across" count is their pitch in bytes. In tiled memory
// (AccessRange::tiled) the field counts tiles (TileGeometryFor) and the pixels lie in the tiled layout; depth
// buffers there are not drawn.
constexpr bool kPitchFieldIsBytes = true;
static_assert(kPitchFieldIsBytes, "linear 3D targets with a pitch in tiles are not modelled");
// A target in tiled memory is checked against the pixels the draw covers, not the scissor: the miniport's present
// sets the scissor's right and bottom one past its rectangle (the quad's edges leave that row and column
// uncovered), which would reach past the last row of tiles of a surface of the rectangle's height.
constexpr bool kTiledTargetByCoverage = true;
// The near and far clipping planes (0x1F1C bit 18) are the screen depths of 0x1F14 and 0x1F18, the depth range the
// driver loads (the viewport's MinZ and MaxZ; 0 and 1 for pretransformed vertices): Direct3D 9's 0 <= z <= w.
constexpr bool kClipDepthRange = true;
// A user clip plane's distance over w is linear on the screen: the test at each pixel centre (against its screen
// position and depth) cuts where clipping the primitive would, for points and lines too.
constexpr bool kUserClipPlanesPerPixel = true;
// The stencil reference of both faces is 0x288C's (Direct3D 9 has one D3DRS_STENCILREF): the back-face reference
// registers (0x20CC, 0x2908) are sent only to the engines that keep a separate one, with the same value.
constexpr bool kBackStencilReferenceShared = true;
constexpr uint32_t kFormatClassR5G6B5 = 0, kFormatClassA1R5G5B5 = 1, kFormatClassA4R4G4B4 = 2, kFormatClass32 = 4;
// The colour write mask (D3DRS_COLORWRITEENABLE) has no register of its own: 0x2044 bit 21 turns colour writes on
// or off as a whole, and the user-mode driver leaves a partial mask to the channel mask of the program's output
// instruction. The target's channels the program's writes to output 0 leave out keep their value, with or
// without blending, as Direct3D 9 keeps the channels COLORWRITEENABLE masks; the blend and the alpha test see the
// output instruction's whole result (Direct3D 9 blends with the shader's alpha whatever the mask). On a 16-bit
// target the driver also turns the target read on (0x2044 bit 22) for a partial mask; the model keeps the channels
// either way.
constexpr bool kWriteMaskFromColourOutput = true;
// Pixel inputs: 0 the first colour, 1 the second, 2 the fog factor (in every channel), 3 the target's colour.
constexpr uint32_t kInputDiffuse = 0, kInputSpecular = 1, kInputFog = 2, kInputTarget = 3;
// The inputs the pixel engine supplies; the others (the stored depth of input 4 among them) are not modelled.
constexpr uint32_t kSuppliedInputs = 1u << kInputDiffuse | 1u << kInputSpecular | 1u << kInputFog | 1u << kInputTarget;
// The most pixel positions one draw may make the model examine: sixteen full 4096 x 4096 targets. A draw past it
// is refused, so that a hostile packet cannot hold the host for hours.
constexpr uint64_t kPixelBudgetPerDraw = 16ull * 4096 * 4096;
// Primitive types of the draw header (bits 25-27), D3DPRIMITIVETYPE's numbers.
enum : uint32_t { kPointList = 1, kLineList, kLineStrip, kTriangleList, kTriangleStrip, kTriangleFan };

float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The vertices of triangle t of a primitive, Direct3D 9 order: a strip's odd triangles are (v[t], v[t + 2],
// v[t + 1]), so that every triangle of the strip keeps the first one's winding and starts with its own first vertex
// (flat shading takes the colours of the first: (v0 v1 v2), (v1 v3 v2), (v2 v3 v4), ...).
void TriangleVertices(uint32_t type, uint32_t t, uint32_t out[3]) {
    if (type == kTriangleList) {
        out[0] = 3 * t, out[1] = 3 * t + 1, out[2] = 3 * t + 2;
    } else if (type == kTriangleStrip) {
        out[0] = t, out[1] = (t & 1) ? t + 2 : t + 1, out[2] = (t & 1) ? t + 1 : t + 2;
    } else {
        out[0] = 0, out[1] = t + 1, out[2] = t + 2;
    }
}

// The bytes a linear surface of `height` rows of `width` pixels spans.
uint64_t LinearExtent(uint32_t pitchBytes, uint32_t unit, uint32_t width, uint32_t height) {
    return uint64_t(height - 1) * pitchBytes + uint64_t(width) * unit;
}

// The bytes the tiles holding `height` rows of `width` pixels of a tiled surface span: the whole tiles of the rows
// of tiles above the last, and in the last the tiles up to the one that holds column width - 1.
uint64_t TiledExtent(uint32_t pitchBytes, uint32_t unit, uint32_t width, uint32_t height) {
    const TileGeometry tile = TileGeometryFor(unit);
    const uint64_t tilesPerRow = (uint64_t(pitchBytes) + tile.widthBytes - 1) / tile.widthBytes;
    const uint64_t rowsOfTiles = (uint64_t(height) + tile.rows - 1) / tile.rows;
    const uint64_t lastColumn = (uint64_t(width) * unit - 1) / tile.widthBytes;
    return ((rowsOfTiles - 1) * tilesPerRow + lastColumn + 1) * kSurfaceTileBytes;
}

// One running phase of the pixel program: its instructions, and the texture register of the next phase the texel
// of each of its fetch slots' fetches fills (kNoRegister: the phase fetches nothing there); a value a slot carries
// fills the register of the slot's number.
struct PixelPhase {
    uint32_t first = 0, count = 0;
    uint8_t fills[nps::kFetchSlots] = {};
    uint32_t carried = 0; // the slots that carry a value (bit n: slot n, into register n)
    uint32_t filled = 0;  // the next phase's texture registers the phase fills (bit n: register n)
};

// What the pixel program of a draw runs with.
struct PixelContext {
    const uint32_t* program = nullptr;
    PixelPhase phases[kPhases];
    uint32_t phaseCount = 0;
    nps::State initial; // constants loaded, everything else zero
    const raster::Image* target = nullptr;
    bool readsTarget = false;
    pixel_output::AlphaTest alphaTest; // applied at the instructions that carry the alpha-test mark
    // The blend unit's fog form: the colour is fogged by the fog factor before it is blended.
    bool fog = false;
    uint32_t fogColour = 0;
    // Where the fog factor comes from (register 0x2888's fog source): the blend unit's fog form and the program's
    // fog input (input 2) read it.
    enum class FogFrom { Off, Vertex, Table } fogFrom = FogFrom::Off;
    pixel_output::FogTable fogTable;
    // The first phase's texture registers the program reads (bit k: register k, from descriptor k), and the fetch
    // slots the phases before the last write to sample (bit n: slot n, descriptor 8 + n).
    uint32_t coordinateReads = 0, slotFetches = 0;
    tex3d::Descriptor descriptors[tex3d::kDescriptors];
    tex3d::Unit units[tex3d::kUnits];
    bool writesDepth = false;    // an instruction writes the depth output: the pixel's depth is the program's
    uint32_t colourChannels = 0; // the channels of output 0 the phases write (the engine's order)
    bool failed = false;
    size_t failedAt = 0;
    // The last pixel the program ran for: its inputs and what came out. The program sees nothing of a pixel but
    // these inputs (the rest of its state is `initial`), so a pixel whose inputs are the same bits gets the same
    // result without running it again: most pixels of a flat or uniformly textured triangle.
    struct Inputs {
        float colour[3][4];                              // inputs 0, 1 and the target's colour (input 3)
        float fog[4];                                    // the fog factor (input 2)
        float texture[tex3d::kCoordinateDescriptors][4]; // the first phase's texture registers it reads
    };
    // What the program gives one pixel: whether it is drawn (neither the alpha test nor an exported negative value
    // discarded it), its depth when the program wrote one, its colour (R, G, B, A).
    struct Result {
        bool shaded = false, depthWritten = false;
        float depth = 0, rgba[4] = {};
    };
    bool lastValid = false;
    Inputs lastInputs;
    Result last;
    // A phase that fetches at a coordinate it computed through a unit that chooses its level by the level of
    // detail runs for whole quads (raster::State::quads): the quad shaded last and its four pixels' results.
    uint64_t quadSerial = 0; // 0: none yet
    Result quadResults[4];
    nps::State work[4]; // the executor's state of each pixel the program runs for
};

// The target channels (raster::State::writeMask: bit 0 red, 1 green, 2 blue, 3 alpha) of the channels an output
// was written in (the engine's order: bit 0 blue, 1 green, 2 red, 3 alpha).
uint32_t TargetChannelsOfOutput(uint32_t written) {
    return (written >> 2 & 1) | (written & 2) | (written & 1) << 2 | (written & 8);
}

// An RGBA value into the engine's channel order B, G, R, A.
void ToEngineOrder(const float rgba[4], float out[4]) {
    out[0] = rgba[2], out[1] = rgba[1], out[2] = rgba[0], out[3] = rgba[3];
}

// The descriptor a texture fetch into fetch slot n samples with (kFetchesFillRegistersInOrder).
uint32_t FetchDescriptor(uint32_t slot) {
    return tex3d::kCoordinateDescriptors + slot;
}

// A texel of `unit` at (u, v, w) (w read by volumes and cubes), in the engine's channel order; `gradient` the
// coordinate's derivatives, or null; `lodBias` added to the sampler's level-of-detail bias.
void FetchTexel(const PixelContext& c, uint32_t unit, const float uvw[3], const raster::Gradient* gradient,
                float lodBias, float out[4]) {
    float rgba[4];
    const tex3d::Unit& u = c.units[unit];
    if (lodBias != 0.0f && u.kind == tex3d::Kind::Plane) {
        raster::Sampler biased = u.sampler;
        biased.lodBias += lodBias;
        raster::SampleLevels(u.texture, biased, uvw[0], uvw[1], gradient, rgba);
    } else {
        tex3d::SampleUnit(u, uvw, gradient, rgba);
    }
    ToEngineOrder(rgba, out);
}

// The level-of-detail bias a descriptor adds to its fetch: the coordinate's w (`set` in Direct3D's order x, y, z, w)
// for a biased one (texldb), else 0. A bias that is no number adds nothing; one beyond the levels a texture may have
// is held there.
float DescriptorLodBias(const tex3d::Descriptor& d, const float set[4]) {
    if (!d.lodBias || std::isnan(set[3]))
        return 0.0f;
    const float most = static_cast<float>(raster::kMaxLevels);
    return std::clamp(set[3], -most, most);
}

bool RunPixelProgram(PixelContext& c, const PixelContext::Inputs* inputs, uint32_t count,
                     PixelContext::Result* results);

// The coordinate a descriptor samples at: (u, v, w), or for a projected descriptor each divided by the component its
// count names last (`set` in Direct3D's order x, y, z, w); the derivatives of (u, v), when given, by the quotient
// rule.
void ProjectedCoordinate(const tex3d::Descriptor& d, const float set[4], const float* dx, const float* dy, float uv[3],
                         raster::Gradient* g) {
    uv[0] = set[0], uv[1] = set[1], uv[2] = set[2];
    if (g != nullptr)
        *g = raster::Gradient{dx[0], dx[1], dy[0], dy[1]};
    if (!d.projected)
        return;
    const uint32_t last = d.components - 1;
    const float q = set[last];
    uv[0] = set[0] / q, uv[1] = set[1] / q, uv[2] = set[2] / q;
    if (g != nullptr)
        *g = raster::Gradient{(dx[0] - uv[0] * dx[last]) / q, (dx[1] - uv[1] * dx[last]) / q,
                              (dy[0] - uv[0] * dy[last]) / q, (dy[1] - uv[1] * dy[last]) / q};
}

// The fog factor of a pixel: the interpolated fog value of the vertex program, the fog table's at the pixel's depth,
// or 0 without either (the fog source off, or the vertex named without a fog output): a program that blends fog
// then has no factor to blend by, and shows the fog colour.
float FogFactor(const PixelContext& c, const float (*varying)[4]) {
    switch (c.fogFrom) {
        case PixelContext::FogFrom::Vertex:
            return varying[kFogVarying][0];
        case PixelContext::FogFrom::Table: {
            const float* depth = varying[kDepthVarying];
            return pixel_output::TableFogFactor(c.fogTable, c.fogTable.byEyeDepth ? depth[1] : depth[0]);
        }
        default:
            return 0.0f;
    }
}

// The program's inputs at one pixel (x, y) of `varying` (and the varyings' derivatives, or null): the first and the
// second colour (R G B A) become inputs 0 and 1 in the engine's channel order, the fog factor input 2, the target's
// colour input 3, and the first phase's texture registers come from the coordinate sets by their descriptors.
void GatherInputs(const PixelContext& c, int32_t x, int32_t y, const float (*varying)[4], const float (*ddx)[4],
                  const float (*ddy)[4], PixelContext::Inputs* inputs) {
    *inputs = {};
    for (uint32_t n : {kInputDiffuse, kInputSpecular}) {
        const float* v = varying[n];
        inputs->colour[n][0] = std::clamp(v[2], 0.0f, 1.0f);
        inputs->colour[n][1] = std::clamp(v[1], 0.0f, 1.0f);
        inputs->colour[n][2] = std::clamp(v[0], 0.0f, 1.0f);
        inputs->colour[n][3] = std::clamp(v[3], 0.0f, 1.0f);
    }
    const float fog = FogFactor(c, varying);
    std::fill_n(inputs->fog, 4, std::isnan(fog) ? 0.0f : std::clamp(fog, 0.0f, 1.0f));
    const raster::Image& t = *c.target;
    if (c.readsTarget && x >= 0 && y >= 0 && uint32_t(x) < t.width && uint32_t(y) < t.height) {
        float d[4];
        raster::ReadPixel(t, static_cast<uint32_t>(x), static_cast<uint32_t>(y), d);
        ToEngineOrder(d, inputs->colour[2]);
    }
    for (uint32_t k = 0; k < tex3d::kCoordinateDescriptors; ++k) {
        if (!(c.coordinateReads >> k & 1))
            continue;
        const tex3d::Descriptor& d = c.descriptors[k];
        const float* set = varying[kFirstCoordinateVarying + d.coordinateSet];
        if (d.deliversCoordinate) {
            ToEngineOrder(set, inputs->texture[k]);
            if (d.fourthIsOne)
                inputs->texture[k][3] = 1.0f;
        } else if (ddx != nullptr && ddy != nullptr) {
            float uv[3];
            raster::Gradient g;
            ProjectedCoordinate(d, set, ddx[kFirstCoordinateVarying + d.coordinateSet],
                                ddy[kFirstCoordinateVarying + d.coordinateSet], uv, &g);
            FetchTexel(c, d.unit, uv, &g, DescriptorLodBias(d, set), inputs->texture[k]);
        } else {
            float uv[3];
            ProjectedCoordinate(d, set, nullptr, nullptr, uv, nullptr);
            FetchTexel(c, d.unit, uv, nullptr, DescriptorLodBias(d, set), inputs->texture[k]);
        }
    }
}

// The raster's shader: the program runs for the pixel's inputs (GatherInputs), or for its whole quad when the state
// shades quads; each later phase starts with fresh temporaries and the texture registers the phase before filled
// through its fetch slots (kFetchesFillRegistersInOrder); the last phase's output 0 is the colour.
bool ShadePixel(void* context, const raster::PixelIn& in, float rgba[4]) {
    auto& c = *static_cast<PixelContext*>(context);
    if (c.failed)
        return false;
    const PixelContext::Result* result = &c.last;
    if (in.quad != nullptr) {
        const raster::Quad& q = *in.quad;
        if (c.quadSerial == 0 || c.quadSerial != q.serial) {
            // The quad's four pixels, those the primitive does not cover as helpers.
            c.quadSerial = 0;
            PixelContext::Inputs inputs[4];
            for (uint32_t i = 0; i < 4; ++i)
                GatherInputs(c, q.x + int32_t(i & 1), q.y + int32_t(i >> 1), q.varying[i],
                             in.ddx != nullptr ? q.ddx[i] : nullptr, in.ddy != nullptr ? q.ddy[i] : nullptr,
                             &inputs[i]);
            if (!RunPixelProgram(c, inputs, 4, c.quadResults))
                return false;
            c.quadSerial = q.serial;
        }
        result = &c.quadResults[uint32_t(in.x - q.x) + 2 * uint32_t(in.y - q.y)];
    } else {
        PixelContext::Inputs inputs;
        GatherInputs(c, in.x, in.y, in.varying, in.ddx, in.ddy, &inputs);
        if (!c.lastValid || std::memcmp(&inputs, &c.lastInputs, sizeof inputs) != 0) {
            c.lastValid = false;
            if (!RunPixelProgram(c, &inputs, 1, &c.last))
                return false;
            c.lastInputs = inputs;
            c.lastValid = true;
        }
    }
    if (!result->shaded)
        return false; // the alpha test or an exported negative value discards the pixel
    if (result->depthWritten && in.depth != nullptr)
        *in.depth = result->depth;
    std::copy_n(result->rgba, 4, rgba);
    if (c.fog)
        pixel_output::FogBlend(rgba, FogFactor(c, in.varying), c.fogColour);
    return true;
}

// The texture registers a phase after the first starts with: what the phase before wrote into its fetch slots
// (kFetchesFillRegistersInOrder), in each of `count` pixels (one, or a quad's four). A fetch at a coordinate the
// phase before computed chooses its level by the coordinate's derivatives: in a quad the differences of the
// coordinates its pixels computed, along its rows for x and its columns for y, as Direct3D 9 takes them; a single
// pixel (of a line or a point) has none, and its level of detail is the sampler's bias alone.
void FillPhaseTextures(const PixelContext& c, const PixelPhase& before, nps::State* s, uint32_t count) {
    static_assert(kFetchesFillRegistersInOrder && nps::kFetchSlots <= nps::kTextures);
    for (uint32_t i = 0; i < count; ++i) {
        for (auto& t : s[i].texture)
            std::fill_n(t, 4, 0.0f);
        for (uint32_t n = 0; n < nps::kFetchSlots; ++n)
            if ((s[i].slotsCarried & before.carried) >> n & 1)
                std::copy_n(s[i].carried[n], 4, s[i].texture[n]);
    }
    for (uint32_t n = 0; n < nps::kFetchSlots; ++n) {
        if (before.fills[n] == kNoRegister)
            continue;
        const tex3d::Descriptor& d = c.descriptors[FetchDescriptor(n)];
        float uv[4][3] = {}, bias[4] = {};
        for (uint32_t i = 0; i < count; ++i) {
            // The coordinates: u in the R channel, v in G, w in B and q in A.
            const float* at = s[i].coordinates[n];
            const float set[4] = {at[2], at[1], at[0], at[3]};
            ProjectedCoordinate(d, set, nullptr, nullptr, uv[i], nullptr);
            bias[i] = DescriptorLodBias(d, set);
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (!(s[i].slotsSampled >> n & 1))
                continue;
            if (count < 4) {
                FetchTexel(c, d.unit, uv[i], nullptr, bias[i], s[i].texture[before.fills[n]]);
                continue;
            }
            const uint32_t row = i & 2, column = i & 1;
            const raster::Gradient g{uv[row + 1][0] - uv[row][0], uv[row + 1][1] - uv[row][1],
                                     uv[column + 2][0] - uv[column][0], uv[column + 2][1] - uv[column][1]};
            FetchTexel(c, d.unit, uv[i], &g, bias[i], s[i].texture[before.fills[n]]);
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        for (auto& t : s[i].temp)
            std::fill_n(t, 4, 0.0f);
        s[i].fetchWritten = s[i].fetchCarried = s[i].slotsSampled = s[i].slotsCarried = 0;
    }
}

// Runs the program's phases for `count` pixels of `inputs` (one, or a quad's four in its order) into `results`,
// phase by phase in step; false when an instruction is outside the model (c.failed then names it).
bool RunPixelProgram(PixelContext& c, const PixelContext::Inputs* inputs, uint32_t count,
                     PixelContext::Result* results) {
    nps::State* s = c.work;
    bool passes[4] = {true, true, true, true};
    for (uint32_t i = 0; i < count; ++i) {
        s[i] = c.initial;
        for (uint32_t n : {kInputDiffuse, kInputSpecular})
            std::copy_n(inputs[i].colour[n], 4, s[i].input[n]);
        if (c.readsTarget)
            std::copy_n(inputs[i].colour[2], 4, s[i].input[kInputTarget]);
        std::copy_n(inputs[i].fog, 4, s[i].input[kInputFog]);
        for (uint32_t k = 0; k < tex3d::kCoordinateDescriptors; ++k)
            if (c.coordinateReads >> k & 1)
                std::copy_n(inputs[i].texture[k], 4, s[i].texture[k]);
    }
    for (uint32_t p = 0; p < c.phaseCount; ++p) {
        if (p > 0)
            FillPhaseTextures(c, c.phases[p - 1], s, count);
        const PixelPhase& phase = c.phases[p];
        for (uint32_t i = 0; i < count; ++i) {
            size_t at = 0;
            bool phasePasses = true;
            if (!pixel_output::RunWithAlphaTest(c.program + size_t(phase.first) * nps::kWordsPerInstruction,
                                                phase.count, c.alphaTest, &s[i], &at, &phasePasses)) {
                c.failed = true;
                c.failedAt = phase.first + at;
                return false;
            }
            passes[i] = passes[i] && phasePasses;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        PixelContext::Result& r = results[i];
        r.shaded = passes[i] && !s[i].killed;
        r.depthWritten = s[i].depthWritten;
        r.depth = s[i].depth;
        // The colour: the channels the program wrote; in the others, which the target keeps
        // (kWriteMaskFromColourOutput), the value the output instruction computed, which the blend may read.
        float o[4];
        for (uint32_t k = 0; k < 4; ++k)
            o[k] = (c.colourChannels >> k & 1) ? s[i].output[0][k] : s[i].outputResult[0][k];
        r.rgba[0] = o[2], r.rgba[1] = o[1], r.rgba[2] = o[0], r.rgba[3] = o[3];
    }
    return true;
}

// The stencil of one face from its word (0x2890 or 0x2898; the fields lie alike in both).
raster::StencilFace StencilFaceOf(uint32_t word) {
    raster::StencilFace f;
    f.func = static_cast<raster::Compare>(G_002890_FUNCTION(word) + 1);
    f.fail = static_cast<raster::StencilOp>(G_002890_FAIL(word) + 1);
    f.depthFail = static_cast<raster::StencilOp>(G_002890_DEPTH_FAIL(word) + 1);
    f.pass = static_cast<raster::StencilOp>(G_002890_PASS(word) + 1);
    f.mask = G_002890_MASK(word);
    f.writeMask = G_002890_WRITE_MASK(word);
    return f;
}

uint32_t TriangleCount(uint32_t type, uint32_t vertices) {
    if (type == kTriangleList)
        return vertices / 3;
    return vertices >= 3 ? vertices - 2 : 0;
}

} // namespace

void CommandProcessor::RunDraw3D(const Draw& draw) {
    Draw3D out{draw.header, nullptr, 0, 0, 0, 0, 0, 0};
    auto refuse = [&](const char* why, uint32_t detail) {
        out.refused = why;
        out.detail = detail;
        AppendToLog(draws3D_, out, draws3DDropped_);
    };
    const uint32_t type = draw.type;
    if (type < kPointList || type > kTriangleFan)
        return refuse("unknown primitive type", type);
    const bool triangleType = type >= kTriangleList;
    const uint32_t setup = RegisterOr(R_001F1C_SETUP, 0);
    if (triangleType && G_001F1C_WIREFRAME(setup))
        return refuse("wireframe fill is not rasterised", setup);

    // The program and its constants.
    const uint32_t control = RegisterOr(R_001A00_VERTEX_FETCH, 0);
    const uint32_t instructions = G_001A00_PROGRAM_LAST(control) + 1;
    if (R_001000_VS_INSTRUCTION_WORD0 + uint64_t(instructions) * kProgramWordsPerInstruction * 4 > kProgramStoreEnd)
        return refuse("vertex program longer than the instruction store", instructions);
    std::vector<uint32_t> program(size_t(instructions) * kProgramWordsPerInstruction);
    for (uint32_t i = 0; i < program.size(); ++i) {
        if (!FindRegister(R_001000_VS_INSTRUCTION_WORD0 + 4 * i, &program[i]))
            return refuse("vertex program word not loaded", i);
    }
    auto in = std::make_unique<nvs::Inputs>();
    // The constants straight from the register table, where a register no packet wrote holds 0.
    static_assert(R_000000_VS_CONSTANT_X / 4 + 4 * kShaderConstants <= kRegisterTableDwords &&
                  R_001A10_DRIVER_CONSTANT_X / 4 + 4 * kFixedConstants <= kRegisterTableDwords);
    for (uint32_t n = 0; n < kShaderConstants; ++n)
        for (uint32_t k = 0; k < 4; ++k)
            in->C[n][k] = AsFloat(registerValues_[R_000000_VS_CONSTANT_X / 4 + 4 * n + k]);
    for (uint32_t n = 0; n < kFixedConstants; ++n)
        for (uint32_t k = 0; k < 4; ++k)
            in->K[n][k] = AsFloat(registerValues_[R_001A10_DRIVER_CONSTANT_X / 4 + 4 * n + k]);

    // The fetch descriptors, to the one with the last bit.
    std::vector<uint8_t> descriptors;
    for (uint32_t i = 0; i < kDescriptorBytes; ++i) {
        const uint8_t d = static_cast<uint8_t>(RegisterOr(R_001C60_FETCH_DESCRIPTORS + (i & ~3u), 0) >> (8 * (i & 3)));
        descriptors.push_back(d);
        if (d & kDescriptorLast)
            break;
    }
    if (descriptors.empty() || !(descriptors.back() & kDescriptorLast))
        return refuse("fetch descriptors without a last one", 0);
    const uint32_t elements = G_001A00_ELEMENTS(control) + 1;
    const uint32_t streams = G_001C00_STREAM_COUNT(RegisterOr(R_001C00_VERTEX_SETUP, 0)) + 1;
    const bool inlineVertices = draw.form == DrawForm::Vertices;

    // The vertex indices of the draw.
    std::vector<uint32_t> indices;
    if (inlineVertices || draw.form == DrawForm::Sequential) {
        if (inlineVertices && draw.dwordsPerVertex == 0)
            return refuse("inline vertices of no dwords", 0);
        const uint32_t count =
            inlineVertices ? static_cast<uint32_t>(draw.payload.size() / draw.dwordsPerVertex) : draw.count;
        for (uint32_t i = 0; i < count; ++i)
            indices.push_back(i);
    } else if (draw.form == DrawForm::Indices) {
        for (uint32_t i = 0; i < draw.count; ++i) {
            const size_t word = draw.indexBytes == 4 ? i : i / 2;
            if (word >= draw.payload.size())
                return refuse("indices past the packet", i);
            const uint32_t w = draw.payload[word];
            indices.push_back(draw.indexBytes == 4 ? w : (i & 1) ? w >> 16 : w & 0xFFFF);
        }
    } else {
        // The index-buffer word is a byte address with the aperture in bit 0; bit 1 is the half-dword of a 16-bit
        // list that starts at an odd index (unlike the stream words, whose bit 1 is a flag).
        const bool aperture = (draw.address & DRAW_INDEX_BUFFER_APERTURE) != 0;
        const uint32_t base = draw.address & DRAW_INDEX_BUFFER_ADDRESS_MASK;
        uint64_t room = 0;
        const uint8_t* host = Locate(base, aperture, &room);
        Access access(*this, "index fetch", aperture ? Space::Aperture : Space::Local, base);
        const uint64_t bytes = uint64_t(draw.count) * draw.indexBytes;
        if (!access.Ok(0, bytes) || host == nullptr || bytes > room)
            return refuse("indices outside their allocation", draw.address);
        for (uint32_t i = 0; i < draw.count; ++i) {
            uint32_t v = 0;
            std::memcpy(&v, host + uint64_t(i) * draw.indexBytes, draw.indexBytes);
            indices.push_back(v);
        }
    }

    // The output registers of the first and second colour (0: not output).
    const uint32_t outputWord = RegisterOr(R_001F00_VS_OUTPUTS, 0);
    uint32_t colourRegister[2] = {};
    uint32_t nextOutput = G_001F00_POINT_SIZE(outputWord) ? 2 : 1;
    if (G_001F00_FIRST_COLOUR(outputWord))
        colourRegister[0] = nextOutput++;
    if (G_001F00_SECOND_COLOUR(outputWord))
        colourRegister[1] = nextOutput++;
    // The fog value, then the texture-coordinate sets, packed (the field WIDE_SETS); a set past the last register
    // is not placed.
    const uint32_t fogRegister = nextOutput;
    const uint32_t coordinateSets = std::min(G_001F00_COORDINATE_SETS(outputWord), kMaxCoordinateSets);
    CoordinatePlace places[kMaxCoordinateSets];
    {
        uint32_t reg = nextOutput, half = G_001F00_FOG(outputWord) ? 1 : 0;
        for (uint32_t c = 0; c < coordinateSets; ++c) {
            const bool wide = G_001F00_WIDE_SETS(outputWord) >> c & 1;
            if (wide && half == 1)
                ++reg, half = 0;
            if (reg >= nvs::kRegisters)
                break;
            places[c] = {reg, wide ? 0 : 2 * half, wide ? 4u : 2u};
            if (wide || half == 1)
                ++reg, half = 0;
            else
                half = 1;
        }
    }

    // Each vertex: fetch its inputs, run the program, keep the screen position, the colours and the point size.
    const bool flatColours = G_002888_FLAT_SHADING(RegisterOr(R_002888_OUTPUT_CONTROL, 0)) != 0;
    std::vector<raster::Vertex> vertices(indices.size());
    std::vector<float> pointSizes(type == kPointList ? indices.size() : 0, kDefaultPointSize);
    nvs::Outputs result;
    std::string error;
    // The components of each coordinate set the program wrote at every vertex: a set it leaves unwritten holds no
    // coordinate, and sampling it would draw a plausible picture of one texel.
    uint8_t setsWritten[kMaxCoordinateSets];
    std::fill_n(setsWritten, kMaxCoordinateSets, uint8_t{0xF});
    for (size_t v = 0; v < indices.size(); ++v) {
        const uint32_t index = indices[v];
        uint32_t input = 0;
        size_t next = 0;
        for (uint32_t s = 0; s < (inlineVertices ? 1u : streams); ++s) {
            const uint32_t word = RegisterOr(R_001C10_STREAM_ADDRESS + 4 * s, 0);
            const uint32_t strideDwords = RegisterOr(R_001C50_STREAM_STRIDES + (s & ~3u), 0) >> (8 * (s & 3)) & 0xFF;
            const bool aperture = G_001C10_APERTURE(word) != 0;
            const uint32_t base = word & ~C_001C10_ADDRESS;
            const uint32_t* inlineWords = nullptr;
            uint64_t room = 0;
            const uint8_t* host = nullptr;
            uint64_t vertexAt = 0;
            if (inlineVertices) {
                inlineWords = draw.payload.data() + uint64_t(index) * draw.dwordsPerVertex;
            } else {
                host = Locate(base, aperture, &room);
                vertexAt = G_001C10_ZERO_STRIDE(word) ? 0 : uint64_t(index) * strideDwords * 4;
            }
            Access access(*this, "vertex fetch", aperture ? Space::Aperture : Space::Local, base);
            // This stream's descriptors: all of them for one stream, else as many as its stride holds.
            uint32_t dwords = 0;
            while (next < descriptors.size()) {
                if (streams > 1 && !inlineVertices && dwords >= strideDwords)
                    break;
                const uint8_t d = descriptors[next++];
                const uint32_t n = (d & kDescriptorDwordsMask) + 1;
                const uint32_t format = d >> kDescriptorFormatShift & kDescriptorFormatMask;
                const uint32_t at = dwords;
                dwords += n;
                if ((d & kDescriptorSkip) && !(d & kDescriptorLast))
                    continue;
                if (inlineVertices && at + n > draw.dwordsPerVertex)
                    return refuse("fetch descriptors past the inline vertex", at + n);
                uint32_t words[4] = {};
                if (inlineVertices) {
                    std::memcpy(words, inlineWords + at, 4 * n);
                } else {
                    const uint64_t offset = vertexAt + 4ull * at;
                    if (!access.Ok(offset, 4ull * n) || host == nullptr || offset + 4ull * n > room)
                        return refuse("vertex fetch outside its allocation", index);
                    std::memcpy(words, host + offset, 4 * n);
                }
                if (input >= kMaxInputs || input >= elements)
                    continue;
                nvs::Vec4 value;
                if (!vfetch::Expand(format, n, words, &value))
                    return refuse("vertex fetch format not executed (format << 4 | dwords)", format << 4 | n);
                in->V[input++] = value;
            }
        }
        uint32_t failed = 0;
        if (!nvs::Run(program.data(), instructions, kProgramWordsPerInstruction, *in, &result, &error, nvs::Form::Final,
                      &failed))
            return refuse("vertex program instruction not executed (its opcode)",
                          program[size_t(kProgramWordsPerInstruction) * failed + 1] >> kOpcodeShift);
        const nvs::Vec4& position = result.Register[0];
        raster::Vertex& rv = vertices[v];
        rv.x = position[0];
        rv.y = position[1];
        rv.z = position[2];
        rv.rhw = position[3];
        for (uint32_t n = 0; n < 2; ++n)
            if (colourRegister[n] != 0)
                std::copy_n(result.Register[colourRegister[n]].begin(), 4, rv.varying[n]);
        if (type == kPointList && G_001F00_POINT_SIZE(outputWord))
            pointSizes[v] = result.Register[kPointSizeOutput][0];
        for (uint32_t c = 0; c < kMaxCoordinateSets; ++c) {
            const CoordinatePlace& p = places[c];
            if (p.components == 0) {
                setsWritten[c] = 0;
                continue;
            }
            float* set = rv.varying[kFirstCoordinateVarying + c];
            std::copy_n(result.Register[p.reg].begin() + p.firstComponent, p.components, set);
            setsWritten[c] &=
                static_cast<uint8_t>((result.RegisterMask[p.reg] >> p.firstComponent) & ((1u << p.components) - 1));
        }
        if (G_001F00_FOG(outputWord))
            rv.varying[kFogVarying][0] = result.Register[fogRegister][0];
        // The outputs after the position carry the vertex's 1/w (kOutputsCarryRhw): the rasteriser takes them
        // without it and interpolates them perspective-correct itself. Under flat shading the colours are written
        // as they are (kFlatColoursWithoutRhw).
        static_assert(kOutputsCarryRhw);
        if (rv.rhw != 0.0f)
            for (uint32_t n = flatColours && kFlatColoursWithoutRhw ? kFirstCoordinateVarying : 0; n <= kFogVarying;
                 ++n)
                for (uint32_t k = 0; k < 4; ++k)
                    rv.varying[n][k] /= rv.rhw;
        rv.varying[kDepthVarying][0] = rv.z;
        rv.varying[kDepthVarying][1] = rv.rhw != 0.0f ? 1.0f / rv.rhw : 0.0f;
    }
    out.vertices = vertices.size();

    // Set-up under the scissor and the cull mode.
    raster::State state;
    const uint32_t topLeft = RegisterOr(R_001F04_SCISSOR_TOP_LEFT, 0);
    const uint32_t bottomRight = RegisterOr(R_001F08_SCISSOR_BOTTOM_RIGHT, 0);
    state.target.width = (bottomRight & 0xFFFF) + 1;
    state.target.height = (bottomRight >> 16) + 1;
    state.scissor = true;
    state.scissorLeft = static_cast<int32_t>(topLeft & 0xFFFF);
    state.scissorTop = static_cast<int32_t>(topLeft >> 16);
    state.scissorRight = static_cast<int32_t>(state.target.width);
    state.scissorBottom = static_cast<int32_t>(state.target.height);
    state.cull = !G_001F1C_CULL(setup)              ? raster::Cull::None
                 : G_001F1C_CULL_NOT_CW(setup) != 0 ? raster::Cull::CounterClockwise
                                                    : raster::Cull::Clockwise;
    state.maxVisits = kPixelBudgetPerDraw;
    // The slope-scaled depth bias of triangles (the driver loads 0 for points and lines).
    state.slopeScaleDepthBias = AsFloat(RegisterOr(R_001F80_DEPTH_BIAS, 0));
    if (!std::isfinite(state.slopeScaleDepthBias))
        return refuse("slope-scaled depth bias not a finite number", RegisterOr(R_001F80_DEPTH_BIAS, 0));
    // The pixel side reads the sets placed, and the fog value after them when the vertex program outputs one.
    state.varyings = G_001F00_FOG(outputWord) ? kFogVarying + 1 : kFirstCoordinateVarying + coordinateSets;
    // A bounding-box pass first: a draw past the pixel budget is refused before any pixel is shaded.
    raster::Stats stats;
    const uint32_t count = static_cast<uint32_t>(vertices.size());
    const uint32_t triangles = triangleType ? TriangleCount(type, count) : 0;
    const bool lastPixel = G_001F1C_LAST_PIXEL(setup) != 0;
    // Clipping against the near and far planes (0x1F1C bit 18): each primitive is cut where its depth leaves the
    // range of 0x1F14 and 0x1F18 before it is set up (raster::ClipTriangle); a point is kept or dropped whole.
    static_assert(kClipDepthRange);
    const bool clipDepth = G_001F1C_CLIPPING(setup) != 0;
    const raster::DepthClip depthClip{AsFloat(RegisterOr(R_001F14_DEPTH_RANGE_MIN, 0)),
                                      AsFloat(RegisterOr(R_001F18_DEPTH_RANGE_MAX, 0))};
    if (clipDepth &&
        !(depthClip.nearZ <= depthClip.farZ && std::isfinite(depthClip.nearZ) && std::isfinite(depthClip.farZ)))
        return refuse("depth clipping range not an ordered pair of numbers", RegisterOr(R_001F14_DEPTH_RANGE_MIN, 0));
    const uint32_t flatVaryings = flatColours ? (1u << kFirstCoordinateVarying) - 1 : 0u;
    // The user clip planes the driver loaded (0x1F1C bits 29-31 of them), in screen space, each kept side by 0x1F00
    // bits 20-25, tested at each pixel centre (kUserClipPlanesPerPixel).
    static_assert(kUserClipPlanesPerPixel);
    state.clipPlanes = G_001F1C_CLIP_PLANES(setup);
    if (state.clipPlanes > raster::kMaxClipPlanes)
        return refuse("more user clip planes than the engine holds", state.clipPlanes);
    for (uint32_t k = 0; k < state.clipPlanes; ++k) {
        raster::ClipPlane& plane = state.clipPlane[k];
        plane.x = AsFloat(RegisterOr(R_001F38_CLIP_PLANE_X + 12 * k, 0));
        plane.y = AsFloat(RegisterOr(R_001F3C_CLIP_PLANE_Y + 12 * k, 0));
        plane.w = AsFloat(RegisterOr(R_001F40_CLIP_PLANE_W + 12 * k, 0));
        plane.negative = (G_001F00_CLIP_PLANE_NEGATIVE(outputWord) >> k & 1) != 0;
        if (!std::isfinite(plane.x) || !std::isfinite(plane.y) || !std::isfinite(plane.w))
            return refuse("user clip plane not a finite plane", k);
    }
    // Point sprites (0x1F1C bit 19): every coordinate set of a point takes the sprite's coordinates.
    if (type == kPointList && G_001F1C_POINT_SPRITES(setup)) {
        state.pointSprites = true;
        state.spriteVaryings = ((1u << kMaxCoordinateSets) - 1) << kFirstCoordinateVarying;
        state.varyings = std::max(state.varyings, kFirstCoordinateVarying + kMaxCoordinateSets);
        std::fill_n(setsWritten, kMaxCoordinateSets, uint8_t{0xF});
    }
    auto drawAll = [&](const raster::State& with, raster::Stats* into) {
        if (type == kPointList) {
            for (uint32_t i = 0; i < count; ++i) {
                if (clipDepth && !raster::PointInside(depthClip, vertices[i])) {
                    ++into->points, ++into->culled;
                    continue;
                }
                raster::DrawPoint(with, vertices[i], pointSizes[i], into);
            }
        } else if (type == kLineList || type == kLineStrip) {
            const uint32_t step = type == kLineList ? 2 : 1;
            for (uint32_t i = 0; i + 1 < count; i += step) {
                raster::Vertex a = vertices[i], b = vertices[i + 1];
                if (clipDepth && !raster::ClipLine(depthClip, &a, &b, flatVaryings)) {
                    ++into->lines, ++into->culled;
                    continue;
                }
                raster::DrawLine(with, a, b, lastPixel, into);
            }
        }
        for (uint32_t t = 0; t < triangles; ++t) {
            uint32_t v[3];
            TriangleVertices(type, t, v);
            if (!clipDepth) {
                raster::DrawTriangle(with, vertices[v[0]], vertices[v[1]], vertices[v[2]], into);
                continue;
            }
            raster::Vertex piece[raster::kMaxClipVertices];
            const size_t n =
                raster::ClipTriangle(depthClip, vertices[v[0]], vertices[v[1]], vertices[v[2]], flatVaryings, piece);
            if (n < 3) {
                ++into->triangles, ++into->culled;
                continue;
            }
            // The pieces of one triangle count as one.
            for (size_t i = 1; i + 1 < n; ++i)
                raster::DrawTriangle(with, piece[0], piece[i], piece[i + 1], into);
            into->triangles -= n - 3;
        }
    };
    drawAll(state, &stats);
    if (stats.overBudget)
        return refuse("draw beyond the model's pixel budget", 0);
    out.triangles = stats.triangles;
    out.lines = stats.lines;
    out.points = stats.points;
    out.culled = stats.culled;
    out.covered = stats.covered;
    if (stats.covered != 0)
        RunPixels(state, stats, drawAll, setsWritten, &out);
    AppendToLog(draws3D_, out, draws3DDropped_);
}

bool CommandProcessor::TiledMemory(Space space, uint64_t address) const {
    const AccessRange* range = Permitted(space, address, 1);
    return range != nullptr && range->tiled;
}

// One draw's pixel side as RunPixels builds it, step by step: the raster state, the program's context, the program
// words and the part of the target the draw may write. A step that refuses the draw records why in `out` and returns
// false; nothing is written before every step has passed.
struct PixelDraw {
    raster::State state;
    PixelContext context;
    std::vector<uint32_t> program;
    uint32_t width = 0, height = 0; // the target's pixels the draw may reach
    CommandProcessor::Draw3D* out = nullptr;

    bool Refuse(const char* why, uint32_t detail) {
        out->pixelsRefused = why;
        out->pixelDetail = detail;
        return false;
    }
};

namespace {

// The next phase's texture register each fetch slot a phase writes fills (kFetchesFillRegistersInOrder).
void AssignFetchRegisters(PixelDraw& d) {
    PixelContext& context = d.context;
    for (uint32_t p = 0; p < context.phaseCount; ++p) {
        PixelPhase& phase = context.phases[p];
        std::fill_n(phase.fills, nps::kFetchSlots, uint8_t(kNoRegister));
        if (p + 1 == context.phaseCount)
            continue;
        uint32_t carried = 0, fetched = 0, fetchCount = 0;
        uint8_t fetchOrder[nps::kFetchSlots];
        for (uint32_t i = phase.first; i < phase.first + phase.count; ++i) {
            const uint32_t* w = &d.program[size_t(i) * nps::kWordsPerInstruction];
            const uint32_t destination = w[0] & 0x3F;
            if (destination < nps::kDestinationFetch)
                continue;
            const uint32_t n = destination - nps::kDestinationFetch;
            if (w[0] & nps::kPassThrough) {
                carried |= 1u << n;
            } else if (!(fetched >> n & 1)) {
                fetched |= 1u << n;
                fetchOrder[fetchCount++] = static_cast<uint8_t>(n);
            }
        }
        // A slot written both ways carries its value into its own register and fetches into the next free one.
        phase.carried = carried;
        phase.filled = carried;
        uint32_t next = 0;
        for (uint32_t k = 0; k < fetchCount; ++k) {
            while (phase.filled >> next & 1)
                ++next;
            phase.fills[fetchOrder[k]] = static_cast<uint8_t>(next);
            phase.filled |= 1u << next;
        }
    }
}

// Whether an instruction runs depends on its fields alone, not on the values: one run of each phase before any
// pixel is shaded refuses a program the executor cannot carry out while the target is still untouched. The channels
// of the colour output the phases write are likewise the same for every pixel.
bool TrialRunPhases(PixelDraw& d) {
    PixelContext& context = d.context;
    const std::vector<uint32_t>& program = d.program;
    for (uint32_t p = 0; p < context.phaseCount; ++p) {
        nps::State trial = context.initial;
        const PixelPhase& phase = context.phases[p];
        // The first phase's texture registers are those of the coordinate descriptors; a later phase's those the
        // phase before fills. A read of another would draw a value no phase gave: the draw is refused instead.
        trial.textureFilled = p == 0 ? (1u << tex3d::kCoordinateDescriptors) - 1 : context.phases[p - 1].filled;
        const uint32_t* words = program.data() + size_t(phase.first) * nps::kWordsPerInstruction;
        size_t at = 0;
        if (!nps::Run(words, phase.count, &trial, &at)) {
            nps::State anyTexture = context.initial;
            size_t anyTextureAt = 0;
            if (nps::Run(words, phase.count, &anyTexture, &anyTextureAt) || anyTextureAt > at)
                return d.Refuse("pixel program reads a texture register no fetch slot filled (its instruction)",
                                uint32_t(phase.first + at));
            nps::State anyInput = anyTexture;
            anyInput.inputFilled = ~0u;
            size_t anyInputAt = 0;
            if (nps::Run(words, phase.count, &anyInput, &anyInputAt) || anyInputAt > at)
                return d.Refuse("pixel program reads an input the pixel engine does not supply, such as the stored "
                                "depth (its instruction)",
                                uint32_t(phase.first + at));
            return d.Refuse("pixel program instruction not executed (its opcode)",
                            nps::Opcode(&program[(phase.first + at) * nps::kWordsPerInstruction]));
        }
        context.colourChannels |= trial.outputWritten[0];
    }
    return true;
}

// The raster format of the target the registers describe: 0x2888's format class with 0x2044's tile form.
bool TargetFormat(uint32_t formatClass, uint32_t tileForm, raster::Format* format) {
    if (formatClass == kFormatClass32 && tileForm == 1)
        *format = raster::Format::A8R8G8B8;
    else if (formatClass == kFormatClassR5G6B5 && tileForm == 0)
        *format = raster::Format::R5G6B5;
    else if (formatClass == kFormatClassA1R5G5B5 && tileForm == 0)
        *format = raster::Format::A1R5G5B5;
    else if (formatClass == kFormatClassA4R4G4B4 && tileForm == 0)
        *format = raster::Format::A4R4G4B4;
    else
        return false;
    return true;
}

} // namespace

bool CommandProcessor::ReadPixelProgram(PixelDraw& d) const {
    // The phases that run, in order, each after the one before.
    PixelContext& context = d.context;
    uint32_t last = 0;
    for (uint32_t p = 0; p < kPhases; ++p) {
        const uint32_t word = RegisterOr(R_0028E0_PIXEL_PHASE + 4 * p, 0);
        if (!G_0028E0_RUNS(word))
            continue;
        const uint32_t first = G_0028E0_FIRST_QUAD(word) * kPhaseFirstUnit;
        const uint32_t end = G_0028E0_LAST(word);
        if (end < first || R_003000_PS_INSTRUCTION_WORD0 + 16ull * (end + 1) > kPixelProgramEnd)
            return d.Refuse("pixel program outside the instruction store", word);
        if (context.phaseCount > 0 && first <= last)
            return d.Refuse("pixel program phases overlap or run backwards", word);
        PixelPhase& added = context.phases[context.phaseCount++];
        added.first = first;
        added.count = end - first + 1;
        last = end;
    }
    if (context.phaseCount == 0)
        return d.Refuse("pixel program without a running phase", 0);
    std::vector<uint32_t>& program = d.program;
    program.assign(size_t(last + 1) * nps::kWordsPerInstruction, 0);
    for (uint32_t p = 0; p < context.phaseCount; ++p) {
        const PixelPhase& phase = context.phases[p];
        for (uint32_t i = phase.first; i < phase.first + phase.count; ++i) {
            for (uint32_t k = 0; k < nps::kWordsPerInstruction; ++k) {
                const uint32_t at = i * nps::kWordsPerInstruction + k;
                if (!FindRegister(R_003000_PS_INSTRUCTION_WORD0 + 4 * at, &program[at]))
                    return d.Refuse("pixel program word not loaded", at);
            }
            const uint32_t* w = &program[size_t(i) * nps::kWordsPerInstruction];
            // The texture registers the first phase reads, and the fetches the phases before the last issue.
            const uint32_t sources[3] = {w[1] & 0x7F, w[1] >> 17 & 0x7F, w[2] >> 2 & 0x7F};
            for (uint32_t src : sources)
                if (p == 0 && src >= kSelectTexture && src < kSelectTexture + tex3d::kCoordinateDescriptors)
                    context.coordinateReads |= 1u << (src - kSelectTexture);
            const uint32_t destination = w[0] & 0x3F;
            if (p + 1 < context.phaseCount && destination >= nps::kDestinationFetch && !(w[0] & nps::kPassThrough))
                context.slotFetches |= 1u << (destination - nps::kDestinationFetch);
            context.writesDepth = context.writesDepth || destination == nps::kDestinationDepth;
        }
    }
    AssignFetchRegisters(d);
    context.program = program.data();
    context.initial.inputFilled = kSuppliedInputs;
    for (uint32_t n = 0; n < nps::kConstants; ++n) {
        // Each slot in the encoding its words show (24-bit floats or 12-bit fixed, see native_ps.h).
        uint32_t words[4];
        for (uint32_t k = 0; k < 4; ++k)
            words[k] = RegisterOr(R_002A00_PS_CONSTANT_X + 16 * n + 4 * k, 0);
        nps::DecodeConstantSlot(words, nps::ConstantSlotFormatOfWords(words), context.initial.constant[n]);
    }
    return TrialRunPhases(d);
}

bool CommandProcessor::BindTextureUnits(PixelDraw& d, const uint8_t* setsWritten) {
    // The descriptors and the texture units the program samples; every texel a unit may read lies inside the
    // allocations of the buffer being executed.
    PixelContext& context = d.context;
    for (uint32_t k = 0; k < tex3d::kDescriptors; ++k)
        context.descriptors[k] = tex3d::DecodeDescriptor(
            static_cast<uint16_t>(RegisterOr(R_002280_TEXCOORD_DESCRIPTORS + 4 * (k / 2), 0) >> (16 * (k % 2))));
    const uint32_t coordinateSets =
        std::min(G_001F00_COORDINATE_SETS(RegisterOr(R_001F00_VS_OUTPUTS, 0)), kMaxCoordinateSets);
    uint32_t unitsUsed = 0;
    for (uint32_t k = 0; k < tex3d::kCoordinateDescriptors; ++k) {
        if (!(context.coordinateReads >> k & 1))
            continue;
        const tex3d::Descriptor& desc = context.descriptors[k];
        if (desc.coordinateSet >= coordinateSets && !d.state.pointSprites)
            return d.Refuse("texture coordinate set not output by the vertex program", desc.coordinateSet);
        const uint8_t needed = static_cast<uint8_t>((1u << desc.components) - 1);
        if ((setsWritten[desc.coordinateSet] & needed) != needed)
            return d.Refuse("texture coordinate set not written by the vertex program", desc.coordinateSet);
        if (!desc.deliversCoordinate)
            unitsUsed |= 1u << desc.unit;
    }
    for (uint32_t n = 0; n < nps::kFetchSlots; ++n)
        if (context.slotFetches >> n & 1)
            unitsUsed |= 1u << context.descriptors[FetchDescriptor(n)].unit;
    for (uint32_t u = 0; u < tex3d::kUnits; ++u) {
        if (!(unitsUsed >> u & 1))
            continue;
        const uint32_t base = R_002180_TEXTURE_ADDRESS + tex3d::kUnitStride * u;
        const tex3d::UnitWords words{RegisterOr(base, 0), RegisterOr(base + 4, 0), RegisterOr(base + 8, 0),
                                     RegisterOr(base + 12, 0)};
        tex3d::Unit& unit = context.units[u];
        uint32_t detail = 0;
        if (const char* why = tex3d::DecodeUnit(words, &unit, &detail))
            return d.Refuse(why, detail);
        const Space space = unit.aperture ? Space::Aperture : Space::Local;
        if (TiledMemory(space, unit.address)) {
            // A texture in tiled memory: its texels in the tiled layout at the pitch of its width.
            raster::Image& level = unit.texture.level[0];
            const uint32_t texelBytes = raster::BytesPerPixel(level.format);
            if (unit.texture.levels > 1 || texelBytes == 0 || unit.kind != tex3d::Kind::Plane)
                return d.Refuse("tiled texture of mip levels, compressed blocks, slices or faces not sampled", u);
            level.tiled = true;
            unit.extent = TiledExtent(level.pitch, texelBytes, level.width, level.height);
        }
        uint64_t room = 0;
        uint8_t* host = Locate(unit.address, unit.aperture, &room);
        Access access(*this, "texture fetch", space, unit.address);
        if (!access.Ok(0, unit.extent) || host == nullptr || unit.extent > room)
            return d.Refuse("texture outside its allocation", u);
        for (uint32_t i = 0; i < unit.texture.levels; ++i) {
            unit.texture.level[i].base = host + unit.levelOffset[i];
            unit.texture.level[i].bytes = unit.extent - unit.levelOffset[i];
        }
    }
    // A volume or cube is read at three coordinates: a descriptor that interpolates fewer leaves w unknown.
    for (uint32_t k = 0; k < tex3d::kCoordinateDescriptors; ++k) {
        const tex3d::Descriptor& desc = context.descriptors[k];
        if ((context.coordinateReads >> k & 1) && !desc.deliversCoordinate &&
            context.units[desc.unit].kind != tex3d::Kind::Plane && desc.components < 3)
            return d.Refuse("volume or cube texture sampled at fewer than three coordinates", k);
    }
    // A unit that chooses its level (or its filter) by the level of detail needs the coordinate's derivatives:
    // the rasteriser gives them for the interpolated coordinate sets; those of a coordinate a phase computes are
    // its differences across a quad, so such a program runs quad by quad.
    for (uint32_t n = 0; n < nps::kFetchSlots; ++n) {
        const uint32_t u = context.descriptors[FetchDescriptor(n)].unit;
        if ((context.slotFetches >> n & 1) && context.units[u].needsGradient)
            d.state.quads = true;
    }
    for (uint32_t k = 0; k < tex3d::kCoordinateDescriptors; ++k) {
        const tex3d::Descriptor& desc = context.descriptors[k];
        if ((context.coordinateReads >> k & 1) && !desc.deliversCoordinate && context.units[desc.unit].needsGradient)
            d.state.gradients = true;
    }
    return true;
}

bool CommandProcessor::BindRenderTarget(PixelDraw& d, const raster::Stats& coverage) {
    raster::State& state = d.state;
    const uint32_t targetWord = RegisterOr(R_002040_RENDER_TARGET, 0);
    const uint32_t targetPitch = RegisterOr(R_002044_TARGET_CONTROL, 0);
    const uint32_t formatClass = G_002888_FORMAT_CLASS(RegisterOr(R_002888_OUTPUT_CONTROL, 0));
    const uint32_t tileForm = G_002044_TILE_FORM(targetPitch);
    raster::Format format;
    if (!TargetFormat(formatClass, tileForm, &format))
        return d.Refuse("render target format class not drawn", formatClass << 4 | tileForm);
    if (!G_002044_COLOUR_WRITES(targetPitch))
        state.writeMask = 0;
    static_assert(kWriteMaskFromColourOutput);
    state.writeMask &= TargetChannelsOfOutput(d.context.colourChannels);
    const uint32_t targetUnit = raster::BytesPerPixel(format);
    const bool targetAperture = G_002040_NOT_LOCAL(targetWord) != 0;
    const uint32_t targetBase = targetWord & ~C_002040_ADDRESS;
    const Space targetSpace = targetAperture ? Space::Aperture : Space::Local;
    const bool targetTiled = TiledMemory(targetSpace, targetBase);
    uint32_t targetPitchBytes = G_002044_PITCH(targetPitch);
    uint64_t targetExtent = 0;
    if (targetTiled) {
        // A target in tiled memory: the pitch field counts tiles. The pixels the draw covers must lie inside the
        // target's rows (kTiledTargetByCoverage).
        static_assert(kTiledTargetByCoverage);
        targetPitchBytes = (G_002044_PITCH(targetPitch)) * TileGeometryFor(targetUnit).widthBytes;
        d.width = std::min<uint32_t>(d.width, static_cast<uint32_t>(coverage.coveredRight));
        d.height = std::min<uint32_t>(d.height, static_cast<uint32_t>(coverage.coveredBottom));
        if (d.width == 0 || d.height == 0 || targetPitchBytes < uint64_t(d.width) * targetUnit)
            return d.Refuse("tiled render target narrower than the pixels drawn", targetPitch);
        targetExtent = TiledExtent(targetPitchBytes, targetUnit, d.width, d.height);
    } else {
        if (targetPitchBytes < uint64_t(d.width) * targetUnit)
            return d.Refuse("render target narrower than the scissor", targetPitch);
        targetExtent = LinearExtent(targetPitchBytes, targetUnit, d.width, d.height);
    }
    uint64_t room = 0;
    uint8_t* targetHost = Locate(targetBase, targetAperture, &room);
    {
        Access access(*this, "render target", targetSpace, targetBase);
        if (!access.Ok(0, targetExtent) || targetHost == nullptr || targetExtent > room)
            return d.Refuse("render target outside its allocation", targetWord);
    }
    state.target = {targetHost, targetExtent, targetPitchBytes, d.width, d.height, format, targetTiled};
    d.context.target = &state.target;
    d.context.readsTarget = G_002044_TARGET_READ(targetPitch) != 0;
    return true;
}

bool CommandProcessor::BindDepthStencil(PixelDraw& d) {
    // The depth buffer, and the stencil in its 32-bit words' top byte.
    raster::State& state = d.state;
    const uint32_t depthPitch = RegisterOr(R_00204C_DEPTH_FORMAT, 0);
    const uint32_t stencilFront = RegisterOr(R_002890_STENCIL_FRONT, 0);
    const bool stencilOn = G_002890_ENABLE(stencilFront) != 0;
    const bool depthOn = (G_00204C_DEPTH_TEST(depthPitch) | G_00204C_DEPTH_WRITES(depthPitch)) != 0 || stencilOn;
    if (stencilOn) {
        if (!G_00204C_DEPTH32(depthPitch))
            return d.Refuse("stencil test on a depth buffer without stencil bits", depthPitch);
        const uint32_t stencilBack = RegisterOr(R_002898_STENCIL_BACK, 0);
        state.stencil = true;
        state.stencilRef = G_00288C_STENCIL_REF(RegisterOr(R_00288C_ALPHA_DEPTH_TEST, 0));
        state.stencilFront = StencilFaceOf(stencilFront);
        state.twoSidedStencil = G_002890_TWO_SIDED(stencilFront) != 0;
        if (state.twoSidedStencil) {
            static_assert(kBackStencilReferenceShared);
            if (!G_002898_ENABLE(stencilBack))
                return d.Refuse("two-sided stencil without the back face's stencil word", stencilBack);
            state.stencilBack = StencilFaceOf(stencilBack);
        }
    }
    if (!depthOn)
        return true;
    const uint32_t depthWord = RegisterOr(R_002048_DEPTH_BUFFER, 0);
    const uint32_t unit = G_00204C_DEPTH32(depthPitch) ? 4 : 2;
    const uint32_t pitchBytes = G_00204C_PITCH(depthPitch);
    if (pitchBytes < uint64_t(d.width) * unit)
        return d.Refuse("depth buffer narrower than the scissor", depthPitch);
    const bool aperture = G_002048_NOT_LOCAL(depthWord) != 0;
    const uint32_t base = depthWord & ~C_002048_ADDRESS;
    if (TiledMemory(aperture ? Space::Aperture : Space::Local, base))
        return d.Refuse("depth buffer in tiled memory not drawn", depthWord);
    uint64_t room = 0;
    uint8_t* host = Locate(base, aperture, &room);
    const uint64_t extent = LinearExtent(pitchBytes, unit, d.width, d.height);
    Access access(*this, "depth buffer", aperture ? Space::Aperture : Space::Local, base);
    if (!access.Ok(0, extent) || host == nullptr || extent > room)
        return d.Refuse("depth buffer outside its allocation", depthWord);
    state.depthBits = unit == 4 ? 24 : 16;
    state.depthTest = G_00204C_DEPTH_TEST(depthPitch) != 0;
    state.depthWrite = G_00204C_DEPTH_WRITES(depthPitch) != 0;
    state.depthFunc = static_cast<raster::Compare>(G_001FD4_FUNCTION(RegisterOr(R_001FD4_DEPTH_CONTROL, 0)) + 1);
    state.depth = {host, extent, pitchBytes, d.width, d.height, state.target.format};
    return true;
}

bool CommandProcessor::ReadOutputStage(PixelDraw& d) const {
    // The alpha test the program marks, the blend unit's mode and the fog.
    raster::State& state = d.state;
    PixelContext& context = d.context;
    if (G_00288C_DEPTH_BOUNDS(RegisterOr(R_00288C_ALPHA_DEPTH_TEST, 0)))
        return d.Refuse("depth-bounds test not run", RegisterOr(R_00288C_ALPHA_DEPTH_TEST, 0));
    context.alphaTest = pixel_output::ReadAlphaTest(RegisterOr(R_00288C_ALPHA_DEPTH_TEST, 0));
    const uint32_t pixelSetup = RegisterOr(R_002888_OUTPUT_CONTROL, 0);
    if (const char* why = pixel_output::BlendUnitFactors(pixelSetup, &state.blend, &state.srcBlend, &state.dstBlend))
        return d.Refuse(why, pixelSetup >> pixel_output::kBlendModeShift & 0xFF);
    state.blendOp = raster::BlendOp::Add;
    const bool fogOutput = state.varyings > kFogVarying;
    if (pixel_output::TableFog(pixelSetup)) {
        uint32_t table[pixel_output::kFogTableRegisters];
        for (uint32_t k = 0; k < pixel_output::kFogTableRegisters; ++k)
            table[k] = RegisterOr(R_002800_FOG_TABLE + 4 * k, 0);
        context.fogFrom = PixelContext::FogFrom::Table;
        context.fogTable = pixel_output::ReadFogTable(table, RegisterOr(R_002880_FOG_RANGE, 0), pixelSetup);
        state.varyings = std::max(state.varyings, kDepthVarying + 1);
    } else if (pixel_output::FogSource(pixelSetup) == pixel_output::kFogSourceVertex && fogOutput) {
        context.fogFrom = PixelContext::FogFrom::Vertex;
    }
    if (pixel_output::FogBlends(pixelSetup)) {
        if (context.fogFrom == PixelContext::FogFrom::Off)
            return d.Refuse("blend unit: the fog form without a fog output of the vertex program", pixelSetup);
        context.fog = true;
        context.fogColour = RegisterOr(R_002894_FOG_COLOUR, 0);
    }
    state.flatVaryings = G_002888_FLAT_SHADING(pixelSetup) ? 3u : 0u;
    return true;
}

void CommandProcessor::RunPixels(const raster::State& setup, const raster::Stats& coverage,
                                 const DrawTriangles& drawAll, const uint8_t* setsWritten, Draw3D* out) {
    // The steps in order; the first that refuses ends the draw with every surface as it was.
    auto d = std::make_unique<PixelDraw>();
    d->state = setup;
    d->out = out;
    d->width = setup.target.width;
    d->height = setup.target.height;
    if (!ReadPixelProgram(*d) || !BindTextureUnits(*d, setsWritten) || !BindRenderTarget(*d, coverage) ||
        !BindDepthStencil(*d) || !ReadOutputStage(*d))
        return;
    raster::State& state = d->state;
    PixelContext& context = d->context;
    state.shader = ShadePixel;
    state.shaderContext = &context;
    state.shaderDepth = context.writesDepth;
    raster::Stats stats;
    drawAll(state, &stats);
    if (context.failed)
        return (void)d->Refuse("pixel program instruction not executed (its opcode)",
                               nps::Opcode(&d->program[context.failedAt * nps::kWordsPerInstruction]));
    out->written = stats.written;
}

} // namespace plat::adapter
