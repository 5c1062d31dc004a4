// Register access primitives against the adapter register model, in port mode and in MMIO mode.
#include <gtest/gtest.h>

#include <optional>

#include "display_fixture.h"

namespace {

using namespace plat::adapter;
using orx_test::DisplayTest;

// Drives the indexed-register primitives against an in-memory adapter model and checks both the
// values left behind and the order of accesses. The RegisterAccess tests run once through ports
// and once through MMIO, and must see the same behaviour in both. A test typically preloads
// register files with values that identify them, clears the log, calls a primitive on view0, then
// reads the model's registers and recorded events. SR2A and SR26 are the shared state to watch:
// they select which bank a CR or SR access reaches, so tests set them before a call and check them
// after it.
constexpr int kFiles = kFileCount;

// A value per (file, index) that differs between files.
uint8_t Derived(File f, uint8_t index) {
    // Reduced modulo 256. Index 0x47 gives 0xF2 in file 0 and 0x11 in file 1. Both factors are
    // odd, so no two files share a value at one index and no two indexes share one within a file;
    // a read from the wrong bank therefore shows.
    return static_cast<uint8_t>(index * 7 + static_cast<int>(f) * 31 + 1);
}

class RegisterAccess : public DisplayTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        // The parameter picks the access path: false for ports, true for the MMIO window.
        SetMmio(GetParam());
        // A toggling retrace bit lets the waits of attribute writes end early; the test of the
        // wait's bounds installs stuck scripts instead.
        model.SetRetraceScript({StatusScript::Toggle, 2, 2, false});
    }
    // Gives one index a different value in every file, so that a single read tells which bank was
    // reached.
    void PreloadAll(uint8_t index) {
        for (int f = 0; f < kFiles; ++f)
            model.Set(static_cast<File>(f), index, Derived(static_cast<File>(f), index));
    }
    // Writes of a register-selection value, in order.
    std::vector<uint8_t> SrWrites(uint8_t index) { return model.WritesTo(File::Sr, index); }
};

