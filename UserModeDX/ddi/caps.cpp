// The capability answers: the static blocks, the record that points at them, and pfnGetCaps by caps type.
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/ddi/caps_services.h"

#include <array>
#include <cstring>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/format_translation.h"
#include "UserModeDX/ddi/handle_table.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kFmtX8R8G8B8 = 22;
constexpr uint32_t kCapsSampleFormatMask = 0xFF;
// ValidateVideoDesc accepts sample formats from 1 up to and including this value.
constexpr uint32_t kSampleFormatLast = 7;
// Rejected, along with 0, in either half of a frequency ratio by ValidateVideoDesc.
constexpr uint32_t kFrequencyInvalid = 0xFFFFFFFF;
constexpr uint32_t kVideoInputPool = 3; // D3DDDIPOOL_LOCALVIDMEM
constexpr uint32_t kProcAmpCaps = 15;
constexpr uint32_t kVideoProcessorOperations = 0xB7;
// Reported for the bob device only; the progressive device leaves its deinterlace field at 0.
constexpr uint32_t kDeinterlaceBob = 2;

// The depth formats the translation maps.
constexpr uint32_t kFmtD32 = 71, kFmtD15S1 = 73, kFmtD24S8 = 75, kFmtD24X8 = 77, kFmtD24X4S4 = 79;
// These are the results of MapDepthFormatToDdi. Of them, 74 and 76 have entries in kFormats, while
// none of the source values 71, 73, 75, 77 and 79 does.
constexpr uint32_t kFmtS1D15 = 72, kFmtS8D24 = 74, kFmtX8D24 = 76, kFmtX4S4D24 = 78;

// ---- the format table
constexpr std::array<FORMATOP, CAPS_FORMAT_COUNT> kFormats = {{
    {85, 0x4000, 0, 0, 0},
    {70, 0x40C0, 0, 0, 0},
    {84, 0x4000, 0, 0, 0},
    {82, 0x4000, 0, 0, 0},
    {80, 0xC0, 1, 1, 0},
    {76, 0xC0, 1, 1, 0},
    {74, 0xC0, 1, 1, 0},
    {23, 0x458EC0F, 1, 1, 0},
    {25, 0x50E00F, 0, 0, 0},
    {24, 0x450C00F, 0, 0, 0},
    {26, 0x50C00F, 0, 0, 0},
    {21, 0x450E00F, 1, 1, 0},
    {22, 0x458EC0F, 1, 1, 0},
    {D3DFORMAT_DXT1, 0x8007, 0, 0, 0},
    {D3DFORMAT_DXT2, 0x8007, 0, 0, 0},
    {D3DFORMAT_DXT3, 0x8007, 0, 0, 0},
    {D3DFORMAT_DXT4, 0x8007, 0, 0, 0},
    {D3DFORMAT_DXT5, 0x8007, 0, 0, 0},
    {60, 0x18001, 0, 0, 0},
    {62, 0x418001, 0, 0, 0},
    {63, 0x18005, 0, 0, 0},
    {61, 0x18001, 0, 0, 0},
    {64, 0x58001, 0, 0, 0},
    {67, 0x18001, 0, 0, 0},
    {D3DFORMAT_TZ40, 0x6000, 0, 0, 0},
    {D3DFORMAT_AYUV, 0x4000, 0, 0, 0},
    {D3DFORMAT_AI44, 0x4000, 0, 0, 0},
    {D3DFORMAT_A4I4, 0x4000, 0, 0, 0},
    {D3DFORMAT_YUY2, 0x4006007, 0, 0, 0},
    {D3DFORMAT_UYVY, 0x4004000, 0, 0, 0},
    {50, 0x408007, 0, 0, 0},
    {52, 0x8007, 0, 0, 0},
    {28, 0x408007, 0, 0, 0},
    {35, 0, 0, 0, 0},
    {114, 0x24000F, 0, 0, 0},
    {112, 0x24000F, 0, 0, 0},
    {81, 0x7, 0, 0, 0},
    {0, 0, 0, 0, 0},
}};

constexpr uint32_t kQueryTypes[CAPS_QUERY_COUNT] = {D3DDDIQUERYTYPE_EVENT};

// The legacy texture formats (the driver's choice): the 16- and 32-bit RGB formats, the DXT FourCCs,
// luminance and bump formats.
constexpr uint32_t kPfAlpha = 0x1, kPfFourCC = 0x4, kPfRgb = 0x40, kPfLuminance = 0x20000, kPfBump = 0x80000;
// An entry holds flags, FourCC, bit count and four masks, with alpha in the last mask. The first
// entry is a 5-6-5 layout: 0xF800 covers five bits, 0x07E0 six and 0x001F five. FourCC entries
// leave the bit count and masks at 0, because the code alone identifies the format.
constexpr std::array<LEGACY_TEXTURE_FORMAT, CAPS_LEGACY_TEXTURE_FORMATS> kLegacyTextureFormats = {{
    {kPfRgb, 0, 16, {0xF800, 0x07E0, 0x001F, 0}},
    {kPfRgb, 0, 16, {0x7C00, 0x03E0, 0x001F, 0}},
    {kPfRgb | kPfAlpha, 0, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}},
    {kPfRgb | kPfAlpha, 0, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}},
    {kPfRgb, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}},
    {kPfRgb | kPfAlpha, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    {kPfFourCC, D3DFORMAT_DXT1, 0, {0, 0, 0, 0}},
    {kPfFourCC, D3DFORMAT_DXT2, 0, {0, 0, 0, 0}},
    {kPfFourCC, D3DFORMAT_DXT3, 0, {0, 0, 0, 0}},
    {kPfFourCC, D3DFORMAT_DXT4, 0, {0, 0, 0, 0}},
    {kPfFourCC, D3DFORMAT_DXT5, 0, {0, 0, 0, 0}},
    {kPfLuminance, 0, 8, {0xFF, 0, 0, 0}},
    {kPfLuminance | kPfAlpha, 0, 8, {0x0F, 0, 0, 0xF0}},
    {kPfBump, 0, 16, {0xFF, 0xFF00, 0, 0}},
}};

