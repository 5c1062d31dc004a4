// The integrated TV encoder: the CR and SR register primitives, the encoder's identification and output type,
// its enable sequence, and its 31 properties as bit fields of the sequencer registers SRC0-SRD5.
//
// Property indexes come from a video request: an index outside the table answers 0 and touches nothing, and a
// value's bits beyond the property's fields are dropped. A write changes only the property's own bits, so the
// other bits of a register that several properties share survive. Callers hold the hardware mutex.
#include <array>
#include <cstdint>

#include "miniport/core/chip_behaviour_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"

namespace {

HW_DEVICE_EXTENSION* Hw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

UCHAR ReadIndexed(VIEW_EXTENSION* view, ULONG indexPort, UCHAR index) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    hw->PortIoOps.pfnWritePortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, indexPort)), index);
    return hw->PortIoOps.pfnReadPortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, indexPort + 1)));
}

void WriteIndexed(VIEW_EXTENSION* view, ULONG indexPort, UCHAR index, UCHAR value) {
    HW_DEVICE_EXTENSION* hw = Hw(view);
    hw->PortIoOps.pfnWritePortUshort(static_cast<USHORT*>(VgaRegisterAddress(hw, indexPort)),
                                     static_cast<USHORT>(value << 8 | index));
}

// Identification: SR2A bit 2 selects the CR bank that holds the encoder's id registers.
constexpr UCHAR kSrBankSelect = 0x2A;
constexpr UCHAR kSrEncoderBank = 0x04;
constexpr UCHAR kCrSchemeMarker = 0x83; // high nibble 0xE: the new identification scheme
constexpr UCHAR kNewSchemeMarker = 0xE0;
constexpr UCHAR kCrNewIdLow = 0x80;
constexpr UCHAR kCrNewIdHigh = 0x81; // high nibble: the subfamily
constexpr UCHAR kCrNewRevision = 0x82;
constexpr UCHAR kCrOldIdLow = 0x2D;
constexpr UCHAR kCrOldIdHigh = 0x2E;
constexpr UCHAR kSrOldRevision = 0x2F;
constexpr USHORT kNewTypeMask = 0x00FF;
constexpr USHORT kOldTypeMask = 0xF0FF;

// Output type.
constexpr USHORT kEncoderWithTypeTable = 0x8E; // the encoder whose type decoding differs
constexpr UCHAR kCrEncoderFlags = 0x6B;
constexpr UCHAR kFlagTypeTable = 0x08;    // the type comes from CRC0
constexpr UCHAR kFlagEncoderOn = 0x04;    // the encoder is in use: the enable sequence runs
constexpr UCHAR kFlagSecondScript = 0x80; // the extra set-up of the type-0 sequence
constexpr UCHAR kCrTypeCode = 0xC0;
constexpr UCHAR kCrEncoderControl = 0x3D;
constexpr UCHAR kControlComponent = 0x20; // bit 5: the component/colour-difference output
constexpr UCHAR kControlStart = 0x01;     // bit 0: pulsed to restart the encoder
constexpr UCHAR kSrSignalKind = 0x91;
constexpr UCHAR kSrSignalDetail = 0x92;
constexpr UCHAR kSignalDetailBits = 0x0E;

// Enable sequence.
constexpr UCHAR kSrOutputControl = 0x9D;
constexpr UCHAR kOutputControlKeep = 0xFC;
constexpr UCHAR kSrStartupControl = 0x90;
constexpr UCHAR kStartupValue = 0xD8;
constexpr UCHAR kSrExtraControl = 0x7E;
constexpr UCHAR kExtraControlKeep = 0xC0;
constexpr UCHAR kExtraControlValue = 0x36;
// The packed "modes" the type-0 sequence compares with (no display mode has them).
constexpr ULONG kPackedModeOne = 1;
constexpr ULONG kPackedModeTwo = 2;

// One bit field of a property: `width` bits at `low` of sequencer register `reg`, at `shift` in the value.
struct PropertyField {
    UCHAR reg;
    UCHAR low;
    UCHAR width;
    UCHAR shift;
};
// A property: up to three fields, applied in order (the first field's bits lowest, except where a row says).
// A row without fields reads as `constant` and ignores writes.
struct PropertyRow {
    std::array<PropertyField, 3> fields;
    UCHAR count;
    ULONG constant;
};

constexpr PropertyField F(UCHAR reg, UCHAR high, UCHAR low, UCHAR shift) {
    return {reg, low, static_cast<UCHAR>(high - low + 1), shift};
}

