// The draw entry of the hardware context: the draw context, the four draw functions that hand a draw to the
// draw module's table, and the two bodies that the module calls back when a draw's vertices are processed on
// the CPU. A body swaps the declaration, stream 0, the vertex shader and the texture-coordinate indices for the
// processed vertices, redispatches the draw by primitive type and restores everything in reverse order; every
// early return happens before the first swap.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/draw/draw_path_services.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/draw_reuse_services.h"
#include "UserModeDX/engine/engine_emit.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/cmdbuf_append_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "shared/command_words.h"

namespace {

// D3DPRIMITIVETYPE
inline constexpr uint32_t kPointList = 1, kLineList = 2, kLineStrip = 3, kTriangleList = 4, kTriangleStrip = 5,
                          kTriangleFan = 6;
inline constexpr uint32_t kCullCounterClockwise = 3; // D3DCULL_CCW
inline constexpr uint32_t kFillModeState = 8, kCullModeState = 22;
inline constexpr uint32_t kTexCoordIndexState = 11;
inline constexpr uint32_t kSwapStages = 8;
inline constexpr uint32_t kDrawStateSoftware = 2;
inline constexpr uint32_t kViewportHardware = 1, kViewportPretransformed = 2, kViewportModeMask = 3;
inline constexpr uint32_t kIndexSize16 = 2;

const DRAW_OPS* OpsOf(const HAL_CONTEXT* hal) {
    return hal && hal->DrawModule ? hal->DrawModule->Operations : nullptr;
}

SWVP_DRAW_RECORD* RecordOf(const HAL_CONTEXT* hal) {
    return static_cast<SWVP_DRAW_RECORD*>(hal->DrawRecord);
}

// The kind-4 slot of a draw: 2 to 7 non-indexed, 8 to 13 indexed; 0 for a type outside 1 to 6.
uint32_t SlotOfType(uint32_t type, bool indexed) {
    uint32_t slot = 0;
    switch (type) {
        case kTriangleList:
            slot = 2;
            break;
        case kTriangleStrip:
            slot = 3;
            break;
        case kTriangleFan:
            slot = 4;
            break;
        case kLineList:
            slot = 5;
            break;
        case kLineStrip:
            slot = 6;
            break;
        case kPointList:
            slot = 7;
            break;
        default:
            return 0;
    }
    return indexed ? slot + DRAW_OPS_DEVICE_DRAWS / 2 : slot;
}

uint32_t CallSlot(HAL_CONTEXT* hal, uint32_t slot, void* draw) {
    const DRAW_OPS* ops = OpsOf(hal);
    if (!ops || slot < 2 || slot >= 2 + DRAW_OPS_DEVICE_DRAWS || !ops->DeviceDraws[slot - 2])
        return HAL_FAILED;
    return ops->DeviceDraws[slot - 2](hal, draw);
}

// Everything a body swaps for the processed vertices, and puts back.
struct SWAPPED_STATE {
    uint32_t DeclHandle;
    CONTEXT3D_STREAM Stream0;
    int32_t VertexShader;
    uint32_t TexCoordIndex[kSwapStages];
    uint32_t ChangedStages; // bit i: stage i's index was replaced
};

// Steps 4 and 5 of both bodies: the output declaration, stream 0 on the output, the texture-coordinate
// indices of a driver vertex shader, and no vertex shader.
void SwapForOutput(HAL_CONTEXT* hal, CONTEXT_3D* c, const SWVP_DRAW_RECORD* record, SWAPPED_STATE* saved) {
    saved->DeclHandle = c->currentDeclHandle;
    SHADER_HANDLE_ARGS decl{static_cast<int32_t>(record->OutputDecl), 0};
    HalSetVertexShaderDecl(hal, &decl);

    saved->Stream0 = c->streams[0];
    CONTEXT3D_STREAM& stream = c->streams[0];
    stream.buffer = nullptr;
    stream.resourceValue = nullptr;
    stream.offset = 0;
    stream.stride = record->OutputStride;
    if (record->RingWord != 0) {
        uint32_t gpu = 0;
        SwvpRingCpuToGpu(record->OutputAddress, &gpu);
        stream.gpuAddress = gpu;
        stream.cpuAddress = nullptr;
        stream.sourcePool = static_cast<uint16_t>(record->RingWord & 0xFFFF);
    } else {
        stream.cpuAddress = record->OutputAddress;
        stream.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
    }
    MarkStateDirty(c, RSID_STREAM_SOURCES);

    saved->VertexShader = c->currentVertexShader;
    saved->ChangedStages = 0;
    if (c->currentVertexShader < 0) {
        for (uint32_t i = 0; i < kSwapStages; ++i) {
            uint32_t& index = c->stages[i].state[kTexCoordIndexState];
            if (index == ((c->componentMap >> (4 * i)) & 0xF))
                continue;
            saved->TexCoordIndex[i] = index;
            saved->ChangedStages |= 1u << i;
            index = i;
            MarkStateDirty(c, MakeRenderStateId(RSID_TSS_TEXCOORDINDEX, i));
        }
    }
    SHADER_HANDLE_ARGS none{0, 0};
    HalSetVertexShaderFunc(hal, &none);
}

// Step 8: the swaps undone in reverse order.
void RestoreAfterOutput(HAL_CONTEXT* hal, CONTEXT_3D* c, const SWAPPED_STATE& saved) {
    SHADER_HANDLE_ARGS shader{saved.VertexShader, 0};
    HalSetVertexShaderFunc(hal, &shader);
    for (uint32_t i = kSwapStages; i-- > 0;) {
        if (!(saved.ChangedStages & (1u << i)))
            continue;
        c->stages[i].state[kTexCoordIndexState] = saved.TexCoordIndex[i];
        MarkStateDirty(c, MakeRenderStateId(RSID_TSS_TEXCOORDINDEX, i));
    }
    c->streams[0] = saved.Stream0;
    MarkStateDirty(c, RSID_STREAM_SOURCES);
    SHADER_HANDLE_ARGS decl{static_cast<int32_t>(saved.DeclHandle), 0};
    HalSetVertexShaderDecl(hal, &decl);
}

// Step 2 of both bodies: the clip-code array for CPU culling, the clipper record and kernels for CPU
// clipping; false when memory runs out.
bool PrepareCpuSteps(CONTEXT_3D* c, uint32_t flags, uint32_t count) {
    if ((flags & DRAW_FLAG_CPU_CULL) && SwvpEnsureClipCodeArray(count) == 0)
        return false;
    if ((flags & DRAW_FLAG_CPU_CLIP) && !c->swcullArea && SwcullCreateClipState(c) == 0)
        return false;
    return true;
}

// Step 3's viewport mode: pre-transformed without a declaration, or with a shader whose declaration is
// flagged; else transformed by the hardware.
void SetViewportModeOnce(CONTEXT_3D* c) {
    if (c->viewportMode != 0)
        return;
    MarkStateDirty(c, RSID_VIEWPORT);
    const bool pretransformed =
        !c->currentDecl || (c->currentVertexShader != 0 && c->currentDecl->Decl.Pretransformed != 0);
    c->viewportMode =
        (c->viewportMode & ~kViewportModeMask) | (pretransformed ? kViewportPretransformed : kViewportHardware);
}

// The draw flags of the 3D engine for this draw.
uint32_t DrawFlags(HAL_CONTEXT* hal) {
    uint32_t flags = 0;
    QueryDrawFlags3D(hal, &flags);
    return flags;
}

} // namespace

// ---- the draw context

uint32_t CreateDrawContext(HAL_CONTEXT* hal) {
    void* block = nullptr;
    if (AllocTagged(sizeof(DRAW_CONTEXT), TAG_DRAW, &block) != HAL_OK || !block)
        return HAL_NO_MEMORY;
    auto* draw = static_cast<DRAW_CONTEXT*>(block);
    void* record = nullptr;
    if (AllocTagged(sizeof(SWVP_DRAW_RECORD), TAG_DRAW, &record) != HAL_OK || !record) {
        FreeTagged(draw);
        return HAL_NO_MEMORY;
    }

    HW_GPU_HEAD head{};
    const HW_INFO_REQUEST headRequest{HW_INFO_HEAD, 0, 0, &head};
    QueryHwAdapterInfo(hal, &headRequest);
    draw->ChipType = head.ChipType;
    draw->Operations = DrawOpsTable();
    const HW_INFO_REQUEST cpuRequest{HW_INFO_CPU, 0, 0, draw->CpuFeatures};
    QueryHwAdapterInfo(hal, &cpuRequest);

    hal->DrawModule = draw;
    hal->DrawRecord = record;
    if (hal->Settings && hal->Settings[DS_VKTDW_SwCull] != 0) {
        void* controller = nullptr;
        if (AllocTagged(sizeof(SWCULL_CONTROLLER), TAG_DRAW, &controller) == HAL_OK)
            draw->SwcullController = static_cast<SWCULL_CONTROLLER*>(controller);
    }

    const DRAW_OPS* ops = draw->Operations;
    const uint32_t result = ops && ops->pfnInitDrawModule ? ops->pfnInitDrawModule(hal) : HAL_NOT_AVAILABLE;
    if (result != HAL_OK) {
        if (draw->SwcullController)
            FreeTagged(draw->SwcullController);
        FreeTagged(record);
        FreeTagged(draw);
        hal->DrawModule = nullptr;
        hal->DrawRecord = nullptr;
        return result;
    }
    return HAL_OK;
}

