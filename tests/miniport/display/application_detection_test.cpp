// Application detection through the kernel's image-load and process notifications: the file and folder names
// taken from the image path, the profile tables and their special ids, the process that holds the profile, and
// two image loads that overlap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_fixture.h"
#include "platform/kernel/control.h"

namespace {

HANDLE Pid(uintptr_t n) {
    return reinterpret_cast<HANDLE>(n);
}

struct ApplicationDetectionTest : orx_test::DisplayTest {
    void SetUp() override {
        DisplayTest::SetUp();
        SetApplicationNotifyContext(view0);
        ASSERT_TRUE(NT_SUCCESS(PsSetLoadImageNotifyRoutine(ImageLoadNotify)));
        ASSERT_TRUE(NT_SUCCESS(PsSetCreateProcessNotifyRoutine(ProcessExitNotify, FALSE)));
    }
    void TearDown() override {
        plat::SetWaitHook(nullptr);
        PsRemoveLoadImageNotifyRoutine(ImageLoadNotify);
        PsSetCreateProcessNotifyRoutine(ProcessExitNotify, TRUE);
        SetApplicationNotifyContext(nullptr);
        DisplayTest::TearDown();
    }
    ULONG Id() const { return hw->ApplicationProfileId; }
};

TEST_F(ApplicationDetectionTest, ImageNamesGiveTheirProfile) {
    struct Row {
        const char16_t* path;
        ULONG id;
    } rows[] = {
        {u"\\Device\\Volume1\\Games\\Half-Life 2\\hl2.exe", 20}, // looked up as HALF-LIFE2.EXE
        {u"\\Device\\Volume1\\Games\\Half-Life 3\\HL2.EXE", 0},  // any other folder: HL2.EXE
        {u"\\Device\\Volume1\\Games\\client\\client.exe", 298},  // looked up as REXUE.EXE
        {u"\\Device\\Volume1\\Games\\Launcher\\CLIENT.EXE", 0},
        {u"\\Device\\Volume1\\Games\\starhauler.exe", 158}, // lower case as upper case
        {u"\\Device\\Volume1\\Games\\STARHAULER.EXE", 158},
        {u"STARHAULER.EXE", 158},                            // no folder at all
        {u"\\Device\\Volume1\\PROGRA~1\\LONGNA~1.EXE", 162}, // 8.3 short name of LONGNAMEGAME.EXE
        {u"\\Device\\Volume1\\PROGRA~1\\longna~2.exe", 162},
        {u"\\Device\\Volume1\\PROGRA~1\\LONGNA~1.EX", 0},  // 11 characters
        {u"\\Device\\Volume1\\PROGRA~1\\LONGN~11.EXE", 0}, // '~' elsewhere
        {u"\\Device\\Volume1\\Games\\STARHAULERS.EXE", 0}, // a longer name is another name
        {u"\\Device\\Volume1\\Games\\QUIETVIEWER.EXE", 0}, // id 178 is left alone
        {u"\\Device\\Volume1\\Games\\SMALLMODES.EXE", 357},
        {u"\\Device\\Volume1\\Games\\PALETTEQUEST.EXE", 8},
        {u"\\Device\\Volume1\\Games\\LAUNCHMARK.EXE", 0}, // the marker alone gives no id
    };
    uintptr_t pid = 100;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.path, r.path + std::char_traits<char16_t>::length(r.path)));
        SetApplicationNotifyContext(view0);
        hw->ApplicationProfileId = 0;
        plat::FireLoadImage(r.path, Pid(++pid));
        EXPECT_EQ(Id(), r.id);
    }
}

