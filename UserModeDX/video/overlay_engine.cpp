// The overlay engine: the source and window of a unit (its start address, window, pitch word and scale), the
// unit rectangles, the per-unit step every reprogramming runs, and the entry operations through which the
// device front end creates, moves, flips, refreshes and destroys an overlay.
#include <algorithm>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"

namespace {

// Turns the overlay state kept in the video context into register writes for the two overlay
// units. The entry operations near the end store a new surface, position or colour key in that
// state; OverlayPrepareSource then copies the source into the prepared fields, and RunUnitSteps
// visits the units that serve the device. For each of them it picks the cinematic update, the
// margin path or the plain register slots of the operations table. ProgramOverlaySource computes
// its whole packet before it reserves command space, and updates the shared control word shadow
// after the commit. Preparation has to come before the unit steps, because the rectangles and
// addresses are taken from the prepared fields.
constexpr uint32_t kEngineOverlayUnits = 2;

// One-value register-write command words of the source programming, per unit.
constexpr uint32_t kWindowStartCommand[2] = {DisplayPacketHeader(R_0081F8_OVERLAY0_WINDOW_START, 1),
                                             DisplayPacketHeader(R_00820C_OVERLAY1_WINDOW_START, 1)};
constexpr uint32_t kWindowSizeCommand[2] = {DisplayPacketHeader(R_0081FC_OVERLAY0_WINDOW_SIZE, 1),
                                            DisplayPacketHeader(R_008210_OVERLAY1_WINDOW_SIZE, 1)};
constexpr uint32_t kPitchCommand[2] = {DisplayPacketHeader(R_0081D8_OVERLAY0_PITCH, 1),
                                       DisplayPacketHeader(R_0081CC_OVERLAY1_PITCH, 1)};
constexpr uint32_t kVerticalScaleCommand[2] = {DisplayPacketHeader(R_0081E8_OVERLAY0_VERTICAL_SCALE, 1),
                                               DisplayPacketHeader(R_008204_OVERLAY1_VERTICAL_SCALE, 1)};
constexpr uint32_t kHorizontalScaleCommand[2] = {DisplayPacketHeader(R_0081A0_OVERLAY0_HORIZONTAL_SCALE, 1),
                                                 DisplayPacketHeader(R_0081A4_OVERLAY1_HORIZONTAL_SCALE, 1)};
// Seven registers, each taking a command word and a value word.
constexpr uint32_t kSourceDwords = 14;
// Follows from the packet order in ProgramOverlaySource: control header, control, start header,
// address. Reordering those pairs means changing this index, or the patch entry would point at
// another word.
constexpr uint32_t kStartAddressWord = 3; // the address word's index in the packet

// The control word: the unit's 4-bit source format code.
constexpr uint32_t kFormatShift[2] = {8, 24};
constexpr uint32_t kFormatMask = 0xF;

// Window and scale fields.
constexpr uint32_t kWindowXMask = 0xFFF;
constexpr uint32_t kWindowYMask = 0x7FF;
// Adds 1 to both halves of the window start word, x in the upper half and y in the lower.
constexpr uint32_t kWindowOrigin = 0x10001; // the registers count from 1
// Equal to kWindowYMask, so a clamped height passes the mask unchanged.
constexpr int64_t kHeightLimit = 0x7FF;
constexpr uint32_t kWidePitch = 0x600; // above it the vertical scale carries flagB
constexpr uint32_t kFlagBShift = 18;
constexpr uint32_t kSourceSizeShift = 20;
constexpr uint32_t kStepShift = 16;

// The pitch word.
constexpr uint32_t kPitchLinear16 = 0x80000000;
constexpr uint32_t kPitchLinear32 = 0xC0000000;
// Applied on top of kPitchRowShift, so the row inside the tile ends up at bit 25 of the pitch
// word.
constexpr uint32_t kPitchInTileShift = 13;
constexpr uint32_t kPitchRowShift = 12;
constexpr uint32_t kPitchBankBit = 0x1;
constexpr uint32_t kF4136LowBits = 0x1F;

// Adapter capability bits.
constexpr uint32_t kCapabilityBankSwizzle = 0x2000;             // bit 13: start addresses follow the bank swizzle
constexpr uint32_t kEngineCapabilityAddressInUnits = 0x1000000; // bit 24: start addresses in 16-byte units
constexpr uint32_t kBankFlipLayout0 = 0x2000;

// Surface attributes.
constexpr uint32_t kAttrKind = 1;
constexpr uint32_t kAttrAlignedPitch = 22;
constexpr uint32_t kEngineAttrRotation = 23;
constexpr uint32_t kEngineAttrFormat = 35;
constexpr uint32_t kAttrTilesAcross = 73;
constexpr uint32_t kEngineAttrVideoState = 0x40;
constexpr uint32_t kEngineKindTiled = 0x2;
constexpr uint32_t kKindTurnedView = 0x400;

// The surface's video flag word: written since creation (bits 0 and 1), and the bits the unlock refresh sets
// and clears.
constexpr uint32_t kWrittenBits = 0x3;
constexpr uint32_t kRefreshSetBits = 0x11;
constexpr uint32_t kRefreshClearBits = 0x13;
constexpr uint32_t kRefreshDoneBit = 0x4;

// The capability block: byte 100 bit 0x10 (word 25, bit 4) says there is no narrow-source margin path.
constexpr uint32_t kEngineNoMarginPath = 0x10;

// Folds every non-zero unit onto 1, which keeps the two-entry command tables in range for any
// request.
uint32_t EngineUnitIndex(uint32_t unit) {
    return unit == 0 ? 0 : 1;
}

// A view index outside the table falls back to source 0.
uint32_t EngineSourceIndex(const HAL_CONTEXT* hal) {
    return hal->ViewIndex < HW_VIEW_COUNT ? hal->ViewIndex : 0;
}

uint32_t BitsPerPixel(uint32_t format) {
    return (format >> 8) & 0xFF;
}

// Gives the 4-bit code for the unit's field in the control word. There is no error answer: a
// format not listed is programmed as YUV 4:2:2.
uint32_t OverlayFormatCode(uint32_t format) {
    switch (format) {
        case SURFACE_FORMAT_A1R5G5B5:
        case SURFACE_FORMAT_X1R5G5B5:
            return 3;
        case SURFACE_FORMAT_R5G6B5:
            return 5;
        case SURFACE_FORMAT_A8R8G8B8:
        case SURFACE_FORMAT_X8R8G8B8:
            return 7;
        case SURFACE_FORMAT_F4136:
            return 9;
        default:
            return 1; // YUV 4:2:2
    }
}

// The tile-format record of the device's display source: the GPU's tile table unless the source has its own.
const uint32_t* TileFormat(const HW_GPU_INFO* gpu, uint32_t source) {
    const uint32_t* own = gpu->OverlaySource[source].TileFormat;
    return own ? own : gpu->TileTable;
}

// The start offset of texel (x, y), in the rotated view of S for quarter turns.
uint32_t StartOffset(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t rotation, uint32_t x, uint32_t y,
                     uint32_t* tilesAcross) {
    // 16 and 19 are the quarter turns. The half turn, 3, keeps width and height as they are and
    // needs no exchange.
    const bool quarter = rotation == 16 || rotation == 19;
    SURFACE_LEVEL_LAYOUT* layout = s->LevelLayout;
    // The level layout keeps the turned view's pitch, aligned width, aligned height, aligned pitch and tile
    // counts in this order.
    auto exchange = [&] {
        std::swap(s->Width, s->Height);
        uint32_t* const own[] = {&s->Pitch,        &s->AlignedWidth, &s->AlignedHeight,
                                 &s->AlignedPitch, &s->TilesAcross,  &s->TilesDown};
        // The two arrays pair up by index, not by field name: s->AlignedHeight, for example,
        // trades places with layout->TurnedTilesAcross. Changing the order of one array means
        // changing the other.
        uint32_t* const turned[] = {&layout->TurnedPitch,     &layout->AlignedWidth,        &layout->TurnedTilesAcross,
                                    &layout->TurnedTilesDown, &layout->TurnedAlignedHeight, &layout->Reserved5};
        for (uint32_t i = 0; i < 6; ++i)
            std::swap(*own[i], *turned[i]);
    };
    // The surface itself is switched to its turned view for the duration of the layout call.
    // Without a level layout there is nothing to exchange, and the offset comes from the surface
    // as it stands.
    if (quarter && layout) {
        exchange();
        s->KindFlags |= kKindTurnedView;
    }
    // Both the offset and the tile count have to be read while the turned values are in place.
    const uint32_t offset = ComputeSurfaceLayout(hal, s, x, y, 0);
    *tilesAcross = GetSurfaceAttribute(s, kAttrTilesAcross);
    if (quarter && layout) {
        // The exchange is made of swaps, so running it a second time restores the surface. A
        // return added between the two calls would leave the surface turned.
        exchange();
        s->KindFlags &= ~kKindTurnedView;
    }
    return offset;
}

// The view size of S for the source rectangle check: exchanged for quarter turns.
void ViewSize(const HAL_SURFACE* s, uint32_t rotation, int64_t* width, int64_t* height) {
    const bool quarter = rotation == 16 || rotation == 19;
    *width = quarter ? s->Height : s->Width;
    *height = quarter ? s->Width : s->Height;
}

// Empty rectangles pass, since equal edges are not inverted; ProgramOverlaySource raises an empty
// window to one pixel instead.
bool RectInverted(const OVERLAY_RECT& r) {
    return r.Right < r.Left || r.Bottom < r.Top;
}

} // namespace