INSTANTIATE_TEST_SUITE_P(BothModes, RegisterAccess, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Mmio" : "Port"; });

// SR26 has separate expectations after a read and after a write because class 0 treats them
// differently, while one SR2A value serves both. The sequencer index is checked where it shows
// which access came last: 0x2A means SR2A was written back at the end, 0x47 that nothing followed
// the access itself.
struct ClassCase {
    const char* name;
    REGISTER_CLASS cls;
    LONG family;
    uint8_t sr2a, sr26;           // selection registers before
    std::optional<File> readFrom; // the file a read reaches (none: the class reaches no file)
    std::optional<File> lands;    // the file a masked write reaches
    bool misc;                    // the class reaches the miscellaneous output
    uint8_t sr2aAfter, sr26AfterRead, sr26AfterWrite;
    int srIndexAfter; // -1: not checked
};

// Bank rows start from a nonzero SR2A, so a restore that merely cleared it would fail. Class 10 is
// different: SR26 starts at 0x40 and ends at 0, so it is reset and not restored. Class 2 is left
// to the attribute tests because its writes go through the retrace wait.
const ClassCase kClassCases[] = {
    // Class 0 does no selection for a write (SR26 = 0x4F reaches the second controller's file); a read clears
    // SR26 first and so reads the first controller.
    {"cr-write-sr26", 0, 9, 0x00, 0x4F, File::Cr, File::CrIga2, false, 0x00, 0x00, 0x4F, -1},
    {"cr", 0, 9, 0x10, 0x00, File::Cr, File::Cr, false, 0x10, 0x00, 0x00, -1},
    {"sr", 1, 9, 0x00, 0x00, File::Sr, File::Sr, false, 0x00, 0x00, 0x00, 0x47},
    {"gr", 3, 9, 0x00, 0x00, File::Gr, File::Gr, false, 0x00, 0x00, 0x00, -1},
    {"misc", 4, 9, 0x00, 0x00, std::nullopt, std::nullopt, true, 0x00, 0x00, 0x00, -1},
    {"bank-08", 7, 9, 0x12, 0x00, File::CrBank7, File::CrBank7, false, 0x12, 0x00, 0x00, 0x2A},
    {"bank-04", 8, 9, 0x12, 0x00, File::CrBank8, File::CrBank8, false, 0x12, 0x00, 0x00, 0x2A},
    {"bank-06-family9", 9, 9, 0x12, 0x00, File::CrBank9a, File::CrBank9a, false, 0x12, 0x00, 0x00, 0x2A},
    {"bank-46-family11", 9, 11, 0x12, 0x00, File::CrBank9a, File::CrBank9a, false, 0x12, 0x00, 0x00, 0x2A},
    // Family 8: SR2A is saved and written back unchanged, so the bank already selected is reached.
    {"bank-9-family8", 9, 8, 0x08, 0x00, File::CrBank7, File::CrBank7, false, 0x08, 0x00, 0x00, 0x2A},
    {"iga2", 10, 9, 0x00, 0x40, File::CrIga2, File::CrIga2, false, 0x00, 0x00, 0x00, -1},
    // Class 11 touches only bit 0 of SR2A.
    {"sr-bank1", 11, 9, 0xC4, 0x00, File::Sr2, File::Sr2, false, 0xC4, 0x00, 0x00, 0x2A},
    {"none-5", 5, 9, 0x00, 0x00, std::nullopt, std::nullopt, false, 0x00, 0x00, 0x00, -1},
    {"none-6", 6, 9, 0x00, 0x00, std::nullopt, std::nullopt, false, 0x00, 0x00, 0x00, -1},
    {"none-12", 12, 9, 0x00, 0x00, std::nullopt, std::nullopt, false, 0x00, 0x00, 0x00, -1},
    {"none-255", 255, 9, 0x00, 0x00, std::nullopt, std::nullopt, false, 0x00, 0x00, 0x00, -1},
};

// Each row is run twice from the same starting state, first as a read and then as a masked write,
// since the two may reach different files.
TEST_P(RegisterAccess, EachClassReadsAndWritesItsOwnBankAndRestoresTheSelection) {
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(c.name);
        view0->ChipFamily = c.family;
        auto select = [&] {
            model.Set(File::Sr, 0x2A, c.sr2a);
            model.Set(File::Sr, 0x26, c.sr26);
            // The two low bits of CRC8 choose among the four class-9 banks; 0 makes class 9 reach
            // CrBank9a.
            model.Set(File::CrBank9a, 0xC8, 0x00);
            model.SetMiscOutput(0x5A);
            PreloadAll(0x47);
            model.ClearLog();
        };

        // Repeated before the write below because the read may have changed the selection, as a
        // class-0 read does when it clears SR26.
        select();
        UCHAR read = ReadIndexedRegister(view0, c.cls, 0x47);
        if (c.readFrom) {
            EXPECT_EQ(read, Derived(*c.readFrom, 0x47));
        } else if (c.misc) {
            EXPECT_EQ(read, 0x5A);
        } else {
            // A class that reaches no register reads as 0, and the empty log proves that the value
            // did not come from the hardware.
            EXPECT_EQ(read, 0);
            EXPECT_TRUE(model.Log().empty()) << "a class without registers makes no access";
        }
        EXPECT_EQ(model.Get(File::Sr, 0x2A), c.sr2aAfter);
        EXPECT_EQ(model.Get(File::Sr, 0x26), c.sr26AfterRead);
        if (c.srIndexAfter >= 0) {
            EXPECT_EQ(model.SrIndex(), c.srIndexAfter);
        }

        select();
        // An AND mask of 0 discards the old value, so the register becomes exactly 0x33.
        WriteIndexedRegisterMasked(view0, c.cls, 0x47, 0x33, 0x00);
        // Looks at every file and not just the target, so a write that also strayed into another
        // bank is caught.
        for (int f = 0; f < kFiles; ++f) {
            File file = static_cast<File>(f);
            uint8_t expected = (c.lands && *c.lands == file) ? 0x33 : Derived(file, 0x47);
            EXPECT_EQ(model.Get(file, 0x47), expected) << FileName(file);
        }
        EXPECT_EQ(model.MiscOutput(), c.misc ? 0x33 : 0x5A);
        EXPECT_EQ(model.Get(File::Sr, 0x2A), c.sr2aAfter);
        EXPECT_EQ(model.Get(File::Sr, 0x26), c.sr26AfterWrite);
        if (c.srIndexAfter >= 0) {
            EXPECT_EQ(model.SrIndex(), c.srIndexAfter);
        }
        if (c.cls == REGISTER_CLASS_CR) {
            EXPECT_TRUE(SrWrites(0x26).empty()) << "a class-0 write leaves SR26 alone";
        }
        // The log was cleared by select, so these are the write's own selections: 0x4F to reach
        // the second controller, then 0x00.
        if (c.cls == REGISTER_CLASS_CR_IGA2) {
            EXPECT_EQ(SrWrites(0x26), (std::vector<uint8_t>{0x4F, 0x00}));
        }
        // Bit 0 is added to the starting 0xC4, giving 0xC5, and the saved value follows.
        if (c.cls == REGISTER_CLASS_SR_BANK1) {
            EXPECT_EQ(SrWrites(0x2A), (std::vector<uint8_t>{0xC5, 0xC4}));
        }
        // Family 9 selects 0x06 and family 11 selects 0x46 for the same class; both then put the
        // saved SR2A back.
        if (c.cls == REGISTER_CLASS_CR_SR2A_06 && c.family != 8) {
            EXPECT_EQ(SrWrites(0x2A), (std::vector<uint8_t>{uint8_t(c.family == 9 ? 0x06 : 0x46), c.sr2a}));
        }
        // Here the single SR2A write is the restore, with no bank selected before it.
        if (c.cls == REGISTER_CLASS_CR_SR2A_06 && c.family == 8) {
            EXPECT_EQ(SrWrites(0x2A), (std::vector<uint8_t>{c.sr2a}));
        }
    }
}

