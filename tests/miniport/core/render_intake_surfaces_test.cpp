// Every draw writes the render target and, with the depth test or depth writes on, the depth buffer, over the
// scissor's rectangle, and samples the texture units its texture-coordinate descriptors name. DxgkDdiRender lets a
// draw through only when its own buffer set each of those surfaces, with an entry whose allocation holds the whole
// extent the register words give: a register left by a buffer before holds another process's surface. The layouts
// are written out here, as the engine reads them:
//   register packet 0x9: (count - 1) in bits 18-27, the first register in bits 0-15
//   0x1F08  the scissor's bottom-right corner: right in bits 0-15, bottom in 16-31, both inclusive
//   0x2040  the render target's address; 0x2044 its pitch in bytes (bits 0-12), tile form in 18-19 (0: 16 bits a
//           pixel, 1: 32)
//   0x2048  the depth buffer's address; 0x204C its pitch (bits 0-12), bit 18 32-bit depth, bit 21 depth writes,
//           bit 22 the depth test; 0x20F0 / 0x20F4 the same pair in the Z state
//   0x2180 + 16u  texture unit u's address word (format code in bits 0-5), then its size word (width in bits
//           0-11, height in 12-23), then its sampler word (bit 6 mipmapping, bits 24-27 the highest level)
//   0x2280  texture-coordinate descriptors 0 (bits 0-15) and 1 (16-31): the unit in bits 9-12, bit 13 the
//           coordinate itself delivered (no unit sampled)
// A linear surface of `rows` rows spans (rows - 1) pitches and one row's pixels from its address.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "render_fixture.h"

namespace {

using orx_test::AllocationEntry;
using orx_test::kFixtureAllocationBytes;
using orx_test::kLocalSegment;
using orx_test::PatchEntry;
using orx_test::WithTrailer;

constexpr ULONG kAllocationAddress = 0x00400000;

constexpr ULONG Registers(ULONG reg, ULONG count) {
    return 0x90000000u | (count - 1) << 18 | reg;
}
// The bytes a linear surface spans.
constexpr ULONG Span(ULONG pitch, ULONG width, ULONG rows, ULONG bytesPerPixel) {
    return (rows - 1) * pitch + width * bytesPerPixel;
}
constexpr ULONG kTargetClass = 1, kDepthClass = 9, kCompanionClass = 10, kStencilClass = 11, kUnitClass = 12;
// The level-1 companions: address / 64 KB in bits 0-14, width in blocks of 128 pixels in bits 15-20; the depth
// companion switched on by its mode (bits 30-31), the stencil companion by bit 21.
constexpr ULONG kDepthCompanion = 0x1FD0, kStencilCompanion = 0x1FE8;
constexpr ULONG kDepthCompanionOn = 1u << 30, kStencilCompanionOn = 1u << 21;
constexpr ULONG Blocks(ULONG n) {
    return n << 15;
}
constexpr ULONG kTile32 = 1u << 18;
constexpr ULONG kDepth32 = 1u << 18, kDepthWrites = 1u << 21, kDepthTest = 1u << 22;
// A descriptor half that samples unit u, and one that delivers its coordinate (samples nothing).
constexpr ULONG Samples(ULONG u) {
    return u << 9;
}
constexpr ULONG kDelivers = 1u << 13;
// Texture format codes: 32-bit A8R8G8B8, and the 4 x 4 block code of 8 bytes a block.
constexpr ULONG kFormatArgb = 0x00, kFormatBlock8 = 0x22;
// Inline vertices: dwords per vertex in bits 19-24, three vertices of four dwords.
constexpr ULONG kInlineVertices = 0x10000000u | 4u << 19 | 3u;

// The default picture: a 64 x 256 scissor on a 32-bit target of pitch 256, which spans the whole allocation.
constexpr ULONG kRight = 63, kBottom = 255, kTargetPitch = 256;
constexpr ULONG kTargetSpan = Span(kTargetPitch, kRight + 1, kBottom + 1, 4);
static_assert(kTargetSpan == kFixtureAllocationBytes);

// A buffer built packet by packet, with the patch entries its address words need (list entry 0 is the fixture's
// allocation, list entry 1 the empty entry, list entry 2 the fixture's allocation listed for reading only, list entry
// 3 an allocation of the fixture's size made tiled).
struct Buffer {
    std::vector<ULONG> words;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;

