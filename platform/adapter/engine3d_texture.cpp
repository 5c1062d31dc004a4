// The texture units and coordinate descriptors of the 3D engine (see engine3d_texture.h).
#include "platform/adapter/engine3d_texture.h"

namespace plat::adapter::tex3d {
namespace {

constexpr uint32_t kFormatMask = 0x3F, kAddressShift = 6, kAddressUnit = 128;
constexpr uint32_t kSizeMask = 0xFFF, kHeightShift = 12;
constexpr uint32_t kTypeShift = 28, kTypeMask = 0x3;
constexpr uint32_t kApertureBit = 1u << 31;
constexpr uint32_t kMagShift = 0, kMinShift = 3, kFilterMask = 0x7;
constexpr uint32_t kMipmapping = 1u << 6;
constexpr uint32_t kVShift = 20, kUShift = 22, kAddressCodeMask = 0x3;
constexpr uint32_t kLevelsShift = 24, kLevelsMask = 0xF;
constexpr uint32_t kDescriptorSetMask = 0x7, kDescriptorCountShift = 3, kDescriptorCountMask = 0x3;
constexpr uint32_t kDescriptorUnitShift = 9, kDescriptorUnitMask = 0xF, kDescriptorDirect = 1u << 13;
// A texture level's rows hold `width` texels: the level pitch of the drivers' textures (width x bytes per texel),
// which the textures they fill are stored with, untiled.
constexpr bool kTextureRowsPacked = true;

// The unit format codes the engine samples, by the Direct3D format the drivers program them for. Code 0x2A is the
// luminance format (the drivers also give it to A8 on engines without the alpha-only code 0x2D).
struct FormatRow {
    uint32_t code;
    raster::Format format;
};
constexpr FormatRow kFormats[] = {
    {0x00, raster::Format::A8R8G8B8}, {0x18, raster::Format::X8R8G8B8}, {0x04, raster::Format::R5G6B5},
    {0x20, raster::Format::A1R5G5B5}, {0x19, raster::Format::X1R5G5B5}, {0x21, raster::Format::A4R4G4B4},
    {0x2A, raster::Format::L8},       {0x2D, raster::Format::A8},       {0x22, raster::Format::Dxt1},
    {0x24, raster::Format::Dxt3},     {0x26, raster::Format::Dxt5},
};

// Filter codes of both forms (without and with a linear mip filter): 0 and 2 point, 1, 3 and 7 linear at the
// first level. Anisotropic (4, 6) and the cubic kernels (5) are not executed.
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
    const FormatRow* row = nullptr;
    for (const FormatRow& r : kFormats)
        if (r.code == code)
            row = &r;
    if (row == nullptr) {
        *detail = code;
        return "texture format code not sampled";
    }
    const uint32_t type = words.size >> kTypeShift & kTypeMask;
    if (type != 0) {
        *detail = type;
        return "volume and cube textures are not sampled";
    }
    const uint32_t width = words.size & kSizeMask, height = words.size >> kHeightShift & kSizeMask;
    if (width == 0 || height == 0) {
        *detail = words.size;
        return "texture of no texels";
    }
    if ((words.sampler & kMipmapping) && (words.sampler >> kLevelsShift & kLevelsMask) != 0) {
        *detail = words.sampler;
        return "mipmapped sampling is not executed";
    }
    const uint32_t mag = words.sampler >> kMagShift & kFilterMask, min = words.sampler >> kMinShift & kFilterMask;
    raster::Filter magFilter, minFilter;
    if (!FilterOf(mag, &magFilter) || !FilterOf(min, &minFilter)) {
        *detail = words.sampler;
        return "texture filter not executed";
    }
    // With one level the choice between the two filters depends on the pixel's footprint in texels, which the
    // model does not compute: it samples only when both filters agree.
    if (magFilter != minFilter) {
        *detail = words.sampler;
        return "texture minification and magnification filters differ";
    }
    raster::Address u, v;
    if (!AddressOf(words.sampler >> kUShift & kAddressCodeMask, &u) ||
        !AddressOf(words.sampler >> kVShift & kAddressCodeMask, &v)) {
        *detail = words.sampler;
        return "texture address mode not executed";
    }
    const uint64_t address = uint64_t(words.address >> kAddressShift) * kAddressUnit;
    if (address > UINT32_MAX) {
        *detail = words.address;
        return "texture address past the bus";
    }
    out->address = static_cast<uint32_t>(address);
    out->aperture = (words.size & kApertureBit) != 0;
    out->image.width = width;
    out->image.height = height;
    out->image.format = row->format;
    if (raster::BytesPerPixel(row->format) == 0) {
        *detail = code;
        return "compressed texture layout not modelled";
    }
    out->image.pitch = TexturePitch(row->format, width);
    out->extent = TextureExtent(row->format, width, height);
    out->sampler.filter = magFilter;
    out->sampler.u = u;
    out->sampler.v = v;
    return nullptr;
}

Descriptor DecodeDescriptor(uint16_t word) {
    Descriptor d;
    d.coordinateSet = word & kDescriptorSetMask;
    d.components = (word >> kDescriptorCountShift & kDescriptorCountMask) + 1;
    d.unit = word >> kDescriptorUnitShift & kDescriptorUnitMask;
    d.deliversCoordinate = (word & kDescriptorDirect) != 0;
    return d;
}

} // namespace plat::adapter::tex3d
