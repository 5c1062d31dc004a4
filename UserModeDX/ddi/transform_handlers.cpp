// The fixed-function transform and lighting state of a device: world, view, projection and texture matrices,
// the material, and the light array with its eight hardware light slots. The values live in the device's
// FFVS_STATE; the handlers set its change words so that the fixed-function vertex program and its constants
// are rebuilt at the next draw. While a state block records, the arguments only go into that block.
#include <cstring>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"

namespace {

// Transform state numbers (D3DTRANSFORMSTATETYPE).
inline constexpr uint32_t kWorldOld = 1, kView = 2, kProjection = 3, kWorld1Old = 4, kWorld3Old = 6;
inline constexpr uint32_t kTexture0 = 16, kTexture7 = 23;
// Two numberings reach the same world matrices: 1 and 256 both mean world 0, while 4 to 6 and 257
// to 259 both mean worlds 1 to 3. BlockSlotOf, SetTransformHandler and CurrentTransform each map
// both ranges and have to agree.
inline constexpr uint32_t kWorldMatrix0 = 256, kWorldMatrix3 = 259;

// State-block transform slots, in order; slot k has flag bit 4 << k.
enum BLOCK_TRANSFORM_SLOT : uint32_t {
    SLOT_WORLD = 0,
    SLOT_VIEW = 1,
    SLOT_PROJECTION = 2,
    SLOT_TEXTURE0 = 3,  // to TEXTURE3 = 6
    SLOT_WORLD1 = 7,    // to WORLD3 = 9
    SLOT_TEXTURE4 = 10, // to TEXTURE7 = 13
    SLOT_NONE = 0xFFFFFFFF,
};
// Bits 0 and 1 of the same word belong to the material and the lights, so transforms start at bit
// 2. The last slot, 13, gives 4 << 13 = 0x8000.
inline constexpr uint32_t kTransformFlag0 = 0x4;

// Flags of the block's transform-and-lighting word.
inline constexpr uint32_t kBlockMaterial = 0x1;
inline constexpr uint32_t kBlockLights = 0x2;

inline constexpr uint32_t kLightRecordBytes = sizeof(D3DDDIARG_SETLIGHT);                   // 8
// A data command is followed directly by its light, so a record's length depends on its DataType:
// 8 bytes, or 8 + 104 = 112. Writer and reader must both derive the step from the type.
inline constexpr uint32_t kLightDataRecordBytes = kLightRecordBytes + sizeof(D3DDDI_LIGHT); // 112
inline constexpr uint32_t kLightGrowth = 128;                                               // entries beyond the index
inline constexpr uint32_t kLightDirectional = 3;

// Maps a transform state to its block slot. The slots are not in state order: textures 0 to 3 come
// before worlds 1 to 3, and textures 4 to 7 after them. State 20 is stage 4 and gives slot 10,
// while states 4 and 257 both give slot 7.
uint32_t BlockSlotOf(uint32_t state) {
    if (state == kWorldOld || state == kWorldMatrix0)
        return SLOT_WORLD;
    if (state == kView)
        return SLOT_VIEW;
    if (state == kProjection)
        return SLOT_PROJECTION;
    if (state >= kWorld1Old && state <= kWorld3Old)
        return SLOT_WORLD1 + (state - kWorld1Old);
    if (state > kWorldMatrix0 && state <= kWorldMatrix3)
        return SLOT_WORLD1 + (state - kWorldMatrix0 - 1);
    if (state >= kTexture0 && state <= kTexture7) {
        const uint32_t stage = state - kTexture0;
        return stage < 4 ? SLOT_TEXTURE0 + stage : SLOT_TEXTURE4 + (stage - 4);
    }
    return SLOT_NONE;
}

// The world-matrix count: engine limit word 3, at most the four matrices the vertex state keeps.
uint32_t WorldMatrixCount(const LH_DEVICE* device) {
    // Without a hardware context or its limits the count is 0, and SetTransformHandler then
    // ignores every world matrix.
    const HAL_CONTEXT* hal = device->Hal;
    if (!hal || !hal->EngineLimits)
        return 0;
    const uint32_t count = hal->EngineLimits[HW_LIMIT_WORD3];
    return count < FF_WORLD_MATRICES ? count : FF_WORLD_MATRICES;
}

// Copies when different; true when the matrix changed.
bool CopyMatrix(float* target, const float* source) {
    return MathCopyIfChanged(target, source, 16) != 0;
}

// A slot is marked in two words, one for the transform and light values and one for the key of the
// vertex program, because a change to a light can affect both.
void MarkLightSlot(FFVS_STATE* state, uint32_t slot) {
    state->TransformLightChanges |= FFVS_TL_LIGHT_SLOT << slot;
    state->ProgramKeyChanges |= 1u << (FFVS_KEY_LIGHT_SLOT0 + slot);
}

// Finds the slot that keeps this light index, whether or not the slot is active; callers that care
// must test ActiveSlotMask themselves. Returns -1 when no slot has it.
int32_t SlotHolding(const FFVS_STATE* state, uint32_t index) {
    for (uint32_t s = 0; s < FF_LIGHT_SLOTS; ++s)
        if (state->LightSlots[s] == static_cast<int32_t>(index))
            return static_cast<int32_t>(s);
    return -1;
}

// Appends bytes to the block's light buffer (old contents kept, old block freed); false when out of memory,
// with the block's buffer as it was.
bool AppendLightRecords(STATE_BLOCK* block, const void* bytes, uint32_t size, uint32_t records) {
    // The sum is formed in 64 bits so that a buffer near 4 GB is refused instead of wrapping to a
    // small allocation that the copies below would overrun.
    const uint64_t total = uint64_t{block->LightBufferSize} + size;
    if (total > UINT32_MAX)
        return false;
    void* grown = nullptr;
    if (AllocTagged(static_cast<uint32_t>(total), TAG_GENERAL, &grown) != HAL_OK || !grown)
        return false;
    if (block->LightBuffer && block->LightBufferSize)
        std::memcpy(grown, block->LightBuffer, block->LightBufferSize);
    std::memcpy(static_cast<uint8_t*>(grown) + block->LightBufferSize, bytes, size);
    // The old buffer is freed only after its contents were copied, and the block's fields change
    // only once nothing can fail any more.
    if (block->LightBuffer)
        FreeTagged(block->LightBuffer);
    block->LightBuffer = grown;
    block->LightBufferSize = static_cast<uint32_t>(total);
    block->LightRecordCount += records;
    block->LightingFlags |= kBlockLights;
    return true;
}

// Makes room for the index; false when the array cannot grow.
bool RoomFor(FF_LIGHT_ARRAY* lights, uint32_t index) {
    return index < lights->Capacity || GrowLightArray(index, lights) != 0;
}

// Applies one light command; false when the array could not be made large enough.
bool ApplyLightCommand(LH_DEVICE* device, FFVS_STATE* state, const D3DDDIARG_SETLIGHT& command,
                       const D3DDDI_LIGHT* light) {
    // Room is made for every command, a disable included, so the capacity tests in the three
    // functions below pass. Growing moves the array, so no FF_LIGHT pointer or reference may be
    // held across this call.
    if (!RoomFor(&state->LightArray, command.Index))
        return false;
    switch (command.DataType) {
        case D3DDDI_LIGHT_ENABLE:
            EnableLight(device, &state->LightArray, command.Index);
            break;
        case D3DDDI_LIGHT_DISABLE:
            DisableLight(device, &state->LightArray, command.Index);
            break;
        case D3DDDI_LIGHT_DATA:
            // A data command without a light changes nothing but the array's size and still counts
            // as applied.
            if (light)
                SetLightData(device, &state->LightArray, command.Index, light);
            break;
        default:
            break;
    }
    return true;
}

} // namespace

