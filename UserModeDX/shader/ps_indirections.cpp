// The texture-indirection limit: a ps_2_0 token stream whose chain of dependent texture loads grows deeper than
// four gets the coordinate computations of its self-feeding loads (texld rN, rN) moved to fresh temporaries, so
// that a register read before the computation no longer shares its register with the new coordinate. The
// rewrite works on the compile's copy of the stream, in place; a stream beyond the tables is left as it is.
#include <array>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/state/state_services.h"

namespace {

// The fixed tables of the walk.
constexpr uint32_t kTemps = 32;
constexpr uint32_t kSamplers = 16;
constexpr uint32_t kKept = 128;
// The greatest chain of dependent loads left alone, and the end of the ps_2_0 temporaries.
constexpr uint32_t kDepthLimit = 4;
constexpr uint32_t kTempEnd = 12;
// Sampler types of a declaration (bits 27 to 30 of its usage token).
constexpr uint32_t kSampler2D = 2, kSamplerCube = 3, kSamplerVolume = 4;

uint32_t TypeOf(uint32_t token) {
    return D3DSP_REGTYPE_OF(token);
}
uint32_t NumberOf(uint32_t token) {
    return token & D3DSP_REGNUM_MASK;
}
bool IsTemp(uint32_t token) {
    return TypeOf(token) == D3DSPR_TEMP && NumberOf(token) < kTemps;
}
uint32_t WriteMaskOf(uint32_t token) {
    return (token & D3DSP_WRITEMASK_ALL) >> D3DSP_WRITEMASK_SHIFT;
}
// The components a source reads for the first `count` positions of its swizzle.
uint32_t ComponentsRead(uint32_t token, uint32_t count) {
    uint32_t out = 0;
    for (uint32_t c = 0; c < count && c < 4; ++c)
        out |= 1u << ((token >> (D3DSP_SWIZZLE_SHIFT + 2 * c)) & 3);
    return out;
}
void SetNumber(uint32_t* token, uint32_t number) {
    *token = (*token & ~D3DSP_REGNUM_MASK) | number;
}

// One instruction of the stream: where its parameters are and which is the destination.
struct INSN {
    uint32_t At; // index of the instruction token
    uint32_t Opcode;
    uint32_t Control;
    uint32_t Params;
    bool HasDst; // the first parameter is a destination
};

bool Declaration(uint32_t opcode) {
    return opcode == D3DSIO_DCL || opcode == D3DSIO_DEF || opcode == D3DSIO_DEFB || opcode == D3DSIO_DEFI;
}

// Splits the stream into instructions; false when it is malformed or holds more than the tables.
bool Walk(const uint32_t* tokens, uint32_t count, std::array<INSN, kKept>* out, uint32_t* n) {
    *n = 0;
    uint32_t i = 1;
    while (i < count) {
        const uint32_t t = tokens[i];
        const uint32_t opcode = t & D3DSI_OPCODE_MASK;
        if (opcode == D3DSIO_END)
            return true;
        if (opcode == D3DSIO_COMMENT) {
            i += 1 + ((t & D3DSHADER_COMMENTSIZE_MASK) >> D3DSHADER_COMMENTSIZE_SHIFT);
            continue;
        }
        const uint32_t params = (t & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT;
        if (i + params >= count || *n >= kKept)
            return false;
        const bool hasDst = params != 0 && opcode != D3DSIO_TEXKILL && opcode != D3DSIO_NOP && opcode != D3DSIO_PHASE;
        (*out)[(*n)++] = INSN{i, opcode, (t & D3DSP_OPCODESPECIFICCONTROL_MASK) >> D3DSP_OPCODESPECIFICCONTROL_SHIFT,
                              params, hasDst};
        i += 1 + params;
    }
    return false;
}

} // namespace

uint32_t LimitTextureIndirections(HAL_CONTEXT*, uint32_t* tokens, uint32_t byteSize) {
    if (tokens == nullptr || byteSize < 8 || (tokens[0] & 0xFFFF0000) != 0xFFFF0000 || tokens[0] < D3DPS_VERSION(2, 0))
        return 0;
    const uint32_t count = byteSize / 4;
    std::array<INSN, kKept> insns{};
    uint32_t n = 0;
    if (!Walk(tokens, count, &insns, &n))
        return 0;

    // First walk: the depth of every temporary, the highest temporary number and the declared sampler types.
    std::array<uint32_t, kTemps> depth{};
    std::array<uint32_t, kSamplers> samplerType{};
    uint32_t highest = 0, deepest = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const INSN& in = insns[k];
        const uint32_t* p = tokens + in.At + 1;
        if (in.Opcode == D3DSIO_DCL) {
            if (in.Params >= 2 && TypeOf(p[1]) == D3DSPR_SAMPLER) {
                if (NumberOf(p[1]) >= kSamplers)
                    return 0;
                samplerType[NumberOf(p[1])] = (p[0] >> 27) & 0xF;
            }
            continue;
        }
        if (Declaration(in.Opcode) || !in.HasDst)
            continue;
        if (TypeOf(p[0]) == D3DSPR_TEMP && NumberOf(p[0]) >= kTemps)
            return 0;
        uint32_t d = 1;
        for (uint32_t s = 1; s < in.Params; ++s) {
            if (TypeOf(p[s]) == D3DSPR_TEMP && NumberOf(p[s]) >= kTemps)
                return 0;
            if (IsTemp(p[s]) && depth[NumberOf(p[s])] > d)
                d = depth[NumberOf(p[s])];
        }
        if (!IsTemp(p[0]))
            continue;
        const uint32_t r = NumberOf(p[0]);
        if (depth[r] > d)
            d = depth[r];
        if (in.Opcode == D3DSIO_TEX && in.Params >= 2 && IsTemp(p[1]))
            ++d;
        depth[r] = d;
        if (r > highest)
            highest = r;
        if (d > deepest)
            deepest = d;
    }
    if (deepest <= kDepthLimit)
        return 0;

