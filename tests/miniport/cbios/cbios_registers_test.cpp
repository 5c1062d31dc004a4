// Register access of the emulated BIOS, checked on the adapter register model.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_registers.h"
#include "platform/kernel/control.h"

namespace cbios_test {
namespace {

using plat::adapter::Dir;
using plat::adapter::File;
using plat::adapter::Reg;
using plat::adapter::RegEvent;
using plat::adapter::StatusScript;

using Selection = std::vector<std::pair<uint32_t, uint32_t>>; // (SR index, value) of SR2A and SR26 writes

// The helpers that inspect traffic read the model's event log, so a test must call ClearLog after
// its setup and before the call it checks. The preload helpers give every file but the attribute
// one a distinct value at index 0x3A, which makes an access to the wrong bank visible.
class CbiosRegisterTest : public CbiosTest {
protected:
    // The writes to SR2A and SR26, in order.
    Selection SelectionWrites() const {
        Selection out;
        for (const RegEvent& e : model.Events()) {
            // Only data writes count: a bank register that is merely read, or whose index alone is
            // written, adds no entry. Tests compare the whole sequence, so an extra or reordered
            // selection fails them.
            if (e.reg == Reg::SrData && e.dir == Dir::Write && (e.index == 0x2A || e.index == 0x26)) {
                out.emplace_back(e.index, e.value);
            }
        }
        return out;
    }
    // The data events of one register index.
    std::vector<RegEvent> DataEvents(uint32_t index) const {
        std::vector<RegEvent> out;
        for (const RegEvent& e : model.Events()) {
            // The match is on the index alone, whatever file the bank selection led to, so callers
            // can check e.file themselves. Attribute and MMIO events are left out.
            if ((e.reg == Reg::CrData || e.reg == Reg::SrData || e.reg == Reg::GrData) && e.index == index) {
                out.push_back(e);
            }
        }
        return out;
    }
    // Each file holds 0x10 + its number at index 0x3A (below bit 7, so masks are visible).
    void PreloadFiles() {
        for (int f = 0; f < plat::adapter::kFileCount; ++f) {
            if (static_cast<File>(f) != File::Ar) {
                model.Set(static_cast<File>(f), 0x3A, static_cast<uint8_t>(0x10 + f));
            }
        }
    }
    // Must stay the same formula as in PreloadFiles, since the tests use it as the expected
    // content of an untouched register.
    static uint8_t Preset(File f) { return static_cast<uint8_t>(0x10 + static_cast<int>(f)); }
    void SetSr2a(uint8_t v) { model.Set(File::Sr, 0x2A, v); }
    uint8_t Sr2a() const { return model.Get(File::Sr, 0x2A); }
    uint8_t Sr26() const { return model.Get(File::Sr, 0x26); }
};

// ---------------------------------------------------------------- classes

TEST_F(CbiosRegisterTest, EachClassReachesItsRegisterWithItsBankSelection) {
    // One class with the state before the access and the exact result of a read and of a write. An
    // empty Selection means that no bank register may be written at all.
    struct Case {
        UCHAR regClass;
        bool backEndB;
        uint8_t sr2a; // SR2A before the access
        File file;    // where the data access lands
        Selection readSelect, writeSelect;
        uint8_t sr2aAfterRead, sr2aAfterWrite;
        uint8_t sr26AfterRead, sr26AfterWrite;
    };
    // The banked classes select, access and put the old value back: class 7 with SR2A at 0x12
    // writes 0x08, then 0x12. Class 9 selects with 0x46 on A but 0x06 on B. Class 10 is
    // asymmetric: starting from SR26 = 0x00, a read leaves 0x40 behind while a write puts 0x00
    // back.
    const Case cases[] = {
        {0, false, 0x10, File::Cr, {}, {}, 0x10, 0x10, 0x00, 0x00},
        // A class-1 read clears SR2A bit 0 first; a class-1 write leaves SR2A (and so its bank) alone.
        {1, false, 0x11, File::Sr, {{0x2A, 0x10}}, {}, 0x10, 0x11, 0x00, 0x00},
        {3, false, 0x10, File::Gr, {}, {}, 0x10, 0x10, 0x00, 0x00},
        {7, false, 0x12, File::CrBank7, {{0x2A, 0x08}, {0x2A, 0x12}}, {{0x2A, 0x08}, {0x2A, 0x12}}, 0x12, 0x12, 0, 0},
        {8, false, 0x12, File::CrBank8, {{0x2A, 0x04}, {0x2A, 0x12}}, {{0x2A, 0x04}, {0x2A, 0x12}}, 0x12, 0x12, 0, 0},
        {9, false, 0x12, File::CrBank9a, {{0x2A, 0x46}, {0x2A, 0x12}}, {{0x2A, 0x46}, {0x2A, 0x12}}, 0x12, 0x12, 0, 0},
        {9, true, 0x12, File::CrBank9a, {{0x2A, 0x06}, {0x2A, 0x12}}, {{0x2A, 0x06}, {0x2A, 0x12}}, 0x12, 0x12, 0, 0},
        {10,
         false,
         0x10,
         File::CrIga2,
         {{0x26, 0x4F}, {0x26, 0x40}},
         {{0x26, 0x4F}, {0x26, 0x00}},
         0x10,
         0x10,
         0x40,
         0x00},
        {11, false, 0x10, File::Sr2, {{0x2A, 0x11}, {0x2A, 0x10}}, {{0x2A, 0x11}, {0x2A, 0x10}}, 0x10, 0x10, 0, 0},
    };
    for (const Case& c : cases) {
        for (bool write : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "class " << int(c.regClass) << (c.backEndB ? " B" : " A") << (write ? " write" : " read"));
            // Each round needs its own preload, because the write rounds change a register that
            // later rounds expect at its preset.
            PreloadFiles();
            SetSr2a(c.sr2a);
            model.Set(File::Sr, 0x26, 0x00);
            // Drops the events of the previous round, which the selection and data checks below
            // would otherwise count.
            model.ClearLog();
            constexpr UCHAR regIndex = 0x3A;
            // With SR2A bit 0 left set, a class-1 write reaches the second SR file.
            const File file = write && c.regClass == 1 && (c.sr2a & 1) ? File::Sr2 : c.file;
            if (write) {
                (c.backEndB ? CbiosWriteReg_B : CbiosWriteReg)(ctx.get(), c.regClass, regIndex, 0x05, 0xF0);
                // The last argument is a keep mask: the old value is ANDed with it and the new
                // value ORed in. A preset of 0x12 with value 0x05 and mask 0xF0 gives 0x10 | 0x05
                // = 0x15.
                EXPECT_EQ(model.Get(file, 0x3A), (Preset(file) & 0xF0) | 0x05);
                EXPECT_EQ(SelectionWrites(), c.writeSelect);
                EXPECT_EQ(Sr2a(), c.sr2aAfterWrite);
                EXPECT_EQ(Sr26(), c.sr26AfterWrite);
            } else {
                const UCHAR v = (c.backEndB ? CbiosReadReg_B : CbiosReadReg)(ctx.get(), c.regClass, regIndex);
                EXPECT_EQ(v, Preset(file));
                EXPECT_EQ(SelectionWrites(), c.readSelect);
                EXPECT_EQ(Sr2a(), c.sr2aAfterRead);
                EXPECT_EQ(Sr26(), c.sr26AfterRead);
            }
            // Exactly one register of one file was reached, and only the expected one changed.
            const auto data = DataEvents(0x3A);
            // Without this the loop below would pass on an empty list, that is, when no access
            // took place.
            ASSERT_FALSE(data.empty());
            for (const RegEvent& e : data) {
                EXPECT_EQ(e.file, file);
            }
            // A write that landed in a second bank as well would show here as a changed preset.
            // The attribute file is skipped because PreloadFiles does not set it.
            for (int f = 0; f < plat::adapter::kFileCount; ++f) {
                const File other = static_cast<File>(f);
                if (other != file && other != File::Ar) {
                    EXPECT_EQ(model.Get(other, 0x3A), Preset(other)) << plat::adapter::FileName(other);
                }
            }
        }
    }
}

TEST_F(CbiosRegisterTest, ClassesWithoutRegisterReadZeroAndTouchNothing) {
    PreloadFiles();
    // Classes 5 and 6 do have a meaning, but only in CbiosLoadIgaRegTable; the plain accessors
    // must ignore them.
    for (UCHAR regClass : {UCHAR{5}, UCHAR{6}, UCHAR{12}, UCHAR{0x7F}}) {
        SCOPED_TRACE(int(regClass));
        model.ClearLog();
        EXPECT_EQ(CbiosReadReg(ctx.get(), regClass, 0x3A), 0);
        EXPECT_EQ(CbiosReadReg_B(ctx.get(), regClass, 0x3A), 0);
        // Value 0xFF with keep mask 0x00 would overwrite a whole register, so a write that slipped
        // through could not go unnoticed.
        CbiosWriteReg(ctx.get(), regClass, 0x3A, 0xFF, 0x00);
        CbiosWriteReg_B(ctx.get(), regClass, 0x3A, 0xFF, 0x00);
        // The raw access log must be empty, so not even an index or a bank selection may be
        // written for such a class.
        EXPECT_TRUE(model.Log().empty());
    }
}

TEST_F(CbiosRegisterTest, MiscellaneousOutputIsReadAt3CCAndWrittenAt3C2) {
    model.SetMiscOutput(0x67);
    // This register has no index, so the 0x99 passed here must have no effect.
    EXPECT_EQ(CbiosReadReg(ctx.get(), 4, 0x99), 0x67);
    CbiosWriteReg(ctx.get(), 4, 0x99, 0x08, 0xFE);
    // 0x67 AND 0xFE is 0x66, and OR 0x08 gives 0x6E.
    EXPECT_EQ(model.MiscOutput(), 0x6E);
    const auto misc = model.EventsOf(Reg::MiscOutput);
    // One read from the first call, then the read and the write of the masked update. The third
    // event is therefore the write, and its access number leads to the raw log entry that holds
    // the port offset.
    ASSERT_EQ(misc.size(), 3u);
    EXPECT_EQ(model.Log()[misc[2].access].offset, plat::adapter::kVgaMirrorOffset + 0x3C2);
}

TEST_F(CbiosRegisterTest, AttributeWriteLandsAtTheStartOfARetrace) {
    model.Set(File::Ar, 0x11, 0x3C);
    // Retrace seen set twice, then clear three times, repeating.
    model.SetRetraceScript({StatusScript::Toggle, 3, 2, true});
    model.ClearLog();
    CbiosWriteReg(ctx.get(), 2, 0x31, 0x02, 0xF0); // bit 5 of the index selects palette access; kept as given
    // The old value 0x3C AND 0xF0 is 0x30, and OR 0x02 gives 0x32. Index 0x31 reaches register
    // 0x11 because bit 5 is not part of the register number.
    EXPECT_EQ(model.Get(File::Ar, 0x11), 0x32);

    const auto& ev = model.Events();
    // Guards the fixed positions used below, both those from the front and those counted back from
    // the end.
    ASSERT_GE(ev.size(), 4u);
    // Reading this status register resets the attribute flip-flop, so that the next write to 0x3C0
    // is taken as an index and not as data.
    EXPECT_EQ(ev[0].reg, Reg::InputStatus1);
    EXPECT_EQ(ev[1].reg, Reg::ArIndex);
    EXPECT_EQ(ev[1].value, 0x31u);
    EXPECT_EQ(ev[2].reg, Reg::ArData);
    EXPECT_EQ(ev[2].dir, Dir::Read);
    // The last two events: the index, then the value, both at 0x3C0.
    const RegEvent& index = ev[ev.size() - 2];
    const RegEvent& value = ev.back();
    EXPECT_EQ(index.reg, Reg::ArIndex);
    EXPECT_EQ(index.value, 0x31u);
    EXPECT_EQ(value.reg, Reg::ArData);
    EXPECT_EQ(value.dir, Dir::Write);
    EXPECT_EQ(value.value, 0x32u);
    // Just before them the wait saw retrace clear, then set.
    const RegEvent& set = ev[ev.size() - 3];
    const RegEvent& clear = ev[ev.size() - 4];
    ASSERT_EQ(set.reg, Reg::InputStatus1);
    ASSERT_EQ(clear.reg, Reg::InputStatus1);
    EXPECT_NE(set.value & 0x08, 0u);
    EXPECT_EQ(clear.value & 0x08, 0u);
    // The two resets use up both set reads of the script. The wait then begins in the clear phase,
    // sees three clear reads and ends on the first set one, six in all.
    EXPECT_EQ(model.InputStatus1Reads(), 2u + 3u + 1u) << "reset, second reset, three clear, the set one";
}

TEST_F(CbiosRegisterTest, AttributeReadResetsTheFlipFlopFirst) {
    model.Set(File::Ar, 0x10, 0x41);
    model.SetArExpectsData(true); // a stray index write earlier
    // With the flip-flop expecting data, the index 0x10 would be stored as a value unless the read
    // resets it first.
    EXPECT_EQ(CbiosReadReg(ctx.get(), 2, 0x10), 0x41);
}

// ---------------------------------------------------------------- tables and fields

TEST_F(CbiosRegisterTest, TableLoaderAppliesPlainClassesAndCountsTheOthers) {
    // A null table yields 0 whatever count is passed, and is rejected before any register access.
    EXPECT_EQ(CbiosLoadRegTable(ctx.get(), nullptr, 5), 0u);
    EXPECT_TRUE(model.Log().empty());

    PreloadFiles();
    model.Set(File::Sr, 0x13, 0x5A);
    // The second field is the keep mask and the last one the value ORed in. Entry {1, 0xF0, 0x13,
    // 0x04} turns 0x5A into 0x50 | 0x04 = 0x54.
    const CBIOS_REG_ENTRY table[] = {
        {0x80, 0x00, 0x3A, 0x12}, // bit 7 of the class is ignored: a CR entry
        {5, 0x00, 0x3A, 0x77},    {7, 0x00, 0x3A, 0x77}, {9, 0x00, 0x3A, 0x77}, {10, 0x00, 0x3A, 0x77},
        {11, 0x00, 0x3A, 0x77},   {1, 0xF0, 0x13, 0x04}, {3, 0xFF, 0x3A, 0x00}, // mask 0xFF, value 0: unchanged
    };
    model.ClearLog();
    // The result is the number of entries walked, not of registers written: the five entries of
    // classes 5, 7, 9, 10 and 11 are skipped and still counted.
    EXPECT_EQ(CbiosLoadRegTable(ctx.get(), table, 8), 8u);
    EXPECT_EQ(model.Get(File::Cr, 0x3A), 0x12);
    EXPECT_EQ(model.Get(File::Sr, 0x13), 0x54);
    EXPECT_EQ(model.Get(File::Gr, 0x3A), Preset(File::Gr));
    EXPECT_TRUE(SelectionWrites().empty()) << "no bank selection for skipped classes";
    for (File f : {File::CrBank7, File::CrBank9a, File::CrIga2, File::Sr2}) {
        EXPECT_EQ(model.Get(f, 0x3A), Preset(f));
    }
}

TEST_F(CbiosRegisterTest, LoadRegValuesTakesTheValuesArrayAndTheWholeClassByte) {
    PreloadFiles();
    const CBIOS_REG_ENTRY table[] = {{0, 0x00, 0x3A, 0x11}, {0x80, 0x00, 0x3B, 0x22}, {3, 0x0F, 0x3A, 0x00}};
    // These replace the value field of the entries one for one, while the mask still comes from
    // the table.
    const UCHAR values[] = {0x99, 0x88, 0x70};
    EXPECT_EQ(CbiosLoadRegValues(ctx.get(), table, 3, values), 3u);
    EXPECT_EQ(model.Get(File::Cr, 0x3A), 0x99);
    // PreloadFiles sets index 0x3A only, so 0x3B still reads 0x00. Had bit 7 been ignored as in
    // CbiosLoadRegTable, it would now hold 0x88.
    EXPECT_EQ(model.Get(File::Cr, 0x3B), 0x00) << "class 0x80 is not a class of this loader";
    EXPECT_EQ(model.Get(File::Gr, 0x3A), (Preset(File::Gr) & 0x0F) | 0x70);
    // Without a values array the loader falls back to the value in the entry itself, here 0x11.
    EXPECT_EQ(CbiosLoadRegValues(ctx.get(), table, 1, nullptr), 1u);
    EXPECT_EQ(model.Get(File::Cr, 0x3A), 0x11);
}

TEST_F(CbiosRegisterTest, IgaTableSelectsTheControllerAndReturnsToTheFirst) {
    // Each pair is a controller number and the SR26 value that must select it.
    for (auto [iga, select] : {std::pair<ULONG, uint32_t>{0, 0x40}, {1, 0x4F}, {2, 0x44}}) {
        SCOPED_TRACE(iga);
        PreloadFiles();
        // Starting from 0 makes the expected SR2A writes the bare bank bits, 0x01 and 0x08, each
        // followed by 0x00.
        SetSr2a(0x00);
        model.ClearLog();
        const CBIOS_REG_ENTRY table[] = {
            {5, 0xF0, 0x3A, 0x01}, // CR of the controller
            {6, 0xF0, 0x3A, 0x02}, // SR of the second bank
            {7, 0xF0, 0x3A, 0x03}, // CR with SR2A bit 3
        };
        CbiosLoadIgaRegTable(ctx.get(), iga, table, 3, nullptr);
        // Each entry selects its bank and deselects it before the next one starts. SR26 goes back
        // to 0x40, the first controller, also when that controller was the one asked for.
        const Selection expected = {{0x26, select}, {0x26, 0x40}, {0x2A, 0x01},
                                    {0x2A, 0x00},   {0x2A, 0x08}, {0x2A, 0x00}};
        EXPECT_EQ(SelectionWrites(), expected);
        const File crFile = iga == 0 ? File::Cr : File::CrIga2; // the model reads any nonzero low nibble as IGA2
        EXPECT_EQ(model.Get(crFile, 0x3A), (Preset(crFile) & 0xF0) | 0x01);
        EXPECT_EQ(model.Get(File::Sr2, 0x3A), (Preset(File::Sr2) & 0xF0) | 0x02);
        EXPECT_EQ(model.Get(File::CrBank7, 0x3A), (Preset(File::CrBank7) & 0xF0) | 0x03);
        EXPECT_EQ(Sr26(), 0x40);
        EXPECT_EQ(Sr2a(), 0x00);
    }
}

TEST_F(CbiosRegisterTest, IgaTableVerifiesAttributeWritesWithAReadBack) {
    model.SetRetraceScript({StatusScript::Toggle, 1, 1, false});
    const CBIOS_REG_ENTRY table[] = {{2, 0x00, 0x12, 0x0F}};
    // Differs from the 0x0F in the table, so the check below also shows that the values array
    // takes precedence.
    const UCHAR values[] = {0x0A};
    CbiosLoadIgaRegTable(ctx.get(), 0, table, 1, values);
    EXPECT_EQ(model.Get(File::Ar, 0x12), 0x0A);
    const auto& ev = model.Events();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev.back().reg, Reg::ArData);
    EXPECT_EQ(ev.back().dir, Dir::Read) << "the write is followed by a verification read";
    // The index comes directly before the final read: after a data write the port expects an index
    // again, so the read-back has to send it anew.
    EXPECT_EQ(ev[ev.size() - 2].reg, Reg::ArIndex);
}

