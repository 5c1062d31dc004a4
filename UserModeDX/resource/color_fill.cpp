// The colour fill of the resource engine: a rectangle of a surface filled with one packed value, on the
// processor (system memory, small pixels, the CPU-blit setting), through the 3D engine (YUY2 targets, part of a
// resampled surface) or with the 2D engine's solid fill, split between two GPUs where they share a surface, with
// the depth fast paths of D24 depth surfaces (byte enables and a 64-dword pattern).
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/command_parser.h"
#include "shared/command_words.h"
#include "shared/registers.h"

namespace {

constexpr uint32_t POOL_SYSTEM_COLORFILL = 1;
constexpr uint32_t POOL_LOCAL_COLORFILL = 2;
constexpr uint32_t POOL_NONLOCAL_COLORFILL = 4;
constexpr uint32_t POOL_SYSTEM_COPY_COLORFILL = 8;
constexpr uint32_t FORMAT_YUY2_COLORFILL = 4135;
constexpr uint32_t FORMAT_D24_BITS_COLORFILL = 0x203E; // all set in D24X8 and D24S8
constexpr uint32_t KIND_TILED_COLORFILL = 0x2;
constexpr uint32_t KIND_DEPTH_COLORFILL = 0x200;
constexpr uint32_t ATTR_RESAMPLE_MODE_COLORFILL = 27;       // surface attribute: the resample mode of its companion
constexpr uint32_t FLAGS2_IN_COMPANION_COLORFILL = 0x2;     // the surface's pixels live in its resampled companion
constexpr uint32_t BLT_FLAGS2_YUY2_3D = 0x10;               // second flag word: a YUY2 target is filled through 3D
constexpr uint32_t BLT_FLAGS2_DEPTH_FAST_COLORFILL = 0x200; // second flag word: the depth fast fill is allowed
constexpr uint32_t BITS_PACKED_LAYOUT = 0x400000;           // uses the packed small-surface layout
constexpr uint32_t BITS_PACKED_NOW = 0x800000;              // ... and is packed now
constexpr uint32_t SPLIT_SHARED = 0x100000;                 // two GPUs draw it
constexpr uint32_t SPLIT_EXCLUDED = 0x400000;
constexpr uint32_t SPLIT_ROW_MASK = 0xFFFF;
constexpr uint32_t FEATURE_ENGINE_SETUP_2D_COLORFILL = 0x8000;
constexpr uint32_t FEATURE_DEPTH_FAST_FILL_COLORFILL = 0x40000;
constexpr uint32_t ALPHA_2BIT_COLORFILL = 0xC0000000;

constexpr uint32_t SYNC_ENGINE_2D_COLORFILL = 5; // pipeline sync ahead of a 2D packet
constexpr uint32_t SYNC_AFTER_APERTURE_COLORFILL = 1;
constexpr uint32_t CLASS_REGISTERS_COLORFILL = 1;
constexpr uint32_t CLASS_FILL_COLORFILL = 6;
constexpr uint32_t FILL_DWORDS_COLORFILL = 20;
constexpr uint32_t APERTURE_DWORDS_COLORFILL = 3;
constexpr uint32_t DEPTH_FAST_DWORDS = 69;

constexpr uint32_t PATTERN_DWORDS_COLORFILL = 64;

constexpr uint32_t FILL_HEADER = 0x44F0027C;
constexpr uint32_t FILL_DEPTH_BYTES = 0x4000; // header extra: byte enables select depth or stencil bytes
constexpr uint32_t FILL_PATTERN = 0x0001;     // header extra: the pattern registers give the pixels
constexpr uint32_t ENABLE_ALL = 0xFFFFFFFF;
constexpr uint32_t ENABLE_DEPTH = 0xF0FFF0FF;
constexpr uint32_t ENABLE_STENCIL = 0x0F000F00;
constexpr uint32_t PITCH_TILED = 4; // added to the format code: placed by the tiled layout

const HW_GPU_INFO* ColorFillFirstGpu(const HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter && hal->HwAdapter->GpuCount ? hal->HwAdapter->GpuInfo : nullptr;
}

uint32_t ColorFillBpp(const HAL_SURFACE* s) {
    return (s->Format >> 8) & 0xFF;
}

// A rectangle with left < right and top < bottom inside width x height.
bool ColorFillRectInside(const RECT* r, uint32_t width, uint32_t height) {
    return r && r->left >= 0 && r->top >= 0 && r->left < r->right && r->top < r->bottom &&
           static_cast<uint32_t>(r->right) <= width && static_cast<uint32_t>(r->bottom) <= height;
}

uint32_t FillValue(const BLT_REQUEST* request) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request->Source));
}

