// The HDMI audio path: the video request 0x2327C4, the engine's start-up and reset, the audio format (clock
// ratio, N and CTS, InfoFrames), the DPC work that turns captured PCM into audio sample packets in the packet
// ring, and the test-tone path.
#include <cstring>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/hdmi_ports.h"
#include "miniport/outputs/hdmi_records.h"
#include "miniport/outputs/output_services.h"

namespace {

// The field values of the audio engine's words.
constexpr ULONG kEngineModeReset = 1, kEngineModeRun = 2;
constexpr ULONG kColourPathYCbCr422 = 6;
constexpr ULONG kLinesFew = 0x32, kLinesStartup = 0x40;
// Start-up value of the whole engine register: the lines field at 0x40 and the mode field at run.
// HdmiAudioSetFormat later lowers the lines field for modes under 720 lines.
constexpr ULONG kEngineStartup = S_008280_LINES(kLinesStartup) | S_008280_MODE(kEngineModeRun);
constexpr ULONG kFormatStartup = 0x48000000;
// Clears bits 0 to 3 and 16 to 24 of the format register, the bits that the non-HDMI branch of
// HdmiAudioSetChannels then fills in again; the other bits survive.
constexpr ULONG kFormatHdmiKeep = 0xFE00FFF0;
constexpr ULONG kPacketModeHdmi = 1, kPacketModeOther = 2;
constexpr ULONG kDoorbellChunk = 255;
constexpr ULONG kInterruptHdmi = 0x1;
constexpr ULONG kResetStallUs = 1000;
constexpr ULONG kTestRatio = 0x2A5DE000;

// The region is 12 MB. The packet ring takes the first 1411200 bytes and the capture window spans
// 2 MB to 4 MB, so the two don't overlap. A longer ring must still end below kCaptureWindowOffset.
constexpr ULONG kRegionBytes = 12u << 20;
constexpr ULONG kCaptureWindowOffset = 0x200000;
constexpr ULONG kCaptureWindowBytes = 0x200000;
constexpr ULONG kCaptureEntryBytes = 32;
constexpr ULONG kSamplesPerEntry = 10;
// The capture position counts modulo 65535, not 65536: the counter's last value is taken as 65534,
// and 0 follows it.
constexpr ULONG kPositionPeriod = 0xFFFF;
constexpr ULONG kBelowStartOffset = 0xF0FF; // maps positions below the start past the wrap of the counter
// Each capture entry yields 20 output bytes (ten 16-bit samples), so 1411200 / 20 = 70560 entries
// are the most that fit a work buffer of audio-ring size.
constexpr ULONG kDeltaLimit = HDMI_AUDIO_RING_BYTES / 20;

// Counted in calls of HdmiAudioPacketize after a format change: the stream start bit is set on
// call 180, and the colour path and packet mode are switched on call 200.
constexpr ULONG kCountdownStartCall = 180, kCountdownEndCall = 200;
constexpr UCHAR kSrColourPath = 0x95, kSrColourMask = 0x06, kSrColourRgb = 0x06, kSrColourYCbCr = 0x02;
constexpr ULONG kFramesPerBlock = 192;
constexpr ULONG kChannelStatusFrame = 25; // channel-status bit 25: sampling frequency code of 48 kHz
// Bits 2 and 6 of a subpacket's last byte, which carry the channel-status bit of the left and the
// right sample.
constexpr UCHAR kChannelStatusBits = 0x44;
constexpr ULONG kFewLines = 720;
constexpr ULONG kCommandRefresh = 1, kCommandDisable = 7;

// Byte offsets into the CeaFormat record: a 2-byte height at 4 and a 4-byte pixel clock, in units
// of 100 Hz, at 16.
constexpr ULONG kCeaHeightAt = 4, kCeaPixelClockAt = 16;

HW_DEVICE_EXTENSION* AudioHw(VIEW_EXTENSION* view) {
    return view ? view->HwDeviceExtension : nullptr;
}
const DEVICE_SETTINGS_RECORD& Hdmi3(HW_DEVICE_EXTENSION* hw) {
    return hw->DeviceSettings[DEVICE_SETTINGS_HDMI3];
}
// Reads a little-endian field of up to four bytes. The copy works at any alignment, and the zeroed
// start value clears the upper bytes of a shorter field; a count above 4 would overrun v.
ULONG CeaWord(const DEVICE_SETTINGS_RECORD& r, ULONG at, ULONG bytes) {
    ULONG v = 0;
    std::memcpy(&v, r.CeaFormat + at, bytes);
    return v;
}

UCHAR* Ring(HW_DEVICE_EXTENSION* hw) {
    return static_cast<UCHAR*>(hw->HdmiAudioRegion);
}
UCHAR* CaptureWindow(HW_DEVICE_EXTENSION* hw) {
    return Ring(hw) + kCaptureWindowOffset;
}

// Gives the row of the NCts and ClockRatio tables for a pixel clock. 742500 becomes 74250 kHz and
// class 7. The division truncates, so 741758 becomes 74175 and class 6. A zero clock is class 10,
// and a clock not listed falls to row 0.
ULONG ClockClass(ULONG clock100Hz) {
    struct Row {
        ULONG kHz, cls;
    };
    static constexpr Row kRows[] = {{25200, 1}, {27000, 2}, {27027, 3},  {54000, 4},  {54054, 5},
                                    {74175, 6}, {74250, 7}, {148350, 8}, {148500, 9}, {0, 10}};
    const ULONG kHz = clock100Hz / 10;
    for (const Row& r : kRows)
        if (r.kHz == kHz)
            return r.cls;
    return 0;
}

// Ties a sample rate to its InfoFrame frequency code and to its table column. The two orders
// differ: 48000 has code 3 but column 4, so neither can stand in for the other.
struct RateCode {
    ULONG rate, sf, column;
};
constexpr RateCode kRates[] = {{32000, 1, 0}, {44100, 2, 1}, {88200, 4, 2}, {176400, 6, 3},
                               {48000, 3, 4}, {96000, 5, 5}, {192000, 7, 6}};

// Places one sample in three subpacket bytes by its width (the top three bytes of a wider sample).
void PlaceSample(UCHAR* out, const UCHAR* sample, ULONG bits) {
    // Samples are little-endian and go in left-justified: a narrow sample fills the upper bytes
    // and leaves zeros below. An 8-bit 0x7F becomes 00 00 7F.
    switch (bits) {
        case 8:
            out[0] = 0, out[1] = 0, out[2] = sample[0];
            break;
        case 16:
            out[0] = 0, out[1] = sample[0], out[2] = sample[1];
            break;
        case 24:
            out[0] = sample[0], out[1] = sample[1], out[2] = sample[2];
            break;
        // Reached for 32 bits, since HdmiAudioPacketize rejects other widths; the lowest byte is
        // dropped.
        default:
            out[0] = sample[1], out[1] = sample[2], out[2] = sample[3];
            break;
    }
}

// Writes the count and then 0, so that each call ends with the doorbell register back at 0.
void RingDoorbell(HW_DEVICE_EXTENSION* hw, ULONG count) {
    hdmi_ports::SetMmio(hw, R_008290_HDMI_DOORBELL, count);
    hdmi_ports::SetMmio(hw, R_008290_HDMI_DOORBELL, 0);
}

// Sets the colour path from the Signal of the HDMI3 settings, in SR 0x95 and in the engine
// register together. HdmiAudioPacketize calls it when the format countdown ends. A Signal above 2
// leaves both registers as they are.
void ApplySignal(HW_DEVICE_EXTENSION* hw) {
    const UCHAR sr95 = hdmi_ports::Sr(hw, kSrColourPath);
    const ULONG engine = hdmi_ports::Mmio(hw, R_008280_HDMI_AUDIO_ENGINE);
    // The bits of SR 0x95 outside the colour field are carried over unchanged in each case below.
    const UCHAR keep = static_cast<UCHAR>(sr95 & ~kSrColourMask);
    switch (Hdmi3(hw).Signal) {
        case 0:
            hdmi_ports::SetSr(hw, kSrColourPath, keep | kSrColourRgb);
            hdmi_ports::SetMmio(hw, R_008280_HDMI_AUDIO_ENGINE, engine & C_008280_COLOUR_PATH);
            break;
        case 1:
            hdmi_ports::SetSr(hw, kSrColourPath, keep | kSrColourYCbCr);
            hdmi_ports::SetMmio(hw, R_008280_HDMI_AUDIO_ENGINE, engine | S_008280_COLOUR_PATH(kColourPathYCbCr422));
            break;
        case 2:
            hdmi_ports::SetSr(hw, kSrColourPath, keep | kSrColourYCbCr);
            hdmi_ports::SetMmio(hw, R_008280_HDMI_AUDIO_ENGINE, engine & C_008280_COLOUR_PATH);
            break;
        default:
            break;
    }
}

} // namespace

