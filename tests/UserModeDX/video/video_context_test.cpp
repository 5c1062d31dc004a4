// The video context: the rows of the operation table, creation with its allocations and their failures, the
// owner rule, teardown, the parameter interface, decode frames, the forwarders and the small routines.
#include <array>
#include <string>

#include "UserModeDX/placeholder.h"
#include "video_fixture.h"

namespace orx_test {
namespace {

using Slot = const void*;
// Copies a row's raw bytes into 45 pointer-sized slots so a test can walk it by number instead of
// by member. The copy takes its length from the table, so a table grown past 45 pointers would
// overrun the array; the size here must grow with it. A shorter table would leave null slots at
// the end, which the check of row 0 reports. The row must not be null.
std::array<Slot, 45> Slots(const VIDEO_OPS* ops) {
    std::array<Slot, 45> slots{};
    std::memcpy(slots.data(), ops, sizeof *ops);
    return slots;
}

// ---- the table

TEST_F(VideoTest, RowsZeroAndOneHoldTheSameOperationsInEverySlotAndRowTwoNone) {
    const auto row0 = Slots(VideoOpsRow(0));
    const auto row1 = Slots(VideoOpsRow(1));
    const auto row2 = Slots(VideoOpsRow(2));
    // There are three rows, 0 to 2. An index past the last one is answered with null rather than
    // with a pointer beyond the table.
    EXPECT_EQ(VideoOpsRow(3), nullptr);
    for (size_t i = 0; i < row0.size(); ++i) {
        EXPECT_NE(row0[i], nullptr) << "slot " << i;
        EXPECT_EQ(row0[i], row1[i]) << "slot " << i;
        EXPECT_EQ(row2[i], nullptr) << "slot " << i;
    }
    // The operations this module defines sit in their slots.
    const VIDEO_OPS* ops = VideoOpsRow(1);
    EXPECT_EQ(ops->pfnInitVideoContext, InitVideoContext);
    EXPECT_EQ(ops->pfnFreeVideoContext, FreeVideoContext);
    EXPECT_EQ(ops->pfnQueryVideoCaps, QueryVideoCaps);
    EXPECT_EQ(ops->pfnPrepareOverlaySource, PrepareOverlaySource);
    // The table's begin and end frame slots are no-ops as well, so what the frame tests further
    // down observe does not come from these two slots.
    for (VIDEO_OP nop : {ops->pfnNop7, ops->pfnNop8, ops->pfnNop22, ops->pfnNop26, ops->pfnSlot29, ops->pfnBeginFrame,
                         ops->pfnEndFrame, ops->pfnNop36, ops->pfnNop37, ops->pfnNop38, ops->pfnNop40, ops->pfnNop41,
                         ops->pfnNop42, ops->pfnNop43, ops->pfnNop44})
        EXPECT_EQ(nop, VideoOpNop);
    EXPECT_EQ(VideoOpNop(&hal, &hal), VIDEO_OK);
}

// ---- creation

TEST_F(VideoTest, CreationMakesTheContextItsMixerStateAndEightArraysAndTeardownReleasesThem) {
    VIDEO_CONTEXT* video = nullptr;
    ASSERT_EQ(CreateVideoContext(&hal, &video), VIDEO_OK);
    ASSERT_NE(video, nullptr);
    // The sync record is missing from this sum because the fixture counts it apart, in Syncs().
    // The ten are 1 context + 1 mixer state + 8 surface arrays.
    EXPECT_EQ(LiveBlocks(), 10u) << "context, mixer state and eight arrays";
    EXPECT_EQ(video->PendingSelection, -1);
    EXPECT_EQ(video->Ops, VideoOpsRow(1));
    EXPECT_EQ(VideoOpsRowOf(video), 1u);
    EXPECT_EQ(Syncs().created, 1u);
    ASSERT_EQ(Syncs().live.size(), 1u);
    EXPECT_EQ(video->SyncRecord, Syncs().live[0]);
    ASSERT_NE(video->MixerState, nullptr);
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), video->MixerState), sizeof(VIDEO_MIXER_STATE));
    for (uint32_t slot = 0; slot < VIDEO_BUFFER_SLOTS; ++slot) {
        const uint32_t length = VideoSlotArrayLength(slot);
        // The eight slots that own an array. Slot 0 has eight entries, one for each decode target
        // index, and the other seven have one entry each. The remaining slots must report length 0
        // and keep a null pointer, and the loop skips the size check for them.
        const bool expected =
            slot == 0 || slot == 1 || slot == 2 || slot == 3 || slot == 4 || slot == 8 || slot == 9 || slot == 13;
        EXPECT_EQ(length, slot == 0 ? 8u : expected ? 1u : 0u) << slot;
        if (!expected) {
            EXPECT_EQ(video->BufferSlots[slot].Surfaces, nullptr) << slot;
            continue;
        }
        ASSERT_NE(video->BufferSlots[slot].Surfaces, nullptr) << slot;
        // The block size must match exactly, not just be large enough: slot 0 takes 8 pointers and
        // slot 13 takes one, so a length counted in bytes instead of entries would show up here.
        EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), video->BufferSlots[slot].Surfaces),
                  length * sizeof(HAL_SURFACE*))
            << slot;
    }
    // Everything else starts zero.
    EXPECT_EQ(video->DecodeKind, 0u);
    EXPECT_EQ(video->DecodeMode, 0u);
    EXPECT_EQ(video->DeinterlaceRecord, nullptr);

    EXPECT_EQ(DestroyVideoContext(&hal, video), HAL_OK);
    EXPECT_EQ(LiveBlocks(), 0u);
    EXPECT_EQ(Syncs().destroyed, 1u);
}

