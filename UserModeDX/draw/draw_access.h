// What the draw emitters share for reading a draw's data and writing its packets: the sources a copy reads
// (a mapped buffer of known size, or application memory behind the guard), the mappings undone on every way
// out, the stream-0 and index sources of a draw, the start-vertex state and the command-space reserve. Used
// only by the draw module's own sources.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/win32/win32.h"

namespace draw_access {

// The application whose indexed draws ending in three 0 indices are dropped (under the profile bits).
inline constexpr uint32_t kAppZeroTail = 74;

// ---- reading application and buffer memory

// Where a copy reads: a mapped buffer of known size, or application memory read through the guard.
struct SOURCE {
    const uint8_t* Base = nullptr;
    uint64_t Size = 0; // bytes from Base, for a mapped buffer
    bool Guarded = false;
};

inline bool Read(const SOURCE& source, int64_t offset, void* destination, uint64_t bytes) {
    if (bytes == 0)
        return true;
    if (!source.Guarded) {
        if (source.Base == nullptr || offset < 0 || static_cast<uint64_t>(offset) > source.Size ||
            bytes > source.Size - static_cast<uint64_t>(offset))
            return false;
        std::memcpy(destination, source.Base + offset, bytes);
        return true;
    }
    const uint64_t address = reinterpret_cast<uintptr_t>(source.Base) + static_cast<uint64_t>(offset);
    if (address > UINTPTR_MAX || bytes > SIZE_MAX)
        return false;
    return plat::win32::GuardedRead(destination, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)),
                                    static_cast<size_t>(bytes));
}

// The buffers a draw mapped, unmapped when the emitter returns.
class MAPPINGS {
public:
    explicit MAPPINGS(HAL_CONTEXT* context) : context_(context) {}
    ~MAPPINGS() {
        for (HAL_SURFACE* surface : mapped_)
            UnmapAllocation(context_, surface);
    }
    MAPPINGS(const MAPPINGS&) = delete;
    MAPPINGS& operator=(const MAPPINGS&) = delete;
    // The source of a buffer: mapped, with its size; false when no address came back.
    bool Map(HAL_SURFACE* surface, SOURCE* source) {
        void* address = nullptr;
        MapAllocation(context_, surface, &address);
        mapped_.push_back(surface);
        if (address == nullptr)
            return false;
        source->Base = static_cast<const uint8_t*>(address);
        source->Size = GetSurfaceAttribute(surface, DRAW_ATTR_SIZE);
        source->Guarded = false;
        return true;
    }

private:
    HAL_CONTEXT* context_;
    std::vector<HAL_SURFACE*> mapped_;
};

struct STREAM {
    SOURCE Source;
    int64_t First = 0; // byte offset of vertex 0 of the draw
    uint32_t Stride = 0;
    uint32_t Bytes = 0; // bytes of each vertex read from this stream
};

// ---- command space

inline uint32_t* Reserve(HAL_CONTEXT* context, uint64_t dwords, uint32_t packetClass) {
    if (dwords > UINT32_MAX)
        return nullptr;
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{static_cast<uint32_t>(dwords), packetClass, &at, 0};
    if (ReserveDrawCommandSpace(context, &request) != 0)
        return nullptr;
    return at;
}

inline void Commit(HAL_CONTEXT* context, uint32_t dwords) {
    CmdBufCommit(context, &dwords);
}

inline bool Validate(HAL_CONTEXT* context, uint32_t drawFlags) {
    return (drawFlags & DRAW_ARGS_VALIDATED) != 0 || EngineCalls().ValidateDrawState(context) == 0;
}

// ---- the start vertex the GPU-fetched draws use

inline void StoreStart(CONTEXT_3D* c, uint32_t byteForm, uint32_t value) {
    bool changed;
    if (byteForm != 0) {
        changed = c->startIsByteOffset != 1 || c->startByteOffset != value;
        c->startIsByteOffset = 1;
        c->startByteOffset = value;
    } else {
        changed = c->startIsByteOffset != 0 || c->startVertexNumber != value;
        c->startIsByteOffset = 0;
        c->startVertexNumber = value;
    }
    if (changed)
        MarkStateDirty(c, RSID_STREAM_SOURCES);
}

// ---- the index source of an indexed draw

struct INDEX_SOURCE {
    SOURCE Source;
    int64_t First = 0; // byte offset of the first index
    uint32_t Size = 2;

