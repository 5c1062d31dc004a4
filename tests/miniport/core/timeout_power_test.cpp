// Timeout recovery, the debug snapshot and the power entry.
#include <cstring>
#include <memory>
#include <optional>

#include "miniport/core/submission.h"
#include "miniport/core/timeout_power.h"
#include "platform/dxgk/escape_records.h"
#include "start_rig.h"

namespace {

using orx_test::Doubles;
using orx_test::TestAdapter;
using plat::adapter::File;
using plat::adapter::MmioWrite;

// The engine status the hook returns while the engine counts as busy; it returns
// ENGINE_IDLE_STATUS afterwards.
constexpr uint32_t kBusy = 0x200000;

class RecoveryTest : public orx_test::StartRig {
protected:
    // A started adapter whose engine reads busy until the soft reset is released (or for ever when
    // `neverIdle`), with every register event noting whether the hardware mutex was held.
    TestAdapter& Busy(uint16_t deviceId, bool neverIdle = false) {
        // The start runs before the engine is held busy, so its own register accesses see a normal
        // engine. The start is checked with EXPECT because gtest's ASSERT macros return without a
        // value and cannot be used in a function that returns a reference.
        TestAdapter& a = AddAdapter(deviceId);
        EXPECT_EQ(Start(a), STATUS_SUCCESS);
        HoldEngineBusy(a, neverIdle);
        return a;
    }
    // From now on the adapter's engine reads busy until the soft reset is released (or for ever when
    // `neverIdle`), and every register event notes whether the hardware mutex was held. A released engine
    // stays idle, also after the register log is cleared.
    void HoldEngineBusy(TestAdapter& a, bool neverIdle = false) {
        // The hooks outlive this call, so they keep a pointer to the adapter, which stays valid
        // when adapters_ grows because the vector holds unique_ptrs. The flag is shared for the
        // same reason: the hook can be copied and still update a single state.
        TestAdapter* p = &a;
        auto released = std::make_shared<bool>(false);
        a.Regs().SetMmioReadHook([p, neverIdle, released](uint32_t offset, int, uint32_t& value) {
            if (offset != 0x31C90)
                return false;
            // The reset is asserted by one word and released by a 0, so a last word of 0 marks the
            // release. The flag latches it because clearing the log empties the list, and the
            // engine would otherwise read busy again.
            const auto words = p->board->EngineResetWords();
            *released = *released || (!words.empty() && words.back() == 0);
            value = (neverIdle || !*released) ? kBusy : ENGINE_IDLE_STATUS;
            return true;
        });
        // The value has bits 0, 1 and 4 set, so the tests can tell the paths apart: 0x12 when just
        // the master interrupt bit was cleared, 0x10 when the engine was also re-initialised. The
        // log is cleared afterwards to keep this write out of the results.
        a.Regs().Set(File::CrBank8, 0xA0, 0x13);
        a.Regs().ClearLog();
        unlocked_ = 0;
        a.Regs().SetEventHook([this, p](const plat::adapter::RegEvent& e) {
            // A mutex state other than 0 means that nobody holds it, so a write at that moment is
            // counted as unprotected. Reads are not counted.
            if (e.dir == plat::adapter::Dir::Write && KeReadStateMutex(p->Hw()->HardwareMutex) != 0)
                ++unlocked_;
        });
    }
    static std::vector<std::pair<uint32_t, uint32_t>> Writes(TestAdapter& a) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const MmioWrite& w : a.board->RegisterWrites())
            out.emplace_back(w.offset, w.value);
        return out;
    }
    // The re-initialisation leaves 0xC0 in both 0x91 and 0x92 of a sub-bank. Both have to match in
    // the same one of the four; which one it is does not matter here.
    static bool Class9Written(TestAdapter& a) {
        for (int sub = 0; sub < 4; ++sub)
            if (a.Regs().Get(plat::adapter::CrBank9(sub), 0x91) == 0xC0 &&
                a.Regs().Get(plat::adapter::CrBank9(sub), 0x92) == 0xC0)
                return true;
        return false;
    }
    // The event hook reads the mutex through the adapter's extension and counts in this fixture.
    // It is removed before the base class takes the adapters down, so that no register write then
    // reaches it.
    void TearDown() override {
        for (auto& a : adapters_)
            a->Regs().SetEventHook(nullptr);
        StartRig::TearDown();
    }
    int unlocked_ = 0;
};

