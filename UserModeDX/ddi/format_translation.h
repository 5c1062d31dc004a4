// Translation of the runtime's resource descriptions (D3DDDIFORMAT, resource flags, pool) into the surface
// layer's vocabulary: internal format code, pixel-format record, surface kind and flag words, pool.
#pragma once

#include <cstdint>

#include "platform/runtime/d3d9_formats.h"

struct SURFACE_PIXEL_FORMAT;

// The decoder's private formats (the public numbers are platform/runtime/d3d9_formats.h).
inline constexpr uint32_t D3DFORMAT_TZ40 = MakeFourCC('T', 'z', '4', '0'); // the decoder's private target
inline constexpr uint32_t PIXEL_FORMAT_FOURCC_IDCT = MakeFourCC('I', 'D', 'C', 'T');

// D3DDDI_POOL values.
inline constexpr uint32_t D3DPOOL_SYSTEMMEM = 1;
inline constexpr uint32_t D3DPOOL_VIDEOMEMORY = 2;
inline constexpr uint32_t D3DPOOL_LOCALVIDMEM = 3;
inline constexpr uint32_t D3DPOOL_NONLOCALVIDMEM = 4;

// The internal surface format code of a D3D format (D3dFormatToSurfaceFormat); 0 for a format the driver does
// not support.
uint32_t TranslateFormatToInternal(uint32_t format);
// The D3D format of an internal code (SurfaceFormatToD3dFormat; the preferred one where formats share a code); 0 for
// unknown codes and for the two lockable 32-bit depth codes.
uint32_t TranslateInternalToFormat(uint32_t code);
// Fills the pixel-format record of a supported format; members the format does not define stay as they were.
void DescribePixelFormat(uint32_t format, SURFACE_PIXEL_FORMAT* pixelFormat);
// The other way: the internal code of a legacy pixel-format record (depth buffers by depth and masks, palette
// indices, RGB by bit count and masks, FourCCs and format numbers given as FourCC, bump, luminance, YUV and
// alpha-only formats), with its bits per pixel; PIXEL_FORMAT_NONE (bits 255) when no code fits.
inline constexpr uint32_t PIXEL_FORMAT_NONE = 0xFFFFFFFF;
uint32_t PixelFormatToSurfaceFormat(const SURFACE_PIXEL_FORMAT* pixelFormat, uint32_t* bitsPerPixel);
// The surface kind word of a resource-flag word.
uint32_t TranslateResourceFlags(uint32_t flags);
// The surface flag word of a resource-flag word.
uint32_t TranslateResourceFlags2(uint32_t flags);
// The surface layer's pool of a D3DDDI_POOL; 0 for a pool outside 1 to 4.
uint32_t TranslatePool(uint32_t pool);
