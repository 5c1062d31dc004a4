// Argument records of the runtime's resource calls (create, open, residency query) and of the residency
// callback, in their published layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_lists.h"

// D3DDDI_POOL
inline constexpr uint32_t D3DDDIPOOL_SYSTEMMEM = 1;
inline constexpr uint32_t D3DDDIPOOL_VIDEOMEMORY = 2;
inline constexpr uint32_t D3DDDIPOOL_LOCALVIDMEM = 3;
inline constexpr uint32_t D3DDDIPOOL_NONLOCALVIDMEM = 4;

// D3DDDI_RESOURCEFLAGS, as one word.
inline constexpr uint32_t D3DDDI_RESOURCE_RENDERTARGET = 0x1;
// Flags combine by OR, so a word of 0x30001 carries the render-target (0x1), texture (0x10000) and
// cube-map (0x20000) bits together. Test a kind with a mask, not by comparing the whole word.
inline constexpr uint32_t D3DDDI_RESOURCE_ZBUFFER = 0x2;
inline constexpr uint32_t D3DDDI_RESOURCE_DYNAMIC = 0x4;
inline constexpr uint32_t D3DDDI_RESOURCE_HINTSTATIC = 0x8;
inline constexpr uint32_t D3DDDI_RESOURCE_AUTOGENMIPMAP = 0x10;
inline constexpr uint32_t D3DDDI_RESOURCE_NOTLOCKABLE = 0x80;
inline constexpr uint32_t D3DDDI_RESOURCE_SHAREDRESOURCE = 0x800;
inline constexpr uint32_t D3DDDI_RESOURCE_PRIMARY = 0x8000;
inline constexpr uint32_t D3DDDI_RESOURCE_TEXTURE = 0x10000;
inline constexpr uint32_t D3DDDI_RESOURCE_CUBEMAP = 0x20000;
inline constexpr uint32_t D3DDDI_RESOURCE_VOLUME = 0x40000;
inline constexpr uint32_t D3DDDI_RESOURCE_VERTEXBUFFER = 0x80000;
inline constexpr uint32_t D3DDDI_RESOURCE_INDEXBUFFER = 0x100000;
inline constexpr uint32_t D3DDDI_RESOURCE_DECODERENDERTARGET = 0x200000;
inline constexpr uint32_t D3DDDI_RESOURCE_DECODECOMPRESSEDBUFFER = 0x400000;
inline constexpr uint32_t D3DDDI_RESOURCE_VIDEOPROCESSRENDERTARGET = 0x800000;
inline constexpr uint32_t D3DDDI_RESOURCE_MIGHTDRAWFROMLOCKED = 0x2000000;
inline constexpr uint32_t D3DDDI_RESOURCE_OVERLAY = 0x4000000;
inline constexpr uint32_t D3DDDI_RESOURCE_TEXTAPI = 0x20000000;

// One entry of a create call's pSurfList. Row y of depth slice z starts at pSysMem + z *
// SysMemSlicePitch + y * SysMemPitch: with pitches 256 and 16384, row 3 of slice 2 is at byte 2 *
// 16384 + 3 * 256 = 33536.
struct D3DDDI_SURFACEINFO {
    uint32_t Width;
    uint32_t Height;
    uint32_t Depth;
    const void* pSysMem;
    uint32_t SysMemPitch;
    uint32_t SysMemSlicePitch;
};

// A fraction keeps rates exact that no integer can hold: 60000 / 1001 is about 59.94 Hz. Code that
// divides must rule out a Denominator of 0 first.
struct D3DDDI_RATIONAL_RATE {
    uint32_t Numerator;
    uint32_t Denominator;
};

struct D3DDDIARG_CREATERESOURCE {
    uint32_t Format; // D3DDDIFORMAT
    uint32_t Pool;   // D3DDDI_POOL
    uint32_t MultisampleType;
    uint32_t MultisampleQuality;
    // Array of SurfCount entries, one per sub-resource: a cube map with 3 mip levels has 6 * 3 =
    // 18.
    const D3DDDI_SURFACEINFO* pSurfList;
    uint32_t SurfCount;
    uint32_t MipLevels;
    uint32_t Fvf;
    uint32_t VidPnSourceId;
    D3DDDI_RATIONAL_RATE RefreshRate;
    // Both handles share this field, so the driver must save the runtime's handle before it stores
    // its own over it.
    D3DDDI_HANDLE hResource; // in: the runtime's handle; out: the driver's
    uint32_t Flags;          // D3DDDI_RESOURCEFLAGS
    uint32_t Rotation;
};

struct D3DDDI_OPENALLOCATIONINFO {
    D3DKMT_HANDLE hAllocation;
    const void* pPrivateDriverData;
    uint32_t PrivateDriverDataSize;
};

