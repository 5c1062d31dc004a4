// The render-state record of a 3D context: the test's stand-in record, or the real one for the 3D contexts the
// output-merger tests build (rs_fixture.h registers them). MarkStateDirty records the ids the handlers mark;
// the pixel-shader queries of the draw-time pixel program validation answer what the test set.
#include "state_doubles.h"

#include <algorithm>

#include "UserModeDX/engine/engine_services.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(Context3DState);

namespace orx_test {
StateDoubles& Doubles() {
    static StateDoubles d;
    return d;
}
} // namespace orx_test

CONTEXT_3D_STATE* Context3DState(CONTEXT_3D* context) {
    const auto& real = orx_test::Doubles().realContexts;
    if (std::find(real.begin(), real.end(), context) != real.end())
        return orx_real_Context3DState(context);
    return reinterpret_cast<CONTEXT_3D_STATE*>(context);
}

void MarkStateDirty(CONTEXT_3D*, RENDER_STATE_ID id) {
    orx_test::Doubles().marks.push_back(id);
}

void QueryPixelShaderOutputs(CONTEXT_3D*, uint32_t* flagByte, uint32_t* count) {
    if (flagByte)
        *flagByte = orx_test::Doubles().pixelShaderFlags;
    if (count)
        *count = 0;
}

void SetPixelVariantFieldWord(CONTEXT_3D*, uint32_t word) {
    orx_test::Doubles().variantFieldWords.push_back(word);
}
