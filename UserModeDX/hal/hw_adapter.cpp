// The hardware adapter object: creation with the chip decision, the runtime-submission operations, the
// information blocks by type, and the wrappers over the operations table.
#include "UserModeDX/hal/hw_adapter.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/device_parts.h"
#include "UserModeDX/hal/sync_record.h"

namespace {

// ---- slots of the runtime-submission table that do nothing or answer at once
uint32_t RuntimeEmptyContext(HAL_CONTEXT*) {
    return 0;
}
uint32_t RuntimeEmptyWaitEngine(HAL_CONTEXT*, uint32_t) {
    return 0;
}
uint32_t RuntimeEmptyArgument(HAL_CONTEXT*, void*) {
    return 0;
}
uint32_t RuntimeEmptyQueryStatus(HAL_CONTEXT*, HW_STATUS_QUERY*) {
    return 0;
}
// Clears one word of the caller's record and accepts a null record; the neighbouring stubs leave
// their arguments untouched.
uint32_t RuntimeClearRecordWord10(HAL_CONTEXT*, uint32_t* record) {
    if (record)
        record[10] = 0;
    return 0;
}
uint32_t RuntimeEmptyRecord(HAL_CONTEXT*, uint32_t*) {
    return 0;
}

// The initialiser is positional, so the order here has to follow the member order of
// HW_ADAPTER_OPS; the numbers on the right are the slot positions. The null entries rely on the
// wrappers at the end of the code, which test a slot before they call it.
constexpr HW_ADAPTER_OPS kRuntimeOps = {
    RuntimeHwInit,            // 0
    RuntimeHwTeardown,        // 1
    RuntimeHwStart,           // 2
    RuntimeEmptyContext,      // 3
    RuntimeEmptyContext,      // 4
    RuntimeEmptyWaitEngine,   // 5
    RuntimeEmptyArgument,     // 6
    RuntimeEmptyArgument,     // 7
    RuntimeEmptyQueryStatus,  // 8
    RuntimeEmptyArgument,     // 9
    RuntimeClearRecordWord10, // 10
    RuntimeEmptyArgument,     // 11
    RuntimeEmptyArgument,     // 12
    CreateSyncRecord,         // 13
    DestroySyncRecord,        // 14
    IssueSyncRecord,          // 15
    QuerySyncRecord,          // 16
    RuntimeEmptyArgument,     // 17
    RuntimeEmptyRecord,       // 18
    nullptr,                  // 19
    nullptr,                  // 20
    nullptr,                  // 21
    nullptr,                  // 22
    nullptr,                  // 23
    nullptr,                  // 24
};

// The working copy for the whole process. Adapters that submit through the runtime hold a pointer
// to it, so a slot changed here changes for all of them at once; kRuntimeOps stays as the source
// for a reset.
HW_ADAPTER_OPS g_runtimeOps = kRuntimeOps;

// The slot at a position of the table, as an untyped word, for the copy of the simulator-shared slots.
void CopySlot(HW_ADAPTER_OPS* to, const HW_ADAPTER_OPS* from, uint32_t slot) {
    // The slot arithmetic below works only while the table is a plain row of function pointers; a
    // member of another size would make this division leave a remainder.
    static_assert(sizeof(HW_ADAPTER_OPS) % sizeof(void (*)()) == 0);
    // The slots have different signatures, so the pointer is moved as raw bytes instead of being
    // assigned through one function type.
    std::memcpy(reinterpret_cast<char*>(to) + slot * sizeof(void (*)()),
                reinterpret_cast<const char*>(from) + slot * sizeof(void (*)()), sizeof(void (*)()));
}

// ---- pool blocks
void* AllocBlock(HAL_CONTEXT* context, uint32_t kind, size_t bytes) {
    // Collapses the outcome of the pool request to a pointer: any status but HAL_OK becomes null,
    // which is the one failure the callers test for.
    POOL_BLOCK_REQUEST request{kind, static_cast<uint32_t>(bytes), 0, nullptr, nullptr};
    return AllocPoolBlock(context, &request) == HAL_OK ? request.Result : nullptr;
}

// Takes the pointer by reference and nulls it after the release, so a second call on the same
// field does nothing. The failure and teardown paths use this to run over fields that may not have
// been filled.
template <typename T> void FreeBlock(HAL_CONTEXT* context, uint32_t kind, T*& block) {
    if (!block)
        return;
    // The detour through const volatile void* lets one template accept a pointer of any
    // qualification.
    POOL_BLOCK_RELEASE release{kind, const_cast<void*>(static_cast<const volatile void*>(block))};
    FreePoolBlock(context, &release);
    block = nullptr;
}

// AdapterShared has a meaning for kind 8 only, so every other kind answers null here. Callers must
// also expect null for a kind 8 context whose field is empty.
const ADAPTER_SHARED_RECORD* SharedRecord(HAL_CONTEXT* context) {
    return context && context->Kind == HAL_CONTEXT_KIND_SHARED
               ? static_cast<const ADAPTER_SHARED_RECORD*>(context->AdapterShared)
               : nullptr;
}

// Null when the context, its adapter or the adapter's table is missing. The wrappers read that as
// "no operation" and fall back to their default answer.
const HW_ADAPTER_OPS* HwAdapterOpsOf(HAL_CONTEXT* context) {
    return context && context->HwAdapter ? context->HwAdapter->Ops : nullptr;
}

// 0 for 1, 2 for 3 and 4; -1 for 0.
int32_t CeilLog2Of(uint32_t value) {
    // The -1 is chosen so that RuntimeHwStart, which adds one, ends up with zero mip levels for a
    // texture size of 0.
    if (value == 0)
        return -1;
    int32_t log = 0;
    // The shift is done in 64 bits because values above 0x80000000 need log to reach 32, where a
    // 32-bit shift would be undefined. For 5 the loop passes 1, 2 and 4 and stops at 8, giving 3.
    while ((uint64_t{1} << log) < value)
        ++log;
    return log;
}

uint32_t BytesPerPixelMinusOne(uint32_t bitsPerPixel) {
    // An unset depth is treated like 32 bits, whose result is also 3.
    if (bitsPerPixel == 0)
        return 3;
    // 16 bits give 1, 24 give 2 and 32 give 3. Depths below 8 are caught first, since bits / 8
    // would be 0 and subtracting one would wrap the unsigned value.
    return bitsPerPixel < 8 ? 0 : bitsPerPixel / 8 - 1;
}

// ---- chip decision
// The chip each value of the simulator chip setting simulates (0: the setting is off).
constexpr uint32_t kSimulatedChips[] = {HW_CHIP_UNKNOWN,     HW_CHIP_AGP_PROBED_MEMORY, HW_CHIP_AGP_MEMORY_MODES,
                                        HW_CHIP_SECOND_BIOS, HW_CHIP_NO_BIOS,           HW_CHIP_SIMULATOR,
                                        HW_CHIP_FIRST_BIOS};
// DecideChip stores HW_SIMULATED_OWN_CHIP as the setting for a forced simulator device and then
// uses it as an index, so reordering the table must keep this pairing.
static_assert(kSimulatedChips[HW_SIMULATED_OWN_CHIP] == HW_CHIP_SIMULATOR);

// The offset the 3D blit adds to its quad's positions. The engine rasterises pretransformed positions with pixel
// centres at integer coordinates, as Direct3D 9 does: edges half a pixel before the rectangle's pixels carry the
// centre of pixel x to the source point (x - left + 1/2) x (source width / destination width), the mapping of a
// Direct3D 9 StretchRect, so that a point copy reads the texel under each centre and a linear one mixes the texels
// whose centres surround it. Without it every pixel read half a destination pixel to the upper left.
constexpr float kBlitPositionOffset = -0.5f;

// Fills the chip type and family index of the GPU record, either from the simulator chip setting
// or, when that is off, from the device id. It may write to the settings as well, so they must
// have been read before this runs.
void DecideChip(HW_GPU_INFO* gpu, uint32_t* settings) {
    HW_GPU_HEAD& head = gpu->Head;
    // The forced device id overrides whatever value was read for the setting, and it must do so
    // before the setting is looked at below.
    if (head.DeviceId == HW_DEVICE_SIMULATOR_FORCED)
        settings[DS_VKTDW_CModelNRQOnPWY] = HW_SIMULATED_OWN_CHIP;
    uint32_t simulated = settings[DS_VKTDW_CModelNRQOnPWY];
    if (simulated != 0) {
        head.FamilyIndex = HW_FAMILY_ROW_SIMULATED;
        // The table has seven entries, so settings 1 to 6 select a chip and 7 or more take the
        // fallback instead of reading past the end.
        head.ChipType = simulated < std::size(kSimulatedChips) ? kSimulatedChips[simulated] : HW_CHIP_AGP_PROBED_MEMORY;
        if (UmdChipTraits(head.ChipType).SimulatorDeviceId)
            head.DeviceId = HW_DEVICE_SIMULATOR;
        // A simulated chip leaves here, so the reset setting at the end of the function keeps the
        // value that was read for it.
        return;
    }
    // The whole id above its low byte is compared, not just bits 8 to 15, so an id with higher
    // bits set does not match the family.
    if ((head.DeviceId >> 8) != HW_DEVICE_FAMILY1_HIGH) {
        head.ChipType = HW_CHIP_UNKNOWN;
        head.FamilyIndex = HW_FAMILY_ROW_SIMULATED;
        return;
    }
    head.FamilyIndex = HW_FAMILY_ROW_DEVICE_ID;
    // The low byte alone selects the chip within the family. For example 0x48 lies in 0x47 to 0x4C
    // and gives HW_CHIP_FIRST_BIOS, while 0x46 and 0x4D match no range and give HW_CHIP_UNKNOWN,
    // though the family index stays that of the device-id row.
    uint32_t low = head.DeviceId & 0xFF;
    if (low <= 0x03)
        head.ChipType = HW_CHIP_AGP_PROBED_MEMORY;
    else if (low <= 0x05)
        head.ChipType = HW_CHIP_AGP_MEMORY_MODES;
    else if (low >= 0x10 && low <= 0x13)
        head.ChipType = HW_CHIP_SECOND_BIOS;
    else if (low == 0x20)
        head.ChipType = HW_CHIP_NO_BIOS;
    else if (low == 0x45 || (low >= 0x47 && low <= 0x4C) || low == 0x4F)
        head.ChipType = HW_CHIP_FIRST_BIOS;
    else
        head.ChipType = HW_CHIP_UNKNOWN;
    // Overrides the value read from the settings store: a chip with this trait runs with the reset
    // setting off, whatever the user chose.
    if (UmdChipTraits(head.ChipType).NoHardwareReset)
        settings[DS_VKTDW_HWReset] = 0;
}

// The memory part of the adapter information, which the miniport fills for the full-engine chips.
void CopyMemoryPart(HAL_CONTEXT* context, HW_GPU_INFO* gpu) {
    // Depends on the chip type, so it has to run after DecideChip. For other chips, or without
    // adapter information, the record keeps what it already holds.
    if (!UmdChipTraits(gpu->Head.ChipType).FullEngine || !context->AdapterInfo)
        return;
    const UMD_ADAPTER_INFO& info = *context->AdapterInfo;
    gpu->Head.MemoryStrap = info.MemoryStrapBits;
    gpu->Head.MemoryBytes[0] = info.MemoryTypeCode;
    gpu->Head.MemoryBytes[1] = info.MemoryWidthCode;
    gpu->Head.MemoryBytes[2] = info.MemoryTimingIndex;
    gpu->Head.MemoryBytes[3] = info.MemoryRankCode;
    // The two targets are opposites of one flag: a flag of 0 gives a layout byte of 1 and an
    // overlay word of 0, any other flag gives 0 and 1.
    gpu->Head.MemoryLayoutByte = info.MemoryLayoutFlag == 0 ? 1 : 0;
    gpu->OverlayWord = info.MemoryLayoutFlag != 0 ? 1 : 0;
}

// Frees what the creation allocated and clears every pointer into it.
uint32_t FailCreation(HAL_CONTEXT* context, HW_ADAPTER** field, HW_ADAPTER* adapter) {
    // context->Settings usually points into one of the GPU records freed below. The bounds are
    // taken first, because FreeBlock nulls GpuInfo; without records both ends are null and nothing
    // matches.
    const uint32_t* settingsBegin = reinterpret_cast<const uint32_t*>(adapter->GpuInfo);
    const uint32_t* settingsEnd =
        adapter->GpuInfo ? reinterpret_cast<const uint32_t*>(adapter->GpuInfo + adapter->GpuCount) : nullptr;
    if (context->Settings && context->Settings >= settingsBegin && context->Settings < settingsEnd)
        context->Settings = nullptr;
    if (context->HwAdapter == adapter)
        context->HwAdapter = nullptr;
    // Only the GPU records and the adapter itself are released here. What the initialisation
    // operation allocates must already be released by that operation when it fails, as
    // RuntimeHwInit does.
    FreeBlock(context, HW_POOL_GPU_INFO, adapter->GpuInfo);
    // This nulls only the local parameter, which is why the caller's field is cleared separately.
    FreeBlock(context, HW_POOL_ADAPTER, adapter);
    *field = nullptr;
    return HAL_NOT_AVAILABLE;
}

// ---- engine limits
struct LimitRow {
    // Index into the context's EngineLimits block, in words and not in bytes.
    uint32_t word;
    uint32_t value;
};
// Limits that are the same for every full-engine chip. The caps word is missing because
// FillEngineLimits takes it from the traits of the chip.
constexpr LimitRow kLimitsFullEngine[] = {
    {HW_LIMIT_TEXTURE_STAGES, 8},
    {HW_LIMIT_WORD1, 16},
    {HW_LIMIT_WORD3, 4},
    {HW_LIMIT_RENDER_TARGETS, 1},
    {HW_LIMIT_WORD5, 0x140},
    {HW_LIMIT_VS_FLOAT_CONSTANTS, 0x100},
    {HW_LIMIT_VS_BOOL_CONSTANTS, 16},
    {HW_LIMIT_VS_INT_CONSTANTS, 16},
    {HW_LIMIT_WORD9, 0xC0},
    {HW_LIMIT_PS_FLOAT_CONSTANTS, 40},
    {HW_LIMIT_WORD14, 40},
    {HW_LIMIT_PS_TEMPORARIES, 32},
    {HW_LIMIT_WORD16, 6},
    {HW_LIMIT_MAX_TEXTURE_REPEAT, 0x2000},
    {HW_LIMIT_MAX_TEXTURE_SIZE, 0x800},
    {HW_LIMIT_WORD22, 0x1000},
};

// Derives from the decided chip type the context's limits block, the engine part of the first GPU
// record, and the adapter's feature and quirk words. FeatureWord must already be allocated,
// because it is written through without a test.
void FillEngineLimits(HAL_CONTEXT* context, HW_ADAPTER* adapter) {
    HW_GPU_INFO& gpu = adapter->GpuInfo[0];
    const UMD_CHIP_TRAITS& chip = UmdChipTraits(gpu.Head.ChipType);
    // This must be read before the adapter is started: RuntimeHwStart sets the revision to 0, and
    // the feature lookup below would then use the first column for every chip.
    uint32_t revision = gpu.Head.Revision;
    uint32_t* limits = context->EngineLimits;
    const bool full = chip.FullEngine;

    // The limits block is optional; a context without one still gets its engine part, feature word
    // and quirk word.
    if (limits && full) {
        for (const LimitRow& row : kLimitsFullEngine)
            limits[row.word] = row.value;
        // A plain assignment, so it has to come before the subsystem bit is added to the same
        // word.
        limits[HW_LIMIT_CAPS] = chip.EngineCaps;
        if (gpu.Description.Identity.SubsystemVendorId == HW_SUBSYSTEM_VENDOR_CAPS_BIT)
            limits[HW_LIMIT_CAPS] |= HW_CAPS_SUBSYSTEM_BIT;
    }
    if (full) {
        gpu.Engine.ConstantSpan = 0x800 - 0xC0;
        gpu.Engine.LimitCount = chip.EngineLimitCount;
        gpu.Engine.MaxVertexIndex = chip.MaxVertexIndex;
    }

    // Revisions beyond the table share its last column, so a newer stepping gets the features of
    // the last known one instead of an index out of range.
    uint32_t feature = chip.FeatureByRevision[revision < UMD_FEATURE_REVISIONS ? revision : UMD_FEATURE_REVISIONS - 1];
    if (context->Kind == HAL_CONTEXT_KIND_SHARED)
        feature |= chip.SharedContextFeature;
    *adapter->FeatureWord = feature;
    // The 2D engine's quirks: the decode counter is read on the first-BIOS chip and never on a two-GPU adapter
    // of the second-BIOS chip.
    adapter->QuirkWord = 0;
    // The two quirk bits are independent, and a chip whose traits ask for both on an adapter with
    // two GPUs gets both.
    if (chip.EngineDecodeCheck)
        adapter->QuirkWord |= HW_QUIRK_DECODE_CHECK;
    if (chip.NoDecodeCheckOnMultiGpu && adapter->GpuCount >= 2)
        adapter->QuirkWord |= HW_QUIRK_NO_DECODE_CHECK;

    // Applies to every chip, not only the full-engine ones. The bit is cleared last so that
    // neither the chip's own caps nor the subsystem bit can leave it set.
    if (limits) {
        limits[HW_LIMIT_CAPS] &= ~HW_CAPS_CLEARED_BIT;
        limits[HW_LIMIT_WORD17] = 16;
        limits[HW_LIMIT_WORD18] = 0x20000;
        limits[HW_LIMIT_WORD19] = 0x20000;
    }
}

// ---- copying blocks by view selector
enum class Direction { Out, In };

// One routine for both ways: Out goes from the adapter's block to the caller's data, In from the
// caller's data to the block. This lets CopyInfo serve queries and updates with a single switch.
void CopyBytes(void* block, void* data, size_t bytes, Direction direction) {
    if (direction == Direction::Out)
        std::memcpy(data, block, bytes);
    else
        std::memcpy(block, data, bytes);
}

// Copies one block of an array of two (selector 0 or 1) or both in order (any other selector). Returns the
// mask of the views copied.
template <typename Block>
uint32_t CopyViews(Block (&blocks)[HW_VIEW_COUNT], uint32_t selector, void* data, Direction direction) {
    // Selector 0 copies the first view and returns mask 1; selector 1 copies the second and
    // returns mask 2.
    if (selector <= 1) {
        CopyBytes(&blocks[selector], data, sizeof(Block), direction);
        return 1u << selector;
    }
    // Here the caller's data has to hold both blocks one after the other, twice the size of the
    // single-view case. Selector 2, for example, ends here and returns mask 3.
    CopyBytes(&blocks[0], data, sizeof blocks, direction);
    return 3u;
}

// The common part of QueryHwAdapterInfo and SetHwAdapterInfo, for types that are a plain copy in
// either direction. The number of bytes comes from the block of the type and not from the request,
// so the caller's data must be as large as that block. Unknown types and incomplete requests copy
// nothing and also answer 0.
uint32_t CopyInfo(HAL_CONTEXT* context, const HW_INFO_REQUEST* request, Direction direction) {
    if (!context || !request || !request->Data || !context->HwAdapter || !context->HwAdapter->GpuInfo)
        return 0;
    HW_ADAPTER* adapter = context->HwAdapter;
    HW_GPU_INFO& gpu = adapter->GpuInfo[0];
    void* data = request->Data;
    uint32_t selector = request->ViewSelector;
    // Bit 1 of the selector means the second GPU, so 2 and 3 choose GpuInfo[1] on a multi-GPU
    // adapter and fall back to the first record otherwise. Only the description and engine types
    // use this; for the view types the same selector 2 means both views of the first GPU.
    HW_GPU_INFO& perGpu = adapter->GpuCount > 1 && (selector & 2) ? adapter->GpuInfo[1] : gpu;

    switch (request->Type) {
        case HW_INFO_HEAD:
            CopyBytes(&gpu.Head, data, sizeof gpu.Head, direction);
            break;
        case HW_INFO_VIEW_MEMORY:
            CopyViews(gpu.Description.ViewMemory, selector, data, direction);
            break;
        case HW_INFO_DESCRIPTION:
            CopyBytes(&perGpu.Description, data, sizeof perGpu.Description, direction);
            break;
        case HW_INFO_AFTER_DESCRIPTION:
            CopyBytes(gpu.AfterDescription, data, sizeof gpu.AfterDescription, direction);
            break;
        case HW_INFO_ENGINE:
            CopyBytes(&perGpu.Engine, data, sizeof perGpu.Engine, direction);
            break;
        case HW_INFO_MODE: {
            uint32_t views = CopyViews(gpu.Mode, selector, data, direction);
            // The stored pixel size is derived from the mode, so it has to follow each mode
            // written. Only views in the mask are recomputed; a view set to 16 bits per pixel, for
            // instance, gets 1.
            if (direction == Direction::In) {
                for (uint32_t v = 0; v < HW_VIEW_COUNT; ++v) {
                    if (views & (1u << v))
                        gpu.BytesPerPixelMinusOne[v] = BytesPerPixelMinusOne(gpu.Mode[v].BitsPerPixel);
                }
            }
            break;
        }
        case HW_INFO_SURFACE:
            CopyViews(gpu.Surface, selector, data, direction);
            break;
        case HW_INFO_TIMING:
            CopyViews(gpu.Timing, selector, data, direction);
            break;
        case HW_INFO_OVERLAY:
            CopyBytes(&gpu.OverlayWord, data, sizeof gpu.OverlayWord, direction);
            break;
        case HW_INFO_VIEW_WORD:
            CopyViews(gpu.ViewWord, selector, data, direction);
            break;
        case HW_INFO_MIP_FOLLOW_WORD:
            CopyBytes(&gpu.MipFollowWord, data, sizeof gpu.MipFollowWord, direction);
            break;
        case HW_INFO_CONFIGURATION_MARK:
            CopyBytes(&gpu.ConfigurationMark, data, sizeof gpu.ConfigurationMark, direction);
            break;
        default:
            break;
    }
    return 0;
}

} // namespace

