// DxgkDdiRender's intake keeps the engine inside the caller's allocations: every address word is taken with the
// bytes the engine reaches from it (a 2D rectangle at its pitch, a DMA copy's length, an index buffer's indices, a
// residual's size), and each must end inside the allocation its patch entry names; register packets stay inside
// their window; the progress write needs an entry on an allocation the buffer writes. Every bound is tried at its
// edge: the last buffer allowed and the first refused. The expected reaches are worked out here from the packet
// layouts, not taken from the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "render_fixture.h"
#include "shared/command_parser.h"

namespace {

using orx_test::AllocationEntry;
using orx_test::g_FixtureAllocation;
using orx_test::kFixtureAllocationBytes;
using orx_test::kLocalSegment;
using orx_test::PatchEntry;
using orx_test::WithTrailer;

constexpr ULONG kReachAllocationAddress = 0x00400000;
constexpr ULONG kBytes = kFixtureAllocationBytes; // the allocation every entry names

// ---------------------------------------------------------------- packet words, written out by their layouts
// Register packet: 0x9 in the top nibble, (count - 1) in bits 18-27, the register in the low 16 bits (bit 16: the
// display registers).
constexpr ULONG ReachRegisters(ULONG reg, ULONG count) {
    return 0x90000000u | (count - 1) << 18 | reg;
}
constexpr ULONG kDisplay = 0x10000;
// 2D packets: 0x44, raster operation in bits 16-23, the form in bits 1-9, clip bits 0x0C00, key bits 0x5000.
constexpr ULONG kFill = 0x44F0027C;
constexpr ULONG kBlit = 0x44CC0240;
constexpr ULONG kClip = 0x0C00;
constexpr ULONG kSurfaceCopy = 0x44CC0348;
constexpr ULONG kBlockCopy = 0x44CC0048;
constexpr ULONG kMemorySource = 0x80000000;
// Pitch words: the pitch in bytes, bits 16-17 the format (0: 16-bit pixels, 1: 32-bit), bit 18 tiled.
constexpr ULONG Pitch32(ULONG bytes) {
    return 0x10000 | bytes;
}
constexpr ULONG Pitch16(ULONG bytes) {
    return bytes;
}
constexpr ULONG kTiled = 0x40000;
constexpr ULONG Point(ULONG x, ULONG y) {
    return y << 16 | x;
}
constexpr ULONG Size(ULONG width, ULONG height) {
    return height << 16 | width;
}
// DMA copy: 0x70, (units - 1) in the low 24 bits, 16 bytes a unit; source, destination, 0.
constexpr ULONG DmaCopy(ULONG bytes) {
    return 0x70000000u | (bytes / 16 - 1);
}
// Index-buffer draw: 0x20400000, bit 24 for 32-bit indices, the count in the low 18 bits; one address word.
constexpr ULONG IndexBufferDraw(ULONG count, bool wide) {
    return 0x20400000u | (wide ? 0x01000000u : 0u) | count;
}
// Inline vertices: 0x1…, the dwords per vertex in bits 19-24, the count in the low bits; one vertex of one dword.
constexpr ULONG kInlineVertex = 0x10000000u | 1u << 19 | 1u;
// Inline 16-bit indices: 0x2…, the count in the low 18 bits, two indices a word.
constexpr ULONG InlineIndices16(ULONG count) {
    return 0x20000000u | count;
}
// The size field of the decoder's 0x5 headers as the user-mode driver fills it for `bytes` of data:
// ((bytes + 31) >> 4) & 0x1FFFE, the bytes rounded up to 32 in 16-byte units, bit 0 left to the memory flag.
constexpr ULONG DecodeSizeField(ULONG bytes) {
    return ((bytes + 31) >> 4) & 0x1FFFE;
}
// What the engine reads for such a field: the bytes rounded up to whole 32-byte units.
constexpr ULONG DecodeReach(ULONG bytes) {
    return (bytes + 31) / 32 * 32;
}
// Macroblock command: 0x5002…, the residual's size field, no vectors in the pattern word.
constexpr ULONG Macroblock(ULONG residualBytes) {
    return 0x50020000u | DecodeSizeField(residualBytes);
}
// Loop-filter control word: 0x5…, the picture's macroblock count in bits 17-27, the control data's size field
// (6 bytes a macroblock); its address word carries bit 31.
constexpr ULONG LoopFilter(ULONG macroblocks) {
    return 0x50000000u | (macroblocks & 0x7FF) << 17 | DecodeSizeField(6 * macroblocks);
}
constexpr ULONG kLoopFilterAddressFlag = 0x80000000u;

// The 2D rectangle's last byte, plus one, in a linear surface: its last row's start and its right edge.
constexpr ULONG LinearReach(ULONG pitch, ULONG unit, ULONG x, ULONG y, ULONG width, ULONG height) {
    return (y + height - 1) * pitch + (x + width) * unit;
}

// A register packet's header followed by its `count` values.
std::vector<ULONG> WithValues(ULONG header, ULONG count) {
    std::vector<ULONG> words = {header};
    for (ULONG k = 0; k < count; ++k)
        words.push_back(0x100 + k);
    return words;
}

struct ReachCase {
    std::string name;
    std::vector<ULONG> packets;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    bool allowed;
    bool writeMarked = true;   // the allocation-list entry says the buffer writes the allocation
    bool filterTarget = false; // list entry 1 is the loop filter's target (FilterTarget below)
};

// The loop filter's target: a 1920 x 1088 picture of the decoder's own format (120 x 68 macroblocks, a pitch of
// 3840 bytes) in an allocation of its own, list entry 1 of a case with `filterTarget`. The case's words and entries
// move on behind its word (0x2028, class 58) and the picture register (0x1D30: `width` x `height` macroblocks in
// bits 0-6 and 16-22 with the filter pass's bits).
constexpr ULONG kFilterTargetWidth = 1920, kFilterTargetLines = 1088, kFilterTargetPitch = 3840;
ReachCase AfterFilterTarget(ReachCase c, ULONG width, ULONG height) {
    std::vector<ULONG> packets = {ReachRegisters(0x2028, 1), orx_test::DecodeSurfaceWord(width),
                                  ReachRegisters(0x1D30, 1), 0x04004000u | height << 16 | width};
    packets.insert(packets.end(), c.packets.begin(), c.packets.end());
    c.packets = packets;
    for (D3DDDI_PATCHLOCATIONLIST& p : c.patches)
        p.PatchOffset += 16;
    c.patches.insert(c.patches.begin(), PatchEntry(1, 58, 4, 0));
    c.filterTarget = true;
    return c;
}

// A case of a draw that fetches from the streams, after the stream control register (0x1C00: one stream) and
// stream 0's address (0x1C10, a class-28 entry at offset 0) that such a draw needs in its buffer, and the surfaces
// every draw needs (render_fixture.h): the case's words move on, and its entries with them.
ReachCase AfterStreams(ReachCase c) {
    std::vector<ULONG> packets = {ReachRegisters(0x1C00, 1), 0, ReachRegisters(0x1C10, 1), 0};
    packets.insert(packets.end(), c.packets.begin(), c.packets.end());
    c.packets = packets;
    for (D3DDDI_PATCHLOCATIONLIST& p : c.patches)
        p.PatchOffset += 16;
    c.patches.insert(c.patches.begin(), PatchEntry(0, PATCH_KIND_BIT0_FIRST, 12, 0));
    // And the surfaces every draw writes, ahead of them.
    orx_test::PrependDrawSurfaces(&c.packets, &c.patches, 0);
    return c;
}

class RenderIntakeReachTest : public orx_test::RenderTest {
protected:
    // Renders one case; a refused one must leave the DMA buffer and the lists where they were and patch nothing,
    // and a good buffer goes through after it.
    void Check(const ReachCase& c) {
        SCOPED_TRACE(c.name);
        DXGK_ALLOCATIONLIST entry = AllocationEntry(kLocalSegment, kReachAllocationAddress);
        entry.WriteOperation = c.writeMarked ? 1 : 0;
        allocations_ = {entry};
        if (c.filterTarget) {
            filterTarget_ = DRIVER_ALLOCATION{};
            filterTarget_.HwFormat = orx_test::kDecodeTargetFormat;
            filterTarget_.PitchPixels = kFilterTargetWidth;
            filterTarget_.AlignedHeight = kFilterTargetLines;
            filterTarget_.PitchBytes = kFilterTargetPitch;
            filterTarget_.AllocationSize = kFilterTargetPitch * kFilterTargetLines;
            filterTarget_.Alignment = 0x1000;
            filterTargetOpened_ = DEVICE_ALLOCATION{&filterTarget_, &node_};
            DXGK_ALLOCATIONLIST target = AllocationEntry(kLocalSegment, 0x01000000);
            target.hDeviceSpecificAllocation = &filterTargetOpened_;
            allocations_.push_back(target);
        }
        patches_ = c.patches;
        dma_.assign(kDmaBytes + 16, 0xEE);
        const std::vector<ULONG> words = WithTrailer(c.packets);
        DXGKARG_RENDER args = Args(PlaceCommand(words), static_cast<ULONG>(4 * words.size()));
        const NTSTATUS status = DxgkDdiRender(&node_, &args);
        if (c.allowed) {
            EXPECT_EQ(status, STATUS_SUCCESS);
            EXPECT_EQ(args.pDmaBuffer, dma_.data() + 4 * c.packets.size());
            return;
        }
        EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(args.pDmaBuffer, dma_.data()) << "the DMA buffer did not advance";
        for (const D3DDDI_PATCHLOCATIONLIST& p : c.patches) {
            ULONG copied;
            std::memcpy(&copied, dma_.data() + p.PatchOffset, 4);
            EXPECT_EQ(copied, c.packets[p.PatchOffset / 4]) << "the word at " << p.PatchOffset << " was patched";
        }
        // The same device goes on with a good buffer.
        patches_.clear();
        const std::vector<ULONG> good = WithTrailer({ReachRegisters(0x2800, 1), 0x1234});
        DXGKARG_RENDER again = Args(PlaceCommand(good), static_cast<ULONG>(4 * good.size()));
        EXPECT_EQ(DxgkDdiRender(&node_, &again), STATUS_SUCCESS);
    }
    void CheckAll(const std::vector<ReachCase>& cases) {
        for (const ReachCase& c : cases)
            Check(c);
    }
    DRIVER_ALLOCATION filterTarget_{};
    DEVICE_ALLOCATION filterTargetOpened_{};
};

// A case list of the last offset allowed and the first refused for a reach: `build` makes the case's packets
// and patches for an entry offset.
template <typename Build>
void AddEdge(std::vector<ReachCase>* cases, const std::string& name, ULONG reach, ULONG step, Build build) {
    ASSERT_LE(reach, kBytes) << name;
    ReachCase last = build(kBytes - reach);
    last.name = name + ", last offset inside";
    last.allowed = true;
    ReachCase first = build(kBytes - reach + step);
    first.name = name + ", first offset past";
    first.allowed = false;
    cases->push_back(last);
    cases->push_back(first);
    // Offsets that a 32-bit sum would wrap onto the allocation: 256 MB past it and 4 KB below it.
    for (ULONG wild : {0x10000000u, 0xFFFFF000u}) {
        ReachCase w = build(wild);
        w.name = name + ", offset " + std::to_string(wild);
        w.allowed = false;
        cases->push_back(w);
    }
}

// ---------------------------------------------------------------- 2D packets
TEST_F(RenderIntakeReachTest, AFillReachesTheLastByteOfItsRectangleAndNoFurther) {
    std::vector<ReachCase> cases;
    struct Fill {
        const char* name;
        ULONG pitchWord, unit, pitch, x, y, width, height;
    };
    const Fill fills[] = {
        {"32-bit fill", Pitch32(256), 4, 256, 3, 5, 10, 7},
        {"16-bit fill", Pitch16(128), 2, 128, 1, 2, 60, 3},
        {"one pixel", Pitch32(64), 4, 64, 0, 0, 1, 1},
        {"rows wider than the pitch", Pitch32(16), 4, 16, 0, 0, 8, 4},
    };
    for (const Fill& f : fills) {
        const ULONG reach = LinearReach(f.pitch, f.unit, f.x, f.y, f.width, f.height);
        AddEdge(&cases, f.name, reach, 4, [&](ULONG offset) {
            return ReachCase{"",
                             {kFill, 0, f.pitchWord, Point(f.x, f.y), Size(f.width, f.height)},
                             {PatchEntry(0, PATCH_KIND_BIT0_48, 4, offset)},
                             false};
        });
    }
    // A position word past the destination: the rectangle starts 64 KB in, on a correctly placed entry.
    cases.push_back({"position past the destination",
                     {kFill, 0, Pitch32(256), Point(0, 256), Size(1, 1)},
                     {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0)},
                     false});
    cases.push_back({"the same fill one row higher",
                     {kFill, 0, Pitch32(256), Point(0, 255), Size(1, 1)},
                     {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0)},
                     true});
    // The largest rectangle the words can give, at offset 0.
    cases.push_back({"a 65535 x 65535 fill",
                     {kFill, 0, Pitch32(0xFFFF), Point(0xFFFF, 0xFFFF), Size(0xFFFF, 0xFFFF)},
                     {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0)},
                     false});
    CheckAll(cases);
}

