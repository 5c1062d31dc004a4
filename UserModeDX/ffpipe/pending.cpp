// Placeholders of the fixed-function emulation, until the module is built.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the device layer calls, do nothing:
//     UpdateFixedVertexShader UpdateFixedPixelShaderDp2
//   what the vertex program cache calls, answer 0 (the build fails; the cache drops the node):
//     BuildFixedVertexShader BuildPretransformedVertexShader
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/placeholder.h"

TAVRUNE_PLACEHOLDER void UpdateFixedVertexShader(LH_DEVICE* device) {
    NotePlaceholderCall("UpdateFixedVertexShader", {PlaceholderWord(device)});
}

TAVRUNE_PLACEHOLDER void UpdateFixedPixelShaderDp2(LH_DEVICE* device) {
    NotePlaceholderCall("UpdateFixedPixelShaderDp2", {PlaceholderWord(device)});
}

TAVRUNE_PLACEHOLDER uint32_t BuildFixedVertexShader(LH_DEVICE* device, uint32_t* tokens, uint32_t* byteCount) {
    NotePlaceholderCall("BuildFixedVertexShader",
                        {PlaceholderWord(device), PlaceholderWord(tokens), PlaceholderWord(byteCount)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t BuildPretransformedVertexShader(LH_DEVICE* device, uint32_t* tokens, uint32_t* byteCount) {
    NotePlaceholderCall("BuildPretransformedVertexShader",
                        {PlaceholderWord(device), PlaceholderWord(tokens), PlaceholderWord(byteCount)});
    return 0;
}