TEST_F(CbiosRegisterTest, SaveAndLoadThenRestoreLeavesEveryTouchedRegisterAsItWas) {
    for (bool backEndB : {false, true}) {
        SCOPED_TRACE(backEndB ? "B" : "A");
        for (int f = 0; f < plat::adapter::kFileCount; ++f) {
            // Since 7 is odd, the values within a file are all different, and neighbouring files
            // differ by 13 at the same index. A value restored from the wrong bank or index
            // therefore shows.
            model.Fill(static_cast<File>(f), [f](uint8_t i) { return static_cast<uint8_t>(i * 7 + f * 13); });
        }
        // The fill has also put pattern values into the bank selects, so they are set to the main
        // bank before the snapshot is taken.
        SetSr2a(0x00);
        model.Set(File::Sr, 0x26, 0x00);
        model.SetMiscOutput(0x67);
        std::array<std::array<uint8_t, 256>, plat::adapter::kFileCount> before{};
        for (int f = 0; f < plat::adapter::kFileCount; ++f) {
            before[f] = model.Snapshot(static_cast<File>(f));
        }
        const CBIOS_REG_ENTRY entries[] = {
            {0, 0xF0, 0x40, 0x0A},  {1, 0x0F, 0x41, 0xA0}, {3, 0x00, 0x05, 0x33}, {4, 0xFE, 0x00, 0x00},
            {7, 0x3F, 0xC2, 0x40},  {8, 0x00, 0x42, 0x55}, {9, 0xF0, 0x43, 0x01}, {10, 0x00, 0x44, 0x66},
            {11, 0xF0, 0x45, 0x0C}, {2, 0xF0, 0x10, 0x01},
        };
        constexpr ULONG n = sizeof entries / sizeof entries[0];
        // One byte per entry in table order; the restore must get the same table and count to
        // match them up again.
        UCHAR saved[n] = {};
        (backEndB ? CbiosSaveAndLoadRegs_B : CbiosSaveAndLoadRegs)(ctx.get(), entries, n, saved);
        // Checks that the load took effect. If nothing had been written, the comparison after the
        // restore would pass without proving anything.
        EXPECT_EQ(model.Get(File::CrBank8, 0x42), 0x55);
        EXPECT_EQ(model.Get(File::CrIga2, 0x44), 0x66);
        EXPECT_EQ(model.MiscOutput(), 0x66);
        (backEndB ? CbiosRestoreRegs_B : CbiosRestoreRegs)(ctx.get(), entries, n, saved);
        for (int f = 0; f < plat::adapter::kFileCount; ++f) {
            // All 256 registers of each file are compared, so SR2A and SR26 must be back as well,
            // although a single class-10 read leaves SR26 at 0x40.
            EXPECT_EQ(model.Snapshot(static_cast<File>(f)), before[f]) << plat::adapter::FileName(static_cast<File>(f));
        }
        EXPECT_EQ(model.MiscOutput(), 0x67);
    }
}

