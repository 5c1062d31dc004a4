// Back-end D's INT 10h dispatcher: acceptance, routing by AX, BL and BX, and the function handlers that read
// and write the state registers and the built-in tables.
#include <array>

#include "miniport/cbios/cbios_d.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_registers.h"

namespace {

constexpr ULONG kFnSetMode = 0x4F02;
constexpr ULONG kFnPower = 0x4F10;
constexpr ULONG kFnOem = 0x4F14;
// The whole of AX is compared, so only AX 0x0000 to 0x0013 counts as legacy; AX 0x0014 is refused
// later by the AH test without the screen being touched.
constexpr ULONG kLastLegacyFunction = 0x0013;
constexpr UCHAR kOemPost = 0x0C;

constexpr ULONG kCapabilities = 0x98000001;
constexpr ULONG kInterfaceVersion = 0x10400;
constexpr ULONG kPowerStates = 0x0710;
constexpr ULONG kTvCapabilities = 0x007F07F7;
constexpr ULONG kTvRanges = 3;
constexpr ULONG kRefreshTvStandard = 13; // answer of 0x0101 CL 4 for the second TV family

// Register packets hold 32-bit values while the interface is defined on 16-bit and 8-bit parts, so
// handlers cut out AX, BX, CL and the like here before comparing them.
ULONG Low16(ULONG v) {
    return v & 0xFFFF;
}
UCHAR Low8(ULONG v) {
    return static_cast<UCHAR>(v & 0xFF);
}
UCHAR High8(ULONG v) {
    return static_cast<UCHAR>((v >> 8) & 0xFF);
}

UCHAR State(CBIOS_CONTEXT* context, ULONG index) {
    return CbiosReadState_D(context, index);
}

// ---------------------------------------------------------------- 0x4F10
void PowerFunction(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    // BL picks the sub-function and BH carries the power state to set. A BL above 2 returns early,
    // because the line after the switch would otherwise overwrite the error with success.
    switch (Low8(packet->Ebx)) {
        case 0:
            packet->Ebx = kPowerStates;
            break;
        case 1:
            CbiosSetDisplayPower_D(context, High8(packet->Ebx));
            break;
        case 2: {
            // Bit 2 of the stored power byte overrides the register read below. The same byte
            // holds the memory-clock code in its high nibble, so tests on it must be masked.
            if (State(context, CBIOS_D_STATE_POWER) & 0x04) {
                packet->Ebx = 0;
                break;
            }
            static constexpr std::array<ULONG, 4> kStateOfBits = {0, 1, 2, 4};
            // Bits 4 and 5 of the CRT power register index the table: 0x10 gives state 1, 0x20
            // gives 2 and 0x30 gives 4. The mode set uses the same two bits to switch the CRT off.
            const ULONG bits = (CbiosReadCR(context, CBIOS_D_CR_CRT_POWER) >> 4) & 0x03;
            if (bits != 0) {
                packet->Ebx = kStateOfBits[bits];
            }
            break;
        }
        default:
            packet->Eax = CBIOS_NOT_IMPLEMENTED;
            return;
    }
    packet->Eax = CBIOS_SUCCESS;
}

// ---------------------------------------------------------------- configuration look-up
// EDX for a configuration code (bit 7: the two-display form); false when the code or its form is absent.
bool ConfigPair(UCHAR code, ULONG& edx) {
    // Bits 6 and 7 are stripped because rows are found by the device code alone; bit 7 only
    // chooses which half of the row is read. EDX is written just before a true return, so a failed
    // look-up leaves the caller's value as it was.
    const CBIOS_D_CONFIG_ROW* row = CbiosFindConfig_D(code & 0x3F);
    if (!row) {
        return false;
    }
    if (code & CBIOS_D_TWO_DISPLAYS) {
        if (row->bFirstDevice == CBIOS_D_NO_DEVICE) {
            return false;
        }
        const UCHAR second = row->bFirstIga == 1 ? row->bFirstDevice : row->bSecondDevice;
        edx = ULONG{row->bFirstDevice} << 8 | second;
        return true;
    }
    if (row->bOneDevice == CBIOS_D_NO_DEVICE) {
        return false;
    }
    // The device goes into the high byte. The low byte repeats the code only when the device runs
    // on IGA index 1, so device 1 on index 0 gives 0x0100.
    edx = ULONG{row->bOneDevice} << 8 | (row->bOneIga == 1 ? ULONG(code & 0x3F) : 0);
    return true;
}

// ---------------------------------------------------------------- enumerations
// The panel size code that decides the panel-only modes.
ULONG ActivePanelCode(CBIOS_CONTEXT* context) {
    const UCHAR kinds = State(context, CBIOS_D_STATE_KINDS);
    const auto isPanel = [](UCHAR kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 7; };
    const UCHAR high = kinds >> 4;
    // The high nibble wins, and the low one is looked at only when the high one is empty. Kinds
    // 0x02 yields the panel code, but 0x92 yields 0 because 9 is present and is not a panel.
    if (isPanel(high) || (high == 0 && isPanel(kinds & 0x0F))) {
        return State(context, CBIOS_D_STATE_PANEL_SIZE) & 0x0F;
    }
    return 0;
}

// Hides four modes from the enumeration unless the panel code fits: 0x13C and 0x13E need code 5 or
// 14, 0x17A and 0x17B need 3 or 12. Code 0 therefore hides all four.
bool Listed(const CBIOS_D_MODE_ROW& row, ULONG panelCode) {
    if (row.wMode == 0x13C || row.wMode == 0x13E) {
        return panelCode == 5 || panelCode == 14;
    }
    if (row.wMode == 0x17A || row.wMode == 0x17B) {
        return panelCode == 3 || panelCode == 12;
    }
    return true;
}

// Stateless enumeration: DX is the caller's position among the listed rows and CX returns the mode
// number. DX comes back as the next position, or 0 after the last row. With three listed rows,
// calls with 0, 1 and 2 return 1, 2 and 0.
void EnumerateModes(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const ULONG panelCode = ActivePanelCode(context);
    const ULONG cursor = Low16(packet->Edx);
    ULONG position = 0;
    const CBIOS_D_MODE_ROW* found = nullptr;
    bool more = false;
    for (ULONG i = 0; i < CBIOS_D_MODE_ROWS; ++i) {
        const CBIOS_D_MODE_ROW& row = CbiosModeTable_D[i];
        if (!Listed(row, panelCode)) {
            continue;
        }
        // The scan goes on past the match until one more listed row turns up; that is the only way
        // to know whether a next position exists.
        if (found) {
            more = true;
            break;
        }
        if (position++ == cursor) {
            found = &row;
        }
    }
    // A position past the end, or an empty list, fails with ECX and EDX unchanged.
    if (!found) {
        packet->Eax = CBIOS_FAILURE;
        return;
    }
    packet->Ecx = (packet->Ecx & 0xFFFF0000) | found->wMode;
    packet->Edx = (packet->Edx & 0xFFFF0000) | (more ? cursor + 1 : 0);
    packet->Eax = CBIOS_SUCCESS;
}

// Uses the same DX protocol as EnumerateModes, but walks the CRT timings whose size equals that of
// the mode in CX. Rates are returned in EDI as refresh codes, not in hertz.
void EnumerateRefresh(CBIOS_REG_PACKET* packet) {
    const CBIOS_D_MODE_ROW* mode = CbiosFindMode_D(Low16(packet->Ecx));
    if (!mode) {
        packet->Eax = CBIOS_FAILURE;
        return;
    }
    const ULONG cursor = Low16(packet->Edx);
    ULONG position = 0;
    const CBIOS_D_TIMING_ROW* found = nullptr;
    bool more = false;
    for (ULONG i = 0; i < CBIOS_D_TIMING_ROWS; ++i) {
        const CBIOS_D_TIMING_ROW& row = CbiosTimingTable_D[i];
        // Rows for other devices or sizes must be skipped before the position is counted, or DX
        // would no longer number the matching rates without gaps.
        if (!(row.ulDevices & CBIOS_D_CRT) || row.wWidth != mode->wWidth || row.wHeight != mode->wHeight) {
            continue;
        }
        if (found) {
            more = true;
            break;
        }
        if (position++ == cursor) {
            found = &row;
        }
    }
    if (!found) {
        packet->Eax = CBIOS_FAILURE;
        return;
    }
    packet->Edi = CbiosRefreshCode_D(found->bRefresh);
    packet->Edx = (packet->Edx & 0xFFFF0000) | (more ? cursor + 1 : 0);
    packet->Eax = CBIOS_SUCCESS;
}

// ---------------------------------------------------------------- clocks
// BX holds the function code (BL 0x05 and 0x05 of 0x0105), so the PLL or clock is selected by CL, as the display
// services pass their clock selector.
void ProgramClock(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const UCHAR pll = Low8(packet->Ecx);
    // The selector is checked before any divider is computed, so an unknown one changes no PLL.
    if (pll != CBIOS_D_PLL_IGA1 && pll != CBIOS_D_PLL_IGA2 && pll != CBIOS_D_PLL_ENGINE) {
        packet->Eax = CBIOS_NOT_IMPLEMENTED;
        return;
    }
    const ULONG dividers = CbiosComputePllDividers_D(packet->Edi);
    if (dividers == 0) {
        packet->Eax = CBIOS_FAILURE; // no divider set reaches the frequency: nothing is programmed
        return;
    }
    // The divider set is packed into 24 bits with the first PLL byte lowest: 0x123456 becomes
    // 0x56, 0x34, 0x12.
    const UCHAR bytes[3] = {Low8(dividers), High8(dividers), Low8(dividers >> 16)};
    if (pll != CBIOS_D_PLL_ENGINE) {
        (void)CbiosProgramPll_D(context, pll, bytes);
    }
    (void)CbiosProgramPll_D(context, CBIOS_D_PLL_ENGINE, bytes);
    packet->Eax = CBIOS_SUCCESS;
}

// CL 0 asks for the memory clock, which comes from a stored code; the other selectors read a PLL
// back. EDI is left alone when the answer is not implemented.
void ReadClock(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    static constexpr std::array<ULONG, 7> kMemoryClock = {66000000,  100000000, 133000000, 200000000,
                                                          266000000, 333000000, 400000000};
    const UCHAR clock = Low8(packet->Ecx);
    if (clock == 0) {
        const ULONG code = State(context, CBIOS_D_STATE_POWER) >> 4;
        // The code is a nibble and can reach 15, while the table ends at 6, so this check keeps
        // the index in range. Code 4 gives 266000000.
        if (code >= kMemoryClock.size()) {
            packet->Eax = CBIOS_NOT_IMPLEMENTED;
            return;
        }
        packet->Edi = kMemoryClock[code];
    } else if (clock == CBIOS_D_PLL_IGA1 || clock == CBIOS_D_PLL_IGA2 || clock == CBIOS_D_PLL_ENGINE) {
        packet->Edi = CbiosReadPll_D(context, clock);
    } else {
        packet->Eax = CBIOS_NOT_IMPLEMENTED;
        return;
    }
    packet->Eax = CBIOS_SUCCESS;
}

// ---------------------------------------------------------------- OEM functions
void QueryCapabilities(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    ULONG ebx = kCapabilities;
    // The device id adds bits to the common capability word: 0x3224 reports 0x98060001, 0x3118
    // keeps 0x98000001, and an id not listed here reports 0x980C0001.
    switch (context->ulPciDeviceId) {
        case 0x3224:
            ebx |= 0x60000;
            break;
        case 0x3225:
            ebx |= 0x70000;
            break;
        case 0x3118:
            break;
        default:
            ebx |= 0xC0000;
            break;
    }
    packet->Ebx = ebx;
    // The revision goes in the high half and the device id in the low half: revision 2 of 0x3118
    // reads 0x00023118.
    packet->Edi = (context->ulChipRevision << 16) | (context->ulPciDeviceId & 0xFFFF);
    packet->Esi = kInterfaceVersion;
}

void SetRefresh(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    // ECX is a bit set here, so one call can address several displays. ECX 0x21 with EDI 5 stores
    // 5 for IGA1 and 5 in the high nibble of the panel byte.
    const ULONG select = packet->Ecx;
    const UCHAR code = packet->Edi & 0x0F;
    if (select & 0x01) {
        CbiosWriteState_D(context, CBIOS_D_STATE_IGA1_REFRESH, 0x0F, code);
    }
    if (select & 0x02) {
        CbiosWriteState_D(context, CBIOS_D_STATE_PANEL_REFRESH, 0x0F, 0);
    }
    if (select & 0x20) {
        CbiosWriteState_D(context, CBIOS_D_STATE_PANEL_REFRESH, 0xF0, static_cast<UCHAR>(code << 4));
    }
}

void GetRefresh(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    // Unlike in SetRefresh, CL must equal one selector exactly; a combination such as 0x21 falls
    // to the default and returns 0.
    switch (Low8(packet->Ecx)) {
        case 0x01:
            packet->Edi = State(context, CBIOS_D_STATE_IGA1_REFRESH) & 0x0F;
            break;
        case 0x02:
            packet->Edi = State(context, CBIOS_D_STATE_PANEL_REFRESH) & 0x0F;
            break;
        case 0x04: {
            const UCHAR connector = State(context, CBIOS_D_STATE_TV_CONNECTOR) & 0x0F;
            packet->Edi = (connector != 0 && connector != 7) ? kRefreshTvStandard : 0;
            break;
        }
        case 0x20:
            packet->Edi = State(context, CBIOS_D_STATE_PANEL_REFRESH) >> 4;
            break;
        default:
            packet->Edi = 0;
            break;
    }
}

void SetPanelOption(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const UCHAR cl = Low8(packet->Ecx);
    // With bit 7 set, CL bit 0 is only stored, in bit 4 of the connector byte. CbiosBuildConfig_D
    // reads it as the expand flag, so it takes effect at the next configuration or mode set.
    if (cl & 0x80) {
        CbiosWriteState_D(context, CBIOS_D_STATE_TV_CONNECTOR, 0x10, static_cast<UCHAR>((cl & 1) << 4));
        packet->Eax = CBIOS_SUCCESS;
        return;
    }
    const UCHAR devices = State(context, CBIOS_D_STATE_DEVICES);
    if (!(devices & (CBIOS_D_PANEL | CBIOS_D_PANEL2))) {
        packet->Eax = CBIOS_FAILURE;
        return;
    }
    // The current configuration is set again through a private packet, so the caller's registers
    // are not taken as requests. EDI stays 0, which selects the stored refresh codes.
    CBIOS_REG_PACKET again{};
    again.Eax = kFnOem;
    again.Ebx = 0x8003;
    again.Ecx = devices;
    if (devices & CBIOS_D_TWO_DISPLAYS) {
        const CBIOS_D_MODE_ROW* second = CbiosFindModeByte_D(State(context, CBIOS_D_STATE_IGA2_MODE));
        // An unknown second mode byte gives 0, which CbiosSetConfiguration_D takes as a request
        // for the current IGA1 mode.
        again.Edx = second ? second->wMode : 0;
    }
    CbiosSetConfiguration_D(context, &again);
    packet->Eax = CBIOS_SUCCESS;
}

void PanelSizes(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const UCHAR sizes = State(context, CBIOS_D_STATE_PANEL_SIZE);
    switch (Low8(packet->Ecx)) {
        case 2:
            packet->Ecx = sizes & 0x0F;
            // CL 2 returns the code and the size, CL 3 the size alone; 4 and 1 pair up the same
            // way for the second panel. With sizes 0x35, CL 2 puts 5 in ECX and CL 4 puts 3 there.
            [[fallthrough]];
        case 3:
            packet->Edi = CbiosPanelSize_D(sizes & 0x0F);
            break;
        case 4:
            packet->Ecx = sizes >> 4;
            [[fallthrough]];
        case 1:
            packet->Edi = CbiosSecondPanelSize_D(sizes >> 4);
            break;
        default:
            packet->Edi = 0;
            break;
    }
}

void SetTvOptions(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const UCHAR ch = High8(packet->Ecx);
    const UCHAR cl = Low8(packet->Ecx);
    // DX says which fields of CX are valid. Multi-bit fields are taken only when their full mask
    // is set, so a partial mask such as 0x0004 changes nothing.
    const ULONG mask = Low16(packet->Edx);
    if (mask & 0x8000) {
        CbiosWriteState_D(context, CBIOS_D_STATE_TV_OPTIONS, 0x80, ch);
    }
    if ((mask & 0x7F00) == 0x7F00) {
        CbiosWriteState_D(context, CBIOS_D_STATE_TV_OPTIONS, 0xFF, ch & 0x7F);
    }
    if (mask & 0x0001) {
        CbiosWriteState_D(context, CBIOS_D_STATE_TV_OPTIONS, 0x40, static_cast<UCHAR>((cl & 1) << 6));
    }
    if ((mask & 0x00E0) == 0x00E0) {
        CbiosWriteState_D(context, CBIOS_D_STATE_TV_OPTIONS, 0x0F, 0);
    }
    if ((mask & 0x001C) == 0x001C) {
        // CL bits 2 to 4 become the connector number: 0x14 stores 5. Function 0x0107 shifts it
        // back to the same place.
        CbiosWriteState_D(context, CBIOS_D_STATE_TV_CONNECTOR, 0x0F, (cl >> 2) & 0x07);
    }
}

void TvSelection(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    switch (Low8(packet->Edx)) {
        case 0:
            CbiosSelectTv_D(context, Low8(packet->Ecx));
            break;
        case 1:
            packet->Ecx = context->bDevicePower[7];
            break;
        case 2:
            packet->Ecx = kTvRanges;
            break;
        case 3:
            CbiosSelectTv_D(context, 0);
            break;
        default:
            packet->Eax = CBIOS_NOT_IMPLEMENTED;
            return;
    }
    packet->Eax = CBIOS_SUCCESS;
}

void OemFunction(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const UCHAR bl = Low8(packet->Ebx);
    // The POST must be tested before the success code is written below, since it has to leave EAX
    // alone.
    if (bl == kOemPost) {
        CbiosPost_D(context); // EAX stays as it came
        return;
    }
    if (bl >= 0x08) { // 8 to 0x0B and above the POST
        packet->Eax = CBIOS_NOT_IMPLEMENTED;
        return;
    }
    // Success is assumed up front; handlers and cases below overwrite it only when they fail.
    packet->Eax = CBIOS_SUCCESS;
    // From here BH counts too, so a valid BL with an unknown BH ends in the default case.
    switch (Low16(packet->Ebx)) {
        case 0x0000:
            QueryCapabilities(context, packet);
            break;
        case 0x0100:
        case 0x0200:
            break; // hooks of the external encoder: nothing to do
        case 0x0001:
            SetRefresh(context, packet);
            break;
        case 0x0101:
            GetRefresh(context, packet);
            break;
        case 0x0201:
            EnumerateRefresh(packet);
            break;
        case 0x0202:
            EnumerateModes(context, packet);
            break;
        case 0x0302: {
            const CBIOS_D_MODE_ROW* mode = CbiosFindMode_D(Low16(packet->Ecx));
            if (!mode) {
                packet->Eax = CBIOS_FAILURE;
                break;
            }
            // Width and height share EDI: 1024x768 at 32 bits gives EDI 0x04000300 and ESI
            // 0x00060020.
            packet->Edi = ULONG{mode->wWidth} << 16 | mode->wHeight;
            packet->Esi = 6u << 16 | mode->bBitsPerPixel;
            break;
        }
        case 0x0103: {
            // The mask drops bit 6 but keeps bit 7, which ConfigPair needs to choose the
            // two-display form.
            const UCHAR code = State(context, CBIOS_D_STATE_DEVICES) & 0xBF;
            packet->Ecx = code;
            if (!ConfigPair(code, packet->Edx)) {
                packet->Eax = CBIOS_FAILURE;
            }
            break;
        }
        case 0x0203:
            if (!ConfigPair(Low8(packet->Ecx) & 0xBF, packet->Edx)) {
                packet->Eax = CBIOS_FAILURE;
            }
            break;
        case 0x0403:
            CbiosSwitchDevices_D(context, Low8(packet->Ecx) & 0x0F, Low8(packet->Edx) & 0x0F);
            break;
        case 0x8003:
            CbiosSetConfiguration_D(context, packet);
            break;
        case 0x0004:
            packet->Ecx = CbiosSense_D(context);
            break;
        case 0x0005:
            ProgramClock(context, packet);
            break;
        case 0x0105:
            ReadClock(context, packet);
            break;
        case 0x0006:
            packet->Ecx |= State(context, CBIOS_D_STATE_PANEL_SIZE) & 0x0F;
            break;
        case 0x0306:
            SetPanelOption(context, packet);
            break;
        case 0x0406:
            if (State(context, CBIOS_D_STATE_TV_CONNECTOR) & 0x10) {
                packet->Ecx |= 1;
            }
            break;
        case 0x0806:
            PanelSizes(context, packet);
            break;
        case 0x8106:
            packet->Ecx = State(context, CBIOS_D_STATE_PANEL_SIZE) & 0x0F;
            break;
        case 0x0007:
            SetTvOptions(context, packet);
            break;
        case 0x0107:
            // CH combines bit 7 of the options with the low seven output bits; CL carries the
            // connector. Options 0x80, output 0x05 and connector 2 give 0x8508.
            packet->Ecx = ((ULONG(State(context, CBIOS_D_STATE_TV_OPTIONS) & 0x80) |
                            (State(context, CBIOS_D_STATE_TV_OUTPUT) & 0x7F))
                           << 8) |
                          ULONG(State(context, CBIOS_D_STATE_TV_CONNECTOR) & 0x07) << 2;
            break;
        case 0x0207:
            packet->Ecx = kTvCapabilities;
            break;
        case 0x0A07:
            TvSelection(context, packet);
            break;
        default:
            packet->Eax = CBIOS_NOT_IMPLEMENTED;
            break;
    }
}

} // namespace

// The return value is 0 on every path; callers learn the outcome from EAX in the packet. A null
// context or packet is ignored.
ULONG CbiosInt10_D(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!context || !packet) {
        return 0;
    }
    const ULONG ax = Low16(packet->Eax);
    if (ax <= kLastLegacyFunction) {
        CbiosModifySR(context, SR_01_CLOCKING_MODE, CBIOS_SR01_SCREEN_OFF, CBIOS_SR01_SCREEN_OFF); // screen off
        packet->Eax = CBIOS_FAILURE;
        return 0;
    }
    if ((ax >> 8) != 0x4F) {
        packet->Eax = CBIOS_FAILURE;
        return 0;
    }
    switch (ax) {
        case kFnSetMode:
            CbiosSetMode_D(context, packet);
            break;
        case kFnPower:
            PowerFunction(context, packet);
            break;
        case kFnOem:
            OemFunction(context, packet);
            break;
        default:
            packet->Eax = CBIOS_NOT_IMPLEMENTED;
            break;
    }
    return 0;
}
