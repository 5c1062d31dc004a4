// The decode and video-process device functions. A decoder or video processor is a video context of the
// video module, handed to the runtime as the device's handle. Every entry makes that context current in the
// hardware context for the duration of the call and puts back the one that was current before (the device's
// own) on every path; the work is described to the video module through its parameters and entry points.
// Decoders of modes other than the two MPEG-2 ones are announced to the miniport through its shared counter.
#include <cstring>

#include "UserModeDX/ddi/caps_services.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "platform/runtime/d3dddi_video.h"
#include "platform/win32/win32.h"
#include "shared/escape_records.h"

namespace {

// Compressed-buffer types of DXVADDI_DECODEBUFFERDESC (D3DDDIFORMAT) and the first request code.
constexpr uint32_t D3DDDIFMT_PICTUREPARAMSDATA = 150;
constexpr uint32_t D3DDDIFMT_BITSTREAMDATA = 156;

constexpr uint32_t kDescriptionDecoder = 0;
constexpr uint32_t kDescriptionVideoProcess = 1;

constexpr int64_t kTargetFrameNone = -1;
constexpr uint32_t kSampleFormatMask = 0xFF;

constexpr uint32_t kMixerNeeded = 1;

// Makes a video context current for the life of the scope and puts the previous one back at its end.
struct VideoScope {
    HAL_CONTEXT* Hal;
    VIDEO_CONTEXT* Previous;
    VideoScope(HAL_CONTEXT* hal, VIDEO_CONTEXT* video) : Hal(hal), Previous(hal->VideoContext) {
        SetVideoContext(hal, video);
    }
    ~VideoScope() { SetVideoContext(Hal, Previous); }
    VideoScope(const VideoScope&) = delete;
    VideoScope& operator=(const VideoScope&) = delete;
};

bool SameGuid(const void* a, const GUID& b) {
    return a && std::memcmp(a, &b, sizeof(GUID)) == 0;
}

bool IsMpeg2Guid(const void* guid) {
    return SameGuid(guid, DXVA2_ModeMPEG2_IDCT) || SameGuid(guid, DXVA2_ModeMPEG2_MoComp);
}

void SendCounterEscape(HAL_CONTEXT* hal, uint32_t operation) {
    ESCAPE_FENCE_REQUEST request{FENCE_ESCAPE_COUNTER, operation, 0, 0};
    CallEscapeCb(hal, &request); // the answer is of no use here
}

uint32_t LargestSurfaceDimension(const HAL_CONTEXT* hal) {
    return hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_MAX_TEXTURE_SIZE] : 0;
}

void SetParam(HAL_CONTEXT* hal, uint32_t type, uintptr_t value) {
    VIDEO_PARAM param{type, value, 0};
    SetVideoParam(hal, &param);
}

uint32_t GetParam(HAL_CONTEXT* hal, uint32_t type, void* output) {
    VIDEO_PARAM param{type, 0, reinterpret_cast<uintptr_t>(output)};
    return GetVideoParam(hal, &param);
}

uint32_t FrameState(HAL_CONTEXT* hal) {
    uint32_t state = 0;
    GetParam(hal, VIDEO_PARAM_DECODE_STATE, &state);
    return state;
}

VIDEO_TARGET CurrentTarget(HAL_CONTEXT* hal) {
    VIDEO_TARGET target{};
    GetParam(hal, VIDEO_PARAM_TARGET, &target);
    return target;
}

// The GUID of the current context's description (zero when it has none).
GUID CurrentGuid(HAL_CONTEXT* hal) {
    GUID guid{};
    VIDEO_DECODE_DESCRIPTION description{reinterpret_cast<uint8_t*>(&guid), 0, 0, 0, 0};
    GetParam(hal, VIDEO_PARAM_DESCRIPTION, &description);
    return guid;
}

VIDEO_MIXER_NEEDS MixerNeeds(HAL_CONTEXT* hal) {
    VIDEO_MIXER_NEEDS needs{};
    GetParam(hal, VIDEO_PARAM_MIXER_NEEDS, &needs);
    return needs;
}

// Whether a compressed-buffer description names data the driver can reach: a resource, an index below its
// sub-resource count with a surface there, and a data range inside that surface.
bool BufferDescriptionValid(const DXVADDI_DECODEBUFFERDESC& desc) {
    const auto* resource = static_cast<const LH_RESOURCE*>(desc.hBuffer);
    if (desc.BufferIndex >= resource->Count)
        return false;
    HAL_SURFACE* surface = resource->Surfaces[desc.BufferIndex];
    if (!surface)
        return false;
    const uint64_t end = static_cast<uint64_t>(desc.DataOffset) + desc.DataSize;
    return end <= HalSurfaceSizeBytes(surface);
}

