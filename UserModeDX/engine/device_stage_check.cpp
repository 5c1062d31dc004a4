// The stage check behind pfnValidateDevice (operations slot 5): whether the texture stages of the current 3D
// context can be drawn in one pass, and if not, the first reason.
#include "UserModeDX/base/results_services.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/surface/surface_services.h"

namespace {
// Checks each texture stage in order and leaves a result code in the caller's record, where 0
// means that no objection was found. Operation and system-memory failures end the walk at once,
// but a filter failure is only noted, so a later stage can still replace it with one of the
// others. Word 0 of the record is an input read by the filter check, and word 1 is the output.
constexpr uint32_t kOpFirst = 1, kOpLast = 26, kAlphaOpAny = 0x7FFFFFFF;
constexpr uint32_t kFilterPoint = 1;
constexpr uint32_t kResultColorOp = 1, kResultAlphaOp = 2, kResultFilter = 64, kResultSystemMemory = 1024;
constexpr uint32_t kWordFlag = 0, kWordResult = 1;
} // namespace

// The return value is HAL_OK on every path, so callers must read word 1 for the verdict. A null
// record is left alone, and a missing context gives result 0.
uint32_t ValidateDeviceStages(HAL_CONTEXT* hal, uint32_t* record) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!record)
        return HAL_OK;
    record[kWordResult] = 0;
    if (!c)
        return HAL_OK;
    // Clamping to TEXTURE_STAGES keeps the loop inside the stage array.
    const uint32_t stages = c->caps0 < TEXTURE_STAGES ? c->caps0 : TEXTURE_STAGES;
    for (uint32_t s = 0; s < stages; ++s) {
        const uint32_t* st = c->stages[s].state;
        if (StageUsesNonTextureArgument(c->stages, s)) {
            const uint32_t colour = st[tstage::COLOROP], alpha = st[tstage::ALPHAOP];
            if (colour < kOpFirst || colour > kOpLast) {
                record[kWordResult] = kResultColorOp;
                return HAL_OK;
            }
            if ((alpha < kOpFirst || alpha > kOpLast) && alpha != kAlphaOpAny) {
                record[kWordResult] = kResultAlphaOp;
                return HAL_OK;
            }
        }
        const HAL_SURFACE* t = c->stages[s].texture;
        if (!t || !(t->KindFlags & SURFACE_KIND_TEXTURE))
            continue;
        if (t->Pool == SURFACE_POOL_SYSTEM) {
            record[kWordResult] = kResultSystemMemory;
            return HAL_OK;
        }
        // Values 0 (none) and 1 (point) do not count as filtering; linear and above do.
        const bool filtered = st[tstage::MINFILTER] > kFilterPoint || st[tstage::MAGFILTER] > kFilterPoint ||
                              st[tstage::MIPFILTER] > kFilterPoint;
        if (!filtered)
            continue;
        const uint32_t format = t->Format;
        // The float formats fail whenever filtered. V16U16 and G16R16 fail only if the caller left
        // word 0 at zero, so linear filtering on V16U16 gives 64 with word 0 at 0 and no objection
        // with it at 1.
        if (format == SURFACE_FORMAT_G16R16F || format == SURFACE_FORMAT_R32F)
            record[kWordResult] = kResultFilter;
        else if ((format == SURFACE_FORMAT_V16U16 || format == SURFACE_FORMAT_G16R16) && record[kWordFlag] == 0)
            record[kWordResult] = kResultFilter;
    }
    return HAL_OK;
}
