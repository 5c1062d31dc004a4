// The in-driver service of the request codes the hardware layer sends (registry, translations, pages, adapter
// facts), the display device's registry path, and the hardware layer's service functions built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "UserModeDX/base/results_services.h"
#include "UserModeDX/hal/hal_context.h"

// ---- request codes
inline constexpr uint32_t IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES = 0x230460;
inline constexpr uint32_t IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES = 0x230464;
inline constexpr uint32_t IOCTL_VIDEO_SHARE_VIDEO_MEMORY = 0x230474;
inline constexpr uint32_t IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY = 0x230478;
inline constexpr uint32_t UMD_REQUEST_REGISTRY_READ = 0x23201C;
inline constexpr uint32_t UMD_REQUEST_REGISTRY_WRITE = 0x232020;
inline constexpr uint32_t UMD_REQUEST_QUERY_WORD = 0x232078;
inline constexpr uint32_t UMD_REQUEST_ADAPTER_IDENTITY = 0x232094;
inline constexpr uint32_t UMD_REQUEST_CREATE_SHARED_TABLE = 0x232098;
inline constexpr uint32_t UMD_REQUEST_ACQUIRE_SHARED = 0x23209C;
inline constexpr uint32_t UMD_REQUEST_RELEASE_SHARED = 0x2320A0;
inline constexpr uint32_t UMD_REQUEST_VIDMEM_HEAP_ALLOC = 0x2325C0;
inline constexpr uint32_t UMD_REQUEST_VIDMEM_HEAP_FREE = 0x2325C4;
inline constexpr uint32_t UMD_REQUEST_PAGE_ALLOC = 0x232620;
inline constexpr uint32_t UMD_REQUEST_PAGE_FREE = 0x232624;

inline constexpr uint32_t UMD_VIDMEM_HEAP_ALLOC_BYTES = 48;
inline constexpr uint32_t UMD_VIDMEM_HEAP_FREE_BYTES = 40;
inline constexpr uint32_t UMD_ADAPTER_IDENTITY_BYTES = 108;
inline constexpr uint32_t UMD_PAGE_BYTES = 4096;
inline constexpr uint32_t UMD_SHARED_INDEX_INVALID = 87; // ERROR_INVALID_PARAMETER

// ---- records
// Input of the registry write request.
struct REGISTRY_WRITE_PACKET {
    uint32_t ViewMask; // written only when bit 0 is set
    const char16_t* ValueName;
    const void* Data;
    uint32_t DataSize;
};
static_assert(sizeof(void*) != 4 || sizeof(REGISTRY_WRITE_PACKET) == 16);

// The caller's record for WriteRegistryValue.
struct REGISTRY_WRITE_REQUEST {
    uint32_t ViewMask; // 1 << view index
    const char16_t* ValueName;
    uint32_t ValueType; // REG_DWORD; not looked at
    const void* Data;
    uint32_t DataSize;
};
static_assert(sizeof(void*) != 4 || sizeof(REGISTRY_WRITE_REQUEST) == 20);

// Share and unshare. The offset carries a host address, so it is pointer-wide.
struct VIDEO_SHARE_MEMORY {
    void* ProcessHandle;
    uintptr_t ViewOffset;
    uint32_t ViewSize;
    void* RequestedVirtualAddress;
};
struct VIDEO_SHARE_MEMORY_INFORMATION {
    uintptr_t SharedViewOffset;
    uint32_t SharedViewSize;
    void* VirtualAddress;
};
static_assert(sizeof(void*) != 4 || sizeof(VIDEO_SHARE_MEMORY) == 16);
static_assert(sizeof(void*) != 4 || sizeof(VIDEO_SHARE_MEMORY_INFORMATION) == 12);

// One item of the process-wide shared-allocation table.
struct SHARED_ALLOC_ITEM {
    uint32_t ReferenceCount;
    uint32_t Size;
    uint32_t CallerWord;
    void* Buffer;
    uint32_t Spare;
};
static_assert(sizeof(void*) != 4 || sizeof(SHARED_ALLOC_ITEM) == 20);

struct SHARED_ALLOC_ACQUIRE {
    uint32_t Index;
    uint32_t Size;
    uint32_t CallerWord;
};

// Page request and release: ten words; the address goes into words 4, 6 and 7.
struct PAGE_REQUEST {
    uint32_t Word0;
    uint32_t Word1;
    uint32_t PageCount; // pages of UMD_PAGE_BYTES
    uint32_t Word3;
    void* Address4;
    uint32_t Word5; // receives 0
    void* Address;  // the release frees this one
    void* Address7;
    uint32_t Word8;
    uint32_t Word9;
};
static_assert(sizeof(void*) != 4 || sizeof(PAGE_REQUEST) == 40);

