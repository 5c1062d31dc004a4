// Internal surface format codes: the one pixel-layout vocabulary of surface management, the resource engine,
// the software vertex path and the video module.
//
// A code packs the format id (bits 0-7, unique among all codes), the bits per pixel (bits 8-15) and two block
// bits: bit 16 for 4 x 4 blocks of 4 bits per pixel (8-byte blocks), bit 17 for 4 x 4 blocks of 8 bits per
// pixel (16-byte blocks). Bits 18-31 are zero in every valid code.
#pragma once

#include <cstdint>

#include "shared/surface_kind_flags.h"

// ---- the codes the pixel converter index knows
inline constexpr uint32_t SURFACE_FORMAT_DXT1 = 66560; // also TzTC
inline constexpr uint32_t SURFACE_FORMAT_F66561 = 66561;
inline constexpr uint32_t SURFACE_FORMAT_P8 = 2050; // also S8_LOCKABLE
inline constexpr uint32_t SURFACE_FORMAT_F2051 = 2051;
inline constexpr uint32_t SURFACE_FORMAT_F2052 = 2052;
inline constexpr uint32_t SURFACE_FORMAT_L8 = 2053;
inline constexpr uint32_t SURFACE_FORMAT_A8 = 2054;
inline constexpr uint32_t SURFACE_FORMAT_DXT2 = 133127; // also DXT3
inline constexpr uint32_t SURFACE_FORMAT_DXT3 = 133127;
inline constexpr uint32_t SURFACE_FORMAT_F133128 = 133128;
inline constexpr uint32_t SURFACE_FORMAT_DXT4 = 133129; // also DXT5
inline constexpr uint32_t SURFACE_FORMAT_DXT5 = 133129;
inline constexpr uint32_t SURFACE_FORMAT_YV12 = 2058;
inline constexpr uint32_t SURFACE_FORMAT_NV12 = 2059;
inline constexpr uint32_t SURFACE_FORMAT_MACROBLOCKDATA = 2060; // also DEBLOCKINGDATA, MCTL
inline constexpr uint32_t SURFACE_FORMAT_XYUV = 2061;
inline constexpr uint32_t SURFACE_FORMAT_AI44 = 2062;              // also A4I4
inline constexpr uint32_t SURFACE_FORMAT_PICTUREPARAMSDATA = 2063; // also PFMT
inline constexpr uint32_t SURFACE_FORMAT_ABLD = 2064;
inline constexpr uint32_t SURFACE_FORMAT_INVERSEQUANTIZATIONDATA = 2065; // also VLQM
inline constexpr uint32_t SURFACE_FORMAT_SLICECONTROLDATA = 2066;        // also VLSI
inline constexpr uint32_t SURFACE_FORMAT_BITSTREAMDATA = 4120;           // also VLBS
inline constexpr uint32_t SURFACE_FORMAT_YUV16 = 4121;                   // 16-bit YUV without FourCC
inline constexpr uint32_t SURFACE_FORMAT_VBID = 4122;
inline constexpr uint32_t SURFACE_FORMAT_A4L4 = 2067;
inline constexpr uint32_t SURFACE_FORMAT_F4123 = 4123;
inline constexpr uint32_t SURFACE_FORMAT_R5G6B5 = 4124; // also INDEX16
inline constexpr uint32_t SURFACE_FORMAT_A1R5G5B5 = 4125;
inline constexpr uint32_t SURFACE_FORMAT_X1R5G5B5 = 4126;
inline constexpr uint32_t SURFACE_FORMAT_A4R4G4B4 = 4127;
inline constexpr uint32_t SURFACE_FORMAT_X4R4G4B4 = 4128;
inline constexpr uint32_t SURFACE_FORMAT_D16 = 4129; // also D16_LOCKABLE
inline constexpr uint32_t SURFACE_FORMAT_F4130 = 4130;
inline constexpr uint32_t SURFACE_FORMAT_F4131 = 4131;
inline constexpr uint32_t SURFACE_FORMAT_F4132 = 4132; // luminance byte low, alpha byte high
inline constexpr uint32_t SURFACE_FORMAT_V8U8 = 4133;
inline constexpr uint32_t SURFACE_FORMAT_L6V5U5 = 4134;
inline constexpr uint32_t SURFACE_FORMAT_YUY2 = 4135;
inline constexpr uint32_t SURFACE_FORMAT_F4136 = 4136;
inline constexpr uint32_t SURFACE_FORMAT_MCTZ = 4137;
inline constexpr uint32_t SURFACE_FORMAT_FLIP = 4138;
inline constexpr uint32_t SURFACE_FORMAT_NV21 = 4139;
inline constexpr uint32_t SURFACE_FORMAT_TZ40 = 4143; // shares NV21's converter index
inline constexpr uint32_t SURFACE_FORMAT_L16 = 4140;
inline constexpr uint32_t SURFACE_FORMAT_A8L8 = 4141;
inline constexpr uint32_t SURFACE_FORMAT_UYVY = 4142;
inline constexpr uint32_t SURFACE_FORMAT_F6201 = 6201;                   // 24-bit RGB, red in the low byte
inline constexpr uint32_t SURFACE_FORMAT_RESIDUALDIFFERENCEDATA = 12346; // also IDCT
inline constexpr uint32_t SURFACE_FORMAT_A8R8G8B8 = 8252;                // also VERTEXDATA, INDEX32
inline constexpr uint32_t SURFACE_FORMAT_X8R8G8B8 = 8253;
inline constexpr uint32_t SURFACE_FORMAT_D24X8 = 8254;
inline constexpr uint32_t SURFACE_FORMAT_D24S8 = 8255;
inline constexpr uint32_t SURFACE_FORMAT_X8L8V8U8 = 8256;
inline constexpr uint32_t SURFACE_FORMAT_Q8W8V8U8 = 8257;
inline constexpr uint32_t SURFACE_FORMAT_V16U16 = 8258;
inline constexpr uint32_t SURFACE_FORMAT_W11V11U10 = 8259;
inline constexpr uint32_t SURFACE_FORMAT_A8B8G8R8 = 8260;
inline constexpr uint32_t SURFACE_FORMAT_X8B8G8R8 = 8261;
inline constexpr uint32_t SURFACE_FORMAT_A2R10G10B10 = 8262;
inline constexpr uint32_t SURFACE_FORMAT_A2B10G10R10 = 8263;
inline constexpr uint32_t SURFACE_FORMAT_G16R16 = 8264;
inline constexpr uint32_t SURFACE_FORMAT_G16R16F = 8265;
inline constexpr uint32_t SURFACE_FORMAT_R32F = 8266;
inline constexpr uint32_t SURFACE_FORMAT_D32_LOCKABLE = 8267;
inline constexpr uint32_t SURFACE_FORMAT_D32F_LOCKABLE = 8268;
inline constexpr uint32_t SURFACE_FORMAT_A2W10V10U10 = 8269;
inline constexpr uint32_t SURFACE_FORMAT_F8270 = 8270; // red 31-24, green 23-16, blue 15-8, alpha 7-0
inline constexpr uint32_t SURFACE_FORMAT_R16F = 4144;
inline constexpr uint32_t SURFACE_FORMAT_F8271 = 8271;
inline constexpr uint32_t SURFACE_FORMAT_AYUV = 8272;
inline constexpr uint32_t SURFACE_FORMAT_R8G8B8 = 6203;
inline constexpr uint32_t SURFACE_FORMAT_V410 = 8273;
inline constexpr uint32_t SURFACE_FORMAT_V444 = 8274;
inline constexpr uint32_t SURFACE_FORMAT_A16B16G16R16F = 16486;
inline constexpr uint32_t SURFACE_FORMAT_F16497 = 16497;

