// The overlay units' colour-adjust matrix: each unit converts its YUV picture into RGB through three register
// words that fold in brightness, contrast, hue and saturation. Also the unit selection query that tells which
// overlay unit serves a device.
#include <cmath>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "platform/registry/reg_types.h"

namespace {

// The matrix register writes: a one-value register-write command word per register, three per unit.
constexpr uint32_t kMatrixCommands[2][3] = {
    {DisplayPacketHeader(R_008198_OVERLAY0_COLOUR_MATRIX0, 1), DisplayPacketHeader(R_00819C_OVERLAY0_COLOUR_MATRIX1, 1),
     DisplayPacketHeader(R_0081E4_OVERLAY0_COLOUR_MATRIX2, 1)}, // unit 0
    {DisplayPacketHeader(R_0081F0_OVERLAY1_COLOUR_MATRIX0, 1), DisplayPacketHeader(R_0081F4_OVERLAY1_COLOUR_MATRIX1, 1),
     DisplayPacketHeader(R_008200_OVERLAY1_COLOUR_MATRIX2, 1)}, // every other unit word
};
constexpr uint32_t kMatrixDwords = 6;

// Neutral brightness, and the range on either side of it that maps onto an offset of 200.
constexpr double kBrightnessNeutral = 750.0;
constexpr double kBrightnessSpanBelow = 750.0;
constexpr double kBrightnessSpanAbove = 9250.0;
constexpr double kBrightnessOffsetRange = 200.0;
constexpr double kControlUnit = 10000.0; // contrast and saturation in 1/10000
constexpr double kPi = 3.1415926;

// What the matrix uses when the request gives no values.
constexpr double kDefaultOffset = 0.7843137254901933;
constexpr double kDefaultAngle = 0.012319970980392113;

// The conversion weights.
constexpr double kLumaGain = 145.92;
constexpr double kRedChroma = 100.02816;
constexpr double kGreenFromV = 0.698;
constexpr double kGreenFromU = 0.336;
constexpr double kBlueChroma = 126.36672;
constexpr double kBlackLevel = 15.96;
constexpr double kOffsetScale = 128.0;

constexpr uint32_t kCoefficientMask = 0x1FF;
constexpr uint32_t kOffsetMask = 0xFFFF;

uint32_t Field9(int32_t v) {
    return static_cast<uint32_t>(v) & kCoefficientMask;
}

} // namespace

int32_t RoundHalfAway(double x) {
    // Through a 64-bit integer so that every finite value in a 32-bit range gives defined bits; the field
    // packing cuts the result to its width afterwards.
    double r = x >= 0 ? x + 0.5 : x - 0.5;
    if (!(r > -9.2e18 && r < 9.2e18))
        r = 0; // not a number or far out of range: no defined integer exists
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(r)));
}

float OverlaySineF(float x) {
    return std::sin(x);
}

float OverlayCosineF(float x) {
    return std::cos(x);
}

void ComputeOverlayColorMatrix(const OVERLAY_COLOR_REQUEST& request, uint32_t matrix[3]) {
    double b = 0;
    double c = 1;
    double s = 1;
    double h = kDefaultAngle;
    if (request.Flags & OVERLAY_COLOR_VALUES_GIVEN) {
        const double brightness = request.Brightness;
        if (brightness < kBrightnessNeutral)
            b = brightness * kBrightnessOffsetRange / kBrightnessSpanBelow - kBrightnessOffsetRange;
        else if (brightness > kBrightnessNeutral)
            b = (brightness - kBrightnessNeutral) * kBrightnessOffsetRange / kBrightnessSpanAbove;
        c = request.Contrast / kControlUnit;
        s = request.Saturation / kControlUnit;
        h = request.Hue / 180.0 * kPi;
    } else {
        b = kDefaultOffset;
    }
    // The angle and its sine and cosine are single precision; every other step is double precision.
    const float angle = static_cast<float>(h);
    const double sinH = OverlaySineF(angle);
    const double cosH = OverlayCosineF(angle);

    const double gain = c * kLumaGain + 0.5;
    const int32_t k = std::isfinite(gain) && std::fabs(gain) < 9.2e18
                          ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(gain)))
                          : 0;
    const int32_t a = RoundHalfAway(s * kRedChroma * cosH);
    const int32_t bu = RoundHalfAway(-s * kRedChroma * sinH);
    const int32_t gv = RoundHalfAway(-s * kLumaGain * (kGreenFromV * cosH + kGreenFromU * sinH));
    const int32_t gu = RoundHalfAway(s * kLumaGain * (kGreenFromV * sinH - kGreenFromU * cosH));
    const int32_t bv = RoundHalfAway(s * kBlueChroma * sinH);
    const int32_t bb = RoundHalfAway(s * kBlueChroma * cosH);
    const int32_t o = RoundHalfAway((b - kBlackLevel * c + 0.5) * kOffsetScale);

    matrix[0] = Field9(bu) << 18 | Field9(a) << 9 | Field9(k);
    matrix[1] = Field9(bv) << 18 | Field9(gu) << 9 | Field9(gv);
    matrix[2] = (static_cast<uint32_t>(o) & kOffsetMask) << 9 | Field9(bb);
}