uint32_t DestroyDrawContext(HAL_CONTEXT* hal) {
    DRAW_CONTEXT* draw = hal ? hal->DrawModule : nullptr;
    if (!draw)
        return HAL_FAILED;
    if (draw->SwcullController) {
        FreeTagged(draw->SwcullController);
        draw->SwcullController = nullptr;
    }
    if (draw->Operations && draw->Operations->pfnDrawModuleNop)
        draw->Operations->pfnDrawModuleNop(hal);
    if (hal->DrawRecord) {
        FreeTagged(hal->DrawRecord);
        hal->DrawRecord = nullptr;
    }
    FreeTagged(draw);
    hal->DrawModule = nullptr;
    return HAL_OK;
}

uint32_t QueryDrawInfo(HAL_CONTEXT* hal, DRAW_INFO_RECORD* record) {
    const DRAW_OPS* ops = OpsOf(hal);
    if (!ops || !record)
        return HAL_OK;
    if (hal->Kind == HAL_CONTEXT_KIND_SHARED) {
        for (uint32_t k = 0; k < DRAW_INFO_POSITIONS; ++k)
            record->Draws[k] = ops->SharedDraws[k];
        return HAL_OK;
    }
    // Positions 3 to 5, 7 to 9, 13 to 15 and 17 to 19 by triangle and line-or-point groups.
    static constexpr uint32_t kPositions[DRAW_OPS_DEVICE_DRAWS] = {3, 4, 5, 7, 8, 9, 13, 14, 15, 17, 18, 19};
    for (uint32_t k = 0; k < DRAW_OPS_DEVICE_DRAWS; ++k)
        record->Draws[kPositions[k]] = ops->DeviceDraws[k];
    return HAL_OK;
}

// ---- the draw functions

namespace {
// What every draw function does before its slot: the render targets' use is tracked and the indexed mark set.
void MarkDrawStart(HAL_CONTEXT* hal, uint32_t indexed) {
    ForgetDrawLane(); // a draw of the general way may change what the lane was armed on
    TrackRenderTargetUse(hal);
    if (hal->Current3D)
        hal->Current3D->indexed = indexed;
}
} // namespace

uint32_t HalDrawPrimitive(HAL_CONTEXT* hal, uint32_t primitiveType, DRAW_ARGS* draw) {
    const DRAW_OPS* ops = OpsOf(hal);
    if (!ops)
        return HAL_FAILED;
    MarkDrawStart(hal, 0);
    return ops->pfnDrawPrimitiveOp(hal, primitiveType, draw);
}

namespace {
inline constexpr uint32_t kFillPoint = 1;               // D3DFILL_POINT
inline constexpr uint32_t kTextureFlagToTarget = 0x100; // the flag a texture hands to render target 0 after a draw
} // namespace

namespace {
inline constexpr uint32_t kStripSplitVertices = 8; // a program that splits strips splits them from here on
inline constexpr uint32_t kEmitDirtyBlocks = 0;    // the engine row's emission of the dirty register blocks

// True when another start moves no stream's base: every stream the declaration reads is bound at stride 0. The
// validation writes such a draw's stream block again (the same values), where the base-word writer would write
// nothing; such a draw goes the full way, so that each draw's words stay those of the validation.
bool StartMovesNoStream(const CONTEXT_3D* c) {
    const HW_VERTEX_DECL* decl =
        c->currentHwDecl ? c->currentHwDecl : (c->currentDecl ? &c->currentDecl->Decl : nullptr);
    if (!decl)
        return false;
    const uint32_t count = std::min<uint32_t>(decl->StreamCount, HW_DECL_MAX_STREAMS);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = decl->Streams[i].Stream;
        if (n < CONTEXT3D_STREAMS && c->streams[n].stride != 0)
            return false;
    }
    return true;
}

// The conditions of the short way for a draw not known to repeat the last one that went it: true, with the
// packet's header, when they hold; *newStart tells that the draw starts at another vertex than the last one.
bool ShortWayOpen(HAL_CONTEXT* hal, CONTEXT_3D* c, uint32_t primitiveType, uint32_t startVertex,
                  uint32_t primitiveCount, uint32_t* header, bool* newStart) {
    // The last draw went to the buffers path as this one would: same type, vertex-numbered start, no program it
    // could not batch, no pixel program that writes depth (it programs the targets again for every draw), and no
    // point list (it may sync after itself).
    if (c->drawPath != DRAW_PATH_BUFFERS || c->indexed != 0 || c->primitiveType != primitiveType ||
        primitiveType < kLineList || primitiveType > kTriangleFan || c->ffSkipDraw != CONTEXT3D_SKIP_NONE ||
        c->startIsByteOffset != 0 || PixelProgramWritesDepth(c) ||
        (c->engineDrawState && (c->engineDrawState->DrawRestrictions & DRAW_RESTRICT_ONE_BY_ONE) != 0))
        return false;
    const uint64_t count = DrawVerticesOfPrimitives(primitiveType, primitiveCount);
    const uint64_t least = primitiveType <= kLineStrip ? 2 : 3;
    if (count < least || count >= DRAW_SEQUENTIAL_LIMIT)
        return false;
    // A vertex program may split long strips into parts, each from its own start: those go the full way.
    if (primitiveType == kTriangleStrip && count >= kStripSplitVertices && c->currentVertexShader != 0)
        return false;
    // Nothing of the draw entry's own that runs per draw: no application case or patch, no forced software
    // vertex path, no cache invalidation after draws.
    if ((hal->GamePatch[GAME_PATCH_0_LOW] & DRAW_PATCH_0L_SYNC_BEFORE_DRAW) != 0 ||
        ((hal->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) != 0 && hal->ApplicationId != 0))
        return false;
    if (hal->Settings && (hal->Settings[DS_VKTDW_ForceSWTLPath] != 0 || hal->Settings[DS_VKTDW_InvalidateCache] != 0))
        return false;
    if (!DrawStateUnchanged(hal))
        return false;
    // Another start moves the streams' base words, which one GPU's buffer takes as they are.
    *newStart = c->startVertexNumber != startVertex;
    if (*newStart && StartMovesNoStream(c))
        return false;
    if (*newStart && (!hal->HwAdapter || hal->HwAdapter->GpuCount > 1))
        return false;
    const bool points = primitiveType >= kTriangleList && c->renderStates[D3DRS_FILLMODE] == kFillPoint;
    *header = DrawSequentialHeader(points ? kPointList : primitiveType, static_cast<uint32_t>(count));
    return true;
}

// A draw with nothing changed but its start vertex: the start is stored as the draw emitters store it, the
// stream handler binds the streams again, and the dirty register blocks go out (the streams' base words and
// their patch entries), as a validation with nothing else dirty would do. False when the binding changed
// anything a validation step reads beyond the base words (the marks are then left for the full way), or
// when the words did not go into the current buffer (a submission between: the full way writes everything).
// `following` (the draw's own packets) goes out in the same step as the base words where it can (`written`).
bool MoveStreamStart(HAL_CONTEXT* hal, CONTEXT_3D* c, uint32_t startVertex, EMIT_FOLLOWING* following) {
    SHADER_SUPPORT* support = c->shaderSupport;
    if (!support || !c->ops || !c->ops->pfnEmitDirtyState)
        return false;
    const uint32_t flags = support->flags, changeFlags = support->changeFlags;
    c->startIsByteOffset = 0;
    c->startVertexNumber = startVertex;
    // The base words alone, where nothing else of the binding or the emission has anything to write.
    if (EngineEmitStreamBases(hal, following))
        return (hal->SubmitFlags & CMDBUF_SUBMITTED_FLAG) == 0;
    MarkStateDirty(c, RSID_STREAM_SOURCES);
    RunDirtyStateHandlers(c);
    if (c->validateError || support->flags != flags || support->changeFlags != changeFlags) {
        MarkStateDirty(c, RSID_STREAM_SOURCES);
        return false;
    }
    c->ops->pfnEmitDirtyState(hal, kEmitDirtyBlocks);
    c->anyDirty = 0;
    return (hal->SubmitFlags & CMDBUF_SUBMITTED_FLAG) == 0;
}

