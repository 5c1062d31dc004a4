// Back-end initialisation of A, B and C: the built-in tables, the parameter block, register tables, mode records
// and timing rows copied out of the video ROM, the bank-select expansion of the register tables, and destruction.
//
// The ROM image is data from the adapter. Every read stays inside the image; a register-table chain, mode-record
// list or timing group that runs past the end, a list without its end marker, a size index outside the
// resolution list, or tables that do not fit the expansion buffer make the whole parameter block unusable: the
// initialisation frees what it built and works from the built-in tables, as it does without a ROM.
#include "miniport/cbios/cbios_rom.h"

#include <cstring>

#include "miniport/cbios/cbios_cea.h"
#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_tables.h"
#include "miniport/core/kernel_services.h"

namespace {

// Selects the built-in tables, the pairing of shared connectors, the CEA tables, the SR2A value
// for the 0x46 class and the device-word split. Everything else runs the same way for all three
// back ends.
enum class BACK_END { A, B, C };

// ---------------------------------------------------------------- the parameter area of the image
constexpr ULONG kSignatureAt = 0x30;
constexpr ULONG kVersionAt = 0x32;
constexpr ULONG kCapabilitiesAt = 0x35;
constexpr ULONG kSubsystemVendorAt = 0x40;
constexpr ULONG kSubsystemAt = 0x42;
constexpr ULONG kFeatureBytesAt = 0xBC;
constexpr ULONG kPanelByteAt = 0xC3;
constexpr ULONG kCrtByteAt = 0xC4;
constexpr ULONG kCrt2ByteAt = 0xC5;
constexpr ULONG kHdmi3ByteAt = 0xC6;
constexpr ULONG kDviByteAt = 0xC7;
constexpr ULONG kDvi2ByteAt = 0xC8;
constexpr ULONG kDvi3ByteAt = 0xC9;
// The word covers 0xC8 and 0xC9, the same two bytes that are read singly for DVI2 and DVI3. Which
// readings take place depends on the layout version and the data revision.
constexpr ULONG kOutputOptionsAt = 0xC8;
constexpr ULONG kMemoryClockAt = 0xCA;
constexpr ULONG kEngineClockAt = 0xCE;
constexpr ULONG kPllParametersAt = 0xD4;
// One 16-bit image offset per table, two bytes apart. An offset of 0 means that the ROM has no
// such table.
constexpr ULONG kRegTableOffsetsAt = 0xE6;
constexpr ULONG kModeRecordOffsetAt = 0xF6;
constexpr ULONG kTimingGroupOffsetAt = 0xF8;
constexpr ULONG kOutputFlagsWordAt = 0x104;
constexpr ULONG kOutputFlagsByteAt = 0x106;

constexpr UCHAR kNewLayoutVersion = 4;
constexpr UCHAR kOutputOptionsRevision = 0x20; // the options word is read above this data revision
constexpr UCHAR kHdmi3FromDvi3Revision = 0x24; // from this data revision HDMI3 shares DVI3's bus byte
// Used when the data revision is 0x20 or lower, where the word at 0xC8 is not read as options.
constexpr USHORT kDefaultOutputOptions = 0x0044;

// ---------------------------------------------------------------- register tables in the image
constexpr UCHAR kBlockClassMask = 0x0F;
// A block header packs the class in its low nibble and three flags above it. For example 0x71 is
// class 1 (SR), chained to a following block, with both a mask and a value byte, so each entry
// takes three bytes: index, mask, value.
constexpr UCHAR kBlockChained = 0x10;
constexpr UCHAR kBlockHasValue = 0x20;
constexpr UCHAR kBlockHasMask = 0x40;
// The ROM's class numbers as the register writer's classes.
constexpr UCHAR kRomClassMap[] = {CBIOS_CLASS_CR,           CBIOS_CLASS_SR,
                                  CBIOS_CLASS_GR,           CBIOS_CLASS_MISC,
                                  CBIOS_CLASS_AR,           CBIOS_CLASS_CR_IGA2,
                                  CBIOS_CLASS_SR_BANK2,     CBIOS_CLASS_CR_BANK8,
                                  CBIOS_CLASS_CR_BANK4,     CBIOS_IGA_CLASS_CR_OF_IGA,
                                  CBIOS_IGA_CLASS_SR_BANK2, CBIOS_CLASS_CR_BANK46};
// Twelve classes are mapped, so header nibbles 12 to 15 have no entry and must not be used as an
// index.
constexpr ULONG kRomClasses = sizeof kRomClassMap;
// The order in which the expanded tables follow each other in the one buffer.
constexpr ULONG kRelocationOrder[CBIOS_ROM_TABLES] = {0, 5, 3, 4, 1, 2};

// ---------------------------------------------------------------- mode records and timing groups
constexpr ULONG kModeRecordBytes = 12;
constexpr USHORT kModeListEnd = 0xFFFF;
// Three consecutive mode rows share one timing group, and the size of the first of them is copied
// into the group's rows.
constexpr ULONG kModesPerTimingGroup = 3;
constexpr ULONG kPackedTimingBytes = 24;

// Bank selects the expansion inserts around the banked classes.
constexpr CBIOS_REG_ENTRY kSelectBank4 = {CBIOS_CLASS_SR, 0xF1, SR_2A_BANK_SELECT, 0x04};
// The AND mask 0xF1 clears bits 1 to 3 of SR2A and keeps the rest, so the OR value sets the bank
// without disturbing the other bits.
constexpr CBIOS_REG_ENTRY kSelectBank8 = {CBIOS_CLASS_SR, 0xF1, SR_2A_BANK_SELECT, 0x08};
// 0x46 also uses bit 6, so the mask here is 0x81, which clears bits 1 to 6. With 0xF1 an old value
// in bits 4 to 6 would mix into the bank number.
constexpr CBIOS_REG_ENTRY kSelectBank46 = {CBIOS_CLASS_SR, 0x81, SR_2A_BANK_SELECT, 0x46};
constexpr CBIOS_REG_ENTRY kSelectBank6B = {CBIOS_CLASS_SR, 0xF1, SR_2A_BANK_SELECT, 0x06};
constexpr CBIOS_REG_ENTRY kResetBank = {CBIOS_CLASS_SR, 0xF1, SR_2A_BANK_SELECT, 0x00};

// Without a ROM block: the PCI device ids that carry a panel on boards the firmware did not start.
constexpr ULONG kPanelDeviceIds[] = {0x8E01, 0x8E03, 0x8E05};

// Bounded little-endian reads of the image; any read outside it clears `Ok`.
struct ROM_READER {
    const UCHAR* Image;
    ULONG Length;
    bool Ok = true;

