// Placeholders of the fixed-function pixel program's stage routines, until the stage encoders are built.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall), appends nothing and answers the
// neutral value; when its module builds the real function, the placeholder leaves this file.
//
//   the stage drivers, encoders and sequences, do nothing:
//     EmitStagesByTable EmitBumpEnvPair EmitBumpEnvGeneral BeginGeneralPass
//     BeginPairedPass EmitStageCombinerSingle EmitStageCombinerPaired
//   the form of a general-driver stage, answers 5 (nothing to encode):
//     SelectStageFormBump
#include "UserModeDX/ffpipe/ffps_generator.h"
#include "UserModeDX/placeholder.h"

namespace {

uintptr_t Word(uint32_t value) {
    return static_cast<uintptr_t>(value);
}

uintptr_t SignedWord(int32_t value) {
    return static_cast<uintptr_t>(static_cast<intptr_t>(value));
}

} // namespace

TAVRUNE_PLACEHOLDER void EmitStagesByTable(CONTEXT_3D* context, int32_t first, int32_t last) {
    NotePlaceholderCall("EmitStagesByTable", {PlaceholderWord(context), SignedWord(first), SignedWord(last)});
}

TAVRUNE_PLACEHOLDER void EmitBumpEnvPair(CONTEXT_3D* context, uint32_t bumpStage, uint32_t nextStage,
                                         uint32_t luminance) {
    NotePlaceholderCall("EmitBumpEnvPair",
                        {PlaceholderWord(context), Word(bumpStage), Word(nextStage), Word(luminance)});
}

TAVRUNE_PLACEHOLDER void EmitBumpEnvGeneral(CONTEXT_3D* context) {
    NotePlaceholderCall("EmitBumpEnvGeneral", {PlaceholderWord(context)});
}

TAVRUNE_PLACEHOLDER void BeginGeneralPass(HAL_CONTEXT* hal) {
    NotePlaceholderCall("BeginGeneralPass", {PlaceholderWord(hal)});
}

TAVRUNE_PLACEHOLDER void BeginPairedPass(HAL_CONTEXT* hal) {
    NotePlaceholderCall("BeginPairedPass", {PlaceholderWord(hal)});
}

TAVRUNE_PLACEHOLDER uint32_t SelectStageFormBump(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord) {
    NotePlaceholderCall("SelectStageFormBump", {PlaceholderWord(context), Word(stage), PlaceholderWord(argumentWord)});
    return 5;
}

TAVRUNE_PLACEHOLDER void EmitStageCombinerSingle(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord) {
    NotePlaceholderCall("EmitStageCombinerSingle",
                        {PlaceholderWord(context), Word(stage), PlaceholderWord(argumentWord)});
}

TAVRUNE_PLACEHOLDER void EmitStageCombinerPaired(CONTEXT_3D* context, uint32_t stage, uint32_t* argumentWord) {
    NotePlaceholderCall("EmitStageCombinerPaired",
                        {PlaceholderWord(context), Word(stage), PlaceholderWord(argumentWord)});
}
