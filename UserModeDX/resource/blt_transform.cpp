// The vertex transforms of the 3D blit's quads: a target corner through the blit matrix, and a source texel
// through it to a normalised or unnormalised texture coordinate.
#include "UserModeDX/resource/resource_engine.h"

void TransformPoint2D(float* outX, float* outY, float x, float y, float offsetX, float offsetY, float extraX,
                      float extraY, const BLT_MATRIX* m) {
    if (m) {
        *outX = extraX + offsetX + (m->M00 * x + m->M01 * y + m->Tx);
        *outY = extraY + offsetY + (m->M10 * x + m->M11 * y + m->Ty);
    } else {
        *outX = x + offsetX + extraX;
        *outY = y + offsetY + extraY;
    }
}

void TransformBltVertex(float* outU, float* outV, float x, float y, float offsetX, float offsetY, float width,
                        float height, const BLT_MATRIX* m, uint32_t unnormalised) {
    if (m && unnormalised) {
        *outU = offsetX + (m->M00 * x + m->M01 * y + m->Tx);
        *outV = offsetY + (m->M10 * x + m->M11 * y + m->Ty);
    } else if (m) {
        // Texel centres: the matrix applies to the pixel's centre, the result is normalised.
        *outU = (offsetX + m->Tx + m->M00 * (x - 0.5f) + m->M01 * (y - 0.5f) + 0.5f) / width;
        *outV = (m->M10 * (x - 0.5f) + m->M11 * (y - 0.5f) + m->Ty + offsetY + 0.5f) / height;
    } else {
        *outU = x + offsetX;
        *outV = y + offsetY;
        if (!unnormalised) {
            *outU /= width;
            *outV /= height;
        }
    }
}
