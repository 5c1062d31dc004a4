// The blit through a temporary surface (slot 9): a 3D-engine copy whose source cannot be drawn from directly
// (system memory: uploaded into a temporary first; the planar video format: rearranged into three textures) or
// that is best done in two passes (a stretch or a turn through an intermediate of the destination's format).
// Every exit gives the request back its surfaces, rectangles and flag word and releases what the call made.
#include <algorithm>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t POOL_SYSTEM = 1;
constexpr uint32_t TEMP_POOL_LOCAL = 2;
constexpr uint32_t TEMP_POOL_NONLOCAL = 4;
constexpr uint32_t TEMP_KIND_TEXTURE = 0x20;
constexpr uint32_t TEMP_KIND_TILED_TEXTURE = 0x80000022;
constexpr uint32_t KIND_TILED_VIEW = 0x80000002;
constexpr uint32_t FLAGS2_PACKED_ALIAS = 0x1000; // A's second flag word: 4143 drawn as 4138
constexpr uint32_t FORMAT_PACKED_422 = 4138;
constexpr uint32_t TEMP_FORMAT_TILED_420 = 4143;
constexpr uint32_t FORMAT_PLANAR_VIDEO = 2058;
constexpr uint32_t FORMAT_R5G6B5 = 4124;
constexpr uint32_t CONTEXT3D_CLASS_TWO_PASS = 10;

// Flag-word bits of the request.
constexpr uint32_t F_PLAIN_COPY = 0x40;
constexpr uint32_t F_TWO_PASS = 0x20;
constexpr uint32_t F_ADDRESS_BITS = 0x8 | 0x10;
constexpr uint32_t F_TURN_BITS = 0x1000 | 0x4000 | 0x8000 | 0x10000;
constexpr uint32_t F_ROTATION_ONLY = 0x4000 | 0x8000 | 0x10000;

// The strips of the video planes: flag word with a raster operation, and the copy operation.
constexpr uint32_t STRIP_FLAGS = 0x101;
constexpr uint32_t ROP_SOURCE_COPY = 0x00CC0020;
constexpr uint32_t STRIP_TEXELS = 16;
constexpr uint32_t BAND_ROWS = 32;
constexpr uint32_t GROUP_COLUMNS = 64; // bytes of A per column group
constexpr uint32_t CHROMA_ALIGN = 64;

// The pixel format a 16-bit R5G6B5 temporary is created with.
constexpr uint32_t PIXEL_FORMAT_SIZE = 32;
constexpr uint32_t PIXEL_FORMAT_RGB = 0x40;
constexpr SURFACE_PIXEL_FORMAT R5G6B5_FORMAT{PIXEL_FORMAT_SIZE, PIXEL_FORMAT_RGB, 0, 16, {0xF800, 0x07E0, 0x001F, 0}};

uint32_t RectWidth(const RECT& r) {
    return uint32_t(r.right - r.left);
}
uint32_t RectHeight(const RECT& r) {
    return uint32_t(r.bottom - r.top);
}

uint32_t TempRotation(const HAL_SURFACE* s) {
    return s->Bits & SURFACE_BITS_ROTATION_MASK;
}
void TempSetRotation(HAL_SURFACE* s, uint32_t rotation) {
    s->Bits = (s->Bits & ~SURFACE_BITS_ROTATION_MASK) | (rotation & SURFACE_BITS_ROTATION_MASK);
}

HAL_SURFACE* CreateSurface(HAL_CONTEXT* hal, uint32_t pool, uint32_t width, uint32_t height, uint32_t format,
                           const void* pixelFormat, uint32_t kindFlags, uint32_t* result) {
    HAL_SURFACE* s = nullptr;
    SURFACE_CREATE_INFO info{};
    info.Pool = pool;
    info.Width = width;
    info.Height = height;
    info.MipLevels = 1;
    info.Format = format;
    info.PixelFormat = pixelFormat;
    info.KindFlags = kindFlags;
    info.ppSurface = &s;
    *result = CreateHalResource(hal, &info);
    if (*result == 0 && !s)
        *result = RE_FAILURE;
    return *result == 0 ? s : nullptr;
}

