// What the hardware layer and the device front end use of the video module: the video context that every
// hardware context carries, its overlay state, the table of 45 video operations, and the entry points the
// front end calls. The module's own sources define the operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/runtime/dxva.h"
#include "shared/command_words.h"

struct HAL_SURFACE;
struct HW_GPU_INFO;
// The mixer-buffer request of a video resource: {overlay bit, width, height, internal format code, last word}.
struct MIXER_BUFFER_REQUEST {
    uint32_t Overlay; // the resource's overlay flag when creating, the surface's overlay kind bit when freeing
    uint32_t Width;
    uint32_t Height;
    uint32_t Format;
    uint32_t Last; // 0 from the resource entries; the overlay entries pass the rotation
};
// The request of VideoDecodeExecute, one per compressed buffer: twelve words.
inline constexpr uint32_t DECODE_BUFFER_CODE_PICTURE_PARAMETERS = 1;
inline constexpr uint32_t DECODE_BUFFER_CODE_BITSTREAM = 7;
struct DECODE_BUFFER_REQUEST {
    uint32_t Code; // DECODE_BUFFER_CODE_PICTURE_PARAMETERS to DECODE_BUFFER_CODE_BITSTREAM
    uint32_t BufferIndex;
    uint32_t DataOffset;
    uint32_t DataSize;
    uint32_t FirstMacroblock;
    uint32_t MacroblockCount;
    uint32_t Width;
    uint32_t Height;
    uint32_t Stride;
    uint32_t Zero9;
    HAL_SURFACE* Surface; // the first surface of the buffer's resource
    const void* Data;     // the buffer's CPU data; null: the surface's mapped memory
};
static_assert(sizeof(void*) != 4 || sizeof(DECODE_BUFFER_REQUEST) == 48);

// The request of RunVideoProcessBlt, filled by the device front end: the device GUID, the background colour in
// 8-bit form (Cr, Cb, Y, alpha), the source surface of every sample, the target, the target rectangle and
// frame, the planar alpha, then one record per sample. The GUID, the planar alpha and each sample's format
// choose the main sample.
inline constexpr uint32_t VIDEO_PROCESS_MAX_SAMPLES = 32;
inline constexpr uint32_t VIDEO_PROCESS_PALETTE_BYTES = 16 * 4;
struct VIDEO_PROCESS_SAMPLE {
    int64_t Start;
    int64_t End;
    uint32_t SampleFormat; // DXVADDI_SAMPLE_* (the low byte of the sample's extended format)
    HAL_SURFACE* Source;
    uint32_t SampleFlags;
    const void* SourceRect;      // RECT
    const void* DestinationRect; // RECT
    const uint8_t* Palette;      // VIDEO_PROCESS_PALETTE_BYTES
};
struct VIDEO_PROCESS_BLT_REQUEST {
    uint8_t DeviceGuid[16];
    const uint8_t* Background; // four bytes, or null
    HAL_SURFACE* Sources[VIDEO_PROCESS_MAX_SAMPLES];
    HAL_SURFACE* Target;
    const void* TargetRect; // RECT
    int64_t TargetFrame;
    float PlanarAlpha; // 0 to 1
    uint32_t SampleCount;
    uint32_t DestFormat; // the low byte of the destination's extended format
    uint32_t DestFlags;
    VIDEO_PROCESS_SAMPLE Samples[VIDEO_PROCESS_MAX_SAMPLES];
    // Where the background and the palettes point.
    uint8_t BackgroundBytes[4];
    uint8_t Palettes[VIDEO_PROCESS_MAX_SAMPLES][VIDEO_PROCESS_PALETTE_BYTES];
};
// The two video-process devices of this driver beside the published progressive and bob devices: one that
// takes three samples (the fields around the one shown) and one that blends three fields from one sample.
inline constexpr uint8_t VIDEO_PROC_THREE_SAMPLE_DEVICE[16] = {0x7A, 0x31, 0x5C, 0x0E, 0x4B, 0x2D, 0x11, 0x4F,
                                                               0x9A, 0x03, 0x6E, 0x52, 0x18, 0xC4, 0x77, 0x01};
inline constexpr uint8_t VIDEO_PROC_ADVANCED_DEVICE[16] = {0x7A, 0x31, 0x5C, 0x0E, 0x4B, 0x2D, 0x11, 0x4F,
                                                           0x9A, 0x03, 0x6E, 0x52, 0x18, 0xC4, 0x77, 0x02};

// ---- results of the video routines
inline constexpr uint32_t VIDEO_OK = 0;
inline constexpr uint32_t VIDEO_BAD_ARGUMENT = 2; // a bad or missing argument, or no owner context
inline constexpr uint32_t VIDEO_NO_MEMORY = 4;    // memory or a surface cannot be had
inline constexpr uint32_t VIDEO_BLIT_FAILED = 5;  // a blit or a required target fails
inline constexpr uint32_t VIDEO_NO_CONTEXT = 6;   // a video context cannot be created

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
// The one-value register packets of the control word both units share and of each unit's start address, and the
// patch class of each unit's start address.
inline constexpr uint32_t OVERLAY_CONTROL_HEADER = DisplayPacketHeader(R_008190_OVERLAY_CONTROL, 1);
inline constexpr uint32_t OVERLAY_START_HEADER[2] = {DisplayPacketHeader(R_0081D0_OVERLAY0_START, 1),
                                                     DisplayPacketHeader(R_0081BC_OVERLAY1_START, 1)};
inline constexpr uint32_t OVERLAY_START_PATCH_CLASS[2] = {0x35, 0x36};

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

