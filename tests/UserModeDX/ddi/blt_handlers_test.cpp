// Blits and fills through the device functions: the fill-colour conversion by pixel format, the 16-bit float
// and rectangle arithmetic, and the requests LH_Blt, TexBlt, VolBlt, BufBlt, ColorFill and DepthFill hand to a
// recording surface layer, with the refusals of bad rectangles, boxes and ranges.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/ddi/format_translation.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/surface/allocation_services.h"
#include "device_fixture.h"
#include "doubles/lock_doubles.h"
#include "doubles/resource_doubles.h"
#include "support/stand_ins.h"

// Names the real functions under an orx_real_ prefix, so that the replacements below can pass
// calls on while capture is off.
ORX_REAL_DECLARE(HalSyncSurfaceForCpu);
ORX_REAL_DECLARE(GetSurfaceAltMemory);

namespace {

// The buffer copies the tests capture, and the second system pointer of the test's buffers.
struct SyncCapture {
    // Off by default. Tests linked into the same program then keep the real behaviour unless a
    // fixture asks for capture.
    bool on = false;
    std::vector<SURFACE_SYNC_REQUEST> requests;
    // Filled together with requests: entry i is the first flag word of request i.
    std::vector<uint32_t> flags;
};
SyncCapture g_sync;
constexpr uint32_t kAltMemoryKey = 0xA17; // pointer attribute of the fake surfaces that holds the second pointer

} // namespace

// Defined outside the unnamed namespace so that callers elsewhere in the program link to it. With
// capture on it records the request and reports 0 without copying any memory.
uint32_t HalSyncSurfaceForCpu(HAL_CONTEXT* hal, SURFACE_SYNC_REQUEST* request) {
    if (!g_sync.on)
        return orx_real_HalSyncSurfaceForCpu(hal, request);
    // Stores a copy, because the caller's request need not live longer than the call.
    g_sync.requests.push_back(*request);
    // The flags lie behind a pointer, so their first word is saved separately. 0xDEAD stands for a
    // null pointer and cannot be confused with the expected 0, 0x40 or 0x100.
    g_sync.flags.push_back(request->Flags ? request->Flags[0] : 0xDEAD);
    return 0;
}

void* GetSurfaceAltMemory(HAL_SURFACE* surface) {
    if (!g_sync.on)
        return orx_real_GetSurfaceAltMemory(surface);
    // With capture on, the second pointer is whatever the test stored under kAltMemoryKey.
    return GetSurfaceAttributePtr(surface, kAltMemoryKey);
}

