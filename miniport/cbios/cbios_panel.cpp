// The flat panel: its type and table, its size and EDID, the panel information function (0x0006), the panel
// link, and the scaling choice of 0x0306 / 0x0406 with the expansion, centring and scaler steps it runs.
// Back-end A in full; B takes the panel size from its 4-bit table and uses 16-bit scaler factors; C has no
// mode-width test on the expansion clock and leaves the panel DDC switched on after a read.
#include "miniport/cbios/cbios_panel.h"

#include <cstring>

#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_power.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_rom.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/cbios/cbios_timing.h"
#include "platform/kernel/ntddk.h"

namespace {

// Registers.
constexpr UCHAR kSrBankBit = 0x01;
// SR31 bit that ReadPanelEdidWith sets for the panel's EDID read. The expansion clock uses bit 5
// of the same register, so both go through a mask and leave the other's bit alone.
constexpr UCHAR kSrPanelDdcBit = 0x10;

constexpr UCHAR kScaleExpand = 0x01; // 0x0306 CL bit 0
constexpr UCHAR kScaleBypass = 0x02; // bit 1: the scaler bypass value when expansion is off
// Widest mode that is expanded. For a wider one ProgramExpansionWith writes all-ones factors and
// switches the scaler off, and the width test of back-ends A and B keeps SetExpansionClockWith
// from switching it on again.
constexpr ULONG kWidestExpanded = 1600;
// With one of these outputs on the first controller, 0x0306 asks CRA2 bit 0 before it touches the
// scaler.
constexpr USHORT kDviOnIga = CBIOS_DEV_DVI | CBIOS_DEV_DVI2 | CBIOS_DEV_DVI3;

// EDID descriptor bytes of the native size.
constexpr ULONG kPanelFirstDescriptor = 54;

enum class BACKEND { A, B, C };
// The back-end is recognised by the INT 10h handler in the context's ops. A handler that is
// neither B's nor C's counts as A, so the pointer must be set before the panel code runs.
BACKEND BackendOf(const CBIOS_CONTEXT* context) {
    if (context->ops.pfnInt10 == CbiosInt10_B) {
        return BACKEND::B;
    }
    return context->ops.pfnInt10 == CbiosInt10_C ? BACKEND::C : BACKEND::A;
}

// Rows (type: size, clock, descriptor bytes 2-17). Types 8-15 are reached only by B's 4-bit type.
constexpr CBIOS_PANEL_TYPE_ROW kPanelRows[CBIOS_PANEL_TYPES] = {
    {1280, 768, 8013, {0x00, 0x90, 0x51, 0x00, 0x1B, 0x30, 0x38, 0x88, 0x16, 0, 0, 0, 0, 0, 0, 0x18}},
    {1920, 1200, 15176, {0x80, 0x90, 0x72, 0xB0, 0x2E, 0x40, 0x78, 0xE0, 0x33, 0, 0, 0, 0, 0, 0, 0x18}},
    {1024, 768, 6498, {0x00, 0x40, 0x41, 0x00, 0x26, 0x30, 0x18, 0x88, 0x36, 0, 0, 0, 0, 0, 0, 0x18}},
    {1280, 800, 8338, {0x00, 0x90, 0x51, 0x20, 0x1C, 0x30, 0x38, 0x88, 0x23, 0, 0, 0, 0, 0, 0, 0x18}},
    {1400, 1050, 10800, {0x78, 0x20, 0x51, 0x1A, 0x15, 0x40, 0x48, 0x30, 0x13, 0, 0, 0, 0, 0, 0, 0x18}},
    {1280, 1024, 10800, {0x00, 0x98, 0x51, 0x00, 0x2A, 0x40, 0x10, 0x90, 0x13, 0, 0, 0, 0, 0, 0, 0x18}},
    {1600, 1200, 16200, {0x40, 0x30, 0x62, 0xB0, 0x32, 0x40, 0x40, 0xC0, 0x23, 0, 0, 0, 0, 0, 0, 0x18}},
    {1024, 768, 6498, {0x00, 0x40, 0x41, 0x00, 0x26, 0x30, 0x18, 0x88, 0x36, 0, 0, 0, 0, 0, 0, 0x18}},
    {640, 480, 0, {}},
    {800, 600, 0, {}},
    {1024, 768, 0, {}},
    {1280, 1024, 0, {}},
    {1400, 1050, 0, {}},
    {1280, 1024, 0, {}},
    {1600, 1200, 0, {}},
    {1024, 768, 0, {}},
};
// Three type bits reach rows 0 to 7, the rows that hold a pixel clock and a descriptor, which
// CbiosBuildPanelEdid relies on.
constexpr UCHAR kTypeMaskA = 0x07;
// Four bits give 0 to 15, which matches the CBIOS_PANEL_TYPES rows, so a masked type needs no
// further range test.
constexpr UCHAR kTypeMaskB = 0x0F;
// Back-end B's rows also carry the panel's power-off delay (units of 350 us), which the panel's power-down waits
// out. No delay of B's panels is known: each row holds "none", so the power-down ends without that wait.
constexpr USHORT kPanelOffDelayUnknown = 0;
constexpr USHORT kPanelOffDelays_B[CBIOS_PANEL_TYPES] = {
    kPanelOffDelayUnknown, kPanelOffDelayUnknown, kPanelOffDelayUnknown, kPanelOffDelayUnknown,
    kPanelOffDelayUnknown, kPanelOffDelayUnknown, kPanelOffDelayUnknown, kPanelOffDelayUnknown,
    kPanelOffDelayUnknown, kPanelOffDelayUnknown, kPanelOffDelayUnknown, kPanelOffDelayUnknown,
    kPanelOffDelayUnknown, kPanelOffDelayUnknown, kPanelOffDelayUnknown, kPanelOffDelayUnknown,
};

// A (+) register: SR2A bit 0 around the access.
void ModifyBankedSR(CBIOS_CONTEXT* context, UCHAR index, UCHAR mask, UCHAR value) {
    // The bank bit is cleared afterwards, not restored: later SR accesses expect the first bank.
    // Code that has selected the second bank itself must not call this in between, or its
    // following writes land in the first bank.
    CbiosModifySR(context, SR_2A_BANK_SELECT, kSrBankBit, kSrBankBit);
    CbiosModifySR(context, index, mask, value);
    CbiosModifySR(context, SR_2A_BANK_SELECT, kSrBankBit, 0);
}

// The mode table row a controller is running, or null when there is no table or the recorded row
// lies past its end. Callers treat null as "no mode" and skip the size-dependent steps.
const CBIOS_MODE_ENTRY* IgaMode(const CBIOS_CONTEXT* context, UCHAR iga) {
    const ULONG row = context->ulIgaModeRow[iga & 1];
    return context->pModeTable && row < context->ulModeCount ? &context->pModeTable[row] : nullptr;
}

// The native size of what IGA1 drives: the panel, else the DVI monitor (DVI, DVI2, DVI3, and HDMI3 on the third
// DVI's record), in that order. 0 x 0 when not known.
void NativeSize(CBIOS_CONTEXT* context, UCHAR iga, USHORT* width, USHORT* height) {
    *width = *height = 0;
    const USHORT devices = context->wIgaDevices[iga & 1];
    if (devices & CBIOS_DEV_LCD) {
        // Back-end B answers from its type table; A and C decode the panel EDID copy, which
        // therefore has to be read or built beforehand.
        if (BackendOf(context) == BACKEND::B) {
            (void)CbiosGetPanelSize_B(context, width, height);
        } else {
            (void)CbiosGetPanelSize(context, width, height);
        }
        // A panel ends the search even when its size came back as 0 x 0, so a DVI monitor on the
        // same controller does not stand in for it.
        return;
    }
    struct DVI_NATIVE {
        USHORT Device;
        ULONG Index;
    };
    // Searched in this order, and the first device found on the controller decides. HDMI3 shares
    // EDID record 3 with DVI3.
    static constexpr DVI_NATIVE kDvis[] = {
        {CBIOS_DEV_DVI, 0}, {CBIOS_DEV_DVI2, 1}, {CBIOS_DEV_DVI3, 3}, {CBIOS_DEV_HDMI3, 3}};
    for (const DVI_NATIVE& d : kDvis) {
        if (devices & d.Device) {
            (void)CbiosGetDviNativeSize(context, d.Index, width, height);
            return;
        }
    }
}

// Horizontal and vertical scaler factors; a direction that is not scaled gets 0xFF in both bytes.
void ProgramExpansionWith(CBIOS_CONTEXT* context, UCHAR iga, bool sixteenBit) {
    // The expansion scaler belongs to the first controller; for the second one nothing is written.
    if (iga != 0) {
        return;
    }
    const CBIOS_MODE_ENTRY* mode = IgaMode(context, iga);
    USHORT W = 0, H = 0;
    NativeSize(context, iga, &W, &H);
    // Without a mode or a native size there is no ratio to compute, and the scaler registers keep
    // their previous contents.
    if (!mode || W == 0 || H == 0) {
        return;
    }
    const ULONG w = mode->Width, h = mode->Height;
    if (w > kWidestExpanded) {
        for (UCHAR r : {SR_50_HORIZONTAL_FACTOR_LOW, SR_51_HORIZONTAL_FACTOR_HIGH, SR_3A_VERTICAL_FACTOR_LOW,
                        SR_3B_VERTICAL_FACTOR_HIGH}) {
            CbiosWriteSR(context, r, 0xFF);
        }
        CbiosDisableExpansion(context);
        return;
    }
    // A factor is mode size divided by native size, as a binary fraction of 20 bits, or 16 on
    // back-end B. For 1024 on 1280 that is (1024 << 20) / 1280 = 0xCCCCC, or 0xCCCC with 16 bits.
    // The width limit also keeps the shift inside 32 bits: 1600 << 20 is 1,677,721,600.
    const ULONG shift = sixteenBit ? 16 : 20;
    // 1. Horizontal, 2. vertical.
    struct DIRECTION {
        ULONG Mode, Native;
        UCHAR Low, High, NibbleMask, NibbleShift;
    };
    const DIRECTION directions[] = {{w, W, SR_50_HORIZONTAL_FACTOR_LOW, SR_51_HORIZONTAL_FACTOR_HIGH, 0x0F, 0},
                                    {h, H, SR_3A_VERTICAL_FACTOR_LOW, SR_3B_VERTICAL_FACTOR_HIGH, 0xF0, 4}};
    for (const DIRECTION& d : directions) {
        // Strictly smaller, so the quotient stays below 1 << shift and fits the registers. An
        // equal or larger mode takes the unscaled branch, where all ones stand for no scaling.
        if (d.Mode < d.Native) {
            const ULONG factor = (d.Mode << shift) / d.Native;
            CbiosWriteSR(context, d.Low, static_cast<UCHAR>(factor));
            CbiosWriteSR(context, d.High, static_cast<UCHAR>(factor >> 8));
            if (!sixteenBit) {
                // Bits 19:16 of a 20-bit factor share SR3C of the second bank: horizontal in the
                // low nibble, vertical in the high one. The same index in the first bank holds the
                // scaler switch in bits 2:0, which is why this write goes through the banked
                // helper.
                ModifyBankedSR(context, SR_3C_EXPANSION, d.NibbleMask,
                               static_cast<UCHAR>(((factor >> 16) & 0x0F) << d.NibbleShift));
            }
        } else {
            CbiosWriteSR(context, d.Low, 0xFF);
            CbiosWriteSR(context, d.High, 0xFF);
            if (!sixteenBit) {
                ModifyBankedSR(context, SR_3C_EXPANSION, d.NibbleMask, d.NibbleMask);
            }
        }
    }
    // 4. The native size minus one, 5. the scaler on.
    const ULONG wm1 = W - 1u, hm1 = H - 1u;
    // The size is stored less one and split. A width of 1280 gives 0x4FF: 0xFF here and 4 in SR4F
    // bits 3:0. A height of 800 gives 0x31F: 0x1F in SR34 and 3 in SR4F bits 6:4. That leaves room
    // for widths up to 4096 and heights up to 2048.
    CbiosWriteSR(context, SR_3F_PANEL_WIDTH_LOW, static_cast<UCHAR>(wm1));
    CbiosModifySR(context, SR_4F_PANEL_SIZE_HIGH, 0x0F, static_cast<UCHAR>((wm1 >> 8) & 0x0F));
    CbiosWriteSR(context, SR_34_PANEL_HEIGHT_LOW, static_cast<UCHAR>(hm1));
    CbiosModifySR(context, SR_4F_PANEL_SIZE_HIGH, 0x70, static_cast<UCHAR>(((hm1 >> 8) & 0x07) << 4));
    // Expansion and centring exclude each other, so the centring bit and the bypass bits left by
    // CbiosDisableExpansion or CbiosSetPanelCentring are cleared before the scaler is switched on.
    CbiosModifyCR(context, CR_5B_CENTRING, 0x08, 0);
    CbiosWriteSR(context, SR_54_IGA1_SCALER, 0x00);
    CbiosModifySR(context, SR_56_IGA1_SCALER_2, 0x1F, 0);
    // Switched on last, once factors and native size are in place.
    CbiosModifySR(context, SR_3C_EXPANSION, 0x07, 0x07);
}

void SetExpansionClockWith(CBIOS_CONTEXT* context, ULONG on, UCHAR iga, bool widthTest) {
    if (iga != 0) {
        return;
    }
    if (widthTest) {
        const CBIOS_MODE_ENTRY* mode = IgaMode(context, iga);
        // The test guards switching off as well: with no known mode, or one wider than 1600, both
        // registers stay as they are whatever "on" says.
        if (!mode || mode->Width > kWidestExpanded) {
            return;
        }
    }
    CbiosModifySR(context, SR_31_DIGITAL_PANEL, 0x20, on ? 0x20 : 0x00);
    CbiosModifySR(context, SR_3C_EXPANSION, 0x07, on ? 0x07 : 0x00);
}

// Sets the DDC bit in SR31, waits, then reads the EDID over the bus the parameter block names for
// the panel. The result goes straight into the context's panel copy, from which CbiosGetPanelSize
// decodes the size.
void ReadPanelEdidWith(CBIOS_CONTEXT* context, bool restoreDdc) {
    const UCHAR saved = CbiosReadSR(context, SR_31_DIGITAL_PANEL);
    CbiosModifySR(context, SR_31_DIGITAL_PANEL, kSrPanelDdcBit, kSrPanelDdcBit);
    constexpr ULONG kPanelPowerUs = 570;
    StallMicroseconds(kPanelPowerUs);
    // Without a parameter block the panel has no DDC bus: the read touches nothing and fails.
    constexpr UCHAR kNoBus = 4;
    const UCHAR bus = context->pRomParams ? context->pRomParams->OutputByte(CBIOS_OUTPUT_PANEL) : kNoBus;
    if (!CbiosDdcReadEdid(context, bus, context->EdidPanel, CBIOS_EDID_BYTES)) {
        // A zeroed copy makes CbiosGetPanelSize answer 0, so callers see an unknown size and not
        // that of an earlier read.
        std::memset(context->EdidPanel, 0, CBIOS_EDID_BYTES); // nothing of a failed read is kept
    }
    if (restoreDdc) {
        // The whole saved byte is passed, but the mask names the DDC bit alone, so this step is
        // aimed at that bit and not at the rest of SR31.
        CbiosModifySR(context, SR_31_DIGITAL_PANEL, kSrPanelDdcBit, saved);
    }
}

void PanelInfoWith(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, bool fromTable) {
    USHORT width = 0, height = 0;
    UCHAR type;
    if (fromTable) {
        type = CbiosGetPanelType_B(context);
        (void)CbiosGetPanelSize_B(context, &width, &height);
    } else {
        type = CbiosGetPanelType(context);
        (void)CbiosGetPanelSize(context, &width, &height);
    }
    // Width in the high half, height in the low half: 1280 x 800 gives 0x05000320. An unknown size
    // on the EDID path leaves EDI at zero while EAX still reports completion.
    packet->Edi = ULONG{width} << 16 | height;
    packet->Edx = ULONG{type} << 8;
    const CBIOS_ROM_PARAMS* rom = context->pRomParams;
    constexpr UCHAR kBusByteLayout = 4;
    // The panel's bus byte is taken from layout version 4 on. With an older block, or none, DL
    // stays 0 and DH still carries the type.
    if (rom && rom->LayoutVersion >= kBusByteLayout) {
        packet->Edx |= rom->OutputByte(CBIOS_OUTPUT_PANEL);
    }
    packet->Eax = CBIOS_EAX_DONE;
}

} // namespace