// ---- the process-wide table
HW_ADAPTER_OPS* RuntimeHwAdapterOps() {
    // Hands out the modifiable table itself, so writes through this pointer reach every adapter
    // that submits through the runtime.
    return &g_runtimeOps;
}
const HW_ADAPTER_OPS* DefaultRuntimeHwAdapterOps() {
    return &kRuntimeOps;
}
void ResetRuntimeHwAdapterOps() {
    // Copies into the same object instead of replacing it, so adapters that already point to the
    // table see the defaults again. This also undoes slots that CreateHwAdapter took over from the
    // direct table.
    g_runtimeOps = kRuntimeOps;
}

// Brings a whole pool to its initial state, both when the pool is allocated and on a
// HW_INFO_RESET_SYNC_RECORDS request.
void ResetSyncRecordPool(SYNC_RECORD* records, uint32_t count) {
    if (!records)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        // The value-initialised assignment wipes the record, so the marker and the index must
        // follow it. Without the marker HwQuerySyncRecord would report the record as done at once.
        records[i] = SYNC_RECORD{};
        records[i].Marker = SYNC_RECORD_MARKER;
        records[i].SlotIndex = i;
    }
}

HW_GPU_INFO* FirstGpuInfo(HAL_CONTEXT* context) {
    return context && context->HwAdapter ? context->HwAdapter->GpuInfo : nullptr;
}

