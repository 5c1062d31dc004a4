// The aperture: the graphics kernel's AGP services, the page map of the driver's own GART table (or of the
// software aperture), the three entry formats, the user aperture regions handed out to requesters, and the
// system-memory window.
#include <cstring>
#include <utility>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "platform/kernel/hal_io.h"

namespace {

// The AGP interface record as the graphics kernel answers it: version 2 carries the rate routine, version 1
// ends before it.
constexpr USHORT kAgpInterfaceV2Bytes = sizeof(DXGK_AGP_INTERFACE);
constexpr USHORT kAgpInterfaceV1Bytes = offsetof(DXGK_AGP_INTERFACE, AgpSetRate);
#if UINTPTR_MAX == 0xFFFFFFFFu
// These sizes rest on 4-byte pointers, so they are checked in 32-bit builds alone. The 56 bytes of
// version 1 end exactly where AgpSetRate starts.
static_assert(kAgpInterfaceV2Bytes == 64 && kAgpInterfaceV1Bytes == 56);
static_assert(sizeof(USER_APERTURE_REGION) == 40 && offsetof(USER_APERTURE_REGION, ApertureOffset) == 16);
static_assert(sizeof(APERTURE_STATE) == 28);
#endif
constexpr ULONG kAgpCached = 1;

// The probe tries 65536 pages first and halves down to 256.
constexpr ULONG kProbeFirstPages = 65536;
constexpr ULONG kProbeLastPages = 256;

constexpr ULONG kViewFlagMultiG = 0x200000;
constexpr ULONG kViewFlagSimulator = 0x4000000;
constexpr UCHAR kGartAccessBit = 0x10; // CR4 A0 bit 4

// Megabytes from 4 KB pages: 256 pages make 1 MB, so 65536 pages give 256. A remainder is dropped
// (300 pages give 1), and the result is kept to 12 bits.
ULONG ApertureSizeFromPages(ULONG pages) {
    return (pages >> 8) & 0xFFF;
}

// The page count of the aperture: "MaxAGPPages" when it is a 4-byte value, else what the table holds. A value
// beyond the table is clamped to it: the entry writes would otherwise run past the table's mapping.
ULONG AperturePageCount(VIEW_EXTENSION* view) {
    // A table entry is 4 bytes and maps one page, so a table of 0x80000 bytes holds 131072 pages.
    const ULONG tablePages = view->HwDeviceExtension->GartTableSize / 4;
    ULONG pages = 0;
    // A nonzero result means that no usable value was read, and the table's own count stands. A
    // stored 0 is taken as it is: the aperture then has no pages, and RangeInside refuses any
    // range.
    if (ReadRegistryParameter(view, u"MaxAGPPages", 0, CopyDwordRegistryValue, &pages) != 0)
        return tablePages;
    return pages < tablePages ? pages : tablePages;
}

// Paged pool, so the arrays may be touched only where a page fault is allowed. FillPageMap gives
// them their first values.
ULONG* AllocatePageArray(ULONG pages) {
    return static_cast<ULONG*>(AllocatePool(PagedPool, SIZE_T(pages) * sizeof(ULONG), APERTURE_POOL_TAG));
}

// Frees the page arrays and the table mapping of an earlier set-up.
void ReleasePageMap(VIEW_EXTENSION* view) {
    // Runs at the start of both set-ups and on the failure paths of SetUpPageMap, so it has to
    // cope with a half-built state. It also zeroes PageCount, which is why the set-ups assign
    // PageCount after this call and not before.
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    APERTURE_STATE& ap = hw->Aperture;
    FreePool(ap.PageInUse);
    FreePool(ap.PageShadow);
    if (ap.GartEntries)
        CbUnmapMemory(view, ap.GartEntries);
    // Compared before GartEntries is cleared below. A GartTableMapping that points at some other
    // mapping is left alone.
    if (hw->GartTableMapping == ap.GartEntries)
        hw->GartTableMapping = nullptr;
    ap.PageInUse = ap.PageShadow = ap.GartEntries = nullptr;
    ap.FreePageCount = ap.PageCount = ap.UsedPageCount = 0;
    hw->ApertureReady = 0;
}

// Both variants: the page arrays (unless skipped), the table mapping and the counters. FALSE with nothing left
// allocated on failure.
BOOLEAN SetUpPageMap(VIEW_EXTENSION* view, bool withArrays, ULONG mapFlags) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    APERTURE_STATE& ap = hw->Aperture;
    if (hw->GartTableSize < sizeof(ULONG))
        return FALSE; // no table to map
    // PageCount must already be set by the caller, since it sizes both arrays. When the arrays are
    // skipped, PageInUse stays null, and the routines below read that as "no per-page record".
    if (withArrays && ap.PageCount) {
        ap.PageInUse = AllocatePageArray(ap.PageCount);
        ap.PageShadow = AllocatePageArray(ap.PageCount);
        if (!ap.PageInUse || !ap.PageShadow) {
            ReleasePageMap(view);
            return FALSE;
        }
    }
    // The whole table is mapped even when PageCount is smaller, because FillPageMap writes every
    // entry of it.
    ULONG length = hw->GartTableSize;
    PVOID entries = nullptr;
    if (!NT_SUCCESS(CbMapMemory(view, hw->GartTablePhysical, &length, mapFlags, &entries)) || !entries) {
        ReleasePageMap(view);
        return FALSE;
    }
    ap.GartEntries = static_cast<ULONG*>(entries);
    hw->GartTableMapping = entries;
    ap.FreePageCount = ap.PageCount;
    ap.UsedPageCount = 0;
    return TRUE;
}

