/*
 * Builds simulated adapters for tests of device start-up and takes them down again. An adapter
 * goes through AddAdapter first, which creates its board and the driver's context; after that
 * either Start runs the full start entry point, or AddWithExtension prepares just the hardware
 * extension. The rig owns the adapters, and TearDown removes them from the driver before checking
 * that no driver-wide state or contiguous memory is left.
 */
#include "start_rig.h"

#include <cstring>

#include "platform/dxgk/graphics_kernel.h"

namespace orx_test {

using plat::adapter::File;

void StartRig::SetUp() {
    KernelTest::SetUp();
    ResetDoubles();
    ResetStartupState();
    plat::dxgk::ResetGraphicsKernel();
}

void StartRig::TearDown() {
    // An adapter has no context if adding it failed, so there may be nothing to remove.
    for (auto& a : adapters_)
        if (a->context)
            DxgkDdiRemoveDevice(a->context);
    EXPECT_EQ(StartedExtensionList(), nullptr) << "every removed adapter leaves the driver-wide list";
    EXPECT_EQ(FirstStartedView(), nullptr);
    EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
    KernelTest::TearDown();
    // The boards and callbacks are released last, after the driver has let go of the adapters.
    adapters_.clear();
}

void StartRig::DropAdapters() {
    for (auto& a : adapters_)
        if (a->context)
            DxgkDdiRemoveDevice(a->context);
    adapters_.clear();
    ResetDoubles();
}

TestAdapter& StartRig::AddAdapter(const plat::adapter::BoardSpec& spec) {
    auto a = std::make_unique<TestAdapter>();
    a->callbacks = std::make_unique<plat::dxgk::AdapterCallbacks>();
    a->board = std::make_unique<plat::adapter::PciBoard>(*a->callbacks, spec);
    auto& r = a->board->Registers();
    r.Set(File::Sr, 0x94, 0x20);
    r.Set(File::Sr, 0x96, 0xF0);
    r.Set(File::Sr, 0x97, 0xFF);
    r.Set(File::Sr, 0x98, 0xDF);
    r.MmioSet(0x31C90, ENGINE_IDLE_STATUS);
    EXPECT_EQ(DxgkDdiAddDevice(nullptr, &a->context), STATUS_SUCCESS);
    adapters_.push_back(std::move(a));
    // The vector holds pointers, so this reference stays valid when more adapters are added, until
    // the list is cleared.
    return *adapters_.back();
}

NTSTATUS StartRig::Start(TestAdapter& a) {
    // The firmware lists as many outputs as the test asks for, and answers the display switch as it says.
    std::vector<ULONG> outputs;
    // A childCount of 2 gives the ids 0x80000100 and 0x80000101; the doubles must be set before
    // Start is called.
    for (ULONG i = 0; i < Doubles().childCount; ++i)
        outputs.push_back(0x80000100 + i);
    a.callbacks->ScriptAcpiMethod("_DOD", STATUS_SUCCESS, plat::dxgk::AcpiIntegerPackage(outputs));
    a.callbacks->ScriptAcpiMethod("_DOS", Doubles().childStatus);
    return DxgkDdiStartDevice(a.context, nullptr, &a.callbacks->Interface(), &a.sources, &a.children);
}

TestAdapter& StartRig::AddWithExtension(uint16_t deviceId, bool posted) {
    TestAdapter& a = AddAdapter(deviceId, posted);
    VIEW_EXTENSION* view = a.View(0);
    // Start is not called on this path, so the interface and device information are filled in by
    // hand before InitHardwareExtension runs.
    std::memcpy(&view->DxgkInterface, &a.callbacks->Interface(), sizeof view->DxgkInterface);
    view->DeviceInfo = a.callbacks->DeviceInfo();
    EXPECT_EQ(InitHardwareExtension(view), 0u);
    return a;
}

} // namespace orx_test