    // `Ok` is sticky: after one failed check every later one fails too, and the reads return 0.
    // Callers can therefore do a run of reads and test once at the end. Comparing `Length - at`
    // with `bytes` avoids the overflow that `at + bytes` could have; with a length of 0x100, two
    // bytes at 0xFF leave 1 < 2 and fail.
    bool Has(ULONG at, ULONG bytes) {
        if (at > Length || Length - at < bytes) {
            Ok = false;
        }
        return Ok;
    }
    UCHAR U8(ULONG at) { return Has(at, 1) ? Image[at] : 0; }
    USHORT U16(ULONG at) { return Has(at, 2) ? static_cast<USHORT>(Image[at] | Image[at + 1] << 8) : 0; }
    // The top byte is widened to unsigned before its shift, because shifting a value of 0x80 or
    // more by 24 as an int would reach the sign bit.
    ULONG U32(ULONG at) {
        return Has(at, 4) ? static_cast<ULONG>(Image[at] | Image[at + 1] << 8 | Image[at + 2] << 16 |
                                               static_cast<ULONG>(Image[at + 3]) << 24)
                          : 0;
    }
};

// Returns zeroed, cached, contiguous memory below 4 GB, or null. The zero fill matters to the
// callers: a new parameter block starts with null pointers and zero counts, so it can be handed to
// FreeRomBlock at any stage of construction.
PVOID Allocate(CBIOS_CONTEXT* context, ULONG bytes) {
    PHYSICAL_ADDRESS low{}, high{}, boundary{};
    high.QuadPart = 0xFFFFFFFF;
    PVOID block = AllocateContiguousMemory(context->pCallingView, bytes, low, high, boundary, MmCached);
    if (block) {
        std::memset(block, 0, bytes);
    }
    return block;
}

// Ignores a null block or a zero size. The size has to be supplied again, so each owner keeps the
// count from which the allocated size can be recomputed.
void Free(CBIOS_CONTEXT* context, const void* block, ULONG bytes) {
    if (block && bytes) {
        FreeContiguousMemory(context->pCallingView, const_cast<void*>(block), bytes, MmCached);
    }
}

// Frees everything a parameter block owns, then the block.
void FreeRomBlock(CBIOS_CONTEXT* context, CBIOS_ROM_PARAMS* block) {
    // Works on a partly built block as well, since members not reached yet are null and are
    // skipped.
    if (!block) {
        return;
    }
    // Once the tables are expanded, RegTables points into the one buffer and the entries must not
    // be freed singly. Before that each table is its own allocation.
    if (block->ExpandedTables) {
        Free(context, block->ExpandedTables, CBIOS_EXPANDED_TABLE_BYTES);
    } else {
        for (ULONG t = 0; t < CBIOS_ROM_TABLES; ++t) {
            Free(context, block->RegTables[t], block->RegTableCounts[t] * sizeof(CBIOS_REG_ENTRY));
        }
    }
    Free(context, block->SideBytes, block->ModeCount * CBIOS_ROM_SIDE_BYTES);
    Free(context, block->ModeRows, block->ModeCount * sizeof(CBIOS_MODE_ENTRY));
    Free(context, block->TimingRows, block->TimingCount * sizeof(CBIOS_TIMING_ENTRY));
    Free(context, block, sizeof(CBIOS_ROM_PARAMS));
}

// One ROM register table: a chain of blocks, each a header, a count and that many entries. False when the chain
// leaves the image, holds more entries than the expansion buffer, or cannot be allocated.
bool DecodeRegTable(CBIOS_CONTEXT* context, ROM_READER& rom, USHORT offset, CBIOS_REG_ENTRY** table, ULONG* count) {
    *table = nullptr;
    *count = 0;
    // Both outputs are already cleared, so on this and the failing paths the block holds a null
    // table with a count of 0 and there is nothing to free.
    if (offset == 0) {
        return true; // the ROM has no such table
    }
    // First walk: the number of entries.
    ULONG total = 0;
    for (ULONG at = offset;;) {
        // A header or count outside the image reads as 0 and clears `Ok`, so the Has call below
        // fails even though it then asks for zero bytes. No separate check of the two header bytes
        // is needed.
        const UCHAR header = rom.U8(at);
        const UCHAR n = rom.U8(at + 1);
        // An entry is always an index byte, followed by an optional mask byte and then an optional
        // value byte, giving one to three bytes.
        const ULONG entryBytes = 1 + ((header & kBlockHasMask) ? 1 : 0) + ((header & kBlockHasValue) ? 1 : 0);
        at += 2;
        if (!rom.Has(at, n * entryBytes)) {
            return false;
        }
        at += n * entryBytes;
        total += n;
        // Bounds the allocation below. A chain of empty blocks never reaches this limit, but each
        // block advances by two bytes, so the walk still ends at the end of the image.
        if (total > CBIOS_EXPANDED_TABLE_ENTRIES) {
            return false;
        }
        if (!(header & kBlockChained)) {
            break;
        }
    }
    if (total == 0) {
        return true;
    }
    // The table is allocated at its exact size, which is why the chain is walked twice.
    auto* entries = static_cast<CBIOS_REG_ENTRY*>(Allocate(context, total * sizeof(CBIOS_REG_ENTRY)));
    if (!entries) {
        return false;
    }
    // Second walk: the entries, each class the block's (a class beyond the map keeps the previous block's).
    UCHAR regClass = CBIOS_CLASS_CR;
    ULONG written = 0;
    for (ULONG at = offset;;) {
        const UCHAR header = rom.U8(at);
        const UCHAR n = rom.U8(at + 1);
        at += 2;
        // The first walk has proved that every byte read here is inside the image. Decoding starts
        // with the CR class, so an unmapped class in the very first block yields CR entries.
        if ((header & kBlockClassMask) < kRomClasses) {
            regClass = kRomClassMap[header & kBlockClassMask];
        }
        for (UCHAR i = 0; i < n; ++i) {
            CBIOS_REG_ENTRY& e = entries[written++];
            e.Class = regClass;
            e.Index = rom.U8(at++);
            // The ROM mask names the bits to change, while AndMask names the bits to keep, hence
            // the inversion: a ROM mask of 0x0E becomes 0xF1. Without a mask byte AndMask is 0 and
            // the whole register is replaced.
            e.AndMask = (header & kBlockHasMask) ? static_cast<UCHAR>(~rom.U8(at++)) : 0;
            e.OrValue = (header & kBlockHasValue) ? rom.U8(at++) : 0;
        }
        if (!(header & kBlockChained)) {
            break;
        }
    }
    *table = entries;
    *count = total;
    return true;
}

// The mode-record list: 12-byte records up to the one whose first word is 0xFFFF.
bool DecodeModeRecords(CBIOS_CONTEXT* context, ROM_READER& rom, CBIOS_ROM_PARAMS* block) {
    const USHORT offset = block->ModeRecordOffset;
    // With no list ModeCount stays 0. DecodeTimingGroups then finds no groups either, and the
    // initialisation keeps both built-in tables.
    if (offset == 0) {
        return true;
    }
    ULONG count = 0;
    for (ULONG at = offset;; at += kModeRecordBytes, ++count) {
        // Only the marker word is required here, because the end marker may be the last two bytes
        // of the image. A list without a marker fails here or at the full-record check once it
        // reaches the end.
        if (!rom.Has(at, 2)) {
            return false;
        }
        if (rom.U16(at) == kModeListEnd) {
            break;
        }
        // The order of the tests matters: the whole record must be inside the image before its
        // size index at +8 and side-byte offset at +10 are used. The copying pass relies on these
        // checks and repeats none of them.
        if (!rom.Has(at, kModeRecordBytes) || rom.U8(at + 8) >= CBIOS_RESOLUTION_COUNT ||
            !rom.Has(rom.U16(at + 10), CBIOS_ROM_SIDE_BYTES)) {
            return false;
        }
    }
    if (count == 0) {
        return true;
    }
    block->ModeRows = static_cast<CBIOS_MODE_ENTRY*>(Allocate(context, count * sizeof(CBIOS_MODE_ENTRY)));
    block->SideBytes = static_cast<UCHAR*>(Allocate(context, count * CBIOS_ROM_SIDE_BYTES));
    // Set before the null test, because FreeRomBlock computes both sizes from ModeCount. If just
    // one of the two allocations succeeded, it is still released with its correct size.
    block->ModeCount = count;
    if (!block->ModeRows || !block->SideBytes) {
        return false;
    }
    for (ULONG i = 0; i < count; ++i) {
        const ULONG at = offset + i * kModeRecordBytes;
        CBIOS_MODE_ENTRY& row = block->ModeRows[i];
        const CBIOS_RESOLUTION& size = kCbiosResolutions[rom.U8(at + 8)];
        row.Width = size.Width;
        row.Height = size.Height;
        row.VbeMode = rom.U16(at);
        row.ModeNumber = rom.U8(at + 2);
        row.BytesPerLine = rom.U16(at + 3);
        row.BitsPerPixel = rom.U8(at + 5);
        row.BitsPerPixel2 = row.BitsPerPixel;
        row.Flags = rom.U8(at + 6);
        row.ModeClass = rom.U8(at + 7);
        row.SizeIndex = rom.U8(at + 8);
        row.Refresh = rom.U8(at + 9);
        UCHAR* side = block->SideBytes + i * CBIOS_ROM_SIDE_BYTES;
        // Copies straight from the image without the reader; the range was checked in the counting
        // pass.
        std::memcpy(side, rom.Image + rom.U16(at + 10), CBIOS_ROM_SIDE_BYTES);
        // Points into SideBytes, so that array must live as long as the mode rows. FreeRomBlock
        // releases both together.
        row.FifoRecord = side;
    }
    return rom.Ok;
}

// The timing groups: group g belongs to mode row 3g and holds a count and that many 24-byte rows.
bool DecodeTimingGroups(CBIOS_CONTEXT* context, ROM_READER& rom, CBIOS_ROM_PARAMS* block) {
    const USHORT offset = block->TimingGroupOffset;
    // Needs the mode rows, so DecodeModeRecords must have run first. Rows left over after the
    // division have no group of their own: ten modes give three groups, taken from rows 0, 3 and
    // 6.
    const ULONG groups = block->ModeCount / kModesPerTimingGroup;
    if (offset == 0 || groups == 0) {
        return true;
    }
    ULONG total = 0;
    for (ULONG g = 0; g < groups; ++g) {
        // The list is an array of 16-bit image offsets, one per group. An offset outside the image
        // reads as 0 and clears `Ok`, which makes the range check below fail.
        const USHORT group = rom.U16(offset + 2 * g);
        const UCHAR n = rom.U8(group);
        if (!rom.Has(group + 1u, n * kPackedTimingBytes)) {
            return false;
        }
        total += n;
        // Groups may share rows, so the count is bounded by what the image can hold, not by the groups: a
        // list of many groups naming one large group would otherwise ask for megabytes of rows.
        if (!rom.Ok || total > rom.Length / kPackedTimingBytes) {
            return false;
        }
    }
    // All groups may be empty. TimingCount then stays 0 and the built-in timings remain in use,
    // even when the ROM supplies the modes.
    if (total == 0) {
        return true;
    }
    block->TimingRows = static_cast<CBIOS_TIMING_ENTRY*>(Allocate(context, total * sizeof(CBIOS_TIMING_ENTRY)));
    if (!block->TimingRows) {
        return false;
    }
    // Set after the null test, so a failed allocation leaves a null pointer with a count of 0.
    block->TimingCount = total;
    ULONG written = 0;
    for (ULONG g = 0; g < groups; ++g) {
        const USHORT group = rom.U16(offset + 2 * g);
        const UCHAR n = rom.U8(group);
        const CBIOS_MODE_ENTRY& mode = block->ModeRows[kModesPerTimingGroup * g];
        for (UCHAR j = 0; j < n; ++j) {
            const ULONG at = group + 1u + kPackedTimingBytes * j;
            CBIOS_TIMING_ENTRY& row = block->TimingRows[written++];
            // The packed row carries no size of its own; width and height come from the group's
            // first mode row.
            row.Width = mode.Width;
            row.Height = mode.Height;
            row.Refresh = rom.U8(at);
            // The fields are packed without padding, so words fall on odd offsets such as +1, +11
            // and +21. Reading them byte by byte avoids both unaligned access and any dependence
            // on the compiler's structure layout.
            row.PixelClock = rom.U16(at + 1);
            row.Flags = rom.U8(at + 3);
            row.HTotal = rom.U16(at + 4);
            row.HDisplayEnd = rom.U16(at + 6);
            row.HBlankStart = rom.U16(at + 8);
            row.HBlankEnd = rom.U8(at + 10);
            row.HSyncStart = rom.U16(at + 11);
            row.HSyncEnd = rom.U8(at + 13);
            row.VTotal = rom.U16(at + 14);
            row.VDisplayEnd = rom.U16(at + 16);
            row.VBlankStart = rom.U16(at + 18);
            row.VBlankEnd = rom.U8(at + 20);
            row.VSyncStart = rom.U16(at + 21);
            row.VSyncEnd = rom.U8(at + 23);
        }
    }
    return rom.Ok;
}

// The per-output bytes and the output flags. Back-end A makes each pair of outputs that share a connector agree.
void ReadOutputs(ROM_READER& rom, CBIOS_ROM_PARAMS* block, BACK_END backEnd) {
    // LayoutVersion must already be stored in the block. Older layouts supply just the flags byte,
    // and the output bytes keep the zeros of the allocation.
    const bool newLayout = block->LayoutVersion >= kNewLayoutVersion;
    if (!newLayout) {
        block->OutputFlags = rom.U8(kOutputFlagsByteAt);
        return;
    }
    UCHAR* bytes = block->OutputBytes;
    bytes[CBIOS_OUTPUT_PANEL] = rom.U8(kPanelByteAt);
    bytes[CBIOS_OUTPUT_CRT] = rom.U8(kCrtByteAt);
    bytes[CBIOS_OUTPUT_CRT2] = rom.U8(kCrt2ByteAt);
    bytes[CBIOS_OUTPUT_DVI] = rom.U8(kDviByteAt);
    bytes[CBIOS_OUTPUT_DVI2] = rom.U8(kDvi2ByteAt);
    bytes[CBIOS_OUTPUT_DVI3] = rom.U8(kDvi3ByteAt);
    block->OutputFlags = rom.U16(kOutputFlagsWordAt);
    if (backEnd != BACK_END::A) {
        return;
    }
    bytes[CBIOS_OUTPUT_HDMI3] =
        block->DataRevision() >= kHdmi3FromDvi3Revision ? rom.U8(kDvi3ByteAt) : rom.U8(kHdmi3ByteAt);
    struct PAIR {
        USHORT First;
        CBIOS_OUTPUT_BYTE FirstByte;
        USHORT Second;
        CBIOS_OUTPUT_BYTE SecondByte;
    };
    constexpr PAIR kPairs[] = {
        {CBIOS_DEV_HDMI1, CBIOS_OUTPUT_HDMI1, CBIOS_DEV_DVI, CBIOS_OUTPUT_DVI},
        {CBIOS_DEV_HDMI2, CBIOS_OUTPUT_HDMI2, CBIOS_DEV_DVI2, CBIOS_OUTPUT_DVI2},
        {CBIOS_DEV_HDMI3, CBIOS_OUTPUT_HDMI3, CBIOS_DEV_DVI3, CBIOS_OUTPUT_DVI3},
        {CBIOS_DEV_HDMI4, CBIOS_OUTPUT_HDMI4, 0x0800, CBIOS_OUTPUT_0800},
    };
    // The first output of a pair takes precedence when both flags are set, and its byte replaces
    // the second's. If only the DVI2 flag is set, HDMI2 receives DVI2's byte and both flags end up
    // set. A pair with neither flag is left as it is.
    for (const PAIR& p : kPairs) {
        if (block->OutputFlags & p.First) {
            bytes[p.SecondByte] = bytes[p.FirstByte];
        } else if (block->OutputFlags & p.Second) {
            bytes[p.FirstByte] = bytes[p.SecondByte];
        } else {
            continue;
        }
        block->OutputFlags = static_cast<USHORT>(block->OutputFlags | p.First | p.Second);
    }
}

// Builds the parameter block from a signed image; null when the image has none or it is unusable.
CBIOS_ROM_PARAMS* BuildRomBlock(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* ref, BACK_END backEnd) {
    if (!ref || !ref->Image) {
        return nullptr;
    }
    ROM_READER rom{ref->Image, ref->Length};
    // `Ok` is tested as well as the value, so an image too short to hold the signature is rejected
    // whatever the reader returned for it.
    if (rom.U16(kSignatureAt) != CBIOS_ROM_SIGNATURE || !rom.Ok) {
        return nullptr;
    }
    auto* block = static_cast<CBIOS_ROM_PARAMS*>(Allocate(context, sizeof(CBIOS_ROM_PARAMS)));
    if (!block) {
        return nullptr;
    }
    // The block keeps the caller's pointer and not a copy. FreeRomBlock does not release the
    // image.
    block->Image = ref->Image;
    block->LayoutVersion = rom.U8(kVersionAt);
    block->Capabilities = rom.U32(kCapabilitiesAt);
    block->SubsystemVendorId = rom.U16(kSubsystemVendorAt);
    block->SubsystemId = rom.U16(kSubsystemAt);
    for (ULONG i = 0; i < 4; ++i) {
        block->FeatureBytes[i] = rom.U8(kFeatureBytesAt + i);
    }
    block->OutputOptions =
        block->DataRevision() > kOutputOptionsRevision ? rom.U16(kOutputOptionsAt) : kDefaultOutputOptions;
    ReadOutputs(rom, block, backEnd);
    block->MemoryClock = rom.U32(kMemoryClockAt);
    block->EngineClock = rom.U32(kEngineClockAt);
    for (ULONG i = 0; i < 3; ++i) {
        block->PllParameters[i] = rom.U32(kPllParametersAt + 4 * i);
    }
    for (ULONG t = 0; t < CBIOS_ROM_TABLES; ++t) {
        block->RegTableOffsets[t] = rom.U16(kRegTableOffsetsAt + 2 * t);
    }
    block->ModeRecordOffset = rom.U16(kModeRecordOffsetAt);
    block->TimingGroupOffset = rom.U16(kTimingGroupOffsetAt);
    // One test covers all the fixed-offset reads above, thanks to the sticky flag. If any of them
    // left the image, no table is decoded and the block is discarded below.
    bool usable = rom.Ok;
    for (ULONG t = 0; usable && t < CBIOS_ROM_TABLES; ++t) {
        usable =
            DecodeRegTable(context, rom, block->RegTableOffsets[t], &block->RegTables[t], &block->RegTableCounts[t]);
    }
    // The short circuit keeps the order: timing groups are decoded only after the mode rows they
    // refer to exist.
    usable = usable && DecodeModeRecords(context, rom, block) && DecodeTimingGroups(context, rom, block);
    // The six tables, expanded, one after the other in one buffer.
    CBIOS_REG_ENTRY* buffer = nullptr;
    if (usable) {
        buffer = static_cast<CBIOS_REG_ENTRY*>(Allocate(context, CBIOS_EXPANDED_TABLE_BYTES));
        usable = buffer != nullptr;
    }
    CBIOS_REG_ENTRY* expanded[CBIOS_ROM_TABLES] = {};
    ULONG expandedCount[CBIOS_ROM_TABLES] = {};
    ULONG used = 0;
    for (ULONG k = 0; usable && k < CBIOS_ROM_TABLES; ++k) {
        const ULONG t = kRelocationOrder[k];
        // Each table gets the space left by those before it. Expansion can enlarge a table, so six
        // tables that passed the decoder's limit one by one can still overflow here.
        const ULONG n = CbiosExpandBankedRegTable(block->RegTables[t], block->RegTableCounts[t], buffer + used,
                                                  CBIOS_EXPANDED_TABLE_ENTRIES - used, backEnd == BACK_END::B);
        if (n == CBIOS_EXPAND_OVERFLOW) {
            usable = false;
            break;
        }
        // An empty table gets a pointer that is not null together with a count of 0, so users have
        // to go by the count.
        expanded[t] = buffer + used;
        expandedCount[t] = n;
        used += n;
    }
    if (!usable) {
        // The buffer is not yet recorded in the block, so it is freed separately, and FreeRomBlock
        // still sees the tables as single allocations.
        Free(context, buffer, CBIOS_EXPANDED_TABLE_BYTES);
        FreeRomBlock(context, block);
        return nullptr;
    }
    for (ULONG t = 0; t < CBIOS_ROM_TABLES; ++t) {
        // The unexpanded table must be freed with its old count, before the pointer and count are
        // overwritten.
        Free(context, block->RegTables[t], block->RegTableCounts[t] * sizeof(CBIOS_REG_ENTRY));
        block->RegTables[t] = expanded[t];
        block->RegTableCounts[t] = expandedCount[t];
    }
    // Setting this hands the buffer to the block and switches FreeRomBlock from freeing table by
    // table to freeing the buffer once.
    block->ExpandedTables = buffer;
    return block;
}

// Installs the built-in tables first and then overrides them with whatever the ROM supplies, so an
// unusable ROM needs no special handling. FALSE is returned only when the copied register table
// cannot be allocated. The posted flag, the PCI device id and the register generation are read
// here, so the context must hold them beforehand.
BOOLEAN InitWith(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom, BACK_END backEnd) {
    const CBIOS_STATIC_TABLES& tables = backEnd == BACK_END::A   ? g_CbiosTablesA
                                        : backEnd == BACK_END::B ? g_CbiosTablesB
                                                                 : g_CbiosTablesC;
    context->pModeTable = tables.Modes;
    context->ulModeCount = tables.ModeCount;
    context->pTimingTable = tables.Timings;
    context->ulTimingCount = tables.TimingCount;
    context->pPalette = tables.Palette;
    // Only back-end A has HDMI ports and so the CEA format and timing tables; the others name none.
    const bool hdmi = backEnd == BACK_END::A;
    context->ulCeaCount = hdmi ? CBIOS_CEA_FORMAT_COUNT : 0;
    context->pCeaTimingTable = hdmi ? CbiosCeaTimingTable() : nullptr;
    context->pCeaFormatTable = hdmi ? CbiosCeaFormatTable() : nullptr;

    CBIOS_ROM_PARAMS* block = BuildRomBlock(context, rom, backEnd);
    context->pRomParams = block;
    if (block) {
        context->bNoPanel = block->NoPanel() ? 1 : 0;
        // A ROM with its own modes and timings replaces the built-in rows.
        if (block->ModeCount) {
            // The rows now belong to the parameter block, so these pointers must be replaced or
            // cleared whenever the block is freed.
            context->pModeTable = block->ModeRows;
            context->ulModeCount = block->ModeCount;
        }
        if (block->TimingCount) {
            context->pTimingTable = block->TimingRows;
            context->ulTimingCount = block->TimingCount;
        }
    } else if (!context->bPostedByFirmware) {
        // Applies to a board with neither a usable ROM nor firmware start-up: no panel is assumed
        // unless the device id is listed. If the firmware did start the board, bNoPanel keeps its
        // previous value.
        context->bNoPanel = 1;
        for (ULONG id : kPanelDeviceIds) {
            if (context->ulPciDeviceId == id) {
                context->bNoPanel = 0;
            }
        }
    }

    ULONG slot8Count = 0;
    const CBIOS_REG_ENTRY* slot8 = CbiosStaticRegTable(CBIOS_STATIC_SLOT_COPY, 0, &slot8Count);
    auto* copy = static_cast<CBIOS_REG_ENTRY*>(Allocate(context, CBIOS_SLOT8_BYTES));
    if (!copy) {
        // The mode and timing pointers may refer to the block being freed, so they go back to the
        // built-in rows. The ROM register tables are not published until after this point and need
        // no undoing.
        FreeRomBlock(context, block);
        context->pRomParams = nullptr;
        context->pModeTable = tables.Modes;
        context->ulModeCount = tables.ModeCount;
        context->pTimingTable = tables.Timings;
        context->ulTimingCount = tables.TimingCount;
        return FALSE;
    }
    std::memcpy(copy, slot8, CBIOS_SLOT8_BYTES);
    // The context owns this copy, and CbiosDestroy frees it. The count is stored under its own
    // slot constant, separate from the pointer's.
    context->pStaticRegTable[CBIOS_STATIC_SLOT_COPY] = copy;
    context->ulStaticRegCount[CBIOS_STATIC_SLOT_COPY_COUNT] = slot8Count;
    if (block) {
        for (ULONG t = 0; t < CBIOS_ROM_TABLES; ++t) {
            context->pRomRegTable[t] = block->RegTables[t];
            context->ulRomRegCount[t] = block->RegTableCounts[t];
        }
        // The ROM set shares the same allocation as the static set, so it must be freed once only.
        context->pRomRegTable[CBIOS_STATIC_SLOT_COPY] = copy;
        context->ulRomRegCount[CBIOS_STATIC_SLOT_COPY_COUNT] = slot8Count;
    }
    for (ULONG slot = 0; slot < CBIOS_ROM_TABLES; ++slot) {
        context->pStaticRegTable[slot] =
            CbiosStaticRegTable(slot, context->bRegisterGeneration, &context->ulStaticRegCount[slot]);
    }

    context->wIgaDevices[0] = 0;
    context->wIgaDevices[1] = 0;
    // The device word is used only when the firmware started the board; otherwise both display
    // controllers begin with no devices. The split yields bytes, so it contributes only the low
    // eight device bits.
    if (context->bPostedByFirmware) {
        UCHAR devices[2] = {0, 0};
        if (backEnd == BACK_END::B) {
            CbiosSplitDeviceWord_B(context, devices);
        } else {
            CbiosSplitDeviceWord(context, devices);
        }
        context->wIgaDevices[0] = static_cast<USHORT>(context->wIgaDevices[0] | devices[0]);
        context->wIgaDevices[1] = static_cast<USHORT>(context->wIgaDevices[1] | devices[1]);
    }
    context->ulIgaModeRow[0] = 0;
    context->ulIgaModeRow[1] = 0;
    if (backEnd == BACK_END::A) {
        for (int i = 0; i < CBIOS_SINK_RECORDS; ++i) {
            if (i != CBIOS_SINK_SPARE) {
                context->Sinks[i].Format = CBIOS_HDMI_DEFAULT_FORMAT;
                context->Sinks[i].Signal = CBIOS_HDMI_DEFAULT_SIGNAL;
            }
        }
    }
    return TRUE;
}

// Releases what InitWith attached, but not the context itself, and always returns 0. A second call
// does nothing further, because the block and copy pointers are cleared after they are freed.
ULONG DestroyWith(CBIOS_CONTEXT* context) {
    if (!context) {
        return 0;
    }
    CBIOS_ROM_PARAMS* block = context->pRomParams;
    if (block) {
        // The comparison has to come before the free, while the block's row pointers can still be
        // read. Pointers to built-in rows do not match and are left in place.
        const bool romModes = context->pModeTable == block->ModeRows;
        const bool romTimings = context->pTimingTable == block->TimingRows;
        FreeRomBlock(context, block);
        context->pRomParams = nullptr;
        if (romModes) {
            context->pModeTable = nullptr;
            context->ulModeCount = 0;
        }
        if (romTimings) {
            context->pTimingTable = nullptr;
            context->ulTimingCount = 0;
        }
        for (ULONG t = 0; t < CBIOS_ROM_TABLES; ++t) {
            context->pRomRegTable[t] = nullptr;
            context->ulRomRegCount[t] = 0;
        }
    }
    // One free serves both slots cleared below, since they hold the same pointer.
    Free(context, context->pStaticRegTable[CBIOS_STATIC_SLOT_COPY], CBIOS_SLOT8_BYTES);
    context->pStaticRegTable[CBIOS_STATIC_SLOT_COPY] = nullptr;
    context->pRomRegTable[CBIOS_STATIC_SLOT_COPY] = nullptr;
    context->ulStaticRegCount[CBIOS_STATIC_SLOT_COPY_COUNT] = 0;
    context->ulRomRegCount[CBIOS_STATIC_SLOT_COPY_COUNT] = 0;
    return 0;
}

} // namespace