// The table loop covers the full table, while the array loop stops at PageCount, the length of the
// arrays. With a 4096-byte table and a page count of 256, 1024 entries are written but 256 array
// elements, so entries beyond the usable aperture are in the free state too.
void FillPageMap(HW_DEVICE_EXTENSION* hw, ULONG entry, ULONG shadow) {
    APERTURE_STATE& ap = hw->Aperture;
    for (ULONG i = 0; i < hw->GartTableSize / 4; ++i)
        ap.GartEntries[i] = entry;
    for (ULONG i = 0; ap.PageInUse && i < ap.PageCount; ++i) {
        ap.PageInUse[i] = 0;
        ap.PageShadow[i] = shadow;
    }
}

// A range of pages inside the aperture's table.
bool RangeInside(const APERTURE_STATE& ap, ULONG count, ULONG first) {
    // Compared by subtraction so that first + count cannot wrap. The test of first must come
    // before it, or the difference itself could wrap. With 1024 pages and first 1000, a count of
    // 24 passes and 25 fails. A null table refuses any range before set-up.
    return ap.GartEntries && count != 0 && first < ap.PageCount && count <= ap.PageCount - first;
}

// The source of a mapping as an MDL: one MDL alone (a chain is refused) that covers the pages.
PMDL SourceMdl(PVOID source, ULONG count) {
    auto* mdl = static_cast<PMDL>(source);
    if (!mdl || mdl->Next)
        return nullptr;
    const ULONG_PTR start = reinterpret_cast<ULONG_PTR>(mdl->StartVa) + mdl->ByteOffset;
    // Counts the pages touched, not the bytes divided by the page size: with 4 KB pages, 0x1000
    // bytes starting at offset 0x800 give (0x800 + 0x1000 + 0xFFF) / 0x1000 = 2 pages.
    const ULONGLONG pages =
        (ULONGLONG(start & (APERTURE_PAGE_BYTES - 1)) + mdl->ByteCount + APERTURE_PAGE_BYTES - 1) / APERTURE_PAGE_BYTES;
    return pages >= count ? mdl : nullptr;
}

// The page frame number of page `index` of the MDL.
ULONG MdlFrame(PMDL mdl, ULONG index) {
    const ULONG_PTR start = reinterpret_cast<ULONG_PTR>(mdl->StartVa) + mdl->ByteOffset;
    // Rounded down first, so index 0 is the page that holds the first byte. A start of 0x12345800
    // gives 0x12345000 for index 0 and 0x12347000 for index 2.
    const ULONG_PTR page = (start & ~ULONG_PTR(APERTURE_PAGE_BYTES - 1)) + ULONG_PTR(index) * APERTURE_PAGE_BYTES;
    return static_cast<ULONG>(ULONGLONG(GetPhysicalAddress(reinterpret_cast<PVOID>(page)).QuadPart) >> 12);
}

// Marks the pages mapped and counts the ones that were free.
void MarkMapped(APERTURE_STATE& ap, ULONG count, ULONG first) {
    // A page that is already marked is skipped, so mapping over it again does not count it twice
    // and used plus free stays equal to PageCount. Without the array there is no such memory, and
    // each page of the call is counted.
    for (ULONG i = first; i < first + count; ++i) {
        if (ap.PageInUse && ap.PageInUse[i])
            continue;
        if (ap.PageInUse)
            ap.PageInUse[i] = 1;
        ++ap.UsedPageCount;
        --ap.FreePageCount;
    }
}

// Marks the pages free and gives back the ones that were mapped.
void MarkUnmapped(APERTURE_STATE& ap, ULONG count, ULONG first) {
    for (ULONG i = first; i < first + count; ++i) {
        if (ap.PageInUse && !ap.PageInUse[i])
            continue;
        if (ap.PageInUse)
            ap.PageInUse[i] = 0;
        // Keeps the used count from wrapping below 0 when there is no array to tell whether the
        // page was mapped.
        if (ap.UsedPageCount) {
            --ap.UsedPageCount;
            ++ap.FreePageCount;
        }
    }
}

void WriteGartBase(HW_DEVICE_EXTENSION* hw, ULONG value) {
    // Without mapped registers the write is dropped, and the callers carry on with the table
    // alone.
    if (hw->MmioBase)
        WRITE_REGISTER_ULONG(reinterpret_cast<ULONG*>(hw->MmioBase + R_008540_GART_BASE), value);
}

