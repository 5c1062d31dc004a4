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

struct HAL_CONTEXT;
struct CONTEXT_3D_OPS;

// Slots 29 to 32: shaders built from the program tree the program-text assembler leaves in the CONTEXT_3D.
// The record's first word is the handle. Creates: 0, 1 no tree of that kind (or refused), 3 out of memory;
// releases: always 0.
uint32_t CreateVertexShaderFromAsm(HAL_CONTEXT* context, void* handleRecord);
uint32_t CreatePixelShaderFromAsm(HAL_CONTEXT* context, void* handleRecord);
uint32_t ReleaseVertexShaderFromAsm(HAL_CONTEXT* context, void* handleRecord);
uint32_t ReleasePixelShaderFromAsm(HAL_CONTEXT* context, void* handleRecord);
// Fills slots 29 to 32 of an operations row with the four above (the 3D engine does, after the shader
// compiler's slots).
void FillAsmOpsSlots(CONTEXT_3D_OPS* row);
