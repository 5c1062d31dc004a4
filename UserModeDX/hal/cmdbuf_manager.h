// The command-buffer manager of a hardware context: every command word of the driver passes through it. It
// hands out space in the command buffer the runtime lent to the device, folds every committed dword into the
// three check words of the trailer, fills the allocation and patch-location lists, and gives full buffers to
// the runtime through pfnRenderCb, adopting the fresh buffer and lists the runtime answers with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_context.h"
#include "platform/runtime/d3dddi_device.h"

struct HAL_SURFACE;
struct CMDBUF_MANAGER;
struct HW_RING_ENTRY;

// ---- the state of the buffer being filled (eight words)
struct CMDBUF_SUBMIT_STATE {
    uint32_t Position;        // dwords committed into the current buffer
    uint32_t PatchCount;      // entries used in the patch-location list
    uint32_t AllocationCount; // entries used in the allocation list
    uint32_t Class15Weight;   // 3 per class-15 reservation since the last kickoff
    uint32_t Reserved;
    uint32_t Check[3]; // the trailer's words
};
static_assert(sizeof(CMDBUF_SUBMIT_STATE) == 32);
static_assert(offsetof(CMDBUF_SUBMIT_STATE, Class15Weight) == 12);
static_assert(offsetof(CMDBUF_SUBMIT_STATE, Check) == 20);

// ---- request records
// The reservation request: every caller uses this record, because the fourth word is written back.
struct CMDBUF_RESERVE_REQUEST {
    uint32_t DwordCount;
    uint32_t PacketClass;
    uint32_t** WriteAddress; // receives the write address, null when no space came back
    uint32_t Capacity;       // usable capacity of the buffer in dwords, written back
};
static_assert(sizeof(void*) != 4 || sizeof(CMDBUF_RESERVE_REQUEST) == 16);

// The allocation reference request.
struct CMDBUF_ALLOCATION_REQUEST {
    uint32_t IsHandle; // nonzero: Handle is an allocation handle; 0: Surface names a surface (or none)
    union {
        HAL_SURFACE* Surface;
        uintptr_t Handle;
    };
    uint32_t AllocationOffset;
    uint32_t DriverId;         // patch class and slot
    const uint32_t* Packet;    // first command word of the packet
    const uint32_t* PatchWord; // the command word to patch
};
static_assert(sizeof(void*) != 4 || sizeof(CMDBUF_ALLOCATION_REQUEST) == 24);

// ---- the operations table (eleven slots)
struct CMDBUF_OPS {
    uint32_t (*pfnCreate)(HAL_CONTEXT* context, CMDBUF_MANAGER* manager);             // 0
    uint32_t (*pfnDestroy)(HAL_CONTEXT* context, CMDBUF_MANAGER* manager);            // 1
    uint32_t (*pfnReserve)(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request);    // 2
    uint32_t (*pfnCommit)(HAL_CONTEXT* context, const uint32_t* count);               // 3
    uint32_t (*pfnBeginGpuPacket)(HAL_CONTEXT* context, void* argument);              // 4
    uint32_t (*pfnEndGpuPacket)(HAL_CONTEXT* context, void* argument);                // 5
    uint32_t (*pfnKickoff)(HAL_CONTEXT* context);                                     // 6
    uint32_t (*pfnSpare)(HAL_CONTEXT* context, void* argument);                       // 7
    uint32_t (*pfnFlush)(HAL_CONTEXT* context, uint32_t argument);                    // 8
    uint32_t (*pfnAddAllocation)(HAL_CONTEXT* context, CMDBUF_ALLOCATION_REQUEST* r); // 9
    uint32_t (*pfnReset)(HAL_CONTEXT* context);                                       // 10
};
static_assert(sizeof(CMDBUF_OPS) == 11 * sizeof(void*));

// The submission-ring record of the direct-hardware mode: the GPU mask the last buffers went to, and the ring
// buffer (its start and size, and byte offsets from the start: the position the hardware is using, the
// position of the last issued event tag and the end of the part the driver uses).
struct CMDBUF_RING_RECORD {
    uint32_t GpuMask;
    const uint32_t* Start;
    uint32_t SizeBytes;
    uint32_t HardwareOffset;
    uint32_t LastTagOffset;
    uint32_t DriverEndOffset;
};

