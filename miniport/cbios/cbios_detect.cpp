// Output detection: the per-output EDID tests, load sensing on the DAC and the TV encoder, the all-outputs
// workers of the three back-ends, the DVI native mode, and the device-information handlers 0x4F98, OEM 0x0004
// and B's OEM 0x0806.
#include "miniport/cbios/cbios_detect.h"

#include <array>
#include <cstring>

#include "miniport/cbios/cbios_cea.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_power.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_rom.h"
#include "miniport/cbios/cbios_timing.h"
#include "miniport/display/display_services.h"

namespace {

constexpr UCHAR kDetectNewLayoutVersion = 4; // the block carries one DDC bus byte per output
constexpr UCHAR kBusOptionsRevision = 0x21;  // B: the output options word names four buses from this revision

// EDID bytes read here.
constexpr ULONG kInputByte = 20;
constexpr UCHAR kDigitalInput = 0x80;
constexpr ULONG kEstablished1 = 35; // bit 0 800x600@60, bit 5 640x480@60
constexpr ULONG kEstablished2 = 36; // bit 3 1024x768@60
constexpr UCHAR kEstablished1Modes = 0x21;
constexpr UCHAR kEstablished2Mode = 0x08;
// The four descriptors start at bytes 54, 72, 90 and 108 and end at byte 125, so reading them
// stays inside a 128-byte base block.
constexpr ULONG kFirstDescriptor = 54;
constexpr ULONG kDescriptorBytes = 18;
constexpr ULONG kDescriptorCount = 4;

// Registers.
constexpr UCHAR kDviModesBit = 0x10;
constexpr UCHAR kScreenOffBit = 0x20;
constexpr UCHAR kSenseGate1Bits = 0x11;
constexpr UCHAR kSenseGate2Bit = 0x01;
constexpr UCHAR kTvSenseMask = 0x07;
constexpr UCHAR kTvNothing = 0x07;
constexpr UCHAR kComparatorShift = 4;
// Two comparator bits, taken after the sample has been shifted down by kComparatorShift: raw bits
// 4 and 5 become bits 0 and 1.
constexpr UCHAR kComparatorBits = 0x03;

// Stalls in microseconds.
constexpr ULONG kCrtSettleUs = 4000;
constexpr ULONG kCrtSettleUsB = 9000;
constexpr ULONG kTvSettleUs = 570;
constexpr ULONG kTvSettleUsB = 2000;
constexpr int kCrtSamplesB = 5;

// Lets the tables be written as class, index, AND, OR. The structure stores the AND mask before
// the index, so the two middle values change places here; plain braces in the table's order would
// swap them silently.
constexpr CBIOS_REG_ENTRY E(UCHAR regClass, UCHAR index, UCHAR andMask, UCHAR orValue) {
    return CBIOS_REG_ENTRY{regClass, andMask, index, orValue};
}
constexpr UCHAR DetectSR = CBIOS_CLASS_SR;
constexpr UCHAR DetectCR = CBIOS_CLASS_CR;
constexpr UCHAR SR2 = CBIOS_CLASS_SR_BANK2;
constexpr UCHAR CR7 = CBIOS_CLASS_CR_BANK8;

// The registers saved and set around load sensing: the outputs quiet, the DAC on, the comparators armed.
const std::array<CBIOS_REG_ENTRY, CBIOS_SENSE_TABLE_ENTRIES> kSenseTable = {{
    E(DetectSR, SR_30_DIGITAL_CONTROL, 0xDF, 0x00),
    E(DetectSR, SR_31_DIGITAL_PANEL, 0xDB, 0x00),
    E(DetectSR, SR_3C_EXPANSION, 0xF8, 0x00),
    E(DetectSR, SR_01_CLOCKING_MODE, 0xDF, 0x20),
    E(DetectCR, CR_71_OUTPUT_CONTROL, 0xFD, 0x00),
    E(DetectSR, SR_18_IGA1_OUTPUT_POWER, 0xDF, 0x00),
    E(DetectSR, SR_19_DAC_POWER_DOWN, 0xCF, 0x00),
    E(DetectSR, SR_1A_IGA2_MODE, 0x9F, 0x00),
    E(DetectSR, SR_1B_DISPLAY_MODE, 0x87, 0x00),
    E(DetectSR, SR_1E_PORT_ENABLES, 0xFB, 0x00),
    E(DetectSR, 0x20, 0x99, 0x00),
    E(DetectSR, SR_21_DIGITAL_ROUTING, 0xF0, 0x00),
    E(DetectSR, SR_47_DAC_SELECT, 0xF8, 0x01),
    E(DetectCR, CR_67_COLOUR_DEPTH, 0x0F, 0x00),
    E(SR2, SR2_35_LINK_ENABLE, 0xF4, 0x01),
    E(DetectSR, SR_27_ENCODER_CLOCK, 0x8F, 0x00),
    E(DetectCR, CR_3D_TV_ENCODER_CONTROL, 0xFE, 0x01),
    E(DetectSR, SR_79_TV_BLACK_LEVEL, 0x00, 0x78),
    E(DetectSR, SR_7A_TV_BLANK_LEVEL, 0x00, 0x78),
    E(DetectSR, 0xBF, 0x00, 0x78),
    E(CR7, CR8_E0_TV_ENCODER, 0xE7, 0x00),
}};
// Back-end B (and C's one-pass detection): without SR3C, with SR31 &FB, SR47 &FC|01 and CR3D &00|01.
const std::array<CBIOS_REG_ENTRY, CBIOS_SENSE_TABLE_ENTRIES_B> kSenseTableB = {{
    E(DetectSR, SR_30_DIGITAL_CONTROL, 0xDF, 0x00),
    E(DetectSR, SR_31_DIGITAL_PANEL, 0xFB, 0x00),
    E(DetectSR, SR_01_CLOCKING_MODE, 0xDF, 0x20),
    E(DetectCR, CR_71_OUTPUT_CONTROL, 0xFD, 0x00),
    E(DetectSR, SR_18_IGA1_OUTPUT_POWER, 0xDF, 0x00),
    E(DetectSR, SR_19_DAC_POWER_DOWN, 0xCF, 0x00),
    E(DetectSR, SR_1A_IGA2_MODE, 0x9F, 0x00),
    E(DetectSR, SR_1B_DISPLAY_MODE, 0x87, 0x00),
    E(DetectSR, SR_1E_PORT_ENABLES, 0xFB, 0x00),
    E(DetectSR, 0x20, 0x99, 0x00),
    E(DetectSR, SR_21_DIGITAL_ROUTING, 0xF0, 0x00),
    E(DetectSR, SR_47_DAC_SELECT, 0xFC, 0x01),
    E(DetectCR, CR_67_COLOUR_DEPTH, 0x0F, 0x00),
    E(SR2, SR2_35_LINK_ENABLE, 0xF4, 0x01),
    E(DetectSR, SR_27_ENCODER_CLOCK, 0x8F, 0x00),
    E(DetectCR, CR_3D_TV_ENCODER_CONTROL, 0x00, 0x01),
    E(DetectSR, SR_79_TV_BLACK_LEVEL, 0x00, 0x78),
    E(DetectSR, SR_7A_TV_BLANK_LEVEL, 0x00, 0x78),
    E(DetectSR, 0xBF, 0x00, 0x78),
    E(CR7, CR8_E0_TV_ENCODER, 0xE7, 0x00),
}};
// SenseRegSave in the context receives the saved registers of a sensing pass, so a table that
// gains rows needs the save area to grow with it.
static_assert(CBIOS_SENSE_TABLE_ENTRIES <= CBIOS_SENSE_SAVE_BYTES);

// How an output is tested.
enum class KIND : UCHAR { Crt, Dvi, Hdmi, Panel };

// One row per testable output. It ties the device bit used in masks to the ROM block's bus byte,
// the way of testing, and the context record that receives the result.
struct OUTPUT {
    USHORT Device;
    CBIOS_OUTPUT_BYTE Byte;
    KIND Kind;
    // It is -1 for CRT and panel rows, which have their own EDID buffers; EdidBufferOf looks at
    // the kind before it uses this as an index.
    int Record;       // Sinks[] record of a DVI or HDMI output
    // Not the same as Record: DVI3 keeps its EDID in record 2 but its native mode under index 3.
    // kBusKinds uses the same 3 for kind 9, and the two must stay equal or the size query reads
    // another record.
    int DviIndex;     // DVI index of the native mode; -1 for other outputs
    // Zero, as for DVI3, means that finding the output writes no CRC2 bit.
    UCHAR CrDviBit;   // CRC2 bit of DVI and DVI2
    UCHAR DefaultBus; // bus without a parameter block
};

// In the order back-end A tests them when one call asks for several.
constexpr OUTPUT kOutputs[] = {
    {CBIOS_DEV_DVI, CBIOS_OUTPUT_DVI, KIND::Dvi, 0, 0, 0x20, 0},
    {CBIOS_DEV_CRT2, CBIOS_OUTPUT_CRT2, KIND::Crt, -1, -1, 0, 1},
    {CBIOS_DEV_CRT, CBIOS_OUTPUT_CRT, KIND::Crt, -1, -1, 0, 0},
    {CBIOS_DEV_DVI2, CBIOS_OUTPUT_DVI2, KIND::Dvi, 1, 1, 0x40, 1},
    {CBIOS_DEV_HDMI1, CBIOS_OUTPUT_HDMI1, KIND::Hdmi, CBIOS_SINK_FIRST_HDMI_PORT + 0, -1, 0, CBIOS_NO_DDC_BUS},
    {CBIOS_DEV_HDMI2, CBIOS_OUTPUT_HDMI2, KIND::Hdmi, CBIOS_SINK_FIRST_HDMI_PORT + 1, -1, 0, CBIOS_NO_DDC_BUS},
    {CBIOS_DEV_HDMI3, CBIOS_OUTPUT_HDMI3, KIND::Hdmi, CBIOS_SINK_FIRST_HDMI_PORT + 2, -1, 0, CBIOS_NO_DDC_BUS},
    {CBIOS_DEV_HDMI4, CBIOS_OUTPUT_HDMI4, KIND::Hdmi, CBIOS_SINK_FIRST_HDMI_PORT + 3, -1, 0, CBIOS_NO_DDC_BUS},
    {CBIOS_DEV_DVI3, CBIOS_OUTPUT_DVI3, KIND::Dvi, 2, 3, 0, CBIOS_NO_DDC_BUS},
    {CBIOS_DEV_LCD, CBIOS_OUTPUT_PANEL, KIND::Panel, -1, -1, 0, CBIOS_NO_DDC_BUS},
};

// Matches one device bit exactly, so a mask of several bits gives null. CbiosDetectAllDevices_C
// dereferences the result unchecked, which is why each device in its order list needs a row in
// kOutputs.
const OUTPUT* FindOutput(USHORT device) {
    for (const OUTPUT& o : kOutputs) {
        if (o.Device == device) {
            return &o;
        }
    }
    return nullptr;
}

// The DDC bus of an output on back-ends A and C: the block's byte, the defaults without a block.
UCHAR BusOf(const CBIOS_CONTEXT* context, const OUTPUT& o) {
    return context->pRomParams ? context->pRomParams->OutputByte(o.Byte) : o.DefaultBus;
}

// Back-end B: the block's bytes from layout 4, the options word from data revision 0x21, else the defaults.
UCHAR BusOf_B(const CBIOS_CONTEXT* context, const OUTPUT& o) {
    const CBIOS_ROM_PARAMS* rom = context->pRomParams;
    if (rom && rom->LayoutVersion >= kDetectNewLayoutVersion) {
        return rom->OutputByte(o.Byte);
    }
    // Each analog or DVI output has a two-bit bus number in the options word. With OutputOptions
    // 0xE4, CRT reads 0, CRT2 1, DVI (0xE4 >> 4) & 3 = 2 and DVI2 3. Outputs without such a field
    // keep shift -1 and fall through to the default bus.
    if (rom && rom->DataRevision() >= kBusOptionsRevision) {
        int shift = -1;
        switch (o.Device) {
            case CBIOS_DEV_CRT:
                shift = 0;
                break;
            case CBIOS_DEV_CRT2:
                shift = 2;
                break;
            case CBIOS_DEV_DVI:
                shift = 4;
                break;
            case CBIOS_DEV_DVI2:
                shift = 6;
                break;
            default:
                break;
        }
        if (shift >= 0) {
            return static_cast<UCHAR>((rom->OutputOptions >> shift) & 0x03);
        }
    }
    return o.DefaultBus;
}

// Bit 7 of byte 20 tells the input type: 0x80 is digital, 0x0E is analog. A zeroed block therefore
// counts as analog, so callers must also check that the read succeeded.
bool Digital(const UCHAR* edid) {
    return (edid[kInputByte] & kDigitalInput) != 0;
}

// DVI and HDMI rows share the Sinks array and are told apart by Record, while the CRTs and the
// panel have separate buffers. DetectOne clears and refills the buffer returned here.
UCHAR* EdidBufferOf(CBIOS_CONTEXT* context, const OUTPUT& o) {
    switch (o.Kind) {
        case KIND::Crt:
            return o.Device == CBIOS_DEV_CRT ? context->EdidCrt : context->EdidCrt2;
        case KIND::Dvi:
        case KIND::Hdmi:
            return context->Sinks[o.Record].SinkEdid;
        case KIND::Panel:
            return context->EdidPanel;
    }
    return nullptr;
}

using ReadEdidFn = ULONG (*)(CBIOS_CONTEXT*, UCHAR, UCHAR*, ULONG);
using ReadPanelEdidFn = void (*)(CBIOS_CONTEXT*);

// How one back-end tests one output.
struct DETECT_STYLE {
    ReadEdidFn ReadEdid;
    UCHAR (*Bus)(const CBIOS_CONTEXT*, const OUTPUT&);
    bool CeaParser;                // A: the CEA parser decides between DVI and HDMI
    bool PanelEdid;                // the panel's EDID is read or built
    // May be null when PanelEdid is false, as in B's style, because PanelEdidSteps is the one
    // place that calls it and runs only when PanelEdid is set.
    ReadPanelEdidFn ReadPanelEdid; // A's or C's read
    // Gets the EDID and the row's DviIndex once a DVI display has been accepted.
    void (*RecordNative)(CBIOS_CONTEXT*, const UCHAR*, ULONG);
};

// The flat panel's EDID: read from its bus when it has one; built from the panel parameters when it has none or
// the read left the block's first four bytes zero.
void PanelEdidSteps(CBIOS_CONTEXT* context, const DETECT_STYLE& style, UCHAR bus) {
    if (bus < CBIOS_NO_DDC_BUS) {
        style.ReadPanelEdid(context);
    }
    const UCHAR* edid = context->EdidPanel;
    // A valid EDID starts 00 FF FF FF, so the OR of its first four bytes is FF. Zero means the
    // read delivered no header, and the block is then built instead.
    if (bus >= CBIOS_NO_DDC_BUS || (edid[0] | edid[1] | edid[2] | edid[3]) == 0) {
        CbiosBuildPanelEdid(context);
    }
}

// Tests one output; true when it is connected. The output's bits are cleared first and set again only when found.
bool DetectOne(CBIOS_CONTEXT* context, const OUTPUT& o, const DETECT_STYLE& style) {
    context->wEdidDevices &= static_cast<USHORT>(~o.Device);
    // The sink bit is set again only in the HDMI case below. Clearing it here keeps a display that
    // was unplugged or replaced from being reported with its old HDMI state.
    if (o.Kind == KIND::Dvi || o.Kind == KIND::Hdmi) {
        context->wSinkDevices &= static_cast<USHORT>(~o.Device);
    }
    const UCHAR bus = style.Bus(context, o);
    if (o.Kind == KIND::Panel) {
        // The panel's presence comes from the context flag alone; whether its EDID could be read
        // has no influence on the result.
        const bool present = context->bNoPanel == 0;
        if (present) {
            context->wEdidDevices |= o.Device;
        }
        // Runs whether or not the panel is present, so EdidPanel is also filled when the function
        // returns false.
        if (style.PanelEdid) {
            PanelEdidSteps(context, style, bus);
        }
        return present;
    }
    UCHAR* edid = EdidBufferOf(context, o);
    // The buffer is part of the context and may still hold the previous display's block, so it is
    // emptied before the bus is read.
    std::memset(edid, 0, CBIOS_EDID_BYTES);
    const bool read = style.ReadEdid(context, bus, edid, CBIOS_EDID_BYTES) != 0;
    if (!read) {
        // Nothing of a refused or cut-off block is kept.
        std::memset(edid, 0, CBIOS_EDID_BYTES);
    }
    bool found = false;
    switch (o.Kind) {
        case KIND::Crt:
            found = read && !Digital(edid);
            // A digital display answering on this bus is not taken for a CRT. On A and B a failed
            // EDID test still leaves the CRT to load sensing, which the all-outputs workers run
            // afterwards.
            break;
        case KIND::Dvi: {
            // The short circuit keeps the parser from running for B and C, which accept a digital
            // display as DVI even if it has a CEA extension. For A a nonzero parser result rules
            // DVI out and leaves the display to the HDMI rows.
            const bool cea = style.CeaParser && CbiosParseCeaExtension(context, &context->Sinks[o.Record]) != 0;
            found = read && !cea && Digital(edid);
            if (found) {
                if (o.CrDviBit) {
                    // The bit is set when a display is found; a failed test leaves CRC2 as it was.
                    CbiosModifyCR(context, CR_C2_DVI_CONNECTED, o.CrDviBit, o.CrDviBit);
                }
                // The recorder works from a local copy, so what it reads does not depend on the
                // Sinks records, one of which it updates.
                std::array<UCHAR, CBIOS_EDID_BYTES> copy;
                std::memcpy(copy.data(), edid, copy.size());
                style.RecordNative(context, copy.data(), static_cast<ULONG>(o.DviIndex));
            }
            break;
        }
        case KIND::Hdmi: {
            CBIOS_HDMI_SINK& sink = context->Sinks[o.Record];
            // The parser also runs after a failed read, when it sees a zeroed block, but its
            // result counts only together with a successful read.
            const bool cea = CbiosParseCeaExtension(context, &sink) != 0;
            if (read && cea) {
                // The port number counts from 0 at HDMI1, while Record counts from the start of
                // Sinks; subtracting the first HDMI record converts one to the other.
                CbiosDropInterlacedFormats(context, static_cast<ULONG>(o.Record - CBIOS_SINK_FIRST_HDMI_PORT));
                found = Digital(edid);
                // A digital display with a CEA extension but no HDMI vendor block still counts as
                // connected. It gets its bit in wEdidDevices but none in wSinkDevices.
                if (found && sink.HasHdmiVsdb) {
                    context->wSinkDevices |= o.Device;
                }
            }
            break;
        }
        case KIND::Panel:
            break;
    }
    if (found) {
        context->wEdidDevices |= o.Device;
    }
    return found;
}

// The styles hold all that differs between the back-ends in DetectOne. A is the one that lets the
// CEA parser overrule DVI, and B leaves the panel's EDID alone.
const DETECT_STYLE kDetectStyleA = {CbiosDdcReadEdid, BusOf, true, true, CbiosReadPanelEdid, CbiosRecordDviNativeMode};
const DETECT_STYLE kDetectStyleB = {CbiosDdcReadEdid_B, BusOf_B, false, false, nullptr, CbiosRecordDviNativeMode_B};
const DETECT_STYLE kDetectStyleC = {CbiosDdcReadEdid_C,        BusOf, false, true, CbiosReadPanelEdid_C,
                                    CbiosRecordDviNativeMode_C};

// B's limit on what may be tested, applied on top of the supported outputs. The HDMI outputs and
// DVI3 are missing, so requests for them are dropped without an error.
constexpr USHORT kTestedByB = CBIOS_DEV_CRT | CBIOS_DEV_CRT2 | CBIOS_DEV_DVI | CBIOS_DEV_DVI2 | CBIOS_DEV_LCD;

// Tests the outputs that are asked for, supported and allowed by the back-end, in table order. It
// does not stop at the first hit, so each tested output gets its context bits refreshed. The
// result is 1 if at least one was found; which ones must be read from wEdidDevices.
ULONG DetectWith(CBIOS_CONTEXT* context, ULONG deviceBits, const DETECT_STYLE& style, USHORT tested) {
    if (!context) {
        return 0;
    }
    const USHORT asked = static_cast<USHORT>(deviceBits & CbiosSupportedDevices(context) & tested);
    ULONG found = 0;
    for (const OUTPUT& o : kOutputs) {
        if ((asked & o.Device) && DetectOne(context, o, style)) {
            found = 1;
        }
    }
    return found;
}

// The CRT sensing with the comparator gates in SR2B/SR2C opened, unless a view's call is running (its gates are
// its own).
bool SenseCrt(CBIOS_CONTEXT* context, ULONG (*test)(CBIOS_CONTEXT*)) {
    // Both gates are read before either is changed, since these values decide what is cleared and
    // are written back after the test.
    const UCHAR gate1 = CbiosReadSR(context, SR_2B_SENSE_GATE);
    const UCHAR gate2 = CbiosReadSR(context, SR_2C_SENSE_GATE_2);
    const bool touch = context->bCallingViewIndex == 0;
    if (touch) {
        if (gate1 & kSenseGate1Bits) {
            CbiosWriteSR(context, SR_2B_SENSE_GATE, gate1 & static_cast<UCHAR>(~kSenseGate1Bits));
        }
        if (gate2 & kSenseGate2Bit) {
            CbiosWriteSR(context, SR_2C_SENSE_GATE_2, gate2 & static_cast<UCHAR>(~kSenseGate2Bit));
        }
    }
    // Only a result of exactly 1 counts as a load.
    const bool load = test(context) == 1;
    if (touch) {
        // The same conditions as before the test, so a gate that was already open is neither
        // written nor restored. A change to one pair of tests must be made in the other.
        if (gate1 & kSenseGate1Bits) {
            CbiosWriteSR(context, SR_2B_SENSE_GATE, gate1);
        }
        if (gate2 & kSenseGate2Bit) {
            CbiosWriteSR(context, SR_2C_SENSE_GATE_2, gate2);
        }
    }
    return load;
}

// The TV encoder's load after its sense has been started: 7 nothing, 0 a component (HDTV) load, else a TV.
USHORT ReadTvSense(CBIOS_CONTEXT* context) {
    // The three sense bits as examples: 7 gives 0, 0 gives CBIOS_DEV_HDTV, and 5 gives
    // CBIOS_DEV_TV. The value is meaningful only after SenseTv or SenseTv_B has started the sense
    // and waited.
    const UCHAR value = CbiosReadSR(context, SR_1B_DISPLAY_MODE) & kTvSenseMask;
    if (value == kTvNothing) {
        return 0;
    }
    return value ? CBIOS_DEV_TV : CBIOS_DEV_HDTV;
}

USHORT SenseTv(CBIOS_CONTEXT* context) {
    CbiosWriteReg(context, CBIOS_CLASS_CR_BANK8, CR8_E0_TV_ENCODER, 0x10, 0xEF);
    // The wait has to stand between the start and the read; without it ReadTvSense could pick up
    // bits from before the encoder settled.
    StallMicroseconds(kTvSettleUs);
    return ReadTvSense(context);
}

// B starts its sense through SR3C instead of the TV encoder register and waits 2000 microseconds
// where the other path waits 570. The decoding of the result is shared.
USHORT SenseTv_B(CBIOS_CONTEXT* context) {
    CbiosModifySR(context, SR_3C_EXPANSION, kTvSenseMask, kTvSenseMask);
    StallMicroseconds(kTvSettleUsB);
    return ReadTvSense(context);
}

// The comparator bits of an input status 0 sample: 1 when either reports a load.
ULONG ComparatorLoad(UCHAR value) {
    // The XOR turns the idle pattern 3 into 0. A raw sample of 0x30 shifts to 3 and gives 0, no
    // load; 0x10 shifts to 1, 1 ^ 3 = 2, and gives 1. Higher bits are masked off and do not
    // matter.
    return ((value ^ kComparatorBits) & kComparatorBits) ? 1 : 0;
}

// What both CRT load tests do around the sample: the DAC quiet, entry 0 kept, the screen on while sampling.
ULONG CrtLoadWith(CBIOS_CONTEXT* context, ULONG settleUs, UCHAR (*sample)(CBIOS_CONTEXT*)) {
    StallMicroseconds(settleUs);
    // The pixel mask is ANDed with each pixel's palette index, so with mask 0 the whole screen
    // shows entry 0 whatever the frame buffer holds. The old mask is kept for the last step.
    const UCHAR mask = CbiosPortRead(context, CBIOS_PORT_DAC_MASK);
    CbiosPortWrite(context, CBIOS_PORT_DAC_MASK, 0);
    UCHAR red = 0, green = 0, blue = 0;
    // The entry must be read before the sampler runs, because the sampler sets the sense colour.
    CbiosReadDac(context, &red, &green, &blue);
    CbiosModifySR(context, SR_01_CLOCKING_MODE, kScreenOffBit, 0);
    const UCHAR value = sample(context);
    // The screen goes off again before the palette entry is put back, so the restore is not
    // visible. SR01 is not returned to its earlier value here; the sensing pass does that when it
    // restores its register table, so a direct caller has to save SR01 itself.
    CbiosModifySR(context, SR_01_CLOCKING_MODE, kScreenOffBit, kScreenOffBit);
    CbiosWriteDac(context, 0, red, green, blue);
    CbiosPortWrite(context, CBIOS_PORT_DAC_MASK, mask);
    return ComparatorLoad(value);
}

UCHAR SampleA(CBIOS_CONTEXT* context) {
    (void)CbiosSetSenseColor(context);
    return static_cast<UCHAR>(CbiosSampleSense(context) >> kComparatorShift);
}

// B: two display-enable cycles and a settling stall after the colour, then up to five reads until the comparators
// read 3 (no load).
UCHAR SampleB(CBIOS_CONTEXT* context) {
    (void)CbiosSetSenseColor(context);
    (void)CbiosWaitBlankIfColor(context);
    (void)CbiosWaitBlankIfColor(context);
    // This stall comes on top of the one CrtLoadWith makes before the colour is set, so B waits at
    // least 4000 + 9000 = 13000 microseconds per test.
    StallMicroseconds(kCrtSettleUsB);
    UCHAR value = 0;
    // A reading that shows a load is repeated, and one idle reading ends the loop. Readings of 1,
    // 1, 3 stop at the third and mean no load; 1 five times in a row means a load. A brief
    // disturbance alone is thus not reported as a monitor.
    for (int i = 0; i < kCrtSamplesB; ++i) {
        // On VGA this port number is the miscellaneous output register when written and input
        // status 0 when read, which is why a constant named for writing is read here.
        value = static_cast<UCHAR>(CbiosPortRead(context, CBIOS_PORT_MISC_WRITE) >> kComparatorShift);
        if (value == kComparatorBits) {
            break;
        }
    }
    return value;
}

// The sensing pass of A and B: save and set the table, the CRT and TV tests asked for, restore.
USHORT SenseWith(CBIOS_CONTEXT* context, ULONG flags, bool backEndB) {
    if (!context) {
        return 0;
    }
    // IGA1's registers are selected before the table is loaded, so that the saving, the tests and
    // the restoring start from the same register selection.
    CbiosSelectIga1Regs(context);
    (void)CbiosWaitVsyncIfColor(context);
    // Table, count and the save and restore functions belong together. The save area holds values
    // in table order, so restoring with the other table would put values into the wrong registers.
    const CBIOS_REG_ENTRY* table = backEndB ? kSenseTableB.data() : kSenseTable.data();
    const ULONG count = backEndB ? CBIOS_SENSE_TABLE_ENTRIES_B : CBIOS_SENSE_TABLE_ENTRIES;
    if (backEndB) {
        CbiosSaveAndLoadRegs_B(context, table, count, context->SenseRegSave);
    } else {
        CbiosSaveAndLoadRegs(context, table, count, context->SenseRegSave);
    }
    const USHORT asked = static_cast<USHORT>(flags & CbiosSupportedDevices(context));
    USHORT found = 0;
    // The CRT test reads the comparators while the table's settings are in force, so it has to
    // stay between the save and the restore.
    if ((asked & CBIOS_DEV_CRT) && SenseCrt(context, backEndB ? CbiosSenseCrtLoad_B : CbiosSenseCrtLoad)) {
        found |= CBIOS_DEV_CRT;
    }
    // One encoder reading tells TV and component loads apart, so asking for either bit starts the
    // same test. The result may be the bit that was not asked for: a request for CBIOS_DEV_TV
    // alone can return CBIOS_DEV_HDTV.
    if (asked & (CBIOS_DEV_TV | CBIOS_DEV_HDTV)) {
        found |= backEndB ? SenseTv_B(context) : SenseTv(context);
    }
    // Reached on each path once the table has been loaded. A new early return between load and
    // restore would leave the outputs in their sensing state.
    if (backEndB) {
        CbiosRestoreRegs_B(context, table, count, context->SenseRegSave);
    } else {
        CbiosRestoreRegs(context, table, count, context->SenseRegSave);
    }
    return found;
}

// First asks each output in the given order through its EDID, then makes one sensing pass for what
// has no EDID. The detect and sense functions must belong to the same back-end.
USHORT DetectAllWith(CBIOS_CONTEXT* context, const USHORT* order, size_t count, ULONG (*detect)(CBIOS_CONTEXT*, ULONG),
                     USHORT (*sense)(CBIOS_CONTEXT*, ULONG)) {
    if (!context) {
        return 0;
    }
    USHORT found = 0;
    for (size_t i = 0; i < count; ++i) {
        // One bit per call, because the detect function returns only 0 or 1 and could not say
        // which of several outputs answered.
        if (detect(context, order[i])) {
            found |= order[i];
        }
    }
    // A CRT already found by EDID is left out of the sensing, which saves its stalls and keeps its
    // picture from being disturbed by the sense colour. The TV encoder is asked either way.
    found |= sense(context, (found & CBIOS_DEV_CRT) ? (CBIOS_DEV_TV | CBIOS_DEV_HDTV)
                                                    : (CBIOS_DEV_CRT | CBIOS_DEV_TV | CBIOS_DEV_HDTV));
    // The mask affects the return value alone; the bits that detection left in wEdidDevices stay.
    return static_cast<USHORT>(found & ~CBIOS_DEV_NOT_REPORTED);
}

// Keeps a mode table row instead of a size, so NativeSizeWith can look up width and height later.
// The index is checked against the last Sinks record before anything is written.
void RecordNativeWith(CBIOS_CONTEXT* context, const UCHAR* edid, ULONG dviIndex) {
    if (!context || !edid || dviIndex > CBIOS_SINK_SPARE) {
        return;
    }
    // All three established modes are required. Bytes 0x21 and 0x08 set the CRC3 bit; 0x20 and
    // 0x08 do not, since 800x600 is missing. The bit is only set here, not cleared for a display
    // that lacks a mode.
    if ((edid[kEstablished1] & kEstablished1Modes) == kEstablished1Modes && (edid[kEstablished2] & kEstablished2Mode)) {
        CbiosModifyCR(context, CR_C3_OUTPUT_BLANK, kDviModesBit, kDviModesBit);
    }
    const UCHAR* d = edid + kFirstDescriptor;
    // Size fields are 12 bits wide: the low byte stands alone and the top four bits sit in the
    // high half of a shared byte. For 1920x1080, d[2] = 0x80 and d[4] = 0x70 give 0x780, and d[5]
    // = 0x38 and d[7] = 0x40 give 0x438.
    const ULONG width = d[2] | ((d[4] & 0xF0u) << 4);
    const ULONG height = d[5] | ((d[7] & 0xF0u) << 4);
    // Row 0 also stands for no match, so a size missing from the table later reads back as the
    // first row's size. Of several rows with the same size, the first is taken. Without a mode
    // table the loop does not run.
    ULONG index = 0;
    for (ULONG i = 0; context->pModeTable && i < context->ulModeCount; ++i) {
        if (context->pModeTable[i].Width == width && context->pModeTable[i].Height == height) {
            index = i;
            break;
        }
    }
    context->Sinks[dviIndex].NativeModeIndex = index;
}

// Returns 0 without touching the outputs when the index, the table or the stored row is unusable.
// Either output pointer may be null if the caller needs just one dimension.
ULONG NativeSizeWith(CBIOS_CONTEXT* context, ULONG index, USHORT* width, USHORT* height) {
    if (!context || index > CBIOS_SINK_SPARE || !context->pModeTable) {
        return 0;
    }
    const ULONG row = context->Sinks[index].NativeModeIndex;
    // The row is checked again at lookup because the mode count is read from the context anew and
    // need not match the one in force when the row was stored.
    if (row >= context->ulModeCount) {
        return 0;
    }
    if (width) {
        *width = context->pModeTable[row].Width;
    }
    if (height) {
        *height = context->pModeTable[row].Height;
    }
    return 1;
}

// One digital kind of 0x4F98: its output, its DVI index (-1 none) and its bus bits in the options word (-1 none).
struct BUS_KIND {
    // The value the caller passes in CX, and also the bit number tested in the kKinds masks.
    USHORT Kind;
    CBIOS_OUTPUT_BYTE Byte;
    int DviIndex;
    int OptionsShift;
};
// A new kind needs a row here and its bit in the mask of each back-end that offers it; with one of
// the two missing, the query is ignored.
constexpr BUS_KIND kBusKinds[] = {
    {1, CBIOS_OUTPUT_DVI, 0, 0},      {4, CBIOS_OUTPUT_DVI2, 1, 2},     {8, CBIOS_OUTPUT_HDMI3, -1, -1},
    {9, CBIOS_OUTPUT_DVI3, 3, -1},    {11, CBIOS_OUTPUT_HDMI1, -1, -1}, {12, CBIOS_OUTPUT_HDMI2, -1, -1},
    {13, CBIOS_OUTPUT_HDMI4, -1, -1},
};

void QueryBusWith(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, USHORT allowed,
                  ULONG (*size)(CBIOS_CONTEXT*, ULONG, USHORT*, USHORT*)) {
    if (!context || !packet) {
        return;
    }
    const ULONG cx = packet->Ecx & 0xFFFFu;
    for (const BUS_KIND& k : kBusKinds) {
        // The shift uses the table's kind, at most 13, and not the caller's value, so it stays in
        // range for arbitrary CX.
        if (k.Kind != cx || !(allowed & (1u << k.Kind))) {
            continue;
        }
        const CBIOS_ROM_PARAMS* rom = context->pRomParams;
        // Without a block, the buses the detection used (DVI 0, DVI2 1); the other kinds have none (0).
        ULONG bus = (k.Kind == 4) ? 1 : 0;
        if (rom && rom->LayoutVersion >= kDetectNewLayoutVersion) {
            bus = rom->OutputByte(k.Byte);
        } else if (rom) {
            bus = k.OptionsShift >= 0 ? (rom->OutputOptions >> k.OptionsShift) & 0x03u : 0;
        }
        packet->Edx = bus;
        ULONG native = 0;
        USHORT width = 0, height = 0;
        // Width goes in the upper half and height in the lower: 1920x1080 becomes 0x07800438.
        // Widening to ULONG first keeps the shift from being done in signed int. Kinds without a
        // DVI index, and DVI outputs without a usable row, return 0 in EDI.
        if (k.DviIndex >= 0 && size(context, static_cast<ULONG>(k.DviIndex), &width, &height)) {
            native = (ULONG{width} << 16) | height;
        }
        packet->Edi = native;
        return;
    }
}

constexpr USHORT kKindsA = (1u << 1) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 11) | (1u << 12) | (1u << 13);
constexpr USHORT kKindsB = (1u << 1) | (1u << 4);
constexpr USHORT kKindsC = (1u << 1) | (1u << 4) | (1u << 9);

