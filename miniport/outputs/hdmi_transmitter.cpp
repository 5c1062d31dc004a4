// The HDMI transmitter: its module state (one per adapter), start-up, the two enable sequences and disable, and
// the data-island packets: BCH parity, InfoFrame checksum, the slot writer behind the palette ports, and the
// AVI and audio InfoFrames.
#include <cstring>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/hdmi_ports.h"
#include "miniport/outputs/hdmi_records.h"
#include "miniport/outputs/output_services.h"

namespace {

// Sequencer and CRTC registers of the transmitter.
constexpr UCHAR kTransmitterSrBankSelect = 0x2A;
// The bank values are single bits of SR2A, which CrInBank sets before a CR access and clears after
// it, so a further bank must also be one bit.
constexpr UCHAR kBank8 = 0x08; // CR bank of the transmitter's link control
constexpr UCHAR kBank4 = 0x04; // CR bank of the engine control
constexpr UCHAR kSrLinkEnable = 0x2B;
constexpr UCHAR kSrAltClock = 0x35;
constexpr UCHAR kSrAltPath = 0x33;
constexpr UCHAR kSrAltPower = 0x45;
constexpr UCHAR kSrPaletteSelect = 0x47;
constexpr UCHAR kPaletteSelectMask = 0x07;
constexpr UCHAR kPaletteToPacketSlots = 0x04;
constexpr UCHAR kCrLinkControl = 0xC5; // bank 8
constexpr UCHAR kCrEngineControl = 0xA0;
constexpr UCHAR kCrDdcPort = 0xAA;
constexpr UCHAR kLinkResetPulse = 0x20;
constexpr UCHAR kLinkEnable = 0x40;
constexpr UCHAR kEngineInterrupt = 0x01;
constexpr ULONG kLinkResetStallUs = 10000;

constexpr ULONG kPortPaletteWriteIndex = 0x3C8;
constexpr ULONG kPortPaletteData = 0x3C9;

constexpr ULONG kTransmitterCaptureWindowOffset = 0x200000;
// Together with the offset above, this places the capture window in the second 2 MB of the audio
// buffer, so the buffer must reach at least 4 MB past its start.
constexpr ULONG kTransmitterCaptureWindowBytes = 0x200000;
constexpr ULONG kConfigWord = 0xA20ADF6E;
// The three running values below keep these low bits and add only bits in the top byte, so going
// from stopped to running changes nothing but that byte.
constexpr ULONG kControlStopped = 0x61;
constexpr ULONG kControlHdmi3 = 0xBA000061;
constexpr ULONG kControlDvi3 = 0x88000061;
constexpr ULONG kControlOther = 0x08000061;
constexpr ULONG kClockStart = 0x4FFB55;
// Applied to kClockStart this leaves 0x480000: of 0x4FFB55 only the bits under 0x780000 survive.
constexpr ULONG kClockKeepMask = 0x780000;
constexpr ULONG kTransmitterInterruptHdmi = 0x1;
constexpr ULONG kInterruptClearAll = 0xFF;
constexpr ULONG kInterruptsSequenceB = 0x3C0000;
constexpr ULONG kDeviceHdmi3 = 0x200;
constexpr ULONG kDeviceDvi3 = 0x400;

// The lengths count the payload bytes from PB1 on; the checksum byte PB0 is not included.
constexpr UCHAR kAviType = 0x82, kAviLength = 13, kAviVersion = 2;
constexpr UCHAR kAudioType = 0x84, kAudioLength = 10;
constexpr UCHAR kAspect16x9M = 2, kAspect16x9R = 10, kAspect4x3M = 1, kAspect4x3R = 9;
// Video codes whose pixels are sent twice (720(1440)-wide 480i and 576i formats).
constexpr UCHAR kRepeatedVics[] = {6, 7, 8, 9, 21, 22, 23, 24};

// The CEA format record of the HDMI3 settings: the video code's low byte, the aspect byte.
constexpr ULONG kCeaVicAt = 0, kCeaAspectAt = 12;

// Pixel clock classes x sample-rate columns of the audio clock regeneration (N, CTS), transcribed from the HDMI
// specification's recommended values; the rows are 25.2/1.001, 25.2, 27, 27.027, 54, 54.054, 74.25/1.001,
// 74.25, 148.5/1.001 and 148.5 MHz, the columns 32, 44.1 and 48 kHz; the multiples and "no clock" follow.
struct BaseNCts {
    ULONG n32, cts32, n44, cts44, n48, cts48;
};
// The row order must match kClassHz, because FillAudioTables indexes both with the same clock
// class.
constexpr BaseNCts kBaseNCts[HDMI_CLOCK_CLASSES - 1] = {
    {4576, 28125, 7007, 31250, 6864, 28125},       {4096, 25200, 6272, 28000, 6144, 25200},
    {4096, 27000, 6272, 30000, 6144, 27000},       {4096, 27027, 6272, 30030, 6144, 27027},
    {4096, 54000, 6272, 60000, 6144, 54000},       {4096, 54054, 6272, 60060, 6144, 54054},
    {11648, 210937, 17836, 234375, 11648, 140625}, {4096, 74250, 6272, 82500, 6144, 74250},
    {11648, 421875, 8918, 234375, 5824, 140625},   {4096, 148500, 6272, 165000, 6144, 148500},
};
// The last class has no row in kBaseNCts or kClassHz, so any code indexing those tables must
// handle it first.
constexpr ULONG kNoClockClass = HDMI_CLOCK_CLASSES - 1;
constexpr ULONG k7425Class = 7;
// The pixel clocks (Hz) of the classes, and the sample rates of the columns with their oversampling factor.
constexpr uint64_t kClassHz[HDMI_CLOCK_CLASSES - 1] = {25175000, 25200000, 27000000, 27027000,  54000000,
                                                       54054000, 74175000, 74250000, 148350000, 148500000};
// The column order must match the n and cts arrays in FillAudioTables: 32 kHz, then the 44.1 kHz
// family, then the 48 kHz family.
constexpr uint64_t kColumnRate[HDMI_RATE_COLUMNS] = {32000, 44100, 88200, 176400, 48000, 96000, 192000};
constexpr uint64_t kColumnFactor[HDMI_RATE_COLUMNS] = {256, 256, 256, 192, 256, 256, 192};

void FillAudioTables(HDMI_MODULE_STATE* m) {
    for (ULONG c = 0; c < HDMI_CLOCK_CLASSES; ++c) {
        const BaseNCts& b = kBaseNCts[c == kNoClockClass ? k7425Class : c];
        // CTS is pixel clock x N / (128 x rate), so doubling N along with the rate leaves CTS
        // unchanged. At 27 MHz, 48 kHz uses N 6144 and 96 kHz uses 12288, both with CTS 27000.
        // That is why only N is multiplied here.
        const ULONG n[HDMI_RATE_COLUMNS] = {b.n32, b.n44, 2 * b.n44, 4 * b.n44, b.n48, 2 * b.n48, 4 * b.n48};
        const ULONG cts[HDMI_RATE_COLUMNS] = {b.cts32, b.cts44, b.cts44, b.cts44, b.cts48, b.cts48, b.cts48};
        for (ULONG col = 0; col < HDMI_RATE_COLUMNS; ++col) {
            m->NCts[c][col][0] = n[col];
            m->NCts[c][col][1] = c == kNoClockClass ? 0 : cts[col];
            // This test must come before the division below, since kClassHz has no entry for this
            // class.
            if (c == kNoClockClass) {
                m->ClockRatio[c][col] = 0;
                continue;
            }
            // rate x M / f in 8.24 fixed point; the register carries the fraction above the integer byte.
            const uint64_t q = (kColumnRate[col] * kColumnFactor[col] << 24) / kClassHz[c];
            // Example: 48 kHz x 256 at 27 MHz is 0.4551, so q is 0x748229 and the stored word is
            // 0x74822900. A ratio above 1, such as 192 kHz x 192 at 25.2 MHz, puts its integer
            // part 1 in the low byte.
            m->ClockRatio[c][col] = static_cast<ULONG>(((q & 0xFFFFFF) << 8) | ((q >> 24) & 0xFF));
        }
    }
}

// A quiet test tone: one period of a small triangle wave, the right channel half the left.
constexpr int16_t kTestTone[HDMI_TEST_TONE_FRAMES] = {0, 512,  1024,  1536,  2048,  1536,  1024,  512,
                                                      0, -512, -1024, -1536, -2048, -1536, -1024, -512};

// Puts a freshly allocated block into its starting state. The zero fill has to come first: fields
// not named below, such as WorkBuffer, DpcObject and AlternateSlotBase, rely on it, and
// HdmiInitTransmitter creates the buffer and DPC object only when it finds them null.
void InitModule(HDMI_MODULE_STATE* m) {
    std::memset(m, 0, sizeof *m);
    m->EnableSequenceA = 1;
    m->DdcBus = 0xAA;
    m->DdcSlave = 0xA0;
    m->FormatCountdown = 1;
    m->AudioRingSize = HDMI_AUDIO_RING_BYTES;
    m->PacketRecordSize = HDMI_AUDIO_RECORD_BYTES;
    m->HistoryReset = 1;
    // Both positions start equal, so the first comparison between them shows no movement.
    m->DmaPosition = HDMI_START_POSITION;
    m->PreviousDmaPosition = HDMI_START_POSITION;
    FillAudioTables(m);
    for (ULONG i = 0; i < HDMI_TEST_TONE_FRAMES; ++i) {
        m->TestTone[i][0] = kTestTone[i];
        m->TestTone[i][1] = static_cast<int16_t>(kTestTone[i] / 2);
    }
    m->TestTonePerPacketPush = 1;
    m->TestToneFifoPushes = 80000;
    m->TestTonePushValue = 192;
    for (LONG& c : m->Cursors)
        c = -1;
    // With this switch on, HdmiWritePacket takes AlternateSlotBase, which the zero fill left at 0;
    // the SlotBase of 8 below applies only once the switch is cleared.
    m->AlternateBaseSwitch = 1;
    m->SlotBase = 8;
    m->SampleClockField = 8;
    const ULONG switches[7] = {1, 1, 1, 882, 8192, 4, 131072};
    std::memcpy(m->PacketizerSwitches, switches, sizeof switches);
    m->ResetOnce = 1;
    m->ScalingDivisor = 48;
    KeInitializeSpinLock(&m->WorkLock);
}

// Answers null for a null view. HdmiModuleOf then answers null as well, so functions here that
// test only the module pointer may use hw afterwards.
HW_DEVICE_EXTENSION* TransmitterHw(VIEW_EXTENSION* view) {
    return view ? view->HwDeviceExtension : nullptr;
}

// Keeps the bits in andMask and then sets those in orValue: a mask of 0xFF only adds bits, while a
// mask of 0 replaces the whole register. The read and the write are separate accesses, so nothing
// else may change the register between them.
void SrModify(HW_DEVICE_EXTENSION* hw, UCHAR index, UCHAR andMask, UCHAR orValue) {
    hdmi_ports::SetSr(hw, index, static_cast<UCHAR>((hdmi_ports::Sr(hw, index) & andMask) | orValue));
}
void CrModify(HW_DEVICE_EXTENSION* hw, UCHAR index, UCHAR andMask, UCHAR orValue) {
    hdmi_ports::SetCr(hw, index, static_cast<UCHAR>((hdmi_ports::Cr(hw, index) & andMask) | orValue));
}
// A CR access in one of the transmitter's banks: the bank bit of SR2A is set around it, each by read-modify-write.
void CrInBank(HW_DEVICE_EXTENSION* hw, UCHAR bank, UCHAR index, UCHAR andMask, UCHAR orValue) {
    SrModify(hw, kTransmitterSrBankSelect, 0xFF, bank);
    CrModify(hw, index, andMask, orValue);
    // The bank bit ends up clear whatever it was before the call, so the ordinary CR registers are
    // reachable again.
    SrModify(hw, kTransmitterSrBankSelect, static_cast<UCHAR>(~bank), 0);
}

void EnableHdmiInterrupt(HW_DEVICE_EXTENSION* hw) {
    hdmi_ports::ModifyMmio(hw, R_008508_INTERRUPT_ENABLE, ~0u, kTransmitterInterruptHdmi);
    hdmi_ports::SetMmio(hw, R_008504_INTERRUPT_STATUS, kInterruptClearAll);
}
void EnableEngineInterrupt(HW_DEVICE_EXTENSION* hw) {
    CrInBank(hw, kBank4, kCrEngineControl, 0xFF, kEngineInterrupt);
}

// The DPC object's routine: it runs its first system argument with its second.
void HdmiDpcTrampoline(KDPC*, PVOID, PVOID routine, PVOID context) {
    // A null routine makes the DPC do nothing. The cast requires a function with the signature of
    // HdmiAudioDpcWork, the routine that HdmiInitTransmitter stores in DpcRoutine.
    if (routine)
        reinterpret_cast<void (*)(VIEW_EXTENSION*)>(routine)(static_cast<VIEW_EXTENSION*>(context));
}

// The checksum must be written before the parity, because the parity of the first subpacket covers
// the checksum byte. The clock regeneration packet is not an InfoFrame and passes false.
void FinishPacket(HDMI_PACKET* packet, bool checksum) {
    if (checksum)
        HdmiPacketChecksum(packet, HDMI_PACKET_BYTES);
    HdmiPacketParity(packet);
}

} // namespace