bool BufferTypeKnown(uint32_t type) {
    return type >= D3DDDIFMT_PICTUREPARAMSDATA && type <= D3DDDIFMT_BITSTREAMDATA;
}

} // namespace

// ---- decode devices

HRESULT LH_CreateDecodeDevice(LH_DEVICE* device, D3DDDIARG_CREATEDECODEDEVICE* arguments) {
    if (!device || !device->Hal || !arguments || !arguments->pGuid)
        return E_INVALIDARG;
    HAL_CONTEXT* hal = device->Hal;
    const DXVADDI_VIDEODESC& desc = arguments->VideoDesc;
    const uint32_t limit = LargestSurfaceDimension(hal);
    if (desc.SampleWidth == 0 || desc.SampleHeight == 0 || desc.SampleWidth > limit || desc.SampleHeight > limit)
        return E_INVALIDARG;
    arguments->hDecode = nullptr;
    VIDEO_CONTEXT* previous = hal->VideoContext;
    VIDEO_CONTEXT* video = nullptr;
    if (CreateVideoContext(hal, &video) != VIDEO_OK || !video)
        return E_OUTOFMEMORY;
    VideoScope scope(hal, video);

    GUID guid = *arguments->pGuid;
    auto* guidBytes = reinterpret_cast<uint8_t*>(&guid);
    VIDEO_DECODE_DESCRIPTION description{guidBytes, desc.SampleWidth, desc.SampleHeight, desc.Format,
                                         kDescriptionDecoder};
    SetParam(hal, VIDEO_PARAM_DESCRIPTION, reinterpret_cast<uintptr_t>(&description));
    SetParam(hal, VIDEO_PARAM_OWNER, reinterpret_cast<uintptr_t>(previous));

    // The two MPEG-2 modes run on the engine alone; every other mode tells the miniport a decoder is open.
    // Destruction lowers the counter again for exactly these decoders (their GUID stays in the context).
    uint32_t kind = VIDEO_KIND_MPEG2_C;
    if (!IsMpeg2Guid(guidBytes)) {
        SendCounterEscape(hal, FENCE_COUNTER_INCREMENT);
        kind = guid.Data1 & 0xFF;
    }
    VIDEO_DECODE_KIND_REQUEST kindRequest{guidBytes, desc.SampleWidth, desc.SampleHeight, desc.Format, kind};
    SetVideoDecodeKind(hal, &kindRequest);
    if (hal->DecodeDeviceCount)
        ++*hal->DecodeDeviceCount;
    arguments->hDecode = video;
    return S_OK;
}

HRESULT LH_DestroyDecodeDevice(LH_DEVICE* device, D3DDDI_HANDLE decoder) {
    if (!device || !device->Hal || !decoder)
        return S_OK;
    HAL_CONTEXT* hal = device->Hal;
    auto* video = static_cast<VIDEO_CONTEXT*>(decoder);
    {
        VideoScope scope(hal, video);
        const GUID guid = CurrentGuid(hal);
        if (!IsMpeg2Guid(&guid))
            SendCounterEscape(hal, FENCE_COUNTER_DECREMENT);
        DestroyVideoContext(hal, video);
    }
    if (hal->DecodeDeviceCount && *hal->DecodeDeviceCount > 0)
        --*hal->DecodeDeviceCount;
    return S_OK;
}

HRESULT LH_SetDecodeRenderTarget(LH_DEVICE* device, const D3DDDIARG_SETDECODERENDERTARGET* arguments) {
    if (!device || !device->Hal || !arguments)
        return E_INVALIDARG;
    if (!arguments->hDecode)
        return S_OK;
    HAL_CONTEXT* hal = device->Hal;
    VideoScope scope(hal, static_cast<VIDEO_CONTEXT*>(arguments->hDecode));
    HAL_SURFACE* surface = SubResourceSurface(arguments->hRenderTarget, arguments->SubResourceIndex);
    const uint32_t format = GetSurfaceFormat(surface);
    if (!surface || (format != SURFACE_FORMAT_TZ40 && format != SURFACE_FORMAT_YUY2))
        return D3DERR_INVALIDCALL;
    VIDEO_TARGET target{arguments->hRenderTarget, arguments->SubResourceIndex};
    SetParam(hal, VIDEO_PARAM_TARGET, reinterpret_cast<uintptr_t>(&target));
    SetParam(hal, VIDEO_PARAM_DECODE_STATE, 1);
    return S_OK;
}

