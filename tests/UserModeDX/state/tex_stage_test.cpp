// Texture-stage operations: the active-stage test, the argument-use masks, the operation words with the
// next-stage bits, the bump, luminance and stage constants, the coordinate words, the texture transforms with
// their projection scales, and the device validation's stage check.
#include "UserModeDX/engine/engine_services.h"
#include "tex_fixture.h"

namespace orx_test {
namespace {

// D3DTOP and D3DTA values.
constexpr uint32_t DISABLE = 1, SELECTARG1 = 2, SELECTARG2 = 3, MODULATE = 4, BLENDTEXTUREALPHA = 13, PREMODULATE = 17,
                   BUMPENVMAP = 22, DOTPRODUCT3 = 24, LERP = 26;
// COMPLEMENT is a modifier bit and not a source: it is OR-ed onto an argument, so TEXTURE |
// COMPLEMENT is 0x12 and still has to count as reading the texture.
constexpr uint32_t DIFFUSE = 0, CURRENT = 1, TEXTURE = 2, TEMP = 5, COMPLEMENT = 0x10;

class StageOpsTest : public TexTest {
protected:
    // Sets the colour side alone. a0 comes last and defaults to CURRENT because it matters to
    // three-argument operations such as LERP, so the other rows can leave it out.
    void Ops(uint32_t s, uint32_t op, uint32_t a1, uint32_t a2, uint32_t a0 = CURRENT) {
        Stage(s, tstage::COLOROP, op);
        Stage(s, tstage::COLORARG1, a1);
        Stage(s, tstage::COLORARG2, a2);
        Stage(s, tstage::COLORARG0, a0);
    }
};

// A stage passes when its operation is neither 0 nor DISABLE and no argument that the operation
// uses reads an unbound texture. Unused arguments do not count: SELECTARG1 of DIFFUSE passes with
// TEXTURE in argument 2, while SELECTARG2 on the same arguments fails. BLENDTEXTUREALPHA needs the
// texture although neither argument names it.
TEST_F(StageOpsTest, StageUsesNonTextureArgument) {
    struct Row {
        const char* what;
        uint32_t stage, op, a1, a2, a0;
        bool texture;
        // Goes to the stage below. PREMODULATE there makes stage 2 fail even though it reads
        // DIFFUSE and CURRENT, but stage 1 after stage 0 still passes.
        uint32_t previousOp;
        bool expected;
    } rows[] = {
        {"modulate texture without texture", 1, MODULATE, TEXTURE, CURRENT, CURRENT, false, MODULATE, false},
        {"modulate diffuse current", 1, MODULATE, DIFFUSE, CURRENT, CURRENT, false, MODULATE, true},
        {"modulate with texture bound", 1, MODULATE, TEXTURE, CURRENT, CURRENT, true, MODULATE, true},
        {"operation 0", 1, 0, DIFFUSE, CURRENT, CURRENT, true, MODULATE, false},
        {"disable", 1, DISABLE, DIFFUSE, CURRENT, CURRENT, true, MODULATE, false},
        {"select arg 1 texture", 1, SELECTARG1, TEXTURE, DIFFUSE, CURRENT, false, MODULATE, false},
        {"select arg 1 diffuse, arg 2 texture", 1, SELECTARG1, DIFFUSE, TEXTURE, CURRENT, false, MODULATE, true},
        {"select arg 2 texture", 1, SELECTARG2, DIFFUSE, TEXTURE, CURRENT, false, MODULATE, false},
        {"premodulate arg 1 diffuse", 1, PREMODULATE, DIFFUSE, TEXTURE, CURRENT, false, MODULATE, true},
        {"lerp arg 0 texture", 1, LERP, DIFFUSE, CURRENT, TEXTURE, false, MODULATE, false},
        {"lerp without texture arguments", 1, LERP, DIFFUSE, CURRENT, DIFFUSE, false, MODULATE, true},
        {"blend texture alpha", 1, BLENDTEXTUREALPHA, DIFFUSE, CURRENT, CURRENT, false, MODULATE, false},
        {"texture with modifier bits", 1, MODULATE, TEXTURE | COMPLEMENT, CURRENT, CURRENT, false, MODULATE, false},
        {"stage 2 after premodulate", 2, MODULATE, DIFFUSE, CURRENT, CURRENT, false, PREMODULATE, false},
        {"stage 1 after premodulate", 1, MODULATE, DIFFUSE, CURRENT, CURRENT, false, PREMODULATE, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        Ops(row.stage, row.op, row.a1, row.a2, row.a0);
        // Rows must name stage 1 or higher, since stage 0 would wrap the unsigned index.
        Stage(row.stage - 1, tstage::COLOROP, row.previousOp);
        if (row.texture)
            Bind(row.stage, Texture(0, SURFACE_FORMAT_A8R8G8B8));
        EXPECT_EQ(StageUsesNonTextureArgument(c->stages, row.stage), row.expected);
    }
}

TEST(TextureOps, ArgumentUseMask) {
    // Read as bits: 1 is argument 0, 2 is argument 1 and 4 is argument 2, so SELECTARG1 gives 2,
    // MODULATE 6 and LERP 7. Operations 13 and 15, which blend by the texture's alpha, give 8
    // alone; the bump operations 22 and 23 and the codes from 27 on give 0.
    const uint32_t expected[32] = {0, 0, 2, 4, 6, 6, 6, 6, 6, 6, 6, 6, 6, 8, 6, 8,
                                   6, 2, 6, 6, 6, 6, 0, 0, 6, 7, 7, 0, 0, 0, 0, 0};
    for (uint32_t op = 0; op < 32; ++op)
        EXPECT_EQ(TextureOpArgumentUse(op), expected[op]) << op;
}

TEST_F(StageOpsTest, OperationWordsAndNextStageBits) {
    struct Row {
        const char* what;
        uint32_t stage, op;
        uint32_t selfBits;  // expected bits 10 and 11 of the stage
        uint32_t nextSet;   // expected set among 12, 18, 19 of the next stage
        uint32_t nextClear; // expected cleared
    } rows[] = {
        {"premodulate", 1, PREMODULATE, 0, 1u << 18, 1u << 12},
        {"bump map", 1, BUMPENVMAP, 1u << 11, 1u << 12, (1u << 18) | (1u << 19)},
        {"dot product", 1, DOTPRODUCT3, 1u << 10, 0, (1u << 12) | (1u << 18) | (1u << 19)},
        {"modulate", 1, MODULATE, 0, 0, (1u << 12) | (1u << 18)},
        {"stage 7 bump map", 7, BUMPENVMAP, 1u << 11, 1u << 12, (1u << 18) | (1u << 19)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        Ops(row.stage, row.op, DIFFUSE, CURRENT);
        Stage(row.stage, tstage::ALPHAOP, SELECTARG1);
        Stage(row.stage, tstage::ALPHAARG1, TEXTURE);
        // Both bits start set, so clearing is tested too: the modulate row must end with 0 and the
        // bump row with bit 11 alone.
        Desc(row.stage) = (1u << 10) | (1u << 11);
        // Stage 7 has no following stage descriptor, so its next-stage bits live in stageNextWord;
        // the reference lets the same checks cover both places.
        uint32_t& next = row.stage == 7 ? Ffps()->stageNextWord : Desc(row.stage + 1);
        next = row.nextClear;
        ApplyTextureStageOps(RSID_TSS_COLOROP, 1u << row.stage, c);
        EXPECT_EQ(Desc(row.stage) & 0xC00, row.selfBits);
        EXPECT_EQ(next & (row.nextSet | row.nextClear), row.nextSet);
        // Colour word: operation, arguments, use mask 6, no texture argument; alpha word: select arg 1 of the
        // texture (use 2, bit 29).
        EXPECT_EQ(Desc(row.stage, 1) & 0x7FFFFF, row.op | CURRENT << 11 | CURRENT << 17);
        // Bits 24 and up must equal the use mask and nothing more: 6 for MODULATE, 0 for
        // BUMPENVMAP. A texture-argument mark, bit 29 in the alpha word below, would show here as
        // 0x20.
        EXPECT_EQ(Desc(row.stage, 1) >> 24, TextureOpArgumentUse(row.op));
        EXPECT_EQ(Desc(row.stage, 2), SELECTARG1 | TEXTURE << 5 | 2u << 24 | 1u << 29);
        EXPECT_EQ(Desc(row.stage) >> 24 & 1, 1u); // active: no texture argument
        EXPECT_EQ(Draw().activeStageMask >> row.stage & 1, 1u);
        EXPECT_TRUE(Marked(RSID_TEXTURE_TRANSFORM_ALL));
        EXPECT_NE(w->support.flags & (1u << 17), 0u);
    }
}

TEST_F(StageOpsTest, ResultTempPremodulatedAlphaAndStageLimit) {
    Ops(0, MODULATE, TEXTURE, DIFFUSE);
    Stage(0, tstage::ALPHAOP, PREMODULATE);
    Stage(0, tstage::RESULTARG, TEMP);
    Ops(5, MODULATE, DIFFUSE, DIFFUSE);
    t->limits[HW_LIMIT_TEXTURE_STAGES] = 4;
    ApplyTextureStageOps(RSID_TSS_COLOROP, 1u | 1u << 5, c);
    EXPECT_EQ(Desc(0) >> 25 & 1, 1u);
    // The alpha PREMODULATE of stage 0 marks bit 19 of stage 1, where a colour PREMODULATE marks
    // bit 18.
    EXPECT_EQ(Desc(1) >> 19 & 1, 1u);
    EXPECT_EQ(Desc(0) >> 24 & 1, 0u); // reads a missing texture
    // Three marks from bit 28 up tell which of arguments 0, 1 and 2 are TEXTURE; the 2 read here
    // is bit 29, argument 1.
    EXPECT_EQ(Desc(0, 1) >> 28 & 7, 2u);
    EXPECT_EQ(Desc(5, 1), 0u); // beyond the device's stages
    // An unchanged colour word keeps the stored one, and its scaled bit stays.
    Desc(0, 1) |= 1u << 23;
    ClearMarks();
    ApplyTextureStageOps(RSID_TSS_COLOROP, 1, c);
    EXPECT_FALSE(Marked(RSID_TEXTURE_TRANSFORM_ALL));
    EXPECT_EQ(Desc(0, 1) >> 23 & 1, 1u);
}

TEST_F(StageOpsTest, BumpLuminanceAndStageConstants) {
    StageF(0, tstage::BUMPENVMAT00, 1.0f);
    StageF(0, tstage::BUMPENVMAT11, 2.0f);
    StageF(8, tstage::BUMPENVMAT00, 1.0f);
    ApplyBumpEnvMatrix(RSID_TSS_BUMPENVMAT00, 1u | 1u << 8, c);
    const uint32_t* m = w->block.pixel.slots[PIXEL_CONST_BUMP_MATRIX];
    // Components are 24-bit floats here: 1.0 reads as 0x3F0000 and 2.0 as 0x400000, one exponent
    // step higher. BUMPENVMAT00 lands in component 3 and BUMPENVMAT11 in component 0.
    EXPECT_EQ(m[3] & 0xFFFFFF, 0x3F0000u);
    EXPECT_EQ(m[0] & 0xFFFFFF, 0x400000u);
    EXPECT_EQ(w->block.pixel.dirtyMask, uint64_t{1} << 14); // stage 8 leaves engine constant 30 alone
    StageF(1, tstage::BUMPENVLSCALE, 2.0f);
    StageF(1, tstage::BUMPENVLOFFSET, 1.0f);
    ApplyBumpEnvLuminance(RSID_TSS_BUMPENVLSCALE, 2, c);
    // Matrix and luminance take alternate constants, two per stage: stage 1 has its matrix at 16
    // and its luminance at 17, hence the + 2.
    const uint32_t* l = w->block.pixel.slots[PIXEL_CONST_BUMP_LUMINANCE + 2];
    EXPECT_EQ(l[0] & 0xFFFFFF, 0u);
    EXPECT_EQ(l[1] & 0xFFFFFF, 0x3F0000u);
    EXPECT_EQ(l[2] & 0xFFFFFF, 0x400000u);
    EXPECT_EQ(l[3] & 0xFFFFFF, 0u);
    Stage(3, tstage::CONSTANT, 0xFF0080FF);
    ApplyStageConstantColor(RSID_TSS_CONSTANT, 1u << 3 | 1u << 9, c);
    // The colour word is alpha, red, green, blue from the top byte down, and Channels gives red
    // first: 0xFF0080FF becomes 0, 128, 255 and alpha 255.
    EXPECT_EQ(Channels(PIXEL_CONST_STAGE + 3), (std::vector<uint32_t>{0, 128, 255, 255}));
    // Constants 14 (bump, stage 0), 17 (luminance, stage 1) and 9 (stage 3) only: stage 9 writes none.
    EXPECT_EQ(w->block.pixel.dirtyMask & ~((uint64_t{1} << 14) | (uint64_t{1} << 17) | (uint64_t{1} << 9)), 0u);
}

TEST_F(StageOpsTest, CoordinateScaleFlagsPairsAndFraction) {
    c->stages[2].texturing.coordScale[0] = 2.0f;
    c->stages[2].texturing.coordScale[1] = 1.0f;
    ApplyTextureCoordScale(RSID_STAGE_COORD_SCALE_A, 1u << 2, c);
    EXPECT_EQ(Desc(2, 1) >> 23 & 1, 1u);
    EXPECT_EQ(Desc(2, 2) >> 23 & 1, 0u);
    EXPECT_EQ(w->block.pixel.slots[14 + 2][3] & 0xFFFFFF, 0x3F0000u);
    EXPECT_EQ(w->block.pixel.slots[14 + 2][2] & 0xFFFFFF, 0x400000u);
    // The scale flags follow the scale kind word.
    ApplyTextureScaleFlags(RSID_STAGE_SCALE_FLAGS, 1u << 2, c);
    // The scale values are still stored at this point, but with scaleKind not yet set the flag
    // goes.
    EXPECT_EQ(Desc(2, 1) >> 23 & 1, 0u);
    c->stages[2].texturing.scaleKind = TEXTURE_SCALE_KIND;
    ApplyTextureScaleFlags(RSID_STAGE_SCALE_FLAGS, 1u << 2, c);
    EXPECT_EQ(Desc(2, 1) >> 23 & 1, 1u);
    // Pairs: tag 0x50000 to 210 + k + 4r, 0x60000 to 226 + k + 4r, others skipped.
    const float one = 1.0f, two = 2.0f;
    uint32_t oneBits, twoBits;
    std::memcpy(&oneBits, &one, 4);
    std::memcpy(&twoBits, &two, 4);
    auto& pairs = c->texturing.constantPairs;
    // For stage k and row r, word 0 is the tag and words 1 to 4 are the components. Stage 1 row 0
    // goes to 210 + 1 = 211 and row 2 to 226 + 1 + 8 = 235; row 3, with a tag that is neither of
    // the two, would have been 223.
    pairs[1][0][0] = 0x50000, pairs[1][0][1] = oneBits;
    pairs[1][2][0] = 0x60000, pairs[1][2][4] = twoBits;
    pairs[1][3][0] = 0x70000, pairs[1][3][1] = twoBits;
    ApplyStageConstantPairs(RSID_STAGE_CONSTANT_PAIRS, 2 | 1u << 7, c);
    EXPECT_EQ(Constant(211)[0], 1.0f);
    EXPECT_EQ(Constant(211 + 16 + 8)[3], 2.0f);
    EXPECT_EQ(Constant(211 + 12)[0], 0.0f);
    EXPECT_EQ(w->dirty.constantDirty[211 / 32] >> (211 % 32) & 1, 1u);
    // Fraction control on engines with capability bit 22.
    w->feature = 1u << 22;
    c->stages[4].texturing.fractionSwitch = 1;
    c->stages[4].texturing.fractionMode = 2;
    c->stages[4].texturing.fraction = 0.5f;
    UnitWord(4, 3) = 0xFFFFFFFF;
    ApplyStageFractionControl(RSID_STAGE_FRACTION_A, 1u << 4, c);
    // The fraction takes ten bits from 16 up: 0.5 becomes 511, half of 1023 with the rest dropped.
    // The field 0xFC40 is cleared and then gets 0x5840; the bits outside both fields keep their 1.
    EXPECT_EQ(UnitWord(4, 3), (0xFFFFFFFFu & ~(0x3FFu << 16) & ~0xFC40u) | 0x5840u | 511u << 16);
    EXPECT_EQ(c->texturing.fractionWord, 1u);
    c->stages[4].texturing.fractionSwitch = 0;
    ApplyStageFractionControl(RSID_STAGE_FRACTION_A, 1u << 4, c);
    EXPECT_EQ(UnitWord(4, 3) & 0x03FFFC00, 0u);
    EXPECT_EQ(c->texturing.fractionWord, 0u);
}

// The low part of the value picks a coordinate set and the part from bit 16 a generation mode. For
// stage 1 the index sits at bit 3 of its packed word (three bits per stage) and the mode code at
// bit 4 of its own (four bits per stage).
TEST_F(StageOpsTest, TexCoordIndexGeneration) {
    struct Row {
        uint32_t value, reflectionWord;
        // Modes need position at bit 4, normal at bit 13, or both; the reflection mode, run with
        // reflectionWord 1, takes bit 21 too.
        uint32_t code, inputs; // inputs: bits for stage 1
    } rows[] = {
        {3, 0, 0, 0},
        {0x10000 | 3, 0, 4, 1u << 13},
        {0x20000 | 3, 0, 2, 1u << 4},
        {0x30000 | 3, 1, 6, (1u << 4) | (1u << 13) | (1u << 21)},
        {0x40000 | 3, 0, 8, (1u << 4) | (1u << 13)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        Reset();
        c->texturing.activeStageCount = 8;
        c->texturing.reflectionWord = row.reflectionWord;
        // Starts with the other stages' bits set and stage 1's three bits (4, 13 and 21) clear, so
        // both a lost neighbour and a wrongly added input fail.
        Ffps()->generationInputs = 0x7FFFFFFF & ~0x00202010u; // other stages' bits stay
        Stage(1, tstage::TEXCOORDINDEX, row.value);
        ApplyTexCoordIndex(RSID_TSS_TEXCOORDINDEX, 2, c);
        EXPECT_EQ(Ffps()->coordIndexWord, 3u << 3);
        EXPECT_EQ(Draw().coordIndexWord, 3u << 3);
        EXPECT_EQ(Ffps()->texGenWord, row.code << 4);
        EXPECT_EQ(Ffps()->generationInputs, (0x7FFFFFFF & ~0x00202010u) | row.inputs);
        EXPECT_EQ(c->validateFlags & 4, 4u);
    }
    // Stages from the active count on store the index only.
    Reset();
    c->texturing.activeStageCount = 1;
    Stage(1, tstage::TEXCOORDINDEX, 0x10000 | 2);
    ApplyTexCoordIndex(RSID_TSS_TEXCOORDINDEX, 2, c);
    EXPECT_EQ(Ffps()->coordIndexWord, 2u << 3);
    EXPECT_EQ(Ffps()->texGenWord, 0u);
    // The mask names stage 0 here, so the software form has to leave stage 1's index in the draw
    // word as it was.
    ApplyTexCoordIndexSwTnl(RSID_TSS_TEXCOORDINDEX, 1, c);
    EXPECT_EQ(Draw().coordIndexWord, 2u << 3);
}

TEST_F(StageOpsTest, TransformFlagsAndProjectionScale) {
    constexpr uint32_t COUNT3 = 3, PROJECTED = 0x100;
    struct Row {
        uint32_t stage, flags;
        float m34;
        // The field is the count less one in two bits: 3 is stored as 2, 2 as 1, and the
        // out-of-range 9 as 3.
        uint32_t countField;
        bool scaleBit;
        float scale; // vertex constant 240 + s / 4, component s % 4
    } rows[] = {
        {0, COUNT3 | PROJECTED, 512, 2, true, 0.25f},
        {0, COUNT3 | PROJECTED, 200, 2, false, 0},
        {5, 2 | PROJECTED, -1024, 1, true, 0.125f},
        {1, COUNT3, 512, 2, false, 0},
        {2, 9, 0, 3, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stage);
        Reset();
        c->texturing.activeStageCount = 8;
        t->matrices[row.stage][11] = row.m34;
        Stage(row.stage, tstage::TEXTURETRANSFORMFLAGS, row.flags);
        ApplyTextureTransformFlags(RSID_TSS_TEXTURETRANSFORMFLAGS, 1u << row.stage, c);
        const bool projected = (row.flags & PROJECTED) != 0;
        EXPECT_EQ(Desc(row.stage) >> 6 & 1, projected ? 1u : 0u);
        EXPECT_EQ(Ffps()->transformWord, 1u << (4 * row.stage));
        EXPECT_EQ(Ffps()->transformCountWord, row.countField << (2 * row.stage));
        EXPECT_EQ(Ffps()->projectionScaleWord, row.scaleBit ? 1u << row.stage : 0u);
        if (row.scaleBit) {
            // Four stages share a constant: stage 5 is component 1 of constant 241.
            EXPECT_EQ(Constant(240 + row.stage / 4)[row.stage % 4], row.scale);
        }
        EXPECT_EQ(Draw().projectedMask, projected ? 1u << row.stage : 0u);
        // The eight 3-bit indices fill bits 0 to 23, so the projected mask fits in the top byte.
        EXPECT_EQ(Draw().coordIndexWord >> 24, projected ? 1u << row.stage : 0u);
        EXPECT_EQ(c->validateFlags & 4, 4u);
    }
    // A stage from the active count on loses its transform and stops there.
    Reset();
    c->texturing.activeStageCount = 1;
    Ffps()->transformWord = 1u << 8;
    Stage(2, tstage::TEXTURETRANSFORMFLAGS, COUNT3 | PROJECTED);
    ApplyTextureTransformFlags(RSID_TSS_TEXTURETRANSFORMFLAGS, 1u << 2, c);
    EXPECT_EQ(Ffps()->transformWord, 0u);
    EXPECT_EQ(Draw().projectedMask, 0u);
}

// A pixel shader of version 1.3 or older is patched again after a change of the coordinate indices or the
// projected stages: the handlers count such a change once, and an unchanged value counts nothing.
TEST_F(StageOpsTest, CoordinateAndProjectionChangesAreCounted) {
    constexpr uint32_t PROJECTED = 0x100;
    struct Row {
        const char* what;
        void (*apply)(uint32_t, uint32_t, CONTEXT_3D*);
        uint32_t id, state, value;
        // Counting follows the stored index or projected bit, not the raw value: 0x10000 alone
        // changes the generation mode but leaves index 0, and counts nothing.
        uint32_t counted;
    } rows[] = {
        {"coordinate index changed", ApplyTexCoordIndex, RSID_TSS_TEXCOORDINDEX, tstage::TEXCOORDINDEX, 3, 1},
        {"coordinate index unchanged", ApplyTexCoordIndex, RSID_TSS_TEXCOORDINDEX, tstage::TEXCOORDINDEX, 0, 0},
        {"generation flags alone", ApplyTexCoordIndex, RSID_TSS_TEXCOORDINDEX, tstage::TEXCOORDINDEX, 0x10000, 0},
        {"software form, index changed", ApplyTexCoordIndexSwTnl, RSID_TSS_TEXCOORDINDEX, tstage::TEXCOORDINDEX, 5, 1},
        {"stage projected", ApplyTextureTransformFlags, RSID_TSS_TEXTURETRANSFORMFLAGS, tstage::TEXTURETRANSFORMFLAGS,
         2 | PROJECTED, 1},
        {"count without projection", ApplyTextureTransformFlags, RSID_TSS_TEXTURETRANSFORMFLAGS,
         tstage::TEXTURETRANSFORMFLAGS, 2, 0},
        {"software form, projected", ApplyTextureTransformFlagsSwTnl, RSID_TSS_TEXTURETRANSFORMFLAGS,
         tstage::TEXTURETRANSFORMFLAGS, PROJECTED, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        c->texturing.activeStageCount = 8;
        w->support.textureStateCounter = 41;
        Stage(1, row.state, row.value);
        row.apply(row.id, 1u << 1, c);
        EXPECT_EQ(w->support.textureStateCounter, 41 + row.counted);
        // The same value again changes nothing.
        row.apply(row.id, 1u << 1, c);
        EXPECT_EQ(w->support.textureStateCounter, 41 + row.counted);
    }
}

// ---- the device validation's stage check

TEST_F(StageOpsTest, ValidateDeviceStages) {
    // The validation gives its reason in words[1]: 1 for a colour operation, 2 for an alpha
    // operation, 64 for linear filtering that the format does not take, 1024 for a texture in
    // system memory. An inactive stage is passed over, as with operation 27 reading an unbound
    // texture.
    struct Row {
        const char* what;
        uint32_t colourOp, alphaOp, colourArg1;
        uint32_t format, pool, filter;
        // Passed in as words[0]; the value 1 lets linear filtering of V16U16 through, which
        // otherwise gives 64.
        uint32_t callerWord;
        uint32_t result;
    } rows[] = {
        {"modulate", MODULATE, MODULATE, DIFFUSE, 0, 0, 1, 0, 0},
        {"colour operation 27 on an active stage", 27, MODULATE, DIFFUSE, 0, 0, 1, 0, 1},
        {"colour operation 27 on an inactive stage", 27, MODULATE, TEXTURE, 0, 0, 1, 0, 0},
        {"alpha operation 0x7FFFFFFF", MODULATE, 0x7FFFFFFF, DIFFUSE, 0, 0, 1, 0, 0},
        {"alpha operation 30", MODULATE, 30, DIFFUSE, 0, 0, 1, 0, 2},
        {"system-memory texture", MODULATE, MODULATE, TEXTURE, SURFACE_FORMAT_A8R8G8B8, 1, 1, 0, 1024},
        {"R32F linear", MODULATE, MODULATE, TEXTURE, SURFACE_FORMAT_R32F, 2, 2, 0, 64},
        {"R32F point", MODULATE, MODULATE, TEXTURE, SURFACE_FORMAT_R32F, 2, 1, 0, 0},
        {"V16U16 linear", MODULATE, MODULATE, TEXTURE, SURFACE_FORMAT_V16U16, 2, 2, 0, 64},
        {"V16U16 linear, caller's word set", MODULATE, MODULATE, TEXTURE, SURFACE_FORMAT_V16U16, 2, 2, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        Ops(0, row.colourOp, row.colourArg1, CURRENT);
        Stage(0, tstage::ALPHAOP, row.alphaOp);
        if (row.format) {
            HAL_SURFACE* s = Texture(0, row.format);
            s->Pool = row.pool;
            Bind(0, s);
        }
        Stage(0, tstage::MINFILTER, row.filter);
        Stage(0, tstage::MAGFILTER, 1);
        Stage(0, tstage::MIPFILTER, 0);
        // The preset 0xDEAD proves that a pass is written as 0 and not merely left untouched.
        uint32_t words[2] = {row.callerWord, 0xDEAD};
        // The return value is 0 even in the rows that are refused, so the outcome has to be read
        // from words[1].
        EXPECT_EQ(ValidateDeviceStages(&w->hal, words), 0u);
        EXPECT_EQ(words[1], row.result);
    }
}

} // namespace
} // namespace orx_test