    ULONG Here() const { return 4 * static_cast<ULONG>(words.size()); }
    Buffer& Scissor(ULONG right = kRight, ULONG bottom = kBottom) {
        words.insert(words.end(), {Registers(0x1F08, 1), bottom << 16 | right});
        return *this;
    }
    Buffer& Target(ULONG offset = 0, ULONG pitchWord = kTile32 | kTargetPitch, ULONG index = 0) {
        words.push_back(Registers(0x2040, 2));
        patches.push_back(PatchEntry(index, kTargetClass, Here(), offset));
        words.insert(words.end(), {0, pitchWord});
        return *this;
    }
    Buffer& TargetAddressOnly(ULONG offset = 0) {
        words.push_back(Registers(0x2040, 1));
        patches.push_back(PatchEntry(0, kTargetClass, Here(), offset));
        words.push_back(0);
        return *this;
    }
    Buffer& DepthPitch(ULONG pitchWord) {
        words.insert(words.end(), {Registers(0x204C, 1), pitchWord});
        return *this;
    }
    // The depth buffer's address (an entry at `offset`) and its pitch word, then its two level-1 companions switched
    // off on the empty entry, as the user-mode driver writes them with a depth buffer that has none.
    Buffer& Depth(ULONG offset, ULONG pitchWord, ULONG index = 0) {
        words.push_back(Registers(0x2048, 2));
        patches.push_back(PatchEntry(index, kDepthClass, Here(), offset));
        words.insert(words.end(), {0, pitchWord});
        return Companion(kDepthCompanion, 0, 1).Companion(kStencilCompanion, 0, 1);
    }
    // A level-1 companion word (0x1FD0 or 0x1FE8) with its entry on list entry `index` at `offset`.
    Buffer& Companion(ULONG reg, ULONG word, ULONG index = 0, ULONG offset = 0) {
        words.push_back(Registers(reg, 1));
        patches.push_back(PatchEntry(index, reg == kDepthCompanion ? kCompanionClass : kStencilClass, Here(), offset));
        words.push_back(word);
        return *this;
    }
    // The depth buffer's address written as 0 with no entry (nothing bound), and its pitch word.
    Buffer& DepthUnbound(ULONG pitchWord) {
        words.insert(words.end(), {Registers(0x2048, 2), 0, pitchWord});
        return *this;
    }
    Buffer& ZDepth(ULONG offset, ULONG pitchWord, ULONG index = 0) {
        words.push_back(Registers(0x20F0, 2));
        patches.push_back(PatchEntry(index, kDepthClass, Here(), offset));
        words.insert(words.end(), {0, pitchWord});
        return *this;
    }
    // Unit u's address, size and sampler words (level 0 alone unless `sampler` turns mipmapping on).
    Buffer& Unit(ULONG u, ULONG offset, ULONG format, ULONG width, ULONG height, ULONG index = 0, ULONG sampler = 0) {
        words.push_back(Registers(0x2180 + 16 * u, 3));
        patches.push_back(PatchEntry(index, kUnitClass + u, Here(), offset));
        words.insert(words.end(), {format, height << 12 | width, sampler});
        return *this;
    }
    // The address and size words alone: the sampler word a buffer before left stays.
    Buffer& UnitWithoutSampler(ULONG u, ULONG offset, ULONG format, ULONG width, ULONG height) {
        words.push_back(Registers(0x2180 + 16 * u, 2));
        patches.push_back(PatchEntry(0, kUnitClass + u, Here(), offset));
        words.insert(words.end(), {format, height << 12 | width});
        return *this;
    }
    Buffer& Descriptors(ULONG low, ULONG high) {
        words.insert(words.end(), {Registers(0x2280, 1), high << 16 | low});
        return *this;
    }
    // One register packet from `first` with `count` values, each 0x5A0 + k unless set in `values` (register,
    // value), and an entry of `entryClass` at `offset` on the word of each register of `entries`.
    Buffer& Packet(ULONG first, ULONG count, std::initializer_list<std::pair<ULONG, ULONG>> values,
                   std::initializer_list<std::pair<ULONG, ULONG>> entries = {}, ULONG offset = 0) {
        const ULONG header = Here();
        words.push_back(Registers(first, count));
        for (ULONG k = 0; k < count; ++k)
            words.push_back(0x5A0 + k);
        for (const auto& [reg, value] : values)
            words[header / 4 + 1 + (reg - first) / 4] = value;
        for (const auto& [reg, entryClass] : entries)
            patches.push_back(PatchEntry(0, entryClass, header + 4 + (reg - first), offset));
        return *this;
    }
    Buffer& Draw() {
        words.push_back(kInlineVertices);
        for (ULONG k = 0; k < 12; ++k)
            words.push_back(0x3F800000);
        return *this;
    }
    // The state every good case starts from: scissor, target, depth off, descriptors sampling nothing.
    static Buffer Good() {
        Buffer b;
        b.Scissor().Target().DepthPitch(0).Descriptors(kDelivers, kDelivers);
        return b;
    }
};

struct SurfaceCase {
    std::string name;
    Buffer buffer;
    bool allowed;
};

class RenderIntakeSurfacesTest : public orx_test::RenderTest {
protected:
    NTSTATUS Render(const Buffer& b) {
        DXGK_ALLOCATIONLIST readOnly = AllocationEntry(kLocalSegment, kAllocationAddress);
        readOnly.WriteOperation = 0;
        tiled_ = orx_test::g_FixtureAllocation;
        tiled_.Tiled = 1;
        tiledOpened_ = DEVICE_ALLOCATION{&tiled_, &node_};
        DXGK_ALLOCATIONLIST tiled = AllocationEntry(kLocalSegment, kAllocationAddress + kFixtureAllocationBytes);
        tiled.hDeviceSpecificAllocation = &tiledOpened_;
        allocations_ = {AllocationEntry(kLocalSegment, kAllocationAddress), DXGK_ALLOCATIONLIST{}, readOnly, tiled};
        patches_ = b.patches;
        dma_.assign(kDmaBytes + 16, 0xEE);
        const std::vector<ULONG> words = WithTrailer(b.words);
        args_ = Args(PlaceCommand(words), static_cast<ULONG>(4 * words.size()));
        return DxgkDdiRender(&node_, &args_);
    }
    void Check(const SurfaceCase& c) {
        SCOPED_TRACE(c.name);
        const NTSTATUS status = Render(c.buffer);
        if (c.allowed) {
            EXPECT_EQ(status, STATUS_SUCCESS);
            EXPECT_EQ(args_.pDmaBuffer, dma_.data() + 4 * c.buffer.words.size());
            return;
        }
        EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(args_.pDmaBuffer, dma_.data()) << "the DMA buffer did not advance";
        for (const D3DDDI_PATCHLOCATIONLIST& p : c.buffer.patches) {
            ULONG copied;
            std::memcpy(&copied, dma_.data() + p.PatchOffset, 4);
            EXPECT_EQ(copied, c.buffer.words[p.PatchOffset / 4]) << "the word at " << p.PatchOffset << " was patched";
        }
        // The same process goes on with a good buffer.
        EXPECT_EQ(Render(Buffer::Good().Draw()), STATUS_SUCCESS);
    }
    DXGKARG_RENDER args_{};
    DRIVER_ALLOCATION tiled_{};
    DEVICE_ALLOCATION tiledOpened_{};
};

TEST_F(RenderIntakeSurfacesTest, TheRenderTargetHoldsTheScissorsRectangleAtItsPitch) {
    const ULONG past = kFixtureAllocationBytes - kTargetSpan + 1; // the last byte one past the allocation
    // A 16-bit target: 128 pixels of 2 bytes across a pitch of 256, 256 rows.
    const ULONG span16 = Span(kTargetPitch, 128, kBottom + 1, 2);
    // A pitch of 128 in the depth buffer's word beside a target of pitch 256: the target's own pitch decides.
    const std::vector<SurfaceCase> cases = {
        {"the last row inside", Buffer::Good().Draw(), true},
        {"the last row one byte past", Buffer{}.Scissor().Target(past).DepthPitch(0).Draw(), false},
        {"one row more than the allocation holds", Buffer{}.Scissor(kRight, kBottom + 1).Target().DepthPitch(0).Draw(),
         false},
        {"one pixel more across", Buffer{}.Scissor(kRight + 1, kBottom).Target().DepthPitch(0).Draw(), false},
        {"a pitch 4 bytes wider", Buffer{}.Scissor().Target(0, kTile32 | (kTargetPitch + 4)).DepthPitch(0).Draw(),
         false},
        {"16 bits a pixel, the last row inside",
         Buffer{}.Scissor(127).Target(kFixtureAllocationBytes - span16, kTargetPitch).DepthPitch(0).Draw(), true},
        {"16 bits a pixel, one byte past",
         Buffer{}.Scissor(127).Target(kFixtureAllocationBytes - span16 + 1, kTargetPitch).DepthPitch(0).Draw(), false},
        {"a narrower depth pitch beside it, the target one byte past",
         Buffer{}.Scissor().Target(past).DepthPitch(128).Draw(), false},
        // The empty entry names no memory (nothing bound): the engine would write at address 0, whatever the
        // aperture maps there, with a scissor of any size.
        {"the target with the empty entry",
         Buffer{}.Scissor(kRight, kBottom + 1).Target(0, kTile32 | kTargetPitch, 1).DepthPitch(0).Draw(), false},
        {"the target with the empty entry, a one-pixel scissor",
         Buffer{}.Scissor(0, 0).Target(0, kTile32 | kTargetPitch, 1).DepthPitch(0).Draw(), false},
    };
    for (const SurfaceCase& c : cases)
        Check(c);
}

TEST_F(RenderIntakeSurfacesTest, EveryDrawNeedsItsTargetAndScissorSetInItsOwnBuffer) {
    const std::vector<SurfaceCase> cases = {
        {"nothing set", Buffer{}.Draw(), false},
        {"no scissor", Buffer{}.Target().DepthPitch(0).Draw(), false},
        {"no target", Buffer{}.Scissor().DepthPitch(0).Draw(), false},
        {"the target's address without its pitch word", Buffer{}.Scissor().TargetAddressOnly().DepthPitch(0).Draw(),
         false},
        {"no depth pitch word", Buffer{}.Scissor().Target().Draw(), false},
        {"the target set after the draw", Buffer{}.Scissor().DepthPitch(0).Draw().Target(), false},
        {"everything set", Buffer{}.Scissor().Target().DepthPitch(0).Draw(), true},
    };
    for (const SurfaceCase& c : cases)
        Check(c);
    // Set by the buffer before, of the same process: the registers still hold it, this buffer named none of it.
    ASSERT_EQ(Render(Buffer::Good().Draw()), STATUS_SUCCESS);
    Check({"the target set by the previous buffer", Buffer{}.Scissor().DepthPitch(0).Draw(), false});
}

TEST_F(RenderIntakeSurfacesTest, TheDepthBufferIsCheckedWhenTheDrawTestsOrWritesDepth) {
    // A 16-bit depth buffer of pitch 128 (64 pixels of 2 bytes) and a 32-bit one of pitch 256 under the default
    // scissor, each at the end of the allocation the target also lies in.
    const ULONG span16 = Span(128, kRight + 1, kBottom + 1, 2), span32 = Span(256, kRight + 1, kBottom + 1, 4);
    const ULONG at16 = kFixtureAllocationBytes - span16, at32 = kFixtureAllocationBytes - span32;
    auto base = [] {
        Buffer b;
        b.Scissor().Target();
        return b;
    };
    const std::vector<SurfaceCase> cases = {
        {"depth off, no depth buffer", base().DepthPitch(0).Draw(), true},
        {"depth off, an unbound depth buffer", base().DepthUnbound(0).Draw(), true},
        {"the test on, 16 bits, the last row inside",
         base().Depth(at16, kDepthTest | 128).ZDepth(at16, kDepthTest | 128).Draw(), true},
        {"the test on, 16 bits, one byte past",
         base().Depth(at16 + 1, kDepthTest | 128).ZDepth(at16, kDepthTest | 128).Draw(), false},
        {"the test on, 32 bits, the last row inside",
         base().Depth(at32, kDepthTest | kDepth32 | 256).ZDepth(at32, kDepthTest | kDepth32 | 256).Draw(), true},
        {"the test on, 32 bits, one byte past",
         base().Depth(at32 + 1, kDepthTest | kDepth32 | 256).ZDepth(at32, kDepthTest | kDepth32 | 256).Draw(), false},
        {"writes only, one byte past",
         base().Depth(at16 + 1, kDepthWrites | 128).ZDepth(at16, kDepthWrites | 128).Draw(), false},
        {"the test on, the depth buffer unbound", base().DepthUnbound(kDepthTest | 128).Draw(), false},
        {"the test on, no depth address in the buffer", base().DepthPitch(kDepthTest | 128).Draw(), false},
        {"the test on, the Z state's copy not set", base().Depth(at16, kDepthTest | 128).Draw(), false},
        {"the test on, the Z state's copy one byte past",
         base().Depth(at16, kDepthTest | 128).ZDepth(at16 + 1, kDepthTest | 128).Draw(), false},
        {"the test on, the Z state's pitch wider than its allocation holds",
         base().Depth(at16, kDepthTest | 128).ZDepth(at16, kDepthTest | 132).Draw(), false},
    };
    for (const SurfaceCase& c : cases)
        Check(c);
    // The depth buffer set by the buffer before; this one turns the test on without naming it.
    ASSERT_EQ(Render(base().Depth(at16, kDepthTest | 128).ZDepth(at16, kDepthTest | 128).Draw()), STATUS_SUCCESS);
    Check({"the depth buffer set by the previous buffer", base().DepthPitch(kDepthTest | 128).Draw(), false});
}

// The depth buffer is written only with depth writes on: a draw that only tests depth reads it, and a depth buffer
// listed for reading serves it; with writes on (in either pitch word) both words' allocations must be listed for
// writing.
TEST_F(RenderIntakeSurfacesTest, ADrawThatOnlyTestsDepthNeedsNoWriteFlagOnItsDepthBuffer) {
    auto base = [] {
        Buffer b;
        b.Scissor().Target();
        return b;
    };
    constexpr ULONG kReadOnly = 2;
    Check({"the test on, writes off, both read-only",
           base().Depth(0, kDepthTest | 128, kReadOnly).ZDepth(0, kDepthTest | 128, kReadOnly).Draw(), true});
    Check({"writes on, both read-only",
           base().Depth(0, kDepthWrites | 128, kReadOnly).ZDepth(0, kDepthWrites | 128, kReadOnly).Draw(), false});
    Check(
        {"the test and writes on, the Z state's copy read-only",
         base().Depth(0, kDepthTest | kDepthWrites | 128).ZDepth(0, kDepthTest | kDepthWrites | 128, kReadOnly).Draw(),
         false});
    Check({"writes on in the Z state's pitch word alone, read-only",
           base().Depth(0, kDepthTest | 128, kReadOnly).ZDepth(0, kDepthWrites | 128, kReadOnly).Draw(), false});
    Check({"writes on, both listed for writing",
           base().Depth(0, kDepthWrites | 128).ZDepth(0, kDepthWrites | 128).Draw(), true});
}

// A texture in tiled memory lies in whole tiles of 4 KB (128 bytes wide and 32 rows high at 16 and 32 bits a texel,
// 64 x 64 at 8): a 16 x 64 32-bit texture (4 KB of texels, rows of 64 bytes) spans two rows of tiles, 8 KB; a 33 x 32
// one (rows of 132 bytes) two tiles across; an 8-bit 64 x 64 one a single tile.
TEST_F(RenderIntakeSurfacesTest, ATextureInTiledMemoryIsBoundedByItsTiles) {
    constexpr ULONG kTiled = 3, kFormatL8 = 0x2A;
    auto with = [] {
        Buffer b;
        b.Scissor().Target().DepthPitch(0).Descriptors(Samples(3), kDelivers);
        return b;
    };
    constexpr ULONG kEnd = kFixtureAllocationBytes;
    const std::vector<SurfaceCase> cases = {
        {"16 x 64, two rows of tiles at the end", with().Unit(3, kEnd - 8192, kFormatArgb, 16, 64, kTiled).Draw(),
         true},
        {"16 x 64, its texels alone at the end", with().Unit(3, kEnd - 4096, kFormatArgb, 16, 64, kTiled).Draw(),
         false},
        {"16 x 64 untiled, its texels at the end", with().Unit(3, kEnd - 4096, kFormatArgb, 16, 64).Draw(), true},
        {"33 x 32, two tiles at the end", with().Unit(3, kEnd - 8192, kFormatArgb, 33, 32, kTiled).Draw(), true},
        {"33 x 32, one tile and a row further",
         with().Unit(3, kEnd - 4096 - 33 * 4, kFormatArgb, 33, 32, kTiled).Draw(), false},
        {"8-bit 64 x 64, one tile at the end", with().Unit(3, kEnd - 4096, kFormatL8, 64, 64, kTiled).Draw(), true},
        {"8-bit 64 x 65, one tile at the end", with().Unit(3, kEnd - 4096, kFormatL8, 64, 65, kTiled).Draw(), false},
    };
    for (const SurfaceCase& c : cases)
        Check(c);
}

TEST_F(RenderIntakeSurfacesTest, EveryUnitADescriptorSamplesIsSetWithItsLevelZeroInside) {
    // Unit 3: a 64 x 64 32-bit texture (64 * 64 * 4 bytes), or a 64 x 64 texture of 4 x 4 blocks of 8 bytes.
    const ULONG argb = 64 * 64 * 4, blocks = (64 / 4) * (64 / 4) * 8;
    const ULONG lastArgb = kFixtureAllocationBytes - argb, lastBlocks = kFixtureAllocationBytes - blocks;
    auto with = [](ULONG low, ULONG high) {
        Buffer b;
        b.Scissor().Target().DepthPitch(0).Descriptors(low, high);
        return b;
    };
    const std::vector<SurfaceCase> cases = {
        {"unit 3 sampled, its texture at the end",
         with(Samples(3), kDelivers).Unit(3, lastArgb, kFormatArgb, 64, 64).Draw(), true},
        {"unit 3 sampled, one byte past", with(Samples(3), kDelivers).Unit(3, lastArgb + 1, kFormatArgb, 64, 64).Draw(),
         false},
        {"unit 3 sampled by the second descriptor, one byte past",
         with(kDelivers, Samples(3)).Unit(3, lastArgb + 1, kFormatArgb, 64, 64).Draw(), false},
        {"unit 3 sampled, one row taller than fits",
         with(Samples(3), kDelivers).Unit(3, lastArgb, kFormatArgb, 64, 65).Draw(), false},
        {"blocks, at the end", with(Samples(3), kDelivers).Unit(3, lastBlocks, kFormatBlock8, 64, 64).Draw(), true},
        {"blocks, one byte past", with(Samples(3), kDelivers).Unit(3, lastBlocks + 1, kFormatBlock8, 64, 64).Draw(),
         false},
        {"unit 3 sampled and not set", with(Samples(3), kDelivers).Draw(), false},
        {"unit 3 sampled, unit 2 set", with(Samples(3), kDelivers).Unit(2, 0, kFormatArgb, 64, 64).Draw(), false},
        {"unit 3 sampled, unit 4 set", with(Samples(3), kDelivers).Unit(4, 0, kFormatArgb, 64, 64).Draw(), false},
        {"unit 3 set after the draw", with(Samples(3), kDelivers).Draw().Unit(3, 0, kFormatArgb, 64, 64), false},
        {"unit 5 named by a descriptor that delivers its coordinate", with(Samples(5) | kDelivers, kDelivers).Draw(),
         true},
        {"a descriptor of 0 samples unit 0, not set", with(kDelivers, 0).Draw(), false},
        {"unit 0 set for it", with(kDelivers, 0).Unit(0, 0, kFormatArgb, 64, 64).Draw(), true},
        {"the last unit, one byte past",
         with(Samples(15), kDelivers).Unit(15, lastArgb + 1, kFormatArgb, 64, 64).Draw(), false},
        {"the last unit inside", with(Samples(15), kDelivers).Unit(15, lastArgb, kFormatArgb, 64, 64).Draw(), true},
        // A unit set with the empty entry and not sampled is nothing the engine reads.
        {"unit 0 set with the empty entry, not sampled",
         with(Samples(3), kDelivers).Unit(0, 0, kFormatArgb, 64, 64, 1).Unit(3, 0, kFormatArgb, 64, 64).Draw(), true},
        // Sampled, the empty entry names no memory: the engine would fetch texels at address 0, whatever the
        // aperture maps there, however small the texture.
        {"unit 3 sampled, set with the empty entry",
         with(Samples(3), kDelivers).Unit(3, 0, kFormatArgb, 64, 64, 1).Draw(), false},
        {"unit 3 sampled by the second descriptor, set with the empty entry",
         with(kDelivers, Samples(3)).Unit(3, 0, kFormatArgb, 1, 1, 1).Draw(), false},
        {"a descriptor of 0 samples unit 0, set with the empty entry",
         with(kDelivers, 0).Unit(0, 0, kFormatArgb, 1, 1, 1).Draw(), false},
        {"unit 3 set with the empty entry, then set again with memory",
         with(Samples(3), kDelivers).Unit(3, 0, kFormatArgb, 64, 64, 1).Unit(3, 0, kFormatArgb, 64, 64).Draw(), true},
        {"unit 3 set with memory, then with the empty entry",
         with(Samples(3), kDelivers).Unit(3, 0, kFormatArgb, 64, 64).Unit(3, 0, kFormatArgb, 64, 64, 1).Draw(), false},
    };
    for (const SurfaceCase& c : cases)
        Check(c);
    // The unit set by the buffer before: this one only samples it.
    ASSERT_EQ(Render(with(Samples(3), kDelivers).Unit(3, 0, kFormatArgb, 64, 64).Draw()), STATUS_SUCCESS);
    Check({"unit 3 set by the previous buffer", with(Samples(3), kDelivers).Draw(), false});
}

// A mipmapped unit reaches every level its sampler word names. Levels follow level 0 in whole placement blocks of
// 8 x 8 texels at 32 bits a texel; those smaller than 4 texels share one place. A 64 x 64 32-bit chain of
// 7 levels: 64, 32, 16, 8 and 4 texels square (the 4 x 4 level in a whole 8 x 8 block), then 2 x 2 and 1 x 1 at
// one place; of 3 levels: 64, 32 and 16 texels square.
TEST_F(RenderIntakeSurfacesTest, AMipmappedUnitHoldsEveryLevelItsSamplerWordNames) {
    constexpr ULONG kMipmapping = 1u << 6;
    constexpr auto Highest = [](ULONG level) { return kMipmapping | level << 24; };
    const ULONG level0 = 64 * 64 * 4;
    const ULONG chain7 = (64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 + 8 * 8) * 4 + 2 * 2 * 4;
    const ULONG chain3 = (64 * 64 + 32 * 32 + 16 * 16) * 4;
    auto with = [] {
        Buffer b;
        b.Scissor().Target().DepthPitch(0).Descriptors(Samples(3), kDelivers);
        return b;
    };
    const ULONG end = kFixtureAllocationBytes;
    const std::vector<SurfaceCase> cases = {
        {"7 levels, the chain at the end", with().Unit(3, end - chain7, kFormatArgb, 64, 64, 0, Highest(6)).Draw(),
         true},
        {"7 levels, one byte past", with().Unit(3, end - chain7 + 1, kFormatArgb, 64, 64, 0, Highest(6)).Draw(), false},
        {"3 levels, the chain at the end", with().Unit(3, end - chain3, kFormatArgb, 64, 64, 0, Highest(2)).Draw(),
         true},
        {"3 levels, one byte past", with().Unit(3, end - chain3 + 1, kFormatArgb, 64, 64, 0, Highest(2)).Draw(), false},
        {"level 0 at the end, 2 levels", with().Unit(3, end - level0, kFormatArgb, 64, 64, 0, Highest(1)).Draw(),
         false},
        {"the level field without the mipmapping bit reaches level 0 alone",
         with().Unit(3, end - level0, kFormatArgb, 64, 64, 0, 6u << 24).Draw(), true},
        // No sampler word in the buffer: the one left from before may name any number of levels.
        {"no sampler word, level 0 at the end", with().UnitWithoutSampler(3, end - level0, kFormatArgb, 64, 64).Draw(),
         false},
        {"no sampler word, a chain of every level at the end",
         with().UnitWithoutSampler(3, end - chain7, kFormatArgb, 64, 64).Draw(), true},
    };
    for (const SurfaceCase& c : cases)
        Check(c);
}

// A volume reaches every slice and a cube every face, not level 0's texels alone: another process's memory after a
// one-slice allocation is never read through a texture whose words name more. A cube's six faces lie one after
// another, a level's faces before the next level's; a volume's slices (depth 2^n by the size word's bits 24-27)
// likewise. The texture type no Direct3D texture has (2) bounds nothing and is refused.
TEST_F(RenderIntakeSurfacesTest, AVolumeOrCubeUnitHoldsEverySliceAndFace) {
    constexpr ULONG kCube = 3, kVolume = 1, kMipmapping = 1u << 6;
    // The height argument's bits above the height reach the size word's depth (bits 24-27) and type (28-29).
    constexpr auto Shaped = [](ULONG height, ULONG type, ULONG depthLog2) {
        return height | depthLog2 << 12 | type << 16;
    };
    const ULONG face = 16 * 16 * 4, end = kFixtureAllocationBytes;
    auto with = [] {
        Buffer b;
        b.Scissor().Target().DepthPitch(0).Descriptors(Samples(3), kDelivers);
        return b;
    };
    const std::vector<SurfaceCase> cases = {
        {"a cube's six faces at the end", with().Unit(3, end - 6 * face, kFormatArgb, 16, Shaped(16, kCube, 0)).Draw(),
         true},
        {"a cube a byte past", with().Unit(3, end - 6 * face + 1, kFormatArgb, 16, Shaped(16, kCube, 0)).Draw(), false},
        {"a cube with one face's room", with().Unit(3, end - face, kFormatArgb, 16, Shaped(16, kCube, 0)).Draw(),
         false},
        {"a cube of two levels at the end",
         with()
             .Unit(3, end - 6 * (face + face / 4), kFormatArgb, 16, Shaped(16, kCube, 0), 0, kMipmapping | 1u << 24)
             .Draw(),
         true},
        {"a cube of two levels with the room of one",
         with().Unit(3, end - 6 * face, kFormatArgb, 16, Shaped(16, kCube, 0), 0, kMipmapping | 1u << 24).Draw(),
         false},
        {"four slices at the end", with().Unit(3, end - 4 * face, kFormatArgb, 16, Shaped(16, kVolume, 2)).Draw(),
         true},
        {"four slices a byte past", with().Unit(3, end - 4 * face + 1, kFormatArgb, 16, Shaped(16, kVolume, 2)).Draw(),
         false},
        {"four slices with one slice's room",
         with().Unit(3, end - face, kFormatArgb, 16, Shaped(16, kVolume, 2)).Draw(), false},
        {"type 2", with().Unit(3, 0, kFormatArgb, 16, Shaped(16, 2, 0)).Draw(), false},
    };
    for (const SurfaceCase& c : cases)
        Check(c);
}

TEST_F(RenderIntakeSurfacesTest, AnEntryOnAPitchSizeOrDescriptorWordIsRefused) {
    // Patched, such a word would change after the extent was checked.
    Buffer onPitch = Buffer::Good();
    onPitch.patches.push_back(PatchEntry(0, 0, 4 * 4)); // the target's pitch word
    onPitch.Draw();
    Check({"an entry on the target's pitch word", onPitch, false});
    Buffer onScissor = Buffer::Good();
    onScissor.patches.insert(onScissor.patches.begin(), PatchEntry(0, 0, 4));
    onScissor.Draw();
    Check({"an entry on the scissor word", onScissor, false});
}

// A register packet may start at any register and carry any run of registers: the address registers, pitch words
// and descriptors among its values are found by their registers, wherever the packet starts and ends, and plain
// values between them pass as they are.
TEST_F(RenderIntakeSurfacesTest, TheSurfacesAreFoundWhereverTheirPacketStartsAndEnds) {
    const ULONG past = kFixtureAllocationBytes - kTargetSpan + 1;
    const ULONG pitch = kTile32 | kTargetPitch;
    // The target's pair, the unbound depth buffer and its pitch word in one packet from `first` (at or after the
    // decoder's picture registers, at most the target's own register) to 0x2054.
    auto run = [&](ULONG first, ULONG offset) {
        Buffer b;
        b.Scissor().Packet(first, (0x2054 - first) / 4 + 1, {{0x2040, 0}, {0x2044, pitch}, {0x2048, 0}, {0x204C, 0}},
                           {{0x2040, kTargetClass}}, offset);
        return b.Descriptors(kDelivers, kDelivers).Draw();
    };
    std::vector<SurfaceCase> cases;
    for (ULONG first = 0x202C; first <= 0x2040; first += 4) {
        cases.push_back({"from " + std::to_string(first) + ", the last row inside", run(first, 0), true});
        cases.push_back({"from " + std::to_string(first) + ", one byte past", run(first, past), false});
    }
    // The target's address as a packet's last value, its pitch word as the first of the next.
    cases.push_back({"the address last, the pitch word first",
                     Buffer{}
                         .Scissor()
                         .Packet(0x2030, 5, {{0x2040, 0}}, {{0x2040, kTargetClass}})
                         .Packet(0x2044, 3, {{0x2044, pitch}, {0x2048, 0}, {0x204C, 0}})
                         .Draw(),
                     true});
    cases.push_back({"the address last one byte past, the pitch word first",
                     Buffer{}
                         .Scissor()
                         .Packet(0x2030, 5, {{0x2040, 0}}, {{0x2040, kTargetClass}}, past)
                         .Packet(0x2044, 3, {{0x2044, pitch}, {0x2048, 0}, {0x204C, 0}})
                         .Draw(),
                     false});
    // The target's address written with no entry in a packet that starts before it: refused whatever follows.
    cases.push_back({"the address without its entry",
                     Buffer{}.Scissor().Packet(0x2030, 8, {{0x2040, 0}, {0x2044, pitch}, {0x204C, 0}}).Draw(), false});
    // The depth pitch word missing: the packet ends on the unbound depth address.
    cases.push_back({"no depth pitch word",
                     Buffer{}
                         .Scissor()
                         .Packet(0x2038, 5, {{0x2040, 0}, {0x2044, pitch}, {0x2048, 0}}, {{0x2040, kTargetClass}})
                         .Draw(),
                     false});
    // The last descriptor register (0x22CC, descriptors 38 and 39) in a packet that runs on past it: a unit it samples
    // that this buffer never set refuses the draw; descriptors that deliver their coordinates sample nothing.
    cases.push_back({"the last descriptor samples a unit not set",
                     Buffer::Good().Packet(0x22C8, 4, {{0x22CC, kDelivers << 16 | Samples(5)}}).Draw(), false});
    cases.push_back(
        {"the last descriptor samples nothing",
         Buffer::Good()
             .Packet(0x22C8, 4, {{0x22C8, kDelivers << 16 | kDelivers}, {0x22CC, kDelivers << 16 | kDelivers}})
             .Draw(),
         true});
    // An entry on a plain value beside the target's pitch word (no address register) is refused, and so is one on the
    // pitch word.
    cases.push_back({"an entry on the plain value before the target",
                     Buffer{}
                         .Scissor()
                         .Packet(0x2038, 6, {{0x2040, 0}, {0x2044, pitch}, {0x2048, 0}, {0x204C, 0}},
                                 {{0x203C, kTargetClass}, {0x2040, kTargetClass}})
                         .Draw(),
                     false});
    cases.push_back({"an entry on the target's pitch word",
                     Buffer{}
                         .Scissor()
                         .Packet(0x2038, 6, {{0x2040, 0}, {0x2044, pitch}, {0x2048, 0}, {0x204C, 0}},
                                 {{0x2040, kTargetClass}, {0x2044, kTargetClass}})
                         .Draw(),
                     false});
    for (const SurfaceCase& c : cases)
        Check(c);
}

// A long register packet carries the scissor wherever it stands among its values: as its first, its 64th and 65th
// and a later value, and as its last. The draw after it holds the rectangle that scissor gives, whole inside the
// target one row at a time: a scissor one row taller than the allocation holds is refused, wherever it stands. The
// packet starts past the decoder's picture register and ends before the depth buffer's companions (no address
// register among its values).
TEST_F(RenderIntakeSurfacesTest, TheScissorIsFoundWhereverItStandsInALongPacket) {
    constexpr ULONG kScissor = 0x1F08, kFirstAfterPicture = 0x1D34, kLastBeforeCompanion = 0x1FCC;
    auto run = [&](ULONG first, ULONG last, ULONG bottom) {
        Buffer b;
        b.Packet(first, (last - first) / 4 + 1, {{kScissor, bottom << 16 | kRight}});
        return b.Target().DepthPitch(0).Descriptors(kDelivers, kDelivers).Draw();
    };
    std::vector<SurfaceCase> cases;
    const std::pair<ULONG, ULONG> places[] = {
        {kScissor, kLastBeforeCompanion},           // the first value
        {kScissor - 4 * 63, kLastBeforeCompanion},  // the 64th
        {kScissor - 4 * 64, kLastBeforeCompanion},  // the 65th
        {kFirstAfterPicture, kLastBeforeCompanion}, // the 118th of 167
        {kScissor - 4 * 63, kScissor},              // the last of 64
        {kScissor - 4 * 64, kScissor},              // the last of 65
        {kFirstAfterPicture, kScissor},             // the last of 118
    };
    for (const auto& [first, last] : places) {
        const std::string where = "from " + std::to_string(first) + " to " + std::to_string(last);
        cases.push_back({where + ", the rectangle inside", run(first, last, kBottom), true});
        cases.push_back({where + ", one row past", run(first, last, kBottom + 1), false});
    }
    for (const SurfaceCase& c : cases)
        Check(c);
}

// The depth buffer's level-1 companions keep a block of 4 KB for every 128 x 128 pixels, a row of blocks after
// another, as many blocks across as the word's width field. A draw with the depth buffer in use reaches, in each
// companion switched on, the scissor's rows of blocks whole: the fixture's 64 KB holds 16 blocks, 2 rows of 8 for the
// 64 x 256 scissor, so 8 blocks across are taken and 9 refused. A companion switched on with no memory named (the
// empty entry) is refused; one switched off is not reached, whatever its field. Its words must be this buffer's: a
// word a buffer before left may name memory that is no longer the process's.
TEST_F(RenderIntakeSurfacesTest, TheDepthCompanionsHoldTheBlocksOfTheDrawnRectangle) {
    static constexpr ULONG kUsed = kDepthTest | kDepthWrites | 128;
    // The depth buffer in use with the two companion words given.
    auto draw = [](ULONG depthWord, ULONG stencilWord, ULONG depthIndex = 0, ULONG stencilIndex = 0) {
        Buffer b;
        b.Scissor().Target().Packet(0x2048, 2, {{0x2048, 0}, {0x204C, kUsed}}, {{0x2048, kDepthClass}});
        b.ZDepth(0, kUsed).Descriptors(kDelivers, kDelivers);
        b.Companion(kDepthCompanion, depthWord, depthIndex).Companion(kStencilCompanion, stencilWord, stencilIndex);
        return b.Draw();
    };
    const SurfaceCase cases[] = {
        {"depth companion on, 8 blocks across", draw(kDepthCompanionOn | Blocks(8), 0), true},
        {"depth companion on, 9 blocks across", draw(kDepthCompanionOn | Blocks(9), 0), false},
        {"depth companion on, mode 2, 9 blocks across", draw(2u << 30 | Blocks(9), 0), false},
        {"depth companion on, no width field: the rectangle's blocks", draw(kDepthCompanionOn, 0), true},
        {"depth companion on, 4 blocks in the wide form's place", draw(kDepthCompanionOn | 4u << 16, 0), true},
        {"depth companion on, 5 blocks in the wide form's place", draw(kDepthCompanionOn | 5u << 16, 0), false},
        {"depth companion on, the empty entry", draw(kDepthCompanionOn, 0, 1, 0), false},
        {"depth companion off, 63 blocks across", draw(Blocks(63), 0), true},
        {"stencil companion on, 8 blocks across", draw(0, kStencilCompanionOn | Blocks(8)), true},
        {"stencil companion on, 9 blocks across", draw(0, kStencilCompanionOn | Blocks(9)), false},
        {"stencil companion on, the empty entry", draw(0, kStencilCompanionOn, 0, 1), false},
        {"stencil companion off, 63 blocks across", draw(0, Blocks(63)), true},
        {"the depth companion not written",
         Buffer{}
             .Scissor()
             .Target()
             .Packet(0x2048, 2, {{0x2048, 0}, {0x204C, kUsed}}, {{0x2048, kDepthClass}})
             .ZDepth(0, kUsed)
             .Descriptors(kDelivers, kDelivers)
             .Companion(kStencilCompanion, 0)
             .Draw(),
         false},
        {"the stencil companion not written",
         Buffer{}
             .Scissor()
             .Target()
             .Packet(0x2048, 2, {{0x2048, 0}, {0x204C, kUsed}}, {{0x2048, kDepthClass}})
             .ZDepth(0, kUsed)
             .Descriptors(kDelivers, kDelivers)
             .Companion(kDepthCompanion, 0)
             .Draw(),
         false},
        {"the depth buffer not in use, no companion written", Buffer::Good().Draw(), true},
    };
    for (const SurfaceCase& c : cases)
        Check(c);
}

} // namespace

