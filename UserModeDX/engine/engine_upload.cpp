// The constant and register upload of the 3D engine's operations row (slot 57): the vertex constants the dirty
// list flags, the driver vertex constant groups still pending, and the vertex stream addresses, either from a
// stream packet the caller assembled or from the current register image. Everything goes out in one
// reservation whose size is counted first, so that nothing is cleared from the dirty state unless it was
// written.
#include <bit>
#include <cstring>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/base/results_services.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/engine.h"
#include "UserModeDX/engine/engine_emit.h"
#include "UserModeDX/engine/engine_emit_internal.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kConstantPacketValues = 4; // one constant: x, y, z, w
constexpr uint32_t kConstantPacketDwords = 1 + kConstantPacketValues;
constexpr uint32_t kConstantBytes = 16;     // register address step of one constant
constexpr uint32_t kConstantsPerGroup = 32; // one dirty word: 32 constants, 512 bytes of registers
constexpr uint32_t kStreamBlock = RegisterBlockOf(R_001C10_STREAM_ADDRESS); // registers 0x1C10 + 4j
constexpr uint32_t kTrailingRegisters = 3; // 0x1A00, 0x28E0, 0x1C00 after a caller's stream packet

uint32_t CountBits(const uint32_t* words, uint32_t n) {
    uint32_t count = 0;
    for (uint32_t k = 0; k < n; ++k)
        count += CountSetBits(words[k]);
    return count;
}

// Streams of the current declaration (at most the engine's stream registers).
uint32_t DeclarationStreams(const CONTEXT_3D* c) {
    const HW_VERTEX_DECL* decl =
        c->currentHwDecl ? c->currentHwDecl : (c->currentDecl ? &c->currentDecl->Decl : nullptr);
    if (!decl)
        return 0;
    return decl->StreamCount < HW_VERTEX_STREAMS ? decl->StreamCount : HW_VERTEX_STREAMS;
}

} // namespace

uint32_t EngineUploadConstants(HAL_CONTEXT* hal, void* streams) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    CONTEXT_3D_STATE* state = c ? Context3DState(c) : nullptr;
    if (!state || !state->regImage || !state->regDirtyList || !state->constBlock)
        return HAL_NOT_AVAILABLE;
    const auto* given = static_cast<const ENGINE_STREAM_UPLOAD*>(streams);
    if (given && given->count > HW_VERTEX_STREAMS)
        return HAL_NOTHING_TO_DO; // a packet longer than the stream registers: nothing is written
    HW_REG_DIRTY_LIST& list = *state->regDirtyList;
    const HW_REG_IMAGE& image = *state->regImage;
    const uint32_t declStreams = given ? 0 : DeclarationStreams(c);

    // The reservation: one packet per dirty constant and per pending driver group, then the streams.
    uint32_t dwords = kConstantPacketDwords * CountBits(list.constantDirty, HW_CONSTANT_DIRTY_WORDS);
    dwords += kConstantPacketDwords * CountSetBits(c->vsConstDirtyMask);
    if (given)
        dwords += (given->count ? 1 + given->count : 0) + 2 * kTrailingRegisters;
    else if (declStreams)
        dwords += 1 + declStreams;
    if (dwords == 0)
        return HAL_OK;
    EMIT_WRITER w;
    EmitBegin(&w, hal, dwords);
    if (!w.base)
        return HAL_FAILED; // no command space: every dirty bit stays for the next upload

    // Vertex constants: per 512-byte group its dirty word, each flagged constant in its own packet.
    for (uint32_t k = 0; k < HW_CONSTANT_DIRTY_WORDS; ++k) {
        uint32_t bits = list.constantDirty[k];
        list.constantDirty[k] = 0;
        while (bits) {
            const auto b = static_cast<uint32_t>(std::countr_zero(bits));
            bits &= bits - 1;
            const uint32_t n = kConstantsPerGroup * k + b;
            uint32_t values[kConstantPacketValues];
            std::memcpy(values, state->constBlock->vertex.constants[n], sizeof values);
            EmitValuePacket(&w, kConstantBytes * n, values, kConstantPacketValues);
        }
    }
    // The driver vertex constants: every pending group, which then leaves the pending mask.
    uint32_t groups = c->vsConstDirtyMask;
    c->vsConstDirtyMask = 0;
    while (groups) {
        const auto k = static_cast<uint32_t>(std::countr_zero(groups));
        groups &= groups - 1;
        uint32_t values[kConstantPacketValues];
        std::memcpy(values, c->driverVsConstants[k], sizeof values);
        EmitValuePacket(&w, R_001A10_DRIVER_CONSTANT_X + kConstantBytes * k, values, kConstantPacketValues);
    }

    // The stream addresses: the caller's packet with its references and the three fetch registers, or the
    // register image's stream words of the current declaration with the references the binding words name.
    const HW_REG_BLOCK& block = kHwRegBlocks[kStreamBlock];
    if (given) {
        if (const uint32_t* first = EmitValuePacket(&w, block.firstRegister, given->values, given->count)) {
            for (uint32_t j = 0; j < given->count; ++j)
                if (given->handles[j])
                    EmitReference(&w, given->handles[j], given->offsets[j], EMIT_ID_STREAM + j, first - 1, first + j);
        }
        EmitImagePacket(&w, &image, {R_001A00_VERTEX_FETCH, 1});
        EmitImagePacket(&w, &image, {R_0028E0_PIXEL_PHASE, 1});
        // The program loads' copies of these words no longer tell what the engine has.
        c->loadedValid &= ~(CONTEXT3D_LOADED_VERTEX_WORD | CONTEXT3D_LOADED_PHASES_WORDS);
        EmitImagePacket(&w, &image, {R_001C00_VERTEX_SETUP, 1});
    } else if (declStreams) {
        if (const uint32_t* first = EmitImagePacket(&w, &image, block.firstRegister, block.firstIndex, declStreams)) {
            for (uint32_t j = 0; j < declStreams; ++j)
                if (const uint32_t handle = image.words[IMG_BIND_STREAM + j])
                    EmitReference(&w, handle, image.words[IMG_BIND_STREAM_OFFSET + j], EMIT_ID_STREAM + j, first - 1,
                                  first + j);
        }
    }
    EmitEnd(&w);
    return HAL_OK;
}