constexpr std::array<PropertyRow, 31> kProperties = {{
    {{F(0xC5, 7, 6, 1), F(0xC6, 7, 6, 3), F(0xCF, 7, 7, 5)}, 3, 0}, // value bit 0 is always 0
    {{F(0xC0, 5, 0, 0)}, 1, 0},
    {{F(0xC1, 5, 0, 0)}, 1, 0},
    {{F(0xC2, 5, 0, 0)}, 1, 0},
    {{F(0xC3, 5, 0, 0)}, 1, 0},
    {{F(0xC0, 7, 6, 0), F(0xC8, 7, 7, 2)}, 2, 0},
    {{F(0xC1, 7, 6, 0), F(0xCA, 7, 7, 2)}, 2, 0},
    {{F(0xC2, 7, 6, 0)}, 1, 0},
    {{F(0xC4, 2, 0, 0)}, 1, 0},
    {{F(0xC4, 5, 3, 0)}, 1, 0},
    {{F(0xC5, 2, 0, 0)}, 1, 0},
    {{F(0xC5, 5, 3, 0)}, 1, 0},
    {{F(0xC6, 2, 0, 0)}, 1, 0},
    {{F(0xC6, 5, 3, 0)}, 1, 0},
    {{F(0xC7, 7, 0, 0), F(0xC8, 6, 0, 8)}, 2, 0},
    {{F(0xC9, 7, 0, 0), F(0xCA, 6, 0, 8)}, 2, 0},
    {{F(0xCB, 7, 0, 0)}, 1, 0},
    {{F(0xCC, 7, 0, 0)}, 1, 0},
    {{F(0xCD, 7, 0, 0)}, 1, 0},
    {{F(0xC3, 6, 6, 0)}, 1, 0},
    {{F(0xCE, 3, 0, 0)}, 1, 0},
    {{F(0xCE, 7, 4, 0)}, 1, 0},
    {{F(0xCF, 3, 0, 0)}, 1, 0},
    {{F(0xCF, 6, 4, 0)}, 1, 0},
    {{F(0xD0, 7, 0, 0), F(0xC4, 7, 6, 8)}, 2, 0},
    {{}, 0, 1}, // reads as 1, writes have no effect
    {{F(0xD1, 7, 0, 0)}, 1, 0},
    {{F(0xD2, 7, 0, 0)}, 1, 0},
    {{F(0xD3, 7, 0, 0)}, 1, 0},
    {{F(0xD4, 7, 0, 0)}, 1, 0},
    {{F(0xD5, 7, 0, 0)}, 1, 0},
}};

constexpr ULONG FieldMask(const PropertyField& f) {
    return (1u << f.width) - 1;
}

// Reads (write false) or writes one property through its fields, register by register in the table's order.
ULONG TvEncoderPropertyAccess(VIEW_EXTENSION* view, const PropertyRow& row, bool write, ULONG value) {
    if (row.count == 0)
        return row.constant;
    ULONG result = 0;
    for (UCHAR i = 0; i < row.count; ++i) {
        const PropertyField& f = row.fields[i];
        const ULONG mask = FieldMask(f);
        const UCHAR current = ReadSR(view, f.reg);
        if (write) {
            const ULONG bits = (value >> f.shift) & mask;
            WriteSR(view, f.reg, static_cast<UCHAR>((current & ~(mask << f.low)) | (bits << f.low)));
        } else {
            result |= ((current >> f.low) & mask) << f.shift;
        }
    }
    return result;
}

} // namespace

UCHAR ReadCR(VIEW_EXTENSION* view, UCHAR index) {
    return ReadIndexed(view, VGA_PORT_CR_INDEX, index);
}

void WriteCR(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    WriteIndexed(view, VGA_PORT_CR_INDEX, index, value);
}

UCHAR ReadSR(VIEW_EXTENSION* view, UCHAR index) {
    return ReadIndexed(view, VGA_PORT_SR_INDEX, index);
}

void WriteSR(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    WriteIndexed(view, VGA_PORT_SR_INDEX, index, value);
}

