// The full emission, the resource bindings, the Z sequence, the hang guard and the epilogue's other steps.
#include <gtest/gtest.h>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/state/sync_packets_services.h"
#include "emit_fixture.h"

namespace orx_test::engine_emit_full_test {
namespace {

// Each test starts from a numbered register image, a running record of reservation lengths and a
// cleared feature word. The base set-up has to come first, because the later lines write through
// the context it prepares.
class EmitFullTest : public EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        NumberImage();
        RecordReservations();
        *context.HwAdapter->FeatureWord = 0;
    }
    void SetFeature(uint32_t word) { *context.HwAdapter->FeatureWord = word; }
};

// One expected packet: register, value count, and its values either from the image or given.
struct Row {
    uint32_t address;
    uint32_t count;
    uint32_t firstIndex; // the values are N(firstIndex ...) unless literal is set
    // When set, this must hold at least count values, since Flatten indexes it up to count - 1
    // without looking at its size.
    std::vector<uint32_t> literal = {};
};

// The stencil companion's on-switch (0x1FE8 bit 21). The fixture's settings are all 0, "VKTDW_SL1Buffer" too: the
// full set then writes the companion's word switched off on the empty entry, as the kernel wants it in every buffer
// that draws with depth.
constexpr uint32_t kStencilCompanionOn = 1u << 21;

// Image word n is expected to hold 0x5A000000 | n, so a wrong word in a failed comparison tells
// which index it came from: word 752 is 0x2F0 and reads 0x5A0002F0.
uint32_t Numbered(uint32_t n) {
    return 0x5A000000u | n;
}

std::vector<uint32_t> Flatten(const std::vector<Row>& rows) {
    std::vector<uint32_t> words;
    for (const Row& r : rows) {
        // The header keeps the value count minus one from bit 18 upwards and the register address
        // in the low bits. Four values at 0x2040 give 3 << 18 = 0xC0000 and so 0x900C2040.
        words.push_back(0x90000000u | (r.count - 1) << 18 | r.address);
        for (uint32_t k = 0; k < r.count; ++k)
            words.push_back(r.literal.empty() ? Numbered(r.firstIndex + k) : r.literal[k]);
    }
    return words;
}

