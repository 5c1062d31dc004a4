// The depth state derived per draw: the early depth compare, the level-2 depth buffer, the stencil summary of
// shadow-volume passes and the hierarchical stencil that counts them.
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/engine_emit_internal.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"

namespace {

// Derives depth and stencil register fields from the bound pixel shader and the render states of
// the current 3D context. ComputeDerivedDepthState works in the register image: it finds what the
// shader does, sets the early compare, decides on the level-2 depth buffer, then sets the stencil
// fields and finally the hierarchical stencil, each step using results of those before it.
// ClassifyShadowVolumeStencil supplies the stencil facts from a packed code. Flags kept in the
// context's shaderSupport carry the last decisions from one call to the next, and a register block
// is marked dirty only when its word ends up different.
constexpr uint32_t kBlock1FD4 = RegisterBlockOf(R_001FD4_DEPTH_CONTROL),
                   kBlock1FE8 = RegisterBlockOf(R_001FE8_STENCIL_L1_BUFFER),
                   kBlock288C = RegisterBlockOf(R_00288C_ALPHA_DEPTH_TEST);
constexpr uint32_t kAllKeep = 0x1110111;
[[maybe_unused]] constexpr uint32_t kOpKeep = 1, kOpIncr = 7, kOpDecr = 8;
constexpr uint32_t kCmpNever = 1, kCmpAlways = 8;
constexpr uint32_t kCullCw = 2, kCullCcw = 3;
// Compare codes are the D3DCMP value minus one, so ALWAYS (8) becomes 7.
constexpr uint32_t kCodeAlways = 7;
constexpr uint32_t kShaderWritesDepth = 0x1, kShaderDiscards = 0x2;
constexpr uint32_t kEngineFlagsStencilAlways = (1u << 4) | (1u << 6);
constexpr uint32_t kValidateSampleChange = 0x8;
// One face's half of the summary code, with zfail in the low nibble, then fail, then pass. 0x711
// therefore increments on depth pass and keeps otherwise, while 0x117 increments on depth fail.
constexpr uint32_t kPassIncr = 0x711, kPassDecr = 0x811, kZfailIncr = 0x117, kZfailDecr = 0x118;
constexpr uint32_t kHierCompareDepthPass = 1, kHierCompareDepthFail = 0;

uint32_t Rs(const CONTEXT_3D* c, uint32_t n) {
    return c->renderStates[n];
}
void SetBit(uint32_t& word, uint32_t bit, bool on) {
    word = on ? word | (1u << bit) : word & ~(1u << bit);
}
// A register field: `keep` the mask that clears it (C_...), `value` the value placed in it (S_...).
void Put(uint32_t& word, uint32_t keep, uint32_t value) {
    word = (word & keep) | value;
}
// Bits of the value beyond the width are dropped, whereas Put ORs its value in unmasked. Shift 16
// and width 3 give the mask 0x70000. The width must stay below 32, since shifting 1u by 32 is
// undefined.
void SetField(uint32_t& word, uint32_t shift, uint32_t width, uint32_t value) {
    const uint32_t mask = ((1u << width) - 1) << shift;
    word = (word & ~mask) | ((value << shift) & mask);
}
uint32_t Nibbles(uint32_t zfail, uint32_t fail, uint32_t pass) {
    return (zfail & 0xF) | (fail & 0xF) << 4 | (pass & 0xF) << 8;
}
bool CountsDepthPass(uint32_t half) {
    return half == kPassIncr || half == kPassDecr;
}
bool CountsDepthFail(uint32_t half) {
    return half == kZfailIncr || half == kZfailDecr;
}

// The stencil summary code: front operations in bits 0 to 11, back in bits 16 to 27, with operations that
// cannot take place replaced by KEEP.
uint32_t StencilSummary(const CONTEXT_3D* c) {
    const uint32_t keep = Nibbles(kOpKeep, kOpKeep, kOpKeep);
    uint32_t front = Nibbles(Rs(c, D3DRS_STENCILZFAIL), Rs(c, D3DRS_STENCILFAIL), Rs(c, D3DRS_STENCILPASS));
    // Without two-sided mode the first set of operations serves both windings, so the back half
    // stays all KEEP and cannot stop the code from matching kAllKeep.
    uint32_t back = keep;
    if (Rs(c, D3DRS_TWOSIDEDSTENCILMODE) != 0) {
        back = Nibbles(Rs(c, D3DRS_CCW_STENCILZFAIL), Rs(c, D3DRS_CCW_STENCILFAIL), Rs(c, D3DRS_CCW_STENCILPASS));
        // A culled winding draws no pixels, so its operations are replaced too. The CCW states
        // belong to the back half.
        if (Rs(c, D3DRS_CULLMODE) == kCullCcw)
            back = keep;
        else if (Rs(c, D3DRS_CULLMODE) == kCullCw)
            front = keep;
    }
    uint32_t code = front | back << 16;
    if (code == kAllKeep)
        return code;
    auto keepField = [&code](uint32_t shift) { code = (code & ~(0xFu << shift)) | kOpKeep << shift; };
    const uint32_t zfunc = Rs(c, D3DRS_ZFUNC);
    // A depth test that always passes never reaches the zfail operation of either face.
    if (zfunc == kCmpAlways) {
        keepField(0);
        keepField(16);
    }
    if (zfunc == kCmpNever) {
        keepField(4);
        keepField(8);
        keepField(20);
        keepField(24);
    }
    const uint32_t frontFunc = Rs(c, D3DRS_STENCILFUNC), backFunc = Rs(c, D3DRS_CCW_STENCILFUNC);
    // A stencil test that always passes never reaches the fail operation, and one that never
    // passes never reaches the pass operation. The back function is harmless in one-sided mode
    // because that half is already KEEP.
    if (frontFunc == kCmpAlways)
        keepField(4);
    if (frontFunc == kCmpNever)
        keepField(8);
    if (backFunc == kCmpAlways)
        keepField(20);
    if (backFunc == kCmpNever)
        keepField(24);
    return code;
}

} // namespace

