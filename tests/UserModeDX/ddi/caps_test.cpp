// The capability answers: the minimum data size of every caps type, the format table, the D3DCAPS9 and
// D3DCAPS8 blocks per chip with the DevCaps bits the settings decide, the legacy blocks, the mode-specific
// DirectDraw caps, and the DXVA decode and video-processor answers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/ddi/caps_services.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/handle_table.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "support/stand_ins.h"

// Drives the driver's LH_GetCaps entry point directly, with a hand-built device in place of a real
// adapter, and compares each answer word by word with expected values. A fixture links device,
// hardware context, adapter, settings and engine limits by raw pointers, so a test changes a chip
// or a setting by writing to plain arrays. The stored caps blocks belong to the process and not to
// a device, so they are reset around each test. Settings reach the DevCaps bits through
// orx_real_RefreshDeviceCaps, which has to run after a setting changes and before the caps are
// queried. Some helpers behind the answers, such as the video description check and the depth
// format map, are also called on their own.
ORX_REAL_DECLARE(RefreshDeviceCaps);

namespace {

// Equals what memset with 0xCD leaves in a 32-bit word, so structures filled by memset and buffers
// filled with this constant can be checked for untouched words in the same way.
constexpr uint32_t kFill = 0xCDCDCDCD;
// Four-character codes are stored with the first character in the low byte: 0x59 'Y', 0x55 'U',
// 0x59 'Y', 0x32 '2'.
constexpr uint32_t kYuy2 = 0x32595559;
constexpr uint32_t kTz40 = 0x30347A54; // 'T' 'z' '4' '0'
constexpr uint32_t kAyuv = 0x56555941;

// A device whose hardware context has one GPU of a chosen chip type, its settings and its engine limits.
struct CapsTest : ::testing::Test {
    // make_unique value-initialises the block, so whatever a test does not set in it starts at
    // zero. The fixture keeps ownership; the adapter only borrows the pointer.
    std::unique_ptr<HW_GPU_INFO> gpu = std::make_unique<HW_GPU_INFO>();
    HW_ADAPTER adapter{};
    HAL_CONTEXT hal{};
    // Every setting starts as zero, that is off. The hardware context points into this array, so a
    // test can write a setting here without touching the context again.
    std::array<uint32_t, DRIVER_SETTINGS_WORDS> settings{};
    std::array<uint32_t, HW_ENGINE_LIMIT_WORDS> limits{};
    // Declared last and therefore destroyed first, while the hardware context it points to still
    // exists.
    std::unique_ptr<LH_DEVICE> device = std::make_unique<LH_DEVICE>();

    // The reset comes first because the caps blocks outlive a fixture: without it, DevCaps bits
    // refreshed by another test would leak into this one. The default chip gets a texture size
    // limit of 2048 and a repeat limit of 8192, and several tests rely on these numbers without
    // setting them.
    void SetUp() override {
        ResetDeviceCaps();
        adapter.GpuInfo = gpu.get();
        hal.HwAdapter = &adapter;
        hal.Settings = settings.data();
        hal.EngineLimits = limits.data();
        device->Hal = &hal;
        Chip(HW_CHIP_SECOND_BIOS, 2048, 8192);
    }
    void TearDown() override { ResetDeviceCaps(); }

    // Sets the chip type and its limits together. Tests that write ChipType directly keep the
    // limits from SetUp, which matters for the video queries because a description is checked
    // against the size limit.
    void Chip(uint32_t chip, uint32_t maxSize, uint32_t maxRepeat) {
        gpu->Head.ChipType = chip;
        limits[HW_LIMIT_MAX_TEXTURE_SIZE] = maxSize;
        limits[HW_LIMIT_MAX_TEXTURE_REPEAT] = maxRepeat;
    }

    // Passes the size on exactly as given, independent of the real buffer, so a test can claim one
    // byte too few or pass a null buffer. The const_cast is there because the query structure
    // takes a non-const info pointer.
    HRESULT Query(uint32_t type, const void* info, void* data, uint32_t size) {
        const D3DDDIARG_GETCAPS query{type, const_cast<void*>(info), data, size};
        return LH_GetCaps(device.get(), &query);
    }

