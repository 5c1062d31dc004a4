// Memory, aperture and sharing requests of the dispatcher: AGP memory, contiguous memory, user pages in the
// aperture, physical ranges and I/O space mapped for a requester, and the simulator link.
//
// Everything these requests hand out is kept in the adapter's record of handed-out objects, with the process
// that asked. A free, unmap or close is taken only when its record names such an object of the same process;
// any other answers 87. Nothing a requester writes into a record is used as a pointer, MDL, handle, context or
// physical address unless it matches an entry there.
#include <cstring>

#include "miniport/display/video_request_cases.h"

namespace {

// Serves requests that hand out memory and mappings: a handler reads a record from the packet,
// does the work, writes the record back and sets a status, where 0 means success. Handlers that
// enter their object in the adapter's table undo the work when the table is full, and the matching
// release finds the entry, compares the remaining words and clears it before giving the object
// back. The simulator link and the linked-pair share keep their state in other fields of the
// adapter instead. Aperture work goes through the view's DisplayHwOps slots, which must be filled
// beforehand.
constexpr ULONG kPageBytes = 4096;
constexpr ULONG kPagesPerMb = 256;
constexpr ULONG kUserApertureCacheType = 2;
// Used both for the simulator's AGP block and for the user-aperture record tried when that block
// cannot be had, so both paths ask for the same size.
constexpr ULONG kSimulatorPages = 1099;

HANDLE CurrentProcess() {
    return PsGetCurrentProcessId();
}

// Copies the smaller of the given length and the record size, and leaves the rest zero. A short
// form of a record therefore reads its missing fields as 0. The packet's length is not looked at
// here, so the caller must know that the input buffer holds that many bytes.
template <typename T> T ReadRecord(const VideoRequest& r, ULONG bytes) {
    T record{};
    std::memcpy(&record, r.packet->InputBuffer, bytes < sizeof record ? bytes : sizeof record);
    return record;
}

// Writes no more than the record holds, even if more bytes are asked for. Output bytes past that
// length keep what they had.
template <typename T> void WriteRecord(VideoRequest& r, const T& record, ULONG bytes) {
    std::memcpy(r.packet->OutputBuffer, &record, bytes < sizeof record ? bytes : sizeof record);
}

} // namespace

// ---------------------------------------------------------------- handed-out objects

HANDED_OUT_OBJECT* FindHandedOut(HW_DEVICE_EXTENSION* hw, HANDED_OUT_KIND kind, ULONG_PTR word0) {
    const HANDLE process = CurrentProcess();
    for (HANDED_OUT_OBJECT& e : hw->HandedOut)
        if (e.Kind == kind && e.ProcessId == process && e.Words[0] == word0)
            return &e;
    return nullptr;
}

// Takes the first free entry and stamps it with the current process, so it has to run in the
// context of the requester. FALSE means the array is full and nothing was stored; the caller still
// owns the object and must release it.
BOOLEAN AddHandedOut(HW_DEVICE_EXTENSION* hw, HANDED_OUT_KIND kind, ULONG_PTR word0, ULONG_PTR word1, ULONG_PTR word2,
                     ULONG size) {
    for (HANDED_OUT_OBJECT& e : hw->HandedOut)
        if (e.Kind == HandedOutFree) {
            e = HANDED_OUT_OBJECT{kind, CurrentProcess(), {word0, word1, word2}, size};
            return TRUE;
        }
    return FALSE;
}

// Resets the whole entry, kind included. The slot becomes usable again because a zeroed kind is
// the free one, which AddHandedOut looks for. Callers copy the words they still need beforehand.
void DropHandedOut(HANDED_OUT_OBJECT* entry) {
    *entry = HANDED_OUT_OBJECT{};
}

// ---------------------------------------------------------------- AGP memory

