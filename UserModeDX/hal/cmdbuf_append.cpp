// The draw lane's room in the command buffer and its look-up of listed allocations (the append itself is in line,
// hal/cmdbuf_append_services.h).
#include <algorithm>

#include "UserModeDX/hal/cmdbuf_append_services.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/hal/hw_adapter.h"

namespace {

constexpr uint32_t kNoRoom = 0;

uint32_t Free(uint32_t size, uint32_t count) {
    return size > count ? size - count : 0;
}

// The room of room->Largest behind the current position, as the group append's checks would find it for each group in
// turn: its standing checks (the runtime's submission, no ring, one GPU, the lists), no submission since the state
// was written, the lists' margin with the group's entries on top of it (the lane enters no allocation, so the
// allocation list's margin holds for every group or none), the buffer's room for the group's reservations from
// where each group starts, the class-15 weight after each group, and no class switch where the context writes a
// marker. Keeps the standing checks for the context as the group append does. 0 when no group fits.
uint32_t CountLaneRoom(HAL_CONTEXT* context, CMDBUF_MANAGER* manager, CMDBUF_LANE_ROOM* room) {
    room->Appended = CmdBufLaneGroupsAppended(room);
    room->Left = room->Counted = kNoRoom;
    if (!manager)
        return kNoRoom;
    const HW_ADAPTER* const adapter = context->HwAdapter;
    CMDBUF_SUBMIT_STATE* const state = manager->SubmitState;
    const CMDBUF_GROUP_SHAPE& shape = room->Largest;
    if (manager->Ops != RuntimeCmdBufOps() || !state || !context->CommandBuffer || manager->EntriesWanted != 0 ||
        manager->RingRecord || (adapter && adapter->GpuCount > 1) || !context->AllocationList ||
        !context->PatchLocationList || (context->SubmitFlags & CMDBUF_SUBMITTED_FLAG) != 0 || !shape.Valid ||
        shape.Words == 0)
        return kNoRoom;
    const uint32_t patches = room->LargestPatches;
    const uint32_t margin = CMDBUF_MIN_FREE_LIST_ENTRIES + patches;
    const uint32_t capacity = context->CommandBufferSize / 4 > CMDBUF_RESERVED_TAIL_DWORDS
                                  ? context->CommandBufferSize / 4 - CMDBUF_RESERVED_TAIL_DWORDS
                                  : 0;
    const uint32_t position = state->Position;
    const uint32_t freePatches = Free(context->PatchLocationListSize, state->PatchCount);
    if (Free(context->AllocationListSize, state->AllocationCount) < margin || freePatches < margin ||
        uint64_t{position} + shape.Room > capacity || state->Class15Weight + shape.Weight > CMDBUF_CLASS15_WEIGHT_LIMIT)
        return kNoRoom;
    const bool marker = context->Current3D && HalContext3DMarkerOp(context->Current3D);
    const uint32_t side = manager->Last3DClass == CMDBUF_CLASS_3D_FIRST ? CMDBUF_SHAPE_3D : CMDBUF_SHAPE_OTHER;
    if (marker && shape.Sides != side)
        return kNoRoom;
    // The k-th group (from 1) starts at most (k - 1) groups' words further, with at most (k - 1) groups' entries
    // and exactly (k - 1) groups' weight more behind it than the first.
    // The words a group's last block writes past its end lie in the buffer's reserved tail.
    static_assert(CMDBUF_RESERVED_TAIL_DWORDS >= CMDBUF_LANE_WORD_BLOCK);
    static_assert(CMDBUF_MIN_FREE_LIST_ENTRIES >= CMDBUF_LANE_PATCH_BLOCK);
    uint32_t left = 1 + (capacity - position - shape.Room) / shape.Words;
    if (patches != 0)
        left = std::min(left, 1 + (freePatches - margin) / patches);
    if (shape.Weight != 0)
        left = std::min(left, (CMDBUF_CLASS15_WEIGHT_LIMIT - state->Class15Weight) / shape.Weight);
    // The lane's groups end alike: their last part's class and size.
    if (marker)
        manager->Last3DClass = shape.LastClass;
    manager->LastPacketSize = shape.LastReserved;
    manager->AppendRoomEnd = 0;
    manager->GroupMarker = marker ? 1 : 0;
    manager->GroupContext = context->Current3D ? static_cast<const void*>(context->Current3D) : manager;
    room->Context = manager->GroupContext;
    room->Buffer = context->CommandBuffer;
    room->Entries = context->PatchLocationList;
    room->State = state;
    room->At = position;
    room->Left = room->Counted = left;
    room->GpuIdle = adapter && adapter->GpuInfo ? &adapter->GpuInfo[0].GpuIdle : &room->Scratch;
    return left;
}

} // namespace

uint32_t CmdBufListedAllocation(const HAL_CONTEXT* context, uint32_t handle) {
    const CMDBUF_MANAGER* manager = context ? context->CmdBufManager : nullptr;
    const CMDBUF_SUBMIT_STATE* state = manager ? manager->SubmitState : nullptr;
    const D3DDDI_ALLOCATIONLIST* list = context ? context->AllocationList : nullptr;
    if (!state || !list || handle == 0)
        return CMDBUF_NOT_LISTED;
    const uint32_t used = std::min(state->AllocationCount, context->AllocationListSize);
    // The list's index where it describes the list as it stands, else a scan of the list.
    const CMDBUF_LIST_INDEX& index = manager->ListIndex;
    if (index.List == list && index.Indexed == used) {
        const uint32_t found = CmdBufListIndexFind(&index, handle);
        if (found == CMDBUF_NO_INDEX)
            return CMDBUF_NOT_LISTED;
        if (found < used && list[found].hAllocation == handle)
            return found;
    }
    for (uint32_t i = 0; i < used; ++i)
        if (list[i].hAllocation == handle)
            return i;
    return CMDBUF_NOT_LISTED;
}

bool CmdBufCountLaneRoom(HAL_CONTEXT* context, CMDBUF_LANE_ROOM* room) {
    return context && room && CountLaneRoom(context, context->CmdBufManager, room) != kNoRoom;
}
