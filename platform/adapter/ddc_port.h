// The display data channel of one output as the adapter wires it: a CR port register (CR A0, AA, C5 or C6 of
// bank 0) whose bits 0 and 1 drive SCL and SDA open-drain (1 releases the line, 0 pulls it low), whose bits 2 and
// 3 read the lines as they are on the bus, pulled up when nobody pulls them low, and whose other bits are stored.
//
// A set of I2C slaves can be attached to the port: EDID EEPROMs (at 0xA0 by default; 0xA2 and 0xA6 for EDID 2.0)
// answering at the address (write, the offset) and address + 1 (read), with random reads by repeated start,
// sequential reads with the address wrapping in its 128 or 256 bytes; and a DDC/CI display at 0x6E (writes are
// acknowledged and kept) and 0x6F (each read sends its reply from the first byte, the 0x80 | length byte second
// as the display writes it). At any other address nobody acknowledges. The slaves can stretch the clock: they
// hold SCL low for a number of reads of the port register after the master releases it; and a read can stop
// early: after n bytes the slave lets the data line go, so the master reads ones.
//
// Every write to the port register is logged with the line levels that followed.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/adapter/bounded_log.h"
#include "shared/vga_indices.h"

namespace plat::adapter {

inline constexpr uint8_t kDdcPortRegisters[4] = {CR_A0_DDC_PORT_0, CR_AA_DDC_PORT_1, CR_C5_DDC_PORT_2,
                                                 CR_C6_DDC_PORT_3};
inline constexpr uint8_t kDdcSclDrive = 0x01;
inline constexpr uint8_t kDdcSdaDrive = 0x02;
inline constexpr uint8_t kDdcSclSense = 0x04;
inline constexpr uint8_t kDdcSdaSense = 0x08;
inline constexpr uint8_t kEdidSlaveAddress = 0xA0;
inline constexpr uint8_t kDdcCiSlaveAddress = 0x6E;

// The port (0 to 3) of a DDC port register, or -1.
int DdcPortOf(uint8_t crIndex);

struct DdcLineState {
    uint8_t written; // the byte written to the port register
    bool scl;        // line levels on the bus afterwards
    bool sda;
};

class DdcPort {
public:
    // ---- the slave
    // Attaches an EDID EEPROM holding these bytes (128 or 256; longer contents are cut to 256) at the address
    // (its write form), replacing a slave there.
    void AttachEeprom(std::vector<uint8_t> contents, uint8_t address = kEdidSlaveAddress);
    // Attaches a DDC/CI display at 0x6E/0x6F whose reads answer these bytes.
    void AttachDdcCi(std::vector<uint8_t> reply);
    void Detach(); // every slave
    bool HasSlave() const { return !slaves_.empty(); }
    // Each later read transfer stops after `bytes` bytes: the slave sends ones from then on.
    void StopReadsAfter(uint32_t bytes) { stopAfter_ = bytes; }
    // Bytes written to the DDC/CI display after its address (offset byte included), in order.
    const std::vector<uint8_t>& DdcCiWritten() const { return ddcCiWritten_; }
    // The slave holds SCL low for `reads` reads of the port register after each of the next `releases` times the
    // master releases SCL.
    void StretchClock(uint32_t reads, uint32_t releases = 1);

    // ---- the register, as the register model reaches it
    // The register byte as stored (a test may have preloaded it: the port takes it over without a line event), with
    // bits 2 and 3 from the bus.
    uint8_t Read(uint8_t stored);
    void Write(uint8_t value); // drives the lines and logs the state

    // ---- observation
    bool Scl() const { return !sclHeld_ && (stored_ & kDdcSclDrive); }
    bool Sda() const { return (stored_ & kDdcSdaDrive) && slaveSda_; }
    const std::vector<DdcLineState>& Log() const { return log_; }
    uint64_t LogDropped() const { return logDropped_; }
    void ClearLog() {
        log_.clear();
        logDropped_ = 0;
    }
    // Reads of the port register made while the slave held SCL low.
    uint64_t StretchedReads() const { return stretchedReads_; }
    // Addresses the slave saw after a start condition, and the offsets written to it.
    const std::vector<uint8_t>& Addresses() const { return addresses_; }

private:
    enum class State : uint8_t { Idle, Receive, Ack, Transmit, MasterAck };
    enum class Byte : uint8_t { Address, Offset, Data };
    void LinesChanged(bool oldScl, bool oldSda);
    void RisingEdge();
    void FallingEdge();
    void ByteReceived();
    void LoadTransmitByte();

    uint8_t stored_ = 0x03;
    bool slaveSda_ = true;
    bool sclHeld_ = false;
    uint32_t holdReads_ = 0;
    uint32_t stretchReads_ = 0, stretchReleases_ = 0;
    uint64_t stretchedReads_ = 0;

    struct Slave {
        uint8_t address; // write form
        bool ddcCi;
        std::vector<uint8_t> bytes;
        uint8_t pointer;
    };
    Slave* Find(uint8_t address);
    std::vector<Slave> slaves_;
    Slave* selected_ = nullptr;
    uint32_t stopAfter_ = UINT32_MAX;
    uint32_t sent_ = 0;
    std::vector<uint8_t> ddcCiWritten_;
    State state_ = State::Idle;
    State afterAck_ = State::Idle;
    Byte receiving_ = Byte::Address;
    uint8_t shift_ = 0;
    int bits_ = 0;
    bool byteDone_ = false;
    bool reading_ = false;
    bool masterAcked_ = false;
    int txBit_ = 7;
    uint8_t txByte_ = 0xFF;

    std::vector<uint8_t> addresses_;
    std::vector<DdcLineState> log_;
    uint64_t logDropped_ = 0;
};

} // namespace plat::adapter
