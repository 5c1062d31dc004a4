// DxgkDdiRender's intake folds the check words as it copies: on every length from 1 to 40 dwords it accepts
// exactly the buffers whose trailer the dword-by-dword rule gives, refuses a change in any index class, and
// refuses a buffer whose user memory ends in its middle.
#include <gtest/gtest.h>

#include "render_fixture.h"
#include "shared/command_parser.h"

namespace {

using orx_test::WithTrailer;

constexpr NTSTATUS kFoldPrivileged = static_cast<NTSTATUS>(0xC0000096);
constexpr ULONG kMaxDwords = 40;
// A register block that carries no address: its values need no patch entry.
constexpr ULONG kPlainRegister = 0x2800;

// One register packet of `dwords` words (its header and dwords - 1 values), or a nop for one dword.
std::vector<ULONG> Packet(ULONG dwords) {
    if (dwords == 1)
        return {NOP_COMMAND};
    std::vector<ULONG> out(dwords);
    out[0] = REGISTER_PACKET | (dwords - 2) << REGISTER_PACKET_COUNT_SHIFT | kPlainRegister;
    for (ULONG i = 1; i < dwords; ++i)
        out[i] = 0x9E3779B9u * (i + 7 * dwords);
    return out;
}

class RenderIntakeFold : public orx_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        patches_.clear();
    }
    NTSTATUS Render(const std::vector<ULONG>& words) {
        DXGKARG_RENDER args = Args(PlaceCommand(words), static_cast<ULONG>(4 * words.size()));
        return DxgkDdiRender(&node_, &args);
    }
};

TEST_F(RenderIntakeFold, AcceptsTheReferenceTrailerAndRefusesAChangeInEveryIndexClass) {
    EXPECT_EQ(Render(WithTrailer({})), STATUS_ILLEGAL_INSTRUCTION) << "no packets";
    for (ULONG dwords = 1; dwords <= kMaxDwords; ++dwords) {
        SCOPED_TRACE(testing::Message() << dwords << " dwords");
        const std::vector<ULONG> sealed = WithTrailer(Packet(dwords));
        ASSERT_EQ(Render(sealed), STATUS_SUCCESS);
        EXPECT_EQ(std::memcmp(dma_.data(), sealed.data(), 4 * dwords), 0) << "the copy";
        // A value changed after sealing, in each index class the packet has (the header stays a header).
        for (ULONG at = 1; at < dwords && at <= 3; ++at) {
            std::vector<ULONG> changed = sealed;
            changed[dwords - at] ^= 0x00010000u;
            EXPECT_EQ(Render(changed), STATUS_ILLEGAL_INSTRUCTION) << "dword " << dwords - at;
        }
        // A changed trailer word.
        for (ULONG k = 0; k < 3; ++k) {
            std::vector<ULONG> changed = sealed;
            changed[dwords + k] ^= 1u;
            EXPECT_EQ(Render(changed), STATUS_ILLEGAL_INSTRUCTION) << "trailer word " << k;
        }
        // The same change twice in one class cancels out, as it does in the dword-by-dword rule.
        if (dwords >= 7) {
            std::vector<ULONG> twice = sealed;
            twice[dwords - 1] ^= 0x00400000u;
            twice[dwords - 4] ^= 0x00400000u;
            EXPECT_EQ(Render(twice), STATUS_SUCCESS);
        }
    }
}

TEST_F(RenderIntakeFold, RefusesABufferWhoseUserMemoryEndsInItsMiddle) {
    for (ULONG dwords = 2; dwords <= kMaxDwords; ++dwords) {
        SCOPED_TRACE(testing::Message() << dwords << " dwords");
        const std::vector<ULONG> sealed = WithTrailer(Packet(dwords));
        const void* command = PlaceCommand(sealed);
        plat::RemoveUserRange(orx_test::kRenderCaller, user_.data());
        plat::AddUserRange(orx_test::kRenderCaller, user_.data(), 4 * (dwords / 2));
        DXGKARG_RENDER args = Args(command, static_cast<ULONG>(4 * sealed.size()));
        EXPECT_EQ(DxgkDdiRender(&node_, &args), kFoldPrivileged);
        EXPECT_EQ(args.pDmaBuffer, dma_.data()) << "nothing handed back";
        plat::RemoveUserRange(orx_test::kRenderCaller, user_.data());
        plat::AddUserRange(orx_test::kRenderCaller, user_.data(), user_.size());
        EXPECT_EQ(Render(sealed), STATUS_SUCCESS);
    }
}

} // namespace
