// The adapter identity block the miniport hands to the user-mode driver as its private adapter data.
// 112 bytes, little-endian; every byte not named is zero.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct UMD_ADAPTER_INFO {
    uint8_t Enabled;            // 0x00 the adapter decoded memory when the driver started
    uint8_t Reserved01;         // 0x01
    uint16_t VendorId;          // 0x02
    uint16_t DeviceId;          // 0x04
    uint16_t Command;           // 0x06 PCI command register as read at start
    uint16_t Status;            // 0x08
    uint8_t RevisionId;         // 0x0A
    uint8_t ProgIf;             // 0x0B
    uint8_t SubClass;           // 0x0C
    uint8_t BaseClass;          // 0x0D
    uint8_t CacheLineSize;      // 0x0E
    uint8_t LatencyTimer;       // 0x0F
    uint8_t HeaderType;         // 0x10
    uint8_t Bist;               // 0x11
    uint16_t Reserved12;        // 0x12
    uint32_t BaseAddresses[6];  // 0x14
    uint32_t Reserved2C;        // 0x2C
    uint16_t SubsystemVendorId; // 0x30
    uint16_t SubsystemId;       // 0x32
    uint8_t Reserved34[16];     // 0x34
    uint32_t AgpCapability;     // 0x44 first dword of the AGP capability, top byte cleared
    uint32_t Reserved48[2];     // 0x48
    uint32_t BusNumber;         // 0x50 0xEE when unknown
    uint32_t ResourceWord;      // 0x54
    uint8_t Reserved58[8];      // 0x58
    uint32_t MemoryLayoutFlag;  // 0x60
    uint32_t MemoryStrapBits;   // 0x64
    uint8_t MemoryTypeCode;     // 0x68
    uint8_t MemoryWidthCode;    // 0x69
    uint8_t MemoryTimingIndex;  // 0x6A
    uint8_t MemoryRankCode;     // 0x6B
    uint32_t VideoMemorySize;   // 0x6C
};
#pragma pack(pop)

static_assert(sizeof(UMD_ADAPTER_INFO) == 112);
static_assert(offsetof(UMD_ADAPTER_INFO, VendorId) == 0x02);
static_assert(offsetof(UMD_ADAPTER_INFO, DeviceId) == 0x04);
static_assert(offsetof(UMD_ADAPTER_INFO, Command) == 0x06);
static_assert(offsetof(UMD_ADAPTER_INFO, Status) == 0x08);
static_assert(offsetof(UMD_ADAPTER_INFO, RevisionId) == 0x0A);
static_assert(offsetof(UMD_ADAPTER_INFO, ProgIf) == 0x0B);
static_assert(offsetof(UMD_ADAPTER_INFO, SubClass) == 0x0C);
static_assert(offsetof(UMD_ADAPTER_INFO, BaseClass) == 0x0D);
static_assert(offsetof(UMD_ADAPTER_INFO, CacheLineSize) == 0x0E);
static_assert(offsetof(UMD_ADAPTER_INFO, LatencyTimer) == 0x0F);
static_assert(offsetof(UMD_ADAPTER_INFO, HeaderType) == 0x10);
static_assert(offsetof(UMD_ADAPTER_INFO, Bist) == 0x11);
static_assert(offsetof(UMD_ADAPTER_INFO, BaseAddresses) == 0x14);
static_assert(offsetof(UMD_ADAPTER_INFO, SubsystemVendorId) == 0x30);
static_assert(offsetof(UMD_ADAPTER_INFO, SubsystemId) == 0x32);
static_assert(offsetof(UMD_ADAPTER_INFO, AgpCapability) == 0x44);
static_assert(offsetof(UMD_ADAPTER_INFO, BusNumber) == 0x50);
static_assert(offsetof(UMD_ADAPTER_INFO, ResourceWord) == 0x54);
static_assert(offsetof(UMD_ADAPTER_INFO, MemoryLayoutFlag) == 0x60);
static_assert(offsetof(UMD_ADAPTER_INFO, MemoryStrapBits) == 0x64);
static_assert(offsetof(UMD_ADAPTER_INFO, MemoryTypeCode) == 0x68);
static_assert(offsetof(UMD_ADAPTER_INFO, MemoryWidthCode) == 0x69);
static_assert(offsetof(UMD_ADAPTER_INFO, MemoryTimingIndex) == 0x6A);
static_assert(offsetof(UMD_ADAPTER_INFO, MemoryRankCode) == 0x6B);
static_assert(offsetof(UMD_ADAPTER_INFO, VideoMemorySize) == 0x6C);