// ---- the overlay colour controls
inline constexpr int32_t OVERLAY_BRIGHTNESS_DEFAULT = 750;
inline constexpr int32_t OVERLAY_CONTRAST_DEFAULT = 10000;
inline constexpr int32_t OVERLAY_HUE_DEFAULT = 0;
inline constexpr int32_t OVERLAY_SATURATION_DEFAULT = 10000;
inline constexpr uint32_t OVERLAY_COLOR_VALUES_GIVEN = 0x1; // clear: the matrix takes its built-in defaults
// The request of slot 17: eleven words, size 44.
struct OVERLAY_COLOR_REQUEST {
    uint32_t Size;
    uint32_t Flags; // OVERLAY_COLOR_VALUES_GIVEN
    int32_t Brightness;
    int32_t Contrast;
    int32_t Hue;
    int32_t Saturation;
    uint32_t Unread[4];
    uint32_t Unit; // 0: the first register set; any other value the second
};
static_assert(sizeof(OVERLAY_COLOR_REQUEST) == 44);
// The request of slot 15 and of the colour-control entries: {unit, surface}.
struct OVERLAY_UNIT_REQUEST {
    uint32_t Unit;
    HAL_SURFACE* Surface;
};
// The unit selection query of slot 18.
inline constexpr uint32_t OVERLAY_QUERY_SERVES = 0;    // the unit serves this device
inline constexpr uint32_t OVERLAY_QUERY_CINEMATIC = 1; // the unit shows the cinematic picture
inline constexpr uint32_t OVERLAY_QUERY_NARROW = 2;    // the unit's source is narrower than OVERLAY_NARROW_WIDTH
inline constexpr int64_t OVERLAY_NARROW_WIDTH = 25;
struct OVERLAY_UNIT_QUERY {
    uint32_t Kind;
    uint32_t Unit;
    uint32_t Answer;
};
// The colour key request of slot 12 and the flip request of slot 11.
inline constexpr uint32_t OVERLAY_KEY_MODE_555 = 0x8;
inline constexpr uint32_t OVERLAY_KEY_MODE_565 = 0x10;
struct OVERLAY_KEY_REQUEST {
    uint32_t Unit;
    uint32_t KeyLow;
    uint32_t KeyHigh;
    uint32_t KeyMode; // OVERLAY_KEY_SOURCE, OVERLAY_KEY_DESTINATION, plus OVERLAY_KEY_MODE_555 or _565
};
struct OVERLAY_FLIP_ADDRESS_REQUEST {
    uint32_t Word0;
    HAL_SURFACE* Surface;
    uint32_t Unread[2];
    uint32_t Unit;
};
// The source and window request of slot 9 (and of OverlayProgramSource).
struct OVERLAY_SOURCE_REQUEST {
    uint32_t Unit;
    HAL_SURFACE* Surface;
    OVERLAY_RECT Source; // in the surface
    OVERLAY_RECT Window; // on the display
};
// The narrow-source margin request of slot 21: {unit, flip-only}.
struct OVERLAY_MARGIN_REQUEST {
    uint32_t Unit;
    uint32_t FlipOnly;
};
// The request of the cinematic update: eight words.
inline constexpr uint32_t CINEMATIC_KIND_NONE = 0;    // answered at once
inline constexpr uint32_t CINEMATIC_KIND_PROGRAM = 2; // create, update, move, or a deferred flip or refresh
inline constexpr uint32_t CINEMATIC_KIND_FLIP = 3;    // flip or refresh of a programmed overlay
inline constexpr uint32_t CINEMATIC_KIND_UNLOCK = 8;  // answered at once
struct CINEMATIC_UPDATE_REQUEST {
    uint32_t Unit;
    uint32_t Kind;
    HAL_SURFACE* Surface;
    int32_t X0;
    int32_t Y0;
    int32_t Width;
    int32_t Height;
    uint32_t FieldBits; // OVERLAY_FLAG_EVEN_FIELD or OVERLAY_FLAG_ODD_FIELD
};
static_assert(sizeof(void*) != 4 || sizeof(CINEMATIC_UPDATE_REQUEST) == 32);
// The cinematic update of a unit: 0, or 4 when an intermediate surface cannot be made.
uint32_t UpdateCinematicOverlay(HAL_CONTEXT* hal, CINEMATIC_UPDATE_REQUEST* request);
// Releases the cinematic update's intermediates of a video context (its teardown calls it).
void ReleaseCinematicSurfaces(HAL_CONTEXT* hal, VIDEO_CONTEXT* video);
// The unit's window and source rectangles from the destination and prepared rectangles.
uint32_t ComputeOverlayRects(HAL_CONTEXT* hal, uint32_t unit);
// Forwarders through the current context's table (2 without a context or table).
uint32_t OverlayPrepareSource(HAL_CONTEXT* hal);                                  // slot 13
uint32_t OverlayProgramSource(HAL_CONTEXT* hal, OVERLAY_SOURCE_REQUEST* request); // slots 15, 12, 9
uint32_t OverlaySetOutputMode(HAL_CONTEXT* hal, uint32_t unit);                   // slot 10
uint32_t OverlayQueryUnit(HAL_CONTEXT* hal, OVERLAY_UNIT_QUERY* query);           // slot 18
// Whether the display mode words of both display sources are 1 (source preparation asks it), and the second
// word of a display path's record (0 beyond the paths; nothing calls it).
uint32_t BothSourcesSingleMode(HAL_CONTEXT* hal);
uint32_t DisplayPathSecondWord(HAL_CONTEXT* hal, uint32_t path);
// The direct request through the owner context (kind 0 copies the owner's words back first, kind 1 stores the
// enable and last words; other kinds answer 2).
uint32_t OverlaySetRegistersViaOwner(HAL_CONTEXT* hal, uint32_t* request);
// The direct request's words (OVERLAY_STATE::DirectRequest).
inline constexpr uint32_t OVERLAY_DIRECT_ENABLE = 2;
// The request of slot 39 (nothing calls it): type 1 answers by the flags, type 2 answers 0.
inline constexpr uint32_t VIDEO_TWO_VALUE_BY_FLAGS = 1;
inline constexpr uint32_t VIDEO_TWO_VALUE_ZERO = 2;
struct VIDEO_TWO_VALUE_QUERY {
    uint32_t Type;
    uint32_t Flags;
    uint32_t* Answer;
};
// Rounds halves away from zero; values beyond 32 bits keep the low 32 bits of their 64-bit integer.
int32_t RoundHalfAway(double x);
// Single-precision sine and cosine beside the matrix (the matrix takes its angle's through them).
float OverlaySineF(float x);
float OverlayCosineF(float x);
// The three matrix words {M0, M1, M2} of a colour request.
void ComputeOverlayColorMatrix(const OVERLAY_COLOR_REQUEST& request, uint32_t matrix[3]);

// ---- the mixer state: the video module's own surfaces and the video flags the owner context shares
inline constexpr uint32_t VIDEO_RING_ENTRIES = 4;
struct VIDEO_MIXER_STATE {
    uint32_t RingCount;                    // ring entries created (0 to 4)
    HAL_SURFACE* Ring[VIDEO_RING_ENTRIES]; // intermediate surfaces of source preparation
    uint32_t Unused5;
    uint32_t MixerCount; // 0 or 2
    uint32_t RingIndex;  // next ring entry to use
    uint32_t UnitStartOffset[2];
    uint32_t MarginRingIndex[2];
    HAL_SURFACE* MarginRing[2][VIDEO_RING_ENTRIES]; // per overlay unit
    HAL_SURFACE* Mixers[2];
    uint32_t MixerUsers;
    uint32_t RingUsers;
    uint32_t ConfigAccepted; // set by a decode configuration check of kind 128 or 144; nothing clears it
    uint32_t SharedAnswer;   // the word the capability query of type 15 answers
};
static_assert(sizeof(void*) != 4 || sizeof(VIDEO_MIXER_STATE) == 26 * 4);
static_assert(sizeof(void*) != 4 || offsetof(VIDEO_MIXER_STATE, Mixers) == 20 * 4);

