// Creation and release of a device's resource engine, with the adapter's surface-size statistics: each new
// engine restarts the current counts, each release writes the peaks to the registry and restarts both halves.
//
// This file holds only the two entry points the hardware context calls, so that a test program of the
// hardware context can stand in for both without pulling the engine in.
#include <cstring>

#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

inline constexpr uint32_t REG_BINARY_TYPE = 3;
inline constexpr uint32_t WRITE_FLAG = 1; // view mask bit 0: write the value

// The adapter-wide block of a context whose statistics are enabled, or null.
ADAPTER_WIDE_BLOCK* StatisticsBlockOwner(const HAL_CONTEXT* context) {
    if (EngineSetting(context, DS_VKTDW_DbgMemorySize) == 0 || context->AdapterShared == nullptr) {
        return nullptr;
    }
    return static_cast<const ADAPTER_SHARED_RECORD*>(context->AdapterShared)->AdapterWide;
}

void StartStatistics(HAL_CONTEXT* context) {
    ADAPTER_WIDE_BLOCK* wide = StatisticsBlockOwner(context);
    if (wide == nullptr) {
        return;
    }
    if (wide->SurfaceSizeStats == nullptr) {
        BUFFER_DESCRIPTOR request{sizeof(SURFACE_SIZE_STATS), TAG_SURFACE, 0, nullptr};
        if (AllocDescribedBuffer(context, &request) != 0 || request.Block == nullptr) {
            return; // no statistics are kept
        }
        wide->SurfaceSizeStats = static_cast<SURFACE_SIZE_STATS*>(request.Block);
        std::memset(wide->SurfaceSizeStats, 0, sizeof(SURFACE_SIZE_STATS));
    }
    // Peaks of earlier engines of the adapter survive; the current counts restart.
    std::memset(wide->SurfaceSizeStats->Current, 0, sizeof wide->SurfaceSizeStats->Current);
}

// Each peak record goes out as six little-endian dwords, whatever the host's byte order.
void WritePeaks(HAL_CONTEXT* context) {
    ADAPTER_WIDE_BLOCK* wide = StatisticsBlockOwner(context);
    SURFACE_SIZE_STATS* stats = wide != nullptr ? wide->SurfaceSizeStats : nullptr;
    if (stats == nullptr) {
        return;
    }
    for (uint32_t i = 0; i <= SURFACE_SIZE_LAST_INDEX; ++i) {
        const char16_t* name = SurfaceSizeValueName(i);
        if (name == nullptr) {
            continue;
        }
        const SURFACE_SIZE_RECORD& peak = stats->Peak[i];
        const uint32_t words[6] = {peak.Bytes,      peak.Count,         peak.LocalBytes,
                                   peak.LocalCount, peak.NonLocalBytes, peak.NonLocalCount};
        uint8_t data[sizeof(SURFACE_SIZE_RECORD)];
        for (size_t w = 0; w < 6; ++w) {
            for (size_t b = 0; b < 4; ++b) {
                data[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
            }
        }
        const REGISTRY_WRITE_REQUEST request{WRITE_FLAG, name, REG_BINARY_TYPE, data, sizeof data};
        WriteRegistryValue(context, &request); // a failed write is ignored
    }
    std::memset(stats, 0, sizeof *stats);
}

void FreeEngineBlock(RESOURCE_ENGINE* engine) {
    void* block = engine;
    FreeDescribedBuffer(nullptr, &block);
}

} // namespace