// 0x4F98 kinds: 0 and 3 analog, 2 the panel, the others digital when the back-end has them.
void DeviceInfoWith(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, USHORT digitalKinds,
                    void (*panel)(CBIOS_CONTEXT*, CBIOS_REG_PACKET*),
                    void (*digital)(CBIOS_CONTEXT*, CBIOS_REG_PACKET*)) {
    if (!packet) {
        return;
    }
    // CX can be as large as 0xFFFF, so the digital branch compares it with 16 before using it as a
    // shift count. Kinds the back-end lacks leave the packet unchanged.
    const ULONG cx = packet->Ecx & 0xFFFFu;
    if (cx == 0 || cx == 3) {
        CbiosGetCrtInfo(context, packet);
    } else if (cx == 2) {
        panel(context, packet);
    } else if (cx < 16 && (digitalKinds & (1u << cx))) {
        digital(context, packet);
    }
}

} // namespace

// Detection and sensing AND their requests with this mask, so an output missing from the block's
// flags is not tested even when asked for.
USHORT CbiosSupportedDevices(const CBIOS_CONTEXT* context) {
    return context && context->pRomParams ? context->pRomParams->OutputFlags : CBIOS_DEFAULT_SUPPORTED_DEVICES;
}

ULONG CbiosDetectDevice(CBIOS_CONTEXT* context, ULONG deviceBits) {
    // 0xFFFF adds no limit of its own; the supported outputs alone decide what A tests.
    return DetectWith(context, deviceBits, kDetectStyleA, 0xFFFF);
}

