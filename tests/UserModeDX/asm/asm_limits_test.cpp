// The limit check after register assignment, and the fragment texture pass on hand-built trees.
#include "tests/UserModeDX/asm/asm_fixture.h"

namespace orx_test {
namespace {

using asm_doubles::Doubles;
using AsmLimitsTest = AsmTest;

TEST_F(AsmLimitsTest, RegisterLimits) {
    struct Row {
        uint32_t constants;
        uint32_t temporaries;
        uint32_t addresses;
        uint32_t result;
        int32_t code;
    };
    // The limits are inclusive: 320 constants, 16 temporaries and 1 address register still pass,
    // and one more of any fails. The last row exceeds all three and shows that constants are
    // reported first.
    const Row rows[] = {
        {320, 16, 1, 0, ASM_ERROR_NONE},
        {321, 0, 0, 1, ASM_ERROR_TOO_MANY_CONSTANTS},
        {0, 17, 0, 1, ASM_ERROR_TOO_MANY_TEMPORARIES},
        {0, 0, 2, 1, ASM_ERROR_TOO_MANY_ADDRESS_REGISTERS},
        {321, 17, 2, 1, ASM_ERROR_TOO_MANY_CONSTANTS},
    };
    for (uint32_t type : {ASM_PROGRAM_VERTEX, ASM_PROGRAM_FRAGMENT}) {
        for (const Row& row : rows) {
            // A new program for each row, because the error code is stored in the program and
            // would carry over from the row before.
            ProgramHolder holder{Create(type, "")};
            ASM_PROGRAM* program = holder.program;
            program->info->constantCounter = row.constants;
            program->info->temporaryCount = row.temporaries;
            program->info->addressCount = row.addresses;
            EXPECT_EQ(AsmCheckLimits(program), row.result) << row.constants << " " << row.temporaries;
            EXPECT_EQ(program->parse->errorCode, row.code);
        }
    }
    // Five rows for two program types: register assignment runs once per check, also in the rows
    // that then exceed a limit.
    EXPECT_EQ(Doubles().resolveCalls, 10u);
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
    // Zero is the assignment's failure value, while AsmCheckLimits reports failure as 1. The two
    // conventions are opposite.
    Doubles().resolveResult = 0;
    EXPECT_EQ(AsmCheckLimits(holder.program), 1u);
    EXPECT_EQ(holder.program->parse->errorCode, ASM_ERROR_NONE) << "the assignment's failure sets no code";
}

ASM_SRC_OPERAND* Source(ASM_PROGRAM* program, ASM_NODE* symbol) {
    return AsmNewSrcOperand(program, symbol, 0);
}

TEST_F(AsmLimitsTest, TexturePassMapsTargetsAndMasks) {
    struct Row {
        uint8_t target;
        uint8_t control;
        uint32_t samplerType;
        uint32_t mask;
    };
    // Mask 3 selects two coordinates and 7 selects three. Projective access widens the 1D and 2D
    // masks from 3 to 7, while bias leaves the mask alone. The rectangle target shares the 2D
    // sampler type.
    const Row rows[] = {
        {ASM_TARGET_1D, 0, 0x88000000u, 3},
        {ASM_TARGET_2D, 0, 0x90000000u, 3},
        {ASM_TARGET_3D, 0, 0xA0000000u, 7},
        {ASM_TARGET_CUBE, 0, 0x98000000u, 7},
        {ASM_TARGET_RECT, 0, 0x90000000u, 3},
        {ASM_TARGET_2D, ASM_CONTROL_PROJECTIVE, 0x90000000u, 7},
        {ASM_TARGET_1D, ASM_CONTROL_PROJECTIVE, 0x88000000u, 7},
        {ASM_TARGET_1D, ASM_CONTROL_BIASED, 0x88000000u, 3},
    };
    ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, "")};
    ASM_PROGRAM* program = holder.program;
    std::vector<ASM_INSTRUCTION*> made;
    for (uint32_t k = 0; k < std::size(rows); ++k) {
        ASM_INSTRUCTION* in = AsmNewInstruction(program, ASM_OPCODE_TEXTURE);
        // Fields are set by number: 5 is the target, 4 the texture unit and 3 the control. The row
        // index serves as the unit, so each row fills its own unit word.
        AsmSetInstructionField(program, in, 5, rows[k].target);
        AsmSetInstructionField(program, in, 4, k);
        AsmSetInstructionField(program, in, 3, rows[k].control);
        made.push_back(in);
    }
    ASSERT_EQ(AsmCheckLimits(program), 0u);
    for (uint32_t k = 0; k < std::size(rows); ++k) {
        EXPECT_EQ(made[k]->samplerType, rows[k].samplerType) << k;
        EXPECT_EQ(made[k]->coordMask, rows[k].mask) << k;
        // The target sits in the low byte and the unit in each of the next two. Row 2, the 3D
        // target, expects its target value | 0x200 | 0x20000.
        EXPECT_EQ(program->info->firstTextureUnitWord[k], rows[k].target | k << 8 | k << 16) << k;
    }
    for (uint32_t unit = std::size(rows); unit < 16; ++unit)
        EXPECT_EQ(program->info->firstTextureUnitWord[unit], 0u) << "unit " << unit << " is unused";
    // Every texture instruction joins the list, in the order in which it was created.
    ASSERT_EQ(program->instructions->textureCount, std::size(rows));
    for (uint32_t k = 0; k < std::size(rows); ++k)
        EXPECT_EQ(program->instructions->textureList[k], made[k]);
}