void TvEncoderIdentify(VIEW_EXTENSION* view) {
    TV_ENCODER_ID& id = Hw(view)->TvEncoderId;
    if (id.Id != 0)
        return;
    const UCHAR savedBank = ReadSR(view, kSrBankSelect);
    WriteSR(view, kSrBankSelect, savedBank | kSrEncoderBank);
    if ((ReadCR(view, kCrSchemeMarker) & 0xF0) == kNewSchemeMarker) {
        const UCHAR high = ReadCR(view, kCrNewIdHigh);
        id.Id = static_cast<USHORT>(high << 8 | ReadCR(view, kCrNewIdLow));
        id.TypeCode = id.Id & kNewTypeMask;
        id.Revision = ReadCR(view, kCrNewRevision);
        id.Subfamily = high & 0xF0;
    } else {
        const UCHAR high = ReadCR(view, kCrOldIdHigh);
        id.Id = static_cast<USHORT>(high << 8 | ReadCR(view, kCrOldIdLow));
        id.TypeCode = id.Id & kOldTypeMask;
        id.Revision = ReadSR(view, kSrOldRevision);
    }
    WriteSR(view, kSrBankSelect, savedBank);
}

ULONG TvEncoderGetType(VIEW_EXTENSION* view) {
    const UCHAR flags = ReadCR(view, kCrEncoderFlags);
    TvEncoderIdentify(view);
    const bool component = (ReadCR(view, kCrEncoderControl) & kControlComponent) != 0;
    if (Hw(view)->TvEncoderId.TypeCode != kEncoderWithTypeTable) {
        if (!component)
            return 0;
        return ReadSR(view, kSrSignalKind) == 0x80 ? 1 : 2;
    }
    if (flags & kFlagTypeTable) {
        switch (ReadCR(view, kCrTypeCode) & 0xF0) {
            case 0x00:
                return 7;
            case 0x10:
                return 6;
            case 0x20:
                return 9;
            case 0x30:
                return 8;
            case 0x40:
                return 10;
            default:
                return 8;
        }
    }
    const UCHAR signal = ReadSR(view, kSrSignalKind);
    if (!component) {
        if (signal == 0x80 || signal == 0xD0)
            return 0;
        if (signal == 0x20)
            return 3;
        return (ReadSR(view, kSrSignalDetail) & kSignalDetailBits) ? 4 : 0;
    }
    if (signal == 0x80)
        return 1;
    if (signal == 0x20)
        return 2;
    return (ReadSR(view, kSrSignalDetail) & kSignalDetailBits) ? 5 : 1;
}

void TvEncoderEnable(VIEW_EXTENSION* view) {
    if (ChipBehaviourOf(Hw(view)->ChipType).NoTvEncoder)
        return;
    const UCHAR flags = ReadCR(view, kCrEncoderFlags);
    const UCHAR output = ReadSR(view, kSrOutputControl) & kOutputControlKeep;
    if (!(flags & kFlagEncoderOn))
        return;
    switch (TvEncoderGetType(view)) {
        case 0: {
            WriteSR(view, kSrOutputControl, output);
            const MODE_REQUEST& mode = view->CurrentMode.Request;
            // A view without a mode has width and height 0; the other two values are packed sizes no mode has.
            const ULONG packed = (mode.Width > 0xFFFF || mode.Height > 0xFFFF) ? ~0u : (mode.Width << 16 | mode.Height);
            if (packed == kPackedModeTwo && (flags & kFlagSecondScript)) {
                WriteSR(view, kSrOutputControl, output | 1);
                WriteSR(view, kSrExtraControl,
                        static_cast<UCHAR>((ReadSR(view, kSrExtraControl) & kExtraControlKeep) | kExtraControlValue));
            }
            if (packed == 0 || packed == kPackedModeOne || packed == kPackedModeTwo)
                WriteSR(view, kSrStartupControl, kStartupValue);
            break;
        }
        case 1:
        case 2:
            WriteSR(view, kSrOutputControl, output);
            break;
        default:
            break;
    }
    WriteCR(view, kCrEncoderControl, ReadCR(view, kCrEncoderControl) & ~kControlStart);
    WriteCR(view, kCrEncoderControl, ReadCR(view, kCrEncoderControl) | kControlStart);
}

ULONG TvEncoderGetProperty(VIEW_EXTENSION* view, ULONG index, ULONG* value) {
    if (index >= kProperties.size())
        return 0;
    *value = TvEncoderPropertyAccess(view, kProperties[index], false, 0);
    return 1;
}

ULONG TvEncoderSetProperty(VIEW_EXTENSION* view, ULONG index, ULONG value) {
    if (index >= kProperties.size())
        return 0;
    TvEncoderPropertyAccess(view, kProperties[index], true, value);
    return 1;
}