// ---------------------------------------------------------------- type, size and EDID

UCHAR CbiosGetPanelType(CBIOS_CONTEXT* context) {
    // For example CR68 = 0x2B gives 0x2B >> 3 = 5, the 1280 x 1024 row.
    return static_cast<UCHAR>((CbiosReadCR(context, CR_68_PANEL_STRAPS) >> 3) & kTypeMaskA);
}
UCHAR CbiosGetPanelType_B(CBIOS_CONTEXT* context) {
    // One bit more than the A and C type: CR68 = 0x4B gives 9, the 800 x 600 row, where the
    // three-bit mask would give 1.
    return static_cast<UCHAR>((CbiosReadCR(context, CR_68_PANEL_STRAPS) >> 3) & kTypeMaskB);
}
const CBIOS_PANEL_TYPE_ROW& CbiosPanelTypeRow(UCHAR type) {
    // A type above 7 wraps around and is not rejected: 9 answers row 1. The returned reference is
    // to constant data and stays valid.
    return kPanelRows[type & kTypeMaskA];
}
const CBIOS_PANEL_TYPE_ROW& CbiosPanelTypeRow_B(UCHAR type) {
    // Rows 8 to 15 have sizes but a zero clock and an empty descriptor, so take just width and
    // height from them.
    return kPanelRows[type & kTypeMaskB];
}
USHORT CbiosGetPanelOffDelay_B(CBIOS_CONTEXT*, UCHAR panelType) {
    // Here the type is range-checked and not masked. An unknown type gives 0, the same value the
    // table uses for "none".
    return panelType < CBIOS_PANEL_TYPES ? kPanelOffDelays_B[panelType] : 0;
}

