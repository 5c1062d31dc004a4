// The register defaults of a new 3D context, written by hand from the engine's tables: the memory-interface
// registers per chip type, the depth-cache registers, the bank and page registers, the fixed registers and
// the marked blocks, the packed-constant block and its engine vectors, and the packed sample constants.
#include <bit>
#include <cstring>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/app_detect.h"
#include "engine_fixture.h"

namespace engine_defaults_test {

namespace {

using orx_test::EngineContext3D;
using orx_test::EngineTest;

// Gives the raw bits of a float; EngineVectors uses it to tie the hex word 0x2EDBE6FF to 1e-10f.
uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// Adds nothing to EngineTest but the suite name. Tests call Defaults(chip) when a loaded context
// is enough. Where image words must be preset first, they call Make3D, attach the dirty list and
// run the load themselves.
class EngineDefaults : public EngineTest {};

TEST_F(EngineDefaults, MemoryInterfaceRegistersFollowTheChipType) {
    struct Case {
        uint32_t chipType;
        bool bit29;
        uint32_t words[5]; // 0x2050 to 0x2060
        bool bit18;        // 0x2888
    };
    // Types 8, 9 and 11 expect bit 29 of image 644, and of these 9 and 11 also expect bit 18 of
    // image 1273 and a non-zero fifth word. Types 10 and 2 share their values; type 1 differs from
    // them at 0x2054 and 0x2058.
    const Case cases[] = {
        {1, false, {0x30103F38, 0x30018024, 0x30018024, 0x20020010, 0}, false},
        {8, true, {0x18103F38, 0x1801800C, 0x1801800C, 0x10010008, 0}, false},
        {9, true, {0x10103F30, 0x20020010, 0x20020010, 0x20020010, 0x10010008}, true},
        {11, true, {0x38403F30, 0x60010038, 0x40040020, 0x40040020, 0x20020010}, true},
        {10, false, {0x30103F38, 0x30030018, 0x30030018, 0x20020010, 0}, false},
        {2, false, {0x30103F38, 0x30030018, 0x30030018, 0x20020010, 0}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "chip type " << k.chipType);
        EngineContext3D& c = Defaults(k.chipType);
        EXPECT_EQ((c.Image(644) >> 29) & 1, k.bit29 ? 1u : 0u);
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(c.Image(745 + i), k.words[i]) << "image " << 745 + i;
        EXPECT_EQ((c.Image(1273) >> 18) & 1, k.bit18 ? 1u : 0u);
    }
}

TEST_F(EngineDefaults, SettingsReplaceTheMemoryInterfaceWordsAndChipOneInitialisesTheEngine) {
    orx_test::InstallEngineRegisterInitDouble();
    // Each setting replaces one word: the first 0x2050, ZMIUControl 0x2058 and ZL1MIUControl
    // 0x205C.
    Settings()[DS_VKTDW_DZZL1CacheConfig] = 0x11;
    Settings()[DS_VKTDW_ZMIUControl] = 0x33;
    Settings()[DS_VKTDW_ZL1MIUControl] = 0x44;
    EngineContext3D& nine = Defaults(9);
    const uint32_t expected9[5] = {0x11, 0x20020010, 0x33, 0x44, 0x10010008}; // 0x2054 keeps the chip's word
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(nine.Image(745 + i), expected9[i]) << i;
    EXPECT_EQ(orx_test::EngDoubles().initEngineRegisters, 0u);

    // Chip type 1 with GPU 0's engine-initialisation request: 0x2054 and 0x2058 take the initialisation words,
    // the engine registers are initialised once, the request is consumed; the settings still win after it.
    Settings()[DS_VKTDW_ZMIUControl] = 0;
    // ZMIUControl is back at 0, which counts as not set, so 0x2058 can show the initialisation
    // word; with 0x33 still there the setting would hide it.
    Gpu().Engine3D.EngineInitRequest = 1;
    EngineContext3D& one = Defaults(1);
    const uint32_t expected1[5] = {0x11, 0x30030018, 0x30030018, 0x44, 0};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(one.Image(745 + i), expected1[i]) << i;
    EXPECT_EQ(orx_test::EngDoubles().initEngineRegisters, 1u);
    EXPECT_EQ(Gpu().Engine3D.EngineInitRequest, 0u);
    // A second load finds no request: 0x2054 falls back to the type's own word and the
    // initialisation count stays at 1.
    EngineContext3D& again = Defaults(1);
    EXPECT_EQ(again.Image(746), 0x30018024u);
    EXPECT_EQ(orx_test::EngDoubles().initEngineRegisters, 1u);
}

TEST_F(EngineDefaults, DepthCacheRegistersOnlyWithTheLevelOneBuffer) {
    struct Case {
        uint32_t zl1, patch2L;
        uint32_t words[5]; // 0x1FD4 to 0x1FE4
    };
    // Bit 20 of patch 2L (0x100000) changes one word of the five: the low ten bits of 0x1FD8 go
    // from 0x2AA to 0.
    const Case cases[] = {
        {0, 0, {0, 0, 0, 0, 0}},
        {1, 0, {0x200, 0x010002AA, 0x403DF504, 0x01F53C01, 0}},
        {1, 0x100000, {0x200, 0x01000000, 0x403DF504, 0x01F53C01, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "ZL1 " << k.zl1 << " 2L " << std::hex << k.patch2L);
        Settings()[DS_VKTDW_ZL1Buffer] = k.zl1;
        context.GamePatch[GAME_PATCH_2_LOW] = k.patch2L;
        EngineContext3D& c = Make3D(9);
        // The list is attached by hand because the image is preset between Make3D and the load,
        // and the load marks changed blocks in this list.
        c->state.regDirtyList = c.dirtyList.get();
        // The preset is 0xFFFFFD55, whose low ten bits are 0x155, the exact opposite of 0x2AA. A
        // load that merely set bits there, or merely cleared them, would fail.
        c.Image(720) = 0xFFFFFFFF & ~0x2AAu; // the low ten bits are rebuilt, the high bits cleared but bit 24
        if (!k.zl1)
            c.Image(720) = 0;
        EngineLoadRegisterDefaults(&context);
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(c.Image(719 + i), k.words[i]) << "image " << 719 + i;
    }
}

TEST_F(EngineDefaults, BankAndPageRegisters) {
    struct Case {
        const char* name;
        uint32_t chipType, family, setting, follow;
        uint8_t presetBank, presetPage;
        uint32_t image829, image728;
    };
    // Chip 1 shows how the bytes are packed: bank 2 and page 3 give 2 | 3 << 2 = 0x0E in image 829
    // and 2 << 4 | 3 << 6 = 0xE0 in image 728. On chip 9 a follow word of 1 adds 0x20 and 0x200,
    // turning 0x1D into 0x3D and 0xD0 into 0x2D0; chip 1 adds neither.
    const Case cases[] = {
        {"chip 9", 9, 0, 0x1D, 0, 0, 0, 0x1D, 0xD0},
        {"chip 9 with the word after the re-emit word", 9, 0, 0x1D, 1, 0, 0, 0x3D, 0x2D0},
        {"chip 11 family 0 forces both bytes to 1", 11, 0, 0x1D, 0, 0, 0, 0x09, 0x48},
        {"chip 11 family 1", 11, 1, 0x1D, 1, 0, 0, 0x39, 0x2C8},
        {"chip 1 ignores the setting", 1, 0, 0x1D, 1, 2, 3, 0x0E, 0xE0},
        {"chip 9 without the setting keeps the bytes", 9, 0, 0, 0, 2, 1, 0x06, 0x60},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Settings and GPU state carry over from one context to the next, so each row writes all
        // of its inputs again.
        Settings()[DS_VKTDW_BankPageSelectInfo] = k.setting;
        Gpu().Engine3D.ReemitFollowWord = k.follow;
        Gpu().Engine3D.BankByte = k.presetBank;
        Gpu().Engine3D.PageByte = k.presetPage;
        EngineContext3D& c = Make3D(k.chipType, k.family);
        c->state.regDirtyList = c.dirtyList.get();
        c.Image(829) = 0xFFFFFFC0; // the unit's other bits stay
        EngineLoadRegisterDefaults(&context);
        EXPECT_EQ(c.Image(829), 0xFFFFFFC0 | k.image829);
        EXPECT_EQ(c.Image(728), k.image728);
    }
}

TEST_F(EngineDefaults, FixedRegistersAndTheMarkedBlocks) {
    Settings()[DS_VKTDW_Force2VSMode] = 1;
    EngineContext3D& c = Make3D(1);
    c->state.regDirtyList = c.dirtyList.get();
    // Bits the defaults clear or keep.
    c.Image(679) = 0xFFFFFFFF;
    // The result 0xEFFFFFFB has bits 28 and 2 cleared. Bit 18, which chip type 1 does not set by
    // itself, survives from the preset.
    c.Image(1273) = 0xFFFFFFFF;
    c.Image(644) = 0x0000000F;
    c.Image(714) = 0xFFFFFFFF;
    c.Image(713) = 0xFFFFFF00;
    c.Image(1298 + 3) = 0x12345678;
    EngineLoadRegisterDefaults(&context);

    struct Word {
        uint32_t index, value;
    };
    const Word words[] = {
        {679, 0xFBFFBFFF}, // bit 26 and bit 14 cleared, bit 15 set
        {686, 0},           {692, 0x3F800000}, {1273, 0xEFFFFFFB}, {714, 0xFFFF0001},  {1292, 0},
        {1293, 0xFFFFFFFF}, {644, 0x00000203}, // bits 2 and 3 cleared, bit 9 for the forced mode
        {642, 0x40000000},  {713, 0xFFFFFF7F}, {712, 0x00000001},  {1301, 0},          {911, 0xE4E4E4E4},
        {918, 0xE4E4E4E4},  {919, 0},          {1314, 0x000C0000}, {1329, 0x000C0000}, {1330, 0},
    };
    for (const Word& w : words)
        EXPECT_EQ(c.Image(w.index), w.value) << "image " << w.index;

    HW_REG_DIRTY_LIST& list = c.Dirty();
    struct Range {
        uint16_t block, start, length;
    };
    // The order is checked too, since the dirty pass writes blocks in list order. Block 31 from
    // word 3 is image 829 and block 20 is image 728, the bank and page words; block 34 holds the
    // four packed sample constants.
    const Range listed[] = {{31, 3, 1}, {20, 0, 1}, {14, 0, 1}, {13, 0, 1}, {34, 0, 4}};
    ASSERT_EQ(list.count, 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(list.blocks[i], listed[i].block) << i;
        EXPECT_EQ(list.entries[listed[i].block].start, listed[i].start) << listed[i].block;
        EXPECT_EQ(list.entries[listed[i].block].length, listed[i].length) << listed[i].block;
    }
    EXPECT_EQ(list.pixelSlotMask[0], 0xFFFFFFFFu);
    EXPECT_EQ(list.pixelSlotMask[1], 0xFFFFFFFFu);
    EXPECT_EQ(c->validateFlags & 0x4, 0x4u);
}

TEST_F(EngineDefaults, SharedContextsSetTheirOwnBits) {
    context.Kind = HAL_CONTEXT_KIND_SHARED;
    EngineContext3D& c = Defaults(9);
    EXPECT_EQ(c.Image(686), 0x0A000000u);
    const float zero[4] = {0, 0, 0, 0}, one[4] = {1, 1, 1, 1};
    EXPECT_EQ(std::memcmp(c.Vector(315), zero, 16), 0);
    EXPECT_EQ(std::memcmp(c.Vector(316), one, 16), 0);
    // Dirty bits count from vector 64: vector 315 is bit 251, that is bit 27 of word 7, and vector
    // 316 is the bit after it.
    EXPECT_NE(c.Dirty().constantDirty[251 / 32] & (1u << (251 % 32)), 0u);
    EXPECT_NE(c.Dirty().constantDirty[252 / 32] & (1u << (252 % 32)), 0u);
}

TEST_F(EngineDefaults, PerStageScaleWordsBelowCapabilityWordThree) {
    // The limit is exclusive: with 3, stages 0 to 2 get 1.0 in each scale word, and stages 3 and 4
    // stay at 0.
    context.EngineLimits[HW_LIMIT_WORD3] = 3;
    EngineContext3D& c = Defaults(9);
    for (uint32_t s = 0; s < 5; ++s) {
        for (float f : c->stages[s].defaultScales)
            EXPECT_EQ(f, s < 3 ? 1.0f : 0.0f) << "stage " << s;
    }
}

TEST_F(EngineDefaults, PackedConstantBlock) {
    EngineContext3D& c = Make3D(9);
    c->state.regDirtyList = c.dirtyList.get();
    PIXEL_CONSTANT_FILE& pixel = c.constBlock->pixel;
    // The all-ones presets show which bits survive. In the result 0xFFFFF002 the low half took
    // 0x002 into its low twelve bits and kept its top 0xF; the high half of slot 3 becomes 0xF010
    // in the same way.
    pixel.slots[2][1] = 0xFFFFFFFF;
    pixel.slots[3][0] = 0xFFFFFFFF;
    EngineLoadRegisterDefaults(&context);

    // The blend unit's pairs.
    const uint8_t* blend = BlendSupportTable(c.constBlock.get());
    // Entries are 0 or 1, so the sum counts supported pairs, and the total of 15 catches an extra
    // pair that the list below does not name.
    uint32_t ones = 0;
    for (uint32_t i = 0; i < FFPS_BLEND_FACTORS * FFPS_BLEND_FACTORS; ++i)
        ones += blend[i];
    EXPECT_EQ(ones, 15u);
    struct Pair {
        uint32_t src, dst;
        uint8_t supported;
    };
    // The source factor picks a row of 22 bytes, so (1, 3) is byte 25. Order matters: (7, 8) and
    // (9, 10) are supported but their reverses are not, while 5 and 6 work both ways round.
    const Pair pairs[] = {{1, 3, 1}, {2, 2, 1}, {5, 6, 1}, {6, 5, 1},  {7, 8, 1}, {9, 10, 1},
                          {2, 1, 0}, {3, 3, 0}, {6, 6, 0}, {10, 9, 0}, {8, 7, 0}};
    for (const Pair& p : pairs)
        EXPECT_EQ(blend[p.src * 22 + p.dst], p.supported) << p.src << "," << p.dst;

    // Pixel constants: 5 in 12-bit fixed; 30 and 31 as 24-bit floats (z, y, x, w order, the input's top byte
    // kept); the halves of 2 and 3 with their top four bits kept.
    const uint32_t c5[4] = {0, 0, 0, 0x400};
    const uint32_t c30[4] = {0x40400000, 0x39330000, 0x3F3E0000, 0x454B0000};
    const uint32_t c31[4] = {0x3F3F0000, 0x3C390000, 0, 0};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pixel.slots[5][i], c5[i]) << i;
        EXPECT_EQ(pixel.slots[30][i], c30[i]) << i;
        EXPECT_EQ(pixel.slots[31][i], c31[i]) << i;
    }
    EXPECT_EQ(pixel.slots[2][0], 0x00020002u);
    EXPECT_EQ(pixel.slots[2][1], 0xFFFFF002u);
    EXPECT_EQ(pixel.slots[3][0], 0xF010FFFFu);
    // Bits 2, 3, 5 and 30 to 34 are set, so the mask needs 64 bits. Slots 32 to 34 must be marked
    // as well, though their values are not compared here.
    EXPECT_EQ(pixel.dirtyMask, 0x7C000002Cull);
}

TEST_F(EngineDefaults, EngineVectors) {
    struct Case {
        const char* name;
        uint32_t kind, app, patch0L, patch2H;
        float v189x;
        bool v319;
    };
    // In a shared context, application 247 gives 0.4 even with 0x40000 set, so the application
    // wins over that patch bit. The last two rows differ in patch 2H alone: 0x80 is bit 7, 0x100
    // is bit 8.
    const Case cases[] = {
        {"default", HAL_CONTEXT_KIND_DEVICE, 0, 0, 0, 0.005f, false},
        {"shared, 0L 0x40000, application 343", HAL_CONTEXT_KIND_SHARED, 343, 0x40000, 0, 0.1f, false},
        {"shared, 0L 0x40000", HAL_CONTEXT_KIND_SHARED, 5, 0x40000, 0, 0.07f, false},
        {"device context ignores 0L 0x40000", HAL_CONTEXT_KIND_DEVICE, 343, 0x40000, 0, 0.005f, false},
        {"shared, application 247", HAL_CONTEXT_KIND_SHARED, 247, 0x40000, 0, 0.4f, false},
        {"shared, application 248", HAL_CONTEXT_KIND_SHARED, 248, 0, 0, 0.4f, false},
        {"application 386", HAL_CONTEXT_KIND_DEVICE, 386, 0, 0, 10000000.0f, false},
        {"application 115 with 2H bit 7", HAL_CONTEXT_KIND_DEVICE, 115, 0, 0x80, 0.005f, true},
        {"application 115 without", HAL_CONTEXT_KIND_DEVICE, 115, 0, 0x100, 0.005f, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        context.Kind = k.kind;
        context.ApplicationId = k.app;
        context.GamePatch[GAME_PATCH_0_LOW] = k.patch0L;
        context.GamePatch[GAME_PATCH_2_HIGH] = k.patch2H;
        EngineContext3D& c = Defaults(9);
        const float v186[4] = {0.0f, 0.5f, 1.0f, -1.0f};
        const float v189[4] = {k.v189x, 128.0f, 0.0078125f, 0.03125f};
        EXPECT_EQ(std::memcmp(c.Vector(186), v186, 16), 0);
        EXPECT_EQ(std::memcmp(c.Vector(189), v189, 16), 0);
        const uint32_t v190[4] = {0, 0, 0, 0x2EDBE6FF};
        EXPECT_EQ(std::memcmp(c.Vector(190), v190, 16), 0);
        EXPECT_EQ(c.Vector(191)[2], 16777215.0f);
        EXPECT_EQ(c.Vector(191)[3], 1.0f);
        EXPECT_EQ(c.Vector(319)[0], k.v319 ? 4096.0f : 0.0f);
        const uint32_t* dirty = c.Dirty().constantDirty;
        for (uint32_t v : {186u, 189u, 190u, 191u})
            EXPECT_NE(dirty[(v - 64) / 32] & (1u << ((v - 64) % 32)), 0u) << v;
        // Vector 319 is dirty bit 255. It must be marked in the one case that writes 4096 and stay
        // unmarked in the others.
        EXPECT_EQ((dirty[255 / 32] >> (255 % 32)) & 1, k.v319 ? 1u : 0u);
    }
    EXPECT_EQ(Bits(1e-10f), 0x2EDBE6FFu);
}

TEST_F(EngineDefaults, PackedSampleConstants) {
    struct Case {
        uint32_t sampleMode, patch0L;
        uint32_t words[4];
    };
    // Modes 1 and 4 share one set of words, different from mode 0. Bit 27 of patch 0L (0x8000000)
    // takes precedence over the mode: modes 0 and 1 then give the same words.
    const Case cases[] = {
        {0, 0, {0xAA9DEAAA, 0xB7997A7A, 0xEAAA7B99, 0x7A7AAA9D}},
        {1, 0, {0x9A4D369A, 0x55554D36, 0x369A5555, 0x4D369A4D}},
        {4, 0, {0x9A4D369A, 0x55554D36, 0x369A5555, 0x4D369A4D}},
        {0, 0x8000000, {0x297D6A60, 0x778859F8, 0x6A607788, 0x59F8297D}},
        {1, 0x8000000, {0x297D6A60, 0x778859F8, 0x6A607788, 0x59F8297D}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "sample mode " << k.sampleMode << " 0L " << std::hex << k.patch0L);
        context.GamePatch[GAME_PATCH_0_LOW] = k.patch0L;
        EngineContext3D& c = Make3D(9);
        c->state.regDirtyList = c.dirtyList.get();
        c->sampleMode = k.sampleMode;
        // The builder runs here without the register defaults, so block 34 must be the single
        // entry in the list.
        EXPECT_EQ(BuildPackedConstants(c.get()), 0u);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(c.Image(1267 + i), k.words[i]) << i;
        HW_REG_DIRTY_LIST& list = c.Dirty();
        ASSERT_EQ(list.count, 1u);
        EXPECT_EQ(list.blocks[0], 34u);
        EXPECT_EQ(list.entries[34].length, 4u);
    }
}

} // namespace

} // namespace engine_defaults_test
