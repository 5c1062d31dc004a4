// The HDMI audio path: the format table (N and CTS as the HDMI specification recommends them, clock ratios
// recomputed here from rate x M x 2^24 / f), the DPC's capture arithmetic, the packetizer's samples, channel
// status and IEC 60958 parity, the doorbell, the format countdown, the request, and the lifecycle of the work
// buffer and DPC object (per adapter, once per adapter however often the outputs are configured).
#include <gtest/gtest.h>

#include <bit>

#include "hdmi_fixture.h"
#include "support/hdmi_packet_checker.h"

namespace {

using namespace orx_test;
using plat::adapter::File;

// Pool allocations are counted by tag, so the lifecycle tests can tell this path's blocks from
// other pool users.
constexpr ULONG kTag = HDMI_POOL_TAG;
// The packetizer writes one stereo pair per record, so a packet count is also a record count, and
// record n starts at byte n * 32 of the ring.
constexpr ULONG kRecord = 32;

class HdmiAudioTest : public HdmiTest {
protected:
    // The started path with the first DPC's history reset already taken (position 3840, no entries).
    void StartAndSettle() {
        a->Start();
        a->SetPosition(HDMI_START_POSITION);
        HdmiAudioDpcWork(a->view);
    }
    // Picks the writes to register 0x8290 out of the model's log, including the zeros written
    // between counts. To see one call's writes alone, take the log size before that call and pass
    // it as `from`.
    std::vector<uint32_t> DoorbellWrites(size_t from = 0) const {
        std::vector<uint32_t> out;
        const auto& log = a->model.MmioWriteLog();
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].offset == 0x8290)
                out.push_back(log[i].value);
        return out;
    }
    // The ring starts at the first byte of the region, so no window offset is added. The index is
    // not checked against the ring's length.
    const UCHAR* Record(ULONG index) { return a->Ring() + index * kRecord; }
};

// ---------------------------------------------------------------- format table
TEST_F(HdmiAudioTest, FormatTableGivesClassColumnNCtsAndRatio) {
    struct Case {
        ULONG clock100Hz, rate;
        ULONG cls, column, sf, n, cts;
        double mhz; // the class's pixel clock for the ratio, 0 for none
    };
    // Clocks are in units of 100 Hz, so 742500 is 74.25 MHz. 22050 Hz is not a supported rate and
    // must fall back to column 0 with frequency code 0. A clock of 0 must land in class 10, which
    // still has an N but has CTS and ratio 0.
    const Case cases[] = {
        {742500, 48000, 7, 4, 3, 6144, 74250, 74.25},
        {741750, 44100, 6, 1, 2, 17836, 234375, 74.175},
        {251750, 32000, 0, 0, 1, 4576, 28125, 25.175},
        {742500, 44100, 7, 1, 2, 6272, 82500, 74.25},
        {742500, 176400, 7, 3, 6, 4 * 6272, 82500, 74.25},
        {742500, 22050, 7, 0, 0, 4096, 74250, 74.25},
        {252000, 48000, 1, 4, 3, 6144, 25200, 25.2},
        {1485000, 96000, 9, 5, 5, 2 * 6144, 148500, 148.5},
        {1483500, 192000, 8, 6, 7, 4 * 5824, 140625, 148.35},
        {270000, 88200, 2, 2, 4, 2 * 6272, 30000, 27.0},
        {0, 48000, 10, 4, 3, 6144, 0, 0},
    };
    // The path is never started here, and HdmiAudioSelectFormat gets no view, so the tables read
    // below must already be filled in the state that Module() returns.
    HDMI_MODULE_STATE* m = a->Module();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clock100Hz << " / " << c.rate);
        HDMI_FORMAT_CHOICE choice{};
        // The width stays at 16 bits for the whole table, which is why SampleSize is 1 in each
        // case.
        HdmiAudioSelectFormat(c.clock100Hz, c.rate, 16, &choice);
        EXPECT_EQ(choice.ClockClass, c.cls);
        EXPECT_EQ(choice.Column, c.column);
        EXPECT_EQ(choice.SampleFrequency, c.sf);
        EXPECT_EQ(choice.SampleSize, 1u);
        EXPECT_EQ(m->NCts[c.cls][c.column][0], c.n);
        EXPECT_EQ(m->NCts[c.cls][c.column][1], c.cts);
        uint32_t expected = 0;
        if (c.mhz > 0) {
            const uint64_t rate = (c.rate == 22050) ? 32000 : c.rate; // an unknown rate takes column 0 (32 kHz)
            // The factor M drops from 256 to 192 at the two highest rates, 176.4 and 192 kHz.
            const uint64_t factor = (rate == 176400 || rate == 192000) ? 192 : 256;
            // Adding 0.5 rounds to whole hertz. A product such as 74.175 * 1000000 may come out
            // just below the integer, and plain truncation would then lose one hertz.
            const uint64_t hz = static_cast<uint64_t>(c.mhz * 1000000.0 + 0.5);
            // The multiplication binds tighter than the shift. Even 192000 * 192 shifted left by
            // 24 is about 6.2e14, so 64 bits are enough where 32 would overflow.
            const uint64_t q = (rate * factor << 24) / hz;
            // The register wants the 24 fraction bits in the upper three bytes and the integer
            // part in the lowest byte, so the quotient is rotated rather than shifted.
            expected = static_cast<uint32_t>((q & 0xFFFFFF) << 8 | (q >> 24));
        }
        EXPECT_EQ(m->ClockRatio[c.cls][c.column], expected) << std::hex << m->ClockRatio[c.cls][c.column];
    }
    // A fixed number guards against the same mistake in the table and in the formula above: 44100
    // * 256 * 2^24 / 74250000 is 2550950, or 0x26ECA6, and moving it up one byte gives 0x26ECA600.
    EXPECT_EQ(m->ClockRatio[7][1], 0x26ECA600u) << "74.25 MHz at 44.1 kHz";
}

