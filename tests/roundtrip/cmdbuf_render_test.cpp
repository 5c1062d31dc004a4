// Command buffers closed by the user-mode command-buffer manager pass the miniport's trailer check, and a
// change of any single dword makes the miniport refuse them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/process_state_services.h"
#include "miniport/core/render_fixture.h"
#include "platform/runtime/render_standin.h"
#include "platform/win32/control.h"
#include "shared/command_parser.h"

namespace {

namespace rt = plat::runtime;

// The first register the packets write: a run of registers with no address among them.
constexpr uint32_t kValueRegister = 0x1F1C;

class CmdBufRoundTrip : public orx_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        plat::win32::ResetWin32();
        ResetDriverProcessState();
        ASSERT_NE(CreatePrivateHeap(), 0u);
        rt::ResetRenderStandIn();
        rt::RenderBuffers b = rt::TakeInitialRenderBuffers();
        context.Kind = HAL_CONTEXT_KIND_DEVICE;
        context.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
        context.Marker = HAL_CONTEXT_MARKER;
        context.CommandBuffer = static_cast<uint32_t*>(b.commandBuffer);
        context.CommandBufferSize = b.commandBufferSize;
        context.AllocationList = b.allocationList;
        context.AllocationListSize = b.allocationListSize;
        context.PatchLocationList = b.patchLocationList;
        context.PatchLocationListSize = b.patchLocationListSize;
        callbacks = rt::RenderOnlyCallbacks();
        context.RuntimeCallbacks = &callbacks;
        ASSERT_EQ(CreateCmdBufManager(&context, &context.CmdBufManager), HAL_OK);
    }
    void TearDown() override {
        DestroyCmdBufManager(&context, &context.CmdBufManager);
        rt::ResetRenderStandIn();
        ResetDriverProcessState();
        plat::win32::ResetWin32();
        RenderTest::TearDown();
    }

    // Reserves, writes and commits packets of the given lengths, then submits: the bytes the runtime got. A
    // packet of one dword is a no-operation, a longer one writes distinct values to registers that carry no
    // address, so the miniport's intake takes every packet as it is.
    std::vector<ULONG> Submit(const std::vector<uint32_t>& lengths) {
        uint32_t value = 0x11110000;
        for (uint32_t n : lengths) {
            uint32_t* at = nullptr;
            CMDBUF_RESERVE_REQUEST request{n, 3, &at, 0};
            EXPECT_EQ(CmdBufReserve(&context, &request), HAL_OK);
            if (!at)
                return {};
            at[0] = n == 1 ? NOP_COMMAND : REGISTER_PACKET | (n - 2) << REGISTER_PACKET_COUNT_SHIFT | kValueRegister;
            for (uint32_t k = 1; k < n; ++k)
                at[k] = value++;
            CmdBufCommit(&context, &n);
        }
        CmdBufKickoff(&context);
        EXPECT_FALSE(rt::RenderCalls().empty());
        if (rt::RenderCalls().empty())
            return {};
        const rt::RenderCall& call = rt::RenderCalls().back();
        EXPECT_EQ(call.commands.size(), call.commandLength);
        return call.Dwords();
    }
    NTSTATUS Render(const std::vector<ULONG>& words) {
        PlaceCommand(words);
        DXGKARG_RENDER args = Args(user_.data(), static_cast<ULONG>(words.size() * 4));
        return DxgkDdiRender(&node_, &args);
    }

    D3DDDI_DEVICECALLBACKS callbacks{};
    HAL_CONTEXT context{};
};

TEST_F(CmdBufRoundTrip, EveryBufferPassesAndAnyChangedDwordIsRefused) {
    const std::vector<std::vector<uint32_t>> scripts = {{3}, {4}, {5}, {1, 2, 3, 4}, {7, 1, 9}, {2, 2, 2, 2, 2}};
    for (const auto& script : scripts) {
        SCOPED_TRACE(testing::Message() << "packets " << script.size() << ", first " << script[0]);
        const std::vector<ULONG> words = Submit(script);
        ASSERT_GE(words.size(), 6u);
        EXPECT_EQ(Render(words), STATUS_SUCCESS);
        const size_t n = words.size() - 3;
        // One packet dword of each residue class that the packets have, and each trailer word.
        std::vector<size_t> indices;
        for (size_t r = 0; r < 3 && r < n; ++r)
            indices.push_back(n - 1 - r);
        indices.insert(indices.end(), {n, n + 1, n + 2});
        for (size_t i : indices) {
            SCOPED_TRACE(i);
            std::vector<ULONG> changed = words;
            changed[i] ^= 0x00000100;
            EXPECT_EQ(Render(changed), STATUS_ILLEGAL_INSTRUCTION);
        }
        // A process that seals the buffer again after changing it gets past the trailer, not past the packet
        // check: the first packet turned into a DMA command is refused.
        std::vector<ULONG> resealed = words;
        resealed[0] = DMA_COMMAND_LOCAL | 1;
        const size_t packets = resealed.size() - 3;
        ULONG fold[3] = {CMDBUF_CHECK_SEED, CMDBUF_CHECK_SEED, CMDBUF_CHECK_SEED};
        for (size_t k = 0; k < packets; ++k)
            fold[k % 3] ^= resealed[k];
        std::copy(fold, fold + 3, resealed.end() - 3);
        EXPECT_EQ(Render(resealed), STATUS_INVALID_PARAMETER);
    }
}

} // namespace