TEST_F(EmitFullTest, DeviceClassOnChips9And11WritesTheBindingsThenTheWholeSet) {
    for (uint32_t chip : {HW_CHIP_SECOND_BIOS, HW_CHIP_FIRST_BIOS}) {
        // The record is restarted for each chip, so the checks on Reserved and CommittedCounts
        // below see one emission and not the sum of both.
        RecordReservations();
        SetChip(chip);
        Gpu().UnitCount = 1;
        EmitSurface* target = NewSurface(0x201, 0x800);
        surfaces->renderTarget = H(target);
        Img(IMG_BIND_RENDER_TARGET) = 0x201;
        Img(IMG_BIND_DEPTH) = 0x209;
        Img(IMG_BIND_1FD0) = 0x210;
        Img(IMG_BIND_TEXTURE) = 0;
        // Only the emitted word carries the extra bit: on the first chip of the loop 0x5A0002E6
        // goes out as 0x5A2002E6, on the second it goes out as the image holds it.
        const uint32_t w742 = chip == HW_CHIP_SECOND_BIOS ? N(742) | 0x200000 : N(742); // bit 21 for this write
        const uint32_t start = State().Position;
        const uint32_t patchStart = State().PatchCount;
        EngineEmitDirtyState(&context, EMIT_KIND_FULL);
        // The first five rows are the bindings and the rest is the register set. 0x28E0 is written
        // alone ahead of 0x2888 and again later in its run of four. The last run covers images
        // 1239 to 1277, so it repeats 1273, the word of 0x2888.
        const std::vector<Row> rows = {
            {0x2040, 4, 0, {N(741), w742, N(743), N(744)}},
            {0x1C0C, 29, 647},
            {0x1FD0, 6, 718},
            {0x1FE8, 1, 0, {N(724) & ~kStencilCompanionOn}},
            {0x2180, 2, 826},
            {0x28E0, 1, 1287},
            {0x2888, 1, 1273},
            {0x28E0, 4, 1287},
            {0x1A00, 1, 642},
            {0x1C00, 1, 644},
            {0x1F98, 3, 715},
            {0x1FF8, 2, 728},
            {0x2064, 2, 751},
            {0x1A04, 1, 643},
            {0x1F00, 36, 679},
            {0x28F4, 2, 1292},
            {0x2100, 32, 794},
            {0x2800, 39, 1239},
        };
        EXPECT_EQ(Words(start), Flatten(rows)) << chip;
        EXPECT_EQ(Reserved(), (std::vector<uint32_t>{7 + 3574})) << chip;
        // The whole emission is one commit, and its length is exactly the distance the write
        // position moved, however much more was reserved.
        EXPECT_EQ(CommittedCounts(), (std::vector<uint32_t>{State().Position - start}));
        SplitStream s = Split(start, patchStart);
        // A patch is named by its packet and by the value within it. Packet 0 starts at 0x2040, so
        // its value 2 is 0x2048, where the depth handle goes. The last two entries show that a
        // reference is recorded even when the bound handle is 0.
        const struct {
            size_t packet;
            uint32_t value, driverId, handle, offset;
        } expected[] = {
            {0, 0, 1, 0x201, 0x800}, {0, 2, 9, 0x209, 0}, {2, 0, 10, 0x210, 0}, {3, 0, 11, 0, 0}, {4, 0, 12, 0, 0}};
        ASSERT_EQ(s.patches.size(), std::size(expected)) << chip;
        for (size_t i = 0; i < std::size(expected); ++i) {
            EXPECT_EQ(s.patches[i].packet, expected[i].packet) << i;
            EXPECT_EQ(s.patches[i].value, expected[i].value) << i;
            EXPECT_EQ(s.patches[i].driverId, expected[i].driverId) << i;
            EXPECT_EQ(PatchHandle(s.patches[i]), expected[i].handle) << i;
            EXPECT_EQ(s.patches[i].allocationOffset, expected[i].offset) << i;
        }
        // Image 752 is the second value of the 0x2064 packet. The emission also keeps it as the
        // GPU's last sync value, which the pipeline syncs write later.
        EXPECT_EQ(Gpu().LastSyncValue, N(752));
    }
}

TEST_F(EmitFullTest, FeatureWordsSplitWordAndTheFollowUpOf2888) {
    SetChip(HW_CHIP_FIRST_BIOS);
    SetFeature(0x40 | 0x100 | 0x800 | 0x200 | 0x80000 | 0x20000000);
    support->splitWord = 1;
    Img(IMG_REG_2888) = 0x4000;
    context3d->classWord = 0x23; // with register 0x1D24
    EngineEmitDirtyState(&context, EMIT_KIND_FULL);
    // The expected colours come from ConvertBorderColor itself, so this test checks where the 16
    // words land in the stream and not the conversion, which has tests of its own.
    std::vector<uint32_t> borders;
    for (uint32_t k = 0; k < 16; ++k)
        borders.push_back(ConvertBorderColor(context3d, k));
    const std::vector<Row> rows = {
        {0x2040, 4, 741},
        {0x1C0C, 29, 647},
        {0x1FD0, 6, 718},
        {0x1FE8, 1, 0, {N(724) & ~kStencilCompanionOn}},
        {0x2180, 2, 826},
        {0x28E0, 1, 1287},
        {0x2888, 1, 0, {0x4000}},
        {0x1D24, 1, 678},
        {0x28E0, 4, 1287},
        {0x1A00, 1, 642},
        {0x1C00, 1, 644},
        {0x1F98, 3, 715},
        {0x1FF8, 2, 728},
        {0x2064, 2, 751},
        {0x1A04, 1, 643},
        {0x1F00, 1, 679},
        {0x1F14, 31, 684},
        {0x28F4, 2, 1292},
        {0x2100, 32, 794},
        {0x2800, 35, 1239, {}},
        {0x28E0, 1, 0, {N(1287) & ~0x80u}},
        {0x2888, 5, 0, {0x4000, N(1274), N(1275), N(1276), N(1277)}},
        {0x2920, 16, 0, borders},
        {0x22D0, 1, 910},
        {0x22E0, 8, 911},
        {0x20C0, 2, 781},
        {0x20CC, 1, 783},
        {0x2900, 3, 1295},
        {0x20CC, 1, 783},
        {0x2908, 1, 1297},
        {0x2960, 16, 1314},
    };
    // 0x2800's run ends with image 1273, which holds 0x4000 now.
    std::vector<uint32_t> expected = Flatten(rows);
    // The block-7 packet per GPU follows in its own reservation.
    std::vector<uint32_t> block7 = Flatten({{0x1F04, 4, 680}});
    // With the split word set, the 36 words from 0x1F00 go out in three parts: image 679 alone,
    // 684 to 698 and on for 31 words at 0x1F14, and the four left out, 680 to 683, in this last
    // packet. 1 + 31 + 4 gives the 36 again.
    expected.insert(expected.end(), block7.begin(), block7.end());
    std::vector<uint32_t> words = Words();
    // Patch the one image word the run of 35 reads that NumberImage did not leave.
    for (size_t i = 0; i + 1 < expected.size(); ++i)
        if (expected[i] == N(1273))
            expected[i] = 0x4000;
    EXPECT_EQ(words, expected);
    // The first reservation grows by 3 dwords over the plain case. The second is 5, one header and
    // the four values at 0x1F04.
    EXPECT_EQ(Reserved(), (std::vector<uint32_t>{7 + 3 + 3574, 5}));
}

