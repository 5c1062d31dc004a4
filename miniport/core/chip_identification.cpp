// Chip identification: the device-id tables that give the chip type, family, group, interrupt mask, engine
// set-up words, view flags and engine class.
#include <initializer_list>

#include "miniport/core/adapter_startup.h"
#include "miniport/display/display_services.h"
#include "platform/kernel/hal_io.h"
#include "shared/registers.h"

// Derives from the PCI device id what the rest of the driver must know about a chip: its row and
// adapter name, family and group, interrupt mask, engine set-up words, view flags and engine
// class. The set-up is computed by a function that touches no hardware, and a separate step quiets
// the chip's interrupts and stores the result in the view. The engine class depends on the family,
// so the family has to be decoded first. The id ranges are spelled out separately in the chip
// rows, the family lookup and the view flags, so a new device id must be entered in each.
const ACCESS_RANGE g_LegacyAccessRanges[ACCESS_RANGE_LEGACY_ROWS] = {
    {{{0xC0000, 0}}, 0x8000, 0, 0, 0, 0},  // video ROM
    {{{0xA0000, 0}}, 0x10000, 0, 0, 1, 0}, // VGA memory
    {{{0x3C0, 0}}, 0x10, 1, 1, 1, 0},
    {{{0x3D4, 0}}, 0x8, 1, 1, 1, 0},
};

namespace {

// Both ends of an id range are included: 0x8E12 falls into the row 0x8E10 to 0x8E13. The ranges do
// not overlap, so the order of the rows does not matter. The last two values name a board variant
// by its subsystem id; 0 means the row has none.
const CHIP_ROW kChipRows[] = {
    {0x8E00, 0x8E00, CHIP_TYPE_GART_ENGINE, "Tzarel Graphics 8E00", 0x8E88, "Tzarel Graphics 8E00 Mobile"},
    {0x8E01, 0x8E01, CHIP_TYPE_GART_ENGINE, "Tzarel Graphics 8E01", 0, nullptr},
    {0x8E02, 0x8E02, CHIP_TYPE_GART_ENGINE, "Tzarel Graphics 8E02", 0, nullptr},
    {0x8E03, 0x8E03, CHIP_TYPE_GART_ENGINE, "Tzarel Graphics 8E03", 0, nullptr},
    {0x8E04, 0x8E04, CHIP_TYPE_GART_ENGINE, "Tzarel Graphics 8E04", 0x8E84, "Tzarel Graphics 8E04 Mobile"},
    {0x8E05, 0x8E05, CHIP_TYPE_GART_ENGINE, "Tzarel Graphics 8E05", 0, nullptr},
    {0x8E10, 0x8E13, CHIP_TYPE_GART_ENGINE, "Tzarel Graphics 8E10", 0, nullptr},
    {0x8E20, 0x8E20, CHIP_TYPE_GART_ENGINE, "Tzarel Graphics 8E20", 0, nullptr},
    {0x8E45, 0x8E45, CHIP_TYPE_GART_ENGINE, "Tzarel Graphics 8E45", 0, nullptr},
    {0x8E47, 0x8E4C, CHIP_TYPE_GART_ENGINE, "Tzarel Graphics 8E47", 0, nullptr},
    {0x8E4F, 0x8E4F, CHIP_TYPE_GART_ENGINE, "Tzarel Graphics 8E4F", 0, nullptr},
    {0x900F, 0x900F, CHIP_TYPE_SIMULATED_ENGINE, "Tzarel Graphics 900F", 0, nullptr},
    {0x8C30, 0x8C30, CHIP_TYPE_SMALL_POINTER_AREA, "Tzarel Graphics 8C30", 0, nullptr},
    {0x8C32, 0x8C32, CHIP_TYPE_SMALL_POINTER_AREA, "Tzarel Graphics 8C32", 0, nullptr},
    {0x8C34, 0x8C34, CHIP_TYPE_SMALL_POINTER_AREA, "Tzarel Graphics 8C34", 0, nullptr},
    {0x8C36, 0x8C36, CHIP_TYPE_SMALL_POINTER_AREA, "Tzarel Graphics 8C36", 0, nullptr},
    {0x8D10, 0x8D10, CHIP_TYPE_SMALL_POINTER_AREA, "Tzarel Graphics 8D10", 0, nullptr},
    {0x3108, 0x3108, CHIP_TYPE_VBE_BIOS, "Tzarel Graphics 3108", 0, nullptr},
    {0x3118, 0x3118, CHIP_TYPE_VBE_BIOS, "Tzarel Graphics 3118", 0, nullptr},
    {0x3122, 0x3122, CHIP_TYPE_VBE_BIOS, "Tzarel Graphics 3122", 0, nullptr},
    {0x3157, 0x3157, CHIP_TYPE_VBE_BIOS, "Tzarel Graphics 3157", 0, nullptr},
    {0x7205, 0x7205, CHIP_TYPE_VBE_BIOS, "Tzarel Graphics 7205", 0, nullptr},
    {0x3224, 0x3224, CHIP_TYPE_VBE_BIOS, "Tzarel Graphics 3224", 0, nullptr},
    {0x3225, 0x3225, CHIP_TYPE_VBE_BIOS, "Tzarel Graphics 3225", 0, nullptr},
    {0x3230, 0x3230, CHIP_TYPE_VBE_BIOS, "Tzarel Graphics 3230", 0, nullptr},
    {0x3349, 0x3349, CHIP_TYPE_VBE_BIOS, "Tzarel Graphics 3349", 0, nullptr},
    {0x3371, 0x3371, CHIP_TYPE_VBE_BIOS, "Tzarel Graphics 3371", 0, nullptr},
};

// Family of an 0x8Exx device by its low byte; 0 for a low byte without a family.
LONG FamilyOf8ExLowByte(UCHAR low) {
    if (low <= 0x03)
        return CHIP_FAMILY_AGP_PROBED_MEMORY;
    if (low <= 0x05)
        return CHIP_FAMILY_AGP_MEMORY_MODES;
    if (low >= 0x10 && low <= 0x13)
        return CHIP_FAMILY_SECOND_BIOS;
    if (low == 0x20)
        return CHIP_FAMILY_NO_BIOS;
    // The gaps 0x46, 0x4D and 0x4E have no family, just as they have no chip row.
    if (low == 0x45 || (low >= 0x47 && low <= 0x4C) || low == 0x4F)
        return CHIP_FAMILY_FIRST_BIOS;
    return 0;
}

bool In(USHORT id, USHORT first, USHORT last) {
    return id >= first && id <= last;
}

} // namespace