// The refresh of a video surface (slot 0): the two filter passes, their work surfaces and the strength table.
struct VIDEO_ENHANCE_PASS_REQUEST {
    HAL_SURFACE* Source;
    HAL_SURFACE* Target;
    uint32_t VerticalStrength;
    uint32_t HorizontalStrength;
    uint32_t VerticalPhaseStart;
    uint32_t HorizontalPhaseStart;
    uint32_t Width;
    uint32_t Height;
};
static_assert(sizeof(void*) != 4 || sizeof(VIDEO_ENHANCE_PASS_REQUEST) == 32);
// Eight blits over rows 4 to 11 (vertical) or columns 4 to 11 (horizontal), one per filter phase; 0.
uint32_t RunVerticalEnhancePass(HAL_CONTEXT* hal, void* request);
uint32_t RunHorizontalEnhancePass(HAL_CONTEXT* hal, void* request);
// The filter strength for a source width and a colour-enhancement level (levels above 7 count as 7).
uint32_t EnhanceStrength(uint32_t width, uint32_t level);
// A work surface like the source (its pool and size; 8271 for video formats, else A8R8G8B8): 0, or 4 with
// null through out.
uint32_t CreateRefreshWorkSurface(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE** out);
// A 1024 x 1 buffer surface in local memory, and the release of a surface made so (nothing calls them).
uint32_t CreateVideoLineBuffer(HAL_CONTEXT* hal, HAL_SURFACE** out);
uint32_t DestroyVideoSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface);

// The request of slot 6, the lock answer for video surfaces: seven words.
struct VIDEO_SURFACE_INFO_REQUEST {
    HAL_SURFACE* Surface;
    const void* Word1;
    void** FirstPointer; // out: the caller-memory address of a decode buffer
    uintptr_t Word3;
    uint32_t* Flag;       // out: 1 for a decode buffer
    uint32_t* Pitch;      // out
    void** SecondPointer; // out: as FirstPointer
};
static_assert(sizeof(void*) != 4 || sizeof(VIDEO_SURFACE_INFO_REQUEST) == 28);

// The colour-enhancement property request of slot 2: where the input record, the output record, the size
// word (the output capacity in bytes on entry, the bytes answered on return) and the status word are.
inline constexpr uint32_t COLOR_ENHANCE_QUERY_MODES = 0;
inline constexpr uint32_t COLOR_ENHANCE_QUERY_RANGE = 1;
inline constexpr uint32_t COLOR_ENHANCE_SET_ONE = 2;
inline constexpr uint32_t COLOR_ENHANCE_GET_ONE = 3;
inline constexpr uint32_t COLOR_ENHANCE_SET_LIST = 4;
inline constexpr uint32_t COLOR_ENHANCE_GET_LIST = 5;
inline constexpr int32_t COLOR_ENHANCE_STATUS_UNKNOWN = -1;
struct COLOR_ENHANCE_REQUEST {
    const uint32_t* Input; // first word the kind
    uint32_t* Output;
    uint32_t* Size;
    int32_t* Status; // 1 done, 0 refused or out of range, 3 unknown mode bit, -1 unknown kind
};
// The cinematic-mode property request of slot 3: the code, the input record {unread, flags, value}, the output
// word, the output size word and the status word.
inline constexpr uint32_t CINEMATIC_CODE_QUERY = 152;
inline constexpr uint32_t CINEMATIC_CODE_GET = 153;
inline constexpr uint32_t CINEMATIC_CODE_SET = 154;
struct CINEMATIC_CONTROL_REQUEST {
    uint32_t Code;
    const uint32_t* Input;
    uint32_t* Output;
    uint32_t* OutputSize;
    int32_t* Status;
};
// Stores, persists and applies a new cinematic mode.
uint32_t SetCinematicMode(HAL_CONTEXT* hal, uint32_t mode);

// ---- the video context
// Compressed-buffer types (published DXVA numbering) and the surface arrays creation makes for them.
inline constexpr uint32_t DXVA_BUFFER_TARGET = 0;
inline constexpr uint32_t DXVA_BUFFER_PICTURE_PARAMETERS = 1;
inline constexpr uint32_t DXVA_BUFFER_MACROBLOCK_CONTROL = 2;
inline constexpr uint32_t DXVA_BUFFER_RESIDUAL_DIFFERENCE = 3;
inline constexpr uint32_t DXVA_BUFFER_DEBLOCKING_CONTROL = 4;
inline constexpr uint32_t DXVA_BUFFER_AYUV_PALETTE = 8;
inline constexpr uint32_t DXVA_BUFFER_IA44_SURFACE = 9;
inline constexpr uint32_t DXVA_BUFFER_ALPHA_BLEND_COMBINATION = 13;
inline constexpr uint32_t VIDEO_DECODE_TARGETS = 8; // entries of slot 0's array
// The slots with a one-entry array, in the order creation makes them.
inline constexpr uint32_t kVideoOneEntrySlots[] = {DXVA_BUFFER_PICTURE_PARAMETERS,     DXVA_BUFFER_MACROBLOCK_CONTROL,
                                                   DXVA_BUFFER_RESIDUAL_DIFFERENCE,    DXVA_BUFFER_DEBLOCKING_CONTROL,
                                                   DXVA_BUFFER_AYUV_PALETTE,           DXVA_BUFFER_IA44_SURFACE,
                                                   DXVA_BUFFER_ALPHA_BLEND_COMBINATION};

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
// Entries of a slot's surface array: 8 for the targets, 1 where creation made one, else 0.
uint32_t VideoSlotArrayLength(uint32_t slot);
static_assert(sizeof(void*) != 4 || sizeof(DXVA_BUFFER_SLOT) == 48);

struct VIDEO_OPS;

// The current render target of VIDEO_PARAM type 22: the runtime's resource handle and the sub-resource index.
struct VIDEO_TARGET {
    void* Resource;
    uint32_t SubResourceIndex;
};
static_assert(sizeof(void*) != 4 || sizeof(VIDEO_TARGET) == 8);

inline constexpr uint32_t VIDEO_BUFFER_SLOTS = 16;
inline constexpr uint32_t VIDEO_TARGET_FENCES = 8;

// The post-processing scaler the 3D copies of the resource engine consult: VIDEO_SCALER_STATE
// (resource_services.h), which the video context holds and hands over through the registered query.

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
    VIDEO_TARGET Target;
    VIDEO_SCALER_STATE Scaler;
    HAL_SURFACE* DecodeTarget; // the picture the decode handlers last finished (the cinematic update shows it)
    // The cinematic update's intermediates, kept from one update to the next: the path-sized target set (only
    // the first is drawn into) and the source-sized surfaces of a multi-pass update.
    HAL_SURFACE* CinematicTargets[4];
    HAL_SURFACE* CinematicSources[2];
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
    VIDEO_OP pfnNop8;                                                                                    // 8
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
    VIDEO_OP pfnNop22;                                                                                   // 22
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

// The rows of the table: rows 0 and 1 hold the same operations, row 2 none.
inline constexpr uint32_t VIDEO_OPS_ROWS = 3;
inline constexpr uint32_t VIDEO_OPS_ROW_EMPTY = 2; // family 0 with the simulator's own chip
const VIDEO_OPS* VideoOpsRow(uint32_t row);        // null beyond the rows
// The row a new video context of this hardware context takes: the first GPU's family index, or the empty row
// for family 0 with chip type 2; VIDEO_OPS_ROWS when the context has no GPU record.
uint32_t ChooseVideoOpsRow(HAL_CONTEXT* hal);
// Which row a video context's table is (VIDEO_OPS_ROWS for none).
uint32_t VideoOpsRowOf(const VIDEO_CONTEXT* video);

