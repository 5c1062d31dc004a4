// Recording doubles of what the draw entries call: the path choice, the primitive slots, the render-target
// preparation, the epilogue, the draw-surface preparation, the software-culling controller, the sync, the two
// software-processing bodies of the hardware context, the software vertex processing, CPU culling and
// clipping, the shader binding, the dirty marking, the pixel-program swap and the stride-0 expansion.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct HAL_CONTEXT;
struct HAL_SURFACE;

namespace orx_test::draw {

struct CopyCall {
    HAL_SURFACE* Surface;
    uint32_t Count, Size, Offset;
};

struct State {
    std::vector<std::string> calls;       // in order
    std::vector<uint32_t> slots;          // primitive slots called
    std::vector<uint32_t> pathArgs;       // indexed, user, edge flags, type of the last path choice
    std::vector<uint32_t> surfaceRequest; // indexed, user of the last draw-surface preparation
    std::vector<uint32_t> syncKinds;
    uint32_t path = 0;                 // what ChooseDrawPath answers
    uint32_t slotResult = 0;           // what the primitive slots answer
    std::vector<uint32_t> slotResults; // when not empty: the answers of the slots in turn (then slotResult)
    bool slotValidates = false;        // the slots run the state validation (set the context's DrawValidated)
    std::function<void(HAL_CONTEXT*, uint32_t slot, void* draw)> onSlot; // runs inside every slot
    uint32_t skipDraw = 0;                                               // what SkipDrawByProfile answers
    uint32_t bodyResult = 0;                                             // what the two bodies answer
    // The 3D engine's quirk flags of the draw.
    uint32_t drawFlags = 0;
    // Software vertex processing: its answers and what it writes into the record.
    uint32_t clipCodeAnswer = 1;
    uint32_t processAnswer = 0;
    uint32_t outputDecl = 0x41, outputStride = 32, ringWord = 0, ringDwords = 0, cpuCull = 0;
    int32_t vertexCountAfter = -1; // >= 0: the record's vertex count after processing
    void* outputAddress = nullptr;
    uint32_t ringAdvanced = 0;
    uint32_t clipDrawAnswer = 0;
    uint32_t clipRingWordSeen = 0;
    std::vector<std::string> shaderCalls;              // "decl 65", "vs 0", ...
    std::vector<uint32_t> marks;                       // ids MarkStateDirty was given
    std::vector<CopyCall> copies;                      // CopyIndexDataLocked
    std::map<const HAL_SURFACE*, uint32_t> firstWords; // HalSurfaceFirstDword
    uint32_t swaps = 0;                                // SwapPixelProgramVariant
};
State& S();
void Reset();

} // namespace orx_test::draw
