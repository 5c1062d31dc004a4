// PCI discovery: the identity block, the acceptance rules, the memory ranges, the ROM copy, and the
// configuration-space routines over the HAL.
#include <cstring>
#include <gtest/gtest.h>

#include "miniport/core/kernel_services.h"
#include "platform/kernel/control.h"
#include "start_rig.h"

namespace {

using orx_test::TestAdapter;
using plat::adapter::kAgpCapabilityOffset;
using plat::dxgk::AdapterCallbacks;
using plat::dxgk::Callback;

// Checks how the driver finds its device on PCI, at three levels. The first fixture starts a whole
// adapter and inspects the device extension that results. The second calls the discovery routines
// directly on a view whose callback table is a fake, with a 256-byte configuration space that the
// tests fill by hand. The third registers byte arrays as configuration spaces with the platform
// layer and runs the bus-level read, write and AGP routines on them. In the last two, the setup
// must run before any routine, because it supplies what the routines read.
class PciConfigTest : public orx_test::StartRig {};

TEST_F(PciConfigTest, TheIdentityBlockIsFilledFromTheHeader) {
    TestAdapter& a = AddWithExtension(0x8E00);
    const UMD_ADAPTER_INFO& info = a.Hw()->AdapterInfo;
    EXPECT_EQ(info.Enabled, 1);
    EXPECT_EQ(info.VendorId, 0x5A54);
    EXPECT_EQ(info.DeviceId, 0x8E00);
    EXPECT_EQ(info.Command, 0x0007);
    EXPECT_EQ(info.Status, 0x0230);
    EXPECT_EQ(info.BaseClass, 3);
    EXPECT_EQ(info.CacheLineSize, 0x08);
    EXPECT_EQ(info.LatencyTimer, 0x20);
    EXPECT_EQ(info.BaseAddresses[0], 0xE0000000u);
    // The identity block keeps the raw BAR, flag bits included: the low 8 here is absent from
    // FrameBufferPhysical below, which is the bare address 0xD0000000.
    EXPECT_EQ(info.BaseAddresses[1], 0xD0000008u);
    EXPECT_EQ(info.SubsystemVendorId, 0x5A54);
    EXPECT_EQ(info.SubsystemId, 0x0001);
    EXPECT_EQ(info.AgpCapability, 0x00300002u) << "the capability's first dword without its top byte";
    EXPECT_EQ(info.BusNumber, 1u);
    EXPECT_EQ(info.ResourceWord, 0u);
    EXPECT_EQ(info.Reserved48[0] | info.Reserved48[1], 0u);
    HW_DEVICE_EXTENSION* hw = a.Hw();
    EXPECT_EQ(hw->AccessRangeCount, 2u);
    EXPECT_EQ(hw->RegisterRangeStart.QuadPart, 0xE0000000);
    EXPECT_EQ(hw->RegisterRangeLength, 0x50000u) << "forced when there is more than one range";
    EXPECT_EQ(hw->FrameBufferPhysical.QuadPart, 0xD0000000);
    EXPECT_EQ(hw->DriverGartChip, 0);
    EXPECT_EQ(hw->MaxMappingSize, 0x8000000u);
    EXPECT_EQ(hw->OsVersionCode, 0x600u);
}

// The board spec has to be changed before the adapter is added. An unknown bus number does not
// fail the start; 0xEE simply stands in the field.
TEST_F(PciConfigTest, AnUnknownBusNumberReads0xEE) {
    plat::adapter::BoardSpec spec = plat::adapter::StandardBoard(0x8E10);
    spec.BusNumberKnown = false;
    TestAdapter& a = AddAdapter(spec);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    EXPECT_EQ(a.Hw()->AdapterInfo.BusNumber, 0xEEu);
}

// The return value, the filled identity and the header write are separate outcomes, so a row
// states each one. A row can return TRUE with no identity, or FALSE with one.
struct AcceptCase {
    USHORT vendor, device;
    UCHAR baseClass;
    bool decoding;
    BOOLEAN result;
    bool identity; // the identity fields were filled
    bool headerWritten;
};

class PciIdentityTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The view gets the fake's callback table, so configuration and ROM reads made through
        // view_ land in callbacks_ and are counted there.
        std::memcpy(&view_.DxgkInterface, &callbacks_.Interface(), sizeof view_.DxgkInterface);
        view_.HwDeviceExtension = &hw_;
    }
    // Builds a minimal header: vendor at 0, device at 2, command at 4, base class at 0x0B and the
    // subsystem vendor's low byte at 0x2C. Command 0x03 enables I/O and memory decoding, 0x01 I/O
    // only. Clearing all 256 bytes first also removes any capability list a previous case left
    // behind.
    void Header(USHORT vendor, USHORT device, UCHAR baseClass, bool decoding) {
        std::memset(callbacks_.ConfigSpace, 0, 256);
        std::memcpy(callbacks_.ConfigSpace, &vendor, 2);
        std::memcpy(callbacks_.ConfigSpace + 2, &device, 2);
        callbacks_.ConfigSpace[4] = decoding ? 0x03 : 0x01;
        callbacks_.ConfigSpace[0x0B] = baseClass;
        callbacks_.ConfigSpace[0x2C] = 0x77;
    }
    // Resets the extension first, so a field that reads 0 afterwards was not filled by this call.
    // view_ still points at hw_, since the object is assigned in place. The count goes in as the
    // number of rows ranges_ can hold.
    BOOLEAN Read() {
        hw_ = HW_DEVICE_EXTENSION{};
        ULONG count = ACCESS_RANGE_PCI_ROWS;
        return ReadPciIdentity(&view_, &count, ranges_);
    }
    AdapterCallbacks callbacks_;
    HW_DEVICE_EXTENSION hw_{};
    VIEW_EXTENSION view_{};
    ACCESS_RANGE ranges_[ACCESS_RANGE_PCI_ROWS]{};
};

