// ServiceVideoIoctl: every request code of the hardware layer is answered inside the process. Records are
// checked against their sizes before use; a record of the wrong size answers 1 and changes nothing.
#include <cstring>

#include "UserModeDX/hal/request_service.h"
#include "platform/win32/crt.h"

namespace {

// The process-wide shared-allocation table, created by its request and kept for the process's life.
struct SharedTable {
    // Both fields change together: items is null exactly while count is 0, so a bounds check
    // against count is enough before indexing.
    SHARED_ALLOC_ITEM* items = nullptr;
    uint32_t count = 0;
};
SharedTable g_shared;

// Frees each buffer whatever its reference count, so pointers AcquireShared gave out earlier are
// dead afterwards. Items nobody holds have a null Buffer, which free accepts. The final assignment
// makes a second call harmless.
void ReleaseSharedTable() {
    for (uint32_t i = 0; i < g_shared.count; ++i)
        free(g_shared.items[i].Buffer);
    free(g_shared.items);
    g_shared = SharedTable{};
}

// A UTF-16 name that ends within the bytes the caller gave.
bool NameTerminated(const void* input, uint32_t inputLength) {
    if (!input)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(input);
    // The pair must lie wholly inside the input: with 5 bytes the pairs at 0 and 2 are tested and
    // the odd last byte is ignored. Lengths 0 and 1 test nothing and fail.
    for (uint32_t i = 0; i + 1 < inputLength; i += 2)
        if (bytes[i] == 0 && bytes[i + 1] == 0)
            return true;
    return false;
}

void SetReturned(uint32_t* bytesReturned, uint32_t n) {
    if (bytesReturned)
        *bytesReturned = n;
}

uint32_t RegistryRead(void* input, uint32_t inputLength, void* output, uint32_t outputLength, uint32_t* bytesReturned) {
    if (!NameTerminated(input, inputLength) || !output || outputLength < sizeof(uint32_t))
        return HAL_NOTHING_TO_DO;
    uint32_t found = 0;
    uint32_t value = RegReadDword(static_cast<const char16_t*>(input), &found);
    // A missing value still answers HAL_OK, but output and bytesReturned stay untouched. A caller
    // tells the cases apart by what it put there beforehand.
    if (found) {
        std::memcpy(output, &value, sizeof value);
        SetReturned(bytesReturned, sizeof value);
    }
    return HAL_OK;
}

// Only the packet itself is measured. ValueName and Data are pointers inside it and go on as
// given, so they must stay valid for the call.
uint32_t RegistryWrite(void* input, uint32_t inputLength) {
    if (!input || inputLength < sizeof(REGISTRY_WRITE_PACKET))
        return HAL_NOTHING_TO_DO;
    REGISTRY_WRITE_PACKET packet;
    std::memcpy(&packet, input, sizeof packet);
    // A mask without bit 0, such as 2 for view index 1, writes nothing and still answers HAL_OK.
    if (packet.ViewMask & 1)
        RegWriteValue(packet.ValueName, packet.Data, packet.DataSize);
    return HAL_OK;
}

uint32_t Share(void* input, uint32_t inputLength, void* output, uint32_t outputLength) {
    if (!input || inputLength < sizeof(VIDEO_SHARE_MEMORY) || !output ||
        outputLength < sizeof(VIDEO_SHARE_MEMORY_INFORMATION))
        return HAL_NOTHING_TO_DO;
    VIDEO_SHARE_MEMORY share;
    std::memcpy(&share, input, sizeof share);
    auto* info = static_cast<VIDEO_SHARE_MEMORY_INFORMATION*>(output);
    // Nothing is mapped: the host address that came in as ViewOffset goes back as the virtual
    // address. The two other fields of the answer keep what the caller had there.
    info->VirtualAddress = reinterpret_cast<void*>(share.ViewOffset);
    return HAL_OK;
}

uint32_t AdapterIdentity(void* output, uint32_t outputLength) {
    if (!output || outputLength < UMD_ADAPTER_IDENTITY_BYTES)
        return HAL_NOTHING_TO_DO;
    auto* bytes = static_cast<uint8_t*>(output);
    std::memset(bytes, 0, UMD_ADAPTER_IDENTITY_BYTES);
    const uint16_t vendor = 0x5133, device = 0x1234;
    // The ids go to bytes 2 and 4, two bytes later than VendorId and DeviceId in ADAPTER_IDENTITY,
    // so this answer cannot be read through that struct. The rest of the 108 bytes stays zero.
    std::memcpy(bytes + 2, &vendor, 2);
    std::memcpy(bytes + 4, &device, 2);
    return HAL_OK;
}

// A second creation replaces the table: the old one and its buffers are released rather than lost.
uint32_t CreateSharedTable(void* input, uint32_t inputLength) {
    if (!input || inputLength < sizeof(uint32_t))
        return HAL_NOTHING_TO_DO;
    uint32_t count;
    std::memcpy(&count, input, sizeof count);
    // The old table goes before the new count is looked at. A count of 0 is therefore a way to
    // drop the table, and a failed allocation leaves no table instead of the old one.
    ReleaseSharedTable();
    if (count == 0)
        return HAL_OK;
    // Multiplied in 64 bits so that the size cannot wrap. With 20-byte items and a 32-bit size_t,
    // a count of 0x10000000 gives 0x140000000 and is refused; in 32 bits it would have become
    // 0x40000000.
    uint64_t bytes = static_cast<uint64_t>(count) * sizeof(SHARED_ALLOC_ITEM);
    if (bytes > SIZE_MAX)
        return HAL_NOTHING_TO_DO;
    auto* items = static_cast<SHARED_ALLOC_ITEM*>(malloc(static_cast<size_t>(bytes)));
    if (!items)
        return HAL_NOTHING_TO_DO;
    // Zero reference counts and null buffers mark every item as free, which AcquireShared and
    // ReleaseSharedTable depend on.
    std::memset(items, 0, static_cast<size_t>(bytes));
    g_shared.items = items;
    g_shared.count = count;
    return HAL_OK;
}

// Answers HAL_OK even when the index is out of range or the allocation fails; the null pointer
// written to output is the only sign of it.
uint32_t AcquireShared(void* input, uint32_t inputLength, void* output, uint32_t outputLength) {
    if (!input || inputLength < sizeof(SHARED_ALLOC_ACQUIRE) || !output || outputLength < sizeof(void*))
        return HAL_NOTHING_TO_DO;
    SHARED_ALLOC_ACQUIRE request;
    std::memcpy(&request, input, sizeof request);
    void* buffer = nullptr;
    if (request.Index < g_shared.count) {
        SHARED_ALLOC_ITEM& item = g_shared.items[request.Index];
        // Only the first holder allocates and sets the size. If index 3 is acquired with 256 bytes
        // and then with 4096, both callers get the same 256-byte buffer and the count is 2.
        if (++item.ReferenceCount == 1) {
            item.Size = request.Size;
            item.CallerWord = request.CallerWord;
            item.Buffer = malloc(request.Size);
            // Clearing the item takes the count back to 0, so the next acquire tries the
            // allocation again instead of sharing a null buffer.
            if (!item.Buffer)
                item = SHARED_ALLOC_ITEM{};
            else
                std::memset(item.Buffer, 0, request.Size);
        }
        buffer = item.Buffer;
    }
    std::memcpy(output, &buffer, sizeof buffer);
    return HAL_OK;
}

uint32_t ReleaseShared(void* input, uint32_t inputLength) {
    if (!input || inputLength < sizeof(uint32_t))
        return HAL_NOTHING_TO_DO;
    uint32_t index;
    std::memcpy(&index, input, sizeof index);
    // The bound is tested before the item is touched, and without a table it refuses every index.
    // Refusing a count of 0 keeps the decrement below from wrapping.
    if (index >= g_shared.count || g_shared.items[index].ReferenceCount == 0)
        return UMD_SHARED_INDEX_INVALID;
    SHARED_ALLOC_ITEM& item = g_shared.items[index];
    // The buffer lives until releases match acquires. The cleared item can then be acquired again
    // with a different size.
    if (--item.ReferenceCount == 0) {
        free(item.Buffer);
        item = SHARED_ALLOC_ITEM{};
    }
    return HAL_OK;
}

// The video-memory heap hook succeeds without effect: the record comes back as it went in.
uint32_t VidMemHeapRecord(uint32_t bytes, void* input, uint32_t inputLength, void* output, uint32_t outputLength) {
    if (inputLength != bytes || outputLength != bytes || !input || !output)
        return HAL_NOTHING_TO_DO;
    // memmove allows the caller to pass one buffer as both input and output.
    std::memmove(output, input, bytes);
    return HAL_OK;
}

uint32_t PageAlloc(void* input, uint32_t inputLength, void* output, uint32_t outputLength, uint32_t* bytesReturned) {
    if (inputLength != sizeof(PAGE_REQUEST) || outputLength != sizeof(PAGE_REQUEST) || !input || !output)
        return HAL_NOTHING_TO_DO;
    PAGE_REQUEST in;
    std::memcpy(&in, input, sizeof in);
    PAGE_REQUEST out;
    // The caller's output record is read first so that the words not set below, such as Word0 and
    // Word9, go back unchanged.
    std::memcpy(&out, output, sizeof out);
    out.PageCount = in.PageCount;
    uint64_t bytes = static_cast<uint64_t>(in.PageCount) * UMD_PAGE_BYTES;
    // A request too large for size_t counts as a failed allocation: 0x100000 pages are 4 GB, one
    // byte more than a 32-bit size_t holds. Failure shows only as null addresses, since the answer
    // is HAL_OK either way. The pages are not cleared.
    void* pages = bytes <= SIZE_MAX ? malloc(static_cast<size_t>(bytes)) : nullptr;
    out.Address = pages;
    out.Address7 = pages;
    out.Address4 = pages;
    out.Word5 = 0;
    std::memcpy(output, &out, sizeof out);
    SetReturned(bytesReturned, sizeof(PAGE_REQUEST));
    return HAL_OK;
}

// Frees only what the page request handed out; anything else is left alone.
uint32_t PageFree(void* input, uint32_t inputLength) {
    if (input && inputLength == sizeof(PAGE_REQUEST)) {
        PAGE_REQUEST in;
        std::memcpy(&in, input, sizeof in);
        // Only Address is used; Address4 and Address7 are ignored. The pointer is not checked
        // against earlier requests, so it must come from PageAlloc and be released once.
        if (in.Address)
            free(in.Address);
    }
    // The answer is the same whether or not something was freed, so it says nothing about success.
    return HAL_NOTHING_TO_DO;
}

} // namespace

