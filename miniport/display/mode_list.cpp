// The view's mode list: built once at start from the emulated BIOS's mode table, one entry per resolution,
// depth, pixel format and refresh rate; the lookup of an entry by mode request; and the two maps between packed
// resolutions and the resolution index of refresh tables and device limits.
#include <cstring>
#include <initializer_list>

#include "miniport/core/chip_behaviour_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace {

constexpr ULONG kModePoolTag = 0x7A54;
// A shared failure answer: the gate ran a call but AX did not report success, a request matched no
// entry, no list could be made, or a configuration failed. A caller cannot tell these apart by the
// number.
constexpr ULONG kModeListBadAnswer = 87;
constexpr ULONG kNoMemory = 0xFFFFFFFF;

// BIOS functions and OEM subfunctions of the enumeration.
constexpr ULONG kModeListFnOem = 0x4F14;
constexpr ULONG kModeListOemNextMode = 0x0202;
constexpr ULONG kModeListOemModeInfo = 0x0302;
constexpr ULONG kModeListFnGetRefresh = 0x4F88;
// The new BIOS interface gives the refresh in hundredths of a hertz. The integer division drops
// the fraction, so 6000 becomes 60 and 5994 becomes 59.
constexpr ULONG kModeListRefreshUnitsPerHz = 100;

// Memory models of the mode information (ESI bits 16-23).
constexpr ULONG kModelPackedPixel = 4;
constexpr ULONG kModelDirectColour = 6;

// Refresh 1 marks the first pair of a mode; 0, 43 and 48 Hz are never listed.
constexpr USHORT kModeListModeStartMark = 1;
constexpr bool IsDroppedRefresh(ULONG hz) {
    return hz == 0 || hz == 43 || hz == 48;
}

// The first size of the pair array; it doubles when full.
constexpr ULONG kInitialPairCapacity = 430;

// Fixed members of every entry's mode information.
constexpr ULONG kXMillimeter = 320;
constexpr ULONG kYMillimeter = 240;
constexpr ULONG kAttributeColourGraphics = 3;
// NumberRedBits of the second (X8R8G8B8) entry of a 32-bit mode.
constexpr ULONG kX8R8G8B8RedBits = 16;

CBIOS_REG_PACKET ModeListPacket(ULONG function, ULONG subfunction = 0) {
    CBIOS_REG_PACKET p{};
    p.Eax = function;
    p.Ebx = subfunction;
    return p;
}

// The gate's result of a call, or 87 when the gate ran it and AX says it failed; 0 on success.
ULONG Outcome(ULONG gate, const CBIOS_REG_PACKET& p) {
    // A gate error takes precedence, because AX is worth testing only once the gate has run the
    // call.
    if (gate != 0)
        return gate;
    return (p.Eax & 0xFFFF) == CBIOS_SUCCESS ? 0 : kModeListBadAnswer;
}

struct MODE_INFO {
    ULONG BitsPerPixel;
    ULONG MemoryModel;
    ULONG Width;
    ULONG Height;
};

// 0x4F14/0x0302 for one mode: the gate's result, with the AX check in `outcome`.
ULONG QueryModeInfo(VIEW_EXTENSION* view, USHORT mode, MODE_INFO* info, ULONG* outcome) {
    CBIOS_REG_PACKET p = ModeListPacket(kModeListFnOem, kModeListOemModeInfo);
    p.Ecx = mode;
    const ULONG gate = CallCbios(view, &p);
    *outcome = Outcome(gate, p);
    // The caller's structure is written on success only. EDI carries the width in its high word
    // and the height in its low word, so 0x04000300 is 1024 by 768.
    if (*outcome == 0)
        *info = {p.Esi & 0xFF, (p.Esi >> 16) & 0xFF, p.Edi >> 16, p.Edi & 0xFFFF};
    // This is the gate's result alone: a call that ran but was refused by the BIOS returns 0 here
    // with 87 in outcome. Callers must therefore test outcome to learn whether info was filled.
    return gate;
}