// ---------------------------------------------------------------- request
BOOLEAN HdmiAudioIoctl(VIEW_EXTENSION* view, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength) {
    (void)output, (void)outputLength;
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m || !input || inputLength < sizeof(ULONG))
        return FALSE;
    ULONG command = 0;
    // Copied rather than dereferenced, so the caller's buffer needs no ULONG alignment. The length
    // was checked above.
    std::memcpy(&command, input, sizeof command);
    // HdmiAudioTestSetup works on this view rather than on its own argument, so it has to be set
    // before the command runs.
    m->LastCaller = view;
    // The switches rank here: I2S mode wins over the test tone, and the transmitter sequences run
    // when neither is set. Sequences A and B are independent, so both can run in one refresh.
    if (command == kCommandRefresh) {
        if (m->I2sModeSwitch) {
            HdmiAudioInitI2S(view);
        } else if (m->TestToneSwitch) {
            if (m->SinkDecodeSwitch)
                (void)HdmiDecodeSinkEdid(view);
            HW_DEVICE_EXTENSION* hw = AudioHw(view);
            // Refreshes alternate while the test tone is selected. The first resets the engine and
            // fills the ring; the next pushes the doorbell TestToneFifoPushes times, sets the
            // start bit and clears the flag, so the one after fills again.
            if (m->TestToneRunning) {
                for (ULONG i = 0; i < m->TestToneFifoPushes; ++i)
                    RingDoorbell(hw, m->TestTonePushValue);
                hdmi_ports::SetMmio(hw, R_008294_HDMI_PACKET_CONTROL, S_008294_START(1));
                m->TestToneRunning = 0;
            } else {
                // The order matters: the reset stops the engine before its packets and ring
                // contents are replaced, and the tone goes in after the clock and InfoFrames are
                // set.
                HdmiAudioResetEngine(view);
                HdmiAudioTestSetup(view);
                HdmiAudioFillTestTone(view);
                m->TestToneRunning = 1;
            }
        } else {
            if (m->EnableSequenceA)
                HdmiTransmitterEnable(view);
            if (m->EnableSequenceB)
                HdmiTransmitterEnableAlt(view);
        }
        return TRUE;
    }
    if (command == kCommandDisable) {
        if (m->I2sModeSwitch)
            HdmiAudioDisableI2S(view, 0);
        // The transmitter goes off in either mode; in I2S mode the audio engine and its capture
        // are shut down before it.
        HdmiTransmitterDisable(view);
        return TRUE;
    }
    // Commands 2 to 6 are accepted without doing anything; 0 and values above 7 are refused.
    return command >= 2 && command <= 6 ? TRUE : FALSE;
}

