// DxgkDdiStartDevice end to end over the board model: outcomes, clean failures, views and partners, and the
// stop and reset of a started adapter.
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "start_rig.h"

namespace {

using orx_test::Doubles;
using orx_test::TestAdapter;
using plat::adapter::BoardSpec;
using plat::adapter::File;
using plat::adapter::MmioWrite;
using plat::adapter::StandardBoard;
using plat::dxgk::Callback;

// All ones is -1 as a signed NTSTATUS, so NT_SUCCESS is false for it. Rows of the failing table
// that expect another code come from the fence page allocation and the child enumeration.
constexpr NTSTATUS kStartFailed = static_cast<NTSTATUS>(0xFFFFFFFF);

// The offset counts bytes, not words, and memcpy lets it be read without an aligned pointer.
// Callers must know the page exists: the first test asserts FencePageVirtual before it comes here.
ULONG FenceWord(VIEW_EXTENSION* view, size_t offset) {
    ULONG v;
    std::memcpy(&v, static_cast<uint8_t*>(view->FencePageVirtual) + offset, sizeof v);
    return v;
}

// Adds nothing to the rig. It gives the plain tests a suite of their own beside the parameterised
// one, which needs a second base class.
class StartDeviceTest : public orx_test::StartRig {};

TEST_F(StartDeviceTest, APostedPrimaryStartsWithTwoSourcesAndItsFencePageMarked) {
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    EXPECT_EQ(a.sources, 2u);
    EXPECT_EQ(a.children, 2u);
    VIEW_EXTENSION* v0 = a.View(0);
    ASSERT_NE(v0->FencePageVirtual, nullptr);
    // The marker sits at byte 12 and again 16 bytes later, at 28, while the words at 0 and 16 must
    // still be zero. A start that filled the page with the marker, or skipped clearing it, would
    // fail here.
    EXPECT_EQ(FenceWord(v0, 12), 0xDEADBEEFu);
    EXPECT_EQ(FenceWord(v0, 28), 0xDEADBEEFu);
    EXPECT_EQ(FenceWord(v0, 0), 0u);
    EXPECT_EQ(FenceWord(v0, 16), 0u);
    EXPECT_EQ(v0->FencePagePhysical.QuadPart, MmGetPhysicalAddress(v0->FencePageVirtual).QuadPart);
    EXPECT_EQ(a.View(1)->FencePageVirtual, v0->FencePageVirtual) << "view 1 holds a copy";
    HW_DEVICE_EXTENSION* hw = a.Hw();
    EXPECT_EQ(hw->RearmPending, 1u);
    EXPECT_EQ(hw->SourceCount, 2u);
    EXPECT_EQ(hw->AdapterEnabledAtStart, 1);
    EXPECT_EQ(Doubles().postCalls, 0) << "a posted adapter is not posted again";
    EXPECT_EQ(Doubles().romImage, a.callbacks->Rom) << "the BIOS sees the legacy ROM copy";
    EXPECT_EQ(hw->AdapterInfo.BusNumber, 1u);
    EXPECT_EQ(hw->RegistersInMmio, 1u);
    // Three mappings may outlive the start. The failing table can break a start at its fifth
    // mapping call, so at least two others are made on the way and must be undone before success
    // is returned.
    EXPECT_EQ(plat::IoSpaceLiveMappings(), 3u) << "register window, local segment, pointer area";
}

TEST_F(StartDeviceTest, ASecondaryIsEnabledReadFromRomSpaceAndPosted) {
    TestAdapter& a = AddAdapter(0x8E10, /*posted*/ false);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    uint16_t command;
    std::memcpy(&command, a.board->ConfigSpace() + 4, 2);
    // Offset 4 of PCI configuration space is the command register. Bit 1 (2) turns on memory
    // decoding and bit 2 (4) bus mastering, which gives 6; bit 0, I/O decoding, must stay off.
    EXPECT_EQ(command, 0x0006) << "memory space and bus master on";
    size_t headerWrites = 0;
    // The log also holds calls of other kinds and sizes. Matching a write with 0 and 64 in these
    // two arguments picks out the header, so further configuration writes would not disturb the
    // count.
    for (auto& r : a.callbacks->Log())
        if (r.callback == Callback::WriteDeviceSpace && r.args[1] == 0 && r.args[2] == 64)
            ++headerWrites;
    EXPECT_EQ(headerWrites, 1u) << "the 64-byte header is written back once";
    size_t romReads = 0;
    for (auto& r : a.callbacks->Log())
        if (r.callback == Callback::ReadDeviceSpace && r.args[0] == DXGK_WHICHSPACE_ROM)
            ++romReads;
    // One read is allowed, so an image fetched from ROM space in several pieces would fail here
    // even if the bytes were right.
    EXPECT_EQ(romReads, 1u);
    EXPECT_EQ(Doubles().romImage, a.callbacks->Rom);
    EXPECT_EQ(Doubles().romLength, 0x10000u);
    EXPECT_EQ(Doubles().postCalls, 1);
    // The adapter is running by now, and its command register reads 6 above, yet these three
    // fields hold zero. They record the state found before the start enabled anything, so they
    // must be captured first and not refreshed later.
    EXPECT_EQ(a.Hw()->AdapterEnabledAtStart, 0);
    EXPECT_EQ(a.Hw()->AdapterInfo.Enabled, 0);
    EXPECT_EQ(a.Hw()->AdapterInfo.Command, 0) << "the command word as found";
}

// Failing starts. Each runs after a healthy first adapter, so that the failure must also leave the
// driver-wide list and the first adapter's partner pointers as they were.
struct FailingStart {
    // Becomes the last part of the generated test name, so it must be unique among the rows and
    // hold no spaces or punctuation.
    const char* name;
    // A function rather than a finished spec, so that the board is built inside the test body,
    // fresh for its row.
    std::function<BoardSpec()> board;
    // Runs once the adapter has been added and before it is started. A fault armed here therefore
    // counts calls from that point and cannot hit the healthy first adapter.
    std::function<void(TestAdapter&)> arrange;
    NTSTATUS status;
    const char* reached;    // a neighbour call the start made before it failed (or null)
    const char* notReached; // one it did not make
};

class FailingStartTest : public orx_test::StartRig, public ::testing::WithParamInterface<FailingStart> {};

TEST_P(FailingStartTest, FailsWithItsStatusAndLeavesNothingBehind) {
    const FailingStart& row = GetParam();
    // The healthy adapter is the one moved out of the way: bus 3 and its own register and frame
    // buffer bases leave the standard places free for the board of the row.
    BoardSpec firstSpec = StandardBoard(0x8E10, false);
    firstSpec.Bus = 3;
    firstSpec.RegisterBase = 0xEC000000;
    firstSpec.FrameBufferBase = 0xB0000000;
    TestAdapter& first = AddAdapter(firstSpec);
    ASSERT_EQ(Start(first), STATUS_SUCCESS);
    TestAdapter& a = AddAdapter(row.board());
    row.arrange(a);
    // The first adapter's start has filled these records already. Clearing them makes the later
    // counts speak for the failing start alone.
    Doubles().calls.clear();
    Doubles().destroyCalls = 0;
    // Taken after AddAdapter, so whatever adding the adapter allocated is part of the baseline.
    // The failed start must give back its own blocks and leave those alone.
    const size_t pool = plat::PoolLiveBlocks(), contiguous = plat::ContiguousLiveBlocks(),
                 mappings = plat::IoSpaceLiveMappings();

    EXPECT_EQ(Start(a), row.status);
    // View 1 is checked too because a start may already have cloned it from view 0 when it fails;
    // a pointer left there would name a freed extension.
    EXPECT_EQ(a.View(0)->HwDeviceExtension, nullptr);
    EXPECT_EQ(a.View(1)->HwDeviceExtension, nullptr);
    EXPECT_EQ(a.View(0)->FencePageVirtual, nullptr);
    EXPECT_EQ(a.View(0)->CbiosContext, nullptr);
    EXPECT_EQ(plat::PoolLiveBlocks(), pool);
    EXPECT_EQ(plat::ContiguousLiveBlocks(), contiguous);
    EXPECT_EQ(plat::IoSpaceLiveMappings(), mappings);
    // The healthy adapter must be the whole list again: it is the head and nothing follows it. Its
    // partner pointers must be null as well, since a link made to the second adapter would now
    // dangle.
    EXPECT_EQ(StartedExtensionList(), first.Hw());
    EXPECT_EQ(first.Hw()->ExtensionListNext, nullptr);
    EXPECT_EQ(FirstStartedView(), first.View(0));
    EXPECT_EQ(first.View(0)->PartnerView, nullptr);
    EXPECT_EQ(first.View(1)->PartnerView, nullptr);
    EXPECT_EQ(first.Hw()->PartnerExtension, nullptr);
    // Comparing the two counts serves early and late failures alike: 0 equals 0 when the start
    // stopped before CbiosInit, and 1 equals 1 when it stopped after it.
    EXPECT_EQ(Doubles().destroyCalls, static_cast<int>(Doubles().Count("CbiosInit")))
        << "a BIOS back-end that was created is destroyed";
    // "_DOD" stands for the child enumeration, which asks the firmware for its display list.
    auto made = [&](const std::string& name) {
        // The number covers every ACPI call logged for this adapter, whatever method it named, so
        // zero means that the start asked the firmware nothing.
        if (name == "_DOD")
            return a.callbacks->AcpiCalls.size();
        return Doubles().Count(name);
    };
    // Null makes no claim about how far the start came. The notReached field has no such test, so
    // every row has to fill it.
    if (row.reached) {
        EXPECT_GE(made(row.reached), 1u) << row.reached;
    }
    EXPECT_EQ(made(row.notReached), 0u) << row.notReached;
}

// Takes the one-argument form of StandardBoard, where secondaries pass false as the second
// argument.
BoardSpec Posted(uint16_t id) {
    return StandardBoard(id);
}
// The test body calls arrange without looking at it, and an empty std::function would throw, so
// rows with nothing to prepare need a real function.
void Nothing(TestAdapter&) {}

// The numbers given to the FailNth calls depend on the order of work inside the start: contiguous
// block 1 is the fence page and 2 the extension; mapping 2 is the register window, 4 the local
// segment and 5 the pointer area. A new allocation or mapping placed earlier shifts them, and the
// row then breaks a different step from the one it is named for.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailingStartTest,
    ::testing::Values(
        FailingStart{"DeviceInThePciListButNotAChip", [] { return Posted(0x8E06); }, Nothing, kStartFailed, nullptr,
                     "CbiosInit"},
        FailingStart{"DecodingOnWithAnUnknownVendor",
                     [] {
                         BoardSpec s = Posted(0x8E10);
                         // The device id stays one that starts well in the other tests, so the
                         // refusal hangs on the vendor alone.
                         s.VendorId = 0x1234;
                         return s;
                     },
                     Nothing, kStartFailed, nullptr, "CbiosInit"},
        FailingStart{"NoMemoryForTheFencePage", [] { return Posted(0x8E10); },
                     [](TestAdapter&) { plat::ContiguousFailNth(1); }, STATUS_INSUFFICIENT_RESOURCES, nullptr,
                     "ReadMultiGEnabled"},
        FailingStart{"NoMemoryForTheExtension", [] { return Posted(0x8E10); },
                     [](TestAdapter&) { plat::ContiguousFailNth(2); }, kStartFailed, nullptr, "ReadMultiGEnabled"},
        FailingStart{"LegacyRomWithoutSignature", [] { return Posted(0x8E10); },
                     [](TestAdapter& a) { a.board->LegacyRom()[0] = 0; }, kStartFailed, nullptr, "ReadMultiGEnabled"},
        FailingStart{"RegisterWindowNotMappable", [] { return Posted(0x8E10); },
                     [](TestAdapter&) { plat::IoSpaceFailNth(2); }, kStartFailed, nullptr, "CbiosInit"},
        FailingStart{"LocalSegmentNotMappable", [] { return Posted(0x8E10); },
                     [](TestAdapter&) { plat::IoSpaceFailNth(4); }, kStartFailed, "LoadPowerSavingSettings", "_DOD"},
        FailingStart{"PointerAreaNotMappable", [] { return Posted(0x8E10); },
                     [](TestAdapter&) { plat::IoSpaceFailNth(5); }, kStartFailed, "LoadPowerSavingSettings", "_DOD"},
        FailingStart{"NoLocalSegmentWithoutAModeList", [] { return Posted(0x8E10); },
                     [](TestAdapter&) { Doubles().buildModeListResult = 1; }, kStartFailed, "LoadPowerSavingSettings",
                     "_DOD"},
        FailingStart{"ChildEnumerationFails", [] { return Posted(0x8E10); },
                     [](TestAdapter&) { Doubles().childStatus = static_cast<NTSTATUS>(0xC0000001); },
                     static_cast<NTSTATUS>(0xC0000001), "_DOD", "CbiosCallPost"},
        FailingStart{"NoRegisterRange", [] { return Posted(0x8E10); },
                     [](TestAdapter& a) {
                         // The two descriptors stay in the resource list with length zero, so the
                         // start meets ranges that are present but empty rather than a shorter
                         // list.
                         a.board->Descriptor(0)->u.Memory.Length = 0;
                         a.board->Descriptor(1)->u.Memory.Length = 0;
                     },
                     kStartFailed, nullptr, "CbiosInit"}),
    [](const ::testing::TestParamInfo<FailingStart>& info) { return std::string(info.param.name); });