void AgpMemoryAllocate(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const ULONG in = r.packet->InputBuffer ? r.packet->InputBufferLength : 0;
    const ULONG out = r.packet->OutputBuffer ? r.packet->OutputBufferLength : 0;
    r.status = ERROR_INSUFFICIENT_BUFFER;
    // Each length must equal one of the two record forms exactly; a larger buffer is refused too.
    // A missing buffer counts as length 0 and fails the same test.
    const auto sizeOk = [](ULONG n) { return n == AGP_MEMORY_REQUEST_BYTES || n == AGP_MEMORY_REQUEST_MAPPED_BYTES; };
    if (!sizeOk(in) || !sizeOk(out))
        return;
    AGP_MEMORY_REQUEST request = ReadRecord<AGP_MEMORY_REQUEST>(r, in);
    // The calling process, or system space for the long form without the mapping flag.
    const HANDLE process =
        (in == AGP_MEMORY_REQUEST_MAPPED_BYTES && !request.MapIntoProcess) ? nullptr : reinterpret_cast<HANDLE>(-1);
    AGP_MEMORY_REQUEST answer = request;
    const ULONG pages = request.PageCount;
    // The limit is worked out in pages: an aperture of 128 MB gives 128 * 256 = 32768 pages. Both
    // this product and the sum below are 64-bit, so a huge page count cannot wrap round and pass
    // the limit.
    const ULONGLONG aperturePages = ULONGLONG(hw->ApertureSizeMb) * kPagesPerMb;
    if (ULONGLONG(hw->CommittedAgpPages) + pages > aperturePages) {
        // A page count of 0 in the answer tells the requester that the aperture has no room,
        // alongside the error status.
        answer.PageCount = 0;
        WriteRecord(r, answer, AGP_MEMORY_REQUEST_BYTES);
        r.status = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    // The failure answer is put in place before the work starts, so the plain returns below need
    // no status of their own. Success replaces it with 0 at the end.
    RequestFinish(r, ERROR_INVALID_PARAMETER, AGP_MEMORY_REQUEST_BYTES);
    if (hw->DriverGartChip) {
        // The cache type of the requester is replaced before the slot sees the record.
        request.CacheType = kUserApertureCacheType;
        auto allocate = view->DisplayHwOps.pfnAllocateUserAperturePages;
        // The last argument is 1 for a mapping in the calling process and 0 for system space, as
        // chosen above.
        if (!allocate || !allocate(view, &request, process ? 1 : 0))
            return;
        // Counted only after success, since AgpMemoryFree takes the same number off again.
        hw->CommittedAgpPages += pages;
        WriteRecord(r, request, AGP_MEMORY_REQUEST_BYTES);
        r.status = 0;
        return;
    }
    // The interface is queried only if it is not yet marked present; when the query fails, the
    // failure answer set above stands.
    if (!hw->AgpInterfacePresent && !QueryAgpInterface(view))
        return;
    const DXGK_AGP_INTERFACE& agp = hw->AgpInterface;
    PVOID physicalContext = nullptr;
    PHYSICAL_ADDRESS physical{};
    try {
        physical = agp.AgpReservePhysical(agp.Context, pages, 1, &physicalContext);
    } catch (...) {
        return;
    }
    // A physical address of 0 means the reservation failed, so there is nothing to release yet.
    if (physical.QuadPart == 0)
        return;
    bool committed = false;
    try {
        committed = agp.AgpCommitPhysical(agp.Context, physicalContext, pages, 0);
    } catch (...) {
        committed = false;
    }
    // A failure from here on gives the physical memory back (and the virtual reservation, once made).
    if (!committed) {
        agp.AgpReleasePhysical(agp.Context, physicalContext);
        return;
    }
    PVOID virtualContext = nullptr;
    if (!agp.AgpReserveVirtual(agp.Context, process, physicalContext, &virtualContext)) {
        // Pages are freed before the reservation that holds them is released. The virtual commit
        // has not happened at this point, so only the physical side is undone.
        agp.AgpFreePhysical(agp.Context, physicalContext, pages, 0);
        agp.AgpReleasePhysical(agp.Context, physicalContext);
        return;
    }
    PVOID address = agp.AgpCommitVirtual(agp.Context, virtualContext, pages, 0);
    if (!address) {
        agp.AgpReleaseVirtual(agp.Context, virtualContext);
        agp.AgpFreePhysical(agp.Context, physicalContext, pages, 0);
        agp.AgpReleasePhysical(agp.Context, physicalContext);
        return;
    }
    // The virtual context is the lookup key, and the physical context and page count are kept for
    // the comparison in AgpMemoryFree. Recording comes before the count and the answer, so a full
    // table leaves neither changed.
    if (!AddHandedOut(hw, HandedOutAgpMemory, reinterpret_cast<ULONG_PTR>(virtualContext),
                      reinterpret_cast<ULONG_PTR>(physicalContext), reinterpret_cast<ULONG_PTR>(address), pages)) {
        agp.AgpFreeVirtual(agp.Context, virtualContext, pages, 0);
        agp.AgpReleaseVirtual(agp.Context, virtualContext);
        agp.AgpFreePhysical(agp.Context, physicalContext, pages, 0);
        agp.AgpReleasePhysical(agp.Context, physicalContext);
        return;
    }
    hw->CommittedAgpPages += pages;
    answer.VirtualContext = reinterpret_cast<ULONG_PTR>(virtualContext);
    answer.PhysicalContext = reinterpret_cast<ULONG_PTR>(physicalContext);
    answer.PhysicalAddress = physical.QuadPart;
    answer.VirtualAddress = answer.VirtualAddressCopy = reinterpret_cast<ULONG_PTR>(address);
    // Only the short form's bytes go back, even when the request came in the long form.
    WriteRecord(r, answer, AGP_MEMORY_REQUEST_BYTES);
    r.status = 0;
}

// Mirrors the two routes of AgpMemoryAllocate. On a driver-GART chip the record goes to the free
// slot, which decides whether to accept it; otherwise the adapter's own entry supplies the
// contexts to release.
void AgpMemoryFree(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    AGP_MEMORY_REQUEST request = ReadRecord<AGP_MEMORY_REQUEST>(r, AGP_MEMORY_REQUEST_BYTES);
    RequestSetInformation(r, AGP_MEMORY_REQUEST_BYTES);
    const ULONG pages = request.PageCount;
    if (hw->DriverGartChip) {
        auto free = view->DisplayHwOps.pfnFreeUserAperturePages;
        if (!free || !free(view, &request)) {
            r.status = ERROR_INSUFFICIENT_BUFFER;
            return;
        }
        // The count is unsigned, so it is lowered only when it is at least as large as the amount
        // taken off; otherwise it would wrap to a huge value and block later allocations.
        if (hw->CommittedAgpPages >= pages)
            hw->CommittedAgpPages -= pages;
        r.status = 0;
        return;
    }
    HANDED_OUT_OBJECT* entry = FindHandedOut(hw, HandedOutAgpMemory, request.VirtualContext);
    // The virtual context alone is not enough: the physical context and page count must also agree
    // with the entry. A request for part of a block is therefore refused, and the block stays
    // whole.
    if (!entry || entry->Words[1] != request.PhysicalContext || entry->Size != pages) {
        r.status = ERROR_INVALID_PARAMETER;
        return;
    }
    const DXGK_AGP_INTERFACE& agp = hw->AgpInterface;
    auto* virtualContext = reinterpret_cast<PVOID>(entry->Words[0]);
    auto* physicalContext = reinterpret_cast<PVOID>(entry->Words[1]);
    // Both contexts were copied out just above because this clears the entry. Dropping it before
    // the release calls means a repeated free no longer finds the block.
    DropHandedOut(entry);
    if (hw->CommittedAgpPages >= pages)
        hw->CommittedAgpPages -= pages;
    // Teardown runs in the reverse order of the allocation: the virtual mapping goes before the
    // physical pages beneath it.
    agp.AgpFreeVirtual(agp.Context, virtualContext, pages, 0);
    agp.AgpReleaseVirtual(agp.Context, virtualContext);
    agp.AgpFreePhysical(agp.Context, physicalContext, pages, 0);
    agp.AgpReleasePhysical(agp.Context, physicalContext);
    r.status = 0;
}

// ---------------------------------------------------------------- contiguous memory

void ContiguousMemoryAllocate(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    AGP_MEMORY_REQUEST request = ReadRecord<AGP_MEMORY_REQUEST>(r, AGP_MEMORY_REQUEST_BYTES);
    RequestSetInformation(r, AGP_MEMORY_REQUEST_BYTES);
    const ULONG pages = request.PageCount;
    r.status = ERROR_INSUFFICIENT_BUFFER;
    // The byte length must fit in 32 bits. The largest count allowed is 1048575 pages, which gives
    // 0xFFFFF000 bytes; one page more would reach 4 GB. Zero pages are refused as well.
    if (pages == 0 || pages > 0xFFFFFFFFu / kPageBytes) {
        WriteRecord(r, request, AGP_MEMORY_REQUEST_BYTES);
        return;
    }
    PHYSICAL_ADDRESS lowest{}, highest{}, boundary{};
    // The whole block must lie below 4 GB.
    highest.QuadPart = 0xFFFFFFFF;
    PVOID block = AllocateContiguousMemory(view, SIZE_T(pages) * kPageBytes, lowest, highest, boundary, MmCached);
    request.VirtualAddress = reinterpret_cast<ULONG_PTR>(block);
    if (block) {
        // The physical address is filled in only once the block is recorded. If the table is full,
        // the block is freed and its address zeroed, so the requester does not receive a pointer
        // to freed memory.
        if (AddHandedOut(hw, HandedOutContiguous, reinterpret_cast<ULONG_PTR>(block), 0, 0, pages)) {
            request.PhysicalAddress = GetPhysicalAddress(block).QuadPart;
            r.status = 0;
        } else {
            FreeContiguousMemory(view, block, SIZE_T(pages) * kPageBytes, MmCached);
            request.VirtualAddress = 0;
        }
    }
    // Both address fields carry the same value, which is 0 after a failure.
    request.VirtualAddressCopy = request.VirtualAddress;
    WriteRecord(r, request, AGP_MEMORY_REQUEST_BYTES);
}

void ContiguousMemoryFree(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const AGP_MEMORY_REQUEST request = ReadRecord<AGP_MEMORY_REQUEST>(r, AGP_MEMORY_REQUEST_BYTES);
    HANDED_OUT_OBJECT* entry = FindHandedOut(hw, HandedOutContiguous, request.VirtualAddress);
    // The entry was found by the address, so the address in the request equals the recorded one.
    // The page count must match too, because the free call needs the length used at allocation.
    if (!entry || entry->Size != request.PageCount) {
        r.status = ERROR_INVALID_PARAMETER;
        return;
    }
    DropHandedOut(entry);
    FreeContiguousMemory(view, reinterpret_cast<PVOID>(request.VirtualAddress), SIZE_T(request.PageCount) * kPageBytes,
                         MmCached);
    r.status = 0;
}

// ---------------------------------------------------------------- user pages in the aperture

void ApertureMapUserPages(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    APERTURE_MAP_REQUEST request = ReadRecord<APERTURE_MAP_REQUEST>(r, APERTURE_MAP_REQUEST_BYTES);
    RequestSetInformation(r, APERTURE_MAP_REQUEST_BYTES);
    auto* user = reinterpret_cast<PVOID>(request.UserAddress);
    const ULONG pages = request.PageCount;
    // Cleared before any check, so a failed request returns no MDL value left over from the input.
    request.Mdl = 0;
    r.status = ERROR_INVALID_PARAMETER;
    // The pages must cover the buffer the MDL describes.
    if (!user || request.Length == 0 || pages == 0 || pages > 0xFFFFFFFFu / kPageBytes ||
        ULONGLONG(pages) * kPageBytes < request.Length) {
        WriteRecord(r, request, APERTURE_MAP_REQUEST_BYTES);
        return;
    }
    // The page count was tested against the length before this. For example, 8193 bytes with 2
    // pages fail because 2 * 4096 = 8192 is too small, while 3 pages pass.
    PMDL mdl = AllocateMdl(user, request.Length);
    if (!mdl) {
        WriteRecord(r, request, APERTURE_MAP_REQUEST_BYTES);
        return;
    }
    InitMdlHeader(mdl, user, request.Length);
    // The access word asks for write access (0) or read access (any other value).
    const LOCK_OPERATION access = request.Access == 0 ? IoWriteAccess : IoReadAccess;
    if (!ProbeAndLockPagesForAccess(mdl, UserMode, access)) {
        // Locking failed, so the MDL is only freed; unlocking is for the later paths where the
        // lock was taken.
        FreeMdl(mdl);
        WriteRecord(r, request, APERTURE_MAP_REQUEST_BYTES);
        return;
    }
    ULONG first = 0;
    auto map = view->DisplayHwOps.pfnMapAperturePages;
    // The order matters: map needs the first page that the search finds, and the entry is made
    // last, when the mapping exists. Any failure in the chain leads to the same unlock and free.
    if (!FindFreeAperturePages(view, pages, &first) || !map || !map(view, mdl, pages, first) ||
        !AddHandedOut(hw, HandedOutApertureMdl, reinterpret_cast<ULONG_PTR>(mdl), first, 0, pages)) {
        UnlockPages(mdl);
        FreeMdl(mdl);
        WriteRecord(r, request, APERTURE_MAP_REQUEST_BYTES);
        r.status = ERROR_INSUFFICIENT_BUFFER;
        return;
    }
    request.Mdl = reinterpret_cast<ULONG_PTR>(mdl);
    // The offset is in bytes from the start of the aperture: first page 16 gives 65536.
    // ApertureUnmapUserPages checks this same value.
    request.ApertureOffset = first * kPageBytes;
    request.Marker0 = AGP_REQUEST_MARKER_KERNEL;
    request.Marker1 = AGP_REQUEST_MARKER_DRIVER;
    WriteRecord(r, request, APERTURE_MAP_REQUEST_BYTES);
    r.status = 0;
}

void ApertureUnmapUserPages(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    APERTURE_MAP_REQUEST request = ReadRecord<APERTURE_MAP_REQUEST>(r, APERTURE_MAP_REQUEST_BYTES);
    RequestSetInformation(r, APERTURE_MAP_REQUEST_BYTES);
    r.status = ERROR_INVALID_PARAMETER;
    HANDED_OUT_OBJECT* entry = request.Mdl ? FindHandedOut(hw, HandedOutApertureMdl, request.Mdl) : nullptr;
    // All three values from the mapping answer must agree: the MDL found the entry, and the byte
    // offset and page count must fit it. A zero MDL is turned down without a search.
    if (!entry || entry->Words[1] * kPageBytes != request.ApertureOffset || entry->Size != request.PageCount)
        return;
    auto* mdl = reinterpret_cast<PMDL>(entry->Words[0]);
    const ULONG first = static_cast<ULONG>(entry->Words[1]);
    const ULONG pages = entry->Size;
    DropHandedOut(entry);
    // The aperture entries are removed before the pages are unlocked; the other way round, the
    // aperture would still refer to memory that the system may reuse.
    if (auto unmap = view->DisplayHwOps.pfnUnmapAperturePages)
        unmap(view, pages, first);
    UnlockPages(mdl);
    FreeMdl(mdl);
    request.ApertureOffset = 0;
    request.Mdl = 0;
    WriteRecord(r, request, APERTURE_MAP_REQUEST_BYTES);
    r.status = 0;
}

// ---------------------------------------------------------------- physical ranges and I/O space

void MapPhysicalRangeToProcess(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const ULONG processWord = RequestInDword(r, 0);
    PHYSICAL_ADDRESS physical{};
    physical.QuadPart = RequestInDword(r, 1);
    ULONG size = RequestInDword(r, 2);
    RequestSetInformation(r, 12);
    if (!(hw->GartAddressMode & GART_ADDRESS_PHYSICAL_TABLE))
        return RequestFinish(r, ERROR_INSUFFICIENT_BUFFER, 0);
    // A size beyond the frame buffer window is cut down rather than refused, and the answer
    // reports the reduced size.
    if (size > hw->FrameBufferWindowLength)
        size = hw->FrameBufferWindowLength;
    PVOID mapped = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    if (!processWord) {
        ULONG length = size;
        status = CbMapMemory(view, physical, &length, 0, &mapped);
    } else {
        constexpr int kMappingTries = 8;
        PVOID last = nullptr;
        for (int i = 0; i < kMappingTries; ++i) {
            // Length and address are set afresh on each pass because the call receives pointers to
            // both and may change them.
            ULONG length = size;
            PVOID address = reinterpret_cast<PVOID>(ULONG_PTR(processWord));
            status = CbMapMemory(view, physical, &length, MAP_FLAG_USER, &address);
            if (!NT_SUCCESS(status))
                break;
            // Each new mapping is made before the previous one is removed, so one mapping is left
            // when the loop ends. If a later pass fails, the last good mapping is kept and the
            // request still succeeds.
            if (last && !NT_SUCCESS(CbUnmapMemory(view, last)))
                RequestSetInformation(r, 0);
            last = address;
        }
        if (last)
            status = STATUS_SUCCESS;
        mapped = last;
    }
    if (!NT_SUCCESS(status))
        return RequestFinish(r, static_cast<ULONG>(status), 0);
    const ULONG answer[3] = {physical.u.LowPart, size, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(mapped))};
    std::memcpy(r.packet->OutputBuffer, answer, sizeof answer);
    r.status = 0;
}

