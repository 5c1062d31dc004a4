// Output power switching of back-ends A, B and C: the dispatcher of 0x4F60/0x4F61 and POST, the per-kind power
// routines, the switching step of 0x4F92, and back-end B's link control.
#include "miniport/cbios/cbios_power.h"

#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_rom.h"
#include "miniport/display/display_services.h"
#include "shared/registers.h"

namespace {

// The register class, not the index, selects the bank: the same index under PowerSR and PowerSR2
// names two different registers, so the class argument matters as much as the index in the writes
// below.
constexpr UCHAR PowerCR = CBIOS_CLASS_CR;
constexpr UCHAR PowerSR = CBIOS_CLASS_SR;
constexpr UCHAR PowerSR2 = CBIOS_CLASS_SR_BANK2; // SRxx with SR2A bit 0 set
constexpr UCHAR CR8 = CBIOS_CLASS_CR_BANK8;      // CRxx with SR2A = 0x08

using PowerWriteRegFn = void (*)(CBIOS_CONTEXT*, UCHAR, UCHAR, UCHAR, UCHAR);

// The external DVI transmitter flag of the ROM's output flags word.
constexpr USHORT kExternalDviTransmitter = 0x20;
// The HDMI port 1 routine also drives SR8F bit 7 from this chip revision on.
constexpr ULONG kHdmiPort1Revision = 0x11;
// The bit the HDMI port 2 routine sets in the audio engine word (beside the transmitter's PORT2).
constexpr ULONG kHdmiPort2Enable = 0x2;
// CRC3 routing bits of the last mode set and the second CRT's flag.
constexpr UCHAR kCrc3Dvi2OnIga2 = 0x04;
// The two routing bits sit in the opposite order to the fields they feed: this one decides the low
// nibble of SR2B, while bit 2 for the second DVI output decides the high nibble.
constexpr UCHAR kCrc3DviOnIga2 = 0x08;
constexpr UCHAR kCrc3Crt2Flag = 0x80;
constexpr UCHAR kCr6BHdtvActive = 0x08;
constexpr USHORT kHdmiDevices = CBIOS_DEV_HDMI1 | CBIOS_DEV_HDMI2 | CBIOS_DEV_HDMI3 | CBIOS_DEV_HDMI4;
// B's panel type: CR68 bits 6:3; the types from 8 on have no power-off delay.
constexpr UCHAR kFirstTypeWithoutDelay = 8;

// The back-end is recognised by its installed INT 10 handler, so the operations table must be
// filled in before any power routine runs. A context matching neither B nor C is handled as A.
bool PowerIsBackEndB(const CBIOS_CONTEXT* context) {
    return context->ops.pfnInt10 == CbiosInt10_B;
}
bool PowerIsBackEndC(const CBIOS_CONTEXT* context) {
    return context->ops.pfnInt10 == CbiosInt10_C;
}

bool HasExternalDvi(const CBIOS_CONTEXT* context) {
    // Without a parameter block the transmitter counts as absent, which turns DviTransmitter into
    // a no-op.
    return context->pRomParams && (context->pRomParams->OutputFlags & kExternalDviTransmitter) != 0;
}

USHORT IgaDevices(const CBIOS_CONTEXT* context, ULONG iga) {
    // An iga above 1 yields no devices, so the 0x4F92 step returns without a write for it.
    return iga < 2 ? context->wIgaDevices[iga] : 0;
}

// A register-access set: back-end B's reaches its class-9 bank with SR2A = 0x06.
struct Access {
    CBIOS_CONTEXT* context;
    PowerWriteRegFn write;
    UCHAR (*read)(CBIOS_CONTEXT*, UCHAR, UCHAR);
    // REG: AND m, OR v.
    void operator()(UCHAR regClass, UCHAR index, UCHAR andMask, UCHAR orValue) const {
        // The writer takes the OR value before the AND mask, the reverse of this operator's order.
        // Keep the swap: bits cleared in andMask are replaced, bits set in it survive unless
        // orValue sets them.
        write(context, regClass, index, orValue, andMask);
    }
    UCHAR Read(UCHAR regClass, UCHAR index) const { return read(context, regClass, index); }
};
Access AccessA(CBIOS_CONTEXT* context) {
    return {context, CbiosWriteReg, CbiosReadReg};
}
Access AccessB(CBIOS_CONTEXT* context) {
    return {context, CbiosWriteReg_B, CbiosReadReg_B};
}

void DacPower(const Access& w, ULONG on, ULONG iga) {
    // IGA1's DAC is switched in SR0D and IGA2's in SR1F. Index 0 marks any other iga, for which
    // nothing is written.
    const UCHAR index = iga == 0 ? 0x0D : iga == 1 ? 0x1F : 0;
    if (index) {
        // Only the high nibble changes: a register holding 0x03 becomes 0x53 when off and 0x03
        // again when on.
        w(PowerSR, index, 0x0F, on ? 0x00 : 0x50);
    }
}

void PowerCrtWith(const Access& w, ULONG on, ULONG iga) {
    // SR18 bit 5 works as a power-down bit: it is cleared to switch on and set to switch off. The
    // DAC of the driving IGA follows in the same sense.
    w(PowerSR, SR_18_IGA1_OUTPUT_POWER, 0xDF, on ? 0x00 : 0x20);
    DacPower(w, on, iga);
}

// A's second CRT; B and C drop the SR30 write when switching on and clear SR19 bit 5 first when switching off.
void PowerCrt2With(const Access& w, ULONG on, ULONG iga, bool backEndBC) {
    if (on) {
        // The mask clears bits 3, 1 and 0, then bits 3 and 0 are set. The HDTV routine writes the
        // same bits with bit 3 clear; the dispatcher runs HDTV first, so with both outputs
        // switched on this value stays.
        w(PowerSR2, SR2_35_LINK_ENABLE, 0xF4, 0x09);
        if (!backEndBC) {
            w(PowerSR, SR_30_DIGITAL_CONTROL, 0xDD, iga == 1 ? 0x22 : 0x20);
        }
        w(PowerCR, CR_3D_TV_ENCODER_CONTROL, 0xFE, 0x01);
        w(CR8, CR8_E0_TV_ENCODER, 0xEF, 0x00);
        DacPower(w, 1, iga);
        return;
    }
    if (backEndBC) {
        w(PowerSR, SR_19_DAC_POWER_DOWN, 0xDF, 0x00);
        w(PowerSR, SR_30_DIGITAL_CONTROL, 0xDF, 0x02);
    } else {
        w(PowerSR, SR_30_DIGITAL_CONTROL, 0xDF, 0x00);
    }
    // SR19 bit 5 is set only when the mode set flagged a second CRT in CRC3. B and C have just
    // cleared the bit, so there it ends up equal to the flag; on A it keeps its earlier value when
    // the flag is clear.
    if (w.Read(PowerCR, CR_C3_OUTPUT_BLANK) & kCrc3Crt2Flag) {
        w(PowerSR, SR_19_DAC_POWER_DOWN, 0xFF, 0x20);
    }
    w(PowerCR, CR_3D_TV_ENCODER_CONTROL, 0xFE, 0x00);
    DacPower(w, 0, iga);
}

// The panel; B enables through SR40 bit 0 alone, writes no CRB0/CRB1 and waits its panel type's delay.
void PowerPanelWith(const Access& w, ULONG on, ULONG iga, bool backEndB) {
    CBIOS_CONTEXT* context = w.context;
    if (on) {
        if (backEndB) {
            // B leaves bit 3 of SR40 as it was, whereas the other branch forces bits 3 and 0 both
            // to 1.
            w(PowerSR, SR_40_DAC_SENSE, 0xFE, 0x01);
        } else {
            w(PowerSR, SR_40_DAC_SENSE, 0xF6, 0x09);
        }
        w(PowerSR, SR_3C_EXPANSION, 0xE7, 0x00);
        w(PowerSR, SR_2C_SENSE_GATE_2, 0xFF, 0x01);
        if (!backEndB) {
            w(PowerCR, 0xB0, 0x00, 0x66);
            w(PowerCR, 0xB1, 0x00, 0x09);
        }
        w(PowerSR, SR_30_DIGITAL_CONTROL, 0x7F, 0x00);
        // IGA2 sets bits 4 and 1 of the panel register in both sequencer banks and selects itself
        // through SR3D bit 5. Otherwise bit 4 alone is set, in the first bank, and SR3D bit 5 is
        // cleared.
        if (iga == 1) {
            w(PowerSR, SR_31_DIGITAL_PANEL, 0xED, 0x12);
            w(PowerSR2, SR2_31_DIGITAL_PANEL, 0xED, 0x12);
            w(PowerSR, SR_3D_PANEL_POWER, 0xDF, 0x20);
        } else {
            w(PowerSR, SR_31_DIGITAL_PANEL, 0xED, 0x10);
            w(PowerSR, SR_3D_PANEL_POWER, 0xDF, 0x00);
        }
        w(PowerCR, CR_D4_PANEL_PORT_CONTROL, 0xBF, 0x00);
        return;
    }
    // Switching off takes two steps: bits 2:0 of SR3C drop first, and bits 4:3 are raised only
    // after the settle time below. Switching on clears bits 4:3 again.
    w(PowerSR, SR_3C_EXPANSION, 0xF8, 0x00);
    if (!backEndB) {
        w(PowerCR, 0xB0, 0x00, 0x00);
        w(PowerCR, 0xB1, 0x00, 0x00);
    }
    // The DVI outputs use the same panel registers. They are cleared only when the IGA's assigned
    // devices include neither DVI nor DVI2, otherwise switching off the panel would also cut a DVI
    // output on that IGA.
    if (!(IgaDevices(context, iga) & (CBIOS_DEV_DVI | CBIOS_DEV_DVI2))) {
        w(PowerSR, SR_31_DIGITAL_PANEL, 0xED, 0x00);
        if (iga == 1) {
            w(PowerSR2, SR2_31_DIGITAL_PANEL, 0xED, 0x00);
        }
    }
    StallMicroseconds(CBIOS_PANEL_OFF_SETTLE_US);
    w(PowerSR, SR_3C_EXPANSION, 0xE7, 0x18);
    w(PowerCR, CR_D4_PANEL_PORT_CONTROL, 0xBF, 0x40);
    // A and C wait a fixed time after power-off. B goes on to look up a delay that depends on the
    // panel type.
    if (!backEndB) {
        StallMicroseconds(CBIOS_PANEL_OFF_WAIT_US);
        return;
    }
    // Shifting by 3 and masking leaves CR68 bits 6:3. A strap value of 0x2A gives type 5, which
    // gets a delay lookup; 0x48 gives type 9, which returns without waiting.
    const UCHAR type = static_cast<UCHAR>((w.Read(PowerCR, CR_68_PANEL_STRAPS) >> 3) & 0x0F);
    if (type < kFirstTypeWithoutDelay) {
        const ULONG units = CbiosGetPanelOffDelay_B(context, type);
        // The delay is counted in units, so it is scaled to microseconds here; zero units means no
        // stall.
        if (units) {
            StallMicroseconds(units * CBIOS_PANEL_DELAY_UNIT_US);
        }
    }
}

void PowerHdtvWith(const Access& w, ULONG on, ULONG iga) {
    if (on) {
        // The kind is the high nibble of CRC0: 0x35 gives 3 and causes the SRAB write. For kinds
        // other than 2 and 3, SRAB keeps its contents.
        const UCHAR kind = static_cast<UCHAR>(w.Read(PowerCR, CR_C0_TV_STATE) >> 4);
        if (kind == 0x3 || kind == 0x2) {
            w(PowerSR, 0xAB, 0x00, iga == 1 ? 0x10 : 0x02);
        }
        w(PowerSR, SR_8F_TV_BRIGHTNESS, 0xFF, 0x80);
        w(PowerSR2, SR2_35_LINK_ENABLE, 0xF4, 0x01);
        return;
    }
    // SR8F bit 7 is also driven by the HDMI port routines of A, so HDTV and HDMI are not
    // independent here: clearing it for one clears it for the other.
    w(PowerSR, SR_8F_TV_BRIGHTNESS, 0x7F, 0x00);
    w(PowerSR, 0xAB, 0x00, 0x00);
    w(PowerSR, 0xAC, 0x00, 0x00);
    w(PowerSR2, SR2_35_LINK_ENABLE, 0xF4, 0x00);
}

// The external transmitter's steps of the first DVI output (also the start of B's and C's DVI2 routine).
void DviTransmitter(const Access& w, ULONG on) {
    // Boards without the external transmitter skip all of these writes, in both directions.
    if (!HasExternalDvi(w.context)) {
        return;
    }
    if (on) {
        w(PowerSR, SR_40_DAC_SENSE, 0xFE, 0x00);
        w(PowerSR, SR_3D_PANEL_POWER, 0xF3, 0x08);
        w(PowerSR, SR_2C_SENSE_GATE_2, 0xFF, 0x01);
        w(PowerCR, CR_D4_PANEL_PORT_CONTROL, 0xBF, 0x00);
    } else {
        w(PowerSR, SR_2C_SENSE_GATE_2, 0xFE, 0x00);
        w(PowerCR, CR_D4_PANEL_PORT_CONTROL, 0xBF, 0x00);
    }
}

void PowerDviWith(const Access& w, ULONG on, ULONG iga) {
    DviTransmitter(w, on);
    if (on) {
        // SR2B bits 1:0 carry the route: 2 for IGA2, 1 for IGA1 and 0 for off, the same coding
        // RouteDvi uses.
        if (iga == 1) {
            w(PowerSR, SR_2B_SENSE_GATE, 0xFC, 0x02);
        } else {
            w(PowerSR, SR_2B_SENSE_GATE, 0xFC, 0x01);
            // HDTV also needs the second-bank panel register, so it is cleared only while CR6B
            // does not report HDTV as active.
            if (!(w.Read(PowerCR, CR_6B_DEVICES) & kCr6BHdtvActive)) {
                w(PowerSR2, SR2_31_DIGITAL_PANEL, 0xED, 0x00);
            }
        }
        return;
    }
    if (iga == 1) {
        w(PowerSR2, SR2_31_DIGITAL_PANEL, 0xED, 0x00);
    } else {
        w(PowerSR, SR_31_DIGITAL_PANEL, 0xED, 0x00);
    }
    w(PowerSR, SR_2B_SENSE_GATE, 0xFC, 0x00);
    // The first DVI output owns the low nibble of SR32. The high nibble belongs to DVI2, DVI3 and
    // HDMI port 1 and must be preserved.
    w(PowerSR, SR_32_FIRMWARE_SCRATCH, 0xF0, 0x00);
}

enum class PowerVariant { A, B, C };

USHORT ActiveDevices(CBIOS_CONTEXT* context, PowerVariant v) {
    // B has its own reader for the device word; A and C share the other one.
    return v == PowerVariant::B ? CbiosReadDeviceWord_B(context) : CbiosReadDeviceWord(context);
}

void PowerDvi2With(const Access& w, ULONG on, ULONG iga, PowerVariant v) {
    if (v != PowerVariant::A) {
        DviTransmitter(w, on);
    }
    // A and B replace both route bits 5:4 when switching on. C's mask clears bit 4 only, so with
    // IGA1 a set bit 5 survives: 0x20 becomes 0x30 on C but 0x10 on A and B.
    const UCHAR keep = v == PowerVariant::C ? 0xEF : 0xCF;
    if (on) {
        if (iga == 1) {
            w(PowerSR, SR_2B_SENSE_GATE, keep, 0x20);
            w(PowerSR2, SR2_31_DIGITAL_PANEL, 0xED, 0x12);
        } else {
            w(PowerSR, SR_2B_SENSE_GATE, keep, 0x10);
            w(PowerSR, SR_31_DIGITAL_PANEL, 0xED, 0x10);
            // On A the HDMI ports count as users of the second-bank register along with HDTV, so
            // any of them being active prevents the clear below. B and C check HDTV alone.
            const USHORT busy = v == PowerVariant::A ? USHORT(CBIOS_DEV_HDTV | kHdmiDevices) : CBIOS_DEV_HDTV;
            if (!(ActiveDevices(w.context, v) & busy)) {
                w(PowerSR2, SR2_31_DIGITAL_PANEL, 0xED, 0x00);
            }
        }
        w(PowerSR, SR_32_FIRMWARE_SCRATCH, 0x0F, 0xF0);
        return;
    }
    // When switching off, B clears both route bits 5:4, while A and C clear bit 4 and leave bit 5
    // untouched.
    const UCHAR clear = v == PowerVariant::B ? 0xCF : 0xEF;
    // The class picks the bank belonging to the IGA, so the panel bits of the other IGA stay as
    // they are.
    w(iga == 1 ? PowerSR2 : PowerSR, SR_31_DIGITAL_PANEL, 0xED, 0x00);
    w(PowerSR, SR_2B_SENSE_GATE, clear, 0x00);
    w(PowerSR, SR_32_FIRMWARE_SCRATCH, 0x0F, 0x00);
}

void PowerDvi3With(const Access& w, ULONG on, ULONG iga, PowerVariant v) {
    if (on) {
        if (v == PowerVariant::A) {
            w(PowerCR, CR_D4_PANEL_PORT_CONTROL, 0xBF, 0x00);
        }
        w(PowerSR, SR_40_DAC_SENSE, 0xF6, 0x00);
        // Bits 7:6 are kept and the low six bits are replaced by 0x09. Nothing undoes this when
        // the output is switched off.
        w(PowerCR, CR_D3_PANEL_PORT, 0xC0, 0x09);
        w(PowerSR, SR_2C_SENSE_GATE_2, 0xFF, 0x01);
        w(PowerCR, CR_D4_PANEL_PORT_CONTROL, 0x7F, 0x80);
        if (v != PowerVariant::B) {
            w(PowerCR, 0xB0, 0x00, 0x66);
            w(PowerCR, 0xB1, 0x00, 0x09);
        }
        if (iga == 1) {
            if (v == PowerVariant::B) {
                w(PowerSR, SR_3D_PANEL_POWER, 0xF3, 0x08);
            } else {
                // Mask 0x13 keeps bits 4, 1 and 0 alone, and 0x28 then sets bits 5 and 3. Bit 5
                // marks IGA2, as in the panel routine; B writes bits 3:2 only and uses the same
                // value for either IGA.
                w(PowerSR, SR_3D_PANEL_POWER, 0x13, 0x28);
            }
            w(PowerSR2, SR2_31_DIGITAL_PANEL, 0xED, 0x02);
        } else {
            if (v == PowerVariant::B) {
                w(PowerSR, SR_3D_PANEL_POWER, 0xF3, 0x08);
            } else {
                w(PowerSR, SR_3D_PANEL_POWER, 0x13, 0x08);
            }
            w(PowerSR, SR_31_DIGITAL_PANEL, 0xED, 0x10);
            // The second-bank register is left alone while HDTV is among the active devices, since
            // clearing it would take bits away from that output.
            if (!(ActiveDevices(w.context, v) & CBIOS_DEV_HDTV)) {
                w(PowerSR2, SR2_31_DIGITAL_PANEL, 0xED, 0x00);
            }
        }
        w(PowerSR, SR_32_FIRMWARE_SCRATCH, 0x0F, 0xF0);
        return;
    }
    w(PowerSR, SR_2C_SENSE_GATE_2, 0xFE, 0x00);
    w(PowerCR, CR_D4_PANEL_PORT_CONTROL, 0x7F, 0x00);
    if (v != PowerVariant::B) {
        w(PowerCR, 0xB0, 0x00, 0x00);
        w(PowerCR, 0xB1, 0x00, 0x00);
    }
    w(iga == 1 ? PowerSR2 : PowerSR, SR_31_DIGITAL_PANEL, 0xED, 0x00);
    // This high nibble is shared with DVI2 and HDMI port 1, so switching off any of the three
    // clears it for all of them.
    w(PowerSR, SR_32_FIRMWARE_SCRATCH, 0x0F, 0x00);
}

void MmioModify(CBIOS_CONTEXT* context, ULONG offset, ULONG andMask, ULONG orValue) {
    // Without mapped registers the change is silently skipped. An AND mask of all ones makes the
    // call set bits only; an OR value of 0 makes it clear bits only.
    if (!context->pMmioBase) {
        return;
    }
    ULONG* address = reinterpret_cast<ULONG*>(context->pMmioBase + offset);
    WriteRegisterUlong(address, (ReadRegisterUlong(address) & andMask) | orValue);
}

// The switching step of 0x4F92: the routing bits of a DVI output from CRC3.
constexpr UCHAR kRouteOff = 0, kRouteIga1 = 1, kRouteIga2 = 2;
// State 0 means on, and any other state routes the output off. With CRC3 = 0x08, the first DVI
// output gets 2 (IGA2) in the low nibble, and the second gets 1 (IGA1) shifted to 0x10. Each call
// replaces its whole nibble and keeps the other output's.
void RouteDvi(const Access& w, ULONG state, UCHAR iga2Bit, bool second) {
    UCHAR v = kRouteOff;
    if (state == 0) {
        v = (w.Read(PowerCR, CR_C3_OUTPUT_BLANK) & iga2Bit) ? kRouteIga2 : kRouteIga1;
    }
    if (second) {
        w(PowerSR, SR_2B_SENSE_GATE, 0x0F, static_cast<UCHAR>(v << 4));
    } else {
        w(PowerSR, SR_2B_SENSE_GATE, 0xF0, v);
    }
}

void SetDevicePowerStateWith(const Access& w, ULONG state, ULONG deviceBits, ULONG iga, bool backEndB) {
    CBIOS_CONTEXT* context = w.context;
    // Only devices that are both requested and assigned to this IGA are switched. If none remain,
    // no register is touched.
    const ULONG f = deviceBits & IgaDevices(context, iga);
    if (f == 0) {
        return;
    }
    // The state argument runs opposite to the on flag of the power routines: 0 is on, everything
    // else is off.
    const ULONG on = state == 0 ? 1 : 0;
    if (f & CBIOS_DEV_CRT) {
        // The power-down bit is set in both cases and then cleared for on, so switching on passes
        // through the off state even if the output was already running.
        w(PowerSR, SR_18_IGA1_OUTPUT_POWER, 0xFF, 0x20);
        if (on) {
            w(PowerSR, SR_18_IGA1_OUTPUT_POWER, 0xDF, 0x00);
        }
        DacPower(w, on, iga);
    }
    if (f & CBIOS_DEV_LCD) {
        // Only bit 4 of SR3C moves here, without the delays and the other panel registers of the
        // full panel routine.
        w(PowerSR, SR_3C_EXPANSION, 0xEF, on ? 0x00 : 0x10);
    }
    if (f & CBIOS_DEV_TV) {
        if (backEndB) {
            // The TV and HDTV helpers receive the raw state rather than the on flag, so they can
            // tell the non-zero states apart.
            CbiosSwitchTvEncoder_B(context, state);
        } else {
            CbiosSwitchTvEncoder(context, state);
        }
    }
    if (f & CBIOS_DEV_HDTV) {
        if (backEndB) {
            CbiosSwitchHdtvPower_B(context, state);
        } else {
            CbiosSwitchHdtvPower(context, state);
        }
    }
    if (f & CBIOS_DEV_DVI) {
        RouteDvi(w, state, kCrc3DviOnIga2, false);
    }
    if (f & CBIOS_DEV_DVI2) {
        RouteDvi(w, state, kCrc3Dvi2OnIga2, true);
    }
    if (f & CBIOS_DEV_CRT2) {
        w(PowerSR, SR_19_DAC_POWER_DOWN, 0xFF, 0x20);
        if (on) {
            w(PowerSR, SR_19_DAC_POWER_DOWN, 0xDF, 0x00);
            // Switching off does not clear this bit again; PowerCrt2With does that in the
            // dispatcher's path.
            w(PowerCR, CR_3D_TV_ENCODER_CONTROL, 0xFF, 0x01);
        }
        DacPower(w, on, iga);
    }
}

using PowerFn = void (*)(CBIOS_CONTEXT*, ULONG, ULONG);
// Pairs one device bit with its routine; the position in the array fixes when it runs.
struct PowerRow {
    USHORT Device;
    PowerFn Routine;
};

void TvOnA(CBIOS_CONTEXT* context, ULONG on, ULONG) {
    // A request to switch off does nothing here, so the dispatcher never turns the TV encoder off
    // through its table.
    if (on) {
        CbiosSetTvEncoderOutput(context, 1);
    }
}
void TvOnB(CBIOS_CONTEXT* context, ULONG on, ULONG) {
    if (on) {
        CbiosSetTvEncoderOutput_B(context, 1);
    }
}

// The dispatcher's fixed order (the HDMI ports of A sit between the second CRT and DVI3).
constexpr PowerRow kPowerA[] = {{CBIOS_DEV_CRT, CbiosPowerCrt},  {CBIOS_DEV_LCD, CbiosPowerPanel},
                                {CBIOS_DEV_TV, TvOnA},           {CBIOS_DEV_HDTV, CbiosPowerHdtv},
                                {CBIOS_DEV_DVI, CbiosPowerDvi},  {CBIOS_DEV_DVI2, CbiosPowerDvi2},
                                {CBIOS_DEV_CRT2, CbiosPowerCrt2}};
constexpr PowerRow kPowerB[] = {
    {CBIOS_DEV_CRT, CbiosPowerCrt_B},   {CBIOS_DEV_LCD, CbiosPowerPanel_B}, {CBIOS_DEV_TV, TvOnB},
    {CBIOS_DEV_HDTV, CbiosPowerHdtv_B}, {CBIOS_DEV_DVI, CbiosPowerDvi_B},   {CBIOS_DEV_DVI2, CbiosPowerDvi2_B},
    {CBIOS_DEV_CRT2, CbiosPowerCrt2_B}, {CBIOS_DEV_DVI3, CbiosPowerDvi3_B}};
constexpr PowerRow kPowerC[] = {
    {CBIOS_DEV_CRT, CbiosPowerCrt},     {CBIOS_DEV_LCD, CbiosPowerPanel},  {CBIOS_DEV_TV, TvOnA},
    {CBIOS_DEV_HDTV, CbiosPowerHdtv},   {CBIOS_DEV_DVI, CbiosPowerDvi},    {CBIOS_DEV_DVI2, CbiosPowerDvi2_C},
    {CBIOS_DEV_CRT2, CbiosPowerCrt2_C}, {CBIOS_DEV_DVI3, CbiosPowerDvi3_C}};
constexpr USHORT kHdmiPortBits[] = {CBIOS_DEV_HDMI1, CBIOS_DEV_HDMI2, CBIOS_DEV_HDMI3, CBIOS_DEV_HDMI4};

template <size_t N>
void Dispatch(CBIOS_CONTEXT* context, ULONG devices, ULONG on, ULONG iga, const PowerRow (&rows)[N]) {
    // Rows run in array order, not in bit order, and several can match one call. Reordering a
    // table changes which write to a shared register such as SR2B or SR32 comes last.
    for (const PowerRow& row : rows) {
        if (devices & row.Device) {
            row.Routine(context, on, iga);
        }
    }
}

} // namespace