// ---------------------------------------------------------------- module state
HDMI_MODULE_STATE* HdmiModuleOf(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = TransmitterHw(view);
    if (!hw)
        return nullptr;
    if (!hw->HdmiModule) {
        // When the allocation fails the adapter's pointer stays null, so the next call tries
        // again.
        auto* m = static_cast<HDMI_MODULE_STATE*>(AllocatePool(NonPagedPool, sizeof(HDMI_MODULE_STATE), HDMI_POOL_TAG));
        if (!m)
            return nullptr;
        InitModule(m);
        // The pointer is stored only after InitModule has finished, so it never refers to a block
        // without its initial values.
        hw->HdmiModule = m;
    }
    return hw->HdmiModule;
}

// Turns the interrupt source off first, then releases what the module owns, then the module
// itself. Pointers are cleared as they go, so a second call finds nothing to release.
void HdmiReleaseModule(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = TransmitterHw(view);
    if (!hw)
        return;
    // Reads the pointer directly, since HdmiModuleOf would allocate a module here only for it to
    // be freed.
    if (HDMI_MODULE_STATE* m = hw->HdmiModule) {
        if (hw->MmioBase)
            hdmi_ports::ModifyMmio(hw, R_008508_INTERRUPT_ENABLE, ~kTransmitterInterruptHdmi, 0);
        HdmiReleaseAudioWork(m);
        HdmiFreeSinkLists(m);
        FreePool(m);
        hw->HdmiModule = nullptr;
    }
    // The audio region belongs to the adapter and not to the module, so it is unmapped even when
    // no module was ever made.
    if (hw->HdmiAudioRegion) {
        CbUnmapMemory(view, hw->HdmiAudioRegion);
        hw->HdmiAudioRegion = nullptr;
    }
}