void IoSpaceMap(VideoRequest& r) {
    HW_DEVICE_EXTENSION* hw = r.view->HwDeviceExtension;
    IO_SPACE_MAP_REQUEST request;
    // The request is read from the output buffer, which also receives the answer. A nonzero
    // operation maps; zero unmaps.
    std::memcpy(&request, r.packet->OutputBuffer, sizeof request);
    RequestSetInformation(r, IO_SPACE_MAP_REQUEST_BYTES);
    r.status = ERROR_INVALID_PARAMETER;
    if (request.Operation) {
        PHYSICAL_ADDRESS physical{};
        physical.QuadPart = request.PhysicalAddress;
        // A zero length skips the call and ends as a failed mapping, with a system address of 0 in
        // the answer.
        PVOID mapped = request.Length ? MapIoSpace(physical, request.Length, MmWriteCombined) : nullptr;
        if (mapped && !AddHandedOut(hw, HandedOutIoSpace, reinterpret_cast<ULONG_PTR>(mapped), 0, 0, request.Length)) {
            UnmapIoSpace(mapped, request.Length);
            mapped = nullptr;
        }
        request.SystemAddress = reinterpret_cast<ULONG_PTR>(mapped);
        std::memcpy(r.packet->OutputBuffer, &request, sizeof request);
        if (mapped)
            r.status = 0;
        return;
    }
    HANDED_OUT_OBJECT* entry = FindHandedOut(hw, HandedOutIoSpace, request.SystemAddress);
    // The length must equal the recorded one, because the unmap call has to be given the size that
    // was mapped.
    if (!entry || entry->Size != request.Length)
        return;
    DropHandedOut(entry);
    UnmapIoSpace(reinterpret_cast<PVOID>(request.SystemAddress), request.Length);
    r.status = 0;
}

