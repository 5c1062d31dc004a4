// Slot 57, the constant and register upload: dirty vertex constants by group and bit, the pending driver
// constant groups, the caller's stream packet or the declaration's stream words with their references, and the
// paths that write nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "UserModeDX/base/results_services.h"
#include "UserModeDX/engine/engine.h"
#include "emit_fixture.h"

namespace orx_test {
namespace {

// Returns the exact bit pattern of a float, so that an expected packet can be compared word for
// word with the stream. The memcpy keeps this within the aliasing rules, which a pointer cast
// would break.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

class EngineUploadTest : public EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        NumberImage();
        block = std::make_unique<PACKED_CONST_BLOCK>();
        // The context gets only a raw pointer; the fixture's unique_ptr owns the block and keeps
        // it alive through TearDown.
        context3d->state.constBlock = block.get();
        // No driver group is pending at the start, so a test that dirties only registers gets only
        // their packets.
        context3d->vsConstDirtyMask = 0;
    }
    // Vertex constant n holds (n, n + 0.25, n + 0.5, n + 0.75).
    void SetConstant(uint32_t n) {
        float* v = block->vertex.constants[n];
        for (uint32_t i = 0; i < 4; ++i)
            v[i] = static_cast<float>(n) + 0.25f * static_cast<float>(i);
        SetRegisterDirtyBit(context3d, n);
    }
    // One header and four data words. Constants lie 0x10 apart, so constant 31 has address 0x1F0
    // and header 0x900C01F0. The 0xC0000 part goes with four data words, as 0x80000 does with
    // three and 0x40000 with two in the stream tests.
    static std::vector<uint32_t> ConstantPacket(uint32_t address, const float* v) {
        return {0x900C0000u | address, Bits(v[0]), Bits(v[1]), Bits(v[2]), Bits(v[3])};
    }
    uint32_t Upload(void* streams = nullptr) { return EngineUploadConstants(&context, streams); }

    std::unique_ptr<PACKED_CONST_BLOCK> block;
};

TEST_F(EngineUploadTest, DirtyConstantsGoOutByGroupAndBitAndLeaveTheDirtyList) {
    // Constants 0, 31 (the ends of group 0), 32 (group 1) and 255 (the last constant), marked out of order.
    for (uint32_t n : {255u, 32u, 0u, 31u})
        SetConstant(n);
    EXPECT_EQ(Upload(), HAL_OK);
    const float* c = block->vertex.constants[0];
    // The packets come in ascending order although 255 was marked first. The rows of the array are
    // contiguous, so constant n starts 4 * n floats after c.
    EXPECT_EQ(Words(), Cat({ConstantPacket(0x000, c), ConstantPacket(0x1F0, c + 4 * 31),
                            ConstantPacket(0x200, c + 4 * 32), ConstantPacket(0xFF0, c + 4 * 255)}));
    for (uint32_t word : dirty->constantDirty)
        EXPECT_EQ(word, 0u);
    // Nothing is dirty any more: a second upload writes nothing.
    const uint32_t end = State().Position;
    EXPECT_EQ(Upload(), HAL_OK);
    EXPECT_EQ(State().Position, end);
}

TEST_F(EngineUploadTest, PendingDriverGroupsFollowTheConstantsAtTheirOwnAddresses) {
    SetConstant(5);
    // Each group gets its own numbers, group 3 for instance 300 to 303, so a packet filled from
    // the wrong group would show.
    for (uint32_t k : {0u, 3u, 31u})
        for (uint32_t i = 0; i < 4; ++i)
            context3d->driverVsConstants[k][i] = static_cast<float>(100 * k + i);
    context3d->vsConstDirtyMask = 0x80000009; // groups 0, 3 and 31
    EXPECT_EQ(Upload(), HAL_OK);
    // Group k goes to 0x1A10 + 0x10 * k: group 3 to 0x1A40, and group 31 to 0x1A10 + 0x1F0 =
    // 0x1C00.
    EXPECT_EQ(Words(), Cat({ConstantPacket(0x50, block->vertex.constants[5]),
                            ConstantPacket(0x1A10, context3d->driverVsConstants[0]),
                            ConstantPacket(0x1A40, context3d->driverVsConstants[3]),
                            ConstantPacket(0x1C00, context3d->driverVsConstants[31])}));
    EXPECT_EQ(context3d->vsConstDirtyMask, 0u);
}