TEST_F(StartDeviceTest, AMultiGSecondaryIsRefusedButKeptUntilRemoved) {
    // Set before either start so that both adapters see the same answer.
    Doubles().multiG = 1;
    TestAdapter& primary = AddAdapter(0x8E10);
    ASSERT_EQ(Start(primary), STATUS_SUCCESS);
    // Taken before the secondary is added, unlike the baseline of the failing rows. The comparison
    // at the end therefore demands that the remove also frees the context that came with adding
    // it.
    const size_t pool = plat::PoolLiveBlocks(), contiguous = plat::ContiguousLiveBlocks();
    TestAdapter& secondary = AddAdapter(0x8E10, false);
    // The exception to the rule of the failing table: the status is a failure, yet the extension,
    // its register mapping and the partner links in both directions must survive.
    EXPECT_EQ(Start(secondary), kStartFailed);
    ASSERT_NE(secondary.Hw(), nullptr) << "the primary reaches the partner's registers through it";
    EXPECT_NE(secondary.Hw()->MmioBase, nullptr);
    EXPECT_EQ(primary.View(0)->PartnerView, secondary.View(0));
    EXPECT_EQ(secondary.View(0)->PartnerView, primary.View(0));
    EXPECT_EQ(primary.Hw()->PartnerExtension, secondary.Hw());

    // No stop comes first, so the remove itself has to unlink the secondary from the driver-wide
    // list and from the primary before its memory goes.
    ASSERT_EQ(DxgkDdiRemoveDevice(secondary.context), STATUS_SUCCESS);
    // The context no longer exists after the remove, so the pointer is dropped here before
    // anything can use it again.
    secondary.context = nullptr;
    EXPECT_EQ(primary.View(0)->PartnerView, nullptr);
    EXPECT_EQ(primary.Hw()->PartnerExtension, nullptr);
    EXPECT_EQ(StartedExtensionList(), primary.Hw());
    EXPECT_EQ(primary.Hw()->ExtensionListNext, nullptr);
    EXPECT_EQ(plat::PoolLiveBlocks(), pool - 0) << "the secondary's context and blocks are gone";
    EXPECT_EQ(plat::ContiguousLiveBlocks(), contiguous);
}

