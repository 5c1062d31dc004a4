// What the hardware layer and the device front end use of the video module: the video context that every
// hardware context carries, its overlay state, the table of 45 video operations, and the entry points the
// front end calls. The module's own sources define the operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"

struct HAL_SURFACE;
struct HW_GPU_INFO;
struct VIDEO_MIXER_STATE;
struct VIDEO_PROCESS_BLT_REQUEST;
struct MIXER_BUFFER_REQUEST;
struct DECODE_BUFFER_REQUEST;

// ---- the overlay state of the two overlay units (inside VIDEO_CONTEXT)
struct OVERLAY_RECT {
    int32_t Left;
    int32_t Top;
    int32_t Right;
    int32_t Bottom;
};
static_assert(sizeof(OVERLAY_RECT) == 16);

struct OVERLAY_UNIT_RECTS {
    OVERLAY_RECT Window; // on the display
    OVERLAY_RECT Source; // in the prepared surface
};

inline constexpr uint32_t OVERLAY_FLAG_SET_UP = 0x2;
inline constexpr uint32_t OVERLAY_FLAG_EVEN_FIELD = 0x10;
inline constexpr uint32_t OVERLAY_FLAG_ODD_FIELD = 0x20;
inline constexpr uint32_t OVERLAY_KEY_SOURCE = 1;
inline constexpr uint32_t OVERLAY_KEY_DESTINATION = 2;

struct OVERLAY_STATE {
    uint32_t Flags;    // OVERLAY_FLAG_*; 0 after destroy
    uint32_t Deferred; // an update found the overlay surface not yet written
    uint32_t KeyLow;
    uint32_t KeyHigh;
    uint32_t KeyMode; // OVERLAY_KEY_* plus one format bit (4, 8, 0x10, 0x20, 0x40)
    OVERLAY_RECT SourceRect;
    OVERLAY_RECT DestinationRect;
    HAL_SURFACE* OverlaySurface;
    OVERLAY_RECT PreparedRect;
    HAL_SURFACE* PreparedSurface;
    OVERLAY_UNIT_RECTS Unit[2];
    uint32_t DirectRequest[8];
};
static_assert(sizeof(void*) != 4 || sizeof(OVERLAY_STATE) == 43 * 4);
static_assert(sizeof(void*) != 4 || offsetof(OVERLAY_STATE, OverlaySurface) == 52);
static_assert(sizeof(void*) != 4 || offsetof(OVERLAY_STATE, Unit) == 76);

// The 60-byte overlay parameter record of SetOverlayParams and GetOverlayParams.
struct OVERLAY_PARAMS {
    uint32_t Flags;
    uint32_t KeyLow;
    uint32_t KeyHigh;
    uint32_t KeyMode;
    OVERLAY_RECT SourceRect;
    OVERLAY_RECT DestinationRect;
    HAL_SURFACE* Surface;
    uint32_t TwoPath; // filled by GetOverlayParams only
    uint32_t Word14;
};
static_assert(sizeof(void*) != 4 || sizeof(OVERLAY_PARAMS) == 60);

// ---- the video context
struct DXVA_BUFFER_SLOT {
    uint32_t Type;
    uint32_t Index;
    uint32_t DataOffset;
    uint32_t DataSize;
    uint32_t FirstMacroblock;
    uint32_t MacroblockCount;
    uint32_t Width;
    uint32_t Height;
    uint32_t Stride;
    uint32_t Count;         // slot 0 only
    HAL_SURFACE** Surfaces; // indexed by buffer index; null where creation made no array
    void* Data;             // null: the data lies in the surface's mapped memory
};
static_assert(sizeof(void*) != 4 || sizeof(DXVA_BUFFER_SLOT) == 48);

struct VIDEO_OPS;

inline constexpr uint32_t VIDEO_BUFFER_SLOTS = 16;
inline constexpr uint32_t VIDEO_TARGET_FENCES = 8;

