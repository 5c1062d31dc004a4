// The I2C interface: what DxgkDdiQueryInterface hands out, and the DDC/CI transfers behind it.
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "doubles/child_doubles.h"
#include "miniport/core/child_devices.h"
#include "miniport/core/entry_points.h"
#include "support/kernel_fixture.h"

namespace {

// Joins a device code to the fixed high word that the child UIDs in these tests carry, so code
// 0x10 gives 0x547A0010. The OR only joins the two parts cleanly while the code stays below
// 0x10000.
constexpr ULONG I2cUid(ULONG code) {
    return 0x547A0000u | code;
}

// Gives each test a device created through DxgkDdiAddDevice, with a hardware extension attached by
// hand. The transfers end in the child doubles, which record bus, slave, offset and length, so a
// test sets the BIOS result first, calls the entry point and then inspects the recorded calls.
class I2cInterfaceTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        orx_test::ResetChildDoubles();
        ASSERT_EQ(DxgkDdiAddDevice(nullptr, &context_), STATUS_SUCCESS);
        view_ = static_cast<VIEW_EXTENSION*>(context_);
        hw_ = std::make_unique<HW_DEVICE_EXTENSION>();
        std::memset(hw_.get(), 0, sizeof(HW_DEVICE_EXTENSION));
        // The view only borrows this pointer; hw_ keeps ownership, which is why TearDown has to
        // clear it again.
        view_->HwDeviceExtension = hw_.get();
        view_->CbiosContext = orx_test::BiosContext();
        // Index 4 is the bit position of device code 0x10 (1 << 4). The other records stay zero
        // from the memset, so their port reads as 0.
        hw_->DeviceRecords[4].DdcPort = 2; // DVI (0x10)
    }
    void TearDown() override {
        // Cleared before the device is removed, so that removal does not run with a pointer to
        // memory owned by the fixture. The unique_ptr frees that memory later, when the fixture
        // object is destroyed.
        view_->HwDeviceExtension = nullptr;
        DxgkDdiRemoveDevice(context_);
        KernelTest::TearDown();
    }
    // Fetches the interface through the public query entry point with the accepted size and
    // version 1. A failed query is recorded by EXPECT, but the structure is still returned, so the
    // caller may then see zeroed members.
    DXGK_I2C_INTERFACE Interface() {
        DXGK_I2C_INTERFACE i2c{};
        QUERY_INTERFACE query{&GUID_DXGKDDI_I2C_INTERFACE, sizeof(DXGK_I2C_INTERFACE), 1,
                              reinterpret_cast<INTERFACE*>(&i2c), nullptr};
        EXPECT_EQ(DxgkDdiQueryInterface(context_, &query), STATUS_SUCCESS);
        return i2c;
    }
    // Adds both directions, so a result of 0 shows that neither a read nor a write reached the
    // bus.
    size_t BusCalls() const { return orx_test::Children().i2cReads.size() + orx_test::Children().i2cWrites.size(); }

    PVOID context_ = nullptr;
    VIEW_EXTENSION* view_ = nullptr;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw_;
};

TEST_F(I2cInterfaceTest, QueryFillsTheInterfaceOnlyForItsSizeAndVersion) {
    DXGK_I2C_INTERFACE i2c = Interface();
    EXPECT_EQ(i2c.Size, sizeof(DXGK_I2C_INTERFACE));
    EXPECT_EQ(i2c.Version, 1);
    EXPECT_EQ(i2c.Context, nullptr);
    ASSERT_NE(i2c.InterfaceReference, nullptr);
    ASSERT_NE(i2c.InterfaceDereference, nullptr);
    // The Context handed out is null, so the reference functions must accept a null argument.
    i2c.InterfaceReference(nullptr);
    i2c.InterfaceDereference(nullptr);
    EXPECT_EQ(i2c.DxgkDdiI2CTransmitDataToDisplay, &DxgkDdiI2CTransmitDataToDisplay);
    EXPECT_EQ(i2c.DxgkDdiI2CReceiveDataFromDisplay, &DxgkDdiI2CReceiveDataFromDisplay);

    // One byte too small, four bytes too large, and the versions on either side of 1: size and
    // version must match exactly, and a larger buffer is not accepted as good enough.
    struct Row {
        USHORT size, version;
    } refused[] = {{sizeof(DXGK_I2C_INTERFACE) - 1, 1},
                   {sizeof(DXGK_I2C_INTERFACE) + 4, 1},
                   {sizeof(DXGK_I2C_INTERFACE), 0},
                   {sizeof(DXGK_I2C_INTERFACE), 2}};
    for (const Row& r : refused) {
        DXGK_I2C_INTERFACE untouched;
        // The fill pattern makes a partial write visible: a refused query must leave each byte of
        // the caller's record at 0x77.
        std::memset(&untouched, 0x77, sizeof untouched);
        QUERY_INTERFACE query{&GUID_DXGKDDI_I2C_INTERFACE, r.size, r.version, reinterpret_cast<INTERFACE*>(&untouched),
                              nullptr};
        EXPECT_EQ(QueryI2cInterface(view_, &query), STATUS_NOT_SUPPORTED) << r.size << " " << r.version;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&untouched);
        for (size_t i = 0; i < sizeof untouched; ++i)
            ASSERT_EQ(bytes[i], 0x77);
    }
    // Size and version are right here, so the null record is the only reason to refuse, and it
    // gets a different status from a mismatch.
    QUERY_INTERFACE noRecord{&GUID_DXGKDDI_I2C_INTERFACE, sizeof(DXGK_I2C_INTERFACE), 1, nullptr, nullptr};
    EXPECT_EQ(QueryI2cInterface(view_, &noRecord), STATUS_INVALID_PARAMETER);
}