// ---- requests
struct VIDEO_PARAM { // read form {type, input, output}; write form {type, value}
    uint32_t Type;
    uintptr_t Input; // the value of the write form
    uintptr_t Output;
};
static_assert(sizeof(void*) != 4 || sizeof(VIDEO_PARAM) == 12);

// The read forms of VIDEO_PARAM that this module keeps.
inline constexpr uint32_t VIDEO_PARAM_OWNER = 11;             // read: the owner in Output; write: owner := value
inline constexpr uint32_t VIDEO_PARAM_PENDING_SELECTION = 14; // write: the owner's pending selection
inline constexpr uint32_t VIDEO_PARAM_TARGET = 22;            // VIDEO_TARGET
inline constexpr uint32_t VIDEO_PARAM_DESCRIPTION = 23;       // VIDEO_DECODE_DESCRIPTION
inline constexpr uint32_t VIDEO_PARAM_DECODE_STATE = 24;      // one word

// The decode description of VIDEO_PARAM type 23: a read copies the device GUID to where Guid points and the
// description word into Word; a write stores both and classifies the decode mode.
struct VIDEO_DECODE_DESCRIPTION {
    uint8_t* Guid; // 16 bytes
    uint32_t Width;
    uint32_t Height;
    uint32_t Format;
    uint32_t Word;
};
static_assert(sizeof(void*) != 4 || sizeof(VIDEO_DECODE_DESCRIPTION) == 20);

// Decode kinds: the low byte of the first field of the decode GUID.
inline constexpr uint32_t VIDEO_KIND_MPEG2_C = 12; // also the two second-generation MPEG-2 GUIDs
inline constexpr uint32_t VIDEO_KIND_MPEG2_D = 13;
inline constexpr uint32_t VIDEO_KIND_WMV8_A = 128;
inline constexpr uint32_t VIDEO_KIND_WMV9_A = 144;
inline constexpr uint32_t VIDEO_KIND_WMV9_B = 145;
inline constexpr uint32_t VIDEO_KIND_WMV9_C = 148;
inline constexpr uint32_t VIDEO_KIND_VC1_B = 161;
inline constexpr uint32_t VIDEO_KIND_VC1_C = 162;

// Decode modes, set with the decode description.
inline constexpr uint32_t VIDEO_MODE_MPEG2_MOCOMP = 1;
inline constexpr uint32_t VIDEO_MODE_MPEG2_IDCT = 2;
inline constexpr uint32_t VIDEO_MODE_WMV9_B = 4;
inline constexpr uint32_t VIDEO_MODE_OTHER = 5;
// The decode mode of a device GUID (16 bytes).
uint32_t ClassifyDecodeMode(const uint8_t* guid);

// The record of SetVideoDecodeKind: the decode description with the kind as its fifth word.
struct VIDEO_DECODE_KIND_REQUEST {
    const uint8_t* DecodeGuid;
    uint32_t Width;
    uint32_t Height;
    uint32_t Format;
    uint32_t Kind;
};

struct VIDEO_FRAME_REQUEST {
    uint32_t SubResourceIndex;
    HAL_SURFACE* Target;
};

// ---- the scaler record of a hardware context's video context (null without one), the query the resource
// engine reads it through (registered when the driver is loaded)
const VIDEO_SCALER_STATE* VideoScalerState(const HAL_CONTEXT* hal);

// ---- the operations of the table that this module defines
uint32_t InitVideoContext(HAL_CONTEXT* hal, VIDEO_CONTEXT* video); // slot 4: 0, or 4 at the first failure
uint32_t FreeVideoContext(HAL_CONTEXT* hal, VIDEO_CONTEXT* video); // slot 5
uint32_t VideoOpNop(HAL_CONTEXT* hal, void* request);              // slots 7, 8, 22, 26, 29, 32, 33, 36 to 44
uint32_t QueryVideoCaps(HAL_CONTEXT* hal, void* request);          // slot 23: VIDEO_PARAM read form

// ---- operations of the table that later work builds (placeholders until then)
uint32_t RefreshVideoSurface(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE* destination); // 0
uint32_t SetOverlayRegistersDirect(HAL_CONTEXT* hal, void* request);                           // 1
uint32_t VideoColorEnhanceControl(HAL_CONTEXT* hal, void* request);                            // 2
uint32_t SetCinematicModeControl(HAL_CONTEXT* hal, void* request);                             // 3
// The bodies of the colour-enhancement kinds 0 to 5 (slot 2 checks the request's pointers first): each answers
// the output record, the size word and the status word as its kind does, and returns 0 or 2 (refused).
uint32_t QueryColorEnhanceModes(HAL_CONTEXT* hal, COLOR_ENHANCE_REQUEST* request);  // kind 0
uint32_t QueryColorEnhanceRange(HAL_CONTEXT* hal, COLOR_ENHANCE_REQUEST* request);  // kind 1
uint32_t SetColorEnhanceProperty(HAL_CONTEXT* hal, COLOR_ENHANCE_REQUEST* request); // kind 2
uint32_t GetColorEnhanceProperty(HAL_CONTEXT* hal, COLOR_ENHANCE_REQUEST* request); // kind 3
uint32_t SetColorEnhanceList(HAL_CONTEXT* hal, COLOR_ENHANCE_REQUEST* request);     // kind 4, without the update
uint32_t GetColorEnhanceList(HAL_CONTEXT* hal, COLOR_ENHANCE_REQUEST* request);     // kind 5
uint32_t QueryVideoSurfaceInfo(HAL_CONTEXT* hal, void* request);                    // 6
uint32_t ProgramOverlaySource(HAL_CONTEXT* hal, void* request);                     // 9
uint32_t SetOverlayOutputMode(HAL_CONTEXT* hal, uint32_t unit);                     // 10
uint32_t ProgramOverlayFlipAddress(HAL_CONTEXT* hal, void* request);                // 11
uint32_t ProgramOverlayColorKey(HAL_CONTEXT* hal, void* request);                   // 12
uint32_t PrepareOverlaySource(HAL_CONTEXT* hal, void* request);                     // 13
uint32_t ComputeOverlayScaledRect(HAL_CONTEXT* hal, uint32_t unit);                 // 14
uint32_t SetOverlayColorControls(HAL_CONTEXT* hal, void* request);                  // 15
uint32_t SetOverlayOutputModeByRecord(HAL_CONTEXT* hal, uint32_t unit);             // 16
uint32_t ApplyOverlayColorControls(HAL_CONTEXT* hal, void* request);                // 17
uint32_t QueryOverlayUnit(HAL_CONTEXT* hal, void* request);                         // 18
uint32_t CreateVideoMixerBuffers(HAL_CONTEXT* hal, void* request);                  // 19
uint32_t FreeVideoMixerBuffers(HAL_CONTEXT* hal, void* request);                    // 20
uint32_t UpdateOverlayUnit(HAL_CONTEXT* hal, void* request);                        // 21
uint32_t DecodeExecutePicture(HAL_CONTEXT* hal, void* request);                     // 24
uint32_t RunDecodeEnginePasses(HAL_CONTEXT* hal, void* request);                    // 25
uint32_t WaitDecodeTargetIdle(HAL_CONTEXT* hal, void* request);                     // 27
uint32_t ExecuteDecodeCopyPass(HAL_CONTEXT* hal, void* request);                    // 28
uint32_t VideoProcessBltCore(HAL_CONTEXT* hal, void* request);                      // 30
uint32_t ColorEnhanceBlit(HAL_CONTEXT* hal, void* request);                         // 31
uint32_t FlushDecodeShaderPass(HAL_CONTEXT* hal, void* request);                    // 34
uint32_t PrepareVideoResource(HAL_CONTEXT* hal, HAL_SURFACE* surface, HAL_SURFACE** present); // 35
uint32_t QueryVideoTwoValueCap(HAL_CONTEXT* hal, void* request);                              // 39