// The adapter identity as the hardware layer keeps it (108 bytes).
#pragma pack(push, 1)
struct ADAPTER_IDENTITY {
    uint16_t VendorId;          // 0
    uint16_t DeviceId;          // 2
    uint16_t Command;           // 4
    uint16_t Status;            // 6
    uint16_t RevisionProgIf;    // 8: revision low, programming interface high
    uint16_t BaseClass;         // 10
    uint16_t CacheLineLatency;  // 12: cache line size low, latency timer high
    uint16_t HeaderTypeBist;    // 14
    uint32_t BaseAddresses[5];  // 16
    uint8_t Reserved24[8];      // 36: not written by the copy
    uint16_t SubsystemVendorId; // 44
    uint16_t SubsystemId;       // 46
    uint8_t Reserved30[16];     // 48: cleared by the copy
    uint32_t AgpCapability;     // 64
    uint32_t Reserved44[2];     // 68
    uint8_t BusNumber;          // 76
    uint8_t ResourceByte;       // 77
    uint8_t Reserved4E[30];     // 78
};
#pragma pack(pop)
static_assert(sizeof(ADAPTER_IDENTITY) == UMD_ADAPTER_IDENTITY_BYTES);
static_assert(offsetof(ADAPTER_IDENTITY, BaseAddresses) == 16);
static_assert(offsetof(ADAPTER_IDENTITY, SubsystemVendorId) == 44);
static_assert(offsetof(ADAPTER_IDENTITY, AgpCapability) == 64);
static_assert(offsetof(ADAPTER_IDENTITY, BusNumber) == 76);

// Address translation record of TranslateAddress and ReleaseTranslation.
struct TRANSLATE_REQUEST {
    void* Process;
    void* Address;
    uint32_t Length;
    void* TranslatedAddress; // out
};

// Five words; the last receives the block (null on failure). Every caller fills this whole record.
struct POOL_BLOCK_REQUEST {
    uint32_t PoolKind; // handed to the heap as its flags word
    uint32_t Size;     // bytes; 0: the request record itself stands as the block
    uint32_t Spare;
    void* LinkRecord;
    void* Result;
};
static_assert(sizeof(void*) != 4 || sizeof(POOL_BLOCK_REQUEST) == 20);

// The link record a block of the direct-hardware pool kinds is entered into.
inline constexpr uint32_t POOL_KIND_LINKED_A = 8;
inline constexpr uint32_t POOL_KIND_LINKED_B = 18;
inline constexpr uint32_t POOL_LINK_MARKER = 0xDEADBEEF;
struct POOL_LINK_PEER {
    uint32_t Words[5];
    uint32_t LinkWord; // receives the link record's first word
};
struct POOL_BLOCK_LINK {
    uint32_t LinkWord;
    uint32_t Words[4];
    void* Block;          // receives the block
    uint32_t Marker;      // receives POOL_LINK_MARKER
    POOL_LINK_PEER* Peer; // null: no peer to tell
};
static_assert(sizeof(void*) != 4 || sizeof(POOL_BLOCK_LINK) == 32);
static_assert(sizeof(void*) != 4 || offsetof(POOL_BLOCK_LINK, Block) == 20);
static_assert(offsetof(POOL_LINK_PEER, LinkWord) == 20);

struct POOL_BLOCK_RELEASE {
    uint32_t PoolKind;
    void* Block; // cleared by FreePoolBlock
};

// The adapter's register and memory windows as the access-range query answers them (words 5 and 6). The
// service maps nothing, so both stay as the caller cleared them.
struct ACCESS_RANGES_RECORD {
    uint32_t Process; // word 0: sent as the second input word
    uint32_t Words[3];
    uint32_t Selector;    // word 4: sent as the first input word
    void* RegisterWindow; // word 5: the first range's virtual address
    void* MemoryWindow;   // word 6: the second range's virtual address
};
static_assert(sizeof(void*) != 4 || sizeof(ACCESS_RANGES_RECORD) == 28);
inline constexpr uint32_t ACCESS_RANGES_INPUT_BYTES = 16;
// One answered range: in I/O space, mapped, virtual address (the query answers two).
struct VIDEO_PUBLIC_ACCESS_RANGE {
    uint32_t InIoSpace;
    uint32_t MappedInIoSpace;
    void* VirtualAddress;
};
static_assert(sizeof(void*) != 4 || sizeof(VIDEO_PUBLIC_ACCESS_RANGE) == 12);

// The aperture facts of a direct-hardware start: word 2 its base (0), word 3 its size.
inline constexpr uint32_t APERTURE_INFO_BYTES_DEFAULT = 0x8000000;
struct APERTURE_INFO {
    uint32_t Words[2];
    uint32_t Base;
    uint32_t Bytes;
};

// The per-GPU translations of an adapter with several GPUs: the caller gives the buffer's byte size and the
// address and length of each GPU's memory; each entry's third word receives that GPU's translated address.
struct GPU_ADDRESS_ENTRY {
    uint32_t Address;
    uint32_t Length;
    void* Translated;
};
static_assert(sizeof(void*) != 4 || sizeof(GPU_ADDRESS_ENTRY) == 12);
struct GPU_ADDRESS_REQUEST {
    uint32_t BufferBytes; // bytes of Entries
    uint32_t GpuCount;    // out
    uint32_t BaseWord;    // out
    GPU_ADDRESS_ENTRY* Entries;
};