void TempRelease(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (!s)
        return;
    RESOURCE_RELEASE_REQUEST release{s, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
    DestroyHalResource(hal, &release);
}

// f(v): the row inside the tiled layout (bit 3 of v dropped); g(v, x): the column.
uint32_t StripRow(uint32_t v) {
    return (v & 7) | ((v >> 4) << 3);
}
uint32_t StripColumn(uint32_t v, uint32_t x) {
    return 64 * (x >> 6) + 32 * ((v >> 3) & 1) + ((x & 63) >> 1);
}

// Rows a chroma texture needs for a plane of 2 x viewRows chroma rows: rows v and v + 8 of every 16 share
// a texture row, so the last group takes min(its rows, 8) texture rows.
uint32_t ChromaTextureRows(uint32_t viewRows) {
    const uint32_t planeRows = 2 * viewRows;
    return 8 * (planeRows / 16) + std::min<uint32_t>(planeRows % 16, 8);
}

// What one call of slot 9 changed and must give back.
struct TempSaved {
    HAL_SURFACE* source;
    HAL_SURFACE* target;
    const RECT* sourceRect;
    const RECT* targetRect;
    uint32_t flags;
    HAL_SURFACE* upload = nullptr;       // made by this call
    HAL_SURFACE* intermediate = nullptr; // made by this call
    HAL_SURFACE* borrowed = nullptr;     // the video module's scratch surface
    uint32_t borrowedRotation = 0;
    HAL_SURFACE* aliased = nullptr; // drawn as 4138, back to 4143 at the end
};

uint32_t CleanUp(HAL_CONTEXT* hal, BLT_REQUEST* request, TempSaved& saved, uint32_t result) {
    if (saved.upload || saved.intermediate) {
        CmdBufKickoff(hal);
        if (saved.upload)
            WaitForIdle(hal, nullptr);
    }
    request->Source = saved.source;
    request->Target = saved.target;
    request->SourceRect = saved.sourceRect;
    request->TargetRect = saved.targetRect;
    request->Flags[BLT_FLAGS_MAIN] = saved.flags;
    if (saved.borrowed)
        TempSetRotation(saved.borrowed, saved.borrowedRotation);
    if (saved.aliased)
        saved.aliased->Format = TEMP_FORMAT_TILED_420;
    TempRelease(hal, saved.upload);
    TempRelease(hal, saved.intermediate);
    return result;
}

// The engine's private 3D context for the two-pass form, made on first use: 0 or 3.
uint32_t EnsureTwoPassContext(HAL_CONTEXT* hal, ENGINE_CHIP_STATE* chip) {
    if (chip->Context3D)
        return RE_OK;
    CONTEXT_3D* c = nullptr;
    if (EngineCalls().CreateContext3D(hal, &c) != 0 || !c)
        return RE_OUT_OF_MEMORY;
    SetContext3DClass(c, CONTEXT3D_CLASS_TWO_PASS);
    if (EngineCalls().InsertContext3D(hal, c) != 0) {
        EngineCalls().ReleaseContext3D(hal, c);
        return RE_OUT_OF_MEMORY;
    }
    chip->Context3D = c;
    return RE_OK;
}

} // namespace

uint32_t CreateTempSurface(HAL_CONTEXT* hal, uint32_t format, HAL_SURFACE** out, const TEMP_SURFACE_SIZE* size,
                           uint32_t useCallerMemory) {
    if (!out || !size)
        return RE_BAD_REQUEST;
    *out = nullptr;
    SURFACE_CREATE_INFO info{};
    info.Pool = TEMP_POOL_LOCAL;
    info.Width = size->Width;
    info.Height = size->Height;
    info.MipLevels = 1;
    info.Format = format;
    info.KindFlags = TEMP_KIND_TEXTURE;
    if (useCallerMemory) {
        info.Pitch = size->Pitch;
        info.CallerMemory = size->CpuAddress;
    }
    if (format == FORMAT_R5G6B5)
        info.PixelFormat = &R5G6B5_FORMAT;
    info.ppSurface = out;
    return CreateHalResource(hal, &info);
}

