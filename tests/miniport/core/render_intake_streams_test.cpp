// A draw that fetches its vertices from the streams reads them at the addresses the stream registers hold, as many
// streams as the stream control register gives. DxgkDdiRender lets such a draw through only when the same buffer
// wrote the stream control register and the address of every stream the draw fetches with an entry that names
// memory: a register left from a buffer before holds another process's stream, or the 0 of "nothing bound". The
// layouts are written out here: register packet 0x9 with (count - 1) in bits 18-27 and the register in bits 0-15;
// the stream control register 0x1C00 with the count of streams less one in bits 4-7; stream s's address in
// 0x1C10 + 4s.
#include <gtest/gtest.h>

#include <string>

#include "render_fixture.h"

namespace {

using orx_test::AllocationEntry;
using orx_test::kLocalSegment;
using orx_test::PatchEntry;
using orx_test::WithTrailer;

constexpr ULONG kStreamAllocationAddress = 0x00400000;

constexpr ULONG StreamRegisters(ULONG reg, ULONG count) {
    return 0x90000000u | (count - 1) << 18 | reg;
}
constexpr ULONG kStreamControl = 0x1C00;
constexpr ULONG kStreamAddress = 0x1C10;
constexpr ULONG StreamCount(ULONG streams) {
    return (streams - 1) << 4;
}
// The draw forms: sequential (0x208…, the count in the low bits, nothing follows), inline 16-bit indices (0x200…,
// two indices a word), an index buffer (0x204…, one address word), inline vertices (0x1…, dwords per vertex in
// bits 19-24).
constexpr ULONG kSequential = 0x20800003;
constexpr ULONG kInlineIndices = 0x20000003;
constexpr ULONG kIndexBuffer = 0x20400003;
constexpr ULONG kStreamInlineVertices = 0x10000000u | 4u << 19 | 3u;

// A buffer built packet by packet, with the patch entries its address words need.
struct StreamBuffer {
    std::vector<ULONG> words;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;