TEST_F(I2cInterfaceTest, OnlyTheDdcciAddressesReachTheBus) {
    DXGK_I2C_INTERFACE i2c = Interface();
    UCHAR data[8] = {0x51, 0x82, 0x01, 0x10};
    // Each direction takes its own address only, so the read address 0x6F is refused for a write.
    // 0x37 is the 7-bit form of 0x6E (0x37 << 1), and 0x16E has the right low byte, which shows
    // that the whole ULONG is compared.
    for (ULONG address : {0x6Fu, 0x37u, 0xA0u, 0x6Cu, 0x0u, 0x16Eu})
        EXPECT_EQ(i2c.DxgkDdiI2CTransmitDataToDisplay(context_, I2cUid(0x10), address, 4, data),
                  STATUS_GRAPHICS_I2C_NOT_SUPPORTED)
            << address;
    // The mirror of the list above: the write address 0x6E is refused for a read, and 0x16F must
    // not pass by its low byte.
    for (ULONG address : {0x6Eu, 0x37u, 0xA1u, 0x16Fu})
        EXPECT_EQ(i2c.DxgkDdiI2CReceiveDataFromDisplay(context_, I2cUid(0x10), address, 0, 8, data),
                  STATUS_GRAPHICS_I2C_NOT_SUPPORTED)
            << address;
    EXPECT_EQ(BusCalls(), 0u);
    // NTSTATUS is signed, so the cast is needed to compare it with the unsigned literal.
    EXPECT_EQ(static_cast<ULONG>(STATUS_GRAPHICS_I2C_NOT_SUPPORTED), 0xC01E0581u);
}

