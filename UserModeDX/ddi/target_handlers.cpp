// Render targets, the depth-stencil surface, Clear and ValidateDevice of a device. The binding itself is the 3D
// engine's (SetRenderTarget3D); a clear becomes one clear request per rectangle that the surface layer tracks
// and hands to the engine (TrackSurfaceUse).
#include <algorithm>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/allocation_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Surface attributes read here.
inline constexpr uint32_t kAttrKindFlags = 1;
inline constexpr uint32_t kAttrSubResourceOf = 2; // nonzero: a level or face of another resource
inline constexpr uint32_t kAttrWidth = 6;
inline constexpr uint32_t kAttrHeight = 7;
inline constexpr uint32_t kAttrLevel = 17;
inline constexpr uint32_t kAttrRotation = 23;
inline constexpr uint32_t kAttrPtrResource = 0x28; // the resource a sub-resource belongs to
inline constexpr uint32_t kKindTexture = 0x20, kKindResampledCopy = 0x40;
inline constexpr uint32_t kKindRenderTarget = 0x81000000; // OR-ed into a new target's kind flags
inline constexpr uint32_t kKindRequestOr = 2;

// Extended caps: the cube-map bit and the face bits, +X to -Z.
inline constexpr uint32_t kCapsCubeMap = 0x200;
// Face n has the bit 0x400 << n, so the six faces run from 0x400 to 0x8000.
inline constexpr uint32_t kCapsFaceFirst = 0x400;
inline constexpr uint32_t kCubeFaces = 6;

inline constexpr uint32_t kClearFromViewport = 0x8; // D3DCLEAR flag: no rectangles, the viewport's area

// Results of ValidateDevice.
inline constexpr HRESULT kNoDevice = static_cast<HRESULT>(0x8876086B);
inline constexpr HRESULT kUnsupportedColorOperation = static_cast<HRESULT>(0x88760819);
inline constexpr HRESULT kUnsupportedAlphaOperation = static_cast<HRESULT>(0x8876081B);
inline constexpr HRESULT kConflictingTextureFilter = static_cast<HRESULT>(0x8876081E);
inline constexpr HRESULT kUnsupportedColorArgument = static_cast<HRESULT>(0x8876081A);
inline constexpr HRESULT kConflictingRenderState = static_cast<HRESULT>(0x88760821);
inline constexpr HRESULT kWrongTextureFormat = static_cast<HRESULT>(0x88760818);
inline constexpr HRESULT kConflictingTexturePalette = static_cast<HRESULT>(0x88760826);

// Maps engine validation flags to one result. The first row sharing any bit with the word wins,
// and the rows are not in numeric order: 0x44 matches the 0x40 row before the 0x4 row and answers
// kConflictingTextureFilter.
struct VALIDATE_ROW {
    uint32_t Bits;
    HRESULT Result;
};
// Tested in this order; a flag word with none of these bits answers kUnsupportedColorOperation.
constexpr VALIDATE_ROW kValidateRows[] = {
    {0x1, kUnsupportedColorOperation}, {0x2, kUnsupportedAlphaOperation}, {0x40, kConflictingTextureFilter},
    {0x4, kUnsupportedColorArgument},  {0x18, kConflictingRenderState},   {0x20, kUnsupportedColorArgument},
    {0x380, kConflictingRenderState},  {0x400, kWrongTextureFormat},      {0x1800, kConflictingTexturePalette},
};

// The stage check of the older interface.
namespace stage_check {
inline constexpr uint32_t kCheckedStages = 8;
inline constexpr uint32_t kTopDisable = 1, kTopLast = 26, kTopPremodulate = 17;
inline constexpr uint32_t kAlphaOpPrivate = 0x7FFFFFFF; // the driver's own alpha operation
inline constexpr uint32_t kArgSelectMask = 0xF, kArgTexture = 2;
inline constexpr uint32_t kStateColorOp = 1, kStateColorArg1 = 2, kStateColorArg2 = 3, kStateAlphaOp = 4;
inline constexpr uint32_t kStateMagFilter = 16, kStateMinFilter = 17, kStateMipFilter = 18;
inline constexpr uint32_t kFilterPoint = 1;
inline constexpr uint32_t kPoolSystem = 1;
// Internal format codes that cannot be filtered: always, and at interface level 4 or below.
inline constexpr uint32_t kCodeG16R16F = 0x2049, kCodeR32F = 0x204A;
inline constexpr uint32_t kCodeV16U16 = 0x2042, kCodeG16R16 = 0x2048;
inline constexpr uint32_t kInterfaceLevelD3D8 = 4;

bool InOperationRange(uint32_t op) {
    return op >= kTopDisable && op <= kTopLast;
}

// The first two formats are refused at every interface level. The other two are refused only up to
// level 4, so a V16U16 texture passes at level 5.
bool UnfilterableFormat(uint32_t code, uint32_t interfaceLevel) {
    if (code == kCodeG16R16F || code == kCodeR32F)
        return true;
    return interfaceLevel <= kInterfaceLevelD3D8 && (code == kCodeV16U16 || code == kCodeG16R16);
}

} // namespace stage_check