uint32_t CreateResourceEngine(HAL_CONTEXT* context, RESOURCE_ENGINE** field) {
    if (context == nullptr || field == nullptr) {
        return RE_FAILURE;
    }
    // A family without a row, or the empty row, has no operations to run the engine with: refuse before
    // anything is made.
    RESOURCE_ENGINE_OPS* row = ChooseResourceEngineOpsRow(context);
    if (row == nullptr || row->pfnInit == nullptr) {
        return RE_FAILURE;
    }
    // The pixel converter matrix.
    BuildPixelConverterMatrix();
    // Allocate the engine zero-filled.
    BUFFER_DESCRIPTOR request{sizeof(RESOURCE_ENGINE), TAG_GENERAL, 0, nullptr};
    if (AllocDescribedBuffer(context, &request) != 0 || request.Block == nullptr) {
        return RE_ENGINE_NOT_ALLOCATED;
    }
    auto* engine = static_cast<RESOURCE_ENGINE*>(request.Block);
    std::memset(engine, 0, sizeof *engine);
    // Init reaches the engine through the context.
    *field = engine;
    engine->WrittenSetCapacity = 0;
    engine->WrittenSetWords = nullptr;
    // The family's operations row.
    engine->Ops = row;
    // Without its chip state the engine could not serve the operations that read it: the device fails as
    // on any other allocation failure.
    const uint32_t init = row->pfnInit(context, engine);
    if (init != RE_OK) {
        FreeEngineBlock(engine);
        *field = nullptr;
        return init;
    }
    // No snapshots yet; the adapter's fence.
    engine->SnapshotList = nullptr;
    engine->AdapterFence = context->HwAdapter != nullptr ? context->HwAdapter->AdapterSyncRecord : nullptr;
    // Start the surface statistics.
    StartStatistics(context);
    // The flips and the queued-frame count cope without it.
    HwCreateSyncRecord(context, &engine->FrameSync);
    return RE_OK;
}

uint32_t DestroyResourceEngine(HAL_CONTEXT* context, RESOURCE_ENGINE** field) {
    // Nothing to destroy without an engine.
    if (context == nullptr || field == nullptr || *field == nullptr) {
        return RE_OK;
    }
    RESOURCE_ENGINE* engine = *field;
    // Destroy the frame sync record.
    if (engine->FrameSync != nullptr) {
        HwDestroySyncRecord(context, engine->FrameSync);
        engine->FrameSync = nullptr;
    }
    // Write the peak statistics.
    WritePeaks(context);
    // Destroy the CPU blit scratch resource.
    if (engine->CpuBltScratch != nullptr) {
        RESOURCE_RELEASE_REQUEST release{engine->CpuBltScratch, 1, 0, 0};
        DestroyHalResource(context, &release);
        engine->CpuBltScratch = nullptr;
    }
    // Free the staging buffer.
    if (engine->Staging != nullptr) {
        if (engine->Staging->Buffer != nullptr) {
            FreeZeroedBuffer(engine->Staging->Buffer);
            engine->Staging->Buffer = nullptr;
        }
        FreeTagged(engine->Staging);
        engine->Staging = nullptr;
    }
    // Release the blit 3D context; its release also frees the vertex declarations the 3D copies made in it.
    if (engine->Blt3DContext != nullptr) {
        EngineCalls().ReleaseContext3D(context, engine->Blt3DContext);
        engine->Blt3DContext = nullptr;
    }
    if (engine->FillContext != nullptr) {
        EngineCalls().ReleaseContext3D(context, engine->FillContext);
        engine->FillContext = nullptr;
    }
    // Free the written-set words.
    if (engine->WrittenSetWords != nullptr) {
        FreeTagged(engine->WrittenSetWords);
        engine->WrittenSetWords = nullptr;
    }
    engine->WrittenSetCapacity = 0;
    // Free the surface snapshots when surface swapping is on.
    if (EngineSetting(context, DS_VKTDW_SurfSwapEnable) != 0) {
        FreeSurfaceSnapshots(context);
    }
    // The family's own termination.
    if (engine->Ops != nullptr && engine->Ops->pfnTerminate != nullptr) {
        engine->Ops->pfnTerminate(context, engine);
    }
    FreeEngineBlock(engine);
    *field = nullptr;
    if (context->ResourceEngine == engine) {
        context->ResourceEngine = nullptr;
    }
    return RE_OK;
}