// Validates the request, works out all seven register values, then reserves, fills and commits one
// packet. Every failure return comes before the shadow and the mixer's start offset are touched,
// so both keep describing the last packet committed. A missing video context is accepted and only
// skips the mixer record.
uint32_t ProgramOverlaySource(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const OVERLAY_SOURCE_REQUEST*>(request);
    HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!r || !gpu || !r->Surface)
        return VIDEO_BAD_ARGUMENT;
    HAL_SURFACE* s = r->Surface;
    const uint32_t u = EngineUnitIndex(r->Unit);
    const uint32_t addressWord = GetSurfaceAttribute(s, SURFACE_ATTR_ADDRESS);
    const uint32_t format = GetSurfaceAttribute(s, kEngineAttrFormat);
    const uint32_t rotation = GetSurfaceAttribute(s, kEngineAttrRotation);
    const uint32_t bpp = BitsPerPixel(format);

    // Rectangles from the application: a source outside the surface or an inverted window would wrap the
    // register fields, so nothing is written for them.
    const OVERLAY_RECT& src = r->Source;
    const OVERLAY_RECT& win = r->Window;
    int64_t viewWidth = 0, viewHeight = 0;
    // A 720 by 480 surface shown with a quarter turn is checked against 480 by 720, because the
    // source rectangle is given in the turned view.
    ViewSize(s, rotation, &viewWidth, &viewHeight);
    if (RectInverted(src) || src.Left < 0 || src.Top < 0 || src.Right > viewWidth || src.Bottom > viewHeight ||
        RectInverted(win))
        return VIDEO_BAD_ARGUMENT;

    // In spite of its name, this receives the tiles-across count from StartOffset; the bank test
    // below uses it to find the length of one row of tiles.
    uint32_t rows = 0;
    uint32_t offset =
        StartOffset(hal, s, rotation, static_cast<uint32_t>(src.Left), static_cast<uint32_t>(src.Top), &rows);
    const uint32_t pitch = GetSurfaceAttribute(s, kAttrAlignedPitch);
    // The start is cut to a 16-byte boundary: base 0x100000 with offset 0x2C gives 0x100020.
    uint32_t address = (addressWord + offset) & ~0xFu;
    const uint32_t srcW = static_cast<uint32_t>(src.Right - src.Left);
    const uint32_t srcH = static_cast<uint32_t>(src.Bottom - src.Top);
    // At least 1, because both sizes are divisors in the scale words.
    uint32_t dstW = static_cast<uint32_t>(std::max<int64_t>(int64_t{win.Right} - win.Left, 1));
    // A window 3000 lines high is programmed as 2047, and the vertical step is computed from the
    // limited height too.
    uint32_t dstH = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{win.Bottom} - win.Top, 1, kHeightLimit));
    dstW = std::min<uint32_t>(dstW, 0xFFFFFFF); // keeps (srcW << 16) / dstW meaningful for any window
    const uint32_t flagB = pitch > kWidePitch ? 1 : 0;

    // Pitch word, and the position of the start inside its tile.
    uint32_t scaleW = srcW;
    uint32_t pitchWord = 0;
    const uint32_t* tiles = TileFormat(gpu, EngineSourceIndex(hal));
    // A tile size of 0 turns off both the tile step and the bank step, which also keeps it from
    // being used as a divisor.
    const uint32_t tileSize = tiles[HW_TILE_BYTES];
    if (format == SURFACE_FORMAT_F4136) {
        // The pitch stays in bytes here, with its low five bits repeated from bit 16 up: 0x610
        // becomes 0x100610. This format takes neither the tile step nor the bank step.
        pitchWord = pitch | (pitch & kF4136LowBits) << 16;
    } else {
        // Other formats give the pitch in 4-byte units: 0x800 at 32 bits per pixel becomes
        // 0xC0000200.
        pitchWord = pitch >> 2 | (bpp == 32 ? kPitchLinear32 : kPitchLinear16);
        const uint32_t byteClass = bpp / 8;
        // The tile tables are indexed by bytes per pixel. A class beyond the table reads as 0,
        // which skips the tile step instead of reading past the end.
        const uint32_t rowBytes = byteClass < HW_TILE_BYTES_PER_PIXEL_MAX ? tiles[HW_TILE_WIDTH_BYTES + byteClass] : 0;
        const uint32_t th = byteClass < HW_TILE_BYTES_PER_PIXEL_MAX ? tiles[HW_TILE_ROWS + byteClass] : 0;
        // Tile width in pixels: 64 bytes per row at 32 bits per pixel make 16.
        const uint32_t tw = bpp ? rowBytes * 8 / bpp : 0;
        // Needed when the start lies inside a tile: the address then goes back to the tile's
        // beginning, and the pitch word carries the position within it.
        if (tileSize && address % tileSize != 0 && tw && th) {
            const uint32_t rx = static_cast<uint32_t>(src.Left) % tw;
            const uint32_t ry = static_cast<uint32_t>(src.Top) % th;
            // The column is split into whole groups of eight pixels and a remainder counted in
            // bits. With 32 bits per pixel, rx 11 and ry 2: 3 * 32 = 0x60, 8 << 6 = 0x200, 2 << 12
            // = 0x2000, together 0x2260, and shifted by 13 that is 0x44C0000.
            pitchWord |= ((((rx & 7) * bpp | (rx & ~7u) << 6) & ~7u) | ry << kPitchRowShift) << kPitchInTileShift;
            // The fetch begins on the eight-pixel boundary, so the extra pixels count as source:
            // 320 wide with rx 11 gives 323.
            scaleW = srcW + (rx & 7);
            address -= address % tileSize;
        }
        // Bank adjustment: on an odd row of tiles the bank swizzle moves the start by one tile column. Only the
        // layout 0 test is known; other layouts are left unadjusted.
        if ((VideoCapabilityWord(hal) & kCapabilityBankSwizzle) && gpu->BankSwizzle != 0 && gpu->BankMode == 0 &&
            tileSize && rows) {
            // The test holds when the tile count is a multiple of four and the start falls in an
            // odd row of tiles. With 8 tiles of 2048 bytes a row takes 16384 bytes, so offset
            // 20000 lies in row 1 and is adjusted.
            const uint32_t test = rows / 2;
            if (rows % 2 == 0 && test % 2 == 0 && (offset / (tileSize * rows)) % 2 == 1) {
                pitchWord |= kPitchBankBit;
                // Flips bit 13, so 0x4E20 becomes 0x6E20. The changed offset is also the one given
                // to the allocation reference and the mixer record.
                offset ^= kBankFlipLayout0;
                address = (offset + addressWord) & ~0xFu;
            }
        }
    }
    // Comes after the tile and bank steps because those work in bytes.
    if (VideoCapabilityWord(hal) & kEngineCapabilityAddressInUnits)
        address >>= 4;
    // One control word holds the format codes of both units, so this unit's four bits are replaced
    // in the shadow copy and the rest is kept. Building the word from zero would wipe the other
    // unit's format.
    const uint32_t control = (gpu->OverlayControlShadow & ~(kFormatMask << kFormatShift[u])) | OverlayFormatCode(format)
                                                                                                   << kFormatShift[u];
    // Left 100 and top 50 pack to 0x640032, and the origin makes it 0x650033.
    const uint32_t windowStart =
        ((static_cast<uint32_t>(win.Left) & kWindowXMask) << 16 | (static_cast<uint32_t>(win.Top) & kWindowYMask)) +
        kWindowOrigin;
    const uint32_t windowSize = (dstW & kWindowXMask) << 16 | (dstH & kWindowYMask);
    // Source height in the top twelve bits, and below it the source lines per window line in
    // 1/65536, plus one. 480 lines shown on 960 give 0x1E000000 | 0x8001. The shift is done in 64
    // bits so that a large height cannot overflow before the division.
    const uint32_t vertical = srcH << kSourceSizeShift | flagB << kFlagBShift |
                              static_cast<uint32_t>((uint64_t{srcH} << kStepShift) / dstH + 1);
    // The size field takes the widened scaleW, but the step is srcW over dstW, so the extra pixels
    // do not change the magnification.
    const uint32_t horizontal =
        scaleW << kSourceSizeShift | static_cast<uint32_t>((uint64_t{srcW} << kStepShift) / dstW + 1);

    // Reserved only now, so that no earlier return can leave an open reservation behind.
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST reserve{kSourceDwords, CMDBUF_CLASS_REGISTERS, &at, 0};
    if (CmdBufReserve(hal, &reserve) != HAL_OK || !at)
        return VIDEO_NO_MEMORY; // nothing written; shadow and start offset kept
    const uint32_t words[kSourceDwords] = {
        OVERLAY_CONTROL_HEADER,     control,     OVERLAY_START_HEADER[u],  address,
        kWindowStartCommand[u],     windowStart, kWindowSizeCommand[u],    windowSize,
        kPitchCommand[u],           pitchWord,   kVerticalScaleCommand[u], vertical,
        kHorizontalScaleCommand[u], horizontal};
    std::copy(std::begin(words), std::end(words), at);
    // Ties the address word in the packet to the surface. It records the byte offset inside the
    // surface, not the finished address, and a patch class that belongs to the unit.
    CMDBUF_ALLOCATION_REQUEST reference{};
    reference.Surface = s;
    reference.AllocationOffset = offset;
    reference.DriverId = OVERLAY_START_PATCH_CLASS[u];
    reference.Packet = at;
    reference.PatchWord = &at[kStartAddressWord];
    if (CmdBufAddAllocation(hal, &reference) == CMDBUF_NO_INDEX) {
        // An address word without its patch entry must not go out.
        const uint32_t none = 0;
        // Committing zero words closes the reservation without sending the packet already copied
        // into it.
        CmdBufCommit(hal, &none);
        return VIDEO_NO_MEMORY;
    }
    const uint32_t n = kSourceDwords;
    CmdBufCommit(hal, &n);
    // Updated only after the commit; the next call, for either unit, builds its control word on
    // this value.
    gpu->OverlayControlShadow = control;
    if (video && video->MixerState)
        video->MixerState->UnitStartOffset[u] = offset;
    return VIDEO_OK;
}