// ---------------------------------------------------------------- the dispatcher

void CbiosSetDevicesPower(CBIOS_CONTEXT* context, ULONG devices, ULONG on, ULONG iga) {
    // B's and C's tables have no HDMI rows, so HDMI bits passed for those back-ends have no
    // effect.
    if (PowerIsBackEndB(context)) {
        Dispatch(context, devices, on, iga, kPowerB);
        return;
    }
    if (PowerIsBackEndC(context)) {
        Dispatch(context, devices, on, iga, kPowerC);
        return;
    }
    // A's table ends with the second CRT. The HDMI ports and then DVI3 follow by hand, because the
    // HDMI routine takes a port number that a table row cannot hold.
    Dispatch(context, devices, on, iga, kPowerA);
    for (ULONG port = 0; port < 4; ++port) {
        if (devices & kHdmiPortBits[port]) {
            CbiosPowerHdmi(context, on, iga, port);
        }
    }
    if (devices & CBIOS_DEV_DVI3) {
        CbiosPowerDvi3(context, on, iga);
    }
}

void CbiosSetDacPower(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    DacPower(AccessA(context), on, iga);
}

// ---------------------------------------------------------------- back-end A (and C)

void CbiosPowerCrt(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerCrtWith(AccessA(context), on, iga);
}
void CbiosPowerCrt2(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerCrt2With(AccessA(context), on, iga, false);
}
void CbiosPowerPanel(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerPanelWith(AccessA(context), on, iga, false);
}
void CbiosPowerHdtv(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerHdtvWith(AccessA(context), on, iga);
}
void CbiosPowerDvi(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerDviWith(AccessA(context), on, iga);
}
void CbiosPowerDvi2(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerDvi2With(AccessA(context), on, iga, PowerVariant::A);
}
void CbiosPowerDvi3(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerDvi3With(AccessA(context), on, iga, PowerVariant::A);
}
void CbiosPowerCrt2_C(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    // C follows B's second-CRT sequence but still goes through A's register accessors.
    PowerCrt2With(AccessA(context), on, iga, true);
}
void CbiosPowerDvi2_C(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerDvi2With(AccessA(context), on, iga, PowerVariant::C);
}
void CbiosPowerDvi3_C(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerDvi3With(AccessA(context), on, iga, PowerVariant::C);
}

