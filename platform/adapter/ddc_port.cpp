/*
 * Emulates I2C slaves bit by bit, driven only by the master's accesses to a port register. Write,
 * and a Read that ends a clock stretch, hand the earlier line levels to LinesChanged, which turns
 * the difference into a start, a stop or a clock edge. Rising edges sample SDA; falling edges
 * advance the state machine and change what the slave drives, through ByteReceived for incoming
 * bytes and LoadTransmitByte for outgoing ones.
 */
#include "platform/adapter/ddc_port.h"

namespace plat::adapter {

int DdcPortOf(uint8_t crIndex) {
    for (int i = 0; i < 4; ++i)
        if (kDdcPortRegisters[i] == crIndex)
            return i;
    return -1;
}

// Bit 0 is the transfer direction and is masked off: 0xA0 and 0xA1 both find the slave stored as
// 0xA0.
DdcPort::Slave* DdcPort::Find(uint8_t address) {
    for (Slave& s : slaves_)
        if (s.address == (address & 0xFE))
            return &s;
    return nullptr;
}

void DdcPort::AttachEeprom(std::vector<uint8_t> contents, uint8_t address) {
    if (contents.size() > 256)
        contents.resize(256);
    if (Slave* s = Find(address)) {
        s->bytes = std::move(contents);
        s->ddcCi = false;
    } else {
        slaves_.push_back(Slave{static_cast<uint8_t>(address & 0xFE), false, std::move(contents), 0});
    }
    // push_back may have moved the slaves, so an old selected_ could dangle; any transfer under
    // way is dropped until a new start.
    selected_ = nullptr;
    state_ = State::Idle;
    slaveSda_ = true;
}

void DdcPort::AttachDdcCi(std::vector<uint8_t> reply) {
    AttachEeprom(std::move(reply), kDdcCiSlaveAddress);
    Find(kDdcCiSlaveAddress)->ddcCi = true;
}

void DdcPort::Detach() {
    slaves_.clear();
    selected_ = nullptr;
    state_ = State::Idle;
    slaveSda_ = true;
}

void DdcPort::StretchClock(uint32_t reads, uint32_t releases) {
    stretchReads_ = reads;
    stretchReleases_ = releases;
}

uint8_t DdcPort::Read(uint8_t stored) {
    if (stored != stored_) {
        // Set from outside the port (a preload): taken over as it is; a stretch in progress ends.
        if ((stored ^ stored_) & (kDdcSclDrive | kDdcSdaDrive))
            sclHeld_ = false;
        stored_ = stored;
    }
    if (sclHeld_) {
        ++stretchedReads_;
        // The read that brings the count to zero already returns SCL high: with a count of 3, two
        // reads return it low and the third returns it high.
        if (holdReads_ == 0 || --holdReads_ == 0) {
            // The slave lets go: the clock rises now.
            const bool oldScl = Scl(), oldSda = Sda();
            sclHeld_ = false;
            LinesChanged(oldScl, oldSda);
        }
    }
    const uint8_t sense = (Scl() ? kDdcSclSense : 0) | (Sda() ? kDdcSdaSense : 0);
    return static_cast<uint8_t>((stored_ & ~(kDdcSclSense | kDdcSdaSense)) | sense);
}

void DdcPort::Write(uint8_t value) {
    const bool oldScl = Scl(), oldSda = Sda();
    const bool releasesScl = !(stored_ & kDdcSclDrive) && (value & kDdcSclDrive);
    stored_ = value;
    if (!(value & kDdcSclDrive)) {
        // The master pulls the clock low: a stretch in progress is over.
        sclHeld_ = false;
        holdReads_ = 0;
    } else if (releasesScl && HasSlave() && stretchReleases_ > 0 && stretchReads_ > 0) {
        --stretchReleases_;
        sclHeld_ = true;
        holdReads_ = stretchReads_;
    }
    LinesChanged(oldScl, oldSda);
    AppendToLog(log_, DdcLineState{value, Scl(), Sda()}, logDropped_);
}

void DdcPort::LinesChanged(bool oldScl, bool oldSda) {
    if (!HasSlave())
        return;
    const bool scl = Scl(), sda = Sda();
    if (scl != oldScl) {
        if (scl)
            RisingEdge();
        else
            FallingEdge();
        // A write that changes both lines counts as a clock edge only: going from 0x03 to 0x00 is
        // no start.
        return;
    }
    if (scl && oldScl && sda != oldSda) {
        if (!sda) {
            // Start (or repeated start): an address byte follows.
            state_ = State::Receive;
            receiving_ = Byte::Address;
            bits_ = 0;
            byteDone_ = false;
        } else {
            state_ = State::Idle; // stop
        }
        slaveSda_ = true;
    }
}

void DdcPort::RisingEdge() {
    const bool sda = Sda();
    switch (state_) {
        case State::Receive:
            shift_ = static_cast<uint8_t>(shift_ << 1 | (sda ? 1 : 0));
            if (++bits_ == 8)
                byteDone_ = true;
            break;
        case State::MasterAck:
            masterAcked_ = !sda;
            break;
        default:
            break;
    }
}

void DdcPort::FallingEdge() {
    switch (state_) {
        case State::Receive:
            // The first falling edge after a start comes before any bit was sampled; byteDone_
            // keeps it from being taken as a byte.
            if (byteDone_)
                ByteReceived();
            break;
        case State::Ack:
            // The acknowledge clock is over.
            slaveSda_ = true;
            state_ = afterAck_;
            bits_ = 0;
            byteDone_ = false;
            if (state_ == State::Transmit)
                LoadTransmitByte();
            break;
        case State::Transmit:
            // Bit 7 is already on the line after loading, so seven falling edges put out bits 6 to
            // 0 and the eighth takes txBit_ to -1.
            if (--txBit_ < 0) {
                slaveSda_ = true; // the master acknowledges the byte
                state_ = State::MasterAck;
            } else {
                slaveSda_ = (txByte_ >> txBit_) & 1;
            }
            break;
        case State::MasterAck:
            if (masterAcked_) {
                state_ = State::Transmit;
                LoadTransmitByte();
            } else {
                state_ = State::Idle;
                slaveSda_ = true;
            }
            break;
        case State::Idle:
            break;
    }
}

void DdcPort::ByteReceived() {
    const uint8_t byte = shift_;
    byteDone_ = false;
    bool ack = true;
    switch (receiving_) {
        case Byte::Address:
            addresses_.push_back(byte);
            selected_ = Find(byte);
            // Going idle ignores the clock until the next start, so the Offset and Data cases can
            // rely on selected_ being set.
            if (!selected_) {
                ack = false;
                break;
            }
            reading_ = byte & 1;
            sent_ = 0;
            // An EEPROM keeps its pointer instead: 0xA0, offset 0x10, then a repeated start with
            // 0xA1 reads on from 0x10.
            if (reading_ && selected_->ddcCi)
                selected_->pointer = 0; // a reply is read from its start
            afterAck_ = reading_ ? State::Transmit : State::Receive;
            receiving_ = Byte::Offset;
            break;
        case Byte::Offset:
            if (selected_->ddcCi)
                ddcCiWritten_.push_back(byte);
            selected_->pointer = byte;
            afterAck_ = State::Receive;
            receiving_ = Byte::Data;
            break;
        case Byte::Data:
            // Writes to an EEPROM are acknowledged and dropped: its contents stay as attached.
            if (selected_->ddcCi)
                ddcCiWritten_.push_back(byte);
            ++selected_->pointer;
            afterAck_ = State::Receive;
            break;
    }
    if (!ack) {
        state_ = State::Idle;
        slaveSda_ = true;
        return;
    }
    slaveSda_ = false;
    state_ = State::Ack;
}

void DdcPort::LoadTransmitByte() {
    Slave& s = *selected_;
    const size_t size = s.bytes.size();
    // Compared before counting up: with stopAfter_ at 2, two bytes are sent and the third becomes
    // 0xFF.
    const bool stopped = sent_++ >= stopAfter_;
    // A DDC/CI read past the reply gives 0xFF, while an EEPROM offset wraps: 0x90 in 128 bytes
    // reads byte 0x10. An empty EEPROM gives 0xFF, which also avoids a modulo by zero.
    if (s.ddcCi)
        txByte_ = s.pointer < size && !stopped ? s.bytes[s.pointer] : 0xFF;
    else
        txByte_ = size && !stopped ? s.bytes[s.pointer % size] : 0xFF;
    s.pointer = static_cast<uint8_t>(size == 128 ? (s.pointer + 1) & 0x7F : s.pointer + 1);
    txBit_ = 7;
    slaveSda_ = (txByte_ >> 7) & 1;
}

} // namespace plat::adapter