// Fails each of the creation's allocations in turn. Whatever was made before the failing one has
// to be released again, and the caller gets the same answer wherever it stopped.
TEST_F(VideoTest, AFailedAllocationAtEachOfTheTenLeavesNothingAndAnswersSix) {
    for (uint32_t n = 1; n <= 10; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        Syncs() = SyncCounts{};
        PrivateHeapFailNthOfTag(TAG_VIDEO, n);
        // Starts from a junk pointer, so the null check below proves that a failed creation writes
        // null to the out pointer and does not merely leave it alone.
        VIDEO_CONTEXT* video = reinterpret_cast<VIDEO_CONTEXT*>(uintptr_t{0x1234});
        EXPECT_EQ(CreateVideoContext(&hal, &video), VIDEO_NO_CONTEXT);
        EXPECT_EQ(video, nullptr);
        EXPECT_EQ(LiveBlocks(), 0u);
        EXPECT_TRUE(Syncs().live.empty()) << "the sync record went with the context";
        // The first allocation is the context itself, and when it fails no sync record has been
        // asked for yet. From the second one on the record already exists, so the failure path has
        // to destroy it.
        EXPECT_EQ(Syncs().created, n == 1 ? 0u : 1u);
        PrivateHeapFailNthOfTag(TAG_VIDEO, 0);
    }
    // The eleventh allocation is no longer part of creation.
    PrivateHeapFailNthOfTag(TAG_VIDEO, 11);
    VIDEO_CONTEXT* video = Make(false);
    EXPECT_NE(video, nullptr);
    // The armed failure was not used up by the creation, so it is switched off here before it can
    // hit a later allocation with the same tag.
    PrivateHeapFailNthOfTag(TAG_VIDEO, 0);
}

