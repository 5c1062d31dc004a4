// The TV picture and filter controls of back-ends A, B and C (OEM 0x4F14 with a low byte of 0x07): standard and
// output type, colour matrix, brightness, flicker filter, sharpness, picture word, overscan, luma and chroma
// filters and the mode list, with the TV state they keep in the context.
//
// Every control of 0x0307 to 0x0C07 runs with SR26 = 0x40 (the first display controller's registers) and puts
// the SR26 it found back on every path. A value outside its range answers 0x014F before anything changes.
#include "miniport/cbios/cbios_tv.h"

#include <cstring>
#include <iterator>

#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_modes.h"
#include "miniport/cbios/cbios_registers.h"

namespace {

// ---------------------------------------------------------------- registers
constexpr UCHAR kSr26Iga1 = 0x40;
constexpr UCHAR kSr2ACrBank8 = 0x08;
constexpr UCHAR kSr70Vertical = 0x02; // bit 1: vertical filter level in use
constexpr UCHAR kSr72SharpnessOn = 0x02;
constexpr UCHAR kSr72WordMask = 0x0C;
constexpr UCHAR kSr72WordEnabled = 0x08;
constexpr UCHAR kSr72WordDisabled = 0x04;
constexpr UCHAR kSrA8CoefBank1 = 0x08;
constexpr UCHAR kSrDEBypass = 0x80;
constexpr UCHAR kSrEBLumaOff = 0x08;
constexpr UCHAR kCr6BTv = 0x04;
constexpr UCHAR kCr6BTvAlt = 0x80;

// ---------------------------------------------------------------- packet words
constexpr UCHAR kDlSet = 0;
constexpr UCHAR kDlGet = 1;
constexpr UCHAR kDlMaximum = 2;
constexpr UCHAR kDlDefault = 3;
constexpr ULONG kEdxEnabled = 0x100;
constexpr ULONG kEcxOutputType = 0x400;
constexpr ULONG kSupportedStandards = 0xF007;
constexpr ULONG kListEnd = 0xFFFF;

// ---------------------------------------------------------------- standard classes
constexpr ULONG kClassWide480 = 2; // 0x20 to 0x22
constexpr ULONG kClassWide576 = 0; // 0x23 and 0x24

struct ClassRow {
    UCHAR Contrast, Saturation, Brightness, Flicker, Overscan;
};
constexpr ClassRow kInitialPicture[] = {
    {17, 19, 0, 0x13, 0x1C}, {18, 21, 1, 0x13, 0x2D}, {18, 21, 1, 0x14, 0x25},
    {17, 19, 0, 0x10, 0x36}, {17, 21, 0, 0x10, 0x16}, {18, 21, 1, 0x10, 0x36},
};
constexpr ClassRow kOtherPicture = {17, 16, 0, 0, 0};

struct OverscanLimit {
    UCHAR Default, V, H;
};
constexpr OverscanLimit kOverscanLimits[] = {{0x1C, 6, 6}, {0x2D, 6, 6}, {0x25, 6, 6},
                                             {0x36, 7, 7}, {0x16, 7, 3}, {0x36, 7, 7}};
constexpr UCHAR kOverscanLimitB_SD = 6;
constexpr UCHAR kOverscanLimitB_Other = 1;
constexpr USHORT kOverscanDefaultB[] = {0x0304, 0x0505, 0x0405, 0x0606, 0x0206, 0x0606};

// Colour-space coefficients: three luma weights, then the V row and the U row.
constexpr int16_t kCoefStandard[9] = {76, 152, 30, 160, -134, -26, -38, -75, 113};
constexpr int16_t kCoefCode8[9] = {41, 81, 15, -23, -45, 69, 69, -57, -11};
constexpr int16_t kCoefOther[9] = {29, 96, 10, -15, -52, 69, 69, -62, -6};
constexpr ULONG kCodeCoef8 = 8;

constexpr UCHAR kHueSine[32] = {0,   25,  50,  74,  98,  121, 142, 162, 181, 198, 213, 226, 237, 245, 255, 255,
                                255, 255, 251, 245, 237, 226, 213, 198, 181, 162, 142, 121, 98,  74,  50,  25};

constexpr UCHAR kChromaClass0[6] = {16, 16, 15, 14, 14, 13};
constexpr UCHAR kChromaClass1[6] = {16, 16, 15, 15, 14, 13};
constexpr UCHAR kChromaOther[] = {0, 0, 17, 16, 20, 21};
constexpr UCHAR kChromaDefault = 17;

// The mode lists of 0x8207 by CL's low nibble; lists not named here are empty.
constexpr USHORT kModesList1[] = {0x1A3, 0x1A4, 0x1A5, 0x1A9, 0x1AA, 0x1AB, 0xFFFF};
constexpr USHORT kModesList2[] = {0x1A0, 0x1A1, 0x1A2, 0x1A6, 0x1A7, 0x1A8, 0xFFFF};
constexpr USHORT kModesEmpty[] = {0xFFFF};

// The TV preset of a mode set.
constexpr CBIOS_REG_ENTRY kTvPreset[] = {{CBIOS_CLASS_CR, 0x03, 0xF0, 0x90}, {CBIOS_CLASS_CR, 0xE3, 0xF1, 0x1C},
                                         {CBIOS_CLASS_CR, 0x03, 0xF2, 0x5C}, {CBIOS_CLASS_CR, 0x82, 0xF3, 0x3C},
                                         {CBIOS_CLASS_CR, 0x00, 0xF4, 0x5F}, {CBIOS_CLASS_CR, 0x00, 0xF6, 0x57},
                                         {CBIOS_CLASS_CR, 0xF1, 0xF7, 0x06}};
constexpr UCHAR kSr72Preset = 0x07;

// Luma coefficients: seven plain CRs, then seven CRs of the bank SR2A = 0x08 selects.
constexpr UCHAR kLumaPlain[7] = {0xD5, 0xD6, 0xD7, 0xD8, 0xDD, 0xDE, 0xDF};
constexpr UCHAR kLumaBanked[7] = {0xFF, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4};

// Mode sizes the restart gives the short-line filter.
struct TvSize {
    USHORT Width, Height;
};
constexpr TvSize kRestartSizes[] = {{400, 300}, {320, 240}, {320, 200}};
constexpr UCHAR kSr90ShortLines = 0xD8;

// Base widths of the horizontal contraction.
constexpr ULONG kBaseWidthSmall = 640;
constexpr ULONG kBaseWidthMedium = 800;
constexpr ULONG kBaseWidthLarge = 1024;
constexpr ULONG kWidthStep = 20;
constexpr ULONG kScaleOne = 0x8000;

// B's timing-row step is skipped when the line length already reads as this.
constexpr ULONG kTimingRowB720 = 720;

// ---------------------------------------------------------------- helpers

bool IsB(const CBIOS_CONTEXT* context) {
    return context->ops.pfnInt10 == CbiosInt10_B;
}

UCHAR Dl(const CBIOS_REG_PACKET* packet) {
    return static_cast<UCHAR>(packet->Edx & 0xFF);
}
UCHAR Cl(const CBIOS_REG_PACKET* packet) {
    return static_cast<UCHAR>(packet->Ecx & 0xFF);
}
UCHAR Ch(const CBIOS_REG_PACKET* packet) {
    return static_cast<UCHAR>((packet->Ecx >> 8) & 0xFF);
}
void SetCl(CBIOS_REG_PACKET* packet, UCHAR value) {
    packet->Ecx = (packet->Ecx & ~0xFFu) | value;
}
void SetEnabled(CBIOS_REG_PACKET* packet, bool enabled) {
    packet->Edx = enabled ? (packet->Edx | kEdxEnabled) : (packet->Edx & ~kEdxEnabled);
}
bool Enabled(const CBIOS_REG_PACKET* packet) {
    return (packet->Edx & kEdxEnabled) != 0;
}

UCHAR& TvStateLocal(CBIOS_CONTEXT* context, ULONG item) {
    return context->TvState[item];
}

void ModifySr(CBIOS_CONTEXT* context, UCHAR index, UCHAR keep, UCHAR value) {
    CbiosWriteSR(context, index, static_cast<UCHAR>((CbiosReadSR(context, index) & keep) | value));
}
void ModifyCr(CBIOS_CONTEXT* context, UCHAR index, UCHAR keep, UCHAR value) {
    CbiosWriteCR(context, index, static_cast<UCHAR>((CbiosReadCR(context, index) & keep) | value));
}

const int16_t* Coefficients(const CBIOS_CONTEXT* context) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    if (tvClass <= CBIOS_TV_CODE_LAST_SD || tvClass == CBIOS_TV_CODE_LAST_OTHER) {
        return kCoefStandard;
    }
    return tvClass == kCodeCoef8 ? kCoefCode8 : kCoefOther;
}