TEST_F(RenderIntakeReachTest, ATiledDestinationReachesWholeRowsOfTiles) {
    // A tiled surface is stored in 4 KB tiles up to 32 rows high: rows 0-32 of a 256-byte pitch take two rows of
    // tiles, 64 rows of 256 bytes.
    std::vector<ReachCase> cases;
    AddEdge(&cases, "tiled fill of 33 rows", 64 * 256, 4, [](ULONG offset) {
        return ReachCase{"",
                         {kFill, 0, Pitch32(256) | kTiled, Point(0, 0), Size(64, 33)},
                         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, offset)},
                         false};
    });
    cases.push_back({"tiled rectangle wider than its pitch",
                     {kFill, 0, Pitch32(256) | kTiled, Point(60, 0), Size(8, 1)},
                     {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0)},
                     false});
    CheckAll(cases);
}

TEST_F(RenderIntakeReachTest, ABlitFromMemoryReachesItsSourceRowsAtTheSourcePitch) {
    // Header, destination, pitch word, [two clip words], position, size, then the source flag, the source
    // address (class 46) and the source pitch word (dwords from bit 12).
    std::vector<ReachCase> cases;
    for (const bool clipped : {false, true}) {
        const std::string name = clipped ? "clipped blit" : "blit";
        const ULONG sourceAt = clipped ? 8 : 6; // the source address word
        const ULONG width = 20, rows = 9, sourcePitchBytes = 128;
        auto words = [&](ULONG destinationPoint) {
            std::vector<ULONG> w = {kBlit | (clipped ? kClip : 0u), 0, Pitch32(256)};
            if (clipped)
                w.insert(w.end(), {Point(0, 0), Point(100, 100)});
            w.insert(w.end(), {destinationPoint, Size(width, rows), kMemorySource, 0, (sourcePitchBytes / 4) << 12});
            return w;
        };
        // The source: rows - 1 whole pitches and one row of 32-bit pixels.
        AddEdge(&cases, name + " source", (rows - 1) * sourcePitchBytes + width * 4, 4, [&](ULONG offset) {
            return ReachCase{
                "",
                words(Point(0, 0)),
                {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_ADD_KIND_BITS, 4 * sourceAt, offset)},
                false};
        });
        AddEdge(&cases, name + " destination", LinearReach(256, 4, 7, 3, width, rows), 4, [&](ULONG offset) {
            return ReachCase{
                "",
                words(Point(7, 3)),
                {PatchEntry(0, PATCH_KIND_BIT0_48, 4, offset), PatchEntry(0, PATCH_ADD_KIND_BITS, 4 * sourceAt, 0)},
                false};
        });
        cases.push_back(
            {name + " without its source entry", words(Point(0, 0)), {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0)}, false});
    }
    // Class 46 adds the allocation's address to the word as the user-mode driver wrote it: that word's address
    // counts as offset.
    std::vector<ULONG> added = {kBlit, 0, Pitch32(256), 0, Size(1, 1), kMemorySource, kBytes - 4, 0};
    cases.push_back({"source word already holding the allocation's last dword",
                     added,
                     {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_ADD_KIND_BITS, 24, 0)},
                     true});
    cases.push_back({"source word holding the allocation's end",
                     {kBlit, 0, Pitch32(256), 0, Size(1, 1), kMemorySource, kBytes, 0},
                     {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_ADD_KIND_BITS, 24, 0)},
                     false});
    CheckAll(cases);
}

