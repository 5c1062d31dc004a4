// The six state-block operations of a device: begin and end recording, create, delete, execute and capture.
// Recording itself is done by the state handlers, which write into the current block while the recording flag
// is set; execution replays a block through the same handlers the device functions use, and capture refreshes
// a block from the shadow block (entry 0), the 3D context and the fixed-function vertex state.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/ddi/device_funcs.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/state_block.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// State flags beyond the geometry flags of state_block.h.
constexpr uint32_t kFlagLegacyShader = 0x4;
// These bits mark which parts of a block hold a value. A capture sets the bit together with the
// value, and execution replays the part only when the bit is set, so a value stored without its
// bit is never replayed.
constexpr uint32_t kFlagVertexBools = 0x80;
constexpr uint32_t kFlagVertexInts = 0x100;
constexpr uint32_t kFlagPixelShader = 0x400;
constexpr uint32_t kFlagDecl = 0x1000;
constexpr uint32_t kFlagVertexShader = 0x2000;
constexpr uint32_t kFlagPixelBools = 0x4000;
constexpr uint32_t kFlagPixelInts = 0x8000;

// Lighting flags.
constexpr uint32_t kLightingMaterial = 0x1;
// Says that the light buffer is valid. RebuildLightBuffer clears it before it touches the buffer
// and sets it again as its last step.
constexpr uint32_t kLightingLights = 0x2;
// Slot k owns bit 0x4 << k, so the 14 slots fill bits 2 to 15: slot 0 is 0x4 and slot 13 is
// 0x8000. Another lighting flag has to stay clear of that range.
constexpr uint32_t kLightingTransform0 = 0x4; // << slot
constexpr uint32_t kTransformSlots = 14;

// Interface levels at or below this one use the legacy vertex-shader binding.
constexpr uint32_t kLegacyShaderInterfaceMax = 4;

constexpr uint32_t kClipPlanes = 6;
constexpr uint32_t kShaderBoolRegisters = 16;
constexpr uint32_t kShaderIntRegisters = 16;
constexpr uint32_t kVertexStreams = 16;
// One bit per stream, 0xFFFF for the 16 streams.
constexpr uint32_t kAllStreams = (1u << kVertexStreams) - 1;

// A light buffer is a packed run of records. An enable or disable record is a bare header; a data
// record is a header followed by the 104 bytes of light data. Walking the buffer therefore depends
// on the type in each header.
constexpr uint32_t kLightHeaderBytes = sizeof(D3DDDIARG_SETLIGHT);
constexpr uint32_t kBlockOpsLightDataBytes = sizeof(D3DDDI_LIGHT);
static_assert(kBlockOpsLightDataBytes == 104);

// Render states a vertex, pixel and all-state block capture.
constexpr std::array<uint16_t, 38> kVertexRenderStates = {
    9,   29,  22,  28,  34,  35,  36,  37,  38,  48,  139, 141, 140, 136, 137, 143, 142, 148, 147,
    145, 146, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 166, 167, 170};
// States 9, 36, 37 and 38 are in the vertex list too, because both kinds of block capture them.
constexpr std::array<uint16_t, 40> kPixelRenderStates = {
    7,  8,  9,  10, 14, 15, 16, 19, 20, 23,  24,  25,  26,  33,  36,  37,  38,  40,  27,  47,
    52, 53, 54, 55, 56, 57, 58, 59, 60, 128, 129, 130, 131, 132, 133, 134, 135, 168, 171, 185};
// The union of the two lists above without repeats: 38 + 40 - 4 shared = 74. A state added to
// either list belongs here as well, or an all-state block would miss it.
constexpr std::array<uint16_t, 74> kAllRenderStates = {
    29,  7,   8,   9,   10,  14,  15,  16,  19,  20,  22,  23,  24,  25,  26,  28,  33,  34,  35,
    36,  37,  38,  40,  27,  47,  48,  52,  53,  54,  55,  56,  57,  58,  59,  60,  128, 129, 130,
    131, 132, 133, 134, 135, 139, 141, 140, 136, 137, 143, 142, 148, 147, 145, 146, 151, 152, 153,
    154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 166, 167, 168, 170, 171, 185};
// Texture-stage states of a vertex block, and of a pixel or all-state block (1 to 11, 13 to 28).
constexpr std::array<uint16_t, 2> kVertexStageStates = {11, 24};
// Contains 11 and 24, the two vertex stage states, so an all-state block can use this list alone.
constexpr std::array<uint16_t, 27> kPixelStageStates = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 14, 15,
                                                        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};

// Transform state number of each block slot: WORLD, VIEW, PROJECTION, TEXTURE0-3, WORLD1-3, TEXTURE4-7.
constexpr std::array<uint32_t, kTransformSlots> kSlotStates = {256, 2,   3,   16, 17, 18, 19,
                                                               257, 258, 259, 20, 21, 22, 23};

// Null when the device, its HAL or the current context is absent. Callers then skip whatever they
// would have read from the context and leave the block's old values in place.
CONTEXT_3D* BlockOpsContext3DOf(const LH_DEVICE* device) {
    return device && device->Hal ? device->Hal->Current3D : nullptr;
}

// Going through uintptr_t zero-extends the 32-bit handle to pointer width. The result is an opaque
// handle value, not an address to read.
D3DDDI_HANDLE AsHandle(uint32_t value) {
    return reinterpret_cast<D3DDDI_HANDLE>(static_cast<uintptr_t>(value));
}