// ---- DirectDraw core caps
DDCORECAPS MakeCoreCaps() {
    // Value-initialising first leaves every field not set below at zero, so a capability missing
    // here is reported as absent. ModeSpecificCaps derives its answer from these words, so
    // changing a bit here can change that answer too.
    DDCORECAPS caps{};
    caps.dwSize = sizeof(DDCORECAPS);
    caps.dwCaps = 0x94D27B41;
    caps.dwCaps2 = 0x6048BE78;
    caps.dwCKeyCaps = 0x3A3D0;
    caps.dwFXCaps = 0x22A95400;
    caps.dwMaxVisibleOverlays = 1;
    caps.dwMinOverlayStretch = 15;
    caps.dwMaxOverlayStretch = 9999;
    return caps;
}
// Built once and const: ResetDeviceCaps has no need to restore it, unlike the mutable blocks
// further down.
const DDCORECAPS kCoreCaps = MakeCoreCaps();

// ---- legacy Direct3D blocks
D3DDEVICEDESC_V1 MakeDeviceDesc() {
    D3DDEVICEDESC_V1 d{};
    d.dwSize = sizeof(D3DDEVICEDESC_V1);
    d.dwFlags = 0x7FF;
    d.dcmColorModel = 2; // D3DCOLOR_RGB
    d.dwDevCaps = 0x20BBED1;
    d.dtcTransformCaps[0] = 8;
    d.dtcTransformCaps[1] = 0x1;
    d.bClipping = 1;
    d.dlcLightingCaps[0] = 16;
    // The nested line and triangle blocks carry their own size fields, which the outer dwSize does
    // not cover.
    d.dpcLineCaps.dwSize = sizeof(D3DPRIMCAPS);
    d.dpcTriCaps.dwSize = sizeof(D3DPRIMCAPS);
    d.dwDeviceRenderBitDepth = 0x500;
    // 0x500 is the 16-bit flag 0x400 plus the 32-bit flag 0x100. The GETD3D3CAPS answer clears
    // 0x100 in its own copy, so that caller sees 0x400.
    d.dwDeviceZBufferBitDepth = 0x500;
    d.dwMaxBufferSize = 0xFFFF;
    d.dwMaxVertexCount = 0xFFDE;
    return d;
}

D3DHAL_D3DEXTENDEDCAPS MakeExtendedCaps() {
    D3DHAL_D3DEXTENDEDCAPS e{};
    // This is the full size. The D3D5, D3D6 and D3D7 answers overwrite it with the shorter size of
    // the version asked for.
    e.dwSize = sizeof(D3DHAL_D3DEXTENDEDCAPS);
    e.dwMinTextureWidth = 1;
    e.dwMinTextureHeight = 1;
    e.dwMaxTextureWidth = 2048;
    e.dwMaxTextureHeight = 2048;
    e.dwMaxTextureRepeat = 128;
    e.dwMaxTextureAspectRatio = 0;
    e.dwMaxAnisotropy = 16;
    e.dvGuardBandLeft = -1.0e8f;
    e.dvGuardBandTop = -1.0e8f;
    e.dvGuardBandRight = 1.0e8f;
    e.dvGuardBandBottom = 1.0e8f;
    e.dvExtentsAdjust = 0.0f;
    e.dwStencilCaps = 0xFF;
    e.dwFVFCaps = 0x100008;
    e.dwTextureOpCaps = 0xFEFFFF;
    e.wMaxTextureBlendStages = 8;
    e.wMaxSimultaneousTextures = 8;
    e.dwMaxActiveLights = 8;
    e.dvMaxVertexW = 1.0e10f;
    e.wMaxUserClipPlanes = 6;
    e.wMaxVertexBlendMatrices = 4;
    e.dwVertexProcessingCaps = 0x3F;
    return e;
}

