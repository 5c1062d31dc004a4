#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/cmdbuf_append_services.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <emmintrin.h>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/base/results_services.h"
#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/process_state_services.h"
#include "UserModeDX/hal/runtime_callbacks_services.h"
#include "UserModeDX/hal/surface_row_services.h"
#include "UserModeDX/hal/sync_record.h"
#include "platform/win32/win32.h"
#include "shared/identifiers.h"

namespace {

uint32_t EmptyArgumentOp(HAL_CONTEXT*, void*) {
    return 0;
}

constexpr CMDBUF_OPS kRuntimeCmdBufOps = {
    DmaBufCreate,  DmaBufDestroy,   DmaBufReserve, DmaBufCommit,        EmptyArgumentOp, EmptyArgumentOp,
    DmaBufKickoff, EmptyArgumentOp, DmaBufFlush,   DmaBufAddAllocation, DmaBufReset,
};

CMDBUF_OPS g_runtimeCmdBufOps = kRuntimeCmdBufOps;

// XORs words[i] into out[i % 3] for the n words: twelve dwords (three 16-byte vectors) per step into three
// vector accumulators, whose lanes hold the index classes modulo twelve, then the rest one by one.
void FoldByIndexModThree(const uint32_t* words, uint32_t n, uint32_t out[3]) {
    constexpr uint32_t kStrideDwords = 12;
    // A commit shorter than a stride (a draw packet) is folded word by word, without the vector set-up.
    if (n < kStrideDwords) {
        for (uint32_t i = 0; i < n; ++i)
            out[i % 3] ^= words[i];
        return;
    }
    const uint32_t strides = n / kStrideDwords;
    __m128i a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128(), a2 = _mm_setzero_si128();
    __m128i b0 = _mm_setzero_si128(), b1 = _mm_setzero_si128(), b2 = _mm_setzero_si128();
    const auto* v = reinterpret_cast<const __m128i*>(words);
    uint32_t s = 0;
    // Four strides per step into two sets of accumulators, the loads of two strides XORed together first, so
    // that the XORs of one stride do not wait on those of the next.
    for (; s + 4 <= strides; s += 4, v += 12) {
        a0 = _mm_xor_si128(a0, _mm_xor_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 3)));
        a1 = _mm_xor_si128(a1, _mm_xor_si128(_mm_loadu_si128(v + 1), _mm_loadu_si128(v + 4)));
        a2 = _mm_xor_si128(a2, _mm_xor_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 5)));
        b0 = _mm_xor_si128(b0, _mm_xor_si128(_mm_loadu_si128(v + 6), _mm_loadu_si128(v + 9)));
        b1 = _mm_xor_si128(b1, _mm_xor_si128(_mm_loadu_si128(v + 7), _mm_loadu_si128(v + 10)));
        b2 = _mm_xor_si128(b2, _mm_xor_si128(_mm_loadu_si128(v + 8), _mm_loadu_si128(v + 11)));
    }
    for (; s < strides; ++s, v += 3) {
        a0 = _mm_xor_si128(a0, _mm_loadu_si128(v));
        a1 = _mm_xor_si128(a1, _mm_loadu_si128(v + 1));
        a2 = _mm_xor_si128(a2, _mm_loadu_si128(v + 2));
    }
    const __m128i acc[3] = {_mm_xor_si128(a0, b0), _mm_xor_si128(a1, b1), _mm_xor_si128(a2, b2)};
    // Lane j of acc[k] holds the dwords whose index is 4k + j modulo twelve.
    uint32_t lanes[kStrideDwords];
    std::memcpy(lanes, acc, sizeof lanes);
    for (uint32_t i = 0; i < kStrideDwords; ++i)
        out[i % 3] ^= lanes[i];
    // A stride is whole index classes, so the rest starts again at class 0.
    const uint32_t* rest = words + kStrideDwords * strides;
    for (uint32_t i = 0; i < n % kStrideDwords; ++i)
        out[i % 3] ^= rest[i];
}

CMDBUF_MANAGER* ManagerOf(HAL_CONTEXT* context) {
    return context ? context->CmdBufManager : nullptr;
}

CMDBUF_SUBMIT_STATE* StateOf(HAL_CONTEXT* context) {
    CMDBUF_MANAGER* manager = ManagerOf(context);
    return manager ? manager->SubmitState : nullptr;
}

const CMDBUF_OPS* OpsOf(HAL_CONTEXT* context) {
    CMDBUF_MANAGER* manager = ManagerOf(context);
    return manager ? manager->Ops : nullptr;
}

void EmptyState(CMDBUF_SUBMIT_STATE* state) {
    state->Position = 0;
    state->PatchCount = 0;
    state->AllocationCount = 0;
    state->Class15Weight = 0;
    state->Reserved = 0;
    for (uint32_t& word : state->Check)
        word = CMDBUF_CHECK_SEED;
}

// The append's room and the group append's standing checks are checked in full again after any writer of the
// submit state other than an append.
void ForgetAppendRoom(CMDBUF_MANAGER* manager) {
    if (manager) {
        manager->AppendRoomEnd = 0;
        manager->GroupContext = nullptr;
    }
}

// The allocation-list entries remembered by handle name nothing in an emptied or new list.
void ForgetRememberedSlots(CMDBUF_MANAGER* manager) {
    for (auto& slot : manager->RememberedSlots)
        slot = {0, CMDBUF_NO_INDEX};
    manager->RememberedList = nullptr;
}

// An empty buffer: nothing to fold, no room known, no list entry remembered or indexed.
void EmptyManagerState(CMDBUF_MANAGER* manager, CMDBUF_SUBMIT_STATE* state) {
    EmptyState(state);
    if (manager) {
        ForgetAppendRoom(manager);
        ForgetRememberedSlots(manager);
        manager->ListIndex.List = nullptr;
        manager->FoldedTo = 0;
    }
}

// Where the words not yet folded into the check words start: the append's mark, or the position when the mark
// is not behind it.
uint32_t FoldStart(const CMDBUF_MANAGER* manager, const CMDBUF_SUBMIT_STATE* state) {
    return manager && manager->FoldedTo < state->Position ? manager->FoldedTo : state->Position;
}

// Dwords the buffer in use can hold in all.
uint32_t BufferDwords(const HAL_CONTEXT* context) {
    return context->CommandBuffer ? context->CommandBufferSize / 4 : 0;
}