UCHAR VerticalLevel(CBIOS_CONTEXT* context) {
    return static_cast<UCHAR>((TvStateLocal(context, CBIOS_TV_OVERSCAN) >> 3) & 7);
}

bool IsSd(ULONG tvClass) {
    return tvClass <= CBIOS_TV_CODE_LAST_SD;
}

// Writes the 11 coefficient registers of the bank SRA8 bit 3 selects.
void WriteCoefBank(CBIOS_CONTEXT* context, ULONG bank, const UCHAR* row) {
    ModifySr(context, SR_A8_TV_COEFFICIENT_BANK, static_cast<UCHAR>(~kSrA8CoefBank1), bank ? kSrA8CoefBank1 : 0);
    for (ULONG i = 0; i < CBIOS_TV_COEF_BYTES; ++i) {
        CbiosWriteSR(context, static_cast<UCHAR>(SR_B0_TV_COEFFICIENTS + i), row ? row[i] : 0);
    }
}

// The SR26 frame of the controls.
using TvWorker = void (*)(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
void RunInFrame(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, TvWorker worker, bool checkDl = true) {
    packet->Eax = CBIOS_EAX_DONE;
    const UCHAR saved = CbiosReadSR(context, SR_26_CRTC_SELECT);
    CbiosWriteSR(context, SR_26_CRTC_SELECT, kSr26Iga1);
    if (checkDl && Dl(packet) > kDlDefault) {
        packet->Eax = CBIOS_EAX_FAILED;
    } else {
        worker(context, packet);
    }
    CbiosWriteSR(context, SR_26_CRTC_SELECT, saved);
}

void Fail(CBIOS_REG_PACKET* packet) {
    packet->Eax = CBIOS_EAX_FAILED;
}

// ---------------------------------------------------------------- the workers

void ContrastWorker(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    switch (Dl(packet)) {
        case kDlDefault:
            if (tvClass <= CBIOS_TV_CODE_LAST_OTHER) {
                SetCl(packet, tvClass == 0 || tvClass == 3 || tvClass == 4 ? 9 : IsSd(tvClass) ? 10 : 8);
            }
            [[fallthrough]];
        case kDlSet:
            if (Cl(packet) >= 32) {
                Fail(packet);
                return;
            }
            CbiosSetTvContrast(context, Cl(packet));
            if (Dl(packet) == kDlSet) {
                return;
            }
            [[fallthrough]];
        case kDlGet:
            SetCl(packet, static_cast<UCHAR>(TvStateLocal(context, CBIOS_TV_CONTRAST) - 8));
            return;
        case kDlMaximum:
            SetCl(packet, IsSd(tvClass) ? 32 : 14);
            return;
    }
}

// Saturation and hue share their shape: a 0-31 byte, maximum 32. The saturation default of a code above 10
// keeps the caller's CL; the hue default is 16 for every code.
void ColourWorker(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, ULONG item, UCHAR defaultValue,
                  void (*set)(CBIOS_CONTEXT*, UCHAR), bool defaultForAll) {
    switch (Dl(packet)) {
        case kDlDefault:
            if (defaultForAll || CbiosGetTvStandard(context) <= CBIOS_TV_CODE_LAST_OTHER) {
                SetCl(packet, defaultValue);
            }
            [[fallthrough]];
        case kDlSet:
            if (Cl(packet) >= 32) {
                Fail(packet);
                return;
            }
            set(context, Cl(packet));
            if (Dl(packet) == kDlSet) {
                return;
            }
            [[fallthrough]];
        case kDlGet:
            SetCl(packet, TvStateLocal(context, item));
            return;
        case kDlMaximum:
            SetCl(packet, 32);
            return;
    }
}

void SaturationWorker(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    const UCHAR byDefault = tvClass == 0 || tvClass == 3 || tvClass == 4 ? 19 : IsSd(tvClass) ? 21 : 16;
    ColourWorker(context, packet, CBIOS_TV_SATURATION, byDefault, CbiosSetTvSaturation, false);
}

void HueWorker(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    ColourWorker(context, packet, CBIOS_TV_HUE, 16, CbiosSetTvHue, true);
}

void BrightnessWorker(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    switch (Dl(packet)) {
        case kDlDefault: {
            UCHAR black = 0;
            UCHAR blank = 0;
            if (tvClass == 0 || tvClass == 3 || tvClass == 4) {
                SetCl(packet, 0);
                black = 0xDB;
            } else if (IsSd(tvClass)) {
                SetCl(packet, 5);
                black = 0xE5;
                blank = 0x1B;
            } else if (tvClass <= CBIOS_TV_CODE_LAST_OTHER) {
                SetCl(packet, 0);
            }
            if (Cl(packet) >= 64) {
                Fail(packet);
                return;
            }
            CbiosWriteSR(context, SR_79_TV_BLACK_LEVEL, black);
            CbiosWriteSR(context, SR_7A_TV_BLANK_LEVEL, blank);
        }
            [[fallthrough]];
        case kDlSet:
            if (Cl(packet) >= 64) {
                Fail(packet);
                return;
            }
            CbiosSetTvBrightness(context, Cl(packet));
            if (Dl(packet) == kDlSet) {
                return;
            }
            [[fallthrough]];
        case kDlGet:
            SetCl(packet, TvStateLocal(context, CBIOS_TV_BRIGHTNESS));
            return;
        case kDlMaximum:
            SetCl(packet, IsSd(tvClass) ? 64 : 58);
            return;
    }
}

void FlickerWorker(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    if (!IsSd(tvClass)) {
        Fail(packet);
        return;
    }
    switch (Dl(packet)) {
        case kDlDefault:
            packet->Ecx |= tvClass <= 1 ? 3 : tvClass == 2 ? 4 : 1;
            packet->Edx |= kEdxEnabled;
            [[fallthrough]];
        case kDlSet:
            if (Cl(packet) > 7) {
                Fail(packet);
                return;
            }
            CbiosSetTvFlicker(context, Cl(packet), Enabled(packet));
            if (Dl(packet) == kDlSet) {
                return;
            }
            [[fallthrough]];
        case kDlGet:
            CbiosGetTvFlicker(context, packet);
            return;
        case kDlMaximum:
            SetCl(packet, tvClass <= 2 && VerticalLevel(context) == 5 ? 8 : 1);
            return;
    }
}

void SharpnessWorker(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    switch (Dl(packet)) {
        case kDlDefault:
            SetCl(packet, 0);
            packet->Edx |= kEdxEnabled;
            [[fallthrough]];
        case kDlSet:
            CbiosSetTvSharpness(context, Cl(packet), Enabled(packet));
            if (Dl(packet) == kDlSet) {
                return;
            }
            [[fallthrough]];
        case kDlGet:
            SetCl(packet, CbiosReadSR(context, SR_73_TV_SHARPNESS));
            SetEnabled(packet, (CbiosReadSR(context, SR_72_TV_PICTURE) & kSr72SharpnessOn) != 0);
            return;
        case kDlMaximum:
            SetCl(packet, 255);
            return;
    }
}

void PictureWordWorker(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    switch (Dl(packet)) {
        case kDlDefault:
            packet->Ecx = 0;
            packet->Edx = 3;
            [[fallthrough]];
        case kDlSet:
            if (Cl(packet) >= 64) {
                Fail(packet);
                return;
            }
            CbiosSetTvPictureWord(context, packet->Ecx, Enabled(packet));
            if (Dl(packet) == kDlSet) {
                return;
            }
            [[fallthrough]];
        case kDlGet: {
            packet->Ecx = ULONG{CbiosReadSR(context, 0x77)} << 24 | ULONG{CbiosReadSR(context, 0x76)} << 16 |
                          ULONG{CbiosReadSR(context, 0x75)} << 8 | CbiosReadSR(context, SR_74_TV_WIDTH);
            const UCHAR word = CbiosReadSR(context, SR_72_TV_PICTURE) & kSr72WordMask;
            if (word == kSr72WordEnabled) {
                SetEnabled(packet, true);
            } else if (word == kSr72WordDisabled) {
                SetEnabled(packet, false);
            }
            return;
        }
        case kDlMaximum:
            Fail(packet);
            return;
    }
}

void ReportOverscan(CBIOS_REG_PACKET* packet, UCHAR overscan) {
    packet->Ecx = ULONG(overscan & 0x38) << 5 | (overscan & 7);
    SetEnabled(packet, (overscan & CBIOS_TV_OVERSCAN_ENABLED) != 0);
}

void OverscanWorker(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    UCHAR byDefault = 0;
    UCHAR vLimit = 0;
    UCHAR hLimit = 0;
    CbiosGetTvOverscanLimits(context, &byDefault, &vLimit, &hLimit);
    switch (Dl(packet)) {
        case kDlDefault:
            ReportOverscan(packet, byDefault);
            if (tvClass > 2) {
                return;
            }
            [[fallthrough]];
        case kDlSet:
            if (Cl(packet) >= hLimit || (packet->Ecx >> 8) >= vLimit) {
                Fail(packet);
                return;
            }
            CbiosSetTvOverscan(context, Cl(packet), Ch(packet), Enabled(packet));
            if (Dl(packet) == kDlSet) {
                return;
            }
            [[fallthrough]];
        case kDlGet:
            if (IsSd(tvClass)) {
                ReportOverscan(packet, TvStateLocal(context, CBIOS_TV_OVERSCAN));
            }
            return;
        case kDlMaximum:
            packet->Ecx = ULONG{vLimit} << 8 | hLimit;
            return;
    }
}

// Back-end B: classes 0 to 2 only; the others answer success without action.
void OverscanWorker_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    const UCHAR vLimit = tvClass <= 2 ? kOverscanLimitB_SD : kOverscanLimitB_Other;
    const UCHAR hLimit = tvClass <= 1 ? kOverscanLimitB_SD : kOverscanLimitB_Other;
    switch (Dl(packet)) {
        case kDlDefault:
            if (IsSd(tvClass)) {
                packet->Ecx = kOverscanDefaultB[tvClass];
                packet->Edx = 0;
            }
            if (tvClass > 2) {
                return;
            }
            [[fallthrough]];
        case kDlSet:
            if (tvClass > 2) {
                return;
            }
            if (Cl(packet) >= hLimit || (packet->Ecx >> 8) >= vLimit) {
                Fail(packet);
                return;
            }
            CbiosSetTvOverscan_B(context, Cl(packet), Ch(packet), Enabled(packet));
            if (Dl(packet) == kDlSet) {
                return;
            }
            [[fallthrough]];
        case kDlGet:
            if (tvClass <= 2) {
                ReportOverscan(packet, TvStateLocal(context, CBIOS_TV_OVERSCAN));
            }
            return;
        case kDlMaximum:
            if (tvClass <= 2) {
                packet->Ecx = ULONG{kOverscanLimitB_SD} << 8 | hLimit;
            } else if (IsSd(tvClass)) {
                packet->Ecx = ULONG{kOverscanLimitB_Other} << 8 | kOverscanLimitB_Other;
            } else {
                SetCl(packet, kOverscanLimitB_Other);
            }
            return;
    }
}

