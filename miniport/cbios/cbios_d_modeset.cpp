// Back-end D's VBE mode set and configuration set: the checks and the configuration building that come before
// any register write, the mode-set register table, the field tables of the two IGAs with their PLLs, and the
// output routing and port assignment that follow.
#include <array>
#include <cstdint>
#include <cstring>

#include "miniport/cbios/cbios_d.h"
#include "miniport/cbios/cbios_registers.h"

namespace {

// Bit 7 of CR17 lets the CRTC run. It is cleared before timing registers change and set again once
// they are consistent.
constexpr UCHAR kDModesetCrtcRun = 0x80;
constexpr UCHAR kDModesetCrtOff = 0x30;
constexpr UCHAR kAttributeScreenOff = 0x00;
// In the VGA attribute index, bit 5 connects the palette to the display. With it clear the screen
// is blank, which is why index 0 serves as the off value and 0x20 must be written at the end.
constexpr UCHAR kAttributePaletteOn = 0x20;

// Applied by the VBE mode set only.
constexpr CBIOS_D_REG kModeSetTable[] = {
    {1, 0xFF, SR_00_RESET, 0x01},
    {1, 0xDF, SR_01_CLOCKING_MODE, 0x01},
    {1, 0xFF, SR_02_MAP_MASK, 0x0F},
    {1, 0xFF, SR_03_CHARACTER_MAP_SELECT, 0x00},
    {1, 0xFF, SR_04_MEMORY_MODE, 0x0E},
    {4, 0xFF, 0x00, 0x0F},
    {1, 0xFF, SR_00_RESET, 0x03},
    {0, 0xE0, CR_03_END_HORIZONTAL_BLANKING, 0x80},
    {0, 0x60, CR_05_END_HORIZONTAL_RETRACE, 0x00},
    {0, 0xFF, CR_08_PRESET_ROW_SCAN, 0x00},
    {0, 0x9F, CR_09_MAXIMUM_SCAN_LINE, 0x00},
    {0, 0xFF, CR_0A_CURSOR_START, 0x1E},
    {0, 0xFF, CR_0B_CURSOR_END, 0x00},
    {0, 0xFF, CR_0C_START_ADDRESS_HIGH, 0x00},
    {0, 0xFF, CR_0D_START_ADDRESS_LOW, 0x00},
    {0, 0xFF, CR_0E_CURSOR_LOCATION_HIGH, 0x00},
    {0, 0xFF, CR_0F_CURSOR_LOCATION_LOW, 0x00},
    {0, 0xF0, CR_11_VERTICAL_RETRACE_END, 0x00},
    {0, 0xFF, CR_14_UNDERLINE_LOCATION, 0x00},
    {0, 0x7F, CR_17_CRTC_MODE_CONTROL, 0x63},
    {3, 0xFF, GR_00_SET_RESET, 0x00},
    {3, 0xFF, GR_01_ENABLE_SET_RESET, 0x00},
    {3, 0xFF, GR_02_COLOR_COMPARE, 0x00},
    {3, 0xFF, GR_03_DATA_ROTATE, 0x00},
    {3, 0xFF, GR_04_READ_MAP_SELECT, 0x00},
    {3, 0xFF, GR_05_GRAPHICS_MODE, 0x00},
    {3, 0xFF, GR_06_MISCELLANEOUS, 0x05},
    {3, 0xFF, GR_07_COLOR_DONT_CARE, 0x0F},
    {3, 0xFF, GR_08_BIT_MASK, 0xFF},
    {1, 0xF2, CBIOS_D_SR_IGA1_FETCH_MODE, 0xB2},
    {1, 0xBF, CBIOS_D_SR_CRT_IGA, 0x08},
    {1, 0xFF, 0x17, 0x1F},
    {1, 0xFF, 0x18, 0x4E},
    {1, 0xFD, 0x1A, 0x08},
    {0, 0xFF, 0x32, 0x01},
    {0, 0xCF, CBIOS_D_CR_IGA1_HORIZONTAL_OVERFLOW, 0x06},
    {2, 0xFF, AR_10_MODE_CONTROL, 0x01},
    {3, 0xFF, 0x20, 0x00},
    {3, 0xFF, 0x21, 0x00},
    {3, 0xFF, 0x22, 0x00},
    {CBIOS_D_CLASS_END, 0, 0, 0},
};
// Rows read {class, mask, index, value}, and the end row is needed because the loader is passed no
// length. The masks 0xDF on SR_01 and 0x7F on CR_17 leave out the screen-off and run bits, which
// FinishModeSet changes last. Adding a row means raising the count here.
static_assert(std::size(kModeSetTable) == 40 + 1);

// Port routing rows {transmitter class, key, port of the panel and the DVI, port of the TV}, 16 bytes each.
struct PortRoute {
    ULONG transmitterClass;
    // Derived in CbiosAssignPorts_D from the first-group transmitter: class 4 gives 11, class 5
    // gives 12, anything else gives 2.
    ULONG key;
    ULONG panelPort;
    ULONG tvPort;
};
static_assert(sizeof(PortRoute) == 16);
// Row order matters for key 2: when classes 0 and 1 are both present, the class 0 row is met first
// and wins. Class 0xFF ends the list.
constexpr PortRoute kPortRoutes[] = {{0, 2, 4, 1}, {1, 2, 1, 2}, {4, 11, 3, 2}, {5, 12, 3, 2}, {0xFF, 0, 0, 0}};

// Packs a size the way the panel size look-ups return it, so 1024x768 is 0x04000300 and sizes can
// be compared as plain numbers.
constexpr ULONG DModesetSize(ULONG width, ULONG height) {
    return width << 16 | height;
}
ULONG ModeSize(const CBIOS_D_MODE_ROW* mode) {
    return DModesetSize(mode->wWidth, mode->wHeight);
}

// ---------------------------------------------------------------- configuration building
bool TimingFor(const CBIOS_D_CONFIG& config, UCHAR device, const CBIOS_D_MODE_ROW* mode, CBIOS_D_TIMING_ROW& out) {
    // Each device is timed differently: the CRT follows the mode, a panel always keeps its own
    // size, and a DVI display follows the mode unless it is smaller. A false return means no
    // timing exists, and the request is refused before any register changes.
    const CBIOS_D_TIMING_ROW* row = nullptr;
    switch (device) {
        case CBIOS_D_CRT:
            row = CbiosFindTiming_D(CBIOS_D_CRT, mode->wWidth, mode->wHeight, config.bCrtRate);
            break;
        case CBIOS_D_PANEL:
            row = CbiosFindTiming_D(CBIOS_D_PANEL, config.ulPanelSize >> 16, config.ulPanelSize & 0xFFFF,
                                    config.bPanelRate);
            break;
        case CBIOS_D_DVI: {
            const ULONG size = config.bDviSmaller ? config.ulDviSize : ModeSize(mode);
            row = CbiosFindTiming_D(CBIOS_D_DVI, size >> 16, size & 0xFFFF, config.bDviRate);
            break;
        }
        case CBIOS_D_TV:
            // A TV gets an all-zero row that carries only the device mark, as CbiosProgramIga_D
            // hands its timing to the TV encoder.
            out = CBIOS_D_TIMING_ROW{};
            out.ulDevices = CBIOS_D_TV;
            return true;
        default:
            return false;
    }
    if (!row) {
        return false;
    }
    out = *row;
    // The table row may serve several devices; the copy keeps only the chosen one in its low byte.
    out.ulDevices = (out.ulDevices & ~0xFFu) | device;
    return true;
}

void ApplyOverride(CBIOS_D_CONFIG& config, UCHAR device, ULONG rate) {
    // Rate 0 means no override, so the rate from the state registers stays. CbiosSetMode_D passes
    // 0 for both displays.
    if (rate == 0) {
        return;
    }
    switch (device) {
        case CBIOS_D_CRT:
            config.bCrtRate = static_cast<UCHAR>(rate);
            break;
        case CBIOS_D_PANEL:
            config.bPanelRate = static_cast<UCHAR>(rate);
            break;
        case CBIOS_D_DVI:
            config.bDviRate = static_cast<UCHAR>(rate);
            break;
        default:
            break; // a TV has no rate
    }
}

void SetSmaller(CBIOS_D_CONFIG& config, UCHAR device, const CBIOS_D_MODE_ROW* mode) {
    // The packed comparison looks at the width first and at the height only when widths are equal.
    // A 1024x768 panel (0x04000300) counts as smaller than a 1280x720 mode (0x050002D0) although
    // it is taller. Devices not in use keep the false they were cleared to.
    const ULONG size = ModeSize(mode);
    switch (device) {
        case CBIOS_D_PANEL:
            config.bPanelSmaller = config.ulPanelSize < size;
            break;
        case CBIOS_D_TV:
            config.bTvSmaller = config.ulTvSize < size;
            break;
        case CBIOS_D_DVI:
            config.bDviSmaller = config.ulDviSize < size;
            break;
        default:
            break;
    }
}

} // namespace