// The allocation list's index by handle: an open-addressed table (linear probing, at most half full) of the list's
// entries, each slot stamped with the generation it was filled in; a slot of another generation is free, so the
// table is emptied by counting the generation on. While it describes the list in use (`List`, `Indexed` equal to the
// entries used), the entry of a handle, or its absence, is one look-up in place of a scan of the list.
struct CMDBUF_LISTED_SLOT {
    uint32_t Handle;
    uint32_t Index;      // the first list entry naming Handle
    uint32_t Generation; // the index's generation when the slot was filled
};
struct CMDBUF_LIST_INDEX {
    CMDBUF_LISTED_SLOT* Slots; // Capacity slots (a power of two); null: none (look-ups scan the list)
    uint32_t Capacity;
    uint32_t Generation;       // the slots of this generation are filled
    const void* List;          // the allocation list the slots describe; null: none
    uint32_t Indexed;          // entries [0, Indexed) of List are in the slots
};
// The entry of `handle` in the list the index describes, when its slots hold it; CMDBUF_NO_INDEX when they do not.
uint32_t CmdBufListIndexFind(const CMDBUF_LIST_INDEX* index, uint32_t handle);

// ---- the manager
inline constexpr uint32_t CMDBUF_REMEMBERED_SLOTS = 8;
struct CMDBUF_MANAGER {
    const CMDBUF_OPS* Ops;
    uint32_t Error;                 // CMDBUF_ERROR_NO_SPACE after a reservation or reference that got no space
    uint32_t Last3DClass;           // class of the last reservation, 6 for any 3D class
    CMDBUF_RING_RECORD* RingRecord; // direct-hardware mode only
    uint32_t CreationWord;
    CMDBUF_SUBMIT_STATE* SubmitState;
    uint32_t LastPacketSize; // dwords of the last successful reservation
    uint32_t EntriesWanted;  // list entries the reservation in progress will add (CmdBufReserveWithRefs)
    uint32_t FenceSlot;      // the current buffer's fence slot; CMDBUF_FENCE_UNSTAMPED until it is stamped
    // The one-step append's room (CmdBufAppendPacket): while nothing but appends of `AppendClass` for the 3D
    // context `AppendContext` has touched the buffer since its checks last passed, a packet ending at or before
    // `AppendRoomEnd` fits without checking again. 0: check in full. Every other writer of the submit state clears it.
    uint32_t AppendRoomEnd;
    uint32_t AppendClass;
    const void* AppendContext;
    // Dwords of the current buffer folded into the check words; appends leave the words behind them unfolded, and
    // the next commit or submission folds them (CmdBufFoldPending) and writes the trailer.
    uint32_t FoldedTo;
    // The group append's standing checks (CmdBufAppendGroup): while `GroupContext` is the current 3D context and
    // nothing but appends has touched the buffer since they passed, the submission mode, the ring, the GPU count,
    // the lists and the class marker (`GroupMarker`: the context has one) need not be checked again. Null: check in
    // full. Every writer of the submit state other than an append clears it.
    const void* GroupContext;
    uint32_t GroupMarker;
    // The allocation-list entries the group append found or made last, by handle (CMDBUF_REMEMBERED_SLOTS of
    // them, direct-mapped): list entry `Index` names `Handle`. Forgotten whenever the list is emptied (a
    // submission, a reset) or handed anew (`RememberedList`, the list they were found in).
    struct {
        uint32_t Handle;
        uint32_t Index; // CMDBUF_NO_INDEX: none
    } RememberedSlots[CMDBUF_REMEMBERED_SLOTS];
    const void* RememberedList;
    // The runtime's answer to the first command buffer it refused (the work batched in it is lost) since the
    // device last told the application of one: S_OK when none (CmdBufTakeLostSubmission).
    HRESULT LostSubmission;
    // The allocation list's index by handle (DmaFindAllocation keeps it; forgotten with the list's entries).
    CMDBUF_LIST_INDEX ListIndex;
};
inline constexpr uint32_t CMDBUF_FENCE_UNSTAMPED = 0xFFFFFFFF;