    bool At(uint32_t position, uint32_t* value) const {
        if (Size == 4)
            return Read(Source, First + int64_t{position} * 4, value, 4);
        uint16_t v = 0;
        if (!Read(Source, First + int64_t{position} * 2, &v, 2))
            return false;
        *value = v;
        return true;
    }
    const uint8_t* Address() const { return Source.Base + First; }
};

// The application's indices of a draw: UserIndexSize bytes each with DRAW_ARGS_USER_INDEX_SIZE, else 2. False
// when there are none or the size is not 2 or 4.
inline bool SelectUserIndices(const INDEXED_DRAW_ARGS* draw, INDEX_SOURCE* out) {
    out->Size = (draw->DrawFlags & DRAW_ARGS_USER_INDEX_SIZE) != 0 ? draw->UserIndexSize : 2;
    if (out->Size != 2 && out->Size != 4)
        return false;
    out->Source = SOURCE{static_cast<const uint8_t*>(draw->UserIndices), 0, true};
    return draw->UserIndices != nullptr;
}

// The bound index buffer (mapped), or the application memory bound as indices. False when there is neither or the
// index size is not 2 or 4.
inline bool SelectBoundIndices(const CONTEXT_3D* c, MAPPINGS& mappings, INDEX_SOURCE* out) {
    out->Size = c->indices.indexSize;
    if (out->Size != 2 && out->Size != 4)
        return false;
    if (c->indices.buffer != nullptr)
        return mappings.Map(c->indices.buffer, &out->Source);
    if (c->indices.cpuAddress == nullptr)
        return false;
    out->Source = SOURCE{static_cast<const uint8_t*>(c->indices.cpuAddress), 0, true};
    return true;
}

inline bool SetupIndices(HAL_CONTEXT* context, const INDEXED_DRAW_ARGS* draw, MAPPINGS& mappings, INDEX_SOURCE* out) {
    if (draw->UseUserIndices != 0) {
        const bool ok = SelectUserIndices(draw, out);
        out->First = int64_t{draw->StartIndex} * out->Size;
        return ok;
    }
    if (!SelectBoundIndices(context->Current3D, mappings, out))
        return false;
    out->First = draw->OffsetsInBytes != 0 ? int64_t{draw->StartIndex} : int64_t{draw->StartIndex} * out->Size;
    return true;
}

// The index source of a kind-8 draw: the application's indices (UserIndexSize bytes each with
// DRAW_ARGS_USER_INDEX_SIZE, else 2) unless bufferOnly, else the bound index buffer (mapped) or its application
// memory; StartIndex always counts indices. False when there is no source or its index size is not 2 or 4.
bool SetupIndicesKind8(HAL_CONTEXT* context, const INDEXED_DRAW_ARGS* draw, MAPPINGS& mappings, bool bufferOnly,
                       INDEX_SOURCE* out);

// Stream 0 of a one-by-one draw: its source and the byte offset of the draw's vertex 0.
inline bool StreamZero(HAL_CONTEXT* context, MAPPINGS& mappings, bool user, const void* userVertices, bool byteStart,
                       int64_t start, STREAM* out) {
    const CONTEXT3D_STREAM& binding = context->Current3D->streams[0];
    out->Stride = binding.stride & ~3u;
    if (user) {
        if (userVertices == nullptr)
            return false;
        out->Source = SOURCE{static_cast<const uint8_t*>(userVertices), 0, true};
        out->First = start * int64_t{binding.stride};
        return true;
    }
    if (binding.buffer != nullptr) {
        if (!mappings.Map(binding.buffer, &out->Source))
            return false;
    } else {
        if (binding.cpuAddress == nullptr)
            return false;
        out->Source = SOURCE{static_cast<const uint8_t*>(binding.cpuAddress), 0, true};
    }
    out->First = int64_t{binding.offset} + (byteStart ? start : start * int64_t{binding.stride});
    return true;
}

// The bound vertex program's output does not fit a batched packet: triangles go one packet each.
inline bool HandsToOneByOne(const CONTEXT_3D* c, uint32_t type) {
    constexpr uint32_t kTriangleList = 4, kTriangleFan = 6;
    return c->engineDrawState != nullptr && (c->engineDrawState->DrawRestrictions & DRAW_RESTRICT_ONE_BY_ONE) != 0 &&
           type >= kTriangleList && type <= kTriangleFan;
}

} // namespace draw_access