HRESULT LH_DecodeBeginFrame(LH_DEVICE* device, D3DDDIARG_DECODEBEGINFRAME* arguments) {
    if (!device || !device->Hal || !arguments)
        return E_INVALIDARG;
    if (!arguments->hDecode)
        return S_OK;
    HAL_CONTEXT* hal = device->Hal;
    VideoScope scope(hal, static_cast<VIDEO_CONTEXT*>(arguments->hDecode));
    SetParam(hal, VIDEO_PARAM_DECODE_STATE, 2);
    const VIDEO_TARGET target = CurrentTarget(hal);
    HAL_SURFACE* surface = SubResourceSurface(target.Resource, target.SubResourceIndex);
    if (!surface)
        return D3DERR_INVALIDCALL;
    VIDEO_FRAME_REQUEST request{target.SubResourceIndex, surface};
    return VideoDecodeBeginFrame(hal, &request) == VIDEO_OK ? S_OK : E_FAIL;
}

namespace {

// The surface a decode buffer description hands to the video module, or null for one it skips.
HAL_SURFACE* DecodeBufferSurface(const DXVADDI_DECODEBUFFERDESC& desc) {
    return desc.hBuffer && BufferTypeKnown(desc.CompressedBufferType) ? TopSurface(desc.hBuffer) : nullptr;
}

// One request per known buffer to the video module, in order; E_FAIL at the first it refuses.
HRESULT RunDecodeBuffers(HAL_CONTEXT* hal, const DXVADDI_DECODEBUFFERDESC* descs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const DXVADDI_DECODEBUFFERDESC& desc = descs[i];
        if (!desc.hBuffer || !BufferTypeKnown(desc.CompressedBufferType))
            continue;
        DECODE_BUFFER_REQUEST request{};
        request.Code = desc.CompressedBufferType - D3DDDIFMT_PICTUREPARAMSDATA + DECODE_BUFFER_CODE_PICTURE_PARAMETERS;
        request.BufferIndex = desc.BufferIndex;
        request.DataOffset = desc.DataOffset;
        request.DataSize = desc.DataSize;
        request.FirstMacroblock = desc.FirstMBaddress;
        request.MacroblockCount = desc.NumMBsInBuffer;
        request.Width = desc.Width;
        request.Height = desc.Height;
        request.Stride = desc.Stride;
        request.Surface = TopSurface(desc.hBuffer);
        if (VideoDecodeExecute(hal, &request) != VIDEO_OK)
            return E_FAIL;
    }
    return S_OK;
}

} // namespace

HRESULT LH_DecodeExecute(LH_DEVICE* device, const D3DDDIARG_DECODEEXECUTE* arguments) {
    if (!device || !device->Hal || !arguments)
        return E_INVALIDARG;
    if (!arguments->hDecode)
        return S_OK;
    HAL_CONTEXT* hal = device->Hal;
    VideoScope scope(hal, static_cast<VIDEO_CONTEXT*>(arguments->hDecode));
    const uint32_t state = FrameState(hal);
    SetParam(hal, VIDEO_PARAM_DECODE_STATE, 3);
    if (state < 2)
        return E_FAIL;
    const VIDEO_TARGET target = CurrentTarget(hal);
    if (!target.Resource || !ProbeWritable(target.Resource))
        return E_FAIL;
    HAL_SURFACE* first = TopSurface(target.Resource);
    if (!first || !ProbeWritable(first))
        return E_FAIL;

    const DXVADDI_DECODEBUFFERDESC* descs = arguments->pCompressedBuffers;
    const uint32_t count = arguments->NumCompBuffers;
    if (count && !descs)
        return E_INVALIDARG;
    // Every description the engine would run is checked before any of them runs.
    for (uint32_t i = 0; i < count; ++i) {
        const DXVADDI_DECODEBUFFERDESC& desc = descs[i];
        if (desc.hBuffer && BufferTypeKnown(desc.CompressedBufferType) && !BufferDescriptionValid(desc))
            return E_INVALIDARG;
    }
    // The buffers are read through the driver's own mapping of their allocations, held for the whole call: a
    // player may unlock its buffers before it executes them (the usual order), and one buffer's work reads the
    // others'.
    uint32_t mapped = 0;
    for (; mapped < count; ++mapped) {
        HAL_SURFACE* surface = DecodeBufferSurface(descs[mapped]);
        if (surface && LockSurfaceAllocation(hal, surface, SURFACE_LOCK_READ_ONLY) != HAL_OK)
            break;
    }
    const HRESULT result = mapped == count ? RunDecodeBuffers(hal, descs, count) : E_FAIL;
    for (uint32_t i = 0; i < mapped; ++i)
        if (HAL_SURFACE* surface = DecodeBufferSurface(descs[i]))
            UnlockSurfaceAllocation(hal, surface);
    return result;
}