// The new value is the old one ANDed with the mask, then ORed with the value: 0x5A and 0xF0 give
// 0x50, and 0x03 makes it 0x53. With mask 0xFF and value 0 the register keeps 0x5A but is still
// written once.
TEST_P(RegisterAccess, MaskedWritesCombineOldValueMaskAndValue) {
    struct Case {
        uint8_t old, andMask, orValue, expected;
    } cases[] = {{0x5A, 0x00, 0x33, 0x33}, {0x5A, 0xFF, 0x00, 0x5A}, {0x5A, 0xF0, 0x03, 0x53}};
    const std::pair<REGISTER_CLASS, File> classes[] = {{REGISTER_CLASS_CR, File::Cr},
                                                       {REGISTER_CLASS_SR, File::Sr},
                                                       {REGISTER_CLASS_GR, File::Gr},
                                                       {REGISTER_CLASS_CR_SR2A_04, File::CrBank8},
                                                       {REGISTER_CLASS_AR, File::Ar}};
    for (auto [cls, file] : classes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "class " << cls << " and " << int(c.andMask));
            model.Set(file, 0x12, c.old);
            model.ClearLog();
            WriteIndexedRegisterMasked(view0, cls, 0x12, c.orValue, c.andMask);
            EXPECT_EQ(model.Get(file, 0x12), c.expected);
            EXPECT_EQ(model.WritesTo(file, 0x12), std::vector<uint8_t>{c.expected}) << "written once, even unchanged";
        }
    }
}