// ---- transforms

HRESULT SetTransformHandler(LH_DEVICE* device, const D3DDDIARG_SETTRANSFORM* arguments) {
    if (!device || !arguments)
        return S_OK;
    const uint32_t state = arguments->State;
    if (device->Recording) {
        STATE_BLOCK* block = device->CurrentStateBlock;
        const uint32_t slot = BlockSlotOf(state);
        if (block && slot != SLOT_NONE) {
            // The state number is stored next to the matrix because two numbers can share a slot;
            // the last one set wins. A state without a slot is dropped without an error.
            block->Transforms[slot].State = state;
            std::memcpy(block->Transforms[slot].Matrix, arguments->Matrix, sizeof arguments->Matrix);
            block->LightingFlags |= kTransformFlag0 << slot;
        }
        return S_OK;
    }
    FFVS_STATE* ff = device->FfVertexState;
    if (!ff)
        return S_OK;
    const uint32_t worlds = WorldMatrixCount(device);
    uint32_t world = FF_WORLD_MATRICES; // none
    if (state >= kWorldMatrix0 && state <= kWorldMatrix3)
        world = state - kWorldMatrix0;
    else if (state == kWorldOld)
        world = 0;
    else if (state >= kWorld1Old && state <= kWorld3Old)
        world = state - kWorld1Old + 1;
    if (world < FF_WORLD_MATRICES) {
        // A world matrix beyond the engine's count is ignored: with a count of 2, state 258 (world
        // 2) stores nothing. The change bit is set only when the values differ, so setting the
        // same matrix again causes no rebuild.
        if (world < worlds && CopyMatrix(ff->WorldMatrices[world], arguments->Matrix))
            ff->TransformLightChanges |= FFVS_TL_WORLD0 << world;
    } else if (state == kView) {
        if (CopyMatrix(ff->ViewMatrix, arguments->Matrix))
            ff->TransformLightChanges |= FFVS_TL_VIEW;
    } else if (state == kProjection) {
        if (CopyMatrix(ff->ProjectionMatrix, arguments->Matrix))
            ff->TransformLightChanges |= FFVS_TL_PROJECTION;
    } else if (state >= kTexture0 && state <= kTexture7) {
        // Texture matrices are marked in the constant word, one bit per stage from bit 0, and not
        // in the transform word. State 18 sets bit 2, that is 0x4.
        if (CopyMatrix(ff->TextureMatrices[state - kTexture0], arguments->Matrix))
            ff->ConstantChanges[0] |= 1u << (state - kTexture0);
    }
    return S_OK;
}

