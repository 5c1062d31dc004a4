// Vertex-side render-state handlers: id 44 (fixed-function lighting on or off), which edits the fixed-function
// vertex key and asks for the vertex program to be chosen again, id 156, which copies a waiting range of vertex
// constants into the constant store, and the empty handler of id 0.
#include <cstring>

#include "UserModeDX/state/rs_common.h"

namespace {

// Bits of the first key word cleared before the lighting switch goes into bit 0, and of the second.
constexpr uint32_t kKeyLightingCleared = 0x1 | 0x4 | 0x8 | 0x10 | 0x4000 | 0x8000 | 0x40000;
constexpr uint32_t kKeyLighting2Cleared = 0xFFu << 2; // bits 2 to 9
constexpr uint32_t kOptionLighting = 0x1 | 0x800;     // option word bits 0 and 11

} // namespace

void IgnoreStateId0(uint32_t, uint32_t, CONTEXT_3D*) {}

void ApplyVertexShaderConstRange(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (c == nullptr || c->pendingVsConstValues == nullptr)
        return;
    // Registers past the store are dropped; the range is consumed either way.
    const uint32_t first = c->pendingVsConstFirst;
    const uint32_t room = first < VS_FLOAT_CONSTANTS ? VS_FLOAT_CONSTANTS - first : 0;
    const uint32_t count = c->pendingVsConstCount < room ? c->pendingVsConstCount : room;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t reg = first + k;
        std::memcpy(c->vsFloatConstants[reg], c->pendingVsConstValues[k], sizeof c->vsFloatConstants[reg]);
        c->constMaskVs[reg / 32] |= 1u << (reg % 32);
    }
    c->pendingVsConstValues = nullptr;
    c->pendingVsConstFirst = 0;
    c->pendingVsConstCount = 0;
}

void ApplyStateId44(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    FFPS_RECORD* ff = c != nullptr ? c->ffpsRecord : nullptr;
    if (ff == nullptr)
        return;
    for (; mask != 0; mask >>= 1) {
        if ((mask & 1) == 0)
            continue;
        const uint32_t e = c->stateId44Value != 0 ? 1 : 0;
        uint32_t& first = ff->ffVertexKey[FFPS_KEY_WORD_LIGHTING];
        first = (first & ~kKeyLightingCleared) | e;
        ff->ffVertexKey[FFPS_KEY_WORD_LIGHTING_2] &= ~kKeyLighting2Cleared;
        rs::ReselectVertexProgram(c);
    }
    ff->vertexProgram.optionWord &= ~kOptionLighting;
}
