// The translation of D3D formats, resource flags and pools into the surface layer's codes: the two format
// tables in both directions, the pixel-format records and the flag words.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "UserModeDX/ddi/format_translation.h"
#include "UserModeDX/surface/surface_services.h"

namespace format_translation_test {

namespace {

// Runs tables of inputs and expected results through the format, pixel-format, flag and pool
// translations, with the expected codes mostly written out as literals. The two format tests share
// this struct and read it in opposite directions: the forward test feeds Format and expects Code,
// the backward test feeds Code and expects Format. In both, an expected 0 means the translation
// refuses the input. The legacy pixel-format test takes its expected codes from the forward
// translation, so it depends on that table being right. The tests share no state and can run in
// any order.
struct CodeCase {
    uint32_t Format;
    // Bits 8 to 15 hold the bits per pixel: 0x203C has 0x20 there, so 32, and 0x10400 has 0x04, so
    // 4.
    uint32_t Code;
};

// Formats and their codes: bits per pixel in bits 8-15, the id below, the block bits above.
TEST(FormatTranslation, FormatsTranslateToTheirInternalCodes) {
    // The mapping is many to one. A8R8G8B8, VERTEXDATA and INDEX32 all give 0x203C, and D16 gives
    // the same 0x1021 as its lockable form, so a code alone does not tell which format was asked
    // for.
    const CodeCase cases[] = {
        {D3DFORMAT_R8G8B8, 0x183B},
        {D3DFORMAT_A8R8G8B8, 0x203C},
        {D3DFORMAT_VERTEXDATA, 0x203C},
        {D3DFORMAT_INDEX32, 0x203C},
        {D3DFORMAT_X8R8G8B8, 0x203D},
        {D3DFORMAT_INDEX16, 0x101C},
        {D3DFORMAT_X1R5G5B5, 0x101E},
        {D3DFORMAT_A8, 0x806},
        {D3DFORMAT_S8_LOCKABLE, 0x802},
        {D3DFORMAT_D16_LOCKABLE, 0x1021},
        {D3DFORMAT_D16, 0x1021},
        {D3DFORMAT_X8D24, 0x203E},
        {D3DFORMAT_S8D24, 0x203F},
        {D3DFORMAT_D32_LOCKABLE, 0x204B},
        {D3DFORMAT_D32F_LOCKABLE, 0x204C},
        {D3DFORMAT_RESIDUALDIFFERENCEDATA, 0x303A},
        {D3DFORMAT_DEBLOCKINGDATA, 0x80C},
        {D3DFORMAT_BITSTREAMDATA, 0x1018},
        {D3DFORMAT_YUY2, 0x1027},
        {D3DFORMAT_NV21, 0x102B},
        {D3DFORMAT_TZ40, 0x102F},
        {D3DFORMAT_A4I4, 0x80E},
        {D3DFORMAT_AYUV, 0x2050},
        {D3DFORMAT_DXT1, 0x10400},
        {D3DFORMAT_DXT3, 0x20807},
        {D3DFORMAT_DXT5, 0x20809},
        // refused: unknown, R3G3B2, A16B16G16R16, D32, D24FS8, A32B32G32R32F, CxV8U8, MET1, out of any table
        {D3DFORMAT_UNKNOWN, 0},
        {27, 0},
        {36, 0},
        {D3DFORMAT_D32, 0},
        {83, 0},
        {116, 0},
        {117, 0},
        {MakeFourCC('M', 'E', 'T', '1'), 0},
        {0xFFFFFFFF, 0},
    };
    // EXPECT lets the loop go on after a mismatch, so the format number in the message is what
    // identifies the failing row. It prints in decimal.
    for (const CodeCase& c : cases) {
        EXPECT_EQ(TranslateFormatToInternal(c.Format), c.Code) << "format " << c.Format;
    }
    // The code carries the bits per pixel of the format.
    EXPECT_EQ((TranslateFormatToInternal(D3DFORMAT_RESIDUALDIFFERENCEDATA) >> 8) & 0xFF, 48u);
    // These four tie the named SURFACE_FORMAT constants to the table. Changing a constant or a
    // table entry without the other fails here.
    EXPECT_EQ(TranslateFormatToInternal(D3DFORMAT_A8R8G8B8), SURFACE_FORMAT_A8R8G8B8);
    EXPECT_EQ(TranslateFormatToInternal(D3DFORMAT_DXT1), SURFACE_FORMAT_DXT1);
    EXPECT_EQ(TranslateFormatToInternal(D3DFORMAT_UYVY), SURFACE_FORMAT_UYVY);
    EXPECT_EQ(TranslateFormatToInternal(D3DFORMAT_TZ40), SURFACE_FORMAT_TZ40);
}

// Several formats can share one code, so the way back has to pick one of them. Code 0x20807 comes
// from DXT3 in the forward test but returns as DXT2, and 0x802 comes from S8_LOCKABLE but returns
// as P8. A round trip therefore keeps the code, not necessarily the format.
TEST(FormatTranslation, CodesTranslateBackToThePreferredFormat) {
    // Format is the expected result here and Code the input, the reverse of the forward test.
    const CodeCase cases[] = {
        {D3DFORMAT_A8R8G8B8, 0x203C},
        {D3DFORMAT_R5G6B5, 0x101C},
        {D3DFORMAT_P8, 0x802},
        {D3DFORMAT_D16, 0x1021},
        {D3DFORMAT_D24X8, 0x203E},
        {D3DFORMAT_D24S8, 0x203F},
        {D3DFORMAT_MACROBLOCKDATA, 0x80C},
        {D3DFORMAT_AI44, 0x80E},
        {D3DFORMAT_DXT2, 0x20807},
        {D3DFORMAT_DXT4, 0x20809},
        {D3DFORMAT_DXT1, 0x10400},
        {D3DFORMAT_X1R5G5B5, 0x101E},
        {D3DFORMAT_UYVY, 0x102E},
        {D3DFORMAT_R32F, 0x204A},
        // no way back: the lockable 32-bit depth codes and unknown codes
        {0, 0x204B},
        {0, 0x204C},
        {0, 0},
        {0, 0x2051},
        {0, 0x12345678},
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(TranslateInternalToFormat(c.Code), c.Format) << "code " << c.Code;
    }
    // A format that translates and translates back lands on a format of the same code.
    EXPECT_EQ(TranslateInternalToFormat(TranslateFormatToInternal(D3DFORMAT_VERTEXDATA)), D3DFORMAT_A8R8G8B8);
    // The forward step gives 0x204B, which has no way back, so a nonzero code does not guarantee a
    // format on return.
    EXPECT_EQ(TranslateInternalToFormat(TranslateFormatToInternal(D3DFORMAT_D32_LOCKABLE)), 0u);
}

// Written into each member before the call, so a member that still holds it afterwards was not
// written. That separates "left alone" from "set to 0", which matters for the masks: X8R8G8B8 sets
// its alpha mask to 0, while X1R5G5B5 leaves it as it was.
constexpr uint32_t kUntouched = 0xA5A5A5A5;

// Expected is the whole record after the call, in member order: size, flags, FourCC, bit count and
// the four masks. Members the function must leave alone hold the sentinel.
struct DescribeCase {
    uint32_t Format;
    SURFACE_PIXEL_FORMAT Expected;
};

// Short form of the sentinel that keeps the rows of the table readable.
constexpr uint32_t U = kUntouched;

// The function fills only some members, and which ones depends on the format, so a caller that
// needs the rest has to initialise the record first. R8G8B8 gets a bit count and nothing else, and
// A2R10G10B10 gets an alpha mask but no colour masks.
TEST(FormatTranslation, PixelFormatRecordsSetOnlyTheirMembers) {
    // Each accepted format in these rows has its bit count written, but that count need not match
    // the one inside the surface code. NV21 is 12 here while its code 0x102B carries 16, and DXT5
    // is 4 here while 0x20809 carries 8.
    const DescribeCase cases[] = {
        {D3DFORMAT_A8R8G8B8, {32, 0x41, U, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}},
        {D3DFORMAT_X8R8G8B8, {32, 0x40, U, 32, {0xFF0000, 0xFF00, 0xFF, 0}}},
        {D3DFORMAT_R5G6B5, {32, 0x40, U, 16, {0xF800, 0x7E0, 0x1F, 0}}},
        {D3DFORMAT_X1R5G5B5, {U, 0x40, U, 16, {0x7C00, 0x3E0, 0x1F, U}}},
        {D3DFORMAT_A1R5G5B5, {32, 0x41, U, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}}},
        {D3DFORMAT_A4R4G4B4, {32, 0x41, U, 16, {0xF00, 0xF0, 0xF, 0xF000}}},
        {D3DFORMAT_P8, {32, 0x60, U, 8, {0, 0, 0, 0}}},
        {D3DFORMAT_L8, {32, 0x20000, U, 8, {0xFF, 0, 0, 0}}},
        {D3DFORMAT_V8U8, {32, 0x80000, U, 16, {0xFF, 0xFF00, 0, 0}}},
        {D3DFORMAT_L6V5U5, {32, 0xC0000, U, 16, {0x1F, 0x3E0, 0xFC00, 0}}},
        {D3DFORMAT_X8L8V8U8, {32, 0x240000, U, 32, {0xFF, 0xFF00, 0xFF0000, 0}}},
        {D3DFORMAT_D24S8, {32, 0x4400, U, 32, {8, 0xFFFFFF, 0xFF000000, 0}}},
        {D3DFORMAT_D24X8, {32, 0x400, U, 32, {0, 0xFFFFFF, 0, 0}}},
        {D3DFORMAT_D16, {32, 0x400, U, 16, {0, 0xFFFF, 0, 0}}},
        {D3DFORMAT_RESIDUALDIFFERENCEDATA, {U, 0x204, MakeFourCC('I', 'D', 'C', 'T'), 48, {U, U, U, U}}},
        {D3DFORMAT_TZ40, {U, 0x204, D3DFORMAT_TZ40, 16, {U, U, U, U}}},
        {D3DFORMAT_A4I4, {U, 0x204, D3DFORMAT_A4I4, 8, {U, U, U, U}}},
        {D3DFORMAT_AYUV, {U, 0x204, D3DFORMAT_AYUV, 32, {U, U, U, U}}},
        {D3DFORMAT_UYVY, {U, 0x4, D3DFORMAT_UYVY, 16, {U, U, U, U}}},
        {D3DFORMAT_NV21, {U, 0x4, D3DFORMAT_NV21, 12, {U, U, U, U}}},
        {D3DFORMAT_DXT5, {U, 0x4, D3DFORMAT_DXT5, 4, {U, U, U, U}}},
        {D3DFORMAT_R8G8B8, {U, U, U, 24, {U, U, U, U}}},
        {D3DFORMAT_A8L8, {U, U, U, 16, {U, U, U, U}}},
        {D3DFORMAT_X8D24, {U, U, U, 32, {U, U, U, U}}},
        {D3DFORMAT_S8_LOCKABLE, {U, 0x4, D3DFORMAT_S8_LOCKABLE, 8, {U, U, U, U}}},
        {D3DFORMAT_INDEX16, {U, 0x4, D3DFORMAT_INDEX16, 16, {U, U, U, U}}},
        {D3DFORMAT_A2R10G10B10, {U, 0x4, D3DFORMAT_A2R10G10B10, 32, {U, U, U, 0xC0000000}}},
        {D3DFORMAT_VERTEXDATA, {U, 0x4, D3DFORMAT_VERTEXDATA, 32, {U, U, U, U}}},
        {D3DFORMAT_D32_LOCKABLE, {U, 0x4, D3DFORMAT_D32_LOCKABLE, 32, {U, U, U, U}}},
        // refused formats get nothing
        {D3DFORMAT_D32, {U, U, U, U, {U, U, U, U}}},
        {D3DFORMAT_UNKNOWN, {U, U, U, U, {U, U, U, U}}},
    };
    for (const DescribeCase& c : cases) {
        // A fresh record for each row, so nothing written for one format can pass as the result of
        // the next.
        SURFACE_PIXEL_FORMAT pf{U, U, U, U, {U, U, U, U}};
        DescribePixelFormat(c.Format, &pf);
        // Members are compared one at a time, so a failure names the member and not just the
        // format.
        EXPECT_EQ(pf.Size, c.Expected.Size) << "format " << c.Format;
        EXPECT_EQ(pf.Flags, c.Expected.Flags) << "format " << c.Format;
        EXPECT_EQ(pf.FourCC, c.Expected.FourCC) << "format " << c.Format;
        EXPECT_EQ(pf.BitCount, c.Expected.BitCount) << "format " << c.Format;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(pf.Masks[i], c.Expected.Masks[i]) << "format " << c.Format << " mask " << i;
        }
    }
    DescribePixelFormat(D3DFORMAT_A8R8G8B8, nullptr); // no record: nothing happens
}