HRESULT LH_DecodeEndFrame(LH_DEVICE* device, D3DDDIARG_DECODEENDFRAME* arguments) {
    if (!device || !device->Hal || !arguments)
        return E_INVALIDARG;
    if (!arguments->hDecode)
        return S_OK;
    HAL_CONTEXT* hal = device->Hal;
    VideoScope scope(hal, static_cast<VIDEO_CONTEXT*>(arguments->hDecode));
    const uint32_t state = FrameState(hal);
    SetParam(hal, VIDEO_PARAM_DECODE_STATE, 4);
    if (state < 2)
        return D3DERR_INVALIDCALL;
    const VIDEO_TARGET target = CurrentTarget(hal);
    VIDEO_FRAME_REQUEST request{target.SubResourceIndex, SubResourceSurface(target.Resource, target.SubResourceIndex)};
    VideoDecodeEndFrame(hal, &request); // the frame ends whatever the engine answers
    return S_OK;
}

HRESULT LH_DecodeExtensionExecute(LH_DEVICE* device, const D3DDDIARG_DECODEEXTENSIONEXECUTE* arguments) {
    (void)device;
    (void)arguments;
    OutputDebugStringA("LH_DXVA::LH_DecodeExtensionExecute\r\n");
    return S_OK;
}

// ---- video-process devices

HRESULT LH_CreateVideoProcessDevice(LH_DEVICE* device, D3DDDIARG_CREATEVIDEOPROCESSDEVICE* arguments) {
    if (!device || !device->Hal || !arguments)
        return E_INVALIDARG;
    HAL_CONTEXT* hal = device->Hal;
    if (!IsVideoProcessorGuid(arguments->pVideoProcGuid) || ValidateVideoDesc(hal, &arguments->VideoDesc) != S_OK)
        return E_INVALIDARG;
    arguments->hVideoProcess = nullptr;
    VIDEO_CONTEXT* previous = hal->VideoContext;
    VIDEO_CONTEXT* video = nullptr;
    if (CreateVideoContext(hal, &video) != VIDEO_OK || !video)
        return E_OUTOFMEMORY;
    {
        VideoScope scope(hal, video);
        GUID guid = *arguments->pVideoProcGuid;
        const DXVADDI_VIDEODESC& desc = arguments->VideoDesc;
        VIDEO_DECODE_DESCRIPTION description{reinterpret_cast<uint8_t*>(&guid), desc.SampleWidth, desc.SampleHeight,
                                             desc.Format, kDescriptionVideoProcess};
        SetParam(hal, VIDEO_PARAM_DESCRIPTION, reinterpret_cast<uintptr_t>(&description));
        SetParam(hal, VIDEO_PARAM_OWNER, reinterpret_cast<uintptr_t>(previous));
    }
    const VIDEO_MIXER_NEEDS needs = MixerNeeds(hal);
    if (needs.Needed == kMixerNeeded) {
        MIXER_BUFFER_REQUEST request{0, needs.Width, needs.Height, needs.Format, 0};
        if (VideoCreateMixerBuffers(hal, &request) != VIDEO_OK) {
            // A processor without its mixer buffers is of no use, and the runtime never destroys a handle
            // whose creation failed: it goes now.
            DestroyVideoContext(hal, video);
            return E_OUTOFMEMORY;
        }
    }
    arguments->hVideoProcess = video;
    return S_OK;
}

HRESULT LH_DestroyVideoProcessDevice(LH_DEVICE* device, D3DDDI_HANDLE processor) {
    if (!device || !device->Hal || !processor)
        return S_OK;
    HAL_CONTEXT* hal = device->Hal;
    auto* video = static_cast<VIDEO_CONTEXT*>(processor);
    {
        VideoScope scope(hal, video);
        DestroyVideoContext(hal, video);
    }
    if (MixerNeeds(hal).Needed == kMixerNeeded) {
        MIXER_BUFFER_REQUEST request{};
        VideoFreeMixerBuffers(hal, &request);
    }
    return S_OK;
}

HRESULT LH_VideoProcessBeginFrame(LH_DEVICE* device, D3DDDI_HANDLE processor) {
    (void)device;
    (void)processor;
    return S_OK;
}