// The next refresh of a mode: through 0x4F88 on a new-BIOS view, else through the device-data slot. FALSE when
// the call failed.
bool NextRefresh(VIEW_EXTENSION* view, USHORT mode, USHORT* cursor, ULONG* hz) {
    if (view->ViewFlags & VIEW_FLAG_NEW_CBIOS) {
        CBIOS_REG_PACKET p = ModeListPacket(kModeListFnGetRefresh);
        p.Ecx = mode;
        // The cursor goes in and comes back through EDX. The caller starts it at 0 and takes a
        // returned 0 as the end of the mode's refreshes.
        p.Edx = *cursor;
        if (Outcome(CallCbios(view, &p), p) != 0)
            return false;
        *hz = p.Ebx / kModeListRefreshUnitsPerHz;
        *cursor = static_cast<USHORT>(p.Edx);
        return true;
    }
    // On this path one array serves both directions: element 1 carries the cursor in and out, and
    // element 0 brings back the refresh, which is used as it is, without the division by 100.
    USHORT pair[2] = {0, *cursor};
    auto query =
        view->DisplayHwOps.pfnQueryCbiosDeviceData ? view->DisplayHwOps.pfnQueryCbiosDeviceData : QueryCbiosDeviceData;
    if (query(view, mode, pair) != 0)
        return false;
    *hz = pair[0];
    *cursor = pair[1];
    return true;
}

// Adds one pair, growing the array first when it is full. On failure the list still owns its old
// array with the count unchanged, so the caller can go on using or freeing it.
bool AppendPair(MODE_PAIR_LIST* list, USHORT mode, USHORT hz) {
    if (list->Count == list->Capacity) {
        // A list without an array starts at 430 pairs, and a full one goes to 860, then 1720.
        // Doubling keeps the number of copies small.
        const ULONG capacity = list->Capacity ? list->Capacity * 2 : kInitialPairCapacity;
        auto* grown =
            static_cast<USHORT(*)[2]>(AllocatePool(PagedPool, SIZE_T{capacity} * 2 * sizeof(USHORT), kModePoolTag));
        if (!grown)
            return false;
        if (list->Count)
            std::memcpy(grown, list->Pairs, SIZE_T{list->Count} * 2 * sizeof(USHORT));
        // The old array may go only after its pairs have been copied and the new allocation is
        // known to have succeeded.
        FreePool(list->Pairs);
        list->Pairs = grown;
        list->Capacity = capacity;
    }
    list->Pairs[list->Count][0] = mode;
    list->Pairs[list->Count][1] = hz;
    ++list->Count;
    return true;
}

// The refresh of the first display controller at the time of the build.
ULONG BuildRefresh(VIEW_EXTENSION* view) {
    if (view->ViewFlags & VIEW_FLAG_NEW_CBIOS) {
        // The query fills the settings of both controllers, so a second structure has to be
        // supplied although its refresh is not used here.
        IGA_MODE_SETTING first{}, second{};
        QueryIgaModes(view, &first, &second);
        return first.Refresh;
    }
    auto get = view->DisplayHwOps.pfnGetRefreshRate ? view->DisplayHwOps.pfnGetRefreshRate : GetRefreshRate;
    return get(view, 1);
}

