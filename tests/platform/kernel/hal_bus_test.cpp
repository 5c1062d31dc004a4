// The HAL's bus data, the bus-number property and absolute registry writes of the kernel stand-in.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/kernel/hal_bus.h"
#include "platform/registry/registry.h"
#include "support/kernel_fixture.h"

namespace {

class HalBusTest : public orx_test::KernelTest {
protected:
    void TearDown() override {
        plat::RemovePciConfigSpace(2, PciSlotNumber(1, 0));
        KernelTest::TearDown();
    }
    uint8_t space_[256] = {};
};

TEST_F(HalBusTest, MissingBusesAndSlotsAnswerAsTheHalDoes) {
    uint32_t v = 0;
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 2, 0, &v, 0, 4), 0u) << "no bus";
    plat::SetPciConfigSpace(2, PciSlotNumber(1, 0), space_);
    // An absent bus returns 0 bytes, but an empty slot on a known bus returns 2, with the low 16
    // bits all ones, the vendor ID that means no device.
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 2, 0, &v, 0, 4), 2u) << "no device in the slot";
    EXPECT_EQ(v & 0xFFFF, 0xFFFFu);
    space_[0xFE] = 0xAB;
    space_[0xFF] = 0xCD;
    // A read that crosses the end is shortened: from 0xFE only 256 - 254 = 2 of the 4 bytes
    // remain. At 0x100 nothing remains, so the next read returns 0.
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 2, PciSlotNumber(1, 0), &v, 0xFE, 4), 2u)
        << "never past the 256-byte space";
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 2, PciSlotNumber(1, 0), &v, 0x100, 4), 0u);
    uint32_t w = 0x11223344;
    // The write reaches the registered array itself, low byte first, so 0x11223344 leaves 0x44 at
    // offset 0x40.
    EXPECT_EQ(HalSetBusDataByOffset(PCIConfiguration, 2, PciSlotNumber(1, 0), &w, 0x40, 4), 4u);
    EXPECT_EQ(space_[0x40], 0x44);
    EXPECT_EQ(HalSetBusDataByOffset(PCIConfiguration, 2, 0, &w, 0x40, 4), 0u);
    EXPECT_EQ(HalGetBusDataByOffset(Cmos, 2, PciSlotNumber(1, 0), &v, 0, 4), 0u);
}

TEST_F(HalBusTest, BusNumberPropertyAndAbsoluteWrites) {
    DEVICE_OBJECT device{7, TRUE};
    ULONG bus = 0, bytes = 0;
    EXPECT_EQ(IoGetDeviceProperty(&device, DevicePropertyBusNumber, 4, &bus, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bus, 7u);
    // The bus number is a ULONG, so a two-byte buffer is refused and nothing is truncated to fit.
    EXPECT_EQ(IoGetDeviceProperty(&device, DevicePropertyBusNumber, 2, &bus, &bytes), STATUS_BUFFER_TOO_SMALL);
    device.BusNumberKnown = FALSE;
    EXPECT_FALSE(NT_SUCCESS(IoGetDeviceProperty(&device, DevicePropertyBusNumber, 4, &bus, &bytes)));
    EXPECT_FALSE(NT_SUCCESS(IoGetDeviceProperty(nullptr, DevicePropertyBusNumber, 4, &bus, &bytes)));

    ULONG value = 5;
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\Software\\X", u"V",
                                    plat::reg::REG_DWORD, &value, 4),
              STATUS_SUCCESS);
    // The kernel path \Registry\Machine and the HKEY_LOCAL_MACHINE root name the same key, so a
    // value written through one is found through the other.
    auto v = plat::reg::GetValue("HKEY_LOCAL_MACHINE\\Software\\X", "V");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, plat::reg::REG_DWORD);
    // Only the absolute form is exercised as valid here; a path relative to another root is
    // refused.
    EXPECT_EQ(RtlWriteRegistryValue(1, u"x", u"V", plat::reg::REG_DWORD, &value, 4), STATUS_INVALID_PARAMETER);
}

} // namespace