const CHIP_ROW* FindChipRow(USHORT deviceId) {
    for (const CHIP_ROW& row : kChipRows)
        if (In(deviceId, row.FirstDeviceId, row.LastDeviceId))
            return &row;
    return nullptr;
}

const char* ChipAdapterName(const CHIP_ROW* row, USHORT subsystemId) {
    // Accepts the null that FindChipRow gives for an unknown id, so the two calls can be chained.
    if (!row)
        return nullptr;
    // The test for nonzero keeps a board with subsystem id 0 from matching a row without a variant
    // and getting its null name. Device 0x8E00 with subsystem id 0x8E88 gets the variant name.
    if (row->VariantSubsystemId && row->VariantSubsystemId == subsystemId)
        return row->VariantName;
    return row->AdapterName;
}

void DecodeChipFamily(VIEW_EXTENSION* view) {
    USHORT id = view->HwDeviceExtension->DeviceId;
    if ((id & 0xFF00) == 0x8E00) {
        view->ChipFamilyGroup = 1;
        // A low byte without a family still gets group 1 but leaves ChipFamily as it was. Ids
        // outside 0x8Exx and 0x90xx change neither field.
        if (LONG family = FamilyOf8ExLowByte(id & 0xFF))
            view->ChipFamily = family;
    } else if ((id & 0xFF00) == 0x9000) {
        view->ChipFamily = CHIP_FAMILY_SIMULATOR;
        view->ChipFamilyGroup = 2;
    }
}

