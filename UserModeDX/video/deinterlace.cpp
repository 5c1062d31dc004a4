// The de-interlace pass of the video-process blit and of overlay source preparation: one field shown by bob,
// a weave with the previous picture, a three-field blend, or the playback of a recognised film cadence. The
// cadence detector compares a grid of sample bytes of the current and the previous picture after each field
// and matches the lengths of the runs between repeated fields against a table of cadences.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_blit.h"
#include "UserModeDX/video/video_services.h"

namespace {

// The picture size above which the pass weaves without looking for a cadence.
constexpr uint32_t kLargeWidth = 1280;
constexpr uint32_t kLargeHeight = 720;

// The sample grid of the cadence detector: every 13th column and every 11th row, starting at 1.
constexpr uint32_t kStepX = 13;
constexpr uint32_t kStepY = 11;
constexpr uint32_t kTile = 16;
constexpr uint32_t kBlock = 8;

// The detector: engine syncs before reading, the byte difference that counts, the lock kind.
constexpr uint32_t kSyncRounds = 5;
constexpr uint32_t kSyncKind = 2;
constexpr uint32_t kByteDifference = 50;
constexpr uint32_t kLockRead = 16;
constexpr uint32_t kHistorySlots = 16;
constexpr uint32_t kRunMax = 15;

struct CadenceRow {
    uint32_t start;
    uint64_t mask;
    uint64_t pattern;
};
// Row i recognises cadence i; row 0 (no cadence) and row 1 are the same, so row 1 never matches first.
constexpr CadenceRow kCadences[] = {
    {7, 0x0FFFFFFF, 0x0FFFFFFF}, {7, 0x0FFFFFFF, 0x0FFFFFFF}, {2, 0xFFF, 0x444},
    {6, 0x0FFFFFFF, 0x02002002}, {6, 0x0FFFFFFF, 0x02020002}, {5, 0x00FFFFFF, 0x00200002},
    {2, 0xFFF, 0x808},           {2, 0xFFF, 0x262},           {2, 0xFFF, 0x646},
};

// Runs longer than these lose a recognised cadence (index: the cadence).
constexpr uint32_t kLossRun[] = {UINT32_MAX, 125, 10, 4, 4, 4, 10, 10, 10};

void ResetDetector(DEINTERLACE_STATE* st) {
    if (!st)
        return;
    st->DifferenceRun = 0;
    st->Cadence = 0;
    st->HistoryPosition = 0;
    st->History = 0;
}

// The byte of a locked surface at an offset, when the offset lies inside its allocation.
bool ByteAt(HAL_SURFACE* s, uint32_t offset, uint8_t* out) {
    if (!s->CpuAddress || offset >= s->Size)
        return false;
    *out = static_cast<const uint8_t*>(s->CpuAddress)[offset];
    return true;
}

// Whether the two pictures differ at a sample position of the table; a position outside either allocation is
// not compared.
bool PicturesDiffer(HAL_SURFACE* s, HAL_SURFACE* p, const uint32_t* table, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t a = 0, b = 0;
        if (!ByteAt(s, table[i], &a) || !ByteAt(p, table[i], &b))
            continue;
        const int32_t d = static_cast<int32_t>(a) - static_cast<int32_t>(b);
        if (d > static_cast<int32_t>(kByteDifference) || -d > static_cast<int32_t>(kByteDifference))
            return true;
    }
    return false;
}

// The phase a newly recognised cadence starts at.
void StartCadence(DEINTERLACE_STATE* st, uint32_t row, uint32_t even) {
    st->Cadence = row;
    st->History = 0;
    st->HistoryPosition = 0;
    st->ParityAtRecognition = even;
    switch (row) {
        case 2:
        case 8:
            st->Phase = (even != 0) != (st->Parity != 0) ? 5 : 0;
            break;
        case 7:
            st->Phase = (!even && st->Parity == 1) ? 3 : 0;
            break;
        case 0:
            break;
        default:
            st->Phase = 0;
            break;
    }
}