// ---- forwarders through the current context's table (2 without a current context or table)
uint32_t VideoRunDecodeEnginePasses(HAL_CONTEXT* hal, void* request); // slot 25
uint32_t VideoDecodeNop26(HAL_CONTEXT* hal, void* request);           // slot 26
uint32_t VideoWaitDecodeTargetIdle(HAL_CONTEXT* hal, void* request);  // slot 27
uint32_t VideoExecuteCopyPass(HAL_CONTEXT* hal, void* request);       // slot 28
uint32_t VideoColorEnhanceBlit(HAL_CONTEXT* hal, void* request);      // slot 31
uint32_t VideoFlushDecodeShaderPass(HAL_CONTEXT* hal, void* request); // slot 34

// ---- small routines of the module
// Copies n 32-bit words and returns the destination advanced by n words.
uint32_t* CopyDwordsAdvance(uint32_t* destination, const uint32_t* source, uint32_t n);
// The hardware adapter's status of kind 1.
uint32_t QueryVideoEngineStatus(HAL_CONTEXT* hal);
// Restarts the engine after the adapter went through a status cycle: waits for idle, then until the status
// of kind 1 reads 0 and then non-zero again (each wait bounded by VIDEO_RESTART_STATUS_POLLS queries), writes
// registers 0x2050-0x205C from the current 3D context's register image, eight zero words from 0x2000 and 0x1D24
// with the GPU's stored value, writes the GPU configuration and emits the 3D sync of kind 2. 0; 2 without
// a 3D context's register image; 4 without command space; 5 when the status never cycled (nothing written).
inline constexpr uint32_t VIDEO_RESTART_STATUS_POLLS = 0x100000;
uint32_t VideoRestartEngine(HAL_CONTEXT* hal);
// Three small answers: 0; 68 into the output word; VKTDW_CinematicMode into the output word.
uint32_t VideoAnswerZero(HAL_CONTEXT* hal, void* request);
uint32_t VideoAnswer68(HAL_CONTEXT* hal, uint32_t* out);
uint32_t VideoAnswerCinematicMode(HAL_CONTEXT* hal, uint32_t* out);

// ---- the capability queries (QueryVideoCaps), by type of the VIDEO_PARAM read form
enum VIDEO_CAPS_TYPE : uint32_t {
    VIDEO_CAPS_GUID_LIST = 0,          // Output: VIDEO_GUID_LIST
    VIDEO_CAPS_TARGET_FORMAT = 1,      // Output: three words {1, 'Tz40', 16}
    VIDEO_CAPS_BUFFER_INFO = 2,        // Input: VIDEO_BUFFER_INFO_QUERY; Output: 14 DXVA_BUFFER_INFO
    VIDEO_CAPS_SUBPICTURE_TYPE = 3,    // the answer is the Output word itself
    VIDEO_CAPS_ALPHA_COMBINE = 4,      // Output: DXVA_ConfigAlphaCombine
    VIDEO_CAPS_DEINTERLACE_MODES = 5,  // Input word non-zero; Output: DXVA_DeinterlaceQueryAvailableModes
    VIDEO_CAPS_DEINTERLACE_CAPS = 6,   // Input: GUID; Output: DXVA_DeinterlaceCaps
    VIDEO_CAPS_CONFIG_CHECK = 7,       // Input and Output: VIDEO_CONFIG_CHECK
    VIDEO_CAPS_CONFIG_DEFAULT = 8,     // Input and Output: VIDEO_CONFIG_CHECK
    VIDEO_CAPS_DXVA_VARIANT = 9,       // Output: one word
    VIDEO_CAPS_SCANOUT_FORMAT = 10,    // Input: format code; Output: one word
    VIDEO_CAPS_PROCAMP_CAPS = 12,      // Input: DXVA_ProcAmpControlQueryCaps; Output: DXVA_ProcAmpControlCaps
    VIDEO_CAPS_PROCAMP_RANGE = 13,     // Input: DXVA_ProcAmpControlQueryRange; Output: DXVA_VideoPropertyRange
    VIDEO_CAPS_PENDING_SELECTION = 14, // Output: one word
    VIDEO_CAPS_SHARED_WORD = 15,       // Output: one word
    VIDEO_CAPS_OVERLAY_ALLOWED = 16,   // Output: one word
    VIDEO_CAPS_OVERLAY_FORMAT = 17,    // Input: format code; Output: one word
    VIDEO_CAPS_OVERLAY_IN_MODE = 18,   // Output: one word
    VIDEO_CAPS_PROCESS_TARGET = 19,    // Output: four words
    VIDEO_CAPS_DECODE_PLACEMENT = 20,  // Output: three words
    VIDEO_CAPS_MOTION_COMP = 21,       // Output: one word
    VIDEO_CAPS_TWO_PATH = 26,          // Output: one word
    VIDEO_CAPS_WIDTH_LIMIT = 28,       // Input: two words; Output: one word
};

inline constexpr uint32_t VIDEO_GUID_LIST_MAX = 11;
struct VIDEO_GUID_LIST {
    uint32_t Count;
    const GUID* Guids[VIDEO_GUID_LIST_MAX];
};

// The decode configuration check (type 7) and the default configuration (type 8): Input and Output each
// point at one.
struct VIDEO_CONFIG_CHECK {
    uint32_t Kind;
    uint32_t Variant;
    DXVA_ConfigPictureDecode Config;
};

// The first-generation compressed-buffer descriptions (type 2): the query and one description per buffer type.
struct VIDEO_BUFFER_INFO_QUERY {
    const GUID* DecodeGuid;
    uint32_t Width;
    uint32_t Height;
};
inline constexpr uint32_t DXVA_BUFFER_INFO_COUNT = 14;
struct DXVA_BUFFER_INFO {
    uint32_t NumCompBuffers;
    uint32_t WidthToCreate;
    uint32_t HeightToCreate;
    uint32_t BytesToAllocate;
    uint32_t Caps[4];     // surface caps words
    uint32_t FourCC;      // pixel format, 0 for none
    uint32_t Reserved[7]; // the rest of the pixel format
};
static_assert(sizeof(DXVA_BUFFER_INFO) == 64);