// The same flags go through two functions, one for each word. Checking both shows that a flag
// meant for one word leaves the other at 0: flag 0x4 gives Kind 0 and Word2 0x200000.
struct FlagCase {
    uint32_t Flags;
    uint32_t Kind;
    uint32_t Word2;
};

// A legacy pixel-format record, as the earlier model describes each format (flags, bit count, masks or FourCC),
// gives the code of the Direct3D format it describes and that format's bits per pixel.
TEST(FormatTranslation, LegacyPixelFormatsGiveTheCodeOfTheFormatTheyDescribe) {
    // Flag bits of the legacy record. Rows combine them, so RGB | ALPHA is 0x41 and Z | STENCIL is
    // 0x4400.
    constexpr uint32_t RGB = 0x40, ALPHA = 0x1, Z = 0x400, STENCIL = 0x4000, PAL8 = 0x20, FOURCC = 0x4;
    constexpr uint32_t LUM = 0x20000, DUDV = 0x80000, BUMPLUM = 0x40000, ALPHAONLY = 0x2;
    // One legacy record and the format it should be recognised as. The FourCC rows leave bits at 0
    // because the code alone identifies the format.
    struct Row {
        const char* name;
        uint32_t flags, fourCC, bits;
        std::array<uint32_t, 4> masks;
        uint32_t format; // the Direct3D format described
    };
    // Formats of equal width and flags are told apart by their masks: red is 0xFF0000 for A8R8G8B8
    // and 0xFF for A8B8G8R8. In the D24S8 row the mask slots hold the stencil bit count, the depth
    // mask and the stencil mask. Its depth mask is 0xFFFFFF00 here but 0xFFFFFF in the records of
    // the previous test, so the two tables cannot be swapped or merged.
    const Row rows[] = {
        {"A8R8G8B8", RGB | ALPHA, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, D3DFORMAT_A8R8G8B8},
        {"X8R8G8B8", RGB, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}, D3DFORMAT_X8R8G8B8},
        {"A8B8G8R8", RGB | ALPHA, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, D3DFORMAT_A8B8G8R8},
        {"X8B8G8R8", RGB, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0}, D3DFORMAT_X8B8G8R8},
        {"A2R10G10B10", RGB | ALPHA, 0, 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, D3DFORMAT_A2R10G10B10},
        {"A2B10G10R10", RGB | ALPHA, 0, 32, {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000}, D3DFORMAT_A2B10G10R10},
        {"G16R16", RGB, 0, 32, {0xFFFF, 0xFFFF0000, 0, 0}, D3DFORMAT_G16R16},
        {"R5G6B5", RGB, 0, 16, {0xF800, 0x7E0, 0x1F, 0}, D3DFORMAT_R5G6B5},
        {"X1R5G5B5", RGB, 0, 16, {0x7C00, 0x3E0, 0x1F, 0}, D3DFORMAT_X1R5G5B5},
        {"A1R5G5B5", RGB | ALPHA, 0, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, D3DFORMAT_A1R5G5B5},
        {"A4R4G4B4", RGB | ALPHA, 0, 16, {0xF00, 0xF0, 0xF, 0xF000}, D3DFORMAT_A4R4G4B4},
        {"X4R4G4B4", RGB, 0, 16, {0xF00, 0xF0, 0xF, 0}, D3DFORMAT_X4R4G4B4},
        {"P8 as RGB", RGB, 0, 8, {}, D3DFORMAT_P8},
        {"P8", PAL8, 0, 8, {}, D3DFORMAT_P8},
        {"D16", Z, 0, 16, {0, 0xFFFF, 0, 0}, D3DFORMAT_D16},
        {"D24X8", Z, 0, 32, {0, 0xFFFFFF00, 0, 0}, D3DFORMAT_D24X8},
        {"D24S8", Z | STENCIL, 0, 32, {8, 0xFFFFFF00, 0xFF, 0}, D3DFORMAT_D24S8},
        {"L8", LUM, 0, 8, {0xFF, 0, 0, 0}, D3DFORMAT_L8},
        {"A8L8", LUM | ALPHA, 0, 16, {0xFF, 0, 0, 0xFF00}, D3DFORMAT_A8L8},
        {"A4L4", LUM | ALPHA, 0, 8, {0xF, 0, 0, 0xF0}, D3DFORMAT_A4L4},
        {"V8U8", DUDV, 0, 16, {0xFF, 0xFF00, 0, 0}, D3DFORMAT_V8U8},
        {"L6V5U5", DUDV | BUMPLUM, 0, 16, {0x1F, 0x3E0, 0xFC00, 0}, D3DFORMAT_L6V5U5},
        {"X8L8V8U8", DUDV | BUMPLUM, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0}, D3DFORMAT_X8L8V8U8},
        {"A8", ALPHAONLY, 0, 8, {0, 0, 0, 0xFF}, D3DFORMAT_A8},
        {"YUY2", FOURCC, D3DFORMAT_YUY2, 0, {}, D3DFORMAT_YUY2},
        {"UYVY", FOURCC, D3DFORMAT_UYVY, 0, {}, D3DFORMAT_UYVY},
        {"DXT1", FOURCC, D3DFORMAT_DXT1, 0, {}, D3DFORMAT_DXT1},
        {"DXT3", FOURCC, D3DFORMAT_DXT3, 0, {}, D3DFORMAT_DXT3},
        {"NV21", FOURCC, D3DFORMAT_NV21, 0, {}, D3DFORMAT_NV21},
    };
    for (const Row& r : rows) {
        // Adds the row's name to each failure inside the loop, including those that print only
        // numbers.
        SCOPED_TRACE(r.name);
        const SURFACE_PIXEL_FORMAT pf{32, r.flags, r.fourCC, r.bits, {r.masks[0], r.masks[1], r.masks[2], r.masks[3]}};
        uint32_t bits = 0;
        const uint32_t code = PixelFormatToSurfaceFormat(&pf, &bits);
        // Guards the next comparison. If the forward table refused the format, the expected code
        // would be 0, and a returned 0 would then match without proving anything.
        ASSERT_NE(TranslateFormatToInternal(r.format), 0u);
        EXPECT_EQ(code, TranslateFormatToInternal(r.format));
        // The width reported has to be the one packed in the code: R5G6B5 gives 0x101C, and its
        // 0x10 is 16 bits.
        EXPECT_EQ(bits, (code >> 8) & 0xFF);
        // Skipped for FourCC rows, which state no width of their own. NV21, for example, gets 16
        // from its code 0x102B.
        if (r.bits != 0) {
            EXPECT_EQ(bits, r.bits);
        }
    }
    // Formats a Direct3D format number names in the FourCC field: their bits per pixel.
    const struct { uint32_t number, bits; } numbers[] = {{113, 64}, {36, 64}, {115, 64}, {116, 128}};
    // The forward translation refuses 36 and 116, so it cannot supply the expected code here. The
    // loop therefore checks only that some code is found and that the width is right.
    for (const auto& n : numbers) {
        const SURFACE_PIXEL_FORMAT pf{32, FOURCC, n.number, 0, {}};
        uint32_t bits = 0;
        EXPECT_NE(PixelFormatToSurfaceFormat(&pf, &bits), PIXEL_FORMAT_NONE) << n.number;
        EXPECT_EQ(bits, n.bits) << n.number;
    }
    // A 24-bit RGB format is 24 bits wide; a 32-bit depth buffer with a full Z mask is the lockable D32.
    SURFACE_PIXEL_FORMAT rgb24{32, RGB, 0, 24, {0xFF0000, 0xFF00, 0xFF, 0}};
    uint32_t bits = 0;
    // Only the width and the fact of a match are checked, not the exact code.
    EXPECT_NE(PixelFormatToSurfaceFormat(&rgb24, &bits), PIXEL_FORMAT_NONE);
    EXPECT_EQ(bits, 24u);
    SURFACE_PIXEL_FORMAT d32{32, Z, 0, 32, {0, 0xFFFFFFFF, 0, 0}};
    // The depth mask decides between 32-bit depth formats: 0xFFFFFFFF gives this code, while
    // 0xFFFFFF00 in the rows above gives D24X8.
    EXPECT_EQ(PixelFormatToSurfaceFormat(&d32, &bits), 0x204Bu);
    EXPECT_EQ(TranslateInternalToFormat(0x204B), 0u) << "the lockable D32 code has no Direct3D format";
    // Nothing that fits: none, 255 bits; an unknown FourCC, a 32-bit RGB layout no format has, no record.
    const SURFACE_PIXEL_FORMAT none[] = {{32, 0, 0, 32, {}},
                                         {32, FOURCC, MakeFourCC('Q', 'Q', 'Q', 'Q'), 0, {}},
                                         {32, RGB | ALPHA, 0, 32, {0xFF0000, 0xFF00, 0x1, 0xFF000000}},
                                         {32, RGB, 0, 12, {}}};
    // A failed match still reports a width, and it is 255 rather than 0, so a caller has to test
    // the code before using the bits. The third record differs from A8R8G8B8 only in its blue
    // mask, 0x1 instead of 0xFF, which shows that a near match is refused.
    for (const SURFACE_PIXEL_FORMAT& pf : none) {
        EXPECT_EQ(PixelFormatToSurfaceFormat(&pf, &bits), PIXEL_FORMAT_NONE);
        EXPECT_EQ(bits, 255u);
    }
    EXPECT_EQ(PixelFormatToSurfaceFormat(nullptr, &bits), PIXEL_FORMAT_NONE);
}

