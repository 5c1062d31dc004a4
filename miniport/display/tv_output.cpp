// The TV and HDTV encoder: the TV slots of the operations table (type and HDTV format, output selection,
// overscan, flicker, sharpness and picture controls through the emulated BIOS's TV controls 0x4F14/xx07), the
// allowed picture-position ranges per chip, the position registers, and the video-parameters interface.
// Levels and positions come from the registry and from requesters: each is bounded before it indexes a table.
#include <algorithm>
#include <array>
#include <cstring>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"

namespace {

constexpr ULONG kTvOutputBadAnswer = 87;

// The TV controls: function 0x4F14 with these subfunctions; DL of the packet is the request byte.
constexpr ULONG kTvOutputFnOem = 0x4F14;
constexpr ULONG kTvSetOutput = 0x0007;
constexpr ULONG kTvGetOutput = 0x0107;
constexpr ULONG kTvContrast = 0x0307;
constexpr ULONG kTvBrightness = 0x0607;
constexpr ULONG kTvFlicker = 0x0707;
constexpr ULONG kTvSharpness = 0x0807;
constexpr ULONG kTvPicture = 0x0907;
constexpr ULONG kTvOverscan = 0x0A07;
constexpr ULONG kTvLumaChroma = 0x0C07;
constexpr ULONG kRequestMaximum = 2;
constexpr ULONG kRequestAsk = 0x100; // the overscan reads set DH bit 0
constexpr ULONG kSetOutputEdx = 15;
constexpr ULONG kHdtvOutputBit = 0x400;

// Kinds of the settings loads.
constexpr ULONG kLoadCurrent = 1;
constexpr ULONG kLoadMaximum = 2;
constexpr ULONG kLoadDefault = 3;

// Resolutions, width << 16 | height.
constexpr ULONG k640x480 = 0x28001E0;
constexpr ULONG kTvOutput720x480 = 0x2D001E0;
constexpr ULONG kTvOutput720x540 = 0x2D0021C;
constexpr ULONG k800x600 = 0x3200258;
constexpr ULONG k1024x768 = 0x4000300;
constexpr ULONG k928x704 = 0x3A002C0;
constexpr ULONG kNarrowTvWidth = 720;

// TV types (the record's) and the TV type word's low byte (as seen from outside).
constexpr ULONG kNtscJ = 0, kNtscM = 1, kPal = 2, kPalSecond = 3;
constexpr std::array<ULONG, 4> kTypeFromWord = {kNtscM, kPal, kNtscJ, kPalSecond}; // word 1-4
constexpr std::array<ULONG, 4> kWordFromType = {3, 1, 2, 4};                       // type 0-3
// HDTV format codes (word high byte 1-5).
constexpr ULONG kHdtvFormatStep = 16;
constexpr ULONG kHdtvFormatCount = 5;

// Standard masks of slot 9.
constexpr ULONG kStandardsFirstBios = 0x31FF;
constexpr ULONG kStandards = 0x1FF;

// The view flag of scaled TV outputs and the controller device mask of the HDTV.
constexpr ULONG kTvOutputViewFlagScaledTv = 0x20000;

// Registers of the TV position.
constexpr UCHAR kSrHdtvPosition = 0x5D; // bits 0-3 controller 0, 4-7 controller 1 (CR2A bit 0 set)
constexpr UCHAR kSrEncoderIndexSelect = 0x70;
constexpr UCHAR kSrEncoderIndex = 0x7D;
constexpr UCHAR kSrEncoderWidth = 0x7E;
constexpr UCHAR kSrVerticalPosition = 0x89;
constexpr UCHAR kSrHorizontalPosition = 0x8A;
constexpr UCHAR kSrEncoderMode = 0x94;
constexpr UCHAR kSrHdtvVertical = 0xA0;
constexpr UCHAR kSrHorizontalHigh = 0xAB;
constexpr UCHAR kCrControllerSelect = 0x2A;
constexpr UCHAR kSr70IndexFromSr7D = 0x02;
constexpr UCHAR kSrAbHorizontalBit8 = 0x40;
constexpr UCHAR kSr94Narrow = 0x10;
constexpr UCHAR kCr2aSecond = 0x01;

// Overscan levels index six-row tables; a level from outside above the last row reads as the last row.
constexpr ULONG kMaxLevel = 5;
constexpr ULONG kDefaultIndex = 5;

using Triple = std::array<ULONG, 3>;
using Table8 = std::array<Triple, 8>;
using Table6 = std::array<Triple, 6>;

// Horizontal and vertical position ranges (minimum, default, maximum) by overscan level.
constexpr Table8 kA = {{{244, 255, 255},
                        {240, 255, 255},
                        {240, 255, 255},
                        {232, 255, 255},
                        {204, 230, 248},
                        {192, 207, 224},
                        {192, 207, 224},
                        {0, 0, 0}}};
constexpr Table8 kB = {
    {{45, 50, 51}, {35, 40, 40}, {26, 32, 36}, {19, 28, 29}, {22, 26, 31}, {6, 8, 8}, {22, 26, 31}, {0, 0, 0}}};
constexpr Table8 kC = {{{224, 250, 255},
                        {218, 239, 255},
                        {208, 224, 255},
                        {184, 212, 250},
                        {160, 180, 208},
                        {138, 152, 166},
                        {138, 152, 166},
                        {0, 0, 0}}};
constexpr Table8 kD = {
    {{62, 67, 72}, {56, 61, 66}, {52, 57, 62}, {50, 55, 60}, {48, 53, 58}, {39, 44, 49}, {39, 44, 49}, {0, 0, 0}}};
constexpr Table8 kE = {
    {{37, 42, 47}, {32, 37, 42}, {27, 32, 37}, {24, 29, 34}, {23, 28, 33}, {15, 17, 19}, {24, 29, 34}, {0, 0, 0}}};
constexpr Table8 kF = {{{208, 248, 255},
                        {192, 230, 255},
                        {180, 208, 240},
                        {163, 192, 224},
                        {154, 177, 192},
                        {128, 143, 160},
                        {128, 143, 160},
                        {0, 0, 0}}};
constexpr Table8 kX = {
    {{45, 50, 55}, {35, 40, 45}, {27, 32, 37}, {23, 28, 33}, {21, 26, 31}, {6, 8, 10}, {21, 26, 31}, {0, 0, 0}}};
constexpr Table6 kG1 = {
    {{170, 250, 330}, {170, 242, 314}, {170, 234, 298}, {170, 226, 282}, {170, 218, 266}, {170, 210, 250}}};
constexpr Table6 kG2 = {
    {{208, 288, 368}, {208, 280, 352}, {208, 272, 336}, {208, 264, 320}, {208, 256, 304}, {208, 248, 288}}};
constexpr Table6 kG3 = {
    {{109, 184, 259}, {109, 176, 243}, {109, 168, 227}, {109, 160, 211}, {109, 152, 195}, {109, 141, 173}}};
constexpr Table6 kG4 = {
    {{128, 210, 292}, {128, 202, 276}, {128, 194, 260}, {128, 184, 240}, {128, 176, 224}, {128, 168, 208}}};
constexpr Table6 kG5 = {
    {{157, 248, 339}, {157, 240, 323}, {157, 232, 307}, {157, 224, 291}, {157, 212, 267}, {157, 200, 243}}};
constexpr Table6 kG6 = {
    {{128, 202, 276}, {128, 194, 260}, {128, 184, 240}, {128, 176, 224}, {128, 168, 208}, {128, 160, 192}}};
constexpr Table6 kW1 = {{{45, 50, 50}, {35, 40, 39}, {26, 32, 35}, {19, 28, 29}, {22, 26, 30}, {5, 6, 7}}};
constexpr Table6 kW2 = {{{64, 66, 80}, {59, 64, 80}, {42, 47, 54}, {33, 41, 47}, {29, 39, 47}, {24, 36, 47}}};
constexpr Table6 kW4 = {{{54, 58, 70}, {51, 56, 67}, {33, 44, 52}, {33, 38, 47}, {30, 38, 44}, {27, 37, 41}}};
constexpr Table6 kW5 = {{{34, 35, 39}, {31, 34, 39}, {27, 31, 32}, {0, 0, 0}, {62, 67, 72}, {56, 61, 66}}};
constexpr Table6 kW6 = {{{36, 42, 56}, {30, 37, 51}, {24, 32, 40}, {16, 29, 34}, {16, 28, 32}, {0, 17, 21}}};

// The HDTV horizontal range per format code: families 9 and 11, then the others (flag: range flag set).
struct HdtvRange {
    ULONG code;
    Triple biosFamilies;
    Triple others;
    ULONG othersFlag;
};
constexpr std::array<HdtvRange, 5> kHdtvRanges = {{
    {0, {137, 231, 246}, {0, 7, 15}, 1},
    {16, {207, 233, 255}, {224, 231, 255}, 0},
    {32, {0, 52, 111}, {0, 7, 15}, 1}, // family 9 has its own row, below
    {48, {96, 119, 132}, {2, 7, 15}, 1},
    {64, {112, 136, 160}, {128, 136, 159}, 0},
}};
constexpr Triple kHdtv32Family9 = {0, 41, 65};

// Video-parameters values.
constexpr ULONG kPercent = 100;
constexpr ULONG kFlickerScale = 1000;
constexpr ULONG kFlickerSteps = 7;
constexpr ULONG kFlickerOnThreshold = 500;
constexpr ULONG kGraphicsFlickerLevel = 7;
constexpr ULONG kGraphicsOverscanLevel = 5;
constexpr std::array<ULONG, 5> kOverscanValues = {800, 833, 875, 900, 916}; // levels 0-4, above 1000
constexpr ULONG kOverscanFull = 1000;
constexpr ULONG kStandardNtscM = 1, kStandardNtscJ = 2, kStandardPal = 4;
constexpr ULONG kNoTvStandard = 0x8000;
constexpr ULONG kAvailableModes = 3;
constexpr ULONG kDefaultTvStandards = 0x8007;
constexpr ULONG kModeOff = 0, kModeGraphics = 1, kModePlayback = 2;
constexpr ULONG kRequestTv = 0x4, kRequestHdtv = 0x40; // the device-switch request's bits
constexpr ULONG kTvOutputSwitchDevices = 0x232404;
constexpr ULONG kTvOutputDefaultRefresh = 60;
constexpr ULONG kTvSettingsWord = 15;
constexpr ULONG kHdtvSettingsWord = 0x7C000;
constexpr ULONG kTvLevelCount = 256;

HW_DEVICE_EXTENSION* TvOutputHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}
DEVICE_SETTINGS_RECORD& TvRecord(VIEW_EXTENSION* view) {
    return TvOutputHw(view)->DeviceSettings[DEVICE_SETTINGS_TV];
}
DEVICE_SETTINGS_RECORD& HdtvRecord(VIEW_EXTENSION* view) {
    return TvOutputHw(view)->DeviceSettings[DEVICE_SETTINGS_HDTV];
}
ULONG TvOutputWidth(ULONG resolution) {
    return resolution >> 16;
}
bool IsPal(ULONG tvType) {
    return tvType == kPal || tvType == kPalSecond;
}
ULONG Level(ULONG level) {
    return std::min(level, kMaxLevel);
}