// Derives a unit's window from the destination rectangle, turned to match the prepared surface's
// rotation, and takes the prepared rectangle as its source. OverlayPrepareSource must have run for
// the current surface first, or the old rotation and source are used. A bad unit or missing
// context leaves the stored rectangles alone.
uint32_t ComputeOverlayRects(HAL_CONTEXT* hal, uint32_t unit) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    const HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    if (!video || !gpu || unit >= kEngineOverlayUnits)
        return VIDEO_BAD_ARGUMENT;
    OVERLAY_STATE& state = video->Overlay;
    // With two display paths active, the first mode record gives the size for either view.
    const uint32_t source = gpu->Mode[0].HasMode == HW_DISPLAY_MODE_TWO_PATHS ? 0 : EngineSourceIndex(hal);
    const int32_t pw = static_cast<int32_t>(gpu->Mode[source].Width);
    const int32_t ph = static_cast<int32_t>(gpu->Mode[source].Height);
    const OVERLAY_RECT& d = state.DestinationRect;
    OVERLAY_RECT window = d;
    // For a 1024 by 768 mode and destination (100, 50, 300, 200): rotation 3 gives (724, 568, 924,
    // 718), 16 gives (568, 100, 718, 300) and 19 gives (50, 724, 200, 924). The quarter turns
    // exchange the window's width and height. With no prepared surface the rectangle is used
    // unturned.
    switch (state.PreparedSurface ? GetSurfaceAttribute(state.PreparedSurface, kEngineAttrRotation) : 0) {
        case 3:
            window = {pw - d.Right, ph - d.Bottom, pw - d.Left, ph - d.Top};
            break;
        case 16:
            window = {ph - d.Bottom, d.Left, ph - d.Top, d.Right};
            break;
        case 19:
            window = {d.Top, pw - d.Right, d.Bottom, pw - d.Left};
            break;
        default:
            break;
    }
    state.Unit[unit].Window = window;
    state.Unit[unit].Source = state.PreparedRect;
    return VIDEO_OK;
}

