// Reading the settings block: defaults against a golden list generated from the settings tables, the rules
// applied while reading, and the write-back of missing values.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "UserModeDX/hal/driver_settings.h"
#include "hal_fixture.h"
#include "orx_build_paths.h"

namespace {

using orx_test::HalTest;
using DriverSettings = HalTest;

// Put into the block before a reading, so a word that still holds it was not written. A zeroed
// block could not tell that from a default of 0.
constexpr uint32_t kFill = 0x5EED5EED;

// One line of the golden list. The index is the dword in the settings block and is what tells rows
// apart, since a name can occur twice: VKTDW_HWHangDumpEnable fills two dwords. Without a default
// the value is 0.
struct GoldenRow {
    uint32_t index;
    std::string name;
    bool hasDefault;
    uint32_t value;
};

// Reads lines of index, name and value, the value being hexadecimal or the word none. A file that
// cannot be opened gives an empty list, which the size check of the first test reports. The list
// must hold no blank lines, because std::stoul throws on the empty value such a line would give.
std::vector<GoldenRow> Golden() {
    std::ifstream file(std::string(ORX_SOURCE_DIR) + "/tests/UserModeDX/hal/driver_settings_golden.txt");
    std::vector<GoldenRow> rows;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream s(line);
        GoldenRow r{};
        std::string value;
        s >> r.index >> r.name >> value;
        r.hasDefault = value != "none";
        r.value = r.hasDefault ? static_cast<uint32_t>(std::stoul(value, nullptr, 16)) : 0;
        rows.push_back(r);
    }
    return rows;
}

// The facts as they stand while the adapter object itself is created: GPU records exist, the chip type is not
// decided yet, one GPU, no adapter-shared record.
DRIVER_SETTINGS_FACTS CreationFacts() {
    return DRIVER_SETTINGS_FACTS{1, 0, 1, nullptr};
}

DRIVER_SETTINGS Filled(uint32_t word) {
    DRIVER_SETTINGS block;
    std::fill(std::begin(block.Words), std::end(block.Words), word);
    return block;
}

std::string Narrow(const char16_t* s) {
    return plat::reg::Narrow(s);
}

TEST_F(DriverSettings, TheTableNamesTheGoldenValuesInIndexOrder) {
    auto golden = Golden();
    // Both sizes are asserted and not merely expected, because the loop below uses one index for
    // the two lists and would run past the shorter one.
    ASSERT_EQ(golden.size(), 301u);
    uint32_t count = 0;
    const DRIVER_SETTING_ROW* rows = DriverSettingRows(&count);
    ASSERT_EQ(count, golden.size());
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(rows[i].Index, golden[i].index);
        EXPECT_EQ(Narrow(rows[i].Name), golden[i].name) << golden[i].index;
    }
}

TEST_F(DriverSettings, AnEmptyRegistryGivesTheGoldenDefaultsAndWritesNothing) {
    auto golden = Golden();
    // The pattern shows which words the reading leaves alone: those outside the table and those
    // whose row has no default.
    DRIVER_SETTINGS block = Filled(kFill);
    auto facts = CreationFacts();
    EXPECT_EQ(ReadDriverSettingsWithFacts(nullptr, 0, &block, &facts), 0u);
    // Holds pointers into golden, so that vector must not change while the map is in use.
    std::map<uint32_t, const GoldenRow*> byIndex;
    for (const auto& r : golden)
        byIndex[r.index] = &r;
    // Walks the whole block and not just the table's rows, so a write to a dword that belongs to
    // no setting fails as well.
    for (uint32_t i = 0; i < DRIVER_SETTINGS_WORDS; ++i) {
        auto it = byIndex.find(i);
        uint32_t want = kFill; // words the table does not name keep their content
        // These three are tested before the golden list because the reading itself sets them to 0:
        // the two cleared words, and the multi-GPU word since the facts carry no shared record.
        if (i == DS_Cleared147 || i == DS_Cleared148 || i == DS_MultiGpuEnable)
            want = 0;
        else if (it != byIndex.end() && it->second->hasDefault)
            want = it->second->value;
        EXPECT_EQ(block.Words[i], want) << "dword " << i;
    }
    // The write-back switch is not in the registry either, so defaults are applied to the block
    // without being stored.
    EXPECT_TRUE(plat::reg::WriteLog().empty());
}

