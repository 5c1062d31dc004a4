// The vertex-cache runs of indexed triangle lists: a simulation of the GPU's post-transform vertex cache cuts
// the list where the cache would start to thrash, and each run goes as its own inline index packet.
//
// The simulation's entries and vertex map belong to the device's hardware context (two devices on two threads
// never share them). The map is indexed by index values, so it covers MinIndex + NumVertices values (at most
// VCACHE_MAP_MAX) and the list is scanned before any byte is touched: a list with an index outside the map is
// not simulated and goes uncut, which changes nothing in the words but their packet boundaries.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "UserModeDX/draw/draw_access.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "shared/command_words.h"

namespace {

constexpr uint32_t kVcacheTriangleList = 4;
// The field in bits 3-2 of the vertex-setup register that asks for the simulation, and its value.
constexpr uint32_t kSetupCacheShift = 2, kSetupCacheMask = 0x3, kSetupCacheSimulate = 2;
// A miss into set 0 whose victim way is the one of the last set-0 insertion, fewer than this many index
// positions later, cuts the list.
constexpr uint32_t kCutDistance = 9;

// The map byte of a cached vertex.
uint8_t MapByte(uint32_t set, uint32_t way) {
    return static_cast<uint8_t>(VCACHE_MAP_CACHED | set << 2 | way);
}

// Appends a run of count indices; false (the list freed) when out of memory.
bool AppendRun(VCACHE_RUN** head, VCACHE_RUN** tail, uint32_t count) {
    void* block = nullptr;
    if (AllocTagged(sizeof(VCACHE_RUN), TAG_DRAW, &block) != HAL_OK || block == nullptr) {
        *head = FreeVertexCacheRuns(*head);
        *tail = nullptr;
        return false;
    }
    auto* run = static_cast<VCACHE_RUN*>(block);
    run->Count = count;
    run->Next = nullptr;
    if (*tail != nullptr)
        (*tail)->Next = run;
    else
        *head = run;
    *tail = run;
    return true;
}

// The map covers vertexCount index values: grown (zero-filled) when it is smaller. False when it cannot be.
bool EnsureMap(VCACHE_SIM* sim, uint32_t vertexCount) {
    if (vertexCount <= sim->MapSize && sim->Map != nullptr)
        return true;
    if (sim->Map != nullptr)
        FreeTagged(sim->Map);
    sim->Map = nullptr;
    sim->MapSize = 0;
    void* block = nullptr;
    if (AllocTagged(vertexCount, TAG_DRAW, &block) != HAL_OK || block == nullptr)
        return false;
    sim->Map = static_cast<uint8_t*>(block);
    sim->MapSize = vertexCount;
    return true;
}

template <class INDEX>
VCACHE_RUN* Simulate(VCACHE_SIM* sim, const INDEX* indices, uint32_t count, uint32_t vertexCount) {
    if (sim == nullptr || indices == nullptr || count < 3 || vertexCount == 0 || vertexCount > VCACHE_MAP_MAX)
        return nullptr;
    const uint32_t listEnd = count - count % 3;
    // Every index must lie inside the map before the map is looked at.
    for (uint32_t i = 0; i < listEnd; ++i)
        if (indices[i] >= vertexCount)
            return nullptr;
    if (!EnsureMap(sim, vertexCount))
        return nullptr;
    ResetVertexCacheSim(sim, 0, 1);
    uint8_t* map = sim->Map;
    VCACHE_ENTRY* entries = sim->Entries;
    uint32_t set = 0, misses = 0, hits = 0, position = 0, lastPosition = 0, lastWay = 0, runStart = 0;
    VCACHE_RUN *head = nullptr, *tail = nullptr;
    bool cut = false;
    uint32_t t = 0;
    while (t < listEnd) {
        position += 3;
        bool restart = false;
        for (uint32_t p = 0; p < 3; ++p) {
            const uint32_t v = indices[t + p];
            const uint32_t u = position + p - 3;
            const uint8_t held = map[v];
            if ((held & VCACHE_MAP_CACHED) != 0) {
                const uint32_t s = (held >> 2) & 3, way = held & 3;
                for (uint32_t w = 0; w < VCACHE_WAYS; ++w)
                    --entries[s * VCACHE_WAYS + w].Age;
                entries[s * VCACHE_WAYS + way].Age = VCACHE_FRESH;
                if (misses != 0 && ++hits == 2)
                    set = misses = hits = 0;
                continue;
            }
            uint32_t victim = 0;
            for (uint32_t w = 0; w < VCACHE_WAYS; ++w) {
                VCACHE_ENTRY& e = entries[set * VCACHE_WAYS + w];
                --e.Age;
                if (e.Age < entries[set * VCACHE_WAYS + victim].Age)
                    victim = w;
            }
            if (set == 0) {
                // A cut never leaves an empty run: the run's first triangle is always kept whole.
                if (u != 0 && victim == lastWay && u - lastPosition < kCutDistance && t != runStart) {
                    if (!AppendRun(&head, &tail, t - runStart)) {
                        ResetVertexCacheSim(sim, 1, 0);
                        return nullptr;
                    }
                    cut = true;
                    runStart = t;
                    position = lastPosition = set = misses = hits = 0;
                    ResetVertexCacheSim(sim, 1, 1);
                    restart = true;
                    continue;
                }
                lastPosition = u;
                lastWay = victim;
            }
            VCACHE_ENTRY& e = entries[set * VCACHE_WAYS + victim];
            if ((e.Tag & VCACHE_HOLDS) != 0 && (e.Tag & ~VCACHE_HOLDS) < sim->MapSize)
                map[e.Tag & ~VCACHE_HOLDS] = 0;
            e.Tag = VCACHE_HOLDS | v;
            e.Age = VCACHE_FRESH;
            map[v] = MapByte(set, victim);
            if (set == VCACHE_SETS - 1) {
                set = misses = hits = 0;
            } else {
                ++set;
                ++misses;
            }
        }
        // After a cut the same triangle opens the next run.
        if (!restart)
            t += 3;
    }
    if (cut && listEnd > runStart && !AppendRun(&head, &tail, listEnd - runStart)) {
        ResetVertexCacheSim(sim, 1, 0);
        return nullptr;
    }
    ResetVertexCacheSim(sim, 1, 0);
    return cut ? head : FreeVertexCacheRuns(head);
}

// Copies n indices of the given size into a packet's index words: whole dwords when the source is 4-byte
// aligned (and, for 16-bit indices, n is even), else byte by byte; the unused half of an odd 16-bit count is 0.
void CopyIndices(uint32_t* out, const uint8_t* source, uint32_t n, uint32_t size) {
    const uint64_t bytes = uint64_t{n} * size;
    const bool aligned = (reinterpret_cast<uintptr_t>(source) & 3) == 0 && (size == 4 || (n & 1) == 0);
    if (aligned && pfnCopyDwords != nullptr) {
        pfnCopyDwords(out, source, static_cast<uint32_t>(bytes / 4));
        return;
    }
    out[(bytes + 3) / 4 - 1] = 0;
    auto* destination = reinterpret_cast<uint8_t*>(out);
    for (uint64_t i = 0; i < bytes; ++i)
        destination[i] = source[i];
}

// Writes count indices from source as packets of at most limit indices each; firstChunk says whether the
// draw's first packet is still to come (no validation before it). False when no space was given or a
// validation between packets failed.
bool EmitChunks(HAL_CONTEXT* context, const uint8_t* source, uint32_t count, uint32_t size, uint32_t limit,
                bool* firstChunk) {
    while (count != 0) {
        const uint32_t n = std::min(count, limit);
        if (!*firstChunk && EngineCalls().ValidateDrawState(context) != 0)
            return false;
        *firstChunk = false;
        const uint64_t dwords = size == 4 ? uint64_t{n} + 1 : (uint64_t{n} + 1) / 2 + 1;
        uint32_t* at = draw_access::Reserve(context, dwords, DRAW_CLASS_DRAW);
        if (at == nullptr)
            return false;
        at[0] = DrawIndexHeader(kVcacheTriangleList, size, n);
        CopyIndices(at + 1, source, n, size);
        draw_access::Commit(context, static_cast<uint32_t>(dwords));
        source += uint64_t{n} * size;
        count -= n;
    }
    return true;
}

bool VcacheHasProfile(const HAL_CONTEXT* context) {
    return (context->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) != 0;
}

} // namespace