ULONG CbiosDetectDevice_B(CBIOS_CONTEXT* context, ULONG deviceBits) {
    return DetectWith(context, deviceBits, kDetectStyleB, kTestedByB);
}

USHORT CbiosSenseDevice(CBIOS_CONTEXT* context, ULONG flags) {
    return SenseWith(context, flags, false);
}

USHORT CbiosSenseDevice_B(CBIOS_CONTEXT* context, ULONG flags) {
    return SenseWith(context, flags, true);
}

ULONG CbiosSenseCrtLoad(CBIOS_CONTEXT* context) {
    return CrtLoadWith(context, kCrtSettleUs, SampleA);
}

ULONG CbiosSenseCrtLoad_B(CBIOS_CONTEXT* context) {
    return CrtLoadWith(context, kCrtSettleUs, SampleB);
}

USHORT CbiosDetectAllDevices(CBIOS_CONTEXT* context) {
    // Outputs are passed on singly, so this order applies and not that of kOutputs.
    static constexpr USHORT kOrder[] = {CBIOS_DEV_CRT,  CBIOS_DEV_LCD,   CBIOS_DEV_HDMI2, CBIOS_DEV_DVI2,
                                        CBIOS_DEV_CRT2, CBIOS_DEV_HDMI1, CBIOS_DEV_DVI,   CBIOS_DEV_HDMI3,
                                        CBIOS_DEV_DVI3, CBIOS_DEV_HDMI4, 0x0800};
    return DetectAllWith(context, kOrder, std::size(kOrder), CbiosDetectDevice, CbiosSenseDevice);
}

