// User-mode stand-ins of the end-to-end chain, in one place. A hardware context creates a draw context, and
// its 3D context binds the fixed-function pixel program; later work builds these, and until then their
// placeholders fail and no device can be created. These answer "done, with nothing behind it": draws and
// pixel programs are not part of the chain yet.
// They replace the weak placeholders only in programs that link the user-mode driver statically and name this
// file (the end-to-end tests, program and benchmarks); the loadable module keeps its placeholders. When the
// draw and pixel-program modules build these functions, this file goes.
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"

uint32_t CreateDrawContext(HAL_CONTEXT* context) {
    (void)context;
    return HAL_OK;
}

uint32_t BindPixelShader(HAL_CONTEXT* context, void* arguments) {
    (void)context;
    (void)arguments;
    return 0;
}