void HdmiReleaseAudioWork(HDMI_MODULE_STATE* m) {
    // The DPC holds the lock while it uses the buffer: once the pointer is cleared under it, no DPC sees it.
    KIRQL irql;
    KeAcquireSpinLock(&m->WorkLock, &irql);
    UCHAR* buffer = m->WorkBuffer;
    m->WorkBuffer = nullptr;
    KeReleaseSpinLock(&m->WorkLock, irql);
    FreePool(buffer);
    DeleteDpcObject(m->DpcObject);
    // Clearing the object, like the buffer pointer above, lets the next HdmiInitTransmitter create
    // both again.
    m->DpcObject = nullptr;
    m->DpcRoutine = nullptr;
    m->DpcContext = nullptr;
}

// ---------------------------------------------------------------- transmitter
void HdmiInitTransmitter(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = TransmitterHw(view);
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m || !hw->HdmiWorkPending)
        return;
    CrInBank(hw, kBank8, kCrLinkControl, 0xFF, kLinkResetPulse);
    StallMicroseconds(kLinkResetStallUs);
    // A mask of 0 clears the whole register and not just the reset bit, so the link enable bit is
    // off too until HdmiTransmitterEnable writes it.
    CrInBank(hw, kBank8, kCrLinkControl, 0, 0);

    // The base is rounded down to 32 bytes, which frees the low five bits: a buffer offset of
    // 0x1000010 gives 0x1200010 and then 0x1200000, before the enable bit is added.
    hdmi_ports::SetMmio(hw, R_008270_HDMI_CAPTURE_BASE,
                        ((hw->HdmiAudioBufferOffset + kTransmitterCaptureWindowOffset) & ~0x1Fu) | S_008270_ENABLE(1));
    hdmi_ports::SetMmio(hw, R_008274_HDMI_CAPTURE_SIZE, kTransmitterCaptureWindowBytes);

    // Every configuration of the outputs comes here: the buffer and the DPC object are made once and kept
    // until the path is disabled or the adapter stops.
    if (!m->WorkBuffer) {
        // The allocation is made before the lock is taken, and only the pointer store happens
        // under it. A failed allocation stores null, so the next configuration tries again.
        auto* buffer = static_cast<UCHAR*>(AllocatePool(NonPagedPool, m->AudioRingSize, HDMI_POOL_TAG));
        KIRQL irql;
        KeAcquireSpinLock(&m->WorkLock, &irql);
        m->WorkBuffer = buffer;
        KeReleaseSpinLock(&m->WorkLock, irql);
    }
    m->DpcRoutine = HdmiAudioDpcWork;
    m->DpcContext = view;
    if (!m->DpcObject)
        m->DpcObject = CreateDpcObject(HdmiDpcTrampoline);
    m->HistoryReset = 1;

    EnableHdmiInterrupt(hw);
    EnableEngineInterrupt(hw);
}

