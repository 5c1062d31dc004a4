// Placeholders of the fixed-function pixel program's stage routines, until the stage encoders are built.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall), appends nothing and answers the
// neutral value; when its module builds the real function, the placeholder leaves this file.
//
//   the stage drivers, encoders and sequences, do nothing:
//     EmitStageCombinerPaired
#include "UserModeDX/ffpipe/ffps_generator.h"
#include "UserModeDX/placeholder.h"

namespace {

uintptr_t Word(uint32_t value) {
    return static_cast<uintptr_t>(value);
}

} // namespace

TAVRUNE_PLACEHOLDER void EmitStageCombinerPaired(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord) {
    NotePlaceholderCall("EmitStageCombinerPaired",
                        {PlaceholderWord(context), Word(stage), PlaceholderWord(argumentWord)});
}