TEST_F(EngineUploadTest, CallersStreamPacketCarriesItsReferencesAndTheFetchRegisters) {
    ENGINE_STREAM_UPLOAD streams{};
    streams.count = 3;
    for (uint32_t j = 0; j < 3; ++j) {
        streams.values[j] = 0x1000 * (j + 1);
        streams.handles[j] = j == 1 ? 0 : 0x400 + j; // stream 1 has no allocation
        streams.offsets[j] = 0x20 * (j + 1);
    }
    EXPECT_EQ(Upload(&streams), HAL_OK);
    // The three one-word packets follow only a caller's packet; the declaration test below expects
    // none of them.
    EXPECT_EQ(Words(), Cat({{0x90081C10, 0x1000, 0x2000, 0x3000},
                            Run(0x90001A00, 642, 1),
                            Run(0x900028E0, 1287, 1),
                            Run(0x90001C00, 644, 1)}));
    SplitStream s = Split();
    ASSERT_TRUE(s.wellFormed) << s.fault;
    ASSERT_EQ(s.patches.size(), 2u);
    // The value is the index of the stream's word within the packet, and driverId is 28 plus the
    // stream number. Stream 1 has handle 0: its word 0x2000 is still sent but gets no reference,
    // so the expected entries go from 0 to 2.
    const struct {
        uint32_t value, driverId, handle, offset;
    } expected[] = {{0, 28, 0x400, 0x20}, {2, 30, 0x402, 0x60}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(s.patches[i].packet, 0u) << i;
        EXPECT_EQ(s.patches[i].value, expected[i].value) << i;
        EXPECT_EQ(s.patches[i].driverId, expected[i].driverId) << i;
        EXPECT_EQ(PatchHandle(s.patches[i]), expected[i].handle) << i;
        EXPECT_EQ(s.patches[i].allocationOffset, expected[i].offset) << i;
    }
}

TEST_F(EngineUploadTest, WithoutAPacketTheDeclarationsStreamWordsGoOut) {
    HW_VERTEX_DECL decl{};
    decl.StreamCount = 2;
    context3d->currentHwDecl = &decl;
    // Without a caller's packet the references take their handles and offsets from these image
    // words, one pair for each of the StreamCount streams.
    Img(IMG_BIND_STREAM + 0) = 0x500;
    Img(IMG_BIND_STREAM_OFFSET + 0) = 0x80;
    Img(IMG_BIND_STREAM + 1) = 0x501;
    Img(IMG_BIND_STREAM_OFFSET + 1) = 0x90;
    EXPECT_EQ(Upload(), HAL_OK);
    EXPECT_EQ(Words(), Run(0x90041C10, 648, 2));
    SplitStream s = Split();
    ASSERT_EQ(s.patches.size(), 2u);
    EXPECT_EQ(s.patches[1].value, 1u);
    EXPECT_EQ(s.patches[1].driverId, 29u);
    EXPECT_EQ(PatchHandle(s.patches[1]), 0x501u);
    EXPECT_EQ(s.patches[1].allocationOffset, 0x90u);
    // The declaration lives on this function's stack, so the context must not keep its address for
    // the teardown that follows.
    context3d->currentHwDecl = nullptr;
}

TEST_F(EngineUploadTest, ThePathsThatWriteNothing) {
    // Nothing dirty, no packet, no declaration.
    EXPECT_EQ(Upload(), HAL_OK);
    EXPECT_EQ(State().Position, 0u);
    // A packet longer than the stream registers is refused before anything is cleared.
    SetConstant(7);
    ENGINE_STREAM_UPLOAD streams{};
    streams.count = HW_VERTEX_STREAMS + 1;
    EXPECT_EQ(Upload(&streams), HAL_NOTHING_TO_DO);
    EXPECT_EQ(State().Position, 0u);
    // The dirty bit of constant 7 is still set and no word was written, so the count check comes
    // before the constants are sent.
    EXPECT_EQ(dirty->constantDirty[0], 1u << 7);
    // No current context, and no hardware context at all.
    context.Current3D = nullptr;
    EXPECT_EQ(Upload(), HAL_NOT_AVAILABLE);
    // Put back so that the fixture is whole again at teardown; the last call passes a null context
    // and does not depend on it.
    context.Current3D = context3d;
    EXPECT_EQ(EngineUploadConstants(nullptr, nullptr), HAL_NOT_AVAILABLE);
}

TEST_F(EngineUploadTest, NoCommandSpaceKeepsEveryDirtyBit) {
    SetConstant(9);
    context3d->vsConstDirtyMask = 0x2;
    CMDBUF_OPS* ops = RuntimeCmdBufOps();
    // A lambda without captures converts to the plain function pointer the table holds. Each
    // reservation now fails, so neither the register bit nor the driver group may be cleared: both
    // would otherwise be lost without having been sent.
    ops->pfnReserve = [](HAL_CONTEXT*, CMDBUF_RESERVE_REQUEST*) { return CMDBUF_ERROR_NO_SPACE; };
    EXPECT_EQ(Upload(), HAL_FAILED);
    EXPECT_EQ(dirty->constantDirty[0], 1u << 9);
    EXPECT_EQ(context3d->vsConstDirtyMask, 0x2u);
}

} // namespace
} // namespace orx_test
