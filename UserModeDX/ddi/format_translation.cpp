// Translation of D3D formats, resource flags and pools into the surface layer's codes and words.
#include "UserModeDX/ddi/format_translation.h"

#include <array>

#include "UserModeDX/surface/surface_services.h"

namespace {

// Converts between three ways of naming a pixel format: the D3D format number, the surface layer's
// internal code and the SURFACE_PIXEL_FORMAT record, and also turns resource flags and pools into
// surface words. Lookups are linear scans of constant tables in which the first matching row wins,
// so row order matters where a key or code repeats. A record is classified by its flag bits first
// and its masks second, with FourCC records falling back on the D3D format table. Functions keep
// no state and write only through the caller's pointers. A miss yields 0, PIXEL_FORMAT_NONE or an
// untouched record, depending on the function.
struct FormatCode {
    uint32_t Format;
    // The second byte is the size in bits, so a new code must keep it right: 0x183B holds 0x18,
    // which is 24 bits, and 0x10400 holds 4.
    uint32_t Code;
};

// Where several formats share a code, the one listed first is the format the code translates back to.
constexpr auto kFormatCodes = std::to_array<FormatCode>({
    {D3DFORMAT_R8G8B8, 0x183B},
    {D3DFORMAT_A8R8G8B8, 0x203C},
    {D3DFORMAT_VERTEXDATA, 0x203C},
    {D3DFORMAT_INDEX32, 0x203C},
    {D3DFORMAT_X8R8G8B8, 0x203D},
    {D3DFORMAT_R5G6B5, 0x101C},
    {D3DFORMAT_INDEX16, 0x101C},
    {D3DFORMAT_A1R5G5B5, 0x101D},
    {D3DFORMAT_X1R5G5B5, 0x101E},
    {D3DFORMAT_A4R4G4B4, 0x101F},
    {D3DFORMAT_X4R4G4B4, 0x1020},
    {D3DFORMAT_A8, 0x806},
    {D3DFORMAT_A2B10G10R10, 0x2047},
    {D3DFORMAT_A8B8G8R8, 0x2044},
    {D3DFORMAT_X8B8G8R8, 0x2045},
    {D3DFORMAT_G16R16, 0x2048},
    {D3DFORMAT_A2R10G10B10, 0x2046},
    {D3DFORMAT_P8, 0x802},
    {D3DFORMAT_S8_LOCKABLE, 0x802},
    {D3DFORMAT_L8, 0x805},
    {D3DFORMAT_A8L8, 0x102D},
    {D3DFORMAT_A4L4, 0x813},
    {D3DFORMAT_V8U8, 0x1025},
    {D3DFORMAT_L6V5U5, 0x1026},
    {D3DFORMAT_X8L8V8U8, 0x2040},
    {D3DFORMAT_Q8W8V8U8, 0x2041},
    {D3DFORMAT_V16U16, 0x2042},
    {D3DFORMAT_W11V11U10, 0x2043},
    {D3DFORMAT_A2W10V10U10, 0x204D},
    {D3DFORMAT_D16, 0x1021},
    {D3DFORMAT_D16_LOCKABLE, 0x1021},
    {D3DFORMAT_D24X8, 0x203E},
    {D3DFORMAT_X8D24, 0x203E},
    {D3DFORMAT_D24S8, 0x203F},
    {D3DFORMAT_S8D24, 0x203F},
    {D3DFORMAT_L16, 0x102C},
    {D3DFORMAT_D32F_LOCKABLE, 0x204C},
    {D3DFORMAT_D32_LOCKABLE, 0x204B},
    {D3DFORMAT_R16F, 0x1030},
    {D3DFORMAT_G16R16F, 0x2049},
    {D3DFORMAT_R32F, 0x204A},
    {D3DFORMAT_PICTUREPARAMSDATA, 0x80F},
    {D3DFORMAT_MACROBLOCKDATA, 0x80C},
    {D3DFORMAT_DEBLOCKINGDATA, 0x80C},
    {D3DFORMAT_RESIDUALDIFFERENCEDATA, 0x303A},
    {D3DFORMAT_INVERSEQUANTIZATIONDATA, 0x811},
    {D3DFORMAT_SLICECONTROLDATA, 0x812},
    {D3DFORMAT_BITSTREAMDATA, 0x1018},
    {D3DFORMAT_YUY2, 0x1027},
    {D3DFORMAT_NV21, 0x102B},
    {D3DFORMAT_UYVY, 0x102E},
    {D3DFORMAT_TZ40, 0x102F},
    {D3DFORMAT_AI44, 0x80E},
    {D3DFORMAT_A4I4, 0x80E},
    {D3DFORMAT_AYUV, 0x2050},
    {D3DFORMAT_DXT1, 0x10400},
    {D3DFORMAT_DXT2, 0x20807},
    {D3DFORMAT_DXT3, 0x20807},
    {D3DFORMAT_DXT4, 0x20809},
    {D3DFORMAT_DXT5, 0x20809},
});

// Codes that do not translate back: the lockable 32-bit depth formats.
constexpr uint32_t kCodeD32Lockable = 0x204B;
// Has a row in kFormatCodes, so the forward translation still yields it; TranslateInternalToFormat
// refuses it by this constant before it scans.
constexpr uint32_t kCodeD32FLockable = 0x204C;

// Pixel-format flags.
constexpr uint32_t PF_ALPHAPIXELS = 0x1;
constexpr uint32_t PF_FOURCC_FORMAT_TRANSLATION = 0x4;
constexpr uint32_t PF_PALETTEINDEXED8 = 0x20;
constexpr uint32_t PF_RGB = 0x40;
constexpr uint32_t PF_ZBUFFER = 0x400;
constexpr uint32_t PF_STENCILBUFFER = 0x4000;
constexpr uint32_t PF_LUMINANCE = 0x20000;
constexpr uint32_t PF_BUMPDUDV = 0x80000;
constexpr uint32_t PF_BUMPLUMINANCE = 0x40000;
constexpr uint32_t PF_BUMP_X8L8 = 0x200000;  // luminance in its own byte
constexpr uint32_t PF_VIDEO_PRIVATE = 0x200; // with PF_FOURCC: the video module's formats
// Same bit as PF_VIDEO_PRIVATE. Its meaning depends on the FourCC flag, so it can be tested only
// after FourCC records have been dealt with.
constexpr uint32_t PF_YUV_LAYOUT = 0x200;    // without PF_FOURCC: a YUV format
constexpr uint32_t PF_ALPHA_ONLY = 0x2;      // alpha only

// Legacy pixel formats given by FourCC (or by a format number in the FourCC field) and their codes.
constexpr auto kFourCcCodes = std::to_array<FormatCode>({
    {MakeFourCC('Y', 'V', '1', '2'), 2058},
    {MakeFourCC('N', 'V', '1', '2'), 2059},
    {MakeFourCC('M', 'C', 'T', 'L'), 2060},
    {MakeFourCC('X', 'Y', 'U', 'V'), 2061},
    {MakeFourCC('P', 'F', 'M', 'T'), 2063},
    {MakeFourCC('A', 'B', 'L', 'D'), 2064},
    {MakeFourCC('V', 'L', 'Q', 'M'), 2065},
    {MakeFourCC('V', 'L', 'S', 'I'), 2066},
    {MakeFourCC('V', 'L', 'B', 'S'), 4120},
    {MakeFourCC('V', 'B', 'I', 'D'), 4122},
    {MakeFourCC('M', 'C', 'T', 'z'), 4137},
    {MakeFourCC('F', 'L', 'I', 'P'), 4138},
    {MakeFourCC('N', 'V', '2', '1'), 4139},
    {MakeFourCC('T', 'z', '4', '0'), 4143},
    {MakeFourCC('V', '4', '1', '0'), 8273},
    {MakeFourCC('V', '4', '4', '4'), 8274},
    {MakeFourCC('I', 'D', 'C', 'T'), 12346},
    {MakeFourCC('T', 'z', 'T', 'C'), 66560},
    {MakeFourCC('D', 'X', 'T', '1'), 66560},
    {113, 16486}, // A16B16G16R16F
    {36, 16487},  // A16B16G16R16
    {110, 16489}, // Q16W16V16U16
    {115, 16492}, // G32R32F
    {116, 32862}, // A32B32G32R32F
});

// Codes of the legacy pixel formats the masks tell apart.
constexpr uint32_t kCodeD16 = 4129, kCodeD24X8 = 8254, kCodeD24S8 = 8255, kCodeP8 = 2050, kCodeR8G8B8 = 6201;
constexpr uint32_t kCodeYuv = 4121, kCodeA8 = 2054;
constexpr uint32_t kCodeBumpLuminance16 = 4134, kCodeBumpLuminance32 = 8256, kCodeBump = 4133;
constexpr uint32_t kCodeAlphaLuminance16 = 4141, kCodeAlphaLuminance8 = 2067, kCodeLuminance = 2053;
struct MaskCode {
    uint32_t Mask, Code;
};
// At 16 bits the green mask tells the layouts apart, while blue does not: 5-6-5 and 1-5-5-5 both
// have blue at 0x1F, but green at 0x7E0 and 0x3E0.
constexpr MaskCode kRgb16AlphaByGreen[] = {{0x3E0, 4125}, {0xF0, 4127}}; // else 4124
constexpr MaskCode kRgb16ByGreen[] = {{0xF0, 4128}, {0x3E0, 4126}, {0x7E0, 4124}};
// At 32 bits blue is the telling mask, because swapping red and blue leaves green where it was:
// 8-bit green is 0xFF00 in both orders, while blue is 0xFF in one and 0xFF0000 in the other.
constexpr MaskCode kRgb32AlphaByBlue[] = {
    {0xFF, 8252}, {0x3FF, 8262}, {0xFF00, 8270}, {0xFF0000, 8260}, {0x3FF00000, 8263}};
constexpr MaskCode kRgb32ByBlue[] = {{0xFF, 8253}, {0xFF0000, 8261}};
// Two 16-bit channels are recognised by green filling the upper half, since this layout has no
// blue channel to look up.
constexpr uint32_t kGreenG16R16 = 0xFFFF0000, kCodeG16R16 = 8264;

// The row count is deduced from the array, so a table can grow without a change here. The caller
// chooses the result for an unlisted mask, because not every layout treats that as a failure.
template <size_t N> uint32_t ByMask(const MaskCode (&rows)[N], uint32_t mask, uint32_t otherwise) {
    for (const MaskCode& row : rows)
        if (row.Mask == mask)
            return row.Code;
    return otherwise;
}

// Expects a record with PF_RGB set and no depth or palette flag, since PixelFormatCode has already
// taken those out. The bit count picks the table and the alpha flag, not the alpha mask, picks
// between the variants.
uint32_t RgbCode(const SURFACE_PIXEL_FORMAT& pf) {
    const bool alpha = (pf.Flags & PF_ALPHAPIXELS) != 0;
    const uint32_t green = pf.Masks[1], blue = pf.Masks[2];
    switch (pf.BitCount) {
        case 8:
            return kCodeP8;
        case 16:
            // An unlisted green mask gives 4124 when the alpha flag is set, but PIXEL_FORMAT_NONE
            // without it. Green 0x3E0 gives 4125 with alpha and 4126 without.
            return alpha ? ByMask(kRgb16AlphaByGreen, green, 4124) : ByMask(kRgb16ByGreen, green, PIXEL_FORMAT_NONE);
        case 24:
            return kCodeR8G8B8;
        case 32:
            if (alpha)
                return ByMask(kRgb32AlphaByBlue, blue, PIXEL_FORMAT_NONE);
            // Green is checked before the blue table, which has no row for this layout and would
            // return PIXEL_FORMAT_NONE.
            return green == kGreenG16R16 ? kCodeG16R16 : ByMask(kRgb32ByBlue, blue, PIXEL_FORMAT_NONE);
        default:
            return PIXEL_FORMAT_NONE;
    }
}

// The order of the tests is part of the result, because a record may carry several flags and the
// first test that matches decides. A record with none of the tested flags gives PIXEL_FORMAT_NONE,
// even if its bit count and masks are filled in.
uint32_t PixelFormatCode(const SURFACE_PIXEL_FORMAT& pf) {
    const uint32_t f = pf.Flags;
    // Depth comes first because these records reuse the mask words for stencil depth and Z mask,
    // which must not be read as colour masks.
    if (f & PF_ZBUFFER) {
        // Depth in the bit count, the Z mask in the second mask word.
        switch (pf.BitCount) {
            case 16:
                return kCodeD16;
            // This code's size byte is 0x20, so a 24-bit depth record is reported as 32 bits per
            // pixel by PixelFormatToSurfaceFormat.
            case 24:
                return kCodeD24X8;
            case 32:
                // The stencil flag outranks the Z mask. Without it, a mask of 0xFFFFFFFF means
                // full 32-bit depth, and anything else, such as the 0xFFFFFF written for D24X8,
                // counts as 24 bits of depth with 8 unused.
                return (f & PF_STENCILBUFFER) ? kCodeD24S8 : pf.Masks[1] == 0xFFFFFFFF ? kCodeD32Lockable : kCodeD24X8;
            default:
                return PIXEL_FORMAT_NONE;
        }
    }
    if (f & PF_PALETTEINDEXED8)
        return kCodeP8;
    if (f & PF_RGB)
        return RgbCode(pf);
    if (f & PF_FOURCC_FORMAT_TRANSLATION) {
        // This table is searched before the D3D one because it also holds the wide formats, such
        // as number 113, that kFormatCodes has no row for.
        for (const FormatCode& row : kFourCcCodes)
            if (row.Format == pf.FourCC)
                return row.Code;
        // Any other FourCC the driver translates as a Direct3D format.
        const uint32_t code = TranslateFormatToInternal(pf.FourCC);
        // No row of kFormatCodes has code 0, so 0 can only mean a miss; it is turned into the
        // failure value the other branches use.
        return code != 0 ? code : PIXEL_FORMAT_NONE;
    }
    if (f & PF_BUMPDUDV) {
        // Luminance makes the bit count matter: 16 bits gives 4134 (0x1026, the L6V5U5 code) and
        // any other size gives 8256 (0x2040, the X8L8V8U8 code). Without it the size is ignored.
        if (f & PF_BUMPLUMINANCE)
            return pf.BitCount == 16 ? kCodeBumpLuminance16 : kCodeBumpLuminance32;
        return kCodeBump;
    }
    if (f & PF_LUMINANCE) {
        // With alpha, 16 bits gives 0x102D, the A8L8 code, and any other size gives 0x813, the
        // A4L4 code.
        if (f & PF_ALPHAPIXELS)
            return pf.BitCount == 16 ? kCodeAlphaLuminance16 : kCodeAlphaLuminance8;
        return kCodeLuminance;
    }
    // Reached only when the FourCC flag is clear. An AYUV record has this bit too, but has already
    // been translated by its FourCC word.
    if (f & PF_YUV_LAYOUT)
        return kCodeYuv;
    if (f & PF_ALPHA_ONLY)
        return kCodeA8;
    return PIXEL_FORMAT_NONE;
}

// A descriptor row that writes flags, bit count and the four masks (and the record size).
struct MaskedRow {
    uint32_t Format;
    uint32_t Flags;
    uint32_t BitCount;
    // Red, green, blue and alpha for RGB rows. Bump rows put their two offsets and then luminance
    // in the first three words, and L8 uses only the first.
    std::array<uint32_t, 4> Masks;
};

// The flags and masks must agree with what PixelFormatCode tests, or a described format will not
// classify back. R5G6B5 shows the round trip: PF_RGB, 16 bits and green 0x7E0 lead through
// kRgb16ByGreen to 4124, which is 0x101C, its code in kFormatCodes.
constexpr auto kMaskedRows = std::to_array<MaskedRow>({
    {D3DFORMAT_A8R8G8B8, PF_RGB | PF_ALPHAPIXELS, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    {D3DFORMAT_X8R8G8B8, PF_RGB, 32, {0xFF0000, 0xFF00, 0xFF, 0}},
    {D3DFORMAT_R5G6B5, PF_RGB, 16, {0xF800, 0x7E0, 0x1F, 0}},
    {D3DFORMAT_A1R5G5B5, PF_RGB | PF_ALPHAPIXELS, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}},
    {D3DFORMAT_A4R4G4B4, PF_RGB | PF_ALPHAPIXELS, 16, {0xF00, 0xF0, 0xF, 0xF000}},
    {D3DFORMAT_P8, PF_RGB | PF_PALETTEINDEXED8, 8, {0, 0, 0, 0}},
    {D3DFORMAT_L8, PF_LUMINANCE, 8, {0xFF, 0, 0, 0}},
    {D3DFORMAT_V8U8, PF_BUMPDUDV, 16, {0xFF, 0xFF00, 0, 0}},
    {D3DFORMAT_L6V5U5, PF_BUMPDUDV | PF_BUMPLUMINANCE, 16, {0x1F, 0x3E0, 0xFC00, 0}},
    {D3DFORMAT_X8L8V8U8, PF_BUMPLUMINANCE | PF_BUMP_X8L8, 32, {0xFF, 0xFF00, 0xFF0000, 0}},
    // Depth rows: stencil depth, Z mask, stencil mask, 0 share the mask words.
    {D3DFORMAT_D24S8, PF_ZBUFFER | PF_STENCILBUFFER, 32, {8, 0xFFFFFF, 0xFF000000, 0}},
    {D3DFORMAT_D24X8, PF_ZBUFFER, 32, {0, 0xFFFFFF, 0, 0}},
    {D3DFORMAT_D16, PF_ZBUFFER, 16, {0, 0xFFFF, 0, 0}},
});

// A FourCC row: flags, the FourCC word and the bit count.
struct FourCCRow {
    uint32_t Format;
    uint32_t Flags;
    // Normally the format's own number. The RESIDUALDIFFERENCEDATA row stores
    // PIXEL_FORMAT_FOURCC_IDCT instead, so its record does not carry the format number.
    uint32_t FourCC;
    uint32_t BitCount;
};

constexpr auto kFourCCRows = std::to_array<FourCCRow>({
    {D3DFORMAT_RESIDUALDIFFERENCEDATA, PF_FOURCC_FORMAT_TRANSLATION | PF_VIDEO_PRIVATE, PIXEL_FORMAT_FOURCC_IDCT, 48},
    {D3DFORMAT_TZ40, PF_FOURCC_FORMAT_TRANSLATION | PF_VIDEO_PRIVATE, D3DFORMAT_TZ40, 16},
    {D3DFORMAT_AI44, PF_FOURCC_FORMAT_TRANSLATION | PF_VIDEO_PRIVATE, D3DFORMAT_AI44, 8},
    {D3DFORMAT_A4I4, PF_FOURCC_FORMAT_TRANSLATION | PF_VIDEO_PRIVATE, D3DFORMAT_A4I4, 8},
    {D3DFORMAT_AYUV, PF_FOURCC_FORMAT_TRANSLATION | PF_VIDEO_PRIVATE, D3DFORMAT_AYUV, 32},
    {D3DFORMAT_YUY2, PF_FOURCC_FORMAT_TRANSLATION, D3DFORMAT_YUY2, 16},
    {D3DFORMAT_UYVY, PF_FOURCC_FORMAT_TRANSLATION, D3DFORMAT_UYVY, 16},
    {D3DFORMAT_NV21, PF_FOURCC_FORMAT_TRANSLATION, D3DFORMAT_NV21, 12},
    {D3DFORMAT_DXT1, PF_FOURCC_FORMAT_TRANSLATION, D3DFORMAT_DXT1, 4},
    {D3DFORMAT_DXT2, PF_FOURCC_FORMAT_TRANSLATION, D3DFORMAT_DXT2, 4},
    {D3DFORMAT_DXT3, PF_FOURCC_FORMAT_TRANSLATION, D3DFORMAT_DXT3, 4},
    {D3DFORMAT_DXT4, PF_FOURCC_FORMAT_TRANSLATION, D3DFORMAT_DXT4, 4},
    {D3DFORMAT_DXT5, PF_FOURCC_FORMAT_TRANSLATION, D3DFORMAT_DXT5, 4},
});

// Formats that only get a bit count.
struct BitCountRow {
    uint32_t Format;
    uint32_t BitCount;
};

// For these rows the flags, FourCC word and masks stay as the caller left them. With flags of
// zero, such a record classifies as PIXEL_FORMAT_NONE.
constexpr auto kBitCountRows = std::to_array<BitCountRow>({
    {D3DFORMAT_R8G8B8, 24},
    {D3DFORMAT_A8, 8},
    {D3DFORMAT_A4L4, 8},
    {D3DFORMAT_X4R4G4B4, 16},
    {D3DFORMAT_A8L8, 16},
    {D3DFORMAT_D16_LOCKABLE, 16},
    {D3DFORMAT_S8D24, 32},
    {D3DFORMAT_X8D24, 32},
});

// Formats described by their own number as FourCC word, with a bit count (and an alpha mask).
struct NumberedRow {
    uint32_t Format;
    uint32_t BitCount;
    uint32_t AlphaMask; // 0: left untouched
};

// Storing the number as FourCC word lets PixelFormatCode find these formats again through
// TranslateFormatToInternal, and lets ConvertFillColor pick a packing by number without reading
// masks.
constexpr auto kNumberedRows = std::to_array<NumberedRow>({
    {D3DFORMAT_S8_LOCKABLE, 8, 0},
    {D3DFORMAT_PICTUREPARAMSDATA, 8, 0},
    {D3DFORMAT_MACROBLOCKDATA, 8, 0},
    {D3DFORMAT_DEBLOCKINGDATA, 8, 0},
    {D3DFORMAT_INVERSEQUANTIZATIONDATA, 8, 0},
    {D3DFORMAT_SLICECONTROLDATA, 8, 0},
    {D3DFORMAT_L16, 16, 0},
    {D3DFORMAT_INDEX16, 16, 0},
    {D3DFORMAT_R16F, 16, 0},
    {D3DFORMAT_BITSTREAMDATA, 16, 0},
    {D3DFORMAT_A2B10G10R10, 32, 0xC0000000},
    {D3DFORMAT_A2R10G10B10, 32, 0xC0000000},
    {D3DFORMAT_A8B8G8R8, 32, 0},
    {D3DFORMAT_X8B8G8R8, 32, 0},
    {D3DFORMAT_G16R16, 32, 0},
    {D3DFORMAT_Q8W8V8U8, 32, 0},
    {D3DFORMAT_V16U16, 32, 0},
    {D3DFORMAT_W11V11U10, 32, 0},
    {D3DFORMAT_A2W10V10U10, 32, 0},
    {D3DFORMAT_D32F_LOCKABLE, 32, 0},
    {D3DFORMAT_D32_LOCKABLE, 32, 0},
    {D3DFORMAT_VERTEXDATA, 32, 0},
    {D3DFORMAT_INDEX32, 32, 0},
    {D3DFORMAT_G16R16F, 32, 0},
    {D3DFORMAT_R32F, 32, 0},
});

// Resource-flag bits (D3DDDI_RESOURCEFLAGS) and the surface kind bits they give.
constexpr uint32_t RF_RENDER_TARGET = 0x1;
constexpr uint32_t RF_ZBUFFER = 0x2;
constexpr uint32_t RF_DYNAMIC = 0x4;
constexpr uint32_t RF_AUTOGEN_MIPMAP = 0x10;
constexpr uint32_t RF_NOT_LOCKABLE = 0x80;
constexpr uint32_t RF_SHARED_RESOURCE = 0x800;
constexpr uint32_t RF_MATCH_GDI_PRIMARY = 0x1000;
constexpr uint32_t RF_PRIMARY = 0x8000;
constexpr uint32_t RF_TEXTURE = 0x10000;
constexpr uint32_t RF_CUBE_MAP = 0x20000;
constexpr uint32_t RF_VOLUME = 0x40000;
constexpr uint32_t RF_VERTEX_BUFFER = 0x80000;
constexpr uint32_t RF_INDEX_BUFFER = 0x100000;
// Must stay the union of the five flags above, 0x10000 to 0x100000, because
// TranslateResourceFlags2 uses it to exclude those resources.
constexpr uint32_t RF_SURFACE_KINDS = 0x1F0000; // texture, cube map, volume, vertex and index buffer
constexpr uint32_t RF_MIGHT_DRAW_FROM_LOCKED = 0x2000000;
constexpr uint32_t RF_OVERLAY = 0x4000000;

struct FlagBit {
    uint32_t Resource;
    uint32_t Kind;
};

// Rows are independent and their bits add up: a render-target texture, 0x10001, gives 0x80 | 0x20
// = 0xA0. Vertex and index buffers share 0x800, so the kind word cannot tell them apart.
constexpr auto kKindBits = std::to_array<FlagBit>({
    {RF_RENDER_TARGET, 0x80},
    {RF_ZBUFFER, 0x200},
    {RF_TEXTURE, 0x20},
    {RF_VOLUME, 0x80000},
    {RF_CUBE_MAP, 0x100000},
    {RF_VERTEX_BUFFER, 0x800},
    {RF_INDEX_BUFFER, 0x800},
    {RF_OVERLAY, 0x10},
    {RF_AUTOGEN_MIPMAP, 0x800000},
});
constexpr uint32_t KIND_NOT_LOCKABLE = 0x10000000;
constexpr uint32_t KIND_PRIMARY_FORMAT_TRANSLATION = 0x8;
constexpr uint32_t KIND_PRIMARY_LOCAL = 0x100; // a primary the driver keeps to itself
constexpr uint32_t WORD2_DYNAMIC = 0x200000;
constexpr uint32_t WORD2_MIGHT_DRAW_FROM_LOCKED = 0x400000;
constexpr uint32_t WORD2_GDI_PRIMARY_SURFACE = 0x10;

} // namespace