// One TV control: the packet answered in *out. 0, 87 for an answer other than 0x004F, or the gate's result.
ULONG TvControl(VIEW_EXTENSION* view, ULONG subfunction, ULONG ecx, ULONG edx, CBIOS_REG_PACKET* out = nullptr,
                ULONG esi = 0) {
    CBIOS_REG_PACKET p{};
    p.Eax = kTvOutputFnOem;
    p.Ebx = subfunction;
    p.Ecx = ecx;
    p.Edx = edx;
    p.Esi = esi;
    const ULONG gate = CallCbios(view, &p);
    if (out)
        *out = p;
    if (gate != 0)
        return gate;
    return (p.Eax & 0xFFFF) == CBIOS_SUCCESS ? 0 : kTvOutputBadAnswer;
}

UCHAR TvOutputReadSr(VIEW_EXTENSION* view, UCHAR index) {
    return ReadIndexedRegisterPlain(view, REGISTER_CLASS_SR, index);
}
void TvOutputWriteSr(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    WriteIndexedRegister(view, REGISTER_CLASS_SR, index, value);
}
void TvOutputWriteSrBit(VIEW_EXTENSION* view, UCHAR index, UCHAR bit, bool on) {
    const UCHAR old = TvOutputReadSr(view, index);
    TvOutputWriteSr(view, index, static_cast<UCHAR>(on ? (old | bit) : (old & ~bit)));
}
// Index and data in one 16-bit write of the sequencer's index port.
void TvOutputWriteSrWord(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    HW_DEVICE_EXTENSION* hw = TvOutputHw(view);
    hw->PortIoOps.pfnWritePortUshort(static_cast<USHORT*>(VgaRegisterAddress(hw, VGA_PORT_SR_INDEX)),
                                     IndexDataWord(index, value));
}
UCHAR TvOutputReadCr(VIEW_EXTENSION* view, UCHAR index) {
    return ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, index);
}
void TvOutputWriteCr(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    WriteIndexedRegister(view, REGISTER_CLASS_CR, index, value);
}

