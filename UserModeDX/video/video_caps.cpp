// The DXVA capability answers of a video context (slot 23 of the video table): the decode GUID list and
// formats, the first-generation buffer descriptions and configurations, the de-interlace and ProcAmp
// capabilities, the sub-picture and blending configuration, and the overlay and placement answers. Also the
// first-generation configuration answer builder.
#include <cstring>
#include <iterator>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/video/video_guids.h"
#include "UserModeDX/video/video_services.h"
#include "platform/runtime/d3d9_formats.h"
#include "platform/runtime/dxva.h"

namespace {

// Internal format codes.
constexpr uint32_t FORMAT_YUY2 = 4135;
constexpr uint32_t FORMAT_TZ40 = 4143;
constexpr uint32_t FORMAT_4127 = 4127;
constexpr uint32_t FORMAT_SCANOUT_OTHER = 8253;

constexpr uint32_t FOURCC_TZ40 = MakeFourCC('T', 'z', '4', '0');
constexpr uint32_t FOURCC_IDCT = MakeFourCC('I', 'D', 'C', 'T');
constexpr uint32_t FOURCC_MCTL = MakeFourCC('M', 'C', 'T', 'L');
constexpr uint32_t TARGET_FORMAT_WORD3 = 16;

// Sub-picture data types (type 3).
constexpr uint32_t SUBPICTURE_AYUV = 3;
constexpr uint32_t SUBPICTURE_A4I4 = 1;

// DXVA variants (type 9).
constexpr uint32_t DXVA_VARIANT_FIRST = 1;
constexpr uint32_t DXVA_VARIANT_SECOND = 2;
// The same-valued masks apply to different patch words: DxvaVariant tests this one against
// GAME_PATCH_0_LOW, while the overlay format mask below is tested against GAME_PATCH_2_LOW. Moving
// a mask to another word changes which applications it catches.
constexpr uint32_t GAME_PATCH_VIDEO_DETECTION = 0x1;      // bit 0 of the first game-patch word
constexpr uint32_t GAME_PATCH_OVERLAY_FORMATS = 0x400000; // fifth game-patch word
constexpr uint32_t GAME_PATCH_SELECTION_BITS = 0x180;     // asked with the high half of word 2
// Tried in this order by AnswerPendingSelection, which stops at the first id that matches.
constexpr uint32_t kSelectionApplications[] = {14, 16, 15, 17};

// Memory and mode thresholds of the overlay answers.
constexpr uint32_t MB = 1u << 20;
constexpr uint32_t OVERLAY_SMALL_MEMORY = 32 * MB;
constexpr uint32_t OVERLAY_WIDE_MEMORY = 64 * MB;
constexpr uint32_t OVERLAY_WIDE_MODE = 1920;
constexpr uint32_t OVERLAY_DEEP_BPP = 32;
constexpr uint32_t OVERLAY_LIMITED_MEMORY_TYPE = 1;
constexpr uint32_t OVERLAY_LIMITED_WIDTH = 1024;
constexpr uint32_t OVERLAY_LIMITED_HEIGHT = 768;
constexpr uint32_t OVERLAY_LIMITED_BPP = 16;

// Pools of the decode buffer placement (type 20).
constexpr uint32_t POOL_LOCAL = 2;
constexpr uint32_t POOL_AGP = 4;

constexpr uint32_t WIDTH_LIMIT = 2032;                            // type 28
constexpr uint32_t TWO_PATH_ANSWER = 2;                           // type 26
// Copied out whole by type 19, so the caller's output block needs room for four words.
constexpr uint32_t kProcessTarget[] = {1, FORMAT_YUY2, 720, 480}; // type 19

// Function words of the configuration answer builder.
constexpr uint32_t FUNCTION_ACCEPT_CLEAR = 0x300;
constexpr uint32_t FUNCTION_ACCEPTED = 0x800;
// The accepted bit together with both bits of the clear mask: 0x800 | 0x300 = 0xB00. An accepted
// reply therefore has to drop 0x300 before setting 0x800, or it could read as refused.
constexpr uint32_t FUNCTION_REFUSED = 0xB00;
constexpr uint32_t ALPHA_LOAD_COPY_BYTES = sizeof(DXVA_ConfigAlphaLoad);       // five words
constexpr uint32_t ALPHA_COMBINE_COPY_BYTES = sizeof(DXVA_ConfigAlphaCombine); // six words
constexpr uint32_t CONFIGURATION_TYPE_BLEND = 2;
constexpr uint32_t CONFIGURATION_TYPE_PLAIN = 1;

// Surface caps words of the buffer descriptions.
constexpr uint32_t BUFFER_CAPS_WORD0 = 0x840;
constexpr uint32_t BUFFER_CAPS_WORD1 = 0x20004000;

// Output and Input are integer fields that carry an address for most query types, so these two
// only reinterpret them. A zero field becomes a null pointer, which the callers test before use. A
// few types keep a plain value in the field instead, such as the sub-picture type in Output or a
// format code in Input, and must not go through these helpers.
template <typename T> T* Out(const VIDEO_PARAM* param) {
    return reinterpret_cast<T*>(param->Output);
}
template <typename T> const T* In(const VIDEO_PARAM* param) {
    return reinterpret_cast<const T*>(param->Input);
}

// A context without a settings table reads as 0 for any index, so a zero setting and an absent
// table behave alike. The context itself is not tested here; QueryVideoCaps has already refused a
// null one.
uint32_t Setting(HAL_CONTEXT* hal, uint32_t index) {
    return hal->Settings ? hal->Settings[index] : 0;
}

// Writes one word through the output pointer; 2 when there is none.
uint32_t AnswerWord(const VIDEO_PARAM* param, uint32_t value) {
    uint32_t* out = Out<uint32_t>(param);
    if (!out)
        return VIDEO_BAD_ARGUMENT;
    *out = value;
    return VIDEO_OK;
}

// Zero and all ones are refused in either half of the fraction, so 30000/1001 passes while 0/1 and
// 30/0xFFFFFFFF fail.
bool FrequencyValid(const DXVA_Frequency& f) {
    return f.Numerator != 0 && f.Denominator != 0 && f.Numerator != 0xFFFFFFFFu && f.Denominator != 0xFFFFFFFFu;
}

// The video description of a ProcAmp query: every field is checked before anything is answered.
bool VideoDescValid(HAL_CONTEXT* hal, const DXVA_VideoDesc& desc) {
    // The limit is 0 when the context has no engine limits. Since the width and height must also
    // be non-zero, no description can pass in that case.
    const uint32_t max = VideoMaxPictureSize(hal);
    return desc.Size == sizeof(DXVA_VideoDesc) && desc.d3dFormat == D3DFMT_YUY2_FOURCC &&
           desc.SampleFormat >= DXVA_SampleFormatMin && desc.SampleFormat <= DXVA_SampleFormatMax &&
           desc.SampleWidth != 0 && desc.SampleHeight != 0 && desc.SampleWidth <= max && desc.SampleHeight <= max &&
           FrequencyValid(desc.InputSampleFreq) && FrequencyValid(desc.OutputFrameFreq);
}

// Stores pointers to the GUID constants, not copies of them. Seven entries are fixed, then come
// the motion compensation modes and last the two WMV A modes. The list holds 9 entries without the
// capability bit, 10 with it, and 11 when the VC-1 setting is on as well, so the Guids array must
// have room for 11.
uint32_t AnswerGuidList(HAL_CONTEXT* hal, const VIDEO_PARAM* param) {
    auto* list = Out<VIDEO_GUID_LIST>(param);
    if (!list)
        return VIDEO_BAD_ARGUMENT;
    uint32_t n = 0;
    for (const GUID* g :
         {&DXVA_ModeMPEG2_C, &DXVA_ModeMPEG2_D, &DXVA_DeinterlaceContainerDevice, &ORX_DeinterlaceThreeSampleDevice,
          &DXVA_DeinterlaceBobDevice, &ORX_VideoAuxiliaryDevice, &DXVA_ProcAmpControlDevice})
        list->Guids[n++] = g;
    if (VideoCapabilityWord(hal) & VIDEO_CAP_MOTION_COMP) {
        // The VC-1 mode needs both the capability bit and its setting; the setting alone adds
        // nothing.
        if (Setting(hal, DS_VKTDW_DXVAVC1Enable) != 0)
            list->Guids[n++] = &DXVA_ModeVC1_B;
        list->Guids[n++] = &DXVA_ModeWMV9_B;
    }
    list->Guids[n++] = &DXVA_ModeWMV8_A;
    list->Guids[n++] = &DXVA_ModeWMV9_A;
    // The running index doubles as the count, so any entry added above is counted without further
    // change.
    list->Count = n;
    return VIDEO_OK;
}

// Fills one description per buffer type, indexed by the type number. The same defaults go into
// each entry first, and the type tests at the end of the loop then override single fields, so they
// have to stay after the defaults.
uint32_t AnswerBufferInfo(HAL_CONTEXT* hal, const VIDEO_PARAM* param) {
    const auto* query = In<VIDEO_BUFFER_INFO_QUERY>(param);
    auto* info = Out<DXVA_BUFFER_INFO>(param);
    if (!query || !info || !query->DecodeGuid)
        return VIDEO_BAD_ARGUMENT;
    // The picture must fit the device before its macroblocks are counted.
    const uint32_t max = VideoMaxPictureSize(hal);
    // With no engine limits the maximum is 0 and any picture is refused here, before the output is
    // touched.
    if (query->Width == 0 || query->Height == 0 || query->Width > max || query->Height > max)
        return VIDEO_BAD_ARGUMENT;
    // A 720 x 480 picture counts 45 x 30 = 1350 macroblocks.
    const uint32_t macroblocks = (query->Width / 16) * (query->Height / 16);
    const bool motionControl = *query->DecodeGuid == DXVA_ModeWMV9_B || *query->DecodeGuid == DXVA_ModeVC1_B;
    const uint32_t dxvaType = Setting(hal, DS_VKTDW_DXVAType);
    // Clears DXVA_BUFFER_INFO_COUNT entries, so the caller must supply the whole array whichever
    // types it wants. Entries that get no FourCC below keep the 0 set here.
    std::memset(info, 0, DXVA_BUFFER_INFO_COUNT * sizeof *info);
    for (uint32_t type = 0; type < DXVA_BUFFER_INFO_COUNT; ++type) {
        DXVA_BUFFER_INFO& d = info[type];
        d.Caps[0] = BUFFER_CAPS_WORD0;
        d.Caps[1] = BUFFER_CAPS_WORD1;
        d.NumCompBuffers = 1;
        d.WidthToCreate = query->Width;
        d.HeightToCreate = query->Height;
        d.BytesToAllocate = macroblocks;
        // The IDCT code is given for setting values 0 and 1, so it also applies when there is no
        // settings table.
        if (type == DXVA_BUFFER_RESIDUAL_DIFFERENCE && dxvaType <= 1)
            d.FourCC = FOURCC_IDCT;
        if (type == DXVA_BUFFER_MACROBLOCK_CONTROL && motionControl)
            d.FourCC = FOURCC_MCTL;
        if (type == DXVA_BUFFER_IA44_SURFACE) {
            if (Setting(hal, DS_VKTDW_SUBPICTYPE) == 1) {
                d.FourCC = D3DFORMAT_AYUV;
                // Both sides are rounded up to a multiple of 32 and take four bytes per pixel. For
                // 720 x 480 the width becomes 736 and the height stays 480, giving 736 x 480 x 4 =
                // 1413120 bytes in place of the macroblock count.
                d.BytesToAllocate = ((query->Height + 31) & ~31u) * ((query->Width + 31) & ~31u) * 4;
            } else {
                d.FourCC = D3DFORMAT_A4I4;
            }
        }
    }
    return VIDEO_OK;
}

// Answers for the three-sample and the bob device. Input points directly at the device GUID rather
// than at a query structure.
uint32_t AnswerDeinterlaceCaps(HAL_CONTEXT* hal, const VIDEO_PARAM* param) {
    const GUID* device = In<GUID>(param);
    auto* caps = Out<DXVA_DeinterlaceCaps>(param);
    if (!device || !caps)
        return VIDEO_BAD_ARGUMENT;
    const bool threeSample = *device == ORX_DeinterlaceThreeSampleDevice;
    if (!threeSample && !(*device == DXVA_DeinterlaceBobDevice)) {
        // Another device is not an error: it gets a zero capability word and success, and the
        // other fields of the caller's structure, Size included, are left as they were. A caller
        // has to look at the capability word before relying on the rest.
        caps->VideoProcessingCaps = 0;
        return VIDEO_OK;
    }
    caps->Size = sizeof(DXVA_DeinterlaceCaps);
    caps->NumPreviousOutputFrames = 0;
    caps->InputPool = 0;
    caps->NumForwardRefSamples = 0;
    // Only the three-sample device asks for reference pictures: two earlier samples besides the
    // current one. The bob device works from the current sample alone.
    caps->NumBackwardRefSamples = threeSample ? 2 : 0;
    caps->OutputFrameFormat = D3DFMT_YUY2_FOURCC;
    caps->VideoProcessingCaps = DXVA_VideoProcess_YUV2RGB | DXVA_VideoProcess_StretchX | DXVA_VideoProcess_StretchY;
    // The sub-stream and extended conversion bits are added to the three basic ones for either
    // device, and only when this setting is non-zero.
    if (Setting(hal, DS_VKTDW_DeinterlaceBltEx) != 0)
        caps->VideoProcessingCaps |= DXVA_VideoProcess_SubStreams | DXVA_VideoProcess_YUV2RGBExtended;
    caps->DeinterlaceTechnology =
        threeSample ? DXVA_DeinterlaceTech_MedianFiltering : DXVA_DeinterlaceTech_BOBVerticalStretch;
    return VIDEO_OK;
}

// The configuration flags of a decode kind and variant; false when the reply is cleared.
bool ApplyKindFlags(uint32_t kind, uint32_t variant, DXVA_ConfigPictureDecode& reply) {
    switch (kind) {
        case VIDEO_KIND_MPEG2_C:
        case VIDEO_KIND_MPEG2_D:
            // The variant matters for the MPEG-2 kinds only. DxvaVariant yields 1 or 2, so 3 can
            // come only from a caller that fills in the check block itself; any other value, 0
            // included, returns false.
            if (variant == 1) {
                reply.bConfigMBcontrolRasterOrder = 1;
                reply.bConfigResidDiffHost = 1;
                reply.bConfigSpatialResid8 = 1;
            } else if (variant == 2) {
                reply.bConfigResidDiffAccelerator = 1;
            } else if (variant == 3) {
                reply.bConfigBitstreamRaw = 1;
            } else {
                return false;
            }
            return true;
        case VIDEO_KIND_WMV8_A:
            reply.bConfigResidDiffHost = 1;
            reply.bConfigMBcontrolRasterOrder = 1;
            reply.bConfigIntraResidUnsigned = 1;
            return true;
        case VIDEO_KIND_WMV9_A:
            reply.bConfigResidDiffHost = 1;
            reply.bConfigMBcontrolRasterOrder = 1;
            return true;
        case VIDEO_KIND_WMV9_B:
        case VIDEO_KIND_VC1_B:
            reply.bConfigResidDiffHost = 1;
            reply.bConfigMBcontrolRasterOrder = 1;
            // Clears a value the proposal may have set, unlike the WMV9_A case, which lets the
            // proposed value stand.
            reply.bConfigIntraResidUnsigned = 0;
            return true;
        default:
            // A kind without a case changes nothing and still counts as handled, so the reply is
            // not cleared for it.
            return true;
    }
}

// Turns a proposed configuration into the one the driver answers with. An all-zero reply stands
// for a refusal, while the return value stays VIDEO_OK; BuildDecodeQueryAnswer relies on this and
// compares the reply with a zeroed structure.
uint32_t AnswerConfigCheck(VIDEO_CONTEXT* owner, const VIDEO_PARAM* param) {
    const auto* check = In<VIDEO_CONFIG_CHECK>(param);
    auto* out = Out<VIDEO_CONFIG_CHECK>(param);
    if (!check || !out)
        return VIDEO_BAD_ARGUMENT;
    // Two copies are needed: the reply is edited by the kind's rules, while the proposal stays
    // untouched for the comparison further down. The output block is written once, at the end.
    const DXVA_ConfigPictureDecode proposal = check->Config;
    DXVA_ConfigPictureDecode reply = proposal;
    if (!ApplyKindFlags(check->Kind, check->Variant, reply))
        std::memset(&reply, 0, sizeof reply);
    VIDEO_MIXER_STATE* mixer = owner->MixerState;
    // The flag lives in the owner's mixer state, so it outlasts this query and also governs later
    // checks of other decode kinds. Without a mixer state neither this step nor the comparison
    // below takes place.
    if (mixer && (check->Kind == VIDEO_KIND_WMV8_A || check->Kind == VIDEO_KIND_WMV9_A))
        mixer->ConfigAccepted = 1;
    // Once a configuration was accepted, a proposal the reply merely repeats is refused.
    if (mixer && mixer->ConfigAccepted && std::memcmp(&reply, &proposal, sizeof reply) == 0)
        std::memset(&reply, 0, sizeof reply);
    out->Config = reply;
    return VIDEO_OK;
}

// Builds a configuration from the kind and variant alone. Of the caller's configuration only
// dwFunction is carried over, and the mixer state plays no part, so asking for a default does not
// affect later checks.
uint32_t AnswerConfigDefault(const VIDEO_PARAM* param) {
    const auto* check = In<VIDEO_CONFIG_CHECK>(param);
    auto* out = Out<VIDEO_CONFIG_CHECK>(param);
    if (!check || !out)
        return VIDEO_BAD_ARGUMENT;
    DXVA_ConfigPictureDecode reply{};
    reply.dwFunction = check->Config.dwFunction;
    reply.guidConfigBitstreamEncryption = DXVA_NoEncrypt;
    reply.guidConfigMBcontrolEncryption = DXVA_NoEncrypt;
    reply.guidConfigResidDiffEncryption = DXVA_NoEncrypt;
    if (!ApplyKindFlags(check->Kind, check->Variant, reply))
        std::memset(&reply, 0, sizeof reply);
    out->Config = reply;
    return VIDEO_OK;
}

// The second variant needs the DXVA type setting at exactly 1 and one of three further reasons:
// the override setting, the game patch bit, or an adapter whose detection capability bit is clear.
// An adapter without a feature word reads as clear, so with the setting at 1 it also gets the
// second variant.
uint32_t DxvaVariant(HAL_CONTEXT* hal) {
    if (Setting(hal, DS_VKTDW_DXVAType) == 1 && (Setting(hal, DS_VKTDW_VideoDetectionOverride) != 0 ||
                                                 (hal->GamePatch[GAME_PATCH_0_LOW] & GAME_PATCH_VIDEO_DETECTION) ||
                                                 !(VideoCapabilityWord(hal) & VIDEO_CAP_DETECTION)))
        return DXVA_VARIANT_SECOND;
    return DXVA_VARIANT_FIRST;
}

uint32_t AnswerProcAmpCaps(HAL_CONTEXT* hal, const VIDEO_PARAM* param) {
    const auto* query = In<DXVA_ProcAmpControlQueryCaps>(param);
    auto* caps = Out<DXVA_ProcAmpControlCaps>(param);
    if (!query || !caps || !VideoDescValid(hal, query->VideoDesc))
        return VIDEO_BAD_ARGUMENT;
    caps->Size = sizeof(DXVA_ProcAmpControlCaps);
    caps->InputPool = 0;
    caps->d3dOutputFormat = D3DFMT_YUY2_FOURCC;
    caps->ProcAmpControlProps =
        DXVA_ProcAmp_Brightness | DXVA_ProcAmp_Contrast | DXVA_ProcAmp_Hue | DXVA_ProcAmp_Saturation;
    caps->VideoProcessingCaps = DXVA_VideoProcess_YUV2RGB | DXVA_VideoProcess_StretchX | DXVA_VideoProcess_StretchY;
    return VIDEO_OK;
}

uint32_t AnswerProcAmpRange(HAL_CONTEXT* hal, const VIDEO_PARAM* param) {
    const auto* query = In<DXVA_ProcAmpControlQueryRange>(param);
    auto* range = Out<DXVA_VideoPropertyRange>(param);
    if (!query || !range || !VideoDescValid(hal, query->VideoDesc))
        return VIDEO_BAD_ARGUMENT;
    // Each range is given as minimum, maximum, default and step. Hue, for instance, runs from -180
    // to 180 in steps of 0.1 and starts at 0. The property is matched as a single value, so a
    // combination of property bits falls to the default case and is refused.
    switch (query->ProcAmpControlProp) {
        case DXVA_ProcAmp_Brightness:
            *range = {-200.0f, 200.0f, 0.0f, 1.0f};
            return VIDEO_OK;
        case DXVA_ProcAmp_Contrast:
            *range = {0.0f, 2.0f, 1.0f, 0.01f};
            return VIDEO_OK;
        case DXVA_ProcAmp_Hue:
            *range = {-180.0f, 180.0f, 0.0f, 0.1f};
            return VIDEO_OK;
        case DXVA_ProcAmp_Saturation:
            *range = {0.0f, 2.0f, 1.0f, 0.01f};
            return VIDEO_OK;
        default:
            return VIDEO_BAD_ARGUMENT;
    }
}

// Hands out the owner's pending selection at most once. The answer is all ones when nothing is
// pending or the application is not one of the listed ones; in the latter case the selection stays
// pending for a later query.
uint32_t AnswerPendingSelection(HAL_CONTEXT* hal, VIDEO_CONTEXT* owner, const VIDEO_PARAM* param) {
    uint32_t* out = Out<uint32_t>(param);
    if (!out)
        return VIDEO_BAD_ARGUMENT;
    *out = 0xFFFFFFFFu;
    if (owner->PendingSelection == -1)
        return VIDEO_OK;
    // The patches are loaded before the flag tests below, and only when there is a selection to
    // hand out.
    LoadGamePatches(hal, 0);
    for (uint32_t id : kSelectionApplications) {
        if (TestGamePatchFlags(hal, 0, GAME_PATCH_SELECTION_BITS, id)) {
            *out = static_cast<uint32_t>(owner->PendingSelection);
            // Reset to -1, the value that means nothing is pending, so that the next query does
            // not deliver the same selection again.
            owner->PendingSelection = -1;
            break;
        }
    }
    return VIDEO_OK;
}

// Decides by the first GPU's memory and its first mode block. Without GPU information the answer
// is 0, the opposite of OverlayAllowedInMode, which then answers 1.
uint32_t OverlayAllowed(HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    if (!gpu)
        return 0;
    const uint32_t memory = gpu->Head.MemorySize;
    if (memory <= OVERLAY_SMALL_MEMORY)
        return 0;
    const HW_MODE_BLOCK& mode = gpu->Mode[0];
    // Applies only to boards with exactly 64 MB and both feature bytes set. There a 1920 wide mode
    // is refused at 32 bits per pixel but allowed at 16, and a 2048 wide mode is refused at any
    // depth.
    if (memory == OVERLAY_WIDE_MEMORY && gpu->FeatureBytes[0] && gpu->FeatureBytes[1] &&
        (mode.Width > OVERLAY_WIDE_MODE || (mode.Width == OVERLAY_WIDE_MODE && mode.BitsPerPixel == OVERLAY_DEEP_BPP)))
        return 0;
    return 1;
}

uint32_t OverlayAllowedInMode(HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    if (!gpu)
        return 1;
    const HW_MODE_BLOCK& mode = gpu->Mode[0];
    // All five conditions must hold for a refusal, and the mode limits are exclusive. On a small
    // board of the limited memory type, 1280 x 1024 at 32 bits is refused, while 1280 x 768 at 32
    // bits and 1280 x 1024 at 16 bits are allowed.
    if (gpu->Head.MemorySize <= OVERLAY_SMALL_MEMORY && gpu->MemoryType == OVERLAY_LIMITED_MEMORY_TYPE &&
        mode.Width > OVERLAY_LIMITED_WIDTH && mode.Height > OVERLAY_LIMITED_HEIGHT &&
        mode.BitsPerPixel > OVERLAY_LIMITED_BPP)
        return 0;
    return 1;
}

uint32_t AnswerDecodePlacement(HAL_CONTEXT* hal, const VIDEO_PARAM* param) {
    uint32_t* out = Out<uint32_t>(param);
    if (!out)
        return VIDEO_BAD_ARGUMENT;
    // The words are a count followed by up to two pools. The possible answers are {1, 2, 0} for
    // local memory, {1, 4, 0} for forced AGP and {2, 2, 4} for local memory with AGP as the second
    // choice.
    uint32_t answer[3] = {1, POOL_LOCAL, 0};
    // The two settings are read only when the adapter has the AGP decode bit, so forcing AGP has
    // no effect without it. If both settings are on, AGP wins because it is tested first.
    if (VideoCapabilityWord(hal) & VIDEO_CAP_AGP_DECODE) {
        if (Setting(hal, DS_VKTDW_ForceAGPDecodeBuffer) != 0) {
            answer[1] = POOL_AGP;
        } else if (Setting(hal, DS_VKTDW_ForceLocalDecodeBuffer) == 0) {
            answer[0] = 2;
            answer[2] = POOL_AGP;
        }
    }
    std::memcpy(out, answer, sizeof answer);
    return VIDEO_OK;
}

} // namespace

