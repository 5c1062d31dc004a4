// The register ranges of the shader versions (see shader_ranges.h).
#include "UserModeDX/ddi/shader_ranges.h"

#include <array>

#include "UserModeDX/ddi/caps_services.h"
#include "platform/runtime/d3d9_shader_tokens.h"

namespace {

// The register types a range table covers (D3DSPR_TEMP .. D3DSPR_PREDICATE).
inline constexpr uint32_t kRegisterTypes = D3DSPR_PREDICATE + 1;
// A type a version does not list is left to the compile.
inline constexpr uint16_t kUnlisted = 0xFFFF;
// A range taken from the device (the vertex-shader float constants).
inline constexpr uint16_t kDeviceConstants = 0xFFFE;
// The minor version of the software versions (vs_2_sw, ps_3_sw ...), whose ranges are the device's.
inline constexpr uint32_t kSoftwareMinor = 0xFF;

using RANGES = std::array<uint16_t, kRegisterTypes>;

// `base` with the given {type, count} pairs changed.
constexpr RANGES With(RANGES base, std::initializer_list<std::array<uint16_t, 2>> changed) {
    for (const auto& [type, count] : changed)
        base[type] = count;
    return base;
}

// A table with every type unlisted, then the given {type, count} pairs.
constexpr RANGES Ranges(std::initializer_list<std::array<uint16_t, 2>> listed) {
    RANGES none{};
    for (uint16_t& count : none)
        count = kUnlisted;
    return With(none, listed);
}

// Pixel shaders: the temporaries, constants, texture coordinates, colour inputs and outputs of each version;
// each version's table is the one before it with what changed.
constexpr RANGES kPs11 = Ranges({{D3DSPR_TEMP, 2}, {D3DSPR_INPUT, 2}, {D3DSPR_CONST, 8}, {D3DSPR_TEXTURE, 4}});
constexpr RANGES kPs14 = With(kPs11, {{D3DSPR_TEMP, 6}, {D3DSPR_TEXTURE, 6}});
constexpr RANGES kPs20 = With(kPs11, {{D3DSPR_TEMP, 12},
                                      {D3DSPR_CONST, 32},
                                      {D3DSPR_TEXTURE, 8},
                                      {D3DSPR_SAMPLER, 16},
                                      {D3DSPR_COLOROUT, 4},
                                      {D3DSPR_DEPTHOUT, 1}});
constexpr RANGES kPs2x =
    With(kPs20, {{D3DSPR_TEMP, 32}, {D3DSPR_CONSTINT, 16}, {D3DSPR_CONSTBOOL, 16}, {D3DSPR_PREDICATE, 1}});
constexpr RANGES kPs30 = With(
    kPs2x,
    {{D3DSPR_INPUT, 10}, {D3DSPR_CONST, 224}, {D3DSPR_TEXTURE, kUnlisted}, {D3DSPR_LOOP, 1}, {D3DSPR_MISCTYPE, 2}});

// Vertex shaders: the float constants are the device's; oPos/oFog/oPts, two colours and eight texture
// coordinates before version 3, twelve outputs and four samplers in version 3.
constexpr RANGES kVs11 = Ranges({{D3DSPR_TEMP, 12},
                                 {D3DSPR_INPUT, 16},
                                 {D3DSPR_CONST, kDeviceConstants},
                                 {D3DSPR_ADDR, 1},
                                 {D3DSPR_RASTOUT, 3},
                                 {D3DSPR_ATTROUT, 2},
                                 {D3DSPR_TEXCRDOUT, 8}});
constexpr RANGES kVs20 = With(kVs11, {{D3DSPR_CONSTINT, 16}, {D3DSPR_CONSTBOOL, 16}, {D3DSPR_LOOP, 1}});
constexpr RANGES kVs2x = With(kVs20, {{D3DSPR_TEMP, 32}, {D3DSPR_PREDICATE, 1}});
constexpr RANGES kVs30 =
    With(kVs2x, {{D3DSPR_RASTOUT, kUnlisted}, {D3DSPR_ATTROUT, kUnlisted}, {D3DSPR_OUTPUT, 12}, {D3DSPR_SAMPLER, 4}});

// The table of a version token, or nullptr when the version has none here.
const RANGES* RangesOf(uint32_t version, bool pixel) {
    const uint32_t kind = version >> 16;
    const uint32_t major = D3DSHADER_VERSION_MAJOR(version);
    const uint32_t minor = D3DSHADER_VERSION_MINOR(version);
    if (kind != (pixel ? D3DPS_VERSION_KIND : D3DVS_VERSION_KIND) || minor == kSoftwareMinor)
        return nullptr;
    if (pixel) {
        if (major == 1)
            return minor <= 3 ? &kPs11 : minor == 4 ? &kPs14 : nullptr;
        if (major == 2)
            return minor == 0 ? &kPs20 : &kPs2x;
        return major == 3 && minor == 0 ? &kPs30 : nullptr;
    }
    if (major == 1)
        return minor == 1 ? &kVs11 : nullptr;
    if (major == 2)
        return minor == 0 ? &kVs20 : &kVs2x;
    return major == 3 && minor == 0 ? &kVs30 : nullptr;
}

// False when the register token names a register outside the table.
bool InRange(uint32_t token, const RANGES& ranges, uint32_t vsFloatConstants) {
    const uint32_t type = D3DSP_REGTYPE_OF(token);
    const uint32_t number = token & D3DSP_REGNUM_MASK;
    if (type >= kRegisterTypes || ranges[type] == kUnlisted)
        return true;
    if (ranges[type] == kDeviceConstants)
        return vsFloatConstants == 0 || number < vsFloatConstants;
    return number < ranges[type];
}

// The number of tokens after the instruction token at `at` that are its parameters, or UINT32_MAX when the
// walk cannot go on (a length past the stream).
uint32_t ParameterCount(const uint32_t* code, uint32_t dwords, uint32_t at, uint32_t major) {
    const uint32_t token = code[at];
    const uint32_t opcode = token & D3DSI_OPCODE_MASK;
    if (opcode == D3DSIO_COMMENT)
        return (token & D3DSHADER_COMMENTSIZE_MASK) >> D3DSHADER_COMMENTSIZE_SHIFT;
    if (major >= 2)
        return (token & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT;
    if (opcode == D3DSIO_DEF)
        return 5; // the destination and four values
    uint32_t count = 0;
    while (at + 1 + count < dwords && (code[at + 1 + count] & D3DSP_PARAMETER_TOKEN) != 0)
        ++count;
    return count;
}

} // namespace

HRESULT CheckShaderRegisterRanges(const uint32_t* code, uint32_t dwords, bool pixel, uint32_t vsFloatConstants) {
    if (code == nullptr || dwords < 2)
        return S_OK;
    const RANGES* ranges = RangesOf(code[0], pixel);
    if (ranges == nullptr)
        return S_OK;
    const uint32_t major = D3DSHADER_VERSION_MAJOR(code[0]);
    uint32_t at = 1;
    while (at < dwords && code[at] != D3DVS_END()) {
        const uint32_t opcode = code[at] & D3DSI_OPCODE_MASK;
        const uint32_t count = ParameterCount(code, dwords, at, major);
        if (uint64_t{at} + 1 + count > dwords)
            return S_OK;
        if (opcode != D3DSIO_COMMENT) {
            // DCL's first parameter is its usage, DEF/DEFI/DEFB's after the first are values.
            uint32_t first = at + 1, last = at + count;
            if (opcode == D3DSIO_DCL)
                ++first;
            if (opcode == D3DSIO_DEF || opcode == D3DSIO_DEFI || opcode == D3DSIO_DEFB)
                last = count ? at + 1 : at;
            for (uint32_t k = first; k <= last; ++k) {
                // A token without the parameter bit is no register: the walk stops, the compile judges the rest.
                if ((code[k] & D3DSP_PARAMETER_TOKEN) == 0)
                    return S_OK;
                if (!InRange(code[k], *ranges, vsFloatConstants))
                    return D3DERR_INVALIDCALL;
            }
        }
        at += 1 + count;
    }
    return S_OK;
}
