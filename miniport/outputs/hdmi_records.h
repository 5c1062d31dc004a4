// The records of the HDMI transmitter, its audio path and the sink EDID decoder: the module state each adapter
// owns, the data-island packet image, the audio format and sample-block arguments, and the decoder's items.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/ntddk.h"

struct VIEW_EXTENSION;

// ---- sizes and limits
inline constexpr ULONG HDMI_PACKET_BYTES = 36;
inline constexpr ULONG HDMI_SUBPACKET_BYTES = 7;
inline constexpr ULONG HDMI_AUDIO_RING_BYTES = 1411200; // 44100 records of 32 bytes
inline constexpr ULONG HDMI_AUDIO_RECORD_BYTES = 32;
inline constexpr ULONG HDMI_AUDIO_RING_RECORDS = HDMI_AUDIO_RING_BYTES / HDMI_AUDIO_RECORD_BYTES;
inline constexpr ULONG HDMI_POSITION_HISTORY = 18000;
inline constexpr ULONG HDMI_CLOCK_CLASSES = 11; // ten pixel clocks and "no clock"
inline constexpr ULONG HDMI_RATE_COLUMNS = 7;
inline constexpr ULONG HDMI_TEST_TONE_FRAMES = 16;
inline constexpr ULONG HDMI_POOL_TAG = 0x7A54;
inline constexpr ULONG HDMI_TRANSMITTER_ON = 0x100; // bit of the feature word (CbiosCapabilities)
inline constexpr ULONG HDMI_START_POSITION = 3840;  // the capture position that maps to the window start

// The transmitter's packet slot indexes (added to the slot base in effect).
inline constexpr ULONG HDMI_SLOT_AUDIO_INFOFRAME = 0;
inline constexpr ULONG HDMI_SLOT_CLOCK_REGENERATION = 1;
inline constexpr ULONG HDMI_SLOT_AVI_INFOFRAME = 2;
inline constexpr ULONG HDMI_SLOTS_CLEARED_BY_TEST = 11;

// One data-island packet as the transmitter's slots hold it: header and its BCH parity, then four subpackets of
// seven bytes, each followed by its parity. For an InfoFrame byte 4 is the checksum PB0, bytes 5 onwards PB1...
struct HDMI_PACKET {
    UCHAR Header[3];
    UCHAR HeaderParity;
    struct {
        UCHAR Data[HDMI_SUBPACKET_BYTES];
        UCHAR Parity;
    } Subpacket[4];
};
static_assert(sizeof(HDMI_PACKET) == HDMI_PACKET_BYTES);
static_assert(offsetof(HDMI_PACKET, Subpacket[1]) == 12 && offsetof(HDMI_PACKET, Subpacket[3].Parity) == 35);

// The fields of an AVI InfoFrame (CEA-861-D, version 2) and of an audio InfoFrame, as their writers take them.
struct HDMI_AVI_FIELDS {
    UCHAR Type;    // 0x82
    UCHAR Version; // 2 (1: all fields sent as 0)
    UCHAR Length;  // 13
    UCHAR Y, A0, B, S;
    UCHAR C, M, R;
    UCHAR Pb3; // ITC, EC, Q, SC
    UCHAR Vic;
    UCHAR PixelRepetition;
};
struct HDMI_AUDIO_FIELDS {
    UCHAR Type;    // 0x84
    UCHAR Version; // 1
    UCHAR Length;  // 10
    UCHAR CodingType;
    UCHAR ChannelCount;
    UCHAR SampleFrequency; // SF code
    UCHAR SampleSize;      // SS code
    UCHAR FormatByte;      // PB3 when the coding type is not 1
    UCHAR ChannelAllocation;
    UCHAR DownmixInhibit;
    UCHAR LevelShift;
};

// The argument of HdmiAudioSetFormat.
struct HDMI_AUDIO_FORMAT {
    UCHAR Channels;
    ULONG SampleRate;    // hertz
    ULONG MaxSampleRate; // hertz
    ULONG BitsPerSample;
};

// What a pixel clock and an audio format select: the clock class and table column (N, CTS and clock ratio), and
// the InfoFrame's sample frequency and size codes.
struct HDMI_FORMAT_CHOICE {
    ULONG ClockClass;
    ULONG Column;
    ULONG SampleFrequency;
    ULONG SampleSize;
};

// The argument of HdmiAudioPacketize: samples interleaved left, right.
struct HDMI_SAMPLE_BLOCK {
    ULONG RecordSize; // 24
    UCHAR PacketType; // 2
    UCHAR Subpackets; // samples pairs per packet (1 to 4)
    UCHAR Layout;
    UCHAR Hb2Low;
    UCHAR BFlag;
    UCHAR Channels;
    UCHAR BitsPerSample; // 8, 16, 24 or 32
    const UCHAR* Data;
    ULONG ByteCount;
};

