// The blit and fill functions of the device: LH_Blt and the texture, volume and buffer copies, colour and
// depth fills and mip generation, turned into blit requests for the surface layer. Every entry answers S_OK;
// a rectangle or box that is not ordered, empty or not inside its surface, an unresolved resource or a failed
// scratch surface ends the operation with nothing copied.
#include <algorithm>
#include <cstdint>

#include "UserModeDX/ddi/caps_services.h"
#include "UserModeDX/ddi/device_funcs.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/surface/allocation_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/runtime/d3d9_formats.h"

namespace {

// Surface attributes read and written here.
constexpr uint32_t ATTR_LEVEL_COUNT = 2;
constexpr uint32_t ATTR_DEPTH_BLT_HANDLERS = 15;
constexpr uint32_t ATTR_STATE_WORD = 44;
constexpr uint32_t ATTR_SIZE = 79;
constexpr uint32_t ATTR_VIDEO_FLAGS = 0x40; // pointer attribute: the video flag byte
constexpr uint32_t ATTR_COMPANION = 0x48;   // pointer attribute: the scratch surface of a stretch in place

constexpr uint32_t STATE_UYVY_AS_YUY2 = 0x80000000; // a UYVY surface keeps the YUY2 code
constexpr uint32_t STATE_PRIVATE_VIDEO = 0x2000;
constexpr uint8_t VIDEO_FLAG_PRIVATE_FORMAT = 0x8; // the surface holds the private packed video format

// Internal format codes of the packed video formats.
constexpr uint32_t CODE_YUY2 = 4135;
constexpr uint32_t CODE_UYVY = 4142;
constexpr uint32_t CODE_PRIVATE_VIDEO = 4143;

constexpr uint32_t PF_FOURCC_BLT_HANDLERS = 0x4;

constexpr uint32_t POOL_LOCAL_BIT = 0x2;
// The request's filter byte: the copy's own choice, or the Direct3D filter (D3DTEXF_POINT, D3DTEXF_LINEAR).
constexpr uint8_t FILTER_CHOSEN = 0, FILTER_POINT = 1, FILTER_LINEAR = 2;
constexpr uint32_t SCRATCH_OPTIONS = 1;

uint32_t Attr(HAL_SURFACE* surface, uint32_t id) {
    return GetSurfaceAttribute(surface, id);
}

uint32_t Width(HAL_SURFACE* surface) {
    return Attr(surface, SURFACE_ATTR_WIDTH);
}

uint32_t Height(HAL_SURFACE* surface) {
    return Attr(surface, SURFACE_ATTR_HEIGHT);
}

uint32_t Format(HAL_SURFACE* surface) {
    return Attr(surface, SURFACE_ATTR_FORMAT_CODE);
}

uint8_t* VideoFlags(HAL_SURFACE* surface) {
    return static_cast<uint8_t*>(GetSurfaceAttributePtr(surface, ATTR_VIDEO_FLAGS));
}

bool HasPrivateVideoFlag(HAL_SURFACE* surface) {
    const uint8_t* flags = VideoFlags(surface);
    return flags && (*flags & VIDEO_FLAG_PRIVATE_FORMAT);
}

bool IsUyvyPixelFormat(HAL_SURFACE* surface) {
    const auto* pf =
        static_cast<const SURFACE_PIXEL_FORMAT*>(GetSurfaceAttributePtr(surface, SURFACE_ATTR_PIXEL_FORMAT));
    return pf && (pf->Flags & PF_FOURCC_BLT_HANDLERS) && pf->FourCC == D3DFORMAT_UYVY;
}

int32_t Span(int32_t low, int32_t high) {
    return high - low;
}

RECT WholeSurface(HAL_SURFACE* surface) {
    return RECT{0, 0, static_cast<int32_t>(Width(surface)), static_cast<int32_t>(Height(surface))};
}

uint32_t Copy(HAL_CONTEXT* hal, HAL_SURFACE* source, const RECT* sourceRect, HAL_SURFACE* target,
              const RECT* targetRect, uint32_t* flags, uint8_t linear) {
    BLT_REQUEST request{};
    request.Source = source;
    request.SourceRect = sourceRect;
    request.Target = target;
    request.TargetRect = targetRect;
    request.Flags = flags;
    request.LinearFilter = linear;
    return HalBlt(hal, &request);
}

// The scratch surface of a stretch inside one surface: its companion, created (and linked to it) the first
// time. Null when it cannot be made.
HAL_SURFACE* ScratchSurface(HAL_CONTEXT* hal, HAL_SURFACE* source) {
    if (auto* companion = static_cast<HAL_SURFACE*>(GetSurfaceAttributePtr(source, ATTR_COMPANION)))
        return companion;
    HAL_SURFACE* scratch = nullptr;
    SURFACE_CREATE_INFO create{};
    create.Pool = SURFACE_POOL_LOCAL;
    create.Width = Width(source);
    create.Height = Height(source);
    create.MipLevels = 1;
    create.Format = Format(source);
    create.PixelFormat = GetSurfaceAttributePtr(source, SURFACE_ATTR_PIXEL_FORMAT);
    create.KindFlags = Attr(source, SURFACE_ATTR_KIND);
    create.Options = SCRATCH_OPTIONS;
    create.ppSurface = &scratch;
    if (CreateHalResource(hal, &create) != 0 || !scratch)
        return nullptr;
    SURFACE_LINK_REQUEST link{nullptr, scratch, 0, source};
    LinkResourceSurfaces(hal, &link);
    return scratch;
}

// The box of a volume copy as the surface layer reads it: RECT then front and back.
struct BLT_BOX {
    RECT Rect;
    uint32_t Front;
    uint32_t Back;
};
static_assert(sizeof(BLT_BOX) == 24);

uint32_t HalfUp(uint32_t value, uint32_t partner) {
    return std::max((value + 1) / 2, partner + 1);
}

} // namespace

