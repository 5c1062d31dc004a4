// What the engine's derived state reads of a kind-8 context's own words (CONTEXT_3D::kind8).
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/engine_emit_internal.h"

uint32_t QueryKind8StateWord(CONTEXT_3D* context) {
    return context ? context->kind8.pixelStateWord : 0;
}