TEST_F(AsmLimitsTest, UnknownTargetEndsThePassAtOnce) {
    // None of these is a known target; 0 also covers an instruction whose target was never set.
    for (uint8_t target : {0, 6, 255}) {
        ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, "")};
        ASM_PROGRAM* program = holder.program;
        ASM_INSTRUCTION* good = AsmNewInstruction(program, ASM_OPCODE_TEXTURE);
        good->textureTarget = ASM_TARGET_2D;
        ASM_INSTRUCTION* bad = AsmNewInstruction(program, ASM_OPCODE_TEXTURE);
        bad->textureTarget = target;
        // A unit of its own, so that the zero word checked below cannot be confused with unit 0,
        // which the good instruction uses.
        bad->textureUnit = 5;
        ASM_INSTRUCTION* after = AsmNewInstruction(program, ASM_OPCODE_TEXTURE);
        after->textureTarget = ASM_TARGET_3D;
        EXPECT_EQ(AsmCheckLimits(program), ASM_RESULT_UNKNOWN_TARGET) << int{target};
        // The unknown target has its own result value and leaves the error code alone, so callers
        // must look at the result.
        EXPECT_EQ(program->parse->errorCode, ASM_ERROR_NONE);
        // The pass works in instruction order and does not undo what it has done, so the
        // instruction before the bad one keeps its sampler type.
        EXPECT_EQ(good->samplerType, 0x90000000u);
        EXPECT_EQ(after->samplerType, 0u) << "nothing after the unknown target";
        EXPECT_EQ(program->info->firstTextureUnitWord[5], 0u);
    }
    // Through the entry: result 4, nothing created.
    Doubles().resolve = [](ASM_PROGRAM* program) { AsmNewInstruction(program, ASM_OPCODE_TEXTURE)->textureTarget = 9; };
    ASM_PROGRAM_REQUEST r = Request("x");
    EXPECT_EQ(AssembleFragmentProgramText(hal_.get(), &r), ASM_RESULT_UNKNOWN_TARGET);
    EXPECT_EQ(Doubles().pixelCreates, 0u);
    // A successful fragment program reports 16 words even if no unit is used; zero shows that the
    // call ended before the copy.
    EXPECT_EQ(r.textureUnitWordCount, 0u);
}

