// The pixel binding of the shader modules is not built yet and its placeholder refuses; with the real
// neighbours on (the engine inside a real 3D context), binding the fixed-function program (handle 0) succeeds
// here so that 3D contexts can be created. Otherwise it answers as the placeholder does.
#include <cstdint>

#include "UserModeDX/placeholder.h"
#include "real_neighbours.h"

struct HAL_CONTEXT;

uint32_t BindPixelShader(HAL_CONTEXT* hal, void* args) {
    if (!orx_test::RealNeighbours()) {
        NotePlaceholderCall("BindPixelShader", {PlaceholderWord(hal), PlaceholderWord(args)});
        return 4;
    }
    return *static_cast<const int32_t*>(args) == 0 ? 0 : 4;
}