// Returns a pointer into the live state, not a copy, so a later SetTransformHandler call changes
// what it points to. Matrices still being recorded into a block are not seen here. An unknown
// state or a device without vertex state gives null.
const float* CurrentTransform(const LH_DEVICE* device, uint32_t state) {
    const FFVS_STATE* ff = device ? device->FfVertexState : nullptr;
    if (!ff)
        return nullptr;
    if (state == kWorldOld)
        return ff->WorldMatrices[0];
    if (state >= kWorld1Old && state <= kWorld3Old)
        return ff->WorldMatrices[state - kWorld1Old + 1];
    if (state >= kWorldMatrix0 && state <= kWorldMatrix3)
        return ff->WorldMatrices[state - kWorldMatrix0];
    if (state == kView)
        return ff->ViewMatrix;
    if (state == kProjection)
        return ff->ProjectionMatrix;
    if (state >= kTexture0 && state <= kTexture7)
        return ff->TextureMatrices[state - kTexture0];
    return nullptr;
}

// ---- material

HRESULT SetMaterialHandler(LH_DEVICE* device, const D3DDDIARG_SETMATERIAL* arguments) {
    // The comparison below treats the argument structure as a plain row of floats, which holds
    // only while its size is exactly that many floats.
    static_assert(sizeof(D3DDDIARG_SETMATERIAL) == FF_MATERIAL_FLOATS * sizeof(float));
    if (!device || !arguments)
        return S_OK;
    if (device->Recording) {
        if (STATE_BLOCK* block = device->CurrentStateBlock) {
            std::memcpy(block->Material, arguments, sizeof block->Material);
            block->LightingFlags |= kBlockMaterial;
        }
        return S_OK;
    }
    FFVS_STATE* ff = device->FfVertexState;
    if (ff && MathCopyIfChanged(ff->Material, arguments, FF_MATERIAL_FLOATS)) {
        ff->TransformLightChanges |= FFVS_TL_MATERIAL;
        ff->ConstantChanges[0] |= FFVS_CONST_MATERIAL;
    }
    return S_OK;
}

