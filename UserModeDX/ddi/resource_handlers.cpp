// Resources through the device: creation of the surfaces of a runtime resource, the rebuilding of a resource
// another process or the kernel created, destruction and the residency query. The runtime keeps the
// LH_RESOURCE record as its resource handle; every other entry finds a sub-resource's surface in it.
#include <cstring>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/format_translation.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/runtime_callbacks_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/allocation_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "platform/runtime/d3dddi_resource.h"

namespace {

// Interface level (LH_DEVICE::InterfaceVersion) from which buffers may live outside system memory.
constexpr uint32_t kBuffersInVideoMemoryLevel = 4;

// Multisampling setting: the application decides.
constexpr uint32_t kMultisampleFollowApplication = 0x80000000u;

// Options of the sample record.
constexpr uint32_t SAMPLE_OPTION_APPLICATION = 0x1;
constexpr uint32_t SAMPLE_OPTION_FORCED = 0x3;
constexpr uint32_t SAMPLE_OPTION_FIRST_CALL = 0x8;
constexpr uint32_t SAMPLE_OPTION_LAST_CALL = 0x10;

// Surface kind bits set here.
constexpr uint32_t KIND_PRIMARY = 0x8;
constexpr uint32_t KIND_OVERLAY = 0x10;
constexpr uint32_t KIND_BUFFER = 0x800;
constexpr uint32_t KIND_BLOCK_4BIT = 0x1000;
constexpr uint32_t KIND_BLOCK_8BIT = 0x2000;
constexpr uint32_t KIND_LOCKABLE_DEPTH = 0x400000;
constexpr uint32_t FLAG_WORD2_SHARED_PRIMARY = 0x40000;
constexpr uint32_t FLAG_WORD2_OPENED = 0x800000;

// Surface attributes written here.
constexpr uint32_t ATTR_DEPTH = 15;
constexpr uint32_t ATTR_PITCH = 16;
constexpr uint32_t ATTR_ALIGNED_DEPTH = 78;

// The render-target use recorded for a new render target.
constexpr uint32_t USE_NEW_RENDER_TARGET = 0x800000;

// The video parameter that asks for the decoder's 64-pixel margin, and the margin.
constexpr uint32_t VIDEO_PARAM_DECODE_MARGIN = 21;
constexpr uint32_t kDecodeMargin = 64;

// The colour fill of a new YUY2 surface: black in YUY2.
constexpr uint32_t kYuy2Black = 0x8000;

// The miniport's allocation record (its 32-bit layout, read by offset): the fields an opened resource takes.
constexpr uint32_t kDriverAllocationBytes = 216;
constexpr size_t DA_ORIGIN = 0;
constexpr size_t DA_STANDARD_TYPE = 4;
constexpr size_t DA_SOURCE_ID = 8;
constexpr size_t DA_INFO_FLAGS = 12;
constexpr size_t DA_WIDTH = 96;
constexpr size_t DA_HEIGHT = 100;
constexpr size_t DA_BITS_PER_PIXEL = 112;
constexpr size_t DA_PITCH_BYTES = 116;
constexpr size_t DA_HW_FORMAT = 132;
constexpr size_t DA_REFRESH_NUMERATOR = 184;
constexpr size_t DA_REFRESH_DENOMINATOR = 188;
constexpr uint32_t kStandardSharedPrimary = 1;

// The driver's own allocation private data: the request, then the creating request's surface description.
constexpr uint32_t kOwnPrivateDataBytes = 152;
constexpr size_t kOwnCreateInfoOffset = 48;
// Offsets inside the 104-byte surface description, in its 32-bit layout.
constexpr size_t CI_POOL = 0;
constexpr size_t CI_WIDTH = 4;
constexpr size_t CI_HEIGHT = 8;
constexpr size_t CI_DEPTH = 12;
constexpr size_t CI_LEVELS = 20;
constexpr size_t CI_WORD24 = 24;
constexpr size_t CI_PITCH = 28;
constexpr size_t CI_FORMAT = 32;
constexpr size_t CI_KIND = 44;
constexpr size_t CI_OPTIONS = 48;
constexpr size_t CI_FLAG_WORD2 = 52;
constexpr size_t CI_FLAG_WORD3 = 56;
constexpr size_t CI_SOURCE_ID = 60;
constexpr size_t CI_WORD80 = 80;
constexpr size_t CI_REFRESH_NUMERATOR = 84;
constexpr size_t CI_REFRESH_DENOMINATOR = 88;

uint32_t WordAt(const void* bytes, size_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, static_cast<const uint8_t*>(bytes) + offset, sizeof word);
    return word;
}