// What a reservation may hand out of the buffer in use: everything but the reserved tail, never below 0.
uint32_t UsableCapacity(const HAL_CONTEXT* context) {
    uint32_t dwords = BufferDwords(context);
    return dwords > CMDBUF_RESERVED_TAIL_DWORDS ? dwords - CMDBUF_RESERVED_TAIL_DWORDS : 0;
}

uint32_t FreeEntries(uint32_t size, uint32_t count) {
    return size > count ? size - count : 0;
}

bool Is3DClass(uint32_t packetClass) {
    return packetClass >= CMDBUF_CLASS_3D_FIRST && packetClass <= CMDBUF_CLASS_3D_LAST;
}

bool AllGpusPassed(const HW_MULTI_GPU_WAIT& wait) {
    if (!wait.FenceValues)
        return false;
    for (uint32_t gpu = 0; gpu < HW_MAX_GPUS; ++gpu) {
        if (!(wait.GpuMask & (1u << gpu)))
            continue;
        // Wrap-aware: a fence value counts as passed when it is not more than half the range behind.
        if (wait.FenceValues[gpu] - wait.ExpectedFence[gpu] >= 0x80000000u)
            return false;
    }
    return true;
}

} // namespace

// ---- tables

CMDBUF_OPS* RuntimeCmdBufOps() {
    return &g_runtimeCmdBufOps;
}

const CMDBUF_OPS* DefaultRuntimeCmdBufOps() {
    return &kRuntimeCmdBufOps;
}

void ResetCmdBufOps() {
    g_runtimeCmdBufOps = kRuntimeCmdBufOps;
}

CMDBUF_KICKOFF CmdBufSetKickoff(CMDBUF_KICKOFF kickoff) {
    const CMDBUF_KICKOFF previous = g_runtimeCmdBufOps.pfnKickoff;
    g_runtimeCmdBufOps.pfnKickoff = kickoff ? kickoff : kRuntimeCmdBufOps.pfnKickoff;
    return previous;
}

// ---- wrappers

uint32_t CreateCmdBufManager(HAL_CONTEXT* context, CMDBUF_MANAGER** out) {
    if (!context || !out)
        return HAL_NOT_AVAILABLE;
    const CMDBUF_OPS* ops = nullptr;
    if (context->SubmissionMode == HAL_SUBMIT_THROUGH_RUNTIME) {
        ops = &g_runtimeCmdBufOps;
    } else {
        const HW_GPU_INFO* gpu = FirstGpuInfo(context);
        ops = DirectCmdBufOps(gpu ? gpu->Head.FamilyIndex : 0);
    }
    if (!ops)
        return HAL_NOT_AVAILABLE;
    void* block = nullptr;
    if (AllocTagged(sizeof(CMDBUF_MANAGER), TAG_CMDBUF, &block) != HAL_OK || !block)
        return HAL_NOT_AVAILABLE;
    auto* manager = static_cast<CMDBUF_MANAGER*>(block);
    manager->ListIndex = CMDBUF_LIST_INDEX{};
    manager->Ops = ops;
    if (ops->pfnCreate)
        ops->pfnCreate(context, manager);
    manager->CreationWord = 0;
    manager->FenceSlot = CMDBUF_FENCE_UNSTAMPED;
    manager->LostSubmission = S_OK;
    ForgetAppendRoom(manager);
    ForgetRememberedSlots(manager);
    // A manager without its submit state cannot work: give it up rather than hand out a broken one.
    if (ops == &g_runtimeCmdBufOps && !manager->SubmitState) {
        FreeTagged(manager->ListIndex.Slots);
        FreeTagged(manager);
        return HAL_NOT_AVAILABLE;
    }
    *out = manager;
    return HAL_OK;
}

uint32_t DestroyCmdBufManager(HAL_CONTEXT* context, CMDBUF_MANAGER** manager) {
    if (!manager || !*manager)
        return HAL_OK;
    CMDBUF_MANAGER* m = *manager;
    if (m->Ops && m->Ops->pfnDestroy)
        m->Ops->pfnDestroy(context, m);
    if (context && context->CmdBufManager == m)
        context->CmdBufManager = nullptr;
    FreeTagged(m->ListIndex.Slots);
    FreeTagged(m);
    *manager = nullptr;
    return HAL_OK;
}

uint32_t CmdBufReserve(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request) {
    CMDBUF_MANAGER* manager = ManagerOf(context);
    if (!request)
        return HAL_NOT_AVAILABLE;
    if (request->WriteAddress)
        *request->WriteAddress = nullptr;
    ForgetAppendRoom(manager);
    if (!manager || !manager->Ops || !manager->Ops->pfnReserve) {
        if (manager)
            manager->Error = CMDBUF_ERROR_NO_SPACE;
        return HAL_NOT_AVAILABLE;
    }
    // Buffers of several GPUs follow the GPU mask of the current 3D context; only a ring record knows the
    // mask the last buffers went to.
    const HW_ADAPTER* adapter = context->HwAdapter;
    if (adapter && adapter->GpuCount > 1 && manager->RingRecord &&
        !(context->Kind == HAL_CONTEXT_KIND_SHARED && context->SubmissionMode == HAL_SUBMIT_THROUGH_RUNTIME)) {
        uint32_t mask = context->Current3D ? HalContext3DGpuMask(context->Current3D) : 1;
        if (mask != manager->RingRecord->GpuMask) {
            if (manager->Ops->pfnKickoff)
                manager->Ops->pfnKickoff(context);
            manager->RingRecord->GpuMask = mask;
        }
    }
    // Reserve through the submission's operations.
    manager->Ops->pfnReserve(context, request);
    // No write address: the manager reports that there was no space.
    if (!request->WriteAddress || !*request->WriteAddress) {
        manager->Error = CMDBUF_ERROR_NO_SPACE;
        return HAL_NOT_AVAILABLE;
    }
    manager->LastPacketSize = request->DwordCount;
    return HAL_OK;
}

uint32_t CmdBufReserveWithRefs(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request, uint32_t entries) {
    CMDBUF_MANAGER* manager = ManagerOf(context);
    if (manager)
        manager->EntriesWanted = entries;
    uint32_t result = CmdBufReserve(context, request);
    if (manager)
        manager->EntriesWanted = 0;
    return result;
}

