// The 3D engine's texture units and the pixel program's texture-coordinate descriptors, decoded from the register
// words the drivers write (engine3d.cpp reads the words, checks the memory and samples through raster3d.h).
//
// Texture unit u owns four registers at 0x2180 + 16 u:
//   word 0   bits 0-5 the unit format code, bits 6-31 the surface address / 128
//   word 1   bits 0-11 width, 12-23 height, 24-27 a volume's depth as log2, 28-29 the texture type (0
//            two-dimensional, 1 volume, 3 cube), bit 31 the surface lives in the aperture
//   word 2   the sampler word: bits 0-2 magnification and 3-5 minification filter code, bit 6 mipmapping, 7-15 the
//            level-of-detail bias (two's complement, 1/32 units), 16-19 a volume's W address code times 4, 20-21
//            the V and 22-23 the U address code (0 wrap, 1 mirror, 2 clamp, 3 mirror once), 24-27 the texture's
//            highest mip level, 28-31 the sampler's
//            D3DSAMP_MAXMIPLEVEL (the largest level it may use)
//   word 3   the border word (not read: border addressing reaches the engine as clamp, the drivers emulate the
//            border colour in the pixel program)
// Texture-coordinate descriptor k is the 16-bit half k % 2 of register 0x2280 + 4 (k / 2): bits 0-2 the
// interpolated coordinate set, 3-4 its component count - 1, bit 5 a sampled coordinate's w is added to the level of
// detail (texldb; the sampler's bias still applies), bit 6 a sampled coordinate is projected (u and v divided
// by its last component, the one the count names: Direct3D's texldp and D3DTTFF_PROJECTED), 9-12 the texture unit
// (sampler), bit 13 the coordinate itself is delivered instead of a texel (a delivered coordinate is not divided:
// the user-mode driver divides those in the program), bits 14-15 how a delivered coordinate loads: as a ps_1_1-1_3
// texcoord, whose value is (u, v, w, 1), its fourth component reads 1; as a texkill's coordinate it comes whole
// (ps_2_0's texkill tests w too; ps_1_x's writes u, v and w alone). Descriptors 0-7 feed the texture registers of
// the first phase; descriptor 8 + n belongs to fetch slot n, which a phase's instruction writes for the next phase.
#pragma once

#include <cstdint>

#include "platform/adapter/raster3d.h"
#include "shared/registers.h"

namespace plat::adapter::tex3d {

inline constexpr uint32_t kUnitStride = 16, kUnits = 16;
inline constexpr uint32_t kDescriptors = 40;
inline constexpr uint32_t kCoordinateDescriptors = 8; // descriptors of the first phase's texture registers
inline constexpr uint32_t kFetchSlots = kDescriptors - kCoordinateDescriptors;

struct UnitWords {
    uint32_t address = 0, size = 0, sampler = 0, border = 0;
};

// A volume is read slice by slice, each slice a level's rows (raster::Image::slicePitch); a cube's six faces lie
// face strides apart (TextureCubeFaceStride, shared/register_classes.h), each sampled as a two-dimensional image.
enum class Kind : uint8_t { Plane, Volume, Cube };

// A unit as the engine samples it. The levels' `base` is left null: the caller locates the memory, level i at
// `levelOffset[i]` bytes from `address`.
struct Unit {
    uint32_t address = 0; // bus address of texel (0, 0) of level 0
    bool aperture = false;
    uint64_t extent = 0; // bytes from `address` the texels of every level span
    uint64_t levelOffset[raster::kMaxLevels] = {};
    Kind kind = Kind::Plane;
    uint64_t faceStride = 0; // a cube's: bytes from one face of level 0 to the next
    raster::Texture texture;
    raster::Sampler sampler;
    // The unit chooses among levels or between its two filters by the level of detail, which needs the
    // coordinate's screen-space derivatives.
    bool needsGradient = false;
};

// Decodes a unit's words. Returns nullptr, or why the engine does not sample the unit (an unknown format code or
// texture type, a filter or address mode the model does not execute, a volume or cube texture of mip levels, of
// two filters or of a block-compressed or 4:2:2 volume); *detail then holds the field.
// A texture is read untiled, each level's rows `width` texels (or a row of 4 x 4 blocks) apart (TexturePitch),
// its levels placed by LevelOffset; the engine reads one of a single level in tiled memory in the tiled layout at
// that pitch instead (engine3d.cpp).
const char* DecodeUnit(const UnitWords& words, Unit* out, uint32_t* detail);

// Samples a decoded unit (its levels located) at the coordinate (u, v, w): a two-dimensional texture at (u, v) by
// its levels (raster::SampleLevels, `gradient` the derivatives or null), a volume at (u, v, w), a cube in the
// direction (u, v, w) on the face Direct3D 9's rule gives (raster::CubeFace). RGBA; false as the raster's.
bool SampleUnit(const Unit& unit, const float uvw[3], const raster::Gradient* gradient, float rgba[4]);

// The byte offset of mip level `level` from level 0 in a texture of `levels` levels, as the user-mode driver
// places its mip chains: each level in whole placement blocks of 8 x 8 texels (16 x 8 at 8 bits a texel, 16 x 16
// at 4), every level at least one block, levels below the block alignment (4 texels, 8 at 4 and 8 bits) sharing
// the place of the first such level.
uint64_t LevelOffset(raster::Format format, uint32_t width, uint32_t height, uint32_t levels, uint32_t level);

struct Descriptor {
    uint32_t coordinateSet = 0;
    uint32_t components = 1;
    uint32_t unit = 0;
    bool deliversCoordinate = false;
    bool fourthIsOne = false; // loaded as a texcoord: a delivered coordinate's fourth component is 1
    bool projected = false;   // bit 6: a sampled coordinate is divided by its last component
    bool lodBias = false;     // bit 5 of a sampled coordinate: its w is added to the level of detail (texldb)
};
Descriptor DecodeDescriptor(uint16_t word);

// The byte pitch of a texture's rows of texels (of 4 x 4 blocks for the compressed formats), and the bytes its
// texels span.
uint32_t TexturePitch(raster::Format format, uint32_t width);
uint64_t TextureExtent(raster::Format format, uint32_t width, uint32_t height);

} // namespace plat::adapter::tex3d