ULONG CbiosGetPanelSize(CBIOS_CONTEXT* context, USHORT* width, USHORT* height) {
    if (!context || !width || !height) {
        return 0;
    }
    // Decodes the first detailed descriptor: the low eight bits of a size sit in one byte, the top
    // four in the high nibble of another. With type 0's bytes, d[2] = 0x00 and d[4] = 0x51 give
    // 0x500 = 1280, d[5] = 0x00 and d[7] = 0x30 give 0x300 = 768.
    const UCHAR* d = context->EdidPanel + kPanelFirstDescriptor;
    *width = static_cast<USHORT>(d[2] | (d[4] & 0xF0u) << 4);
    *height = static_cast<USHORT>(d[5] | (d[7] & 0xF0u) << 4);
    // Both outputs have been written by now, even on failure, so callers must check them or this
    // result for zero.
    return *width && *height ? 1 : 0;
}
ULONG CbiosGetPanelSize_B(CBIOS_CONTEXT* context, USHORT* width, USHORT* height) {
    if (!context || !width || !height) {
        return 0;
    }
    // The size follows from the strapped type, without the EDID copy, so this succeeds whenever
    // the pointers are valid.
    const CBIOS_PANEL_TYPE_ROW& row = CbiosPanelTypeRow_B(CbiosGetPanelType_B(context));
    *width = row.Width;
    *height = row.Height;
    return 1;
}