// The partner adapter of a linked pair whose table holds the range too, or null.
HW_DEVICE_EXTENSION* GartPartner(VIEW_EXTENSION* view, ULONG count, ULONG first) {
    HW_DEVICE_EXTENSION* partner = view->HwDeviceExtension->PartnerExtension;
    // A view without the flag, or an extension that names itself as partner, counts as unlinked.
    // The range is then checked against the partner's own table, whose size may differ, so a range
    // that fits here but not there is mapped on this adapter alone.
    if (!(view->ViewFlags & kViewFlagMultiG) || !partner || partner == view->HwDeviceExtension)
        return nullptr;
    const ULONG partnerPages = partner->GartTableSize / 4;
    if (!partner->Aperture.GartEntries || first >= partnerPages || count > partnerPages - first)
        return nullptr;
    return partner;
}

// Unlinks a region, removes its mappings, frees its pages and takes them out of the aperture.
void ReleaseRegion(VIEW_EXTENSION* view, USER_APERTURE_REGION* region) {
    APERTURE_STATE& ap = view->HwDeviceExtension->Aperture;
    // A null Previous marks the head of the list, so the list pointer itself has to move on.
    if (region->Previous)
        region->Previous->Next = region->Next;
    else
        ap.UserRegionList = region->Next;
    if (region->Next)
        region->Next->Previous = region->Previous;
    // Equal addresses are one mapping, which is removed once, by the user branch below.
    if (region->KernelMapping && region->KernelMapping != region->UserMapping)
        UnmapLockedPages(region->KernelMapping, region->Mdl);
    // The user mapping lives in its owner's address space. ReleaseAperture comes here without
    // checking which process is current, so the owner's id goes along with the address.
    if (region->UserMapping)
        UnmapLockedPagesInProcess(region->OwnerProcess, region->UserMapping, region->Mdl);
    FreeMdlPages(region->Mdl);
    if (auto unmap = view->DisplayHwOps.pfnUnmapAperturePages)
        unmap(view, region->PageCount, region->FirstPage);
    FreePool(region);
}

} // namespace

// ---------------------------------------------------------------- the AGP services of the graphics kernel

BOOLEAN QueryAgpInterface(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // The longer version 2 is asked for first, and version 1 is the fallback. The record is zeroed
    // anew on each pass, so nothing from a refused version 2 answer is left in the version 1 one.
    for (auto [size, version] : {std::pair<USHORT, USHORT>{kAgpInterfaceV2Bytes, 2}, {kAgpInterfaceV1Bytes, 1}}) {
        DXGK_AGP_INTERFACE answer{};
        auto* header = reinterpret_cast<INTERFACE*>(&answer);
        header->Size = size;
        header->Version = version;
        if (!NT_SUCCESS(CbQueryServices(view, DxgkServicesAgp, header)))
            continue;
        // An answer without the memory routines could not be used; it counts as no interface.
        if (!answer.AgpReservePhysical || !answer.AgpReleasePhysical || !answer.AgpCommitPhysical ||
            !answer.AgpFreePhysical || !answer.AgpReserveVirtual || !answer.AgpReleaseVirtual ||
            !answer.AgpCommitVirtual || !answer.AgpFreeVirtual)
            continue;
        // Version 1 ends before this field, so it is null whatever the query left there.
        if (version == 1)
            answer.AgpSetRate = nullptr;
        hw->AgpInterface = answer;
        hw->AgpInterfacePresent = 1;
        return TRUE;
    }
    return FALSE;
}

// Needs just PageCount filled in. The interface is queried on first use and kept in the extension.
// The four steps build on one another, and a failure undoes the finished ones in reverse order
// before clearing the outputs, so a FALSE leaves nothing held.
BOOLEAN AllocateAgpMemory(VIEW_EXTENSION* view, AGP_ALLOCATION* block) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (!block || block->PageCount == 0)
        return FALSE;
    if (!hw->AgpInterfacePresent && !QueryAgpInterface(view))
        return FALSE;
    const DXGK_AGP_INTERFACE& agp = hw->AgpInterface;
    const ULONG pages = block->PageCount;
    auto fail = [&] {
        block->PhysicalContext = block->VirtualContext = nullptr;
        block->PhysicalAddress.QuadPart = 0;
        block->VirtualAddress = nullptr;
        return FALSE;
    };
    // 1. Physical pages reserved (cached), 2. committed.
    PVOID physicalContext = nullptr;
    // The reservation reports failure through an address of 0, so that value cannot stand for a
    // valid block.
    const PHYSICAL_ADDRESS physical = agp.AgpReservePhysical(agp.Context, pages, kAgpCached, &physicalContext);
    if (physical.QuadPart == 0)
        return fail();
    if (!agp.AgpCommitPhysical(agp.Context, physicalContext, pages, 0)) {
        agp.AgpReleasePhysical(agp.Context, physicalContext);
        return fail();
    }
    // 3. A virtual range reserved in system space, 4. committed.
    PVOID virtualContext = nullptr;
    if (!agp.AgpReserveVirtual(agp.Context, nullptr, physicalContext, &virtualContext)) {
        agp.AgpFreePhysical(agp.Context, physicalContext, pages, 0);
        agp.AgpReleasePhysical(agp.Context, physicalContext);
        return fail();
    }
    // From here on a failure has three things to undo: the virtual range, the committed pages and
    // the physical reservation. The virtual range goes first because it was reserved on top of the
    // physical context.
    PVOID address = agp.AgpCommitVirtual(agp.Context, virtualContext, pages, 0);
    if (!address) {
        agp.AgpReleaseVirtual(agp.Context, virtualContext);
        agp.AgpFreePhysical(agp.Context, physicalContext, pages, 0);
        agp.AgpReleasePhysical(agp.Context, physicalContext);
        return fail();
    }
    // The block is filled in after the last step that can fail, so a caller never sees contexts of
    // an unfinished allocation.
    block->PhysicalContext = physicalContext;
    block->VirtualContext = virtualContext;
    block->PhysicalAddress = physical;
    block->VirtualAddress = address;
    return TRUE;
}