// Folds a missing device, HAL context or 3D context into one null, so callers need a single test.
CONTEXT_3D* Context3DOf(const LH_DEVICE* device) {
    return device && device->Hal ? device->Hal->Current3D : nullptr;
}

// Render targets the device may bind: engine limit word 4, at most what the 3D context holds.
uint32_t RenderTargetCount(const LH_DEVICE* device) {
    // The device is dereferenced unchecked; callers first get a non-null result from Context3DOf.
    // With no limit table the count is 0, which makes every target index invalid.
    const HAL_CONTEXT* hal = device->Hal;
    const uint32_t count = hal && hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_RENDER_TARGETS] : 0;
    return std::min(count, CONTEXT3D_RENDER_TARGETS);
}

// Only the first of the three words is used; it carries the cube-map and face bits. The zeroed
// array means no bits are set if the call writes nothing.
uint32_t CapsExWord(HAL_SURFACE* surface) {
    uint32_t words[3] = {};
    GetSurfaceCapsEx(words, surface);
    return words[0];
}

// The lowest face bit wins, so caps naming several faces give the first of them. 0x1000 is 0x400
// << 2 and gives face 2; no face bit gives 0.
uint32_t FaceOfCaps(uint32_t caps) {
    for (uint32_t face = 0; face < kCubeFaces; ++face)
        if (caps & (kCapsFaceFirst << face))
            return face;
    return 0;
}

// Root, face and level of the surface bound at index i.
void DescribeBoundTarget(CONTEXT_3D* c, uint32_t i, HAL_SURFACE* s) {
    // Starts from the root already recorded for this slot. A surface that is neither a
    // sub-resource nor a cube map keeps that root and gets face 0 and level 0.
    HAL_SURFACE* root = c->targetRoots[i];
    uint32_t face = 0, level = 0;
    // For a level or face of another resource, the level comes from the surface itself, but the
    // cube and face bits come from the owning resource. A cube map's root is its sub-resource 0;
    // for other resources the root is the owner.
    if (GetSurfaceAttribute(s, kAttrSubResourceOf) != 0) {
        level = GetSurfaceAttribute(s, kAttrLevel);
        auto* resource = static_cast<HAL_SURFACE*>(GetSurfaceAttributePtr(s, kAttrPtrResource));
        const uint32_t caps = resource ? CapsExWord(resource) : 0;
        if (caps & kCapsCubeMap) {
            root = GetSubResourceSurface(resource, 0);
            face = FaceOfCaps(caps);
        } else {
            root = resource;
        }
    } else if (const uint32_t caps = CapsExWord(s); caps & kCapsCubeMap) {
        root = GetSubResourceSurface(s, 0);
        face = FaceOfCaps(caps);
    }
    c->targetRoots[i] = root;
    c->targetFaces[i] = face;
    c->targetLevels[i] = level;
    // Slot 0 is mirrored in the single-target fields, so the two copies must change together.
    if (i == 0) {
        c->rtResource = root;
        c->rtFace = face;
        c->rtLevel = level;
    }
}

// Limits only the upper end; negative values pass through and are raised to 0 later in
// ClearHandler.
int64_t Clamp64(int64_t value, int64_t limit) {
    return value < limit ? value : limit;
}

} // namespace