// Runs enable sequence A: clock and link first, then interrupts, then the control register is
// written in its stopped state, started, and finally given its running value. Nothing is read back
// to confirm the result, so TRUE means only that module state existed.
BOOLEAN HdmiTransmitterEnable(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = TransmitterHw(view);
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m)
        return FALSE;
    m->LastCaller = view;
    hdmi_ports::SetMmio(hw, R_0082C4_HDMI_TRANSMITTER_CLOCK, kClockStart);
    // The mask of 0 makes link enable the only bit set in this register, which also drops a reset
    // bit left from start-up.
    CrInBank(hw, kBank8, kCrLinkControl, 0, kLinkEnable);
    CrModify(hw, kCrDdcPort, 0xFF, 0x50);
    CrModify(hw, kCrEngineControl, 0xFF, 0x0F);
    SrModify(hw, kSrLinkEnable, 0xFF, 0x50);
    EnableHdmiInterrupt(hw);
    EnableEngineInterrupt(hw);
    hdmi_ports::SetMmio(hw, R_0082B0_HDMI_TRANSMITTER_CONFIG, kConfigWord);
    hdmi_ports::SetMmio(hw, R_0082B4_HDMI_TRANSMITTER_CONTROL, kControlStopped);
    hdmi_ports::SetMmio(hw, R_0082B8_HDMI_TRANSMITTER_START, 1);
    hdmi_ports::ModifyMmio(hw, R_0082C4_HDMI_TRANSMITTER_CLOCK, kClockKeepMask, 0);
    // The HDMI3 bit is tested first, so it decides the control value when the DVI3 bit is set as
    // well.
    const ULONG active = hw->ActiveDevices;
    hdmi_ports::SetMmio(hw, R_0082B4_HDMI_TRANSMITTER_CONTROL,
                        (active & kDeviceHdmi3)  ? kControlHdmi3
                        : (active & kDeviceDvi3) ? kControlDvi3
                                                 : kControlOther);
    hw->CbiosCapabilities |= HDMI_TRANSMITTER_ON;
    return TRUE;
}