// The reverse of AllocateAgpMemory, to be called once for each successful allocation. It relies on
// the contexts and the page count being those of that allocation, so PageCount must not be changed
// in between.
BOOLEAN FreeAgpMemory(VIEW_EXTENSION* view, AGP_ALLOCATION* block) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (!block || !hw->AgpInterfacePresent)
        return FALSE; // nothing can have been allocated
    const DXGK_AGP_INTERFACE& agp = hw->AgpInterface;
    agp.AgpFreeVirtual(agp.Context, block->VirtualContext, block->PageCount, 0);
    agp.AgpReleaseVirtual(agp.Context, block->VirtualContext);
    agp.AgpFreePhysical(agp.Context, block->PhysicalContext, block->PageCount, 0);
    agp.AgpReleasePhysical(agp.Context, block->PhysicalContext);
    block->PhysicalContext = block->VirtualContext = nullptr;
    block->VirtualAddress = nullptr;
    return TRUE;
}

// Finds the size by trying: nine sizes from 65536 pages (256 MB) halving down to 256 pages (1 MB).
// The first block that can be allocated sets the size and is freed at once. If none succeeds, the
// size stays 0.
void ProbeAgpApertureSize(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    hw->ApertureSizeMb = 0;
    for (ULONG pages = kProbeFirstPages; pages >= kProbeLastPages; pages /= 2) {
        AGP_ALLOCATION block{};
        block.PageCount = pages;
        if (AllocateAgpMemory(view, &block)) {
            hw->ApertureSizeMb = ApertureSizeFromPages(pages);
            FreeAgpMemory(view, &block);
            return;
        }
    }
}

// ---------------------------------------------------------------- set-up

BOOLEAN InitGartAperture(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // Drops an earlier set-up first, so this routine may run again without leaking the arrays or
    // the mapping. It also clears ApertureReady, which is set again as the last step.
    ReleasePageMap(view);
    APERTURE_STATE& ap = hw->Aperture;
    hw->GartControl =
        GART_CONTROL_ENABLE | (hw->GartTableSize == GART_LARGE_TABLE_BYTES ? GART_CONTROL_LARGE_TABLE : 0);
    ap.PageCount = AperturePageCount(view);
    hw->ApertureSizeMb = ApertureSizeFromPages(ap.PageCount);
    // The secondary of a linked pair keeps no page map of its own.
    const bool linkedSecondary = hw->MultiGEnabled && !hw->AdapterEnabledAtStart;
    // Without its own arrays the secondary has no free-page search: FindFreeAperturePages returns
    // FALSE there, and so no user region can be placed in its aperture. MapGartPages still works
    // on its table.
    if (!SetUpPageMap(view, !linkedSecondary, MAP_FLAG_WRITE_COMBINED))
        return FALSE;
    // The access bit is read first, and access is enabled only if it is not on already.
    if (!(ReadIndexedRegister(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL) & kGartAccessBit))
        EnableGartAccess(view);
    FillPageMap(hw, GART_ENTRY_FREE, GART_ENTRY_FREE);
    // Set last: AllocateUserAperturePages and FreeUserAperturePages refuse to work until this is
    // 1, and by then the table and arrays are filled.
    hw->ApertureReady = 1;
    return TRUE;
}

// The same sequence as InitGartAperture with three differences: access is enabled unconditionally,
// the arrays are always made, and free entries use the software format. The map and unmap routines
// must match the set-up used, because the two entry formats differ.
BOOLEAN InitSoftwareAperture(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    ReleasePageMap(view);
    EnableGartAccess(view);
    hw->Aperture.PageCount = AperturePageCount(view);
    hw->ApertureSizeMb = ApertureSizeFromPages(hw->Aperture.PageCount);
    if (!SetUpPageMap(view, true, 0))
        return FALSE;
    FillPageMap(hw, SOFTWARE_ENTRY_FREE, SOFTWARE_ENTRY_FREE);
    hw->ApertureReady = 1;
    return TRUE;
}

