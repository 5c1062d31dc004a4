// Creation and removal of the adapter context, and the routing of video requests to views.
#include <cstring>
#include <gtest/gtest.h>

#include "doubles/neighbour_doubles.h"
#include "miniport/core/entry_points.h"
#include "support/kernel_fixture.h"

namespace {

// Checks how an adapter context is created and removed, how video requests reach one of its two
// views, and how the port access table is installed in its two modes. The base fixture resets the
// shared doubles after the kernel set-up, so recorded requests and scripted statuses do not carry
// over between tests. The derived fixture adds a created context and a zeroed hardware extension,
// which a test must attach to a view before requests can run there. Tear-down detaches the
// extension before removing the context.
class AdapterContextTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        orx_test::ResetDoubles();
    }
};

TEST_F(AdapterContextTest, AddDeviceCreatesAZeroFilledContextFromNonPagedPool) {
    // A non-null starting value proves that the call itself writes the handle; in the failure test
    // below it proves that the handle is set to null.
    PVOID context = reinterpret_cast<PVOID>(0x1);
    ASSERT_EQ(DxgkDdiAddDevice(nullptr, &context), STATUS_SUCCESS);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(plat::PoolLiveBlocks(NonPagedPool, 0x7A54), 1u);
    EXPECT_EQ(g_OsVersionCode, 0x600u);
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(context);
    EXPECT_EQ(&adapter->View[0], context) << "the handle is view 0";
    EXPECT_EQ(adapter->View[1].ViewIndex, 1);
    EXPECT_EQ(adapter->View[0].ViewIndex, 0);
    EXPECT_EQ(adapter->View[0].HwDeviceExtension, nullptr);
    // Everything else is zero (the pool stand-in fills new blocks with 0xCD).
    const auto* bytes = reinterpret_cast<const uint8_t*>(adapter);
    // Counting nonzero bytes over the whole block also catches fields and padding no expectation
    // names: one leftover 0xCD would raise the count above 1.
    size_t nonzero = 0;
    for (size_t i = 0; i < sizeof(ADAPTER_CONTEXT); ++i)
        nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 1u) << "only view 1's index byte";
    EXPECT_EQ(DxgkDdiRemoveDevice(context), STATUS_SUCCESS);
    EXPECT_EQ(plat::PoolLiveBlocks(), 0u);
}

TEST_F(AdapterContextTest, AddDeviceWithoutPoolFailsAndLeavesNothing) {
    PVOID context = reinterpret_cast<PVOID>(0x1);
    // Makes the first pool allocation fail, the one the context needs.
    plat::PoolFailNth(1);
    EXPECT_EQ(DxgkDdiAddDevice(nullptr, &context), static_cast<NTSTATUS>(0xC000009A));
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(plat::PoolLiveBlocks(), 0u);
}

class DispatchIoRequestTest : public AdapterContextTest {
protected:
    void SetUp() override {
        AdapterContextTest::SetUp();
        ASSERT_EQ(DxgkDdiAddDevice(nullptr, &context_), STATUS_SUCCESS);
        adapter_ = static_cast<ADAPTER_CONTEXT*>(context_);
        // The member has no initializer, so it is cleared here. It stays unattached: each test
        // decides which views count as started.
        std::memset(&hw_, 0, sizeof hw_);
    }
    void TearDown() override {
        // The extension is a stand-in on the test's stack: remove the context as a never-started one.
        adapter_->View[0].HwDeviceExtension = adapter_->View[1].HwDeviceExtension = nullptr;
        DxgkDdiRemoveDevice(context_);
        AdapterContextTest::TearDown();
    }
    // Fills the status block with values the driver must overwrite, then sends a packet without
    // buffers. The return value is the dispatch status; the request's own outcome is left in
    // status_.
    NTSTATUS Send(ULONG source, ULONG code = 0x230404) {
        status_.Status = 0xFFFFFFFF;
        status_.Information = 0xFFFF;
        VIDEO_REQUEST_PACKET packet{code, &status_, nullptr, 0, nullptr, 0};
        return DxgkDdiDispatchIoRequest(context_, source, &packet);
    }

