// The draw-path choice: how the vertices and indices of a draw reach the GPU (fetched from buffers, copied
// inline, or through a fill-mode emulation), and the reserve every draw packet takes.
#include <cstdint>

#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// Pools the engine does not fetch from: system memory and application memory.
constexpr uint16_t kPoolSystem = 1, kPoolApplication = 8;
// Primitive types, fill, shade and cull values (Direct3D).
constexpr uint32_t kPathPointList = 1, kPathLineStrip = 3, kPathTriangleFan = 6;
constexpr uint32_t kPathFillPoint = 1, kFillWireframe = 2, kPathFillSolid = 3;
constexpr uint32_t kPathShadeFlat = 1, kCullNone = 1;
constexpr uint32_t kPathFvfPositionMask = 0x400E, kPathFvfXyzRhw = 0x4;
constexpr uint32_t kNoEdgeFlags = 0xFFFFFFFF;

bool FetchedByEngine(uint16_t pool) {
    return pool != kPoolSystem && pool != kPoolApplication;
}

bool HardwareIndexBufferOn(const HAL_CONTEXT* context) {
    return context->Settings == nullptr || context->Settings[DS_VKTDW_HWIndexBuffer] != 0;
}

// Steps 1 to 6 of the choice: the base path 0 to 3, or DRAW_PATH_NONE.
uint32_t BasePath(HAL_CONTEXT* context, uint32_t indexed, uint32_t user) {
    CONTEXT_3D* c = context->Current3D;
    const HW_VERTEX_DECL* decl = c != nullptr ? c->currentHwDecl : nullptr;
    if (decl == nullptr)
        return DRAW_PATH_NONE;
    uint32_t inBuffers = 0, hardwareIndex = 0;
    if (indexed != 0 || user == 0) {
        inBuffers = 1;
        hardwareIndex = 2;
        const uint32_t streams = decl->StreamCount < HW_DECL_MAX_STREAMS ? decl->StreamCount : HW_DECL_MAX_STREAMS;
        for (uint32_t i = 0; i < streams; ++i) {
            const uint32_t number = decl->Streams[i].Stream;
            if (number >= CONTEXT3D_STREAMS)
                return DRAW_PATH_NONE;
            const CONTEXT3D_STREAM& stream = c->streams[number];
            if (stream.buffer == nullptr && stream.cpuAddress == nullptr)
                return DRAW_PATH_NONE;
            if (!FetchedByEngine(stream.sourcePool)) {
                inBuffers = 0;
                break;
            }
        }
        if (!(indexed != 0 && user == 0 && FetchedByEngine(c->indices.sourcePool)))
            hardwareIndex = 0;
        if (hardwareIndex == 2 && c->indices.buffer == nullptr)
            return DRAW_PATH_NONE;
        if (!HardwareIndexBufferOn(context))
            hardwareIndex = 0;
    }
    // The vertex fetch skips its stride comparison once for inline vertices, and is laid out again on a
    // change between inline and fetched vertices.
    if (ENGINE_DRAW_STATE* state = c->engineDrawState) {
        const bool skipSet = (state->changeFlags & DRAW_CHANGE_STRIDE_CHECK_SKIP) != 0;
        if (inBuffers != 0 && skipSet) {
            state->changeFlags &= ~DRAW_CHANGE_STRIDE_CHECK_SKIP;
            state->changeFlags |= DRAW_CHANGE_FETCH_REPROGRAM;
        } else if (inBuffers == 0 && !skipSet) {
            state->changeFlags |= DRAW_CHANGE_STRIDE_CHECK_SKIP | DRAW_CHANGE_FETCH_REPROGRAM;
        }
    }
    return inBuffers + hardwareIndex;
}

bool PathPretransformed(const CONTEXT_3D* c) {
    return (c->currentHwDecl->FvfCode & kPathFvfPositionMask) == kPathFvfXyzRhw;
}

// An emulation that needs pretransformed vertices: its path, or the software fallback.
uint32_t EmulationOrFallback(CONTEXT_3D* c, uint32_t path, uint32_t indexed) {
    if (PathPretransformed(c))
        return path + (indexed != 0 ? 1 : 0);
    c->fallbackAllowed = 1;
    return DRAW_PATH_NONE;
}

} // namespace

uint32_t RefreshVertexDeclFlags(HAL_CONTEXT* context, uint32_t indexed, uint32_t user) {
    if (context == nullptr || context->Current3D == nullptr)
        return DRAW_PATH_NONE;
    return BasePath(context, indexed, user);
}

