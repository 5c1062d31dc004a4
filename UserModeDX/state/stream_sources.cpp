// The vertex streams of the current declaration (id 142): each stream's start offset and the allocation the
// emission references for it, its stride in dwords, and the flags that tell the fetch programming whether
// the strides must be compared (every stream in video memory) or were changed.
#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kBlockStreams = RegisterBlockOf(R_001C10_STREAM_ADDRESS); // 0x1C10 + 4s
constexpr uint32_t kBlockStrides = RegisterBlockOf(R_001C50_STREAM_STRIDES); // 0x1C50: one byte per stream
constexpr uint32_t kImageStreams = 648;
constexpr uint32_t kImageStrides = 664;
static_assert(kImageStreams == kHwRegBlocks[kBlockStreams].firstIndex);
static_assert(kImageStrides == kHwRegBlocks[kBlockStrides].firstIndex);

constexpr uint32_t kStreamAgp = 0x1;        // 0x1C10 + 4s bit 0: the stream is in AGP memory
constexpr uint32_t kStreamZeroStride = 0x2; // bit 1: a zero-stride stream on chip type 11
constexpr uint32_t kSyncAfterStrides = 4;

// The stream binding of Direct3D contexts, and (kind8Offsets) the one of kind-8 contexts, whose start offsets
// are the per-stream offsets of their kind-8 state instead of the bindings' offsets and draw start.
void BindStreams(CONTEXT_3D* c, bool kind8Offsets) {
    CONTEXT_3D_STATE* state = c ? Context3DState(c) : nullptr;
    const HW_VERTEX_DECL* decl =
        c ? (c->currentHwDecl ? c->currentHwDecl : (c->currentDecl ? &c->currentDecl->Decl : nullptr)) : nullptr;
    if (!state || !state->regImage || !state->regSurfaces || !decl || !c->shaderSupport)
        return;
    HW_REG_IMAGE& image = *state->regImage;
    HW_REG_SURFACES& surfaces = *state->regSurfaces;
    uint32_t& flags = c->shaderSupport->flags;
    const uint32_t count = decl->StreamCount < HW_DECL_MAX_STREAMS ? decl->StreamCount : HW_DECL_MAX_STREAMS;
    uint32_t strides[HW_VERTEX_STREAMS / 4] = {};
    for (uint32_t w = 0; w < HW_VERTEX_STREAMS / 4; ++w)
        strides[w] = image.words[kImageStrides + w];
    bool anyVideo = false;
    bool allVideo = true;
    bool streamsChanged = false; // a stream word, allocation or start offset that the engine does not hold yet
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = decl->Streams[i].Stream;
        const CONTEXT3D_STREAM* s = n < CONTEXT3D_STREAMS ? &c->streams[n] : nullptr;
        const bool video =
            s && s->buffer && (s->sourcePool == SURFACE_POOL_LOCAL || s->sourcePool == SURFACE_POOL_NONLOCAL);
        uint32_t& reg = image.words[kImageStreams + i];
        const uint32_t before[3] = {reg, image.words[IMG_BIND_STREAM + i], image.words[IMG_BIND_STREAM_OFFSET + i]};
        uint32_t strideByte = 0;
        if (video) {
            anyVideo = true;
            // The start offset: the binding's offset and the draw's start from the start-vertex state the draw
            // emitters store (a byte offset or a vertex number), or the base the context names.
            const uint32_t start = c->startIsByteOffset ? c->startByteOffset : c->startVertexNumber * s->stride;
            const uint32_t advance = c->streamBaseSwitch ? c->streamBaseValue : start;
            const uint32_t startOffset = kind8Offsets ? c->kind8.streamOffsets[n] : s->offset + advance;
            strideByte = s->stride / 4;
            reg &= ~(kStreamAgp | kStreamZeroStride);
            if (UmdChipTraits(state->chipType).ZeroStrideStreamFlag && s->stride == 0) {
                reg |= kStreamZeroStride;
                strideByte = decl->Streams[i].Bytes / 4u;
            }
            if (s->sourcePool == SURFACE_POOL_NONLOCAL)
                reg |= kStreamAgp;
            surfaces.stream[i] = s->buffer;
            image.words[IMG_BIND_STREAM + i] = HalSurfaceAllocationHandle(s->buffer);
            image.words[IMG_BIND_STREAM_OFFSET + i] = startOffset;
        } else {
            allVideo = false;
            surfaces.stream[i] = nullptr;
            image.words[IMG_BIND_STREAM + i] = 0;
            image.words[IMG_BIND_STREAM_OFFSET + i] = 0;
        }
        streamsChanged |= before[0] != reg || before[1] != image.words[IMG_BIND_STREAM + i] ||
                          before[2] != image.words[IMG_BIND_STREAM_OFFSET + i];
        const uint32_t shift = 8 * (i % 4);
        strides[i / 4] = (strides[i / 4] & ~(0xFFu << shift)) | (strideByte & 0xFF) << shift;
    }
    if (anyVideo) {
        // The words and their references go out again only when one of them changed: within a command buffer
        // the engine keeps the addresses patched for the last emission, and a new buffer starts with them all.
        if (streamsChanged)
            MarkRegisterBlockDirty(c, kBlockStreams, 0, count);
        bool changed = false;
        for (uint32_t w = 0; w < (count + 3) / 4; ++w)
            changed |= image.words[kImageStrides + w] != strides[w];
        if (changed) {
            for (uint32_t w = 0; w < (count + 3) / 4; ++w)
                image.words[kImageStrides + w] = strides[w];
            MarkRegisterBlockDirty(c, kBlockStrides, 0, (count + 3) / 4);
            c->shaderSupport->changeFlags |= DRAW_CHANGE_FETCH_REPROGRAM;
        }
        if (UmdChipTraits(state->chipType).SyncAfterStreamStrides && c->owner)
            EmitSync3D(c->owner, kSyncAfterStrides);
        if (flags & SHADER_FLAG_SYSTEM_STREAMS)
            flags = (flags & ~SHADER_FLAG_SYSTEM_STREAMS) | SHADER_FLAG_DECL_CHANGED;
    } else {
        flags |= SHADER_FLAG_SYSTEM_STREAMS;
    }
    flags = (anyVideo && allVideo) ? (flags | SHADER_FLAG_STRIDE_CHECK) : (flags & ~SHADER_FLAG_STRIDE_CHECK);
}

} // namespace

void ApplyStreamSources(uint32_t, uint32_t, CONTEXT_3D* c) {
    BindStreams(c, false);
}

void ApplyStreamSourcesAlt(uint32_t, uint32_t, CONTEXT_3D* c) {
    BindStreams(c, true);
}
