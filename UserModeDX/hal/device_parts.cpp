/*
 * Keeps pointers to the registered part rows in a fixed table and walks it to create, release and
 * reset the parts. Registration appends, so table order is creation order, and a stage walk
 * filters the whole table by stage. Rows are never removed.
 */
#include "UserModeDX/hal/device_parts.h"

#include <array>

#include "UserModeDX/base/results_services.h"

namespace {

std::array<const DEVICE_PART_ROW*, DEVICE_PART_MAX_ROWS> g_rows{};
uint32_t g_rowCount = 0;
LAYOUT_DESCRIPTOR_FILL g_layoutFill = nullptr;

constexpr uint32_t kLastStage = DEVICE_PART_AFTER_ADAPTER;

} // namespace

bool RegisterDevicePart(const DEVICE_PART_ROW* row) {
    if (!row || row->Stage > kLastStage)
        return false;
    for (uint32_t i = 0; i < g_rowCount; ++i)
        if (g_rows[i] == row)
            return true;
    // Tested after the duplicate search, so registering a known row again succeeds even with all
    // 16 places taken.
    if (g_rowCount >= g_rows.size())
        return false;
    g_rows[g_rowCount++] = row;
    return true;
}

uint32_t DevicePartCount() {
    return g_rowCount;
}

uint32_t CreateDeviceParts(HAL_CONTEXT* hal, uint32_t stage) {
    for (uint32_t i = 0; i < g_rowCount; ++i) {
        const DEVICE_PART_ROW* row = g_rows[i];
        if (row->Stage != stage || !row->Create)
            continue;
        const uint32_t result = row->Create(hal);
        // Parts made before the failure stay; ReleaseDeviceParts also calls Release for rows whose
        // Create failed or never ran.
        if (result != HAL_OK)
            return result;
    }
    return HAL_OK;
}

void ReleaseDeviceParts(HAL_CONTEXT* hal, uint32_t stage) {
    const bool lastFirst = stage == DEVICE_PART_AFTER_CONTEXT3D;
    for (uint32_t n = 0; n < g_rowCount; ++n) {
        // With three rows, last-first order visits indexes 2, 1, 0.
        const DEVICE_PART_ROW* row = g_rows[lastFirst ? g_rowCount - 1 - n : n];
        if (row->Stage == stage && row->Release)
            row->Release(hal);
    }
}

void ResetDevicePartsProcessState() {
    for (uint32_t i = 0; i < g_rowCount; ++i)
        if (g_rows[i]->ResetProcess)
            g_rows[i]->ResetProcess();
}

void ReleaseDevicePartsThreadBuffers() {
    for (uint32_t i = 0; i < g_rowCount; ++i)
        if (g_rows[i]->ReleaseThread)
            g_rows[i]->ReleaseThread();
}

void RegisterLayoutDescriptorFill(LAYOUT_DESCRIPTOR_FILL fill) {
    g_layoutFill = fill;
}

LAYOUT_DESCRIPTOR_FILL LayoutDescriptorFill() {
    return g_layoutFill;
}