void FilterWorker(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    CbiosSetTvLumaFilter(context, Cl(packet) & 1);
    CbiosSetTvChromaFilter(context, (Cl(packet) >> 1) & 1);
}

// One step of the scaling's ratio: first x (300 or 384) / second as nine bits.
ULONG ScaleRatio(ULONG tvClass, const UCHAR* pair) {
    const ULONG factor = tvClass == 3 ? 300 : 384;
    return pair[1] ? (pair[0] * factor / pair[1]) & 0x1FF : 0;
}

} // namespace

// ---------------------------------------------------------------- state

ULONG CbiosGetTvStandardCode(const CBIOS_CONTEXT* context) {
    ULONG code = 0;
    std::memcpy(&code, &context->TvState[CBIOS_TV_CODE], sizeof code);
    return code;
}

void CbiosSetTvStandardCode(CBIOS_CONTEXT* context, ULONG code) {
    std::memcpy(&context->TvState[CBIOS_TV_CODE], &code, sizeof code);
}

ULONG CbiosGetTvSystem(const CBIOS_CONTEXT* context) {
    ULONG system = 0;
    std::memcpy(&system, &context->TvState[CBIOS_TV_SYSTEM], sizeof system);
    return system;
}

ULONG CbiosGetTvStandard(const CBIOS_CONTEXT* context) {
    const ULONG code = CbiosGetTvStandardCode(context);
    if (code >= CBIOS_TV_CODE_WIDE_FIRST && code <= CBIOS_TV_CODE_WIDE_FIRST + 2) {
        return kClassWide480;
    }
    if (code == CBIOS_TV_CODE_WIDE_FIRST + 3 || code == CBIOS_TV_CODE_WIDE_FIRST + 4) {
        return kClassWide576;
    }
    return code;
}

