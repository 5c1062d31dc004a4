// The compile seam of the software vertex processor as the module starts with it.
#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_ir.h"
#include "UserModeDX/swvp/swvp_services.h"

// The compile seam looks templates up first and compiles through the compiler
// (SwvpCompileTokens); tests set SwvpCompileSeam.CompileVariant.
SWVP_COMPILE_SEAM SwvpDefaultCompileSeam() {
    return SWVP_COMPILE_SEAM{SwvpFindTemplate, SwvpUseTemplate, SwvpCompileTokens};
}

SWVP_COMPILE_SEAM SwvpCompileSeam = SwvpDefaultCompileSeam();
