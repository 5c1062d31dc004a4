// The two property interfaces of the video module: colour enhancement (slot 2: a set of mode bits with a
// level, a colour word and a median-filter switch) and the cinematic mode (slot 3). Both change the adapter's
// settings block, write the change back to the registry and, where the overlay shows it, update the overlay.
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/video/video_services.h"
#include "platform/registry/reg_types.h"

namespace {

// Reads and changes the adapter's colour enhancement and cinematic settings on behalf of two
// request interfaces. Each control function checks the pointers, picks a handler by request code
// and reports through two channels: the return value and the request's own Status word, which can
// say refused even when the call returns VIDEO_OK. Setters change the settings block first and
// then pass the address of that setting to the registry write. A single property is checked before
// it is stored, whereas a list is applied pair by pair and rolled back on the first bad one.
constexpr uint32_t kSupportedModes = 0x1E39;
constexpr uint32_t kModeColorWord = 0x400;  // 1024: carries the colour word
constexpr uint32_t kModeMedian = 0x800;     // 2048: switches the median filter on
constexpr uint32_t kModeKeepColor = 0x1000; // 4096: a level that keeps only the colour bit
constexpr uint32_t kNeutralColor = 0x80808080;
constexpr uint32_t kBrightnessMax = 188; // byte 2 of the colour word
// Only the list path enforces this lower bound; the single setter checks the maximum alone.
constexpr uint32_t kBrightnessMinList = 68;
// The third byte from the bottom, 0xBC, is 188 and has to stay equal to kBrightnessMax.
constexpr uint32_t kColorRange = 0xFFBCFFFF; // bytes 0xFF, 0xFF, 0xBC, 0xFF

constexpr int32_t kStatusDone = 1;
constexpr int32_t kStatusRefused = 0;
constexpr int32_t kStatusUnknownBit = 3;

constexpr uint32_t kWriteStored = 1;       // source 0: the registry keeps it
constexpr uint32_t kWriteNotStored = 2;    // any other source: the settings block only
constexpr uint32_t kWriteCinematic = 3;    // always stored
constexpr uint32_t kCinematicFlags = 0x44; // input flags that name the cinematic property
constexpr uint32_t kCinematicAnswer = 0x44;

// Ties a slot of the settings block to its registry value name, so that the two cannot be
// mismatched at a call.
struct EnhanceSetting {
    uint32_t index;
    const char16_t* name;
};
constexpr EnhanceSetting kMode{DS_VKTDW_TinzelMode, u"VKTDW_TinzelMode"};
constexpr EnhanceSetting kLevel{DS_VKTDW_TinzelLevel, u"VKTDW_TinzelLevel"};
constexpr EnhanceSetting kColor{DS_VKTDW_TinzelColor, u"VKTDW_TinzelColor"};
constexpr EnhanceSetting kMedian{DS_VKTDW_MedianFilter, u"VKTDW_MedianFilter"};
constexpr EnhanceSetting kCinematic{DS_VKTDW_CinematicMode, u"VKTDW_CinematicMode"};

// The highest level a level-bearing mode bit takes; false for the other bits.
bool LevelLimit(uint32_t bit, uint32_t* limit) {
    switch (bit) {
        case 1:
        case 8:
            *limit = 2;
            return true;
        case 16:
            *limit = 1;
            return true;
        case 32:
            *limit = 31;
            return true;
        case 256:
        case 512:
            *limit = 7;
            return true;
        default:
            return false;
    }
}

// For example, 0x80BC8080 gives 0xBC, or 188, the highest value accepted.
uint32_t Brightness(uint32_t color) {
    return (color >> 16) & 0xFF;
}

// The request points at the live setting, so the new value must be stored before this is called.
void Write(HAL_CONTEXT* hal, const EnhanceSetting& s, uint32_t kind) {
    REGISTRY_WRITE_REQUEST write{kind, s.name, REG_DWORD, &hal->Settings[s.index], sizeof(uint32_t)};
    WriteRegistryValue(hal, &write); // its result is not looked at
}

uint32_t WriteKind(const HAL_CONTEXT* hal) {
    return hal->ViewIndex == 0 ? kWriteStored : kWriteNotStored;
}

// Limits are tested before anything is stored, so a refused or unknown bit leaves both the
// settings and the registry as they were.
int32_t SetOneProperty(HAL_CONTEXT* hal, uint32_t bit, uint32_t value) {
    uint32_t* settings = hal->Settings;
    uint32_t& mode = settings[kMode.index];
    const uint32_t kind = WriteKind(hal);
    uint32_t limit = 0;
    // Bit 0 switches every mode off, the colour bit included, yet the value is still kept as the
    // level.
    if (bit == 0) {
        mode = 0;
        settings[kLevel.index] = value;
    } else if (LevelLimit(bit, &limit)) {
        if (value > limit)
            return kStatusRefused;
        // Level-bearing modes exclude one another here, and only the colour bit survives a change.
        // With mode 0x408, setting bit 16 gives 0x410.
        mode = bit | (mode & kModeColorWord);
        settings[kLevel.index] = value;
    } else if (bit == kModeColorWord) {
        if (Brightness(value) > kBrightnessMax)
            return kStatusRefused;
        // The colour bit is added to the current mode, so an active level mode and its level
        // remain in force.
        mode |= kModeColorWord;
        settings[kColor.index] = value;
        Write(hal, kMode, kind);
        Write(hal, kColor, kind);
        return kStatusDone;
    } else {
        return kStatusUnknownBit;
    }
    Write(hal, kMode, kind);
    Write(hal, kLevel, kind);
    return kStatusDone;
}

// Takes the pair count from input[1] and {bit, value} pairs from input[2] on, applied in order.
// Unlike the single setter, it lets several mode bits accumulate.
int32_t SetPropertyList(HAL_CONTEXT* hal, const uint32_t* input) {
    uint32_t* settings = hal->Settings;
    const uint32_t kind = WriteKind(hal);
    // The order matters: the rollback and the keep-colour case pick from this copy by position (0
    // mode, 1 level, 2 colour, 3 median).
    const uint32_t kept[4] = {settings[kMode.index], settings[kLevel.index], settings[kColor.index],
                              settings[kMedian.index]};
    // Starting from zero means that the bits of the earlier mode do not carry over into the new
    // list.
    settings[kMode.index] = 0;
    settings[kMedian.index] = 0;
    const uint32_t count = input[1];
    const uint32_t* pairs = input + 2;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t bit = pairs[2 * i];
        const uint32_t value = pairs[2 * i + 1];
        const EnhanceSetting* target = nullptr;
        int32_t refused = kStatusDone;
        uint32_t limit = 0;
        // A zero bit in the middle of a list also drops the mode bits collected so far and returns
        // the colour to neutral.
        if (bit == 0) {
            settings[kMode.index] = 0;
            settings[kColor.index] = kNeutralColor;
            target = &kLevel;
        } else if (LevelLimit(bit, &limit)) {
            if (value > limit)
                refused = kStatusRefused;
            // All level-bearing bits share one stored level, so the last value wins: {1, 2}
            // followed by {16, 1} ends with mode 0x11 and level 1.
            target = &kLevel;
        } else if (bit == kModeColorWord) {
            // A colour of 0x80448080 has brightness 68 and passes, while 0x80438080 has 67 and
            // makes the whole list fail.
            if (Brightness(value) < kBrightnessMinList || Brightness(value) > kBrightnessMax)
                refused = kStatusRefused;
            target = &kColor;
        } else if (bit == kModeMedian) {
            // The presence of the bit is what switches the filter on; the value of the pair is not
            // used.
            settings[kMedian.index] = 1;
        } else if (bit == kModeKeepColor) {
            // The colour state comes from the saved copy because the live mode was cleared above.
            // With an earlier mode of 0x420, the pair {0x1000, 5} gives mode 0x400, the old colour
            // and level 5.
            settings[kMode.index] = kept[0] & kModeColorWord;
            settings[kColor.index] = kept[2];
            target = &kLevel;
        } else {
            refused = COLOR_ENHANCE_STATUS_UNKNOWN;
        }
        if (refused != kStatusDone) {
            // The whole list is taken back: the four settings as they were, and the registry with them.
            settings[kMode.index] = kept[0];
            settings[kLevel.index] = kept[1];
            settings[kColor.index] = kept[2];
            settings[kMedian.index] = kept[3];
            Write(hal, kLevel, kind);
            Write(hal, kColor, kind);
            Write(hal, kMode, kind);
            Write(hal, kMedian, kind);
            return refused;
        }
        // The keep-colour bit is a command and not a state, so it is not recorded in the mode.
        if (bit != kModeKeepColor)
            settings[kMode.index] |= bit;
        if (target) {
            settings[target->index] = value;
            Write(hal, *target, kind);
        }
        // Written on each pass, so a list that has no median pair stores the 0 set at the start.
        Write(hal, kMedian, kind);
    }
    if (count == 0)
        return kStatusRefused;
    Write(hal, kMode, kind);
    return kStatusDone;
}