// Decides which shader fields of a block are in use: the single legacy vertex-shader handle, or
// the separate declaration and shader handles. Capture and execution must both ask this same
// question. The device must not be null.
bool LegacyShaders(const LH_DEVICE* device) {
    return device->InterfaceVersion <= kLegacyShaderInterfaceMax;
}

// The stage count of the chip, at most the block's 16 stages.
uint32_t StageCount(const LH_DEVICE* device) {
    // Without a 3D context the count is 0, so a vertex or pixel block then captures no stage
    // states at all.
    const CONTEXT_3D* c = BlockOpsContext3DOf(device);
    const uint32_t stages = c ? c->caps0 : 0;
    return stages < STATE_BLOCK_STAGES ? stages : STATE_BLOCK_STAGES;
}

// The light buffer goes first, since its pointer is lost with the block. The device's table is not
// touched: a caller freeing a block the table holds must clear that entry itself.
void BlockOpsFreeBlock(STATE_BLOCK* block) {
    if (block->LightBuffer)
        FreeTagged(block->LightBuffer);
    FreeTagged(block);
}

// Lists the shadow block's value of each render state, and of each stage state of the first stages.
template <size_t N, size_t M>
void CaptureListedStates(const LH_DEVICE* device, STATE_BLOCK* block, const std::array<uint16_t, N>& renderStates,
                         const std::array<uint16_t, M>& stageStates, uint32_t stages) {
    // With no shadow block there is no source for the values, so nothing is listed and the block
    // stays as it was.
    const STATE_BLOCK* shadow = GetStateBlockEntry(device, 0);
    if (!shadow)
        return;
    for (const uint16_t state : renderStates) {
        // The value goes into the array indexed by state and also into the list through
        // RecordRenderState. Execution walks the list, so the array alone would not be replayed.
        block->RenderStates[state] = shadow->RenderStates[state];
        RecordRenderState(block, state, shadow->RenderStates[state]);
    }
    // Each stage gets the same set of states. A vertex block on a chip with 8 stages records 8 x 2
    // = 16 stage entries here.
    for (uint32_t t = 0; t < stages; ++t)
        for (const uint16_t state : stageStates) {
            block->StageStates[t][state] = shadow->StageStates[t][state];
            RecordStageState(block, t, state, shadow->StageStates[t][state]);
        }
}

// Copies values only. The caller sets the viewport flag, or has already tested it, as a recorded
// block does.
void CaptureViewport(const CONTEXT_3D* c, STATE_BLOCK* block) {
    block->Viewport[0] = c->viewport.x;
    block->Viewport[1] = c->viewport.y;
    block->Viewport[2] = c->viewport.width;
    block->Viewport[3] = c->viewport.height;
}

// The range lives in the context's viewport structure, but a block keeps it under its own flag
// because it is replayed through a handler of its own.
void CaptureDepthRange(const CONTEXT_3D* c, STATE_BLOCK* block) {
    block->DepthRange[0] = c->viewport.minZ;
    block->DepthRange[1] = c->viewport.maxZ;
}

// Kept as left, top, right, bottom, the order in which execution fills a RECT. These are edges,
// unlike the viewport's width and height.
void CaptureScissor(const CONTEXT_3D* c, STATE_BLOCK* block) {
    block->Scissor[0] = c->scissor.left;
    block->Scissor[1] = c->scissor.top;
    block->Scissor[2] = c->scissor.right;
    block->Scissor[3] = c->scissor.bottom;
}

// The index must be below kClipPlanes. The plane counts as held only once its bit is in
// ClipPlaneMask, which is left to the caller.
void CaptureClipPlane(const CONTEXT_3D* c, STATE_BLOCK* block, uint32_t index) {
    block->ClipPlanes[index].Index = index;
    std::memcpy(block->ClipPlanes[index].Plane, c->clipPlanes[index], sizeof block->ClipPlanes[index].Plane);
}

