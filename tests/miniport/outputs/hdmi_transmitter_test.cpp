// The HDMI transmitter's packets against an independent checker (BCH by polynomial division, InfoFrames
// decoded field by field as CEA-861-D and HDMI 1.3a define them), the slot writer behind the palette ports, and
// the enable and disable sequences on the register model.
#include <gtest/gtest.h>

#include <random>

#include "hdmi_fixture.h"
#include "support/hdmi_packet_checker.h"

namespace {

using namespace orx_test;
namespace chk = orx_test::hdmi;
using plat::adapter::File;

// Positions in the transmitter's packet memory, as passed to Slot(). The default format test
// expects all three to be filled after Start().
constexpr int kAudioSlot = 0, kClockSlot = 1, kAviSlot = 2;
constexpr uint8_t kSr47 = 0x47;

class HdmiTransmitterTest : public HdmiTest {};

// The expected parity comes from a separate long division, so an error in the driver's method is
// not repeated in the check. Lengths 3 and 7 are the two that HDMI protects: the packet header and
// a subpacket. The fixed seed makes a failing round repeatable.
TEST_F(HdmiTransmitterTest, BchParityMatchesPolynomialDivisionAndIsZeroForZeroBytes) {
    std::mt19937 rng(78);
    for (int round = 0; round < 500; ++round) {
        for (ULONG count : {3u, 7u}) {
            std::array<uint8_t, 7> bytes{};
            for (ULONG i = 0; i < count; ++i)
                bytes[i] = static_cast<uint8_t>(rng());
            ASSERT_EQ(HdmiBchParity(bytes.data(), count), chk::BchByDivision(std::span(bytes.data(), count)))
                << "round " << round << " count " << count;
        }
    }
    const UCHAR zeros[7] = {};
    // Parity of all-zero data is zero, so the unused subpackets of a packet are valid without any
    // parity written.
    EXPECT_EQ(HdmiBchParity(zeros, 3), 0);
    EXPECT_EQ(HdmiBchParity(zeros, 7), 0);
}

// The palette ports also lead to the packet slots while SR47 maps them there. The test therefore
// checks three things: the slot holds the packet, SR47 is back at its old value, and the palette
// entry with the same index 5 is unchanged.
TEST_F(HdmiTransmitterTest, SlotWriteFillsTheSlotFromTheLastByteAndRestoresSr47) {
    a->model.Set(File::Sr, kSr47, 0xA9); // other bits set, palette mapping 1
    const auto paletteBefore = a->model.Palette(5);
    HDMI_PACKET packet{};
    auto* bytes = reinterpret_cast<UCHAR*>(&packet);
    // 36 distinct values, 0x40 to 0x63, so that a swapped or shifted byte cannot go unnoticed. The
    // length is a 4-byte header plus four subpackets of 8 bytes.
    for (int i = 0; i < 36; ++i)
        bytes[i] = static_cast<UCHAR>(0x40 + i);
    // The write counts below are exact, so the log must start empty.
    a->model.ClearLog();
    EXPECT_EQ(HdmiWritePacket(a->view, &packet, 36, 5), 0u);

    const auto slot = a->Slot(5);
    EXPECT_TRUE(std::equal(slot.begin(), slot.end(), bytes));
    EXPECT_EQ(a->model.Get(File::Sr, kSr47), 0xA9) << "SR47 reads back as found";
    const auto writes = a->model.WritesTo(File::Sr, kSr47);
    ASSERT_EQ(writes.size(), 2u);
    // 0xA9 is 10101 001 in binary; replacing the low three bits by 100 gives 0xAC and leaves the
    // upper five as they were. The second of the two writes is the restore.
    EXPECT_EQ(writes[0], 0xAC) << "bits 2-0 = 0b100 map the palette ports onto the slots";
    const auto data = a->model.EventsOf(plat::adapter::Reg::DacData);
    ASSERT_EQ(data.size(), 36u);
    EXPECT_EQ(data.front().value, bytes[35]) << "byte 35 goes first";
    const auto paletteAfter = a->model.Palette(5);
    EXPECT_EQ(std::make_tuple(paletteAfter.r, paletteAfter.g, paletteAfter.b),
              std::make_tuple(paletteBefore.r, paletteBefore.g, paletteBefore.b));
}

TEST_F(HdmiTransmitterTest, AviInfoFrameCarriesTheModeAspectAndSignal) {
    struct Case {
        USHORT vic;
        UCHAR wide;
        ULONG signal;
        ULONG zeroColour;
        int m, r, y, repetition;
    };
    // The signal value appears unchanged as y (0 RGB, 1 4:2:2, 2 4:4:4), except in the last case,
    // where zeroColour forces y to 0 although the signal is 2. The wide flag alone picks the
    // aspect, even for VIC 16: m and r are 1 and 9 for 4:3, 2 and 10 for 16:9. VIC 6 sends each
    // pixel twice, hence a repetition of 1 and a mode width of 1440.
    const Case cases[] = {
        {6, 0, 0, 0, 1, 9, 0, 1},   {6, 1, 1, 0, 2, 10, 1, 1},  {16, 0, 2, 0, 1, 9, 2, 0}, {16, 1, 0, 0, 2, 10, 0, 0},
        {16, 1, 1, 0, 2, 10, 1, 0}, {16, 1, 2, 0, 2, 10, 2, 0}, {6, 1, 2, 1, 2, 10, 0, 1},
    };
    for (const Case& c : cases) {
        a->SetMode(c.vic, c.vic == 6 ? 1440 : 1920, c.vic == 6 ? 480 : 1080, c.wide, 270000);
        a->Hdmi3().Signal = c.signal;
        HdmiSendAviInfoFrame(a->view, c.zeroColour);
        const auto slot = a->Slot(kAviSlot);
        SCOPED_TRACE(testing::Message() << "VIC " << c.vic << " wide " << int(c.wide) << " signal " << c.signal);
        EXPECT_TRUE(chk::ParityValid(slot));
        // All InfoFrame bytes including the checksum add up to 0 modulo 256.
        EXPECT_EQ(chk::InfoFrameSum(slot), 0);
        const chk::AviInfoFrame f = chk::DecodeAvi(slot);
        EXPECT_EQ(std::make_tuple(f.type, f.version, f.length), std::make_tuple(0x82, 2, 13));
        EXPECT_EQ(std::make_tuple(f.y, f.a0, f.b, f.s), std::make_tuple(c.y, 0, 0, 0));
        EXPECT_EQ(std::make_tuple(f.c, f.m, f.r), std::make_tuple(0, c.m, c.r));
        EXPECT_EQ(std::make_tuple(f.itc, f.ec, f.q, f.sc), std::make_tuple(0, 0, 0, 0));
        EXPECT_EQ(f.vic, c.vic);
        EXPECT_EQ(f.pixelRepetition, c.repetition);
    }
}

TEST_F(HdmiTransmitterTest, DefaultFormatSendsTheAudioInfoFrameAndClockRegeneration) {
    // The clock argument counts units of 100 Hz: 742500 is 74.25 MHz, as 270000 above is 27 MHz.
    a->SetMode(4, 1280, 720, 1, 742500); // 74.25 MHz
    a->Start();
    const auto audio = a->Slot(kAudioSlot);
    EXPECT_TRUE(chk::ParityValid(audio));
    EXPECT_EQ(chk::InfoFrameSum(audio), 0);
    const chk::AudioInfoFrame f = chk::DecodeAudio(audio);
    EXPECT_EQ(std::make_tuple(f.type, f.version, f.length), std::make_tuple(0x84, 1, 10));
    // Linear PCM, two channels, frequency code 3 for 48 kHz and size code 1 for 16 bits.
    EXPECT_EQ(std::make_tuple(f.codingType, f.channelCount, f.sampleFrequency, f.sampleSize),
              std::make_tuple(1, 2, 3, 1));
    EXPECT_EQ(std::make_tuple(f.formatByte, f.channelAllocation, f.downmixInhibit, f.levelShift),
              std::make_tuple(0, 0, 0, 0));

    const auto clock = a->Slot(kClockSlot);
    EXPECT_TRUE(chk::ParityValid(clock));
    EXPECT_EQ(std::make_tuple(clock[0], clock[1], clock[2]), std::make_tuple(1, 0, 0));
    for (int s = 0; s < 4; ++s) {
        const chk::ClockRegeneration r = chk::DecodeClockRegeneration(clock, s);
        // The sink recovers 128 times the sample rate as clock * N / CTS. For 48 kHz and N = 6144
        // the CTS is 74250000 * 6144 / (128 * 48000) = 74250. The four subpackets carry identical
        // copies.
        EXPECT_EQ(r.n, 6144u) << "subpacket " << s;
        EXPECT_EQ(r.cts, 74250u) << "subpacket " << s;
    }
    EXPECT_EQ(chk::DecodeAvi(a->Slot(kAviSlot)).vic, 4);
}

// Each frame is given both the type and the length of the other kind and must be refused before
// any port write. With the length corrected to 13 the AVI writer accepts it, although the type is
// still 0x84.
TEST_F(HdmiTransmitterTest, InfoFrameWritersRefuseFieldsOfAnotherFrame) {
    HDMI_AVI_FIELDS avi{};
    avi.Type = 0x84, avi.Version = 2, avi.Length = 10, avi.Vic = 16;
    HDMI_AUDIO_FIELDS audio{};
    audio.Type = 0x82, audio.Version = 1, audio.Length = 13, audio.ChannelCount = 2;
    a->model.ClearLog();
    EXPECT_EQ(HdmiWriteAviInfoFrame(a->view, &avi), ULONG(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(HdmiWriteAudioInfoFrame(a->view, &audio), ULONG(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(a->model.EventsOf(plat::adapter::Reg::DacData).empty()) << "nothing written";
    avi.Length = 13; // either field suffices
    EXPECT_EQ(HdmiWriteAviInfoFrame(a->view, &avi), 0u);
    EXPECT_EQ(chk::DecodeAvi(a->Slot(kAviSlot)).vic, 16);
}

TEST_F(HdmiTransmitterTest, EnableWritesTheControlWordOfTheActiveOutputs) {
    struct Case {
        ULONG active;
        ULONG control;
    };
    // The transmitter is enabled four times in a row with no disable between, so each control word
    // must replace the one before and not merge with it.
    for (const Case& c :
         {Case{0x200, 0xBA000061}, Case{0x600, 0xBA000061}, Case{0x400, 0x88000061}, Case{0x001, 0x08000061}}) {
        a->hw->ActiveDevices = c.active;
        // Presetting all ones shows the masking: 0x4FFB55 & 0x780000 is 0x480000, so the bits
        // outside the mask have to read as 0 afterwards.
        a->model.MmioSet(0x82C4, 0xFFFFFFFF);
        EXPECT_TRUE(HdmiTransmitterEnable(a->view));
        EXPECT_EQ(a->model.MmioGet(0x82B4), c.control) << std::hex << c.active;
        EXPECT_EQ(a->model.MmioGet(0x82B0), 0xA20ADF6Eu);
        EXPECT_EQ(a->model.MmioGet(0x82C4), 0x4FFB55u & 0x780000u) << "the start word, masked";
        EXPECT_EQ(a->model.MmioGet(0x8508) & 1, 1u);
        EXPECT_NE(a->hw->CbiosCapabilities & HDMI_TRANSMITTER_ON, 0u);
        EXPECT_EQ(a->model.Get(File::CrBank7, 0xC5), 0x40) << "link enable in bank 8";
        EXPECT_EQ(a->model.Get(File::Sr, 0x2A) & 0x0C, 0) << "bank bits cleared again";
    }
    EXPECT_TRUE(HdmiTransmitterDisable(a->view));
    // The low part 0x61 is common to all four control words and survives the disable; the upper
    // bits are cleared.
    EXPECT_EQ(a->model.MmioGet(0x82B4), 0x61u);
    EXPECT_EQ(a->hw->CbiosCapabilities & HDMI_TRANSMITTER_ON, 0u);
}

TEST_F(HdmiTransmitterTest, DisableLeavesTheInterruptAndPacketControlAloneWhileTheI2sPathIsOn) {
    // HdmiWorkPending is the switch that the test name calls the I2S path. Both registers are
    // preset in each round, so the second does not depend on the first. With the switch off,
    // 0x8508 loses bit 0 but keeps 0x00400000, and 0x8294 goes to 0.
    for (ULONG solution : {1u, 0u}) {
        a->hw->HdmiWorkPending = solution;
        a->model.MmioSet(0x8508, 0x00400001);
        a->model.MmioSet(0x8294, 0x0000000E);
        EXPECT_TRUE(HdmiTransmitterDisable(a->view));
        if (solution) {
            EXPECT_EQ(a->model.MmioGet(0x8508), 0x00400001u);
            EXPECT_EQ(a->model.MmioGet(0x8294), 0x0000000Eu);
        } else {
            EXPECT_EQ(a->model.MmioGet(0x8508), 0x00400000u);
            EXPECT_EQ(a->model.MmioGet(0x8294), 0u);
            EXPECT_EQ(a->model.MmioGet(0x8504), 1u);
        }
    }
}

TEST_F(HdmiTransmitterTest, InitProgramsTheCaptureWindowOnlyWhileTheI2sPathIsOn) {
    // The off case runs first, while the window register and the work buffer are still untouched;
    // after the other case a zero or a null would prove nothing.
    a->hw->HdmiWorkPending = 0;
    HdmiInitTransmitter(a->view);
    EXPECT_EQ(a->model.MmioGet(0x8270), 0u);
    EXPECT_EQ(a->Module()->WorkBuffer, nullptr);

    a->hw->HdmiWorkPending = 1;
    HdmiInitTransmitter(a->view);
    // The address is rounded down to 32 bytes, which leaves its low five bits free, and bit 0 of
    // the register is set beside it.
    EXPECT_EQ(a->model.MmioGet(0x8270), ((kRegionOffset + kWindowOffset) & ~0x1Fu) | 1u);
    EXPECT_EQ(a->model.MmioGet(0x8274), kWindowBytes);
    EXPECT_NE(a->Module()->WorkBuffer, nullptr);
    EXPECT_NE(a->Module()->DpcObject, nullptr);
    // The log is not cleared between the two calls, so the list covers both: exactly one pulse,
    // set and then cleared.
    EXPECT_EQ(a->model.WritesTo(File::CrBank7, 0xC5), (std::vector<uint8_t>{0x20, 0x00})) << "the link pulse";
    EXPECT_EQ(a->model.Get(File::CrBank8, 0xA0) & 1, 1) << "engine interrupt in bank 4";
}

} // namespace