// ---------------------------------------------------------------- start-up and engine
void HdmiAudioInitI2S(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = AudioHw(view);
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m)
        return;
    const ULONG offset = hw->HdmiAudioBufferOffset;
    // Without a region (offset 0) the ring would lie over the start of video memory: nothing is mapped then.
    if (!hw->HdmiAudioRegion && offset != 0) {
        // Maps the region once: later calls find HdmiAudioRegion set and keep that mapping. If
        // mapping fails the pointer stays null, and the DPC work, HdmiAudioPacketize and
        // HdmiAudioFillTestTone return before touching memory.
        PHYSICAL_ADDRESS physical = hw->FrameBufferPhysical;
        physical.QuadPart += offset;
        ULONG length = kRegionBytes;
        PVOID mapped = nullptr;
        if (NT_SUCCESS(CbMapMemory(view, physical, &length, 0, &mapped)))
            hw->HdmiAudioRegion = mapped;
    }
    HdmiAudioResetEngine(view);
    // Both ring registers count in 32-byte units, and the end is inclusive. With offset 0x100000
    // the start is 32768 and the end 32768 + 44100 - 1 = 76867.
    hdmi_ports::SetMmio(hw, R_008288_HDMI_RING_START, offset >> 5);
    hdmi_ports::SetMmio(hw, R_00828C_HDMI_RING_END, ((offset + (HDMI_AUDIO_RING_BYTES & ~31u)) >> 5) - 1);
    hdmi_ports::SetMmio(hw, R_008284_HDMI_AUDIO_FORMAT, kFormatStartup);
    hdmi_ports::SetMmio(hw, R_008280_HDMI_AUDIO_ENGINE, kEngineStartup);
    m->RingWriteIndex = 0;
    // Defaults to 1 and goes back to 1 when the registry read fails. Only the low byte decides, so
    // a stored 0 or 0x100 both leave HdmiWorkPending at 0.
    ULONG solution = 1;
    if (ReadRegistryParameter(view, u"I2SHDMISolution", 0, CopyDwordRegistryValue, &solution) != 0)
        solution = 1;
    hw->HdmiWorkPending = (solution & 0xFF) ? 1 : 0;
}