// Rebuilds the block's light buffer from the created lights: a data record when the light's data was set, then
// its enable or disable record. False when out of memory (the block then keeps no light buffer).
bool RebuildLightBuffer(STATE_BLOCK* block, const FFVS_STATE* ff) {
    // The old buffer, its size, its count and its flag are all dropped before anything can fail,
    // so every early return leaves a block that consistently holds no lights.
    if (block->LightBuffer)
        FreeTagged(block->LightBuffer);
    block->LightBuffer = nullptr;
    block->LightBufferSize = 0;
    block->LightRecordCount = 0;
    block->LightingFlags &= ~kLightingLights;
    const FF_LIGHT_ARRAY& lights = ff->LightArray;
    // Summed in 64 bits so that a large light array cannot wrap the total before it is compared
    // with UINT32_MAX.
    uint64_t bytes = 0;
    uint32_t records = 0;
    // First pass, sizing only. The second pass must skip and include lights by exactly the same
    // tests, or it would write past the allocation.
    for (uint32_t i = 0; lights.Lights && i < lights.Capacity; ++i) {
        if (!lights.Lights[i].InUse)
            continue;
        // A light with data needs two records and one without needs a single record. One light of
        // each kind gives 3 records, taking three headers plus 104 bytes.
        if (lights.Lights[i].DataSet) {
            bytes += kLightHeaderBytes + kBlockOpsLightDataBytes;
            ++records;
        }
        bytes += kLightHeaderBytes;
        ++records;
    }
    // Having no created lights is a success, not a failure. The flag stays clear, so executing the
    // block leaves the device's lights alone.
    if (!records)
        return true;
    if (bytes > UINT32_MAX)
        return false;
    void* buffer = nullptr;
    if (AllocTagged(static_cast<uint32_t>(bytes), TAG_GENERAL, &buffer) != HAL_OK || !buffer)
        return false;
    auto* at = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < lights.Capacity; ++i) {
        const FF_LIGHT& light = lights.Lights[i];
        if (!light.InUse)
            continue;
        if (light.DataSet) {
            // The data record comes before the enable or disable record of the same light, so a
            // reader going front to back meets the light's data before its on or off state.
            const D3DDDIARG_SETLIGHT header{i, D3DDDI_LIGHT_DATA};
            std::memcpy(at, &header, kLightHeaderBytes);
            std::memcpy(at + kLightHeaderBytes, light.Words, kBlockOpsLightDataBytes);
            at += kLightHeaderBytes + kBlockOpsLightDataBytes;
        }
        // Written for every created light, including disabled ones, so that replay can also turn a
        // light off.
        const D3DDDIARG_SETLIGHT header{i, light.Enabled ? D3DDDI_LIGHT_ENABLE : D3DDDI_LIGHT_DISABLE};
        std::memcpy(at, &header, kLightHeaderBytes);
        at += kLightHeaderBytes;
    }
    // The block takes ownership of the buffer only after it is completely filled. From here
    // BlockOpsFreeBlock or the next rebuild releases it.
    block->LightBuffer = buffer;
    block->LightBufferSize = static_cast<uint32_t>(bytes);
    block->LightRecordCount = records;
    block->LightingFlags |= kLightingLights;
    return true;
}

// Brings the recorded light records up to date: an enable or disable record follows the light's present
// state, a data record takes the light's present data. A record naming a light that is not created ends it.
void RefreshLightRecords(STATE_BLOCK* block, const FFVS_STATE* ff) {
    // Works in place: the set of records, their order and their sizes do not change, so the buffer
    // never needs to be reallocated. A block without a buffer is left as it is.
    const FF_LIGHT_ARRAY& lights = ff->LightArray;
    auto* at = static_cast<uint8_t*>(block->LightBuffer);
    uint32_t offset = 0;
    for (uint32_t r = 0; at && r < block->LightRecordCount; ++r) {
        // The unsigned subtraction cannot wrap, because offset advances only by amounts already
        // found to fit in the remaining bytes.
        if (block->LightBufferSize - offset < kLightHeaderBytes)
            return;
        D3DDDIARG_SETLIGHT header;
        // The header is copied out and back bytewise, so the record's position in the buffer needs
        // no particular alignment.
        std::memcpy(&header, at + offset, kLightHeaderBytes);
        // The index comes from the recording and the light array may look different now, so it is
        // checked before use. Records after the one that fails keep their earlier contents.
        if (!lights.Lights || header.Index >= lights.Capacity || !lights.Lights[header.Index].InUse)
            return;
        const FF_LIGHT& light = lights.Lights[header.Index];
        if (header.DataType == D3DDDI_LIGHT_DATA) {
            // The header check above covered the header alone; a data record also needs its 104
            // bytes to lie within the buffer.
            if (block->LightBufferSize - offset < kLightHeaderBytes + kBlockOpsLightDataBytes)
                return;
            std::memcpy(at + offset + kLightHeaderBytes, light.Words, kBlockOpsLightDataBytes);
            offset += kLightHeaderBytes + kBlockOpsLightDataBytes;
            continue;
        }
        // The type follows the light, not the recording: a record that said enable becomes disable
        // if the light is off now. Both are bare headers, so the size stays the same.
        header.DataType = light.Enabled ? D3DDDI_LIGHT_ENABLE : D3DDDI_LIGHT_DISABLE;
        std::memcpy(at + offset, &header, kLightHeaderBytes);
        offset += kLightHeaderBytes;
    }
}

// Refreshes the shader constants a block lists from the 3D context's current values: float registers by the
// block's index lists, integer and boolean registers by its masks.
void RefreshListedConstants(const CONTEXT_3D* c, STATE_BLOCK* block) {
    // Values are packed by list position, not by register. With indices 5 and 9, values[0] takes
    // register 5 and values[1] takes register 9, which is how execution pairs them again. An index
    // past the context's registers keeps its old value.
    const auto refreshFloats = [](const float(*current)[4], uint32_t registers, float(*values)[4],
                                  const uint16_t* indices, uint32_t count, uint32_t room) {
        for (uint32_t i = 0; i < count && i < room; ++i)
            if (indices[i] < registers)
                std::memcpy(values[i], current[indices[i]], sizeof values[i]);
    };
    refreshFloats(c->vsFloatConstants, VS_FLOAT_CONSTANTS, block->VertexConstants, block->VertexConstantIndices,
                  block->VertexConstantCount, static_cast<uint32_t>(std::size(block->VertexConstantIndices)));
    refreshFloats(c->psFloatConstants, PS_FLOAT_CONSTANTS, block->PixelConstants, block->PixelConstantIndices,
                  block->PixelConstantCount, static_cast<uint32_t>(std::size(block->PixelConstantIndices)));
    // Integer and boolean constants are stored at their own register number, so a mask bit is
    // enough and no index list is needed.
    for (uint32_t r = 0; r < kShaderIntRegisters; ++r) {
        if (block->VertexIntMask & (1u << r))
            std::memcpy(block->VertexIntConstants[r], c->vsIntConstants[r], sizeof block->VertexIntConstants[r]);
        if (block->PixelIntMask & (1u << r))
            std::memcpy(block->PixelIntConstants[r], c->psIntConstants[r], sizeof block->PixelIntConstants[r]);
    }
    for (uint32_t r = 0; r < kShaderBoolRegisters; ++r) {
        if (block->VertexBoolMask & (1u << r))
            block->VertexBoolConstants[r] = c->vsBoolConstants[r];
        if (block->PixelBoolMask & (1u << r))
            block->PixelBoolConstants[r] = c->psBoolConstants[r];
    }
}