float FloatFromBits(uint32_t bits) {
    float f;
    // Copying the bytes keeps the exact bit pattern and avoids the aliasing rules that a pointer
    // cast would break.
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

// ---- D3DCAPS9 and D3DCAPS8
D3DCAPS9 MakeCaps9() {
    // Each call returns a fresh block with the family defaults. MakeCaps8 and BuildCapsRecord
    // depend on that: they call this function instead of reading g_caps9, whose limits and DevCaps
    // bits may already have been adjusted for a device.
    D3DCAPS9 c{};
    c.DeviceType = 1;
    c.Caps = 0x94D20341;
    c.Caps2 = 0x604A9E00;
    c.Caps3 = 0x20;
    c.CursorCaps = 0x1;
    c.DevCaps = 0x0A1BBED1;
    c.PrimitiveMiscCaps = 0x21EEF2;
    c.RasterCaps = 0x07F331B1;
    c.ZCmpCaps = 0xFF;
    c.SrcBlendCaps = 0x3FFF;
    c.DestBlendCaps = 0x3FFF;
    c.AlphaCmpCaps = 0xFF;
    c.ShadeCaps = 0xC528A;
    c.TextureCaps = 0x7ED47;
    c.TextureFilterCaps = 0x0703073F;
    c.CubeTextureFilterCaps = 0x0303033F;
    c.VolumeTextureFilterCaps = 0x0301031F;
    c.TextureAddressCaps = 0x37;
    c.VolumeTextureAddressCaps = 0x37;
    c.LineCaps = 0x2F;
    c.MaxTextureWidth = 2048;
    c.MaxTextureHeight = 2048;
    c.MaxVolumeExtent = 2048;
    c.MaxTextureRepeat = 128;
    c.MaxTextureAspectRatio = 0;
    c.MaxAnisotropy = 16;
    // The bit pattern is 1.0e10, the same limit that MakeExtendedCaps writes as a literal.
    c.MaxVertexW = FloatFromBits(0x501502F9);
    c.GuardBandLeft = -32768.0f;
    c.GuardBandTop = -32768.0f;
    c.GuardBandRight = 32767.0f;
    c.GuardBandBottom = 32767.0f;
    c.ExtentsAdjust = 0.0f;
    c.StencilCaps = 0x1FF;
    c.FVFCaps = 0x100008;
    c.TextureOpCaps = 0x3FFFFFF;
    c.MaxTextureBlendStages = 8;
    c.MaxSimultaneousTextures = 8;
    c.VertexProcessingCaps = 0x37F;
    c.MaxActiveLights = 8;
    c.MaxUserClipPlanes = 6;
    c.MaxVertexBlendMatrices = 4;
    c.MaxVertexBlendMatrixIndex = 0;
    c.MaxPointSize = 64.0f;
    c.MaxPrimitiveCount = 0x3FFFD;
    c.MaxVertexIndex = 0x3FFFF;
    c.MaxStreams = 16;
    c.MaxStreamStride = 256;
    // The high word marks the shader kind, 0xFFFE for vertex and 0xFFFF for pixel; the low word
    // holds major and minor version, so 0x0200 is 2.0.
    c.VertexShaderVersion = 0xFFFE0200;
    c.MaxVertexShaderConst = 256;
    c.PixelShaderVersion = 0xFFFF0200;
    c.PixelShader1xMaxValue = FloatFromBits(0x7F7FC99E);
    c.DevCaps2 = 0x11;
    c.MaxNpatchTessellationLevel = 0.0f;
    c.NumberOfAdaptersInGroup = 2;
    c.DeclTypes = 0x3FF;
    c.NumSimultaneousRTs = 1;
    c.StretchRectFilterCaps = 0x03000300;
    // Positional order is caps, dynamic flow control depth, temporaries, static flow control
    // depth. The pixel shader block adds the instruction slots, whose 96 agrees with
    // MaxPShaderInstructionsExecuted.
    c.VS20Caps = {0, 0, 12, 1};
    c.PS20Caps = {0, 0, 12, 0, 96};
    c.VertexTextureFilterCaps = 0;
    c.MaxVShaderInstructionsExecuted = 65536;
    c.MaxPShaderInstructionsExecuted = 96;
    return c;
}

D3DCAPS8 MakeCaps8() {
    // The D3D8 block starts as a copy of the D3D9 defaults, which works because D3DCAPS8 has the
    // same layout as the front of D3DCAPS9. The fields that differ are overwritten afterwards, so
    // an assignment moved above the copy would be lost.
    const D3DCAPS9 nine = MakeCaps9();
    D3DCAPS8 c{};
    std::memcpy(&c, &nine, sizeof(D3DCAPS8)); // the first 53 members
    c.DevCaps = 0x021BBED1;
    c.PrimitiveMiscCaps = 0x200EF2;
    c.RasterCaps = 0xF371B1;
    c.SrcBlendCaps = 0x1FFF;
    c.DestBlendCaps = 0x1FFF;
    c.LineCaps = 0xF;
    c.StencilCaps = 0xFF;
    c.VertexProcessingCaps = 0x7F;
    // Version 1.1 for vertex shaders and, below, 1.4 for pixel shaders, in place of the 2.0 taken
    // over from the D3D9 block.
    c.VertexShaderVersion = 0xFFFE0101;
    c.MaxVertexShaderConst = 96;
    c.PixelShaderVersion = 0xFFFF0104;
    // This member sits where D3DCAPS9 has PixelShader1xMaxValue, so the copy filled it with that
    // huge value first.
    c.MaxPixelShaderValue = 8.0f;
    return c;
}

// ---- process-wide blocks
D3DCAPS9 g_caps9 = MakeCaps9();
D3DCAPS8 g_caps8 = MakeCaps8();
D3DDEVICEDESC_V1 g_deviceDesc = MakeDeviceDesc();
D3DHAL_D3DEXTENDEDCAPS g_extendedCaps = MakeExtendedCaps();
// The records hold null pointers and zero counts until BuildCapsRecord fills them, and again after
// ResetDeviceCaps.
CAPS_RECORD g_capsRecord[CAPS_RECORD_COPIES];
// Null means that no mapping is installed; RefreshDeviceCaps sets it only on chips whose traits
// have CapsFromEngine.
DEPTH_FORMAT_MAP g_depthFormatMap;
constexpr uint32_t kLegacyExtendedFormatWords = 4;
uint32_t g_legacyExtendedFormats[kLegacyExtendedFormatWords];

uint32_t ChipType(HAL_CONTEXT* hal) {
    // A null context or missing GPU info becomes HW_CHIP_UNKNOWN, so the callers can look up chip
    // traits without checking for a device first.
    const HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    return gpu ? gpu->Head.ChipType : HW_CHIP_UNKNOWN;
}

uint32_t Setting(HAL_CONTEXT* hal, uint32_t index) {
    // A missing context or settings table reads as 0. In RefreshDeviceCaps this means hardware
    // transform off, but execute buffers in video memory on, because that test is for a zero
    // setting. The index must lie inside the table.
    return hal && hal->Settings ? hal->Settings[index] : 0;
}

uint32_t MaxTextureSize(HAL_CONTEXT* hal) {
    // Without a limits block the result is 0, and ValidateVideoDesc then turns down any size it
    // gets to check, since a size must be nonzero and no larger than this.
    return hal && hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_MAX_TEXTURE_SIZE] : 0;
}

void SetBit(uint32_t& word, uint32_t bit, bool on) {
    word = on ? (word | bit) : (word & ~bit);
}

// ---- the mode-specific DirectDraw caps, derived from the core caps
struct BitMap {
    // One translation pair: a bit tested in the source word and the bit it sets in the result.
    uint32_t from;
    uint32_t to;
};
// Sources from dwCaps and dwCaps2 feed one result word, so the target bits of these two tables
// must stay distinct: 0x1, 0x2 and 0x20 here, 0x4, 0x8 and 0x10 in the next.
constexpr BitMap kModeCapsFromCaps[] = {{0x800, 0x1}, {0x4000, 0x2}, {0x20000, 0x20}};
constexpr BitMap kModeCapsFromCaps2[] = {{0x10, 0x4}, {0x20, 0x8}, {0x2000, 0x10}};
constexpr BitMap kModeCKeyCaps[] = {{0x10, 0x1},   {0x100, 0x2},   {0x2000, 0x4},
                                    {0x4000, 0x8}, {0x8000, 0x10}, {0x20000, 0x20}};