namespace {

using orx_test::DevDoubles;
using orx_test::FakeSurface;
using orx_test::ResDoubles;
using orx_test::ResourceSurface;

constexpr uint32_t kAttrKind = 1, kAttrLevels = 2, kAttrWidth = 6, kAttrHeight = 7, kAttrDepth = 15;
constexpr uint32_t kAttrPixelFormat = 34, kAttrFormat = 35, kAttrState = 44, kAttrPool = 54, kAttrSize = 79;
// These two keys, like kAttrPixelFormat, index a surface's pointers and not its numeric
// attributes. The two sets are separate maps, so a value stored in the wrong one is not found.
constexpr uint32_t kAttrVideoFlags = 0x40, kAttrCompanion = 0x48;
constexpr uint32_t kPfAlpha = 0x2, kPfFourCC = 0x4, kPfRgb = 0x40;

// ---- fill colours

SURFACE_PIXEL_FORMAT Described(uint32_t format) {
    // Takes the layout from the driver's own format table, so the rows built with it check that
    // table and the colour conversion together.
    SURFACE_PIXEL_FORMAT pf{};
    DescribePixelFormat(format, &pf);
    return pf;
}
// Leaves the masks at zero: such a format is known by its code and bit count alone.
SURFACE_PIXEL_FORMAT FourCC(uint32_t code, uint32_t bits) {
    SURFACE_PIXEL_FORMAT pf{};
    pf.Size = sizeof pf;
    pf.Flags = kPfFourCC;
    pf.FourCC = code;
    pf.BitCount = bits;
    return pf;
}
// The counterpart of FourCC: the code stays zero and the masks, in the order red, green, blue,
// alpha, have to identify the layout.
SURFACE_PIXEL_FORMAT Layout(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    SURFACE_PIXEL_FORMAT pf{};
    pf.Size = sizeof pf;
    pf.Flags = flags;
    pf.BitCount = bits;
    pf.Masks[0] = r;
    pf.Masks[1] = g;
    pf.Masks[2] = b;
    pf.Masks[3] = a;
    return pf;
}

struct FillRow {
    const char* name;
    SURFACE_PIXEL_FORMAT pf;
    uint32_t color;
    uint32_t srgb;
    std::array<uint32_t, 4> words; // words not written stay 0xCDCDCDCD
};

// A word that still holds this value after a conversion was not written.
constexpr uint32_t U = 0xCDCDCDCD;

// The sRGB encoding (IEC 61966-2-1) of an 8-bit linear channel, as a value of `steps` steps: 12.92 x up to
// 0.0031308, 1.055 x^(1 / 2.4) - 0.055 above.
uint32_t SrgbAt(uint32_t x, double steps) {
    // steps is the largest code of the target channel: 255, 1023 or 65535 for 8, 10 or 16 bits.
    // Input 1 gives 1 / 255 = 0.0039, already above the threshold, so among 8-bit inputs only 0
    // takes the straight part; with 255 steps input 1 becomes about 12.7 and rounds to 13.
    const double linear = x / 255.0;
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return uint32_t(std::lround(encoded * steps));
}
uint32_t Srgb8(uint32_t x) {
    return SrgbAt(x, 255);
}

class FillColorTest : public orx_test::DeviceFunctionTest {};

// Narrow channels drop low bits: for R5G6B5, 0x12, 0x34 and 0x56 become 2, 13 and 10, packed as
// 0x11AA. Wider ones repeat the high bits: for A2B10G10R10, 0x40 becomes 0x101 and 0x80 becomes
// 0x202.
TEST_F(FillColorTest, ConvertsEveryLayoutOfTheTable) {
    // Rows with the same bit count can differ by how the format is named. G16R16 by its code
    // repeats each byte, 0x12 to 0x1212, while the plain mask layout only shifts it up to 0x1200.
    // In the sRGB rows alpha stays linear.
    const std::vector<FillRow> rows = {
        {"R8G8B8", Described(D3DFORMAT_R8G8B8), 0xFF123456, 0, {0x123456, U, U, U}},
        {"A8R8G8B8", Described(D3DFORMAT_A8R8G8B8), 0x80FF8040, 0, {0x80FF8040, U, U, U}},
        {"A8R8G8B8 sRGB",
         Described(D3DFORMAT_A8R8G8B8),
         0x80FF8040,
         1,
         {0x80000000u | Srgb8(0xFF) << 16 | Srgb8(0x80) << 8 | Srgb8(0x40), U, U, U}},
        {"A8R8G8B8 sRGB, mid-grey and black",
         Described(D3DFORMAT_A8R8G8B8),
         0xFF7F0001,
         1,
         {0xFF000000u | Srgb8(0x7F) << 16 | Srgb8(0x00) << 8 | Srgb8(0x01), U, U, U}},
        {"R5G6B5", Described(D3DFORMAT_R5G6B5), 0xFF123456, 0, {0x11AA, U, U, U}},
        {"X1R5G5B5", Described(D3DFORMAT_X1R5G5B5), 0x80FF8040, 0, {0xFE08, U, U, U}},
        {"A1R5G5B5", Described(D3DFORMAT_A1R5G5B5), 0x7FFF8040, 0, {0x7E08, U, U, U}},
        {"A4R4G4B4", Described(D3DFORMAT_A4R4G4B4), 0xC0FF8040, 0, {0xCF84, U, U, U}},
        {"A8R3G3B2", Layout(kPfRgb, 16, 0xE0, 0x1C, 0x3, 0xFF00), 0x80FF8040, 0, {0x80F1, U, U, U}},
        {"A2B10G10R10", Described(D3DFORMAT_A2B10G10R10), 0xC0FF8040, 0, {0xD0180BFF, U, U, U}},
        {"A2B10G10R10 sRGB",
         Described(D3DFORMAT_A2B10G10R10),
         0xC0FF8040,
         1,
         {3u << 30 | SrgbAt(0x40, 1023) << 20 | SrgbAt(0x80, 1023) << 10 | SrgbAt(0xFF, 1023), U, U, U}},
        {"A2R10G10B10", Described(D3DFORMAT_A2R10G10B10), 0xC0FF8040, 0, {0xFFF80901, U, U, U}},
        {"A8B8G8R8", Described(D3DFORMAT_A8B8G8R8), 0x80FF8040, 0, {0x804080FF, U, U, U}},
        {"X8B8G8R8 layout", Layout(kPfRgb, 32, 0xFF, 0xFF00, 0xFF0000, 0), 0x80FF8040, 1, {0x804080FF, U, U, U}},
        {"G16R16", Described(D3DFORMAT_G16R16), 0x00123456, 0, {0x34341212, U, U, U}},
        {"G16R16 layout", Layout(kPfRgb, 32, 0xFFFF, 0xFFFF0000, 0, 0), 0x00123456, 0, {0x34001200, U, U, U}},
        {"A16B16G16R16", FourCC(36, 64), 0x80FF0040, 0, {0x0000FFFF, 0x80804040, U, U}},
        {"A16B16G16R16 sRGB",
         FourCC(36, 64),
         0x80FF8040,
         1,
         {SrgbAt(0xFF, 65535) | SrgbAt(0x80, 65535) << 16, SrgbAt(0x40, 65535) | 0x8080u << 16, U, U}},
        {"R16F red 255", Described(D3DFORMAT_R16F), 0x00FF0000, 0, {0x3C00, U, U, U}},
        {"R16F red 0", Described(D3DFORMAT_R16F), 0xFF00FFFF, 0, {0, U, U, U}},
        {"R16F red 128", Described(D3DFORMAT_R16F), 0x00800000, 0, {0x3804, U, U, U}},
        {"G16R16F", Described(D3DFORMAT_G16R16F), 0x00FF8000, 0, {0x38043C00, U, U, U}},
        {"A16B16G16R16F", FourCC(113, 64), 0x80FF0000, 0, {0x3C00, 0x38040000, U, U}},
        {"R32F", Described(D3DFORMAT_R32F), 0x00FF0000, 0, {0x3F800000, U, U, U}},
        {"G32R32F", FourCC(115, 64), 0x00FF0000, 0, {0x3F800000, 0, U, U}},
        {"A32B32G32R32F", FourCC(116, 128), 0xFF00FF00, 0, {0, 0x3F800000, 0, 0x3F800000}},
        {"YUY2 white", Described(D3DFORMAT_YUY2), 0xFFFFFFFF, 0, {0x80EB80EB, U, U, U}},
        {"UYVY black", Described(D3DFORMAT_UYVY), 0xFF000000, 0, {0x80108010, U, U, U}},
        {"YUY2 red", Described(D3DFORMAT_YUY2), 0xFFFF0000, 0, {0xEF515A51, U, U, U}},
        {"AYUV", Described(D3DFORMAT_AYUV), 0x80FFFFFF, 0, {0x80EB8080, U, U, U}},
        {"alpha only", Layout(kPfAlpha, 8, 0, 0, 0, 0xFF), 0x7F123456, 0, {0x7F, U, U, U}},
        {"24-bit layout", Layout(kPfRgb, 24, 0xFF0000, 0xFF00, 0xFF, 0), 0xFF123456, 0, {0x123456, U, U, U}},
        {"AI44 as given", Described(D3DFORMAT_AI44), 0x12345678, 0, {0x12345678, U, U, U}},
    };
    // Selects the real conversion in place of the double, without which the table would test
    // nothing.
    DevDoubles().realFillColor = true;
    for (const FillRow& row : rows) {
        FakeSurface s;
        SURFACE_PIXEL_FORMAT pf = row.pf;
        // The conversion gets the layout through the surface, so the local copy has to outlive the
        // call.
        s.pointers[kAttrPixelFormat] = &pf;
        // Replaces the list instead of adding to it: the surface of the previous row no longer
        // exists.
        DevDoubles().surfaces = {&s};
        std::array<uint32_t, 4> words;
        // Marks all four words, so that a 32-bit format which writes a second word fails as
        // clearly as one with a wrong value.
        words.fill(U);
        ConvertFillColor(orx_test::AsSurface(&s), row.color, words.data(), row.srgb);
        EXPECT_EQ(words, row.words) << row.name;
    }
    // The last surface went out of scope with the loop, so its address must not stay registered.
    DevDoubles().surfaces.clear();
}

TEST_F(FillColorTest, HalfFloatsTruncateAndSaturateAtTheirExponentLimits) {
    // Exact powers of two put each value precisely on an exponent limit, with no rounding in the
    // input.
    const auto pow2 = [](int e) { return std::ldexp(1.0f, e); };
    struct Row {
        float value;
        uint16_t half;
    } rows[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {pow2(-16), 0x0000},               // exponent -1 after rebasing: zero
        {-pow2(-16), 0x8000},              // with its sign
        {1.5f * pow2(-15), 0x0200},        // exponent 0: the mantissa alone
        {pow2(16), 0x7C00},                // exponent 31 kept
        {1.5f * pow2(16), 0x7E00},         // with its mantissa
        {pow2(17), 0x7FFF},                // exponent 32: saturated
        {-pow2(17), 0xFFFF},               // with its sign
        {1.0f + 1.5f * pow2(-10), 0x3C01}, // truncated, not rounded
        {0.0f, 0x0000},
    };
    // The half exponent is the power of two plus 15. So 2^-15 gets exponent 0 and 1.5 times it
    // keeps only mantissa 0x200, while 2^16 gets 31 and gives 0x7C00. 2^17 would need 32 and
    // becomes 0x7FFF. In the truncation row 1.5 mantissa units become 1, hence 0x3C01.
    for (const Row& row : rows)
        EXPECT_EQ(FloatToHalf(row.value), row.half) << row.value;
    EXPECT_FLOAT_EQ(PowFloat(0.25f, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(PowFloat(8.0f, 1.0f / 3.0f), 2.0f);
    // Zero is compared exactly: a black channel must stay black under the sRGB exponent 1 / 2.4.
    EXPECT_EQ(PowFloat(0.0f, 0.41666666f), 0.0f);
}

// The test counts edges as part of both rectangles. {0, 0, 10, 10} and {10, 0, 20, 10} share no
// pixel when right edges are exclusive, yet they overlap here; a gap of one, 10 against 11, is
// needed to separate them.
TEST_F(FillColorTest, RectanglesThatTouchOverlap) {
    struct Row {
        RECT a, b;
        uint32_t overlap;
    } rows[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 1},  // shared edge
        {{0, 0, 10, 10}, {10, 10, 20, 20}, 1}, // shared corner
        {{0, 0, 10, 10}, {11, 0, 20, 10}, 0},  // one column apart
        {{0, 0, 10, 10}, {0, 11, 10, 20}, 0},  // one row apart
        {{0, 0, 10, 10}, {2, 2, 5, 5}, 1},     // inside
        {{5, 5, 15, 15}, {0, 0, 8, 8}, 1},     // crossing
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RectsOverlap(&row.a, &row.b), row.overlap);
        // The answer must not depend on the order of the arguments.
        EXPECT_EQ(RectsOverlap(&row.b, &row.a), row.overlap);
    }
}

// ---- the blit functions

class BltTest : public orx_test::DeviceFunctionTest {
protected:
    // The base fixture comes first, then the resource and lock doubles are put in place. Capture
    // starts from an empty record, so nothing from an earlier test is counted.
    void SetUp() override {
        DeviceFunctionTest::SetUp();
        orx_test::UseResourceDoubles();
        orx_test::UseLockDoubles();
        g_sync = SyncCapture{};
        g_sync.on = true;
    }
    // Undoes the set-up in reverse, with capture switched off first and the base fixture last.
    void TearDown() override {
        g_sync = SyncCapture{};
        orx_test::ResetLockDoubles();
        orx_test::ResetResourceDoubles();
        DeviceFunctionTest::TearDown();
    }