uint32_t ApplyOverlayColorControls(HAL_CONTEXT* hal, void* request) {
    auto* r = static_cast<OVERLAY_COLOR_REQUEST*>(request);
    if (!r)
        return VIDEO_BAD_ARGUMENT;
    uint32_t matrix[3];
    ComputeOverlayColorMatrix(*r, matrix);
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST reserve{kMatrixDwords, CMDBUF_CLASS_REGISTERS, &at, 0};
    if (CmdBufReserve(hal, &reserve) != HAL_OK || !at)
        return VIDEO_NO_MEMORY; // no command space: nothing written
    const uint32_t* commands = kMatrixCommands[r->Unit == 0 ? 0 : 1];
    for (uint32_t i = 0; i < 3; ++i) {
        at[2 * i] = commands[i];
        at[2 * i + 1] = matrix[i];
    }
    const uint32_t n = kMatrixDwords;
    CmdBufCommit(hal, &n);
    return VIDEO_OK;
}

uint32_t SetOverlayColorControls(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const OVERLAY_UNIT_REQUEST*>(request);
    if (!r)
        return VIDEO_BAD_ARGUMENT;
    // Flags 0: the matrix takes its built-in defaults; the values below are the neutral ones and not read.
    OVERLAY_COLOR_REQUEST color{sizeof(OVERLAY_COLOR_REQUEST),
                                0,
                                OVERLAY_BRIGHTNESS_DEFAULT,
                                OVERLAY_CONTRAST_DEFAULT,
                                OVERLAY_HUE_DEFAULT,
                                OVERLAY_SATURATION_DEFAULT,
                                {},
                                r->Unit};
    return ApplyOverlayColorControls(hal, &color);
}

uint32_t QueryOverlayUnit(HAL_CONTEXT* hal, void* request) {
    auto* q = static_cast<OVERLAY_UNIT_QUERY*>(request);
    if (!q)
        return VIDEO_BAD_ARGUMENT;
    q->Answer = 0;
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    if (!gpu)
        return VIDEO_OK;
    const uint32_t source = hal->ViewIndex < HW_VIEW_COUNT ? hal->ViewIndex : 0;
    const uint32_t path = gpu->OverlaySource[source].DisplayPath;
    const bool twoPaths = gpu->Mode[0].HasMode == HW_DISPLAY_MODE_TWO_PATHS;
    switch (q->Kind) {
        case OVERLAY_QUERY_SERVES:
            q->Answer = twoPaths || q->Unit == path ? 1 : 0;
            break;
        case OVERLAY_QUERY_CINEMATIC: {
            const uint32_t other = (path - 1) & 1;
            q->Answer = q->Unit == 1 && (gpu->DisplayPaths[other].Flags & HW_PATH_MARKED) != 0 && twoPaths ? 1 : 0;
            break;
        }
        case OVERLAY_QUERY_NARROW: {
            VIDEO_CONTEXT* video = hal->VideoContext;
            if (video && q->Unit < 2) {
                const OVERLAY_RECT& rect = video->Overlay.Unit[q->Unit].Source;
                q->Answer = static_cast<int64_t>(rect.Right) - rect.Left < OVERLAY_NARROW_WIDTH ? 1 : 0;
            }
            break;
        }
        default:
            break;
    }
    return VIDEO_OK;
}