TEST_F(EmitFullTest, KindTwoWritesOnlyTheBindingsAndClassesWithoutBit1NoBindings) {
    EngineEmitDirtyState(&context, EMIT_KIND_BINDINGS);
    SplitStream s = Split();
    ASSERT_EQ(s.packets.size(), 5u);
    EXPECT_EQ(s.packets[0].address, 0x2040u);
    EXPECT_EQ(s.packets[3].address, 0x1FE8u);
    EXPECT_EQ(s.packets[4].address, 0x2180u);
    // The reservation is as long as for a full emission on this set-up, 7 + 3574, although only
    // the five binding packets are written into it.
    EXPECT_EQ(Reserved(), (std::vector<uint32_t>{3581}));
    uint32_t start = State().Position;
    EngineEmitDirtyState(&context, 3); // no such kind: nothing at all
    EXPECT_EQ(State().Position, start);
    // Bit 1 of the class word admits the bindings and the large register set. With bit 0 alone,
    // three single-register packets are left.
    context3d->classWord = 0x01;
    EngineEmitDirtyState(&context, EMIT_KIND_FULL);
    EXPECT_EQ(Words(start), Flatten({{0x28E0, 1, 1287}, {0x2888, 1, 1273}, {0x1D24, 1, 678}}));
}

// The marks have to go even though a full emission does not need them to choose its words; a mark
// left behind would make the next dirty pass write its block again.
TEST_F(EmitFullTest, FullEmissionClearsEveryBlocksDirtyWord) {
    Mark(20, 0, 1);
    Mark(31, 0, 4);
    EngineEmitDirtyState(&context, EMIT_KIND_FULL);
    for (uint32_t b = 0; b < HW_REG_BLOCK_COUNT; ++b)
        EXPECT_EQ(dirty->entries[b].dirty, 0u) << b;
    EXPECT_EQ(dirty->count, 0u);
}

