// A zeroed emulated-BIOS context over a fresh adapter register model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "doubles/cbios_doubles.h"
#include "miniport/cbios/cbios_context.h"
#include "platform/adapter/register_model.h"
#include "support/kernel_fixture.h"

namespace cbios_test {

enum class BackEnd { A, B, C, D, None };

class CbiosTest : public orx_test::KernelTest {
protected:
    plat::adapter::RegisterModel model{false};
    std::unique_ptr<CBIOS_CONTEXT> ctx = std::make_unique<CBIOS_CONTEXT>();

    void SetUp() override {
        KernelTest::SetUp();
        Reset();
        ctx->pMmioBase = model.Window();
        ctx->pVgaBase = model.Window() + plat::adapter::kVgaMirrorOffset;
        ScanOut();
    }

    // The adapter scans out as a board with a display attached does: retrace (input status 1 bit 3), display
    // disabled (bit 0) and each controller's vertical blank (CR33 bit 2) come and go, so the emulated BIOS's
    // waits on them end within a frame instead of at their poll bound (a stuck bit costs a million reads a wait,
    // minutes of a run under the 32-bit emulator). A test of a wait's bound sets the bit stuck itself.
    void ScanOut() {
        using plat::adapter::StatusScript;
        constexpr StatusScript kRetrace{StatusScript::Toggle, 60, 4, false};
        constexpr StatusScript kDisplayDisabled{StatusScript::Toggle, 6, 2, false};
        model.SetRetraceScript(kRetrace);
        model.SetDisplayEnableScript(kDisplayDisabled);
        for (int controller : {0, 1})
            model.SetVerticalBlankScript(controller, kRetrace);
    }

    // What the back-end's initialisation allocated goes with the test.
    void TearDown() override;

    // Creates the back-end through CbiosCreate with the chip and family that choose it.
    // `rom` names the video ROM image the back-end reads during its initialisation (none by default).
    void Create(BackEnd backEnd, const std::vector<uint8_t>* rom = nullptr);
};

} // namespace cbios_test
