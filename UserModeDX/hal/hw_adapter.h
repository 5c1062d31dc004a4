// The hardware adapter object of a hardware context: which chip and CPU it has, one HW_GPU_INFO per GPU with
// the adapter's settings, the sync-record pool, and the table of hardware operations. Under runtime
// submission (the only mode this driver selects) the operations touch no hardware: they fill the engine
// limits, set defaults and manage sync records through escapes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/direct_hw_adapter.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/request_service.h"
#include "UserModeDX/hal/sync_record.h"
#include "platform/simulator/simulator.h"
#include "shared/chip_roles.h"

struct HW_ADAPTER_OPS;
// The direct-hardware row of a family (null when there is none).
const HW_ADAPTER_OPS* DirectHwAdapterOps(uint32_t family);
// 1 while the hardware-simulator library is loaded into the process.
uint32_t SimulatorLibraryLoaded();
// Loads the simulator library once and initialises it: 1 when it is loaded, 0 when it is absent or lacks one of
// its three entry points (it is unloaded again). The unloader frees it and forgets it.
uint32_t LoadSimulatorLibrary();
void UnloadSimulatorLibrary();
// The loaded library's register call (CModelMMIO), or null while it is not loaded.
PFN_CMODELMMIO SimulatorMmioEntry();

// ---- chips
// The chip type of a GPU record is the chip family code the miniport keeps (shared/chip_roles.h).
inline constexpr uint32_t HW_CHIP_UNKNOWN = 0;
inline constexpr uint32_t HW_CHIP_AGP_PROBED_MEMORY = CHIP_FAMILY_AGP_PROBED_MEMORY; // also the simulator's default
inline constexpr uint32_t HW_CHIP_SIMULATOR = CHIP_FAMILY_SIMULATOR; // the simulator's own chip (device id 0x900F)
inline constexpr uint32_t HW_CHIP_AGP_MEMORY_MODES = CHIP_FAMILY_AGP_MEMORY_MODES;
// The two chips with the full engine set (block 27, register 0x1A04, the longer syncs, the memory part): the
// second-BIOS chip has 32 limit entries and 18-bit vertex indices and may report fewer than two units; the
// first-BIOS chip has 16 entries, 16-bit indices, the extra engine init words and the engine de-tiling.
inline constexpr uint32_t HW_CHIP_SECOND_BIOS = CHIP_FAMILY_SECOND_BIOS;
inline constexpr uint32_t HW_CHIP_NO_BIOS = CHIP_FAMILY_NO_BIOS; // no 3D block of its own
inline constexpr uint32_t HW_CHIP_FIRST_BIOS = CHIP_FAMILY_FIRST_BIOS;
constexpr bool IsFullEngineChip(uint32_t chip) {
    return UmdChipTraits(chip).FullEngine;
}

// The family index of a GPU record: which row of the per-family tables serves the adapter.
inline constexpr uint32_t HW_FAMILY_ROW_SIMULATED = 0; // the simulator chip setting, or a device outside the family
inline constexpr uint32_t HW_FAMILY_ROW_DEVICE_ID = 1; // a chip told by its device id: the rows with direct slots
// The device-configuration and resource-engine row of the simulator's own chip (family index 0).
inline constexpr uint32_t HW_FAMILY_ROW_SIMULATOR_CHIP = 2;

inline constexpr uint16_t HW_DEVICE_SIMULATOR_FORCED = 0x9002; // behaves as the simulator's-own-chip setting
inline constexpr uint32_t HW_SIMULATED_OWN_CHIP = 5; // the simulator chip setting that selects HW_CHIP_SIMULATOR
inline constexpr uint16_t HW_DEVICE_SIMULATOR = 0x900F;
inline constexpr uint8_t HW_DEVICE_FAMILY1_HIGH = 0x8E;
inline constexpr uint16_t HW_SUBSYSTEM_VENDOR_CAPS_BIT = 0x10FC; // adds capability bit 0x80

inline constexpr uint32_t HW_VIEW_COUNT = 2;
inline constexpr uint32_t HW_MAX_GPUS = 4;
inline constexpr uint32_t HW_ENGINE_LIMIT_WORDS = 28;

// ---- pool kinds of the adapter's blocks
inline constexpr uint32_t HW_POOL_GPU_INFO = 2;
inline constexpr uint32_t HW_POOL_ADAPTER = 5;
inline constexpr uint32_t HW_POOL_SYNC_RECORDS = 6;
inline constexpr uint32_t HW_POOL_FEATURE_WORD = 7;
inline constexpr uint32_t HW_POOL_FENCE_TABLE = 10;

