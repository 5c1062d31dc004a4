// Start-time settings: the registry routines with their bounds, the additional-mode list, the BIOS report,
// the mutexes, clocks, reserve and memory partition, and the video-memory layout.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/kernel/control.h"
#include "platform/kernel/hal_bus.h"
#include "platform/registry/registry.h"
#include "start_rig.h"

namespace {

using orx_test::Doubles;
using orx_test::TestAdapter;
using plat::adapter::BoardSpec;
using plat::adapter::File;
using plat::adapter::StandardBoard;

// The device key under which these tests preload settings and look for what the driver wrote.
const std::string_view kKey = plat::reg::kAdapterDeviceKey;

std::u16string Text(const std::string& s) {
    return plat::reg::Widen(s);
}

// Gives the text of a string value without its terminator, or nothing when the value is absent,
// has another type, has an odd byte count or lacks the terminator. A comparison with expected text
// therefore also proves that the terminator was stored: 24 bytes are 12 units, which give 11
// characters.
std::optional<std::u16string> RegistryText(const char* name) {
    auto v = plat::reg::GetValue(kKey, name);
    // The odd-length test must come before the copy: the string holds half as many units as there
    // are bytes, rounded down, so an odd count would copy one byte too many.
    if (!v || v->type != plat::reg::REG_SZ || v->data.size() % 2)
        return std::nullopt;
    std::u16string out(v->data.size() / 2, u'\0');
    std::memcpy(out.data(), v->data.data(), v->data.size());
    // The empty test comes first because back() needs at least one character.
    if (out.empty() || out.back() != u'\0')
        return std::nullopt; // written without its terminator
    out.pop_back();
    return out;
}

// ---------------------------------------------------------------- registry routines
class RegistryRoutineTest : public orx_test::KernelTest {
protected:
    // The registry routines reach the registry through the view's callback table, so a view with
    // that table and zeros elsewhere is enough for them.
    void SetUp() override {
        KernelTest::SetUp();
        std::memcpy(&view_.DxgkInterface, &callbacks_.Interface(), sizeof view_.DxgkInterface);
    }
    plat::dxgk::AdapterCallbacks callbacks_;
    VIEW_EXTENSION view_{};
};

// Without a destination the routine tests presence by the first dword; with one it copies, and
// reports the length. Refusals give 87 in both forms.
TEST_F(RegistryRoutineTest, CopyRegistryValueIsBoundedByItsDestination) {
    // The first dword is 0 and the second is not, so the first presence test passes by looking at
    // four bytes alone. Setting byte 0 to 1 afterwards turns the answer into 87.
    uint8_t data[8] = {0, 0, 0, 0, 9, 9, 9, 9};
    EXPECT_EQ(CopyRegistryValue(nullptr, nullptr, u"x", data, 0), 87u) << "length 0";
    EXPECT_EQ(CopyRegistryValue(nullptr, nullptr, u"x", data, 8), 0u) << "presence test: first dword 0";
    data[0] = 1;
    EXPECT_EQ(CopyRegistryValue(nullptr, nullptr, u"x", data, 8), 87u);
    EXPECT_EQ(CopyRegistryValue(nullptr, nullptr, u"x", data, 2), 87u) << "too short for the presence test";

    uint8_t buffer[6];
    std::memset(buffer, 0xEE, sizeof buffer);
    // A capacity of 6 and a length that starts at 0. Eight bytes must be refused whole instead of
    // being cut to six, and six bytes, exactly the capacity, must be taken.
    REGISTRY_DESTINATION dest{buffer, 6, 0};
    EXPECT_EQ(CopyRegistryValue(nullptr, &dest, u"x", data, 8), 87u) << "longer than the buffer: refused";
    EXPECT_EQ(buffer[0], 0xEE) << "and nothing copied";
    EXPECT_EQ(CopyRegistryValue(nullptr, &dest, u"x", data, 6), 0u);
    EXPECT_EQ(dest.Length, 6u);
    EXPECT_EQ(std::memcmp(buffer, data, 6), 0);
}

// A wrong length leaves the target as it was, which is what lets the readers keep a default.
TEST_F(RegistryRoutineTest, DwordValuesMustBeExactlyFourBytes) {
    ULONG v = 0x1234;
    // The first four bytes would read as 7, so a routine that cut the eight-byte value down would
    // store 7 instead of leaving 0x1234.
    uint8_t data[8] = {7, 0, 0, 0, 1, 0, 0, 0};
    for (ULONG length : {0u, 2u, 3u, 5u, 8u}) {
        EXPECT_EQ(CopyDwordRegistryValue(nullptr, &v, u"x", data, length), 87u) << length;
        EXPECT_EQ(v, 0x1234u);
    }
    EXPECT_EQ(CopyDwordRegistryValue(nullptr, &v, u"x", data, 4), 0u);
    EXPECT_EQ(v, 7u);

    // The same eight bytes under a real name: the reader must return the default 42, as it does
    // for a name that is absent.
    plat::reg::Preload(kKey, "Long", plat::reg::REG_BINARY, data, 8);
    plat::reg::PreloadDword(kKey, "Good", 5);
    EXPECT_EQ(ReadRegistryDword(&view_, u"Long", 42), 42u) << "a value of another length keeps the default";
    EXPECT_EQ(ReadRegistryDword(&view_, u"Good", 42), 5u);
    EXPECT_EQ(ReadRegistryDword(&view_, u"Absent", 42), 42u);
}

// The capacity is given in characters and includes the terminator: 7 characters fit a buffer of 8,
// while 8 characters would need 9 places.
TEST_F(RegistryRoutineTest, StringsAreTerminatedAndTooLongOnesRefused) {
    WCHAR buffer[8];
    plat::reg::PreloadString(kKey, "Fits", u"abcdefg"); // 7 characters and the terminator
    EXPECT_TRUE(ReadRegistryString(&view_, u"Fits", buffer, 8));
    EXPECT_EQ(std::u16string(buffer), u"abcdefg");
    plat::reg::PreloadString(kKey, "TooLong", u"abcdefgh");
    EXPECT_FALSE(ReadRegistryString(&view_, u"TooLong", buffer, 8));
    // The buffer still held the text of the read before, so a zero here proves that the refused
    // read emptied it.
    EXPECT_EQ(buffer[0], 0);
    // Unterminated data: terminated when there is room, refused when it fills the buffer.
    plat::reg::Preload(kKey, "Bare", plat::reg::REG_SZ, u"abc", 6);
    EXPECT_TRUE(ReadRegistryString(&view_, u"Bare", buffer, 8));
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // 16 bytes are 8 characters and fill the buffer, which leaves no place for a terminator. The
    // three characters of the value before had room for one.
    plat::reg::Preload(kKey, "BareFull", plat::reg::REG_SZ, u"abcdefgh", 16);
    EXPECT_FALSE(ReadRegistryString(&view_, u"BareFull", buffer, 8));
}

TEST_F(RegistryRoutineTest, WritesGoUnderTheDeviceKeyAndTheAbsoluteWriterWritesADword) {
    WriteRegistryNumber(&view_, u"Number", 0x11223344);
    WriteRegistryText(&view_, u"Text", "ab");
    auto n = plat::reg::GetValue(kKey, "Number");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->type, plat::reg::REG_DWORD);
    EXPECT_EQ(n->data.size(), 4u);
    auto t = plat::reg::GetValue(kKey, "Text");
    ASSERT_TRUE(t);
    // The narrow text is stored as 16-bit characters: two letters and the terminator, 3 times 2
    // bytes.
    EXPECT_EQ(t->data.size(), 6u) << "bytes with the terminator";
    // This writer takes a full registry path instead of the view, so the value must appear outside
    // the device key. The model looks it up without the machine prefix.
    EXPECT_EQ(WriteRegistryDword(u"\\Registry\\Machine\\Software\\Elsewhere", u"Value", 9), STATUS_SUCCESS);
    auto a = plat::reg::GetValue("Software\\Elsewhere", "Value");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, plat::reg::REG_DWORD);
    // The bytes are in little-endian order, so 9 comes first.
    EXPECT_EQ(a->data, (std::vector<uint8_t>{9, 0, 0, 0}));
}

