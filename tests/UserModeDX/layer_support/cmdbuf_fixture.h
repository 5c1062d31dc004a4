// A hand-built device context with a real hardware adapter and command-buffer manager, wired to the
// runtime's render stand-in: its first buffer and lists, and a callback table that holds only pfnRenderCb.
#pragma once

#include <cstring>
#include <span>
#include <vector>

#include "UserModeDX/hal/cmdbuf_manager.h"
#include "doubles/context_doubles.h"
#include "hw_fixture.h"
#include "platform/runtime/render_standin.h"
#include "shared/identifiers.h"

namespace orx_test {

class CmdBufTest : public HwTest {
protected:
    void SetUp() override {
        HwTest::SetUp();
        ResetContextDoubles();
        plat::runtime::ResetRenderStandIn();
        Create();
        callbacks = plat::runtime::RenderOnlyCallbacks();
        context.RuntimeCallbacks = &callbacks;
        context.RuntimeDevice = &deviceToken;
        ASSERT_EQ(CreateCmdBufManager(&context, &context.CmdBufManager), HAL_OK);
        TakeBuffers();
    }
    void TearDown() override {
        DestroyCmdBufManager(&context, &context.CmdBufManager);
        plat::runtime::ResetRenderStandIn();
        ResetContextDoubles();
        HwTest::TearDown();
    }

    // Takes a first buffer and lists of the stand-in's configured sizes.
    void TakeBuffers() {
        plat::runtime::RenderBuffers b = plat::runtime::TakeInitialRenderBuffers();
        context.CommandBuffer = static_cast<uint32_t*>(b.commandBuffer);
        context.CommandBufferSize = b.commandBufferSize;
        context.AllocationList = b.allocationList;
        context.AllocationListSize = b.allocationListSize;
        context.PatchLocationList = b.patchLocationList;
        context.PatchLocationListSize = b.patchLocationListSize;
    }
    // Sizes for the next buffers the stand-in hands out, and a first buffer of those sizes.
    void UseSizes(uint32_t bytes, uint32_t allocations, uint32_t patches) {
        plat::runtime::RenderConfig& c = plat::runtime::RenderStandInConfig();
        c.commandBufferBytes = bytes;
        c.allocationListEntries = allocations;
        c.patchLocationListEntries = patches;
        TakeBuffers();
    }

    CMDBUF_SUBMIT_STATE& State() { return *context.CmdBufManager->SubmitState; }
    CMDBUF_MANAGER& Manager() { return *context.CmdBufManager; }

    // A reservation; returns the write address (null when none came back).
    uint32_t* Reserve(uint32_t count, uint32_t packetClass = 3, uint32_t* result = nullptr) {
        uint32_t* at = nullptr;
        CMDBUF_RESERVE_REQUEST request{count, packetClass, &at, 0};
        uint32_t r = CmdBufReserve(&context, &request);
        lastCapacity = request.Capacity;
        if (result)
            *result = r;
        return at;
    }
    // Reserves, writes and commits one packet.
    void Emit(std::span<const uint32_t> words, uint32_t packetClass = 3) {
        uint32_t* at = Reserve(static_cast<uint32_t>(words.size()), packetClass);
        ASSERT_NE(at, nullptr);
        std::memcpy(at, words.data(), words.size() * 4);
        uint32_t n = static_cast<uint32_t>(words.size());
        CmdBufCommit(&context, &n);
    }
    void EmitFill(uint32_t count, uint32_t packetClass = 3, uint32_t seed = 1) {
        Emit(Words(count, seed), packetClass);
    }

    // Deterministic packet words.
    static std::vector<uint32_t> Words(uint32_t count, uint32_t seed) {
        std::vector<uint32_t> w(count);
        uint32_t x = seed * 2654435761u + 12345;
        for (uint32_t& v : w) {
            x = x * 1664525u + 1013904223u;
            v = x;
        }
        return w;
    }
    // The trailer the rule gives: check word j is the seed XOR every packet dword whose index is j mod 3.
    static std::array<uint32_t, 3> ExpectedTrailer(std::span<const uint32_t> packets) {
        std::array<uint32_t, 3> t{CMDBUF_CHECK_SEED, CMDBUF_CHECK_SEED, CMDBUF_CHECK_SEED};
        for (size_t i = 0; i < packets.size(); ++i)
            t[i % 3] ^= packets[i];
        return t;
    }

    const std::vector<plat::runtime::RenderCall>& Calls() { return plat::runtime::RenderCalls(); }

    D3DDDI_DEVICECALLBACKS callbacks{};
    uint32_t deviceToken = 0;
    uint32_t lastCapacity = 0;
};

} // namespace orx_test