USHORT CbiosDetectAllDevices_B(CBIOS_CONTEXT* context) {
    static constexpr USHORT kOrder[] = {CBIOS_DEV_CRT, CBIOS_DEV_LCD, CBIOS_DEV_DVI2, CBIOS_DEV_CRT2, CBIOS_DEV_DVI};
    return DetectAllWith(context, kOrder, std::size(kOrder), CbiosDetectDevice_B, CbiosSenseDevice_B);
}

// Back-end C has no detection slots: one pass tests the digital outputs, the second CRT and the panel by EDID,
// then the CRT by EDID with load sensing when that finds none, and the TV encoder.
USHORT CbiosDetectAllDevices_C(CBIOS_CONTEXT* context) {
    if (!context) {
        return 0;
    }
    // The HDMI outputs are absent, so C's pass does not test them even where the ROM block lists
    // them as supported.
    static constexpr USHORT kOrder[] = {CBIOS_DEV_DVI, CBIOS_DEV_CRT2, CBIOS_DEV_DVI2, CBIOS_DEV_DVI3, CBIOS_DEV_LCD};
    const USHORT supported = CbiosSupportedDevices(context);
    USHORT found = 0;
    for (USHORT device : kOrder) {
        if ((supported & device) && DetectOne(context, *FindOutput(device), kDetectStyleC)) {
            found |= device;
        }
    }
    // Loaded after the digital outputs have been tested and kept until the CRT and TV tests are
    // done. The restore below has to name the same table and count.
    CbiosSaveAndLoadRegs(context, kSenseTableB.data(), CBIOS_SENSE_TABLE_ENTRIES_B, context->SenseRegSave);
    if (supported & CBIOS_DEV_CRT) {
        // The load test runs only when the EDID test fails, so a CRT that answers over DDC is
        // spared the sense colour and the stalls.
        if (DetectOne(context, *FindOutput(CBIOS_DEV_CRT), kDetectStyleC) || SenseCrt(context, CbiosSenseCrtLoad)) {
            found |= CBIOS_DEV_CRT;
        }
    }
    // Only the TV bit opens this test, but SenseTv may still answer with CBIOS_DEV_HDTV for a
    // component load.
    if (supported & CBIOS_DEV_TV) {
        found |= SenseTv(context);
    }
    CbiosRestoreRegs(context, kSenseTableB.data(), CBIOS_SENSE_TABLE_ENTRIES_B, context->SenseRegSave);
    return static_cast<USHORT>(found & ~CBIOS_DEV_NOT_REPORTED);
}

