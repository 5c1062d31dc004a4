/*
 * Keeps a device's state blocks in a growable pointer array indexed by handle, and records state
 * changes into a block. The table owns what is stored in it: DestroyStateBlocks frees the entries,
 * their light buffers and the array. Recording works on a block alone, without the device: a set
 * bit marks a state as listed, a position array finds its list entry, and the list keeps
 * first-recorded order.
 */
#include "UserModeDX/ddi/state_block.h"

#include <cstring>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

STATE_BLOCK* AllocDeviceStateBlock() {
    void* block = nullptr;
    if (AllocTagged(sizeof(STATE_BLOCK), TAG_GENERAL, &block) != HAL_OK || !block)
        return nullptr;
    auto* stateBlock = static_cast<STATE_BLOCK*>(block);
    // Only two fields are written here; the set bits, counts and LightBuffer that other functions
    // read rely on AllocTagged returning zeroed memory.
    stateBlock->Handle = 0;
    stateBlock->Size = sizeof(STATE_BLOCK);
    return stateBlock;
}

// Replacing an entry does not free the block it held. A null block empties the entry.
uint32_t SetStateBlockEntry(LH_DEVICE* device, uint32_t handle, STATE_BLOCK* block) {
    if (!device)
        return HAL_NOTHING_TO_DO;
    if (handle >= device->StateBlockCapacity) {
        // The next multiple of the step above the handle; a handle near the top of the range cannot be held.
        const uint64_t wanted = (static_cast<uint64_t>(handle) / STATE_BLOCK_TABLE_STEP + 1) * STATE_BLOCK_TABLE_STEP;
        // Computed in 64 bits: handle 0xFFFFFFFF gives 4294968000, which would wrap to 704 in 32
        // bits. Past this check the narrowing below loses nothing.
        if (wanted * sizeof(STATE_BLOCK*) > 0x7FFFFFFFu)
            return HAL_NO_MEMORY;
        const auto capacity = static_cast<uint32_t>(wanted);
        void* table = nullptr;
        // Allocated before the old table is released, so a failure leaves the device's table and
        // capacity as they were.
        if (AllocTagged(capacity * static_cast<uint32_t>(sizeof(STATE_BLOCK*)), TAG_GENERAL, &table) != HAL_OK ||
            !table)
            return HAL_NO_MEMORY;
        if (device->StateBlocks) {
            std::memcpy(table, device->StateBlocks, device->StateBlockCapacity * sizeof(STATE_BLOCK*));
            FreeTagged(device->StateBlocks);
        }
        device->StateBlocks = static_cast<STATE_BLOCK**>(table);
        device->StateBlockCapacity = capacity;
    }
    device->StateBlocks[handle] = block;
    return HAL_OK;
}

STATE_BLOCK* GetStateBlockEntry(const LH_DEVICE* device, uint32_t handle) {
    if (!device || !device->StateBlocks || handle >= device->StateBlockCapacity)
        return nullptr;
    return device->StateBlocks[handle];
}

void DestroyStateBlocks(LH_DEVICE* device) {
    if (!device)
        return;
    bool currentFreed = false;
    for (uint32_t i = 0; device->StateBlocks && i < device->StateBlockCapacity; ++i) {
        STATE_BLOCK* block = device->StateBlocks[i];
        if (!block)
            continue;
        // Compared before the block is freed, so that a current block also held by the table is
        // not freed a second time below.
        currentFreed |= block == device->CurrentStateBlock;
        if (block->LightBuffer)
            FreeTagged(block->LightBuffer);
        FreeTagged(block);
        device->StateBlocks[i] = nullptr;
    }
    // A block that is being recorded is not in the table yet.
    if (!currentFreed && device->CurrentStateBlock) {
        if (device->CurrentStateBlock->LightBuffer)
            FreeTagged(device->CurrentStateBlock->LightBuffer);
        FreeTagged(device->CurrentStateBlock);
    }
    device->CurrentStateBlock = nullptr;
    if (device->StateBlocks)
        FreeTagged(device->StateBlocks);
    device->StateBlocks = nullptr;
    device->StateBlockCapacity = 0;
}

void RecordRenderState(STATE_BLOCK* block, uint32_t state, uint32_t value) {
    if (!block || state >= STATE_BLOCK_RENDER_STATES)
        return;
    // State 37, for example, uses word 1, bit 5.
    uint32_t& word = block->RenderStateSet[state / 32];
    const uint32_t bit = 1u << (state % 32);
    if (!(word & bit)) {
        word |= bit;
        // Each state takes a position once, so the count cannot pass the list's 256 entries.
        block->RenderStatePosition[state] = block->RenderStateCount++;
        block->RenderStateList[block->RenderStatePosition[state]][0] = state;
    }
    block->RenderStateList[block->RenderStatePosition[state]][1] = value;
}

void RecordStageState(STATE_BLOCK* block, uint32_t stage, uint32_t state, uint32_t value) {
    if (!block || stage >= STATE_BLOCK_STAGES || state >= STATE_BLOCK_STAGE_STATES)
        return;
    // 33 states need two words per stage: state 32 is bit 0 of the second.
    uint32_t& word = block->StageStateSet[stage][state / 32];
    const uint32_t bit = 1u << (state % 32);
    if (!(word & bit)) {
        word |= bit;
        const uint32_t position = block->StageStateCount++;
        block->StageStatePosition[stage][state] = position;
        block->StageStateList[position].Stage = static_cast<uint16_t>(stage);
        block->StageStateList[position].State = static_cast<uint16_t>(state);
    }
    block->StageStateList[block->StageStatePosition[stage][state]].Value = value;
}
