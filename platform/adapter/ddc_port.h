// The display data channel of one output as the adapter wires it: a CR port register (CR A0, AA, C5 or C6 of
// bank 0) whose bits 0 and 1 drive SCL and SDA open-drain (1 releases the line, 0 pulls it low), whose bits 2 and
// 3 read the lines as they are on the bus, pulled up when nobody pulls them low, and whose other bits are stored.
//
// An I2C slave can be attached to the port: an EDID EEPROM answering at 0xA0 (write, the offset) and 0xA1
// (read), with random reads by repeated start, sequential reads with the address wrapping in its 128 or 256
// bytes. With nothing attached, or at any other address, nobody acknowledges. The slave can stretch the clock:
// it holds SCL low for a number of reads of the port register after the master releases it.
//
// Every write to the port register is logged with the line levels that followed.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/adapter/bounded_log.h"

namespace plat::adapter {

inline constexpr uint8_t kDdcPortRegisters[4] = {0xA0, 0xAA, 0xC5, 0xC6};
inline constexpr uint8_t kDdcSclDrive = 0x01;
inline constexpr uint8_t kDdcSdaDrive = 0x02;
inline constexpr uint8_t kDdcSclSense = 0x04;
inline constexpr uint8_t kDdcSdaSense = 0x08;
inline constexpr uint8_t kEdidSlaveAddress = 0xA0;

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
    // Attaches an EDID EEPROM holding these bytes (128 or 256; longer contents are cut to 256).
    void AttachEeprom(std::vector<uint8_t> contents);
    void Detach();
    bool HasSlave() const { return !eeprom_.empty(); }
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

    std::vector<uint8_t> eeprom_;
    State state_ = State::Idle;
    State afterAck_ = State::Idle;
    Byte receiving_ = Byte::Address;
    uint8_t shift_ = 0;
    int bits_ = 0;
    bool byteDone_ = false;
    bool reading_ = false;
    bool masterAcked_ = false;
    uint8_t pointer_ = 0;
    int txBit_ = 7;
    uint8_t txByte_ = 0xFF;

    std::vector<uint8_t> addresses_;
    std::vector<DdcLineState> log_;
    uint64_t logDropped_ = 0;
};

} // namespace plat::adapter