// A repeated field: the run ends in the history and the history is matched against the table.
void NoteRepeatedField(DEINTERLACE_STATE* st, uint32_t even) {
    const uint32_t pos = st->HistoryPosition;
    st->History |= static_cast<uint64_t>(std::min(st->DifferenceRun, kRunMax)) << (4 * pos);
    for (uint32_t row = 0; row < std::size(kCadences); ++row) {
        const CadenceRow& c = kCadences[row];
        if (pos < c.start)
            continue;
        if (((st->History >> (4 * (pos - c.start))) & c.mask) == c.pattern) {
            StartCadence(st, row, even);
            st->DifferenceRun = 0;
            return;
        }
    }
    if (++st->HistoryPosition >= kHistorySlots) {
        st->HistoryPosition = 0;
        st->History = 0;
        if (st->Cadence != 1)
            st->Cadence = 0;
    }
    st->DifferenceRun = 0;
}

struct Pass {
    HAL_CONTEXT* hal;
    VIDEO_CONTEXT* video;
    DEINTERLACE_STATE* st;
    DEINTERLACE_REQUEST* q;
    HAL_SURFACE* s;
    HAL_SURFACE* p;
    bool s4143;
};

// The blit aimed at the request's target: its source rectangle to the target's rectangle.
video_blit::VideoBlit AimedAtTarget(const DEINTERLACE_REQUEST* q, video_blit::VideoBlit b) {
    b.sourceRect = *q->SourceRect;
    b.target = q->Target;
    b.targetRect = *q->TargetRect;
    return b;
}

// A plain copy of a picture to the request's target.
uint32_t CopyToTarget(HAL_CONTEXT* hal, const DEINTERLACE_REQUEST* q, HAL_SURFACE* from,
                      uint32_t flags = BLT_FLAG_GENERAL_COPY) {
    video_blit::VideoBlit b;
    b.source = from;
    b.flags = flags;
    return video_blit::RunBlit(hal, AimedAtTarget(q, b));
}

uint32_t DeinterlaceCopy(const Pass& x, HAL_SURFACE* from, uint32_t flags = BLT_FLAG_GENERAL_COPY) {
    return CopyToTarget(x.hal, x.q, from, flags);
}

// The blit over the whole picture into an intermediate surface.
void IntoIntermediate(const Pass& x, video_blit::VideoBlit b, HAL_SURFACE* intermediate) {
    b.sourceRect = x.st->Full1;
    b.target = intermediate;
    b.targetRect = x.st->Full2;
    video_blit::RunBlit(x.hal, b);
}

// One de-interlacing blit: into the intermediate when the rectangles differ and it exists, then on to the target
// with a plain copy; else straight to the target. What was drawn last is the overlay's clone.
void Deinterlace(const Pass& x, const video_blit::VideoBlit& b, HAL_SURFACE* intermediate) {
    if (x.st->Different && intermediate) {
        IntoIntermediate(x, b, intermediate);
        x.video->OverlayClone = intermediate;
        DeinterlaceCopy(x, intermediate);
        return;
    }
    video_blit::RunBlit(x.hal, AimedAtTarget(x.q, b));
    x.video->OverlayClone = x.q->Target;
}

// Step 9: playback of a recognised cadence. True when the picture is done.
bool PlayCadence(const Pass& x) {
    DEINTERLACE_STATE* st = x.st;
    uint32_t& m = st->Phase;
    auto copyPreviousEarly = [&](uint32_t wrap) {
        DeinterlaceCopy(x, x.p && m < 2 ? x.p : x.s);
        m = (m + 1) % wrap;
        return true;
    };
    switch (st->Cadence) {
        case 1:
        case 4:
        case 6:
            DeinterlaceCopy(x, x.s);
            return true;
        case 2:
        case 8: {
            const uint32_t wrap = st->Cadence == 2 ? 10 : 12;
            if (m == 2 || m == 3 || m >= wrap) {
                ++m;
                return false;
            }
            return copyPreviousEarly(wrap);
        }
        case 7:
            if (st->Parity == 0 && m >= 2 && m <= 5) {
                ++m;
                return false;
            }
            return copyPreviousEarly(10);
        case 5:
        case 3: {
            const bool differ = st->Parity != st->ParityAtRecognition;
            bool previous;
            if (st->Cadence == 5)
                previous = differ ? (m == 5 || m == 6) : (m == 12 || m == 13);
            else
                previous = differ ? (m == 7 || m == 8) : (m == 2 || m == 3 || m == 12 || m == 13);
            DeinterlaceCopy(x, x.p && previous ? x.p : x.s);
            ++m;
            return true;
        }
        default:
            return false;
    }
}

