// The draw slots of a hardware context of kind 8 (slots 14 to 33) and the kind-8 batching of the indexed draw
// entry. A kind-8 context draws ten primitive types, quads, polygons and line loops among them, but nothing in
// this system creates one: every device gets a context of kind 4, and no other creator exists. These operations
// therefore draw nothing and answer 0 (drawn without error), so that a table entry reached by mistake writes no
// command words and reads neither the record nor the state.
#include <cstdint>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

uint32_t DrawPolygonKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawQuadStripKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawQuadsKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawTriangleListKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawTriangleStripKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawTriangleFanKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawLineLoopKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawLineListKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawLineStripKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawPointListKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawIndexedPolygonKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawIndexedQuadStripKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawIndexedQuadsKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawIndexedTriangleListKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawIndexedTriangleStripKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawIndexedTriangleFanKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawIndexedLineLoopKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawIndexedLineListKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawIndexedLineStripKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DrawIndexedPointListKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DispatchIndexedLineListKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DispatchIndexedLineStripKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DispatchIndexedTriangleListKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DispatchIndexedTriangleStripKind8(HAL_CONTEXT*, void*) {
    return HAL_OK;
}

uint32_t Context3DChanged(const HAL_CONTEXT* context) {
    const CONTEXT_3D* own = context != nullptr ? context->Current3D : nullptr;
    return Context3DProcessState().current != own ? 1 : 0;
}
