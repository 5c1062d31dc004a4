// The command-buffer manager against the runtime's render stand-in: the check trailer, the kickoff triggers,
// failing and missing render callbacks, reservation limits, the two lists, the marker packet at class
// switches, the unlock of CPU-mapped surfaces and the GPU-idle mark.
#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/cmdbuf_append_services.h"
#include "cmdbuf_fixture.h"
#include "platform/win32/control.h"

namespace {

using orx_test::AsContext3D;
using orx_test::AsSurface;
using orx_test::CmdBufTest;
using orx_test::CtxDoubles;
using orx_test::Doubles;
using orx_test::FakeSurface;
using orx_test::NewFakeContext3D;
namespace rt = plat::runtime;

using CmdBuf = CmdBufTest;

constexpr uint32_t kSeed = CMDBUF_CHECK_SEED;

// ---- the trailer

TEST_F(CmdBuf, TrailerFoldsEachResidueClassAndRestartsAtTheSeed) {
    struct Case {
        const char* name;
        std::vector<uint32_t> commits; // dwords per commit
    };
    const Case cases[] = {
        {"one commit, n mod 3 = 0", {6}},
        {"one commit, n mod 3 = 1", {7}},
        {"one commit, n mod 3 = 2", {8}},
        {"several commits, n mod 3 = 0", {1, 1, 4, 5, 1}},
        {"several commits, n mod 3 = 1", {2, 2, 3}},
        {"several commits, n mod 3 = 2", {5, 1, 1, 4, 3, 3}},
        {"a long packet", {4097}},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> all;
        for (uint32_t n : c.commits) {
            std::vector<uint32_t> words = Words(n, seed++);
            Emit(words);
            all.insert(all.end(), words.begin(), words.end());
        }
        const uint32_t n = static_cast<uint32_t>(all.size());
        const std::array<uint32_t, 3> trailer = ExpectedTrailer(all);
        const uint32_t* buffer = context.CommandBuffer;
        for (uint32_t j = 0; j < 3; ++j) {
            EXPECT_EQ(buffer[n + j], trailer[j]) << j;
            EXPECT_EQ(State().Check[j], trailer[j]) << j;
        }
        ASSERT_EQ(CmdBufKickoff(&context), HAL_OK);
        ASSERT_FALSE(Calls().empty());
        const rt::RenderCall& call = Calls().back();
        EXPECT_EQ(call.commandLength, 4 * n + 12);
        EXPECT_EQ(call.commandOffset, 0u);
        std::vector<uint32_t> expected = all;
        expected.insert(expected.end(), trailer.begin(), trailer.end());
        EXPECT_EQ(call.Dwords(), expected);
        for (uint32_t word : State().Check)
            EXPECT_EQ(word, kSeed) << "after the kickoff";
    }
    // A reset drops what was written and restarts the words without submitting.
    size_t calls = Calls().size();
    EmitFill(10);
    ASSERT_NE(State().Check[0], kSeed);
    EXPECT_EQ(CmdBufReset(&context), HAL_OK);
    EXPECT_EQ(State().Position, 0u);
    for (uint32_t word : State().Check)
        EXPECT_EQ(word, kSeed);
    EXPECT_EQ(CmdBufKickoff(&context), HAL_OK);
    EXPECT_EQ(Calls().size(), calls) << "nothing left to submit after a reset";
    // After the reset the fold starts at index 0 again.
    std::vector<uint32_t> words = Words(4, 99);
    Emit(words);
    std::array<uint32_t, 3> trailer = ExpectedTrailer(words);
    EXPECT_EQ(State().Check[0], trailer[0]);
    EXPECT_EQ(State().Check[1], trailer[1]);
    EXPECT_EQ(State().Check[2], trailer[2]);
}

// The commit folds many dwords per step: every length from 0 to 100 dwords (every count of whole twelve-dword
// strides up to two of its four-stride steps, and every remainder), after a first commit that leaves the position at
// each residue modulo 3 and at each alignment of the packet inside a 16-byte line, gives the words of the
// one-dword-at-a-time rule.
TEST_F(CmdBuf, CommitFoldEqualsTheDwordByDwordRuleForEveryLengthAndStart) {
    for (uint32_t before = 0; before <= 13; ++before) {
        for (uint32_t n = 0; n <= 100; ++n) {
            SCOPED_TRACE(testing::Message() << before << " dwords before, " << n << " folded");
            ASSERT_EQ(CmdBufReset(&context), HAL_OK);
            std::vector<uint32_t> all = Words(before, before + 1);
            if (before != 0)
                Emit(all);
            std::vector<uint32_t> words = Words(n, 100 + n);
            if (n != 0)
                Emit(words);
            all.insert(all.end(), words.begin(), words.end());
            const std::array<uint32_t, 3> trailer = ExpectedTrailer(all);
            ASSERT_EQ(State().Position, before + n);
            for (uint32_t j = 0; j < 3; ++j) {
                EXPECT_EQ(State().Check[j], trailer[j]) << j;
                // The trailer is written by a commit: none was made when nothing was emitted.
                if (before + n != 0) {
                    EXPECT_EQ(context.CommandBuffer[before + n + j], trailer[j]) << j;
                }
            }
        }
    }
}

TEST_F(CmdBuf, CommitOfNothingChangesNothingButTheIdleMark) {
    EmitFill(5);
    std::vector<uint32_t> before(context.CommandBuffer, context.CommandBuffer + 8);
    Gpu().GpuIdle = 1;
    uint32_t zero = 0;
    EXPECT_EQ(CmdBufCommit(&context, &zero), HAL_OK);
    EXPECT_EQ(State().Position, 5u);
    EXPECT_EQ(std::vector<uint32_t>(context.CommandBuffer, context.CommandBuffer + 8), before);
    EXPECT_EQ(Gpu().GpuIdle, 0u);
}

#ifndef NDEBUG
TEST_F(CmdBuf, CommitPastTheBufferEndStopsDebugBuilds) {
    UseSizes(1024 + 64, 16, 16); // 16 usable dwords, 272 in all
    uint32_t n = 272 - 2;        // the trailer would end past the buffer
    EXPECT_DEATH(DmaBufCommit(&context, &n), "");
}
#endif

// ---- the one-step append

// Packets appended in one step (the draw with nothing changed) mixed with reserved and committed ones: the
// submitted buffer holds every word in order, and its trailer is the residue-class fold of all of them, whatever
// the order and lengths, and whether a commit or only the submission came after the last append.
TEST_F(CmdBuf, AppendedWordsReachTheSubmittedBufferWithTheTrailerOfEveryWord) {
    struct Step {
        bool append;
        uint32_t count;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"appends alone", {{true, 1}, {true, 1}, {true, 1}, {true, 1}, {true, 1}}},
        {"appends after a commit", {{false, 5}, {true, 1}, {true, 2}, {true, 1}}},
        {"a commit after appends", {{true, 1}, {true, 1}, {false, 4}}},
        {"appends between commits", {{false, 2}, {true, 1}, {false, 7}, {true, 3}, {true, 1}, {false, 1}, {true, 1}}},
        {"a long commit after appends", {{true, 1}, {true, 2}, {false, 40}, {true, 1}}},
    };
    uint32_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rt::ResetRenderStandIn();
        UseSizes(0x4000, 200, 200);
        CmdBufReset(&context);
        std::vector<uint32_t> all;
        for (const Step& step : c.steps) {
            const std::vector<uint32_t> words = Words(step.count, seed++);
            if (step.append)
                ASSERT_TRUE(CmdBufAppendPacket(&context, 3, words.data(), step.count));
            else
                Emit(words);
            all.insert(all.end(), words.begin(), words.end());
            ASSERT_EQ(State().Position, all.size());
        }
        ASSERT_EQ(CmdBufKickoff(&context), HAL_OK);
        ASSERT_EQ(Calls().size(), 1u);
        const std::vector<uint8_t>& bytes = Calls()[0].commands;
        ASSERT_EQ(bytes.size(), (all.size() + 3) * 4);
        std::vector<uint32_t> submitted(bytes.size() / 4);
        std::memcpy(submitted.data(), bytes.data(), bytes.size());
        const std::array<uint32_t, 3> trailer = ExpectedTrailer(all);
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(submitted[i], all[i]) << i;
        for (uint32_t j = 0; j < 3; ++j)
            EXPECT_EQ(submitted[all.size() + j], trailer[j]) << j;
        for (uint32_t word : State().Check)
            EXPECT_EQ(word, kSeed) << "the next buffer starts at the seed";
    }
}