// ---------------------------------------------------------------- views and partners
TEST_F(StartDeviceTest, SupportSammClonesViewOneFromViewZero) {
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    VIEW_EXTENSION* v0 = a.View(0);
    VIEW_EXTENSION* v1 = a.View(1);
    EXPECT_EQ(v1->ViewIndex, 1);
    EXPECT_EQ(v1->HwDeviceExtension, a.Hw());
    EXPECT_EQ(v1->CbiosContext, v0->CbiosContext);
    EXPECT_EQ(a.Hw()->SecondView, v1);
    EXPECT_EQ(v1->ViewFlags, v0->ViewFlags);
    EXPECT_EQ(v1->ChipFamily, 9);
    EXPECT_NE(v1->ModeList, nullptr);
    EXPECT_NE(v1->ModeList, v0->ModeList) << "each view builds its own mode list";
    auto samm = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, "SupportSAMM");
    ASSERT_TRUE(samm);
    EXPECT_EQ(samm->type, plat::reg::REG_DWORD);
    size_t memorySizeWrites = 0;
    // Counted in the log because reading the value back would show just the last write. Each match
    // adds one, as the comparison yields 0 or 1.
    for (auto& w : plat::reg::WriteLog())
        memorySizeWrites += w.name == "HardwareInformation.MemorySize";
    EXPECT_EQ(memorySizeWrites, 2u) << "through view 1 at the clone, then by the layout of view 0";
}

