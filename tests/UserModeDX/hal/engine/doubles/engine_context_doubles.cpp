// The pixel binding of the shader modules is not built yet and its placeholder refuses; binding the
// fixed-function program (handle 0) succeeds here so that 3D contexts can be created.
#include <cstdint>

struct HAL_CONTEXT;

uint32_t BindPixelShader(HAL_CONTEXT*, void* args) {
    return *static_cast<const int32_t*>(args) == 0 ? 0 : 4;
}