    StreamBuffer& Count(ULONG streams) {
        words.insert(words.end(), {StreamRegisters(kStreamControl, 1), StreamCount(streams)});
        return *this;
    }
    // Streams first..first+n-1, each with an entry on allocation `index` (class 28 + s), 4 KB apart.
    StreamBuffer& Streams(ULONG first, ULONG n, ULONG index = 0) {
        words.push_back(StreamRegisters(kStreamAddress + 4 * first, n));
        for (ULONG s = first; s < first + n; ++s) {
            // The empty entry (list entry 1) may have offset 0 only.
            patches.push_back(PatchEntry(index, PATCH_KIND_BIT0_FIRST + s, 4 * static_cast<ULONG>(words.size()),
                                         index == 0 ? 0x1000 * s : 0));
            words.push_back(0);
        }
        return *this;
    }
    // Stream s written as 0 with no entry: nothing bound.
    StreamBuffer& Unbound(ULONG s) {
        words.insert(words.end(), {StreamRegisters(kStreamAddress + 4 * s, 1), 0});
        return *this;
    }
    StreamBuffer& Draw(ULONG form) {
        words.push_back(form);
        if (form == kInlineIndices)
            words.insert(words.end(), {0x00010000, 0x00000002});
        if (form == kIndexBuffer) {
            patches.push_back(PatchEntry(0, PATCH_SPLIT, 4 * static_cast<ULONG>(words.size()), 0x8000));
            words.push_back(0);
        }
        if (form == kStreamInlineVertices)
            for (ULONG k = 0; k < 12; ++k)
                words.push_back(0x3F800000);
        return *this;
    }
};

struct StreamCase {
    std::string name;
    StreamBuffer buffer;
    bool allowed;
};

class RenderIntakeStreamsTest : public orx_test::RenderTest {
protected:
    // List entry 0 is the fixture's allocation, entry 1 the empty entry (no allocation).
    NTSTATUS Render(const StreamBuffer& b) {
        allocations_ = {AllocationEntry(kLocalSegment, kStreamAllocationAddress), DXGK_ALLOCATIONLIST{}};
        // Every buffer also sets the surfaces its draws write, ahead of the case's words.
        std::vector<ULONG> packets = b.words;
        patches_ = b.patches;
        orx_test::PrependDrawSurfaces(&packets, &patches_, 0);
        dma_.assign(kDmaBytes + 16, 0xEE);
        const std::vector<ULONG> words = WithTrailer(packets);
        args_ = Args(PlaceCommand(words), static_cast<ULONG>(4 * words.size()));
        return DxgkDdiRender(&node_, &args_);
    }
    void Check(const StreamCase& c) {
        SCOPED_TRACE(c.name);
        const NTSTATUS status = Render(c.buffer);
        if (c.allowed) {
            EXPECT_EQ(status, STATUS_SUCCESS);
            EXPECT_EQ(args_.pDmaBuffer, dma_.data() + 4 * (orx_test::kDrawSurfaceWords + c.buffer.words.size()));
            return;
        }
        EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(args_.pDmaBuffer, dma_.data()) << "the DMA buffer did not advance";
        for (const D3DDDI_PATCHLOCATIONLIST& p : c.buffer.patches) {
            ULONG copied;
            std::memcpy(&copied, dma_.data() + 4 * orx_test::kDrawSurfaceWords + p.PatchOffset, 4);
            EXPECT_EQ(copied, c.buffer.words[p.PatchOffset / 4]) << "the word at " << p.PatchOffset << " was patched";
        }
        // The same process goes on with a good buffer that sets its streams.
        EXPECT_EQ(Render(StreamBuffer{}.Count(2).Streams(0, 2).Draw(kSequential)), STATUS_SUCCESS);
    }
    DXGKARG_RENDER args_{};
};

TEST_F(RenderIntakeStreamsTest, EveryDrawFromTheStreamsNeedsTheCountAndEachFetchedStreamSetInItsBuffer) {
    std::vector<StreamCase> cases;
    for (const ULONG form : {kSequential, kInlineIndices, kIndexBuffer}) {
        const std::string f = form == kSequential      ? "sequential"
                              : form == kInlineIndices ? "inline indices"
                                                       : "index buffer";
        cases.push_back({f + ": neither count nor stream", StreamBuffer{}.Draw(form), false});
        cases.push_back({f + ": a count and no stream", StreamBuffer{}.Count(1).Draw(form), false});
        cases.push_back({f + ": a stream and no count", StreamBuffer{}.Streams(0, 1).Draw(form), false});
        cases.push_back({f + ": one stream, set", StreamBuffer{}.Count(1).Streams(0, 1).Draw(form), true});
        cases.push_back(
            {f + ": two streams, only stream 0 set", StreamBuffer{}.Count(2).Streams(0, 1).Draw(form), false});
        cases.push_back(
            {f + ": two streams, only stream 1 set", StreamBuffer{}.Count(2).Streams(1, 1).Draw(form), false});
        cases.push_back({f + ": two streams, both set", StreamBuffer{}.Count(2).Streams(0, 2).Draw(form), true});
        cases.push_back({f + ": two streams set in two packets",
                         StreamBuffer{}.Count(2).Streams(1, 1).Streams(0, 1).Draw(form), true});
        cases.push_back({f + ": sixteen streams, all set", StreamBuffer{}.Count(16).Streams(0, 16).Draw(form), true});
        cases.push_back(
            {f + ": sixteen streams, the last one not", StreamBuffer{}.Count(16).Streams(0, 15).Draw(form), false});
        cases.push_back(
            {f + ": the streams set after the draw", StreamBuffer{}.Count(1).Draw(form).Streams(0, 1), false});
        cases.push_back(
            {f + ": the count written after the draw", StreamBuffer{}.Streams(0, 1).Draw(form).Count(1), false});
    }
    for (const StreamCase& c : cases)
        Check(c);
}

TEST_F(RenderIntakeStreamsTest, TheLastCountAndTheLastAddressWrittenDecide) {
    const std::vector<StreamCase> cases = {
        {"the count raised past the streams set", StreamBuffer{}.Count(1).Streams(0, 1).Count(2).Draw(kSequential),
         false},
        {"the count lowered to the streams set", StreamBuffer{}.Count(3).Streams(0, 2).Count(2).Draw(kSequential),
         true},
        {"a stream unbound after it was set", StreamBuffer{}.Count(2).Streams(0, 2).Unbound(1).Draw(kSequential),
         false},
        {"an unbound stream past the count", StreamBuffer{}.Count(1).Streams(0, 1).Unbound(1).Draw(kSequential), true},
        {"an unbound stream set again", StreamBuffer{}.Count(1).Unbound(0).Streams(0, 1).Draw(kSequential), true},
        {"a second draw after a stream is unbound",
         StreamBuffer{}.Count(1).Streams(0, 1).Draw(kSequential).Unbound(0).Draw(kSequential), false},
    };
    for (const StreamCase& c : cases)
        Check(c);
}

TEST_F(RenderIntakeStreamsTest, TheEmptyEntryNamesNoStream) {
    // Stream 0 written as 0 with an entry on the empty list entry: the word the graphics kernel patches to the
    // 0 of nothing bound. Drawn from, it is refused; with the draw's streams set otherwise, it passes.
    StreamBuffer empty;
    empty.Count(1).Streams(0, 1, 1).Draw(kSequential);
    Check({"a stream set with the empty entry, drawn from", empty, false});
    StreamBuffer past;
    past.Count(1).Streams(0, 1).Streams(1, 1, 1).Draw(kSequential);
    Check({"the empty entry on a stream the draw does not fetch", past, true});
    StreamBuffer overwritten;
    overwritten.Count(1).Streams(0, 1).Streams(0, 1, 1).Draw(kSequential);
    Check({"a stream set, then set to the empty entry", overwritten, false});
}

TEST_F(RenderIntakeStreamsTest, AnEntryOnTheStreamCountIsRefused) {
    // The count is read before the entries are patched in: patched with the address 0x004000F0 (the allocation at
    // 0x00400000, offset 0xF0), its bits 4-7 would have the draw fetch sixteen streams where one was checked.
    StreamBuffer patchedCount;
    patchedCount.Count(1);
    patchedCount.patches.push_back(PatchEntry(0, PATCH_PLAIN, 4, 0xF0));
    patchedCount.Streams(0, 1).Draw(kSequential);
    Check({"an entry on the stream count", patchedCount, false});
    // Drawn from or not, a patched count is no count the intake can vouch for.
    StreamBuffer noDraw;
    noDraw.Count(1);
    noDraw.patches.push_back(PatchEntry(0, PATCH_PLAIN, 4, 0xF0));
    Check({"an entry on the stream count, no draw", noDraw, false});
}

TEST_F(RenderIntakeStreamsTest, InlineVerticesNeedNoStream) {
    Check({"inline vertices, no stream", StreamBuffer{}.Draw(kStreamInlineVertices), true});
    Check({"inline vertices after a count of two with no stream", StreamBuffer{}.Count(2).Draw(kStreamInlineVertices),
           true});
}

TEST_F(RenderIntakeStreamsTest, StreamsSetByTheBufferBeforeDoNotCount) {
    // A buffer that sets its streams and draws, then one of the same process that only draws: the registers still
    // hold the first buffer's streams, but the second named none of them.
    ASSERT_EQ(Render(StreamBuffer{}.Count(1).Streams(0, 1).Draw(kSequential)), STATUS_SUCCESS);
    Check({"a draw after a buffer that set the streams", StreamBuffer{}.Draw(kSequential), false});
    Check({"a draw after a buffer that set the streams, its count written", StreamBuffer{}.Count(1).Draw(kSequential),
           false});
}

TEST_F(RenderIntakeStreamsTest, TheFuzzFindingsShapeIsRefused) {
    // No allocation at all: a vertex program, fetch descriptors (0x1C60) and a count, no stream address, then
    // sequential draws.
    allocations_.clear();
    patches_.clear();
    const std::vector<ULONG> packets = {StreamRegisters(0x1A00, 1),
                                        0x00000000,
                                        StreamRegisters(0x1000, 2),
                                        0x00000000,
                                        0x00000000,
                                        StreamRegisters(0x1C60, 1),
                                        0x000000BC,
                                        StreamRegisters(kStreamControl, 1),
                                        StreamCount(1),
                                        kSequential,
                                        kSequential};
    dma_.assign(kDmaBytes + 16, 0xEE);
    const std::vector<ULONG> words = WithTrailer(packets);
    DXGKARG_RENDER args = Args(PlaceCommand(words), static_cast<ULONG>(4 * words.size()));
    EXPECT_EQ(DxgkDdiRender(&node_, &args), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(args.pDmaBuffer, dma_.data());
    EXPECT_EQ(Render(StreamBuffer{}.Count(1).Streams(0, 1).Draw(kSequential)), STATUS_SUCCESS);
}

} // namespace

namespace render_intake_streams_test {
namespace {

// A sequential draw of `count` vertices from two streams at byte offsets `first` and `second` of the fixture's
// allocation: stream 0's stride 3 dwords, stream 1's 2 dwords (0x1C50 bytes 0 and 1), and the fetch descriptors
// (0x1C60 bytes: bits 0-1 dwords - 1, bit 6 skipped, bit 7 the last) given. The engine shares the descriptors out in
// fetch order, each stream taking them while its dwords are fewer than its stride.
StreamBuffer TwoStreamDraw(ULONG first, ULONG second, ULONG count, ULONG descriptors, bool strides = true) {
    StreamBuffer b;
    b.Count(2);
    b.words.push_back(StreamRegisters(kStreamAddress, 2));
    b.patches.push_back(PatchEntry(0, PATCH_KIND_BIT0_FIRST, 4 * static_cast<ULONG>(b.words.size()), first));
    b.words.push_back(0);
    b.patches.push_back(PatchEntry(0, PATCH_KIND_BIT0_FIRST + 1, 4 * static_cast<ULONG>(b.words.size()), second));
    b.words.push_back(0);
    if (strides)
        b.words.insert(b.words.end(), {StreamRegisters(0x1C50, 1), 3u | 2u << 8});
    b.words.insert(b.words.end(), {StreamRegisters(0x1C60, 1), descriptors, 0x20800000u | count});
    return b;
}

} // namespace
} // namespace render_intake_streams_test

// Each stream a sequential draw fetches holds (count - 1) strides and the furthest dword its descriptors read from
// its offset: the last vertex that ends at the allocation's end passes, one dword or one vertex more is refused.
// Stream 0 (3 dwords a vertex) takes the 3-dword descriptor, stream 1 (2 dwords) the 2-dword one after it. A stride
// the buffer did not write is taken at its widest, 255 dwords.
TEST_F(RenderIntakeStreamsTest, ASequentialDrawsStreamsHoldEveryVertexItFetches) {
    using render_intake_streams_test::TwoStreamDraw;
    constexpr ULONG kEnd = orx_test::kFixtureAllocationBytes;
    constexpr ULONG kThreeThenTwo = 0x02u | 0x81u << 8;     // 3 dwords, then 2 dwords (the last)
    constexpr ULONG kThreeSkipThenOne = 0x02u | 0xC0u << 8; // 3 dwords, then a skipped last dword (read as last)
    const std::vector<StreamCase> cases = {
        {"both end at the last byte", TwoStreamDraw(kEnd - 2 * 12 - 12, kEnd - 2 * 8 - 8, 3, kThreeThenTwo), true},
        {"stream 0 a dword past", TwoStreamDraw(kEnd - 2 * 12 - 8, kEnd - 2 * 8 - 8, 3, kThreeThenTwo), false},
        {"stream 1 a dword past", TwoStreamDraw(kEnd - 2 * 12 - 12, kEnd - 2 * 8 - 4, 3, kThreeThenTwo), false},
        {"one vertex more", TwoStreamDraw(kEnd - 2 * 12 - 12, kEnd - 2 * 8 - 8, 4, kThreeThenTwo), false},
        {"as many vertices as stream 1 holds from its start", TwoStreamDraw(0, kEnd - 8 * 100, 100, kThreeThenTwo),
         true},
        {"one more", TwoStreamDraw(0, kEnd - 8 * 100, 101, kThreeThenTwo), false},
        {"no vertex", TwoStreamDraw(kEnd - 4, kEnd - 4, 0, kThreeThenTwo), true},
        {"a last descriptor read though marked skipped",
         TwoStreamDraw(kEnd - 2 * 12 - 12, kEnd - 2 * 8 - 4, 3, kThreeSkipThenOne), true},
        {"its one dword past", TwoStreamDraw(kEnd - 2 * 12 - 12, kEnd - 2 * 8, 3, kThreeSkipThenOne), false},
        // Stream 0 then takes both descriptors (5 dwords, fewer than its stride), stream 1 none.
        {"strides not written: 255 dwords, ending at the last byte",
         TwoStreamDraw(kEnd - 2 * 1020 - 20, 0, 3, kThreeThenTwo, false), true},
        {"strides not written: a dword past", TwoStreamDraw(kEnd - 2 * 1020 - 16, 0, 3, kThreeThenTwo, false), false},
    };
    for (const StreamCase& c : cases)
        Check(c);
}