// Holds the mode field at reset for 1000 microseconds and then sets it to run, leaving the
// register's other fields alone. The write index returns to 0 with it, so the next packet goes to
// the start of the ring.
void HdmiAudioResetEngine(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = AudioHw(view);
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m)
        return;
    hdmi_ports::ModifyMmio(hw, R_008280_HDMI_AUDIO_ENGINE, C_008280_MODE, S_008280_MODE(kEngineModeReset));
    StallMicroseconds(kResetStallUs);
    hdmi_ports::ModifyMmio(hw, R_008280_HDMI_AUDIO_ENGINE, C_008280_MODE, S_008280_MODE(kEngineModeRun));
    m->RingWriteIndex = 0;
}

void HdmiAudioSetPacketMode(VIEW_EXTENSION* view, ULONG hdmiMode) {
    HW_DEVICE_EXTENSION* hw = AudioHw(view);
    // The mode field is masked out first, so the addition cannot carry into other fields and acts
    // as an OR.
    hdmi_ports::SetMmio(hw, R_008294_HDMI_PACKET_CONTROL,
                        (hdmi_ports::Mmio(hw, R_008294_HDMI_PACKET_CONTROL) & C_008294_MODE) +
                            S_008294_MODE(hdmiMode ? kPacketModeHdmi : kPacketModeOther));
}

// Programs the channel count, stored as count minus one: 3 is written as 2, and 0 would wrap to
// 255. The HDMI branch rebuilds the register from kFormatStartup and so drops a start bit set
// earlier; the other branch keeps part of the old value.
void HdmiAudioSetChannels(VIEW_EXTENSION* view, ULONG channels, ULONG hdmiMode, ULONG start) {
    HW_DEVICE_EXTENSION* hw = AudioHw(view);
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m)
        return;
    const ULONG count = (channels - 1) & 0xFF;
    if (hdmiMode)
        hdmi_ports::SetMmio(hw, R_008284_HDMI_AUDIO_FORMAT,
                            kFormatStartup | S_008284_HDMI_CHANNEL(m->ChannelField) | S_008284_HDMI_CHANNELS(count));
    else
        hdmi_ports::SetMmio(hw, R_008284_HDMI_AUDIO_FORMAT,
                            (hdmi_ports::Mmio(hw, R_008284_HDMI_AUDIO_FORMAT) & kFormatHdmiKeep) | 1 |
                                S_008284_SAMPLE_CLOCK(m->SampleClockField) | S_008284_CHANNELS(count));
    // The start bit goes in with a second write, after the channel fields are already in the
    // register.
    if (start)
        hdmi_ports::ModifyMmio(hw, R_008284_HDMI_AUDIO_FORMAT, ~0u,
                               hdmiMode ? S_008284_START_HDMI(1) : S_008284_START_OTHER(1));
}

// Turns clock, rate and width into table indexes and InfoFrame codes. 742500, 48000 and 16 give
// class 7, column 4, frequency code 3 and size code 1. An unknown rate keeps code 0 and column 0,
// the column of 32000; an unknown width gets size code 0.
void HdmiAudioSelectFormat(ULONG clock100Hz, ULONG rate, ULONG bits, HDMI_FORMAT_CHOICE* out) {
    out->ClockClass = ClockClass(clock100Hz);
    out->SampleSize = bits == 16 ? 1 : bits == 20 ? 2 : bits == 24 ? 3 : 0;
    out->SampleFrequency = 0;
    out->Column = 0;
    for (const RateCode& r : kRates)
        if (r.rate == rate) {
            out->SampleFrequency = r.sf;
            out->Column = r.column;
        }
}

