// The constant upload from the 3D context into a program: only marked registers (marks cleared) while the
// software path is forced, every register (marks kept for the hardware program) otherwise.
#include <cstring>
#include <memory>

#include "swvp_fixture.h"

namespace {

// The store is read back as raw memory around SplattedBase, so the readers below repeat its
// layout: floats upward from the base, booleans and integers below it.
class SwvpUploadTest : public orx_test::SwvpTest {
protected:
    // The program must point at the context's store before its run state is created. The source
    // values identify their register and component, and no float is 0, so a float read back as 0
    // was never uploaded.
    void SetUp() override {
        SwvpTest::SetUp();
        ASSERT_EQ(SwvpCreateContext(&swvp_), SWVP_OK);
        ASSERT_EQ(SwvpAllocateProgram(swvp_, &program_), SWVP_OK);
        ASSERT_EQ(SwvpCreateConstStore(swvp_), SWVP_OK);
        program_->Constants = swvp_->Constants;
        ASSERT_EQ(SwvpCreateRunState(program_), SWVP_OK);
        hal_.Settings = settings_;
        for (uint32_t r = 0; r < VS_FLOAT_CONSTANTS; ++r)
            for (uint32_t c = 0; c < 4; ++c)
                context_->vsFloatConstants[r][c] = static_cast<float>(r * 4 + c) + 0.5f;
        for (uint32_t r = 0; r < VS_INT_CONSTANTS; ++r)
            for (uint32_t c = 0; c < 4; ++c)
                context_->vsIntConstants[r][c] = static_cast<int32_t>(r * 4 + c) - 20;
        for (uint32_t r = 0; r < VS_BOOL_CONSTANTS; ++r)
            context_->vsBoolConstants[r] = 1;
    }
    void TearDown() override {
        SwvpDestroyProgram(&program_);
        SwvpDestroyContext(&swvp_);
        SwvpTest::TearDown();
    }
    // Each component fills 16 bytes and each register 64; only the first copy is read. Register 3,
    // component 2 lies at 64 * 3 + 16 * 2 = 224.
    float Float(uint32_t r, uint32_t c) const {
        float f;
        std::memcpy(&f, program_->Constants->SplattedBase + 64 * r + 16 * c, 4);
        return f;
    }
    // Integer registers grow downward in 16-byte steps, register 0 at base - 288 and register 2 at
    // base - 320. The store holds 64 times the value, so -11 is kept as -704 and divided back
    // here.
    int32_t Int(uint32_t r, uint32_t c) const {
        int32_t v;
        std::memcpy(&v, program_->Constants->SplattedBase - 272 - 16 * (r + 1) + 4 * c, 4);
        return v / 64;
    }
    bool Bool(uint32_t r) const {
        uint32_t w;
        std::memcpy(&w, program_->Constants->SplattedBase - 4 - 4 * (r / 32), 4);
        return (w >> (r % 32)) & 1;
    }
    // A mark has three parts that must agree: the flag, the list entry and the mask bit. Use r
    // below 32 and only once per register, because a second call would list it again.
    static void Mark(CONTEXT3D_CONST_LIST& list, uint32_t r) {
        list.listed[r] = 1;
        list.registers[list.count++] = static_cast<uint8_t>(r);
        list.dirtyMask |= 1u << r;
    }

    SWVP_CONTEXT* swvp_ = nullptr;
    SWVP_PROGRAM* program_ = nullptr;
    uint32_t settings_[256] = {};
    HAL_CONTEXT hal_{};
    std::unique_ptr<CONTEXT_3D> context_ = std::make_unique<CONTEXT_3D>();
};

TEST_F(SwvpUploadTest, ForcedSoftwarePathTakesMarkedRegistersAndClearsTheirMarks) {
    settings_[DS_VKTDW_ForceSWTLPath] = 1;
    context_->constMaskVs[0] = 1u << 3;
    // Each mask word covers 32 registers: 7 * 32 + 31 = 255.
    context_->constMaskVs[7] = 1u << 31; // register 255
    Mark(context_->vsIntDirty, 2);
    Mark(context_->vsBoolDirty, 9);
    SwvpUploadDirtyConstants(&hal_, program_, context_.get());
    EXPECT_EQ(Float(3, 2), 14.5f);
    EXPECT_EQ(Float(255, 3), 1023.5f);
    EXPECT_EQ(Float(4, 0), 0.0f) << "an unmarked register stays";
    EXPECT_EQ(Int(2, 1), -11);
    // The context holds 3 * 4 - 20 = -8 here, so 0 proves that the unmarked register was skipped.
    EXPECT_EQ(Int(3, 0), 0);
    EXPECT_TRUE(Bool(9));
    EXPECT_FALSE(Bool(8));
    for (uint32_t w : context_->constMaskVs)
        EXPECT_EQ(w, 0u);
    EXPECT_EQ(context_->vsIntDirty.dirtyMask, 0u);
    EXPECT_EQ(context_->vsIntDirty.count, 0u);
    EXPECT_EQ(context_->vsBoolDirty.dirtyMask, 0u);
    // Nothing marked: nothing changes.
    context_->vsFloatConstants[3][2] = -1.0f;
    SwvpUploadDirtyConstants(&hal_, program_, context_.get());
    EXPECT_EQ(Float(3, 2), 14.5f);
}

TEST_F(SwvpUploadTest, WithoutTheForcedPathEveryRegisterGoesAndMarksStay) {
    context_->constMaskVs[0] = 1u << 3;
    Mark(context_->vsIntDirty, 2);
    Mark(context_->vsBoolDirty, 9);
    SwvpUploadDirtyConstants(&hal_, program_, context_.get());
    EXPECT_EQ(Float(0, 0), 0.5f);
    // 200 * 4 + 1 + 0.5 = 801.5, from a register that nobody marked.
    EXPECT_EQ(Float(200, 1), 801.5f);
    EXPECT_EQ(Int(15, 3), 43);
    EXPECT_TRUE(Bool(0));
    EXPECT_TRUE(Bool(15));
    EXPECT_EQ(context_->constMaskVs[0], 1u << 3);
    EXPECT_EQ(context_->vsIntDirty.dirtyMask, 1u << 2);
    EXPECT_EQ(context_->vsBoolDirty.dirtyMask, 1u << 9);
    // A null HAL context or a null program must simply return; there is nothing to compare
    // afterwards.
    SwvpUploadDirtyConstants(nullptr, program_, context_.get());
    SwvpUploadDirtyConstants(&hal_, nullptr, context_.get());
}

} // namespace
