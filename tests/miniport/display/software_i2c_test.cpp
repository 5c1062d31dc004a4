// The software I2C master on the register model's DDC lines, with the model's EDID EEPROM (a real monitor's
// EDID block, tests/support/edid) attached to a port.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "display_fixture.h"
#include "orx_build_paths.h"
#include "platform/kernel/control.h"

namespace {

using plat::adapter::DdcLineState;

std::vector<uint8_t> ReadFixture(const char* name) {
    std::ifstream in(std::string(ORX_SOURCE_DIR) + "/tests/support/edid/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SoftwareI2c : public orx_test::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        edid = ReadFixture("monitor-dvi-1.3-gtf.bin");
        ASSERT_EQ(edid.size(), 128u);
    }
    // The SDA level at each rising edge of SCL in the port's log.
    static std::vector<int> SdaAtClocks(const std::vector<DdcLineState>& log) {
        std::vector<int> bits;
        bool scl = true;
        for (const DdcLineState& s : log) {
            if (s.scl && !scl)
                bits.push_back(s.sda ? 1 : 0);
            scl = s.scl;
        }
        return bits;
    }
    std::vector<uint8_t> edid;
};

TEST_F(SoftwareI2c, WriteByteDrivesTheBitsMostSignificantFirstThenReleasesData) {
    model.Ddc(0).ClearLog();
    I2cInitPort(view0, 0xA0);
    I2cSetLines(view0, 0xA0, 0); // both low, as after a start
    I2cWriteByte(view0, 0xA0, 0xA5);
    const auto bits = SdaAtClocks(model.Ddc(0).Log());
    EXPECT_EQ(bits, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1, 1})) << "ninth clock: SDA released";
    // Each bit is three line changes; the acknowledge clock three more.
    EXPECT_EQ(model.Ddc(0).Log().size(), 1u + 1u + 27u);
}

TEST_F(SoftwareI2c, OneRegisterReadMakesOneHundredSeventeenLineChanges) {
    model.Ddc(0).AttachEeprom(edid);
    model.Ddc(0).ClearLog();
    const int64_t stalled = plat::StalledMicroseconds();
    EXPECT_EQ(I2cReadRegister(view0, 0xA0, 0xA0, 0x08), edid[0x08]);
    const auto& log = model.Ddc(0).Log();
    ASSERT_EQ(log.size(), 1u + 117u) << "the port set-up, then the line changes";
    EXPECT_EQ(log[0].written, 0x13);
    for (const DdcLineState& s : log)
        EXPECT_TRUE(s.written & 0x10) << "the port stays enabled";
    EXPECT_EQ(plat::StalledMicroseconds() - stalled, 117 * 5) << "five microseconds a line change";
    EXPECT_EQ(model.Ddc(0).Addresses(), (std::vector<uint8_t>{0xA0, 0xA1}));
    // The bus ends idle: both lines released.
    EXPECT_TRUE(log.back().scl && log.back().sda);
}

TEST_F(SoftwareI2c, TheWholeBlockReadsOneByteAtATime) {
    for (int port = 0; port < 4; ++port) {
        SCOPED_TRACE(port);
        model.Ddc(port).AttachEeprom(edid);
        std::vector<uint8_t> read;
        for (int offset = 0; offset < 128; ++offset)
            read.push_back(I2cReadRegister(view0, DDC_PORT_REGISTERS[port], 0xA0, static_cast<UCHAR>(offset)));
        EXPECT_EQ(read, edid);
        model.Ddc(port).Detach();
    }
    // The block is what it claims: the fixed header and a zero sum.
    EXPECT_EQ(std::vector<uint8_t>(edid.begin(), edid.begin() + 8),
              (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    unsigned sum = 0;
    for (uint8_t b : edid)
        sum += b;
    EXPECT_EQ(sum % 256, 0u);
}

TEST_F(SoftwareI2c, NobodyOnTheBusReadsAsTheReleasedLine) {
    EXPECT_EQ(I2cReadRegister(view0, 0xAA, 0xA0, 0x00), 0xFF);
    // A device at another address does not answer either.
    model.Ddc(1).AttachEeprom(edid);
    EXPECT_EQ(I2cReadRegister(view0, 0xAA, 0x50, 0x00), 0xFF);
    // The acknowledge bit of a byte nobody takes.
    model.Ddc(1).Detach();
    I2cInitPort(view0, 0xAA);
    I2cStart(view0, 0xAA);
    EXPECT_EQ(I2cWriteByte(view0, 0xAA, 0xA0), 1);
}

TEST_F(SoftwareI2c, LinesKeepTheOtherBitsOfThePortRegister) {
    model.Ddc(2).AttachEeprom(edid);
    model.Set(plat::adapter::File::Cr, 0xC5, 0xF0);
    model.Ddc(2).Write(0xF3); // bits 4-7 set by someone else, lines released
    model.Ddc(2).ClearLog();
    for (UCHAR lines : {0, 1, 2, 3, 1, 0}) {
        I2cSetLines(view0, 0xC5, lines);
        EXPECT_EQ(model.Ddc(2).Log().back().written & 0xF3, 0xF0 | lines);
    }
}

TEST_F(SoftwareI2c, AClockHeldLowIsWaitedForThenTheTransferGoesOn) {
    model.Ddc(0).AttachEeprom(edid);
    // Held for 50 reads: the wait sees the clock rise and the read is right.
    model.Ddc(0).StretchClock(50, 1);
    EXPECT_EQ(I2cReadRegister(view0, 0xA0, 0xA0, 0x12), edid[0x12]);
    EXPECT_EQ(model.Ddc(0).StretchedReads(), 50u);

    // Held past the 2000 checks of the wait: the master gives up waiting and goes on; the transfer ends.
    model.Ddc(0).StretchClock(2500, 1);
    model.Ddc(0).ClearLog();
    I2cReadRegister(view0, 0xA0, 0xA0, 0x12);
    // The 2000 checks of the wait, and the first read of the next line change, which pulls the clock low.
    EXPECT_EQ(model.Ddc(0).StretchedReads(), 50u + 2000u + 1u);
    EXPECT_EQ(model.Ddc(0).Log().size(), 118u);
    // Afterwards the bus works again.
    EXPECT_EQ(I2cReadRegister(view0, 0xA0, 0xA0, 0x7F), edid[0x7F]);
}

TEST_F(SoftwareI2c, SequentialOffsetsWrapInsideTheEeprom) {
    std::vector<uint8_t> big(256);
    for (int i = 0; i < 256; ++i)
        big[i] = static_cast<uint8_t>(255 - i);
    model.Ddc(3).AttachEeprom(big);
    for (int offset : {0, 127, 128, 255})
        EXPECT_EQ(I2cReadRegister(view0, 0xC6, 0xA0, static_cast<UCHAR>(offset)), big[offset]) << offset;
}

} // namespace