void CbiosTvInitPicture(CBIOS_CONTEXT* context) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    const ClassRow& row = IsSd(tvClass) ? kInitialPicture[tvClass] : kOtherPicture;
    TvStateLocal(context, CBIOS_TV_HUE) = 16;
    TvStateLocal(context, CBIOS_TV_CONTRAST) = row.Contrast;
    TvStateLocal(context, CBIOS_TV_SATURATION) = row.Saturation;
    TvStateLocal(context, CBIOS_TV_BRIGHTNESS) = row.Brightness;
    TvStateLocal(context, CBIOS_TV_FLICKER) = row.Flicker;
    TvStateLocal(context, CBIOS_TV_OVERSCAN) = row.Overscan;
}

void CbiosGetTvOverscanLimits(CBIOS_CONTEXT* context, UCHAR* defaultByte, UCHAR* vLimit, UCHAR* hLimit) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    const OverscanLimit row = IsSd(tvClass) ? kOverscanLimits[tvClass] : OverscanLimit{0, 0, 0};
    if (defaultByte) {
        *defaultByte = row.Default;
    }
    if (vLimit) {
        *vLimit = row.V;
    }
    if (hLimit) {
        *hLimit = row.H;
    }
}

UCHAR CbiosGetTvContraction(CBIOS_CONTEXT* context, UCHAR level, ULONG vertical) {
    UCHAR vLimit = 0;
    UCHAR hLimit = 0;
    CbiosGetTvOverscanLimits(context, nullptr, &vLimit, &hLimit);
    // Each axis's level counts against its own limit, so that a level accepted by the set gives 0 to limit - 1.
    return static_cast<UCHAR>((vertical ? vLimit : hLimit) - level - 1);
}

UCHAR CbiosGetTvOverscanIndex(CBIOS_CONTEXT* context) {
    const UCHAR overscan = TvStateLocal(context, CBIOS_TV_OVERSCAN);
    return static_cast<UCHAR>(overscan & CBIOS_TV_OVERSCAN_ENABLED ? (overscan >> 3) & 7 : overscan & 7);
}

int16_t CbiosClampTvCoef(int16_t value) {
    if (value < -256) {
        return -256;
    }
    return value >= 256 ? 255 : value;
}

int16_t CbiosTvHueSin(ULONG index) {
    return index < 32 ? kHueSine[index] : 0;
}

int16_t CbiosTvHueCos(ULONG index) {
    if (index < 16) {
        return static_cast<int16_t>(-kHueSine[index + 16]);
    }
    return index < 32 ? kHueSine[index - 16] : 0;
}

// ---------------------------------------------------------------- register steps

void CbiosSetTvContrast(CBIOS_CONTEXT* context, UCHAR level) {
    const int k = level + 8;
    TvStateLocal(context, CBIOS_TV_CONTRAST) = static_cast<UCHAR>(k);
    const int16_t* p = Coefficients(context);
    UCHAR signs = 0;
    for (int j = 0; j < 3; ++j) {
        const int v = p[j] * k / 16;
        const int16_t clamped = CbiosClampTvCoef(static_cast<int16_t>(v));
        CbiosWriteSR(context, static_cast<UCHAR>(SR_80_TV_CONTRAST + j), static_cast<UCHAR>(clamped & 0xFF));
        if (v < 0) {
            signs |= static_cast<UCHAR>(1u << j);
        }
    }
    ModifySr(context, SR_8E_TV_SIGNS, 0xF8, signs);
}

void CbiosSetTvSaturation(CBIOS_CONTEXT* context, UCHAR value) {
    TvStateLocal(context, CBIOS_TV_SATURATION) = value;
    CbiosApplyTvColorMatrix(context);
}

void CbiosSetTvHue(CBIOS_CONTEXT* context, UCHAR value) {
    TvStateLocal(context, CBIOS_TV_HUE) = value;
    CbiosApplyTvColorMatrix(context);
}

