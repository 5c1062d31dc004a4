// CRTC timing of one display controller from a row of the back-end's timing table (sync polarity, the twelve
// horizontal and vertical values with their overflow bits, the pixel clock), and the fetch count that goes with a
// mode on outputs narrower than the mode.
#include "miniport/cbios/cbios_timing.h"

#include "miniport/cbios/cbios_modes.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/cbios/cbios_tables.h"

namespace {

constexpr UCHAR TimingCR = CBIOS_CLASS_CR;
constexpr CBIOS_REG_FIELD kTimingEnd = {CBIOS_REG_FIELD_END, 0, 0, 0};

// Each value's bits, lowest first, to these register bits in list order.
constexpr CBIOS_REG_FIELD kTimingHTotal[] = {
    {TimingCR, 0xFF, CR_00_HORIZONTAL_TOTAL, 0}, {TimingCR, 0x01, CR_5D_HORIZONTAL_OVERFLOW, 0}, kTimingEnd};
constexpr CBIOS_REG_FIELD kTimingHDisplayEnd[] = {
    {TimingCR, 0xFF, CR_01_HORIZONTAL_DISPLAY_END, 0}, {TimingCR, 0x02, CR_5D_HORIZONTAL_OVERFLOW, 0}, kTimingEnd};
constexpr CBIOS_REG_FIELD kTimingHBlankStart[] = {
    {TimingCR, 0xFF, CR_02_START_HORIZONTAL_BLANKING, 0}, {TimingCR, 0x04, CR_5D_HORIZONTAL_OVERFLOW, 0}, kTimingEnd};
constexpr CBIOS_REG_FIELD kTimingHBlankEnd[] = {
    {TimingCR, 0x1F, CR_03_END_HORIZONTAL_BLANKING, 0}, {TimingCR, 0x80, CR_05_END_HORIZONTAL_RETRACE, 0}, kTimingEnd};
constexpr CBIOS_REG_FIELD kTimingHSyncStart[] = {
    {TimingCR, 0xFF, CR_04_START_HORIZONTAL_RETRACE, 0}, {TimingCR, 0x10, CR_5D_HORIZONTAL_OVERFLOW, 0}, kTimingEnd};
constexpr CBIOS_REG_FIELD kTimingHSyncEnd[] = {{TimingCR, 0x1F, CR_05_END_HORIZONTAL_RETRACE, 0}, kTimingEnd};
constexpr CBIOS_REG_FIELD kTimingVTotal[] = {{TimingCR, 0xFF, CR_06_VERTICAL_TOTAL, 0},
                                             {TimingCR, 0x01, CR_07_OVERFLOW, 0},
                                             {TimingCR, 0x20, CR_07_OVERFLOW, 0},
                                             {TimingCR, 0x01, CR_5E_VERTICAL_OVERFLOW, 0},
                                             kTimingEnd};
constexpr CBIOS_REG_FIELD kTimingVDisplayEnd[] = {{TimingCR, 0xFF, CR_12_VERTICAL_DISPLAY_END, 0},
                                                  {TimingCR, 0x02, CR_07_OVERFLOW, 0},
                                                  {TimingCR, 0x40, CR_07_OVERFLOW, 0},
                                                  {TimingCR, 0x02, CR_5E_VERTICAL_OVERFLOW, 0},
                                                  kTimingEnd};
constexpr CBIOS_REG_FIELD kTimingVBlankStart[] = {{TimingCR, 0xFF, CR_15_START_VERTICAL_BLANKING, 0},
                                                  {TimingCR, 0x08, CR_07_OVERFLOW, 0},
                                                  {TimingCR, 0x20, CR_09_MAXIMUM_SCAN_LINE, 0},
                                                  {TimingCR, 0x04, CR_5E_VERTICAL_OVERFLOW, 0},
                                                  kTimingEnd};
constexpr CBIOS_REG_FIELD kTimingVBlankEnd[] = {{TimingCR, 0xFF, CR_16_END_VERTICAL_BLANKING, 0}, kTimingEnd};
constexpr CBIOS_REG_FIELD kTimingVSyncStart[] = {{TimingCR, 0xFF, CR_10_VERTICAL_RETRACE_START, 0},
                                                 {TimingCR, 0x04, CR_07_OVERFLOW, 0},
                                                 {TimingCR, 0x80, CR_07_OVERFLOW, 0},
                                                 {TimingCR, 0x10, CR_5E_VERTICAL_OVERFLOW, 0},
                                                 kTimingEnd};
constexpr CBIOS_REG_FIELD kTimingVSyncEnd[] = {{TimingCR, 0x0F, CR_11_VERTICAL_RETRACE_END, 0}, kTimingEnd};

constexpr UCHAR kPolarityKeep = 0x3F;
constexpr ULONG kClockUnitsPer10kHz = 100;

// The second controller's sync polarity: CR42 bits 6-7 of the first controller's file. The fetch count: CR91 its
// low byte, CR90 bits 0-2 its bits 8-10 and bit 7 the limit on. CRA2 bit 0: scaled to the DVI monitor's native size.
constexpr ULONG kFetchBytesUnit = 16;

// Steps 1 to 4 of the timing: the row, the polarity and the twelve values. False (nothing written) when the
// table has no row of that size.
bool WriteTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga,
                 const CBIOS_TIMING_ENTRY** written) {
    ULONG index = context->ulTimingCount;
    (void)CbiosFindTiming(context, width, height, refresh, &index);
    if (!context->pTimingTable || index >= context->ulTimingCount) {
        return false;
    }
    const CBIOS_TIMING_ENTRY& row = context->pTimingTable[index];
    const UCHAR polarity = static_cast<UCHAR>(row.Flags & CBIOS_TIMING_POLARITY_MASK);
    if (iga == 0) {
        CbiosWriteReg(context, CBIOS_CLASS_MISC, 0, polarity, kPolarityKeep);
    } else {
        CbiosSelectIga1Regs(context);
        CbiosWriteReg(context, TimingCR, CR_42_FIFO_QUEUE, polarity, kPolarityKeep);
        CbiosSelectIga2Regs(context);
    }
    const struct {
        USHORT value;
        const CBIOS_REG_FIELD* list;
    } fields[] = {
        {row.HTotal, kTimingHTotal},       {row.HDisplayEnd, kTimingHDisplayEnd}, {row.HBlankStart, kTimingHBlankStart},
        {row.HBlankEnd, kTimingHBlankEnd}, {row.HSyncStart, kTimingHSyncStart},   {row.HSyncEnd, kTimingHSyncEnd},
        {row.VTotal, kTimingVTotal},       {row.VDisplayEnd, kTimingVDisplayEnd}, {row.VBlankStart, kTimingVBlankStart},
        {row.VBlankEnd, kTimingVBlankEnd}, {row.VSyncStart, kTimingVSyncStart},   {row.VSyncEnd, kTimingVSyncEnd},
    };
    for (const auto& f : fields) {
        CbiosWriteRegField(context, f.value, f.list);
    }
    *written = &row;
    return true;
}

