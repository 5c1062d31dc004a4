// The validation and emission operations of the 3D engine: the size limits, the first and the derived-state
// steps of a draw's validation, the writing of the register shadow into the command buffer (the dirty blocks
// in list order, or the whole register set with every allocation reference), the Z sequence and hang guard
// that follow, the pipeline syncs that callers request by kind, the render-target binding and the
// render-state hook.
#pragma once

#include <array>
#include <cstdint>

#include "UserModeDX/hal/cmdbuf_append_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "shared/command_words.h"

struct HAL_SURFACE;

// ---- command words
inline constexpr uint32_t EMIT_SYNC_REGISTER = R_002068_SYNC;
inline constexpr uint32_t EMIT_WORD_PIPE_FLUSH = RegisterPacketHeader(R_002050_ENGINE_CONFIG, 1); // value D
inline constexpr uint32_t EMIT_WORD_REFRESH_WAIT = SyncWaitWord(900);
inline constexpr uint32_t EMIT_WORD_HANG_GUARD = SyncWaitWord(200);
inline constexpr uint32_t EMIT_WORD_WAIT_ALL = SyncWaitWord(SYNC_WAIT_MAX);
inline constexpr uint32_t EMIT_WORD_STREAM_WAIT = SyncPacketHeader(R_001C0C_STREAM_LEAD, 192);
inline constexpr uint32_t EMIT_WORD_Z_COUNTER = SyncPacketHeader(R_001FEC_STENCIL_L1_CONFIG, 8);

// ---- reservation sizes: every pass fits one reservation
inline constexpr uint32_t EMIT_DIRTY_PASS_DWORDS = 4522;
inline constexpr uint32_t EMIT_DIRTY_PASS_TARGET_DWORDS = 4525; // full-engine chips with bit 0 of image 741
inline constexpr uint32_t EMIT_FULL_BASE_DWORDS = 7;
inline constexpr uint32_t EMIT_FULL_CLASS_BIT0_DWORDS = 3;
inline constexpr uint32_t EMIT_FULL_CLASS_BIT1_DWORDS = 3574;
inline constexpr uint32_t EMIT_FULL_CLASS_BIT2_DWORDS = 4;
inline constexpr uint32_t EMIT_Z_SEQUENCE_DWORDS = 1024;
// Allocation references one reservation may add: 37 in a dirty pass or a full emission, 2 in the Z sequence.
inline constexpr uint32_t EMIT_MAX_REFERENCES = 37;

// ---- limits (pfnSetLimits)
inline constexpr uint32_t ENGINE_VALIDATE_VERTEX_PROGRAM = 0x1;
inline constexpr uint32_t ENGINE_VALIDATE_PIXEL_PROGRAM = 0x2;
inline constexpr uint32_t ENGINE_REG_IMAGE_BYTES = 9032;
inline constexpr uint32_t ENGINE_CONST_BLOCK_BYTES = 12624;
inline constexpr uint32_t ENGINE_LIMIT_VALUE = 252616;
inline constexpr uint32_t ENGINE_BLOCK_COUNT = 49;
static_assert(ENGINE_REG_IMAGE_BYTES == sizeof(HW_REG_IMAGE));
static_assert(ENGINE_BLOCK_COUNT == HW_REG_BLOCK_COUNT);

// ---- the emission table: what a listed block writes besides its registers
enum EMIT_BLOCK_FLAG : uint16_t {
    EMIT_REF = 0x0001,                // an allocation reference at the packet's first value word
    EMIT_REF_SURFACE_OFFSET = 0x0002, // its offset is the allocation offset of the bound surface (else 0)
    EMIT_REF_WHEN_BOUND = 0x0004,     // the reference only when the binding word is not 0
    EMIT_HANG_GUARD = 0x0008,         // writing the block requests the hang guard
    EMIT_Z_REQUEST = 0x0010,          // writing the block requests the Z sequence
    EMIT_STREAMS = 0x0020,            // one reference per stream of the declaration (block 3)
    EMIT_TARGET_ADJUST = 0x0040,      // the second-BIOS chip's adjustment of bit 21 of image 742 (block 21)
    EMIT_SYNC_VALUE = 0x0080,         // the value is GPU 0's last sync value too (block 23)
    EMIT_FULL_ENGINE_ONLY = 0x0100,   // written on the full-engine chips only (block 27)
    EMIT_SPLIT_SKIP = 0x0200,         // skipped when the shader support's split word is set (block 7)
    EMIT_FOLLOW_2888 = 0x0400,        // block 37: the 0x28E0 and 0x2888 follow-up with bit 0x4000
    EMIT_SECOND_GPU = 0x0800,         // block 48: the second-GPU copy is due
};