TEST_F(HdmiAudioTest, SetFormatProgramsRatioAndCodesOfTheMode) {
    a->SetMode(4, 1280, 720, 1, 741750);
    a->Start();
    // The rate of 44100 selects column 1 and the mode's 74.175 MHz selects class 6, which together
    // give N 17836 and CTS 234375. The 24-bit width gives sample size code 3.
    const HDMI_AUDIO_FORMAT format{2, 44100, 192000, 24};
    HdmiAudioSetFormat(a->view, &format);
    EXPECT_EQ(a->model.MmioGet(0x8298), a->Module()->ClockRatio[6][1]);
    const auto clock = orx_test::hdmi::DecodeClockRegeneration(a->Slot(1), 3);
    EXPECT_EQ(clock.n, 17836u);
    EXPECT_EQ(clock.cts, 234375u);
    const auto audio = orx_test::hdmi::DecodeAudio(a->Slot(0));
    EXPECT_EQ(audio.sampleFrequency, 2);
    EXPECT_EQ(audio.sampleSize, 3);
    EXPECT_EQ(a->model.MmioGet(0x8280) & 0x7F0000, 0x400000u) << "720 lines: the start-up field stays";
    // SetMode only rewrites the settings record. The register changes when HdmiAudioSetFormat
    // reads that record again, so the format has to be set a second time.
    a->SetMode(2, 720, 480, 0, 270000);
    HdmiAudioSetFormat(a->view, &format);
    // Bits 16 to 22 hold 0x40 for the 720-line mode and drop to 0x32 for the 480-line one.
    EXPECT_EQ(a->model.MmioGet(0x8280) & 0x7F0000, 0x320000u) << "fewer than 720 lines";
}