uint32_t DestroyTempSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    TempRelease(hal, surface);
    return RE_OK;
}

uint32_t CopyChromaStrips(HAL_CONTEXT* hal, HAL_SURFACE* view, const HAL_SURFACE* source) {
    if (!hal || !view || !source || !hal->ResourceEngine || !hal->ResourceEngine->ChipState)
        return 0;
    ENGINE_CHIP_STATE* chip = hal->ResourceEngine->ChipState;
    RESOURCE_ENGINE_OPS* ops = hal->ResourceEngine->Ops;
    const HAL_SURFACE& a = *source;
    const uint32_t half = a.Pitch / 2;
    const uint32_t lumaRows = 2 * a.Height / 3;
    const uint32_t chromaRows = a.Height / 6;
    uint32_t strips = 0;
    uint32_t flags[BLT_FLAGS_WORDS]{};
    flags[BLT_FLAGS_MAIN] = STRIP_FLAGS;
    flags[BLT_FLAGS_ROP] = ROP_SOURCE_COPY;
    const uint32_t bands = (chromaRows + BAND_ROWS - 1) / BAND_ROWS;
    const uint32_t groups = a.Pitch / GROUP_COLUMNS;
    for (uint32_t k = 1; k <= 2; ++k) {
        HAL_SURFACE* texture = chip->ChromaTexture[k - 1];
        if (!texture)
            continue;
        for (uint32_t b = 0; b < bands; ++b) {
            const uint32_t rows = std::min(BAND_ROWS, chromaRows - b * BAND_ROWS);
            for (uint32_t pass = 0; pass < 2; ++pass)
                for (uint32_t j = 0; j < groups; ++j)
                    for (uint32_t r = 0; r < rows; ++r) {
                        // Row y of A holds two chroma rows (left and right half): they become rows 2c and
                        // 2c + 1 of the chroma plane, c counted over every band, so each band continues the
                        // plane below the one before (the texture is as wide as one plane row).
                        const uint32_t c = BAND_ROWS * b + r;
                        const uint32_t y = lumaRows + (k - 1) * (lumaRows / 4) + c;
                        const uint32_t dy = 2 * c + pass;
                        const uint32_t sx = StripColumn(y, pass * half + 32 * j);
                        const uint32_t dx = StripColumn(dy, 32 * j);
                        const RECT from{LONG(sx), LONG(StripRow(y)), LONG(sx + STRIP_TEXELS), LONG(StripRow(y) + 1)};
                        const RECT to{LONG(dx), LONG(StripRow(dy)), LONG(dx + STRIP_TEXELS), LONG(StripRow(dy) + 1)};
                        if (uint32_t(to.right) > texture->Width || uint32_t(to.bottom) > texture->Height)
                            continue; // a texture made for a smaller source: never written past its edge
                        BLT_REQUEST strip{};
                        strip.Source = view;
                        strip.SourceRect = &from;
                        strip.Target = texture;
                        strip.TargetRect = &to;
                        strip.SourceMemory = view->CpuAddress;
                        strip.Flags = flags;
                        if (ops && ops->pfnTransferSlow)
                            ops->pfnTransferSlow(hal, &strip);
                        ++strips;
                    }
        }
    }
    return strips;
}