// ---- further codes of the DirectDraw pixel-format mapping (no converter index)
inline constexpr uint32_t SURFACE_FORMAT_NV1L = 2068;
inline constexpr uint32_t SURFACE_FORMAT_NV1T = 2069;
inline constexpr uint32_t SURFACE_FORMAT_P208 = 2070;
inline constexpr uint32_t SURFACE_FORMAT_NV11 = 2071;
inline constexpr uint32_t SURFACE_FORMAT_UYVL = 4145;
inline constexpr uint32_t SURFACE_FORMAT_UYVT = 4146;
inline constexpr uint32_t SURFACE_FORMAT_YUYL = 4147;
inline constexpr uint32_t SURFACE_FORMAT_YUYT = 4148;
inline constexpr uint32_t SURFACE_FORMAT_P010 = 4149;
inline constexpr uint32_t SURFACE_FORMAT_P016 = 4150;
inline constexpr uint32_t SURFACE_FORMAT_P210 = 4151;
inline constexpr uint32_t SURFACE_FORMAT_P216 = 4152;
inline constexpr uint32_t SURFACE_FORMAT_Y20L = 8275;
inline constexpr uint32_t SURFACE_FORMAT_Y20T = 8276;
inline constexpr uint32_t SURFACE_FORMAT_Y26L = 8277;
inline constexpr uint32_t SURFACE_FORMAT_Y26T = 8278;
inline constexpr uint32_t SURFACE_FORMAT_Y40L = 8279;
inline constexpr uint32_t SURFACE_FORMAT_Y40T = 8280;
inline constexpr uint32_t SURFACE_FORMAT_Y48L = 8281;
inline constexpr uint32_t SURFACE_FORMAT_Y48T = 8282;
inline constexpr uint32_t SURFACE_FORMAT_Y46L = 16475;
inline constexpr uint32_t SURFACE_FORMAT_Y46T = 16476;
inline constexpr uint32_t SURFACE_FORMAT_A16B16G16R16 = 16487;
inline constexpr uint32_t SURFACE_FORMAT_Q16W16V16U16 = 16489;
inline constexpr uint32_t SURFACE_FORMAT_G32R32F = 16492;
inline constexpr uint32_t SURFACE_FORMAT_A32B32G32R32F = 32862;

