// User-mode stand-ins of the end-to-end chain, in one place. A draw goes through the draw module's real entry
// to its path choice and primitive slots; later work
// builds these, and until then their placeholders fail. These answer "done, with nothing behind it": draws
// (only noted) and pixel programs are not part of the chain yet.
// They replace the weak placeholders only in programs that link the user-mode driver statically and name this
// file (the end-to-end tests, program and benchmarks); the loadable module keeps its placeholders. When the
// draw and pixel-program modules build these functions, this file goes.
#include "tools/standins/umd_standins.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/surface/draw_surface_services.h"
#include "UserModeDX/surface/surface_services.h"