    // Claims exactly sizeof(T), so a success also shows that the structure is at least as large as
    // the minimum for that type.
    template <typename T> HRESULT QueryInto(uint32_t type, const void* info, T* out) {
        return Query(type, info, out, sizeof(T));
    }
};

// The baseline that the video checks accept under the default limits: both sides are at most 2048,
// and the rates are 30000/1001 (about 29.97) in and 60000/1001 (about 59.94) out. Negative tests
// change one field of it, so a rejection can be traced to that field.
DXVADDI_VIDEODESC ValidDesc(uint32_t width = 720, uint32_t height = 480) {
    DXVADDI_VIDEODESC d{};
    d.SampleWidth = width;
    d.SampleHeight = height;
    d.SampleFormat = 2;
    d.Format = kYuy2;
    d.InputSampleFreq = {30000, 1001};
    d.OutputFrameFreq = {60000, 1001};
    return d;
}

// ---- sizes: one table of type -> minimum DataSize and answer
TEST_F(CapsTest, EveryTypeChecksItsDataSizeBeforeWritingAnything) {
    // The first member is the format, and the answer repeats it, which is why the table expects 22
    // as the first word.
    const DDIMULTISAMPLEQUALITYLEVELSDATA msRequest{22, 0, D3DDDIMULTISAMPLE_NONMASKABLE, 0};
    const GUID mpeg2 = DXVA2_ModeMPEG2_IDCT;
    const GUID wmv9 = DXVA2_ModeWMV9_B;
    const DXVADDI_DECODEINPUT decodeMpeg2{&mpeg2, ValidDesc(), nullptr};
    const DXVADDI_DECODEINPUT decodeWmv9{&wmv9, ValidDesc(), nullptr};
    const DXVADDI_VIDEODESC desc = ValidDesc();
    const GUID bob = DXVA2_VideoProcBobDevice;
    const DXVADDI_VIDEOPROCESSORINPUT processor{&bob, ValidDesc(), kYuy2};
    const DXVADDI_QUERYPROCAMPINPUT procAmp{&bob, ValidDesc(), DXVA2_ProcAmp_Hue};
    // Must be set before the table below is used: the expected GUID count of 3 and the list size
    // of 48 bytes (3 x 16) hold for this chip, while the default chip has two GUIDs and needs 32.
    gpu->Head.ChipType = HW_CHIP_FIRST_BIOS; // three decode GUIDs

    struct Row {
        uint32_t type;
        const void* info;
        uint32_t size;
        uint32_t firstWord; // the first word of the answer (kFill: not checked)
    };
    // List sizes are the element count times the element size: 38 formats x 20 = 760, three buffer
    // entries x 16 = 48, four for WMV9 = 64, two processor GUIDs x 16 = 32. A new format, GUID or
    // buffer entry therefore changes both its count row and its data row.
    const Row rows[] = {
        {D3DDDICAPS_DDRAW, nullptr, 20, 7},
        {D3DDDICAPS_DDRAW_MODE_SPECIFIC, nullptr, 28, 0},
        {D3DDDICAPS_GETFORMATCOUNT, nullptr, 4, 38},
        {D3DDDICAPS_GETFORMATDATA, nullptr, 760, 85},
        {D3DDDICAPS_GETMULTISAMPLEQUALITYLEVELS, &msRequest, 16, 22},
        {D3DDDICAPS_GETD3DQUERYCOUNT, nullptr, 4, 1},
        {D3DDDICAPS_GETD3DQUERYDATA, nullptr, 4, D3DDDIQUERYTYPE_EVENT},
        {D3DDDICAPS_GETD3D3CAPS, nullptr, 192, 192},
        {D3DDDICAPS_GETD3D5CAPS, nullptr, 36, 36},
        {D3DDDICAPS_GETD3D6CAPS, nullptr, 84, 84},
        {D3DDDICAPS_GETD3D7CAPS, nullptr, 116, 116},
        {D3DDDICAPS_GETD3D8CAPS, nullptr, 212, 1},
        {D3DDDICAPS_GETD3D9CAPS, nullptr, 304, 1},
        {D3DDDICAPS_GETDECODEGUIDCOUNT, nullptr, 4, 3},
        {D3DDDICAPS_GETDECODEGUIDS, nullptr, 48, DXVA2_ModeMPEG2_IDCT.Data1},
        {D3DDDICAPS_GETDECODERTFORMATCOUNT, &mpeg2, 4, 1},
        {D3DDDICAPS_GETDECODERTFORMATS, &mpeg2, 4, kTz40},
        {D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFOCOUNT, &decodeMpeg2, 4, 3},
        {D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFO, &decodeMpeg2, 48, 150},
        {D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFO, &decodeWmv9, 64, 150},
        {D3DDDICAPS_GETDECODECONFIGURATIONCOUNT, &decodeMpeg2, 4, 1},
        {D3DDDICAPS_GETDECODECONFIGURATIONS, &decodeMpeg2, 88, DXVA_NoEncrypt.Data1},
        {D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDCOUNT, &desc, 4, 2},
        {D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDS, &desc, 32, DXVA2_VideoProcBobDevice.Data1},
        {D3DDDICAPS_GETVIDEOPROCESSORRTFORMATCOUNT, &processor, 4, 2},
        {D3DDDICAPS_GETVIDEOPROCESSORRTFORMATS, &processor, 8, kYuy2},
        {D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATCOUNT, &processor, 4, 1},
        {D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATS, &processor, 4, kAyuv},
        {D3DDDICAPS_GETVIDEOPROCESSORCAPS, &processor, 36, 3},
        {D3DDDICAPS_GETPROCAMPRANGE, &procAmp, 16, 0xFF4C0000}, // min -180.0
        {D3DDDICAPS_GETEXTENSIONGUIDCOUNT, nullptr, 4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " size " << row.size);
        // The sizes are all multiples of 4, so size / 4 words hold the answer and the two extra
        // words stand behind it as a guard. For size 20 the answer fills words 0 to 4 and word 5
        // must stay filled.
        std::vector<uint32_t> buffer(row.size / 4 + 2, kFill);
        // One byte short: 1, nothing written.
        EXPECT_EQ(Query(row.type, row.info, buffer.data(), row.size - 1), 1);
        // Checks the whole buffer and stops at the first changed word. The full-size call below
        // reuses this buffer, so its guard check depends on the short call having left everything
        // alone.
        for (uint32_t word : buffer)
            ASSERT_EQ(word, kFill);
        // The full size: 0, the answer written and nothing past it.
        EXPECT_EQ(Query(row.type, row.info, buffer.data(), row.size), S_OK);
        EXPECT_EQ(buffer[0], row.firstWord);
        EXPECT_EQ(buffer[row.size / 4], kFill);
        // No buffer at all: 1.
        EXPECT_EQ(Query(row.type, row.info, nullptr, row.size), 1);
    }
}

TEST_F(CapsTest, TheFormatTableHas38EntriesEndingWithAnEmptyOne) {
    // One entry more than the table has, so the last one shows whether the copy runs past 38
    // entries.
    std::array<FORMATOP, 39> formats;
    std::memset(formats.data(), 0xCD, sizeof formats);
    // 759 is one byte less than 38 x 20. The table is refused as a whole; there is no partial copy
    // of the 37 entries that would fit.
    EXPECT_EQ(Query(D3DDDICAPS_GETFORMATDATA, nullptr, formats.data(), 759), 1);
    EXPECT_EQ(formats[0].Format, kFill);
    ASSERT_EQ(Query(D3DDDICAPS_GETFORMATDATA, nullptr, formats.data(), 760), S_OK);
    // All members are zero, and the comparison covers the full 20 bytes of the entry, so the
    // terminator at index 37 may not carry leftover operations or multisample masks.
    const FORMATOP empty{};
    EXPECT_EQ(std::memcmp(&formats[37], &empty, sizeof empty), 0);
    EXPECT_EQ(formats[38].Format, kFill);
    struct Expected {
        uint32_t index, format, operations, flipMs, bltMs;
    };
    // Samples from across the table with their position, because the index is part of what is
    // checked: inserting or reordering an entry shifts later ones and fails here even if its
    // contents are right.
    for (const Expected& e :
         {Expected{0, 85, 0x4000, 0, 0}, Expected{4, 80, 0xC0, 1, 1}, Expected{11, 21, 0x450E00F, 1, 1},
          Expected{13, 0x31545844, 0x8007, 0, 0}, Expected{24, kTz40, 0x6000, 0, 0},
          Expected{28, kYuy2, 0x4006007, 0, 0}, Expected{33, 35, 0, 0, 0}, Expected{36, 81, 0x7, 0, 0}}) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(formats[e.index].Format, e.format);
        EXPECT_EQ(formats[e.index].Operations, e.operations);
        EXPECT_EQ(formats[e.index].FlipMsTypes, e.flipMs);
        EXPECT_EQ(formats[e.index].BltMsTypes, e.bltMs);
    }
    for (uint32_t i = 0; i < CAPS_FORMAT_COUNT; ++i) {
        EXPECT_EQ(formats[i].PrivateFormatBitCount, 0u);
    }
}