HRESULT LH_VideoProcessEndFrame(LH_DEVICE* device, D3DDDIARG_VIDEOPROCESSENDFRAME* arguments) {
    (void)device;
    (void)arguments;
    return S_OK;
}

HRESULT LH_SetVideoProcessRenderTarget(LH_DEVICE* device, const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET* arguments) {
    if (!device || !device->Hal || !arguments || !arguments->hVideoProcess)
        return S_OK;
    HAL_CONTEXT* hal = device->Hal;
    VideoScope scope(hal, static_cast<VIDEO_CONTEXT*>(arguments->hVideoProcess));
    VIDEO_TARGET target{arguments->hRenderTarget, arguments->SubResourceIndex};
    SetParam(hal, VIDEO_PARAM_TARGET, reinterpret_cast<uintptr_t>(&target));
    return S_OK;
}

HRESULT LH_VideoProcessBlt(LH_DEVICE* device, const D3DDDIARG_VIDEOPROCESSBLT* arguments) {
    if (!device || !device->Hal || !arguments)
        return E_INVALIDARG;
    const uint32_t count = arguments->NumSrcSurfaces;
    if (count == 0 || arguments->TargetFrame == kTargetFrameNone ||
        (arguments->DestFormat & kSampleFormatMask) > DXVADDI_SAMPLE_FORMAT_LAST || arguments->Alpha.Value < 0)
        return S_OK;
    const DXVADDI_VIDEOSAMPLE* samples = arguments->pSrcSurfaces;
    if (!samples || !arguments->hVideoProcess)
        return E_INVALIDARG;
    const uint32_t firstFormat = samples[0].SampleFormat & kSampleFormatMask;
    if (firstFormat == 0 || firstFormat > DXVADDI_SAMPLE_FORMAT_LAST)
        return S_OK;
    if (firstFormat != DXVADDI_SAMPLE_PROGRESSIVE_FRAME && samples[0].End <= samples[0].Start)
        return S_OK;
    if (count > VIDEO_PROCESS_MAX_SAMPLES)
        return E_INVALIDARG;

    HAL_CONTEXT* hal = device->Hal;
    VideoScope scope(hal, static_cast<VIDEO_CONTEXT*>(arguments->hVideoProcess));
    const GUID guid = CurrentGuid(hal);
    const VIDEO_TARGET target = CurrentTarget(hal);
    HAL_SURFACE* targetSurface = SubResourceSurface(target.Resource, target.SubResourceIndex);

    // Both devices describe the whole blit to the video module: the background, every sample with its times,
    // rectangles and palette, and the target. The device GUID tells the module which samples it shows and
    // which it blends as sub-streams.
    VIDEO_PROCESS_BLT_REQUEST request{};
    std::memcpy(request.DeviceGuid, &guid, sizeof request.DeviceGuid);
    request.PlanarAlpha = static_cast<float>(arguments->Alpha.Value) + arguments->Alpha.Fraction / 65536.0f;
    PackAyuv16To8(request.BackgroundBytes, &arguments->BackgroundColor.Cr);
    request.Background = request.BackgroundBytes;
    request.TargetRect = &arguments->TargetRect;
    request.TargetFrame = arguments->TargetFrame;
    request.SampleCount = count;
    request.DestFormat = arguments->DestFormat & kSampleFormatMask;
    request.DestFlags = arguments->DestFlags;
    for (uint32_t i = 0; i < count; ++i) {
        const DXVADDI_VIDEOSAMPLE& sample = samples[i];
        HAL_SURFACE* source = SubResourceSurface(sample.SrcResource, sample.SrcSubResourceIndex);
        if (!source)
            return E_INVALIDARG;
        request.Sources[i] = source;
        VIDEO_PROCESS_SAMPLE& out = request.Samples[i];
        out.Start = sample.Start;
        out.End = sample.End;
        out.SampleFormat = sample.SampleFormat & kSampleFormatMask;
        out.Source = source;
        out.SampleFlags = sample.SampleFlags;
        out.SourceRect = &sample.SrcRect;
        out.DestinationRect = &sample.DstRect;
        std::memcpy(request.Palettes[i], sample.Pal, sizeof sample.Pal);
        out.Palette = request.Palettes[i];
    }
    if (!targetSurface)
        return E_INVALIDARG;
    request.Target = targetSurface;
    return RunVideoProcessBlt(hal, &request) == VIDEO_OK ? S_OK : E_INVALIDARG;
}