// ---------------------------------------------------------------- simulator link

namespace {
// The simulator link's state of the adapter: its AGP block, or the user-aperture record it got instead, and
// the answer of the last successful open.
struct SimulatorState {
    AGP_ALLOCATION block;
    bool blockCommitted;
    AGP_MEMORY_REQUEST userAperture;
    CMODEL_SYNC_REQUEST lastOpen;
};
SimulatorState& Simulator(HW_DEVICE_EXTENSION* hw) {
    // The state lives in raw words inside the adapter extension. This check stops the build if the
    // structure outgrows that space, instead of letting it run into neighbouring fields.
    static_assert(sizeof(SimulatorState) <= sizeof(hw->SimulatorStateWords));
    return *reinterpret_cast<SimulatorState*>(hw->SimulatorStateWords);
}
// Devices with these ids get a mapped window of at least 128 MB in the simulator open, and the
// user address returned is the window's start rather than the block's place in it.
bool FullWindowDevice(USHORT deviceId) {
    return deviceId == 0x3224 || deviceId == 0x3225 || deviceId == 0x3230 || deviceId == 0x3349 || deviceId == 0x3371;
}
} // namespace

// Dispatches on operations 0 to 7: 0 closes, 1 opens, 2 to 4 signal events 0 to 2, and 5 to 7 wait
// on events 0 to 2. Larger values are refused first, which is what lets the default case stand for
// the waits.
void SimulatorLink(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const CMODEL_SYNC_REQUEST in = ReadRecord<CMODEL_SYNC_REQUEST>(r, CMODEL_SYNC_REQUEST_BYTES);
    RequestSetInformation(r, CMODEL_SYNC_REQUEST_BYTES);
    if (in.Operation > 7) {
        r.status = ERROR_INSUFFICIENT_BUFFER;
        return;
    }
    SimulatorState& sim = Simulator(hw);
    CMODEL_SYNC_REQUEST out{};
    // The answer starts from the current output buffer, so fields that an operation does not set
    // go back unchanged.
    std::memcpy(&out, r.packet->OutputBuffer, sizeof out);
    switch (in.Operation) {
        case 0: { // close
            r.status = 0;
            if (hw->DriverGartChip) {
                // The record of the open is the driver's own; the requester's words are not used.
                AGP_MEMORY_REQUEST record = sim.userAperture;
                record.VirtualContext = AGP_REQUEST_MARKER_KERNEL;
                record.PhysicalContext = AGP_REQUEST_MARKER_DRIVER;
                auto free = view->DisplayHwOps.pfnFreeUserAperturePages;
                // A page count of 0 means no user-aperture record is held, so closing without such
                // a record is not an error.
                if (record.PageCount && (!free || !free(view, &record)))
                    r.status = ERROR_INVALID_PARAMETER;
                // Emptied whatever the result, so a second close does not hand the same record to
                // the free slot again.
                sim.userAperture = AGP_MEMORY_REQUEST{};
            } else if (sim.blockCommitted) {
                FreeAgpMemory(view, &sim.block);
                sim.blockCommitted = false;
            }
            CModelCloseSections(view);
            return;
        }
        case 1: { // open
            out.VideoMemorySize = hw->VideoMemorySize;
            out.UserVideoMemoryAddress = 0xFFFFFFFF;
            ULONG length = hw->VideoMemorySize;
            PVOID frame = reinterpret_cast<PVOID>(-1);
            if (!NT_SUCCESS(CbMapMemory(view, hw->FrameBufferPhysical, &length, MAP_FLAG_USER, &frame))) {
                WriteRecord(r, out, CMODEL_SYNC_REQUEST_BYTES);
                r.status = ERROR_INSUFFICIENT_BUFFER;
                return;
            }
            out.UserVideoMemoryAddress = reinterpret_cast<ULONG_PTR>(frame);
            if (!CModelCreateEvents(view)) {
                WriteRecord(r, out, CMODEL_SYNC_REQUEST_BYTES);
                r.status = ERROR_INSUFFICIENT_BUFFER;
                return;
            }
            sim.block = AGP_ALLOCATION{};
            sim.block.PageCount = kSimulatorPages;
            // The AGP block is tried first. If it cannot be had, the user-aperture slot is asked
            // for the same number of pages; if that fails too, the requester gets the answer of
            // the last successful open together with the error status.
            if (!AllocateAgpMemory(view, &sim.block)) {
                r.status = ERROR_INSUFFICIENT_BUFFER;
                AGP_MEMORY_REQUEST record{};
                record.VirtualContext = AGP_REQUEST_MARKER_KERNEL;
                record.PhysicalContext = AGP_REQUEST_MARKER_DRIVER;
                record.PageCount = kSimulatorPages;
                record.CacheType = kUserApertureCacheType;
                auto allocate = view->DisplayHwOps.pfnAllocateUserAperturePages;
                if (allocate && allocate(view, &record, 1)) {
                    sim.userAperture = record;
                    out.SystemApertureAddress = record.VirtualAddress;
                    out.UserApertureAddress = record.VirtualAddressCopy;
                    if (auto* first = reinterpret_cast<ULONG*>(record.VirtualAddressCopy))
                        *first = 0;
                    out.WaitResult = out.WindowBase = out.Zero = 0;
                    out.AperturePhysicalAddress = static_cast<ULONG>(record.PhysicalAddress);
                    out.WindowSize = record.PageCount;
                    sim.lastOpen = out;
                    r.status = 0;
                } else {
                    out = sim.lastOpen;
                }
                WriteRecord(r, out, CMODEL_SYNC_REQUEST_BYTES);
                return;
            }
            sim.blockCommitted = true;
            const ULONG apertureBytes = hw->ApertureSizeMb << 20;
            const ULONG blockPhysical = sim.block.PhysicalAddress.u.LowPart;
            // Rounds the block's address down to a multiple of the aperture size, which works for
            // sizes that are powers of two. With a 64 MB aperture (0x4000000), a block at
            // 0xE5234000 gives base 0xE4000000, and the block lies 0x1234000 into the window.
            const ULONG base = apertureBytes ? blockPhysical & ~(apertureBytes - 1) : 0;
            ULONG windowSize = 0;
            PVOID user = nullptr;
            r.status = 0;
            // With a base of 0 no window is mapped: the user address and window size go back as 0,
            // and the open still succeeds.
            if (base) {
                windowSize = apertureBytes;
                if (FullWindowDevice(hw->DeviceId) && windowSize < 0x8000000)
                    windowSize = 0x8000000;
                PHYSICAL_ADDRESS windowBase{};
                windowBase.QuadPart = base;
                ULONG size = windowSize;
                PVOID mapped = nullptr;
                const NTSTATUS status = MapShareMemory(view, windowBase, &size, &mapped);
                if (NT_SUCCESS(status))
                    user =
                        FullWindowDevice(hw->DeviceId) ? mapped : static_cast<UCHAR*>(mapped) + (blockPhysical - base);
                else
                    r.status = static_cast<ULONG>(status);
            }
            out.SystemApertureAddress = reinterpret_cast<ULONG_PTR>(sim.block.VirtualAddress);
            out.UserApertureAddress = reinterpret_cast<ULONG_PTR>(user);
            if (user)
                *static_cast<ULONG*>(user) = 0;
            out.WaitResult = out.Zero = 0;
            out.WindowBase = base;
            out.WindowSize = windowSize;
            // Kept only after success, since a later open that fails on both routes answers with
            // this copy.
            if (r.status == 0)
                sim.lastOpen = out;
            WriteRecord(r, out, CMODEL_SYNC_REQUEST_BYTES);
            return;
        }
        case 2:
        case 3:
        case 4:
            // Operations 2, 3 and 4 become event numbers 0, 1 and 2.
            CModelSignalEvent(view, in.Operation - 2);
            r.status = 0;
            return;
        default:
            // The wait may last an hour: the hardware mutex is not held meanwhile, so display operations go on.
            if (hw->HardwareMutex)
                KeReleaseMutex(hw->HardwareMutex, FALSE);
            out.WaitResult = CModelWaitEvent(view, in.Operation - 5);
            // Taken again before returning, so the caller gets control back with the mutex held as
            // it was on entry.
            if (hw->HardwareMutex)
                KeWaitForSingleObject(hw->HardwareMutex, Executive, KernelMode, FALSE, nullptr);
            WriteRecord(r, out, CMODEL_SYNC_REQUEST_BYTES);
            r.status = 0;
            return;
    }
}