    // Makes a surface with the attributes that the blits read. Depth, levels and buffer size are
    // not set here, so volume and buffer tests add them, and the pixel format pointer is added
    // where a fill or a scratch surface needs it.
    ResourceSurface* Surface(uint32_t width, uint32_t height, uint32_t format, uint32_t pool, uint32_t kind = 0) {
        ResDoubles().surfaces.push_back(std::make_unique<ResourceSurface>());
        // The doubles own the surface through a unique_ptr, so this pointer stays valid while
        // their list grows.
        ResourceSurface* s = ResDoubles().surfaces.back().get();
        s->attributes[kAttrWidth] = width;
        s->attributes[kAttrHeight] = height;
        s->attributes[kAttrFormat] = format;
        s->attributes[kAttrPool] = pool;
        s->attributes[kAttrKind] = kind;
        // Registers the surface with the device doubles as well. They keep only the address, not
        // ownership.
        DevDoubles().surfaces.push_back(s);
        return s;
    }
    // A resource record of the given surfaces.
    D3DDDI_HANDLE Resource(std::vector<ResourceSurface*> list, uint32_t flags = 0) {
        // Keeps the record's storage in the fixture for the length of the test. Handles given out
        // earlier survive a growing list, because moving an inner vector keeps its buffer.
        records.emplace_back(LhResourceBytes(static_cast<uint32_t>(list.size())));
        auto* r = reinterpret_cast<LH_RESOURCE*>(records.back().data());
        // Count must match the entries written below, since sub-resource indices are judged
        // against it.
        r->Count = static_cast<uint32_t>(list.size());
        r->Flags = flags;
        for (size_t i = 0; i < list.size(); ++i)
            r->Surfaces[i] = H(list[i]);
        return r;
    }
    static HAL_SURFACE* H(ResourceSurface* s) { return orx_test::AsSurface(s); }
    HRESULT Blt(D3DDDI_HANDLE src, RECT srcRect, D3DDDI_HANDLE dst, RECT dstRect, uint32_t flags = 0,
                uint32_t key = 0) {
        // Zeroed, so both sub-resource indices name the first surface unless a test builds its own
        // argument.
        D3DDDIARG_BLT a{};
        a.hSrcResource = src;
        a.SrcRect = srcRect;
        a.hDstResource = dst;
        a.DstRect = dstRect;
        a.Flags = flags;
        a.ColorKey = key;
        // Goes through the device function table, the way the runtime reaches the driver.
        return funcs.pfnBlt(device, &a);
    }
    size_t Blits() const { return ResDoubles().blits.size(); }
    // The first word of the recorded flag block. at() throws if the blit or the block is missing,
    // which ends the test instead of reading past the end.
    uint32_t Flags(size_t i) const { return ResDoubles().bltFlags.at(i).at(0); }

    std::vector<std::vector<uint64_t>> records; // 8-byte aligned storage of the resource records
};

// This and the kCode values below are values of the surface's format attribute, not D3DFORMAT
// numbers; the pixel formats of fills are set separately.
constexpr uint32_t kCodeA8R8G8B8 = 0x2040;
constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086Cu); // D3DERR_INVALIDCALL
constexpr uint32_t kCodeYuy2 = 4135, kCodeUyvy = 4142, kCodePrivate = 4143;
constexpr uint32_t kPoolSystem = 1, kPoolLocal = 2, kPoolNonLocal = 4;
constexpr uint32_t kKindTexture = 0x20, kKindRenderTarget = 0x80;

