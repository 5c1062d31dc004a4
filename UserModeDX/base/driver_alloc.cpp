/*
 * Sends each front-end allocation or release to either the C library heap or the tagged private
 * heap, reading the switch anew on every call.
 */
#include "UserModeDX/base/alloc_services.h"

#include "UserModeDX/base/heap_services.h"
#include "platform/win32/crt.h"

uint32_t SwvpAllocSwitch = 0;

void* DrvAlloc(uint32_t size) {
    if (SwvpAllocSwitch == 1)
        return malloc(size);
    void* block = nullptr;
    if (AllocTagged(size, 0, &block) != 0)
        return nullptr;
    return block;
}

void DrvFree(void* block) {
    if (SwvpAllocSwitch == 1) {
        if (block)
            free(block);
        return;
    }
    if (block)
        FreeTagged(block);
}
