// The draw module's entries of pfnDrawPrimitive and pfnDrawIndexedPrimitive (slots 34 and 35): the
// per-application cases, the path choice and the dispatch by primitive type, the software fallback with its
// save and restore, the stride-0 stream expansion, the two-pass alpha test and the two-sided stencil draws of
// slot 35, and the epilogue. Every way out of a case that changes device state puts that state back.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/draw/draw_internal.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/draw_surface_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swvp/swvp_services.h"

namespace {

// Applications whose draws the entries treat on their own (detected ids), with the profile mask set.
constexpr uint32_t kAppFallbackByViewDepth = 90; // a flat view and a known texture: software fallback
constexpr uint32_t kAppFallbackByTexture = 199;  // known textures: software fallback
constexpr uint32_t kAppTwoSidedStencil = 303;    // two-sided stencil drawn as two one-sided draws
constexpr uint32_t kAppSoftwareByTexture = 344;  // a known texture: the whole draw in software

constexpr float kFlatViewDepth = 1e-7f; // |view (2,2)| below this counts as flat

// Primitive types (D3DPRIMITIVETYPE, and the further types of kind-8 contexts).
constexpr uint32_t kFirstType = 1, kLastDeviceType = 6, kLastSharedType = 10;

// Processing stages of the 3D context.
constexpr uint32_t kStageHardware = 0, kStageSoftware = 2;

// The position type of an FVF code and the pre-transformed one.
constexpr uint32_t kFvfPositionMask = 0x400E, kFvfXyzRhw = 0x4;

// The flag a texture hands to render target 0 after a draw (surface flag word, attribute 44).
constexpr uint32_t kTextureFlagToTarget = 0x100;
// The second flag word's bit of a vertex buffer bound with stride 0.
constexpr uint32_t kStrideZeroBuffer = 0x20000;
// Pools whose stride-0 streams are expanded for the draw: local video memory and AGP memory.
constexpr uint32_t kPoolLocal = 2, kPoolAgp = 4;

// The 3D context's pixel-program revalidation bit of its program-change word.
constexpr uint32_t kRevalidatePixelProgram = 0x20;

// Render-state values the cases write.
constexpr uint32_t kCullClockwise = 2, kCullCounterClockwise = 3; // D3DCULL
constexpr uint32_t kCompareEqual = 3;                             // D3DCMP_EQUAL

// Kind-8 draws: the DrawFlags bit of each further primitive type.
constexpr uint32_t kFlagPolygon = 0x1, kFlagQuads = 0x2, kFlagQuadStrip = 0x4, kFlagLineLoop = 0x8;

bool EntryHasProfile(const HAL_CONTEXT* context) {
    return (context->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) != 0;
}

bool AppCaseApplies(const HAL_CONTEXT* context, uint32_t id) {
    return context->ApplicationId == id && EntryHasProfile(context);
}

uint32_t Setting(const HAL_CONTEXT* context, uint32_t index) {
    return context->Settings != nullptr ? context->Settings[index] : 0;
}

// A texture the application cases recognise: internal format, size and the first 32-bit word of its image.
struct TEXTURE_SIGNATURE {
    uint32_t Format;
    uint32_t Width, Height;
    std::span<const uint32_t> FirstWords; // any of them
};

bool Stage0TextureIs(const CONTEXT_3D* c, const TEXTURE_SIGNATURE& signature) {
    const HAL_SURFACE* texture = c->stages[0].texture;
    if (texture == nullptr || HalSurfaceFormatCode(texture) != signature.Format ||
        HalSurfaceWidth(texture) != signature.Width || HalSurfaceHeight(texture) != signature.Height)
        return false;
    const uint32_t first = HalSurfaceFirstDword(texture); // 0 when unknown: never one of the signatures
    for (uint32_t word : signature.FirstWords)
        if (first == word)
            return true;
    return false;
}

constexpr uint32_t kApp344Words[] = {0x9AAAAAAA};
constexpr TEXTURE_SIGNATURE kApp344Texture{0x20807, 256, 256, kApp344Words};
constexpr uint32_t kApp90Words[] = {0x18C32124};
constexpr TEXTURE_SIGNATURE kApp90Texture{0x10400, 64, 64, kApp90Words};
constexpr uint32_t kApp199WordsSmall[] = {0xFF576F98, 0xFF526C98, 0xFF3E5F91, 0xFF7682A1};
constexpr uint32_t kApp199WordsMedium[] = {0xFF566F97, 0xFF536C98, 0xFF3E5E91, 0xFF7581A0};
constexpr uint32_t kApp199WordsLarge[] = {0x00566F98, 0x00536C98, 0x003E5F91, 0x0074809E};
constexpr TEXTURE_SIGNATURE kApp199Textures[] = {
    {0x203C, 256, 128, kApp199WordsSmall},
    {0x203C, 512, 256, kApp199WordsMedium},
    {0x203D, 1024, 512, kApp199WordsLarge},
};

// Application 344: the whole draw goes through software vertex processing.
bool SoftwareByTexture(const HAL_CONTEXT* context, const CONTEXT_3D* c) {
    return AppCaseApplies(context, kAppSoftwareByTexture) && Stage0TextureIs(c, kApp344Texture);
}

// Application 90: a flat view with its known texture goes to the fallback.
bool FallbackByViewDepth(const HAL_CONTEXT* context, const CONTEXT_3D* c) {
    return AppCaseApplies(context, kAppFallbackByViewDepth) && std::fabs(c->viewMatrix[2 * 4 + 2]) < kFlatViewDepth &&
           Stage0TextureIs(c, kApp90Texture);
}

// Application 199: its known textures go to the fallback.
bool FallbackByTexture(const HAL_CONTEXT* context, const CONTEXT_3D* c) {
    if (!AppCaseApplies(context, kAppFallbackByTexture))
        return false;
    for (const TEXTURE_SIGNATURE& signature : kApp199Textures)
        if (Stage0TextureIs(c, signature))
            return true;
    return false;
}

// Fixed-function vertex processing of a declaration whose positions are already transformed.
bool Pretransformed(const CONTEXT_3D* c) {
    return c->fixedFunction != 0 && c->currentHwDecl != nullptr &&
           (c->currentHwDecl->FvfCode & kFvfPositionMask) == kFvfXyzRhw;
}

bool TypeAccepted(const HAL_CONTEXT* context, uint32_t type) {
    const uint32_t last = context->Kind == HAL_CONTEXT_KIND_SHARED ? kLastSharedType : kLastDeviceType;
    return type >= kFirstType && type <= last;
}

// The path choice and the primitive slot of the type: 4 without a path, else the slot's result.
uint32_t DrawThroughPath(HAL_CONTEXT* context, uint32_t type, uint32_t indexed, uint32_t user, uint32_t edgeFlags,
                         void* draw) {
    const uint32_t path = ChooseDrawPath(context, indexed, user, edgeFlags, type);
    if (path == DRAW_PATH_NONE)
        return HAL_FAILED;
    context->Current3D->drawPath = path;
    return CallDrawSlot(context, DrawSlotForType(type, indexed), draw);
}

uint32_t CallSharedSlot(HAL_CONTEXT* context, uint32_t slot, void* draw) {
    const DRAW_OPS* ops = DrawOpsTable();
    const uint32_t first = DRAW_OPS_FIRST_DEVICE_DRAW + DRAW_OPS_DEVICE_DRAWS;
    if (slot < first || slot >= first + DRAW_OPS_SHARED_DRAWS)
        return HAL_NOTHING_TO_DO;
    return ops->SharedDraws[slot - first](context, draw);
}

// Kind-8 dispatch of slot 34: the slot of each type, with the DrawFlags bit of the further types.
void DispatchKind8(HAL_CONTEXT* context, uint32_t type, DRAW_ARGS* draw) {
    static constexpr uint32_t kSlot[kLastSharedType + 1] = {0, 23, 21, 22, 17, 18, 19, 20, 16, 15, 14};
    static constexpr uint32_t kFlag[kLastSharedType + 1] = {
        0, 0, 0, 0, 0, 0, 0, kFlagLineLoop, kFlagQuads, kFlagQuadStrip, kFlagPolygon};
    draw->DrawFlags |= kFlag[type];
    CallSharedSlot(context, kSlot[type], draw);
}

// Kind-8 dispatch of slot 35: four types go to dispatchers that choose among several slots.
void DispatchIndexedKind8(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw) {
    switch (type) {
        case 2:
            DispatchIndexedLineListKind8(context, draw);
            return;
        case 3:
            DispatchIndexedLineStripKind8(context, draw);
            return;
        case 4:
            DispatchIndexedTriangleListKind8(context, draw);
            return;
        case 5:
            DispatchIndexedTriangleStripKind8(context, draw);
            return;
        default:
            break;
    }
    static constexpr uint32_t kSlot[kLastSharedType + 1] = {0, 33, 0, 0, 0, 0, 29, 30, 26, 25, 24};
    static constexpr uint32_t kFlag[kLastSharedType + 1] = {
        0, 0, 0, 0, 0, 0, 0, kFlagLineLoop, kFlagQuads, kFlagQuadStrip, kFlagPolygon};
    draw->DrawFlags |= kFlag[type];
    CallSharedSlot(context, kSlot[type], draw);
}

// What a step of an entry ends with: its result, and whether the entry goes on to its epilogue (false: the
// entry returns the result at once).
struct OUTCOME {
    uint32_t Result;
    bool Close;
};

// The software fallback of both entries: the vertices are processed on the CPU and drawn from stream 0 with
// the output declaration and no vertex shader; the declaration, stream 0 and the vertex shader are put back
// afterwards. Every early way out comes before anything is changed.
OUTCOME DrawThroughFallback(HAL_CONTEXT* context, uint32_t type, void* draw, uint32_t indexed) {
    CONTEXT_3D* c = context->Current3D;
    auto* record = static_cast<SWVP_DRAW_RECORD*>(context->DrawRecord);
    if (record == nullptr)
        return {HAL_FAILED, false};
    auto* plain = static_cast<DRAW_ARGS*>(draw);
    auto* list = static_cast<INDEXED_DRAW_ARGS*>(draw);

    // 1. The record of this draw and the 3D engine's quirk flags.
    *record = SWVP_DRAW_RECORD{};
    record->PrimitiveType = type;
    uint32_t user = 0, edgeFlags = 0, clipCodes = 0;
    if (indexed != 0) {
        record->Indices = list->UserIndices;
        record->IndexSize = list->UseUserIndices != 0 ? 2 : c->indices.indexSize;
        record->MinIndex = list->MinIndex;
        record->StartIndex = list->StartIndex;
        record->IndexCount = VertexCountForPrimitives(type, list->PrimitiveCount);
        record->StartVertex = static_cast<uint32_t>(list->BaseVertex);
        record->VertexCount = list->NumVertices;
        user = list->UseUserIndices;
        edgeFlags = static_cast<uint32_t>(list->EdgeFlags);
        clipCodes = list->NumVertices;
    } else {
        record->UserVertices = plain->UserVertices;
        record->StartVertex = plain->StartVertex;
        record->VertexCount = VertexCountForPrimitives(type, plain->PrimitiveCount);
        user = plain->UseUserVertices;
        edgeFlags = plain->EdgeFlags;
        clipCodes = record->VertexCount;
    }
    record->DrawFlags = 0;
    QueryDrawFlags3D(context, &record->DrawFlags);
    const uint32_t flags = record->DrawFlags;

    // 2. The clip-code array of CPU culling, or the work block and kernels of CPU clipping.
    if ((flags & DRAW_FLAG_CPU_CULL) != 0) {
        if (SwvpEnsureClipCodeArray(clipCodes) == 0)
            return {HAL_FAILED, false};
    } else if ((flags & DRAW_FLAG_CPU_CLIP) != 0 && c->swcullArea == nullptr) {
        if (SwcullCreateClipState(c) == 0)
            return {HAL_FAILED, false};
    }

    // 3. The vertices on the CPU.
    c->processingStage = kStageSoftware;
    if (SwvpProcessVerticesForDraw(context, record) != 0)
        return {HAL_FAILED, false};
    if (indexed == 0 && record->VertexCount == 0)
        return {HAL_NOTHING_TO_DO, false};

    // 4. The output declaration, and the output as stream 0.
    const uint32_t savedDecl = c->currentDeclHandle;
    SHADER_HANDLE_ARGS outputDecl{static_cast<int32_t>(record->OutputDecl), 0};
    HalSetVertexShaderDecl(context, &outputDecl);
    const CONTEXT3D_STREAM savedStream = c->streams[0];
    CONTEXT3D_STREAM& stream = c->streams[0];
    stream = CONTEXT3D_STREAM{};
    stream.stride = record->OutputStride;
    stream.cpuAddress = record->OutputAddress;
    if (record->RingWord != 0) {
        uint32_t gpu = 0;
        SwvpRingCpuToGpu(record->OutputAddress, &gpu);
        stream.gpuAddress = gpu;
        stream.sourcePool = static_cast<uint16_t>(record->RingWord & 0xFFFF);
    } else {
        stream.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
    }
    MarkStateDirty(c, RSID_STREAM_SOURCES);

    // 5. The draw reads the output from its start, without a vertex shader.
    if (indexed != 0) {
        list->BaseVertex = 0;
    } else {
        plain->UserVertices = nullptr;
        plain->StartVertex = 0;
    }
    const int32_t savedShader = c->currentVertexShader;
    SHADER_HANDLE_ARGS noShader{0, 0};
    HalSetVertexShaderFunc(context, &noShader);

    // 6. The processed vertices: culled on the CPU, clipped on the CPU, or drawn by the slot. When the culling
    // or the clipper draws, the draw is done.
    uint32_t result = HAL_OK;
    const uint32_t fillMode = c->renderStates[D3DRS_FILLMODE];
    if ((flags & DRAW_FLAG_CPU_CULL) != 0 && record->CpuCull != 0) {
        if (indexed == 0)
            result = SwcullDrawPrimitive(context, type, fillMode, draw, record);
        else if (c->indices.indexSize == 2 || list->UseUserIndices != 0)
            result = SwcullDrawIndexedPrimitive16(context, type, fillMode, draw, record);
        else
            result = SwcullDrawIndexedPrimitive32(context, type, fillMode, draw, record);
    } else if ((flags & DRAW_FLAG_CPU_CULL) == 0 && (flags & DRAW_FLAG_CPU_CLIP) != 0) {
        if (ClipDraw(context, record) == 0)
            result = DrawThroughPath(context, type, indexed, user, edgeFlags, draw);
    } else {
        result = DrawThroughPath(context, type, indexed, user, edgeFlags, draw);
    }

    // 7. The ring moves past the output; 8. everything goes back.
    if (record->RingWord != 0)
        SwvpRingAdvance(context, record->RingDwords);
    SHADER_HANDLE_ARGS declBack{static_cast<int32_t>(savedDecl), 0};
    HalSetVertexShaderDecl(context, &declBack);
    c->streams[0] = savedStream;
    MarkStateDirty(c, RSID_STREAM_SOURCES);
    SHADER_HANDLE_ARGS shaderBack{savedShader, 0};
    HalSetVertexShaderFunc(context, &shaderBack);
    return {result, true};
}

// The epilogue of slot 34: the path's closing words, the texture's flag handed to render target 0, then the
// surfaces and the cache invalidation.
void CloseDrawWithTextureFlag(HAL_CONTEXT* context, uint32_t user) {
    CONTEXT_3D* c = context->Current3D;
    EmitDrawEpilogue(context);
    HAL_SURFACE* texture = c->stages[0].texture;
    HAL_SURFACE* target = c->renderTargets[0];
    if (texture != nullptr && target != nullptr)
        SetHalSurfaceFlagWord(target,
                              HalSurfaceFlagWord(target) | (HalSurfaceFlagWord(texture) & kTextureFlagToTarget));
    if (context->DrawValidated == 0)
        return;
    DRAW_SURFACES_REQUEST request{0, user};
    HalPrepareDrawSurfaces(context, &request);
    if (Setting(context, DS_VKTDW_InvalidateCache) != 0)
        EmitSync3D(context, DRAW_SYNC_INVALIDATE_CACHE);
}

// Streams of stride 0 (every vertex the same) are marked on their buffer and, in local or AGP memory,
// expanded for the vertices this draw reads; other strides clear the mark.
void ExpandStrideZeroStreams(HAL_CONTEXT* context, const INDEXED_DRAW_ARGS* draw) {
    CONTEXT_3D* c = context->Current3D;
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    if (decl == nullptr ||
        (context->DrawModule != nullptr && UmdChipTraits(context->DrawModule->ChipType).NoStrideZeroExpansion))
        return;
    uint32_t streams = decl->StreamCount;
    if (streams > HW_DECL_MAX_STREAMS)
        streams = HW_DECL_MAX_STREAMS;
    if (streams > CONTEXT3D_STREAMS)
        streams = CONTEXT3D_STREAMS;
    // The vertices the draw reads; a sum beyond 32 bits expands nothing.
    const uint64_t vertices = uint64_t{draw->MinIndex} + draw->NumVertices;
    for (uint32_t i = 0; i < streams; ++i) {
        const CONTEXT3D_STREAM& stream = c->streams[i];
        HAL_SURFACE* buffer = stream.buffer;
        if (buffer == nullptr)
            continue;
        if (stream.stride != 0) {
            SetHalSurfaceFlagWord(buffer, HalSurfaceFlagWord(buffer) & ~kStrideZeroBuffer);
            continue;
        }
        SetHalSurfaceFlagWord(buffer, HalSurfaceFlagWord(buffer) | kStrideZeroBuffer);
        const uint32_t pool = GetSurfacePool(buffer);
        if ((pool == kPoolLocal || pool == kPoolAgp) && vertices <= UINT32_MAX)
            CopyIndexDataLocked(context, buffer, static_cast<uint32_t>(vertices), decl->Streams[i].Bytes,
                                stream.offset);
    }
}

// Steps 4 to 12 of slot 35, one pass: the sync and resync, the kind-8 dispatch, the application cases, the
// hardware path and the fallback.
OUTCOME DrawIndexedPass(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw) {
    CONTEXT_3D* c = context->Current3D;
    if ((context->GamePatch[GAME_PATCH_0_LOW] & DRAW_PATCH_0L_SYNC_BEFORE_INDEXED) != 0)
        EmitSync3D(context, DRAW_SYNC_BEFORE_DRAW);
    ResyncGpusBeforeDraw(context);
    if (context->Kind == HAL_CONTEXT_KIND_SHARED) {
        DispatchIndexedKind8(context, type, draw);
        return {HAL_OK, true};
    }
    if (context->Kind != HAL_CONTEXT_KIND_DEVICE)
        return {HAL_NOTHING_TO_DO, false};

    const bool pretransformed = Pretransformed(c);
    if (SoftwareByTexture(context, c) || (Setting(context, DS_VKTDW_ForceSWTLPath) != 0 && !pretransformed))
        return {EngineCalls().DrawIndexedPrimitiveBody(context, type, draw), true};
    if (!FallbackByViewDepth(context, c) && !FallbackByTexture(context, c)) {
        c->processingStage = kStageHardware;
        ExpandStrideZeroStreams(context, draw);
        const uint32_t result =
            DrawThroughPath(context, type, 1, draw->UseUserIndices, static_cast<uint32_t>(draw->EdgeFlags), draw);
        if (result == HAL_OK)
            return {result, true};
        if (c->fallbackAllowed == 0)
            return {result, false};
    }
    return DrawThroughFallback(context, type, draw, 1);
}

// The two-pass alpha test of slot 35: pass 1 writes depth only, with the shader's alternate program; pass 2
// draws colour where the depth is equal. What it saved goes back on every way out.
struct TWO_PASS_ALPHA {
    PS_OBJECT_ENTRY* Shader;
    uint32_t ColorWrite, AlphaBlend, Fog, ZFunc, ZWrite;
};

bool HasAlternateProgram(const PS_OBJECT_ENTRY* entry) {
    if (entry == nullptr || entry->substitutedCode == nullptr || entry->substitutedCompileState == nullptr)
        return false;
    const auto* state = static_cast<const PS_COMPILE_STATE*>(entry->substitutedCompileState);
    return (state->Flags & PS_STATE_SUBSTITUTED) != 0;
}

void SetColorWrite(CONTEXT_3D* c, uint32_t value) {
    c->renderStates[D3DRS_COLORWRITEENABLE] = value;
    c->colorWriteEnable[0] = value;
}

void SetPixelLinkBit(CONTEXT_3D* c, bool on) {
    if (c->engineDrawState == nullptr)
        return;
    if (on)
        c->engineDrawState->pixelLinkWord |= DRAW_LINK_ALPHA_DEPTH_PASS;
    else
        c->engineDrawState->pixelLinkWord &= static_cast<uint16_t>(~DRAW_LINK_ALPHA_DEPTH_PASS);
}

void MarkIds(CONTEXT_3D* c, std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids)
        MarkStateDirty(c, static_cast<RENDER_STATE_ID>(id));
}