// An append writes nothing and answers false wherever a reservation would submit first: the room an earlier
// append found is not taken on trust once references, a weighted class or a full buffer stand against it.
TEST_F(CmdBuf, AnAppendIsRefusedWhereAReservationWouldSubmitFirst) {
    const uint32_t word = 0x12345678;
    auto refs = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            CMDBUF_ALLOCATION_REQUEST r{};
            r.IsHandle = 1;
            r.Handle = 0x700 + i;
            r.PatchWord = context.CommandBuffer;
            ASSERT_NE(CmdBufAddAllocation(&context, &r), CMDBUF_NO_INDEX);
        }
    };
    struct Case {
        const char* name;
        uint32_t bytes, allocations, patches;
        std::function<void()> between; // after a first append that succeeds
        uint32_t packetClass;
    };
    // 256 dwords of every buffer are never handed out.
    const Case cases[] = {
        {"allocation list within the margin", 0x4000, 70, 1000, [&] { refs(6); }, 3},
        {"patch list within the margin", 0x4000, 1000, 70, [&] { refs(7); }, 3},
        {"a weighted class", 0x4000, 1000, 1000, [] {}, CMDBUF_CLASS_WEIGHTED},
        {"the buffer full", 4 * (256 + 8), 1000, 1000,
         [&] {
             for (uint32_t i = 1; i < 8; ++i)
                 ASSERT_TRUE(CmdBufAppendPacket(&context, 3, &word, 1)) << i;
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rt::ResetRenderStandIn();
        UseSizes(c.bytes, c.allocations, c.patches);
        CmdBufReset(&context);
        ASSERT_TRUE(CmdBufAppendPacket(&context, 3, &word, 1));
        c.between();
        const uint32_t position = State().Position;
        const uint32_t past = context.CommandBuffer[position];
        EXPECT_FALSE(CmdBufAppendPacket(&context, c.packetClass, &word, 1));
        EXPECT_EQ(State().Position, position);
        EXPECT_EQ(context.CommandBuffer[position], past) << "nothing written";
        EXPECT_TRUE(Calls().empty()) << "an append never submits";
    }
}

// A group appended in one step (a draw's packets with their allocation references) after packets reserved and
// committed, and before others: the submitted buffer holds every word in order with the trailer of them all, the
// allocation list names each allocation once in the order first referred to (entry 0 the null entry), and each
// reference has its patch entry, in order, at its word's byte offset in the buffer.
TEST_F(CmdBuf, AGroupReachesTheBufferAndListsAsItsReservationsWould) {
    struct Ref {
        uint32_t handle, offset, driverId, word; // word: index among the group's words
    };
    struct Case {
        const char* name;
        std::vector<uint32_t> before;          // handles the packets before the group refer to
        std::vector<CMDBUF_APPEND_PART> parts; // class, reserved, count
        std::vector<Ref> refs;
        uint32_t after; // dwords committed behind the group
    };
    const Case cases[] = {
        {"one part, no reference", {}, {{1, 4522, 3}}, {}, 0},
        {"two parts, one new allocation", {}, {{1, 2, 2}, {CMDBUF_CLASS_WEIGHTED, 2, 2}}, {{0x501, 0x40, 44, 3}}, 2},
        {"an allocation named before",
         {0x501, 0x502},
         {{1, 2, 2}, {CMDBUF_CLASS_WEIGHTED, 2, 2}},
         {{0x502, 8, 44, 3}},
         1},
        {"several references, one twice",
         {0x600},
         {{1, 4525, 9}, {3, 1, 1}},
         {{0x601, 0, 28, 6}, {0x600, 16, 29, 7}, {0x601, 32, 30, 8}},
         5},
    };
    uint32_t seed = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rt::ResetRenderStandIn();
        UseSizes(0x8000, 200, 200);
        CmdBufReset(&context);
        context.SubmitFlags = 0; // the draw's reservation clears the mark a submission leaves
        Manager().Last3DClass = 0;
        std::vector<uint32_t> all = Words(4, seed++);
        Emit(all);
        std::vector<uint32_t> handles; // the allocation list's expected entries after entry 0
        std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
        auto expectEntry = [&](uint32_t handle, uint32_t offset, uint32_t driverId, uint32_t position) {
            auto it = std::find(handles.begin(), handles.end(), handle);
            if (it == handles.end())
                it = handles.insert(handles.end(), handle);
            D3DDDI_PATCHLOCATIONLIST entry{};
            entry.AllocationIndex = static_cast<uint32_t>(it - handles.begin()) + 1;
            entry.SlotId = driverId & 0xFFFFFF;
            entry.DriverId = driverId;
            entry.AllocationOffset = offset;
            entry.PatchOffset = 4 * position;
            patches.push_back(entry);
        };
        for (uint32_t handle : c.before) {
            CMDBUF_ALLOCATION_REQUEST r{};
            r.IsHandle = 1;
            r.Handle = handle;
            r.AllocationOffset = 4;
            r.DriverId = 7;
            r.PatchWord = context.CommandBuffer + 1;
            ASSERT_NE(CmdBufAddAllocation(&context, &r), CMDBUF_NO_INDEX);
            expectEntry(handle, 4, 7, 1);
        }
        uint32_t count = 0;
        for (const CMDBUF_APPEND_PART& part : c.parts)
            count += part.Count;
        const std::vector<uint32_t> group = Words(count, seed++);
        std::vector<CMDBUF_APPEND_REFERENCE> refs;
        const uint32_t start = State().Position;
        for (const Ref& r : c.refs) {
            refs.push_back({nullptr, r.handle, r.offset, r.driverId, r.word});
            expectEntry(r.handle, r.offset, r.driverId, start + r.word);
        }
        ASSERT_TRUE(CmdBufAppendGroup(&context, c.parts.data(), static_cast<uint32_t>(c.parts.size()), group.data(),
                                      refs.data(), static_cast<uint32_t>(refs.size())));
        EXPECT_EQ(State().Position, start + count);
        all.insert(all.end(), group.begin(), group.end());
        if (c.after != 0) {
            const std::vector<uint32_t> words = Words(c.after, seed++);
            Emit(words);
            all.insert(all.end(), words.begin(), words.end());
        }
        ASSERT_EQ(CmdBufKickoff(&context), HAL_OK);
        ASSERT_EQ(Calls().size(), 1u);
        const rt::RenderCall& call = Calls()[0];
        std::vector<uint32_t> expected = all;
        const std::array<uint32_t, 3> trailer = ExpectedTrailer(all);
        expected.insert(expected.end(), trailer.begin(), trailer.end());
        EXPECT_EQ(call.Dwords(), expected);
        ASSERT_EQ(call.numAllocations, handles.empty() ? 0u : handles.size() + 1);
        ASSERT_EQ(call.allocations.size(), call.numAllocations);
        for (size_t i = 0; i < handles.size(); ++i)
            EXPECT_EQ(call.allocations[i + 1].hAllocation, handles[i]) << i;
        ASSERT_EQ(call.patchLocations.size(), patches.size());
        for (size_t i = 0; i < patches.size(); ++i) {
            const D3DDDI_PATCHLOCATIONLIST& got = call.patchLocations[i];
            EXPECT_EQ(got.AllocationIndex, patches[i].AllocationIndex) << i;
            EXPECT_EQ(got.SlotId, patches[i].SlotId) << i;
            EXPECT_EQ(got.DriverId, patches[i].DriverId) << i;
            EXPECT_EQ(got.AllocationOffset, patches[i].AllocationOffset) << i;
            EXPECT_EQ(got.PatchOffset, patches[i].PatchOffset) << i;
            EXPECT_EQ(got.SplitOffset, 0u) << i;
        }
    }
}