void CbiosReadPanelEdid(CBIOS_CONTEXT* context) {
    ReadPanelEdidWith(context, true);
}
void CbiosReadPanelEdid_C(CBIOS_CONTEXT* context) {
    ReadPanelEdidWith(context, false);
}

// Fills the panel EDID copy from the type table, so that CbiosGetPanelSize afterwards finds the
// row's size. It writes bytes 0 to 3 and the first descriptor, bytes 54 to 71; the others keep
// what they held.
void CbiosBuildPanelEdid(CBIOS_CONTEXT* context) {
    const CBIOS_PANEL_TYPE_ROW& row = CbiosPanelTypeRow(CbiosGetPanelType(context));
    UCHAR* edid = context->EdidPanel;
    edid[0] = 0x00, edid[1] = 0xFF, edid[2] = 0xFF, edid[3] = 0xFF;
    // The clock goes in low byte first: 6498 is 0x1962, stored as 0x62, 0x19.
    edid[kPanelFirstDescriptor] = static_cast<UCHAR>(row.PixelClock);
    edid[kPanelFirstDescriptor + 1] = static_cast<UCHAR>(row.PixelClock >> 8);
    std::memcpy(edid + kPanelFirstDescriptor + 2, row.Descriptor, sizeof row.Descriptor);
}