uint32_t BltRectInside(const RECT* rect, uint32_t width, uint32_t height) {
    if (!rect || rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom)
        return 0;
    return static_cast<uint32_t>(rect->right) <= width && static_cast<uint32_t>(rect->bottom) <= height ? 1 : 0;
}

HRESULT LH_Blt(LH_DEVICE* device, const D3DDDIARG_BLT* arguments) {
    HAL_CONTEXT* hal = device->Hal;
    // 1. Both resources must be given.
    if (!arguments->hSrcResource || !arguments->hDstResource)
        return S_OK;
    HAL_SURFACE* source = SubResourceSurface(arguments->hSrcResource, arguments->SrcSubResourceIndex);
    HAL_SURFACE* target = SubResourceSurface(arguments->hDstResource, arguments->DstSubResourceIndex);
    if (!source || !target)
        return S_OK;
    // 2. Both rectangles ordered, not empty and inside their surfaces; a blit that names pixels outside either
    // surface is refused as Direct3D 9 refuses it.
    const RECT& srcRect = arguments->SrcRect;
    const RECT& dstRect = arguments->DstRect;
    if (!BltRectInside(&srcRect, Width(source), Height(source)) ||
        !BltRectInside(&dstRect, Width(target), Height(target)))
        return D3DERR_INVALIDCALL;

    // 3. Colour keys.
    uint32_t flags[BLT_FLAGS_WORDS] = {};
    if (arguments->Flags & D3DDDIBLT_SRCCOLORKEY) {
        flags[BLT_FLAGS_MAIN] |= BLT_FLAG_SOURCE_KEY;
        flags[BLT_FLAGS_SOURCE_KEY] = arguments->ColorKey;
    } else if (arguments->Flags & D3DDDIBLT_DSTCOLORKEY) {
        flags[BLT_FLAGS_MAIN] |= BLT_FLAG_DEST_KEY;
        flags[BLT_FLAGS_TARGET_KEY] = arguments->ColorKey;
    }
    // The filter byte: the Direct3D filter the application asked for, linear (2) or point (1); 0 leaves the
    // choice to the copy (point for a same-size copy, linear for a stretch). A point stretch must stay point.
    const uint8_t linear = (arguments->Flags & D3DDDIBLT_LINEAR) != 0  ? FILTER_LINEAR
                           : (arguments->Flags & D3DDDIBLT_POINT) != 0 ? FILTER_POINT
                                                                       : FILTER_CHOSEN;
    const bool sameSize = Span(srcRect.left, srcRect.right) == Span(dstRect.left, dstRect.right) &&
                          Span(srcRect.top, srcRect.bottom) == Span(dstRect.top, dstRect.bottom);

    // 4. Texture sources: one plain or general copy.
    if (Attr(source, SURFACE_ATTR_KIND) & SURFACE_KIND_TEXTURE) {
        const bool plain =
            Format(source) == Format(target) && sameSize && Attr(source, SURFACE_ATTR_POOL) != SURFACE_POOL_LOCAL;
        flags[BLT_FLAGS_MAIN] |= plain ? BLT_FLAG_PLAIN_COPY : BLT_FLAG_GENERAL_COPY;
        Copy(hal, source, &srcRect, target, &dstRect, flags, linear);
        return S_OK;
    }

    // 5. A stretch inside one surface whose rectangles overlap goes through the scratch surface: the whole
    // source into it, the stretch inside it, and below the whole scratch back.
    HAL_SURFACE* from = source;
    const RECT* fromRect = &srcRect;
    const RECT* toRect = &dstRect;
    RECT whole{};
    if (source == target && !sameSize && RectsOverlap(&srcRect, &dstRect)) {
        HAL_SURFACE* scratch = ScratchSurface(hal, source);
        if (!scratch)
            return S_OK;
        whole = WholeSurface(source);
        uint32_t first[BLT_FLAGS_WORDS] = {
            Attr(source, SURFACE_ATTR_POOL) == SURFACE_POOL_NONLOCAL ? BLT_FLAG_PLAIN_COPY : BLT_FLAG_GENERAL_COPY};
        Copy(hal, source, &whole, scratch, &whole, first, 0);
        uint32_t stretch[BLT_FLAGS_WORDS] = {BLT_FLAG_GENERAL_COPY};
        Copy(hal, source, &srcRect, scratch, &dstRect, stretch, linear);
        LH_Flush(device);
        from = scratch;
        fromRect = &whole;
        toRect = &whole;
    }

    // 6. The packed video formats are copied as YUY2.
    bool sourceSwitched = false, targetWasPrivate = false;
    const uint32_t fromFormat = Format(from);
    if ((fromFormat == CODE_PRIVATE_VIDEO && HasPrivateVideoFlag(from)) || fromFormat == CODE_UYVY) {
        sourceSwitched = fromFormat == CODE_PRIVATE_VIDEO;
        SetSurfaceAttribute(from, SURFACE_ATTR_FORMAT_CODE, CODE_YUY2);
    }
    const uint32_t targetFormat = Format(target);
    if (targetFormat == CODE_PRIVATE_VIDEO || targetFormat == CODE_UYVY) {
        targetWasPrivate = targetFormat == CODE_PRIVATE_VIDEO;
        SetSurfaceAttribute(target, SURFACE_ATTR_FORMAT_CODE, CODE_YUY2);
    }

    // 7. The copy.
    flags[BLT_FLAGS_MAIN] |= BLT_FLAG_GENERAL_COPY;
    Copy(hal, from, fromRect, target, toRect, flags, linear);

    // 8. The private format comes back; a UYVY target is marked as held in YUY2.
    if (sourceSwitched && HasPrivateVideoFlag(from))
        SetSurfaceAttribute(from, SURFACE_ATTR_FORMAT_CODE, CODE_PRIVATE_VIDEO);
    if (targetWasPrivate) {
        if (uint8_t* video = VideoFlags(target))
            *video |= VIDEO_FLAG_PRIVATE_FORMAT;
        SetSurfaceAttribute(target, ATTR_STATE_WORD, Attr(target, ATTR_STATE_WORD) & ~STATE_PRIVATE_VIDEO);
        SetSurfaceAttribute(target, SURFACE_ATTR_FORMAT_CODE, CODE_PRIVATE_VIDEO);
    } else if (IsUyvyPixelFormat(target)) {
        SetSurfaceAttribute(target, ATTR_STATE_WORD, Attr(target, ATTR_STATE_WORD) | STATE_UYVY_AS_YUY2);
    }
    return S_OK;
}

