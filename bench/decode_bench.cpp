// Emission of one 1920 x 1088 P picture (8160 macroblocks, two motion vectors each) through the residual buffer
// of VideoDecodeExecute: the per-picture words and one command per macroblock into a command buffer that is
// handed back after every picture. Reported per macroblock; the goal is under 1 ms per picture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/video/video_services.h"
#include "platform/runtime/dxva.h"

namespace {

// Drives macroblock emission through stub command-buffer callbacks, so that no submission or GPU
// work enters the time. Picture fills in the video context once: the picture parameters, the
// target and residual surfaces, and a control slot pointing at prepared records. Each iteration
// hands the same residual request to VideoDecodeExecute, which reaches the records through the
// context and gets its write address from Reserve. That address is the shared g_buffer, which
// outlives the single picture.
constexpr uint32_t kWidthMb = 120, kHeightMb = 68;
constexpr uint32_t kMacroblocks = kWidthMb * kHeightMb;

std::vector<uint32_t> g_buffer;
// Each reservation starts again at the front, so words from an earlier one are overwritten. The
// vector only grows: a larger request may move it and invalidate addresses handed out before,
// while repeated requests of the same size cost no allocation.
uint32_t Reserve(HAL_CONTEXT*, CMDBUF_RESERVE_REQUEST* r) {
    if (g_buffer.size() < r->DwordCount)
        g_buffer.resize(r->DwordCount);
    *r->WriteAddress = g_buffer.data();
    return 0;
}
uint32_t Commit(HAL_CONTEXT*, const uint32_t*) {
    return 0;
}
uint32_t AddAllocation(HAL_CONTEXT*, CMDBUF_ALLOCATION_REQUEST*) {
    return 0;
}

struct Picture {
    CMDBUF_OPS ops{};
    CMDBUF_MANAGER manager{};
    HW_GPU_INFO gpu{};
    HW_ADAPTER adapter{};
    HAL_CONTEXT hal{};
    VIDEO_CONTEXT video{};
    HAL_SURFACE target{}, residual{};
    HAL_SURFACE* targets[VIDEO_DECODE_TARGETS] = {};
    HAL_SURFACE* residualSlot[1] = {};
    HAL_SURFACE* controlSlot[1] = {};
    std::vector<DXVA_MBctrl_P_HostResidDiff_1> records;

    Picture() : records(kMacroblocks) {
        ops.pfnReserve = Reserve;
        ops.pfnCommit = Commit;
        ops.pfnAddAllocation = AddAllocation;
        manager.Ops = &ops;
        adapter.GpuInfo = &gpu;
        adapter.GpuCount = 1;
        hal.HwAdapter = &adapter;
        hal.CmdBufManager = &manager;
        hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        video.Ops = VideoOpsRow(0);
        video.DecodeKind = VIDEO_KIND_MPEG2_C;
        video.DecodeMode = VIDEO_MODE_MPEG2_MOCOMP;
        hal.VideoContext = &video;
        target.Pool = residual.Pool = 2;
        target.Width = 1920;
        target.AlignedAddress = 0x01000000;
        residual.AlignedAddress = 0x02000000;
        residual.Size = 64u << 20;
        targets[0] = &target;
        video.BufferSlots[DXVA_BUFFER_TARGET].Surfaces = targets;
        video.BufferSlots[DXVA_BUFFER_RESIDUAL_DIFFERENCE].Surfaces = residualSlot;
        // The one entry of controlSlot stays null: the records are supplied through this slot's
        // Data pointer, set at the end of the constructor, and not through a surface.
        video.BufferSlots[DXVA_BUFFER_MACROBLOCK_CONTROL].Surfaces = controlSlot;
        residualSlot[0] = &residual;
        DXVA_PictureParameters p{};
        p.wPicWidthInMBminus1 = kWidthMb - 1;
        p.wPicHeightInMBminus1 = kHeightMb - 1;
        p.bPicStructure = 3;
        p.wForwardRefPictureIndex = p.wBackwardRefPictureIndex = 0xFFFF;
        std::memcpy(video.PictureParameters, &p, sizeof p);
        // Frame motion from both references: two vectors per macroblock.
        for (uint32_t i = 0; i < kMacroblocks; ++i) {
            DXVA_MBctrl_P_HostResidDiff_1& r = records[i];
            r.wMBaddress = static_cast<uint16_t>(i);
            r.wMBtype = 0x206;
            // Offsets count 32-bit units: 96 of them are 384 bytes, the share each macroblock has
            // in the request's DataSize. The last record starts at 8159 x 96 = 783264, which fits
            // the field's low 24 bits and leaves the top byte zero.
            r.dwMB_SNL = i * 96;
            r.wPatternCode = 0xFC0;
            r.MVector[0] = {3, -2};
            r.MVector[1] = {-5, 4};
        }
        DXVA_BUFFER_SLOT& control = video.BufferSlots[DXVA_BUFFER_MACROBLOCK_CONTROL];
        // The slot borrows this pointer, so records must not be resized while the picture is in
        // use.
        control.Data = records.data();
        control.DataSize = static_cast<uint32_t>(records.size() * sizeof records[0]);
        control.MacroblockCount = kMacroblocks;
    }
};

void BM_EmitPredictedPicture(benchmark::State& state) {
    Picture picture;
    DECODE_BUFFER_REQUEST residual{};
    residual.Code = DXVA_BUFFER_RESIDUAL_DIFFERENCE;
    residual.DataSize = kMacroblocks * 384;
    residual.Surface = &picture.residual;
    for (auto _ : state) {
        if (VideoDecodeExecute(&picture.hal, &residual) != VIDEO_OK) {
            // SkipWithError does not leave a range-based loop by itself, hence the break after it.
            state.SkipWithError("the residual pass failed");
            break;
        }
        benchmark::DoNotOptimize(g_buffer.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMacroblocks);
    // An inverted rate reads as time per item: a picture that takes exactly the 1 ms goal would
    // show about 123 ns.
    state.counters["time_per_macroblock"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMacroblocks,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmitPredictedPicture)->Unit(benchmark::kMicrosecond);

} // namespace