TEST_F(RecoveryTest, AnIdleEngineIsLeftAlone) {
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    // Start leaves the re-arm pending. Clearing it makes the later check meaningful: a recovery
    // that touched an idle engine would set it to 1 again.
    a.Hw()->RearmPending = 0;
    a.Regs().ClearLog();
    EXPECT_EQ(DxgkDdiResetFromTimeout(a.context), STATUS_SUCCESS);
    EXPECT_TRUE(a.board->RegisterWrites().empty());
    EXPECT_TRUE(a.board->CommandWords().empty());
    EXPECT_EQ(a.Hw()->RearmPending, 0u);
    EXPECT_EQ(DxgkDdiRestartFromTimeout(a.context), STATUS_SUCCESS);
    EXPECT_TRUE(a.board->RegisterWrites().empty());
}

// The recovery first switches the interrupts off, then resets the engine, then re-initialises it,
// and finally requests a re-arm. Chip type 0x3122 skips the two middle steps but still gets the
// others.
TEST_F(RecoveryTest, ABusyEngineIsResetAndReinitialisedByFamily) {
    struct Row {
        const char* name;
        uint16_t deviceId;
        std::optional<ULONG> chipType; // overrides the chip type start-up decided
        bool reset;
        int family; // 9 and 11 re-initialise
    } rows[] = {
        {"family 9", 0x8E10, {}, true, 9},
        {"family 11", 0x8E45, {}, true, 11},
        {"chip type 0x3122", 0x8E10, 0x3122, false, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestAdapter& a = Busy(row.deviceId);
        HW_DEVICE_EXTENSION* hw = a.Hw();
        if (row.chipType)
            hw->ChipType = *row.chipType;
        hw->RearmPending = 0;
        // These codes go into the memory configuration word below. Family 9 shifts the type code
        // by 4 and family 11 by 3, so the same codes give 0x20 | 1 | 0x200 = 0x221 and 0x10 | 1 |
        // 0x200 = 0x211.
        hw->MemoryTypeCode = 2;
        hw->MemoryWidthCode = 1;
        hw->MemoryLayoutFlag = 1;
        const ULONG* w = a.View(0)->EngineInitWords;
        EXPECT_EQ(DxgkDdiResetFromTimeout(a.context), STATUS_SUCCESS);

        std::vector<std::pair<uint32_t, uint32_t>> writes = {{0x8508, 0}, {0x8504, 0xFF}};
        if (row.reset) {
            writes.push_back({0x8524, 0x0100FF30});
            writes.push_back({0x8524, 0});
        }
        EXPECT_EQ(Writes(a), writes);
        std::vector<uint32_t> words;
        if (row.reset) {
            const uint32_t config = (row.family == 9 ? 2u << 4 : 2u << 3) | 1u | 0x200u;
            // The first command is followed by the first four EngineInitWords, which start-up
            // stored in the view, so the recovery repeats them without working them out again.
            // Family 11 adds two more register writes behind the configuration word.
            words = {0x900C2050, w[0], w[1], w[2], w[3], 0x90001FF8, config};
            if (row.family == 11)
                words.insert(words.end(), {0x900020D8, 0x60000000, 0x900028FC, 0x60000000});
        }
        EXPECT_EQ(a.board->CommandWords(), words);
        EXPECT_EQ(a.Regs().Get(File::CrBank8, 0xA0), row.reset ? 0x10 : 0x12)
            << "the master interrupt bit cleared, then the engine bits set";
        if (row.reset) {
            EXPECT_EQ(a.Regs().Get(File::CrBank8, 0x9D) & 0x04, 0x04);
            EXPECT_TRUE(Class9Written(a));
        }
        EXPECT_EQ(hw->RearmPending, 1u);
        EXPECT_EQ(unlocked_, 0) << "every register write under the hardware mutex";
        EXPECT_EQ(KeReadStateMutex(hw->HardwareMutex), 1) << "and the mutex free afterwards";
        // The hooks come off before the board is dropped, for the same reason as in TearDown. Each
        // row then starts a new board, with no register state left from the row before.
        a.Regs().SetEventHook(nullptr);
        a.Regs().SetMmioReadHook(nullptr);
        DropAdapters();
    }
}

TEST_F(RecoveryTest, OtherFamiliesResetWithoutReinitialisation) {
    // Family 10 has no BIOS back-end to start with; its view is given the family after a family-9 start.
    TestAdapter& a = Busy(0x8E10);
    // The family is changed after the start and read again by the recovery. Family 10 gets the
    // same reset writes as family 9 but no command words, and register 0xA0 stays at 0x12 because
    // the re-initialisation does not run.
    a.View(0)->ChipFamily = 10;
    EXPECT_EQ(DxgkDdiResetFromTimeout(a.context), STATUS_SUCCESS);
    EXPECT_EQ(Writes(a), (std::vector<std::pair<uint32_t, uint32_t>>{
                             {0x8508, 0}, {0x8504, 0xFF}, {0x8524, 0x0100FF30}, {0x8524, 0}}));
    EXPECT_TRUE(a.board->CommandWords().empty());
    EXPECT_EQ(a.Regs().Get(File::CrBank8, 0xA0), 0x12);
    EXPECT_EQ(a.Hw()->RearmPending, 1u);
}

// A reset that does not bring the engine back must not hang the recovery or make it fail. It waits
// for its limit, reports the busy engine in the debug output, and carries on with the
// re-initialisation and the re-arm request.
TEST_F(RecoveryTest, AnEngineThatNeverIdlesReturnsWithinTheBound) {
    TestAdapter& a = Busy(0x8E10, true);
    plat::ClearDebugOutput();
    const int64_t before = plat::Now();
    EXPECT_EQ(DxgkDdiResetFromTimeout(a.context), STATUS_SUCCESS);
    const int64_t spent = plat::Now() - before;
    EXPECT_GE(spent, STOP_ENGINE_IDLE_TIMEOUT);
    EXPECT_LT(spent, 4 * STOP_ENGINE_IDLE_TIMEOUT) << "the recovery's own wait and the submission path's";
    EXPECT_EQ(a.Hw()->RearmPending, 1u);
    EXPECT_FALSE(a.board->CommandWords().empty()) << "the re-initialisation still runs";
    bool reported = false;
    for (const std::string& line : plat::DebugLines())
        reported = reported || line.find("engine still busy") != std::string::npos;
    EXPECT_TRUE(reported);
}

// A wait on the submission path that gave up on the engine reaches the timeout recovery: it resets the engine
// even when the engine reads idle again by then.
TEST_F(RecoveryTest, ATimeoutOnTheSubmissionPathReachesTheRecovery) {
    TestAdapter& a = Busy(0x8E10);
    a.Hw()->RearmPending = 0;
    DXGKARG_QUERYCURRENTFENCE query{};
    // The query waits for the busy engine, gives up and records the timeout in the extension. That
    // record is what makes the recovery act further down, where the status register already reads
    // idle.
    EXPECT_EQ(DxgkDdiQueryCurrentFence(a.context, &query), static_cast<NTSTATUS>(0xC00000B5));
    a.Regs().SetMmioReadHook(nullptr); // the engine reads idle from here on
    a.Regs().ClearLog();
    EXPECT_EQ(DxgkDdiResetFromTimeout(a.context), STATUS_SUCCESS);
    EXPECT_EQ(Writes(a), (std::vector<std::pair<uint32_t, uint32_t>>{
                             {0x8508, 0}, {0x8504, 0xFF}, {0x8524, 0x0100FF30}, {0x8524, 0}}));
    EXPECT_EQ(a.Hw()->RearmPending, 1u);
    // Recorded once: a second recovery finds an idle engine and leaves it alone.
    a.Regs().ClearLog();
    // Cleared by hand so that a second reset would show as a 1. The first recovery used up the
    // recorded timeout, so this one goes by the engine status alone.
    a.Hw()->RearmPending = 0;
    EXPECT_EQ(DxgkDdiResetFromTimeout(a.context), STATUS_SUCCESS);
    EXPECT_TRUE(a.board->RegisterWrites().empty());
    EXPECT_EQ(a.Hw()->RearmPending, 0u);
}

// A submission with no dwords: only its fence goes to the engine.
NTSTATUS SubmitEmpty(TestAdapter& a, ULONG fence) {
    // Both submission offsets stay 0, so the buffer has no length. The call still passes through
    // the submit entry, which carries out a pending re-arm before the fence is sent.
    DXGKARG_SUBMITCOMMAND args{};
    args.DmaBufferSegmentId = a.View(0)->LocalSegmentId;
    args.SubmissionFenceId = fence;
    return DxgkDdiSubmitCommand(a.context, &args);
}

// A re-arm shows as two writes: the fence page's address to 0x8520 and the view's interrupt mask
// to 0x8508. The whole log is searched, so a caller clears it first, or the writes of an earlier
// re-arm would count.
bool Rearmed(TestAdapter& a) {
    bool fencePage = false, enabled = false;
    for (const MmioWrite& w : a.board->RegisterWrites()) {
        fencePage = fencePage || (w.offset == 0x8520 && w.value == a.View(0)->FencePagePhysical.u.LowPart);
        enabled = enabled || (w.offset == 0x8508 && w.value == a.View(0)->InterruptMask);
    }
    return fencePage && enabled;
}

TEST_F(RecoveryTest, TheNextSubmissionAfterARecoveryRearms) {
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    ASSERT_EQ(SubmitEmpty(a, 1), STATUS_SUCCESS); // consumes the start's re-arm while the engine is idle
    ASSERT_EQ(a.Hw()->RearmPending, 0u);
    // The engine is held busy only after the first submission, whose re-arm needs an idle engine.
    // The recovery then releases it, and because the release is latched the engine still reads
    // idle after the log is cleared, so the second re-arm can run.
    HoldEngineBusy(a);
    EXPECT_EQ(DxgkDdiResetFromTimeout(a.context), STATUS_SUCCESS);
    EXPECT_EQ(a.Hw()->RearmPending, 1u);
    a.Regs().ClearLog();
    a.Regs().SetEventHook(nullptr);
    ASSERT_EQ(SubmitEmpty(a, 2), STATUS_SUCCESS);
    EXPECT_TRUE(Rearmed(a));
    EXPECT_EQ(a.Hw()->RearmPending, 0u);
}

// ---------------------------------------------------------------- power
class PowerTest : public RecoveryTest {};

// The engine is stopped when three things hold: the target is the adapter itself, the state is D3,
// and the action is not sleep. The state handed on is worked out separately and also applies to
// children. D0 is handed on as 1 whatever the action; otherwise hibernate gives 5 and the shutdown
// actions give 6. The rest keep the device state's own number, 4 for D3.
TEST_F(PowerTest, TheAdapterGoingToD3StopsTheEngineAndTheStateIsMapped) {
    struct Row {
        const char* name;
        ULONG uid;
        DEVICE_POWER_STATE state;
        POWER_ACTION action;
        bool stopped;
        ULONG handedOn;
    } rows[] = {
        {"D3, no action", DISPLAY_ADAPTER_HW_ID, PowerDeviceD3, PowerActionNone, true, 4},
        {"D3, sleep", DISPLAY_ADAPTER_HW_ID, PowerDeviceD3, PowerActionSleep, false, 4},
        {"D3, hibernate", DISPLAY_ADAPTER_HW_ID, PowerDeviceD3, PowerActionHibernate, true, 5},
        {"D3, shutdown", DISPLAY_ADAPTER_HW_ID, PowerDeviceD3, PowerActionShutdown, true, 6},
        {"D3, reset", DISPLAY_ADAPTER_HW_ID, PowerDeviceD3, PowerActionShutdownReset, true, 6},
        {"D3, off", DISPLAY_ADAPTER_HW_ID, PowerDeviceD3, PowerActionShutdownOff, true, 6},
        {"D3, warm eject", DISPLAY_ADAPTER_HW_ID, PowerDeviceD3, PowerActionWarmEject, true, 4},
        {"D1, hibernate", DISPLAY_ADAPTER_HW_ID, PowerDeviceD1, PowerActionHibernate, false, 5},
        {"D2, shutdown", DISPLAY_ADAPTER_HW_ID, PowerDeviceD2, PowerActionShutdown, false, 6},
        {"D0, hibernate", DISPLAY_ADAPTER_HW_ID, PowerDeviceD0, PowerActionHibernate, false, 1},
        {"D0, shutdown", DISPLAY_ADAPTER_HW_ID, PowerDeviceD0, PowerActionShutdown, false, 1},
        {"a child to D3, shutdown", 0x547A0001, PowerDeviceD3, PowerActionShutdown, false, 6},
        {"a child to D3, no action", 0x547A0001, PowerDeviceD3, PowerActionNone, false, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestAdapter& a = Busy(0x8E10);
        // The list of calls is shared between the rows, so it is emptied to let the check below
        // expect exactly one call.
        Doubles().powerCalls.clear();
        EXPECT_EQ(DxgkDdiSetPowerState(a.context, row.uid, row.state, row.action), STATUS_SUCCESS);
        EXPECT_EQ(!a.board->EngineResetWords().empty(), row.stopped);
        if (row.stopped) {
            // The first write turns the interrupts off, before the reset begins. Register 0xA0
            // ends at 0x10, as it does after a timeout recovery of this family.
            EXPECT_EQ(Writes(a).front(), (std::pair<uint32_t, uint32_t>{0x8508, 0}));
            EXPECT_EQ(a.Regs().Get(File::CrBank8, 0xA0), 0x10);
            EXPECT_EQ(a.Hw()->RearmPending, 1u) << "as start left it";
        } else {
            EXPECT_TRUE(Writes(a).empty());
        }
        ASSERT_EQ(Doubles().powerCalls.size(), 1u);
        const orx_test::PowerCall& call = Doubles().powerCalls[0];
        EXPECT_EQ(call.view, a.View(0));
        EXPECT_EQ(call.deviceUid, row.uid);
        EXPECT_EQ(call.length, 12u);
        EXPECT_EQ(call.dpmsVersion, 0u);
        EXPECT_EQ(call.powerState, row.handedOn);
        // The state is read at the moment of the call: 1 means that the stop path has already
        // released the mutex.
        EXPECT_EQ(call.mutexState, 1) << "the power change takes the mutex itself";
        EXPECT_EQ(unlocked_, 0);
        a.Regs().SetEventHook(nullptr);
        a.Regs().SetMmioReadHook(nullptr);
        DropAdapters();
    }
}

// The power change answers with a Win32 error, which the entry has to turn into an NTSTATUS. Codes
// outside the table become 0xC0000001, shown here by 5 and 0xFFFFFFFF. Each row checks the
// translation twice, directly and through the power entry. A null context is refused with an
// invalid-parameter status.
TEST_F(PowerTest, Win32ResultsAreTranslated) {
    struct Row {
        ULONG win32;
        NTSTATUS status;
    } rows[] = {
        {0, STATUS_SUCCESS},
        {1, static_cast<NTSTATUS>(0xC0000002)},
        {8, static_cast<NTSTATUS>(0xC000009A)},
        {55, static_cast<NTSTATUS>(0xC00000C0)},
        {87, static_cast<NTSTATUS>(0xC000000D)},
        {122, static_cast<NTSTATUS>(0xC0000023)},
        {234, static_cast<NTSTATUS>(0x80000005)},
        {997, static_cast<NTSTATUS>(0x103)},
        {5, static_cast<NTSTATUS>(0xC0000001)},
        {0xFFFFFFFF, static_cast<NTSTATUS>(0xC0000001)},
    };
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.win32);
        EXPECT_EQ(Win32ErrorToNtStatus(row.win32), row.status);
        Doubles().powerResult = row.win32;
        EXPECT_EQ(DxgkDdiSetPowerState(a.context, DISPLAY_ADAPTER_HW_ID, PowerDeviceD0, PowerActionNone), row.status);
    }
    EXPECT_EQ(DxgkDdiSetPowerState(nullptr, DISPLAY_ADAPTER_HW_ID, PowerDeviceD0, PowerActionNone),
              STATUS_INVALID_PARAMETER);
}