TEST_F(PciIdentityTest, AcceptanceByVendorDeviceClassAndDecoding) {
    // With decoding on, every row returns TRUE, even for a foreign vendor such as 0x1234, and only
    // the identity tells them apart. With decoding off, TRUE goes together with the header write.
    // Class 4 blocks the identity of 0x8E10 when decoding is on but not when it is off.
    const AcceptCase cases[] = {
        {0x547A, 0x1111, 3, true, TRUE, true, false},  {0x547A, 0x1111, 3, false, FALSE, true, false},
        {0x547A, 0x8E10, 3, false, TRUE, true, true},  {0x5A54, 0x8E10, 3, true, TRUE, true, false},
        {0x5A54, 0x8E10, 0, false, TRUE, true, true},  {0x5A54, 0x8E10, 4, true, TRUE, false, false},
        {0x5A54, 0x8E10, 4, false, TRUE, true, true},  {0x5A54, 0x8E08, 3, false, FALSE, false, false},
        {0x5A54, 0x8E46, 3, true, TRUE, false, false}, {0x1234, 0x8E10, 3, true, TRUE, false, false},
        {0x5A54, 0x900F, 3, false, TRUE, true, true},  {0x5A54, 0x8E4F, 3, true, TRUE, true, false},
    };
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.device << " class " << int(c.baseClass)
                                        << (c.decoding ? " decoding" : " off"));
        Header(c.vendor, c.device, c.baseClass, c.decoding);
        // The log accumulates, so without clearing it the write count below would include earlier
        // rows.
        callbacks_.ClearLog();
        EXPECT_EQ(Read(), c.result);
        EXPECT_EQ(hw_.DeviceId, c.identity ? c.device : 0);
        EXPECT_EQ(hw_.AdapterInfo.SubsystemVendorId, c.identity ? 0x77 : 0);
        EXPECT_EQ(hw_.AdapterEnabledAtStart, c.decoding ? 1 : 0);
        EXPECT_EQ(hw_.AdapterInfo.Enabled, c.decoding ? 1 : 0);
        EXPECT_EQ(callbacks_.Count(Callback::WriteDeviceSpace), c.headerWritten ? 1u : 0u);
        if (c.headerWritten) {
            // 0x01 gains bits 1 and 2: 0x01 | 0x06 = 0x07. The stored Command must still be the
            // value from before this write.
            EXPECT_EQ(callbacks_.ConfigSpace[4], 0x07) << "memory space and bus master added";
            EXPECT_EQ(hw_.AdapterInfo.Command, 0x01) << "the command as found";
        }
        // The device id alone is not enough: 0x8E10 under vendor 0x1234 gets no identity, and so
        // the flag stays 0.
        bool gart = c.identity && (c.device == 0x8E10 || c.device == 0x900F || c.device == 0x8E4F);
        EXPECT_EQ(hw_.DriverGartChip, gart ? 1 : 0);
    }
}

