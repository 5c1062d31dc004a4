// The output path steps of a mode set on back-ends A, B and C: the idle outputs quieted, the panel and TV
// prepared, the display controller routed to each of its outputs, the output ports' signal formats, and the
// finishing of each output (the second controller's timing copy into the TV encoder's CRF registers, scaler and
// scan-doubling bits) after the output routines ran.
//
// IGA 0 is the first display controller, IGA 1 the second. Decisions come from the controller's device word
// (wIgaDevices), except the idle-output step, which reads the adapter-wide active-device word.
#include <initializer_list>

#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_modes.h"
#include "miniport/cbios/cbios_modeset.h"
#include "miniport/cbios/cbios_panel.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_tv.h"

namespace {

// Register classes, passed as the second argument of the access functions; they tell which
// register file and bank an index belongs to.
constexpr UCHAR PathsCR = CBIOS_CLASS_CR;
constexpr UCHAR PathsSR = CBIOS_CLASS_SR;
constexpr UCHAR CR_B08 = CBIOS_CLASS_CR_BANK8; // reached with SR2A = 0x08
constexpr UCHAR CR_IGA2 = CBIOS_CLASS_CR_IGA2;
constexpr UCHAR SR_PLUS = CBIOS_CLASS_SR_BANK2;

using PathsWriteRegFn = void (*)(CBIOS_CONTEXT*, UCHAR, UCHAR, UCHAR, UCHAR);
using PathsReadRegFn = UCHAR (*)(CBIOS_CONTEXT*, UCHAR, UCHAR);

// HDMI ports are looked at on back-end A alone; the B and C variants of these steps ignore their
// bits.
constexpr USHORT kPathsHdmiPorts = CBIOS_DEV_HDMI1 | CBIOS_DEV_HDMI2 | CBIOS_DEV_HDMI3 | CBIOS_DEV_HDMI4;
constexpr USHORT kTvKinds = CBIOS_DEV_TV | CBIOS_DEV_HDTV;

// Registers of the steps.
constexpr UCHAR kSr01HalfDot = 0x08;
// Set by finishing for low modes and cleared again by the TV and HDMI routing, so that doubling
// from an earlier mode does not linger there.
constexpr UCHAR kCr09ScanDouble = 0x80;
constexpr UCHAR kPathsCrA2Scaled = 0x01; // the DVI mode runs through the panel-style scaler
// RouteWith records in these two CRC3 bits which controller feeds DVI and DVI2, and the finishing
// step reads them back. Changing one side means changing the other.
constexpr UCHAR kCrC3DviOnIga2 = 0x08;
constexpr UCHAR kCrC3Dvi2OnIga2 = 0x04;
// Modes up to this code are shown with doubled lines, and on the first controller's DVI outputs
// with a halved dot clock too.
constexpr UCHAR kLowModeLastCode = 3; // resolution codes 0-3: 320x200 to 512x384

// The first controller's scaler bypass.
constexpr CBIOS_REG_ENTRY kIga1ScalerBypass1[] = {{PathsSR, 0xF0, SR_54_IGA1_SCALER, 0x0F},
                                                  {PathsSR, 0xF0, SR_56_IGA1_SCALER_2, 0x0F}};
// Loaded after the first table. Together they set bits 4:0 of both registers: 0xA0 becomes 0xAF,
// then 0xBF. ScalerPassOnIga1 later reduces these bits to 0x10.
constexpr CBIOS_REG_ENTRY kIga1ScalerBypass2[] = {{PathsSR, 0xEF, SR_54_IGA1_SCALER, 0x10},
                                                  {PathsSR, 0xEF, SR_56_IGA1_SCALER_2, 0x10}};

enum class BackEnd { A, B, C };

// What separates the back-ends here: the register access and the kind the steps branch on. Write
// takes the class, the index, the value to set and the mask of old bits to keep, so value 0x80
// with mask 0x7F sets bit 7 and leaves the rest.
struct PathsOps {
    BackEnd Kind;
    PathsWriteRegFn Write;
    PathsReadRegFn Read;
};
constexpr PathsOps kPathsOpsA{BackEnd::A, CbiosWriteReg, CbiosReadReg};
constexpr PathsOps kPathsOpsB{BackEnd::B, CbiosWriteReg_B, CbiosReadReg_B};
// Same register access as A; the kind alone makes the steps take the C branches.
constexpr PathsOps kPathsOpsC{BackEnd::C, CbiosWriteReg, CbiosReadReg};

// ---------------------------------------------------------------- idle outputs

void ClearIdleWith(CBIOS_CONTEXT* context, const PathsOps& ops) {
    // This is the adapter-wide word, not one controller's, so an output in use on the other
    // controller is not switched off here.
    const USHORT active = ops.Kind == BackEnd::B ? CbiosReadDeviceWord_B(context) : CbiosReadDeviceWord(context);
    // On back-end A an active HDMI port also keeps the TV control and DAC settings alive, since
    // HDMI is routed through the TV path there.
    const USHORT encoders = ops.Kind == BackEnd::A ? static_cast<USHORT>(kTvKinds | kPathsHdmiPorts) : kTvKinds;
    if (!(active & encoders)) {
        ops.Write(context, PathsSR, SR_70_TV_CONTROL, 0x00, 0x00);
        ops.Write(context, PathsSR, SR_19_DAC_POWER_DOWN, 0x00, 0xFE);
    }
    // Back-end C keeps the expansion bits for the panel alone; A and B keep them for DVI and DVI2
    // too.
    const USHORT digital =
        ops.Kind == BackEnd::C ? CBIOS_DEV_LCD : static_cast<USHORT>(CBIOS_DEV_LCD | CBIOS_DEV_DVI | CBIOS_DEV_DVI2);
    if (!(active & digital)) {
        // Clears the scaler switch, bits 2:0, and keeps the other bits.
        ops.Write(context, PathsSR, SR_3C_EXPANSION, 0x00, 0xF8);
    }
}

// ---------------------------------------------------------------- routing

// The TV and HDTV routing of a controller, which the HDMI ports share.
void RouteTvPath(CBIOS_CONTEXT* context, const PathsOps& ops, UCHAR iga) {
    // Either branch first removes what a previous low mode may have left: scan doubling, and on
    // the first controller the halved dot clock. Finishing sets doubling again if the new mode
    // needs it, so routing has to come first.
    if (iga == 1) {
        ops.Write(context, CR_IGA2, CR_09_MAXIMUM_SCAN_LINE, 0x00, 0x7F);
        CbiosSetTvPath1(context, 1);
        CbiosSetTvPath2(context, 1);
    } else {
        CbiosSetDotClockHalf(context, 0);
        ops.Write(context, PathsCR, CR_09_MAXIMUM_SCAN_LINE, 0x00, 0x7F);
        (void)CbiosLoadRegTable(context, kIga1ScalerBypass1, 2);
        (void)CbiosLoadRegTable(context, kIga1ScalerBypass2, 2);
    }
}

// The tests are independent and not exclusive: a controller that drives several outputs goes
// through each matching block in turn, and where blocks share a register the later write decides
// the bits it covers.
void RouteWith(CBIOS_CONTEXT* context, UCHAR iga, const PathsOps& ops) {
    const USHORT devices = context->wIgaDevices[iga & 1];
    const PathsWriteRegFn w = ops.Write;
    if ((devices & CBIOS_DEV_LCD) && iga == 0) {
        // Mask 0xF6 also clears bit 3, the half dot clock; the DVI blocks use 0xFE and leave that
        // bit alone.
        w(context, PathsSR, SR_01_CLOCKING_MODE, 0x01, 0xF6);
    }
    if (devices & kTvKinds) {
        RouteTvPath(context, ops, iga);
    }
    if (devices & CBIOS_DEV_DVI) {
        w(context, PathsCR, CR_C2_DVI_CONNECTED, 0x00, 0x7F);
        if (iga == 1) {
            w(context, PathsSR, SR_21_DIGITAL_ROUTING, 0x00, 0xEF);
            // Records DVI on the second controller for FinishWith. The other branch must clear the
            // bit, or finishing would take a stale route.
            w(context, PathsCR, CR_C3_OUTPUT_BLANK, kCrC3DviOnIga2, 0xF7);
        } else {
            w(context, PathsCR, CR_C3_OUTPUT_BLANK, 0x00, 0xF7);
            w(context, PathsSR, SR_36_PANEL_LINK, 0x00, 0xC6);
            w(context, PathsSR, SR_3C_EXPANSION, 0x00, 0xF8);
            w(context, PathsSR, SR_01_CLOCKING_MODE, 0x01, 0xFE);
        }
    }
    // Same scheme as the first DVI, with its own CRC3 bit. The masks 0xFB and 0xF7 keep the two
    // records apart when both outputs are in use.
    if (devices & CBIOS_DEV_DVI2) {
        if (iga == 0) {
            w(context, PathsSR, SR_01_CLOCKING_MODE, 0x01, 0xFE);
            w(context, PathsCR, CR_C3_OUTPUT_BLANK, 0x00, 0xFB);
            w(context, PathsSR, SR_36_PANEL_LINK, 0x00, 0xC6);
            w(context, PathsSR, SR_3C_EXPANSION, 0x00, 0xF8);
        } else {
            w(context, PathsSR, SR_21_DIGITAL_ROUTING, 0x00, 0xEF);
            w(context, PathsCR, CR_C3_OUTPUT_BLANK, kCrC3Dvi2OnIga2, 0xFB);
        }
    }
    if (ops.Kind == BackEnd::A && (devices & kPathsHdmiPorts)) {
        RouteTvPath(context, ops, iga);
        // Sync polarity and panel link exist per controller, so the class selects the bank that
        // belongs to the one being routed.
        const UCHAR sr = iga == 1 ? SR_PLUS : PathsSR;
        w(context, sr, SR_2D_SYNC_POLARITY, 0x00, 0x2F);
        w(context, sr, SR_36_PANEL_LINK, 0x88, 0x00);
    }
    if (devices & CBIOS_DEV_DVI3) {
        w(context, PathsCR, CR_C2_DVI_CONNECTED, 0x00, 0x7F);
        if (iga == 1) {
            w(context, PathsSR, SR_21_DIGITAL_ROUTING, 0x00, 0xEF);
            // The bank is selected by hand because the three writes to 0x5C, 0x5D and 0x66 must
            // reach the second controller's registers.
            w(context, PathsSR, SR_2A_BANK_SELECT, 0x01, 0xFE);
        } else {
            w(context, PathsSR, SR_36_PANEL_LINK, 0x00, 0xC6);
            w(context, PathsSR, SR_3C_EXPANSION, 0x00, 0xF8);
            w(context, PathsSR, SR_01_CLOCKING_MODE, 0x01, 0xFE);
        }
        w(context, PathsSR, 0x5C, 0x77, 0x00);
        w(context, PathsSR, 0x5D, 0x77, 0x00);
        w(context, PathsSR, 0x66, 0x00, 0xC0);
        // Back to the first bank before SR30, 0x45 and 0x1D, which are written there for either
        // controller. Moving one of these writes across this line changes the register it hits.
        if (iga == 1) {
            w(context, PathsSR, SR_2A_BANK_SELECT, 0x00, 0xFE);
        }
        w(context, PathsSR, SR_30_DIGITAL_CONTROL, 0x00, 0xE7);
        w(context, PathsSR, 0x45, 0x80, 0x7F);
        w(context, PathsSR, 0x1D, 0x80, 0x7F);
    }
}

// ---------------------------------------------------------------- output ports

void ConfigureWith(CBIOS_CONTEXT* context, USHORT devices, const PathsOps& ops) {
    // Works from the device word the caller passes in, not from wIgaDevices, and the controller
    // plays no part: the port formats are the same on both.
    const PathsWriteRegFn w = ops.Write;
    const bool a = ops.Kind == BackEnd::A;
    w(context, PathsSR, SR_1B_DISPLAY_MODE, 0x80, 0x7F);
    if (devices & kTvKinds) {
        w(context, CR_B08, CR8_E0_TV_ENCODER, 0x10, 0xEF);
    }
    if (devices & CBIOS_DEV_DVI) {
        if (a) {
            w(context, PathsSR, SR_2D_SYNC_POLARITY, 0x00, 0x2F);
        } else {
            w(context, PathsSR, SR_2D_SYNC_POLARITY, 0x00, 0x00);
        }
        w(context, PathsSR, SR_30_DIGITAL_CONTROL, 0x00, 0xE7);
        w(context, PathsSR, SR_32_FIRMWARE_SCRATCH, 0x0F, 0xF0);
        w(context, PathsSR, SR_39_PANEL_SEQUENCE, a ? 0x98 : 0xB0, 0x00);
        // Back-end A sets bit 7 and keeps bit 6; B and C set both. The HDMI block below sets both
        // on A as well, and being later it wins when DVI and HDMI are configured together.
        w(context, PathsSR, 0x45, a ? 0x80 : 0xC0, a ? 0x7F : 0x3F);
        w(context, PathsSR, SR_1B_DISPLAY_MODE, 0x80, 0x7F);
    }
    if (devices & CBIOS_DEV_DVI2) {
        // The second DVI has its sync polarity and link format in the second bank, while SR30,
        // SR32 and 0x45 are shared with the first.
        w(context, SR_PLUS, SR2_2D_SYNC_POLARITY, 0x00, a ? 0x2F : 0x00);
        w(context, SR_PLUS, SR2_36_PANEL_LINK, a ? 0x88 : 0xB0, 0x00);
        w(context, PathsSR, SR_30_DIGITAL_CONTROL, 0x00, 0xE7);
        w(context, PathsSR, SR_32_FIRMWARE_SCRATCH, 0x0F, 0xF0);
        w(context, PathsSR, 0x45, a ? 0x80 : 0xC0, a ? 0x7F : 0x3F);
        w(context, PathsSR, SR_1B_DISPLAY_MODE, 0x80, 0x7F);
    }
    if (a && (devices & kPathsHdmiPorts)) {
        w(context, PathsSR, SR_30_DIGITAL_CONTROL, 0x00, 0xE7);
        w(context, PathsSR, SR_40_DAC_SENSE, 0x00, 0x10);
        w(context, PathsSR, 0x45, 0xC0, 0x3F);
        w(context, PathsSR, SR_1B_DISPLAY_MODE, 0x80, 0x7F);
    }
}

// ---------------------------------------------------------------- finishing

bool IsLowMode(const CBIOS_MODE_ENTRY* mode) {
    // A missing row counts as a normal mode, so a failed lookup leaves doubling off and does not
    // stop the finishing.
    return mode && mode->SizeIndex <= kLowModeLastCode;
}

// Takes the row index in the request directly, for the DVI outputs. HDTV and HDMI search by mode
// number with RowByNumber instead. Both answer null for a missing request or a row past the table.
const CBIOS_MODE_ENTRY* RowOfRequest(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request) {
    if (!request || !context->pModeTable || request->ModeRow >= context->ulModeCount) {
        return nullptr;
    }
    return &context->pModeTable[request->ModeRow];
}

const CBIOS_MODE_ENTRY* RowByNumber(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request) {
    if (!request) {
        return nullptr;
    }
    // The lookup takes the number by address, so it gets a local copy and the caller's const
    // request stays untouched.
    UCHAR number = request->InternalMode;
    ULONG row = 0;
    if (!CbiosLookupMode(context, nullptr, &number, &row, CBIOS_LOOKUP_BY_NUMBER) || row >= context->ulModeCount) {
        return nullptr;
    }
    return &context->pModeTable[row];
}

// The second controller's timing, as the digital timing generator holds it, into the TV encoder's CRF copy.
void CopyIga2Timing(CBIOS_CONTEXT* context, const PathsOps& ops) {
    // The second bank's timing registers must already hold the new mode, so this belongs after the
    // output routines.
    const UCHAR displayEnd = ops.Read(context, SR_PLUS, 0x61);
    const UCHAR overflow = ops.Read(context, SR_PLUS, 0x66);
    const UCHAR verticalEnd = ops.Read(context, SR_PLUS, 0x69);
    const UCHAR verticalHigh = ops.Read(context, SR_PLUS, 0x6E);
    ops.Write(context, PathsCR, 0xF4, displayEnd, 0x00);
    // Bit 0 of 0x66 becomes bit 7 of CRF5; the mask keeps the lower seven bits.
    ops.Write(context, PathsCR, 0xF5, static_cast<UCHAR>((overflow & 0x01) << 7), 0x7F);
    ops.Write(context, PathsCR, 0xF6, verticalEnd, 0x00);
    // Bits 6:4 move up by one to bits 7:5: 0x35 gives 0x30 and then 0x60. CRF2 bits 4:0 are kept
    // here and partly set by FinishOnIga2.
    ops.Write(context, PathsCR, 0xF2, static_cast<UCHAR>((verticalHigh & 0x70) << 1), 0x1F);
}

// The IGA2 branch of the finishing routines; withQueue adds the CR42 step of HDTV and HDMI.
void FinishOnIga2(CBIOS_CONTEXT* context, const PathsOps& ops, const CBIOS_MODE_ENTRY* mode, bool tvStyle) {
    // The copy comes first. The CRF2 writes that follow use mask 0xE3, which replaces bits 4:2 and
    // keeps the timing bits 7:5, so a copied 0x60 ends as 0x70 when 0x10 is added.
    CopyIga2Timing(context, ops);
    if (IsLowMode(mode)) {
        ops.Write(context, CR_IGA2, CR_09_MAXIMUM_SCAN_LINE, kCr09ScanDouble, 0x7F);
        ops.Write(context, PathsCR, 0xF0, 0x1C, 0x03);
        ops.Write(context, PathsCR, 0xF2, 0x10, 0xE3);
    } else {
        ops.Write(context, PathsCR, 0xF0, tvStyle ? 0x10 : 0x00, 0xE3);
        ops.Write(context, PathsCR, 0xF2, tvStyle ? 0x10 : 0x00, 0xE3);
    }
    if (tvStyle) {
        // FinishWith clears these bits itself at its start, but CbiosFinishHdtv and
        // CbiosFinishHdmi can also be called alone.
        ops.Write(context, CR_IGA2, CR_42_FIFO_QUEUE, 0x00, 0x3F);
    }
}

void ScalerPassOnIga1(CBIOS_CONTEXT* context, const PathsOps& ops) {
    // Mask 0xE0 replaces bits 4:0, so the low four bits set by the routing's bypass tables go and
    // bit 4 remains.
    ops.Write(context, PathsSR, SR_54_IGA1_SCALER, 0x10, 0xE0);
    ops.Write(context, PathsSR, SR_56_IGA1_SCALER_2, 0x10, 0xE0);
}

void FinishHdtv(CBIOS_CONTEXT* context, const PathsOps& ops, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    // The device test sits inside, so FinishWith can call this unconditionally. FinishHdmi has no
    // such test and relies on its caller to know that a port is in use.
    if (!(context->wIgaDevices[iga & 1] & CBIOS_DEV_HDTV)) {
        return;
    }
    if (iga == 1) {
        FinishOnIga2(context, ops, RowByNumber(context, request), true);
    } else {
        ScalerPassOnIga1(context, ops);
    }
}

void FinishHdmi(CBIOS_CONTEXT* context, const PathsOps& ops, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    if (iga == 1) {
        FinishOnIga2(context, ops, RowByNumber(context, request), true);
    } else {
        ScalerPassOnIga1(context, ops);
    }
}

// DVI finishing (selector 0 the first DVI, 1 the second) and the third DVI's (onIga2 decides).
void FinishDviWith(CBIOS_CONTEXT* context, const PathsOps& ops, const CBIOS_MODE_REQUEST* request, bool onIga2) {
    const CBIOS_MODE_ENTRY* mode = RowOfRequest(context, request);
    if (onIga2) {
        FinishOnIga2(context, ops, mode, false);
        return;
    }
    // The DVI mode runs through the scaler on the first controller, so its registers must keep
    // what the expansion steps programmed. Doubling is skipped as well. The second controller has
    // returned before this test.
    if (ops.Read(context, PathsCR, CR_A2_OUTPUT_SCALING) & kPathsCrA2Scaled) {
        return;
    }
    ScalerPassOnIga1(context, ops);
    if (IsLowMode(mode)) {
        // A low mode such as 320x200 gets half the dot clock and each line twice on the first
        // controller.
        ops.Write(context, PathsSR, SR_01_CLOCKING_MODE, kSr01HalfDot, 0xF7);
        ops.Write(context, PathsCR, CR_09_MAXIMUM_SCAN_LINE, kCr09ScanDouble, 0x7F);
    }
}

// Whether the routing recorded the first (selector 0) or second (selector 1) DVI output on the second controller.
bool DviOnIga2(UCHAR routing, ULONG selector) {
    // Selector 0 tests bit 3, any other value bit 2.
    return (routing & (selector == 0 ? kCrC3DviOnIga2 : kCrC3Dvi2OnIga2)) != 0;
}

void FinishWith(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga, const PathsOps& ops) {
    const USHORT devices = context->wIgaDevices[iga & 1];
    // Looks at both controllers whichever one is being finished: SR31 bit 4 is set for a panel on
    // either, and bit 1 tells that it is on the second. With no panel the register is left alone.
    if (context->wIgaDevices[0] & CBIOS_DEV_LCD) {
        ops.Write(context, PathsSR, SR_31_DIGITAL_PANEL, 0x10, 0xED);
    } else if (context->wIgaDevices[1] & CBIOS_DEV_LCD) {
        ops.Write(context, PathsSR, SR_31_DIGITAL_PANEL, 0x12, 0xED);
    }
    if (iga == 1) {
        ops.Write(context, CR_IGA2, CR_42_FIFO_QUEUE, 0x00, 0x3F);
    }
    FinishHdtv(context, ops, request, iga);
    // Read once and used for both DVI outputs. It reflects what RouteWith wrote, so routing must
    // have run for this mode.
    const UCHAR routing = ops.Read(context, PathsCR, CR_C3_OUTPUT_BLANK);
    if (devices & CBIOS_DEV_DVI) {
        FinishDviWith(context, ops, request, DviOnIga2(routing, 0));
    }
    if (devices & CBIOS_DEV_DVI2) {
        FinishDviWith(context, ops, request, DviOnIga2(routing, 1));
    }
    if (devices & CBIOS_DEV_TV) {
        if (iga == 1) {
            ops.Write(context, CR_IGA2, CR_42_FIFO_QUEUE, 0x00, 0x3F);
        }
        ops.Write(context, CR_IGA2, CR_42_FIFO_QUEUE, 0x00, 0x3F);
    }
    if (ops.Kind == BackEnd::A) {
        for (USHORT port : {CBIOS_DEV_HDMI1, CBIOS_DEV_HDMI2, CBIOS_DEV_HDMI3, CBIOS_DEV_HDMI4}) {
            if (devices & port) {
                FinishHdmi(context, ops, request, iga);
            }
        }
    }
    if (devices & CBIOS_DEV_DVI3) {
        // The third DVI has no CRC3 record, so the controller number decides.
        FinishDviWith(context, ops, request, iga == 1);
    }
    if (devices & CBIOS_DEV_TV) {
        // Left to the end, after the register steps of the other outputs.
        CbiosTvInitPicture(context);
    }
}

void PrepareWith(CBIOS_CONTEXT* context, UCHAR iga) {
    const USHORT devices = context->wIgaDevices[iga & 1];
    if (devices & CBIOS_DEV_LCD) {
        // The link setup picks its register set by the width in the panel EDID copy, which should
        // be filled by then.
        CbiosProgramPanelLink(context);
    }
    if (devices & CBIOS_DEV_TV) {
        CbiosLoadTvPreset(context);
    }
}

// The register access of the context's back-end.
const PathsOps& PathsOpsOf(const CBIOS_CONTEXT* context) {
    // Used by the finishing routines that exist once for all back-ends; the suffixed entry points
    // name their table directly.
    if (context->ops.pfnInt10 == CbiosInt10_B) {
        return kPathsOpsB;
    }
    return context->ops.pfnInt10 == CbiosInt10_C ? kPathsOpsC : kPathsOpsA;
}

} // namespace