// ---- the engine limits block (HAL_CONTEXT::EngineLimits), by word
enum HW_ENGINE_LIMIT : uint32_t {
    HW_LIMIT_TEXTURE_STAGES = 0,
    HW_LIMIT_WORD1 = 1,
    HW_LIMIT_WORD3 = 3,
    HW_LIMIT_RENDER_TARGETS = 4,
    HW_LIMIT_WORD5 = 5,
    HW_LIMIT_VS_FLOAT_CONSTANTS = 6,
    HW_LIMIT_VS_BOOL_CONSTANTS = 7,
    HW_LIMIT_VS_INT_CONSTANTS = 8,
    HW_LIMIT_WORD9 = 9,
    HW_LIMIT_PS_FLOAT_CONSTANTS = 10,
    HW_LIMIT_PS_BOOL_CONSTANTS = 11,
    HW_LIMIT_PS_INT_CONSTANTS = 12,
    HW_LIMIT_WORD14 = 14,
    HW_LIMIT_PS_TEMPORARIES = 15,
    HW_LIMIT_WORD16 = 16,
    HW_LIMIT_WORD17 = 17,
    HW_LIMIT_WORD18 = 18,
    HW_LIMIT_WORD19 = 19,
    HW_LIMIT_MAX_TEXTURE_REPEAT = 20,
    HW_LIMIT_MAX_TEXTURE_SIZE = 21,
    HW_LIMIT_WORD22 = 22,
    HW_LIMIT_CAPS = 25,
    HW_LIMIT_CAPS2 = 26, // the second capability word
};
// Bits of the capability word (HW_LIMIT_CAPS) and of the second one (HW_LIMIT_CAPS2) that surface creation reads.
inline constexpr uint32_t HW_CAPS_OPAQUE_ALPHA = 0x1;       // the engine honours formats without alpha
inline constexpr uint32_t HW_CAPS_HIZ_COMPANION = 0x2;      // depth buffers may have a hierarchical-Z companion
inline constexpr uint32_t HW_CAPS_STENCIL_COMPANION = 0x4;  // ... and a stencil level-1 companion
inline constexpr uint32_t HW_CAPS_BYTE_COMPANION = 0x8000;  // render targets and depth surfaces get a byte companion
inline constexpr uint32_t HW_CAPS2_OVERLAY_ROTATION = 0x40; // overlays are turned by the display, not stored turned
inline constexpr uint32_t HW_CAPS_SUBSYSTEM_BIT = 0x80;
inline constexpr uint32_t HW_CAPS_CLEARED_BIT = 0x10000;

// ---- the CPU record (32 words)
inline constexpr uint32_t CPU_FLAG_NO_CPUID = 0x1;
inline constexpr uint32_t CPU_FLAG_CPUID = 0x2;
inline constexpr uint32_t CPU_FLAG_LEAF1 = 0x1C;
inline constexpr uint32_t CPU_FLAG_LEAF2 = 0x20;
inline constexpr uint32_t CPU_FLAG_SERIAL = 0x40;
inline constexpr uint32_t CPU_FLAG_BRAND = 0x80;

struct HW_CPU_RECORD {
    uint32_t Flags;        // CPU_FLAG_*
    uint32_t Type;         // without CPUID: 1 8086, 2 80286, 3 80386, 4 80486; else 0
    uint32_t Vendor[3];    // leaf 0: EBX, EDX, ECX
    uint32_t Leaf1[4];     // EAX (signature), EBX, EDX, ECX
    uint32_t Leaf2[4];     // EAX, EBX, ECX, EDX
    uint32_t Serial[3];    // leaf-1 signature, leaf-3 ECX and EDX
    uint32_t Brand[12];    // 48 characters of leaves 0x80000002 to 0x80000004
    uint32_t Fpu;          // 0 none, 1 8087, 2 80287, 3 80387, 4 integrated
    uint32_t ExtendedFlag; // 1 when leaf 0x80000001 answers EAX with bit 31 set
    uint32_t ClockMhz;     // from the brand string, 0 without one
    uint32_t Reserved31;
};
static_assert(sizeof(HW_CPU_RECORD) == 128);
static_assert(offsetof(HW_CPU_RECORD, Leaf1) == 20);
static_assert(offsetof(HW_CPU_RECORD, Brand) == 64);
static_assert(offsetof(HW_CPU_RECORD, Fpu) == 112);
static_assert(offsetof(HW_CPU_RECORD, ClockMhz) == 120);

// ---- HW_GPU_INFO, one per GPU; its blocks are read and written whole by type
struct HW_GPU_HEAD { // type 0
    uint32_t ChipType;
    uint32_t DeviceId;
    uint32_t FamilyIndex; // 0 or 1: selects rows of the per-family tables
    uint32_t Revision;    // PCI revision at creation; 0 after the start
    uint32_t MemorySize;  // 0x40000000 after the start
    uint32_t MemoryStrap; // full-engine chips: UMD_ADAPTER_INFO::MemoryStrapBits
    uint32_t Word6;
    uint32_t EngineWord0;     // 2 after the start
    uint32_t EngineWord1;     // 1 after the start
    uint8_t MemoryBytes[4];   // full-engine chips: UMD_ADAPTER_INFO bytes 0x68 to 0x6B
    uint8_t MemoryLayoutByte; // full-engine chips: 1 when UMD_ADAPTER_INFO::MemoryLayoutFlag is 0
    uint8_t Reserved41[3];
};
static_assert(sizeof(HW_GPU_HEAD) == 11 * 4);

