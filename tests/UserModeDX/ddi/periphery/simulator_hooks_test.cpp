// The simulator library's loader, and the simulator's present path with a simulator state set by the test.
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/surface/allocation_services.h"
#include "platform/simulator/simulator.h"
#include "platform/win32/library.h"
#include "video_fixture.h"

namespace orx_test {
namespace {

class SimulatorLoaderTest : public VideoEntryTest {
protected:
    void SetUp() override {
        // The base comes first because it resets the Win32 layer and the other shared state.
        VideoEntryTest::SetUp();
        plat::sim::ResetSimulator();
    }
    void TearDown() override {
        // The loaded state lives outside the fixture and would carry over into the next test. It
        // is released before the base resets the Win32 layer.
        UnloadSimulatorLibrary();
        VideoEntryTest::TearDown();
    }
};

TEST_F(SimulatorLoaderTest, AbsentLibraryIsNotLoaded) {
    EXPECT_EQ(LoadSimulatorLibrary(), 0u);
    EXPECT_EQ(SimulatorLibraryLoaded(), 0u);
    // The list is exact: one attempt to load, with no retry and no lookup after it fails.
    EXPECT_EQ(plat::win32::LibraryCalls(), std::vector<std::string>{"LoadLibraryA Fendrake.dll"});
    EXPECT_TRUE(plat::sim::SimulatorCalls().empty());
}

TEST_F(SimulatorLoaderTest, MissingEntryPointUnloadsTheLibrary) {
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        // Each round leaves out one of the three entry points; with missing at 1 the library is
        // registered as true, false, true.
        plat::sim::RegisterSimulatorLibrary(missing != 0, missing != 1, missing != 2);
        EXPECT_EQ(LoadSimulatorLibrary(), 0u);
        EXPECT_EQ(SimulatorLibraryLoaded(), 0u);
        // A count of 0 shows that the library was released again after the incomplete lookup.
        EXPECT_EQ(plat::win32::LibraryLoadCount(kSimulatorLibraryName), 0);
        EXPECT_TRUE(plat::sim::SimulatorCalls().empty());
    }
}

TEST_F(SimulatorLoaderTest, AllEntryPointsLoadAndInitialiseOnce) {
    plat::sim::RegisterSimulatorLibrary(true, true, true);
    EXPECT_EQ(LoadSimulatorLibrary(), 1u);
    EXPECT_EQ(SimulatorLibraryLoaded(), 1u);
    EXPECT_EQ(LoadSimulatorLibrary(), 1u); // already loaded: nothing more
    // One initialisation after two loads shows that the second load did not repeat it.
    ASSERT_EQ(plat::sim::SimulatorCalls().size(), 1u);
    EXPECT_STREQ(plat::sim::SimulatorCalls()[0].name, "CModelInitialize");
    EXPECT_EQ(plat::sim::SimulatorCalls()[0].words, (std::vector<uint32_t>{20, 0, 0x10000000, 1, 0}));
    // The second load took no further reference, so the single unload below brings the count to 0.
    EXPECT_EQ(plat::win32::LibraryLoadCount(kSimulatorLibraryName), 1);
    UnloadSimulatorLibrary();
    EXPECT_EQ(SimulatorLibraryLoaded(), 0u);
    EXPECT_EQ(plat::win32::LibraryLoadCount(kSimulatorLibraryName), 0);
}

// Follows the cached allocations through four steps: a first present, a repeated one, a release of
// the source, and a present whose allocation is refused.
TEST_F(SimulatorLoaderTest, PresentCopiesBothSidesIntoItsOwnAllocations) {
    std::vector<uint8_t> pixels(64);
    // The bytes run from 1 to 64, so none is zero and a copy cannot be mistaken for cleared
    // memory.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i + 1);
    HAL_SURFACE* source = NewSurface(21, static_cast<uint32_t>(pixels.size()));
    source->CpuAddress = pixels.data();
    HAL_SURFACE* destination = NewSurface(21, 16);
    void* sourceResource = NewResource({source});
    // The destination sits at index 1 behind a null entry, matching the index 1 given in the
    // present argument.
    void* destinationResource = NewResource({nullptr, destination});

    // Active, but with no resource remembered, so the first present has to allocate for both
    // sides.
    UMD_SIMULATOR_STATE state{1, nullptr, 0, nullptr, 0};
    UMD_ADAPTER adapter{};
    adapter.SimulatorState = &state;
    UMD_DEVICE umd{};
    umd.Adapter = &adapter;
    umd.SimulatorCallbacks = plat::runtime::RecordingDeviceCallbacks();
    // Only an identity to compare with in the recorded callbacks.
    umd.SimulatorDevice = reinterpret_cast<void*>(uintptr_t{0x51});
    ASSERT_TRUE(SimulatorActive(&adapter));

    D3DDDIARG_PRESENT present{sourceResource, 0, destinationResource, 1, 0, 0};
    EXPECT_EQ(SimulatorPresent(&umd, &present), S_OK);
    // Each side is allocated, locked and unlocked in turn, and the present comes after both.
    EXPECT_EQ(plat::runtime::DeviceCallbackNames(),
              (std::vector<std::string>{"pfnAllocateCb", "pfnLockCb", "pfnUnlockCb", "pfnAllocateCb", "pfnLockCb",
                                        "pfnUnlockCb", "pfnPresentCb"}));
    const auto allocations = plat::runtime::DeviceCallbackCalls("pfnAllocateCb");
    EXPECT_EQ(allocations[0].device, umd.SimulatorDevice);
    EXPECT_EQ(allocations[0].resourceData, (std::vector<uint8_t>{0xBE, 0xBA, 0xFE, 0xCA}));
    ASSERT_EQ(allocations[0].allocationData.size(), 1u);
    EXPECT_EQ(allocations[0].allocationData[0].size(), sizeof(UMD_ALLOCATION_PRIVATE_DATA)); // 152 on the target
    // The remembered resources decide whether the next present can reuse its allocations.
    EXPECT_EQ(state.LastSource, sourceResource);
    EXPECT_EQ(state.LastDestination, destinationResource);
    EXPECT_EQ(plat::runtime::DeviceCallbackCalls("pfnPresentCb")[0].handles,
              (std::vector<uint32_t>{state.SourceAllocation, state.DestinationAllocation}));
    const uint8_t* copied = plat::runtime::LockedMemory(state.SourceAllocation);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(copied, copied + pixels.size()), pixels);