// ---- settings
uint32_t ReadDriverSettings(HAL_CONTEXT* context, uint32_t viewIndex, DRIVER_SETTINGS* block) {
    // Zero-filled facts describe a context without GPU records, so the settings can also be read
    // before an adapter is attached.
    DRIVER_SETTINGS_FACTS facts{};
    if (const HW_GPU_INFO* gpu = FirstGpuInfo(context)) {
        facts.HasGpuRecords = 1;
        // While CreateHwAdapter runs, the settings are read before DecideChip, so this is still
        // the zero the record was cleared to.
        facts.ChipType = gpu->Head.ChipType;
        facts.GpuCount = context->HwAdapter->GpuCount;
    }
    // Passes the address of the shared record's field and not its value; the pointer stays null
    // for contexts of other kinds.
    if (const ADAPTER_SHARED_RECORD* shared = SharedRecord(context))
        facts.MultiGpuEnable = &shared->MultiGpu.MultiGpuEnable;
    return ReadDriverSettingsWithFacts(context, viewIndex, block, &facts);
}

// Finds the GPU record through context->HwAdapter, so the adapter must be stored in the context
// first. If the record is missing or the view index is out of range, context->Settings stays as it
// was.
uint32_t AttachDriverSettings(HAL_CONTEXT* context) {
    HW_GPU_INFO* gpu = FirstGpuInfo(context);
    if (!gpu || context->ViewIndex >= HW_VIEW_COUNT)
        return 0;
    DRIVER_SETTINGS* block = &gpu->Settings[context->ViewIndex];
    // From here the settings pointer refers to memory inside the adapter's GPU record, which is
    // why the release paths clear it before they free the records.
    context->Settings = block->Words;
    ReadDriverSettings(context, context->ViewIndex, block);
    // These three overrides have to follow the read, which would otherwise put the stored values
    // back.
    if (context->Kind == HAL_CONTEXT_KIND_SHARED && context->SubmissionMode == HAL_SUBMIT_THROUGH_RUNTIME) {
        block->Words[DS_VKTDW_ForceSWTLPath] = 0;
        block->Words[DS_VKTDW_OptionACEnable] = 0;
        block->Words[DS_VKTDW_SwCull] = 0;
    }
    return 0;
}