void CbiosClearIdleOutputs(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    (void)request, (void)iga;
    ClearIdleWith(context, kPathsOpsA);
}

void CbiosClearIdleOutputs_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    (void)request, (void)iga;
    ClearIdleWith(context, kPathsOpsB);
}

void CbiosClearIdleOutputs_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    (void)request, (void)iga;
    ClearIdleWith(context, kPathsOpsC);
}

void CbiosPrepareIgaOutputs(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    (void)request;
    PrepareWith(context, iga);
}

void CbiosPrepareIgaOutputs_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    (void)request;
    PrepareWith(context, iga);
}

void CbiosRouteIgaToOutputs(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    (void)request;
    RouteWith(context, iga, kPathsOpsA);
}

void CbiosRouteIgaToOutputs_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    (void)request;
    RouteWith(context, iga, kPathsOpsB);
}

void CbiosRouteIgaToOutputs_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    (void)request;
    RouteWith(context, iga, kPathsOpsC);
}

void CbiosConfigureOutputPorts(CBIOS_CONTEXT* context, USHORT devices, UCHAR iga) {
    (void)iga;
    ConfigureWith(context, devices, kPathsOpsA);
}

void CbiosConfigureOutputPorts_B(CBIOS_CONTEXT* context, USHORT devices, UCHAR iga) {
    (void)iga;
    ConfigureWith(context, devices, kPathsOpsB);
}