uint32_t CmdBufCommit(HAL_CONTEXT* context, const uint32_t* count) {
    ForgetAppendRoom(ManagerOf(context));
    const CMDBUF_OPS* ops = OpsOf(context);
    if (count && *count != 0 && ops && ops->pfnCommit)
        ops->pfnCommit(context, count);
    if (HW_GPU_INFO* gpu = FirstGpuInfo(context))
        gpu->GpuIdle = 0;
    return HAL_OK;
}

namespace {
// What DmaBufReserve would answer by submitting first or writing a class marker, checked for an append of
// `count` words of `packetClass` at the current position; when nothing stands against it, the room it leaves
// is kept for the appends of the same class after it. Out of line: the append that finds its room known (every
// one but the first after a reservation) does not pay for this one's registers.
[[gnu::noinline]] bool CheckAppendRoom(HAL_CONTEXT* context, CMDBUF_MANAGER* manager, const CMDBUF_SUBMIT_STATE* state,
                                       uint32_t packetClass, uint32_t count) {
    if (packetClass == CMDBUF_CLASS_WEIGHTED || manager->EntriesWanted != 0 || manager->RingRecord)
        return false;
    // The usable capacity stops the reserved tail short of the buffer's end, so the trailer behind the packet
    // fits whenever the packet does.
    static_assert(CMDBUF_RESERVED_TAIL_DWORDS >= CMDBUF_TRAILER_DWORDS);
    const uint32_t capacity = UsableCapacity(context);
    if (FreeEntries(context->AllocationListSize, state->AllocationCount) < CMDBUF_MIN_FREE_LIST_ENTRIES ||
        FreeEntries(context->PatchLocationListSize, state->PatchCount) < CMDBUF_MIN_FREE_LIST_ENTRIES ||
        state->Class15Weight > CMDBUF_CLASS15_WEIGHT_LIMIT || uint64_t{state->Position} + count > capacity)
        return false;
    // A switch between the 3D engine's classes and the others writes the engine's marker first; without a switch
    // the reservation records the class.
    if (context->Current3D && HalContext3DMarkerOp(context->Current3D)) {
        const uint32_t folded = Is3DClass(packetClass) ? CMDBUF_CLASS_3D_FIRST : packetClass;
        if ((manager->Last3DClass == CMDBUF_CLASS_3D_FIRST) != (folded == CMDBUF_CLASS_3D_FIRST))
            return false;
        manager->Last3DClass = folded;
    }
    // Appends add no list entries and no weight, and a reservation or commit forgets the room: until then only
    // the position moves.
    manager->AppendRoomEnd = capacity;
    manager->AppendClass = packetClass;
    manager->AppendContext = context->Current3D;
    return true;
}
} // namespace

bool CmdBufAppendPacket(HAL_CONTEXT* context, uint32_t packetClass, const uint32_t* words, uint32_t count) {
    CMDBUF_MANAGER* manager = ManagerOf(context);
    if (!manager || manager->Ops != &g_runtimeCmdBufOps || !words || count == 0)
        return false;
    CMDBUF_SUBMIT_STATE* const state = manager->SubmitState;
    uint32_t* const buffer = context->CommandBuffer;
    HW_ADAPTER* const adapter = context->HwAdapter;
    if (!state || !buffer || (adapter && adapter->GpuCount > 1))
        return false;
    const uint32_t position = state->Position;
    const bool roomKnown = manager->AppendRoomEnd != 0 && manager->AppendClass == packetClass &&
                           manager->AppendContext == context->Current3D &&
                           uint64_t{position} + count <= manager->AppendRoomEnd;
    if (!roomKnown && !CheckAppendRoom(context, manager, state, packetClass, count))
        return false;
    // The words alone: they are folded into the check words, and the trailer written behind them, by the next
    // commit or the submission (CmdBufFoldPending), once for every append since.
    // Word by word: an append is a packet of a few words, shorter than a call of the library copy.
    uint32_t* const at = buffer + position;
    for (uint32_t i = 0; i < count; ++i)
        at[i] = words[i];
    state->Position = position + count;
    manager->LastPacketSize = count;
    if (adapter && adapter->GpuInfo)
        adapter->GpuInfo[0].GpuIdle = 0;
    return true;
}

namespace {
// The group append's standing checks: what a reservation would answer by submitting first, by another submission
// mode or by the ring, whatever the group's size. When they pass they are kept for the current 3D context, with
// whether it writes a class marker, until another writer of the submit state forgets them. Out of line: every group
// but the first after another writer finds them kept.
[[gnu::noinline]] bool CheckGroupStanding(HAL_CONTEXT* context, CMDBUF_MANAGER* manager) {
    const HW_ADAPTER* const adapter = context->HwAdapter;
    if (manager->Ops != &g_runtimeCmdBufOps || !manager->SubmitState || !context->CommandBuffer ||
        manager->EntriesWanted != 0 || manager->RingRecord || (adapter && adapter->GpuCount > 1) ||
        !context->AllocationList || !context->PatchLocationList)
        return false;
    manager->GroupMarker = context->Current3D && HalContext3DMarkerOp(context->Current3D) ? 1 : 0;
    manager->GroupContext = context->Current3D ? static_cast<const void*>(context->Current3D) : manager;
    return true;
}

// The allocation list's index of `allocation`, from the entry remembered for its handle where that still names
// it, else looked up (and entered when new) and remembered.
uint32_t RememberedAllocation(HAL_CONTEXT* context, CMDBUF_MANAGER* manager, D3DKMT_HANDLE allocation) {
    if (manager->RememberedList != context->AllocationList) {
        ForgetRememberedSlots(manager);
        manager->RememberedList = context->AllocationList;
    }
    // Handles are handed out as multiples of 4, one after the other: the slot comes from the bits above those.
    auto& slot = manager->RememberedSlots[(allocation >> 2) % CMDBUF_REMEMBERED_SLOTS];
    if (slot.Handle == allocation && slot.Index < manager->SubmitState->AllocationCount)
        return slot.Index;
    // The lookup forgets the append's room and the standing checks, as every other list writer does; the group
    // that called it has already passed them.
    const uint32_t index = DmaFindAllocation(context, allocation) & ~CMDBUF_NEW_ALLOCATION;
    slot = {allocation, index};
    return index;
}
} // namespace