// ---- block-compressed ranges and the surface kind flags derived from them
inline constexpr uint32_t SURFACE_FORMAT_BLOCK4_FIRST = 66560;
inline constexpr uint32_t SURFACE_FORMAT_BLOCK4_LAST = 66561;
inline constexpr uint32_t SURFACE_FORMAT_BLOCK8_FIRST = 133127;
inline constexpr uint32_t SURFACE_FORMAT_BLOCK8_LAST = 133129;

// ---- field helpers; defined for every 32-bit value
constexpr uint32_t SurfaceFormatId(uint32_t code) {
    return code & 0xFF;
}
constexpr uint32_t SurfaceFormatBitsPerPixel(uint32_t code) {
    return (code >> 8) & 0xFF;
}
// Bytes per pixel as the copy paths take it: (code >> 11) AND 0x1F. Block formats give 0 or 1 here; they are
// copied whole, never pixel by pixel.
constexpr uint32_t SurfaceFormatBytesPerPixel(uint32_t code) {
    return (code >> 11) & 0x1F;
}
constexpr bool IsBlock4SurfaceFormat(uint32_t code) {
    return code >= SURFACE_FORMAT_BLOCK4_FIRST && code <= SURFACE_FORMAT_BLOCK4_LAST;
}
constexpr bool IsBlock8SurfaceFormat(uint32_t code) {
    return code >= SURFACE_FORMAT_BLOCK8_FIRST && code <= SURFACE_FORMAT_BLOCK8_LAST;
}
constexpr bool IsBlockSurfaceFormat(uint32_t code) {
    return IsBlock4SurfaceFormat(code) || IsBlock8SurfaceFormat(code);
}
// The surface kind flag (0x1000 or 0x2000) that surface creation derives from the code, 0 for other codes.
constexpr uint32_t SurfaceFormatBlockKind(uint32_t code) {
    return IsBlock4SurfaceFormat(code) ? SURFACE_KIND_BLOCK4 : IsBlock8SurfaceFormat(code) ? SURFACE_KIND_BLOCK8 : 0;
}