bool BeginTwoPassAlpha(HAL_CONTEXT* context, TWO_PASS_ALPHA* saved) {
    CONTEXT_3D* c = context->Current3D;
    const uint32_t* rs = c->renderStates;
    if ((context->GamePatch[GAME_PATCH_2_LOW] & DRAW_PATCH_2L_TWO_PASS_ALPHA) == 0 || c->currentPixelShader == 0 ||
        rs[D3DRS_ALPHATESTENABLE] == 0 || rs[D3DRS_ZWRITEENABLE] == 0 || rs[D3DRS_COLORWRITEENABLE] == 0)
        return false;
    PS_OBJECT_ENTRY* shader = FindPixelShaderEntry(c, c->currentPixelShader);
    if (!HasAlternateProgram(shader))
        return false;
    *saved = {shader,          rs[D3DRS_COLORWRITEENABLE], rs[D3DRS_ALPHABLENDENABLE], rs[D3DRS_FOGENABLE],
              rs[D3DRS_ZFUNC], rs[D3DRS_ZWRITEENABLE]};
    c->renderStates[D3DRS_ALPHABLENDENABLE] = 0;
    c->renderStates[D3DRS_FOGENABLE] = 0;
    SetColorWrite(c, 0);
    MarkIds(c, {RSID_COLORWRITEENABLE, RSID_ALPHABLENDENABLE, RSID_FOGENABLE});
    SwapPixelProgramVariant(c, shader);
    c->programChange |= kRevalidatePixelProgram;
    SetPixelLinkBit(c, true);
    return true;
}