TEST_F(StartDeviceTest, TwoSourcesNeedTheSecondViewAndTwoChildren) {
    struct Case {
        ULONG multiG;
        ULONG children;
        ULONG sources;
        bool cloned;
    };
    // With a second view the source count follows the children but stops at two: one child gives
    // 1, two give 2, three still give 2. In the multiG row no view is cloned, so two children
    // share one source.
    for (Case c : {Case{0, 2, 2, true}, Case{0, 1, 1, true}, Case{0, 3, 2, true}, Case{1, 2, 1, false}}) {
        SCOPED_TRACE(testing::Message() << "multiG " << c.multiG << " children " << c.children);
        Doubles().multiG = c.multiG;
        Doubles().childCount = c.children;
        TestAdapter& a = AddAdapter(0x8E10);
        ASSERT_EQ(Start(a), STATUS_SUCCESS);
        EXPECT_EQ(a.sources, c.sources);
        EXPECT_EQ(a.children, c.children);
        EXPECT_EQ(a.View(1)->HwDeviceExtension != nullptr, c.cloned);
        EXPECT_EQ((a.View(0)->ViewFlags & 0x200000) != 0, c.multiG != 0);
        // Every case needs an empty driver-wide list, or its adapter would become the partner of
        // the one before. The order matters: the remove needs the adapter alive, and the reference
        // a must not be touched once adapters_ has been cleared.
        DxgkDdiRemoveDevice(a.context);
        a.context = nullptr;
        adapters_.clear();
        ResetStartupState();
    }
}

