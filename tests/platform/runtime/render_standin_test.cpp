// The runtime's render callback stand-in: what it records, what it hands back, and its failure modes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/runtime/render_standin.h"

namespace {

namespace rt = plat::runtime;

class RenderStandIn : public ::testing::Test {
protected:
    void SetUp() override { rt::ResetRenderStandIn(); }
    void TearDown() override { rt::ResetRenderStandIn(); }
};

TEST_F(RenderStandIn, RecordsTheSubmissionAndHandsOutFreshBuffersOfTheConfiguredSizes) {
    rt::RenderBuffers first = rt::TakeInitialRenderBuffers();
    ASSERT_NE(first.commandBuffer, nullptr);
    EXPECT_EQ(first.commandBufferSize, rt::kDefaultCommandBufferBytes);
    EXPECT_EQ(first.allocationListSize, rt::kDefaultAllocationListEntries);
    EXPECT_EQ(first.patchLocationListSize, rt::kDefaultPatchLocationListEntries);
    auto* words = static_cast<uint32_t*>(first.commandBuffer);
    for (uint32_t i = 0; i < 5; ++i)
        words[i] = 0x100 + i;
    first.allocationList[0].hAllocation = 0;
    first.allocationList[1].hAllocation = 0x77;
    first.patchLocationList[0].PatchOffset = 8;

    // Changed after the first set was taken, so these sizes apply to the set the next RenderCb
    // hands out.
    rt::RenderStandInConfig().commandBufferBytes = 64;
    rt::RenderStandInConfig().allocationListEntries = 3;
    rt::RenderStandInConfig().patchLocationListEntries = 2;
    D3DDDICB_RENDER args{};
    // CommandLength is in bytes: 20 bytes are the five dwords written above.
    args.CommandLength = 20;
    args.NumAllocations = 2;
    args.NumPatchLocations = 1;
    int device = 0;
    EXPECT_EQ(rt::RenderCb(&device, &args), S_OK);
    ASSERT_EQ(rt::RenderCalls().size(), 1u);
    const rt::RenderCall& call = rt::RenderCalls()[0];
    EXPECT_EQ(call.device, &device);
    EXPECT_EQ(call.Dwords(), (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, 0x104}));
    ASSERT_EQ(call.allocations.size(), 2u);
    EXPECT_EQ(call.allocations[1].hAllocation, 0x77u);
    ASSERT_EQ(call.patchLocations.size(), 1u);
    EXPECT_EQ(call.patchLocations[0].PatchOffset, 8u);
    EXPECT_NE(args.pNewCommandBuffer, first.commandBuffer);
    EXPECT_EQ(args.NewCommandBufferSize, 64u);
    EXPECT_EQ(args.NewAllocationListSize, 3u);
    EXPECT_EQ(args.NewPatchLocationListSize, 2u);

    // Counts beyond what was handed out are cut at the buffer and lists in use.
    D3DDDICB_RENDER over{};
    // The buffers now in use are those from the previous call, so 1000 bytes are cut to 64, and
    // the 50 entries of each list to 3 and 2.
    over.CommandLength = 1000;
    over.NumAllocations = 50;
    over.NumPatchLocations = 50;
    rt::RenderCb(&device, &over);
    EXPECT_EQ(rt::RenderCalls()[1].commands.size(), 64u);
    EXPECT_EQ(rt::RenderCalls()[1].allocations.size(), 3u);
    EXPECT_EQ(rt::RenderCalls()[1].patchLocations.size(), 2u);
}

TEST_F(RenderStandIn, FailsWithTheChosenStatusWithOrWithoutBuffersAndCanAnswerZeroMembers) {
    rt::TakeInitialRenderBuffers();
    // The literal does not fit a positive 32-bit HRESULT; the cast gives the negative value that
    // marks a failure.
    constexpr HRESULT kStatus = static_cast<HRESULT>(0x8876017Cu);
    rt::RenderStandInConfig().status = kStatus;
    D3DDDICB_RENDER args{};
    EXPECT_EQ(rt::RenderCb(nullptr, &args), kStatus);
    EXPECT_NE(args.pNewCommandBuffer, nullptr) << "failure with buffers by default";
    rt::RenderStandInConfig().failureGivesNewBuffers = false;
    D3DDDICB_RENDER none{};
    EXPECT_EQ(rt::RenderCb(nullptr, &none), kStatus);
    EXPECT_EQ(none.pNewCommandBuffer, nullptr);
    EXPECT_EQ(none.NewCommandBufferSize, 0u);
    rt::RenderStandInConfig().status = S_OK;
    // A list's pointer and its size are cleared independently: the allocation list loses only its
    // pointer, the patch location list only its size.
    rt::RenderStandInConfig().zeroMembers = rt::kKeepAllocationList | rt::kKeepPatchLocationListSize;
    D3DDDICB_RENDER some{};
    EXPECT_EQ(rt::RenderCb(nullptr, &some), S_OK);
    EXPECT_NE(some.pNewCommandBuffer, nullptr);
    EXPECT_EQ(some.pNewAllocationList, nullptr);
    EXPECT_NE(some.NewAllocationListSize, 0u);
    EXPECT_NE(some.pNewPatchLocationList, nullptr);
    EXPECT_EQ(some.NewPatchLocationListSize, 0u);
    // Failed submissions are recorded too: two failures and one success make three.
    EXPECT_EQ(rt::RenderCalls().size(), 3u);
    EXPECT_EQ(rt::RenderOnlyCallbacks().pfnRenderCb, &rt::RenderCb);
    EXPECT_EQ(rt::RenderOnlyCallbacks().pfnPresentCb, nullptr);
}

} // namespace
