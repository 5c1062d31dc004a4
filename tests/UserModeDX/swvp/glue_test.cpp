// Draw-time glue that runs on every build: the input-declaration rows and the cull loop over given
// positions and clip codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_internal.h"

namespace {

HW_DECL_ELEMENT Element(uint8_t stream, uint16_t offset, uint16_t size, uint8_t format, uint8_t usage,
                        uint8_t usageIndex, uint8_t slot, uint8_t filler = 0) {
    HW_DECL_ELEMENT e{};
    e.Stream = stream;
    e.Offset = offset;
    e.Size = size;
    e.Format = format;
    e.Usage = usage;
    e.UsageIndex = usageIndex;
    e.InputSlot = slot;
    e.IsFiller = filler;
    return e;
}

class SwvpInputDeclTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_->currentHwDecl = decl_.get();
        // Stream 0: position (usage 0) 12 bytes at 0, a 4-byte filler, colour (usage 10) at 16; vertex 20 bytes.
        // Stream 1: texture coordinates (usage 5, index 0) at 0 and 8; its vertex is 12 bytes, so the second
        // (8 bytes at offset 8) runs past it.
        decl_->Elements[0] = Element(0, 0, 12, 2, 0, 0, 0);
        decl_->Elements[1] = Element(0, 12, 4, 0, 0, 0, 0, 1);
        decl_->Elements[2] = Element(0, 16, 4, 4, 10, 0, 5);
        decl_->Elements[3] = Element(1, 0, 8, 1, 5, 0, 7);
        decl_->Elements[4] = Element(1, 8, 8, 1, 5, 1, 8);
        decl_->ElementCount = 5;
        decl_->StreamCount = 2;
        decl_->Streams[0] = HW_DECL_STREAM{0, 0, 20};
        decl_->Streams[1] = HW_DECL_STREAM{1, 0, 12};
    }
    void Input(uint32_t usage, uint32_t index, uint32_t reg) {
        const uint32_t k = info_.InputCount++;
        info_.InputUsage[k] = usage;
        info_.InputUsageIndex[k] = index;
        info_.InputRegister[k] = reg;
    }
    std::unique_ptr<CONTEXT_3D> context_ = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<HW_VERTEX_DECL> decl_ = std::make_unique<HW_VERTEX_DECL>();
    SWVP_PROGRAM_INFO info_{};
    SWVP_INPUT_DECL out_{};
};

TEST_F(SwvpInputDeclTest, RowsFollowTheProgramsInputs) {
    Input(10, 0, 3); // colour into v3
    Input(3, 0, 4);  // a normal the declaration does not have: no row
    Input(0, 0, 0);  // position into v0
    Input(5, 1, 6);  // past its stream's vertex: a skipped row
    Input(5, 0, 7);
    ASSERT_EQ(SwvpBuildInputDeclaration(&info_, context_.get(), &out_), 1u);
    const SWVP_INPUT_ELEMENT expected[] = {
        {0, 16, 4, 4, 3, 0, 0}, {0, 0, 12, 2, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 0},
        {1, 0, 8, 1, 7, 0, 0},  {0, 0, 0, 0, 0, 0, 1}, // the end row
    };
    for (uint32_t r = 0; r < 5; ++r) {
        const SWVP_INPUT_ELEMENT& g = out_.Rows[r];
        const SWVP_INPUT_ELEMENT& e = expected[r];
        EXPECT_EQ(g.Stream, e.Stream) << r;
        EXPECT_EQ(g.Offset, e.Offset) << r;
        EXPECT_EQ(g.Size, e.Size) << r;
        EXPECT_EQ(g.Format, e.Format) << r;
        EXPECT_EQ(g.Register, e.Register) << r;
        EXPECT_EQ(g.Skip, e.Skip) << r;
        EXPECT_EQ(g.End, e.End) << r;
    }
}

TEST_F(SwvpInputDeclTest, WithoutAnInputListEveryElementInOrder) {
    ASSERT_EQ(SwvpBuildInputDeclaration(&info_, context_.get(), &out_), 1u);
    const uint32_t registers[] = {0, 5, 7, 8};
    for (uint32_t r = 0; r < 4; ++r)
        EXPECT_EQ(out_.Rows[r].Register, registers[r]) << r;
    EXPECT_EQ(out_.Rows[3].Offset, 8u) << "no stream check without an input list";
    EXPECT_EQ(out_.Rows[4].End, 1u);
}

TEST_F(SwvpInputDeclTest, SixteenRowsFitSeventeenFail) {
    for (uint32_t count : {16u, 17u}) {
        SCOPED_TRACE(count);
        for (uint32_t e = 0; e < count; ++e)
            decl_->Elements[e] = Element(0, 0, 4, 0, 5, static_cast<uint8_t>(e), static_cast<uint8_t>(e));
        decl_->ElementCount = static_cast<uint8_t>(count);
        const uint32_t result = SwvpBuildInputDeclaration(&info_, context_.get(), &out_);
        EXPECT_EQ(result, count == 16 ? 1u : 0u);
        if (count == 16) {
            EXPECT_EQ(out_.Rows[15].Register, 15u);
            EXPECT_EQ(out_.Rows[15].End, 0u) << "no end row after sixteen";
        }
    }
    // An element count beyond the record is read only up to the record's elements.
    decl_->ElementCount = 255;
    EXPECT_EQ(SwvpBuildInputDeclaration(&info_, context_.get(), &out_), 0u);
    context_->currentHwDecl = nullptr;
    EXPECT_EQ(SwvpBuildInputDeclaration(&info_, context_.get(), &out_), 0u);
}