// Groups in one buffer, a submission (or a reset), then groups in the next buffer whose list names the same
// allocations in another order (handles a multiple of 4 apart, as the runtime hands them out): every patch entry of a
// buffer indexes that buffer's own allocation list, whatever an earlier buffer's list held (the list is emptied with
// each submission and each reset).
TEST_F(CmdBuf, AGroupIndexesTheListOfItsOwnBuffer) {
    struct Case {
        const char* name;
        bool reset; // the first buffer is dropped by a reset in place of a submission
    };
    const Case cases[] = {{"across a submission", false}, {"across a reset", true}};
    const CMDBUF_APPEND_PART parts[] = {{1, 2, 2}, {CMDBUF_CLASS_WEIGHTED, 2, 2}};
    const uint32_t words[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rt::ResetRenderStandIn();
        UseSizes(0x8000, 200, 200);
        CmdBufReset(&context);
        context.SubmitFlags = 0;
        Manager().Last3DClass = 0;
        // The first buffer: groups naming 0x700, then 0x704 (entries 1 and 2 of its list), each group twice.
        for (uint32_t handle : {0x700u, 0x704u, 0x700u, 0x704u}) {
            const CMDBUF_APPEND_REFERENCE ref{nullptr, handle, 0, 44, 3};
            ASSERT_TRUE(CmdBufAppendGroup(&context, parts, 2, words, &ref, 1));
        }
        if (c.reset)
            CmdBufReset(&context);
        else
            ASSERT_EQ(CmdBufKickoff(&context), HAL_OK);
        context.SubmitFlags = 0;
        // The second buffer: 0x708 and 0x704 named by a reference of their own (entries 1 and 2), then groups
        // naming 0x700 (a new entry 3), 0x704 (entry 2) and 0x700 again.
        for (uint32_t handle : {0x708u, 0x704u}) {
            CMDBUF_ALLOCATION_REQUEST r{};
            r.IsHandle = 1;
            r.Handle = handle;
            r.DriverId = 7;
            r.PatchWord = context.CommandBuffer;
            ASSERT_NE(CmdBufAddAllocation(&context, &r), CMDBUF_NO_INDEX);
        }
        for (uint32_t handle : {0x700u, 0x704u, 0x700u}) {
            const CMDBUF_APPEND_REFERENCE ref{nullptr, handle, 0, 44, 3};
            ASSERT_TRUE(CmdBufAppendGroup(&context, parts, 2, words, &ref, 1));
        }
        ASSERT_EQ(CmdBufKickoff(&context), HAL_OK);
        ASSERT_EQ(Calls().size(), c.reset ? 1u : 2u);
        const rt::RenderCall& call = Calls().back();
        ASSERT_EQ(call.allocations.size(), 4u);
        const uint32_t listed[4] = {0, 0x708, 0x704, 0x700};
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(call.allocations[i].hAllocation, listed[i]) << i;
        ASSERT_EQ(call.patchLocations.size(), 5u);
        const uint32_t indexOf[5] = {1, 2, 3, 2, 3}; // the two references, then the three groups
        for (uint32_t k = 0; k < 5; ++k)
            EXPECT_EQ(call.patchLocations[k].AllocationIndex, indexOf[k]) << k;
    }
}

// A group changes nothing and answers false wherever one of its reservations would submit first or write a marker,
// or a reference would not be taken as it is: the caller then reserves each part.
TEST_F(CmdBuf, AGroupIsRefusedWhereItsReservationsWouldDoMore) {
    const uint32_t words[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        uint32_t bytes, allocations, patches;
        std::vector<CMDBUF_APPEND_PART> parts;
        uint32_t references;    // each at word 0
        uint32_t referenceWord; // where the last reference points
        std::function<void()> before;
    };
    // 256 dwords of every buffer are never handed out; every reservation keeps 64 entries of each list free.
    const Case cases[] = {
        {"a reservation past the usable room", 4 * (256 + 100), 200, 200, {{1, 2, 2}, {1, 99, 2}}, 0, 0, [] {}},
        {"the allocation list within the margin", 0x4000, 63, 200, {{1, 2, 2}}, 1, 0, [] {}},
        {"the patch list within the margin", 0x4000, 200, 63, {{1, 2, 2}}, 1, 0, [] {}},
        {"the weight at its limit",
         0x4000,
         200,
         200,
         {{CMDBUF_CLASS_WEIGHTED, 2, 2}},
         0,
         0,
         [&] { State().Class15Weight = CMDBUF_CLASS15_WEIGHT_LIMIT - 1; }},
        {"a buffer submitted since the state was written",
         0x4000,
         200,
         200,
         {{1, 2, 2}},
         0,
         0,
         [&] { context.SubmitFlags |= CMDBUF_SUBMITTED_FLAG; }},
        {"a part writing more than it reserves", 0x4000, 200, 200, {{1, 1, 2}}, 0, 0, [] {}},
        {"a reference past the words", 0x4000, 200, 200, {{1, 2, 2}}, 1, 2, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rt::ResetRenderStandIn();
        UseSizes(c.bytes, c.allocations, c.patches);
        CmdBufReset(&context);
        context.SubmitFlags = 0;
        EmitFill(2);
        c.before();
        std::vector<CMDBUF_APPEND_REFERENCE> refs(c.references, CMDBUF_APPEND_REFERENCE{nullptr, 0x900, 0, 44, 0});
        if (!refs.empty())
            refs.back().PatchWord = c.referenceWord;
        const CMDBUF_SUBMIT_STATE saved = State();
        const uint32_t past = context.CommandBuffer[saved.Position];
        EXPECT_FALSE(CmdBufAppendGroup(&context, c.parts.data(), static_cast<uint32_t>(c.parts.size()), words,
                                       refs.data(), static_cast<uint32_t>(refs.size())));
        EXPECT_EQ(State().Position, saved.Position);
        EXPECT_EQ(State().AllocationCount, saved.AllocationCount);
        EXPECT_EQ(State().PatchCount, saved.PatchCount);
        EXPECT_EQ(State().Class15Weight, saved.Class15Weight);
        EXPECT_EQ(context.CommandBuffer[saved.Position], past) << "nothing written";
        EXPECT_TRUE(Calls().empty()) << "a group never submits";
        context.SubmitFlags = 0;
    }
}

// ---- kickoff triggers

TEST_F(CmdBuf, EachTriggerSubmitsOnceAndHandsOutTheNewBuffer) {
    FakeSurface surfaces[8];
    struct Case {
        const char* name;
        uint32_t bytes, allocations, patches;
        std::function<void()> prepare; // fills the buffer up to the trigger
        uint32_t count, packetClass;   // the triggering reservation
    };
    auto refs = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            surfaces[i % 8].allocationHandle = 0x100 + i;
            CMDBUF_ALLOCATION_REQUEST r{};
            r.IsHandle = 1;
            r.Handle = 0x100 + i;
            r.PatchWord = context.CommandBuffer;
            CmdBufAddAllocation(&context, &r);
        }
    };
    const Case cases[] = {
        {"allocation list within the margin", 0x40000, 70, 1000,
         [&] {
             EmitFill(4);
             refs(6); // null entry and 6: 63 left
             EXPECT_EQ(Calls().size(), 0u);
         },
         4, 3},
        {"patch list within the margin", 0x40000, 1000, 70,
         [&] {
             EmitFill(4);
             refs(7); // 63 left
         },
         4, 3},
        {"a packet that does not fit", 4 * (256 + 100), 1000, 1000, [&] { EmitFill(60); }, 41, 3},
        {"the 1,025th class-15 reservation", 0x40000, 1000, 1000,
         [&] {
             for (uint32_t i = 0; i < 1024; ++i)
                 EmitFill(1, CMDBUF_CLASS_WEIGHTED, i);
             EXPECT_EQ(State().Class15Weight, 3072u);
             EXPECT_EQ(Calls().size(), 0u);
         },
         1, CMDBUF_CLASS_WEIGHTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rt::ResetRenderStandIn();
        UseSizes(c.bytes, c.allocations, c.patches);
        CmdBufReset(&context);
        c.prepare();
        const uint32_t* oldBuffer = context.CommandBuffer;
        const D3DDDI_ALLOCATIONLIST* oldAllocations = context.AllocationList;
        const D3DDDI_PATCHLOCATIONLIST* oldPatches = context.PatchLocationList;
        Doubles().log.clear();
        uint32_t* at = Reserve(c.count, c.packetClass);
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(State().Position, 0u);
        EXPECT_EQ(State().AllocationCount, 0u);
        EXPECT_EQ(State().PatchCount, 0u);
        EXPECT_EQ(State().Class15Weight, 0u) << "the weight restarts at 0";
        EXPECT_NE(context.CommandBuffer, oldBuffer);
        EXPECT_NE(context.AllocationList, oldAllocations);
        EXPECT_NE(context.PatchLocationList, oldPatches);
        EXPECT_EQ(at, context.CommandBuffer) << "the write address is the new buffer's start";
        EXPECT_EQ(Doubles().Count("ForgetCurrentContext3D"), 1u);
        EXPECT_EQ(context.SubmitFlags & CMDBUF_SUBMITTED_FLAG, CMDBUF_SUBMITTED_FLAG);
    }
}