TEST_F(StartDeviceTest, ASecondAdapterLinksBothWaysAndAThirdLinksToTheFirst) {
    TestAdapter& first = AddAdapter(0x8E10);
    ASSERT_EQ(Start(first), STATUS_SUCCESS);
    EXPECT_EQ(FirstStartedView(), first.View(0));
    EXPECT_EQ(first.View(0)->PartnerView, nullptr);

    TestAdapter& second = AddAdapter(0x8E10, false);
    ASSERT_EQ(Start(second), STATUS_SUCCESS);
    EXPECT_EQ(first.View(0)->PartnerView, second.View(0));
    EXPECT_EQ(second.View(0)->PartnerView, first.View(0));
    EXPECT_EQ(first.Hw()->PartnerExtension, second.Hw());
    EXPECT_EQ(second.Hw()->PartnerExtension, first.Hw());

    BoardSpec third = StandardBoard(0x8E10, false);
    // Bus 3 and separate bases keep the third board apart from the two already started.
    third.Bus = 3;
    third.RegisterBase = 0xEC000000;
    third.FrameBufferBase = 0xB0000000;
    TestAdapter& t = AddAdapter(third);
    ASSERT_EQ(Start(t), STATUS_SUCCESS);
    EXPECT_EQ(t.View(0)->PartnerView, first.View(0));
    EXPECT_EQ(t.Hw()->PartnerExtension, first.Hw());
    // An adapter has one partner pointer, so linking the third replaces the first's link to the
    // second. The second still points at the first, which leaves that link one-sided.
    EXPECT_EQ(first.View(0)->PartnerView, t.View(0));
    EXPECT_EQ(second.View(0)->PartnerView, first.View(0)) << "the second keeps its link to the first";
    EXPECT_EQ(FirstStartedView(), first.View(0));
    EXPECT_EQ(StartedExtensionList(), first.Hw());
    // New extensions go to the tail, so the list keeps the order of the starts even though the
    // partner pointers do not.
    EXPECT_EQ(first.Hw()->ExtensionListNext, second.Hw());
    EXPECT_EQ(second.Hw()->ExtensionListNext, t.Hw());

    // Stopping the first moves the first-adapter pointer on and clears every pointer that named it.
    ASSERT_EQ(DxgkDdiStopDevice(first.context), STATUS_SUCCESS);
    EXPECT_EQ(FirstStartedView(), second.View(0));
    // The second and third are still running, but they are not paired with each other. Both had
    // pointed at the first, so both end without a partner.
    EXPECT_EQ(second.View(0)->PartnerView, nullptr);
    EXPECT_EQ(second.View(1)->PartnerView, nullptr);
    EXPECT_EQ(second.Hw()->PartnerExtension, nullptr);
    EXPECT_EQ(t.View(0)->PartnerView, nullptr);
    EXPECT_EQ(t.Hw()->PartnerExtension, nullptr);
    EXPECT_EQ(StartedExtensionList(), second.Hw());
}