// ---------------------------------------------------------------- panel link and scaling steps

void CbiosProgramPanelLink(CBIOS_CONTEXT* context) {
    // The width decides between the two register sets below. An unknown size leaves it at 0, which
    // selects the narrow set.
    USHORT width = 0, height = 0;
    (void)CbiosGetPanelSize(context, &width, &height);
    // {register is a CR, index, AND mask, OR value}
    struct LINK {
        bool Cr;
        UCHAR Index, And, Or;
    };
    // Rows for any panel. An AND mask of 0x00 replaces the register; SR3C keeps bits 2:0, so the
    // scaler switch survives.
    static constexpr LINK kLink[] = {
        {false, 0x35, 0x1F, 0x00}, {false, 0x36, 0x06, 0xF0}, {false, 0x3C, 0x07, 0x80}, {false, 0x41, 0x00, 0xC2},
        {false, 0x5C, 0x00, 0x77}, {false, 0x5D, 0x00, 0x77}, {true, 0xFA, 0x7F, 0x80},
    };
    static constexpr LINK kNarrow[] = {
        {false, 0x2C, 0xE0, 0x1D}, {false, 0x3D, 0xE4, 0x00}, {true, 0xD3, 0x00, 0x89}, {true, 0xD4, 0xBC, 0x80}};
    static constexpr LINK kWide[] = {
        {false, 0x2C, 0xE0, 0x1F}, {false, 0x3D, 0xE4, 0x01}, {true, 0xD3, 0x00, 0x89}, {true, 0xD4, 0xBC, 0x81}};
    constexpr USHORT kNarrowPanel = 1280;
    // new = (old AND mask) OR value, the value's bits set whatever the mask keeps.
    auto apply = [context](const LINK& l) {
        if (l.Cr) {
            CbiosWriteCR(context, l.Index, static_cast<UCHAR>((CbiosReadCR(context, l.Index) & l.And) | l.Or));
        } else {
            CbiosWriteSR(context, l.Index, static_cast<UCHAR>((CbiosReadSR(context, l.Index) & l.And) | l.Or));
        }
    };
    for (const LINK& l : kLink) {
        apply(l);
    }
    for (const LINK& l : (width <= kNarrowPanel ? kNarrow : kWide)) {
        apply(l);
    }
    // Runs after the table on purpose: the row for SR36 leaves 0xF0 plus two old bits, and
    // clearing the 0x9F bits brings it to 0x60.
    CbiosModifySR(context, SR_36_PANEL_LINK, 0x9F, 0x00);
    CbiosModifySR(context, SR_37_PANEL_LINK_TIMING, 0x9F, 0x1F);
    CbiosWriteSR(context, SR_39_PANEL_SEQUENCE, 0x7F);
}