// The way down and back: D3 stops the engine and marks the extension powered down, D0 requests the
// power re-arm, and the next submission restores the fence words and programs the adapter again.
TEST_F(PowerTest, BackFromD3TheNextSubmissionRestoresTheFenceWords) {
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    ASSERT_EQ(SubmitEmpty(a, 1), STATUS_SUCCESS); // while the engine is idle
    HoldEngineBusy(a);
    a.Regs().SetEventHook(nullptr);
    // What the display services' power change does to the extension's flags.
    Doubles().powerHook = [](VIEW_EXTENSION* view, ULONG, ULONG state) {
        HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
        if (state >= 4)
            hw->PoweredDown = 1;
        else if (state == 1 && hw->PoweredDown)
            hw->PowerRearmPending = 1;
    };
    ASSERT_EQ(DxgkDdiSetPowerState(a.context, DISPLAY_ADAPTER_HW_ID, PowerDeviceD3, PowerActionHibernate),
              STATUS_SUCCESS);
    EXPECT_FALSE(a.board->EngineResetWords().empty()) << "the engine was stopped";
    ASSERT_EQ(DxgkDdiSetPowerState(a.context, DISPLAY_ADAPTER_HW_ID, PowerDeviceD0, PowerActionNone), STATUS_SUCCESS);
    ASSERT_EQ(a.Hw()->PowerRearmPending, 1u);
    // A value found nowhere else in the test, so that its appearance in the page can come only
    // from the extension. The 16 bytes cleared below are slot 1, whose fence word lies at byte 16
    // + 12 = 28.
    a.Hw()->LastPreemptionFenceSubmitted = 0x4242;
    auto* page = static_cast<uint8_t*>(a.View(0)->FencePageVirtual);
    std::memset(page + 16, 0, 16); // the page lost its contents while powered down
    a.Regs().ClearLog();
    ASSERT_EQ(SubmitEmpty(a, 3), STATUS_SUCCESS);
    uint32_t preemption;
    std::memcpy(&preemption, page + 16 + 12, 4);
    EXPECT_EQ(preemption, 0x4242u) << "the preemption word restored";
    EXPECT_EQ(a.Hw()->PowerRearmPending, 0u);
    EXPECT_TRUE(Rearmed(a));
}

// ---------------------------------------------------------------- debug information
TEST_F(RecoveryTest, DebugInformationGoesToTheSnapshot) {
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    uint8_t buffer[2000] = {};
    DXGKARG_COLLECTDBGINFO args{0x117, buffer, sizeof buffer};
    EXPECT_EQ(DxgkDdiCollectDbgInfo(a.context, &args), STATUS_SUCCESS);
    ASSERT_EQ(Doubles().snapshotCalls.size(), 1u);
    EXPECT_EQ(Doubles().snapshotCalls[0].view, a.View(0));
    EXPECT_EQ(Doubles().snapshotCalls[0].reason, 0x117u);
    EXPECT_EQ(Doubles().snapshotCalls[0].buffer, buffer);
    EXPECT_EQ(Doubles().snapshotCalls[0].size, sizeof buffer);
    EXPECT_EQ(DxgkDdiCollectDbgInfo(a.context, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Doubles().snapshotCalls.size(), 1u);
}

} // namespace