// The first flag word is 0x40 only when a texture in system memory is copied unscaled to the same
// format, and 0x100 for the other accepted sources here. A source key adds 2 and goes into word 3,
// a destination key adds 4 and goes into word 4. With both flags set only the source key is used.
TEST_F(BltTest, FlagBlocksFollowSourceKindPoolsAndKeys) {
    struct Row {
        const char* name;
        uint32_t srcKind, srcPool, srcFormat;
        RECT srcRect, dstRect;
        uint32_t bltFlags, key;
        // Zero for rows whose rectangles are refused; their flag block is then not looked at.
        size_t requests;
        std::array<uint32_t, 5> flagBlock;
    } rows[] = {
        {"right edge at the width",
         kKindTexture,
         kPoolSystem,
         kCodeA8R8G8B8,
         {0, 0, 64, 32},
         {0, 0, 64, 32},
         0,
         0,
         1,
         {0x40, 0, 0, 0, 0}},
        {"right edge one beyond",
         kKindTexture,
         kPoolSystem,
         kCodeA8R8G8B8,
         {0, 0, 65, 32},
         {0, 0, 64, 32},
         0,
         0,
         0,
         {}},
        {"bottom beyond the target",
         kKindTexture,
         kPoolSystem,
         kCodeA8R8G8B8,
         {0, 0, 8, 8},
         {0, 30, 8, 38},
         0,
         0,
         0,
         {}},
        {"reversed rectangle", kKindTexture, kPoolSystem, kCodeA8R8G8B8, {8, 0, 0, 8}, {0, 0, 8, 8}, 0, 0, 0, {}},
        {"empty rectangle", kKindTexture, kPoolSystem, kCodeA8R8G8B8, {8, 0, 8, 8}, {8, 0, 8, 8}, 0, 0, 0, {}},
        {"negative left", kKindTexture, kPoolSystem, kCodeA8R8G8B8, {-1, 0, 8, 8}, {0, 0, 9, 8}, 0, 0, 0, {}},
        {"texture from local memory",
         kKindTexture,
         kPoolLocal,
         kCodeA8R8G8B8,
         {0, 0, 64, 32},
         {0, 0, 64, 32},
         0,
         0,
         1,
         {0x100, 0, 0, 0, 0}},
        {"texture of another format",
         kKindTexture,
         kPoolSystem,
         kCodeYuy2,
         {0, 0, 64, 32},
         {0, 0, 64, 32},
         0,
         0,
         1,
         {0x100, 0, 0, 0, 0}},
        {"texture stretched",
         kKindTexture,
         kPoolSystem,
         kCodeA8R8G8B8,
         {0, 0, 32, 32},
         {0, 0, 64, 32},
         0,
         0,
         1,
         {0x100, 0, 0, 0, 0}},
        {"source key",
         kKindTexture,
         kPoolSystem,
         kCodeA8R8G8B8,
         {0, 0, 8, 8},
         {0, 0, 8, 8},
         D3DDDIBLT_SRCCOLORKEY,
         0x00FF00FF,
         1,
         {0x42, 0, 0, 0x00FF00FF, 0}},
        {"destination key",
         kKindTexture,
         kPoolSystem,
         kCodeA8R8G8B8,
         {0, 0, 8, 8},
         {0, 0, 8, 8},
         D3DDDIBLT_DSTCOLORKEY,
         0x1234,
         1,
         {0x44, 0, 0, 0, 0x1234}},
        {"source key wins",
         kKindTexture,
         kPoolSystem,
         kCodeA8R8G8B8,
         {0, 0, 8, 8},
         {0, 0, 8, 8},
         D3DDDIBLT_SRCCOLORKEY | D3DDDIBLT_DSTCOLORKEY,
         7,
         1,
         {0x42, 0, 0, 7, 0}},
        {"render target source",
         kKindRenderTarget,
         kPoolLocal,
         kCodeA8R8G8B8,
         {0, 0, 8, 8},
         {0, 0, 8, 8},
         0,
         0,
         1,
         {0x100, 0, 0, 0, 0}},
        {"render target with key",
         kKindRenderTarget,
         kPoolSystem,
         kCodeA8R8G8B8,
         {0, 0, 8, 8},
         {0, 0, 8, 8},
         D3DDDIBLT_DSTCOLORKEY,
         9,
         1,
         {0x104, 0, 0, 0, 9}},
    };
    // A rectangle that is reversed, empty or reaches outside its 64 x 32 surface is refused (D3DERR_INVALIDCALL).
    const auto inside = [](const RECT& r) {
        // Right and bottom are exclusive, so 64 and 32 themselves are allowed while 65 is not. The
        // strict comparisons rule out empty and reversed rectangles alike.
        return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= 64 && r.bottom <= 32;
    };
    for (const Row& row : rows) {
        // Starts the row with no recorded blits, so that index 0 below belongs to this row.
        orx_test::UseResourceDoubles();
        ResourceSurface* src = Surface(64, 32, row.srcFormat, row.srcPool, row.srcKind);
        // The target is the same in each row. Differences in the flag block therefore come from
        // the source, the rectangles or the key.
        ResourceSurface* dst = Surface(64, 32, kCodeA8R8G8B8, kPoolLocal, kKindTexture);
        const HRESULT answer = inside(row.srcRect) && inside(row.dstRect) ? S_OK : kInvalidCall;
        EXPECT_EQ(Blt(Resource({src}), row.srcRect, Resource({dst}), row.dstRect, row.bltFlags, row.key), answer)
            << row.name;
        ASSERT_EQ(Blits(), row.requests) << row.name;
        // There is no recorded blit to inspect after a refusal.
        if (!row.requests)
            continue;
        const std::vector<uint32_t>& block = ResDoubles().bltFlags[0];
        EXPECT_EQ(std::vector<uint32_t>(row.flagBlock.begin(), row.flagBlock.end()), block) << row.name;
        const BLT_REQUEST& r = ResDoubles().blits[0];
        EXPECT_EQ(r.Source, H(src)) << row.name;
        EXPECT_EQ(r.Target, H(dst)) << row.name;
        // The rectangles must arrive unchanged, in the order left, top, right, bottom.
        EXPECT_EQ(ResDoubles().bltSourceWords[0],
                  (std::vector<int32_t>{row.srcRect.left, row.srcRect.top, row.srcRect.right, row.srcRect.bottom}));
        EXPECT_EQ(ResDoubles().bltTargetWords[0],
                  (std::vector<int32_t>{row.dstRect.left, row.dstRect.top, row.dstRect.right, row.dstRect.bottom}));
    }
}

TEST_F(BltTest, LinearFilteringAndMissingResources) {
    ResourceSurface* src = Surface(16, 16, kCodeA8R8G8B8, kPoolLocal, kKindRenderTarget);
    ResourceSurface* dst = Surface(16, 16, kCodeA8R8G8B8, kPoolLocal, kKindRenderTarget);
    EXPECT_EQ(Blt(Resource({src}), {0, 0, 8, 8}, Resource({dst}), {0, 0, 16, 16}, D3DDDIBLT_LINEAR), S_OK);
    ASSERT_EQ(Blits(), 1u);
    EXPECT_EQ(ResDoubles().blits[0].LinearFilter, 2u);
    // A missing resource is answered with S_OK and no copy, unlike a bad rectangle, which returns
    // D3DERR_INVALIDCALL.
    EXPECT_EQ(Blt(nullptr, {0, 0, 8, 8}, Resource({dst}), {0, 0, 8, 8}), S_OK);
    EXPECT_EQ(Blt(Resource({src}), {0, 0, 8, 8}, nullptr, {0, 0, 8, 8}), S_OK);
    D3DDDIARG_BLT a{};
    a.hSrcResource = Resource({src});
    a.SrcSubResourceIndex = 1; // beyond the resource's one entry
    a.hDstResource = Resource({dst});
    a.SrcRect = a.DstRect = {0, 0, 8, 8};
    EXPECT_EQ(funcs.pfnBlt(device, &a), S_OK);
    // Still the one linear blit from the start: none of the three incomplete calls reached the
    // surface layer.
    EXPECT_EQ(Blits(), 1u);
}

// The filter a stretch asks for reaches the copy as Direct3D's D3DTEXF value: a point stretch stays point (it
// must not fall to the copy's own choice, which is linear for a stretch); without a filter flag the copy chooses.
TEST_F(BltTest, TheFilterAskedForReachesTheCopy) {
    // The request's LinearFilter byte holds one of these numbers and is not a yes or no, so point
    // and no choice have to stay apart.
    constexpr uint8_t kTexfNone = 0, kTexfPoint = 1, kTexfLinear = 2; // D3DTEXF_*
    const struct {
        const char* name;
        uint32_t flags;
        uint8_t filter;
    } rows[] = {
        {"point", D3DDDIBLT_POINT, kTexfPoint},
        {"linear", D3DDDIBLT_LINEAR, kTexfLinear},
        {"both: linear", D3DDDIBLT_POINT | D3DDDIBLT_LINEAR, kTexfLinear},
        {"none: the copy chooses", 0, kTexfNone},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ResourceSurface* src = Surface(16, 16, kCodeA8R8G8B8, kPoolLocal, kKindRenderTarget);
        ResourceSurface* dst = Surface(32, 32, kCodeA8R8G8B8, kPoolLocal, kKindRenderTarget);
        // Blits add up over the rows, so the count before the call is also the index of the new
        // one.
        const size_t before = Blits();
        // 16 x 16 onto 32 x 24 stretches both ways by different factors, so a filter matters here.
        EXPECT_EQ(Blt(Resource({src}), {0, 0, 16, 16}, Resource({dst}), {0, 0, 32, 24}, row.flags), S_OK);
        ASSERT_EQ(Blits(), before + 1);
        EXPECT_EQ(ResDoubles().blits[before].LinearFilter, row.filter);
    }
}