constexpr BitMap kModeFxCaps[] = {{0x80000, 0x1},    {0x200000, 0x2},    {0x800000, 0x4},   {0x2000000, 0x8},
                                  {0x8000000, 0x10}, {0x10000000, 0x20}, {0x20000000, 0x40}};

template <size_t N> uint32_t MapBits(uint32_t word, const BitMap (&map)[N]) {
    // Source bits without a table entry are dropped. With kModeCapsFromCaps, 0x94D27B41 contains
    // 0x800, 0x4000 and 0x20000, giving 0x1 | 0x2 | 0x20 = 0x23.
    uint32_t out = 0;
    for (const BitMap& m : map)
        if (word & m.from)
            out |= m.to;
    return out;
}

DDRAW_MODE_SPECIFIC_CAPS ModeSpecificCaps(HAL_CONTEXT* hal, const DDCORECAPS& core) {
    DDRAW_MODE_SPECIFIC_CAPS m{};
    m.Head = hal ? hal->ViewIndex : 0;
    // With the present core caps the first table gives 0x23 and the second 0x1C, together 0x3F.
    // The colour key word 0x3A3D0 lacks 0x4000 and gives 0x37; the effects word 0x22A95400 gives
    // 0x4F.
    m.Caps = MapBits(core.dwCaps, kModeCapsFromCaps) | MapBits(core.dwCaps2, kModeCapsFromCaps2);
    m.CKeyCaps = MapBits(core.dwCKeyCaps, kModeCKeyCaps);
    m.FxCaps = MapBits(core.dwFXCaps, kModeFxCaps);
    m.MaxVisibleOverlays = core.dwMaxVisibleOverlays;
    m.MinOverlayStretch = core.dwMinOverlayStretch;
    m.MaxOverlayStretch = core.dwMaxOverlayStretch;
    return m;
}

// ---- video answers
constexpr uint32_t kDecodeGuidsDefault = 2;
constexpr uint32_t kDecodeGuidsWithWmv9 = 3;
// DecodeGuidCount uses the counts above as prefix lengths of this list, so the WMV9 entry has to
// stay last: a chip without that trait reports just the first two.
const GUID* const kDecodeGuids[kDecodeGuidsWithWmv9] = {&DXVA2_ModeMPEG2_IDCT, &DXVA2_ModeMPEG2_MoComp,
                                                        &DXVA2_ModeWMV9_B};
const GUID* const kVideoProcessorGuids[2] = {&DXVA2_VideoProcBobDevice, &DXVA2_VideoProcProgressiveDevice};
// GETVIDEOPROCESSORCAPS tests for the same two formats by hand, so a format added here must be
// added there as well.
constexpr uint32_t kVideoProcessorRtFormats[2] = {D3DFORMAT_YUY2, kFmtX8R8G8B8};

constexpr uint32_t kBufferPictureParameters = 150, kBufferMacroblockControl = 151, kBufferResidual = 152,
                   kBufferDeblocking = 153;
// The WMV9 count includes the deblocking buffer as a fourth entry. The larger count also sizes the
// local list in AnswerVideo.
constexpr uint32_t kMpeg2BufferCount = 3, kWmv9BufferCount = 4;

bool CapsSameGuid(const GUID* a, const GUID& b) {
    // A null pointer matches nothing, which lets the GUID checks built on this one take a caller's
    // pointer unchecked.
    return a && std::memcmp(a, &b, sizeof(GUID)) == 0;
}

bool CapsIsMpeg2Guid(const GUID* guid) {
    return CapsSameGuid(guid, DXVA2_ModeMPEG2_IDCT) || CapsSameGuid(guid, DXVA2_ModeMPEG2_MoComp);
}

uint32_t DecodeGuidCount(HAL_CONTEXT* hal) {
    return UmdChipTraits(ChipType(hal)).Wmv9Decode ? kDecodeGuidsWithWmv9 : kDecodeGuidsDefault;
}

uint32_t CompressedBufferCount(const GUID* guid) {
    // A GUID that is neither MPEG2 nor WMV9 yields 0 buffers.
    if (CapsIsMpeg2Guid(guid))
        return kMpeg2BufferCount;
    return CapsSameGuid(guid, DXVA2_ModeWMV9_B) ? kWmv9BufferCount : 0;
}

void FillCompressedBuffers(const GUID* guid, const DXVADDI_VIDEODESC& desc, DXVADDI_DECODEBUFFERINFO* out) {
    // Sizes are rounded up to whole 16x16 macroblocks: 720x480 gives 45 by 30. The caller's array
    // needs room for three entries, or four for WMV9.
    const uint32_t mbWide = (desc.SampleWidth + 15) / 16;
    const uint32_t mbHigh = (desc.SampleHeight + 15) / 16;
    // One macroblock is added to the frame's own number, so 45 by 30 counts as 1351 and even an
    // empty description asks for at least one row in the two buffers below.
    const uint32_t macroblocks = mbWide * mbHigh + 1;
    out[0] = {kBufferPictureParameters, 44, 1, 1};
    // An entry holds type, width, height and pool. The next two buffers are 4096 wide, with their
    // byte totals rounded up to full rows: for 1351 macroblocks, 43232 bytes need 11 rows and
    // 2075136 bytes need 507.
    out[1] = {kBufferMacroblockControl, 4096, (macroblocks * 32 + 4095) / 4096, 1};
    out[2] = {kBufferResidual, 4096, (macroblocks * 1536 + 4095) / 4096, 4};
    if (CapsSameGuid(guid, DXVA2_ModeWMV9_B))
        out[3] = {kBufferDeblocking, (2 * 3 * mbWide + 3) & ~3u, mbHigh, 6};
}