void CbiosProgramPanelExpansion(CBIOS_CONTEXT* context, UCHAR iga) {
    ProgramExpansionWith(context, iga, false);
}
void CbiosProgramPanelExpansion_B(CBIOS_CONTEXT* context, UCHAR iga) {
    ProgramExpansionWith(context, iga, true);
}

// Switches the scaler off before the bypass bits change. Bit 4 of SR54 and SR56 then follows bit 1
// of the scaling setting held in CR6D.
void CbiosDisableExpansion(CBIOS_CONTEXT* context) {
    CbiosModifySR(context, SR_3C_EXPANSION, 0x07, 0x00);
    CbiosModifyCR(context, CR_5B_CENTRING, 0x08, 0x00);
    const UCHAR bypass = (CbiosReadCR(context, CR_6D_PANEL_SCALING) & kScaleBypass) ? 0x10 : 0x00;
    CbiosModifySR(context, SR_54_IGA1_SCALER, 0x1F, bypass);
    CbiosModifySR(context, SR_56_IGA1_SCALER_2, 0x1F, bypass);
}

void CbiosSetExpansionClock(CBIOS_CONTEXT* context, ULONG on, UCHAR iga) {
    SetExpansionClockWith(context, on, iga, true);
}
void CbiosSetExpansionClock_C(CBIOS_CONTEXT* context, ULONG on, UCHAR iga) {
    SetExpansionClockWith(context, on, iga, false);
}