void SetRange(DEVICE_SETTINGS_RECORD& r, const Triple& h, const Triple& v) {
    r.PositionRange = {h[0], h[1], h[2], v[0], v[1], v[2]};
}

// The TV ranges of chip family 11 (levels h and v from the record).
void FirstBiosTvRanges(DEVICE_SETTINGS_RECORD& tv) {
    const ULONG h = Level(tv.Contraction.HorizontalLevel), v = Level(tv.Contraction.VerticalLevel);
    const ULONG res = tv.Resolution;
    if (IsPal(tv.TvType)) {
        if (res == kTvOutput720x540)
            SetRange(tv, {192, 223, 231}, {20, 22, 23});
        else if (res == k800x600)
            SetRange(tv, kG1[h], kW1[v]);
        else if (res == k1024x768)
            SetRange(tv, kG2[h], kW2[v]);
        else
            SetRange(tv, kG3[h], kD[v]);
    } else {
        if (res == kTvOutput720x480)
            SetRange(tv, {106, 128, 144}, {16, 32, 36});
        else if (res == k800x600)
            SetRange(tv, kG4[h], kW4[v]);
        else if (res == k1024x768)
            SetRange(tv, kG5[h], kW5[v]);
        else
            SetRange(tv, kG6[h], kW6[v]);
    }
}

// Whether the HDTV is on the second display controller and the first drives something else.
bool HdtvOnSecondControllerAlone(VIEW_EXTENSION* view) {
    const HW_DEVICE_EXTENSION* hw = TvOutputHw(view);
    return !(hw->ControllerRecords[0].Devices & DEVICE_HDTV) && hw->ControllerRecords[1].Devices == DEVICE_HDTV;
}

// Where the HDTV's horizontal position lives for this chip and format.
enum class HdtvPositionRegister { None, Sr8A, Sr5DLow, Sr5DHigh };
HdtvPositionRegister HdtvRegister(VIEW_EXTENSION* view) {
    if (IsBiosEngineFamily(view->ChipFamily))
        return HdtvPositionRegister::Sr8A;
    switch (HdtvRecord(view).HdtvFormatCode) {
        case 0:
        case 32:
        case 48:
            return HdtvOnSecondControllerAlone(view) ? HdtvPositionRegister::Sr5DHigh : HdtvPositionRegister::Sr5DLow;
        case 16:
        case 64:
            return HdtvPositionRegister::Sr8A;
        default:
            return HdtvPositionRegister::None;
    }
}

// SR5D with CR2A bit 0 set for the access (the second controller's nibble), CR2A restored afterwards.
template <typename Access> void WithSecondController(VIEW_EXTENSION* view, Access access) {
    const UCHAR saved = TvOutputReadCr(view, kCrControllerSelect);
    TvOutputWriteCr(view, kCrControllerSelect, static_cast<UCHAR>(saved | kCr2aSecond));
    access();
    TvOutputWriteCr(view, kCrControllerSelect, saved);
}

ULONG OverscanValue(ULONG level) {
    return level < kOverscanValues.size() ? kOverscanValues[level] : kOverscanFull;
}
ULONG OverscanLevel(ULONG value) {
    for (ULONG level = 0; level < kOverscanValues.size(); ++level)
        if (value <= kOverscanValues[level])
            return level;
    return kMaxLevel;
}
ULONG TvStandardOfType(ULONG tvType) {
    return tvType == kPal ? kStandardPal : tvType == kNtscJ ? kStandardNtscJ : kStandardNtscM;
}

// The device switch of the video parameters: the private device-switch request with kernel buffers of its own.
ULONG TvOutputSwitchDevices(VIEW_EXTENSION* view, ULONG requestBits) {
    ULONG in = requestBits, out = 0, status = 0;
    STATUS_BLOCK block{};
    VIDEO_REQUEST_PACKET packet{kTvOutputSwitchDevices, &block, &in, sizeof in, &out, sizeof out};
    DispatchPrivateVideoRequest(view, &packet, &status);
    return status;
}
ULONG ActiveRequestBits(VIEW_EXTENSION* view) {
    return DeviceMaskToRequestBits(view, TvOutputHw(view)->ActiveDevices);
}