// ---------------------------------------------------------------- shared sections

void SharedSectionCreate(VideoRequest& r) {
    HW_DEVICE_EXTENSION* hw = r.view->HwDeviceExtension;
    SHARED_SECTION_REQUEST request = ReadRecord<SHARED_SECTION_REQUEST>(r, SHARED_SECTION_REQUEST_BYTES);
    RequestSetInformation(r, SHARED_SECTION_REQUEST_BYTES);
    OBJECT_ATTRIBUTES attributes;
    // The kernel-handle flag keeps the handle out of the requester's own handle table, so user
    // code cannot use the returned value as a handle; it serves as the token for
    // SharedSectionClose.
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    LARGE_INTEGER size;
    size.QuadPart = request.Size;
    HANDLE section = nullptr;
    NTSTATUS status =
        ZwCreateSection(&section, SECTION_ALL_ACCESS, &attributes, &size, PAGE_READWRITE, SEC_COMMIT, nullptr);
    if (!NT_SUCCESS(status)) {
        r.status = static_cast<ULONG>(status);
        return;
    }
    request.Size = static_cast<ULONG>(size.QuadPart);
    PVOID view = nullptr;
    SIZE_T viewSize = request.Size;
    // The view size goes in as the requested size and comes back rounded up to whole pages: 5000
    // bytes become 8192. That rounded size is what gets recorded and answered.
    status = ZwMapViewOfSection(section, NtCurrentProcess(), &view, 0, viewSize, nullptr, &viewSize, ViewShare, 0,
                                PAGE_READWRITE);
    if (!NT_SUCCESS(status)) {
        ZwClose(section);
        WriteRecord(r, request, SHARED_SECTION_REQUEST_BYTES);
        r.status = static_cast<ULONG>(status);
        return;
    }
    if (!AddHandedOut(hw, HandedOutSection, reinterpret_cast<ULONG_PTR>(section), reinterpret_cast<ULONG_PTR>(view), 0,
                      static_cast<ULONG>(viewSize))) {
        ZwUnmapViewOfSection(NtCurrentProcess(), view);
        ZwClose(section);
        r.status = ERROR_INVALID_PARAMETER;
        return;
    }
    request.ViewAddress = reinterpret_cast<ULONG_PTR>(view);
    request.Section = reinterpret_cast<ULONG_PTR>(section);
    request.Size = static_cast<ULONG>(viewSize);
    WriteRecord(r, request, SHARED_SECTION_REQUEST_BYTES);
    r.status = 0;
}