// Step 10: the picture by its field.
void DeinterlaceByField(const Pass& x, uint32_t h) {
    DEINTERLACE_STATE* st = x.st;
    VIDEO_CONTEXT* video = x.video;
    const bool n1 = st->NoWeave != 0;
    const bool large = video_blit::Width(x.s) > kLargeWidth && video_blit::Height(x.s) > kLargeHeight;
    const uint32_t plain = BLT_FLAG_GENERAL_COPY | (x.s4143 ? h : 0);
    if (h == 0) {
        DeinterlaceCopy(x, x.s, plain);
        return;
    }
    if (!video->IntermediateSurfaces[0] && (!n1 || st->Different)) {
        DeinterlaceCopy(x, x.s, plain);
        return;
    }
    video_blit::VideoBlit b;
    b.source = x.s;
    if (n1) {
        b.flags = h | BLT_FLAG_GENERAL_COPY | BLT_FLAG_BOB;
        Deinterlace(x, b, video->IntermediateSurfaces[0]);
        return;
    }
    b.more[0] = x.p;
    b.more[1] = x.p;
    if (large) {
        b.second = BLT_FLAG2_WEAVE_LARGE;
        b.flags = h | BLT_FLAG_GENERAL_COPY;
        Deinterlace(x, b, video->IntermediateSurfaces[0]);
        return;
    }
    if (st->Cadence != 0) {
        const uint32_t field = st->Different ? (st->Parity == 1 ? BLT_FLAG_EVEN_FIELD : BLT_FLAG_ODD_FIELD) : h;
        b.second = BLT_FLAG2_WEAVE_CADENCE;
        b.flags = field | BLT_FLAG_GENERAL_COPY;
        Deinterlace(x, b, video->IntermediateSurfaces[0]);
        return;
    }
    // The three-field blend: the field bobbed into the first intermediate with advanced de-interlacing forced
    // on for that blit, then the blend of the picture, the previous one and the bobbed one.
    HAL_SURFACE* first = video->IntermediateSurfaces[0];
    HAL_SURFACE* second = video->IntermediateSurfaces[1];
    if (x.hal->Settings) {
        st->SavedAdvancedDeinterlacing = x.hal->Settings[DS_VKTDW_AdvancedDeinterlacing];
        x.hal->Settings[DS_VKTDW_AdvancedDeinterlacing] = 1;
    }
    video_blit::VideoBlit bob;
    bob.source = x.s;
    bob.flags = h | BLT_FLAG_GENERAL_COPY | BLT_FLAG_BOB;
    IntoIntermediate(x, bob, first);
    if (x.hal->Settings)
        x.hal->Settings[DS_VKTDW_AdvancedDeinterlacing] = st->SavedAdvancedDeinterlacing;
    b.flags = h | BLT_FLAG_GENERAL_COPY | BLT_FLAG_THREE_FIELD;
    b.more[2] = first;
    Deinterlace(x, b, second);
}

} // namespace

uint32_t DeinterlaceTiledOffset(uint32_t x, uint32_t y, uint32_t width) {
    const uint32_t xt = x / kTile, xh = (x % kTile) / kBlock, xl = x % kBlock;
    const uint32_t yt = y / kTile, yh = (y % kTile) / kBlock, yl = y % kBlock;
    return xl + kBlock * (yl + kBlock * (xh + 2 * (yh + 4 * (yt * (width / kTile) + xt))));
}