// The presets of the two TV modes: flicker and overscan saved and applied.
ULONG ApplyTvModePreset(VIEW_EXTENSION* view, ULONG mode) {
    DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    const bool playback = (mode & kModePlayback) != 0;
    if (!playback && (mode & kModeGraphics) == 0)
        return 0;
    tv.FlickerEnable = playback ? 0 : 1;
    tv.FlickerLevel = playback ? 0 : kGraphicsFlickerLevel;
    if (ULONG r = TvSaveFlickerFilter(view))
        return r;
    const ULONG level = playback ? 0 : kGraphicsOverscanLevel;
    tv.Contraction.HorizontalLevel = level;
    tv.Contraction.VerticalLevel = level;
    tv.OverscanEnable = 1;
    return TvSetContractionFactor(view, &tv);
}

// Brightness or contrast: a percentage of the encoder's maximum, below the maximum.
ULONG SavePictureLevel(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record, ULONG subfunction, ULONG percent) {
    ULONG maximum = 0;
    if (ULONG r = TvLoadColorControls(view, record, subfunction, kLoadMaximum, &maximum))
        return r;
    ULONG level = 0;
    if (maximum != 0) {
        const ULONGLONG scaled = ULONGLONG(std::min(percent, kPercent)) * maximum / kPercent;
        level = static_cast<ULONG>(std::min<ULONGLONG>(scaled, maximum - 1));
    }
    return TvSaveColorControls(view, record, subfunction, level);
}
ULONG LoadPicturePercent(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record, ULONG subfunction, ULONG* percent) {
    ULONG maximum = 0, current = 0;
    if (ULONG r = TvLoadColorControls(view, record, subfunction, kLoadMaximum, &maximum))
        return r;
    if (ULONG r = TvLoadColorControls(view, record, subfunction, kLoadCurrent, &current))
        return r;
    *percent = maximum == 0 ? 0 : static_cast<ULONG>(ULONGLONG(current) * kPercent / maximum);
    return 0;
}

} // namespace

// ---------------------------------------------------------------- slots 7-16

ULONG SetTvType(VIEW_EXTENSION* view, ULONG tvType) {
    const ULONG low = tvType & 0xFF, high = (tvType >> 8) & 0xFF;
    if (low == 0) {
        if (high < 1 || high > kHdtvFormatCount)
            return kTvOutputBadAnswer;
        HdtvRecord(view).HdtvFormatCode = (high - 1) * kHdtvFormatStep;
        return 0;
    }
    if (low > kTypeFromWord.size())
        return kTvOutputBadAnswer;
    TvRecord(view).TvType = kTypeFromWord[low - 1];
    return 0;
}

ULONG GetTvType(VIEW_EXTENSION* view) {
    const ULONG type = TvRecord(view).TvType;
    ULONG word = type < kWordFromType.size() ? kWordFromType[type] : 0;
    const ULONG code = HdtvRecord(view).HdtvFormatCode;
    if (code % kHdtvFormatStep == 0 && code / kHdtvFormatStep < kHdtvFormatCount)
        word += 256 * (code / kHdtvFormatStep + 1);
    return word;
}

void GetTvStandardMask(VIEW_EXTENSION* view, ULONG* mask) {
    *mask = view->ChipFamily == CHIP_FAMILY_FIRST_BIOS ? kStandardsFirstBios : kStandards;
}

void ProgramTvEncoder(VIEW_EXTENSION* view) {
    DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    tv.RangeFlag = 0;
    if (view->ChipFamily == CHIP_FAMILY_FIRST_BIOS) {
        FirstBiosTvRanges(tv);
        return;
    }
    ULONG v = kDefaultIndex;
    if (TvOutputReadSr(view, kSrEncoderIndexSelect) & kSr70IndexFromSr7D)
        v = TvOutputReadSr(view, kSrEncoderIndex) & 0x7;
    const ULONG res = tv.Resolution;
    if (IsPal(tv.TvType)) {
        if (res == kTvOutput720x540)
            SetRange(tv, {192, 223, 235}, {16, 24, 24});
        else if (res == k800x600)
            SetRange(tv, {192, 207, 224}, kB[v]);
        else if (res == k1024x768)
            SetRange(tv, {224, 246, 255}, {22, 34, 42});
        else if (res == k928x704)
            SetRange(tv, {224, 253, 255}, {22, 45, 47});
        else
            SetRange(tv, {138, 152, 166}, kD[v]);
    } else {
        if (res == kTvOutput720x480)
            SetRange(tv, {106, 128, 144}, {16, 32, 36});
        else if (res == k800x600)
            SetRange(tv, {143, 170, 197}, {21, 32, 48});
        else if (res == k1024x768)
            SetRange(tv, {181, 201, 223}, {30, 31, 42});
        else if (res == k928x704)
            SetRange(tv, {224, 248, 255}, {30, 40, 42});
        else
            SetRange(tv, {154, 177, 187}, kE[v]);
    }
}

void ProgramTvEncoderBasic(VIEW_EXTENSION* view) {
    DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    tv.RangeFlag = 0;
    const ULONG h = Level(tv.Contraction.HorizontalLevel), v = Level(tv.Contraction.VerticalLevel);
    if (IsPal(tv.TvType) && tv.Resolution == k800x600)
        SetRange(tv, kA[h], kX[v]);
    else if (IsPal(tv.TvType))
        SetRange(tv, kC[h], kD[v]);
    else
        SetRange(tv, kF[h], kE[v]);
}