// ---- the cull loop

struct Triangle {
    const char* what;
    uint16_t i[3];
    uint32_t cullMode;
    bool kept;
};

TEST(SwcullLoop, TrianglesByOutcodeFacingAndRange) {
    // Processed range: vertices 10..15. Positions (x, y, z, w); 10, 11, 12 run counter-clockwise on screen
    // axes (y up): (0,0) (1,0) (0,1); 12, 11, 10 is the other orientation.
    const float positions[6][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {5, 5, 0, 1}, {6, 5, 0, 1}, {5, 6, 0, 1}};
    // 13, 14, 15 share clip bit 0x4; 13 alone is behind the eye on one triangle below.
    const uint32_t clip[6] = {0, 0, 0, 0x4 | 0x1, 0x4, 0x4 | 0x2};
    const Triangle cases[] = {
        {"outcodes share a bit, culling off", {13, 14, 15}, SWCULL_MODE_NONE, false},
        {"outcodes share a bit, facing kept otherwise", {13, 14, 15}, SWCULL_MODE_CW, false},
        {"mode 1 keeps either orientation", {10, 11, 12}, SWCULL_MODE_NONE, true},
        {"mode 1, other orientation", {12, 11, 10}, SWCULL_MODE_NONE, true},
        {"mode 2, counter-clockwise order", {10, 11, 12}, SWCULL_MODE_CW, true},
        {"mode 2, clockwise order", {12, 11, 10}, SWCULL_MODE_CW, false},
        {"mode 3, counter-clockwise order", {10, 11, 12}, SWCULL_MODE_CCW, false},
        {"mode 3, clockwise order", {12, 11, 10}, SWCULL_MODE_CCW, true},
        {"an index below the range is kept", {9, 11, 12}, SWCULL_MODE_CCW, true},
        {"an index past the range is kept", {10, 11, 60000}, SWCULL_MODE_CCW, true},
        {"outcodes without a common bit", {13, 10, 11}, SWCULL_MODE_NONE, true},
    };
    for (const Triangle& c : cases) {
        SWCULL_TRIANGLE_INPUT in{c.i, 3, &positions[0][0], clip, 10, 6, c.cullMode};
        uint16_t survivors[3] = {};
        SWCULL_RANGE range{};
        const uint32_t kept = SwcullCullTriangles(&in, survivors, &range);
        EXPECT_EQ(kept, c.kept ? 3u : 0u) << c.what;
        if (c.kept && kept == 3) {
            EXPECT_EQ(survivors[2], c.i[2]) << c.what;
            EXPECT_EQ(range.High, std::max({c.i[0], c.i[1], c.i[2]})) << c.what;
        }
    }
    // A vertex behind the eye (0x10) skips the facing test.
    const uint32_t behind[6] = {0x10, 0, 0, 0, 0, 0};
    const uint16_t cw[3] = {12, 11, 10};
    SWCULL_TRIANGLE_INPUT in{cw, 3, &positions[0][0], behind, 10, 6, SWCULL_MODE_CW};
    uint16_t survivors[3];
    EXPECT_EQ(SwcullCullTriangles(&in, survivors, nullptr), 3u);
    // A list: survivors in order, a trailing partial triangle ignored.
    const uint16_t list[8] = {10, 11, 12, 12, 11, 10, 13, 14};
    SWCULL_TRIANGLE_INPUT all{list, 8, &positions[0][0], clip, 10, 6, SWCULL_MODE_CCW};
    std::vector<uint16_t> out(8, 0xFFFF);
    SWCULL_RANGE range{};
    ASSERT_EQ(SwcullCullTriangles(&all, out.data(), &range), 3u);
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(out[3], 0xFFFF) << "nothing written past the survivors";
    EXPECT_EQ(range.Low, 10u);
    EXPECT_EQ(range.High, 12u);
}

} // namespace

namespace {

TEST(SwcullLoop, WorthwhileWithTheDefaults) {
    struct Case {
        uint32_t sizes[3];
        bool worthwhile;
    } cases[] = {
        {{200, 50, 200}, true},  // 100 + 16 + 50 = 166 < 200
        {{166, 50, 200}, false}, // equal is not below
        {{167, 50, 200}, true},
        {{100, 90, 0}, false},                // position-only code almost as large as the full program
        {{0x80000000, 0, 0xFFFFFFFF}, false}, // no wrap-around in the scaled sum
    };
    for (const Case& c : cases)
        EXPECT_EQ(SwcullWorthwhile(c.sizes, SWCULL_DEFAULT_RATIO, SWCULL_DEFAULT_CONSTANT), c.worthwhile)
            << c.sizes[0] << " " << c.sizes[1] << " " << c.sizes[2];
}

} // namespace
