// The family-1 direct-hardware row of the adapter operations. This driver never selects direct-hardware
// submission; the row exists for the eleven slots (2, 4 to 12 and 17) that a family-1 chip run under the
// simulator chip setting copies into the runtime-submission table while the hardware-simulator library is
// loaded (CreateHwAdapter). The other slots of the row are empty, and there is no direct command-buffer row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/command_words.h"
#include "shared/registers.h"

struct HAL_CONTEXT;
struct HW_ADAPTER;
struct HW_STATUS_QUERY;

// ---- what the start maps and allocates, per GPU and for the adapter (HW_ADAPTER::Direct)
inline constexpr uint32_t DIRECT_MAX_GPUS = 4;
inline constexpr uint32_t DIRECT_ACCESS_WINDOWS = 4; // surface-access window slots of GPU 0
inline constexpr uint32_t DIRECT_ENGINE_RECORD_WORDS = 2;

struct HW_DIRECT_GPU {
    volatile uint32_t* RegisterWindow; // the GPU's registers mapped into the process; null: not mapped
    void* MemoryWindow;                // the GPU's memory window mapped into the process; null: not mapped
    // The engine record: the bank/page register write {DIRECT_BANK_PAGE_HEADER, word} the GPU is set up with.
    uint32_t EngineRecord[DIRECT_ENGINE_RECORD_WORDS];
    uint32_t* FenceArea; // DIRECT_FENCE_AREA_BYTES, zero-filled; null until the start
};

struct HW_DIRECT_STATE {
    HW_DIRECT_GPU Gpus[DIRECT_MAX_GPUS];
    uint32_t* CommandArea; // null until the start
    uint32_t CommandAreaBytes;
    uint32_t Flags; // DIRECT_FLAG_*
    // Per surface-access window slot of GPU 0: the request that holds it, or null while it is free.
    const void* AccessWindows[DIRECT_ACCESS_WINDOWS];
};
inline constexpr uint32_t DIRECT_FLAG_ENGINE_SYNCED = 0x4 | 0x8; // set by slot 9 after its wait for idle

// ---- numbers of the start
inline constexpr uint32_t DIRECT_COMMAND_AREA_MIN_BYTES = 0x400000;   // 4 MB
inline constexpr uint32_t DIRECT_COMMAND_AREA_FLOOR_BYTES = 0x300000; // halving stops below 3 MB
inline constexpr uint32_t DIRECT_FENCE_AREA_BYTES = 0x4000;           // 16 KB per GPU
inline constexpr uint32_t DIRECT_REGISTER_WINDOW_BYTES = 0x80000;     // the register window a GPU maps
inline constexpr uint32_t DIRECT_POOL_COMMAND_AREA = 8;               // pool kinds of the direct blocks
inline constexpr uint32_t DIRECT_POOL_FENCE_AREA = 18;
inline constexpr uint32_t DIRECT_ENGINE_STATUS_OFFSET = R_031C90_ENGINE_STATUS; // engine status in the register window
inline constexpr uint32_t DIRECT_BANK_PAGE_HEADER = RegisterPacketHeader(R_001FF8_MEMORY_CONFIG, 1);
inline constexpr uint32_t DIRECT_BANK_PAGE_REEMIT_FIRST_BIOS = 0x40; // chip type 11: bank | 0x40, shifted by 3
inline constexpr uint32_t DIRECT_BANK_PAGE_REEMIT_OTHER = 0x20;      // other chips: bank | 0x20, shifted by 4

// ---- packets of slots 4 and 17
inline constexpr uint32_t DIRECT_ENGINE_INIT_HEADER = RegisterPacketHeader(R_002050_ENGINE_CONFIG, 5); // image words
inline constexpr uint32_t DIRECT_ENGINE_INIT_DWORDS = 6;
inline constexpr uint32_t DIRECT_FIRST_BIOS_WORDS[] = {RegisterPacketHeader(R_0020D8_ENGINE_TUNING_A, 1), 0x60000000,
                                                       RegisterPacketHeader(R_0028FC_ENGINE_TUNING_B, 1), 0x60000000};
inline constexpr uint32_t DIRECT_FLUSH_HEADER =
    RegisterPacketHeader(R_002050_ENGINE_CONFIG, 1);       // the engine configuration ...
inline constexpr uint32_t DIRECT_FLUSH_VALUE = 0x80000007; // ... takes the pipeline flush
inline constexpr uint32_t DIRECT_FLUSH_DWORDS = 4;         // the flush and the fence marker
inline constexpr uint32_t DIRECT_PACKET_CLASS = 1;
inline constexpr uint32_t DIRECT_WAIT_ENGINE = 7;

