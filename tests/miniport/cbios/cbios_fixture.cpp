/*
 * Creates and destroys the emulated BIOS context around a test, steering CbiosCreate to a back-end
 * through the chip id and family set beforehand.
 */
#include "cbios_fixture.h"

#include "miniport/cbios/cbios_services.h"

namespace cbios_test {

void CbiosTest::TearDown() {
    (void)CbiosCallDestroy(ctx.get());
    KernelTest::TearDown();
}

void CbiosTest::Create(BackEnd backEnd, const std::vector<uint8_t>* image) {
    // A test that creates a second back-end lets the first go.
    (void)CbiosCallDestroy(ctx.get());
    // Chip 0x8E00 serves A, B and None, told apart by family 11, 9 or 10; B and C share family 9
    // and differ by chip.
    switch (backEnd) {
        case BackEnd::A:
            ctx->ulChipId = 0x8E00, ctx->ulFamily = 11;
            break;
        case BackEnd::B:
            ctx->ulChipId = 0x8E00, ctx->ulFamily = 9;
            break;
        case BackEnd::C:
            ctx->ulChipId = 0x900F, ctx->ulFamily = 9;
            break;
        case BackEnd::D:
            ctx->ulChipId = 0x3122, ctx->ulFamily = 11;
            break;
        case BackEnd::None:
            ctx->ulChipId = 0x8E00, ctx->ulFamily = 10;
            break;
    }
    // Without an image the pointer is null but the size still reads 0x10000.
    CBIOS_ROM_REF rom{image ? image->data() : nullptr, image ? static_cast<ULONG>(image->size()) : 0x10000u};
    ASSERT_EQ(CbiosCreate(ctx.get(), &rom), 0u);
}

} // namespace cbios_test