namespace {
// Built on first use. Repeated codes are kept as separate entries.
std::vector<uint32_t>& UnservedCodes() {
    static std::vector<uint32_t> codes;
    return codes;
}
} // namespace

uint32_t ServiceVideoIoctl(uint32_t handle, uint32_t code, void* input, uint32_t inputLength, void* output,
                           uint32_t outputLength, uint32_t* bytesReturned) {
    (void)handle;
    switch (code) {
        case UMD_REQUEST_REGISTRY_READ:
            return RegistryRead(input, inputLength, output, outputLength, bytesReturned);
        case UMD_REQUEST_REGISTRY_WRITE:
            return RegistryWrite(input, inputLength);
        // Succeeds without writing any range, so the caller's output must already hold what it
        // wants to read back.
        case IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES:
            return HAL_OK;
        case IOCTL_VIDEO_SHARE_VIDEO_MEMORY:
            return Share(input, inputLength, output, outputLength);
        // Share maps nothing, so there is nothing to undo.
        case IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY:
            return HAL_OK;
        // Has its own case so that this refusal is not recorded as an unserved code.
        case UMD_REQUEST_QUERY_WORD:
            return HAL_NOTHING_TO_DO;
        case UMD_REQUEST_ADAPTER_IDENTITY:
            return AdapterIdentity(output, outputLength);
        case UMD_REQUEST_CREATE_SHARED_TABLE:
            return CreateSharedTable(input, inputLength);
        case UMD_REQUEST_ACQUIRE_SHARED:
            return AcquireShared(input, inputLength, output, outputLength);
        case UMD_REQUEST_RELEASE_SHARED:
            return ReleaseShared(input, inputLength);
        case UMD_REQUEST_VIDMEM_HEAP_ALLOC:
            return VidMemHeapRecord(UMD_VIDMEM_HEAP_ALLOC_BYTES, input, inputLength, output, outputLength);
        case UMD_REQUEST_VIDMEM_HEAP_FREE:
            return VidMemHeapRecord(UMD_VIDMEM_HEAP_FREE_BYTES, input, inputLength, output, outputLength);
        case UMD_REQUEST_PAGE_ALLOC:
            return PageAlloc(input, inputLength, output, outputLength, bytesReturned);
        case UMD_REQUEST_PAGE_FREE:
            return PageFree(input, inputLength);
        // IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES has no case above, so it ends up here and is
        // recorded.
        default:
            UnservedCodes().push_back(code);
            return HAL_NOTHING_TO_DO;
    }
}

// Blocks from PageAlloc are not tracked anywhere and survive this reset; their holders still have
// to release them.
void ResetRequestServiceState() {
    ReleaseSharedTable();
    UnservedCodes().clear();
}

// The reference is to the live list: later requests add to it and a reset empties it.
const std::vector<uint32_t>& UnservedRequestCodes() {
    return UnservedCodes();
}
