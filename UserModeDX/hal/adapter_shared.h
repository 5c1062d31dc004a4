// The adapter-shared record of kind-8 hardware contexts: it belongs to the component that creates such
// contexts and outlives them; the hardware layer only reads and updates the members below. No context of the
// Direct3D device path has one.
#pragma once

#include <cstdint>

struct ADAPTER_MULTI_GPU_STATE {
    uint8_t MultiGpuEnable; // source of settings word DS_MultiGpuEnable
    uint8_t EnableA;        // the two further enable bytes of the one-time set-up
    uint8_t EnableB;
    uint8_t SetupDone;
    uint8_t StateA; // cleared by the one-time set-up
    uint8_t StateB;
    uint8_t Reserved[2];
    uint32_t SetupWord;   // sent with the one-time set-up request
    uint64_t MemorySize;  // bytes, compared by the compatibility rules
    uint32_t CompareWord; // compared with 64 by the compatibility rules
    void* GameProfile;    // kept copy of the game profile file, or null
    uint32_t GameProfileBytes;
};

struct ADAPTER_SHARED_RECORD {
    uint32_t GpuCount; // GPUs of the adapter (1 to 4)
    ADAPTER_MULTI_GPU_STATE MultiGpu;
};