// ---------------------------------------------------------------- the page map

BOOLEAN FindFreeAperturePages(VIEW_EXTENSION* view, ULONG count, ULONG* firstPage) {
    // First fit: returns the lowest run of count free pages. It does not reserve them; they are
    // marked when a map routine succeeds, so nothing else may take pages between the search and
    // the mapping.
    const APERTURE_STATE& ap = view->HwDeviceExtension->Aperture;
    if (!ap.PageInUse || count == 0 || !firstPage)
        return FALSE;
    ULONG run = 0;
    ULONG start = 0;
    for (ULONG page = 0; page < ap.PageCount; ++page) {
        // A used page breaks the run. With pages free, used, free, free and a count of 2, the run
        // restarts at page 2 and the answer is 2.
        if (ap.PageInUse[page]) {
            run = 0;
            continue;
        }
        if (run == 0)
            start = page;
        if (++run == count) {
            *firstPage = start;
            return TRUE;
        }
    }
    return FALSE;
}

// Takes an MDL as source. Both the MDL and the range are checked before the first entry is
// written, so a FALSE leaves the table as it was. Linked adapters get the same frames at the same
// entries, though with a different mask.
BOOLEAN MapGartPages(VIEW_EXTENSION* view, PVOID source, ULONG count, ULONG firstEntry) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    APERTURE_STATE& ap = hw->Aperture;
    PMDL mdl = SourceMdl(source, count);
    if (!mdl || !RangeInside(ap, count, firstEntry))
        return FALSE;
    HW_DEVICE_EXTENSION* partner = GartPartner(view, count, firstEntry);
    for (ULONG i = 0; i < count; ++i) {
        const ULONG frame = MdlFrame(mdl, i);
        ap.GartEntries[firstEntry + i] = frame & GART_ENTRY_FRAME_MASK;
        if (partner)
            partner->Aperture.GartEntries[firstEntry + i] = frame & GART_PARTNER_FRAME_MASK;
    }
    // Written once the whole range is in the tables. UnmapGartPages sets the register to its idle
    // value when the last page goes, so a later mapping has to restore it.
    WriteGartBase(hw, GartBaseWord(hw));
    if (partner)
        WriteGartBase(partner, GartBaseWord(hw));
    // Only this adapter's counters and arrays change; the partner's page map does not record the
    // mirrored entries.
    MarkMapped(ap, count, firstEntry);
    return TRUE;
}

BOOLEAN UnmapGartPages(VIEW_EXTENSION* view, ULONG count, ULONG firstEntry) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    APERTURE_STATE& ap = hw->Aperture;
    if (!RangeInside(ap, count, firstEntry))
        return FALSE;
    // Unmapped entries get the free entry: a stale frame would reach pages handed to someone else.
    HW_DEVICE_EXTENSION* partner = GartPartner(view, count, firstEntry);
    for (ULONG i = firstEntry; i < firstEntry + count; ++i) {
        ap.GartEntries[i] = GART_ENTRY_FREE;
        if (partner)
            partner->Aperture.GartEntries[i] = GART_ENTRY_FREE;
    }
    MarkUnmapped(ap, count, firstEntry);
    // Must follow MarkUnmapped, which brings the count down. The idle value is written when no
    // page of the aperture is left mapped, not after each unmapping.
    if (ap.UsedPageCount == 0) {
        WriteGartBase(hw, GART_BASE_IDLE);
        if (partner)
            WriteGartBase(partner, GART_BASE_IDLE);
    }
    return TRUE;
}

// The software-format counterpart of MapGartPages for an MDL: the same checks and bookkeeping, but
// no partner entries and no register write.
BOOLEAN MapAperturePagesFromMdl(VIEW_EXTENSION* view, PVOID source, ULONG count, ULONG firstEntry) {
    APERTURE_STATE& ap = view->HwDeviceExtension->Aperture;
    PMDL mdl = SourceMdl(source, count);
    if (!mdl || !RangeInside(ap, count, firstEntry))
        return FALSE;
    for (ULONG i = 0; i < count; ++i)
        ap.GartEntries[firstEntry + i] = SoftwareApertureEntry(MdlFrame(mdl, i));
    MarkMapped(ap, count, firstEntry);
    return TRUE;
}

