// A hardware context whose command buffer records: every reservation (count and class), every committed
// packet with its patch entries, and the 3D engine syncs asked for; chosen reservations or patch entries are
// refused.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace orx_test {

// The word is the index of the patched dword within its reservation, not an address, so a test can
// look it up directly in the words of the packet.
struct Patch {
    uint32_t offset, driverId, word;
};
// Holds only the dwords committed, which may be fewer than were reserved.
struct Packet {
    uint32_t packetClass;
    std::vector<uint32_t> words;
    std::vector<Patch> patches;
};

// The command buffer as the operation sees it: every reservation (count, class), every committed packet with
// its patch entries; reservation number `refuseAt` (counting from 0) and later `refuseCount` ones get no space.
struct CmdBufRecorder {
    std::vector<uint32_t> scratch;
    std::vector<std::pair<uint32_t, uint32_t>> reservations;
    std::vector<Packet> packets;
    // Entries added since the last reservation; the commit copies them into its packet and empties
    // the list.
    std::vector<Patch> pending;
    uint32_t pendingClass = 0;
    // With -1 nothing is refused. With refuseAt 1 and refuseCount 2, reservations 1 and 2 fail and
    // number 3 gets space again.
    int refuseAt = -1;
    int refuseCount = 1;
    bool refusePatches = false;
    std::vector<uint32_t> syncKinds;
};
// The callbacks get no pointer to the recorder, so they reach it here. RecordingHal sets it, which
// allows one live instance at a time.
inline CmdBufRecorder* g = nullptr;

// A refusal still returns 0; the null write address is what tells the caller. Refused reservations
// are recorded too, so they count towards the index.
inline uint32_t Reserve(HAL_CONTEXT*, CMDBUF_RESERVE_REQUEST* r) {
    const int index = static_cast<int>(g->reservations.size());
    g->reservations.push_back({r->DwordCount, r->PacketClass});
    // Drops entries left by a reservation that was never committed, so they cannot end up in the
    // next packet.
    g->pending.clear();
    if (g->refuseAt >= 0 && index >= g->refuseAt && index < g->refuseAt + g->refuseCount) {
        *r->WriteAddress = nullptr;
        return 0;
    }
    // The filler makes a dword that was committed but never written stand out in the comparison.
    // Reusing the buffer ends the use of any earlier write address.
    g->scratch.assign(r->DwordCount, 0xDDDDDDDD);
    g->pendingClass = r->PacketClass;
    *r->WriteAddress = g->scratch.data();
    return 0;
}
inline uint32_t Commit(HAL_CONTEXT*, const uint32_t* n) {
    EXPECT_LE(*n, g->scratch.size());
    g->packets.push_back({g->pendingClass, {g->scratch.begin(), g->scratch.begin() + *n}, g->pending});
    g->pending.clear();
    return 0;
}
inline uint32_t AddAllocation(HAL_CONTEXT*, CMDBUF_ALLOCATION_REQUEST* r) {
    if (g->refusePatches)
        return CMDBUF_NO_INDEX;
    // The subtraction needs a patch word inside the current reservation, so this has to run
    // between reserve and commit.
    g->pending.push_back({r->AllocationOffset, r->DriverId, static_cast<uint32_t>(r->PatchWord - g->scratch.data())});
    return 0;
}
inline uint32_t EmitSync(HAL_CONTEXT*, uint32_t kind) {
    g->syncKinds.push_back(kind);
    return 0;
}

// The HAL structures point at sibling members of this object, which is why it cannot be copied.
struct RecordingHal {
    RecordingHal() : gpu(new HW_GPU_INFO[1]()) {
        g = &recorder;
        ops.pfnReserve = Reserve;
        ops.pfnCommit = Commit;
        ops.pfnAddAllocation = AddAllocation;
        manager.Ops = &ops;
        gpu[0].GpuIdle = 1;
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 1;
        hal.HwAdapter = &hw;
        hal.CmdBufManager = &manager;
        hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
        hal.CommandBufferSize = 0x40000;
        hal.Settings = settings.Words;
        context3dOps.pfnEmitSync = EmitSync;
        context3d = std::make_unique<CONTEXT_3D>();
        context3d->ops = &context3dOps;
        hal.Current3D = context3d.get();
    }
    ~RecordingHal() { g = nullptr; }
    RecordingHal(const RecordingHal&) = delete;
    RecordingHal& operator=(const RecordingHal&) = delete;

    // The pointers refer into the recorder's packet list and last only until another packet is
    // committed.
    std::vector<const Packet*> PacketsOfClass(uint32_t packetClass) const {
        std::vector<const Packet*> v;
        for (const Packet& p : recorder.packets)
            if (p.packetClass == packetClass)
                v.push_back(&p);
        return v;
    }

    CmdBufRecorder recorder;
    CMDBUF_OPS ops{};
    CMDBUF_MANAGER manager{};
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    HW_ADAPTER hw{};
    DRIVER_SETTINGS settings{};
    CONTEXT_3D_OPS context3dOps{};
    std::unique_ptr<CONTEXT_3D> context3d;
    HAL_CONTEXT hal{};
};

} // namespace orx_test