TEST_F(RenderIntakeReachTest, ASurfaceCopyReachesBothRectanglesAtTheirOwnPitches) {
    // Header, destination and its pitch word, source and its pitch word, source point, destination point, size.
    std::vector<ReachCase> cases;
    const ULONG size = Size(16, 4);
    AddEdge(&cases, "copy source", LinearReach(512, 4, 8, 10, 16, 4), 4, [&](ULONG offset) {
        return ReachCase{"",
                         {kSurfaceCopy, 0, Pitch32(64), 0, Pitch32(512), Point(8, 10), Point(0, 0), size},
                         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_KIND_BIT0_49, 12, offset)},
                         false};
    });
    AddEdge(&cases, "copy destination", LinearReach(64, 4, 0, 30, 16, 4), 4, [&](ULONG offset) {
        return ReachCase{"",
                         {kSurfaceCopy, 0, Pitch32(64), 0, Pitch32(512), Point(0, 0), Point(0, 30), size},
                         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, offset), PatchEntry(0, PATCH_KIND_BIT0_49, 12, 0)},
                         false};
    });
    CheckAll(cases);
}

TEST_F(RenderIntakeReachTest, ABlockCopyNeedsBothSurfacesNamedByTheSameBuffer) {
    // The set-up registers 0x2008 (destination) and 0x2010 (source), each with its pitch word after it, then the
    // continuation header and one (source point, destination point, size) triplet.
    const std::vector<ULONG> triplet = {kBlockCopy, Point(0, 0), Point(4, 4), Size(2, 2)};
    auto with = [&](std::vector<ULONG> setup, std::vector<D3DDDI_PATCHLOCATIONLIST> patches, bool allowed,
                    const char* name) {
        setup.insert(setup.end(), triplet.begin(), triplet.end());
        return ReachCase{name, setup, patches, allowed};
    };
    CheckAll({
        with({ReachRegisters(0x2008, 4), 0, Pitch32(64), 0, Pitch32(64)},
             {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_KIND_BIT0_49, 12, 0)}, true,
             "both surfaces"),
        with({ReachRegisters(0x2008, 2), 0, Pitch32(64)}, {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0)}, false,
             "the destination alone"),
        with({ReachRegisters(0x2010, 2), 0, Pitch32(64)}, {PatchEntry(0, PATCH_KIND_BIT0_49, 4, 0)}, false,
             "the source alone"),
        with({}, {}, false, "neither"),
    });
}

// A block copy's triplets reach the rectangles they name on the surfaces the set-up gave: the destination's at
// the destination pitch word, the source's at its own. Each bound at its edge, on the set-up registers and on a
// surface copy's surfaces, and for a triplet after the first.
TEST_F(RenderIntakeReachTest, ABlockCopyKeepsEveryTripletInsideItsSurfaces) {
    // Destination pitch 64 bytes of 32-bit pixels, source pitch 128 bytes of 32-bit pixels.
    const ULONG sourcePoint = Point(3, 2), destinationPoint = Point(5, 7), size = Size(6, 4);
    const ULONG destinationReach = LinearReach(64, 4, 5, 7, 6, 4);
    const ULONG sourceReach = LinearReach(128, 4, 3, 2, 6, 4);
    auto registers = [&](ULONG destinationOffset, ULONG sourceOffset, std::vector<ULONG> triplets) {
        std::vector<ULONG> w = {ReachRegisters(0x2008, 4), 0, Pitch32(64), 0, Pitch32(128), kBlockCopy};
        w.insert(w.end(), triplets.begin(), triplets.end());
        return ReachCase{"",
                         w,
                         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, destinationOffset),
                          PatchEntry(0, PATCH_KIND_BIT0_49, 12, sourceOffset)},
                         false};
    };
    std::vector<ReachCase> cases;
    AddEdge(&cases, "set-up destination", destinationReach, 4, [&](ULONG offset) {
        return registers(offset, 0, {sourcePoint, destinationPoint, size});
    });
    AddEdge(&cases, "set-up source", sourceReach, 4, [&](ULONG offset) {
        return registers(0, offset, {sourcePoint, destinationPoint, size});
    });
    // The second triplet of a run is the one that reaches furthest.
    AddEdge(&cases, "second triplet's destination", destinationReach, 4, [&](ULONG offset) {
        return registers(offset, 0, {Point(0, 0), Point(0, 0), Size(1, 1), sourcePoint, destinationPoint, size});
    });
    // A 16-bit source under a 32-bit destination: the engine reads each source pixel 32 bits wide, so the last
    // one reaches 2 bytes past the source's 16-bit rectangle.
    AddEdge(&cases, "16-bit source read 32 bits wide", LinearReach(128, 2, 3, 2, 6, 4) + 2, 2, [&](ULONG offset) {
        return ReachCase{
            "",
            {ReachRegisters(0x2008, 4), 0, Pitch32(64), 0, Pitch16(128), kBlockCopy, sourcePoint, Point(0, 0), size},
            {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_KIND_BIT0_49, 12, offset)},
            false};
    });
    // On a surface copy's surfaces: the copy itself is a 1 x 1 rectangle at the origin, the triplet after it is
    // the larger one.
    auto afterCopy = [&](ULONG destinationOffset, ULONG sourceOffset) {
        return ReachCase{"",
                         {kSurfaceCopy, 0, Pitch32(64), 0, Pitch32(128), 0, 0, Size(1, 1), kBlockCopy, sourcePoint,
                          destinationPoint, size},
                         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, destinationOffset),
                          PatchEntry(0, PATCH_KIND_BIT0_49, 12, sourceOffset)},
                         false};
    };
    AddEdge(&cases, "copy's destination", destinationReach, 4, [&](ULONG offset) { return afterCopy(offset, 0); });
    AddEdge(&cases, "copy's source", sourceReach, 4, [&](ULONG offset) { return afterCopy(0, offset); });
    CheckAll(cases);
}

