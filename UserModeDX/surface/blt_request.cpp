// The blit request around every blit path: a request on surfaces stored turned is rewritten into the stored
// orientation and restored afterwards; surfaces of the formats without alpha (X8R8G8B8, X1R5G5B5) keep their
// alpha bits opaque; the colour-key and query entries of the older DirectDraw layer; and the thin forwarders to
// single resource-engine slots.
#include <algorithm>
#include <utility>

#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_resource.h"

namespace {

constexpr uint32_t kPlainCopyFlagsToGeneral = BLT_FLAG_PLAIN_COPY;
// The alpha bits of the two formats: the top byte of a 32-bit pixel and bit 15 of a 16-bit one.
// The shifts below move a remembered alpha value to those positions.
constexpr uint32_t kOpaqueMask32 = 0xFF000000;
constexpr uint32_t kOpaqueMask16 = 0x8000;
constexpr uint32_t kKeyShift32 = 24;
constexpr uint32_t kKeyShift16 = 15;
constexpr uint32_t kSyncBeforeEngine = 5;
// Format classes of the surface summary, and the third-flag bit of a non-local surface with a CPU view.
constexpr uint32_t kSummaryClass4 = 0, kSummaryClass8 = 1, kSummaryClass16 = 2, kSummaryClassOther = 3,
                   kSummaryClassBlock8 = 4;
constexpr uint32_t kFlags3NonLocalView = 0x800;
// QuerySurfaceInfo kinds
enum : uint32_t {
    // These numbers select a field in both QuerySurfaceInfo and SetSurfaceInfoByKind, so they are
    // part of the callers' contract. 18 and 27 to 31 have no name and fall to the default case in
    // both.
    kInfoPitch = 0,
    kInfoCpuAddress = 1,
    kInfoKindFlags = 2,
    kInfoWidth = 3,
    kInfoHeight = 4,
    kInfoFormat = 5,
    kInfoPixelFormat = 6,
    kInfoSurfaceId = 7,
    kInfoPool = 8,
    kInfoLegacyRecord = 9,
    kInfoCaps2 = 10,
    kInfoParentAddress = 11,
    kInfoSecondAddress = 12,
    kInfoShape = 13,
    kInfoAlignedPitch = 14,
    kInfoAlignedWidth = 15,
    kInfoAlignedHeight = 16,
    kInfoLegacyHandle = 17,
    kInfoResampledWidth = 19,
    kInfoResampledHeight = 20,
    kInfoVideoWord0 = 21,
    kInfoDepthMask = 22,
    kInfoFlags2 = 23,
    kInfoCpuAddress2 = 24,
    kInfoVideoWord1 = 25,
    kInfoFlags3 = 26,
    kInfoAllocationWord = 32, // the first word of the embedded allocation record
    kInfoOwnerBit4 = 33,      // bit 4 of the owner id
};

bool IsQuarter(uint32_t rotation) {
    return rotation == SURFACE_TURN_QUARTER_A || rotation == SURFACE_TURN_QUARTER_B;
}
uint32_t MainFlags(const BLT_REQUEST* r) {
    return r->Flags ? r->Flags[BLT_FLAGS_MAIN] : 0;
}
uint32_t SecondFlags(const BLT_REQUEST* r) {
    return r->Flags ? r->Flags[BLT_FLAGS_SECOND] : 0;
}
RECT Whole(const HAL_SURFACE* s) {
    return RECT{0, 0, static_cast<LONG>(s->Width), static_cast<LONG>(s->Height)};
}

// The fill request of the opaque-alpha fills: the whole surface, only the alpha bits.
uint32_t FillAlphaBits(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t value) {
    const uint32_t mask = s->Format == SURFACE_FORMAT_X8R8G8B8 ? kOpaqueMask32 : kOpaqueMask16;
    const RECT whole = Whole(s);
    uint32_t flags[BLT_FLAGS_WORDS] = {BLT_FLAG_FILL, 0, 0, 0, 0};
    // The request points at the rectangle and the flag words on this stack, so it is valid only
    // until this function returns.
    BLT_REQUEST request{};
    SetBltFillValue(&request, value);
    request.FillMask[0] = mask;
    request.Target = s;
    request.TargetRect = &whole;
    request.Flags = flags;
    if (s->KindFlags & SURFACE_KIND_TEXTURE)
        return HalColorFillTexture(hal, &request);
    return HalColorFill(hal, &request);
}
bool HasOpaqueFormat(const HAL_SURFACE* s) {
    return s && (s->Format == SURFACE_FORMAT_X8R8G8B8 || s->Format == SURFACE_FORMAT_X1R5G5B5);
}

} // namespace

