#include "cbios_fixture.h"

#include "miniport/cbios/cbios_services.h"

namespace cbios_test {

void CbiosTest::Create(BackEnd backEnd) {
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
    CBIOS_ROM_REF rom{nullptr, 0x10000};
    ASSERT_EQ(CbiosCreate(ctx.get(), &rom), 0u);
}

} // namespace cbios_test