// Handles the colour and depth halves independently, each only if it differs from what the context
// has bound. Binding the same surface again therefore succeeds without touching the engine or
// marking anything.
HRESULT SetRenderTargetHandler(LH_DEVICE* device, const LH_RENDER_TARGET_ARGS* arguments) {
    CONTEXT_3D* c = Context3DOf(device);
    if (!c || !arguments)
        return E_INVALIDARG;
    HAL_CONTEXT* hal = device->Hal;
    const uint32_t i = arguments->Index;
    if (i >= RenderTargetCount(device))
        return E_INVALIDARG;
    // This special surface value means leave the binding alone, while a null pointer means unbind.
    // The two must not be confused when arguments are built.
    HAL_SURFACE* const unchanged = LhSurfaceUnchanged();
    HAL_SURFACE* t = arguments->ColorTarget;
    HAL_SURFACE* d = arguments->DepthTarget;
    const bool targetChange = t != unchanged && t != c->renderTargets[i];
    const bool depthChange = d != unchanged && d != c->depthStencil;

    if (targetChange && !t) {
        // Unbinding: render target 0 cannot be removed, although it is unbound here.
        c->givenTargets[i] = nullptr;
        SetRenderTarget3D(hal, i, nullptr, 1);
        c->lastTargetArgument = t;
        MarkStateDirty(c, MakeRenderStateId(RSID_RENDER_TARGETS, i));
        return i == 0 ? E_INVALIDARG : S_OK;
    }
    if (targetChange) {
        // The render-target bits are added to the surface's kind flags before
        // SubstituteRenderTarget and the engine see it.
        SURFACE_KIND_REQUEST kind{t, kKindRequestOr, kKindRenderTarget};
        SetSurfaceInfoByKind(hal, &kind);
        c->givenTargets[i] = t;
        // The given name is already recorded here, so on failure givenTargets[i] can name a
        // surface the engine never bound. That is why UnbindTargetSurface compares both arrays.
        if (SubstituteRenderTarget(hal, t) != HAL_OK)
            return E_OUTOFMEMORY;
        SetRenderTarget3D(hal, i, t, 1);
        c->lastTargetArgument = t;
    }
    if (depthChange) {
        // A null depth surface skips the substitution and goes straight to the unbinding. Unlike
        // the colour half, the given name is recorded only after the binding, so a failure keeps
        // the earlier one.
        if (d && SubstituteRenderTarget(hal, d) != HAL_OK)
            return E_OUTOFMEMORY;
        // The last argument selects the half: 0 for depth-stencil, 1 for a colour target. Depth
        // uses index 0 whichever target index the caller gave.
        SetRenderTarget3D(hal, 0, d, 0);
        c->givenDepthStencil = d;
    }
    if (targetChange) {
        // Read back from the context, so the root, face, level and rotation describe the surface
        // actually bound rather than the argument.
        HAL_SURFACE* s = c->renderTargets[i];
        if (!s)
            return S_OK;
        const uint32_t kind = GetSurfaceAttribute(s, kAttrKindFlags);
        // Surfaces with the texture or resampled-copy flag count as unrotated; only other surfaces
        // supply their own rotation. The context keeps one rotation value, shared by all target
        // slots.
        c->renderTargetRotation =
            (kind & (kKindTexture | kKindResampledCopy)) ? 0 : GetSurfaceAttribute(s, kAttrRotation);
        MarkStateDirty(c, RSID_RENDER_TARGET_ROTATION);
        DescribeBoundTarget(c, i, s);
        c->lastTargetArgument = t;
    }
    if (targetChange || depthChange)
        MarkStateDirty(c, MakeRenderStateId(RSID_RENDER_TARGETS, i));
    return S_OK;
}

// Releases each binding through SetRenderTargetHandler, so the engine's unbinding and the dirty
// marks happen as for a normal call. Returns the number of bindings released; a surface in two
// colour slots counts twice.
uint32_t UnbindTargetSurface(LH_DEVICE* device, HAL_SURFACE* surface) {
    CONTEXT_3D* c = Context3DOf(device);
    if (!c || !surface)
        return 0;
    uint32_t unbound = 0;
    const uint32_t count = RenderTargetCount(device);
    for (uint32_t i = 0; i < count; ++i) {
        if (c->givenTargets[i] != surface && c->renderTargets[i] != surface)
            continue;
        // Render target 0 answers that it cannot be removed; it is unbound all the same. The name the runtime
        // gave goes even when the engine never took the surface.
        const LH_RENDER_TARGET_ARGS args{i, nullptr, LhSurfaceUnchanged()};
        SetRenderTargetHandler(device, &args);
        // The handler does nothing when the engine's slot is already null, since the null argument
        // is then no change. A name left from a failed binding would survive without this step.
        if (c->givenTargets[i] == surface)
            c->givenTargets[i] = nullptr;
        ++unbound;
    }
    if (c->givenDepthStencil == surface || c->depthStencil == surface) {
        const LH_RENDER_TARGET_ARGS args{0, LhSurfaceUnchanged(), nullptr};
        SetRenderTargetHandler(device, &args);
        // Same case as for the colour slots: with no depth-stencil bound in the engine, the
        // handler sees no change and leaves the given name in place.
        if (c->givenDepthStencil == surface)
            c->givenDepthStencil = nullptr;
        ++unbound;
    }
    return unbound;
}