void SelectTvTimingParameters(VIEW_EXTENSION* view) {
    DEVICE_SETTINGS_RECORD& hdtv = HdtvRecord(view);
    hdtv.RangeFlag = 0;
    TV_POSITION_RANGE& range = hdtv.PositionRange;
    range.VerticalMinimum = range.VerticalDefault = range.VerticalMaximum = 0;
    const bool biosFamily = IsBiosEngineFamily(view->ChipFamily);
    for (const HdtvRange& row : kHdtvRanges) {
        if (row.code != hdtv.HdtvFormatCode)
            continue;
        Triple h = biosFamily ? row.biosFamilies : row.others;
        if (row.code == 32 && view->ChipFamily == CHIP_FAMILY_SECOND_BIOS)
            h = kHdtv32Family9;
        range.HorizontalMinimum = h[0];
        range.HorizontalDefault = h[1];
        range.HorizontalMaximum = h[2];
        if (!biosFamily)
            hdtv.RangeFlag = row.othersFlag;
    }
    if (hdtv.HorizontalPosition < range.HorizontalMinimum || hdtv.HorizontalPosition > range.HorizontalMaximum)
        hdtv.HorizontalPosition = range.HorizontalDefault;
    if (hdtv.VerticalPosition < range.VerticalMinimum || hdtv.VerticalPosition > range.VerticalMaximum)
        hdtv.VerticalPosition = range.VerticalDefault;
}

ULONG SaveTvEncoderRegisters(VIEW_EXTENSION* view) {
    DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    tv.HorizontalPosition = TvOutputReadSr(view, kSrHorizontalPosition);
    tv.VerticalPosition = TvOutputReadSr(view, kSrVerticalPosition);
    return tv.HorizontalPosition << 8 | tv.VerticalPosition;
}

void RestoreTvEncoderRegisters(VIEW_EXTENSION* view) {
    const DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    TvOutputWriteSrWord(view, kSrHorizontalPosition, static_cast<UCHAR>(tv.HorizontalPosition));
    TvOutputWriteSrWord(view, kSrVerticalPosition, static_cast<UCHAR>(tv.VerticalPosition));
    if (view->ChipFamily != CHIP_FAMILY_FIRST_BIOS)
        return;
    TvOutputWriteSrBit(view, kSrHorizontalHigh, kSrAbHorizontalBit8, (tv.HorizontalPosition >> 8) & 1);
    // The encoder's width word for the larger modes; 800 x 600 on the NTSC types also narrows the encoder.
    UCHAR width = 0;
    bool narrow = false;
    if (tv.TvType == kPal) {
        width = tv.Resolution == k1024x768 ? 63 : 0;
    } else if (tv.TvType == kNtscM || tv.TvType == kNtscJ) {
        if (tv.Resolution == k1024x768) {
            width = 47;
        } else if (tv.Resolution == k800x600) {
            width = 31;
            narrow = true;
        }
    }
    if (width != 0)
        TvOutputWriteSr(view, kSrEncoderWidth, width);
    TvOutputWriteSrBit(view, kSrEncoderMode, kSr94Narrow, narrow);
}

ULONG SaveTvSequencerState(VIEW_EXTENSION* view) {
    DEVICE_SETTINGS_RECORD& hdtv = HdtvRecord(view);
    const HdtvPositionRegister where = HdtvRegister(view);
    switch (where) {
        case HdtvPositionRegister::Sr8A:
            hdtv.HorizontalPosition = TvOutputReadSr(view, kSrHorizontalPosition);
            break;
        case HdtvPositionRegister::Sr5DLow:
            hdtv.HorizontalPosition = TvOutputReadSr(view, kSrHdtvPosition) & 0x0F;
            break;
        case HdtvPositionRegister::Sr5DHigh:
            WithSecondController(
                view, [&] { hdtv.HorizontalPosition = (TvOutputReadSr(view, kSrHdtvPosition) >> 4) & 0x0F; });
            break;
        case HdtvPositionRegister::None:
            break;
    }
    if (where != HdtvPositionRegister::None)
        hdtv.VerticalPosition = TvOutputReadSr(view, kSrHdtvVertical) & 0x3F;
    return hdtv.HorizontalPosition << 8 | hdtv.VerticalPosition;
}

void RestoreTvSequencerState(VIEW_EXTENSION* view) {
    const DEVICE_SETTINGS_RECORD& hdtv = HdtvRecord(view);
    const UCHAR h = static_cast<UCHAR>(hdtv.HorizontalPosition);
    switch (HdtvRegister(view)) {
        case HdtvPositionRegister::Sr8A:
            TvOutputWriteSr(view, kSrHorizontalPosition, h);
            break;
        case HdtvPositionRegister::Sr5DLow:
            TvOutputWriteSr(view, kSrHdtvPosition,
                            static_cast<UCHAR>((TvOutputReadSr(view, kSrHdtvPosition) & 0xF0) | (h & 0x0F)));
            break;
        case HdtvPositionRegister::Sr5DHigh:
            WithSecondController(view, [&] {
                TvOutputWriteSr(view, kSrHdtvPosition,
                                static_cast<UCHAR>((TvOutputReadSr(view, kSrHdtvPosition) & 0x0F) | (h & 0x0F) << 4));
            });
            break;
        case HdtvPositionRegister::None:
            break;
    }
}

// ---------------------------------------------------------------- slots 18 and 19: video parameters