// This is the largest case of the file: all feature bits, both groups of 16 bindings and the extra
// constants at once. It guards the computed reservation length, which has to cover the words
// written when every optional part is present.
TEST_F(EmitFullTest, EverythingBoundOnChip11StaysInsideTheReservationAndTheLists) {
    SetChip(HW_CHIP_FIRST_BIOS);
    SetFeature(0xFFFFFFFF);
    settings.Words[DS_VKTDW_SL1Buffer] = 1;
    context3d->classWord = 0x27;
    Img(IMG_REG_2888) = 0x4000;
    std::vector<uint32_t> extra(1024, 7);
    support->extraConstants = extra.data();
    limits[HW_LIMIT_PS_FLOAT_CONSTANTS] = 40;
    Img(IMG_BIND_RENDER_TARGET) = 1;
    Img(IMG_BIND_DEPTH) = 2;
    Img(IMG_BIND_1FD0) = 3;
    Img(IMG_BIND_1FE8) = 4;
    for (uint32_t i = 0; i < 16; ++i) {
        Img(IMG_BIND_TEXTURE + i) = 0x100 + i;
        Img(IMG_BIND_STREAM + i) = 0x200 + i;
    }
    // Both lists one entry short of full: the reservation submits first, and no reference lands past either.
    UseSizes(0x40000, 80, 90);
    EmitFill(16);
    RecordReservations();
    // One free entry in each list cannot take the references that follow, so the reservation has
    // to hand the lists over before the first packet is written. Doing so halfway would separate
    // packets from their references.
    State().AllocationCount = 79;
    State().PatchCount = 89;
    dirty->pixelSlotMask[0] = dirty->pixelSlotMask[1] = 0xFFFF;
    EngineEmitDirtyState(&context, EMIT_KIND_FULL);
    ASSERT_EQ(Reserved().size(), 1u);
    EXPECT_EQ(Reserved()[0], 3588u);
    EXPECT_LE(CommittedCounts()[0], 3588u);
    EXPECT_EQ(Calls().size(), 1u) << "the lists were handed over before the emission";
    EXPECT_LE(State().AllocationCount, context.AllocationListSize);
    EXPECT_LE(State().PatchCount, context.PatchLocationListSize);
    SplitStream s = Split();
    EXPECT_TRUE(s.wellFormed) << s.fault;
    // Five references come from the fixed bindings, as in the first test, and 16 each from the
    // textures and the streams: 5 + 16 + 16 = 37.
    EXPECT_EQ(s.patches.size(), 37u);
    for (const SplitPatch& p : s.patches)
        EXPECT_NE(p.packet, SIZE_MAX);
    // The extra block: 4 x 40 values at 0x2A00, and the pixel constant masks are clear.
    bool found = false;
    for (const SplitPacket& p : s.packets)
        found = found || (p.address == 0x2A00 && p.values.size() == 160);
    EXPECT_TRUE(found);
    EXPECT_EQ(dirty->pixelSlotMask[0], 0u);
    EXPECT_EQ(dirty->pixelSlotMask[1], 0u);
}

// ---- the Z sequence

class EmitZTest : public EmitFullTest {
protected:
    void SetUp() override {
        EmitFullTest::SetUp();
        // This setting turns the Z sequence on. With it, blocks 22, 36, 38, 39, 41 and 43 are held
        // back from the dirty pass and written after the sequence.
        settings.Words[DS_VKTDW_ZL2Enable] = 1;
    }
    // The words of the reservation of 1,024 dwords.
    std::vector<uint32_t> ZWords(uint32_t dirtyPassEnd) {
        std::vector<uint32_t> all = Words(dirtyPassEnd);
        return all;
    }
};

TEST_F(EmitZTest, DeferredBlocksAreWrittenAfterTheZSequenceInTheEnginesOrder) {
    Img(IMG_BIND_DEPTH) = 0x99;
    // The blocks are marked out of order on purpose. They come out as 38, 39, 43, 41, 22, 36
    // whatever the order of the marks, which is also the order of the shadow words at 0x20DC.
    for (uint32_t b : {36u, 22u, 43u, 41u, 39u, 38u})
        Mark(b, 0, 2);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Reserved(), (std::vector<uint32_t>{4522, 1024}));
    // No counter or shadow packet shows up here, because image 1274 holds 0x5A0004FA with bit 22
    // clear and no refresh was asked for; only the held-back blocks remain.
    EXPECT_EQ(Words(), Cat({{0x900028E0, N(1287)},
                            Run(0x9000288C, 1274, 1),
                            Run(0x90002890, 1275, 1),
                            Run(0x90002898, 1277, 1),
                            Run(0x900428F4, 1292, 2),
                            Run(0x90042048, 743, 2),
                            Run(0x90002884, 1272, 1)}));
    SplitStream s = Split();
    ASSERT_EQ(s.patches.size(), 1u);
    // The depth reference has to follow its register into the later reservation; it belongs to the
    // 0x2048 packet and not to a place in the dirty pass.
    EXPECT_EQ(s.packets[s.patches[0].packet].address, 0x2048u);
    EXPECT_EQ(s.patches[0].driverId, 9u);
    EXPECT_EQ(PatchHandle(s.patches[0]), 0x99u);
}

