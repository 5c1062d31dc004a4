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
    }

    // What the back-end's initialisation allocated goes with the test.
    void TearDown() override;

    // Creates the back-end through CbiosCreate with the chip and family that choose it.
    // `rom` names the video ROM image the back-end reads during its initialisation (none by default).
    void Create(BackEnd backEnd, const std::vector<uint8_t>* rom = nullptr);
};

} // namespace cbios_test
