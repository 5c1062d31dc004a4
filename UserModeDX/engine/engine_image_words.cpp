// Register-image words that packets of other subsystems repeat.
#include "UserModeDX/engine/engine_emit.h"
#include "UserModeDX/engine/engine_emit_internal.h"

uint32_t EmitImage2050(HAL_CONTEXT* hal) {
    return EmitImageWord(hal, IMG_REG_2050);
}