// ---------------------------------------------------------------- DPC
TEST_F(HdmiAudioTest, APositionThatWrapsGivesTheDeltaAcrossTheCounterPeriod) {
    StartAndSettle();
    HDMI_MODULE_STATE* m = a->Module();
    const ULONG before = m->SampleCounter;
    // One below the start position of 3840 is the longest possible step. The counter period is
    // 65535, so the delta is 3839 + 65535 - 3840 = 65534.
    a->SetPosition(3839);
    HdmiAudioDpcWork(a->view);
    // The index already points past the entry just stored. The settling DPC left it at 1, so it is
    // 2 here and the delta is in entry 1.
    EXPECT_EQ(m->PositionHistory[m->HistoryIndex - 1], 65534u);
    EXPECT_EQ(m->SampleCounter - before, 65534u * 5) << "ten 16-bit samples per entry, one stereo pair a packet";
}

TEST_F(HdmiAudioTest, EveryPreviousPositionReadsItsEntryInsideTheWindow) {
    StartAndSettle();
    HDMI_MODULE_STATE* m = a->Module();
    // Runs the DPC for a step of exactly one entry from `previous` and checks that the samples
    // came from the entry belonging to that position.
    auto check = [&](ULONG previous) {
        // Position 3840 is the window's first entry. Lower positions lie at the end of the window,
        // because 0xF0FF is 65535 - 3840: position 0 maps to entry 61695 and position 3839 to the
        // last one, 65534.
        const ULONG offset = (previous >= 3840 ? previous - 3840 : previous + 0xF0FF) * 32;
        // Checked before the entry is written, so a wrong offset cannot make the test itself write
        // past the window. The highest entry ends at 65535 * 32 = 0x1FFFE0, just inside the
        // 0x200000 bytes.
        ASSERT_LE(offset + 32, kWindowBytes) << previous;
        UCHAR* entry = a->Window() + offset;
        entry[1] = 0x11, entry[2] = 0x22, entry[4] = 0x33, entry[5] = 0x44; // samples 0 and 1, upper bytes
        m->DmaPosition = previous;
        // Puts the first of the five packets into record 0, where the check below looks for it.
        m->RingWriteIndex = 0;
        a->SetPosition(previous + 1);
        // Nothing drains the model's queue between runs. Without this the level would climb by
        // five per step until the doorbell is held back.
        a->model.SetAudioRecordsQueued(0);
        HdmiAudioDpcWork(a->view);
        // Clears the pattern again, so that a later step reading the wrong entry finds zeros and
        // not a leftover match.
        std::memset(entry, 0, 32);
        const UCHAR* r = Record(0);
        // Three header bytes come first, and a 16-bit sample leaves the low byte of its three-byte
        // half at zero. The samples therefore show at bytes 4 and 5 and at 7 and 8.
        ASSERT_EQ(std::make_tuple(r[4], r[5], r[7], r[8]), std::make_tuple(0x11, 0x22, 0x33, 0x44)) << previous;
    };
    const ULONG packets = m->SampleCounter;
    check(0);
    EXPECT_EQ((0 + 0xF0FF) * 32, 0x1E1FE0);
    // 0xFFFF is the last position before the counter wraps; the one after it is 0, a delta of 0 entries.
    for (ULONG previous = 1; previous < 0xFFFF; ++previous)
        check(previous);
    // Position 0 and the loop's 1 to 0xFFFE make 65535 steps. A single delta that was wrong
    // anywhere would change this total of 327675.
    EXPECT_EQ(m->SampleCounter - packets, 0xFFFFu * 5) << "one entry, five packets, per position";
}

TEST_F(HdmiAudioTest, AfterAHistoryResetALowerPositionGivesTheClampedDelta) {
    a->Start(); // the history-reset flag is set
    HDMI_MODULE_STATE* m = a->Module();
    // A value planted beyond the first entry shows that the reset clears the history and does not
    // merely rewind its index.
    m->PositionHistory[5] = 99;
    a->SetPosition(100);
    HdmiAudioDpcWork(a->view);
    // Position 100 is below the start position of 3840. The wrap arithmetic would give 100 + 65535
    // - 3840 = 61795 entries, but the first DPC after a reset must take the limit of 70559
    // instead.
    EXPECT_EQ(m->SampleCounter, 70559u * 5);
    EXPECT_EQ(m->PositionHistory[5], 0u) << "history zeroed";
    // The clearing comes before the new delta is stored, so exactly one entry counts afterwards.
    EXPECT_EQ(m->HistoryIndex, 1u);
    EXPECT_EQ(m->HistoryReset, 0u);
}

