// A rig for starting adapters: boards on the bus with their graphics-kernel callbacks, and the adapter
// contexts made for them. Everything is removed again before the leak check.
#pragma once

#include <memory>
#include <vector>

#include "doubles/neighbour_doubles.h"
#include "miniport/core/adapter_startup.h"
#include "miniport/core/entry_points.h"
#include "platform/adapter/pci_board.h"
#include "support/kernel_fixture.h"

namespace orx_test {

struct TestAdapter {
    std::unique_ptr<plat::dxgk::AdapterCallbacks> callbacks;
    std::unique_ptr<plat::adapter::PciBoard> board;
    PVOID context = nullptr;
    ULONG sources = 0;
    ULONG children = 0;

    VIEW_EXTENSION* View(int index) { return &static_cast<ADAPTER_CONTEXT*>(context)->View[index]; }
    HW_DEVICE_EXTENSION* Hw() { return View(0)->HwDeviceExtension; }
    plat::adapter::RegisterModel& Regs() { return board->Registers(); }
};

class StartRig : public KernelTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A board with the layout straps of a 64 MB adapter (BIOS end 0x3C00000) and an idle engine.
    TestAdapter& AddAdapter(const plat::adapter::BoardSpec& spec);
    TestAdapter& AddAdapter(uint16_t deviceId, bool posted = true) {
        return AddAdapter(plat::adapter::StandardBoard(deviceId, posted));
    }
    NTSTATUS Start(TestAdapter& adapter);
    // Adds a board and runs the start up to the extension set-up only (for the routines that follow it).
    TestAdapter& AddWithExtension(uint16_t deviceId, bool posted = true);

    // Removes every adapter made so far (a table of cases starts one board per row).
    void DropAdapters();

    std::vector<std::unique_ptr<TestAdapter>> adapters_;
};

} // namespace orx_test