static_assert(cmdbuf_shape::kClass3DFirst == CMDBUF_CLASS_3D_FIRST &&
              cmdbuf_shape::kClass3DLast == CMDBUF_CLASS_3D_LAST);
static_assert(cmdbuf_shape::kWeighted == CMDBUF_CLASS_WEIGHTED && cmdbuf_shape::kWeight == CMDBUF_CLASS15_WEIGHT);

bool CmdBufAppendShapedGroup(HAL_CONTEXT* context, const CMDBUF_GROUP_SHAPE& shape, const uint32_t* words,
                             const CMDBUF_APPEND_REFERENCE* references, uint32_t referenceCount) {
    CMDBUF_MANAGER* const manager = ManagerOf(context);
    if (!manager || !shape.Valid || !words || (referenceCount != 0 && !references))
        return false;
    // The standing checks, kept from the last group of the same context while nothing else wrote the state. A
    // submission since the state was written leaves the new buffer without it: the draw's reservation writes the
    // whole state first.
    const void* const current = context->Current3D ? static_cast<const void*>(context->Current3D) : manager;
    if ((manager->GroupContext != current && !CheckGroupStanding(context, manager)) ||
        (context->SubmitFlags & CMDBUF_SUBMITTED_FLAG) != 0)
        return false;
    CMDBUF_SUBMIT_STATE* const state = manager->SubmitState;
    const uint32_t position = state->Position;
    const uint32_t weight = state->Class15Weight + shape.Weight;
    // Every reservation of the group keeps the lists' margin free, the references on top of it; each part's
    // reservation finds its room from where the parts before it end; the weight after each weighted part stays
    // within the limit; and, where the context writes a class marker, no part switches sides.
    const uint32_t margin = CMDBUF_MIN_FREE_LIST_ENTRIES + referenceCount;
    const uint32_t last = manager->Last3DClass;
    const uint32_t side = last == CMDBUF_CLASS_3D_FIRST ? CMDBUF_SHAPE_3D : CMDBUF_SHAPE_OTHER;
    if (FreeEntries(context->AllocationListSize, state->AllocationCount) < margin ||
        FreeEntries(context->PatchLocationListSize, state->PatchCount) < margin ||
        uint64_t{position} + shape.Room > UsableCapacity(context) || weight > CMDBUF_CLASS15_WEIGHT_LIMIT ||
        (manager->GroupMarker && shape.Sides != side))
        return false;
    const uint32_t count = shape.Words;
    // The references: each inside the words; a surface the driver still holds mapped is unlocked by the
    // reference's own path first, and a surface is named through the surface row.
    // The row is asked for only by a group that names a surface (the streams' base words name handles).
    const SURFACE_ROW* surfaces = nullptr;
    for (uint32_t r = 0; r < referenceCount; ++r) {
        const CMDBUF_APPEND_REFERENCE& reference = references[r];
        if (reference.PatchWord >= count)
            return false;
        if (!reference.Surface)
            continue;
        if (!surfaces && !(surfaces = SurfaceRow()))
            return false;
        if (surfaces->LockCount(reference.Surface) != 0 &&
            (surfaces->KindFlags(reference.Surface) & surfaces->UnlockExemptKinds) == 0)
            return false;
    }
    // Nothing stands against the group: the words, then the entries of each reference in order. The packet
    // append's room assumed no entries and no weight added behind it. Word by word: a group is a few words, shorter
    // than a call of the library copy.
    manager->AppendRoomEnd = 0;
    uint32_t* const at = context->CommandBuffer + position;
    for (uint32_t i = 0; i < count; ++i)
        at[i] = words[i];
    D3DDDI_PATCHLOCATIONLIST* const patches = context->PatchLocationList;
    for (uint32_t r = 0; r < referenceCount; ++r) {
        const CMDBUF_APPEND_REFERENCE& reference = references[r];
        const D3DKMT_HANDLE allocation =
            reference.Surface ? surfaces->AllocationHandle(reference.Surface) : reference.Handle;
        D3DDDI_PATCHLOCATIONLIST& entry = patches[state->PatchCount++];
        entry = D3DDDI_PATCHLOCATIONLIST{};
        entry.AllocationIndex = RememberedAllocation(context, manager, allocation);
        entry.SlotId = reference.DriverId & CMDBUF_SLOT_ID_MASK;
        entry.DriverId = reference.DriverId;
        entry.AllocationOffset = reference.AllocationOffset;
        entry.PatchOffset = (position + reference.PatchWord) * 4;
    }
    // A lookup that entered a new handle forgot the standing checks, as any list writer does; they still hold.
    manager->GroupContext = current;
    state->Position = position + count;
    state->Class15Weight = weight;
    if (manager->GroupMarker)
        manager->Last3DClass = shape.LastClass;
    manager->LastPacketSize = shape.LastReserved;
    if (HW_ADAPTER* const adapter = context->HwAdapter; adapter && adapter->GpuInfo)
        adapter->GpuInfo[0].GpuIdle = 0;
    return true;
}

bool CmdBufAppendGroup(HAL_CONTEXT* context, const CMDBUF_APPEND_PART* parts, uint32_t partCount, const uint32_t* words,
                       const CMDBUF_APPEND_REFERENCE* references, uint32_t referenceCount) {
    return parts && partCount != 0 &&
           CmdBufAppendShapedGroup(context, CmdBufGroupShape(parts, partCount), words, references, referenceCount);
}

void CmdBufFoldPending(HAL_CONTEXT* context) {
    CMDBUF_MANAGER* manager = ManagerOf(context);
    CMDBUF_SUBMIT_STATE* state = manager ? manager->SubmitState : nullptr;
    if (!state || manager->Ops != &g_runtimeCmdBufOps || !context->CommandBuffer)
        return;
    const uint32_t from = FoldStart(manager, state);
    manager->FoldedTo = state->Position;
    if (from == state->Position)
        return;
    uint32_t* buffer = context->CommandBuffer;
    uint32_t folded[3] = {0, 0, 0};
    FoldByIndexModThree(buffer + from, state->Position - from, folded);
    const uint32_t j = from % 3;
    for (uint32_t k = 0; k < 3; ++k)
        state->Check[(j + k) % 3] ^= folded[k];
    for (uint32_t k = 0; k < CMDBUF_TRAILER_DWORDS; ++k)
        buffer[state->Position + k] = state->Check[k];
}