// Calls InitVideoContext directly, because CreateVideoContext cleans up after a failure and would
// hide the half-built state. Initialisation itself undoes nothing: its caller has to run
// FreeVideoContext, which must cope with a context that is only partly filled.
TEST_F(VideoTest, InitialisationStopsAtTheFirstFailureKeepingWhatItMade) {
    void* block = nullptr;
    ASSERT_EQ(AllocTagged(sizeof(VIDEO_CONTEXT), TAG_VIDEO, &block), HAL_OK);
    auto* video = static_cast<VIDEO_CONTEXT*>(block);
    // The count starts when the failure is armed, after the context block was allocated. So 1 is
    // the mixer state, 2 the array of slot 0 and 3 the array of slot 1. Within a whole creation
    // the same array would be the fourth allocation.
    PrivateHeapFailNthOfTag(TAG_VIDEO, 3); // the first one-entry array
    // Initialisation has its own failure code, VIDEO_NO_MEMORY. CreateVideoContext does not pass
    // it on: the test above expects VIDEO_NO_CONTEXT for the same kind of failure.
    EXPECT_EQ(InitVideoContext(&hal, video), VIDEO_NO_MEMORY);
    EXPECT_NE(video->MixerState, nullptr);
    EXPECT_NE(video->BufferSlots[0].Surfaces, nullptr);
    EXPECT_EQ(video->BufferSlots[1].Surfaces, nullptr);
    // FreeVideoContext releases what the context holds and sets those pointers to null, but leaves
    // the context block allocated. That is why the fields can still be read below and why the
    // block needs its own FreeTagged afterwards.
    EXPECT_EQ(FreeVideoContext(&hal, video), VIDEO_OK);
    EXPECT_EQ(video->MixerState, nullptr);
    EXPECT_EQ(video->BufferSlots[0].Surfaces, nullptr);
    FreeTagged(video);
    EXPECT_EQ(InitVideoContext(&hal, nullptr), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(FreeVideoContext(&hal, nullptr), VIDEO_OK);
}

TEST_F(VideoTest, TheRowFollowsTheFamilyAndTheEmptyRowIsRefused) {
    struct Case {
        uint32_t family;
        uint32_t chip;
        uint32_t result;
        uint32_t row;
    };
    // Family 1 takes row 1 on both chips. Family 0 takes row 0, except on the simulator chip,
    // where it gets row 2, whose slots are all null. Family 5 has no row, which is reported as
    // VIDEO_OPS_ROWS, one past the last index. Both the empty row and the missing row make
    // creation fail with VIDEO_NO_CONTEXT.
    for (const Case& c : {Case{1, HW_CHIP_FIRST_BIOS, VIDEO_OK, 1}, Case{1, HW_CHIP_SIMULATOR, VIDEO_OK, 1},
                          Case{0, HW_CHIP_FIRST_BIOS, VIDEO_OK, 0}, Case{0, HW_CHIP_SIMULATOR, VIDEO_NO_CONTEXT, 2},
                          Case{5, HW_CHIP_FIRST_BIOS, VIDEO_NO_CONTEXT, VIDEO_OPS_ROWS}}) {
        SCOPED_TRACE(testing::Message() << "family " << c.family << " chip " << c.chip);
        gpu.Head.FamilyIndex = c.family;
        gpu.Head.ChipType = c.chip;
        Syncs() = SyncCounts{};
        EXPECT_EQ(ChooseVideoOpsRow(&hal), c.row);
        VIDEO_CONTEXT* video = nullptr;
        EXPECT_EQ(CreateVideoContext(&hal, &video), c.result);
        if (c.result == VIDEO_OK) {
            ASSERT_NE(video, nullptr);
            EXPECT_EQ(VideoOpsRowOf(video), c.row);
            DestroyVideoContext(&hal, video);
        } else {
            EXPECT_EQ(video, nullptr);
        }
        // Holds on both branches: a destroyed context and a refused creation must each leave no
        // block and no sync record behind.
        EXPECT_EQ(LiveBlocks(), 0u);
        EXPECT_TRUE(Syncs().live.empty());
    }
    // Without an adapter there is no row to take.
    hal.HwAdapter = nullptr;
    VIDEO_CONTEXT* video = nullptr;
    EXPECT_EQ(CreateVideoContext(&hal, &video), VIDEO_NO_CONTEXT);
    EXPECT_EQ(CreateVideoContext(&hal, nullptr), VIDEO_OK) << "no out pointer: nothing to do";
    EXPECT_EQ(LiveBlocks(), 0u);
}

TEST_F(VideoTest, AMissingSyncRecordDoesNotFailCreation) {
    // Unlike the heap allocations, the sync record is optional. Creation succeeds without it and
    // leaves SyncRecord null, so code that uses the field, teardown included, has to allow for
    // null.
    Syncs().failCreate = true;
    VIDEO_CONTEXT* video = Make(false);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->SyncRecord, nullptr);
}

TEST_F(VideoTest, TheOwnerIsTheCurrentContextOrItselfOnlyForDeviceKinds) {
    struct Case {
        uint32_t kind;
        bool owned;
    };
    // The device and object kinds get an owner, and so does the plain value 0x6. The shared kind
    // and 0 leave Owner null, even when there is a current context.
    for (const Case& c : {Case{HAL_CONTEXT_KIND_DEVICE, true}, Case{HAL_CONTEXT_KIND_OBJECT, true},
                          Case{HAL_CONTEXT_KIND_SHARED, false}, Case{0, false}, Case{0x6, true}}) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind);
        hal.Kind = c.kind;
        // The current context is cleared for each case; otherwise the context left by the previous
        // case would be taken as the owner of the first one.
        SetVideoContext(&hal, nullptr);
        VIDEO_CONTEXT* first = Make(false);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->Owner, c.owned ? first : nullptr) << "no current context: its own owner";
        SetVideoContext(&hal, first);
        VIDEO_CONTEXT* second = Make(false);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->Owner, c.owned ? first : nullptr);
        EXPECT_EQ(hal.VideoContext, first) << "creation does not make the new context current";
    }
    // The hardware context's own field as the out pointer: the owner is the context that was there.
    hal.Kind = HAL_CONTEXT_KIND_DEVICE;
    VIDEO_CONTEXT* before = hal.VideoContext;
    // The out pointer is the very field the owner is read from. Creation must therefore read the
    // current context before it writes to the out pointer; clearing the field first would lose the
    // old context and make the new one its own owner.
    ASSERT_EQ(CreateVideoContext(&hal, &hal.VideoContext), VIDEO_OK);
    // This context was not created through Make, so it is added to the fixture's list by hand.
    made.push_back(hal.VideoContext);
    EXPECT_EQ(hal.VideoContext->Owner, before);
}