TEST_F(CmdBuf, KickoffWithNothingCommittedMakesNoCallButMarksTheSubmission) {
    context.SubmitFlags = 0;
    Doubles().log.clear();
    EXPECT_EQ(CmdBufKickoff(&context), HAL_OK);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(context.SubmitFlags, CMDBUF_SUBMITTED_FLAG);
    EXPECT_EQ(Doubles().Count("ForgetCurrentContext3D"), 0u);
    EXPECT_EQ(CmdBufFlush(&context, 1), 0u) << "nothing outstanding under runtime submission";
    EXPECT_TRUE(Calls().empty());
}

// ---- the render callback's answers

TEST_F(CmdBuf, AFailingRenderCallbackBecomesTheLastErrorAndTheBufferIsDropped) {
    constexpr HRESULT kStatus = static_cast<HRESULT>(0xC0000017u);
    struct Case {
        const char* name;
        bool newBuffers;
        uint32_t zeroMembers;
    };
    const Case cases[] = {
        {"fresh buffers", true, 0},
        {"no buffers", false, 0},
        {"every member 0", true, rt::kKeepEverything},
        {"buffer 0", true, rt::kKeepCommandBuffer},
        {"buffer size 0", true, rt::kKeepCommandBufferSize},
        {"allocation list 0", true, rt::kKeepAllocationList},
        {"allocation list size 0", true, rt::kKeepAllocationListSize},
        {"patch list 0", true, rt::kKeepPatchLocationList},
        {"patch list size 0", true, rt::kKeepPatchLocationListSize},
    };
    for (bool failing : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (failing ? " (failing)" : " (success)"));
            rt::ResetRenderStandIn();
            UseSizes(0x1000, 100, 200);
            CmdBufReset(&context);
            rt::RenderConfig& config = rt::RenderStandInConfig();
            config.commandBufferBytes = 0x2000;
            config.allocationListEntries = 300;
            config.patchLocationListEntries = 400;
            config.status = failing ? kStatus : S_OK;
            config.failureGivesNewBuffers = c.newBuffers;
            config.zeroMembers = c.zeroMembers;
            context.LastError = 0;
            plat::win32::ClearDebugStrings();
            const HAL_CONTEXT before = context;

            EmitFill(9);
            CMDBUF_ALLOCATION_REQUEST r{};
            r.IsHandle = 1;
            r.Handle = 0x55;
            r.PatchWord = context.CommandBuffer + 2;
            CmdBufAddAllocation(&context, &r);
            CmdBufKickoff(&context);

            ASSERT_EQ(Calls().size(), 1u);
            EXPECT_EQ(Calls()[0].numAllocations, 2u);
            EXPECT_EQ(Calls()[0].numPatchLocations, 1u);
            EXPECT_EQ(context.LastError, failing ? kStatus : 0);
            // A refused buffer's work is lost: kept for the device to tell, once.
            EXPECT_EQ(CmdBufTakeLostSubmission(&context), failing ? kStatus : S_OK);
            EXPECT_EQ(CmdBufTakeLostSubmission(&context), S_OK);
            std::vector<std::string> lines = plat::win32::DebugStrings();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "LH_KickoffDMA::pfnRenderCb Fail...\r\n"),
                      failing ? 1 : 0);
            EXPECT_EQ(State().Position, 0u);
            EXPECT_EQ(State().AllocationCount, 0u);
            EXPECT_EQ(State().PatchCount, 0u);
            for (uint32_t word : State().Check)
                EXPECT_EQ(word, kSeed);

            const bool given = !failing || c.newBuffers;
            auto adopted = [&](uint32_t bit) { return given && !(c.zeroMembers & bit); };
            EXPECT_EQ(context.CommandBuffer != before.CommandBuffer, adopted(rt::kKeepCommandBuffer));
            EXPECT_EQ(context.CommandBufferSize, adopted(rt::kKeepCommandBufferSize) ? 0x2000u : 0x1000u);
            EXPECT_EQ(context.AllocationList != before.AllocationList, adopted(rt::kKeepAllocationList));
            EXPECT_EQ(context.AllocationListSize, adopted(rt::kKeepAllocationListSize) ? 300u : 100u);
            EXPECT_EQ(context.PatchLocationList != before.PatchLocationList, adopted(rt::kKeepPatchLocationList));
            EXPECT_EQ(context.PatchLocationListSize, adopted(rt::kKeepPatchLocationListSize) ? 400u : 200u);
        }
    }
}

// Of several refused buffers before the device tells the application, the first one's answer is kept; a buffer the
// runtime takes after them changes nothing, and the buffer after a refused one starts empty and is submitted whole.
TEST_F(CmdBuf, TheFirstRefusalIsKeptUntilTakenAndTheNextBufferIsWhole) {
    constexpr HRESULT kFirst = E_INVALIDARG, kSecond = static_cast<HRESULT>(0xC0000017u);
    rt::ResetRenderStandIn();
    UseSizes(0x1000, 100, 200);
    CmdBufReset(&context);
    rt::RenderConfig& config = rt::RenderStandInConfig();
    config.failureGivesNewBuffers = true;
    for (const HRESULT status : {kFirst, kSecond, S_OK}) {
        config.status = status;
        EmitFill(5);
        CmdBufKickoff(&context);
    }
    ASSERT_EQ(Calls().size(), 3u);
    EXPECT_EQ(CmdBufTakeLostSubmission(&context), kFirst);
    EXPECT_EQ(CmdBufTakeLostSubmission(&context), S_OK);
    // Each buffer held its own five words and its trailer, the one after the refusals too.
    for (const auto& call : Calls())
        EXPECT_EQ(call.commandLength, (5 + CMDBUF_TRAILER_DWORDS) * 4);
}

TEST_F(CmdBuf, WithoutARenderCallbackNothingIsCalledAndTheBufferIsDropped) {
    D3DDDI_DEVICECALLBACKS empty{};
    const D3DDDI_DEVICECALLBACKS* tables[] = {nullptr, &empty};
    for (const D3DDDI_DEVICECALLBACKS* table : tables) {
        SCOPED_TRACE(table ? "empty table" : "no table");
        context.RuntimeCallbacks = table;
        context.LastError = 0;
        CmdBufReset(&context);
        const uint32_t* buffer = context.CommandBuffer;
        EmitFill(12);
        EXPECT_EQ(CmdBufKickoff(&context), HAL_OK);
        EXPECT_TRUE(Calls().empty());
        EXPECT_EQ(context.LastError, E_FAIL);
        EXPECT_EQ(State().Position, 0u);
        EXPECT_EQ(context.CommandBuffer, buffer) << "nothing came back to adopt";
    }
}

// ---- reservation limits