struct HW_VIEW_MEMORY { // type 1
    uint32_t Words[3];  // the third is 0x4000000 after the start
};

struct HW_ADAPTER_DESCRIPTION { // type 2
    ADAPTER_IDENTITY Identity;
    uint32_t Reserved[48];
    HW_VIEW_MEMORY ViewMemory[HW_VIEW_COUNT];
};
static_assert(sizeof(HW_ADAPTER_DESCRIPTION) == 81 * 4);

struct HW_ENGINE_BLOCK { // type 4
    // The three per-GPU limit words the initialisation sets.
    uint32_t ConstantSpan;   // 0x740: texture-size limit less the vertex-shader float constant count of word 9
    uint32_t LimitCount;     // 32 on the second-BIOS chip, 16 on the first-BIOS chip
    uint32_t MaxVertexIndex; // 0x3FFFF on the second-BIOS chip, 0xFFFF on the first-BIOS chip
    uint32_t Words[110];
};
static_assert(sizeof(HW_ENGINE_BLOCK) == 113 * 4);

struct HW_MODE_BLOCK { // type 5
    uint32_t HasMode;
    uint32_t Width;
    uint32_t Height;
    uint32_t BitsPerPixel;
    uint32_t Words[8];
};
static_assert(sizeof(HW_MODE_BLOCK) == 12 * 4);

struct HW_SURFACE_BLOCK { // type 6
    uint32_t Words[37];
};
struct HW_TIMING_BLOCK { // type 8
    uint32_t Words[14];
};

// The 3D engine's words of a GPU record.
inline constexpr uint32_t HW_3D_CONTEXT_SLOTS = 16;
struct HW_3D_CONTEXT_SLOT { // a hardware 3D-context slot: the engine saves and restores a context's registers
    CONTEXT_3D* Context;    // null while free
    uint32_t SaveGpuAddress;
    uint32_t* SaveArea; // CPU address of the save area
    uint32_t Age;       // grows by one whenever any slot is taken or reused
};
struct HW_ENGINE3D_WORDS {
    HW_3D_CONTEXT_SLOT Slots[HW_3D_CONTEXT_SLOTS]; // used only with capability bit 0x200 (limits word 25)
    uint32_t EngineInitRequest; // probed-memory chip: the next register defaults run the engine-register initialisation
    uint8_t BankByte;           // full-engine chips: from VKTDW_BankPageSelectInfo
    uint8_t PageByte;
    uint8_t Reserved[2];
    uint32_t ReemitWord; // non-zero: the next validation writes the whole register image
    uint32_t ReemitFollowWord;
};

// A layout descriptor that the surface code consults for alignment and pitch: five 32-bit words on the target.
inline constexpr uint32_t HW_LAYOUT_DESCRIPTORS = 4;
inline constexpr uint32_t HW_LAYOUT_INDEX_ENTRIES = 4; // the per-device index array after the descriptors
struct HW_LAYOUT_DESCRIPTOR {
    uint32_t* TableA;              // process-wide, writable
    const uint32_t* ParameterWord; // process-wide
    const uint32_t* TableB;        // process-wide
    float Bias[2];                 // -0.5 each
};
static_assert(sizeof(void*) != 4 || sizeof(HW_LAYOUT_DESCRIPTOR) == 20);

// The tile table of a GPU: one 32-bit entry each; entries 5 + b and 22 + b are indexed by bytes per pixel b.
inline constexpr uint32_t HW_TILE_TABLE_WORDS = 40;
inline constexpr uint32_t HW_TILE_BYTES_PER_PIXEL_MAX = 16;
enum HW_TILE_ENTRY : uint32_t {
    HW_TILE_TILING = 0,          // non-zero: the GPU lays surfaces out in tiles
    HW_TILE_HIZ_BLOCK_WIDTH = 1, // hierarchical-Z block width (chip type 2: in units of 8 pixels times 16)
    HW_TILE_HIZ_BLOCK_ROWS = 2,  // hierarchical-Z block rows (chip type 2)
    HW_TILE_HIZ_BLOCK = 3,       // hierarchical-Z block size of the other chips (units of 4 pixels each way)
    HW_TILE_BYTES = 4,           // bytes per tile
    HW_TILE_WIDTH_BYTES = 5,     // + b: tile width in bytes for b bytes per pixel
    HW_TILE_ROWS = 22,           // + b: tile rows for b bytes per pixel
};
static_assert(HW_TILE_ROWS + HW_TILE_BYTES_PER_PIXEL_MAX < HW_TILE_TABLE_WORDS);

// The alignment table of a GPU: one row per surface kind (the rows between are not used).
inline constexpr uint32_t HW_ALIGNMENT_ROWS = 36;
enum HW_ALIGNMENT_ROW : uint32_t {
    HW_ALIGN_BUFFER = 3,
    HW_ALIGN_VIDEO = 7,
    HW_ALIGN_OVERLAY = 11,
    HW_ALIGN_TEXTURE = 15,
    HW_ALIGN_DEPTH = 19,
    HW_ALIGN_DEPTH_COMPANION = 23, // hierarchical-Z and stencil level-1 companions
    HW_ALIGN_KIND_400 = 27,
    HW_ALIGN_BASE = 31,
    HW_ALIGN_RENDER_TARGET = 35,
};

