// The hardware layer's service functions: registry values through the request service, address translation,
// pool blocks from the private heap, and the adapter identity.
#include <cstring>
#include <string>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/request_service.h"
#include "platform/win32/win32.h"

namespace {

// Yields the marker that the service requests below pass as their first argument. A null context
// becomes 0, so functions that don't check their context can still issue a request.
uint32_t Handle(const HAL_CONTEXT* context) {
    return context ? context->Marker : 0;
}

} // namespace

// Leaves *value untouched on every failure, so a caller can preload it with a default;
// ReadRegistryDwordWriteBack depends on this. The view index plays no part in the read.
uint32_t ReadRegistryDword(HAL_CONTEXT* context, uint32_t viewIndex, const char16_t* name, uint32_t* value) {
    (void)viewIndex;
    if (!name || !value)
        return HAL_NOTHING_TO_DO;
    // The input length counts two bytes per character and the terminator.
    uint64_t chars = std::char_traits<char16_t>::length(name) + 1;
    // The request takes a 32-bit byte count, so the product is tested in 64 bits before the cast
    // below could cut it off. A five-character name gives 6 characters with its terminator, hence
    // 12 bytes.
    if (chars * 2 > UINT32_MAX)
        return HAL_NOTHING_TO_DO;
    uint32_t word = 0;
    uint32_t returned = 0;
    uint32_t result = ServiceVideoIoctl(Handle(context), UMD_REQUEST_REGISTRY_READ, const_cast<char16_t*>(name),
                                        static_cast<uint32_t>(chars * 2), &word, sizeof word, &returned);
    // A reply of any length other than four bytes counts as a missing value, because word would
    // then not hold a complete setting.
    if (result != HAL_OK || returned != sizeof word)
        return HAL_NOTHING_TO_DO;
    *value = word;
    return HAL_OK;
}

// Rejects a null request, null data or a zero size before the service is called; after that the
// service's own result goes back to the caller unchanged.
uint32_t WriteRegistryValue(HAL_CONTEXT* context, const REGISTRY_WRITE_REQUEST* request) {
    if (!request || !request->Data || request->DataSize == 0)
        return HAL_NOTHING_TO_DO;
    REGISTRY_WRITE_PACKET packet{request->ViewMask, request->ValueName, request->Data, request->DataSize};
    return ServiceVideoIoctl(Handle(context), UMD_REQUEST_REGISTRY_WRITE, &packet, sizeof packet, nullptr, 0, nullptr);
}

// On entry *value holds the default. A successful read replaces it; a failed read keeps it and,
// when writeBack is nonzero, stores it in the registry under the mask of the view. The result of
// that write is dropped, so the caller simply continues with the default.
void ReadRegistryDwordWriteBack(HAL_CONTEXT* context, uint32_t viewIndex, uint32_t writeBack, const char16_t* name,
                                uint32_t* value) {
    if (ReadRegistryDword(context, viewIndex, name, value) == HAL_OK || !writeBack || !value)
        return;
    REGISTRY_WRITE_REQUEST request{ViewMask(viewIndex), name, REG_DWORD, value, sizeof(uint32_t)};
    WriteRegistryValue(context, &request);
}

// Opens the settings key once for a run of ReadRegistryDwordIn and WriteRegistryValueIn calls, and
// must be paired with CloseRegistryBatch. Key is null when no key could be opened; reads then
// answer HAL_NOTHING_TO_DO and writes store nothing.
void OpenRegistryBatch(HAL_CONTEXT* context, uint32_t viewIndex, REGISTRY_BATCH* batch) {
    (void)context;
    if (!batch)
        return;
    batch->Key = RegOpenSettingsKey();
    batch->ViewMask = ViewMask(viewIndex);
}

void CloseRegistryBatch(REGISTRY_BATCH* batch) {
    if (!batch)
        return;
    RegCloseSettingsKey(batch->Key);
    // With the key cleared, a second close of the same batch has nothing left to close.
    batch->Key = nullptr;
}

uint32_t ReadRegistryDwordIn(const REGISTRY_BATCH* batch, const char16_t* name, uint32_t* value) {
    if (!batch || !name || !value)
        return HAL_NOTHING_TO_DO;
    uint32_t found = 0;
    uint32_t word = RegReadDwordFromKey(batch->Key, name, &found);
    // The flag is needed because the read returns 0 both for a stored zero and for a missing
    // value.
    if (!found)
        return HAL_NOTHING_TO_DO;
    *value = word;
    return HAL_OK;
}

uint32_t WriteRegistryValueIn(const REGISTRY_BATCH* batch, const REGISTRY_WRITE_REQUEST* request) {
    if (!batch || !request || !request->Data || request->DataSize == 0)
        return HAL_NOTHING_TO_DO;
    // Only the first view writes, as the request service does for a written packet.
    if (request->ViewMask & 1)
        RegWriteValueToKey(batch->Key, request->ValueName, request->Data, request->DataSize);
    // Success also covers a skipped write: a ViewMask of 2 has bit 0 clear, so nothing is stored,
    // while a mask of 3 does reach the key.
    return HAL_OK;
}