// A null surface counts as unturned, which lets PrepareRotatedBlt ask about the absent source of a
// fill.
uint32_t SurfaceRotation(const HAL_SURFACE* s) {
    return s ? (s->Bits & SURFACE_BITS_ROTATION_MASK) >> SURFACE_BITS_ROTATION_SHIFT : 0;
}

uint32_t BltTurnMark(uint32_t rotation) {
    switch (rotation) {
        case SURFACE_TURN_HALF:
            return BLT_FLAG_TURN_3;
        case SURFACE_TURN_QUARTER_A:
            return BLT_FLAG_TURN_16;
        case SURFACE_TURN_QUARTER_B:
            return BLT_FLAG_TURN_19;
        default:
            return 0;
    }
}

// Width and height are those before the turn, so callers must turn the rectangle before they
// exchange the surface's dimensions. With a 100x50 surface and the rectangle 10,5,30,20, the half
// turn gives 70,30,90,45, quarter A gives 30,10,45,30 and quarter B gives 5,70,20,90; the quarter
// turns make the 20x15 area 15x20.
RECT TurnRect(uint32_t rotation, uint32_t width, uint32_t height, const RECT& r) {
    const LONG w = static_cast<LONG>(width), h = static_cast<LONG>(height);
    switch (rotation) {
        case SURFACE_TURN_HALF:
            return RECT{w - r.right, h - r.bottom, w - r.left, h - r.top};
        case SURFACE_TURN_QUARTER_A:
            return RECT{h - r.bottom, r.left, h - r.top, r.right};
        case SURFACE_TURN_QUARTER_B:
            return RECT{r.top, w - r.right, r.bottom, w - r.left};
        default:
            return r;
    }
}

// Words count from 1; 0 and anything above 6 give null. Go by position and not by member name:
// word 3, for example, is TurnedTilesAcross but holds the aligned height. The order must stay in
// step with the list in ExchangeSurfaceDimensions.
uint32_t* LevelLayoutWord(SURFACE_LEVEL_LAYOUT* layout, uint32_t word) {
    // Words 1 to 6 of the level layout hold the other orientation's pitch, aligned width, aligned height,
    // aligned pitch, tiles across and tiles down, in this order.
    uint32_t* const words[] = {&layout->TurnedPitch,     &layout->AlignedWidth,        &layout->TurnedTilesAcross,
                               &layout->TurnedTilesDown, &layout->TurnedAlignedHeight, &layout->Reserved5};
    return layout && word >= 1 && word <= std::size(words) ? words[word - 1] : nullptr;
}

// The swap is its own inverse, and toStored only decides the flag, not the direction. Callers
// therefore have to consult SURFACE_FLAG2_SHOWS_STORED: a second call with the same argument would
// swap the values back while the flag still claimed the other orientation. Without a level layout
// only width and height change places.
void ExchangeSurfaceDimensions(HAL_SURFACE* s, bool toStored) {
    std::swap(s->Width, s->Height);
    if (SURFACE_LEVEL_LAYOUT* layout = s->LevelLayout) {
        uint32_t* const own[] = {&s->Pitch,        &s->AlignedWidth, &s->AlignedHeight,
                                 &s->AlignedPitch, &s->TilesAcross,  &s->TilesDown};
        for (uint32_t i = 0; i < std::size(own); ++i)
            std::swap(*own[i], *LevelLayoutWord(layout, i + 1));
    }
    if (toStored)
        s->Flags2 |= SURFACE_FLAG2_SHOWS_STORED;
    else
        s->Flags2 &= ~SURFACE_FLAG2_SHOWS_STORED;
}

