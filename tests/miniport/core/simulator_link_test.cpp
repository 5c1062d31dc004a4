// The simulator link on virtual time: the three named events, waits of one second (an hour for event 0) with a
// double of the simulator signalling through the wait hook, and views of physical memory for the simulator.
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "miniport/core/kernel_services.h"
#include "platform/kernel/control.h"
#include "support/kernel_fixture.h"

namespace orx_test {
namespace {

// Time is counted in units of 100 ns, as in kernel timeouts, so ten million units make one second.
constexpr int64_t kSecond = 10000000;
constexpr plat::ProcessId kSimulator = 0x5150;
constexpr uint64_t kFramePhysical = 0xE0000000;
constexpr uint64_t kAperturePhysical = 0xC0000000;
const std::u16string kToDriver = u"\\BaseNamedObjects\\Tz_CMODEL2Driver";
const std::u16string kToSimulator = u"\\BaseNamedObjects\\Tz_Driver2CMODEL";
const std::u16string kStop = u"\\BaseNamedObjects\\Tz_CMODEL_STOP";

// Builds one view in simulator mode by hand, without starting a device, and backs its frame buffer
// and aperture with ordinary vectors. The simulator is the current process during a test, so the
// views are mapped for it.
class SimulatorLinkTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        adapter_ = std::make_unique<ADAPTER_CONTEXT>();
        std::memset(adapter_.get(), 0, sizeof(ADAPTER_CONTEXT));
        hw_ = std::make_unique<HW_DEVICE_EXTENSION>();
        std::memset(hw_.get(), 0, sizeof(HW_DEVICE_EXTENSION));
        view_ = &adapter_->View[0];
        view_->HwDeviceExtension = hw_.get();
        // MapShareMemory grants views in this mode; the last row of the refused table shows a
        // valid range turned down with mode 0.
        hw_->SimulatorMode = 5;
        hw_->FrameBufferPhysical.QuadPart = kFramePhysical;
        hw_->VideoMemorySize = 0x100000;
        // One megabyte is 0x100000 bytes, the size of aperture_ below. The two must stay equal, as
        // must VideoMemorySize and frame_, or the range checks would no longer match the memory
        // that is registered.
        hw_->ApertureSizeMb = 1;
        view_->DeviceInfo.AgpApertureBase.QuadPart = kAperturePhysical;
        frame_.assign(0x100000, 0);
        aperture_.assign(0x100000, 0);
        // Ties the physical addresses to the vectors, so a mapped view can be checked as a plain
        // pointer into frame_ or aperture_.
        plat::RegisterPhysicalRange(kFramePhysical, frame_.data(), frame_.size());
        plat::RegisterPhysicalRange(kAperturePhysical, aperture_.data(), aperture_.size());
        plat::CreateProcess(kSimulator);
        plat::SetCurrentProcess(kSimulator);
    }
    // Closes the events while the view still exists, then removes the wait hook, whose lambda may
    // hold references to locals of a finished test. The simulator process is destroyed only after
    // the system process is current again.
    void TearDown() override {
        CModelCloseSections(view_);
        plat::SetWaitHook(nullptr);
        plat::SetCurrentProcess(plat::kSystemProcess);
        plat::DestroyProcess(kSimulator);
        plat::UnregisterPhysicalRange(kFramePhysical);
        plat::UnregisterPhysicalRange(kAperturePhysical);
        KernelTest::TearDown();
    }
    // Returns the virtual time the wait took and passes its answer back through result. TRUE means
    // a timeout or an event that does not exist; FALSE means the event was signalled or the number
    // is invalid.
    int64_t Waited(ULONG event, BOOLEAN* result) {
        const int64_t start = plat::Now();
        *result = CModelWaitEvent(view_, event);
        return plat::Now() - start;
    }

    std::unique_ptr<ADAPTER_CONTEXT> adapter_;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw_;
    // Points into adapter_ and owns nothing.
    VIEW_EXTENSION* view_ = nullptr;
    std::vector<uint8_t> frame_, aperture_;
};

TEST_F(SimulatorLinkTest, TheEventsAreCreatedByNameAndClosed) {
    plat::ClearDebugOutput();
    EXPECT_TRUE(CModelCreateEvents(view_));
    for (const auto& name : {kToDriver, kToSimulator, kStop})
        EXPECT_NE(plat::NamedEvent(name), nullptr);
    EXPECT_EQ(plat::NamedEventHandles(), 3u);
    EXPECT_NE(plat::DebugOutput().find("Tz_CMODEL2Driver Event Created\n"), std::string::npos);
    EXPECT_NE(plat::DebugOutput().find("Tz_CMODEL_STOP Event Created\n"), std::string::npos);
    // A second open keeps the events it holds.
    EXPECT_TRUE(CModelCreateEvents(view_));
    EXPECT_EQ(plat::NamedEventHandles(), 3u);
    CModelCloseSections(view_);
    EXPECT_EQ(plat::NamedEventHandles(), 0u);
    // With the last handle closed the name is gone too, so the lookup finds nothing.
    EXPECT_EQ(plat::NamedEvent(kToDriver), nullptr);
}