BOOLEAN MapAperturePagesContiguous(VIEW_EXTENSION* view, PVOID source, ULONG count, ULONG firstEntry) {
    APERTURE_STATE& ap = view->HwDeviceExtension->Aperture;
    // Here the source is a physical base address carried in a pointer, not an MDL, and it is never
    // dereferenced. It has to be page-aligned.
    const ULONGLONG base = reinterpret_cast<ULONG_PTR>(source);
    if ((base & (APERTURE_PAGE_BYTES - 1)) || !RangeInside(ap, count, firstEntry))
        return FALSE;
    // The frames simply count up: a base of 0x1000000 with 3 pages gives frames 0x1000, 0x1001 and
    // 0x1002. The caller must make sure that the memory really is contiguous.
    const ULONG firstFrame = static_cast<ULONG>(base >> 12);
    for (ULONG i = 0; i < count; ++i)
        ap.GartEntries[firstEntry + i] = SoftwareApertureEntry(firstFrame + i);
    MarkMapped(ap, count, firstEntry);
    return TRUE;
}

BOOLEAN UnmapAperturePages(VIEW_EXTENSION* view, ULONG count, ULONG firstEntry) {
    APERTURE_STATE& ap = view->HwDeviceExtension->Aperture;
    if (!RangeInside(ap, count, firstEntry))
        return FALSE;
    for (ULONG i = firstEntry; i < firstEntry + count; ++i)
        ap.GartEntries[i] = SOFTWARE_ENTRY_FREE;
    MarkUnmapped(ap, count, firstEntry);
    return TRUE;
}

// ---------------------------------------------------------------- the share of a linked pair

BOOLEAN MapSharedGartPages(VIEW_EXTENSION* view, PMDL const* own, PMDL const* partnerMdls, ULONG chunkPages,
                           ULONG count, ULONG first) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    APERTURE_STATE& ap = hw->Aperture;
    HW_DEVICE_EXTENSION* partner = hw->PartnerExtension;
    // Unlike MapGartPages, which goes on without a partner, this needs both tables to hold the
    // range and refuses otherwise.
    if (!own || !partnerMdls || chunkPages == 0 || !RangeInside(ap, count, first) || !partner || partner == hw ||
        !partner->Aperture.GartEntries || first >= partner->GartTableSize / 4 ||
        count > partner->GartTableSize / 4 - first)
        return FALSE;
    // Rounded up so that a partial last chunk has its MDL. For 10 pages in chunks of 4 there are 3
    // chunks of 4, 4 and 2 pages, and page 9 is page 1 of MDL 2.
    const ULONG chunks = (count + chunkPages - 1) / chunkPages;
    for (ULONG c = 0; c < chunks; ++c) {
        const ULONG pages = c + 1 < chunks ? chunkPages : count - c * chunkPages;
        // All MDLs of both sides are checked before the loop below writes anything, so a bad one
        // cannot leave half a mapping behind.
        if (!SourceMdl(own[c], pages) || !SourceMdl(partnerMdls[c], pages))
            return FALSE;
    }
    for (ULONG i = 0; i < count; ++i) {
        ap.GartEntries[first + i] = MdlFrame(own[i / chunkPages], i % chunkPages) & GART_ENTRY_FRAME_MASK;
        partner->Aperture.GartEntries[first + i] =
            MdlFrame(partnerMdls[i / chunkPages], i % chunkPages) & GART_ENTRY_FRAME_MASK;
    }
    WriteGartBase(hw, GartBaseWord(hw));
    // Both adapters get the base word computed from this adapter's extension.
    WriteGartBase(partner, GartBaseWord(hw));
    MarkMapped(ap, count, first);
    return TRUE;
}

void ReleaseApertureShare(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // The entries are taken out before the pages are unlocked, since the table must not name pages
    // that the system may reuse. This also needs the page map, so it has to run before
    // ReleasePageMap.
    if (hw->ApertureSharePages) {
        if (auto unmap = view->DisplayHwOps.pfnUnmapAperturePages)
            unmap(view, hw->ApertureSharePages, hw->ApertureShareFirstPage);
    }
    for (ULONG i = 0; hw->ApertureShareMdls && i < hw->ApertureShareMdlCount; ++i) {
        UnlockPages(hw->ApertureShareMdls[i]);
        FreeMdl(hw->ApertureShareMdls[i]);
    }
    FreePool(hw->ApertureShareMdls);
    // Cleared so that a second call finds no pages and no MDLs and does nothing.
    hw->ApertureShareMdls = nullptr;
    hw->ApertureShareMdlCount = 0;
    hw->ApertureSharePages = hw->ApertureShareFirstPage = 0;
}

// ---------------------------------------------------------------- user regions