DXVADDI_CONFIGPICTUREDECODE DecodeConfiguration(const GUID* guid) {
    // Everything starts at zero, so a branch sets only what its mode turns on. The last branch
    // serves WMV9, because AnswerVideo lets only the three decode GUIDs through.
    DXVADDI_CONFIGPICTUREDECODE c{};
    c.guidConfigBitstreamEncryption = DXVA_NoEncrypt;
    c.guidConfigMBcontrolEncryption = DXVA_NoEncrypt;
    c.guidConfigResidDiffEncryption = DXVA_NoEncrypt;
    if (CapsSameGuid(guid, DXVA2_ModeMPEG2_IDCT)) {
        // IDCT mode is the only one that sets the accelerator field; the other two set
        // ConfigResidDiffHost instead.
        c.ConfigResidDiffAccelerator = 1;
    } else if (CapsSameGuid(guid, DXVA2_ModeMPEG2_MoComp)) {
        c.ConfigMBcontrolRasterOrder = 1;
        c.ConfigResidDiffHost = 1;
        c.ConfigSpatialResid8 = 1;
    } else {
        c.ConfigMBcontrolRasterOrder = 1;
        c.ConfigResidDiffHost = 1;
    }
    return c;
}

constexpr DXVADDI_FIXED32 Fixed(int16_t value, uint16_t fraction = 0) {
    // The structure stores the fraction before the integer part, the reverse of the parameters.
    // The fraction counts in 1/65536, so Fixed(0, 655) is about 0.01 and Fixed(0, 6553) about 0.1.
    return {fraction, value};
}

// ---- answering
// Writes the answer when DataSize holds it: 0, else 1 with nothing written.
HRESULT Answer(const D3DDDIARG_GETCAPS* a, const void* data, uint32_t size) {
    // A larger buffer is accepted and only the first size bytes are written. The result 1 is not
    // negative, so SUCCEEDED would count it as success; a caller has to compare with S_OK to tell
    // whether data arrived.
    if (!a->pData || a->DataSize < size)
        return 1;
    if (size)
        std::memcpy(a->pData, data, size);
    return S_OK;
}

HRESULT AnswerWord(const D3DDDIARG_GETCAPS* a, uint32_t value) {
    return Answer(a, &value, sizeof(value));
}

HRESULT AnswerVideo(HAL_CONTEXT* hal, const D3DDDIARG_GETCAPS* a) {
    // Handles the types that QueryCapsByType does not. A count and its matching list are separate
    // requests, so the two answers must agree on the number of entries.
    switch (a->Type) {
        case D3DDDICAPS_GETDECODEGUIDCOUNT:
            return AnswerWord(a, DecodeGuidCount(hal));
        case D3DDDICAPS_GETDECODEGUIDS: {
            // The table holds pointers, so the GUIDs are gathered by value before the copy. The
            // array has room for the largest count, and the caller needs 32 or 48 bytes for two or
            // three GUIDs.
            GUID list[kDecodeGuidsWithWmv9];
            const uint32_t count = DecodeGuidCount(hal);
            for (uint32_t i = 0; i < count; ++i)
                list[i] = *kDecodeGuids[i];
            return Answer(a, list, count * sizeof(GUID));
        }
        case D3DDDICAPS_GETDECODERTFORMATCOUNT:
        case D3DDDICAPS_GETDECODERTFORMATS: {
            const auto* guid = static_cast<const GUID*>(a->pInfo);
            // For these two types pInfo is the GUID itself, while the next group wraps it in an
            // input structure. Processor and container GUIDs pass this check too and get YUY2,
            // like WMV9.
            if (!IsKnownVideoGuid(guid))
                return D3DERR_INVALIDCALL;
            if (a->Type == D3DDDICAPS_GETDECODERTFORMATCOUNT)
                return AnswerWord(a, 1);
            return AnswerWord(a, CapsIsMpeg2Guid(guid) ? D3DFORMAT_TZ40 : D3DFORMAT_YUY2);
        }
        case D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFOCOUNT:
        case D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFO:
        case D3DDDICAPS_GETDECODECONFIGURATIONCOUNT:
        case D3DDDICAPS_GETDECODECONFIGURATIONS: {
            const auto* input = static_cast<const DXVADDI_DECODEINPUT*>(a->pInfo);
            const GUID* guid = input ? input->pGuid : nullptr;
            // A null input leaves guid null and fails here, which is why input can be dereferenced
            // further down. The check covers the three decode GUIDs whatever the chip reports in
            // its own list.
            if (!IsDecodeGuid(guid))
                return D3DERR_INVALIDCALL;
            if (a->Type == D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFOCOUNT)
                return AnswerWord(a, CompressedBufferCount(guid));
            if (a->Type == D3DDDICAPS_GETDECODECONFIGURATIONCOUNT)
                return AnswerWord(a, 1);
            if (a->Type == D3DDDICAPS_GETDECODECONFIGURATIONS) {
                const DXVADDI_CONFIGPICTUREDECODE config = DecodeConfiguration(guid);
                return Answer(a, &config, sizeof(config));
            }
            // Sized for the WMV9 case; an MPEG2 request fills three entries, and only those are
            // copied out.
            DXVADDI_DECODEBUFFERINFO list[kWmv9BufferCount]{};
            FillCompressedBuffers(guid, input->VideoDesc, list);
            return Answer(a, list, CompressedBufferCount(guid) * sizeof(DXVADDI_DECODEBUFFERINFO));
        }
        case D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDCOUNT:
            // The count request validates the whole description, while the list request below only
            // asks that pInfo is not null.
            if (ValidateVideoDesc(hal, static_cast<const DXVADDI_VIDEODESC*>(a->pInfo)) != S_OK)
                return E_INVALIDARG;
            return AnswerWord(a, 2);
        case D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDS: {
            if (!a->pInfo)
                return E_INVALIDARG;
            const GUID list[2] = {*kVideoProcessorGuids[0], *kVideoProcessorGuids[1]};
            return Answer(a, list, sizeof(list));
        }
        case D3DDDICAPS_GETVIDEOPROCESSORRTFORMATCOUNT:
        case D3DDDICAPS_GETVIDEOPROCESSORRTFORMATS:
        case D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATCOUNT:
        case D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATS: {
            const auto* input = static_cast<const DXVADDI_VIDEOPROCESSORINPUT*>(a->pInfo);
            // All four types share this input check. The render target answers list two formats,
            // the substream answers a single one.
            if (!input || !IsVideoProcessorGuid(input->pVideoProcGuid))
                return E_INVALIDARG;
            if (a->Type == D3DDDICAPS_GETVIDEOPROCESSORRTFORMATCOUNT)
                return AnswerWord(a, 2);
            if (a->Type == D3DDDICAPS_GETVIDEOPROCESSORRTFORMATS)
                return Answer(a, kVideoProcessorRtFormats, sizeof(kVideoProcessorRtFormats));
            if (a->Type == D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATCOUNT)
                return AnswerWord(a, 1);
            return AnswerWord(a, D3DFORMAT_AYUV);
        }
        case D3DDDICAPS_GETVIDEOPROCESSORCAPS: {
            const auto* input = static_cast<const DXVADDI_VIDEOPROCESSORINPUT*>(a->pInfo);
            if (!input)
                return E_INVALIDARG;
            // The description and target format are tested before the GUID, so a request wrong in
            // both respects gets D3DERR_INVALIDCALL and not E_INVALIDARG.
            if (ValidateVideoDesc(hal, &input->VideoDesc) != S_OK ||
                (input->RenderTargetFormat != D3DFORMAT_YUY2 && input->RenderTargetFormat != kFmtX8R8G8B8))
                return D3DERR_INVALIDCALL;
            DXVADDI_VIDEOPROCESSORCAPS caps{};
            if (CapsSameGuid(input->pVideoProcGuid, DXVA2_VideoProcBobDevice))
                caps.DeinterlaceTechnology = kDeinterlaceBob;
            else if (!CapsSameGuid(input->pVideoProcGuid, DXVA2_VideoProcProgressiveDevice))
                return E_INVALIDARG;
            caps.InputPool = kVideoInputPool;
            // The output format repeats the requested one, which the test above has limited to two
            // values.
            caps.OutputFormat = input->RenderTargetFormat;
            caps.ProcAmpControlCaps = kProcAmpCaps;
            caps.VideoProcessorOperations = kVideoProcessorOperations;
            return Answer(a, &caps, sizeof(caps));
        }
        case D3DDDICAPS_GETPROCAMPRANGE: {
            const auto* input = static_cast<const DXVADDI_QUERYPROCAMPINPUT*>(a->pInfo);
            if (!input || !IsVideoProcessorGuid(input->pVideoProcGuid) ||
                ValidateVideoDesc(hal, &input->VideoDesc) != S_OK)
                return E_INVALIDARG;
            DXVADDI_VALUERANGE range{};
            switch (input->ProcAmpCap) {
                case DXVA2_ProcAmp_Brightness:
                    // The order is minimum, maximum, default, step: brightness runs from -200 to
                    // 200 in whole steps and starts at 0.
                    range = {Fixed(-200), Fixed(200), Fixed(0), Fixed(1)};
                    break;
                case DXVA2_ProcAmp_Contrast:
                case DXVA2_ProcAmp_Saturation:
                    // Contrast and saturation run from 0 to 2 around a default of 1, in steps of
                    // about 0.01.
                    range = {Fixed(0), Fixed(2), Fixed(1), Fixed(0, 655)};
                    break;
                case DXVA2_ProcAmp_Hue:
                    // Hue spans -180 to 180 with a default of 0 and steps of about 0.1.
                    range = {Fixed(-180), Fixed(180), Fixed(0), Fixed(0, 6553)};
                    break;
                default:
                    return E_FAIL;
            }
            return Answer(a, &range, sizeof(range));
        }
        default:
            return 1;
    }
}

} // namespace