// ---------------------------------------------------------------- additional modes
TEST(PackedResolutionTest, WidthUnderscoreHeight) {
    struct Case {
        std::u16string text;
        ULONG packed;
    };
    for (const Case& c : {Case{u"1024_600", 1024u << 16 | 600}, Case{u"1280_768", 1280u << 16 | 768}, Case{u"1024", 0},
                          Case{u"_600", 0}, Case{u"1024_", 0}, Case{u"10x4_600", 0}, Case{u"99999_1", 0},
                          Case{u"1_99999", 0}, Case{u"1024_600x", 0}, Case{u"0_0", 0}}) {
        EXPECT_EQ(ParsePackedResolution(c.text.data(), static_cast<ULONG>(c.text.size())), c.packed)
            << plat::reg::Narrow(c.text);
    }
    // Eight characters end right before the comma, so the text after it must not spoil the result.
    // This lets a caller pass a piece of a longer list without a terminator.
    EXPECT_EQ(ParsePackedResolution(u"1024_600,1", 8), 1024u << 16 | 600) << "only the given length counts";
}

class AdditionalModeTest : public orx_test::KernelTest {
protected:
    // View and hardware extension are linked both ways, because the settings are stored in the
    // view while the platform flag they depend on sits in the hardware extension.
    void SetUp() override {
        KernelTest::SetUp();
        std::memcpy(&view_.DxgkInterface, &callbacks_.Interface(), sizeof view_.DxgkInterface);
        view_.HwDeviceExtension = &hw_;
        hw_.OwnerView = &view_;
    }
    plat::dxgk::AdapterCallbacks callbacks_;
    HW_DEVICE_EXTENSION hw_{};
    VIEW_EXTENSION view_{};
};