// The float registers of a side the engine holds, at most the block's room for them.
uint32_t ConstantRegisters(const LH_DEVICE* device, HW_ENGINE_LIMIT word, uint32_t room) {
    // With no HAL or no limits table the answer is 0, and no float registers are listed. The room
    // caps the limit so that filling the index list cannot run past its array.
    const HAL_CONTEXT* hal = device->Hal;
    const uint32_t limit = hal && hal->EngineLimits ? hal->EngineLimits[word] : 0;
    return std::min(limit, room);
}

// One side's constant lists of a block: its float registers and their count, its integer and boolean masks.
struct BLOCK_CONSTANT_SIDE {
    // The references bind straight to the block's fields, so filling a side changes the block
    // itself. An object of this type must not outlive the block.
    uint32_t& FloatCount;
    uint16_t* FloatIndices;
    uint32_t FloatRoom;
    uint32_t& IntMask;
    uint32_t& BoolMask;
    HW_ENGINE_LIMIT FloatLimit;
    uint32_t Flags; // the block flags of its integer and boolean registers
};

// Lists every register of a side; the values follow from the 3D context.
void ListEveryConstant(const LH_DEVICE* device, STATE_BLOCK* block, const BLOCK_CONSTANT_SIDE& side) {
    // Builds the identity list, entry r naming register r, and replaces any shorter list the block
    // had. Float registers have no flag; the count alone decides what is replayed.
    side.FloatCount = ConstantRegisters(device, side.FloatLimit, side.FloatRoom);
    for (uint32_t r = 0; r < side.FloatCount; ++r)
        side.FloatIndices[r] = static_cast<uint16_t>(r);
    // Sixteen registers give the mask 0xFFFF.
    side.IntMask = (1u << kShaderIntRegisters) - 1;
    side.BoolMask = (1u << kShaderBoolRegisters) - 1;
    // Execution tests these flags before it looks at the masks, so full masks without the flags
    // would replay nothing.
    block->StateFlags |= side.Flags;
}

// Lists every shader constant of the vertex side, the pixel side or both with its current value, as a block of
// that type captures them.
void CaptureAllConstants(const LH_DEVICE* device, STATE_BLOCK* block, bool vertex, bool pixel) {
    // Leaves before anything is listed when there is no context, so the block never lists
    // registers whose values were not read.
    const CONTEXT_3D* c = BlockOpsContext3DOf(device);
    if (!c)
        return;
    if (vertex)
        ListEveryConstant(device, block,
                          {block->VertexConstantCount, block->VertexConstantIndices,
                           static_cast<uint32_t>(std::size(block->VertexConstantIndices)), block->VertexIntMask,
                           block->VertexBoolMask, HW_LIMIT_VS_FLOAT_CONSTANTS, kFlagVertexInts | kFlagVertexBools});
    if (pixel)
        ListEveryConstant(device, block,
                          {block->PixelConstantCount, block->PixelConstantIndices,
                           static_cast<uint32_t>(std::size(block->PixelConstantIndices)), block->PixelIntMask,
                           block->PixelBoolMask, HW_LIMIT_PS_FLOAT_CONSTANTS, kFlagPixelInts | kFlagPixelBools});
    // One pass serves both sides. A side with a zero count and zero masks is passed over, so a
    // block that lists one side gets values for that side alone.
    RefreshListedConstants(c, block);
}

// The current frequency words (the shadow block's) of the streams in `mask` into the block.
void CaptureStreamFrequencies(const LH_DEVICE* device, STATE_BLOCK* block, uint32_t mask) {
    // The second test avoids copying the shadow block onto itself.
    const STATE_BLOCK* shadow = GetStateBlockEntry(device, 0);
    if (!shadow || shadow == block)
        return;
    for (uint32_t s = 0; s < kVertexStreams; ++s)
        if (mask & (1u << s))
            block->StreamFrequencies[s] = shadow->StreamFrequencies[s];
    // Execution goes by this mask. It is only added to, so streams the block already held stay in
    // it; a recorded block passes its own mask and gains no stream.
    block->StreamFrequencyMask |= mask;
}