TEST_F(DriverSettings, RulesAppliedWhileReading) {
    // The facts keep the address of these bytes, so they have to live as long as the rows that use
    // them.
    const uint8_t multiGpuOff = 0, multiGpuOn = 3;
    // One rule per row: the registry values to preload, the facts to read with, and the dwords to
    // look at afterwards. Dwords that are not listed are not checked.
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, uint32_t>> registry;
        DRIVER_SETTINGS_FACTS facts;
        std::vector<std::pair<uint32_t, uint32_t>> expect; // dword, value
    };
    const DRIVER_SETTINGS_FACTS creation = CreationFacts();
    // Some values worked out: a guard band keeps value & 0x1FFF, so 0x12345 becomes 0x345. The
    // placement pairs are cleared when both are non-zero, so 1 and 5 cancel although they differ.
    // With front-end blend 0 the stored deflicker 0 is not read and the default 1 stays. Without a
    // multi-GPU byte, or with that byte 0, a stored VKTDW_Use_SmartCPUSync of 7 is ignored in
    // favour of 1; a byte of 3 is copied to DS_MultiGpuEnable as it is and lets the 7 through.
    const Row rows[] = {
        {"rename buffers 0 becomes 10", {{"VKTDW_MaxRenameBufNum", 0}}, creation, {{DS_VKTDW_MaxRenameBufNum, 10}}},
        {"queued frames 0 becomes 3", {{"VKTDW_QueuedFrames", 0}}, creation, {{DS_VKTDW_QueuedFrames, 3}}},
        {"large values stay",
         {{"VKTDW_MaxRenameBufNum", 0xFFFFFFFF}, {"VKTDW_QueuedFrames", 100000}},
         creation,
         {{DS_VKTDW_MaxRenameBufNum, 0xFFFFFFFF}, {DS_VKTDW_QueuedFrames, 100000}}},
        {"both decode placements cancel",
         {{"VKTDW_ForceAGPDecodeBuffer", 1}, {"VKTDW_ForceLocalDecodeBuffer", 1}},
         creation,
         {{DS_VKTDW_ForceAGPDecodeBuffer, 0}, {DS_VKTDW_ForceLocalDecodeBuffer, 0}}},
        {"one decode placement stays",
         {{"VKTDW_ForceLocalDecodeBuffer", 2}},
         creation,
         {{DS_VKTDW_ForceAGPDecodeBuffer, 0}, {DS_VKTDW_ForceLocalDecodeBuffer, 2}}},
        {"both mixer placements cancel",
         {{"VKTDW_ForceAGPMixerBufrer", 1}, {"VKTDW_ForceLocalMixerBuffer", 5}},
         creation,
         {{DS_VKTDW_ForceAGPMixerBufrer, 0}, {DS_VKTDW_ForceLocalMixerBuffer, 0}}},
        {"one mixer placement stays",
         {{"VKTDW_ForceAGPMixerBufrer", 1}},
         creation,
         {{DS_VKTDW_ForceAGPMixerBufrer, 1}, {DS_VKTDW_ForceLocalMixerBuffer, 0}}},
        {"guard bands keep 13 bits",
         {{"CorvaneGuardBandL", 0x12345}, {"CorvaneGuardBandR", 0xFFFFFFFF}},
         creation,
         {{DS_CorvaneGuardBandL, 0x345}, {DS_CorvaneGuardBandR, 0x1FFF}}},
        {"deflicker not read without front-end blend",
         {{"VKTDW_FrontEndBlend", 0}, {"VKTDW_FrontEndBlendDeFlicker", 0}},
         creation,
         {{DS_VKTDW_FrontEndBlend, 0}, {DS_VKTDW_FrontEndBlendDeFlicker, 1}}},
        {"deflicker read with front-end blend",
         {{"VKTDW_FrontEndBlendDeFlicker", 0}},
         creation,
         {{DS_VKTDW_FrontEndBlendDeFlicker, 0}}},
        {"a found value wins", {{"VKTDW_HWTnLEnable", 0}}, creation, {{DS_VKTDW_HWTnLEnable, 0}}},
        {"hang dump fills two words",
         {{"VKTDW_HWHangDumpEnable", 6}},
         creation,
         {{DS_VKTDW_HWHangDumpEnable, 6}, {DS_VKTDW_HWHangDumpEnable2, 6}}},
        {"no adapter: no chip defaults",
         {},
         DRIVER_SETTINGS_FACTS{0, 0, 1, nullptr},
         {{DS_VKTDW_RemoveVCacheGaps, kFill}, {DS_VKTDW_CinematicMode, kFill}}},
        {"chip type 0", {}, creation, {{DS_VKTDW_RemoveVCacheGaps, 1}, {DS_VKTDW_CinematicMode, 0}}},
        {"chip type 1",
         {},
         DRIVER_SETTINGS_FACTS{1, 1, 1, nullptr},
         {{DS_VKTDW_RemoveVCacheGaps, 1}, {DS_VKTDW_CinematicMode, 1}}},
        {"chip type 11",
         {},
         DRIVER_SETTINGS_FACTS{1, 11, 1, nullptr},
         {{DS_VKTDW_RemoveVCacheGaps, 0}, {DS_VKTDW_CinematicMode, 0}}},
        {"no adapter: the registry still counts",
         {{"VKTDW_CinematicMode", 4}},
         DRIVER_SETTINGS_FACTS{0, 0, 1, nullptr},
         {{DS_VKTDW_CinematicMode, 4}}},
        {"one GPU", {}, creation, {{DS_VKTDW_TWOPASS_UPLOAD_ENABLE, 0}}},
        {"two GPUs", {}, DRIVER_SETTINGS_FACTS{1, 0, 2, nullptr}, {{DS_VKTDW_TWOPASS_UPLOAD_ENABLE, 1}}},
        {"multi-GPU off without a shared record",
         {{"VKTDW_Use_SmartCPUSync", 7}, {"VKTDW_FORCE_DEFAULTMODE", 9}},
         creation,
         {{DS_MultiGpuEnable, 0}, {DS_VKTDW_Use_SmartCPUSync, 1}, {DS_VKTDW_FORCE_DEFAULTMODE, 0}}},
        {"multi-GPU byte 0",
         {{"VKTDW_Use_SmartCPUSync", 7}},
         DRIVER_SETTINGS_FACTS{1, 0, 2, &multiGpuOff},
         {{DS_MultiGpuEnable, 0}, {DS_VKTDW_Use_SmartCPUSync, 1}}},
        {"multi-GPU byte set",
         {{"VKTDW_Use_SmartCPUSync", 7}, {"VKTDW_MULTIG_Force_Matrix_path", 9}},
         DRIVER_SETTINGS_FACTS{1, 0, 2, &multiGpuOn},
         {{DS_MultiGpuEnable, 3},
          {DS_VKTDW_Use_SmartCPUSync, 7},
          {DS_VKTDW_MULTIG_Force_Matrix_path, 9},
          {DS_VKTDW_AFR_Triple_Buffer, 1}}},
        {"the write-back switch is not kept",
         {{"VKTDW_WriteRegOptions", 0}},
         creation,
         {{DS_Cleared147, 0}, {DS_Cleared148, 0}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from an empty registry, or a value preloaded by an earlier row would
        // override a default expected here.
        plat::reg::Reset();
        // Creates the key itself, so rows that preload nothing read from a key that exists but
        // holds no values.
        plat::reg::CreateKey(DeviceKey());
        for (auto [name, value] : r.registry)
            plat::reg::PreloadDword(DeviceKey(), name, value);
        DRIVER_SETTINGS block = Filled(kFill);
        ReadDriverSettingsWithFacts(nullptr, 0, &block, &r.facts);
        for (auto [index, value] : r.expect)
            EXPECT_EQ(block.Words[index], value) << "dword " << index;
        // No row turns the write-back on, and one sets its switch to 0 explicitly, so nothing may
        // be written.
        EXPECT_TRUE(plat::reg::WriteLog().empty());
    }
}

TEST_F(DriverSettings, LoadGraphRectanglesSurviveASecondReadingOtherValuesAreReadAgain) {
    // Listed in the order of their dwords: the checks find the eight values at
    // DS_VKT_GPULOAD_Rect0_LEFT + i, which needs them next to each other in the block.
    const char* rects[] = {"VKT_GPULOAD_Rect0_LEFT",   "VKT_GPULOAD_Rect0_TOP",   "VKT_GPULOAD_Rect0_RIGHT",
                           "VKT_GPULOAD_Rect0_BOTTOM", "VKT_GPULOAD_Rect1_LEFT",  "VKT_GPULOAD_Rect1_TOP",
                           "VKT_GPULOAD_Rect1_RIGHT",  "VKT_GPULOAD_Rect1_BOTTOM"};
    for (uint32_t i = 0; i < 8; ++i)
        plat::reg::PreloadDword(DeviceKey(), rects[i], 100 + i);
    DRIVER_SETTINGS block{};
    auto facts = CreationFacts();
    ReadDriverSettingsWithFacts(nullptr, 0, &block, &facts);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(block.Words[DS_VKT_GPULOAD_Rect0_LEFT + i], 100 + i);
    // With the values gone from the registry, the second reading can get 100 to 107 only from the
    // block itself.
    for (const char* name : rects)
        plat::reg::DeleteValue(DeviceKey(), name);
    block.Words[DS_VKTDW_HWTnLEnable] = 42; // changed by someone since
    // The same block goes in again, since it is what carries the rectangles over. The 42 written
    // above must turn back into the default 1, which shows that being kept is special to the
    // rectangles.
    ReadDriverSettingsWithFacts(nullptr, 0, &block, &facts);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(block.Words[DS_VKT_GPULOAD_Rect0_LEFT + i], 100 + i) << "no default replaces them";
    EXPECT_EQ(block.Words[DS_VKTDW_HWTnLEnable], 1u) << "a reading overwrites every value of the table";
}

// Lowest byte first, as a dword lies in memory on Windows: 0x800000 becomes 00 00 80 00.
std::vector<uint8_t> Bytes(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

using NamedWrites = std::multimap<std::string, std::vector<uint8_t>>;

// Every write attempt of the reading: REG_BINARY of 4 bytes under the device key.
NamedWrites Attempts() {
    // Takes refused writes as well as accepted ones, so it also works for a protected key. The
    // length of the data is not checked here; it shows when a caller compares with the four bytes
    // made by Bytes.
    NamedWrites out;
    for (const auto& w : plat::win32::RegistrySetAttempts()) {
        EXPECT_EQ(w.type, plat::reg::REG_BINARY) << w.name;
        EXPECT_EQ(w.key, plat::reg::NormaliseKey(std::string(plat::reg::kAdapterDeviceKey))) << w.name;
        out.emplace(w.name, w.data);
    }
    return out;
}

// Just the writes that the registry accepted. For a writable key this has to equal Attempts, and
// for a protected one it is empty.
NamedWrites Landed() {
    NamedWrites out;
    for (const auto& w : plat::reg::WriteLog())
        out.emplace(w.name, w.data);
    return out;
}

// With the write-back switch on, every missing value is written with its default. Where the key refuses
// writes (a process without administrator rights) every value is attempted, VKTDW_HWHangDumpEnable twice;
// where the writes land, the second reading of VKTDW_HWHangDumpEnable finds the first write-back.
TEST_F(DriverSettings, WriteBackWritesEveryMissingValueWithItsDefault) {
    // Stands for the adapter-shared record's byte. Being non-zero, it makes the reading include
    // the multi-GPU settings and so write those back too.
    const uint8_t multiGpuOn = 1;
    struct Case {
        const char* name;
        bool frontEndBlendOff;
        const uint8_t* multiGpu;
    };
    const Case cases[] = {
        {"plain", false, nullptr},
        {"front-end blend off", true, nullptr},
        {"multi-GPU on", false, &multiGpuOn},
    };
    // Six combinations: each case once with a key that refuses writes and once with one that takes
    // them.
    for (bool writeProtected : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (writeProtected ? ", protected key" : ", writable key"));
            // Registry and platform state are reset for each combination because the comparison
            // below takes in the whole log of attempts. The private heap is created anew after the
            // reset.
            plat::reg::Reset();
            plat::win32::ResetWin32();
            ASSERT_NE(CreatePrivateHeap(), 0u);
            plat::reg::PreloadDword(DeviceKey(), "VKTDW_WriteRegOptions", 1);
            if (c.frontEndBlendOff)
                plat::reg::PreloadDword(DeviceKey(), "VKTDW_FrontEndBlend", 0);
            plat::win32::SetKeyWriteProtected(DeviceKey(), writeProtected);
            // Zeroed and not filled with the pattern, because a setting without a default is
            // written back as its word stands, and the expected bytes for it are those of 0.
            DRIVER_SETTINGS block{};
            DRIVER_SETTINGS_FACTS facts{1, 0, 1, c.multiGpu};
            ReadDriverSettingsWithFacts(nullptr, 0, &block, &facts);

            NamedWrites expected;
            for (const GoldenRow& g : Golden()) {
                if (c.frontEndBlendOff && (g.name == "VKTDW_FrontEndBlend" || g.name == "VKTDW_FrontEndBlendDeFlicker"))
                    continue; // one is present, the other is not read
                // The settings in this index range are read only with a multi-GPU byte set, and
                // what is not read is not written back.
                if (!c.multiGpu && g.index >= DS_VKTDW_Use_SmartCPUSync && g.index <= DS_VKTDW_MULTIG_Force_Matrix_path)
                    continue;
                expected.emplace(g.name, Bytes(g.value)); // words without a default go as they stand (0)
            }
            NamedWrites attempts = Attempts();
            if (writeProtected) {
                EXPECT_EQ(attempts, expected);
                // The name has two rows in the table. As the first write was refused, the second
                // row finds no value either and tries again.
                EXPECT_EQ(attempts.count("VKTDW_HWHangDumpEnable"), 2u);
                EXPECT_TRUE(plat::reg::WriteLog().empty());
            } else {
                // Erases through the iterator, which removes one of the two equal names. Erasing
                // by key would remove both and expect no write at all.
                expected.erase(expected.find("VKTDW_HWHangDumpEnable"));
                EXPECT_EQ(attempts, expected);
                EXPECT_EQ(Landed(), expected);
            }
            // The switch itself is present in the registry and is not one of the settings, so it
            // must not be written back.
            EXPECT_EQ(attempts.count("VKTDW_WriteRegOptions"), 0u);
        }
    }
}