// Text that can be read decides alone; the platform flag counts when the text is absent or too
// long. With the flag at 1, the text "0" still gives 0, while an absent value gives 1.
TEST_F(AdditionalModeTest, TheShowAdditionalModeText) {
    struct Case {
        const char* name;
        std::optional<std::string> text; // absent when empty
        UCHAR platformFlag;
        ULONG showAll;
        std::vector<ULONG> modes;
    };
    // Builds "1_1,2_2" up to "11_11" together with the packed form of the first ten, so the
    // eleventh token must be dropped and the ten before it kept.
    std::vector<ULONG> firstTen;
    std::string eleven;
    for (ULONG i = 1; i <= 11; ++i) {
        eleven += (i > 1 ? "," : "") + std::to_string(i) + "_" + std::to_string(i);
        if (i <= 10)
            firstTen.push_back(i << 16 | i);
    }
    // Blanks and commas both separate, and a token of a single character ends the list with the
    // modes before it kept. 10240_7680 is dropped for its length of ten, since both numbers fit 16
    // bits, and the token after it is still read.
    const Case cases[] = {
        {"two modes", "1024_600,1280_768", 0, 0, {1024u << 16 | 600, 1280u << 16 | 768}},
        {"blanks separate too", " 1024_600  1280_768 ", 1, 0, {1024u << 16 | 600, 1280u << 16 | 768}},
        {"zero", "0", 1, 0, {}},
        {"one", "1", 0, 1, {}},
        {"one ends the list", "800_600,1,1024_768", 0, 1, {800u << 16 | 600}},
        {"another single character ends it too", "800_600 x 1024_768", 1, 0, {800u << 16 | 600}},
        {"no underscore", "1024,800_600", 0, 0, {800u << 16 | 600}},
        {"eleven tokens", eleven, 0, 0, firstTen},
        {"a ten-character token", "10240_7680,800_600", 0, 0, {800u << 16 | 600}},
        {"absent", std::nullopt, 0, 0, {}},
        {"absent with the platform flag", std::nullopt, 1, 1, {}},
        {"longer than 60 characters", std::string(61, '1'), 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::reg::Reset();
        if (c.text)
            plat::reg::PreloadString(kKey, "VKTWC_ShowAdditionalMode", Text(*c.text));
        hw_.BiosPlatformFlag = c.platformFlag;
        // Both fields start at 7, so a loader that left an old value in place would fail on the
        // cases that expect 0.
        view_.ShowAllAdditionalModes = 7;
        view_.AdditionalModeCount = 7;
        LoadAdditionalModeSettings(&view_);
        EXPECT_EQ(view_.ShowAllAdditionalModes, c.showAll);
        // Fatal on failure, because the count is used as the end of the array on the next line.
        ASSERT_LE(view_.AdditionalModeCount, 10u);
        EXPECT_EQ(std::vector<ULONG>(view_.AdditionalModes, view_.AdditionalModes + view_.AdditionalModeCount),
                  c.modes);
    }
}

// An absent value must leave the flag as it is, set or clear; 1 sets it and 0 clears it.
TEST_F(AdditionalModeTest, NewCbiosSetsOrClearsTheFlagOnlyWhenPresent) {
    struct Case {
        std::optional<ULONG> value;
        ULONG before, after;
    };
    for (Case c : {Case{1, 0, 0x1000000}, Case{0, 0x1000000, 0}, Case{std::nullopt, 0x1000000, 0x1000000},
                   Case{std::nullopt, 0, 0}}) {
        plat::reg::Reset();
        if (c.value)
            plat::reg::PreloadDword(kKey, "VKT_NewCBIOS", *c.value);
        // Bit 0x80 rides along to show that the other flags survive.
        view_.ViewFlags = c.before | 0x80;
        LoadAdditionalModeSettings(&view_);
        EXPECT_EQ(view_.ViewFlags, c.after | 0x80);
    }
}

// ---------------------------------------------------------------- BIOS report
class BiosInformationTest : public orx_test::StartRig {};

// Each case feeds one scripted report through the reader. The size comes from the lower half of
// esi, the devices from its upper half, and the version text, OEM code and platform flag from ebx.
TEST_F(BiosInformationTest, MemorySizeDevicesStringOemCodeAndPlatformFlag) {
    struct Case {
        const char* name;
        USHORT device;
        // The lower half of esi counts units of 64 KB: 0x0400 gives 0x4000000, 64 MB. The two
        // cases with platform flag 1 have bit 27 of ebx set; the others do not.
        ULONG esi, ebx;
        // Replaces the code from ebx and goes through the same rules: 0x107 ends as 7, and 3 ends
        // as 0 just as it does when the BIOS reports it.
        std::optional<ULONG> oemOverride;
        // The size a memory probe would find. Both small-memory cases report 16 MB against 32 MB
        // here; family 1 must take the probed size and family 9 must keep the reported one.
        ULONG probed;
        ULONG memory, devices;
        const char16_t* biosString;
        ULONG oem;
        UCHAR platform;
    };
    const Case cases[] = {
        // Devices 0xA3: bit 7 gives bit 3, the mask drops bit 7, the TV bit is added, OEM code 5 drops 0x20.
        {"64 MB, bit 7 copied to bit 3", 0x8E10, 0x00A30400, 0x1A2B5C4D, std::nullopt, 0, 0x4000000, 0x0F,
         u"1A.2B.5C.4D", 5, 1},
        {"mask 0x7F7F", 0x8E10, 0xFFFF0800, 0x08002000, std::nullopt, 0, 0x8000000, 0x7F7F, u"08.00.20.00", 2, 1},
        {"OEM code 3 is none", 0x8E10, 0x00010400, 0x00003000, std::nullopt, 0, 0x4000000, 0x5, u"00.00.30.00", 0, 0},
        {"OEM override", 0x8E10, 0x00010400, 0x00000000, 0x107, 0, 0x4000000, 0x5, u"00.00.00.00", 7, 0},
        {"override of a code that is none", 0x8E10, 0x00010400, 0, 0x3, 0, 0x4000000, 0x5, u"00.00.00.00", 0, 0},
        {"family 1 probes a small memory", 0x8E00, 0x00010100, 0, std::nullopt, 0x2000000, 0x2000000, 0x5,
         u"00.00.00.00", 0, 0},
        {"family 9 does not probe", 0x8E10, 0x00010100, 0, std::nullopt, 0x2000000, 0x1000000, 0x5, u"00.00.00.00", 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::reg::Reset();
        if (c.oemOverride)
            plat::reg::PreloadDword(kKey, "OEM_Override", *c.oemOverride);
        TestAdapter& a = AddWithExtension(c.device);
        orx_test::InstallScriptedBios(a.View(0)->CbiosContext); // family 1 has no back-end of its own
        Doubles().oemInformation = {CBIOS_SUCCESS, c.ebx, 0, c.esi};
        Doubles().tvInformation = {CBIOS_FAILURE}; // not answered: the TV bit is set
        Doubles().probedSize = c.probed;
        EXPECT_EQ(ReadBiosInformation(a.View(0)), 0u);
        HW_DEVICE_EXTENSION* hw = a.Hw();
        EXPECT_EQ(hw->VideoMemorySize, c.memory);
        // The first case traced: 0xA3 gains bit 3 and becomes 0xAB, the mask leaves 0x2B, the TV
        // bit makes it 0x2F, and OEM code 5 removes 0x20, which leaves 0x0F.
        EXPECT_EQ(hw->SupportedDevices, c.devices) << std::hex << hw->SupportedDevices;
        EXPECT_EQ(hw->UsableDevices, c.devices) << "the start-up choice counts the outputs the adapter drives";
        EXPECT_EQ(hw->BiosCapabilityFlags, c.ebx);
        EXPECT_EQ(RegistryText("HardwareInformation.BiosString"), std::u16string(c.biosString));
        // Four two-digit parts and three dots make 11 characters; with the terminator that is 12,
        // at 2 bytes each.
        EXPECT_EQ(plat::reg::GetValue(kKey, "HardwareInformation.BiosString")->data.size(), 24u);
        EXPECT_EQ(hw->OemCode, c.oem);
        EXPECT_EQ(hw->BiosPlatformFlag, c.platform);
        DropAdapters();
        ResetStartupState();
    }
}

// The reported device bits are corrected by the TV answer and by two strap registers. TV is bit
// 0x4: bit 7 of the answer clears it, and a failed query sets it on 0x8E10 but not on 0x8C30.
TEST_F(BiosInformationTest, TheTvQueryAndTheStrapsClearDevices) {
    struct Case {
        const char* name;
        USHORT device;
        ULONG reported; // device bits in the BIOS report
        orx_test::CbiosAnswer tv;
        // CRA1 at 0xC0 removes 0x21, so 0x7F becomes 0x5E. CRC4 at 0xA8 removes 0x58, so 0x7F
        // becomes 0x27. Bit 3 of CRA1 removes the TV bit on the first chip and nothing on 0x8C30.
        UCHAR cra1, crc4;
        ULONG devices;
    };
    const Case cases[] = {
        {"TV reported absent", 0x8E10, 0x7F, {CBIOS_SUCCESS, 0, 0x80}, 0, 0, 0x7B},
        {"TV answered without bit 7", 0x8E10, 0x7B, {CBIOS_SUCCESS, 0, 0x00}, 0, 0, 0x7B},
        {"TV query fails", 0x8E10, 0x7B, {CBIOS_FAILURE}, 0, 0, 0x7F},
        {"TV query fails on 0x8C30", 0x8C30, 0x7B, {CBIOS_FAILURE}, 0, 0, 0x7B},
        {"CRA1 bits 6 and 7", 0x8E10, 0x7F, {CBIOS_SUCCESS}, 0xC0, 0, 0x5E},
        {"CRA1 bit 3 on chip 0x8E00", 0x8E10, 0x7F, {CBIOS_SUCCESS}, 0x08, 0, 0x7B},
        {"CRA1 bit 3 elsewhere", 0x8C30, 0x7F, {CBIOS_SUCCESS}, 0x08, 0, 0x7F},
        {"CRC4 bits 3, 5 and 7", 0x8E10, 0x7F, {CBIOS_SUCCESS}, 0, 0xA8, 0x27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardSpec spec = StandardBoard(c.device);
        if (c.device == 0x8C30)
            spec.VendorId = 0x547A;
        TestAdapter& a = AddAdapter(spec);
        VIEW_EXTENSION* view = a.View(0);
        std::memcpy(&view->DxgkInterface, &a.callbacks->Interface(), sizeof view->DxgkInterface);
        view->DeviceInfo = a.callbacks->DeviceInfo();
        // Must come before the scripted BIOS is installed, which needs the BIOS context of a view
        // that has been set up.
        ASSERT_EQ(InitHardwareExtension(view), 0u);
        orx_test::InstallScriptedBios(view->CbiosContext);
        // The straps are set after the extension's set-up, so the report has to read them itself
        // at the time it is made.
        a.Regs().Set(File::Cr, 0xA1, c.cra1);
        a.Regs().Set(File::Cr, 0xC4, c.crc4);
        // Puts the device bits in the upper half and a fixed 64 MB in the lower, so the cases
        // differ in devices alone.
        Doubles().oemInformation = {CBIOS_SUCCESS, 0, 0, c.reported << 16 | 0x0400};
        Doubles().tvInformation = c.tv;
        EXPECT_EQ(ReadBiosInformation(view), 0u);
        EXPECT_EQ(a.Hw()->SupportedDevices, c.devices) << std::hex << a.Hw()->SupportedDevices;
        DropAdapters();
        ResetStartupState();
    }
}

// Two kinds of failure keep their own codes: 87 when the BIOS answers with an error, 2 when there
// is no back-end to ask. After the first, neither the size nor the version text may have been
// written.
TEST_F(BiosInformationTest, AFailedReportReturnsItsCode) {
    TestAdapter& a = AddWithExtension(0x8E10);
    Doubles().oemInformation = {CBIOS_FAILURE};
    EXPECT_EQ(ReadBiosInformation(a.View(0)), 87u) << "answered without 0x004F";
    EXPECT_EQ(a.Hw()->VideoMemorySize, 0u);
    EXPECT_FALSE(plat::reg::GetValue(kKey, "HardwareInformation.BiosString"));
    DropAdapters();
    ResetStartupState();
    TestAdapter& noBios = AddWithExtension(0x8E00); // family 1: no back-end, the gate answers 2
    EXPECT_EQ(ReadBiosInformation(noBios.View(0)), 2u);
}

// ---------------------------------------------------------------- the settings of a start
class StartSettingsTest : public orx_test::StartRig {};

// The setting is tried absent, as 0 and as 1. Absent counts like 0, so the re-entry mutex exists
// in the first two runs and is missing in the third.
TEST_F(StartSettingsTest, ReentryMutexOnlyWithTheCheckButTheHardwareMutexAlways) {
    for (std::optional<ULONG> disable : {std::optional<ULONG>{}, std::optional<ULONG>{0}, std::optional<ULONG>{1}}) {
        plat::reg::Reset();
        if (disable)
            plat::reg::PreloadDword(kKey, "DisableReentryCheck", *disable);
        TestAdapter& a = AddAdapter(0x8E10);
        ASSERT_EQ(Start(a), STATUS_SUCCESS);
        HW_DEVICE_EXTENSION* hw = a.Hw();
        bool check = !disable || *disable == 0;
        ASSERT_NE(hw->HardwareMutex, nullptr);
        EXPECT_TRUE(plat::PoolIsLive(hw->HardwareMutex));
        EXPECT_EQ(hw->HardwareMutex->Header.Type, DispatcherMutex);
        EXPECT_EQ(hw->ReentryMutex != nullptr, check);
        if (check) {
            // The owner must read -1 when the start is done, so the mutex is not left marked as
            // held.
            EXPECT_EQ(hw->ReentryOwner, -1);
        }
        DropAdapters();
        ResetStartupState();
    }
}

// Each setting gets a value of its own, so one stored in the wrong field shows up at once. The
// last checks confirm that the settings were marked as loaded.
TEST_F(StartSettingsTest, RegistryValuesOfTheStart) {
    plat::reg::PreloadDword(kKey, "EDIDCheck", 3);
    plat::reg::PreloadDword(kKey, "RRateOverRideStatus", 1);
    plat::reg::PreloadDword(kKey, "RRateOverRideValue", 75);
    plat::reg::PreloadDword(kKey, "VKTDW_LCD2_AlphaValue", 0x40);
    plat::reg::PreloadDword(kKey, "VKTDW_PANELOverDrive", 2);
    // Longer than 24 bytes on purpose: the whole text has to arrive in the adapter string.
    std::u16string description = u"A display adapter with a description longer than twenty-four bytes";
    plat::reg::PreloadString(kKey, "DeviceDescription", description);
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    HW_DEVICE_EXTENSION* hw = a.Hw();
    EXPECT_EQ(hw->EdidCheck, 3u);
    EXPECT_EQ(hw->RefreshOverrideStatus, 1u);
    EXPECT_EQ(hw->RefreshOverrideValue, 75u);
    // The LCD2 value belongs at index 1 of the array.
    EXPECT_EQ(hw->OutputAlphaValues[1], 0x40u);
    EXPECT_EQ(hw->PanelOverDrive, 2u);
    EXPECT_EQ(RegistryText("HardwareInformation.AdapterString"), description);
    EXPECT_EQ(RegistryText("HardwareInformation.DacType"), u"400 MHz 10-bit DAC");
    EXPECT_TRUE(RegistryText("HardwareInformation.ChipType"));
    EXPECT_TRUE(plat::reg::GetValue(kKey, "PanelPhysicalSizeX"));
    EXPECT_EQ(hw->SettingsLoaded, 1);
    EXPECT_EQ(a.View(0)->ModeStateByte, 1);
}

// 300 characters are too many for the start's description buffer, and a refused read must lead to
// the default text and not to a shortened description. The start still succeeds.
TEST_F(StartSettingsTest, AnOverlongDescriptionGivesTheDefaultAdapterString) {
    plat::reg::PreloadString(kKey, "DeviceDescription", std::u16string(300, u'x'));
    BoardSpec spec = StandardBoard(0x3122);
    spec.VendorId = 0x547A;
    TestAdapter& a = AddAdapter(spec);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    EXPECT_EQ(RegistryText("HardwareInformation.AdapterString"), u"Tzarel Compatible Display Adapter");
    EXPECT_EQ(RegistryText("HardwareInformation.DacType"), u"Tzarel DAC");
}

// Shows which boards get clocks applied at the start and in what order. On 0x8E10 this depends on
// the subsystem vendor; 0x8E11 and 0x8E13 get the defaults with the ordinary vendor.
TEST_F(StartSettingsTest, ClockDefaultsAndThePanelClock) {
    struct Case {
        USHORT device;
        USHORT subsystemVendor;
        // The halves are the two panel dimensions: 0x04000300 is 1024 by 768 and 0x0578041A is
        // 1400 by 1050. The larger panel makes 0x8E13 apply the pair {0, 300} a second time.
        ULONG panel;
        // The calls in the order they were made, so a repeated pair counts. An empty list means
        // that no clock may be applied.
        std::vector<std::pair<ULONG, ULONG>> applied;
    };
    const Case cases[] = {
        {0x8E10, 0x5A54, 0x04000300, {}},
        {0x8E10, 0x10CF, 0x04000300, {{0, 300}, {4, 200}}},
        {0x8E11, 0x5A54, 0x04000300, {{0, 300}, {4, 200}}},
        {0x8E13, 0x5A54, 0x0578041A, {{0, 300}, {4, 200}, {0, 300}}},
        {0x8E10, 0x5A54, 0x0578041A, {}}, // the target read equals the current clock
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " " << c.subsystemVendor);
        BoardSpec spec = StandardBoard(c.device);
        spec.SubsystemVendorId = c.subsystemVendor;
        TestAdapter& a = AddAdapter(spec);
        Doubles().panelSize = c.panel;
        ASSERT_EQ(Start(a), STATUS_SUCCESS);
        EXPECT_EQ(Doubles().appliedClocks, c.applied);
        ULONG* clocks = a.Hw()->ClockSettings;
        EXPECT_EQ(clocks[0], 250u);
        EXPECT_EQ(clocks[1], 200u);
        // The last three entries are compared just for the boards where nothing was applied; the
        // first two must be 250 and 200 in each case.
        if (c.applied.empty()) {
            EXPECT_EQ(clocks[2], 250u);
            EXPECT_EQ(clocks[3], 150u);
            EXPECT_EQ(clocks[4], 200u);
        }
        DropAdapters();
        ResetStartupState();
    }
}

// Neither a failed reserve nor a failed aperture may fail the start; each must leave its feature
// marked as missing instead.
TEST_F(StartSettingsTest, ReserveApertureAndMemoryPartition) {
    struct Case {
        const char* name;
        ULONG capabilities;
        // Bits 4 and 5 choose the share of the 64 MB: 0 is all of it, 0x10 a quarter, 0x20 half
        // and 0x30 three quarters. Bit 3 gives the flag, inverted when the share is all of it:
        // 0x08 gives 0 there, while 0x18 gives 1.
        UCHAR sr4d;
        bool reserveFails;
        BOOLEAN aperture;
        ULONG partitionSize, partitionFlag;
    };
    const Case cases[] = {
        {"all of it, bit 3 inverted", 0x2000000, 0x00, false, TRUE, 0x4000000, 1},
        {"all of it, bit 3 set", 0x2000000, 0x08, false, TRUE, 0x4000000, 0},
        {"a quarter", 0x2000000, 0x18, false, TRUE, 0x1000000, 1},
        {"half", 0x2000000, 0x20, false, TRUE, 0x2000000, 0},
        {"three quarters", 0x2000000, 0x38, false, TRUE, 0x3000000, 1},
        {"no partition bit", 0, 0x38, false, TRUE, 0, 0},
        {"12 MB reserve", 0x20000000, 0, false, TRUE, 0, 0},
        {"12 MB reserve fails", 0x20000000, 0, true, TRUE, 0, 0},
        {"aperture fails", 0, 0, false, FALSE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestAdapter& a = AddAdapter(0x8E10);
        a.Regs().Set(File::Sr, 0x4D, c.sr4d);
        Doubles().cbiosCapabilities = 0x550000 | c.capabilities;
        Doubles().initApertureResult = c.aperture;
        if (c.reserveFails)
            plat::ContiguousFailNth(4); // fence page, extension, BIOS context, then the reserve
        ASSERT_EQ(Start(a), STATUS_SUCCESS);
        HW_DEVICE_EXTENSION* hw = a.Hw();
        EXPECT_EQ(hw->MemoryPartitionSize, c.partitionSize);
        EXPECT_EQ(hw->MemoryPartitionFlag, c.partitionFlag);
        // After a failed reserve the capability bit must be cleared as well, so later code that
        // tests the bit does not count on a block that is not there.
        bool reserved = (c.capabilities & 0x20000000) && !c.reserveFails;
        EXPECT_EQ(hw->ReserveBlock != nullptr, reserved);
        EXPECT_EQ((hw->CbiosCapabilities & 0x20000000) != 0, reserved);
        EXPECT_EQ(hw->DriverGartChip, c.aperture ? 1 : 0);
        DropAdapters();
        ResetStartupState();
    }
}

// ---------------------------------------------------------------- video-memory layout
struct LayoutCase {
    const char* name;
    VIDEO_MEMORY_LAYOUT_INPUT in;
    VIDEO_MEMORY_LAYOUT out;
};

// The common 64 MB adapter that the cases change one field at a time. The other fields stay zero:
// no size override, no simulator reserve and no HDMI buffer.
VIDEO_MEMORY_LAYOUT_INPUT Input(ULONG chip, bool gart) {
    VIDEO_MEMORY_LAYOUT_INPUT in{};
    in.VideoMemorySize = 0x4000000;
    // Gives 0x3C00000, which leaves 4 MB at the top of the 64 MB above the areas laid out here.
    in.BiosEnd = BiosMemoryEnd(0x20, 0xF0, 0xFF, 0xDF);
    in.FrameBufferRangeLength = 0x4000000;
    in.ChipType = chip;
    in.DriverGart = gart;
    in.GartTableSize = gart ? 0x40000 : 0;
    return in;
}

// Areas are stacked downwards from the BIOS end. With a GART: 0x3C00000 less the 0x40000 table is
// 0x3BC0000, less 0x30000 for the cursor area is 0x3B90000, less 0x100000 for the scratch area is
// 0x3A90000. Without one the scratch area takes 0x900000.
TEST(VideoMemoryLayoutTest, TheTopOfA64MbAdapter) {
    EXPECT_EQ(BiosMemoryEnd(0x20, 0xF0, 0xFF, 0xDF), 0x3C00000u);
    // Takes the input by value, so each case changes its own copy and the cases stay independent.
    auto with = [](VIDEO_MEMORY_LAYOUT_INPUT in, auto change) {
        change(in);
        return in;
    };
    // An override that is 0, beyond the range or too small for the reserves is ignored. At 48 MB
    // the BIOS area moves down with the size: 0x3000000 less 4 MB and the table is 0x2BC0000. The
    // simulator lowers the cursor area by another 0x4000, and the HDMI buffer takes 0xC00000 below
    // it.
    const LayoutCase cases[] = {
        {"0x8E00", Input(0x8E00, false), {0x4000000, 0, 0x3BD0000, 0, 0x32D0000, 0x32D0000}},
        {"0x8E10", Input(0x8E00, true), {0x4000000, 0x3BC0000, 0x3B90000, 0, 0x3A90000, 0x3A90000}},
        {"override 0",
         with(Input(0x8E00, true), [](auto& i) { i.SizeOverride = 0; }),
         {0x4000000, 0x3BC0000, 0x3B90000, 0, 0x3A90000, 0x3A90000}},
        {"override 48 MB",
         with(Input(0x8E00, true), [](auto& i) { i.SizeOverride = 0x3000000; }),
         {0x3000000, 0x2BC0000, 0x2B90000, 0, 0x2A90000, 0x2A90000}},
        {"override beyond the range",
         with(Input(0x8E00, true), [](auto& i) { i.SizeOverride = 0x8000000; }),
         {0x4000000, 0x3BC0000, 0x3B90000, 0, 0x3A90000, 0x3A90000}},
        {"override below the reserves",
         with(Input(0x8E00, true), [](auto& i) { i.SizeOverride = 0x500000; }),
         {0x4000000, 0x3BC0000, 0x3B90000, 0, 0x3A90000, 0x3A90000}},
        {"MultiG",
         with(Input(0x8E00, true), [](auto& i) { i.GartTableSize = 0x80000; }),
         {0x4000000, 0x3B80000, 0x3B50000, 0, 0x3A50000, 0x3A50000}},
        {"simulator",
         with(Input(0x8E00, true), [](auto& i) { i.SimulatorReserve = TRUE; }),
         {0x4000000, 0x3BC0000, 0x3B8C000, 0, 0x3A8C000, 0x3A8C000}},
        {"HDMI buffer",
         with(Input(0x8E00, true), [](auto& i) { i.HdmiAudioBuffer = TRUE; }),
         {0x4000000, 0x3BC0000, 0x3B90000, 0x2F90000, 0x2E90000, 0x2E90000}},
        {"0x8C30 pointer area", Input(0x8C30, false), {0x4000000, 0, 0x3BFF800, 0, 0x32FF800, 0x32FC000}},
        {"BIOS end beyond the memory",
         with(Input(0x8E00, false), [](auto& i) { i.BiosEnd = 0x5000000; }),
         {0x4000000, 0, 0x3FD0000, 0, 0x36D0000, 0x36D0000}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        VIDEO_MEMORY_LAYOUT l{};
        ASSERT_TRUE(ComputeVideoMemoryLayout(c.in, &l));
        EXPECT_EQ(l.VideoMemorySize, c.out.VideoMemorySize);
        EXPECT_EQ(l.GartTableOffset, c.out.GartTableOffset) << std::hex << l.GartTableOffset;
        EXPECT_EQ(l.CursorAreaOffset, c.out.CursorAreaOffset) << std::hex << l.CursorAreaOffset;
        EXPECT_EQ(l.HdmiAudioBufferOffset, c.out.HdmiAudioBufferOffset) << std::hex << l.HdmiAudioBufferOffset;
        EXPECT_EQ(l.ScratchAreaOffset, c.out.ScratchAreaOffset) << std::hex << l.ScratchAreaOffset;
        // Equal to the scratch offset except on 0x8C30. Its cursor area is 0x800 bytes, so the
        // scratch area starts at 0x32FF800, and the usable size is rounded down to a multiple of
        // 0x4000, 0x32FC000.
        EXPECT_EQ(l.UsableVideoMemorySize, c.out.UsableVideoMemorySize) << std::hex << l.UsableVideoMemorySize;
    }
    VIDEO_MEMORY_LAYOUT l{};
    VIDEO_MEMORY_LAYOUT_INPUT tiny = Input(0x8E00, false);
    // With 4 MB in total the cursor area leaves 0x3D0000, less than the 0x900000 the scratch area
    // needs. The answer must be a refusal and not an offset that has wrapped below zero.
    tiny.VideoMemorySize = 0x400000;
    tiny.BiosEnd = 0x400000;
    EXPECT_FALSE(ComputeVideoMemoryLayout(tiny, &l)) << "reserves that do not fit give no layout";
}

class LayoutStartTest : public orx_test::StartRig {};

// The same figures as in the pure computation, now from a real start: the inputs come from the
// board, the registry and the BIOS capabilities, and the results must reach the extension, the
// registry and the mappings.
TEST_F(LayoutStartTest, TheStartLaysOutAndMapsTheTopOfVideoMemory) {
    struct Case {
        USHORT device;
        std::optional<ULONG> sizeOverride;
        // Bit 0x20000000 asks for the HDMI buffer, which moves the scratch area from 0x3A90000
        // down to 0x2E90000.
        ULONG capabilities;
        ULONG memory, gart, cursor, hdmi, scratch, usable;
    };
    const Case cases[] = {
        {0x3122, std::nullopt, 0, 0x4000000, 0, 0x3BD0000, 0, 0x32D0000, 0x32D0000},
        {0x8E10, std::nullopt, 0, 0x4000000, 0x3BC0000, 0x3B90000, 0, 0x3A90000, 0x3A90000},
        {0x8E10, 0x3000000, 0, 0x3000000, 0x2BC0000, 0x2B90000, 0, 0x2A90000, 0x2A90000},
        {0x8E10, 0x9000000, 0, 0x4000000, 0x3BC0000, 0x3B90000, 0, 0x3A90000, 0x3A90000},
        {0x8E10, std::nullopt, 0x20000000, 0x4000000, 0x3BC0000, 0x3B90000, 0x2F90000, 0x2E90000, 0x2E90000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " override " << c.sizeOverride.value_or(0));
        // Clears the size override of the case before, which would otherwise still apply to the
        // next start.
        plat::reg::Reset();
        if (c.sizeOverride)
            plat::reg::PreloadDword(kKey, "VKTDW_VideoMemorySizeOverride", *c.sizeOverride);
        BoardSpec spec = StandardBoard(c.device);
        if (c.device == 0x3122)
            spec.VendorId = 0x547A;
        TestAdapter& a = AddAdapter(spec);
        Doubles().cbiosCapabilities = 0x550000 | c.capabilities;
        ASSERT_EQ(Start(a), STATUS_SUCCESS);
        HW_DEVICE_EXTENSION* hw = a.Hw();
        EXPECT_EQ(hw->VideoMemorySize, c.memory);
        EXPECT_EQ(hw->GartTableOffset, c.gart);
        // The table's physical address is the frame buffer's base plus its offset: 0xD0000000 and
        // 0x3BC0000 give 0xD3BC0000. Without a table the address must be 0 and not the bare base.
        EXPECT_EQ(hw->GartTablePhysical.QuadPart, c.gart ? 0xD0000000 + c.gart : 0);
        EXPECT_EQ(hw->CursorAreaOffset, c.cursor);
        EXPECT_EQ(hw->HdmiAudioBufferOffset, c.hdmi);
        EXPECT_EQ(hw->ScratchAreaOffset, c.scratch);
        EXPECT_EQ(hw->UsableVideoMemorySize, c.usable);
        // The display limit must follow the usable size and not the full memory, so that display
        // memory stays below the reserved areas.
        EXPECT_EQ(hw->DisplayMemoryLimit, c.usable);
        EXPECT_EQ(hw->AdapterInfo.VideoMemorySize, c.memory);
        auto size = plat::reg::GetValue(kKey, "HardwareInformation.MemorySize");
        ASSERT_TRUE(size);
        ULONG written;
        std::memcpy(&written, size->data.data(), 4);
        EXPECT_EQ(written, c.memory);
        // The local segment and the pointer area are mapped where the layout put them.
        EXPECT_EQ(hw->FrameBufferVirtual, a.board->VideoMemory());
        EXPECT_EQ(a.View(0)->FrameBufferVirtual, a.board->VideoMemory());
        EXPECT_EQ(hw->CursorBuffer[0], a.board->VideoMemory() + c.cursor);
        // The entry at index 2 starts 0x8000 bytes into the cursor area, so moving the area has to
        // move both pointers together.
        EXPECT_EQ(hw->CursorBuffer[2], a.board->VideoMemory() + c.cursor + 0x8000);
        EXPECT_EQ(Doubles().agpQueries, c.device == 0x3122 ? 1 : 0) << "only chips without their own GART";
        DropAdapters();
        ResetStartupState();
    }
}

} // namespace