void CbiosRecordDviNativeMode(CBIOS_CONTEXT* context, const UCHAR* edid, ULONG dviIndex) {
    RecordNativeWith(context, edid, dviIndex);
}
void CbiosRecordDviNativeMode_B(CBIOS_CONTEXT* context, const UCHAR* edid, ULONG dviIndex) {
    RecordNativeWith(context, edid, dviIndex);
}
// C keeps the index in the context as A and B do: the CRs C5 and C6 are the DDC line registers of buses 2 and
// 3, and an index stored there would drive the bus lines.
void CbiosRecordDviNativeMode_C(CBIOS_CONTEXT* context, const UCHAR* edid, ULONG dviIndex) {
    RecordNativeWith(context, edid, dviIndex);
}

ULONG CbiosGetDviNativeSize(CBIOS_CONTEXT* context, ULONG index, USHORT* width, USHORT* height) {
    return NativeSizeWith(context, index, width, height);
}
ULONG CbiosGetDviNativeSize_B(CBIOS_CONTEXT* context, ULONG index, USHORT* width, USHORT* height) {
    return NativeSizeWith(context, index, width, height);
}
ULONG CbiosGetDviNativeSize_C(CBIOS_CONTEXT* context, ULONG index, USHORT* width, USHORT* height) {
    return NativeSizeWith(context, index, width, height);
}

