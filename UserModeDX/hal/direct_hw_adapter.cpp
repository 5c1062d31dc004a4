// The family-1 direct-hardware row of the adapter operations: the start that maps every GPU's windows and
// allocates the command area, engine records and fence areas; the engine-register initialisation; the status
// query; the engine sync; the surface-access windows; and the wait for idle with its pipeline flush. Only the
// eleven slots the simulator chip setting shares are filled.
#include "UserModeDX/hal/direct_hw_adapter.h"

#include <algorithm>
#include <cstring>

#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/request_service.h"
#include "UserModeDX/hal/sim_channel_services.h"
#include "UserModeDX/hal/sync_record.h"

static_assert(DIRECT_MAX_GPUS == HW_MAX_GPUS);

namespace {

// The engine-status register of GPU 0's mapped register window, once slot 4 ran.
const volatile uint32_t* g_engineStatus = nullptr;

constexpr uint32_t kEngineInitImageWords = DIRECT_ENGINE_INIT_DWORDS - 1; // registers 0x2050 to 0x2060
constexpr uint32_t kCapsConfigurable = 0x100;                             // engine limits word 25

HW_ADAPTER* AdapterOf(HAL_CONTEXT* context) {
    return context && context->HwAdapter && context->HwAdapter->GpuInfo ? context->HwAdapter : nullptr;
}

uint32_t GpuCountOf(const HW_ADAPTER* adapter) {
    return std::min<uint32_t>(std::max<uint32_t>(adapter->GpuCount, 1), DIRECT_MAX_GPUS);
}

template <typename T> void FreeDirectBlock(HAL_CONTEXT* context, uint32_t kind, T*& block) {
    if (!block)
        return;
    POOL_BLOCK_RELEASE release{kind, static_cast<void*>(block)};
    FreePoolBlock(context, &release);
    block = nullptr;
}

void* AllocDirectBlock(HAL_CONTEXT* context, uint32_t kind, uint32_t bytes) {
    POOL_BLOCK_REQUEST request{kind, bytes, 0, nullptr, nullptr};
    return AllocPoolBlock(context, &request) == HAL_OK ? request.Result : nullptr;
}

// The command area: the configured size, at least 4 MB, halved after each refusal while it is 3 MB or more.
uint32_t AllocCommandArea(HAL_CONTEXT* context, HW_DIRECT_STATE& direct) {
    uint32_t bytes = DIRECT_COMMAND_AREA_MIN_BYTES;
    if (context->Settings)
        bytes = std::max(bytes, context->Settings[DS_VKTDW_DMASize]);
    for (; bytes >= DIRECT_COMMAND_AREA_FLOOR_BYTES; bytes /= 2) {
        if (void* block = AllocDirectBlock(context, DIRECT_POOL_COMMAND_AREA, bytes)) {
            direct.CommandArea = static_cast<uint32_t*>(block);
            direct.CommandAreaBytes = bytes;
            return HAL_OK;
        }
    }
    return HAL_NO_MEMORY;
}

// A GPU's windows, recorded only when the query answered both with a mapped range.
uint32_t MapWindows(HAL_CONTEXT* context, uint32_t gpu, HW_DIRECT_GPU& out) {
    ACCESS_RANGES_RECORD record{};
    record.Selector = gpu;
    if (QueryAccessRanges(context, &record) != HAL_OK || !record.RegisterWindow || !record.MemoryWindow)
        return HAL_NO_MEMORY;
    out.RegisterWindow = static_cast<volatile uint32_t*>(record.RegisterWindow);
    out.MemoryWindow = record.MemoryWindow;
    return HAL_OK;
}

// Reserves, writes and commits one packet on one GPU, between the begin and end of a GPU packet; the current
// 3D context's GPU mask is put back afterwards. The dwords written (0 when no space came back).
template <typename Fill> uint32_t EmitOnGpu(HAL_CONTEXT* context, uint32_t gpu, uint32_t dwords, Fill fill) {
    DIRECT_GPU_PACKET packet{dwords, gpu};
    CmdBufBeginGpuPacket(context, &packet);
    CONTEXT_3D* current = context->Current3D;
    const uint32_t savedMask = current ? HalContext3DGpuMask(current) : 0;
    HalSetGpuMask(context, 1u << gpu);
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{dwords, DIRECT_PACKET_CLASS, &at, 0};
    uint32_t written = 0;
    if (CmdBufReserve(context, &request) == HAL_OK && at) {
        written = fill(at);
        CmdBufCommit(context, &written);
    }
    if (current)
        HalSetGpuMask(context, savedMask);
    CmdBufEndGpuPacket(context, &packet);
    return written;
}

// The current 3D context's register words from 0x2050 on; null without a context or its image.
const uint32_t* EngineInitWordsOf(HAL_CONTEXT* context) {
    return context->Current3D ? HalContext3DEngineInitWords(context->Current3D) : nullptr;
}

// ---- empty slots the simulator setting shares
uint32_t DirectEmptyWaitEngine(HAL_CONTEXT*, uint32_t) {
    return HAL_OK;
}
uint32_t DirectEmptyArgument(HAL_CONTEXT*, void*) {
    return HAL_OK;
}
uint32_t DirectPrepareRecord(HAL_CONTEXT* context, uint32_t* record) {
    return DirectHwPrepareSurfaceAccess(context, record);
}

constexpr HW_ADAPTER_OPS kFamily1DirectOps = {
    nullptr,                      // 0: initialisation (the direct mode is never selected)
    nullptr,                      // 1: teardown
    DirectHwStart,                // 2
    nullptr,                      // 3: GPU configuration write
    DirectHwInitEngineRegisters,  // 4
    DirectEmptyWaitEngine,        // 5
    DirectEmptyArgument,          // 6
    DirectHwResetEngineState,     // 7
    DirectHwQueryStatus,          // 8
    DirectHwSyncEngine,           // 9
    DirectPrepareRecord,          // 10
    DirectHwPrepareSurfaceAccess, // 11
    DirectHwReleaseSurfaceAccess, // 12
    nullptr,                      // 13 to 16: the direct sync records
    nullptr,                      //
    nullptr,                      //
    nullptr,                      //
    DirectHwWaitIdle,             // 17
    nullptr,                      // 18 to 24: surface flags, queries, per-GPU content
    nullptr,                      //
    nullptr,                      //
    nullptr,                      //
    nullptr,                      //
    nullptr,                      //
    nullptr,                      //
};

} // namespace

