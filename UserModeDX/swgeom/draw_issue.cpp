// Draw slots, stream 0, the index source and the processed vertices (draw_issue.h).
#include "UserModeDX/swgeom/draw_issue.h"

#include "UserModeDX/state/draw_record_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swvp/swvp_services.h"

bool GeomHasDrawTable(const HAL_CONTEXT* hal) {
    return hal && hal->DrawModule && hal->DrawModule->Operations;
}

// True means only that an operation was called, since its own result is dropped. A slot outside
// the device draws or an empty table entry returns false with nothing called.
bool GeomCallDrawSlot(HAL_CONTEXT* hal, uint32_t slot, void* record) {
    if (!GeomHasDrawTable(hal) || slot < DRAW_OPS_FIRST_DEVICE_DRAW ||
        slot >= DRAW_OPS_FIRST_DEVICE_DRAW + DRAW_OPS_DEVICE_DRAWS)
        return false;
    // Slot numbers count from the start of the whole table, so they are rebased here: with a first
    // device draw of 2, slot 4 reads entry 2.
    const DRAW_OP op = hal->DrawModule->Operations->DeviceDraws[slot - DRAW_OPS_FIRST_DEVICE_DRAW];
    if (!op)
        return false;
    op(hal, record);
    return true;
}

void GeomPointStreamAtVertices(CONTEXT_3D* c, const SWVP_DRAW_RECORD* record, const void* vertices) {
    CONTEXT3D_STREAM& stream = c->streams[0];
    stream.cpuAddress = vertices;
    if (record->RingWord != 0) {
        uint32_t gpu = 0;
        SwvpRingCpuToGpu(vertices, &gpu);
        stream.gpuAddress = gpu;
        stream.sourcePool = static_cast<uint16_t>(record->RingWord & 0xFFFF);
    } else {
        // gpuAddress keeps its previous value on this path; the pool word marks cpuAddress as the
        // one that applies.
        stream.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
    }
    MarkStateDirty(c, RSID_STREAM_SOURCES);
}

void GeomPointStreamAtCpu(CONTEXT_3D* c, const void* vertices) {
    CONTEXT3D_STREAM& stream = c->streams[0];
    stream.cpuAddress = vertices;
    stream.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
    MarkStateDirty(c, RSID_STREAM_SOURCES);
}

// The state holds a single saved binding, so a second switch before the restore would replace the
// draw's own binding with the temporary one.
void GeomSwitchIndexSource(GEOM_INDEX_STATE* state, CONTEXT_3D* c, const uint32_t* indexData) {
    state->Context = c;
    state->Saved = c->indices;
    state->Switched = true;
    c->indices.buffer = nullptr;
    c->indices.indexSize = 4;
    c->indices.cpuAddress = indexData;
    c->indices.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
    c->indices.resourceValue = nullptr;
    MarkStateDirty(c, RSID_INDICES);
}

// Clearing Switched makes a repeated call harmless, but the flag must be initialized to false if a
// restore can run without a switch.
void GeomRestoreIndexSource(GEOM_INDEX_STATE* state) {
    if (!state->Switched)
        return;
    state->Context->indices = state->Saved;
    state->Switched = false;
    MarkStateDirty(state->Context, RSID_INDICES);
}

bool GeomProcessedVertices(const SWVP_DRAW_RECORD* record, GEOM_VERTICES* out) {
    *out = GEOM_VERTICES{};
    // Vertices are read as floats, so a stride such as 30 is refused.
    if (!record || !record->OutputAddress || record->ProcessedCount == 0 || record->OutputStride == 0 ||
        record->OutputStride % 4 != 0)
        return false;
    uint32_t* codes = SwvpClipCodeArray();
    // Codes are indexed from First, so the count alone must fit: vertices 100 to 149 need 50
    // codes.
    if (!codes || record->ProcessedCount > SwvpClipCodeCapacity())
        return false;
    // Base belongs to vertex number 0, not First: with stride 32, vertex 100 lies at byte 3200.
    out->Base = static_cast<const uint8_t*>(record->OutputAddress);
    out->Stride = record->OutputStride;
    out->First = record->ProcessedFirst;
    out->Count = record->ProcessedCount;
    out->Codes = codes;
    return true;
}

// Leftover vertices are dropped: 7 give 2 list triangles but 5 in a strip or fan.
uint32_t GeomPrimitiveCount(uint32_t primitiveType, uint32_t count) {
    switch (primitiveType) {
        case GEOM_POINT_LIST:
            return count;
        case GEOM_LINE_LIST:
            return count / 2;
        case GEOM_LINE_STRIP:
            // Without the guard, a count of 0 would wrap to 0xFFFFFFFF.
            return count >= 2 ? count - 1 : 0;
        case GEOM_TRIANGLE_LIST:
            return count / 3;
        case GEOM_TRIANGLE_STRIP:
        case GEOM_TRIANGLE_FAN:
            return count >= 3 ? count - 2 : 0;
        default:
            return 0;
    }
}
