// DxgkDdiRender and the device-specific allocation handles: a patch entry may name only an allocation-list
// entry opened for the rendering device; an allocation opened for another device, and an empty entry, are
// refused before anything is patched or handed on.
#include <gtest/gtest.h>

#include "render_fixture.h"

namespace {

using orx_test::AllocationEntry;
using orx_test::kLocalSegment;
using orx_test::PatchEntry;
using orx_test::WithTrailer;

// An index-buffer draw of one index whose address word (dword 12) a class-44 entry on list entry 0 patches,
// after the surfaces every draw needs (render_fixture.h: the render target's entry on list entry 1 at byte 12),
// the stream control register (0x1C00: one stream) and stream 0's address (0x1C10, at byte 40, a class-28 entry on
// list entry 1, always the device's own), which a draw that fetches vertices needs in its buffer.
constexpr ULONG kIndexBufferDraw = 0x20400001;
constexpr ULONG kSplitClass = 44;
constexpr ULONG kStreamClass = 28;
constexpr ULONG kDeviceTargetClass = 1;
constexpr ULONG kDrawAddressWord = 12;
const std::vector<ULONG> kPackets = {0x90001F08, 0, 0x900C2040, 0, 1u << 18 | 64,    0, 0,
                                     0x90001C00, 0, 0x90001C10, 0, kIndexBufferDraw, 0};
constexpr ULONG kDeviceAllocationAddress = 0x00400000;

class RenderDeviceAllocationTest : public orx_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        other_.hDevice = reinterpret_cast<HANDLE>(uintptr_t(0x78));
        other_.Adapter = view_;
        mine_ = {&allocation_, &node_};
        theirs_ = {&allocation_, &other_};
        allocation_.AllocationSize = 0x1000;
        patches_ = {PatchEntry(1, kDeviceTargetClass, 12), PatchEntry(1, kStreamClass, 40),
                    PatchEntry(0, kSplitClass, 4 * kDrawAddressWord)};
    }
    NTSTATUS RenderWith(HANDLE deviceSpecific) {
        DXGK_ALLOCATIONLIST entry = AllocationEntry(kLocalSegment, kDeviceAllocationAddress);
        entry.hDeviceSpecificAllocation = deviceSpecific;
        DXGK_ALLOCATIONLIST stream = AllocationEntry(kLocalSegment, kDeviceAllocationAddress);
        stream.hDeviceSpecificAllocation = &mine_;
        allocations_ = {entry, stream};
        const std::vector<ULONG> words = WithTrailer(kPackets);
        PlaceCommand(words);
        DXGKARG_RENDER args = Args(user_.data(), static_cast<ULONG>(words.size() * 4));
        return DxgkDdiRender(&node_, &args);
    }

    DRIVER_ALLOCATION allocation_{};
    DEVICE_NODE other_{};
    DEVICE_ALLOCATION mine_{};
    DEVICE_ALLOCATION theirs_{};
};

TEST_F(RenderDeviceAllocationTest, AnEntryOpenedForTheRenderingDeviceIsPatched) {
    ASSERT_EQ(RenderWith(&mine_), STATUS_SUCCESS);
    EXPECT_EQ(DmaWord(kDrawAddressWord), kDeviceAllocationAddress);
}

TEST_F(RenderDeviceAllocationTest, AnEntryOpenedForAnotherDeviceIsRefusedAndNothingIsPatched) {
    EXPECT_EQ(RenderWith(&theirs_), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DmaWord(kDrawAddressWord), 0u) << "the address word was not patched";
    // The device stays usable: the same buffer with its own entry goes through.
    patches_ = {PatchEntry(1, kDeviceTargetClass, 12), PatchEntry(1, kStreamClass, 40),
                PatchEntry(0, kSplitClass, 4 * kDrawAddressWord)};
    EXPECT_EQ(RenderWith(&mine_), STATUS_SUCCESS);
}

TEST_F(RenderDeviceAllocationTest, AnEntryWhoseRecordWasClosedIsRefused) {
    // A closed record no longer names a device.
    DEVICE_ALLOCATION closed{&allocation_, nullptr};
    EXPECT_EQ(RenderWith(&closed), STATUS_INVALID_PARAMETER);
}

// An empty entry names no memory: the address the patch would give the engine is the entry's offset from
// nothing, any address at all. It is refused, and the device goes on.
TEST_F(RenderDeviceAllocationTest, AnAddressWordOnAnEmptyEntryIsRefused) {
    EXPECT_EQ(RenderWith(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DmaWord(kDrawAddressWord), 0u) << "the address word was not patched";
    EXPECT_EQ(RenderWith(&mine_), STATUS_SUCCESS);
}

// Every index of a long allocation list is checked against its own list entry, in every call: the first and last
// entries, those past the first hundred (a list of any length the graphics kernel hands over), and an index past
// the list. Each case puts all three entries of the buffer on list entry `index` of a list of kLongList entries,
// each resident at its own address; the other list entries are the device's own.
TEST_F(RenderDeviceAllocationTest, EveryIndexOfALongListIsCheckedAgainstItsOwnEntry) {
    constexpr ULONG kLongList = 300;
    DRIVER_ALLOCATION tiny{};
    tiny.AllocationSize = 2; // smaller than the render target's four bytes
    DEVICE_ALLOCATION tinyOpened{&tiny, &node_};
    auto addressOf = [](ULONG index) { return kDeviceAllocationAddress + 0x10000 * index; };
    auto render = [&](ULONG index, HANDLE deviceSpecific) {
        allocations_.clear();
        for (ULONG a = 0; a < kLongList; ++a) {
            allocations_.push_back(AllocationEntry(kLocalSegment, addressOf(a)));
            allocations_.back().hDeviceSpecificAllocation = &mine_;
        }
        if (index < kLongList)
            allocations_[index].hDeviceSpecificAllocation = deviceSpecific;
        patches_ = {PatchEntry(index, kDeviceTargetClass, 12), PatchEntry(index, kStreamClass, 40),
                    PatchEntry(index, kSplitClass, 4 * kDrawAddressWord)};
        dma_.assign(dma_.size(), 0xEE);
        const std::vector<ULONG> words = WithTrailer(kPackets);
        PlaceCommand(words);
        DXGKARG_RENDER args = Args(user_.data(), static_cast<ULONG>(words.size() * 4));
        return DxgkDdiRender(&node_, &args);
    };
    for (ULONG index = 0; index < kLongList; ++index) {
        SCOPED_TRACE(index);
        ASSERT_EQ(render(index, &mine_), STATUS_SUCCESS);
        EXPECT_EQ(DmaWord(kDrawAddressWord), addressOf(index)) << "patched from its own list entry";
        EXPECT_EQ(render(index, &theirs_), STATUS_INVALID_PARAMETER) << "opened for another device";
        EXPECT_EQ(render(index, &tinyOpened), STATUS_INVALID_PARAMETER) << "the target reaches past its allocation";
        EXPECT_EQ(render(index, nullptr), STATUS_INVALID_PARAMETER) << "an empty entry names no memory";
        // The same index right after, with its own entry again: nothing of the calls before is kept.
        EXPECT_EQ(render(index, &mine_), STATUS_SUCCESS);
    }
    EXPECT_EQ(render(kLongList, &mine_), STATUS_ILLEGAL_INSTRUCTION) << "an index past the list";
}

} // namespace