TEST_F(PciIdentityTest, AShortHeaderReadLeavesTheIdentityUnset) {
    Header(0x5A54, 0x8E10, 3, false);
    // One byte less than the 64-byte header. The setting stays in force for the second read below,
    // where a header with decoding on would otherwise return TRUE.
    callbacks_.ShortRead = 63;
    EXPECT_EQ(Read(), FALSE);
    EXPECT_EQ(hw_.DeviceId, 0);
    EXPECT_EQ(callbacks_.Count(Callback::WriteDeviceSpace), 0u);
    Header(0x5A54, 0x8E10, 3, true);
    EXPECT_EQ(Read(), FALSE) << "a short read finds memory decoding off";
}

TEST_F(PciIdentityTest, TheAgpCapabilityWalkIsBounded) {
    struct Case {
        const char* name;
        std::vector<std::pair<UCHAR, uint32_t>> dwords; // offset, value
        uint32_t expected;
    };
    // In a capability dword the low byte is the id and the next byte the offset of the next entry.
    // In the first row 0x34 leads to 0x50, whose 0x6001 is id 1 with next 0x60; there id 2
    // matches, and 0xFF200002 is stored as 0x00200002. The third row points at 0x30, inside the
    // header, so its id 2 must not be accepted.
    const Case cases[] = {
        {"found second", {{0x34, 0x50}, {0x50, 0x00006001}, {0x60, 0xFF200002}}, 0x00200002},
        {"a loop", {{0x34, 0x50}, {0x50, 0x00005001}}, 0},
        {"a pointer into the header", {{0x34, 0x50}, {0x50, 0x00003001}, {0x30, 0x00000002}}, 0},
        {"no list", {{0x34, 0x00}}, 0},
        {"a pointer at the end of the space", {{0x34, 0xFC}, {0xFC, 0x00C00002}}, 0x00C00002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the dwords are copied in, because it wipes the whole space.
        Header(0x5A54, 0x8E00, 3, true);
        for (auto [offset, value] : c.dwords)
            std::memcpy(callbacks_.ConfigSpace + offset, &value, 4);
        callbacks_.ClearLog();
        EXPECT_EQ(Read(), TRUE);
        EXPECT_EQ(hw_.AdapterInfo.AgpCapability, c.expected);
        // Bounds the reads even for the row whose entry at 0x50 names 0x50 again, where following
        // the pointers alone would never end.
        EXPECT_LE(callbacks_.Count(Callback::ReadDeviceSpace), 2u + PCI_CAPABILITY_WALK_LIMIT);
    }
}

TEST_F(PciIdentityTest, MemoryRangesComeFromTheBarDescriptorsOfTheTranslatedList) {
    // CM_RESOURCE_LIST has room for one descriptor only; the five behind it make space for the six
    // that d indexes.
    struct List {
        CM_RESOURCE_LIST list;
        CM_PARTIAL_RESOURCE_DESCRIPTOR more[5];
    } l{};
    l.list.Count = 1;
    auto* d = l.list.List[0].PartialResourceList.PartialDescriptors;
    auto memory = [&](int i, USHORT flags, ULONGLONG start, ULONG length) {
        d[i].Type = CmResourceTypeMemory;
        d[i].Flags = flags;
        d[i].u.Memory.Start.QuadPart = static_cast<LONGLONG>(start);
        d[i].u.Memory.Length = length;
    };
    // Type 1 is a port descriptor, so the first range reported must come from index 1.
    d[0].Type = 1;
    memory(1, CM_RESOURCE_MEMORY_BAR, 0xE0000000, 0x1000000);
    memory(2, 0, 0xA0000, 0x20000); // not a BAR
    memory(3, CM_RESOURCE_MEMORY_BAR, 0xD0000000, 0x4000000);
    // Indexes 4 and 5 are BARs of length zero at the end of the list. They leave the count at 2,
    // not 4.
    memory(4, CM_RESOURCE_MEMORY_BAR, 0xF0000000, 0);
    memory(5, CM_RESOURCE_MEMORY_BAR, 0xF1000000, 0);
    l.list.List[0].PartialResourceList.Count = 6;
    view_.DeviceInfo.TranslatedResourceList = &l.list;

    ACCESS_RANGE ranges[ACCESS_RANGE_PCI_ROWS]{};
    ULONG count = ACCESS_RANGE_PCI_ROWS;
    FindTranslatedResources(&view_, &count, ranges);
    EXPECT_EQ(count, 2u) << "empty ranges at the end do not count";
    EXPECT_EQ(ranges[0].RangeStart.QuadPart, 0xE0000000);
    EXPECT_EQ(ranges[0].RangeLength, 0x1000000u);
    EXPECT_EQ(ranges[1].RangeStart.QuadPart, 0xD0000000);
    EXPECT_EQ(ranges[0].RangeInIoSpace, 0);

    // The count is both input and output: the capacity going in, the number of ranges coming out.
    // Two ranges qualify here, but there is room for one.
    count = 1;
    FindTranslatedResources(&view_, &count, ranges);
    EXPECT_EQ(count, 1u) << "never more than asked for";
    // A missing list is an answer of zero ranges, so the count must be overwritten rather than
    // left at the capacity.
    view_.DeviceInfo.TranslatedResourceList = nullptr;
    count = ACCESS_RANGE_PCI_ROWS;
    FindTranslatedResources(&view_, &count, ranges);
    EXPECT_EQ(count, 0u);
}

TEST_F(PciIdentityTest, TheRomCopyIsZeroBeyondAShortRead) {
    callbacks_.Rom.assign(0x10000, 0x5A);
    auto* image = static_cast<uint8_t*>(ReadVideoRom(&view_, 0x10000));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(image, image + 0x10000), callbacks_.Rom);
    // The image is a pool allocation that the caller owns and must free.
    FreePool(image);

    callbacks_.RomShortRead = 0x300;
    image = static_cast<uint8_t*>(ReadVideoRom(&view_, 0x10000));
    ASSERT_NE(image, nullptr);
    size_t set = 0, zero = 0;
    // Counts the bytes that are right on each side of 0x300: 0x5A below it, 0 from there on. Only
    // if every byte is right do both totals reach their full size.
    for (size_t i = 0; i < 0x10000; ++i)
        (i < 0x300 ? set : zero) += image[i] == (i < 0x300 ? 0x5A : 0);
    EXPECT_EQ(set, 0x300u);
    EXPECT_EQ(zero, 0x10000u - 0x300);
    FreePool(image);

    // With the pool allocation made to fail, the routine returns null and there is nothing to
    // free.
    plat::PoolFailNth(1);
    EXPECT_EQ(ReadVideoRom(&view_, 0x10000), nullptr);
}