void CbiosApplyTvColorMatrix(CBIOS_CONTEXT* context) {
    const int e = CbiosTvHueSin(TvStateLocal(context, CBIOS_TV_HUE));
    const int f = CbiosTvHueCos(TvStateLocal(context, CBIOS_TV_HUE));
    const int s = TvStateLocal(context, CBIOS_TV_SATURATION);
    const int16_t* p = Coefficients(context);
    // Each register's pair of coefficients (A, B): SR83 to SR88.
    const int pairs[6][2] = {{p[3], p[6]}, {p[4], p[7]}, {p[5], p[8]}, {p[6], -p[3]}, {p[7], -p[4]}, {p[8], -p[5]}};
    UCHAR signs = 0;
    bool lastNegative = false;
    for (int i = 0; i < 6; ++i) {
        const int v = (e * pairs[i][0] + f * pairs[i][1]) / 256 * s / 16;
        const int16_t clamped = CbiosClampTvCoef(static_cast<int16_t>(v));
        CbiosWriteSR(context, static_cast<UCHAR>(SR_83_TV_COLOUR_MATRIX + i), static_cast<UCHAR>(clamped & 0xFF));
        if (i < 5 && v < 0) {
            signs |= static_cast<UCHAR>(0x08u << i);
        }
        lastNegative = v < 0;
    }
    ModifySr(context, SR_8E_TV_SIGNS, 0x07, signs);
    ModifySr(context, SR_8F_TV_BRIGHTNESS, 0xBF, lastNegative ? 0x40 : 0x00);
}

void CbiosSetTvBrightness(CBIOS_CONTEXT* context, UCHAR value) {
    TvStateLocal(context, CBIOS_TV_BRIGHTNESS) = value;
    ModifySr(context, SR_8F_TV_BRIGHTNESS, 0xC0, static_cast<UCHAR>(value & 0x3F));
}

void CbiosGetTvFlicker(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!context || !packet) {
        return;
    }
    // The level reads back only at the overscan's vertical level 5, where it selects the filter row.
    constexpr UCHAR kLevelVertical = 5;
    constexpr UCHAR kLevelBits = 0x07;
    const UCHAR flicker = TvStateLocal(context, CBIOS_TV_FLICKER);
    SetEnabled(packet, (flicker & CBIOS_TV_FLICKER_ENABLED) != 0);
    SetCl(packet, VerticalLevel(context) == kLevelVertical ? static_cast<UCHAR>(flicker & kLevelBits) : 0);
}

void CbiosSetTvFlicker(CBIOS_CONTEXT* context, UCHAR level, ULONG enabled) {
    TvStateLocal(context, CBIOS_TV_FLICKER) = static_cast<UCHAR>(level | (enabled ? CBIOS_TV_FLICKER_ENABLED : 0));
    if (CbiosGetTvStandard(context) == 0 && !(CbiosReadSR(context, SR_70_TV_CONTROL) & kSr70Vertical)) {
        const UCHAR base = CbiosReadSR(context, SR_9A_TV_FLICKER_BASE);
        CbiosWriteSR(context, SR_97_TV_FLICKER, static_cast<UCHAR>(base - (enabled ? 6 : 7)));
    }
    CbiosApplyTvFilterBlock(context);
    CbiosApplyTvFilterTaps(context);
    CbiosTvRestart(context);
}

void CbiosApplyTvFilterTaps(CBIOS_CONTEXT* context) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    if (tvClass > 2) {
        return;
    }
    const CBIOS_TV_TABLES& t = CbiosTvTables();
    const UCHAR f = TvStateLocal(context, CBIOS_TV_FLICKER) & 0x0F;
    const UCHAR a = VerticalLevel(context);
    const UCHAR* row = a == 5 ? t.TapsLevel[tvClass][f] : f != 0 ? t.TapsOn[tvClass][a] : t.TapsOff[tvClass][a];
    CbiosWriteSR(context, SR_78_TV_TAP_0, row[0]);
    CbiosWriteSR(context, SR_7E_TV_TAP_1, row[1]);
    CbiosWriteSR(context, SR_89_TV_TAP_2, row[2]);
    CbiosWriteSR(context, SR_90_TV_TAP_3, row[3]);
    ModifySr(context, SR_92_TV_TAP_4, 0x0E, row[4]);
}

void CbiosApplyTvFilterBlock(CBIOS_CONTEXT* context) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    if (!IsSd(tvClass)) {
        return;
    }
    const CBIOS_TV_TABLES& t = CbiosTvTables();
    const UCHAR flicker = TvStateLocal(context, CBIOS_TV_FLICKER);
    const bool e = (flicker & CBIOS_TV_FLICKER_ENABLED) != 0;
    const UCHAR a = tvClass <= 2 ? VerticalLevel(context) : 0;
    if (tvClass <= 2) {
        ModifySr(context, SR_7D_TV_LEVEL, 0xF8, a == 5 ? 0 : a);
        ModifySr(context, SR_71_TV_FILTER, 0xF0, e ? 0 : 7);
    } else {
        ModifySr(context, SR_71_TV_FILTER, 0xF0, e ? 1 : 2);
    }
    if (e) {
        const UCHAR* row = tvClass > 2 ? t.CoefOnClass[tvClass - 3]
                           : a != 5    ? t.CoefOn[a]
                                       : t.CoefLevel[flicker & 0x0F];
        WriteCoefBank(context, 0, row);
    } else if (a != 5) {
        const UCHAR* row = tvClass > 2 ? t.CoefOffClass[tvClass - 3] : t.CoefOff[a];
        WriteCoefBank(context, tvClass > 2 ? 1 : 0, row);
    }
}

void CbiosSetTvSharpness(CBIOS_CONTEXT* context, UCHAR value, ULONG enabled) {
    CbiosWriteSR(context, SR_73_TV_SHARPNESS, value);
    if (CbiosReadSR(context, SR_72_TV_PICTURE) & kSr72SharpnessOn) {
        CbiosWriteSR(context, SR_73_TV_SHARPNESS, value);
    }
    ModifySr(context, SR_72_TV_PICTURE, static_cast<UCHAR>(~kSr72SharpnessOn), enabled ? kSr72SharpnessOn : 0);
}

void CbiosSetTvPictureWord(CBIOS_CONTEXT* context, ULONG value, ULONG enabled) {
    ModifySr(context, SR_72_TV_PICTURE, static_cast<UCHAR>(~kSr72WordMask),
             enabled ? kSr72WordEnabled : kSr72WordDisabled);
    for (UCHAR i = 0; i < 4; ++i) {
        CbiosWriteSR(context, static_cast<UCHAR>(SR_74_TV_WIDTH + i), static_cast<UCHAR>(value >> (8 * i)));
    }
}

