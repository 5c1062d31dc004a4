// What other subsystems reach of the program-text assembler: the entry points that turn vertex-program and
// fragment-program text into a shader, the release operations, and the program object and tree that the
// shader compiler's tree path reads.
#pragma once

#include "UserModeDX/asm/asm_assign.h"
#include "UserModeDX/asm/asm_emit.h"
#include "UserModeDX/asm/asm_memory.h"
#include "UserModeDX/asm/asm_program.h"
#include "UserModeDX/asm/asm_tree.h"
#include "UserModeDX/asm/vp_scan.h"