void SharedSectionClose(VideoRequest& r) {
    HW_DEVICE_EXTENSION* hw = r.view->HwDeviceExtension;
    const SHARED_SECTION_REQUEST request = ReadRecord<SHARED_SECTION_REQUEST>(r, SHARED_SECTION_REQUEST_BYTES);
    RequestSetInformation(r, SHARED_SECTION_REQUEST_BYTES);
    HANDED_OUT_OBJECT* entry = FindHandedOut(hw, HandedOutSection, request.Section);
    if (!entry || entry->Words[1] != request.ViewAddress) {
        r.status = ERROR_INVALID_PARAMETER;
        return;
    }
    // Handle and view are taken from the entry before it is cleared.
    auto* section = reinterpret_cast<HANDLE>(entry->Words[0]);
    auto* view = reinterpret_cast<PVOID>(entry->Words[1]);
    DropHandedOut(entry);
    r.status = 0;
    // The view is unmapped from the current process, which is the one that mapped it because the
    // lookup matches on process. The handle is closed even if this fails, and a failing close
    // replaces the status set here.
    NTSTATUS status = ZwUnmapViewOfSection(NtCurrentProcess(), view);
    if (!NT_SUCCESS(status))
        r.status = static_cast<ULONG>(status);
    status = ZwClose(section);
    if (!NT_SUCCESS(status))
        r.status = static_cast<ULONG>(status);
}