// Mode, pair count, then {bit, value} pairs while 8 bytes of room are left; the bytes answered.
int32_t GetPropertyList(HAL_CONTEXT* hal, uint32_t* out, uint32_t capacity, uint32_t* size) {
    const uint32_t* settings = hal->Settings;
    const uint32_t mode = settings[kMode.index];
    out[0] = mode;
    if (mode == 0) {
        out[1] = 1;
        out[2] = 0;
        out[3] = 0;
        *size = 8;
        return kStatusDone;
    }
    constexpr uint32_t kListed = 1 | 8 | 16 | 32 | 256 | 512 | kModeColorWord | kModeMedian;
    uint32_t pairs = 0;
    int32_t status = kStatusDone;
    for (uint32_t i = 0; i < 32; ++i) {
        // Signed 64-bit arithmetic lets the remaining room fall below zero without wrapping. A
        // capacity of 24 holds the 8-byte head and two pairs: the room is 16, then 8, and at 0 the
        // loop stops.
        if (int64_t{capacity} - 8 - 8 * int64_t{pairs} < 8) {
            // Shifting by i leaves only the bits not yet visited, so a full buffer counts as
            // refused only if some of them are set. The pairs already gathered are still answered.
            if (mode >> i)
                status = kStatusRefused; // set bits left without room
            break;
        }
        const uint32_t bit = 1u << i;
        if (!(mode & bit) || !(kListed & bit))
            continue;
        uint32_t* pair = out + 2 + 2 * pairs;
        pair[0] = bit;
        // The colour bit answers with the colour word, and each level-bearing bit with the one
        // level they share.
        if (bit == kModeColorWord)
            pair[1] = settings[kColor.index];
        else if (bit != kModeMedian)
            pair[1] = settings[kLevel.index];
        ++pairs;
    }
    out[1] = pairs;
    *size = 8 + 8 * pairs;
    return status;
}

} // namespace