TEST_F(DriverSettings, WriteBackOfAnotherViewWritesNothing) {
    plat::reg::PreloadDword(DeviceKey(), "VKTDW_WriteRegOptions", 1);
    DRIVER_SETTINGS block{};
    auto facts = CreationFacts();
    // The second argument is the view. The switch is on as in the test before, so the 1 in place
    // of 0 is what holds the writes back, while the settings are read as usual.
    ReadDriverSettingsWithFacts(nullptr, 1, &block, &facts);
    EXPECT_TRUE(plat::reg::WriteLog().empty());
    EXPECT_EQ(block.Words[DS_VKTDW_DMASize], 0x800000u) << "the view index does not change the key";
}

// Three lengths are tried: 8, 0 and 2 bytes. The stored bytes are chosen so that using a part of
// them would show: the first four of the eight would give 0x04030201, and the two bytes 0x1234.
TEST_F(DriverSettings, RegistryValuesOfAnyLengthButFourReadAsMissing) {
    uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    plat::reg::Preload(DeviceKey(), "VKTDW_DMASize", plat::reg::REG_BINARY, eight, 8);
    plat::reg::Preload(DeviceKey(), "VKTDW_DMAType", plat::reg::REG_BINARY, nullptr, 0);
    uint8_t two[2] = {0x34, 0x12};
    plat::reg::Preload(DeviceKey(), "VKTDW_MSFFPS", plat::reg::REG_BINARY, two, 2);
    DRIVER_SETTINGS block{};
    auto facts = CreationFacts();
    ReadDriverSettingsWithFacts(nullptr, 0, &block, &facts);
    EXPECT_EQ(block.Words[DS_VKTDW_DMASize], 0x800000u);
    // An empty value exists by name but has no data, and the default 4 is taken just as if the
    // name were absent.
    EXPECT_EQ(block.Words[DS_VKTDW_DMAType], 4u);
    EXPECT_EQ(block.Words[DS_VKTDW_MSFFPS], 0u) << "a 2-byte value keeps the default";
}

