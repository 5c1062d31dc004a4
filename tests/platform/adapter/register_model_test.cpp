// The adapter register model as the drivers reach it through the HAL accessors.
#include <gtest/gtest.h>

#include <string>

#include "platform/adapter/register_model.h"
#include "platform/kernel/hal_io.h"
#include "support/kernel_fixture.h"

namespace {

using namespace plat::adapter;

// The helpers take an mmio flag and the same VGA port number, so one test body can run over port
// I/O and over the memory-mapped window and expect the same register effects.
class RegisterModelTest : public orx_test::KernelTest {
protected:
    // gtest builds a new fixture for each test, so no register state crosses tests. Within a test
    // it persists, which is why the loops over both forms clear the log at the top of each pass.
    RegisterModel model;

    // The two forms of one VGA port.
    UCHAR* Port(uint32_t port) { return reinterpret_cast<UCHAR*>(static_cast<uintptr_t>(port)); }
    UCHAR* Mirror(uint32_t port) { return model.Window() + kVgaMirrorOffset + port; }
    void WriteByte(bool mmio, uint32_t port, UCHAR v) {
        if (mmio)
            WRITE_REGISTER_UCHAR(Mirror(port), v);
        else
            WRITE_PORT_UCHAR(Port(port), v);
    }
    UCHAR ReadByte(bool mmio, uint32_t port) {
        return mmio ? READ_REGISTER_UCHAR(Mirror(port)) : READ_PORT_UCHAR(Port(port));
    }
    // A word at an even index port covers that port and the data port above it: the low byte is
    // the index, the high byte the data.
    void WriteWord(bool mmio, uint32_t port, USHORT v) {
        if (mmio)
            WRITE_REGISTER_USHORT(reinterpret_cast<USHORT*>(Mirror(port)), v);
        else
            WRITE_PORT_USHORT(reinterpret_cast<USHORT*>(Port(port)), v);
    }
};

// The index latch is shared as well as the data: each pass writes SR13 through one form, then
// selects and reads it through the other.
TEST_F(RegisterModelTest, PortAndMirrorReachTheSameRegistersAndAreLoggedWithTheirForm) {
    for (bool mmio : {false, true}) {
        SCOPED_TRACE(mmio ? "mmio" : "port");
        model.ClearLog();
        WriteByte(mmio, 0x3C4, 0x13);
        // The value differs per pass, so the second pass cannot succeed on what the first left in
        // SR13.
        WriteByte(mmio, 0x3C5, mmio ? 0xB2 : 0xA1);
        EXPECT_EQ(model.Get(File::Sr, 0x13), mmio ? 0xB2 : 0xA1);
        // Read back through the other form.
        WriteByte(!mmio, 0x3C4, 0x13);
        EXPECT_EQ(ReadByte(!mmio, 0x3C5), mmio ? 0xB2 : 0xA1);
        // Two index writes, one data write and one data read; entry 3 below is that read.
        ASSERT_EQ(model.Log().size(), 4u);
        const Access& first = model.Log()[0];
        EXPECT_EQ(first.form, mmio ? Form::Mmio : Form::Port);
        EXPECT_EQ(first.offset, mmio ? kVgaMirrorOffset + 0x3C4 : 0x3C4u);
        EXPECT_EQ(first.dir, Dir::Write);
        EXPECT_EQ(first.width, 1);
        EXPECT_EQ(first.value, 0x13u);
        EXPECT_EQ(model.Log()[3].dir, Dir::Read);
        EXPECT_EQ(model.Log()[3].value, mmio ? 0xB2u : 0xA1u);
    }
}

TEST_F(RegisterModelTest, WideAccessesSplitIntoIndexThenData) {
    for (bool mmio : {false, true}) {
        SCOPED_TRACE(mmio ? "mmio" : "port");
        model.ClearLog();
        WriteWord(mmio, 0x3C4, 0x0608); // SR08 = 0x06
        WriteWord(mmio, 0x3D4, 0xA539); // CR39 = 0xA5
        EXPECT_EQ(model.Get(File::Sr, 0x08), 0x06);
        EXPECT_EQ(model.Get(File::Cr, 0x39), 0xA5);
        EXPECT_EQ(model.Log().size(), 2u) << "one access each";
        // The log holds bus accesses, the events hold register effects. Each of the two word
        // writes gives one log entry but two events, an index write followed by a data write.
        const auto& ev = model.Events();
        ASSERT_EQ(ev.size(), 4u);
        EXPECT_EQ(ev[0].reg, Reg::SrIndex);
        EXPECT_EQ(ev[0].value, 0x08u);
        EXPECT_EQ(ev[1].reg, Reg::SrData);
        EXPECT_EQ(ev[1].index, 0x08u);
        EXPECT_EQ(ev[2].reg, Reg::CrIndex);
        EXPECT_EQ(ev[3].reg, Reg::CrData);
        // An event's access field is the zero-based position of its bus access in the log, so the
        // CR data event points at the second word write.
        EXPECT_EQ(ev[3].access, 1u);
        // A word read of the CR index port gives index low, data high.
        USHORT w = mmio ? READ_REGISTER_USHORT(reinterpret_cast<USHORT*>(Mirror(0x3D4)))
                        : READ_PORT_USHORT(reinterpret_cast<USHORT*>(Port(0x3D4)));
        EXPECT_EQ(w, 0xA539);
    }
    // A dword into the mirror covers four ports.
    WRITE_REGISTER_ULONG(reinterpret_cast<ULONG*>(Mirror(0x3CE)), 0x00000305u); // GR05 = 3
    // Starting at 0x3D2 puts the two zero bytes on 0x3D2 and 0x3D3, then 0x44 on the CR index port
    // 0x3D4 and 0x55 on its data port 0x3D5.
    WRITE_REGISTER_ULONG(reinterpret_cast<ULONG*>(Mirror(0x3D2)), 0x55440000u); // CR44 = 0x55
    EXPECT_EQ(model.Get(File::Gr, 0x05), 0x03);
    EXPECT_EQ(model.Get(File::Cr, 0x44), 0x55);
}

TEST_F(RegisterModelTest, AttributeFlipFlopIsResetByInputStatusOneAndDataIsReadAt3C1) {
    for (bool mmio : {false, true}) {
        SCOPED_TRACE(mmio ? "mmio" : "port");
        // Starting in the data state makes the test depend on the 0x3DA read: without its reset,
        // 0x31 would be taken as data.
        model.SetArExpectsData(true); // left in data state by someone else
        ReadByte(mmio, 0x3DA);
        EXPECT_FALSE(model.ArExpectsData());
        WriteByte(mmio, 0x3C0, 0x31); // index 0x11 with bit 5
        WriteByte(mmio, 0x3C0, 0x5C);
        // The index register keeps the whole byte, but only the low five bits select: 0x31 & 0x1F
        // = 0x11.
        EXPECT_EQ(model.ArIndex(), 0x31);
        EXPECT_EQ(model.Get(File::Ar, 0x11), 0x5C);
        // Reading at 0x3C1 does not move the flip-flop, so the following write to 0x3C0 is still
        // taken as an index.
        EXPECT_EQ(ReadByte(mmio, 0x3C1), 0x5C);
        // Without the reset the next write to 0x3C0 is an index.
        WriteByte(mmio, 0x3C0, 0x12);
        EXPECT_TRUE(model.ArExpectsData());
        // This drops the pending index 0x12. Without it 0x02 would be stored in AR12 and the zero
        // check below would fail.
        ReadByte(mmio, 0x3DA);
        WriteByte(mmio, 0x3C0, 0x02);
        WriteByte(mmio, 0x3C0, mmio ? 0x77 : 0x66);
        EXPECT_EQ(model.Get(File::Ar, 0x02), mmio ? 0x77 : 0x66);
        EXPECT_EQ(model.Get(File::Ar, 0x12), 0x00) << "0x12 went in as an index, never as data";
    }
}

// One row of the selection table: the three selector registers and the CR and SR files that must
// then answer at the ports.
struct BankCase {
    uint8_t sr2a;
    uint8_t sr26;
    uint8_t crc8;
    File crFile;
    File srFile;
};

TEST_F(RegisterModelTest, BankSelectionDecodesSr2aSr26AndCrc8) {
    // In these rows SR2A bit 0 picks the second SR file and bits 1-3 the CR bank: 0x08 bank 7,
    // 0x04 bank 8, 0x06 class 9, where the low two bits of CRC8 choose the sub-file (0xFC gives
    // 9a). With no bank matched, as for 0x02 or 0x0C, a non-zero low nibble of SR26 gives CrIga2,
    // otherwise Cr. A matched bank wins over SR26, as the 0x05, 0x4F row shows.
    const BankCase cases[] = {
        {0x00, 0x00, 0, File::Cr, File::Sr},        {0x01, 0x00, 0, File::Cr, File::Sr2},
        {0x08, 0x00, 0, File::CrBank7, File::Sr},   {0x09, 0x00, 0, File::CrBank7, File::Sr2},
        {0x04, 0x00, 0, File::CrBank8, File::Sr},   {0x05, 0x4F, 0, File::CrBank8, File::Sr2},
        {0x06, 0x00, 1, File::CrBank9b, File::Sr},  {0x46, 0x00, 2, File::CrBank9c, File::Sr},
        {0x47, 0x00, 3, File::CrBank9d, File::Sr2}, {0x06, 0x00, 0xFC, File::CrBank9a, File::Sr},
        {0x00, 0x4F, 0, File::CrIga2, File::Sr},    {0x00, 0x4E, 0, File::CrIga2, File::Sr},
        {0x00, 0x40, 0, File::Cr, File::Sr},        {0x00, 0xF0, 0, File::Cr, File::Sr},
        {0x02, 0x01, 0, File::CrIga2, File::Sr},    {0x0C, 0x00, 0, File::Cr, File::Sr},
    };
    for (const BankCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "SR2A=" << int(c.sr2a) << " SR26=" << int(c.sr26));
        model.Set(File::Sr, 0x26, c.sr26);
        model.Set(File::CrBank9a, 0xC8, c.crc8);
        // Select through the ports: SR26 first (first SR file), then SR2A.
        model.PortWrite(0x3C4, 0x2A);
        // Clearing SR2A first undoes the previous row's selection; a row ending in 0x09 would
        // otherwise leave the second SR file selected when SR26 is written.
        model.PortWrite(0x3C5, 0x00);
        model.PortWrite(0x3C4, 0x26);
        model.PortWrite(0x3C5, c.sr26);
        model.PortWrite(0x3C4, 0x2A);
        model.PortWrite(0x3C5, c.sr2a);
        EXPECT_EQ(model.CurrentCrFile(), c.crFile);
        EXPECT_EQ(model.CurrentSrFile(), c.srFile);
        // Rows share CR files, so writing the old value plus one makes sure that this row's write
        // changes the register. The cast wraps 255 to 0.
        uint8_t before = model.Get(c.crFile, 0x5D);
        model.PortWrite(0x3D4, 0x5D);
        model.PortWrite(0x3D5, static_cast<uint8_t>(before + 1));
        EXPECT_EQ(model.Get(c.crFile, 0x5D), uint8_t(before + 1));
        EXPECT_EQ(model.Events().back().file, c.crFile);
        model.PortWrite(0x3C4, 0x10);
        model.PortWrite(0x3C5, c.sr2a);
        EXPECT_EQ(model.Get(c.srFile, 0x10), c.sr2a);
    }
    // SR2A is one register in both SR files; CRC8 is one register in the four class-9 sub-files but not bank 0.
    model.Set(File::Sr2, 0x2A, 0x46);
    EXPECT_EQ(model.Get(File::Sr, 0x2A), 0x46);
    model.Set(File::CrBank9d, 0xC8, 0x13);
    EXPECT_EQ(model.Get(File::CrBank9a, 0xC8), 0x13);
    model.Set(File::Cr, 0xC8, 0x99);
    EXPECT_EQ(model.Get(File::CrBank9b, 0xC8), 0x13);
    // Class-8 A0, bank-0 CR A0 and SR A0 are three registers.
    model.Set(File::CrBank8, 0xA0, 1);
    model.Set(File::Cr, 0xA0, 2);
    model.Set(File::Sr, 0xA0, 3);
    // Each register supplies one decimal digit, so aliasing shows: if CR A0 and SR A0 were one
    // register, the sum would be 133.
    EXPECT_EQ(model.Get(File::CrBank8, 0xA0) * 100 + model.Get(File::Cr, 0xA0) * 10 + model.Get(File::Sr, 0xA0), 123);
}