// ---- lights

uint32_t GrowLightArray(uint32_t index, FF_LIGHT_ARRAY* lights) {
    if (!lights)
        return 0;
    // The size is computed wide: an index near the top of its range is an allocation that cannot be made,
    // never a small array written at that index.
    const uint64_t entries = uint64_t{index} + kLightGrowth;
    // Growth leaves 128 entries from the requested index on, so index 5 gives 133 entries and
    // rising indices do not reallocate each time.
    const uint64_t bytes = entries * sizeof(FF_LIGHT);
    if (bytes > UINT32_MAX)
        return 0;
    void* block = nullptr;
    if (AllocTagged(static_cast<uint32_t>(bytes), TAG_GENERAL, &block) != HAL_OK || !block)
        return 0;
    // The new entries must be zero, since Enabled, InUse and DataSet are read as flags before
    // anything else writes them.
    std::memset(block, 0, static_cast<size_t>(bytes));
    if (lights->Lights) {
        // Copies the whole old capacity, so the new array must not be smaller. RoomFor ensures
        // this by growing only for an index at or beyond the capacity.
        std::memcpy(block, lights->Lights, size_t{lights->Capacity} * sizeof(FF_LIGHT));
        FreeTagged(lights->Lights);
    }
    lights->Lights = static_cast<FF_LIGHT*>(block);
    lights->Capacity = static_cast<uint32_t>(entries);
    // Count follows the capacity and does not tell how many lights exist; InUse marks those
    // entries.
    lights->Count = lights->Capacity;
    return 1;
}

// Gives each listed light the default values: a directional light with white diffuse colour
// shining along +z, with all other values zero. The lights are not enabled here, and the device's
// recording state is not consulted.
HRESULT CreateLightHandler(LH_DEVICE* device, const uint32_t* indices, uint32_t count) {
    FFVS_STATE* ff = device ? device->FfVertexState : nullptr;
    if (!ff || !indices)
        return S_OK;
    D3DDDI_LIGHT defaults{};
    defaults.Type = kLightDirectional;
    defaults.Diffuse[0] = defaults.Diffuse[1] = defaults.Diffuse[2] = 1.0f;
    defaults.Direction[2] = 1.0f;
    defaults.Attenuation0 = 1.0f;
    static_assert(sizeof(D3DDDI_LIGHT) == sizeof(FF_LIGHT::Words));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = indices[i];
        if (!RoomFor(&ff->LightArray, index))
            break; // the remaining indices are skipped
        // The reference is taken only after RoomFor, which may have replaced the array.
        FF_LIGHT& light = ff->LightArray.Lights[index];
        std::memcpy(light.Words, &defaults, sizeof defaults);
        light.InUse = 1;
    }
    return S_OK;
}

