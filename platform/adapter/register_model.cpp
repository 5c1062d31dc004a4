/*
 * Models a VGA-style register set in memory and answers both port and memory-mapped accesses to
 * it. Read and Write funnel into Dispatch, which logs the access first and then sends each byte to
 * VgaRead or VgaWrite, or the whole access to the plain byte window. Index ports choose a
 * register, and the bank bits in sr2a_, the controller select and crc8Bank9_ choose which file a
 * data port reaches, so the order of writes matters. Register accesses also leave an event tied to
 * the logged access. Scripts, counters and hooks change what status reads return, while Get and
 * Set touch the stored bytes without logging.
 */
#include "platform/adapter/register_model.h"

#include <cstring>

#include "shared/registers.h"

namespace plat::adapter {

namespace {
// The files through which a DDC port register reaches its lines: bank 0 for all four, and the class-7 bank as
// well for the two ports at C5 and C6.
bool DdcFile(File f, int port) {
    return f == File::Cr || (f == File::CrBank7 && port >= 2);
}
} // namespace

const char* FileName(File file) {
    switch (file) {
        case File::Sr:
            return "SR";
        case File::Sr2:
            return "SR(2A.0)";
        case File::Cr:
            return "CR";
        case File::CrIga2:
            return "CR(IGA2)";
        case File::CrBank7:
            return "CR(2A=08)";
        case File::CrBank8:
            return "CR(2A=04)";
        case File::CrBank9a:
            return "CR(2A=06,C8=0)";
        case File::CrBank9b:
            return "CR(2A=06,C8=1)";
        case File::CrBank9c:
            return "CR(2A=06,C8=2)";
        case File::CrBank9d:
            return "CR(2A=06,C8=3)";
        case File::Gr:
            return "GR";
        case File::Ar:
            return "AR";
        case File::Count:
            break;
    }
    // Reached for File::Count, which marks events that belong to no register file.
    return "?";
}

// The object registers its own address, so the destructor has to withdraw the same pointer before
// the storage goes away.
RegisterModel::RegisterModel(bool claimPorts) : claimPorts_(claimPorts), window_(kWindowBytes, 0) {
    plat::AddIoHandler(this);
}

RegisterModel::~RegisterModel() {
    plat::RemoveIoHandler(this);
}

static bool IsBank9(File f) {
    return f >= File::CrBank9a && f <= File::CrBank9d;
}

// The single mapping from a file and index to storage. Registers seen through several files share
// one cell here, so Get, Set and the comparison in WritesTo all agree on what is the same
// register.
uint8_t* RegisterModel::Cell(File file, uint8_t index) {
    // Both SR files show the same bank select. Without this, a write made while Sr2 is selected
    // would not reach the byte that CurrentSrFile tests, and the selection could not be switched
    // back through the data port.
    if ((file == File::Sr || file == File::Sr2) && index == SR_2A_BANK_SELECT)
        return &sr2a_;
    // The bank 9 files share their own selector for the same reason: it must stay reachable from
    // whichever of the four is current.
    if (IsBank9(file) && index == CR_C8_BANK_INDEX)
        return &crc8Bank9_;
    // AR has 32 registers, so higher index bits are ignored: 0x25 reaches register 0x05.
    if (file == File::Ar)
        index &= 0x1F;
    return &files_[static_cast<int>(file)][index];
}

const uint8_t* RegisterModel::Cell(File file, uint8_t index) const {
    return const_cast<RegisterModel*>(this)->Cell(file, index);
}

// The low two bits of the DAC select pick the palette: 2 gives the second one, while 0, 1 and 3
// give the first. The register is read from File::Sr even while Sr2 is selected.
std::array<RegisterModel::DacColor, 256>& RegisterModel::SelectedPalette() {
    constexpr uint8_t kSelectMask = 0x03, kSecondDac = 0x02;
    return palettes_[(Get(File::Sr, SR_47_DAC_SELECT) & kSelectMask) == kSecondDac ? 1 : 0];
}

// True only when the low three bits are exactly 4; 0x0C qualifies, 0x05 does not. VgaWrite then
// treats 0x3C8 and 0x3C9 as packet slot ports instead of palette ports.
bool RegisterModel::PacketSlotsMapped() const {
    constexpr uint8_t kPortMapMask = 0x07, kPacketSlotMap = 0x04;
    return (Get(File::Sr, SR_47_DAC_SELECT) & kPortMapMask) == kPacketSlotMap;
}

uint8_t RegisterModel::Get(File file, uint8_t index) const {
    return *Cell(file, index);
}
// Stores directly, with no event, hook or DDC line change. Setting a bank select this way still
// redirects later data port accesses.
void RegisterModel::Set(File file, uint8_t index, uint8_t value) {
    *Cell(file, index) = value;
}

// For File::Ar the 32 registers repeat eight times, because Cell masks the index.
std::array<uint8_t, 256> RegisterModel::Snapshot(File file) const {
    std::array<uint8_t, 256> out{};
    for (int i = 0; i < 256; ++i)
        out[i] = Get(file, static_cast<uint8_t>(i));
    return out;
}

void RegisterModel::Fill(File file, const std::function<uint8_t(uint8_t)>& fill) {
    // AR stops at 32: going on to 256 would wrap in Cell, and the value for 0x20 would overwrite
    // register 0x00.
    int count = file == File::Ar ? 0x20 : 256;
    for (int i = 0; i < count; ++i)
        Set(file, static_cast<uint8_t>(i), fill(static_cast<uint8_t>(i)));
}

// Bit 0 of sr2a_ is masked off because it selects the SR file, so 0x08 and 0x09 both give CrBank7.
// A bank match wins over the controller select, which is consulted only when no bank matches. With
// 0x46 and a C8 value of 5, the bank 9 number is 5 & 3 = 1.
File RegisterModel::CurrentCrFile() const {
    switch (sr2a_ & 0xFE) {
        case 0x08:
            return File::CrBank7;
        case 0x04:
            return File::CrBank8;
        case 0x06:
        case 0x46:
            return CrBank9(crc8Bank9_ & 3);
        default:
            break;
    }
    if (files_[static_cast<int>(File::Sr)][SR_26_CRTC_SELECT] & 0x0F)
        return File::CrIga2;
    return File::Cr;
}

File RegisterModel::CurrentSrFile() const {
    return (sr2a_ & 1) ? File::Sr2 : File::Sr;
}

// Assembles bytes in little-endian order: 0x34 followed by 0x12 reads as 0x1234. Bytes past the
// window's end read as zero. The width must not exceed 4, since a larger shift would leave the
// 32-bit result.
uint32_t RegisterModel::MmioGet(uint32_t offset, int width) const {
    uint32_t v = 0;
    for (int i = 0; i < width && offset + i < kWindowBytes; ++i)
        v |= uint32_t(window_[offset + i]) << (8 * i);
    return v;
}

void RegisterModel::MmioSet(uint32_t offset, uint32_t value, int width) {
    for (int i = 0; i < width && offset + i < kWindowBytes; ++i)
        window_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Resetting the dropped counts together with the logs restarts the access numbers that Record
// derives from them. Registers, scripts and status read counters keep their state.
void RegisterModel::ClearLog() {
    log_.clear();
    events_.clear();
    mmioWrites_.clear();
    logDropped_ = eventsDropped_ = mmioWritesDropped_ = 0;
}

// Compares storage cells rather than names, so a bank select written through Sr2 is also found
// under Sr. A DDC write made through CrBank7 is copied into Cr but found only under CrBank7, the
// file it was recorded with.
std::vector<uint8_t> RegisterModel::WritesTo(File file, uint8_t index) const {
    std::vector<uint8_t> out;
    for (const RegEvent& e : events_) {
        bool data = e.reg == Reg::SrData || e.reg == Reg::CrData || e.reg == Reg::GrData || e.reg == Reg::ArData;
        // The data test must come first: other events may carry File::Count, which Cell has no
        // registers for.
        if (data && e.dir == Dir::Write && Cell(e.file, uint8_t(e.index)) == Cell(file, index))
            out.push_back(static_cast<uint8_t>(e.value));
    }
    return out;
}

std::vector<RegEvent> RegisterModel::EventsOf(Reg reg) const {
    std::vector<RegEvent> out;
    for (const RegEvent& e : events_)
        if (e.reg == reg)
            out.push_back(e);
    return out;
}

void RegisterModel::Record(Reg reg, File file, uint32_t index, Dir dir, uint32_t value, uint8_t width) {
    // The running number of the latest access, counting entries already dropped: 10 dropped and 5
    // held gives 14. All events of one wide access share it, which relies on Dispatch logging
    // before it touches a register.
    const size_t access = log_.empty() ? 0 : static_cast<size_t>(logDropped_ + log_.size() - 1);
    AppendToLog(events_, RegEvent{access, reg, file, index, dir, value, width}, eventsDropped_);
    if (eventHook_)
        eventHook_(events_.back());
}

// Gives the scripted level for a read number counted from the script's start. With lowReads 3 and
// highReads 2, reads 0 to 2 are low, 3 and 4 high, and 5 low again; with startHigh, reads 0 and 1
// are high and 2 to 4 low.
bool RegisterModel::ScriptBit(const StatusScript& s, uint64_t read) const {
    switch (s.mode) {
        case StatusScript::StuckLow:
            return false;
        case StatusScript::StuckHigh:
            return true;
        case StatusScript::Toggle: {
            uint64_t period = uint64_t(s.lowReads) + s.highReads;
            // An empty cycle stays low and avoids a modulo by zero.
            if (period == 0)
                return false;
            uint64_t phase = read % period;
            if (s.startHigh)
                return phase < s.highReads;
            return phase >= s.lowReads;
        }
    }
    return false;
}

// Reads are not passive here: they advance the palette position, count down busy bits, step the
// status scripts and reset the attribute port. The port must lie in the VGA range, since the
// default case uses it as an array offset.
uint8_t RegisterModel::VgaRead(uint32_t port) {
    switch (port) {
        case 0x3C0:
            Record(Reg::ArIndex, File::Ar, arIndex_, Dir::Read, arIndex_);
            return arIndex_;
        case 0x3C1: {
            uint8_t v = Get(File::Ar, arIndex_);
            Record(Reg::ArData, File::Ar, arIndex_ & 0x1F, Dir::Read, v);
            return v;
        }
        case 0x3C2: {
            // A hook, when set, replaces the stored status altogether.
            uint8_t v = inputStatus0Hook_ ? inputStatus0Hook_() : inputStatus0_;
            Record(Reg::InputStatus0, File::Count, 0, Dir::Read, v);
            return v;
        }
        case 0x3C4:
            Record(Reg::SrIndex, File::Count, 0, Dir::Read, srIndex_);
            return srIndex_;
        case 0x3C5: {
            File f = CurrentSrFile();
            uint8_t v = Get(f, srIndex_);
            Record(Reg::SrData, f, srIndex_, Dir::Read, v);
            return v;
        }
        case 0x3C6:
            Record(Reg::DacMask, File::Count, 0, Dir::Read, dacMask_);
            return dacMask_;
        case 0x3C7: {
            uint8_t v = dacReading_ ? 3 : 0;
            Record(Reg::DacState, File::Count, 0, Dir::Read, v);
            return v;
        }
        case 0x3C8:
            Record(Reg::DacWriteIndex, File::Count, 0, Dir::Read, dacWriteIndex_);
            return dacWriteIndex_;
        case 0x3C9: {
            const DacColor& c = SelectedPalette()[dacReadIndex_];
            uint8_t v = dacComponent_ == 0 ? c.r : dacComponent_ == 1 ? c.g : c.b;
            Record(Reg::DacData, File::Count, dacReadIndex_, Dir::Read, v);
            // The component counter is shared with palette writes, so reads and writes must not be
            // interleaved without setting an index again. After blue the read index moves to the
            // next colour.
            if (++dacComponent_ == 3) {
                dacComponent_ = 0;
                ++dacReadIndex_;
            }
            return v;
        }
        case 0x3CA:
            Record(Reg::FeatureControl, File::Count, 0, Dir::Read, feature_);
            return feature_;
        case 0x3CC:
            Record(Reg::MiscOutput, File::Count, 0, Dir::Read, misc_);
            return misc_;
        case 0x3CE:
            Record(Reg::GrIndex, File::Count, 0, Dir::Read, grIndex_);
            return grIndex_;
        case 0x3CF: {
            uint8_t v = Get(File::Gr, grIndex_);
            Record(Reg::GrData, File::Gr, grIndex_, Dir::Read, v);
            return v;
        }
        case 0x3D4:
            Record(Reg::CrIndex, File::Count, 0, Dir::Read, crIndex_);
            return crIndex_;
        case 0x3D5: {
            File f = CurrentCrFile();
            uint8_t v = Get(f, crIndex_);
            // The port object may alter the byte returned, but the stored register stays as it was
            // written.
            if (int port = DdcPortOf(crIndex_); port >= 0 && DdcFile(f, port))
                v = ddc_[port].Read(v);
            if (f == File::Cr && crIndex_ == CR_A1_OUTPUT_STRAPS) {
                // The switch-busy bit: set while scripted reads remain, then as stored.
                ++crA1Reads_;
                // A count of 2 makes two reads busy and the third return the stored byte. The
                // never-clears value is not counted down, so it stays busy.
                if (crA1BusyReads_ > 0) {
                    v |= 0x01;
                    if (crA1BusyReads_ != kCrA1NeverClears)
                        --crA1BusyReads_;
                }
            }
            if ((f == File::Cr || f == File::CrIga2) && crIndex_ == CR_33_STREAMS_STATUS) {
                // The streams engine's busy bit of the selected controller, which also follows its vertical blank
                // where a script says.
                const int c = f == File::CrIga2 ? 1 : 0;
                // The counter is used before its increment, so a script whose start equals the
                // current count sees this as read 0. Blank script and busy count both set the same
                // bit, and either is enough.
                if (ScriptBit(blank_[c], uint32_t(streamsStatusReads_[c] - blankStart_[c])))
                    v |= 0x04;
                ++streamsStatusReads_[c];
                if (streamsBusyReads_[c] > 0) {
                    v |= 0x04;
                    if (streamsBusyReads_[c] != kCrA1NeverClears)
                        --streamsBusyReads_[c];
                }
            }
            Record(Reg::CrData, f, crIndex_, Dir::Read, v);
            return v;
        }
        case 0x3DA: {
            // One counter numbers the reads for both scripts, and each subtracts its own start, so
            // they can begin at different times.
            uint64_t n = status1Reads_++;
            uint8_t v = inputStatus1Base_ & ~0x09;
            if (ScriptBit(retrace_, n - retraceStart_))
                v |= 0x08;
            if (ScriptBit(display_, n - displayStart_))
                v |= 0x01;
            // Reading this port makes the next write to 0x3C0 an index again, whatever state the
            // pair was left in.
            arData_ = false;
            Record(Reg::InputStatus1, File::Count, 0, Dir::Read, v);
            return v;
        }
        default: {
            uint8_t v = otherPorts_[port - kVgaFirstPort];
            Record(Reg::OtherPort, File::Count, port, Dir::Read, v);
            return v;
        }
    }
}

void RegisterModel::VgaWrite(uint32_t port, uint8_t value) {
    switch (port) {
        case 0x3C0:
            // Index and data share this port and alternate. After a read of 0x3DA, writing 0x10
            // and then 0x01 stores 0x01 in AR 0x10.
            if (!arData_) {
                arIndex_ = value;
                Record(Reg::ArIndex, File::Ar, value, Dir::Write, value);
            } else {
                Set(File::Ar, arIndex_, value);
                Record(Reg::ArData, File::Ar, arIndex_ & 0x1F, Dir::Write, value);
            }
            arData_ = !arData_;
            return;
        case 0x3C2:
            // Read back at 0x3CC; a read of 0x3C2 itself returns input status 0.
            misc_ = value;
            Record(Reg::MiscOutput, File::Count, 0, Dir::Write, value);
            return;
        case 0x3C4:
            srIndex_ = value;
            Record(Reg::SrIndex, File::Count, 0, Dir::Write, value);
            return;
        case 0x3C5: {
            // The file is fixed before the store because writing the bank select changes the
            // current file, and the event must name the one actually written.
            File f = CurrentSrFile();
            Set(f, srIndex_, value);
            Record(Reg::SrData, f, srIndex_, Dir::Write, value);
            return;
        }
        case 0x3C6:
            dacMask_ = value;
            Record(Reg::DacMask, File::Count, 0, Dir::Write, value);
            return;
        case 0x3C7:
            dacReadIndex_ = value;
            dacComponent_ = 0;
            dacReading_ = true;
            Record(Reg::DacReadIndex, File::Count, 0, Dir::Write, value);
            return;
        case 0x3C8:
            // While the slots are mapped, the palette's index, component and read state stay
            // untouched. The slot mask assumes a power-of-two slot count.
            if (PacketSlotsMapped()) {
                packetSlot_ = value & (kPacketSlots - 1);
                // Packet bytes arrive highest first, so the position starts at the last byte and
                // counts down.
                packetByte_ = kPacketBytes - 1;
                Record(Reg::DacWriteIndex, File::Count, 0, Dir::Write, value);
                return;
            }
            dacWriteIndex_ = value;
            dacComponent_ = 0;
            dacReading_ = false;
            Record(Reg::DacWriteIndex, File::Count, 0, Dir::Write, value);
            return;
        case 0x3C9: {
            if (PacketSlotsMapped()) {
                packetSlots_[packetSlot_][packetByte_] = value;
                Record(Reg::DacData, File::Count, packetSlot_, Dir::Write, value);
                // After byte 0 the position wraps to the top of the same slot; unlike the palette,
                // the slot does not advance on its own.
                packetByte_ = packetByte_ == 0 ? kPacketBytes - 1 : packetByte_ - 1;
                return;
            }
            DacColor& c = SelectedPalette()[dacWriteIndex_];
            (dacComponent_ == 0 ? c.r : dacComponent_ == 1 ? c.g : c.b) = value;
            Record(Reg::DacData, File::Count, dacWriteIndex_, Dir::Write, value);
            if (++dacComponent_ == 3) {
                dacComponent_ = 0;
                ++dacWriteIndex_;
            }
            return;
        }
        case 0x3CE:
            grIndex_ = value;
            Record(Reg::GrIndex, File::Count, 0, Dir::Write, value);
            return;
        case 0x3CF:
            Set(File::Gr, grIndex_, value);
            Record(Reg::GrData, File::Gr, grIndex_, Dir::Write, value);
            return;
        case 0x3D4:
            crIndex_ = value;
            Record(Reg::CrIndex, File::Count, 0, Dir::Write, value);
            return;
        case 0x3D5: {
            // Taken before the store, since a write to the C8 selector changes which bank is
            // current.
            File f = CurrentCrFile();
            Set(f, crIndex_, value);
            if (int port = DdcPortOf(crIndex_); port >= 0 && DdcFile(f, port)) {
                // Both views hold the byte the lines were driven with.
                Set(File::Cr, crIndex_, value);
                // A write through either view reaches the other: the line above covers Cr, this
                // one the bank 7 copy. Both are stored before the lines are driven.
                if (port >= 2)
                    Set(File::CrBank7, crIndex_, value);
                ddc_[port].Write(value);
            }
            Record(Reg::CrData, f, crIndex_, Dir::Write, value);
            return;
        }
        case 0x3DA:
            feature_ = value;
            Record(Reg::FeatureControl, File::Count, 0, Dir::Write, value);
            return;
        default:
            // Writes to 0x3C1, 0x3CA and 0x3CC land here too, but reads of those ports return
            // other state, so the stored byte does not come back through them.
            otherPorts_[port - kVgaFirstPort] = value;
            Record(Reg::OtherPort, File::Count, port, Dir::Write, value);
            return;
    }
}

// Ports are claimed only when the constructor asked for it. Only the first byte's address is
// checked, so a wide access may run past the end, and Dispatch deals with the excess.
bool RegisterModel::Handles(IoForm form, uintptr_t address) const {
    if (form == IoForm::Port)
        return claimPorts_ && address >= kVgaFirstPort && address <= kVgaLastPort;
    return address >= WindowAddress() && address - WindowAddress() < kWindowBytes;
}

static bool InMirror(uint32_t offset) {
    return offset >= kVgaMirrorOffset + kVgaFirstPort && offset <= kVgaMirrorOffset + kVgaLastPort;
}

uint32_t RegisterModel::Dispatch(Form form, uintptr_t address, uint32_t offset, int bytes, Dir dir, uint32_t value) {
    AppendToLog(log_, Access{form, address, offset, static_cast<uint8_t>(bytes), dir, value}, logDropped_);
    // Kept so the result can be filled in at the end. Hooks run in between and must not clear the
    // log, or this index would no longer name the entry.
    size_t at = log_.size() - 1;
    uint32_t result = 0;
    if (form == Form::Port) {
        // Lowest byte first, so one 16-bit write can select and store: 0x0F2A to 0x3C4 sets index
        // 0x2A, then writes 0x0F through 0x3C5.
        for (int i = 0; i < bytes; ++i) {
            uint32_t port = offset + i;
            uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
            if (port > kVgaLastPort) { // a wide access running past the range reaches nothing
                if (dir == Dir::Read)
                    result |= 0xFFu << (8 * i);
                continue;
            }
            if (dir == Dir::Read)
                result |= uint32_t(VgaRead(port)) << (8 * i);
            else
                VgaWrite(port, byte);
        }
    } else if (InMirror(offset) || (bytes > 1 && InMirror(offset + bytes - 1))) {
        // An access touching the mirror is split because it may straddle its edge; each byte goes
        // to the register or the window by its own offset.
        for (int i = 0; i < bytes; ++i) {
            uint32_t off = offset + i;
            uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
            if (InMirror(off)) {
                uint32_t port = off - kVgaMirrorOffset;
                if (dir == Dir::Read)
                    result |= uint32_t(VgaRead(port)) << (8 * i);
                else
                    VgaWrite(port, byte);
            } else if (dir == Dir::Read) {
                result |= uint32_t(window_[off]) << (8 * i);
            } else {
                // Window bytes beside the mirror are stored without an Mmio event, a read hook or
                // an entry in mmioWrites_.
                window_[off] = byte;
            }
        }
    } else {
        int n = bytes;
        // Cuts an access at the window's end: 4 bytes starting 2 before it become 2, and the
        // missing high bytes read as zero. The log keeps the requested width.
        if (offset + n > kWindowBytes)
            n = static_cast<int>(kWindowBytes - offset);
        if (dir == Dir::Read) {
            result = MmioGet(offset, n);
            // Only a whole 32-bit read shows the queued total, laid over that field of the stored
            // word; a narrower read returns the stored bytes.
            if (offset == R_008290_HDMI_DOORBELL && n == 4)
                result = (result & C_008290_QUEUED) | S_008290_QUEUED(audioQueued_);
            if (mmioReadHook_) {
                uint32_t hooked = result;
                // The hook sees the finished value and replaces it only by returning true. The
                // replacement goes to the reader and the logs, not into the window.
                if (mmioReadHook_(offset, bytes, hooked))
                    result = hooked;
            }
        } else {
            MmioSet(offset, value, n);
            // Each whole 32-bit write adds its ADD field to the total that later reads report:
            // adding 2 and then 3 raises it by 5.
            if (offset == R_008290_HDMI_DOORBELL && n == 4)
                audioQueued_ += G_008290_ADD(value);
            AppendToLog(mmioWrites_, MmioWrite{offset, static_cast<uint8_t>(bytes), value}, mmioWritesDropped_);
        }
        Record(Reg::Mmio, File::Count, offset, dir, dir == Dir::Read ? result : value, static_cast<uint8_t>(bytes));
    }
    // The value was unknown when the entry was logged, so until now a read's entry holds the 0
    // passed in by Read.
    if (dir == Dir::Read)
        log_[at].value = result;
    return result;
}

uint32_t RegisterModel::Read(IoForm form, uintptr_t address, int bytes) {
    if (form == IoForm::Port)
        return Dispatch(Form::Port, address, static_cast<uint32_t>(address), bytes, Dir::Read, 0);
    // The subtraction assumes Handles accepted the address; one below the window would wrap to a
    // huge offset.
    return Dispatch(Form::Mmio, address, static_cast<uint32_t>(address - WindowAddress()), bytes, Dir::Read, 0);
}

void RegisterModel::Write(IoForm form, uintptr_t address, int bytes, uint32_t value) {
    if (form == IoForm::Port)
        Dispatch(Form::Port, address, static_cast<uint32_t>(address), bytes, Dir::Write, value);
    else
        Dispatch(Form::Mmio, address, static_cast<uint32_t>(address - WindowAddress()), bytes, Dir::Write, value);
}

} // namespace plat::adapter