const CBIOS_MODE_ENTRY* ModeRowOf(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request) {
    if (!request || !context->pModeTable || request->ModeRow >= context->ulModeCount) {
        return nullptr;
    }
    return &context->pModeTable[request->ModeRow];
}

// The width an HDTV output shows: from the HDTV format the TV functions keep in CRC0 bits 7-4.
ULONG HdtvWidth(CBIOS_CONTEXT* context) {
    const UCHAR format = static_cast<UCHAR>(CbiosReadCR(context, CR_C0_TV_STATE) >> 4);
    return format <= 1 ? 1920 : format == 2 ? 1280 : 720;
}

enum class FETCH_RULES { A, B, C };

ULONG FetchCountWith(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga, FETCH_RULES rules) {
    const CBIOS_MODE_ENTRY* mode = ModeRowOf(context, request);
    if (!mode) {
        return 0;
    }
    const USHORT devices = context->wIgaDevices[iga ? 1 : 0];
    const ULONG depth = mode->BitsPerPixel2 == 15 ? 16 : mode->BitsPerPixel2;
    const ULONG pitch = mode->BytesPerLine;
    ULONG bytes = pitch;
    // Each rule that applies replaces the count; the last one wins; none goes above the pitch.
    auto take = [&](ULONG width) {
        const ULONG b = width * depth / 8;
        bytes = b < pitch ? b : pitch;
    };
    if (devices & CBIOS_DEV_LCD) {
        USHORT width = 0, height = 0;
        const ULONG found = rules == FETCH_RULES::B ? CbiosGetPanelSize_B(context, &width, &height)
                                                    : CbiosGetPanelSize(context, &width, &height);
        if (found) {
            take(width);
        }
    }
    if (devices & CBIOS_DEV_HDTV) {
        take(HdtvWidth(context));
    }
    if (rules == FETCH_RULES::A) {
        constexpr USHORT kPorts[] = {CBIOS_DEV_HDMI4, CBIOS_DEV_HDMI3, CBIOS_DEV_HDMI2, CBIOS_DEV_HDMI1};
        constexpr int kPortIndex[] = {3, 2, 1, 0};
        for (int i = 0; i < 4; ++i) {
            if (!(devices & kPorts[i])) {
                continue;
            }
            CBIOS_CEA_FORMAT_RECORD record{};
            record.Number = context->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + kPortIndex[i]].Format;
            if (CbiosLookupCeaFormat(context, &record)) {
                take(record.Width);
            }
        }
    }
    const USHORT dvi = CBIOS_DEV_DVI | CBIOS_DEV_DVI2 | CBIOS_DEV_DVI3;
    if ((devices & dvi) && (CbiosReadCR(context, CR_A2_OUTPUT_SCALING) & 0x01)) {
        ULONG index = CBIOS_DVI_INDEX_DVI3;
        if (devices & CBIOS_DEV_DVI) {
            index = CBIOS_DVI_INDEX_DVI;
        } else if (devices & CBIOS_DEV_DVI2) {
            index = CBIOS_DVI_INDEX_DVI2;
        } else if (rules == FETCH_RULES::A && (devices & CBIOS_DEV_HDMI3)) {
            index = CBIOS_DVI_INDEX_HDMI3;
        } else if (rules == FETCH_RULES::C && !(devices & CBIOS_DEV_DVI3)) {
            index = CBIOS_DVI_INDEX_DVI;
        }
        USHORT width = 0, height = 0;
        if (CbiosGetDviNativeSize(context, index, &width, &height)) {
            take(width);
        }
    }
    const ULONG f = bytes / kFetchBytesUnit;
    const ULONG count = f / 2 + (f & 1);
    if (iga) {
        CbiosSelectIga2Regs(context);
    }
    CbiosWriteCR(context, CR_91_FETCH_LOW, static_cast<UCHAR>(count & 0xFF));
    CbiosWriteReg(context, TimingCR, CR_90_FETCH_HIGH, static_cast<UCHAR>((count >> 8) & 0x07), 0xF8);
    CbiosWriteReg(context, TimingCR, CR_90_FETCH_HIGH, 0x80, 0x7F);
    if (iga) {
        CbiosSelectIga1Regs(context);
    }
    return count;
}

