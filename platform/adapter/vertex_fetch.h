// The vertex fetch unit's formats: how the dwords one fetch descriptor reads become the four components of a
// program input. A descriptor byte (0x1C60 on, in fetch order) holds the dwords it reads less one in bits 0-1 and
// the fetch format in bits 2-5; the user-mode driver picks the format of each Direct3D 9 declaration type from its
// fetch-format table. Each format expands its components as Direct3D 9 defines the declaration type it carries
// (D3DDECLTYPE); components a format does not fill read (0, 0, 0, 1):
//   0  FLOAT1 to FLOAT4: one 32-bit float a dword
//   1  FLOAT16_2 (one dword) or FLOAT16_4 (two): 16-bit floats, the first in the low half
//   2  UBYTE4: four unsigned bytes as they are, the first in the low byte
//   3  D3DCOLOR: the bytes B, G, R, A from the low one, each / 255, handed on as (R, G, B, A)
//   4  USHORT2N or USHORT4N: unsigned 16-bit values / 65535
//   5  SHORT2N or SHORT4N: signed 16-bit values / 32767
//   6  UDEC3: unsigned 10-bit values in bits 0-9, 10-19 and 20-29, as they are, w 1
//   7  DEC3N: signed 10-bit values in the same places, / 511, w 1
//   8  UBYTE4N: four unsigned bytes / 255, the first in the low byte (not reordered as D3DCOLOR is)
//   9  SHORT2 or SHORT4: signed 16-bit values as they are
// Codes 10-15 name no format.
#pragma once

#include <cstdint>

#include "platform/adapter/native_vs.h"

namespace plat::adapter::vfetch {

enum : uint32_t {
    kFloat = 0,
    kHalf = 1,
    kUnsignedBytes = 2,
    kColourBytes = 3,
    kUnsignedShortsNormal = 4,
    kShortsNormal = 5,
    kUnsignedTenBits = 6,
    kTenBitsNormal = 7,
    kUnsignedBytesNormal = 8,
    kShorts = 9,
    kFormats = 10,
};

// The value of a format read from `dwords` (1 to 4) dwords at `words`. False when the format is not one of the
// codes above, or when it cannot be read from that many dwords (a packed 10-bit or byte format reads exactly one,
// the 16-bit ones one or two): the engine has no such element.
bool Expand(uint32_t format, uint32_t dwords, const uint32_t* words, nvs::Vec4* out);

// IEEE 754 half precision to float, every value exact (denormals, infinities and NaN included).
float HalfToFloat(uint16_t h);

} // namespace plat::adapter::vfetch