// The start moved to `startVertex`, then the draw packet `header`: as one dword of its class appended, it goes out
// with the base words where they move. The group's record is built here only, so that a draw from the same start
// pays nothing for it. False as MoveStreamStart, or when the packet could not be appended.
bool MoveStartWithDrawPacket(HAL_CONTEXT* hal, CONTEXT_3D* c, uint32_t startVertex, uint32_t header) {
    static constexpr CMDBUF_APPEND_PART kDrawPart{DRAW_CLASS_DRAW, 1, 1};
    static constexpr CMDBUF_GROUP_SHAPE kDrawShape = CmdBufGroupShape(&kDrawPart, 1);
    EMIT_FOLLOWING drawPacket{&kDrawShape, &header, nullptr, 0, false};
    return MoveStreamStart(hal, c, startVertex, &drawPacket) &&
           (drawPacket.written || CmdBufAppendPacket(hal, DRAW_CLASS_DRAW, &header, 1));
}
} // namespace

// ---- the draw lane (engine/draw_reuse_services.h)

namespace {
// One stream the lane moves: the image word of its start offset, read from a binding of `offset` and `stride` into a
// buffer of `bytes`.
struct DRAW_LANE_STREAM {
    uint32_t* imageOffset;
    uint32_t offset, stride;
    uint64_t bytes;
    // The bytes of the buffer from the start offset the engine holds (a draw at that start reads them); kept while
    // a non-indexed lane holds (LaneKeepOneBase).
    uint64_t left;
};

// Whole blocks of the lane append (hal/cmdbuf_append_services.h).
constexpr uint32_t WholeBlocks(uint32_t n, uint32_t block) {
    return (n + block - 1) / block * block;
}
inline constexpr uint32_t kLaneWords =
    WholeBlocks(EMIT_STREAM_LANE_WORDS + INDEX_BUFFER_DRAW_GROUP::WordCount, CMDBUF_LANE_WORD_BLOCK);
inline constexpr uint32_t kLanePatches = WholeBlocks(HW_DECL_MAX_STREAMS + 1, CMDBUF_LANE_PATCH_BLOCK);
inline constexpr uint32_t kLaneAloneWords = WholeBlocks(INDEX_BUFFER_DRAW_GROUP::WordCount, CMDBUF_LANE_WORD_BLOCK);

static_assert(INDEX_BUFFER_DRAW_GROUP::WordCount == 4, "the lane writes a draw's index-buffer packet as four words");
// The group of a draw from another base of a lane of one stream that IndexedDrawFromMovedBase writes (the usual one):
// the pixel-phase register's packet and the stream block's of one word (two words each), then the draw's packets.
// With the render-target packet in front (a full-engine chip's target in the aperture) the group is longer and the
// lane's general way takes the draw.
inline constexpr uint32_t kLaneOneStreamIndexedWords = 2 + 2 + INDEX_BUFFER_DRAW_GROUP::WordCount;
// Process-wide, like the draw reuse records and the repeat key, and as unsynchronised: the runtime calls one device
// at a time.
// Armed (`context` set) only where everything a draw depends on that may move without the state generation was found
// clear (LaneConditionsClear): those things move only through a draw that does not go through the lane (each such
// draw forgets the lane before it changes anything: the short ways here, the full way through the fixed-function
// preparation and the dirty emission) or a device function (which moves the generation). A draw through the lane
// changes none of them, so a lane still armed for this context and the generation it was armed at holds.
struct DRAW_LANE {
    const CONTEXT_3D* context; // null: none
    uint64_t key;              // the draws it takes: kind (indexed) and primitive type
    uint64_t movedKey;         // the key where a draw from another start moves one stream's base word, else none
    uint32_t generation;
    const uint32_t* generationNow;
    uint32_t packetType;            // the sequential packet's type (a point list under point fill)
    uint32_t headerOfNone;          // the draw packet's header for a count of 0 (sequential, or from the index buffer)
    uint32_t leastCount, mostCount; // vertices (indices) a draw the lane takes names
    uint32_t perPrimitive, extra;   // vertices (indices) of n primitives: n x perPrimitive + extra
    uint64_t span;                  // mostCount - leastCount
    // The draw functions' argument limits for the state the lane was armed on (DrawArgumentLimits), and what a draw
    // the lane takes is held to by them in place of those checks: start + count (first + named vertices) at most
    // vertexEnd, a non-indexed draw's count (the highest named index + 1) at most engineEnd, start index + count at
    // most indexEnd (which the index buffer's own bytes bound as well).
    DRAW_ARGUMENT_LIMITS limits;
    uint64_t vertexEnd, engineEnd, indexEnd;
    // A draw from the start the engine holds reads count vertices with count - leastHere <= spanHere: the counts the
    // packet takes whose vertices every stream's buffer holds from there. leastHere is kLaneSpanUnknown (no count
    // passes) until a draw from that start works them out.
    uint64_t leastHere, spanHere;
    CONTEXT_3D* const* current; // the process's current context, which must stay the lane's
    const HW_GPU_INFO* gpu0;
    const uint32_t* resyncHeld;
    const HW_REG_DIRTY_LIST* dirty;
    uint32_t trackedCount;
    HAL_SURFACE* tracked[2];       // the render target and its resampled companion: a recorded use goes the short way
    HAL_SURFACE *texture, *target; // the texture whose flag a non-indexed draw hands to the target (null: none)
    uint32_t streamCount;
    uint32_t strided; // a stream of the lane has a stride: another start moves its base word
    DRAW_LANE_STREAM streams[HW_DECL_MAX_STREAMS];
    // The streams' base words staged, then the draw's own packet; the streams' patch entries, then the index
    // buffer's. The base words' entries carry the start offsets, the index buffer's its allocation offset.
    uint32_t words[kLaneWords];
    D3DDDI_PATCHLOCATIONLIST patches[kLanePatches];
    // The draw's packets alone (their words and entry in `alone`), and behind the base words.
    uint32_t alone[kLaneAloneWords];
    D3DDDI_PATCHLOCATIONLIST aloneIndex[CMDBUF_LANE_PATCH_BLOCK];
    CMDBUF_LANE_GROUP drawGroup, baseAndDrawGroup;
    // The index buffer's address word (bit 0 apart) and allocation offset for index 0, bit 0 and index size.
    uint32_t indexAddress, indexAperture, indexAllocationOffset, indexSize;
    CMDBUF_LANE_ROOM room;
};
DRAW_LANE g_lane{};
uint64_t g_laneDrawsBefore = 0; // draws through the lane's rooms before the current one (each draw appends one group)
inline constexpr uint64_t kLaneSpanUnknown = ~uint64_t{0};

// The whole type is kept: the lane takes draws before their type is checked.
constexpr uint64_t LaneKey(uint32_t indexed, uint32_t type) {
    return uint64_t{indexed} << 32 | type;
}
// A key no draw has (its kind is neither 0 nor 1).
inline constexpr uint64_t kNoLaneKey = ~uint64_t{0};

// One past a last vertex (index) of the argument limits; no limit stays none.
constexpr uint64_t OnePast(uint64_t last) {
    return last == DRAW_NO_LIMIT ? last : last + 1;
}

constexpr CMDBUF_APPEND_PART kLaneDrawPart{DRAW_CLASS_DRAW, 1, 1};
constexpr CMDBUF_GROUP_SHAPE kLaneDrawShape = CmdBufGroupShape(&kLaneDrawPart, 1);

// Vertices (or indices) of n primitives of a type the lane takes (line list to triangle fan): n x per + extra.
struct LANE_COUNT {
    uint32_t per, extra;
};
constexpr LANE_COUNT LaneCountOf(uint32_t type) {
    switch (type) {
        case kLineList:
            return {2, 0};
        case kLineStrip:
            return {1, 1};
        case kTriangleList:
            return {3, 0};
        default:
            return {1, 2};
    }
}

// Nothing that moves without the state generation stands against the lane of `c`: no mark, no submission, no other
// current context, no change of the GPU mask, no request of GPU 0 to write everything, no resync waiting, no register
// block listed dirty, no use of the target recorded.
bool LaneConditionsClear(const HAL_CONTEXT* hal, const CONTEXT_3D* c) {
    const DRAW_LANE& l = g_lane;
    if ((c->anyDirty | c->fullEmit) != 0 || (hal->SubmitFlags & CMDBUF_SUBMITTED_FLAG) || *l.current != c ||
        ((c->gpuMask ^ c->prevGpuMask) | c->gpuMaskGrew) != 0 || l.dirty->count != 0)
        return false;
    const HW_GPU_INFO& gpu0 = *l.gpu0;
    if (gpu0.Engine3D.ReemitWord || (gpu0.ResyncPending != 0 && *l.resyncHeld == 0))
        return false;
    for (uint32_t k = 0; k < l.trackedCount; ++k)
        if (l.tracked[k]->OperationHistory)
            return false;
    return true;
}

// The lane holds for a draw of `key` by the current context: armed by this context for such draws and the state
// generation unmoved (see DRAW_LANE). Where assertions are compiled in, the conditions it was armed on are checked
// again: a writer that changed one of them without forgetting the lane stops the program there.
// `held`: the key compared, DRAW_LANE::movedKey for the draws from another start of a lane of one strided stream.
inline bool LaneHolds(const HAL_CONTEXT* hal, const CONTEXT_3D* c, uint64_t key,
                      uint64_t DRAW_LANE::*held = &DRAW_LANE::key) {
    const DRAW_LANE& l = g_lane;
    const bool holds = l.context == c && l.*held == key && l.generation == *l.generationNow;
#ifndef NDEBUG
    if (holds) {
        const DRAW_ARGUMENT_LIMITS& now = DrawArgumentLimits(c);
        if (!LaneConditionsClear(hal, c) || c->fallbackAllowed != 0 || c->validateError != 0 ||
            hal->DrawValidated != 1 || now.decl != l.limits.decl || now.noVertex != l.limits.noVertex ||
            now.lastVertex != l.limits.lastVertex || now.engineLast != l.limits.engineLast ||
            now.indexEnd != l.limits.indexEnd || c->renderTargets[0] == nullptr) {
            std::fprintf(stderr, "draw lane: a condition it was armed on changed without forgetting it\n");
            std::abort();
        }
    }
#else
    (void)hal;
#endif
    return holds;
}

// The counts a draw from the start the engine holds may name are not known (none passes the compare).
inline void LaneForgetSpan(DRAW_LANE& l) {
    l.leastHere = kLaneSpanUnknown;
    l.spanHere = 0;
}

// Works out the counts a draw from the start the engine holds (`start`) may name (leastHere, spanHere) where they are
// not known yet: the packet's, what every strided stream's buffer holds from there, and what the argument limits
// leave from there. False where they were known already. Out of line: once per start a draw from it finds.
[[gnu::noinline]] bool LaneSpanWorkedOut(DRAW_LANE& l, uint64_t start) {
    if (l.leastHere != kLaneSpanUnknown)
        return false;
    uint64_t most = std::min<uint64_t>(l.mostCount, start < l.vertexEnd ? l.vertexEnd - start : 0);
    for (uint32_t k = 0; k < l.streamCount; ++k)
        if (l.streams[k].stride != 0)
            most = std::min(most, l.streams[k].left / l.streams[k].stride);
    // No count at all where even the least does not fit: a least that no count reaches.
    l.leastHere = most >= l.leastCount ? l.leastCount : kLaneSpanUnknown - 1;
    l.spanHere = most >= l.leastCount ? most - l.leastCount : 0;
    return true;
}

// A stream's start offset for a start (base) vertex `start`; -1 where it leaves its buffer (`through`: the vertices
// past the start that the draw reads, 0 when only the base counts). The engine holds the offsets of the context's
// start vertex (the lane is prepared with the start a vertex number and no fixed stream base), so another start
// moves them exactly when a stream has a stride.
inline int64_t LaneStreamOffset(const DRAW_LANE_STREAM& s, int64_t start, uint64_t through) {
    const int64_t offset = int64_t{s.offset} + start * int64_t{s.stride};
    return offset < 0 || uint64_t(offset) + through * s.stride > s.bytes ? -1 : offset;
}
// The start offsets of the lane's streams into their patch entries; false when one leaves its buffer.
inline bool LaneStreamOffsets(DRAW_LANE& l, int64_t start, uint64_t through) {
    for (uint32_t k = 0; k < l.streamCount; ++k) {
        const int64_t offset = LaneStreamOffset(l.streams[k], start, through);
        if (offset < 0)
            return false;
        l.patches[k].AllocationOffset = static_cast<uint32_t>(offset);
    }
    return true;
}

// A stream's base offset becomes the one the engine holds.
inline void LaneKeepOffset(DRAW_LANE_STREAM& s, uint32_t offset) {
    *s.imageOffset = offset;
    s.left = s.bytes - offset;
}
// The base offsets now in the patch entries become those the engine holds, with the start the draw emitters store.
inline void LaneKeepOffsets(DRAW_LANE& l, CONTEXT_3D* c, uint32_t start) {
    for (uint32_t k = 0; k < l.streamCount; ++k)
        LaneKeepOffset(l.streams[k], l.patches[k].AllocationOffset);
    LaneForgetSpan(l);
    c->startVertexNumber = start;
}
// The same for a lane of one stream whose offset the caller wrote into the entry appended.
inline void LaneKeepOneOffset(DRAW_LANE& l, CONTEXT_3D* c, uint32_t start, int64_t offset) {
    LaneKeepOffset(l.streams[0], static_cast<uint32_t>(offset));
    LaneForgetSpan(l);
    c->startVertexNumber = start;
}
// The same for an indexed lane: only the non-indexed draws from the held start read the bytes left and the counts
// from there (a lane armed for them works them out again), so an indexed lane keeps the offset and the base alone.
inline void LaneKeepOneBase(DRAW_LANE& l, CONTEXT_3D* c, uint32_t base, int64_t offset) {
    *l.streams[0].imageOffset = static_cast<uint32_t>(offset);
    c->startVertexNumber = base;
}

// The lane for the draws of the current context like the one that has just gone the short way: false, with no lane,
// where one of its conditions does not hold (several GPUs, the aperture epilogue, a declared stream outside video
// memory, an allocation the current list does not name yet, a locked index buffer, draw packets whose room does not
// follow the base words').
bool PrepareDrawLane(HAL_CONTEXT* hal, CONTEXT_3D* c, uint32_t indexed, uint32_t type) {
    DRAW_LANE& l = g_lane;
    l.context = nullptr;
    HW_ADAPTER* adapter = hal->HwAdapter;
    CONTEXT_3D_STATE* state = &c->state;
    if (hal->Kind != HAL_CONTEXT_KIND_DEVICE || !hal->CmdBufManager || !hal->CmdBufManager->SubmitState || !adapter ||
        adapter->GpuCount != 1 || !adapter->GpuInfo || !state->regImage || !state->regDirtyList ||
        c->startIsByteOffset != 0 ||
        (UmdChipTraits(c->chipType).ApertureDrawEpilogue && (state->regImage->words[IMG_REG_2040] & 1) != 0))
        return false;
    l.generationNow = DrawStateGenerationWord();
    l.current = &Context3DProcessState().current;
    l.gpu0 = &adapter->GpuInfo[0];
    l.resyncHeld = &adapter->ResyncHeld;
    l.dirty = state->regDirtyList;
    HAL_SURFACE* target = c->renderTargets[0];
    l.trackedCount = 0;
    if (target) {
        l.tracked[l.trackedCount++] = target;
        if (target->Resampled)
            l.tracked[l.trackedCount++] = target->Resampled;
    }
    // Armed only on what is clear now (asked first: it costs less than the staging).
    if (!target || !LaneConditionsClear(hal, c))
        return false;
    // The argument limits of the state the lane is armed on: they stand while it holds (a device function moves the
    // generation), and the draws it takes are checked against them.
    l.limits = DrawArgumentLimits(c);
    if (l.limits.noVertex)
        return false;
    l.vertexEnd = l.limits.decl ? OnePast(l.limits.lastVertex) : DRAW_NO_LIMIT;
    l.engineEnd = l.limits.decl ? OnePast(l.limits.engineLast) : DRAW_NO_LIMIT;
    // An indexed draw's index range ends at index DRAW_MIN_INDEX_UNKNOWN - 1 at most: a range that starts at the
    // mark of none named fails the check of its end (LaneIndexedArgumentsFit), and the full way takes it.
    if (indexed)
        l.engineEnd = std::min<uint64_t>(l.engineEnd, DRAW_MIN_INDEX_UNKNOWN);
    EMIT_STREAM_LANE staged;
    if (!EngineStageStreamLane(hal, &staged))
        return false;
    l.key = LaneKey(indexed, type);
    l.movedKey = kNoLaneKey;
    HAL_SURFACE* texture = c->stages[0].texture;
    const bool hands = !indexed && texture && target;
    l.texture = hands ? texture : nullptr;
    l.target = hands ? target : nullptr;
    const bool points = type >= kTriangleList && c->renderStates[D3DRS_FILLMODE] == kFillPoint;
    l.packetType = points ? kPointList : type;
    l.headerOfNone = DrawSequentialHeader(l.packetType, 0);
    l.leastCount = type <= kLineStrip ? 2 : 3;
    l.perPrimitive = LaneCountOf(type).per;
    l.extra = LaneCountOf(type).extra;
    l.mostCount = indexed ? DRAW_MAX_COUNT
                          : (type == kTriangleStrip && c->currentVertexShader != 0 ? kStripSplitVertices - 1
                                                                                   : DRAW_SEQUENTIAL_LIMIT - 1);
    // A non-indexed draw's vertices less one are the highest vertex the engine fetches of a stream without a stride.
    if (!indexed)
        l.mostCount = static_cast<uint32_t>(std::min<uint64_t>(l.mostCount, l.engineEnd));
    if (l.mostCount < l.leastCount)
        return false;
    l.span = l.mostCount - l.leastCount;
    LaneForgetSpan(l);
    // The streams: their bindings and their patch entries.
    l.streamCount = staged.streamCount;
    l.strided = 0;
    for (uint32_t k = 0; k < staged.streamCount; ++k) {
        const CONTEXT3D_STREAM& s = c->streams[staged.streams[k].context3dStream];
        const uint32_t index = CmdBufListedAllocation(hal, staged.streams[k].handle);
        uint32_t* const imageOffset = &state->regImage->words[IMG_BIND_STREAM_OFFSET + staged.streams[k].stream];
        // The offset the engine holds is the binding's from the context's start vertex (as EngineEmitStreamBases
        // works it out).
        const uint64_t bytes = s.buffer ? HalSurfaceSizeBytes(s.buffer) : 0;
        if (!s.buffer || index == CMDBUF_NOT_LISTED || *imageOffset != s.offset + c->startVertexNumber * s.stride ||
            *imageOffset > bytes)
            return false;
        l.streams[k] = {imageOffset, s.offset, s.stride, bytes, bytes - *imageOffset};
        l.strided |= s.stride != 0 ? 1 : 0;
        const uint32_t id = EMIT_ID_STREAM + staged.streams[k].stream;
        l.patches[k] =
            D3DDDI_PATCHLOCATIONLIST{index, id & CMDBUF_SLOT_ID_MASK, id, 0, staged.streams[k].patchWord * 4, 0};
    }
    if (l.streamCount == 1 && l.strided)
        l.movedKey = l.key;
    for (uint32_t i = 0; i < staged.wordCount; ++i)
        l.words[i] = staged.words[i];
    const CMDBUF_APPEND_PART basePart{EMIT_PACKET_CLASS, staged.reserved, staged.wordCount};
    CMDBUF_GROUP_SHAPE drawShape = kLaneDrawShape;
    uint32_t drawPatches = 0;
    if (indexed) {
        INDEX_BUFFER_LANE index{};
        if (!IndexBufferLaneTemplate(hal, &index) || index.Buffer->LockCount != 0 || index.IndexSize == 0)
            return false;
        const uint32_t listed = CmdBufListedAllocation(hal, HalSurfaceAllocationHandle(index.Buffer));
        if (listed == CMDBUF_NOT_LISTED)
            return false;
        l.indexAddress = index.AddressWord & ~1u;
        l.indexAperture = index.AddressWord & 1u;
        l.indexAllocationOffset = index.AllocationOffset;
        l.indexSize = index.IndexSize;
        l.headerOfNone = DrawIndexBufferHeader(type, index.IndexSize, 0);
        l.indexEnd = std::min<uint64_t>(l.limits.indexEnd, index.Bytes / index.IndexSize);
        const D3DDDI_PATCHLOCATIONLIST entry{listed, PATCH_SPLIT & CMDBUF_SLOT_ID_MASK, PATCH_SPLIT, 0, 0, 0};
        l.patches[l.streamCount] = entry;
        l.patches[l.streamCount].PatchOffset = (staged.wordCount + 3) * 4;
        l.aloneIndex[0] = entry;
        l.aloneIndex[0].PatchOffset = 3 * 4;
        l.words[staged.wordCount] = l.words[staged.wordCount + 1] = l.alone[0] = l.alone[1] = CMD_NOP_WORD;
        drawShape = INDEX_BUFFER_DRAW_GROUP::Shape;
        drawPatches = 1;
    }
    const CMDBUF_GROUP_SHAPE baseShape = CmdBufPartThenShape(basePart, drawShape, false);
    // Both shapes on one side of the class switch, ending in the same class, of the same weight: the room counted
    // for the larger holds for either.
    if (!baseShape.Valid || baseShape.Sides != drawShape.Sides || baseShape.LastClass != drawShape.LastClass ||
        baseShape.LastReserved != drawShape.LastReserved || baseShape.Weight != drawShape.Weight)
        return false;
    l.drawGroup = CMDBUF_LANE_GROUP{l.alone, drawShape.Words, l.aloneIndex, drawPatches, drawShape.Weight};
    l.baseAndDrawGroup =
        CMDBUF_LANE_GROUP{l.words, baseShape.Words, l.patches, l.streamCount + drawPatches, baseShape.Weight};
    // An indexed draw from another base takes the lane's own way only where the base words are the usual ones; any
    // other group goes the general way (IndexedDrawThroughLane).
    if (indexed && baseShape.Words != kLaneOneStreamIndexedWords)
        l.movedKey = kNoLaneKey;
    g_laneDrawsBefore += CmdBufLaneGroupsAppended(&l.room);
    l.room = CMDBUF_LANE_ROOM{};
    l.room.Largest = baseShape;
    l.room.LargestPatches = l.streamCount + drawPatches;
    l.generation = DrawStateGeneration();
    // The short way's repeat key names a start the lane's draws may move: none stands while the lane is armed.
    ForgetDrawRepeatKey();
    // The per-draw words a validation with nothing changed consumes, as the short way left them: a draw through the
    // lane leaves them so.
    c->fallbackAllowed = 0;
    c->validateError = 0;
    hal->DrawValidated = 1;
    l.context = c;
    return true;
}

// A draw the lane takes leaves the words the validation consumes as the draw that armed the lane left them (see
// PrepareDrawLane): nothing changes them while it holds. Each such draw appends one group through the lane's room,
// which counts them (DrawLaneDraws).

// The flag a non-indexed draw hands from the texture to the target, as the short way hands it.
inline void LaneHandTextureFlag(const DRAW_LANE& l) {
    if (l.texture)
        SetHalSurfaceFlagWord(l.target,
                              HalSurfaceFlagWord(l.target) | (HalSurfaceFlagWord(l.texture) & kTextureFlagToTarget));
}

// The indices and vertices an indexed draw of `count` indices names, against the argument limits of the state the
// lane was armed on, as the draw function's checks hold them: its indices inside the index buffer, and the vertices
// the application says they name (none named: no range to check) inside every stream.
inline bool LaneIndexedArgumentsFit(const DRAW_LANE& l, const INDEXED_SHORT_DRAW& draw, uint64_t count) {
    if (uint64_t{draw.startIndex} + count > l.indexEnd)
        return false;
    // A range that starts at the mark of none named names no vertex the engine may fetch either: an indexed lane's
    // engineEnd is below it (PrepareDrawLane).
    if (draw.numVertices == 0)
        return draw.minIndex != DRAW_MIN_INDEX_UNKNOWN;
    const int64_t first = int64_t{draw.baseVertex} + draw.minIndex;
    return first >= 0 && uint64_t(first) + draw.numVertices <= l.vertexEnd &&
           uint64_t{draw.minIndex} + draw.numVertices <= l.engineEnd;
}

// The draws the lane takes most: from the start (base vertex) the engine holds, with the counts from there known and
// room left in the buffer, in line in DrawThroughArmedLane and IndexedDrawThroughArmedLane without a call, and from
// another start of a lane of one stream, reached from there by a jump; any other draw the lane may take goes
// DrawThroughLane or IndexedDrawThroughLane, which do the same for these. Each checks the draw's arguments as the draw
// functions' checks would (its callers take a draw before those checks): the type by the lane's key, the count by the
// packet's span, the vertices and indices by the argument limits (folded into the span from the held start).
[[gnu::always_inline]] inline bool DrawFromHeldStart(HAL_CONTEXT* hal, CONTEXT_3D* c, uint32_t type, uint32_t start,
                                                     uint32_t primitiveCount) {
    DRAW_LANE& l = g_lane;
    if (!LaneHolds(hal, c, LaneKey(0, type)) || start != c->startVertexNumber)
        return false;
    const uint64_t count = uint64_t{primitiveCount} * l.perPrimitive + l.extra;
    const uint32_t header = DrawHeaderWithCount(l.headerOfNone, static_cast<uint32_t>(count));
    if (count - l.leastHere > l.spanHere || !CmdBufLaneAppendFixed<1, false>(hal, &l.room, &header, l.drawGroup.Weight))
        return false;
    LaneHandTextureFlag(l);
    return true;
}
// A draw from another start of a lane of one stream, with room left: as DrawThroughLane. Apart from the draw from
// the held start (its caller's jump to it is its only call), so that the registers it needs are not saved for that
// one.
[[gnu::noinline]] bool DrawFromMovedStart(HAL_CONTEXT* hal, CONTEXT_3D* c, uint32_t type, uint32_t start,
                                          uint32_t primitiveCount) {
    DRAW_LANE& l = g_lane;
    if (!LaneHolds(hal, c, LaneKey(0, type), &DRAW_LANE::movedKey))
        return false;
    const uint64_t count = uint64_t{primitiveCount} * l.perPrimitive + l.extra;
    if (count - l.leastCount > l.span || uint64_t{start} + count > l.vertexEnd)
        return false;
    const int64_t offset = LaneStreamOffset(l.streams[0], int64_t{start}, count);
    CMDBUF_LANE_SPACE space;
    if (offset < 0 || !CmdBufLaneAppendEntries<1, false>(hal, &l.room, l.baseAndDrawGroup, &space))
        return false;
    space.Words[l.baseAndDrawGroup.WordCount - 1] = DrawHeaderWithCount(l.headerOfNone, static_cast<uint32_t>(count));
    space.Entries[0].AllocationOffset = static_cast<uint32_t>(offset);
    LaneKeepOneOffset(l, c, start, offset);
    LaneHandTextureFlag(l);
    return true;
}
// The indexed draws of the lane read the caller's argument record one 4-byte field at a time: read as blocks, the
// fields would wait on the caller's store of the one it has just changed, which the processor cannot forward into a
// wider load.
inline INDEXED_SHORT_DRAW LaneIndexedArguments(const D3DDDIARG_DRAWINDEXEDPRIMITIVE& a) {
    return {a.PrimitiveType, a.BaseVertexIndex, a.MinIndex, a.NumVertices, a.StartIndex, a.PrimitiveCount};
}
// An indexed draw from the held base; a base below 0 is left to the draw function's own way.
[[gnu::always_inline]] inline bool IndexedDrawFromHeldBase(HAL_CONTEXT* hal, CONTEXT_3D* c,
                                                           const D3DDDIARG_DRAWINDEXEDPRIMITIVE& a) {
    DRAW_LANE& l = g_lane;
    const INDEXED_SHORT_DRAW draw = LaneIndexedArguments(a);
    if (!LaneHolds(hal, c, LaneKey(1, draw.primitiveType)) || draw.baseVertex < 0)
        return false;
    const uint64_t count = uint64_t{draw.primitiveCount} * l.perPrimitive + l.extra;
    if (count - l.leastCount > l.span || !LaneIndexedArgumentsFit(l, draw, count))
        return false;
    // The index-buffer packet's header and address behind its two no-op words, and its entry's offset.
    const uint32_t bytes = draw.startIndex * l.indexSize;
    return CmdBufLaneAppendOwnWords<INDEX_BUFFER_DRAW_GROUP::WordCount, 1, false>(
        hal, &l.room, l.drawGroup, DrawHeaderWithCount(l.headerOfNone, static_cast<uint32_t>(count)),
        (l.indexAddress + bytes) | l.indexAperture, {l.indexAllocationOffset + bytes});
}
// An indexed draw from another base vertex of a lane of one stream whose group is the usual eight words, with room
// left: as IndexedDrawThroughLane. Apart as DrawFromMovedStart. The room is checked with the arguments, so that the
// append cannot fail and the start it moves is stored before it: nothing the function holds is then live across the
// append, and it saves no register.
[[gnu::noinline]] bool IndexedDrawFromMovedBase(HAL_CONTEXT* hal, CONTEXT_3D* c,
                                                const D3DDDIARG_DRAWINDEXEDPRIMITIVE& a) {
    DRAW_LANE& l = g_lane;
    const INDEXED_SHORT_DRAW draw = LaneIndexedArguments(a);
    if (!LaneHolds(hal, c, LaneKey(1, draw.primitiveType), &DRAW_LANE::movedKey) || draw.baseVertex < 0)
        return false;
    const uint64_t count = uint64_t{draw.primitiveCount} * l.perPrimitive + l.extra;
    if (count - l.leastCount > l.span || !LaneIndexedArgumentsFit(l, draw, count))
        return false;
    const int64_t offset = LaneStreamOffset(l.streams[0], int64_t{draw.baseVertex}, 0);
    const uint32_t bytes = draw.startIndex * l.indexSize;
    if (offset < 0 || l.room.Left == 0)
        return false;
    const uint32_t header = DrawHeaderWithCount(l.headerOfNone, static_cast<uint32_t>(count));
    const uint32_t address = (l.indexAddress + bytes) | l.indexAperture;
    const uint32_t indexOffset = l.indexAllocationOffset + bytes;
    LaneKeepOneBase(l, c, static_cast<uint32_t>(draw.baseVertex), offset);
    // The stream's base words as staged, then the index-buffer packet's no-op words, header and address; the stream's
    // entry with the new base offset, the index buffer's with its offset. The lane's own arrays named, not the group's
    // pointers to them: their places are known where this is compiled.
    const CMDBUF_LANE_GROUP group{l.words, kLaneOneStreamIndexedWords, l.patches, 2, l.baseAndDrawGroup.Weight};
    (void)CmdBufLaneAppendOwnWords<kLaneOneStreamIndexedWords, 2, false, true>(
        hal, &l.room, group, header, address, {static_cast<uint32_t>(offset), indexOffset});
    return true;
}

// A non-indexed draw through the lane: false, with nothing written or changed, where the lane does not take it.
bool DrawThroughLane(HAL_CONTEXT* hal, CONTEXT_3D* c, uint32_t type, uint32_t start, uint32_t primitiveCount) {
    DRAW_LANE& l = g_lane;
    if (!LaneHolds(hal, c, LaneKey(0, type)))
        return false;
    const uint64_t count = uint64_t{primitiveCount} * l.perPrimitive + l.extra;
    const uint32_t header = DrawHeaderWithCount(l.headerOfNone, static_cast<uint32_t>(count));
    if (start == c->startVertexNumber) {
        // The count against the packet's limits, the buffers and the argument limits from here, in one compare (the
        // subtraction wraps below the least, and for every count while they are not known).
        if (count - l.leastHere > l.spanHere && (!LaneSpanWorkedOut(l, start) || count - l.leastHere > l.spanHere))
            return false;
        if (!CmdBufLaneAppendFixed<1>(hal, &l.room, &header, l.drawGroup.Weight))
            return false;
    } else {
        if (count - l.leastCount > l.span || uint64_t{start} + count > l.vertexEnd || !l.strided)
            return false; // every stream at stride 0: the full way writes their words again
        l.words[l.baseAndDrawGroup.WordCount - 1] = header;
        if (!LaneStreamOffsets(l, int64_t{start}, count) || !CmdBufLaneAppend(hal, &l.room, l.baseAndDrawGroup))
            return false;
        LaneKeepOffsets(l, c, start);
    }
    LaneHandTextureFlag(l);
    return true;
}

// An indexed draw through the lane, as DrawThroughLane (no repeat key stands while the lane holds).
bool IndexedDrawThroughLane(HAL_CONTEXT* hal, CONTEXT_3D* c, const INDEXED_SHORT_DRAW& draw) {
    DRAW_LANE& l = g_lane;
    if (!LaneHolds(hal, c, LaneKey(1, draw.primitiveType)))
        return false;
    const uint64_t count = uint64_t{draw.primitiveCount} * l.perPrimitive + l.extra;
    if (count - l.leastCount > l.span || !LaneIndexedArgumentsFit(l, draw, count))
        return false;
    const auto base = static_cast<uint32_t>(draw.baseVertex);
    if (base != c->startVertexNumber && !l.strided)
        return false; // as DrawThroughLane
    // The header and the address of the index-buffer packet behind its two no-op words, and its entry's offset.
    const uint32_t bytes = draw.startIndex * l.indexSize;
    const uint32_t header = DrawHeaderWithCount(l.headerOfNone, static_cast<uint32_t>(count));
    const uint32_t address = (l.indexAddress + bytes) | l.indexAperture;
    const uint32_t offset = l.indexAllocationOffset + bytes;
    if (base == c->startVertexNumber) {
        if (!CmdBufLaneAppendOwnWords<INDEX_BUFFER_DRAW_GROUP::WordCount, 1>(hal, &l.room, l.drawGroup, header, address,
                                                                             {offset}))
            return false;
    } else {
        uint32_t* const packet = l.words + l.baseAndDrawGroup.WordCount - INDEX_BUFFER_DRAW_GROUP::WordCount;
        packet[2] = header;
        packet[3] = address;
        l.patches[l.streamCount].AllocationOffset = offset;
        if (!LaneStreamOffsets(l, int64_t{draw.baseVertex}, 0) || !CmdBufLaneAppend(hal, &l.room, l.baseAndDrawGroup))
            return false;
        LaneKeepOffsets(l, c, base);
    }
    return true;
}
} // namespace