// Returns 0 both for D3DFORMAT_UNKNOWN and for a format without a row, so a caller cannot tell the
// two apart.
uint32_t TranslateFormatToInternal(uint32_t format) {
    if (format == D3DFORMAT_UNKNOWN) {
        return 0;
    }
    for (const FormatCode& row : kFormatCodes) {
        if (row.Format == format) {
            return row.Code;
        }
    }
    return 0;
}

// Either pointer may be null: a null record is treated as an unrecognised format, and a null
// bitsPerPixel skips the size. The size comes from the code, not from the record's BitCount: 8252
// is 0x203C, and 0x203C >> 8 is 32.
uint32_t PixelFormatToSurfaceFormat(const SURFACE_PIXEL_FORMAT* pixelFormat, uint32_t* bitsPerPixel) {
    const uint32_t code = pixelFormat ? PixelFormatCode(*pixelFormat) : PIXEL_FORMAT_NONE;
    // An internal code carries its bits per pixel in bits 8 to 15 (255 for none).
    if (bitsPerPixel)
        *bitsPerPixel = (code >> 8) & 0xFF;
    return code;
}

uint32_t TranslateInternalToFormat(uint32_t code) {
    // Both depth codes have rows in the table, so without this test the scan would translate them
    // back to their lockable formats.
    if (code == 0 || code == kCodeD32Lockable || code == kCodeD32FLockable) {
        return 0;
    }
    for (const FormatCode& row : kFormatCodes) {
        if (row.Code == code) {
            return row.Format;
        }
    }
    return 0;
}