// Any null link on the way to the feature word yields 0, which callers see as an adapter with none
// of the capability bits.
uint32_t VideoCapabilityWord(HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter && hal->HwAdapter->FeatureWord ? *hal->HwAdapter->FeatureWord : 0;
}

// A result of 0 means the limits are unknown. The size checks that use it then refuse any picture
// rather than let one through unchecked.
uint32_t VideoMaxPictureSize(HAL_CONTEXT* hal) {
    return hal && hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_MAX_TEXTURE_SIZE] : 0;
}

// Entry point for the capability queries; BuildDecodeQueryAnswer below calls it too. The type
// selects the answer and also decides whether Input and Output are addresses or plain values. The
// context's owner must exist even for types that do not use it, since mixer state and pending
// selection are read from the owner and not from the context itself.
uint32_t QueryVideoCaps(HAL_CONTEXT* hal, void* request) {
    auto* param = static_cast<VIDEO_PARAM*>(request);
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    VIDEO_CONTEXT* owner = video ? video->Owner : nullptr;
    if (!param || !owner)
        return VIDEO_BAD_ARGUMENT;
    switch (param->Type) {
        case VIDEO_CAPS_GUID_LIST:
            return AnswerGuidList(hal, param);
        case VIDEO_CAPS_TARGET_FORMAT: {
            uint32_t* out = Out<uint32_t>(param);
            if (!out)
                return VIDEO_BAD_ARGUMENT;
            out[0] = 1;
            out[1] = FOURCC_TZ40;
            out[2] = TARGET_FORMAT_WORD3;
            return VIDEO_OK;
        }
        case VIDEO_CAPS_BUFFER_INFO:
            return AnswerBufferInfo(hal, param);
        case VIDEO_CAPS_SUBPICTURE_TYPE:
            // The answer goes into the Output field itself, not through it, so a caller may leave
            // Output at 0, as the alpha load query below does.
            param->Output = Setting(hal, DS_VKTDW_SUBPICTYPE) != 0 ? SUBPICTURE_AYUV : SUBPICTURE_A4I4;
            return VIDEO_OK;
        case VIDEO_CAPS_ALPHA_COMBINE: {
            auto* out = Out<DXVA_ConfigAlphaCombine>(param);
            if (!out)
                return VIDEO_BAD_ARGUMENT;
            // The blend type is the inverse of the setting: 1 when front-end blending is off or
            // there is no settings table, otherwise 0. Only the five flag bytes are written;
            // dwFunction and the reserved words stay as the caller had them.
            out->bConfigBlendType = Setting(hal, DS_VKTDW_FrontEndBlend) == 0 ? 1 : 0;
            out->bConfigPictureResizing = 0;
            out->bConfigOnlyUsePicDestRectArea = 1;
            out->bConfigGraphicResizing = 0;
            out->bConfigWholePlaneAlpha = 0;
            return VIDEO_OK;
        }
        case VIDEO_CAPS_DEINTERLACE_MODES: {
            // A zero Input succeeds without writing anything, and it does so before the output
            // pointer is tested.
            if (param->Input == 0)
                return VIDEO_OK;
            auto* out = Out<DXVA_DeinterlaceQueryAvailableModes>(param);
            if (!out)
                return VIDEO_BAD_ARGUMENT;
            out->Size = sizeof(DXVA_DeinterlaceQueryAvailableModes);
            out->NumGuids = 1;
            out->Guids[0] = DXVA_DeinterlaceBobDevice;
            return VIDEO_OK;
        }
        case VIDEO_CAPS_DEINTERLACE_CAPS:
            return AnswerDeinterlaceCaps(hal, param);
        case VIDEO_CAPS_CONFIG_CHECK:
            return AnswerConfigCheck(owner, param);
        case VIDEO_CAPS_CONFIG_DEFAULT:
            return AnswerConfigDefault(param);
        case VIDEO_CAPS_DXVA_VARIANT:
            return AnswerWord(param, DxvaVariant(hal));
        case VIDEO_CAPS_SCANOUT_FORMAT: {
            // Input is the format code itself. YUY2 and Tz40 both answer YUY2; any other code
            // answers 8253.
            const uint32_t format = static_cast<uint32_t>(param->Input);
            return AnswerWord(param,
                              format == FORMAT_YUY2 || format == FORMAT_TZ40 ? FORMAT_YUY2 : FORMAT_SCANOUT_OTHER);
        }
        case VIDEO_CAPS_PROCAMP_CAPS:
            return AnswerProcAmpCaps(hal, param);
        case VIDEO_CAPS_PROCAMP_RANGE:
            return AnswerProcAmpRange(hal, param);
        case VIDEO_CAPS_PENDING_SELECTION:
            return AnswerPendingSelection(hal, owner, param);
        case VIDEO_CAPS_SHARED_WORD:
            if (!owner->MixerState)
                return VIDEO_BAD_ARGUMENT;
            return AnswerWord(param, owner->MixerState->SharedAnswer);
        case VIDEO_CAPS_OVERLAY_ALLOWED:
            return AnswerWord(param, OverlayAllowed(hal));
        case VIDEO_CAPS_OVERLAY_FORMAT: {
            const uint32_t format = static_cast<uint32_t>(param->Input);
            // Only these two formats can be refused, and only when the game patch bit is set; any
            // other format is answered with 1.
            const bool refused = (format == FORMAT_4127 || format == FORMAT_YUY2) &&
                                 (hal->GamePatch[GAME_PATCH_2_LOW] & GAME_PATCH_OVERLAY_FORMATS);
            return AnswerWord(param, refused ? 0 : 1);
        }
        case VIDEO_CAPS_OVERLAY_IN_MODE:
            return AnswerWord(param, OverlayAllowedInMode(hal));
        case VIDEO_CAPS_PROCESS_TARGET: {
            uint32_t* out = Out<uint32_t>(param);
            if (!out)
                return VIDEO_BAD_ARGUMENT;
            std::memcpy(out, kProcessTarget, sizeof kProcessTarget);
            return VIDEO_OK;
        }
        case VIDEO_CAPS_DECODE_PLACEMENT:
            return AnswerDecodePlacement(hal, param);
        case VIDEO_CAPS_MOTION_COMP:
            return AnswerWord(param, VideoCapabilityWord(hal) & VIDEO_CAP_MOTION_COMP ? 1 : 0);
        case VIDEO_CAPS_TWO_PATH:
            return AnswerWord(param, TWO_PATH_ANSWER);
        case VIDEO_CAPS_WIDTH_LIMIT: {
            const auto* words = In<uint32_t>(param);
            if (!words)
                return VIDEO_BAD_ARGUMENT;
            // The second input word is compared, and the limit itself still passes: 2032 answers 1
            // and 2033 answers 0.
            return AnswerWord(param, words[1] > WIDTH_LIMIT ? 0 : 1);
        }
        default:
            // Types 11, 22 to 25 and 27, and any other: nothing to answer.
            return VIDEO_OK;
    }
}