void BuildDeinterlaceStepTables(uint32_t* table1, uint32_t* table2, uint32_t* count1, uint32_t* count2, uint32_t width,
                                uint32_t height) {
    uint32_t n = 0;
    if (width > 1 && height > 1) {
        for (uint32_t x = 1; x < width && n < DEINTERLACE_TABLE_MAX; x = x == 1 ? kStepX : x + kStepX) {
            for (uint32_t y = 1; y < height && n < DEINTERLACE_TABLE_MAX; y = y == 1 ? kStepY : y + kStepY) {
                const uint32_t y1 = (y & 1) ? y : y - 1;
                table1[n] = DeinterlaceTiledOffset(x, y1, width);
                table2[n] = DeinterlaceTiledOffset(x, y1 - 1, width);
                ++n;
            }
        }
    }
    *count1 = n;
    *count2 = n;
}

DEINTERLACE_STATE* DeinterlaceStateOf(HAL_CONTEXT* hal, bool make) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!video)
        return nullptr;
    if (!video->DeinterlaceRecord && make) {
        void* block = nullptr;
        if (AllocTagged(sizeof(DEINTERLACE_STATE), TAG_VIDEO, &block) != HAL_OK || !block)
            return nullptr;
        std::memset(block, 0, sizeof(DEINTERLACE_STATE));
        video->DeinterlaceRecord = block;
    }
    return static_cast<DEINTERLACE_STATE*>(video->DeinterlaceRecord);
}

void DetectFieldCadence(HAL_CONTEXT* hal, uint32_t even, HAL_SURFACE* source, HAL_SURFACE* previous) {
    if (!source || !previous)
        return;
    // Only Tz40 pictures (a marked one is read as YUY2 during the pass).
    if (video_blit::Format(source) != SURFACE_FORMAT_TZ40 &&
        !video_blit::HasStateBits(source, video_blit::kStateDecodeTarget))
        return;
    // 1. Let the GPU finish both pictures.
    for (uint32_t i = 0; i < kSyncRounds; ++i) {
        EmitSync3D(hal, kSyncKind);
        CmdBufKickoff(hal);
    }
    // 2. The state and the sample tables of this size.
    DEINTERLACE_STATE* st = DeinterlaceStateOf(hal, true);
    if (!st)
        return;
    const uint32_t w = video_blit::Width(source), h = video_blit::Height(source);
    if (!st->TablesBuilt || st->TableWidth != w || st->TableHeight != h) {
        BuildDeinterlaceStepTables(st->Table1, st->Table2, &st->Count1, &st->Count2, w, h);
        st->TableWidth = w;
        st->TableHeight = h;
        st->TablesBuilt = 1;
    }
    // 3. A run too long for the recognised cadence loses it.
    if (st->DifferenceRun > kLossRun[std::min<uint32_t>(st->Cadence, std::size(kLossRun) - 1)]) {
        st->Cadence = 0;
        st->History = 0;
    }
    // 4. Compare the pictures on the lines of the field shown.
    if (LockSurfaceAllocation(hal, source, kLockRead) != HAL_OK)
        return;
    if (LockSurfaceAllocation(hal, previous, kLockRead) != HAL_OK) {
        UnlockSurfaceAllocation(hal, source);
        return;
    }
    const bool differ = even
                            ? PicturesDiffer(source, previous, st->Table2, std::min(st->Count2, DEINTERLACE_TABLE_MAX))
                            : PicturesDiffer(source, previous, st->Table1, std::min(st->Count1, DEINTERLACE_TABLE_MAX));
    if (differ)
        ++st->DifferenceRun;
    else
        NoteRepeatedField(st, even); // 5 and 6
    UnlockSurfaceAllocation(hal, previous);
    UnlockSurfaceAllocation(hal, source);
}

