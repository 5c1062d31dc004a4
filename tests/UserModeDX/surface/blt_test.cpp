// The blit path: the request's preparation for turned surfaces and its restoration, the opaque-alpha bits,
// HalBlt's preprocessing and routing, the CPU copies between memory images (with canary bytes around every
// image), the stretch check and its operation key, the copy-convert operation, the turned-image copies, the
// texture copies' path choice, the mip-chain walk and the CPU mapping of both surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/surface/surface_blt.h"
#include "doubles/surface_doubles.h"
#include "shared/placeholder_calls.h"
#include "support/stand_ins.h"

namespace {

using orx_test::SurfaceTest;

// The application patch table, with an entry for the raw mip-chain copy the shipped table does not list.
uint32_t g_patchFlag7 = 0;

} // namespace

// The replacement that follows forwards to orx_real_LookupPatchFlags, so that name has to be
// declared first.
ORX_REAL_DECLARE(LookupPatchFlags);
// Takes the place of the program's own lookup: key 7 is answered from g_patchFlag7, any other key
// goes on to the real table. It stands between the two unnamed namespaces because it needs
// external linkage to be the function the blit code is linked against. g_patchFlag7 starts at 0
// and SetUp does not touch it, so a test that sets it has to put it back.
uint32_t LookupPatchFlags(int32_t key) {
    return key == 7 ? g_patchFlag7 : orx_real_LookupPatchFlags(key);
}

namespace {

// ---- a recording engine table: every blit slot logs its number and the request it saw
struct EngineCall {
    // The number comes from the template argument of the recorder that was called, not from the
    // request, so it tells which function pointer of the table the blit path chose.
    uint32_t Slot;
    HAL_SURFACE* Source;
    HAL_SURFACE* Target;
    // Rectangles are kept by value. The request holds pointers, which may lead to buffers that
    // live only as long as the blit, so a stored pointer could dangle by the time the test looks
    // at it.
    RECT SourceRect, TargetRect;
    // The first word of the request's flags block as it stood at the call, or 0 when the request
    // has no block.
    uint32_t Flags;
    uint32_t FillValue;
};
// Everything the fake engine saw in one test. SetUp replaces the whole object; a test that loops
// over a table clears the lists itself at the start of a row, since otherwise the sizes it checks
// would add up over the rows.
struct Recorder {
    std::vector<EngineCall> calls;
    std::vector<MULTI_GPU_SYNC_RECORD> syncs;
    std::vector<uint32_t> formatBlts;
    // The result each recording blit slot hands back. At 0 the blit path sees its engine calls
    // succeed.
    uint32_t answer = 0;
} g_rec;

// A missing rectangle is logged as four times -1, so the log can tell "no rectangle given" from
// one that covers the whole surface.
RECT RectOr(const RECT* r) {
    return r ? *r : RECT{-1, -1, -1, -1};
}
// One template gives a separate function for each slot number while all share the signature the
// engine table needs. Without distinct functions the log could not say whether, for example, slot
// 8 or slot 9 was taken. Nothing is copied, so pixels of the surfaces stay as they were when a
// request goes through the engine.
template <uint32_t Slot> uint32_t RecordBlt(HAL_CONTEXT*, BLT_REQUEST* r) {
    g_rec.calls.push_back({Slot, r->Source, r->Target, RectOr(r->SourceRect), RectOr(r->TargetRect),
                           r->Flags ? r->Flags[0] : 0, BltFillValue(r)});
    return g_rec.answer;
}
// Stores a copy of the sync record, as the caller may reuse or drop its own after the call, and
// reports success.
uint32_t BltRecordSync(HAL_CONTEXT*, MULTI_GPU_SYNC_RECORD* record) {
    g_rec.syncs.push_back(*record);
    return 0;
}
// Answers 0 without doing anything, so a blit that asks for a companion to be resolved goes on and
// adds nothing to the call log.
uint32_t ResolveNothing(HAL_CONTEXT*, HAL_SURFACE*) {
    return 0;
}
uint32_t Nop(HAL_CONTEXT*, void*) {
    return 0;
}

// Counts the logged placeholder calls of one name since the last ResetPlaceholderCalls. Rows of a
// table must reset the log first, or they would count the calls of the row before.
size_t Calls(const char* name) {
    const auto& calls = PlaceholderCalls();
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const PLACEHOLDER_CALL& c) { return c.Name == name; }));
}

// Fixture for the blit tests. It puts a recording engine table and a block of driver settings
// under the shared context, builds surfaces over memory the test owns, and undoes the process-wide
// state afterwards. GoogleTest makes a new fixture object for each test, so changes to ops and
// settings do not reach the next one.
class BltTest : public SurfaceTest {
protected:
    void SetUp() override {
        // The base fixture comes first: the lines below hang the table and the settings onto the
        // context and engine objects that it provides.
        SurfaceTest::SetUp();
        g_rec = Recorder{};
        // The fake table is copied, not changed in place. Tests overwrite single slots of ops, and
        // doing that in the shared table would leak into other tests.
        ops = *orx_test::FakeEngineOps();
        ops.pfnBlt = RecordBlt<2>;
        ops.pfnColorFill = RecordBlt<6>;
        ops.pfnTransferSlow = RecordBlt<8>;
        ops.pfnBltThroughTemp = RecordBlt<9>;
        ops.pfnSurfaceBlt = RecordBlt<11>;
        ops.pfnBlt3D = RecordBlt<45>;
        ops.pfnMultiGpuSync = BltRecordSync;
        ops.pfnResolveCompanion = ResolveNothing;
        ops.pfnNop51 = Nop;
        // From here on the engine reads the fixture's own table, so a slot a test assigns later,
        // such as pfnBlt3D or pfnComputePitch, takes effect without setting the pointer again.
        engine.Ops = &ops;
        hal.Settings = settings.Words;
        // One GPU is the starting point. Tests for two GPUs call WithGpus again in their body.
        WithGpus(1);
        // The converter matrix is shared state: it has to exist before a converting copy looks up
        // its converter, and TearDown resets it.
        BuildPixelConverterMatrix();
        ResetPlaceholderCalls();
    }
    void TearDown() override {
        // The transfer buffer is made on demand by CPU blits, so it may or may not exist here. It
        // is destroyed while the context is still whole, before the base TearDown, and the pointer
        // is cleared so nothing finds a released resource.
        if (engine.CpuBltScratch) {
            RESOURCE_RELEASE_REQUEST release{engine.CpuBltScratch, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
            DestroyHalResource(&hal, &release);
            engine.CpuBltScratch = nullptr;
        }
        // The written-set words are a tagged heap block that a blit may have left on the engine;
        // it is freed and forgotten in the same way.
        if (engine.WrittenSetWords) {
            FreeTagged(engine.WrittenSetWords);
            engine.WrittenSetWords = nullptr;
        }
        // Undoes BuildPixelConverterMatrix from SetUp, still ahead of the base fixture's own
        // cleanup.
        ResetPixelConverterMatrix();
        SurfaceTest::TearDown();
    }
    // Builds a one-level surface whose numbers agree with each other: the aligned sizes equal the
    // plain ones, and the block kind, bits per pixel and pitch follow from the format. Tests then
    // change the single field they are about. Without a memory vector the surface gets no CPU
    // address and no size from here.
    HAL_SURFACE* Surface(uint32_t pool, uint32_t kind, uint32_t format, uint32_t width, uint32_t height,
                         std::vector<uint8_t>* memory = nullptr) {
        HAL_SURFACE* s = NewSurface();
        s->Pool = pool;
        s->KindFlags = kind | SurfaceFormatBlockKind(format);
        s->Format = format;
        s->Width = s->AlignedWidth = width;
        s->Height = s->AlignedHeight = height;
        s->Depth = 1;
        s->BitsPerPixel = SurfaceFormatBitsPerPixel(format);
        // An integer division, so a format of fewer than 8 bits per pixel has 0 bytes per pixel
        // here.
        s->BytesPerPixel = s->BitsPerPixel / 8;
        // Formats below 8 bits are counted as one byte per pixel of width. A 16-pixel row of a
        // 32-bit format gives 16 * 32 / 8 = 64 bytes, while a 16-pixel row of a 4-bit format gives
        // 16 * 8 / 8 = 16 rather than 8.
        s->Pitch = s->AlignedPitch = width * std::max(s->BitsPerPixel, 8u) / 8;
        s->LevelCount = 1;
        if (memory) {
            // The vector is sized to pitch times height and zeroed, and the surface points
            // straight into it. It must outlive the surface's use, and a later assign that
            // reallocates leaves CpuAddress behind, so whoever resizes it has to set the address
            // and Size again.
            memory->assign(size_t(s->AlignedPitch) * height, 0);
            s->CpuAddress = memory->data();
            s->Size = uint32_t(memory->size());
        }
        return s;
    }
    // Sets the chip of the first GPU only. The value stays until it is changed, which is why table
    // tests write it for each row, including the rows that want 0.
    void GpuInfoChip(uint32_t chip) { adapter.GpuInfo[0].Head.ChipType = chip; }
    // Sends one request through HalBlt. The rectangles may be null, and kind becomes the request's
    // transfer kind. Tests that need options, a fill value or a look at the request afterwards
    // build the request themselves.
    uint32_t Blt(HAL_SURFACE* src, HAL_SURFACE* dst, uint32_t flags, uint32_t flags2 = 0, const RECT* sr = nullptr,
                 const RECT* dr = nullptr, uint32_t kind = 0) {
        // The flags block has five words, of which the last three are 0 here. It lives on this
        // stack frame, which is enough because the recorder copies the words it wants during the
        // call.
        uint32_t block[5] = {flags, flags2, 0, 0, 0};
        BLT_REQUEST r{};
        r.Source = src;
        r.Target = dst;
        r.SourceRect = sr;
        r.TargetRect = dr;
        r.Flags = block;
        r.TransferKind = kind;
        return HalBlt(&hal, &r);
    }
    // The table engine.Ops points at. Assigning a slot in a test replaces that one operation for
    // the rest of the test.
    RESOURCE_ENGINE_OPS ops{};
    DRIVER_SETTINGS settings{};
};

} // namespace

namespace {

// ---- rotation

// A quarter-turned surface keeps its other orientation's numbers in its level layout.
void GiveTurn(HAL_SURFACE* s, uint32_t code, SURFACE_LEVEL_LAYOUT* layout) {
    // Replaces just the rotation field and keeps the other bits of the word.
    s->Bits = (s->Bits & ~SURFACE_BITS_ROTATION_MASK) | code << SURFACE_BITS_ROTATION_SHIFT;
    *layout = SURFACE_LEVEL_LAYOUT{};
    // The six layout words get six different numbers, none of which a surface of these tests has
    // by itself. If an exchange picks the wrong word, the number that turns up names the word it
    // came from.
    layout->TurnedPitch = 1001;
    layout->AlignedWidth = 1002;
    layout->TurnedTilesAcross = 1003;
    layout->TurnedTilesDown = 1004;
    layout->TurnedAlignedHeight = 1005;
    layout->Reserved5 = 1006;
    // The surface stores a pointer to the caller's layout, so the layout has to live as long as
    // the surface is used.
    s->LevelLayout = layout;
    s->TilesAcross = 7;
    s->TilesDown = 9;
}
// A snapshot of the surface and layout words that turning a surface may exchange. The defaulted
// comparison goes over all of them, so one EXPECT_EQ shows whether a restoration missed a word.
struct SurfaceNumbers {
    uint32_t Width, Height, Pitch, AlignedWidth, AlignedHeight, AlignedPitch, TilesAcross, TilesDown, Flags2;
    uint32_t Layout[6];
    bool operator==(const SurfaceNumbers&) const = default;
};
// Copies the words by value, so a snapshot taken before a blit is not affected by it. The surface
// must have a level layout, since the pointer is dereferenced without a check.
SurfaceNumbers Numbers(const HAL_SURFACE* s) {
    const SURFACE_LEVEL_LAYOUT& l = *s->LevelLayout;
    return {
        s->Width,
        s->Height,
        s->Pitch,
        s->AlignedWidth,
        s->AlignedHeight,
        s->AlignedPitch,
        s->TilesAcross,
        s->TilesDown,
        s->Flags2,
        {l.TurnedPitch, l.AlignedWidth, l.TurnedTilesAcross, l.TurnedTilesDown, l.TurnedAlignedHeight, l.Reserved5}};
}

// When both surfaces are turned alike, the copy can be made in the stored orientation: the
// rectangles are turned and, for a quarter turn, the width-like and height-like numbers of both
// surfaces change places. The test checks that state between PrepareRotatedBlt and CopyBltRequest,
// then that the second call undoes all of it.
TEST_F(BltTest, SameTurnRewritesBothRectanglesAndTheCopyRestoresEveryWord) {
    for (uint32_t code : {SURFACE_TURN_HALF, SURFACE_TURN_QUARTER_A, SURFACE_TURN_QUARTER_B}) {
        SCOPED_TRACE(code);
        SURFACE_LEVEL_LAYOUT la{}, lb{};
        HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 40, 30);
        HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 40, 30);
        GiveTurn(a, code, &la);
        GiveTurn(b, code, &lb);
        // The snapshots precede the preparation, because PrepareRotatedBlt changes the surfaces
        // themselves and not copies of them.
        const SurfaceNumbers beforeA = Numbers(a), beforeB = Numbers(b);
        const RECT sr{1, 2, 11, 12}, dr{3, 4, 13, 14};
        uint32_t block[5] = {BLT_FLAG_GENERAL_COPY, 0, 0, 0, 0};
        BLT_REQUEST r{};
        r.Source = a;
        r.Target = b;
        r.SourceRect = &sr;
        r.TargetRect = &dr;
        r.Flags = block;
        // The transfer kind and the command stream word are given values other than 0, so the byte
        // comparison at the end would notice if the restoration dropped them.
        r.TransferKind = 0x1234;
        r.CommandStreamWord = 0x55;
        // A plain copy of the request, pointers included. After the restoration the rectangle
        // pointers must lead to sr and dr again and not to the two buffers.
        const BLT_REQUEST before = r;
        BLT_REQUEST saved{};
        RECT srcBuf{}, dstBuf{};
        // The preparation fills saved for the way back and writes the turned rectangles into the
        // two buffers. These belong to the caller and must stay alive until the request has been
        // restored, since the request points at them.
        ASSERT_EQ(PrepareRotatedBlt(&hal, &r, &saved, &srcBuf, &dstBuf), 0u);
        // Turned by hand: half (W - r, H - b, W - l, H - t); 16 (H - b, l, H - t, r); 19 (t, W - r, b, W - l).
        const RECT want = code == SURFACE_TURN_HALF        ? RECT{40 - 13, 30 - 14, 40 - 3, 30 - 4}
                          : code == SURFACE_TURN_QUARTER_A ? RECT{30 - 14, 3, 30 - 4, 13}
                                                           : RECT{4, 40 - 13, 14, 40 - 3};
        EXPECT_EQ(r.TargetRect, &dstBuf);
        EXPECT_EQ(r.SourceRect, &srcBuf);
        // For the target rectangle (3, 4, 13, 14) on a 40 x 30 surface the half turn gives (27,
        // 16, 37, 26), the first quarter turn (16, 3, 26, 13) and the other one (4, 27, 14, 37).
        // The 10 x 10 size survives each turn.
        EXPECT_EQ((std::vector<LONG>{dstBuf.left, dstBuf.top, dstBuf.right, dstBuf.bottom}),
                  (std::vector<LONG>{want.left, want.top, want.right, want.bottom}));
        // A half turn keeps rows as rows, so pitch, sizes and tile counts remain. Just the quarter
        // turns exchange them: 40 x 30 becomes 30 x 40.
        const bool quarter = code != SURFACE_TURN_HALF;
        EXPECT_EQ(a->Width, quarter ? 30u : 40u);
        EXPECT_EQ(b->Pitch, quarter ? 1001u : beforeB.Pitch);
        // 1006 is what GiveTurn put into Reserved5, so the tile-row count is exchanged with that
        // word and not with TurnedTilesDown, which holds 1004.
        EXPECT_EQ(b->TilesDown, quarter ? 1006u : 9u);
        EXPECT_EQ((b->Flags2 & SURFACE_FLAG2_SHOWS_STORED) != 0, quarter);
        EXPECT_EQ(block[0], BLT_FLAG_GENERAL_COPY) << "no marks for equally turned surfaces";
        // The second argument is overwritten from the third. Besides the words of the request this
        // takes back the exchange in both surfaces, which a plain assignment of saved to r would
        // not do.
        ASSERT_EQ(CopyBltRequest(&hal, &r, &saved), 0u);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << "every word of the request";
        EXPECT_EQ(Numbers(a), beforeA);
        EXPECT_EQ(Numbers(b), beforeB);
    }
}