// The adapter's video capability word: bits this module reads.
inline constexpr uint32_t VIDEO_CAP_MOTION_COMP = 0x1;      // WMV9 and VC-1 motion compensation
inline constexpr uint32_t VIDEO_CAP_DETECTION = 0x10;       // video detection
inline constexpr uint32_t VIDEO_CAP_AGP_DECODE = 0x2000000; // decode buffers may lie in AGP memory
uint32_t VideoCapabilityWord(HAL_CONTEXT* hal);
// The largest picture width and height the device takes.
uint32_t VideoMaxPictureSize(HAL_CONTEXT* hal);

// ---- DXVA configuration answers of the first generation (nothing in the system calls it)
inline constexpr uint8_t DXVA_QUERY_PICTURE_DECODE = 1;
inline constexpr uint8_t DXVA_QUERY_ALPHA_LOAD = 2;
inline constexpr uint8_t DXVA_QUERY_ALPHA_COMBINATION = 3;
struct DECODE_QUERY_REQUEST {
    uint8_t Function; // DXVA_QUERY_*
    const void* Input;
    void* Output;
};
uint32_t BuildDecodeQueryAnswer(HAL_CONTEXT* hal, DECODE_QUERY_REQUEST* request);

// ---- the macroblock-tiled layout of decoded pictures
// Macroblock (row y, column x) of a picture n macroblocks wide holds 512 bytes at (y * n + x) * 512: four 8 x 8
// luma blocks (top-left, top-right, bottom-left, bottom-right), then the 8 x 8 U and V blocks, each 8 rows of 8
// bytes; the last 128 bytes are unused. A border two macroblocks wide surrounds the picture proper.
inline constexpr uint32_t MACROBLOCK_BYTES = 512;
inline constexpr uint32_t MACROBLOCK_PIXELS = 16;      // width and height of a macroblock in luma pixels
inline constexpr uint32_t MACROBLOCK_BLOCK_BYTES = 64; // one 8 x 8 block
inline constexpr uint32_t MACROBLOCK_BLOCKS = 6;       // four luma blocks, U, V
inline constexpr uint32_t MACROBLOCK_LUMA_BYTES = 256;
inline constexpr uint32_t MACROBLOCK_CHROMA_BYTES = 128; // U and V after the luma blocks
inline constexpr uint32_t MACROBLOCK_BORDER = 2;         // border macroblocks on every side
// Pictures with fewer macroblock rows or columns than this have no interior the CPU filters work on.
inline constexpr uint32_t MACROBLOCK_MIN_FILTERED = 2 * MACROBLOCK_BORDER + 1;

// ---- CPU filters over macroblock-tiled pictures (nothing in the system calls them yet)
// A pixel line is eight samples P1..P8 across an edge that lies between P4 and P5; the filter changes only P4
// and P5. The VC-1 pixel-pair filter of the third line of a segment: 1 when the segment's other lines are to be
// filtered (P4 and P5 then moved toward each other, possibly by 0), else 0 with the line unchanged.
uint32_t FilterDecisionPair(std::span<uint8_t, 8> line, uint32_t pquant);
// The same filter for the other lines of a segment, without a result.
void FilterPixelPair(std::span<uint8_t, 8> line, uint32_t pquant);
// Edge flags of one macroblock: one byte per block (top-left, top-right, bottom-left, bottom-right, U, V).
// Each byte holds four two-bit fields; a field is active when either bit is set, and its high bit chooses the
// four lines filtered (set: lines 0-3, clear: lines 4-7).
inline constexpr uint8_t DEBLOCK_FIELD_INNER_HORIZONTAL = 0; // edge between rows 3 and 4 of the block
inline constexpr uint8_t DEBLOCK_FIELD_INNER_VERTICAL = 2;   // edge between columns 3 and 4
inline constexpr uint8_t DEBLOCK_FIELD_TOP = 4;              // edge above the block
inline constexpr uint8_t DEBLOCK_FIELD_LEFT = 6;             // edge left of the block
using MACROBLOCK_EDGE_FLAGS = std::span<const uint8_t, MACROBLOCK_BLOCKS>;
// Filters the edges of macroblock (column x, row y) of a picture n macroblocks wide whose flags are set. The
// macroblock above and the one to the left are read and written, so x and y are at least 1. Returns 0.
uint32_t DeblockMacroblock(uint8_t* picture, uint32_t x, uint32_t y, uint32_t n, MACROBLOCK_EDGE_FLAGS flags,
                           uint32_t pquant);
// Deblocks every interior macroblock in raster order, taking six flag bytes per interior macroblock (rows of
// interior macroblocks one after another). 0; 2 without a surface or its memory, or when the flags are fewer
// than the interior macroblocks need (nothing changed then).
uint32_t DeblockPicture(HAL_SURFACE* surface, std::span<const uint8_t> flags, uint32_t pquant);
// The intensity-compensation tables of VC-1 for a scale and shift already derived from the picture's
// parameters: luma (scale * i + shift + 32) >> 6 and chroma (scale * (i - 128) + 128 * 64 + 32) >> 6, each
// clamped to 0..255.
inline constexpr uint32_t INTENSITY_TABLE_ENTRIES = 256;
void BuildIntensityTables(int32_t scale, int32_t shift, std::span<uint8_t, INTENSITY_TABLE_ENTRIES> luma,
                          std::span<uint8_t, INTENSITY_TABLE_ENTRIES> chroma);
// Remaps the luma and chroma bytes of every interior macroblock through those tables, in place. 0; 2 without a
// surface or its memory.
uint32_t CompensateIntensity(HAL_SURFACE* surface, int32_t scale, int32_t shift);
// The range-reduction rescaling of VC-1 of every interior macroblock's 384 bytes from the source into the same
// place of the destination: expanding 2 * (f - 128) + 128 clamped to 0..255, compressing (f - 128) / 2 + 128
// rounded down. 0; 2 without either surface or its memory, or when the destination's macroblock grid is not the
// source's (nothing written then).
uint32_t ScaleRange(HAL_SURFACE* source, HAL_SURFACE* destination, uint32_t expand);

// ---- decode passes over macroblock-tiled pictures
// The loop-filter pass over the current decoded picture: 0; 5 without the decoded picture's surface; 2 when the
// program form finds no deblocking-control surface; 4 when no space or program came.
uint32_t RunDecodeFilterPass(HAL_CONTEXT* hal);
// Pads a reference picture's partial macroblocks when needed and runs the copy program over it: 0, 5 without a
// surface, 4 without space.
uint32_t RunReferenceCopyPass(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t halfHeight);
// Repeats the last valid pixel column (a, 1-15 valid columns) across the last interior macroblock column and the
// last valid pixel row (b) down the last interior macroblock row; nothing unless enabled.
void PadPartialMacroblocks(HAL_SURFACE* surface, uint32_t a, uint32_t b, uint32_t enabled);
// Fills the two-macroblock border around a macroblock-tiled picture: the rows above and below repeat the
// picture's first and last pixel rows, the columns left and right its first and last pixel of every row, the
// corners its corner pixels (luma and chroma alike). Nothing for a picture without an interior.
void ExtendMacroblockBorder(HAL_SURFACE* surface);
// One engine pass over a surface with the current picture's sizes: the destination word (field bits of
// bPicStructure) and the pass word. 0; 5 without a surface or video context; 4 without space.
uint32_t RunSingleSurfacePass(HAL_CONTEXT* hal, HAL_SURFACE* surface);
// The loop-filter program's size: 33 instructions of four words.
inline constexpr uint32_t LOOP_FILTER_PROGRAM_INSTRUCTIONS = 33;
inline constexpr uint32_t LOOP_FILTER_PROGRAM_WORDS = LOOP_FILTER_PROGRAM_INSTRUCTIONS * 4;