TEST_F(VideoTest, TeardownReleasesTheDeinterlaceRecordSyncRecordAndArraysAndRestoresTheCurrentContext) {
    VIDEO_CONTEXT* current = Make(true);
    VIDEO_CONTEXT* video = Make(false);
    // The test destroys this context itself, so it comes off the fixture's list and is not
    // destroyed a second time.
    made.pop_back();
    ASSERT_EQ(AllocTagged(64, TAG_VIDEO, &video->DeinterlaceRecord), HAL_OK);
    ResetPlaceholderCalls();
    const size_t before = LiveBlocks();
    EXPECT_EQ(DestroyVideoContext(&hal, video), HAL_OK);
    // The eleven are the ten blocks of a creation and the deinterlace record attached above. With
    // two contexts alive the count goes from 21 to 10, which leaves the current context whole.
    EXPECT_EQ(LiveBlocks(), before - 11);
    EXPECT_EQ(hal.VideoContext, current);
    EXPECT_TRUE(PlaceholderCalls().empty());
    EXPECT_EQ(Syncs().destroyed, 1u);
    ResetPlaceholderCalls();
}

// ---- parameters

TEST_F(VideoTest, ParametersReadAndWriteTheCurrentContext) {
    VIDEO_CONTEXT* owner = Make(true);
    // The first context was current when this one was created, so it becomes the owner. Having two
    // distinct contexts lets the checks below tell a write to the owner from a write to the
    // current context.
    VIDEO_CONTEXT* video = Make(true);
    ASSERT_EQ(video->Owner, owner);

    // 11: the owner in the request itself; a write replaces it.
    VIDEO_PARAM read{VIDEO_PARAM_OWNER, 0, 0};
    EXPECT_EQ(GetVideoParam(&hal, &read), VIDEO_OK);
    // For this type Output carries the value itself. The other reads in this test use Output as
    // the address to write the answer to.
    EXPECT_EQ(read.Output, reinterpret_cast<uintptr_t>(owner));
    VIDEO_PARAM write{VIDEO_PARAM_OWNER, reinterpret_cast<uintptr_t>(video), 0};
    EXPECT_EQ(SetVideoParam(&hal, &write), VIDEO_OK);
    EXPECT_EQ(video->Owner, video);
    // Puts the first context back as owner, since the next step depends on the owner being a
    // different context.
    write.Input = reinterpret_cast<uintptr_t>(owner);
    SetVideoParam(&hal, &write);

    // 14: the owner's pending selection, not the context's own.
    write = {VIDEO_PARAM_PENDING_SELECTION, 7, 0};
    EXPECT_EQ(SetVideoParam(&hal, &write), VIDEO_OK);
    EXPECT_EQ(owner->PendingSelection, 7);
    EXPECT_EQ(video->PendingSelection, -1);
    // ... or its own when it has no owner.
    video->Owner = nullptr;
    write.Input = 9;
    SetVideoParam(&hal, &write);
    EXPECT_EQ(video->PendingSelection, 9);
    video->Owner = owner;

    // 22: the resource handle (a whole pointer) and the sub-resource index in, the same out.
    int resource = 0;
    VIDEO_TARGET target{&resource, 3};
    write = {VIDEO_PARAM_TARGET, reinterpret_cast<uintptr_t>(&target), 0};
    SetVideoParam(&hal, &write);
    VIDEO_TARGET back{};
    read = {VIDEO_PARAM_TARGET, 0, reinterpret_cast<uintptr_t>(&back)};
    EXPECT_EQ(GetVideoParam(&hal, &read), VIDEO_OK);
    EXPECT_EQ(back.Resource, &resource);
    EXPECT_EQ(back.SubResourceIndex, 3u);

    // 24: one word.
    write = {VIDEO_PARAM_DECODE_STATE, 4, 0};
    SetVideoParam(&hal, &write);
    uint32_t state = 0;
    read = {VIDEO_PARAM_DECODE_STATE, 0, reinterpret_cast<uintptr_t>(&state)};
    EXPECT_EQ(GetVideoParam(&hal, &read), VIDEO_OK);
    EXPECT_EQ(state, 4u);

    // 23: the GUID and the description word go in and come back.
    GUID guid = DXVA_ModeVC1_B;
    VIDEO_DECODE_DESCRIPTION description{reinterpret_cast<uint8_t*>(&guid), 720, 480, 0x33, 0x55};
    write = {VIDEO_PARAM_DESCRIPTION, reinterpret_cast<uintptr_t>(&description), 0};
    SetVideoParam(&hal, &write);
    GUID guidBack{};
    // The caller supplies the storage for the GUID: the pointer has to be set before the read,
    // which writes the 16 bytes through it. The sizes start at 0 so that a returned 720 or 480
    // would be noticed.
    VIDEO_DECODE_DESCRIPTION descriptionBack{reinterpret_cast<uint8_t*>(&guidBack), 0, 0, 0, 0};
    read = {VIDEO_PARAM_DESCRIPTION, 0, reinterpret_cast<uintptr_t>(&descriptionBack)};
    EXPECT_EQ(GetVideoParam(&hal, &read), VIDEO_OK);
    EXPECT_TRUE(guidBack == DXVA_ModeVC1_B);
    EXPECT_EQ(descriptionBack.Word, 0x55u);
    EXPECT_EQ(descriptionBack.Width, 0u) << "only the GUID and the description word come back";

    // An unknown write type changes nothing and succeeds.
    std::vector<uint8_t> image(sizeof *video);
    std::memcpy(image.data(), video, sizeof *video);
    write = {99, 0x1234, 0};
    EXPECT_EQ(SetVideoParam(&hal, &write), VIDEO_OK);
    EXPECT_EQ(std::memcmp(image.data(), video, sizeof *video), 0);
    std::memcpy(image.data(), owner, sizeof *owner);
    write = {VIDEO_CAPS_TWO_PATH, 0x1234, 0};
    EXPECT_EQ(SetVideoParam(&hal, &write), VIDEO_OK);
    EXPECT_EQ(std::memcmp(image.data(), owner, sizeof *owner), 0);
}