// ---------------------------------------------------------------- the aperture share of a linked pair

// Input {address of memory area A, address of memory area B}, each as long as video memory; the third dword
// answers the share's aperture offset. Area B's pages go into this adapter's aperture, area A's into the
// partner's, at the same pages. The share is made once; a later request answers where it lies.
void MultiGApertureShare(VideoRequest& r) {
    constexpr ULONG kViewFlagMultiG = 0x200000;
    constexpr USHORT kShareDeviceBits = 0x8E40;
    constexpr ULONG kShareRecordBytes = 12;
    constexpr ULONG kChunkBytes = 0x1000000;
    constexpr UCHAR kGartAccessBit = 0x10;
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    r.status = ERROR_INVALID_PARAMETER;
    // Both conditions must hold: the view carries the flag, and the device id has every one of the
    // share bits set, whatever its other bits are.
    if (!(view->ViewFlags & kViewFlagMultiG) || (hw->DeviceId & kShareDeviceBits) != kShareDeviceBits)
        return;
    if (!r.packet->InputBuffer || r.packet->InputBufferLength != kShareRecordBytes || !r.packet->OutputBuffer ||
        r.packet->OutputBufferLength < kShareRecordBytes)
        return RequestFinish(r, ERROR_INSUFFICIENT_BUFFER, 0);
    // The whole input first: input and output may be one buffer.
    const ULONG_PTR areaA = RequestInDword(r, 0);
    const ULONG_PTR areaB = RequestInDword(r, 1);
    RequestSetInformation(r, kShareRecordBytes);
    const ULONG size = hw->VideoMemorySize;
    // Pages and chunks are both rounded up. Video memory of 24 MB gives 6144 pages and 2 chunks;
    // the 64-bit sums keep the rounding from overflowing near 4 GB.
    const ULONG pages = ULONG((ULONGLONG(size) + kPageBytes - 1) / kPageBytes);
    const ULONG chunks = ULONG((ULONGLONG(size) + kChunkBytes - 1) / kChunkBytes);
    // Reads the three dwords back first, so only the third changes and the first two stay as the
    // buffer had them.
    auto answer = [&](ULONG firstPage) {
        ULONG out[3];
        std::memcpy(out, r.packet->OutputBuffer, sizeof out);
        out[2] = firstPage * kPageBytes;
        std::memcpy(r.packet->OutputBuffer, out, sizeof out);
    };
    // Made before: only the answer.
    if (hw->ApertureSharePages == pages && pages != 0) {
        answer(hw->ApertureShareFirstPage);
        r.status = 0;
        return;
    }
    HW_DEVICE_EXTENSION* partner = hw->PartnerExtension;
    ULONG first = 0;
    // A share that already exists with another page count is refused here, since the matching case
    // has returned above. The search for free pages comes last and runs only when everything else
    // fits.
    if (pages == 0 || !areaA || !areaB || hw->ApertureSharePages || !partner || partner == hw ||
        !FindFreeAperturePages(view, pages, &first))
        return;
    // Access is enabled only if the register bit is clear, and before any page is mapped.
    if (!(ReadIndexedRegister(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL) & kGartAccessBit))
        EnableGartAccess(view);
    // One MDL per 16 MB chunk, area A's first, each locked for reading.
    auto* mdls = static_cast<PMDL*>(AllocatePool(NonPagedPool, sizeof(PMDL) * 2 * chunks, ORX_POOL_TAG));
    if (!mdls)
        return;
    // Counts the MDLs that are both allocated and locked, so the cleanup below touches exactly
    // those.
    ULONG made = 0;
    bool ok = true;
    for (ULONG area = 0; ok && area < 2; ++area) {
        const ULONG_PTR base = area == 0 ? areaA : areaB;
        for (ULONG c = 0; ok && c < chunks; ++c) {
            // All chunks are full size but the last, which takes the remainder. With 24 MB the
            // second chunk is 8 MB; with 32 MB the remainder is 0, so the test picks a full 16 MB
            // instead of an empty chunk.
            const ULONG bytes = c + 1 < chunks || size % kChunkBytes == 0 ? kChunkBytes : size % kChunkBytes;
            auto* address = reinterpret_cast<PVOID>(base + ULONG_PTR(c) * kChunkBytes);
            PMDL mdl = AllocateMdl(address, bytes);
            if (!mdl) {
                ok = false;
                break;
            }
            InitMdlHeader(mdl, address, bytes);
            if (!ProbeAndLockPagesForAccess(mdl, KernelMode, IoReadAccess)) {
                // This MDL was not locked and is not yet in the array, so it is freed here and not
                // by the common cleanup.
                FreeMdl(mdl);
                ok = false;
                break;
            }
            mdls[made++] = mdl;
        }
    }
    // Area B into this adapter's table, area A into the partner's.
    if (ok)
        ok = MapSharedGartPages(view, mdls + chunks, mdls, kChunkBytes / kPageBytes, pages, first);
    if (!ok) {
        for (ULONG i = 0; i < made; ++i) {
            UnlockPages(mdls[i]);
            FreeMdl(mdls[i]);
        }
        FreePool(mdls);
        if (auto unmap = view->DisplayHwOps.pfnUnmapAperturePages)
            unmap(view, pages, first);
        return;
    }
    // On success the adapter takes over the array and the locked MDLs, so they are not released
    // here. The stored page count marks the share as made, and later requests answer from the
    // stored first page.
    hw->ApertureShareMdls = mdls;
    hw->ApertureShareMdlCount = made;
    hw->ApertureShareFirstPage = first;
    hw->ApertureSharePages = pages;
    answer(first);
    r.status = 0;
}
