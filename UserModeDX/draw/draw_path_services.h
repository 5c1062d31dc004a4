// The draw paths whose packets the 3D engine writes itself for a draw with nothing changed
// (engine/draw_reuse_services.h).
#pragma once

#include <cstdint>

#include "UserModeDX/hal/cmdbuf_append_services.h"

// The path of vertices the GPU fetches from the bound buffers; a non-indexed draw of fewer vertices than
// DRAW_SEQUENTIAL_LIMIT goes there as one sequential packet (from the limit on, as 32-bit inline indices).
inline constexpr uint32_t DRAW_PATH_BUFFERS = 1;
inline constexpr uint32_t DRAW_SEQUENTIAL_LIMIT = 0x10000;
// The path of indices the GPU fetches from the bound index buffer, vertices from the bound buffers.
inline constexpr uint32_t DRAW_PATH_INDEX_BUFFER = 3;
// The application patch (word 0L) that syncs the engine before every non-indexed draw.
inline constexpr uint32_t DRAW_PATCH_0L_SYNC_BEFORE_DRAW = 0x8;
// The packet class of a draw packet.
inline constexpr uint32_t DRAW_CLASS_DRAW = 3;

struct HAL_CONTEXT;

// True when an indexed draw of `primitiveType` on the index-buffer path, with the state the last such draw
// validated, does nothing but its packets: no application case or patch of the indexed entry, no CPU culling,
// forced software vertex path or cache invalidation, no stride-0 stream to expand, no vertex-cache runs; and its
// `count` indices from index `startIndex` lie inside the bound index buffer.
bool IndexBufferDrawWritesPacketsOnly(const HAL_CONTEXT* context, uint32_t primitiveType, uint32_t startIndex,
                                      uint32_t count);
// The packets of an indexed draw of `count` indices from index `startIndex` of the bound index buffer, with the
// state already validated: the two no-op words and the index-buffer packet with its address's patch entry, per
// batch. 1 when written; 0 when the indices leave the buffer (nothing written) or a packet could not be.
uint32_t WriteIndexBufferDraw(HAL_CONTEXT* context, uint32_t primitiveType, uint32_t startIndex, uint32_t count);
// The packets WriteIndexBufferDraw writes for a draw of one batch (at most DRAW_MAX_COUNT indices), as words and
// the address's reference for a one-step append (hal/cmdbuf_append_services.h), nothing written: false when the
// indices leave the buffer or need more than one batch.
struct INDEX_BUFFER_DRAW_GROUP {
    static constexpr uint32_t PartCount = 2, WordCount = 4;
    static const CMDBUF_APPEND_PART Parts[PartCount]; // the no-op words, the index-buffer packet
    static const CMDBUF_GROUP_SHAPE Shape;            // theirs
    uint32_t Words[WordCount];
    CMDBUF_APPEND_REFERENCE Reference;
};
bool IndexBufferDrawGroup(HAL_CONTEXT* context, uint32_t primitiveType, uint32_t startIndex, uint32_t count,
                          INDEX_BUFFER_DRAW_GROUP* group);
// What the index-buffer packet of a draw from index `startIndex` of the bound index buffer is made of, for the
// draw lane (engine/draw_reuse_services.h): the address word and the patch entry's allocation offset for index 0
// (for index k, the address word's bits above bit 0 and the allocation offset grow by k times the index size; bit 0
// tells the aperture), the index size and the bytes the indices must lie within. False without a bound index buffer
// of 2- or 4-byte indices.
struct INDEX_BUFFER_LANE {
    HAL_SURFACE* Buffer;
    uint32_t AddressWord;
    uint32_t AllocationOffset;
    uint32_t IndexSize;
    uint64_t Bytes;
};
bool IndexBufferLaneTemplate(HAL_CONTEXT* context, INDEX_BUFFER_LANE* lane);