// ---------------------------------------------------------------- packetizer
HDMI_SAMPLE_BLOCK HdmiAudioBlock(const UCHAR* data, ULONG bytes, UCHAR bits, UCHAR subpackets = 1) {
    HDMI_SAMPLE_BLOCK b{};
    // Packet type and subpacket count become the first two bytes of a ring record. RecordSize is
    // 24 although records lie 32 bytes apart in the ring.
    b.RecordSize = 24, b.PacketType = 2, b.Subpackets = subpackets, b.Channels = 2, b.BitsPerSample = bits;
    // The block only points at the samples, so the caller's buffer has to stay alive until
    // HdmiAudioPacketize has returned.
    b.Data = data, b.ByteCount = bytes;
    return b;
}

TEST_F(HdmiAudioTest, EachSampleWidthIsPlacedInTheTopBytesOfItsSubpacketHalf) {
    StartAndSettle();
    struct Case {
        UCHAR bits;
        std::vector<UCHAR> left, right;
        std::array<UCHAR, 6> placed;
    };
    // Samples are little-endian and are aligned to the top of a three-byte half. The 8-bit 0x81
    // therefore lands in the third byte, while the 32-bit sample 0x12345601 loses its lowest byte,
    // 0x01.
    const Case cases[] = {
        {8, {0x81}, {0x7E}, {0, 0, 0x81, 0, 0, 0x7E}},
        {16, {0x34, 0x12}, {0x78, 0x56}, {0, 0x34, 0x12, 0, 0x78, 0x56}},
        {24, {0x56, 0x34, 0x12}, {0xBC, 0x9A, 0x78}, {0x56, 0x34, 0x12, 0xBC, 0x9A, 0x78}},
        {32, {0x01, 0x56, 0x34, 0x12}, {0x02, 0xBC, 0x9A, 0x78}, {0x56, 0x34, 0x12, 0xBC, 0x9A, 0x78}},
    };
    for (const Case& c : cases) {
        std::vector<UCHAR> data = c.left;
        data.insert(data.end(), c.right.begin(), c.right.end());
        // Starting from index 3 in each case keeps the result in record 3, and one stereo pair
        // must move the index to exactly 4.
        a->Module()->RingWriteIndex = 3;
        const HDMI_SAMPLE_BLOCK b = HdmiAudioBlock(data.data(), ULONG(data.size()), c.bits);
        EXPECT_EQ(HdmiAudioPacketize(a->view, &b), 0u);
        EXPECT_EQ(a->Module()->RingWriteIndex, 4u);
        EXPECT_TRUE(std::equal(c.placed.begin(), c.placed.end(), Record(3) + 3)) << int(c.bits);
        EXPECT_EQ(std::make_tuple(Record(3)[0], Record(3)[1]), std::make_tuple(2, 1));
    }
    const UCHAR data[12] = {};
    // Twelve bits is not a supported width. The twelve bytes of data are there so that the refusal
    // can only come from the width.
    const HDMI_SAMPLE_BLOCK twelve = HdmiAudioBlock(data, sizeof data, 12);
    const ULONG index = a->Module()->RingWriteIndex;
    EXPECT_EQ(HdmiAudioPacketize(a->view, &twelve), ULONG(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(a->Module()->RingWriteIndex, index) << "the ring index is unmoved";
}

TEST_F(HdmiAudioTest, ChannelStatusBFlagAndParityFollowIec60958) {
    StartAndSettle();
    HDMI_MODULE_STATE* m = a->Module();
    // The place in the 192-frame channel status block follows from the sample counter, so zero
    // makes record 0 the first frame of a block.
    m->SampleCounter = 0;
    m->RingWriteIndex = 0;
    // Two channels of two bytes for 400 frames. That is long enough to cross two block boundaries,
    // so the B flag is expected at frames 0, 192 and 384.
    std::vector<UCHAR> samples(2 * 2 * 400);
    // A varied pattern gives samples with both odd and even numbers of ones, so the parity bit has
    // to take both values.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<UCHAR>(i * 37 + 11);
    const HDMI_SAMPLE_BLOCK b = HdmiAudioBlock(samples.data(), ULONG(samples.size()), 16);
    a->model.SetAudioRecordsQueued(0);
    ASSERT_EQ(HdmiAudioPacketize(a->view, &b), 0u);
    for (ULONG frame = 0; frame < 400; ++frame) {
        const UCHAR* r = Record(frame);
        const UCHAR* sp = r + 3;
        SCOPED_TRACE(frame);
        EXPECT_EQ((r[2] >> 4) & 1, frame % 192 == 0 ? 1 : 0) << "B flag";
        // Byte 6 holds the status bits of the left sample in its low half and of the right one in
        // its high half. The mask 0x77 leaves out the two parity bits, which depend on the samples
        // and are checked below.
        EXPECT_EQ(sp[6] & 0x77, frame % 192 == 25 ? 0x44 : 0x00) << "channel status bit 25 on both channels";
        // Parity covers the 24 sample bits and the four status bits, the parity bit included, so
        // the ones of one half must add up to an even number.
        const int left =
            std::popcount(unsigned(sp[0] | sp[1] << 8 | sp[2] << 16)) + std::popcount(unsigned(sp[6] & 0x0F));
        const int right =
            std::popcount(unsigned(sp[3] | sp[4] << 8 | sp[5] << 16)) + std::popcount(unsigned(sp[6] & 0xF0));
        EXPECT_EQ(left % 2, 0) << "even parity, left";
        EXPECT_EQ(right % 2, 0) << "even parity, right";
    }
}

TEST_F(HdmiAudioTest, DoorbellRingsInChunksOf255AndNotWhenTheQueueWouldOverflow) {
    StartAndSettle();
    // Four bytes make one 16-bit stereo pair, so this is 600 records.
    std::vector<UCHAR> samples(600 * 4);
    const HDMI_SAMPLE_BLOCK b = HdmiAudioBlock(samples.data(), ULONG(samples.size()), 16);
    a->model.SetAudioRecordsQueued(0);
    size_t from = a->model.MmioWriteLog().size();
    ASSERT_EQ(HdmiAudioPacketize(a->view, &b), 0u);
    // The 600 records are announced as 255 + 255 + 90, and each count is followed by a write of 0.
    EXPECT_EQ(DoorbellWrites(from), (std::vector<uint32_t>{255, 0, 255, 0, 90, 0}));
    EXPECT_EQ(a->model.AudioRecordsQueued(), 600u);
    EXPECT_EQ(a->model.MmioGet(0x8294) & 3, 2u) << "started, top-up bit cleared again";

    // The limit itself is already too much: 43500 + 600 is exactly 44100, and the doorbell must
    // stay silent. The call still succeeds, because a full queue is not an error for the caller.
    a->model.SetAudioRecordsQueued(44100 - 600);
    from = a->model.MmioWriteLog().size();
    ASSERT_EQ(HdmiAudioPacketize(a->view, &b), 0u);
    EXPECT_TRUE(DoorbellWrites(from).empty()) << "level + n reaches 44100";
}

TEST_F(HdmiAudioTest, FormatCountdownStartsAtCall180AndAppliesTheSignalAt200) {
    StartAndSettle(); // one packetizer call already made by the settling DPC
    struct Case {
        ULONG signal;
        UCHAR sr95;
        ULONG colour;
    };
    for (const Case& c : {Case{0, 0x06, 0x000}, Case{1, 0x02, 0x380}, Case{2, 0x02, 0x000}}) {
        a->Hdmi3().Signal = c.signal;
        // Restarts the countdown, so the calls below count from 1 in each round whatever the
        // settling DPC or the previous round has used up.
        HdmiAudioSetDefaultFormat(a->view);
        // The low three bits start clear, so the bits the signal sets can be seen at the end.
        a->model.Set(File::Sr, 0x95, 0xF8);
        // Puts 0x080 into the three-bit colour field. No case expects that value, so the final
        // check fails if the field is not written.
        a->model.MmioSet(0x8280, (a->model.MmioGet(0x8280) & ~0x380u) | 0x80);
        // An empty block with a null pointer still counts as a packetizer call and returns 0, so
        // the countdown can be driven without any samples.
        const HDMI_SAMPLE_BLOCK b = HdmiAudioBlock(nullptr, 0, 16);
        for (int call = 1; call <= 200; ++call) {
            ASSERT_EQ(HdmiAudioPacketize(a->view, &b), 0u);
            // The start bit was set in the previous round, so this also shows that a new round
            // begins with it cleared.
            if (call == 179) {
                EXPECT_EQ(a->model.MmioGet(0x8284) & 2, 0u) << "not started before call 180";
            }
            if (call == 180) {
                EXPECT_EQ(a->model.MmioGet(0x8284) & 2, 2u) << "started at call 180";
            }
            // The signal must not be applied before the very last call.
            if (call == 199) {
                EXPECT_EQ(a->model.Get(File::Sr, 0x95), 0xF8);
            }
        }
        EXPECT_EQ(a->model.Get(File::Sr, 0x95), 0xF8 | c.sr95) << c.signal;
        EXPECT_EQ(a->model.MmioGet(0x8280) & 0x380, c.colour) << c.signal;
        EXPECT_EQ(a->model.MmioGet(0x8294) & 0x0C, 8u) << "packet mode 0";
        EXPECT_EQ(a->Module()->FormatCountdown, 0u);
    }
}

// ---------------------------------------------------------------- request
TEST_F(HdmiAudioTest, RequestCommands) {
    a->Start();
    struct Case {
        ULONG command;
        BOOLEAN result;
    };
    // The order matters: command 1 turns the transmitter on and command 7, three commands later,
    // must turn it off again.
    for (const Case& c : {Case{1, TRUE}, Case{2, TRUE}, Case{6, TRUE}, Case{7, TRUE}, Case{0, FALSE}, Case{8, FALSE},
                          Case{0xFFFFFFFF, FALSE}}) {
        ULONG input = c.command;
        EXPECT_EQ(HdmiAudioIoctl(a->view, &input, sizeof input, nullptr, 0), c.result) << c.command;
        if (c.command == 1) {
            EXPECT_NE(a->hw->CbiosCapabilities & HDMI_TRANSMITTER_ON, 0u);
        }
        if (c.command == 7) {
            EXPECT_EQ(a->hw->CbiosCapabilities & HDMI_TRANSMITTER_ON, 0u);
        }
    }
    // A short input is refused before the command is read (an exactly sized heap block: ASan sees any over-read).
    auto shortInput = std::make_unique<UCHAR[]>(3);
    // The first byte holds the valid command 1, so the refusal comes from the length of 3 and not
    // from an unknown command.
    shortInput[0] = 1;
    EXPECT_EQ(HdmiAudioIoctl(a->view, shortInput.get(), 3, nullptr, 0), FALSE);
    EXPECT_EQ(HdmiAudioIoctl(a->view, nullptr, 4, nullptr, 0), FALSE);
}

// ---------------------------------------------------------------- lifecycle
TEST_F(HdmiAudioTest, ConfigurationsInARowKeepOneWorkBufferAndOneDpcObject) {
    a->Start();
    // Both counts are taken after the first configuration, so any growth below comes from
    // repeating it.
    const size_t pool = plat::PoolLiveBlocks(kTag);
    const size_t contiguous = plat::ContiguousLiveBlocks();
    EXPECT_EQ(pool, 2u) << "module state and work buffer";
    for (int i = 0; i < 5; ++i)
        a->Configure();
    EXPECT_EQ(plat::PoolLiveBlocks(kTag), pool);
    EXPECT_EQ(plat::ContiguousLiveBlocks(), contiguous);
    EXPECT_EQ(a->Module()->HistoryReset, 1u) << "each configuration still resets the history";

    // The fixture's destructor releases the module once more, so a second release has to be
    // harmless.
    HdmiReleaseModule(a->view);
    EXPECT_EQ(plat::PoolLiveBlocks(kTag), 0u);
    EXPECT_EQ(plat::ContiguousLiveBlocks(), contiguous - 1);
    EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u) << "the region's mapping goes at stop";
}

TEST_F(HdmiAudioTest, ADpcAfterDisableTouchesNothingFreed) {
    StartAndSettle();
    HDMI_MODULE_STATE* m = a->Module();
    ULONG disable = 7;
    m->I2sModeSwitch = 1; // the request's disable runs the I2S disable
    ASSERT_TRUE(HdmiAudioIoctl(a->view, &disable, sizeof disable, nullptr, 0));
    // Put back so that the DPC below and the teardown run with the switch as the start-up left it.
    m->I2sModeSwitch = 0;
    EXPECT_EQ(m->WorkBuffer, nullptr);
    EXPECT_EQ(m->DpcObject, nullptr);
    EXPECT_EQ(a->model.MmioGet(0x8508) & 1, 0u) << "interrupt off";
    // The module state is the one block left, which is why `m` may still be read after the
    // disable.
    EXPECT_EQ(plat::PoolLiveBlocks(kTag), 1u);
    const ULONG samples = m->SampleCounter;
    // The position moves on from 3840, so a DPC that still did its work would change both values
    // checked below.
    a->SetPosition(5000);
    HdmiAudioDpcWork(a->view); // ASan reports any use of the freed buffer
    EXPECT_EQ(m->SampleCounter, samples);
    EXPECT_EQ(m->DmaPosition, HDMI_START_POSITION);
}

TEST_F(HdmiAudioTest, WithoutARegionNothingIsMappedAndTheDpcReturns) {
    // This has to come before Start, because the region is mapped during the start.
    a->hw->HdmiAudioBufferOffset = 0;
    a->Start();
    EXPECT_EQ(a->hw->HdmiAudioRegion, nullptr);
    EXPECT_EQ(a->callbacks.Count(plat::dxgk::Callback::MapMemory), 0u);
    a->SetPosition(5000);
    HdmiAudioDpcWork(a->view);
    EXPECT_EQ(a->Module()->SampleCounter, 0u);
    const UCHAR data[4] = {};
    // The width and length of this block are valid, so the error can only come from the missing
    // ring.
    const HDMI_SAMPLE_BLOCK b = HdmiAudioBlock(data, 4, 16);
    EXPECT_EQ(HdmiAudioPacketize(a->view, &b), ULONG(ERROR_INVALID_PARAMETER));
}

TEST_F(HdmiAudioTest, TheRegistrySwitchesThePathAndItsDefaultIsOn) {
    a->Start();
    EXPECT_EQ(a->hw->HdmiWorkPending, 1u) << "missing value";
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "I2SHDMISolution", 0);
    // The start-up routine has to run again for a changed registry value to take effect.
    HdmiAudioInitI2S(a->view);
    EXPECT_EQ(a->hw->HdmiWorkPending, 0u);
    // Two bytes where a DWORD has four. The path was switched off just before, so the 1 expected
    // below shows that the default was applied again.
    const uint8_t shortValue[2] = {1, 0};
    plat::reg::Preload(plat::reg::kAdapterDeviceKey, "I2SHDMISolution", plat::reg::REG_BINARY, shortValue, 2);
    HdmiAudioInitI2S(a->view);
    EXPECT_EQ(a->hw->HdmiWorkPending, 1u) << "a value of another length counts as missing";
}