void ForgetDrawLane() {
    g_lane.context = nullptr;
}

uint64_t DrawLaneDraws() {
    return g_laneDrawsBefore + CmdBufLaneGroupsAppended(&g_lane.room);
}

namespace {
// A draw the short way takes, with its conditions found to hold and the target's use tracked: the lane armed on what
// it finds takes it where it can, its words those the short way would write, so that the short way's own emission
// runs only where the lane is not armed or does not take the draw. Otherwise no lane stands; where one was armed (the
// lane refused the draw: no room left, say), the short way arms it again behind its own words.
// The room is counted as soon as the lane is armed, so that the armed lane's own way (`armedWay`, the code every
// later draw of the lane runs) can take this draw; the lane's general way (`throughLane`) takes what it refuses. So
// the draw that arms the lane after a submission runs no lane code of its own besides the arming: code not run since
// the submission is what such a draw pays for most.
enum class SHORT_WAY_LANE { Took, Refused, NotArmed };
template <typename ArmedWay, typename ThroughLane>
SHORT_WAY_LANE LaneTakesShortWayDraw(HAL_CONTEXT* hal, CONTEXT_3D* c, uint32_t indexed, uint32_t type,
                                     ArmedWay armedWay, ThroughLane throughLane) {
    if (!PrepareDrawLane(hal, c, indexed, type))
        return SHORT_WAY_LANE::NotArmed;
    if ((CmdBufLaneRoomFor(hal, &g_lane.room) && armedWay()) || throughLane())
        return SHORT_WAY_LANE::Took;
    ForgetDrawLane();
    return SHORT_WAY_LANE::Refused;
}

// The short way of a draw the lane did not take. Out of line: a draw the lane takes does not pay for its registers.
[[gnu::noinline]] bool DrawShortWay(HAL_CONTEXT* hal, CONTEXT_3D* c, uint32_t primitiveType, uint32_t startVertex,
                                    uint32_t primitiveCount) {
    // A draw that repeats the last one to go this way, with nothing changed since, finds every condition as that
    // one did; otherwise they are all checked.
    // The lane is armed again on what a draw that goes this way finds, and takes the draw itself where it can.
    ForgetDrawLane();
    // No GPU resync waiting (the adapter's, asked for every draw).
    const HW_ADAPTER* adapter = hal->HwAdapter;
    uint32_t header = 0;
    bool newStart = false;
    const bool repeats = DrawRepeats(hal, primitiveType, startVertex, primitiveCount, &header);
    if ((adapter && adapter->GpuInfo && adapter->GpuInfo[0].ResyncPending != 0 && adapter->ResyncHeld == 0) ||
        (!repeats && !ShortWayOpen(hal, c, primitiveType, startVertex, primitiveCount, &header, &newStart))) {
        ForgetDrawRepeat();
        return false;
    }
    // Uses of the target recorded since (none without a device function between) are tracked first, as every
    // draw does; any mark that leaves sends the draw the full way.
    TrackRenderTargetUse(hal);
    if (c->anyDirty) {
        ForgetDrawRepeat();
        return false;
    }
    const SHORT_WAY_LANE lane = LaneTakesShortWayDraw(
        hal, c, 0, primitiveType, [&] { return DrawThroughArmedLane(hal, primitiveType, startVertex, primitiveCount); },
        [&] { return DrawThroughLane(hal, c, primitiveType, startVertex, primitiveCount); });
    if (lane == SHORT_WAY_LANE::Took)
        return true;
    if (!(newStart ? MoveStartWithDrawPacket(hal, c, startVertex, header)
                   : CmdBufAppendPacket(hal, DRAW_CLASS_DRAW, &header, 1))) {
        ForgetDrawRepeat();
        return false;
    }
    // The per-draw words a validation with nothing changed consumes.
    c->fallbackAllowed = 0;
    c->validateError = 0;
    hal->DrawValidated = 1;
    // The epilogue of the draw. The surfaces' preparation is not repeated: it set what the last draw left
    // and nothing has changed since.
    EmitDrawEpilogue(hal);
    HAL_SURFACE* texture = c->stages[0].texture;
    HAL_SURFACE* target = c->renderTargets[0];
    if (texture && target)
        SetHalSurfaceFlagWord(target,
                              HalSurfaceFlagWord(target) | (HalSurfaceFlagWord(texture) & kTextureFlagToTarget));
    if (!repeats)
        NoteDrawRepeatable(c, primitiveType, startVertex, primitiveCount, header);
    if (lane == SHORT_WAY_LANE::Refused)
        PrepareDrawLane(hal, c, 0, primitiveType);
    return true;
}
} // namespace