void HdmiAudioSetFormat(VIEW_EXTENSION* view, const HDMI_AUDIO_FORMAT* format) {
    HW_DEVICE_EXTENSION* hw = AudioHw(view);
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m || !format)
        return;
    // Arms the countdown that HdmiAudioPacketize advances. A new format during a running countdown
    // starts it again from 0.
    m->FormatCountdown = 1;
    m->CountdownCounter = 0;
    const DEVICE_SETTINGS_RECORD& hdmi3 = Hdmi3(hw);
    HDMI_FORMAT_CHOICE choice{};
    HdmiAudioSelectFormat(CeaWord(hdmi3, kCeaPixelClockAt, 4), format->SampleRate, format->BitsPerSample, &choice);
    // The indexes need no range check: ClockClass yields 0 to 10 and the columns run from 0 to 6,
    // which matches the 11 by 7 tables. A new class or rate has to enlarge the tables too.
    const ULONG n = m->NCts[choice.ClockClass][choice.Column][0];
    const ULONG cts = m->NCts[choice.ClockClass][choice.Column][1];
    const ULONG ratio = m->ClockRatio[choice.ClockClass][choice.Column];

    HdmiAudioSetPacketMode(view, 1);
    HdmiAudioSetChannels(view, 3, 1, 0);
    // The test setup writes its own ratio, N, CTS and InfoFrames, so the values chosen above are
    // not used. The countdown stays armed.
    if (m->AudioTestSetupSwitch) {
        HdmiAudioTestSetup(view);
        return;
    }
    hdmi_ports::SetMmio(hw, R_00829C_HDMI_CLOCK_RATIO_PREFIX, 0);
    hdmi_ports::SetMmio(hw, R_008298_HDMI_CLOCK_RATIO, ratio);

    HDMI_AUDIO_FIELDS a{};
    a.Type = 0x84, a.Version = 1, a.Length = 10;
    a.CodingType = 1;
    a.ChannelCount = format->Channels;
    a.SampleFrequency = static_cast<UCHAR>(choice.SampleFrequency);
    a.SampleSize = static_cast<UCHAR>(choice.SampleSize);
    (void)HdmiWriteAudioInfoFrame(view, &a);
    HdmiWriteClockRegeneration(view, n, cts);
    HdmiSendAviInfoFrame(view, 0);
    if (hw->HdmiWorkPending)
        HdmiAudioSetChannels(view, 3, 1, 0);
    // One-shot: the first format set while ResetOnce is nonzero resets the engine, and later ones
    // leave it running.
    if (m->ResetOnce) {
        HdmiAudioResetEngine(view);
        m->ResetOnce = 0;
    }
    // Heights such as 480 and 576 get 0x32 in the lines field; 720 and above leave the field as it
    // stands.
    if (CeaWord(hdmi3, kCeaHeightAt, 2) < kFewLines)
        hdmi_ports::ModifyMmio(hw, R_008280_HDMI_AUDIO_ENGINE, C_008280_LINES, S_008280_LINES(kLinesFew));
}

void HdmiAudioSetDefaultFormat(VIEW_EXTENSION* view) {
    const HDMI_AUDIO_FORMAT format{2, 48000, 192000, 16};
    HdmiAudioSetFormat(view, &format);
}