    PVOID context_ = nullptr;
    ADAPTER_CONTEXT* adapter_ = nullptr;
    HW_DEVICE_EXTENSION hw_;
    STATUS_BLOCK status_{};
};

TEST_F(DispatchIoRequestTest, RunsTheRequestOnTheViewOfItsSource) {
    adapter_->View[0].HwDeviceExtension = &hw_;
    // Both views share one extension, so only the recorded view pointer can tell where a request
    // ran.
    adapter_->View[1].HwDeviceExtension = &hw_;
    EXPECT_EQ(Send(0, 0x230400), STATUS_SUCCESS);
    EXPECT_EQ(Send(1, 0x23040C), STATUS_SUCCESS);
    auto& calls = orx_test::Doubles().videoRequests;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].view, &adapter_->View[0]);
    EXPECT_EQ(calls[0].code, 0x230400u);
    EXPECT_EQ(calls[1].view, &adapter_->View[1]) << "source 1 runs on view 1, the second record";
    adapter_->View[1].HwDeviceExtension = nullptr;
}

TEST_F(DispatchIoRequestTest, AFailedRequestStillSucceedsWithItsCodeInTheStatusBlock) {
    adapter_->View[0].HwDeviceExtension = &hw_;
    // The scripted code must reach the status block unchanged, including 0 for success, while the
    // dispatch itself returns success each time.
    for (ULONG code : {87u, 122u, 0u}) {
        orx_test::Doubles().videoRequestStatus = code;
        EXPECT_EQ(Send(0), STATUS_SUCCESS);
        EXPECT_EQ(status_.Status, code);
    }
}

TEST_F(DispatchIoRequestTest, BadSourceOrUnstartedViewGives87AndCallsNothing) {
    adapter_->View[0].HwDeviceExtension = &hw_;
    // View 0 is started, so only the source number can cause the refusal. 2 is the first value
    // past the two views, and 0xFFFFFFFF would pass a signed upper-bound check.
    for (ULONG source : {2u, 3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Send(source), STATUS_SUCCESS);
        EXPECT_EQ(status_.Status, 87u) << source;
        EXPECT_EQ(status_.Information, 0u);
    }
    // A single-source adapter: view 1 exists but was never given an extension.
    EXPECT_EQ(Send(1), STATUS_SUCCESS);
    EXPECT_EQ(status_.Status, 87u);
    EXPECT_TRUE(orx_test::Doubles().videoRequests.empty());
}

TEST_F(AdapterContextTest, PortIoOpsInBothModes) {
    HW_DEVICE_EXTENSION hw{};
    InstallPortIoOps(&hw, false);
    EXPECT_EQ(hw.VgaRegisterBase, 0x3C0u);
    EXPECT_EQ(hw.RegistersInMmio, 0u);
    EXPECT_EQ(hw.PortIoOps.pfnWritePortUlong, nullptr) << "no dword port writes in port mode";
    // In port mode the port number itself serves as the address.
    EXPECT_EQ(VgaRegisterAddress(&hw, 0x3C4), reinterpret_cast<void*>(0x3C4));

    // The window must reach past the VGA registers at 0x8000 + port: port 0x3C4 lands at offset
    // 0x83C4, inside 0x9000 bytes.
    static uint8_t window[0x9000];
    hw.MmioBase = window;
    InstallPortIoOps(&hw, true);
    EXPECT_EQ(hw.VgaRegisterBase, 0x83C0u);
    EXPECT_EQ(hw.RegistersInMmio, 1u);
    EXPECT_NE(hw.PortIoOps.pfnWritePortUlong, nullptr);
    auto* sr = static_cast<UCHAR*>(VgaRegisterAddress(&hw, 0x3C4));
    EXPECT_EQ(sr, window + 0x83C4);
    // With no adapter model installed, the window is plain memory.
    hw.PortIoOps.pfnWritePortUshort(reinterpret_cast<USHORT*>(sr), 0x0608);
    // A little-endian word write fills an index and data pair at once: 0x0608 puts 0x08 at the
    // index port and 0x06 at the one after it.
    EXPECT_EQ(hw.PortIoOps.pfnReadPortUchar(sr + 1), 0x06);
    EXPECT_EQ(hw.PortIoOps.pfnReadPortUchar(sr), 0x08);
}

} // namespace