// With one surface turned and the other not, the numbers of the surfaces stay and the flag word
// tells the engine what to turn. In the table the first quarter turn adds 0x4000, the half turn
// 0x8000 and the other quarter turn 0x10000; 0x1000000 is added when the turned surface is the
// source.
TEST_F(BltTest, DifferentTurnsAreMarkedAndAPlainCopyBecomesGeneral) {
    struct Case {
        // flags is the first flag word before the preparation, want the same word after it. A
        // plain copy loses its own flag and gets the general one, while a general copy keeps its
        // flag and gains the marks.
        uint32_t sourceCode, targetCode, flags, want;
    };
    const Case cases[] = {
        {SURFACE_TURN_QUARTER_A, 0, BLT_FLAG_PLAIN_COPY, BLT_FLAG_GENERAL_COPY | 0x4000 | 0x1000000},
        {SURFACE_TURN_HALF, 0, BLT_FLAG_GENERAL_COPY, BLT_FLAG_GENERAL_COPY | 0x8000 | 0x1000000},
        {SURFACE_TURN_QUARTER_B, 0, BLT_FLAG_PLAIN_COPY, BLT_FLAG_GENERAL_COPY | 0x10000 | 0x1000000},
        {0, SURFACE_TURN_QUARTER_B, BLT_FLAG_GENERAL_COPY, BLT_FLAG_GENERAL_COPY | 0x10000},
        {0, SURFACE_TURN_HALF, BLT_FLAG_PLAIN_COPY, BLT_FLAG_GENERAL_COPY | 0x8000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.want);
        SURFACE_LEVEL_LAYOUT la{}, lb{};
        HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 8);
        HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 8);
        GiveTurn(a, k.sourceCode, &la);
        GiveTurn(b, k.targetCode, &lb);
        const SurfaceNumbers beforeA = Numbers(a);
        uint32_t block[5] = {k.flags, 0, 0, 0, 0};
        BLT_REQUEST r{};
        r.Source = a;
        r.Target = b;
        r.Flags = block;
        BLT_REQUEST saved{};
        RECT s{}, d{};
        // Called without rectangles. For a general copy that is left to the blit, but a plain copy
        // that becomes a general one needs them spelled out.
        PrepareRotatedBlt(&hal, &r, &saved, &s, &d);
        EXPECT_EQ(block[0], k.want);
        EXPECT_EQ(Numbers(a), beforeA) << "the engine turns; nothing is exchanged";
        // The preparation supplies the full 16-pixel-wide surface as rectangle and lets source and
        // target share the one buffer, so changing it through either pointer would change both.
        if (k.flags == BLT_FLAG_PLAIN_COPY) {
            ASSERT_NE(r.TargetRect, nullptr);
            EXPECT_EQ(r.TargetRect->right, 16);
            EXPECT_EQ(r.SourceRect, r.TargetRect);
        }
        CopyBltRequest(&hal, &r, &saved);
        // The caller passed no rectangles, so the restored request must have none; a pointer left
        // here would lead to the local buffers s and d.
        EXPECT_EQ(r.TargetRect, nullptr);
    }
}

// ---- opaque alpha

TEST_F(BltTest, FillOfAnOpaqueAlphaTextureRemembersTheKeyAndFillsOpaque) {
    std::vector<uint8_t> memory;
    HAL_SURFACE* t = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_TEXTURE, SURFACE_FORMAT_X8R8G8B8, 16, 16, &memory);
    // The flag marks a format whose top byte is not stored as alpha but has to read as opaque, so
    // a fill may not write the caller's top byte into the pixels.
    t->Flags2 |= SURFACE_FLAG2_OPAQUE_ALPHA;
    uint32_t block[5] = {BLT_FLAG_FILL, 0, 0, 0, 0};
    BLT_REQUEST r{};
    // The fill value 0x12345678 is split: its top byte 0x12 goes into the low 8 bits of the
    // surface's Bits word, and the engine is given 0xFF345678, with the top byte forced to 0xFF.
    SetBltFillValue(&r, 0x12345678);
    r.FillMask[0] = 0xFFFFFFFF;
    r.Target = t;
    r.Flags = block;
    ASSERT_EQ(HalBlt(&hal, &r), 0u);
    EXPECT_EQ(t->Bits & 0xFF, 0x12u);
    ASSERT_EQ(g_rec.calls.size(), 1u);
    EXPECT_EQ(g_rec.calls[0].Slot, 6u);
    EXPECT_EQ(g_rec.calls[0].FillValue, 0xFF345678u);
    // The opaque value must be used for the engine call alone. A caller that sends the same
    // request again expects its own 0x12 to be in it.
    EXPECT_EQ(BltFillValue(&r), 0x12345678u) << "the caller's request is unchanged";
}

// The key is the alpha part that an opaque format hides. A format with real alpha answers 0,
// system memory is asked for its first pixel, and local memory answers the byte remembered in the
// surface, the one a fill stores there.
TEST_F(BltTest, OpaqueFormatKeyByFormatAndPool) {
    std::vector<uint8_t> m1, m2, m3;
    HAL_SURFACE* argb = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_A8R8G8B8, 4, 4, nullptr);
    // The address is not null but leads to no readable memory, so the test would crash if the key
    // of a format with alpha were looked up in the pixels.
    argb->CpuAddress = reinterpret_cast<void*>(uintptr_t{16}); // never read
    HAL_SURFACE* x1 = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_X1R5G5B5, 4, 4, &m1);
    m1[0] = 0x00;
    m1[1] = 0x80; // first pixel 0x8000
    HAL_SURFACE* x8 = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_X8R8G8B8, 4, 4, &m2);
    // The remembered byte 0x5C differs from the 0x11 put into the memory below, so the answer
    // shows which of the two was used.
    x8->Bits |= 0x5C;
    m2[3] = 0x11; // not read: video memory answers the remembered byte
    HAL_SURFACE* x8sys = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_X8R8G8B8, 4, 4, &m3);
    // The fourth byte of the first pixel is its top byte in little-endian order, so this surface's
    // key is 0xA7.
    m3[3] = 0xA7;
    const struct {
        HAL_SURFACE* s;
        uint8_t want;
    } cases[] = {{argb, 0}, {x1, 1}, {x8, 0x5C}, {x8sys, 0xA7}};
    for (const auto& k : cases) {
        // Starts at a value that is in no row of the table, so an answer of 0 has to be written
        // and cannot be a leftover.
        uint8_t key = 0xEE;
        EXPECT_EQ(GetOpaqueFormatKey(&hal, k.s, &key), 0u);
        EXPECT_EQ(key, k.want) << k.s->Format;
    }
}

// ---- preprocessing

TEST_F(BltTest, EdgeTrimAndTheVideoMove) {
    // The trim takes one pixel off an edge that lies inside the source and leaves an edge that
    // coincides with the surface's. On the 32 x 32 source a right edge of 31 becomes 30 and a
    // bottom of 20 becomes 19, while 32 stays 32. In the third row the right edge goes from 10 to
    // 9 but the bottom remains 32.
    struct Case {
        const char* name;
        uint32_t flags, flags2, sourceFlags2;
        RECT source;
        RECT want;
    };
    const Case cases[] = {
        {"right below the width is trimmed", BLT_FLAG_GENERAL_COPY | 0x10, 0, 0, {0, 0, 31, 20}, {0, 0, 30, 19}},
        {"right at the width stays", BLT_FLAG_GENERAL_COPY | 0x10, 0, 0, {0, 0, 32, 32}, {0, 0, 32, 32}},
        {"second flag 0x20 trims too", BLT_FLAG_GENERAL_COPY, 0x20, 0, {2, 2, 10, 32}, {2, 2, 9, 32}},
        {"a 0x4000 source moves 32 pixels", BLT_FLAG_GENERAL_COPY, 0, 0x4000, {0, 0, 8, 8}, {32, 32, 40, 40}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_rec.calls.clear();
        HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_A8R8G8B8, 64, 64);
        HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_A8R8G8B8, 64, 64);
        // The trim rows shrink the source to 32 x 32 after it was built, so that 32 is its edge.
        // The row with source flags keeps 64 x 64, because its rectangle is moved to (32, 32, 40,
        // 40) and must still fit.
        a->Width = k.sourceFlags2 ? 64 : 32;
        a->Height = k.sourceFlags2 ? 64 : 32;
        a->Flags2 = k.sourceFlags2;
        // A separate copy that the request points at, so the last check can compare it with the
        // table's rectangle.
        const RECT source = k.source;
        ASSERT_EQ(Blt(a, b, k.flags, k.flags2, &source, nullptr), 0u);
        ASSERT_EQ(g_rec.calls.size(), 1u);
        // What the engine was given, read from the log: the change has to reach the engine and not
        // just some local state of the blit.
        const RECT got = g_rec.calls[0].SourceRect;
        EXPECT_EQ((std::vector<LONG>{got.left, got.top, got.right, got.bottom}),
                  (std::vector<LONG>{k.want.left, k.want.top, k.want.right, k.want.bottom}));
        EXPECT_EQ(source.right, k.source.right) << "the caller's rectangle is not changed";
    }
}

// The range check has to come after the preprocessing. (0, 0, 16, 16) lies within the 40 x 40
// source, but moved by 32 it becomes (32, 32, 48, 48) and crosses the edge. Reversed and negative
// rectangles are refused with the same answer 1, and the engine is not reached.
TEST_F(BltTest, ARectangleOutsideItsSurfaceAfterPreprocessingCopiesNothing) {
    HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_A8R8G8B8, 40, 40);
    HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_A8R8G8B8, 64, 64);
    a->Flags2 = 0x4000;
    const RECT inside{0, 0, 16, 16}, backwards{10, 0, 4, 8}, negative{-1, 0, 8, 8};
    EXPECT_EQ(Blt(a, b, BLT_FLAG_GENERAL_COPY, 0, &inside), 1u) << "moved by 32 it leaves the 40 x 40 source";
    // The flag is taken away so that the next two rectangles fail by themselves; moved by 32, the
    // one starting at -1 would start at 31.
    a->Flags2 = 0;
    EXPECT_EQ(Blt(a, b, BLT_FLAG_GENERAL_COPY, 0, &backwards), 1u);
    EXPECT_EQ(Blt(a, b, BLT_FLAG_GENERAL_COPY, 0, &negative), 1u);
    EXPECT_TRUE(g_rec.calls.empty());
}

} // namespace