    // Second walk over the kept instructions: move the coordinate computation of each self-feeding load to a
    // fresh temporary when the register is read before that computation.
    std::array<uint32_t, kKept> kept{};
    uint32_t keptCount = 0;
    uint32_t next = highest + 1;
    uint32_t renamed = 0;
    for (uint32_t k = 0; k < n && next < kTempEnd; ++k) {
        const INSN& in = insns[k];
        if (Declaration(in.Opcode))
            continue;
        kept[keptCount++] = k;
        uint32_t* p = tokens + in.At + 1;
        if (in.Opcode != D3DSIO_TEX || in.Params < 3 || !IsTemp(p[0]) || !IsTemp(p[1]) ||
            NumberOf(p[0]) != NumberOf(p[1]))
            continue;
        const uint32_t r = NumberOf(p[0]);
        uint32_t components = 4;
        if (in.Control == 0) {
            const uint32_t sampler = NumberOf(p[2]) < kSamplers ? samplerType[NumberOf(p[2])] : 0;
            components = sampler == kSampler2D ? 2 : (sampler == kSamplerCube || sampler == kSamplerVolume ? 3 : 4);
        }
        uint32_t needed = ComponentsRead(p[1], components);
        // Back over the kept instructions to the writer that completes the needed components.
        int32_t writer = -1;
        for (int32_t j = static_cast<int32_t>(keptCount) - 2; j >= 0 && needed != 0; --j) {
            const INSN& w = insns[kept[j]];
            const uint32_t* q = tokens + w.At + 1;
            if (w.HasDst && IsTemp(q[0]) && NumberOf(q[0]) == r) {
                needed &= ~WriteMaskOf(q[0]);
                if (needed == 0)
                    writer = j;
            }
        }
        if (writer < 0)
            continue;
        bool readBefore = false;
        for (int32_t j = writer - 1; j >= 0 && !readBefore; --j) {
            const INSN& w = insns[kept[j]];
            const uint32_t* q = tokens + w.At + 1;
            for (uint32_t s = w.HasDst ? 1 : 0; s < w.Params && !readBefore; ++s)
                readBefore = IsTemp(q[s]) && NumberOf(q[s]) == r;
        }
        if (!readBefore)
            continue;
        // Every read of r between the writer and the load must read components written since the writer:
        // the fresh register holds nothing else.
        uint32_t written = 0;
        bool sound = true;
        for (uint32_t j = static_cast<uint32_t>(writer); j + 1 < keptCount && sound; ++j) {
            const INSN& w = insns[kept[j]];
            const uint32_t* q = tokens + w.At + 1;
            if (j != static_cast<uint32_t>(writer))
                for (uint32_t s = w.HasDst ? 1 : 0; s < w.Params && sound; ++s)
                    sound = !(IsTemp(q[s]) && NumberOf(q[s]) == r) || (ComponentsRead(q[s], 4) & ~written) == 0;
            if (w.HasDst && IsTemp(q[0]) && NumberOf(q[0]) == r)
                written |= WriteMaskOf(q[0]);
        }
        if (!sound || (ComponentsRead(p[1], components) & ~written) != 0)
            continue;
        for (uint32_t j = static_cast<uint32_t>(writer); j + 1 < keptCount; ++j) {
            const INSN& w = insns[kept[j]];
            uint32_t* q = tokens + w.At + 1;
            for (uint32_t s = 0; s < w.Params; ++s) {
                const bool source = !w.HasDst || s != 0;
                if (j == static_cast<uint32_t>(writer) && source)
                    continue; // the writer still reads the old value
                if (IsTemp(q[s]) && NumberOf(q[s]) == r)
                    SetNumber(&q[s], next);
            }
        }
        SetNumber(&p[1], next);
        ++next;
        ++renamed;
    }
    return renamed != 0 ? 1 : 0;
}