// Replaces the banked CR classes by plain CR entries with SR2A writes around each run. Two BANK4
// entries followed by a CR entry become select, CR, CR, reset, CR. At most one write is inserted
// per entry plus a final reset, so n entries give at most 2n + 1. A null input gives 0.
ULONG CbiosExpandBankedRegTable(const CBIOS_REG_ENTRY* in, ULONG count, CBIOS_REG_ENTRY* out, ULONG capacity,
                                bool backEndB) {
    ULONG written = 0;
    auto put = [&](const CBIOS_REG_ENTRY& e) {
        if (written < capacity) {
            out[written] = e;
        }
        // Counts entries that do not fit without storing them, so the overflow shows in the total
        // at the end and nothing is written past the capacity.
        ++written;
    };
    auto banked = [](UCHAR c) {
        return c == CBIOS_CLASS_CR_BANK8 || c == CBIOS_CLASS_CR_BANK4 || c == CBIOS_CLASS_CR_BANK46;
    };
    UCHAR previous = CBIOS_CLASS_CR;
    for (ULONG i = 0; in && i < count; ++i) {
        CBIOS_REG_ENTRY e = in[i];
        // Runs of one class need a single select. Going straight from one bank to another emits
        // just the new select; the reset is inserted only when a plain class follows a banked one.
        if (e.Class != previous) {
            if (e.Class == CBIOS_CLASS_CR_BANK4) {
                put(kSelectBank4);
            } else if (e.Class == CBIOS_CLASS_CR_BANK8) {
                put(kSelectBank8);
            } else if (e.Class == CBIOS_CLASS_CR_BANK46) {
                put(backEndB ? kSelectBank6B : kSelectBank46);
            } else if (banked(previous)) {
                put(kResetBank);
            }
        }
        // Must record the class before it is rewritten to CR below. Otherwise each banked entry
        // would look like a change of class and get its own select.
        previous = e.Class;
        if (banked(e.Class)) {
            e.Class = CBIOS_CLASS_CR;
        }
        put(e);
    }
    // Closes a run that reaches the end of the table, so the bank selection does not carry over
    // into later CR accesses.
    if (banked(previous)) {
        put(kResetBank);
    }
    return written > capacity ? CBIOS_EXPAND_OVERFLOW : written;
}

BOOLEAN CbiosInitContext(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom) {
    return InitWith(context, rom, BACK_END::A);
}

// Differs from C in its built-in tables, in selecting 0x06 instead of 0x46 for the 0x46 class, and
// in using the _B device-word split.
BOOLEAN CbiosInitContext_B(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom) {
    return InitWith(context, rom, BACK_END::B);
}

BOOLEAN CbiosInitContext_C(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom) {
    return InitWith(context, rom, BACK_END::C);
}

ULONG CbiosDestroy(CBIOS_CONTEXT* context) {
    return DestroyWith(context);
}

// Shares the teardown with CbiosDestroy, because what has to be freed is recorded in the context
// and the block and does not depend on the back end.
ULONG CbiosDestroy_B(CBIOS_CONTEXT* context) {
    return DestroyWith(context);
}