// Call this before the blit and CopyBltRequest after it, with the same saved record. The request
// may end up pointing at sourceRect and targetRect, so the caller must keep both alive until the
// blit is done. The saved copy is shallow: Flags still points at the caller's words, so flag
// changes made here outlast the restore.
uint32_t PrepareRotatedBlt(HAL_CONTEXT*, BLT_REQUEST* request, BLT_REQUEST* saved, RECT* sourceRect, RECT* targetRect) {
    *saved = *request;
    HAL_SURFACE* dst = request->Target;
    const uint32_t flags = MainFlags(request);
    const bool fill = (flags & BLT_FLAG_FILL) != 0;
    // A fill ignores whatever Source holds, so a leftover pointer there is neither turned nor
    // compared.
    HAL_SURFACE* src = fill ? nullptr : request->Source;
    if (!dst)
        return HAL_OK;
    // Resampled companions are written back on their own path; the request stays as it is.
    if (src && src->Resampled && (src->Flags2 & SURFACE_FLAG2_RESAMPLED_STALE))
        return HAL_OK;
    if (dst->Resampled)
        return HAL_OK;
    const uint32_t dstTurn = SurfaceRotation(dst);
    if (src && SurfaceRotation(src) != dstTurn) {
        // Differently turned surfaces: the engine performs the turn; mark it.
        if (request->Flags) {
            // A plain copy becomes a general copy with explicit rectangles. A missing target
            // rectangle becomes the whole target, and a missing source rectangle takes the
            // target's, whether that was given or just filled in.
            if (flags & kPlainCopyFlagsToGeneral) {
                request->Flags[BLT_FLAGS_MAIN] = (flags & ~BLT_FLAG_PLAIN_COPY) | BLT_FLAG_GENERAL_COPY;
                if (!request->TargetRect) {
                    *targetRect = Whole(dst);
                    request->TargetRect = targetRect;
                }
                if (!request->SourceRect)
                    request->SourceRect = request->TargetRect;
            }
            // A turned source supplies the mark, together with BLT_FLAG_TURN_SOURCE; the target's
            // turn is marked only when the source is unturned. Source half and target unturned
            // gives BLT_FLAG_TURN_3 with BLT_FLAG_TURN_SOURCE; the reverse gives BLT_FLAG_TURN_3
            // alone.
            const uint32_t srcTurn = SurfaceRotation(src);
            request->Flags[BLT_FLAGS_MAIN] |=
                srcTurn ? BltTurnMark(srcTurn) | BLT_FLAG_TURN_SOURCE : BltTurnMark(dstTurn);
        }
        // Rectangles and dimensions stay in the unturned orientation on this path, so
        // CopyBltRequest has no exchange to undo.
        return HAL_OK;
    }
    // From here on the source, if there is one, has the same turn as the target, so both can be
    // rewritten into stored orientation and copied without a turn mark.
    if (dstTurn) {
        *targetRect =
            TurnRect(dstTurn, dst->Width, dst->Height, request->TargetRect ? *request->TargetRect : Whole(dst));
        request->TargetRect = targetRect;
        // A half turn keeps width, height and pitch, so only quarter turns need the exchange. It
        // must follow TurnRect, which works from the unexchanged size.
        if (IsQuarter(dstTurn))
            ExchangeSurfaceDimensions(dst, true);
    }
    const uint32_t srcTurn = SurfaceRotation(src);
    if (!src || !srcTurn)
        return HAL_OK;
    // When source and target are the same surface, the target step above has already exchanged it.
    // It is put back first so that the source rectangle is turned with the original size, and then
    // exchanged again below.
    if (src->Flags2 & SURFACE_FLAG2_SHOWS_STORED)
        ExchangeSurfaceDimensions(src, false);
    *sourceRect = TurnRect(srcTurn, src->Width, src->Height, request->SourceRect ? *request->SourceRect : Whole(src));
    request->SourceRect = sourceRect;
    if (IsQuarter(srcTurn))
        ExchangeSurfaceDimensions(src, true);
    // With both format-class flags set, the caller's own SourceMemory is kept.
    const bool addressed = (flags & BLT_FLAG_FORMAT_CLASS) && (SecondFlags(request) & BLT_FLAG2_FORMAT_CLASS);
    // The start address is recomputed for the turned rectangle. This has to come after the
    // exchange, because Pitch must be the stored one: with pitch 256, 4 bytes per pixel, top 10
    // and left 30 the offset is 2560 + 120 = 2680. An address already equal to the surface's base
    // is left alone.
    if (request->SourceMemory != src->CpuAddress && !addressed && src->CpuAddress) {
        request->SourceMemory = static_cast<const uint8_t*>(src->CpuAddress) +
                                static_cast<uintptr_t>(sourceRect->top) * src->Pitch +
                                static_cast<uintptr_t>(sourceRect->left) * src->BytesPerPixel;
    }
    return HAL_OK;
}