// Runs enable sequence B, which uses other sequencer registers and interrupt bits. It writes
// neither the transmitter control register nor HDMI_TRANSMITTER_ON.
BOOLEAN HdmiTransmitterEnableAlt(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = TransmitterHw(view);
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m)
        return FALSE;
    m->LastCaller = view;
    // Replaces the low two bits with 2 and keeps the rest, so 0x81 and 0x83 both become 0x82.
    SrModify(hw, kSrAltClock, static_cast<UCHAR>(~0x03), 0x02);
    SrModify(hw, kSrAltPath, 0xFF, 0x08);
    SrModify(hw, kSrAltPower, 0xFF, 0x80);
    EnableEngineInterrupt(hw);
    hdmi_ports::ModifyMmio(hw, R_008508_INTERRUPT_ENABLE, ~0u, kInterruptsSequenceB);
    hdmi_ports::SetMmio(hw, R_008504_INTERRUPT_STATUS, kInterruptClearAll);
    return TRUE;
}

BOOLEAN HdmiTransmitterDisable(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = TransmitterHw(view);
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m)
        return FALSE;
    m->LastCaller = view;
    // While HdmiWorkPending is set, the interrupt and the packet control are left as they are; the
    // engine reset, the stopped state and the cleared capability flag below apply in both cases.
    if (!hw->HdmiWorkPending) {
        // The source is disabled before its status bit is written, so it is already masked when
        // the status is dealt with.
        hdmi_ports::ModifyMmio(hw, R_008508_INTERRUPT_ENABLE, ~kTransmitterInterruptHdmi, 0);
        hdmi_ports::SetMmio(hw, R_008504_INTERRUPT_STATUS, kTransmitterInterruptHdmi);
        hdmi_ports::SetMmio(hw, R_008294_HDMI_PACKET_CONTROL, 0);
    }
    HdmiAudioResetEngine(view);
    hdmi_ports::SetMmio(hw, R_0082B4_HDMI_TRANSMITTER_CONTROL, kControlStopped);
    hw->CbiosCapabilities &= ~HDMI_TRANSMITTER_ON;
    return TRUE;
}

