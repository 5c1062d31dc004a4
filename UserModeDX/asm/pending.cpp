// Placeholders of the assembler: the two grammars with their scanners, the register assignment and the token
// emission, which later work builds. Each is weak (TAVRUNE_PLACEHOLDER), notes its call and answers a
// failure its caller handles; when the real function is built, the placeholder leaves this file.
//
//   the fragment grammar answers 1 (the text is not accepted): AsmParseFragmentGrammar
//   the fragment scanner restart does nothing: AsmRestartFragmentScanner
//   the token emission answers 0 with no tokens: AsmEmitD3DTokens
#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/placeholder.h"

TAVRUNE_PLACEHOLDER int32_t AsmParseFragmentGrammar(ASM_PROGRAM* program) {
    NotePlaceholderCall("AsmParseFragmentGrammar", {PlaceholderWord(program)});
    return 1;
}

TAVRUNE_PLACEHOLDER void AsmRestartFragmentScanner(ASM_PROGRAM* program) {
    NotePlaceholderCall("AsmRestartFragmentScanner", {PlaceholderWord(program)});
}

TAVRUNE_PLACEHOLDER uint32_t AsmEmitD3DTokens(ASM_PROGRAM* program, uint32_t** tokens, uint32_t* byteSize) {
    NotePlaceholderCall("AsmEmitD3DTokens",
                        {PlaceholderWord(program), PlaceholderWord(tokens), PlaceholderWord(byteSize)});
    if (tokens != nullptr)
        *tokens = nullptr;
    if (byteSize != nullptr)
        *byteSize = 0;
    return 0;
}