TEST_F(SimulatorLinkTest, Event1TimesOutAfterOneSecond) {
    CModelCreateEvents(view_);
    plat::ClearDebugOutput();
    // Starts as the opposite of the expected answer, so the check can't pass on a leftover value.
    BOOLEAN result = FALSE;
    EXPECT_EQ(Waited(1, &result), kSecond);
    EXPECT_TRUE(result);
    EXPECT_NE(plat::DebugOutput().find("CModelWaitEvent: Timeout\n"), std::string::npos);
    EXPECT_EQ(Waited(2, &result), kSecond);
    EXPECT_TRUE(result);
}

// The simulator signals event 0 fifty minutes into the wait: the wait ends then, with FALSE, and the event is
// reset.
TEST_F(SimulatorLinkTest, Event0SignalledAfterFiftyMinutesAnswersFalse) {
    CModelCreateEvents(view_);
    const int64_t start = plat::Now();
    constexpr int64_t kFiftyMinutes = 50 * 60 * kSecond;
    // Looked up once, ahead of the wait, so that the hook can compare the waited object by
    // address.
    KEVENT* toDriver = plat::NamedEvent(kToDriver);
    // Runs while CModelWaitEvent is waiting and plays the simulator. It tests the object first, so
    // a wait on something else is left alone, and signals once 50 * 60 * 10,000,000 =
    // 30,000,000,000 units have passed, a count that needs 64 bits.
    plat::SetWaitHook([&](PVOID object) {
        if (object == toDriver && plat::Now() - start >= kFiftyMinutes)
            KeSetEvent(toDriver, 0, FALSE);
    });
    BOOLEAN result = TRUE;
    const int64_t waited = Waited(0, &result);
    EXPECT_FALSE(result);
    EXPECT_GE(waited, kFiftyMinutes);
    // The hook looks at the clock at intervals, so the wait may end a little late; less than one
    // second is accepted.
    EXPECT_LT(waited, kFiftyMinutes + kSecond);
    EXPECT_EQ(toDriver->Header.SignalState, 0);
}

TEST_F(SimulatorLinkTest, Event0UnsignalledWaitsAnHour) {
    CModelCreateEvents(view_);
    BOOLEAN result = FALSE;
    EXPECT_EQ(Waited(0, &result), 3600 * kSecond);
    EXPECT_TRUE(result);
}

TEST_F(SimulatorLinkTest, SignalsReachTheSimulatorsEvents) {
    CModelCreateEvents(view_);
    CModelSignalEvent(view_, 1);
    // Number 1 is the event towards the simulator and number 2 the stop event. The stop event is
    // checked here, before it is signalled below, to show that number 1 touches just its own
    // event.
    EXPECT_EQ(plat::NamedEvent(kToSimulator)->Header.SignalState, 1);
    EXPECT_EQ(plat::NamedEvent(kStop)->Header.SignalState, 0);
    CModelSignalEvent(view_, 3); // no such event: nothing
    // A signalled event ends its wait at once.
    CModelSignalEvent(view_, 2);
    BOOLEAN result = TRUE;
    EXPECT_EQ(Waited(2, &result), 0);
    EXPECT_FALSE(result);
}

TEST_F(SimulatorLinkTest, InvalidEventNumbersAndMissingEvents) {
    BOOLEAN result = TRUE;
    // Any number above 2 answers FALSE without waiting, with or without events.
    EXPECT_EQ(Waited(3, &result), 0);
    EXPECT_FALSE(result);
    CModelCreateEvents(view_);
    // The largest ULONG would be -1 in a signed comparison, so this case keeps the range check
    // unsigned.
    EXPECT_EQ(Waited(0xFFFFFFFF, &result), 0);
    EXPECT_FALSE(result);
    CModelCloseSections(view_);
    // An event that could not be created: its wait answers TRUE at once, its signal does nothing.
    plat::NamedEventCreateFailNth(2);
    plat::ClearDebugOutput();
    // The second creation is the one towards the simulator. Its failure is reported only in the
    // debug output: the call still answers TRUE and the other two events are created, hence the
    // two handles at the end.
    EXPECT_TRUE(CModelCreateEvents(view_));
    EXPECT_NE(plat::DebugOutput().find("Tz_Driver2CMODEL Event Failed\n"), std::string::npos);
    EXPECT_EQ(plat::NamedEvent(kToSimulator), nullptr);
    CModelSignalEvent(view_, 1);
    EXPECT_EQ(Waited(1, &result), 0);
    EXPECT_TRUE(result);
    EXPECT_EQ(plat::NamedEventHandles(), 2u);
}

