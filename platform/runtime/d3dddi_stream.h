// The runtime's record of pfnSetStreamSourceFreq (the device-function table, d3dddi_devicefuncs.h, declares it
// without its fields) and the two instancing flags of its divider word.
#pragma once

#include <cstdint>

// D3DSTREAMSOURCE_INDEXEDDATA: the stream holds the geometry, the low bits the instance count.
// D3DSTREAMSOURCE_INSTANCEDATA: the stream holds per-instance data, the low bits the instances per element.
// Neither flag: a plain frequency.
inline constexpr uint32_t D3DSTREAMSOURCE_INDEXEDDATA = 1u << 30;
inline constexpr uint32_t D3DSTREAMSOURCE_INSTANCEDATA = 2u << 30;

struct D3DDDIARG_SETSTREAMSOURCEFREQ {
    uint32_t Stream;
    uint32_t Divider; // a frequency, or an instancing divider with its flag bits
};
static_assert(sizeof(D3DDDIARG_SETSTREAMSOURCEFREQ) == 8);