// ---- forwarders

namespace {

const VIDEO_OPS* Ops(HAL_CONTEXT* hal) {
    return hal && hal->VideoContext ? hal->VideoContext->Ops : nullptr;
}

} // namespace

// Copies the current source rectangle and surface into the prepared pair, then hands the whole
// state to the prepare slot. If the slot is missing, nothing is copied and the previous pair
// stays. The entry operations below do not look at the answer.
uint32_t OverlayPrepareSource(HAL_CONTEXT* hal) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    const VIDEO_OPS* ops = Ops(hal);
    if (!video || !ops || !ops->pfnPrepareOverlaySource)
        return VIDEO_BAD_ARGUMENT;
    video->Overlay.PreparedRect = video->Overlay.SourceRect;
    video->Overlay.PreparedSurface = video->Overlay.OverlaySurface;
    return ops->pfnPrepareOverlaySource(hal, &video->Overlay);
}

// Runs colour matrix, colour key and source slots in that order for one unit. A failure does not
// stop the later slots; the first non-zero answer is the one returned, and an absent slot is
// skipped without counting as an error.
uint32_t OverlayProgramSource(HAL_CONTEXT* hal, OVERLAY_SOURCE_REQUEST* request) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    const VIDEO_OPS* ops = Ops(hal);
    if (!video || !ops || !request)
        return VIDEO_BAD_ARGUMENT;
    uint32_t result = VIDEO_OK;
    auto keep = [&result](uint32_t answer) {
        if (result == VIDEO_OK)
            result = answer;
    };
    OVERLAY_UNIT_REQUEST matrix{request->Unit, request->Surface};
    if (ops->pfnSetOverlayColorControls)
        keep(ops->pfnSetOverlayColorControls(hal, &matrix));
    const OVERLAY_STATE& state = video->Overlay;
    // The key comes from the state, so a key set earlier through SetOverlayColorKey is written
    // again with each full programming.
    OVERLAY_KEY_REQUEST key{request->Unit, state.KeyLow, state.KeyHigh, state.KeyMode};
    if (ops->pfnProgramOverlayColorKey)
        keep(ops->pfnProgramOverlayColorKey(hal, &key));
    if (ops->pfnProgramOverlaySource)
        keep(ops->pfnProgramOverlaySource(hal, request));
    return result;
}