// ---------------------------------------------------------------- configuration space through the HAL
class HalConfigTest : public orx_test::KernelTest {
protected:
    // Gives the adapter on bus 1 a two-entry list: 0x34 leads to 0x60 (id 1), which leads to the
    // AGP capability (id 2) with its command dword 8 bytes in. The bridge on bus 0 has no list.
    // Bus 4 holds only device 3, so device 0 is absent there. The arrays are used in place: later
    // edits to adapter_ are seen by the routines, and their writes show up in it.
    void SetUp() override {
        KernelTest::SetUp();
        std::memset(adapter_, 0, sizeof adapter_);
        std::memset(bridge_, 0, sizeof bridge_);
        adapter_[0x34] = 0x60;
        adapter_[0x60] = 0x01;
        adapter_[0x61] = kAgpCapabilityOffset;
        adapter_[kAgpCapabilityOffset] = 0x02;
        uint32_t command = 0x00000102;
        std::memcpy(adapter_ + kAgpCapabilityOffset + 8, &command, 4);
        bridge_[0x52] = 0x81;
        plat::SetPciConfigSpace(1, 0, adapter_);
        plat::SetPciConfigSpace(0, 0, bridge_);
        plat::SetPciConfigSpace(4, PciSlotNumber(3, 0), other_);
    }
    // The registered arrays are members of this fixture, so they are unregistered before it is
    // destroyed.
    void TearDown() override {
        plat::RemovePciConfigSpace(1, 0);
        plat::RemovePciConfigSpace(0, 0);
        plat::RemovePciConfigSpace(4, PciSlotNumber(3, 0));
        KernelTest::TearDown();
    }
    uint32_t Command() {
        uint32_t v;
        std::memcpy(&v, adapter_ + kAgpCapabilityOffset + 8, 4);
        return v;
    }
    uint8_t adapter_[256];
    uint8_t bridge_[256];
    uint8_t other_[256] = {};
    VIEW_EXTENSION view_{};
};

