// The adapter's register model: the VGA-compatible indexed register block (SR, CR, GR, AR, miscellaneous
// output, input status, DAC) with its banks, reachable through I/O ports 0x3C0-0x3DF and through the register
// window's mirror at +0x8000 + port, and a plain MMIO register file for every other window offset.
//
// Both forms reach the same registers. Multi-byte accesses split into byte accesses at consecutive addresses,
// so a word write to an index port writes the index, then the data. Every access is logged in order, and each
// byte access is decoded into a register event at the moment it happens (the model knows the bank then). The
// logs keep their most recent entries (bounded_log.h) and count the ones they let go.
// The model refuses no write because of a lock state: unlock sequences are visible only in the log.
//
// Banks (each a 256-byte file that tests can preload and read):
//   - CR by SR2A, bit 0 ignored: 0x08 the class-7 file, 0x04 the class-8 file, 0x06 or 0x46 the class-9 file;
//     the class-9 file has four sub-files picked by CRC8 bits 0-1, and CRC8 itself is one register shared by
//     the four. Any other SR2A value gives bank 0.
//   - With bank 0 selected, CR reaches the second display controller's file while SR26 bits 0-3 are not 0.
//     SR26 is the register of the first SR file.
//   - SR2A bit 0 selects the second SR file; SR2A itself is one register shared by both SR files.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/adapter/bounded_log.h"
#include "platform/adapter/ddc_port.h"
#include "platform/kernel/hal_io.h"

namespace plat::adapter {

inline constexpr uint32_t kWindowBytes = 0x50000;    // the register window (BAR 0)
inline constexpr uint32_t kVgaMirrorOffset = 0x8000; // window + 0x8000 + port reaches the port
inline constexpr uint32_t kVgaFirstPort = 0x3C0;
inline constexpr uint32_t kVgaLastPort = 0x3DF;

// The 256-byte register files.
enum class File : uint8_t {
    Sr,       // SR, SR2A bit 0 clear
    Sr2,      // SR, SR2A bit 0 set
    Cr,       // CR bank 0, first display controller
    CrIga2,   // CR bank 0 while SR26 bits 0-3 are not 0
    CrBank7,  // CR while SR2A (bit 0 ignored) is 0x08
    CrBank8,  // CR while SR2A (bit 0 ignored) is 0x04
    CrBank9a, // CR while SR2A (bit 0 ignored) is 0x06 or 0x46, CRC8 bits 0-1 = 0
    CrBank9b, // ... = 1
    CrBank9c, // ... = 2
    CrBank9d, // ... = 3
    Gr,
    Ar, // indexes 0x00-0x1F are distinct; the index port keeps the whole byte written
    Count,
};
inline constexpr int kFileCount = static_cast<int>(File::Count);
// The class-9 sub-file for CRC8 bits 0-1.
constexpr File CrBank9(int sub) {
    return static_cast<File>(static_cast<int>(File::CrBank9a) + (sub & 3));
}
const char* FileName(File file);

enum class Form : uint8_t { Port, Mmio };
enum class Dir : uint8_t { Read, Write };

// One access as the driver made it.
struct Access {
    Form form;
    uintptr_t address; // port number, or absolute address in the window
    uint32_t offset;   // port number, or offset in the window
    uint8_t width;     // bytes
    Dir dir;
    uint32_t value;
};

// What a byte access (or a plain MMIO access) did to the registers.
enum class Reg : uint8_t {
    SrIndex,
    SrData, // file Sr or Sr2
    CrIndex,
    CrData, // file Cr, CrIga2, CrBank7, CrBank8, CrBank9*
    GrIndex,
    GrData,
    ArIndex,        // a write to 0x3C0 in index state, or a read of 0x3C0
    ArData,         // a write to 0x3C0 in data state, or a read of 0x3C1
    MiscOutput,     // write 0x3C2, read 0x3CC
    InputStatus0,   // read 0x3C2
    InputStatus1,   // read 0x3DA (also resets the attribute flip-flop)
    FeatureControl, // write 0x3DA, read 0x3CA
    DacMask,        // 0x3C6
    DacReadIndex,   // write 0x3C7
    DacState,       // read 0x3C7
    DacWriteIndex,  // 0x3C8
    DacData,        // 0x3C9
    OtherPort,      // any other port of the range
    Mmio,           // plain MMIO file (index = offset, value of the access width)
};

struct RegEvent {
    size_t access; // position of the access among all logged since ClearLog (Log()[access - LogDropped()])
    Reg reg;
    File file;      // for SrData, CrData, GrData, ArData
    uint32_t index; // register index for data events; the port for OtherPort; the offset for Mmio
    Dir dir;
    uint32_t value;
    uint8_t width; // 1, except Mmio events
};

// A bit of input status 1 over successive reads of 0x3DA.
struct StatusScript {
    enum Mode : uint8_t { StuckLow, StuckHigh, Toggle } mode = StuckLow;
    uint32_t lowReads = 1;  // Toggle: reads that see the bit clear,
    uint32_t highReads = 1; // then reads that see it set, repeating
    bool startHigh = false; // Toggle: the first phase is the set one
};

struct MmioWrite {
    uint32_t offset;
    uint8_t width;
    uint32_t value;
};

class RegisterModel : public plat::IoHandler {
public:
    // Creates the register block and its window and installs itself as an I/O handler (ports only when
    // claimPorts; a second adapter usually has no legacy ports). Removed again by the destructor.
    explicit RegisterModel(bool claimPorts = true);
    ~RegisterModel() override;
    RegisterModel(const RegisterModel&) = delete;
    RegisterModel& operator=(const RegisterModel&) = delete;