void CbiosPowerHdmi(CBIOS_CONTEXT* context, ULONG on, ULONG iga, ULONG port) {
    const Access w = AccessA(context);
    const bool newer = context->ulChipRevision >= kHdmiPort1Revision;
    // Ports count from 0, so port 2 is the one selected by CBIOS_DEV_HDMI3. It ignores iga.
    if (port == 2) {
        if (on) {
            MmioModify(context, R_0082B4_HDMI_TRANSMITTER_CONTROL, 0xFFFFFFFFu, S_0082B4_PORT2(1));
            MmioModify(context, R_008280_HDMI_AUDIO_ENGINE, 0xFFFFFFFFu, kHdmiPort2Enable);
            w(PowerSR, SR_40_DAC_SENSE, 0xF6, 0x00);
            w(PowerSR, SR_8F_TV_BRIGHTNESS, 0xFF, 0x80);
            w(PowerCR, CR_D4_PANEL_PORT_CONTROL, 0xBF, 0x00);
            w(PowerSR, SR_2C_SENSE_GATE_2, 0xFF, 0x01);
            w(PowerCR, CR_D4_PANEL_PORT_CONTROL, 0x7F, 0x80);
            w(PowerSR, SR_3D_PANEL_POWER, 0x13, 0x88);
            w(PowerSR, 0x95, 0x00, 0xE6);
            w(PowerCR, 0xB0, 0x00, 0x66);
            w(PowerCR, 0xB1, 0x00, 0x09);
        } else {
            // SR8F bit 7 is dropped before the transmitter, audio and pad registers are changed.
            w(PowerSR, SR_8F_TV_BRIGHTNESS, 0x7F, 0x00);
            MmioModify(context, R_0082B4_HDMI_TRANSMITTER_CONTROL, 0xFFFFFFFFu, S_0082B4_PORT2(1));
            // The inverted mask with an OR value of 0 clears just this enable bit and keeps the
            // rest of the audio engine word.
            MmioModify(context, R_008280_HDMI_AUDIO_ENGINE, ~kHdmiPort2Enable, 0);
            w(PowerSR, SR_2C_SENSE_GATE_2, 0xFE, 0x00);
            w(PowerCR, CR_D4_PANEL_PORT_CONTROL, 0x7F, 0x00);
            w(PowerSR, SR_3D_PANEL_POWER, 0x13, 0x08);
            w(PowerSR, 0x95, 0x00, 0xE0);
            w(PowerCR, 0xB0, 0x00, 0x00);
            w(PowerCR, 0xB1, 0x00, 0x00);
        }
        return;
    }
    if (port == 1) {
        if (on) {
            w(PowerSR, SR_2B_SENSE_GATE, 0xCF, iga == 1 ? 0x20 : 0x10);
            // Newer revisions overwrite the route just written with both bits set. At revision
            // 0x11 with iga 1, SR2B bits 5:4 go from 2 to 3; at 0x10 they stay at 2.
            if (newer) {
                w(PowerSR, SR_8F_TV_BRIGHTNESS, 0xFF, 0x80);
                w(PowerSR, SR_2B_SENSE_GATE, 0xCF, 0x30);
            }
            w(PowerSR, SR_32_FIRMWARE_SCRATCH, 0x0F, 0xF0);
        } else {
            w(PowerSR, SR_2B_SENSE_GATE, 0xEF, 0x00);
            if (newer) {
                w(PowerSR, SR_8F_TV_BRIGHTNESS, 0x7F, 0x00);
            }
            w(PowerSR, SR_32_FIRMWARE_SCRATCH, 0x0F, 0x00);
        }
    }
    // Ports 0 and 3 have no power routine.
}

