// The driver's own video device identifiers, which its DXVA device list announces beside the published ones.
#pragma once

#include "platform/kernel/nt_types.h"

// The three-sample (median-filtering) de-interlace device.
inline constexpr GUID ORX_DeinterlaceThreeSampleDevice{
    0x7A54D1A3, 0x5E2B, 0x4C71, {0x9A, 0x0E, 0x3B, 0x6F, 0x21, 0xD4, 0x58, 0xC7}};
// A further video device of the driver, listed but answered by no capability of its own.
inline constexpr GUID ORX_VideoAuxiliaryDevice{
    0x7A54D1A4, 0x5E2B, 0x4C71, {0x9A, 0x0E, 0x3B, 0x6F, 0x21, 0xD4, 0x58, 0xC7}};
