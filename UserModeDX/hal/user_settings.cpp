// The user-settings requests: reads and writes of the user-visible settings (each in a Direct3D form and, for
// four of them, an OpenGL form), their defaults, the multi-GPU mode and the load graph. Every value goes to
// the registry and to the settings words in use; a read takes the registry value or, without one, the word.
#include <cstring>

#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/hal_context_ops.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/request_service.h"

namespace {

// Commands.
constexpr uint32_t kCmdVersion = 0;
constexpr uint32_t kCmdSupported = 1;
constexpr uint32_t kCmdRestoreDefaults = 4;
constexpr uint32_t kCmdMultiSampleQuality = 20;
constexpr uint32_t kCmdMultiGpuKind = 100;
constexpr uint32_t kCmdReadMultiGpuMode = 101;
constexpr uint32_t kCmdWriteMultiGpuMode = 102;
constexpr uint32_t kCmdQuery103 = 103;
constexpr uint32_t kCmdQuery105 = 105;
constexpr uint32_t kCmdReadLoadGraph = 106;
constexpr uint32_t kCmdWriteLoadGraph = 107;

// Answers of the fixed queries.
constexpr uint32_t kVersionWords[] = {3, 1, 1};
constexpr uint32_t kSupportedDirect3D[] = {0x1B097, 0xF50C, 0};
constexpr uint32_t kSupportedOpenGL[] = {5, 0x400, 0};
constexpr uint32_t kQuery103Words[] = {1, 0};
constexpr uint32_t kQuery105Words[] = {0};

// Kinds of a read's answer.
constexpr uint32_t kKindSwitch = 1;
constexpr uint32_t kKindChoice = 2;
constexpr uint32_t kKindSpan = 5;
constexpr uint32_t kKindList = 6;
constexpr uint32_t kKindMatchedGpus = 21;

// The multi-GPU modes as the request names them, and what the registry keeps of them.
constexpr uint32_t kModeNone = 0;
constexpr uint32_t kModeDefault = 16;
constexpr uint32_t kModeAlternate = 32;
constexpr uint32_t kModeSplit = 64;
constexpr uint32_t kModeAll = 512;
constexpr uint32_t kModeOther = 256;
constexpr uint32_t kMatchMemoryAbove = 128u << 20;

// The load-graph word: graph type in the low half (with the enable bit), period in the high half.
constexpr uint32_t kLoadGraphEnabled = 0x1000;

// Capacity of the range arrays in a settings row. A row's rangeCount must not exceed it, and a
// read therefore fills at most 2 + 2 = 4 output words.
constexpr uint32_t kMaxRange = 2;
// One row serves two commands: row 24 answers command 24 as the read and 25 as the write.
// SettingCommand takes the first row that matches, so the pairs must not overlap, and a number
// handled by the switch in ReadUserSettings never gets here.
struct SETTING_ROW {
    uint32_t readCommand; // the write is the next command
    const char16_t* direct3dName;
    uint32_t direct3dIndex;
    const char16_t* openGlName; // null: both flags use the Direct3D value
    uint32_t openGlIndex;
    // Used only when openGlName is set; the 0 in the other rows is a filler, not a settings index.
    uint32_t kind;
    // How many range words follow the kind and the value in a read's answer; with 0 the output
    // from word 2 on is left untouched.
    uint32_t rangeCount;
    uint32_t direct3dRange[kMaxRange];
    // Picked by the request's flag alone, even where openGlName is null. ForceZDepth thus shares
    // one stored value between both forms but reports 0x80000007 to Direct3D and 7 to OpenGL.
    uint32_t openGlRange[kMaxRange];
};

constexpr SETTING_ROW kSettings[] = {
    {10, u"VKTDW_Vsync", DS_VKTDW_Vsync, u"VKTDW_VsyncOGL", DS_VKTDW_VsyncOGL, kKindChoice, 0, {}, {}},
    {12, u"VKTDW_FastTriLinear", DS_VKTDW_FastTriLinear, nullptr, 0, kKindSwitch, 0, {}, {}},
    {14, u"VKTDW_AutoDClear", DS_VKTDW_AutoDClear, nullptr, 0, kKindSwitch, 0, {}, {}},
    {16, u"VKTDW_AutoZClear", DS_VKTDW_AutoZClear, nullptr, 0, kKindSwitch, 1, {0}, {0}},
    {22,
     u"VKTDW_MultiSampleCount",
     DS_VKTDW_MultiSampleCount,
     u"VKTDW_MultiSampleCountOGL",
     DS_VKTDW_MultiSampleCountOGL,
     kKindList,
     1,
     {0x80000005},
     {0x80000005}},
    {24,
     u"VKTDW_AnisotropicFilter",
     DS_VKTDW_AnisotropicFilter,
     u"VKTDW_AnisotropicFilterOGL",
     DS_VKTDW_AnisotropicFilterOGL,
     kKindList,
     1,
     {0x80007FFF},
     {0x80007FFF}},
    {26, u"VKTDW_PerPixelGamma", DS_VKTDW_PerPixelGamma, nullptr, 0, kKindChoice, 0, {}, {}},
    {30,
     u"VKTDW_MipmapLOD",
     DS_VKTDW_MipmapLOD,
     u"VKTDW_MipmapLODOGL",
     DS_VKTDW_MipmapLODOGL,
     kKindSpan,
     2,
     {0, 8},
     {0, 8}},
    {32, u"VKTDW_ForceZDepth", DS_VKTDW_ForceZDepth, nullptr, 0, kKindList, 1, {0x80000007}, {7}},
};

// The index counts 32-bit words of the context's settings; Read and UserSettingsWrite turn it into
// a byte offset, so index 3 becomes offset 12.
struct NAMED_VALUE {
    const char16_t* name;
    uint32_t index;
    uint32_t value;
};
constexpr NAMED_VALUE kDirect3DDefaults[] = {
    {u"VKTDW_Vsync", DS_VKTDW_Vsync, 0x80000000},
    {u"VKTDW_FastTriLinear", DS_VKTDW_FastTriLinear, 0x40000000},
    {u"VKTDW_AutoDClear", DS_VKTDW_AutoDClear, 0x40000000},
    {u"VKTDW_AutoZClear", DS_VKTDW_AutoZClear, 0x40000000},
    {u"VKTDW_MultiSampleCount", DS_VKTDW_MultiSampleCount, 0x80000000},
    {u"VKTDW_AnisotropicFilter", DS_VKTDW_AnisotropicFilter, 0x80000000},
    {u"VKTDW_PerPixelGamma", DS_VKTDW_PerPixelGamma, 0x80000000},
    {u"VKTDW_MipmapLOD", DS_VKTDW_MipmapLOD, 0x40000000},
    {u"VKTDW_ForceZDepth", DS_VKTDW_ForceZDepth, 0x80000000},
};
constexpr NAMED_VALUE kOpenGlDefaults[] = {
    {u"VKTDW_VsyncOGL", DS_VKTDW_VsyncOGL, 0x80000000},
    {u"VKTDW_MipmapLODOGL", DS_VKTDW_MipmapLODOGL, 0x40000000},
    {u"VKTDW_AnisotropicFilterOGL", DS_VKTDW_AnisotropicFilterOGL, 0x80000000},
};

struct NAMED_INDEX {
    const char16_t* name;
    uint32_t index;
};
// Output words 1 to 13 of the load-graph query (input words 2 to 14 of the change), in order.
constexpr NAMED_INDEX kLoadGraphWords[] = {
    {u"VKTDW_GPULOAD_IdleColor", DS_VKTDW_GPULOAD_IdleColor},
    {u"VKTDW_GPULOAD_MediumColor", DS_VKTDW_GPULOAD_MediumColor},
    {u"VKTDW_GPULOAD_HighColor", DS_VKTDW_GPULOAD_HighColor},
    {u"VKTDW_GPULOAD_GraphSize", DS_VKTDW_GPULOAD_GraphSize},
    {u"VKTDW_GPULOAD_Position", DS_VKTDW_GPULOAD_Position},
    {u"VKT_GPULOAD_Rect0_LEFT", DS_VKT_GPULOAD_Rect0_LEFT},
    {u"VKT_GPULOAD_Rect0_TOP", DS_VKT_GPULOAD_Rect0_TOP},
    {u"VKT_GPULOAD_Rect0_RIGHT", DS_VKT_GPULOAD_Rect0_RIGHT},
    {u"VKT_GPULOAD_Rect0_BOTTOM", DS_VKT_GPULOAD_Rect0_BOTTOM},
    {u"VKT_GPULOAD_Rect1_LEFT", DS_VKT_GPULOAD_Rect1_LEFT},
    {u"VKT_GPULOAD_Rect1_TOP", DS_VKT_GPULOAD_Rect1_TOP},
    {u"VKT_GPULOAD_Rect1_RIGHT", DS_VKT_GPULOAD_Rect1_RIGHT},
    {u"VKT_GPULOAD_Rect1_BOTTOM", DS_VKT_GPULOAD_Rect1_BOTTOM},
};
// WriteLoadGraph reads up to input[2 + 12], which is word 14, so a request needs at least 15
// words. Another entry in the table moves that limit and is checked here.
static_assert(1 + std::size(kLoadGraphWords) < USER_SETTINGS_WORDS);

// Returns the value and puts the helper's status in *result. Each call overwrites the status, so
// after several reads the caller holds that of the last one.
uint32_t Read(HAL_CONTEXT* context, const char16_t* name, uint32_t index, int32_t* result) {
    // Starts at 0 so that the returned value is defined even if the helper stores nothing.
    uint32_t value = 0;
    *result = static_cast<int32_t>(
        ReadUserDwordOrDefault(context, name, &value, context->Settings, index * sizeof(uint32_t)));
    return value;
}

// Callers take 1 as success and anything else as a failed write.
int32_t UserSettingsWrite(HAL_CONTEXT* context, const char16_t* name, uint32_t index, uint32_t value) {
    return WriteUserDword(context, name, value, context->Settings, index * sizeof(uint32_t));
}

// Writes every value; -1 when any write failed, else 1.
template <size_t N> int32_t WriteAll(HAL_CONTEXT* context, const NAMED_VALUE (&values)[N]) {
    // A failed write does not stop the loop: the remaining values are still written, and those
    // already written are not taken back.
    int32_t result = 1;
    for (const NAMED_VALUE& v : values)
        if (UserSettingsWrite(context, v.name, v.index, v.value) != 1)
            result = -1;
    return result;
}

// The length comes from the array type, so the output must have room for all N words;
// kVersionWords, for example, copies 12 bytes.
template <size_t N> void Answer(uint32_t* output, const uint32_t (&words)[N]) {
    std::memcpy(output, words, sizeof words);
}

// Looks only at the word in use, without asking the registry. Missing settings count as 0, which
// makes the multi-GPU functions treat the mode as disabled.
uint32_t SettingWord(const HAL_CONTEXT* context, uint32_t index) {
    return context->Settings ? context->Settings[index] : 0;
}

// Two GPUs of a full-engine chip that agree in every identity word: the pair can share the work.
bool MatchedGpuPair(HAL_CONTEXT* context) {
    const HW_GPU_INFO* gpu = FirstGpuInfo(context);
    const auto* shared = static_cast<const ADAPTER_SHARED_RECORD*>(context->AdapterShared);
    // The GPU count has to be tested before the second identity entry is read below.
    if (!gpu || !shared || !IsFullEngineChip(gpu->Head.ChipType) || shared->GpuCount < 2)
        return false;
    const ADAPTER_GPU_IDENTITY& a = shared->GpuIdentity[0];
    const ADAPTER_GPU_IDENTITY& b = shared->GpuIdentity[1];
    // Checking the memory size of one GPU is enough because both sizes are already known to be
    // equal. The comparison is strict: two GPUs with exactly 134217728 bytes (128 MiB) do not
    // match.
    return a.DeviceWord == b.DeviceWord && a.RevisionWord == b.RevisionWord && a.MemoryBytes == b.MemoryBytes &&
           a.MemoryBytes > kMatchMemoryAbove && std::memcmp(a.ConfigWords, b.ConfigWords, sizeof a.ConfigWords) == 0;
}

// When multi-GPU is disabled this returns without touching *result, so the caller's initial answer
// of 1 stands.
uint32_t ReadMultiGpuMode(HAL_CONTEXT* context, int32_t* result) {
    if (SettingWord(context, DS_MultiGpuEnable) == 0)
        return kModeNone;
    // A stored 0 selects the default mode; only a nonzero value lets the separately stored mode
    // below count.
    if (Read(context, u"VKTDW_FORCE_DEFAULTMODE", DS_VKTDW_FORCE_DEFAULTMODE, result) == 0)
        return kModeDefault;
    switch (Read(context, u"VKTDW_DEFAULT_MULTIG_MODE", DS_VKTDW_DEFAULT_MULTIG_MODE, result)) {
        case 1:
            return kModeAlternate;
        case 2:
            return kModeSplit;
        case 3:
            return kModeAll;
        default:
            return kModeOther;
    }
}

int32_t WriteMultiGpuMode(HAL_CONTEXT* context, uint32_t mode) {
    // Sampled once at the start. The mode request goes out only when the enabled state has to
    // change: for none while enabled, or for another mode while disabled.
    const bool enabled = SettingWord(context, DS_MultiGpuEnable) != 0;
    if (mode == kModeNone) {
        // The registry is not touched on this path, so the stored mode choice survives switching
        // multi-GPU off.
        if (enabled)
            ServiceVideoIoctl(context->Marker, UMD_REQUEST_MULTI_GPU_MODE, &mode, sizeof mode, nullptr, 0, nullptr);
        return 1;
    }
    int32_t result = 1;
    if (mode == kModeDefault) {
        // Only the switch value is cleared; the previously stored mode number stays in the
        // registry, unused until the switch is 1 again.
        result = UserSettingsWrite(context, u"VKTDW_FORCE_DEFAULTMODE", DS_VKTDW_FORCE_DEFAULTMODE, 0);
    } else {
        // The inverse of the switch in ReadMultiGpuMode: mode 64 is stored as 2 and reads back as
        // 64. A mode without its own number is stored as 0 and reads back as 256.
        const uint32_t stored = mode == kModeAlternate ? 1 : mode == kModeSplit ? 2 : mode == kModeAll ? 3 : 0;
        result = UserSettingsWrite(context, u"VKTDW_FORCE_DEFAULTMODE", DS_VKTDW_FORCE_DEFAULTMODE, 1);
        // Attempted even if the first write failed; a failure here replaces the first write's
        // result with -1.
        if (UserSettingsWrite(context, u"VKTDW_DEFAULT_MULTIG_MODE", DS_VKTDW_DEFAULT_MULTIG_MODE, stored) != 1)
            result = -1;
    }
    if (!enabled)
        ServiceVideoIoctl(context->Marker, UMD_REQUEST_MULTI_GPU_MODE, &mode, sizeof mode, nullptr, 0, nullptr);
    return result;
}

void ReadLoadGraph(HAL_CONTEXT* context, uint32_t* output, int32_t* result) {
    uint32_t graph = Read(context, u"VKTDW_GPULOAD_GraphType", DS_VKTDW_GPULOAD_GraphType, result) & 0xFFFF;
    if (Read(context, u"VKTDW_GPULOAD_Enabled", DS_VKTDW_GPULOAD_Enabled, result))
        graph |= kLoadGraphEnabled;
    const uint32_t period = Read(context, u"VKTDW_GPULOAD_Period", DS_VKTDW_GPULOAD_Period, result) & 0xFFFF;
    // Type 2, enabled, with period 500 (0x1F4) gives 0x1002 | 0x1F40000 = 0x1F41002.
    output[0] = graph | period << 16;
    for (size_t i = 0; i < std::size(kLoadGraphWords); ++i)
        output[1 + i] = Read(context, kLoadGraphWords[i].name, kLoadGraphWords[i].index, result);
}

int32_t WriteLoadGraph(HAL_CONTEXT* context, const uint32_t* input) {
    // The packed word sits in input[1], where the setting commands carry their API flags.
    // 0x1F41002 splits back into type 2, enabled 1 and period 500.
    const uint32_t graph = input[1] & 0xFFFF;
    const NAMED_VALUE head[] = {
        {u"VKTDW_GPULOAD_GraphType", DS_VKTDW_GPULOAD_GraphType, graph & ~kLoadGraphEnabled},
        {u"VKTDW_GPULOAD_Enabled", DS_VKTDW_GPULOAD_Enabled, (graph & kLoadGraphEnabled) ? 1u : 0u},
        {u"VKTDW_GPULOAD_Period", DS_VKTDW_GPULOAD_Period, input[1] >> 16},
    };
    int32_t result = WriteAll(context, head);
    // Input positions are one higher than in ReadLoadGraph's output because input[0] holds the
    // command.
    for (size_t i = 0; i < std::size(kLoadGraphWords); ++i)
        if (UserSettingsWrite(context, kLoadGraphWords[i].name, kLoadGraphWords[i].index, input[2 + i]) != 1)
            result = -1;
    return result;
}

// A setting's read or write; false when the command is not one of them.
bool SettingCommand(HAL_CONTEXT* context, uint32_t command, uint32_t flags, const uint32_t* input, uint32_t* output,
                    int32_t* result) {
    for (const SETTING_ROW& row : kSettings) {
        if (command != row.readCommand && command != row.readCommand + 1)
            continue;
        // Without an API flag the command is still recognised: the answer is 0, and returning true
        // keeps the caller from turning it into -1.
        if (!(flags & (USER_SETTINGS_DIRECT3D | USER_SETTINGS_OPENGL))) {
            *result = 0;
            return true;
        }
        // The Direct3D value wins when both flags are set.
        const bool openGl = !(flags & USER_SETTINGS_DIRECT3D);
        // A setting without an OpenGL name falls back to the Direct3D value, so an OpenGL write to
        // it also changes what Direct3D reads.
        const char16_t* name = openGl && row.openGlName ? row.openGlName : row.direct3dName;
        const uint32_t index = openGl && row.openGlName ? row.openGlIndex : row.direct3dIndex;
        // A write takes its value from the third input word and leaves the output alone.
        if (command == row.readCommand + 1) {
            *result = UserSettingsWrite(context, name, index, input[2]);
            return true;
        }
        output[0] = row.kind;
        output[1] = Read(context, name, index, result);
        // A MipmapLOD read, for example, answers 5, the value, 0 and 8.
        for (uint32_t i = 0; i < row.rangeCount; ++i)
            output[2 + i] = openGl ? row.openGlRange[i] : row.direct3dRange[i];
        return true;
    }
    return false;
}

} // namespace