// One reading searches the display devices once and opens the settings key once, writes included, and leaves
// no key open. The primary device is listed second, so one search takes two enumeration calls.
TEST_F(DriverSettings, OneReadingSearchesTheDevicesOnceAndOpensTheKeyOnce) {
    // Builds a second device without the primary flag and with another key, and puts it in front.
    // A reading that took the first device would miss the 0x400000 stored under the primary one's
    // key.
    auto devices = plat::win32::DefaultDisplayDevices();
    plat::win32::DisplayDevice secondary = devices[0];
    secondary.name = "\\\\.\\DISPLAY2";
    secondary.stateFlags = 0;
    secondary.key = "\\Registry\\Machine\\System\\Elsewhere";
    devices.insert(devices.begin(), secondary);
    plat::win32::SetDisplayDevices(devices);
    plat::reg::PreloadDword(DeviceKey(), "VKTDW_WriteRegOptions", 1);
    plat::reg::PreloadDword(DeviceKey(), "VKTDW_DMASize", 0x400000);
    // The counters are compared as differences, so calls made during the set-up do not count.
    const size_t enumsBefore = plat::win32::EnumDisplayDevicesCalls();
    const size_t opensBefore = plat::win32::RegistryOpenCalls();
    DRIVER_SETTINGS block{};
    auto facts = CreationFacts();
    ReadDriverSettingsWithFacts(nullptr, 0, &block, &facts);
    // The first call returns the secondary device and the second the primary one, where the search
    // stops. A separate search for each setting would give hundreds of calls.
    EXPECT_EQ(plat::win32::EnumDisplayDevicesCalls() - enumsBefore, 2u);
    EXPECT_EQ(plat::win32::RegistryOpenCalls() - opensBefore, 1u);
    // The one opening also has to be closed again, after the write-backs that use it.
    EXPECT_EQ(plat::win32::OpenRegistryKeys(), 0u);
    EXPECT_EQ(block.Words[DS_VKTDW_DMASize], 0x400000u) << "values come from the primary device's key";
    EXPECT_FALSE(plat::reg::WriteLog().empty()) << "the write-backs went through the same opening";
}

// Without a primary device the reading searches once, opens nothing and keeps the defaults.
TEST_F(DriverSettings, WithoutAPrimaryDeviceOneSearchAndTheDefaults) {
    auto devices = plat::win32::DefaultDisplayDevices();
    // Without its flags the single default device no longer counts as primary, so the search runs
    // to the end of the list.
    devices[0].stateFlags = 0;
    plat::win32::SetDisplayDevices(devices);
    const size_t enumsBefore = plat::win32::EnumDisplayDevicesCalls();
    const size_t opensBefore = plat::win32::RegistryOpenCalls();
    DRIVER_SETTINGS block{};
    auto facts = CreationFacts();
    ReadDriverSettingsWithFacts(nullptr, 0, &block, &facts);
    EXPECT_EQ(plat::win32::EnumDisplayDevicesCalls() - enumsBefore, 2u) << "the device and the end of the list";
    // With no primary device there is no key name to open, so the reading must not fall back to
    // another key. The default below shows that the block is filled all the same.
    EXPECT_EQ(plat::win32::RegistryOpenCalls() - opensBefore, 0u);
    EXPECT_EQ(block.Words[DS_VKTDW_DMASize], 0x800000u);
}

} // namespace