void CbiosQueryOutputBus(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    QueryBusWith(context, packet, kKindsA, CbiosGetDviNativeSize);
}
void CbiosQueryOutputBus_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    QueryBusWith(context, packet, kKindsB, CbiosGetDviNativeSize_B);
}
void CbiosQueryOutputBus_C(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    QueryBusWith(context, packet, kKindsC, CbiosGetDviNativeSize_C);
}

// Packs the result as width << 16 | height, the same form QueryBusWith returns in EDI. Descriptors
// of 1280x1024 and then 1920x1080 give 0x07800438. A null or zeroed EDID gives 0.
ULONG CbiosLargestEdidTiming(const UCHAR* edid) {
    if (!edid) {
        return 0;
    }
    ULONG largestWidth = 0, largestHeight = 0;
    for (ULONG i = 0; i < kDescriptorCount; ++i) {
        const UCHAR* d = edid + kFirstDescriptor + i * kDescriptorBytes;
        const ULONG width = d[2] | ((d[4] & 0xF0u) << 4);
        // Equal widths pass too, so 1920x1200 after 1920x1080 raises the height to 1200.
        if (width >= largestWidth) {
            largestWidth = width;
            const ULONG height = d[5] | ((d[7] & 0xF0u) << 4);
            if (height >= largestHeight) {
                largestHeight = height;
            }
        }
    }
    return (largestWidth << 16) | largestHeight;
}