// Instructions that read texture coordinates join the texture-reading list once; each attribute that a
// source names gets one declaration word, in order of first use.
TEST_F(AsmLimitsTest, TextureReadersAndDeclarationWords) {
    ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, "")};
    ASM_PROGRAM* program = holder.program;
    ASM_NODE* texcoord = AsmAddSymbol(program, "fragment.texcoord[1]");
    texcoord->kind = ASM_KIND_ATTRIBUTE;
    texcoord->regType = ASM_REGTYPE_TEXTURE;
    texcoord->attributeNumber = 5;
    ASM_NODE* color = AsmAddSymbol(program, "fragment.color");
    color->kind = ASM_KIND_ATTRIBUTE;
    color->regType = 1;
    color->attributeNumber = 1;
    ASM_NODE* temp = AsmAddSymbol(program, "r0");
    // A temporary is no attribute, so reading it yields neither a declaration word nor a place in
    // the texture list.
    temp->kind = ASM_KIND_TEMPORARY;

    ASM_INSTRUCTION* add = AsmNewInstruction(program, 0x03);
    // Field 8 is the number of sources, and fields 9 to 11 hold the operands themselves. The
    // setter takes an integer, hence the pointer casts.
    AsmSetInstructionField(program, add, 8, 2);
    AsmSetInstructionField(program, add, 9, reinterpret_cast<intptr_t>(Source(program, texcoord)));
    AsmSetInstructionField(program, add, 10, reinterpret_cast<intptr_t>(Source(program, texcoord)));
    ASM_INSTRUCTION* mul = AsmNewInstruction(program, 0x05);
    AsmSetInstructionField(program, mul, 8, 3);
    AsmSetInstructionField(program, mul, 9, reinterpret_cast<intptr_t>(Source(program, temp)));
    AsmSetInstructionField(program, mul, 10, reinterpret_cast<intptr_t>(Source(program, color)));
    AsmSetInstructionField(program, mul, 11, reinterpret_cast<intptr_t>(Source(program, texcoord)));
    ASM_INSTRUCTION* tex = AsmNewInstruction(program, ASM_OPCODE_TEXTURE);
    tex->textureTarget = ASM_TARGET_2D;
    AsmSetInstructionField(program, tex, 8, 1);
    // This source is a colour, so the instruction joins the list because of its opcode and not
    // because of what it reads.
    AsmSetInstructionField(program, tex, 9, reinterpret_cast<intptr_t>(Source(program, color)));

    ASSERT_EQ(AsmCheckLimits(program), 0u);
    ASSERT_EQ(program->instructions->textureCount, 3u);
    EXPECT_EQ(program->instructions->textureList[0], add) << "once, though two sources read it";
    EXPECT_EQ(program->instructions->textureList[1], mul);
    EXPECT_EQ(program->instructions->textureList[2], tex);
    uintptr_t count = 0;
    AsmGetProgramCount(program, 4, &count);
    // Five source operands name an attribute, but only two different ones occur. The texture
    // coordinate comes first because the add instruction reads it before the colour appears in the
    // multiply.
    ASSERT_EQ(count, 2u);
    // 0x10005 is 1 << 16 | 5: the index lies above the low 16 bits, so colour 0 has nothing there.
    EXPECT_EQ(program->info->firstDeclWord[0], 0x10005u) << "texture coordinate 1";
    EXPECT_EQ(program->info->firstDeclWord[1], 0x0000Au) << "colour 0";
}

TEST_F(AsmLimitsTest, VertexProgramsHaveNoTexturePass) {
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
    ASM_PROGRAM* program = holder.program;
    // The same target makes a fragment program fail with the unknown-target result. Here it is
    // ignored and the instruction is not listed.
    AsmNewInstruction(program, ASM_OPCODE_TEXTURE)->textureTarget = 9;
    EXPECT_EQ(AsmCheckLimits(program), 0u);
    EXPECT_EQ(program->instructions->textureCount, 0u);
}

} // namespace
} // namespace orx_test
