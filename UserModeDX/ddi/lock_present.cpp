// CPU access to a sub-resource (lock and unlock, down to the runtime's allocation lock), the present and the
// display-mode switch. The surface layer does the work of a lock; this layer turns the runtime's flags into
// the driver's lock word, picks the buffer or surface path and fills in the pitches. A present makes sure the
// kernel is handed an allocation it can show, submits the pending commands and calls the runtime.
#include <cstring>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/ddi/device_funcs.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/runtime_callbacks_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/allocation_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "platform/runtime/d3dddi_lock.h"
#include "platform/runtime/d3dddi_resource.h"

namespace {

// The lock word's bit handed to the surface's lock hint (the other bits are the surface's SURFACE_LOCK_* flags).
constexpr uint32_t LOCK_HINT = 0x800;

// Resource-kind words of the video module's lock record and of a surface unlock.
constexpr uint32_t LOCK_KIND_TEXTURE = 0x1000;
constexpr uint32_t LOCK_KIND_RENDER_TARGET = 0x2000;
constexpr uint32_t LOCK_KIND_ZBUFFER = 0x20000;

// Surface attributes read here.
constexpr uint32_t ATTR_STATE_WORD_LOCK_PRESENT = 44;
constexpr uint32_t ATTR_PITCH_LOCK_PRESENT = 84;
constexpr uint32_t ATTR_SHADOW = 'H'; // pointer attribute

// State-word bits.
constexpr uint32_t STATE_APERTURE_LOCK = 0x40000;
constexpr uint32_t STATE_NO_PRESENT = 0x2000;
constexpr uint32_t STATE_UNLOCK_PENDING = 0x100;

// Kind flags read here.
constexpr uint32_t KIND_VOLUME = 0x80000;
constexpr uint32_t KIND_BLOCK_COMPRESSED = 0x3000;
// Bytes of one 4 x 4 block: 4 bits per pixel (kind flag 0x1000), else 8 bits per pixel.
constexpr uint32_t KIND_BLOCK_4_BITS = 0x1000;
constexpr uint32_t kBlockBytes4Bits = 8, kBlockBytes8Bits = 16;
constexpr uint32_t KIND_MULTISAMPLED = 0x40;

// A block-compressed volume slice is never reported smaller than this.
constexpr uint32_t kMinBlockSlicePitch = 8;

// The video formats whose locks the video module prepares.
constexpr uint32_t kVideoFormats[] = {2059, 2060, 2061, 2062, 2064, 2065, 2066, 4120, 4135, 4139, 4143, 8272, 12346};

// The video settings under which a runtime unlock of a YUY2 surface refreshes it.
constexpr uint32_t TINZEL_REFRESH_A = 0x100;
constexpr uint32_t TINZEL_REFRESH_B = 0x200;

// The overlay hide request after an unlock: {1, 8, surface, five zero words}.
constexpr uintptr_t HIDE_OVERLAY_KIND = 1;
constexpr uintptr_t HIDE_OVERLAY_REASON = 8;

// Blit flag words of the present.
constexpr uint32_t BLT_PRESENT_RESOLVE = 0x80100;
constexpr uint32_t BLT_PRESENT_COPY = 0x40;

bool IsBuffer(const LH_RESOURCE* resource) {
    return (resource->Flags & (D3DDDI_RESOURCE_VERTEXBUFFER | D3DDDI_RESOURCE_INDEXBUFFER)) != 0;
}

// The surface of an application's sub-resource index: an automatically mip-mapped cube map counts its index in
// faces (index x count / 6). Null for an index beyond the entries or an empty entry.
HAL_SURFACE* SubResource(const LH_RESOURCE* resource, uint32_t index) {
    if (!resource)
        return nullptr;
    uint64_t entry = index;
    if ((resource->Flags & LH_RESOURCE_CUBE_MAP) && (resource->Flags & LH_RESOURCE_AUTOGEN_MIPMAP))
        entry = uint64_t{index} * (resource->Count / LH_RESOURCE_CUBE_FACES);
    if (entry >= resource->Count)
        return nullptr;
    return resource->Surfaces[entry];
}

bool IsVideoFormat(uint32_t code) {
    for (uint32_t f : kVideoFormats)
        if (f == code)
            return true;
    return false;
}

// The video module's lock record: surface, area, the two reserved words, result word, pitch and data
// destinations, resource-kind word.
struct VIDEO_LOCK_RECORD {
    HAL_SURFACE* Surface;
    const RECT* Area;
    void* Reserved3;
    uintptr_t Reserved6;
    uint32_t* Done;
    void* Pitch;
    void** Data;
    uint32_t Kind;
};
static_assert(sizeof(void*) != 4 || sizeof(VIDEO_LOCK_RECORD) == 32);

void WritePitches(HAL_SURFACE* surface, D3DDDIARG_LOCK* a) {
    uint32_t pitch = GetSurfaceAttribute(surface, SURFACE_ATTR_FORMAT_CODE) == SURFACE_FORMAT_TZ40
                         ? GetSurfaceAttribute(surface, SURFACE_ATTR_WIDTH)
                         : GetSurfaceAttribute(surface, ATTR_PITCH_LOCK_PRESENT);
    const uint32_t kind = GetSurfaceAttribute(surface, SURFACE_ATTR_KIND);
    uint32_t rows = GetSurfaceAttribute(surface, SURFACE_ATTR_ALIGNED_HEIGHT);
    // A block-compressed surface's aligned pitch counts its whole level; the application steps through rows of
    // 4 x 4 blocks, and the lock's address is placed in such rows, so its pitch is one row of blocks.
    if (kind & KIND_BLOCK_COMPRESSED) {
        const uint32_t blockBytes = (kind & KIND_BLOCK_4_BITS) ? kBlockBytes4Bits : kBlockBytes8Bits;
        pitch = (GetSurfaceAttribute(surface, SURFACE_ATTR_WIDTH) + 3) / 4 * blockBytes;
        rows = (rows + 3) / 4;
    }
    uint32_t slice = pitch;
    if (kind & KIND_VOLUME) {
        slice = pitch * rows;
        if (slice < kMinBlockSlicePitch && (kind & KIND_BLOCK_COMPRESSED))
            slice = kMinBlockSlicePitch;
    }
    a->Pitch = pitch;
    a->SlicePitch = slice;
}

void AddRangeOffset(D3DDDIARG_LOCK* a) {
    if ((a->Flags & D3DDDI_LOCK_RANGEVALID) && a->pSurfData)
        a->pSurfData = static_cast<uint8_t*>(a->pSurfData) + a->Range.Offset;
}

// A buffer's bytes as the application created it: the surface's byte size (the surface layer keeps a buffer as
// one element of that size), or, for a surface that states none, width in bytes times its rows.
uint64_t BufferBytes(HAL_SURFACE* surface) {
    if (const uint32_t size = GetSurfaceAttribute(surface, SURFACE_ATTR_BYTE_SIZE))
        return size;
    const uint32_t height = GetSurfaceAttribute(surface, SURFACE_ATTR_HEIGHT);
    return uint64_t{GetSurfaceAttribute(surface, SURFACE_ATTR_WIDTH)} * (height ? height : 1);
}

} // namespace