// Turns a light on and tries to give it a hardware slot. ActiveLightCount and the bits of
// ActiveSlotMask change together here and in DisableLight, so the count stays equal to the number
// of set bits.
void EnableLight(LH_DEVICE* device, FF_LIGHT_ARRAY* lights, uint32_t index) {
    FFVS_STATE* ff = device ? device->FfVertexState : nullptr;
    if (!ff || !lights || index >= lights->Capacity)
        return;
    FF_LIGHT& light = lights->Lights[index];
    // A second enable must stop here, or the light would be processed again.
    if (light.Enabled)
        return;
    light.Enabled = 1;
    // The first slot that was never used or already holds this light.
    uint32_t slot = 0;
    // Slots are filled from 0 upwards and DisableLight does not empty them, so a light's own slot
    // is met before the first unused one and no light takes two slots.
    while (slot < FF_LIGHT_SLOTS && ff->LightSlots[slot] != FF_LIGHT_SLOT_UNUSED &&
           ff->LightSlots[slot] != static_cast<int32_t>(index))
        ++slot;
    const bool found = slot < FF_LIGHT_SLOTS;
    if (!found) {
        // All eight hold other lights: take the first one whose light is not enabled.
        slot = 0;
        // With an ActiveSlotMask of 0xFB the scan stops at slot 2, whose disabled light loses its
        // place to this one. A full mask of 0xFF leaves no slot.
        while (slot < FF_LIGHT_SLOTS && (ff->ActiveSlotMask & (1u << slot)))
            ++slot;
        if (slot == FF_LIGHT_SLOTS)
            return; // enabled, but without a slot
        ff->LightSlots[slot] = static_cast<int32_t>(index);
        ff->ChangedSlotMask |= 1u << slot;
        ff->ActiveLightCount++;
        ff->ConstantChanges[0] |= 1u << (FFVS_CONST_LIGHT_SLOT0 + slot);
    } else {
        // A light returning to the slot it kept skips this block, since the slot's index does not
        // change.
        if (ff->LightSlots[slot] == FF_LIGHT_SLOT_UNUSED) {
            ff->LightSlots[slot] = static_cast<int32_t>(index);
            ff->ChangedSlotMask |= 1u << slot;
            ff->ConstantChanges[0] |= 1u << (FFVS_CONST_LIGHT_SLOT0 + slot);
        }
        // Counted only if the slot was not active yet, which keeps the count in step with the
        // mask.
        if (!(ff->ActiveSlotMask & (1u << slot)))
            ff->ActiveLightCount++;
    }
    ff->ActiveSlotMask |= 1u << slot;
    ff->LightSlotEmission[slot] = FF_LIGHT_SLOT_TAKEN;
    MarkLightSlot(ff, slot);
}

void DisableLight(LH_DEVICE* device, FF_LIGHT_ARRAY* lights, uint32_t index) {
    FFVS_STATE* ff = device ? device->FfVertexState : nullptr;
    if (!ff || !lights || index >= lights->Capacity || ff->ActiveLightCount == 0)
        return;
    FF_LIGHT& light = lights->Lights[index];
    if (!light.Enabled)
        return;
    light.Enabled = 0;
    // The slot keeps the index, so that enabling the light again finds it.
    const int32_t slot = SlotHolding(ff, index);
    // A light that was enabled while all slots were taken has none, so clearing its flag is all
    // there is to do and the count must stay as it is.
    if (slot < 0 || !(ff->ActiveSlotMask & (1u << slot)))
        return;
    ff->ActiveLightCount--;
    // Clearing slot 1 in a mask of 0x07 leaves 0x05; the other lights keep their slots and are not
    // moved down.
    ff->ActiveSlotMask &= ~(1u << slot);
    ff->ProgramKeyChanges |= 1u << (FFVS_KEY_LIGHT_SLOT0 + slot);
}

// Stores the light's values whether or not it is enabled. DataSet tells a light that was given
// values from one that only has the defaults of CreateLightHandler, which sets InUse alone.
void SetLightData(LH_DEVICE* device, FF_LIGHT_ARRAY* lights, uint32_t index, const D3DDDI_LIGHT* data) {
    FFVS_STATE* ff = device ? device->FfVertexState : nullptr;
    if (!ff || !lights || !data || index >= lights->Capacity)
        return;
    FF_LIGHT& light = lights->Lights[index];
    std::memcpy(light.Words, data, sizeof light.Words);
    light.InUse = 1;
    light.DataSet = 1;
    const int32_t slot = SlotHolding(ff, index);
    // A light without a slot has no constants to refresh; EnableLight marks the slot when the
    // light gets one. A disabled light that kept its slot is marked below all the same.
    if (slot < 0)
        return;
    ff->ChangedSlotMask |= 1u << slot;
    ff->ConstantChanges[0] |= 1u << (FFVS_CONST_LIGHT_SLOT0 + slot);
    MarkLightSlot(ff, static_cast<uint32_t>(slot));
}

