// Per-application vertex-shader stream replacements.
#include "UserModeDX/shader/vs_substitutions.h"

#include <array>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/runtime/d3d9_shader_tokens.h"

namespace {

// Recognises two applications by id and changes the vertex-shader stream that is about to be
// compiled for them. One path compares the incoming stream with a stream built at compile time and
// redirects the caller to a short constant replacement; the other patches up to two dwords in an
// allocated copy. The input stream itself is not written, so the result reaches the caller through
// the token pointer and byte count.
constexpr uint32_t kOriginalDwords = VS_SUBSTITUTE_STREAM_BYTES / 4;

// A vs_1_1 stream: version, one comment that fills the stream, end.
constexpr std::array<uint32_t, kOriginalDwords> MakeOriginal() {
    std::array<uint32_t, kOriginalDwords> s{};
    s[0] = D3DVS_VERSION(1, 1);
    // The stream has 718 dwords: version, this token, 715 payload dwords at indices 2 to 716, and
    // the end token at 717. The comment length is therefore the total minus 3.
    s[1] = D3DSHADER_COMMENT(kOriginalDwords - 3);
    uint32_t x = 0x9E3779B9;
    for (uint32_t i = 2; i < kOriginalDwords - 1; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = x;
    }
    s[kOriginalDwords - 1] = D3DVS_END();
    return s;
}

constexpr std::array<uint32_t, kOriginalDwords> kOriginal = MakeOriginal();

// dcl_position v0; mov oPos, v0
constexpr uint32_t kReplacement[] = {
    D3DVS_VERSION(2, 0),
    D3DSIO_DCL | 2u << D3DSI_INSTLENGTH_SHIFT,
    D3DSP_PARAMETER_TOKEN | D3DDECLUSAGE_POSITION,
    D3DSP_PARAMETER_TOKEN | D3DSP_REGTYPE_BITS(D3DSPR_INPUT) | D3DSP_WRITEMASK_ALL,
    D3DSIO_MOV | 2u << D3DSI_INSTLENGTH_SHIFT,
    D3DSP_PARAMETER_TOKEN | D3DSP_REGTYPE_BITS(D3DSPR_RASTOUT) | D3DSP_WRITEMASK_ALL | D3DSRO_POSITION,
    D3DSP_PARAMETER_TOKEN | D3DSP_REGTYPE_BITS(D3DSPR_INPUT) | D3DVS_NOSWIZZLE,
    D3DVS_END(),
};

constexpr uint32_t kOne = 0x3F800000; // 1.0f

} // namespace

std::span<const uint32_t> VsSubstituteOriginal() {
    return kOriginal;
}

std::span<const uint32_t> VsSubstituteReplacement() {
    return kReplacement;
}

uint32_t ApplyVertexShaderSubstitutions(HAL_CONTEXT* context, const uint32_t** tokens, uint32_t* bytes,
                                        uint32_t** working) {
    *working = nullptr;
    // The size is tested before memcmp, so the comparison cannot run past a shorter stream. A
    // match points at static storage and leaves *working null, so the caller gets no block to
    // free.
    if (context->ApplicationId == APP_VS_SUBSTITUTE_STREAM && *bytes == VS_SUBSTITUTE_STREAM_BYTES &&
        std::memcmp(*tokens, kOriginal.data(), VS_SUBSTITUTE_STREAM_BYTES) == 0) {
        *tokens = kReplacement;
        *bytes = sizeof(kReplacement);
        return 0;
    }
    if (context->ApplicationId != APP_VS_CONSTANT_EDIT || (context->GamePatch[5] & 0x180) == 0)
        return 0;
    // Only whole dwords inside the stream are read: the fifth needs 20 bytes, the nineteenth 76.
    const uint32_t* in = *tokens;
    const bool first = *bytes >= 5 * 4 && in[4] == VS_EDIT_OLD_VALUE;
    const bool second = *bytes >= 19 * 4 && in[17] == kOne && in[18] == VS_EDIT_OLD_VALUE;
    if (!first && !second)
        return 0;
    // Allocation waits until an edit is known to apply. If it fails, *tokens still points at the
    // unedited stream and *working stays null.
    void* block = nullptr;
    if (AllocTagged(*bytes, TAG_ENGINE_3D, &block) != 0)
        return 3;
    auto* copy = static_cast<uint32_t*>(block);
    std::memcpy(copy, in, *bytes);
    if (first)
        copy[4] = VS_EDIT_NEW_VALUE;
    if (second)
        copy[18] = VS_EDIT_NEW_VALUE;
    *tokens = copy;
    *working = copy;
    return 0;
}