TEST_P(RegisterAccess, WritesUnlockFirstAndReadsNever) {
    // Classes 5 and 12 reach no register and are included to show that the unlock runs before the
    // class is looked at.
    for (REGISTER_CLASS cls : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 10u, 11u, 12u}) {
        SCOPED_TRACE(testing::Message() << "class " << cls);
        model.Set(File::Sr, 0x2A, 0x00);
        model.Set(File::Sr, 0x26, 0x00);
        // The unlock should clear the high four bits of CR35 and bit 7 of CR11, so both start set.
        // The low bits must survive: 0xF7 becomes 0x07 and 0x8E becomes 0x0E.
        model.Set(File::Cr, 0x35, 0xF7);
        model.Set(File::Cr, 0x11, 0x8E);
        model.ClearLog();
        WriteIndexedRegisterMasked(view0, cls, 0x12, 0x01, 0xFF);
        const auto& ev = model.Events();
        // Has to be an ASSERT: the loop below indexes the first 14 events and would run past the
        // end of a shorter log.
        ASSERT_GE(ev.size(), 14u);
        struct Step {
            Reg reg;
            Dir dir;
            uint32_t value;
        } steps[] = {
            {Reg::SrIndex, Dir::Write, 0x08}, {Reg::SrData, Dir::Write, 0x06},  {Reg::CrIndex, Dir::Write, 0x38},
            {Reg::CrData, Dir::Write, 0x48},  {Reg::CrIndex, Dir::Write, 0x39}, {Reg::CrData, Dir::Write, 0xA5},
            {Reg::CrIndex, Dir::Write, 0x35}, {Reg::CrData, Dir::Read, 0xF7},   {Reg::CrIndex, Dir::Write, 0x35},
            {Reg::CrData, Dir::Write, 0x07},  {Reg::CrIndex, Dir::Write, 0x11}, {Reg::CrData, Dir::Read, 0x8E},
            {Reg::CrIndex, Dir::Write, 0x11}, {Reg::CrData, Dir::Write, 0x0E},
        };
        for (size_t i = 0; i < std::size(steps); ++i) {
            EXPECT_EQ(ev[i].reg, steps[i].reg) << "step " << i;
            EXPECT_EQ(ev[i].dir, steps[i].dir) << "step " << i;
            EXPECT_EQ(ev[i].value, steps[i].value) << "step " << i;
        }
        // For these two classes the log holds the 14 unlock steps and nothing more; every other
        // class adds its own accesses after them.
        bool reachesNothing = cls == 5 || cls == 12;
        EXPECT_EQ(ev.size() == 14, reachesNothing);

        model.ClearLog();
        ReadIndexedRegister(view0, cls, 0x12);
        // SR08, CR38 and CR39 are written by the unlock, so the absence of writes to them shows
        // that a read skips it.
        EXPECT_TRUE(model.WritesTo(File::Sr, 0x08).empty());
        EXPECT_TRUE(model.WritesTo(File::Cr, 0x38).empty());
        EXPECT_TRUE(model.WritesTo(File::Cr, 0x39).empty());
    }
}

TEST_P(RegisterAccess, AttributeWriteWaitsForRetraceStartWithinItsBounds) {
    // Stuck scripts: each loop ends after at most 65536 polls and the value is written anyway.
    for (auto mode : {StatusScript::StuckLow, StatusScript::StuckHigh}) {
        SCOPED_TRACE(mode == StatusScript::StuckLow ? "stuck at 0" : "stuck at 1");
        model.SetRetraceScript({mode, 1, 1, false});
        model.ClearLog();
        // The read count is cumulative, so the cost of one write is taken as a difference.
        uint64_t before = model.InputStatus1Reads();
        WriteIndexedRegisterMasked(view0, REGISTER_CLASS_AR, 0x31, 0x44, 0x00);
        // Index 0x31 lands in attribute register 0x11, because only the low five bits address a
        // register.
        EXPECT_EQ(model.Get(File::Ar, 0x11), 0x44);
        // The flip-flop reset, the second read, 65536 polls in one loop and one in the other.
        EXPECT_EQ(model.InputStatus1Reads() - before, 2u + 65536u + 1u);
    }
    // Toggling: the index and the value follow the first clear-to-set transition during the wait.
    model.SetRetraceScript({StatusScript::Toggle, 5, 3, true});
    model.ClearLog();
    WriteIndexedRegisterMasked(view0, REGISTER_CLASS_AR, 0x31, 0x66, 0x00);
    const auto& ev = model.Events();
    size_t transition = 0;
    bool lastClear = false;
    for (size_t i = 0; i < ev.size(); ++i) {
        if (ev[i].reg != Reg::InputStatus1)
            continue;
        // Bit 3 of input status 1 is the vertical retrace bit.
        bool set = ev[i].value & 0x08;
        if (set && lastClear) {
            transition = i;
            break;
        }
        lastClear = !set;
    }
    // Zero means that no transition was found. A real one cannot sit at event 0, since a clear
    // reading has to come before it.
    ASSERT_NE(transition, 0u);
    // Only the index and the data byte may follow the transition; another poll in between would
    // delay them into the retrace.
    ASSERT_EQ(ev.size(), transition + 3);
    EXPECT_EQ(ev[transition + 1].reg, Reg::ArIndex);
    EXPECT_EQ(ev[transition + 2].reg, Reg::ArData);
    EXPECT_EQ(ev[transition + 2].value, 0x66u);
    // The index byte goes out as given, palette-address-source bit included.
    for (const RegEvent& e : model.EventsOf(Reg::ArIndex))
        if (e.dir == Dir::Write) {
            EXPECT_EQ(e.value, 0x31u);
        }
}