uint32_t CmdBufBeginGpuPacket(HAL_CONTEXT* context, void* argument) {
    const CMDBUF_OPS* ops = OpsOf(context);
    if (ops && ops->pfnBeginGpuPacket)
        ops->pfnBeginGpuPacket(context, argument);
    return HAL_OK;
}

uint32_t CmdBufEndGpuPacket(HAL_CONTEXT* context, void* argument) {
    const CMDBUF_OPS* ops = OpsOf(context);
    if (ops && ops->pfnEndGpuPacket)
        ops->pfnEndGpuPacket(context, argument);
    if (HW_GPU_INFO* gpu = FirstGpuInfo(context))
        gpu->GpuIdle = 0;
    return HAL_OK;
}

uint32_t CmdBufKickoff(HAL_CONTEXT* context) {
    const CMDBUF_OPS* ops = OpsOf(context);
    if (ops && ops->pfnKickoff)
        ops->pfnKickoff(context);
    return HAL_OK;
}

HRESULT CmdBufTakeLostSubmission(HAL_CONTEXT* context) {
    CMDBUF_MANAGER* manager = ManagerOf(context);
    if (!manager)
        return S_OK;
    const HRESULT lost = manager->LostSubmission;
    manager->LostSubmission = S_OK;
    return lost;
}

uint32_t CmdBufFlush(HAL_CONTEXT* context, uint32_t argument) {
    const CMDBUF_OPS* ops = OpsOf(context);
    return ops && ops->pfnFlush ? ops->pfnFlush(context, argument) : 0;
}

uint32_t CmdBufAddAllocation(HAL_CONTEXT* context, CMDBUF_ALLOCATION_REQUEST* request) {
    ForgetAppendRoom(ManagerOf(context));
    if (!request)
        return CMDBUF_NO_INDEX;
    // A surface the driver still holds mapped for the CPU is unlocked before the GPU may use it, unless its
    // kind keeps it mapped.
    const SURFACE_ROW* surfaces = SurfaceRow();
    if (!request->IsHandle && request->Surface && surfaces) {
        HAL_SURFACE* surface = request->Surface;
        if (surfaces->LockCount(surface) != 0 && (surfaces->KindFlags(surface) & surfaces->UnlockExemptKinds) == 0) {
            surfaces->SetLockCount(surface, 1);
            surfaces->UnlockAllocation(context, surface);
        }
    }
    const CMDBUF_OPS* ops = OpsOf(context);
    if (!ops || !ops->pfnAddAllocation)
        return CMDBUF_NO_INDEX;
    return ops->pfnAddAllocation(context, request);
}

uint32_t CmdBufReset(HAL_CONTEXT* context) {
    ForgetAppendRoom(ManagerOf(context));
    const CMDBUF_OPS* ops = OpsOf(context);
    return ops && ops->pfnReset ? ops->pfnReset(context) : HAL_OK;
}

uint32_t CmdBufKickoffChecked(HAL_CONTEXT* context) {
    if (!context || !context->HwAdapter)
        return HAL_OK;
    HW_MULTI_GPU_WAIT& wait = context->HwAdapter->MultiGpuWait;
    if (wait.Pending && AllGpusPassed(wait)) {
        wait.Pending = 0;
        const CMDBUF_OPS* ops = OpsOf(context);
        if (ops && ops->pfnKickoff)
            ops->pfnKickoff(context);
    }
    return HAL_OK;
}

void WriteDirectRing(HAL_CONTEXT* context, const uint32_t* packet, uint32_t count) {
    if (!context || !context->HwAdapter || !packet)
        return;
    HW_ADAPTER* adapter = context->HwAdapter;
    HW_MULTI_GPU_WAIT& wait = adapter->MultiGpuWait;
    const uint32_t mask = count & 0xF;
    for (uint32_t gpu = 0; gpu < HW_MAX_GPUS && gpu < CMDBUF_RING_PACKET_WORDS; ++gpu)
        wait.ExpectedFence[gpu] = packet[gpu];
    wait.GpuMask = mask;
    wait.Pending = 1;
    if (!wait.FenceValues)
        return; // nothing to read: the next checked kickoff waits for it
    // Submit what the GPUs still have to run to get there, then poll, waiting on the engine between polls.
    if (!AllGpusPassed(wait))
        CmdBufKickoff(context);
    for (uint32_t poll = 0; poll < CMDBUF_RING_WAIT_POLLS; ++poll) {
        if (AllGpusPassed(wait)) {
            wait.Pending = 0;
            return;
        }
        HwWaitEngine(context, CMDBUF_RING_WAIT_ENGINE);
    }
}

// ---- the direct submission ring

namespace {

HW_DIRECT_RING* RingOf(const HAL_CONTEXT* context) {
    return context && context->HwAdapter ? &context->HwAdapter->DirectRing : nullptr;
}

// The GPU a select mask names: 1, 2 or 3 for masks 2, 4 and 8, else 0.
uint32_t SelectedGpu(uint32_t mask) {
    switch (mask) {
        case 0x2:
            return 1;
        case 0x4:
            return 2;
        case 0x8:
            return 3;
        default:
            return 0;
    }
}

} // namespace

uint32_t SyncSubmittedBuffers(HAL_CONTEXT* context) {
    HW_DIRECT_RING* ring = RingOf(context);
    if (!ring || ring->Count == 0)
        return 0;
    // The value every GPU has passed, from the adapter's own sync record.
    SYNC_RECORD* record = context->HwAdapter->AdapterSyncRecord;
    bool haveValue = false;
    uint32_t completed = 0;
    if (record) {
        HwQuerySyncRecord(context, record);
        completed = record->CompletedValue;
        haveValue = true;
    }
    uint32_t retired = 0;
    while (ring->Count != 0) {
        HW_RING_ENTRY& entry = ring->Entries[ring->Head % HW_RING_ENTRIES];
        // Wrap-aware: passed when the completed value is not more than half the range behind the fence.
        const bool passed = entry.Fence == HW_RING_NO_FENCE || (haveValue && completed - entry.Fence < 0x80000000u);
        if (!passed)
            break;
        entry.Fence = HW_RING_NO_FENCE;
        ring->Head = (ring->Head + 1) % HW_RING_ENTRIES;
        ring->Count -= 1;
        ++retired;
    }
    return retired;
}