struct EMIT_BLOCK {
    uint16_t flags;   // EMIT_BLOCK_FLAG
    uint8_t deferred; // with the two-level Z setting: deferred to the Z sequence under this bit (0: never)
    uint8_t driverId; // of the reference
    uint16_t binding; // image index of the binding word of the reference (0: none)
    uint16_t reserved;
};
static_assert(sizeof(EMIT_BLOCK) == 8);

// Indexed by block number, beside kHwRegBlocks (which gives registers, count, image index and form).
extern const std::array<EMIT_BLOCK, HW_REG_BLOCK_COUNT> kEmitBlocks;

// Deferred bits of the Z sequence, in the order it writes them.
inline constexpr uint8_t EMIT_DEFER_288C = 0x01;
inline constexpr uint8_t EMIT_DEFER_2890 = 0x02;
inline constexpr uint8_t EMIT_DEFER_2898 = 0x04;
inline constexpr uint8_t EMIT_DEFER_28F4 = 0x08;
inline constexpr uint8_t EMIT_DEFER_2048 = 0x10;
inline constexpr uint8_t EMIT_DEFER_2884 = 0x20;

// Driver ids (patch slots) of the references.
inline constexpr uint32_t EMIT_ID_RENDER_TARGET = 1;
inline constexpr uint32_t EMIT_ID_DEPTH = 9;
inline constexpr uint32_t EMIT_ID_1FD0 = 10;
inline constexpr uint32_t EMIT_ID_1FE8 = 11;
inline constexpr uint32_t EMIT_ID_TEXTURE = 12; // + unit
inline constexpr uint32_t EMIT_ID_STREAM = 28;  // + stream

// ---- the packet writer of one reservation
struct EMIT_WRITER {
    HAL_CONTEXT* hal;
    uint32_t* base;    // the reservation's first dword (null: nothing was handed out)
    uint32_t* cursor;  // the next free dword
    uint32_t reserved; // dwords reserved
    uint32_t deferred; // EMIT_DEFER_* bits collected by a dirty pass or a full emission
    uint32_t requests; // EMIT_REQUEST_* bits
};
inline constexpr uint32_t EMIT_REQUEST_Z = 0x1;
inline constexpr uint32_t EMIT_REQUEST_HANG_GUARD = 0x2;
inline constexpr uint32_t EMIT_REQUEST_TARGET_WRITTEN = 0x4; // block 21 was written
inline constexpr uint32_t EMIT_REQUEST_SECOND_GPU = 0x8;
inline constexpr uint32_t EMIT_REQUEST_FULL = 0x10;
inline constexpr uint32_t EMIT_REQUEST_BLOCK7_SKIPPED = 0x20;

// Reserves n dwords of the emission's class; the writer's base is null when nothing came back.
void EmitBegin(EMIT_WRITER* writer, HAL_CONTEXT* hal, uint32_t n);
// Commits what was written (at most what was reserved).
void EmitEnd(EMIT_WRITER* writer);
void EmitWord(EMIT_WRITER* writer, uint32_t word);
// A register packet of n image words from register address: clipped so that it never reaches register
// 0x4000, the binding words or more than 1,024 values (nothing is written when nothing is left). Returns the
// packet's first value word (null when nothing was written).
uint32_t* EmitImagePacket(EMIT_WRITER* writer, const HW_REG_IMAGE* image, uint32_t address, uint32_t index, uint32_t n);
// Not constexpr: a run check that reaches it does not compile.
inline uint32_t RegisterRunLeavesImageOrder(uint32_t address) {
    return address;
}
// n registers from a register address, carried from their own image words. Built only when the program is
// compiled: an address the image has no word for, or n registers whose image words are not consecutive, does
// not compile.
struct EMIT_IMAGE_RUN {
    uint32_t address;
    uint32_t index;
    uint32_t count;
    consteval EMIT_IMAGE_RUN(uint32_t firstRegister, uint32_t n)
        : address(firstRegister), index(ImageIndexOf(firstRegister)), count(n) {
        if (!IsImageRun(firstRegister, n))
            RegisterRunLeavesImageOrder(firstRegister);
    }
};
// The same packet for a run named by its register address alone: EmitImagePacket(w, image, {REG_..., n}).
uint32_t* EmitImagePacket(EMIT_WRITER* writer, const HW_REG_IMAGE* image, EMIT_IMAGE_RUN run);
// A register packet of n given values.
uint32_t* EmitValuePacket(EMIT_WRITER* writer, uint32_t address, const uint32_t* values, uint32_t n);
// An allocation reference to be patched into the given word of the packet that starts at packet.
void EmitReference(EMIT_WRITER* writer, uint32_t handle, uint32_t offset, uint32_t driverId, const uint32_t* packet,
                   const uint32_t* patchWord);