// Returns 1 when the stencil buffer cannot change: no context, stencil off, a zero low byte in the
// write mask, or a code equal to kAllKeep. The two outputs are optional and are written on every
// path. At most one of them is 1, since a half cannot match both a pass and a fail pattern.
uint32_t ClassifyShadowVolumeStencil(HAL_CONTEXT* hal, uint32_t* depthPass, uint32_t* depthFail) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    uint32_t pass = 0, fail = 0, trivial = 1;
    if (c && Rs(c, D3DRS_STENCILENABLE) != 0 && (Rs(c, D3DRS_STENCILWRITEMASK) & 0xFF) != 0) {
        const uint32_t code = StencilSummary(c);
        trivial = code == kAllKeep ? 1 : 0;
        // A pass counts only if it leaves colour and depth untouched; otherwise both outputs stay
        // 0, though the return value still reports that the stencil changes.
        const bool writesOff = (Rs(c, D3DRS_COLORWRITEENABLE) & 0xF) == 0 && Rs(c, D3DRS_ZWRITEENABLE) == 0;
        if (!trivial && writesOff) {
            const uint32_t front = code & 0xFFF, back = code >> 16 & 0xFFF;
            const bool twoSided = Rs(c, D3DRS_TWOSIDEDSTENCILMODE) != 0;
            const uint32_t cull = Rs(c, D3DRS_CULLMODE);
            if (!twoSided || cull == kCullCcw) {
                pass = CountsDepthPass(front);
                fail = CountsDepthFail(front);
            } else if (cull == kCullCw) {
                pass = CountsDepthPass(back);
                fail = CountsDepthFail(back);
            } else {
                // With both windings drawn, the two halves must count on the same depth result,
                // but one may increment while the other decrements. A mix of pass counting and
                // fail counting yields 0 for both.
                pass = CountsDepthPass(front) && CountsDepthPass(back);
                fail = CountsDepthFail(front) && CountsDepthFail(back);
            }
        }
    }
    if (depthPass)
        *depthPass = pass;
    if (depthFail)
        *depthFail = fail;
    return trivial;
}