TEST_P(RegisterAccess, PlainAccessesReachClassesZeroToFourOnly) {
    model.Set(File::Sr, 0x2A, 0x08); // a bank select that plain CR access does not undo
    model.Set(File::Sr, 0x26, 0x4F);
    // SR2A is still 0x08, so the value lands in CrBank7: a plain write goes wherever the current
    // selection points, and the caller has to choose the bank.
    WriteIndexedRegister(view0, REGISTER_CLASS_CR, 0x20, 0x71);
    EXPECT_EQ(model.Get(File::CrBank7, 0x20), 0x71);
    EXPECT_EQ(ReadIndexedRegisterPlain(view0, REGISTER_CLASS_CR, 0x20), 0x71);
    EXPECT_EQ(model.Get(File::Sr, 0x26), 0x4F) << "no selection around a plain access";
    WriteIndexedRegister(view0, REGISTER_CLASS_SR, 0x20, 0x72);
    WriteIndexedRegister(view0, REGISTER_CLASS_GR, 0x05, 0x73);
    WriteIndexedRegister(view0, REGISTER_CLASS_MISC, 0x00, 0x74);
    // The attribute port takes index and data in turn. Starting it in the data state means the
    // access must reset it first, or the index 0x33 would be taken as data.
    model.SetArExpectsData(true);
    WriteIndexedRegister(view0, REGISTER_CLASS_AR, 0x33, 0x75);
    EXPECT_EQ(model.Get(File::Sr, 0x20), 0x72);
    EXPECT_EQ(model.Get(File::Gr, 0x05), 0x73);
    EXPECT_EQ(model.MiscOutput(), 0x74);
    EXPECT_EQ(model.Get(File::Ar, 0x13), 0x75);
    EXPECT_EQ(ReadIndexedRegisterPlain(view0, REGISTER_CLASS_SR, 0x20), 0x72);
    EXPECT_EQ(ReadIndexedRegisterPlain(view0, REGISTER_CLASS_GR, 0x05), 0x73);
    // The miscellaneous output is a single register, so the index 0x99 has no effect on the value
    // read.
    EXPECT_EQ(ReadIndexedRegisterPlain(view0, REGISTER_CLASS_MISC, 0x99), 0x74);
    EXPECT_EQ(ReadIndexedRegisterPlain(view0, REGISTER_CLASS_AR, 0x33), 0x75);
    model.ClearLog();
    // The banked classes exist only for the selecting routines. Here their writes are dropped and
    // their reads give 0, with no access logged.
    for (REGISTER_CLASS cls : {5u, 7u, 8u, 9u, 10u, 11u}) {
        WriteIndexedRegister(view0, cls, 0x20, 0x99);
        EXPECT_EQ(ReadIndexedRegisterPlain(view0, cls, 0x20), 0);
    }
    EXPECT_TRUE(model.Log().empty());
}