BOOLEAN AllocateUserAperturePages(VIEW_EXTENSION* view, AGP_MEMORY_REQUEST* request, ULONG mode) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    APERTURE_STATE& ap = hw->Aperture;
    // The map routine chosen for this chip decides the entry format and what kind of source is
    // passed in step 4.
    auto map = view->DisplayHwOps.pfnMapAperturePages;
    if (!request || !hw->ApertureReady || !map)
        return FALSE;
    const ULONG count = request->PageCount;
    const auto cache = static_cast<MEMORY_CACHING_TYPE>(request->CacheType);
    if (count == 0 || count > ap.PageCount || request->CacheType >= ULONG(MmMaximumCacheType))
        return FALSE;
    // 1. A run of free pages.
    ULONG first = 0;
    if (!FindFreeAperturePages(view, count, &first))
        return FALSE;
    // 2. The region and the system pages behind it, all of them.
    auto* region =
        static_cast<USER_APERTURE_REGION*>(AllocatePool(PagedPool, sizeof(USER_APERTURE_REGION), APERTURE_POOL_TAG));
    if (!region)
        return FALSE;
    // The zeroed links matter: a null Previous is how ReleaseRegion recognises the head of the
    // list.
    std::memset(region, 0, sizeof *region);
    PHYSICAL_ADDRESS low{}, high{}, skip{};
    // Limits the pages to physical addresses below 4 GB.
    high.QuadPart = 0xFFFFFFFF;
    const SIZE_T bytes = SIZE_T(count) * APERTURE_PAGE_BYTES;
    PMDL mdl = AllocatePagesForMdl(low, high, skip, bytes);
    if (!mdl) {
        FreePool(region);
        return FALSE;
    }
    PVOID user = nullptr;
    PVOID kernel = nullptr;
    // Undoes whatever exists at the time of the call, with the mappings removed before the pages
    // behind them are freed. It does not touch the aperture, because mapping into it is the last
    // step that can fail; a new failing step after that one would have to unmap the aperture pages
    // as well.
    auto undo = [&] {
        if (kernel && kernel != user)
            UnmapLockedPages(kernel, mdl);
        if (user)
            UnmapLockedPages(user, mdl);
        FreeMdlPages(mdl);
        FreePool(region);
        return FALSE;
    };
    // The allocation may return an MDL that covers fewer bytes than asked for, and a partial
    // region is of no use.
    if (mdl->ByteCount < bytes)
        return undo();
    // 3. The mappings the mode asks for.
    if (mode != USER_APERTURE_KERNEL_ONLY && !(user = MapLockedPagesToUser(mdl, UserMode, cache)))
        return undo();
    if (mode <= USER_APERTURE_KERNEL_AND_USER && !(kernel = MapLockedPagesToUser(mdl, KernelMode, cache)))
        return undo();
    // 4. The pages into the aperture. The contiguous variant takes the pages' physical base, which it can only
    // use when the pages follow each other.
    PVOID source = mdl;
    if (map == MapAperturePagesContiguous) {
        const ULONG firstFrame = MdlFrame(mdl, 0);
        for (ULONG i = 1; i < count; ++i)
            if (MdlFrame(mdl, i) != firstFrame + i)
                return undo();
        source = reinterpret_cast<PVOID>(ULONG_PTR(firstFrame) << 12);
        // Frame 0 would make the source a null address, so it is refused.
        if (firstFrame == 0)
            return undo();
    }
    if (!map(view, source, count, first))
        return undo();
    // 5. The region, at the head of the list.
    region->FirstPage = first;
    region->PageCount = count;
    region->KernelMapping = kernel;
    region->UserMapping = user;
    region->Mdl = mdl;
    // Recorded only with a user mapping: that mapping must later be removed in this process, and
    // FreeUserAperturePages compares the id with its caller's.
    region->OwnerProcess = user ? PsGetCurrentProcessId() : nullptr;
    // The offset of the first page from the start of the aperture: page 256 gives 0x100000 with 4
    // KB pages. Under the simulator flag the aperture follows video memory, hence the added size.
    region->ApertureOffset = ULONGLONG(first) * APERTURE_PAGE_BYTES;
    if (view->ViewFlags & kViewFlagSimulator)
        region->ApertureOffset += hw->VideoMemorySize;
    region->Next = ap.UserRegionList;
    if (region->Next)
        region->Next->Previous = region;
    ap.UserRegionList = region;
    // 6. The answer.
    request->PhysicalContext = USER_APERTURE_COOKIE;
    request->PhysicalAddress = static_cast<LONGLONG>(region->ApertureOffset);
    request->VirtualAddressCopy = reinterpret_cast<ULONG_PTR>(user);
    request->HandleWord = reinterpret_cast<ULONG_PTR>(mdl);
    request->VirtualContext = mode == USER_APERTURE_KERNEL_ONLY
                                  ? USER_APERTURE_KERNEL_OWNER
                                  : static_cast<ULONG_PTR>(reinterpret_cast<uintptr_t>(region->OwnerProcess));
    // The kernel address is preferred, and the user address is given when there is no kernel
    // mapping. FreeUserAperturePages accepts either one.
    request->VirtualAddress = reinterpret_cast<ULONG_PTR>(kernel ? kernel : user);
    return TRUE;
}