TEST_F(HdmiAudioTest, TwoAdaptersKeepSeparateRingsAndPositions) {
    // The index gives the second adapter its own physical range. It is a local object and is
    // released before TearDown destroys `a`.
    HdmiAdapter b(1);
    StartAndSettle();
    b.Start();
    b.SetPosition(HDMI_START_POSITION);
    HdmiAudioDpcWork(b.view);
    ASSERT_NE(a->Module(), b.Module());

    // Position 3840 reads the window's first entry. The pattern is put into a's window only, so
    // finding it in b's ring would mean that the two share a buffer.
    a->Window()[1] = 0x5A, a->Window()[2] = 0xA5;
    a->SetPosition(HDMI_START_POSITION + 2);
    // Different steps give different packet counts, 2 * 5 = 10 and 7 * 5 = 35, so mixed-up
    // positions cannot pass unnoticed.
    b.SetPosition(HDMI_START_POSITION + 7);
    a->Module()->RingWriteIndex = b.Module()->RingWriteIndex = 0;
    HdmiAudioDpcWork(a->view);
    HdmiAudioDpcWork(b.view);
    EXPECT_EQ(a->Module()->DmaPosition, HDMI_START_POSITION + 2);
    EXPECT_EQ(b.Module()->DmaPosition, HDMI_START_POSITION + 7);
    EXPECT_EQ(a->Module()->RingWriteIndex, 10u);
    EXPECT_EQ(b.Module()->RingWriteIndex, 35u);
    EXPECT_EQ(std::make_tuple(a->Ring()[4], a->Ring()[5]), std::make_tuple(0x5A, 0xA5));
    EXPECT_EQ(std::make_tuple(b.Ring()[4], b.Ring()[5]), std::make_tuple(0, 0)) << "b's ring has b's samples";
    EXPECT_EQ(a->model.AudioRecordsQueued(), 10u);
    EXPECT_EQ(b.model.AudioRecordsQueued(), 35u);
}

