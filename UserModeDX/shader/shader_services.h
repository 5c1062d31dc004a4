// What other subsystems reach of the shaders: the shader-token decoder, the shader entry points with their
// handle tables and compiler slots, the vertex compiler, and the row the fixed-function pixel programs register.
#pragma once

#include "UserModeDX/shader/fixed_pixel_row.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/shader/shader_decode.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_binding.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/shader/vs_constants.h"
