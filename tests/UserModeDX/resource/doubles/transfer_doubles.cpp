/*
 * Simulates temporary video memory, pinning and kick-offs on one shared record. Allocation places
 * each temporary at a pair of cursors that the test must set first, freeing only lowers the live
 * count, and a kick-off runs the drain before returning, so its effects are visible to the caller.
 */
#include "transfer_doubles.h"

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "command_doubles.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(CmdBufKickoff);
ORX_REAL_DECLARE(CreateVideoMemory);
ORX_REAL_DECLARE(FreeVideoMemory);
ORX_REAL_DECLARE(SendVidMemAllocEscape);
ORX_REAL_DECLARE(SendVidMemFreeEscape);

namespace orx_test {
TransferDoubles& Transfers() {
    static TransferDoubles d;
    return d;
}
} // namespace orx_test

uint32_t CmdBufKickoff(HAL_CONTEXT* context) {
    auto& d = orx_test::Transfers();
    if (!d.On)
        return orx_real_CmdBufKickoff(context);
    ++d.Kickoffs;
    if (d.Drain)
        d.Drain();
    return 0;
}

uint32_t CreateVideoMemory(HAL_CONTEXT* hal, UMD_ALLOCATION_DATA* request) {
    auto& d = orx_test::Transfers();
    if (!d.On)
        return orx_real_CreateVideoMemory(hal, request);
    d.Sizes.push_back(request->Size);
    d.Alignments.push_back(request->Alignment);
    // Size and alignment are logged before a refusal, which leaves the request, the cursors and
    // the counts alone.
    if (d.CreateResult != 0)
        return d.CreateResult;
    request->CpuAddress = reinterpret_cast<uintptr_t>(d.NextCpu);
    request->AlignedAddress = d.NextGpu;
    request->Allocation->hAllocation = d.Handle;
    request->Allocation->AddressA = VIDMEM_ADDRESS_RUNTIME;
    request->Allocation->Size = request->Size;
    // Rounds up to whole 4096-byte pages: 5000 gives 8192, and 4096 stays 4096. Both cursors move
    // by the same step, which keeps CPU and GPU addresses at a constant distance.
    const uint32_t step = (request->Size + 4095) & ~4095u;
    d.NextCpu += step;
    d.NextGpu += step;
    ++d.Live;
    ++d.Created;
    return 0;
}

uint32_t FreeVideoMemory(HAL_CONTEXT* hal, VIDMEM_ALLOCATION* record) {
    auto& d = orx_test::Transfers();
    if (!d.On)
        return orx_real_FreeVideoMemory(hal, record);
    // The cursors do not move back, so freed space is not handed out again.
    --d.Live;
    *record = {};
    return 0;
}

uint32_t SendVidMemAllocEscape(HAL_CONTEXT* hal, VIDMEM_PIN_RECORD* record) {
    auto& d = orx_test::Transfers();
    if (!d.On)
        return orx_real_SendVidMemAllocEscape(hal, record);
    ++d.Pins;
    d.PinnedPages = record->Pages;
    d.PinnedBytes = record->Bytes;
    // Here 1 means success and 0 refusal, unlike the allocation calls above. A refused attempt is
    // still counted, and its record stays unchanged.
    if (!d.PinWorks)
        return 0;
    record->BusAddress = d.BusPage;
    record->Pinned = 1;
    return 1;
}

uint32_t SendVidMemFreeEscape(HAL_CONTEXT* hal, VIDMEM_PIN_RECORD* record) {
    auto& d = orx_test::Transfers();
    if (!d.On)
        return orx_real_SendVidMemFreeEscape(hal, record);
    ++d.Releases;
    record->Pinned = 0;
    return 1;
}
