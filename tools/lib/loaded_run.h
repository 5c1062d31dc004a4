// The picture of the loaded-module run (tools/orx_run.cpp): what it draws and where, and the frame a display
// controller shows, read from the adapter model as the controller scans it out.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace plat::dxgk {
class GpuScheduler;
}

namespace orx_tools {

// A frame as it appears on the screen: rows of 32-bit pixels (B, G, R, A in memory order), no padding.
struct LoadedRunFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

namespace loaded_run {

inline constexpr uint32_t kWidth = 1024, kHeight = 768, kRefresh = 60;
inline constexpr uint32_t kClearColor = 0xFF204080;
// The checker surface: 64 x 64 pixels of 8 x 8 squares, blitted to (100, 100).
inline constexpr uint32_t kPatternSize = 64, kPatternX = 100, kPatternY = 100, kSquare = 8;
inline constexpr uint32_t kPatternLight = 0xFFE0D0C0, kPatternDark = 0xFF302010;

inline uint32_t PatternPixel(uint32_t x, uint32_t y) {
    return ((x / kSquare + y / kSquare) & 1) ? kPatternDark : kPatternLight;
}

// The session's triangle (clip space, w = 1; D3DCOLOR colours), drawn with Gouraud shading by the session's
// shaders: the state the benchmarks and the pixel tests start from (the run draws the shader triangle below).
struct RunVertex {
    float x, y, z;
    uint32_t color;
};
inline constexpr RunVertex kRunTriangle[3] = {
    {-0.5f, -0.5f, 0.5f, 0xFFFF0000}, {0.0f, 0.5f, 0.5f, 0xFF00FF00}, {0.5f, -0.5f, 0.5f, 0xFF0000FF}};
// Direct3D 9's colour of pixel (x, y) of the session's triangle over the viewport of the kWidth x kHeight target
// (top-left rule, pixel centres at integer coordinates, colours weighted by the centre's barycentric coordinates and
// rounded), or false when the pixel centre lies outside it.
bool TrianglePixel(uint32_t x, uint32_t y, uint32_t* colour);
// Channels of an interpolated colour may differ from Direct3D 9's by this many steps of 1/255.
inline constexpr uint32_t kInterpolatedTolerance = 1;

// The run's shader triangle: a vertex program lights each vertex with one directional light from its normal
// and passes its texture coordinates, a pixel program modulates the texel the coordinates select with the lit
// colour, and the depth test (LESSEQUAL against a depth buffer cleared to kClearDepth) hides its upper part,
// whose depth is greater than the clear's. Positions in clip space (w = 1), on the screen (256, 576), (512, 192),
// (768, 576); depth 0.25 at the bottom corners, 0.7 at the top one, so that the clear's depth crosses the
// triangle between two pixel rows (362 and 363). The coordinates reach past [0, 1], where the clamp address mode
// repeats the edge texels.
struct ShadedVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};
inline constexpr ShadedVertex kShadedTriangle[3] = {{-0.5f, -0.5f, 0.25f, 0.0f, 0.0f, -1.0f, -0.25f, 1.25f},
                                                    {0.0f, 0.5f, 0.7f, 0.6f, 0.0f, -0.8f, 0.45f, -0.2f},
                                                    {0.5f, -0.5f, 0.25f, 0.8f, 0.0f, 0.6f, 1.25f, 1.25f}};
inline constexpr float kClearDepth = 0.5f;
// The program's light: a direction the application gives unnormalised (length 1.3), normalised before it
// becomes a constant; the light's and the material's diffuse colours and the ambient term (the global ambient
// times the material's ambient, alpha 1 so that the lit colour is opaque).
inline constexpr float kShadedLightDirection[3] = {0.3f, -0.4f, 1.2f};
inline constexpr float kShadedLightDiffuse[4] = {0.8f, 0.9f, 1.0f, 0.0f};
inline constexpr float kShadedMaterialDiffuse[4] = {1.0f, 0.8f, 0.9f, 0.0f};
inline constexpr float kShadedAmbient[4] = {0.15f, 0.1f, 0.05f, 1.0f};
// The program's texture: kShadedTextureSize square, every texel distinct (A8R8G8B8), point sampled, clamped.
inline constexpr uint32_t kShadedTextureSize = 4;
inline constexpr uint32_t ShadedTexel(uint32_t x, uint32_t y) {
    return 0xFF000000u | (0x40 + 0x30 * x) << 16 | (0x40 + 0x30 * y) << 8 | (0xC0 - 0x20 * (x + y));
}
// Direct3D 9's colour of pixel (x, y) of the shader triangle where it passes the depth test (the lit colours
// interpolated by the centre's barycentric coordinates times the clamped, point-sampled texel), or false where
// the centre lies outside it or fails the depth test. Where the coordinates lie within a hair of a texel edge
// either texel is Direct3D 9's (the colours with each in *colours); where the centre's depth lies within a hair
// of the clear's, *hidden is set and the clear colour is right too.
bool ShadedTrianglePixel(uint32_t x, uint32_t y, std::array<uint32_t, 4>* colours, bool* hidden);
// Channels of a lit and textured colour may differ from Direct3D 9's by this many steps of 1/255.
inline constexpr uint32_t kShadedTolerance = 1;

// The run's fixed-function triangle, drawn beside the shader one without shaders: positions in model space moved
// by the world transform (view and projection the identity, w = 1), one directional light, and stage 0
// modulating the lit diffuse colour with a point-sampled texture.
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};
// On the screen (800, 576), (896, 192), (992, 576): corners on whole pixels, so that every value is exact in
// single precision and an edge through a pixel centre is decided by the fill rule alone. Its depth (0.25) passes
// the depth test the shader triangle left on.
inline constexpr LitVertex kLitTriangle[3] = {{-0.1875f, -0.5f, 0.25f, 0.0f, 0.0f, -1.0f, 0.1f, 0.85f},
                                              {0.0f, 0.5f, 0.25f, 0.0f, 0.6f, -0.8f, 0.3f, 0.1f},
                                              {0.1875f, -0.5f, 0.25f, 0.6f, 0.0f, -0.8f, 0.9f, 0.85f}};