inline constexpr uint32_t HW_SIM_READ_REGISTERS_MAX = 10;
// What the overlay engine keeps per display source: the display path that drives it, the overlay record
// (active word, reference count, rotation and owner of the first overlay surface) and the colour controls.
struct HW_OVERLAY_SOURCE {
    uint32_t DisplayPath;
    uint32_t OverlayActive;
    uint32_t OverlayCount;
    uint32_t OverlayRotation;
    uint32_t OverlayOwner;
    int32_t Brightness;
    int32_t Contrast;
    int32_t Hue;
    int32_t Saturation;
    // The source's tile-format record (HW_TILE_ENTRY layout); null: the GPU's own tile table.
    const uint32_t* TileFormat;
};
// Per display path: bits 0x4 and 0x8 of the flag word mark the path.
inline constexpr uint32_t HW_DISPLAY_PATHS = 2;
inline constexpr uint32_t HW_PATH_MARKED = 0x4 | 0x8;
// A path's scaled output: while the second enable word is set, a picture of at most the source limits is
// scaled to Width x Height and placed at (OffsetX, OffsetY) on the output.
struct HW_SCALED_OUTPUT {
    uint32_t Enable[2];
    uint32_t Width;
    uint32_t Height;
    int32_t OffsetX;
    int32_t OffsetY;
    uint32_t SourceWidthLimit;
    uint32_t SourceHeightLimit;
};
struct HW_DISPLAY_PATH {
    uint32_t Flags;
    uint32_t SecondWord; // 0: a scaled overlay window also moves by the path's origin
    int16_t OriginX;     // the path's place on the desktop
    int16_t OriginY;
    uint32_t Width;
    uint32_t Height;
    HW_SCALED_OUTPUT Scaled;
};
// The display mode word (source 0's mode record) when two display paths are active.
inline constexpr uint32_t HW_DISPLAY_MODE_TWO_PATHS = 2;

// What the flips read and write of a display controller: the immediate-disable word (an immediate flip then
// writes control word 0), the panning origin, the start-address override (a value, or a surface in the
// multi-GPU flips) and the word that makes the override active.
inline constexpr uint32_t HW_DISPLAY_CONTROLLERS = 2;
inline constexpr uint32_t HW_DUAL_CONTROLLERS = 2;                // dual-controller word: both show the source
inline constexpr uint32_t HW_FLIP_STATE_FORCED_TRIPLE = 0x200000; // flip state word: forced triple buffering
struct HW_DISPLAY_CONTROLLER {
    uint32_t ImmediateDisable;
    uint32_t PanX; // pixels
    uint32_t PanY; // rows
    uint32_t StartOverride;
    struct HAL_SURFACE* OverrideSurface;
    uint32_t OverrideActive;
};