// Builds one request with the targets, colours and flags, then sends it once per clipped
// rectangle. Nothing to clear, including no bound colour target, is answered with S_OK.
HRESULT ClearHandler(LH_DEVICE* device, const LH_CLEAR_ARGS* arguments, uint32_t rectCount, const RECT* rects) {
    CONTEXT_3D* c = Context3DOf(device);
    if (!c || !arguments)
        return S_OK;
    const uint32_t flags = arguments->Flags;
    // A nonzero count with a null list is not a list: it clears the viewport if the flag asks for
    // it, otherwise the whole target. A zero count without the viewport flag clears nothing.
    const bool haveList = rectCount != 0 && rects != nullptr;
    if (rectCount == 0 && !(flags & kClearFromViewport))
        return S_OK;
    // The first bound target gives the size every rectangle is limited to.
    const uint32_t count = RenderTargetCount(device);
    HAL_SURFACE* first = nullptr;
    for (uint32_t i = 0; i < count && !first; ++i)
        first = c->renderTargets[i];
    if (!first)
        return S_OK;
    // Held in 64 bits so that signed rectangle edges and unsigned viewport sums can be compared
    // without wrapping.
    const int64_t width = GetSurfaceAttribute(first, kAttrWidth);
    const int64_t height = GetSurfaceAttribute(first, kAttrHeight);
    if (width == 0 || height == 0)
        return S_OK;

    CLEAR_REQUEST op{};
    op.Depth = arguments->FillDepth;
    op.Stencil = arguments->FillStencil;
    op.Color = arguments->FillColor;
    op.Context3D = c;
    for (uint32_t i = 0; i < count; ++i)
        op.Targets[i] = c->renderTargets[i];
    if (flags & CLEAR_FLAG_TARGET) {
        op.Flags |= CLEAR_FLAG_TARGET;
        const uint32_t srgb = c->renderStates[D3DRS_SRGBWRITEENABLE];
        // The fill colour is converted separately for each target because the result depends on
        // the surface, and on whether sRGB writing is on. Empty slots keep the zeros from the
        // initialisation.
        for (uint32_t i = 0; i < count; ++i) {
            if (!op.Targets[i])
                continue;
            ConvertFillColor(op.Targets[i], arguments->FillColor, op.FillValues[i], srgb);
            std::fill(std::begin(op.WriteMasks[i]), std::end(op.WriteMasks[i]), 0xFFFFFFFFu);
        }
    }
    op.DepthStencil = c->depthStencil;
    // Depth and stencil are cleared only when the application gave a depth-stencil surface and one
    // is bound. Otherwise those flags are dropped and the colour clear still goes ahead.
    if (c->givenDepthStencil && c->depthStencil)
        op.Flags |= flags & (CLEAR_FLAG_DEPTH | CLEAR_FLAG_STENCIL);
    op.Flags |= CLEAR_FLAG_APPLICATION;
    op.PackedDepthStencil = 0;
    op.DepthStencilMask = count;

    const bool scissor = c->renderStates[D3DRS_SCISSORTESTENABLE] != 0;
    const uint32_t runs = haveList ? rectCount : 1;
    for (uint32_t r = 0; r < runs; ++r) {
        int64_t left, top, right, bottom;
        if (haveList) {
            const RECT& given = rects[r];
            // Skips rectangles starting beyond the target. One starting exactly on the edge gets
            // past this test but is dropped below: on a 640 wide target, left 640 and right
            // clamped to 640 leave no width.
            if (given.left > width || given.top > height)
                continue;
            left = given.left;
            top = given.top;
            right = Clamp64(given.right, width);
            bottom = Clamp64(given.bottom, height);
        } else if (flags & kClearFromViewport) {
            const CONTEXT3D_VIEWPORT& v = c->viewport;
            left = v.x;
            top = v.y;
            // The sum is formed in 64 bits before clamping. With x 1000, width 400 and a 1280 wide
            // target, the right edge 1400 becomes 1280.
            right = Clamp64(int64_t{v.x} + v.width, width);
            bottom = Clamp64(int64_t{v.y} + v.height, height);
        } else {
            left = 0;
            top = 0;
            right = width;
            bottom = height;
        }
        // Intersects the area with the scissor. If they do not overlap, the result is inverted:
        // 100 to 300 against 400 to 500 gives left 400 and right 300, which the emptiness test
        // below rejects.
        if (scissor) {
            left = std::max<int64_t>(left, c->scissor.left);
            top = std::max<int64_t>(top, c->scissor.top);
            right = std::min<int64_t>(right, c->scissor.right);
            bottom = std::min<int64_t>(bottom, c->scissor.bottom);
        }
        // Nothing outside the target is filled: the origin is kept inside it and an empty or inverted
        // rectangle is not passed on.
        left = std::max<int64_t>(left, 0);
        top = std::max<int64_t>(top, 0);
        if (right <= left || bottom <= top)
            continue;
        CONTEXT3D_RECT rect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                            static_cast<int32_t>(bottom)};
        // The request is reused for every rectangle but points at a local that ends with this
        // pass, so the pointer must be consumed during the call and is cleared afterwards.
        op.Rect = &rect;
        TrackSurfaceUse(device->Hal, &op);
        op.Rect = nullptr;
    }
    return S_OK;
}