// A lane armed for the current context was armed with its draw module.
bool DrawThroughArmedLane(HAL_CONTEXT* hal, uint32_t primitiveType, uint32_t startVertex, uint32_t primitiveCount) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    return c && (startVertex == c->startVertexNumber
                     ? DrawFromHeldStart(hal, c, primitiveType, startVertex, primitiveCount)
                     : DrawFromMovedStart(hal, c, primitiveType, startVertex, primitiveCount));
}

bool DrawUnchangedFromBuffers(HAL_CONTEXT* hal, uint32_t primitiveType, uint32_t startVertex, uint32_t primitiveCount) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !hal->DrawModule)
        return false;
    return DrawThroughLane(hal, c, primitiveType, startVertex, primitiveCount) ||
           DrawShortWay(hal, c, primitiveType, startVertex, primitiveCount);
}

namespace {
// The short way of an indexed draw the lane did not take, out of line as DrawShortWay.
[[gnu::noinline]] bool IndexedDrawShortWay(HAL_CONTEXT* hal, CONTEXT_3D* c, const INDEXED_SHORT_DRAW& draw) {
    ForgetDrawLane(); // as DrawShortWay
    const HW_ADAPTER* adapter = hal->HwAdapter;
    if (adapter && adapter->GpuInfo && adapter->GpuInfo[0].ResyncPending != 0 && adapter->ResyncHeld == 0)
        return false;
    // The last draw was indexed, of this type, from the index buffer; nothing it validated has changed since.
    const uint32_t type = draw.primitiveType;
    if (c->indexed == 0 || c->primitiveType != type || type < kLineList || type > kTriangleFan ||
        c->ffSkipDraw != CONTEXT3D_SKIP_NONE || c->startIsByteOffset != 0 || PixelProgramWritesDepth(c) ||
        (c->engineDrawState && (c->engineDrawState->DrawRestrictions & DRAW_RESTRICT_ONE_BY_ONE) != 0))
        return false;
    const uint64_t count = DrawVerticesOfPrimitives(type, draw.primitiveCount);
    const uint64_t least = type <= kLineStrip ? 2 : 3;
    if (count < least || count > DRAW_MAX_COUNT ||
        !IndexBufferDrawWritesPacketsOnly(hal, type, draw.startIndex, static_cast<uint32_t>(count)) ||
        !DrawStateUnchanged(hal))
        return false;
    // Another base vertex moves the streams' base words, which one GPU's buffer takes as they are.
    const auto base = static_cast<uint32_t>(draw.baseVertex);
    const bool moved = c->startVertexNumber != base;
    if (moved && StartMovesNoStream(c))
        return false;
    if (moved && (!adapter || adapter->GpuCount > 1))
        return false;
    TrackRenderTargetUse(hal);
    if (c->anyDirty)
        return false;
    const SHORT_WAY_LANE lane = LaneTakesShortWayDraw(
        hal, c, 1, type,
        [&] {
            const D3DDDIARG_DRAWINDEXEDPRIMITIVE a{draw.primitiveType, draw.baseVertex, draw.minIndex,
                                                   draw.numVertices,   draw.startIndex, draw.primitiveCount};
            return IndexedDrawThroughArmedLane(hal, &a);
        },
        [&] { return IndexedDrawThroughLane(hal, c, draw); });
    if (lane == SHORT_WAY_LANE::Took)
        return true;
    // The draw's packets go out with the base words where they move and both fit one step.
    INDEX_BUFFER_DRAW_GROUP group;
    EMIT_FOLLOWING packets{&INDEX_BUFFER_DRAW_GROUP::Shape, group.Words, &group.Reference, 1, false};
    if (moved && !MoveStreamStart(hal, c, base,
                                  IndexBufferDrawGroup(hal, type, draw.startIndex, static_cast<uint32_t>(count), &group)
                                      ? &packets
                                      : nullptr))
        return false;
    ForgetDrawRepeat();
    c->fallbackAllowed = 0;
    c->validateError = 0;
    hal->DrawValidated = 1;
    if (!packets.written && WriteIndexBufferDraw(hal, type, draw.startIndex, static_cast<uint32_t>(count)) == 0) {
        // A draw that failed keeps no record of its state, as on the full way.
        BeginDrawReuse(hal);
        ConfirmDrawReuse(hal, HAL_FAILED);
        return true;
    }
    EmitDrawEpilogue(hal);
    if (lane == SHORT_WAY_LANE::Refused)
        PrepareDrawLane(hal, c, 1, type);
    return true;
}
} // namespace

