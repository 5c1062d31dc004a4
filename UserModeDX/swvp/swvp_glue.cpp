// Draw-time glue of the software vertex path: the constant upload from the 3D context, the input declaration
// a program fetches by, built from the current vertex declaration and the program's input list, and the CPU
// cull loop over indexed triangles.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_internal.h"

namespace {

constexpr uint32_t kMaxRows = 16;

// The stream record of the declaration for a stream number, or null.
const HW_DECL_STREAM* FindStream(const HW_VERTEX_DECL& decl, uint32_t stream) {
    const uint32_t count = decl.StreamCount < HW_DECL_MAX_STREAMS ? decl.StreamCount : HW_DECL_MAX_STREAMS;
    for (uint32_t s = 0; s < count; ++s)
        if (decl.Streams[s].Stream == stream)
            return &decl.Streams[s];
    return nullptr;
}

} // namespace

void SwvpUploadDirtyConstants(HAL_CONTEXT* hal, SWVP_PROGRAM* program, CONTEXT_3D* context) {
    if (!hal || !program || !context)
        return;
    const bool softwareOnly = hal->Settings && hal->Settings[DS_VKTDW_ForceSWTLPath] != 0;
    if (!softwareOnly) {
        // The hardware program runs too and consumes the marks: the CPU program takes every register and
        // leaves the marks alone.
        SwvpLoadFloatConstants(program, VS_FLOAT_CONSTANTS, context->vsFloatConstants[0]);
        SwvpSetIntConstants(program, 0, VS_INT_CONSTANTS, context->vsIntConstants[0]);
        SwvpSetBoolConstants(program, 0, VS_BOOL_CONSTANTS, context->vsBoolConstants);
        SwvpApplyProgramConstants(program); // a shader's def constants win over the application's
        return;
    }
    // Only the CPU program runs: each marked register goes across and its mark is cleared.
    for (uint32_t r = 0; r < VS_FLOAT_CONSTANTS; ++r) {
        uint32_t& word = context->constMaskVs[r / 32];
        if (word >> (r % 32) & 1) {
            SwvpSetFloatConstants(program, r, 1, context->vsFloatConstants[r]);
            word &= ~(1u << (r % 32));
        }
    }
    for (uint32_t r = 0; r < VS_INT_CONSTANTS; ++r)
        if (context->vsIntDirty.dirtyMask >> r & 1)
            SwvpSetIntConstants(program, r, 1, context->vsIntConstants[r]);
    context->vsIntDirty = CONTEXT3D_CONST_LIST{};
    for (uint32_t r = 0; r < VS_BOOL_CONSTANTS; ++r)
        if (context->vsBoolDirty.dirtyMask >> r & 1)
            SwvpSetBoolConstants(program, r, 1, &context->vsBoolConstants[r]);
    context->vsBoolDirty = CONTEXT3D_CONST_LIST{};
    // Direct3D 9 keeps a constant the bound shader defines with def whatever the application sets in that register
    // after SetVertexShader: the definitions go over what the application's registers just wrote.
    SwvpApplyProgramConstants(program);
}