TEST_F(RegisterModelTest, InputStatusOneFollowsItsScript) {
    // The two numbers are the reads spent clear and the reads spent set, the flag the starting
    // phase: 3, 2, false gives 000 11 000, and 1, 3, true gives 111 0 111 0.
    struct Case {
        StatusScript script;
        std::string expected; // bit 3 over successive reads
    } cases[] = {
        {{StatusScript::StuckLow, 1, 1, false}, "00000000"},
        {{StatusScript::StuckHigh, 1, 1, false}, "11111111"},
        {{StatusScript::Toggle, 3, 2, false}, "00011000"},
        {{StatusScript::Toggle, 1, 3, true}, "11101110"},
    };
    for (const Case& c : cases) {
        model.SetRetraceScript(c.script);
        model.SetDisplayEnableScript({StatusScript::Toggle, 1, 1, false});
        // 0xF6 has bits 0 and 3 clear, so whatever appears there comes from the two scripts, while
        // the other six bits must pass through unchanged.
        model.SetInputStatus1Base(0xF6);
        std::string seen;
        for (int i = 0; i < 8; ++i) {
            uint8_t v = READ_PORT_UCHAR(reinterpret_cast<UCHAR*>(0x3DA));
            seen += (v & 0x08) ? '1' : '0';
            EXPECT_EQ(v & 0xF6, 0xF6 & ~0x09);
            EXPECT_EQ(v & 1, i % 2);
        }
        EXPECT_EQ(seen, c.expected);
    }
}