// ---- surface-layer calls

HRESULT LockSurface(HAL_CONTEXT* hal, SURFACE_LOCK_REQUEST* request, uint32_t kind) {
    hal->LastError = 0;
    HAL_SURFACE* surface = request->Surface;
    if (HasSurfaceClone(hal, surface))
        ClearSurfaceClonePending(hal, surface);
    SetSurfaceLockHint(surface, request->Flags & LOCK_HINT);
    const uint32_t format = GetSurfaceAttribute(surface, SURFACE_ATTR_FORMAT_CODE);
    if (IsVideoFormat(format) || (GetSurfaceAttribute(surface, SURFACE_ATTR_KIND) & SURFACE_KIND_OVERLAY)) {
        VIDEO_LOCK_RECORD record{surface,       request->Rect,  request->Reserved3, request->ProcessAddress,
                                 request->Done, request->Pitch, request->Data,      kind};
        CallVideoLockOp(hal, &record);
    }
    HalLock(hal, request);
    return hal->LastError;
}

HRESULT UnlockSurface(HAL_CONTEXT* hal, SURFACE_UNLOCK_REQUEST* request, uint32_t, uint32_t caller) {
    hal->LastError = 0;
    // The mapping is released only after the work queued on the surface is on its way.
    CmdBufKickoff(hal);
    HAL_SURFACE* surface = request->Surface;
    if (HalUnlock(hal, request) != 0)
        return hal->LastError;
    uintptr_t refresh[3] = {reinterpret_cast<uintptr_t>(surface), 0, reinterpret_cast<uintptr_t>(request->Result)};
    if (RefreshOverlayAfterUnlock(hal, refresh) != 0)
        return hal->LastError;
    const uint32_t format = GetSurfaceAttribute(surface, SURFACE_ATTR_FORMAT_CODE);
    bool hide = false;
    if (format == SURFACE_FORMAT_YUY2) {
        const uint32_t mode = hal->Settings ? hal->Settings[DS_VKTDW_TinzelMode] : 0;
        if (caller == 0 && (mode == TINZEL_REFRESH_A || mode == TINZEL_REFRESH_B))
            VideoRefreshSurface(hal, surface, surface);
        hide = true;
    } else {
        hide = (GetSurfaceAttribute(surface, SURFACE_ATTR_KIND) & SURFACE_KIND_OVERLAY) != 0 &&
               format != SURFACE_FORMAT_TZ40;
    }
    if (hide) {
        uintptr_t record[8] = {HIDE_OVERLAY_KIND, HIDE_OVERLAY_REASON, reinterpret_cast<uintptr_t>(surface)};
        HideOverlays(hal, record);
    }
    const uint32_t state = GetSurfaceAttribute(surface, ATTR_STATE_WORD_LOCK_PRESENT);
    if (state & STATE_UNLOCK_PENDING)
        SetSurfaceAttribute(surface, ATTR_STATE_WORD_LOCK_PRESENT, state & ~STATE_UNLOCK_PENDING);
    return hal->LastError;
}