HRESULT SetLightHandler(LH_DEVICE* device, const D3DDDIARG_SETLIGHT* arguments, const D3DDDI_LIGHT* light) {
    if (!device || !arguments)
        return S_OK;
    if (device->Recording) {
        STATE_BLOCK* block = device->CurrentStateBlock;
        if (!block)
            return 1;
        // Starts as zeros, so a data command without a light is recorded as a full record with a
        // zero light and the records after it stay at the right offsets.
        uint8_t record[kLightDataRecordBytes] = {};
        std::memcpy(record, arguments, kLightRecordBytes);
        uint32_t size = kLightRecordBytes;
        if (arguments->DataType == D3DDDI_LIGHT_DATA) {
            if (light)
                std::memcpy(record + kLightRecordBytes, light, sizeof *light);
            size = kLightDataRecordBytes;
        }
        return AppendLightRecords(block, record, size, 1) ? S_OK : 1;
    }
    FFVS_STATE* ff = device->FfVertexState;
    if (!ff)
        return S_OK;
    return ApplyLightCommand(device, ff, *arguments, light) ? S_OK : 1;
}

// Works in two passes: the first finds how many whole records fit, the second records or applies
// them. The result is 4 more than the record bytes taken, and 0 means failure. With 130 bytes
// holding an enable (8), a light (112) and the start of another light, two records count and the
// result is 124.
uint32_t SetLightListHandler(LH_DEVICE* device, const void* records, uint32_t count, uint32_t bytes) {
    if (!device || (!records && count))
        return 0;
    const auto* at = static_cast<const uint8_t*>(records);
    // The records that lie wholly inside the given bytes, and their size.
    uint32_t consumed = 0;
    uint32_t complete = 0;
    for (; complete < count; ++complete) {
        // The consumed size never exceeds the given bytes, so this unsigned difference cannot
        // wrap.
        if (bytes - consumed < kLightRecordBytes)
            break;
        D3DDDIARG_SETLIGHT command;
        // Copied out because the records lie in a plain byte stream with no promise of alignment.
        std::memcpy(&command, at + consumed, sizeof command);
        const uint32_t size = command.DataType == D3DDDI_LIGHT_DATA ? kLightDataRecordBytes : kLightRecordBytes;
        if (bytes - consumed < size)
            break;
        consumed += size;
    }
    if (device->Recording) {
        STATE_BLOCK* block = device->CurrentStateBlock;
        if (!block)
            return 0;
        // An append is made only if at least one record is whole; an empty list succeeds and
        // returns 4. The records go in unchanged, in the same layout that SetLightHandler writes.
        if (consumed && !AppendLightRecords(block, records, consumed, complete))
            return 0;
        return 4 + consumed;
    }
    FFVS_STATE* ff = device->FfVertexState;
    uint32_t offset = 0;
    for (uint32_t i = 0; ff && i < complete; ++i) {
        D3DDDIARG_SETLIGHT command;
        std::memcpy(&command, at + offset, sizeof command);
        D3DDDI_LIGHT light;
        const bool data = command.DataType == D3DDDI_LIGHT_DATA;
        if (data)
            std::memcpy(&light, at + offset + kLightRecordBytes, sizeof light);
        // The local light is left unset for other commands, so it is passed on only for a data
        // command.
        if (!ApplyLightCommand(device, ff, command, data ? &light : nullptr))
            break; // no room for this index: the rest is not consumed
        offset += data ? kLightDataRecordBytes : kLightRecordBytes;
    }
    // Without vertex state nothing is applied, yet all whole records count as taken. Otherwise the
    // offset stops before the first record whose index found no room.
    return 4 + (ff ? offset : consumed);
}