TEST_F(CbiosRegisterTest, FieldsSpreadOverRegistersAreReadAndWrittenInListOrder) {
    // Value bits 0-1 in CR50 bits 2-3, bits 2-3 in SR51 bits 0 and 7.
    const CBIOS_REG_FIELD list[] = {{0, 0x0C, 0x50, 0}, {1, 0x81, 0x51, 0}, {CBIOS_REG_FIELD_END, 0, 0, 0}};
    model.Set(File::Cr, 0x50, 0xF3);
    model.Set(File::Sr, 0x51, 0x7F);
    model.ClearLog();
    // 0xA is binary 1010. Its low pair 10 sets CR50 bit 3 and clears bit 2, so 0xF3 becomes 0xFB;
    // its high pair 10 clears SR51 bit 0 and sets bit 7, so 0x7F becomes 0xFE.
    CbiosWriteRegField(ctx.get(), 0xA, list);
    EXPECT_EQ(model.Get(File::Cr, 0x50), 0xFB);
    EXPECT_EQ(model.Get(File::Sr, 0x51), 0xFE);
    const auto cr = DataEvents(0x50);
    const auto sr = DataEvents(0x51);
    ASSERT_FALSE(cr.empty());
    ASSERT_FALSE(sr.empty());
    EXPECT_LT(cr.back().access, sr.front().access) << "list order";
    EXPECT_EQ(CbiosReadRegField(ctx.get(), list), 0xAu);
    EXPECT_EQ(CbiosReadRegField_B(ctx.get(), list), 0xAu);

    // {9, 0x7F, 0x3A} with 0x85: bits 0-6 take 0x05, bit 7 is not in the field and stays.
    const CBIOS_REG_FIELD class9[] = {{9, 0x7F, 0x3A, 0}, {CBIOS_REG_FIELD_END, 0, 0, 0}};
    for (bool backEndB : {false, true}) {
        model.Set(File::CrBank9a, 0x3A, 0xC0);
        (backEndB ? CbiosWriteRegField_B : CbiosWriteRegField)(ctx.get(), 0x85, class9);
        // 0xC0 loses bits 0-6 and keeps 0x80, and the field adds 0x05. Reading back masks bit 7
        // out again and yields 0x05.
        EXPECT_EQ(model.Get(File::CrBank9a, 0x3A), 0x85);
        EXPECT_EQ((backEndB ? CbiosReadRegField_B : CbiosReadRegField)(ctx.get(), class9), 0x05u);
    }

    // A list that ends at once reads 0 and writes nothing.
    const CBIOS_REG_FIELD empty[] = {{CBIOS_REG_FIELD_END, 0xFF, 0x50, 0}};
    model.ClearLog();
    EXPECT_EQ(CbiosReadRegField(ctx.get(), empty), 0u);
    CbiosWriteRegField(ctx.get(), 0xFFFFFFFF, empty);
    EXPECT_TRUE(model.Log().empty());
}

