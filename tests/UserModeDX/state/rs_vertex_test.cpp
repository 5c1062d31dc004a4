// The vertex-side handlers: id 44 edits the fixed-function vertex key and asks for the vertex program to be
// chosen again; id 0 does nothing.
#include <algorithm>

#include "rs_fixture.h"

namespace orx_test {
namespace {

class RsVertexTest : public RsTest {
protected:
    void SetUp() override {
        RsTest::SetUp();
        c->ffpsRecord = Ffps();
    }
};

TEST_F(RsVertexTest, LightingSwitchEditsTheKeyWords) {
    struct Case {
        uint32_t value;
        uint32_t mask;
        uint32_t first, second; // the key words after
    };
    // The first key word loses bits 0, 2, 3, 4, 14, 15 and 18 and takes the switch in bit 0; the second loses
    // bits 2 to 9.
    const Case cases[] = {
        {0, 1, 0xFFFFFFFFu & ~0x4C01Du, 0xFFFFFC03u},
        {1, 1, (0xFFFFFFFFu & ~0x4C01Du) | 1, 0xFFFFFC03u},
        {7, 0x5, (0xFFFFFFFFu & ~0x4C01Du) | 1, 0xFFFFFC03u},
        {1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, // no marked bit: the key stays, the option bits still clear
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        FFPS_RECORD* ff = Ffps();
        ff->ffVertexKey[FFPS_KEY_WORD_LIGHTING] = 0xFFFFFFFF;
        ff->ffVertexKey[FFPS_KEY_WORD_LIGHTING_2] = 0xFFFFFFFF;
        ff->vertexProgram.optionWord = 0xFFFFFFFF;
        c->validateFlags = 0;
        c->stateId44Value = k.value;
        ApplyStateId44(44, k.mask, c);
        EXPECT_EQ(ff->ffVertexKey[FFPS_KEY_WORD_LIGHTING], k.first);
        EXPECT_EQ(ff->ffVertexKey[FFPS_KEY_WORD_LIGHTING_2], k.second);
        EXPECT_EQ(ff->vertexProgram.optionWord, 0xFFFFF7FEu);
        EXPECT_EQ(c->validateFlags & 0x4, k.mask != 0 ? 0x4u : 0u);
    }
}

TEST_F(RsVertexTest, WaitingConstantRangeReachesTheStoreOnce) {
    struct Case {
        uint32_t first, count;
        uint32_t copied; // registers written from first on
    };
    // A range inside the store, one ending at its last register, and one running past it (cut at 255).
    const Case cases[] = {{10, 3, 3}, {250, 6, 6}, {254, 5, 2}, {300, 2, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.first);
        std::memset(c->vsFloatConstants, 0, sizeof c->vsFloatConstants);
        std::memset(c->constMaskVs, 0, sizeof c->constMaskVs);
        float values[5][4];
        for (uint32_t r = 0; r < 5; ++r)
            for (uint32_t j = 0; j < 4; ++j)
                values[r][j] = static_cast<float>(r * 4 + j) + 0.5f;
        c->pendingVsConstValues = values;
        c->pendingVsConstFirst = k.first;
        c->pendingVsConstCount = k.count > 5 ? 5 : k.count;
        const uint32_t pending = c->pendingVsConstCount;
        ApplyVertexShaderConstRange(RSID_VERTEX_SHADER_CONST_RANGE, 1, c);
        uint32_t marked = 0;
        for (uint32_t reg = 0; reg < VS_FLOAT_CONSTANTS; ++reg) {
            const bool inRange = reg >= k.first && reg < k.first + std::min(pending, k.copied);
            const bool bit = (c->constMaskVs[reg / 32] >> (reg % 32) & 1) != 0;
            EXPECT_EQ(bit, inRange) << reg;
            marked += bit ? 1 : 0;
            const float expected = inRange ? values[reg - k.first][2] : 0.0f;
            EXPECT_EQ(c->vsFloatConstants[reg][2], expected) << reg;
        }
        EXPECT_EQ(marked, std::min(pending, k.copied));
        // The range is consumed: a second call changes nothing.
        EXPECT_EQ(c->pendingVsConstValues, nullptr);
        std::memset(c->constMaskVs, 0, sizeof c->constMaskVs);
        ApplyVertexShaderConstRange(RSID_VERTEX_SHADER_CONST_RANGE, 1, c);
        for (uint32_t word : c->constMaskVs)
            EXPECT_EQ(word, 0u);
    }
}

TEST_F(RsVertexTest, StateZeroDoesNothing) {
    auto block = std::make_unique<PACKED_CONST_BLOCK>(w->block);
    auto image = std::make_unique<HW_REG_IMAGE>(w->image);
    const uint32_t flags = c->validateFlags;
    IgnoreStateId0(0, 0xFFFFFFFF, c);
    EXPECT_EQ(std::memcmp(block.get(), &w->block, sizeof(PACKED_CONST_BLOCK)), 0);
    EXPECT_EQ(std::memcmp(image.get(), &w->image, sizeof(HW_REG_IMAGE)), 0);
    EXPECT_EQ(c->validateFlags, flags);
    EXPECT_EQ(c->anyDirty, 0);
}

} // namespace
} // namespace orx_test
