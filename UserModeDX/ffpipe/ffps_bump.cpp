// The fetch words of bump-environment mapping: the stage whose coordinates a bump stage perturbs delivers its
// interpolated coordinates instead of a sample, and its texture is sampled by a dependent fetch of the next
// phase at the coordinates the program writes.
#include "UserModeDX/ffpipe/ffps_generator.h"

namespace {

constexpr uint32_t kCoordinateWordProjected = 0x20B0;   // coordinates, projected, four-bit set
constexpr uint32_t kCoordinateWordUnprojected = 0x20A8; // coordinates, three-bit set
constexpr uint32_t kProjectedShift = 6;
constexpr uint32_t kStageShift = 9;
constexpr uint32_t kShapeShift = 7;
constexpr uint32_t kDependentWord = 0x8;
constexpr uint32_t kFirstDependentFetch = 8;

// The coordinate set of a stage: its nibble of the texture-coordinate routing word.
uint32_t CoordinateSet(const CONTEXT_3D* c, uint32_t stage) {
    return (c->componentMap >> (4 * stage)) & 0xF;
}

FFPS_RECORD* RecordOf(CONTEXT_3D* c, uint32_t stage) {
    return c != nullptr && stage < FFPS_STAGES ? c->ffpsRecord : nullptr;
}

} // namespace

uint32_t SetDependentFetchWord(CONTEXT_3D* context, uint32_t stage) {
    FFPS_RECORD* r = RecordOf(context, stage);
    if (r == nullptr)
        return 0;
    FFPS_GENERATION& g = r->generation;
    if (g.fetchWords == nullptr || stage >= g.fetchCapacity) {
        FailFfPsGeneration(r);
        return 0;
    }
    const uint32_t set = CoordinateSet(context, stage);
    const bool projected = (g.fetchWords[stage] & FFPS_FETCH_PROJECTED) != 0;
    const uint32_t word = projected ? kCoordinateWordProjected | 1u << kProjectedShift | stage << kStageShift | set
                                    : kCoordinateWordUnprojected | stage << kStageShift | (set & 7);
    g.fetchWords[stage] = static_cast<uint16_t>(word);
    return 1;
}

uint32_t AppendDependentFetch(CONTEXT_3D* context, uint32_t stage) {
    FFPS_RECORD* r = RecordOf(context, stage);
    if (r == nullptr)
        return FFPS_NO_DEPENDENT_FETCH;
    FFPS_GENERATION& g = r->generation;
    const uint32_t k = g.nextDependentFetch > kFirstDependentFetch ? g.nextDependentFetch : kFirstDependentFetch;
    // A full fetch array ends the generation; nothing is written past it.
    if (g.fetchWords == nullptr || k >= g.fetchCapacity) {
        FailFfPsGeneration(r);
        return FFPS_NO_DEPENDENT_FETCH;
    }
    const uint32_t shape = (r->stageDescriptors[stage][0] >> FFPS_CONTROL_SHAPE_SHIFT) & 3;
    g.fetchWords[k] = static_cast<uint16_t>(shape << kShapeShift | stage << kStageShift | kDependentWord |
                                            (CoordinateSet(context, stage) & 7));
    g.nextDependentFetch = k + 1;
    return k - kFirstDependentFetch;
}
