// The processor's clear of a whole render operation (render targets, depth and stencil) through the masked
// rectangle clear, and the stencil byte of a stencil-holding texel.
#include <cmath>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Clears the surfaces of one render operation on the processor, render targets first and then
// depth and stencil together. Each surface becomes its own request to CpuClearRect, carrying four
// value words and four mask words, where a mask bit of 0 keeps the old bit. A failed surface does
// not stop the rest, and the first error is what the caller gets. The two stencil byte helpers
// stand apart from this path and work on a single texel.
constexpr uint32_t FORMAT_S8 = 2050;
constexpr uint32_t FORMAT_D24S8 = 8255;
constexpr uint32_t STENCIL_SHIFT_D24S8 = 24;
constexpr uint32_t ATTRIBUTE_BITS_PER_PIXEL = 12;
constexpr uint32_t DEPTH16_MAX = 0xFFFF;
constexpr uint32_t DEPTH24_MAX = 0xFFFFFF;
constexpr uint32_t MASK_ALL = 0xFFFFFFFF;
constexpr uint32_t MASK_DEPTH24 = 0x00FFFFFF;
constexpr uint32_t MASK_STENCIL = 0xFF000000;

// The render-target slots a device has, by its capability block (one when it gives none).
uint32_t TargetSlots(const HAL_CONTEXT* hal) {
    uint32_t n = hal && hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_RENDER_TARGETS] : 1;
    if (n == 0)
        n = 1;
    return n < RENDER_OP_TARGET_SLOTS ? n : RENDER_OP_TARGET_SLOTS;
}

// trunc(z x scale), z clamped to 0..1 first (a NaN counts as 0), the result no larger than the maximum.
uint32_t ScaledDepth(float z, double scale, uint32_t maximum) {
    // The NaN test comes first because a NaN fails both comparisons of the clamp and would reach
    // the integer cast, where its result is undefined.
    double d = std::isnan(z) ? 0.0 : static_cast<double>(z);
    d = d < 0.0 ? 0.0 : (d > 1.0 ? 1.0 : d);
    // Truncates rather than rounds: 0.5 x 65535 = 32767.5 gives 32767.
    const double v = std::trunc(d * scale);
    return v >= maximum ? maximum : static_cast<uint32_t>(v);
}

} // namespace

uint32_t ReadStencilByte(const void* texel, uint32_t format) {
    if (!texel)
        return 0;
    if (format == FORMAT_S8)
        return *static_cast<const uint8_t*>(texel);
    if (format == FORMAT_D24S8) {
        uint32_t t = 0;
        std::memcpy(&t, texel, 4);
        return t >> STENCIL_SHIFT_D24S8;
    }
    return 0;
}

void WriteStencilByte(void* texel, uint32_t value, uint32_t format) {
    if (!texel)
        return;
    if (format == FORMAT_S8) {
        *static_cast<uint8_t*>(texel) = static_cast<uint8_t>(value);
    } else if (format == FORMAT_D24S8) {
        uint32_t t = 0;
        std::memcpy(&t, texel, 4);
        // The low 24 bits survive and the value is cut to its low byte: texel 0x00123456 with
        // value 0x1AB becomes 0xAB123456.
        t = (t & ~MASK_STENCIL) | (value & 0xFF) << STENCIL_SHIFT_D24S8;
        std::memcpy(texel, &t, 4);
    }
}

uint32_t CpuClearSurfaces(HAL_CONTEXT* hal, CLEAR_REQUEST* record) {
    if (!record || !record->Rect)
        return RE_BAD_REQUEST;
    const CONTEXT3D_RECT& r = *record->Rect;
    const RECT rect{r.left, r.top, r.right, r.bottom};
    uint32_t result = 0;
    // Each clear runs with the operation's rectangle turned for targets stored turned, and turned back after.
    const auto clear = [&](HAL_SURFACE* target, const uint32_t value[4], const uint32_t mask[4]) {
        BLT_REQUEST request{};
        // CpuClearRect takes value word 0 from the request's Source field and words 1 to 3 from
        // FillHigh, so the four words are stored in two parts.
        SetBltFillValue(&request, value[0]);
        std::memcpy(request.FillHigh, value + 1, sizeof request.FillHigh);
        std::memcpy(request.FillMask, mask, sizeof request.FillMask);
        request.Target = target;
        request.TargetRect = &rect;
        RotateBltSource(hal, record);
        const uint32_t cleared = CpuClearRect(hal, &request);
        RotateBltDest(hal, record);
        if (cleared != 0 && result == 0)
            result = cleared;
    };
    if (record->Flags & RENDER_OP_TARGETS) {
        const uint32_t slots = TargetSlots(hal);
        for (uint32_t i = 0; i < slots; ++i)
            if (record->Targets[i])
                clear(record->Targets[i], record->FillValues[i], record->WriteMasks[i]);
    }
    const bool depth = (record->Flags & RENDER_OP_DEPTH) != 0;
    const bool stencil = (record->Flags & RENDER_OP_STENCIL) != 0;
    if ((depth || stencil) && record->DepthStencil) {
        HAL_SURFACE* ds = record->DepthStencil;
        uint32_t value = 0, mask = MASK_ALL;
        if (GetSurfaceAttribute(ds, ATTRIBUTE_BITS_PER_PIXEL) == 16) {
            value = ScaledDepth(record->Depth, 65535.0, DEPTH16_MAX);
        } else {
            value = ScaledDepth(record->Depth, 16777215.0, DEPTH24_MAX);
            // Stencil sits above the 24 depth bits: depth 1.0 with stencil 0x80 gives 0x80FFFFFF.
            if (stencil)
                value |= (record->Stencil & 0xFF) << STENCIL_SHIFT_D24S8;
            // When only one of the two parts is cleared, the mask protects the other; a
            // stencil-only clear still has depth bits in the value, but the mask drops them.
            if (!stencil)
                mask = MASK_DEPTH24;
            else if (!depth)
                mask = MASK_STENCIL;
        }
        // Zero masks in the upper words leave any texel bytes past the first four unchanged.
        const uint32_t values[4] = {value, 0, 0, 0};
        const uint32_t masks[4] = {mask, 0, 0, 0};
        clear(ds, values, masks);
    }
    return result;
}