// Refreshes the values of what the recording holds and nothing else: lists, masks and flags decide
// what is read and are not extended. A state the application never set while recording is
// therefore not picked up later.
HRESULT CaptureRecordedBlock(LH_DEVICE* device, STATE_BLOCK* block) {
    // 1: listed render and stage states from the shadow block (the texture binding is never listed).
    if (const STATE_BLOCK* shadow = GetStateBlockEntry(device, 0)) {
        for (uint32_t i = 0; i < block->RenderStateCount && i < STATE_BLOCK_RENDER_STATES; ++i) {
            // The remainder keeps a listed state number inside the array bounds.
            const uint32_t state = block->RenderStateList[i][0] % STATE_BLOCK_RENDER_STATES;
            // List entry and array take the same value, so the two views of the state stay in
            // step.
            block->RenderStateList[i][1] = block->RenderStates[state] = shadow->RenderStates[state];
        }
        for (uint32_t i = 0; i < block->StageStateCount && i < STATE_BLOCK_STAGES * STATE_BLOCK_STAGE_STATES; ++i) {
            STATE_BLOCK_STAGE_ENTRY& entry = block->StageStateList[i];
            // State 0 is the texture binding and keeps its value; the range tests guard the two
            // array indexes below.
            if (entry.State == 0 || entry.Stage >= STATE_BLOCK_STAGES || entry.State >= STATE_BLOCK_STAGE_STATES)
                continue;
            entry.Value = block->StageStates[entry.Stage][entry.State] = shadow->StageStates[entry.Stage][entry.State];
        }
        // 2: shader handles from the shadow block.
        if (LegacyShaders(device)) {
            if (block->StateFlags & kFlagLegacyShader)
                block->LegacyVertexShaderHandle = shadow->LegacyVertexShaderHandle;
        } else {
            if (block->StateFlags & kFlagDecl)
                block->VertexDeclHandle = shadow->VertexDeclHandle;
            if (block->StateFlags & kFlagVertexShader)
                block->VertexShaderHandle = shadow->VertexShaderHandle;
        }
        // The pixel shader handle is shared by both interface kinds, so it stands outside the
        // split above.
        if (block->StateFlags & kFlagPixelShader)
            block->PixelShaderHandle = shadow->PixelShaderHandle;
    }
    // 2 and 4: geometry from the 3D context.
    if (const CONTEXT_3D* c = BlockOpsContext3DOf(device)) {
        if (block->StateFlags & STATE_BLOCK_FLAG_VIEWPORT)
            CaptureViewport(c, block);
        if (block->StateFlags & STATE_BLOCK_FLAG_DEPTH_RANGE)
            CaptureDepthRange(c, block);
        if (block->StateFlags & STATE_BLOCK_FLAG_W_RANGE) {
            block->WRange[0] = c->wNear;
            block->WRange[1] = c->wFar;
        }
        for (uint32_t i = 0; i < kClipPlanes; ++i)
            if (block->ClipPlaneMask & (1u << i))
                CaptureClipPlane(c, block, i);
        if (block->StateFlags & STATE_BLOCK_FLAG_SCISSOR)
            CaptureScissor(c, block);
        RefreshListedConstants(c, block);
    }
    // The and removes bits beyond the 16 streams before the mask is used.
    CaptureStreamFrequencies(device, block, block->StreamFrequencyMask & kAllStreams);
    // 3: material, light records and transforms from the vertex state.
    if (const FFVS_STATE* ff = device->FfVertexState) {
        if (block->LightingFlags & kLightingMaterial)
            std::memcpy(block->Material, ff->Material, sizeof block->Material);
        if (block->LightingFlags & kLightingLights)
            RefreshLightRecords(block, ff);
        // A block holds a transform when its slot's bit is set. CopyTransformToBlock overwrites
        // the matrix and writes the same state number again.
        for (uint32_t k = 0; k < kTransformSlots; ++k)
            if (block->LightingFlags & (kLightingTransform0 << k))
                CopyTransformToBlock(block, ff, k);
    }
    return S_OK;
}

// Takes render and stage states, vertex constants, stream frequencies and lights. Viewport,
// material, transforms and clip planes are left to the all-state capture.
void CaptureVertexState(LH_DEVICE* device, STATE_BLOCK* block) {
    CaptureListedStates(device, block, kVertexRenderStates, kVertexStageStates, StageCount(device));
    CaptureAllConstants(device, block, true, false);
    CaptureStreamFrequencies(device, block, kAllStreams);
    // If the light buffer cannot be allocated the capture stops here, with the states and
    // constants above already updated. Without vertex state the lights are skipped and the capture
    // goes on.
    if (const FFVS_STATE* ff = device->FfVertexState)
        if (!RebuildLightBuffer(block, ff))
            return;
    if (LegacyShaders(device)) {
        if (const STATE_BLOCK* shadow = GetStateBlockEntry(device, 0)) {
            // Handle and flag are set together, since execution ignores a handle whose flag is
            // clear.
            block->LegacyVertexShaderHandle = shadow->LegacyVertexShaderHandle;
            block->StateFlags |= kFlagLegacyShader;
        }
    }
}

// The pixel counterpart of the vertex capture: it reads the shadow block and the context's pixel
// constants, and needs no fixed-function vertex state.
void CapturePixelState(LH_DEVICE* device, STATE_BLOCK* block) {
    CaptureListedStates(device, block, kPixelRenderStates, kPixelStageStates, StageCount(device));
    CaptureAllConstants(device, block, false, true);
    if (LegacyShaders(device)) {
        if (const STATE_BLOCK* shadow = GetStateBlockEntry(device, 0)) {
            block->PixelShaderHandle = shadow->PixelShaderHandle;
            block->StateFlags |= kFlagPixelShader;
        }
    }
}

