// The per-primitive software cull: the draws of a software-processed draw cut at the near plane z = 0 of the
// homogeneous position, whole primitives drawn from the processed vertices in 32-bit index batches, cut ones
// from new vertices. Its routines and helpers.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

struct SWVP_DRAW_RECORD;

// Where the fields a cut vertex interpolates lie in a processed vertex (byte offsets; 0 when absent), read from
// the layout word of the software vertex output: point size, diffuse, specular and fog in that order after
// the position, then the texture sets (size code per set at bits 16 + 2i: 0 two floats, 1 three, 2 four, 3 one).
inline constexpr uint32_t SWCULL_MAX_TEXTURE_SETS = 8;
struct SWCULL_LAYOUT {
    uint32_t Diffuse, Specular, Fog;
    uint32_t TexOffset[SWCULL_MAX_TEXTURE_SETS]; // 0 ends the list
    uint32_t TexFloats[SWCULL_MAX_TEXTURE_SETS];
    uint32_t Bytes; // where the layout ends
};
SWCULL_LAYOUT SwcullLayoutOf(uint32_t layoutWord);
// The widest processed vertex the output layout can describe (every optional field, eight four-float sets);
// wider strides are refused.
inline constexpr uint32_t SWCULL_MAX_STRIDE = 168;
// Result of the entries for a stride above SWCULL_MAX_STRIDE (or a layout past the stride).
inline constexpr uint32_t SWCULL_REFUSED = 4;
inline constexpr uint32_t SWCULL_NO_MEMORY = 3;
// The index batch holds at most this many indices.
inline constexpr uint32_t SWCULL_BATCH_INDICES = 0x40000;

// The point where the edge from the out vertex to the in vertex crosses z = 0, written into the destination.
void SwcullClipNear(HAL_CONTEXT* hal, const float* out, const float* in, const SWCULL_LAYOUT& layout, uint32_t flat,
                    float* destination);
// The diffuse colour whole and the specular red, green and blue from source to destination.
void SwcullCopyFlatColour(float* destination, const float* source, const SWCULL_LAYOUT& layout);
// 1 when the triangle turns clockwise on the screen (y down), corrected for vertices behind the viewer.
uint32_t SwcullIsClockwise(const float* a, const float* b, const float* c);

// The twelve routines: (hal, primitive type, the caller's draw arguments, the draw record) -> 0 drawn.
using SWCULL_ROUTINE = uint32_t (*)(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
uint32_t SwcullSolid(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
uint32_t SwcullSolidIndexed32(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
uint32_t SwcullSolidIndexed16(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
uint32_t SwcullWireframe(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
uint32_t SwcullWireframeIndexed32(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
uint32_t SwcullWireframeIndexed16(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
uint32_t SwcullPointFill(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
uint32_t SwcullPointFillIndexed32(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
uint32_t SwcullPointFillIndexed16(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
uint32_t SwcullPointsLines(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
uint32_t SwcullPointsLinesIndexed32(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
uint32_t SwcullPointsLinesIndexed16(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWVP_DRAW_RECORD* record);