inline constexpr uint32_t CMDBUF_ERROR_NO_SPACE = 4;
// Dwords at the end of every buffer that are never handed out; the trailer lives there.
inline constexpr uint32_t CMDBUF_RESERVED_TAIL_DWORDS = 256;
inline constexpr uint32_t CMDBUF_TRAILER_DWORDS = 3;
inline constexpr uint32_t CMDBUF_TRAILER_BYTES = CMDBUF_TRAILER_DWORDS * 4;
// Packet classes: 1 is the class of the register packets the 3D engine and the shader loads write; 6 to 10
// are the 3D engine's; class 15 packets carry a weight.
inline constexpr uint32_t EMIT_PACKET_CLASS = 1;
// Plain register-write packets (the video and overlay units' programming).
inline constexpr uint32_t CMDBUF_CLASS_REGISTERS = 1;
inline constexpr uint32_t CMDBUF_CLASS_3D_FIRST = 6;
inline constexpr uint32_t CMDBUF_CLASS_3D_LAST = 10;
inline constexpr uint32_t CMDBUF_CLASS_WEIGHTED = 15;
inline constexpr uint32_t CMDBUF_CLASS15_WEIGHT = 3;
inline constexpr uint32_t CMDBUF_CLASS15_WEIGHT_LIMIT = 3072;
// A reservation submits first when fewer entries than this remain free in either list: enough for the
// references of any packet that does not state its own count.
inline constexpr uint32_t CMDBUF_MIN_FREE_LIST_ENTRIES = 64;
// What a refused allocation reference answers; no valid index has this value.
inline constexpr uint32_t CMDBUF_NO_INDEX = 0xFFFFFFFF;
inline constexpr uint32_t CMDBUF_NEW_ALLOCATION = 0x80000000;
inline constexpr uint32_t CMDBUF_SUBMITTED_FLAG = 0x1; // HAL_CONTEXT::SubmitFlags bit 0
inline constexpr uint32_t CMDBUF_SLOT_ID_MASK = 0xFFFFFF;

// ---- the process-wide tables
// The runtime-submission table (writable, shared by every manager that points at it), and its defaults.
CMDBUF_OPS* RuntimeCmdBufOps();
const CMDBUF_OPS* DefaultRuntimeCmdBufOps();
// Puts the default rows back (between tests).
void ResetCmdBufOps();
// Replaces the kickoff slot of the runtime-submission table, which every manager pointing at the table then
// calls (a hook that watches or takes over submissions); null puts the default kickoff back. Answers the function
// the slot held.
using CMDBUF_KICKOFF = uint32_t (*)(HAL_CONTEXT* context);
CMDBUF_KICKOFF CmdBufSetKickoff(CMDBUF_KICKOFF kickoff);
// The direct-hardware table of a chip family (null: none).
const CMDBUF_OPS* DirectCmdBufOps(uint32_t family);