struct VIDEO_CONTEXT {
    uint32_t DecodeKind;
    int32_t PendingSelection; // -1 when empty
    uint32_t DecodeMode;      // 1, 2, 4 or 5
    DXVA_BUFFER_SLOT BufferSlots[VIDEO_BUFFER_SLOTS];
    uint8_t PictureParameters[44];
    uint32_t PictureSize[2]; // width, height
    OVERLAY_STATE Overlay;
    VIDEO_CONTEXT* Owner;
    uint32_t ConfigurationType;
    SYNC_RECORD* SyncRecord;
    SYNC_RECORD TargetFences[VIDEO_TARGET_FENCES];
    HAL_SURFACE* IntermediateSurfaces[2];
    HAL_SURFACE* PreviousSources[2];
    HAL_SURFACE* OverlayClone;
    void* DeinterlaceRecord;
    VIDEO_MIXER_STATE* MixerState;
    const VIDEO_OPS* Ops;
    uint16_t QuantMatrices[4][64];
    uint32_t DescriptionWord;
    uint32_t DecodeState; // 1 target set, 2 frame begun, 3 executing, 4 frame ended
    uint8_t DeviceGuid[16];
    uint32_t Target[2]; // resource handle, sub-resource index
};
static_assert(sizeof(void*) != 4 || offsetof(VIDEO_CONTEXT, BufferSlots) == 12);
static_assert(sizeof(void*) != 4 || offsetof(VIDEO_CONTEXT, PictureParameters) == 12 + 16 * 48);
static_assert(sizeof(void*) != 4 || offsetof(VIDEO_CONTEXT, Overlay) == 12 + 16 * 48 + 44 + 8);
static_assert(sizeof(void*) != 4 || offsetof(VIDEO_CONTEXT, TargetFences) == 832 + 172 + 12);

// ---- the operations table: 45 slots, every operation takes the hardware context first
using VIDEO_OP = uint32_t (*)(HAL_CONTEXT* hal, void* request);

struct VIDEO_OPS {
    uint32_t (*pfnRefreshVideoSurface)(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE* destination); // 0
    VIDEO_OP pfnSetOverlayRegistersDirect;                                                               // 1
    VIDEO_OP pfnVideoColorEnhanceControl;                                                                // 2
    VIDEO_OP pfnSetCinematicModeControl;                                                                 // 3
    uint32_t (*pfnInitVideoContext)(HAL_CONTEXT* hal, VIDEO_CONTEXT* video);                             // 4
    uint32_t (*pfnFreeVideoContext)(HAL_CONTEXT* hal, VIDEO_CONTEXT* video);                             // 5
    VIDEO_OP pfnQueryVideoSurfaceInfo;                                                                   // 6
    VIDEO_OP pfnNop7;                                                                                    // 7
    VIDEO_OP pfnApplyOverlayParams;                                                                      // 8
    VIDEO_OP pfnProgramOverlaySource;                                                                    // 9
    uint32_t (*pfnSetOverlayOutputMode)(HAL_CONTEXT* hal, uint32_t unit);                                // 10
    VIDEO_OP pfnProgramOverlayFlipAddress;                                                               // 11
    VIDEO_OP pfnProgramOverlayColorKey;                                                                  // 12
    VIDEO_OP pfnPrepareOverlaySource;                                                                    // 13
    uint32_t (*pfnComputeOverlayScaledRect)(HAL_CONTEXT* hal, uint32_t unit);                            // 14
    VIDEO_OP pfnSetOverlayColorControls;                                                                 // 15
    uint32_t (*pfnSetOverlayOutputModeByRecord)(HAL_CONTEXT* hal, uint32_t unit);                        // 16
    VIDEO_OP pfnApplyOverlayColorControls;                                                               // 17
    VIDEO_OP pfnQueryOverlayUnit;                                                                        // 18
    VIDEO_OP pfnCreateVideoMixerBuffers;                                                                 // 19
    VIDEO_OP pfnFreeVideoMixerBuffers;                                                                   // 20
    VIDEO_OP pfnUpdateOverlayUnit;                                                                       // 21
    uint32_t (*pfnNop22)(HAL_CONTEXT* hal);                                                              // 22
    VIDEO_OP pfnQueryVideoCaps;                                                                          // 23
    VIDEO_OP pfnDecodeExecutePicture;                                                                    // 24
    VIDEO_OP pfnRunDecodeEnginePasses;                                                                   // 25
    VIDEO_OP pfnNop26;                                                                                   // 26
    VIDEO_OP pfnWaitDecodeTargetIdle;                                                                    // 27
    VIDEO_OP pfnExecuteDecodeCopyPass;                                                                   // 28
    VIDEO_OP pfnSlot29;                                                                                  // 29
    VIDEO_OP pfnVideoProcessBltCore;                                                                     // 30
    VIDEO_OP pfnColorEnhanceBlit;                                                                        // 31
    VIDEO_OP pfnBeginFrame;                                                                              // 32
    VIDEO_OP pfnEndFrame;                                                                                // 33
    VIDEO_OP pfnFlushDecodeShaderPass;                                                                   // 34
    uint32_t (*pfnPrepareVideoResource)(HAL_CONTEXT* hal, HAL_SURFACE* surface, HAL_SURFACE** present);  // 35
    VIDEO_OP pfnNop36;                                                                                   // 36
    VIDEO_OP pfnNop37;                                                                                   // 37
    VIDEO_OP pfnNop38;                                                                                   // 38
    VIDEO_OP pfnQueryVideoTwoValueCap;                                                                   // 39
    VIDEO_OP pfnNop40;                                                                                   // 40
    VIDEO_OP pfnNop41;                                                                                   // 41
    VIDEO_OP pfnNop42;                                                                                   // 42
    VIDEO_OP pfnNop43;                                                                                   // 43
    VIDEO_OP pfnNop44;                                                                                   // 44
};
static_assert(sizeof(VIDEO_OPS) == 45 * sizeof(void*));