const HW_ADAPTER_OPS* DirectHwAdapterOps(uint32_t family) {
    return family == HW_FAMILY_ROW_DEVICE_ID ? &kFamily1DirectOps : nullptr;
}

const volatile uint32_t* DirectEngineStatusRegister() {
    return g_engineStatus;
}

void ResetDirectHwProcessState() {
    g_engineStatus = nullptr;
}

uint32_t DirectBankPageWord(uint32_t chipType, uint8_t bank, uint8_t page, uint32_t follow) {
    if (UmdChipTraits(chipType).NarrowBankPageWord)
        return (follow ? (bank | DIRECT_BANK_PAGE_REEMIT_FIRST_BIOS) << 3 : uint32_t{bank} << 3) | page;
    return (follow ? (bank | DIRECT_BANK_PAGE_REEMIT_OTHER) << 4 : uint32_t{bank} << 4) | page;
}

void ReleaseDirectHwState(HAL_CONTEXT* context, HW_ADAPTER* adapter) {
    if (!adapter)
        return;
    HW_DIRECT_STATE& direct = adapter->Direct;
    for (HW_DIRECT_GPU& gpu : direct.Gpus) {
        // The process-wide status pointer must not outlive the window it points into.
        if (gpu.RegisterWindow && g_engineStatus == gpu.RegisterWindow + DIRECT_ENGINE_STATUS_OFFSET / 4)
            g_engineStatus = nullptr;
        FreeDirectBlock(context, DIRECT_POOL_FENCE_AREA, gpu.FenceArea);
        gpu = HW_DIRECT_GPU{};
    }
    FreeDirectBlock(context, DIRECT_POOL_COMMAND_AREA, direct.CommandArea);
    direct = HW_DIRECT_STATE{};
}

// ---- slot 2
uint32_t DirectHwStart(HAL_CONTEXT* context) {
    HW_ADAPTER* adapter = AdapterOf(context);
    if (!adapter)
        return HAL_NO_MEMORY;
    // A second start gives back what the first one took.
    ReleaseDirectHwState(context, adapter);
    // The engine defaults, video pass descriptors and mip-level limit of the first GPU record first: they
    // stand whether or not the windows can be mapped.
    RuntimeHwStart(context);
    HW_DIRECT_STATE& direct = adapter->Direct;
    const uint32_t count = GpuCountOf(adapter);
    for (uint32_t gpu = 0; gpu < count; ++gpu) {
        if (MapWindows(context, gpu, direct.Gpus[gpu]) != HAL_OK) {
            ReleaseDirectHwState(context, adapter);
            return HAL_NO_MEMORY;
        }
    }
    if (AllocCommandArea(context, direct) != HAL_OK) {
        ReleaseDirectHwState(context, adapter);
        return HAL_NO_MEMORY;
    }
    for (uint32_t gpu = 0; gpu < count; ++gpu) {
        const HW_GPU_INFO& info = adapter->GpuInfo[gpu];
        HW_DIRECT_GPU& out = direct.Gpus[gpu];
        out.EngineRecord[0] = DIRECT_BANK_PAGE_HEADER;
        out.EngineRecord[1] = DirectBankPageWord(info.Head.ChipType, info.Engine3D.BankByte, info.Engine3D.PageByte,
                                                 info.Engine3D.ReemitFollowWord);
        out.FenceArea =
            static_cast<uint32_t*>(AllocDirectBlock(context, DIRECT_POOL_FENCE_AREA, DIRECT_FENCE_AREA_BYTES));
        if (!out.FenceArea) {
            ReleaseDirectHwState(context, adapter);
            return HAL_NO_MEMORY;
        }
    }
    return HAL_OK;
}