// Turns a device code, modes and rates into a complete configuration from the tables and state
// registers, without writing a hardware register. Both setters rely on this to refuse a request
// while the old picture is still up. The output is cleared first, so after a false return it holds
// no usable configuration.
bool CbiosBuildConfig_D(CBIOS_CONTEXT* context, UCHAR code, bool twoDisplays, const CBIOS_D_MODE_ROW* firstMode,
                        ULONG firstRate, const CBIOS_D_MODE_ROW* secondMode, ULONG secondRate, CBIOS_D_CONFIG* config) {
    *config = CBIOS_D_CONFIG{};
    const CBIOS_D_CONFIG_ROW* row = CbiosFindConfig_D(code);
    if (!row || !firstMode || (twoDisplays && !secondMode)) {
        return false;
    }
    const UCHAR first = twoDisplays ? row->bFirstDevice : row->bOneDevice;
    const UCHAR second = twoDisplays ? row->bSecondDevice : CBIOS_D_NO_DEVICE;
    // A row can exist and still lack the one-display or the two-display form; the missing form is
    // marked by an absent device.
    if (first == CBIOS_D_NO_DEVICE || (twoDisplays && second == CBIOS_D_NO_DEVICE)) {
        return false;
    }
    config->pConfig = row;
    config->pFirstMode = firstMode;
    // With one display the second mode repeats the first, so both pointers are valid after
    // success.
    config->pSecondMode = twoDisplays ? secondMode : firstMode;
    config->bTwoDisplays = twoDisplays;

    const UCHAR refresh = CbiosReadState_D(context, CBIOS_D_STATE_PANEL_REFRESH);
    // The state registers hold 4-bit refresh codes as stored by function 0x0001: the CRT code in
    // the IGA1 byte, the panel code in the low nibble and the DVI code in the high nibble of the
    // panel byte.
    config->bCrtRate =
        static_cast<UCHAR>(CbiosRefreshRate_D(CbiosReadState_D(context, CBIOS_D_STATE_IGA1_REFRESH) & 0x0F));
    config->bPanelRate = static_cast<UCHAR>(CbiosRefreshRate_D(refresh & 0x0F));
    config->bDviRate = static_cast<UCHAR>(CbiosRefreshRate_D(refresh >> 4));
    // Overrides must come before TimingFor, which selects the timing row by these rates.
    ApplyOverride(*config, first, firstRate);
    if (twoDisplays) {
        ApplyOverride(*config, second, secondRate);
    }

    const UCHAR panelCodes = CbiosReadState_D(context, CBIOS_D_STATE_PANEL_SIZE);
    // The TV size is fixed, so a 1280-wide mode marks the TV as smaller while 1024x768 does not.
    config->ulTvSize = DModesetSize(1024, 768);
    config->ulPanelSize = CbiosPanelSize_D(panelCodes & 0x0F);
    config->ulDviSize = CbiosSecondPanelSize_D(panelCodes >> 4);
    // Needs the three sizes above, and must run before TimingFor, because the DVI look-up depends
    // on the smaller flag.
    SetSmaller(*config, first, firstMode);
    if (twoDisplays) {
        SetSmaller(*config, second, secondMode);
    }
    config->bExpand = (CbiosReadState_D(context, CBIOS_D_STATE_TV_CONNECTOR) & 0x10) != 0;

    if (!TimingFor(*config, first, firstMode, config->FirstTiming)) {
        return false;
    }
    if (twoDisplays) {
        return TimingFor(*config, second, secondMode, config->SecondTiming);
    }
    config->SecondTiming = config->FirstTiming;
    return true;
}