uint32_t PrepareVideoPlanes(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!hal || !request || !request->Source || !hal->ResourceEngine || !hal->ResourceEngine->ChipState)
        return RE_BAD_REQUEST;
    ENGINE_CHIP_STATE* chip = hal->ResourceEngine->ChipState;
    const HAL_SURFACE a = *request->Source;
    chip->VideoSource = request->Source;
    const uint32_t chromaPitch = (a.Pitch / 2 + CHROMA_ALIGN - 1) / CHROMA_ALIGN * CHROMA_ALIGN;
    const uint32_t lumaRows = 2 * a.Height / 3;
    const uint32_t chromaHeight = ChromaTextureRows(lumaRows / 4);

    // The view: two rows of A in each row of 16-bit texels over A's own memory.
    HAL_SURFACE* view = nullptr;
    const TEMP_SURFACE_SIZE viewSize{a.Width, a.Height / 2, 2 * a.Pitch, a.CpuAddress};
    if (uint32_t r = CreateTempSurface(hal, FORMAT_R5G6B5, &view, &viewSize, 1); r != 0 || !view)
        return r != 0 ? r : RE_FAILURE;
    view->KindFlags = (view->KindFlags | KIND_TILED_VIEW) & ~TEMP_KIND_TEXTURE;
    view->AlignedAddress = a.AlignedAddress;

    // The two chroma textures, kept from call to call while they hold this source's planes; a larger
    // source gets new ones (the strips would otherwise land past the texture's edge).
    for (HAL_SURFACE*& texture : chip->ChromaTexture) {
        if (texture && (texture->Width < chromaPitch || texture->Height < chromaHeight)) {
            TempRelease(hal, texture);
            texture = nullptr;
        }
        if (texture)
            continue;
        const TEMP_SURFACE_SIZE size{chromaPitch, chromaHeight, 0, nullptr};
        if (uint32_t r = CreateTempSurface(hal, FORMAT_R5G6B5, &texture, &size, 0); r != 0 || !texture) {
            texture = nullptr;
            TempRelease(hal, view);
            return r != 0 ? r : RE_FAILURE;
        }
        texture->KindFlags = (texture->KindFlags | KIND_TILED_VIEW) & ~TEMP_KIND_TEXTURE;
    }

    CopyChromaStrips(hal, view, &a);
    TempRelease(hal, view);
    return RE_OK;
}

