// The 3D engine's back end: triangle set-up and rasterisation, per-pixel shading through a caller's function,
// texture sampling, the depth test, the alpha test, blending, colour write masks and the write to the target.
//
// The rules are Direct3D 9's where the engine's registers leave a meaning open (each one named below):
//   - pixel centres at integer coordinates: pixel (x, y) is covered when the point (x, y) lies inside the
//     triangle (kPixelCentreOffset);
//   - the top-left fill rule: a centre exactly on an edge is covered only when that edge is a top edge (horizontal,
//     the other vertex below it) or a left edge, so two triangles sharing an edge cover each centre on it once
//     (CoversOnEdge); positions are snapped to kSubpixelBits of fraction first;
//   - winding: with y growing downwards a clockwise triangle has a positive signed area; D3DCULL_CW culls those,
//     D3DCULL_CCW the others (Cull);
//   - perspective-correct interpolation of every varying: the value over w and 1/w are interpolated linearly in
//     screen space and divided per pixel; flat varyings take the first vertex's value (D3DSHADE_FLAT);
//   - depth: the z of the vertex after the viewport, in [0, 1], interpolated linearly in screen space, stored as
//     round(z x (2^bits - 1)) and compared as an unsigned integer (DepthUnits);
//   - the alpha test compares round(alpha x 255) with the reference (0-255) by D3DCMPFUNC;
//   - blending: D3DBLEND factors and D3DBLENDOP operations on values in [0, 1], the result clamped to [0, 1]; a
//     colour is stored as round(value x (2^bits - 1)) per channel (ToChannel);
//   - texture sampling: texel i covers [i, i + 1) of u x width; point filtering takes floor(u x width), linear
//     filtering mixes the four texels around u x width - 0.5; D3DTADDRESS wrap, mirror, clamp and border;
//   - a packed 4:2:2 texel (Yuy2Texel) is its Y with its pair's Cb and Cr, unconverted, as (R, G, B, A) =
//     (Y, Cb, Cr, 1): the pixel program converts it to RGB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/register_classes.h"