TEST_P(RegisterAccess, StartupSequenceHoldsSr32AtZeroAroundTheBankedCrValues) {
    // Nonzero, so that putting the old value back can be told apart from the zero held during the
    // sequence.
    model.Set(File::Sr, 0x32, 0x5C);
    model.Set(File::Sr, 0x2A, 0x00);
    InitStartupRegisters(view0);
    EXPECT_EQ(model.Get(File::Sr, 0x32), 0x5C);
    EXPECT_EQ(SrWrites(0x32), (std::vector<uint8_t>{0x00, 0x5C}));
    EXPECT_EQ(SrWrites(0x47), (std::vector<uint8_t>{0x00, 0x20, 0x00, 0x20}));
    // Index and value pairs expected in the bank that SR2A = 0x04 selects. The same indexes in
    // bank 0 must still be 0, which would fail if the bank were selected too late.
    const uint8_t expected[][2] = {{0x74, 0x04}, {0xDB, 0x8B}, {0xDA, 0x9F}, {0xD9, 0xF8}, {0xD8, 0x03}};
    for (auto [index, value] : expected) {
        EXPECT_EQ(model.Get(File::CrBank8, index), value);
        EXPECT_EQ(model.Get(File::Cr, index), 0) << "not in bank 0";
    }
    // Order: SR32 = 0 and the first three SR47 values before every CR value; SR47 = 0x20 and SR32 restored after.
    size_t firstCr = SIZE_MAX, lastCr = 0, sr32Zero = SIZE_MAX, sr32Restore = 0, lastSr47 = 0, thirdSr47 = 0;
    int sr47Count = 0;
    const auto& ev = model.Events();
    for (size_t i = 0; i < ev.size(); ++i) {
        const RegEvent& e = ev[i];
        if (e.dir != Dir::Write)
            continue;
        // CR38 and CR39 are left out because they belong to the unlock and would distort the span
        // of the startup values.
        if (e.reg == Reg::CrData && e.file == File::CrBank8 && e.index != 0x38 && e.index != 0x39) {
            firstCr = std::min(firstCr, i);
            lastCr = i;
        }
        // Sorting by value works because the preloaded 0x5C is not 0: the zero write is the hold,
        // any other the restore.
        if (e.reg == Reg::SrData && e.index == 0x32)
            (e.value == 0 ? sr32Zero : sr32Restore) = i;
        // The counter comes last in the condition so that it advances only on SR47 writes.
        if (e.reg == Reg::SrData && e.index == 0x47 && ++sr47Count == 3)
            thirdSr47 = i;
        if (e.reg == Reg::SrData && e.index == 0x47)
            lastSr47 = i;
    }
    EXPECT_LT(sr32Zero, firstCr);
    EXPECT_LT(thirdSr47, firstCr);
    EXPECT_GT(lastSr47, lastCr);
    EXPECT_GT(sr32Restore, lastSr47);
}

TEST_P(RegisterAccess, BankedCrtcWriteLeavesTheBankBitSet) {
    // Starting from 0x41 shows that the old bits go: merely adding bit 2 would leave 0x45 instead
    // of 0x04.
    model.Set(File::Sr, 0x2A, 0x41);
    WriteBankedCrtcUnlocked(view0, 0x60, 0x12);
    EXPECT_EQ(model.Get(File::CrBank8, 0x60), 0x12);
    EXPECT_EQ(model.Get(File::Sr, 0x2A), 0x04) << "cleared, then bit 2 set, and left so";
    EXPECT_EQ(model.Get(File::Sr, 0x08), 0x06);
    EXPECT_EQ(model.Get(File::Cr, 0x38), 0x48);
    EXPECT_EQ(model.Get(File::Cr, 0x39), 0xA5);
    EXPECT_EQ(ReadSequencerUnlocked(view0, 0x2A), 0x04);
    // Bit 2 is set already, so the register is expected to keep 0x04.
    SetSequencerBankBit2(view0);
    EXPECT_EQ(SrWrites(0x2A).back(), 0x04);
    ClearSequencerBankSelect(view0);
    EXPECT_EQ(model.Get(File::Sr, 0x2A), 0x00);
}

// The four regions of class 9 depend on the family: families 9 and 11 reach them with different
// SR2A values, and family 8 does not save them at all.
struct SaveCase {
    LONG family;
    uint8_t bankSelect; // SR2A written for the four bank regions, 0 when skipped
};