// Tries the four tables in turn and stops at the first row for the format. Each kind of row writes
// a different set of fields, so the caller should initialise the record beforehand. A format
// without a row leaves it untouched, and nothing reports that.
void DescribePixelFormat(uint32_t format, SURFACE_PIXEL_FORMAT* pixelFormat) {
    if (pixelFormat == nullptr || format == D3DFORMAT_UNKNOWN) {
        return;
    }
    // X1R5G5B5 writes the colour masks only; size and alpha stay as they were.
    if (format == D3DFORMAT_X1R5G5B5) {
        // Leaving out PF_ALPHAPIXELS is what separates this from A1R5G5B5, whose colour masks are
        // identical: RgbCode then gives 4126 rather than 4125. An old alpha mask does not affect
        // that choice.
        pixelFormat->Flags = PF_RGB;
        pixelFormat->BitCount = 16;
        pixelFormat->Masks[0] = 0x7C00;
        pixelFormat->Masks[1] = 0x3E0;
        pixelFormat->Masks[2] = 0x1F;
        return;
    }
    for (const MaskedRow& row : kMaskedRows) {
        if (row.Format == format) {
            // Masked rows are the only ones that set the record size; the FourCC word keeps its
            // old value, which goes unread while the FourCC flag is clear.
            pixelFormat->Size = SURFACE_PIXEL_FORMAT_BYTES;
            pixelFormat->Flags = row.Flags;
            pixelFormat->BitCount = row.BitCount;
            for (size_t i = 0; i < row.Masks.size(); ++i) {
                pixelFormat->Masks[i] = row.Masks[i];
            }
            return;
        }
    }
    for (const FourCCRow& row : kFourCCRows) {
        if (row.Format == format) {
            // Masks are not cleared here, so they may still hold values from earlier use; the
            // FourCC flag tells readers to go by the FourCC word.
            pixelFormat->Flags = row.Flags;
            pixelFormat->FourCC = row.FourCC;
            pixelFormat->BitCount = row.BitCount;
            return;
        }
    }
    for (const BitCountRow& row : kBitCountRows) {
        if (row.Format == format) {
            pixelFormat->BitCount = row.BitCount;
            return;
        }
    }
    for (const NumberedRow& row : kNumberedRows) {
        if (row.Format == format) {
            pixelFormat->Flags = PF_FOURCC_FORMAT_TRANSLATION;
            pixelFormat->FourCC = format;
            pixelFormat->BitCount = row.BitCount;
            if (row.AlphaMask != 0) {
                pixelFormat->Masks[3] = row.AlphaMask;
            }
            return;
        }
    }
}