// Answers from the EDID that the last detection left in the context and does no DDC read itself.
// After a failed EDID test that buffer is zero, and so is EDI.
void CbiosGetCrtInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!context || !packet) {
        return;
    }
    const bool second = (packet->Ecx & 0xFFFFu) == 3;
    std::array<UCHAR, CBIOS_EDID_BYTES> edid;
    std::memcpy(edid.data(), second ? context->EdidCrt2 : context->EdidCrt, edid.size());
    packet->Edi = CbiosLargestEdidTiming(edid.data());
    // Without a ROM block EDX keeps the caller's value.
    if (const CBIOS_ROM_PARAMS* rom = context->pRomParams) {
        if (rom->LayoutVersion >= kDetectNewLayoutVersion) {
            packet->Edx = rom->OutputByte(second ? CBIOS_OUTPUT_CRT2 : CBIOS_OUTPUT_CRT);
        } else {
            // Older layouts pack the bus numbers in pairs of bits: OutputOptions 0x04 gives bus 0
            // for the CRT and (0x04 >> 2) & 3 = 1 for the second one.
            packet->Edx = (rom->OutputOptions >> (second ? 2 : 0)) & 0x03u;
        }
    }
}

// ---------------------------------------------------------------- INT 10h handlers

void CbiosFnGetDeviceInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    DeviceInfoWith(context, packet, kKindsA, CbiosGetPanelInfo, CbiosQueryOutputBus);
}
void CbiosFnGetDeviceInfo_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    DeviceInfoWith(context, packet, kKindsB, CbiosGetPanelInfo_B, CbiosQueryOutputBus_B);
}
// C shares A's panel handler and differs in the digital kinds and their query.
void CbiosFnGetDeviceInfo_C(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    DeviceInfoWith(context, packet, kKindsC, CbiosGetPanelInfo, CbiosQueryOutputBus_C);
}