// Undoes PrepareRotatedBlt. Each exchange is guarded by the flag, so the call does no harm when
// nothing was exchanged, and a surface that is both source and target is swapped back once: the
// first exchange clears the flag that the second test reads.
uint32_t CopyBltRequest(HAL_CONTEXT*, BLT_REQUEST* request, const BLT_REQUEST* saved) {
    *request = *saved;
    HAL_SURFACE* dst = request->Target;
    if (dst && (dst->Flags2 & SURFACE_FLAG2_SHOWS_STORED))
        ExchangeSurfaceDimensions(dst, false);
    HAL_SURFACE* src = (MainFlags(request) & BLT_FLAG_FILL) ? nullptr : request->Source;
    if (src && (src->Flags2 & SURFACE_FLAG2_SHOWS_STORED))
        ExchangeSurfaceDimensions(src, false);
    return HAL_OK;
}

// The key is one byte: the alpha value for X8R8G8B8, and 0 or 1 when read from an X1R5G5B5 pixel.
// Other formats, a null surface and a surface without a CPU address give 0 with HAL_OK; only a
// null key pointer is refused.
uint32_t GetOpaqueFormatKey(HAL_CONTEXT*, HAL_SURFACE* s, uint8_t* key) {
    if (!key)
        return RE_NOT_SUPPORTED;
    *key = 0;
    if (!HasOpaqueFormat(s))
        return HAL_OK;
    if (IsVideoPool(s->Pool)) {
        *key = static_cast<uint8_t>(s->Bits & SURFACE_BITS_LOW_BYTE); // the remembered alpha
        return HAL_OK;
    }
    // The first pixel stands for the whole surface. In little-endian order byte 3 holds bits 24 to
    // 31 and the top bit of byte 1 is bit 15, so 0x80102030 gives 0x80 and a 16-bit 0x8000 gives
    // 1.
    const auto* first = static_cast<const uint8_t*>(s->CpuAddress);
    if (!first)
        return HAL_OK;
    if (s->Format == SURFACE_FORMAT_X8R8G8B8)
        *key = first[3];
    else
        *key = (first[1] & 0x80) ? 1 : 0;
    return HAL_OK;
}

// All ones is passed for both formats, since the fill mask picks out the alpha bits. The engine's
// answer is returned, unlike in FillOpaqueAlphaWhole.
uint32_t FillOpaqueAlpha(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (!HasOpaqueFormat(s))
        return HAL_OK;
    return FillAlphaBits(hal, s, 0xFFFFFFFF);
}

// Writes the remembered alpha from the low byte of Bits back into the pixels: 0x80 becomes
// 0x80000000 in the 32-bit format, and 1 becomes 0x8000 in the 16-bit one, where only the key's
// lowest bit falls under the mask. The fill's result is dropped, so the answer is HAL_OK even if
// the fill fails.
uint32_t FillOpaqueAlphaWhole(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (!HasOpaqueFormat(s))
        return HAL_OK;
    const uint32_t key = s->Bits & SURFACE_BITS_LOW_BYTE;
    FillAlphaBits(hal, s, s->Format == SURFACE_FORMAT_X8R8G8B8 ? key << kKeyShift32 : key << kKeyShift16);
    return HAL_OK;
}

