// The start-up and power-up initialisation (engine stream, engine reset, host-bridge identity, the PCI Express
// retrain choice, the AGP chipset table), the monitor-range checks against EDID range descriptors, the refresh
// list of one resolution and the small register sequences after a configuration.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <vector>

#include "display_fixture.h"
#include "platform/kernel/control.h"
#include "platform/kernel/hal_bus.h"
#include "shared/placeholder_calls.h"

namespace {

using plat::adapter::Dir;
using plat::adapter::File;
using plat::adapter::Reg;

// Most tests here follow one pattern: seed registers, adapter fields or configuration spaces,
// clear the logs, call one driver function, then compare the recorded writes. Comparing whole
// write lists, and not just final values, also catches a changed order, a repeated write or an
// extra one.
class HardwareInit : public orx_test::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        SetMmio(true);
        // The engine chip is the default because most expectations below belong to it. Tests that
        // need the other chip overwrite ChipType after this point.
        hw->ChipType = CHIP_TYPE_GART_ENGINE;
        plat::ClearPciConfigWriteLog();
    }
    void TearDown() override {
        // Each space is unregistered while its buffer still exists. The platform layer works on
        // the memory inside spaces_, so a registration that outlived the fixture would point at
        // freed storage.
        for (auto& [key, space] : spaces_)
            plat::RemovePciConfigSpace(key.first, key.second);
        plat::SetPciConfigReadHook(nullptr);
        DisplayTest::TearDown();
    }
    // A configuration space answering at (bus, device) with the vendor/device and subsystem words.
    uint8_t* AddFunction(ULONG bus, ULONG device, USHORT vendor, USHORT id, USHORT subVendor = 0, USHORT sub = 0) {
        // A map keeps the address of an element when others are inserted, so a pointer returned
        // earlier stays valid after further calls. Adding the same (bus, device) again reuses that
        // buffer and wipes it, which gives every table row a fresh space.
        auto& space = spaces_[{bus, device}];
        space.fill(0);
        // The offsets are those of a standard PCI header: vendor at 0, device at 2, subsystem
        // vendor at 0x2C and subsystem at 0x2E. The words are copied in host byte order, so vendor
        // 0x1039 becomes the bytes 0x39, 0x10 on a little-endian machine.
        std::memcpy(space.data() + 0, &vendor, 2);
        std::memcpy(space.data() + 2, &id, 2);
        std::memcpy(space.data() + 0x2C, &subVendor, 2);
        std::memcpy(space.data() + 0x2E, &sub, 2);
        plat::SetPciConfigSpace(bus, device, space.data());
        // The live buffer is returned, not a copy. A caller can seed more bytes through it, and
        // can read back what the driver wrote, as SmallSequences does with the command byte.
        return space.data();
    }
    // Writes to a register file, as (index, value) in order.
    std::vector<std::pair<uint8_t, uint8_t>> WritesIn(File file) const {
        // Only data writes count. Reads and index selections are dropped, so a test pins the
        // values and their order and not the way the driver reaches the register.
        std::vector<std::pair<uint8_t, uint8_t>> writes;
        for (const auto& e : model.Events())
            if (e.reg == Reg::CrData && e.file == file && e.dir == Dir::Write)
                writes.emplace_back(uint8_t(e.index), uint8_t(e.value));
        return writes;
    }
    // Returns the values in write order, and an empty list when the offset was never written, so
    // the same helper can prove that a step did not happen.
    std::vector<uint32_t> MmioWritesAt(uint32_t offset) const {
        std::vector<uint32_t> values;
        for (const auto& w : model.MmioWriteLog())
            if (w.offset == offset)
                values.push_back(w.value);
        return values;
    }
    // The key is (bus, device), and the value is the 256 bytes of conventional configuration
    // space. An entry must be unregistered from the platform before it is erased here.
    std::map<std::pair<ULONG, ULONG>, std::array<uint8_t, 256>> spaces_;
};

// ---------------------------------------------------------------- initialisation

TEST_F(HardwareInit, EngineResetHoldsThenSettlesInVirtualTime) {
    std::vector<int64_t> stampsAtReset;
    // The time is taken inside the hook, at the moment of each write. Reading the clock after the
    // call would give only the total and not how the delay is split between hold and settle.
    model.SetEventHook([&](const plat::adapter::RegEvent& e) {
        if (e.reg == Reg::Mmio && e.index == 0x8524 && e.dir == Dir::Write)
            stampsAtReset.push_back(plat::StalledMicroseconds());
    });
    // Stalls add up in a running counter that may already be above zero, so the checks below use
    // differences from this start value.
    const int64_t start = plat::StalledMicroseconds();
    InitMemoryClocks(view0);
    const int64_t end = plat::StalledMicroseconds();
    model.SetEventHook(nullptr);
    EXPECT_EQ(MmioWritesAt(0x8524), (std::vector<uint32_t>{0xFF30, 0}));
    ASSERT_EQ(stampsAtReset.size(), 2u);
    // No stall may come before the first reset write. With the two checks that follow, this fixes
    // every stall in the call: 100 microseconds between the writes and 5000 after the second, 5100
    // in total. A new delay anywhere in InitMemoryClocks breaks one of the three.
    EXPECT_EQ(stampsAtReset[0], start);
    EXPECT_EQ(stampsAtReset[1] - stampsAtReset[0], 100);
    EXPECT_EQ(end - stampsAtReset[1], 5000);
}

TEST_F(HardwareInit, EngineStreamOnlyOnFamily11BelowRevision2) {
    // Each negative row changes one condition: revision 2 is the first revision without the
    // stream, and family 9 has a revision low enough but the wrong family.
    struct Row {
        LONG family;
        USHORT revision;
        bool stream;
    } rows[] = {{11, 1, true}, {11, 2, false}, {9, 0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.family << " rev " << r.revision);
        view0->ChipFamily = r.family;
        hw->RevisionId = r.revision;
        model.ClearLog();
        InitMemoryClocks(view0);
        std::vector<uint32_t> window;
        // Values are gathered from the whole range 0x10000 to 0x1FFFF in write order, whatever
        // their exact offset. The test therefore fixes the content of the stream but not the
        // address of each word.
        for (const auto& w : model.MmioWriteLog())
            if (w.offset >= 0x10000 && w.offset < 0x20000)
                window.push_back(w.value);
        if (!r.stream) {
            EXPECT_TRUE(window.empty());
            continue;
        }
        // This guards the iterator arithmetic below. Six words from the front and four from the
        // back need at least ten, or the ranges would overlap or run outside the vector.
        ASSERT_GE(window.size(), 10u);
        EXPECT_EQ(std::vector<uint32_t>(window.begin(), window.begin() + 6),
                  (std::vector<uint32_t>{0x90102050, 0x20403F30, 0x40040020, 0x40040020, 0x40040020, 0x20020010}));
        EXPECT_EQ(std::vector<uint32_t>(window.end() - 4, window.end()),
                  (std::vector<uint32_t>{0x90002050, 0x80000007, 0x98002069, 0x00000000}));
    }
}

TEST_F(HardwareInit, HostBridgeIdentityFromBusZeroDeviceZero) {
    AddFunction(0, 0, 0x1039, 0x0746, 0x10CF, 0x1234);
    InitMemoryClocks(view0);
    EXPECT_EQ(hw->HostBridgeVendorId, 0x1039);
    EXPECT_EQ(hw->HostBridgeDeviceId, 0x0746);
    EXPECT_EQ(hw->HostBridgeSubsystemVendorId, 0x10CF);
    EXPECT_EQ(hw->HostBridgeSubsystemId, 0x1234);
    // Unregistering comes before clear(), which frees the buffer the platform would otherwise
    // still read.
    plat::RemovePciConfigSpace(0, 0);
    spaces_.clear();
    InitMemoryClocks(view0);
    // The first run left 0x1039 in the field, so reading 0x8086 now shows that the preset is
    // stored again on every call and that an old identity does not survive when nothing answers.
    EXPECT_EQ(hw->HostBridgeVendorId, 0x8086) << "no host bridge: the preset vendor";
}