TEST_F(EmitZTest, WithoutTheSettingDeferredBlocksAreWrittenInPlace) {
    settings.Words[DS_VKTDW_ZL2Enable] = 0;
    Mark(38, 0, 1);
    Mark(36, 0, 1);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(), Cat({{0x900028E0, N(1287)}, Run(0x9000288C, 1274, 1), Run(0x90002884, 1272, 1)}));
    EXPECT_EQ(Reserved(), (std::vector<uint32_t>{4522}));
}

TEST_F(EmitZTest, RefreshWrapsTheFirstCounterAt256AndTheSecondAt1024) {
    settings.Words[DS_VKTDW_PatchZL1Hang] = 1;
    support->flags |= SHADER_FLAG_Z_REFRESH;
    Gpu().ZCounter[0] = 255;
    Gpu().ZCounter[1] = 1023;
    // In 0x20FC bit 21 of this word lands in bit 29, bit 22 in bit 28, and bit 30 stays in place.
    // With bit 31 they make the leading F. From the old 0x12345678 the mask 0x0FFFFC00 keeps
    // 0x02345400, which gives 0xF2345400.
    Img(IMG_REG_2044) = (1u << 21) | (1u << 22) | (1u << 30);
    Img(IMG_REG_20FC) = 0x12345678;
    Img(IMG_REG_288C) = 0x5;
    Mark(20, 0, 1);
    Mark(21, 0, 2);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    const uint32_t z793 = 0xF2345400; // bit 31, bits 29 and 28 from 742, bit 30, bits 10-27 kept, counter 0
    const std::vector<uint32_t> expected =
        Cat({{0x900028E0, N(1287), 0x90001FF8, N(728), 0x90042040, N(741), Img(IMG_REG_2044)},
             {0x9E0C2069, N(752), 0x900020FC, z793, 0x9000289C, z793, 0x9000288C, 0x5, 0x900020DC, 0x5},
             {0x9000206C, 0, 0x901C1FED, 0},
             {0x931C2069, N(752)}});
    EXPECT_EQ(Words(), expected);
    // The third reservation is the hang guard's header and value. It follows the refresh although
    // none of blocks 17 to 19 was marked.
    EXPECT_EQ(Reserved(), (std::vector<uint32_t>{4522, 1024, 2}));
    EXPECT_EQ(Gpu().ZCounter[0], 0u);
    EXPECT_EQ(Gpu().ZCounter[1], 0u);
    // The request is used up by one emission; left set, it would refresh again and step the
    // counters on the next pass.
    EXPECT_EQ(support->flags & SHADER_FLAG_Z_REFRESH, 0u);
    EXPECT_EQ(Img(IMG_REG_20DC), 0x5u);
}

TEST_F(EmitZTest, TheZStateIsSkippedWhenItsShadowAlreadyMatches) {
    Img(IMG_BIND_DEPTH) = 0x99;
    Img(IMG_REG_288C) = 0x400000; // bit 22
    // These are the image words behind the eight shadow registers from 0x20DC on, in shadow order.
    // Index 5 is image 743, the word of 0x2048 that carries the depth handle.
    const uint32_t sources[8] = {1274, 1275, 1277, 1292, 1293, 743, 744, 1272};
    for (uint32_t i = 0; i < 8; ++i)
        Img(IMG_REG_20DC + i) = Img(sources[i]);
    Mark(38, 0, 1);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(), (std::vector<uint32_t>{0x900028E0, N(1287), 0x9000288C, 0x400000}));
    EXPECT_EQ(Gpu().ZCounter[1], 0u);

    // One word differs: the update copies the shadow and counts.
    uint32_t start = State().Position;
    uint32_t patchStart = State().PatchCount;
    Img(1275) = 0x77;
    // The update steps the counter before writing it, so 41 goes out as 42, once at 0x206C and
    // once through the 0x1FED header.
    Gpu().ZCounter[1] = 41;
    Mark(39, 0, 1);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    std::vector<uint32_t> shadow;
    for (uint32_t i = 0; i < 8; ++i)
        shadow.push_back(Img(sources[i]));
    EXPECT_EQ(Words(start),
              Cat({{0x900028E0, N(1287), 0x901C20DC}, shadow, {0x9000206C, 42, 0x901C1FED, 42, 0x90002890, 0x77}}));
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(Img(IMG_REG_20DC + i), Img(sources[i])) << i;
    SplitStream s = Split(start, patchStart);
    ASSERT_EQ(s.patches.size(), 1u);
    EXPECT_EQ(s.packets[s.patches[0].packet].address, 0x20DCu);
    // The shadow copy of the depth word needs a reference of its own: value 5 of the 0x20DC
    // packet, with the same driver id as the 0x2048 write.
    EXPECT_EQ(s.patches[0].value, 5u);
    EXPECT_EQ(s.patches[0].driverId, 9u);
}

