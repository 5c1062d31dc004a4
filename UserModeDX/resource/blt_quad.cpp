// The resample transform as the viewport and clip-plane handlers need it: a scissor rectangle of a target
// drawn through its resampled companion becomes the companion's rectangle, the sample weights and the
// resample register fields; a clip plane written over target pixels is re-expressed over companion pixels.
// Both are answers of the resampling geometry query for the target's resampling mode.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"

#include <bit>

namespace {

// Words of the geometry query: the bounds of a rectangle (kind 4) and the plane transform (kind 5).
constexpr uint32_t kQueryInput = 4;   // kind 4: left, top, right, bottom; kind 5: gx, gy, z0
constexpr uint32_t kBoundsRect = 8;   // kind 4: left, top, right, bottom of the companion rectangle (floats)
constexpr uint32_t kBoundsBytes = 12; // kind 4: the four sample weights
constexpr uint32_t kBoundsWords = 16; // kind 4: the register fields w0 to w4
constexpr uint32_t kPlaneOut = 7;     // kind 5: the re-expressed gx, gy and z0
constexpr uint32_t kRectWords = 4, kBytes = 4, kWords = 5, kPlaneWords = 3;

uintptr_t FloatWord(float f) {
    return std::bit_cast<uint32_t>(f);
}
float WordFloat(uintptr_t w) {
    return std::bit_cast<float>(static_cast<uint32_t>(w));
}

RESAMPLE_QUERY StartQuery(uint32_t kind, const BLT_QUAD_REQUEST& r) {
    RESAMPLE_QUERY q{};
    q.Words[0] = kind;
    q.Words[1] = r.ResampleWord;
    q.Words[2] = r.TargetWidth;
    q.Words[3] = r.TargetHeight;
    return q;
}

} // namespace

uint32_t SetupBltQuad(HAL_CONTEXT* context, BLT_QUAD_REQUEST* request) {
    if (!context || !request || request->ResampleWord == 0)
        return RE_FAILURE;
    BLT_QUAD_REQUEST& r = *request;
    if (r.Mode == BLT_QUAD_MODE_SCISSOR) {
        // The rectangle's corners through the transform, with the weights and register fields of the mode.
        RESAMPLE_QUERY q = StartQuery(RESAMPLE_QUERY_BOUNDS, r);
        for (uint32_t i = 0; i < kRectWords; ++i)
            q.Words[kQueryInput + i] = static_cast<uint32_t>(r.Rect[i]);
        if (QueryResampleGeometry(context, &q) != RE_OK)
            return RE_FAILURE;
        for (uint32_t i = 0; i < kRectWords; ++i)
            r.RectOut[i] = WordFloat(q.Words[kBoundsRect + i]);
        for (uint32_t i = 0; i < kBytes; ++i)
            r.Bytes[i] = static_cast<uint8_t>(q.Words[kBoundsBytes + i]);
        for (uint32_t i = 0; i < kWords; ++i)
            r.Words[i] = static_cast<uint32_t>(q.Words[kBoundsWords + i]);
        return RE_OK;
    }
    if (r.Mode == BLT_QUAD_MODE_CLIP_PLANE) {
        // The plane's x, y and w coefficients through the inverse transform.
        RESAMPLE_QUERY q = StartQuery(RESAMPLE_QUERY_PLANE, r);
        for (uint32_t i = 0; i < kPlaneWords; ++i)
            q.Words[kQueryInput + i] = FloatWord(r.Plane[i]);
        if (QueryResampleGeometry(context, &q) != RE_OK)
            return RE_FAILURE;
        for (uint32_t i = 0; i < kPlaneWords; ++i)
            r.PlaneOut[i] = WordFloat(q.Words[kPlaneOut + i]);
        return RE_OK;
    }
    return RE_FAILURE;
}