// The argument slots 4 and 17 hand CmdBufBeginGpuPacket and CmdBufEndGpuPacket: the packet's size and GPU.
struct DIRECT_GPU_PACKET {
    uint32_t DwordCount;
    uint32_t GpuIndex;
};

// ---- slot 8: the kinds of the status query
enum DIRECT_STATUS_KIND : uint32_t {
    DIRECT_STATUS_ALWAYS_ONE = 0,
    DIRECT_STATUS_READY_1 = 1,
    DIRECT_STATUS_STATE_WORD = 2,
    DIRECT_STATUS_READY_3 = 3,
    DIRECT_STATUS_READY_5 = 5,
    DIRECT_STATUS_ALWAYS_ZERO = 6,
};

// ---- slots 10 to 12: the surface-access request (the runtime table's slot 10 clears its Marker word)
inline constexpr uint32_t DIRECT_ACCESS_MARKER = 0xAAAAAAAA;
struct HW_SURFACE_ACCESS_REQUEST {
    uint32_t Width;        // 0: pixels
    uint32_t Height;       // 1: rows
    uint32_t BitsPerPixel; // 2: 4, 8, 16 or 32
    uint32_t Rotation;     // 3: 0, 90, 180 or 270 degrees
    uint32_t Reserved4[2];
    uint32_t WindowPitch; // 6: out: bytes per row of the window, a multiple of DIRECT_WINDOW_PITCH_ALIGN
    uint32_t WindowRows;  // 7: out
    uint32_t WindowBytes; // 8: out
    uint32_t WindowSlot;  // 9: out: the slot taken
    uint32_t Marker;      // 10: DIRECT_ACCESS_MARKER while the request holds a slot
};
static_assert(offsetof(HW_SURFACE_ACCESS_REQUEST, Marker) == 10 * 4);
inline constexpr uint32_t DIRECT_WINDOW_PITCH_ALIGN = 16;

// ---- the row
// Slot 2: maps every GPU's register and memory windows (QueryAccessRanges), fills the engine defaults, video
// pass descriptors and mip-level limit of the first GPU record, allocates the command area, every GPU's engine
// record and fence area. 0; 3 when a GPU's windows are not both mapped or an allocation fails (what this start
// took is given back then).
uint32_t DirectHwStart(HAL_CONTEXT* context);
// Slot 4: points the process-wide engine-status pointer into GPU 0's mapped register window, waits for idle,
// and unless GPU 0 is of family index 0 writes the engine-initialisation registers on every GPU (and the
// first-BIOS chip's engine words). 0.
uint32_t DirectHwInitEngineRegisters(HAL_CONTEXT* context);
// Slot 7: clears the two engine state blocks of GPU 0 (HW_ADAPTER::DirectWordsA and B). 0.
uint32_t DirectHwResetEngineState(HAL_CONTEXT* context, void* argument);
// Slot 8: the answer by kind in the record's Result; returns GPU 0's state word (its engine status), 0 when
// no register window is mapped.
uint32_t DirectHwQueryStatus(HAL_CONTEXT* context, HW_STATUS_QUERY* query);
// Slot 9 (HwSyncEngineDirect): with a null argument and capability bit 0x100, waits for idle and sets
// DIRECT_FLAG_ENGINE_SYNCED. 0.
uint32_t DirectHwSyncEngine(HAL_CONTEXT* context, void* argument);
// Slots 10 and 11: take a free access window of GPU 0 and lay it out for the request. 0; 1 for a pixel size,
// rotation or size the window cannot hold (no slot taken); 5 when every slot is held.
uint32_t DirectHwPrepareSurfaceAccess(HAL_CONTEXT* context, void* request);
// Slot 12: gives back the window slot a marked request holds. 0.
uint32_t DirectHwReleaseSurfaceAccess(HAL_CONTEXT* context, void* request);
// Slot 17: retires finished ring entries, writes the pipeline flush and fence marker on every GPU (chip types
// 9 and 11), captures when command capture is on, then issues the adapter's sync record and waits for it. 0;
// 4 when the GPUs do not reach it within SYNC_WAIT_MAX_POLLS polls.
uint32_t DirectHwWaitIdle(HAL_CONTEXT* context, void* argument);

// The engine-status register that slot 4 pointed at (null: none), and its reset (between tests).
const volatile uint32_t* DirectEngineStatusRegister();
void ResetDirectHwProcessState();
// Gives back what the start allocated and forgets the windows (the adapter's destruction, a second start).
void ReleaseDirectHwState(HAL_CONTEXT* context, HW_ADAPTER* adapter);
// The bank/page word of a GPU's engine record, from its bank and page bytes and re-emit follow word.
uint32_t DirectBankPageWord(uint32_t chipType, uint8_t bank, uint8_t page, uint32_t follow);