uint32_t SecondFlags(const BLT_REQUEST* request) {
    return request->Flags ? request->Flags[1] : 0;
}

uint32_t* ColorFillReserve(HAL_CONTEXT* hal, uint32_t dwords, uint32_t packetClass) {
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{dwords, packetClass, &at, 0};
    if (CmdBufReserve(hal, &request) != 0)
        return nullptr;
    return at;
}

void ColorFillCommit(HAL_CONTEXT* hal, uint32_t dwords) {
    CmdBufCommit(hal, &dwords);
}

// The 2040/2044 pair with bit 0 of the shadowed 0x2040 set or cleared.
uint32_t* WriteAperturePair(uint32_t* w, HW_GPU_INFO* gpu, bool aperture) {
    gpu->Shadow2040 = aperture ? (gpu->Shadow2040 | 1u) : (gpu->Shadow2040 & ~1u);
    *w++ = RENDER_TARGET_PAIR_HEADER;
    *w++ = gpu->Shadow2040;
    *w++ = gpu->Shadow2044;
    return w;
}

// The 64-dword pattern of a D24 depth fill: sixteen 24-bit depth values (the byte stream B0 B1 B2 B0 ...) in
// twelve dwords, then four stencil dwords, four times.
uint32_t* WritePattern(uint32_t* w, uint32_t v, uint32_t stencilWord) {
    const uint32_t b2 = (v >> 16) & 0xFF;
    const uint32_t p0 = (v << 24) + (v & 0xFFFFFF);
    const uint32_t p1 = ((v >> 8) & 0xFFFF) + (v << 16);
    const uint32_t p2 = (v << 8) + b2;
    *w++ = RegisterPacketHeader(R_002300_FILL_PATTERN, PATTERN_DWORDS_COLORFILL);
    for (uint32_t quarter = 0; quarter < 4; ++quarter) {
        for (uint32_t k = 0; k < 4; ++k) {
            *w++ = p0;
            *w++ = p1;
            *w++ = p2;
        }
        for (uint32_t k = 0; k < 4; ++k)
            *w++ = stencilWord;
    }
    return w;
}

// A part of a surface whose pixels live in its resampled companion: the rectangle is drawn into the companion
// through the fill context, its corners mapped from the surface's coordinates to the companion's by the
// transform of the surface's resample mode.
uint32_t FillPartOfCompanion(HAL_CONTEXT* hal, HAL_SURFACE* target, HAL_SURFACE* companion, const RECT* rect,
                             uint32_t value) {
    RESAMPLE_QUERY query{};
    query.Words[0] = RESAMPLE_QUERY_SHADER_CONSTANTS;
    query.Words[1] = GetSurfaceAttribute(target, ATTR_RESAMPLE_MODE_COLORFILL);
    query.Words[2] = target->Width;
    query.Words[3] = target->Height;
    if (QueryResampleGeometry(hal, &query) != RE_OK)
        return RE_FAILURE;
    // The answer's rows: (x scale, y scale, 1, 1), (x shear, y shear, 0, 0), (x offset, y offset, 0, 0).
    const auto word = [&](uint32_t k) {
        const uint32_t bits = static_cast<uint32_t>(query.Words[k]);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    };
    float mapping[16] = {};
    mapping[0] = word(4);  // x' from x
    mapping[1] = word(8);  // x' from y
    mapping[3] = word(12); // x' offset
    mapping[4] = word(9);  // y' from x
    mapping[5] = word(5);  // y' from y
    mapping[7] = word(13); // y' offset
    mapping[10] = mapping[15] = 1.0f;
    FILL_RECT_3D_REQUEST draw{};
    draw.Color = value;
    draw.Target = companion;
    draw.Rect = rect;
    draw.Mapping = mapping;
    return FillRectThrough3D(hal, &draw);
}

} // namespace

uint32_t EmitEngineSetup2D(HAL_CONTEXT* hal) {
    uint32_t* w = ColorFillReserve(hal, 8, CLASS_FILL_COLORFILL);
    if (!w) {
        ColorFillCommit(hal, 0);
        return HAL_NOT_AVAILABLE;
    }
    w[0] = RegisterPacketHeader(R_002098_PROGRESS_ADDRESS, 1);
    w[1] = 0xFFFF0000;
    w[2] = RegisterPacketHeader(R_002090_FILL_FLUSH, 1);
    w[3] = 0;
    w[4] = RegisterPacketHeader(R_002084_FILL_CONTROL, 3);
    w[5] = w[6] = w[7] = 0x0C000000;
    ColorFillCommit(hal, 8);
    return 0;
}