// ---- engine operations (the HAL_CONTEXT's current 3D context); results as the operations row expects
uint32_t EngineSetLimits(HAL_CONTEXT* hal);
uint32_t EngineBeginValidate(HAL_CONTEXT* hal);
// The shader-support flag word, or the 2D preparation's result when that ran.
uint32_t EngineUpdateDerivedState(HAL_CONTEXT* hal);
inline constexpr uint32_t EMIT_KIND_DIRTY = 0;
inline constexpr uint32_t EMIT_KIND_FULL = 1;
inline constexpr uint32_t EMIT_KIND_BINDINGS = 2;
uint32_t EngineEmitDirtyState(HAL_CONTEXT* hal, uint32_t kind);
// The streams' base words after the draw's start moved, nothing else about the streams changed since the last
// emission and nothing listed dirty: each engine-fetched stream's start offset is set again from its binding's
// offset and the start, and, when one moved, the words go out as the dirty pass writes block 3 alone, with their
// references. False, with nothing changed, where the binding or the general emission would write more (a fixed
// stream base, a sync after the stream words, the option-AC prologue, engine syncs, the 3D sync patch, a stream
// word the engine does not hold): the caller then marks the streams and runs the handlers and the emission.
// `following`, when given, names the draw's own packets that come right behind the base words: when the base words
// go out they are appended with them in the same step where nothing stands against either (`written` tells).
struct EMIT_FOLLOWING {
    const CMDBUF_GROUP_SHAPE* shape; // of the packets' parts
    const uint32_t* words;           // shape->Words of them
    const CMDBUF_APPEND_REFERENCE* references;
    uint32_t referenceCount;
    bool written; // set when they went out behind the base words
};
bool EngineEmitStreamBases(HAL_CONTEXT* hal, EMIT_FOLLOWING* following = nullptr);
// The streams' base words of a draw lane (engine/draw_reuse_services.h), staged once for draws whose start moves
// with nothing else changed: the words EngineEmitStreamBases appends when the start moves (their start offsets apart,
// which live in the patch entries), the dirty pass's reservation they stand for, and per reference its stream, its
// allocation handle and the word it patches. False, with nothing staged, wherever EngineEmitStreamBases would not
// write them itself (see there) or a declared stream is not in video memory.
inline constexpr uint32_t EMIT_STREAM_LANE_WORDS = 3 + 2 + 1 + HW_DECL_MAX_STREAMS;
struct EMIT_STREAM_LANE {
    uint32_t words[EMIT_STREAM_LANE_WORDS];
    uint32_t wordCount;
    uint32_t reserved; // the dirty pass's reservation
    uint32_t streamCount;
    struct {
        uint32_t stream;          // the declaration's stream index (its image slot)
        uint32_t context3dStream; // the context's stream it reads
        uint32_t handle;
        uint32_t patchWord;
    } streams[HW_DECL_MAX_STREAMS];
};
bool EngineStageStreamLane(HAL_CONTEXT* hal, EMIT_STREAM_LANE* lane);
void EmitResourceBindings(HAL_CONTEXT* hal, EMIT_WRITER* writer);
uint32_t EmitPipelineSync(HAL_CONTEXT* hal, uint32_t kind); // 0
// The current 3D context's image of register 0x2050 (0 without one), for packets that rewrite it.
uint32_t EmitImage2050(HAL_CONTEXT* hal);
void EmitPreSyncWait(HAL_CONTEXT* hal, uint32_t n);
uint32_t EngineSetRenderTarget(HAL_CONTEXT* hal, uint32_t index, HAL_SURFACE* surface, uint32_t isColour); // 0
uint32_t EngineRenderStateHook(HAL_CONTEXT* hal, uint32_t value);                                          // 0
// The two empty operations of the table that nothing calls.
void EngineNoOp(HAL_CONTEXT* hal);
void EngineNoOp(HAL_CONTEXT* hal, uint32_t argument);

// ---- internal operations on a 3D context
// Border colour k (0 to 15) in the format its texture unit reads.
uint32_t ConvertBorderColor(CONTEXT_3D* context, uint32_t k);
// The same from the two words it is computed from: the colour as A8R8G8B8 and the unit's format code.
uint32_t ConvertBorderColorValue(uint32_t argb, uint32_t formatCode);
void ResetStageCache(CONTEXT_3D* context);
uint32_t AnySingleRegisterDirty(CONTEXT_3D* context);