uint32_t EmitGpuSelectPacket(HAL_CONTEXT* context, uint32_t gpuMask) {
    HW_DIRECT_RING* ring = RingOf(context);
    if (!ring)
        return 0;
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{CMDBUF_SELECT_PACKET_WORDS, CMDBUF_SELECT_PACKET_CLASS, &at, 0};
    if (CmdBufReserve(context, &request) != HAL_OK || !at)
        return 0;
    // One 16-byte unit from the marker of the ring's next slot to the selected GPU's marker place.
    const uint32_t slot = (ring->Head + ring->Count) % HW_RING_ENTRIES;
    const uint32_t gpu = SelectedGpu(gpuMask);
    at[0] = CMDBUF_SELECT_PACKET;
    at[1] = (slot * CMDBUF_SELECT_MARKER_STRIDE + ring->MarkerBase) | CMDBUF_SELECT_ADDRESS_FLAG;
    at[2] = (gpu * CMDBUF_SELECT_MARKER_STRIDE + ring->MarkerBase) | CMDBUF_SELECT_ADDRESS_FLAG;
    at[3] = 0;
    uint32_t n = CMDBUF_SELECT_PACKET_WORDS;
    CmdBufCommit(context, &n);
    CmdBufKickoff(context);
    ring->SelectMarker += 1;
    return ring->SelectMarker;
}

HW_RING_ENTRY* GetDirectRingEntry(HAL_CONTEXT* context) {
    HW_DIRECT_RING* ring = RingOf(context);
    if (!ring || ring->Count >= HW_RING_ENTRIES)
        return nullptr;
    HW_RING_ENTRY* entry = &ring->Entries[(ring->Head + ring->Count) % HW_RING_ENTRIES];
    *entry = HW_RING_ENTRY{};
    entry->Fence = HW_RING_NO_FENCE;
    return entry;
}

uint32_t CountDirectRingEntry(HAL_CONTEXT* context, const HW_RING_ENTRY* entry) {
    HW_DIRECT_RING* ring = RingOf(context);
    if (!ring || ring->Count >= HW_RING_ENTRIES ||
        entry != &ring->Entries[(ring->Head + ring->Count) % HW_RING_ENTRIES])
        return 1;
    ring->Count += 1;
    return 0;
}

uint32_t IsDirectRingBusy(const HAL_CONTEXT* context) {
    const HW_DIRECT_RING* ring = RingOf(context);
    return ring && ring->Count != 0 ? 1 : 0;
}

// ---- the kickoff

uint32_t LH_KickoffDMA(HAL_CONTEXT* context, uint32_t byteLength, uint32_t allocationCount, uint32_t patchCount) {
    D3DDDICB_RENDER render{};
    render.CommandLength = byteLength + CMDBUF_TRAILER_BYTES;
    render.CommandOffset = 0;
    render.NumAllocations = allocationCount;
    render.NumPatchLocations = patchCount;
    HRESULT result = RuntimeRenderCb(context, &render);
    if (result != S_OK) {
        OutputDebugStringA("LH_KickoffDMA::pfnRenderCb Fail...\r\n");
        context->LastError = result;
        // The buffer's work is lost: kept until a device function can tell the application (the first refusal
        // decides). The buffers after it start whole: the next validation writes the full state again.
        CMDBUF_MANAGER* manager = ManagerOf(context);
        if (manager && manager->LostSubmission == S_OK && result < 0)
            manager->LostSubmission = result;
    }
    // Whatever came back is the runtime's: adopt each member it filled, even after a failure.
    if (render.pNewCommandBuffer)
        context->CommandBuffer = static_cast<uint32_t*>(render.pNewCommandBuffer);
    if (render.NewCommandBufferSize)
        context->CommandBufferSize = render.NewCommandBufferSize;
    if (render.pNewAllocationList)
        context->AllocationList = render.pNewAllocationList;
    if (render.NewAllocationListSize)
        context->AllocationListSize = render.NewAllocationListSize;
    if (render.pNewPatchLocationList)
        context->PatchLocationList = render.pNewPatchLocationList;
    if (render.NewPatchLocationListSize)
        context->PatchLocationListSize = render.NewPatchLocationListSize;
    ForgetAppendRoom(ManagerOf(context));
    ForgetCurrentContext3D();
    return HAL_OK;
}

// ---- the runtime-submission operations

uint32_t DmaBufCreate(HAL_CONTEXT*, CMDBUF_MANAGER* manager) {
    if (!manager)
        return HAL_NOT_AVAILABLE;
    void* block = nullptr;
    if (AllocTagged(sizeof(CMDBUF_SUBMIT_STATE), TAG_GENERAL, &block) != HAL_OK || !block)
        return HAL_NO_MEMORY;
    auto* state = static_cast<CMDBUF_SUBMIT_STATE*>(block);
    EmptyManagerState(manager, state);
    manager->SubmitState = state;
    return HAL_OK;
}

uint32_t DmaBufDestroy(HAL_CONTEXT*, CMDBUF_MANAGER* manager) {
    if (!manager)
        return HAL_OK;
    if (manager->SubmitState)
        FreeTagged(manager->SubmitState);
    manager->SubmitState = nullptr;
    return HAL_OK;
}