// A stretch whose rectangles overlap in one surface would overwrite pixels it has yet to read. The
// blit therefore builds the result in a scratch surface and copies that back, three blits in all,
// and keeps the scratch for the next time.
TEST_F(BltTest, OverlappingStretchInOneSurfaceGoesThroughOneScratchSurface) {
    ResourceSurface* rt = Surface(64, 64, kCodeA8R8G8B8, kPoolLocal, kKindRenderTarget);
    SURFACE_PIXEL_FORMAT pf = Described(D3DFORMAT_A8R8G8B8);
    // The scratch is created with the surface's own format description, so the pointer is compared
    // with this one below.
    rt->pointers[kAttrPixelFormat] = &pf;
    D3DDDI_HANDLE r = Resource({rt});
    // 32 x 32 grows to 48 x 48, and the two rectangles share the square from 16 to 32.
    const RECT from{0, 0, 32, 32}, to{16, 16, 64, 64};
    // Taken before the blit, because earlier work may already have kicked off the command buffer.
    const size_t kickoffs = orx_test::LockDbl().Count("CmdBufKickoff");
    EXPECT_EQ(Blt(r, from, r, to, 0), S_OK);
    ASSERT_EQ(ResDoubles().creates.size(), 1u);
    const SURFACE_CREATE_INFO& create = ResDoubles().creates[0].info;
    EXPECT_EQ(create.Pool, kPoolLocal);
    EXPECT_EQ(create.Width, 64u);
    EXPECT_EQ(create.Height, 64u);
    EXPECT_EQ(create.Format, kCodeA8R8G8B8);
    EXPECT_EQ(create.KindFlags, kKindRenderTarget);
    EXPECT_EQ(create.Options, 1u);
    EXPECT_EQ(create.PixelFormat, &pf);
    ASSERT_EQ(ResDoubles().links.size(), 1u);
    // The scratch is remembered as a pointer on the surface it serves. That link is what lets the
    // second stretch run without another create.
    HAL_SURFACE* scratch = static_cast<HAL_SURFACE*>(rt->pointers[kAttrCompanion]);
    ASSERT_NE(scratch, nullptr);
    ASSERT_EQ(Blits(), 3u);
    const std::vector<int32_t> whole{0, 0, 64, 64};
    // The whole source into the scratch, the stretch inside it, and the whole scratch back.
    EXPECT_EQ(ResDoubles().blits[0].Source, H(rt));
    // The first copy fills the scratch with the whole surface. Without it the pixels outside the
    // target rectangle would be lost when the whole scratch is copied back.
    EXPECT_EQ(ResDoubles().blits[0].Target, scratch);
    EXPECT_EQ(ResDoubles().bltSourceWords[0], whole);
    EXPECT_EQ(ResDoubles().bltTargetWords[0], whole);
    EXPECT_EQ(Flags(0), 0x100u); // local source
    // The stretch reads the surface itself, which is still unchanged at this point, and writes
    // only the scratch.
    EXPECT_EQ(ResDoubles().blits[1].Source, H(rt));
    EXPECT_EQ(ResDoubles().blits[1].Target, scratch);
    EXPECT_EQ(ResDoubles().bltSourceWords[1], (std::vector<int32_t>{0, 0, 32, 32}));
    EXPECT_EQ(ResDoubles().bltTargetWords[1], (std::vector<int32_t>{16, 16, 64, 64}));
    EXPECT_EQ(Flags(1), 0x100u);
    EXPECT_EQ(ResDoubles().blits[2].Source, scratch);
    // Only the last blit writes the surface, after both reads from it were requested.
    EXPECT_EQ(ResDoubles().blits[2].Target, H(rt));
    EXPECT_EQ(ResDoubles().bltSourceWords[2], whole);
    EXPECT_EQ(ResDoubles().bltTargetWords[2], whole);
    EXPECT_EQ(Flags(2), 0x100u);
    EXPECT_EQ(orx_test::LockDbl().Count("CmdBufKickoff"), kickoffs + 1); // between the stretch and the copy back

    // The scratch surface is reused; a stretch that does not overlap copies directly.
    EXPECT_EQ(Blt(r, from, r, to, 0), S_OK);
    EXPECT_EQ(ResDoubles().creates.size(), 1u);
    // Three more blits and no further create.
    EXPECT_EQ(Blits(), 6u);
    // The rectangles 0 to 8 and 32 to 64 do not meet, so one direct blit is enough.
    EXPECT_EQ(Blt(r, {0, 0, 8, 8}, r, {32, 32, 64, 64}, 0), S_OK);
    ASSERT_EQ(Blits(), 7u);
    EXPECT_EQ(ResDoubles().blits[6].Source, H(rt));
    // An overlapping copy of the same size needs no scratch either.
    EXPECT_EQ(Blt(r, {0, 0, 32, 32}, r, {8, 8, 40, 40}, 0), S_OK);
    // 32 x 32 to 32 x 32 is not a stretch, so it adds a single direct blit although the rectangles
    // overlap.
    ASSERT_EQ(Blits(), 8u);
    EXPECT_EQ(ResDoubles().blits[7].Source, H(rt));
}

TEST_F(BltTest, AScratchSurfaceThatCannotBeMadeEndsTheBlit) {
    ResourceSurface* rt = Surface(64, 64, kCodeA8R8G8B8, kPoolNonLocal, kKindRenderTarget);
    D3DDDI_HANDLE r = Resource({rt});
    // Makes the first surface creation fail and leaves later ones alone, as the second attempt
    // shows.
    ResDoubles().noSurfaceOnCall = 1;
    // The failure does not reach the caller: the answer is S_OK with nothing drawn.
    EXPECT_EQ(Blt(r, {0, 0, 32, 32}, r, {16, 16, 64, 64}), S_OK);
    EXPECT_EQ(Blits(), 0u);
    // No link may be left behind, or the next attempt would take a scratch that does not exist.
    EXPECT_EQ(ResDoubles().links.size(), 0u);
    // The next attempt creates it; a non-local source is copied into it plainly.
    EXPECT_EQ(Blt(r, {0, 0, 32, 32}, r, {16, 16, 64, 64}), S_OK);
    ASSERT_EQ(Blits(), 3u);
    // 0x40 where the local surface of the test above had 0x100.
    EXPECT_EQ(Flags(0), 0x40u);
}