uint32_t EngineFillRect(HAL_CONTEXT* hal, BLT_REQUEST* request, uint32_t aperture) {
    // The engine may fill up to the surface's aligned extent (a whole fill of a resampled companion does).
    if (!request || !request->Target ||
        !ColorFillRectInside(request->TargetRect, std::max(request->Target->Width, request->Target->AlignedWidth),
                             std::max(request->Target->Height, request->Target->AlignedHeight)))
        return RE_BAD_REQUEST;
    HAL_SURFACE* target = request->Target;
    const RECT& r = *request->TargetRect;
    uint32_t w = static_cast<uint32_t>(r.right - r.left);
    const uint32_t h = static_cast<uint32_t>(r.bottom - r.top);
    const bool tiled = (target->KindFlags & KIND_TILED_COLORFILL) != 0;
    uint32_t pitch = target->Pitch;
    if (tiled) {
        uint32_t tileWidth = 1, tileHeight = 1;
        ResourceEngineGetTileSize(hal, target->Format, &tileWidth, &tileHeight);
        pitch = target->TilesAcross * target->BytesPerPixel * tileWidth;
        if ((target->Bits & BITS_PACKED_NOW) && w * 2 == tileWidth)
            w = tileWidth;
    }
    uint32_t mask = request->FillMask[0];
    uint32_t format;
    if (ColorFillBpp(target) == 16) {
        format = 0;
        mask = (mask & 0xFFFF) * 0x10001;
    } else if (ColorFillBpp(target) == 32) {
        format = target->PixelFormat.Masks[3] == ALPHA_2BIT_COLORFILL ? 2 : 1;
    } else {
        return RE_NOT_SUPPORTED;
    }
    const uint32_t v = FillValue(request);
    const bool fast = (EngineFeature(hal) & FEATURE_DEPTH_FAST_FILL_COLORFILL) &&
                      EngineSetting(hal, DS_VKTDW_OptionACEnable) != 0 && (target->KindFlags & KIND_DEPTH_COLORFILL) &&
                      (target->Format & FORMAT_D24_BITS_COLORFILL) == FORMAT_D24_BITS_COLORFILL &&
                      (SecondFlags(request) & BLT_FLAGS2_DEPTH_FAST_COLORFILL);
    // Decide the fast-path form first: a zero mask emits nothing; masks outside the four forms fill plainly.
    enum class Form { Plain, Stencil, DepthEqual, AllEqual, DepthPattern, AllPattern } form = Form::Plain;
    const uint32_t b0 = v & 0xFF, b1 = (v >> 8) & 0xFF, b2 = (v >> 16) & 0xFF, b3 = v >> 24;
    if (fast) {
        if (mask == 0)
            return 0;
        if (mask == 0xFF000000)
            form = Form::Stencil;
        else if (mask == 0x00FFFFFF)
            form = (b0 == b1 && b1 == b2) ? Form::DepthEqual : Form::DepthPattern;
        else if (mask == 0xFFFFFFFF)
            form = (b0 == b1 && b1 == b2 && b2 == b3) ? Form::AllEqual : Form::AllPattern;
        if (form != Form::Plain)
            mask = 0xFFFFFFFF;
    }
    HW_GPU_INFO* gpu = hal && hal->HwAdapter && hal->HwAdapter->GpuCount ? hal->HwAdapter->GpuInfo : nullptr;
    const uint32_t dwords =
        FILL_DWORDS_COLORFILL + (aperture ? APERTURE_DWORDS_COLORFILL : 0) + (fast ? DEPTH_FAST_DWORDS : 0);
    uint32_t* const start = ColorFillReserve(hal, dwords, CLASS_FILL_COLORFILL);
    if (!start) {
        ColorFillCommit(hal, 0);
        return HAL_NOT_AVAILABLE;
    }
    uint32_t* p = start;
    if (aperture && gpu)
        p = WriteAperturePair(p, gpu, target->Pool != POOL_LOCAL_COLORFILL);
    uint32_t extra = 0;
    const uint32_t stencilBytes = b3 * 0x01010101u;
    switch (form) {
        case Form::Plain:
            *p++ = RegisterPacketHeader(R_0028B0_FILL_VALUE, 1);
            *p++ = v;
            *p++ = RegisterPacketHeader(R_0028A0_BYTE_ENABLES, 2);
            *p++ = ENABLE_ALL;
            *p++ = ENABLE_ALL;
            break;
        case Form::Stencil:
            *p++ = RegisterPacketHeader(R_0028B0_FILL_VALUE, 1);
            *p++ = stencilBytes;
            *p++ = RegisterPacketHeader(R_0028A0_BYTE_ENABLES, 2);
            *p++ = ENABLE_STENCIL;
            *p++ = ENABLE_STENCIL;
            extra = FILL_DEPTH_BYTES;
            break;
        case Form::DepthEqual:
            *p++ = RegisterPacketHeader(R_0028B0_FILL_VALUE, 1);
            *p++ = v | v << 8;
            *p++ = RegisterPacketHeader(R_0028A0_BYTE_ENABLES, 2);
            *p++ = ENABLE_DEPTH;
            *p++ = ENABLE_DEPTH;
            extra = FILL_DEPTH_BYTES;
            break;
        case Form::AllEqual:
            *p++ = RegisterPacketHeader(R_0028B0_FILL_VALUE, 1);
            *p++ = v | v << 8;
            *p++ = RegisterPacketHeader(R_0028AC_STENCIL_FILL, 1);
            *p++ = stencilBytes;
            *p++ = RegisterPacketHeader(R_0028A0_BYTE_ENABLES, 2);
            *p++ = ENABLE_ALL;
            *p++ = ENABLE_ALL;
            break;
        case Form::DepthPattern:
            *p++ = RegisterPacketHeader(R_0028B8_KEY_MASK, 1);
            *p++ = 0xFFFFFFFF;
            *p++ = RegisterPacketHeader(R_0028B4_FILL_EXTRA, 1);
            *p++ = 0xFFFFFFFF;
            p = WritePattern(p, v, 0xFFFFFFFF);
            extra = FILL_DEPTH_BYTES | FILL_PATTERN;
            break;
        case Form::AllPattern:
            p = WritePattern(p, v, stencilBytes);
            extra = FILL_PATTERN;
            break;
    }
    *p++ = RegisterPacketHeader(R_0028C0_WRITE_MASK, 1);
    *p++ = mask;
    *p++ = ENGINE2D_BRACKET_HEADER;
    *p++ = 0;
    uint32_t* const packet = p;
    *p++ = FILL_HEADER | extra;
    const uint32_t notLocal = target->Pool != POOL_LOCAL_COLORFILL ? 1u : 0u;
    *p = GetSurfaceAttribute(target, SURFACE_ATTR_ADDRESS) | notLocal;
    CMDBUF_ALLOCATION_REQUEST reference{};
    reference.Surface = target;
    reference.AllocationOffset = HalSurfaceAllocationOffset(target);
    reference.DriverId = PATCH_KIND_BIT0_48;
    reference.Packet = packet;
    reference.PatchWord = p++;
    if (CmdBufAddAllocation(hal, &reference) == CMDBUF_NO_INDEX) {
        ColorFillCommit(hal, 0);
        return HAL_NOT_AVAILABLE;
    }
    *p++ = ((format + (tiled ? PITCH_TILED : 0)) << 16) + (pitch & 0xFFFF);
    *p++ = (static_cast<uint32_t>(r.top) << 16) + static_cast<uint32_t>(r.left);
    *p++ = (h << 16) + w;
    *p++ = ENGINE2D_BRACKET_HEADER;
    *p++ = gpu ? gpu->Saved1D24 : 0;
    if (mask != 0xFFFFFFFF) {
        *p++ = RegisterPacketHeader(R_0028C0_WRITE_MASK, 1);
        *p++ = 0xFFFFFFFF;
    }
    ColorFillCommit(hal, static_cast<uint32_t>(p - start));
    if (target->Bits & BITS_PACKED_LAYOUT)
        target->Bits &= ~BITS_PACKED_NOW; // after a 2D fill the surface counts as unpacked
    return 0;
}