namespace {
// The overscan byte and the vertical-level registers, shared by A and B.
void StoreOverscan(CBIOS_CONTEXT* context, UCHAR horizontal, UCHAR vertical, ULONG enabled) {
    TvStateLocal(context, CBIOS_TV_OVERSCAN) =
        static_cast<UCHAR>((vertical & 7) << 3 | (horizontal & 7) | (enabled ? CBIOS_TV_OVERSCAN_ENABLED : 0));
    if (CbiosGetTvStandard(context) <= 2) {
        if (vertical == 5) {
            ModifySr(context, SR_70_TV_CONTROL, static_cast<UCHAR>(~kSr70Vertical), 0);
        } else {
            ModifySr(context, SR_70_TV_CONTROL, static_cast<UCHAR>(~kSr70Vertical), kSr70Vertical);
            ModifySr(context, SR_7D_TV_LEVEL, 0xF8, static_cast<UCHAR>(vertical & 7));
        }
    }
}
} // namespace

void CbiosSetTvOverscan(CBIOS_CONTEXT* context, UCHAR horizontal, UCHAR vertical, ULONG enabled) {
    StoreOverscan(context, horizontal, vertical, enabled);
    CbiosApplyTvWidth(context, horizontal);
    CbiosApplyTvFilterTaps(context);
    if (CbiosGetTvStandard(context) <= 2) {
        CbiosApplyTvFilterBlock(context);
    } else {
        CbiosApplyTvScaling(context, vertical);
    }
    CbiosTvRestart(context);
}

void CbiosSetTvOverscan_B(CBIOS_CONTEXT* context, UCHAR horizontal, UCHAR vertical, ULONG enabled) {
    StoreOverscan(context, horizontal, vertical, enabled);
    if (CbiosGetTvStandard(context) == 2) {
        CbiosApplyTvWidth(context, horizontal);
    } else {
        CbiosApplyTvOverscanB(context);
    }
    CbiosApplyTvFilterBlock(context);
    CbiosApplyTvFilterTaps(context);
    CbiosTvRestart(context);
}

void CbiosApplyTvWidth(CBIOS_CONTEXT* context, UCHAR horizontal) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    const ULONG c = CbiosGetTvContraction(context, horizontal, 0);
    const ULONG d = tvClass <= 1 ? kBaseWidthSmall : tvClass <= 3 ? kBaseWidthMedium : kBaseWidthLarge;
    if (c != 0 && c < CBIOS_TV_LEVELS) {
        const ULONG w = d - kWidthStep * c;
        const ULONG scale = w * kScaleOne / d;
        CbiosWriteSR(context, SR_DF_TV_SCALE_LOW, static_cast<UCHAR>(scale & 0xFF));
        CbiosWriteSR(context, SR_DE_TV_SCALE_HIGH, static_cast<UCHAR>((scale >> 8) & 0x7F));
        CbiosWriteSR(context, SR_74_TV_WIDTH, static_cast<UCHAR>(w & 0xFF));
        ModifySr(context, SR_71_TV_FILTER, 0x8F, static_cast<UCHAR>(((w >> 8) & 7) << 4));
    } else {
        CbiosWriteSR(context, SR_74_TV_WIDTH, static_cast<UCHAR>(d & 0xFF));
        ModifySr(context, SR_71_TV_FILTER, 0x8F, static_cast<UCHAR>(((d >> 8) & 7) << 4));
        ModifySr(context, SR_DE_TV_SCALE_HIGH, 0x7F, kSrDEBypass);
    }
}

void CbiosApplyTvScaling(CBIOS_CONTEXT* context, UCHAR vertical) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    if (tvClass < 3 || tvClass > 5) {
        return;
    }
    const CBIOS_TV_TABLES& t = CbiosTvTables();
    const ULONG k = tvClass - 3;
    ULONG c = CbiosGetTvContraction(context, vertical, 1);
    if (c >= CBIOS_TV_LEVELS) {
        c = 0;
    }
    static constexpr UCHAR kNoContraction[3] = {6, 7, 5};
    ModifySr(context, SR_7D_TV_LEVEL, 0xF0, static_cast<UCHAR>((c ? t.ScaleLevel[k][c] : kNoContraction[k]) & 0x0F));
    const bool enabled = (TvStateLocal(context, CBIOS_TV_FLICKER) & CBIOS_TV_FLICKER_ENABLED) != 0;
    ModifySr(context, SR_71_TV_FILTER, 0xF0, enabled ? 1 : 2);
    const ULONG ratio = ScaleRatio(tvClass, t.ScalePair[k][c]);
    CbiosWriteSR(context, SR_90_TV_TAP_3, static_cast<UCHAR>(ratio & 0xFF));
    ModifySr(context, SR_92_TV_TAP_4, 0xFE, static_cast<UCHAR>((ratio >> 8) & 1));
    if (c != 0) {
        const ULONG set = tvClass == 4 ? 1 : 0;
        const UCHAR* row = enabled ? t.ScaleCoefOn[set][c] : t.ScaleCoefOff[set][c];
        WriteCoefBank(context, 0, row);
        WriteCoefBank(context, 1, row + CBIOS_TV_COEF_BYTES);
    } else {
        WriteCoefBank(context, 0, enabled ? t.ScaleZeroOn[k] : t.ScaleZeroOff[k]);
        WriteCoefBank(context, 1, nullptr);
    }
    ModifySr(context, SR_A8_TV_COEFFICIENT_BANK, static_cast<UCHAR>(~kSrA8CoefBank1), enabled ? 0 : kSrA8CoefBank1);
}

void CbiosApplyTvOverscanB(CBIOS_CONTEXT* context) {
    const ULONG index = CbiosGetTvOverscanIndex(context);
    CbiosSetTvTimingB(context, index);
    CbiosSetTvTapsB(context, index);
    CbiosSetTvTimingRowB(context, index);
}