// ---- creation and destruction
uint32_t CreateHwAdapter(HAL_CONTEXT* context, HW_ADAPTER** field) {
    if (!context || !field)
        return HAL_NOT_AVAILABLE;
    // An adapter of the context in the owner slot serves this context too.
    if (context->OwnerSlot && *context->OwnerSlot && (*context->OwnerSlot)->HwAdapter) {
        *field = (*context->OwnerSlot)->HwAdapter;
        // Only *field has been written on this path; the settings, the operations table and the
        // chip decision remain those made when the existing adapter was created.
        return HAL_OK;
    }
    // Allocate the adapter object with empty link lists.
    auto* adapter = static_cast<HW_ADAPTER*>(AllocBlock(context, HW_POOL_ADAPTER, sizeof(HW_ADAPTER)));
    if (!adapter) {
        *field = nullptr;
        return HAL_NOT_AVAILABLE;
    }
    // An empty list has its tail pointing at its own head, so storing through Tail fills Head
    // without a special case. These are addresses inside the adapter, so the object must not be
    // moved or copied bytewise afterwards.
    for (HW_LINK_LIST& list : adapter->Lists) {
        list.Head = nullptr;
        list.Tail = &list.Head;
    }
    for (void*& entry : adapter->SharedSurfaces)
        entry = nullptr;
    // The shared record's GPU count comes from outside: keep it within what the adapter can hold.
    const ADAPTER_SHARED_RECORD* shared = SharedRecord(context);
    // A context of another kind has no shared record and drives a single GPU.
    uint32_t gpus = shared ? shared->GpuCount : 1;
    adapter->GpuCount = std::clamp<uint32_t>(gpus, 1, HW_MAX_GPUS);
    // One bit per GPU from bit 0 up: one GPU gives 1, two give 3.
    adapter->GpuMask = (1u << adapter->GpuCount) - 1;
    // One GPU record per GPU, each with the adapter's device id and revision.
    adapter->GpuInfo =
        static_cast<HW_GPU_INFO*>(AllocBlock(context, HW_POOL_GPU_INFO, sizeof(HW_GPU_INFO) * adapter->GpuCount));
    if (!adapter->GpuInfo)
        return FailCreation(context, field, adapter);
    HW_GPU_INFO* gpu = adapter->GpuInfo;
    std::memset(gpu, 0, sizeof *gpu);
    if (ReadAdapterIdentity(context, &gpu->Description.Identity) != HAL_OK) {
        // Left in the field for the context's destruction to release.
        *field = adapter;
        return HAL_NOT_AVAILABLE;
    }
    const ADAPTER_IDENTITY& identity = gpu->Description.Identity;
    // Every record gets the identity read into the first one. The revision is the low byte of the
    // combined word, so 0x12A1 would give 0xA1.
    for (uint32_t i = 0; i < adapter->GpuCount; ++i) {
        adapter->GpuInfo[i].Head.DeviceId = identity.DeviceId;
        adapter->GpuInfo[i].Head.Revision = identity.RevisionProgIf & 0xFF;
        adapter->GpuInfo[i].PositionOffset[0] = kBlitPositionOffset;
        adapter->GpuInfo[i].PositionOffset[1] = kBlitPositionOffset;
    }
    // Attach the adapter and the driver settings to the context.
    context->HwAdapter = adapter;
    // Comes after the adapter is stored in the context, through which it finds the GPU record, and
    // before DecideChip, which reads and changes the settings attached here.
    AttachDriverSettings(context);
    // Decide chip type and family from the device id or the simulator setting.
    if (context->Settings)
        DecideChip(gpu, context->Settings);
    // The operations table (runtime submission, or the family's direct row) and the device configuration row.
    uint32_t row = DeviceFamilyRow(context);
    // Runtime submission always uses the one process-wide table. A direct row can be missing for a
    // family, and creation then fails.
    adapter->Ops = context->SubmissionMode == HAL_SUBMIT_THROUGH_RUNTIME ? &g_runtimeOps : DirectHwAdapterOps(row);
    if (!adapter->Ops)
        return FailCreation(context, field, adapter);
    context->DeviceConfigOps = DeviceConfigOpsRow(row);
    // A family-1 chip run under the simulator chip setting takes the family-1 hardware slots, but only
    // where they can work: inside the hardware simulator.
    if (gpu->Head.FamilyIndex == HW_FAMILY_ROW_SIMULATED && (identity.DeviceId >> 8) == HW_DEVICE_FAMILY1_HIGH &&
        SimulatorLibraryLoaded()) {
        const HW_ADAPTER_OPS* direct = DirectHwAdapterOps(HW_FAMILY_ROW_DEVICE_ID);
        // Slots are copied only when the adapter runs on the runtime table, the one table here
        // that may be modified. The change is process-wide and lasts until
        // ResetRuntimeHwAdapterOps.
        HW_ADAPTER_OPS* inUse = adapter->Ops == &g_runtimeOps ? &g_runtimeOps : nullptr;
        if (direct && inUse) {
            for (uint32_t slot : kSimulatorSharedSlots)
                CopySlot(inUse, direct, slot);
        }
    }
    // Initialise through the operations table.
    if (!adapter->Ops->pfnInit || adapter->Ops->pfnInit(context, adapter) != HAL_OK)
        return FailCreation(context, field, adapter);
    // Copy the memory part of the adapter information.
    CopyMemoryPart(context, gpu);
    // Start the adapter unless a shared context submits through the runtime.
    if (!(context->Kind == HAL_CONTEXT_KIND_SHARED && context->SubmissionMode == HAL_SUBMIT_THROUGH_RUNTIME))
        StartHwAdapter(context);
    // Before the device stores the runtime's adapter handle the record cannot be made; that is expected.
    if (adapter->Ops->pfnCreateSyncRecord) {
        // The record is optional: creation succeeds without it, and the adapter's field is written
        // only when the operation reports HAL_OK.
        SYNC_RECORD* record = nullptr;
        if (adapter->Ops->pfnCreateSyncRecord(context, &record) == HAL_OK)
            adapter->AdapterSyncRecord = record;
    }
    *field = adapter;
    return HAL_OK;
}