// ---------------------------------------------------------------- IGA programming
namespace {

// Indices into the value array of CbiosProgramIga_D. The order is part of the logic: the IGA2 path
// loops from kHt to kOffset, so a field moved into or out of that range would be written wrongly
// or skipped.
enum Field : int {
    kHt,
    kHde,
    kHbs,
    kHbe,
    kHss,
    kHse,
    kVt,
    kVde,
    kVbs,
    kVbe,
    kVss,
    kVse,
    kFetch,
    kOffset,
    kHScale,
    kVScale,
    kBpp,
    kLineCompare,
    kFieldCount,
};

// Callers pass wide, unshifted-down values and rely on the cast and the mask to drop what does not
// belong in the register.
void CrBits(CBIOS_CONTEXT* context, UCHAR index, UCHAR mask, ULONG value) {
    CbiosModifyCR(context, index, mask, static_cast<UCHAR>(value));
}
// Moves one bit of a value to its place in an overflow register: Bit(0x100, 8, 3) is 0x08.
UCHAR Bit(ULONG value, int bit, int to) {
    return static_cast<UCHAR>(((value >> bit) & 1) << to);
}

// Encodes one timing field for the VGA-style registers of IGA1. Horizontal values arrive in pixels
// and are stored in 8-pixel characters. Bits that do not fit the base register are spread over
// overflow registers shared with other fields, hence the masked writes.
void WriteIga1Field(CBIOS_CONTEXT* context, int type, ULONG value) {
    // Each write runs with the CRTC protection and the extended lock released.
    CbiosModifyCR(context, CR_11_VERTICAL_RETRACE_END, CBIOS_CR11_PROTECT, 0);
    CbiosModifyCR(context, CBIOS_D_CR_IGA1_EXTENDED_LOCK, CBIOS_D_CR47_TIMING_LOCKED, 0);
    switch (type) {
        case kHt: {
            // VGA stores the total less 5 characters. For 2200 pixels that is 275 - 5 = 270
            // (0x10E): CR00 takes 0x0E, and bit 8 goes to bit 3 of the extension register.
            const ULONG t = value / 8 - 5;
            CbiosWriteCR(context, CR_00_HORIZONTAL_TOTAL, static_cast<UCHAR>(t));
            CrBits(context, CBIOS_D_CR_CRT_POWER, 0x08, Bit(t, 8, 3));
            // The pixels beyond a whole character are coded in steps of two. A total of 1798
            // leaves 6 and sets 0x08; a remainder of 0 or 1 sets nothing.
            const ULONG rest = value % 8;
            CrBits(context, CBIOS_D_CR_IGA1_EXTENDED_LOCK, 0xC8,
                   rest >= 6   ? 0x08
                   : rest >= 4 ? 0x40
                   : rest >= 2 ? 0x80
                               : 0);
            break;
        }
        case kHde:
            CbiosWriteCR(context, CR_01_HORIZONTAL_DISPLAY_END, static_cast<UCHAR>(value / 8 - 1));
            break;
        case kHbs:
            CbiosWriteCR(context, CR_02_START_HORIZONTAL_BLANKING, static_cast<UCHAR>(value / 8 - 1));
            break;
        case kHbe: {
            // Only the low seven bits of the end position are stored, split over three registers.
            // For 1344 pixels the count is 167 (0xA7): CR03 takes 7, bit 5 is set and bit 6 is
            // clear.
            const ULONG b = value / 8 - 1;
            CrBits(context, CR_03_END_HORIZONTAL_BLANKING, 0x1F, b);
            CrBits(context, CR_05_END_HORIZONTAL_RETRACE, 0x80, Bit(b, 5, 7));
            CrBits(context, CBIOS_D_CR_IGA1_HORIZONTAL_OVERFLOW, 0x20, Bit(b, 6, 5));
            break;
        }
        case kHss:
            CbiosWriteCR(context, CR_04_START_HORIZONTAL_RETRACE, static_cast<UCHAR>(value / 8));
            break;
        case kHse:
            CrBits(context, CR_05_END_HORIZONTAL_RETRACE, 0x1F, value / 8);
            break;
        case kVt: {
            // VGA stores the vertical total less 2. For 806 lines that is 804 (0x324): CR06 takes
            // 0x24, and bits 8 and 9 set 0x21 in the overflow register.
            const ULONG v = value - 2;
            CbiosWriteCR(context, CR_06_VERTICAL_TOTAL, static_cast<UCHAR>(v));
            CrBits(context, CR_07_OVERFLOW, 0x21, Bit(v, 8, 0) | Bit(v, 9, 5));
            CrBits(context, CBIOS_D_CR_IGA1_VERTICAL_OVERFLOW, 0x01, Bit(v, 10, 0));
            break;
        }
        case kVde: {
            // For 768 lines the stored value is 767 (0x2FF), so only bit 9 reaches the overflow
            // register, as 0x40.
            const ULONG v = value - 1;
            CbiosWriteCR(context, CR_12_VERTICAL_DISPLAY_END, static_cast<UCHAR>(v));
            CrBits(context, CR_07_OVERFLOW, 0x42, Bit(v, 8, 1) | Bit(v, 9, 6));
            CrBits(context, CBIOS_D_CR_IGA1_VERTICAL_OVERFLOW, 0x04, Bit(v, 10, 2));
            break;
        }
        case kVbs: {
            const ULONG v = value - 1;
            CbiosWriteCR(context, CR_15_START_VERTICAL_BLANKING, static_cast<UCHAR>(v));
            CrBits(context, CR_07_OVERFLOW, 0x08, Bit(v, 8, 3));
            // Bit 9 lives in the maximum scan line register next to unrelated fields, so only its
            // own bit may be changed.
            CrBits(context, CR_09_MAXIMUM_SCAN_LINE, 0x20, Bit(v, 9, 5));
            CrBits(context, CBIOS_D_CR_IGA1_VERTICAL_OVERFLOW, 0x08, Bit(v, 10, 3));
            break;
        }
        case kVbe:
            CbiosWriteCR(context, CR_16_END_VERTICAL_BLANKING, static_cast<UCHAR>(value - 1));
            break;
        case kVss: {
            const ULONG v = value - 1;
            CbiosWriteCR(context, CR_10_VERTICAL_RETRACE_START, static_cast<UCHAR>(v));
            CrBits(context, CR_07_OVERFLOW, 0x84, Bit(v, 8, 2) | Bit(v, 9, 7));
            CrBits(context, CBIOS_D_CR_IGA1_VERTICAL_OVERFLOW, 0x02, Bit(v, 10, 1));
            break;
        }
        case kVse:
            // Only the low four bits are kept. They share CR11 with the write protection, which
            // the mask leaves released until the end of this function.
            CrBits(context, CR_11_VERTICAL_RETRACE_END, 0x0F, value - 1);
            break;
        case kFetch:
            CbiosWriteSR(context, CBIOS_D_SR_IGA1_FETCH, static_cast<UCHAR>(value));
            CbiosModifySR(context, CBIOS_D_SR_IGA1_FETCH_HIGH, 0x03, static_cast<UCHAR>(value >> 8));
            break;
        case kOffset:
            // The offset has 11 bits. A 5120-byte line gives 640 (0x280): CR13 takes 0x80 and the
            // upper bits become 0x40 in the overflow register.
            CbiosWriteCR(context, CR_13_OFFSET, static_cast<UCHAR>(value));
            CrBits(context, CBIOS_D_CR_IGA1_VERTICAL_OVERFLOW, 0xE0, (value >> 8) << 5);
            break;
        case kBpp:
            CbiosModifySR(context, CBIOS_D_SR_IGA1_FETCH_MODE, 0x0C, value == 8 ? 0 : value == 16 ? 0x04 : 0x0C);
            break;
        case kLineCompare: {
            // Line compare restarts the display address for the lines after it. Set to the last
            // visible line, it keeps a split from showing.
            const ULONG v = value - 1;
            CbiosWriteCR(context, CR_18_LINE_COMPARE, static_cast<UCHAR>(v));
            CrBits(context, CR_07_OVERFLOW, 0x10, Bit(v, 8, 4));
            CrBits(context, CR_09_MAXIMUM_SCAN_LINE, 0x40, Bit(v, 9, 6));
            CrBits(context, CBIOS_D_CR_IGA1_VERTICAL_OVERFLOW, 0x10, Bit(v, 10, 4));
            break;
        }
        default:
            break;
    }
    // The locks go back on in the reverse order of their release. Cases must break rather than
    // return, or the registers would stay unlocked.
    CbiosModifyCR(context, CBIOS_D_CR_IGA1_EXTENDED_LOCK, CBIOS_D_CR47_TIMING_LOCKED, CBIOS_D_CR47_TIMING_LOCKED);
    CbiosModifyCR(context, CR_11_VERTICAL_RETRACE_END, CBIOS_CR11_PROTECT, CBIOS_CR11_PROTECT);
}

// The IGA2 counterpart takes horizontal values in whole pixels, so it needs no character rounding,
// and it works without the unlock and relock of IGA1. Some fields are stored less one and others
// as they are; keep each case's own form.
void WriteIga2Field(CBIOS_CONTEXT* context, int type, ULONG value) {
    switch (type) {
        case kHt:
            // For 1344 pixels, 1343 (0x53F) is stored as 0x3F here and 5 in the shared high
            // register.
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_HORIZONTAL_TOTAL, static_cast<UCHAR>(value - 1));
            CrBits(context, CBIOS_D_CR_IGA2_HORIZONTAL_HIGH, 0x0F, (value - 1) >> 8);
            break;
        case kHde:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_HORIZONTAL_DISPLAY_END, static_cast<UCHAR>(value - 1));
            CrBits(context, CBIOS_D_CR_IGA2_HORIZONTAL_HIGH, 0x70, ((value - 1) >> 8) << 4);
            break;
        case kHbs:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_HORIZONTAL_BLANKING_START, static_cast<UCHAR>(value));
            CrBits(context, CBIOS_D_CR_IGA2_HORIZONTAL_BLANKING_HIGH, 0x07, value >> 8);
            break;
        case kHbe:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_HORIZONTAL_BLANKING_END, static_cast<UCHAR>(value));
            // Start, end and sync positions share this high register, and bit 11 of the end goes
            // to the vertical one, so the three horizontal cases must keep their masks disjoint.
            CrBits(context, CBIOS_D_CR_IGA2_HORIZONTAL_BLANKING_HIGH, 0x38, ((value >> 8) & 7) << 3);
            CrBits(context, CBIOS_D_CR_IGA2_VERTICAL_HIGH, 0x40, Bit(value, 11, 6));
            break;
        case kHss:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_HORIZONTAL_RETRACE_START, static_cast<UCHAR>(value));
            CrBits(context, CBIOS_D_CR_IGA2_HORIZONTAL_BLANKING_HIGH, 0xC0, ((value >> 8) & 3) << 6);
            CrBits(context, CBIOS_D_CR_IGA2_BLANKING_HIGH, 0x80, Bit(value, 10, 7));
            break;
        case kHse:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_HORIZONTAL_RETRACE_END, static_cast<UCHAR>(value));
            CrBits(context, CBIOS_D_CR_IGA2_BLANKING_HIGH, 0x40, Bit(value, 8, 6));
            break;
        case kVt:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_VERTICAL_TOTAL, static_cast<UCHAR>(value - 1));
            CrBits(context, CBIOS_D_CR_IGA2_VERTICAL_HIGH, 0x07, (value - 1) >> 8);
            break;
        case kVde:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_VERTICAL_DISPLAY_END, static_cast<UCHAR>(value - 1));
            CrBits(context, CBIOS_D_CR_IGA2_VERTICAL_HIGH, 0x38, ((value - 1) >> 8) << 3);
            break;
        case kVbs:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_VERTICAL_BLANKING_START, static_cast<UCHAR>(value - 1));
            CrBits(context, CBIOS_D_CR_IGA2_BLANKING_HIGH, 0x07, (value - 1) >> 8);
            break;
        case kVbe:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_VERTICAL_BLANKING_END, static_cast<UCHAR>(value));
            CrBits(context, CBIOS_D_CR_IGA2_BLANKING_HIGH, 0x38, (value >> 8) << 3);
            break;
        case kVss:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_VERTICAL_RETRACE_START, static_cast<UCHAR>(value));
            // The upper start bits occupy bits 5 to 7 of the register whose low five bits hold the
            // retrace end; neither write may touch the other's part.
            CrBits(context, CBIOS_D_CR_IGA2_VERTICAL_RETRACE, 0xE0, (value >> 8) << 5);
            break;
        case kVse:
            CrBits(context, CBIOS_D_CR_IGA2_VERTICAL_RETRACE, 0x1F, value);
            break;
        case kFetch:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_FETCH, static_cast<UCHAR>(value));
            // Fetch, offset and colour depth each own a separate bit pair of this register.
            CrBits(context, CBIOS_D_CR_IGA2_FETCH_OFFSET_HIGH, 0x0C, ((value >> 8) & 3) << 2);
            break;
        case kOffset:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_OFFSET, static_cast<UCHAR>(value));
            CrBits(context, CBIOS_D_CR_IGA2_FETCH_OFFSET_HIGH, 0x03, (value >> 8) & 3);
            break;
        case kHScale:
            // The 12-bit factor is split 2, 8 and 2 bits over three registers. A factor of 0 also
            // clears the horizontal enable bit.
            CrBits(context, CBIOS_D_CR_IGA2_HORIZONTAL_SCALE_LOW, 0x03, value);
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_HORIZONTAL_SCALE, static_cast<UCHAR>(value >> 2));
            CrBits(context, CBIOS_D_CR_IGA2_SCALE_CONTROL, 0x30, ((value >> 10) & 3) << 4);
            CrBits(context, CBIOS_D_CR_IGA2_SCALE_ENABLE, 0x80, value ? 0x80 : 0);
            CrBits(context, CBIOS_D_CR_IGA2_SCALE_CONTROL, 0x07, value ? 0x07 : 0);
            break;
        case kVScale:
            CbiosWriteCR(context, CBIOS_D_CR_IGA2_VERTICAL_SCALE, static_cast<UCHAR>(value));
            // Bit 8 goes to bit 3 and bits 9 and 10 go to bits 6 and 7, around the horizontal
            // factor's bits 4 and 5 in the same register.
            CrBits(context, CBIOS_D_CR_IGA2_SCALE_CONTROL, 0xC8, Bit(value, 8, 3) | ((value >> 9) & 3) << 6);
            CrBits(context, CBIOS_D_CR_IGA2_SCALE_ENABLE, 0x08, value ? 0x08 : 0);
            CrBits(context, CBIOS_D_CR_IGA2_SCALE_CONTROL, 0x07, value ? 0x07 : 0);
            break;
        case kBpp:
            CrBits(context, CBIOS_D_CR_IGA2_FETCH_OFFSET_HIGH, 0xC0, value == 8 ? 0 : value == 16 ? 0x40 : 0xC0);
            break;
        default:
            break;
    }
}