// A packed format is replaced for the copy by changing the surface's own attributes. The checks
// after each blit show which of those changes remain and which are taken back.
TEST_F(BltTest, PackedVideoFormatsAreBentForTheCopyAndRestored) {
    // A UYVY target keeps the YUY2 code with the state bit.
    SURFACE_PIXEL_FORMAT uyvy = Described(D3DFORMAT_UYVY);
    ResourceSurface* src = Surface(32, 32, kCodeYuy2, kPoolLocal, 0);
    ResourceSurface* dst = Surface(32, 32, kCodeUyvy, kPoolLocal, 0);
    dst->pointers[kAttrPixelFormat] = &uyvy;
    EXPECT_EQ(Blt(Resource({src}), {0, 0, 32, 32}, Resource({dst}), {0, 0, 32, 32}), S_OK);
    ASSERT_EQ(Blits(), 1u);
    // The target is not set back to UYVY. The state bit checked next is what marks it from then
    // on.
    EXPECT_EQ(dst->attributes[kAttrFormat], kCodeYuy2);
    EXPECT_EQ(dst->attributes[kAttrState], 0x80000000u);

    // The private format: a target gets it back with its video flag; a source with the flag gets it back.
    uint8_t srcVideo = 0x8, dstVideo = 0x1;
    ResourceSurface* psrc = Surface(32, 32, kCodePrivate, kPoolLocal, 0);
    ResourceSurface* pdst = Surface(32, 32, kCodePrivate, kPoolLocal, 0);
    // The video flags are reached through a pointer to this local byte, so the blit can change it
    // in place.
    psrc->pointers[kAttrVideoFlags] = &srcVideo;
    pdst->pointers[kAttrVideoFlags] = &dstVideo;
    // Holds the bit 0x2000, which the blit must clear, and bit 1, which it must keep.
    pdst->attributes[kAttrState] = 0x2001;
    EXPECT_EQ(Blt(Resource({psrc}), {0, 0, 32, 32}, Resource({pdst}), {0, 0, 32, 32}), S_OK);
    ASSERT_EQ(Blits(), 2u);
    EXPECT_EQ(Flags(1), 0x100u);
    EXPECT_EQ(pdst->attributes[kAttrFormat], kCodePrivate);
    // The target gains bit 8 and keeps its own bit 1, giving 9.
    EXPECT_EQ(dstVideo, 0x9u);
    EXPECT_EQ(pdst->attributes[kAttrState], 0x1u);
    // The code is the same as before the call because the source carries the flag 0x8.
    EXPECT_EQ(psrc->attributes[kAttrFormat], kCodePrivate);

    // A UYVY source is switched for good.
    ResourceSurface* usrc = Surface(32, 32, kCodeUyvy, kPoolLocal, 0);
    ResourceSurface* plain = Surface(32, 32, kCodeYuy2, kPoolLocal, 0);
    EXPECT_EQ(Blt(Resource({usrc}), {0, 0, 32, 32}, Resource({plain}), {0, 0, 32, 32}), S_OK);
    EXPECT_EQ(usrc->attributes[kAttrFormat], kCodeYuy2);
    // The state bit belongs to a UYVY target. A target that was YUY2 from the start does not get
    // it, even when its source was switched.
    EXPECT_EQ(plain->attributes[kAttrState], 0u);
}

// The target rectangle is worked out from the point and the size of the source rectangle. At (40,
// 8) the 24 x 16 source ends at exactly 64 x 24 and is accepted; at 41 the right edge would be 65.
TEST_F(BltTest, TexBltCopiesSourceRectangleToTheDestinationPoint) {
    ResourceSurface* src = Surface(32, 32, kCodeA8R8G8B8, kPoolSystem, kKindTexture);
    ResourceSurface* dst = Surface(64, 64, kCodeA8R8G8B8, kPoolLocal, kKindTexture);
    struct Row {
        int32_t x, y;
        RECT rect;
        bool copied;
    } rows[] = {
        {0, 0, {0, 0, 32, 32}, true},           // a whole-texture update
        {40, 8, {4, 4, 28, 20}, true},          // ends at 64 x 24
        {41, 0, {4, 4, 28, 20}, false},         // one column beyond the destination
        {0, 0, {0, 0, 33, 32}, false},          // beyond the source
        {0, 0, {4, 4, 4, 20}, false},           // empty
        {-1, 0, {0, 0, 8, 8}, false},           // negative point
        {0, 41, {0, 0, 8, 24}, false},          // one row below the destination
        {0x7FFFFFF0, 0, {0, 0, 32, 32}, false}, // a point whose right edge wraps past INT32_MAX
    };
    // Grows only for accepted rows, so a refused row that still copied would be noticed.
    size_t expected = 0;
    for (const Row& row : rows) {
        D3DDDIARG_TEXBLT a{};
        a.hDstResource = Resource({dst});
        a.hSrcResource = Resource({src});
        a.DstX = row.x;
        a.DstY = row.y;
        a.SrcRect = row.rect;
        // The mark is counted per row, since each accepted update must report changed contents
        // exactly once.
        const size_t marks = orx_test::LockDbl().Count("MarkSurfaceContentChanged");
        // An update that names pixels outside either texture is refused, as Direct3D 9 refuses it.
        EXPECT_EQ(funcs.pfnTexBlt(device, &a), row.copied ? S_OK : kInvalidCall);
        if (!row.copied) {
            EXPECT_EQ(Blits(), expected);
            continue;
        }
        ASSERT_EQ(Blits(), ++expected);
        // The flag word is the same for each accepted row, whatever its position or size.
        EXPECT_EQ(Flags(expected - 1), 0x2200u);
        EXPECT_EQ(ResDoubles().bltSourceWords.back(),
                  (std::vector<int32_t>{row.rect.left, row.rect.top, row.rect.right, row.rect.bottom}));
        EXPECT_EQ(ResDoubles().bltTargetWords.back(),
                  (std::vector<int32_t>{row.x, row.y, row.x + row.rect.right - row.rect.left,
                                        row.y + row.rect.bottom - row.rect.top}));
        EXPECT_EQ(orx_test::LockDbl().Count("MarkSurfaceContentChanged"), marks + 1);
    }
    // A face index without such sub-resources copies nothing.
    D3DDDIARG_TEXBLT a{};
    a.hDstResource = Resource({dst});
    a.hSrcResource = Resource({src});
    a.SrcRect = {0, 0, 8, 8};
    // The resource has one entry, so face 3 names none. This is answered with S_OK, while a bad
    // rectangle is an error.
    a.CubeMapFace = 3;
    EXPECT_EQ(funcs.pfnTexBlt(device, &a), S_OK);
    EXPECT_EQ(Blits(), expected);
}