// The return value is HAL_OK on every path; the outcome is in *request->Result: 1 for success, 0
// when a needed API flag is missing, -1 for an unknown command or missing buffers. Reads and
// writes can also pass on a helper's status.
uint32_t ReadUserSettings(HAL_CONTEXT* context, void* data) {
    auto* request = static_cast<USER_SETTINGS_REQUEST*>(data);
    // Without a result pointer there is nowhere to report a failure, so the request is dropped
    // silently.
    if (!request || !request->Result)
        return HAL_OK;
    int32_t* result = request->Result;
    *result = -1;
    if (!context || !request->Input || !request->Output)
        return HAL_OK;
    const uint32_t* input = request->Input;
    uint32_t* output = request->Output;
    const uint32_t command = input[0];
    // Read before the command is known, so even commands that ignore it need a second input word.
    // Its meaning varies: API flags, the mode for command 102, or the packed graph word for 107.
    const uint32_t flags = input[1];
    // Cases that cannot fail leave this at 1.
    int32_t answer = 1;
    switch (command) {
        case kCmdVersion:
            Answer(output, kVersionWords);
            break;
        case kCmdSupported:
            if (flags & USER_SETTINGS_DIRECT3D)
                Answer(output, kSupportedDirect3D);
            else if (flags & USER_SETTINGS_OPENGL)
                Answer(output, kSupportedOpenGL);
            else
                answer = 0;
            break;
        case kCmdRestoreDefaults:
            // With both flags set only the Direct3D defaults are restored; the OpenGL ones need a
            // request with their flag alone.
            if (flags & USER_SETTINGS_DIRECT3D)
                answer = WriteAll(context, kDirect3DDefaults);
            else if (flags & USER_SETTINGS_OPENGL)
                answer = WriteAll(context, kOpenGlDefaults);
            else
                answer = 0;
            break;
        case kCmdMultiSampleQuality:
            if (flags & (USER_SETTINGS_DIRECT3D | USER_SETTINGS_OPENGL)) {
                output[0] = kKindList;
                output[1] = 1;
            } else {
                answer = 0;
            }
            break;
        case kCmdMultiGpuKind:
            output[0] = MatchedGpuPair(context) ? kKindMatchedGpus : kKindChoice;
            break;
        case kCmdReadMultiGpuMode:
            output[0] = ReadMultiGpuMode(context, &answer);
            break;
        case kCmdWriteMultiGpuMode:
            answer = WriteMultiGpuMode(context, flags);
            break;
        case kCmdQuery103:
            Answer(output, kQuery103Words);
            break;
        case kCmdQuery105:
            Answer(output, kQuery105Words);
            break;
        case kCmdReadLoadGraph:
            ReadLoadGraph(context, output, &answer);
            break;
        case kCmdWriteLoadGraph:
            answer = WriteLoadGraph(context, input);
            break;
        default:
            if (!SettingCommand(context, command, flags, input, output, &answer))
                answer = -1;
            break;
    }
    *result = answer;
    return HAL_OK;
}