void ProgramIgaPll(CBIOS_CONTEXT* context, UCHAR iga, const UCHAR bytes[3]) {
    // The three divider bytes go to consecutive sequencer registers starting at the one for this
    // IGA.
    const UCHAR first = iga == 0 ? CBIOS_D_SR_IGA1_PLL : CBIOS_D_SR_IGA2_PLL;
    // The CRTC is held while the dividers change and runs again before the latch pulse.
    CbiosModifyCR(context, CR_17_CRTC_MODE_CONTROL, kDModesetCrtcRun, 0);
    for (UCHAR i = 0; i < 3; ++i) {
        CbiosWriteSR(context, static_cast<UCHAR>(first + i), bytes[i]);
    }
    if (iga == 0) {
        CbiosPortWrite(context, CBIOS_PORT_MISC_WRITE, CbiosPortRead(context, CBIOS_PORT_MISC_READ));
    }
    CbiosModifyCR(context, CR_17_CRTC_MODE_CONTROL, kDModesetCrtcRun, kDModesetCrtcRun);
    const UCHAR latch = iga == 0 ? 0x02 : 0x04;
    // The latch bit is pulsed, set and then cleared, after all three bytes are in place; each IGA
    // has its own bit.
    CbiosModifySR(context, CBIOS_D_SR_PLL_LATCH, latch, latch);
    CbiosModifySR(context, CBIOS_D_SR_PLL_LATCH, latch, 0);
}

} // namespace