// ---- decode execution
inline constexpr uint32_t DXVA_BUFFER_INVERSE_QUANTIZATION = 5;
inline constexpr uint32_t DXVA_BUFFER_BITSTREAM = 7;
// The request of slot 27: the answer (1 while the residual buffer's fence is still pending) and the surface.
struct DECODE_IDLE_REQUEST {
    uint32_t Answer;
    HAL_SURFACE* Surface;
};
// The cinematic kinds the decoder asks for: a blended picture, an intra, a forward and a backward picture.
inline constexpr uint32_t CINEMATIC_KIND_BLEND = 6;
inline constexpr uint32_t CINEMATIC_KIND_INTRA = 9;
inline constexpr uint32_t CINEMATIC_KIND_FORWARD = 10;
inline constexpr uint32_t CINEMATIC_KIND_BACKWARD = 11;
// The WMV9/VC-1 motion-compensation pass of slot 25 (kinds 145 and 161): 0, 2, 4 or 5.
uint32_t RunDecodeShaderPasses(HAL_CONTEXT* hal, void* request);
// The motion-vector mask of a control record (bit i: vector i follows the command) into *answer; 0, or 2.
uint32_t SelectMotionVectorMask(HAL_CONTEXT* hal, uint32_t picStructure, uint32_t motionType, uint32_t direction,
                                const uint8_t* record, uint32_t* answer);
// One macroblock command (4 words and 0 to 4 motion vectors) at out for the residual address (4-byte units);
// the count of words written.
uint32_t EmitMacroblockCommand(HAL_CONTEXT* hal, uint32_t residualAddress, const uint8_t* record, uint32_t column,
                               uint32_t row, uint32_t* out);
// The IDCT pixel program: 84 instructions and 17 constants, uploaded with its engine set-up; 0 or 4.
inline constexpr uint32_t IDCT_PROGRAM_INSTRUCTIONS = 84;
inline constexpr uint32_t IDCT_PROGRAM_WORDS = IDCT_PROGRAM_INSTRUCTIONS * 4;
uint32_t LoadIdctPixelProgram(HAL_CONTEXT* hal);
void BuildIdctProgram(uint32_t precision, uint32_t* words); // IDCT_PROGRAM_WORDS
void BuildIdctConstants(HAL_CONTEXT* hal, uint32_t* words); // 68 words
// The four-component dot product of the native instruction set into one four-word slot.
void EncodeDotProduct(uint32_t* slot, uint32_t destination, uint32_t writeMask, uint32_t destinationFormat, uint32_t a,
                      uint32_t aFormat, uint32_t b, bool bSwizzleReversed, uint32_t c, uint32_t bFormat);

// ---- the process-wide parameter tables that the layout descriptors point at
inline constexpr uint32_t LAYOUT_TABLE_A_WORDS = 36;
inline constexpr uint32_t LAYOUT_TABLE_B_WORDS = 32;
inline constexpr uint32_t LAYOUT_TABLE_A_ADJUSTED[] = {11, 31, 35}; // the words the chip variant sets
uint32_t* LayoutTableA();
const uint32_t* LayoutTableB();
const uint32_t* LayoutParameterWord();
// Puts the tables back to their initial contents (with the other process-wide state).
void ResetLayoutTables();

// The answer of VIDEO_PARAM type 19 (read form): whether the context needs mixer buffers, and of what kind.
inline constexpr uint32_t VIDEO_PARAM_MIXER_NEEDS = 19;
struct VIDEO_MIXER_NEEDS {
    uint32_t Needed; // 1: needed
    uint32_t Format;
    uint32_t Width;
    uint32_t Height;
};

// The overlay requests of the entry points below.
struct OVERLAY_SURFACE_REQUEST { // DestroyOverlayUnit, LoadOverlayColorControls, UpdateOverlayFromSurface
    uint32_t Zero;
    HAL_SURFACE* Surface;
};
struct OVERLAY_MOVE_REQUEST { // UpdateOverlayUnits
    int32_t X;
    int32_t Y;
    HAL_SURFACE* Surface;
};
inline constexpr uint32_t OVERLAY_FLIP_EVEN_FIELD = 2;
inline constexpr uint32_t OVERLAY_FLIP_ODD_FIELD = 4;
struct OVERLAY_FLIP_REQUEST { // FlipOverlayUnits
    HAL_SURFACE* Old;
    HAL_SURFACE* New;
    uint32_t FieldFlags; // OVERLAY_FLIP_*
    uint32_t Count;      // sub-resources of the new surface's resource
    uint32_t Zero;
};

// ---- entry points
uint32_t CreateVideoContext(HAL_CONTEXT* hal, VIDEO_CONTEXT** out); // 0, or nonzero when it cannot be made
// The hardware context's video context: released with what it holds, or made current.
uint32_t DestroyVideoContext(HAL_CONTEXT* context, VIDEO_CONTEXT* video);
uint32_t SetVideoContext(HAL_CONTEXT* context, VIDEO_CONTEXT* video);
uint32_t CallVideoLockOp(HAL_CONTEXT* context, void* argument);
uint32_t SetOverlayParams(HAL_CONTEXT* context, OVERLAY_PARAMS* params);
uint32_t GetOverlayParams(HAL_CONTEXT* context, OVERLAY_PARAMS* params);
uint32_t HalVideoNop22(HAL_CONTEXT* context);
uint32_t DestroyOverlayUnit(HAL_CONTEXT* hal, void* request); // {0, surface}
// The vertical-blank wait and the present hooks: surface_services.h.
uint32_t FlipOverlayUnits(HAL_CONTEXT* hal, void* request); // {old, new, field flags 2 or 4, count, 0}
uint32_t FreeVideoIntermediateSurfaces(HAL_CONTEXT* hal);
uint32_t GetVideoParam(HAL_CONTEXT* hal, VIDEO_PARAM* param);
uint32_t SetVideoParam(HAL_CONTEXT* hal, VIDEO_PARAM* param);
uint32_t HideOverlays(HAL_CONTEXT* hal, void* request);
// Fills the four layout descriptors of the first GPU record at the hardware start and adjusts table A to the
// chip variant.
uint32_t InitLayoutDescriptors(HAL_CONTEXT* hal, HW_LAYOUT_DESCRIPTOR* descriptors);
uint32_t LoadOverlayColorControls(HAL_CONTEXT* hal, void* request); // {0, surface}
// Sets the colour controls of every serving unit from an OVERLAY_COLOR_REQUEST and writes them back to the
// registry (nothing in the system calls it).
uint32_t WriteOverlayColorControls(HAL_CONTEXT* hal, void* request);
uint32_t RefreshOverlayAfterUnlock(HAL_CONTEXT* hal, void* request); // {surface, 0, result pointer}
// Body of pfnVideoProcessBlt: 0, 4, or 5 (a blit failed, too many samples or sub-streams, an empty target).
uint32_t RunVideoProcessBlt(HAL_CONTEXT* hal, VIDEO_PROCESS_BLT_REQUEST* request);
uint32_t SetOverlayColorKey(HAL_CONTEXT* hal, void* request); // OVERLAY_KEY_REQUEST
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

