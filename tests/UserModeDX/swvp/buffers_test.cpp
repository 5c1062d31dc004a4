// Output buffers: the per-thread clip-code array with its minimum size, each 3D context's own vertex scratch,
// the output-buffer hook and the ring conversions without a ring.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "swvp_fixture.h"

namespace {

class SwvpBufferTest : public orx_test::SwvpTest {
protected:
    void TearDown() override {
        SwvpReleaseClipCodeArray();
        for (CONTEXT_3D* c : {a_.get(), b_.get()}) {
            if (c->vertexScratch)
                FreeTagged(c->vertexScratch);
            c->vertexScratch = nullptr;
        }
        Context3DProcessState().scratchUsers = usersBefore_;
        orx_test::SwvpTest::TearDown();
    }
    // The process-wide count of contexts holding a scratch block, as the tests that ran before left it: the
    // counts below are relative to it, and it is restored afterwards.
    const uint32_t usersBefore_ = Context3DProcessState().scratchUsers;
    std::unique_ptr<CONTEXT_3D> a_ = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<CONTEXT_3D> b_ = std::make_unique<CONTEXT_3D>();
};

bool Aligned16(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

TEST_F(SwvpBufferTest, ClipCodeArrayHasAMinimumAndGrowsToTheRequest) {
    struct Step {
        uint32_t request;
        uint32_t result;
        uint32_t capacity;
        bool sameStart;
    } steps[] = {
        {1000, 1, 262144, false},   // first request: at least 0x40000 entries
        {262144, 1, 262144, true},  // fits
        {300000, 1, 300000, false}, // grows to the request
        {5, 1, 300000, true},       // never shrinks
    };
    const uint32_t* previous = nullptr;
    for (const Step& s : steps) {
        EXPECT_EQ(SwvpEnsureClipCodeArray(s.request), s.result) << s.request;
        EXPECT_EQ(SwvpClipCodeCapacity(), s.capacity) << s.request;
        uint32_t* start = SwvpClipCodeArray();
        ASSERT_NE(start, nullptr);
        EXPECT_TRUE(Aligned16(start));
        if (s.sameStart) {
            EXPECT_EQ(start, previous) << s.request;
        }
        start[s.capacity - 1] = 0x3F; // the whole capacity is writable
        previous = start;
    }
    // A failed allocation leaves an empty array; the next request allocates again.
    PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 1);
    EXPECT_EQ(SwvpEnsureClipCodeArray(400000), 0u);
    EXPECT_EQ(SwvpClipCodeCapacity(), 0u);
    EXPECT_EQ(SwvpClipCodeArray(), nullptr);
    PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 0);
    EXPECT_EQ(SwvpEnsureClipCodeArray(10), 1u);
    EXPECT_EQ(SwvpClipCodeCapacity(), 262144u);
    // A count whose bytes overflow 32 bits is refused, not wrapped.
    EXPECT_EQ(SwvpEnsureClipCodeArray(0x40000000u), 0u);
    EXPECT_EQ(SwvpClipCodeArray(), nullptr);
}

TEST_F(SwvpBufferTest, EachContextHasItsOwnScratchThatOnlyGrows) {
    const uint32_t n = 1000;
    void* first = SwvpGetVertexScratch(a_.get(), n);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(Aligned16(first));
    EXPECT_EQ(a_->vertexScratchSize, n + 16);
    EXPECT_EQ(a_->usesVertexScratch, 1u);
    EXPECT_EQ(Context3DProcessState().scratchUsers, usersBefore_ + 1);
    static_cast<uint32_t*>(first)[n - 1] = 7; // the last requested dword is inside the block

    void* block = a_->vertexScratch;
    EXPECT_EQ(SwvpGetVertexScratch(a_.get(), n), first) << "n again reuses";
    EXPECT_EQ(a_->vertexScratch, block);
    EXPECT_EQ(SwvpGetVertexScratch(a_.get(), 10), first) << "smaller reuses";
    void* grown = SwvpGetVertexScratch(a_.get(), n + 1);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(a_->vertexScratchSize, n + 17) << "n + 1 reallocates";
    static_cast<uint32_t*>(grown)[n] = 7;
    EXPECT_EQ(Context3DProcessState().scratchUsers, usersBefore_ + 1) << "counted once per context";

    // A second context gets a buffer of its own.
    void* other = SwvpGetVertexScratch(b_.get(), n + 1);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(b_->vertexScratch, a_->vertexScratch);
    EXPECT_EQ(Context3DProcessState().scratchUsers, usersBefore_ + 2);

    // Out of memory: null, and the old block is gone, so a later request allocates again.
    PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 1);
    EXPECT_EQ(SwvpGetVertexScratch(a_.get(), 4 * n), nullptr);
    EXPECT_EQ(a_->vertexScratch, nullptr);
    EXPECT_EQ(a_->vertexScratchSize, 0u);
    PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 0);
    EXPECT_NE(SwvpGetVertexScratch(a_.get(), 4 * n), nullptr);
    EXPECT_EQ(SwvpGetVertexScratch(nullptr, n), nullptr);
    EXPECT_EQ(SwvpGetVertexScratch(b_.get(), 0xFFFFFFF0u), nullptr) << "a size past 4 GB is refused";
}

TEST_F(SwvpBufferTest, NoOutsideBufferAndNoRing) {
    int marker = 0;
    SWVP_OUTPUT_BUFFER_REQUEST request{64, &marker, 5};
    EXPECT_EQ(SwvpAcquireOutputBufferHook(nullptr, &request), 0u);
    EXPECT_EQ(request.Address, nullptr);
    EXPECT_EQ(request.RingOffset, 0u);
    EXPECT_EQ(SwvpVertexRing, nullptr);
    uint32_t gpu = 0xFFFF;
    SwvpRingCpuToGpu(&marker, &gpu);
    EXPECT_EQ(gpu, 0u) << "no ring: no GPU address";
    SwvpRingAdvance(nullptr, 16);
    SwvpRingDestroy(nullptr);
    EXPECT_EQ(SwvpVertexRing, nullptr);
}

TEST_F(SwvpBufferTest, RingAddressesConvertInsideTheRingOnly) {
    alignas(16) uint8_t memory[256];
    SWVP_VERTEX_RING ring{};
    ring.CpuBase = memory;
    ring.End = memory + sizeof(memory);
    ring.WriteOffset = memory;
    ring.GpuBase = 0x10000;
    SwvpVertexRing = &ring;
    struct Case {
        const uint8_t* cpu;
        uint32_t gpu;
    } cases[] = {{memory, 0x10000}, {memory + 100, 0x10064}, {memory + 255, 0x100FF}, {memory + 256, 0}};
    for (const Case& c : cases) {
        uint32_t gpu = 0xFFFF;
        SwvpRingCpuToGpu(c.cpu, &gpu);
        EXPECT_EQ(gpu, c.gpu);
    }
    SwvpRingAdvance(nullptr, 0);
    EXPECT_EQ(ring.WriteOffset, memory);
    SwvpRingAdvance(nullptr, 8);
    EXPECT_EQ(ring.WriteOffset, memory + 32);
    SwvpRingDestroy(nullptr);
    EXPECT_EQ(SwvpVertexRing, nullptr);
}

} // namespace