// The chipset table of AGP boards, transcribed: configuration writes (bus, device, offset, value) and class-8
// writes in order, CR36 and the view flag.
TEST_F(HardwareInit, AgpChipsetTableWritesExactlyItsRow) {
    using Config = std::array<ULONG, 4>;
    using Regs = std::vector<std::pair<uint8_t, uint8_t>>;
    // Each list must match completely, so an empty list means that no write of that kind is
    // allowed. A config entry is (bus, device, offset, value). Some values are spelled as an
    // operation on the seeded byte: 0x40 | 0x02 is the seeded 0xD1 with bit 1 added, and 0xFF &
    // 0xBF is a seeded 0xFF with bit 6 cleared.
    struct Row {
        USHORT vendor, device;
        LONG family;
        std::vector<Config> config;
        Regs class8;
        int cr36; // -1: untouched
        bool viewFlag;
    } rows[] = {
        {0x10DE, 0x01E0, 1, {}, {{0xAC, 0x0F}, {0xBA, 0x33}, {0xB5, 0x30}}, -1, false},
        {0x10DE, 0x01E0, 8, {}, {{0xAC, 0x0F}, {0xAB, 0x33}}, -1, false},
        {0x10DE, 0x00D1, 8, {}, {{0xAC, 0x0F}, {0xAB, 0x33}, {0xBA, 0x22}}, -1, false},
        {0x10DE, 0x00E1, 1, {}, {}, -1, false},
        {0x5A54, 0x3168, 1, {}, {}, 0xFF & 0xBF, false},
        {0x5A54, 0x0269, 8, {{0, 0, 0x41, 0xC0}, {0, 0, 0x42, 0x11}, {0, 0, 0x43, 0xC0}}, {{0xAC, 0x07}}, -1, false},
        {0x5A54,
         0x0314,
         1,
         {{0, 0, 0xBF, 0xFF & 0xBF}},
         {{0xBA, 0xF3}, {0xB0, 0x00}, {0xB1, 0x00}, {0xAC, 0x01}},
         0xBD,
         false},
        {0x1039,
         0x0648,
         1,
         {{0, 0, 0xD1, 0x40 | 0x02},
          {0, 1, 0xD3, 0x06},
          {0, 0, 0xD0, 0x98},
          {0, 1, 0xDB, 0x02},
          {0, 1, 0xDC, 0x03},
          {0, 1, 0xDD, 0x07},
          {0, 1, 0xDE, 0x07},
          {0, 0, 0xD1, 0x01},
          {0, 0, 0xD1, 0x03}},
         {{0xBA, 0x33}, {0xB5, 0x20}, {0xAC, 0x00}, {0xB8, 0x11}},
         -1,
         false},
        {0x1039,
         0x0655,
         8,
         {{0, 0, 0xD1, 0x42}, {0, 0, 0xD1, 0x03}},
         {{0xBA, 0x33}, {0xB5, 0x20}, {0xAC, 0x00}, {0xB8, 0x11}, {0xAB, 0x55}},
         -1,
         false},
        {0x1039,
         0x0746,
         8,
         {{0, 0, 0xD1, 0x42},
          {0, 0, 0xDB, 0x12},
          {0, 0, 0xD3, 0x06},
          {0, 0, 0xA4, 0x07},
          {0, 0, 0xA5, 0x07},
          {0, 0, 0xA0, 0x77},
          {0, 0, 0xA1, 0x77},
          {0, 0, 0xA6, 0x12},
          {0, 0, 0xA7, 0x10}},
         {{0xBA, 0x33}, {0xB5, 0x20}, {0xAC, 0x00}, {0xB8, 0x11}, {0xB0, 0xFF}, {0xB1, 0xFF}, {0xB6, 0x11}},
         0xBD,
         false},
        {0x1039,
         0x0746,
         1,
         {{0, 0, 0xD1, 0x42}, {0, 0, 0xDB, 0xFF}, {0, 0, 0xD3, 0xFF}, {0, 0, 0xA7, 0x10}},
         {{0xBA, 0x33}, {0xB5, 0x20}, {0xAC, 0x00}, {0xB8, 0x11}},
         -1,
         false},
        {0x1039, 0x0650, 8, {{0, 0, 0xD1, 0x42}}, {{0xBA, 0x33}, {0xB5, 0x20}, {0xAC, 0x00}, {0xB8, 0x11}}, -1, true},
        {0x10B9, 0x1689, 1, {{1, 0, 0x40, 0x08}}, {}, -1, true},
        {0x10B9, 0x1695, 8, {}, {}, -1, false},
        {0x8086, 0x1234, 1, {}, {}, -1, false},
    };
    // Bus type 1 selects the AGP path. The retrain test below uses 2 for PCI Express.
    hw->BusType = 1;
    hw->AdapterInfo.BusNumber = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.vendor << ":" << r.device << " family " << std::dec
                                        << r.family);
        uint8_t* host = AddFunction(0, 0, r.vendor, r.device);
        // The host bridge is seeded with values that reveal a read-modify-write. From 0x40 at 0xD1
        // the expected 0x42 proves that bit 6 was kept, and 0xFF at 0xBF turns into 0xBF when only
        // bit 6 is cleared. With zeros, a plain overwrite could not be told apart.
        host[0xD1] = 0x40;
        for (int offset : {0xBF, 0xDB, 0xD3})
            host[offset] = 0xFF;
        // Device 1 on bus 0 has to answer because the 0x1039:0x0648 row expects writes to it as
        // well as to the bridge. The adapter itself sits at bus 1, device 0, matching the
        // BusNumber set above.
        AddFunction(0, 1, 0x1039, 0x0001);
        AddFunction(1, 0, 0x5A54, 0x8E00);
        view0->ChipFamily = r.family;
        // The view flag is only ever expected to be raised, so without this reset a row that sets
        // it would leak into the next one, as 0x1689 would into 0x1695.
        view0->ViewFlags = 0;
        // All bits start set, so an untouched register reads 0xFF and a cleared bit stands out:
        // 0xBF lacks bit 6, and 0xBD lacks bits 6 and 1.
        model.Set(File::Cr, 0x36, 0xFF);
        model.ClearLog();
        plat::ClearPciConfigWriteLog();
        InitMemoryClocks(view0);
        std::vector<Config> config;
        // Only the low byte of each logged value is compared, because the table lists byte values.
        for (const auto& w : plat::PciConfigWriteLog())
            config.push_back({w.bus, w.slot, w.offset, w.value & 0xFF});
        EXPECT_EQ(config, r.config);
        EXPECT_EQ(WritesIn(File::CrBank8), r.class8);
        // A row value of -1 stands for the seed 0xFF, so "untouched" is checked as well and not
        // skipped.
        EXPECT_EQ(model.Get(File::Cr, 0x36), r.cr36 < 0 ? 0xFF : r.cr36);
        EXPECT_EQ((view0->ViewFlags & 0x100) != 0, r.viewFlag);
    }
}