TEST_F(CmdBuf, AReservationLargerThanAnEmptyBufferGetsNoAddressAfterOneSubmission) {
    const uint32_t capacity = 0x40000 / 4 - 256;
    EmitFill(10);
    uint32_t result = 0;
    uint32_t* at = Reserve(capacity + 1, 3, &result);
    EXPECT_EQ(result, HAL_NOT_AVAILABLE);
    EXPECT_EQ(at, nullptr);
    EXPECT_EQ(Manager().Error, CMDBUF_ERROR_NO_SPACE);
    EXPECT_EQ(Calls().size(), 1u) << "the pending packets went out once";
    EXPECT_EQ(lastCapacity, capacity);
    // Exactly the capacity is granted, and the trailer still fits behind it.
    Manager().Error = 0;
    at = Reserve(capacity, 3, &result);
    ASSERT_EQ(result, HAL_OK);
    ASSERT_EQ(at, context.CommandBuffer);
    EXPECT_EQ(Manager().LastPacketSize, capacity);
    uint32_t n = capacity;
    std::fill(at, at + n, 0x11111111u);
    CmdBufCommit(&context, &n);
    EXPECT_EQ(State().Position, capacity);
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Manager().Error, 0u);
}

TEST_F(CmdBuf, SmallOrMissingBuffersGrantNothing) {
    struct Case {
        const char* name;
        uint32_t bytes; // 0: no buffer, no lists, no callbacks (the capability device)
    };
    for (const Case& c : {Case{"a 1,020-byte buffer", 1020}, Case{"a 1,024-byte buffer", 1024}, Case{"none", 0}}) {
        SCOPED_TRACE(c.name);
        rt::ResetRenderStandIn();
        UseSizes(c.bytes, c.bytes ? 100 : 0, c.bytes ? 100 : 0);
        if (!c.bytes)
            context.RuntimeCallbacks = nullptr;
        CmdBufReset(&context);
        std::vector<uint8_t> before;
        if (context.CommandBuffer) {
            auto* bytes = reinterpret_cast<const uint8_t*>(context.CommandBuffer);
            before.assign(bytes, bytes + c.bytes);
        }
        for (uint32_t count : {1u, 4u, 255u, 256u, 300u}) {
            uint32_t result = 0;
            EXPECT_EQ(Reserve(count, 3, &result), nullptr) << count;
            EXPECT_EQ(result, HAL_NOT_AVAILABLE) << count;
            EXPECT_EQ(lastCapacity, 0u);
        }
        EXPECT_TRUE(Calls().empty());
        if (context.CommandBuffer) {
            auto* bytes = reinterpret_cast<const uint8_t*>(context.CommandBuffer);
            EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.bytes), before) << "nothing was written";
        }
        CMDBUF_ALLOCATION_REQUEST r{};
        r.IsHandle = 1;
        r.Handle = 7;
        if (!c.bytes) {
            EXPECT_EQ(CmdBufAddAllocation(&context, &r), CMDBUF_NO_INDEX) << "no lists, no entries";
        }
    }
}

// ---- the lists

TEST_F(CmdBuf, ReferencesFillTheAllocationAndPatchLists) {
    FakeSurface surface{0x4242, 0, 0};
    CtxDoubles().surfaces.push_back(&surface);
    EmitFill(3);
    uint32_t* at = Reserve(6);
    ASSERT_NE(at, nullptr);
    struct Ref {
        const char* name;
        CMDBUF_ALLOCATION_REQUEST request;
        uint32_t index;
        D3DKMT_HANDLE handle;
    };
    auto byHandle = [&](uintptr_t handle, uint32_t word, uint32_t driverId, uint32_t offset) {
        CMDBUF_ALLOCATION_REQUEST r{};
        r.IsHandle = 1;
        r.Handle = handle;
        r.AllocationOffset = offset;
        r.DriverId = driverId;
        r.Packet = at;
        r.PatchWord = at + word;
        return r;
    };
    auto bySurface = [&](HAL_SURFACE* s, uint32_t word) {
        CMDBUF_ALLOCATION_REQUEST r{};
        r.IsHandle = 0;
        r.Surface = s;
        r.DriverId = 0xAB123456;
        r.Packet = at;
        r.PatchWord = at + word;
        return r;
    };
    std::vector<Ref> refs = {
        {"first reference", byHandle(0x900, 1, 0x7F000011, 0x40), 1 | CMDBUF_NEW_ALLOCATION, 0x900},
        {"the same again", byHandle(0x900, 2, 0x12, 0), 1, 0x900},
        {"a null allocation", byHandle(0, 3, 0x13, 0), 0, 0},
        {"a surface", bySurface(AsSurface(&surface), 4), 2 | CMDBUF_NEW_ALLOCATION, 0x4242},
        {"no surface", bySurface(nullptr, 5), 0, 0},
    };
    for (size_t i = 0; i < refs.size(); ++i) {
        SCOPED_TRACE(refs[i].name);
        const CMDBUF_ALLOCATION_REQUEST& r = refs[i].request;
        EXPECT_EQ(CmdBufAddAllocation(&context, &refs[i].request), refs[i].index);
        const D3DDDI_PATCHLOCATIONLIST& p = context.PatchLocationList[i];
        EXPECT_EQ(p.AllocationIndex, refs[i].index & ~CMDBUF_NEW_ALLOCATION);
        EXPECT_EQ(p.SlotId, r.DriverId & 0xFFFFFF);
        EXPECT_EQ(p.SlotId >> 24, 0u);
        EXPECT_EQ(p.DriverId, r.DriverId);
        EXPECT_EQ(p.AllocationOffset, r.AllocationOffset);
        EXPECT_EQ(p.PatchOffset, (3 + (r.PatchWord - at)) * 4) << "bytes from the buffer start";
        EXPECT_EQ(p.SplitOffset, 0u);
        EXPECT_EQ(context.AllocationList[p.AllocationIndex].hAllocation, refs[i].handle);
    }
    EXPECT_EQ(State().AllocationCount, 3u);
    EXPECT_EQ(State().PatchCount, refs.size());
    EXPECT_EQ(context.AllocationList[0].hAllocation, 0u);
    EXPECT_EQ(context.AllocationList[0].WriteOperation, 0u) << "the null entry";
    EXPECT_EQ(context.AllocationList[1].WriteOperation, 1u);
    EXPECT_EQ(context.AllocationList[2].WriteOperation, 1u);
}

TEST_F(CmdBuf, FullListsRefuseFurtherReferencesWithoutWriting) {
    struct Case {
        const char* name;
        uint32_t allocations, patches;
        uint32_t accepted;
    };
    // 8 allocation entries hold the null entry and 7 allocations; 8 patch entries hold 8 references.
    for (const Case& c : {Case{"allocation list of 8", 8, 100, 7}, Case{"patch list of 8", 100, 8, 8}}) {
        SCOPED_TRACE(c.name);
        rt::ResetRenderStandIn();
        UseSizes(0x1000, c.allocations, c.patches);
        CmdBufReset(&context);
        Manager().Error = 0;
        for (uint32_t i = 0; i < c.accepted; ++i) {
            CMDBUF_ALLOCATION_REQUEST r{};
            r.IsHandle = 1;
            r.Handle = 0x500 + i;
            r.PatchWord = context.CommandBuffer;
            ASSERT_NE(CmdBufAddAllocation(&context, &r), CMDBUF_NO_INDEX) << i;
        }
        EXPECT_EQ(Manager().Error, 0u);
        CMDBUF_ALLOCATION_REQUEST r{};
        r.IsHandle = 1;
        r.Handle = 0x5FF;
        r.PatchWord = context.CommandBuffer;
        const uint32_t allocations = State().AllocationCount;
        const uint32_t patches = State().PatchCount;
        EXPECT_EQ(CmdBufAddAllocation(&context, &r), CMDBUF_NO_INDEX);
        EXPECT_EQ(Manager().Error, CMDBUF_ERROR_NO_SPACE);
        EXPECT_EQ(State().AllocationCount, allocations);
        EXPECT_EQ(State().PatchCount, patches);
        EXPECT_LE(State().AllocationCount, c.allocations);
        EXPECT_LE(State().PatchCount, c.patches);
    }
}