// Walks the stage values stored in the device. Bad operations and system-memory textures return at
// once, whereas a filter conflict is only remembered, so an error in a later stage takes
// precedence.
HRESULT CheckTextureStages(const LH_DEVICE* device) {
    namespace sc = stage_check;
    if (!device)
        return kNoDevice;
    // The bound texture of a stage is the 3D context's binding: the device's stage copy keeps only 32 bits of it.
    const CONTEXT_3D* c = Context3DOf(device);
    HRESULT result = S_OK;
    bool afterPremodulate = false;
    for (uint32_t t = 0; t < sc::kCheckedStages; ++t) {
        const uint32_t* stage = device->TextureStageValues[t];
        const uint32_t colorOp = stage[sc::kStateColorOp];
        // The stage after a premodulate operation is skipped. The flag is updated before the skip
        // is taken, so a skipped stage that is itself premodulate also causes the next one to be
        // skipped.
        const bool skip = afterPremodulate;
        afterPremodulate = colorOp == sc::kTopPremodulate;
        // Operation 0 or 1 passes over this stage only; later stages are still checked.
        if (skip || colorOp <= sc::kTopDisable)
            continue;
        HAL_SURFACE* texture = c ? c->stages[t].texture : nullptr;
        // Only the low four bits select the argument's source; masking keeps modifier bits from
        // hiding a texture argument. A stage that names a texture but has none bound is passed
        // over.
        const bool namesTexture = (stage[sc::kStateColorArg1] & sc::kArgSelectMask) == sc::kArgTexture ||
                                  (stage[sc::kStateColorArg2] & sc::kArgSelectMask) == sc::kArgTexture;
        if (!texture && namesTexture)
            continue;
        const uint32_t alphaOp = stage[sc::kStateAlphaOp];
        // The colour operation is already above 1 here, so only its upper limit of 26 can fail. An
        // alpha operation of 0 is refused, and the private value is accepted although it lies far
        // outside the range.
        if (!sc::InOperationRange(colorOp) || !(sc::InOperationRange(alphaOp) || alphaOp == sc::kAlphaOpPrivate))
            return kUnsupportedColorOperation;
        if (!texture)
            continue;
        if (GetSurfaceAttribute(texture, SURFACE_ATTR_POOL) == sc::kPoolSystem)
            return kWrongTextureFormat;
        // Filter values 0 and 1 do not count as filtering; anything above point in any of the
        // three filters does.
        const bool filtered = stage[sc::kStateMagFilter] > sc::kFilterPoint ||
                              stage[sc::kStateMinFilter] > sc::kFilterPoint ||
                              stage[sc::kStateMipFilter] > sc::kFilterPoint;
        if (filtered &&
            sc::UnfilterableFormat(GetSurfaceAttribute(texture, SURFACE_ATTR_FORMAT_CODE), device->InterfaceVersion))
            result = kConflictingTextureFilter;
    }
    return result;
}

HRESULT ValidateDeviceHandler(LH_DEVICE* device, uint32_t* numPasses) {
    if (!device)
        return kNoDevice;
    // Set before the engine is asked, so the caller gets one pass even when validation fails.
    if (numPasses)
        *numPasses = 1;
    // The first word goes in and tells the engine whether the interface is newer than level 4; the
    // second comes back with the problem flags, 0 meaning the state is accepted.
    uint32_t record[2] = {device->InterfaceVersion > 4 ? 1u : 0u, 0};
    ValidateDevice3D(device->Hal, record);
    const uint32_t word = record[1];
    if (word == 0)
        return S_OK;
    for (const VALIDATE_ROW& row : kValidateRows)
        if (word & row.Bits)
            return row.Result;
    return kUnsupportedColorOperation;
}
