// The vertex constant packets of a draw: application constants and the driver-constant groups.
#pragma once

#include <cstdint>

struct CONTEXT_3D;

inline constexpr uint32_t VS_CONST_PACKET = 0x900C0000;
inline constexpr uint32_t VS_CONST_PACKET_ADDRESS_MASK = 0x3FFC;
inline constexpr uint32_t VS_DRIVER_CONST_ADDRESS = 0x1A10; // group k at 0x1A10 + 16k
inline constexpr uint32_t VS_EXTRA_GROUP_FIRST = 19;

// What the draw's vertex binding hands the constant emission.
struct VS_BINDING_RECORD {
    uint32_t RequestWord;      // bit k: driver-constant group k
    uint32_t UploadCount;      // application constants to upload (0: none)
    uint32_t FullUpload;       // every used constant, dirty or not
    uint32_t UsedConstants[8]; // the program's used-constant bits (all for a relative read)
    float DepthOffset;         // added to minZ except for points and lines
    float PointSize, PointSizeMin, PointSizeMax;
    uint32_t ExtraRequest;    // bits 0 to 26: further groups from group 19
    const float* ExtraValues; // four values per set bit of ExtraRequest
    // What the draw tells the request word (ComputeVsOutputControl).
    uint32_t FillMode;           // 1 point, 2 wireframe, 3 solid
    uint32_t PointSprite;        // the draw generates a point-sprite coordinate
    uint32_t TextureSizeEnabled; // the engine's texture-size constant is on
    uint32_t ProfileMask;        // the application profile's mask
    uint32_t MatrixObject;       // the draw carries a matrix object (groups 8 to 10)
};

// Fills the request word and the constants to upload (UploadCount, UsedConstants); returns 0.
uint32_t ComputeVsOutputControl(CONTEXT_3D* context, VS_BINDING_RECORD* binding);

// Writes the packets {0x900C0000 | address, x, y, z, w}; returns the pointer after the last one.
uint32_t* EmitVsConstantPackets(CONTEXT_3D* context, VS_BINDING_RECORD* binding, uint32_t* out);
