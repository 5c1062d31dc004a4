// The bit-banged DDC and I2C buses over the adapter's open-drain bus registers with EDID EEPROMs and a DDC/CI
// display attached: EDID reads of the three back-ends, address probing, the checks of the read block, the general
// I2C read and write, and the stall cost of a read. The EDID and I2C transfers are stood in for in this program
// (for the slot tests); these tests reach the real ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "cbios_fixture.h"
#include "edid_fixtures.h"
#include "miniport/cbios/cbios_i2c.h"
#include "miniport/cbios/cbios_operations.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(CbiosDdcReadEdid);
ORX_REAL_DECLARE(CbiosDdcReadEdid_B);
ORX_REAL_DECLARE(CbiosDdcReadEdid_C);
ORX_REAL_DECLARE(CbiosI2CReadBytes);
ORX_REAL_DECLARE(CbiosI2CWriteBytes);

namespace cbios_test {
namespace {

using plat::adapter::File;
using ReadEdidFn = ULONG (*)(CBIOS_CONTEXT*, UCHAR, UCHAR*, ULONG);

constexpr uint8_t kBusIndex[4] = {0xA0, 0xAA, 0xC5, 0xC6};

std::vector<uint8_t> Bytes(const auto& fixture) {
    return {fixture.begin(), fixture.end()};
}

// A 128-byte EDID 2.0 structure: version byte 0x20 and a valid checksum.
std::vector<uint8_t> Edid20() {
    std::vector<uint8_t> block(128);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    block[0] = 0x20;
    block[127] = 0;
    block[127] = static_cast<uint8_t>(0x100 - std::accumulate(block.begin(), block.end(), 0u) % 256);
    return block;
}

class CbiosI2CTest : public CbiosTest {
protected:
    uint64_t Stalled() const { return std::accumulate(Record().stalls.begin(), Record().stalls.end(), uint64_t{0}); }
    // The bytes written to a bus register through either of its views.
    std::vector<uint8_t> BusWrites(int bus) const {
        std::vector<uint8_t> out;
        for (const auto& s : const_cast<plat::adapter::RegisterModel&>(model).Ddc(bus).Log()) {
            out.push_back(s.written);
        }
        return out;
    }
};

struct BackEndForm {
    const char* name;
    ReadEdidFn read;
    UCHAR keptBits; // bits 5-7 kept from a preloaded 0xE0
    bool releases;
    uint64_t stallsPerProbe; // a one-byte block read
    uint64_t stallsPerByte;  // each further byte of a block read
};

// Stall sums from the primitives' sequences: a block read of n bytes costs its framing (start, three address
// or offset bytes with their acknowledges, the repeated start, the stop) plus n byte reads with acknowledges.
// A: start 3, byte write 24, ack read 6, byte read 96, ack or nack sent 6, stop 6 -> 102 + 102 n.
// B and C: start 6, byte write 48, ack read 12, byte read 192, ack or nack 12, stop 6 -> 198 + 204 n.
const BackEndForm kForms[] = {
    {"A", orx_real_CbiosDdcReadEdid, 0xE0, true, 102 + 102, 102},
    {"B", orx_real_CbiosDdcReadEdid_B, 0xE0, true, 198 + 204, 204},
    {"C", orx_real_CbiosDdcReadEdid_C, 0x00, false, 198 + 204, 204},
};

TEST_F(CbiosI2CTest, EveryBackEndReadsAnEdidOnEveryBusWithItsRegisterForm) {
    const auto analog = Bytes(edid_fixtures::kEdidAnalogMonitor);
    const auto tv = Bytes(edid_fixtures::kEdidHdmiTv);
    for (const BackEndForm& form : kForms) {
        for (int bus = 0; bus < 4; ++bus) {
            for (const auto* edid : {&analog, &tv}) {
                SCOPED_TRACE(testing::Message() << form.name << " bus " << bus << " size " << edid->size());
                model.Ddc(bus).Detach();
                model.Ddc(bus).AttachEeprom(*edid);
                // Bits 5-7 of the bus register hold something of their own.
                model.Set(File::Cr, kBusIndex[bus], 0xE3);
                if (bus >= 2) {
                    model.Set(File::CrBank7, kBusIndex[bus], 0xE3);
                }
                model.Ddc(bus).ClearLog();
                Record().stalls.clear();
                std::array<UCHAR, 256> buffer{};
                EXPECT_EQ(form.read(ctx.get(), static_cast<UCHAR>(bus), buffer.data(), 256), 1u);
                // A 128-byte EEPROM wraps: the second half repeats the first.
                for (size_t i = 0; i < 256; ++i) {
                    ASSERT_EQ(buffer[i], (*edid)[i % edid->size()]) << i;
                }
                const auto writes = BusWrites(bus);
                ASSERT_FALSE(writes.empty());
                for (uint8_t w : writes) {
                    ASSERT_EQ(w & 0xE0, form.keptBits);
                }
                EXPECT_EQ(writes.front() & 0x1F, 0x13); // idle first
                EXPECT_EQ(writes.back() & 0x1F, form.releases ? 0x00 : 0x13);
                EXPECT_EQ(Stalled(), form.stallsPerProbe + form.stallsPerProbe + 255 * form.stallsPerByte);
                // Only the EDID 1.x address was needed.
                EXPECT_EQ(model.Ddc(bus).Addresses().back(), 0xA1);
            }
        }
    }
    // A 256-byte read on back-end A costs about 26 ms of stalls.
    model.Ddc(0).AttachEeprom(tv);
    Record().stalls.clear();
    std::array<UCHAR, 256> buffer{};
    ASSERT_EQ(orx_real_CbiosDdcReadEdid(ctx.get(), 0, buffer.data(), 256), 1u);
    EXPECT_EQ(Stalled(), 26418u);
}

TEST_F(CbiosI2CTest, AddressProbingPrefersEdid1AndAcceptsEdid20) {
    const auto analog = Bytes(edid_fixtures::kEdidAnalogMonitor);
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> slaves;
        ULONG result;
        uint8_t firstByte;
        std::vector<uint8_t> addresses; // seen by the slaves, in order
    };
    const Case cases[] = {
        {"EDID 1.3 at A0 and EDID 2.0 at A2", {{0xA0, analog}, {0xA2, Edid20()}}, 1, 0x00, {0xA0, 0xA1, 0xA0, 0xA1}},
        {"EDID 2.0 at A2 only", {{0xA2, Edid20()}}, 1, 0x20, {0xA0, 0xA2, 0xA3, 0xA2, 0xA3}},
        {"EDID 2.0 at A6 only", {{0xA6, Edid20()}}, 1, 0x20, {0xA0, 0xA2, 0xA6, 0xA7, 0xA6, 0xA7}},
        // A2 answers, but not with an EDID 2.0 version byte: A6 is tried.
        {"EDID 1.3 at A2", {{0xA2, analog}}, 0, 0x00, {0xA0, 0xA2, 0xA3, 0xA6}},
        {"nothing attached", {}, 0, 0x00, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.Ddc(1).Detach();
        for (const auto& [address, bytes] : c.slaves) {
            model.Ddc(1).AttachEeprom(bytes, address);
        }
        const size_t before = model.Ddc(1).Addresses().size();
        std::array<UCHAR, 256> buffer{};
        EXPECT_EQ(orx_real_CbiosDdcReadEdid(ctx.get(), 1, buffer.data(), 256), c.result);
        EXPECT_EQ(buffer[0], c.firstByte);
        const auto& seen = model.Ddc(1).Addresses();
        if (!c.slaves.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(seen.begin() + static_cast<long>(before), seen.end()), c.addresses);
        }
    }
}

TEST_F(CbiosI2CTest, ABadBlockIsRefusedAndKeepsWhatWasRead) {
    struct Case {
        const char* name;
        void (*spoil)(std::vector<uint8_t>&);
        uint32_t stopAfter;
        ULONG result;
    };
    const Case cases[] = {
        {"valid", [](std::vector<uint8_t>&) {}, UINT32_MAX, 1},
        {"checksum off by one under a valid header", [](std::vector<uint8_t>& e) { ++e[127]; }, UINT32_MAX, 0},
        // Only the first 128 bytes are checked.
        {"second block spoilt", [](std::vector<uint8_t>& e) { ++e[200]; }, UINT32_MAX, 1},
        {"header 00 FE with a fixed checksum",
         [](std::vector<uint8_t>& e) {
             e[1] = 0xFE;
             ++e[127];
         },
         UINT32_MAX, 0},
        {"slave stops after 100 bytes", [](std::vector<uint8_t>&) {}, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto edid = Bytes(edid_fixtures::kEdidHdmiTv);
        c.spoil(edid);
        model.Ddc(0).Detach();
        model.Ddc(0).AttachEeprom(edid);
        // The probe is one byte; the block read stops early.
        model.Ddc(0).StopReadsAfter(c.stopAfter);
        std::array<UCHAR, 256> buffer{};
        EXPECT_EQ(orx_real_CbiosDdcReadEdid(ctx.get(), 0, buffer.data(), 256), c.result);
        const size_t kept = std::min<size_t>(c.stopAfter, 256);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<long>(kept), edid.begin()));
        EXPECT_TRUE(
            std::all_of(buffer.begin() + static_cast<long>(kept), buffer.end(), [](UCHAR b) { return b == 0xFF; }));
        model.Ddc(0).StopReadsAfter(UINT32_MAX);
    }
}