// Buffers that reference many allocations, most of them again and again, across several submissions: each buffer's
// allocation list names the null entry first, then every allocation its references named, once, in the order of
// their first reference in that buffer; every patch entry names the list entry of its own reference's allocation; a
// reference answers the new-entry bit exactly when its allocation was not yet listed in the buffer; and the look-up
// without entering answers the entry, or none, as the list stands. The runtime hands back a new list at one
// submission and the same list at the next (its contents then those of the buffer before).
TEST_F(CmdBuf, ManyAllocationsAreListedOncePerBufferAndEachReferencePatchedToItsOwn) {
    constexpr uint32_t kAllocations = 700, kPatches = 4000;
    UseSizes(0x40000, kAllocations, kPatches);
    CmdBufReset(&context);
    // Handles of 1,100 allocations: runs handed out one after the other, and scattered ones.
    std::vector<D3DKMT_HANDLE> handles;
    for (uint32_t i = 0; i < 800; ++i)
        handles.push_back(0x1000 + 4 * i);
    for (uint32_t i = 0; i < 300; ++i)
        handles.push_back(0x40000000u + i * 0x10004u);
    // The expected lists of the buffer being filled, and of each buffer submitted.
    struct Buffer {
        std::vector<D3DKMT_HANDLE> listed{0}; // the null entry first
        std::vector<D3DKMT_HANDLE> referenced; // the allocation of each patch entry, in order
    };
    std::vector<Buffer> submitted;
    Buffer filling;
    size_t calls = 0;
    auto noteSubmissions = [&] {
        ASSERT_LE(Calls().size(), calls + 1) << "one submission at most per reservation";
        if (Calls().size() != calls) {
            submitted.push_back(filling);
            filling = Buffer{};
            calls = Calls().size();
        }
    };
    uint32_t step = 0;
    // A packet of `n` words, each referencing one allocation.
    auto packet = [&](const std::vector<D3DKMT_HANDLE>& named) {
        const uint32_t n = static_cast<uint32_t>(named.size());
        rt::RenderStandInConfig().zeroMembers = Calls().size() == 2 ? rt::kKeepAllocationList : 0;
        uint32_t* at = Reserve(n);
        ASSERT_NE(at, nullptr);
        noteSubmissions();
        for (uint32_t k = 0; k < n; ++k) {
            at[k] = 0;
            const D3DKMT_HANDLE h = named[k];
            const bool listed =
                std::find(filling.listed.begin(), filling.listed.end(), h) != filling.listed.end();
            const auto entry = static_cast<uint32_t>(
                std::find(filling.listed.begin(), filling.listed.end(), h) - filling.listed.begin());
            EXPECT_EQ(CmdBufListedAllocation(&context, h), h == 0 || !listed ? CMDBUF_NOT_LISTED : entry)
                << "step " << step << " handle " << h;
            CMDBUF_ALLOCATION_REQUEST r{};
            r.IsHandle = 1;
            r.Handle = h;
            r.DriverId = 0x20 + k;
            r.PatchWord = at + k;
            const uint32_t answer = CmdBufAddAllocation(&context, &r);
            if (!listed)
                filling.listed.push_back(h);
            filling.referenced.push_back(h);
            ASSERT_NE(answer, CMDBUF_NO_INDEX) << "step " << step;
            EXPECT_EQ(answer & ~CMDBUF_NEW_ALLOCATION, listed ? entry : filling.listed.size() - 1)
                << "step " << step << " handle " << h;
            EXPECT_EQ((answer & CMDBUF_NEW_ALLOCATION) != 0, !listed) << "step " << step << " handle " << h;
        }
        CmdBufCommit(&context, &n);
        ++step;
    };
    // Forwards, backwards and strided passes over the allocations (the first three over 400 of them), with the null
    // allocation among them.
    for (uint32_t pass = 0; pass < 6; ++pass) {
        for (uint32_t i = 0; i < handles.size(); i += 3) {
            std::vector<D3DKMT_HANDLE> named;
            for (uint32_t k = 0; k < 3 && i + k < handles.size(); ++k) {
                const uint32_t at = i + k;
                const uint32_t pick = pass % 3 == 0   ? at
                                      : pass % 3 == 1 ? static_cast<uint32_t>(handles.size()) - 1 - at
                                                      : (at * 37) % static_cast<uint32_t>(handles.size());
                named.push_back(handles[pick % (pass < 3 ? 400 : handles.size())]);
            }
            if (i % 90 == 0)
                named.push_back(0);
            packet(named);
        }
    }
    ASSERT_EQ(CmdBufKickoff(&context), HAL_OK);
    noteSubmissions();
    ASSERT_GE(submitted.size(), 4u) << "the passes span several buffers";
    ASSERT_EQ(submitted.size(), Calls().size());
    for (size_t b = 0; b < submitted.size(); ++b) {
        SCOPED_TRACE("buffer " + std::to_string(b));
        const plat::runtime::RenderCall& call = Calls()[b];
        const Buffer& want = submitted[b];
        ASSERT_EQ(call.numAllocations, want.listed.size());
        ASSERT_EQ(call.numPatchLocations, want.referenced.size());
        for (uint32_t i = 0; i < call.numAllocations; ++i)
            EXPECT_EQ(call.allocations[i].hAllocation, want.listed[i]) << "list entry " << i;
        for (uint32_t p = 0; p < call.numPatchLocations; ++p) {
            const uint32_t entry = call.patchLocations[p].AllocationIndex;
            ASSERT_LT(entry, call.numAllocations) << "patch entry " << p;
            EXPECT_EQ(call.allocations[entry].hAllocation, want.referenced[p]) << "patch entry " << p;
        }
    }
}

TEST_F(CmdBuf, AReservationThatStatesMoreEntriesThanRemainSubmitsFirst) {
    UseSizes(0x40000, 200, 200);
    EmitFill(4);
    for (uint32_t i = 0; i < 99; ++i) {
        CMDBUF_ALLOCATION_REQUEST r{};
        r.IsHandle = 1;
        r.Handle = 0x700 + i;
        r.PatchWord = context.CommandBuffer;
        CmdBufAddAllocation(&context, &r);
    }
    // 100 allocation entries and 101 patch entries left: the default margin does not submit.
    ASSERT_NE(Reserve(4), nullptr);
    EXPECT_TRUE(Calls().empty());
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST small{4, 3, &at, 0};
    EXPECT_EQ(CmdBufReserveWithRefs(&context, &small, 100), HAL_OK);
    EXPECT_TRUE(Calls().empty()) << "exactly enough left";
    CMDBUF_RESERVE_REQUEST large{4, 3, &at, 0};
    EXPECT_EQ(CmdBufReserveWithRefs(&context, &large, 101), HAL_OK);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].numAllocations, 100u);
    EXPECT_EQ(at, context.CommandBuffer);
    EXPECT_EQ(Manager().EntriesWanted, 0u) << "the count holds for one reservation";
}

// ---- the marker packet at class switches

uint32_t* g_markerAt = nullptr;
uint32_t g_markerCalls = 0;
uint32_t WriteMarker(HAL_CONTEXT*, uint32_t* at) {
    g_markerAt = at;
    ++g_markerCalls;
    at[0] = 0x7A000001;
    at[1] = 0x7A000002;
    return 2;
}