// A draw reads the scissor and the target's pitch word as the last packet before it wrote them, however many packets
// stand between the writes and the draw, and whatever packets they are: register packets to registers no draw reads
// (0x2800), others that write a surface's words, a one-word no-op (0xE0000000) between them, or a draw before. The
// oracle is the default picture, which fills the allocation: a scissor one row taller, or a pitch 4 bytes wider, is
// one row past it.
TEST_F(RenderIntakeSurfacesTest, TheLastValueWrittenBeforeADrawDecidesIt) {
    constexpr ULONG kNop = 0xE0000000u, kPlain = 0x2800;
    // `n` register packets of three values each, alternately to registers no draw reads and to the depth pitch word.
    auto others = [&](Buffer& b, ULONG n) {
        for (ULONG k = 0; k < n; ++k) {
            if (k % 2 == 0)
                b.Packet(kPlain + 16 * (k % 8), 3, {});
            else
                b.DepthPitch(0);
        }
    };
    // The scissor written as `first`, `between` packets, then as `second`, the rest of the state, and a draw.
    auto scissors = [&](ULONG first, ULONG second, ULONG between, bool nop) {
        Buffer b;
        b.Scissor(kRight, first);
        others(b, between);
        if (nop)
            b.words.push_back(kNop);
        b.Scissor(kRight, second).Target().DepthPitch(0).Descriptors(kDelivers, kDelivers);
        others(b, between);
        return b.Draw();
    };
    // The target's pitch rewritten by a packet of its own after the target, as `pitch`.
    auto pitch = [&](ULONG pitchValue, ULONG between, bool drawBefore) {
        Buffer b = Buffer::Good();
        if (drawBefore)
            b.Draw();
        others(b, between);
        b.Packet(0x2044, 1, {{0x2044, kTile32 | pitchValue}});
        others(b, between);
        return b.Draw();
    };
    std::vector<SurfaceCase> cases;
    for (const ULONG between : {0u, 1u, 70u}) {
        for (const bool nop : {false, true}) {
            const std::string after = std::to_string(between) + " packets" + (nop ? " and a no-op" : "") + " between";
            cases.push_back(
                {"a scissor too tall, then one inside, " + after, scissors(kBottom + 1, kBottom, between, nop), true});
            cases.push_back(
                {"a scissor inside, then one too tall, " + after, scissors(kBottom, kBottom + 1, between, nop), false});
        }
        for (const bool drawBefore : {false, true}) {
            const std::string after =
                std::to_string(between) + " packets around" + (drawBefore ? ", a draw before" : "");
            cases.push_back(
                {"the pitch rewritten as it was, " + after, pitch(kTargetPitch, between, drawBefore), true});
            cases.push_back(
                {"the pitch rewritten 4 bytes wider, " + after, pitch(kTargetPitch + 4, between, drawBefore), false});
        }
    }
    for (const SurfaceCase& c : cases)
        Check(c);
}

