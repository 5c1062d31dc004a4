// Application detection over the product's name tables, the game-patch words and the tests built on them.
#include <cctype>
#include <string>
#include <vector>

#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/driver_settings.h"
#include "hw_fixture.h"

namespace {

using orx_test::Doubles;
using orx_test::HwTest;
using orx_test::SetSetting;
using AppDetect = HwTest;
using GamePatches = HwTest;

struct NamedEntry {
    uint32_t id;
    std::string name;
};

// The list comes from expanding app_names.inc in place, with APP_NAME turning each line into a
// brace initialiser. An id may occur more than once, since ids such as 64 have a second name.
std::vector<NamedEntry> MainTableNames() {
    return {
#define APP_NAME(id, name) {id, name},
#include "UserModeDX/hal/app_names.inc"
    };
}

// std::tolower is undefined for negative values other than EOF, so each char goes through unsigned
// char first.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Passing null for the four output pointers switches off the optional tables and the launcher
// pairing, so OPTA01.EXE and LNCHR0.EXE answer 0 here.
uint32_t Match(const char* name) {
    return MatchExeName(name, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(AppDetect, EveryMainTableNameAnswersItsIdInUpperAndLowerCaseAndThroughDetection) {
    std::vector<NamedEntry> names = MainTableNames();
    ASSERT_EQ(names.size() + 1, 439u) << "438 names and the closing entry";
    // 426 slots make id 425 a valid index. Slot 0 is not checked afterwards.
    std::vector<bool> seen(426, false);
    for (const NamedEntry& e : names) {
        SCOPED_TRACE(e.name);
        // A suppressed id has a name in the table, yet the match must answer 0, as if the name
        // were unknown.
        uint32_t expected = e.id == APP_ID_SUPPRESSED ? 0 : e.id;
        EXPECT_EQ(Match(e.name.c_str()), expected);
        EXPECT_EQ(Match(Lower(e.name).c_str()), expected);
        // The directory part and the lower-case name make detection cut the path and ignore case
        // before it reaches the same id.
        plat::win32::SetModuleFileName("C:\\Program Files\\Game\\" + Lower(e.name));
        EXPECT_EQ(DetectApplication(&context), expected);
        // This has to stop the test before the next line, because a larger id would index past the
        // end of seen. The raw id is recorded rather than the expected one, so a suppressed id
        // still counts as named.
        ASSERT_LE(e.id, 425u);
        seen[e.id] = true;
    }
    // The ids must run from 1 to 425 without a gap. 0 is left out because it is the answer for no
    // match.
    for (uint32_t id = 1; id <= 425; ++id)
        EXPECT_TRUE(seen[id]) << "id " << id << " has no name";
}

TEST_F(AppDetect, MatchExeNameCases) {
    std::string scrambledZero = "APP001.EXE";
    // APP001.EXE fills positions 0 to 9, so the added byte stands at position 10 and takes that
    // position's mask. A comparison that took the scrambled zero for the end of the name would
    // answer 1 instead of 0.
    scrambledZero += static_cast<char>(AppNamePositionMask(10)); // scrambles to a zero byte
    const std::string longName(2000, 'A');
    // The short-name rows need 12 characters with the tilde at index 6, and then the six
    // characters before it decide. APP042~1.EXE fits and gives 42, APP04~1.EXE has only 11
    // characters, and APP0421~.EXE has its tilde at index 7.
    struct Case {
        const char* what;
        const char* name;
        uint32_t id;
    } cases[] = {
        {"plain", "APP042.EXE", 42},
        {"second name of an id", "ALT064.EXE", 64},
        {"non-letter difference", "APP042_EXE", 0},
        {"trailing space", "APP042.EXE ", 0},
        {"unknown", "NOTEPAD.EXE", 0},
        {"null", nullptr, 0},
        {"empty", "", 0},
        {"short name", "APP042~1.EXE", 42},
        {"short name, lower case", "app042~1.exe", 42},
        {"short name with two digits", "APP042~12.EX", 42},
        {"11 characters take no part in the short-name rule", "APP04~1.EXE", 0},
        {"12 characters without the tilde at 6", "APP0421~.EXE", 0},
        {"suppressed id", "APP178.EXE", 0},
        {"suppressed id, short name", "APP178~1.EXE", 0},
        {"optional table without its pointer", "OPTA01.EXE", 0},
        {"launcher names alone", "LNCHR0.EXE", 0},
        {"a byte that scrambles to zero", scrambledZero.c_str(), 0},
        {"longer than a candidate", longName.c_str(), 0},
    };
    // Two rows hold pointers into scrambledZero and longName, so those strings must stay alive and
    // unchanged until this loop ends.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Match(c.name), c.id);
    }
}

TEST_F(AppDetect, OptionalTablesSetTheirFlagsAndIds) {
    // t3 and t4 are the values expected through the first and second output pointers. A hit in one
    // optional table sets its own flag to 1 and the other to 0.
    struct Case {
        const char* name;
        uint32_t id, t3, t4;
    } cases[] = {
        {"OPTA01.EXE", 211, 1, 0}, {"opta02.exe", 211, 1, 0}, {"OPTB01.EXE", 164, 0, 1},
        {"APP005.EXE", 5, 0, 0},   {"NOTEPAD.EXE", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from 7 shows that the call writes both flags even when nothing matches. With a
        // start value of 0, a missing write would go unnoticed.
        uint32_t t3 = 7, t4 = 7;
        EXPECT_EQ(MatchExeName(c.name, &t3, &t4, nullptr, nullptr), c.id);
        EXPECT_EQ(t3, c.t3);
        EXPECT_EQ(t4, c.t4);
    }
}

TEST_F(AppDetect, LauncherPairOverTwoCallsGivesTheLaunchedIdAndResetsBothWords) {
    // The third row swaps the order of the names, so either half of the pair may come first and
    // the kind still decides the id.
    struct Case {
        const char* first;
        const char* second;
        uint32_t id;
    } cases[] = {
        {"LNCHR0.EXE", "LNCHK1.EXE", APP_ID_LAUNCHED_KIND1},
        {"LNCHR0.EXE", "lnchk2.exe", APP_ID_LAUNCHED_KIND2},
        {"LNCHK2.EXE", "LNCHR0.EXE", APP_ID_LAUNCHED_KIND2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        // The caller's two words are the memory between the calls. They start at zero for each
        // pair, so no half is left over from the row before.
        uint32_t flag = 0, kind = 0;
        EXPECT_EQ(MatchExeName(c.first, nullptr, nullptr, &flag, &kind), 0u);
        // Which word is set depends on which half came first, so the sum is tested instead of one
        // of them.
        EXPECT_NE(flag + kind, 0u) << "the first call leaves one word set";
        EXPECT_EQ(MatchExeName(c.second, nullptr, nullptr, &flag, &kind), c.id);
        EXPECT_EQ(flag, 0u);
        EXPECT_EQ(kind, 0u);
    }
    // A missing pointer gives the plain id and leaves the other word as it was.
    uint32_t flag = 1;
    // The flag word already says that one half was seen, but without the kind pointer the pair
    // cannot complete and the answer stays 0.
    EXPECT_EQ(MatchExeName("LNCHK1.EXE", nullptr, nullptr, &flag, nullptr), 0u);
    EXPECT_EQ(MatchExeName("APP009.EXE", nullptr, nullptr, &flag, nullptr), 9u);
    EXPECT_EQ(flag, 1u);
    uint32_t kind = 0;
    EXPECT_EQ(MatchExeName("LNCHK1.EXE", nullptr, nullptr, nullptr, &kind), 0u);
    // The kind is stored through its pointer even though the flag pointer is null.
    EXPECT_EQ(kind, 1u);
}

TEST_F(AppDetect, DetectionTakesTheFileNameAndRefusesUnreadableOrCutPaths) {
    const std::string dir = "C:\\";
    // The length works out as 3 for the drive, 1012 - 3 = 1009 for the filler and 11 for the
    // backslash and name, which is 1023.
    std::string fits(1023 - 11, 'D');
    fits = dir + fits.substr(dir.size()) + "\\APP001.EXE";
    ASSERT_EQ(fits.size(), 1023u);
    // The extra character goes in front, so the cut takes the last letter and leaves APP001.EX.
    std::string exact = "X" + fits; // 1024 characters: cut by one
    // Cut right after a stored name: the cut name must not count.
    std::string cut = fits + "X.BAK";
    struct Case {
        const char* what;
        std::string path;
        bool fails;
        uint32_t id;
    } cases[] = {
        {"file name after the last backslash", "C:\\Games\\Sub.Dir\\app019.exe", false, 19},
        {"no backslash", "APP019.EXE", false, 19},
        {"trailing backslash", "C:\\Games\\APP019.EXE\\", false, 0},
        {"1023 characters fit", fits, false, 1},
        {"1024 characters are cut", exact, false, 0},
        {"cut behind a stored name", cut, false, 0},
        {"name cannot be read", "C:\\Games\\APP019.EXE", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::win32::SetModuleFileName(c.path);
        // The failure switch is set in each round, so a row does not inherit it. The failing row
        // uses a path that would otherwise give 19, which ties its 0 to the failed read.
        plat::win32::SetModuleFileNameFails(c.fails);
        EXPECT_EQ(DetectApplication(&context), c.id);
    }
}

TEST_F(AppDetect, LookupPatchFlagsAndIsApplication) {
    struct Case {
        int32_t key;
        uint32_t value;
    } cases[] = {{2, 1}, {32, 0}, {0, 0}, {7, 0}, {9, 0}, {-1, 0}, {-2, 0}};
    // Of the keys tried, only 2 has a non-zero value. The negative keys check that a signed key
    // does not reach outside the table.
    for (const Case& c : cases)
        EXPECT_EQ(LookupPatchFlags(c.key), c.value) << c.key;

    context.ApplicationId = 77;
    EXPECT_EQ(IsApplication(&context, 77), 1u);
    EXPECT_EQ(IsApplication(&context, 78), 0u);
    // A null context answers 0 even for id 0.
    EXPECT_EQ(IsApplication(nullptr, 0), 0u);
}

// ---- game patches

void PreloadPatchWords(uint32_t disable) {
    // A value of 0 here lets the registry words through, and 1 blocks them.
    SetSetting("VKTDW_GamePatchDisableRegOverride", disable);
    SetSetting("VKTDW_GamePatchFlags_Global", 0x14);
    // The order must follow the GamePatch index, because the tests expect word i to hold
    // 0xA0000000 + i. The 2L half, for example, is word 4 and gets 0xA0000004.
    const char* halves[] = {"VKTDW_GamePatchFlags_0L", "VKTDW_GamePatchFlags_0H", "VKTDW_GamePatchFlags_1L",
                            "VKTDW_GamePatchFlags_1H", "VKTDW_GamePatchFlags_2L", "VKTDW_GamePatchFlags_2H",
                            "VKTDW_GamePatchDataL",    "VKTDW_GamePatchDataH"};
    for (uint32_t i = 0; i < 8; ++i)
        SetSetting(halves[i], 0xA0000000u + i);
}

TEST_F(GamePatches, RegistryWordsActOnlyWhenTheOverrideIsOffAndTheConfigurationRunsLast) {
    struct Case {
        const char* what;
        bool preloadDisable;
        uint32_t disable;
        bool fromRegistry;
    } cases[] = {
        {"override missing (default 1)", false, 0, false},
        {"override 1", true, 1, false},
        {"override 0", true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::reg::Reset();
        PreloadPatchWords(c.disable);
        // The first row preloads 0, which would let the registry in, so the value must really be
        // gone for the default of 1 to show.
        if (!c.preloadDisable)
            plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "VKTDW_GamePatchDisableRegOverride");
        plat::win32::SetModuleFileName("C:\\Games\\APP033.EXE");
        MakeContext(orx_test::AdapterInfoBuilder(0x8E10).Build());
        Create();
        // The junk values prove that blocked registry words end as zero and are not merely left
        // alone.
        context.CompatibilityFlags = 0xDEAD;
        for (uint32_t& w : context.GamePatch)
            w = 0x5555;
        // Dropping the earlier log entries makes the count of one below cover LoadGamePatches
        // alone.
        Doubles().log.clear();

        EXPECT_EQ(LoadGamePatches(&context, 0), 0u);
        EXPECT_EQ(context.ApplicationId, 33u);
        EXPECT_EQ(context.CompatibilityFlags, c.fromRegistry ? 0x14u : 0u);
        for (uint32_t i = 0; i < HAL_GAME_PATCH_WORDS; ++i)
            EXPECT_EQ(context.GamePatch[i], c.fromRegistry ? 0xA0000000u + i : 0u) << i;
        // The device configuration ran once, last, and saw the words and the id already in place.
        ASSERT_FALSE(Doubles().log.empty());
        EXPECT_EQ(Doubles().log.back(), "ApplyAppCompatFlags");
        EXPECT_EQ(Doubles().Count("ApplyAppCompatFlags"), 1u);
        // The double keeps the id and flags as they stood when it was called, so a configuration
        // that ran too early would show old values here.
        EXPECT_EQ(Doubles().applyApplicationId, 33u);
        EXPECT_EQ(Doubles().applyCompatibilityFlags, context.CompatibilityFlags);
        DestroyHwAdapter(&context, &context.HwAdapter);
    }
}

TEST_F(GamePatches, ReselectWithoutAdapterChangesNothingAndChoosesTheRowByFamily) {
    context.DeviceConfigOps = DeviceConfigOpsRow(1);
    context.ApplicationId = 12;
    context.GamePatch[3] = 0x77;
    // Comparing the whole context with this copy also catches a change in a field the test does
    // not name.
    HAL_CONTEXT before = context;
    EXPECT_EQ(LoadGamePatches(&context, 1), 0u);
    EXPECT_EQ(std::memcmp(&before, &context, sizeof context), 0);
    EXPECT_TRUE(Doubles().log.empty());

    struct Case {
        const char* what;
        // The setting replaces the family and chip type that device 0x8E10 would otherwise give: 5
        // leads to row 2 and 3 to row 0.
        uint32_t simulatorSetting; // 0: none
        uint16_t device;
        uint32_t row;
        size_t applyCalls;
    } cases[] = {
        {"family 1", 0, 0x8E10, 1, 1},
        {"family 0, chip type 2", 5, 0x8E10, 2, 0},
        {"family 0, chip type 9", 3, 0x8E10, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::reg::Reset();
        if (c.simulatorSetting)
            SetSetting("VKTDW_CModelNRQOnPWY", c.simulatorSetting);
        MakeContext(orx_test::AdapterInfoBuilder(c.device).Build());
        Create();
        // Clearing the pointer after Create means the row found below was chosen by
        // LoadGamePatches.
        context.DeviceConfigOps = nullptr;
        Doubles().log.clear();
        EXPECT_EQ(LoadGamePatches(&context, 1), 0u);
        EXPECT_EQ(context.DeviceConfigOps, DeviceConfigOpsRow(c.row));
        EXPECT_EQ(Doubles().Count("ApplyAppCompatFlags"), c.applyCalls) << "rows 2 to 4 are empty";
        DestroyHwAdapter(&context, &context.HwAdapter);
    }
}

TEST_F(GamePatches, IsGamePatchEnabledOverIdAndFlag) {
    context.ApplicationId = 33;
    context.CompatibilityFlags = 0x14;
    const uint32_t ids[] = {0, 33, 34};
    const uint32_t flags[] = {0, 0x4, 0x8};
    for (uint32_t id : ids) {
        for (uint32_t flag : flags) {
            // Zero acts as a wildcard for either argument. With flags 0x14, id 0 and flag 0x4 give
            // 1, while id 34 fails on the id and flag 0x8 on the bit.
            uint32_t expected = (id == 0 || id == 33) && (flag == 0 || flag == 0x4) ? 1 : 0;
            EXPECT_EQ(IsGamePatchEnabled(&context, id, flag), expected) << "id " << id << " flag " << flag;
        }
    }
    EXPECT_TRUE(Doubles().log.empty()) << "a device context is not reloaded";
}

TEST_F(GamePatches, IsGamePatchEnabledReloadsContextsOfOtherKinds) {
    PreloadPatchWords(0);
    // This must follow PreloadPatchWords, which stores 0x14 under the same name, and 0x14 does not
    // contain bit 0x8.
    SetSetting("VKTDW_GamePatchFlags_Global", 0x8);
    plat::win32::SetModuleFileName("C:\\Games\\APP033.EXE");
    struct Case {
        uint32_t kind;
        uint32_t answer;
    } cases[] = {{HAL_CONTEXT_KIND_DEVICE, 0}, {HAL_CONTEXT_KIND_OBJECT, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        MakeContext(orx_test::AdapterInfoBuilder(0x8E10).Build(), c.kind);
        Create();
        // With id and flags cleared after Create, an answer of 1 needs a reload that detects 33
        // and reads 0x8. The device context is not reloaded and answers 0.
        context.ApplicationId = 0;
        context.CompatibilityFlags = 0;
        EXPECT_EQ(IsGamePatchEnabled(&context, 33, 0x8), c.answer);
        DestroyHwAdapter(&context, &context.HwAdapter);
    }
}

TEST_F(GamePatches, TestGamePatchFlagsReadsPatchWordTwoAfterTheConfiguration) {
    context.ApplicationId = 40;
    context.GamePatch[GAME_PATCH_2_HIGH] = 0x100;
    EXPECT_EQ(TestGamePatchFlags(&context, 0, GAME_PATCH_2H_APP_CASES, 40), 1u);
    EXPECT_EQ(TestGamePatchFlags(&context, 0, GAME_PATCH_2H_APP_CASES, 41), 0u);
    EXPECT_EQ(TestGamePatchFlags(&context, 0, 0x80, 40), 0u);
    context.GamePatch[GAME_PATCH_2_LOW] = 0x3;
    // The low and high masks are alternatives: 0x3 & 0x2 is enough although the high mask is 0.
    EXPECT_EQ(TestGamePatchFlags(&context, 0x2, 0, 40), 1u);

    // On chip type 9 the device configuration keeps only the chip-9 bit of the marker, so an application marked
    // only for chip 11 has no special cases there.
    PreloadPatchWords(0);
    // Both halves replace the preloaded patterns, leaving 0x100 as the only marker in patch word
    // two.
    SetSetting("VKTDW_GamePatchFlags_2L", 0);
    SetSetting("VKTDW_GamePatchFlags_2H", 0x100);
    plat::win32::SetModuleFileName("C:\\Games\\APP040.EXE");
    // The hook stands in for the device configuration and clears one marker bit by chip type,
    // 0x100 on HW_CHIP_SECOND_BIOS and 0x80 elsewhere.
    Doubles().applyHook = [](HAL_CONTEXT* c) {
        uint32_t chip = c->HwAdapter->GpuInfo[0].Head.ChipType;
        c->GamePatch[GAME_PATCH_2_HIGH] &= chip == HW_CHIP_SECOND_BIOS ? ~0x100u : ~0x80u;
    };
    MakeContext(orx_test::AdapterInfoBuilder(0x8E10).Build());
    Create();
    ASSERT_EQ(Gpu().Head.ChipType, HW_CHIP_SECOND_BIOS);
    LoadGamePatches(&context, 0);
    // The id is checked first so that the 0 below comes from the cleared marker and not from a
    // different application.
    EXPECT_EQ(context.ApplicationId, 40u);
    EXPECT_EQ(TestGamePatchFlags(&context, 0, GAME_PATCH_2H_APP_CASES, 40), 0u);
}

} // namespace