// Separates three outcomes. Unknown types, and two known ones that have no data, return 1; the
// filter property range returns E_NOTIMPL; the extension GUID list succeeds but writes nothing,
// which fits its count of 0. The single word is shared by all the calls, so one check at the end
// covers every one of them.
TEST_F(CapsTest, TypesWithoutAnAnswer) {
    uint32_t word = kFill;
    EXPECT_EQ(Query(99, nullptr, &word, 4), 1);
    EXPECT_EQ(Query(0, nullptr, &word, 4), 1);
    EXPECT_EQ(Query(D3DDDICAPS_GETEXTENSIONCAPS, nullptr, &word, 4), 1);
    EXPECT_EQ(Query(D3DDDICAPS_GETGAMMARAMPCAPS, nullptr, &word, 4), 1);
    EXPECT_EQ(Query(D3DDDICAPS_FILTERPROPERTYRANGE, nullptr, &word, 4), E_NOTIMPL);
    EXPECT_EQ(Query(D3DDDICAPS_GETEXTENSIONGUIDS, nullptr, &word, 4), S_OK);
    EXPECT_EQ(word, kFill);
    EXPECT_EQ(LH_GetCaps(device.get(), nullptr), 1);
}

// ---- D3DCAPS9 and D3DCAPS8
// Every chip type a device can be created on reports texture limits an application can size textures by: the
// engine limits where the chip's limits block holds them, else the family's 2048 x 2048 and repeat 128 (chip
// types 1 and 8 have no limits block of their own).
TEST_F(CapsTest, D3DCaps9PerChipTakesTheTextureLimitsFromTheEngineLimits) {
    // The first three members are the input given to the fixture, the last two the expected
    // result. For the AGP chips the limits are 0 and 0, and the answer must be the fallback 2048
    // and 128, not zero.
    struct Row {
        uint32_t chip, limitSize, limitRepeat; // the chip's engine limits block
        uint32_t size, repeat;                 // the caps
    };
    for (const Row& row :
         {Row{HW_CHIP_SECOND_BIOS, 2048, 8192, 2048, 8192}, Row{HW_CHIP_FIRST_BIOS, 2048, 8192, 2048, 8192},
          Row{HW_CHIP_AGP_PROBED_MEMORY, 0, 0, 2048, 128}, Row{HW_CHIP_AGP_MEMORY_MODES, 0, 0, 2048, 128},
          Row{HW_CHIP_AGP_PROBED_MEMORY, 0, 0, 2048, 128}}) { // again after the others: nothing carried over
        SCOPED_TRACE(row.chip);
        // The caps are queried without a refresh in between, so the texture limits must be worked
        // out at query time from the limits set here.
        Chip(row.chip, row.limitSize, row.limitRepeat);
        D3DCAPS9 caps{};
        ASSERT_EQ(QueryInto(D3DDDICAPS_GETD3D9CAPS, nullptr, &caps), S_OK);
        EXPECT_EQ(caps.MaxTextureWidth, row.size);
        EXPECT_EQ(caps.MaxTextureHeight, row.size);
        EXPECT_EQ(caps.MaxTextureRepeat, row.repeat);
        // Sane for an application: a power-of-two size of at least 256 and a repeat of at least 1.
        EXPECT_GE(caps.MaxTextureWidth, 256u);
        // A power of two shares no bit with the number below it: 2048 & 2047 is 0. Zero would pass
        // this test too, which is why the lower bound of 256 is checked as well.
        EXPECT_EQ(caps.MaxTextureWidth & (caps.MaxTextureWidth - 1), 0u);
        EXPECT_GE(caps.MaxTextureRepeat, 1u);
        // The stored members.
        EXPECT_EQ(caps.DeviceType, 1u);
        EXPECT_EQ(caps.Caps, 0x94D20341u);
        EXPECT_EQ(caps.Caps2, 0x604A9E00u);
        // The fixture's settings are all zero here, so the index-buffer bit is expected to be
        // absent from the answer.
        EXPECT_EQ(caps.DevCaps, 0x0A1BBED1u & ~D3DDEVCAPS_HWINDEXBUFFER);
        EXPECT_EQ(caps.RasterCaps, 0x07F331B1u);
        EXPECT_EQ(caps.TextureFilterCaps, 0x0703073Fu);
        EXPECT_EQ(caps.MaxVolumeExtent, 2048u);
        EXPECT_EQ(caps.MaxAnisotropy, 16u);
        EXPECT_FLOAT_EQ(caps.MaxVertexW, 1.0e10f);
        EXPECT_FLOAT_EQ(caps.GuardBandLeft, -32768.0f);
        EXPECT_FLOAT_EQ(caps.GuardBandBottom, 32767.0f);
        EXPECT_EQ(caps.MaxPrimitiveCount, 0x3FFFDu);
        EXPECT_EQ(caps.MaxVertexIndex, 0x3FFFFu);
        EXPECT_EQ(caps.VertexShaderVersion, 0xFFFE0200u); // vs_2_0
        EXPECT_EQ(caps.PixelShaderVersion, 0xFFFF0200u);  // ps_2_0
        EXPECT_EQ(caps.MaxVertexShaderConst, 256u);
        EXPECT_EQ(caps.NumberOfAdaptersInGroup, 2u);
        EXPECT_EQ(caps.StretchRectFilterCaps, 0x03000300u);
        EXPECT_EQ(caps.VS20Caps.NumTemps, 12);
        EXPECT_EQ(caps.VS20Caps.StaticFlowControlDepth, 1);
        EXPECT_EQ(caps.PS20Caps.NumInstructionSlots, 96);
        EXPECT_EQ(caps.MaxVShaderInstructionsExecuted, 65536u);
        EXPECT_EQ(caps.MaxPShaderInstructionsExecuted, 96u);
        EXPECT_EQ(caps.MaxPixelShader30InstructionSlots, 0u);
        // The version 8 block must agree with the version 9 block on texture limits and Caps, but
        // it advertises older shader models (vs_1_1 and ps_1_4) and 96 vertex constants in place
        // of 256. Its DevCaps differs from the version 9 value by the single bit 0x08000000.
        D3DCAPS8 eight{};
        ASSERT_EQ(QueryInto(D3DDDICAPS_GETD3D8CAPS, nullptr, &eight), S_OK);
        EXPECT_EQ(eight.MaxTextureWidth, row.size);
        EXPECT_EQ(eight.MaxTextureRepeat, row.repeat);
        EXPECT_EQ(eight.DevCaps, 0x021BBED1u);
        EXPECT_EQ(eight.VertexShaderVersion, 0xFFFE0101u);
        EXPECT_EQ(eight.PixelShaderVersion, 0xFFFF0104u);
        EXPECT_EQ(eight.MaxVertexShaderConst, 96u);
        EXPECT_FLOAT_EQ(eight.MaxPixelShaderValue, 8.0f);
        EXPECT_EQ(eight.LineCaps, 0xFu);
        EXPECT_EQ(eight.Caps, caps.Caps);
    }
}

