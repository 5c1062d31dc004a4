// The texture units and coordinate descriptors of the 3D engine (see engine3d_texture.h).
#include "platform/adapter/engine3d_texture.h"

#include <algorithm>

#include "shared/register_classes.h"

namespace plat::adapter::tex3d {
namespace {

constexpr uint32_t kFormatMask = 0x3F, kAddressShift = 6, kAddressUnit = 128;
constexpr uint32_t kSizeMask = 0xFFF, kHeightShift = 12;
constexpr uint32_t kApertureBit = 1u << 31;
constexpr uint32_t kMagShift = 0, kMinShift = 3, kFilterMask = 0x7;
constexpr uint32_t kMipmapping = 1u << 6;
constexpr uint32_t kVShift = 20, kUShift = 22, kAddressCodeMask = 0x3;
constexpr uint32_t kLevelsShift = 24, kLevelsMask = 0xF, kFinestShift = 28;
constexpr uint32_t kBiasShift = 7, kBiasBits = 9;
constexpr float kBiasUnit = 1.0f / 32.0f;
constexpr uint32_t kDescriptorSetMask = 0x7, kDescriptorCountShift = 3, kDescriptorCountMask = 0x3;
constexpr uint32_t kDescriptorUnitShift = 9, kDescriptorUnitMask = 0xF, kDescriptorDirect = 1u << 13;
constexpr uint32_t kDescriptorProjected = 1u << 6;
// A texture level's rows hold `width` texels: the level pitch of the drivers' textures (width x bytes per texel),
// which the textures they fill are stored with, untiled.
constexpr bool kTextureRowsPacked = true;

// Filter codes of both forms (without and with a linear mip filter): 0 and 2 point, 1, 3 and 7 linear. The codes
// 2, 3 and 7 are those of the trilinear form, which the drivers write with a linear mip filter. Anisotropic (4, 6)
// and the cubic kernels (5) are not executed.
bool TrilinearForm(uint32_t code) {
    return code == 2 || code == 3 || code == 7;
}
bool FilterOf(uint32_t code, raster::Filter* out) {
    switch (code) {
        case 0:
        case 2:
            *out = raster::Filter::Point;
            return true;
        case 1:
        case 3:
        case 7:
            *out = raster::Filter::Linear;
            return true;
        default:
            return false;
    }
}

// Address codes: wrap, mirror, clamp (border addressing arrives as clamp). Mirror-once (3) is not executed.
bool AddressOf(uint32_t code, raster::Address* out) {
    constexpr raster::Address kModes[] = {raster::Address::Wrap, raster::Address::Mirror, raster::Address::Clamp};
    if (code >= 3)
        return false;
    *out = kModes[code];
    return true;
}

} // namespace

uint32_t TexturePitch(raster::Format format, uint32_t width) {
    static_assert(kTextureRowsPacked, "padded or tiled texture rows are not modelled");
    const uint32_t unit = raster::BytesPerPixel(format);
    if (unit == 0)
        return ((width + 3) / 4) * (format == raster::Format::Dxt1 ? 8u : 16u);
    return width * unit;
}

namespace {

uint32_t BitsPerTexel(raster::Format format) {
    switch (format) {
        case raster::Format::Dxt1:
            return 4;
        case raster::Format::Dxt3:
        case raster::Format::Dxt5:
            return 8;
        default:
            return raster::BytesPerPixel(format) * 8;
    }
}

} // namespace

uint64_t LevelOffset(raster::Format format, uint32_t width, uint32_t height, uint32_t levels, uint32_t level) {
    return TextureLevelOffset(BitsPerTexel(format), width, height, levels, level);
}

uint64_t TextureExtent(raster::Format format, uint32_t width, uint32_t height) {
    const uint32_t unit = raster::BytesPerPixel(format);
    if (width == 0 || height == 0)
        return 0;
    if (unit == 0)
        return uint64_t((height + 3) / 4) * TexturePitch(format, width);
    return uint64_t(height - 1) * TexturePitch(format, width) + uint64_t(width) * unit;
}

const char* DecodeUnit(const UnitWords& words, Unit* out, uint32_t* detail) {
    *out = Unit{};
    const uint32_t code = words.address & kFormatMask;
    const TEXTURE_FORMAT_ROW* row = TextureFormatRow(code);
    if (row == nullptr) {
        *detail = code;
        return "texture format code not sampled";
    }
    const raster::Format format = row->Texels;
    const uint32_t type = G_002184_TYPE(words.size);
    if (type != TEXTURE_TYPE_PLANE && type != TEXTURE_TYPE_VOLUME && type != TEXTURE_TYPE_CUBE) {
        *detail = type;
        return "unknown texture type";
    }
    const Kind kind = type == TEXTURE_TYPE_VOLUME ? Kind::Volume : type == TEXTURE_TYPE_CUBE ? Kind::Cube : Kind::Plane;
    const uint32_t width = words.size & kSizeMask, height = words.size >> kHeightShift & kSizeMask;
    if (width == 0 || height == 0) {
        *detail = words.size;
        return "texture of no texels";
    }
    const uint32_t magCode = words.sampler >> kMagShift & kFilterMask,
                   minCode = words.sampler >> kMinShift & kFilterMask;
    raster::Filter magFilter, minFilter;
    if (!FilterOf(magCode, &magFilter) || !FilterOf(minCode, &minFilter)) {
        *detail = words.sampler;
        return "texture filter not executed";
    }
    // The mip filter: none without the mipmapping bit; linear in the trilinear form, else point.
    raster::MipFilter mip = raster::MipFilter::None;
    uint32_t levels = 1;
    if (words.sampler & kMipmapping) {
        mip = TrilinearForm(minCode) ? raster::MipFilter::Linear : raster::MipFilter::Point;
        levels = (words.sampler >> kLevelsShift & kLevelsMask) + 1;
    }
    const uint32_t chain = TextureFloorLog2(std::max(width, height)) + 1;
    if (levels > chain) {
        *detail = words.sampler;
        return "more mip levels than the texture's size has";
    }
    raster::Address u, v, w = raster::Address::Wrap;
    if (!AddressOf(words.sampler >> kUShift & kAddressCodeMask, &u) ||
        !AddressOf(words.sampler >> kVShift & kAddressCodeMask, &v)) {
        *detail = words.sampler;
        return "texture address mode not executed";
    }
    if (kind != Kind::Plane) {
        // Levels of a volume or cube, and the level of detail that would choose between two filters, are not
        // modelled; nor are a volume's slices of compressed blocks or 4:2:2 pairs.
        if (levels > 1) {
            *detail = words.sampler;
            return "mip-mapped volume or cube texture not sampled";
        }
        if (magFilter != minFilter) {
            *detail = words.sampler;
            return "volume or cube texture of two filters not sampled";
        }
        if (kind == Kind::Volume && (raster::BytesPerPixel(format) == 0 || format == raster::Format::Yuy2)) {
            *detail = code;
            return "volume texture of compressed blocks or 4:2:2 pairs not sampled";
        }
    }
    if (kind == Kind::Volume) {
        const uint32_t field = G_002188_ADDRESS_W(words.sampler);
        if (field % TEXTURE_ADDRESS_W_STEP != 0 || !AddressOf(field / TEXTURE_ADDRESS_W_STEP, &w)) {
            *detail = words.sampler;
            return "texture W address mode not executed";
        }
    }
    const uint64_t address = uint64_t(words.address >> kAddressShift) * kAddressUnit;
    if (address > UINT32_MAX) {
        *detail = words.address;
        return "texture address past the bus";
    }
    // A 4:2:2 level keeps whole pairs in a row: at an odd width where the last texel's pair lies (a padded row or
    // the next row's first texel) is not given, so the unit is refused rather than sampled from a guess.
    if (format == raster::Format::Yuy2)
        for (uint32_t i = 0; i < levels; ++i)
            if (std::max(width >> i, 1u) % 2 != 0) {
                *detail = std::max(width >> i, 1u);
                return "4:2:2 texture level of odd width";
            }
    out->address = static_cast<uint32_t>(address);
    out->aperture = (words.size & kApertureBit) != 0;
    out->texture.levels = levels;
    for (uint32_t i = 0; i < levels; ++i) {
        raster::Image& level = out->texture.level[i];
        level.width = std::max(width >> i, 1u);
        level.height = std::max(height >> i, 1u);
        level.format = format;
        level.pitch = TexturePitch(format, level.width);
        out->levelOffset[i] = LevelOffset(format, width, height, levels, i);
        out->extent = std::max(out->extent, out->levelOffset[i] + TextureExtent(format, level.width, level.height));
    }
    out->kind = kind;
    raster::Image& top = out->texture.level[0];
    if (kind == Kind::Volume) {
        top.depth = TextureDepth(words.size);
        top.slicePitch = TextureLevelBytes(*row, top.width, top.height);
        out->extent = uint64_t(top.depth - 1) * top.slicePitch + TextureExtent(format, top.width, top.height);
    } else if (kind == Kind::Cube) {
        out->faceStride = TextureCubeFaceStride(*row, width, height, 0);
        out->extent = uint64_t(TEXTURE_CUBE_FACES - 1) * out->faceStride + TextureExtent(format, top.width, top.height);
    }
    out->sampler.filter = magFilter;
    out->sampler.minFilter = minFilter;
    out->sampler.mip = mip;
    out->sampler.u = u;
    out->sampler.v = v;
    out->sampler.w = w;
    // The bias: a 9-bit two's complement number of 1/32 levels.
    const uint32_t biasField = words.sampler >> kBiasShift & ((1u << kBiasBits) - 1);
    const int32_t bias = biasField >= (1u << (kBiasBits - 1)) ? static_cast<int32_t>(biasField) - (1 << kBiasBits)
                                                              : static_cast<int32_t>(biasField);
    out->sampler.lodBias = static_cast<float>(bias) * kBiasUnit;
    out->sampler.finestLevel = mip == raster::MipFilter::None ? 0 : words.sampler >> kFinestShift;
    out->needsGradient = levels > 1 || magFilter != minFilter;
    return nullptr;
}

bool SampleUnit(const Unit& unit, const float uvw[3], const raster::Gradient* gradient, float rgba[4]) {
    switch (unit.kind) {
        case Kind::Volume:
            return raster::SampleVolume(unit.texture.level[0], unit.sampler, uvw[0], uvw[1], uvw[2], rgba);
        case Kind::Cube: {
            float s = 0, t = 0;
            const uint32_t face = raster::CubeFace(uvw[0], uvw[1], uvw[2], &s, &t);
            raster::Image image = unit.texture.level[0];
            const uint64_t at = face * unit.faceStride;
            if (at >= image.bytes) {
                rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
                return false;
            }
            image.base += at;
            image.bytes -= at;
            return raster::Sample(image, unit.sampler, s, t, rgba);
        }
        case Kind::Plane:
            break;
    }
    return raster::SampleLevels(unit.texture, unit.sampler, uvw[0], uvw[1], gradient, rgba);
}

Descriptor DecodeDescriptor(uint16_t word) {
    Descriptor d;
    d.coordinateSet = word & kDescriptorSetMask;
    d.components = (word >> kDescriptorCountShift & kDescriptorCountMask) + 1;
    d.unit = word >> kDescriptorUnitShift & kDescriptorUnitMask;
    d.deliversCoordinate = (word & kDescriptorDirect) != 0;
    d.fourthIsOne = G_002280_LOAD0(word) == DESCRIPTOR_LOAD_TEXCOORD;
    d.projected = (word & kDescriptorProjected) != 0;
    d.lodBias = G_002280_LOD_BIAS0(word) != 0 && !d.deliversCoordinate;
    return d;
}

} // namespace plat::adapter::tex3d