TEST_F(CbiosI2CTest, BusFourAndShortBuffersTouchNothing) {
    model.Ddc(0).AttachEeprom(Bytes(edid_fixtures::kEdidAnalogMonitor));
    model.ClearLog();
    std::array<UCHAR, 256> buffer{};
    buffer.fill(0x5A);
    const UCHAR bus = 4;
    CBIOS_CONTEXT* c = ctx.get();
    CbiosI2CIdle(c, bus);
    CbiosI2CStart(c, bus);
    CbiosI2CWriteByte(c, bus, 0xA0);
    EXPECT_EQ(CbiosI2CReadAck(c, bus), 0u);
    EXPECT_EQ(CbiosI2CReadByte(c, bus), 0u);
    CbiosI2CSendAck(c, bus);
    CbiosI2CSendNack(c, bus);
    CbiosI2CStop(c, bus);
    CbiosI2CRelease(c, bus);
    CbiosI2CRelease_B(c, bus);
    CbiosI2CStart_B(c, bus);
    CbiosI2CStart_C(c, bus);
    EXPECT_EQ(CbiosDdcReadBlock(c, bus, 0xA0, 0, 16, buffer.data()), 0u);
    for (ReadEdidFn read : {orx_real_CbiosDdcReadEdid, orx_real_CbiosDdcReadEdid_B, orx_real_CbiosDdcReadEdid_C}) {
        EXPECT_EQ(read(c, bus, buffer.data(), 256), 0u);
        // A buffer shorter than the checked block is refused before the bus is touched.
        EXPECT_EQ(read(c, 0, buffer.data(), 127), 0u);
        EXPECT_EQ(read(c, 0, nullptr, 256), 0u);
    }
    EXPECT_EQ(orx_real_CbiosI2CReadBytes(c, bus, 0x6F, 0, 8, buffer.data(), 1), CBIOS_I2C_READ_NO_ACK);
    EXPECT_EQ(orx_real_CbiosI2CWriteBytes(c, bus, 0x6E, 0x51, 0, nullptr), 0u);
    EXPECT_TRUE(model.Log().empty());
    EXPECT_TRUE(Record().stalls.empty());
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](UCHAR b) { return b == 0x5A; }));
}