namespace {

// The output capacity in bytes: none without an output record.
uint32_t Capacity(const COLOR_ENHANCE_REQUEST* r) {
    // Size is both input and output: it brings the capacity in and takes the answered byte count
    // out, so it has to be read before an answer is written.
    return r->Output ? *r->Size : 0;
}

uint32_t Refuse(COLOR_ENHANCE_REQUEST* r) {
    *r->Size = 0;
    *r->Status = kStatusRefused;
    return VIDEO_BAD_ARGUMENT;
}

uint32_t AnswerWord(COLOR_ENHANCE_REQUEST* r, uint32_t word) {
    if (Capacity(r) < 4)
        return Refuse(r);
    r->Output[0] = word;
    *r->Size = 4;
    *r->Status = kStatusDone;
    return VIDEO_OK;
}

} // namespace

uint32_t QueryColorEnhanceModes(HAL_CONTEXT* hal, COLOR_ENHANCE_REQUEST* r) {
    (void)hal;
    // The mask covers 1, 8, 16, 32, 512, 1024, 2048 and 4096. Bit 256 is not announced, although
    // LevelLimit accepts it.
    return AnswerWord(r, kSupportedModes);
}

// Input[1] names the mode bit. One that has neither a level nor a colour is answered with 0 and
// still succeeds.
uint32_t QueryColorEnhanceRange(HAL_CONTEXT* hal, COLOR_ENHANCE_REQUEST* r) {
    (void)hal;
    const uint32_t bit = r->Input[1];
    uint32_t limit = 0;
    if (bit == kModeColorWord)
        limit = kColorRange;
    else if (!LevelLimit(bit, &limit))
        limit = 0;
    return AnswerWord(r, limit);
}

// The call itself succeeds even for a refused value; the caller has to look at Status to learn the
// outcome.
uint32_t SetColorEnhanceProperty(HAL_CONTEXT* hal, COLOR_ENHANCE_REQUEST* r) {
    *r->Status = SetOneProperty(hal, r->Input[1], r->Input[2]);
    *r->Size = 0;
    return VIDEO_OK;
}

uint32_t GetColorEnhanceProperty(HAL_CONTEXT* hal, COLOR_ENHANCE_REQUEST* r) {
    if (Capacity(r) < 8) // two words are answered: a smaller output is refused
        return Refuse(r);
    const uint32_t* settings = hal->Settings;
    const uint32_t mode = settings[kMode.index];
    r->Output[0] = mode;
    // The colour is returned only when its bit is the sole one set: mode 0x400 yields the colour
    // word, mode 0x410 the level.
    r->Output[1] = mode == kModeColorWord ? settings[kColor.index] : settings[kLevel.index];
    *r->Size = 8;
    *r->Status = kStatusDone;
    return VIDEO_OK;
}

uint32_t SetColorEnhanceList(HAL_CONTEXT* hal, COLOR_ENHANCE_REQUEST* r) {
    *r->Status = SetPropertyList(hal, r->Input);
    *r->Size = 0;
    return VIDEO_OK;
}

uint32_t GetColorEnhanceList(HAL_CONTEXT* hal, COLOR_ENHANCE_REQUEST* r) {
    const uint32_t capacity = Capacity(r);
    // 16 bytes hold the mode, the count and one pair, which GetPropertyList writes even when the
    // mode is 0.
    if (capacity < 16)
        return Refuse(r);
    *r->Status = GetPropertyList(hal, r->Output, capacity, r->Size);
    return VIDEO_OK;
}

