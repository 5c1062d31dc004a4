// Placeholder of the assembler: the token emission, which later work builds. It is weak (TAVRUNE_PLACEHOLDER),
// notes its call and answers a failure its caller handles; when the real function is built, it leaves this file.
//
//   the token emission answers 0 with no tokens: AsmEmitD3DTokens
#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/placeholder.h"

TAVRUNE_PLACEHOLDER uint32_t AsmEmitD3DTokens(ASM_PROGRAM* program, uint32_t** tokens, uint32_t* byteSize) {
    NotePlaceholderCall("AsmEmitD3DTokens",
                        {PlaceholderWord(program), PlaceholderWord(tokens), PlaceholderWord(byteSize)});
    if (tokens != nullptr)
        *tokens = nullptr;
    if (byteSize != nullptr)
        *byteSize = 0;
    return 0;
}