bool IndexedDrawThroughArmedLane(HAL_CONTEXT* hal, const D3DDDIARG_DRAWINDEXEDPRIMITIVE* draw) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c)
        return false;
    if (static_cast<uint32_t>(draw->BaseVertexIndex) == c->startVertexNumber)
        return IndexedDrawFromHeldBase(hal, c, *draw);
    return IndexedDrawFromMovedBase(hal, c, *draw);
}

bool IndexedDrawUnchangedFromBuffers(HAL_CONTEXT* hal, const INDEXED_SHORT_DRAW& draw) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    // Without the index range the application names, the vertex count is taken from the streams: the full way.
    if (!c || !hal->DrawModule || draw.minIndex == DRAW_MIN_INDEX_UNKNOWN)
        return false;
    return IndexedDrawThroughLane(hal, c, draw) || IndexedDrawShortWay(hal, c, draw);
}

uint32_t HalDrawIndexedPrimitive(HAL_CONTEXT* hal, uint32_t primitiveType, INDEXED_DRAW_ARGS* draw) {
    const DRAW_OPS* ops = OpsOf(hal);
    if (!ops)
        return HAL_FAILED;
    CONTEXT_3D* c = hal->Current3D;
    if (draw->MinIndex == DRAW_MIN_INDEX_UNKNOWN) {
        draw->MinIndex = 0;
        // The first bound stream of the declaration whose vertex count differs gives the count; a stride of 0
        // (every vertex the same) gives none.
        const uint32_t streams =
            c && c->currentHwDecl ? std::min<uint32_t>(c->currentHwDecl->StreamCount, CONTEXT3D_STREAMS) : 0;
        for (uint32_t s = 0; s < streams; ++s) {
            const CONTEXT3D_STREAM& stream = c->streams[s];
            if (!stream.buffer || stream.stride == 0)
                continue;
            const uint32_t count = HalSurfaceSizeBytes(stream.buffer) / stream.stride;
            if (count != draw->NumVertices) {
                draw->NumVertices = count;
                break;
            }
        }
    }
    MarkDrawStart(hal, 1);
    return ops->pfnDrawIndexedPrimitiveOp(hal, primitiveType, draw);
}