VCACHE_SIM* VertexCacheSimOf(HAL_CONTEXT* context) {
    if (context == nullptr)
        return nullptr;
    if (context->VertexCacheSim == nullptr) {
        void* block = nullptr;
        if (AllocTagged(sizeof(VCACHE_SIM), TAG_DRAW, &block) != HAL_OK || block == nullptr)
            return nullptr;
        context->VertexCacheSim = block;
        ResetVertexCacheSim(static_cast<VCACHE_SIM*>(block), 0, 1);
    }
    return static_cast<VCACHE_SIM*>(context->VertexCacheSim);
}

void FreeVertexCacheSim(HAL_CONTEXT* context) {
    if (context == nullptr || context->VertexCacheSim == nullptr)
        return;
    auto* sim = static_cast<VCACHE_SIM*>(context->VertexCacheSim);
    if (sim->Map != nullptr)
        FreeTagged(sim->Map);
    FreeTagged(sim);
    context->VertexCacheSim = nullptr;
}

void ResetVertexCacheSim(VCACHE_SIM* sim, uint32_t clearMap, uint32_t resetEntries) {
    if (sim == nullptr)
        return;
    if (clearMap != 0 && sim->Map != nullptr) {
        for (const VCACHE_ENTRY& e : sim->Entries)
            if ((e.Tag & VCACHE_HOLDS) != 0 && (e.Tag & ~VCACHE_HOLDS) < sim->MapSize)
                sim->Map[e.Tag & ~VCACHE_HOLDS] = 0;
    }
    if (resetEntries != 0)
        for (VCACHE_ENTRY& e : sim->Entries)
            e = VCACHE_ENTRY{0, VCACHE_FRESH};
}