uint32_t ResourceEngineBltThroughTemp(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!hal || !request || !request->Source || !request->Target || !request->Flags || !hal->ResourceEngine ||
        !hal->ResourceEngine->ChipState || !hal->ResourceEngine->Ops)
        return RE_BAD_REQUEST;
    RESOURCE_ENGINE_OPS* ops = hal->ResourceEngine->Ops;
    ENGINE_CHIP_STATE* chip = hal->ResourceEngine->ChipState;
    TempSaved saved{request->Source, request->Target, request->SourceRect, request->TargetRect,
                    request->Flags[BLT_FLAGS_MAIN]};

    // Null rectangles stand for the whole surfaces; an empty or inverted one draws nothing.
    const RECT wholeA{0, 0, LONG(saved.source->Width), LONG(saved.source->Height)};
    const RECT wholeB{0, 0, LONG(saved.target->Width), LONG(saved.target->Height)};
    RECT sourceRect = saved.sourceRect ? *saved.sourceRect : wholeA;
    const RECT targetRect = saved.targetRect ? *saved.targetRect : wholeB;
    if (sourceRect.right <= sourceRect.left || sourceRect.bottom <= sourceRect.top ||
        targetRect.right <= targetRect.left || targetRect.bottom <= targetRect.top)
        return RE_OK;
    request->SourceRect = &sourceRect;
    request->TargetRect = &targetRect;

    // 1. A system-memory source is uploaded into a tiled local texture (the aperture as a second try).
    HAL_SURFACE* a = saved.source;
    if (a->Pool == POOL_SYSTEM) {
        const uint32_t w = RectWidth(sourceRect), h = RectHeight(sourceRect);
        uint32_t first = 0;
        saved.upload =
            CreateSurface(hal, TEMP_POOL_LOCAL, w, h, a->Format, &a->PixelFormat, TEMP_KIND_TILED_TEXTURE, &first);
        const HW_GPU_INFO* gpu = hal->HwAdapter && hal->HwAdapter->GpuCount ? hal->HwAdapter->GpuInfo : nullptr;
        if (!saved.upload && gpu && gpu->HasAgpMemory) {
            uint32_t second = 0;
            saved.upload = CreateSurface(hal, TEMP_POOL_NONLOCAL, w, h, a->Format, &a->PixelFormat,
                                         TEMP_KIND_TILED_TEXTURE, &second);
        }
        if (!saved.upload)
            return CleanUp(hal, request, saved, first);
        TempSetRotation(saved.upload, TempRotation(a));
        uint32_t uploadFlags[BLT_FLAGS_WORDS]{};
        uploadFlags[BLT_FLAGS_MAIN] = F_PLAIN_COPY;
        const RECT uploaded{0, 0, LONG(w), LONG(h)};
        BLT_REQUEST upload{};
        upload.Source = a;
        upload.SourceRect = &sourceRect;
        upload.Target = saved.upload;
        upload.TargetRect = &uploaded;
        upload.SourceMemory = a->CpuAddress;
        upload.Flags = uploadFlags;
        // A failed upload would leave the temporary's content undefined: nothing is drawn from it.
        if (uint32_t r = HalCopyBlt(hal, &upload); r != 0)
            return CleanUp(hal, request, saved, r);
        a = saved.upload;
        request->Source = a;
        sourceRect = uploaded;
    }

    // 2. The tiled 4:2:0 format marked for it is drawn as the packed 4:2:2 format.
    if (a->Flags2 & FLAGS2_PACKED_ALIAS) {
        a->Format = FORMAT_PACKED_422;
        saved.aliased = a;
    }

    // 3. The planar video format: three textures, one 3D pass.
    if (a->Format == FORMAT_PLANAR_VIDEO) {
        uint32_t r = PrepareVideoPlanes(hal, request);
        if (r == 0)
            r = ops->pfnBlt3D ? ops->pfnBlt3D(hal, request) : RE_FAILURE;
        return CleanUp(hal, request, saved, r);
    }

    // 4. The two-pass form: first into an intermediate of B's format, then from it into B.
    uint32_t& flags = request->Flags[BLT_FLAGS_MAIN];
    const bool resized =
        RectWidth(sourceRect) != RectWidth(targetRect) || RectHeight(sourceRect) != RectHeight(targetRect);
    if ((flags & F_TWO_PASS) &&
        (resized || (flags & F_ROTATION_ONLY) || EngineSetting(hal, DS_VKTDW_TinzelMode) != 0)) {
        if (uint32_t r = EnsureTwoPassContext(hal, chip); r != 0)
            return CleanUp(hal, request, saved, r);
        // The video module's scratch surface when it holds A's rectangle where the first pass writes it.
        HAL_SURFACE* intermediate = VideoScratchSurface(hal);
        if (intermediate && int64_t(intermediate->Width) >= sourceRect.right &&
            int64_t(intermediate->Height) >= sourceRect.bottom) {
            saved.borrowed = intermediate;
            saved.borrowedRotation = TempRotation(intermediate);
        } else {
            uint32_t r = 0;
            saved.intermediate = CreateSurface(hal, a->Pool, a->Width, a->Height, saved.target->Format,
                                               &saved.target->PixelFormat, 0, &r);
            if (!saved.intermediate)
                return CleanUp(hal, request, saved, r);
            intermediate = saved.intermediate;
        }
        TempSetRotation(intermediate, 0);
        // First pass: A's rectangle into the same place of the intermediate, unturned.
        const uint32_t turns = flags & F_TURN_BITS;
        request->Target = intermediate;
        request->TargetRect = &sourceRect;
        flags &= ~F_TURN_BITS;
        const uint32_t first = ops->pfnBlt3D ? ops->pfnBlt3D(hal, request) : RE_FAILURE;
        if (first != 0)
            return CleanUp(hal, request, saved, first);
        // Second pass: from the intermediate, one row in at the top and the bottom, turned into B.
        flags = (flags & ~(F_TWO_PASS | F_ADDRESS_BITS)) | turns;
        request->Source = intermediate;
        request->Target = saved.target;
        request->TargetRect = &targetRect;
        sourceRect.top += 1;
        sourceRect.bottom -= 1;
    }

    // 5. The (last) 3D pass.
    const uint32_t result = ops->pfnBlt3D ? ops->pfnBlt3D(hal, request) : RE_FAILURE;
    return CleanUp(hal, request, saved, result);
}
