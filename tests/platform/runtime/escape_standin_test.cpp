// The runtime's escape stand-in (the fence request over a page of its own) and the fence executor that plays
// the GPU's part for the buffers submitted through the render stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/runtime/escape_standin.h"
#include "platform/runtime/fence_executor.h"
#include "platform/runtime/render_standin.h"
#include "shared/escape_records.h"

namespace {

namespace rt = plat::runtime;

class EscapeStandIn : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        rt::ResetEscapeStandIn();
        rt::ResetRenderStandIn();
        rt::ResetFenceExecutor();
    }
    static HRESULT Send(ESCAPE_FENCE_REQUEST& r, uint32_t size = sizeof(ESCAPE_FENCE_REQUEST)) {
        D3DDDICB_ESCAPE e{};
        e.pPrivateDriverData = &r;
        e.PrivateDriverDataSize = size;
        return rt::EscapeCb(nullptr, &e);
    }
    static uintptr_t Answer(uint32_t code, uint32_t operation, uint32_t argument = 0, HRESULT* status = nullptr) {
        ESCAPE_FENCE_REQUEST r{code, operation, argument, 0x5555};
        HRESULT hr = Send(r);
        if (status)
            *status = hr;
        return r.Result;
    }
    // Submits one buffer of the given dwords followed by a three-dword trailer.
    static void Submit(std::vector<uint32_t> words) {
        rt::RenderBuffers b = rt::TakeInitialRenderBuffers();
        words.insert(words.end(), {0x30000005, 0x30000006, 0x30000007}); // a trailer that looks like fences
        std::memcpy(b.commandBuffer, words.data(), words.size() * 4);
        D3DDDICB_RENDER r{};
        r.CommandLength = static_cast<uint32_t>(words.size() * 4);
        ASSERT_EQ(rt::RenderCb(nullptr, &r), S_OK);
    }
};

TEST_F(EscapeStandIn, TheSharedCounterNeverGoesBelowZero) {
    struct Step {
        uint32_t operation;
        uint32_t counter;
    };
    const Step steps[] = {{FENCE_COUNTER_DECREMENT, 0},
                          {FENCE_COUNTER_INCREMENT, 1},
                          {FENCE_COUNTER_INCREMENT, 2},
                          {FENCE_COUNTER_DECREMENT, 1},
                          {7, 1},
                          {FENCE_COUNTER_DECREMENT, 0},
                          {FENCE_COUNTER_DECREMENT, 0}};
    for (const Step& s : steps) {
        Answer(FENCE_ESCAPE_COUNTER, s.operation);
        EXPECT_EQ(Answer(FENCE_ESCAPE_COUNTER, FENCE_COUNTER_READ), s.counter);
    }
}