// ---------------------------------------------------------------- DPC work and packets
void HdmiAudioDpcWork(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = AudioHw(view);
    HDMI_MODULE_STATE* m = hw ? hw->HdmiModule : nullptr;
    // Without the mapped region there is no capture window to read.
    if (!m || !hw->HdmiAudioRegion)
        return;
    KIRQL irql;
    // Held until the samples are in the ring, because the work buffer is read up to then.
    // WorkBuffer has to be fetched and tested inside the lock; a pointer read earlier could
    // already be freed.
    KeAcquireSpinLock(&m->WorkLock, &irql);
    UCHAR* work = m->WorkBuffer;
    if (!work) {
        KeReleaseSpinLock(&m->WorkLock, irql);
        return;
    }
    const ULONG previous = m->DmaPosition;
    m->PreviousDmaPosition = previous;
    const ULONG position = G_00825C_POSITION(hdmi_ports::Mmio(hw, R_00825C_HDMI_CAPTURE_POSITION));
    m->DmaPosition = position;
    // Entries captured since the last run, across the counter's wrap: from 65000 to 100 gives
    // 65535 - 65000 + 100 = 635.
    ULONG delta = position >= previous ? position - previous : kPositionPeriod - previous + position;
    // After a reset the plain difference is taken and the history starts afresh. A position below
    // the previous one becomes a huge unsigned value here, which the limit further down cuts.
    if (m->HistoryReset) {
        delta = position - previous;
        std::memset(m->PositionHistory, 0, sizeof m->PositionHistory);
        m->HistoryIndex = 0;
    }
    // The history holds the distance before it is limited and wraps after 18000 runs.
    m->PositionHistory[m->HistoryIndex] = delta;
    m->HistoryIndex = (m->HistoryIndex + 1) % HDMI_POSITION_HISTORY;
    // Start of the unread data in the capture window. Position 4000 gives (4000 - 3840) * 32 =
    // 5120; position 100, past the wrap, gives (100 + 61695) * 32 = 1977440.
    ULONG entryOffset =
        (previous >= HDMI_START_POSITION ? previous - HDMI_START_POSITION : previous + kBelowStartOffset) *
        kCaptureEntryBytes;
    // Keeps the output within the work buffer; 70560 entries would fill it exactly.
    if (delta > kDeltaLimit)
        delta = kDeltaLimit - 1;
    m->HistoryReset = 0;

    // Ten 24-bit samples per entry become ten 16-bit samples (their upper two bytes).
    const UCHAR* window = CaptureWindow(hw);
    UCHAR* out = work;
    // An entry carries 30 bytes of samples, and its last two bytes are skipped. Taking bytes 1 and
    // 2 of each triple drops the low byte of the little-endian sample.
    for (ULONG e = 0; e < delta; ++e) {
        // Wraps at the end of the 2 MB window, so a run can continue from its last entry to its
        // first.
        entryOffset %= kCaptureWindowBytes;
        const UCHAR* entry = window + entryOffset;
        for (ULONG k = 0; k < kSamplesPerEntry; ++k) {
            *out++ = entry[3 * k + 1];
            *out++ = entry[3 * k + 2];
        }
        entryOffset += kCaptureEntryBytes;
    }
    // Called for a distance of 0 as well, which still advances the format countdown. 48 entries
    // give 960 bytes, or 240 stereo frames.
    HdmiAudioSendSamples(view, work, delta * kSamplesPerEntry * 2);
    KeReleaseSpinLock(&m->WorkLock, irql);
}

void HdmiAudioSendSamples(VIEW_EXTENSION* view, const UCHAR* samples, ULONG bytes) {
    HDMI_SAMPLE_BLOCK block{};
    block.RecordSize = 24;
    block.PacketType = 2;
    // One subpacket makes one stereo frame per packet; the fields not set here stay 0.
    block.Subpackets = 1;
    block.Channels = 2;
    block.BitsPerSample = 16;
    block.Data = samples;
    block.ByteCount = bytes;
    (void)HdmiAudioPacketize(view, &block);
}

// Even parity for both samples of a subpacket, each over its 24 bits and its three flag bits.
// XORing the bytes keeps the parity of their total bit count. The results land in bits 3 and 7, so
// sample bytes and flags must be in place before the call.
UCHAR HdmiSampleParity(const UCHAR* subpacket) {
    auto ones = [](ULONG v) { return static_cast<UCHAR>(__builtin_popcount(v) & 1); };
    const UCHAR left = ones(subpacket[0] ^ subpacket[1] ^ subpacket[2] ^ (subpacket[6] & 0x07));
    const UCHAR right = ones(subpacket[3] ^ subpacket[4] ^ subpacket[5] ^ (subpacket[6] & 0x70));
    return static_cast<UCHAR>(left << 3 | right << 7);
}