namespace plat::adapter::raster {

inline constexpr float kPixelCentreOffset = 0.0f; // Direct3D 9: pixel (x, y) samples the point (x, y)
inline constexpr int kSubpixelBits = 8;           // positions are snapped to 1/256 of a pixel before set-up
inline constexpr uint32_t kMaxVaryings = 16;      // four-component values per vertex

// Pixel formats of targets and textures: the texel formats of the engine's unit format codes (shared/
// register_classes.h), which the model also names its targets' formats by. Yuy2 is a texture format only: two
// texels share four bytes Y0, Cb, Y1, Cr, so a row of it holds an even number of texels.
using Format = TEXTURE_TEXELS;
uint32_t BytesPerPixel(Format f); // 0 for the block-compressed formats
// The value of a 4:2:2 texel: its own luma and its pair's two chroma bytes, each over 255, as (R, G, B, A) =
// (Y, Cb, Cr, 1). The engine hands it to the pixel program unconverted and does not filter chroma between pairs
// (each texel takes its own pair's); the drivers' programs apply the BT.601 conversion, whose rows (luma scale
// 1.164 on R, the chroma on G and B, the offset on A) fix this channel order.
void Yuy2Texel(uint32_t luma, uint32_t cb, uint32_t cr, float rgba[4]);
// The bump formats' signed components (V8U8, L6V5U5, X8L8V8U8, Q8W8V8U8) reach the pixel program biased into
// [0, 1]: Direct3D 9's value v of the component (its two's complement code over the largest positive code, -1 for
// the most negative) as (v + 1) / 2, which the drivers' programs expand by 2 (t - 1/2) before they use it. Their
// unsigned luminance is a plain fraction (over 63 or 255); V8U8's blue and alpha read 1 (expanded: 1, Direct3D's
// value of the components it lacks).
inline constexpr bool kSignedTexelsBiased = true;
// A signed component of `bits` bits (the low bits of v) as the unit returns it (kSignedTexelsBiased).
float SignedTexel(uint32_t v, uint32_t bits);
// The RGBA value of texel (x, y) of an image in `format`, each channel in [0, 1]; false when the texel lies past
// `bytes`.
bool ReadTexel(const uint8_t* base, uint64_t bytes, uint32_t pitch, Format format, uint32_t x, uint32_t y,
               float rgba[4]);

// D3DCMPFUNC
enum class Compare : uint8_t { Never = 1, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
bool Passes(Compare f, uint32_t value, uint32_t reference);
// D3DSTENCILOP
enum class StencilOp : uint8_t { Keep = 1, Zero, Replace, IncrSat, DecrSat, Invert, Incr, Decr };
// The stencil of one face: Direct3D 9's test (reference & mask) func (stored & mask), and the operation on a
// failed stencil test, on a passed stencil test with a failed depth test, and on both passed; the result is written
// through the write mask.
struct StencilFace {
    Compare func = Compare::Always;
    StencilOp fail = StencilOp::Keep, depthFail = StencilOp::Keep, pass = StencilOp::Keep;
    uint32_t mask = 0xFF, writeMask = 0xFF;
};
// The stencil value an operation leaves: INCRSAT and DECRSAT saturate at 255 and 0, INCR and DECR wrap.
uint32_t StencilResult(StencilOp op, uint32_t stored, uint32_t reference);
// D3DBLEND (the factors the engine takes)
enum class Blend : uint8_t {
    Zero = 1,
    One,
    SrcColor,
    InvSrcColor,
    SrcAlpha,
    InvSrcAlpha,
    DestAlpha,
    InvDestAlpha,
    DestColor,
    InvDestColor,
    SrcAlphaSat,
    BlendFactor = 14,
    InvBlendFactor
};
// D3DBLENDOP
enum class BlendOp : uint8_t { Add = 1, Subtract, RevSubtract, Min, Max };
// D3DCULL
enum class Cull : uint8_t { None = 1, Clockwise, CounterClockwise };
// D3DTEXTUREADDRESS
enum class Address : uint8_t { Wrap = 1, Mirror, Clamp, Border };
enum class Filter : uint8_t { Point, Linear };

struct Image {
    uint8_t* base = nullptr;
    uint64_t bytes = 0; // what may be read or written from base
    uint32_t pitch = 0; // bytes per row (per row of 4 x 4 blocks for the compressed formats)
    uint32_t width = 0, height = 0;
    Format format = Format::A8R8G8B8;
    // The pixels lie in the engine's tiled layout (TiledByteOffset, command_processor.h) at `pitch`, not row by
    // row; only the uncompressed formats are placed so.
    bool tiled = false;
    // A volume's slices: slice z is the image `slicePitch` bytes after slice 0 (SampleVolume).
    uint32_t depth = 1;
    uint64_t slicePitch = 0;
};
// The byte offset of pixel (x, y) of an image of an uncompressed format, in its layout.
uint64_t PixelOffset(const Image& image, uint32_t x, uint32_t y);
// The RGBA value of pixel (x, y) of an image of an uncompressed format or, untiled, of a compressed one; false
// when it lies past the image's bytes (the value is then 0).
bool ReadPixel(const Image& image, uint32_t x, uint32_t y, float rgba[4]);
// D3DTEXTUREFILTERTYPE of D3DSAMP_MIPFILTER: none, point or linear between two levels.
enum class MipFilter : uint8_t { None, Point, Linear };
struct Sampler {
    Filter filter = Filter::Point; // magnification (and, in Sample, the one filter)
    Address u = Address::Wrap, v = Address::Wrap;
    uint32_t border = 0; // A8R8G8B8
    // Minification and the mip levels (SampleLevels).
    Filter minFilter = Filter::Point;
    MipFilter mip = MipFilter::None;
    float lodBias = 0.0f;     // D3DSAMP_MIPMAPLODBIAS
    uint32_t finestLevel = 0; // D3DSAMP_MAXMIPLEVEL: the largest level the sampler may use
    Address w = Address::Wrap; // a volume's slices (D3DSAMP_ADDRESSW, SampleVolume)
};
// Samples the image at (u, v); false when a texel it needs lies outside the image's bytes (the result is then 0).
bool Sample(const Image& image, const Sampler& sampler, float u, float v, float rgba[4]);

// Samples a volume image at (u, v, w) by Direct3D 9's rules: slice z covers [z, z + 1) of w x depth; point filtering
// takes slice floor(w x depth), linear filtering mixes the two slices around w x depth - 1/2, each sampled at (u, v)
// as Sample does, the slice index under the sampler's W address mode. False when a texel lies outside the bytes.
bool SampleVolume(const Image& image, const Sampler& sampler, float u, float v, float w, float rgba[4]);

// Direct3D 9's cube faces in their order (D3DCUBEMAP_FACES), and its rule for the face a direction (x, y, z) reads:
// the face of the axis of the largest magnitude (x before y before z on a tie), with sc, tc and ma by the table
//   +X: -z, -y, x   -X: z, -y, x   +Y: x, z, y   -Y: x, -z, y   +Z: x, -y, z   -Z: -x, -y, z
// and s = (sc / |ma| + 1) / 2, t = (tc / |ma| + 1) / 2 the face's coordinates (t = 0 its top row).
inline constexpr uint32_t kCubeFaces = 6;
uint32_t CubeFace(float x, float y, float z, float* s, float* t);

// A texture of one or more mip levels; level i is max(1, width >> i) x max(1, height >> i) texels.
inline constexpr uint32_t kMaxLevels = 13; // 4096 x 4096 down to 1 x 1
struct Texture {
    Image level[kMaxLevels];
    uint32_t levels = 1;
};
// The screen-space derivatives of a texture coordinate: du/dx, dv/dx, du/dy, dv/dy.
struct Gradient {
    float dudx = 0, dvdx = 0, dudy = 0, dvdy = 0;
};
// Direct3D 9's level of detail: log2 of the larger of the two screen axes' footprints in level-0 texels, plus the
// sampler's bias. Without a gradient (lines and points) it is the bias.
float LevelOfDetail(const Texture& texture, const Sampler& sampler, const Gradient* gradient);
// Samples a texture at (u, v) by Direct3D 9's rules: the magnification filter where the level of detail is 0 or
// less, else the minification filter; no mip filter samples the finest level the sampler may use, point the level
// nearest the level of detail (floor(lod + 1/2)), linear mixes the two levels around it; the level of detail is
// clamped to [finestLevel, levels - 1]. False when a texel it needs lies outside a level's bytes.
bool SampleLevels(const Texture& texture, const Sampler& sampler, float u, float v, const Gradient* gradient,
                  float rgba[4]);

// A vertex after the vertex program and the viewport: screen position, depth in [0, 1], 1/w, and the varyings
// as plain values (not yet divided by w).
struct Vertex {
    float x = 0, y = 0, z = 0, rhw = 1;
    float varying[kMaxVaryings][4] = {};
};

// A 2 x 2 quad of pixels as the shader of a state with `quads` sees it: pixels (x, y), (x + 1, y), (x, y + 1) and
// (x + 1, y + 1), numbered 0 to 3, from the quad's even corner, each with the varyings the triangle's interpolation
// gives at its centre (and, with State::gradients, their derivatives there), whether the triangle covers it or not.
// Direct3D 9 runs the pixel shader for whole quads, the pixels the primitive does not cover as helpers whose results
// are never written, so that the differences of any value the shader computes across the quad are its derivatives.
struct Quad {
    int32_t x = 0, y = 0;
    uint64_t serial = 0;  // one number per quad shaded under one Stats (Stats::quads)
    uint32_t covered = 0; // bit i: pixel i is covered (inside the triangle, the target and the scissor)
    float varying[4][kMaxVaryings][4];
    float ddx[4][kMaxVaryings][4];
    float ddy[4][kMaxVaryings][4];
};

// The pixel program: the varyings of one pixel in, its RGBA colour (and optionally its depth) out; false discards
// the pixel.
struct PixelIn {
    int32_t x, y;
    const float (*varying)[4];
    // The varyings' screen-space derivatives along x and y, when the state asks for them (State::gradients) and
    // the primitive is a triangle; null otherwise.
    const float (*ddx)[4] = nullptr;
    const float (*ddy)[4] = nullptr;
    // The pixel's depth in [0, 1], interpolated; a shader of a state with shaderDepth may replace it (Direct3D 9's
    // oDepth), and the depth test then runs after the shader. Null otherwise.
    float* depth = nullptr;
    // The pixel's quad, when the state shades triangles in quads (State::quads); null otherwise (and for lines and
    // points). The pixel is number (x - quad->x) + 2 (y - quad->y) of it.
    const Quad* quad = nullptr;
};
using PixelShader = bool (*)(void* context, const PixelIn& in, float rgba[4]);

// A user clip plane as the engine holds it, in screen space: a pixel is kept where x X + y Y + Z + w >= 0 (X, Y its
// centre, Z its depth before any bias), or <= 0 for a plane marked `negative` (its depth coefficient was negative).
// The plane's distance over w is linear on the screen, so the test at each pixel centre cuts where Direct3D 9's
// clipping of the primitive would.
struct ClipPlane {
    float x = 0, y = 0, w = 0;
    bool negative = false;
};
inline constexpr uint32_t kMaxClipPlanes = 6;

struct State {
    Image target; // base null: the triangles are set up and their coverage counted, nothing is shaded or written
    Image depth;  // base null: no depth buffer; format is ignored, depthBits says the layout
    uint32_t depthBits = 24; // 16: 16-bit words; 24: the low 24 bits of 32-bit words (stencil above)
    Cull cull = Cull::CounterClockwise;
    bool scissor = false;
    int32_t scissorLeft = 0, scissorTop = 0, scissorRight = 0, scissorBottom = 0; // right and bottom exclusive
    bool depthTest = false, depthWrite = false;
    Compare depthFunc = Compare::LessEqual;
    // The stencil test and its operations on the depth buffer's stencil bits (bits 24-31 of its 32-bit words): the
    // front face for clockwise triangles, lines and points, the back face for counter-clockwise triangles when
    // two-sided (D3DRS_TWOSIDEDSTENCILMODE). A pixel the shader or the alpha test discards changes no stencil.
    bool stencil = false, twoSidedStencil = false;
    uint32_t stencilRef = 0;
    StencilFace stencilFront, stencilBack;
    // D3DRS_SLOPESCALEDEPTHBIAS: a triangle's depth is offset by this times its largest depth slope, max(|dz/dx|,
    // |dz/dy|), before the depth test (the constant bias reaches the depth through the vertex program).
    float slopeScaleDepthBias = 0.0f;
    uint32_t clipPlanes = 0; // the user clip planes in force, clipPlane[0] on
    ClipPlane clipPlane[kMaxClipPlanes];
    // Point sprites (D3DRS_POINTSPRITEENABLE): each varying of spriteVaryings (bit n: varying n) takes the
    // sprite's coordinates at the pixel centre, (0, 0) at its top-left corner to (1, 1) at its bottom-right, as
    // (u, v, 0, 1).
    bool pointSprites = false;
    uint32_t spriteVaryings = 0;
    bool alphaTest = false;
    Compare alphaFunc = Compare::Always;
    uint32_t alphaRef = 0;
    bool blend = false;
    Blend srcBlend = Blend::One, dstBlend = Blend::Zero;
    BlendOp blendOp = BlendOp::Add;
    uint32_t blendFactor = 0xFFFFFFFF; // A8R8G8B8
    uint32_t writeMask = 0xF;          // D3DCOLORWRITEENABLE: bit 0 red, 1 green, 2 blue, 3 alpha
    uint32_t varyings = 0;             // how many varyings the shader reads
    uint32_t flatVaryings = 0;         // bit n: varying n takes the first vertex's value
    PixelShader shader = nullptr;
    void* shaderContext = nullptr;
    bool gradients = false;   // hand the shader each varying's derivatives (PixelIn::ddx, ddy)
    bool quads = false;       // shade triangles quad by quad, each covered pixel with its quad (PixelIn::quad)
    bool shaderDepth = false; // the shader may write the pixel's depth (PixelIn::depth): it runs before the test
    // The most pixel positions the triangles of one Stats may examine (their bounding boxes inside the target and
    // the scissor); a triangle that would pass it is not drawn and sets Stats::overBudget. 0: no limit.
    uint64_t maxVisits = 0;
};

struct Stats {
    uint64_t triangles = 0, culled = 0;
    uint64_t covered = 0; // pixel centres inside a drawn triangle and the scissor
    uint64_t written = 0; // pixels that reached the target (after discard, depth and alpha tests)
    uint64_t outside = 0; // pixel accesses refused because they lie past the target's or depth buffer's bytes
    uint64_t visited = 0; // pixel positions examined
    bool overBudget = false;
    // One past the rightmost and the lowest covered pixel (0 when none is covered).
    int32_t coveredRight = 0, coveredBottom = 0;
    uint64_t lines = 0, points = 0; // lines and points drawn (DrawLine, DrawPoint)
    uint64_t quads = 0;             // quads shaded (State::quads): the last one's Quad::serial
};

// Draws one triangle.
void DrawTriangle(const State& state, const Vertex& a, const Vertex& b, const Vertex& c, Stats* stats);

// Draws one line from a to b by Direct3D 9's rule for lines without antialiasing (raster3d_lines.cpp): pixel
// (x, y) is drawn when the segment leaves its diamond |X - x| + |Y - y| < 1/2, so that a line from one pixel
// centre to another draws the first and not the last; with `lastPixel` (D3DRS_LASTPIXEL) the pixel whose diamond
// holds the end point is drawn too. Varyings and depth follow the position along the segment of the pixel centre's
// projection onto it. Lines are never culled.
void DrawLine(const State& state, const Vertex& a, const Vertex& b, bool lastPixel, Stats* stats);
// Draws one point of `size` pixels: the square of that side centred on the vertex covers the pixel centres in it by
// the top-left rule, so a point of size 1 at (x, y) draws pixel (ceil(x - 1/2), ceil(y - 1/2)). Every pixel takes
// the vertex's varyings and depth. Sizes are clamped to [1, kMaxPointSize].
inline constexpr float kMaxPointSize = 64.0f; // the largest point size the drivers report
void DrawPoint(const State& state, const Vertex& v, float size, Stats* stats);

// Clipping against the near and far planes (D3DRS_CLIPPING): the screen depths `nearZ` and
// `farZ` of the planes 0 <= z <= w (the viewport's MinZ and MaxZ). A primitive is cut in homogeneous space (the
// screen position and depth times w, and w), so that a part behind the eye is cut away before it is projected; the
// varyings of a new vertex are interpolated linearly in clip space, the flat ones (bit n of flatVaryings) keep the
// first vertex's.
struct DepthClip {
    float nearZ = 0, farZ = 1;
};
inline constexpr size_t kMaxClipVertices = 5; // a triangle cut by both planes
// The part of triangle (a, b, c) inside both planes as a convex polygon of the same winding (a fan from out[0]);
// the count, below 3 when nothing is left or a vertex has no finite 1/w.
size_t ClipTriangle(const DepthClip& clip, const Vertex& a, const Vertex& b, const Vertex& c, uint32_t flatVaryings,
                    Vertex out[kMaxClipVertices]);
// The part of the segment inside both planes in *a and *b; false when nothing is left.
bool ClipLine(const DepthClip& clip, Vertex* a, Vertex* b, uint32_t flatVaryings);
// Whether a point lies inside both planes (points are kept or dropped whole).
bool PointInside(const DepthClip& clip, const Vertex& v);

// The depth value a surface of `bits` stores for z (clamped to [0, 1]).
uint32_t DepthUnits(float z, uint32_t bits);
// A channel value in [0, 1] as an unsigned number of `bits` bits.
uint32_t ToChannel(float value, uint32_t bits);

} // namespace plat::adapter::raster
