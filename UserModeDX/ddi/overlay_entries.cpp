// The overlay device functions: the runtime's overlay information becomes the video module's overlay
// parameters (LH_CheckOverlayColorKey), the overlay is registered with the runtime and released again
// (pfnCreateOverlayCb, pfnDestroyOverlayCb), its mixer buffers live from creation to destruction, and every
// change is submitted with the command buffer.
#include <cstring>

#include "UserModeDX/ddi/caps_services.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/runtime_callbacks_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/allocation_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "platform/runtime/d3dddi_resource.h"
#include "platform/runtime/d3dddi_video.h"
#include "platform/win32/win32.h"

namespace {

// Create and update both pass the runtime's overlay description through LH_CheckOverlayColorKey,
// which fills an OVERLAY_PARAMS only when the surface and its color key can be used;
// SetOverlayParams and UpdateOverlayFromSurface then take the result. The LH_OVERLAY record
// allocated at creation is the handle the runtime holds: it keeps the display source, the resource
// and subresource, and the kernel overlay. Update rewrites the resource pair, while flip and
// destroy read it to find the surface again. So creation must succeed before the other calls have
// a handle to work with, and destruction frees the record last.
constexpr uint32_t SURFACE_ATTR_ROTATION = 23;

// Pixel-format flags (DDPF_*) of the surface's pixel-format record.
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kPixelPaletteIndexed8 = 0x20;
constexpr uint32_t kPixelRgb = 0x40;

// The cast through uint8_t keeps a negative char from sign-extending over the other bytes. The
// first character lands in the lowest byte: 'Y', 'U', 'Y', '2' gives 0x32595559.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t kFourCCYV12 = FourCC('Y', 'V', '1', '2');
constexpr uint32_t kFourCCYUY2 = FourCC('Y', 'U', 'Y', '2');
constexpr uint32_t kFourCCUYVY = FourCC('U', 'Y', 'V', 'Y');

// Key layout bits of the overlay parameters' kind word.
constexpr uint32_t kKeyLayout8Bit = 0x4;
constexpr uint32_t kKeyLayout555 = 0x8;
constexpr uint32_t kKeyLayout565 = 0x10;
constexpr uint32_t kKeyLayout32Bit = 0x20;
// Keys of this layout have been rearranged by SourceKeyLayout; with the other layouts the
// runtime's key values go through unchanged.
constexpr uint32_t kKeyLayoutYuv = 0x40;

// The overlay parameters' flag word.
constexpr uint32_t kOverlayFlagShown = 0x2;
constexpr uint32_t kOverlayFlagInterleaved = 0x4;
constexpr uint32_t kOverlayFlagBob = 0x8;

constexpr uint32_t kMixerForOverlay = 1;

// The two groups exist so that a request mixing destination and source keys can be recognised
// whichever variant, single key or range, each side uses.
constexpr uint32_t kDestinationFlags = D3DDDI_OVERLAY_DSTCOLORKEY | D3DDDI_OVERLAY_DSTCOLORKEYRANGE;
constexpr uint32_t kSourceFlags = D3DDDI_OVERLAY_SRCCOLORKEY | D3DDDI_OVERLAY_SRCCOLORKEYRANGE;

// The edges are copied as they are; right and bottom do not become a width and a height.
OVERLAY_RECT ToOverlayRect(const RECT& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

// The key layout of a source key from the surface's pixel format; 0 when the overlay cannot key it.
uint32_t SourceKeyLayout(const SURFACE_PIXEL_FORMAT* format, uint32_t* keyA, uint32_t* keyB) {
    // 0 can stand for refusal because every layout bit is nonzero. The keys are rewritten only for
    // the YUV formats.
    if (!format)
        return 0;
    // Tested before the bit count, so a FourCC surface is either one of the three known codes or
    // refused, even if it also carries an RGB flag.
    if (format->Flags & kPixelFourCC) {
        // The luma sits in the key's low byte here. It moves to bits 16 to 23, the top byte is
        // set, and the low 16 bits are opened to their full span: a key of 0x10 in both gives keyA
        // 0xFF10FFFF and keyB 0xFF100000.
        if (format->FourCC == kFourCCYV12 || format->FourCC == kFourCCYUY2) {
            *keyB = (*keyB | 0xFFFFFF00u) << 16;
            *keyA = (*keyA << 16) | 0xFF00FFFFu;
            return kKeyLayoutYuv;
        }
        // UYVY has its luma in the second byte, hence a shift of 8 instead of 16: a key of 0x1080
        // in both again gives keyA 0xFF10FFFF and keyB 0xFF100000.
        if (format->FourCC == kFourCCUYVY) {
            *keyB = ((*keyB & 0xFFFFFF00u) | 0xFFFF0000u) << 8;
            *keyA = (*keyA << 8) | 0xFF00FFFFu;
            return kKeyLayoutYuv;
        }
        return 0;
    }
    if (format->Flags & kPixelPaletteIndexed8)
        return kKeyLayout8Bit;
    if (format->Flags & kPixelRgb) {
        switch (format->BitCount) {
            case 8:
                return kKeyLayout8Bit;
            case 16:
                // 555 and 565 share the bit count, so only the channel masks tell them apart; a
                // 16-bit format with other masks, such as 4444, is refused.
                if (format->Masks[0] == 0x7C00 && format->Masks[1] == 0x3E0 && format->Masks[2] == 0x1F)
                    return kKeyLayout555;
                if (format->Masks[0] == 0xF800 && format->Masks[1] == 0x7E0 && format->Masks[2] == 0x1F)
                    return kKeyLayout565;
                return 0;
            case 32:
                return kKeyLayout32Bit;
            // Other depths, 24-bit RGB among them, cannot be keyed.
            default:
                return 0;
        }
    }
    return 0;
}

// The key layout of a destination key: that of the display source the overlay is shown on.
uint32_t DestinationKeyLayout(HAL_CONTEXT* hal, uint32_t vidPnSourceId) {
    // Room for both display sources: an id beyond them makes the query copy both.
    HW_MODE_BLOCK modes[HW_VIEW_COUNT]{};
    HW_INFO_REQUEST request{HW_INFO_MODE, vidPnSourceId, 0, modes};
    QueryHwAdapterInfo(hal, &request);
    // The array starts zeroed, so a query that fills nothing in ends in the 32-bit default. A
    // 16-bit display is taken as 565 without a look at its masks.
    switch (modes[0].BitsPerPixel) {
        case 8:
            return kKeyLayout8Bit;
        case 16:
            return kKeyLayout565;
        default:
            return kKeyLayout32Bit;
    }
}

uint32_t OverlaySurfaceRotation(HAL_SURFACE* surface) {
    return GetSurfaceAttribute(surface, SURFACE_ATTR_ROTATION);
}

// Creation and destruction both build their request here, so the buffers are released with a
// description made the same way as the one they were created with. The values are read from the
// surface at each call.
MIXER_BUFFER_REQUEST OverlayMixerRequest(HAL_SURFACE* surface) {
    return {kMixerForOverlay, GetSurfaceAttribute(surface, SURFACE_ATTR_WIDTH),
            GetSurfaceAttribute(surface, SURFACE_ATTR_HEIGHT), GetSurfaceFormat(surface),
            OverlaySurfaceRotation(surface)};
}

void DestroyKernelOverlay(HAL_CONTEXT* hal, uint32_t kernelOverlay) {
    D3DDDICB_DESTROYOVERLAY destroy{kernelOverlay};
    RuntimeDestroyOverlayCb(hal, &destroy); // nothing to do when the runtime refuses
}

// All-zero parameters lack kOverlayFlagShown and name no surface, which withdraws the overlay set
// before.
void ClearOverlayParams(HAL_CONTEXT* hal) {
    OVERLAY_PARAMS none{};
    SetOverlayParams(hal, &none);
}

} // namespace

// Writes to out only after every check has passed, so a caller's parameters are untouched on
// failure. E_INVALIDARG means a missing argument or surface, D3DERR_NOTAVAILABLE a key that cannot
// be honoured.
HRESULT LH_CheckOverlayColorKey(LH_DEVICE* device, uint32_t vidPnSourceId, const D3DDDI_OVERLAYINFO* info,
                                OVERLAY_PARAMS* out) {
    if (!device || !device->Hal || !info || !out)
        return E_INVALIDARG;
    HAL_SURFACE* surface = SubResourceSurface(info->hResource, info->SubResourceIndex);
    if (!surface)
        return E_INVALIDARG;
    const uint32_t flags = info->Flags;
    uint32_t keyA = 0;
    uint32_t keyB = 0;
    uint32_t kind = 0;
    // A single key fills both ends, so it acts as a range of one value; a range puts its high key
    // in keyA and its low key in keyB. With no key flag, kind and both keys stay 0.
    if (flags & D3DDDI_OVERLAY_DSTCOLORKEY) {
        keyA = keyB = info->DstColorKeyLow;
        kind = OVERLAY_KEY_DESTINATION;
    } else if (flags & D3DDDI_OVERLAY_DSTCOLORKEYRANGE) {
        keyA = info->DstColorKeyHigh;
        keyB = info->DstColorKeyLow;
        kind = OVERLAY_KEY_DESTINATION;
    } else if (flags & D3DDDI_OVERLAY_SRCCOLORKEY) {
        keyA = keyB = info->SrcColorKeyLow;
        kind = OVERLAY_KEY_SOURCE;
    } else if (flags & D3DDDI_OVERLAY_SRCCOLORKEYRANGE) {
        keyA = info->SrcColorKeyHigh;
        keyB = info->SrcColorKeyLow;
        kind = OVERLAY_KEY_SOURCE;
    }
    // The chain above stops at the first flag it finds and would silently drop the source key, so
    // a mixed request is turned down here.
    if ((flags & kDestinationFlags) && (flags & kSourceFlags)) {
        OutputDebugStringA("LH_OVERLAY::Does not support Dest and Src Colorkey at one time\r\n");
        return D3DERR_NOTAVAILABLE;
    }
    if (kind == OVERLAY_KEY_DESTINATION) {
        kind |= DestinationKeyLayout(device->Hal, vidPnSourceId);
    } else if (kind == OVERLAY_KEY_SOURCE) {
        const auto* format =
            static_cast<const SURFACE_PIXEL_FORMAT*>(GetSurfaceAttributePtr(surface, SURFACE_ATTR_PIXEL_FORMAT));
        // May rewrite keyA and keyB in place, so it has to run before they are copied to out.
        const uint32_t layout = SourceKeyLayout(format, &keyA, &keyB);
        if (!layout)
            return D3DERR_NOTAVAILABLE;
        kind |= layout;
    }
    // An interleaved overlay with bob, for example, gets 0x2 | 0x4 | 0x8 = 0xE.
    out->Flags = kOverlayFlagShown | (flags & D3DDDI_OVERLAY_INTERLEAVED ? kOverlayFlagInterleaved : 0) |
                 (flags & D3DDDI_OVERLAY_BOB ? kOverlayFlagBob : 0);
    out->KeyLow = keyA;
    out->KeyHigh = keyB;
    out->KeyMode = kind;
    out->SourceRect = ToOverlayRect(info->SrcRect);
    out->DestinationRect = ToOverlayRect(info->DstRect);
    out->Surface = surface;
    return S_OK;
}

HRESULT LH_CreateOverlay(LH_DEVICE* device, D3DDDIARG_CREATEOVERLAY* arguments) {
    if (!device || !device->Hal || !arguments)
        return E_INVALIDARG;
    HAL_CONTEXT* hal = device->Hal;
    // Cleared first, so that each later failure leaves the runtime without a handle.
    arguments->hOverlay = nullptr;
    VIDEO_PARAM owner{VIDEO_PARAM_OWNER, reinterpret_cast<uintptr_t>(hal->VideoContext), 0};
    SetVideoParam(hal, &owner);

    const D3DDDI_OVERLAYINFO& info = arguments->OverlayInfo;
    OVERLAY_PARAMS params{};
    // Checked before anything is registered, so an unusable key or surface needs no kernel overlay
    // to be taken back.
    const HRESULT checked = LH_CheckOverlayColorKey(device, arguments->VidPnSourceId, &info, &params);
    if (checked != S_OK)
        return checked;
    SetOverlayParams(hal, &params);
    HAL_SURFACE* surface = params.Surface;

    D3DDDICB_CREATEOVERLAY create{};
    create.VidPnSourceId = arguments->VidPnSourceId;
    // The runtime callback identifies the surface by its allocation handle, not by the resource
    // handle the device function received.
    create.OverlayInfo.hAllocation = GetSurfaceAttribute(surface, SURFACE_ATTR_ALLOCATION_HANDLE);
    create.OverlayInfo.DstRect = info.DstRect;
    create.OverlayInfo.SrcRect = info.SrcRect;
    const HRESULT created = RuntimeCreateOverlayCb(hal, &create);
    if (created != S_OK)
        return created;

    // From here on a failure takes back what was made: the kernel overlay, the parameters, the record.
    HRESULT result = S_OK;
    // Stays null until the record is allocated, which tells the rollback whether there is one to
    // free.
    LH_OVERLAY* overlay = nullptr;
    OVERLAY_SURFACE_REQUEST controls{0, surface};
    if (LoadOverlayColorControls(hal, &controls) != VIDEO_OK) {
        result = D3DERR_NOTAVAILABLE;
    } else {
        void* block = nullptr;
        if (AllocTagged(sizeof(LH_OVERLAY), TAG_FRONT_END, &block) != HAL_OK || !block) {
            result = E_OUTOFMEMORY;
        } else {
            overlay = static_cast<LH_OVERLAY*>(block);
            *overlay = {arguments->VidPnSourceId, info.hResource, info.SubResourceIndex, create.hKernelOverlay};
            // The last step that can fail, which is why the rollback below releases no mixer
            // buffers.
            MIXER_BUFFER_REQUEST mixer = OverlayMixerRequest(surface);
            if (VideoCreateMixerBuffers(hal, &mixer) != VIDEO_OK)
                result = E_OUTOFMEMORY;
        }
    }
    if (result != S_OK) {
        if (overlay)
            FreeTagged(overlay);
        DestroyKernelOverlay(hal, create.hKernelOverlay);
        ClearOverlayParams(hal);
        return result;
    }
    OVERLAY_SURFACE_REQUEST update{0, surface};
    UpdateOverlayFromSurface(hal, &update); // the overlay shows once the engine takes the parameters
    // Handed out only on success. The record now lives until LH_DestroyOverlay frees it.
    arguments->hOverlay = overlay;
    return S_OK;
}

HRESULT LH_UpdateOverlay(LH_DEVICE* device, const D3DDDIARG_UPDATEOVERLAY* arguments) {
    if (!device || !device->Hal || !arguments || !arguments->hOverlay)
        return E_INVALIDARG;
    HAL_CONTEXT* hal = device->Hal;
    auto* overlay = static_cast<LH_OVERLAY*>(arguments->hOverlay);
    const D3DDDI_OVERLAYINFO& info = arguments->OverlayInfo;
    // A source rectangle whose right or bottom edge is 0 means a move: {0, 0, 720, 480} takes the
    // full update, {0, 0, 0, 0} only a new position.
    if (info.SrcRect.right != 0 && info.SrcRect.bottom != 0) {
        OVERLAY_PARAMS params{};
        // Starting from the current parameters keeps whatever fields the check does not write.
        GetOverlayParams(hal, &params);
        const HRESULT checked = LH_CheckOverlayColorKey(device, overlay->VidPnSourceId, &info, &params);
        // Leaving here keeps the old parameters and the old resource pair in force.
        if (checked != S_OK)
            return checked;
        SetOverlayParams(hal, &params);
        OVERLAY_SURFACE_REQUEST update{0, params.Surface};
        UpdateOverlayFromSurface(hal, &update);
    } else {
        // Without a source rectangle only the position changes.
        OVERLAY_MOVE_REQUEST move{info.DstRect.left, info.DstRect.top,
                                  SubResourceSurface(info.hResource, info.SubResourceIndex)};
        UpdateOverlayUnits(hal, &move);
    }
    CmdBufKickoff(hal);
    // Flip and destroy look the surface up through these two fields, so they must follow the
    // surface just submitted.
    overlay->hResource = info.hResource;
    overlay->SubResourceIndex = info.SubResourceIndex;
    return S_OK;
}

HRESULT LH_FlipOverlay(LH_DEVICE* device, const D3DDDIARG_FLIPOVERLAY* arguments) {
    if (!device || !device->Hal || !arguments || !arguments->hOverlay)
        return E_INVALIDARG;
    HAL_CONTEXT* hal = device->Hal;
    const auto* overlay = static_cast<const LH_OVERLAY*>(arguments->hOverlay);
    const auto* source = static_cast<const LH_RESOURCE*>(arguments->hSource);
    // 0 stands for a flip without a field choice; when both flags are set, even wins.
    uint32_t field = 0;
    if (arguments->Flags & D3DDDI_FLIPOVERLAY_EVEN)
        field = OVERLAY_FLIP_EVEN_FIELD;
    else if (arguments->Flags & D3DDDI_FLIPOVERLAY_ODD)
        field = OVERLAY_FLIP_ODD_FIELD;
    // The recorded surface comes first, the one to flip to second. The count is that of the source
    // resource, or 0 without one.
    OVERLAY_FLIP_REQUEST flip{SubResourceSurface(overlay->hResource, overlay->SubResourceIndex),
                              SubResourceSurface(arguments->hSource, arguments->SourceIndex), field,
                              source ? source->Count : 0, 0};
    FlipOverlayUnits(hal, &flip);
    CmdBufKickoff(hal);
    return S_OK;
}

// A missing device or handle counts as already destroyed and gives S_OK, unlike the E_INVALIDARG
// of the other entries.
HRESULT LH_DestroyOverlay(LH_DEVICE* device, const D3DDDIARG_DESTROYOVERLAY* arguments) {
    if (!device || !device->Hal || !arguments || !arguments->hOverlay)
        return S_OK;
    HAL_CONTEXT* hal = device->Hal;
    auto* overlay = static_cast<LH_OVERLAY*>(arguments->hOverlay);
    // Looked up while the record still exists; both the unit shutdown and the mixer request need
    // it.
    HAL_SURFACE* surface = SubResourceSurface(overlay->hResource, overlay->SubResourceIndex);
    OVERLAY_SURFACE_REQUEST off{0, surface};
    DestroyOverlayUnit(hal, &off);
    DestroyKernelOverlay(hal, overlay->hKernelOverlay);
    MIXER_BUFFER_REQUEST mixer = OverlayMixerRequest(surface);
    VideoFreeMixerBuffers(hal, &mixer);
    ClearOverlayParams(hal);
    // Freed last, because the steps above read the surface location and the kernel handle from it.
    FreeTagged(overlay);
    return S_OK;
}