// The listed depths; others (8 bits among them) are passed over.
bool IsListedDepth(ULONG bpp) {
    return bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Builds the part of an entry that the refreshes of a mode have in common. Frequency and ModeIndex
// stay 0 for BuildModeList to set on each copy, and the depth is not checked here, so the caller
// must drop unlisted depths itself.
void FillEntry(VIEW_EXTENSION* view, USHORT mode, ULONG buildRefresh, const MODE_INFO& m, MODE_ENTRY* e) {
    *e = MODE_ENTRY{};
    e->Valid = 1;
    e->ModeNumber = mode;
    e->BuildRefresh = buildRefresh;
    VIDEO_MODE_INFORMATION& i = e->Info;
    i.Length = sizeof(VIDEO_MODE_INFORMATION);
    i.VisScreenWidth = m.Width;
    i.VisScreenHeight = m.Height;
    // Depth 15 needs its own case because 15 / 8 is 1 in integer arithmetic while such a pixel
    // takes two bytes. A width of 1024 gives 2048 bytes at 15 or 16 bits and 4096 at 32.
    i.ScreenStride = m.Width * (m.BitsPerPixel == 15 ? 2 : m.BitsPerPixel / 8);
    i.NumberOfPlanes = 1;
    i.BitsPerPlane = m.BitsPerPixel;
    i.XMillimeter = kXMillimeter;
    i.YMillimeter = kYMillimeter;
    // The counts are 8 even at 15 and 16 bits, so the masks below, not these counts, describe the
    // channels. BuildModeList later uses the red count to tell the two entries of a 32-bit mode
    // apart.
    i.NumberRedBits = i.NumberGreenBits = i.NumberBlueBits = 8;
    if (m.BitsPerPixel == 15) {
        i.RedMask = 0x7C00, i.GreenMask = 0x03E0, i.BlueMask = 0x001F;
    } else if (m.BitsPerPixel == 16) {
        i.RedMask = 0xF800, i.GreenMask = 0x07E0, i.BlueMask = 0x001F;
    } else {
        i.RedMask = 0xFF0000, i.GreenMask = 0x00FF00, i.BlueMask = 0x0000FF;
    }
    // The value 3 includes bit 0x2, which ApplyRefreshOverride requires before it applies a mode.
    i.AttributeFlags = kAttributeColourGraphics;
    i.DriverSpecificAttributeFlags = view->HwDeviceExtension->CbiosCapabilities;
}

struct RESOLUTION_INDEX {
    ULONG Index;
    ULONG Width;
    ULONG Height;
    bool Reversible; // IndexToResolution maps the index back
};
// Indexes and resolutions are each unique in this table, so the order of the rows does not affect
// either lookup. A row added with a repeated value would be hidden behind the earlier one.
constexpr RESOLUTION_INDEX kResolutionIndexes[] = {
    {5, 640, 480, true},    {6, 800, 600, true},     {7, 1024, 768, true},    {8, 1280, 960, true},
    {9, 1280, 1024, true},  {10, 1600, 1200, true},  {11, 1920, 1440, true},  {12, 2048, 1536, true},
    {14, 848, 480, true},   {16, 1280, 768, true},   {17, 1280, 800, true},   {18, 1360, 768, true},
    {19, 1366, 768, true},  {20, 1400, 1050, true},  {21, 1440, 900, true},   {22, 1680, 1050, true},
    {23, 1920, 1200, true}, {24, 624, 416, false},   {25, 672, 448, false},   {26, 720, 480, false},
    {27, 720, 540, false},  {28, 1104, 624, false},  {29, 1200, 672, false},  {30, 1280, 720, true},
    {31, 1648, 928, false}, {32, 1792, 1008, false}, {33, 1920, 1080, false},
};
// This is the index of 1024 by 768, so a caller of ResolutionToIndex cannot tell an unlisted
// resolution from that one.
constexpr ULONG kDefaultResolutionIndex = 7;

} // namespace

// Walks the BIOS's modes by cursor and, for each usable one, appends a start mark followed by its
// refreshes. A mode 5 with 60 and 75 Hz becomes (5,1), (5,60), (5,75). On failure the pairs
// gathered so far stay in the list, and BuildModeList still makes entries from them.
ULONG EnumerateCbiosModes(VIEW_EXTENSION* view, MODE_PAIR_LIST* list) {
    list->Count = 0;
    ULONG cursor = 0;
    // The limit ends the walk even if the BIOS never returns a cursor of 0. Reaching it counts as
    // success, like the normal end.
    for (ULONG asked = 0; asked < MODE_ENUMERATION_MAX_MODES; ++asked) {
        CBIOS_REG_PACKET p = ModeListPacket(kModeListFnOem, kModeListOemNextMode);
        p.Edx = cursor;
        ULONG gate = CallCbios(view, &p);
        if (Outcome(gate, p) != 0)
            return gate ? gate : kModeListBadAnswer;
        const auto mode = static_cast<USHORT>(p.Ecx);
        // A cursor of 0 means the mode just returned is the last one. It is tested at the bottom
        // of the loop so that this last mode is still handled.
        cursor = p.Edx & 0xFFFF;

        MODE_INFO info{};
        ULONG outcome = 0;
        gate = QueryModeInfo(view, mode, &info, &outcome);
        if (outcome != 0)
            return gate ? gate : kModeListBadAnswer;

        // Depth 8 passes this test, so such modes do enter the pair list; BuildModeList drops them
        // later through IsListedDepth.
        const bool listed =
            info.BitsPerPixel >= 8 && (info.MemoryModel == kModelPackedPixel || info.MemoryModel == kModelDirectColour);
        if (listed) {
            if (!AppendPair(list, mode, kModeListModeStartMark))
                return kNoMemory;
            USHORT refreshCursor = 0;
            for (ULONG answers = 0; answers < MODE_ENUMERATION_MAX_REFRESHES; ++answers) {
                ULONG hz = 0;
                // A failed refresh query ends this mode's refreshes without failing the
                // enumeration. A mode left with its start mark alone yields no entry.
                if (!NextRefresh(view, mode, &refreshCursor, &hz))
                    break;
                // A refresh of 1 would read as the mark of a mode's start; none is a real rate.
                if (!IsDroppedRefresh(hz) && hz != kModeListModeStartMark && hz <= 0xFFFF &&
                    !AppendPair(list, mode, static_cast<USHORT>(hz)))
                    return kNoMemory;
                // Tested after the append, so the refresh that came with the final cursor is kept.
                if (refreshCursor == 0)
                    break;
            }
        }
        if (cursor == 0)
            return 0;
    }
    return 0;
}