// Two parts: first each combination of settings is refreshed and read back through both caps
// versions, then two hardware contexts are refreshed one after the other to show that the result
// is shared by all devices.
TEST_F(CapsTest, DevCapsBitsFollowTheSettingsOfTheLastDeviceCreated) {
    struct Row {
        uint32_t tnl, forceSw, indexBuffer;
    };
    // The rows cover all four combinations of the first two settings and end with both off, so a
    // bit that was set by an earlier row has to be cleared again and the other way round.
    for (const Row& row : {Row{1, 0, 1}, Row{0, 1, 0}, Row{1, 1, 0}, Row{0, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << row.tnl << row.forceSw << row.indexBuffer);
        settings[DS_VKTDW_HWTnLEnable] = row.tnl;
        settings[DS_VKTDW_ForceSWTLPath] = row.forceSw;
        settings[DS_VKTDW_HWIndexBuffer] = row.indexBuffer;
        // Writing the settings array alone is not enough; this call carries the transform and
        // execute settings over to the stored caps that later queries read.
        orx_real_RefreshDeviceCaps(&hal);
        D3DCAPS9 nine{};
        D3DCAPS8 eight{};
        ASSERT_EQ(QueryInto(D3DDDICAPS_GETD3D9CAPS, nullptr, &nine), S_OK);
        ASSERT_EQ(QueryInto(D3DDDICAPS_GETD3D8CAPS, nullptr, &eight), S_OK);
        for (uint32_t devCaps : {nine.DevCaps, eight.DevCaps}) {
            EXPECT_EQ((devCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0, row.tnl != 0);
            // This setting works in reverse: forcing the software path removes the
            // execute-from-video-memory bit, and 0 leaves it set. The other two bits follow their
            // settings directly.
            EXPECT_EQ((devCaps & D3DDEVCAPS_EXECUTEVIDEOMEMORY) != 0, row.forceSw == 0);
            EXPECT_EQ((devCaps & D3DDEVCAPS_HWINDEXBUFFER) != 0, row.indexBuffer != 0);
        }
        // The index-buffer bit is set in the answer only; the stored block stays without it.
        EXPECT_EQ(StoredCaps9().DevCaps & D3DDEVCAPS_HWINDEXBUFFER, 0u);
    }
    // The refresh also installs the depth format conversion for this chip. On the simulator chip,
    // tested below, the pointer stays null.
    EXPECT_EQ(InstalledDepthFormatMap(), &MapDepthFormatToDdi);

    // A second device with other settings decides for every later query, also the first device's.
    HAL_CONTEXT other = hal;
    // The copied context still points to the first settings array, so it needs an array of its
    // own; otherwise both contexts would read the same values and the order of the refreshes could
    // not be seen.
    std::array<uint32_t, DRIVER_SETTINGS_WORDS> otherSettings{};
    otherSettings[DS_VKTDW_HWTnLEnable] = 1;
    other.Settings = otherSettings.data();
    settings[DS_VKTDW_HWTnLEnable] = 0;
    // The order is the point: the first context switches the transform bit off, the second
    // switches it on. The query below goes through the device of the first context and still has
    // to see the bit on.
    orx_real_RefreshDeviceCaps(&hal);
    orx_real_RefreshDeviceCaps(&other);
    D3DCAPS9 nine{};
    ASSERT_EQ(QueryInto(D3DDDICAPS_GETD3D9CAPS, nullptr, &nine), S_OK);
    EXPECT_NE(nine.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
}

// Covers the short path through the refresh: the execute bit is updated and the legacy extended
// format list is cleared, but the transform bit and the texture limits are left as stored.
TEST_F(CapsTest, RefreshOnChipsWithoutCapsRecordOnlyChangesTheExecuteBit) {
    // The limit of 4096 differs from the stored 2048 on purpose, so a refresh that rebuilt the
    // block would show up in the width check at the end.
    Chip(HW_CHIP_SIMULATOR, 4096, 4096);
    settings[DS_VKTDW_HWTnLEnable] = 0;
    settings[DS_VKTDW_ForceSWTLPath] = 1;
    // A marker value that lets the check below tell a list that was cleared by the refresh from
    // one that was empty all along.
    LegacyExtendedFormatList()[0] = 5;
    orx_real_RefreshDeviceCaps(&hal);
    EXPECT_EQ(InstalledDepthFormatMap(), nullptr);
    EXPECT_EQ(LegacyExtendedFormatList()[0], 0u);
    EXPECT_NE(StoredCaps9().DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u); // as stored
    EXPECT_EQ(StoredCaps9().DevCaps & D3DDEVCAPS_EXECUTEVIDEOMEMORY, 0u);
    EXPECT_EQ(StoredCaps9().MaxTextureWidth, 2048u); // not rebuilt by the refresh
}

// The map is not reversible, since 71 and 75 both become 74. Formats it does not convert come back
// unchanged, as 80, 0 and the non-depth value 22 show.
TEST_F(CapsTest, DepthFormatsMapToTheDdiDepthFormats) {
    struct Row {
        uint32_t from, to;
    };
    for (const Row& r :
         {Row{71, 74}, Row{75, 74}, Row{73, 72}, Row{77, 76}, Row{79, 78}, Row{80, 80}, Row{0, 0}, Row{22, 22}})
        EXPECT_EQ(MapDepthFormatToDdi(r.from), r.to) << r.from;
}

// ---- legacy blocks and DirectDraw caps
TEST_F(CapsTest, LegacyBlocks) {
    D3DHAL_GLOBALDRIVERDATA global{};
    ASSERT_EQ(QueryInto(D3DDDICAPS_GETD3D3CAPS, nullptr, &global), S_OK);
    EXPECT_EQ(global.dwSize, 192u);
    EXPECT_EQ(global.hwCaps.dwSize, 172u);
    EXPECT_EQ(global.hwCaps.dwFlags, 0x7FFu);
    // The answer drops bit 0x02000000 that the stored description has, so 0x20BBED1 is returned as
    // 0x00BBED1. The depth mask below loses 0x100 in the same way.
    EXPECT_EQ(global.hwCaps.dwDevCaps, 0x20BBED1u & ~0x02000000u);
    EXPECT_EQ(global.hwCaps.dwDeviceZBufferBitDepth, 0x400u); // 0x500 without 0x100
    EXPECT_EQ(global.hwCaps.dwDeviceRenderBitDepth, 0x500u);
    EXPECT_EQ(global.hwCaps.dwMaxBufferSize, 0xFFFFu);
    EXPECT_EQ(global.hwCaps.dwMaxVertexCount, 0xFFDEu);
    EXPECT_EQ(global.hwCaps.bClipping, 1);
    EXPECT_EQ(global.dwNumVertices, 0u);
    EXPECT_EQ(global.dwNumTextureFormats, 14u);
    // The stored description keeps both bits.
    D3DDEVICEDESC_V1 stored{};
    // Reads the block behind the answer to prove that the two bits are removed from the returned
    // copy. If they were cleared in place, the stored description would change with the first
    // query.
    std::memcpy(&stored, LegacyDeviceDescBlock(), sizeof stored);
    EXPECT_EQ(stored.dwDevCaps, 0x20BBED1u);
    EXPECT_EQ(stored.dwDeviceZBufferBitDepth, 0x500u);

    struct Row {
        uint32_t type, size;
    };
    // The three versions are prefixes of one structure, each longer than the one before: 36, 84
    // and 116 bytes. One local of the full type can therefore receive all of them.
    for (const Row& row :
         {Row{D3DDDICAPS_GETD3D5CAPS, 36}, Row{D3DDDICAPS_GETD3D6CAPS, 84}, Row{D3DDDICAPS_GETD3D7CAPS, 116}}) {
        D3DHAL_D3DEXTENDEDCAPS e;
        // Members beyond the requested version must keep this pattern, which is how the else
        // branches below detect an answer that is longer than its version allows.
        std::memset(&e, 0xCD, sizeof e);
        ASSERT_EQ(Query(row.type, nullptr, &e, row.size), S_OK);
        EXPECT_EQ(e.dwSize, row.size);
        EXPECT_EQ(e.dwMaxTextureWidth, 2048u);
        EXPECT_EQ(e.dwMinTextureWidth, 1u);
        if (row.size >= 84) {
            // The legacy blocks report a repeat of 128 although the fixture's engine limit is
            // 8192, so this value does not follow the limits the way the version 8 and 9 caps do.
            EXPECT_EQ(e.dwMaxTextureRepeat, 128u);
            EXPECT_FLOAT_EQ(e.dvGuardBandLeft, -1.0e8f);
            EXPECT_EQ(e.dwTextureOpCaps, 0xFEFFFFu);
            EXPECT_EQ(e.wMaxSimultaneousTextures, 8u);
        } else {
            EXPECT_EQ(e.dwMaxTextureRepeat, kFill);
        }
        if (row.size == 116) {
            EXPECT_FLOAT_EQ(e.dvMaxVertexW, 1.0e10f);
            EXPECT_EQ(e.wMaxUserClipPlanes, 6u);
            EXPECT_EQ(e.dwVertexProcessingCaps, 0x3Fu);
        } else {
            EXPECT_EQ(e.dwMaxActiveLights, kFill);
        }
    }
}

// The two structures begin differently: the core caps start with Caps itself, the mode-specific
// ones with a Head word that is 0, followed by Caps.
TEST_F(CapsTest, DirectDrawCapsAndTheModeSpecificCapsDerivedFromTheCoreCaps) {
    DDRAW_CAPS caps{};
    ASSERT_EQ(QueryInto(D3DDDICAPS_DDRAW, nullptr, &caps), S_OK);
    EXPECT_EQ(caps.Caps, 7u);
    EXPECT_EQ(caps.Caps2, 0x18u);
    EXPECT_EQ(caps.CKeyCaps, 1u);
    EXPECT_EQ(caps.FxCaps, 0u);
    DDRAW_MODE_SPECIFIC_CAPS mode{};
    ASSERT_EQ(QueryInto(D3DDDICAPS_DDRAW_MODE_SPECIFIC, nullptr, &mode), S_OK);
    EXPECT_EQ(mode.Head, 0u);
    EXPECT_EQ(mode.Caps, 0x3Fu);
    EXPECT_EQ(mode.CKeyCaps, 0x37u);
    EXPECT_EQ(mode.FxCaps, 0x4Fu);
    EXPECT_EQ(mode.MaxVisibleOverlays, 1u);
    // DirectDraw gives stretch factors multiplied by 1000, so 15 means 0.015 and 9999 means 9.999.
    EXPECT_EQ(mode.MinOverlayStretch, 15u);
    EXPECT_EQ(mode.MaxOverlayStretch, 9999u);
}

// The count tells a caller how large the list buffer must be, so the two answers have to change
// together: one query type, one 4-byte entry.
TEST_F(CapsTest, QueryList) {
    uint32_t count = 0, type = 0;
    ASSERT_EQ(QueryInto(D3DDDICAPS_GETD3DQUERYCOUNT, nullptr, &count), S_OK);
    ASSERT_EQ(QueryInto(D3DDDICAPS_GETD3DQUERYDATA, nullptr, &type), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(type, D3DDDIQUERYTYPE_EVENT);
}

// ---- video answers
TEST_F(CapsTest, MultisampleQualityLevels) {
    struct Row {
        uint32_t chip, msType, levels;
    };
    // Only the non-maskable type has quality levels, 2 on the default chip and 1 on the other two
    // chips here. Four samples and no multisampling give 0, which is a successful answer and not
    // an error.
    for (const Row& row : {Row{HW_CHIP_SECOND_BIOS, D3DDDIMULTISAMPLE_NONMASKABLE, 2},
                           Row{HW_CHIP_FIRST_BIOS, D3DDDIMULTISAMPLE_NONMASKABLE, 1},
                           Row{HW_CHIP_AGP_PROBED_MEMORY, D3DDDIMULTISAMPLE_NONMASKABLE, 1},
                           Row{HW_CHIP_SECOND_BIOS, D3DDDIMULTISAMPLE_4_SAMPLES, 0},
                           Row{HW_CHIP_SECOND_BIOS, D3DDDIMULTISAMPLE_NONE, 0}}) {
        gpu->Head.ChipType = row.chip;
        // The 77 is a marker in the output member of the request. It must be replaced by the real
        // level count, while format and type are passed through to the answer.
        const DDIMULTISAMPLEQUALITYLEVELSDATA request{21, 1, row.msType, 77};
        DDIMULTISAMPLEQUALITYLEVELSDATA answer{};
        ASSERT_EQ(QueryInto(D3DDDICAPS_GETMULTISAMPLEQUALITYLEVELS, &request, &answer), S_OK);
        EXPECT_EQ(answer.QualityLevels, row.levels) << row.chip << " " << row.msType;
        EXPECT_EQ(answer.Format, 21u);
        EXPECT_EQ(answer.MsType, row.msType);
    }
    // A missing request returns the plain failure code 1, unlike the video queries, which return
    // HRESULT errors for missing input.
    DDIMULTISAMPLEQUALITYLEVELSDATA answer{};
    EXPECT_EQ(QueryInto(D3DDDICAPS_GETMULTISAMPLEQUALITYLEVELS, nullptr, &answer), 1); // no request
}

TEST_F(CapsTest, DecodeGuidsPerChip) {
    for (uint32_t chip : {HW_CHIP_SECOND_BIOS, HW_CHIP_FIRST_BIOS, HW_CHIP_AGP_PROBED_MEMORY}) {
        gpu->Head.ChipType = chip;
        uint32_t count = 0;
        ASSERT_EQ(QueryInto(D3DDDICAPS_GETDECODEGUIDCOUNT, nullptr, &count), S_OK);
        // Chips share the first two GUIDs in the same order, and the third is appended at the end,
        // so an index below 2 means the same decoder on each chip tested.
        const uint32_t expected = chip == HW_CHIP_FIRST_BIOS ? 3 : 2;
        EXPECT_EQ(count, expected);
        std::array<GUID, 3> guids{};
        // One byte short of the list for this chip: 47 for three GUIDs, 31 for two. The minimum
        // size depends on the chip and is not fixed at the largest list.
        EXPECT_EQ(Query(D3DDDICAPS_GETDECODEGUIDS, nullptr, guids.data(), expected * 16 - 1), 1);
        ASSERT_EQ(Query(D3DDDICAPS_GETDECODEGUIDS, nullptr, guids.data(), expected * 16), S_OK);
        EXPECT_EQ(std::memcmp(&guids[0], &DXVA2_ModeMPEG2_IDCT, 16), 0);
        EXPECT_EQ(std::memcmp(&guids[1], &DXVA2_ModeMPEG2_MoComp, 16), 0);
        if (expected == 3) {
            EXPECT_EQ(std::memcmp(&guids[2], &DXVA2_ModeWMV9_B, 16), 0);
        }
    }
}

TEST_F(CapsTest, CompressedBufferListsFollowTheFrameSize) {
    // Each expected entry holds the buffer type, two size values and a count. In the deblocking
    // entry (type 153) the third number is the number of macroblock rows: 480 / 16 = 30 and 1088 /
    // 16 = 68. Only the WMV9 GUID has that fourth entry; the MPEG-2 GUIDs share one layout.
    struct Row {
        GUID guid;
        uint32_t width, height;
        std::vector<DXVADDI_DECODEBUFFERINFO> expected;
    };
    // 720 x 480: 45 x 30 macroblocks + 1 = 1351; 1351 * 32 = 43232 -> 11 pages, 1351 * 1536 = 2075136 -> 507;
    // deblocking 6 * 45 + 3 = 273 -> 272. 1920 x 1088: 120 x 68 + 1 = 8161; 261152 -> 64; 12535296 -> 3061;
    // 6 * 120 + 3 = 723 -> 720.
    const Row rows[] = {
        {DXVA2_ModeMPEG2_IDCT, 720, 480, {{150, 44, 1, 1}, {151, 4096, 11, 1}, {152, 4096, 507, 4}}},
        {DXVA2_ModeMPEG2_MoComp, 1920, 1088, {{150, 44, 1, 1}, {151, 4096, 64, 1}, {152, 4096, 3061, 4}}},
        {DXVA2_ModeWMV9_B, 720, 480, {{150, 44, 1, 1}, {151, 4096, 11, 1}, {152, 4096, 507, 4}, {153, 272, 30, 6}}},
        {DXVA2_ModeWMV9_B, 1920, 1088, {{150, 44, 1, 1}, {151, 4096, 64, 1}, {152, 4096, 3061, 4}, {153, 720, 68, 6}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height << " " << row.expected.size());
        // Holds a pointer to the GUID inside the table row and not a copy, so the row must stay
        // alive for both queries below.
        const DXVADDI_DECODEINPUT input{&row.guid, ValidDesc(row.width, row.height), nullptr};
        uint32_t count = 0;
        ASSERT_EQ(QueryInto(D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFOCOUNT, &input, &count), S_OK);
        EXPECT_EQ(count, row.expected.size());
        // Sized from the expected list and not from the returned count, so a wrong count is
        // reported above and does not change the size asked for here.
        std::vector<DXVADDI_DECODEBUFFERINFO> list(row.expected.size());
        ASSERT_EQ(Query(D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFO, &input, list.data(),
                        static_cast<uint32_t>(list.size() * sizeof(DXVADDI_DECODEBUFFERINFO))),
                  S_OK);
        EXPECT_EQ(std::memcmp(list.data(), row.expected.data(), list.size() * sizeof(DXVADDI_DECODEBUFFERINFO)), 0);
    }
}

TEST_F(CapsTest, DecodeConfigurationsPerGuid) {
    struct Row {
        GUID guid;
        uint32_t rasterOrder, residHost, spatial8, residAccelerator;
    };
    // The three GUIDs differ in how residual data is handled: for the IDCT mode the accelerator
    // flag is set and the host flag is clear, for the other two it is the reverse. Only MPEG-2
    // motion compensation sets the 8-bit spatial residual flag.
    for (const Row& row : {Row{DXVA2_ModeMPEG2_IDCT, 0, 0, 0, 1}, Row{DXVA2_ModeMPEG2_MoComp, 1, 1, 1, 0},
                           Row{DXVA2_ModeWMV9_B, 1, 1, 0, 0}}) {
        const DXVADDI_DECODEINPUT input{&row.guid, ValidDesc(), nullptr};
        DXVADDI_CONFIGPICTUREDECODE c;
        // With this fill, a member that is expected to be 0 has to be written by the query; one
        // that was skipped would read as 0xCDCDCDCD.
        std::memset(&c, 0xCD, sizeof c);
        ASSERT_EQ(QueryInto(D3DDDICAPS_GETDECODECONFIGURATIONS, &input, &c), S_OK);
        EXPECT_EQ(std::memcmp(&c.guidConfigBitstreamEncryption, &DXVA_NoEncrypt, 16), 0);
        EXPECT_EQ(std::memcmp(&c.guidConfigResidDiffEncryption, &DXVA_NoEncrypt, 16), 0);
        EXPECT_EQ(c.ConfigBitstreamRaw, 0u);
        EXPECT_EQ(c.ConfigMBcontrolRasterOrder, row.rasterOrder);
        EXPECT_EQ(c.ConfigResidDiffHost, row.residHost);
        EXPECT_EQ(c.ConfigSpatialResid8, row.spatial8);
        EXPECT_EQ(c.ConfigResidDiffAccelerator, row.residAccelerator);
        EXPECT_EQ(c.ConfigHostInverseScan, 0u);
        EXPECT_EQ(c.ConfigMinRenderTargetBuffCount, 0u);
    }
}

TEST_F(CapsTest, ValidateVideoDescription) {
    struct Row {
        const char* what;
        DXVADDI_VIDEODESC desc;
        HRESULT result;
    };
    // Builds a table entry by applying one change to a fresh valid description, so entries never
    // influence each other.
    auto with = [](auto change) {
        DXVADDI_VIDEODESC d = ValidDesc();
        change(d);
        return d;
    };
    // A description with format and sample format both 0 is accepted before sizes and rates count,
    // since those are zero here as well. Format 0 with a real sample format gets no such
    // exemption.
    DXVADDI_VIDEODESC zero{};
    // Only the low byte of the sample format counts, and it must be 1 to 7: 0x100 has a low byte
    // of 0 and fails, 0xFF07 has 7 and passes. Sizes are inclusive of the limit, so 2048 passes
    // and 2049 fails. A rate part may be neither 0 nor all ones.
    const Row rows[] = {
        {"valid", ValidDesc(), S_OK},
        {"Tz40", with([](auto& d) { d.Format = kTz40; }), S_OK},
        {"format and sample format 0", zero, S_OK},
        {"format 0, sample format 2", with([](auto& d) { d.Format = 0; }), E_INVALIDARG},
        {"other format", with([](auto& d) { d.Format = 22; }), E_INVALIDARG},
        {"sample format 0", with([](auto& d) { d.SampleFormat = 0x100; }), E_INVALIDARG},
        {"sample format 8", with([](auto& d) { d.SampleFormat = 8; }), E_INVALIDARG},
        {"sample format 7 with high bits", with([](auto& d) { d.SampleFormat = 0xFF07; }), S_OK},
        {"width 0", with([](auto& d) { d.SampleWidth = 0; }), E_INVALIDARG},
        {"height 0", with([](auto& d) { d.SampleHeight = 0; }), E_INVALIDARG},
        {"width at limit", with([](auto& d) { d.SampleWidth = 2048; }), S_OK},
        {"width above limit", with([](auto& d) { d.SampleWidth = 2049; }), E_INVALIDARG},
        {"height above limit", with([](auto& d) { d.SampleHeight = 2049; }), E_INVALIDARG},
        {"input numerator 0", with([](auto& d) { d.InputSampleFreq.Numerator = 0; }), E_INVALIDARG},
        {"input denominator all ones", with([](auto& d) { d.InputSampleFreq.Denominator = 0xFFFFFFFF; }), E_INVALIDARG},
        {"output numerator all ones", with([](auto& d) { d.OutputFrameFreq.Numerator = 0xFFFFFFFF; }), E_INVALIDARG},
        {"output denominator 0", with([](auto& d) { d.OutputFrameFreq.Denominator = 0; }), E_INVALIDARG},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ValidateVideoDesc(&hal, &row.desc), row.result) << row.what;
    EXPECT_EQ(ValidateVideoDesc(&hal, nullptr), E_INVALIDARG);
    // A chip whose limits are 0 accepts no sized description.
    Chip(HW_CHIP_AGP_PROBED_MEMORY, 0, 0);
    const DXVADDI_VIDEODESC valid = ValidDesc();
    // The same 720 x 480 description passed under the limit of 2048; with a limit of 0 any width
    // is too large.
    EXPECT_EQ(ValidateVideoDesc(&hal, &valid), E_INVALIDARG);
}

TEST_F(CapsTest, VideoProcessorAnswers) {
    const GUID bob = DXVA2_VideoProcBobDevice, progressive = DXVA2_VideoProcProgressiveDevice;
    // The target format 22 differs from the description's own format, so the checks below can tell
    // which of the two an answer was taken from.
    DXVADDI_VIDEOPROCESSORINPUT input{&bob, ValidDesc(), 22};
    DXVADDI_VIDEOPROCESSORCAPS caps{};
    ASSERT_EQ(QueryInto(D3DDDICAPS_GETVIDEOPROCESSORCAPS, &input, &caps), S_OK);
    EXPECT_EQ(caps.InputPool, 3u);
    EXPECT_EQ(caps.OutputFormat, 22u);
    EXPECT_EQ(caps.DeinterlaceTechnology, 2u);
    EXPECT_EQ(caps.ProcAmpControlCaps, 15u);
    EXPECT_EQ(caps.VideoProcessorOperations, 0xB7u);
    // Only the GUID pointer changes, so the different deinterlace value, 2 for bob and 0 for
    // progressive, must come from the GUID.
    input.pVideoProcGuid = &progressive;
    ASSERT_EQ(QueryInto(D3DDDICAPS_GETVIDEOPROCESSORCAPS, &input, &caps), S_OK);
    EXPECT_EQ(caps.DeinterlaceTechnology, 0u);

    std::array<uint32_t, 2> formats{};
    // The render-target list is built from the input: first the description's format, then the
    // requested target format.
    ASSERT_EQ(QueryInto(D3DDDICAPS_GETVIDEOPROCESSORRTFORMATS, &input, &formats), S_OK);
    EXPECT_EQ(formats[0], kYuy2);
    EXPECT_EQ(formats[1], 22u);
    std::array<GUID, 2> guids{};
    const DXVADDI_VIDEODESC desc = ValidDesc();
    // This query takes the bare description, not the processor input used above, because the
    // caller has not chosen a processor GUID yet.
    ASSERT_EQ(QueryInto(D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDS, &desc, &guids), S_OK);
    EXPECT_EQ(std::memcmp(&guids[0], &DXVA2_VideoProcBobDevice, 16), 0);
    EXPECT_EQ(std::memcmp(&guids[1], &DXVA2_VideoProcProgressiveDevice, 16), 0);
}

TEST_F(CapsTest, ProcAmpRanges) {
    const GUID bob = DXVA2_VideoProcBobDevice;
    struct Row {
        uint32_t control;
        // Four fixed-point numbers in the order minimum, maximum, default, step. Each is a
        // fraction in 1/65536 followed by the signed whole part, so a step of {655, 0} is about
        // 0.01 and {6553, 0} about 0.1.
        DXVADDI_VALUERANGE range;
    };
    const Row rows[] = {
        {DXVA2_ProcAmp_Brightness, {{0, -200}, {0, 200}, {0, 0}, {0, 1}}},
        {DXVA2_ProcAmp_Contrast, {{0, 0}, {0, 2}, {0, 1}, {655, 0}}},
        {DXVA2_ProcAmp_Saturation, {{0, 0}, {0, 2}, {0, 1}, {655, 0}}},
        {DXVA2_ProcAmp_Hue, {{0, -180}, {0, 180}, {0, 0}, {6553, 0}}},
    };
    for (const Row& row : rows) {
        const DXVADDI_QUERYPROCAMPINPUT input{&bob, ValidDesc(), row.control};
        DXVADDI_VALUERANGE range{};
        ASSERT_EQ(QueryInto(D3DDDICAPS_GETPROCAMPRANGE, &input, &range), S_OK);
        EXPECT_EQ(std::memcmp(&range, &row.range, sizeof range), 0) << row.control;
    }
    // The four controls occupy the bits of the mask 15 that the processor caps report, so 0x10 is
    // the first bit outside it. The input is otherwise valid, and the result is E_FAIL, not the
    // E_INVALIDARG used for a bad GUID or description.
    const DXVADDI_QUERYPROCAMPINPUT other{&bob, ValidDesc(), 0x10};
    DXVADDI_VALUERANGE range{};
    EXPECT_EQ(QueryInto(D3DDDICAPS_GETPROCAMPRANGE, &other, &range), E_FAIL);
}

TEST_F(CapsTest, VideoQueriesRejectUnknownGuidsAndMissingInput) {
    const GUID unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const GUID mpeg2 = DXVA2_ModeMPEG2_IDCT;
    const GUID container = DXVA_DeinterlaceContainerDevice;
    const GUID bob = DXVA2_VideoProcBobDevice;
    const DXVADDI_DECODEINPUT decodeUnknown{&unknown, ValidDesc(), nullptr};
    const DXVADDI_DECODEINPUT decodeBob{&bob, ValidDesc(), nullptr}; // known, not a decode GUID
    const DXVADDI_VIDEOPROCESSORINPUT processorUnknown{&unknown, ValidDesc(), kYuy2};
    const DXVADDI_VIDEOPROCESSORINPUT processorMpeg2{&mpeg2, ValidDesc(), kYuy2};
    const DXVADDI_VIDEOPROCESSORINPUT processorBadTarget{&bob, ValidDesc(), 21};
    DXVADDI_VIDEODESC badDesc = ValidDesc();
    badDesc.SampleWidth = 0;
    const DXVADDI_VIDEOPROCESSORINPUT processorBadDesc{&bob, badDesc, kYuy2};
    const DXVADDI_QUERYPROCAMPINPUT procAmpUnknown{&unknown, ValidDesc(), DXVA2_ProcAmp_Hue};
    const DXVADDI_QUERYPROCAMPINPUT procAmpBadDesc{&bob, badDesc, DXVA2_ProcAmp_Hue};
    struct Row {
        uint32_t type;
        const void* info;
        HRESULT result;
    };
    // Error codes depend on the query. Decode queries return D3DERR_INVALIDCALL for a bad or
    // missing GUID, processor queries return E_INVALIDARG. The processor caps query uses both:
    // E_INVALIDARG for the GUID or missing input, D3DERR_INVALIDCALL for a bad target format or
    // description. The ProcAmp range returns E_INVALIDARG for a bad description too.
    const Row rows[] = {
        {D3DDDICAPS_GETDECODERTFORMATCOUNT, &unknown, D3DERR_INVALIDCALL},
        {D3DDDICAPS_GETDECODERTFORMATCOUNT, nullptr, D3DERR_INVALIDCALL},
        {D3DDDICAPS_GETDECODERTFORMATS, &unknown, D3DERR_INVALIDCALL},
        {D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFOCOUNT, &decodeUnknown, D3DERR_INVALIDCALL},
        {D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFO, &decodeBob, D3DERR_INVALIDCALL},
        {D3DDDICAPS_GETDECODECOMPRESSEDBUFFERINFO, nullptr, D3DERR_INVALIDCALL},
        {D3DDDICAPS_GETDECODECONFIGURATIONCOUNT, &decodeUnknown, D3DERR_INVALIDCALL},
        {D3DDDICAPS_GETDECODECONFIGURATIONS, &decodeBob, D3DERR_INVALIDCALL},
        {D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDCOUNT, nullptr, E_INVALIDARG},
        {D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDCOUNT, &badDesc, E_INVALIDARG},
        {D3DDDICAPS_GETVIDEOPROCESSORDEVICEGUIDS, nullptr, E_INVALIDARG},
        {D3DDDICAPS_GETVIDEOPROCESSORRTFORMATCOUNT, &processorUnknown, E_INVALIDARG},
        {D3DDDICAPS_GETVIDEOPROCESSORRTFORMATS, &processorMpeg2, E_INVALIDARG},
        {D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATCOUNT, nullptr, E_INVALIDARG},
        {D3DDDICAPS_GETVIDEOPROCESSORRTSUBSTREAMFORMATS, &processorUnknown, E_INVALIDARG},
        {D3DDDICAPS_GETVIDEOPROCESSORCAPS, &processorUnknown, E_INVALIDARG},
        {D3DDDICAPS_GETVIDEOPROCESSORCAPS, &processorBadTarget, D3DERR_INVALIDCALL},
        {D3DDDICAPS_GETVIDEOPROCESSORCAPS, &processorBadDesc, D3DERR_INVALIDCALL},
        {D3DDDICAPS_GETVIDEOPROCESSORCAPS, nullptr, E_INVALIDARG},
        {D3DDDICAPS_GETPROCAMPRANGE, &procAmpUnknown, E_INVALIDARG},
        {D3DDDICAPS_GETPROCAMPRANGE, &procAmpBadDesc, E_INVALIDARG},
        {D3DDDICAPS_GETPROCAMPRANGE, nullptr, E_INVALIDARG},
    };
    for (const Row& row : rows) {
        // 128 bytes is more than any of these answers needs, the largest being 88, so a failure
        // must come from the input and not from the size check. The buffer also has to stay
        // untouched on every rejection.
        std::array<uint32_t, 32> buffer;
        buffer.fill(kFill);
        EXPECT_EQ(Query(row.type, row.info, buffer.data(), sizeof buffer), row.result) << row.type;
        for (uint32_t word : buffer)
            ASSERT_EQ(word, kFill) << row.type;
    }
    // Render-target formats of the other known GUIDs.
    uint32_t format = 0;
    // The render-target format query accepts any known video GUID, not only the decode ones: the
    // deinterlace container and the bob processor both answer with YUY2.
    ASSERT_EQ(QueryInto(D3DDDICAPS_GETDECODERTFORMATS, &container, &format), S_OK);
    EXPECT_EQ(format, kYuy2);
    ASSERT_EQ(QueryInto(D3DDDICAPS_GETDECODERTFORMATS, &bob, &format), S_OK);
    EXPECT_EQ(format, kYuy2);
    // Known GUIDs form a wider set than decode and processor GUIDs: the ProcAmp control device is
    // known but is no decoder, and a decode GUID is not a processor. A null pointer counts as
    // unknown.
    EXPECT_TRUE(IsKnownVideoGuid(&DXVA_ProcAmpControlDevice));
    EXPECT_FALSE(IsDecodeGuid(&DXVA_ProcAmpControlDevice));
    EXPECT_FALSE(IsVideoProcessorGuid(&mpeg2));
    EXPECT_FALSE(IsKnownVideoGuid(nullptr));
}

TEST_F(CapsTest, ColourHelpers) {
    const uint8_t source[4] = {1, 2, 3, 4};
    // The fifth byte is a guard that shows the copy stops after four.
    uint8_t destination[5] = {9, 9, 9, 9, 9};
    CopyColor4(destination, source);
    EXPECT_EQ(std::memcmp(destination, source, 4), 0);
    EXPECT_EQ(destination[4], 9);
    // Packing keeps the high byte of each component and cuts off the low one without rounding:
    // 0x12FF becomes 0x12, not 0x13, and 0x0080 becomes 0. The order of the components stays the
    // same.
    const uint16_t wide[4] = {0x12FF, 0xAB00, 0x0080, 0xFFFF};
    uint8_t packed[4]{};
    PackAyuv16To8(packed, wide);
    EXPECT_EQ(packed[0], 0x12);
    EXPECT_EQ(packed[1], 0xAB);
    EXPECT_EQ(packed[2], 0x00);
    EXPECT_EQ(packed[3], 0xFF);
}

} // namespace