void CbiosSetTvTimingB(CBIOS_CONTEXT* context, ULONG index) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    if (tvClass > 1 || index >= CBIOS_TV_LEVELS) {
        return;
    }
    const UCHAR* row = CbiosTvTables().TimingB[tvClass][index];
    CbiosWriteSR(context, SR_0E_IGA2_CLOCK_N, row[0]);
    CbiosWriteSR(context, SR_0F_IGA2_CLOCK_F, row[1]);
    ModifySr(context, SR_29_CLOCK_HIGH_BITS, 0xE3, static_cast<UCHAR>((row[2] << 2) & 0x1C));
    ModifySr(context, SR_2A_BANK_SELECT, 0xFF, kSr2ACrBank8);
    ModifyCr(context, 0xF2, 0x7F, static_cast<UCHAR>(row[3] << 7));
    ModifySr(context, SR_2A_BANK_SELECT, static_cast<UCHAR>(~kSr2ACrBank8), 0);
    // The second display controller's clock latch.
    ModifySr(context, SR_15_RESETS, 0xFF, 0x20);
    ModifySr(context, SR_15_RESETS, 0xDF, 0x00);
}

void CbiosSetTvTapsB(CBIOS_CONTEXT* context, ULONG index) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    if (tvClass > 1 || index >= CBIOS_TV_LEVELS) {
        return;
    }
    const UCHAR* row = CbiosTvTables().TapsB[tvClass][index];
    for (UCHAR i = 0; i < 16; ++i) {
        CbiosWriteSR(context, static_cast<UCHAR>(0xE0 + i), row[i]);
    }
}

void CbiosSetTvTimingRowB(CBIOS_CONTEXT* context, ULONG index) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    if (tvClass > 1 || index >= CBIOS_TV_LEVELS) {
        return;
    }
    const ULONG length = CbiosReadSR(context, 0x91) | ULONG(CbiosReadSR(context, SR_92_TV_TAP_4) & 0x06) << 7;
    if (length == kTimingRowB720) {
        return;
    }
    const UCHAR* row = CbiosTvTables().TimingRowB[tvClass][index];
    CbiosWriteCR(context, 0xE0, row[0]);
    CbiosWriteCR(context, 0xE4, row[1]);
    ModifySr(context, SR_92_TV_TAP_4, 0x09, static_cast<UCHAR>(row[2] & 0xF6));
    CbiosWriteSR(context, 0x91, row[3]);
    CbiosWriteSR(context, 0x8A, row[4]);
    CbiosWriteSR(context, SR_7E_TV_TAP_1, row[5]);
    CbiosWriteSR(context, SR_78_TV_TAP_0, row[6]);
    ModifySr(context, 0xAA, 0x1F, static_cast<UCHAR>(row[7] & 0xE0));
    ModifySr(context, SR_A8_TV_COEFFICIENT_BANK, 0x1F, static_cast<UCHAR>(row[8] & 0xE0));
    ModifySr(context, 0x7F, 0xC0, static_cast<UCHAR>(row[9] & 0x3F));
    ModifySr(context, SR_7D_TV_LEVEL, 0x0F, static_cast<UCHAR>(row[10] & 0xF0));
    CbiosWriteSR(context, 0x7C, row[11]);
    CbiosWriteSR(context, 0x7B, row[12]);
}

void CbiosTvRestart(CBIOS_CONTEXT* context) {
    const UCHAR devices = CbiosReadCR(context, CR_6B_DEVICES);
    if (!(devices & kCr6BTv)) {
        return;
    }
    const ULONG tvClass = CbiosGetTvStandard(context);
    if (tvClass == 0) {
        ModifySr(context, SR_9D_TV_FILTERS, 0xFC, 0);
        UCHAR number = 0;
        CbiosReadModeNumber(context, &number);
        ULONG row = 0;
        if (CbiosLookupMode(context, nullptr, &number, &row, CBIOS_LOOKUP_BY_NUMBER) && row < context->ulModeCount) {
            const CBIOS_MODE_ENTRY& mode = context->pModeTable[row];
            for (const TvSize& size : kRestartSizes) {
                if (mode.Width == size.Width && mode.Height == size.Height) {
                    CbiosWriteSR(context, SR_90_TV_TAP_3, kSr90ShortLines);
                }
            }
            if (mode.Width == kRestartSizes[0].Width && mode.Height == kRestartSizes[0].Height &&
                (devices & kCr6BTvAlt)) {
                ModifySr(context, SR_9D_TV_FILTERS, 0xFC, 0x01);
                ModifySr(context, SR_7E_TV_TAP_1, 0xC0, 0x36);
            }
        }
    } else if (tvClass <= 2) {
        ModifySr(context, SR_9D_TV_FILTERS, 0xFC, 0);
    }
    ModifyCr(context, CR_3D_TV_ENCODER_CONTROL, 0xFE, 0x00);
    ModifyCr(context, CR_3D_TV_ENCODER_CONTROL, 0xFE, 0x01);
}

void CbiosSetTvLumaFilter(CBIOS_CONTEXT* context, ULONG on) {
    if (!on) {
        ModifySr(context, SR_EB_TV_LUMA, static_cast<UCHAR>(~kSrEBLumaOff), kSrEBLumaOff);
        return;
    }
    ModifySr(context, SR_EB_TV_LUMA, static_cast<UCHAR>(~kSrEBLumaOff), 0);
    const ULONG tvClass = CbiosGetTvStandard(context);
    if (!IsSd(tvClass)) {
        return;
    }
    const UCHAR* row = CbiosTvTables().Luma[tvClass];
    const UCHAR kept = CbiosReadSR(context, SR_2A_BANK_SELECT);
    for (ULONG i = 0; i < 7; ++i) {
        CbiosWriteCR(context, kLumaPlain[i], row[i]);
    }
    CbiosWriteSR(context, SR_2A_BANK_SELECT, static_cast<UCHAR>(kept | kSr2ACrBank8));
    for (ULONG i = 0; i < 7; ++i) {
        CbiosWriteCR(context, kLumaBanked[i], row[7 + i]);
    }
    CbiosWriteSR(context, SR_2A_BANK_SELECT, kept);
}

UCHAR CbiosGetTvChromaLevel(CBIOS_CONTEXT* context) {
    const ULONG tvClass = CbiosGetTvStandard(context);
    const UCHAR index = CbiosGetTvOverscanIndex(context);
    if (tvClass == 0 || tvClass == 1) {
        if (index >= 6) {
            return 0;
        }
        return tvClass == 0 ? kChromaClass0[index] : kChromaClass1[index];
    }
    return tvClass <= 5 ? kChromaOther[tvClass] : kChromaDefault;
}