uint32_t ResourceEngineColorFill(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Target ||
        !ColorFillRectInside(request->TargetRect, request->Target->Width, request->Target->Height))
        return RE_BAD_REQUEST;
    HAL_SURFACE* target = request->Target;
    // 1. System memory and pixels of 8 bits or fewer: the processor clears.
    if (target->Pool == POOL_SYSTEM_COLORFILL || target->Pool == POOL_SYSTEM_COPY_COLORFILL ||
        target->PixelFormat.BitCount <= 8)
        return CpuClearRect(hal, request);
    // 2. The aperture case of the 2D engine.
    const HW_GPU_INFO* first = ColorFillFirstGpu(hal);
    const bool aperture =
        first && UmdChipTraits(first->Head.ChipType).ApertureWriteFlag && target->Pool == POOL_NONLOCAL_COLORFILL;
    const uint32_t v = FillValue(request);
    // 3. YUY2 through the 3D engine: pairs of pixels, so the left edge goes down and the width up to even.
    if ((SecondFlags(request) & BLT_FLAGS2_YUY2_3D) && target->Format == FORMAT_YUY2_COLORFILL) {
        const RECT& r = *request->TargetRect;
        const int32_t left = r.left & ~1;
        RECT even{left, r.top, left + ((r.right - left + 1) & ~1), r.bottom};
        FILL_RECT_3D_REQUEST draw{};
        draw.Color = ((v & 0xFF) << 16) + (((v >> 8) & 0xFF) << 8) + (v >> 24);
        draw.Target = target;
        draw.Rect = &even;
        return FillRectThrough3D(hal, &draw);
    }
    // 4. Pixels in a resampled companion: a whole fill goes to the companion.
    const RECT* const givenRect = request->TargetRect;
    RECT companionRect{};
    HAL_SURFACE* companion = target->Resampled;
    if ((target->Flags2 & FLAGS2_IN_COMPANION_COLORFILL) && companion) {
        const uint32_t rw = static_cast<uint32_t>(givenRect->right - givenRect->left);
        const uint32_t rh = static_cast<uint32_t>(givenRect->bottom - givenRect->top);
        bool whole = rw == target->Width && rh == target->Height;
        const CONTEXT_3D* current = hal ? hal->Current3D : nullptr;
        if (!whole && (target->KindFlags & KIND_DEPTH_COLORFILL) && current && current->renderTargets[0]) {
            const HAL_SURFACE* rt = current->renderTargets[0];
            whole = rw == rt->Width && rh == rt->Height;
        }
        if (!whole)
            return FillPartOfCompanion(hal, target, companion, givenRect, v);
        companionRect =
            RECT{0, 0, static_cast<int32_t>(companion->AlignedWidth), static_cast<int32_t>(companion->Height)};
        request->Target = companion;
        request->TargetRect = &companionRect;
    }
    uint32_t result = 0;
    HAL_SURFACE* const filled = request->Target;
    if (EngineSetting(hal, DS_VKTDW_UseCPUBlt) != 0) {
        // 5. The processor fills after the GPU is idle.
        WaitForIdle(hal, nullptr);
        result = CpuClearRect(hal, request);
    } else {
        // 6. The 2D engine, after the restore an earlier engine path may have left due.
        if (EngineRestoreIfDue(hal) != RE_OK) {
            request->Target = target;
            request->TargetRect = givenRect;
            return HAL_NOT_AVAILABLE;
        }
        EmitSync3D(hal, SYNC_ENGINE_2D_COLORFILL);
        if (EngineFeature(hal) & FEATURE_ENGINE_SETUP_2D_COLORFILL)
            EmitEngineSetup2D(hal);
        const uint32_t split = filled->SplitWord;
        const uint32_t s = split & SPLIT_ROW_MASK;
        if ((split & SPLIT_SHARED) && !(split & SPLIT_EXCLUDED) && s != 0) {
            const uint32_t m = Context3DGpuMask(hal ? hal->Current3D : nullptr);
            const RECT* const before = request->TargetRect;
            RECT part = *before;
            if ((m & 1) && static_cast<uint32_t>(before->top) < s) {
                part.bottom = std::min<int32_t>(before->bottom, static_cast<int32_t>(s));
                request->TargetRect = &part;
                SetGpuMask(hal, 1);
                result = EngineFillRect(hal, request, aperture);
            }
            if ((m & 2) && static_cast<uint32_t>(before->bottom) > s) {
                part = *before;
                part.top = std::max<int32_t>(before->top, static_cast<int32_t>(s));
                request->TargetRect = &part;
                SetGpuMask(hal, 2);
                result = EngineFillRect(hal, request, aperture);
            }
            request->TargetRect = before;
            SetGpuMask(hal, m);
        } else {
            result = EngineFillRect(hal, request, aperture);
        }
        // 7. The aperture bit back to clear.
        if (aperture && hal->HwAdapter) {
            EmitSync3D(hal, SYNC_AFTER_APERTURE_COLORFILL);
            if (uint32_t* w = ColorFillReserve(hal, APERTURE_DWORDS_COLORFILL, CLASS_REGISTERS_COLORFILL)) {
                WriteAperturePair(w, hal->HwAdapter->GpuInfo, false);
                ColorFillCommit(hal, APERTURE_DWORDS_COLORFILL);
            } else {
                ColorFillCommit(hal, 0);
            }
        }
    }
    // 8. The request as the caller gave it.
    request->Target = target;
    request->TargetRect = givenRect;
    return result;
}