// ---------------------------------------------------------------- packets
UCHAR HdmiGetBit(UCHAR byte, ULONG n) {
    // The bit number wraps at 8, so 9 reads bit 1.
    return static_cast<UCHAR>((byte >> (n & 7)) & 1);
}

// Runs a shift register over the bytes, lowest bit first, and returns its state with the bit order
// reversed. No bytes, or only zero bytes, give 0. For the single byte 0x80 the state stays 0 for
// seven bits; the last bit then sets c[0], c[6] and c[7], which gives 0x83.
UCHAR HdmiBchParity(const UCHAR* bytes, ULONG count) {
    UCHAR c[8] = {};
    for (ULONG i = 0; i < count; ++i) {
        for (ULONG bit = 0; bit < 8; ++bit) {
            // The feedback bit enters stages 0, 6 and 7, which are the polynomial's terms. The
            // stages are updated from 7 down to 0 so that each one reads its neighbour's value
            // from before this step.
            const UCHAR f = static_cast<UCHAR>(c[7] ^ HdmiGetBit(bytes[i], bit));
            c[7] = static_cast<UCHAR>(c[6] ^ f);
            c[6] = static_cast<UCHAR>(c[5] ^ f);
            c[5] = c[4];
            c[4] = c[3];
            c[3] = c[2];
            c[2] = c[1];
            c[1] = c[0];
            c[0] = f;
        }
    }
    UCHAR result = 0;
    // Stage 0 goes to bit 7 and stage 7 to bit 0.
    for (ULONG k = 0; k < 8; ++k)
        result = static_cast<UCHAR>(result | (c[k] << (7 - k)));
    return result;
}

// Each parity byte covers only its own header or subpacket data, so it must be recomputed after
// any change to those bytes; running it twice gives the same result.
void HdmiPacketParity(HDMI_PACKET* packet) {
    packet->HeaderParity = HdmiBchParity(packet->Header, sizeof packet->Header);
    for (auto& sub : packet->Subpacket)
        sub.Parity = HdmiBchParity(sub.Data, HDMI_SUBPACKET_BYTES);
}