TEST_F(HalConfigTest, DwordReadsAndWritesOnDeviceZeroOfABus) {
    ULONG v = 0xAAAA;
    EXPECT_TRUE(ReadHostBridgeConfig(&view_, 0x50, &v));
    // The dword at 0x50 carries byte 0x52, set to 0x81 in SetUp, in bits 16 to 23.
    EXPECT_EQ((v >> 16) & 0xFF, 0x81u);
    EXPECT_TRUE(WritePciConfigDword(&view_, 1, 0x40, 0x12345678));
    EXPECT_TRUE(ReadPciConfigDword(&view_, 1, 0x40, &v));
    EXPECT_EQ(v, 0x12345678u);
    // A known pattern, so that the check after the two failed reads can tell an untouched value
    // from one overwritten with partial data.
    v = 0xAAAA;
    EXPECT_FALSE(ReadPciConfigDword(&view_, 7, 0x00, &v)) << "no such bus: 0 bytes";
    EXPECT_FALSE(ReadPciConfigDword(&view_, 4, 0x00, &v)) << "no device 0 on the bus: 2 bytes";
    EXPECT_EQ(v, 0xAAAAu) << "a failed read leaves the value";
    EXPECT_FALSE(WritePciConfigDword(&view_, 7, 0x40, 1));
}

TEST_F(HalConfigTest, FindAgpCapabilityFollowsTheListAndStopsOnBadLists) {
    ULONG offset = 0;
    EXPECT_TRUE(FindAgpCapability(&view_, 1, &offset));
    EXPECT_EQ(offset, kAgpCapabilityOffset);
    EXPECT_FALSE(FindAgpCapability(&view_, 0, &offset)) << "the bridge has no list";
    // Takes effect without registering the space again. The entry at 0x60 now leads back to
    // itself, so the AGP capability is never reached.
    adapter_[0x61] = 0x60; // a capability that names itself
    EXPECT_FALSE(FindAgpCapability(&view_, 1, &offset));
    adapter_[0x61] = 0x20; // below the header's end
    EXPECT_FALSE(FindAgpCapability(&view_, 1, &offset));
}

TEST_F(HalConfigTest, UpdateAgpCommandWritesOnlyAChange) {
    // The counter is a running total, so the checks compare against this starting value.
    size_t writes = plat::PciConfigWrites();
    // Keeping every bit and setting 0x100, which 0x102 already has, gives 0x102 again.
    EXPECT_TRUE(UpdateAgpCommand(&view_, 1, 0xFFFFFFFF, 0x100));
    EXPECT_EQ(plat::PciConfigWrites(), writes) << "unchanged: nothing written";
    // 0x102 & 0x007 leaves 0x002, and with 0x300 set the result is 0x302, which differs and costs
    // exactly one write.
    EXPECT_TRUE(UpdateAgpCommand(&view_, 1, 0x00000007, 0x00000300));
    EXPECT_EQ(Command(), 0x00000302u) << "set bits | (keep mask & command)";
    EXPECT_EQ(plat::PciConfigWrites(), writes + 1);
    EXPECT_FALSE(UpdateAgpCommand(&view_, 0, 0, 1)) << "no capability";
}

} // namespace