uint32_t HalDrawPrimitive2(HAL_CONTEXT* hal, uint32_t primitiveType, DRAW_ARGS* draw) {
    const DRAW_OPS* ops = OpsOf(hal);
    if (!ops)
        return HAL_FAILED;
    MarkDrawStart(hal, 0);
    return ops->pfnDrawPrimitive2Op(hal, primitiveType, draw);
}

uint32_t HalDrawIndexedPrimitive2(HAL_CONTEXT* hal, uint32_t primitiveType, INDEXED_DRAW_ARGS* draw) {
    const DRAW_OPS* ops = OpsOf(hal);
    if (!ops)
        return HAL_FAILED;
    MarkDrawStart(hal, 1);
    return ops->pfnDrawIndexedPrimitive2Op(hal, primitiveType, draw);
}

// ---- the bodies

uint32_t DrawPrimitiveBody(HAL_CONTEXT* hal, uint32_t primitiveType, DRAW_ARGS* draw) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    SWVP_DRAW_RECORD* record = hal ? RecordOf(hal) : nullptr;
    if (!c || !record || !draw)
        return HAL_FAILED;
    TrackRenderTargetUse(hal);
    *record = SWVP_DRAW_RECORD{};
    record->PrimitiveType = primitiveType;
    record->UserVertices = draw->UserVertices;
    record->StartVertex = draw->StartVertex;
    record->VertexCount = VertexCountForPrimitives(primitiveType, draw->PrimitiveCount);
    const uint32_t flags = DrawFlags(hal);
    record->DrawFlags = flags;
    if (!PrepareCpuSteps(c, flags, record->VertexCount))
        return HAL_FAILED;

    c->processingStage = kDrawStateSoftware;
    if (SwvpProcessVerticesForHalDraw(hal, record) != 0)
        return HAL_FAILED;
    if (record->VertexCount == 0)
        return HAL_NOTHING_TO_DO;
    SetViewportModeOnce(c);

    SWAPPED_STATE saved{};
    SwapForOutput(hal, c, record, &saved);
    draw->UserVertices = nullptr;
    draw->StartVertex = 0;

    uint32_t result = 0;
    const uint32_t slot = SlotOfType(primitiveType, false);
    if (flags & DRAW_FLAG_CPU_CULL) {
        if (record->CpuCull)
            result = SwcullDrawPrimitive(hal, primitiveType, c->renderStates[kFillModeState], draw, record);
        else
            result = CallSlot(hal, slot, draw);
    } else if (flags & DRAW_FLAG_CPU_CLIP) {
        if (ClipDraw(hal, record) == 0)
            result = CallSlot(hal, slot, draw);
    } else {
        result = CallSlot(hal, slot, draw);
    }
    if (record->RingWord != 0)
        SwvpRingAdvance(hal, record->RingDwords);
    RestoreAfterOutput(hal, c, saved);
    return result;
}