// The UID and the slave address are valid in each call, so the refusal can only come from the null
// pointer, the zero length or the null context.
TEST_F(I2cInterfaceTest, MissingDataIsRefusedWithoutBusTraffic) {
    UCHAR data[4] = {};
    EXPECT_EQ(DxgkDdiI2CTransmitDataToDisplay(context_, I2cUid(0x10), 0x6E, 4, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DxgkDdiI2CTransmitDataToDisplay(context_, I2cUid(0x10), 0x6E, 0, data), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DxgkDdiI2CReceiveDataFromDisplay(context_, I2cUid(0x10), 0x6F, 0, 4, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DxgkDdiI2CReceiveDataFromDisplay(context_, I2cUid(0x10), 0x6F, 1, 0, data), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DxgkDdiI2CTransmitDataToDisplay(nullptr, I2cUid(0x10), 0x6E, 4, data), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DxgkDdiI2CReceiveDataFromDisplay(nullptr, I2cUid(0x10), 0x6F, 0, 4, data), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(BusCalls(), 0u);
}

TEST_F(I2cInterfaceTest, TransmitWritesToTheTargetsPortAndFailsOnAnyBiosError) {
    const UCHAR data[5] = {0x51, 0x84, 0x03, 0x10, 0x00};
    struct Row {
        ULONG biosResult;
        NTSTATUS expected;
    } rows[] = {{0, STATUS_SUCCESS},
                {3, STATUS_GRAPHICS_I2C_ERROR_TRANSMITTING_DATA},
                {2, STATUS_GRAPHICS_I2C_ERROR_TRANSMITTING_DATA},
                {1, STATUS_GRAPHICS_I2C_ERROR_TRANSMITTING_DATA}};
    for (const Row& r : rows) {
        // Resetting for each row keeps one write in the list, so index 0 below belongs to this
        // row. It comes before the result is set so that it cannot wipe it.
        orx_test::ResetChildDoubles();
        orx_test::Children().i2cResult = r.biosResult;
        EXPECT_EQ(DxgkDdiI2CTransmitDataToDisplay(context_, I2cUid(0x10), 0x6E, sizeof data, data), r.expected)
            << r.biosResult;
        ASSERT_EQ(orx_test::Children().i2cWrites.size(), 1u);
        const orx_test::I2cCall& call = orx_test::Children().i2cWrites[0];
        EXPECT_EQ(call.bus, 2u);
        EXPECT_EQ(call.slave, 0x6Eu);
        // On the bus: the slave address, then the caller's bytes unchanged (the first one as the BIOS's offset).
        EXPECT_EQ(call.offset, 0x51u);
        // The first of the five bytes travels as the offset, which leaves a length of 4 and the
        // data from data + 1 onwards.
        EXPECT_EQ(call.length, sizeof data - 1);
        EXPECT_EQ(call.data, std::vector<uint8_t>(data + 1, data + sizeof data));
    }
    // A target without a DDC port (the panel) uses port 0.
    orx_test::ResetChildDoubles();
    EXPECT_EQ(DxgkDdiI2CTransmitDataToDisplay(context_, I2cUid(0x2), 0x6E, sizeof data, data), STATUS_SUCCESS);
    EXPECT_EQ(orx_test::Children().i2cWrites.at(0).bus, 0u);
    // A one-byte write sends just that byte.
    orx_test::ResetChildDoubles();
    EXPECT_EQ(DxgkDdiI2CTransmitDataToDisplay(context_, I2cUid(0x10), 0x6E, 1, data), STATUS_SUCCESS);
    EXPECT_EQ(orx_test::Children().i2cWrites.at(0).offset, 0x51u);
    // With the only byte used as the offset nothing is left to send, yet the BIOS call is still
    // made, with length 0.
    EXPECT_EQ(orx_test::Children().i2cWrites.at(0).length, 0u);
}

TEST_F(I2cInterfaceTest, ReceiveChecksTheAnnouncedReplyLength) {
    // A DDC/CI reply: source 0x6E, length byte 0x80 | 4, four bytes, checksum: seven bytes in all.
    const std::vector<uint8_t> reply = {0x6E, 0x84, 0x02, 0x00, 0x10, 0x00, 0x7A};
    // With flag 1 the reply's own length byte is checked: 0x84 & 0x7F = 4, plus source, length
    // byte and checksum makes 7. A 6-byte buffer is therefore too small with flag 1 but accepted
    // with flag 0. BIOS result 5 likewise means a short buffer only when the flag is set.
    struct Row {
        const char* name;
        ULONG biosResult, flags, length;
        NTSTATUS expected;
    } rows[] = {
        {"whole reply fits", 0, 1, 7, STATUS_SUCCESS},
        {"larger buffer", 0, 1, 32, STATUS_SUCCESS},
        {"one byte short", 0, 1, 6, STATUS_BUFFER_TOO_SMALL},
        {"no room for the length byte", 0, 1, 1, STATUS_BUFFER_TOO_SMALL},
        {"no length announced", 0, 0, 6, STATUS_SUCCESS},
        {"transfer failed", 3, 1, 7, STATUS_GRAPHICS_I2C_ERROR_RECEIVING_DATA},
        {"no I2C operation", 2, 0, 7, STATUS_GRAPHICS_I2C_ERROR_RECEIVING_DATA},
        {"the BIOS stopped an over-long reply", 5, 1, 4, STATUS_BUFFER_TOO_SMALL},
        {"result 5 without the length byte", 5, 0, 4, STATUS_GRAPHICS_I2C_ERROR_RECEIVING_DATA},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        orx_test::ResetChildDoubles();
        orx_test::Children().i2cResult = r.biosResult;
        orx_test::Children().i2cReply = reply;
        // Four guard bytes follow the length passed to the call, so a read that overruns changes
        // 0xEE instead of foreign memory.
        std::vector<uint8_t> buffer(r.length + 4, 0xEE);
        EXPECT_EQ(DxgkDdiI2CReceiveDataFromDisplay(context_, I2cUid(0x10), 0x6F, r.flags, r.length, buffer.data()),
                  r.expected);
        // One read is expected even in the rows that end in STATUS_BUFFER_TOO_SMALL, so the buffer
        // is judged after the transfer and not before it.
        ASSERT_EQ(orx_test::Children().i2cReads.size(), 1u);
        EXPECT_EQ(orx_test::Children().i2cReads[0].bus, 2u);
        EXPECT_EQ(orx_test::Children().i2cReads[0].slave, 0x6Fu);
        EXPECT_EQ(orx_test::Children().i2cReads[0].length, r.length);
        EXPECT_EQ(orx_test::Children().i2cReads[0].flags, r.flags) << "the BIOS checks the announced length too";
        EXPECT_EQ(buffer[r.length], 0xEE) << "the read stays inside the caller's length";
    }
}

} // namespace