namespace {

// ---- routing

TEST_F(BltTest, RouteByFlagsKindsAndPools) {
    // One row for each way through HalBlt: the first flag word picks the operation, then surface
    // kinds, pools, sizes and chip decide which engine slot does it. Changing one property from a
    // row to the next shows which one moves the request, as with slots 8 and 9 for equal and
    // unequal sizes.
    struct Case {
        const char* name;
        uint32_t flags, flags2, kind;
        uint32_t sourceKind, sourcePool, targetKind, targetPool;
        uint32_t chip;
        RECT source, target;
        uint32_t result;
        int slot;                // engine slot reached, -1 none
        const char* placeholder; // placeholder reached, or null
    };
    // Pools are written as bare numbers to keep the rows short: 2 is the local pool and 4 the
    // non-local one.
    const uint32_t tex = SURFACE_KIND_TEXTURE, rt = SURFACE_KIND_RENDER_TARGET;
    const RECT same{0, 0, 16, 16}, half{0, 0, 8, 8};
    const Case cases[] = {
        {"F 0 answers 2", 0, 0, 0, rt, 2, rt, 2, 0, same, same, 2, -1, nullptr},
        {"plain texture to render target: HalCopyBlt, slot 2", BLT_FLAG_PLAIN_COPY, 0, 0, tex, 2, rt, 2, 0, same, same,
         0, 2, nullptr},
        {"plain texture to texture: HalTextureBlt's engine copy", BLT_FLAG_PLAIN_COPY, 0, 0, tex, 2, tex, 2, 0, same,
         same, 0, 8, nullptr},
        {"general, same size in local memory: slot 8", BLT_FLAG_GENERAL_COPY, 0, 0, rt, 2, rt, 2, 0, same, same, 0, 8,
         nullptr},
        {"general, different sizes: slot 9", BLT_FLAG_GENERAL_COPY, 0, 0, rt, 2, rt, 2, 0, same, half, 0, 9, nullptr},
        {"general with an excluded flag bit: slot 9", BLT_FLAG_GENERAL_COPY | 0x4000, 0, 0, rt, 2, rt, 2, 0, same, same,
         0, 9, nullptr},
        {"chip 11 counts non-local memory as video memory", BLT_FLAG_GENERAL_COPY, 0, 0, rt, 4, rt, 2, 11, same, same,
         0, 8, nullptr},
        {"kind 0x400000: the processor's texel copy, no engine slot", BLT_FLAG_GENERAL_COPY, 0, 0, 0x400000, 2, rt, 2,
         0, same, same, 0, -1, nullptr},
        {"write a resampled companion back without one: nothing", BLT_FLAG_RESAMPLED_BACK, 0, 0, rt, 2, rt, 2, 0, same,
         same, 0, -1, nullptr},
        {"reserved operation", BLT_FLAG_RESERVED10, 0, 0, rt, 2, rt, 2, 0, same, same, 2, -1, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_rec.calls.clear();
        ResetPlaceholderCalls();
        // Set in each row, as the chip of the row before would otherwise still be in force and
        // could count non-local memory as video memory.
        GpuInfoChip(k.chip);
        HAL_SURFACE* a = Surface(k.sourcePool, k.sourceKind, SURFACE_FORMAT_A8R8G8B8, 16, 16);
        HAL_SURFACE* b = Surface(k.targetPool, k.targetKind, SURFACE_FORMAT_A8R8G8B8, 16, 16);
        // The mark is compared with its state before the blit, so the check does not rest on how a
        // new surface starts out.
        const uint32_t before = b->Bits;
        EXPECT_EQ(Blt(a, b, k.flags, k.flags2, &k.source, &k.target, k.kind), k.result);
        if (k.slot < 0) {
            EXPECT_TRUE(g_rec.calls.empty());
        } else {
            ASSERT_EQ(g_rec.calls.size(), 1u);
            EXPECT_EQ(g_rec.calls[0].Slot, uint32_t(k.slot));
            EXPECT_EQ(g_rec.calls[0].Target, b);
        }
        if (k.placeholder) {
            EXPECT_EQ(Calls(k.placeholder), 1u);
        }
        // This holds in all rows, also in those that reach no slot or answer 2: once a request
        // gets this far, the destination counts as changed whether or not pixels were moved.
        EXPECT_NE(b->Bits & SURFACE_BITS_CONTENT_CHANGED, before & SURFACE_BITS_CONTENT_CHANGED)
            << "the destination is marked written";
    }
}

// The exception to the marking in the routing table: for this application, with the patch bit set,
// transfer kind 3 returns success before any copy and leaves the destination unmarked. A mark here
// would claim a change that did not happen.
TEST_F(BltTest, KindThreeOfApplication230DoesNothing) {
    HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    HAL_SURFACE* b = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    hal.ApplicationId = 230;
    hal.GamePatch[GAME_PATCH_2_HIGH] = 0x100;
    EXPECT_EQ(Blt(a, b, BLT_FLAG_GENERAL_COPY, 0, nullptr, nullptr, 3), 0u);
    EXPECT_TRUE(g_rec.calls.empty());
    EXPECT_EQ(b->Bits & SURFACE_BITS_CONTENT_CHANGED, 0u) << "nothing copied, nothing marked";
}

} // namespace

namespace {

// ---- CPU copies between memory images, with canary bytes around and between the rows

constexpr uint8_t kCanary = 0xCD;
// Enough bytes behind the last row to show a write that runs a few pixels too far, while keeping
// it inside the vector so the test can report the byte.
constexpr size_t kGuard = 16;

// A memory image with its descriptor. rows counts the rows of the memory, which for block formats
// are block rows: a 16 x 16 DXT1 image has 4. desc.Address points into this object's own vector,
// so a copied Image would still describe the bytes of the first one.
struct Image {
    std::vector<uint8_t> bytes; // pitch x rows, then kGuard canary bytes
    SURFACE_MEM_DESC desc{};
    Image(uint32_t format, uint32_t width, uint32_t height, uint32_t pitch, uint32_t rows, uint8_t fill) {
        // All bytes start as canary, including the padding at the end of a row and the guard
        // behind the image, since the padding has to survive a copy too.
        bytes.assign(size_t(pitch) * rows + kGuard, kCanary);
        // A fill other than 0 numbers the bytes upwards from it, wrapping at 256, so neighbouring
        // bytes differ and a copy from the wrong offset shows. A fill of 0 leaves canary in the
        // pixels as well, which is how targets are made.
        for (size_t i = 0; i < size_t(pitch) * rows; ++i)
            bytes[i] = fill ? uint8_t(fill + i) : kCanary;
        desc.Kind = SURFACE_MEM_DESCRIBED;
        desc.Format = format;
        desc.Address = bytes.data();
        desc.Width = width;
        desc.Height = height;
        desc.Pitch = pitch;
    }
};

// Rows are 32 bytes of pixels in a pitch of 48. The target rectangle sits at another place than
// the source rectangle, so a copy that mixes up the two origins, or copies whole rows, hits bytes
// that must stay canary.
TEST_F(BltTest, StraightCopyWritesOnlyTheRectangleOfAPaddedPitch) {
    Image from(SURFACE_FORMAT_A8R8G8B8, 8, 4, 48, 4, 1), to(SURFACE_FORMAT_A8R8G8B8, 8, 4, 48, 4, 0);
    // A CPU_RECT is left, top, width and height, unlike RECT with its four edges: the target
    // covers columns 5 to 7 and rows 2 to 3.
    const CPU_RECT s{2, 1, 3, 2}, t{5, 2, 3, 2};
    // The optional alpha image has the same layout as the target bytes; the copy sets it to 0xFF
    // wherever it writes a target byte.
    std::vector<uint8_t> alpha(to.bytes.size(), 0);
    ASSERT_EQ(CopyRectStraight(&from.desc, &s, &to.desc, &t, alpha.data()), 0u);
    for (size_t i = 0; i < to.bytes.size(); ++i) {
        const size_t row = i / 48, column = i % 48;
        const bool inside = i < 48 * 4 && row >= 2 && row < 4 && column >= 5 * 4 && column < 8 * 4;
        if (inside) {
            // Back from target to source: one row up and three pixels to the left. Byte 116 is row
            // 2, column 20 of the target and comes from 1 * 48 + 20 - 12 = 56, which is pixel 2 of
            // source row 1.
            const size_t from_i = (row - 1) * 48 + column - 3 * 4;
            EXPECT_EQ(to.bytes[i], from.bytes[from_i]) << i;
            EXPECT_EQ(alpha[i], 0xFF) << i;
        } else {
            EXPECT_EQ(to.bytes[i], kCanary) << "byte " << i << " outside the rectangle";
            EXPECT_EQ(alpha[i], 0) << i;
        }
    }
}

// A rectangle that cuts through 4 x 4 blocks has to move the touched blocks whole, as a part of a
// block cannot be copied. Columns 5 to 11 and rows 6 to 8 touch the blocks 1 and 2 in both
// directions.
TEST_F(BltTest, Dxt1CopyCoversWholeBlocksAndAlignsTheTargetPitch) {
    // 16 x 16 source (4 block rows of 32 bytes), 20 x 16 target (pitch 40 rounded to 64).
    Image from(SURFACE_FORMAT_DXT1, 16, 16, 32, 4, 1), to(SURFACE_FORMAT_DXT1, 20, 16, 64, 4, 0);
    // The block flag in both descriptors is what makes the copy count in blocks of 8 bytes and
    // rows of blocks instead of pixels.
    from.desc.Flags = to.desc.Flags = SURFACE_KIND_BLOCK4;
    const CPU_RECT r{5, 6, 7, 3};
    ASSERT_EQ(CopyRectStraight(&from.desc, &r, &to.desc, &r, nullptr), 0u);
    EXPECT_EQ(to.desc.Pitch % 32, 0u);
    // The target is 20 pixels wide, so 5 blocks or 40 bytes a row, and its rows lie 64 bytes apart
    // because the pitch is a multiple of 32. Were the copy to use 40, all block rows after the
    // first would land in the wrong place.
    EXPECT_EQ(to.desc.Pitch, 64u);
    EXPECT_EQ(from.desc.Pitch, 32u);
    for (size_t i = 0; i < to.bytes.size(); ++i) {
        // A target row has 64 bytes and a block 8, so block columns 1 and 2 are bytes 8 to 23 of a
        // row. The source has the same column offset but 32 bytes a row.
        const size_t blockRow = i / 64, blockColumn = (i % 64) / 8;
        const bool inside = i < 64 * 4 && blockRow >= 1 && blockRow <= 2 && blockColumn >= 1 && blockColumn <= 2;
        const uint8_t want = inside ? from.bytes[blockRow * 32 + (i % 64)] : kCanary; // x and y 4 to 12
        EXPECT_EQ(to.bytes[i], want) << i;
    }
}

// Three-byte pixels tempt a converter to move four bytes at a time. The test looks at both
// directions: reading the last pixel of an image that ends with it, and writing a last pixel that
// the guard bytes follow.
TEST_F(BltTest, ConvertingCopyReadsAndWritesExactlyThreeBytesOfA24BitPixel) {
    ASSERT_NE(GetPixelConverter(SURFACE_FORMAT_R8G8B8, SURFACE_FORMAT_A8R8G8B8), nullptr);
    // A 1 x 1 source image of exactly three bytes: a read before or past it is an overrun.
    std::vector<uint8_t> source = {0x11, 0x22, 0x33};
    // The descriptor is filled by hand and not through Image, because Image would put guard bytes
    // behind the pixel and a fourth byte read there would go unnoticed by a memory checker.
    SURFACE_MEM_DESC from{SURFACE_MEM_DESCRIBED, SURFACE_FORMAT_R8G8B8, 0, source.data(), nullptr, 1, 1, 3, {}, 0, 0};
    Image to(SURFACE_FORMAT_A8R8G8B8, 1, 1, 4, 1, 0);
    const CPU_RECT r{0, 0, 1, 1};
    ASSERT_EQ(CopyRectConverted(&from, &r, &to.desc, &r, nullptr), 0u);
    uint32_t pixel;
    std::memcpy(&pixel, to.bytes.data(), 4);
    // The bytes 11 22 33 in memory order make 0x332211 as a little-endian number. The top byte is
    // masked out, so this check says nothing about alpha.
    EXPECT_EQ(pixel & 0xFFFFFF, 0x332211u);
    EXPECT_EQ(to.bytes[4], kCanary);

    ASSERT_NE(GetPixelConverter(SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_F6201), nullptr);
    // Two pixels of three bytes fill the 6-byte row exactly, so byte 6 is the first guard byte. A
    // converter that writes four bytes for the second pixel would cover bytes 3 to 6 and destroy
    // it.
    Image wide(SURFACE_FORMAT_A8R8G8B8, 2, 1, 8, 1, 0x40), narrow(SURFACE_FORMAT_F6201, 2, 1, 6, 1, 0);
    const CPU_RECT two{0, 0, 2, 1};
    ASSERT_EQ(CopyRectConverted(&wide.desc, &two, &narrow.desc, &two, nullptr), 0u);
    EXPECT_EQ(narrow.bytes[6], kCanary) << "three bytes per pixel";
    EXPECT_NE(narrow.bytes[3], kCanary) << "the second pixel starts at byte 3";
}

// Wide converted copies from and to R5G6B5 at odd offsets of padded rows, against the format definitions: to
// R5G6B5 the top 5, 6 and 5 bits of red, green and blue; from it each field widened by repeating its top bits,
// alpha opaque. Bytes outside the rectangle keep their canary, the alpha image is 0xFF exactly inside.
TEST_F(BltTest, WideConvertedCopiesFollowTheFormatDefinitions) {
    // 37 pixels a row are enough to run a converter that works in groups through full groups and a
    // remainder, and the origins at columns 3 and 5 keep the rows from starting on a convenient
    // boundary.
    constexpr uint32_t kWidth = 45, kRows = 4;
    const CPU_RECT s{3, 1, 37, 3}, t{5, 0, 37, 3};
    // Widens a 5 or 6-bit field to 8 bits by repeating its top bits below it. For 5 bits it is v
    // << 3 | v >> 2, so 0x1F gives 0xFF and 0x10 gives 0x84. For 6 bits it is v << 2 | v >> 4.
    // Zero stays zero, and the largest value reaches 255.
    const auto expand = [](uint32_t v, uint32_t bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); };
    struct Pair {
        uint32_t from, to, inBytes, outBytes;
    } pairs[] = {{SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_R5G6B5, 4, 2},
                 {SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_A8R8G8B8, 2, 4}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.from);
        // The odd extra bytes make the pitches uneven: 45 * 4 + 3 = 183 and 45 * 2 + 6 = 96 in the
        // first pair, 93 and 186 in the second. Source rows therefore begin at odd addresses, and
        // a pitch rounded to whole pixels would drift from row to row.
        const uint32_t inPitch = kWidth * p.inBytes + 3, outPitch = kWidth * p.outBytes + 6;
        Image from(p.from, kWidth, kRows, inPitch, kRows, 1), to(p.to, kWidth, kRows, outPitch, kRows, 0);
        std::vector<uint8_t> alpha(to.bytes.size(), 0);
        ASSERT_EQ(CopyRectConverted(&from.desc, &s, &to.desc, &t, alpha.data()), 0u);
        for (size_t i = 0; i < to.bytes.size(); ++i) {
            // The division puts padding bytes into columns from 45 upwards, beyond the last target
            // column 41, and the guard bytes into rows from 4 on. Both count as outside.
            const size_t row = i / outPitch, column = (i % outPitch) / p.outBytes;
            const bool inside = row < kRows && row >= size_t(t.Top) && row < size_t(t.Top + t.Height) &&
                                column >= size_t(t.Left) && column < size_t(t.Left + t.Width) &&
                                i % outPitch < kWidth * p.outBytes;
            EXPECT_EQ(alpha[i], inside ? 0xFF : 0) << i;
            if (!inside) {
                ASSERT_EQ(to.bytes[i], kCanary) << "byte " << i << " outside the rectangle";
                continue;
            }
            if ((i % outPitch) % p.outBytes != 0)
                continue; // checked with its pixel's first byte
            // Moves the target position back into the source: target row 0 is source row 1, and
            // target column 5 is source column 3.
            const size_t in = (row - t.Top + s.Top) * inPitch + (column - t.Left + s.Left) * p.inBytes;
            uint32_t source = 0, got = 0;
            std::memcpy(&source, from.bytes.data() + in, p.inBytes);
            std::memcpy(&got, to.bytes.data() + i, p.outBytes);
            uint32_t want;
            if (p.to == SURFACE_FORMAT_R5G6B5) {
                // Narrowing cuts off the low bits without rounding: red is bits 19 to 23 of the
                // 32-bit pixel, green bits 10 to 15 and blue bits 3 to 7, packed to bits 11, 5 and
                // 0.
                want = ((source >> 19) & 0x1F) << 11 | ((source >> 10) & 0x3F) << 5 | ((source >> 3) & 0x1F);
            } else {
                // The way back widens the three fields and sets alpha to 0xFF, since R5G6B5 has no
                // alpha to take it from.
                want = 0xFF000000u | expand((source >> 11) & 0x1F, 5) << 16 | expand((source >> 5) & 0x3F, 6) << 8 |
                       expand(source & 0x1F, 5);
            }
            ASSERT_EQ(got, want) << "pixel " << column << "," << row << " from " << std::hex << source;
        }
    }
}

// Each refusal has its own answer: 4 when no converter exists for the format pair, 5 when the two
// rectangles differ in size, and 1 when a rectangle leaves its image. The checks have to come
// before the first write, which the untouched target at the end shows.
TEST_F(BltTest, CopyFailuresTouchNothing) {
    Image a(SURFACE_FORMAT_A8R8G8B8, 4, 4, 16, 4, 1), b(SURFACE_FORMAT_NV1L, 4, 4, 16, 1, 0);
    Image c(SURFACE_FORMAT_A8R8G8B8, 4, 4, 16, 4, 0);
    const CPU_RECT r{0, 0, 2, 2}, bigger{0, 0, 3, 2}, outside{3, 0, 2, 2}, below{0, 3, 2, 2}, negative{-1, 0, 2, 2};
    EXPECT_EQ(CopyRectConverted(&a.desc, &r, &b.desc, &r, nullptr), 4u) << "no converter";
    Image d(SURFACE_FORMAT_R5G6B5, 4, 4, 8, 4, 0);
    EXPECT_EQ(CopyRectConverted(&a.desc, &r, &d.desc, &bigger, nullptr), 5u);
    EXPECT_EQ(CopyRectStraight(&a.desc, &r, &c.desc, &bigger, nullptr), 5u);
    // The rectangles are width and height based, so column 3 plus width 2 ends at 5 in an image 4
    // pixels wide, and row 3 plus height 2 does the same for the image below.
    EXPECT_EQ(CopyRectStraight(&a.desc, &outside, &c.desc, &r, nullptr), 1u);
    EXPECT_EQ(CopyRectStraight(&a.desc, &r, &c.desc, &below, nullptr), 1u);
    EXPECT_EQ(CopyRectStraight(&a.desc, &negative, &c.desc, &r, nullptr), 1u);
    EXPECT_TRUE(std::all_of(c.bytes.begin(), c.bytes.end(), [](uint8_t v) { return v == kCanary; }));
}

// ---- the stretch check and its key

struct Stretch {
    // Storage for one stretch description with a single target. desc holds pointers to the members
    // of this same object, so an instance must not be copied or moved after construction. Options
    // start at 0, which permits no size change, and both scales at 1.
    SURFACE_MEM_DESC target{};
    int32_t rect[1][4]{};
    float sx = 1.0f, sy = 1.0f;
    uint32_t options[1][4]{};
    STRETCH_BLT_DESC desc{};
    // Both rectangles are given as left, top, right, bottom. The block kind in the flags is
    // derived from the formats, because the check would otherwise not see that a format is stored
    // in blocks.
    Stretch(uint32_t sourceFormat, uint32_t targetFormat, const int32_t (&s)[4], const int32_t (&t)[4]) {
        desc.Source.Kind = target.Kind = SURFACE_MEM_DESCRIBED;
        desc.Source.Format = sourceFormat;
        desc.Source.Flags = SurfaceFormatBlockKind(sourceFormat);
        target.Format = targetFormat;
        target.Flags = SurfaceFormatBlockKind(targetFormat);
        std::copy(s, s + 4, desc.SourceRect);
        std::copy(t, t + 4, rect[0]);
        desc.TargetCount = 1;
        // From here the description refers to target, rect, the scales and the options of this
        // object, so a test may change those members after construction and the check will see it.
        desc.Targets = &target;
        desc.TargetRects = rect;
        desc.ScaleX = &sx;
        desc.ScaleY = &sy;
        desc.TargetOptions = options;
    }
};

// ---- the builders of a stretch description

uint32_t MinWidth16(uint32_t) {
    // With MinHeight4, the answers of the two alignment slots: smallest width 16 and smallest
    // height 4 for any format.
    return 16;
}
uint32_t MinHeight4(uint32_t) {
    return 4;
}
// Moves the x origin by 4 and leaves y alone, so the shift is easy to recognise in the rectangle
// that results. It is told the origin only; keeping the width by moving the right edge as well is
// up to the caller.
uint32_t OriginPlus4(CPU_SURFACE_VIEW*, int32_t* origin) {
    origin[0] += 4;
    return 0;
}
// rects is a flat list of four numbers per plane. The source rectangle is copied into the plane's
// place and its left edge moved by 8, a different amount from the source's 4, so the two layout
// adjustments cannot be confused.
uint32_t TargetPlus8(int32_t* rects, uint32_t plane, CPU_SURFACE_VIEW*, const int32_t* source) {
    std::copy(source, source + 4, rects + 4 * plane);
    rects[4 * plane] += 8;
    return 0;
}
// What the chip's stretch check was given, copied out of the description because the arrays it
// points to belong to the caller. A test that installs RecordCheck resets this first, as it
// outlives the fixture.
struct CheckSeen {
    uint32_t calls = 0;
    CPU_SURFACE_VIEW source{}, target{};
    uint32_t sourceX = 0, width = 0;
    int32_t targetRect[4]{};
    uint32_t targetFlags = 0;
} g_check;
// Answers 0, so the copy that asked counts as done, and no pixels move. It looks at target 0
// alone; the copies tested with it have one target.
uint32_t RecordCheck(HAL_CONTEXT*, CPU_BLT_DESC* d, uint32_t) {
    ++g_check.calls;
    g_check.source = d->Source;
    g_check.target = d->Targets[0];
    g_check.sourceX = d->SourceX;
    g_check.width = d->Width;
    std::copy(d->TargetRects[0], d->TargetRects[0] + 4, g_check.targetRect);
    g_check.targetFlags = d->TargetFlags[0];
    return 0;
}

// A descriptor for the builders. tiled and the tiled bit in flags are separate inputs, so a test
// can let them disagree and see which of the two wins.
SURFACE_MEM_DESC MemDesc(uint32_t format, uint32_t width, uint32_t height, uint32_t pitch, uint32_t tiled,
                         uint32_t flags) {
    SURFACE_MEM_DESC d{};
    d.Kind = SURFACE_MEM_DESCRIBED;
    d.Format = format;
    d.Tiled = tiled;
    d.Width = width;
    d.Height = height;
    d.Pitch = pitch;
    d.Flags = flags | SurfaceFormatBlockKind(format);
    // Set to 77 on purpose: the builders have to clear both words in the descriptors they make,
    // and a 0 here would hide it if they copied them.
    d.Zero9[0] = d.Zero9[1] = 77;
    return d;
}

