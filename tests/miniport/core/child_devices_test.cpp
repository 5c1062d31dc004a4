// Child devices: the conversions, the enumeration at start, relations, connection status, descriptors and
// ACPI display events.
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "doubles/child_doubles.h"
#include "miniport/core/child_devices.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/kernel_services.h"
#include "platform/dxgk/graphics_kernel.h"
#include "support/kernel_fixture.h"

namespace {

using plat::dxgk::AcpiIntegerPackage;

// Tests how display outputs are converted between numbering schemes, enumerated, reported as child
// relations, polled for connection, asked for descriptors and switched by ACPI events. The tests
// call the driver entry points and helpers directly, on a view that SetUp joins to a zeroed
// hardware extension, BIOS doubles and recorded kernel callbacks. Enumeration leaves ChildCount
// and perhaps AcpiChildList in that extension, and the relations query reads them, so a test
// either enumerates first or sets the fields itself. Status queries also share ConnectedDevices
// and the global query counter. The doubles are scripted before a call, and their recorded calls
// show which hardware path was taken.
constexpr ULONG Uid(ULONG code) {
    return 0x547A0000u | code;
}

// Fixture owning all that a view points to. The entry points receive context_, which is the same
// object as view_, while hw_, mutex_ and gk_ are members that the view or the extension only
// refers to.
class ChildDevicesTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        orx_test::ResetChildDoubles();
        // The counter is a global and decides which status queries detect, so a value left by an
        // earlier test would shift the rounds.
        g_ChildStatusQueryCount = 0;
        ASSERT_EQ(DxgkDdiAddDevice(nullptr, &context_), STATUS_SUCCESS);
        view_ = static_cast<VIEW_EXTENSION*>(context_);
        hw_ = std::make_unique<HW_DEVICE_EXTENSION>();
        // The zeroes are a starting state the tests rely on: a null AcpiChildList selects the
        // fallback relations, and no output is supported or connected until a test says so.
        std::memset(hw_.get(), 0, sizeof(HW_DEVICE_EXTENSION));
        view_->HwDeviceExtension = hw_.get();
        view_->CbiosContext = orx_test::BiosContext();
        view_->DxgkInterface = gk_.Interface();
        KeInitializeMutex(&mutex_, 0);
        hw_->HardwareMutex = &mutex_;
    }
    void TearDown() override {
        // The ACPI list is a pool block hanging off hw_, so it has to be freed while the extension
        // is still reachable. Tests that never enumerate leave it null.
        FreePool(hw_->AcpiChildList);
        // hw_ belongs to the fixture's unique_ptr, so the view is detached from it before the
        // device is removed.
        view_->HwDeviceExtension = nullptr;
        DxgkDdiRemoveDevice(context_);
        KernelTest::TearDown();
    }
    // A kernel mutex reads 1 when nobody owns it, so this shows that an entry point released
    // HardwareMutex on the path it took.
    bool MutexFree() { return KeReadStateMutex(&mutex_) == 1; }

    PVOID context_ = nullptr;
    VIEW_EXTENSION* view_ = nullptr;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw_;
    plat::dxgk::AdapterCallbacks gk_;
    KMUTEX mutex_;
};

// ---------------------------------------------------------------- conversions
TEST_F(ChildDevicesTest, ConversionsFollowOneTable) {
    // One row is one output in all its numberings: ChildUid code, device bit, output kind, legacy
    // code and interface technology. Code and bit agree up to 0x0040 and then part: code 0x0800 is
    // bit 0x0200, and code 0x2000 is bit 0x1000.
    struct Row {
        ULONG code, bit, kind, legacy, technology;
    } rows[] = {
        {0x0001, 0x0001, 4, 0x100, 1},  {0x0002, 0x0002, 1, 0x110, 12}, {0x0004, 0x0004, 5, 0x200, 5},
        {0x0008, 0x0008, 6, 0x210, 8},  {0x0010, 0x0010, 2, 0x160, 2},  {0x0020, 0x0020, 3, 0x120, 2},
        {0x0040, 0x0040, 9, 0x140, 1},  {0x0800, 0x0200, 7, 0x240, 3},  {0x1000, 0x0400, 8, 0x180, 2},
        {0x2000, 0x1000, 14, 0x260, 3}, {0x4000, 0x2000, 13, 0x280, 3},
    };
    // Each row is converted in both directions, so an entry that is right one way and wrong the
    // other is caught.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(DeviceMaskToChildUid(r.bit), Uid(r.code));
        EXPECT_EQ(DeviceBitToChildUid(r.bit), Uid(r.code));
        EXPECT_EQ(ChildUidToDeviceBit(Uid(r.code)), r.bit);
        EXPECT_EQ(ChildUidToTargetDevice(Uid(r.code)), r.bit);
        EXPECT_EQ(ChildUidToOutputKind(Uid(r.code)), r.kind);
        EXPECT_EQ(DeviceCodeToChildUid(r.legacy), Uid(r.code));
        EXPECT_EQ(ChildUidToInterfaceTechnology(Uid(r.code)), r.technology);
    }
    // Values outside the table convert to 0, including a device bit used as a ChildUid code and the other way.
    for (ULONG bit : {0x0u, 0x80u, 0x100u, 0x800u, 0x4000u, 0x3u})
        EXPECT_EQ(DeviceBitToChildUid(bit), 0u) << bit;
    // Covers device bits used as codes (0x0200, 0x0400), two codes at once (0x0003), no code, a
    // missing prefix and a wrong one (0x547B). The two results are ORed, so the sum is 0 only if
    // both are.
    for (ULONG uid : {Uid(0x0200), Uid(0x0400), Uid(0x0003), Uid(0), 0x00000001u, 0x547B0001u})
        EXPECT_EQ(ChildUidToDeviceBit(uid) | ChildUidToOutputKind(uid), 0u) << std::hex << uid;
    // The legacy code must match exactly. 0x80000100 gives 0 although 0x100 is known, so a caller
    // holding a _DOD value has to strip the high bits first.
    for (ULONG code : {0x0u, 0x101u, 0x300u, 0x80000100u})
        EXPECT_EQ(DeviceCodeToChildUid(code), 0u) << std::hex << code;
}