// After pass 1: colour, blending and fog back and the shader's own program; with toPassTwo, depth writes off
// and the equal depth test for pass 2.
void EndPassOne(CONTEXT_3D* c, const TWO_PASS_ALPHA& saved, bool toPassTwo) {
    if (toPassTwo) {
        c->renderStates[D3DRS_ZWRITEENABLE] = 0;
        c->renderStates[D3DRS_ZFUNC] = kCompareEqual;
    }
    SetColorWrite(c, saved.ColorWrite);
    c->renderStates[D3DRS_ALPHABLENDENABLE] = saved.AlphaBlend;
    c->renderStates[D3DRS_FOGENABLE] = saved.Fog;
    if (toPassTwo)
        MarkIds(c, {RSID_COLORWRITEENABLE, RSID_ZFUNC, RSID_ZWRITEENABLE, RSID_ALPHABLENDENABLE, RSID_FOGENABLE});
    else
        MarkIds(c, {RSID_COLORWRITEENABLE, RSID_ALPHABLENDENABLE, RSID_FOGENABLE});
    SetPixelLinkBit(c, false);
    SwapPixelProgramVariant(c, saved.Shader);
    c->programChange |= kRevalidatePixelProgram;
}

void EndPassTwo(CONTEXT_3D* c, const TWO_PASS_ALPHA& saved) {
    c->renderStates[D3DRS_ZFUNC] = saved.ZFunc;
    c->renderStates[D3DRS_ZWRITEENABLE] = saved.ZWrite;
    MarkIds(c, {RSID_ZENABLE_ON, RSID_ZFUNC, RSID_ZWRITEENABLE});
}