// The builder copies the descriptor and moves the rectangle to where the layout stores it, then
// makes the tiled bit in the flags agree with the Tiled word. The rectangle is in edges: (1, 2, 5,
// 6) moved by 4 is (5, 2, 9, 6), with its width intact.
TEST_F(BltTest, StretchSourceMovesTheRectangleAndMarksTheLayout) {
    ops.pfnAdjustBltOrigin = OriginPlus4;
    // The tile table is indexed by the bytes of a pixel, so + 2 is the entry for 16-bit formats.
    // The A8R8G8B8 rows leave their own entry + 4 alone.
    adapter.GpuInfo[0].TileTable[HW_TILE_WIDTH_BYTES + 2] = 32;
    orx_test::Doubles().tileWidth = 16;
    orx_test::Doubles().tileHeight = 4;
    struct Case {
        const char* name;
        uint32_t format, width, tiled, flags;
        int32_t rect[4];
        int32_t rectAfter[4];
        // In the first row 64 pixels * 2 bytes = 128 bytes span four tile rows of 32, and four
        // tiles of 16 pixels at 2 bytes make 128 again, which replaces the given 40. With 16
        // pixels the surface fits a single tile and the 40 is kept.
        uint32_t pitchAfter;
        bool tiledBit;
    } const cases[] = {
        // 64 pixels of 2 bytes over 32-byte tile rows: 4 tiles of 16 pixels, 2 bytes each.
        {"tiled A4R4G4B4 over four tiles", SURFACE_FORMAT_A4R4G4B4, 64, 1, 0, {1, 2, 5, 6}, {5, 2, 9, 6}, 128, true},
        {"tiled A4R4G4B4 in one tile", SURFACE_FORMAT_A4R4G4B4, 16, 1, 0, {0, 0, 4, 4}, {4, 0, 8, 4}, 40, true},
        {"tiled A8R8G8B8 keeps its pitch", SURFACE_FORMAT_A8R8G8B8, 64, 1, 0, {0, 0, 4, 4}, {4, 0, 8, 4}, 40, true},
        {"linear clears the tiled bit",
         SURFACE_FORMAT_A8R8G8B8,
         64,
         0,
         SURFACE_MEM_TILED,
         {0, 0, 4, 4},
         {4, 0, 8, 4},
         40,
         false},
        {"YUY2 covers two pixels", SURFACE_FORMAT_YUY2, 8, 0, 0, {-4, 0, -3, 1}, {0, 0, 2, 1}, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SURFACE_MEM_DESC source = MemDesc(c.format, c.width, 8, 40, c.tiled, c.flags);
        // A writable copy, since the builder works on the rectangle through a pointer. In the YUY2
        // row (-4, 0, -3, 1) moves to (0, 0, 1, 1) and is then widened to two pixels, because YUY2
        // stores pixels in pairs.
        int32_t rect[4] = {c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
        STRETCH_BLT_DESC desc{};
        STRETCH_SOURCE_BUILD build{&hal, &desc, &source, rect};
        BuildStretchSource(&build);
        EXPECT_EQ(std::vector<int32_t>(desc.SourceRect, desc.SourceRect + 4),
                  std::vector<int32_t>(c.rectAfter, c.rectAfter + 4));
        EXPECT_EQ(desc.Source.Pitch, c.pitchAfter);
        EXPECT_EQ((desc.Source.Flags & SURFACE_MEM_TILED) != 0, c.tiledBit);
        // The builder corrects the flags in the descriptor it was handed too, so a caller that
        // uses it again finds the tiled bit already in line with its Tiled word.
        EXPECT_EQ((source.Flags & SURFACE_MEM_TILED) != 0, c.tiledBit) << "the caller's descriptor too";
        EXPECT_EQ(desc.Source.Kind, SURFACE_MEM_DESCRIBED);
        EXPECT_EQ(desc.Source.Zero9[0] | desc.Source.Zero9[1], 0u);
    }
}

// The pitch of a target depends on whether it can be tiled. A surface with fewer rows than a tile,
// fewer bytes a row than a tile, or less than 16 bits per pixel is laid out linearly even when
// Tiled is 1; otherwise its pitch is rounded up to whole tiles.
TEST_F(BltTest, StretchTargetLayoutPitchesAndMinimums) {
    ops.pfnAdjustBltOriginEx = TargetPlus8;
    ops.pfnGetBlockAlignment16 = MinWidth16;
    ops.pfnGetBlockAlignment4 = MinHeight4;
    // The table entries for 4-byte and 2-byte pixels both describe tiles of 64 bytes by 8 rows.
    // The heights 4 and 2 and the 40-byte row of the cases below fall short of them.
    adapter.GpuInfo[0].TileTable[HW_TILE_WIDTH_BYTES + 4] = 64;
    adapter.GpuInfo[0].TileTable[HW_TILE_ROWS + 4] = 8;
    adapter.GpuInfo[0].TileTable[HW_TILE_WIDTH_BYTES + 2] = 64;
    adapter.GpuInfo[0].TileTable[HW_TILE_ROWS + 2] = 8;
    orx_test::Doubles().tileWidth = 16;
    orx_test::Doubles().tileHeight = 8;
    struct Case {
        const char* name;
        uint32_t format, width, height, pitch;
        // The minimums are a floor and no rounding: width 40 stays 40 with a minimum of 16, but 4
        // and 8 become 16 and a height of 2 becomes 4. The last row's pitch follows the raised
        // width, 16 pixels * 4 bytes = 64, where 32 was given.
        uint32_t width2, height2, pitch2;
    } const cases[] = {
        // 40 x 4 bytes = 160 bytes: three 64-byte tile rows of 16 pixels, 4 bytes each.
        {"tiled 32-bit", SURFACE_FORMAT_A8R8G8B8, 40, 16, 160, 40, 16, 192},
        {"tiled, the given pitch is larger", SURFACE_FORMAT_A8R8G8B8, 40, 16, 512, 40, 16, 512},
        {"linear below the tile rows", SURFACE_FORMAT_A8R8G8B8, 40, 4, 160, 40, 4, 160},
        {"linear below a tile row's bytes", SURFACE_FORMAT_R5G6B5, 20, 16, 40, 20, 16, 40},
        {"linear below 16 bits", SURFACE_FORMAT_P8, 200, 16, 200, 200, 16, 200},
        {"linear block format, raised to the minimum width", SURFACE_FORMAT_DXT1, 4, 2, 4, 16, 4, 8},
        {"linear, pitch raised to 16 pixels", SURFACE_FORMAT_A8R8G8B8, 8, 2, 32, 16, 4, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SURFACE_MEM_DESC given = MemDesc(c.format, c.width, c.height, c.pitch, 1, 0x80);
        const int32_t givenRect[1][4] = {{1, 1, 3, 2}};
        STRETCH_BLT_DESC desc{};
        SURFACE_MEM_DESC targets[1]{};
        int32_t rects[1][4]{};
        float sx = 0.0f, sy = 0.0f;
        // Options and scales start with values the builder does not produce, so the checks below
        // prove that it wrote 3 and 1.0.
        uint32_t options[1][4] = {{9, 9, 9, 9}};
        // The build record ties together the output arrays of the caller and the given descriptor;
        // the description afterwards points at these arrays, so they have to outlive it.
        STRETCH_TARGET_BUILD build{&hal, &desc, options, rects, targets, &sx, &sy, &given, givenRect, 1};
        BuildStretchTarget(&build);
        ASSERT_EQ(desc.TargetCount, 1u);
        ASSERT_EQ(desc.Targets, targets);
        ASSERT_EQ(desc.TargetRects, rects);
        ASSERT_EQ(desc.TargetOptions, options);
        EXPECT_EQ(targets[0].Width, c.width2);
        EXPECT_EQ(targets[0].Height, c.height2);
        EXPECT_EQ(targets[0].Pitch, c.pitch2);
        // The flags go through unchanged, 0x80 included. The plain builder in the next test does
        // the opposite and drops them.
        EXPECT_EQ(targets[0].Flags, given.Flags);
        EXPECT_EQ(targets[0].Tiled, 1u);
        EXPECT_EQ(targets[0].Zero9[0] | targets[0].Zero9[1], 0u);
        // The hook moved the left edge of (1, 1, 3, 2) to 9, and the builder moved the right edge
        // along to 11, so the width of 2 is kept.
        EXPECT_EQ(std::vector<int32_t>(rects[0], rects[0] + 4), (std::vector<int32_t>{9, 1, 11, 2}));
        EXPECT_EQ(options[0][0], 3u);
        EXPECT_EQ(sx, 1.0f);
        EXPECT_EQ(sy, 1.0f);
    }
}

// A YUY2 pixel cannot stand alone, so a one-pixel rectangle grows to two pixels and its 2-byte
// pitch to 4, in the source and in the target. Both builders do this; they differ in the option
// word, 3 with the layout and 0 without.
TEST_F(BltTest, StretchTargetsOfYuy2CoverTwoPixelsAndThePlainTargetTakesPlacementFlags) {
    const int32_t givenRect[1][4] = {{0, 0, 1, 1}};
    SURFACE_MEM_DESC yuy2 = MemDesc(SURFACE_FORMAT_YUY2, 1, 1, 2, 0, 0);
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "layout");
        STRETCH_BLT_DESC desc{};
        // The source is placed in the description directly instead of through BuildStretchSource,
        // so the widened source rectangle and pitch checked below are the work of the target
        // builder.
        desc.Source = yuy2;
        SURFACE_MEM_DESC targets[1]{};
        int32_t rects[1][4]{};
        float sx = 0.0f, sy = 0.0f;
        uint32_t options[1][4] = {{9, 9, 9, 9}};
        if (plain) {
            BuildStretchTargetPlain(&hal, &desc, options, rects, targets, &sx, &sy, &yuy2, givenRect, 1);
        } else {
            STRETCH_TARGET_BUILD build{&hal, &desc, options, rects, targets, &sx, &sy, &yuy2, givenRect, 1};
            BuildStretchTarget(&build);
        }
        EXPECT_EQ(rects[0][2], 2);
        EXPECT_EQ(desc.SourceRect[2], 2);
        EXPECT_EQ(targets[0].Pitch, 4u);
        EXPECT_EQ(desc.Source.Pitch, 4u);
        EXPECT_EQ(options[0][0], plain ? 0u : 3u);
    }
    // The plain target: kind 1, linear, the flags of the format's placement.
    SURFACE_MEM_DESC tiled = MemDesc(SURFACE_FORMAT_DXT1, 8, 8, 16, 1, SURFACE_MEM_TILED | 0x80);
    // An unusual kind together with the tiled bit and 0x80 in the flags: the plain builder must
    // replace all three by a described, linear target whose flags hold nothing but the block kind
    // of DXT1.
    tiled.Kind = 7;
    const int32_t rect[1][4] = {{0, 0, 8, 8}};
    STRETCH_BLT_DESC desc{};
    SURFACE_MEM_DESC targets[1]{};
    int32_t rects[1][4]{};
    float sx = 0.0f, sy = 0.0f;
    uint32_t options[1][4] = {{9, 9, 9, 9}};
    BuildStretchTargetPlain(&hal, &desc, options, rects, targets, &sx, &sy, &tiled, rect, 1);
    EXPECT_EQ(targets[0].Kind, SURFACE_MEM_DESCRIBED);
    EXPECT_EQ(targets[0].Tiled, 0u);
    EXPECT_EQ(targets[0].Flags, SURFACE_KIND_BLOCK4);
    EXPECT_EQ(targets[0].Pitch, 16u);
    EXPECT_EQ(sx, 1.0f);
    EXPECT_EQ(sy, 1.0f);
}

// The whole way from CopyRect to the chip's check: a tiled copy has to go through both builders,
// so the description that arrives shows the source moved by 4, the target moved by 8 and the pitch
// in whole tiles.
TEST_F(BltTest, TiledCopyRectGoesThroughTheBuilders) {
    g_check = CheckSeen{};
    ops.pfnCheckBltSupport = RecordCheck;
    ops.pfnAdjustBltOrigin = OriginPlus4;
    ops.pfnAdjustBltOriginEx = TargetPlus8;
    // Switches tiling on for the adapter. The earlier builder tests call the builders directly and
    // leave this entry alone.
    adapter.GpuInfo[0].TileTable[HW_TILE_TILING] = 1;
    adapter.GpuInfo[0].TileTable[HW_TILE_WIDTH_BYTES + 4] = 64;
    adapter.GpuInfo[0].TileTable[HW_TILE_ROWS + 4] = 8;
    orx_test::Doubles().tileWidth = 16;
    orx_test::Doubles().tileHeight = 8;
    SURFACE_MEM_DESC source = MemDesc(SURFACE_FORMAT_A8R8G8B8, 40, 16, 160, 1, 0);
    SURFACE_MEM_DESC target = MemDesc(SURFACE_FORMAT_A8R8G8B8, 40, 16, 160, 1, 0);
    // Left, top, width, height. The builders work with edges, so CopyRect has to convert, and the
    // check is given a size again.
    CPU_RECT sr{2, 0, 4, 4}, tr{0, 1, 4, 4};
    ASSERT_EQ(CopyRect(&hal, &source, &sr, &target, &tr, nullptr, 0), 0u);
    ASSERT_EQ(g_check.calls, 1u);
    // Source column 2 plus the 4 of OriginPlus4. The width of 4 is not affected by the move.
    EXPECT_EQ(g_check.sourceX, 6u) << "the source origin moved by the layout";
    EXPECT_EQ(g_check.width, 4u);
    EXPECT_NE(g_check.source.KindFlags & SURFACE_MEM_TILED, 0u);
    // 40 pixels * 4 bytes = 160 bytes reach into a third 64-byte tile row; three tiles of 16
    // pixels at 4 bytes are 192.
    EXPECT_EQ(g_check.target.Pitch, 192u) << "three 16-pixel tiles";
    // Here the rectangle is again position and size, (0 + 8, 1) with 4 x 4, and not the edges (8,
    // 1, 12, 5).
    EXPECT_EQ(std::vector<int32_t>(g_check.targetRect, g_check.targetRect + 4), (std::vector<int32_t>{8, 1, 4, 4}));
    EXPECT_EQ(g_check.targetFlags, 3u);
}

// Three refusals with the answer 2, each with one reason: a palette format that would need
// conversion, a block format that would need scaling, and a size change that was not permitted.
TEST_F(BltTest, StretchCheckRefusesPaletteConversionsAndScaledBlocks) {
    Stretch palette(SURFACE_FORMAT_P8, SURFACE_FORMAT_R5G6B5, {0, 0, 8, 8}, {0, 0, 8, 8});
    EXPECT_EQ(CheckBltSupport(&hal, &palette.desc, nullptr), 2u);
    Stretch scaled(SURFACE_FORMAT_DXT1, SURFACE_FORMAT_DXT1, {0, 0, 8, 8}, {0, 0, 16, 16});
    // Permission and a matching scale of 8 / 16 = 0.5 are given, so what remains to refuse the
    // request is that compressed blocks cannot be scaled.
    scaled.options[0][0] = STRETCH_OPTION_SIZE_ALLOWED;
    scaled.sx = scaled.sy = 0.5f;
    EXPECT_EQ(CheckBltSupport(&hal, &scaled.desc, nullptr), 2u);
    Stretch unequal(SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A8R8G8B8, {0, 0, 8, 8}, {0, 0, 16, 8});
    EXPECT_EQ(CheckBltSupport(&hal, &unequal.desc, nullptr), 2u) << "a size change without permission";
}

// The key packs the properties of a stretch into one word. The checks read it field by field:
// source format in bits 0 to 4, target format in bits 5 to 9, vertical repeats in bits 23 to 26
// and horizontal repeats in bits 27 to 30.
TEST_F(BltTest, OperationKeyOfATwoToOneStretch) {
    Stretch k(SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_R5G6B5, {0, 0, 8, 8}, {0, 0, 16, 8});
    k.options[0][0] = STRETCH_OPTION_SIZE_ALLOWED;
    k.desc.Source.Tiled = 1;
    uint32_t key = 0;
    ASSERT_EQ(StretchOperationKey(&hal, &k.desc, 0, &key), 0u);
    // 16 target pixels over 8 source pixels are stored as 1, the repeats beyond the first pixel;
    // equal heights give 0.
    EXPECT_EQ((key >> 27) & 0xF, 1u) << "twice as wide";
    EXPECT_EQ((key >> 23) & 0xF, 0u) << "as high";
    EXPECT_EQ(key & 0x1F, SURFACE_FORMAT_A8R8G8B8 & 0x1F);
    EXPECT_EQ((key >> 5) & 0x1F, SURFACE_FORMAT_R5G6B5 & 0x1F);
    EXPECT_EQ((key >> 10) & 3, 1u);
    EXPECT_EQ((key >> 14) & 3, 1u);
    EXPECT_EQ(key & ((1u << 18) | (1u << 19) | (1u << 22)), (1u << 18) | (1u << 19) | (1u << 22));
    // Both bits are set because the right and bottom edges 8, 16 and 8 are multiples of 8.
    EXPECT_EQ(key & (3u << 20), 3u << 20) << "rights and bottoms on whole 8 x 8 tiles";
    EXPECT_EQ(key >> 31, 0u);
    k.options[0][0] = 0;
    ASSERT_EQ(StretchOperationKey(&hal, &k.desc, 0, &key), 0u);
    // The mask 0xFF at bit 23 takes in both repeat fields at once. The rectangles still differ in
    // width, so it is the missing option that makes the horizontal field 0.
    EXPECT_EQ((key >> 23) & 0xFF, 0u) << "no repeats without the option";
}

} // namespace

namespace {

// ---- the copy-convert operation (slot 50)

TEST_F(BltTest, CopyConvertOfAYuy2TargetStartsAtTheEvenPixel) {
    // A YUY2 row of 8 pixels is 16 bytes, four bytes for a pair. The rectangle covers pixels 3 and
    // 4, which belong to two different pairs, so both pairs have to be copied whole.
    std::vector<uint8_t> from, to;
    HAL_SURFACE* a = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_YUY2, 8, 1, &from);
    HAL_SURFACE* b = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_YUY2, 8, 1, &to);
    for (size_t i = 0; i < from.size(); ++i)
        from[i] = uint8_t(0x10 + i);
    std::fill(to.begin(), to.end(), kCanary);
    // Starting at 3, the copy goes back to the even pixel 2 and ends after pixel 5. At 2 bytes a
    // pixel that is bytes 4 to 11; writing from byte 6 on would split a pair and mix its colour
    // values.
    const RECT s{3, 0, 5, 1}, d{3, 0, 5, 1};
    BLT_REQUEST r{};
    r.Source = a;
    r.Target = b;
    r.SourceRect = &s;
    r.TargetRect = &d;
    ASSERT_EQ(ResourceEngineCopyConvert(&hal, &r), 0u);
    for (size_t i = 0; i < to.size(); ++i)
        EXPECT_EQ(to[i], i >= 4 && i < 12 ? from[i] : kCanary) << "pixels 2 to 5 as two pairs; byte " << i;
}

// A same-format copy into a target marked as opaque has to set the unused alpha bits: the top byte
// for X8R8G8B8, just bit 15 for X1R5G5B5, where 0x1234 becomes 0x9234. The second half checks the
// refusals.
TEST_F(BltTest, CopyConvertKeepsOpaqueAlphaAndRefusesWhatItCannot) {
    struct Case {
        uint32_t format;
        uint32_t pixel, want;
    };
    const Case cases[] = {{SURFACE_FORMAT_X8R8G8B8, 0x00112233, 0xFF112233}, {SURFACE_FORMAT_X1R5G5B5, 0x1234, 0x9234}};
    for (const Case& k : cases) {
        std::vector<uint8_t> from, to;
        HAL_SURFACE* a = Surface(SURFACE_POOL_SYSTEM, 0, k.format, 2, 2, &from);
        HAL_SURFACE* b = Surface(SURFACE_POOL_SYSTEM, 0, k.format, 2, 2, &to);
        // The mark is on the target and not on the source, so it is the target that decides
        // whether alpha is forced.
        b->Flags2 |= SURFACE_FLAG2_OPAQUE_ALPHA;
        // One pixel is copied from the low end of the 32-bit number, 4 or 2 bytes as the format
        // needs. The other pixels of the source stay 0 and are not looked at.
        std::memcpy(from.data(), &k.pixel, a->BytesPerPixel);
        BLT_REQUEST r{};
        r.Source = a;
        r.Target = b;
        ASSERT_EQ(ResourceEngineCopyConvert(&hal, &r), 0u);
        uint32_t got = 0;
        std::memcpy(&got, to.data(), b->BytesPerPixel);
        EXPECT_EQ(got, k.want);
    }
    std::vector<uint8_t> m1, m2;
    HAL_SURFACE* a = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_A8R8G8B8, 4, 4, &m1);
    HAL_SURFACE* dxt = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_DXT1, 4, 4, &m2);
    BLT_REQUEST r{};
    r.Source = a;
    r.Target = dxt;
    EXPECT_EQ(ResourceEngineCopyConvert(&hal, &r), 4u) << "no converter: nothing locked";
    HAL_SURFACE* b = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_A8R8G8B8, 4, 4, &m2);
    // Columns 2 to 6 on a surface 4 pixels wide. The formats agree this time, so the answer 1 can
    // come from the box alone.
    const RECT outside{2, 0, 6, 2};
    r.Target = b;
    r.TargetRect = &outside;
    EXPECT_EQ(ResourceEngineCopyConvert(&hal, &r), 1u) << "a box beyond the surface";
}