// Releases the adapter only for its last user and answers 0 in every case, so the result does not
// tell whether anything was freed. The owner slot must still lead to the chain of contexts when
// this is called, because the users are counted along it.
uint32_t DestroyHwAdapter(HAL_CONTEXT* context, HW_ADAPTER** field) {
    if (!context || !field || !*field || !context->OwnerSlot || !*context->OwnerSlot)
        return 0;
    // Another context of the chain that still has an adapter keeps it alive.
    uint32_t users = 0;
    // Limits the walk to 65536 contexts, so a chain that loops back on itself still ends.
    uint32_t guard = 0;
    for (HAL_CONTEXT* c = *context->OwnerSlot; c && guard < 0x10000; c = c->NextShared, ++guard) {
        if (c->HwAdapter)
            ++users;
    }
    // With two contexts still holding an adapter, nothing is released and *field is left as it is;
    // the release happens on a call that finds exactly one.
    if (users != 1)
        return 0;
    HW_ADAPTER* adapter = *field;
    const HW_ADAPTER_OPS* ops = adapter->Ops;
    // The adapter's sync record goes before the teardown, since the runtime teardown frees the
    // adapter's pool of sync records.
    if (ops && ops->pfnDestroySyncRecord)
        ops->pfnDestroySyncRecord(context, adapter->AdapterSyncRecord);
    adapter->AdapterSyncRecord = nullptr;
    if (ops && ops->pfnTeardown)
        ops->pfnTeardown(context, adapter);
    // What a shared direct start mapped and allocated (the runtime teardown does not know it).
    ReleaseDirectHwState(context, adapter);
    // Same rule as in FailCreation: the range of the GPU records is taken while GpuInfo is still
    // set, so that a settings pointer into them is cleared before the memory goes.
    const uint32_t* settingsBegin = reinterpret_cast<const uint32_t*>(adapter->GpuInfo);
    const uint32_t* settingsEnd =
        adapter->GpuInfo ? reinterpret_cast<const uint32_t*>(adapter->GpuInfo + adapter->GpuCount) : nullptr;
    if (context->Settings && context->Settings >= settingsBegin && context->Settings < settingsEnd)
        context->Settings = nullptr;
    FreeBlock(context, HW_POOL_GPU_INFO, adapter->GpuInfo);
    // Entries of the shared-surface table whose surfaces never gave them back.
    for (void*& entry : adapter->SharedSurfaces) {
        FreeTagged(entry);
        entry = nullptr;
    }
    if (context->HwAdapter == adapter)
        context->HwAdapter = nullptr;
    FreeBlock(context, HW_POOL_ADAPTER, adapter);
    *field = nullptr;
    return 0;
}