HRESULT LockBuffer(HAL_CONTEXT* hal, SURFACE_LOCK_REQUEST* request) {
    hal->LastError = 0;
    HalLock(hal, request);
    return hal->LastError;
}

HRESULT UnlockBuffer(HAL_CONTEXT* hal, SURFACE_UNLOCK_REQUEST* request) {
    hal->LastError = 0;
    HalUnlock(hal, request);
    return hal->LastError;
}

// ---- the lock and unlock entries

HRESULT LH_Lock(LH_DEVICE* device, D3DDDIARG_LOCK* a) {
    if (a->Flags & D3DDDI_LOCK_NOTIFYONLY)
        return S_OK;
    HAL_CONTEXT* hal = device->Hal;
    const auto* resource = static_cast<const LH_RESOURCE*>(a->hResource);
    HAL_SURFACE* surface = SubResource(resource, a->SubResourceIndex);
    if (!surface)
        return E_INVALIDARG;
    const bool buffer = IsBuffer(resource);
    const bool dynamic = (resource->Flags & LH_RESOURCE_DYNAMIC) != 0;
    // The range comes from the application: it must lie inside the buffer.
    if (buffer && (a->Flags & D3DDDI_LOCK_RANGEVALID) &&
        uint64_t{a->Range.Offset} + a->Range.Size > BufferBytes(surface))
        return E_INVALIDARG;

    uint32_t flags = 0;
    if (a->Flags & D3DDDI_LOCK_READONLY)
        flags |= SURFACE_LOCK_READ_ONLY;
    if (a->Flags & D3DDDI_LOCK_WRITEONLY)
        flags |= SURFACE_LOCK_WRITE_ONLY;
    if (dynamic && (a->Flags & D3DDDI_LOCK_NOOVERWRITE))
        flags |= SURFACE_LOCK_NO_OVERWRITE;
    if (dynamic && (a->Flags & D3DDDI_LOCK_DISCARD))
        flags |= SURFACE_LOCK_DISCARD;
    if (GetSurfaceAttribute(surface, ATTR_STATE_WORD_LOCK_PRESENT) & STATE_APERTURE_LOCK)
        flags |= SURFACE_LOCK_APERTURE;
    // A lock that may not wait answers D3DERR_WASSTILLDRAWING while the engine still uses the surface.
    if (a->Flags & D3DDDI_LOCK_DONOTWAIT)
        flags |= SURFACE_LOCK_DO_NOT_WAIT;
    uint32_t done = 0;
    SURFACE_LOCK_REQUEST request{
        surface,   flags,         &done, nullptr,
        &a->Pitch, &a->pSurfData, 0,     (a->Flags & D3DDDI_LOCK_AREAVALID) ? &a->Area : nullptr};

    HRESULT result = S_OK;
    if (buffer) {
        void* memory = dynamic ? GetSurfaceUserMemory(surface) : nullptr;
        if (memory && (a->Flags & (D3DDDI_LOCK_READONLY | D3DDDI_LOCK_NOOVERWRITE))) {
            // The mapping of the last lock is still held: hand it out again without asking anyone.
            a->pSurfData = memory;
            AddRangeOffset(a);
            return S_OK;
        }
        if (memory) {
            SURFACE_UNLOCK_REQUEST unlock{surface, 0, &done};
            result = UnlockBuffer(hal, &unlock);
            if (result != S_OK) {
                // The surface layer has let the mapping go even when its release failed: it is never handed
                // out again, and the next lock maps the buffer anew.
                SetSurfaceUserMemory(surface, nullptr);
                PrintDebugLine("LH_Lock::Lock Fail...");
                return result;
            }
        }
        result = LockBuffer(hal, &request);
        if (result != S_OK && dynamic) {
            SetSurfaceUserMemory(surface, nullptr);
            PrintDebugLine("LH_Lock::Lock Fail...");
            return result;
        }
        AddRangeOffset(a);
    } else {
        uint32_t kind = 0;
        if (resource->Flags & D3DDDI_RESOURCE_RENDERTARGET)
            kind |= LOCK_KIND_RENDER_TARGET;
        if (resource->Flags & D3DDDI_RESOURCE_ZBUFFER)
            kind |= LOCK_KIND_ZBUFFER;
        if (resource->Flags & D3DDDI_RESOURCE_TEXTURE)
            kind |= LOCK_KIND_TEXTURE;
        result = LockSurface(hal, &request, kind);
    }
    WritePitches(surface, a);
    if (result != S_OK)
        PrintDebugLine("LH_Lock::Lock Fail...");
    return result;
}