void CaptureAllState(LH_DEVICE* device, STATE_BLOCK* block) {
    // Covers all 16 stages of the block whatever the chip's stage count is, so stage states are
    // captured even without a 3D context.
    CaptureListedStates(device, block, kAllRenderStates, kPixelStageStates, STATE_BLOCK_STAGES);
    CaptureAllConstants(device, block, true, true);
    // Everything a vertex block holds belongs to the whole device's state as well.
    CaptureStreamFrequencies(device, block, kAllStreams);
    const CONTEXT_3D* c = BlockOpsContext3DOf(device);
    if (c) {
        CaptureViewport(c, block);
        CaptureDepthRange(c, block);
        // The helpers store values without flags, so the flags are raised here, and only when
        // there was a context to read from.
        block->StateFlags |= STATE_BLOCK_FLAG_VIEWPORT | STATE_BLOCK_FLAG_DEPTH_RANGE;
    }
    if (const FFVS_STATE* ff = device->FfVertexState) {
        // After the loop the transform bits are all set, 0xFFFC together.
        for (uint32_t k = 0; k < kTransformSlots; ++k) {
            CopyTransformToBlock(block, ff, k);
            block->LightingFlags |= kLightingTransform0 << k;
        }
        std::memcpy(block->Material, ff->Material, sizeof block->Material);
        block->LightingFlags |= kLightingMaterial;
    }
    if (c) {
        for (uint32_t i = 0; i < kClipPlanes; ++i)
            CaptureClipPlane(c, block, i);
        // Six planes give the mask 0x3F. Planes are captured whether or not they are enabled,
        // since enabling is a matter of render states.
        block->ClipPlaneMask = (1u << kClipPlanes) - 1;
        block->StateFlags |= STATE_BLOCK_FLAG_CLIP_PLANES;
    }
    // The result is not needed: on failure the block simply holds no lights, and the remaining
    // state is still captured.
    if (const FFVS_STATE* ff = device->FfVertexState)
        RebuildLightBuffer(block, ff);
    if (const STATE_BLOCK* shadow = GetStateBlockEntry(device, 0); shadow && LegacyShaders(device)) {
        block->PixelShaderHandle = shadow->PixelShaderHandle;
        block->LegacyVertexShaderHandle = shadow->LegacyVertexShaderHandle;
        block->StateFlags |= kFlagPixelShader | kFlagLegacyShader;
    }
    // The scissor rectangle is taken only at interface levels above 4.
    if (c && !LegacyShaders(device)) {
        CaptureScissor(c, block);
        block->StateFlags |= STATE_BLOCK_FLAG_SCISSOR;
    }
}

// Begin without the table: the entry at the handle is reused as it is, else a new zero-filled block.
bool StartRecording(LH_DEVICE* device, uint32_t handle, uint32_t type) {
    // A recording left open is ended first, so that its block is kept under its handle rather than lost.
    if (device->Recording)
        EndStateBlock(device);
    // Looked up after the open recording has ended, because ending may have stored a block under
    // this very handle, and that block is then the one to reuse.
    STATE_BLOCK* block = GetStateBlockEntry(device, handle);
    if (!block) {
        void* memory = nullptr;
        // On failure the device is not left recording; the table and the current block are as they
        // were after the step above.
        if (AllocTagged(sizeof(STATE_BLOCK), TAG_GENERAL, &memory) != HAL_OK || !memory)
            return false;
        block = static_cast<STATE_BLOCK*>(memory);
    }
    // A new block is not in the table yet. EndStateBlock receives no handle and reads it from here
    // to store the block.
    block->Handle = handle;
    // CaptureStateBlock later chooses what to refresh by this type.
    block->Type = type;
    block->Size = sizeof(STATE_BLOCK);
    // From here until EndStateBlock, the state handlers write into this block.
    device->CurrentStateBlock = block;
    device->Recording = 1;
    return true;
}

} // namespace

// Fills one transform slot with its state number and matrix. It does not raise the slot's lighting
// flag; that is up to the caller. Null arguments and slots from 14 up do nothing.
void CopyTransformToBlock(STATE_BLOCK* block, const FFVS_STATE* state, uint32_t slot) {
    if (!block || !state || slot >= kTransformSlots)
        return;
    const float* matrix = nullptr;
    // Slots are not in matrix order, hence the offsets. Slot 8 is WorldMatrices[2] with state 258;
    // slot 11 is TextureMatrices[5] with state 21. This mapping and kSlotStates must change
    // together.
    switch (slot) {
        case 0:
            matrix = state->WorldMatrices[0];
            break;
        case 1:
            matrix = state->ViewMatrix;
            break;
        case 2:
            matrix = state->ProjectionMatrix;
            break;
        case 3:
        case 4:
        case 5:
        case 6:
            matrix = state->TextureMatrices[slot - 3];
            break;
        case 7:
        case 8:
        case 9:
            matrix = state->WorldMatrices[slot - 6];
            break;
        default:
            // The range check at the top leaves slots 10 to 13 for this case, which are texture
            // matrices 4 to 7.
            matrix = state->TextureMatrices[slot - 6];
            break;
    }
    block->Transforms[slot].State = kSlotStates[slot];
    std::memcpy(block->Transforms[slot].Matrix, matrix, sizeof block->Transforms[slot].Matrix);
}