    // The same resources again: no new allocations.
    plat::runtime::ResetDeviceCallbacks();
    EXPECT_EQ(SimulatorPresent(&umd, &present), S_OK);
    // Both sides are still locked on each present; only the allocation is saved.
    EXPECT_EQ(plat::runtime::DeviceCallbackNames(),
              (std::vector<std::string>{"pfnLockCb", "pfnUnlockCb", "pfnLockCb", "pfnUnlockCb", "pfnPresentCb"}));
    // Releasing the source deallocates it and forgets the resource.
    const uint32_t sourceAllocation = state.SourceAllocation;
    EXPECT_EQ(SimulatorReleaseSource(&umd), S_OK);
    EXPECT_EQ(plat::runtime::DeviceCallbackCalls("pfnDeallocateCb")[0].handles,
              std::vector<uint32_t>{sourceAllocation});
    EXPECT_EQ(state.LastSource, nullptr);

    // A refused allocation skips that side.
    plat::runtime::ResetDeviceCallbacks();
    // Slot 0 sets the answer of pfnAllocateCb. Only the source was released, so the destination
    // keeps its allocation and is still locked and presented, and the present returns S_OK.
    plat::runtime::DeviceCallbackSettings().results[0] = E_OUTOFMEMORY;
    EXPECT_EQ(SimulatorPresent(&umd, &present), S_OK);
    EXPECT_EQ(plat::runtime::DeviceCallbackNames(),
              (std::vector<std::string>{"pfnAllocateCb", "pfnLockCb", "pfnUnlockCb", "pfnPresentCb"}));
    EXPECT_EQ(state.LastSource, nullptr);
    state.Active = 0;
    EXPECT_FALSE(SimulatorActive(&adapter));
}

} // namespace
} // namespace orx_test