void CbiosSetPanelCentring(CBIOS_CONTEXT* context, ULONG on, UCHAR iga) {
    const bool second = iga != 0;
    // For the second controller SR54 and SR56 are addressed in the second bank. The bank stays
    // selected until the end of the routine, so an early return in between would leave later SR
    // accesses in the wrong bank.
    if (second) {
        CbiosModifySR(context, SR_2A_BANK_SELECT, kSrBankBit, kSrBankBit);
    }
    CbiosModifyCR(context, CR_5B_CENTRING, 0x08, 0x00);
    if (!on) {
        CbiosModifySR(context, SR_54_IGA1_SCALER, 0x10, 0x00);
        CbiosModifySR(context, SR_56_IGA1_SCALER_2, 0x10, 0x00);
        CbiosModifyCR(context, CR_5B_CENTRING, 0x08, 0x00);
    } else {
        CbiosModifySR(context, SR_54_IGA1_SCALER, 0x10, 0x10);
        CbiosModifySR(context, SR_56_IGA1_SCALER_2, 0x10, 0x10);
        // The native width: the panel type's row, or the DVI monitor's (no HDMI case here).
        const USHORT devices = context->wIgaDevices[iga & 1];
        // W stays 0 when no panel or DVI monitor is on the controller or its size is unknown; the
        // offset step is then skipped and the bypass bits alone remain.
        USHORT W = 0, H = 0;
        if (devices & CBIOS_DEV_LCD) {
            const bool b = BackendOf(context) == BACKEND::B;
            W = b ? CbiosPanelTypeRow_B(CbiosGetPanelType_B(context)).Width
                  : CbiosPanelTypeRow(CbiosGetPanelType(context)).Width;
        } else if (devices & CBIOS_DEV_DVI) {
            (void)CbiosGetDviNativeSize(context, 0, &W, &H);
        } else if (devices & CBIOS_DEV_DVI2) {
            (void)CbiosGetDviNativeSize(context, 1, &W, &H);
        } else if (devices & CBIOS_DEV_DVI3) {
            (void)CbiosGetDviNativeSize(context, 3, &W, &H);
        }
        const CBIOS_MODE_ENTRY* mode = IgaMode(context, iga);
        constexpr USHORT kCentringStep = 16;
        // An offset is needed when the mode is narrower than a native width that is not a multiple
        // of 16. A 1024 mode on a 1400 panel qualifies: (1400 - 1024) / 16 + 1 = 24 goes to CR59,
        // and SR54 leaves bypass. On 1280 the test fails and bypass stays on.
        if (mode && mode->Width < W && W % kCentringStep != 0) {
            CbiosModifySR(context, SR_54_IGA1_SCALER, 0x10, 0x00);
            CbiosModifyCR(context, CR_5B_CENTRING, 0x08, 0x08);
            CbiosWriteCR(context, CR_59_CENTRING_OFFSET, static_cast<UCHAR>((W - mode->Width) / kCentringStep + 1));
        }
    }
    if (second) {
        CbiosModifySR(context, SR_2A_BANK_SELECT, kSrBankBit, 0);
    }
}