// Application 303: two-sided stencil drawn as a clockwise draw and a counter-clockwise draw with the
// counter-clockwise stencil values; every state it changes is put back afterwards.
uint32_t DrawTwoSidedStencil(HAL_CONTEXT* context, uint32_t type, INDEXED_DRAW_ARGS* draw) {
    CONTEXT_3D* c = context->Current3D;
    uint32_t* rs = c->renderStates;
    static constexpr uint32_t kChanged[] = {
        D3DRS_TWOSIDEDSTENCILMODE, D3DRS_STENCILENABLE, D3DRS_CULLMODE,   D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL,
        D3DRS_STENCILFUNC,         D3DRS_STENCILPASS,   D3DRS_STENCILREF, D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK};
    uint32_t saved[std::size(kChanged)];
    for (size_t i = 0; i < std::size(kChanged); ++i)
        saved[i] = rs[kChanged[i]];
    const INDEXED_DRAW_ARGS original = *draw;

    // The clockwise draw.
    rs[D3DRS_TWOSIDEDSTENCILMODE] = 0;
    rs[D3DRS_STENCILENABLE] = 1;
    MarkIds(c, {RSID_TWOSIDEDSTENCILMODE, RSID_STENCILENABLE});
    rs[D3DRS_CULLMODE] = kCullClockwise;
    MarkIds(c, {RSID_CULLMODE});
    uint32_t result = DrawIndexedPrimitiveOp(context, type, draw);

    // The counter-clockwise draw, with the same arguments.
    if (result == HAL_OK) {
        rs[D3DRS_STENCILFAIL] = rs[D3DRS_CCW_STENCILFAIL];
        rs[D3DRS_STENCILZFAIL] = rs[D3DRS_CCW_STENCILZFAIL];
        rs[D3DRS_STENCILFUNC] = rs[D3DRS_CCW_STENCILFUNC];
        rs[D3DRS_STENCILPASS] = rs[D3DRS_CCW_STENCILPASS];
        rs[D3DRS_STENCILREF] = c->backStencilRef;
        rs[D3DRS_STENCILMASK] = c->backStencilMask;
        rs[D3DRS_STENCILWRITEMASK] = c->backStencilWriteMask;
        rs[D3DRS_CULLMODE] = kCullCounterClockwise;
        MarkIds(c, {RSID_CULLMODE, RSID_STENCILFUNC, RSID_STENCILPASS, RSID_STENCILFAIL, RSID_STENCILZFAIL,
                    RSID_STENCILREF, RSID_STENCILMASK, RSID_STENCILWRITEMASK});
        *draw = original;
        result = DrawIndexedPrimitiveOp(context, type, draw);
    }

    // Everything back as the application left it.
    for (size_t i = 0; i < std::size(kChanged); ++i)
        rs[kChanged[i]] = saved[i];
    MarkIds(c, {RSID_TWOSIDEDSTENCILMODE, RSID_STENCILENABLE, RSID_STENCILFUNC, RSID_CULLMODE, RSID_STENCILPASS,
                RSID_STENCILFAIL, RSID_STENCILZFAIL, RSID_STENCILREF, RSID_STENCILMASK, RSID_STENCILWRITEMASK});
    return result;
}

} // namespace