// The two chains start at different sizes, 16 and 8, so the larger one is first stepped down to
// the level that matches. From there each pair of levels gives one blit, and the box is halved on
// the way.
TEST_F(BltTest, VolBltStartsDownTheLongerChainAndCopiesEveryCommonLevel) {
    // Builds a mip chain by linking each surface to the next smaller one. chain(16, 3) gives sizes
    // 16, 8 and 4, and each surface's level count includes itself: 3, 2, 1.
    auto chain = [&](uint32_t size, uint32_t levels) {
        std::vector<ResourceSurface*> list;
        for (uint32_t i = 0; i < levels; ++i, size /= 2) {
            ResourceSurface* s = Surface(size, size, kCodeA8R8G8B8, kPoolLocal, 0x80000);
            s->attributes[kAttrDepth] = size;
            s->attributes[kAttrLevels] = levels - i;
            // The resources below hold only the first surface, so this link is the one way to the
            // smaller levels.
            if (!list.empty())
                list.back()->nextInChain = s;
            list.push_back(s);
        }
        return list;
    };
    const std::vector<ResourceSurface*> src = chain(16, 3), dst = chain(8, 2);
    D3DDDIARG_VOLUMEBLT a{};
    a.hSrcResource = Resource({src[0]});
    a.hDstResource = Resource({dst[0]});
    // The box is given as left, top, right, bottom, front, back, the order the recorded words use
    // as well.
    a.SrcBox = {0, 0, 16, 16, 0, 16};
    EXPECT_EQ(funcs.pfnVolBlt(device, &a), S_OK);
    // Source level 16 has no partner and is skipped, leaving 8 to 8 and 4 to 4. The box of 16
    // becomes 8 and then 4.
    ASSERT_EQ(Blits(), 2u);
    EXPECT_EQ(ResDoubles().blits[0].Source, H(src[1]));
    EXPECT_EQ(ResDoubles().blits[0].Target, H(dst[0]));
    EXPECT_EQ(ResDoubles().bltSourceWords[0], (std::vector<int32_t>{0, 0, 8, 8, 0, 8}));
    EXPECT_EQ(ResDoubles().bltTargetWords[0], (std::vector<int32_t>{0, 0, 8, 8, 0, 8}));
    EXPECT_EQ(ResDoubles().blits[1].Source, H(src[2]));
    EXPECT_EQ(ResDoubles().blits[1].Target, H(dst[1]));
    EXPECT_EQ(ResDoubles().bltSourceWords[1], (std::vector<int32_t>{0, 0, 4, 4, 0, 4}));
    EXPECT_EQ(ResDoubles().bltTargetWords[1], (std::vector<int32_t>{0, 0, 4, 4, 0, 4}));
    EXPECT_EQ(Flags(0), 0x2000u);
    EXPECT_EQ(Flags(1), 0x2000u);

    // The other way round the destination steps down, halving the point; the box keeps its size.
    a.hSrcResource = Resource({dst[0]});
    a.hDstResource = Resource({src[0]});
    a.SrcBox = {0, 0, 4, 4, 0, 4};
    a.DstX = 8;
    a.DstY = 4;
    a.DstZ = 2;
    EXPECT_EQ(funcs.pfnVolBlt(device, &a), S_OK);
    ASSERT_EQ(Blits(), 4u);
    EXPECT_EQ(ResDoubles().blits[2].Source, H(dst[0]));
    EXPECT_EQ(ResDoubles().blits[2].Target, H(src[1]));
    EXPECT_EQ(ResDoubles().bltSourceWords[2], (std::vector<int32_t>{0, 0, 4, 4, 0, 4}));
    // The point's x and y go from 8 and 4 to 4 and 2 on the 8-wide level. The box of 4 then ends
    // at 8 and 6, and its depth runs from 2 to 6.
    EXPECT_EQ(ResDoubles().bltTargetWords[2], (std::vector<int32_t>{4, 2, 8, 6, 2, 6}));

    // Bad boxes copy nothing and are refused (D3DERR_INVALIDCALL).
    const D3DDDIBOX bad[] = {{0, 0, 17, 16, 0, 16}, {4, 0, 4, 16, 0, 16}, {0, 0, 16, 16, 8, 8}, {0, 0, 16, 16, 0, 17}};
    a.hSrcResource = Resource({src[0]});
    a.hDstResource = Resource({dst[0]});
    // With the point back at zero, each refusal in the loop is due to the box alone.
    a.DstX = a.DstY = a.DstZ = 0;
    for (const D3DDDIBOX& box : bad) {
        a.SrcBox = box;
        EXPECT_EQ(funcs.pfnVolBlt(device, &a), kInvalidCall);
    }
    // A destination point that puts the box outside the destination, across or below it, or past its depth.
    a.SrcBox = {0, 0, 16, 16, 0, 16};
    // On the destination's level the box is 8 wide, so a start at 1 would end at 9, one column too
    // far.
    a.DstX = 1;
    EXPECT_EQ(funcs.pfnVolBlt(device, &a), kInvalidCall);
    // Each coordinate is cleared before the next is set, so only one is wrong at a time.
    a.DstX = 0;
    a.DstY = 1;
    EXPECT_EQ(funcs.pfnVolBlt(device, &a), kInvalidCall);
    a.DstY = 0;
    a.DstZ = 8; // the destination's first level is 8 deep
    EXPECT_EQ(funcs.pfnVolBlt(device, &a), kInvalidCall);
    // The count after the second copy was 4, so none of the refused calls blitted even a single
    // level.
    EXPECT_EQ(Blits(), 4u);
}

// Between two local buffers the source is read through its second pointer with flag 0x100. From
// system or non-local memory into local the first pointer is used with 0x40, and into system
// memory the flag word is 0.
TEST_F(BltTest, BufBltPicksTheCopyByTheTwoPoolsAndChecksBothRanges) {
    std::vector<uint8_t> user(256), alt(256);
    struct Row {
        uint32_t srcPool, dstPool;
        uint32_t flags;
        bool fromAlt;
    } rows[] = {
        {kPoolLocal, kPoolLocal, 0x100, true},    {kPoolSystem, kPoolLocal, 0x40, false},
        {kPoolNonLocal, kPoolLocal, 0x40, false}, {kPoolLocal, kPoolSystem, 0, false},
        {kPoolSystem, kPoolSystem, 0, false},
    };
    for (const Row& row : rows) {
        ResourceSurface* src = Surface(256, 1, 0, row.srcPool, 0x800);
        ResourceSurface* dst = Surface(128, 1, 0, row.dstPool, 0x800);
        src->attributes[kAttrSize] = 256;
        dst->attributes[kAttrSize] = 128;
        src->userMemory = user.data();
        // Both pointers are set in each row, so the recorded address shows which one was picked.
        src->pointers[kAltMemoryKey] = alt.data();
        // Destination and its offset come first, then source and its offset, then the size. 16 +
        // 100 = 116 fits into 128 and 32 + 100 = 132 into 256.
        D3DDDIARG_BUFFERBLT a{Resource({dst}), 16, Resource({src}), 32, 100};
        // Index 0 below must be this row's request.
        g_sync.requests.clear();
        g_sync.flags.clear();
        EXPECT_EQ(funcs.pfnBufBlt(device, &a), S_OK);
        ASSERT_EQ(g_sync.requests.size(), 1u);
        const SURFACE_SYNC_REQUEST& r = g_sync.requests[0];
        // The source is passed as an address that already contains its offset of 32, the
        // destination as a surface with a separate offset.
        EXPECT_EQ(r.SourceAddress, (row.fromAlt ? alt.data() : user.data()) + 32);
        EXPECT_EQ(r.Destination, H(dst));
        EXPECT_EQ(r.Source, H(src));
        EXPECT_EQ(r.DestinationOffset, 16u);
        EXPECT_EQ(r.Size, 100u);
        EXPECT_EQ(g_sync.flags[0], row.flags);
    }
    // Ranges beyond either buffer, or wrapping, copy nothing.
    ResourceSurface* src = Surface(256, 1, 0, kPoolLocal, 0x800);
    ResourceSurface* dst = Surface(128, 1, 0, kPoolLocal, 0x800);
    src->attributes[kAttrSize] = 256;
    dst->attributes[kAttrSize] = 128;
    src->userMemory = user.data();
    src->pointers[kAltMemoryKey] = alt.data();
    g_sync.requests.clear();
    // Each entry is destination offset, source offset, size. 157 + 100 is 257 of 256 and 29 + 100
    // is 129 of 128. The last two wrap in 32 bits to 0x10 and 1, so comparing the plain sum with
    // the buffer size would let them through.
    const std::array<std::array<uint32_t, 3>, 4> bad = {
        {{0, 157, 100}, {29, 0, 100}, {0, 0xFFFFFFF0, 0x20}, {0xFFFFFFFF, 0, 2}}};
    for (const auto& b : bad) {
        D3DDDIARG_BUFFERBLT a{Resource({dst}), b[0], Resource({src}), b[1], b[2]};
        // The caller is not told of a bad range: the answer is S_OK and only the missing request
        // shows the refusal.
        EXPECT_EQ(funcs.pfnBufBlt(device, &a), S_OK);
    }
    EXPECT_TRUE(g_sync.requests.empty());
    // Both ranges end exactly at their buffer, 28 + 100 = 128 and 156 + 100 = 256, and are
    // accepted.
    D3DDDIARG_BUFFERBLT edge{Resource({dst}), 28, Resource({src}), 156, 100};
    EXPECT_EQ(funcs.pfnBufBlt(device, &edge), S_OK);
    EXPECT_EQ(g_sync.requests.size(), 1u);
}