// Works in two passes: the pairs are gathered first, because their count sizes the entry list,
// then they are expanded into entries. The pair array is freed on each path that allocated it,
// while the list and the current entry pass to the view. A non-zero result can still come with a
// usable, shorter list.
ULONG BuildModeList(VIEW_EXTENSION* view) {
    // Cleared first so that after an early return FindModeIndex finds no entries, whatever
    // ModeList holds.
    view->ModeCount = 0;
    MODE_PAIR_LIST pairs{};
    pairs.Pairs = static_cast<USHORT(*)[2]>(
        AllocatePool(PagedPool, SIZE_T{kInitialPairCapacity} * 2 * sizeof(USHORT), kModePoolTag));
    if (!pairs.Pairs)
        return kNoMemory;
    pairs.Capacity = kInitialPairCapacity;

    ULONG result = EnumerateCbiosModes(view, &pairs);
    const ULONG buildRefresh = BuildRefresh(view);

    // Two entries at most per pair (a 32-bit mode is listed in both pixel formats).
    MODE_ENTRY* list = nullptr;
    // Twice the pair count is an upper bound: a start mark yields no entry, another pair yields
    // one, or two at 32 bits. The writes below rely on this and do not check the bound.
    if (pairs.Count > 0)
        list = static_cast<MODE_ENTRY*>(
            AllocatePool(PagedPool, SIZE_T{pairs.Count} * 2 * sizeof(MODE_ENTRY), kModePoolTag));
    auto* current =
        list ? static_cast<MODE_ENTRY*>(AllocatePool(PagedPool, sizeof(MODE_ENTRY), kModePoolTag)) : nullptr;
    // An empty pair list also ends here with 87, in place of the enumeration's own result.
    if (!list || !current) {
        FreePool(list);
        FreePool(pairs.Pairs);
        return kModeListBadAnswer;
    }
    *current = MODE_ENTRY{};

    ULONG count = 0;
    // The loop header does not advance the index. Either the skip of an unlisted mode or the inner
    // loop must do so.
    for (ULONG i = 0; i < pairs.Count;) {
        const USHORT mode = pairs.Pairs[i][0];
        MODE_INFO info{};
        ULONG outcome = 0;
        const ULONG gate = QueryModeInfo(view, mode, &info, &outcome);
        // A failed query stops the expansion, but the entries already made are still handed to the
        // view below.
        if (outcome != 0) {
            result = gate;
            break;
        }
        MODE_ENTRY entry;
        FillEntry(view, mode, buildRefresh, info, &entry);
        if (!IsListedDepth(info.BitsPerPixel) || info.Width == 0 || info.Height == 0) {
            // This moves on by a single pair, so an unlisted mode is queried again for each pair
            // it has.
            ++i;
            continue;
        }
        // Takes the run of neighbouring pairs with the same mode number, so one information query
        // serves all its refreshes. This relies on the enumeration appending a mode's pairs
        // together.
        for (; i < pairs.Count && pairs.Pairs[i][0] == mode; ++i) {
            if (pairs.Pairs[i][1] == kModeListModeStartMark)
                continue;
            entry.Info.Frequency = pairs.Pairs[i][1];
            // ModeIndex equals the entry's position in the list. A 32-bit mode with 60 and 75 Hz
            // that comes first fills positions 0 and 1 at 60 Hz, then 2 and 3 at 75 Hz.
            entry.Info.ModeIndex = count;
            list[count++] = entry;
            if (info.BitsPerPixel == 32) {
                list[count] = entry;
                list[count].Info.ModeIndex = count;
                list[count].Info.NumberRedBits = kX8R8G8B8RedBits;
                ++count;
            }
        }
    }
    FreePool(pairs.Pairs);
    view->ModeList = list;
    view->CurrentModeEntry = current;
    view->ModeCount = count;
    return result;
}