uint32_t TranslateAddress(HAL_CONTEXT* context, TRANSLATE_REQUEST* request) {
    if (!request)
        return HAL_HW_FAILED;
    // Address travels as a plain number in the second field, and the null last field asks for no
    // particular mapping address.
    VIDEO_SHARE_MEMORY share{request->Process, reinterpret_cast<uintptr_t>(request->Address), request->Length, nullptr};
    VIDEO_SHARE_MEMORY_INFORMATION info{};
    uint32_t returned = 0;
    if (ServiceVideoIoctl(Handle(context), IOCTL_VIDEO_SHARE_VIDEO_MEMORY, &share, sizeof share, &info, sizeof info,
                          &returned) != HAL_OK)
        return HAL_HW_FAILED;
    // Written only after the request succeeded, so a failure leaves the earlier value in place.
    request->TranslatedAddress = info.VirtualAddress;
    return HAL_OK;
}

// Sends the same four fields as TranslateAddress, under the unshare request. TranslatedAddress is
// neither read nor cleared, so it still holds the old mapping address after a successful release.
uint32_t ReleaseTranslation(HAL_CONTEXT* context, TRANSLATE_REQUEST* request) {
    if (!request)
        return HAL_HW_FAILED;
    VIDEO_SHARE_MEMORY share{request->Process, reinterpret_cast<uintptr_t>(request->Address), request->Length, nullptr};
    uint32_t returned = 0;
    if (ServiceVideoIoctl(Handle(context), IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY, &share, sizeof share, nullptr, 0,
                          &returned) != HAL_OK)
        return HAL_HW_FAILED;
    return HAL_OK;
}

uint32_t AllocPoolBlock(HAL_CONTEXT* context, POOL_BLOCK_REQUEST* request) {
    (void)context;
    if (!request)
        return HAL_HW_FAILED;
    // A zero size allocates nothing: the request's own address serves as a non-null result so that
    // the call succeeds. Result is then not a block of the private heap.
    void* block = request->Size == 0 ? static_cast<void*>(request)
                                     : PrivateHeapAlloc(request->PoolKind, request->Size, TAG_GENERAL);
    // Stored before the null test, so a failed allocation leaves null in Result rather than a
    // stale pointer.
    request->Result = block;
    if (!block)
        return HAL_HW_FAILED;
    // The direct-hardware kinds enter the block into the caller's link record and tell its peer the link word.
    if ((request->PoolKind == POOL_KIND_LINKED_A || request->PoolKind == POOL_KIND_LINKED_B) && request->LinkRecord) {
        // LinkRecord is untyped and is read as a POOL_BLOCK_LINK for these two kinds alone; for
        // other kinds the pointer is ignored.
        auto* link = static_cast<POOL_BLOCK_LINK*>(request->LinkRecord);
        link->Block = block;
        link->Marker = POOL_LINK_MARKER;
        if (link->Peer)
            link->Peer->LinkWord = link->LinkWord;
    }
    return HAL_OK;
}

uint32_t QueryAccessRanges(HAL_CONTEXT* context, ACCESS_RANGES_RECORD* record) {
    if (!record)
        return HAL_HW_FAILED;
    uint32_t input[ACCESS_RANGES_INPUT_BYTES / 4] = {record->Selector, record->Process, 0, 0};
    // Zeroed first, so a range that the service does not fill in reads as a null window.
    VIDEO_PUBLIC_ACCESS_RANGE ranges[2]{};
    uint32_t returned = 0;
    if (ServiceVideoIoctl(Handle(context), IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES, input, sizeof input, ranges,
                          sizeof ranges, &returned) != HAL_OK)
        return HAL_HW_FAILED;
    // The order of the ranges is fixed: the first is the register window, the second the memory
    // window. Both fields keep their old values when the request fails.
    record->RegisterWindow = ranges[0].VirtualAddress;
    record->MemoryWindow = ranges[1].VirtualAddress;
    return HAL_OK;
}

// Selector and Process must still be the values given to QueryAccessRanges, since they form the
// whole input. The two window fields are not cleared.
uint32_t FreeAccessRanges(HAL_CONTEXT* context, ACCESS_RANGES_RECORD* record) {
    if (!record)
        return HAL_HW_FAILED;
    uint32_t input[ACCESS_RANGES_INPUT_BYTES / 4] = {record->Selector, record->Process, 0, 0};
    uint32_t returned = 0;
    if (ServiceVideoIoctl(Handle(context), IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, input, sizeof input, nullptr, 0,
                          &returned) != HAL_OK)
        return HAL_HW_FAILED;
    return HAL_OK;
}