ULONG GetVideoParameters(VIEW_EXTENSION* view, ULONG /*unused*/, VIDEOPARAMETERS* vp) {
    HW_DEVICE_EXTENSION* hw = TvOutputHw(view);
    vp->dwFlags = 0;
    if (!(hw->SupportedDevices & (DEVICE_TV | DEVICE_HDTV))) {
        vp->dwTVStandard = kNoTvStandard;
        vp->dwAvailableTVStandard = kNoTvStandard;
        return 0;
    }
    DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    const bool tvActive = hw->ActiveDevices & DEVICE_TV, hdtvActive = hw->ActiveDevices & DEVICE_HDTV;
    if (!tvActive && !hdtvActive) {
        vp->dwFlags = VP_FLAGS_TV_MODE | VP_FLAGS_TV_STANDARD;
        vp->dwMode = kModeOff;
        vp->dwAvailableModes = kAvailableModes;
        vp->dwAvailableTVStandard = hw->VideoParametersAvailableTvStandard;
        vp->dwTVStandard = TvStandardOfType(tv.TvType);
        return 0;
    }
    const bool hdtv = hdtvActive && !tvActive;
    DEVICE_SETTINGS_RECORD* record = hdtv ? &HdtvRecord(view) : &tv;

    vp->dwFlags |= VP_FLAGS_TV_MODE;
    vp->dwAvailableModes = hdtv ? 1 : kAvailableModes;
    vp->dwMode = hdtv ? 1 : tv.FlickerEnable ? kModeGraphics : kModePlayback;

    vp->dwFlags |= VP_FLAGS_TV_STANDARD;
    vp->dwAvailableTVStandard = hdtv ? 1 : hw->VideoParametersAvailableTvStandard;
    vp->dwTVStandard = hdtv ? 1 : TvStandardOfType(tv.TvType);

    vp->dwFlags |= VP_FLAGS_MAX_UNSCALED;
    const ULONG modeResolution = view->CurrentMode.Request.Width << 16 | view->CurrentMode.Request.Height;
    if (hdtv) {
        vp->dwMaxUnscaledX = record->Resolution >> 16;
        vp->dwMaxUnscaledY = record->Resolution & 0xFFFF;
    } else if (modeResolution == k1024x768) {
        vp->dwMaxUnscaledX = 1024;
        vp->dwMaxUnscaledY = 768;
    } else if (tv.TvType == kPal) {
        vp->dwMaxUnscaledX = 800;
        vp->dwMaxUnscaledY = 600;
    } else {
        vp->dwMaxUnscaledX = 640;
        vp->dwMaxUnscaledY = 480;
    }

    if (ULONG r = LoadPicturePercent(view, record, kTvBrightness, &vp->dwBrightness))
        return r;
    vp->dwFlags |= VP_FLAGS_BRIGHTNESS;
    if (ULONG r = LoadPicturePercent(view, record, kTvContrast, &vp->dwContrast))
        return r;
    vp->dwFlags |= VP_FLAGS_CONTRAST;

    if (hdtv) {
        vp->dwFlags &= ~VP_FLAGS_FLICKER;
    } else {
        vp->dwFlags |= VP_FLAGS_FLICKER;
        if (!tv.FlickerEnable)
            vp->dwFlickerFilter = 0;
        else if (tv.FlickerMaximum > 1)
            vp->dwFlickerFilter =
                static_cast<ULONG>(ULONGLONG(tv.FlickerLevel) * kFlickerScale / (tv.FlickerMaximum - 1));
        else
            vp->dwFlickerFilter = kFlickerScale;
    }

    if (!hdtv && modeResolution != k1024x768 && modeResolution != k800x600) {
        if (ULONG r = TvLoadContractionFactor(view, &tv))
            return r;
        vp->dwFlags |= VP_FLAGS_OVERSCAN;
        vp->dwOverScanX = OverscanValue(tv.Contraction.HorizontalLevel);
        vp->dwOverScanY = OverscanValue(tv.Contraction.VerticalLevel);
    } else {
        vp->dwFlags &= ~VP_FLAGS_OVERSCAN;
        vp->dwOverScanX = vp->dwOverScanY = 0;
    }

    if (hdtv) {
        vp->dwFlags &= ~VP_FLAGS_POSITION;
    } else {
        vp->dwFlags |= VP_FLAGS_POSITION;
        vp->dwPositionX = tv.HorizontalPosition;
        vp->dwPositionY = tv.VerticalPosition;
    }
    return 0;
}

