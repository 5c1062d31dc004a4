// Direct3D 9 surface format numbers (D3DDDIFORMAT): the numbered formats and the four-character codes, as
// the published format list defines them.
#pragma once

#include <cstdint>

// A four-character code: the first character in the low byte.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    // Each character goes through uint8_t first so that a negative char cannot spread into the
    // higher bytes. 'Y','U','Y','2' gives 0x32595559, which reads as "YUY2" in little-endian
    // memory.
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr uint32_t D3DFORMAT_UNKNOWN = 0;
inline constexpr uint32_t D3DFORMAT_R8G8B8 = 20;
// Components are named from the highest bits down, so in a little-endian A8R8G8B8 pixel the first
// byte in memory is blue.
inline constexpr uint32_t D3DFORMAT_A8R8G8B8 = 21;
// X marks bits that are present but carry no value, so the pixel is the same size as its alpha
// counterpart.
inline constexpr uint32_t D3DFORMAT_X8R8G8B8 = 22;
inline constexpr uint32_t D3DFORMAT_R5G6B5 = 23;
inline constexpr uint32_t D3DFORMAT_X1R5G5B5 = 24;
inline constexpr uint32_t D3DFORMAT_A1R5G5B5 = 25;
inline constexpr uint32_t D3DFORMAT_A4R4G4B4 = 26;
inline constexpr uint32_t D3DFORMAT_A8 = 28;
inline constexpr uint32_t D3DFORMAT_X4R4G4B4 = 30;
inline constexpr uint32_t D3DFORMAT_A2B10G10R10 = 31;
// Red and blue trade places against A8R8G8B8; copying between the two without a swizzle exchanges
// those colours.
inline constexpr uint32_t D3DFORMAT_A8B8G8R8 = 32;
inline constexpr uint32_t D3DFORMAT_X8B8G8R8 = 33;
inline constexpr uint32_t D3DFORMAT_G16R16 = 34;
inline constexpr uint32_t D3DFORMAT_A2R10G10B10 = 35;
inline constexpr uint32_t D3DFORMAT_A16B16G16R16 = 36;
// A palette index rather than a colour, so the pixel means nothing without its palette.
inline constexpr uint32_t D3DFORMAT_P8 = 41;
inline constexpr uint32_t D3DFORMAT_L8 = 50;
inline constexpr uint32_t D3DFORMAT_A8L8 = 51;
inline constexpr uint32_t D3DFORMAT_A4L4 = 52;
// U, V, W and Q components are signed, unlike the colour and luminance ones.
inline constexpr uint32_t D3DFORMAT_V8U8 = 60;
inline constexpr uint32_t D3DFORMAT_L6V5U5 = 61;
inline constexpr uint32_t D3DFORMAT_X8L8V8U8 = 62;
inline constexpr uint32_t D3DFORMAT_Q8W8V8U8 = 63;
inline constexpr uint32_t D3DFORMAT_V16U16 = 64;
inline constexpr uint32_t D3DFORMAT_W11V11U10 = 65;
inline constexpr uint32_t D3DFORMAT_A2W10V10U10 = 67;
inline constexpr uint32_t D3DFORMAT_D16_LOCKABLE = 70;
inline constexpr uint32_t D3DFORMAT_D32 = 71;
// The same top-down naming applies here: S8D24 has stencil in the top byte, D24S8 in the bottom
// byte.
inline constexpr uint32_t D3DFORMAT_S8D24 = 74;
inline constexpr uint32_t D3DFORMAT_D24S8 = 75;
inline constexpr uint32_t D3DFORMAT_X8D24 = 76;
inline constexpr uint32_t D3DFORMAT_D24X8 = 77;
inline constexpr uint32_t D3DFORMAT_D16 = 80;
inline constexpr uint32_t D3DFORMAT_L16 = 81;
inline constexpr uint32_t D3DFORMAT_D32F_LOCKABLE = 82;
inline constexpr uint32_t D3DFORMAT_D32_LOCKABLE = 84;
inline constexpr uint32_t D3DFORMAT_S8_LOCKABLE = 85;
inline constexpr uint32_t D3DFORMAT_VERTEXDATA = 100;
inline constexpr uint32_t D3DFORMAT_INDEX16 = 101;
inline constexpr uint32_t D3DFORMAT_INDEX32 = 102;
// The F suffix means floating-point components, so the same bit widths as G16R16 or A16B16G16R16
// must not be read as normalised integers.
inline constexpr uint32_t D3DFORMAT_R16F = 111;
inline constexpr uint32_t D3DFORMAT_G16R16F = 112;
inline constexpr uint32_t D3DFORMAT_A16B16G16R16F = 113;
inline constexpr uint32_t D3DFORMAT_R32F = 114;
inline constexpr uint32_t D3DFORMAT_G32R32F = 115;
inline constexpr uint32_t D3DFORMAT_A32B32G32R32F = 116;
// This group names buffers of video decoding data, not pixel layouts, so a width-times-pixel-size
// calculation does not fit them.
inline constexpr uint32_t D3DFORMAT_PICTUREPARAMSDATA = 150;
inline constexpr uint32_t D3DFORMAT_MACROBLOCKDATA = 151;
inline constexpr uint32_t D3DFORMAT_RESIDUALDIFFERENCEDATA = 152;
inline constexpr uint32_t D3DFORMAT_DEBLOCKINGDATA = 153;
inline constexpr uint32_t D3DFORMAT_INVERSEQUANTIZATIONDATA = 154;
inline constexpr uint32_t D3DFORMAT_SLICECONTROLDATA = 155;
inline constexpr uint32_t D3DFORMAT_BITSTREAMDATA = 156;
// YUY2 and UYVY both pack two pixels into four bytes with shared chroma and differ only in byte
// order, luma first or chroma first.
inline constexpr uint32_t D3DFORMAT_YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
inline constexpr uint32_t D3DFORMAT_UYVY = MakeFourCC('U', 'Y', 'V', 'Y');
inline constexpr uint32_t D3DFORMAT_NV21 = MakeFourCC('N', 'V', '2', '1');
inline constexpr uint32_t D3DFORMAT_AI44 = MakeFourCC('A', 'I', '4', '4');
inline constexpr uint32_t D3DFORMAT_A4I4 = MakeFourCC('A', '4', 'I', '4');
inline constexpr uint32_t D3DFORMAT_AYUV = MakeFourCC('A', 'Y', 'U', 'V');
// The DXT formats store 4x4 pixel blocks, so sizes are counted in blocks: 8 bytes each for DXT1
// and 16 for the others. A 16x16 DXT1 surface has 4 * 4 blocks, or 128 bytes.
inline constexpr uint32_t D3DFORMAT_DXT1 = MakeFourCC('D', 'X', 'T', '1');
// DXT2 has the block layout of DXT3, and DXT4 that of DXT5; the difference is that their colour is
// premultiplied by alpha.
inline constexpr uint32_t D3DFORMAT_DXT2 = MakeFourCC('D', 'X', 'T', '2');
inline constexpr uint32_t D3DFORMAT_DXT3 = MakeFourCC('D', 'X', 'T', '3');
inline constexpr uint32_t D3DFORMAT_DXT4 = MakeFourCC('D', 'X', 'T', '4');
inline constexpr uint32_t D3DFORMAT_DXT5 = MakeFourCC('D', 'X', 'T', '5');