// Fills the parts of the records that do not depend on the submission mode and then lets the
// table's start operation do the rest. CreateHwAdapter skips it for a shared context that submits
// through the runtime.
uint32_t StartHwAdapter(HAL_CONTEXT* context) {
    HW_GPU_INFO* gpu = FirstGpuInfo(context);
    if (!gpu)
        return 0;
    IdentifyCpu(&context->HwAdapter->Cpu);
    // Set for every view before the start operation runs, so that operation finds the value in
    // place and may replace it.
    for (HW_VIEW_MEMORY& view : gpu->Description.ViewMemory)
        view.Words[2] = 0x4000000;
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (ops && ops->pfnStart)
        ops->pfnStart(context);
    return 0;
}

// ---- runtime-submission operations
uint32_t RuntimeHwInit(HAL_CONTEXT* context, HW_ADAPTER* adapter) {
    // Initialisation slot of the runtime table. Each failure below first frees the blocks
    // allocated by the earlier steps, so the caller only has to release the adapter and its GPU
    // records.
    if (!adapter || !adapter->GpuInfo)
        return HAL_NO_MEMORY;
    // Allocated first because FillEngineLimits writes the feature bits through this pointer.
    adapter->FeatureWord = static_cast<uint32_t*>(AllocBlock(context, HW_POOL_FEATURE_WORD, sizeof(uint32_t)));
    if (!adapter->FeatureWord)
        return HAL_NO_MEMORY;
    FillEngineLimits(context, adapter);

    adapter->SyncRecords = static_cast<SYNC_RECORD*>(
        AllocBlock(context, HW_POOL_SYNC_RECORDS, sizeof(SYNC_RECORD) * SYNC_RECORD_POOL_SIZE));
    if (!adapter->SyncRecords) {
        FreeBlock(context, HW_POOL_FEATURE_WORD, adapter->FeatureWord);
        return HAL_NO_MEMORY;
    }
    ResetSyncRecordPool(adapter->SyncRecords, SYNC_RECORD_POOL_SIZE);

    // One entry per GPU: the sync-record operations fill one for every GPU of the adapter.
    adapter->FencePageTable = static_cast<HW_FENCE_PAGE_ENTRY*>(AllocBlock(
        context, HW_POOL_FENCE_TABLE, sizeof(HW_FENCE_PAGE_ENTRY) * std::max<uint32_t>(adapter->GpuCount, 1)));
    // Releases in reverse order of allocation; FreeBlock also nulls the fields, so no stale
    // pointer is left in the adapter.
    if (!adapter->FencePageTable) {
        FreeBlock(context, HW_POOL_SYNC_RECORDS, adapter->SyncRecords);
        FreeBlock(context, HW_POOL_FEATURE_WORD, adapter->FeatureWord);
        return HAL_NO_MEMORY;
    }
    std::memset(adapter->DirectWordsA, 0, sizeof adapter->DirectWordsA);
    std::memset(adapter->DirectWordsB, 0, sizeof adapter->DirectWordsB);
    return HAL_OK;
}