TEST(FormatTranslation, ResourceFlagsGiveTheSurfaceWords) {
    // Flags do not simply add up. 0x8000 alone gives 0x100 and 0x800 alone gives nothing, yet
    // together they give 0x8. Others do combine: a cube texture with the texture flag gives
    // 0x100000 and 0x20 in one word. The last rows show 0x1000 setting 0x10 in the second word
    // only while no depth, texture or index buffer flag is present.
    const FlagCase cases[] = {
        {0x0, 0x0, 0x0},
        {0x1, 0x80, 0x0},                   // render target
        {0x2, 0x200, 0x0},                  // depth buffer
        {0x10000, 0x20, 0x0},               // texture
        {0x8000, 0x100, 0x0},               // primary of the driver's own
        {0x8000 | 0x800, 0x8, 0x0},         // shared primary
        {0x800, 0x0, 0x0},                  // shared alone sets no kind
        {0x40000, 0x80000, 0x0},            // volume
        {0x20000 | 0x10000, 0x100020, 0x0}, // cube texture
        {0x80000, 0x800, 0x0},              // vertex buffer
        {0x100000, 0x800, 0x0},             // index buffer
        {0x4000000, 0x10, 0x0},             // overlay
        {0x10, 0x800000, 0x0},              // automatic mip levels
        {0x80, 0x10000000, 0x0},            // not lockable
        {0x4, 0x0, 0x200000},               // dynamic
        {0x2000000, 0x0, 0x400000},         // might draw from locked
        {0x80000 | 0x4 | 0x2000000, 0x800, 0x600000},
        {0x1000, 0x0, 0x10},             // GDI-matching plain surface
        {0x1000 | 0x1, 0x80, 0x10},      // ... a render target too
        {0x1000 | 0x2, 0x200, 0x0},      // not for a depth buffer
        {0x1000 | 0x10000, 0x20, 0x0},   // nor a texture
        {0x1000 | 0x100000, 0x800, 0x0}, // nor a buffer
    };
    // Messages print in hexadecimal, so a failing row can be matched to the table by eye.
    for (const FlagCase& c : cases) {
        EXPECT_EQ(TranslateResourceFlags(c.Flags), c.Kind) << std::hex << "flags 0x" << c.Flags;
        EXPECT_EQ(TranslateResourceFlags2(c.Flags), c.Word2) << std::hex << "flags 0x" << c.Flags;
    }
}

TEST(FormatTranslation, PoolsMapToTheSurfacePools) {
    // Pools 0, 1, 2 and 4 keep their number and 3 folds into 2. The out-of-range values 5 and
    // 0xFFFFFFFF give 0, the same as pool 0, so the result does not reveal that the input was
    // unknown.
    const std::array<std::array<uint32_t, 2>, 7> cases = {{
        {0, 0},
        {1, 1},
        {2, 2},
        {3, 2},
        {4, 4},
        {5, 0},
        {0xFFFFFFFF, 0},
    }};
    for (const auto& c : cases) {
        EXPECT_EQ(TranslatePool(c[0]), c[1]) << "pool " << c[0];
    }
}

} // namespace

} // namespace format_translation_test