HRESULT TexBltHandler(LH_DEVICE* device, const D3DDDIARG_TEXBLT* arguments) {
    HAL_SURFACE* target = TopSurface(arguments->hDstResource);
    HAL_SURFACE* source = TopSurface(arguments->hSrcResource);
    if (!target || !source)
        return S_OK;
    const uint32_t index = arguments->CubeMapFace;
    if (index) {
        source = GetSubResourceSurface(source, index);
        target = GetSubResourceSurface(target, index);
        if (!target || !source)
            return S_OK;
    }
    // The destination takes SrcRect's size at the destination point; both rectangles must lie inside, or the
    // update is refused as Direct3D 9 refuses it.
    const RECT& srcRect = arguments->SrcRect;
    if (!BltRectInside(&srcRect, Width(source), Height(source)))
        return D3DERR_INVALIDCALL;
    const int64_t right = int64_t{arguments->DstX} + Span(srcRect.left, srcRect.right);
    const int64_t bottom = int64_t{arguments->DstY} + Span(srcRect.top, srcRect.bottom);
    if (right > INT32_MAX || bottom > INT32_MAX)
        return D3DERR_INVALIDCALL;
    const RECT dstRect{arguments->DstX, arguments->DstY, static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
    if (!BltRectInside(&dstRect, Width(target), Height(target)))
        return D3DERR_INVALIDCALL;
    uint32_t flags[BLT_FLAGS_WORDS] = {BLT_FLAG_TEXTURE_COPY};
    Copy(device->Hal, source, &srcRect, target, &dstRect, flags, 0);
    MarkSurfaceContentChanged(device->Hal, target);
    return S_OK;
}

HRESULT VolBltHandler(LH_DEVICE* device, const D3DDDIARG_VOLUMEBLT* arguments) {
    HAL_SURFACE* source = TopSurface(arguments->hSrcResource);
    HAL_SURFACE* target = TopSurface(arguments->hDstResource);
    if (!source || !target)
        return S_OK;
    const D3DDDIBOX& box = arguments->SrcBox;
    // The box ordered and inside the source, or the update is refused.
    if (box.Left >= box.Right || box.Top >= box.Bottom || box.Front >= box.Back || box.Right > Width(source) ||
        box.Bottom > Height(source) || box.Back > Attr(source, ATTR_DEPTH_BLT_HANDLERS))
        return D3DERR_INVALIDCALL;

    uint32_t left = box.Left, top = box.Top, right = box.Right, bottom = box.Bottom, front = box.Front;
    uint32_t dstX = arguments->DstX, dstY = arguments->DstY, dstZ = arguments->DstZ;
    uint32_t sourceLevels = Attr(source, ATTR_LEVEL_COUNT);
    const uint32_t targetLevels = Attr(target, ATTR_LEVEL_COUNT);
    // 2. The longer chain starts as many levels down as it has more.
    if (sourceLevels < targetLevels) {
        for (uint32_t i = sourceLevels; i < targetLevels; ++i) {
            target = GetNextSubSurface(target);
            if (!target)
                return S_OK;
            dstX /= 2;
            dstY /= 2;
        }
    } else {
        for (uint32_t i = targetLevels; i < sourceLevels; ++i) {
            source = GetNextSubSurface(source);
            if (!source)
                return S_OK;
            left /= 2;
            top /= 2;
            right = std::max(right / 2, left + 1);
            bottom = std::max(bottom / 2, top + 1);
        }
        sourceLevels = targetLevels;
    }
    // The destination rectangle of the box's size inside the destination, at the levels where the copy
    // begins; the depth is cut to both volumes below.
    if (uint64_t{dstX} + (right - left) > Width(target) || uint64_t{dstY} + (bottom - top) > Height(target))
        return D3DERR_INVALIDCALL;
    // 3. The depth copied.
    uint32_t back = std::min(box.Back, Attr(source, ATTR_DEPTH_BLT_HANDLERS));
    uint32_t targetDepth = Attr(target, ATTR_DEPTH_BLT_HANDLERS);
    auto depthCount = [&] {
        const int64_t n = std::min<int64_t>(int64_t{back} - front, int64_t{targetDepth} - dstZ);
        return n > 0 ? static_cast<uint32_t>(n) : 0u;
    };
    uint32_t n = depthCount();
    // A destination point at or past the destination's depth would copy nothing.
    if (n == 0)
        return D3DERR_INVALIDCALL;
    // 4. One request per level, both chains stepping down together.
    for (uint32_t level = 0; level < sourceLevels && n; ++level) {
        const BLT_BOX from{{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                            static_cast<int32_t>(bottom)},
                           front,
                           back};
        const BLT_BOX to{{static_cast<int32_t>(dstX), static_cast<int32_t>(dstY),
                          static_cast<int32_t>(dstX + (right - left)), static_cast<int32_t>(dstY + (bottom - top))},
                         dstZ,
                         dstZ + n};
        uint32_t flags[BLT_FLAGS_WORDS] = {BLT_FLAG_VOLUME_LEVEL_COPY};
        Copy(device->Hal, source, &from.Rect, target, &to.Rect, flags, 0);
        source = GetNextSubSurface(source);
        target = GetNextSubSurface(target);
        if (!source || !target)
            break;
        left /= 2;
        top /= 2;
        dstX /= 2;
        dstY /= 2;
        front /= 2;
        dstZ /= 2;
        right = HalfUp(right, left);
        bottom = HalfUp(bottom, top);
        back = HalfUp(back, front);
        targetDepth = HalfUp(targetDepth, dstZ);
        n = depthCount();
    }
    return S_OK;
}

HRESULT BufBltHandler(LH_DEVICE* device, const D3DDDIARG_BUFFERBLT* arguments) {
    HAL_SURFACE* source = TopSurface(arguments->hSrcResource);
    HAL_SURFACE* target = TopSurface(arguments->hDstResource);
    if (!source || !target)
        return S_OK;
    // Both ranges inside their buffers, computed without wrap.
    if (uint64_t{arguments->SrcOffset} + arguments->Size > Attr(source, ATTR_SIZE) ||
        uint64_t{arguments->DstOffset} + arguments->Size > Attr(target, ATTR_SIZE))
        return S_OK;
    const bool sourceLocal = Attr(source, SURFACE_ATTR_POOL) & POOL_LOCAL_BIT;
    const bool targetLocal = Attr(target, SURFACE_ATTR_POOL) & POOL_LOCAL_BIT;
    uint32_t flags[BLT_FLAGS_WORDS] = {};
    const uint8_t* address = nullptr;
    if (sourceLocal && targetLocal) {
        flags[BLT_FLAGS_MAIN] = BLT_FLAG_GENERAL_COPY;
        address = static_cast<const uint8_t*>(GetSurfaceAltMemory(source));
    } else {
        flags[BLT_FLAGS_MAIN] = !sourceLocal && targetLocal ? BLT_FLAG_PLAIN_COPY : 0;
        address = static_cast<const uint8_t*>(GetSurfaceUserMemory(source));
    }
    if (!address)
        return S_OK;
    SURFACE_SYNC_REQUEST request{address + arguments->SrcOffset, target, source,
                                 arguments->DstOffset,           flags,  arguments->Size};
    HalSyncSurfaceForCpu(device->Hal, &request);
    return S_OK;
}

HRESULT ColorFillHandler(LH_DEVICE* device, const LH_FILL_ARGS* arguments) {
    HAL_SURFACE* surface = arguments->Surface;
    if (!surface || !BltRectInside(&arguments->Rect, Width(surface), Height(surface)))
        return S_OK;
    // A UYVY surface is filled, and from now on kept, as YUY2.
    if (Format(surface) == CODE_UYVY) {
        SetSurfaceAttribute(surface, SURFACE_ATTR_FORMAT_CODE, CODE_YUY2);
        SetSurfaceAttribute(surface, ATTR_STATE_WORD, Attr(surface, ATTR_STATE_WORD) | STATE_UYVY_AS_YUY2);
    }
    uint32_t words[4] = {};
    ConvertFillColor(surface, arguments->Value, words, 0);
    uint32_t flags[BLT_FLAGS_WORDS] = {BLT_FLAG_FILL};
    BLT_REQUEST request{};
    SetBltFillValue(&request, words[0]);
    request.FillHigh[0] = words[1];
    request.FillHigh[1] = words[2];
    request.FillHigh[2] = words[3];
    std::fill(std::begin(request.FillMask), std::end(request.FillMask), 0xFFFFFFFFu);
    request.Target = surface;
    request.TargetRect = &arguments->Rect;
    request.Flags = flags;
    HalBlt(device->Hal, &request);
    return S_OK;
}

HRESULT GenerateMipSubLevelsHandler(LH_DEVICE* device, const LH_MIP_ARGS* arguments) {
    if (arguments->Surface)
        GenerateMipLevelsMultiGpu(device->Hal, arguments->Surface, arguments->Filter);
    return S_OK;
}