TEST_F(VideoTest, TheDecodeModeFollowsTheDeviceGuid) {
    Make(true);
    struct Case {
        const GUID* guid;
        uint32_t mode;
    };
    // Four GUIDs are told apart from the rest only by their modes 2, 1 and 4; everything else
    // listed, including the video processor device that is no decoder, falls to 5.
    for (const Case& c : {Case{&DXVA2_ModeMPEG2_IDCT, 2}, Case{&DXVA2_ModeMPEG2_MoComp, 1}, Case{&DXVA_ModeWMV9_B, 4},
                          Case{&DXVA_ModeVC1_B, 5}, Case{&DXVA_ModeMPEG2_C, 5}, Case{&DXVA_ModeWMV9_A, 5},
                          Case{&DXVA2_VideoProcProgressiveDevice, 5}}) {
        GUID guid = *c.guid;
        VIDEO_DECODE_DESCRIPTION description{reinterpret_cast<uint8_t*>(&guid), 0, 0, 0, 0};
        VIDEO_PARAM write{VIDEO_PARAM_DESCRIPTION, reinterpret_cast<uintptr_t>(&description), 0};
        // Cleared before each write. Several cases in a row expect 5, and a mode left from the
        // case before would pass unnoticed.
        hal.VideoContext->DecodeMode = 0;
        SetVideoParam(&hal, &write);
        EXPECT_EQ(hal.VideoContext->DecodeMode, c.mode) << std::hex << c.guid->Data1;
        EXPECT_EQ(ClassifyDecodeMode(reinterpret_cast<const uint8_t*>(c.guid)), c.mode);
        EXPECT_EQ(std::memcmp(hal.VideoContext->DeviceGuid, c.guid, 16), 0);
    }
    // The decode kind is the fifth word of its record.
    VIDEO_DECODE_KIND_REQUEST kind{reinterpret_cast<const uint8_t*>(&DXVA_ModeVC1_B), 720, 480, 0, 161};
    EXPECT_EQ(SetVideoDecodeKind(&hal, &kind), VIDEO_OK);
    EXPECT_EQ(hal.VideoContext->DecodeKind, 161u);
    EXPECT_EQ(DXVA_ModeVC1_B.Data1 & 0xFF, 161u) << "the low byte of the GUID's first field";
    EXPECT_EQ(DXVA_ModeWMV9_B.Data1 & 0xFF, 145u);
    EXPECT_EQ(DXVA_ModeMPEG2_C.Data1 & 0xFF, 12u);
}