HRESULT LH_Unlock(LH_DEVICE* device, const D3DDDIARG_UNLOCK* a) {
    if (a->Flags & D3DDDI_UNLOCK_NOTIFYONLY)
        return S_OK;
    HAL_CONTEXT* hal = device->Hal;
    const auto* resource = static_cast<const LH_RESOURCE*>(a->hResource);
    HAL_SURFACE* surface = SubResource(resource, a->SubResourceIndex);
    if (!surface)
        return E_INVALIDARG;
    // A dynamic buffer stays mapped; its next lock decides.
    if (IsBuffer(resource) && (resource->Flags & LH_RESOURCE_DYNAMIC))
        return S_OK;
    uint32_t done = 0;
    SURFACE_UNLOCK_REQUEST request{surface, 0, &done};
    HRESULT result = S_OK;
    if (IsBuffer(resource)) {
        result = UnlockBuffer(hal, &request);
    } else {
        uint32_t kind = 0;
        if (resource->Flags & D3DDDI_RESOURCE_TEXTURE)
            kind |= LOCK_KIND_TEXTURE;
        if (resource->Flags & D3DDDI_RESOURCE_ZBUFFER)
            kind |= LOCK_KIND_ZBUFFER;
        result = UnlockSurface(hal, &request, kind, 0);
        if (kind != 0)
            MarkSurfaceContentChanged(hal, surface);
    }
    if (result != S_OK)
        PrintDebugLine("LH_Unlock::Unlock_Helper Failed...");
    return result;
}

// ---- present and display mode

HAL_SURFACE* LH_PresentBlt(LH_DEVICE* device, HAL_SURFACE* shadow, HAL_SURFACE* source) {
    HAL_CONTEXT* hal = device->Hal;
    const uint32_t width = GetSurfaceAttribute(source, SURFACE_ATTR_WIDTH);
    const uint32_t height = GetSurfaceAttribute(source, SURFACE_ATTR_HEIGHT);
    if (!shadow) {
        SURFACE_CREATE_INFO create{};
        create.Pool = SURFACE_POOL_LOCAL;
        create.Width = width;
        create.Height = height;
        create.MipLevels = 1;
        create.Format = GetSurfaceAttribute(source, SURFACE_ATTR_FORMAT_CODE);
        create.KindFlags = GetSurfaceAttribute(source, SURFACE_ATTR_KIND);
        create.PixelFormat = GetSurfaceAttributePtr(source, SURFACE_ATTR_PIXEL_FORMAT);
        create.ppSurface = &shadow;
        if (CreateHalResource(hal, &create) != 0)
            return shadow;
    }
    const RECT rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    uint32_t flags[5] = {BLT_PRESENT_COPY, 0, 0, 0, 0};
    BLT_REQUEST blt{};
    blt.Source = source;
    blt.SourceRect = &rect;
    blt.SourceMemory = GetSurfaceUserMemory(source);
    blt.Target = shadow;
    blt.TargetRect = &rect;
    blt.Flags = flags;
    HalBlt(hal, &blt); // a failed copy still presents the shadow as it stands
    return shadow;
}

