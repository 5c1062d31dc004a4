// The overlay units' register slots that need no surface layout: the control-word reset of a unit, the colour
// key and the flip address. Every register goes out as a one-value register write; the control register is
// shared by both units and kept in a shadow in the adapter record, so each writer replaces only its unit's
// blend byte and format nibble.
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "shared/command_parser.h"

namespace {


// One-value register-write command words, per unit.
constexpr uint32_t kKeyHighCommand[2] = {DisplayPacketHeader(R_008184_OVERLAY0_KEY_HIGH, 1),
                                         DisplayPacketHeader(R_008188_OVERLAY1_KEY_HIGH, 1)};
constexpr uint32_t kKeyLowCommand[2] = {DisplayPacketHeader(R_008194_OVERLAY0_KEY_LOW, 1),
                                        DisplayPacketHeader(R_00818C_OVERLAY1_KEY_LOW, 1)};
constexpr uint32_t kFlipControlCommand[2] = {DisplayPacketHeader(R_0081D4_OVERLAY0_FLIP_CONTROL, 1),
                                             DisplayPacketHeader(R_0081E0_OVERLAY1_FLIP_CONTROL, 1)};

// The flip: a wait for the engine, then the flip control and the tagged start address.
constexpr uint32_t kFlipControlValue = 0xA0000000;
constexpr uint32_t kFlipReserveDwords = 6;
constexpr uint32_t kFlipDwords = 5;
constexpr uint32_t kFlipTagShift = 28;
constexpr uint32_t kFlipTagCount = 3;

// The control word: per unit a blend byte and a 4-bit source format code.
constexpr uint32_t kUnit0Keep = 0xFFFFF180;
constexpr uint32_t kUnit0Reset = 0x180; // blend byte 0x80, format code 1
constexpr uint32_t kUnit1Keep = 0xF180FFFF;
constexpr uint32_t kUnit1Reset = 0x1800000;
constexpr uint32_t kBlendShift[2] = {0, 16};
constexpr uint32_t kBlendMask = 0xFF;

// Colour keys: compare modes of the key-low register and the blend byte that goes with them.
constexpr uint32_t kCompareDestination = 0x2000000;
constexpr uint32_t kCompareSource = 0x7000000;
constexpr uint32_t kBlendKeyed = 8;
constexpr uint32_t kBlendSourceKey = 0x80;
constexpr uint32_t kKeyBits = 0xFFFFFF;
constexpr uint32_t kKeyDwords = 6;

constexpr uint32_t kCapabilityAddressInUnits = 0x1000000; // bit 24: start addresses in 16-byte units

uint32_t UnitIndex(uint32_t unit) {
    return unit == 0 ? 0 : 1;
}

uint32_t Widen555(uint32_t v) {
    return ((v & 0x7C00) << 9) | ((v & 0x3E0) << 6) | ((v & 0x1F) << 3);
}

uint32_t Widen565(uint32_t v) {
    return ((v & 0xF800) << 8) | ((v & 0x7E0) << 5) | ((v & 0x1F) << 3);
}

uint32_t ResetUnitControl(HAL_CONTEXT* hal, uint32_t unit) {
    HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    if (!gpu)
        return VIDEO_BAD_ARGUMENT;
    uint32_t& control = gpu->OverlayControlShadow;
    control = unit == 0 ? (control & kUnit0Keep) | kUnit0Reset : (control & kUnit1Keep) | kUnit1Reset;
    return VIDEO_OK;
}

} // namespace

uint32_t SetOverlayOutputMode(HAL_CONTEXT* hal, uint32_t unit) {
    return ResetUnitControl(hal, unit);
}

uint32_t SetOverlayOutputModeByRecord(HAL_CONTEXT* hal, uint32_t unit) {
    return ResetUnitControl(hal, unit);
}

uint32_t ProgramOverlayColorKey(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const OVERLAY_KEY_REQUEST*>(request);
    HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    if (!r || !gpu)
        return VIDEO_BAD_ARGUMENT;
    // While the direct register request is enabled it owns the key registers.
    const VIDEO_CONTEXT* video = hal->VideoContext;
    if (video && video->Overlay.DirectRequest[OVERLAY_DIRECT_ENABLE] != 0)
        return VIDEO_OK;
    uint32_t low = r->KeyLow;
    uint32_t high = r->KeyHigh;
    if (r->KeyMode & OVERLAY_KEY_MODE_555) {
        low = Widen555(low);
        high = Widen555(high);
    } else if (r->KeyMode & OVERLAY_KEY_MODE_565) {
        low = Widen565(low);
        high = Widen565(high);
    }
    uint32_t compare = 0;
    uint32_t blend = kBlendKeyed;
    if (r->KeyMode & OVERLAY_KEY_DESTINATION) {
        compare = kCompareDestination;
    } else if (r->KeyMode & OVERLAY_KEY_SOURCE) {
        compare = kCompareSource;
        blend = kBlendSourceKey;
    }
    const uint32_t u = UnitIndex(r->Unit);
    const uint32_t control = (gpu->OverlayControlShadow & ~(kBlendMask << kBlendShift[u])) | blend << kBlendShift[u];
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST reserve{kKeyDwords, CMDBUF_CLASS_REGISTERS, &at, 0};
    if (CmdBufReserve(hal, &reserve) != HAL_OK || !at)
        return VIDEO_NO_MEMORY; // nothing written, the shadow kept
    at[0] = kKeyHighCommand[u];
    at[1] = high;
    at[2] = kKeyLowCommand[u];
    at[3] = compare | (low & kKeyBits);
    at[4] = OVERLAY_CONTROL_HEADER;
    at[5] = control;
    const uint32_t n = kKeyDwords;
    CmdBufCommit(hal, &n);
    gpu->OverlayControlShadow = control;
    return VIDEO_OK;
}