TEST_F(HardwareInit, PciExpressRetrainChoiceByHostBridge) {
    // setBank and retrain are independent results, and the rows cover all four combinations. The
    // vendor and device belong to the host bridge at (0, 0), while rootPort decides whether
    // anything answers at (0, 1). Revision 2 against 3 marks the limit on 2580. With 0x10CF as
    // subsystem vendor of either the bridge or the adapter, 2590 retrains even at revision 5.
    struct Row {
        const char* name;
        USHORT vendor, device, hostSubVendor, adapterSubVendor;
        bool rootPort;
        USHORT revision;
        UCHAR linkWidth;
        bool setBank, retrain;
    } rows[] = {
        {"root port absent on 2580", 0x8086, 0x2580, 0, 0, false, 2, 16, true, false},
        {"root port present on 2580, early revision", 0x8086, 0x2580, 0, 0, true, 2, 16, false, true},
        {"root port present on 2580, later revision", 0x8086, 0x2580, 0, 0, true, 3, 16, false, false},
        {"2590 without the vendor platform", 0x8086, 0x2590, 0, 0, true, 2, 16, false, false},
        {"2590 with the vendor's host bridge", 0x8086, 0x2590, 0x10CF, 0, true, 5, 16, false, true},
        {"2590 with the vendor's adapter", 0x8086, 0x2590, 0, 0x10CF, true, 5, 16, false, true},
        {"vendor 10DE", 0x10DE, 0x0001, 0, 0, true, 2, 16, true, true},
        {"vendor 1002", 0x1002, 0x0001, 0, 0, true, 2, 16, false, false},
        {"vendor 10B9", 0x10B9, 0x0001, 0, 0, true, 2, 16, true, false},
        {"link already at one lane", 0x10DE, 0x0001, 0, 0, true, 2, 1, true, false},
    };
    hw->BusType = 2;
    view0->ChipFamily = 9;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every row starts with an empty bus. A root port left from the previous row would
        // otherwise answer in the row that needs it absent.
        for (auto& [key, space] : spaces_)
            plat::RemovePciConfigSpace(key.first, key.second);
        spaces_.clear();
        AddFunction(0, 0, r.vendor, r.device, r.hostSubVendor);
        if (r.rootPort)
            AddFunction(0, 1, 0x8086, 0x0001);
        hw->SubsystemVendorId = r.adapterSubVendor;
        hw->RevisionId = r.revision;
        view0->LinkWidth = r.linkWidth;
        // Bit 31 is clear in the seed, so the expected 0x80000208 shows that a retrain sets that
        // bit and keeps the rest.
        model.MmioSet(0x8540, 0x00000208);
        // Three different values make a mix-up visible: each register must get its own old content
        // back, not that of a neighbour.
        model.MmioSet(0x48C00, 0x11111111);
        model.MmioSet(0x48C04, 0x22222222);
        model.MmioSet(0x48C80, 0x33333333);
        // The bank choice turns 0x01 into 0x83, which is the seed with bits 7 and 1 added. Bit 0
        // has to survive.
        model.Set(File::CrBank8, 0x70, 0x01);
        model.Set(File::Cr, 0x37, 0x00);
        model.Set(File::Sr, 0x2A, 0x01);
        // The retrain finishes at once: CRA6's busy bits read clear.
        model.SetEventHook([&](const plat::adapter::RegEvent& e) {
            if (e.reg == Reg::CrData && e.file == File::CrBank8 && e.index == 0xA6 && e.dir == Dir::Write)
                model.Set(File::CrBank8, 0xA6, 0);
        });
        model.ClearLog();
        InitMemoryClocks(view0);
        model.SetEventHook(nullptr);
        EXPECT_EQ(model.Get(File::CrBank8, 0x70), r.setBank ? 0x83 : 0x01);
        // A list of one element demands exactly one write, so starting the retrain twice would
        // fail just as leaving it out would.
        EXPECT_EQ(MmioWritesAt(0x8540), r.retrain ? std::vector<uint32_t>{0x80000208} : std::vector<uint32_t>{});
        EXPECT_EQ(model.Get(File::Cr, 0x37), r.retrain ? 0x10 : 0x00) << "CR37 bit 4 stays set after a retrain";
        if (r.retrain) {
            // The value equals the seed, so reading the register afterwards would prove nothing.
            // The write log shows that it was really written back, and only once.
            EXPECT_EQ(MmioWritesAt(0x48C00), std::vector<uint32_t>{0x11111111});
            EXPECT_EQ(MmioWritesAt(0x48C04), std::vector<uint32_t>{0x22222222});
            EXPECT_EQ(MmioWritesAt(0x48C80), std::vector<uint32_t>{0x33333333});
            EXPECT_EQ(model.Get(File::Sr, 0x2A), 0x01) << "SR2A back as remembered";
        } else {
            EXPECT_TRUE(MmioWritesAt(0x48C00).empty());
        }
    }
}

TEST_F(HardwareInit, PollingModeOnOneHostBridge) {
    hw->BusType = 2;
    view0->ChipFamily = 9;
    hw->RevisionId = 5;
    // Only the bridge answers in this test; there is no function at (0, 1). The polling choice
    // therefore has to follow from the bridge's vendor and device alone.
    AddFunction(0, 0, 0x5A54, 0x0238);
    InitMemoryClocks(view0);
    EXPECT_EQ(view0->PollingMode, 1u);
}

// ---------------------------------------------------------------- monitor range

// A version-1 EDID with a range-limits descriptor in the given slot.
std::array<UCHAR, 128> EdidWithRange(int slot, UCHAR minV, UCHAR maxV, UCHAR minH, UCHAR maxH, UCHAR clock10) {
    // Everything not set here stays zero, including the checksum in byte 127, so range code that
    // verified the checksum would turn these EDIDs away. A negative slot gives a version 1.3 EDID
    // with no range descriptor at all.
    std::array<UCHAR, 128> edid{};
    const UCHAR header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(edid.data(), header, 8);
    edid[18] = 1;
    edid[19] = 3;
    if (slot >= 0) {
        // The four descriptors of 18 bytes start at byte 54, so slot 3 covers bytes 108 to 125.
        // Slots above 3 would run past the 128-byte block.
        UCHAR* d = edid.data() + 54 + slot * 18;
        // The leading zero bytes mark the block as a display descriptor and not a detailed timing,
        // and 0xFD is the tag for range limits. They are already zero from the initialisation.
        d[3] = 0xFD;
        d[5] = minV;
        d[6] = maxV;
        d[7] = minH;
        d[8] = maxH;
        // The unit is 10 MHz, so 20 allows pixel clocks up to 200 MHz.
        d[9] = clock10;
    }
    return edid;
}

// Adds a mode list to the fixture. The vector owns the entries and the view holds only a raw
// pointer and a count, so a test that refills modes_ must set both view fields again.
class MonitorRange : public HardwareInit {
protected:
    void SetUp() override {
        HardwareInit::SetUp();
        modes_.resize(2);
        for (size_t i = 0; i < modes_.size(); ++i) {
            modes_[i] = MODE_ENTRY{};
            modes_[i].Info.ModeIndex = ULONG(i);
        }
        view0->ModeList = modes_.data();
        view0->ModeCount = ULONG(modes_.size());
    }
    void TearDown() override {
        // The vector dies with the fixture, so the view must let go of it before the base class
        // tears down.
        view0->ModeList = nullptr;
        HardwareInit::TearDown();
    }
    std::vector<MODE_ENTRY> modes_;
};