void CbiosConfigureOutputPorts_C(CBIOS_CONTEXT* context, USHORT devices, UCHAR iga) {
    (void)iga;
    ConfigureWith(context, devices, kPathsOpsC);
}

void CbiosFinishIgaOutputs(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    FinishWith(context, request, iga, kPathsOpsA);
}

void CbiosFinishIgaOutputs_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    FinishWith(context, request, iga, kPathsOpsB);
}

void CbiosFinishIgaOutputs_C(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    FinishWith(context, request, iga, kPathsOpsC);
}

// ---------------------------------------------------------------- the finishing routines on their own

void CbiosFinishHdtv(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    if (context) {
        FinishHdtv(context, PathsOpsOf(context), request, iga);
    }
}

void CbiosFinishHdmi(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    if (context) {
        FinishHdmi(context, PathsOpsOf(context), request, iga);
    }
}

void CbiosFinishDvi(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, ULONG selector) {
    if (context) {
        const PathsOps& ops = PathsOpsOf(context);
        // CRC3 is read at the time of the call, so this too depends on the routing having been
        // done.
        FinishDviWith(context, ops, request, DviOnIga2(ops.Read(context, PathsCR, CR_C3_OUTPUT_BLANK), selector));
    }
}

void CbiosFinishDvi3(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    if (context) {
        FinishDviWith(context, PathsOpsOf(context), request, iga == 1);
    }
}