struct D3DDDIARG_OPENRESOURCE {
    uint32_t NumAllocations;
    // Array of NumAllocations entries. Each has its own private data, separate from the
    // resource-wide pair further down in this record.
    D3DDDI_OPENALLOCATIONINFO* pOpenAllocationInfo;
    D3DKMT_HANDLE hKMResource;
    const void* pPrivateDriverData;
    uint32_t PrivateDriverDataSize;
    D3DDDI_HANDLE hResource; // in: the runtime's handle; out: the driver's
    uint32_t Rotation;
    uint32_t Flags;
};

// The record has no field for a result, so the answer covers the whole set and travels in the
// return code, such as S_NOT_RESIDENT. The residency callback below reports per allocation
// instead.
struct D3DDDIARG_QUERYRESOURCERESIDENCY {
    uint32_t NumResources;
    D3DDDI_HANDLE* pHandleList;
};

// Values rise from best to worst placement, so the largest status in a set describes its worst
// allocation: 1, 2, 1 gives 2. Zero is not a status.
enum D3DDDI_RESIDENCYSTATUS : uint32_t {
    D3DDDIRESIDENCYSTATUS_RESIDENTINGPUMEMORY = 1,
    D3DDDIRESIDENCYSTATUS_RESIDENTINSHAREDMEMORY = 2,
    D3DDDIRESIDENCYSTATUS_NOTRESIDENT = 3,
};

struct D3DDDICB_QUERYRESIDENCY {
    uint32_t NumAllocations;
    const D3DKMT_HANDLE* HandleList;
    // Caller's array with room for NumAllocations statuses, parallel to HandleList: entry i
    // answers handle i.
    D3DDDI_RESIDENCYSTATUS* pResidencyStatus;
};

// Arguments of pfnPresent: the sub-resource to show and, optionally, where to show it.
struct D3DDDIARG_PRESENT {
    D3DDDI_HANDLE hSrcResource;
    uint32_t SrcSubResourceIndex;
    D3DDDI_HANDLE hDstResource; // null: the primary of the source's display
    uint32_t DstSubResourceIndex;
    uint32_t Flags; // D3DDDI_PRESENTFLAGS
    uint32_t FlipInterval;
};

// Arguments of pfnSetDisplayMode: the sub-resource that becomes the primary.
struct D3DDDIARG_SETDISPLAYMODE {
    D3DDDI_HANDLE hResource;
    uint32_t SubResourceIndex;
};

// Arguments of pfnPresentCb.
inline constexpr uint32_t D3DDDI_MAX_BROADCAST_CONTEXT = 64;
// Names kernel allocations, while D3DDDIARG_PRESENT names a resource and a sub-resource index, so
// the driver must translate the pair before it calls back.
struct D3DDDICB_PRESENT {
    D3DKMT_HANDLE hSrcAllocation;
    D3DKMT_HANDLE hDstAllocation; // 0: the runtime picks the primary
    void* hContext;
    // Number of leading BroadcastContext entries in use; it must not exceed
    // D3DDDI_MAX_BROADCAST_CONTEXT, because the array is embedded at a fixed size.
    uint32_t BroadcastContextCount;
    void* BroadcastContext[D3DDDI_MAX_BROADCAST_CONTEXT];
};

// Arguments of pfnSetDisplayModeCb.
struct D3DDDICB_SETDISPLAYMODE {
    D3DKMT_HANDLE hPrimaryAllocation;
    uint32_t PrivateDriverFormatAttribute;
};

inline constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
inline constexpr HRESULT DDERR_INVALIDOBJECT = static_cast<HRESULT>(0x88760082u);
// The top bit is clear in this code and the next, so both pass a success test. A caller that
// checks for failure alone would miss that the resource is not in GPU memory; it has to compare
// the value.
inline constexpr HRESULT S_NOT_RESIDENT = static_cast<HRESULT>(0x08760875);
inline constexpr HRESULT S_RESIDENT_IN_SHARED_MEMORY = static_cast<HRESULT>(0x08760876);

#if UINTPTR_MAX == 0xFFFFFFFFu
// Several of these records hold pointers or handles, so the sizes apply to 4-byte pointers. With
// 8-byte pointers D3DDDI_SURFACEINFO, for one, grows from 24 to 32 bytes, 4 of them padding before
// pSysMem.
static_assert(sizeof(D3DDDI_SURFACEINFO) == 24);
static_assert(sizeof(D3DDDIARG_CREATERESOURCE) == 56);
static_assert(offsetof(D3DDDIARG_CREATERESOURCE, hResource) == 44);
static_assert(sizeof(D3DDDI_OPENALLOCATIONINFO) == 12);
static_assert(sizeof(D3DDDIARG_OPENRESOURCE) == 32);
static_assert(sizeof(D3DDDICB_QUERYRESIDENCY) == 12);
static_assert(sizeof(D3DDDIARG_PRESENT) == 24);
static_assert(sizeof(D3DDDIARG_SETDISPLAYMODE) == 8);
// Four 4-byte fields and 64 embedded context pointers: 16 + 64 * 4 = 272.
static_assert(sizeof(D3DDDICB_PRESENT) == 272);
static_assert(sizeof(D3DDDICB_SETDISPLAYMODE) == 8);
#endif