// ---- slot 4
uint32_t DirectHwInitEngineRegisters(HAL_CONTEXT* context) {
    HW_ADAPTER* adapter = AdapterOf(context);
    if (!adapter)
        return HAL_OK;
    // Only a window the start recorded gives the pointer; an unmapped bus address never does.
    if (volatile uint32_t* window = adapter->Direct.Gpus[0].RegisterWindow)
        g_engineStatus = window + DIRECT_ENGINE_STATUS_OFFSET / 4;
    WaitForIdle(context, nullptr);
    const HW_GPU_INFO& first = adapter->GpuInfo[0];
    if (first.Head.FamilyIndex == HW_FAMILY_ROW_SIMULATED)
        return HAL_OK;
    const uint32_t count = GpuCountOf(adapter);
    if (const uint32_t* image = EngineInitWordsOf(context)) {
        for (uint32_t gpu = 0; gpu < count; ++gpu) {
            EmitOnGpu(context, gpu, DIRECT_ENGINE_INIT_DWORDS, [image](uint32_t* at) {
                at[0] = DIRECT_ENGINE_INIT_HEADER;
                std::memcpy(at + 1, image, kEngineInitImageWords * 4);
                return DIRECT_ENGINE_INIT_DWORDS;
            });
        }
    }
    if (UmdChipTraits(first.Head.ChipType).EngineStartWords) {
        for (uint32_t gpu = 0; gpu < count; ++gpu) {
            EmitOnGpu(context, gpu, std::size(DIRECT_FIRST_BIOS_WORDS), [](uint32_t* at) {
                std::memcpy(at, DIRECT_FIRST_BIOS_WORDS, sizeof DIRECT_FIRST_BIOS_WORDS);
                return static_cast<uint32_t>(std::size(DIRECT_FIRST_BIOS_WORDS));
            });
        }
    }
    return HAL_OK;
}

// ---- slot 7
uint32_t DirectHwResetEngineState(HAL_CONTEXT* context, void*) {
    if (HW_ADAPTER* adapter = AdapterOf(context)) {
        std::memset(adapter->DirectWordsA, 0, sizeof adapter->DirectWordsA);
        std::memset(adapter->DirectWordsB, 0, sizeof adapter->DirectWordsB);
    }
    return HAL_OK;
}

// ---- slot 8
uint32_t DirectHwQueryStatus(HAL_CONTEXT* context, HW_STATUS_QUERY* query) {
    HW_ADAPTER* adapter = AdapterOf(context);
    const volatile uint32_t* window = adapter ? adapter->Direct.Gpus[0].RegisterWindow : nullptr;
    const bool haveState = window != nullptr;
    const uint32_t state = haveState ? window[DIRECT_ENGINE_STATUS_OFFSET / 4] : 0;
    if (!query)
        return state;
    switch (query->Kind) {
        case DIRECT_STATUS_ALWAYS_ONE:
            query->Result = 1;
            break;
        case DIRECT_STATUS_STATE_WORD:
            query->Result = haveState ? state : 1;
            break;
        case DIRECT_STATUS_READY_1:
        case DIRECT_STATUS_READY_3:
        case DIRECT_STATUS_READY_5:
            // Ready only while the GPU reports state 0 or 1.
            query->Result = haveState && state <= 1 ? 1 : 0;
            break;
        case DIRECT_STATUS_ALWAYS_ZERO:
            query->Result = 0;
            break;
        default:
            break; // other kinds are not answered
    }
    return state;
}

// ---- slot 9
uint32_t DirectHwSyncEngine(HAL_CONTEXT* context, void* argument) {
    HW_ADAPTER* adapter = AdapterOf(context);
    if (!adapter || argument || !context->EngineLimits || !(context->EngineLimits[HW_LIMIT_CAPS] & kCapsConfigurable))
        return HAL_OK;
    WaitForIdle(context, nullptr);
    adapter->Direct.Flags |= DIRECT_FLAG_ENGINE_SYNCED;
    return HAL_OK;
}