VCACHE_RUN* SimulateVertexCache16(VCACHE_SIM* sim, const uint16_t* indices, uint32_t count, uint32_t vertexCount) {
    return Simulate(sim, indices, count, vertexCount);
}

VCACHE_RUN* SimulateVertexCache32(VCACHE_SIM* sim, const uint32_t* indices, uint32_t count, uint32_t vertexCount) {
    return Simulate(sim, indices, count, vertexCount);
}

VCACHE_RUN* FreeVertexCacheRuns(VCACHE_RUN* list) {
    while (list != nullptr) {
        VCACHE_RUN* next = list->Next;
        FreeTagged(list);
        list = next;
    }
    return nullptr;
}

uint32_t EmitVertexCacheRuns(HAL_CONTEXT* context, INDEXED_DRAW_ARGS* draw, uint32_t count) {
    if (context == nullptr || context->Current3D == nullptr || draw == nullptr)
        return 0;
    CONTEXT_3D* c = context->Current3D;
    draw_access::MAPPINGS mappings(context);
    draw_access::INDEX_SOURCE indices;
    if (!draw_access::SetupIndices(context, draw, mappings, &indices))
        return 0;
    draw_access::StoreStart(c, draw->OffsetsInBytes, static_cast<uint32_t>(draw->BaseVertex));
    const uint32_t size = indices.Size;
    // The whole list is read once: from a mapped buffer within its size, from application memory through the
    // guard into a copy of its own.
    const uint64_t bytes = uint64_t{count} * size;
    std::vector<uint32_t> copy;
    const uint8_t* list = nullptr;
    if (count != 0) {
        if (!indices.Source.Guarded) {
            if (indices.First < 0 || static_cast<uint64_t>(indices.First) > indices.Source.Size ||
                bytes > indices.Source.Size - static_cast<uint64_t>(indices.First))
                return 0;
            list = indices.Address();
        } else {
            if (bytes > SIZE_MAX)
                return 0;
            copy.resize(static_cast<size_t>((bytes + 3) / 4));
            if (!draw_access::Read(indices.Source, indices.First, copy.data(), bytes))
                return 0;
            list = reinterpret_cast<const uint8_t*>(copy.data());
        }
    }
    // One application leaves draws whose last three indices are 0: they are dropped.
    if (VcacheHasProfile(context) && context->ApplicationId == draw_access::kAppZeroTail && count >= 3) {
        uint32_t tail = 0;
        for (uint32_t i = count - 3; i < count; ++i) {
            uint32_t value = 0;
            std::memcpy(&value, list + uint64_t{i} * size, size);
            tail |= value;
        }
        if (tail == 0)
            return 1;
    }
    if (EngineCalls().ValidateDrawState(context) != 0)
        return 0;
    if (draw_access::HandsToOneByOne(c, kVcacheTriangleList))
        return EmitIndexedTrianglesOneByOne(context, kVcacheTriangleList, draw, count);
    if (count == 0)
        return 1;
    VCACHE_RUN* runs = nullptr;
    const uint32_t setup = c->state.regImage != nullptr ? c->state.regImage->words[IMG_REG_1C00] : 0;
    if (((setup >> kSetupCacheShift) & kSetupCacheMask) == kSetupCacheSimulate) {
        const uint64_t minIndex = draw->MinIndex == DRAW_MIN_INDEX_UNKNOWN ? 0 : draw->MinIndex;
        const uint64_t covered = minIndex + draw->NumVertices;
        VCACHE_SIM* sim = covered <= VCACHE_MAP_MAX ? VertexCacheSimOf(context) : nullptr;
        const auto vertexCount = static_cast<uint32_t>(std::min<uint64_t>(covered, VCACHE_MAP_MAX));
        // The simulation reads the list in place when it is aligned to its index size, else from a copy.
        std::vector<uint32_t> aligned;
        const void* input = list;
        if (sim != nullptr && (reinterpret_cast<uintptr_t>(list) & (size - 1)) != 0) {
            aligned.resize(static_cast<size_t>((bytes + 3) / 4));
            std::memcpy(aligned.data(), list, static_cast<size_t>(bytes));
            input = aligned.data();
        }
        if (sim != nullptr && size == 2)
            runs = SimulateVertexCache16(sim, static_cast<const uint16_t*>(input), count, vertexCount);
        else if (sim != nullptr)
            runs = SimulateVertexCache32(sim, static_cast<const uint32_t*>(input), count, vertexCount);
    }
    bool first = true, ok = true;
    if (runs != nullptr) {
        const uint8_t* at = list;
        uint64_t left = count;
        for (const VCACHE_RUN* run = runs; ok && run != nullptr && left != 0; run = run->Next) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(run->Count, left));
            ok = EmitChunks(context, at, n, size, VCACHE_CHUNK, &first);
            at += uint64_t{n} * size;
            left -= n;
        }
        FreeVertexCacheRuns(runs);
    } else {
        ok = EmitChunks(context, list, count, size, count <= DRAW_MAX_COUNT ? count : VCACHE_CHUNK, &first);
    }
    return ok ? 1 : 0;
}