uint32_t ChooseDrawPath(HAL_CONTEXT* context, uint32_t indexed, uint32_t user, uint32_t edgeFlags,
                        uint32_t primitiveType) {
    if (context == nullptr || context->Current3D == nullptr)
        return DRAW_PATH_NONE;
    CONTEXT_3D* c = context->Current3D;
    const uint32_t base = BasePath(context, indexed, user);
    if (base == DRAW_PATH_NONE)
        return base;
    // A vertex too large for the packet's dwords-per-vertex field cannot be copied inline: the vertices go
    // through software processing, whose output fits.
    if ((base == DRAW_PATH_INLINE || base == DRAW_PATH_INLINE_INDEX_BUFFER) &&
        c->currentHwDecl->TotalBytes / 4 > DRAW_MAX_VERTEX_DWORDS) {
        c->fallbackAllowed = 1;
        return DRAW_PATH_NONE;
    }
    if (primitiveType >= kPathPointList && primitiveType <= kPathLineStrip)
        return base;
    switch (c->renderStates[D3DRS_FILLMODE]) {
        case kPathFillPoint:
            if (c->renderStates[D3DRS_SHADEMODE] != kPathShadeFlat && c->renderStates[D3DRS_CULLMODE] == kCullNone)
                return base;
            return EmulationOrFallback(c, DRAW_PATH_POINT_FILL, indexed);
        case kFillWireframe:
            if (indexed == 0 && primitiveType == kPathTriangleFan && edgeFlags != kNoEdgeFlags)
                return DRAW_PATH_WIREFRAME_FAN;
            if (c->renderStates[D3DRS_ANTIALIASEDLINEENABLE] == 0)
                return base;
            return EmulationOrFallback(c, DRAW_PATH_AA_WIREFRAME, indexed);
        case kPathFillSolid:
            if (c->engineDrawState != nullptr && (c->engineDrawState->DrawRestrictions & DRAW_RESTRICT_ONE_BY_ONE) != 0)
                return DRAW_PATH_ONE_BY_ONE;
            return base;
        default:
            return base;
    }
}

uint32_t ReserveDrawCommandSpace(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request) {
    bool reserved = false;
    uint32_t result = HAL_NOT_AVAILABLE;
    if ((context->SubmitFlags & CMDBUF_SUBMITTED_FLAG) == 0) {
        result = CmdBufReserve(context, request);
        reserved = true;
    }
    if ((context->SubmitFlags & CMDBUF_SUBMITTED_FLAG) == 0)
        return result;
    // A buffer went to the runtime: close the old reserve empty, emit the whole state into the new buffer and
    // reserve behind it.
    context->SubmitFlags &= ~CMDBUF_SUBMITTED_FLAG;
    if (reserved) {
        const uint32_t none = 0;
        CmdBufCommit(context, &none);
    }
    ForgetCurrentContext3D();
    if (EngineCalls().ValidateDrawState(context) != 0) {
        if (request->WriteAddress != nullptr)
            *request->WriteAddress = nullptr;
        return HAL_NOT_AVAILABLE;
    }
    return CmdBufReserve(context, request);
}

uint32_t ReserveDrawSpaceWithFlush(HAL_CONTEXT* context, CMDBUF_RESERVE_REQUEST* request) {
    return ReserveDrawCommandSpace(context, request);
}

uint32_t DrawBatchReserve(uint32_t applicationId, uint32_t fvfCode) {
    struct Pair {
        uint32_t Application, Fvf;
    };
    static constexpr Pair kPairs[] = {{68, 0x242},  {117, 0x242}, {259, 0x242},  {116, 0x212}, {116, 0x152},
                                      {119, 0x244}, {158, 0x244}, {136, 0x42},   {184, 0x152}, {185, 0x152},
                                      {205, 0x4D2}, {250, 0x212}, {277, 0x502D2}};
    for (const Pair& p : kPairs)
        if (p.Application == applicationId && p.Fvf == fvfCode)
            return 1;
    return 0;
}

void ColorToFloat4(uint32_t color, float scale, float out[4], uint32_t unscaled) {
    if (out == nullptr)
        return;
    constexpr float kByteMax = 255.0f;
    constexpr uint32_t kRedShift = 16, kGreenShift = 8, kBlueShift = 0, kAlphaShift = 24;
    const uint32_t shifts[4] = {kRedShift, kGreenShift, kBlueShift, kAlphaShift};
    for (uint32_t i = 0; i < 4; ++i) {
        const float value = static_cast<float>((color >> shifts[i]) & 0xFF) / kByteMax;
        out[i] = unscaled != 0 ? value : value * scale;
    }
}