LH_RESOURCE* AllocResource(uint32_t count) {
    void* block = nullptr;
    if (AllocTagged(static_cast<uint32_t>(LhResourceBytes(count)), TAG_FRONT_END, &block) != HAL_OK || !block)
        return nullptr;
    std::memset(block, 0, LhResourceBytes(count));
    auto* resource = static_cast<LH_RESOURCE*>(block);
    resource->Count = count;
    return resource;
}

// 1 + floor(log2(largest side)); 1 for an empty size.
uint32_t AutogenLevels(uint32_t width, uint32_t height) {
    uint32_t side = width > height ? width : height;
    uint32_t levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

bool IsLockableDepthFormat(uint32_t format) {
    return format == D3DFORMAT_D16_LOCKABLE || format == D3DFORMAT_D32F_LOCKABLE || format == D3DFORMAT_D32_LOCKABLE ||
           format == D3DFORMAT_S8_LOCKABLE;
}

// The sample record of a creation request from the multisampling setting.
MULTISAMPLE_DESC SampleRecord(const HAL_CONTEXT* hal, const D3DDDIARG_CREATERESOURCE* a, bool* multisampled) {
    const uint32_t setting =
        hal && hal->Settings ? hal->Settings[DS_VKTDW_MultiSampleCount] : kMultisampleFollowApplication;
    MULTISAMPLE_DESC sample{1.0f, 1.0f, 0, 0};
    *multisampled = false;
    if (setting == 0)
        return sample;
    if (setting == kMultisampleFollowApplication) {
        if (a->MultisampleType != 0) {
            sample = {0.0f, 0.0f, a->MultisampleType | (a->MultisampleQuality << 5), SAMPLE_OPTION_APPLICATION};
            *multisampled = true;
        }
        return sample;
    }
    if ((a->Flags & (D3DDDI_RESOURCE_RENDERTARGET | D3DDDI_RESOURCE_ZBUFFER)) != 0) {
        uint32_t lowest = 0;
        while ((setting & (1u << lowest)) == 0)
            ++lowest;
        sample = {0.0f, 0.0f, 2 + lowest, SAMPLE_OPTION_FORCED};
        *multisampled = true;
    }
    return sample;
}

// Gives back the mixer buffers of a video resource's creation call.
void FreeMixerBuffers(HAL_CONTEXT* hal, const D3DDDIARG_CREATERESOURCE* a, uint32_t code, uint32_t calls) {
    for (uint32_t i = 0; i < calls; ++i) {
        MIXER_BUFFER_REQUEST request{(a->Flags & D3DDDI_RESOURCE_OVERLAY) != 0 ? 1u : 0u, a->pSurfList[i].Width,
                                     a->pSurfList[i].Height, code, 0};
        VideoFreeMixerBuffers(hal, &request);
    }
}

// Destroys every surface this creation made (the first call's chain holds a texture; otherwise one surface
// per call) and their mixer buffers, then frees the record.
void UndoCreation(HAL_CONTEXT* hal, const D3DDDIARG_CREATERESOURCE* a, LH_RESOURCE* resource, uint32_t code,
                  uint32_t callsMade, bool mixerBuffers, HAL_SURFACE* const* made) {
    // Last first: a surface's release takes the surfaces linked after it along.
    for (uint32_t i = callsMade; i-- > 0;) {
        if (!made[i])
            continue;
        RESOURCE_RELEASE_REQUEST release{made[i], RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
        DestroyHalResource(hal, &release);
    }
    if (mixerBuffers)
        FreeMixerBuffers(hal, a, code, callsMade);
    FreeTagged(resource);
}

void RecordNewRenderTarget(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    RENDER_OP_DESC use{};
    use.Flags = USE_NEW_RENDER_TARGET;
    use.Targets[0] = surface;
    TrackSurfaceUse(hal, &use);
}

void FillYuy2Black(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t width, uint32_t height) {
    const RECT rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    uint32_t flags[5] = {BLT_FLAG_FILL, 0, 0, 0, 0};
    BLT_REQUEST request{};
    request.Source = reinterpret_cast<HAL_SURFACE*>(static_cast<uintptr_t>(kYuy2Black));
    request.FillMask[0] = 0xFFFFFFFFu;
    request.Target = surface;
    request.TargetRect = &rect;
    request.Flags = flags;
    HalBlt(hal, &request);
}

// Fills the entries of a texture from its chain, face by face and level by level; a system-memory texture's
// surfaces get the caller's memory and sizes, a cube map's surfaces their face tables.
void FillTextureEntries(const D3DDDIARG_CREATERESOURCE* a, LH_RESOURCE* resource, HAL_SURFACE* first, uint32_t levels,
                        uint32_t faces) {
    HAL_SURFACE* surface = first;
    for (uint32_t k = 0; k < resource->Count && surface; ++k) {
        resource->Surfaces[k] = surface;
        surface = GetNextSubSurface(surface);
    }
    if (a->Pool == D3DDDIPOOL_SYSTEMMEM) {
        // Only the runtime's surface infos describe caller memory; entries beyond them keep their own.
        for (uint32_t k = 0; k < resource->Count && k < a->SurfCount; ++k) {
            HAL_SURFACE* s = resource->Surfaces[k];
            if (!s)
                continue;
            const D3DDDI_SURFACEINFO& info = a->pSurfList[k];
            SetSurfaceUserMemory(s, const_cast<void*>(info.pSysMem));
            SetSurfaceAttribute(s, SURFACE_ATTR_WIDTH, info.Width);
            SetSurfaceAttribute(s, SURFACE_ATTR_ALIGNED_WIDTH, info.Width);
            SetSurfaceAttribute(s, SURFACE_ATTR_HEIGHT, info.Height);
            uint32_t alignedHeight = info.Height;
            if (info.SysMemSlicePitch != 0 && info.SysMemPitch != 0) {
                alignedHeight = info.SysMemSlicePitch / info.SysMemPitch;
                if ((GetSurfaceAttribute(s, SURFACE_ATTR_KIND) & (KIND_BLOCK_4BIT | KIND_BLOCK_8BIT)) != 0)
                    alignedHeight *= 4; // a pitch row holds four pixel rows of blocks
            }
            SetSurfaceAttribute(s, SURFACE_ATTR_ALIGNED_HEIGHT, alignedHeight);
            SetSurfaceAttribute(s, ATTR_PITCH, info.SysMemPitch);
            SetSurfaceAttribute(s, SURFACE_ATTR_ALIGNED_PITCH, info.SysMemPitch);
            const uint32_t depth = info.Depth != 0 ? info.Depth : 1;
            SetSurfaceAttribute(s, ATTR_DEPTH, depth);
            SetSurfaceAttribute(s, ATTR_ALIGNED_DEPTH, depth);
        }
    }
    if (faces == LH_RESOURCE_CUBE_FACES) {
        for (uint32_t face = 0; face < faces; ++face) {
            for (uint32_t level = 0; level < levels; ++level) {
                const uint32_t entry = face * levels + level;
                HAL_SURFACE* s = entry < resource->Count ? resource->Surfaces[entry] : nullptr;
                if (!s)
                    continue;
                for (uint32_t f = 0; f < faces; ++f) {
                    const uint32_t other = f * levels + level;
                    SetSubResourceSurface(s, f, other < resource->Count ? resource->Surfaces[other] : nullptr);
                }
            }
        }
    }
}

bool SurfaceListIsWellFormed(const D3DDDIARG_CREATERESOURCE* a) {
    const bool buffer = (a->Flags & (D3DDDI_RESOURCE_VERTEXBUFFER | D3DDDI_RESOURCE_INDEXBUFFER)) != 0;
    const bool cube = (a->Flags & D3DDDI_RESOURCE_CUBEMAP) != 0;
    if ((a->Flags & D3DDDI_RESOURCE_INDEXBUFFER) != 0 && a->Format != D3DFORMAT_INDEX16 &&
        a->Format != D3DFORMAT_INDEX32)
        return false;
    for (uint32_t i = 0; i < a->SurfCount; ++i) {
        const D3DDDI_SURFACEINFO& s = a->pSurfList[i];
        if (s.Width == 0 || (!buffer && s.Height == 0) || (cube && s.Width != s.Height))
            return false;
    }
    return true;
}

} // namespace

HRESULT LH_CreateResource(LH_DEVICE* device, D3DDDIARG_CREATERESOURCE* a) {
    if (!device || !device->Hal || !a || !a->pSurfList || a->SurfCount == 0)
        return E_INVALIDARG;
    HAL_CONTEXT* hal = device->Hal;
    const uint32_t flags = a->Flags;

    // Requests Direct3D 9 cannot make: a surface without pixels (a buffer without bytes), an index buffer of
    // a format that is no index size, a cube map whose faces are not square.
    if (!SurfaceListIsWellFormed(a))
        return E_INVALIDARG;

    // Refusals before anything is allocated.
    if (device->InterfaceVersion < kBuffersInVideoMemoryLevel &&
        (flags & (D3DDDI_RESOURCE_VERTEXBUFFER | D3DDDI_RESOURCE_INDEXBUFFER)) != 0 && a->Pool != D3DDDIPOOL_SYSTEMMEM)
        return E_OUTOFMEMORY;
    if ((flags & (D3DDDI_RESOURCE_DECODERENDERTARGET | D3DDDI_RESOURCE_VIDEOPROCESSRENDERTARGET)) != 0) {
        const uint32_t limit = hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_MAX_TEXTURE_SIZE] : 0;
        if (a->pSurfList[0].Width > limit || a->pSurfList[0].Height > limit)
            return E_OUTOFMEMORY;
    }
    uint32_t format = a->Format;
    if ((flags & D3DDDI_RESOURCE_DECODERENDERTARGET) != 0)
        format = D3DFORMAT_TZ40;
    else if (format == D3DFORMAT_UYVY && (flags & D3DDDI_RESOURCE_OVERLAY) == 0)
        return E_OUTOFMEMORY;
    const uint32_t code = TranslateFormatToInternal(format);
    if ((flags & D3DDDI_RESOURCE_TEXTAPI) != 0 || code == 0)
        return D3DERR_NOTAVAILABLE;
    const uint32_t pool = TranslatePool(a->Pool);
    if (pool == 0)
        return E_INVALIDARG;

    // Arrangement: a texture is one creation call for its whole chain.
    const bool texture = (flags & D3DDDI_RESOURCE_TEXTURE) != 0;
    uint32_t levels = 1;
    uint32_t faces = 1;
    uint32_t entries = a->SurfCount;
    uint32_t calls = a->SurfCount;
    if (texture) {
        calls = 1;
        levels = a->MipLevels > 1 ? a->MipLevels : 1;
        if ((flags & D3DDDI_RESOURCE_CUBEMAP) != 0)
            faces = LH_RESOURCE_CUBE_FACES;
        if ((flags & D3DDDI_RESOURCE_AUTOGENMIPMAP) != 0) {
            levels = AutogenLevels(a->pSurfList[0].Width, a->pSurfList[0].Height);
            entries = levels * faces;
        }
    }

    LH_RESOURCE* resource = AllocResource(entries);
    if (!resource)
        return E_FAIL;
    resource->Opened = 0;
    resource->Pool = a->Pool;
    resource->Flags = flags;

    bool multisampled = false;
    MULTISAMPLE_DESC sample = SampleRecord(hal, a, &multisampled);
    const uint32_t baseOptions = sample.Flags;
    SURFACE_PIXEL_FORMAT pixelFormat{};
    DescribePixelFormat(format, &pixelFormat);
    const bool mixerBuffers = (flags & (D3DDDI_RESOURCE_OVERLAY | D3DDDI_RESOURCE_DECODECOMPRESSEDBUFFER)) != 0;

    // The first surface of each creation call, for the undo on failure.
    void* madeBlock = nullptr;
    if (AllocTagged(static_cast<uint32_t>(sizeof(HAL_SURFACE*) * calls), TAG_FRONT_END, &madeBlock) != HAL_OK ||
        !madeBlock) {
        FreeTagged(resource);
        return E_FAIL;
    }
    auto* made = static_cast<HAL_SURFACE**>(madeBlock);
    std::memset(made, 0, sizeof(HAL_SURFACE*) * calls);

    HRESULT result = S_OK;
    bool failed = false; // a failure that stops the loop
    uint32_t callsMade = 0;
    HAL_SURFACE* previous = nullptr;
    for (uint32_t i = 0; i < calls; ++i) {
        const D3DDDI_SURFACEINFO& info = a->pSurfList[i];
        sample.Flags =
            baseOptions | (i == 0 ? SAMPLE_OPTION_FIRST_CALL : 0) | (i + 1 == calls ? SAMPLE_OPTION_LAST_CALL : 0);

        HAL_SURFACE* surface = nullptr;
        SURFACE_CREATE_INFO create{};
        create.Pool = pool;
        create.Width = info.Width;
        create.Height = info.Height;
        create.Depth = info.Depth;
        create.MipLevels = levels;
        create.VidPnSourceId = a->VidPnSourceId;
        create.RefreshNumerator = a->RefreshRate.Numerator;
        create.RefreshDenominator = a->RefreshRate.Denominator;
        create.hResource = a->hResource;
        create.Format = code;
        uint32_t kind = TranslateResourceFlags(flags);
        if (multisampled)
            kind |= SURFACE_KIND_RESAMPLED;
        if (texture &&
            (flags & (D3DDDI_RESOURCE_SHAREDRESOURCE | D3DDDI_RESOURCE_PRIMARY | D3DDDI_RESOURCE_RENDERTARGET)) == 0 &&
            a->Pool != D3DDDIPOOL_SYSTEMMEM)
            kind |= SURFACE_KIND_SWAP_CANDIDATE;
        create.FlagWord2 = TranslateResourceFlags2(flags);
        create.PixelFormat = &pixelFormat;
        create.SampleInfo = &sample;
        create.SharedPrimary = (flags & D3DDDI_RESOURCE_SHAREDRESOURCE) != 0 ? 1 : 0;
        create.ppSurface = &surface;
        if (a->Pool == D3DDDIPOOL_SYSTEMMEM) {
            create.CallerMemory = const_cast<void*>(info.pSysMem);
            create.Pitch = info.SysMemPitch;
        }
        // Placement in non-local memory.
        if (a->Pool != D3DDDIPOOL_SYSTEMMEM) {
            if (texture && (flags & D3DDDI_RESOURCE_SHAREDRESOURCE) != 0 && (flags & D3DDDI_RESOURCE_NOTLOCKABLE) == 0)
                create.Pool = SURFACE_POOL_NONLOCAL;
            if ((kind & KIND_BUFFER) != 0 &&
                (flags & (D3DDDI_RESOURCE_DYNAMIC | D3DDDI_RESOURCE_MIGHTDRAWFROMLOCKED)) != 0)
                create.Pool = SURFACE_POOL_NONLOCAL;
            if ((flags & D3DDDI_RESOURCE_INDEXBUFFER) != 0 && (flags & D3DDDI_RESOURCE_HINTSTATIC) != 0)
                create.Pool = SURFACE_POOL_NONLOCAL;
        }
        if (format == D3DFORMAT_RESIDUALDIFFERENCEDATA)
            create.Pool = SURFACE_POOL_NONLOCAL;
        if (IsLockableDepthFormat(format))
            kind |= KIND_LOCKABLE_DEPTH;
        create.KindFlags = kind;

        if (mixerBuffers) {
            MIXER_BUFFER_REQUEST request{(flags & D3DDDI_RESOURCE_OVERLAY) != 0 ? 1u : 0u, info.Width, info.Height,
                                         code, 0};
            if (VideoCreateMixerBuffers(hal, &request) != VIDEO_OK) {
                result = E_OUTOFMEMORY;
                failed = true;
                break;
            }
        }
        if ((flags & D3DDDI_RESOURCE_DECODERENDERTARGET) != 0) {
            uint32_t margin = 0;
            VIDEO_PARAM param{VIDEO_PARAM_DECODE_MARGIN, 0, reinterpret_cast<uintptr_t>(&margin)};
            if (GetVideoParam(hal, &param) == VIDEO_OK && margin != 0) {
                create.Width += kDecodeMargin;
                create.Height += kDecodeMargin;
            }
        }

        hal->LastError = 0;
        CreateHalResource(hal, &create);
        ++callsMade;
        made[i] = surface;
        if (hal->LastError != 0) {
            result = hal->LastError;
            failed = true;
            break;
        }
        if (!surface) {
            result = E_OUTOFMEMORY; // the remaining calls still run; the resource fails at the end
            continue;
        }
        if ((flags & D3DDDI_RESOURCE_RENDERTARGET) != 0)
            RecordNewRenderTarget(hal, surface);
        else if (format == D3DFORMAT_YUY2)
            FillYuy2Black(hal, surface, info.Width, info.Height);

        if (texture) {
            FillTextureEntries(a, resource, surface, levels, faces);
        } else {
            resource->Surfaces[i] = surface;
            if (previous) {
                SURFACE_LINK_REQUEST link{previous, nullptr, 0, surface};
                LinkResourceSurfaces(hal, &link);
            }
            previous = surface;
        }
    }

    if (failed || result != S_OK) {
        UndoCreation(hal, a, resource, code, callsMade, mixerBuffers, made);
        FreeTagged(made);
        return result;
    }
    FreeTagged(made);
    a->hResource = resource;
    return S_OK;
}

