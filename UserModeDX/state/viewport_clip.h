// The viewport transform, depth range, scissor rectangle, clipping switch and user clip planes as the engine
// takes them: the handlers of ids 72, 73, 140, 43, 57 and 58 (declared with every handler in
// render_state_ids.h) and the routines that load and transform the clip planes.
#pragma once

#include <cstdint>

struct CONTEXT_3D;
struct HAL_CONTEXT;

// Vertex constants the viewport handler writes.
inline constexpr uint32_t VC_VIEWPORT_SCALE = 123;   // Width, -Height, MaxZ - MinZ, 1
inline constexpr uint32_t VC_VIEWPORT_OFFSET = 124;  // X, Y + Height, MinZ (+ depth bias), 0
inline constexpr uint32_t VC_TARGET_SIZE = 126;      // rotated target's width and height, depth bias, 1e-10
inline constexpr uint32_t VC_POINT_SCALE = 32;       // w: the viewport height
inline constexpr uint32_t VC_TINY_BITS = 0x2EDBE6FF; // 1e-10

// A depth in 0..1 as the 0.32 fixed-point word of the depth range: below 0 and NaN give 0, 1 and more
// give 0xFFFFFFFF.
uint32_t DepthToFixed32(float z);
// Loads the enabled user clip planes through the 4x4 row-major double matrix into registers 0x1F38 onward.
void LoadUserClipPlanes(const double* matrix, CONTEXT_3D* context);
// The plane transformed by the matrix and brought into screen space on the current viewport: out x, y, w;
// out z 1 when the plane's depth coefficient is negative. 1 when the plane had no depth term (scaled form).
uint32_t TransformClipPlane(HAL_CONTEXT* hal, const float* plane, const double* matrix, float* out);
// out[i] = sum over j of matrix[4i + j] x plane[j], in double precision, stored as floats.
void TransformPlaneByMatrix(const float* plane, const double* matrix, float* out);