CAPS_RECORD* DeviceCapsRecord(uint32_t copy) {
    // An index past the last copy gives null, so the caller must check the result.
    return copy < CAPS_RECORD_COPIES ? &g_capsRecord[copy] : nullptr;
}

const D3DCAPS9& StoredCaps9() {
    // The reference is to the live block: later calls to BuildCapsRecord, RefreshDeviceCaps or
    // ResetDeviceCaps show through it.
    return g_caps9;
}

const D3DCAPS8& StoredCaps8() {
    return g_caps8;
}

void ResetDeviceCaps() {
    // The blocks are assigned in place, so pointers to them stay valid, but the records lose
    // theirs and must be rebuilt with BuildCapsRecord before use.
    g_caps9 = MakeCaps9();
    g_caps8 = MakeCaps8();
    g_deviceDesc = MakeDeviceDesc();
    g_extendedCaps = MakeExtendedCaps();
    for (CAPS_RECORD& r : g_capsRecord)
        r = {};
    g_depthFormatMap = nullptr;
    std::memset(g_legacyExtendedFormats, 0, sizeof(g_legacyExtendedFormats));
}

uint32_t MapDepthFormatToDdi(uint32_t format) {
    // D32 and D24S8 both become S8D24 (71 and 75 give 74), so the mapping cannot be reversed.
    // Formats not listed, including ones already mapped, pass through unchanged.
    switch (format) {
        case kFmtD32:
        case kFmtD24S8:
            return kFmtS8D24;
        case kFmtD15S1:
            return kFmtS1D15;
        case kFmtD24X8:
            return kFmtX8D24;
        case kFmtD24X4S4:
            return kFmtX4S4D24;
        default:
            return format;
    }
}

DEPTH_FORMAT_MAP InstalledDepthFormatMap() {
    // The caller must allow for null, the state before a refresh has installed the map and after a
    // reset.
    return g_depthFormatMap;
}

uint32_t* LegacyExtendedFormatList() {
    return g_legacyExtendedFormats;
}

