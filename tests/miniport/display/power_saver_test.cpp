// PowerSaver (settings, the clock pair per family, the order of clock changes), the PCI Express link's power
// switch per platform class with its bounded wait, the engine idle packets, the registry clock settings and the
// panel's start-up refresh values.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "display_fixture.h"
#include "platform/kernel/control.h"
#include "platform/kernel/hal_bus.h"

namespace {

using plat::adapter::Dir;
using plat::adapter::File;
using plat::adapter::Reg;

// The clock operations of the hardware table: the clocks as the adapter runs them, and every change in order.
std::map<ULONG, ULONG> g_clock;
// Selector 0 is the memory clock and 4 the engine clock. The state sits outside the fixture
// because the hardware table holds plain function pointers, which cannot carry an object. SetUp
// clears it for each test.
std::vector<std::pair<ULONG, ULONG>> g_clockSets;
// A selector that was not set reads as 0, because the map creates the missing entry.
ULONG GetClock(VIEW_EXTENSION*, ULONG selector, ULONG* mhz) {
    *mhz = g_clock[selector];
    return 0;
}
// The new clock is stored as well as logged, so a later GetClock reports it just as an adapter
// would.
ULONG SetClock(VIEW_EXTENSION*, ULONG selector, ULONG mhz) {
    g_clock[selector] = mhz;
    g_clockSets.emplace_back(selector, mhz);
    return 0;
}

// Fixture whose starting point needs no change: the current clocks equal the defaults, 250 for
// memory and 200 for the engine. A test moves the mode, the devices or the clocks away from that
// and then looks at g_clockSets, the registry and the register log.
class PowerSaver : public orx_test::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        SetMmio(true);
        g_clock.clear();
        g_clockSets.clear();
        plat::ClearPciConfigWriteLog();
        // UpdatePowerSaver acts on this chip type; OnlyTheEngineChipUpdates shows that it does
        // nothing on another.
        hw->ChipType = CHIP_TYPE_GART_ENGINE;
        hw->OsVersionCode = 0x600;
        hw->DeviceId = 0x8E11;
        hw->PowerSaverEnabled = 1;
        for (VIEW_EXTENSION* v : {view0, view1}) {
            v->DisplayHwOps.pfnGetClockFrequency = GetClock;
            v->DisplayHwOps.pfnSetClockFrequency = SetClock;
        }
        SetDefaults(250, 200);
        SetCurrent(250, 200);
    }
    void TearDown() override {
        for (auto& [key, space] : spaces_)
            plat::RemovePciConfigSpace(key.first, key.second);
        // Loading the settings may have registered a callback. It is withdrawn before the base
        // teardown, so that no later notification is delivered for this adapter.
        if (hw->PowerCallbackRegistration)
            ExUnregisterCallback(hw->PowerCallbackRegistration);
        DisplayTest::TearDown();
    }
    // ClockSettings holds the current pair in slots 0 and 1 and the default pair in slots 2 and 4.
    void SetDefaults(ULONG memory, ULONG engine) {
        hw->ClockSettings[2] = memory;
        hw->ClockSettings[4] = engine;
    }
    // Sets the driver's record and the simulated hardware together, since the code under test may
    // look at either. The engine clock is slot 1 in ClockSettings but selector 4 in the hardware
    // table.
    void SetCurrent(ULONG memory, ULONG engine) {
        hw->ClockSettings[0] = g_clock[0] = memory;
        hw->ClockSettings[1] = g_clock[4] = engine;
    }
    // A value that is missing or not four bytes long gives nullopt, which compares unequal to any
    // number, so a comparison with an expected clock fails cleanly.
    static std::optional<uint32_t> Stored(const char* name) {
        auto v = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, name);
        if (!v || v->data.size() != 4)
            return std::nullopt;
        uint32_t d;
        std::memcpy(&d, v->data.data(), 4);
        return d;
    }
    uint8_t* AddFunction(ULONG bus, ULONG device) {
        // Map nodes do not move, so the returned pointer stays valid as functions are added. A
        // second call for the same function reuses its bytes and clears them.
        auto& space = spaces_[{bus, device}];
        space.fill(0);
        space[0] = 0x86;
        space[1] = 0x80;
        // The device number serves as the slot number here, which holds for function 0 only: the
        // function occupies the bits above the five device bits.
        plat::SetPciConfigSpace(bus, device, space.data());
        return space.data();
    }
    // Keeps the data writes to bank 8 as index and value pairs in order. Reads, index selections
    // and other banks are dropped, so a golden sequence lists just the changes that reach the
    // bank.
    std::vector<std::pair<uint8_t, uint8_t>> Class8Writes() const {
        std::vector<std::pair<uint8_t, uint8_t>> writes;
        for (const auto& e : model.Events())
            if (e.reg == Reg::CrData && e.file == File::CrBank8 && e.dir == Dir::Write)
                writes.emplace_back(uint8_t(e.index), uint8_t(e.value));
        return writes;
    }
    std::map<std::pair<ULONG, ULONG>, std::array<uint8_t, 256>> spaces_;
};