TEST_F(ChildDevicesTest, I2cPortOfAChildComesFromItsDeviceRecord) {
    // Every record starts with a nonzero port, so a 0 for the panel or a TV comes from the output
    // type and not from an empty record.
    for (OUTPUT_DEVICE_RECORD& record : hw_->DeviceRecords)
        record.DdcPort = 3;
    // A record's index is the bit number of its device bit: 0x1 is record 0, 0x10 is record 4 and
    // 0x200 is record 9. The HDMI1 child has code 0x0800 but still uses record 9.
    hw_->DeviceRecords[0].DdcPort = 2; // CRT
    hw_->DeviceRecords[4].DdcPort = 1; // DVI (0x10)
    hw_->DeviceRecords[9].DdcPort = 3; // HDMI1 (0x200)
    hw_->DeviceRecords[1].DdcPort = 3; // panel: never used
    hw_->DeviceRecords[2].DdcPort = 3; // TV: never used
    EXPECT_EQ(ChildUidToCbiosDevice(view_, Uid(0x0001)), 2u);
    EXPECT_EQ(ChildUidToCbiosDevice(view_, Uid(0x0010)), 1u);
    EXPECT_EQ(ChildUidToCbiosDevice(view_, Uid(0x0800)), 3u);
    for (ULONG uid : {Uid(0x0002), Uid(0x0004), Uid(0x0008), Uid(0x0200), 0x1234u})
        EXPECT_EQ(ChildUidToCbiosDevice(view_, uid), 0u) << std::hex << uid;
}

TEST_F(ChildDevicesTest, EdidReadUsesThePortOfTheViewsDdcRegister) {
    // Four register values select ports 0 to 3. A value that is not one of them, such as 0x00 or
    // 0x55, falls back to port 0 and the read still takes place.
    struct Row {
        UCHAR reg;
        ULONG port;
    } rows[] = {{0xA0, 0}, {0xAA, 1}, {0xC5, 2}, {0xC6, 3}, {0x00, 0}, {0x55, 0}};
    UCHAR buffer[128];
    for (const Row& r : rows) {
        // Clears the recorded reads, so that each row can expect exactly one.
        orx_test::ResetChildDoubles();
        view_->DdcPortRegister = r.reg;
        EXPECT_TRUE(QueryCbiosObjectDevice(view_, buffer, 128));
        ASSERT_EQ(orx_test::Children().readEdidBuses.size(), 1u);
        EXPECT_EQ(orx_test::Children().readEdidBuses[0], r.port) << int(r.reg);
        EXPECT_EQ(orx_test::Children().readEdidLengths[0], 128u);
    }
    // The helper turns the BIOS result into a yes or no, and each of these nonzero results has to
    // count as failure.
    for (ULONG result : {2u, 3u, 1u}) {
        orx_test::Children().readEdidResult = result;
        EXPECT_FALSE(QueryCbiosObjectDevice(view_, buffer, 128)) << result;
    }
}

// ---------------------------------------------------------------- enumeration
TEST_F(ChildDevicesTest, WithoutAcpiTheSupportedOutputsAreCounted) {
    // No _DOD answer is scripted, so the count comes from the bits of SupportedDevices. 0x13 is
    // 0x1, 0x2 and 0x10, hence 3, and 0x367F is the sum of all eleven device bits of the
    // conversion table.
    struct Row {
        ULONG supported, expected;
    } rows[] = {{0x13, 3}, {0x367F, 11}, {0x4813, 3} /* 0x800 and 0x4000 are not outputs of the list */, {0, 0}};
    for (const Row& r : rows) {
        hw_->SupportedDevices = r.supported;
        // Starts at a value no row expects, so a count that was never written shows up, above all
        // in the row that expects 0.
        ULONG count = 99;
        ASSERT_EQ(QueryAcpiChildDevices(view_, &count), STATUS_SUCCESS);
        EXPECT_EQ(count, r.expected) << std::hex << r.supported;
        EXPECT_EQ(hw_->ChildCount, r.expected);
        EXPECT_EQ(hw_->AcpiChildList, nullptr);
    }
    // Guards the loop below, which would pass without checking anything if no ACPI call had been
    // made.
    ASSERT_FALSE(gk_.AcpiCalls.empty());
    for (const auto& call : gk_.AcpiCalls)
        EXPECT_EQ(call.Method, "_DOD") << "no _DOS without a _DOD list";
}

