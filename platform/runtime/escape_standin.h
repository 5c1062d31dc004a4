// A stand-in for the runtime's pfnEscapeCb as the user-mode driver's sync records use it: the 16-byte fence
// request (code 1: the shared counter; code 2: the fence page and its slots) answered over a 16 KB page of
// the stand-in's own. The page is mapped once and stays until the reset; slots 2 to 1023 are handed out
// lowest first and zeroed; freeing only marks a slot free. Deterministic and process-wide.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/runtime/d3dddi_device.h"

namespace plat::runtime {

inline constexpr uint32_t kFencePageBytes = 0x4000;
inline constexpr uint32_t kFenceSlots = 1024;
inline constexpr uint32_t kFirstFreeFenceSlot = 2; // slots 0 and 1 belong to the miniport
inline constexpr HRESULT kNoFreeFenceSlot = static_cast<HRESULT>(0xC0000001u);

// One recorded call (the request as it arrived, and the answer).
struct EscapeCall {
    void* adapter;
    uint32_t size; // PrivateDriverDataSize
    uint32_t code;
    uint32_t operation;
    uint32_t argument;
    uintptr_t result;
    HRESULT status;
};

struct EscapeConfig {
    // Every call fails with this status (and changes nothing) when it is not S_OK.
    HRESULT failStatus = S_OK;
    // The page mapping answers 0.
    bool mapAnswersZero = false;
    // When set, a slot allocation answers this value (success, nothing marked in use).
    bool overrideSlot = false;
    uintptr_t slotAnswer = 0;
};

// Forgets every call, frees every slot, zeroes the page and the counter, puts the configuration back.
void ResetEscapeStandIn();
EscapeConfig& EscapeStandInConfig();
const std::vector<EscapeCall>& EscapeCalls();
// Forgets the calls recorded so far; the page, the slots and the counter stay.
void ClearEscapeCalls();

// The page, its value word of slot s (16·s + 12), the counter and the slot map.
uint8_t* FencePageBase();
uint32_t FenceSlotValue(uint32_t slot);
void SetFenceSlotValue(uint32_t slot, uint32_t value);
uint32_t SharedEscapeCounter();
bool FenceSlotInUse(uint32_t slot);

// The callback itself (slot 9 of the device callbacks), called with the runtime adapter handle.
HRESULT APIENTRY EscapeCb(void* hAdapter, void* arguments);

} // namespace plat::runtime
