// The hardware layer's service functions: registry values through the request service, address translation,
// pool blocks from the private heap, and the adapter identity.
#include <cstring>
#include <string>

#include "UserModeDX/hal/private_heap.h"
#include "UserModeDX/hal/request_service.h"
#include "platform/win32/win32.h"

namespace {

uint32_t Handle(const HAL_CONTEXT* context) {
    return context ? context->Marker : 0;
}

} // namespace

uint32_t ReadRegistryDword(HAL_CONTEXT* context, uint32_t viewIndex, const char16_t* name, uint32_t* value) {
    (void)viewIndex;
    if (!name || !value)
        return HAL_NOTHING_TO_DO;
    // The input length counts two bytes per character and the terminator.
    uint64_t chars = std::char_traits<char16_t>::length(name) + 1;
    if (chars * 2 > UINT32_MAX)
        return HAL_NOTHING_TO_DO;
    uint32_t word = 0;
    uint32_t returned = 0;
    uint32_t result = ServiceVideoIoctl(Handle(context), UMD_REQUEST_REGISTRY_READ, const_cast<char16_t*>(name),
                                        static_cast<uint32_t>(chars * 2), &word, sizeof word, &returned);
    if (result != HAL_OK || returned != sizeof word)
        return HAL_NOTHING_TO_DO;
    *value = word;
    return HAL_OK;
}

uint32_t WriteRegistryValue(HAL_CONTEXT* context, const REGISTRY_WRITE_REQUEST* request) {
    if (!request || !request->Data || request->DataSize == 0)
        return HAL_NOTHING_TO_DO;
    REGISTRY_WRITE_PACKET packet{request->ViewMask, request->ValueName, request->Data, request->DataSize};
    return ServiceVideoIoctl(Handle(context), UMD_REQUEST_REGISTRY_WRITE, &packet, sizeof packet, nullptr, 0, nullptr);
}

void ReadRegistryDwordWriteBack(HAL_CONTEXT* context, uint32_t viewIndex, uint32_t writeBack, const char16_t* name,
                                uint32_t* value) {
    if (ReadRegistryDword(context, viewIndex, name, value) == HAL_OK || !writeBack || !value)
        return;
    REGISTRY_WRITE_REQUEST request{ViewMask(viewIndex), name, REG_DWORD, value, sizeof(uint32_t)};
    WriteRegistryValue(context, &request);
}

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
    batch->Key = nullptr;
}

uint32_t ReadRegistryDwordIn(const REGISTRY_BATCH* batch, const char16_t* name, uint32_t* value) {
    if (!batch || !name || !value)
        return HAL_NOTHING_TO_DO;
    uint32_t found = 0;
    uint32_t word = RegReadDwordFromKey(batch->Key, name, &found);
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
    return HAL_OK;
}

uint32_t TranslateAddress(HAL_CONTEXT* context, TRANSLATE_REQUEST* request) {
    if (!request)
        return HAL_HW_FAILED;
    VIDEO_SHARE_MEMORY share{request->Process, reinterpret_cast<uintptr_t>(request->Address), request->Length, nullptr};
    VIDEO_SHARE_MEMORY_INFORMATION info{};
    uint32_t returned = 0;
    if (ServiceVideoIoctl(Handle(context), IOCTL_VIDEO_SHARE_VIDEO_MEMORY, &share, sizeof share, &info, sizeof info,
                          &returned) != HAL_OK)
        return HAL_HW_FAILED;
    request->TranslatedAddress = info.VirtualAddress;
    return HAL_OK;
}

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

// The link filling of the direct-hardware pool kinds belongs with the direct-hardware variants.
uint32_t AllocPoolBlock(HAL_CONTEXT* context, POOL_BLOCK_REQUEST* request) {
    (void)context;
    if (!request)
        return HAL_HW_FAILED;
    void* block = request->Size == 0 ? static_cast<void*>(request)
                                     : PrivateHeapAlloc(request->PoolKind, request->Size, TAG_GENERAL);
    request->Result = block;
    return block ? HAL_OK : HAL_HW_FAILED;
}

uint32_t FreePoolBlock(HAL_CONTEXT* context, POOL_BLOCK_RELEASE* release) {
    (void)context;
    if (!release || !release->Block)
        return HAL_NOTHING_TO_DO;
    PrivateHeapFree(release->Block);
    release->Block = nullptr;
    return HAL_OK;
}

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
    std::memset(out + 48, 0, 16);
    copy(64, 68, 12); // AGP capability and the two words after it
    return HAL_OK;
}

uint32_t ContextCreateHook(HAL_CONTEXT* context, uint32_t request) {
    (void)context;
    (void)request;
    return HAL_OK;
}