TEST_F(ChildDevicesTest, AcpiListIsKeptAfterDodAndDos) {
    const std::vector<ULONG> ids = {0x80000100, 0x80000110, 0x00020200};
    gk_.ScriptAcpiMethod("_DOD", STATUS_SUCCESS, AcpiIntegerPackage(ids));
    gk_.ScriptAcpiMethod("_DOS", STATUS_SUCCESS);
    hw_->SupportedDevices = 0x367F;
    ULONG count = 0;
    ASSERT_EQ(QueryAcpiChildDevices(view_, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(hw_->ChildCount, 3u);
    ASSERT_NE(hw_->AcpiChildList, nullptr);
    EXPECT_EQ(plat::PoolLiveBlocks(PagedPool, 0x7A54), 1u);
    // The stored block is compared with the whole package, header included: the list is kept as
    // ACPI returned it, not reduced to the ids.
    const auto dod = AcpiIntegerPackage(ids);
    EXPECT_EQ(std::memcmp(hw_->AcpiChildList, dod.data(), dod.size()), 0);

    ASSERT_EQ(gk_.AcpiCalls.size(), 2u);
    EXPECT_EQ(gk_.AcpiCalls[0].Method, "_DOD");
    EXPECT_EQ(gk_.AcpiCalls[0].DeviceUid, 0xFFFFFFFFu);
    EXPECT_TRUE(gk_.AcpiCalls[0].Arguments.empty());
    EXPECT_EQ(gk_.AcpiCalls[1].Method, "_DOS");
    EXPECT_EQ(gk_.AcpiCalls[1].DeviceUid, 0xFFFFFFFFu);
    // In ACPI, _DOS with 0 leaves the switching of outputs to the operating system.
    EXPECT_EQ(gk_.AcpiCalls[1].Arguments, std::vector<ULONG>{0});
    // The first logged callback is the _DOD evaluation, because _DOS is sent only once a list has
    // been returned.
    const auto& dodCall = gk_.Log()[0];
    EXPECT_EQ(dodCall.args[4], 148u) << "output buffer of 148 bytes";

    // A second enumeration replaces the list instead of leaking it.
    ASSERT_EQ(QueryAcpiChildDevices(view_, &count), STATUS_SUCCESS);
    // Still one block, so the list of the first enumeration was freed when the second was stored.
    EXPECT_EQ(plat::PoolLiveBlocks(PagedPool, 0x7A54), 1u);
}

TEST_F(ChildDevicesTest, AcpiFailuresAndBadLists) {
    // _DOS failing is the result; nothing is kept.
    gk_.ScriptAcpiMethod("_DOD", STATUS_SUCCESS, AcpiIntegerPackage({0x100, 0x110}));
    gk_.ScriptAcpiMethod("_DOS", STATUS_UNSUCCESSFUL);
    // Preset to a nonzero value to show that the failing path writes 0 to the caller's count as
    // well as to ChildCount.
    ULONG count = 5;
    EXPECT_EQ(QueryAcpiChildDevices(view_, &count), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(hw_->ChildCount, 0u);
    EXPECT_EQ(hw_->AcpiChildList, nullptr);
    EXPECT_EQ(plat::PoolLiveBlocks(), 1u) << "only the adapter context";

    // A count beyond what 148 bytes hold is clamped to 17.
    std::vector<ULONG> many(17);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = 0x100;
    // The package holds 17 integers but announces 40. After a 12-byte header, 148 bytes have room
    // for (148 - 12) / 8 = 17 entries, and trusting the announced count would read past the
    // buffer.
    gk_.ScriptAcpiMethod("_DOD", STATUS_SUCCESS, AcpiIntegerPackage(many, 40));
    gk_.ScriptAcpiMethod("_DOS", STATUS_SUCCESS);
    ASSERT_EQ(QueryAcpiChildDevices(view_, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 17u);
    EXPECT_EQ(hw_->ChildCount, 17u);
    // Seventeen children need eighteen entries, since the relations end with a cleared one. Entry
    // 16 is then the last real child.
    std::vector<DXGK_CHILD_DESCRIPTOR> relations(18);
    EXPECT_EQ(DxgkDdiQueryChildRelations(context_, relations.data(), 18 * sizeof(DXGK_CHILD_DESCRIPTOR)),
              STATUS_SUCCESS);
    EXPECT_EQ(relations[16].ChildUid, Uid(1));
    FreePool(hw_->AcpiChildList);
    // Cleared together with the free, because TearDown frees whatever pointer is still stored
    // here.
    hw_->AcpiChildList = nullptr;

    // No pool for the copy.
    plat::PoolFailNth(1);
    EXPECT_EQ(QueryAcpiChildDevices(view_, &count), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(hw_->AcpiChildList, nullptr);
    EXPECT_EQ(hw_->ChildCount, 0u);

    EXPECT_EQ(QueryAcpiChildDevices(nullptr, &count), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(QueryAcpiChildDevices(view_, nullptr), STATUS_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- relations
TEST_F(ChildDevicesTest, FallbackRelationsFollowTheDeviceOrder) {
    hw_->SupportedDevices = 0x13;
    // Set by hand in place of an enumeration, and it has to match the three bits of 0x13. With
    // AcpiChildList null, the relations are built from SupportedDevices.
    hw_->ChildCount = 3;
    DXGK_CHILD_DESCRIPTOR relations[4];
    // Filled with a pattern so that fields expected to be 0, and the cleared last entry, must
    // really have been written.
    std::memset(relations, 0xCC, sizeof relations);
    ASSERT_EQ(DxgkDdiQueryChildRelations(context_, relations, sizeof relations), STATUS_SUCCESS);
    const ULONG uids[] = {Uid(0x0001), Uid(0x0002), Uid(0x0010)};
    const LONG technology[] = {1, 12, 2};
    const ULONG hpd[] = {3, 1, 3};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(relations[i].ChildUid, uids[i]);
        EXPECT_EQ(relations[i].ChildDeviceType, ULONG(TypeVideoOutput));
        EXPECT_EQ(relations[i].AcpiUid, 0u);
        EXPECT_EQ(relations[i].ChildCapabilities.InterfaceTechnology, technology[i]);
        EXPECT_EQ(relations[i].ChildCapabilities.MonitorOrientationAwareness, 1u);
        EXPECT_EQ(relations[i].ChildCapabilities.SupportsSdtvModes, 0);
        EXPECT_EQ(relations[i].ChildCapabilities.HpdAwareness, hpd[i]);
    }
    const auto* last = reinterpret_cast<const uint8_t*>(&relations[3]);
    for (size_t i = 0; i < sizeof(DXGK_CHILD_DESCRIPTOR); ++i)
        ASSERT_EQ(last[i], 0) << "the entry after the last child is cleared";

    // All outputs: the order of the list, and SDTV modes on the TV outputs.
    hw_->SupportedDevices = 0x367F;
    hw_->ChildCount = 11;
    DXGK_CHILD_DESCRIPTOR all[12];
    ASSERT_EQ(DxgkDdiQueryChildRelations(context_, all, sizeof all), STATUS_SUCCESS);
    // The order is fixed by the driver's list and is not ascending: code 0x8 follows 0x40, and the
    // HDMI codes run 0x800, 0x4000, 0x2000, 0x1000.
    const ULONG order[] = {0x1, 0x2, 0x4, 0x10, 0x20, 0x40, 0x8, 0x800, 0x4000, 0x2000, 0x1000};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(all[i].ChildUid, Uid(order[i])) << i;
        const bool sdtv = order[i] == 0x4 || order[i] == 0x8;
        EXPECT_EQ(all[i].ChildCapabilities.SupportsSdtvModes, sdtv ? 1 : 0) << i;
    }
}

TEST_F(ChildDevicesTest, AcpiRelationsComeFromTheDodValues) {
    // The ids mix values with and without bits 31 and 17. Bit 31 makes no difference to the
    // result, while bit 17 turns the child into TypeOther.
    const std::vector<ULONG> ids = {0x80000100, 0x00000110, 0x00020200, 0x80000160,
                                    0x00000240, 0x00000210, 0x00000999, 0x00020110};
    gk_.ScriptAcpiMethod("_DOD", STATUS_SUCCESS, AcpiIntegerPackage(ids));
    gk_.ScriptAcpiMethod("_DOS", STATUS_SUCCESS);
    ULONG count = 0;
    ASSERT_EQ(QueryAcpiChildDevices(view_, &count), STATUS_SUCCESS);
    ASSERT_EQ(count, ids.size());
    std::vector<DXGK_CHILD_DESCRIPTOR> relations(count + 1);
    ASSERT_EQ(
        DxgkDdiQueryChildRelations(context_, relations.data(), ULONG(relations.size() * sizeof(DXGK_CHILD_DESCRIPTOR))),
        STATUS_SUCCESS);
    // The id loses its high bits before it is reported and looked up: 0x80000160 becomes AcpiUid
    // 0x160 and ChildUid code 0x0010. Technology does not always follow the conversion table here:
    // 0x240 reports 1, where the table has 3 for the same child.
    struct Expected {
        ULONG acpiUid, childUid, type;
        LONG technology;
        ULONG orientation, hpd;
    } expected[] = {
        {0x100, Uid(0x0001), TypeVideoOutput, 1, 1, 3},
        {0x110, Uid(0x0002), TypeVideoOutput, 12, 1, 1},
        {0x200, Uid(0x0004), TypeOther, 0, 0, 1}, // bit 17: not a video output
        {0x160, Uid(0x0010), TypeVideoOutput, 2, 1, 0},
        {0x240, Uid(0x0800), TypeVideoOutput, 1, 1, 3},
        {0x210, Uid(0x0008), TypeVideoOutput, 8, 1, 3},
        {0x999, 0, TypeVideoOutput, 1, 1, 3}, // an id the table does not know
        {0x110, Uid(0x0002), TypeOther, 0, 0, 1},
    };
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        const DXGK_CHILD_DESCRIPTOR& d = relations[i];
        EXPECT_EQ(d.AcpiUid, expected[i].acpiUid);
        EXPECT_EQ(d.ChildUid, expected[i].childUid);
        EXPECT_EQ(d.ChildDeviceType, expected[i].type);
        EXPECT_EQ(d.ChildCapabilities.InterfaceTechnology, expected[i].technology);
        EXPECT_EQ(d.ChildCapabilities.MonitorOrientationAwareness, expected[i].orientation);
        EXPECT_EQ(d.ChildCapabilities.HpdAwareness, expected[i].hpd);
        // Unlike the fallback relations, those built from ACPI report no SDTV modes, not even for
        // 0x210, the child with code 0x0008.
        EXPECT_EQ(d.ChildCapabilities.SupportsSdtvModes, 0);
    }
}

TEST_F(ChildDevicesTest, RelationsBufferMustHoldOneMoreEntryThanTheChildren) {
    hw_->SupportedDevices = 0x367F;
    for (ULONG children : {0u, 1u, 3u, 11u}) {
        hw_->ChildCount = children;
        // An entry takes 28 bytes, and one more than the children is required: 28 bytes for no
        // child, 336 for eleven. One byte less is refused.
        const ULONG exact = (children + 1) * 28;
        // The eight extra bytes are a guard behind the size passed in.
        std::vector<uint8_t> buffer(exact + 8, 0xEE);
        auto* relations = reinterpret_cast<DXGK_CHILD_DESCRIPTOR*>(buffer.data());
        EXPECT_EQ(DxgkDdiQueryChildRelations(context_, relations, exact - 1), STATUS_BUFFER_TOO_SMALL) << children;
        for (uint8_t b : buffer)
            ASSERT_EQ(b, 0xEE) << "a refused buffer is not written";
        EXPECT_EQ(DxgkDdiQueryChildRelations(context_, relations, exact), STATUS_SUCCESS) << children;
        EXPECT_EQ(buffer[exact], 0xEE) << "nothing past the given size";
    }
    // A child count whose byte size would wrap is refused, not written.
    hw_->ChildCount = 0xFFFFFFFF;
    DXGK_CHILD_DESCRIPTOR one[2];
    EXPECT_EQ(DxgkDdiQueryChildRelations(context_, one, sizeof one), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(DxgkDdiQueryChildRelations(nullptr, one, sizeof one), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DxgkDdiQueryChildRelations(context_, nullptr, sizeof one), STATUS_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- status
class ChildStatusTest : public ChildDevicesTest {
protected:
    // Sends one connection query and returns the filled status. Connected starts at 0x55, so an
    // answer that was never written matches neither 0 nor 1, and each query also checks that the
    // mutex was released.
    DXGK_CHILD_STATUS Query(ULONG uid, bool nonDestructive) {
        DXGK_CHILD_STATUS s{};
        s.Type = StatusConnection;
        s.ChildUid = uid;
        s.HotPlug.Connected = 0x55;
        EXPECT_EQ(DxgkDdiQueryChildStatus(context_, &s, nonDestructive ? TRUE : FALSE), STATUS_SUCCESS);
        EXPECT_TRUE(MutexFree());
        return s;
    }
};

TEST_F(ChildStatusTest, NineNonDestructiveRoundsInTenUseTheCachedMask) {
    // Dividing the counter by the number of children gives all of them the same round. With the
    // plain counter modulo 10, two children queried in turn would detect at 0, 10 and 20, which is
    // the same child each time.
    hw_->ChildCount = 2;
    hw_->ConnectedDevices = 0x1;
    orx_test::Children().detect[0x10] = 1;
    // Query counter c gives round (c / 2) mod 10: counters 0, 1, 20, 21 fall on round 0 and detect.
    std::vector<size_t> detectingQueries;
    for (int c = 0; c < 24; ++c) {
        const size_t before = orx_test::Children().detectCalls.size();
        // Even counters ask for the panel and odd ones for the DVI output, so each detecting round
        // covers both children.
        Query(c % 2 ? Uid(0x0010) : Uid(0x0002), true);
        if (orx_test::Children().detectCalls.size() != before)
            detectingQueries.push_back(size_t(c));
    }
    EXPECT_EQ(detectingQueries, (std::vector<size_t>{0, 1, 20, 21}));
    EXPECT_TRUE(orx_test::Children().senseCalls.empty());
    EXPECT_EQ(g_ChildStatusQueryCount, 24u);
}

TEST_F(ChildStatusTest, NonDestructiveDetectionRound) {
    // cached is the connected mask before the query, detect is what the detection double answers,
    // and detects tells whether it may be called. A missed CRT keeps its cached state, whereas a
    // missed DVI output counts as lost.
    struct Row {
        const char* name;
        ULONG uid, cached, detect;
        bool connected, detects;
    } rows[] = {
        {"TV answers from the mask", Uid(0x0004), 0x4, 0, true, false},
        {"HDTV answers from the mask", Uid(0x0008), 0x0, 1, false, false},
        {"DVI found", Uid(0x0010), 0x0, 1, true, true},
        {"DVI lost", Uid(0x0010), 0x10, 0, false, true},
        {"CRT missed but known connected", Uid(0x0001), 0x1, 0, true, true},
        {"CRT missed and not known", Uid(0x0001), 0x0, 0, false, true},
        {"panel detected", Uid(0x0002), 0x0, 1, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        orx_test::ResetChildDoubles();
        orx_test::Children().detect[ChildUidToDeviceBit(r.uid)] = r.detect;
        // With one child, counter 0 is round 0, the one that detects. Without the reset, later
        // rows would be answered from the mask.
        g_ChildStatusQueryCount = 0; // round 0
        hw_->ChildCount = 1;
        hw_->ConnectedDevices = r.cached;
        EXPECT_EQ(Query(r.uid, true).HotPlug.Connected, r.connected ? 1 : 0);
        EXPECT_EQ(orx_test::Children().detectCalls.size(), r.detects ? 1u : 0u);
        EXPECT_TRUE(orx_test::Children().senseCalls.empty());
    }
}

TEST_F(ChildStatusTest, DestructiveQueriesDetectOrSense) {
    // Three paths by output: a CRT is detected and, if missed, sensed; DVI and HDMI are only
    // detected, so a matching sense mask is ignored; the panel and TV are only sensed. An answer
    // from sensing overrides the mask, which stands only when sensing is not available.
    struct Row {
        const char* name;
        ULONG uid, cached, detect;
        bool hasSense;
        ULONG senseMask;
        bool connected;
        size_t detects, senses;
    } rows[] = {
        {"CRT found by DDC", Uid(0x0001), 0, 1, true, 0, true, 1, 0},
        {"CRT missed by DDC, found by load", Uid(0x0001), 0, 0, true, 0x1, true, 1, 1},
        {"CRT missed by both", Uid(0x0001), 0x1, 0, true, 0x4, false, 1, 1},
        {"CRT missed, no sensing: the mask stands", Uid(0x0001), 0x1, 0, false, 0, true, 1, 0},
        {"DVI2 by DDC only", Uid(0x0020), 0, 0, true, 0x20, false, 1, 0},
        {"HDMI3 by DDC", Uid(0x4000), 0, 1, true, 0, true, 1, 0},
        {"panel sensed", Uid(0x0002), 0, 0, true, 0x2, true, 0, 1},
        {"TV sensed absent", Uid(0x0004), 0x4, 0, true, 0x1, false, 0, 1},
        {"panel without sensing keeps the mask", Uid(0x0002), 0x2, 0, false, 0, true, 0, 0},
        {"TV without sensing keeps the mask", Uid(0x0004), 0x0, 0, false, 0, false, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        orx_test::ResetChildDoubles();
        auto& d = orx_test::Children();
        d.detect[ChildUidToDeviceBit(r.uid)] = r.detect;
        d.hasSense = r.hasSense;
        d.senseMask = static_cast<USHORT>(r.senseMask);
        // Installed after hasSense is set, since that flag decides whether the sense operation is
        // there. The query counter is not reset in this loop: the rows fall on rounds 0 to 9, and
        // detection still runs outside round 0.
        orx_test::InstallBiosOps();
        hw_->ChildCount = 1;
        hw_->ConnectedDevices = r.cached;
        EXPECT_EQ(Query(r.uid, false).HotPlug.Connected, r.connected ? 1 : 0);
        EXPECT_EQ(d.detectCalls.size(), r.detects);
        EXPECT_EQ(d.senseCalls.size(), r.senses);
        if (!d.senseCalls.empty()) {
            EXPECT_EQ(d.senseCalls[0], ChildUidToDeviceBit(r.uid)) << "the request mask names the output";
        }
    }
}

TEST_F(ChildStatusTest, WithoutDetectionOrBiosObjectTheMaskStands) {
    // An empty detection slot answers "no such operation" (2), which must not read as "connected".
    orx_test::Children().hasDetect = false;
    orx_test::Children().hasSense = false;
    orx_test::InstallBiosOps();
    hw_->ChildCount = 1;
    for (ULONG cached : {0x0u, 0x10u}) {
        hw_->ConnectedDevices = cached;
        EXPECT_EQ(Query(Uid(0x0010), false).HotPlug.Connected, cached ? 1 : 0);
        // The destructive query before this moved the counter to 1. Back at 0, the next query
        // falls on the detecting round and really meets the empty slot instead of skipping
        // detection.
        g_ChildStatusQueryCount = 0;
        EXPECT_EQ(Query(Uid(0x0010), true).HotPlug.Connected, cached ? 1 : 0);
    }
    // With no BIOS context there is nothing to detect or sense with, so even a destructive query
    // answers from ConnectedDevices.
    view_->CbiosContext = nullptr;
    hw_->ConnectedDevices = 0x1;
    EXPECT_EQ(Query(Uid(0x0001), false).HotPlug.Connected, 1);
    EXPECT_EQ(Query(Uid(0x0002), false).HotPlug.Connected, 0);
    // The answers all repeat the mask, so no state changed and nothing was indicated.
    EXPECT_TRUE(gk_.IndicatedChildren.empty());
}

TEST_F(ChildStatusTest, AChildIsIndicatedOnlyWhenItsStateChanges) {
    hw_->ChildCount = 1;
    hw_->ConnectedDevices = 0x2;
    auto& d = orx_test::Children();
    d.detect[0x10] = 1;
    Query(Uid(0x0010), false); // found: changed
    // Only the bit of the queried output is changed: 0x2 becomes 0x12, and the panel's bit
    // survives both this update and the later loss.
    EXPECT_EQ(hw_->ConnectedDevices, 0x12u);
    Query(Uid(0x0010), false); // still there
    d.detect[0x10] = 0;
    Query(Uid(0x0010), false); // lost: changed
    EXPECT_EQ(hw_->ConnectedDevices, 0x2u);
    // Three queries give two indications, because the second found the state already stored in the
    // mask.
    ASSERT_EQ(gk_.IndicatedChildren.size(), 2u);
    EXPECT_EQ(gk_.IndicatedChildren[0].ChildUid, Uid(0x0010));
    EXPECT_EQ(gk_.IndicatedChildren[0].Type, StatusConnection);
    EXPECT_EQ(gk_.IndicatedChildren[0].HotPlug.Connected, 1);
    EXPECT_EQ(gk_.IndicatedChildren[1].HotPlug.Connected, 0);
}

TEST_F(ChildStatusTest, OtherQueriesChangeNothing) {
    hw_->ChildCount = 0; // counts as one child
    // Bit 0x1 is set on purpose: code 0x0003 below contains it and would look connected if the
    // code were tested against the mask without being converted.
    hw_->ConnectedDevices = 0x1;
    DXGK_CHILD_STATUS rotation{};
    rotation.Type = StatusRotation;
    rotation.ChildUid = Uid(0x0001);
    rotation.Rotation.Angle = 90;
    // Only connection queries are answered. Another status type succeeds with its fields left as
    // they were.
    EXPECT_EQ(DxgkDdiQueryChildStatus(context_, &rotation, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(rotation.Rotation.Angle, 90);
    EXPECT_EQ(g_ChildStatusQueryCount, 1u) << "every query is counted";
    EXPECT_TRUE(MutexFree());
    // An id that is not one of the outputs is not connected and touches no hardware.
    EXPECT_EQ(Query(0x547A0003, false).HotPlug.Connected, 0);
    EXPECT_TRUE(orx_test::Children().detectCalls.empty());
    EXPECT_TRUE(orx_test::Children().senseCalls.empty());
    EXPECT_TRUE(gk_.IndicatedChildren.empty());
    EXPECT_EQ(DxgkDdiQueryChildStatus(context_, nullptr, TRUE), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DxgkDdiQueryChildStatus(nullptr, &rotation, TRUE), STATUS_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- descriptors
TEST_F(ChildDevicesTest, DescriptorQueries) {
    std::vector<uint8_t> edid(256);
    for (size_t i = 0; i < edid.size(); ++i)
        edid[i] = static_cast<uint8_t>(i ^ 0x5A);
    for (int i = 0; i < 128; ++i) {
        // The extension blocks hold different patterns from each other and from the EDID, so the
        // bytes copied show which source was used. HDMI3 has code 0x4000 but device bit 0x2000,
        // hence record 13.
        hw_->DeviceRecords[9].EdidExtension[i] = static_cast<UCHAR>(0x90 + i);  // HDMI1 (0x200)
        hw_->DeviceRecords[13].EdidExtension[i] = static_cast<UCHAR>(0xD0 + i); // HDMI3 (0x2000)
    }
    // Offset 128 is served only for HDMI, from the record, and only with a length of exactly 128.
    // At offset 0 a CRT also needs its DdcReadSucceeded flag, which a DVI output does not. A
    // failed read gives STATUS_INVALID_PARAMETER, and a result of another kind gives
    // STATUS_MONITOR_NO_DESCRIPTOR.
    struct Row {
        const char* name;
        ULONG uid, offset, length;
        bool crtDdcOk;
        ULONG edidResult, edidKind;
        NTSTATUS expected;
        int copied; // 0: nothing; 1: the EDID; 2: HDMI1's extension; 3: HDMI3's extension
        ULONG copiedBytes;
    } rows[] = {
        {"panel", Uid(0x0002), 0, 128, true, 0, 1, STATUS_GRAPHICS_CHILD_DESCRIPTOR_NOT_SUPPORTED, 0, 0},
        {"TV", Uid(0x0004), 0, 128, true, 0, 1, STATUS_GRAPHICS_CHILD_DESCRIPTOR_NOT_SUPPORTED, 0, 0},
        {"HDTV", Uid(0x0008), 0, 128, true, 0, 1, STATUS_GRAPHICS_CHILD_DESCRIPTOR_NOT_SUPPORTED, 0, 0},
        {"offset 256", Uid(0x0010), 256, 128, true, 0, 1, STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA, 0, 0},
        {"DVI at offset 128", Uid(0x0010), 128, 128, true, 0, 1, STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA, 0, 0},
        {"HDMI1 at offset 128", Uid(0x0800), 128, 128, true, 0, 1, STATUS_SUCCESS, 2, 128},
        {"HDMI3 at offset 128", Uid(0x4000), 128, 128, true, 0, 1, STATUS_SUCCESS, 3, 128},
        {"HDMI at offset 128, other length", Uid(0x0800), 128, 256, true, 0, 1, STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA,
         0, 0},
        {"DVI EDID", Uid(0x0010), 0, 128, false, 0, 1, STATUS_SUCCESS, 1, 128},
        {"CRT after a DDC read", Uid(0x0001), 0, 128, true, 0, 1, STATUS_SUCCESS, 1, 128},
        {"CRT without a DDC read", Uid(0x0001), 0, 128, false, 0, 1, STATUS_MONITOR_NO_DESCRIPTOR, 0, 0},
        {"descriptor not readable", Uid(0x0010), 0, 128, true, 123, 1, STATUS_INVALID_PARAMETER, 0, 0},
        {"a name instead of an EDID", Uid(0x0010), 0, 128, true, 0, 2, STATUS_MONITOR_NO_DESCRIPTOR, 0, 0},
        {"a long request copies at most 256 bytes", Uid(0x0020), 0, 400, true, 0, 1, STATUS_SUCCESS, 1, 256},
        {"unknown child", Uid(0x0003), 0, 128, true, 0, 1, STATUS_INVALID_PARAMETER, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        orx_test::ResetChildDoubles();
        auto& d = orx_test::Children();
        d.childEdid = edid;
        d.childEdidResult = r.edidResult;
        d.childEdidKind = r.edidKind;
        hw_->DeviceRecords[0].DdcReadSucceeded = r.crtDdcOk;
        std::vector<uint8_t> buffer(512, 0xEE);
        DXGK_DEVICE_DESCRIPTOR desc{r.offset, r.length, buffer.data()};
        EXPECT_EQ(DxgkDdiQueryDeviceDescriptor(context_, r.uid, &desc), r.expected);
        EXPECT_TRUE(MutexFree());
        // Checked before the refused rows leave the loop, so it covers the failing paths too.
        EXPECT_EQ(plat::PoolLiveBlocks(PagedPool, 0x7A54), 0u) << "the result record is freed";
        // Counts changed bytes and is used only for refused requests. For copied data it would
        // fall short, as the EDID pattern itself contains 0xEE: byte 180 is 0xB4 ^ 0x5A.
        size_t written = 0;
        for (size_t i = 0; i < buffer.size(); ++i)
            written += buffer[i] != 0xEE;
        if (r.copied == 0) {
            EXPECT_EQ(written, 0u);
            continue;
        }
        for (ULONG i = 0; i < r.copiedBytes; ++i) {
            const uint8_t want = r.copied == 1   ? edid[i]
                                 : r.copied == 2 ? static_cast<uint8_t>(0x90 + i)
                                                 : static_cast<uint8_t>(0xD0 + i);
            ASSERT_EQ(buffer[i], want) << "byte " << i;
        }
        EXPECT_EQ(buffer[r.copiedBytes], 0xEE) << "nothing beyond " << r.copiedBytes;
        if (r.copied == 1) {
            ASSERT_EQ(d.childEdidRequests.size(), 1u);
            EXPECT_EQ(d.childEdidRequests[0].Size, 20u);
            // The request asks for 256 bytes whatever the caller's length. That length limits only
            // the copy: 128 gives 128 bytes, and 400 is cut to 256.
            EXPECT_EQ(d.childEdidRequests[0].ChildDescriptorSize, 256u);
            // The child is named by its output kind, not by its code or bit: the DVI output with
            // code 0x0010 is asked for as 2.
            EXPECT_EQ(d.childEdidRequests[0].ChildIndex, ChildUidToOutputKind(r.uid));
        } else {
            EXPECT_TRUE(d.childEdidRequests.empty()) << "the cached extension block needs no read";
        }
    }
}

TEST_F(ChildDevicesTest, DescriptorWithoutPoolOrRecords) {
    uint8_t buffer[128];
    DXGK_DEVICE_DESCRIPTOR desc{0, 128, buffer};
    // The result record is allocated before the BIOS is asked, so when the pool fails no request
    // is made and the mutex must be free.
    plat::PoolFailNth(1);
    EXPECT_EQ(DxgkDdiQueryDeviceDescriptor(context_, Uid(0x0010), &desc), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(MutexFree());
    EXPECT_TRUE(orx_test::Children().childEdidRequests.empty());
    EXPECT_EQ(DxgkDdiQueryDeviceDescriptor(nullptr, Uid(0x0010), &desc), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DxgkDdiQueryDeviceDescriptor(context_, Uid(0x0010), nullptr), STATUS_INVALID_PARAMETER);
    desc.DescriptorBuffer = nullptr;
    EXPECT_EQ(DxgkDdiQueryDeviceDescriptor(context_, Uid(0x0010), &desc), STATUS_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- ACPI events
TEST_F(ChildDevicesTest, AcpiDisplaySwitchEventAsksForAModeChangeAndAPoll) {
    // Only event 0x80 of type DxgkAcpiEvent sets flags. The same number under another event type,
    // or another ACPI event, still succeeds but changes nothing.
    struct Row {
        DXGK_EVENT_TYPE type;
        ULONG event;
        ULONG expectedFlags;
    } rows[] = {
        {DxgkAcpiEvent, 0x80, 0x100 | 3},
        {DxgkAcpiEvent, 0x81, 0x100},
        {DxgkPowerStateEvent, 0x80, 0x100},
        {DxgkDockingEvent, 0x80, 0x100},
    };
    for (const Row& r : rows) {
        // Starts with an unrelated bit to show that flags are added and not overwritten: 0x100
        // becomes 0x103.
        ULONG flags = 0x100;
        EXPECT_EQ(DxgkDdiNotifyAcpiEvent(context_, r.type, r.event, nullptr, &flags), STATUS_SUCCESS);
        EXPECT_EQ(flags, r.expectedFlags) << r.type << " " << r.event;
    }
    ULONG flags = 0;
    EXPECT_EQ(DxgkDdiNotifyAcpiEvent(nullptr, DxgkAcpiEvent, 0x80, nullptr, &flags), STATUS_INVALID_PARAMETER);
    // A refused call leaves the caller's flags as they were.
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(DxgkDdiNotifyAcpiEvent(context_, DxgkAcpiEvent, 0x80, nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

} // namespace