uint32_t DmaBufReserve(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request) {
    CMDBUF_MANAGER* manager = ManagerOf(context);
    CMDBUF_SUBMIT_STATE* state = StateOf(context);
    if (!state || !request)
        return HAL_NOT_AVAILABLE;
    ForgetAppendRoom(manager);
    // Room in both lists for the references of this packet.
    uint32_t entries =
        manager->EntriesWanted > CMDBUF_MIN_FREE_LIST_ENTRIES ? manager->EntriesWanted : CMDBUF_MIN_FREE_LIST_ENTRIES;
    if (FreeEntries(context->AllocationListSize, state->AllocationCount) < entries ||
        FreeEntries(context->PatchLocationListSize, state->PatchCount) < entries)
        DmaBufKickoff(context);
    // The room the packet may use in the current buffer.
    request->Capacity = UsableCapacity(context);
    // A weighted packet adds its weight.
    if (request->PacketClass == CMDBUF_CLASS_WEIGHTED)
        state->Class15Weight += CMDBUF_CLASS15_WEIGHT;
    // A packet that does not fit goes into a fresh buffer, without a class switch there; one that does not
    // fit even into the fresh buffer gets no space at all.
    bool granted = true;
    if (state->Class15Weight > CMDBUF_CLASS15_WEIGHT_LIMIT ||
        uint64_t{state->Position} + request->DwordCount > request->Capacity) {
        DmaBufKickoff(context);
        request->Capacity = UsableCapacity(context);
        granted = uint64_t{state->Position} + request->DwordCount <= request->Capacity;
    } else if (context->CommandBuffer && context->Current3D) {
        // Class switch between the 3D engine and the other engines: the engine's marker packet first.
        CONTEXT3D_MARKER_OP marker = HalContext3DMarkerOp(context->Current3D);
        if (marker) {
            uint32_t folded = Is3DClass(request->PacketClass) ? CMDBUF_CLASS_3D_FIRST : request->PacketClass;
            bool was3D = manager->Last3DClass == CMDBUF_CLASS_3D_FIRST;
            bool is3D = folded == CMDBUF_CLASS_3D_FIRST;
            manager->Last3DClass = folded;
            if (was3D != is3D) {
                uint32_t length = marker(context, context->CommandBuffer + state->Position);
                DmaBufCommit(context, &length);
            }
        }
    }
    // Hand out the write address of the granted space.
    if (request->WriteAddress) {
        *request->WriteAddress = granted && context->CommandBuffer ? context->CommandBuffer + state->Position : nullptr;
    }
    return HAL_OK;
}

uint32_t DmaBufCommit(HAL_CONTEXT* context, const uint32_t* count) {
    CMDBUF_MANAGER* manager = ManagerOf(context);
    CMDBUF_SUBMIT_STATE* state = StateOf(context);
    if (!state || !count)
        return HAL_NOT_AVAILABLE;
    ForgetAppendRoom(manager);
    const uint32_t n = *count;
    // The packets and the trailer behind them must lie inside the buffer.
    assert(uint64_t{state->Position} + n + CMDBUF_TRAILER_DWORDS <= BufferDwords(context));
    if (uint64_t{state->Position} + n + CMDBUF_TRAILER_DWORDS > BufferDwords(context))
        return HAL_NOT_AVAILABLE;
    uint32_t* buffer = context->CommandBuffer;
    // One pass: dword i of the buffer goes into check word i mod 3. The words appended since the last fold and
    // the packets are folded by their index from the first of them, then each of those words lands on the check
    // word of its buffer index.
    const uint32_t from = FoldStart(manager, state);
    uint32_t folded[3] = {0, 0, 0};
    FoldByIndexModThree(buffer + from, state->Position - from + n, folded);
    const uint32_t j = from % 3;
    uint32_t check[3];
    for (uint32_t k = 0; k < 3; ++k)
        check[(j + k) % 3] = state->Check[(j + k) % 3] ^ folded[k];
    state->Position += n;
    if (manager)
        manager->FoldedTo = state->Position;
    for (uint32_t k = 0; k < CMDBUF_TRAILER_DWORDS; ++k) {
        state->Check[k] = check[k];
        buffer[state->Position + k] = check[k];
    }
    return HAL_OK;
}

uint32_t DmaBufKickoff(HAL_CONTEXT* context) {
    CMDBUF_SUBMIT_STATE* state = StateOf(context);
    if (!state)
        return HAL_NOT_AVAILABLE;
    context->SubmitFlags |= CMDBUF_SUBMITTED_FLAG;
    if (state->Position == 0)
        return HAL_OK;
    // The trailer behind the last words, folding what was appended since the last commit.
    CmdBufFoldPending(context);
    LH_KickoffDMA(context, state->Position * 4, state->AllocationCount, state->PatchCount);
    CMDBUF_MANAGER* manager = ManagerOf(context);
    EmptyManagerState(manager, state);
    // The next buffer has no fence slot stamped yet.
    if (manager)
        manager->FenceSlot = CMDBUF_FENCE_UNSTAMPED;
    return HAL_OK;
}

uint32_t DmaBufFlush(HAL_CONTEXT* context, uint32_t) {
    DmaBufKickoff(context);
    return 0;
}

uint32_t DmaBufReset(HAL_CONTEXT* context) {
    CMDBUF_SUBMIT_STATE* state = StateOf(context);
    if (!state)
        return HAL_NOT_AVAILABLE;
    EmptyManagerState(ManagerOf(context), state);
    return HAL_OK;
}

// ---- the allocation list's index

namespace {

constexpr uint32_t kListIndexLeastSlots = 64;

// The slot a handle's probe starts at: the high bits of its multiplicative hash, which spreads the runs of handles
// handed out one after the other over the table.
uint32_t ListSlotOf(uint32_t handle, uint32_t capacity) {
    constexpr uint32_t kGoldenRatio = 0x9E3779B1u;
    return (handle * kGoldenRatio) >> (32 - std::countr_zero(capacity));
}

// Enters list entry `entry` under `handle` unless the index already has the handle (the first entry naming a handle
// is the one a scan of the list finds).
void ListIndexEnter(CMDBUF_LIST_INDEX* index, uint32_t handle, uint32_t entry) {
    for (uint32_t at = ListSlotOf(handle, index->Capacity);; at = (at + 1) & (index->Capacity - 1)) {
        CMDBUF_LISTED_SLOT& slot = index->Slots[at];
        if (slot.Generation != index->Generation) {
            slot = {handle, entry, index->Generation};
            return;
        }
        if (slot.Handle == handle)
            return;
    }
}

// Empties the index: its slots are of another generation from now on (all of them cleared once the count wraps).
void ListIndexEmpty(CMDBUF_LIST_INDEX* index) {
    if (++index->Generation == 0) {
        for (uint32_t i = 0; i < index->Capacity; ++i)
            index->Slots[i].Generation = 0;
        index->Generation = 1;
    }
    index->Indexed = 0;
}

// Brings the index up to the first `used` entries of `list`: entered anew when it described another list or more
// entries than it has now, grown to stay at most half full. False when it has no slots and none could be allocated
// (then the list is scanned).
bool ListIndexCatchUp(CMDBUF_LIST_INDEX* index, const D3DDDI_ALLOCATIONLIST* list, uint32_t used) {
    if (index->List != list || index->Indexed > used) {
        if (index->Slots)
            ListIndexEmpty(index);
        index->List = list;
        index->Indexed = 0;
    }
    if (uint64_t{used} * 2 > index->Capacity) {
        uint32_t capacity = index->Capacity ? index->Capacity : kListIndexLeastSlots;
        while (uint64_t{used} * 2 > capacity)
            capacity *= 2;
        void* block = nullptr;
        if (AllocTagged(capacity * static_cast<uint32_t>(sizeof(CMDBUF_LISTED_SLOT)), TAG_CMDBUF, &block) != HAL_OK ||
            !block) {
            index->List = nullptr;
            return false;
        }
        FreeTagged(index->Slots);
        index->Slots = static_cast<CMDBUF_LISTED_SLOT*>(block);
        index->Capacity = capacity;
        for (uint32_t i = 0; i < capacity; ++i)
            index->Slots[i].Generation = 0;
        index->Generation = 1;
        index->Indexed = 0;
    }
    for (uint32_t i = index->Indexed; i < used; ++i)
        ListIndexEnter(index, list[i].hAllocation, i);
    index->Indexed = used;
    return true;
}

} // namespace