// With a null record all shared copies are filled, otherwise just the one passed in. In both cases
// the shared blocks behind the pointers are updated, so filling a private record also affects what
// the others show.
void BuildCapsRecord(HAL_CONTEXT* hal, CAPS_RECORD* record) {
    // Every copy of the record points at the static blocks.
    CAPS_RECORD* copies = record ? record : g_capsRecord;
    const uint32_t count = record ? 1 : CAPS_RECORD_COPIES;
    for (uint32_t i = 0; i < count; ++i) {
        CAPS_RECORD& r = copies[i];
        r.QueryTypeCount = CAPS_QUERY_COUNT;
        r.QueryTypes = kQueryTypes;
        r.LegacyTextureFormatCount = CAPS_LEGACY_TEXTURE_FORMATS;
        r.LegacyTextureFormats = kLegacyTextureFormats.data();
        r.CoreCaps = &kCoreCaps;
        r.DeviceDesc = &g_deviceDesc;
        r.ExtendedCaps = &g_extendedCaps;
        r.Caps8 = &g_caps8;
        r.Caps9 = &g_caps9;
        r.FormatCount = CAPS_FORMAT_COUNT;
        r.Formats = kFormats.data();
    }
    // The legacy callbacks read the two legacy blocks through their accessors.
    std::memcpy(LegacyDeviceDescBlock(), &g_deviceDesc, sizeof(g_deviceDesc));
    // These are copies, not pointers, so a later change to either static block reaches the legacy
    // callbacks only at the next build.
    std::memcpy(LegacyExtendedCapsBlock(), &g_extendedCaps, sizeof(g_extendedCaps));
    // Texture size and repeat limits from the engine limits block; a chip whose block holds none (the chip types
    // without a limits table of their own) keeps the family's limits of the static block, so that an
    // application can size its textures.
    if (hal && hal->EngineLimits) {
        // The fallback comes from fresh defaults because g_caps9 may still hold the limits of an
        // earlier call. A size limit of 4096 is used as it is; a limit of 0 becomes 2048, and a
        // repeat limit of 0 becomes 128.
        const D3DCAPS9 family = MakeCaps9();
        const uint32_t sizeLimit = hal->EngineLimits[HW_LIMIT_MAX_TEXTURE_SIZE];
        const uint32_t repeatLimit = hal->EngineLimits[HW_LIMIT_MAX_TEXTURE_REPEAT];
        const uint32_t size = sizeLimit != 0 ? sizeLimit : family.MaxTextureWidth;
        const uint32_t repeat = repeatLimit != 0 ? repeatLimit : family.MaxTextureRepeat;
        g_caps9.MaxTextureWidth = g_caps9.MaxTextureHeight = size;
        g_caps8.MaxTextureWidth = g_caps8.MaxTextureHeight = size;
        g_caps9.MaxTextureRepeat = g_caps8.MaxTextureRepeat = repeat;
    }
}

void RefreshDeviceCaps(HAL_CONTEXT* hal) {
    // The engine part runs only for chips with this trait, the steps after it for every chip.
    // BuildCapsRecord leaves DevCaps alone, so the bits set here survive the rebuild that each
    // capability query does.
    if (UmdChipTraits(ChipType(hal)).CapsFromEngine) {
        BuildCapsRecord(hal, nullptr);
        // Hardware transform and lighting as the settings say.
        const bool tnl = Setting(hal, DS_VKTDW_HWTnLEnable) != 0;
        SetBit(g_caps8.DevCaps, D3DDEVCAPS_HWTRANSFORMANDLIGHT, tnl);
        SetBit(g_caps9.DevCaps, D3DDEVCAPS_HWTRANSFORMANDLIGHT, tnl);
        g_depthFormatMap = MapDepthFormatToDdi;
    }
    // Every chip: no legacy extended formats; execute buffers in video memory unless the software path is forced.
    g_legacyExtendedFormats[0] = 0;
    // Note the inverted sense: a zero or missing setting turns the bit on.
    const bool videoExecute = Setting(hal, DS_VKTDW_ForceSWTLPath) == 0;
    SetBit(g_caps8.DevCaps, D3DDEVCAPS_EXECUTEVIDEOMEMORY, videoExecute);
    SetBit(g_caps9.DevCaps, D3DDEVCAPS_EXECUTEVIDEOMEMORY, videoExecute);
}

bool IsDecodeGuid(const GUID* guid) {
    // Compares with the whole list and does not look at the chip, unlike DecodeGuidCount.
    for (const GUID* g : kDecodeGuids)
        if (CapsSameGuid(guid, *g))
            return true;
    return false;
}

bool IsVideoProcessorGuid(const GUID* guid) {
    return CapsSameGuid(guid, DXVA2_VideoProcBobDevice) || CapsSameGuid(guid, DXVA2_VideoProcProgressiveDevice);
}

bool IsKnownVideoGuid(const GUID* guid) {
    // The widest of the three GUID checks; it guards the decode render target requests.
    return IsDecodeGuid(guid) || IsVideoProcessorGuid(guid) || CapsSameGuid(guid, DXVA_DeinterlaceContainerDevice) ||
           CapsSameGuid(guid, DXVA_ProcAmpControlDevice);
}

HRESULT ValidateVideoDesc(HAL_CONTEXT* hal, const DXVADDI_VIDEODESC* desc) {
    if (!desc)
        return E_INVALIDARG;
    // Only the low byte holds the sample format; the higher bits are ignored by the checks below.
    const uint32_t sampleFormat = desc->SampleFormat & kCapsSampleFormatMask;
    // A description without a format or sample format is accepted as it is.
    if (desc->Format == 0 && sampleFormat == 0)
        return S_OK;
    if (desc->Format != D3DFORMAT_YUY2 && desc->Format != D3DFORMAT_TZ40)
        return E_INVALIDARG;
    if (sampleFormat < 1 || sampleFormat > kSampleFormatLast)
        return E_INVALIDARG;
    // The limit is inclusive: a width equal to it passes.
    const uint32_t limit = MaxTextureSize(hal);
    if (desc->SampleWidth == 0 || desc->SampleHeight == 0 || desc->SampleWidth > limit || desc->SampleHeight > limit)
        return E_INVALIDARG;
    // All four parts are checked, so a zero denominator is rejected as well as a zero rate.
    for (uint32_t v : {desc->InputSampleFreq.Numerator, desc->InputSampleFreq.Denominator,
                       desc->OutputFrameFreq.Numerator, desc->OutputFrameFreq.Denominator})
        if (v == 0 || v == kFrequencyInvalid)
            return E_INVALIDARG;
    return S_OK;
}

