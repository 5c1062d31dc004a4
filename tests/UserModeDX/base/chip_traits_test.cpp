// The adapter-side behaviour flags of each chip row, checked against what each chip is documented to do: the
// chip block of the hardware context, the full engine's limits and feature words, the engine start and the
// bank/page word, the 2D engine's decode check, the chip decision and the per-application rule sets.
#include <array>
#include <cstdint>

#include "UserModeDX/base/chip_traits_services.h"
#include "hal_fixture.h"

namespace {

// The chip types as the miniport numbers its families.
constexpr uint32_t kChipNone = 0, kChipAgpProbed = 1, kChipSimulator = 2, kChipAgpModes = 8, kChipSecondBios = 9,
                   kChipNoBios = 10, kChipFirstBios = 11;

struct ChipRowExpect {
    uint32_t chip;
    bool chipBlock;  // a 4560-byte chip block is allocated for chip types 1, 8, 9 and 11
    bool fullEngine; // the engine limits, memory part and wait-idle flush of chip types 9 and 11
    uint32_t limitCount, maxVertexIndex, caps;
    std::array<uint32_t, 4> featureByRevision; // revisions 0, 1, 2 and 3 (and later)
    uint32_t sharedFeature;                    // added for a kind-8 context
    bool startWords, narrowBankPage, decodeCheck, noDecodeCheckMultiGpu, noHardwareReset;
    bool simulatorDeviceId, simulatorFamilyRow, noLayoutDescriptors;
    bool keepsVertexCacheGaps;   // setting 124 defaults to 0 on chip type 11
    bool cinematicModeByDefault; // setting 138 defaults to 1 on chip type 1
    bool capsFromEngine;         // the device caps are refreshed for chip types 1 and 8 to 11
    bool twoNonMaskableLevels;   // GETMULTISAMPLEQUALITYLEVELS: 2 on chip type 9, else 1
    bool wmv9Decode;             // GETDECODEGUIDCOUNT: 3 only on chip type 11
    UMD_APP_PROFILE profile;
    bool smallMemoryAgp; // the 32 MB rule: AGP vertex buffers and texturing
};

constexpr std::array<uint32_t, 4> kNoFeature{};
constexpr ChipRowExpect kChipRowExpects[] = {
    // chip, block, full, limits, max index, caps, feature words, shared feature,
    // start words, narrow bank/page, decode check, no decode check (multi-GPU), no hardware reset,
    // simulator device id, simulator row, no layout descriptors, vertex-cache gaps kept, cinematic mode,
    // caps from the engine, two non-maskable levels, WMV9 decode, profile, 32 MB AGP rule
    {kChipNone, false, false, 0,     0,     0,     kNoFeature, 0,     false, false, false,
     false,     false, false, false, false, false, false,      false, false, false, UMD_APP_PROFILE_NONE,
     false},
    {kChipAgpProbed, true,  false, 0,     0,     0,     kNoFeature, 0,    false, false, false,
     false,          false, false, false, false, false, true,       true, false, false, UMD_APP_PROFILE_NONE,
     false},
    {kChipSimulator, false, false, 0,    0,    0,     kNoFeature, 0,     false, false, false,
     false,          false, true,  true, true, false, false,      false, false, false, UMD_APP_PROFILE_NONE,
     false},
    {kChipAgpModes, true,  false, 0,     0,     0,     kNoFeature, 0,    false, false, false,
     false,         false, false, false, false, false, false,      true, false, false, UMD_APP_PROFILE_NONE,
     false},
    {kChipSecondBios,
     true,
     true,
     32,
     0x3FFFF,
     0x56F,
     {0x305020, 0x305020, 0x3070A0, 0x3030A0},
     1u << 1,
     false,
     false,
     false,
     true,
     false,
     false,
     false,
     false,
     false,
     false,
     true,
     true,
     false,
     UMD_APP_PROFILE_SECOND_BIOS,
     true},
    {kChipNoBios, false, false, 0,     0,     0,     kNoFeature, 0,    false, false, false,
     false,       false, false, false, false, false, false,      true, false, false, UMD_APP_PROFILE_NONE,
     false},
    {kChipFirstBios,
     true,
     true,
     16,
     0xFFFF,
     0x4056F,
     {0x37CBAF61, 0x37CFAF61, 0x37CFAF61, 0x37CFAF61},
     0,
     true,
     true,
     true,
     false,
     true,
     false,
     false,
     false,
     true,
     false,
     true,
     false,
     true,
     UMD_APP_PROFILE_FIRST_BIOS,
     false},
};

TEST(ChipRows, AdapterFlagsMatchEachChipsDocumentedBehaviour) {
    for (const ChipRowExpect& e : kChipRowExpects) {
        SCOPED_TRACE(e.chip);
        const UMD_CHIP_TRAITS& t = UmdChipTraits(e.chip);
        EXPECT_EQ(t.Has3DBlock, e.chipBlock);
        EXPECT_EQ(t.FullEngine, e.fullEngine);
        EXPECT_EQ(t.EngineLimitCount, e.limitCount);
        EXPECT_EQ(t.MaxVertexIndex, e.maxVertexIndex);
        EXPECT_EQ(t.EngineCaps, e.caps);
        for (uint32_t r = 0; r < UMD_FEATURE_REVISIONS; ++r)
            EXPECT_EQ(t.FeatureByRevision[r], e.featureByRevision[r]) << "revision " << r;
        EXPECT_EQ(t.SharedContextFeature, e.sharedFeature);
        EXPECT_EQ(t.EngineStartWords, e.startWords);
        EXPECT_EQ(t.NarrowBankPageWord, e.narrowBankPage);
        EXPECT_EQ(t.EngineDecodeCheck, e.decodeCheck);
        EXPECT_EQ(t.NoDecodeCheckOnMultiGpu, e.noDecodeCheckMultiGpu);
        EXPECT_EQ(t.NoHardwareReset, e.noHardwareReset);
        EXPECT_EQ(t.SimulatorDeviceId, e.simulatorDeviceId);
        EXPECT_EQ(t.SimulatorFamilyRow, e.simulatorFamilyRow);
        EXPECT_EQ(t.NoLayoutDescriptors, e.noLayoutDescriptors);
        EXPECT_EQ(t.KeepsVertexCacheGaps, e.keepsVertexCacheGaps);
        EXPECT_EQ(t.CinematicModeByDefault, e.cinematicModeByDefault);
        EXPECT_EQ(t.CapsFromEngine, e.capsFromEngine);
        EXPECT_EQ(t.TwoNonMaskableLevels, e.twoNonMaskableLevels);
        EXPECT_EQ(t.Wmv9Decode, e.wmv9Decode);
        EXPECT_EQ(t.AppProfile, e.profile);
        EXPECT_EQ(t.SmallMemoryAgpPlacement, e.smallMemoryAgp);
    }
}

// The full engine is exactly the chips with a 16- or 32-entry limit table, and every chip with the full engine
// has a chip block; a chip type the table does not know reads no flag at all.
TEST(ChipRows, FullEngineImpliesChipBlockAndUnknownChipsReadNothing) {
    for (uint32_t chip = 0; chip < 16; ++chip) {
        SCOPED_TRACE(chip);
        const UMD_CHIP_TRAITS& t = UmdChipTraits(chip);
        EXPECT_EQ(t.FullEngine, t.EngineLimitCount != 0);
        if (t.FullEngine) {
            EXPECT_TRUE(t.Has3DBlock);
        }
    }
    for (uint32_t chip : {12u, 0x8E00u, 0xFFFFFFFFu}) {
        const UMD_CHIP_TRAITS& t = UmdChipTraits(chip);
        EXPECT_FALSE(t.Has3DBlock || t.FullEngine || t.SimulatorDeviceId || t.NoHardwareReset) << chip;
        EXPECT_EQ(t.AppProfile, UMD_APP_PROFILE_NONE) << chip;
        EXPECT_EQ(t.FeatureByRevision, kNoFeature) << chip;
    }
}

} // namespace