// Looks for an exact match of size, depth and refresh and answers -1 when there is none. The two
// entries of a 32-bit mode are equal in these fields, so the first of them is found.
LONG FindModeIndex(VIEW_EXTENSION* view, const MODE_REQUEST* request) {
    if (!view->ModeList)
        return -1;
    for (ULONG i = 0; i < view->ModeCount; ++i) {
        const VIDEO_MODE_INFORMATION& m = view->ModeList[i].Info;
        if (m.VisScreenWidth == request->Width && m.VisScreenHeight == request->Height &&
            m.NumberOfPlanes * m.BitsPerPlane == request->BitsPerPixel && m.Frequency == request->Refresh)
            return static_cast<LONG>(i);
    }
    return -1;
}

// Reports the BIOS mode behind the view's current request. The outputs are written only when TRUE
// is returned.
BOOLEAN QueryCurrentBiosMode(VIEW_EXTENSION* view, ULONG* width, ULONG* bitsPerPixel, USHORT* modeNumber) {
    const LONG index = FindModeIndex(view, &view->CurrentMode.Request);
    if (index < 0 || ULONG(index) >= view->ModeCount)
        return FALSE;
    const MODE_ENTRY& entry = view->ModeList[index];
    *width = view->CurrentMode.Request.Width;
    *bitsPerPixel = entry.Info.NumberOfPlanes * entry.Info.BitsPerPlane;
    *modeNumber = entry.ModeNumber;
    return TRUE;
}

// The width is in the high word and the height in the low word: 0x05000400 is 1280 by 1024 and
// gives index 9.
ULONG ResolutionToIndex(ULONG packedResolution) {
    for (const RESOLUTION_INDEX& r : kResolutionIndexes)
        if ((r.Width << 16 | r.Height) == packedResolution)
            return r.Index;
    return kDefaultResolutionIndex;
}

// The inverse of ResolutionToIndex for reversible rows only. 624 by 416 maps to 24, but 24 maps
// back to 0, the same answer as for an unknown index.
ULONG IndexToResolution(ULONG index) {
    for (const RESOLUTION_INDEX& r : kResolutionIndexes)
        if (r.Index == index && r.Reversible)
            return r.Width << 16 | r.Height;
    return 0;
}

// ---------------------------------------------------------------- programming a BIOS mode

namespace {

constexpr ULONG kModeListFnScanLine = 0x4F06;
constexpr ULONG kScanLineGet = 1;
constexpr ULONG kScanLineSet = 2;
constexpr ULONG kModeListFnSetMode = 0x4F02;
// Bit 15 of a VBE mode number asks the BIOS not to clear video memory, so mode 0x117 is sent as
// 0x8117.
constexpr ULONG kKeepVideoMemory = 0x8000;

// SR47 bits 0-1 select the display controller whose DAC the palette ports reach.
constexpr UCHAR kSr47DacSelect = 0x47;
constexpr UCHAR kSr47DacMask = 0x03;
constexpr UCHAR kModeListSr47SecondDac = 0x02;
constexpr USHORT kModeListDacReadIndexPort = 0x3C7;
constexpr USHORT kModeListDacWriteIndexPort = 0x3C8;
constexpr USHORT kModeListDacDataPort = 0x3C9;
constexpr ULONG kModeListPaletteEntries = 256;

// CR45 bit 0 and CR67 bits 2-3 survive a BIOS mode set.
constexpr UCHAR kCr45Kept = 0x01;
constexpr UCHAR kCr67Kept = 0x0C;

UCHAR ReadPort(HW_DEVICE_EXTENSION* hw, ULONG port) {
    return hw->PortIoOps.pfnReadPortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, port)));
}
void WritePort(HW_DEVICE_EXTENSION* hw, ULONG port, UCHAR value) {
    hw->PortIoOps.pfnWritePortUchar(static_cast<UCHAR*>(VgaRegisterAddress(hw, port)), value);
}
UCHAR ModeListReadSr(HW_DEVICE_EXTENSION* hw, UCHAR index) {
    // The data port reaches whichever register was indexed last, so the index has to be written
    // just before each access.
    WritePort(hw, VGA_PORT_SR_INDEX, index);
    return ReadPort(hw, VGA_PORT_SR_DATA);
}
void ModeListWriteSr(HW_DEVICE_EXTENSION* hw, UCHAR index, UCHAR value) {
    WritePort(hw, VGA_PORT_SR_INDEX, index);
    WritePort(hw, VGA_PORT_SR_DATA, value);
}

