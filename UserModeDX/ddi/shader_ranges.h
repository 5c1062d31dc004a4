// The register ranges of every shader version: a shader that names a register its version does not have (a
// ps_1_1 shader reading c8, a vs_1_1 shader writing oT8) is refused at create, as Direct3D 9 refuses it, before
// anything is compiled or kept.
#pragma once

#include <cstdint>

#include "platform/runtime/d3dddi_devicefuncs.h"

// S_OK when every register token of the `dwords` tokens of `code` lies within the ranges of the stream's
// version; D3DERR_INVALIDCALL when one does not. `pixel` says which kind of shader the create expects; a
// stream of the other kind, of a version without fixed ranges (the software versions) or whose tokens cannot be
// walked is passed (the compile judges those). `vsFloatConstants` is the device's vertex-shader float constant
// count (0: unchecked).
HRESULT CheckShaderRegisterRanges(const uint32_t* code, uint32_t dwords, bool pixel, uint32_t vsFloatConstants);