// CR33 bit 2 of a controller follows that controller's vertical-blank script, counted in reads of that controller's
// CR33 only, and the streams engine's busy reads still set it.
TEST_F(RegisterModelTest, VerticalBlankScriptSetsCrThirtyThreeBitTwoOfItsControllerOnly) {
    // Selects a controller through SR2A and SR26, then reads its CR33 exactly once, so each call
    // uses up one step of that controller's script.
    auto blankBit = [&](int controller) {
        model.PortWrite(0x3C4, 0x2A);
        model.PortWrite(0x3C5, 0x00);
        model.PortWrite(0x3C4, 0x26);
        model.PortWrite(0x3C5, controller ? 0x4F : 0x00);
        EXPECT_EQ(model.CurrentCrFile(), controller ? File::CrIga2 : File::Cr);
        model.PortWrite(0x3D4, 0x33);
        uint8_t v = model.PortRead(0x3D5);
        EXPECT_EQ(v & ~0x04, 0x41) << "the other bits read as stored";
        return (v & 0x04) ? '1' : '0';
    };
    model.Set(File::Cr, 0x33, 0x41);
    model.Set(File::CrIga2, 0x33, 0x41);
    model.SetVerticalBlankScript(1, {StatusScript::Toggle, 2, 1, false});
    std::string first, second;
    // The reads alternate so that a shared count would show: controller 1 would then see steps 0,
    // 2, 4 and 6 of 001001..., giving 0100 instead of 0010.
    for (int i = 0; i < 4; ++i) {
        second += blankBit(1);
        first += blankBit(0);
    }
    EXPECT_EQ(second, "0010");
    EXPECT_EQ(first, "0000") << "controller 0 has no script";
    EXPECT_EQ(model.StreamsStatusReads(0), 4u);
    EXPECT_EQ(model.StreamsStatusReads(1), 4u);
    // Busy reads are or'd in: controller 1's next read falls in its script's clear phase, the one after in its set one.
    model.SetStreamsBusyReads(0, 2);
    model.SetStreamsBusyReads(1, 1);
    std::string busyFirst, busySecond;
    for (int i = 0; i < 3; ++i) {
        busyFirst += blankBit(0);
        busySecond += blankBit(1);
    }
    EXPECT_EQ(busyFirst, "110");
    // Controller 1 is at steps 4, 5 and 6 of its script, which are 0, 1, 0, and the busy read
    // raises the first. The busy read uses up a script step too; otherwise the result would be
    // 101.
    EXPECT_EQ(busySecond, "110");
}