// In multi-GPU mode a local target exists once per GPU, and a write through the ordinary mapping
// would not bring the copies in line. The converted pixels must then go into the window of each
// GPU; in the other cases the mapping is used and the windows stay zero.
TEST_F(BltTest, CopyConvertWritesEveryGpusWindowOfALocalTargetInMultiGpuMode) {
    constexpr uint32_t kAt = 0x40; // the target's offset in each GPU's local window
    struct Row {
        const char* what;
        // The fifth flag word counts as a signed number here: with its top bit set the copy uses
        // the mapping, although this row's mode is 2 and not 0.
        uint32_t mode, fifthWord;
        bool everyGpu;
    } rows[] = {
        {"multi-GPU rendering", 1, 0, true},
        {"single-GPU rendering", 0, 0, false},
        {"negative fifth flag word", 2, 0x80000000u, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Done again for each row, so the windows are not left with the pixels of the row before;
        // the checks for 0 depend on it.
        WithGpus(2, 0x100);
        With3D()->multiGpuMode = row.mode;
        std::vector<uint8_t> from, mapped;
        HAL_SURFACE* a = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_R5G6B5, 2, 1, &from);
        HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_A8R8G8B8, 2, 1, &mapped);
        // The offset of the target within a window. The two pixels take 8 bytes from 0x40 on, well
        // inside the 0x100 bytes asked for.
        b->AlignedAddress = kAt;
        const uint16_t pixels[2] = {0xF800, 0x001F}; // red, blue
        std::memcpy(from.data(), pixels, sizeof pixels);
        uint32_t block[5] = {0, 0, 0, 0, row.fifthWord};
        BLT_REQUEST r{};
        r.Source = a;
        r.Target = b;
        r.Flags = block;
        ASSERT_EQ(ResourceEngineCopyConvert(&hal, &r), 0u);
        // Red 0xF800 and blue 0x001F widened to 8 bits with opaque alpha. Different formats are
        // used so that the copy has to convert while it writes, and cannot just move bytes.
        const uint32_t want[2] = {0xFFFF0000u, 0xFF0000FFu};
        for (uint32_t gpu = 0; gpu < 2; ++gpu) {
            uint32_t got[2];
            std::memcpy(got, GpuView(gpu).data() + kAt, sizeof got);
            EXPECT_EQ(got[0], row.everyGpu ? want[0] : 0u) << "GPU " << gpu;
            EXPECT_EQ(got[1], row.everyGpu ? want[1] : 0u) << "GPU " << gpu;
        }
        uint32_t got[2];
        std::memcpy(got, mapped.data(), sizeof got);
        // The two destinations exclude each other: where the windows were written the mapping must
        // still be 0, and the other way round.
        EXPECT_EQ(got[0], row.everyGpu ? 0u : want[0]) << "the mapping is written only on one GPU";
    }
}

// The information kinds are a small number-to-word table. Kind 32 reads the allocation address,
// and kind 33 one bit of the owner word, 0x10: OwnerId 0x21 answers 0, and setting it gives 0x31.
TEST_F(BltTest, SurfaceInfoKindsReadAndWriteTheirWords) {
    HAL_SURFACE* s = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_A8R8G8B8, 4, 4);
    s->Allocation.AddressA = 0x12345000;
    s->OwnerId = 0x21;
    struct Row {
        uint32_t kind;
        uintptr_t want;
    } reads[] = {{32, 0x12345000}, {33, 0}, {26, 0}, {99, 0x5A5A}}; // 99: no such kind, the result stays
    for (const Row& row : reads) {
        // The result starts at 0x5A5A, so a kind that answers 0 must have written it, and for the
        // unknown kind 99 the same value shows that nothing was stored although the call reports
        // success.
        SURFACE_INFO_QUERY q{s, row.kind, 0x5A5A};
        ASSERT_EQ(QuerySurfaceInfo(&hal, &q), 0u);
        EXPECT_EQ(q.Result, row.want) << row.kind;
    }
    SURFACE_KIND_REQUEST set{s, 33, 1};
    ASSERT_EQ(SetSurfaceInfoByKind(&hal, &set), 0u);
    EXPECT_EQ(s->OwnerId, 0x31u);
    // 2 has bit 0 clear, so it acts like 0 and clears the bit again, from 0x31 back to 0x21.
    // Taking any value other than 0 as "on" would fail here.
    set.Value = 2; // only bit 0 of the value counts
    SetSurfaceInfoByKind(&hal, &set);
    EXPECT_EQ(s->OwnerId, 0x21u);
    // The allocation record's address is never set from outside.
    SURFACE_KIND_REQUEST address{s, 32, 0xDEAD0000};
    ASSERT_EQ(SetSurfaceInfoByKind(&hal, &address), 0u);
    // The request for kind 32 is answered with 0 as if it had been done, yet the address is kept.
    // A caller cannot tell the difference from the result.
    EXPECT_EQ(s->Allocation.AddressA, 0x12345000u);
}

// The DirectDraw layer's summary: the format class by bits per pixel (the 8-bit block formats apart), the turn
// in degrees, the AGP flag of a non-local surface with a CPU view, and the words it leaves alone.
TEST_F(BltTest, SurfaceSummaryWords) {
    // The last three members are the expected answers. The two rows with an AGP answer of 0
    // despite a non-local pool or flag 0x800 show that both conditions are needed together.
    struct Row {
        const char* what;
        uint32_t format, bitsPerPixel, rotation, pool, flags3;
        uint32_t formatClass, degrees, agp;
    } rows[] = {
        {"A8R8G8B8", SURFACE_FORMAT_A8R8G8B8, 32, 0, SURFACE_POOL_LOCAL, 0, 3, 0, 0},
        {"R5G6B5 half turn", SURFACE_FORMAT_R5G6B5, 16, SURFACE_TURN_HALF, SURFACE_POOL_LOCAL, 0, 2, 180, 0},
        {"L8 quarter turn", SURFACE_FORMAT_L8, 8, SURFACE_TURN_QUARTER_A, SURFACE_POOL_NONLOCAL, 0x800, 1, 90, 1},
        {"DXT3", SURFACE_FORMAT_DXT3, 8, SURFACE_TURN_QUARTER_B, SURFACE_POOL_NONLOCAL, 0, 4, 270, 0},
        {"DXT5", SURFACE_FORMAT_DXT5, 8, 0, SURFACE_POOL_SYSTEM, 0x800, 4, 0, 0},
        {"DXT1", SURFACE_FORMAT_DXT1, 4, 0, SURFACE_POOL_LOCAL, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Filled by hand and not through Surface, since the row dictates the bits per pixel and
        // the summary is read from the fields alone, without any memory behind them.
        HAL_SURFACE s{};
        s.Format = row.format;
        s.BitsPerPixel = row.bitsPerPixel;
        s.Bits = row.rotation << SURFACE_BITS_ROTATION_SHIFT;
        s.Pool = row.pool;
        s.Flags3 = row.flags3;
        s.AlignedAddress = 0x8000;
        s.AlignedPitch = 256;
        s.Width = 60;
        s.Height = 30;
        s.AlignedWidth = 64;
        s.AlignedHeight = 32;
        s.LockViewSlot = 5;
        uint32_t words[SURFACE_SUMMARY_WORDS];
        // A pattern in all words makes it visible which ones the call leaves alone. These are
        // words 9, 10 and 12, counted from 0; a caller that wants them defined has to set them
        // itself.
        std::fill(std::begin(words), std::end(words), 0xEEEEEEEEu);
        ASSERT_EQ(GetSurfaceSummary(&hal, &s, words), 0u);
        const uint32_t untouched = 0xEEEEEEEEu;
        EXPECT_EQ(std::vector<uint32_t>(std::begin(words), std::end(words)),
                  (std::vector<uint32_t>{0x8000, 256, 60, 30, row.formatClass, row.degrees, row.agp, 1, 0, untouched,
                                         untouched, 5, untouched, 64, 32}));
    }
    uint32_t words[SURFACE_SUMMARY_WORDS] = {};
    // A missing surface is answered with 1, where a good one gives 0.
    EXPECT_EQ(GetSurfaceSummary(&hal, nullptr, words), 1u);
}

// ---- turned images

TEST_F(BltTest, TurnedImageCopiesAreInversesAndFollowTheTable) {
    // U is the image as seen, S as stored. The table checks where the first pixel lands, which
    // pins down the direction of a turn; the round trip afterwards would also pass if the two
    // quarter turns were swapped in both functions.
    struct Case {
        uint32_t code;
        size_t storedPitch, storedOffsetOfFirst; // where U(0, 0) lands in the stored image
    };
    // 3 x 2 pixels of 4 bytes: half turn S(2, 1); 16: S(H - 1 - 0, 0) = S(1, 0); 19: S(0, W - 1) = S(0, 2).
    const Case cases[] = {{SURFACE_TURN_HALF, 12, 1 * 12 + 2 * 4},
                          {SURFACE_TURN_QUARTER_A, 8, 1 * 4},
                          {SURFACE_TURN_QUARTER_B, 8, 2 * 8}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        // The surface supplies the size, format and turn. Both images are passed as pointers, so
        // it needs no memory of its own.
        HAL_SURFACE* s = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_A8R8G8B8, 3, 2);
        s->Bits = k.code << SURFACE_BITS_ROTATION_SHIFT;
        // Six different values, so that a pixel put in the place of another cannot go unnoticed
        // when the image comes back.
        std::vector<uint32_t> unturned = {0xA0, 0xA1, 0xA2, 0xB0, 0xB1, 0xB2}, stored(6, 0), back(6, 0);
        auto bytes = [](std::vector<uint32_t>& v) { return reinterpret_cast<uint8_t*>(v.data()); };
        ASSERT_EQ(CopyToRotatedSurface(&hal, s, bytes(unturned), bytes(stored)), 0u);
        uint32_t first;
        // The half turn stores U(0, 0) at 12 + 8 = 20 bytes, the last pixel. With a quarter turn
        // the stored rows have 2 pixels or 8 bytes, and it lands at byte 4 in the one case and at
        // 2 * 8 = 16 in the other.
        std::memcpy(&first, bytes(stored) + k.storedOffsetOfFirst, 4);
        EXPECT_EQ(first, 0xA0u);
        ASSERT_EQ(CopyFromRotatedSurface(&hal, s, bytes(stored), bytes(back)), 0u);
        EXPECT_EQ(back, unturned);
        (void)k.storedPitch;
    }
}

// ---- texture copies

TEST_F(BltTest, TexturePathChoice) {
    // Each row states whether HalTextureBlt may hand the copy to the engine or has to do it with
    // the processor. Most rows change one property of the first, which takes the engine, so a
    // failing row points at the condition concerned.
    struct Case {
        const char* name;
        uint32_t chip, family, tiledSetting, swSetting;
        uint32_t targetPool, sourceFormat, targetFormat, levels, f2;
        uint32_t tileRowBytes; // the adapter's tile minimum (row bytes)
        bool engine;
    };
    const uint32_t argb = SURFACE_FORMAT_A8R8G8B8;
    const Case cases[] = {
        {"local, same format", 0, 0, 0, 0, 2, argb, argb, 1, 0, 0, true},
        {"two destination levels", 0, 0, 0, 0, 2, argb, argb, 2, 0, 0, false},
        {"software upload setting", 0, 0, 0, 1, 2, argb, argb, 1, 0, 0, false},
        {"family 4 with tiled textures", 0, 4, 1, 0, 4, SURFACE_FORMAT_P8, argb, 1, 0, 0, true},
        {"family 4 without the setting", 0, 4, 0, 0, 4, argb, argb, 1, 0, 0, false},
        {"chip 2 into non-local memory", 2, 0, 0, 0, 4, argb, argb, 1, 0, 0, true},
        {"chip 2 with the copy-buffer flag", 2, 0, 0, 0, 2, argb, argb, 1, BLT_FLAG2_COPY_BUFFER, 0, false},
        {"non-local destination", 0, 0, 0, 0, 4, argb, argb, 1, 0, 0, false},
        {"system destination", 0, 0, 0, 0, 1, argb, argb, 1, 0, 0, false},
        {"block format", 0, 0, 0, 0, 2, SURFACE_FORMAT_DXT1, SURFACE_FORMAT_DXT1, 1, 0, 0, false},
        {"below 16 bits", 0, 0, 0, 0, 2, SURFACE_FORMAT_P8, SURFACE_FORMAT_P8, 1, 0, 0, false},
        {"below the tile minimum, single level", 0, 0, 0, 0, 2, argb, argb, 1, 0, 4096, true},
        {"YUY2 into A8R8G8B8", 0, 0, 0, 0, 2, SURFACE_FORMAT_YUY2, argb, 1, 0, 0, true},
        {"other conversion", 0, 0, 0, 0, 2, SURFACE_FORMAT_R5G6B5, argb, 1, 0, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_rec.calls.clear();
        GpuInfoChip(k.chip);
        adapter.GpuInfo[0].Head.FamilyIndex = k.family;
        adapter.GpuInfo[0].TileTable[HW_TILE_WIDTH_BYTES + 4] = k.tileRowBytes;
        // Chip, family, tile entry and the two settings live in the fixture and last over the
        // rows. Each row writes all of them, also the zeros, so no row depends on the one before.
        settings.Words[DS_CorvaneTiledTexEnable] = k.tiledSetting;
        settings.Words[DS_VKTDW_SWTextureUpload] = k.swSetting;
        std::vector<uint8_t> m1, m2;
        HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_TEXTURE, k.sourceFormat, 16, 16, &m1);
        HAL_SURFACE* b = Surface(k.targetPool, SURFACE_KIND_TEXTURE, k.targetFormat, 16, 16, &m2);
        b->LevelCount = k.levels;
        uint32_t block[5] = {BLT_FLAG_PLAIN_COPY, k.f2, 0, 0, 0};
        BLT_REQUEST r{};
        r.Source = a;
        r.Target = b;
        r.Flags = block;
        HalTextureBlt(&hal, &r);
        // Any recorded slot counts as the engine; which one it was is a matter of the routing
        // test.
        EXPECT_EQ(!g_rec.calls.empty(), k.engine);
        // Compares the pointer. The function may work with a flags block of its own during the
        // copy, but the request must lead to the caller's again when it returns.
        EXPECT_EQ(r.Flags, block) << "the caller's flags block comes back";
    }
}

// The target's top level is a quarter as wide as the source's, so the walk first steps down two
// source levels, 32 to 16 to 8, and then copies level by level until the target chain ends.
TEST_F(BltTest, MipChainSkipsLevelsAndHalvesTheRectangles) {
    // A 5-level chain of 32 x 32 into a 3-level chain of 8 x 8: source levels 3 to 5 go to levels 1 to 3.
    std::vector<std::vector<uint8_t>> memory(8);
    // The lists hold the surfaces in chain order, and memory is laid out to match: images 0 to 4
    // belong to the source levels, 5 to 7 to the target levels.
    std::vector<HAL_SURFACE*> src, dst;
    for (uint32_t i = 0; i < 5; ++i)
        src.push_back(
            Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 32 >> i, 32 >> i, &memory[i]));
    for (uint32_t i = 0; i < 3; ++i)
        dst.push_back(
            Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 8 >> i, 8 >> i, &memory[5 + i]));
    // Links the separate surfaces into a chain: all point to the top level, know their place and
    // the length of the chain, and lead to the next smaller level. The null at the end is what a
    // walk stops at.
    for (auto* chain : {&src, &dst})
        for (size_t i = 0; i < chain->size(); ++i) {
            (*chain)[i]->FaceFirst = (*chain)[0];
            (*chain)[i]->LevelCount = uint32_t(chain->size());
            (*chain)[i]->LevelIndex = uint32_t(i);
            (*chain)[i]->NextLevel = i + 1 < chain->size() ? (*chain)[i + 1] : nullptr;
        }
    // Application and patch word are set together to keep the rectangles at their halved size; a
    // pixel added to an edge would go beyond the small levels.
    hal.ApplicationId = 351; // no one-pixel growth for this application
    hal.GamePatch[GAME_PATCH_0_HIGH] = 0x180;
    uint32_t block[5] = {BLT_FLAG_MIP_CHAIN, 0, 0, 0, 0};
    // One rectangle in source top-level pixels serves for both sides. With each skipped level it
    // is halved, from 32 to 16 to 8, and then fits the 8 x 8 target.
    const RECT whole{0, 0, 32, 32};
    BLT_REQUEST r{};
    r.Source = src[0];
    r.Target = dst[0];
    r.SourceRect = &whole;
    r.TargetRect = &whole;
    r.Flags = block;
    // Each source level gets a byte value of its own, 0x10 to 0x14, so a target level tells by its
    // content which source level it was copied from.
    for (uint32_t i = 0; i < 5; ++i)
        std::fill(memory[i].begin(), memory[i].end(), uint8_t(0x10 + i));
    ASSERT_EQ(HalMipChainBlt(&hal, &r), 0u);
    EXPECT_TRUE(g_rec.calls.empty()) << "a destination of several levels is copied on the CPU";
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(std::all_of(memory[5 + i].begin(), memory[5 + i].end(), [&](uint8_t v) { return v == 0x12 + i; }))
            << "destination level " << i << " holds source level " << i + 2 << " whole";
        EXPECT_EQ(dst[i]->KindFlags & 0x81000000u, 0x81000000u);
    }
    // The walk moves the request along the chain, so it has to put the top level back before it
    // returns; a caller may send the request again.
    EXPECT_EQ(r.Target, dst[0]);
    EXPECT_EQ(dst[0]->Flags2 & 0x4, 0x4u);
    // The two missing surfaces have different answers, 4 for the source and 2 for the target.
    r.Source = nullptr;
    EXPECT_EQ(HalMipChainBlt(&hal, &r), 4u);
    r.Source = src[0];
    r.Target = nullptr;
    EXPECT_EQ(HalMipChainBlt(&hal, &r), 2u);
}