    // ---- the window
    uint8_t* Window() { return window_.data(); }
    uintptr_t WindowAddress() const { return reinterpret_cast<uintptr_t>(window_.data()); }

    // ---- register files (SR2A and the class-9 CRC8 are shared as described above)
    uint8_t Get(File file, uint8_t index) const;
    void Set(File file, uint8_t index, uint8_t value);
    // A copy of the whole file, shared registers included.
    std::array<uint8_t, 256> Snapshot(File file) const;
    // Fills a file with fill(index) (AR: indexes 0x00-0x1F); shared registers end with the value of the last
    // file filled.
    void Fill(File file, const std::function<uint8_t(uint8_t index)>& fill);

    // The file a CR data access reaches now, and the SR file an SR data access reaches now.
    File CurrentCrFile() const;
    File CurrentSrFile() const;

    // ---- other registers
    uint8_t SrIndex() const { return srIndex_; }
    uint8_t CrIndex() const { return crIndex_; }
    uint8_t GrIndex() const { return grIndex_; }
    uint8_t ArIndex() const { return arIndex_; } // the whole byte last written as the index
    bool ArExpectsData() const { return arData_; }
    void SetArExpectsData(bool data) { arData_ = data; }
    uint8_t MiscOutput() const { return misc_; }
    void SetMiscOutput(uint8_t v) { misc_ = v; }
    uint8_t FeatureControl() const { return feature_; }
    void SetInputStatus0(uint8_t v) { inputStatus0_ = v; }
    // Called on each read of input status 0 when set; its answer replaces the stored byte.
    void SetInputStatus0Hook(std::function<uint8_t()> hook) { inputStatus0Hook_ = std::move(hook); }
    // Bits of input status 1 other than 0 and 3.
    void SetInputStatus1Base(uint8_t v) { inputStatus1Base_ = v; }
    // Each script starts with the next read of 0x3DA.
    void SetRetraceScript(StatusScript s) {
        retrace_ = s;
        retraceStart_ = status1Reads_;
    } // bit 3
    void SetDisplayEnableScript(StatusScript s) {
        display_ = s;
        displayStart_ = status1Reads_;
    } // bit 0
    uint64_t InputStatus1Reads() const { return status1Reads_; }