// Runs `access` with the palette ports on the view's display controller's DAC; SR47 is put back afterwards.
template <typename Access> void WithViewDac(VIEW_EXTENSION* view, Access access) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const UCHAR sr47 = ModeListReadSr(hw, kSr47DacSelect);
    // Only the two select bits change: 0x41 becomes 0x42. When the view is not on the second
    // controller, SR47 is left alone and the ports reach the DAC already selected.
    if (view->OnIga2 == 1)
        ModeListWriteSr(hw, kSr47DacSelect, static_cast<UCHAR>((sr47 & ~kSr47DacMask) | kModeListSr47SecondDac));
    access(hw);
    ModeListWriteSr(hw, kSr47DacSelect, sr47);
}

} // namespace

// Reads the state that the BIOS mode set would disturb, sets the mode, then writes that state
// back. The reads must all come before the set. The answer is 0 whether or not the BIOS accepted
// the mode.
ULONG SetVbeMode(VIEW_EXTENSION* view, ULONG modeNumber, ULONG keepScanLine) {
    // Only the low byte counts as the flag, so 0x100 does not keep the scan line.
    const bool keep = (keepScanLine & 0xFF) != 0;
    // Zero also stands for a length that could not be read, in which case the restore at the end
    // is skipped.
    ULONG scanLine = 0;
    if (keep) {
        CBIOS_REG_PACKET p = ModeListPacket(kModeListFnScanLine, kScanLineGet);
        if (Outcome(CallCbios(view, &p), p) == 0)
            scanLine = p.Ebx & 0xFFFF;
    }

    // The depth of the mode set before this one: an 8-bit mode keeps its palette across the BIOS's set.
    const bool palette = view->CurrentMode.Request.BitsPerPixel == 8;
    UCHAR saved[kModeListPaletteEntries][3] = {};
    if (palette)
        WithViewDac(view, [&](HW_DEVICE_EXTENSION* hw) {
            // The index is written once; the VGA DAC moves to the next entry by itself after three
            // component reads. The loop must therefore read exactly three bytes per entry, in
            // order.
            WritePort(hw, kModeListDacReadIndexPort, 0);
            for (auto& rgb : saved)
                for (UCHAR& component : rgb)
                    component = ReadPort(hw, kModeListDacDataPort);
        });

    // CR45 is read from the first controller and later written to both, whereas CR67 is kept
    // separately for each controller.
    const UCHAR cr45 = ReadIndexedRegister(view, REGISTER_CLASS_CR, CR_45_CURSOR_MODE) & kCr45Kept;
    const UCHAR cr67[2] = {
        static_cast<UCHAR>(ReadIndexedRegister(view, REGISTER_CLASS_CR, CR_67_COLOUR_DEPTH) & kCr67Kept),
        static_cast<UCHAR>(ReadIndexedRegister(view, REGISTER_CLASS_CR_IGA2, CR_67_COLOUR_DEPTH) & kCr67Kept)};

    CBIOS_REG_PACKET set = ModeListPacket(kModeListFnSetMode, (modeNumber & 0xFFFF) | kKeepVideoMemory);
    // After a failed set nothing is written back: the registers, palette and scan line stay as the
    // call left them.
    if (Outcome(CallCbios(view, &set), set) != 0)
        return 0;

    // Only the kept bits are put back; the rest of each register stays as the BIOS has just
    // programmed it.
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_45_CURSOR_MODE, cr45, KeepAllBut(kCr45Kept));
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_IGA2, CR_45_CURSOR_MODE, cr45, KeepAllBut(kCr45Kept));
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_67_COLOUR_DEPTH, cr67[0], KeepAllBut(kCr67Kept));
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_IGA2, CR_67_COLOUR_DEPTH, cr67[1], KeepAllBut(kCr67Kept));

    if (palette)
        WithViewDac(view, [&](HW_DEVICE_EXTENSION* hw) {
            WritePort(hw, kModeListDacWriteIndexPort, 0);
            for (const auto& rgb : saved)
                for (UCHAR component : rgb)
                    WritePort(hw, kModeListDacDataPort, component);
        });

    if (keep && scanLine != 0) {
        CBIOS_REG_PACKET p = ModeListPacket(kModeListFnScanLine, kScanLineSet);
        p.Ecx = scanLine;
        (void)CallCbios(view, &p);
    }
    return 0;
}