ULONG HdmiAudioPacketize(VIEW_EXTENSION* view, const HDMI_SAMPLE_BLOCK* block) {
    HW_DEVICE_EXTENSION* hw = AudioHw(view);
    HDMI_MODULE_STATE* m = hw ? hw->HdmiModule : nullptr;
    if (!m || !hw->HdmiAudioRegion || !block)
        return ERROR_INVALID_PARAMETER;
    // Counted before the AudioEnabled test, so a format change also completes while audio is
    // switched off.
    if (m->FormatCountdown) {
        ++m->CountdownCounter;
        if (m->CountdownCounter == kCountdownStartCall)
            HdmiAudioSetChannels(view, 3, 1, 1);
        if (m->CountdownCounter == kCountdownEndCall) {
            m->FormatCountdown = 0;
            m->CountdownCounter = 0;
            ApplySignal(hw);
            HdmiAudioSetPacketMode(view, 0);
        }
    }
    if (!Hdmi3(hw).AudioEnabled)
        return 0;
    const ULONG bits = block->BitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return ERROR_INVALID_PARAMETER;
    const ULONG subpackets = block->Subpackets == 0 ? 1 : block->Subpackets > 4 ? 4 : block->Subpackets;
    const ULONG sampleBytes = bits / 8;
    // Whole packets in the block; a remainder is dropped. 960 bytes of 16-bit stereo make 240
    // frames: 240 packets with one subpacket, 60 with four.
    ULONG n = (block->ByteCount / sampleBytes) / 2;
    if (block->Channels == 2)
        n /= subpackets;
    if (n && !block->Data)
        return ERROR_INVALID_PARAMETER;
    const UCHAR* data = block->Data;
    UCHAR* ring = Ring(hw);
    for (ULONG i = 0; i < n; ++i) {
        UCHAR record[HDMI_AUDIO_RECORD_BYTES] = {};
        // Marks the start of a 192-frame channel-status block: every 192nd packet with one frame
        // each, every 48th with four. SampleCounter runs on across calls, so a block may span
        // several of them.
        const UCHAR b = (m->SampleCounter % (kFramesPerBlock / subpackets)) == 0 ? 1 : 0;
        record[0] = block->PacketType;
        record[1] = static_cast<UCHAR>((block->Layout & 0xF) << 4 | subpackets);
        record[2] = static_cast<UCHAR>(b << 4 | (block->Hb2Low & 0xF));
        for (ULONG k = 0; k < subpackets; ++k) {
            UCHAR* sp = record + 3 + k * HDMI_SUBPACKET_BYTES;
            PlaceSample(sp, data, bits);
            PlaceSample(sp + 3, data + sampleBytes, bits);
            data += 2 * sampleBytes;
            sp[6] = (m->SampleCounter % kFramesPerBlock) == kChannelStatusFrame ? kChannelStatusBits : 0;
            // Comes after the channel-status bits because the parity covers them: a silent frame
            // with 0x44 ends up as 0xCC.
            sp[6] |= HdmiSampleParity(sp);
        }
        // The last valid index is 44099. Testing before the write keeps the copy inside the ring.
        if (m->RingWriteIndex >= HDMI_AUDIO_RING_RECORDS)
            m->RingWriteIndex = 0;
        std::memcpy(ring + m->RingWriteIndex * HDMI_AUDIO_RECORD_BYTES, record, sizeof record);
        ++m->RingWriteIndex;
        ++m->SampleCounter;
        ++m->PacketsSinceReset;
    }
    // New packets are announced only while they and those still queued stay below the ring's 44100
    // records.
    const ULONG level = G_008290_QUEUED(hdmi_ports::Mmio(hw, R_008290_HDMI_DOORBELL));
    if (level + n < HDMI_AUDIO_RING_RECORDS) {
        // With an empty queue the top-up bit is set around the doorbell writes and cleared again
        // after them.
        const bool topUp = level == 0;
        if (topUp)
            hdmi_ports::ModifyMmio(hw, R_008294_HDMI_PACKET_CONTROL, ~0u, S_008294_TOP_UP(1));
        // The count is announced in pieces of at most 255. With one subpacket, 600 packets go out
        // as 255, 255 and 90; an exact multiple of 255 ends with a push of 0.
        for (ULONG c = (n / subpackets) / kDoorbellChunk; c > 0; --c)
            RingDoorbell(hw, kDoorbellChunk);
        RingDoorbell(hw, n % kDoorbellChunk);
        if (topUp)
            hdmi_ports::ModifyMmio(hw, R_008294_HDMI_PACKET_CONTROL, C_008294_TOP_UP, 0);
    }
    hdmi_ports::ModifyMmio(hw, R_008294_HDMI_PACKET_CONTROL, ~0u, S_008294_START(1));
    return 0;
}

void HdmiAudioDisableI2S(VIEW_EXTENSION* view, ULONG unused) {
    (void)unused;
    HW_DEVICE_EXTENSION* hw = AudioHw(view);
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m)
        return;
    hdmi_ports::ModifyMmio(hw, R_008280_HDMI_AUDIO_ENGINE, ~0u, S_008280_I2S_DISABLED(1));
    // Without pending work, setting the disable bit is all that happens; the capture registers and
    // the work buffer are left alone.
    if (!hw->HdmiWorkPending)
        return;
    // The interrupt goes off first, so no new DPC work starts on the buffer freed below.
    hdmi_ports::ModifyMmio(hw, R_008508_INTERRUPT_ENABLE, ~kInterruptHdmi, 0);
    hdmi_ports::SetMmio(hw, R_008504_INTERRUPT_STATUS, kInterruptHdmi);
    hdmi_ports::SetMmio(hw, R_008270_HDMI_CAPTURE_BASE, 0);
    hdmi_ports::SetMmio(hw, R_008274_HDMI_CAPTURE_SIZE, 0);
    hw->CbiosCapabilities &= ~HDMI_TRANSMITTER_ON;
    // Makes the next DPC run clear its history and measure from position 3840, which is offset 0
    // of the capture window.
    m->HistoryReset = 1;
    m->DmaPosition = m->PreviousDmaPosition = HDMI_START_POSITION;
    HdmiReleaseAudioWork(m);
}