// ---------------------------------------------------------------- the clock pair

TEST_F(PowerSaver, TargetPairByModeDevicesAndFamily) {
    // Mode 0 lowers the clocks only when the panel (0x2) is the sole active device, mode 1 keeps
    // the defaults, and 0xFFFF lets the idle and boost requests choose. On family 9 an idle memory
    // clock below 100 is raised to 100, so 60 becomes 100, while family 11 takes 60 as it is. An
    // idle clock of 0 or above the default is ignored: 400 against 250 gives 100.
    struct Row {
        const char* name;
        LONG family;
        ULONG mode, active;
        USHORT device;
        UCHAR idle, boost;
        std::vector<std::pair<const char*, ULONG>> registry;
        ULONG memory, engine;
    } rows[] = {
        {"mode 0, panel only, family 9", 9, 0, 0x2, 0x8E11, 0, 0, {}, 200, 200},
        {"mode 0, panel only, family 11", 11, 0, 0x2, 0x8E4C, 0, 0, {}, 300, 300},
        {"mode 0, CRT and panel keep the defaults", 9, 0, 0x3, 0x8E11, 0, 0, {}, 250, 200},
        {"mode 1 keeps the defaults", 9, 1, 0x2, 0x8E11, 0, 1, {}, 250, 200},
        {"automatic, boost, ultra-low by device", 9, 0xFFFF, 0x2, 0x8E11, 0, 1, {}, 100, 100},
        {"automatic, boost, own pair of 0x8E10", 9, 0xFFFF, 0x2, 0x8E10, 0, 1, {{"UltraLowPowerSupport", 1}}, 150, 125},
        {"automatic, boost, family 11", 11, 0xFFFF, 0x2, 0x8E4F, 0, 1, {}, 300, 300},
        {"automatic, device without ultra-low", 9, 0xFFFF, 0x2, 0x8E20, 0, 1, {}, 250, 200},
        {"automatic, ultra-low switched off", 9, 0xFFFF, 0x2, 0x8E11, 0, 1, {{"UltraLowPowerSupport", 0}}, 250, 200},
        {"automatic, not panel only", 9, 0xFFFF, 0x3, 0x8E11, 0, 1, {}, 250, 200},
        {"idle clocks absent", 9, 0xFFFF, 0x2, 0x8E11, 1, 0, {}, 100, 50},
        {"idle memory clock 60 counts as 100", 9, 0xFFFF, 0x2, 0x8E11, 1, 0, {{"PowersaverIdleMclk", 60}}, 100, 50},
        {"idle clocks taken",
         9,
         0xFFFF,
         0x2,
         0x8E11,
         1,
         0,
         {{"PowersaverIdleMclk", 120}, {"PowersaverIdleEclk", 80}},
         120,
         80},
        {"idle clocks above the defaults or 0 count as absent",
         9,
         0xFFFF,
         0x2,
         0x8E11,
         1,
         0,
         {{"PowersaverIdleMclk", 400}, {"PowersaverIdleEclk", 0}},
         100,
         50},
        {"family 11 idle defaults", 11, 0xFFFF, 0x2, 0x8E4C, 1, 0, {}, 200, 200},
        {"family 11 idle, no minimum", 11, 0xFFFF, 0x2, 0x8E4C, 1, 0, {{"PowersaverIdleMclk", 60}}, 60, 200},
        {"absolute switch counts as ultra-low", 9, 0xFFFF, 0x2, 0x8E20, 0, 1, {{"PowerSaverAbsolutely", 1}}, 100, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        plat::reg::Reset();
        for (const auto& [name, value] : r.registry)
            PreloadDword(name, value);
        view0->ChipFamily = r.family;
        hw->PowerSaverMode = r.mode;
        // The settings load does not run in this test, so the row's PowerSaverAbsolutely value is
        // copied into the extension by hand.
        hw->PowerSaverAbsolute = 0;
        for (const auto& [name, value] : r.registry)
            if (std::string(name) == "PowerSaverAbsolutely")
                hw->PowerSaverAbsolute = value;
        hw->ActiveDevices = r.active;
        hw->DeviceId = r.device;
        hw->PowerSaverIdleRequest = r.idle;
        hw->PowerSaverBoostRequest = r.boost;
        SetDefaults(r.family == 11 ? 333 : 250, r.family == 11 ? 266 : 200);
        // The difference is needed because an unchanged pair writes nothing, and the registry
        // checks below would then find no values.
        SetCurrent(1, 1); // every target differs from it
        UpdatePowerSaver(view0);
        const ULONG defaultMemory = hw->ClockSettings[2], defaultEngine = hw->ClockSettings[4];
        // A row with 250 and 200 means "the defaults". Family 11 starts from 333 and 266, but its
        // rows name their targets outright.
        const bool defaults = r.memory == 250 && r.engine == 200;
        EXPECT_EQ(hw->ClockSettings[0], defaults ? defaultMemory : r.memory);
        EXPECT_EQ(hw->ClockSettings[1], defaults ? defaultEngine : r.engine);
        EXPECT_EQ(Stored("CurrentMClk"), hw->ClockSettings[0]);
        EXPECT_EQ(Stored("CurrentEClk"), hw->ClockSettings[1]);
    }
}

// Going from 250/200 to 200/200 sets the engine first, and going back up from 200/150 sets the
// memory first. Code that changes the order in UpdatePowerSaver breaks this test even if the final
// clocks are right.
TEST_F(PowerSaver, LoweringSetsTheEngineFirstAndRaisingTheMemoryFirst) {
    view0->ChipFamily = 9;
    hw->PowerSaverMode = 0;
    hw->ActiveDevices = 0x2;
    UpdatePowerSaver(view0);
    // The engine is set to 200 although it already ran at 200: a change in one clock sends both.
    EXPECT_EQ(g_clockSets, (std::vector<std::pair<ULONG, ULONG>>{{4, 200}, {0, 200}}));
    g_clockSets.clear();
    // With the CRT active too, mode 0 no longer lowers anything, so the target goes back to the
    // defaults.
    hw->ActiveDevices = 0x3;
    SetCurrent(200, 150);
    UpdatePowerSaver(view0);
    EXPECT_EQ(g_clockSets, (std::vector<std::pair<ULONG, ULONG>>{{0, 250}, {4, 200}}));
}

TEST_F(PowerSaver, AnUnchangedPairTouchesNothing) {
    view0->ChipFamily = 9;
    // Mode 1 asks for the default pair, which SetUp already made current. The update must then
    // leave the clocks, the registry and the registers alone, and the logs are cleared first so
    // that any access would stand out.
    hw->PowerSaverMode = 1;
    hw->ActiveDevices = 0x2;
    model.ClearLog();
    UpdatePowerSaver(view0);
    EXPECT_TRUE(g_clockSets.empty());
    EXPECT_FALSE(Stored("CurrentMClk").has_value());
    EXPECT_FALSE(Stored("CurrentEClk").has_value());
    EXPECT_TRUE(model.Events().empty());
    EXPECT_TRUE(model.MmioWriteLog().empty());
}

TEST_F(PowerSaver, OnlyTheEngineChipUpdates) {
    // The remaining settings are those that lower the clocks in the order test above, so the chip
    // type alone explains why nothing is set.
    hw->ChipType = CHIP_TYPE_SIMULATED_ENGINE;
    view0->ChipFamily = 9;
    hw->PowerSaverMode = 0;
    hw->ActiveDevices = 0x2;
    UpdatePowerSaver(view0);
    EXPECT_TRUE(g_clockSets.empty());
}

TEST_F(PowerSaver, IdleLoweringWithVoltageScalingWritesSr35) {
    view0->ChipFamily = 11; // no link switch on family 11
    hw->PowerSaverMode = 0xFFFF;
    hw->ActiveDevices = 0x2;
    hw->DeviceId = 0x8E4C;
    hw->PowerSaverIdleRequest = 1;
    hw->VoltageScaling = 1;
    SetDefaults(333, 266);
    // The idle pair of family 11 is 200/200, so starting at its defaults makes this a real
    // lowering.
    SetCurrent(333, 266);
    model.Set(File::Sr, 0x35, 0x00);
    UpdatePowerSaver(view0);
    // Bits 0 and 3 are set on a register that began at 0.
    EXPECT_EQ(model.Get(File::Sr, 0x35), 0x09);
    EXPECT_EQ(hw->UltraLowPower, 1);
}

// ---------------------------------------------------------------- settings at start

TEST_F(PowerSaver, SelectionGoesThroughTheThresholdRule) {
    // The default memory clock is 250. Selection 3 is tested as the current clock plus 1, so it
    // passes at 249 (250) and fails at 250 (251). Selection 0xFFFF is tested as the current clock
    // itself and passes at 250 but not at 260. A selection that fails leaves the derived mode, 1.
    struct Row {
        ULONG selection, current;
        ULONG mode;
    } rows[] = {
        {1, 300, 1},                        // the default clock: always
        {0xFFFF, 250, 0xFFFF},              // the current clock, not above the default
        {0xFFFF, 260, 1},                   // above the default: the derived mode stays
        {3, 249, 3},                        // current + 1 within the default
        {3, 250, 1},           {0, 250, 0}, // 200 on the engine chip
        {2, 240, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.selection << " at " << r.current);
        plat::reg::Reset();
        PreloadDword("PowerSaveSelection", r.selection);
        PreloadDword("DisablePowerSaver", 1); // no callback: the derived mode is 1 (current clock not 200)
        // Only the current memory clock moves. The default it is compared with stays at the 250
        // from SetUp.
        hw->ClockSettings[0] = r.current;
        LoadPowerSavingSettings(view0);
        EXPECT_EQ(hw->PowerSaverMode, r.mode);
    }
}

TEST_F(PowerSaver, StartSettingsRegisterTheCallbackAndReportIt) {
    // Enabled and registered are separate results. Without the power-state object the saver stays
    // enabled, but there is nothing to register with, so the mode falls back to 1 and the stored
    // support flag is '0'. The absolute switch admits a device that is otherwise not supported.
    struct Row {
        const char* name;
        bool callbackObject;
        USHORT device;
        ULONG absolute, disable;
        UCHAR enabled, registered;
        ULONG mode;
        char16_t autoSupport;
    } rows[] = {
        {"supported device", true, 0x8E11, 0, 0, 1, 1, 0xFFFF, u'1'},
        {"disabled by the registry", true, 0x8E11, 0, 1, 0, 0, 1, u'0'},
        {"absolute on another device", true, 0x8E20, 1, 0, 1, 1, 0xFFFF, u'1'},
        {"no power-state object", false, 0x8E11, 0, 0, 1, 0, 1, u'0'},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        plat::reg::Reset();
        // The registration of the previous row is released before its pointer is cleared and
        // before the callback object may be deleted.
        if (hw->PowerCallbackRegistration)
            ExUnregisterCallback(hw->PowerCallbackRegistration);
        hw->PowerCallbackRegistration = nullptr;
        if (r.callbackObject)
            plat::CreateSystemCallback(u"\\Callback\\PowerState");
        else
            plat::DeleteSystemCallback(u"\\Callback\\PowerState");
        PreloadDword("PowerSaverAbsolutely", r.absolute);
        PreloadDword("DisablePowerSaver", r.disable);
        // Any value other than 0 or 1 would do here: the stored 5 has to come out as the flag 1.
        PreloadDword("VoltageScaling", 5);
        hw->DeviceId = r.device;
        hw->PowerSaverBoostRequest = 0;
        LoadPowerSavingSettings(view0);
        EXPECT_EQ(hw->PowerSaverEnabled, r.enabled);
        EXPECT_EQ(hw->PowerCallbackRegistered, r.registered);
        EXPECT_EQ(hw->PowerSaverMode, r.mode);
        EXPECT_EQ(hw->PowerSaverBoostRequest, r.registered);
        EXPECT_EQ(hw->VoltageScaling, 1);
        const auto stored = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, "AutoPowerSupport");
        ASSERT_TRUE(stored.has_value());
        // The value is one UTF-16 character with its terminator, four bytes in all: the digit's
        // low byte is at 0 and the terminator's at 2.
        ASSERT_EQ(stored->data.size(), 4u);
        EXPECT_EQ(stored->data[0], uint8_t(r.autoSupport));
        EXPECT_EQ(stored->data[2], 0);
        if (r.registered) {
            // Argument 1 is the kernel's notice of an AC status change, and a null second argument
            // means that the machine is not on AC power.
            plat::NotifySystemCallback(u"\\Callback\\PowerState", reinterpret_cast<PVOID>(1), nullptr);
            EXPECT_EQ(hw->PowerSourceRecord[0], 1) << "on battery";
            EXPECT_EQ(hw->PowerSourceRecord[1], 1);
        }
    }
}