// ---------------------------------------------------------------- stop and reset
TEST_F(StartDeviceTest, StartStopAndStartAgainOnOneContext) {
    TestAdapter& a = AddAdapter(0x8E10);
    // The second round shows that the first stop left nothing behind that would hinder a start on
    // the same context.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Start(a), STATUS_SUCCESS);
        EXPECT_EQ(a.sources, 2u);
        ASSERT_EQ(DxgkDdiStopDevice(a.context), STATUS_SUCCESS);
        // The block that remains is the context itself, which is still read below and lives until
        // the adapter is removed.
        EXPECT_EQ(plat::PoolLiveBlocks(), 1u) << plat::PoolLeakReport();
        EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
        EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
        // The counter is not cleared between rounds, so it grows by one with each stop.
        EXPECT_EQ(Doubles().destroyCalls, round + 1);
        const auto* bytes = static_cast<const uint8_t*>(a.context);
        size_t nonzero = 0;
        // Every byte of the context is looked at, so a stale pointer or flag in a field added
        // later would also be caught. View 0's index is zero and does not count; view 1's index
        // contributes the one byte.
        for (size_t i = 0; i < sizeof(ADAPTER_CONTEXT); ++i)
            nonzero += bytes[i] != 0;
        EXPECT_EQ(nonzero, 1u) << "only view 1's index byte remains";
        EXPECT_EQ(StartedExtensionList(), nullptr);
    }
    EXPECT_EQ(DxgkDdiStopDevice(a.context), STATUS_SUCCESS) << "a stopped adapter stops again without effect";
}

TEST_F(StartDeviceTest, StopCancelsTheTimersOfBothViews) {
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    for (int v = 0; v < 2; ++v) {
        EXPECT_EQ(a.View(v)->ViewTimer.TimerType, SynchronizationTimer);
        LARGE_INTEGER due;
        // A negative due time is relative, in units of 100 ns, so each timer would fire 1 ms from
        // now.
        due.QuadPart = -10000;
        KeSetTimer(&a.View(v)->ViewTimer, due, nullptr);
    }
    ASSERT_EQ(DxgkDdiStopDevice(a.context), STATUS_SUCCESS);
    // Moves past the due time. A synchronization timer that fired would stay signalled until a
    // wait consumed it, so a zero state afterwards shows that it was cancelled.
    plat::AdvanceTime(1000000);
    EXPECT_EQ(a.View(0)->ViewTimer.Header.SignalState, 0);
    EXPECT_EQ(a.View(1)->ViewTimer.Header.SignalState, 0);
}

TEST_F(StartDeviceTest, StopWritesTheQuietSequenceAndReleasesNotifyRoutinesAndCallbacks) {
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    static int stopCallbacks;
    // The counter is static so that the lambda needs no capture, which means that it outlives the
    // test and must be reset for a repeated run.
    stopCallbacks = 0;
    a.Hw()->StopCallback = [](PVOID) { ++stopCallbacks; };
    // The power-state callback's registration ends with the stop.
    plat::CreateSystemCallback(u"\\Callback\\PowerState");
    UCHAR powerRecord[2] = {};
    ASSERT_TRUE(RegisterPowerStateCallback(&a.Hw()->PowerCallbackRegistration, powerRecord));
    // All bits are set beforehand so that the ones the stop clears stand out: bit 0 of 0xA0 (FF to
    // FE), bits 0 and 1 of 0x65 (FF to FC) and bit 7 of 0xC3 (FF to 7F).
    a.Regs().Set(File::CrBank8, 0xA0, 0xFF);
    a.Regs().Set(File::Cr, 0x65, 0xFF);
    a.Regs().Set(File::Cr, 0xC3, 0xFF);
    // Drops what was logged so far, because the comparison below is exact: an extra write, or the
    // same writes in another order, fails.
    a.Regs().ClearLog();
    ASSERT_EQ(DxgkDdiStopDevice(a.context), STATUS_SUCCESS);
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const MmioWrite& w : a.board->RegisterWrites())
        writes.emplace_back(w.offset, w.value);
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{
                          {0x8508, 0}, {0x8504, 0xFF}, {0x8520, 0}, {0x81C0, 0}, {0x81C8, 0}}));
    EXPECT_EQ(a.Regs().Get(File::CrBank8, 0xA0), 0xFE) << "interrupts off in the engine control register";
    EXPECT_EQ(a.Regs().Get(File::Cr, 0x65), 0xFC);
    EXPECT_EQ(a.Regs().Get(File::Cr, 0xC3), 0x7F);
    EXPECT_EQ(stopCallbacks, 1);
    // The status code travels as the pointer value itself; nothing is dereferenced. The
    // notification comes after the stop, so a registration still alive would deliver it.
    plat::NotifySystemCallback(u"\\Callback\\PowerState", reinterpret_cast<PVOID>(PO_CB_AC_STATUS), nullptr);
    EXPECT_EQ(powerRecord[1], 0) << "no report reaches a stopped adapter";
}