// ---- the service
uint32_t ServiceVideoIoctl(uint32_t handle, uint32_t code, void* input, uint32_t inputLength, void* output,
                           uint32_t outputLength, uint32_t* bytesReturned);

// ---- registry path
inline constexpr size_t REGISTRY_PATH_BYTES = 512;
inline constexpr uint32_t OS_CLASS_9X_EARLY = 1;
inline constexpr uint32_t OS_CLASS_9X_OSR2 = 2;
inline constexpr uint32_t OS_CLASS_9X_LATE = 10;
inline constexpr uint32_t OS_CLASS_NT4 = 100;
inline constexpr uint32_t OS_CLASS_NT5 = 110;
inline constexpr uint32_t OS_CLASS_NT6 = 200;

uint32_t GetOsClass();
// 1 when a primary display device was found; its key (lower case, without "\registry\machine\") goes to the
// path, bounded so that "\OPTIONS" still fits.
uint32_t FindDisplayDeviceKey(std::span<char, REGISTRY_PATH_BYTES> path, uint32_t* deviceId);
uint32_t RegReadDword(const char16_t* name, uint32_t* found);
void RegWriteValue(const char16_t* name, const void* data, uint32_t size);
// The settings key held open for a run of reads and writes: one search for the display device and one opening
// of its key, however many values follow. Null when there is no primary device or its key does not open.
void* RegOpenSettingsKey();
void RegCloseSettingsKey(void* key);
// RegReadDword and RegWriteValue under a key RegOpenSettingsKey gave (a null key finds and writes nothing).
uint32_t RegReadDwordFromKey(void* key, const char16_t* name, uint32_t* found);
void RegWriteValueToKey(void* key, const char16_t* name, const void* data, uint32_t size);

// ---- hardware-layer services
uint32_t ReadRegistryDword(HAL_CONTEXT* context, uint32_t viewIndex, const char16_t* name, uint32_t* value);
uint32_t WriteRegistryValue(HAL_CONTEXT* context, const REGISTRY_WRITE_REQUEST* request);
void ReadRegistryDwordWriteBack(HAL_CONTEXT* context, uint32_t viewIndex, uint32_t writeBack, const char16_t* name,
                                uint32_t* value);
uint32_t TranslateAddress(HAL_CONTEXT* context, TRANSLATE_REQUEST* request);
uint32_t ReleaseTranslation(HAL_CONTEXT* context, TRANSLATE_REQUEST* request);
// Kinds 8 and 18 with a link record: the block and POOL_LINK_MARKER go into the link, the link's first word into
// its peer.
uint32_t AllocPoolBlock(HAL_CONTEXT* context, POOL_BLOCK_REQUEST* request);
// The direct-hardware services: the access-range query and release (0 or 7; the release is never served), the
// aperture facts (0), the per-GPU translations of the adapter-shared record (0; 4 when the buffer is too short
// or there is no such record; 7 when a translation fails) and the shared 4-byte query (its word, 0 on failure).
uint32_t QueryAccessRanges(HAL_CONTEXT* context, ACCESS_RANGES_RECORD* record);
uint32_t FreeAccessRanges(HAL_CONTEXT* context, ACCESS_RANGES_RECORD* record);
uint32_t QueryApertureInfo(HAL_CONTEXT* context, APERTURE_INFO* info);
uint32_t TranslateGpuAddresses(HAL_CONTEXT* context, GPU_ADDRESS_REQUEST* request);
uint32_t QuerySharedWord(HAL_CONTEXT* context);
uint32_t FreePoolBlock(HAL_CONTEXT* context, POOL_BLOCK_RELEASE* release);
uint32_t ReadAdapterIdentity(HAL_CONTEXT* context, ADAPTER_IDENTITY* identity);

// A run of registry reads and writes under one opening of the settings key, with the same results as the same
// ReadRegistryDword and WriteRegistryValue calls one by one.
struct REGISTRY_BATCH {
    void* Key;         // the open settings key; null when it could not be opened
    uint32_t ViewMask; // of the view index the batch was opened for
};
void OpenRegistryBatch(HAL_CONTEXT* context, uint32_t viewIndex, REGISTRY_BATCH* batch);
void CloseRegistryBatch(REGISTRY_BATCH* batch);
uint32_t ReadRegistryDwordIn(const REGISTRY_BATCH* batch, const char16_t* name, uint32_t* value);
// The request's view mask decides as in WriteRegistryValue.
uint32_t WriteRegistryValueIn(const REGISTRY_BATCH* batch, const REGISTRY_WRITE_REQUEST* request);
uint32_t ContextCreateHook(HAL_CONTEXT* context, uint32_t request);

// The view mask of a view index (0 for an index beyond the mask).
constexpr uint32_t ViewMask(uint32_t viewIndex) {
    return viewIndex < 32 ? 1u << viewIndex : 0;
}

// Releases the shared-allocation table and its buffers, and forgets the unserved codes (between tests).
void ResetRequestServiceState();
// The request codes the service was sent but does not serve, in the order they came (for tests).
const std::vector<uint32_t>& UnservedRequestCodes();