TEST_F(RegisterModelTest, MiscOutputInputStatusZeroAndDac) {
    model.PortWrite(0x3C2, 0x23);
    EXPECT_EQ(model.PortRead(0x3CC), 0x23);
    model.SetInputStatus0(0x10);
    EXPECT_EQ(model.PortRead(0x3C2), 0x10) << "0x3C2 reads input status 0, not the misc output";
    // DAC: R, G, B cycle, the index advances.
    model.PortWrite(0x3C8, 0xFE);
    // Seven bytes fill entry 0xFE with 1-3 and 0xFF with 4-6, then leave entry 0x00 with only its
    // red written. The write index therefore stays at 0x00, since it advances only after blue.
    for (uint8_t v : {1, 2, 3, 4, 5, 6, 7})
        model.PortWrite(0x3C9, v);
    EXPECT_EQ(model.Palette(0xFE).r, 1);
    EXPECT_EQ(model.Palette(0xFE).b, 3);
    EXPECT_EQ(model.Palette(0xFF).g, 5);
    EXPECT_EQ(model.Palette(0x00).r, 7) << "the index wraps";
    EXPECT_EQ(model.DacWriteIndexValue(), 0x00);
    // Setting the read index also restarts the component cycle at red, although the writes stopped
    // partway through an entry. Port 0x3C7 then reads 3, the VGA DAC's code for read mode.
    model.PortWrite(0x3C7, 0xFF);
    EXPECT_EQ(model.PortRead(0x3C7), 3);
    std::vector<int> read;
    for (int i = 0; i < 4; ++i)
        read.push_back(model.PortRead(0x3C9));
    EXPECT_EQ(read, (std::vector<int>{4, 5, 6, 7}));
}