void CbiosProgramIga_D(CBIOS_CONTEXT* context, CBIOS_D_CONFIG* config, UCHAR iga, UCHAR device) {
    // pMode and Timing are the working copies for the display at hand. ProgramIgas fills them
    // before each call; calling this without them would program stale or empty values.
    const CBIOS_D_MODE_ROW* mode = config->pMode;
    const CBIOS_D_TIMING_ROW& t = config->Timing;
    std::array<ULONG, kFieldCount> v{};
    v[kHt] = t.wValues[0];
    v[kHde] = t.wValues[1];
    v[kHbs] = t.wValues[2];
    // The timing row stores blanking and sync as start and width, while the registers want start
    // and end. A blanking start of 1024 with width 320 ends at 1344.
    v[kHbe] = ULONG{t.wValues[2]} + t.wValues[3];
    v[kHss] = t.wValues[4];
    v[kHse] = ULONG{t.wValues[4]} + t.wValues[5];
    v[kVt] = t.wValues[6];
    v[kVde] = t.wValues[7];
    v[kVbs] = t.wValues[8];
    v[kVbe] = ULONG{t.wValues[8]} + t.wValues[9];
    v[kVss] = t.wValues[10];
    v[kVse] = ULONG{t.wValues[10]} + t.wValues[11];
    // Fetch counts 16-byte units and offset 8-byte units: a 4096-byte line gives 256 and 512.
    v[kFetch] = mode->wBytesPerLine / 16;
    v[kOffset] = mode->wBytesPerLine / 8;
    v[kBpp] = mode->bBitsPerPixel;
    v[kLineCompare] = v[kVde];
    ULONG scale = 0;

    if (device == CBIOS_D_TV) {
        // For a TV only the fields that describe the frame buffer are written here; the encoder
        // routine follows, and the PLL step is skipped by the early return.
        static constexpr std::array<int, 4> kTvFields = {kFetch, kOffset, kBpp, kLineCompare};
        for (int type : kTvFields) {
            if (iga == 0) {
                // The mode height is used because the TV's timing row is all zero, which leaves
                // the display end in the array at 0.
                WriteIga1Field(context, type, type == kLineCompare ? mode->wHeight : v[type]);
            } else if (type != kLineCompare) {
                WriteIga2Field(context, type, v[type]);
            }
        }
        CbiosProgramTvEncoder_D(context, iga);
        return;
    }
    if (device == CBIOS_D_PANEL) {
        const ULONG width = mode->wWidth;
        const ULONG height = mode->wHeight;
        const ULONG panelWidth = config->ulPanelSize >> 16;
        const ULONG panelHeight = config->ulPanelSize & 0xFFFF;
        // Centring applies only when the mode differs from the panel size, the panel is not
        // smaller and expansion is off.
        if (!config->bPanelSmaller && !config->bExpand && config->ulPanelSize != ModeSize(mode)) {
            // Centred in the panel's own timing.
            v[kHde] = width;
            v[kVde] = height;
            // Half of the unused width and height is placed between the end of the picture and the
            // start of blanking. For 800x600 on 1024x768, blanking starts at 800 + 112 = 912 and
            // 600 + 84 = 684. The ends move along, so the blanking widths stay the same.
            v[kHbs] = width + (t.wValues[1] - width) / 2;
            v[kVbs] = height + (t.wValues[7] - height) / 2;
            v[kHbe] = v[kHbs] + t.wValues[3];
            v[kVbe] = v[kVbs] + t.wValues[9];
        }
        if (config->bPanelSmaller) {
            // A smaller panel needs only its own width from memory. Dividing bits by 128 gives
            // 16-byte units: 1024 pixels at 32 bits give 256.
            v[kFetch] = ULONG{t.wValues[1]} * mode->bBitsPerPixel / 128;
        }
        const ULONG hq = width == panelWidth ? 0 : width / panelWidth;
        const ULONG vq = height == panelHeight ? 0 : height / panelHeight;
        scale = hq << 16 | vq;
    }
    if (iga == 0) {
        // The scale fields are missing from this list because WriteIga1Field has no case for them.
        static constexpr std::array<int, 16> kIga1Order = {kHt,  kHde, kHbs, kHbe, kHss,   kHse,    kVt,  kVde,
                                                           kVbs, kVbe, kVss, kVse, kFetch, kOffset, kBpp, kLineCompare};
        for (int type : kIga1Order) {
            WriteIga1Field(context, type, v[type]);
        }
    } else {
        for (int type = kHt; type <= kOffset; ++type) {
            WriteIga2Field(context, type, v[type]);
        }
        // Colour depth lies outside the loop's range, since line compare and the scale fields need
        // separate handling on this path.
        WriteIga2Field(context, kBpp, v[kBpp]);
        WriteIga2Field(context, kHScale, 0);
        WriteIga2Field(context, kVScale, scale & 0xFFFF);
    }
    ProgramIgaPll(context, iga, t.bPll);
}