// ---- requests
struct VIDEO_PARAM { // read form {type, input, output}; write form {type, value}
    uint32_t Type;
    uintptr_t Input; // the value of the write form
    uintptr_t Output;
};
static_assert(sizeof(void*) != 4 || sizeof(VIDEO_PARAM) == 12);

struct VIDEO_DECODE_KIND_REQUEST {
    const uint8_t* DecodeGuid;
    uint32_t Kind;
};

struct VIDEO_FRAME_REQUEST {
    uint32_t SubResourceIndex;
    HAL_SURFACE* Target;
};

// ---- entry points
uint32_t CreateVideoContext(HAL_CONTEXT* hal, VIDEO_CONTEXT** out); // 0, or nonzero when it cannot be made
uint32_t DestroyOverlayUnit(HAL_CONTEXT* hal, void* request);       // {0, surface}
uint32_t EmitWaitForVBlank(HAL_CONTEXT* hal, uint32_t gpuIndex);
uint32_t FlipOverlayUnits(HAL_CONTEXT* hal, void* request); // {old, new, field flags 2 or 4, count, 0}
uint32_t FreeVideoIntermediateSurfaces(HAL_CONTEXT* hal);
uint32_t GetVideoParam(HAL_CONTEXT* hal, VIDEO_PARAM* param);
uint32_t SetVideoParam(HAL_CONTEXT* hal, VIDEO_PARAM* param);
uint32_t HideOverlays(HAL_CONTEXT* hal, void* request);
// Fills the layout descriptors of a GPU record at the hardware start.
uint32_t InitLayoutDescriptors(HAL_CONTEXT* hal, HW_GPU_INFO* gpu);
uint32_t LoadOverlayColorControls(HAL_CONTEXT* hal, void* request);  // {0, surface}
uint32_t RefreshOverlayAfterUnlock(HAL_CONTEXT* hal, void* request); // {surface, 0, result pointer}
uint32_t RunVideoProcessBlt(HAL_CONTEXT* hal, VIDEO_PROCESS_BLT_REQUEST* request);
uint32_t SetOverlayColorKey(VIDEO_CONTEXT* video, void* request); // {0, key values}
uint32_t SetVideoDecodeKind(HAL_CONTEXT* hal, VIDEO_DECODE_KIND_REQUEST* request);
uint32_t UpdateOverlayFromSurface(HAL_CONTEXT* hal, void* request); // first word 0
uint32_t UpdateOverlayUnits(HAL_CONTEXT* hal, void* request);       // {x, y, surface}
uint32_t VideoCreateMixerBuffers(HAL_CONTEXT* hal, MIXER_BUFFER_REQUEST* request);
uint32_t VideoFreeMixerBuffers(HAL_CONTEXT* hal, MIXER_BUFFER_REQUEST* request);
uint32_t VideoDecodeBeginFrame(HAL_CONTEXT* hal, VIDEO_FRAME_REQUEST* request);
uint32_t VideoDecodeEndFrame(HAL_CONTEXT* hal, VIDEO_FRAME_REQUEST* request);
uint32_t VideoDecodeExecute(HAL_CONTEXT* hal, DECODE_BUFFER_REQUEST* request);
uint32_t VideoPrepareResource(HAL_CONTEXT* hal, HAL_SURFACE* surface, HAL_SURFACE** present);
uint32_t VideoRefreshSurface(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE* target);