void CbiosSetTvChromaFilter(CBIOS_CONTEXT* context, ULONG on) {
    if (!on) {
        ModifySr(context, SR_9D_TV_FILTERS, 0xE7, 0x00);
        return;
    }
    const UCHAR v = CbiosGetTvChromaLevel(context);
    ModifySr(context, SR_9D_TV_FILTERS, 0xE7, v < 15 ? 0x08 : v < 18 ? 0x10 : 0x18);
}

void CbiosLoadTvPreset(CBIOS_CONTEXT* context) {
    CbiosLoadRegTable(context, kTvPreset, sizeof kTvPreset / sizeof kTvPreset[0]);
    CbiosWriteSR(context, SR_72_TV_PICTURE, kSr72Preset);
    for (UCHAR i = 0; i < 5; ++i) {
        CbiosWriteSR(context, static_cast<UCHAR>(SR_73_TV_SHARPNESS + i), 0x00);
    }
}

// ---------------------------------------------------------------- look-ups

namespace {
template <typename RowT> ULONG FindRowById(const RowT* rows, ULONG count, UCHAR key, ULONG* index) {
    for (ULONG i = 0; i < count; ++i) {
        if ((rows[i].Id & CBIOS_TV_ROW_ID_MASK) == key) {
            if (index) {
                *index = i;
            }
            return 1;
        }
        if (rows[i].Id >= CBIOS_TV_ROW_LAST) {
            break;
        }
    }
    return 0;
}
} // namespace

ULONG CbiosFindTvMode(CBIOS_CONTEXT* context, UCHAR key, ULONG* index) {
    (void)context;
    ULONG count = 0;
    const CBIOS_TV_TIMING_ROW* rows = CbiosTvTimingRows(&count);
    return FindRowById(rows, count, key, index);
}

ULONG CbiosFindTvMode_B(CBIOS_CONTEXT* context, UCHAR key, ULONG* index) {
    (void)context;
    ULONG count = 0;
    const CBIOS_TV_TIMING_ROW_B* rows = CbiosTvTimingRows_B(&count);
    return FindRowById(rows, count, key, index);
}

ULONG CbiosFindTvTiming(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR key, ULONG* index) {
    if (!request) {
        return 0;
    }
    UCHAR number = request->InternalMode;
    ULONG row = 0;
    UCHAR first = key;
    if (CbiosLookupMode(context, nullptr, &number, &row, CBIOS_LOOKUP_BY_NUMBER) && row < context->ulModeCount) {
        const UCHAR sizeIndex = context->pModeTable[row].SizeIndex;
        first = sizeIndex <= CBIOS_TV_CODE_LAST_SD ? sizeIndex : key;
    }
    ULONG count = 0;
    const CBIOS_TV_SCALER_ROW* rows = CbiosTvScalerRows(&count);
    if (FindRowById(rows, count, first, index)) {
        return 1;
    }
    return first != key ? FindRowById(rows, count, key, index) : 0;
}

// ---------------------------------------------------------------- the handlers

void CbiosSetTvOutputType(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    packet->Eax = CBIOS_EAX_DONE;
    const UCHAR cl = Cl(packet);
    if (packet->Ecx & kEcxOutputType) {
        static constexpr ULONG kTypeCodes[] = {7, 6, 9, 8, 16};
        const ULONG type = (packet->Ecx >> 4) & 0x0F;
        CbiosSetTvStandardCode(context, type <= 4 ? kTypeCodes[type] : 8);
        ModifyCr(context, CR_C0_TV_STATE, 0x0F, cl);
        return;
    }
    const ULONG system = (packet->Ecx >> 2) & 3;
    std::memcpy(&context->TvState[CBIOS_TV_SYSTEM], &system, sizeof system);
    const ULONG width = packet->Esi >> 16;
    const ULONG height = packet->Esi & 0xFFFF;
    struct SizeCode {
        USHORT Width, Height;
        UCHAR Low, High; // systems 0-1, systems 2-3
    };
    static constexpr SizeCode kCodes[] = {
        {1024, 768, 4, 5}, {800, 600, 3, 2}, {720, 576, 0x23, 0x20}, {720, 540, 0, 0x21}, {720, 480, 0x24, 0x22}};
    ULONG code = system <= 1 ? 0 : 1;
    for (const SizeCode& row : kCodes) {
        if (row.Width == width && row.Height == height) {
            code = system <= 1 ? row.Low : row.High;
        }
    }
    CbiosSetTvStandardCode(context, code);
    ModifyCr(context, CR_C0_TV_STATE, IsB(context) ? 0xF0 : 0xF3, cl);
}

void CbiosGetTvState(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    packet->Eax = CBIOS_EAX_DONE;
    packet->Ecx = CbiosReadCR(context, CR_C0_TV_STATE);
}

void CbiosGetTvStandards(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    (void)context;
    packet->Eax = CBIOS_EAX_DONE;
    packet->Ecx = kSupportedStandards;
}

void CbiosTvContrastCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    RunInFrame(context, packet, ContrastWorker);
}

void CbiosTvSaturationCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    RunInFrame(context, packet, SaturationWorker);
}

void CbiosTvHueCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    RunInFrame(context, packet, HueWorker);
}

void CbiosTvBrightnessCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    RunInFrame(context, packet, BrightnessWorker);
}

void CbiosTvFlickerCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    RunInFrame(context, packet, FlickerWorker);
}

void CbiosTvSharpnessCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    RunInFrame(context, packet, SharpnessWorker);
}

void CbiosTvPictureWordCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    RunInFrame(context, packet, PictureWordWorker);
}

void CbiosTvOverscanCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    RunInFrame(context, packet, IsB(context) ? OverscanWorker_B : OverscanWorker);
}

void CbiosTvFilterCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    RunInFrame(context, packet, FilterWorker, false);
}

void CbiosEnumTvModes(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    (void)context;
    packet->Eax = CBIOS_EAX_DONE;
    const ULONG list = packet->Ecx & 0x0F;
    const USHORT* modes = list == 1 ? kModesList1 : list == 2 ? kModesList2 : kModesEmpty;
    const ULONG length = list == 1 ? std::size(kModesList1) : list == 2 ? std::size(kModesList2) : 1;
    const ULONG cursor = packet->Edx;
    // A cursor at or past the end marker reads the end.
    if (cursor >= length - 1) {
        packet->Ecx = kListEnd;
        packet->Edx = 0;
        return;
    }
    packet->Ecx = modes[cursor];
    packet->Edx = cursor + 1;
}