// ---------------------------------------------------------------- routing and ports
namespace {

// A device with the IGA that drives it; 0 stands for IGA1 and 1 for IGA2.
struct Placed {
    UCHAR device;
    UCHAR iga;
};

// The devices of the configuration with their IGAs (one or two).
int PlacedDevices(const CBIOS_D_CONFIG* config, std::array<Placed, 2>& out) {
    // The order matters: index 0 belongs to the first mode and timing, index 1 to the second, as
    // ProgramIgas assumes. The row pointer is valid only after a successful build.
    const CBIOS_D_CONFIG_ROW* row = config->pConfig;
    if (config->bTwoDisplays) {
        out[0] = {row->bFirstDevice, row->bFirstIga};
        out[1] = {row->bSecondDevice, row->bSecondIga};
        return 2;
    }
    out[0] = {row->bOneDevice, row->bOneIga};
    return 1;
}

void ProgramIgas(CBIOS_CONTEXT* context, CBIOS_D_CONFIG* config) {
    std::array<Placed, 2> placed{};
    const int count = PlacedDevices(config, placed);
    for (int i = 0; i < count; ++i) {
        // Selects this display's mode and timing as the working copies that CbiosProgramIga_D
        // reads.
        config->pMode = i == 0 ? config->pFirstMode : config->pSecondMode;
        config->Timing = i == 0 ? config->FirstTiming : config->SecondTiming;
        CbiosProgramIga_D(context, config, placed[i].iga, placed[i].device);
    }
}

void DevicesOn(CBIOS_CONTEXT* context, UCHAR devices) {
    if (CbiosReadState_D(context, CBIOS_D_STATE_POWER) & 0x08) {
        return; // switched off through the power function: they stay off
    }
    if (devices & CBIOS_D_CRT) {
        CbiosModifyCR(context, CBIOS_D_CR_CRT_POWER, kDModesetCrtOff, 0);
    }
    if (devices & CBIOS_D_TV) {
        CbiosTvOn_D(context);
    }
    // Panel and DVI share one power-on sequence, which runs once even when both are present.
    if (devices & (CBIOS_D_PANEL | CBIOS_D_DVI)) {
        CbiosPanelPowerOn_D(context);
    }
}

// Transmitter class of a display kind: 0, 4, 5 (first group), 1 (second group), or -1.
int TransmitterClass(UCHAR kind) {
    switch (kind) {
        case 1:
        case 7:
            return 0;
        case 2:
            return 4;
        case 3:
            return 5;
        case 9:
        case 10:
        case 11:
        case 12:
            return 1;
        default:
            return -1;
    }
}

} // namespace

void CbiosRouteOutputs_D(CBIOS_CONTEXT* context, const CBIOS_D_CONFIG* config) {
    std::array<Placed, 2> placed{};
    const int count = PlacedDevices(config, placed);
    // Three values collect the routing: a for the IGA routing register, b for the TV path and s
    // for the CRT source bit. A CRT on index 0 with a TV on index 1 ends as 0xC0, 0x81 and 0.
    UCHAR a = 0;
    UCHAR b = 0;
    UCHAR s = 0;
    if (count == 1 && placed[0].iga == 0) {
        a = 0x40;
        b = placed[0].device == CBIOS_D_TV ? 0x01 : 0;
    } else {
        a = 0xC0;
        for (int i = 0; i < count; ++i) {
            if (placed[i].iga == 1) {
                s = placed[i].device == CBIOS_D_CRT ? 0x40 : s;
                b = placed[i].device == CBIOS_D_TV ? 0x81 : b;
            } else if (placed[i].device == CBIOS_D_TV) {
                b |= 0x01;
            }
        }
    }
    CbiosModifyCR(context, CBIOS_D_CR_IGA_ROUTING, 0xC0, a);
    CbiosModifyCR(context, CBIOS_D_CR_IGA2_PATH, 0x09, 0);
    CbiosModifyCR(context, CBIOS_D_CR_TV_PATH, 0xE1, b);
    // Written even when s is 0, so a CRT moved back from IGA2 loses the old setting.
    CbiosModifySR(context, CBIOS_D_SR_CRT_IGA, 0x40, s);
}

