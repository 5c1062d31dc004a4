// The pixel shader create and delete operations: versions, the instruction loop, co-issue and cancelling
// pairs, the end of the program, the caller's stream, limits and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "UserModeDX/state/shader_support_services.h"
#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test {
namespace {

using namespace orx_test::ps;

class PsCompileTest : public PixelTest {
protected:
    size_t LiveBlocks() { return plat::win32::HeapLiveBlocks(); }
};

TEST_F(PsCompileTest, VersionsAcceptedAndRefused) {
    struct Row {
        uint32_t version;
        uint32_t result;
    };
    const Row rows[] = {
        {Version(1, 1), 0}, {Version(1, 2), 0}, {Version(1, 3), 0}, {Version(1, 4), 0},
        {Version(2, 0), 0}, {Version(1, 0), 1}, {Version(2, 1), 1}, {Version(3, 0), 1},
        {0xFFFE0101, 1},    {0xFFFE0200, 1},    {0x00000101, 1},    {Version(1, 5), 1},
    };
    int32_t handle = 0;
    for (const Row& row : rows) {
        const size_t before = LiveBlocks();
        const uint32_t result = CreatePs(handle, Stream::WithVersion(row.version).op(MOV, dr(1), {c(0)}).end());
        EXPECT_EQ(result, row.result) << std::hex << row.version;
        if (row.result != 0) {
            EXPECT_EQ(LiveBlocks(), before) << "nothing kept for " << std::hex << row.version;
            EXPECT_TRUE(PsEntry(handle) == nullptr || PsEntry(handle)->inUse == 0);
        } else {
            EXPECT_EQ(PsEntry(handle)->inUse, 1u);
            EXPECT_GE(RecordCount(handle), 1u);
            ++handle;
        }
    }
    // a null stream
    const size_t before = LiveBlocks();
    SHADER_CREATE_ARGS args{40, nullptr, nullptr, 16, 0};
    EXPECT_EQ(CompilePixelShader(&hal_, &args), 1u);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(PsEntry(40), nullptr);
}

TEST_F(PsCompileTest, EntryInitialisationAndRecords) {
    context_.configByte = 0x08;
    ASSERT_EQ(CreatePs(3, Stream(1, 1).op(MUL, dr(1).m("xy"), {c(0), v(1)}).end(), PS_CREATE_FLAG4), 0u);
    PS_OBJECT_ENTRY* e = PsEntry(3);
    EXPECT_EQ(e->inUse, 1u);
    EXPECT_EQ(e->variantLimit, 16u);
    EXPECT_EQ(e->keyLength, 0u);
    EXPECT_EQ(e->constBufferSize, 768u);
    EXPECT_EQ(e->createFlag4, 1u);
    EXPECT_EQ(e->builtIn, 0u);
    EXPECT_EQ(context_.shaderWork, 1u);
    EXPECT_EQ(e->tokenCopySize, 6u * 4);
    // the words carry the class of an input or constant; its number is the record's, for the link
    EXPECT_EQ(PsListing(3), (std::vector<std::string>{"mul r1.rg, c0.ggrg, v0.ggrg"}));
    const SHADER_IR_RECORD& r = Records(3)[0];
    EXPECT_EQ(r.DstKind, PS_KIND_TEMP);
    EXPECT_EQ(r.DstNumber, TempOf(3, 1));
    EXPECT_EQ(r.Src[0].Kind, PS_KIND_CONSTANT);
    EXPECT_EQ(r.Src[1].Kind, PS_KIND_INPUT);
    EXPECT_EQ(r.Src[1].Number, 1u);
    EXPECT_NE(r.Flags & PS_IR_LAST, 0u);
    EXPECT_EQ(PsState(3)->CodeWords, 14u);
    EXPECT_EQ(PsState(3)->Handle, 3);
    // the key: every sampler of the adapter (caps word 4 is 1 here)
    EXPECT_EQ(PsState(3)->Key->Sampler[0], 0xFFu);
    EXPECT_EQ(PsState(3)->Key->Sampler[1], 0u);
    EXPECT_EQ(PsState(3)->Key->SamplerMask, 1u);
    context_.configByte = 0;
    ASSERT_EQ(CreatePs(3, Stream(1, 1).op(MOV, dr(1), {c(0)}).end()), 0u); // recreated over the old one
    EXPECT_EQ(PsEntry(3)->keyLength, 12u);
    EXPECT_EQ(RecordCount(3), 1u);
}

// The compile lists the constants the program reads, in register order and each once, for every compile.
TEST_F(PsCompileTest, TheConstantsInUseAreListedInRegisterOrder) {
    ASSERT_EQ(CreatePs(4, Stream(2, 0)
                              .op(MUL, dr(1), {c(5), v(0)})
                              .op(ADD, dr(0), {r(1), c(2)})
                              .op(MUL, dr(0), {r(0), c(5)})
                              .op(MOV, doC(0), {r(0)})
                              .end()),
              0u);
    const PS_COMPILE_STATE* q = PsState(4);
    ASSERT_EQ(q->UsedConstantCount, 2u);
    EXPECT_EQ(q->UsedConstants[0], 2u);
    EXPECT_EQ(q->UsedConstants[1], 5u);
    ASSERT_EQ(CreatePs(4, Stream(2, 0).op(MOV, doC(0), {v(0)}).end()), 0u); // recreated without constants
    EXPECT_EQ(PsState(4)->UsedConstantCount, 0u);
}

TEST_F(PsCompileTest, DeleteFreesEverythingAndForgetsTheCurrentShader) {
    const size_t before = LiveBlocks();
    ASSERT_EQ(CreatePs(2, Stream(1, 4).op(ADD, dr(1), {c(0), c(1)}).end()), 0u);
    const size_t tableBlocks = 2; // the handle table and the 3D context's scratch
    EXPECT_GT(LiveBlocks(), before + tableBlocks);
    context_.currentPixelShader = 2;
    int32_t handle = 2;
    EXPECT_EQ(DeletePixelShader(&hal_, &handle), 0u);
    EXPECT_EQ(LiveBlocks(), before + tableBlocks);
    EXPECT_EQ(context_.currentPixelShader, 0);
    EXPECT_EQ(PsEntry(2)->inUse, 0u);
    handle = 1000;
    EXPECT_EQ(DeletePixelShader(&hal_, &handle), 1u);
    handle = -1;
    EXPECT_EQ(DeletePixelShader(&hal_, &handle), 1u);
}

} // namespace
} // namespace orx_test