TEST_F(CbiosI2CTest, DdcCiReadsCheckTheAnnouncedLength) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        ULONG flags;
        ULONG length;
        ULONG result;
        std::vector<uint8_t> expected; // the buffer afterwards
    };
    const Case cases[] = {
        {"length byte 0x86 fits 8",
         {0x6E, 0x86, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x32},
         1,
         8,
         0,
         {0x6E, 0x86, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64}},
        {"length byte 0x87 does not",
         {0x6E, 0x87, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x32},
         1,
         8,
         5,
         {0x6E, 0x87, 0, 0, 0, 0, 0, 0}},
        {"length byte 0xFF with a low next bit", {0x6E, 0xFF, 0x00, 0x00}, 1, 4, 5, {0x6E, 0xFF, 0, 0}},
        {"without the flag the length byte is not read", {0x6E, 0xFF, 0x01, 0x02}, 0, 4, 0, {0x6E, 0xFF, 0x01, 0x02}},
        {"one byte", {0x6E, 0x80}, 1, 1, 0, {0x6E}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.Ddc(2).Detach();
        model.Ddc(2).AttachDdcCi(c.reply);
        std::vector<UCHAR> buffer(c.length, 0);
        EXPECT_EQ(orx_real_CbiosI2CReadBytes(ctx.get(), 2, 0x6F, 0x51, c.length, buffer.data(), c.flags), c.result);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), c.expected);
        // The offset is not sent: only the read address reached the display. Every transfer ends with a stop.
        EXPECT_EQ(model.Ddc(2).Addresses().back(), 0x6F);
        EXPECT_TRUE(model.Ddc(2).Scl() && model.Ddc(2).Sda());
    }
    // No display: the address is not acknowledged, and no stop follows.
    model.Ddc(2).Detach();
    std::array<UCHAR, 8> buffer{};
    EXPECT_EQ(orx_real_CbiosI2CReadBytes(ctx.get(), 2, 0x6F, 0, 8, buffer.data(), 1), CBIOS_I2C_READ_NO_ACK);
    EXPECT_FALSE(model.Ddc(2).Scl());
}

