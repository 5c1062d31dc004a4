// Flips of rows 0 and 1 and the queued-frame counts: the control words and their prefix and wait words, the
// process-wide ring index, the display start (panning, tiles, quarter turns, overrides) with its patch entry,
// the controllers a source is shown on, the scan-out shadow, refused reservations and the row-0 registers.
#include <algorithm>
#include <memory>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/clear_doubles.h"
#include "doubles/command_doubles.h"
#include "shared/command_words.h"

namespace flip_test {

namespace {

using Flip = orx_test::HalTest;

// Bits 8 to 15 of both format numbers hold the pixel depth that Surface reads back: 8252 is 32 x
// 256 + 60 and 8262 is 32 x 256 + 70, so both give 32 bits and 4 bytes per pixel.
constexpr uint32_t A8R8G8B8 = 8252, A2R10G10B10 = 8262;
constexpr uint32_t GPU_ADDRESS = 0x00100000;
constexpr uint32_t LEVEL_OFFSET = 0x40;
constexpr uint32_t IMMEDIATE = 0x8;
constexpr uint32_t FORCED_TRIPLE = 0x400000;

uint32_t g_issued = 0;
// Stands in for the adapter's issue call. It moves the record's counter as well as g_issued, so a
// test can tell how many sync records a flip issued, not merely that one was.
void CountIssue(HAL_CONTEXT*, SYNC_RECORD* record) {
    ++g_issued;
    record->IssuedCounter += 1;
}
// Leaves the completed value as the test set it, so the queued-frame counts depend on the test's
// numbers alone.
void KeepRecord(HAL_CONTEXT*, SYNC_RECORD*) {}

// A complete device for one flip: adapter, engine row 1, frame sync and 3D context wired together
// by raw pointers into this object. It must therefore stay in place while hal is in use. The
// recorder, the capture and the ring index are process-wide, so constructing a second Context also
// wipes what the first one recorded.
struct Context {
    explicit Context(uint32_t chipType = 9) : gpu(new HW_GPU_INFO[2]()) {
        gpu[0].Head.ChipType = chipType;
        // The table is indexed by bytes per pixel, and each entry up to the maximum gets the same
        // tile. A test may then pick any format without meeting a zero tile size.
        for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
            gpu[0].TileTable[HW_TILE_WIDTH_BYTES + b] = 32; // 8 pixels of 4 bytes
            gpu[0].TileTable[HW_TILE_ROWS + b] = 4;
        }
        adapterOps.pfnIssueSyncRecord = CountIssue;
        adapterOps.pfnQuerySyncRecord = KeepRecord;
        hw.Ops = &adapterOps;
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 1;
        engine.Ops = ResourceEngineOpsRow(1);
        frameSync.Marker = SYNC_RECORD_MARKER;
        engine.FrameSync = &frameSync;
        context3d = std::make_unique<CONTEXT_3D>();
        context3d->shaderSupport = &support;
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        hal.Settings = settings;
        hal.Current3D = context3d.get();
        // Clears what an earlier test left behind in the process-wide doubles and turns recording
        // on. Without the ring reset the expected ring bits would depend on the order in which
        // tests run.
        orx_test::Recorder() = {};
        orx_test::Recorder().On = true;
        orx_test::Capture() = {};
        g_issued = 0;
        ResetFlipRingIndex();
    }
    ~Context() {
        orx_test::Recorder() = {};
        orx_test::Capture() = {};
        ResetFlipRingIndex();
    }
    // Goes through the row-1 flip. The defaults, no flags and 2 buffers, select the plain control
    // word 0x40000000, so tests that don't care about the mode can pass the surface alone.
    uint32_t DoFlip(HAL_SURFACE* next, uint32_t flags = 0, uint32_t buffers = 2, HAL_SURFACE* current = nullptr) {
        FLIP_REQUEST request{current, next, flags, buffers};
        return ResourceEngineFlip(&hal, &request);
    }
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    HW_ADAPTER_OPS adapterOps{};
    HW_ADAPTER hw{};
    RESOURCE_ENGINE engine{};
    SYNC_RECORD frameSync{};
    SHADER_SUPPORT support{};
    std::unique_ptr<CONTEXT_3D> context3d;
    HAL_CONTEXT hal{};
    uint32_t settings[DRIVER_SETTINGS_WORDS]{};
};

// A surface whose fields agree with each other: the pitch follows from width and format, so 1024
// pixels of 4 bytes give the 4096 that the panning expectations multiply by. The address and the
// level offset are different values, which lets a test see which of the two was used.
struct Surface {
    explicit Surface(uint32_t format = A8R8G8B8, uint32_t width = 640, uint32_t height = 480, uint32_t kind = 0) {
        s.Format = format;
        s.Pool = 2;
        s.Width = s.AlignedWidth = width;
        s.Height = s.AlignedHeight = height;
        s.BitsPerPixel = (format >> 8) & 0xFF;
        s.BytesPerPixel = s.BitsPerPixel / 8;
        s.Pitch = s.AlignedPitch = width * s.BytesPerPixel;
        s.KindFlags = kind;
        s.AlignedAddress = GPU_ADDRESS;
        s.LevelOffset = LEVEL_OFFSET;
    }
    HAL_SURFACE s{};
};

// Returns a reference into the recorder, so it is good only until the packets are cleared. The
// checked at() throws when the packet was not recorded, instead of reading past the end.
const std::vector<uint32_t>& Words(size_t packet) {
    return orx_test::Recorder().Packets.at(packet).Words;
}

TEST_F(Flip, ControlWordsPrefixesAndWaitWords) {
    struct Case {
        const char* name;
        uint32_t flags, buffers, tripleSetting, forced, immediateDisable;
        std::vector<uint32_t> words; // the start word holds the ring bits only; the patch adds the address
        uint32_t stateBit;
    };
    // Triple buffering takes both the setting and at least 3 buffers: with 2 buffers, or with the
    // setting off, the words equal the plain ones. The immediate and forced rows end without the
    // wait word 0x64000001, and the forced row starts with an extra word instead. The ring bits
    // are 2 << 28 because a fresh Context makes the first triple flip use ring value 2.
    const Case cases[] = {
        {"immediate", IMMEDIATE, 3, 1, 0, 0, {0x900181C4, 0xC0000000, 0x900181C0, 0}, 0},
        {"triple buffering, 3 buffers", 0, 3, 1, 0, 0, {0x900181C4, 0x60000000, 0x900181C0, 2u << 28, 0x64000001}, 0},
        {"triple buffering, 2 buffers", 0, 2, 1, 0, 0, {0x900181C4, 0x40000000, 0x900181C0, 0, 0x64000001}, 0},
        {"forced", 0, 2, 0, 1, 0, {0x68000000, 0x900181C4, 0x60000000, 0x900181C0, 2u << 28}, 0x200000},
        {"plain", 0, 3, 0, 0, 0, {0x900181C4, 0x40000000, 0x900181C0, 0, 0x64000001}, 0},
        {"immediate, disabled on the controller", IMMEDIATE, 2, 0, 0, 1, {0x900181C4, 0, 0x900181C0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx;
        Surface t;
        ctx.settings[DS_VKTDW_FlipTripleBufferEnable] = c.tripleSetting;
        ctx.hal.GamePatch[GAME_PATCH_0_LOW] = c.forced ? FORCED_TRIPLE : 0;
        // The bit starts as the opposite of what the case expects, so the flip has to set or clear
        // it; a flip that left the word alone would fail.
        ctx.gpu[0].FlipStateWord = c.forced ? 0 : 0x200000; // cleared unless forced
        ctx.gpu[0].Controllers[0].ImmediateDisable = c.immediateDisable;
        ASSERT_EQ(ctx.DoFlip(&t.s, c.flags, c.buffers), RE_OK);
        ASSERT_EQ(orx_test::Recorder().Packets.size(), 1u);
        EXPECT_EQ(Words(0), c.words);
        EXPECT_EQ(orx_test::Recorder().Packets[0].PacketClass, 1u);
        EXPECT_EQ(ctx.gpu[0].FlipStateWord & 0x200000, c.stateBit);
        // The start word is covered by a class-51 entry of the surface.
        ASSERT_EQ(orx_test::Recorder().References.size(), 1u);
        const orx_test::RecordedReference& r = orx_test::Recorder().References[0];
        EXPECT_EQ(r.Surface, &t.s);
        EXPECT_EQ(r.DriverId, 51u);
        EXPECT_EQ(r.AllocationOffset, LEVEL_OFFSET);
        // WordIndex names the word to patch, and the word before it must be the start header.
        // Checking the neighbour works for both packet shapes, since the forced packet's extra
        // first word moves the start word from index 3 to 4.
        EXPECT_EQ(Words(0)[r.WordIndex - 1], 0x900181C0u);
    }
}

TEST_F(Flip, RingIndexIsSharedByEveryFlipOfTheProcess) {
    // Index 3 is the start word only in packets without the leading extra word, which holds for
    // the unforced flips made here.
    auto ringOf = [](const std::vector<uint32_t>& w) { return w[3]; };
    for (uint32_t chip : {9u, 11u}) {
        SCOPED_TRACE(chip);
        // Chip type 11 keeps the ring value one bit higher: ring value 2 is 0x20000000 on chip 9
        // and 0x40000000 on chip 11.
        const uint32_t shift = chip == 11 ? 29 : 28;
        Context ctx(chip);
        Surface t;
        ctx.settings[DS_VKTDW_FlipTripleBufferEnable] = 1;
        // After a reset the first triple flip uses 2, then 3, then wraps to 1. Zero is not part of
        // the cycle, so a start word without ring bits means the flip was not a triple one.
        for (uint32_t expected : {2u, 3u, 1u, 2u}) {
            orx_test::Recorder().Packets.clear();
            ASSERT_EQ(ctx.DoFlip(&t.s, 0, 3), RE_OK);
            EXPECT_EQ(ringOf(Words(0)), expected << shift);
        }
        // An immediate flip resets the index: no ring bits, and the next triple flip starts at 1.
        orx_test::Recorder().Packets.clear();
        // The immediate flip leaves -1 rather than the state ResetFlipRingIndex leaves, which is
        // why the next triple flip starts at 1 and not at 2.
        ctx.DoFlip(&t.s, IMMEDIATE, 3);
        EXPECT_EQ(FlipRingIndex(), -1);
        EXPECT_EQ(ringOf(Words(0)), 0u);
        orx_test::Recorder().Packets.clear();
        ctx.DoFlip(&t.s, 0, 3);
        EXPECT_EQ(ringOf(Words(0)), 1u << shift);
    }
    // Two devices advance the one index in turn.
    Context a, b;
    Surface t;
    a.settings[DS_VKTDW_FlipTripleBufferEnable] = b.settings[DS_VKTDW_FlipTripleBufferEnable] = 1;
    // With an index per device the three flips would give 2, 2, 3. The shared one gives 2, 3, 1,
    // whichever device flips.
    a.DoFlip(&t.s, 0, 3);
    b.DoFlip(&t.s, 0, 3);
    a.DoFlip(&t.s, 0, 3);
    const auto& packets = orx_test::Recorder().Packets;
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(ringOf(packets[0].Words), 2u << 28);
    EXPECT_EQ(ringOf(packets[1].Words), 3u << 28);
    EXPECT_EQ(ringOf(packets[2].Words), 1u << 28);
}

TEST_F(Flip, StartAddressFollowsPanningTilesTurnsAndOverrides) {
    {
        SCOPED_TRACE("linear 32-bit at (8, 2), pitch 4096");
        Context ctx;
        Surface t(A8R8G8B8, 1024, 768);
        ctx.gpu[0].Controllers[0].PanX = 8;
        ctx.gpu[0].Controllers[0].PanY = 2;
        // 8 pixels of 4 bytes make 32, and 2 rows of 4096 bytes make 8192. FlipStartOffset leaves
        // out the level offset; the patch entry recorded by the flip below adds it.
        EXPECT_EQ(FlipStartOffset(&ctx.hal, &t.s, 0), 32u + 8192u);
        ctx.DoFlip(&t.s);
        EXPECT_EQ(orx_test::Recorder().References.at(0).AllocationOffset, LEVEL_OFFSET + 32 + 8192);
    }
    {
        SCOPED_TRACE("tiled, 8 x 4 tiles at (20, 6)");
        Context ctx;
        Surface t(A8R8G8B8, 1024, 768, 0x2);
        ctx.gpu[0].Controllers[0].PanX = 20;
        ctx.gpu[0].Controllers[0].PanY = 6;
        // The Context's tiles are 32 bytes, or 8 pixels, wide and 4 rows high. Column 20 lies in
        // tile 2, each tile across counting 4096 bytes, and row 6 lies in tile row 1, which counts
        // 4 rows of the 4096-byte pitch: 8192 + 16384 = 24576.
        EXPECT_EQ(FlipStartOffset(&ctx.hal, &t.s, 0), (2u << 12) + 4 * 4096u);
    }
    {
        SCOPED_TRACE("a quarter turn takes the layout's pitch");
        Context ctx;
        Surface t(A8R8G8B8, 1024, 768);
        SURFACE_LEVEL_LAYOUT layout{};
        layout.TurnedPitch = 3072;
        t.s.LevelLayout = &layout;
        // Rotation value 16 is a quarter turn here and value 3 below a half turn. PanX stays 0, so
        // the offset is just 2 rows of whichever pitch was chosen: 6144 or 8192.
        t.s.Bits = 16u << SURFACE_BITS_ROTATION_SHIFT;
        ctx.gpu[0].Controllers[0].PanY = 2;
        EXPECT_EQ(FlipStartOffset(&ctx.hal, &t.s, 0), 2 * 3072u);
        t.s.Bits = 3u << SURFACE_BITS_ROTATION_SHIFT; // a half turn keeps the surface's pitch
        EXPECT_EQ(FlipStartOffset(&ctx.hal, &t.s, 0), 2 * 4096u);
    }
    {
        SCOPED_TRACE("a tile table not filled yet divides by nothing");
        Context ctx;
        Surface t(A8R8G8B8, 64, 64, 0x2);
        std::fill(std::begin(ctx.gpu[0].TileTable), std::end(ctx.gpu[0].TileTable), 0u);
        ctx.gpu[0].Controllers[0].PanX = 3;
        ctx.gpu[0].Controllers[0].PanY = 1;
        // Tile sizes of zero count as one pixel by one row. Panning to (3, 1) then gives tile 3
        // across, 3 x 4096, plus one row of the 64-pixel pitch, 256 bytes.
        EXPECT_EQ(FlipStartOffset(&ctx.hal, &t.s, 0), (3u << 12) + 256u);
    }
    {
        SCOPED_TRACE("an active override is written as given");
        Context ctx;
        Surface t;
        ctx.settings[DS_VKTDW_FlipTripleBufferEnable] = 1;
        ctx.gpu[0].Controllers[0].OverrideActive = 1;
        ctx.gpu[0].Controllers[0].StartOverride = 0x00345000;
        ctx.DoFlip(&t.s, 0, 3);
        // The ring bits are still added to an override, but neither the surface's address nor its
        // offset is. No patch entry may exist, because patching would add an allocation address to
        // a value that is already final.
        EXPECT_EQ(Words(0)[3], 0x00345000u + (2u << 28));
        EXPECT_TRUE(orx_test::Recorder().References.empty());
    }
}

TEST_F(Flip, ControllersFollowTheSourceAndTheDualWord) {
    {
        SCOPED_TRACE("dual-controller word 2: two packets");
        Context ctx;
        Surface t;
        ctx.gpu[0].DualController = 2;
        ctx.DoFlip(&t.s);
        // Both controllers get the same control value, each through its own headers, wait word and
        // patch entry id: 51 for the first, 52 for the second.
        ASSERT_EQ(orx_test::Recorder().Packets.size(), 2u);
        EXPECT_EQ(Words(0), (std::vector<uint32_t>{0x900181C4, 0x40000000, 0x900181C0, 0, 0x64000001}));
        EXPECT_EQ(Words(1), (std::vector<uint32_t>{0x900181B4, 0x40000000, 0x900181B0, 0, 0x62000001}));
        ASSERT_EQ(orx_test::Recorder().References.size(), 2u);
        EXPECT_EQ(orx_test::Recorder().References[1].DriverId, 52u);
    }
    {
        SCOPED_TRACE("the source on the second controller");
        Context ctx;
        Surface t;
        // Source 0 is moved to controller 1, so the one packet carries the second controller's
        // words and nothing goes to the first.
        ctx.gpu[0].SourceController[0] = 1;
        ctx.DoFlip(&t.s);
        ASSERT_EQ(orx_test::Recorder().Packets.size(), 1u);
        EXPECT_EQ(Words(0), (std::vector<uint32_t>{0x900181B4, 0x40000000, 0x900181B0, 0, 0x62000001}));
    }
}

TEST_F(Flip, ContentFormatFrameSyncAndCounter) {
    Context ctx;
    Surface t(A2R10G10B10);
    Surface other;
    ctx.DoFlip(&t.s);
    // The flag follows the format of the surface being shown, so the second flip, with an
    // 8-bit-per-channel surface, has to clear it again.
    EXPECT_EQ(ctx.gpu[0].ScanOut10Bit, 1u);
    EXPECT_EQ(g_issued, 1u);
    EXPECT_EQ(ctx.support.frameCounter, 1u);
    EXPECT_EQ(orx_test::Recorder().Events, (std::vector<std::string>{"sync 1"}));
    ctx.DoFlip(&other.s);
    EXPECT_EQ(ctx.gpu[0].ScanOut10Bit, 0u);
    EXPECT_EQ(g_issued, 2u);
    EXPECT_EQ(ctx.support.frameCounter, 2u);
    EXPECT_TRUE(orx_test::Capture().Steps.empty()) << "no copy without a shadow or a companion";
}

TEST_F(Flip, AShadowedSurfaceIsConvertedAndTheShadowScanned) {
    Context ctx;
    Surface t(A8R8G8B8, 640, 480);
    t.s.KindFlags = SURFACE_KIND_PRIMARY;
    HAL_SURFACE shadow{};
    SURFACE_LEVEL_LAYOUT layout{};
    // The shadow has a layout record of its own, so a flip that overwrote the shadow's whole
    // description with the source's would lose this pointer; the check further down catches that.
    shadow.LevelLayout = &layout;
    t.s.FormatShadow = &shadow;
    t.s.Flags2 |= SURFACE_FLAG2_FORMAT_SHADOW;
    ASSERT_EQ(ctx.DoFlip(&t.s), RE_OK);
    EXPECT_EQ(orx_test::Capture().BltSource, &t.s);
    EXPECT_EQ(orx_test::Capture().BltTarget, &shadow);
    EXPECT_EQ(orx_test::Capture().BltFlags, 0x6000100u);
    // The shadow starts zeroed, so its format and pixel size come from the flip itself. 4124 is 16
    // x 256 + 28, which matches the 2 bytes per pixel.
    EXPECT_EQ(shadow.Format, 4124u) << "R5G6B5";
    EXPECT_EQ(shadow.BytesPerPixel, 2u);
    EXPECT_EQ(shadow.LevelLayout, &layout) << "the shadow keeps its own layout record";
    ASSERT_EQ(orx_test::Recorder().References.size(), 1u);
    // The patch entry must name the shadow: with the source there, the display would start at the
    // unconverted pixels.
    EXPECT_EQ(orx_test::Recorder().References[0].Surface, &shadow);
}

TEST_F(Flip, ARefusedReservationAnswers5AfterTheContentStep) {
    Context ctx;
    Surface t;
    // The refusal comes after the sync event but before the frame's sync record is issued, so a
    // refused flip adds nothing to the queued frames.
    orx_test::Recorder().RefuseReserve = 1;
    EXPECT_EQ(ctx.DoFlip(&t.s), RE_NO_SPACE);
    EXPECT_TRUE(orx_test::Recorder().Packets.empty());
    EXPECT_EQ(orx_test::Recorder().Events, (std::vector<std::string>{"sync 1"})) << "the content step ran";
    EXPECT_EQ(g_issued, 0u);
}

TEST_F(Flip, QueuedFrames) {
    EXPECT_EQ(QueuedFrames(5, 3), 2u);
    // Across the 32-bit wrap the count is one less than plain subtraction, which would give 2 for
    // 1 - 0xFFFFFFFF.
    EXPECT_EQ(QueuedFrames(1, 0xFFFFFFFF), 1u);
    EXPECT_EQ(QueuedFrames(7, 7), 0u);
    Context ctx;
    ctx.frameSync.IssuedCounter = 5;
    ctx.frameSync.CompletedValue = 3;
    uint32_t count = 9;
    EXPECT_EQ(ResourceEngineGetQueuedFrameCount(&ctx.hal, &count), RE_OK);
    EXPECT_EQ(count, 2u);
    // Row 0 answers 0 from the same record that gave 2 above, so it reports no queue whatever the
    // counters say.
    EXPECT_EQ(ResourceEngineGetQueuedFrameCountFamily0(&ctx.hal, &count), RE_OK);
    EXPECT_EQ(count, 0u);

    // The multi-GPU count reads the adapter's record and first retires finished ring entries when asked with 0.
    SYNC_RECORD adapterRecord{};
    adapterRecord.Marker = SYNC_RECORD_MARKER;
    adapterRecord.IssuedCounter = 10;
    adapterRecord.CompletedValue = 8;
    ctx.hw.AdapterSyncRecord = &adapterRecord;
    HW_RING_ENTRY* entry = GetDirectRingEntry(&ctx.hal);
    ASSERT_NE(entry, nullptr);
    // The entry's fence equals the record's completed value, 8, so it counts as finished and may
    // be retired as soon as the count call is asked to.
    entry->Fence = 8;
    CountDirectRingEntry(&ctx.hal, entry);
    // The count is input as well as output. Both calls answer 10 - 8 = 2, but only a 0 on entry
    // retires ring entries, as the busy checks show.
    count = 1;
    GetQueuedFrameCountMultiGpu(&ctx.hal, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(IsDirectRingBusy(&ctx.hal), 1u) << "a non-zero count on entry retires nothing";
    count = 0;
    GetQueuedFrameCountMultiGpu(&ctx.hal, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(IsDirectRingBusy(&ctx.hal), 0u);
}

TEST_F(Flip, RowZeroWritesTheStartRegistersThroughTheWindow) {
    struct Case {
        uint32_t view, dual;
        bool first, second;
    };
    // The view picks the controller, and dual word 2 overrides that choice by writing both.
    const Case cases[] = {{0, 0, true, false}, {1, 0, false, true}, {0, 2, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view * 10 + c.dual);
        Context ctx;
        Surface t;
        // One 32-bit word per register, so byte offset 0x81C0 is element 0x2070 of the 0x2080
        // here. The vector has to outlive the flip, since the device holds a bare pointer to it.
        std::vector<uint32_t> registers(0x8200 / 4, 0);
        ctx.gpu[0].DisplayRegisters = registers.data();
        ctx.gpu[0].DualController = c.dual;
        ctx.hal.ViewIndex = c.view;
        FLIP_REQUEST request{nullptr, &t.s, 0, 2};
        EXPECT_EQ(ResourceEngineFlipFamily0(&ctx.hal, &request), RE_OK);
        // Row 0 writes the surface's address with the top bit set and without the level offset. It
        // does so directly, which is why no packet and no sync record appear.
        EXPECT_EQ(registers[0x81C0 / 4], c.first ? (GPU_ADDRESS | 0x80000000u) : 0u);
        EXPECT_EQ(registers[0x81B0 / 4], c.second ? (GPU_ADDRESS | 0x80000000u) : 0u);
        EXPECT_TRUE(orx_test::Recorder().Packets.empty());
        EXPECT_EQ(g_issued, 0u);
    }
    // Without a register window nothing is written.
    Context ctx;
    Surface t;
    FLIP_REQUEST request{nullptr, &t.s, 0, 2};
    // A fresh Context has a null DisplayRegisters, and row 0 reports that with the same answer row
    // 1 gives for a refused reservation.
    EXPECT_EQ(ResourceEngineFlipFamily0(&ctx.hal, &request), RE_NO_SPACE);
}

} // namespace

} // namespace flip_test