// ---------------------------------------------------------------- the link's power switch

class LowPowerLink : public PowerSaver {
protected:
    // Builds a link in its full-power state on the host bridge that the table below calls the ASPM
    // platform. The tests then change the bridge, the subsystem or the family to reach the other
    // classes.
    void SetUp() override {
        PowerSaver::SetUp();
        view0->ChipFamily = 9;
        hw->RevisionId = 5;
        hw->HostBridgeVendorId = 0x8086;
        hw->HostBridgeDeviceId = 0x2590;
        adapterLink = AddFunction(1, 0);
        rootLink = AddFunction(0, 1);
        // These two bytes are the link control of the adapter (0x50) and of the root port (0xB0).
        // The low two bits select ASPM, so switching to low power turns 0x40 into 0x43.
        adapterLink[0x50] = 0x40;
        rootLink[0xB0] = 0x40;
        // The switch changes 0xEC and 0xED for the time of its work and must put these values
        // back, which is why the golden sequences end with 0x85 and 0x01.
        model.Set(File::CrBank8, 0xEC, 0x85);
        model.Set(File::CrBank8, 0xED, 0x01);
        model.Set(File::CrBank8, 0xF1, 0x08);
        model.MmioSet(0x8540, 0x208);
        // Three different values, so that a dword written back to the wrong place would be
        // noticed.
        model.MmioSet(0x48C00, 0xA);
        model.MmioSet(0x48C04, 0xB);
        model.MmioSet(0x48C80, 0xC);
        // The retrain's busy bits clear at once; the request bit of 0xA6 clears when the script says so.
        model.SetEventHook([this](const plat::adapter::RegEvent& e) {
            if (e.reg != Reg::CrData || e.file != File::CrBank8 || e.index != 0xA6 || e.dir != Dir::Write)
                return;
            // A written 0x02 becomes 0 at once, so the retrain's poll ends. A written 0x40 stays
            // in the register only while requestClears is false, which leaves the wait for the
            // request to its time limit.
            model.Set(File::CrBank8, 0xA6, (e.value & 0x40) && !requestClears ? uint8_t(e.value) : 0);
        });
    }
    void TearDown() override {
        // The hook captures this fixture, so it is removed before anything else is taken down.
        model.SetEventHook(nullptr);
        PowerSaver::TearDown();
    }
    // Each write becomes bus, slot and offset in one number, and the low byte of the value. The
    // root port in slot 1 at offset 0xB0 therefore appears as 0x1B0.
    std::vector<std::array<ULONG, 3>> ConfigWrites() const {
        std::vector<std::array<ULONG, 3>> writes;
        for (const auto& w : plat::PciConfigWriteLog())
            writes.push_back({w.bus, w.slot << 8 | w.offset, w.value & 0xFF});
        return writes;
    }
    uint8_t* adapterLink = nullptr;
    uint8_t* rootLink = nullptr;
    // Read by the hook on each write, so a test can change it between two calls.
    bool requestClears = true;
};