// ---- the first-generation configuration answers

uint32_t BuildDecodeQueryAnswer(HAL_CONTEXT* hal, DECODE_QUERY_REQUEST* request) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!video || !request || !request->Input || !request->Output)
        return VIDEO_BAD_ARGUMENT;
    switch (request->Function) {
        case DXVA_QUERY_PICTURE_DECODE: {
            const auto* input = static_cast<const DXVA_ConfigPictureDecode*>(request->Input);
            // The head of the reply, meaning the function word, the reserved words and the three
            // encryption GUIDs, is settled here and is never taken from the capability answer, so
            // no encryption is offered whatever the caller proposed.
            DXVA_ConfigPictureDecode reply{};
            reply.dwFunction = input->dwFunction;
            std::memcpy(reply.dwReservedBits, input->dwReservedBits, sizeof reply.dwReservedBits);
            reply.guidConfigBitstreamEncryption = DXVA_NoEncrypt;
            reply.guidConfigMBcontrolEncryption = DXVA_NoEncrypt;
            reply.guidConfigResidDiffEncryption = DXVA_NoEncrypt;
            uint32_t variant = 0;
            // The variant has to be known before the check is built, because the MPEG-2 kinds
            // choose their flags by it.
            VIDEO_PARAM ask{VIDEO_CAPS_DXVA_VARIANT, 0, reinterpret_cast<uintptr_t>(&variant)};
            const bool haveVariant = QueryVideoCaps(hal, &ask) == VIDEO_OK;
            VIDEO_CONFIG_CHECK proposal{video->DecodeKind, variant, *input};
            VIDEO_CONFIG_CHECK answer{};
            VIDEO_PARAM check{VIDEO_CAPS_CONFIG_CHECK, reinterpret_cast<uintptr_t>(&proposal),
                              reinterpret_cast<uintptr_t>(&answer)};
            DXVA_ConfigPictureDecode cleared{};
            // The tests run left to right, so the check is not sent unless a usable variant was
            // obtained. That matters because the check can change the mixer state. A zeroed answer
            // counts as a refusal although the query itself succeeded.
            const bool accepted = haveVariant && (variant == DXVA_VARIANT_FIRST || variant == DXVA_VARIANT_SECOND) &&
                                  QueryVideoCaps(hal, &check) == VIDEO_OK &&
                                  std::memcmp(&answer.Config, &cleared, sizeof cleared) != 0;
            if (accepted) {
                // Copies from bConfigBitstreamRaw to the end of the structure, which keeps the
                // head prepared above. The copy depends on the field order of the structure.
                const size_t flags = offsetof(DXVA_ConfigPictureDecode, bConfigBitstreamRaw);
                std::memcpy(reinterpret_cast<uint8_t*>(&reply) + flags,
                            reinterpret_cast<const uint8_t*>(&answer.Config) + flags, sizeof reply - flags);
                video->DecodeMode = variant;
                // A function word ending in 0xB00 becomes 0x800 here, whereas the refusal branch
                // sets all three bits. DecodeMode changes only on acceptance, so a refused
                // proposal leaves the earlier mode in force.
                reply.dwFunction = (reply.dwFunction & ~FUNCTION_ACCEPT_CLEAR) | FUNCTION_ACCEPTED;
            } else {
                reply.dwFunction |= FUNCTION_REFUSED;
            }
            std::memcpy(request->Output, &reply, sizeof reply);
            // A refusal is reported through the function word alone; the return value is VIDEO_OK
            // either way.
            return VIDEO_OK;
        }
        case DXVA_QUERY_ALPHA_LOAD: {
            // The caller's configuration is echoed first and the data type is then overwritten
            // with the driver's own, so the order of copy and store matters.
            std::memcpy(request->Output, request->Input, ALPHA_LOAD_COPY_BYTES);
            VIDEO_PARAM ask{VIDEO_CAPS_SUBPICTURE_TYPE, 0, 0};
            QueryVideoCaps(hal, &ask);
            static_cast<DXVA_ConfigAlphaLoad*>(request->Output)->bConfigDataType = static_cast<uint8_t>(ask.Output);
            return VIDEO_OK;
        }
        case DXVA_QUERY_ALPHA_COMBINATION: {
            // The reply is a plain echo of the input. Agreement or disagreement shows only in
            // whether ConfigurationType is updated below.
            std::memcpy(request->Output, request->Input, ALPHA_COMBINE_COPY_BYTES);
            DXVA_ConfigAlphaCombine mine{};
            VIDEO_PARAM ask{VIDEO_CAPS_ALPHA_COMBINE, 0, reinterpret_cast<uintptr_t>(&mine)};
            if (QueryVideoCaps(hal, &ask) != VIDEO_OK)
                return VIDEO_OK;
            const auto* theirs = static_cast<const DXVA_ConfigAlphaCombine*>(request->Input);
            // The comparison starts at the blend type because the capability answer leaves
            // dwFunction and the reserved words at zero, and those would otherwise spoil a match.
            // It runs to the end of the structure, so bytes behind the last flag must also be zero
            // in the input.
            const size_t flags = offsetof(DXVA_ConfigAlphaCombine, bConfigBlendType);
            // On a mismatch ConfigurationType keeps its previous value and the call still
            // succeeds. On a match a non-zero blend type selects 2 and zero selects 1.
            if (std::memcmp(reinterpret_cast<const uint8_t*>(theirs) + flags,
                            reinterpret_cast<const uint8_t*>(&mine) + flags, sizeof mine - flags) == 0)
                video->ConfigurationType =
                    theirs->bConfigBlendType ? CONFIGURATION_TYPE_BLEND : CONFIGURATION_TYPE_PLAIN;
            return VIDEO_OK;
        }
        default:
            return VIDEO_BAD_ARGUMENT;
    }
}