TEST_F(RegisterModelTest, OtherWindowOffsetsAreAPlainLoggedFile) {
    auto* reg = reinterpret_cast<ULONG*>(model.Window() + 0x8540);
    WRITE_REGISTER_ULONG(reg, 0x12345678);
    EXPECT_EQ(READ_REGISTER_ULONG(reg), 0x12345678u);
    // The file is byte-addressed and little-endian, so byte 1 of 0x12345678 is 0x56.
    EXPECT_EQ(READ_REGISTER_UCHAR(model.Window() + 0x8541), 0x56);
    model.MmioSet(0x200, 0xCAFE, 2);
    EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<USHORT*>(model.Window() + 0x200)), 0xCAFE);
    // MmioSet places a value without logging it, so only the dword written through the HAL is
    // counted.
    ASSERT_EQ(model.MmioWriteLog().size(), 1u);
    EXPECT_EQ(model.MmioWriteLog()[0].offset, 0x8540u);
    EXPECT_EQ(model.MmioWriteLog()[0].width, 4);
    EXPECT_EQ(model.Get(File::Sr, 0x40), 0) << "no VGA register moved";
    // Returning true answers the read with v; returning false leaves it to the stored value.
    model.SetMmioReadHook([](uint32_t offset, int, uint32_t& v) {
        if (offset != 0x8504)
            return false;
        v = 0xAB;
        return true;
    });
    EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<ULONG*>(model.Window() + 0x8504)), 0xABu);
    // Outside the window the HAL uses plain memory; outside 0x3C0-0x3DF ports read all ones.
    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<UCHAR*>(0x3B4)), 0xFF);
}

TEST_F(RegisterModelTest, HooksLetATestReactToAccesses) {
    // A sense line that follows the last DAC data written, as load detection would see it.
    model.SetInputStatus0Hook([this] { return static_cast<uint8_t>(model.Palette(0).r > 0x20 ? 0x10 : 0x00); });
    std::vector<uint8_t> srWrites;
    // The hook sees decoded register events, so a word write reaches it as index and data
    // separately, and the filter keeps just the data half.
    model.SetEventHook([&](const RegEvent& e) {
        if (e.reg == Reg::SrData && e.dir == Dir::Write)
            srWrites.push_back(static_cast<uint8_t>(e.value));
    });
    EXPECT_EQ(model.PortRead(0x3C2), 0x00);
    model.PortWrite(0x3C8, 0);
    model.PortWrite(0x3C9, 0x3F);
    // Red is stored as soon as it is written, without waiting for green and blue, so one byte is
    // enough to flip the sense line.
    EXPECT_EQ(model.PortRead(0x3C2), 0x10);
    WRITE_PORT_USHORT(reinterpret_cast<USHORT*>(0x3C4), 0x0608);
    // Window offset 0x83C4 is the mirror of port 0x3C4, so the event hook and WritesTo are checked
    // across both forms.
    WRITE_REGISTER_USHORT(reinterpret_cast<USHORT*>(model.Window() + 0x83C4), 0x4F26);
    EXPECT_EQ(srWrites, (std::vector<uint8_t>{0x06, 0x4F}));
    EXPECT_EQ(model.WritesTo(File::Sr, 0x26), std::vector<uint8_t>{0x4F});
}

} // namespace