// The engine copies a block between the set-up registers' surfaces when any of them was written after the last
// surface copy, else between that copy's: the triplet is checked against the surfaces the engine will use.
TEST_F(RenderIntakeReachTest, ABlockCopyUsesTheSurfacesSetUpLast) {
    const ULONG far = kBytes - 64; // an entry offset that leaves one row of 64 bytes
    const std::vector<ULONG> bigTriplet = {kBlockCopy, Point(0, 0), Point(0, 0), Size(16, 16)};
    auto join = [](std::vector<std::vector<ULONG>> parts) {
        std::vector<ULONG> w;
        for (const auto& part : parts)
            w.insert(w.end(), part.begin(), part.end());
        return w;
    };
    const std::vector<ULONG> setup = {ReachRegisters(0x2008, 4), 0, Pitch32(64), 0, Pitch32(64)};
    const std::vector<ULONG> copy = {kSurfaceCopy, 0, Pitch32(64), 0, Pitch32(64), 0, 0, Size(1, 1)};
    CheckAll({
        // Registers leaving one row, then a copy on whole allocations: the copy's surfaces are used.
        {"set-up, then a copy",
         join({setup, copy, bigTriplet}),
         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, far), PatchEntry(0, PATCH_KIND_BIT0_49, 12, far),
          PatchEntry(0, PATCH_KIND_BIT0_48, 24, 0), PatchEntry(0, PATCH_KIND_BIT0_49, 32, 0)},
         true},
        // A copy on whole allocations, then registers leaving one row: the registers' surfaces are used.
        {"a copy, then the set-up",
         join({copy, setup, bigTriplet}),
         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_KIND_BIT0_49, 12, 0),
          PatchEntry(0, PATCH_KIND_BIT0_48, 36, far), PatchEntry(0, PATCH_KIND_BIT0_49, 44, far)},
         false},
        // A copy, then only the destination's pitch word rewritten: the engine takes the set-up registers, whose
        // addresses this buffer never set.
        {"a copy, then one pitch register",
         join({copy, {ReachRegisters(0x200C, 1), Pitch32(64)}, bigTriplet}),
         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_KIND_BIT0_49, 12, 0)},
         false},
        // Addresses and pitch words in separate packets, the pitch words first.
        {"pitch words before the addresses",
         join({{ReachRegisters(0x200C, 1), Pitch32(64)},
               {ReachRegisters(0x2014, 1), Pitch32(64)},
               {ReachRegisters(0x2008, 1), 0},
               {ReachRegisters(0x2010, 1), 0},
               bigTriplet}),
         {PatchEntry(0, PATCH_KIND_BIT0_48, 20, 0), PatchEntry(0, PATCH_KIND_BIT0_49, 28, 0)},
         true},
        {"addresses without their pitch words",
         join({{ReachRegisters(0x2008, 1), 0}, {ReachRegisters(0x2010, 1), 0}, bigTriplet}),
         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_KIND_BIT0_49, 12, 0)},
         false},
    });
}

// An entry may sit only on an address word. One on a size, pitch, position or point word would rewrite that word
// with an address after the intake computed the reach from it. Each packet's address words take their entries
// (the allowed case); the same packet with one more entry on each data word in turn is refused.
TEST_F(RenderIntakeReachTest, AnEntryOnADataWordOfA2DPacketIsRefused) {
    struct Packet {
        std::string name;
        std::vector<ULONG> words;
        std::vector<D3DDDI_PATCHLOCATIONLIST> entries; // those on its address words
    };
    const std::vector<Packet> packets = {
        {"fill", {kFill, 0, Pitch32(64), Point(1, 1), Size(2, 2)}, {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0)}},
        {"clipped blit from memory",
         {kBlit | kClip, 0, Pitch32(64), Point(0, 0), Point(8, 8), Point(1, 1), Size(2, 2), kMemorySource, 0,
          (64 / 4) << 12},
         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_ADD_KIND_BITS, 32, 0)}},
        {"blit with inline source",
         {kBlit, 0, Pitch32(64), Point(1, 1), Size(1, 1), 1, 0x12345678},
         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0)}},
        {"surface copy",
         {kSurfaceCopy, 0, Pitch32(64), 0, Pitch32(64), Point(1, 1), Point(2, 2), Size(2, 2)},
         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_KIND_BIT0_49, 12, 0)}},
        {"block copy after its set-up",
         {ReachRegisters(0x2008, 4), 0, Pitch32(64), 0, Pitch32(64), kBlockCopy, Point(1, 1), Point(2, 2), Size(2, 2)},
         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_KIND_BIT0_49, 12, 0)}},
    };
    std::vector<ReachCase> cases;
    for (const Packet& p : packets) {
        // A register packet after the 2D packet, so that the last data word is not the buffer's last.
        std::vector<ULONG> words = p.words;
        words.insert(words.end(), {ReachRegisters(0x2800, 1), 9});
        cases.push_back({p.name + ", entries on its address words only", words, p.entries, true});
        for (ULONG k = 1; k < p.words.size(); ++k) {
            bool address = false, header = false;
            for (const D3DDDI_PATCHLOCATIONLIST& e : p.entries)
                address |= e.PatchOffset == 4 * k;
            header = (p.words[k] >> 28) != 0 && p.words[k] != kMemorySource; // the block copy's header
            if (address || header)
                continue;
            std::vector<D3DDDI_PATCHLOCATIONLIST> entries = p.entries;
            entries.push_back(PatchEntry(0, PATCH_KIND_BIT0_48, 4 * k, 0));
            std::sort(entries.begin(), entries.end(),
                      [](const auto& a, const auto& b) { return a.PatchOffset < b.PatchOffset; });
            cases.push_back({p.name + ", an entry on word " + std::to_string(k), words, entries, false});
        }
    }
    CheckAll(cases);
}

// ---------------------------------------------------------------- memory copies, index buffers, residuals
TEST_F(RenderIntakeReachTest, ADmaCopyReachesItsWholeLengthOnBothSides) {
    std::vector<ReachCase> cases;
    for (const ULONG bytes : {16u, 0x2000u}) {
        for (const bool source : {true, false}) {
            const std::string name =
                std::string(source ? "copy source" : "copy destination") + " of " + std::to_string(bytes) + " bytes";
            AddEdge(&cases, name, bytes, 16, [&](ULONG offset) {
                return ReachCase{"",
                                 {DmaCopy(bytes), 0, 0, 0},
                                 {PatchEntry(0, PATCH_ALIGNED16_FIRST, 4, source ? offset : 0),
                                  PatchEntry(0, PATCH_ALIGNED16_LAST, 8, source ? 0 : offset)},
                                 false};
            });
        }
    }
    // 16 MB (unit count 0xFFFFF) from an allocation of 64 KB.
    cases.push_back({"a 16 MB copy",
                     {0x700FFFFF, 0, 0, 0},
                     {PatchEntry(0, PATCH_ALIGNED16_FIRST, 4, 0), PatchEntry(0, PATCH_ALIGNED16_LAST, 8, 0)},
                     false});
    CheckAll(cases);
}

// An entry's driver id must be one of the classes its word takes. The id 0xFFFFFFFF, which the register table uses
// to say that a word has no other class, is no class: the patch writes such an entry as a plain address, without
// the memory-kind bits of a DMA copy's words, and the engine then copied from address 0 of another memory.
TEST_F(RenderIntakeReachTest, AnEntryOfNoClassIsRefusedOnEveryAddressWord) {
    constexpr ULONG kNoClass = 0xFFFFFFFFu;
    auto copy = [](ULONG sourceClass, ULONG destinationClass) {
        return std::vector<D3DDDI_PATCHLOCATIONLIST>{PatchEntry(0, sourceClass, 4, 0),
                                                     PatchEntry(0, destinationClass, 8, 0x1000)};
    };
    const std::vector<ReachCase> cases = {
        {"copy, classes 62 and 63", {DmaCopy(16), 0, 0, 0}, copy(PATCH_ALIGNED16_FIRST, PATCH_ALIGNED16_LAST), true},
        {"copy source of no class", {DmaCopy(16), 0, 0, 0}, copy(kNoClass, PATCH_ALIGNED16_LAST), false},
        {"copy destination of no class", {DmaCopy(16), 0, 0, 0}, copy(PATCH_ALIGNED16_FIRST, kNoClass), false},
        {"render target of no class", {ReachRegisters(0x2040, 1), 0}, {PatchEntry(0, kNoClass, 4, 0)}, false},
        {"vertex stream of no class", {ReachRegisters(0x1C10, 1), 0}, {PatchEntry(0, kNoClass, 4, 0)}, false},
    };
    CheckAll(cases);
}

TEST_F(RenderIntakeReachTest, AnIndexBufferDrawReachesItsCountOfIndices) {
    std::vector<ReachCase> cases;
    for (const bool wide : {false, true}) {
        const ULONG count = 0x300;
        AddEdge(&cases, wide ? "32-bit indices" : "16-bit indices", count * (wide ? 4 : 2), 4, [&](ULONG offset) {
            return AfterStreams(
                ReachCase{"", {IndexBufferDraw(count, wide), 0}, {PatchEntry(0, PATCH_SPLIT, 4, offset)}, false});
        });
    }
    CheckAll(cases);
}