struct HW_GPU_INFO {
    HW_GPU_HEAD Head;
    HW_ADAPTER_DESCRIPTION Description;
    uint32_t AfterDescription[3]; // type 3
    uint32_t StartWord;           // 1 after the start
    HW_ENGINE_BLOCK Engine;
    HW_MODE_BLOCK Mode[HW_VIEW_COUNT];
    HW_SURFACE_BLOCK Surface[HW_VIEW_COUNT];
    HW_TIMING_BLOCK Timing[HW_VIEW_COUNT];
    uint32_t OverlayWord; // type 13; full-engine chips: 1 when UMD_ADAPTER_INFO::MemoryLayoutFlag is not 0
    uint32_t BytesPerPixelMinusOne[HW_VIEW_COUNT];
    uint32_t MaxMipLevels;            // type 11
    uint32_t MipFollowWord;           // type 17
    uint32_t ViewWord[HW_VIEW_COUNT]; // type 16
    uint32_t ConfigurationMark;       // type 18
    uint32_t GpuIdle;                 // 1 after WaitForIdle, cleared by every commit
    uint32_t ViewEngineWords[20];     // type 10 (their address: type 20)
    DRIVER_SETTINGS Settings[HW_VIEW_COUNT];
    HW_ENGINE3D_WORDS Engine3D; // the 3D engine's words (not a block of its own)
    // Words of the emission that every context of the adapter shares (GPU 0's are the ones used).
    uint32_t LastSyncValue; // the value last written to the sync register 0x2068
    uint16_t ZCounter[2];   // the Z sequence's counters: refresh (wraps at 256) and update (wraps at 1,024)
    uint32_t UnitCount;     // pixel units the GPU reports (0 until a module fills it)
    // The process's view of this GPU's local video memory (the CPU buffer write goes to each GPU's copy).
    uintptr_t LocalMemoryBase;
    // The surface layout descriptors, filled at the start, and the per-device index array into them.
    HW_LAYOUT_DESCRIPTOR LayoutDescriptors[HW_LAYOUT_DESCRIPTORS];
    uint32_t LayoutIndex[HW_LAYOUT_INDEX_ENTRIES];
    uint32_t VariantSelection; // non-zero: the chip variant adjusts the layout parameters
    uint8_t ChipVariant;       // 0 or 1 adjust; other values leave the parameters
    uint8_t FeatureBytes[2];   // two adapter feature bytes the overlay answers read
    uint8_t Reserved3;
    uint32_t MemoryType; // 1: the memory type that limits the overlay in wide deep modes
    // Capability word the per-draw flag query tests: non-zero makes every draw's flag word 8.
    uint32_t DrawQuirkCapability;
    // The layout tables surface creation reads (the adapter's values; zero until they are filled).
    uint32_t TileTable[HW_TILE_TABLE_WORDS];
    uint32_t AlignmentTable[HW_ALIGNMENT_ROWS]; // bytes, by HW_ALIGNMENT_ROW
    uint32_t DisplayRotation;                   // rotation code of the display (0, 3, 16 or 19)
    // Non-zero: the next draw first sends an engine sync to every GPU (nothing in this system sets it).
    uint32_t ResyncPending;
    // Lock views of tiled surfaces: 0 gives every lock view a lock shadow; any other mode gives a primary none,
    // and mode 5 also none to direct surfaces.
    uint32_t LockViewMode;
    uint32_t ProbeOffset; // byte offset of the pixel the surface probe reads
    uint32_t WindowBase;  // GPU address of the GPU's memory window; its semaphore location is WindowBase + 0x8404
    // Tiled placement and the 2D engine's register shadows.
    uint32_t TileSwizzle;      // non-zero: odd rows of tiles swap tile columns (chip types 9 and 11)
    uint8_t SwizzleMode;       // 0: columns p and p ^ 2 (4 columns or more), else p and p ^ 1
    uint8_t BankMode;          // 1: the bank swizzle flips the lowest tile-column bit, 0: the next one
    uint8_t Reserved4[2];      //
    uint32_t BankSwizzle;      // non-zero: the tiled address flips a tile-column bit on odd rows of tiles
    uint32_t Saved1D24;        // the value register 0x1D24 holds outside 2D packets
    uint32_t Shadow2040;       // bit 0: the 2D engine writes into the AGP aperture
    uint32_t Shadow2044;       //
    uint32_t EngineRestoreDue; // 1: the next 2D packet first puts back 0x28C0 and the 0x2040 bit
    uint32_t VideoFlags;       // HW_VIDEO_FLAG_*: the video hooks of a blit to the primary
    // The offset the 3D blit adds to every vertex position (pixels): (-0.5, -0.5) on every chip (hw_adapter.cpp).
    float PositionOffset[2];
    // The hardware simulator's words: HW_SIMULATOR_FOLLOWS while one follows the frames, the register block
    // address the register reads name, and the registers it read back.
    uint32_t SimulatorWord;
    uint32_t SimRegisterBlock;
    uint32_t SimRegisterReadBack[HW_SIM_READ_REGISTERS_MAX];
    HW_OVERLAY_SOURCE OverlaySource[HW_VIEW_COUNT]; // per display source: its path and overlay record
    HW_DISPLAY_PATH DisplayPaths[HW_DISPLAY_PATHS];
    uint32_t OverlayControlShadow; // the last value written to the overlay control register
    uint8_t OverlayFlipTags[2];    // per overlay unit, 0 to 2: the next flip writes tag + 1
    uint8_t Reserved5[2];
    uint32_t HasAgpMemory; // non-zero: surfaces may be placed in the AGP aperture (pool 4)
    // The display controllers the flips program: per video-present source the controller (0 or 1) that shows
    // it, the dual-controller word, the 10-bit scan-out flag, the flip state word and the two controllers.
    uint32_t SourceController[HW_VIEW_COUNT];
    uint32_t DualController;
    uint32_t ScanOut10Bit;
    uint32_t FlipStateWord;
    HW_DISPLAY_CONTROLLER Controllers[HW_DISPLAY_CONTROLLERS];
    // The display registers mapped into the process (only where the hardware is reached directly); null: none.
    volatile uint32_t* DisplayRegisters;
};

// 1 when the GPU's start word and the second engine word of its head are both set.
uint32_t IsGpuFeaturePairSet(const HW_GPU_INFO* gpu);
inline constexpr uint32_t HW_SIMULATOR_FOLLOWS = 0x400000;
inline constexpr uint32_t HW_VIDEO_FLAG_CINEMATIC_SHOWN = 0x80000;   // a cinematic update has run
inline constexpr uint32_t HW_VIDEO_FLAG_OVERLAYS_PENDING = 0x100000; // the decoder's overlay images wait
inline constexpr uint32_t HW_VIDEO_FLAG_HOOKS_OFF = 0x200000;        // the next blit to the primary skips both hooks
static_assert(offsetof(HW_GPU_INFO, Description) == 44);
static_assert(offsetof(HW_GPU_INFO, Engine) == 44 + 324 + 16);

// ---- the operations table (25 slots)
struct HW_ADAPTER;
struct HW_STATUS_QUERY {
    uint32_t Kind;
    uint32_t Result;
};

