// Operations of the output-merger and rasteriser render state that other parts of the driver call: the
// effective stencil enable, the depth-bias limits and exponent code, the effective depth bias the viewport
// constants take, and the fog table.
#pragma once

#include <cstdint>

struct CONTEXT_3D;

// The stencil enable in effect: 0 without a depth surface, or when the surface's whole stencil holds one known
// value that the stencil test passes on every pixel of both faces without changing it; else STENCILENABLE.
// Clears the surface's known-value mark when an operation can change its stencil.
uint32_t ResolveStencilRef(CONTEXT_3D* context);
// The bias after the game-patch scaling and the minimum magnitude (0x1F80 under game-patch word 2L bit 3).
float LimitDepthBias(CONTEXT_3D* context, float bias, float minimum);
// The depth-bias exponent code of register 0x1F8C bits 8 to 15, from the float's exponent field: 0 below
// 0.25 (and NaN), floor(log2 |bias|) + 2 from 1 up (infinity counts as the largest float), else
// (2 - floor(log2(1 / |bias|))) modulo 256.
uint32_t DepthBiasExponentCode(float bias);
// The depth bias the hardware uses, as id 30 last derived it from the application's value.
float EffectiveDepthBias(CONTEXT_3D* context);
// Fills the fog table registers and the table range for table mode 1 EXP, 2 EXP2, 3 LINEAR.
void BuildFogTable(CONTEXT_3D* context, uint32_t tableMode);