// ---------------------------------------------------------------- test tone
void HdmiAudioTestSetup(VIEW_EXTENSION* view) {
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m)
        return;
    // The view of the last request takes precedence; the argument serves when no request has come
    // in yet.
    VIEW_EXTENSION* caller = m->LastCaller ? m->LastCaller : view;
    HW_DEVICE_EXTENSION* hw = AudioHw(caller);
    HdmiAudioSetChannels(caller, 3, 1, 0);
    hdmi_ports::SetMmio(hw, R_00829C_HDMI_CLOCK_RATIO_PREFIX, 0);
    hdmi_ports::SetMmio(hw, R_008298_HDMI_CLOCK_RATIO, kTestRatio);
    const HDMI_PACKET empty{};
    // Blanks slots 0 to 10 first; the audio, clock and AVI packets written below would be lost if
    // this came after them.
    for (ULONG i = 0; i < HDMI_SLOTS_CLEARED_BY_TEST; ++i)
        (void)HdmiWritePacket(caller, &empty, HDMI_PACKET_BYTES, i);
    HDMI_AUDIO_FIELDS a{};
    a.Type = 0x84, a.Version = 1, a.Length = 10;
    a.CodingType = 1, a.ChannelCount = 2, a.SampleFrequency = 3, a.SampleSize = 1;
    (void)HdmiWriteAudioInfoFrame(caller, &a);
    // Fits 48 kHz on a 74.25 MHz clock: 74250000 * 6144 / 74250 = 6144000, which is 128 * 48000.
    HdmiWriteClockRegeneration(caller, 6144, 74250);
    HDMI_AVI_FIELDS avi{};
    avi.Type = 0x82, avi.Version = 1, avi.Length = 13;
    (void)HdmiWriteAviInfoFrame(caller, &avi);
    HdmiAudioSetChannels(caller, 3, 1, 0);
}

void HdmiAudioFillTestTone(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = AudioHw(view);
    HDMI_MODULE_STATE* m = hw ? hw->HdmiModule : nullptr;
    if (!m || !hw->HdmiAudioRegion)
        return;
    UCHAR* ring = Ring(hw);
    std::memset(ring, 0, HDMI_AUDIO_RING_BYTES);
    // Builds one channel-status block of 192 records. The 16-frame tone fits 12 times, so it
    // continues without a break when the block repeats.
    for (ULONG r = 0; r < kFramesPerBlock; ++r) {
        UCHAR* rec = ring + r * HDMI_AUDIO_RECORD_BYTES;
        rec[0] = 2;
        rec[1] = 1;
        rec[2] = r == 0 ? 0x10 : 0;
        UCHAR* sp = rec + 3;
        const int16_t* frame = m->TestTone[r % HDMI_TEST_TONE_FRAMES];
        // The 16-bit samples go into the upper two bytes of each three, as PlaceSample does; the
        // low byte keeps the zero from the memset.
        std::memcpy(sp + 1, &frame[0], 2);
        std::memcpy(sp + 4, &frame[1], 2);
        sp[6] = HdmiSampleParity(sp);
    }
    const ULONG blockBytes = kFramesPerBlock * HDMI_AUDIO_RECORD_BYTES;
    // 44100 / 192 gives 229 whole blocks, and the first is already built, so 228 copies follow.
    // The last 132 records stay zero.
    const ULONG copies = HDMI_AUDIO_RING_RECORDS / kFramesPerBlock - 1;
    for (ULONG c = 1; c <= copies; ++c) {
        std::memcpy(ring + c * blockBytes, ring, blockBytes);
        if (m->TestTonePerPacketPush) {
            RingDoorbell(hw, m->TestTonePushValue);
            hdmi_ports::SetMmio(hw, R_008294_HDMI_PACKET_CONTROL, S_008294_START(1));
        }
    }
}