struct HW_ADAPTER_OPS {
    uint32_t (*pfnInit)(HAL_CONTEXT* context, HW_ADAPTER* adapter);               // 0
    uint32_t (*pfnTeardown)(HAL_CONTEXT* context, HW_ADAPTER* adapter);           // 1
    uint32_t (*pfnStart)(HAL_CONTEXT* context);                                   // 2
    uint32_t (*pfnWriteGpuConfig)(HAL_CONTEXT* context);                          // 3
    uint32_t (*pfnInitEngineRegisters)(HAL_CONTEXT* context);                     // 4
    uint32_t (*pfnWaitEngine)(HAL_CONTEXT* context, uint32_t engine);             // 5
    uint32_t (*pfnEngineControl6)(HAL_CONTEXT* context, void* argument);          // 6
    uint32_t (*pfnEngineControl7)(HAL_CONTEXT* context, void* argument);          // 7
    uint32_t (*pfnQueryStatus)(HAL_CONTEXT* context, HW_STATUS_QUERY* query);     // 8
    uint32_t (*pfnSyncEngine)(HAL_CONTEXT* context, void* argument);              // 9
    uint32_t (*pfnEngineControl10)(HAL_CONTEXT* context, uint32_t* record);       // 10
    uint32_t (*pfnPrepareSurfaceAccess)(HAL_CONTEXT* context, void* argument);    // 11
    uint32_t (*pfnReleaseSurfaceAccess)(HAL_CONTEXT* context, void* argument);    // 12
    uint32_t (*pfnCreateSyncRecord)(HAL_CONTEXT* context, SYNC_RECORD** out);     // 13
    void (*pfnDestroySyncRecord)(HAL_CONTEXT* context, SYNC_RECORD* record);      // 14
    void (*pfnIssueSyncRecord)(HAL_CONTEXT* context, SYNC_RECORD* record);        // 15
    void (*pfnQuerySyncRecord)(HAL_CONTEXT* context, SYNC_RECORD* record);        // 16
    uint32_t (*pfnWaitIdle)(HAL_CONTEXT* context, void* argument);                // 17
    uint32_t (*pfnQuerySurfaceFlag)(HAL_CONTEXT* context, uint32_t* record);      // 18
    uint32_t (*pfnIssueQueryOp)(HAL_CONTEXT* context, void* first, void* second); // 19
    uint32_t (*pfnReadQueryOp)(HAL_CONTEXT* context, void* first, void* second);  // 20
    uint32_t (*pfnInvalidateQuerySlot)(HAL_CONTEXT* context, void* argument);     // 21
    uint32_t (*pfnDrawPerGpuContent)(HAL_CONTEXT* context, void* argument);       // 22
    uint32_t (*pfnQueryOp23)(HAL_CONTEXT* context, void* argument);               // 23
    uint32_t (*pfnQueryOp24)(HAL_CONTEXT* context, void* argument);               // 24
};
static_assert(sizeof(HW_ADAPTER_OPS) == 25 * sizeof(void*));

// The process-wide runtime-submission table (its slots may be overwritten for the simulator; see
// CreateHwAdapter), and its default contents.
HW_ADAPTER_OPS* RuntimeHwAdapterOps();
const HW_ADAPTER_OPS* DefaultRuntimeHwAdapterOps();
// Puts the default rows back (between tests, and at process detach).
void ResetRuntimeHwAdapterOps();
// The slots that a family-1 chip run under the simulator chip setting takes from the family-1 direct row.
inline constexpr uint32_t kSimulatorSharedSlots[] = {2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 17};

// ---- the adapter object
struct HW_FENCE_PAGE_ENTRY {
    void* Page;                   // the GPU's fence page in the process
    volatile uint32_t* SlotValue; // the value word of slot 0 (Page + 12)
};

struct HW_LINK_LIST {
    void* Head;
    void** Tail; // address of the last link; &Head when empty
};

inline constexpr uint32_t HW_SHARED_SURFACE_SLOTS = 16;

struct HW_MULTI_GPU_WAIT {
    uint32_t ExpectedFence[HW_MAX_GPUS];
    uint32_t GpuMask;
    uint32_t Pending;
    volatile uint32_t* FenceValues;
};

