// The clipper's process-wide ring word: non-zero while the vertices it clips lie in the software-processing
// ring (its low 16 bits are then the stream's source pool). Written by the draw module without a lock before
// every CPU-clipped draw; the runtime serialises the calls of one device.
#include "UserModeDX/swgeom/clip_cull_services.h"

uint32_t& ClipDrawRingWord() {
    static uint32_t ringWord = 0;
    return ringWord;
}
