// Stand-ins for the resource engine's companion creation and unpacking, which the render-target binding and the
// colour-write handler call: each call is noted in the placeholder log (name and arguments), where the tests
// count it, and answers 0.
#include "UserModeDX/placeholder.h"
#include "UserModeDX/resource/resource_engine.h"

uint32_t EngineCreateCompanion(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    NotePlaceholderCall("EngineCreateCompanion", {PlaceholderWord(hal), PlaceholderWord(surface)});
    return RE_OK;
}

uint32_t EngineFormatBltEx(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    NotePlaceholderCall("EngineFormatBltEx", {PlaceholderWord(hal), PlaceholderWord(surface)});
    return RE_OK;
}