// Works out the set-up from its arguments alone. currentFamily is returned unchanged for an 0x8Exx
// id without a family, which then also has no engine words.
CHIP_ENGINE_SETUP ChipEngineSetup(USHORT deviceId, LONG currentFamily, BOOLEAN pollingMode) {
    CHIP_ENGINE_SETUP s{};
    s.ChipFamily = currentFamily;
    if ((deviceId & 0xFF00) == 0x8E00) {
        s.ChipFamilyGroup = 1;
        // The mask for 0x8Exx chips unless their family case below replaces it.
        s.InterruptMask = 0x2F;
        LONG family = FamilyOf8ExLowByte(deviceId & 0xFF);
        // Sets the words and their count together, so the two cannot disagree. The longest lists
        // below have five words, which EngineInitWords must be able to hold.
        auto words = [&](std::initializer_list<ULONG> w) {
            s.WordCount = 0;
            for (ULONG v : w)
                s.EngineInitWords[s.WordCount++] = v;
        };
        switch (family) {
            case CHIP_FAMILY_AGP_PROBED_MEMORY:
                words({0x30103F38, 0x30018024, 0x30018024, 0x20020010});
                break;
            case CHIP_FAMILY_AGP_MEMORY_MODES:
                words({0x18103F38, 0x1801800C, 0x1801800C, 0x10010008});
                break;
            case CHIP_FAMILY_SECOND_BIOS:
                words({0x10103F30, 0x20020010, 0x20020010, 0x20020010, 0x10010008});
                // Only this family's mask depends on the polling configuration;
                // CHIP_FAMILY_FIRST_BIOS takes 0x67 in either case.
                s.InterruptMask = pollingMode ? 5 : 0x67;
                break;
            case CHIP_FAMILY_NO_BIOS:
                words({0x10103F30, 0x20020010, 0x20020010, 0x20020010});
                break;
            case CHIP_FAMILY_FIRST_BIOS:
                words({0x20403F30, 0x40040020, 0x40040020, 0x40040020, 0x20020010});
                s.InterruptMask = 0x67;
                break;
            default:
                break;
        }
        if (family)
            s.ChipFamily = family;
        return s;
    }
    // The other devices have no interrupt mask of their own: their fences are polled, vertical blanks stay on
    // interrupts (the polling configuration's mask 5).
    s.PollingDevice = 1;
    s.InterruptMask = 5;
    // Takes the whole 0x90xx range, although the chip rows list only 0x900F.
    if ((deviceId & 0xFF00) == 0x9000) {
        s.ChipFamily = CHIP_FAMILY_SIMULATOR;
        s.ChipFamilyGroup = 2;
        return s;
    }
    // Four ids have a family of their own and share group 4; every other id leaves through the
    // default with group 3.
    switch (deviceId) {
        case 0x3224:
            s.ChipFamily = 4;
            break;
        case 0x3225:
            s.ChipFamily = 5;
            break;
        case 0x3230:
            s.ChipFamily = 6;
            break;
        case 0x3349:
            s.ChipFamily = 7;
            break;
        default:
            s.ChipFamily = CHIP_FAMILY_POLLED_DEFAULT;
            s.ChipFamilyGroup = 3;
            return s;
    }
    s.ChipFamilyGroup = 4;
    return s;
}

void ApplyChipEngineSetup(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    USHORT id = hw->AdapterInfo.DeviceId;
    // Interrupts are disabled at the enable register before the status register is written, and
    // the master interrupt bit is cleared last, with the other bits of that register kept. The
    // register window must be mapped by now.
    if ((id & 0xFF00) == 0x8E00) {
        WRITE_REGISTER_ULONG(reinterpret_cast<ULONG*>(hw->MmioBase + R_008508_INTERRUPT_ENABLE), 0);
        WRITE_REGISTER_ULONG(reinterpret_cast<ULONG*>(hw->MmioBase + R_008504_INTERRUPT_STATUS), 0xFF);
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, 0x00,
                                   KeepAllBut(CR4A0_MASTER_INTERRUPT));
    }
    // The view's present family is passed in so that an id without one keeps it through the
    // assignment below.
    CHIP_ENGINE_SETUP s = ChipEngineSetup(id, view->ChipFamily, view->PollingMode != 0);
    view->ChipFamily = s.ChipFamily;
    view->ChipFamilyGroup = s.ChipFamilyGroup;
    view->InterruptMask = s.InterruptMask;
    // Copies only the words the chip has; the rest of the view's array keeps its contents.
    for (int i = 0; i < s.WordCount; ++i)
        view->EngineInitWords[i] = s.EngineInitWords[i];
    // Polling is only ever switched on here, so a polling configuration chosen earlier survives on
    // chips that could use interrupts.
    if (s.PollingDevice)
        view->PollingMode = 1;
}