void CbiosSetScalerBits(CBIOS_CONTEXT* context, ULONG on, UCHAR iga) {
    const bool second = iga != 0;
    if (second) {
        CbiosModifySR(context, SR_2A_BANK_SELECT, kSrBankBit, kSrBankBit);
    }
    // Bits 3:2 in both scaler registers, written in the bank of the chosen controller.
    // CbiosSetPanelScaling clears them after either choice.
    CbiosModifySR(context, SR_54_IGA1_SCALER, 0x0C, on ? 0x0C : 0x00);
    CbiosModifySR(context, SR_56_IGA1_SCALER_2, 0x0C, on ? 0x0C : 0x00);
    if (second) {
        CbiosModifySR(context, SR_2A_BANK_SELECT, kSrBankBit, 0);
    }
}

// ---------------------------------------------------------------- INT 10h handlers

void CbiosGetPanelInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!context || !packet) {
        return;
    }
    PanelInfoWith(context, packet, false);
}
void CbiosGetPanelInfo_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!context || !packet) {
        return;
    }
    PanelInfoWith(context, packet, true);
}

void CbiosSetPanelScaling(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!context || !packet) {
        return;
    }
    const UCHAR setting = static_cast<UCHAR>(packet->Ecx);
    const BACKEND backend = BackendOf(context);
    // The scaler serves IGA1's panel; a DVI monitor on IGA1 only when CRA2 bit 0 says so.
    if (!(context->wIgaDevices[0] & kDviOnIga) || (CbiosReadCR(context, CR_A2_OUTPUT_SCALING) & 0x01)) {
        auto clock = backend == BACKEND::C ? CbiosSetExpansionClock_C : CbiosSetExpansionClock;
        // Expansion programs the factors first, then the clock, and finally takes centring and
        // bypass away. The other branch stops the clock and scaler before it turns on bypass or
        // centring.
        if (setting & kScaleExpand) {
            if (backend == BACKEND::B) {
                CbiosProgramPanelExpansion_B(context, 0);
            } else {
                CbiosProgramPanelExpansion(context, 0);
            }
            clock(context, 1, 0);
            CbiosSetPanelCentring(context, 0, 0);
        } else {
            clock(context, 0, 0);
            CbiosSetPanelCentring(context, 1, 0);
        }
        CbiosSetScalerBits(context, 0, 0);
    }
    // Stored whether or not the steps ran: 0x0406 reads it back, and CbiosDisableExpansion takes
    // its bypass choice from bit 1.
    CbiosWriteCR(context, CR_6D_PANEL_SCALING, setting);
    packet->Eax = CBIOS_EAX_DONE;
}

void CbiosGetPanelScaling(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!context || !packet) {
        return;
    }
    // Replaces all of ECX, so the bits above CL come back as zero.
    packet->Ecx = CbiosReadCR(context, CR_6D_PANEL_SCALING);
    packet->Eax = CBIOS_EAX_DONE;
}