ULONG SetVideoParameters(VIEW_EXTENSION* view, VIDEOPARAMETERS* vp, ULONG length) {
    if (length < VIDEOPARAMETERS_BYTES)
        return ERROR_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = TvOutputHw(view);
    DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    const ULONG flags = vp->dwFlags;
    bool tvActive = hw->ActiveDevices & DEVICE_TV;
    bool hdtvActive = hw->ActiveDevices & DEVICE_HDTV;

    // 1. TV mode: the device switch and the presets of the mode.
    if (flags & VP_FLAGS_TV_MODE) {
        const ULONG mode = vp->dwMode;
        if (tvActive) {
            if (mode == kModeOff)
                return TvOutputSwitchDevices(view, ActiveRequestBits(view) & ~kRequestTv);
            if (ULONG r = ApplyTvModePreset(view, mode))
                return r;
        } else if (hdtvActive) {
            if (mode == kModeOff)
                return TvOutputSwitchDevices(view, ActiveRequestBits(view) & ~kRequestHdtv);
        } else {
            if (mode == kModeOff)
                return 0;
            if (hw->DetectedDevices & DEVICE_TV) {
                if (ULONG r = TvOutputSwitchDevices(view, ActiveRequestBits(view) | kRequestTv))
                    return r;
                if (ULONG r = ApplyTvModePreset(view, mode))
                    return r;
            } else if (hw->DetectedDevices & DEVICE_HDTV) {
                if (ULONG r = TvOutputSwitchDevices(view, ActiveRequestBits(view) | kRequestHdtv))
                    return r;
            }
        }
        tvActive = hw->ActiveDevices & DEVICE_TV;
        hdtvActive = hw->ActiveDevices & DEVICE_HDTV;
    }
    DEVICE_SETTINGS_RECORD* record = (hdtvActive && !tvActive) ? &HdtvRecord(view) : &tv;

    // 2. TV standard.
    if (flags & VP_FLAGS_TV_STANDARD) {
        if (tvActive) {
            const ULONG standard = vp->dwTVStandard;
            tv.TvType = standard == kStandardNtscJ ? kNtscJ : standard == kStandardPal ? kPal : kNtscM;
            if (ULONG r = TvSaveStandard(view, &tv))
                return r;
        } else if (hdtvActive) {
            return 0;
        }
    }
    // 3, 4. Brightness and contrast.
    if (flags & VP_FLAGS_BRIGHTNESS)
        if (ULONG r = SavePictureLevel(view, record, kTvBrightness, vp->dwBrightness))
            return r;
    if (flags & VP_FLAGS_CONTRAST)
        if (ULONG r = SavePictureLevel(view, record, kTvContrast, vp->dwContrast))
            return r;
    // 5. Flicker filter: 0-1000 onto the encoder's levels.
    if ((flags & VP_FLAGS_FLICKER) && tvActive) {
        const ULONG flicker = std::min(vp->dwFlickerFilter, kFlickerScale);
        const ULONG level = flicker * kFlickerSteps / kFlickerScale;
        if (tv.FlickerMaximum == 0) {
            tv.FlickerEnable = flicker >= kFlickerOnThreshold ? 1 : 0;
            tv.FlickerLevel = 0;
        } else {
            tv.FlickerEnable = level != 0 ? 1 : 0;
            tv.FlickerLevel = level;
        }
        if (ULONG r = TvSaveFlickerFilter(view))
            return r;
    }
    // 6. Overscan: the per-mille values onto the contraction levels.
    if ((flags & VP_FLAGS_OVERSCAN) && tvActive) {
        tv.Contraction.HorizontalLevel = OverscanLevel(vp->dwOverScanX);
        tv.Contraction.VerticalLevel = OverscanLevel(vp->dwOverScanY);
        tv.OverscanEnable = 0;
        if (ULONG r = TvSetContractionFactor(view, &tv))
            return r;
    }
    // 7. Position, only inside both ranges.
    if (flags & VP_FLAGS_POSITION) {
        const TV_POSITION_RANGE& range = record->PositionRange;
        const ULONG x = vp->dwPositionX, y = vp->dwPositionY;
        if (x >= range.HorizontalMinimum && x <= range.HorizontalMaximum && y >= range.VerticalMinimum &&
            y <= range.VerticalMaximum) {
            record->HorizontalPosition = x;
            record->VerticalPosition = y;
            if (ULONG r = TvSetPosition(view, record))
                return r;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- slots 29-51

ULONG GetTvOverscan(VIEW_EXTENSION* view, UCHAR request, ULONG kind) {
    DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    if (kind != DEVICE_SETTINGS_TV || TvOutputWidth(tv.Resolution) == kNarrowTvWidth)
        return 0;
    CBIOS_REG_PACKET p;
    const ULONG r = TvControl(view, kTvOverscan, 0, request | kRequestAsk, &p);
    if (r == 0) {
        tv.Contraction.HorizontalLevel = p.Ecx & 0xFF;
        tv.Contraction.VerticalLevel = (p.Ecx >> 8) & 0xFF;
    }
    return r;
}

ULONG GetTvOverscanFlag(VIEW_EXTENSION* view, UCHAR request) {
    CBIOS_REG_PACKET p;
    const ULONG r = TvControl(view, kTvOverscan, 0, request | kRequestAsk, &p);
    if (r == 0)
        TvRecord(view).OverscanEnable = (p.Edx >> 8) & 1;
    return r;
}

ULONG SetTvOutput(VIEW_EXTENSION* view, PVOID deviceRecord) {
    const auto* record = static_cast<const DEVICE_SETTINGS_RECORD*>(deviceRecord);
    const ULONG ecx = record->Kind == DEVICE_SETTINGS_HDTV ? (record->HdtvFormatBits | kHdtvOutputBit)
                                                           : (record->TvType << 2 | (record->Connector & 0x3) << 8);
    return TvControl(view, kTvSetOutput, ecx, kSetOutputEdx, nullptr, record->Resolution);
}

ULONG GetTvOutput(VIEW_EXTENSION* view) {
    CBIOS_REG_PACKET p;
    const ULONG r = TvControl(view, kTvGetOutput, 0, 0, &p);
    if (r == 0) {
        TvRecord(view).Connector = p.Ecx & 0x3;
        TvRecord(view).TvType = (p.Ecx >> 2) & 0x3;
        HdtvRecord(view).HdtvFormatBits = p.Ecx & 0x70;
    }
    return r;
}

ULONG GetTvFilter(VIEW_EXTENSION* view, UCHAR request) {
    CBIOS_REG_PACKET p;
    const ULONG r = TvControl(view, kTvFlicker, 0, request, &p);
    if (r == 0) {
        DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
        if (request == kRequestMaximum) {
            tv.FlickerMaximum = p.Ecx & 0xFF;
        } else {
            tv.FlickerEnable = (p.Edx >> 8) & 0xFF;
            tv.FlickerLevel = p.Ecx & 0xFF;
        }
    }
    return r;
}

ULONG GetTvSharpness(VIEW_EXTENSION* view, UCHAR request) {
    CBIOS_REG_PACKET p;
    const ULONG r = TvControl(view, kTvSharpness, 0, request, &p);
    if (r == 0) {
        DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
        tv.SharpnessEnable = (p.Edx >> 8) & 1;
        (request == kRequestMaximum ? tv.SharpnessMaximum : tv.SharpnessValue) = p.Ecx & 0xFF;
    }
    return r;
}

ULONG GetTvLevelCount(VIEW_EXTENSION* /*view*/, ULONG /*unused1*/, ULONG /*unused2*/, ULONG* count) {
    *count = kTvLevelCount;
    return 0;
}

ULONG GetTvAdjustmentRange(VIEW_EXTENSION* view, ULONG* horizontal, ULONG* vertical, PVOID deviceRecord) {
    const auto* record = static_cast<const DEVICE_SETTINGS_RECORD*>(deviceRecord);
    if (view->ViewFlags & kTvOutputViewFlagScaledTv) {
        const OUTPUT_SCALING_RECORD& output = TvOutputHw(view)->ControllerRecords[record->Iga & 1].Output;
        if (output.ScaledOutput) {
            *horizontal = record->StepCounts[0] + 1;
            *vertical = record->StepCounts[1] + 1;
            return 0;
        }
        if (view->ChipFamily == CHIP_FAMILY_SECOND_BIOS) {
            *horizontal = *vertical = 1;
            return 0;
        }
    }
    if (TvOutputWidth(record->Resolution) == kNarrowTvWidth) {
        *horizontal = *vertical = 1;
        return 0;
    }
    CBIOS_REG_PACKET p;
    const ULONG r = TvControl(view, kTvOverscan, 0, kRequestMaximum, &p);
    if (r == 0) {
        *horizontal = p.Ecx & 0xFF;
        *vertical = (p.Ecx >> 8) & 0xFF;
    }
    return r;
}

ULONG SetTvFilter(VIEW_EXTENSION* view) {
    const DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    if (TvOutputWidth(tv.Resolution) == kNarrowTvWidth)
        return 0;
    const ULONG r = TvControl(view, kTvFlicker, tv.FlickerLevel, (tv.FlickerEnable & 0xFF) << 8);
    if (tv.Contraction.VerticalLevel == kMaxLevel)
        TvUpdatePositionRange(view, DEVICE_SETTINGS_TV);
    return r;
}

ULONG SetTvOverscan(VIEW_EXTENSION* view) {
    const DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    if (((view->ViewFlags & kTvOutputViewFlagScaledTv) && tv.SoftwareScaling != 0) ||
        TvOutputWidth(tv.Resolution) == kNarrowTvWidth)
        return 0;
    const ULONG ecx = (tv.Contraction.VerticalLevel & 0xFF) << 8 | (tv.Contraction.HorizontalLevel & 0xFF);
    return TvControl(view, kTvOverscan, ecx, (tv.OverscanEnable & 1) << 8);
}

ULONG SetTvSharpness(VIEW_EXTENSION* view) {
    const DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    return TvControl(view, kTvSharpness, tv.SharpnessValue, (tv.SharpnessEnable & 1) << 8);
}

ULONG GetTvPictureSetting(VIEW_EXTENSION* view, UCHAR request) {
    CBIOS_REG_PACKET p;
    const ULONG r = TvControl(view, kTvPicture, 0, request, &p);
    if (r == 0) {
        TvRecord(view).PictureValue = p.Ecx & 0xFFFF;
        TvRecord(view).PictureEnable = (p.Edx >> 8) & 1;
    }
    return r;
}

ULONG SetTvPictureSetting(VIEW_EXTENSION* view) {
    const DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    return TvControl(view, kTvPicture, tv.PictureValue & 0xFFFF, (tv.PictureEnable & 1) << 8);
}

// ---------------------------------------------------------------- operations around the slots

ULONG QueryTvLevelCount(VIEW_EXTENSION* view, ULONG kind, ULONG* count) {
    return view->DisplayHwOps.pfnGetTvLevelCount(view, kind, 0, count);
}

ULONG ApplyTvLumaChromaFilter(VIEW_EXTENSION* view) {
    ULONG chroma = 0, luma = 0;
    if (ReadAdapterRegistryParameter(view, u"TVChromaFilterStatus", 0, CopyDwordRegistryValue, &chroma) != 0)
        chroma = 0;
    if (ReadAdapterRegistryParameter(view, u"TVLumaFilterStatus", 0, CopyDwordRegistryValue, &luma) != 0)
        luma = 0;
    return TvControl(view, kTvLumaChroma, (luma ? 1u : 0u) | (chroma ? 2u : 0u), 0);
}

void InitTvDefaults(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = TvOutputHw(view);
    DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    tv.Kind = DEVICE_SETTINGS_TV;
    tv.SettingsWord = kTvSettingsWord;
    tv.Resolution = k640x480;
    tv.TvType = kNtscM;
    tv.Connector = 0;
    tv.Refresh = kTvOutputDefaultRefresh;
    TvQueryCapabilities(view);
    DEVICE_SETTINGS_RECORD& hdtv = HdtvRecord(view);
    hdtv.Kind = DEVICE_SETTINGS_HDTV;
    hdtv.Resolution = k640x480;
    hdtv.SettingsWord = kHdtvSettingsWord;
    hdtv.Refresh = kTvOutputDefaultRefresh;
    hw->VideoParametersAvailableModes = kAvailableModes;
    hw->VideoParametersAvailableTvStandard = kDefaultTvStandards;
    hw->RefreshInitDevices |= DEVICE_TV | DEVICE_HDTV;
}

ULONG ApplyFlickerFilterSetting(VIEW_EXTENSION* view) {
    if (TvLoadFlickerFilter(view, kLoadCurrent) == 0)
        return view->DisplayHwOps.pfnSetTvFilter(view);
    return TvLoadFlickerFilter(view, kLoadDefault);
}

ULONG ApplySharpnessSetting(VIEW_EXTENSION* view) {
    if (TvLoadSharpness(view, kLoadCurrent) == 0)
        return view->DisplayHwOps.pfnSetTvSharpness(view);
    return TvLoadSharpness(view, kLoadDefault);
}

ULONG ApplyColorSetting(VIEW_EXTENSION* view, PVOID deviceRecord, ULONG subfunction) {
    ULONG value = 0;
    if (TvLoadColorControls(view, deviceRecord, subfunction, kLoadCurrent, &value) == 0)
        return view->DisplayHwOps.pfnSetCbiosSetting(view, subfunction, value);
    return TvLoadColorControls(view, deviceRecord, subfunction, kLoadDefault, &value);
}