TEST_F(CbiosI2CTest, WritesReachTheDisplayAndStopAtTheFirstMissingAcknowledge) {
    model.Ddc(3).AttachDdcCi({0x6E, 0x80});
    const std::array<UCHAR, 4> request = {0x84, 0x03, 0x10, 0x00};
    EXPECT_EQ(orx_real_CbiosI2CWriteBytes(ctx.get(), 3, 0x6E, 0x51, 4, request.data()), 1u);
    EXPECT_EQ(model.Ddc(3).DdcCiWritten(), (std::vector<uint8_t>{0x51, 0x84, 0x03, 0x10, 0x00}));
    // Length 0 sends only the offset.
    EXPECT_EQ(orx_real_CbiosI2CWriteBytes(ctx.get(), 3, 0x6E, 0x51, 0, nullptr), 1u);
    EXPECT_EQ(model.Ddc(3).DdcCiWritten().size(), 6u);
    // A slave that does not acknowledge its address.
    EXPECT_EQ(orx_real_CbiosI2CWriteBytes(ctx.get(), 3, 0x6C, 0x51, 4, request.data()), 0u);
    EXPECT_EQ(model.Ddc(3).DdcCiWritten().size(), 6u);
}

TEST_F(CbiosI2CTest, ClassSevenViewDrivesTheSameLinesAsBankZero) {
    // Bus 2 is CRC5 of the class-7 bank; the display services' bank-0 view of C5 drives the same lines.
    model.Ddc(2).AttachEeprom(Bytes(edid_fixtures::kEdidDviMonitor));
    std::array<UCHAR, 256> buffer{};
    ASSERT_EQ(orx_real_CbiosDdcReadEdid(ctx.get(), 2, buffer.data(), 256), 1u);
    EXPECT_FALSE(model.WritesTo(File::CrBank7, 0xC5).empty());
    EXPECT_EQ(model.Get(File::Cr, 0xC5), model.Get(File::CrBank7, 0xC5));
    EXPECT_EQ(buffer[0x7E], edid_fixtures::kEdidDviMonitor[0x7E]);
}

TEST_F(CbiosI2CTest, AStretchedClockIsWaitedForWhileReading) {
    using ReadByteFn = UCHAR (*)(CBIOS_CONTEXT*, UCHAR);
    const auto analog = Bytes(edid_fixtures::kEdidAnalogMonitor);
    for (ReadByteFn readByte : {CbiosI2CReadByte, CbiosI2CReadByte_B}) {
        model.Ddc(0).Detach();
        model.Ddc(0).AttachEeprom(analog);
        CBIOS_CONTEXT* c = ctx.get();
        CbiosI2CIdle(c, 0);
        CbiosI2CStart(c, 0);
        CbiosI2CWriteByte(c, 0, 0xA1);
        ASSERT_EQ(CbiosI2CReadAck(c, 0), 1u);
        // The EEPROM holds the clock low for 3 reads after each release during the next two bytes.
        model.Ddc(0).StretchClock(3, 16);
        const uint64_t before = model.Ddc(0).StretchedReads();
        EXPECT_EQ(readByte(c, 0), analog[0]);
        CbiosI2CSendAck(c, 0);
        EXPECT_EQ(readByte(c, 0), analog[1]);
        CbiosI2CSendNack(c, 0);
        CbiosI2CStop(c, 0);
        EXPECT_EQ(model.Ddc(0).StretchedReads() - before, 16u * 3u);
        EXPECT_TRUE(model.Ddc(0).Scl() && model.Ddc(0).Sda());
        model.Ddc(0).StretchClock(0, 0);
    }
}

} // namespace
} // namespace cbios_test