// The key is only recorded on the surface; no engine call is made here.
uint32_t SetSurfaceColorKey(HAL_CONTEXT*, HAL_SURFACE* s, uint32_t low, uint32_t high, uint32_t) {
    if (!s)
        return HAL_OK;
    s->ColorKeyLow = low;
    s->ColorKeyHigh = high;
    s->Bits |= SURFACE_BITS_COLOR_KEY;
    return HAL_OK;
}

uint32_t SetSurfaceColorKeyFromRequest(HAL_CONTEXT* hal, void* record) {
    // This must match the layout of the caller's record, which arrives untyped: a surface pointer
    // followed by three 32-bit words.
    struct KeyRecord {
        HAL_SURFACE* Surface;
        uint32_t Low, High, Flags;
    };
    auto* r = static_cast<KeyRecord*>(record);
    if (!r || !r->Surface)
        return HAL_OK;
    // For a texture whose record lacks this bit no key is stored; only bit 17 is cleared, and an
    // earlier key range stays as it was. The bit is tested in the record's own Flags word, not in
    // the flag words of a blit.
    if ((r->Surface->KindFlags & SURFACE_KIND_TEXTURE) && !(r->Flags & BLT_FLAG_FILL)) {
        r->Surface->Bits &= ~SURFACE_BITS_KEY_BIT17;
        return HAL_OK;
    }
    return SetSurfaceColorKey(hal, r->Surface, r->Low, r->High, 0);
}

// Bit 16 alone decides; bit 17 has no influence on the answer.
uint32_t HasSurfaceColorKey(HAL_CONTEXT*, HAL_SURFACE* s) {
    return s ? (s->Bits >> 16) & 1 : 0;
}

// Bit 17 is deliberately left out of the cleared mask, and the low and high key values stay in the
// surface.
uint32_t ClearSurfaceColorKey(HAL_CONTEXT*, HAL_SURFACE* s) {
    if (s)
        s->Bits &= ~(SURFACE_BITS_COLOR_KEY & ~SURFACE_BITS_KEY_BIT17);
    return HAL_OK;
}

