// Services of other modules that the front end's allocation pair calls and that are not built yet.
// Each is weak, so the real module takes its place as soon as it exists:
//   AllocTagged, FreeTagged (private heap): calloc/free
//   CrtMalloc, CrtFree (standard library heap wrapper): malloc/free
#include "UserModeDX/ddi/heap_services.h"

#include <cstdlib>

#ifdef ORX_DDI_HEAP_PENDING
__attribute__((weak)) uint32_t AllocTagged(uint32_t size, uint32_t, void** out) {
    if (!out || size == 0)
        return 1;
    *out = std::calloc(1, size);
    return *out ? 0 : 3;
}
__attribute__((weak)) uint32_t FreeTagged(void* block) {
    std::free(block);
    return 0;
}
#endif

#ifdef ORX_DDI_CRT_PENDING
__attribute__((weak)) void* CrtMalloc(size_t bytes) {
    return std::malloc(bytes ? bytes : 1);
}
__attribute__((weak)) bool CrtFree(void* block) {
    std::free(block);
    return true;
}
#endif