BOOLEAN FreeUserAperturePages(VIEW_EXTENSION* view, AGP_MEMORY_REQUEST* request) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (!request || !hw->ApertureReady || request->PhysicalContext != USER_APERTURE_COOKIE)
        return FALSE;
    // The region is found in this adapter's own list by its address and MDL; the record's words are only
    // compared, never followed. A region with a user mapping is freed only from its own process.
    const ULONG_PTR address = request->VirtualAddress;
    const HANDLE caller = PsGetCurrentProcessId();
    USER_APERTURE_REGION* region = hw->Aperture.UserRegionList;
    for (; region; region = region->Next) {
        // An address of 0 is ruled out first, because a region lacking one of its mappings holds
        // null there and would match it.
        const bool addressMatches = address != 0 && (reinterpret_cast<ULONG_PTR>(region->KernelMapping) == address ||
                                                     reinterpret_cast<ULONG_PTR>(region->UserMapping) == address);
        if (addressMatches && reinterpret_cast<ULONG_PTR>(region->Mdl) == request->HandleWord &&
            (!region->UserMapping || region->OwnerProcess == caller))
            break;
    }
    if (!region)
        return FALSE;
    ReleaseRegion(view, region);
    // With the cookie cleared, passing the same record again is refused at the top.
    request->VirtualContext = request->PhysicalContext = 0;
    request->PhysicalAddress = 0;
    request->VirtualAddress = request->VirtualAddressCopy = 0;
    request->HandleWord = 0;
    return TRUE;
}

// ---------------------------------------------------------------- the system-memory window

ULONG ReserveSystemMemoryWindow(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // Makes repeated calls harmless: an existing window is kept and its size is not chosen again.
    if (hw->SystemWindowAddress)
        return 1; // the window exists already
    hw->SystemWindowAddress = 0;
    hw->SystemWindowSize = 0;
    if (hw->DriverGartChip) {
        const ULONG pages =
            hw->SystemMemoryBytes > SYSTEM_WINDOW_LARGE_MEMORY ? SYSTEM_WINDOW_LARGE_PAGES : SYSTEM_WINDOW_SMALL_PAGES;
        AGP_MEMORY_REQUEST request{};
        request.PageCount = pages;
        request.CacheType = MmCached;
        auto allocate = view->DisplayHwOps.pfnAllocateUserAperturePages;
        // The aperture has to be set up before this, as the allocation depends on its page map.
        // The window is kernel-only, so it belongs to no process, and it joins the region list
        // like other regions.
        if (allocate && allocate(view, &request, USER_APERTURE_KERNEL_ONLY)) {
            hw->SystemWindowRequest = request;
            hw->SystemWindowApertureOffset = static_cast<ULONGLONG>(request.PhysicalAddress);
            hw->SystemWindowAddress = request.VirtualAddress;
            hw->SystemWindowSize = pages * APERTURE_PAGE_BYTES;
            // The used pages of the whole aperture, not just those of the window.
            hw->CommittedAgpPages = hw->Aperture.UsedPageCount;
        }
        return 1;
    }
    PHYSICAL_ADDRESS low{}, high{}, boundary{};
    high.QuadPart = 0xFFFFFFFF;
    // Chips without the driver's own GART get one physically contiguous block below 4 GB instead.
    PVOID block = AllocateContiguousMemory(view, SYSTEM_WINDOW_CONTIGUOUS_BYTES, low, high, boundary, MmCached);
    if (block) {
        // Set on this path alone. ReleaseAperture uses it to tell a contiguous block, which it
        // frees itself, from a window that goes away with the region list.
        hw->SystemWindowBlock = block;
        hw->SystemWindowAddress = reinterpret_cast<ULONG_PTR>(block);
        hw->SystemWindowPhysical = GetPhysicalAddress(block);
        hw->SystemWindowSize = SYSTEM_WINDOW_CONTIGUOUS_BYTES;
    }
    // Also returned when the allocation failed, so the result does not tell whether there is a
    // window; a nonzero SystemWindowAddress does.
    return 1;
}

// ---------------------------------------------------------------- stop

void ReleaseAperture(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // The share and the regions go first, because removing them calls the unmap routine, which
    // needs the table that ReleasePageMap gives up at the end.
    ReleaseApertureShare(view);
    // Every region still handed out (the system-memory window's among them).
    while (hw->Aperture.UserRegionList)
        ReleaseRegion(view, hw->Aperture.UserRegionList);
    // The size and cache type repeat those used for the allocation in ReserveSystemMemoryWindow,
    // and the two places must be changed together.
    if (hw->SystemWindowBlock)
        FreeContiguousMemory(view, hw->SystemWindowBlock, SYSTEM_WINDOW_CONTIGUOUS_BYTES, MmCached);
    hw->SystemWindowBlock = nullptr;
    hw->SystemWindowRequest = AGP_MEMORY_REQUEST{};
    hw->SystemWindowAddress = 0;
    hw->SystemWindowSize = 0;
    hw->SystemWindowApertureOffset = 0;
    hw->SystemWindowPhysical.QuadPart = 0;
    ReleasePageMap(view);
    // The GART table's power-off backup.
    FreePool(hw->GartBackup);
    hw->GartBackup = nullptr;
    hw->GartBackupCount = 0;
}