uint32_t CmdBufListIndexFind(const CMDBUF_LIST_INDEX* index, uint32_t handle) {
    if (!index || !index->Slots)
        return CMDBUF_NO_INDEX;
    for (uint32_t at = ListSlotOf(handle, index->Capacity);; at = (at + 1) & (index->Capacity - 1)) {
        const CMDBUF_LISTED_SLOT& slot = index->Slots[at];
        if (slot.Generation != index->Generation)
            return CMDBUF_NO_INDEX;
        if (slot.Handle == handle)
            return slot.Index;
    }
}

uint32_t DmaFindAllocation(HAL_CONTEXT* context, D3DKMT_HANDLE allocation) {
    CMDBUF_MANAGER* manager = ManagerOf(context);
    CMDBUF_SUBMIT_STATE* state = StateOf(context);
    if (!state)
        return CMDBUF_NO_INDEX;
    ForgetAppendRoom(manager);
    D3DDDI_ALLOCATIONLIST* list = context->AllocationList;
    const uint32_t size = list ? context->AllocationListSize : 0;
    // Entry 0 of every list is the null entry.
    if (state->AllocationCount == 0) {
        if (size == 0) {
            manager->Error = CMDBUF_ERROR_NO_SPACE;
            return CMDBUF_NO_INDEX;
        }
        list[0] = D3DDDI_ALLOCATIONLIST{};
        state->AllocationCount = 1;
    }
    // Look the allocation up among those the list already names: through the index, kept up with the list (a
    // listed entry it answers is checked against the list, which the index is entered anew from when it differs),
    // or by a scan of the list where the index has no slots.
    const uint32_t used = state->AllocationCount < size ? state->AllocationCount : size;
    CMDBUF_LIST_INDEX* const index = &manager->ListIndex;
    bool indexed = ListIndexCatchUp(index, list, used);
    if (indexed) {
        uint32_t found = CmdBufListIndexFind(index, allocation);
        if (found != CMDBUF_NO_INDEX && (found >= used || list[found].hAllocation != allocation)) {
            index->List = nullptr;
            indexed = ListIndexCatchUp(index, list, used);
            found = indexed ? CmdBufListIndexFind(index, allocation) : CMDBUF_NO_INDEX;
        }
        if (found != CMDBUF_NO_INDEX)
            return found;
    }
    if (!indexed) {
        for (uint32_t i = 0; i < used; ++i) {
            if (list[i].hAllocation == allocation)
                return i;
        }
    }
    // A new entry only where the list has room.
    if (state->AllocationCount >= size) {
        manager->Error = CMDBUF_ERROR_NO_SPACE;
        return CMDBUF_NO_INDEX;
    }
    const uint32_t entry = state->AllocationCount++;
    list[entry] = D3DDDI_ALLOCATIONLIST{};
    list[entry].hAllocation = allocation;
    list[entry].WriteOperation = 1;
    // The index keeps up with the new entry (it grows first where it would be more than half full).
    if (indexed && !ListIndexCatchUp(index, list, entry + 1))
        index->List = nullptr;
    return entry | CMDBUF_NEW_ALLOCATION;
}

uint32_t DmaBufAddAllocation(HAL_CONTEXT* context, CMDBUF_ALLOCATION_REQUEST* request) {
    CMDBUF_MANAGER* manager = ManagerOf(context);
    CMDBUF_SUBMIT_STATE* state = StateOf(context);
    if (!state || !request)
        return CMDBUF_NO_INDEX;
    ForgetAppendRoom(manager);
    // The allocation handle of the reference.
    D3DKMT_HANDLE allocation = 0;
    if (request->IsHandle)
        allocation = static_cast<D3DKMT_HANDLE>(request->Handle);
    else if (request->Surface && SurfaceRow())
        allocation = SurfaceRow()->AllocationHandle(request->Surface);
    // A reference needs one patch entry: refuse it, writing nothing, when the list is full.
    D3DDDI_PATCHLOCATIONLIST* patches = context->PatchLocationList;
    const uint32_t patchSize = patches ? context->PatchLocationListSize : 0;
    if (state->PatchCount >= patchSize) {
        manager->Error = CMDBUF_ERROR_NO_SPACE;
        return CMDBUF_NO_INDEX;
    }
    // The allocation's index in the allocation list, entered there when new.
    uint32_t index = DmaFindAllocation(context, allocation);
    if (index == CMDBUF_NO_INDEX)
        return CMDBUF_NO_INDEX;
    // A patch entry for the referencing word.
    D3DDDI_PATCHLOCATIONLIST& entry = patches[state->PatchCount++];
    entry = D3DDDI_PATCHLOCATIONLIST{};
    entry.AllocationIndex = index & ~CMDBUF_NEW_ALLOCATION;
    entry.SlotId = request->DriverId & CMDBUF_SLOT_ID_MASK;
    entry.DriverId = request->DriverId;
    entry.AllocationOffset = request->AllocationOffset;
    entry.PatchOffset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request->PatchWord) -
                                              reinterpret_cast<uintptr_t>(context->CommandBuffer));
    entry.SplitOffset = 0;
    // The allocation's index, with the new-entry bit when it was entered now.
    return index;
}