TEST_F(LowPowerLink, GoldenSequencePerPlatformClass) {
    using Writes = std::vector<std::pair<uint8_t, uint8_t>>;
    using Config = std::vector<std::array<ULONG, 3>>;
    // The writes to 0xEC and 0xED frame each sequence. Between them 0xF1 gains bit 2 for low power
    // (0x08 to 0x0C) or loses it on restore, and 0xA6 gets 0x02 for the retrain. The request 0x40
    // and the configuration writes belong to the ASPM platform, and the request is made only when
    // going low. The special platform is left alone at one lane but switched at eight.
    struct Row {
        const char* name;
        LONG family;
        USHORT hostSubVendor, subVendor, subsystem, hostDevice;
        UCHAR linkWidth;
        ULONG low;
        Writes class8;
        Config config;
        bool touched;
    } rows[] = {
        {"ASPM platform, low",
         9,
         0,
         0,
         0,
         0x2590,
         16,
         1,
         {{0xEC, 0x45}, {0xED, 0x71}, {0xF1, 0x0C}, {0xA6, 0x02}, {0xA6, 0x40}, {0xEC, 0x85}, {0xED, 0x01}},
         {{1, 0x50, 0x43}, {0, 0x1B0, 0x43}},
         true},
        {"ASPM platform, restore",
         9,
         0,
         0,
         0,
         0x2590,
         16,
         0,
         {{0xEC, 0x45}, {0xED, 0x71}, {0xF1, 0x08}, {0xA6, 0x02}, {0xEC, 0x85}, {0xED, 0x01}},
         {{1, 0x50, 0x40}, {0, 0x1B0, 0x40}},
         true},
        {"vendor platform, low",
         9,
         0x10CF,
         0,
         0,
         0x2590,
         16,
         1,
         {{0xEC, 0x45}, {0xED, 0x71}, {0xF1, 0x0C}, {0xA6, 0x02}, {0xEC, 0x85}, {0xED, 0x01}},
         {},
         true},
        {"plain platform, low",
         9,
         0,
         0,
         0,
         0x2580,
         16,
         1,
         {{0xEC, 0x45}, {0xED, 0x71}, {0xF1, 0x0C}, {0xA6, 0x02}, {0xEC, 0x85}, {0xED, 0x01}},
         {},
         true},
        {"special platform at one lane", 9, 0, 0x10CF, 0x134B, 0x2590, 1, 1, {}, {}, false},
        {"special platform at eight lanes",
         9,
         0,
         0x10CF,
         0x134B,
         0x2590,
         8,
         1,
         {{0xEC, 0x45}, {0xED, 0x71}, {0xF1, 0x0C}, {0xA6, 0x02}, {0xEC, 0x85}, {0xED, 0x01}},
         {},
         true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        view0->ChipFamily = r.family;
        hw->HostBridgeSubsystemVendorId = r.hostSubVendor;
        hw->SubsystemVendorId = r.subVendor;
        hw->SubsystemId = r.subsystem;
        hw->HostBridgeDeviceId = r.hostDevice;
        view0->LinkWidth = r.linkWidth;
        // Each row starts in the opposite state, so the bytes have to change for the expected
        // writes to mean anything. A restore starts from 0x43 and 0x0C.
        adapterLink[0x50] = r.low ? 0x40 : 0x43;
        rootLink[0xB0] = r.low ? 0x40 : 0x43;
        model.Set(File::CrBank8, 0xF1, r.low ? 0x08 : 0x0C);
        model.MmioSet(0x8540, 0x208);
        // The preparation above must not show up in the sequences, so both logs are emptied just
        // before the call.
        model.ClearLog();
        plat::ClearPciConfigWriteLog();
        SetLowPowerLink(view0, r.low);
        EXPECT_EQ(Class8Writes(), r.class8);
        EXPECT_EQ(ConfigWrites(), r.config);
        if (r.touched) {
            // Only bit 31 is added to the GART base register; the 0x208 stays.
            EXPECT_EQ(model.MmioGet(0x8540), 0x80000208u);
            EXPECT_EQ(model.MmioGet(0x48C04), 0xBu);
            EXPECT_FALSE(model.MmioWriteLog().empty()) << "the three link dwords are written back";
        } else {
            // The event log also records reads, so an empty one means that the switch was refused
            // before it looked at any register.
            EXPECT_TRUE(model.Events().empty());
            EXPECT_TRUE(model.MmioWriteLog().empty());
        }
    }
}

TEST_F(LowPowerLink, Family11HoldsTheLinkThroughClass8) {
    view0->ChipFamily = 11;
    hw->RevisionId = 5;
    view0->LinkWidth = 1; // the adapter's own status already reports one lane
    model.ClearLog();
    SetLowPowerLink(view0, 1);
    // Family 11 begins with 0xA7 and adds 0x54 and 0x4E before the retrain. It makes no 0x40
    // request, and the closing writes to 0xEC and 0xED are the same as on family 9.
    EXPECT_EQ(Class8Writes(), (std::vector<std::pair<uint8_t, uint8_t>>{{0xA7, 0x01},
                                                                        {0xEC, 0x45},
                                                                        {0xED, 0x71},
                                                                        {0xF1, 0x0C},
                                                                        {0x54, 0x10},
                                                                        {0x4E, 0x03},
                                                                        {0xA6, 0x02},
                                                                        {0xEC, 0x85},
                                                                        {0xED, 0x01}}));
    EXPECT_EQ(model.MmioGet(0x8540), 0x208u) << "family 11 leaves the GART base alone";
    EXPECT_TRUE(plat::PciConfigWriteLog().empty()) << "family 11 counts as a vendor platform";
}

TEST_F(LowPowerLink, ARequestThatNeverClearsEndsWithinTenMilliseconds) {
    int64_t stalled[2];
    for (bool clears : {true, false}) {
        requestClears = clears;
        // Drops a request bit that an earlier pass may have left, so each pass starts alike.
        model.Set(File::CrBank8, 0xA6, 0);
        const int64_t before = plat::StalledMicroseconds();
        SetLowPowerLink(view0, 1);
        stalled[clears ? 0 : 1] = plat::StalledMicroseconds() - before;
    }
    // Both passes contain the stalls of the retrain itself. Subtracting them leaves the wait for
    // the request alone, 10,000 microseconds.
    EXPECT_EQ(stalled[1] - stalled[0], 10000);
    EXPECT_EQ(rootLink[0xB0], 0x43) << "the switch goes on";
}

// ---------------------------------------------------------------- engine idle settings

TEST_F(PowerSaver, EngineIdlePacketsInOrder) {
    // The third packet carries this register's value with bit 3 added: 0x31 becomes the 0x39 in
    // the tables below.
    model.MmioSet(0x31C08, 0x31);
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, ULONG>> registry;
        ULONG viewFlags;
        // The words go in pairs, a header (0x90000000 plus the register offset) and its data. The
        // idle counter keeps only its upper 16 bits, so 0x12345678 is sent as 0x12340000 and
        // 0x0000FFFF becomes 0, which suppresses all packets. The two power values are passed on
        // unchanged, even 0 and 0xFFFFFFFF.
        std::vector<uint32_t> expected;
    } rows[] = {
        {"defaults",
         {},
         0,
         {0x90001C84, 0x80000000, 0x90001C08, 0x39, 0x900028BC, 0x110, 0x90001C88, 0x05050501, 0x90001C8C, 0x05050505}},
        {"registry values as data",
         {{"VKTDW_EngIdleCounter", 0x12345678}, {"VKTDW_PowerMan0", 0xFFFFFFFF}, {"VKTDW_PowerMan1", 0}},
         0,
         {0x90001C84, 0x12340000, 0x90001C08, 0x39, 0x900028BC, 0x110, 0x90001C88, 0xFFFFFFFF, 0x90001C8C, 0}},
        {"view flag 0x100", {}, 0x100, {}},
        {"counter 0", {{"VKTDW_EngIdleCounter", 0x0000FFFF}}, 0, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        plat::reg::Reset();
        for (const auto& [name, value] : r.registry)
            PreloadDword(name, value);
        view0->ViewFlags = r.viewFlags;
        model.ClearLog();
        ReadEngineIdleSettings(view0);
        std::vector<uint32_t> written;
        for (const auto& w : model.MmioWriteLog())
            if (w.offset == 0x10000)
                written.push_back(w.value);
        EXPECT_EQ(written, r.expected);
    }
    plat::reg::Reset();
    PreloadBytes("VKTDW_EngIdleCounter", {0x00, 0x00}); // not a DWORD: the default
    view0->ViewFlags = 0;
    model.ClearLog();
    ReadEngineIdleSettings(view0);
    ASSERT_GE(model.MmioWriteLog().size(), 2u);
    // The second word is the data of the first packet, the idle counter.
    EXPECT_EQ(model.MmioWriteLog()[1].value, 0x80000000u);
}

// ---------------------------------------------------------------- clock settings

TEST_F(PowerSaver, ClockSettingsFromTheRegistry) {
    // For each clock the requested value comes first, then the recorded Current value, then the
    // clock the hardware runs at. A clock of 0 is passed over. If either result differs from the
    // hardware, both are set and recorded, as with 180 and 200. If neither differs, nothing is set
    // and an existing record is kept, hence the 999.
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, ULONG>> registry;
        UCHAR powerSaver;
        std::vector<std::pair<ULONG, ULONG>> sets;
        ULONG storedMemory, storedEngine;
    } rows[] = {
        {"nothing stored: the hardware's clocks are recorded", {}, 0, {}, 250, 200},
        {"update with a memory clock only",
         {{"UpdateClock", 1}, {"MClk", 200}, {"CurrentEClk", 150}},
         0,
         {{0, 200}, {4, 150}},
         200,
         150},
        {"matching clocks are not set again",
         {{"UpdateClock", 1}, {"MClk", 250}, {"EClk", 200}, {"CurrentMClk", 999}},
         0,
         {},
         999,
         200},
        {"update 0 changes nothing", {{"UpdateClock", 0}, {"MClk", 100}}, 1, {}, 250, 200},
        {"the PowerSaver flag stands in for a missing update",
         {{"CurrentMClk", 180}},
         1,
         {{0, 180}, {4, 200}},
         180,
         200},
        {"a clock of 0 counts as missing", {{"UpdateClock", 1}, {"MClk", 0}, {"EClk", 0}}, 0, {}, 250, 200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        plat::reg::Reset();
        for (const auto& [name, value] : r.registry)
            PreloadDword(name, value);
        // The flag is used only when UpdateClock is missing: a stored 0 wins over a flag of 1, as
        // the "update 0" row shows.
        hw->PowerSaverEnabled = r.powerSaver;
        // A row that sets clocks changes the simulated hardware, so the next row needs its
        // starting pair back.
        SetCurrent(250, 200);
        g_clockSets.clear();
        ApplyClockSettings(view0);
        EXPECT_EQ(g_clockSets, r.sets);
        EXPECT_EQ(Stored("CurrentMClk"), r.storedMemory);
        EXPECT_EQ(Stored("CurrentEClk"), r.storedEngine);
    }
}

// ---------------------------------------------------------------- panel start-up values

ULONG g_panelSize = 0;
int g_scalingQueries = 0;
// Writes the size into the extension, where the code under test finds it. The return value is
// arbitrary but recognisable, since the caller is expected to pass it on.
ULONG PanelSizeDouble(VIEW_EXTENSION* view) {
    view->HwDeviceExtension->PanelSize = g_panelSize;
    return 0x55;
}
ULONG ScalingDouble(VIEW_EXTENSION*, ULONG) {
    ++g_scalingQueries;
    return 0;
}

TEST_F(PowerSaver, WidePanelRefreshWords) {
    view0->DisplayHwOps.pfnGetPanelSize = PanelSizeDouble;
    view0->DisplayHwOps.pfnQueryPanelScalingSetting = ScalingDouble;
    // The panel word holds the width in its upper half and the height in its lower: 0x0578041A is
    // 1400 by 1050. The second refresh word drops to 50, and the wide flag is set, only for this
    // panel on OEM 5 and only if SxgaPlus60 is not 1. The first word stays 60 throughout.
    struct Row {
        const char* name;
        ULONG panel, oem;
        int sxgaPlus60; // -1 absent
        ULONG second;
        UCHAR wide;
    } rows[] = {
        {"1400 x 1050 on OEM 5", 0x0578041A, 5, -1, 50, 1},   {"SxgaPlus60 keeps 60", 0x0578041A, 5, 1, 60, 0},
        {"SxgaPlus60 other than 1", 0x0578041A, 5, 2, 50, 1}, {"another OEM", 0x0578041A, 4, -1, 60, 0},
        {"another panel", 0x04000300, 5, -1, 60, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        plat::reg::Reset();
        // An absent value and a value other than 1 lead to the same result, but they are separate
        // cases, so -1 keeps the registry empty.
        if (r.sxgaPlus60 >= 0)
            PreloadDword("SxgaPlus60", ULONG(r.sxgaPlus60));
        g_panelSize = r.panel;
        g_scalingQueries = 0;
        hw->OemCode = r.oem;
        // Rows that set the wide flag come before rows that expect 0, so it is cleared each time.
        hw->WidePanel = 0;
        hw->DeviceFlags = 0;
        EXPECT_EQ(ReadSxgaPlus60Setting(view0), 0x55u);
        EXPECT_EQ(hw->PanelRefreshWords[0], 60u);
        EXPECT_EQ(hw->PanelRefreshWords[1], r.second);
        EXPECT_EQ(hw->WidePanel, r.wide);
        // This flag and the single scaling query are expected in every row, whatever the panel or
        // OEM code.
        EXPECT_EQ(hw->DeviceFlags, 0x2u);
        EXPECT_EQ(g_scalingQueries, 1);
    }
}

} // namespace