// Output is not tested here because Capacity treats a null one as no room, and the setters do not
// need it.
uint32_t VideoColorEnhanceControl(HAL_CONTEXT* hal, void* request) {
    auto* r = static_cast<COLOR_ENHANCE_REQUEST*>(request);
    if (!hal || !hal->Settings || !r || !r->Input || !r->Size || !r->Status)
        return VIDEO_BAD_ARGUMENT;
    switch (r->Input[0]) {
        case COLOR_ENHANCE_QUERY_MODES:
            return QueryColorEnhanceModes(hal, r);
        case COLOR_ENHANCE_QUERY_RANGE:
            return QueryColorEnhanceRange(hal, r);
        case COLOR_ENHANCE_SET_ONE:
            return SetColorEnhanceProperty(hal, r);
        case COLOR_ENHANCE_GET_ONE:
            return GetColorEnhanceProperty(hal, r);
        case COLOR_ENHANCE_SET_LIST: {
            // The settings must be final before the overlay is refreshed, so the result is held
            // back until after the update.
            const uint32_t result = SetColorEnhanceList(hal, r);
            OVERLAY_SURFACE_REQUEST update{0, nullptr}; // whatever the list's result
            UpdateOverlayFromSurface(hal, &update);
            return result;
        }
        case COLOR_ENHANCE_GET_LIST:
            return GetColorEnhanceList(hal, r);
        // These codes answer with the unknown status, whereas the others not handled here get the
        // refused one.
        case 6:
        case 7:
        case 8:
            *r->Status = COLOR_ENHANCE_STATUS_UNKNOWN;
            return VIDEO_BAD_ARGUMENT;
        default:
            *r->Status = kStatusRefused;
            return VIDEO_BAD_ARGUMENT;
    }
}

uint32_t SetCinematicMode(HAL_CONTEXT* hal, uint32_t mode) {
    if (!hal || !hal->Settings)
        return VIDEO_BAD_ARGUMENT;
    uint32_t& setting = hal->Settings[kCinematic.index];
    const uint32_t old = setting;
    // When the mode is switched off, the overlays are hidden first, while the setting still holds
    // the old mode.
    if (old != 0 && mode == 0) {
        CINEMATIC_UPDATE_REQUEST hide{};
        HideOverlays(hal, &hide);
    }
    setting = mode;
    Write(hal, kCinematic, kWriteCinematic);
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    // The setting is stored in any case; the overlay is refreshed only for a real change, with two
    // display paths, the second one marked, and at least one overlay on the first source.
    if (gpu && gpu->Mode[0].HasMode == HW_DISPLAY_MODE_TWO_PATHS && mode != old &&
        (gpu->DisplayPaths[1].Flags & HW_PATH_MARKED) != 0 && gpu->OverlaySource[0].OverlayCount != 0) {
        OVERLAY_SURFACE_REQUEST update{0, nullptr};
        UpdateOverlayFromSurface(hal, &update);
    }
    return VIDEO_OK;
}

// Status starts as done, and each failing branch overwrites it.
uint32_t SetCinematicModeControl(HAL_CONTEXT* hal, void* request) {
    auto* r = static_cast<CINEMATIC_CONTROL_REQUEST*>(request);
    if (!hal || !hal->Settings || !r || !r->Status)
        return VIDEO_BAD_ARGUMENT;
    *r->Status = kStatusDone;
    switch (r->Code) {
        case CINEMATIC_CODE_QUERY:
        case CINEMATIC_CODE_GET:
            // A query does not read Input, so a missing one is refused for the get code alone.
            if (!r->Output || !r->OutputSize || (r->Code == CINEMATIC_CODE_GET && !r->Input)) {
                *r->Status = kStatusRefused;
                return VIDEO_BAD_ARGUMENT;
            }
            // A get whose flags do not name the cinematic property answers 0 and still succeeds.
            if (r->Code == CINEMATIC_CODE_QUERY)
                *r->Output = kCinematicAnswer;
            else
                *r->Output = (r->Input[1] & kCinematicFlags) ? hal->Settings[kCinematic.index] : 0;
            *r->OutputSize = 4;
            return VIDEO_OK;
        case CINEMATIC_CODE_SET:
            if (!r->Input) {
                *r->Status = kStatusRefused;
                return VIDEO_BAD_ARGUMENT;
            }
            // Either bit of the mask, 0x40 or 0x04, is enough. Without one nothing changes: Status
            // says refused although the call returns VIDEO_OK.
            if (r->Input[1] & kCinematicFlags)
                SetCinematicMode(hal, r->Input[2]);
            else
                *r->Status = kStatusRefused;
            return VIDEO_OK;
        default:
            *r->Status = COLOR_ENHANCE_STATUS_UNKNOWN;
            return VIDEO_BAD_ARGUMENT;
    }
}