uint32_t DrawIndexedPrimitiveBody(HAL_CONTEXT* hal, uint32_t primitiveType, INDEXED_DRAW_ARGS* draw) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    SWVP_DRAW_RECORD* record = hal ? RecordOf(hal) : nullptr;
    if (!c || !record || !draw)
        return HAL_FAILED;
    TrackRenderTargetUse(hal);
    *record = SWVP_DRAW_RECORD{};
    record->PrimitiveType = primitiveType;
    record->MinIndex = draw->MinIndex;
    record->StartIndex = draw->StartIndex;
    record->StartVertex = static_cast<uint32_t>(draw->BaseVertex);
    record->VertexCount = draw->NumVertices;
    record->IndexCount = VertexCountForPrimitives(primitiveType, draw->PrimitiveCount);

    // The first index: the draw's own list, the bound index buffer, or the application's index memory.
    const CONTEXT3D_INDEX_BINDING& binding = c->indices;
    const uint32_t indexSize = binding.indexSize;
    const uint64_t startBytes = draw->OffsetsInBytes ? draw->StartIndex : uint64_t{draw->StartIndex} * indexSize;
    record->IndexSize = draw->UseUserIndices ? 2 : indexSize;
    if (draw->UseUserIndices) {
        record->Indices = draw->UserIndices;
    } else if (binding.buffer) {
        // The buffer's size is known: an index range beyond it is refused before anything is read.
        const uint64_t endBytes = startBytes + uint64_t{record->IndexCount} * indexSize;
        if (endBytes > HalSurfaceSizeBytes(binding.buffer))
            return HAL_FAILED;
        void* base = nullptr;
        if (MapAllocation(hal, binding.buffer, &base) != HAL_OK || !base)
            return HAL_FAILED;
        record->Indices = static_cast<const uint8_t*>(base) + startBytes;
    } else if (binding.cpuAddress) {
        record->Indices = static_cast<const uint8_t*>(binding.cpuAddress) + startBytes;
    } else {
        return HAL_FAILED;
    }

    uint32_t flags = DrawFlags(hal);
    record->DrawFlags = flags;
    if (!PrepareCpuSteps(c, flags, record->VertexCount))
        return HAL_FAILED;
    c->processingStage = kDrawStateSoftware;

    // CPU pre-culling of a 16-bit triangle list drawn with a programmable vertex shader.
    bool preCulled = false;
    const bool mayPreCull = hal->Settings && hal->Settings[DS_VKTDW_SwCull] != 0 && primitiveType == kTriangleList &&
                            c->currentVertexShader > 0 && c->renderStates[kCullModeState] == kCullCounterClockwise &&
                            indexSize == kIndexSize16 && !draw->UseUserIndices && !draw->CulledList;
    SWCULL_INDEX_LIST list{};
    if (mayPreCull && SwcullIndexedTriangles(hal, kTriangleList, draw, &list) != 0) {
        if (list.Count == 0)
            return 0;
        // The reduced list is drawn only when its vertices were processed; otherwise (the processor has no
        // output buffer for them) the draw goes on as it was.
        if (SwvpProcessIndexedVertices(hal, &list, list.Indices, list.Count, draw, record) != 0) {
            flags &= ~(DRAW_FLAG_CPU_CULL | DRAW_FLAG_CPU_CLIP);
            draw->UserIndices = list.Indices;
            draw->UseUserIndices = 1;
            draw->CulledList = 1;
            draw->StartIndex = 0;
            draw->PrimitiveCount = list.Count / 3;
            preCulled = true;
        }
    }
    if (!preCulled && SwvpProcessVerticesForHalDraw(hal, record) != 0)
        return HAL_FAILED;
    SetViewportModeOnce(c);

    SWAPPED_STATE saved{};
    SwapForOutput(hal, c, record, &saved);

    uint32_t result = 0;
    const uint32_t slot = SlotOfType(primitiveType, true);
    if (flags & DRAW_FLAG_CPU_CULL) {
        if (record->CpuCull) {
            const uint32_t fill = c->renderStates[kFillModeState];
            if (indexSize == kIndexSize16 || preCulled)
                result = SwcullDrawIndexedPrimitive16(hal, primitiveType, fill, draw, record);
            else
                result = SwcullDrawIndexedPrimitive32(hal, primitiveType, fill, draw, record);
        } else {
            result = CallSlot(hal, slot, draw);
        }
    } else if (flags & DRAW_FLAG_CPU_CLIP) {
        if (ClipDraw(hal, record) == 0)
            result = CallSlot(hal, slot, draw);
    } else {
        result = CallSlot(hal, slot, draw);
    }
    if (record->RingWord != 0)
        SwvpRingAdvance(hal, record->RingDwords);
    RestoreAfterOutput(hal, c, saved);
    return result;
}

// ---- routines of the blit and inline draw paths

uint32_t ReadIndex16(const void* indices, uint32_t position) {
    uint16_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(indices) + size_t{position} * 2, sizeof value);
    return value;
}

uint32_t ReadIndex32(const void* indices, uint32_t position) {
    uint32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(indices) + size_t{position} * 4, sizeof value);
    return value;
}