// Answers with constants and sends no request, so the result is the same for every context.
uint32_t QueryApertureInfo(HAL_CONTEXT* context, APERTURE_INFO* info) {
    (void)context;
    if (!info)
        return HAL_NOTHING_TO_DO;
    info->Base = 0;
    info->Bytes = APERTURE_INFO_BYTES_DEFAULT;
    return HAL_OK;
}

uint32_t TranslateGpuAddresses(HAL_CONTEXT* context, GPU_ADDRESS_REQUEST* request) {
    if (!context || !request)
        return HAL_FAILED;
    const auto* shared = static_cast<const ADAPTER_SHARED_RECORD*>(context->AdapterShared);
    if (!shared)
        return HAL_FAILED;
    // The count and base word are filled in before the buffer is checked, so a caller whose buffer
    // is missing or too small still learns how many entries are needed, although the call returns
    // HAL_FAILED.
    request->GpuCount = shared->GpuCount;
    request->BaseWord = shared->BaseWord;
    // Every entry must lie inside the caller's buffer.
    if (!request->Entries || uint64_t{request->BufferBytes} < uint64_t{sizeof(GPU_ADDRESS_ENTRY)} * shared->GpuCount)
        return HAL_FAILED;
    for (uint32_t gpu = 0; gpu < shared->GpuCount; ++gpu) {
        GPU_ADDRESS_ENTRY& entry = request->Entries[gpu];
        VIDEO_SHARE_MEMORY share{nullptr, entry.Address, entry.Length, nullptr};
        VIDEO_SHARE_MEMORY_INFORMATION info{};
        uint32_t returned = 0;
        // The first refused request ends the loop. If entry 1 fails, entry 0 keeps its translated
        // address and later entries are untouched. HAL_HW_FAILED tells this case from the
        // HAL_FAILED of unusable input.
        if (ServiceVideoIoctl(Handle(context), IOCTL_VIDEO_SHARE_VIDEO_MEMORY, &share, sizeof share, &info, sizeof info,
                              &returned) != HAL_OK)
            return HAL_HW_FAILED;
        entry.Translated = info.VirtualAddress;
    }
    return HAL_OK;
}

// A failed request also yields 0, so callers cannot tell it from a word that is zero.
uint32_t QuerySharedWord(HAL_CONTEXT* context) {
    uint32_t word = 0;
    uint32_t returned = 0;
    if (ServiceVideoIoctl(Handle(context), UMD_REQUEST_QUERY_WORD, nullptr, 0, &word, sizeof word, &returned) != HAL_OK)
        return 0;
    return word;
}

uint32_t FreePoolBlock(HAL_CONTEXT* context, POOL_BLOCK_RELEASE* release) {
    (void)context;
    if (!release || !release->Block)
        return HAL_NOTHING_TO_DO;
    PrivateHeapFree(release->Block);
    // Clearing the pointer makes a repeated call with the same record answer HAL_NOTHING_TO_DO
    // instead of freeing the block twice.
    release->Block = nullptr;
    return HAL_OK;
}

// Rearranges the adapter information by byte offset, because the two records are laid out
// differently: fields up to output byte 15 mostly come from two bytes further on, those from 16
// mostly from four. Output bytes 36 to 43 are not written and keep what the caller put there. A
// change to either structure's layout must be matched in these offsets.
uint32_t ReadAdapterIdentity(HAL_CONTEXT* context, ADAPTER_IDENTITY* identity) {
    if (!context || !context->AdapterInfo || !identity)
        return HAL_NOTHING_TO_DO;
    const auto* in = reinterpret_cast<const uint8_t*>(context->AdapterInfo);
    auto* out = reinterpret_cast<uint8_t*>(identity);
    auto copy = [&](size_t to, size_t from, size_t bytes) { std::memcpy(out + to, in + from, bytes); };
    copy(0, 2, 8);    // vendor, device, command, status
    copy(8, 10, 2);   // revision (low) and programming interface (high)
    out[10] = in[13]; // base class, zero-extended
    out[11] = 0;
    copy(12, 14, 2);  // cache line size and latency timer
    copy(14, 16, 2);  // header type and self test
    copy(16, 20, 20); // five base addresses
    copy(44, 48, 4);  // subsystem vendor and subsystem ids
    out[76] = in[80]; // bus number (low byte)
    out[77] = in[84]; // resource word (low byte)
    // Bytes 48 to 63 have no source in the adapter information and are set to zero.
    std::memset(out + 48, 0, 16);
    copy(64, 68, 12); // AGP capability and the two words after it
    return HAL_OK;
}

uint32_t ContextCreateHook(HAL_CONTEXT* context, uint32_t request) {
    (void)context;
    (void)request;
    return HAL_OK;
}
