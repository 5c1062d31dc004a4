// State blocks of a device: the 23,332-byte STATE_BLOCK record and the table that holds the blocks by
// handle. Entry 0 is the device's shadow block, created with the device; the recording and replay of blocks
// build on the table.
#pragma once

#include <cstddef>
#include <cstdint>

struct LH_DEVICE;
struct FFVS_STATE;

inline constexpr uint32_t STATE_BLOCK_RENDER_STATES = 256;
inline constexpr uint32_t STATE_BLOCK_STAGES = 16;
inline constexpr uint32_t STATE_BLOCK_STAGE_STATES = 33;
inline constexpr uint32_t STATE_BLOCK_TABLE_STEP = 1000; // the table grows to multiples of this

inline constexpr uint32_t STATE_BLOCK_TYPE_RECORDED = 0;
inline constexpr uint32_t STATE_BLOCK_TYPE_ALL = 1;
inline constexpr uint32_t STATE_BLOCK_TYPE_PIXEL = 2;
inline constexpr uint32_t STATE_BLOCK_TYPE_VERTEX = 3;

struct STATE_BLOCK_STAGE_ENTRY {
    uint16_t Stage;
    uint16_t State;
    uint32_t Value;
};

struct STATE_BLOCK_TRANSFORM {
    uint32_t State;
    float Matrix[16];
};

struct STATE_BLOCK_CLIP_PLANE {
    uint32_t Index;
    float Plane[4];
};

struct STATE_BLOCK {
    uint32_t Handle; // 0 for the shadow block
    uint32_t Reserved1;
    uint32_t Type; // STATE_BLOCK_TYPE_*
    uint32_t Size; // bytes: sizeof(STATE_BLOCK)
    uint32_t RenderStates[STATE_BLOCK_RENDER_STATES];
    uint32_t StageStates[STATE_BLOCK_STAGES][STATE_BLOCK_STAGE_STATES];
    uint32_t RenderStateSet[8];
    uint32_t Reserved2;
    uint32_t StageStateSet[STATE_BLOCK_STAGES][2];
    uint32_t RenderStateCount;
    uint32_t StageStateCount;
    uint32_t RenderStateList[STATE_BLOCK_RENDER_STATES][2]; // {state, value}
    uint32_t RenderStatePosition[STATE_BLOCK_RENDER_STATES];
    STATE_BLOCK_STAGE_ENTRY StageStateList[STATE_BLOCK_STAGES * STATE_BLOCK_STAGE_STATES];
    uint32_t StageStatePosition[STATE_BLOCK_STAGES][STATE_BLOCK_STAGE_STATES];
    uint32_t StreamFrequencyMask;
    uint32_t StateFlags;
    uint32_t Viewport[4]; // X, Y, Width, Height
    float DepthRange[2];
    float WRange[2];
    void* LightBuffer; // heap block of light command records, or null
    uint32_t LightRecordCount;
    uint32_t LightBufferSize; // bytes
    uint32_t LightingFlags;
    float Material[17];
    STATE_BLOCK_TRANSFORM Transforms[14];
    uint32_t VertexConstantCount;
    float VertexConstants[256][4];
    uint16_t VertexConstantIndices[256];
    uint32_t VertexBoolMask;
    uint32_t VertexBoolConstants[16];
    uint32_t VertexIntMask;
    int32_t VertexIntConstants[16][4];
    uint32_t PixelConstantCount;
    float PixelConstants[224][4];
    uint16_t PixelConstantIndices[224];
    uint32_t PixelBoolMask;
    uint32_t PixelBoolConstants[16];
    uint32_t PixelIntMask;
    int32_t PixelIntConstants[16][4];
    uint32_t PixelShaderHandle;
    uint32_t LegacyVertexShaderHandle;
    uint32_t VertexDeclHandle;
    uint32_t VertexShaderHandle;
    uint32_t StreamFrequencies[16];
    int32_t Scissor[4];
    uint32_t ClipPlaneMask;
    STATE_BLOCK_CLIP_PLANE ClipPlanes[6];
};
static_assert(sizeof(void*) != 4 || sizeof(STATE_BLOCK) == 23332);
static_assert(offsetof(STATE_BLOCK, Size) == 12);
static_assert(offsetof(STATE_BLOCK, RenderStates) == 16);
static_assert(offsetof(STATE_BLOCK, StreamFrequencyMask) ==
              4 * (4 + 256 + 528 + 8 + 1 + 32 + 2 + 512 + 256 + 1056 + 528));

// The shadow block of a new device: zero-filled, handle 0, size 23332. Null when the heap fails.
STATE_BLOCK* AllocDeviceStateBlock();
// Stores the block at the handle, growing the table to the next multiple of 1000 entries above the handle
// (old entries kept). 0; 3 when the table cannot grow (nothing stored).
uint32_t SetStateBlockEntry(LH_DEVICE* device, uint32_t handle, STATE_BLOCK* block);
// The block at the handle; null at or beyond the capacity.
STATE_BLOCK* GetStateBlockEntry(const LH_DEVICE* device, uint32_t handle);
// Frees every block of the table with its light buffer, and the table; the current block is forgotten.
void DestroyStateBlocks(LH_DEVICE* device);

// Geometry flags of a recorded block (StateFlags).
inline constexpr uint32_t STATE_BLOCK_FLAG_VIEWPORT = 0x1;
inline constexpr uint32_t STATE_BLOCK_FLAG_DEPTH_RANGE = 0x2;
inline constexpr uint32_t STATE_BLOCK_FLAG_W_RANGE = 0x10;
inline constexpr uint32_t STATE_BLOCK_FLAG_SCISSOR = 0x20;
inline constexpr uint32_t STATE_BLOCK_FLAG_CLIP_PLANES = 0x200;

// Lists a render state (below 256) in the block's change list with its value; a state listed already keeps
// its place and takes the new value.
void RecordRenderState(STATE_BLOCK* block, uint32_t state, uint32_t value);
// The same for texture-stage state (stage below 16, state below 33).
void RecordStageState(STATE_BLOCK* block, uint32_t stage, uint32_t state, uint32_t value);

// Copies the present matrix of a transform slot (0 to 13: WORLD, VIEW, PROJECTION, TEXTURE0-3, WORLD1-3,
// TEXTURE4-7) into the block with the slot's transform state number.
void CopyTransformToBlock(STATE_BLOCK* block, const FFVS_STATE* state, uint32_t slot);
// Lists a texture-stage state of the block with the value its value array holds.
void AppendTextureStageToBlock(STATE_BLOCK* block, uint32_t stage, uint32_t state);