// ---- sink EDID decoder
// The identity of the sink's base block and what its first CEA block says.
inline constexpr ULONG SINK_MAX_EXTENSIONS = 255;
struct SINK_INFO {
    char Vendor[4];
    UCHAR IdBytes[2];
    USHORT ProductCode;
    ULONG SerialNumber;
    UCHAR Week;
    ULONG Year;
    UCHAR Version;
    UCHAR Revision;
    UCHAR VideoInput;
    UCHAR HorizontalSizeCm;
    UCHAR VerticalSizeCm;
    UCHAR Gamma;
    UCHAR ExtensionCount;
    UCHAR NativeDetailedTimings; // CEA byte 3 bits 0-3
    UCHAR Underscan;
    UCHAR BasicAudio;
    UCHAR YCbCr444;
    UCHAR YCbCr422;
    char MonitorText[14]; // the product name (descriptor 0xFC, up to 13 characters); empty without one
    // One entry per extension block the bytes hold: the offset of its byte 1, and that byte (pool lists).
    ULONG* RevisionOffsets;
    UCHAR* Revisions;
    ULONG ListedExtensions;
};

// One timing the sink offers.
struct SINK_ITEM {
    char Block[4]; // "DTD", "SVD", "STD", "ETD", "SAD", "SPK"
    ULONG Width;
    ULONG Height;
    ULONG Refresh;
    ULONG Interlaced;
    double PixelClockMhz;
    LONG Size[2]; // image size in mm (DTD), or the negated aspect pair
    ULONG Native;
    LONG HorizontalPolarity; // 0 or 1, -1 when the descriptor is not digital separate sync
    LONG VerticalPolarity;
    UCHAR Raw[18];
    ULONG VideoCode;
};
struct SINK_AUDIO_ITEM {
    UCHAR FormatCode;
    UCHAR ChannelsMinusOne;
    UCHAR Rates;
    UCHAR Sizes;
    UCHAR Raw[3];
};
struct SINK_SPEAKER_ITEM {
    UCHAR Raw[3];
};
// A row of the established-timing and video-code tables.
struct SINK_TIMING_ROW {
    const char* Name;
    ULONG Width;
    ULONG Height;
    ULONG Refresh;
    ULONG Progressive;
    ULONG Aspect; // 4 (4:3) or 16 (16:9), 0 when unknown
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SINK_TIMING_ROW) == 24);
#endif

// The decoder's cursors, by item source.
enum SINK_CURSOR : ULONG {
    SINK_CURSOR_DETAILED,
    SINK_CURSOR_STANDARD,
    SINK_CURSOR_ESTABLISHED,
    SINK_CURSOR_VIDEO,
    SINK_CURSOR_AUDIO,
    SINK_CURSOR_SPEAKER,
    SINK_CURSORS
};

inline constexpr ULONG SINK_EDID_BYTES = 256; // what one DDC read of the sink holds

// ---- the module state: one per adapter, pool memory owned by its HW_DEVICE_EXTENSION
struct HDMI_MODULE_STATE {
    UCHAR EnableSequenceA;
    UCHAR DdcBus;
    UCHAR DdcSlave;
    ULONG FormatCountdown;
    ULONG AudioRingSize;
    ULONG PacketRecordSize;
    ULONG HistoryReset;
    ULONG DmaPosition;
    ULONG PreviousDmaPosition;
    ULONG NCts[HDMI_CLOCK_CLASSES][HDMI_RATE_COLUMNS][2]; // N, CTS
    ULONG ClockRatio[HDMI_CLOCK_CLASSES][HDMI_RATE_COLUMNS];
    int16_t TestTone[HDMI_TEST_TONE_FRAMES][2];
    ULONG TestTonePerPacketPush;
    ULONG TestToneFifoPushes;
    ULONG TestTonePushValue;
    // Sink decoder buffers: the raw EDID as DDC read it, the bytes a decode works on (the raw EDID, or a
    // caller's block), the sink record, the current items.
    UCHAR RawEdid[SINK_EDID_BYTES];
    const UCHAR* EdidBytes;
    ULONG EdidLength;
    SINK_INFO Sink;
    SINK_ITEM Item;
    SINK_AUDIO_ITEM AudioItem;
    SINK_SPEAKER_ITEM SpeakerItem;
    LONG Cursors[SINK_CURSORS];
    ULONG AlternateBaseSwitch;
    UCHAR SlotBase;
    UCHAR SampleClockField;
    ULONG PacketizerSwitches[7]; // 1, 1, 1, 882, 8192, 4, 131072
    ULONG ResetOnce;
    ULONG ScalingDivisor;
    ULONG CountdownCounter;
    ULONG RingWriteIndex;
    UCHAR I2sModeSwitch;
    UCHAR EnableSequenceB;
    UCHAR TestToneSwitch;
    UCHAR SinkDecodeSwitch;
    UCHAR TestToneRunning;
    UCHAR AlternateSlotBase;
    UCHAR ChannelField;
    UCHAR CeaRevision3;
    LONG Counters[SINK_CURSORS];
    ULONG SampleCounter;
    ULONG PacketsSinceReset;
    ULONG PacketizerExtraSwitches[3];
    ULONG HistoryIndex;
    ULONG AviVersion1Switch;
    ULONG AudioTestSetupSwitch;
    ULONG RatioScalingSwitch;
    ULONG SettleSwitch;
    ULONG PositionHistory[HDMI_POSITION_HISTORY];
    // The work buffer (pool, audio-ring size) and the DPC object; the DPC work holds WorkLock while it uses
    // the buffer, the paths that free it clear the pointer under the lock first.
    UCHAR* WorkBuffer;
    KSPIN_LOCK WorkLock;
    VIEW_EXTENSION* LastCaller;
    void (*DpcRoutine)(VIEW_EXTENSION* view);
    VIEW_EXTENSION* DpcContext;
    KDPC* DpcObject;
};