// Stores the value that brings the 8-bit sum of the packet to 0. The checksum byte and the parity
// bytes are part of the summed range, so they must still be 0 on entry, as in a fresh packet.
void HdmiPacketChecksum(HDMI_PACKET* packet, ULONG count) {
    auto* bytes = reinterpret_cast<UCHAR*>(packet);
    if (count > HDMI_PACKET_BYTES)
        count = HDMI_PACKET_BYTES;
    UCHAR sum = 0;
    for (ULONG i = 0; i < count; ++i)
        sum = static_cast<UCHAR>(sum + bytes[i]);
    // Example: header 0x82, 0x02, 0x0D with PB2 0x2A and PB4 0x04 sums to 0xBF, so the checksum is
    // 0x41.
    packet->Subpacket[0].Data[0] = static_cast<UCHAR>(-sum);
}

// Borrows the palette ports to fill a packet slot: SR47 routes them to the slots, the index port
// picks the slot, and the data port takes the bytes. Palette writes must be kept out until SR47 is
// restored, or they would land in the slots.
ULONG HdmiWritePacket(VIEW_EXTENSION* view, const HDMI_PACKET* packet, ULONG length, ULONG index) {
    HW_DEVICE_EXTENSION* hw = TransmitterHw(view);
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m || !packet)
        return ERROR_INVALID_PARAMETER;
    if (length > HDMI_PACKET_BYTES)
        length = HDMI_PACKET_BYTES;
    const UCHAR base = m->AlternateBaseSwitch ? m->AlternateSlotBase : m->SlotBase;
    const UCHAR saved = hdmi_ports::Sr(hw, kSrPaletteSelect);
    // Only the low three bits change, so a saved 0x23 becomes 0x24 for the duration of the write.
    hdmi_ports::SetSr(hw, kSrPaletteSelect, static_cast<UCHAR>((saved & ~kPaletteSelectMask) | kPaletteToPacketSlots));
    hdmi_ports::PortWrite(hw, kPortPaletteWriteIndex, static_cast<UCHAR>(base + index));
    const auto* bytes = reinterpret_cast<const UCHAR*>(packet);
    // The bytes go out from last to first, ending with header byte 0. The decrement inside the
    // test keeps the unsigned counter from wrapping, and a length of 0 writes no data.
    for (ULONG i = length; i-- > 0;)
        hdmi_ports::PortWrite(hw, kPortPaletteData, bytes[i]);
    hdmi_ports::SetSr(hw, kSrPaletteSelect, saved);
    return 0;
}

// Packs the fields into PB1 to PB5, masking each to its width so that an oversized value cannot
// spill into its neighbour. The packet starts zeroed, which the checksum step needs.
ULONG HdmiWriteAviInfoFrame(VIEW_EXTENSION* view, const HDMI_AVI_FIELDS* f) {
    if (!f || (f->Length != kAviLength && f->Type != kAviType))
        return ERROR_INVALID_PARAMETER;
    HDMI_PACKET p{};
    p.Header[0] = f->Type;
    p.Header[1] = f->Version;
    p.Header[2] = f->Length;
    UCHAR* pb = p.Subpacket[0].Data; // pb[0] is the checksum, pb[1] PB1 ...
    pb[1] = static_cast<UCHAR>((f->Y & 3) << 5 | (f->A0 & 1) << 4 | (f->B & 3) << 2 | (f->S & 3));
    // Example: M 2 and R 10 (16:9) with C 0 give 0x2A.
    pb[2] = static_cast<UCHAR>((f->C & 3) << 6 | (f->M & 3) << 4 | (f->R & 0xF));
    pb[3] = f->Pb3;
    // A version 1 frame leaves the video code and pixel repetition bytes at 0.
    if (f->Version != 1) {
        pb[4] = f->Vic;
        pb[5] = f->PixelRepetition;
    }
    // PB6 to PB13 (bar information) stay 0.
    FinishPacket(&p, true);
    return HdmiWritePacket(view, &p, HDMI_PACKET_BYTES, HDMI_SLOT_AVI_INFOFRAME);
}