// The answer is HAL_OK in every case, even for a null query or an unhandled kind, and Result is
// then left untouched. kInfoLegacyHandle is such a kind: it can be set but not queried. Callers
// that need to notice this must preset Result.
uint32_t QuerySurfaceInfo(HAL_CONTEXT*, SURFACE_INFO_QUERY* q) {
    if (!q || !q->Surface)
        return HAL_OK;
    const HAL_SURFACE* s = q->Surface;
    const auto word = [](uint32_t v) { return static_cast<uintptr_t>(v); };
    const auto* video = static_cast<const uint32_t*>(s->PlaneRecord);
    switch (q->Kind) {
        case kInfoPitch:
            // These two formats report half the stored pitch: 1024 is answered as 512.
            q->Result =
                word(s->Format == SURFACE_FORMAT_NV21 || s->Format == SURFACE_FORMAT_TZ40 ? s->Pitch / 2 : s->Pitch);
            break;
        case kInfoCpuAddress:
        case kInfoCpuAddress2:
            q->Result = reinterpret_cast<uintptr_t>(s->CpuAddress);
            break;
        case kInfoKindFlags:
            q->Result = word(s->KindFlags);
            break;
        case kInfoWidth:
            q->Result = word(s->Width);
            break;
        case kInfoHeight:
            q->Result = word(s->Height);
            break;
        case kInfoFormat:
            q->Result = word(s->Format);
            break;
        case kInfoPixelFormat:
            // The result points into the surface itself, so it is valid only as long as the
            // surface exists.
            q->Result = reinterpret_cast<uintptr_t>(&s->PixelFormat);
            break;
        case kInfoSurfaceId:
            q->Result = word(s->SurfaceId);
            break;
        case kInfoPool:
            q->Result = word(s->Pool);
            break;
        case kInfoLegacyRecord:
            q->Result = reinterpret_cast<uintptr_t>(s->LegacyRecord);
            break;
        case kInfoCaps2:
            q->Result = word(s->Caps2);
            break;
        // Despite the kind's name this is the CPU address of the linear shadow, or 0 without one.
        case kInfoParentAddress:
            q->Result = s->LinearShadow ? reinterpret_cast<uintptr_t>(s->LinearShadow->CpuAddress) : 0;
            break;
        case kInfoSecondAddress:
            q->Result = s->AlignedAddress;
            break;
        case kInfoShape:
            q->Result = word((s->Bits & SURFACE_BITS_SHAPE_MASK) >> SURFACE_BITS_SHAPE_SHIFT);
            break;
        case kInfoAlignedPitch:
            q->Result = word(s->AlignedPitch);
            break;
        case kInfoAlignedWidth:
            q->Result = word(s->AlignedWidth);
            break;
        case kInfoAlignedHeight:
            q->Result = word(s->AlignedHeight);
            break;
        case kInfoResampledWidth:
            q->Result = word(s->Resampled ? s->Resampled->Width : 0);
            break;
        case kInfoResampledHeight:
            q->Result = word(s->Resampled ? s->Resampled->Height : 0);
            break;
        case kInfoVideoWord0:
            q->Result = word(video ? video[0] : 0);
            break;
        case kInfoVideoWord1:
            q->Result = word(video ? video[1] : 0);
            break;
        case kInfoDepthMask:
            q->Result = word(s->DepthMask);
            break;
        case kInfoFlags2:
            q->Result = word(s->Flags2);
            break;
        case kInfoFlags3:
            q->Result = word(s->Flags3);
            break;
        case kInfoAllocationWord:
            // Only the low 32 bits of the address are reported.
            q->Result = word(static_cast<uint32_t>(s->Allocation.AddressA));
            break;
        case kInfoOwnerBit4:
            q->Result = word((s->OwnerId >> 4) & 1);
            break;
        default:
            break;
    }
    return HAL_OK;
}

// The two flag kinds are ORed in, so bits can be added here but not removed; the other kinds
// replace the old value. Unhandled kinds change nothing and still answer HAL_OK.
uint32_t SetSurfaceInfoByKind(HAL_CONTEXT*, SURFACE_KIND_REQUEST* r) {
    if (!r || !r->Surface)
        return HAL_OK;
    HAL_SURFACE* s = r->Surface;
    switch (r->Kind) {
        case kInfoKindFlags:
            s->KindFlags |= r->Value;
            break;
        case kInfoFlags2:
            s->Flags2 |= r->Value;
            break;
        case kInfoSurfaceId:
            s->SurfaceId = r->Value;
            break;
        case kInfoLegacyRecord:
            s->LegacyRecord = reinterpret_cast<void*>(static_cast<uintptr_t>(r->Value));
            break;
        case kInfoCaps2:
            s->Caps2 = r->Value;
            break;
        case kInfoLegacyHandle:
            s->LegacyHandle = r->Value;
            break;
        case kInfoOwnerBit4:
            // Only the lowest bit of Value counts and the other owner bits survive: owner 0x35
            // with value 0 becomes 0x25.
            s->OwnerId = (s->OwnerId & ~(1u << 4)) | ((r->Value & 1) << 4);
            break;
        // The first word of the allocation record is the address its release frees: it is read, never set
        // from outside (kind 32 writes nothing).
        default:
            break;
    }
    return HAL_OK;
}

uint32_t GetSurfaceNextAttachment(HAL_CONTEXT*, SURFACE_ATTACHMENT_QUERY* q) {
    if (q)
        q->Result = q->Surface ? q->Surface->NextAttachment : nullptr;
    return HAL_OK;
}