uint32_t OverlaySetOutputMode(HAL_CONTEXT* hal, uint32_t unit) {
    const VIDEO_OPS* ops = Ops(hal);
    if (!ops || !ops->pfnSetOverlayOutputMode)
        return VIDEO_BAD_ARGUMENT;
    return ops->pfnSetOverlayOutputMode(hal, unit);
}

uint32_t OverlayQueryUnit(HAL_CONTEXT* hal, OVERLAY_UNIT_QUERY* query) {
    const VIDEO_OPS* ops = Ops(hal);
    if (!query)
        return VIDEO_BAD_ARGUMENT;
    // Cleared before the table is checked, so a caller that ignores the result, as AskUnit does,
    // reads a missing slot as "no".
    query->Answer = 0;
    if (!ops || !ops->pfnQueryOverlayUnit)
        return VIDEO_BAD_ARGUMENT;
    return ops->pfnQueryOverlayUnit(hal, query);
}

namespace {

constexpr uint32_t kDirectWords = 8;
constexpr uint32_t kEngineDirectKind = 1;
constexpr uint32_t kDirectLast = 7;
constexpr uint32_t kViaOwnerCopyBack = 0;
constexpr uint32_t kViaOwnerStore = 1;

} // namespace

// Runs the direct register slot on the owner context's stored request, with the owner made current
// for the call. Word 1 of the eight-word request selects the direction: 0 hands the owner's words
// back to the caller, 1 stores two of the caller's words in the owner. Either way the slot then
// runs on the owner's words, and any other value is refused before the context is switched.
uint32_t OverlaySetRegistersViaOwner(HAL_CONTEXT* hal, uint32_t* request) {
    VIDEO_CONTEXT* current = hal ? hal->VideoContext : nullptr;
    if (!current || !request)
        return VIDEO_BAD_ARGUMENT;
    VIDEO_CONTEXT* owner = current->Owner;
    if (!owner)
        return VIDEO_BAD_ARGUMENT;
    uint32_t* words = owner->Overlay.DirectRequest;
    switch (request[kEngineDirectKind]) {
        case kViaOwnerCopyBack:
            // Copied before the slot runs, so the caller receives the words as they were stored at
            // entry.
            std::copy(words, words + kDirectWords, request);
            break;
        case kViaOwnerStore:
            words[OVERLAY_DIRECT_ENABLE] = request[OVERLAY_DIRECT_ENABLE];
            words[kDirectLast] = request[kDirectLast];
            break;
        default:
            return VIDEO_BAD_ARGUMENT;
    }
    SetVideoContext(hal, owner);
    const VIDEO_OPS* ops = owner->Ops;
    const uint32_t result =
        ops && ops->pfnSetOverlayRegistersDirect ? ops->pfnSetOverlayRegistersDirect(hal, words) : VIDEO_OK;
    // The caller's context must be put back on every way out that follows the switch.
    SetVideoContext(hal, current);
    return result;
}

