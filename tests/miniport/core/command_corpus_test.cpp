// Command buffers the user-mode driver wrote in the chain, recorded with their patch-location lists
// (tests/miniport/core/corpus): the miniport's intake takes each one unchanged, and refuses it as soon as
// one address word loses its patch entry or its fence names a slot the caller does not hold.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "orx_build_paths.h"
#include "render_fixture.h"

namespace {

using orx_test::AllocationEntry;
using orx_test::kLocalSegment;
using orx_test::kRenderCaller;
using orx_test::PatchEntry;

constexpr ULONG kCorpusAllocationAddress = 0x00100000;

struct CORPUS_BUFFER {
    std::vector<ULONG> words; // the command buffer with its check trailer
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    ULONG fenceSlot = 0; // the slot the recording process held
};

CORPUS_BUFFER LoadCorpus(const std::string& name) {
    CORPUS_BUFFER c;
    const std::string base = std::string(ORX_SOURCE_DIR) + "/tests/miniport/core/corpus/" + name;
    std::ifstream bin(base + ".bin", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>()};
    c.words.resize(bytes.size() / 4);
    std::memcpy(c.words.data(), bytes.data(), c.words.size() * 4);
    std::ifstream text(base + ".patches");
    std::string line;
    while (std::getline(text, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        if (line.rfind("fence-slot", 0) == 0) {
            std::string key;
            in >> key >> c.fenceSlot;
            continue;
        }
        ULONG index = 0, driverId = 0, allocationOffset = 0, patchOffset = 0;
        in >> index >> driverId >> allocationOffset >> patchOffset;
        c.patches.push_back(PatchEntry(index, driverId, patchOffset, allocationOffset));
    }
    return c;
}

class CommandCorpusTest : public orx_test::RenderTest {
protected:
    NTSTATUS Render(const CORPUS_BUFFER& c, const std::vector<D3DDDI_PATCHLOCATIONLIST>& patches) {
        allocations_ = {AllocationEntry(kLocalSegment, kCorpusAllocationAddress)};
        patches_ = patches;
        PlaceCommand(c.words);
        DXGKARG_RENDER args = Args(user_.data(), static_cast<ULONG>(c.words.size() * 4));
        return DxgkDdiRender(&node_, &args);
    }
    void HoldSlot(ULONG slot, plat::ProcessId owner) {
        view_->FenceSlotMap[slot] = 1;
        view_->FenceSlotOwner[slot] = reinterpret_cast<HANDLE>(uintptr_t{owner});
    }
};

TEST_F(CommandCorpusTest, TheChainsFullEmissionPassesUnchangedWithItsPatchEntries) {
    const CORPUS_BUFFER c = LoadCorpus("full_emission");
    ASSERT_GT(c.words.size(), 100u);
    ASSERT_EQ(c.patches.size(), 4u);
    ASSERT_GE(c.fenceSlot, FENCE_FIRST_USER_SLOT);
    HoldSlot(c.fenceSlot, kRenderCaller);
    ASSERT_EQ(Render(c, c.patches), STATUS_SUCCESS);
    // Every packet dword reached the DMA buffer as it was, except the patched ones (and the dword after the
    // texture address, whose memory-kind bit the shifted-pair class sets).
    const size_t packets = c.words.size() - 3;
    for (size_t i = 0; i < packets; ++i) {
        bool patched = false;
        for (const D3DDDI_PATCHLOCATIONLIST& e : c.patches)
            patched = patched || e.PatchOffset / 4 == i ||
                      (e.DriverId >= PATCH_SHIFTED_PAIR_FIRST && e.DriverId <= PATCH_SHIFTED_PAIR_LAST &&
                       e.PatchOffset / 4 + 1 == i);
        if (!patched) {
            EXPECT_EQ(DmaWord(i), c.words[i]) << "dword " << i;
        }
    }
    EXPECT_EQ(DmaWord(c.patches[0].PatchOffset / 4), kCorpusAllocationAddress) << "the render target, class 1";
}

TEST_F(CommandCorpusTest, TheChainsFullEmissionIsRefusedWithoutAnyOneOfItsPatchEntries) {
    const CORPUS_BUFFER c = LoadCorpus("full_emission");
    ASSERT_FALSE(c.patches.empty());
    HoldSlot(c.fenceSlot, kRenderCaller);
    for (size_t drop = 0; drop < c.patches.size(); ++drop) {
        SCOPED_TRACE(drop);
        std::vector<D3DDDI_PATCHLOCATIONLIST> fewer = c.patches;
        fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(drop));
        EXPECT_EQ(Render(c, fewer), STATUS_INVALID_PARAMETER);
    }
}

TEST_F(CommandCorpusTest, TheChainsFullEmissionIsRefusedWhenItsFenceSlotIsNotTheCallers) {
    const CORPUS_BUFFER c = LoadCorpus("full_emission");
    EXPECT_EQ(Render(c, c.patches), STATUS_INVALID_PARAMETER) << "the slot is free";
    HoldSlot(c.fenceSlot, kRenderCaller + 1);
    EXPECT_EQ(Render(c, c.patches), STATUS_INVALID_PARAMETER) << "another process holds the slot";
    HoldSlot(c.fenceSlot, kRenderCaller);
    EXPECT_EQ(Render(c, c.patches), STATUS_SUCCESS);
}

} // namespace