ULONG ProgramIgaTimingWith(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga) {
    const CBIOS_TIMING_ENTRY* row = nullptr;
    if (!WriteTiming(context, width, height, refresh, iga, &row)) {
        return 0;
    }
    (void)CbiosCallSetClock(context, row->PixelClock * kClockUnitsPer10kHz, iga ? 2 : 1, iga);
    return 1;
}

ULONG ProgramModeTimingWith(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR refresh, UCHAR iga) {
    const CBIOS_MODE_ENTRY* mode = ModeRowOf(context, request);
    const CBIOS_TIMING_ENTRY* row = nullptr;
    return mode && WriteTiming(context, mode->Width, mode->Height, refresh, iga, &row) ? 1 : 0;
}

} // namespace

ULONG CbiosProgramIgaTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga) {
    return ProgramIgaTimingWith(context, width, height, refresh, iga);
}
ULONG CbiosProgramIgaTiming_B(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga) {
    return ProgramIgaTimingWith(context, width, height, refresh, iga);
}
ULONG CbiosProgramIgaTiming_C(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga) {
    return ProgramIgaTimingWith(context, width, height, refresh, iga);
}

ULONG CbiosProgramModeTiming(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR refresh, UCHAR iga) {
    return ProgramModeTimingWith(context, request, refresh, iga);
}
ULONG CbiosProgramModeTiming_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR refresh, UCHAR iga) {
    return ProgramModeTimingWith(context, request, refresh, iga);
}
ULONG CbiosProgramModeTiming_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR refresh, UCHAR iga) {
    return ProgramModeTimingWith(context, request, refresh, iga);
}

ULONG CbiosProgramFetchCount(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    return FetchCountWith(context, request, iga, FETCH_RULES::A);
}
ULONG CbiosProgramFetchCount_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    return FetchCountWith(context, request, iga, FETCH_RULES::B);
}
ULONG CbiosProgramFetchCount_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    return FetchCountWith(context, request, iga, FETCH_RULES::C);
}
