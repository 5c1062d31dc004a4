// The processor copies between two mapped surfaces that the copy and lock paths run when the engine cannot:
// the tiled transfer, which reads and writes the adapter's tiled layouts, and the scaled copy. Both describe the
// two sides as a stretch description and let the processor stretch engine move (and convert) the pixels, which
// knows the tiled layouts; the callers have locked both surfaces for the processor.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_formats.h"
#include "UserModeDX/surface/surface_lock.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kBitsPerByte = 8;

// A rectangle as the stretch description holds it: left, top, right, bottom.
struct Edges {
    int32_t Rect[4];
};

// The request's rectangles come from the application: each is cut to its surface, and the copy takes what
// both sides hold at the given scale (the target's extent is the source's times the scale). False when a
// corner is negative or beyond its surface, or nothing is left to copy.
bool ClipRequestRects(const BLT_REQUEST* request, float scaleX, float scaleY, Edges* source, Edges* target) {
    const HAL_SURFACE* s = request->Source;
    const HAL_SURFACE* t = request->Target;
    const RECT wholeSource{0, 0, static_cast<LONG>(s->Width), static_cast<LONG>(s->Height)};
    const RECT wholeTarget{0, 0, static_cast<LONG>(t->Width), static_cast<LONG>(t->Height)};
    const RECT& sr = request->SourceRect ? *request->SourceRect : wholeSource;
    const RECT& tr = request->TargetRect ? *request->TargetRect : wholeTarget;
    if (sr.left < 0 || sr.top < 0 || tr.left < 0 || tr.top < 0)
        return false;
    const int64_t sourceWidth = std::min<int64_t>(sr.right, s->Width) - sr.left;
    const int64_t sourceHeight = std::min<int64_t>(sr.bottom, s->Height) - sr.top;
    const int64_t targetWidth = std::min<int64_t>(tr.right, t->Width) - tr.left;
    const int64_t targetHeight = std::min<int64_t>(tr.bottom, t->Height) - tr.top;
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return false;
    const int64_t width = std::min<int64_t>(sourceWidth, static_cast<int64_t>(double(targetWidth) / scaleX));
    const int64_t height = std::min<int64_t>(sourceHeight, static_cast<int64_t>(double(targetHeight) / scaleY));
    const int64_t scaledWidth = std::min<int64_t>(targetWidth, std::llround(double(width) * scaleX));
    const int64_t scaledHeight = std::min<int64_t>(targetHeight, std::llround(double(height) * scaleY));
    if (width <= 0 || height <= 0 || scaledWidth <= 0 || scaledHeight <= 0)
        return false;
    *source = Edges{{sr.left, sr.top, static_cast<int32_t>(sr.left + width), static_cast<int32_t>(sr.top + height)}};
    *target = Edges{
        {tr.left, tr.top, static_cast<int32_t>(tr.left + scaledWidth), static_cast<int32_t>(tr.top + scaledHeight)}};
    return true;
}

// One source and one target as a stretch description, run through the stretch check (which copies). A
// compressed target of the tiled transfer is described by the bytes of one pixel row.
uint32_t StretchBetween(HAL_CONTEXT* hal, const BLT_REQUEST* request, const Edges& source, const Edges& target,
                        float scaleX, float scaleY, bool blockRowPitch) {
    SURFACE_MEM_DESC from{}, to{};
    DescribeSurfaceMemory(request->Source, &from);
    DescribeSurfaceMemory(request->Target, &to);
    if (!from.Address || !to.Address)
        return BLT_BAD_ARGUMENT; // a side that is not mapped for the processor
    if (blockRowPitch && SurfaceFormatBlockKind(to.Format) != 0)
        to.Pitch = SurfaceFormatBitsPerPixel(to.Format) * to.Width / kBitsPerByte;
    STRETCH_BLT_DESC desc{};
    Edges sourceEdges = source;
    STRETCH_SOURCE_BUILD sourceBuild{hal, &desc, &from, sourceEdges.Rect};
    BuildStretchSource(&sourceBuild);
    const int32_t given[1][4] = {{target.Rect[0], target.Rect[1], target.Rect[2], target.Rect[3]}};
    SURFACE_MEM_DESC targets[1]{};
    int32_t rects[1][4]{};
    float sx = 1.0f, sy = 1.0f;
    uint32_t optionWords[1][4]{};
    STRETCH_TARGET_BUILD targetBuild{hal, &desc, optionWords, rects, targets, &sx, &sy, &to, given, 1};
    BuildStretchTarget(&targetBuild);
    sx = scaleX;
    sy = scaleY;
    return CheckBltSupport(hal, &desc, nullptr);
}

} // namespace

uint32_t TiledTransfer(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Source || !request->Target)
        return BLT_BAD_ARGUMENT;
    Edges source{}, target{};
    if (!ClipRequestRects(request, 1.0f, 1.0f, &source, &target))
        return BLT_OK; // nothing of either rectangle lies on its surface: nothing to copy
    return StretchBetween(hal, request, source, target, 1.0f, 1.0f, true);
}

uint32_t ScaledCopy(HAL_CONTEXT* hal, BLT_REQUEST* request, float scaleX, float scaleY) {
    const bool scalesValid = scaleX > 0.0f && scaleY > 0.0f && std::isfinite(scaleX) && std::isfinite(scaleY);
    if (!request || !request->Source || !request->Target || !scalesValid)
        return BLT_BAD_ARGUMENT;
    Edges source{}, target{};
    if (!ClipRequestRects(request, scaleX, scaleY, &source, &target))
        return BLT_OK;
    return StretchBetween(hal, request, source, target, scaleX, scaleY, false);
}