// ---------------------------------------------------------------- the set-current-mode request

namespace {

constexpr ULONG kAttributeGraphics = 0x2;
constexpr ULONG kMaxBitmapHeight = 4096;
constexpr ULONG kModeListPlatformTwo = 2;
constexpr UCHAR kCr6BSecondDviOff = 0x10;

// CR6B bit 4: clear while the second DVI is not in use on platform 2, set otherwise.
void UpdateCr6BSecondDvi(VIEW_EXTENSION* view) {
    // QueryActiveDevices sets SecondDviFlag when platform 2 reports the second DVI inactive, so a
    // non-zero flag means the output is not in use and clears the bit.
    const UCHAR cr6b = ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, CR_6B_DEVICES);
    const UCHAR updated = view->HwDeviceExtension->SecondDviFlag ? static_cast<UCHAR>(cr6b & ~kCr6BSecondDviOff)
                                                                 : static_cast<UCHAR>(cr6b | kCr6BSecondDviOff);
    WriteIndexedRegister(view, REGISTER_CLASS_CR, CR_6B_DEVICES, updated);
}

bool IsLimitedProfile(ULONG profile) {
    for (ULONG id : LIMITED_PROFILE_IDS)
        if (id == profile)
            return true;
    return false;
}

// What a set-current-mode request changes before the configuration runs, kept so that a failed configuration
// leaves the view as it was.
struct MODE_STATE {
    MODE_ENTRY CurrentEntry;
    CURRENT_MODE Current;
    // Element 0 is this view's flag and element 1 the partner's, or 0 when there is no partner.
    UCHAR ModeChanged[2];
    ULONG BitmapWidth;
    ULONG BitmapHeight;
};

} // namespace

// Works like a transaction: the view is changed to describe the new mode, the configuration runs
// against that state, and a failure puts the saved copies back. The notify routines registered at
// the start are not part of this and stay registered.
ULONG ApplyApplicationSettings(VIEW_EXTENSION* view, const MODE_REQUEST* request) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const bool dual = hw->DualViewEnabled != 0;
    VIEW_EXTENSION* partner = view == hw->OwnerView ? hw->SecondView : hw->OwnerView;
    if (!view->ModeSetFlag && view->ViewIndex == 0 && !hw->ImageNotifyRoutine) {
        // The first mode set of the primary view starts the application detection.
        hw->ApplicationProfileId = 0;
        // The context is set before registration because the image routine can be called as soon
        // as it is registered.
        SetApplicationNotifyContext(view);
        // Each routine is recorded only if its registration succeeded. While the image routine is
        // unrecorded, a later call before the first completed mode set tries again.
        if (NT_SUCCESS(PsSetLoadImageNotifyRoutine(ImageLoadNotify)))
            hw->ImageNotifyRoutine = ImageLoadNotify;
        if (NT_SUCCESS(PsSetCreateProcessNotifyRoutine(ProcessExitNotify, FALSE)))
            hw->ProcessNotifyRoutine = ProcessExitNotify;
    }
    const LONG index = FindModeIndex(view, request);
    if (index < 0 || !view->CurrentModeEntry)
        return kModeListBadAnswer;
    MODE_ENTRY& entry = view->ModeList[index];

    // The bitmap sizes are saved apart from the current entry because the list entry itself is
    // also overwritten below.
    MODE_STATE kept{*view->CurrentModeEntry,
                    view->CurrentMode,
                    {view->ModeChanged, partner ? partner->ModeChanged : UCHAR(0)},
                    entry.Info.VideoMemoryBitmapWidth,
                    entry.Info.VideoMemoryBitmapHeight};

    *view->CurrentModeEntry = entry;
    view->ModeChanged = 1;
    if (dual && partner)
        partner->ModeChanged = 1;
    view->CurrentMode.Request = *request;
    view->CurrentMode.Pitch = entry.Info.ScreenStride;
    const ULONG stride = entry.Info.ScreenStride;
    const ULONG bits = entry.Info.BitsPerPlane;
    // With 1024 pixels at 32 bits the stride is 4096, so the width is 4096 * 8 / 32 = 1024. The
    // zero tests here and on the next line prevent a division by zero.
    const ULONG bitmapWidth = bits ? stride * 8 / bits : 0;
    // The height is the number of whole lines that fit in usable memory: 8 MB at a stride of 4096
    // gives 2048, while 64 MB gives 16384 and is cut to 4096.
    ULONG bitmapHeight = stride ? hw->UsableVideoMemorySize / stride : 0;
    if (bitmapHeight > kMaxBitmapHeight)
        bitmapHeight = kMaxBitmapHeight;
    // The current entry was copied before these sizes were known, so both it and the list entry
    // must be updated to stay equal.
    for (VIDEO_MODE_INFORMATION* info : {&entry.Info, &view->CurrentModeEntry->Info}) {
        info->VideoMemoryBitmapWidth = bitmapWidth;
        info->VideoMemoryBitmapHeight = bitmapHeight;
    }

    ULONG result = view->DisplayHwOps.pfnConfigureDisplayDevices ? view->DisplayHwOps.pfnConfigureDisplayDevices(view)
                                                                 : kModeListBadAnswer;
    const ULONG controller = view->OnIga2 ? 1 : 0;
    // A request from the detected application's own process is refused if its profile is limited
    // and the mode exceeds the device, even when the configuration succeeded. Any other failure
    // code is turned into 87.
    if (PsGetCurrentProcessId() == hw->ApplicationProcess && IsLimitedProfile(hw->ApplicationProfileId) &&
        hw->ControllerRecords[controller].ModeExceedsDevice)
        result = kModeListBadAnswer;
    else if (result != 0)
        result = kModeListBadAnswer;

    if (result == 0) {
        if (ChipBehaviourOf(hw->ChipType).TvColourDepth)
            SetTvColorDepth(view);
        if (hw->OemCode == kModeListPlatformTwo && dual)
            UpdateCr6BSecondDvi(view);
        UpdateModeAttributeFlags(view);
        ApplyCenterExpandModes(view);
        ValidateModeList(view);
    } else {
        // The configuration failed: the view keeps the mode it had.
        *view->CurrentModeEntry = kept.CurrentEntry;
        view->CurrentMode = kept.Current;
        view->ModeChanged = kept.ModeChanged[0];
        if (partner)
            partner->ModeChanged = kept.ModeChanged[1];
        entry.Info.VideoMemoryBitmapWidth = kept.BitmapWidth;
        entry.Info.VideoMemoryBitmapHeight = kept.BitmapHeight;
    }
    // This runs after success and failure alike, but only before the first mode set is complete,
    // since ApplyRefreshOverride sets ModeSetFlag after this function returns.
    if (ChipBehaviourOf(hw->ChipType).TvColourDepth && !view->ModeSetFlag && hw->OemCode == kModeListPlatformTwo)
        UpdateCr6BSecondDvi(view);
    return result;
}