// The direct submission ring of an adapter that renders with several GPUs: three entries, each naming the
// display start a flip asks for and the fence of the adapter's sync record after which it may be shown. The
// entries from Head on that Count says are pending; a retired or empty entry carries HW_RING_NO_FENCE.
inline constexpr uint32_t HW_RING_ENTRIES = 3;
inline constexpr uint32_t HW_RING_NO_FENCE = 0xC0000000;
inline constexpr uint32_t HW_RING_KIND_GPU_MARKER = 1;    // the merged surface's GPU and its marker word
inline constexpr uint32_t HW_RING_KIND_SECOND_MARKER = 2; // a fresh count of the second marker record
inline constexpr uint32_t HW_RING_CONTROLLER_1 = 0x1;
inline constexpr uint32_t HW_RING_CONTROLLER_2 = 0x2;
struct HW_RING_ENTRY {
    uint32_t Fence;           // the adapter sync record's count the entry waits for; HW_RING_NO_FENCE: none
    uint32_t Kind;            // HW_RING_KIND_*
    uint32_t ControlWord;     // the flip-control word
    uint32_t StartAddress[2]; // controllers 1 and 2, ring bits included
    uint32_t Controllers;     // HW_RING_CONTROLLER_* bits: 1, 2 or 3
    uint32_t GpuIndex;        // kind 1: the GPU whose marker the entry names
    uint32_t Marker;          // kind 1: that GPU's marker word of the surface; kind 2: the second marker's count
};
struct HW_DIRECT_RING {
    HW_RING_ENTRY Entries[HW_RING_ENTRIES];
    uint32_t Head;         // the oldest pending entry
    uint32_t Count;        // pending entries, 0 to HW_RING_ENTRIES
    uint32_t SelectMarker; // the value of the last GPU-select packet
    uint32_t MarkerBase;   // GPU address of the select markers: slot s at s x 32, GPU g's copy at g x 32
};

// The progress state of one GPU of an adapter that renders with several GPUs: the engine writes the issued
// value to the progress location when it passes the progress write, and into a sync slot when it passes the
// slot's marker packet.
inline constexpr uint32_t HW_SYNC_SLOT_WORDS = 4; // 16-byte entries; the first word is the value last written
struct HW_GPU_PROGRESS {
    uint32_t Issued;                    // the progress value last issued, counted up by the progress write
    uint32_t ProgressAddress;           // GPU address of the GPU's progress location
    const volatile uint32_t* Completed; // the value the GPU wrote back (null: none)
    const volatile uint32_t* SyncSlots; // SYNC_RECORD_POOL_SIZE entries of HW_SYNC_SLOT_WORDS (null: none)
};
// What the mappings of video memory into a process use: the list of mapped ranges that surface management
// keeps for every device of the adapter, and the numbers of the adapter its address arithmetic reads.
struct MAPPED_RANGE;
inline constexpr uint32_t HW_MAPPING_MODE_APERTURE = 5; // non-local ranges are mapped past the aperture base
struct HW_MAPPING_STATE {
    MAPPED_RANGE* Ranges;      // head of the list (new nodes first)
    uintptr_t SegmentBase;     // GPU address where the video-memory segment starts
    uintptr_t MappingBase;     // the address the translation of the segment's first byte starts from
    uintptr_t ApertureBase;    // with HW_MAPPING_MODE_APERTURE: subtracted from non-local range addresses
    uint32_t MappingMode;      // HW_MAPPING_MODE_APERTURE or 0
    uint32_t SecondViewOffset; // added for non-local ranges seen through the second CPU view
};

struct HW_ADAPTER {
    const HW_ADAPTER_OPS* Ops;
    HW_GPU_INFO* GpuInfo; // GpuCount records
    HW_CPU_RECORD Cpu;
    SYNC_RECORD* SyncRecords; // SYNC_RECORD_POOL_SIZE records
    HW_FENCE_PAGE_ENTRY* FencePageTable;
    uint32_t DirectWordsA[16];
    uint32_t DirectWordsB[16];
    uint32_t* FeatureWord;
    HW_LINK_LIST Lists[2];
    SYNC_RECORD* AdapterSyncRecord;
    uint32_t ContextCount;
    uint32_t GpuCount;
    uint32_t GpuMask;
    HW_MULTI_GPU_WAIT MultiGpuWait;
    uint32_t ResyncHeld; // non-zero: a GPU's pending resync waits (the draws leave it pending)
    HW_GPU_PROGRESS Progress[HW_MAX_GPUS];
    uint32_t SemaphoreWaitLimit;       // the highest value a semaphore wait may carry
    uint32_t SubmitBeforeProgressTest; // non-zero: submit the current buffer before progress is tested
    // The shared-surface table: per slot a tagged block of the hardware layer's access record, or null. A
    // surface's lock view slot indexes it; the slot's holder releases the entry through HwReleaseSurfaceAccess.
    void* SharedSurfaces[HW_SHARED_SURFACE_SLOTS];
    uint32_t SyncStampCounter; // the adapter-wide sync stamp, counted up per render target waited for
    uint32_t QuirkWord;        // HW_QUIRK_*: the 2D engine's quirks, set at the hardware start
    HW_DIRECT_RING DirectRing; // the multi-GPU flips' submission ring
    HW_DIRECT_STATE Direct;    // what the family-1 direct start mapped and allocated (direct_hw_adapter.h)
    HW_MAPPING_STATE Mapping;  // video memory mapped into processes for legacy buffer locks
};
// Bits of HW_ADAPTER::QuirkWord.
inline constexpr uint32_t HW_QUIRK_DECODE_CHECK = 0x1;     // read the decode counter before a surface copy
inline constexpr uint32_t HW_QUIRK_FIRST_ROW_SPLIT = 0x4;  // split off the first row of 16-bit tiled copies
inline constexpr uint32_t HW_QUIRK_NO_DECODE_CHECK = 0x80; // never read the decode counter