// ---- slots 10 to 12
uint32_t DirectHwPrepareSurfaceAccess(HAL_CONTEXT* context, void* argument) {
    HW_ADAPTER* adapter = AdapterOf(context);
    auto* request = static_cast<HW_SURFACE_ACCESS_REQUEST*>(argument);
    if (!adapter || !request)
        return HAL_NOTHING_TO_DO;
    // The window layout first, so that a request it cannot hold takes no slot.
    switch (request->BitsPerPixel) {
        case 4:
        case 8:
        case 16:
        case 32:
            break;
        default:
            return HAL_NOTHING_TO_DO;
    }
    bool turned = false;
    switch (request->Rotation) {
        case 0:
        case 180:
            break;
        case 90:
        case 270:
            turned = true;
            break;
        default:
            return HAL_NOTHING_TO_DO;
    }
    const uint64_t columns = turned ? request->Height : request->Width;
    const uint64_t rows = turned ? request->Width : request->Height;
    const uint64_t rowBytes = (columns * request->BitsPerPixel + 7) / 8;
    const uint64_t pitch =
        (rowBytes + DIRECT_WINDOW_PITCH_ALIGN - 1) / DIRECT_WINDOW_PITCH_ALIGN * DIRECT_WINDOW_PITCH_ALIGN;
    const uint64_t bytes = pitch * rows;
    if (bytes > UINT32_MAX)
        return HAL_NOTHING_TO_DO;
    // A free window slot of GPU 0.
    HW_DIRECT_STATE& direct = adapter->Direct;
    uint32_t slot = 0;
    while (slot < DIRECT_ACCESS_WINDOWS && direct.AccessWindows[slot])
        ++slot;
    if (slot == DIRECT_ACCESS_WINDOWS)
        return HAL_NOT_AVAILABLE;
    direct.AccessWindows[slot] = request;
    request->WindowSlot = slot;
    request->Marker = DIRECT_ACCESS_MARKER;
    request->WindowPitch = static_cast<uint32_t>(pitch);
    request->WindowRows = static_cast<uint32_t>(rows);
    request->WindowBytes = static_cast<uint32_t>(bytes);
    return HAL_OK;
}

uint32_t DirectHwReleaseSurfaceAccess(HAL_CONTEXT* context, void* argument) {
    HW_ADAPTER* adapter = AdapterOf(context);
    auto* request = static_cast<HW_SURFACE_ACCESS_REQUEST*>(argument);
    if (!adapter || !request || request->Marker != DIRECT_ACCESS_MARKER)
        return HAL_OK;
    // Only the slot this very request holds is freed: a stale or forged slot number frees nothing.
    const uint32_t slot = request->WindowSlot;
    if (slot < DIRECT_ACCESS_WINDOWS && adapter->Direct.AccessWindows[slot] == request)
        adapter->Direct.AccessWindows[slot] = nullptr;
    request->Marker = 0;
    return HAL_OK;
}

// ---- slot 17
uint32_t DirectHwWaitIdle(HAL_CONTEXT* context, void*) {
    HW_ADAPTER* adapter = AdapterOf(context);
    if (!adapter)
        return HAL_OK;
    SyncSubmittedBuffers(context);
    if (UmdChipTraits(adapter->GpuInfo[0].Head.ChipType).FullEngine) {
        const uint32_t count = GpuCountOf(adapter);
        for (uint32_t gpu = 0; gpu < count; ++gpu) {
            EmitOnGpu(context, gpu, DIRECT_FLUSH_DWORDS, [context](uint32_t* at) {
                at[0] = DIRECT_FLUSH_HEADER;
                at[1] = DIRECT_FLUSH_VALUE;
                const CONTEXT3D_ROW* row = Context3DRow();
                return 2 + (row && row->EmitFenceMarker ? row->EmitFenceMarker(context, at + 2) : 0);
            });
        }
    }
    if (context->Settings && context->Settings[DS_VKTDW_CommandCapture])
        WriteCaptureFiles(context);
    SYNC_RECORD* record = adapter->AdapterSyncRecord;
    if (!record) {
        CmdBufKickoff(context);
        HwWaitEngine(context, DIRECT_WAIT_ENGINE);
        return HAL_OK;
    }
    HwIssueSyncRecord(context, record);
    return HwWaitSyncRecord(context, record) == HAL_OK ? HAL_OK : HAL_FAILED;
}