TEST_P(RegisterAccess, SaveFillsEveryRegionFromItsBank) {
    for (SaveCase c : {SaveCase{9, 0x06}, SaveCase{11, 0x46}, SaveCase{8, 0}}) {
        SCOPED_TRACE(testing::Message() << "family " << c.family);
        view0->ChipFamily = c.family;
        for (int f = 0; f < kFiles; ++f)
            model.Fill(static_cast<File>(f), [f](uint8_t i) { return Derived(static_cast<File>(f), i); });
        // The selection registers are set after the fill, which would otherwise leave derived
        // values in them and point the first reads at some other bank.
        model.Set(File::Sr, 0x2A, 0x10); // bank 0, first SR file
        model.Set(File::Sr, 0x26, 0x40);
        model.Set(File::CrBank9a, 0xC8, 0x31);
        model.SetMiscOutput(0x63);
        model.SetArExpectsData(true); // left in data state: every AR read must reset the flip-flop
        model.ClearLog();
        std::array<UCHAR, REGISTER_SAVE_REGIONS_BYTES> area;
        // Marks each byte as unwritten, so entries the save must skip can be recognised by 0xEE.
        area.fill(0xEE);
        SaveDisplayRegisterBanks(view0, area.data());

        auto region = [&](size_t offset) { return std::span<const UCHAR>(area).subspan(offset, 256); };
        auto expectRegion = [&](size_t offset, File file, const char* what) {
            // The snapshot is taken after the save, so it includes registers that the save itself
            // changed, such as CR39. Because of that, the checks against Derived further down are
            // needed to tie the area to the preloaded values.
            auto snap = model.Snapshot(file);
            auto got = region(offset);
            for (int i = 0; i < 256; ++i) {
                // Bits 2 and 3 of the DDC port registers read the bus lines, not what was stored.
                const UCHAR live = file == File::Cr && plat::adapter::DdcPortOf(uint8_t(i)) >= 0 ? 0x0C : 0x00;
                ASSERT_EQ(got[i] & ~live, snap[i] & ~live) << what << " entry " << i;
            }
        };
        expectRegion(REGISTER_SAVE_CR, File::Cr, "CR");
        expectRegion(REGISTER_SAVE_CR_IGA2, File::CrIga2, "second controller");
        expectRegion(REGISTER_SAVE_SR, File::Sr, "SR");
        // Bank 0 really came from the preload, with the unlock's CR39 = 0xA0.
        EXPECT_EQ(area[REGISTER_SAVE_CR + 0x50], Derived(File::Cr, 0x50));
        EXPECT_EQ(area[REGISTER_SAVE_CR + 0x39], 0xA0);
        // Exactly one write to CR39 is allowed, so the save unlocks once and not per region.
        EXPECT_EQ(model.WritesTo(File::Cr, 0x39), std::vector<uint8_t>{0xA0});
        EXPECT_EQ(area[REGISTER_SAVE_CR_IGA2 + 0x50], Derived(File::CrIga2, 0x50));

        // SR2A = 0x08: C0-FF only. C5 and C6 of this bank are DDC port registers as well: bits 2 and 3 read the
        // bus lines.
        for (int i = 0; i < 256; ++i) {
            const UCHAR live = plat::adapter::DdcPortOf(uint8_t(i)) >= 2 ? 0x0C : 0x00;
            // Entries below C0 must still hold the 0xEE filler, as this bank is saved only from C0
            // upwards.
            ASSERT_EQ(area[REGISTER_SAVE_CR_SR2A_08 + i] & ~live,
                      (i < 0xC0 ? 0xEE : Derived(File::CrBank7, uint8_t(i))) & ~live)
                << i;
        }
        // SR2A = 0x04: CRD5 stored as 0 and never read.
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(area[REGISTER_SAVE_CR_SR2A_04 + i], i == 0xD5 ? 0 : Derived(File::CrBank8, uint8_t(i))) << i;
        for (const RegEvent& e : model.Events())
            ASSERT_FALSE(e.reg == Reg::CrData && e.file == File::CrBank8 && e.index == 0xD5);
        // The four class-9 banks by CRC8 bits 0-1, and CRC8 restored.
        for (int bank = 0; bank < 4; ++bank) {
            auto got = region(REGISTER_SAVE_CR_SR2A_06 + 256 * bank);
            for (int i = 0; i < 256; ++i) {
                // CRC8 is itself the bank selector, so its saved entry shows the selection in
                // force: 0x31 with its two low bits replaced gives 0x30 to 0x33. With family 8 all
                // four regions keep the filler.
                uint8_t want = c.bankSelect == 0 ? 0xEE
                               : i == 0xC8       ? uint8_t(0x30 | bank)
                                                 : Derived(CrBank9(bank), uint8_t(i));
                ASSERT_EQ(got[i], want) << "bank " << bank << " entry " << i;
            }
        }
        // Compared with the value from before the save, as the walk through the four banks
        // rewrites CRC8.
        EXPECT_EQ(model.Get(File::CrBank9a, 0xC8), 0x31);
        // Second SR file, read with SR2A = 0x01.
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(area[REGISTER_SAVE_SR_SR2A_01 + i], i == 0x2A ? 0x01 : Derived(File::Sr2, uint8_t(i))) << i;
        // AR, GR, miscellaneous output.
        for (size_t i = 0; i < REGISTER_SAVE_AR_COUNT; ++i) {
            EXPECT_EQ(area[REGISTER_SAVE_AR + i], Derived(File::Ar, uint8_t(i))) << "AR" << i;
        }
        for (size_t i = 0; i < REGISTER_SAVE_GR_COUNT; ++i) {
            EXPECT_EQ(area[REGISTER_SAVE_GR + i], Derived(File::Gr, uint8_t(i))) << "GR" << i;
        }
        EXPECT_EQ(area[REGISTER_SAVE_MISC], 0x63);

        // Selection registers: SR2A walks the banks and ends as it was; SR26 ends at 0x40 after 0x4E.
        std::vector<uint8_t> sr2a = {0x08, 0x04};
        if (c.bankSelect)
            sr2a.push_back(c.bankSelect);
        sr2a.insert(sr2a.end(), {0x01, 0x10});
        EXPECT_EQ(SrWrites(0x2A), sr2a);
        EXPECT_EQ(model.Get(File::Sr, 0x2A), 0x10);
        auto sr26 = SrWrites(0x26);
        // Guards the access to the second-to-last element below.
        ASSERT_GE(sr26.size(), 2u);
        EXPECT_EQ(sr26[sr26.size() - 2], 0x4E);
        EXPECT_EQ(sr26.back(), 0x40);
        EXPECT_EQ(model.Get(File::Sr, 0x26), 0x40);
    }
}