// ---------------------------------------------------------------- back-end B

void CbiosPowerCrt_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerCrtWith(AccessB(context), on, iga);
}
void CbiosPowerCrt2_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerCrt2With(AccessB(context), on, iga, true);
}
void CbiosPowerPanel_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerPanelWith(AccessB(context), on, iga, true);
}
void CbiosPowerHdtv_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerHdtvWith(AccessB(context), on, iga);
}
void CbiosPowerDvi_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerDviWith(AccessB(context), on, iga);
}
void CbiosPowerDvi2_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerDvi2With(AccessB(context), on, iga, PowerVariant::B);
}
void CbiosPowerDvi3_B(CBIOS_CONTEXT* context, ULONG on, ULONG iga) {
    PowerDvi3With(AccessB(context), on, iga, PowerVariant::B);
}

// ---------------------------------------------------------------- 0x4F92 and B's link control

void CbiosSetDevicePowerState(CBIOS_CONTEXT* context, ULONG state, ULONG deviceBits, ULONG iga) {
    // The flag must match the accessor set, since it also selects B's own TV and HDTV helpers.
    const bool backEndB = PowerIsBackEndB(context);
    SetDevicePowerStateWith(backEndB ? AccessB(context) : AccessA(context), state, deviceBits, iga, backEndB);
}