// ---- the per-unit step and the entry operations

namespace {

// Program rewrites everything about a unit. Flip and Refresh change only the start address unless
// programming was deferred. Refresh differs from Flip in the cinematic case, where it ignores the
// clone and passes no field bits.
enum class UnitStep { Program, Flip, Refresh };

bool AskUnit(HAL_CONTEXT* hal, uint32_t kind, uint32_t unit) {
    OVERLAY_UNIT_QUERY query{kind, unit, 0};
    OverlayQueryUnit(hal, &query);
    return query.Answer != 0;
}

// Without a settings block each setting reads as 0, which leaves the cinematic mode off.
uint32_t OverlaySetting(const HAL_CONTEXT* hal, uint32_t index) {
    return hal->Settings ? hal->Settings[index] : 0;
}

uint32_t* SurfaceVideoFlags(HAL_SURFACE* surface) {
    return surface ? static_cast<uint32_t*>(GetSurfaceAttributePtr(surface, kEngineAttrVideoState)) : nullptr;
}

// The cinematic update answers 0 at once for a null surface and for the kinds that carry no picture for it
// (0, 5, 6 and 8 to 12); the hide and destroy requests are such kinds, so they cost no call.
uint32_t CallCinematicUpdate(HAL_CONTEXT* hal, CINEMATIC_UPDATE_REQUEST* request) {
    switch (request->Kind) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 7:
            return request->Surface ? UpdateCinematicOverlay(hal, request) : VIDEO_OK;
        default:
            return VIDEO_OK;
    }
}

// When there is no capability block, the margin path is taken to exist.
bool EngineHasMarginPath(const HAL_CONTEXT* hal) {
    return !(hal->EngineLimits && (hal->EngineLimits[HW_LIMIT_CAPS] & kEngineNoMarginPath));
}

// Runs the step for unit 0 and then unit 1; the first non-zero answer of a register slot.
uint32_t RunUnitSteps(HAL_CONTEXT* hal, UnitStep step) {
    // Not checked here: callers must have made sure that a video context is current.
    VIDEO_CONTEXT* video = hal->VideoContext;
    OVERLAY_STATE& state = video->Overlay;
    // A deferred overlay has never had its window and scale written, so even a flip or refresh has
    // to do the full programming.
    const bool deferred = state.Deferred != 0;
    const bool full = step == UnitStep::Program || deferred;
    uint32_t result = VIDEO_OK;
    for (uint32_t unit = 0; unit < kEngineOverlayUnits; ++unit) {
        if (!AskUnit(hal, OVERLAY_QUERY_SERVES, unit))
            continue;
        // Must precede the narrow query below, since QueryOverlayUnit measures the unit's stored
        // source rectangle. An address-only step relies on the rectangles from the last full one.
        if (full)
            ComputeOverlayRects(hal, unit);
        if (OverlaySetting(hal, DS_VKTDW_CinematicMode) != 0 && AskUnit(hal, OVERLAY_QUERY_CINEMATIC, unit)) {
            CINEMATIC_UPDATE_REQUEST cinematic{};
            cinematic.Unit = unit;
            cinematic.Kind = full ? CINEMATIC_KIND_PROGRAM : CINEMATIC_KIND_FLIP;
            // The clone, where there is one, stands in for the shown surface on a program or flip,
            // and its field bits then stay 0.
            HAL_SURFACE* clone = step == UnitStep::Refresh ? nullptr : video->OverlayClone;
            if (clone) {
                // UpdateCinematicOverlay gives the surfaces it creates the owner of its source, so
                // the clone must carry the real surface's owner.
                clone->OwnerId = GetSurfaceOwner(state.OverlaySurface);
                cinematic.Surface = clone;
            } else {
                cinematic.Surface = state.OverlaySurface;
                cinematic.FieldBits =
                    step == UnitStep::Flip ? state.Flags & (OVERLAY_FLAG_EVEN_FIELD | OVERLAY_FLAG_ODD_FIELD) : 0;
            }
            cinematic.X0 = state.SourceRect.Left;
            cinematic.Y0 = state.SourceRect.Top;
            cinematic.Width = state.SourceRect.Right;
            cinematic.Height = state.SourceRect.Bottom;
            // An OK answer ends the work for this unit, even if the update found nothing to do.
            // The failure it can report is lack of memory for its intermediates.
            if (CallCinematicUpdate(hal, &cinematic) == VIDEO_OK)
                continue;
            // The write needs no null check, because the setting was just read as non-zero. It
            // also turns the mode off for the next unit and for later calls.
            hal->Settings[DS_VKTDW_CinematicMode] = 0; // in memory only; the unit is programmed the normal way
        }
        if (EngineHasMarginPath(hal) && AskUnit(hal, OVERLAY_QUERY_NARROW, unit)) {
            // The second word is 0 for full programming and 1 when only the address changes. The
            // slot's answer is not kept.
            OVERLAY_MARGIN_REQUEST margin{unit, full ? 0u : 1u};
            if (video->Ops && video->Ops->pfnUpdateOverlayUnit)
                video->Ops->pfnUpdateOverlayUnit(hal, &margin);
            continue;
        }
        uint32_t answer = VIDEO_OK;
        if (full) {
            OVERLAY_SOURCE_REQUEST program{unit, state.PreparedSurface, state.Unit[unit].Source,
                                           state.Unit[unit].Window};
            answer = OverlayProgramSource(hal, &program);
        } else if (video->Ops && video->Ops->pfnProgramOverlayFlipAddress) {
            // Only the start address moves; window, scale, key and colour matrix stay as last
            // programmed.
            OVERLAY_FLIP_ADDRESS_REQUEST flip{0, state.PreparedSurface, {}, unit};
            answer = video->Ops->pfnProgramOverlayFlipAddress(hal, &flip);
        }
        if (result == VIDEO_OK)
            result = answer;
    }
    return result;
}

} // namespace