uint32_t DrawPrimitiveOp(HAL_CONTEXT* context, uint32_t primitiveType, void* draw) {
    auto* args = static_cast<DRAW_ARGS*>(draw);
    if (context == nullptr || args == nullptr || context->Current3D == nullptr || !TypeAccepted(context, primitiveType))
        return HAL_NOTHING_TO_DO;
    CONTEXT_3D* c = context->Current3D;
    PrepareDrawRenderTarget(context);
    if (SkipDrawByProfile(context) != 0)
        return HAL_OK;
    context->DrawValidated = 0;
    args->Scratch = 0;
    if ((context->GamePatch[GAME_PATCH_0_LOW] & DRAW_PATCH_0L_SYNC_BEFORE_DRAW) != 0)
        EmitSync3D(context, DRAW_SYNC_BEFORE_DRAW);
    ResyncGpusBeforeDraw(context);

    uint32_t result = HAL_OK;
    if (context->Kind == HAL_CONTEXT_KIND_SHARED) {
        DispatchKind8(context, primitiveType, args);
    } else if (context->Kind != HAL_CONTEXT_KIND_DEVICE) {
        return HAL_NOTHING_TO_DO;
    } else if (SoftwareByTexture(context, c) || (Setting(context, DS_VKTDW_ForceSWTLPath) != 0 && !Pretransformed(c))) {
        result = EngineCalls().DrawPrimitiveBody(context, primitiveType, args);
    } else {
        bool fallback = FallbackByViewDepth(context, c);
        if (!fallback) {
            c->processingStage = kStageHardware;
            result = DrawThroughPath(context, primitiveType, 0, args->UseUserVertices, args->EdgeFlags, args);
            if (result != HAL_OK && c->fallbackAllowed == 0)
                return result;
            fallback = result != HAL_OK;
        }
        if (fallback) {
            const OUTCOME outcome = DrawThroughFallback(context, primitiveType, args, 0);
            if (!outcome.Close)
                return outcome.Result;
            result = outcome.Result;
        }
    }
    CloseDrawWithTextureFlag(context, args->UseUserVertices);
    return result;
}