TEST_F(RenderIntakeReachTest, AMacroblockReachesItsResidual) {
    // The pictures every macroblock command needs: the fixture's allocation holds a 64 x 64 target (4 x 4
    // macroblocks, 8 KB), which the residuals share.
    orx_test::DescribeFixtureSurface(orx_test::kDecodeTargetFormat, 64, 64, 128);
    std::vector<ReachCase> cases;
    // Residuals of the sizes the driver writes: off-host IDCT coefficients (4 bytes each) and the fixed sizes of
    // six 8 x 8 blocks of bytes (0x18) and of 16-bit values (0x30).
    for (ULONG bytes : {1024u, 4u * 37u, 6u * 64u, 6u * 128u})
        AddEdge(&cases, "residual of " + std::to_string(bytes) + " bytes", DecodeReach(bytes), 16, [=](ULONG offset) {
            ReachCase c{"", {Macroblock(bytes), 0, 0, 0}, {PatchEntry(0, PATCH_DWORD_ADDRESS, 4, offset)}, false};
            orx_test::PrependDecodePictures(&c.packets, &c.patches, 0, 4);
            return c;
        });
    static_assert(Macroblock(6 * 64) == 0x50020018u && Macroblock(6 * 128) == 0x50020030u);
    CheckAll(cases);
}

TEST_F(RenderIntakeReachTest, ALoopFilterControlWordReachesItsControlData) {
    std::vector<ReachCase> cases;
    // A 45 x 36 picture and a one-macroblock picture (whose header has the form of a macroblock command), each
    // filtering a target this buffer set. The engine reads the whole control data: 6 bytes a macroblock, rounded up
    // to 32.
    struct Picture {
        ULONG width, height;
    };
    for (const Picture picture : {Picture{45, 36}, Picture{1, 1}, Picture{120, 68}}) {
        const ULONG macroblocks = picture.width * picture.height;
        const ULONG bytes = DecodeReach(6 * macroblocks);
        AddEdge(&cases, std::to_string(macroblocks) + " macroblocks", bytes, 16, [&](ULONG offset) {
            return AfterFilterTarget(ReachCase{"",
                                               {LoopFilter(macroblocks), kLoopFilterAddressFlag},
                                               {PatchEntry(0, PATCH_DWORD_ADDRESS, 4, offset)},
                                               false},
                                     picture.width, picture.height);
        });
    }
    // The four passes of a picture, each control word with its own entry.
    std::vector<ULONG> passes;
    std::vector<D3DDDI_PATCHLOCATIONLIST> entries;
    for (ULONG pass = 0; pass < 4; ++pass) {
        passes.insert(passes.end(),
                      {ReachRegisters(0x1D30, 1), 0x04004000u | pass << 23, LoopFilter(1620), kLoopFilterAddressFlag});
        entries.push_back(PatchEntry(0, PATCH_DWORD_ADDRESS, 16 * pass + 12, 0x100));
    }
    cases.push_back(AfterFilterTarget({"four passes", passes, entries, true}, 45, 36));
    // Without its entry, or with an entry of another class, the address word is refused.
    cases.push_back(AfterFilterTarget({"no entry", {LoopFilter(1620), kLoopFilterAddressFlag}, {}, false}, 45, 36));
    cases.push_back(AfterFilterTarget(
        {"another class", {LoopFilter(1620), kLoopFilterAddressFlag}, {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0)}, false},
        45, 36));
    // Cut short by the end of the buffer.
    cases.push_back(AfterFilterTarget({"no address word", {LoopFilter(1620)}, {}, false}, 45, 36));
    CheckAll(cases);
}

// ---------------------------------------------------------------- registers
TEST_F(RenderIntakeReachTest, AnAddressRegisterStartsInsideItsAllocation) {
    std::vector<ReachCase> cases;
    // The render target (0x2040, class 1), a texture unit (0x2180 with the unit's next register, class 12) and
    // a vertex stream (0x1C10, class 28): at least one dword from the address.
    AddEdge(&cases, "render target", 4, 4, [](ULONG offset) {
        return ReachCase{
            "", {ReachRegisters(0x2040, 1), 0}, {PatchEntry(0, PATCH_PLAIN_FAMILY_FIRST, 4, offset)}, false};
    });
    AddEdge(&cases, "texture", 4, 4, [](ULONG offset) {
        return ReachCase{
            "", {ReachRegisters(0x2180, 2), 0, 0}, {PatchEntry(0, PATCH_SHIFTED_PAIR_FIRST, 4, offset)}, false};
    });
    AddEdge(&cases, "vertex stream", 4, 4, [](ULONG offset) {
        return ReachCase{"", {ReachRegisters(0x1C10, 1), 0}, {PatchEntry(0, PATCH_KIND_BIT0_FIRST, 4, offset)}, false};
    });
    CheckAll(cases);
}

TEST_F(RenderIntakeReachTest, ARegisterPacketStaysInsideItsWindow) {
    CheckAll({
        {"one value at the window's last register", {ReachRegisters(0xFFFC, 1), 7}, {}, true},
        {"two values ending at the last register", {ReachRegisters(0xFFF8, 2), 7, 8}, {}, true},
        {"three values from 0xFFF8", {ReachRegisters(0xFFF8, 3), 7, 8, 9}, {}, false},
        {"three values from 0xFFFC", {ReachRegisters(0xFFFC, 3), 7, 8, 9}, {}, false},
        {"64 values from 0xFF00", WithValues(ReachRegisters(0xFF00, 64), 64), {}, true},
        {"65 values from 0xFF00", WithValues(ReachRegisters(0xFF00, 65), 65), {}, false},
    });
}

// The registers whose words the intake checks (the stream control register 0x1C00, the address registers from the
// vertex streams at 0x1C10 to the texture units at 0x2180 + 16u, and the data words up to the last texture-coordinate
// descriptor 0x22CC) are checked wherever a packet starts: before them, on them or among them. Packets wholly
// outside pass on their range; a word of 0 stands for an unbound stream; a pitch or descriptor word carries no
// entry; a texture unit's address (a shifted pair) is never a packet's last value.
TEST_F(RenderIntakeReachTest, ARegisterPacketIsCheckedWhereverItStarts) {
    const ULONG stream = PATCH_KIND_BIT0_FIRST, target = PATCH_PLAIN_FAMILY_FIRST, unit = PATCH_SHIFTED_PAIR_FIRST;
    const std::vector<ULONG> belowToStream = {ReachRegisters(0x1BF8, 7), 1, 2, 0, 4, 5, 6, 0x40};
    std::vector<ULONG> belowToUnbound = belowToStream;
    belowToUnbound.back() = 0;
    CheckAll({
        {"ending just below the stream control register", WithValues(ReachRegisters(0x1BF0, 4), 4), {}, true},
        {"starting just past the last descriptor", WithValues(ReachRegisters(0x22D0, 4), 4), {}, true},
        {"from below into a stream address without its entry", belowToStream, {}, false},
        {"from below into a stream address with its entry", belowToStream, {PatchEntry(0, stream, 28)}, true},
        {"from below into an unbound stream's 0", belowToUnbound, {}, true},
        {"from below onto the render target without its entry", {ReachRegisters(0x2038, 3), 1, 2, 0x40}, {}, false},
        {"from below onto the render target with its entry",
         {ReachRegisters(0x2038, 3), 1, 2, 0},
         {PatchEntry(0, target, 12)},
         true},
        {"starting on the target's pitch word with an entry on it",
         {ReachRegisters(0x2044, 2), 0, 0},
         {PatchEntry(0, target, 4)},
         false},
        {"an entry on the last descriptor word", {ReachRegisters(0x22C8, 2), 0, 0}, {PatchEntry(0, target, 8)}, false},
        {"a texture address as the last value, a packet after it",
         {ReachRegisters(0x2178, 3), 1, 2, 0, ReachRegisters(0x2800, 1), 5},
         {PatchEntry(0, unit, 12)},
         false},
        {"a texture address followed by its size word",
         {ReachRegisters(0x2178, 4), 1, 2, 0, 0},
         {PatchEntry(0, unit, 12)},
         true},
    });
}