TEST_F(SimulatorLinkTest, ViewsOfTheFrameBufferAndApertureOnly) {
    for (size_t i = 0; i < frame_.size(); ++i)
        frame_[i] = uint8_t(i * 3);
    PHYSICAL_ADDRESS at;
    at.QuadPart = kFramePhysical + 0x1000;
    ULONG size = 0x2000;
    PVOID user = nullptr;
    ASSERT_EQ(MapShareMemory(view_, at, &size, &user), STATUS_SUCCESS);
    // The view starts at the requested offset: 0x1000 above the frame buffer's base is 0x1000 into
    // frame_.
    EXPECT_EQ(user, frame_.data() + 0x1000);
    EXPECT_EQ(size, 0x2000u);
    EXPECT_TRUE(plat::IsUserRange(kSimulator, user, 0x2000, true));
    EXPECT_EQ(plat::OpenSections(), 0u); // the section handle is closed again
    EXPECT_EQ(CModelUnmapSection(view_, user), STATUS_SUCCESS);
    EXPECT_FALSE(plat::IsUserRange(kSimulator, user, 0x2000, true));
    // The first unmap ended the view, so the same address is no longer known.
    EXPECT_EQ(CModelUnmapSection(view_, user), STATUS_NOT_MAPPED_VIEW);

    at.QuadPart = kAperturePhysical;
    // Exactly the whole aperture: a range that ends at the limit is still allowed.
    size = 0x100000;
    ASSERT_EQ(MapShareMemory(view_, at, &size, &user), STATUS_SUCCESS);
    EXPECT_EQ(user, aperture_.data());
    EXPECT_EQ(CModelUnmapSection(view_, user), STATUS_SUCCESS);

    struct Row {
        const char* name;
        uint64_t physical;
        ULONG size;
        ULONG mode;
    };
    // Each range breaks one bound. The first starts inside but ends at 0xFF000 + 0x2000 =
    // 0x101000, past 0x100000; the second ends exactly where the frame buffer begins; the aperture
    // row ends at 0x180000. The last is a good range that only the mode rules out.
    const Row refused[] = {
        {"past the frame buffer", kFramePhysical + 0xFF000, 0x2000, 5},
        {"below the frame buffer", kFramePhysical - 0x1000, 0x1000, 5},
        {"other memory", 0x1000, 0x1000, 5},
        {"past the aperture", kAperturePhysical + 0x80000, 0x100000, 5},
        {"not in simulator mode", kFramePhysical, 0x1000, 0},
    };
    for (const Row& r : refused) {
        SCOPED_TRACE(r.name);
        // Set from the row each time, because the last row switches the mode off.
        hw_->SimulatorMode = r.mode;
        at.QuadPart = LONGLONG(r.physical);
        size = r.size;
        // A non-null marker, so the null check below proves that a refusal clears the pointer.
        user = reinterpret_cast<PVOID>(1);
        EXPECT_EQ(MapShareMemory(view_, at, &size, &user), STATUS_ACCESS_DENIED);
        EXPECT_EQ(user, nullptr);
    }
}

TEST_F(SimulatorLinkTest, AFailedSectionOpenIsReturned) {
    // Makes the next section open fail, which is the one inside the first MapShareMemory call.
    plat::SectionOpenFailNth(1);
    PHYSICAL_ADDRESS at;
    at.QuadPart = kFramePhysical;
    ULONG size = 0x1000;
    PVOID user = nullptr;
    EXPECT_EQ(MapShareMemory(view_, at, &size, &user), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(plat::OpenSections(), 0u);
    // A failed view closes the section too.
    plat::ClearDebugOutput();
    at.QuadPart = kFramePhysical + 0x200000; // registered nowhere, but inside a larger frame buffer
    // The range now ends at 0x201000, below 0x400000, so it passes the bounds check. The failure
    // then comes from mapping the view, after the section was opened, which is the path that has
    // to close it.
    hw_->VideoMemorySize = 0x400000;
    EXPECT_EQ(MapShareMemory(view_, at, &size, &user), STATUS_CONFLICTING_ADDRESSES);
    EXPECT_NE(plat::DebugOutput().find("MapShareMemory: ZwMapViewOfSection failed.\n"), std::string::npos);
    EXPECT_EQ(plat::OpenSections(), 0u);
}

} // namespace
} // namespace orx_test