void ComputeDerivedDepthState(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    SHADER_SUPPORT* d = c ? c->shaderSupport : nullptr;
    if (!c || !d || !c->state.regImage)
        return;
    uint32_t* words = c->state.regImage->words;
    // The old words are copied before the references below start changing the image, because the
    // dirty marks at the end depend on comparing against them.
    const uint32_t old288C = words[IMG_REG_288C], old1FD4 = words[IMG_REG_1FD4], old1FE8 = words[IMG_REG_1FE8];
    uint32_t& r288C = words[IMG_REG_288C];
    uint32_t& r1FD4 = words[IMG_REG_1FD4];
    uint32_t& r1FE8 = words[IMG_REG_1FE8];

    // Step 1: what the pixel program does.
    d->flags &= ~DRAW_FLAG_RELINK;
    uint32_t shaderFlags = 0;
    if (c->pixelShaderBound) {
        uint32_t count = 0;
        QueryPixelShaderOutputs(c, &shaderFlags, &count);
    }
    const bool writesDepth = (shaderFlags & kShaderWritesDepth) != 0;
    // Discard means that a pixel may be dropped after the early depth test. Alpha testing counts
    // only when its function can reject something.
    const bool discard = (Rs(c, D3DRS_ALPHATESTENABLE) != 0 && Rs(c, D3DRS_ALPHAFUNC) != kCmpAlways) ||
                         (shaderFlags & kShaderDiscards) != 0 || c->colorKeyBlits != 0 || c->discardWord != 0 ||
                         c->drawStateValue == 3;
    const bool depthFlag = (d->depthFlags & DRAW_DEPTH_L1_COMPANION) != 0;

    // Step 2: depth output and the early compare (which decides over ApplyDepthState's field).
    Put(r288C, C_00288C_DEPTH_OUTPUT, S_00288C_DEPTH_OUTPUT(writesDepth));
    // LESSEQUAL (4) becomes 3 and ALWAYS (8) becomes 7. A state of 0 wraps to 7 as well.
    uint32_t early = (Rs(c, D3DRS_ZFUNC) - 1) & 7;
    // The early test cannot rely on interpolated depth if the shader replaces it, and with depth
    // off or no depth surface there is nothing to reject against. ALWAYS lets every pixel through.
    if (writesDepth || c->depthEnable == 0 || !c->depthStencil)
        early = kCodeAlways;
    Put(r288C, C_00288C_EARLY_FUNC, S_00288C_EARLY_FUNC(early));
    if (depthFlag)
        Put(r1FD4, C_001FD4_DISCARD, S_001FD4_DISCARD(discard));

    // Step 3: the level-2 depth buffer.
    const bool stencilOn = Rs(c, D3DRS_STENCILENABLE) != 0;
    const bool stencilTrivial = !stencilOn || ClassifyShadowVolumeStencil(hal, nullptr, nullptr) != 0;
    // Discard alone does not rule out level 2. It does so only when the draw also writes depth or
    // changes stencil, since a pixel dropped later must not have left such an update behind.
    const bool level2 = !writesDepth && !(discard && (Rs(c, D3DRS_ZWRITEENABLE) != 0 || !stencilTrivial));
    bool reevaluate = d->colorWriteChange != 0;
    const bool known = (d->flags & DRAW_FLAG_L2_KNOWN) != 0;
    // Until the KNOWN flag is set, the stored L2_DEPTH bit means nothing, so the field is written
    // even if the bit happens to match.
    if (!known || level2 != ((d->flags & DRAW_FLAG_L2_DEPTH) != 0)) {
        reevaluate = true;
        d->flags = (d->flags & ~DRAW_FLAG_L2_DEPTH) | (level2 ? DRAW_FLAG_L2_DEPTH : 0) | DRAW_FLAG_L2_KNOWN;
        Put(r288C, C_00288C_LEVEL2_DEPTH, S_00288C_LEVEL2_DEPTH(level2));
    } else if (c->fullEmit) { // another context was current
        reevaluate = true;
        d->flags |= DRAW_FLAG_L2_KNOWN;
    }

    // Step 4: the stencil summary, counting and the depth path's compare.
    bool counting = (d->flags & DRAW_FLAG_COUNTING) != 0;
    uint32_t depthPass = 0, depthFail = 0;
    // Runs only after a colour write change, a new or unknown level-2 decision, or a full emit.
    // Otherwise STENCIL_KEEPS, STENCIL_ALWAYS and FUNCTION keep their earlier values, as does the
    // counting flag.
    if (reevaluate) {
        d->colorWriteChange = 0;
        uint32_t compare = early;
        if (stencilOn) {
            const uint32_t trivial = ClassifyShadowVolumeStencil(hal, &depthPass, &depthFail);
            Put(r1FD4, C_001FD4_STENCIL_KEEPS, S_001FD4_STENCIL_KEEPS(trivial != 0));
            const bool always = Rs(c, D3DRS_STENCILFUNC) == kCmpAlways &&
                                (Rs(c, D3DRS_TWOSIDEDSTENCILMODE) == 0 || Rs(c, D3DRS_CCW_STENCILFUNC) == kCmpAlways);
            Put(r1FD4, C_001FD4_STENCIL_ALWAYS, S_001FD4_STENCIL_ALWAYS(always));
            if (d->flags & DRAW_FLAG_NO_DEPTH_PASS)
                depthPass = 0;
            // Codes treat less, equal and greater as bits 1, 2 and 4, so subtracting from 7
            // inverts the test: LESSEQUAL (3) gives GREATER (4), and ALWAYS (7) gives NEVER (0).
            // Counting on depth fail needs the pixels that the normal compare rejects.
            if (depthFail)
                compare = kCodeAlways - early; // the complementary compare
        } else {
            // No stencil test: every pixel passes it and none changes the stencil.
            Put(r1FD4, C_001FD4_STENCIL_KEEPS, S_001FD4_STENCIL_KEEPS(1));
            Put(r1FD4, C_001FD4_STENCIL_ALWAYS, S_001FD4_STENCIL_ALWAYS(1));
        }
        Put(r1FD4, C_001FD4_FUNCTION, S_001FD4_FUNCTION(compare));
        const bool before = counting;
        counting = depthPass != 0 || depthFail != 0;
        d->flags = counting ? d->flags | DRAW_FLAG_COUNTING | DRAW_FLAG_COUNTING_COPY
                            : d->flags & ~(DRAW_FLAG_COUNTING | DRAW_FLAG_COUNTING_COPY);
        // The sample word and the depth scale constants are touched only when counting switches on
        // or off, not on each evaluation.
        if (counting != before && (hal->GamePatch[GAME_PATCH_2_HIGH] & (1u << 4))) {
            SetBit(d->sampleWord, 23, counting);
            c->validateFlags |= kValidateSampleChange;
            ApplyDepthScaleConstants(RSID_DEPTH_SCALE_CONSTANTS, 1, c);
        }
    } else if (counting) {
        // The counting flag survives between calls but does not say which depth result is counted,
        // so the two locals are filled again for step 5.
        ClassifyShadowVolumeStencil(hal, &depthPass, &depthFail);
        if (d->flags & DRAW_FLAG_NO_DEPTH_PASS)
            depthPass = 0;
    }

    // Step 5: hierarchical stencil for the counting pass. Its compare mode (bits 23-24) is written here while
    // it is on, and given back to id 209's value when it goes off.
    const bool hierarchical = (d->depthFlags & DRAW_DEPTH_HIER_STENCIL) != 0 && level2 && stencilOn &&
                              ((hal->EngineFlags & kEngineFlagsStencilAlways) != 0 || counting);
    const bool wasOn = G_001FE8_HIER_STENCIL(r1FE8) != 0;
    if (hierarchical) {
        const bool twoSided = Rs(c, D3DRS_TWOSIDEDSTENCILMODE) != 0;
        // Depth pass is the default when neither result is counted, which can happen when an
        // engine flag enabled this path. The choice also selects which stencil operation is read
        // below.
        const bool byPass = depthPass != 0 || !depthFail;
        Put(r1FD4, C_001FD4_HIER_PASS, S_001FD4_HIER_PASS(byPass ? 1 : 2));
        Put(r1FE8, C_001FE8_HIER_STENCIL, S_001FE8_HIER_STENCIL(1));
        Put(r1FE8, C_001FE8_TWO_SIDED, S_001FE8_TWO_SIDED(twoSided));
        Put(r1FE8, C_001FE8_HIER_COMPARE,
            S_001FE8_HIER_COMPARE(byPass ? kHierCompareDepthPass : kHierCompareDepthFail));
        // Operations are stored as the D3D value minus one, so INCR (7) is written as 6.
        Put(r1FE8, C_001FE8_STENCIL_OP,
            S_001FE8_STENCIL_OP(Rs(c, byPass ? D3DRS_STENCILPASS : D3DRS_STENCILZFAIL) - 1));
        Put(r1FE8, C_001FE8_BACK_STENCIL_OP,
            S_001FE8_BACK_STENCIL_OP(twoSided ? Rs(c, byPass ? D3DRS_CCW_STENCILPASS : D3DRS_CCW_STENCILZFAIL) - 1
                                              : 0));
        if (hal->ApplicationId == 143 && (hal->GamePatch[GAME_PATCH_2_HIGH] & 0x80) &&
            G_001FE8_HIER_COMPARE(r1FE8) == 3 && G_001FE8_STENCIL_OP(r1FE8) == 6)
            EmitSync3D(hal, 2);
    } else if (wasOn) {
        // The counting pass (HIER_PASS) and bit 18 above it, whose use nothing names, are cleared together.
        SetField(r1FD4, 16, 3, 0);
        // ANDing the four clearing masks empties all four fields in one step. HIER_COMPARE is left
        // out because the next line gives it a new value.
        r1FE8 &= C_001FE8_HIER_STENCIL & C_001FE8_TWO_SIDED & C_001FE8_STENCIL_OP & C_001FE8_BACK_STENCIL_OP;
        Put(r1FE8, C_001FE8_HIER_COMPARE, S_001FE8_HIER_COMPARE((d->pipelineFlags & DRAW_PIPELINE_FLAG_3) ? 2 : 3));
    }

    // Mark the register blocks whose words changed.
    if (r288C != old288C)
        MarkRegisterBlockDirty(c, kBlock288C, 0, 1);
    if (r1FD4 != old1FD4)
        MarkRegisterBlockDirty(c, kBlock1FD4, 0, 1);
    if (r1FE8 != old1FE8)
        MarkRegisterBlockDirty(c, kBlock1FE8, 0, 1);
}