uint32_t RunDeinterlacePass(HAL_CONTEXT* hal, DEINTERLACE_REQUEST* q) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!video || !q || !q->Source || !q->Target || !q->SourceRect || !q->TargetRect)
        return VIDEO_BAD_ARGUMENT;
    HAL_SURFACE* s = q->Source;
    DEINTERLACE_STATE* st = DeinterlaceStateOf(hal, true);
    if (!st) {
        // Without the pass's state the picture is copied as it is.
        video_blit::Yuy2View view(s);
        CopyToTarget(hal, q, s);
        return VIDEO_OK;
    }
    Pass x{hal, video, st, q, s, nullptr, video_blit::Format(s) == SURFACE_FORMAT_TZ40};
    // 1. The full rectangles.
    const uint32_t w = video_blit::Width(s), h = video_blit::Height(s);
    st->Full1 = st->Full2 = video_blit::WholeRect(s);
    // 2. The previous source, and the slots ping-pong.
    HAL_SURFACE* p = nullptr;
    if (video->PreviousSources[0] != s) {
        p = video->PreviousSources[0];
        video->PreviousSources[0] = s;
    } else if (video->PreviousSources[1] != s) {
        p = video->PreviousSources[1];
        video->PreviousSources[1] = s;
    }
    x.p = p;
    // 3. Whether the rectangles differ from the whole picture.
    const RECT& sr = *q->SourceRect;
    const RECT& tr = *q->TargetRect;
    const bool same = video_blit::SameRect(sr, st->Full1) && tr.left == 0 && tr.top == 0 && tr.right == sr.right &&
                      tr.bottom == sr.bottom;
    st->Different = same ? 0 : 1;
    // 4. Marked Tz40 pictures are read as YUY2.
    const bool marked = video_blit::HasStateBits(s, video_blit::kStateDecodeTarget);
    video_blit::Yuy2View sView(s), pView(p);
    // 5. No weave, large.
    const uint32_t M = q->Mode;
    const bool fieldShown = (M & (BLT_FLAG_EVEN_FIELD | BLT_FLAG_ODD_FIELD)) != 0;
    st->NoWeave = fieldShown && ((!x.s4143 && !marked) || !p) ? 1 : 0;
    const bool large = w > kLargeWidth && h > kLargeHeight;
    // 6. The field.
    uint32_t field = 0;
    uint32_t* state = video_blit::VideoState(s);
    const bool overlay = (GetSurfaceAttribute(s, video_blit::kAttrKind) & video_blit::kKindOverlay) != 0;
    if (!fieldShown || (s->Flags2 & video_blit::kFlags2MotionCompensated)) {
        if (s->Flags2 & video_blit::kFlags2MotionCompensated)
            video->PreviousSources[0] = video->PreviousSources[1] = nullptr;
    } else if (M & BLT_FLAG_ODD_FIELD) {
        field = BLT_FLAG_ODD_FIELD;
        if (overlay && !(state && (*state & video_blit::kStateEvenShown)))
            st->Parity = 0;
        if (state)
            *state = (*state | video_blit::kStateOddShown) & ~video_blit::kStateEvenShown;
    } else {
        field = BLT_FLAG_EVEN_FIELD;
        if (overlay && !(state && (*state & video_blit::kStateOddShown)))
            st->Parity = 1;
        if (state)
            *state = (*state | video_blit::kStateEvenShown) & ~video_blit::kStateOddShown;
    }
    st->Field = field;
    // 7. The cadence detector, for pictures it can compare.
    if (!large && !st->NoWeave && p && field != 0 && video_blit::Width(p) == w && video_blit::Height(p) == h)
        DetectFieldCadence(hal, field == BLT_FLAG_EVEN_FIELD, s, p);
    else
        ResetDetector(st);
    // 8. Intermediate surfaces of the picture's size when the pass needs them.
    HAL_SURFACE** in = video->IntermediateSurfaces;
    if (!(in[0] && in[1] && video_blit::Width(in[0]) == w && video_blit::Height(in[0]) == h &&
          video_blit::Width(in[1]) == w && video_blit::Height(in[1]) == h))
        FreeVideoIntermediateSurfaces(hal);
    if (st->Different || (field != 0 && !st->NoWeave))
        CreateVideoIntermediateSurfaces(hal, s);
    // 9 and 10.
    if (!(st->Cadence != 0 && PlayCadence(x)))
        DeinterlaceByField(x, field);
    // 11. The formats return when the views end.
    return VIDEO_OK;
}