void CbiosAssignPorts_D(CBIOS_CONTEXT* context, const CBIOS_D_CONFIG* config) {
    const UCHAR kinds = CbiosReadState_D(context, CBIOS_D_STATE_KINDS);
    int firstGroup = -1;
    int secondGroup = -1;
    // Both nibbles are classified, low first, so a first-group transmitter in the high nibble
    // replaces one from the low nibble. Classes 0, 4 and 5 fill one group and class 1 the other.
    for (UCHAR kind : {UCHAR(kinds & 0x0F), UCHAR(kinds >> 4)}) {
        const int cls = TransmitterClass(kind);
        if (cls == 1) {
            secondGroup = cls;
        } else if (cls >= 0) {
            firstGroup = cls;
        }
    }
    // Kinds 0x92 give classes 4 and 1, hence key 11. That matches the row {4, 11, 3, 2}: the panel
    // uses port 3 and a TV port 2.
    const ULONG key = firstGroup == 4 ? 11 : firstGroup == 5 ? 12 : 2;
    const PortRoute* route = nullptr;
    for (const PortRoute& row : kPortRoutes) {
        if (row.transmitterClass == 0xFF) {
            break;
        }
        if ((LONG(row.transmitterClass) == firstGroup || LONG(row.transmitterClass) == secondGroup) && row.key == key) {
            route = &row;
            break;
        }
    }
    // Enable pairs: SR1E bits 6-7, SR1E bits 4-5, SR2A bits 2-3, SR2A bits 0-1.
    bool sr1eHigh = false, sr1eLow = false, sr2aHigh = false, sr2aLow = false;
    // Without a matching row, no port is set up and the four tests at the end disable every pair.
    if (route) {
        std::array<Placed, 2> placed{};
        const int count = PlacedDevices(config, placed);
        for (int i = 0; i < count; ++i) {
            const UCHAR device = placed[i].device;
            // A CRT is not driven through these ports and is left to the routing step.
            if (device != CBIOS_D_PANEL && device != CBIOS_D_DVI && device != CBIOS_D_TV) {
                continue;
            }
            const ULONG port = device == CBIOS_D_TV ? route->tvPort : route->panelPort;
            const UCHAR select = placed[i].iga == 1 ? 0x10 : 0;
            switch (port) {
                case 0:
                    CbiosModifyCR(context, CBIOS_D_CR_PORT0_SELECT, 0xF0, select);
                    CbiosModifySR(context, CBIOS_D_SR_PORT01_ENABLE, 0xC0, 0xC0);
                    sr1eHigh = true;
                    break;
                case 1:
                    CbiosModifyCR(context, CBIOS_D_CR_PORT1_SELECT, 0xF0, select);
                    CbiosModifySR(context, CBIOS_D_SR_PORT01_ENABLE, 0x30, 0x30);
                    sr1eLow = true;
                    break;
                case 2:
                    CbiosModifyCR(context, CBIOS_D_CR_PORT2_SELECT, 0xF0, select);
                    CbiosModifySR(context, CBIOS_D_SR_PORT23_ENABLE, 0x0C, 0x0C);
                    sr2aHigh = true;
                    break;
                case 3:
                    CbiosModifyCR(context, CBIOS_D_CR_PORT3_SELECT, 0xF0, select);
                    CbiosModifySR(context, CBIOS_D_SR_PORT23_ENABLE, 0x03, 0x03);
                    sr2aLow = true;
                    break;
                case 4:
                    // Port 4 means ports 2 and 3 together, so both get the same source and both
                    // enable pairs are set.
                    CbiosModifyCR(context, CBIOS_D_CR_PORT2_SELECT, 0xF0, select);
                    CbiosModifyCR(context, CBIOS_D_CR_PORT3_SELECT, 0xF0, select);
                    CbiosModifySR(context, CBIOS_D_SR_PORT23_ENABLE, 0x0F, 0x0F);
                    sr2aHigh = sr2aLow = true;
                    break;
                default:
                    break;
            }
        }
    }
    // Pairs that no display claimed are switched off, which clears ports left over from an earlier
    // configuration.
    if (!sr1eHigh) {
        CbiosModifySR(context, CBIOS_D_SR_PORT01_ENABLE, 0xC0, 0);
    }
    if (!sr1eLow) {
        CbiosModifySR(context, CBIOS_D_SR_PORT01_ENABLE, 0x30, 0);
    }
    if (!sr2aHigh) {
        CbiosModifySR(context, CBIOS_D_SR_PORT23_ENABLE, 0x0C, 0);
    }
    if (!sr2aLow) {
        CbiosModifySR(context, CBIOS_D_SR_PORT23_ENABLE, 0x03, 0);
    }
}

// ---------------------------------------------------------------- 0x4F02
namespace {

// The memory-clock and refresh limits of the CRT alone.
bool WithinCrtLimits(CBIOS_CONTEXT* context, const CBIOS_D_MODE_ROW* mode) {
    const ULONG rate = CbiosRefreshRate_D(CbiosReadState_D(context, CBIOS_D_STATE_IGA1_REFRESH) & 0x0F);
    // This is the code that ReadClock translates: below 4 means at most 200 MHz, and 4 means 266
    // MHz. Higher codes are not limited here.
    const ULONG memoryClock = CbiosReadState_D(context, CBIOS_D_STATE_POWER) >> 4;
    const bool atLeast1920 = mode->wWidth >= 1920 && mode->wHeight >= 1440;
    const bool atLeast1600 = mode->wWidth >= 1600 && mode->wHeight >= 1200;
    if (memoryClock < 4) {
        if (atLeast1920 && mode->bBitsPerPixel > 15 && rate > 74) {
            return false;
        }
        // 1600x1200 at 32 bits and 60 Hz is refused with clock code 3 but accepted with 4, where
        // the limit starts at 1920x1440.
        if (atLeast1600 && mode->bBitsPerPixel >= 32 && rate >= 60) {
            return false;
        }
    } else if (memoryClock == 4) {
        if (atLeast1920 && mode->bBitsPerPixel == 32 && rate >= 60) {
            return false;
        }
    }
    return true;
}

void ScreenOffAndDevicesOff(CBIOS_CONTEXT* context) {
    // Blanks the picture before the outputs go down. The panel is not switched off here;
    // CbiosSetMode_D does that itself.
    CbiosAttributeIndex_D(context, kAttributeScreenOff);
    CbiosModifyCR(context, CBIOS_D_CR_CRT_POWER, kDModesetCrtOff, kDModesetCrtOff);
    CbiosTvOff_D(context);
}

void FinishModeSet(CBIOS_CONTEXT* context, CBIOS_D_CONFIG* config, UCHAR devices) {
    // The run bit is set here as well because a TV configuration returns before ProgramIgaPll,
    // which would otherwise have set it.
    CbiosModifyCR(context, CR_17_CRTC_MODE_CONTROL, kDModesetCrtcRun, kDModesetCrtcRun);
    CbiosRouteOutputs_D(context, config);
    CbiosAssignPorts_D(context, config);
    // The screen is unblanked only after routing and ports are final, and the devices are powered
    // last, so the displays do not show the intermediate states.
    CbiosModifySR(context, SR_01_CLOCKING_MODE, CBIOS_SR01_SCREEN_OFF, 0); // screen on
    CbiosAttributeIndex_D(context, kAttributePaletteOn);
    DevicesOn(context, devices);
}

} // namespace