TEST_F(RenderIntakeReachTest, DisplayRegistersOnlyInsideTheOverlayAndFlipBlock) {
    // The block is 0x8184-0x8210; its address registers (0x81B0, 0x81BC, 0x81C0, 0x81D0) and the overlay units'
    // source words (0x81A0, 0x81A4, 0x81CC, 0x81D8, 0x81E8, 0x8204), which need their unit's start, are kept out of
    // these ranges.
    CheckAll({
        {"first register", WithValues(ReachRegisters(0x8184, 1) | kDisplay, 1), {}, true},
        {"one below", WithValues(ReachRegisters(0x8180, 1) | kDisplay, 1), {}, false},
        {"one below, two values", WithValues(ReachRegisters(0x8180, 2) | kDisplay, 2), {}, false},
        {"last register", WithValues(ReachRegisters(0x8210, 1) | kDisplay, 1), {}, true},
        {"one past", WithValues(ReachRegisters(0x8214, 1) | kDisplay, 1), {}, false},
        {"ending at the last", WithValues(ReachRegisters(0x8208, 3) | kDisplay, 3), {}, true},
        {"ending one past", WithValues(ReachRegisters(0x8208, 4) | kDisplay, 4), {}, false},
        {"starting at the first", WithValues(ReachRegisters(0x8184, 7) | kDisplay, 7), {}, true},
        {"an engine packet at the same registers", WithValues(ReachRegisters(0x8214, 1), 1), {}, true},
    });
}

TEST_F(RenderIntakeReachTest, TheProgressWriteNeedsAnEntryOnAnAllocationTheBufferWrites) {
    // The value register 0x2094, then the address register 0x2098 whose bits 0-1 start the store.
    const std::vector<ULONG> oneWrite = {ReachRegisters(0x2094, 2), 5, 0x00100000 | 1};
    const std::vector<ULONG> twoWrites = {ReachRegisters(0x2094, 1), 5, ReachRegisters(0x2098, 1), 0x00100000 | 1};
    CheckAll({
        {"one packet, raw address", oneWrite, {}, false},
        {"two one-value packets, raw address", twoWrites, {}, false},
        {"one packet, entry keeping the write bits",
         {ReachRegisters(0x2094, 2), 5, 1},
         {PatchEntry(0, 60, 8, 0)},
         true},
        {"two packets, entry keeping the write bits",
         {ReachRegisters(0x2094, 1), 5, ReachRegisters(0x2098, 1), 1},
         {PatchEntry(0, 61, 12, kBytes - 4)},
         true},
        {"entry at the allocation's end", {ReachRegisters(0x2098, 1), 1}, {PatchEntry(0, 60, 4, kBytes)}, false},
        {"entry of a plain class", {ReachRegisters(0x2098, 1), 1}, {PatchEntry(0, PATCH_PLAIN, 4, 0)}, false},
        {"entry on an allocation not marked for writing",
         {ReachRegisters(0x2098, 1), 1},
         {PatchEntry(0, 60, 4, 0)},
         false,
         false},
        {"the address register's sync form", {0x90002098u | 3, 0x00100000}, {}, false},
        {"the value register alone", {ReachRegisters(0x2094, 1), 5}, {}, true},
    });
}

// An empty list entry names no memory. A 3D address register with nothing bound may point at it as a word of 0 at
// offset 0 (the address the graphics kernel gives such an entry, like an unbound register's 0); any offset, any
// address already in the word, or a packet's address word on it is refused.
TEST_F(RenderIntakeReachTest, AnEmptyListEntryStandsOnlyForNothingBound) {
    struct EmptyCase {
        const char* name;
        std::vector<ULONG> packets;
        D3DDDI_PATCHLOCATIONLIST patch;
        NTSTATUS expected;
    };
    const EmptyCase cases[] = {
        {"render target, word 0, offset 0",
         {ReachRegisters(0x2040, 1), 0},
         PatchEntry(0, PATCH_PLAIN_FAMILY_FIRST, 4, 0),
         STATUS_SUCCESS},
        {"render target, offset 4",
         {ReachRegisters(0x2040, 1), 0},
         PatchEntry(0, PATCH_PLAIN_FAMILY_FIRST, 4, 4),
         STATUS_INVALID_PARAMETER},
        {"render target, offset of another allocation",
         {ReachRegisters(0x2040, 1), 0},
         PatchEntry(0, PATCH_PLAIN_FAMILY_FIRST, 4, kReachAllocationAddress),
         STATUS_INVALID_PARAMETER},
        {"texture, an address in the word",
         {ReachRegisters(0x2180, 2), kReachAllocationAddress, 0},
         PatchEntry(0, PATCH_SHIFTED_PAIR_FIRST, 4, 0),
         STATUS_INVALID_PARAMETER},
        {"fill destination, offset 0",
         {kFill, 0, Pitch32(64), 0, Size(1, 1)},
         PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0),
         STATUS_INVALID_PARAMETER},
        {"progress write, offset 0", {ReachRegisters(0x2098, 1), 0}, PatchEntry(0, 60, 4, 0), STATUS_INVALID_PARAMETER},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(c.name);
        DXGK_ALLOCATIONLIST empty{};
        empty.WriteOperation = 1;
        allocations_ = {empty};
        patches_ = {c.patch};
        const std::vector<ULONG> words = WithTrailer(c.packets);
        DXGKARG_RENDER args = Args(PlaceCommand(words), static_cast<ULONG>(4 * words.size()));
        EXPECT_EQ(DxgkDdiRender(&node_, &args), c.expected);
    }
}

// ---------------------------------------------------------------- the packet grammar under the intake
// Inline 16-bit indices take two to a word, the odd last one alone in its word: a packet after them is read at
// its own header, and the buffer passes; read one word early, the index word would be taken as a header.
TEST_F(RenderIntakeReachTest, InlineSixteenBitIndicesTakeHalfAWordEach) {
    for (ULONG count = 1; count <= 5; ++count) {
        SCOPED_TRACE(count);
        const ULONG indexWords = (count + 1) / 2;
        std::vector<ULONG> words = {InlineIndices16(count)};
        for (ULONG k = 0; k < indexWords; ++k)
            words.push_back(0x00070006u + k); // top nibble clear: no packet header
        const ULONG header = static_cast<ULONG>(words.size());
        words.insert(words.end(), {ReachRegisters(0x2040, 1), 0});
        EXPECT_EQ(ParseCommandPacket(words.data(), static_cast<uint32_t>(words.size())).Words, 1 + indexWords);
        Check(AfterStreams({"indices then the render target",
                            words,
                            {PatchEntry(0, PATCH_PLAIN_FAMILY_FIRST, 4 * header + 4, 0)},
                            true}));
    }
}

// A clipped blit from memory has its two clip words before the position: its source flag is the eighth word and
// the source address (class 46) the ninth, with the source pitch word last.
TEST_F(RenderIntakeReachTest, AClippedBlitFromMemoryKeepsItsClipWords) {
    const std::vector<ULONG> blit = {kBlit | kClip, 0,          Pitch32(64),   Point(0, 0), Point(8, 8),
                                     Point(1, 1),   Size(2, 2), kMemorySource, 0,           (64 / 4) << 12};
    EXPECT_EQ(ParseCommandPacket(blit.data(), static_cast<uint32_t>(blit.size())).Words, blit.size());
    std::vector<ULONG> then = blit;
    then.insert(then.end(), {ReachRegisters(0x2800, 1), 9});
    CheckAll({
        {"with both entries",
         then,
         {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0), PatchEntry(0, PATCH_ADD_KIND_BITS, 32, 0)},
         true},
        {"without the source entry", then, {PatchEntry(0, PATCH_KIND_BIT0_48, 4, 0)}, false},
    });
}