inline constexpr float kLitWorldX = 0.75f; // the world transform: a move along x
// The light (directional, diffuse only), the material (diffuse and ambient, alpha 1) and the ambient render state.
inline constexpr float kLightDirection[3] = {0.0f, -0.6f, 0.8f};
inline constexpr float kLightDiffuse[4] = {0.9f, 0.7f, 0.5f, 1.0f};
inline constexpr float kMaterialDiffuse[4] = {1.0f, 0.9f, 0.8f, 1.0f};
inline constexpr float kMaterialAmbient[4] = {1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr uint32_t kAmbient = 0x00202020;
// The texture: kLitTextureSize square, four quadrants of one colour each (A8R8G8B8).
inline constexpr uint32_t kLitTextureSize = 8;
inline constexpr uint32_t kLitQuadrants[4] = {0xFFF0F0F0, 0xFFF0C020, 0xFF40C0F0, 0xFFC060C0};
inline uint32_t LitTexel(uint32_t x, uint32_t y) {
    return kLitQuadrants[(y >= kLitTextureSize / 2 ? 2 : 0) + (x >= kLitTextureSize / 2 ? 1 : 0)];
}
// Direct3D 9's colour of pixel (x, y) of the fixed-function triangle (vertex lighting, the colours interpolated by
// the centre's barycentric coordinates, the texel the centre's coordinates select, the two multiplied), or false
// when the centre lies outside it. Where the centre's coordinates lie within a hair of a texel edge either texel is
// Direct3D 9's: the colours with each are in *colours (all four equal where no edge is near).
bool LitTrianglePixel(uint32_t x, uint32_t y, std::array<uint32_t, 4>* colours);
// Channels of a lit and textured colour may differ from Direct3D 9's by this many steps of 1/255.
inline constexpr uint32_t kLitTolerance = 1;

// The frame the first display controller scans out for source 0, in the committed mode's size. A tiled scan-out
// (its pitch word says so) is read tile by tile, as the controller does. Empty when nothing is committed or the
// frame lies outside video memory.
LoadedRunFrame ReadVisibleFrame(plat::dxgk::GpuScheduler& gpu);

// How a frame differs from the expected picture: the clear colour everywhere but the checker, the shader
// triangle and the fixed-function one (only when `litTriangle`).
struct Mismatch {
    uint32_t count = 0;
    uint32_t x = 0, y = 0;
    uint32_t found = 0, expected = 0;
};
Mismatch CheckFrame(const LoadedRunFrame& frame, bool litTriangle);

} // namespace loaded_run
} // namespace orx_tools