// ---- wrappers the rest of the driver calls
// 0, or 5 when the manager or its submit state cannot be allocated (then nothing is left behind).
uint32_t CreateCmdBufManager(HAL_CONTEXT* context, CMDBUF_MANAGER** out);
uint32_t DestroyCmdBufManager(HAL_CONTEXT* context, CMDBUF_MANAGER** manager);
// 0, or 5 with the manager's error set to 4 when no write address came back.
uint32_t CmdBufReserve(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request);
// The same for a packet that adds more list entries than the margin every reservation keeps: submits first
// when fewer than `entries` remain free in either list.
uint32_t CmdBufReserveWithRefs(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request, uint32_t entries);
uint32_t CmdBufCommit(HAL_CONTEXT* context, const uint32_t* count);
uint32_t CmdBufBeginGpuPacket(HAL_CONTEXT* context, void* argument);
uint32_t CmdBufEndGpuPacket(HAL_CONTEXT* context, void* argument);
uint32_t CmdBufKickoff(HAL_CONTEXT* context);
// The runtime's answer to the first command buffer it refused since the last call, and forgets it: S_OK when every
// buffer since was taken. The device functions that report errors tell the application with it.
HRESULT CmdBufTakeLostSubmission(HAL_CONTEXT* context);
uint32_t CmdBufFlush(HAL_CONTEXT* context, uint32_t argument); // nonzero while submitted work is outstanding
// The index of the allocation (bit 31 when it was new), or CMDBUF_NO_INDEX when a list had no room.
uint32_t CmdBufAddAllocation(HAL_CONTEXT* context, CMDBUF_ALLOCATION_REQUEST* request);
uint32_t CmdBufReset(HAL_CONTEXT* context);
// Folds the words appended since the last commit (CmdBufAppendPacket) into the check words and writes the trailer
// behind them; the submission does this before it hands the buffer over.
void CmdBufFoldPending(HAL_CONTEXT* context);
uint32_t CmdBufKickoffChecked(HAL_CONTEXT* context);
// Multi-GPU adapters: stores a pending ring packet (up to four per-GPU fence values, count the mask of the GPUs
// whose value counts, 0 to 15) as the adapter's pending fence set, submits the current buffer and waits until
// every GPU of the mask has written a value at least as new (wrap-aware). Without a fence page to read, or when
// the GPUs do not get there within CMDBUF_RING_WAIT_POLLS waits, the set stays pending for the next checked
// kickoff. No failure result.
void WriteDirectRing(HAL_CONTEXT* context, const uint32_t* packet, uint32_t count);
inline constexpr uint32_t CMDBUF_RING_PACKET_WORDS = 4;
// The direct submission ring of the adapter (HW_DIRECT_RING): retires the pending entries, oldest first, whose
// fence the adapter's sync record has passed on every GPU of its mask (wrap-aware), and entries without a
// fence; answers how many were retired.
uint32_t SyncSubmittedBuffers(HAL_CONTEXT* context);
// Emits the GPU-select packet for mask 2, 4 or 8 (GPU 1, 2 or 3; GPU 0 for any other mask): a one-unit memory
// copy of the ring slot's marker to the GPU's marker place, then commits and submits. Answers the packet's
// marker value (the ring's select marker counted up), or 0 when no space was reserved (nothing written then).
uint32_t EmitGpuSelectPacket(HAL_CONTEXT* context, uint32_t gpuMask);
// The next free entry, cleared, with no fence; null when all three are pending or there is no adapter. The
// entry stays free until CountDirectRingEntry counts it.
HW_RING_ENTRY* GetDirectRingEntry(HAL_CONTEXT* context);
// Makes the entry GetDirectRingEntry handed out pending: 0, or 1 for any other entry (nothing counted).
uint32_t CountDirectRingEntry(HAL_CONTEXT* context, const HW_RING_ENTRY* entry);
// Non-zero while entries are pending.
uint32_t IsDirectRingBusy(const HAL_CONTEXT* context);
inline constexpr uint32_t CMDBUF_SELECT_PACKET = 0x70000000; // memory copy of one 16-byte unit
inline constexpr uint32_t CMDBUF_SELECT_PACKET_WORDS = 4;
inline constexpr uint32_t CMDBUF_SELECT_PACKET_CLASS = 1;
inline constexpr uint32_t CMDBUF_SELECT_MARKER_STRIDE = 32;
inline constexpr uint32_t CMDBUF_SELECT_ADDRESS_FLAG = 0x1;
inline constexpr uint32_t CMDBUF_RING_WAIT_POLLS = 0x10000;
inline constexpr uint32_t CMDBUF_RING_WAIT_ENGINE = 7;

// Hands the committed packets and the trailer to the runtime and adopts what it answers.
uint32_t LH_KickoffDMA(HAL_CONTEXT* context, uint32_t byteLength, uint32_t allocationCount, uint32_t patchCount);

// ---- the runtime-submission operations
uint32_t DmaBufCreate(HAL_CONTEXT* context, CMDBUF_MANAGER* manager);
uint32_t DmaBufDestroy(HAL_CONTEXT* context, CMDBUF_MANAGER* manager);
uint32_t DmaBufReserve(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request);
uint32_t DmaBufCommit(HAL_CONTEXT* context, const uint32_t* count);
uint32_t DmaBufKickoff(HAL_CONTEXT* context);
uint32_t DmaBufFlush(HAL_CONTEXT* context, uint32_t argument);
uint32_t DmaBufAddAllocation(HAL_CONTEXT* context, CMDBUF_ALLOCATION_REQUEST* request);
uint32_t DmaBufReset(HAL_CONTEXT* context);
uint32_t DmaFindAllocation(HAL_CONTEXT* context, D3DKMT_HANDLE allocation);
