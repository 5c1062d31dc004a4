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

struct SURFACE_SIZE_STATS;
struct CMDBUF_RING_RECORD;

// The file callbacks of the capture: open (a negative result or a handle of -1 fails), write (the position
// after the write comes back) and close.
inline constexpr int32_t ADAPTER_FILE_NO_HANDLE = -1;
struct ADAPTER_FILE_CALLBACKS {
    int32_t (*pfnOpen)(int32_t* handle, const char16_t* path, uint32_t write, uint32_t directory);
    int32_t (*pfnWrite)(int32_t handle, const void* data, uint32_t bytes, uint32_t* position);
    void (*pfnClose)(int32_t handle);
};
// What the capture writes besides the ring: the length of the GPU memory image and the command memory.
struct ADAPTER_CAPTURE_RECORD {
    uint32_t GpuImageBytes;
    const void* CommandMemory;
};

// The command record a hardware simulator reads: a command word, then its arguments.
inline constexpr uint32_t SIM_COMMAND_ARGUMENT_WORDS = 1024;
struct SIM_COMMAND_RECORD {
    uint32_t Command;
    uint32_t Arguments[SIM_COMMAND_ARGUMENT_WORDS];
};

inline constexpr uint32_t ADAPTER_WIDE_GPUS = 4;
inline constexpr uint32_t SURFACE_ACCESS_ALL_GPUS = 0xFFFFFFFF; // surface-access word while every GPU may write

// The block every context of the adapter shares through the adapter-shared record.
struct ADAPTER_WIDE_BLOCK {
    SURFACE_SIZE_STATS* SurfaceSizeStats;       // the adapter's surface-size statistics, or null
    uint32_t* SurfaceAccess[ADAPTER_WIDE_GPUS]; // per GPU: the shared surface-access word, or null
    uint32_t KernelNotification;                // nonzero: access changes are reported to the kernel side
    uint32_t FlipStartAddress;                  // one application's last direct-ring start (controller 1)
};

// What tells two GPUs of an adapter apart: the user-settings query counts a pair as matched when all agree.
inline constexpr uint32_t ADAPTER_GPU_CONFIG_WORDS = 3;
struct ADAPTER_GPU_IDENTITY {
    uint32_t DeviceWord;
    uint32_t RevisionWord;
    uint32_t MemoryBytes;
    uint32_t ConfigWords[ADAPTER_GPU_CONFIG_WORDS];
};

// A GPU's load graph (47 words): an image surface the owner keeps up to date, drawn onto the presented
// surface. The position and size place it on the display; with the placement byte clear it goes to the
// display's top left corner. The drawn word and the recorded target belong to BlitGpuOverlayAndRecord.
struct HAL_SURFACE;
inline constexpr uint32_t LOAD_GRAPH_GPUS = 2;
inline constexpr uint32_t LOAD_GRAPH_RECORD_WORDS = 47;
struct LOAD_GRAPH_RECORD {
    uint32_t Enabled;  // 1
    uint8_t Placement; // 2: nonzero: place by position and display orientation
    uint8_t Reserved2[3];
    int32_t X, Y;                     // 3-4: position on the display
    uint32_t Width, Height;           // 5-6: size of the drawn rectangle
    int32_t SourceX, SourceY;         // 7-8: origin in the image
    uint32_t ImageWidth, ImageHeight; // 9-10: size of the copied part of the image
    HAL_SURFACE* Image;               // 11
    uint32_t Drawn;                   // 12: 1 once drawn onto RecordedTarget
    HAL_SURFACE* RecordedTarget;      // 13
    uint32_t RecordedAddress;         // 14: the target's device address (surface attribute 8)
    uint32_t Reserved15[LOAD_GRAPH_RECORD_WORDS - 14];
};
static_assert(sizeof(void*) != 4 || sizeof(LOAD_GRAPH_RECORD) == LOAD_GRAPH_RECORD_WORDS * 4);

struct ADAPTER_SHARED_RECORD {
    uint32_t GpuCount; // GPUs of the adapter (1 to 4)
    ADAPTER_MULTI_GPU_STATE MultiGpu;
    uint32_t GpuIndex;               // GPU of the contexts attached to this record
    uint32_t SavedAccessValue;       // the surface-access value before a multi-GPU flip switched it
    ADAPTER_WIDE_BLOCK* AdapterWide; // null when the owner keeps none
    // The in-driver request service that pins pages for the engine, and the staging buffer the engine's
    // downloads pass through (size 0 or no CPU address: no staging buffer).
    uint32_t RequestService;
    uint32_t StagingBytes;
    void* StagingCpu;
    uint32_t StagingGpu;
    uint32_t BaseWord; // handed out with the per-GPU translations
    ADAPTER_GPU_IDENTITY GpuIdentity[ADAPTER_WIDE_GPUS];
    SIM_COMMAND_RECORD* SimCommands; // null: no simulator follows this adapter
    ADAPTER_FILE_CALLBACKS Files;    // any null: no capture
    ADAPTER_CAPTURE_RECORD Capture;
    const CMDBUF_RING_RECORD* Ring; // the direct-hardware ring the capture describes; null: none
    struct HAL_SURFACE* FrontSurface; // the surface the display shows; the engine sync after a flip restates it
    // The load graphs, the display they are placed on (orientation 0, 3, 16 or 19), and with the multi-GPU flag
    // set the one GPU whose graph is drawn.
    LOAD_GRAPH_RECORD LoadGraph[LOAD_GRAPH_GPUS];
    uint32_t DisplayWidth, DisplayHeight;
    uint32_t DisplayOrientation;
    uint32_t MultiGpuFlag;
    uint32_t ActiveGpu;
};
