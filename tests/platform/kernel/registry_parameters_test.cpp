// The display library's registry-parameter calls and the ROM space of the graphics kernel's callbacks.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/dxgk/graphics_kernel.h"
#include "platform/dxgk/registry_parameters.h"
#include "platform/registry/registry.h"
#include "support/kernel_fixture.h"

namespace {

// Checks two services reached through an adapter's callback object. Registry calls take the
// object's address as the handle and work on its DeviceKey; a read delivers the bytes to Take,
// which copies them into the vector passed as context. ROM reads go through the device-space
// callback and are cut to the ROM's size or to a configured short read.
class RegistryParametersTest : public orx_test::KernelTest {};

ULONG Take(PVOID, PVOID context, const WCHAR*, const void* data, ULONG length) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    return 0;
}

TEST_F(RegistryParametersTest, ValuesOfTheDeviceKeyOfAHandle) {
    plat::dxgk::AdapterCallbacks a, b;
    b.DeviceKey = "\\Registry\\Machine\\System\\Other\\0001";
    // Only the default adapter key receives the value, so a finds it while b, pointed at another
    // key, answers ERROR_FILE_NOT_FOUND.
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "Value", 3);
    std::vector<uint8_t> got;
    EXPECT_EQ(VideoPortGetRegistryParameters(&a, nullptr, u"Value", 0, Take, &got), 0u);
    EXPECT_EQ(got, (std::vector<uint8_t>{3, 0, 0, 0}));
    EXPECT_EQ(VideoPortGetRegistryParameters(&b, nullptr, u"Value", 0, Take, &got), ERROR_FILE_NOT_FOUND);
    const char16_t text[] = u"ab";
    EXPECT_EQ(VideoPortSetRegistryParameters(&b, u"Text", plat::reg::REG_SZ, text, sizeof text), 0u);
    auto v = plat::reg::GetValue(b.DeviceKey, "Text");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, plat::reg::REG_SZ);
    // Two characters and the terminator at two bytes each make 6.
    EXPECT_EQ(v->data.size(), 6u);
}

TEST_F(RegistryParametersTest, RomSpaceReadsWithAShortRead) {
    plat::dxgk::AdapterCallbacks a;
    a.Rom.assign(0x100, 0x77);
    uint8_t buffer[0x200] = {};
    ULONG bytes = 0;
    DXGKRNL_INTERFACE& i = a.Interface();
    EXPECT_EQ(i.DxgkCbReadDeviceSpace(i.DeviceHandle, DXGK_WHICHSPACE_ROM, buffer, 0, 0x200, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 0x100u) << "never past the ROM";
    a.RomShortRead = 0x10;
    EXPECT_EQ(i.DxgkCbReadDeviceSpace(i.DeviceHandle, DXGK_WHICHSPACE_ROM, buffer, 0, 0x200, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 0x10u);
    // Offset 0x100 is the first byte past the ROM; a read that starts there fails instead of
    // succeeding with zero bytes.
    EXPECT_FALSE(NT_SUCCESS(i.DxgkCbReadDeviceSpace(i.DeviceHandle, DXGK_WHICHSPACE_ROM, buffer, 0x100, 4, &bytes)));
}

} // namespace