uint32_t SwvpBuildInputDeclaration(const SWVP_PROGRAM_INFO* info, const CONTEXT_3D* context,
                                   SWVP_INPUT_DECL* declaration) {
    if (!info || !context || !context->currentHwDecl || !declaration)
        return 0;
    const HW_VERTEX_DECL& decl = *context->currentHwDecl;
    std::memset(declaration, 0, sizeof(*declaration));
    const uint32_t elements = decl.ElementCount < HW_DECL_MAX_ELEMENTS ? decl.ElementCount : HW_DECL_MAX_ELEMENTS;
    uint32_t rows = 0;
    // Appends a row; false once a seventeenth row is asked for.
    auto add = [&](const SWVP_INPUT_ELEMENT& row) {
        if (rows == kMaxRows)
            return false;
        declaration->Rows[rows++] = row;
        return true;
    };
    if (info->InputCount > 0) {
        const uint32_t inputs = info->InputCount < 16 ? info->InputCount : 16;
        for (uint32_t k = 0; k < inputs; ++k) {
            const HW_DECL_ELEMENT* match = nullptr;
            for (uint32_t e = 0; e < elements && !match; ++e) {
                const HW_DECL_ELEMENT& el = decl.Elements[e];
                if (!el.IsFiller && el.Usage == info->InputUsage[k] && el.UsageIndex == info->InputUsageIndex[k])
                    match = &el;
            }
            if (!match)
                continue; // an input the declaration does not feed gets no row
            SWVP_INPUT_ELEMENT row{};
            const HW_DECL_STREAM* stream = FindStream(decl, match->Stream);
            if (!stream || uint32_t{match->Offset} + match->Size > stream->Bytes) {
                row.Skip = 1; // the element would read past its stream's vertex
            } else {
                row.Stream = match->Stream;
                row.Offset = match->Offset;
                row.Size = match->Size;
                row.Format = match->Format;
                row.Register = info->InputRegister[k];
            }
            if (!add(row))
                return 0;
        }
    } else {
        // No input list: every element feeds the register of its own slot, in declaration order.
        for (uint32_t e = 0; e < elements; ++e) {
            const HW_DECL_ELEMENT& el = decl.Elements[e];
            if (el.IsFiller)
                continue;
            if (!add(SWVP_INPUT_ELEMENT{el.Stream, el.Offset, el.Size, el.Format, el.InputSlot, 0, 0}))
                return 0;
        }
    }
    if (rows < kMaxRows)
        declaration->Rows[rows].End = 1;
    return 1;
}

uint32_t SwcullCullTriangles(const SWCULL_TRIANGLE_INPUT* input, uint16_t* survivors, SWCULL_RANGE* referenced) {
    if (!input || !survivors || !input->Indices || !input->Positions || !input->ClipCodes)
        return 0;
    uint32_t kept = 0;
    uint32_t low = 0xFFFFFFFF, high = 0;
    const bool facing = input->CullMode == SWCULL_MODE_CW || input->CullMode == SWCULL_MODE_CCW;
    const bool clockwise = input->CullMode == SWCULL_MODE_CW;
    for (uint32_t t = 0; t + 3 <= input->IndexCount; t += 3) {
        const uint16_t* tri = input->Indices + t;
        bool inside = true;
        uint32_t codes[3];
        const float* p[3];
        for (int v = 0; v < 3; ++v) {
            // Only vertices of the processed range were transformed; any other index reads nothing.
            const uint32_t i = tri[v];
            if (i < input->First || i - input->First >= input->Count) {
                inside = false;
                break;
            }
            codes[v] = input->ClipCodes[i - input->First];
            p[v] = input->Positions + 4 * (i - input->First);
        }
        bool reject = false;
        if (inside) {
            if (codes[0] & codes[1] & codes[2]) {
                reject = true;
            } else if (facing && !((codes[0] | codes[1] | codes[2]) & SWCULL_CLIP_W)) {
                const float a = (p[2][1] - p[0][1]) * (p[1][0] - p[0][0]);
                const float b = (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
                reject = (b > a) == clockwise;
            }
        }
        if (reject)
            continue;
        for (int v = 0; v < 3; ++v) {
            survivors[kept + v] = tri[v];
            low = tri[v] < low ? tri[v] : low;
            high = tri[v] > high ? tri[v] : high;
        }
        kept += 3;
    }
    if (referenced)
        *referenced = kept ? SWCULL_RANGE{low, high} : SWCULL_RANGE{0, 0};
    return kept;
}

bool SwcullWorthwhile(const uint32_t codeSize[3], uint32_t ratioPercent, uint32_t constant) {
    // The position-only run plus the rest run on the kept vertices must cost less than one full run; the
    // sum is taken in 64 bits so large code sizes cannot wrap.
    const uint64_t split = uint64_t{codeSize[2]} * ratioPercent / 100 + constant + codeSize[1];
    return split < codeSize[0];
}