TEST_F(EscapeStandIn, SlotsLowestFirstZeroedAndFreed) {
    EXPECT_EQ(Answer(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP), reinterpret_cast<uintptr_t>(rt::FencePageBase()));
    rt::SetFenceSlotValue(2, 77);
    std::memset(rt::FencePageBase() + 32, 0xAB, 12); // the slot's other words
    EXPECT_EQ(Answer(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE), 2u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(rt::FencePageBase()[32 + i], 0) << i;
    EXPECT_EQ(Answer(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE), 3u);
    Answer(FENCE_ESCAPE_PAGE, FENCE_SLOT_FREE, 2);
    EXPECT_FALSE(rt::FenceSlotInUse(2));
    EXPECT_EQ(Answer(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE), 2u);
    for (uint32_t s = 4; s < rt::kFenceSlots; ++s)
        ASSERT_EQ(Answer(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE), s);
    HRESULT status = S_OK;
    EXPECT_EQ(Answer(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE, 0, &status), 0x5555u); // result unchanged
    EXPECT_EQ(status, rt::kNoFreeFenceSlot);
    Answer(FENCE_ESCAPE_PAGE, FENCE_SLOT_FREE, 5000); // outside the map: nothing
    EXPECT_FALSE(rt::FenceSlotInUse(0));
    EXPECT_FALSE(rt::FenceSlotInUse(1));
}

TEST_F(EscapeStandIn, FailureModesAndOtherRecords) {
    HRESULT status = S_OK;
    Answer(5, 0, 0, &status);
    EXPECT_EQ(status, E_INVALIDARG);
    Answer(FENCE_ESCAPE_PAGE, 9, 0, &status);
    EXPECT_EQ(status, E_INVALIDARG);
    ESCAPE_FENCE_REQUEST r{FENCE_ESCAPE_COUNTER, FENCE_COUNTER_INCREMENT, 0, 0};
    EXPECT_EQ(Send(r, sizeof r + 4), S_OK); // another record size: success, nothing done
    EXPECT_EQ(rt::SharedEscapeCounter(), 0u);
    EXPECT_EQ(rt::EscapeCb(nullptr, nullptr), E_INVALIDARG);
    rt::EscapeStandInConfig().mapAnswersZero = true;
    EXPECT_EQ(Answer(FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP), 0u);
    rt::EscapeStandInConfig().failStatus = E_FAIL;
    EXPECT_EQ(Answer(FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE, 0, &status), 0x5555u);
    EXPECT_EQ(status, E_FAIL);
    EXPECT_FALSE(rt::FenceSlotInUse(2));
    ASSERT_FALSE(rt::EscapeCalls().empty());
    EXPECT_EQ(rt::EscapeCalls().back().operation, FENCE_SLOT_ALLOCATE);
    EXPECT_EQ(rt::EscapeCalls().back().status, E_FAIL);
}

TEST_F(EscapeStandIn, TheExecutorAppliesFencePacketsInOrderAndSkipsRegisterPackets) {
    // A register packet of two values whose values look like a fence, then two fences of slot 3.
    Submit({0x90040000 | 0x1C00, 0x30000004, 99, 0x30000003, 1, 0x30000003, 2});
    Submit({0x30000004, 8, 0x30000400, 5}); // a slot outside the page is ignored (slot 0 stays untouched)
    EXPECT_EQ(rt::ExecuteFencePackets(1), 1u);
    EXPECT_EQ(rt::FenceSlotValue(3), 1u);
    EXPECT_EQ(rt::ExecuteFencesThroughBuffer(0), 1u);
    EXPECT_EQ(rt::FenceSlotValue(3), 2u);
    EXPECT_EQ(rt::FenceSlotValue(4), 0u); // nothing of the register packet, nothing of the second buffer
    EXPECT_EQ(rt::ExecuteSubmittedFences(), 2u);
    EXPECT_EQ(rt::FenceSlotValue(4), 8u);
    EXPECT_EQ(rt::FenceSlotValue(5), 0u); // the trailer is not read
    EXPECT_EQ(rt::FenceSlotValue(6), 0u);
    EXPECT_EQ(rt::FenceSlotValue(0), 0u);
    EXPECT_EQ(rt::ExecuteSubmittedFences(), 0u); // nothing twice
}

TEST_F(EscapeStandIn, TheExecutorReadsPacketsAsTheEngineDoes) {
    // A sync word (register 0x2069, bit 0 set) carries one data word whatever its wait amount; a DMA command
    // and an index-buffer draw carry their address word; a NOP and an unknown word stand alone. Only the fence
    // packets write the page, the interrupt form as well as the polling form.
    Submit({0x9EE02069, 0x30000007, 0x30000003, 1,          // sync word with a large wait, then a fence
            0x80000004, 0x30000004, 0x30000003, 2,          // DMA whose address looks like a fence, then a fence
            0x2A400001, 0x30000004, 0xE0000000, 0x62345678, // index-buffer draw, NOP, unknown word
            0x38000004, 9});
    EXPECT_EQ(rt::ExecuteFencePackets(1), 1u);
    EXPECT_EQ(rt::FenceSlotValue(3), 1u);
    EXPECT_EQ(rt::FenceSlotValue(7), 0u) << "the sync word's data word is no fence";
    EXPECT_EQ(rt::ExecuteSubmittedFences(), 2u);
    EXPECT_EQ(rt::FenceSlotValue(3), 2u);
    EXPECT_EQ(rt::FenceSlotValue(4), 9u);
    EXPECT_EQ(rt::FenceSlotValue(7), 0u);
}

TEST_F(EscapeStandIn, APacketCutByTheTrailerEndsWithItsBuffer) {
    // The register packet announces three values but the buffer ends after one: the next buffer starts with
    // a header of its own, so its fence is applied.
    Submit({0x90080000 | 0x1C00, 0x30000003});
    Submit({0x30000003, 4});
    EXPECT_EQ(rt::ExecuteFencesThroughBuffer(0), 0u);
    EXPECT_EQ(rt::ExecuteSubmittedFences(), 1u);
    EXPECT_EQ(rt::FenceSlotValue(3), 4u);
}

} // namespace
