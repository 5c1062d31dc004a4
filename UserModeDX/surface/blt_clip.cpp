// Two checks of the CPU copy path: whether a blit copies a whole surface onto a surface of the same
// allocation, format and size, and the same-format copy with both rectangles clipped to their surfaces.
#include <algorithm>

#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

inline constexpr uint32_t kSurfaceKindBltTarget = 0x100000;
inline constexpr uint32_t kFormatAttribute = 35;
inline constexpr uint32_t kKindFlagsAttribute = 1;

} // namespace

// Sameness is judged by allocation handle, not by pointer, so two surface objects on one
// allocation can match. A null rectangle answers 0 and is not taken to mean the whole surface.
uint32_t IsSameSurfaceArea(HAL_CONTEXT*, const BLT_REQUEST* request) {
    if (!request)
        return 0;
    HAL_SURFACE* source = request->Source;
    HAL_SURFACE* target = request->Target;
    if (!source || !target || !request->SourceRect || !request->TargetRect)
        return 0;
    if (GetSurfaceAttribute(target, kKindFlagsAttribute) & kSurfaceKindBltTarget)
        return 0;
    const uint32_t width = HalSurfaceWidth(source), height = HalSurfaceHeight(source);
    if (HalSurfaceAllocationHandle(source) != HalSurfaceAllocationHandle(target) ||
        GetSurfaceAttribute(source, kFormatAttribute) != GetSurfaceAttribute(target, kFormatAttribute) ||
        width != HalSurfaceWidth(target) || height != HalSurfaceHeight(target))
        return 0;
    // Both rectangles must equal this one exactly: on a 640x480 surface 0,0,640,480 passes and
    // 0,0,639,480 does not.
    const RECT whole{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    auto same = [&](const RECT* r) {
        return r->left == whole.left && r->top == whole.top && r->right == whole.right && r->bottom == whole.bottom;
    };
    return same(request->SourceRect) && same(request->TargetRect) ? 1 : 0;
}

// Nothing is scaled: both rectangles keep their top-left corners and shrink to one common size. 0
// is also the answer when nothing is left to copy.
uint32_t ClipBltRects(HAL_CONTEXT*, const BLT_REQUEST* request) {
    if (!request || !request->Source || !request->Target || !request->SourceRect || !request->TargetRect)
        return 0;
    HAL_SURFACE* source = request->Source;
    HAL_SURFACE* target = request->Target;
    // Sizes are widened to signed 64 bits so that the subtractions below cannot overflow, even for
    // a right edge near the most negative 32-bit value.
    const auto sourceWidth = static_cast<int64_t>(HalSurfaceWidth(source));
    const auto sourceHeight = static_cast<int64_t>(HalSurfaceHeight(source));
    const auto targetWidth = static_cast<int64_t>(HalSurfaceWidth(target));
    const auto targetHeight = static_cast<int64_t>(HalSurfaceHeight(target));
    const RECT& s = *request->SourceRect;
    const RECT& t = *request->TargetRect;
    // Rectangles come from the application: a negative corner, or one beyond its surface, copies nothing.
    if (s.left < 0 || s.top < 0 || t.left < 0 || t.top < 0)
        return 0;
    if (s.left > sourceWidth || s.top > sourceHeight || t.left > targetWidth || t.top > targetHeight)
        return 0;
    const int64_t sourceRight = std::min<int64_t>(s.right, sourceWidth);
    const int64_t sourceBottom = std::min<int64_t>(s.bottom, sourceHeight);
    const int64_t targetRight = std::min<int64_t>(t.right, targetWidth);
    const int64_t targetBottom = std::min<int64_t>(t.bottom, targetHeight);
    // A source span of 90 to 120 on a surface 100 wide leaves 10 columns; against a target span of
    // 0 to 50 the copy is 10 wide.
    const int64_t width = std::min(sourceRight - s.left, targetRight - t.left);
    const int64_t height = std::min(sourceBottom - s.top, targetBottom - t.top);
    // Catches inverted and empty rectangles, and a corner lying exactly on the far edge, which the
    // test above lets through.
    if (width <= 0 || height <= 0)
        return 0;
    // CPU_RECT takes position and size, not right and bottom. The casts lose nothing, since both
    // sizes are positive and no larger than a 32-bit right or bottom edge.
    const CPU_RECT sourceRect{s.left, s.top, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    const CPU_RECT targetRect{t.left, t.top, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    SURFACE_MEM_DESC from{}, to{};
    DescribeSurfaceMemory(source, &from);
    DescribeSurfaceMemory(target, &to);
    // Equal formats take the straight copy; differing formats are converted, over the same clipped
    // size.
    if (GetSurfaceAttribute(source, kFormatAttribute) == GetSurfaceAttribute(target, kFormatAttribute))
        return CopyRectStraight(&from, &sourceRect, &to, &targetRect, nullptr);
    return CopyRectConverted(&from, &sourceRect, &to, &targetRect, nullptr);
}