// First programming of an overlay, reached from a context whose Owner holds the overlay state. If
// the surface has been written, it prepares and programs the units with the owner made current;
// otherwise it marks the overlay deferred and reports success.
uint32_t UpdateOverlayFromSurface(HAL_CONTEXT* hal, void* request) {
    (void)request;
    VIDEO_CONTEXT* current = hal ? hal->VideoContext : nullptr;
    if (!current || !current->Owner)
        return VIDEO_OK; // no owner: nothing to update
    VIDEO_CONTEXT* owner = current->Owner;
    OVERLAY_STATE& state = owner->Overlay;
    if (!state.OverlaySurface)
        return VIDEO_OK;
    const uint32_t* flags = SurfaceVideoFlags(state.OverlaySurface);
    // Once set, Deferred also holds back further calls here; a flip or the destruction of the
    // overlay clears it.
    if (!flags || !(*flags & kWrittenBits) || state.Deferred) {
        // Nothing written into the surface yet: the next refresh after an unlock or the next flip programs it.
        state.Deferred = 1;
        return VIDEO_OK;
    }
    // RunUnitSteps and the slots work on the current context, so the owner has to be current until
    // they are done.
    SetVideoContext(hal, owner);
    OverlayPrepareSource(hal);
    const uint32_t result = RunUnitSteps(hal, UnitStep::Program);
    SetVideoContext(hal, current);
    CmdBufKickoff(hal);
    return result;
}

// Moves the overlay to a new corner at unchanged size, optionally taking over another surface, and
// reprograms the units in full. A null surface in the request keeps the current one.
uint32_t UpdateOverlayUnits(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const OVERLAY_MOVE_REQUEST*>(request);
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!r || !video)
        return VIDEO_BAD_ARGUMENT;
    OVERLAY_STATE& state = video->Overlay;
    OVERLAY_RECT& d = state.DestinationRect;
    const int64_t w = int64_t{d.Right} - d.Left;
    const int64_t h = int64_t{d.Bottom} - d.Top;
    // A destination of (10, 10, 330, 250) moved to (100, 50) becomes (100, 50, 420, 290).
    d = {r->X, r->Y, static_cast<int32_t>(r->X + w), static_cast<int32_t>(r->Y + h)};
    if (r->Surface && r->Surface != state.OverlaySurface) {
        state.OverlaySurface = r->Surface;
        OverlayPrepareSource(hal); // the prepared surface and rectangle follow the new surface
    }
    // The new position is kept even without a surface, ready for the next programming.
    if (!state.OverlaySurface)
        return VIDEO_OK;
    return RunUnitSteps(hal, UnitStep::Program);
}

// Shows another surface, optionally just one of its fields, normally by changing the start address
// alone. A null new surface is still stored before the call fails, so later moves find nothing to
// program.
uint32_t FlipOverlayUnits(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const OVERLAY_FLIP_REQUEST*>(request);
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!r || !video)
        return VIDEO_BAD_ARGUMENT;
    OVERLAY_STATE& state = video->Overlay;
    state.OverlaySurface = r->New;
    // Both field bits go first, so a flip without a field request does not inherit the previous
    // one and the two are never set together.
    state.Flags &= ~(OVERLAY_FLAG_EVEN_FIELD | OVERLAY_FLAG_ODD_FIELD);
    if (r->FieldFlags == OVERLAY_FLIP_EVEN_FIELD)
        state.Flags |= OVERLAY_FLAG_EVEN_FIELD;
    else if (r->FieldFlags == OVERLAY_FLIP_ODD_FIELD)
        state.Flags |= OVERLAY_FLAG_ODD_FIELD;
    if (!r->New)
        return VIDEO_BAD_ARGUMENT;
    OverlayPrepareSource(hal);
    const uint32_t result = RunUnitSteps(hal, UnitStep::Flip);
    // Cleared only after the steps, which read it to decide on full programming.
    state.Deferred = 0;
    // A lock view still open on the shown surface is refreshed later; a tiled one gives its shadow back.
    HAL_SURFACE* shown = HalSurfaceCompanion(r->New);
    if (!shown)
        shown = r->New;
    if (HalSurfaceLockCount(shown) != 0) {
        SetHalSurfacePendingLock(shown, 1);
        if (GetSurfaceAttribute(shown, kAttrKind) & kEngineKindTiled)
            ReleaseLockShadow(hal, shown);
    }
    return result;
}