TEST_F(BltTest, ColorAndDepthFillsConvertTheValueAndCheckTheRectangle) {
    // The fill values below are real converted colours, so the double must step aside here too.
    DevDoubles().realFillColor = true;
    SURFACE_PIXEL_FORMAT rgb = Described(D3DFORMAT_R8G8B8);
    ResourceSurface* s = Surface(64, 32, 0x2010, kPoolLocal, kKindRenderTarget);
    s->pointers[kAttrPixelFormat] = &rgb;
    D3DDDIARG_COLORFILL fill{Resource({s}), 0, {8, 4, 64, 32}, 0xFF123456, 0};
    EXPECT_EQ(funcs.pfnColorFill(device, &fill), S_OK);
    ASSERT_EQ(Blits(), 1u);
    const BLT_REQUEST& r = ResDoubles().blits[0];
    // R8G8B8 has no alpha, so the leading 0xFF of the colour is dropped.
    EXPECT_EQ(BltFillValue(&r), 0x123456u);
    EXPECT_EQ(r.Target, H(s));
    // All mask bits are set: the fill replaces whole pixels and keeps nothing of the old contents.
    for (uint32_t mask : r.FillMask)
        EXPECT_EQ(mask, 0xFFFFFFFFu);
    EXPECT_EQ(Flags(0), 0x80u);
    EXPECT_EQ(ResDoubles().bltTargetWords[0], (std::vector<int32_t>{8, 4, 64, 32}));

    // Two-word formats fill both words.
    SURFACE_PIXEL_FORMAT half4 = FourCC(113, 64);
    ResourceSurface* f = Surface(8, 8, 0x4066, kPoolLocal, kKindRenderTarget);
    f->pointers[kAttrPixelFormat] = &half4;
    D3DDDIARG_COLORFILL wide{Resource({f}), 0, {0, 0, 8, 8}, 0x80FF0000, 0};
    EXPECT_EQ(funcs.pfnColorFill(device, &wide), S_OK);
    ASSERT_EQ(Blits(), 2u);
    // Red 0xFF becomes the half float 1.0, 0x3C00, in the low half of the first word, and green 0
    // leaves the upper half empty.
    EXPECT_EQ(BltFillValue(&ResDoubles().blits[1]), 0x3C00u);
    // The second word holds blue 0 below and alpha above: 0x80 / 255 is about 0.502, as a half
    // float 0x3804.
    EXPECT_EQ(ResDoubles().blits[1].FillHigh[0], 0x38040000u);

    // A UYVY surface is filled as YUY2 and stays so.
    SURFACE_PIXEL_FORMAT uyvy = Described(D3DFORMAT_UYVY);
    ResourceSurface* v = Surface(16, 16, kCodeUyvy, kPoolLocal, 0);
    v->pointers[kAttrPixelFormat] = &uyvy;
    D3DDDIARG_COLORFILL video{Resource({v}), 0, {0, 0, 16, 16}, 0xFFFFFFFF, 0};
    EXPECT_EQ(funcs.pfnColorFill(device, &video), S_OK);
    ASSERT_EQ(Blits(), 3u);
    // White in YUY2 order, with the brightness 0xEB in the lowest byte. The surface is relabelled
    // to YUY2, so the value and the format code have to change together.
    EXPECT_EQ(BltFillValue(&ResDoubles().blits[2]), 0x80EB80EBu);
    EXPECT_EQ(v->attributes[kAttrFormat], kCodeYuy2);
    EXPECT_EQ(v->attributes[kAttrState], 0x80000000u);

    // Rectangles not ordered, empty or outside fill nothing.
    const RECT bad[] = {{8, 0, 8, 8}, {0, 8, 8, 4}, {0, 0, 65, 8}, {-2, 0, 8, 8}, {0, 0, 64, 33}};
    // The surface is 64 x 32, so the third and last rectangles go one column and one row too far.
    for (const RECT& rect : bad) {
        D3DDDIARG_COLORFILL b{Resource({s}), 0, rect, 0, 0};
        // Unlike pfnBlt, a fill answers a bad rectangle with S_OK and only leaves out the blit.
        EXPECT_EQ(funcs.pfnColorFill(device, &b), S_OK);
    }
    EXPECT_EQ(Blits(), 3u);

    // A depth fill goes the same way with its value.
    SURFACE_PIXEL_FORMAT d24 = Described(D3DFORMAT_D24S8);
    ResourceSurface* z = Surface(32, 32, 0x3000, kPoolLocal, 0x200);
    z->pointers[kAttrPixelFormat] = &d24;
    D3DDDIARG_DEPTHFILL depth{Resource({z}), 0, {0, 0, 32, 32}, 0x00FFFFFF};
    EXPECT_EQ(funcs.pfnDepthFill(device, &depth), S_OK);
    ASSERT_EQ(Blits(), 4u);
    // The depth value arrives as given; no colour conversion is applied to it.
    EXPECT_EQ(BltFillValue(&ResDoubles().blits[3]), 0x00FFFFFFu);
    // The same flag word as a colour fill, so the surface layer sees both as one kind of request.
    EXPECT_EQ(Flags(3), 0x80u);
}

TEST_F(BltTest, MipGenerationAsksTheSurfaceLayerWithTheFilter) {
    ResourceSurface* s = Surface(64, 64, kCodeA8R8G8B8, kPoolLocal, kKindTexture);
    // The 2 is the filter, which must arrive unchanged as the third argument of the recorded call.
    D3DDDIARG_GENERATEMIPSUBLEVELS a{Resource({s}), 2};
    funcs.pfnGenerateMipSubLevels(device, &a);
    const orx_test::DeviceCall* call = orx_test::DevDoubles().Last("GenerateMipLevelsMultiGpu");
    // Last gives null if the surface layer was not asked, so this has to stop the test before the
    // arguments are read.
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call->args.size(), 3u);
    // The double stores arguments as integers, so the pointers are cast for the comparison: the
    // device's Hal first, then the surface taken from the resource.
    EXPECT_EQ(call->args[0], reinterpret_cast<uintptr_t>(lh->Hal));
    EXPECT_EQ(call->args[1], reinterpret_cast<uintptr_t>(H(s)));
    EXPECT_EQ(call->args[2], 2u);
}

} // namespace