// Runs a full detection, with its stalls and register changes, and returns the device mask in ECX.
// A null context is reported in EAX, while a null packet leaves nowhere to report to.
void CbiosOemDetectDevices(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!packet) {
        return;
    }
    if (!context) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    // The installed INT 10h entry point identifies the back-end; whatever is neither B's nor C's
    // is treated as A.
    if (context->ops.pfnInt10 == CbiosInt10_B) {
        packet->Ecx = CbiosDetectAllDevices_B(context);
    } else if (context->ops.pfnInt10 == CbiosInt10_C) {
        packet->Ecx = CbiosDetectAllDevices_C(context);
    } else {
        packet->Ecx = CbiosDetectAllDevices(context);
        // Read after the detection because that call is what refreshes wSinkDevices. B and C do
        // not test the HDMI outputs, the ones that set these bits, and leave EDX alone.
        packet->Edx = context->wSinkDevices;
    }
    packet->Eax = CBIOS_EAX_DONE;
}

void CbiosOemDeviceInfo_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    if (!packet) {
        return;
    }
    if (!context) {
        packet->Eax = CBIOS_EAX_FAILED;
        return;
    }
    const ULONG cx = packet->Ecx & 0xFFFFu;
    // The query fills both EDI and EDX, but EDX is overwritten at the end, so its lasting effect
    // here is the native size in EDI.
    if (cx == 1 || cx == 4) {
        CbiosQueryOutputBus_B(context, packet);
    } else if (cx == 2) {
        CbiosGetPanelInfo_B(context, packet);
    }
    // Base value for older layouts: the CRC9 byte joined with bits 8 and 9 of the options word.
    // With CRC9 = 0x12 and OutputOptions = 0x0155 the result is 0x112.
    ULONG edx = CbiosReadCR(context, CR_C9_OUTPUT_OPTIONS);
    if (const CBIOS_ROM_PARAMS* rom = context->pRomParams) {
        edx |= rom->OutputOptions & 0x300u;
        if (rom->LayoutVersion >= kDetectNewLayoutVersion) {
            // CX 0 and values not listed below report the CRT's bus.
            CBIOS_OUTPUT_BYTE which = CBIOS_OUTPUT_CRT;
            switch (cx) {
                case 1:
                    which = CBIOS_OUTPUT_DVI;
                    break;
                case 2:
                    which = CBIOS_OUTPUT_PANEL;
                    break;
                case 3:
                    which = CBIOS_OUTPUT_CRT2;
                    break;
                case 4:
                    which = CBIOS_OUTPUT_DVI2;
                    break;
                case 9:
                    which = CBIOS_OUTPUT_DVI3;
                    break;
                default:
                    break;
            }
            // Replaces the value built so far instead of adding to it, so from layout 4 on neither
            // CRC9 nor the options bits reach the caller.
            edx = rom->OutputByte(which);
        }
    }
    // Stored after the handlers above so that this value wins over theirs. EAX reports success for
    // unlisted kinds as well.
    packet->Edx = edx;
    packet->Eax = CBIOS_EAX_DONE;
}