// Counterpart of RuntimeHwInit. FreeBlock skips null fields, so an adapter that was only partly
// initialised, or already torn down, passes through as well.
uint32_t RuntimeHwTeardown(HAL_CONTEXT* context, HW_ADAPTER* adapter) {
    if (!adapter)
        return 0;
    FreeBlock(context, HW_POOL_SYNC_RECORDS, adapter->SyncRecords);
    FreeBlock(context, HW_POOL_FEATURE_WORD, adapter->FeatureWord);
    FreeBlock(context, HW_POOL_FENCE_TABLE, adapter->FencePageTable);
    return 0;
}

uint32_t RuntimeHwStart(HAL_CONTEXT* context) {
    HW_GPU_INFO* gpu = FirstGpuInfo(context);
    if (!gpu)
        return 0;
    IdentifyCpu(&context->HwAdapter->Cpu);
    // The revision from the adapter identity is dropped here, after FillEngineLimits has used it
    // to choose the feature bits. Later readers of the record see 0.
    gpu->Head.Revision = 0;
    gpu->Head.MemorySize = 0x40000000;
    gpu->Head.EngineWord0 = 2;
    // Together with StartWord below, this makes IsGpuFeaturePairSet answer 1 for the record.
    gpu->Head.EngineWord1 = 1;
    gpu->StartWord = 1;
    // The fill function may be absent, and some chips have no layout descriptors; in both cases
    // the descriptors are left alone.
    const LAYOUT_DESCRIPTOR_FILL fill = LayoutDescriptorFill();
    if (fill && !UmdChipTraits(gpu->Head.ChipType).NoLayoutDescriptors)
        fill(context, gpu->LayoutDescriptors);
    uint32_t maxTexture = context->EngineLimits ? context->EngineLimits[HW_LIMIT_MAX_TEXTURE_SIZE] : 0;
    // A full chain halves the size down to 1, which takes log2 + 1 levels: for 0x800 that is 11 +
    // 1 = 12. Without a limits block the size is 0 and the result is -1 + 1 = 0.
    gpu->MaxMipLevels = static_cast<uint32_t>(CeilLog2Of(maxTexture) + 1);
    return 0;
}

// ---- information
uint32_t QueryHwAdapterInfo(HAL_CONTEXT* context, const HW_INFO_REQUEST* request) {
    // An incomplete request answers 0 like a successful one and leaves the caller's data
    // untouched, so callers should preset it.
    if (!context || !request || !request->Data || !context->HwAdapter || !context->HwAdapter->GpuInfo)
        return 0;
    HW_ADAPTER* adapter = context->HwAdapter;
    HW_GPU_INFO& gpu = adapter->GpuInfo[0];
    auto* words = static_cast<uint32_t*>(request->Data);
    switch (request->Type) {
        case HW_INFO_VIEW_ENGINE_WORDS:
            std::memcpy(words, gpu.ViewEngineWords, sizeof gpu.ViewEngineWords);
            break;
        case HW_INFO_MAX_MIP_LEVELS:
            words[0] = gpu.MaxMipLevels;
            break;
        case HW_INFO_GPU:
            // GPU indexes come from internal callers; one beyond the adapter's GPUs copies nothing.
            if (request->GpuIndex < adapter->GpuCount)
                std::memcpy(request->Data, &adapter->GpuInfo[request->GpuIndex], sizeof(HW_GPU_INFO));
            break;
        case HW_INFO_CPU: {
            const HW_CPU_RECORD& cpu = adapter->Cpu;
            // The feature bits count only when bit 2 of the flags is set; otherwise the three
            // answers are 0. In CPUID leaf 1, EDX bits 23, 25 and 26 report MMX, SSE and SSE2.
            bool leaf1 = (cpu.Flags & 0x4) != 0;
            uint32_t edx = cpu.Leaf1[2];
            words[0] = cpu.ExtendedFlag;
            words[1] = leaf1 ? (edx >> 23) & 1 : 0;
            words[2] = leaf1 ? (edx >> 25) & 1 : 0;
            words[3] = leaf1 ? (edx >> 26) & 1 : 0;
            words[4] = cpu.ClockMhz;
            break;
        }
        // Unlike HW_INFO_VIEW_ENGINE_WORDS, which copies the words, this gives the address of the
        // array inside the GPU record. It is valid only as long as the adapter lives, and it shows
        // later changes.
        case HW_INFO_VIEW_ENGINE_ADDRESS:
            *static_cast<void**>(request->Data) = gpu.ViewEngineWords;
            break;
        case HW_INFO_MULTI_GPU_ACTIVE:
            // Having several GPUs is not enough: there must also be a current 3D context whose
            // multi-GPU word is set.
            words[0] =
                adapter->GpuCount > 1 && context->Current3D && HalContext3DMultiGpuWord(context->Current3D) ? 1 : 0;
            break;
        case HW_INFO_CONTEXT_GPU_MASK:
            words[0] = context->Current3D ? HalContext3DGpuMask(context->Current3D) : 0;
            break;
        default:
            return CopyInfo(context, request, Direction::Out);
    }
    return 0;
}

uint32_t SetHwAdapterInfo(HAL_CONTEXT* context, const HW_INFO_REQUEST* request) {
    // Data is not tested here because the reset request carries none; the other cases test it
    // themselves.
    if (!context || !request || !context->HwAdapter || !context->HwAdapter->GpuInfo)
        return 0;
    HW_ADAPTER* adapter = context->HwAdapter;
    HW_GPU_INFO& gpu = adapter->GpuInfo[0];
    switch (request->Type) {
        case HW_INFO_RESET_SYNC_RECORDS:
            ResetSyncRecordPool(adapter->SyncRecords, SYNC_RECORD_POOL_SIZE);
            return 0;
        case HW_INFO_GPU:
            // Replaces the whole first record in place, including the settings blocks. A
            // context->Settings pointer into it stays valid but reads the new values.
            if (request->Data)
                std::memcpy(&gpu, request->Data, sizeof gpu);
            return 0;
        case HW_INFO_MODE_AND_SURFACE:
            if (request->Data) {
                // The data is the mode array of all views followed directly by the surface array,
                // without a gap.
                const auto* in = static_cast<const uint8_t*>(request->Data);
                std::memcpy(gpu.Mode, in, sizeof gpu.Mode);
                std::memcpy(gpu.Surface, in + sizeof gpu.Mode, sizeof gpu.Surface);
            }
            return 0;
        case HW_INFO_SETTINGS:
            // The view index is the selector; only the blocks that exist can be written.
            if (request->Data && request->ViewSelector < HW_VIEW_COUNT)
                std::memcpy(&gpu.Settings[request->ViewSelector], request->Data, sizeof(DRIVER_SETTINGS));
            return 0;
        default:
            return CopyInfo(context, request, Direction::In);
    }
}