TEST_P(RegisterAccess, SaveIgnoresANullArea) {
    model.ClearLog();
    // The null check has to come before the unlock, since even an unlock write would show in the
    // log.
    SaveDisplayRegisterBanks(view0, nullptr);
    EXPECT_TRUE(model.Log().empty());
}

TEST_F(DisplayTest, MmioAccessorsReachTheMirrorAndThePlainRegisterFile) {
    UCHAR* window = model.Window();
    // One 16-bit write sets index and data together: the low byte 0x08 goes to the index at 0x83C4
    // and the high byte 0x06 to the data at 0x83C5.
    WriteRegisterUshort(reinterpret_cast<USHORT*>(window + 0x83C4), 0x0608);
    // Switching to ports makes the read take the other path, which proves that both paths share
    // one set of registers.
    SetMmio(false);
    EXPECT_EQ(ReadIndexedRegister(view0, REGISTER_CLASS_SR, 0x08), 0x06) << "seen through the ports";
    // The VGA ports are mirrored at 0x8000 plus the port number, so 0x83D4 and 0x83D5 are the CRTC
    // index and data.
    WriteRegisterUchar(window + 0x83D4, 0x44);
    WriteRegisterUchar(window + 0x83D5, 0x9A);
    EXPECT_EQ(model.Get(File::Cr, 0x44), 0x9A);
    EXPECT_EQ(ReadRegisterUchar(window + 0x83D5), 0x9A);
    WriteRegisterUlong(reinterpret_cast<ULONG*>(window + 0x8540), 0xDEADBEEF);
    EXPECT_EQ(model.MmioGet(0x8540), 0xDEADBEEFu);
    model.MmioSet(0x8504, 0x1234);
    EXPECT_EQ(ReadRegisterUlong(reinterpret_cast<ULONG*>(window + 0x8504)), 0x1234u);
    // Only the write to 0x8540 is logged here: the mirrored VGA writes act on the indexed
    // registers, and MmioSet places a value without counting as a write.
    ASSERT_EQ(model.MmioWriteLog().size(), 1u);
    EXPECT_EQ(model.MmioWriteLog()[0].offset, 0x8540u);
    EXPECT_EQ(model.MmioWriteLog()[0].value, 0xDEADBEEFu);
}

} // namespace