TEST_F(EmitZTest, TargetWriteWithBit22OfImage1274UpdatesRegister20FC) {
    Img(IMG_REG_288C) = 0x400000;
    Img(IMG_REG_2044) = (1u << 21) | (1u << 30);
    Img(IMG_REG_20FC) = 0xFFFFFFFF;
    Mark(21, 0, 2);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    // bits 28 and 29 from 742 (bit 28 clear), bit 30 from 742, bits 28-30 of the old word dropped.
    const uint32_t z793 = 0x20000000u | 0x40000000u | (0xFFFFFFFFu & 0x8FFFFFFFu);
    SplitStream s = Split();
    ASSERT_GE(s.packets.size(), 4u);
    EXPECT_EQ(s.packets[2].address, 0x20FCu);
    EXPECT_EQ(s.packets[2].values, (std::vector<uint32_t>{z793}));
    EXPECT_EQ(s.packets[3].address, 0x20DCu) << "the shadow did not match: an update follows";
}

TEST_F(EmitZTest, AFullEmissionAlwaysUpdatesAndEndsWithinTheSequencesReservation) {
    settings.Words[DS_VKTDW_PatchZL1Hang] = 1;
    Img(IMG_BIND_DEPTH) = 0x99;
    // Image 1274 still has bit 22 clear, which would keep a dirty pass from updating the shadow. A
    // full emission updates it regardless, as the counter's step to 1 shows.
    EngineEmitDirtyState(&context, EMIT_KIND_FULL);
    ASSERT_EQ(Reserved().size(), 3u);
    EXPECT_EQ(Reserved()[1], 1024u);
    EXPECT_LE(CommittedCounts()[1], 1024u);
    EXPECT_EQ(Reserved()[2], 2u);
    std::vector<uint32_t> w = Words();
    EXPECT_EQ(std::vector<uint32_t>(w.end() - 2, w.end()), (std::vector<uint32_t>{0x931C2069, N(752)}));
    EXPECT_EQ(Gpu().ZCounter[1], 1u);
}

TEST_F(EmitZTest, WithoutBit22TheRefreshCountsOnlyTheSecondCounter) {
    support->flags |= SHADER_FLAG_Z_REFRESH;
    Img(IMG_REG_288C) = 0;
    Gpu().ZCounter[1] = 6;
    Mark(38, 0, 1); // deferred: requests the sequence
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    SplitStream s = Split();
    ASSERT_TRUE(s.wellFormed);
    EXPECT_EQ(Gpu().ZCounter[1], 7u);
    // Only the tail is compared: the two counter packets with 6 + 1 = 7, then the held-back write
    // of block 38. The counter has to come before that write.
    std::vector<uint32_t> w = Words();
    EXPECT_EQ(std::vector<uint32_t>(w.end() - 6, w.end()),
              (std::vector<uint32_t>{0x9000206C, 7, 0x901C1FED, 7, 0x9000288C, 0}));
}

// ---- hang guard and the rest of the epilogue

TEST_F(EmitFullTest, HangGuardFollowsBlocks17To19Only) {
    settings.Words[DS_VKTDW_PatchZL1Hang] = 1;
    for (uint32_t b : {17u, 18u, 19u, 20u}) {
        RecordReservations();
        uint32_t start = State().Position;
        Mark(b, 0, 1);
        EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
        std::vector<uint32_t> w = Words(start);
        // The guard is a header for 0x2068 with the low bit set and a count field of 199, followed
        // by image 752. It takes a reservation of its own, hence two entries for blocks 17 to 19
        // and one for block 20.
        bool guarded = w.size() >= 2 && w[w.size() - 2] == 0x931C2069 && w.back() == N(752);
        EXPECT_EQ(guarded, b != 20) << b;
        EXPECT_EQ(Reserved().size(), b != 20 ? 2u : 1u) << b;
    }
    settings.Words[DS_VKTDW_PatchZL1Hang] = 0;
    uint32_t start = State().Position;
    Mark(18, 0, 1);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Words(start), (std::vector<uint32_t>{0x900028E0, N(1287), 0x90001FD4, N(719)}));
}