// For this chip and memory size, a source texture with four particular dwords at fixed places
// switches the setting for non-local textures on. A texture of the same size and format that
// differs in one of the dwords must leave it alone.
TEST_F(BltTest, Dxt1SignatureAsksForNonLocalTexturesOnce) {
    GpuInfoChip(9);
    adapter.GpuInfo[0].Head.MemorySize = 0x8000000;
    std::vector<uint8_t> m;
    HAL_SURFACE* a = Surface(SURFACE_POOL_SYSTEM, SURFACE_KIND_TEXTURE, SURFACE_FORMAT_DXT1, 1024, 1024, &m);
    auto* words = reinterpret_cast<uint32_t*>(m.data());
    words[0] = 0x52AA7BCE;
    words[5] = 0x2A0A2FB5;
    words[29] = 0x0BABFDFD;
    words[45] = 0x42424242;
    BLT_REQUEST r{};
    r.Source = a;
    // The request has no target and fails with 2, but the setting is changed all the same: the
    // look at the source comes before the check of the target.
    EXPECT_EQ(HalMipChainBlt(&hal, &r), 2u) << "no destination";
    EXPECT_EQ(settings.Words[DS_VKTDW_AgpTexturing], 1u);
    // One of the four dwords is altered and the setting put back to 0, so the second call has to
    // decide anew and the 0 afterwards is its own answer.
    words[45] = 0;
    settings.Words[DS_VKTDW_AgpTexturing] = 0;
    HalMipChainBlt(&hal, &r);
    EXPECT_EQ(settings.Words[DS_VKTDW_AgpTexturing], 0u) << "another texture";
}

// CPU access goes in two steps that share one map: CpuBlt locks and maps both surfaces,
// CpuCopyRect copies and ends the access. When both surfaces can be addressed directly no transfer
// buffer is needed, so none may be created.
TEST_F(BltTest, CpuBltOfTwoDirectSurfacesLeavesTheTransferBufferUncreated) {
    std::vector<uint8_t> m1, m2;
    HAL_SURFACE* a = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_A8R8G8B8, 8, 8, &m1);
    HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_A8R8G8B8, 8, 8, &m2);
    uint32_t block[5] = {BLT_FLAG_GENERAL_COPY, 0, 0, 0, 0};
    BLT_REQUEST r{};
    r.Source = a;
    r.Target = b;
    r.Flags = block;
    CPU_BLT_MAP map{};
    ASSERT_EQ(CpuBlt(&hal, &r, &map), 0u);
    EXPECT_EQ(map.Flags, CPU_BLT_MAP_SOURCE_DIRECT | CPU_BLT_MAP_TARGET_DIRECT);
    // Direct means the surfaces' own memory, as no rectangle shifts the start.
    EXPECT_EQ(map.SourceData, m1.data());
    EXPECT_EQ(map.TargetData, m2.data());
    EXPECT_EQ(engine.CpuBltScratch, nullptr);
    // Between the two calls the surface is locked once. If CpuCopyRect were left out, the lock
    // would remain.
    EXPECT_EQ(a->AllocationLockCount, 1u);
    ASSERT_EQ(CpuCopyRect(&hal, &r, &map), 0u);
    EXPECT_EQ(a->AllocationLockCount, 0u);
    EXPECT_EQ(b->AllocationLockCount, 0u);
}

// The engine transfers seen by RecordConvert. The list is not part of the recorder that SetUp
// renews, so the test that uses it clears it first.
std::vector<ENGINE_CONVERT_REQUEST> g_converts;
// Copies the transfer record, since it may live on the stack of the function that calls the slot,
// and reports success.
uint32_t RecordConvert(HAL_CONTEXT*, BLT_REQUEST*, ENGINE_CONVERT_REQUEST* c) {
    g_converts.push_back(*c);
    return 0;
}

// A target that cannot be locked is written into a buffer first, and the engine then carries that
// buffer to the surface. The test enters at the second step with a map made by hand, to see what
// size the upload is given.
TEST_F(BltTest, StagedTargetIsUploadedWithItsByteCount) {
    g_converts.clear();
    ops.pfnEngineConvertBlt = RecordConvert;
    adapter.GpuInfo[0].Head.FamilyIndex = 1;
    std::vector<uint8_t> m1;
    HAL_SURFACE* a = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_A8R8G8B8, 4, 4, &m1);
    HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_NOT_LOCKABLE, SURFACE_FORMAT_A8R8G8B8, 4, 4);
    uint32_t block[5] = {BLT_FLAG_GENERAL_COPY, 0, 0, 0, 0};
    BLT_REQUEST r{};
    r.Source = a;
    r.Target = b;
    r.Flags = block;
    std::vector<uint8_t> staged(64, 0x5A);
    // No flag is set: the target is not mapped directly, which is what calls for the upload, and
    // the buffer is not the map's to free, since it belongs to the vector.
    CPU_BLT_MAP map{};
    map.TargetData = staged.data();
    map.TargetBytes = uint32_t(staged.size());
    EXPECT_EQ(CpuCopyRect(&hal, &r, &map), 0u);
    ASSERT_EQ(g_converts.size(), 1u);
    EXPECT_EQ(g_converts[0].Buffer, staged.data());
    EXPECT_EQ(g_converts[0].Size, 64u);
    // 4 x 4 pixels of 4 bytes are 64 bytes. The count is in bytes; passing the 16 dwords instead
    // would upload a quarter of the image.
    EXPECT_EQ(g_converts[0].CountOrValue, 64u) << "sixteen dwords to write";
    EXPECT_EQ(g_converts[0].Flags & 3u, 1u) << "upload";
}

// The size of the transfer has to be worked out before the source is locked and before a buffer is
// made, so that a refusal needs no cleanup.
TEST_F(BltTest, CpuBltRefusesATransferLargerThanItsBufferBeforeLocking) {
    std::vector<uint8_t> m1;
    adapter.GpuInfo[0].TileTable[HW_TILE_BYTES] = 4096;
    adapter.GpuInfo[0].TileTable[HW_TILE_WIDTH_BYTES + 4] = 64;
    adapter.GpuInfo[0].TileTable[HW_TILE_ROWS + 4] = 1;
    HAL_SURFACE* a = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_A8R8G8B8, 64, 64, &m1);
    // The target cannot be locked, so the copy needs the transfer buffer, and 4096 x 8192 pixels
    // of 4 bytes are 128 MB.
    HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_NOT_LOCKABLE, SURFACE_FORMAT_A8R8G8B8, 4096, 8192);
    uint32_t block[5] = {BLT_FLAG_GENERAL_COPY, 0, 0, 0, 0};
    BLT_REQUEST r{};
    r.Source = a;
    r.Target = b;
    r.Flags = block;
    // 8192 rows of 16 tiles of 4096 bytes: far beyond 16 MB; the source is moved whole.
    a->Width = 4096;
    a->Height = 8192;
    a->AlignedPitch = 4096 * 4;
    a->AlignedHeight = 8192;
    CPU_BLT_MAP map{};
    // Answer 2 together with a lock count of 0 and no buffer: the request left nothing behind that
    // TearDown or a later blit would have to undo.
    EXPECT_EQ(CpuBlt(&hal, &r, &map), 2u);
    EXPECT_EQ(a->AllocationLockCount, 0u) << "nothing locked";
    EXPECT_EQ(engine.CpuBltScratch, nullptr);
}

// ---- two GPUs

TEST_F(BltTest, TwoGpusSyncTheSourceAndRestoreTheMask) {
    // Changes the fixture's single GPU to two, then gives the context a mask that selects both.
    WithGpus(2);
    CONTEXT_3D* c = With3D();
    c->gpuMask = 3;
    HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    // The source is marked as differing between the GPUs, with extra low bits 0x1234 that have to
    // turn up in the sync record.
    a->GpuWord = GPU_WORD_SPLIT | MULTI_GPU_SYNC_BIT16 | 0x1234;
    uint32_t block[5] = {BLT_FLAG_GENERAL_COPY, 0, 0, 0, 0};
    BLT_REQUEST r{};
    r.Source = a;
    r.Target = b;
    r.Flags = block;
    // Asks the blit to bring the source in line before it is read; the sync is expected because of
    // this option and the marks in the GPU word.
    r.Options = BLT_OPTION_SYNC_SOURCE;
    ASSERT_EQ(HalBlt(&hal, &r), 0u);
    ASSERT_EQ(g_rec.syncs.size(), 1u);
    EXPECT_EQ(g_rec.syncs[0].Surface, a);
    EXPECT_EQ(g_rec.syncs[0].Control, MULTI_GPU_SYNC_BIT16 | GPU_WORD_SPLIT | 0x1234u);
    // Once the sync is issued, the marks it took care of are removed from the source, or the next
    // blit would sync the same content again.
    EXPECT_EQ(a->GpuWord & (MULTI_GPU_SYNC_BIT16 | GPU_WORD_SPLIT), 0u);
    // The copy may narrow the mask while it works, so the value from before has to come back;
    // later drawing would otherwise reach just some of the GPUs.
    EXPECT_EQ(c->gpuMask, 3u) << "the remembered mask is back after the copy";
}

// A surface may carry ring packets that have not been written yet. They have to go out before the
// blit, so that the copy waits for the work they stand for; here the target has one and the source
// has none, and it must be found all the same.
TEST_F(BltTest, TwoGpusWritePendingRingPacketsOfBothSurfacesFirst) {
    WithGpus(2);
    HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    b->GpuWord = GPU_WORD_RING_PENDING | GPU_WORD_SPLIT | 0x60000;
    b->OwnerWord = 3u << SURFACE_OWNER_RING_COUNT_SHIFT;
    // One fence value for each GPU. They differ, so the check shows that each arrives in the place
    // of its own GPU.
    b->RingPacket[0] = 17;
    b->RingPacket[1] = 29;
    ASSERT_EQ(Blt(a, b, BLT_FLAG_GENERAL_COPY), 0u);
    EXPECT_EQ(adapter.MultiGpuWait.ExpectedFence[0], 17u);
    EXPECT_EQ(adapter.MultiGpuWait.ExpectedFence[1], 29u);
    EXPECT_EQ(adapter.MultiGpuWait.GpuMask, 3u);
    // The pending bit is cleared when the packet is written, so the next blit does not write it a
    // second time.
    EXPECT_EQ(b->GpuWord & GPU_WORD_RING_PENDING, 0u);
    // With one GPU the packet stays pending (there is no ring to wait on).
    WithGpus(1);
    // The wait record still holds 17 and 29 from the first blit; it is cleared so that the checks
    // below describe the second one alone.
    adapter.MultiGpuWait = {};
    b->GpuWord |= GPU_WORD_RING_PENDING;
    ASSERT_EQ(Blt(a, b, BLT_FLAG_GENERAL_COPY), 0u);
    EXPECT_EQ(adapter.MultiGpuWait.Pending, 0u);
    EXPECT_NE(b->GpuWord & GPU_WORD_RING_PENDING, 0u);
}

// With the refresh mark set, the source is synced for one GPU at a time. Two marks are put in, bit
// 16 and 0x40000; the sync takes the first away, and the second has to survive together with the
// split bit that says a GPU is still waiting.
TEST_F(BltTest, ASourceCopiedPerGpuKeepsTheOtherGpusMarksAfterItsSync) {
    WithGpus(2);
    With3D()->gpuMask = 3;
    HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    a->GpuWord = GPU_WORD_SPLIT | GPU_WORD_REFRESH_FIRST | MULTI_GPU_SYNC_BIT16 | 0x40000;
    uint32_t block[5] = {BLT_FLAG_GENERAL_COPY, 0, 0, 0, 0};
    BLT_REQUEST r{};
    r.Source = a;
    r.Target = b;
    r.Flags = block;
    r.Options = BLT_OPTION_SYNC_SOURCE;
    ASSERT_EQ(HalBlt(&hal, &r), 0u);
    ASSERT_EQ(g_rec.syncs.size(), 1u);
    // Just the mark that was served is gone. Clearing the whole field would make the waiting GPU
    // use old content.
    EXPECT_EQ(a->GpuWord & GPU_WORD_VALID_MASK, 0x40000u);
    EXPECT_NE(a->GpuWord & GPU_WORD_SPLIT, 0u) << "another GPU still waits for its copy";
}

// Pitch for the shadow: 2 bytes per pixel rounded up to 64. A width of 100 gives 200 and so 256,
// the turned width of 40 gives 80 and so 128. Any other format gets 0, so asking with the
// primary's own format would fail.
uint32_t PitchOf2Bytes(HAL_CONTEXT*, uint32_t width, uint32_t format, uint32_t) {
    return format == SURFACE_FORMAT_R5G6B5 ? (width * 2 + 63) / 64 * 64 : 0;
}

// The primary has 32 bits but keeps a 16-bit shadow surface. A 16-bit source is then copied to the
// shadow, whose fields the blit fills in from the primary: same place and size, but format, pitch
// and tile counts for 2-byte pixels.
TEST_F(BltTest, APrimaryWithA16BitShadowIsCopiedIntoTheShadow) {
    ops.pfnComputePitch = PitchOf2Bytes;
    adapter.GpuInfo[0].TileTable[HW_TILE_WIDTH_BYTES + 2] = 64;
    adapter.GpuInfo[0].TileTable[HW_TILE_ROWS + 2] = 16;
    HAL_SURFACE* src = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_R5G6B5, 100, 40);
    HAL_SURFACE* dst = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_PRIMARY | SURFACE_KIND_RENDER_TARGET,
                               SURFACE_FORMAT_A8R8G8B8, 100, 40);
    // Word n of the layout has the value n, so after the blit it can be seen which words were
    // computed for the shadow and which were taken from the primary.
    SURFACE_LEVEL_LAYOUT dstLayout{1, 2, 3, 4, 5, 6, 0x7000};
    SURFACE_LEVEL_LAYOUT shadowLayout{};
    SURFACE_PLANE_RECORD planes{};
    // Only the address matters: the recording slot copies nothing, so the array does not have to
    // hold 100 x 40 pixels.
    uint8_t pixels[16];
    dst->LevelLayout = &dstLayout;
    dst->PlaneRecord = &planes;
    dst->CpuAddress = pixels;
    // The shadow starts without format or size. The blit describes it at the time of the copy, so
    // its numbers do not have to be kept up to date in between.
    HAL_SURFACE* shadow = NewSurface();
    shadow->LevelLayout = &shadowLayout;
    dst->FormatShadow = shadow;
    dst->Flags2 |= SURFACE_FLAG2_FORMAT_SHADOW;

    ASSERT_EQ(Blt(src, dst, BLT_FLAG_GENERAL_COPY), 0u);
    ASSERT_EQ(g_rec.calls.size(), 1u);
    EXPECT_EQ(g_rec.calls[0].Slot, 8u) << "same format and size in local memory: the engine copy";
    EXPECT_EQ(g_rec.calls[0].Target, shadow);
    EXPECT_EQ(shadow->Format, SURFACE_FORMAT_R5G6B5);
    EXPECT_EQ(shadow->BytesPerPixel, 2u);
    EXPECT_EQ(shadow->BitsPerPixel, 16u);
    EXPECT_EQ(shadow->Pitch, 256u); // 100 pixels of 2 bytes, rounded to 64
    EXPECT_EQ(shadow->AlignedPitch, 256u);
    // 256 bytes in tiles of 64 bytes.
    EXPECT_EQ(shadow->TilesAcross, 4u);
    EXPECT_EQ(shadow->TilesDown, 3u); // 40 rows in tiles of 16
    EXPECT_EQ(shadow->Width, 100u);
    EXPECT_EQ(shadow->AlignedAddress, reinterpret_cast<uintptr_t>(pixels));
    // The turned view: a row is the primary's height at 2 bytes, 128 bytes (2 tiles); 100 rows in 7 tiles.
    EXPECT_EQ(shadowLayout.TurnedPitch, 128u);
    // Words 4 to 6 describe the turned view, with rows of 128 bytes, 128 / 64 = 2 tiles across and
    // 100 / 16 rounded up to 7 tiles down.
    EXPECT_EQ(*LevelLayoutWord(&shadowLayout, 4), 128u);
    EXPECT_EQ(*LevelLayoutWord(&shadowLayout, 5), 2u);
    EXPECT_EQ(*LevelLayoutWord(&shadowLayout, 6), 7u);
    EXPECT_EQ(*LevelLayoutWord(&shadowLayout, 2), 2u) << "the other words come from the primary's layout";
    EXPECT_EQ(shadowLayout.LockViewAddress, 0x7000u);
    EXPECT_EQ(shadow->LevelLayout, &shadowLayout);
    // The shadow owns none of the primary's blocks.
    EXPECT_EQ(shadow->PlaneRecord, nullptr);
    // These pointers must not be copied from the primary with the rest: the plane record would
    // then have two owners, and the shadow would name itself as its own shadow.
    EXPECT_EQ(shadow->FormatShadow, nullptr);
    EXPECT_EQ(dst->FormatShadow, shadow);
    EXPECT_EQ(dst->Format, SURFACE_FORMAT_A8R8G8B8);
    // Without a pitch from the engine the shadow cannot be described: nothing is copied.
    ops.pfnComputePitch = nullptr;
    g_rec.calls.clear();
    EXPECT_EQ(Blt(src, dst, BLT_FLAG_GENERAL_COPY), BLT_NOT_SUPPORTED);
    EXPECT_TRUE(g_rec.calls.empty());
}