TEST_F(CbiosRegisterTest, EdidBitsAreGatheredFromTheSelectedDescriptor) {
    std::array<UCHAR, 128> edid{};
    edid[2 + 18] = 0x34;
    edid[4 + 18] = 0xA0;
    edid[2] = 0xFF; // block 0, not asked
    // The last two bytes of each triple are an offset within the descriptor and a mask, and a
    // leading 0xFF ends the list. Descriptor 1 starts 18 bytes on, so offset 2 reads edid[20] =
    // 0x34 as bits 0-7, and offset 4 adds the high nibble of edid[22], 0xA, as bits 8-11.
    const UCHAR list[] = {0, 2, 0xFF, 0, 4, 0xF0, 0xFF};
    EXPECT_EQ(CbiosGatherEdidBits(edid.data(), 1, list), 0xA34u);
}

// ---------------------------------------------------------------- waits

TEST_F(CbiosRegisterTest, WaitsEndWhenTheBitTogglesAndAfterTheirBoundWhenStuck) {
    using Fn = std::function<void(CBIOS_CONTEXT*)>;
    // The number of status reads is the measure here: it shows both where a wait ends and how long
    // it polls a bit that never changes.
    struct Case {
        const char* name;
        Fn fn;
        bool displayBit; // the script of bit 0 instead of bit 3
        StatusScript script;
        uint64_t reads;
    };
    // Wraps the waits that return a value and expects 1 from them, also in the stuck cases:
    // running into the bound is not reported to the caller.
    auto expectOne = [](ULONG (*f)(CBIOS_CONTEXT*)) { return [f](CBIOS_CONTEXT* c) { EXPECT_EQ(f(c), 1u); }; };
    const StatusScript low{StatusScript::StuckLow};
    const StatusScript high{StatusScript::StuckHigh};
    const StatusScript toggle{StatusScript::Toggle, 5, 4, false}; // clear 5 reads, set 4, ...
    // With the toggling script WaitNextRetrace needs 6 reads to see the bit set, 4 more to see it
    // clear and 5 more to see it set again. Stuck high, its first phase ends after 1 read, the
    // second runs into its bound of 0x100000, and the third ends after 1 read.
    const Case cases[] = {
        {"WaitRetrace toggling", CbiosWaitRetrace, false, toggle, 6},
        {"WaitRetrace stuck", CbiosWaitRetrace, false, low, 0x10000},
        {"WaitNoRetrace stuck", CbiosWaitNoRetrace, false, high, 0x10000},
        {"WaitRetraceEnd toggling", CbiosWaitRetraceEnd, false, toggle, 6 + 4},
        {"WaitRetraceEnd stuck", CbiosWaitRetraceEnd, false, low, 0x10000 + 1},
        {"WaitRetraceStart toggling", CbiosWaitRetraceStart, false, toggle, 1 + 5},
        {"WaitRetraceStart stuck", CbiosWaitRetraceStart, false, high, 0x10000 + 1},
        {"WaitVsyncIfColor toggling", expectOne(CbiosWaitVsyncIfColor), false, toggle, 6},
        {"WaitVsyncIfColor stuck", expectOne(CbiosWaitVsyncIfColor), false, low, 1 + 0x40000},
        {"WaitBlankIfColor toggling", expectOne(CbiosWaitBlankIfColor), true, toggle, 6},
        {"WaitBlankIfColor stuck", expectOne(CbiosWaitBlankIfColor), true, high, 0x40000 + 1},
        {"WaitNextRetrace toggling", expectOne(CbiosWaitNextRetrace), false, toggle, 6 + 4 + 5},
        {"WaitNextRetrace stuck", expectOne(CbiosWaitNextRetrace), false, high, 1 + 0x100000 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case starts the script at its first phase and the read counter at
        // zero.
        plat::adapter::RegisterModel fresh{false};
        ctx->pVgaBase = fresh.Window() + plat::adapter::kVgaMirrorOffset;
        // Bit 0 set means colour addressing; without it the IfColor waits return 0 and poll
        // nothing.
        fresh.SetMiscOutput(0x67);
        if (c.displayBit) {
            fresh.SetDisplayEnableScript(c.script);
        } else {
            fresh.SetRetraceScript(c.script);
        }
        c.fn(ctx.get());
        EXPECT_EQ(fresh.InputStatus1Reads(), c.reads);
    }
}

TEST_F(CbiosRegisterTest, ColourGatedWaitsAndSensingDoNothingInMonochromeAddressing) {
    // Differs from the usual 0x67 only in bit 0, which selects monochrome addressing.
    model.SetMiscOutput(0x66);
    // The bit does toggle, so a wait that wrongly ran would finish and be caught by the read count
    // instead of running to its bound.
    model.SetRetraceScript({StatusScript::Toggle, 1, 1, false});
    model.SetPalette(0, {1, 2, 3});
    EXPECT_EQ(CbiosWaitVsyncIfColor(ctx.get()), 0u);
    EXPECT_EQ(CbiosWaitBlankIfColor(ctx.get()), 0u);
    EXPECT_EQ(CbiosSetSenseColor(ctx.get()), 0u);
    EXPECT_EQ(CbiosSampleSense(ctx.get()), 0u);
    EXPECT_EQ(model.InputStatus1Reads(), 0u);
    // The green value is still the one set above; the sense colour would have made it 0x25.
    EXPECT_EQ(model.Palette(0).g, 2);
    EXPECT_TRUE(Record().stalls.empty());
}

TEST_F(CbiosRegisterTest, SensingSetsTheSenseColourAndSamplesAtTheStartOfBlanking) {
    model.SetMiscOutput(0x67);
    model.SetRetraceScript({StatusScript::Toggle, 2, 2, false});
    EXPECT_EQ(CbiosSetSenseColor(ctx.get()), 1u);
    const auto colour = model.Palette(0);
    EXPECT_EQ(colour.r, 0x00);
    EXPECT_EQ(colour.g, 0x25);
    EXPECT_EQ(colour.b, 0x25);

    plat::adapter::RegisterModel fresh{false};
    ctx->pVgaBase = fresh.Window() + plat::adapter::kVgaMirrorOffset;
    fresh.SetMiscOutput(0x67);
    fresh.SetDisplayEnableScript({StatusScript::Toggle, 3, 3, true}); // set 3, clear 3, ...
    int status0Reads = 0;
    // Successive reads give 0x10, 0x20 and 0x30, so the returned value tells which of them was
    // used.
    fresh.SetInputStatus0Hook([&status0Reads] { return static_cast<uint8_t>(0x10 * ++status0Reads); });
    EXPECT_EQ(CbiosSampleSense(ctx.get()), 0x30) << "the third read is returned";
    EXPECT_EQ(status0Reads, 3);
    // clear after 3 reads (4th), set after 3 more (7th), clear (10th), set (13th).
    EXPECT_EQ(fresh.InputStatus1Reads(), 13u);
    // One stall of 10 is all that setting the colour and sampling make together.
    EXPECT_EQ(Record().stalls, std::vector<ULONG>{10});
}

TEST_F(CbiosRegisterTest, DelayIsTwentyStallsOfFiftyMicrosecondsPerMillisecond) {
    const int64_t start = plat::Now();
    CbiosDelay(3);
    // 3 ms times 20 gives 60 stalls of 50 microseconds each.
    EXPECT_EQ(Record().stalls, std::vector<ULONG>(60, 50));
    // The virtual clock counts in units of 100 ns, so 3000 microseconds are 30000 units.
    EXPECT_EQ(plat::Now() - start, 3000 * 10) << "virtual time moved 3 ms";
    Record().stalls.clear();
    CbiosDelay(0);
    EXPECT_TRUE(Record().stalls.empty());
}

// ---------------------------------------------------------------- unlocks, DAC and plain primitives

TEST_F(CbiosRegisterTest, UnlocksWriteTheirKeysThenClearTheProtectionBits) {
    model.Set(File::Cr, 0x35, 0xF7);
    model.Set(File::Cr, 0x11, 0x8E);
    CbiosUnlockSequencer(ctx.get());
    CbiosUnlockCrtc(ctx.get());
    const auto& log = model.Log();
    ASSERT_GE(log.size(), 3u);
    // A 16-bit write to the index port carries the index in its low byte and the data in its high
    // byte: 0x0608 puts 0x06 into SR08 in one access.
    EXPECT_EQ(log[0].width, 2);
    EXPECT_EQ(log[0].offset, plat::adapter::kVgaMirrorOffset + 0x3C4);
    EXPECT_EQ(log[0].value, 0x0608u);
    EXPECT_EQ(log[1].value, 0x4838u);
    EXPECT_EQ(log[2].value, 0xA539u);
    EXPECT_EQ(model.Get(File::Sr, 0x08), 0x06);
    EXPECT_EQ(model.Get(File::Cr, 0x38), 0x48);
    EXPECT_EQ(model.Get(File::Cr, 0x39), 0xA5);
    // The high nibble of CR35 is cleared and the low one kept. In CR11 bit 7 goes, the standard
    // VGA write protection of CR00-CR07.
    EXPECT_EQ(model.Get(File::Cr, 0x35), 0x07);
    EXPECT_EQ(model.Get(File::Cr, 0x11), 0x0E);
    EXPECT_EQ(model.WritesTo(File::Cr, 0x35).size(), 1u);
    // CR35 must be finished before CR11 is first touched.
    EXPECT_LT(DataEvents(0x35).back().access, DataEvents(0x11).front().access);
}

TEST_F(CbiosRegisterTest, PlainPrimitivesAndTheDac) {
    model.Set(File::Cr, 0x11, 0xFF);
    // The mask here names the bits to change, the reverse of the keep mask that CbiosWriteReg
    // takes.
    CbiosModifyCR(ctx.get(), 0x11, 0x80, 0x00);
    EXPECT_EQ(model.Get(File::Cr, 0x11), 0x7F) << "only bit 7 changes";
    model.Set(File::Sr, 0x20, 0x0F);
    CbiosModifySR(ctx.get(), 0x20, 0x3C, 0xF0);
    // 0x0F without the bits of 0x3C is 0x03, and 0xF0 limited to 0x3C is 0x30, together 0x33.
    // Value bits outside the mask are dropped.
    EXPECT_EQ(model.Get(File::Sr, 0x20), 0x33);
    CbiosWriteCR(ctx.get(), 0x60, 0x12);
    CbiosWriteSR(ctx.get(), 0x61, 0x34);
    EXPECT_EQ(CbiosReadCR(ctx.get(), 0x60), 0x12);
    EXPECT_EQ(CbiosReadSR(ctx.get(), 0x61), 0x34);

    CbiosWriteDac(ctx.get(), 7, 0x01, 0x02, 0x03);
    EXPECT_EQ(model.Palette(7).b, 0x03);
    model.SetPalette(0, {0x11, 0x22, 0x33});
    UCHAR r = 0, g = 0, b = 0;
    // The function takes no index and reads entry 0, even though the write before it addressed
    // entry 7.
    CbiosReadDac(ctx.get(), &r, &g, &b);
    EXPECT_EQ(r, 0x11);
    EXPECT_EQ(g, 0x22);
    EXPECT_EQ(b, 0x33);
}

TEST_F(CbiosRegisterTest, RegisterScanReadsEveryBankAndPutsTheSelectionsBack) {
    for (UCHAR generation : {UCHAR{9}, UCHAR{8}}) {
        SCOPED_TRACE(int(generation));
        ctx->bRegisterGeneration = generation;
        model.Set(File::Cr, 0x35, 0xF3);
        model.Set(File::Cr, 0x11, 0x85);
        SetSr2a(0x00);
        model.ClearLog();
        EXPECT_EQ(CbiosScanRegisters(ctx.get(), 0x1234), 0u);
        // The scan leaves 0xA0 here, not the 0xA5 that CbiosUnlockCrtc writes.
        EXPECT_EQ(model.Get(File::Cr, 0x39), 0xA0);
        EXPECT_EQ(model.Get(File::Cr, 0x35), 0x03);
        EXPECT_EQ(model.Get(File::Cr, 0x11), 0x05);
        EXPECT_EQ(Sr26(), 0x40);
        EXPECT_EQ(Sr2a() & 0x0E, 0) << "bank bits cleared after each bank";
        size_t reads[plat::adapter::kFileCount] = {};
        for (const RegEvent& e : model.Events()) {
            if ((e.reg == Reg::CrData || e.reg == Reg::SrData) && e.dir == Dir::Read) {
                ++reads[static_cast<int>(e.file)];
            }
        }
        // Only a lower bound, because updates of registers such as SR2A or CR35 add reads of their
        // own to the main files. The banked files below are read by the scan alone, so their
        // counts are exact.
        EXPECT_GE(reads[static_cast<int>(File::Sr)], 256u);
        EXPECT_GE(reads[static_cast<int>(File::Cr)], 256u);
        EXPECT_EQ(reads[static_cast<int>(File::CrBank7)], 64u) << "CRC0-CRFF";
        EXPECT_EQ(reads[static_cast<int>(File::CrBank8)], 256u);
        // Only generation 9 has this bank scanned; with generation 8 it must not be read even
        // once.
        EXPECT_EQ(reads[static_cast<int>(File::CrBank9a)], generation == 9 ? 256u : 0u);
        EXPECT_EQ(reads[static_cast<int>(File::CrIga2)], 256u) << "read with SR26 = 0x4E";
    }
}

} // namespace
} // namespace cbios_test
