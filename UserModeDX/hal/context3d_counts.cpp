// Two counting helpers of the draw paths: vertices of a primitive run, and the run of set bits from bit 0.
#include "UserModeDX/hal/context3d.h"

uint32_t VertexCountForPrimitives(uint32_t type, uint32_t count) {
    if (count == 0)
        return 0;
    switch (type) {
        case 1: // point list
            return count;
        case 2: // line list
            return 2 * count;
        case 3: // line strip
            return count + 1;
        case 4: // triangle list
            return 3 * count;
        case 5: // triangle strip
        case 6: // triangle fan
            return count + 2;
        default:
            return 0;
    }
}

uint32_t CountLeadingOnes(uint32_t limit, uint32_t mask) {
    uint32_t n = 0;
    while (n < limit && n < 32 && (mask & (1u << n)))
        ++n;
    return n;
}