// For depth surfaces with larger companions, the companions are copied to each other in full and
// then the surfaces themselves. Copying just the surfaces would leave the target's companion with
// other content than the target.
TEST_F(BltTest, ResampledDepthTargetsCopyTheirCompanionsThenThemselves) {
    // Both surfaces are marked as having a companion that is newer than they are. The surfaces are
    // 32 x 32 and the companions 64 x 48, so the logged rectangles show which pair was copied.
    auto resampled = [&](HAL_SURFACE* companion) {
        HAL_SURFACE* s = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RESAMPLED | SURFACE_KIND_DEPTH_BUFFER,
                                 SURFACE_FORMAT_D24S8, 32, 32);
        s->Resampled = companion;
        s->Flags2 |= SURFACE_FLAG2_RESAMPLED_STALE;
        return s;
    };
    HAL_SURFACE* sc = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_D24S8, 64, 48);
    HAL_SURFACE* dc = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_D24S8, 64, 48);
    HAL_SURFACE* a = resampled(sc);
    HAL_SURFACE* b = resampled(dc);
    ASSERT_EQ(Blt(a, b, BLT_FLAG_GENERAL_COPY), 0u);
    // Other engine work may come first, so the test looks at the last two calls and their order
    // and not at the exact number.
    ASSERT_GE(g_rec.calls.size(), 2u);
    const EngineCall& companions = g_rec.calls[g_rec.calls.size() - 2];
    EXPECT_EQ(companions.Source, sc);
    EXPECT_EQ(companions.Target, dc);
    EXPECT_EQ(companions.SourceRect.right, 64);
    EXPECT_EQ(companions.TargetRect.bottom, 48);
    const EngineCall& surfaces = g_rec.calls.back();
    EXPECT_EQ(surfaces.Slot, 8u);
    EXPECT_EQ(surfaces.Source, a);
    EXPECT_EQ(surfaces.Target, b);
}

// For colour surfaces the companions are not copied to each other. The source's companion is first
// written back into the source, a blit of the surface onto itself, and then the source is copied
// to the target.
TEST_F(BltTest, ResampledColourTargetsWriteTheSourceCompanionBackFirst) {
    HAL_SURFACE* sc = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_A8R8G8B8, 64, 64);
    HAL_SURFACE* dc = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_A8R8G8B8, 64, 64);
    HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RESAMPLED, SURFACE_FORMAT_A8R8G8B8, 32, 32);
    HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RESAMPLED, SURFACE_FORMAT_A8R8G8B8, 32, 32);
    a->Resampled = sc;
    b->Resampled = dc;
    a->Flags2 |= SURFACE_FLAG2_RESAMPLED_STALE;
    b->Flags2 |= SURFACE_FLAG2_RESAMPLED_STALE;
    ASSERT_EQ(Blt(a, b, BLT_FLAG_GENERAL_COPY), 0u);
    ASSERT_EQ(g_rec.calls.size(), 2u);
    EXPECT_EQ(g_rec.calls[0].Slot, 11u) << "the write-back of the source's companion";
    EXPECT_EQ(g_rec.calls[0].Source, a);
    EXPECT_EQ(g_rec.calls[0].Target, a);
    EXPECT_NE(g_rec.calls[0].Flags & BLT_FLAG_RESAMPLED_BACK, 0u);
    EXPECT_EQ(g_rec.calls[1].Slot, 9u) << "a resampled destination takes no fast path";
    // The target is resampled and stays on slot 9, although format, size and pool are equal and an
    // ordinary target would take slot 8.
    EXPECT_EQ(g_rec.calls[1].Target, b);
    // The write-back flag belongs to the first call alone. If it were still set in the second, the
    // copy itself would be taken for a write-back.
    EXPECT_EQ(g_rec.calls[1].Flags & BLT_FLAG_RESAMPLED_BACK, 0u);
    EXPECT_NE(g_rec.calls[1].Flags & BLT_FLAG_TARGET_RESAMPLED, 0u);
}

// Presenting to the primary can draw overlays and wait for the vertical blank. Both happen when
// the application patch asks for it and a mark says there is something new, and running a hook
// clears its mark.
TEST_F(BltTest, PresentVideoHooksRunOncePerDecodedPicture) {
    HW_GPU_INFO& gpu = adapter.GpuInfo[0];
    HAL_SURFACE* src = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    HAL_SURFACE* dst =
        Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_PRIMARY | SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    // The last two members are the marks expected afterwards. In the suppressed row the off flag
    // alone is used up and both marks remain, so the next present can still run the hooks.
    struct Row {
        const char* what;
        uint32_t patch, videoFlags, planeBits;
        size_t overlays, waits;
        uint32_t videoFlagsAfter, planeBitsAfter;
    } rows[] = {
        {"both hooks", 0x400000, HW_VIDEO_FLAG_OVERLAYS_PENDING, 0x100, 1, 1, 0, 0},
        {"not asked for by the application", 0, HW_VIDEO_FLAG_OVERLAYS_PENDING, 0x100, 0, 0,
         HW_VIDEO_FLAG_OVERLAYS_PENDING, 0x100},
        {"suppressed once", 0x400000, HW_VIDEO_FLAG_OVERLAYS_PENDING | HW_VIDEO_FLAG_HOOKS_OFF, 0x100, 0, 0,
         HW_VIDEO_FLAG_OVERLAYS_PENDING, 0x100},
        {"nothing decoded", 0x400000, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ResetPlaceholderCalls();
        // The surfaces and the GPU record are shared by all rows, so patch word, video flags and
        // plane bits are set afresh before each blit.
        hal.GamePatch[GAME_PATCH_2_LOW] = row.patch;
        gpu.VideoFlags = row.videoFlags;
        src->VideoPlane.BltFlags = row.planeBits;
        ASSERT_EQ(Blt(src, dst, BLT_FLAG_GENERAL_COPY), 0u);
        EXPECT_EQ(Calls("DrawGpuOverlays"), row.overlays);
        EXPECT_EQ(Calls("EmitPresentVBlankWait"), row.waits);
        EXPECT_EQ(gpu.VideoFlags, row.videoFlagsAfter);
        EXPECT_EQ(src->VideoPlane.BltFlags & 0x100, row.planeBitsAfter);
    }
    // A picture presented twice waits once.
    ResetPlaceholderCalls();
    hal.GamePatch[GAME_PATCH_2_LOW] = 0x400000;
    // Set once for two blits. The first clears the bit and waits, and the second finds nothing to
    // wait for, so one call is logged for both. The overlay mark is already 0 from the last row.
    src->VideoPlane.BltFlags = 0x100;
    ASSERT_EQ(Blt(src, dst, BLT_FLAG_GENERAL_COPY), 0u);
    ASSERT_EQ(Blt(src, dst, BLT_FLAG_GENERAL_COPY), 0u);
    EXPECT_EQ(Calls("EmitPresentVBlankWait"), 1u);
}

// ---- raw mip-chain copies

struct RawCall {
    // The pointer is kept for comparison only: for a system-memory source it names a temporary
    // surface that no longer exists when the test looks at it.
    HAL_SURFACE* Source;
    // Taken at the time of the call. The surfaces are described in the raw format just for the
    // blit and get their own numbers back afterwards, so reading them later would show the wrong
    // thing.
    uint32_t SourceFormat, SourceWidth, SourceHeight, SourcePool, SourceKind;
    uint32_t TargetFormat, TargetWidth, TargetHeight;
};
std::vector<RawCall> g_raw;
// Replaces the 3D blit slot and stores the properties of both surfaces by value while the raw
// description is in force.
uint32_t RecordRaw(HAL_CONTEXT*, BLT_REQUEST* r) {
    g_raw.push_back({r->Source, r->Source->Format, r->Source->Width, r->Source->Height, r->Source->Pool,
                     r->Source->KindFlags, r->Target->Format, r->Target->Width, r->Target->Height});
    return 0;
}

// For applications in the patch table a texture chain is copied level by level as raw data with
// the 3D blit. Compressed blocks become single pixels of a raw format for that: a 16 x 16 DXT1
// level is 16 / 4 = 4 pixels wide and high.
TEST_F(BltTest, RawMipChainCopiesGoThroughThe3DBlitInRawFormats) {
    ops.pfnBlt3D = RecordRaw;
    struct Row {
        const char* what;
        uint32_t format, size, pool;
        bool listed;
        // Zero in the row that is not listed, where no raw blit happens and the values are not
        // compared.
        uint32_t rawFormat, rawSize; // of the top level
    } rows[] = {
        {"32-bit chain", SURFACE_FORMAT_A8R8G8B8, 8, SURFACE_POOL_LOCAL, true, SURFACE_FORMAT_A8R8G8B8, 8},
        {"DXT1 chain", SURFACE_FORMAT_DXT1, 16, SURFACE_POOL_LOCAL, true, 0xFF10AE, 4},
        {"system-memory source through a temporary", SURFACE_FORMAT_A8R8G8B8, 8, SURFACE_POOL_SYSTEM, true,
         SURFACE_FORMAT_A8R8G8B8, 8},
        {"not a listed application", SURFACE_FORMAT_A8R8G8B8, 8, SURFACE_POOL_LOCAL, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_raw.clear();
        // Key 7 is answered by the replacement at the top of the file from this variable, so a row
        // can be listed or not without an entry in the real table.
        g_patchFlag7 = row.listed ? 1 : 0;
        std::vector<std::vector<uint8_t>> memory(4);
        std::vector<HAL_SURFACE*> src, dst;
        for (uint32_t i = 0; i < 2; ++i) {
            src.push_back(
                Surface(row.pool, SURFACE_KIND_TEXTURE, row.format, row.size >> i, row.size >> i, &memory[i]));
            dst.push_back(Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_TEXTURE, row.format, row.size >> i, row.size >> i,
                                  &memory[2 + i]));
        }
        for (auto* chain : {&src, &dst})
            for (size_t i = 0; i < chain->size(); ++i) {
                (*chain)[i]->FaceFirst = (*chain)[0];
                (*chain)[i]->LevelCount = 2;
                (*chain)[i]->NextLevel = i + 1 < chain->size() ? (*chain)[i + 1] : nullptr;
            }
        // The count is taken when the surfaces of the row exist already, so a difference after the
        // blit can come from the blit alone.
        const size_t blocks = HeapBlocks();
        uint32_t block[5] = {BLT_FLAG_TEXTURE_COPY, 0, 0, 0, 0};
        BLT_REQUEST r{};
        r.Source = src[0];
        r.Target = dst[0];
        r.Flags = block;
        ASSERT_EQ(HalMipChainBlt(&hal, &r), 0u);
        // The row with the system-memory source needs a local temporary for each level. An equal
        // count shows that they were all released again, which the results alone would not tell.
        EXPECT_EQ(HeapBlocks(), blocks) << "a temporary is destroyed after its level";
        if (!row.listed) {
            EXPECT_TRUE(g_raw.empty());
            continue;
        }
        ASSERT_EQ(g_raw.size(), 2u) << "one 3D blit per level";
        const RawCall& top = g_raw[0];
        EXPECT_EQ(top.SourceFormat, row.rawFormat);
        EXPECT_EQ(top.TargetFormat, row.rawFormat);
        EXPECT_EQ(top.SourceWidth, row.rawSize);
        EXPECT_EQ(top.TargetHeight, row.rawSize);
        if (row.pool == SURFACE_POOL_SYSTEM) {
            // The 3D blit has to read from a local surface, so for a system-memory source it must
            // be handed the temporary instead of the level itself.
            EXPECT_NE(top.Source, src[0]);
            EXPECT_EQ(top.SourcePool, uint32_t(SURFACE_POOL_LOCAL));
            // A local texture, changed since any linear copy (tiled too where the adapter tiles).
            EXPECT_EQ(top.SourceKind & 0x80000020u, 0x80000020u);
        } else {
            EXPECT_EQ(top.Source, src[0]);
        }
        // The surfaces are themselves again afterwards.
        EXPECT_EQ(src[0]->Format, row.format);
        EXPECT_EQ(dst[0]->Width, row.size);
        // The second level carries the marks too, so they are set at each level of the target and
        // not just at the top.
        EXPECT_EQ(dst[1]->KindFlags & 0x81000000u, 0x81000000u);
    }
    // The variable outlives the fixture; left at 1 it would send later chain copies in this
    // program through the raw path.
    g_patchFlag7 = 0;
}

} // namespace

