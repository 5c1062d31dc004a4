// The graphics kernel's AGP services as the loaded miniport finds them: version 2 or 1 by what is offered, AGP
// memory reserved, committed and mapped through them (and written through the mapping, read back by its bus
// address), every step failing in turn with nothing left held, and the aperture probe halving to the size the
// services hold.
#include <cstring>
#include <gtest/gtest.h>

#include "endtoend/gpu_fixture.h"
#include "miniport/core/adapter_context.h"
#include "miniport/core/kernel_services.h"

namespace orx_test {
namespace {

using plat::dxgk::AgpServices;

class AgpServicesTest : public GpuTest {
protected:
    VIEW_EXTENSION* StartWithAgp(int versions, ULONG pages = 16384) {
        plat::dxgk::GpuOptions options;
        options.agpServices = versions;
        auto& gpu = Start(options);
        gpu.Callbacks().Agp.aperturePages = pages;
        VIEW_EXTENSION* view = &static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext())->View[0];
        // Start-up asked already; the tests ask again from a clean state.
        view->HwDeviceExtension->AgpInterfacePresent = 0;
        view->HwDeviceExtension->AgpInterface = DXGK_AGP_INTERFACE{};
        gpu.Callbacks().Agp.sizesAsked.clear();
        return view;
    }
    AgpServices& Agp() { return gpu_->Callbacks().Agp; }
};

TEST_F(AgpServicesTest, TheInterfaceIsVersionTwoWhenOfferedElseVersionOne) {
    struct Case {
        int offered;
        bool found;
        size_t asked;
        bool rate;
    };
    const Case cases[] = {{2, true, 1, true}, {1, true, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        VIEW_EXTENSION* view = StartWithAgp(c.offered);
        EXPECT_EQ(QueryAgpInterface(view) != FALSE, c.found);
        EXPECT_EQ(Agp().sizesAsked.size(), c.asked);
        const DXGK_AGP_INTERFACE& agp = view->HwDeviceExtension->AgpInterface;
        EXPECT_EQ(agp.AgpSetRate != nullptr, c.rate);
        EXPECT_EQ(agp.Context, &Agp());
        gpu_.reset();
    }
}

TEST_F(AgpServicesTest, MemoryIsReservedCommittedAndMappedAndReachableByItsBusAddress) {
    VIEW_EXTENSION* view = StartWithAgp(2);
    AGP_ALLOCATION block{};
    block.PageCount = 4;
    ASSERT_TRUE(AllocateAgpMemory(view, &block));
    EXPECT_EQ(Agp().PhysicalReservations(), 1u);
    EXPECT_EQ(Agp().CommittedPages(), 4u);
    EXPECT_EQ(Agp().VirtualCommits(), 1u);
    EXPECT_EQ(uint64_t(block.PhysicalAddress.QuadPart), Agp().apertureBase);
    ASSERT_NE(block.VirtualAddress, nullptr);
    std::memset(block.VirtualAddress, 0x3C, 4 * 4096);
    PHYSICAL_ADDRESS last = block.PhysicalAddress;
    last.QuadPart += 4 * 4096 - 1;
    const auto* seen = static_cast<const uint8_t*>(MmGetVirtualForPhysical(last));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(*seen, 0x3C);
    // A second block lies after the first.
    AGP_ALLOCATION second{};
    second.PageCount = 2;
    ASSERT_TRUE(AllocateAgpMemory(view, &second));
    EXPECT_EQ(uint64_t(second.PhysicalAddress.QuadPart), Agp().apertureBase + 4 * 4096);
    ASSERT_TRUE(FreeAgpMemory(view, &second));
    ASSERT_TRUE(FreeAgpMemory(view, &block));
    EXPECT_EQ(Agp().PhysicalReservations(), 0u);
    EXPECT_EQ(Agp().CommittedPages(), 0u);
    EXPECT_EQ(Agp().VirtualReservations(), 0u);
    EXPECT_EQ(MmGetVirtualForPhysical(last), nullptr);
}

TEST_F(AgpServicesTest, EachFailingStepLeavesNothingHeld) {
    VIEW_EXTENSION* view = StartWithAgp(2);
    for (int step = 0; step < AgpServices::kSteps; ++step) {
        SCOPED_TRACE(step);
        Agp().FailNth(static_cast<AgpServices::Step>(step), 1);
        AGP_ALLOCATION block{};
        block.PageCount = 8;
        EXPECT_FALSE(AllocateAgpMemory(view, &block));
        EXPECT_EQ(block.VirtualAddress, nullptr);
        EXPECT_EQ(block.PhysicalAddress.QuadPart, 0);
        EXPECT_EQ(Agp().PhysicalReservations(), 0u);
        EXPECT_EQ(Agp().CommittedPages(), 0u);
        EXPECT_EQ(Agp().VirtualReservations(), 0u);
        EXPECT_EQ(Agp().VirtualCommits(), 0u);
    }
    // The failures were one-off: the next allocation works.
    AGP_ALLOCATION block{};
    block.PageCount = 8;
    ASSERT_TRUE(AllocateAgpMemory(view, &block));
    ASSERT_TRUE(FreeAgpMemory(view, &block));
}

TEST_F(AgpServicesTest, TheProbeHalvesDownToTheApertureTheServicesHold) {
    struct Case {
        ULONG pages;
        ULONG megabytes;
    };
    // 65536 pages first, halving to 256; the size word is pages / 256.
    const Case cases[] = {{40000, 128}, {20000, 64}, {256, 1}, {255, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages);
        VIEW_EXTENSION* view = StartWithAgp(2, c.pages);
        ProbeAgpApertureSize(view);
        EXPECT_EQ(view->HwDeviceExtension->ApertureSizeMb, c.megabytes);
        EXPECT_EQ(Agp().PhysicalReservations(), 0u);
        EXPECT_EQ(Agp().CommittedPages(), 0u);
        gpu_.reset();
    }
}

TEST_F(AgpServicesTest, WithoutServicesNoInterfaceIsFound) {
    VIEW_EXTENSION* view = StartWithAgp(0);
    gpu_->Callbacks().SetResult(plat::dxgk::Callback::QueryServices, STATUS_NOT_SUPPORTED);
    EXPECT_FALSE(QueryAgpInterface(view));
    AGP_ALLOCATION block{};
    block.PageCount = 1;
    EXPECT_FALSE(AllocateAgpMemory(view, &block));
}

} // namespace
} // namespace orx_test