void CbiosSetMode_D(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    packet->Eax = CBIOS_SUCCESS;
    // The mask removes the VBE flag bits 14 and 15 from BX, leaving the mode number.
    const CBIOS_D_MODE_ROW* mode = CbiosFindMode_D(packet->Ebx & 0x3FFF);
    if (!mode) {
        packet->Eax = CBIOS_FAILURE;
        return;
    }
    // The state register counts 4 MB units, and 64-bit arithmetic avoids overflow. A 1024x768 mode
    // at 32 bits needs 3145728 bytes and fits in one unit of 4194304.
    const uint64_t memory = uint64_t{CbiosReadState_D(context, CBIOS_D_STATE_MEMORY)} << 22;
    if (memory < uint64_t{mode->wBytesPerLine} * mode->wHeight) {
        packet->Eax = CBIOS_FAILURE;
        return;
    }
    const UCHAR state = CbiosReadState_D(context, CBIOS_D_STATE_DEVICES);
    const UCHAR devices = state & CBIOS_D_DEVICE_MASK;
    const bool two = (state & CBIOS_D_TWO_DISPLAYS) != 0;
    // Device sets 0x05, 0x06 and 0x24 are accepted only with the two-display flag. Sets 0x07 and
    // 0x25 name three devices and are always refused, as is a TV without bit 6 in the connector
    // byte.
    const bool pairOnly = devices == 0x05 || devices == 0x06 || devices == 0x24;
    if (devices == 0 || devices == 0x07 || devices == 0x25 || (pairOnly && !two) ||
        ((devices & CBIOS_D_TV) && !(CbiosReadState_D(context, CBIOS_D_STATE_TV_CONNECTOR) & 0x40))) {
        packet->Eax = CBIOS_FAILURE;
        return;
    }
    if (devices == CBIOS_D_CRT && !WithinCrtLimits(context, mode)) {
        packet->Eax = CBIOS_FAILURE;
        return;
    }
    CBIOS_D_CONFIG config;
    // Both displays show the same mode here, at the refresh rates kept in the state registers.
    if (!CbiosBuildConfig_D(context, devices, two, mode, 0, mode, 0, &config)) {
        packet->Eax = CBIOS_FAILURE;
        return;
    }

    // From here on the registers change.
    ScreenOffAndDevicesOff(context);
    CbiosPanelPowerOff_D(context);
    // The CRTC stops before the register table is loaded, as timing written while it runs would
    // reach the displays half changed.
    CbiosModifyCR(context, CR_17_CRTC_MODE_CONTROL, kDModesetCrtcRun, 0);
    CbiosLoadRegTable_D(context, kModeSetTable);
    ProgramIgas(context, &config);
    FinishModeSet(context, &config, devices);
    // The mode is recorded only after it has been set. CbiosSetConfiguration_D later reads this
    // byte to find the current mode.
    CbiosWriteState_D(context, CBIOS_D_STATE_IGA1_MODE, 0xFF, mode->bModeByte);
}

// ---------------------------------------------------------------- 0x8003
void CbiosSetConfiguration_D(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    // Request registers: CL holds the device code with bit 7 for two displays, DX the second
    // display's mode and DI a refresh code. Zero in DX or DI means the stored value.
    const UCHAR cl = packet->Ecx & 0xFF;
    const UCHAR code = cl & 0x7F;
    const bool two = (cl & CBIOS_D_TWO_DISPLAYS) != 0;
    const CBIOS_D_CONFIG_ROW* row = CbiosFindConfig_D(code);
    if (!row) {
        packet->Eax = CBIOS_FAILURE;
        return;
    }
    const ULONG dx = packet->Edx & 0xFFFF;
    const ULONG di = packet->Edi & 0xFFFF;
    const UCHAR firstDevice = two ? row->bFirstDevice : row->bOneDevice;
    const UCHAR refresh = CbiosReadState_D(context, CBIOS_D_STATE_PANEL_REFRESH);
    ULONG secondCode = di;
    if (di == 0) {
        secondCode = firstDevice == CBIOS_D_PANEL ? (refresh & 0x0F)
                     : firstDevice == CBIOS_D_DVI ? (refresh >> 4)
                                                  : (CbiosReadState_D(context, CBIOS_D_STATE_IGA1_REFRESH) & 0x0F);
    }
    const ULONG secondRate = CbiosRefreshRate_D(secondCode);
    packet->Eax = CBIOS_SUCCESS;
    const UCHAR currentByte = CbiosReadState_D(context, CBIOS_D_STATE_IGA1_MODE);
    // The first display always keeps the current IGA1 mode; only the second can be given another
    // one, and it falls back to the current mode when DX is 0.
    const CBIOS_D_MODE_ROW* second = dx != 0 ? CbiosFindMode_D(dx) : CbiosFindModeByte_D(currentByte);
    const CBIOS_D_MODE_ROW* first = CbiosFindModeByte_D(currentByte);
    // A refresh code asked for that has no rate cannot be met: refused like a missing timing.
    if (!second || !first || (di != 0 && secondRate == 0)) {
        packet->Eax = CBIOS_FAILURE;
        return;
    }
    CBIOS_D_CONFIG config;
    // The first rate is passed as 0 and so comes from the stored codes; the second rate has an
    // effect only in the two-display form.
    if (!CbiosBuildConfig_D(context, code, two, first, 0, second, secondRate, &config)) {
        packet->Eax = CBIOS_FAILURE;
        return;
    }

    // From here on the registers change.
    ScreenOffAndDevicesOff(context);
    CbiosModifySR(context, CBIOS_D_SR_PORT01_ENABLE, 0xF0, 0); // all ports disabled
    CbiosModifySR(context, CBIOS_D_SR_PORT23_ENABLE, 0x0F, 0);
    CbiosAttributeIndex_D(context, kAttributeScreenOff); // IGA1 routing reset
    CbiosModifyCR(context, CBIOS_D_CR_IGA2_PATH, 0xC9, 0);
    CbiosModifyCR(context, CBIOS_D_CR_TV_PATH, 0xE1, 0);
    CbiosModifyCR(context, CBIOS_D_CR_IGA_ROUTING, 0x40, 0); // IGA2 routing reset
    CbiosModifyCR(context, CBIOS_D_CR_IGA_ROUTING, 0xF6, 0x80);
    CbiosModifyCR(context, CBIOS_D_CR_IGA2_PATH, 0x39, 0);
    CbiosModifyCR(context, CR_17_CRTC_MODE_CONTROL, kDModesetCrtcRun, 0);
    // The old routing is cleared by now, and CbiosRouteOutputs_D sets the new one. The mode-set
    // register table is not loaded on this path.
    ProgramIgas(context, &config);
    FinishModeSet(context, &config, code & CBIOS_D_DEVICE_MASK);
    CbiosWriteState_D(context, CBIOS_D_STATE_IGA1_MODE, 0xFF, first->bModeByte);
    // SetPanelOption reads this byte when it sets a two-display configuration again.
    CbiosWriteState_D(context, CBIOS_D_STATE_IGA2_MODE, 0xFF, second->bModeByte);
}
