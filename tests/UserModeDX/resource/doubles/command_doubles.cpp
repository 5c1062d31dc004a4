/*
 * Replaces command-buffer and synchronisation calls with a recorder that keeps what was emitted. A
 * reservation hands out the recorder's single buffer, the caller writes its words there, registers
 * references to words in it, and then commits a count, which copies the words into a packet. Only
 * one reservation can be open at a time, because the next one overwrites the buffer. Syncs, idle
 * waits, mask changes and 3D rectangles share one event list, which keeps their relative order.
 */
#include "command_doubles.h"

#include <algorithm>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(CmdBufReserve);
ORX_REAL_DECLARE(CmdBufCommit);
ORX_REAL_DECLARE(CmdBufAddAllocation);
ORX_REAL_DECLARE(EmitSync3D);
ORX_REAL_DECLARE(WaitForIdle);
ORX_REAL_DECLARE(SetGpuMask);
ORX_REAL_DECLARE(EmitPipelineSync);
ORX_REAL_DECLARE(FillRectThrough3D);

namespace orx_test {
CommandRecorder& Recorder() {
    static CommandRecorder r;
    return r;
}
// Packets are joined in commit order, the same numbering that WordIndex in a recorded reference
// uses.
std::vector<uint32_t> CommandRecorder::Stream() const {
    std::vector<uint32_t> all;
    for (const RecordedPacket& p : Packets)
        all.insert(all.end(), p.Words.begin(), p.Words.end());
    return all;
}
} // namespace orx_test

uint32_t CmdBufReserve(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request) {
    auto& r = orx_test::Recorder();
    if (!r.On)
        return orx_real_CmdBufReserve(context, request);
    ++r.Reserves;
    // The counter was raised just above, so refused calls count too: RefuseReserve 2 fails the
    // second call alone, and 0 never matches the first. A request larger than the buffer fails the
    // same way, with a null address and 5.
    if (r.Reserves == r.RefuseReserve || request->DwordCount > r.Buffer.size()) {
        *request->WriteAddress = nullptr;
        return 5;
    }
    // The pattern makes a word that was committed but never written stand out, instead of showing
    // a leftover from the previous packet.
    std::fill(r.Buffer.begin(), r.Buffer.end(), 0xBAADF00Du);
    r.ReservedClass = request->PacketClass;
    *request->WriteAddress = r.Buffer.data();
    request->Capacity = static_cast<uint32_t>(r.Buffer.size());
    return 0;
}

uint32_t CmdBufCommit(HAL_CONTEXT* context, const uint32_t* count) {
    auto& r = orx_test::Recorder();
    if (!r.On)
        return orx_real_CmdBufCommit(context, count);
    // A zero count leaves no packet. Any other count must stay within the buffer, since the copy
    // relies on it.
    if (*count != 0)
        r.Packets.push_back({r.ReservedClass, std::vector<uint32_t>(r.Buffer.begin(), r.Buffer.begin() + *count)});
    return 0;
}

uint32_t CmdBufAddAllocation(HAL_CONTEXT* context, CMDBUF_ALLOCATION_REQUEST* request) {
    auto& r = orx_test::Recorder();
    if (!r.On)
        return orx_real_CmdBufAddAllocation(context, request);
    // The index is the number of words already committed plus the offset in the open buffer: after
    // packets of 6 and 4 words, a PatchWord at buffer word 3 gives 13. This holds only before the
    // current packet is committed, or its words would be counted twice.
    uint32_t before = 0;
    for (const auto& p : r.Packets)
        before += static_cast<uint32_t>(p.Words.size());
    r.References.push_back({request->Surface, request->AllocationOffset, request->DriverId,
                            before + static_cast<uint32_t>(request->PatchWord - r.Buffer.data())});
    return 0;
}

uint32_t EmitSync3D(HAL_CONTEXT* hal, uint32_t kind) {
    auto& r = orx_test::Recorder();
    if (!r.On)
        return orx_real_EmitSync3D(hal, kind);
    r.Events.push_back("sync " + std::to_string(kind));
    return 0;
}

uint32_t WaitForIdle(HAL_CONTEXT* context, void* argument) {
    auto& r = orx_test::Recorder();
    if (!r.On)
        return orx_real_WaitForIdle(context, argument);
    // The event is logged before the drain runs, so anything the drain records comes after it.
    r.Events.push_back("idle");
    if (r.Drain)
        r.Drain();
    return 0;
}

// The mask change is logged even while the recorder is off, and the real function runs in both
// cases.
uint32_t SetGpuMask(HAL_CONTEXT* hal, uint32_t mask) {
    auto& r = orx_test::Recorder();
    r.Events.push_back("mask " + std::to_string(mask));
    return orx_real_SetGpuMask(hal, mask);
}

uint32_t FillRectThrough3D(HAL_CONTEXT* hal, FILL_RECT_3D_REQUEST* request) {
    auto& r = orx_test::Recorder();
    if (!r.On)
        return orx_real_FillRectThrough3D(hal, request);
    r.Events.push_back("rect3d");
    r.Rects3D.push_back({request->Color,
                         request->Target,
                         {request->Rect->left, request->Rect->top, request->Rect->right, request->Rect->bottom},
                         request->Mapping != nullptr,
                         {}});
    if (request->Mapping)
        std::copy(request->Mapping, request->Mapping + 16, r.Rects3D.back().Mapping.begin());
    return r.Result3D;
}

uint32_t EmitPipelineSync(HAL_CONTEXT* hal, uint32_t kind) {
    auto& r = orx_test::Recorder();
    if (!r.On)
        return orx_real_EmitPipelineSync(hal, kind);
    r.Events.push_back("pipeline " + std::to_string(kind));
    return 0;
}