namespace {

// The registry values of the four colour controls, the same names for both display sources.
constexpr const char16_t* kColorValueNames[4] = {u"VKTDW_OverlayBrightness", u"VKTDW_OverlayContrast",
                                                 u"VKTDW_OverlayHue", u"VKTDW_OverlaySaturation"};
constexpr uint32_t kSurfaceAttrRotation = 23;
constexpr uint32_t kOverlayUnits = 2;

uint32_t SourceIndex(const HAL_CONTEXT* hal) {
    return hal->ViewIndex < HW_VIEW_COUNT ? hal->ViewIndex : 0;
}

int32_t* ColorControl(HW_OVERLAY_SOURCE& source, uint32_t i) {
    int32_t* controls[4] = {&source.Brightness, &source.Contrast, &source.Hue, &source.Saturation};
    return controls[i];
}

// Calls a colour slot through the current video context's table; the module's own function stands in when
// no context is current.
uint32_t CallColorSlot(HAL_CONTEXT* hal, VIDEO_OP VIDEO_OPS::*slot, VIDEO_OP own, void* request) {
    const VIDEO_CONTEXT* video = hal->VideoContext;
    if (video && video->Ops)
        return video->Ops->*slot ? (video->Ops->*slot)(hal, request) : VIDEO_OK;
    return own(hal, request);
}

bool UnitServes(HAL_CONTEXT* hal, uint32_t unit) {
    OVERLAY_UNIT_QUERY query{OVERLAY_QUERY_SERVES, unit, 0};
    QueryOverlayUnit(hal, &query);
    return query.Answer != 0;
}

} // namespace

uint32_t LoadOverlayColorControls(HAL_CONTEXT* hal, void* request) {
    auto* r = static_cast<OVERLAY_UNIT_REQUEST*>(request);
    HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    if (!r || !gpu)
        return VIDEO_BAD_ARGUMENT;
    HW_OVERLAY_SOURCE& source = gpu->OverlaySource[SourceIndex(hal)];
    source.Brightness = OVERLAY_BRIGHTNESS_DEFAULT;
    source.Contrast = OVERLAY_CONTRAST_DEFAULT;
    source.Hue = OVERLAY_HUE_DEFAULT;
    source.Saturation = OVERLAY_SATURATION_DEFAULT;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t value = 0;
        if (ReadRegistryDword(hal, hal->ViewIndex, kColorValueNames[i], &value) == HAL_OK)
            *ColorControl(source, i) = static_cast<int32_t>(value);
    }
    uint32_t result = VIDEO_OK;
    for (uint32_t unit = 0; unit < kOverlayUnits; ++unit) {
        if (!UnitServes(hal, unit))
            continue;
        r->Unit = unit;
        const uint32_t answer = CallColorSlot(hal, &VIDEO_OPS::pfnSetOverlayColorControls, SetOverlayColorControls, r);
        if (result == VIDEO_OK)
            result = answer;
    }
    ++source.OverlayCount;
    source.OverlayActive = 1;
    if (source.OverlayOwner == 0)
        source.OverlayOwner = GetSurfaceOwner(r->Surface);
    source.OverlayRotation = GetSurfaceAttribute(r->Surface, kSurfaceAttrRotation);
    return result;
}

uint32_t WriteOverlayColorControls(HAL_CONTEXT* hal, void* request) {
    auto* r = static_cast<OVERLAY_COLOR_REQUEST*>(request);
    HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    if (!r || !gpu)
        return VIDEO_BAD_ARGUMENT;
    uint32_t result = VIDEO_OK;
    for (uint32_t unit = 0; unit < kOverlayUnits; ++unit) {
        if (!UnitServes(hal, unit))
            continue;
        r->Unit = unit;
        const uint32_t answer =
            CallColorSlot(hal, &VIDEO_OPS::pfnApplyOverlayColorControls, ApplyOverlayColorControls, r);
        if (result == VIDEO_OK)
            result = answer;
    }
    const uint32_t sourceIndex = SourceIndex(hal);
    HW_OVERLAY_SOURCE& source = gpu->OverlaySource[sourceIndex];
    source.Brightness = r->Brightness;
    source.Contrast = r->Contrast;
    source.Hue = r->Hue;
    source.Saturation = r->Saturation;
    // Write kind 1 for source 0 and 2 for source 1: the registry service stores only kinds with bit 0 set, so
    // the values of source 1 stay in the adapter record alone.
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t value = static_cast<uint32_t>(*ColorControl(source, i));
        REGISTRY_WRITE_REQUEST write{1u << sourceIndex, kColorValueNames[i], REG_DWORD, &value, sizeof value};
        WriteRegistryValue(hal, &write);
    }
    return result;
}