// ---------------------------------------------------------------- the patch list beside the packets
// An entry patches the word it names and, for a texture's shifted pair, the word after it too. A pair on a packet's
// last value would rewrite the next packet's header after the intake read it: refused, wherever the header is.
TEST_F(RenderIntakeReachTest, AShiftedPairNeverReachesTheNextHeader) {
    // Texture unit 0's address (0x2180, class 12) and its size word after it; unit 15's address (0x2270, class 27).
    CheckAll({
        {"pair on the last value of a packet",
         {ReachRegisters(0x2180, 1), 0, ReachRegisters(0x2800, 1), 9},
         {PatchEntry(0, PATCH_SHIFTED_PAIR_FIRST, 4, 0)},
         false},
        {"pair on the value before the last",
         {ReachRegisters(0x2180, 2), 0, 0, ReachRegisters(0x2800, 1), 9},
         {PatchEntry(0, PATCH_SHIFTED_PAIR_FIRST, 4, 0)},
         true},
        {"pair on the last value of the buffer's first packet, a draw after it",
         {ReachRegisters(0x2270, 1), 0, kInlineVertex, 0x3F800000},
         {PatchEntry(0, PATCH_SHIFTED_PAIR_LAST, 4, 0)},
         false},
    });
}

// The entries come in the order of the words they patch, so that each address word meets all of its entries when
// the walk reaches it. An entry listed after one that patches a later word would reach an address word the walk had
// already decided: here the render target, a second time, 256 MB past the allocation.
TEST_F(RenderIntakeReachTest, EntriesOutOfOrderAreRefused) {
    // The render target, then streams 1 and 2 (0x1C14 and 0x1C18: classes 28 to 43; stream 2 unbound, 0).
    const std::vector<ULONG> packets = {ReachRegisters(0x2040, 1), 0, ReachRegisters(0x1C14, 2), 7, 0};
    const ULONG stream1 = PATCH_KIND_BIT0_FIRST + 1, stream2 = PATCH_KIND_BIT0_FIRST + 2;
    CheckAll({
        {"in order", packets, {PatchEntry(0, PATCH_PLAIN_FAMILY_FIRST, 4, 0), PatchEntry(0, stream1, 12, 0)}, true},
        {"a second entry on the render target after a later word",
         packets,
         {PatchEntry(0, PATCH_PLAIN_FAMILY_FIRST, 4, 0), PatchEntry(0, stream1, 12, 0),
          PatchEntry(0, PATCH_PLAIN_FAMILY_FIRST, 4, 0x10000000)},
         false},
        {"two entries on stream words swapped",
         packets,
         {PatchEntry(0, PATCH_PLAIN_FAMILY_FIRST, 4, 0), PatchEntry(0, stream2, 16, 0), PatchEntry(0, stream1, 12, 0)},
         false},
    });
}

} // namespace

namespace render_intake_reach_test {
namespace {
// A stream's address (0x1C10) with its class-28 entry at byte 4, then a word of the case's at byte 12.
std::vector<ULONG> StreamThen(ULONG header, ULONG value) {
    return {ReachRegisters(0x1C10, 1), 0, header, value};
}
} // namespace
} // namespace render_intake_reach_test

// A patch entry writes an address into the word it names: only a word the engine reads as an address may carry one.
// An entry on any other word (a register that holds no address, inside the registers the intake reads or outside
// them, a display register that is no start, a packet header) is refused, whatever its class, and the buffer with the
// same entry on an address word runs.
TEST_F(RenderIntakeReachTest, EntriesOnWordsThatHoldNoAddressAreRefused) {
    using render_intake_reach_test::StreamThen;
    const D3DDDI_PATCHLOCATIONLIST stream = PatchEntry(0, PATCH_KIND_BIT0_FIRST, 4, 0);
    CheckAll({
        {"the stream's address word",
         StreamThen(ReachRegisters(0x1C14, 1), 0),
         {stream, PatchEntry(0, PATCH_KIND_BIT0_FIRST + 1, 12, 0)},
         true},
        {"0x1F1C, between the registers the intake reads",
         StreamThen(ReachRegisters(0x1F1C, 1), 0),
         {stream, PatchEntry(0, PATCH_PLAIN, 12, 0)},
         false},
        {"0x1F1C with a stream class",
         StreamThen(ReachRegisters(0x1F1C, 1), 0),
         {stream, PatchEntry(0, PATCH_KIND_BIT0_FIRST, 12, 0)},
         false},
        {"0x2800, past the registers the intake reads",
         StreamThen(ReachRegisters(0x2800, 1), 0),
         {stream, PatchEntry(0, PATCH_PLAIN, 12, 0)},
         false},
        {"the flip control (0x81C4)",
         StreamThen(kDisplay | ReachRegisters(0x81C4, 1), 0),
         {stream, PatchEntry(0, PATCH_OR_LOW28_FIRST, 12, 0)},
         false},
        {"a packet header",
         StreamThen(ReachRegisters(0x2800, 1), 0),
         {stream, PatchEntry(0, PATCH_PLAIN, 8, 0)},
         false},
        {"the buffer's last word, a plain value",
         StreamThen(ReachRegisters(0x2800, 1), 0),
         {stream, PatchEntry(0, PATCH_KIND_BIT0_FIRST, 12, 0)},
         false},
    });
}

namespace render_intake_reach_test {
namespace {
constexpr ULONG kOverlayStart = 0x81D0, kOverlayPitch = 0x81D8, kOverlayVertical = 0x81E8, kOverlayHorizontal = 0x81A0;
constexpr ULONG kOverlayWindowStart = 0x81F8, kOverlayFlipControl = 0x81D4;
constexpr ULONG kLinear16 = 0x80000000u, kLinear32 = 0xC0000000u;
// One register of the display block, one value.
std::vector<ULONG> Display(ULONG reg, ULONG value) {
    return {kDisplay | ReachRegisters(reg, 1), value};
}
// Overlay unit 0's source as the user-mode driver programs it: the start (its class-53 entry), the window, the
// pitch word and the two scales (rows and columns in bits 20-31), each a one-value packet.
std::vector<ULONG> OverlaySource(ULONG pitchWord, ULONG rows, ULONG columns) {
    std::vector<ULONG> w;
    for (const auto& [reg, value] : std::vector<std::pair<ULONG, ULONG>>{{kOverlayStart, 0x10000000},
                                                                         {kOverlayWindowStart, 0x00010001},
                                                                         {kOverlayPitch, pitchWord},
                                                                         {kOverlayVertical, rows << 20 | 1},
                                                                         {kOverlayHorizontal, columns << 20 | 1}}) {
        const std::vector<ULONG> p = Display(reg, value);
        w.insert(w.end(), p.begin(), p.end());
    }
    return w;
}
// A flip of unit 0: its flip control, then its start alone (the tag in bits 28-31), the entry on the start.
std::vector<ULONG> OverlayFlip() {
    std::vector<ULONG> w = Display(kOverlayFlipControl, 0xA0000000);
    const std::vector<ULONG> start = Display(kOverlayStart, 0x20000000);
    w.insert(w.end(), start.begin(), start.end());
    return w;
}
} // namespace
} // namespace render_intake_reach_test