// Applies a request given as six words, which fill MODE_REQUEST by position. An unknown or invalid
// mode returns before anything is changed. Otherwise the closing steps run even if applying the
// mode failed, and that failure is still returned.
ULONG ApplyRefreshOverride(VIEW_EXTENSION* view, const ULONG words[6]) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const MODE_REQUEST request{words[0], words[1], words[2], words[3], words[4], words[5]};
    // Taken before the mode is applied so that a change in the active outputs can be detected
    // afterwards.
    const ULONG activeBefore = hw->ActiveDevices;
    const LONG index = FindModeIndex(view, &request);
    if (index < 0 || !view->ModeList[index].Valid)
        return kModeListBadAnswer;
    const VIDEO_MODE_INFORMATION& info = view->ModeList[index].Info;
    ULONG result = 0;
    // Entries from FillEntry have one plane and the graphics bit and so qualify while those fields
    // stand. Any other entry is not applied, and the result stays 0.
    if ((info.AttributeFlags & kAttributeGraphics) && info.NumberOfPlanes == 1)
        result = ApplyApplicationSettings(view, &request);
    view->RefreshChanged = 0;
    if (!view->ModeSetFlag || hw->ActiveDevices != activeBefore)
        UpdatePowerSaver(view);
    if (hw->ResumeFlag)
        RestoreDviFetchRegisters(view);
    if (view->ViewFlags & 0x2000)
        UpdateAgpFastWrite(view);
    ApplyTv1024x768Timing(view);
    // Set only now because the code above, including ApplyApplicationSettings, reads a clear flag
    // as the first mode set.
    view->ModeSetFlag = 1;
    // The two one-shot bytes the requests set before a mode set.
    hw->DirectCallFlag = 0;
    hw->SetChildStateFlag = 0;
    // Cleared last, since the DVI fetch registers are restored above only while this flag is still
    // set.
    hw->ResumeFlag = 0;
    return result;
}