TEST_F(VideoTest, UnknownReadTypesReachTheCapabilityQueryAndBadReadsAnswerTwo) {
    Make(true);
    uint32_t answer = 0;
    VIDEO_PARAM read{VIDEO_CAPS_TWO_PATH, 0, reinterpret_cast<uintptr_t>(&answer)};
    EXPECT_EQ(GetVideoParam(&hal, &read), VIDEO_OK);
    EXPECT_EQ(answer, 2u) << "type 26 answered by the capability query";
    // This type is not symmetrical: SetVideoParam handles the write, while the read goes on to the
    // capability query. The context is fresh, so the answer is the initial -1 seen as an unsigned
    // word.
    read = {VIDEO_PARAM_PENDING_SELECTION, 0, reinterpret_cast<uintptr_t>(&answer)};
    EXPECT_EQ(GetVideoParam(&hal, &read), VIDEO_OK);
    EXPECT_EQ(answer, 0xFFFFFFFFu) << "type 14 is the capability query's";
    // Reads that write through a null output pointer.
    for (uint32_t type : {VIDEO_PARAM_TARGET, VIDEO_PARAM_DESCRIPTION, VIDEO_PARAM_DECODE_STATE}) {
        read = {type, 0, 0};
        EXPECT_EQ(GetVideoParam(&hal, &read), VIDEO_BAD_ARGUMENT) << type;
    }
    // Here the description is valid but the GUID pointer inside it is null, so the inner pointer
    // has to be checked as well as the output address.
    GUID* noGuid = nullptr;
    VIDEO_DECODE_DESCRIPTION description{reinterpret_cast<uint8_t*>(noGuid), 0, 0, 0, 0};
    read = {VIDEO_PARAM_DESCRIPTION, 0, reinterpret_cast<uintptr_t>(&description)};
    EXPECT_EQ(GetVideoParam(&hal, &read), VIDEO_BAD_ARGUMENT);
    // No current context.
    SetVideoContext(&hal, nullptr);
    read = {VIDEO_PARAM_OWNER, 0, 0};
    EXPECT_EQ(GetVideoParam(&hal, &read), VIDEO_BAD_ARGUMENT);
    // With no current context a write is dropped and still answers VIDEO_OK, whereas a read is
    // refused. A caller cannot tell from the answer of SetVideoParam that anything was stored.
    EXPECT_EQ(SetVideoParam(&hal, &read), VIDEO_OK);
    EXPECT_EQ(GetVideoParam(nullptr, &read), VIDEO_BAD_ARGUMENT);
}

// ---- frames

TEST_F(VideoTest, BeginFrameEntersTheTargetAndEndFrameHandsItBack) {
    VIDEO_CONTEXT* video = Make(true);
    // Made-up addresses that serve only as identities. They can be stored, compared and used as
    // keys in the fixture's map, but nothing on this path may dereference them.
    HAL_SURFACE* surface = reinterpret_cast<HAL_SURFACE*>(uintptr_t{0x5000});
    HAL_SURFACE* plain = reinterpret_cast<HAL_SURFACE*>(uintptr_t{0x6000});
    uint32_t state[4] = {0x100, 0, 0, 0};
    // Only this surface gets a video state; the plain one has no entry, which is how the case
    // without a state is set up further down.
    VideoDbl().videoState[surface] = state;

    VIDEO_FRAME_REQUEST begin{3, surface};
    EXPECT_EQ(VideoDecodeBeginFrame(&hal, &begin), VIDEO_OK);
    const DXVA_BUFFER_SLOT& targets = video->BufferSlots[0];
    EXPECT_EQ(targets.Index, 3u);
    // Count is the highest index entered so far plus one, while Index is the latest one. Entering
    // 3 gives 4, entering 1 afterwards leaves 4, and entering 7 gives 8, the full length of the
    // array.
    EXPECT_EQ(targets.Count, 4u);
    EXPECT_EQ(targets.Surfaces[3], surface);
    // The two bits are added to what the word already held: 0x100 | 0x02 | 0x10 = 0x112.
    // Overwriting the word would lose the 0x100.
    EXPECT_EQ(state[0], 0x112u) << "bits 0x02 and 0x10 of the video state word";
    EXPECT_EQ(VideoDbl().Count("attr64"), 1u);

    // A lower index keeps the count; a surface without a video state is entered all the same.
    VIDEO_FRAME_REQUEST lower{1, plain};
    EXPECT_EQ(VideoDecodeBeginFrame(&hal, &lower), VIDEO_OK);
    EXPECT_EQ(targets.Index, 1u);
    EXPECT_EQ(targets.Count, 4u);
    EXPECT_EQ(targets.Surfaces[1], plain);
    VIDEO_FRAME_REQUEST top{7, surface};
    EXPECT_EQ(VideoDecodeBeginFrame(&hal, &top), VIDEO_OK);
    EXPECT_EQ(targets.Count, 8u);

    VIDEO_FRAME_REQUEST end{3, nullptr};
    EXPECT_EQ(VideoDecodeEndFrame(&hal, &end), VIDEO_OK);
    EXPECT_EQ(end.Target, surface);
    end = {1, nullptr};
    EXPECT_EQ(VideoDecodeEndFrame(&hal, &end), VIDEO_OK);
    EXPECT_EQ(end.Target, plain);
    // Index 5 is below the count of 8 but was skipped, so its entry is still null. The request
    // goes in with a surface to show that the null really is written back over it.
    end = {5, surface};
    EXPECT_EQ(VideoDecodeEndFrame(&hal, &end), VIDEO_OK);
    EXPECT_EQ(end.Target, nullptr) << "no target entered at 5";
}