// Gives up one overlay of the display source, and shuts the units down when the last one goes. The
// count it lowers is the one LoadOverlayColorControls raises.
uint32_t DestroyOverlayUnit(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const OVERLAY_SURFACE_REQUEST*>(request);
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    if (!video || !gpu)
        return VIDEO_BAD_ARGUMENT;
    HW_OVERLAY_SOURCE& record = gpu->OverlaySource[EngineSourceIndex(hal)];
    // Stops at 0 instead of wrapping; a call with the count already 0 still performs the shutdown.
    if (record.OverlayCount != 0)
        --record.OverlayCount;
    if (record.OverlayCount != 0)
        return VIDEO_OK; // another overlay of the source still shows
    record.OverlayActive = 0;
    record.OverlayRotation = 0;
    // LoadOverlayColorControls takes a new owner only while this is 0, so a leftover value would
    // stick to the next overlay.
    record.OverlayOwner = 0;
    uint32_t result = VIDEO_OK;
    for (uint32_t unit = 0; unit < kEngineOverlayUnits; ++unit) {
        CINEMATIC_UPDATE_REQUEST off{};
        off.Unit = unit;
        off.Kind = CINEMATIC_KIND_NONE;
        CallCinematicUpdate(hal, &off);
        if (!AskUnit(hal, OVERLAY_QUERY_SERVES, unit))
            continue;
        // The answer of the last serving unit is returned, unlike the other operations, which keep
        // the first failure.
        if (video->Ops && video->Ops->pfnSetOverlayOutputModeByRecord)
            result = video->Ops->pfnSetOverlayOutputModeByRecord(hal, unit);
    }
    (void)r;
    // Done after the loop, so the slots still see the old state. It also forgets the colour key
    // and the deferred mark.
    video->Overlay = OVERLAY_STATE{};
    return result;
}

// Stores the key before touching the hardware, so it survives even when no unit serves the device
// now and is used at the next full programming. The caller's Unit field is overwritten with each
// unit served.
uint32_t SetOverlayColorKey(HAL_CONTEXT* hal, void* request) {
    auto* r = static_cast<OVERLAY_KEY_REQUEST*>(request);
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!r || !video)
        return VIDEO_BAD_ARGUMENT;
    OVERLAY_STATE& state = video->Overlay;
    state.KeyLow = r->KeyLow;
    state.KeyHigh = r->KeyHigh;
    state.KeyMode = r->KeyMode;
    uint32_t result = VIDEO_OK;
    for (uint32_t unit = 0; unit < kEngineOverlayUnits; ++unit) {
        if (!AskUnit(hal, OVERLAY_QUERY_SERVES, unit))
            continue;
        r->Unit = unit;
        if (video->Ops && video->Ops->pfnProgramOverlayColorKey) {
            const uint32_t answer = video->Ops->pfnProgramOverlayColorKey(hal, r);
            if (result == VIDEO_OK)
                result = answer;
        }
    }
    return result;
}

// Marks a surface as written after an unlock and, if it is the one being shown, brings the units
// up to date. The first word of the request is the surface pointer; missing data is answered with
// success.
uint32_t RefreshOverlayAfterUnlock(HAL_CONTEXT* hal, void* request) {
    const auto* words = static_cast<const uintptr_t*>(request);
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    if (!words || !gpu)
        return VIDEO_OK;
    auto* surface = reinterpret_cast<HAL_SURFACE*>(words[0]);
    if (!surface)
        return VIDEO_OK;
    gpu->VideoFlags |= HW_VIDEO_FLAG_OVERLAYS_PENDING;
    if (video && video->Ops && video->Ops->pfnNop7)
        video->Ops->pfnNop7(hal, nullptr);
    const uint32_t format = GetSurfaceAttribute(surface, kEngineAttrFormat);
    const bool planar = format == SURFACE_FORMAT_TZ40 || format == SURFACE_FORMAT_NV12;
    // Packed formats set bits 0 and 4, planar ones clear bits 0, 1 and 4, and bit 2 is cleared for
    // both: 0x04 becomes 0x11 for YUY2, while 0x17 becomes 0 for NV12. Bit 0 is what lets
    // UpdateOverlayFromSurface program the surface instead of deferring.
    if (uint32_t* flags = SurfaceVideoFlags(surface)) {
        *flags = planar ? *flags & ~kRefreshClearBits : *flags | kRefreshSetBits;
        *flags &= ~kRefreshDoneBit;
    }
    if (!video || surface != video->Overlay.OverlaySurface || planar)
        return VIDEO_OK;
    OverlayPrepareSource(hal);
    // Writes only the start address, unless the overlay was deferred; then this is its first full
    // programming.
    return RunUnitSteps(hal, UnitStep::Refresh);
}

// Passes the request to the cinematic update once per unit, and does nothing while the cinematic
// mode is off. A request of kind CINEMATIC_KIND_NONE skips the unit query; the others go only to
// units that can show the cinematic picture.
uint32_t HideOverlays(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const CINEMATIC_UPDATE_REQUEST*>(request);
    if (!hal || !r || OverlaySetting(hal, DS_VKTDW_CinematicMode) == 0)
        return VIDEO_OK;
    for (uint32_t unit = 0; unit < kEngineOverlayUnits; ++unit) {
        if (r->Kind != CINEMATIC_KIND_NONE && !AskUnit(hal, OVERLAY_QUERY_CINEMATIC, unit))
            continue;
        // Works on a copy, so the caller's Unit field stays as it was.
        CINEMATIC_UPDATE_REQUEST hide = *r;
        hide.Unit = unit;
        const uint32_t answer = CallCinematicUpdate(hal, &hide);
        if (answer != VIDEO_OK) {
            // A failure switches the mode off in memory and ends the loop, so a remaining unit is
            // not asked.
            hal->Settings[DS_VKTDW_CinematicMode] = 0;
            return answer;
        }
    }
    return VIDEO_OK;
}