namespace {

// The surface description of an opened resource from the miniport's allocation record; E_FAIL for a record
// that is not a valid one.
HRESULT DescribeFromDriverAllocation(HAL_CONTEXT* hal, const void* data, SURFACE_CREATE_INFO* create) {
    if (WordAt(data, DA_ORIGIN) == 0)
        return E_FAIL;
    create->Pool = SURFACE_POOL_LOCAL;
    create->Width = WordAt(data, DA_WIDTH);
    create->Height = WordAt(data, DA_HEIGHT);
    create->MipLevels = 1;
    create->Pitch = WordAt(data, DA_PITCH_BYTES);
    create->Format = WordAt(data, DA_HW_FORMAT);
    create->VidPnSourceId = WordAt(data, DA_SOURCE_ID);
    create->RefreshNumerator = WordAt(data, DA_REFRESH_NUMERATOR);
    create->RefreshDenominator = WordAt(data, DA_REFRESH_DENOMINATOR);
    const uint32_t infoFlags = WordAt(data, DA_INFO_FLAGS);
    create->KindFlags = TranslateResourceFlags(infoFlags);
    create->FlagWord2 = TranslateResourceFlags2(infoFlags);
    if (create->Width == 0 || create->Height == 0 || TranslateInternalToFormat(create->Format) == 0)
        return E_FAIL;
    if (WordAt(data, DA_STANDARD_TYPE) == kStandardSharedPrimary) {
        create->KindFlags |= KIND_PRIMARY;
        create->FlagWord2 |= FLAG_WORD2_SHARED_PRIMARY;
        // The display source now shows this primary: its depth goes into the adapter's mode record.
        HW_MODE_BLOCK mode{};
        HW_INFO_REQUEST request{HW_INFO_MODE, create->VidPnSourceId, 0, &mode};
        if (QueryHwAdapterInfo(hal, &request) == 0) {
            mode.BitsPerPixel = WordAt(data, DA_BITS_PER_PIXEL);
            SetHwAdapterInfo(hal, &request);
        }
    }
    return S_OK;
}

// The surface description of an opened resource from the driver's own allocation private data: the creating
// request's description, less its pointers.
HRESULT DescribeFromOwnData(const void* data, SURFACE_CREATE_INFO* create) {
    const auto* bytes = static_cast<const uint8_t*>(data) + kOwnCreateInfoOffset;
    create->Pool = WordAt(bytes, CI_POOL);
    create->Width = WordAt(bytes, CI_WIDTH);
    create->Height = WordAt(bytes, CI_HEIGHT);
    create->Depth = WordAt(bytes, CI_DEPTH);
    create->MipLevels = WordAt(bytes, CI_LEVELS);
    create->Reserved24 = WordAt(bytes, CI_WORD24);
    create->Pitch = WordAt(bytes, CI_PITCH);
    create->Format = WordAt(bytes, CI_FORMAT);
    create->KindFlags = WordAt(bytes, CI_KIND);
    create->Options = WordAt(bytes, CI_OPTIONS);
    create->FlagWord2 = WordAt(bytes, CI_FLAG_WORD2);
    create->FlagWord3 = WordAt(bytes, CI_FLAG_WORD3);
    create->VidPnSourceId = WordAt(bytes, CI_SOURCE_ID);
    create->RefreshNumerator = WordAt(bytes, CI_REFRESH_NUMERATOR);
    create->RefreshDenominator = WordAt(bytes, CI_REFRESH_DENOMINATOR);
    create->Word80 = WordAt(bytes, CI_WORD80);
    if (create->Width == 0 || create->Height == 0 || create->MipLevels == 0 ||
        TranslateInternalToFormat(create->Format) == 0)
        return E_FAIL;
    return S_OK;
}

// Releases the surfaces of an opened resource built so far, last first, and the record.
void UndoOpen(HAL_CONTEXT* hal, LH_RESOURCE* resource, uint32_t built) {
    for (uint32_t i = built; i-- > 0;) {
        if (!resource->Surfaces[i])
            continue;
        RESOURCE_RELEASE_REQUEST release{resource->Surfaces[i], RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
        DestroyHalResource(hal, &release);
    }
    FreeTagged(resource);
}

} // namespace

HRESULT LH_OpenResource(LH_DEVICE* device, D3DDDIARG_OPENRESOURCE* a) {
    if (!device || !device->Hal || !a || (a->NumAllocations != 0 && !a->pOpenAllocationInfo))
        return E_INVALIDARG;
    HAL_CONTEXT* hal = device->Hal;
    LH_RESOURCE* resource = AllocResource(a->NumAllocations);
    if (!resource)
        return E_FAIL;
    resource->Opened = 1;

    for (uint32_t i = 0; i < a->NumAllocations; ++i) {
        const D3DDDI_OPENALLOCATIONINFO& info = a->pOpenAllocationInfo[i];
        const void* data = info.pPrivateDriverData;
        uint32_t size = info.PrivateDriverDataSize;
        if (!data || size == 0) {
            data = a->pPrivateDriverData;
            size = a->PrivateDriverDataSize;
        }
        if (!data || size == 0) {
            UndoOpen(hal, resource, i);
            return E_FAIL;
        }
        SURFACE_CREATE_INFO create{};
        const bool resourceData = a->pPrivateDriverData && a->PrivateDriverDataSize != 0;
        HRESULT described = E_FAIL;
        if (!resourceData && size == kDriverAllocationBytes)
            described = DescribeFromDriverAllocation(hal, data, &create);
        else if (size == kOwnPrivateDataBytes)
            described = DescribeFromOwnData(data, &create);
        if (described != S_OK) {
            UndoOpen(hal, resource, i);
            return E_FAIL;
        }
        HAL_SURFACE* surface = nullptr;
        SURFACE_PIXEL_FORMAT pixelFormat{};
        DescribePixelFormat(TranslateInternalToFormat(create.Format), &pixelFormat);
        create.PixelFormat = &pixelFormat;
        create.hResource = a->hResource;
        create.FlagWord2 |= FLAG_WORD2_OPENED;
        create.ppSurface = &surface;
        hal->LastError = 0;
        CreateHalResource(hal, &create);
        if (hal->LastError != 0) {
            const HRESULT error = hal->LastError;
            UndoOpen(hal, resource, i);
            return error;
        }
        resource->Surfaces[i] = surface;
        if (surface) {
            SetSurfaceAttribute(surface, SURFACE_ATTR_KM_RESOURCE_HANDLE, a->hKMResource);
            SetSurfaceAttribute(surface, SURFACE_ATTR_ALLOCATION_HANDLE, info.hAllocation);
        }
    }
    a->hResource = resource;
    return S_OK;
}

HRESULT LH_DestroyResource(LH_DEVICE* device, D3DDDI_HANDLE handle) {
    auto* resource = static_cast<LH_RESOURCE*>(handle);
    // The record and its first surface must be usable memory.
    if (!device || !device->Hal || !resource || ProbeWritable(resource) == 0 ||
        ProbeWritable(resource->Surfaces[0]) == 0)
        return DDERR_INVALIDOBJECT;
    HAL_CONTEXT* hal = device->Hal;
    HAL_SURFACE* first = resource->Count ? resource->Surfaces[0] : nullptr;
    const bool texture = first && (GetSurfaceAttribute(first, SURFACE_ATTR_KIND) & SURFACE_KIND_TEXTURE) != 0;
    hal->LastError = 0;

    // A compressed decode buffer took mixer buffers at its creation as an overlay does; it gives them back too,
    // or the video module keeps them for the device's life.
    const bool compressedBuffer = (resource->Flags & D3DDDI_RESOURCE_DECODECOMPRESSEDBUFFER) != 0;
    auto release = [&](HAL_SURFACE* surface, uint32_t count) {
        const uint32_t format = GetSurfaceAttribute(surface, SURFACE_ATTR_FORMAT_CODE);
        const uint32_t kind = GetSurfaceAttribute(surface, SURFACE_ATTR_KIND);
        if (format == SURFACE_FORMAT_TZ40 || (kind & KIND_OVERLAY) != 0 || compressedBuffer) {
            MIXER_BUFFER_REQUEST request{kind & KIND_OVERLAY, GetSurfaceAttribute(surface, SURFACE_ATTR_WIDTH),
                                         GetSurfaceAttribute(surface, SURFACE_ATTR_HEIGHT), format, 0};
            VideoFreeMixerBuffers(hal, &request);
        }
        UnbindTextureFromStages(device, surface);
        RESOURCE_RELEASE_REQUEST request{surface, RESOURCE_RELEASE_WHOLE_CHAIN, count, 0};
        DestroyHalResource(hal, &request);
    };
    // Every surface of the resource (a texture's levels and faces included) leaves the render-target and depth
    // bindings, and the vertex-stream and index bindings, first: a bound target or buffer must not outlive its
    // surface.
    for (uint32_t i = 0; i < resource->Count; ++i) {
        UnbindTargetSurface(device, resource->Surfaces[i]);
        UnbindBufferSurface(device, resource->Surfaces[i]);
    }
    if (texture) {
        release(first, resource->Count);
    } else {
        // Last first: a surface's release takes the surfaces linked after it along.
        for (uint32_t i = resource->Count; i-- > 0;) {
            if (resource->Surfaces[i])
                release(resource->Surfaces[i], 0);
        }
    }
    FreeTagged(resource);
    return hal->LastError;
}

HRESULT LH_QueryResourceResidency(LH_DEVICE* device, const D3DDDIARG_QUERYRESOURCERESIDENCY* a) {
    if (!device || !device->Hal || !a || a->NumResources == 0 || !a->pHandleList)
        return E_FAIL;
    for (uint32_t r = 0; r < a->NumResources; ++r) {
        const auto* resource = static_cast<const LH_RESOURCE*>(a->pHandleList[r]);
        HAL_SURFACE* first = resource && resource->Count ? resource->Surfaces[0] : nullptr;
        // Only a resource created here has its allocation recorded with the runtime's resource handle; an
        // opened one carries the kernel's handles alone.
        if (!first || GetSurfaceAttribute(first, SURFACE_ATTR_RESOURCE_HANDLE) == 0)
            return E_INVALIDARG;
        const uint32_t allocation = GetSurfaceAttribute(first, SURFACE_ATTR_ALLOCATION_HANDLE);
        D3DDDI_RESIDENCYSTATUS status{};
        D3DDDICB_QUERYRESIDENCY query{1, &allocation, &status};
        const HRESULT result = RuntimeQueryResidencyCb(device->Hal, &query);
        if (result < 0)
            return result;
        switch (status) {
            case D3DDDIRESIDENCYSTATUS_RESIDENTINGPUMEMORY:
                continue;
            case D3DDDIRESIDENCYSTATUS_NOTRESIDENT:
                return S_NOT_RESIDENT;
            case D3DDDIRESIDENCYSTATUS_RESIDENTINSHAREDMEMORY:
                return S_RESIDENT_IN_SHARED_MEMORY;
            default:
                return E_FAIL;
        }
    }
    return S_OK;
}