// Gives the flags and the revision to be written back. The revision starts as rev and stays so
// unless a branch replaces it; the branches test rev itself, so replacing it does not affect the
// flags.
VIEW_FLAGS_RESULT ComputeViewFlags(USHORT id, ULONG rev, USHORT subsystemId, USHORT subsystemVendorId, BOOLEAN cr37Flag,
                                   BOOLEAN simulatorMode) {
    VIEW_FLAGS_RESULT r{0, rev};
    ULONG& f = r.ViewFlags;
    const ULONG cr37 = cr37Flag ? 0x2000 : 0;
    const ULONG vendor10FC = subsystemVendorId == 0x10FC ? 0x80 : 0;
    // For revision 0, with neither the vendor nor the CR37 flag, the parts add up to 0x91C7F.
    if (In(id, 0x8E00, 0x8E03)) {
        if (rev == 0)
            f |= 0x37;
        if (rev == 1)
            f |= 0x8000;
        f |= 0x8 | 0x400 | 0x800 | 0x40 | vendor10FC | 0x1000 | cr37 | 0x10000 | 0x80000;
    } else if (id == 0x8E04 || id == 0x8E05) {
        // At revision 0, subsystem 0xA0A0 keeps 0 and gains the flags 0x4002, while any other
        // board is written back as revision 1.
        if (rev == 0) {
            if (subsystemId == 0xA0A0)
                f |= 0x2 | 0x4000;
            r.WrittenRevision = subsystemId == 0xA0A0 ? 0 : 1;
        }
        f |= vendor10FC | 0x1000 | 0x10000 | cr37 | 0x80000;
        if (id == 0x8E04)
            f |= 0x800;
    } else if (In(id, 0x8E10, 0x8E13)) {
        f |= 0x800 | 0x1000 | 0x10000 | 0x80000 | 0x400000 | 0x1000000;
        // Tests the revision passed in, although the one written back is always 0 for these ids.
        if (rev > 1)
            f |= 0x100000;
        r.WrittenRevision = 0;
    } else if (id == 0x8E20) {
        f |= 0x1000 | 0x10000;
        r.WrittenRevision = 0;
    } else if (id == 0x8E45 || In(id, 0x8E47, 0x8E4C) || id == 0x8E4F) {
        f |= 0x1000 | 0x10000 | 0x800 | 0x100000 | 0x1000000 | 0x80000;
        r.WrittenRevision = 0;
    } else if (id == 0x900F) {
        f |= 0x80 | 0x1000 | 0x10000 | 0x800 | 0x1000000 | 0x80000 | 0x4000000;
    } else if (simulatorMode) {
        f |= 0x40 | 0x80;
    }
    // Applies to listed ids too. An unlisted id in simulator mode ends with 0x40000C0, and without
    // it with no flags at all.
    if (simulatorMode)
        f |= 0x4000000;
    return r;
}

// Chip types other than the two tested here get class 0 and subclass 0.
void ComputeEngineClass(ULONG chipType, LONG chipFamily, ULONG* engineClass, UCHAR* engineSubclass) {
    *engineClass = 0;
    *engineSubclass = 0;
    if (chipType == CHIP_TYPE_SIMULATED_ENGINE) {
        *engineClass = 9;
        *engineSubclass = 70;
    } else if (chipType == CHIP_TYPE_GART_ENGINE) {
        // Within this chip type the family decides, so chipFamily must already be decoded: a BIOS
        // engine family gets class 9 with subclass 70 or 6, the others class 8 with subclass 4.
        if (IsBiosEngineFamily(chipFamily)) {
            *engineClass = 9;
            *engineSubclass = chipFamily == CHIP_FAMILY_FIRST_BIOS ? 70 : 6;
        } else {
            *engineClass = 8;
            *engineSubclass = 4;
        }
    }
}