TEST_F(ApplicationDetectionTest, LookupTablesAndTheirFlags) {
    ULONG out = 9, keep = 9, marker = 0, pair = 0;
    // The out table gives an id and raises the out flag; the keep-process table likewise.
    EXPECT_EQ(LookupApplicationProfile("outrider.exe", &out, &keep, &marker, &pair), 246u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(keep, 0u);
    EXPECT_EQ(LookupApplicationProfile("KEEPALIVE.EXE", &out, &keep, &marker, &pair), 248u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(keep, 1u);
    // Without the caller's out flag the out table is not asked.
    EXPECT_EQ(LookupApplicationProfile("OUTRIDER.EXE", nullptr, &keep, &marker, &pair), 0u);
    EXPECT_EQ(LookupApplicationProfile(nullptr, &out, &keep, &marker, &pair), 0u);

    // The marker and a pair name, in either order, give 190 or 191 and are then both reset.
    struct Row {
        const char* first;
        const char* second;
        ULONG id;
    } rows[] = {{"LAUNCHMARK.EXE", "PAIRFIRST.EXE", 190},
                {"LAUNCHMARK.EXE", "PAIRSECOND.EXE", 191},
                {"PAIRSECOND.EXE", "LAUNCHMARK.EXE", 191},
                {"PAIRFIRST.EXE", "PAIRSECOND.EXE", 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.first) + " " + r.second);
        marker = pair = 0;
        EXPECT_EQ(LookupApplicationProfile(r.first, &out, &keep, &marker, &pair), 0u);
        EXPECT_EQ(LookupApplicationProfile(r.second, &out, &keep, &marker, &pair), r.id);
        if (r.id) {
            EXPECT_EQ(marker, 0u);
            EXPECT_EQ(pair, 0u);
        }
    }
}

TEST_F(ApplicationDetectionTest, ShortNamesMatchOnTheirFirstSixCharacters) {
    const UCHAR entry[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const UCHAR same[] = {1, 2, 3, 4, 5, 6, 9, 9, 9, 9, 9, 9};
    const UCHAR other[] = {1, 2, 3, 4, 5, 7, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(MatchShortFileName(same, entry, 8, "ABCDEF~1.EXE"), 1u);
    EXPECT_EQ(MatchShortFileName(other, entry, 8, "ABCDEF~1.EXE"), 0u);
    EXPECT_EQ(MatchShortFileName(other, entry, 5, "ABCDEF~1.EXE"), 1u) << "a shorter entry compares its length";
    EXPECT_EQ(MatchShortFileName(same, entry, 8, "ABCDEF~1.EX"), 0u);
    EXPECT_EQ(MatchShortFileName(same, entry, 8, "ABCDEF~1.EXEE"), 0u);
    EXPECT_EQ(MatchShortFileName(same, entry, 8, "ABCDEFG1.EXE"), 0u);
}

TEST_F(ApplicationDetectionTest, OutTableKeepsTheIdButRecordsTheProcess) {
    hw->ApplicationProfileId = 9;
    plat::FireLoadImage(u"\\Games\\OUTRIDER.EXE", Pid(5));
    EXPECT_EQ(Id(), 9u) << "the out table leaves the adapter's id";
    // The process is recorded: its further images are ignored.
    plat::FireLoadImage(u"\\Games\\STARHAULER.EXE", Pid(5));
    EXPECT_EQ(Id(), 9u);
    // Its end clears the id.
    plat::FireProcessNotify(Pid(1), Pid(5), false);
    EXPECT_EQ(Id(), 0u);
    plat::FireLoadImage(u"\\Games\\STARHAULER.EXE", Pid(5));
    EXPECT_EQ(Id(), 158u) << "forgotten, so its images count again";
}

TEST_F(ApplicationDetectionTest, ProcessEndsClearTheProfileOfTheProfiledProcessOnly) {
    HW_DEVICE_EXTENSION partner{};
    hw->PartnerExtension = &partner;
    plat::FireLoadImage(u"\\Games\\STARHAULER.EXE", Pid(4));
    EXPECT_EQ(Id(), 158u);
    EXPECT_EQ(partner.ApplicationProfileId, 158u) << "the partner adapter follows";
    plat::FireProcessNotify(Pid(1), Pid(9), false);
    plat::FireProcessNotify(Pid(1), Pid(4), true);
    EXPECT_EQ(Id(), 158u) << "another process ending, or a creation, changes nothing";
    plat::FireProcessNotify(Pid(1), Pid(4), false);
    EXPECT_EQ(Id(), 0u);
    EXPECT_EQ(partner.ApplicationProfileId, 158u) << "the partner keeps its value";
    hw->PartnerExtension = nullptr;

    // A keep-process profile survives its process's first end.
    plat::FireLoadImage(u"\\Games\\KEEPALIVE.EXE", Pid(7));
    EXPECT_EQ(Id(), 248u);
    plat::FireProcessNotify(Pid(1), Pid(7), false);
    EXPECT_EQ(Id(), 0u);
    plat::FireLoadImage(u"\\Games\\STARHAULER.EXE", Pid(7));
    EXPECT_EQ(Id(), 0u) << "still recorded";
    plat::FireProcessNotify(Pid(1), Pid(7), false);
    plat::FireLoadImage(u"\\Games\\STARHAULER.EXE", Pid(7));
    EXPECT_EQ(Id(), 158u);
}

TEST_F(ApplicationDetectionTest, MarkerLetsTheProfiledProcessBeLookedUpAgain) {
    plat::FireLoadImage(u"\\Games\\STARHAULER.EXE", Pid(3));
    plat::FireLoadImage(u"\\Games\\LAUNCHMARK.EXE", Pid(8));
    plat::FireLoadImage(u"\\Games\\PAIRSECOND.EXE", Pid(3));
    EXPECT_EQ(Id(), 191u);
}

TEST_F(ApplicationDetectionTest, BadImageNotificationsAreIgnored) {
    hw->ApplicationProfileId = 5;
    UNICODE_STRING name{};
    char16_t text[] = u"\\Games\\STARHAULER.EXEXYZ";
    name.Buffer = text;
    name.Length = USHORT((std::char_traits<char16_t>::length(text) - 3) * 2);
    ImageLoadNotify(&name, Pid(2), nullptr);
    ImageLoadNotify(nullptr, Pid(2), nullptr);
    EXPECT_EQ(Id(), 5u) << "no image information";
    // Only the stated length is read.
    IMAGE_INFO info{};
    ImageLoadNotify(&name, Pid(2), &info);
    EXPECT_EQ(Id(), 158u);
    // A very long name is cut, not overrun.
    std::u16string longName = u"\\" + std::u16string(300, u'F') + u"\\" + std::u16string(400, u'A');
    hw->ApplicationProfileId = 5;
    plat::FireLoadImage(longName, Pid(3));
    EXPECT_EQ(Id(), 5u);
    // Without a context nothing is recorded.
    SetApplicationNotifyContext(nullptr);
    plat::FireLoadImage(u"\\Games\\FROSTARENA.EXE", Pid(4));
    EXPECT_EQ(Id(), 5u);
}

TEST_F(ApplicationDetectionTest, OverlappingImageLoadsKeepTheirOwnNames) {
    ULONG idSeenBySecond = 0;
    bool fired = false;
    plat::SetWaitHook([&](PVOID) {
        if (fired)
            return;
        fired = true;
        // Another thread's image load arrives while the first has its names and waits for the state.
        plat::FireLoadImage(u"\\Games\\FROSTARENA.EXE", Pid(2));
        idSeenBySecond = hw->ApplicationProfileId;
    });
    plat::FireLoadImage(u"\\Games\\STARHAULER.EXE", Pid(1));
    ASSERT_TRUE(fired);
    EXPECT_EQ(idSeenBySecond, 160u);
    EXPECT_EQ(Id(), 158u) << "the first load looked up its own name";
    // The first load's process holds the profile now.
    plat::FireProcessNotify(Pid(0), Pid(2), false);
    EXPECT_EQ(Id(), 158u);
    plat::FireProcessNotify(Pid(0), Pid(1), false);
    EXPECT_EQ(Id(), 0u);
}

} // namespace

namespace {

// A loaded profile table as its entries lie: from byte 4 on, a scrambled name and a little-endian value whose
// first byte is 5 or less.
struct LoadedTable {
    std::vector<UCHAR> bytes = std::vector<UCHAR>(4, 0);
    void Add(const char* name, ULONG value) {
        UCHAR scrambled[64] = {};
        const ULONG n = ScrambleProfileName(name, scrambled, sizeof scrambled);
        for (ULONG i = 0; i < n; ++i) {
            ASSERT_GT(scrambled[i], 5) << name << " cannot stand in a loaded table";
            bytes.push_back(scrambled[i]);
        }
        for (ULONG k = 0; k < 4; ++k)
            bytes.push_back(UCHAR(value >> (8 * k)));
    }
};

TEST_F(ApplicationDetectionTest, TheLoadedProfileTableGivesTheSecondProfileWord) {
    LoadedTable table;
    table.Add("ALPHA.EXE", 0x12345603);
    table.Add("BETA.EXE", 0x00000002);
    table.Add("BETA.EXE", 0x00000004); // a later entry of the same name is never reached
    HW_DEVICE_EXTENSION partner{};
    HW_DEVICE_EXTENSION* const formerPartner = hw->PartnerExtension;
    hw->PartnerExtension = &partner;
    hw->LoadedProfileTable = table.bytes.data();
    hw->LoadedProfileTableSize = ULONG(table.bytes.size());
    struct Row {
        const char16_t* path;
        ULONG word;
    } rows[] = {
        {u"\\Games\\alpha.exe", 0x12345603}, // lower case: the same name
        {u"\\Games\\BETA.EXE", 2},           // the first entry of the name
        {u"\\Games\\GAMMA.EXE", 2},          // no entry: the word stays
        {u"\\Games\\BETA", 2},               // a prefix of a name is not the name
    };
    uintptr_t pid = 100;
    for (const Row& r : rows) {
        plat::FireLoadImage(r.path, Pid(++pid));
        EXPECT_EQ(hw->ApplicationProfileWord2, r.word) << std::u16string(r.path).size();
        EXPECT_EQ(partner.ApplicationProfileWord2, r.word);
    }
    // A table that ends inside an entry's value ends the walk without reading past it.
    hw->ApplicationProfileWord2 = 0;
    std::vector<UCHAR> cut(table.bytes.begin(), table.bytes.begin() + 4 + 9 + 2);
    hw->LoadedProfileTable = cut.data();
    hw->LoadedProfileTableSize = ULONG(cut.size());
    LookupLoadedProfileTable(hw.get(), "ALPHA.EXE");
    EXPECT_EQ(hw->ApplicationProfileWord2, 0u);
    hw->LoadedProfileTable = nullptr;
    hw->LoadedProfileTableSize = 0;
    hw->PartnerExtension = formerPartner;
}

} // namespace