// Builds the first of two surface words. Flags without a row or a test here are dropped silently;
// the dynamic flag, for one, appears only in the word from TranslateResourceFlags2.
uint32_t TranslateResourceFlags(uint32_t flags) {
    uint32_t kind = 0;
    for (const FlagBit& bit : kKindBits) {
        if ((flags & bit.Resource) != 0) {
            kind |= bit.Kind;
        }
    }
    if ((flags & RF_PRIMARY) != 0) {
        // A primary gets exactly one of the two bits: 0x8800, primary and shared, gives 0x8, while
        // 0x8000 alone gives 0x100. The shared flag has no effect without the primary flag.
        kind |= (flags & RF_SHARED_RESOURCE) != 0 ? KIND_PRIMARY_FORMAT_TRANSLATION : KIND_PRIMARY_LOCAL;
    }
    if ((flags & RF_NOT_LOCKABLE) != 0) {
        kind |= KIND_NOT_LOCKABLE;
    }
    return kind;
}

uint32_t TranslateResourceFlags2(uint32_t flags) {
    uint32_t word = 0;
    if ((flags & RF_DYNAMIC) != 0) {
        word |= WORD2_DYNAMIC;
    }
    if ((flags & RF_MIGHT_DRAW_FROM_LOCKED) != 0) {
        word |= WORD2_MIGHT_DRAW_FROM_LOCKED;
    }
    // Matching the GDI primary is honoured only for plain surfaces. Render targets are not
    // excluded, so 0x1001 gives 0x10, while 0x11000, a texture, gives 0.
    if ((flags & RF_MATCH_GDI_PRIMARY) != 0 && (flags & (RF_ZBUFFER | RF_SURFACE_KINDS)) == 0) {
        word |= WORD2_GDI_PRIMARY_SURFACE;
    }
    return word;
}

// Video memory with no stated locality is placed in the local pool, the same as an explicit local
// request.
uint32_t TranslatePool(uint32_t pool) {
    switch (pool) {
        case D3DPOOL_SYSTEMMEM:
            return SURFACE_POOL_SYSTEM;
        case D3DPOOL_VIDEOMEMORY:
        case D3DPOOL_LOCALVIDMEM:
            return SURFACE_POOL_LOCAL;
        case D3DPOOL_NONLOCALVIDMEM:
            return SURFACE_POOL_NONLOCAL;
        default:
            return 0; // not a pool of the runtime
    }
}