namespace blt_test_epilogue {
namespace {

// ---- what follows every blit

// A destination whose content travels from GPU to GPU (GPU-word bits 20 and 22, owner-word bit 23) gets the
// next GPU in line filled from the first one that holds it: i counts the GPUs from 0 that still wait, n = i + 1
// (mod the GPU count); the sync word carries the kind bit 17, n in bits 18-19 and i in bits 20-21.
TEST_F(BltTest, ForwardCopyHandsTheContentToTheNextGpu) {
    // valid holds one bit for each GPU that still waits for the content, before and after the
    // blit. In the two rows that sync, the GPU without a bit is the one that has the content.
    struct Row {
        const char* name;
        uint32_t valid;    // GPU-word bits 16 to 19 before
        uint32_t transfer; // transfer kind word
        bool synced;
        uint32_t control; // expected sync word
        uint32_t validAfter;
    };
    const Row rows[] = {
        {"GPU 1 waits: GPU 0 fills it", 0x2, 0, true, 0x20000u | 1u << 18 | 0u << 20, 0x0},
        {"GPU 0 waits: GPU 1 fills it", 0x1, 0, true, 0x20000u | 0u << 18 | 1u << 20, 0x0},
        {"a transfer kind with low bits never forwards", 0x2, 1, false, 0, 0x2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_rec.syncs.clear();
        WithGpus(2);
        HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
        HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
        // Puts the GPU into the state described above. The valid bits are shifted to their place,
        // so 0x2 becomes bit 17 of the word and stands for GPU 1.
        b->GpuWord = GPU_WORD_REFRESH_FIRST | GPU_WORD_SPLIT | row.valid << GPU_WORD_VALID_SHIFT;
        b->OwnerWord = 0x800000;
        // A write-back request whose source has no companion: nothing is copied, only the epilogue runs.
        ASSERT_EQ(Blt(a, b, BLT_FLAG_RESAMPLED_BACK, 0, nullptr, nullptr, row.transfer), 0u);
        if (row.synced) {
            ASSERT_EQ(g_rec.syncs.size(), 1u);
            EXPECT_EQ(g_rec.syncs[0].Surface, b);
            EXPECT_EQ(g_rec.syncs[0].Control, row.control);
            EXPECT_EQ(b->GpuWord & GPU_WORD_SPLIT, 0u) << "no GPU waits any more";
            EXPECT_EQ(b->OwnerWord & 0x800000u, 0u);
        } else {
            EXPECT_TRUE(g_rec.syncs.empty());
            // When no copy was handed on, the owner bit and the waiting mark both stay, so the
            // content is still known to be missing on that GPU.
            EXPECT_NE(b->OwnerWord & 0x800000u, 0u);
        }
        EXPECT_EQ((b->GpuWord & GPU_WORD_VALID_MASK) >> GPU_WORD_VALID_SHIFT, row.validAfter);
    }
}

// The multi-GPU copy flag on a texture destination: the other GPUs wait for it, the owner word's per-use bits
// 7 to 21 give way to bit 6, and GPU-word bit 22 is set in mode 1 only.
TEST_F(BltTest, MultiGpuCopyFlagMarksATextureDestination) {
    // The two modes start from opposite values of GPU-word bit 22: clear in mode 1, where it must
    // be set, and set in mode 2, where it must be cleared. Starting both at 0 would not show
    // whether mode 2 clears it.
    for (uint32_t mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        WithGpus(2);
        CONTEXT_3D* c = With3D();
        c->gpuMask = 1;
        c->multiGpuMode = mode;
        HAL_SURFACE* a = Surface(SURFACE_POOL_SYSTEM, SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 16, 16);
        HAL_SURFACE* b = Surface(SURFACE_POOL_SYSTEM, SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 16, 16);
        // All bits are set but bit 23, which would ask for the hand-over to the next GPU and bring
        // a sync into the picture. With the rest at 1, every bit the marking clears can be seen.
        b->OwnerWord = 0xFFFFFFFFu & ~0x800000u;
        b->GpuWord = mode == 1 ? 0 : GPU_WORD_REFRESH_FIRST;
        ASSERT_EQ(Blt(a, b, BLT_FLAG_RESAMPLED_BACK, BLT_FLAG2_MULTI_GPU), 0u);
        // 0x3FFF80 is bits 7 to 21. Bit 6 is expected to be set, and all other bits are to come
        // through as they were.
        EXPECT_EQ(b->OwnerWord, (0xFFFFFFFFu & ~0x800000u & ~0x3FFF80u) | 0x40u);
        // The current mask is 1, GPU 0. The mark covers the other three places of the field
        // although two GPUs are present, so it is 0xE and not 0x2.
        EXPECT_EQ((b->GpuWord & GPU_WORD_VALID_MASK) >> GPU_WORD_VALID_SHIFT, 0xEu) << "every GPU but the current";
        EXPECT_NE(b->GpuWord & GPU_WORD_SPLIT, 0u);
        EXPECT_EQ((b->GpuWord & GPU_WORD_REFRESH_FIRST) != 0, mode == 1);
    }
}

// Counted copies are counted whichever way the request leaves: a transfer and a source that asks for nothing
// to be copied count as much as a copy.
TEST_F(BltTest, CountedRequestsAreCountedOnEveryWayOut) {
    // The count is kept in the 3D context, so the test has to have one.
    CONTEXT_3D* c = With3D();
    HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    struct Row {
        const char* name;
        // The first two members pick the way out of HalBlt: a copy by its operation flag, or a
        // transfer by its kind with no operation. In the third row, source flag 0x2000 ends the
        // general copy without copying.
        uint32_t flags, transfer, sourceFlags2;
    };
    const Row rows[] = {
        {"general copy", BLT_FLAG_GENERAL_COPY, 0, 0},
        {"transfer kind 4", 0, 4, 0},
        {"source that copies nothing", BLT_FLAG_GENERAL_COPY, 0, 0x2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Back to 0 for each row, so the 1 expected below belongs to this request alone.
        c->countedBlits = 0;
        a->Flags2 = row.sourceFlags2;
        uint32_t block[5] = {row.flags, 0, 0, 0, 0};
        BLT_REQUEST r{};
        r.Source = a;
        r.Target = b;
        r.Flags = block;
        r.TransferKind = row.transfer;
        r.Options = BLT_OPTION_COUNTED;
        // The result is not checked; what matters is that the count goes up by one whichever way
        // the request took.
        HalBlt(&hal, &r);
        EXPECT_EQ(c->countedBlits, 1u);
    }
}

// Two GPUs in mode 1: a counted copy issues the adapter's sync record with the context's own GPU mask, the
// source then waits for the first GPU's fence at the record's value, and the copies alternate the GPUs (an even
// count selects GPU 1's mask 2, an odd one mask 1).
TEST_F(BltTest, CountedCopiesOfTwoGpusWaitOnTheAdapterRecordAndAlternate) {
    // Alternating rendering on two GPUs. Each counted copy issues the sync record shared through
    // the adapter, leaves the source waiting for it, and changes the mask so that the next frame
    // goes to the other GPU.
    WithGpus(2);
    CONTEXT_3D* c = With3D();
    c->gpuMask = 3;
    c->multiGpuMode = 1;
    SYNC_RECORD record{};
    record.Marker = 0x12345678; // not a live slot: the issue leaves its value alone
    // The value the record is waiting for; it has to appear as the first GPU's fence in the
    // source.
    record.Target = 0x77;
    adapter.AdapterSyncRecord = &record;
    HAL_SURFACE* a = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    for (uint32_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        // The top four bits stand for outstanding fences, one for each GPU. Starting with the last
        // three set and the first clear, the copy must turn that round: 0xE becomes 0x1, and bit
        // 24 goes out as well. It is set again for each round.
        a->GpuWord = 0xE1000000u | GPU_WORD_SPLIT;
        uint32_t block[5] = {BLT_FLAG_GENERAL_COPY, 0, 0, 0, 0};
        BLT_REQUEST r{};
        r.Source = a;
        r.Target = b;
        r.Flags = block;
        r.Options = BLT_OPTION_COUNTED;
        HalBlt(&hal, &r);
        EXPECT_EQ(record.OwnMaskFlag, 1u);
        EXPECT_EQ(a->GpuWord & 0xF1000000u, 0x10000000u) << "only the first GPU's fence is outstanding";
        EXPECT_EQ(a->GpuFence[0], 0x77u);
        // The count before the copy decides: 0 is even and gives mask 2, 1 is odd and gives mask
        // 1.
        EXPECT_EQ(c->gpuMask, n % 2 == 0 ? 2u : 1u);
        EXPECT_EQ(c->countedBlits, n + 1);
    }
    // The record is a local variable, so the adapter must let go of it before the test ends and
    // TearDown runs.
    adapter.AdapterSyncRecord = nullptr;
}

// On the chip whose engine does every copy, a depth copy with stencil copies the separate stencil too, then the
// hierarchical-Z companions.
TEST_F(BltTest, EngineDepthCopyTakesTheSeparateStencilAlong) {
    // Chip 2, for which even copies that would elsewhere go another way are done by engine slot 8,
    // so all three parts of the depth surface can be looked for in the log.
    GpuInfoChip(2);
    // A depth surface with its two side surfaces. The hierarchical-Z companion gets its size
    // explicitly, 8 x 8 pixels of one byte, because Surface sets it only when there is memory
    // behind it.
    auto depth = [&] {
        HAL_SURFACE* s = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_DEPTH_BUFFER, SURFACE_FORMAT_D24S8, 32, 32);
        s->StencilCompanion = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_L8, 32, 32);
        s->HizCompanion = Surface(SURFACE_POOL_LOCAL, 0, SURFACE_FORMAT_L8, 8, 8);
        s->HizCompanion->Size = 64;
        return s;
    };
    HAL_SURFACE* a = depth();
    HAL_SURFACE* b = depth();
    ASSERT_EQ(Blt(a, b, BLT_FLAG_GENERAL_COPY), 0u);
    // This local list hides the fixture's engine object for the rest of the test. Calls to other
    // slots are left out, and the order of the remaining ones is part of the comparison.
    std::vector<std::pair<HAL_SURFACE*, HAL_SURFACE*>> engine;
    for (const EngineCall& call : g_rec.calls)
        if (call.Slot == 8)
            engine.emplace_back(call.Source, call.Target);
    const std::vector<std::pair<HAL_SURFACE*, HAL_SURFACE*>> expected = {
        {a, b}, {a->StencilCompanion, b->StencilCompanion}, {a->HizCompanion, b->HizCompanion}};
    EXPECT_EQ(engine, expected);
}

// An object context's copy by format class without a source reads the destination itself: the source is a
// system-memory view of the destination (same memory and size) without kind flags 0x2 and 0x80000000.
TEST_F(BltTest, ObjectContextCopyWithoutSourceReadsTheDestination) {
    // Sets the context kind that makes a missing source acceptable. It is put back before the
    // first check, so no expectation runs with the changed context.
    hal.Kind = HAL_CONTEXT_KIND_SHARED;
    std::vector<uint8_t> memory;
    HAL_SURFACE* b = Surface(SURFACE_POOL_SYSTEM, SURFACE_KIND_TEXTURE | 0x2 | 0x80000000u, SURFACE_FORMAT_A8R8G8B8, 16,
                             16, &memory);
    // The two rectangles do not overlap, so the result does not depend on the order in which the
    // rows are copied onto the same memory.
    const RECT from{0, 0, 4, 4}, to{8, 8, 12, 12};
    // The 64 bytes of the block get the values 1 to 64, all different and none 0, while the rest
    // of the surface is 0. A block that did not arrive, or arrived shifted, is noticed.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4 * 4; ++x)
            memory[y * b->AlignedPitch + x] = uint8_t(1 + y * 16 + x);
    const uint32_t result = Blt(nullptr, b, BLT_FLAG_FORMAT_CLASS, BLT_FLAG2_FORMAT_CLASS, &from, &to);
    hal.Kind = 0;
    EXPECT_EQ(result, 0u);
    // The 4x4 block now also sits at (8, 8).
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4 * 4; ++x)
            EXPECT_EQ(memory[(8 + y) * b->AlignedPitch + 8 * 4 + x], uint8_t(1 + y * 16 + x)) << y << "," << x;
    // Source and destination are the same system memory, so the processor has to do the copy.
    EXPECT_TRUE(g_rec.calls.empty());
}

} // namespace
} // namespace blt_test_epilogue

namespace blt_test_twins {
namespace {

// The mip-chain walk's twin copies each level as a copy by format class: on an object context a destination of
// several levels may then go through the engine, where the texture copy keeps to the CPU.
TEST_F(BltTest, MipChainTwinCopiesEachLevelByFormatClass) {
    // Three source levels from 32 pixels and two target levels from 16: the images 0 to 2 belong
    // to the source, 3 and 4 to the target.
    std::vector<std::vector<uint8_t>> memory(5);
    std::vector<HAL_SURFACE*> src, dst;
    for (uint32_t i = 0; i < 3; ++i)
        src.push_back(
            Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 32 >> i, 32 >> i, &memory[i]));
    for (uint32_t i = 0; i < 2; ++i)
        dst.push_back(Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 16 >> i, 16 >> i,
                              &memory[3 + i]));
    // Links both lists into chains, in which the last level has no successor. The chain length is
    // also what makes the texture copy treat the target as one of several levels.
    for (auto* chain : {&src, &dst})
        for (size_t i = 0; i < chain->size(); ++i) {
            (*chain)[i]->FaceFirst = (*chain)[0];
            (*chain)[i]->LevelCount = uint32_t(chain->size());
            (*chain)[i]->LevelIndex = uint32_t(i);
            (*chain)[i]->NextLevel = i + 1 < chain->size() ? (*chain)[i + 1] : nullptr;
        }
    hal.ApplicationId = 351; // no one-pixel growth for this application
    hal.GamePatch[GAME_PATCH_0_HIGH] = 0x180;
    // Just on such a context may the copy by format class use the engine here. The kind stays set
    // for both walks, so their different results come from the function that was called.
    hal.Kind = HAL_CONTEXT_KIND_SHARED;
    uint32_t block[5] = {BLT_FLAG_MIP_CHAIN, 0, 0, 0, 0};
    const RECT whole{0, 0, 32, 32}; // halved with every source level: 16 x 16 when the copying starts
    BLT_REQUEST r{};
    r.Source = src[0];
    r.Target = dst[0];
    r.SourceRect = &whole;
    r.TargetRect = &whole;
    r.Flags = block;
    // The same request is used for both walks, which works because a walk leaves the request
    // pointing to the top levels again.
    ASSERT_EQ(HalMipChainBlt(&hal, &r), 0u);
    EXPECT_TRUE(g_rec.calls.empty()) << "the texture copy takes a destination of several levels to the CPU";
    ASSERT_EQ(HalMipChainBltByFormatClass(&hal, &r), 0u);
    hal.Kind = 0;
    // Source levels 2 and 3 (16 and 8 wide) into destination levels 1 and 2, each by the engine.
    ASSERT_EQ(g_rec.calls.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_rec.calls[i].Slot, 8u);
        // The first source level is skipped, as 32 pixels are twice the target's 16, so source
        // level 1 goes to target level 0 and the next to the next.
        EXPECT_EQ(g_rec.calls[i].Source, src[1 + i]);
        EXPECT_EQ(g_rec.calls[i].Target, dst[i]);
        EXPECT_EQ(g_rec.calls[i].TargetRect.right, LONG(16 >> i));
    }
    // The answers for a missing source or target are the same as those of the texture walk, 4 and
    // 2.
    r.Source = nullptr;
    EXPECT_EQ(HalMipChainBltByFormatClass(&hal, &r), 4u);
    r.Source = src[0];
    r.Target = nullptr;
    EXPECT_EQ(HalMipChainBltByFormatClass(&hal, &r), 2u);
}

// The end of access that keeps the map's buffers: the temporary buffer is left to its owner and no texture
// signature is recorded on the destination; the plain end frees the buffer and records the signature.
TEST_F(BltTest, KeepingEndOfCpuAccessLeavesTheBuffersAndRecordsNoSignature) {
    // The two ways to end CPU access differ in who frees the temporary buffer and whether the
    // target is marked. The loop runs both on the same request, with a new map and a cleared mark
    // for each round.
    std::vector<uint8_t> m1;
    HAL_SURFACE* a = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_DXT1, 64, 64, &m1);
    HAL_SURFACE* b = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_NOT_LOCKABLE, SURFACE_FORMAT_DXT1, 64, 64);
    // The first dword makes the source the texture this application is known by. The rest of its
    // memory is zero.
    reinterpret_cast<uint32_t*>(m1.data())[0] = 0x942EA48F;
    hal.ApplicationId = 264; // marks such a 64 x 64 DXT1 source on its destination (third flag word bit 3)
    uint32_t block[5] = {BLT_FLAG_GENERAL_COPY, 0, 0, 0, 0};
    BLT_REQUEST r{};
    r.Source = a;
    r.Target = b;
    r.Flags = block;
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        b->Flags3 = 0;
        CPU_BLT_MAP map{};
        map.Flags = CPU_BLT_MAP_SOURCE_DIRECT;
        // The map is made by hand without CpuBlt, so the lock that CpuBlt would have taken on the
        // source is taken here; both ways of ending the access have to release it.
        ASSERT_EQ(LockSurfaceAllocation(&hal, a, 0x10), 0u);
        BUFFER_HOLDER holder{};
        ASSERT_EQ(AllocZeroedBuffer(64, 0x307A5444, &holder), 0u);
        map.TemporaryBuffer = holder.Block;
        // The data starts 32 bytes into the block, so the pointer to the pixels is not the one
        // that may be freed. The map keeps the block separately for that.
        map.TargetData = static_cast<uint8_t*>(holder.Block) + 32;
        map.TargetBytes = 32;
        // Says that the buffer is the map's own. Even so, the keeping end must leave it alone.
        map.Flags |= CPU_BLT_MAP_OWNS_BUFFER;
        if (keep) {
            CpuCopyRectKeepingBuffers(&hal, &r, &map);
            EXPECT_EQ(map.TemporaryBuffer, holder.Block);
            EXPECT_EQ(b->Flags3 & 0x8u, 0u);
            // After the keeping end the buffer still belongs to the test, which frees it itself.
            // In the other branch this would free it twice, as CpuCopyRect has done it and set the
            // pointer to null.
            FreeZeroedBuffer(map.TemporaryBuffer);
        } else {
            CpuCopyRect(&hal, &r, &map);
            EXPECT_EQ(map.TemporaryBuffer, nullptr);
            EXPECT_EQ(b->Flags3 & 0x8u, 0x8u);
        }
        // The lock on the source is released in both rounds; what is kept is the buffers and not
        // the access.
        EXPECT_EQ(a->AllocationLockCount, 0u);
    }
}

} // namespace
} // namespace blt_test_twins

// A general copy of equal formats between two system-memory surfaces is done by the processor through the
// stretch check: the rectangle arrives, everything else stays.
TEST_F(BltTest, GeneralCpuCopyMovesTheRectangleThroughTheStretchCheck) {
    // Two 8 x 6 surfaces of 32 bytes a row, both in system memory, so the engine cannot take the
    // copy.
    std::vector<uint8_t> m1, m2;
    HAL_SURFACE* a = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_A8R8G8B8, 8, 6, &m1);
    HAL_SURFACE* b = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_A8R8G8B8, 8, 6, &m2);
    // Steps of 7 let neighbouring bytes and rows differ, so a copy from a wrong row or column does
    // not give the right values by chance.
    for (size_t i = 0; i < m1.size(); ++i)
        m1[i] = uint8_t(i * 7 + 1);
    std::fill(m2.begin(), m2.end(), uint8_t(0xEE));
    const RECT sr{1, 2, 4, 5}, dr{4, 0, 7, 3};
    ASSERT_EQ(Blt(a, b, BLT_FLAG_GENERAL_COPY, 0, &sr, &dr), 0u);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const bool inside = x >= 4 && x < 7 && y < 3;
            for (uint32_t c = 0; c < 4; ++c) {
                // Target pixel (4, 0) comes from source pixel (1, 2), so x goes back by 3 and y
                // forward by 2. Byte 16 of the target is byte 2 * 32 + 4 = 68 of the source.
                const uint8_t want = inside ? m1[(y + 2) * 32 + (x - 3) * 4 + c] : uint8_t(0xEE);
                ASSERT_EQ(m2[y * 32 + x * 4 + c], want) << "pixel " << x << "," << y << " byte " << c;
            }
        }
}

// The chip's own stretch check, when it has one, answers for the general CPU copy.
TEST_F(BltTest, GeneralCpuCopyAsksTheChipsStretchCheck) {
    g_check = CheckSeen{};
    // With a check of its own in the table, the chip is asked in place of the general one. The
    // recorder answers 0, so the blit succeeds although no pixel has moved.
    ops.pfnCheckBltSupport = RecordCheck;
    std::vector<uint8_t> m1, m2;
    HAL_SURFACE* a = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_A8R8G8B8, 8, 6, &m1);
    HAL_SURFACE* b = Surface(SURFACE_POOL_SYSTEM, 0, SURFACE_FORMAT_A8R8G8B8, 16, 6, &m2);
    // The aligned width is made larger than the width, 32 against 16, so the description shows
    // which of the two was passed on.
    b->AlignedWidth = 32;
    b->AlignedPitch = 128;
    // The wider pitch of 32 * 4 = 128 bytes needs more memory than Surface had set aside. The
    // vector may move when it grows, so address and size are set again.
    m2.assign(size_t(b->AlignedPitch) * 6, 0);
    b->CpuAddress = m2.data();
    b->Size = uint32_t(m2.size());
    const RECT sr{1, 2, 4, 5}, dr{4, 0, 7, 3};
    ASSERT_EQ(Blt(a, b, BLT_FLAG_GENERAL_COPY, 0, &sr, &dr), 0u);
    ASSERT_EQ(g_check.calls, 1u);
    EXPECT_EQ(g_check.sourceX, 1u);
    EXPECT_EQ(g_check.width, 3u);
    EXPECT_EQ(g_check.target.Width, 32u) << "the aligned width of a surface not copied through slots 19 and 20";
    EXPECT_EQ(g_check.target.Pitch, 128u);
    // The blit's rectangles are edges, those of the check are position and size: (4, 0, 7, 3)
    // arrives as (4, 0, 3, 3), and the source's edges 1 and 4 as column 1 and width 3.
    EXPECT_EQ(std::vector<int32_t>(g_check.targetRect, g_check.targetRect + 4), (std::vector<int32_t>{4, 0, 3, 3}));
}
