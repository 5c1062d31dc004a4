// The pixel binding as the hardware-layer tests see it: with the real neighbours on (the engine inside a real
// 3D context) the real BindPixelShader binds, so that 3D contexts can be created; otherwise it refuses and
// notes the call, as a module that is not there would.
#include <cstdint>

#include "UserModeDX/placeholder.h"
#include "UserModeDX/shader/shader_entry.h"
#include "real_neighbours.h"
#include "tests/support/stand_ins.h"

ORX_REAL_DECLARE(BindPixelShader);

uint32_t BindPixelShader(HAL_CONTEXT* hal, void* args) {
    if (!orx_test::RealNeighbours()) {
        NotePlaceholderCall("BindPixelShader", {PlaceholderWord(hal), PlaceholderWord(args)});
        return 4;
    }
    return orx_real_BindPixelShader(hal, args);
}