    // ---- DAC
    struct DacColor {
        uint8_t r, g, b;
    };
    // Each display controller has its own DAC; SR47 bits 0-1 = 2 put the palette ports on the second one.
    DacColor Palette(uint8_t entry) const { return palettes_[0][entry]; }
    void SetPalette(uint8_t entry, DacColor c) { palettes_[0][entry] = c; }
    DacColor Palette(int controller, uint8_t entry) const { return palettes_[controller & 1][entry]; }
    void SetPalette(int controller, uint8_t entry, DacColor c) { palettes_[controller & 1][entry] = c; }
    uint8_t DacMaskValue() const { return dacMask_; }
    uint8_t DacWriteIndexValue() const { return dacWriteIndex_; }
    uint8_t DacReadIndexValue() const { return dacReadIndex_; }

    // ---- HDMI transmitter: while SR47 bits 0-2 are 0b100 the palette ports reach its 16 packet slots of 36 bytes
    // (0x3C8 selects a slot, 0x3C9 writes its bytes from byte 35 down; the palette is untouched).
    static constexpr int kPacketSlots = 16;
    static constexpr int kPacketBytes = 36;
    const std::array<uint8_t, kPacketBytes>& PacketSlot(int slot) const { return packetSlots_[slot & 15]; }
    // The audio packet queue behind MMIO 0x8290: a write of n (bits 0-7) adds n records; reads answer the records
    // queued in bits 8 and up. The transmitter sends them when a test says so.
    uint32_t AudioRecordsQueued() const { return audioQueued_; }
    void SetAudioRecordsQueued(uint32_t records) { audioQueued_ = records; }
    void ConsumeAudioRecords(uint32_t records) { audioQueued_ -= records < audioQueued_ ? records : audioQueued_; }

    // ---- DDC ports: the open-drain lines behind CR A0, AA, C5 and C6 of bank 0 (ddc_port.h), C5 and C6 also
    // reached through the class-7 bank (both views drive the same lines); a read of one of those registers answers
    // the lines as they are on the bus.
    DdcPort& Ddc(int port) { return ddc_[port & 3]; }

    // ---- plain MMIO file (window offsets outside the VGA mirror)
    uint32_t MmioGet(uint32_t offset, int width = 4) const;
    void MmioSet(uint32_t offset, uint32_t value, int width = 4);
    const std::vector<MmioWrite>& MmioWriteLog() const { return mmioWrites_; }
    uint64_t MmioWritesDropped() const { return mmioWritesDropped_; }
    // Called before a plain MMIO read; a value it returns replaces the stored one.
    // CRA1 bit 0, the BIOS's switch-busy status: set for the next `reads` reads of CRA1 (each read counts),
    // then as stored; kCrA1NeverClears keeps it set.
    static constexpr uint32_t kCrA1NeverClears = 0xFFFFFFFF;
    void SetCrA1BusyReads(uint32_t reads) { crA1BusyReads_ = reads; }
    uint32_t CrA1Reads() const { return crA1Reads_; }
    // CR33 bit 2, the streams engine's busy status of a display controller (0: file Cr, 1: file CrIga2): set
    // for the next `reads` reads of that CR33 (each read counts), then as stored; kCrA1NeverClears keeps it set.
    void SetStreamsBusyReads(int controller, uint32_t reads) { streamsBusyReads_[controller & 1] = reads; }
    uint32_t StreamsStatusReads(int controller) const { return streamsStatusReads_[controller & 1]; }
    // The same bit as the controller's vertical blank while that controller scans out: also set where the script
    // says, counted in reads of that CR33 from the next one (none by default: the bit reads as above).
    void SetVerticalBlankScript(int controller, StatusScript s) {
        blank_[controller & 1] = s;
        blankStart_[controller & 1] = streamsStatusReads_[controller & 1];
    }
    void SetMmioReadHook(std::function<bool(uint32_t offset, int width, uint32_t& value)> hook) {
        mmioReadHook_ = std::move(hook);
    }