uint32_t ProgramOverlayFlipAddress(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const OVERLAY_FLIP_ADDRESS_REQUEST*>(request);
    HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    const VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!r || !gpu || !r->Surface)
        return VIDEO_BAD_ARGUMENT;
    const uint32_t u = UnitIndex(r->Unit);
    const uint32_t startOffset = video && video->MixerState ? video->MixerState->UnitStartOffset[u] : 0;
    uint32_t address = GetSurfaceAttribute(r->Surface, SURFACE_ATTR_ADDRESS) + startOffset;
    if (VideoCapabilityWord(hal) & kCapabilityAddressInUnits)
        address >>= 4;
    const uint32_t tag = gpu->OverlayFlipTags[u] % kFlipTagCount;
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST reserve{kFlipReserveDwords, CMDBUF_CLASS_REGISTERS, &at, 0};
    if (CmdBufReserve(hal, &reserve) != HAL_OK || !at)
        return VIDEO_NO_MEMORY; // nothing written, the tag kept
    at[0] = FLUSH_COMMAND;
    at[1] = kFlipControlCommand[u];
    at[2] = kFlipControlValue;
    at[3] = OVERLAY_START_HEADER[u];
    at[4] = ((tag + 1) << kFlipTagShift) + address;
    CMDBUF_ALLOCATION_REQUEST reference{};
    reference.Surface = r->Surface;
    reference.AllocationOffset = startOffset;
    reference.DriverId = OVERLAY_START_PATCH_CLASS[u];
    reference.Packet = at;
    reference.PatchWord = &at[4];
    if (CmdBufAddAllocation(hal, &reference) == CMDBUF_NO_INDEX) {
        // An address word without its patch entry must not go out.
        const uint32_t none = 0;
        CmdBufCommit(hal, &none);
        return VIDEO_NO_MEMORY;
    }
    const uint32_t n = kFlipDwords;
    CmdBufCommit(hal, &n);
    gpu->OverlayFlipTags[u] = static_cast<uint8_t>((tag + 1) % kFlipTagCount);
    return VIDEO_OK;
}

namespace {

constexpr uint32_t kDirectKind = 1;
constexpr uint32_t kDirectBlendLevel = 3;
constexpr uint32_t kBlendLevels = 15;
constexpr uint32_t kBlendWeightMax = 8;
constexpr uint32_t kDirectDwords = 10;

} // namespace

uint32_t SetOverlayRegistersDirect(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const uint32_t*>(request);
    HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!r || !gpu || !video)
        return VIDEO_BAD_ARGUMENT;
    if (r[0] == 0)
        return VIDEO_OK;
    const OVERLAY_STATE& state = video->Overlay;
    if (state.DirectRequest[OVERLAY_DIRECT_ENABLE] == 0) {
        // Not enabled: the state's own colour key goes back to both units.
        uint32_t result = VIDEO_OK;
        for (uint32_t unit = 0; unit < 2; ++unit) {
            OVERLAY_KEY_REQUEST key{unit, state.KeyLow, state.KeyHigh, state.KeyMode};
            const uint32_t answer = ProgramOverlayColorKey(hal, &key);
            if (result == VIDEO_OK)
                result = answer;
        }
        return result;
    }
    if (state.DirectRequest[kDirectKind] != 0)
        return VIDEO_OK;
    // The blend level 0 to 15 becomes two weights that add up to 8, in both units' blend bytes.
    uint32_t a = static_cast<uint32_t>(static_cast<double>(state.DirectRequest[kDirectBlendLevel]) / kBlendLevels *
                                       kBlendWeightMax);
    if (a > kBlendWeightMax)
        a = kBlendWeightMax;
    const uint32_t blend = (kBlendWeightMax - a) | a << 4;
    const uint32_t control =
        (gpu->OverlayControlShadow & ~(kBlendMask << kBlendShift[0] | kBlendMask << kBlendShift[1])) |
        blend << kBlendShift[0] | blend << kBlendShift[1];
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST reserve{kDirectDwords, CMDBUF_CLASS_REGISTERS, &at, 0};
    if (CmdBufReserve(hal, &reserve) != HAL_OK || !at)
        return VIDEO_NO_MEMORY;
    uint32_t* w = at;
    for (uint32_t unit = 0; unit < 2; ++unit) {
        *w++ = kKeyHighCommand[unit];
        *w++ = 0;
        *w++ = kKeyLowCommand[unit];
        *w++ = 0;
    }
    *w++ = OVERLAY_CONTROL_HEADER;
    *w++ = control;
    const uint32_t n = kDirectDwords;
    CmdBufCommit(hal, &n);
    gpu->OverlayControlShadow = control;
    return VIDEO_OK;
}

uint32_t QueryVideoTwoValueCap(HAL_CONTEXT* hal, void* request) {
    (void)hal;
    auto* r = static_cast<VIDEO_TWO_VALUE_QUERY*>(request);
    if (!r || !r->Answer)
        return VIDEO_BAD_ARGUMENT;
    if (r->Type == VIDEO_TWO_VALUE_BY_FLAGS) {
        if (r->Flags & 0x2)
            *r->Answer = 2;
        else if (r->Flags & 0x1)
            *r->Answer = 0;
    } else if (r->Type == VIDEO_TWO_VALUE_ZERO) {
        *r->Answer = 0;
    }
    return VIDEO_OK;
}