TEST_F(MonitorRange, CheckAnswersByDeviceDescriptorAndRate) {
    // A device's record index is the position of its bit in the device mask: the CRT is bit 0 and
    // the DVI is bit 5.
    constexpr int kCrtRecord = 0, kDviRecord = 5;
    // The answers are 0 for a rate in range, 1 for a rate outside it, 2 for the TV and 3 when
    // there is no usable range descriptor. An index past the list also gives 1.
    struct Row {
        const char* name;
        ULONG device;
        int descriptorSlot; // -1: none
        UCHAR maxClock;
        ULONG frequency, buildRefresh;
        ULONG answer;
    } rows[] = {
        {"TV has no range data", DEVICE_TV, 1, 20, 60, 0, 2},
        {"no range descriptor", DEVICE_CRT, -1, 20, 60, 0, 3},
        {"a maximum pixel clock of 0 is unusable", DEVICE_CRT, 0, 0, 60, 0, 3},
        {"75 Hz in 50-75", DEVICE_CRT, 2, 20, 75, 0, 0},
        {"76 Hz out of 50-75", DEVICE_CRT, 3, 20, 76, 0, 1},
        {"49 Hz below", DEVICE_DVI, 0, 20, 49, 0, 1},
        {"frequency 1 takes the build refresh", DEVICE_CRT, 0, 20, 1, 85, 1},
        {"CRT first when several", DEVICE_CRT | DEVICE_DVI, 0, 20, 75, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto edid = EdidWithRange(r.descriptorSlot, 50, 75, 30, 80, r.maxClock);
        for (int record : {kCrtRecord, kDviRecord})
            std::memcpy(hw->DeviceRecords[record].Edid, edid.data(), 128);
        hw->DeviceRecords[kDviRecord].Edid[18] = 2; // the DVI's EDID is not version 1: only the CRT's counts
        // The DVI-only row needs a usable EDID on the DVI. Left at version 2, its 49 Hz could not
        // be judged against the range.
        if (r.device == DEVICE_DVI)
            hw->DeviceRecords[kDviRecord].Edid[18] = 1;
        // The tested mode is entry 1, not entry 0, so code that ignores its index argument and
        // always takes the first entry reads a blank mode.
        modes_[1].Info.Frequency = r.frequency;
        modes_[1].BuildRefresh = r.buildRefresh;
        EXPECT_EQ(CheckModeAgainstMonitorRange(view0, r.device, 1), r.answer);
    }
    EXPECT_EQ(CheckModeAgainstMonitorRange(view0, DEVICE_CRT, 7), 1u) << "an index past the list";
}

TEST_F(MonitorRange, TimingInRangeUsesTheRealTiming) {
    // Both estimates add 13 percent of blanking to each dimension, 768 x 1.13 = 867.84 and 1024 x
    // 1.13 = 1157.12, and give whole numbers.
    EXPECT_EQ(HorizontalRateKhz(85, 768), 74u);   // 73.76 kHz
    EXPECT_EQ(PixelClockMhz(85, 1024, 768), 85u); // 85 x 867.84 x 1157.12 / 10^6 = 85.4
    // 1024 x 768 at 85 Hz is the VESA DMT timing of 94.5 MHz and 1376 x 808 pixels: 68.677 kHz.
    OUTPUT_DEVICE_RECORD device{};
    // A resolution is packed with the width in the high half and the height in the low half, so
    // this is 0x04000300.
    device.Resolution = 1024u << 16 | 768;
    // The refresh table is indexed by resolution and then by slot. Slot 2 holds 85 Hz, and the
    // checks below pass the same slot number.
    device.RefreshTable[ResolutionToIndex(device.Resolution)][2] = 85;
    // The limits lie between the estimate and the real timing, so each would flip if the estimate
    // were used. A maximum of 69 kHz admits the real 68.677 but not 74; a minimum of 69 refuses
    // the real rate but would admit 74; and 90 MHz refuses the real 94.5 but would admit 85.
    struct Row {
        const char* name;
        UCHAR minV, maxV, minH, maxH, clock10;
        UCHAR version;
        bool declared; // a standard timing of 1024 x 768 at 85 Hz
        ULONG answer;
    } rows[] = {
        {"all in range", 50, 85, 30, 69, 10, 1, false, 1},
        {"horizontal above", 50, 85, 30, 68, 10, 1, false, 0},
        {"horizontal below", 50, 85, 69, 80, 10, 1, false, 0},
        {"refresh above", 50, 84, 30, 80, 10, 1, false, 0},
        {"pixel clock above", 50, 85, 30, 80, 9, 1, false, 0},
        {"not version 1", 50, 85, 30, 80, 10, 2, false, 0},
        {"a mode the EDID lists is never refused", 50, 60, 30, 60, 6, 1, true, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto edid = EdidWithRange(1, r.minV, r.maxV, r.minH, r.maxH, r.clock10);
        // The first standard timing sits in bytes 38 and 39. Width is stored as 1024 / 8 - 31 =
        // 97, and the second byte combines aspect code 01 in its top bits with 85 - 60 = 25,
        // giving 0x59. This row's range tops out at 60 Hz, 60 kHz and 60 MHz, so only the listing
        // can make the mode pass.
        if (r.declared) {
            edid[38] = 1024 / 8 - 31;
            edid[39] = 0x40 | (85 - 60); // 4:3 at 85 Hz
        }
        std::memcpy(device.Edid, edid.data(), 128);
        // The version goes in after the copy because EdidWithRange always stores 1.
        device.Edid[18] = r.version;
        EXPECT_EQ(IsTimingInMonitorRange(view0, &device, 2), r.answer);
    }
    EXPECT_EQ(IsTimingInMonitorRange(view0, &device, 6), 0u) << "slots run 0 to 5";
    EXPECT_EQ(IsTimingInMonitorRange(view0, nullptr, 0), 0u);
}

// For mode 0 the list holds entries with the same size and depth. Entry 1 drops out by its size
// and entry 3 by its 16 bits per pixel. Entry 2 stays although its valid byte is 0, so validity is
// no filter here.
TEST_F(MonitorRange, RefreshListIsSortedAndKeepsTheValidBytes) {
    struct Mode {
        ULONG width, height, bpp, frequency;
        UCHAR valid;
    } modes[] = {
        {1024, 768, 32, 60, 1}, {800, 600, 32, 75, 1},  {1024, 768, 32, 85, 0},
        {1024, 768, 16, 75, 1}, {1024, 768, 32, 75, 1},
    };
    modes_.assign(std::size(modes), MODE_ENTRY{});
    for (size_t i = 0; i < modes_.size(); ++i) {
        modes_[i].Valid = modes[i].valid;
        modes_[i].Info.ModeIndex = ULONG(i);
        modes_[i].Info.VisScreenWidth = modes[i].width;
        modes_[i].Info.VisScreenHeight = modes[i].height;
        modes_[i].Info.NumberOfPlanes = 1;
        modes_[i].Info.BitsPerPlane = modes[i].bpp;
        modes_[i].Info.Frequency = modes[i].frequency;
    }
    // Growing the vector from two to five entries may move it, so the pointer stored by SetUp can
    // no longer be used.
    view0->ModeList = modes_.data();
    view0->ModeCount = ULONG(modes_.size());
    ULONG indices[8] = {};
    // The assertion stops the test on a wrong count, since the next line reads three indices. They
    // are positions in the mode list, ordered from the highest refresh to the lowest.
    ASSERT_EQ(CollectRefreshRatesForMode(view0, 0, indices, 8), 3u);
    EXPECT_EQ(std::vector<ULONG>(indices, indices + 3), (std::vector<ULONG>{2, 4, 0})) << "85, 75, 60";
    for (size_t i = 0; i < modes_.size(); ++i)
        EXPECT_EQ(modes_[i].Valid, modes[i].valid) << "entry " << i << " keeps its valid byte";
    // The return value is the number of indices stored, not the number that match: three entries
    // match, but room for two gives 2.
    EXPECT_EQ(CollectRefreshRatesForMode(view0, 0, indices, 2), 2u) << "the capacity bounds the list";
    EXPECT_EQ(CollectRefreshRatesForMode(view0, 9, indices, 8), 0u);
}

struct TimingCall {
    ULONG width, height;
    UCHAR refresh, iga;
    bool operator==(const TimingCall&) const = default;
};
// The BIOS operation is a plain function pointer that cannot carry captured state, so the recorder
// has to collect its calls in a global. Each row clears it before use.
std::vector<TimingCall> g_timingCalls;
ULONG RecordIgaTiming(CBIOS_CONTEXT*, ULONG width, ULONG height, UCHAR refresh, UCHAR iga) {
    g_timingCalls.push_back({width, height, refresh, iga});
    return 0;
}

// Bit 0 of the flags uses the requested rate as the starting point, and bit 1 applies the monitor
// range. For 1024 x 768 the listed rates are 85, 75 and 60. A request of 70 starts at 60, the
// highest listed rate not above it. Without a request the search starts at 85, and with a maximum
// of 74 it passes over 85 and 75 and ends at 60.
TEST_F(MonitorRange, RefreshFitTakesTheNearestRateInsideTheRange) {
    struct Mode {
        ULONG width, height, frequency;
    } modes[] = {{1024, 768, 85}, {800, 600, 60}, {1024, 768, 75}, {1024, 768, 60}, {640, 400, 70}};
    // The 800 x 600 and 640 x 400 entries share the list, so a fit that did not compare sizes
    // could pick 60 or 70 from the wrong resolution.
    modes_.assign(std::size(modes), MODE_ENTRY{});
    for (size_t i = 0; i < modes_.size(); ++i) {
        modes_[i].Valid = 1;
        modes_[i].Info.ModeIndex = ULONG(i);
        modes_[i].Info.VisScreenWidth = modes[i].width;
        modes_[i].Info.VisScreenHeight = modes[i].height;
        modes_[i].Info.NumberOfPlanes = 1;
        modes_[i].Info.BitsPerPlane = 32;
        modes_[i].Info.Frequency = modes[i].frequency;
    }
    view0->ModeList = modes_.data();
    view0->ModeCount = ULONG(modes_.size());
    bios->ops.pfnSetIgaTiming = RecordIgaTiming;
    // The CRT on the first controller decides two things checked below: the EDID comes from record
    // 0, and the timing must be programmed on controller 0.
    hw->ControllerRecords[0].Devices = DEVICE_CRT;
    struct Row {
        const char* name;
        ULONG flags, requested;
        UCHAR maxRate;
        int descriptor; // -1 none
        ULONG currentRefresh, width, height;
        std::vector<UCHAR> programmed;
    } rows[] = {
        {"75 out of range programs 60", 3, 75, 74, 0, 60, 1024, 768, {60}},
        {"75 in range", 3, 75, 85, 0, 60, 1024, 768, {75}},
        {"a request between listed rates starts below it", 3, 70, 85, 0, 60, 1024, 768, {60}},
        {"a request below every rate starts at the lowest", 3, 50, 85, 0, 60, 1024, 768, {60}},
        {"without the request the highest in range", 2, 0, 74, 0, 60, 1024, 768, {60}},
        {"the request alone ignores the range", 1, 85, 55, 0, 60, 1024, 768, {85}},
        {"nothing in range programs nothing", 3, 75, 55, 0, 60, 1024, 768, {}},
        {"no range descriptor programs nothing", 3, 75, 85, -1, 60, 1024, 768, {}},
        {"no fit flags", 0, 75, 85, 0, 60, 1024, 768, {}},
        {"only 60 Hz modes", 0x8001, 75, 85, 0, 75, 1024, 768, {}},
        {"below 480 lines", 3, 70, 85, 0, 70, 640, 400, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_timingCalls.clear();
        // The horizontal limit of 80 kHz and the clock limit of 200 MHz are wide enough for 1024 x
        // 768 at 85 Hz, so only the vertical limit decides a row.
        const auto edid = EdidWithRange(r.descriptor, 50, r.maxRate, 30, 80, 20);
        std::memcpy(hw->DeviceRecords[0].Edid, edid.data(), 128);
        hw->RefreshFitFlags = r.flags;
        hw->RefreshFitRequested = r.requested;
        view0->CurrentMode.Request = MODE_REQUEST{32, r.width, r.height, 0, r.currentRefresh, 0};
        FitRefreshToMonitorRange(view0);
        std::vector<UCHAR> programmed;
        for (const TimingCall& c : g_timingCalls) {
            EXPECT_EQ(c.width, r.width);
            EXPECT_EQ(c.height, r.height);
            EXPECT_EQ(c.iga, 0);
            programmed.push_back(c.refresh);
        }
        // The whole list is compared, so programming a second rate after the first counts as a
        // failure, and so does any call in the rows that expect none.
        EXPECT_EQ(programmed, r.programmed);
    }
    view0->ModeList = nullptr;
}

// ---------------------------------------------------------------- adjustments

TEST_F(HardwareInit, FetchCountDoublesOnlyAt16BitsPerPixel) {
    // The fetch count is eleven bits wide: bits 8 to 10 in the low three bits of CR90 and the rest
    // in CR91. From 0xF1 and 0x40 the count is 0x140; doubled it is 0x280, stored as 0xF2 and
    // 0x80. In the last row 0x7FF doubles to 0xFFE, whose bit 11 is cut off so that the upper bits
    // of CR90 stay as they were. The panel 0x0578041A is 1400 x 1050, and a wider mode gets 1400 /
    // 8 = 175.
    struct Row {
        const char* name;
        ULONG bpp, width, height, active, panel;
        UCHAR cr90, cr91;
        UCHAR cr90After, cr91After;
    } rows[] = {
        {"16 bpp doubles", 16, 1024, 768, 0x1, 0, 0xF1, 0x40, 0xF2, 0x80},
        {"8 bpp unchanged", 8, 1024, 768, 0x1, 0, 0xF1, 0x40, 0xF1, 0x40},
        {"32 bpp unchanged", 32, 1024, 768, 0x1, 0, 0xF1, 0x40, 0xF1, 0x40},
        {"larger than the wide panel", 16, 1600, 1200, 0x2, 0x0578041A, 0xF1, 0x40, 0xF0, 175},
        {"inside the wide panel", 16, 1400, 1050, 0x2, 0x0578041A, 0xF1, 0x40, 0xF2, 0x80},
        {"high bits stay in their field", 16, 1024, 768, 0x1, 0, 0xF7, 0xFF, 0xF7, 0xFE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        view0->CurrentMode.Request = MODE_REQUEST{r.bpp, r.width, r.height, 0, 60, 0};
        hw->ActiveDevices = r.active;
        hw->PanelSize = r.panel;
        model.Set(File::Cr, 0x90, r.cr90);
        model.Set(File::Cr, 0x91, r.cr91);
        AdjustIgaFetchCount(view0, 0);
        EXPECT_EQ(model.Get(File::Cr, 0x90), r.cr90After);
        EXPECT_EQ(model.Get(File::Cr, 0x91), r.cr91After);
    }
}

// The display size of a controller by its output record: CRTC values as the VGA layout packs them (a display
// end or blank start is stored as the value minus one; the horizontal one in character clocks), and the fetch
// count of the GART-engine chip in 8-byte units (32 pixels per unit at 8 bits per pixel, rounded up).
TEST_F(HardwareInit, DisplaySizeFromTheOutputRecord) {
    // This value is both the seed and the expectation for a register that must not be written. It
    // works because no row expects 0x11 as a written result.
    constexpr UCHAR kUntouched = 0x11;
    // In the flags, bit 23 asks for the vertical size and bit 22 for the horizontal one. For 1280
    // x 720, the height gives 719 = 0x2CF: 0xCF goes to CR12 and bit 9 to bit 6 of CR07. The width
    // gives 1280 / 8 - 1 = 0x9F in CR01 and a fetch count of 1280 / 8 = 0xA0. In the clamped row
    // the width becomes the smaller of 1280 and 1024, giving 0x7F and 0x80, while 720 stays
    // because it is below 768.
    struct Row {
        const char* name;
        ULONG controller, devices;
        UCHAR scaled;
        ULONG flags;
        bool newCbios, engineChip;
        ULONG bpp, width, height, deviceResolution;
        UCHAR cr12, cr15, cr07, cr01, cr90, cr91; // kUntouched: not written
    } rows[] = {
        {"scaled HDTV on the second controller takes the device's size", 1, DEVICE_HDTV, 1, 0xC00000, false, true, 32,
         1024, 768, 0x050002D0, 0xCF, kUntouched, 0x40, 0x9F, 0xF0, 0xA0},
        {"the same timing clamps the device's size to the mode's", 0, DEVICE_HDMI1, 1, 0xC00002, false, true, 32, 1024,
         768, 0x050002D0, 0xCF, kUntouched, 0x40, 0x7F, 0xF0, 0x80},
        {"an unscaled output keeps the mode's size", 0, DEVICE_HDMI2, 0, 0xC00000, false, true, 16, 800, 600,
         0x050002D0, 0x57, kUntouched, 0x40, 0x63, 0xF0, 0x64},
        {"the TV blanks from the mode's height", 0, DEVICE_TV | DEVICE_CRT, 1, 0x800000, false, true, 32, 640, 480,
         0x04000300, kUntouched, 0xDF, 0x08, kUntouched, 0xF5, kUntouched},
        {"8 bits per pixel fetch 32 pixels per unit, rounded up", 0, DEVICE_HDMI3, 0, 0x400000, false, true, 8, 1000,
         600, 0, kUntouched, kUntouched, 0x00, 0x7C, 0xF0, 0x20},
        {"the new BIOS interface asks for both sizes", 0, DEVICE_HDTV, 1, 0, true, true, 32, 1024, 768, 0x02D001E0,
         0xDF, kUntouched, 0x02, 0x59, 0xF0, 0x5A},
        {"without size bits only the protection is lifted and restored", 0, DEVICE_HDTV, 1, 0, false, true, 32, 1024,
         768, 0x02D001E0, kUntouched, kUntouched, 0x00, kUntouched, 0xF5, kUntouched},
        {"another chip keeps its fetch count", 0, DEVICE_HDMI1, 0, 0x400000, false, false, 32, 1280, 1024, 0,
         kUntouched, kUntouched, 0x00, 0x9F, 0xF5, kUntouched},
        {"a wide fetch count carries into CR90", 0, DEVICE_HDMI1, 0, 0x400000, false, true, 32, 2560, 1600, 0,
         kUntouched, kUntouched, 0x00, 0x3F, 0xF1, 0x40},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        hw->ChipType = r.engineChip ? CHIP_TYPE_GART_ENGINE : CHIP_TYPE_VBE_BIOS;
        // Both controllers are emptied first, so a record filled by the previous row cannot take
        // part in this one.
        for (DISPLAY_CONTROLLER_RECORD& c : hw->ControllerRecords)
            c = DISPLAY_CONTROLLER_RECORD{};
        DISPLAY_CONTROLLER_RECORD& c = hw->ControllerRecords[r.controller];
        c.Devices = r.devices;
        c.Output.ScaledOutput = r.scaled;
        c.Output.Flags = r.flags;
        // The record index is the bit position of the device. Every candidate gets the same
        // resolution, so a row can name any of them without its own setup.
        for (ULONG bit : {DEVICE_TV, DEVICE_HDTV, DEVICE_HDMI1, DEVICE_HDMI2, DEVICE_HDMI3})
            hw->DeviceRecords[std::countr_zero(bit)].Resolution = r.deviceResolution;
        view0->ViewFlags = r.newCbios ? VIEW_FLAG_NEW_CBIOS : 0;
        view0->CurrentMode.Request = MODE_REQUEST{r.bpp, r.width, r.height, 0, 60, 0};
        model.Set(File::Sr, 0x26, 0x00);
        for (File f : {File::Cr, File::CrIga2}) {
            // 0x8E has bit 7 set, which on a VGA locks CRTC registers 0 to 7, and 0x3A has bits 4
            // and 5 set. Lifting them gives 0x0E and 0x0A, and the write lists checked below must
            // then end with the seeds. Without the lift, real hardware would ignore the changes to
            // CR01 and CR07.
            model.Set(f, 0x11, 0x8E);
            model.Set(f, 0x35, 0x3A);
            model.Set(f, 0x90, 0xF5);
            for (uint8_t index : {0x12, 0x15, 0x01, 0x91})
                model.Set(f, index, kUntouched);
            // These start at zero so that the overflow bits show up alone. For a height of 480,
            // 479 = 0x1DF has bit 8 set: as a display end it appears in CR07 as 0x02, and as a
            // blank start as 0x08.
            for (uint8_t index : {0x07, 0x09, 0x5D, 0x5E})
                model.Set(f, index, 0x00);
        }
        model.ClearLog();
        ProgramIgaDisplaySize(view0, &c.Output);
        const File file = r.controller == 1 ? File::CrIga2 : File::Cr;
        const File other = r.controller == 1 ? File::Cr : File::CrIga2;
        EXPECT_EQ(model.Get(file, 0x12), r.cr12);
        EXPECT_EQ(model.Get(file, 0x15), r.cr15);
        EXPECT_EQ(model.Get(file, 0x07), r.cr07);
        EXPECT_EQ(model.Get(file, 0x01), r.cr01);
        EXPECT_EQ(model.Get(file, 0x90), r.cr90);
        EXPECT_EQ(model.Get(file, 0x91), r.cr91);
        // The protection bits are lifted for the change and put back; the first controller is selected at the end.
        EXPECT_EQ(model.WritesTo(file, 0x35), (std::vector<uint8_t>{0x0A, 0x3A}));
        EXPECT_EQ(model.WritesTo(file, 0x11), (std::vector<uint8_t>{0x0E, 0x8E}));
        EXPECT_EQ(model.WritesTo(File::Sr, 0x26),
                  r.controller == 1 ? (std::vector<uint8_t>{0x4F, 0x40}) : (std::vector<uint8_t>{0x40}));
        // Both register files got the same seeds, so a write to the wrong one could go unnoticed
        // by value. Scanning the events rules out any write there.
        for (const auto& e : model.Events())
            EXPECT_FALSE(e.reg == Reg::CrData && e.dir == Dir::Write && e.file == other) << int(e.index);
    }
}

TEST_F(HardwareInit, DisplaySizeLeavesForeignRecordsAndEmptyModesAlone) {
    hw->ControllerRecords[0].Devices = DEVICE_HDTV;
    hw->ControllerRecords[0].Output.Flags = 0xC00000;
    view0->CurrentMode.Request = MODE_REQUEST{32, 1024, 768, 0, 60, 0};
    // A copy has the same content as the controller's record but another address. The call must do
    // nothing with it, so a record is recognised by where it lives and not by what it holds.
    OUTPUT_SCALING_RECORD foreign = hw->ControllerRecords[0].Output;
    model.ClearLog();
    ProgramIgaDisplaySize(view0, &foreign);
    ProgramIgaDisplaySize(view0, nullptr);
    view0->CurrentMode.Request = MODE_REQUEST{};
    ProgramIgaDisplaySize(view0, &hw->ControllerRecords[0].Output);
    // No event at all is allowed, not even a read or the lifting of the protection bits, so each
    // of the three calls has to give up before it touches a register.
    EXPECT_TRUE(model.Events().empty());
}

// The TV's fixed 1024 x 768 timing: only on the GART-engine chip with the TV at 1024 x 768, its output scaled and
// the adapter's TV timing flag set; the sequencer values follow the TV standard.
TEST_F(HardwareInit, Tv1024x768TimingByChipStandardAndController) {
    // The first three rows are accepted, and each of the others breaks one condition. A controller
    // value of 2 matches neither index in the setup loop, so both controllers get the CRT and the
    // TV is left undriven.
    struct Row {
        const char* name;
        bool engineChip;
        ULONG resolution;
        UCHAR scaled, tvFlag;
        ULONG controller, standard;
        bool applied;
    } rows[] = {
        {"standard 0 on the first controller", true, 0x04000300, 1, 1, 0, 0, true},
        {"standard 1 on the second controller", true, 0x04000300, 1, 1, 1, 1, true},
        {"standard 2", true, 0x04000300, 1, 1, 0, 2, true},
        {"another chip", false, 0x04000300, 1, 1, 0, 0, false},
        {"another TV resolution", true, 0x03200258, 1, 1, 0, 0, false},
        {"an unscaled output", true, 0x04000300, 0, 1, 0, 0, false},
        {"the adapter's flag clear", true, 0x04000300, 1, 0, 0, 0, false},
        {"no controller drives the TV", true, 0x04000300, 1, 1, 2, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        hw->ChipType = r.engineChip ? CHIP_TYPE_GART_ENGINE : CHIP_TYPE_VBE_BIOS;
        for (DISPLAY_CONTROLLER_RECORD& c : hw->ControllerRecords)
            c = DISPLAY_CONTROLLER_RECORD{};
        for (ULONG i = 0; i < 2; ++i) {
            hw->ControllerRecords[i].Devices = i == r.controller ? DEVICE_TV : DEVICE_CRT;
            hw->ControllerRecords[i].Output.ScaledOutput = r.scaled;
        }
        OUTPUT_DEVICE_RECORD& tv = hw->DeviceRecords[std::countr_zero(DEVICE_TV)];
        tv.Resolution = r.resolution;
        tv.TvStandard = r.standard;
        hw->TvScaledTiming = r.tvFlag;
        model.Set(File::Sr, 0x26, 0x00);
        for (File f : {File::Cr, File::CrIga2})
            for (uint8_t index : {0x01, 0x02, 0x15, 0x90, 0x91})
                model.Set(f, index, 0x00);
        model.ClearLog();
        ResetPlaceholderCalls();
        ApplyTv1024x768Timing(view0);
        // The encoder enable is a placeholder call and leaves no trace in the register log, so it
        // is counted by name. It must happen once when the timing is applied and never otherwise.
        size_t enables = 0;
        for (const PLACEHOLDER_CALL& call : PlaceholderCalls())
            enables += call.Name == "TvEncoderEnable";
        if (!r.applied) {
            EXPECT_TRUE(model.Events().empty());
            EXPECT_EQ(enables, 0u);
            continue;
        }
        const File file = r.controller == 1 ? File::CrIga2 : File::Cr;
        const File other = r.controller == 1 ? File::Cr : File::CrIga2;
        // Some values follow from the size: 1024 / 8 - 1 = 0x7F in CR01, 1024 / 8 = 0x80 in CR91,
        // and 0xFF in CR15 is the low byte of 767 = 0x2FF. All five registers were seeded with
        // zero in both files, so the other controller's file can be checked as well.
        const std::vector<std::pair<uint8_t, uint8_t>> crtc = {
            {0x01, 0x7F}, {0x02, 0x80}, {0x15, 0xFF}, {0x90, 0x80}, {0x91, 0x80}};
        for (const auto& [index, value] : crtc) {
            EXPECT_EQ(model.Get(file, index), value) << int(index);
            EXPECT_EQ(model.Get(other, index), 0x00) << int(index);
        }
        std::vector<std::pair<uint8_t, uint8_t>> sequencer;
        // SR26 is left out because its writes are checked separately below, and SR08 is not
        // compared at all. The rest must appear in this order, with SR79 last for every standard.
        for (const auto& e : model.Events())
            if (e.reg == Reg::SrData && e.dir == Dir::Write && e.index != 0x26 && e.index != 0x08)
                sequencer.emplace_back(uint8_t(e.index), uint8_t(e.value));
        if (r.standard <= 1)
            EXPECT_EQ(sequencer, (std::vector<std::pair<uint8_t, uint8_t>>{{0x91, 0x00}, {0x92, 0xE8}, {0x79, 0xD7}}));
        else
            EXPECT_EQ(sequencer, (std::vector<std::pair<uint8_t, uint8_t>>{
                                     {0x91, 0x00}, {0x92, 0xE9}, {0x7A, 0x22}, {0x79, 0xDD}}));
        EXPECT_EQ(model.WritesTo(File::Sr, 0x26),
                  r.controller == 1 ? (std::vector<uint8_t>{0x4F, 0x40}) : (std::vector<uint8_t>{0x40}));
        EXPECT_EQ(enables, 1u);
    }
}

TEST_F(HardwareInit, DisplayThresholdsByFamilyDevicesAndClock) {
    // Holds one expected write. Comparing the lists needs the equality operator, and the order
    // matters because some rows write the same register twice.
    struct W {
        File file;
        uint8_t index, value;
        bool operator==(const W&) const = default;
    };
    // In the device masks 0x1 is the CRT, 0x2 the panel, 0x4 the TV, 0x8 the HDTV and 0x20 the
    // DVI. The two tvDevices fields hold the full mask of the first and second controller, so they
    // show which one drives the TV. An empty write list means that nothing outside the filtered
    // registers may be written.
    struct Row {
        const char* name;
        LONG family;
        ULONG active, tvDevices0, tvDevices1;
        ULONG memoryClock, currentClock, busWidth, bpp, width, height;
        ULONG tvResolution, panel;
        USHORT revision;
        UCHAR dualController;
        std::vector<W> writes;
    } rows[] = {
        {"family 1, slow memory, TV on the first controller",
         1,
         0x5,
         0x5,
         0,
         200,
         300,
         128,
         16,
         800,
         600,
         0,
         0,
         0,
         0,
         {{File::CrBank8, 0x0B, 0x03},
          {File::CrBank8, 0x0F, 0xE3},
          {File::Sr, 0x9F, 0x33},
          {File::Cr, 0x86, 0x08},
          {File::CrBank8, 0x0B, 0x03},
          {File::CrBank8, 0x0F, 0x03}}},
        {"family 8, slow memory, large 32-bit CRT, TV on the second",
         8,
         0x5,
         0x1,
         0x4,
         200,
         300,
         128,
         32,
         1280,
         1024,
         0,
         0,
         0,
         0,
         {{File::CrBank8, 0x0B, 0x03},
          {File::CrBank8, 0x0F, 0xE3},
          {File::Sr, 0x9F, 0x33},
          {File::Cr, 0xBD, 0x08},
          {File::Cr, 0x88, 0x45},
          {File::Cr, 0x86, 0x30}}},
        {"family 1, 64-bit PCI memory below 251 with TV",
         1,
         0x5,
         0x1,
         0x4,
         230,
         250,
         64,
         32,
         1280,
         1024,
         0,
         0,
         0,
         0,
         {{File::Cr, 0x88, 0x45}, {File::Cr, 0x86, 0x3F}}},
        {"family 1, fast memory, no TV", 1, 0x1, 0x1, 0, 266, 300, 128, 32, 1280, 1024, 0, 0, 0, 0, {}},
        {"family 9, TV at 720 x 540 on the second, 32 bpp",
         9,
         0x5,
         0x1,
         0x4,
         200,
         300,
         128,
         32,
         1024,
         768,
         0x02D0021C,
         0,
         0,
         0,
         {{File::Sr, 0x9F, 0x33}, {File::Cr, 0x89, 0xF0}, {File::Cr, 0xBD, 0x7F}}},
        {"family 9, HDTV", 9, 0x9, 0x1, 0x8, 200, 300, 128, 32, 1024, 768, 0, 0, 0, 0, {{File::CrBank9a, 0x0B, 0x63}}},
        {"family 9, wide panel and DVI, smaller mode",
         9,
         0x22,
         0x2,
         0x20,
         200,
         300,
         128,
         32,
         1024,
         768,
         0,
         0x0578041A,
         0,
         0,
         {{File::CrBank9a, 0x0B, 0x27}}},
        {"family 9, wide panel and DVI, full mode",
         9,
         0x22,
         0x2,
         0x20,
         200,
         300,
         128,
         32,
         1400,
         1050,
         0,
         0x0578041A,
         0,
         0,
         {{File::CrBank9a, 0x0B, 0x03}, {File::Cr, 0x86, 0x6C}}},
        {"family 11, early chip driving both controllers",
         11,
         0x5,
         0x1,
         0x4,
         200,
         300,
         128,
         32,
         1024,
         768,
         0,
         0,
         5,
         1,
         {{File::Cr, 0xBD, 0xFF}}},
        {"family 11, later chip", 11, 0x5, 0x1, 0x4, 200, 300, 128, 32, 1024, 768, 0, 0, 0x10, 1, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        view0->ChipFamily = r.family;
        hw->ActiveDevices = r.active;
        hw->ControllerRecords[0].Devices = r.tvDevices0;
        hw->ControllerRecords[1].Devices = r.tvDevices1;
        hw->MemoryClock = r.memoryClock;
        hw->ClockSettings[0] = r.currentClock;
        hw->MemoryBusWidth = r.busWidth;
        hw->BusType = 0;
        // Index 2 is the TV's record, from its bit 0x4. The value 0x02D0021C is 720 x 540.
        hw->DeviceRecords[2].Resolution = r.tvResolution;
        hw->PanelSize = r.panel;
        hw->RevisionId = r.revision;
        hw->DualController = r.dualController;
        view0->CurrentMode.Request = MODE_REQUEST{r.bpp, r.width, r.height, 0, 60, 0};
        // The high bits are set so that the expected 0xE3 proves a merge with 0x03 and not an
        // overwrite. The first row then expects a plain 0x03 as its last write. The seed is set
        // again for each row because that write would carry over.
        model.Set(File::CrBank8, 0x0F, 0xE0);
        model.ClearLog();
        ApplyDisplayThresholds(view0);
        std::vector<W> writes;
        // Writes to SR08, SR2A and CR11, CR35, CR38 and CR39 are ignored, so they can change
        // without failing this test. The CR exclusions apply to the plain file only; the same
        // index in a bank is still recorded.
        for (const auto& e : model.Events())
            if ((e.reg == Reg::CrData || e.reg == Reg::SrData) && e.dir == Dir::Write &&
                !(e.reg == Reg::SrData && (e.index == 0x08 || e.index == 0x2A)) &&
                !(e.reg == Reg::CrData && e.file == File::Cr &&
                  (e.index == 0x11 || e.index == 0x35 || e.index == 0x38 || e.index == 0x39)))
                writes.push_back({e.file, uint8_t(e.index), uint8_t(e.value)});
        EXPECT_EQ(writes, r.writes);
    }
}

TEST_F(HardwareInit, PaletteRefreshWritesEveryEntryBack) {
    // Each entry gets three different components, such as 0, 255 and 0x55 for entry 0, so swapped
    // channels or a shift by one entry would show after the round trip.
    for (int i = 0; i < 256; ++i)
        model.SetPalette(uint8_t(i), {uint8_t(i), uint8_t(255 - i), uint8_t(i ^ 0x55)});
    model.Set(File::Cr, 0x33, 0xFF);
    model.ClearLog();
    RefreshDacPalette(view0);
    // Only bit 4 may be cleared, since 0xFF becomes 0xEF.
    EXPECT_EQ(model.Get(File::Cr, 0x33), 0xEF);
    // The write index must be set once for every entry. Setting it once and relying on the
    // automatic increment would leave the same palette but fail here.
    EXPECT_EQ(model.EventsOf(Reg::DacWriteIndex).size(), 256u);
    for (int i : {0, 1, 128, 255}) {
        const auto c = model.Palette(uint8_t(i));
        EXPECT_EQ(c.r, uint8_t(i));
        EXPECT_EQ(c.g, uint8_t(255 - i));
        EXPECT_EQ(c.b, uint8_t(i ^ 0x55));
    }
}

TEST_F(HardwareInit, SmallSequences) {
    // The A4 pulse only on the engine chip.
    model.Set(File::CrBank8, 0xA4, 0x01);
    PulseRegisterA4(view0);
    // Bit 7 is raised and dropped again while the seeded bit 0 stays, so the final value alone
    // would not reveal the pulse.
    EXPECT_EQ(model.WritesTo(File::CrBank8, 0xA4), (std::vector<uint8_t>{0x81, 0x01}));
    hw->ChipType = CHIP_TYPE_VBE_BIOS;
    model.ClearLog();
    PulseRegisterA4(view0);
    EXPECT_TRUE(model.WritesTo(File::CrBank8, 0xA4).empty());

    // The adapter's command bits on the vendor platform only.
    hw->AdapterInfo.BusNumber = 1;
    hw->DeviceNumber = 0;
    // The buffer is the live configuration space, so the adapter's command byte at offset 4 can be
    // read directly after each call.
    uint8_t* adapter = AddFunction(1, 0, 0x5A54, 0x8E00);
    adapter[4] = 0x07;
    ClearAdapterCommandBits(view0);
    EXPECT_EQ(adapter[4], 0x07);
    hw->HostBridgeSubsystemVendorId = 0x10CF;
    ClearAdapterCommandBits(view0);
    // In the PCI command register bits 0 and 1 enable I/O and memory decoding and bit 2 enables
    // bus mastering. 0x07 becoming 0x04 means that both decoders are turned off while bus
    // mastering stays on.
    EXPECT_EQ(adapter[4], 0x04);

    // The mode-set reset clears both views' mode-changed bytes in dual view and the controllers' caches.
    hw->DualViewEnabled = 1;
    // Both bytes are set, but the function is called for view1 only. Clearing view0 as well
    // therefore has to come from the dual-view handling.
    view0->ModeChanged = view1->ModeChanged = 1;
    hw->ControllerRecords[0].ModeCache.Depth = 5;
    hw->ControllerRecords[1].ModeCache.Refresh = 6;
    ResetModeSetFlags(view1);
    EXPECT_EQ(view0->ModeChanged, 0);
    EXPECT_EQ(view1->ModeChanged, 0);
    EXPECT_EQ(hw->ControllerRecords[0].ModeCache.Depth, 0u);
    EXPECT_EQ(hw->ControllerRecords[1].ModeCache.Refresh, 0u);

    // CR6B through the ports, and the deferred call.
    model.Set(File::Cr, 0x6B, 0x42);
    EXPECT_EQ(ReadCr6B(view0), 0x42);
    // The lambda captures nothing, so it converts to a plain function pointer. The integer 41
    // travels through the pointer argument, and a result of 42 shows that both the argument and
    // the return value are passed on.
    EXPECT_EQ(CallWithContext(
                  nullptr, nullptr, [](PVOID a) { return ULONG(reinterpret_cast<uintptr_t>(a)) + 1; },
                  reinterpret_cast<PVOID>(41)),
              42u);
}

TEST_F(HardwareInit, TvColorDepthByTheTvViewsDepthAndController) {
    hw->DualViewEnabled = 1;
    hw->ActiveDevices = DEVICE_TV | DEVICE_CRT;
    hw->OwnerView = view0;
    hw->SecondView = view1;
    // The TV belongs to view1 while the call below is made with view0, so the function has to find
    // the view that drives the TV and use its depth and controller.
    view1->VidPnTargetDevice = DEVICE_TV;
    // The seed's low half is set and its high half clear, so even the code 0x00 for 8 bits per
    // pixel leaves a visible change. The codes are 0x50 for 16 and 0xD0 for 32. At 24 bits per
    // pixel, or with a controller number of 2, neither register may change.
    struct Row {
        ULONG bpp, onIga2;
        UCHAR cr67First, cr67Second; // from 0x0F each: (CR67 AND 0xF0) OR the code
    } rows[] = {{8, 0, 0x00, 0x0F}, {16, 1, 0x0F, 0x50}, {32, 0, 0xD0, 0x0F}, {24, 0, 0x0F, 0x0F}, {32, 2, 0x0F, 0x0F}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.bpp << " bpp on controller " << r.onIga2);
        model.Set(File::Cr, 0x67, 0x0F);
        model.Set(File::CrIga2, 0x67, 0x0F);
        view1->CurrentMode.Request.BitsPerPixel = r.bpp;
        view1->OnIga2 = r.onIga2;
        SetTvColorDepth(view0);
        EXPECT_EQ(model.Get(File::Cr, 0x67), r.cr67First);
        EXPECT_EQ(model.Get(File::CrIga2, 0x67), r.cr67Second);
    }
}

} // namespace