uint32_t DrawIndexedPrimitiveOp(HAL_CONTEXT* context, uint32_t primitiveType, void* draw) {
    auto* args = static_cast<INDEXED_DRAW_ARGS*>(draw);
    if (context == nullptr || args == nullptr || context->Current3D == nullptr || !TypeAccepted(context, primitiveType))
        return HAL_NOTHING_TO_DO;
    CONTEXT_3D* c = context->Current3D;
    if (context->Kind == HAL_CONTEXT_KIND_DEVICE && AppCaseApplies(context, kAppTwoSidedStencil) &&
        c->renderStates[D3DRS_TWOSIDEDSTENCILMODE] == 1)
        return DrawTwoSidedStencil(context, primitiveType, args);

    PrepareDrawRenderTarget(context);
    context->DrawValidated = 0;
    args->Scratch = 0;
    TWO_PASS_ALPHA saved{};
    const bool twoPass = BeginTwoPassAlpha(context, &saved);
    const INDEXED_DRAW_ARGS original = *args; // pass 2 draws with the arguments pass 1 started from
    OUTCOME outcome = DrawIndexedPass(context, primitiveType, args);
    if (twoPass) {
        EndPassOne(c, saved, outcome.Close);
        if (!outcome.Close)
            return outcome.Result;
        *args = original;
        outcome = DrawIndexedPass(context, primitiveType, args);
        EndPassTwo(c, saved);
    }
    if (!outcome.Close)
        return outcome.Result;
    CloseDraw(context, 1, args->UseUserIndices);
    return outcome.Result;
}