TEST_F(VideoTest, ATargetIndexOfEightOrMoreIsRefusedAndStoresNothing) {
    VIDEO_CONTEXT* video = Make(true);
    HAL_SURFACE* surface = reinterpret_cast<HAL_SURFACE*>(uintptr_t{0x5000});
    uint32_t state[4] = {};
    VideoDbl().videoState[surface] = state;
    std::vector<uint8_t> image(sizeof *video);
    std::memcpy(image.data(), video, sizeof *video);
    // 8 is the first index past the array. The two large values catch a limit check done the wrong
    // way: 0xFFFFFFFF plus one wraps to 0, and read as signed it is -1, so either form would let
    // it through.
    for (uint32_t index : {8u, 9u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        VIDEO_FRAME_REQUEST begin{index, surface};
        EXPECT_EQ(VideoDecodeBeginFrame(&hal, &begin), VIDEO_BAD_ARGUMENT) << index;
        VIDEO_FRAME_REQUEST end{index, surface};
        EXPECT_EQ(VideoDecodeEndFrame(&hal, &end), VIDEO_BAD_ARGUMENT) << index;
        EXPECT_EQ(end.Target, surface) << "nothing written back";
    }
    // The image covers the slot's Index and Count but only the pointer to its surfaces, as the
    // array is a separate block. The loop below therefore checks the entries one by one.
    EXPECT_EQ(std::memcmp(image.data(), video, sizeof *video), 0);
    // The index has to be checked before the surface's state word is marked, or a refused request
    // would still leave its bits there.
    EXPECT_EQ(state[0], 0u);
    for (uint32_t i = 0; i < VIDEO_DECODE_TARGETS; ++i)
        EXPECT_EQ(video->BufferSlots[0].Surfaces[i], nullptr);
    // No current context, or no request.
    VIDEO_FRAME_REQUEST begin{0, surface};
    EXPECT_EQ(VideoDecodeBeginFrame(&hal, nullptr), VIDEO_BAD_ARGUMENT);
    SetVideoContext(&hal, nullptr);
    EXPECT_EQ(VideoDecodeBeginFrame(&hal, &begin), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(VideoDecodeEndFrame(&hal, &begin), VIDEO_BAD_ARGUMENT);
}

// ---- forwarders

TEST_F(VideoTest, ForwardersCallTheirSlotOfTheCurrentContextsRow) {
    VIDEO_CONTEXT* video = Make(true);
    // These are static because the recording functions are lambdas without captures, the only kind
    // that converts to a plain function pointer, and such a lambda can reach no ordinary local.
    // Static data outlives the test body, hence the clear before use.
    static VIDEO_OPS recording{};
    static std::vector<std::string> calls;
    static void* lastRequest = nullptr;
    calls.clear();
#define RECORD(slot, name, answer)                                                                                     \
    recording.slot = [](HAL_CONTEXT*, void* r) -> uint32_t {                                                           \
        calls.emplace_back(name);                                                                                      \
        lastRequest = r;                                                                                               \
        return answer;                                                                                                 \
    }
    // Each answer is the slot's number with its decimal digits read as hexadecimal, such as "19"
    // and 0x19. The loop below can then derive the expected answer from the name alone, and a
    // forwarder wired to the wrong slot fails on both.
    RECORD(pfnCreateVideoMixerBuffers, "19", 0x19);
    RECORD(pfnFreeVideoMixerBuffers, "20", 0x20);
    RECORD(pfnRunDecodeEnginePasses, "25", 0x25);
    RECORD(pfnNop26, "26", 0x26);
    RECORD(pfnWaitDecodeTargetIdle, "27", 0x27);
    RECORD(pfnExecuteDecodeCopyPass, "28", 0x28);
    RECORD(pfnColorEnhanceBlit, "31", 0x31);
    RECORD(pfnFlushDecodeShaderPass, "34", 0x34);
#undef RECORD
    // The refresh and prepare slots take different parameters from the others, so they are written
    // out instead of going through the macro. This one keeps the surface only if both arguments
    // match, which lets one stored pointer vouch for the two.
    recording.pfnRefreshVideoSurface = [](HAL_CONTEXT*, HAL_SURFACE* s, HAL_SURFACE* d) -> uint32_t {
        calls.emplace_back("0");
        lastRequest = s == d ? s : nullptr;
        return 0x77;
    };
    recording.pfnPrepareVideoResource = [](HAL_CONTEXT*, HAL_SURFACE* s, HAL_SURFACE** p) -> uint32_t {
        calls.emplace_back("35");
        *p = s;
        return 0x35;
    };
    video->Ops = &recording;
    int request = 0;
    struct Case {
        uint32_t answer;
        const char* slot;
    };
    // The forwarders run while this array is being initialised. Elements of a braced list are
    // evaluated from left to right, so the recorded calls line up with the cases by index.
    const Case cases[] = {
        {VideoCreateMixerBuffers(&hal, reinterpret_cast<MIXER_BUFFER_REQUEST*>(&request)), "19"},
        {VideoFreeMixerBuffers(&hal, reinterpret_cast<MIXER_BUFFER_REQUEST*>(&request)), "20"},
        {VideoRunDecodeEnginePasses(&hal, &request), "25"},
        {VideoDecodeNop26(&hal, &request), "26"},
        {VideoWaitDecodeTargetIdle(&hal, &request), "27"},
        {VideoExecuteCopyPass(&hal, &request), "28"},
        {VideoColorEnhanceBlit(&hal, &request), "31"},
        {VideoFlushDecodeShaderPass(&hal, &request), "34"},
    };
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(calls[i], cases[i].slot);
        EXPECT_EQ(cases[i].answer, std::stoul(cases[i].slot, nullptr, 16)) << cases[i].slot;
    }
    EXPECT_EQ(lastRequest, &request);
    HAL_SURFACE* surface = reinterpret_cast<HAL_SURFACE*>(uintptr_t{0x5000});
    // The recorded function returned 0x77, so VIDEO_OK here shows that this forwarder discards the
    // slot's answer, while the others pass theirs on.
    EXPECT_EQ(VideoRefreshSurface(&hal, surface, surface), VIDEO_OK) << "the refresh always answers 0";
    EXPECT_EQ(lastRequest, surface);
    HAL_SURFACE* present = nullptr;
    EXPECT_EQ(VideoPrepareResource(&hal, surface, &present), 0x35u);
    EXPECT_EQ(present, surface);
    // The real row has to be back before the last part of the test, which calls slot 26 through
    // this same context.
    video->Ops = VideoOpsRow(1);

    // Without a current context (or in the empty row) there is nothing to call.
    SetVideoContext(&hal, nullptr);
    EXPECT_EQ(VideoRunDecodeEnginePasses(&hal, &request), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(VideoPrepareResource(&hal, surface, &present), VIDEO_BAD_ARGUMENT);
    // The refresh answers VIDEO_OK even with nothing to call, unlike the other forwarders, so its
    // result says nothing about whether any work was done.
    EXPECT_EQ(VideoRefreshSurface(&hal, nullptr, nullptr), VIDEO_OK);
    // Through the real row: slot 26 is the no-op, slot 34 the decode module's flush.
    SetVideoContext(&hal, video);
    EXPECT_EQ(VideoDecodeNop26(&hal, &request), VIDEO_OK);
    EXPECT_EQ(VideoOpsRow(1)->pfnFlushDecodeShaderPass, FlushDecodeShaderPass);
}

// ---- small routines

TEST_F(VideoTest, CopyDwordsAdvanceCopiesAndReturnsTheNextWord) {
    const uint32_t source[5] = {1, 2, 3, 4, 5};
    uint32_t target[7] = {9, 9, 9, 9, 9, 9, 9};
    // The copy starts one word in and stops one word before the end, so the 9 on either side
    // reveals a write outside the five words. The returned pointer is 1 + 5 = 6 words into the
    // target; with a count of 0 it is the target itself.
    uint32_t* next = CopyDwordsAdvance(target + 1, source, 5);
    EXPECT_EQ(next, target + 6);
    const uint32_t expected[7] = {9, 1, 2, 3, 4, 5, 9};
    EXPECT_EQ(std::memcmp(target, expected, sizeof target), 0);
    EXPECT_EQ(CopyDwordsAdvance(target, source, 0), target);
}

TEST_F(VideoTest, TheSmallAnswersOfTheModule) {
    EXPECT_EQ(QueryVideoEngineStatus(&hal), 0x51u) << "the adapter status of kind 1";
    EXPECT_EQ(VideoAnswerZero(&hal, nullptr), 0u);
    uint32_t out = 0;
    EXPECT_EQ(VideoAnswer68(&hal, &out), VIDEO_OK);
    EXPECT_EQ(out, 68u);
    // The answer comes from the settings word set here. The variable still holds 68 from the call
    // before, so reading 1 shows that it was written.
    settings.Words[DS_VKTDW_CinematicMode] = 1;
    EXPECT_EQ(VideoAnswerCinematicMode(&hal, &out), VIDEO_OK);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(VideoAnswer68(&hal, nullptr), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(VideoAnswerCinematicMode(&hal, nullptr), VIDEO_BAD_ARGUMENT);
}

} // namespace
} // namespace orx_test