void CbiosRouteDvi(CBIOS_CONTEXT* context, ULONG state) {
    // A null context is ignored. Unlike the 0x4F92 step, this entry does not check whether DVI is
    // assigned to an IGA; it routes by CRC3 alone.
    if (context) {
        RouteDvi(PowerIsBackEndB(context) ? AccessB(context) : AccessA(context), state, kCrc3DviOnIga2, false);
    }
}

void CbiosRouteDvi2(CBIOS_CONTEXT* context, ULONG state) {
    if (context) {
        RouteDvi(PowerIsBackEndB(context) ? AccessB(context) : AccessA(context), state, kCrc3Dvi2OnIga2, true);
    }
}

void CbiosLinkControlOn_B(CBIOS_CONTEXT* context) {
    const Access w = AccessB(context);
    // CRC3 bit 0 records that the link is on and is what CbiosLinkControlState_B reports. The mask
    // protects the DVI routing bits held in the same register.
    w(PowerCR, CR_C3_OUTPUT_BLANK, 0xFE, 0x01);
    // Bit 6 of CRF5 is held low for a microsecond and then raised. The second write also clears
    // bits 5 and 3:0 but keeps bit 7 from the last switch-off: 0xE0 becomes 0xA0, then 0xC0.
    w(CR8, 0xF5, 0xBF, 0x00);
    StallMicroseconds(1);
    w(CR8, 0xF5, 0xD0, 0x40);
}

void CbiosLinkControlOff_B(CBIOS_CONTEXT* context, UCHAR value) {
    const Access w = AccessB(context);
    w(PowerCR, CR_C3_OUTPUT_BLANK, 0xFE, 0x00);
    // Bits 7:5 are replaced: bit 5 is set either way and bit 7 only for a non-zero value. With the
    // final write raising bit 6, they end as 0xE0 for a non-zero value and 0x60 for zero.
    w(CR8, 0xF5, 0x1F, value != 0 ? 0xA0 : 0x20);
    // CRF6 bit 5 is pulsed low, high, low. The three writes look redundant, but dropping the first
    // or the last would lose an edge of the pulse.
    w(CR8, 0xF6, 0xDF, 0x00);
    w(CR8, 0xF6, 0xDF, 0x20);
    w(CR8, 0xF6, 0xDF, 0x00);
    w(CR8, 0xF5, 0xBF, 0x40);
}

ULONG CbiosLinkControlState_B(CBIOS_CONTEXT* context) {
    // Returns 1 or 0 from the recorded bit; the link registers CRF5 and CRF6 are not consulted.
    return CbiosReadReg_B(context, PowerCR, CR_C3_OUTPUT_BLANK) & 0x01;
}