TEST_F(StartDeviceTest, ResetQuietsTheEngineAndWaitsForIdle) {
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    // 0x13 must become 0x12: bit 0 goes off while bits 1 and 4 keep their values.
    a.Regs().Set(File::CrBank8, 0xA0, 0x13);
    a.Regs().ClearLog();
    int idleAfter = 3;
    a.Regs().SetMmioReadHook([&](uint32_t offset, int, uint32_t& value) {
        if (offset != 0x31C90)
            return false;
        // Counting down from 3, the first two reads report busy and the third idle. The final
        // value of 0 proves exactly three polls; one more would leave -1.
        value = --idleAfter > 0 ? 0x200000 : ENGINE_IDLE_STATUS;
        return true;
    });
    DxgkDdiResetDevice(a.context);
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const MmioWrite& w : a.board->RegisterWrites())
        writes.emplace_back(w.offset, w.value);
    EXPECT_EQ(writes,
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x8508, 0}, {0x8504, 0xFF}, {0x8524, 0xFF30}, {0x8524, 0}}));
    EXPECT_EQ(a.Regs().Get(File::CrBank8, 0xA0), 0x12);
    EXPECT_EQ(idleAfter, 0) << "polled until idle";
    EXPECT_EQ(a.board->EngineResetWords(), (std::vector<uint32_t>{0xFF30, 0}));
    EXPECT_FALSE(a.board->EngineHeldInReset()) << "the reset is released again";
    // The hook refers to the local idleAfter, so it must be taken out before the test returns and
    // the adapter's registers are read again.
    a.Regs().SetMmioReadHook(nullptr);
    // A null context has nothing to report through, as the call returns no status; coming back is
    // the whole check.
    DxgkDdiResetDevice(nullptr);
}

TEST_F(StartDeviceTest, AResetWhoseEngineNeverIdlesReturnsWithinItsBound) {
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    // The same busy value as in the test before, but now fixed, so no number of polls will see
    // idle.
    a.Regs().MmioSet(0x31C90, 0x200000);
    const int64_t before = plat::Now();
    DxgkDdiResetDevice(a.context);
    const int64_t spent = plat::Now() - before;
    // The lower bound shows that the reset did not give up early, the upper one that it overran
    // its limit by less than 200000 clock units.
    EXPECT_GE(spent, RESET_IDLE_TIMEOUT);
    EXPECT_LT(spent, RESET_IDLE_TIMEOUT + 200000);
}

TEST_F(StartDeviceTest, BadArgumentsAndASecondStartAreRefused) {
    TestAdapter& a = AddAdapter(0x8E10);
    ULONG s = 0, c = 0;
    EXPECT_EQ(DxgkDdiStartDevice(a.context, nullptr, nullptr, &s, &c), STATUS_INVALID_PARAMETER);
    // Start info is null in both calls; what changes is whether the interface or the context is
    // missing. The start that follows shows that neither refusal harmed the context.
    EXPECT_EQ(DxgkDdiStartDevice(nullptr, nullptr, &a.callbacks->Interface(), &s, &c), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    const size_t pool = plat::PoolLiveBlocks();
    // The refusal must come before the start allocates anything or overwrites the running
    // extension, hence the unchanged block count.
    EXPECT_EQ(Start(a), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(plat::PoolLiveBlocks(), pool);
}

} // namespace