// Fills the fields from the HDMI3 settings record and hands them to HdmiWriteAviInfoFrame. With
// AviVersion1Switch on, only type, length and version are set and the record is not consulted.
void HdmiSendAviInfoFrame(VIEW_EXTENSION* view, ULONG zeroColourFormat) {
    HW_DEVICE_EXTENSION* hw = TransmitterHw(view);
    HDMI_MODULE_STATE* m = HdmiModuleOf(view);
    if (!m)
        return;
    HDMI_AVI_FIELDS f{};
    f.Type = kAviType;
    f.Length = kAviLength;
    if (m->AviVersion1Switch) {
        f.Version = 1;
    } else {
        const DEVICE_SETTINGS_RECORD& hdmi3 = hw->DeviceSettings[DEVICE_SETTINGS_HDMI3];
        f.Version = kAviVersion;
        f.Y = zeroColourFormat ? 0 : static_cast<UCHAR>(hdmi3.Signal);
        // Any nonzero aspect byte counts as 16:9, and both the picture aspect M and the active
        // format R follow it.
        const bool wide = hdmi3.CeaFormat[kCeaAspectAt] != 0;
        f.M = wide ? kAspect16x9M : kAspect4x3M;
        f.R = wide ? kAspect16x9R : kAspect4x3R;
        f.Vic = hdmi3.CeaFormat[kCeaVicAt];
        for (UCHAR v : kRepeatedVics)
            if (f.Vic == v)
                f.PixelRepetition = 1;
    }
    (void)HdmiWriteAviInfoFrame(view, &f);
}

// Packs the audio fields the same way as the AVI frame, into PB1 to PB5, with the version taken
// from the caller.
ULONG HdmiWriteAudioInfoFrame(VIEW_EXTENSION* view, const HDMI_AUDIO_FIELDS* f) {
    if (!f || (f->Length != kAudioLength && f->Type != kAudioType))
        return ERROR_INVALID_PARAMETER;
    HDMI_PACKET p{};
    p.Header[0] = f->Type;
    p.Header[1] = f->Version;
    p.Header[2] = f->Length;
    UCHAR* pb = p.Subpacket[0].Data;
    // The channel count is stored less one in three bits: 2 channels give 1, and a count of 0
    // wraps to 7.
    pb[1] = static_cast<UCHAR>((f->CodingType & 0xF) << 4 | ((f->ChannelCount - 1) & 7));
    // Example: frequency code 3 with size code 1 gives 0x0D.
    pb[2] = static_cast<UCHAR>((f->SampleFrequency & 7) << 2 | (f->SampleSize & 3));
    pb[3] = f->CodingType == 1 ? 0 : f->FormatByte;
    pb[4] = f->ChannelAllocation;
    // The level shift value sits in bits 6-3 of PB5, where CEA-861 puts it.
    pb[5] = static_cast<UCHAR>((f->DownmixInhibit & 1) << 7 | (f->LevelShift & 0xF) << 3);
    FinishPacket(&p, true);
    return HdmiWritePacket(view, &p, HDMI_PACKET_BYTES, HDMI_SLOT_AUDIO_INFOFRAME);
}

// Stores CTS and then N with the high byte first, leaving subpacket byte 0 at 0. CTS 27000
// (0x6978) is sent as 00 69 78 and N 6144 (0x1800) as 00 18 00. Only the low 24 bits of each value
// are used.
void HdmiWriteClockRegeneration(VIEW_EXTENSION* view, ULONG n, ULONG cts) {
    HDMI_PACKET p{};
    p.Header[0] = 1;
    UCHAR* sp = p.Subpacket[0].Data;
    sp[1] = static_cast<UCHAR>(cts >> 16);
    sp[2] = static_cast<UCHAR>(cts >> 8);
    sp[3] = static_cast<UCHAR>(cts);
    sp[4] = static_cast<UCHAR>(n >> 16);
    sp[5] = static_cast<UCHAR>(n >> 8);
    sp[6] = static_cast<UCHAR>(n);
    FinishPacket(&p, false);
    // The copy comes after FinishPacket so that each subpacket receives the parity byte together
    // with the data it covers; copying earlier would need the parity to be computed later.
    for (int k = 1; k < 4; ++k)
        p.Subpacket[k] = p.Subpacket[0];
    (void)HdmiWritePacket(view, &p, HDMI_PACKET_BYTES, HDMI_SLOT_CLOCK_REGENERATION);
}