// ---- information by type
enum HW_INFO_TYPE : uint32_t {
    HW_INFO_HEAD = 0,
    HW_INFO_VIEW_MEMORY = 1,
    HW_INFO_DESCRIPTION = 2,
    HW_INFO_AFTER_DESCRIPTION = 3,
    HW_INFO_ENGINE = 4,
    HW_INFO_MODE = 5,
    HW_INFO_SURFACE = 6,
    HW_INFO_TIMING = 8,
    HW_INFO_VIEW_ENGINE_WORDS = 10,
    HW_INFO_MAX_MIP_LEVELS = 11,
    HW_INFO_GPU = 12,
    HW_INFO_OVERLAY = 13,
    HW_INFO_CPU = 14,
    HW_INFO_MODE_AND_SURFACE = 15,
    HW_INFO_VIEW_WORD = 16,
    HW_INFO_MIP_FOLLOW_WORD = 17,
    HW_INFO_CONFIGURATION_MARK = 18,
    HW_INFO_SETTINGS = 19,
    HW_INFO_VIEW_ENGINE_ADDRESS = 20,
    HW_INFO_MULTI_GPU_ACTIVE = 22,
    HW_INFO_CONTEXT_GPU_MASK = 23,
    HW_INFO_RESET_SYNC_RECORDS = 26,
};

// View selector: 0 view 0, 1 view 1, any other value both views (the second block after the first). Types 2
// and 4 take the second GPU's block when the adapter has more than one GPU and bit 1 of the selector is set.
struct HW_INFO_REQUEST {
    uint32_t Type;
    uint32_t ViewSelector;
    uint32_t GpuIndex; // type 12 of the query only
    void* Data;
};

// ---- operations
uint32_t CreateHwAdapter(HAL_CONTEXT* context, HW_ADAPTER** field);
uint32_t DestroyHwAdapter(HAL_CONTEXT* context, HW_ADAPTER** field);
uint32_t StartHwAdapter(HAL_CONTEXT* context);
uint32_t AttachDriverSettings(HAL_CONTEXT* context);
uint32_t ReadDriverSettings(HAL_CONTEXT* context, uint32_t viewIndex, DRIVER_SETTINGS* block);
uint32_t QueryHwAdapterInfo(HAL_CONTEXT* context, const HW_INFO_REQUEST* request);
uint32_t SetHwAdapterInfo(HAL_CONTEXT* context, const HW_INFO_REQUEST* request);
void IdentifyCpu(HW_CPU_RECORD* record);
// The processor's vector extensions for the software culling kernels: bit 0 MMX, bit 1 SSE, bit 2 SSE2 (7 with
// SSE2, 3 with SSE only, 1 with MMX only, else 0). The calling thread's MXCSR is not changed.
uint32_t QueryCpuSimdLevel();

// The runtime-submission operations of slots 0 to 2.
uint32_t RuntimeHwInit(HAL_CONTEXT* context, HW_ADAPTER* adapter);
uint32_t RuntimeHwTeardown(HAL_CONTEXT* context, HW_ADAPTER* adapter);
uint32_t RuntimeHwStart(HAL_CONTEXT* context);

// Wrappers over the table in use: an empty slot does nothing and answers 0.
uint32_t HwWriteGpuConfig(HAL_CONTEXT* context);
uint32_t HwInitEngineRegisters(HAL_CONTEXT* context);
uint32_t HwWaitEngine(HAL_CONTEXT* context, uint32_t engine);
uint32_t HwQueryStatus(HAL_CONTEXT* context, HW_STATUS_QUERY* query); // 1 when anything is missing
uint32_t HwSyncEngine(HAL_CONTEXT* context, void* argument);
uint32_t HwPrepareSurfaceAccess(HAL_CONTEXT* context, void* argument);
uint32_t HwReleaseSurfaceAccess(HAL_CONTEXT* context, void* argument);
uint32_t HwCreateSyncRecord(HAL_CONTEXT* context, SYNC_RECORD** out);
uint32_t HwDestroySyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record);
uint32_t HwIssueSyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record);
uint32_t HwQuerySyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record);
uint32_t HwIssueQueryOp(HAL_CONTEXT* context, void* first, void* second);
uint32_t HwReadQueryOp(HAL_CONTEXT* context, void* first, void* second);
uint32_t HwRunQueryOp23(HAL_CONTEXT* context, void* argument);
uint32_t HwRunQueryOp24(HAL_CONTEXT* context, void* argument);
uint32_t HwQuerySurfaceFlag(HAL_CONTEXT* context, uint32_t* record); // 3 when word 4 is 0 afterwards
uint32_t WaitForIdle(HAL_CONTEXT* context, void* argument);
// Blits the enabled GPU overlay images into the surface about to be shown and records it as the scanned
// surface; nothing for a context without an adapter-shared record.
void BlitGpuOverlayAndRecord(HAL_CONTEXT* context, struct HAL_SURFACE* surface);

// The first GPU record of the context's adapter, or null.
HW_GPU_INFO* FirstGpuInfo(HAL_CONTEXT* context);
