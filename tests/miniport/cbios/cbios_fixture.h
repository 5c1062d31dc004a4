// A zeroed emulated-BIOS context over a fresh adapter register model.
#pragma once

#include <memory>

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

    // Creates the back-end through CbiosCreate with the chip and family that choose it.
    void Create(BackEnd backEnd);
};

} // namespace cbios_test