TEST_F(CmdBuf, TheMarkerPacketPrecedesASwitchToOrFromThe3DEngine) {
    struct Case {
        const char* name;
        std::vector<uint32_t> classes; // earlier reservations, each committed with 3 dwords
        uint32_t next;                 // the reservation looked at
        bool marker;
        bool slot55 = true;
        uint32_t bufferDwords = 0x10000;
    };
    const Case cases[] = {
        {"class 7 after class 3", {3}, 7, true},
        {"class 9 after class 7", {7}, 9, false},
        {"class 3 after class 10", {10}, 3, true},
        {"class 3 after class 3", {3}, 3, false},
        {"the first 3D reservation of a fresh manager", {}, 6, true},
        {"the first other reservation of a fresh manager", {}, 3, false},
        {"a reservation that caused a kickoff", {3}, 7, false, true, 256 + 4},
        {"no slot 55", {3}, 7, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rt::ResetRenderStandIn();
        UseSizes(c.bufferDwords * 4, 100, 100);
        ASSERT_EQ(DestroyCmdBufManager(&context, &context.CmdBufManager), HAL_OK);
        ASSERT_EQ(CreateCmdBufManager(&context, &context.CmdBufManager), HAL_OK);
        context.Current3D = NewFakeContext3D(1, c.slot55 ? WriteMarker : nullptr);
        for (uint32_t cls : c.classes)
            EmitFill(3, cls);
        g_markerCalls = 0;
        std::vector<uint32_t> before(context.CommandBuffer, context.CommandBuffer + State().Position);
        const uint32_t position = State().Position;
        uint32_t* at = Reserve(3, c.next);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(g_markerCalls, c.marker ? 1u : 0u);
        if (c.marker) {
            EXPECT_EQ(g_markerAt, context.CommandBuffer + position) << "the next free dword";
            EXPECT_EQ(State().Position, position + 2) << "the marker is committed at once";
            EXPECT_EQ(at, context.CommandBuffer + position + 2);
            // Its words are folded like any other.
            std::vector<uint32_t> all = before;
            all.push_back(0x7A000001);
            all.push_back(0x7A000002);
            std::array<uint32_t, 3> trailer = ExpectedTrailer(all);
            for (uint32_t j = 0; j < 3; ++j)
                EXPECT_EQ(State().Check[j], trailer[j]);
        }
        context.Current3D = nullptr;
    }
}

// ---- unlock of CPU-mapped surfaces

TEST_F(CmdBuf, OnlyAMappedSurfaceWithoutExemptKindIsUnlocked) {
    for (uint32_t lockCount : {0u, 1u, 3u}) {
        for (uint32_t kind : {0u, 0x200000u, 0x400000u}) {
            SCOPED_TRACE(testing::Message() << "lock count " << lockCount << " kind 0x" << std::hex << kind);
            FakeSurface surface{0x31, lockCount, kind | 0x20};
            CtxDoubles().surfaces = {&surface};
            CtxDoubles().unlocked.clear();
            Doubles().log.clear();
            CMDBUF_ALLOCATION_REQUEST r{};
            r.Surface = AsSurface(&surface);
            r.PatchWord = context.CommandBuffer;
            EXPECT_NE(CmdBufAddAllocation(&context, &r), CMDBUF_NO_INDEX);
            const bool unlock = lockCount != 0 && kind == 0;
            EXPECT_EQ(Doubles().Count("SetHalSurfaceLockCount"), unlock ? 1u : 0u);
            ASSERT_EQ(CtxDoubles().unlocked.size(), unlock ? 1u : 0u);
            if (unlock) {
                EXPECT_EQ(CtxDoubles().unlocked[0], AsSurface(&surface));
            } else {
                EXPECT_EQ(surface.lockCount, lockCount);
            }
            // The order: the count is set to 1 before the unlock.
            if (unlock) {
                EXPECT_LT(std::find(Doubles().log.begin(), Doubles().log.end(), "SetHalSurfaceLockCount"),
                          std::find(Doubles().log.begin(), Doubles().log.end(), "UnlockSurfaceAllocation"));
            }
        }
    }
}

// ---- idle mark, tables, creation

TEST_F(CmdBuf, EveryCommitClearsTheIdleMark) {
    EmitFill(5);
    EXPECT_EQ(Gpu().GpuIdle, 0u);
    EXPECT_EQ(WaitForIdle(&context, nullptr), 0u);
    EXPECT_EQ(Calls().size(), 1u) << "the wait submits the committed packets";
    EXPECT_EQ(Gpu().GpuIdle, 1u);
    EXPECT_EQ(WaitForIdle(&context, nullptr), 0u);
    EXPECT_EQ(Calls().size(), 1u);
    EmitFill(2);
    EXPECT_EQ(Gpu().GpuIdle, 0u);
    CmdBufEndGpuPacket(&context, nullptr);
    EXPECT_EQ(Gpu().GpuIdle, 0u);
    Gpu().GpuIdle = 1;
    CmdBufEndGpuPacket(&context, nullptr);
    EXPECT_EQ(Gpu().GpuIdle, 0u) << "ending a GPU packet clears it too";
}

uint32_t g_recordedKickoffs = 0;
uint32_t RecordKickoff(HAL_CONTEXT*) {
    ++g_recordedKickoffs;
    return 0;
}

TEST_F(CmdBuf, TheProcessWideRowCanBeChangedAndReset) {
    EXPECT_EQ(Manager().Ops, RuntimeCmdBufOps());
    const CMDBUF_KICKOFF original = CmdBufSetKickoff(RecordKickoff);
    EXPECT_EQ(original, DefaultRuntimeCmdBufOps()->pfnKickoff);
    g_recordedKickoffs = 0;
    CmdBufKickoff(&context);
    EXPECT_EQ(g_recordedKickoffs, 1u) << "managers point at the row, they do not copy it";
    EXPECT_EQ(CmdBufSetKickoff(nullptr), &RecordKickoff) << "the replaced hook is answered";
    EXPECT_EQ(std::memcmp(RuntimeCmdBufOps(), DefaultRuntimeCmdBufOps(), sizeof(CMDBUF_OPS)), 0)
        << "null puts the default kickoff back";
    RuntimeCmdBufOps()->pfnKickoff = RecordKickoff;
    ResetCmdBufOps();
    EXPECT_EQ(std::memcmp(RuntimeCmdBufOps(), DefaultRuntimeCmdBufOps(), sizeof(CMDBUF_OPS)), 0);
    CmdBufKickoff(&context);
    EXPECT_EQ(g_recordedKickoffs, 1u);
}

TEST_F(CmdBuf, CheckedKickoffWaitsForEveryGpuOfThePendingFenceSet) {
    uint32_t fences[HW_MAX_GPUS] = {10, 20, 0, 0};
    HW_MULTI_GPU_WAIT& wait = context.HwAdapter->MultiGpuWait;
    RuntimeCmdBufOps()->pfnKickoff = RecordKickoff;
    g_recordedKickoffs = 0;
    wait = HW_MULTI_GPU_WAIT{{10, 21, 0, 0}, 0x3, 1, fences};
    CmdBufKickoffChecked(&context);
    EXPECT_EQ(g_recordedKickoffs, 0u) << "GPU 1 has not passed its fence";
    EXPECT_EQ(wait.Pending, 1u);
    fences[1] = 21;
    CmdBufKickoffChecked(&context);
    EXPECT_EQ(g_recordedKickoffs, 1u);
    EXPECT_EQ(wait.Pending, 0u);
    // Wrap-aware: a value just past the wrap counts as passed.
    wait = HW_MULTI_GPU_WAIT{{0xFFFFFFF0u, 0, 0, 0}, 0x1, 1, fences};
    fences[0] = 5;
    CmdBufKickoffChecked(&context);
    EXPECT_EQ(g_recordedKickoffs, 2u);
    CmdBufKickoffChecked(&context);
    EXPECT_EQ(g_recordedKickoffs, 2u) << "nothing pending";
    ResetCmdBufOps();
}

// ---- the direct submission ring
// Doubles of the adapter's engine wait and sync-record query: each engine wait advances GPU 1's fence to the
// value the test gives; a query answers the completed value the test sets.
uint32_t g_engineWaits = 0;
uint32_t* g_gpu1Fence = nullptr;
uint32_t g_gpu1FenceAfterWait = 0;
uint32_t g_adapterCompleted = 0;
uint32_t AdvanceGpu1OnWait(HAL_CONTEXT*, uint32_t engine) {
    EXPECT_EQ(engine, CMDBUF_RING_WAIT_ENGINE);
    ++g_engineWaits;
    if (g_gpu1Fence)
        *g_gpu1Fence = g_gpu1FenceAfterWait;
    return 0;
}
void AnswerCompleted(HAL_CONTEXT*, SYNC_RECORD* record) {
    record->CompletedValue = g_adapterCompleted;
}

class DirectRing : public CmdBufTest {
protected:
    void SetUp() override {
        CmdBufTest::SetUp();
        savedOps = context.HwAdapter->Ops;
        ops = *savedOps;
        ops.pfnWaitEngine = AdvanceGpu1OnWait;
        ops.pfnQuerySyncRecord = AnswerCompleted;
        context.HwAdapter->Ops = &ops;
        g_engineWaits = 0;
        g_gpu1Fence = nullptr;
    }
    void TearDown() override {
        context.HwAdapter->Ops = savedOps;
        context.HwAdapter->AdapterSyncRecord = nullptr;
        ResetCmdBufOps();
        CmdBufTest::TearDown();
    }
    HW_DIRECT_RING& Ring() { return context.HwAdapter->DirectRing; }
    // Hands out and counts one entry with the fence.
    void Queue(uint32_t fence) {
        HW_RING_ENTRY* entry = GetDirectRingEntry(&context);
        ASSERT_NE(entry, nullptr);
        entry->Fence = fence;
        ASSERT_EQ(CountDirectRingEntry(&context, entry), 0u);
    }
    const HW_ADAPTER_OPS* savedOps = nullptr;
    HW_ADAPTER_OPS ops{};
};

TEST_F(DirectRing, WriteWaitsUntilAWrappedFenceOfGpu1IsPassed) {
    uint32_t fences[HW_MAX_GPUS] = {0, 0xFFFFFFE0u, 0, 0};
    HW_MULTI_GPU_WAIT& wait = context.HwAdapter->MultiGpuWait;
    wait.FenceValues = fences;
    RuntimeCmdBufOps()->pfnKickoff = RecordKickoff;
    g_recordedKickoffs = 0;
    g_gpu1Fence = &fences[1];
    g_gpu1FenceAfterWait = 0x10; // past the wrap
    const uint32_t packet[CMDBUF_RING_PACKET_WORDS] = {0x12345678, 0xFFFFFFF0u, 0, 0};
    WriteDirectRing(&context, packet, 0x2);
    EXPECT_EQ(wait.Pending, 0u) << "0x10 is at or after 0xFFFFFFF0";
    EXPECT_EQ(g_recordedKickoffs, 1u) << "submitted once before waiting";
    EXPECT_EQ(g_engineWaits, 1u);
    EXPECT_EQ(wait.GpuMask, 0x2u);
    EXPECT_EQ(wait.ExpectedFence[1], 0xFFFFFFF0u);

    // A GPU that never gets there: the wait gives up after its bound and leaves the set pending.
    g_engineWaits = 0;
    g_gpu1FenceAfterWait = 0xFFFFFFEFu;
    fences[1] = 0xFFFFFFEFu;
    WriteDirectRing(&context, packet, 0x2);
    EXPECT_EQ(wait.Pending, 1u);
    EXPECT_EQ(g_engineWaits, CMDBUF_RING_WAIT_POLLS);
    wait = HW_MULTI_GPU_WAIT{};
}

TEST_F(DirectRing, SelectPacketCopiesTheSlotMarkerToTheGpuOfTheMask) {
    Ring().MarkerBase = 0x00100000;
    struct Case {
        uint32_t mask, gpu;
    };
    const Case cases[] = {{0x2, 1}, {0x4, 2}, {0x8, 3}};
    uint32_t expectedMarker = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        const size_t before = Calls().size();
        EXPECT_EQ(EmitGpuSelectPacket(&context, c.mask), ++expectedMarker);
        ASSERT_EQ(Calls().size(), before + 1) << "committed and submitted at once";
        const std::vector<uint32_t> words = Calls().back().Dwords();
        ASSERT_GE(words.size(), CMDBUF_SELECT_PACKET_WORDS);
        EXPECT_EQ(words[0], 0x70000000u);
        EXPECT_EQ(words[1], 0x00100000u | 1) << "ring slot 0";
        EXPECT_EQ(words[2], (0x00100000u + c.gpu * 32) | 1);
        EXPECT_EQ(words[3], 0u);
    }
    // The slot is the ring's next entry.
    Queue(HW_RING_NO_FENCE);
    EmitGpuSelectPacket(&context, 0x2);
    EXPECT_EQ(Calls().back().Dwords()[1], (0x00100000u + 32) | 1);

    // No space: nothing written, no marker.
    const size_t before = Calls().size();
    context.CommandBufferSize = 0;
    EXPECT_EQ(EmitGpuSelectPacket(&context, 0x2), 0u);
    EXPECT_EQ(Calls().size(), before);
    EXPECT_EQ(Ring().SelectMarker, expectedMarker + 1);
}