TEST_F(EmitFullTest, PrologueOptionMarksBlocks20And22AndFlagsTheDepthSurface) {
    limits[HW_LIMIT_CAPS] = 0x40000;
    settings.Words[DS_VKTDW_OptionACEnable] = 1;
    EmitSurface* depth = NewSurface(0x9, 0);
    // The depth surface must have all bits of 0x203E for the option to apply. The second half uses
    // 0x2036, which lacks bit 3, and that alone takes both marks away.
    depth->fake.kindFlags = 0x203E;
    context3d->depthStencil = H(depth);
    Img(IMG_REG_204C) = 0;
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Img(IMG_REG_1FF8) & 0x30000, 0x30000u);
    EXPECT_EQ(Img(IMG_REG_204C), 0x20000u);
    EXPECT_EQ(depth->fake.kindFlags, 0x203Eu | 1u << 30);
    // The prologue changes the image and marks the blocks before the dirty pass runs, so the same
    // emission already writes the new words.
    EXPECT_EQ(Words(), Cat({{0x900028E0, N(1287)}, {0x90001FF8, Img(IMG_REG_1FF8)}, {0x90042048, N(743), 0x20000}}));
    // A depth surface without every kind bit loses both marks.
    depth->fake.kindFlags = 0x2036 | 1u << 30;
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(Img(IMG_REG_204C), 0u);
    EXPECT_EQ(depth->fake.kindFlags, 0x2036u);
}

TEST_F(EmitFullTest, EngineSyncPacketsAndThe3DSyncOfTheEpilogue) {
    support->syncFlags = SHADER_SYNC_FIRST | SHADER_SYNC_SECOND;
    support->syncValues[0] = 11;
    support->syncValues[1] = 22;
    context3d->multiGpuMode = 2;

    context.GamePatch[GAME_PATCH_2_LOW] = 1u << 24;
    // The 3D sync goes through the context's row.
    CONTEXT_3D_OPS row{};
    // The row's function logs into the same list as the sync packet double, which makes the order
    // between the two kinds of call visible.
    row.pfnEmitSync = [](HAL_CONTEXT*, uint32_t kind) {
        EmitDbl().calls.push_back({"EmitSync3D", kind, 0, ""});
        return 0u;
    };
    context3d->ops = &row;
    Img(IMG_REG_2044) = 1u << 22;
    Img(IMG_REG_20FC) = 0;
    Mark(20, 0, 1);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    std::vector<std::string> names;
    for (const EmitCall& c : EmitDbl().calls)
        names.push_back(c.name + "(" + std::to_string(c.a) + "," + std::to_string(c.b) + ")");
    // The kind-2 packet comes first, then the 3D sync, then kinds 0 and 1. All three packets carry
    // 22, the second sync value. The 3D sync runs because bit 22 of 0x2044 is set while its
    // mirror, bit 28 of 0x20FC, is still clear.
    EXPECT_EQ(names, (std::vector<std::string>{"EmitEngineSyncPacket(2,22)", "EmitSync3D(1,0)",
                                               "EmitEngineSyncPacket(0,22)", "EmitEngineSyncPacket(1,22)"}));
    EXPECT_EQ(support->syncFlags, 0u);
    EXPECT_EQ(Img(IMG_REG_20FC), 1u << 28);
    // Bit 22 already mirrored: no 3D sync.
    EmitDbl().calls.clear();
    Mark(20, 0, 1);
    EngineEmitDirtyState(&context, EMIT_KIND_DIRTY);
    EXPECT_EQ(EmitDbl().Count("EmitSync3D"), 0u);
}

} // namespace
} // namespace orx_test::engine_emit_full_test