void CopyColor4(uint8_t* destination, const uint8_t* source) {
    std::memcpy(destination, source, 4);
}

void PackAyuv16To8(uint8_t* destination, const uint16_t* source) {
    // Keeps the high byte of each component and its order, truncating without rounding: 0x12FF
    // becomes 0x12.
    for (uint32_t i = 0; i < 4; ++i)
        destination[i] = static_cast<uint8_t>(source[i] >> 8);
}

HRESULT QueryCapsByType(LH_DEVICE* device, const D3DDDIARG_GETCAPS* a) {
    if (!a)
        return 1;
    HAL_CONTEXT* hal = device ? device->Hal : nullptr;
    // Rebuilt on each query so that the shared limits follow the device asking, not the one that
    // asked before. A null device gives a null context, which leaves the limits as they stand.
    BuildCapsRecord(hal, nullptr);
    const CAPS_RECORD& record = g_capsRecord[0];
    switch (a->Type) {
        case D3DDDICAPS_DDRAW: {
            const DDRAW_CAPS caps{7, 0x18, 1, 0, 0};
            return Answer(a, &caps, sizeof(caps));
        }
        case D3DDDICAPS_DDRAW_MODE_SPECIFIC: {
            const DDRAW_MODE_SPECIFIC_CAPS caps = ModeSpecificCaps(hal, *record.CoreCaps);
            return Answer(a, &caps, sizeof(caps));
        }
        case D3DDDICAPS_GETFORMATCOUNT:
            return AnswerWord(a, record.FormatCount);
        case D3DDDICAPS_GETFORMATDATA:
            return Answer(a, record.Formats, record.FormatCount * sizeof(FORMATOP));
        case D3DDDICAPS_GETMULTISAMPLEQUALITYLEVELS: {
            const auto* request = static_cast<const DDIMULTISAMPLEQUALITYLEVELSDATA*>(a->pInfo);
            if (!request)
                return 1;
            // The answer starts as a copy of the request, so the caller gets its own fields back
            // with only QualityLevels replaced. Types other than the non-maskable one get 0
            // levels.
            DDIMULTISAMPLEQUALITYLEVELSDATA answer = *request;
            answer.QualityLevels = 0;
            if (request->MsType == D3DDDIMULTISAMPLE_NONMASKABLE)
                answer.QualityLevels = UmdChipTraits(ChipType(hal)).TwoNonMaskableLevels ? 2 : 1;
            return Answer(a, &answer, sizeof(answer));
        }
        case D3DDDICAPS_GETD3DQUERYCOUNT:
            return AnswerWord(a, record.QueryTypeCount);
        case D3DDDICAPS_GETD3DQUERYDATA:
            return Answer(a, record.QueryTypes, record.QueryTypeCount * sizeof(uint32_t));
        case D3DDDICAPS_GETD3D3CAPS: {
            D3DHAL_GLOBALDRIVERDATA data{};
            data.dwSize = sizeof(data);
            data.hwCaps = *record.DeviceDesc;
            // The edits are made in the local copy, so the shared description keeps both bits.
            data.hwCaps.dwDevCaps &= ~D3DDEVCAPS_DRAWPRIMITIVES2EX;
            data.hwCaps.dwDeviceZBufferBitDepth &= ~0x100u;
            data.dwNumTextureFormats = record.LegacyTextureFormatCount;
            // The field is 32 bits wide and can hold the pointer only in a 32-bit build. Elsewhere
            // it stays 0, although the format count is still filled in.
            if constexpr (sizeof(void*) == 4)
                data.lpTextureFormats = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.LegacyTextureFormats));
            return Answer(a, &data, sizeof(data));
        }
        case D3DDDICAPS_GETD3D5CAPS:
        case D3DDDICAPS_GETD3D6CAPS:
        case D3DDDICAPS_GETD3D7CAPS: {
            // The index is the distance from the D3D5 type, so the three types must have
            // consecutive values in this order. D3D7 gives index 2 and 116 bytes; each version
            // receives a leading part of the same block.
            constexpr uint32_t kSizes[] = {36, 84, 116};
            const uint32_t size = kSizes[a->Type - D3DDDICAPS_GETD3D5CAPS];
            // Checked ahead of Answer so that a request that fails does not change the shared
            // block's size field.
            if (!a->pData || a->DataSize < size)
                return 1;
            // The size has to be written before the copy, because the field is part of the data
            // the caller receives.
            record.ExtendedCaps->dwSize = size;
            return Answer(a, record.ExtendedCaps, size);
        }
        case D3DDDICAPS_GETD3D8CAPS: {
            D3DCAPS8 caps = *record.Caps8;
            // Set in a local copy, so the block returned by StoredCaps8 does not show this bit's
            // per-query value. The D3D9 case below works the same way.
            SetBit(caps.DevCaps, D3DDEVCAPS_HWINDEXBUFFER, Setting(hal, DS_VKTDW_HWIndexBuffer) != 0);
            return Answer(a, &caps, sizeof(caps));
        }
        case D3DDDICAPS_GETD3D9CAPS: {
            D3DCAPS9 caps = *record.Caps9;
            SetBit(caps.DevCaps, D3DDEVCAPS_HWINDEXBUFFER, Setting(hal, DS_VKTDW_HWIndexBuffer) != 0);
            return Answer(a, &caps, sizeof(caps));
        }
        case D3DDDICAPS_FILTERPROPERTYRANGE:
            return E_NOTIMPL;
        case D3DDDICAPS_GETEXTENSIONGUIDCOUNT:
            return AnswerWord(a, 0);
        case D3DDDICAPS_GETEXTENSIONGUIDS:
            // The extension count is 0, so the list succeeds without touching the caller's buffer.
            return S_OK;
        case D3DDDICAPS_GETEXTENSIONCAPS:
        case D3DDDICAPS_GETGAMMARAMPCAPS:
            return 1;
        default:
            return AnswerVideo(hal, a);
    }
}

HRESULT LH_GetCaps(LH_DEVICE* device, const D3DDDIARG_GETCAPS* arguments) {
    return QueryCapsByType(device, arguments);
}
