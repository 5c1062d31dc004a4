// Vertex streams and the index source of a device. A binding lives twice: in the LH_DEVICE (for state-block
// capture) and in the current 3D context, where the draw path reads it and the stream and index handlers emit
// it. Stream numbers come from the application: 16 and above are dropped by every handler.
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

inline constexpr uint32_t kStreamHandlersPoolAttribute = 54;

CONTEXT_3D* StreamHandlersContext3DOf(const LH_DEVICE* device) {
    return device && device->Hal ? device->Hal->Current3D : nullptr;
}

uint32_t StreamChangeBits(bool strideChanged) {
    return strideChanged ? CONTEXT3D_STREAM_CHANGED | CONTEXT3D_STREAM_STRIDE_CHANGED : CONTEXT3D_STREAM_CHANGED;
}

// A buffer written while bound on one GPU is made current on every GPU once, when it is bound next.
void SyncPendingBuffer(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    const uint32_t word = HalSurfaceSyncWord(surface);
    if (!(word & SURFACE_SYNC_PENDING_GPU))
        return;
    SyncBufferAcrossGpus(hal, surface);
    SetHalSurfaceSyncWord(surface, word & ~SURFACE_SYNC_PENDING_GPU);
}

} // namespace

HRESULT SetStreamSourceHandler(LH_DEVICE* device, const LH_STREAM_SOURCE_ARGS* arguments) {
    const uint32_t s = arguments->Stream;
    CONTEXT_3D* c = StreamHandlersContext3DOf(device);
    if (s >= CONTEXT3D_STREAMS || !c)
        return S_OK;
    CONTEXT3D_STREAM& binding = c->streams[s];
    LH_STREAM_BINDING& record = device->Streams[s];
    const bool strideChanged = binding.stride != arguments->Stride;
    binding.stride = arguments->Stride;
    binding.offset = arguments->Offset;
    record.Stride = arguments->Stride;
    record.Offset = arguments->Offset;
    HAL_SURFACE* surface = arguments->Surface;
    if (!surface) {
        binding.buffer = nullptr;
        binding.cpuAddress = nullptr;
        binding.resourceValue = nullptr;
        binding.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
        record.hResource = nullptr;
        record.Surface = nullptr;
        return S_OK;
    }
    record.hResource = surface;
    record.Surface = surface;
    binding.buffer = surface;
    binding.resourceValue = surface;
    binding.sourcePool = static_cast<uint16_t>(GetSurfaceAttribute(surface, kStreamHandlersPoolAttribute));
    c->streamChangeWord |= StreamChangeBits(strideChanged);
    MarkStateDirty(c, RSID_STREAM_SOURCES);
    SyncPendingBuffer(device->Hal, surface);
    return S_OK;
}

HRESULT SetStreamSourceUmHandler(LH_DEVICE* device, const LH_STREAM_SOURCE_UM_ARGS* arguments) {
    const uint32_t s = arguments->Stream;
    CONTEXT_3D* c = StreamHandlersContext3DOf(device);
    if (s >= CONTEXT3D_STREAMS || !c)
        return S_OK;
    CONTEXT3D_STREAM& binding = c->streams[s];
    const bool strideChanged = binding.stride != arguments->Stride;
    binding.stride = arguments->Stride;
    binding.cpuAddress = arguments->UserBuffer;
    binding.userMemorySize = arguments->SizeLimit;
    binding.offset = 0;
    binding.buffer = nullptr;
    binding.resourceValue = nullptr;
    binding.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
    c->streamChangeWord |= StreamChangeBits(strideChanged);
    MarkStateDirty(c, RSID_STREAM_SOURCES);
    device->Streams[s].hResource = nullptr;
    device->Streams[s].Surface = nullptr;
    return S_OK;
}

HRESULT SetIndicesHandler(LH_DEVICE* device, const LH_INDICES_ARGS* arguments) {
    CONTEXT_3D* c = StreamHandlersContext3DOf(device);
    if (!c)
        return S_OK;
    CONTEXT3D_INDEX_BINDING& binding = c->indices;
    LH_STREAM_BINDING& record = device->Streams[LH_INDEX_BINDING];
    binding.indexSize = arguments->Stride;
    HAL_SURFACE* surface = arguments->Surface;
    if (!surface) {
        binding.buffer = nullptr;
        binding.resourceValue = nullptr;
        binding.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
        record.hResource = nullptr;
        record.Surface = nullptr;
        return S_OK;
    }
    record.Stride = arguments->Stride;
    record.hResource = surface;
    record.Surface = surface;
    binding.buffer = surface;
    binding.resourceValue = surface;
    binding.sourcePool = static_cast<uint16_t>(GetSurfaceAttribute(surface, kStreamHandlersPoolAttribute));
    c->streamChangeWord |= CONTEXT3D_INDEX_CHANGED;
    MarkStateDirty(c, RSID_INDICES);
    SyncPendingBuffer(device->Hal, surface);
    return S_OK;
}

HRESULT SetIndicesUmHandler(LH_DEVICE* device, const LH_INDICES_UM_ARGS* arguments) {
    CONTEXT_3D* c = StreamHandlersContext3DOf(device);
    if (!c)
        return S_OK;
    // Nothing is marked: the draw that uses application indices reads the binding itself.
    CONTEXT3D_INDEX_BINDING& binding = c->indices;
    binding.indexSize = arguments->IndexSize;
    binding.cpuAddress = arguments->UserBuffer;
    binding.buffer = nullptr;
    binding.resourceValue = nullptr;
    binding.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
    device->Streams[LH_INDEX_BINDING].hResource = nullptr;
    return S_OK;
}

uint32_t UnbindBufferSurface(LH_DEVICE* device, HAL_SURFACE* surface) {
    CONTEXT_3D* c = StreamHandlersContext3DOf(device);
    if (!c || !surface)
        return 0;
    // The runtime's unbinding (a zero handle) changes nothing here, so a buffer the application let go of may
    // still be bound when it is destroyed: a draw must then find the stream empty, not the freed surface.
    uint32_t unbound = 0;
    for (uint32_t s = 0; s < CONTEXT3D_STREAMS; ++s) {
        CONTEXT3D_STREAM& binding = c->streams[s];
        LH_STREAM_BINDING& record = device->Streams[s];
        const bool bound = binding.buffer == surface || binding.resourceValue == surface;
        if (record.Surface == surface) {
            record.hResource = nullptr;
            record.Surface = nullptr;
        }
        if (!bound)
            continue;
        binding.buffer = nullptr;
        binding.resourceValue = nullptr;
        binding.cpuAddress = nullptr;
        binding.userMemorySize = 0;
        binding.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
        c->streamChangeWord |= CONTEXT3D_STREAM_CHANGED;
        MarkStateDirty(c, RSID_STREAM_SOURCES);
        ++unbound;
    }
    CONTEXT3D_INDEX_BINDING& indices = c->indices;
    LH_STREAM_BINDING& record = device->Streams[LH_INDEX_BINDING];
    if (record.Surface == surface) {
        record.hResource = nullptr;
        record.Surface = nullptr;
    }
    if (indices.buffer == surface || indices.resourceValue == surface) {
        indices.buffer = nullptr;
        indices.resourceValue = nullptr;
        indices.cpuAddress = nullptr;
        indices.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
        c->streamChangeWord |= CONTEXT3D_INDEX_CHANGED;
        MarkStateDirty(c, RSID_INDICES);
        ++unbound;
    }
    return unbound;
}
