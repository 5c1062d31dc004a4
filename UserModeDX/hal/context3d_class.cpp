// The class word of a 3D context: what the context serves.
#include "UserModeDX/hal/context3d.h"
#include "UserModeDX/hal/hal_results.h"

uint32_t SetContext3DClass(CONTEXT_3D* context, uint32_t classWord) {
    if (!context)
        return HAL_NOTHING_TO_DO;
    context->classWord = classWord;
    return HAL_OK;
}