// The caller's array needs at least 15 words. Words 9, 10 and 12 are not written and keep what the
// caller had there.
uint32_t GetSurfaceSummary(HAL_CONTEXT*, HAL_SURFACE* s, uint32_t* summary) {
    if (!s || !summary)
        return HAL_NOTHING_TO_DO;
    uint32_t formatClass = kSummaryClassOther;
    switch (s->BitsPerPixel) {
        case 4:
            formatClass = kSummaryClass4;
            break;
        case 8:
            // The range test covers the formats from DXT2 to DXT5 and relies on their codes being
            // consecutive. Other 8-bit formats stay in the ordinary class.
            formatClass = s->Format >= SURFACE_FORMAT_DXT2 && s->Format <= SURFACE_FORMAT_DXT5 ? kSummaryClassBlock8
                                                                                               : kSummaryClass8;
            break;
        case 16:
            formatClass = kSummaryClass16;
            break;
        default:
            break;
    }
    uint32_t degrees = 0;
    switch (SurfaceRotation(s)) {
        case SURFACE_TURN_HALF:
            degrees = 180;
            break;
        case SURFACE_TURN_QUARTER_A:
            degrees = 90;
            break;
        case SURFACE_TURN_QUARTER_B:
            degrees = 270;
            break;
        default:
            break;
    }
    summary[0] = static_cast<uint32_t>(s->AlignedAddress);
    summary[1] = s->AlignedPitch;
    summary[2] = s->Width;
    summary[3] = s->Height;
    summary[4] = formatClass;
    summary[5] = degrees;
    // Both conditions are needed: a non-local surface without the flag bit reports 0, and so does
    // the bit in another pool.
    summary[6] = s->Pool == SURFACE_POOL_NONLOCAL && (s->Flags3 & kFlags3NonLocalView) ? 1 : 0;
    summary[7] = 1;
    summary[8] = 0;
    summary[11] = s->LockViewSlot;
    summary[13] = s->AlignedWidth;
    summary[14] = s->AlignedHeight;
    return HAL_OK;
}

// ---- forwarders to single slots of the resource engine
uint32_t HalGetQueuedFrameCount(HAL_CONTEXT* hal, uint32_t* count) {
    // The engine table may be absent and so may a single slot; either case answers
    // RE_NOT_SUPPORTED instead of calling through null. The forwarders below follow the same
    // pattern.
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    return ops && ops->pfnGetQueuedFrameCount ? ops->pfnGetQueuedFrameCount(hal, count) : RE_NOT_SUPPORTED;
}

uint32_t HalCallReserved10(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    // The sync goes out before the slot is looked up, so it is emitted even when the answer is
    // RE_NOT_SUPPORTED.
    SurfaceContextCalls().EmitSync(hal, kSyncBeforeEngine);
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    return ops && ops->pfnReserved10 ? ops->pfnReserved10(hal, request) : RE_NOT_SUPPORTED;
}

uint32_t HalSurfaceBlt(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    // The target's turn is ORed into the caller's own flag words and stays there after the call.
    // Repeating it with the same target changes nothing, and an unturned target adds no bits.
    if (request && request->Flags && request->Target)
        request->Flags[BLT_FLAGS_MAIN] |= BltTurnMark(SurfaceRotation(request->Target));
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    return ops && ops->pfnSurfaceBlt ? ops->pfnSurfaceBlt(hal, request) : RE_NOT_SUPPORTED;
}

uint32_t HalFormatBlt(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    return ops && ops->pfnFormatBlt ? ops->pfnFormatBlt(hal, surface) : RE_NOT_SUPPORTED;
}

uint32_t HalFormatBltEx(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    return ops && ops->pfnFormatBltEx ? ops->pfnFormatBltEx(hal, surface) : RE_NOT_SUPPORTED;
}

uint32_t HalCreateCompanion(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    return ops && ops->pfnCreateCompanion ? ops->pfnCreateCompanion(hal, surface) : RE_NOT_SUPPORTED;
}

uint32_t HalResolveCompanion(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    return ops && ops->pfnResolveCompanion ? ops->pfnResolveCompanion(hal, surface) : RE_NOT_SUPPORTED;
}

// The request is handed over as it is: no turn mark is added as in HalSurfaceBlt and no sync is
// emitted as in HalCallReserved10.
uint32_t HalCopyConvert(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    return ops && ops->pfnCopyConvert ? ops->pfnCopyConvert(hal, request) : RE_NOT_SUPPORTED;
}