HRESULT LH_Present(LH_DEVICE* device, const D3DDDIARG_PRESENT* a) {
    HAL_CONTEXT* hal = device->Hal;
    HAL_SURFACE* source = SubResource(static_cast<const LH_RESOURCE*>(a->hSrcResource), a->SrcSubResourceIndex);
    HAL_SURFACE* destination = nullptr;
    if (a->hDstResource) {
        destination = SubResource(static_cast<const LH_RESOURCE*>(a->hDstResource), a->DstSubResourceIndex);
        if (!destination)
            return E_INVALIDARG;
    }
    if (!source)
        return E_INVALIDARG;

    HAL_SURFACE* present = source;
    if (GetSurfaceAttribute(source, SURFACE_ATTR_ALLOCATION_HANDLE) == 0 ||
        GetSurfaceAttribute(source, SURFACE_ATTR_POOL) == SURFACE_POOL_NONLOCAL) {
        // The kernel cannot show this surface: present a local copy of it instead.
        auto* shadow = static_cast<HAL_SURFACE*>(GetSurfaceAttributePtr(source, ATTR_SHADOW));
        const bool fresh = shadow == nullptr;
        shadow = LH_PresentBlt(device, shadow, source);
        if (!shadow)
            return S_OK;
        if (fresh) {
            SURFACE_LINK_REQUEST link{nullptr, shadow, 0, source};
            LinkResourceSurfaces(hal, &link);
        }
        present = shadow;
    }
    if (GetSurfaceAttribute(source, ATTR_STATE_WORD_LOCK_PRESENT) & STATE_NO_PRESENT)
        return S_OK;
    if (GetSurfaceAttribute(source, SURFACE_ATTR_FORMAT_CODE) == SURFACE_FORMAT_TZ40 &&
        VideoPrepareResource(hal, source, &present) != 0)
        return S_OK;
    if (GetSurfaceAttribute(source, SURFACE_ATTR_KIND) & KIND_MULTISAMPLED) {
        // Resolve in place before the kernel reads the surface.
        const RECT rect{0, 0, static_cast<int32_t>(GetSurfaceAttribute(source, SURFACE_ATTR_WIDTH)),
                        static_cast<int32_t>(GetSurfaceAttribute(source, SURFACE_ATTR_HEIGHT))};
        uint32_t flags[5] = {BLT_PRESENT_RESOLVE, 0, 0, 0, 0};
        BLT_REQUEST blt{};
        blt.Source = source;
        blt.SourceRect = &rect;
        blt.Target = source;
        blt.TargetRect = &rect;
        blt.Flags = flags;
        HalBlt(hal, &blt);
    }
    LH_Flush(device);
    D3DDDICB_PRESENT cb{};
    cb.hSrcAllocation = GetSurfaceAttribute(present, SURFACE_ATTR_ALLOCATION_HANDLE);
    cb.hDstAllocation = destination ? GetSurfaceAttribute(destination, SURFACE_ATTR_ALLOCATION_HANDLE) : 0;
    const HRESULT result = RuntimePresentCb(hal, &cb);
    // The next draw emits its whole state again.
    ForgetCurrentContext3D();
    return result;
}

HRESULT LH_SetDisplayMode(LH_DEVICE* device, const D3DDDIARG_SETDISPLAYMODE* a) {
    if (!a->hResource)
        return S_OK;
    HAL_SURFACE* surface = SubResource(static_cast<const LH_RESOURCE*>(a->hResource), a->SubResourceIndex);
    if (!surface)
        return E_INVALIDARG;
    if ((GetSurfaceAttribute(surface, SURFACE_ATTR_KIND) & (SURFACE_KIND_PRIMARY | SURFACE_KIND_BACK_BUFFER)) == 0)
        return S_OK;
    D3DDDICB_SETDISPLAYMODE cb{};
    cb.hPrimaryAllocation = GetSurfaceAttribute(surface, SURFACE_ATTR_ALLOCATION_HANDLE);
    return RuntimeSetDisplayModeCb(device->Hal, &cb);
}