TEST_F(DirectRing, EntriesAreHandedOutCountedAndRetiredInOrder) {
    SYNC_RECORD record{};
    record.Marker = SYNC_RECORD_MARKER;
    context.HwAdapter->AdapterSyncRecord = &record;
    EXPECT_EQ(IsDirectRingBusy(&context), 0u);
    EXPECT_EQ(SyncSubmittedBuffers(&context), 0u);

    // A handed-out entry stays free until it is counted; another pointer is refused.
    HW_RING_ENTRY* first = GetDirectRingEntry(&context);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Fence, HW_RING_NO_FENCE);
    EXPECT_EQ(GetDirectRingEntry(&context), first);
    EXPECT_EQ(CountDirectRingEntry(&context, first + 1), 1u);
    EXPECT_EQ(IsDirectRingBusy(&context), 0u);

    Queue(0xFFFFFFFEu);
    Queue(0x00000002u);
    Queue(0x00000005u);
    EXPECT_EQ(IsDirectRingBusy(&context), 1u);
    EXPECT_EQ(GetDirectRingEntry(&context), nullptr) << "all three pending";

    // The first two have been passed (across the wrap); the third has not.
    g_adapterCompleted = 0x00000003u;
    EXPECT_EQ(SyncSubmittedBuffers(&context), 2u);
    EXPECT_EQ(Ring().Count, 1u);
    EXPECT_EQ(Ring().Entries[0].Fence, HW_RING_NO_FENCE);
    EXPECT_EQ(Ring().Entries[2].Fence, 5u);
    // The freed entries are handed out again after the pending one.
    EXPECT_EQ(GetDirectRingEntry(&context), &Ring().Entries[0]);
    g_adapterCompleted = 0x00000005u;
    EXPECT_EQ(SyncSubmittedBuffers(&context), 1u);
    EXPECT_EQ(IsDirectRingBusy(&context), 0u);

    // Without a record to read, only entries without a fence retire.
    context.HwAdapter->AdapterSyncRecord = nullptr;
    Queue(HW_RING_NO_FENCE);
    Queue(1);
    EXPECT_EQ(SyncSubmittedBuffers(&context), 1u);
    EXPECT_EQ(Ring().Count, 1u);
}

TEST_F(CmdBuf, CreationFailsCleanlyWhenTheManagerOrItsStateCannotBeAllocated) {
    for (size_t nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        const size_t live = plat::win32::HeapLiveBlocks();
        CMDBUF_MANAGER* manager = reinterpret_cast<CMDBUF_MANAGER*>(0x1);
        plat::win32::HeapFailNth(nth);
        EXPECT_EQ(CreateCmdBufManager(&context, &manager), HAL_NOT_AVAILABLE);
        plat::win32::HeapFailNth(0);
        EXPECT_EQ(manager, reinterpret_cast<CMDBUF_MANAGER*>(0x1)) << "nothing stored";
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);
    }
    // A manager whose context uses another submission mode needs that mode's table, which is not there.
    context.SubmissionMode = 0;
    CMDBUF_MANAGER* manager = nullptr;
    EXPECT_EQ(CreateCmdBufManager(&context, &manager), HAL_NOT_AVAILABLE);
    EXPECT_EQ(manager, nullptr);
    context.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
    CMDBUF_MANAGER* none = nullptr;
    EXPECT_EQ(DestroyCmdBufManager(&context, &none), HAL_OK);
}

} // namespace
