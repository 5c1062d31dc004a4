// Arguments of the runtime's lock and unlock callbacks, in their published layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/d3dddi_lists.h"
#include "platform/runtime/hresult.h"

union D3DDDICB_LOCKFLAGS {
    struct {
        uint32_t ReadOnly : 1;
        uint32_t WriteOnly : 1;
        uint32_t DonotWait : 1;  // answer D3DERR_WASSTILLDRAWING instead of waiting for the GPU
        uint32_t IgnoreSync : 1; // map without waiting for the GPU
        uint32_t LockEntire : 1;
        uint32_t DonotEvict : 1;
        uint32_t AcquireAperture : 1;
        uint32_t Discard : 1;
        uint32_t NoExistingReference : 1;
        uint32_t UseAlternateVA : 1;
        uint32_t IgnoreReadSync : 1;
        uint32_t Reserved : 21;
    };
    uint32_t Value;
};
static_assert(sizeof(D3DDDICB_LOCKFLAGS) == 4);

struct D3DDDICB_LOCK {
    D3DKMT_HANDLE hAllocation;
    uint32_t PrivateDriverData;
    uint32_t NumPages;
    const uint32_t* pPages;
    void* pData; // out: the CPU address of the allocation's memory
    D3DDDICB_LOCKFLAGS Flags;
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDICB_LOCK) == 24);
static_assert(sizeof(void*) != 4 || offsetof(D3DDDICB_LOCK, pData) == 16);

struct D3DDDICB_UNLOCK {
    uint32_t NumAllocations;
    const D3DKMT_HANDLE* phAllocations;
};
static_assert(sizeof(void*) != 4 || sizeof(D3DDDICB_UNLOCK) == 8);

// The lock's answer while the GPU still uses the allocation and the caller asked not to wait.
inline constexpr HRESULT D3DERR_WASSTILLDRAWING = static_cast<HRESULT>(0x8876021Cu);
// The lock's answer when the graphics kernel found the engine hung and resets it: the device's work is lost
// (the Direct3D 9 runtime tells the application D3DERR_DEVICELOST).
inline constexpr HRESULT D3DDDIERR_DEVICEREMOVED = static_cast<HRESULT>(0x88760870u);