TEST_F(HdmiAudioTest, TestTonePathFillsTheRingWithTheToneBlock) {
    a->Start();
    HDMI_MODULE_STATE* m = a->Module();
    m->TestToneSwitch = 1;
    ULONG refresh = 1;
    // An empty queue leaves the room the tone needs, since the doorbell is held back at 44100
    // records.
    a->model.SetAudioRecordsQueued(0);
    ASSERT_TRUE(HdmiAudioIoctl(a->view, &refresh, sizeof refresh, nullptr, 0));
    EXPECT_EQ(m->TestToneRunning, 1);
    // Whole blocks of 192 frames only, and one fewer than would fit: 44100 / 192 is 229, so 228
    // blocks or 43776 records are queued.
    EXPECT_EQ(a->model.AudioRecordsQueued(), (44100u / 192 - 1) * 192);
    EXPECT_EQ(Record(0)[2], 0x10) << "B flag on the block's first frame";
    EXPECT_EQ(std::memcmp(Record(0), Record(192), 192 * kRecord), 0) << "the block repeats";
    const auto clock = orx_test::hdmi::DecodeClockRegeneration(a->Slot(1), 0);
    // These are the table's values for 48 kHz at 74.25 MHz, although the adapter's mode has a
    // clock of 148.5 MHz: the tone path brings its own format.
    EXPECT_EQ(std::make_tuple(clock.n, clock.cts), std::make_tuple(6144u, 74250u));
    EXPECT_EQ(orx_test::hdmi::DecodeAvi(a->Slot(2)).version, 1);
    // 48000 * 256 * 2^24 / 74250000 is 0x2A5DE0, again moved up by one byte.
    EXPECT_EQ(a->model.MmioGet(0x8298), 0x2A5DE000u);
}

} // namespace