// An overlay unit scans its source from its start: the rows of its vertical scale at the pitch of its pitch word,
// each as many pixels as its horizontal scale gives (16 or 32 bits), from the row and byte inside its tile the pitch
// word gives. The start's entry must leave all of it inside its allocation: the last offset that does is taken, one
// paragraph further is refused. Source words with no start of this buffer before them (the unit would scan from a
// start another buffer left) are refused, and so is a start whose source is not known yet. A flip, the start alone,
// is bounded by the source words the buffers accepted before left in the unit.
TEST_F(RenderIntakeReachTest, AnOverlaySourceStaysInsideItsStartsAllocation) {
    using render_intake_reach_test::OverlayFlip;
    using render_intake_reach_test::OverlaySource;
    namespace o = render_intake_reach_test;
    auto hw = std::make_unique<HW_DEVICE_EXTENSION>();
    std::memset(hw.get(), 0, sizeof *hw);
    view_->HwDeviceExtension = hw.get();
    struct Source {
        const char* name;
        ULONG pitchWord, rows, columns;
        ULONG reach; // worked out by hand from the register map
    };
    const Source sources[] = {
        {"16-bit, 1024-byte pitch, 16 rows of 256", o::kLinear16 | 256, 16, 256, 15 * 1024 + 256 * 2},
        {"32-bit, 1024-byte pitch, 16 rows of 256", o::kLinear32 | 256, 16, 256, 15 * 1024 + 256 * 4},
        {"rows wider than the pitch", o::kLinear32 | 16, 4, 64, 3 * 64 + 64 * 4},
        {"3 rows and 64 bytes into its tile", o::kLinear16 | 3u << 25 | 64u << 13 | 256, 16, 256,
         18 * 1024 + 64 + 256 * 2},
        // The planar form's pitch field (here 1440) taken at the wider of its readings, dwords; its pixels at 32 bits.
        {"the planar form, a pitch field of 1440", 1440, 8, 720, 7 * 1440 * 4 + 720 * 4},
    };
    // A flip before any source is known: its extent cannot be bounded.
    Check({"a flip with no source known", OverlayFlip(), {PatchEntry(0, PATCH_PARAGRAPH_FIRST, 12, 0)}, false});
    std::vector<ReachCase> cases;
    for (const Source& s : sources)
        AddEdge(&cases, s.name, s.reach, 16, [&](ULONG offset) {
            return ReachCase{"",
                             OverlaySource(s.pitchWord, s.rows, s.columns),
                             {PatchEntry(0, PATCH_PARAGRAPH_FIRST, 4, offset)},
                             false};
        });
    // No start before the source words, or the start in a run of display packets the words do not belong to.
    std::vector<ULONG> wordsAlone = OverlaySource(o::kLinear16 | 256, 1, 1);
    wordsAlone.erase(wordsAlone.begin(), wordsAlone.begin() + 2);
    cases.push_back({"source words without a start", wordsAlone, {}, false});
    // The start of this buffer, an engine packet, then source words of 2 rows that would fit from it: until the words
    // come, the unit scans that start with the source it held (the last accepted above: 43,200 bytes) past the end.
    std::vector<ULONG> startApart = o::Display(o::kOverlayStart, 0);
    startApart.push_back(ReachRegisters(0x2800, 1));
    startApart.push_back(0);
    std::vector<ULONG> twoRows = OverlaySource(o::kLinear16 | 256, 2, 256);
    startApart.insert(startApart.end(), twoRows.begin() + 2, twoRows.end());
    cases.push_back({"the start, an engine packet, then source words of 2 rows",
                     startApart,
                     {PatchEntry(0, PATCH_PARAGRAPH_FIRST, 4, kBytes - 1536)},
                     false});
    cases.push_back({"an entry on the pitch word",
                     OverlaySource(o::kLinear16 | 256, 1, 1),
                     {PatchEntry(0, PATCH_PARAGRAPH_FIRST, 4, 0), PatchEntry(0, PATCH_PARAGRAPH_FIRST, 20, 0)},
                     false});
    CheckAll(cases);

    // A source of 16 rows of 256 16-bit pixels at a 1024-byte pitch accepted: the flips after it are bounded by it.
    constexpr ULONG kReach = 15 * 1024 + 256 * 2;
    Check(
        {"the source", OverlaySource(o::kLinear16 | 256, 16, 256), {PatchEntry(0, PATCH_PARAGRAPH_FIRST, 4, 0)}, true});
    std::vector<ReachCase> flips;
    AddEdge(&flips, "a flip", kReach, 16, [&](ULONG offset) {
        return ReachCase{"", OverlayFlip(), {PatchEntry(0, PATCH_PARAGRAPH_FIRST, 12, offset)}, false};
    });
    CheckAll(flips);
    // A refused buffer leaves the words as they were: its larger source does not bound the flips after it.
    Check({"a source one row past the end",
           OverlaySource(o::kLinear16 | 256, 64, 256),
           {PatchEntry(0, PATCH_PARAGRAPH_FIRST, 4, kBytes - 63 * 1024)},
           false});
    Check({"a flip at the last offset of the accepted source",
           OverlayFlip(),
           {PatchEntry(0, PATCH_PARAGRAPH_FIRST, 12, kBytes - kReach)},
           true});
    // A source of 64 rows accepted: a flip at the offset the 16-row source allowed is refused now.
    Check({"the source of 64 rows",
           OverlaySource(o::kLinear16 | 256, 64, 256),
           {PatchEntry(0, PATCH_PARAGRAPH_FIRST, 4, 0)},
           true});
    Check(
        {"the same flip after it", OverlayFlip(), {PatchEntry(0, PATCH_PARAGRAPH_FIRST, 12, kBytes - kReach)}, false});
    view_->HwDeviceExtension = nullptr;
}

namespace render_intake_reach_test {
namespace {
constexpr ULONG kBlendHeader = 0x46CC006Bu;
constexpr ULONG kPictureClass = PATCH_KEEP_LOW2_FIRST, kGraphicClass = PATCH_KEEP_LOW2_LAST;
// The picture (0x2008, its entry at byte 4; its pitch word 0x200C: 32-bit pixels, `pitch` bytes), then the blend of
// a `width` x `height` graphic at (16, 8) with `rows` in its rows word, the graphic at `stride` bytes a row (its
// entry at byte 28).
std::vector<ULONG> Blend(ULONG pitch, ULONG width, ULONG height, ULONG rows, ULONG stride) {
    return {ReachRegisters(0x2008, 2),
            0,
            0x70000 | pitch,
            kBlendHeader,
            8u << 16 | 16u,
            height << 16 | width,
            0x80000000u | rows,
            0,
            (stride / 4) << 12 | width / 4};
}
} // namespace
} // namespace render_intake_reach_test

// A palettised sub-picture blend reads its graphic (a byte a pixel, rows of its stride) and writes the rectangle at
// its position in the picture the engine holds (0x2008 and its pitch word). Both stay inside their allocations: the
// last offsets that keep them there are taken, one dword further refused; a rows word above the size word's rows
// reaches as far as its rows; a blend onto a picture this buffer did not set is refused.
TEST_F(RenderIntakeReachTest, ASubpictureBlendStaysInsideItsGraphicAndPicture) {
    using render_intake_reach_test::Blend;
    namespace b = render_intake_reach_test;
    std::vector<ReachCase> cases;
    // The graphic: 4 rows of 16 bytes at a stride of 32, its last row 16 bytes.
    AddEdge(&cases, "the graphic", 3 * 32 + 16, 4, [&](ULONG offset) {
        return ReachCase{"",
                         Blend(64, 16, 4, 4, 32),
                         {PatchEntry(0, b::kPictureClass, 4, 0), PatchEntry(0, b::kGraphicClass, 28, offset)},
                         false};
    });
    // The graphic's rows word says 10 rows.
    AddEdge(&cases, "the graphic with 10 rows in its rows word", 9 * 32 + 16, 4, [&](ULONG offset) {
        return ReachCase{"",
                         Blend(64, 16, 4, 10, 32),
                         {PatchEntry(0, b::kPictureClass, 4, 0), PatchEntry(0, b::kGraphicClass, 28, offset)},
                         false};
    });
    // The picture: rows 8 to 11 at a pitch of 64, pixels 16 to 31 of 4 bytes.
    AddEdge(&cases, "the picture", 11 * 64 + 32 * 4, 4, [&](ULONG offset) {
        return ReachCase{"",
                         Blend(64, 16, 4, 4, 32),
                         {PatchEntry(0, b::kPictureClass, 4, offset), PatchEntry(0, b::kGraphicClass, 28, 0)},
                         false};
    });
    std::vector<ULONG> alone = Blend(64, 16, 4, 4, 32);
    alone.erase(alone.begin(), alone.begin() + 3);
    cases.push_back(
        {"a blend onto the picture a buffer before left", alone, {PatchEntry(0, b::kGraphicClass, 16, 0)}, false});
    CheckAll(cases);
}