// Two entries on the render target's word: each gives the engine an address (the graphics kernel patches them in the
// list's order), so the draw's rectangle must lie inside the allocation from each of them. The default picture fills
// the allocation from offset 0, so a second entry one row (a pitch) further in, before or after the other, leaves the
// last row past the end; two at offset 0 pass, and so does a one-row-shorter scissor with the second a row in.
TEST_F(RenderIntakeSurfacesTest, EveryEntryOnTheTargetsWordHoldsTheDrawnRectangle) {
    // The target with entries at `first` and `second`, then the rest of the state and a draw with `bottom`.
    auto twoEntries = [](ULONG first, ULONG second, ULONG bottom) {
        Buffer b;
        b.Scissor(kRight, bottom).Target(first);
        const D3DDDI_PATCHLOCATIONLIST firstEntry = b.patches.back();
        b.patches.push_back(PatchEntry(0, kTargetClass, firstEntry.PatchOffset, second));
        return b.DepthPitch(0).Descriptors(kDelivers, kDelivers).Draw();
    };
    const std::vector<SurfaceCase> cases = {
        {"both at offset 0", twoEntries(0, 0, kBottom), true},
        {"the second a row in", twoEntries(0, kTargetPitch, kBottom), false},
        {"the first a row in", twoEntries(kTargetPitch, 0, kBottom), false},
        {"the second a row in, a row fewer drawn", twoEntries(0, kTargetPitch, kBottom - 1), true},
        {"the second past the allocation", twoEntries(0, kFixtureAllocationBytes, 0), false},
    };
    for (const SurfaceCase& c : cases)
        Check(c);
}
