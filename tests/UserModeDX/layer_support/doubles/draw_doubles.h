// Doubles around the hardware context's draw entry: a recording table of draw operations, the software
// vertex processor's draw-time calls, the shader entry points the bodies swap with, and a log of the
// render-state ids marked dirty (the real marking runs as well).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UserModeDX/draw/draw_services.h"

namespace orx_test {

struct DrawCall {
    uint32_t Slot;
    uint32_t PrimitiveType; // slots 34 to 37 only
    void* Draw;
    uint32_t Indexed; // the current 3D context's indexed flag when the slot ran
};

struct DrawDoublesState {
    DRAW_OPS table{}; // every slot records into calls
    std::vector<DrawCall> calls;
    uint32_t initResult = 0;    // slot 0
    uint32_t nopCalls = 0;      // slot 1
    uint32_t slotResult = 0x55; // every draw slot
    uint32_t clipDrawAnswer = 0;
    // Software vertex processing: its answers and what it writes into the record.
    uint32_t clipCodeAnswer = 1;
    uint32_t processAnswer = 0;
    uint32_t outputDecl = 0x41, outputStride = 32, ringWord = 0, ringDwords = 0, cpuCull = 0;
    void* outputAddress = nullptr;
    uint32_t ringAdvanced = 0; // dwords SwvpRingAdvance was given, summed
    // CPU pre-culling: SwcullIndexedTriangles declines (kDeclines) or keeps this many indices of its list;
    // SwvpProcessIndexedVertices answers indexedAnswer; the calls of both processing entries, in order.
    static constexpr uint32_t kDeclines = 0xFFFFFFFF;
    uint32_t preCullKept = kDeclines;
    uint16_t preCullList[6] = {0, 1, 2, 3, 4, 5};
    uint32_t indexedAnswer = 0;
    std::vector<std::string> processCalls;
    // Shader entry points: the handles they were given, in order ("decl 65", "vs 0", ...).
    std::vector<std::string> shaderCalls;
    std::vector<uint32_t> marks; // ids MarkStateDirty was given
    // The CPU rectangle copies: which one ran, with its rectangles {left, top, width, height}.
    std::string copyName;
    int32_t copySource[4] = {}, copyTarget[4] = {};
    uint32_t copyAnswer = 0;
};

DrawDoublesState& DrawDoubles();
// Clears the state and fills the recording table.
void ResetDrawDoubles();

} // namespace orx_test