// ---- wrappers
uint32_t HwWriteGpuConfig(HAL_CONTEXT* context) {
    // The mark is set even when the table has no operation for the write.
    if (HW_GPU_INFO* gpu = FirstGpuInfo(context))
        gpu->ConfigurationMark = 1;
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (ops && ops->pfnWriteGpuConfig)
        ops->pfnWriteGpuConfig(context);
    return 0;
}

uint32_t HwInitEngineRegisters(HAL_CONTEXT* context) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (ops && ops->pfnInitEngineRegisters)
        ops->pfnInitEngineRegisters(context);
    return 0;
}

// The result of the operation is dropped, so a caller cannot learn from the 0 whether the engine
// became idle.
uint32_t HwWaitEngine(HAL_CONTEXT* context, uint32_t engine) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (ops && ops->pfnWaitEngine)
        ops->pfnWaitEngine(context, engine);
    return 0;
}

// Answers 1 when nothing could be asked and 0 once the operation was called, whatever it returned.
// With RuntimeEmptyQueryStatus in the slot the query keeps the caller's values although the answer
// is 0.
uint32_t HwQueryStatus(HAL_CONTEXT* context, HW_STATUS_QUERY* query) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (!query || !ops || !ops->pfnQueryStatus)
        return 1;
    ops->pfnQueryStatus(context, query);
    return 0;
}

// Passes on the operation's own result, in contrast to HwWaitEngine; a missing operation counts as
// 0.
uint32_t HwSyncEngine(HAL_CONTEXT* context, void* argument) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    return ops && ops->pfnSyncEngine ? ops->pfnSyncEngine(context, argument) : 0;
}

uint32_t HwPrepareSurfaceAccess(HAL_CONTEXT* context, void* argument) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    return ops && ops->pfnPrepareSurfaceAccess ? ops->pfnPrepareSurfaceAccess(context, argument) : 0;
}

uint32_t HwReleaseSurfaceAccess(HAL_CONTEXT* context, void* argument) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (ops && ops->pfnReleaseSurfaceAccess)
        ops->pfnReleaseSurfaceAccess(context, argument);
    return 0;
}

// Without an operation the answer is 0 and *out is not written, so the caller has to set it to
// null beforehand to tell the cases apart.
uint32_t HwCreateSyncRecord(HAL_CONTEXT* context, SYNC_RECORD** out) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    return ops && ops->pfnCreateSyncRecord ? ops->pfnCreateSyncRecord(context, out) : 0;
}

uint32_t HwDestroySyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (ops && ops->pfnDestroySyncRecord)
        ops->pfnDestroySyncRecord(context, record);
    return 0;
}

uint32_t HwIssueSyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (ops && ops->pfnIssueSyncRecord)
        ops->pfnIssueSyncRecord(context, record);
    return 0;
}

uint32_t HwQuerySyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record) {
    if (!record)
        return 0;
    // A record without the marker does not belong to a prepared pool and cannot be queried. It is
    // reported as done so that a caller polling Done does not wait for it.
    if (record->Marker != SYNC_RECORD_MARKER) {
        record->Done = 1;
        return 0;
    }
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (ops && ops->pfnQuerySyncRecord)
        ops->pfnQuerySyncRecord(context, record);
    return 0;
}

uint32_t HwIssueQueryOp(HAL_CONTEXT* context, void* first, void* second) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (ops && ops->pfnIssueQueryOp)
        ops->pfnIssueQueryOp(context, first, second);
    return 0;
}

uint32_t HwReadQueryOp(HAL_CONTEXT* context, void* first, void* second) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (ops && ops->pfnReadQueryOp)
        ops->pfnReadQueryOp(context, first, second);
    return 0;
}

uint32_t HwRunQueryOp23(HAL_CONTEXT* context, void* argument) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    return ops && ops->pfnQueryOp23 ? ops->pfnQueryOp23(context, argument) : 0;
}

uint32_t HwRunQueryOp24(HAL_CONTEXT* context, void* argument) {
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    return ops && ops->pfnQueryOp24 ? ops->pfnQueryOp24(context, argument) : 0;
}

// Runs the operation on the record and then judges word 4: zero answers 3, anything else answers
// 0. Without an operation the answer depends on what the caller left in that word, and a null
// record counts as clear.
uint32_t HwQuerySurfaceFlag(HAL_CONTEXT* context, uint32_t* record) {
    constexpr uint32_t kFlagClear = 3;
    if (!record)
        return kFlagClear;
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (ops && ops->pfnQuerySurfaceFlag)
        ops->pfnQuerySurfaceFlag(context, record);
    return record[4] == 0 ? kFlagClear : 0;
}

// Submits pending commands until the flush reports none, then lets the table wait for the
// hardware. GpuIdle keeps the outcome, so further calls return at once until that field is
// cleared.
uint32_t WaitForIdle(HAL_CONTEXT* context, void* argument) {
    HW_GPU_INFO* gpu = FirstGpuInfo(context);
    if (!gpu || gpu->GpuIdle)
        return 0;
    // Bounded: a flush that keeps reporting work cannot hold the caller forever.
    constexpr uint32_t kMaxRounds = 0x10000;
    // A nonzero flush result means there is still work: it is kicked off and the engine waited for
    // before the next flush is tried.
    for (uint32_t round = 0; round < kMaxRounds && CmdBufFlush(context, 1) != 0; ++round) {
        CmdBufKickoff(context);
        HwWaitEngine(context, 1);
    }
    const HW_ADAPTER_OPS* ops = HwAdapterOpsOf(context);
    if (ops && ops->pfnWaitIdle)
        ops->pfnWaitIdle(context, argument);
    gpu->GpuIdle = 1;
    return 0;
}

// Both words must be nonzero, and a null record answers 0. RuntimeHwStart sets the two of them to
// 1.
uint32_t IsGpuFeaturePairSet(const HW_GPU_INFO* gpu) {
    return gpu && gpu->StartWord != 0 && gpu->Head.EngineWord1 != 0 ? 1 : 0;
}