    // ---- log
    const std::vector<Access>& Log() const { return log_; }
    const std::vector<RegEvent>& Events() const { return events_; }
    // Entries the logs let go (the oldest ones) since ClearLog.
    uint64_t LogDropped() const { return logDropped_; }
    uint64_t EventsDropped() const { return eventsDropped_; }
    // Called after each event is recorded (a test may react to a write, for example sense logic).
    void SetEventHook(std::function<void(const RegEvent&)> hook) { eventHook_ = std::move(hook); }
    void ClearLog();
    // Values written to one register, in order (data events of that file and index).
    std::vector<uint8_t> WritesTo(File file, uint8_t index) const;
    // Events of one kind, in order.
    std::vector<RegEvent> EventsOf(Reg reg) const;

    // ---- IoHandler
    bool Handles(IoForm form, uintptr_t address) const override;
    uint32_t Read(IoForm form, uintptr_t address, int bytes) override;
    void Write(IoForm form, uintptr_t address, int bytes, uint32_t value) override;

    // Direct access as if by the driver (logged), for tests that drive the model without the HAL.
    uint8_t PortRead(uint32_t port) { return static_cast<uint8_t>(Read(IoForm::Port, port, 1)); }
    void PortWrite(uint32_t port, uint8_t value) { Write(IoForm::Port, port, 1, value); }

private:
    uint8_t* Cell(File file, uint8_t index);
    const uint8_t* Cell(File file, uint8_t index) const;
    uint8_t VgaRead(uint32_t port);
    void VgaWrite(uint32_t port, uint8_t value);
    void Record(Reg reg, File file, uint32_t index, Dir dir, uint32_t value, uint8_t width = 1);
    bool ScriptBit(const StatusScript& s, uint64_t read) const;
    uint32_t Dispatch(Form form, uintptr_t address, uint32_t offset, int bytes, Dir dir, uint32_t value);

    bool claimPorts_;
    std::vector<uint8_t> window_;
    std::array<std::array<uint8_t, 256>, kFileCount> files_{};
    uint8_t sr2a_ = 0;
    uint8_t crc8Bank9_ = 0;
    uint8_t srIndex_ = 0, crIndex_ = 0, grIndex_ = 0, arIndex_ = 0;
    bool arData_ = false;
    uint8_t misc_ = 0x67, feature_ = 0, inputStatus0_ = 0, inputStatus1Base_ = 0;
    std::function<uint8_t()> inputStatus0Hook_;
    StatusScript retrace_{}, display_{};
    uint64_t status1Reads_ = 0, retraceStart_ = 0, displayStart_ = 0;
    std::array<std::array<DacColor, 256>, 2> palettes_{};
    std::array<DacColor, 256>& SelectedPalette();
    std::array<DdcPort, 4> ddc_{};
    bool PacketSlotsMapped() const;
    std::array<std::array<uint8_t, kPacketBytes>, kPacketSlots> packetSlots_{};
    uint8_t packetSlot_ = 0, packetByte_ = kPacketBytes - 1;
    uint32_t audioQueued_ = 0;
    uint8_t dacMask_ = 0xFF, dacWriteIndex_ = 0, dacReadIndex_ = 0, dacComponent_ = 0;
    bool dacReading_ = false;
    std::array<uint8_t, 32> otherPorts_{};
    std::vector<MmioWrite> mmioWrites_;
    std::function<bool(uint32_t, int, uint32_t&)> mmioReadHook_;
    uint32_t crA1BusyReads_ = 0, crA1Reads_ = 0;
    std::array<uint32_t, 2> streamsBusyReads_{}, streamsStatusReads_{};
    std::array<StatusScript, 2> blank_{};
    std::array<uint32_t, 2> blankStart_{};
    std::vector<Access> log_;
    std::vector<RegEvent> events_;
    uint64_t logDropped_ = 0, eventsDropped_ = 0, mmioWritesDropped_ = 0;
    std::function<void(const RegEvent&)> eventHook_;
};

} // namespace plat::adapter