// ---- the video-process blit and the de-interlace pass
// One sub-stream to blend (or one alpha-blend combination): fourteen words. A record whose graphic surface is
// null ends a list.
inline constexpr uint32_t SUBSTREAM_KIND_BLEND = 1;
struct SUBSTREAM_BLEND_RECORD {
    uint32_t Kind; // SUBSTREAM_KIND_BLEND; the blend-combination buffer passes the configuration word
    uint32_t BlendOn;
    uint32_t BlendDelay;
    uint32_t Alpha; // planar alpha x 256
    uint32_t GraphicStride;
    const uint8_t* Color; // background or outside colour {Cr, Cb, Y, alpha}
    RECT* GraphicSource;
    RECT* GraphicDestination;
    RECT* PictureSource;
    RECT* PictureDestination;
    const uint8_t* Palette; // 16 AYUV entries
    HAL_SURFACE* Graphic;
    HAL_SURFACE* Picture;
    HAL_SURFACE* Destination;
};
static_assert(sizeof(void*) != 4 || sizeof(SUBSTREAM_BLEND_RECORD) == 14 * 4);
// At most this many sub-streams take part in one blit: the list always keeps its terminating record.
inline constexpr uint32_t VIDEO_MAX_SUBSTREAMS = 15;
inline constexpr uint32_t VIDEO_SUBSTREAM_RECORDS = VIDEO_MAX_SUBSTREAMS + 1;

// The request of slot 30: the background fill (value, target, rectangle), the main sample, the further field
// surfaces, the de-interlace target and rectangle, the mode word, and the records.
struct VIDEO_PROCESS_REQUEST {
    uint32_t FillValue;
    HAL_SURFACE* FillTarget; // null: no fill
    RECT FillRect;
    HAL_SURFACE* MainSource;
    const RECT* MainSourceRect;
    HAL_SURFACE* Fields[2];
    HAL_SURFACE* Target; // null: no de-interlace pass
    const RECT* TargetRect;
    const uint32_t* Mode;
    SUBSTREAM_BLEND_RECORD Substreams[VIDEO_SUBSTREAM_RECORDS];
};
// The request of the de-interlace pass.
struct DEINTERLACE_REQUEST {
    uint32_t Mode; // M
    HAL_SURFACE* Fields[2];
    const RECT* SourceRect;
    const RECT* TargetRect;
    HAL_SURFACE* Source;
    HAL_SURFACE* Target;
};
static_assert(sizeof(void*) != 4 || sizeof(DEINTERLACE_REQUEST) == 7 * 4);

// The cadence detector's record, one per video context (heap tag DTz9), with the pass's working values.
inline constexpr uint32_t DEINTERLACE_TABLE_MAX = 20000;
struct DEINTERLACE_STATE {
    uint32_t TablesBuilt;
    uint32_t Parity; // 1: the last field change on an overlay surface went to the even field
    uint32_t Count1;
    uint32_t Table1[DEINTERLACE_TABLE_MAX]; // offsets on odd lines
    uint32_t Count2;
    uint32_t Table2[DEINTERLACE_TABLE_MAX]; // offsets on the even lines above them
    uint32_t DifferenceRun;
    uint64_t History; // sixteen 4-bit runs
    uint32_t HistoryPosition;
    uint32_t Cadence; // 0 none, 1 to 8
    uint32_t Phase;
    uint32_t ParityAtRecognition;
    // The source size the tables were built for.
    uint32_t TableWidth;
    uint32_t TableHeight;
    // The pass's working values: its rectangles, D, h, N1 and the saved setting.
    RECT Full1;
    RECT Full2;
    uint32_t Different;
    uint32_t Field;
    uint32_t NoWeave;
    uint32_t SavedAdvancedDeinterlacing;
};
// The state of the current video context (heap tag TAG_VIDEO); with make, made zero-filled at first use. Null
// without a context, or when it does not exist (or cannot be made).
DEINTERLACE_STATE* DeinterlaceStateOf(HAL_CONTEXT* hal, bool make);

uint32_t RunDeinterlacePass(HAL_CONTEXT* hal, DEINTERLACE_REQUEST* request); // 0
void DetectFieldCadence(HAL_CONTEXT* hal, uint32_t even, HAL_SURFACE* source, HAL_SURFACE* previous);
// Fills the two offset tables for a picture size: at most DEINTERLACE_TABLE_MAX entries each.
void BuildDeinterlaceStepTables(uint32_t* table1, uint32_t* table2, uint32_t* count1, uint32_t* count2, uint32_t width,
                                uint32_t height);
// The byte offset of pixel (x, y) in 16 x 16 tiles of four 8 x 8 blocks, for a picture w pixels wide.
uint32_t DeinterlaceTiledOffset(uint32_t x, uint32_t y, uint32_t width);
// The context's two intermediate surfaces, like the source: 0, 2 when one exists, 4 when one cannot be made.
uint32_t CreateVideoIntermediateSurfaces(HAL_CONTEXT* hal, HAL_SURFACE* source);
// The colour-enhance blit of slot 31: {source, destination, source rectangle, destination rectangle, unread,
// brightness, contrast, hue, saturation}.
struct COLOR_ENHANCE_BLIT_REQUEST {
    HAL_SURFACE* Source;
    HAL_SURFACE* Destination;
    const RECT* SourceRect;
    const RECT* DestinationRect;
    uint32_t Unread;
    float Brightness; // -200 to 200
    float Contrast;   // 0 to 2
    float Hue;        // -180 to 180
    float Saturation; // 0 to 2
};
// The colour word the colour-enhance blit sets: each byte clamped to 255.
uint32_t ColorEnhanceWord(float brightness, float contrast, float hue, float saturation);
// The background colour {Cr, Cb, Y} packed for a target format (0 for formats without a packing).
uint32_t PackBackgroundColor(const uint8_t* crCbY, uint32_t format);
// A packed R5G6B5, X1R5G5B5 or (X|A)8R8G8B8 value as YUY2 bytes Y, Cb, Y, Cr.
uint32_t PackedRgbToYuy2(uint32_t value, uint32_t format);

// This subsystem's row of per-device parts (hal/device_part_services.h), which the device layer registers.
struct DEVICE_PART_ROW;
const DEVICE_PART_ROW* VideoDevicePart();
