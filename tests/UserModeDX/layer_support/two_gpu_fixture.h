// Two GPU records in place of the emit fixture's one (both copies of it; the current 3D context draws on both),
// and a log of every packet: each reservation is recorded with the current 3D context's GPU mask and its packet
// class, each commit with its words. The adapter's own record list comes back after the test.
#pragma once

#include <array>
#include <vector>

#include "emit_fixture.h"

namespace orx_test {

struct GpuPacket {
    uint32_t mask;
    uint32_t packetClass;
    std::vector<uint32_t> words;
    bool operator==(const GpuPacket&) const = default;
};

class TwoGpuTest : public EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        current = this;
        packets.clear();
        gpus[0] = context.HwAdapter->GpuInfo[0];
        gpus[1] = gpus[0];
        savedGpus = context.HwAdapter->GpuInfo;
        savedCount = context.HwAdapter->GpuCount;
        context.HwAdapter->GpuInfo = gpus.data();
        context.HwAdapter->GpuCount = 2;
        context3d->gpuMask = 3;
        CMDBUF_OPS* ops = RuntimeCmdBufOps();
        ops->pfnReserve = [](HAL_CONTEXT* h, CMDBUF_RESERVE_REQUEST* r) {
            uint32_t result = DmaBufReserve(h, r);
            current->packets.push_back({current->context3d->gpuMask, r->PacketClass, {}});
            current->lastAt = r->WriteAddress ? *r->WriteAddress : nullptr;
            return result;
        };
        ops->pfnCommit = [](HAL_CONTEXT* h, const uint32_t* n) {
            if (current->lastAt && !current->packets.empty())
                current->packets.back().words.assign(current->lastAt, current->lastAt + *n);
            return DmaBufCommit(h, n);
        };
    }
    void TearDown() override {
        context.HwAdapter->GpuInfo = savedGpus;
        context.HwAdapter->GpuCount = savedCount;
        current = nullptr;
        EmitTest::TearDown();
    }

    static inline TwoGpuTest* current = nullptr;
    std::vector<GpuPacket> packets;
    uint32_t* lastAt = nullptr;
    std::array<HW_GPU_INFO, 2> gpus{};
    HW_GPU_INFO* savedGpus = nullptr;
    uint32_t savedCount = 0;
};

} // namespace orx_test