// Lists the value the block's own array already holds, so StageStates must be written before the
// call. Out-of-range stages and states are ignored.
void AppendTextureStageToBlock(STATE_BLOCK* block, uint32_t stage, uint32_t state) {
    if (!block || stage >= STATE_BLOCK_STAGES || state >= STATE_BLOCK_STAGE_STATES)
        return;
    RecordStageState(block, stage, state, block->StageStates[stage][state]);
}

HRESULT BeginStateBlock(LH_DEVICE* device, uint32_t handle, uint32_t type) {
    if (!device)
        return 0;
    // Returns 1 when recording started and 0 when it did not. Both are success codes as an
    // HRESULT, so a caller has to compare the value itself.
    return StartRecording(device, handle, type) ? 1 : 0;
}

HRESULT EndStateBlock(LH_DEVICE* device) {
    if (!device)
        return S_OK;
    // Both conditions matter: outside a recording the current block is the shadow block, which
    // must not be stored or freed here.
    if (STATE_BLOCK* block = device->CurrentStateBlock; block && device->Recording) {
        // A block the table cannot hold is freed rather than lost (unless the table holds it already).
        if (SetStateBlockEntry(device, block->Handle, block) != HAL_OK &&
            GetStateBlockEntry(device, block->Handle) != block)
            BlockOpsFreeBlock(block);
    }
    // The current block goes back to the shadow block whether or not the recorded one could be
    // stored, so no pointer to a freed block remains.
    device->CurrentStateBlock = GetStateBlockEntry(device, 0);
    device->Recording = 0;
    return S_OK;
}

HRESULT DeleteStateBlock(LH_DEVICE* device, uint32_t handle) {
    // Handle 0 is the shadow block, which lives as long as the device.
    STATE_BLOCK* block = handle ? GetStateBlockEntry(device, handle) : nullptr;
    if (!block)
        return S_OK;
    // A block that is being recorded again is in the table and current at once. The device must
    // let go of it before it is freed, which also ends the recording.
    if (device->CurrentStateBlock == block) {
        device->CurrentStateBlock = GetStateBlockEntry(device, 0);
        device->Recording = 0;
    }
    BlockOpsFreeBlock(block);
    // Clearing the entry makes later lookups of this handle find nothing, so deleting or executing
    // it again has no effect.
    device->StateBlocks[handle] = nullptr;
    return S_OK;
}

