// A stand-in for the runtime's pfnRenderCb: it records what the driver submits and hands back a fresh command
// buffer and fresh lists, each allocated at exactly its size so that the sanitizers catch a write past it.
// Buffers stay alive until the next reset, so that a driver that keeps an old buffer never reads freed
// memory. Deterministic and process-wide, like the rest of the platform.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/runtime/d3dddi_device.h"

namespace plat::runtime {

// What the device creation announces by default: 0x40000 bytes, 3,072 and 8,192 entries.
inline constexpr uint32_t kDefaultCommandBufferBytes = 0x40000;
inline constexpr uint32_t kDefaultAllocationListEntries = 3072;
inline constexpr uint32_t kDefaultPatchLocationListEntries = 8192;

// One recorded call of the render callback.
struct RenderCall {
    void* device;
    uint32_t commandLength;
    uint32_t commandOffset;
    uint32_t numAllocations;
    uint32_t numPatchLocations;
    std::vector<uint8_t> commands; // the submitted bytes (packets and trailer) of the buffer in use
    std::vector<D3DDDI_ALLOCATIONLIST> allocations;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patchLocations;
    HRESULT result;

    // The submitted bytes as dwords.
    std::vector<uint32_t> Dwords() const;
};

// Members of the answer that can be returned as 0.
inline constexpr uint32_t kKeepCommandBuffer = 0x01;
inline constexpr uint32_t kKeepCommandBufferSize = 0x02;
inline constexpr uint32_t kKeepAllocationList = 0x04;
inline constexpr uint32_t kKeepAllocationListSize = 0x08;
inline constexpr uint32_t kKeepPatchLocationList = 0x10;
inline constexpr uint32_t kKeepPatchLocationListSize = 0x20;
inline constexpr uint32_t kKeepEverything = 0x3F;

struct RenderConfig {
    // Sizes of the fresh buffer and lists (0: the member is handed back as null with size 0).
    uint32_t commandBufferBytes = kDefaultCommandBufferBytes;
    uint32_t allocationListEntries = kDefaultAllocationListEntries;
    uint32_t patchLocationListEntries = kDefaultPatchLocationListEntries;
    // The status of the next calls; with failNewBuffers false a failing call hands back nothing.
    HRESULT status = S_OK;
    bool failureGivesNewBuffers = true;
    // kKeep* bits: members answered as 0.
    uint32_t zeroMembers = 0;
};

// Forgets every call, frees every buffer handed out and puts the configuration back to its defaults.
void ResetRenderStandIn();
RenderConfig& RenderStandInConfig();
const std::vector<RenderCall>& RenderCalls();

// The first buffer and lists of a device, as the device creation hands them out (sizes from the
// configuration); they become the buffers in use.
struct RenderBuffers {
    void* commandBuffer;
    uint32_t commandBufferSize;
    D3DDDI_ALLOCATIONLIST* allocationList;
    uint32_t allocationListSize;
    D3DDDI_PATCHLOCATIONLIST* patchLocationList;
    uint32_t patchLocationListSize;
};
RenderBuffers TakeInitialRenderBuffers();

// The callback itself, and a callback table that holds only it.
HRESULT APIENTRY RenderCb(void* hDevice, D3DDDICB_RENDER* arguments);
D3DDDI_DEVICECALLBACKS RenderOnlyCallbacks();

} // namespace plat::runtime