// Replays the block without changing it. An unknown handle, or handle 0, is a successful no-op.
HRESULT ExecuteStateBlock(LH_DEVICE* device, uint32_t handle) {
    const STATE_BLOCK* block = handle ? GetStateBlockEntry(device, handle) : nullptr;
    if (!block)
        return S_OK;
    // 1 and 2: the render-state and texture-stage lists.
    for (uint32_t i = 0; i < block->RenderStateCount && i < STATE_BLOCK_RENDER_STATES; ++i) {
        // Each listed state is passed on as an array of one entry, in list order.
        const LH_STATE_ENTRY entry{block->RenderStateList[i][0], block->RenderStateList[i][1]};
        SetRenderStateHandler(device, 1, &entry);
    }
    for (uint32_t i = 0; i < block->StageStateCount && i < STATE_BLOCK_STAGES * STATE_BLOCK_STAGE_STATES; ++i) {
        const STATE_BLOCK_STAGE_ENTRY& listed = block->StageStateList[i];
        const LH_STAGE_STATE_ENTRY entry{listed.Stage, listed.State, listed.Value};
        SetTextureStageStateHandler(device, 1, &entry);
    }
    // 3: geometry, shaders and shader integer and boolean constants.
    const uint32_t flags = block->StateFlags;
    if (flags & STATE_BLOCK_FLAG_VIEWPORT) {
        const D3DDDIARG_VIEWPORTINFO viewport{block->Viewport[0], block->Viewport[1], block->Viewport[2],
                                              block->Viewport[3]};
        SetViewportHandler(device, &viewport);
    }
    if (flags & STATE_BLOCK_FLAG_DEPTH_RANGE) {
        const D3DDDIARG_ZRANGE range{block->DepthRange[0], block->DepthRange[1]};
        SetZRangeHandler(device, &range);
    }
    if (flags & STATE_BLOCK_FLAG_W_RANGE) {
        const D3DDDIARG_WINFO range{block->WRange[0], block->WRange[1]};
        SetWInfoHandler(device, &range);
    }
    for (uint32_t i = 0; i < kClipPlanes; ++i) {
        if (!(block->ClipPlaneMask & (1u << i)))
            continue;
        // The loop index names the plane; the mask bit is what says that its equation is valid.
        D3DDDIARG_SETCLIPPLANE plane{i, {}};
        std::memcpy(plane.Plane, block->ClipPlanes[i].Plane, sizeof plane.Plane);
        SetClipPlaneHandler(device, &plane);
    }
    if (!LegacyShaders(device)) {
        // The declaration first, then the shader program bound on top of it.
        if (flags & kFlagDecl)
            SetVertexShaderDeclHandler(device, AsHandle(block->VertexDeclHandle));
        if (flags & kFlagVertexShader)
            SetVertexShaderFuncHandler(device, AsHandle(block->VertexShaderHandle));
    } else if (flags & kFlagLegacyShader) {
        SetVertexShaderLegacyHandler(device, AsHandle(block->LegacyVertexShaderHandle));
    }
    if (flags & kFlagPixelShader)
        SetPixelShaderHandler(device, AsHandle(block->PixelShaderHandle));
    // Integer and boolean constants are replayed only at the newer interface levels, even if the
    // block has them listed.
    if (!LegacyShaders(device)) {
        // Walks the set bits from low to high and makes one call per register. A mask of 0x5 calls
        // apply for registers 0 and 2. A clear flag skips the whole group.
        const auto eachMasked = [&](uint32_t flag, uint32_t mask, uint32_t registers, auto&& apply) {
            if (!(flags & flag))
                return;
            for (uint32_t r = 0; r < registers; ++r)
                if (mask & (1u << r))
                    apply(r);
        };
        eachMasked(kFlagVertexBools, block->VertexBoolMask, kShaderBoolRegisters, [&](uint32_t r) {
            // Start register r, count 1, and a pointer to that register's value inside the block.
            const LH_SHADER_CONST_ARGS args{r, 1, &block->VertexBoolConstants[r]};
            SetVertexShaderConstBHandler(device, &args);
        });
        eachMasked(kFlagVertexInts, block->VertexIntMask, kShaderIntRegisters, [&](uint32_t r) {
            const LH_SHADER_CONST_ARGS args{r, 1, block->VertexIntConstants[r]};
            SetVertexShaderConstIHandler(device, &args);
        });
        eachMasked(kFlagPixelBools, block->PixelBoolMask, kShaderBoolRegisters, [&](uint32_t r) {
            const LH_SHADER_CONST_ARGS args{r, 1, &block->PixelBoolConstants[r]};
            SetPixelShaderConstBHandler(device, &args);
        });
        eachMasked(kFlagPixelInts, block->PixelIntMask, kShaderIntRegisters, [&](uint32_t r) {
            const LH_SHADER_CONST_ARGS args{r, 1, block->PixelIntConstants[r]};
            SetPixelShaderConstIHandler(device, &args);
        });
    }
    if (flags & STATE_BLOCK_FLAG_SCISSOR) {
        const RECT scissor{block->Scissor[0], block->Scissor[1], block->Scissor[2], block->Scissor[3]};
        SetScissorRectHandler(device, &scissor);
    }
    // 4 and 5: the listed float constants, one register per call.
    for (uint32_t i = 0; i < block->VertexConstantCount && i < 256; ++i) {
        // The pair written by the capture: the index list names the register, and the same
        // position in the value array holds its four floats.
        const LH_SHADER_CONST_ARGS args{block->VertexConstantIndices[i], 1, block->VertexConstants[i]};
        SetVertexShaderConstHandler(device, &args);
    }
    for (uint32_t i = 0; i < block->PixelConstantCount && i < 224; ++i) {
        const LH_SHADER_CONST_ARGS args{block->PixelConstantIndices[i], 1, block->PixelConstants[i]};
        SetPixelShaderConstHandler(device, &args);
    }
    // The stream frequencies the block holds (outside a recording, so nothing is recorded elsewhere).
    for (uint32_t s = 0; s < kVertexStreams; ++s)
        if (block->StreamFrequencyMask & (1u << s))
            LH_SetStreamSourceFreq(device, s, block->StreamFrequencies[s]);
    // 6: material, lights and transforms.
    if (block->LightingFlags & kLightingMaterial) {
        D3DDDIARG_SETMATERIAL material;
        std::memcpy(&material, block->Material, sizeof material);
        SetMaterialHandler(device, &material);
    }
    // The handler gets both the record count and the byte size, since records differ in length and
    // the count alone does not give the end of the buffer.
    if ((block->LightingFlags & kLightingLights) && block->LightBuffer)
        SetLightListHandler(device, block->LightBuffer, block->LightRecordCount, block->LightBufferSize);
    for (uint32_t k = 0; k < kTransformSlots; ++k) {
        if (!(block->LightingFlags & (kLightingTransform0 << k)))
            continue;
        D3DDDIARG_SETTRANSFORM transform;
        // The state number was stored next to the matrix by the slot's capture, so no slot table
        // is needed here.
        transform.State = block->Transforms[k].State;
        std::memcpy(transform.Matrix, block->Transforms[k].Matrix, sizeof transform.Matrix);
        SetTransformHandler(device, &transform);
    }
    return S_OK;
}

HRESULT CaptureStateBlock(LH_DEVICE* device, uint32_t handle) {
    STATE_BLOCK* block = handle ? GetStateBlockEntry(device, handle) : nullptr;
    if (!block)
        return S_OK;
    // The type given at creation picks a full capture of that kind. Full captures may list more
    // states than before, while the default case refreshes only what was recorded.
    switch (block->Type) {
        case STATE_BLOCK_TYPE_ALL:
            CaptureAllState(device, block);
            break;
        case STATE_BLOCK_TYPE_PIXEL:
            CapturePixelState(device, block);
            break;
        case STATE_BLOCK_TYPE_VERTEX:
            CaptureVertexState(device, block);
            break;
        default:
            CaptureRecordedBlock(device, block);
            break;
    }
    return S_OK;
}

HRESULT CreateStateBlock(LH_DEVICE* device, uint32_t handle, uint32_t type) {
    // Begins and at once ends a recording, so the block enters the table under its handle with its
    // type set and no states listed by this call. Its values come from a later CaptureStateBlock.
    if (!device || !StartRecording(device, handle, type))
        return E_FAIL;
    EndStateBlock(device);
    return S_OK;
}
