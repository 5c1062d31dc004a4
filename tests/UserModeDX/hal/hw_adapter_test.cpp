// The hardware adapter object: chip decision, operation rows, engine limits, memory part, information blocks,
// slot wrappers, creation failures, settings and the wait for idle.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/device_config.h"
#include "hw_fixture.h"

namespace {

using orx_test::AdapterInfoBuilder;
using orx_test::Doubles;
using orx_test::HwTest;
using orx_test::SetSetting;
using HwAdapter = HwTest;

using OpsWords = std::array<uintptr_t, 25>;

// Turns a row into 25 pointer-sized words so that slots can be compared by index. The copy takes
// its length from the row, so the array must stay at least as large as HW_ADAPTER_OPS; a row that
// gains slots needs a larger OpsWords.
OpsWords Words(const HW_ADAPTER_OPS& ops) {
    OpsWords w{};
    std::memcpy(w.data(), &ops, sizeof ops);
    return w;
}

// ---- chip identification

TEST_F(HwAdapter, ChipIdentificationByDeviceIdAndSimulatorSetting) {
    // Fields after `setting` are expected results: `headDevice` is the id left in the GPU record's
    // head, which can differ from the id passed in, and the last two are the settings words at
    // DS_VKTDW_CModelNRQOnPWY and DS_VKTDW_HWReset.
    struct Case {
        uint16_t device;
        uint32_t setting; // simulator chip setting, 0: not in the registry
        uint32_t chip, family, headDevice, dword77, dword117;
    };
    std::vector<Case> cases;
    for (uint16_t d = 0x8E00; d <= 0x8E03; ++d)
        cases.push_back({d, 0, 1, 1, d, 0, 1});
    for (uint16_t d : {0x8E04, 0x8E05})
        cases.push_back({d, 0, 8, 1, d, 0, 1});
    for (uint16_t d = 0x8E10; d <= 0x8E13; ++d)
        cases.push_back({d, 0, 9, 1, d, 0, 1});
    cases.push_back({0x8E20, 0, 10, 1, 0x8E20, 0, 1});
    // The ids that give chip 11 are not contiguous, hence a list in place of a range. This is the
    // one group that expects DS_VKTDW_HWReset to be 0.
    for (uint16_t d : {0x8E45, 0x8E47, 0x8E48, 0x8E49, 0x8E4A, 0x8E4B, 0x8E4C, 0x8E4F})
        cases.push_back({d, 0, 11, 1, d, 0, 0});
    // Ids lying between or beyond the recognised ones: still family 1, but the chip type stays 0.
    for (uint16_t d : {0x8E06, 0x8E14, 0x8E46, 0x8E4D, 0x8EFF})
        cases.push_back({d, 0, 0, 1, d, 0, 1});
    cases.push_back({0x1234, 0, 0, 0, 0x1234, 0, 1});
    // Indexed by the setting value, so setting 3 gives chip 9 and setting 6 gives chip 11. Entry 0
    // is a placeholder, since the loop starts at 1.
    const uint32_t bySetting[] = {0, 1, 8, 9, 10, 2, 11, 1};
    // A nonzero setting overrides the chip that 0x8E10 would give by id and moves the family from
    // 1 to 0. Setting 5 also replaces the device id in the head with 0x900F.
    for (uint32_t s = 1; s <= 7; ++s)
        cases.push_back({0x8E10, s, bySetting[s], 0, s == 5 ? 0x900Fu : 0x8E10u, s, 1});
    // Same device and same chip 11 as in the list above, yet DS_VKTDW_HWReset is expected to be 1
    // here: with the setting present the family is 0, so the chip number alone does not decide
    // that word.
    cases.push_back({0x8E45, 6, 11, 0, 0x8E45, 6, 1});
    // Device 0x9002 reaches chip 2 with nothing in the registry: the head id becomes 0x900F and
    // the settings word reads 5, just as if setting 5 had been stored.
    cases.push_back({0x9002, 0, 2, 0, 0x900F, 5, 1});

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "device 0x" << c.device << " setting " << c.setting);
        // The registry outlives an adapter, so a setting stored by the case before would otherwise
        // decide this one.
        plat::reg::Reset();
        if (c.setting)
            SetSetting("VKTDW_CModelNRQOnPWY", c.setting);
        MakeContext(AdapterInfoBuilder(c.device).Build());
        Create();
        EXPECT_EQ(Gpu().Head.ChipType, c.chip);
        EXPECT_EQ(Gpu().Head.FamilyIndex, c.family);
        EXPECT_EQ(Gpu().Head.DeviceId, c.headDevice);
        // Compares addresses: the context points at the first settings block inside the GPU record
        // and holds no copy, so the pointer is valid just as long as the adapter.
        EXPECT_EQ(context.Settings, Gpu().Settings[0].Words);
        EXPECT_EQ(context.Settings[DS_VKTDW_CModelNRQOnPWY], c.dword77);
        EXPECT_EQ(context.Settings[DS_VKTDW_HWReset], c.dword117);
        EXPECT_EQ(context.HwAdapter->Ops, RuntimeHwAdapterOps());
        // The family number normally selects the configuration row. The simulator chip is the
        // exception: it shares its family with the other simulated chips but has a row of its own.
        uint32_t row = c.family == HW_FAMILY_ROW_SIMULATED && c.chip == HW_CHIP_SIMULATOR ? HW_FAMILY_ROW_SIMULATOR_CHIP
                                                                                          : c.family;
        EXPECT_EQ(context.DeviceConfigOps, DeviceConfigOpsRow(row));
        DestroyHwAdapter(&context, &context.HwAdapter);
    }
}

// Device id 0 matches none of the known chips, so type and family both stay 0 and the
// configuration operations come from row 0. Creation must treat this as a valid outcome, not as an
// error.
TEST_F(HwAdapter, ZeroedAdapterInformationGivesAnUnknownChipAndStillCreates) {
    MakeContext(UMD_ADAPTER_INFO{});
    Create();
    EXPECT_EQ(Gpu().Head.ChipType, 0u);
    EXPECT_EQ(Gpu().Head.FamilyIndex, 0u);
    EXPECT_EQ(context.DeviceConfigOps, DeviceConfigOpsRow(0));
}

// Creation may patch the runtime row in place. That takes three conditions together: the simulator
// is loaded, a family-1 row exists and the device id belongs to family 1. Each of the other cases
// drops one of them and must leave the defaults untouched.
TEST_F(HwAdapter, SimulatorSettingOnAFamily1ChipTakesTheDirectSlotsOnlyWithTheSimulatorLoaded) {
    const OpsWords defaults = Words(*DefaultRuntimeHwAdapterOps());
    const OpsWords direct = Words(Doubles().directRow);
    struct Case {
        const char* what;
        uint16_t device;
        bool loaded, rowPresent;
        bool copied;
    } cases[] = {
        {"simulator not loaded", 0x8E10, false, true, false},
        {"simulator loaded", 0x8E10, true, true, true},
        {"no family-1 row", 0x8E10, true, false, false},
        {"not a family-1 chip", 0x1234, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The runtime row is global and keeps slots copied by an earlier creation. Without this
        // reset the cases after "simulator loaded" would start from an already patched row.
        ResetRuntimeHwAdapterOps();
        plat::reg::Reset();
        // Setting 3 means chip 9 and family 0 for both devices used here, so the head cannot tell
        // the cases apart; the difference shows in the slots.
        SetSetting("VKTDW_CModelNRQOnPWY", 3);
        Doubles().simulatorLoaded = c.loaded;
        Doubles().directRowPresent = c.rowPresent;
        Doubles().log.clear();
        MakeContext(AdapterInfoBuilder(c.device).Build());
        Create();
        EXPECT_EQ(Gpu().Head.ChipType, HW_CHIP_SECOND_BIOS);
        EXPECT_EQ(Gpu().Head.FamilyIndex, 0u);
        OpsWords now = Words(*RuntimeHwAdapterOps());
        // Checks all 25 slots, not just the copied ones: a slot outside kSimulatorSharedSlots must
        // keep its default even when the copy took place.
        for (uint32_t slot = 0; slot < 25; ++slot) {
            bool shared = std::find(std::begin(kSimulatorSharedSlots), std::end(kSimulatorSharedSlots), slot) !=
                          std::end(kSimulatorSharedSlots);
            EXPECT_EQ(now[slot], c.copied && shared ? direct[slot] : defaults[slot]) << "slot " << slot;
        }
        // A logged Direct.Start also proves the order: the slots have to be copied before creation
        // calls the start, or the default start would have run.
        EXPECT_EQ(Doubles().Count("Direct.Start"), c.copied ? 1u : 0u) << "the start runs through slot 2";
        DestroyHwAdapter(&context, &context.HwAdapter);
    }
    // Leaves the global row as later tests expect it and shows that a reset undoes the copy
    // completely.
    ResetRuntimeHwAdapterOps();
    EXPECT_EQ(Words(*RuntimeHwAdapterOps()), defaults);
}

// ---- engine limits, per-GPU limits, feature word, sync records

struct LimitExpectation {
    // What one chip should produce. `perGpu` holds ConstantSpan, LimitCount and MaxVertexIndex in
    // that order; `maxMip` applies just to contexts whose engine is started.
    uint32_t chip;
    uint16_t device;
    std::array<uint32_t, HW_ENGINE_LIMIT_WORDS> limits;
    std::array<uint32_t, 3> perGpu;
    uint32_t maxMip;
};

// Limits of the two chips with a full engine, which differ in the capability word alone. A word
// left 0 here means that the initialisation does not write it; the test turns such zeros into its
// fill pattern before comparing.
std::array<uint32_t, HW_ENGINE_LIMIT_WORDS> FullLimits(uint32_t caps) {
    std::array<uint32_t, HW_ENGINE_LIMIT_WORDS> w{};
    w[0] = 8, w[1] = 16, w[3] = 4, w[4] = 1, w[5] = 0x140, w[6] = 0x100, w[7] = 16, w[8] = 16, w[9] = 0xC0;
    w[10] = 40, w[14] = 40, w[15] = 32, w[16] = 6, w[17] = 16, w[18] = 0x20000, w[19] = 0x20000;
    w[20] = 0x2000, w[21] = 0x800, w[22] = 0x1000, w[25] = caps;
    return w;
}

// The two AGP chips get three limits, words 17 to 19, with the same values as on the full engine.
std::array<uint32_t, HW_ENGINE_LIMIT_WORDS> SmallLimits() {
    std::array<uint32_t, HW_ENGINE_LIMIT_WORDS> w{};
    w[17] = 16, w[18] = 0x20000, w[19] = 0x20000;
    return w;
}

// On the first-BIOS chip the kind plays no part, and revision 0 differs from later ones by bit 18
// (0x37CBAF61 against 0x37CFAF61). On the second-BIOS chip both count: revision 2 gives 0x3070A0,
// and a shared context adds bit 1, making 0x3070A2. Other chips have no feature word value.
uint32_t ExpectedFeature(uint32_t chip, uint32_t revision, uint32_t kind) {
    switch (chip) {
        case HW_CHIP_FIRST_BIOS:
            return revision ? 0x37CFAF61 : 0x37CBAF61;
        case HW_CHIP_SECOND_BIOS: {
            uint32_t f = revision <= 1 ? 0x305020 : revision == 2 ? 0x3070A0 : 0x3030A0;
            return kind == HAL_CONTEXT_KIND_SHARED ? f | 2 : f;
        }
        default:
            return 0;
    }
}

// Runs each combination of four chips, four revisions, two subsystem vendors and two context
// kinds, 64 creations in all, because the limits, the feature word and the start each depend on a
// different subset of these inputs.
TEST_F(HwAdapter, EngineLimitsFeatureWordAndSyncRecordsByChipRevisionSubsystemAndKind) {
    const LimitExpectation chips[] = {
        {HW_CHIP_SECOND_BIOS, 0x8E10, FullLimits(0x56F), {0x740, 32, 0x3FFFF}, 12},
        {HW_CHIP_FIRST_BIOS, 0x8E45, FullLimits(0x4056F), {0x740, 16, 0xFFFF}, 12},
        {HW_CHIP_AGP_PROBED_MEMORY, 0x8E00, SmallLimits(), {0, 0, 0}, 0},
        {HW_CHIP_AGP_MEMORY_MODES, 0x8E04, SmallLimits(), {0, 0, 0}, 0},
    };
    for (const LimitExpectation& chip : chips) {
        const bool fullEngine = chip.chip == HW_CHIP_SECOND_BIOS || chip.chip == HW_CHIP_FIRST_BIOS;
        for (uint8_t revision = 0; revision <= 3; ++revision) {
            for (uint16_t subsystemVendor : {uint16_t{0x10FC}, uint16_t{0x1234}}) {
                for (uint32_t kind : {HAL_CONTEXT_KIND_DEVICE, HAL_CONTEXT_KIND_SHARED}) {
                    SCOPED_TRACE(testing::Message() << "chip " << chip.chip << " revision " << int{revision} << std::hex
                                                    << " subsystem 0x" << subsystemVendor << " kind " << kind);
                    MakeContext(
                        AdapterInfoBuilder(chip.device).Revision(revision).Subsystem(subsystemVendor, 7).Build(), kind);
                    // The pattern separates words that are written from words that are left alone;
                    // with a zero fill, an untouched word and a word set to 0 would look the same.
                    std::fill(std::begin(limits), std::end(limits), 0xCCCCCCCCu);
                    // Bit 16 appears in none of the expected capability words, so the check fails
                    // if the initialisation merely ORs its bits into the old value.
                    limits[HW_LIMIT_CAPS] = 0x10000; // cleared by the initialisation
                    // SmallLimits expects 0 in the words these chips do not write, so those are
                    // cleared beforehand. Words 17 to 19 keep the pattern, which proves that they
                    // are really written.
                    for (uint32_t w = 0; w < HW_ENGINE_LIMIT_WORDS; ++w) {
                        if (!fullEngine && w != 17 && w != 18 && w != 19 && w != 25)
                            limits[w] = 0;
                    }
                    if (!fullEngine)
                        limits[HW_LIMIT_CAPS] = 0;
                    Create();
                    std::array<uint32_t, HW_ENGINE_LIMIT_WORDS> expected = chip.limits;
                    // Subsystem vendor 0x10FC adds bit 7 on the full engines: 0x56F becomes 0x5EF.
                    // On the small chips the capability word stays 0 whatever the vendor.
                    if (fullEngine && subsystemVendor == 0x10FC)
                        expected[HW_LIMIT_CAPS] |= 0x80;
                    if (fullEngine) {
                        // Word 25 is left out because it holds the capabilities, which are
                        // computed and not taken over from the old contents.
                        for (uint32_t w = 0; w < HW_ENGINE_LIMIT_WORDS; ++w) {
                            if (expected[w] == 0 && w != 25)
                                expected[w] = 0xCCCCCCCCu; // words the table does not name stay as they were
                        }
                        expected[11] = expected[12] = 0xCCCCCCCCu;
                    }
                    for (uint32_t w = 0; w < HW_ENGINE_LIMIT_WORDS; ++w)
                        EXPECT_EQ(limits[w], expected[w]) << "word " << w;
                    EXPECT_EQ(Gpu().Engine.ConstantSpan, chip.perGpu[0]);
                    EXPECT_EQ(Gpu().Engine.LimitCount, chip.perGpu[1]);
                    EXPECT_EQ(Gpu().Engine.MaxVertexIndex, chip.perGpu[2]);
                    // The expectation uses the revision from the adapter information, also for
                    // device contexts, whose Head.Revision reads 0 by now. Code that needs the
                    // feature word must not rebuild it from the head afterwards.
                    EXPECT_EQ(*context.HwAdapter->FeatureWord, ExpectedFeature(chip.chip, revision, kind));
                    // Creation starts the engine for a device context but not for a shared one.
                    // The start sets the mip limit and StartWord, and it leaves Head.Revision at
                    // 0, while a shared context keeps the revision of the adapter information.
                    bool started = kind == HAL_CONTEXT_KIND_DEVICE;
                    EXPECT_EQ(Gpu().MaxMipLevels, started ? chip.maxMip : 0u);
                    EXPECT_EQ(Gpu().Head.Revision, started ? 0u : revision);
                    EXPECT_EQ(Gpu().StartWord, started ? 1u : 0u);
                    const SYNC_RECORD* records = context.HwAdapter->SyncRecords;
                    ASSERT_NE(records, nullptr);
                    // Comparing whole records means that each field besides the marker and the
                    // slot index must be 0. The index has to equal the record's position in the
                    // pool.
                    for (uint32_t i = 0; i < SYNC_RECORD_POOL_SIZE; ++i) {
                        SYNC_RECORD want{};
                        want.Marker = SYNC_RECORD_MARKER;
                        want.SlotIndex = i;
                        ASSERT_EQ(std::memcmp(&records[i], &want, sizeof want), 0) << "record " << i;
                    }
                    DestroyHwAdapter(&context, &context.HwAdapter);
                }
            }
        }
    }
}

// Looks at the results of the start on a normal chip first, then creates a second adapter on the
// simulator chip, where the start still completes but skips the layout descriptors.
TEST_F(HwAdapter, StartFillsTheHeadAndTheLayoutDescriptorsExceptOnTheSimulatorChip) {
    Create();
    EXPECT_EQ(Gpu().Head.MemorySize, 0x40000000u);
    EXPECT_EQ(Gpu().Head.EngineWord0, 2u);
    EXPECT_EQ(Gpu().Head.EngineWord1, 1u);
    EXPECT_EQ(Gpu().Description.ViewMemory[0].Words[2], 0x4000000u);
    EXPECT_EQ(Gpu().Description.ViewMemory[1].Words[2], 0x4000000u);
    // The initialiser must receive the table inside the GPU record itself, since a temporary would
    // leave the record's descriptors unfilled.
    EXPECT_EQ(Doubles().layoutDescriptors, Gpu().LayoutDescriptors);
    EXPECT_NE(context.HwAdapter->Cpu.Flags, 0u) << "the CPU was identified";
    DestroyHwAdapter(&context, &context.HwAdapter);

    SetSetting("VKTDW_CModelNRQOnPWY", 5);
    // The first creation has already logged an InitLayoutDescriptors call, so the log is emptied
    // to let the count of 0 speak for the second creation alone.
    Doubles().log.clear();
    MakeContext(AdapterInfoBuilder(0x8E10).Build());
    Create();
    EXPECT_EQ(Gpu().Head.ChipType, HW_CHIP_SIMULATOR);
    EXPECT_EQ(Doubles().Count("InitLayoutDescriptors"), 0u);
    EXPECT_EQ(Gpu().StartWord, 1u);
}

// ---- memory part

TEST_F(HwAdapter, MemoryPartOnChips9And11FromTheAdapterInformation) {
    // Devices 0x8E10 and 0x8E45 are chips 9 and 11, which take the memory part over. 0x8E00 is
    // chip 1 and serves as the counter-example: it receives the same information and must report
    // zeros.
    struct Case {
        uint16_t device;
        uint32_t layoutFlag;
        bool copied;
    } cases[] = {{0x8E10, 0, true}, {0x8E10, 1, true}, {0x8E45, 0, true}, {0x8E45, 1, true}, {0x8E00, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " flag " << c.layoutFlag);
        MakeContext(
            AdapterInfoBuilder(c.device).Memory(c.layoutFlag, 0x1234ABCD, {0x11, 0x22, 0x33, 0x44}, 0x8000000).Build());
        Create();
        uint32_t head[11] = {};
        HW_INFO_REQUEST query{HW_INFO_HEAD, 0, 0, head};
        QueryHwAdapterInfo(&context, &query);
        // Starts out nonzero so that an expected answer of 0 proves the query wrote the word.
        uint32_t overlay = 0xFFFF;
        HW_INFO_REQUEST overlayQuery{HW_INFO_OVERLAY, 0, 0, &overlay};
        QueryHwAdapterInfo(&context, &overlayQuery);
        EXPECT_EQ(head[5], c.copied ? 0x1234ABCDu : 0u) << "strap word";
        // The four bytes 0x11, 0x22, 0x33, 0x44 are stored in that order, so reading them as one
        // little-endian word gives 0x44332211.
        EXPECT_EQ(head[9], c.copied ? 0x44332211u : 0u) << "memory bytes";
        // The flag is inverted on its way here: a flag of 0 yields layout byte 1, and a nonzero
        // flag yields 0. The mask limits the check to the low byte of the word.
        EXPECT_EQ(head[10] & 0xFF, c.copied && c.layoutFlag == 0 ? 1u : 0u) << "layout byte";
        // The overlay word follows the flag directly, so on a chip that copies the part exactly
        // one of this word and the layout byte is 1.
        EXPECT_EQ(overlay, c.copied && c.layoutFlag != 0 ? 1u : 0u) << "overlay word";
        DestroyHwAdapter(&context, &context.HwAdapter);
    }
}

// ---- information by type

TEST_F(HwAdapter, QueryAndSetCopyTheBlocksOfTheSelectedViews) {
    Create();
    HW_GPU_INFO& gpu = Gpu();
    // Each row names one information type with the size of a single view's block and the two
    // places in the GPU record where the blocks live, so one loop can check every type bytewise.
    struct Case {
        uint32_t type;
        size_t bytes; // one view's block
        uint8_t* view0;
        uint8_t* view1;
    } cases[] = {
        {HW_INFO_VIEW_MEMORY, sizeof(HW_VIEW_MEMORY), reinterpret_cast<uint8_t*>(&gpu.Description.ViewMemory[0]),
         reinterpret_cast<uint8_t*>(&gpu.Description.ViewMemory[1])},
        {HW_INFO_MODE, sizeof(HW_MODE_BLOCK), reinterpret_cast<uint8_t*>(&gpu.Mode[0]),
         reinterpret_cast<uint8_t*>(&gpu.Mode[1])},
        {HW_INFO_SURFACE, sizeof(HW_SURFACE_BLOCK), reinterpret_cast<uint8_t*>(&gpu.Surface[0]),
         reinterpret_cast<uint8_t*>(&gpu.Surface[1])},
        {HW_INFO_TIMING, sizeof(HW_TIMING_BLOCK), reinterpret_cast<uint8_t*>(&gpu.Timing[0]),
         reinterpret_cast<uint8_t*>(&gpu.Timing[1])},
        {HW_INFO_VIEW_WORD, sizeof(uint32_t), reinterpret_cast<uint8_t*>(&gpu.ViewWord[0]),
         reinterpret_cast<uint8_t*>(&gpu.ViewWord[1])},
    };
    for (const Case& c : cases) {
        for (uint32_t selector : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " selector " << selector);
            // Refilled for each selector because the set further down overwrites one or both views
            // with 0x55.
            std::memset(c.view0, 0x10, c.bytes);
            std::memset(c.view1, 0x20, c.bytes);
            // Room for three blocks although a query copies two at most; the third has to keep
            // 0xEE, which catches a copy that runs too far.
            std::vector<uint8_t> out(3 * c.bytes, 0xEE);
            HW_INFO_REQUEST query{c.type, selector, 0, out.data()};
            EXPECT_EQ(QueryHwAdapterInfo(&context, &query), 0u);
            // Selectors 0 and 1 pick a single view, 2 picks both, placed one after the other.
            size_t blocks = selector <= 1 ? 1 : 2;
            for (size_t i = 0; i < out.size(); ++i) {
                // A single view lands at the start of the buffer, whichever view it is. For the
                // 4-byte view word, selector 1 gives 0x20 in bytes 0 to 3 and leaves the rest;
                // selector 2 gives 0x10 in bytes 0 to 3, 0x20 in 4 to 7, and 0xEE from byte 8 on.
                uint8_t want = i >= blocks * c.bytes ? 0xEE : (selector == 1 || i >= c.bytes) ? 0x20 : 0x10;
                ASSERT_EQ(out[i], want) << "byte " << i;
            }
            std::vector<uint8_t> in(2 * c.bytes, 0x55);
            HW_INFO_REQUEST set{c.type, selector, 0, in.data()};
            EXPECT_EQ(SetHwAdapterInfo(&context, &set), 0u);
            // The view that was not selected must keep its fill. Testing the first byte of view 0
            // and the last byte of view 1 covers the outer ends of the written range when both are
            // selected.
            EXPECT_EQ(c.view0[0], selector == 1 ? 0x10 : 0x55);
            EXPECT_EQ(c.view1[c.bytes - 1], selector == 0 ? 0x20 : 0x55);
        }
    }
}

TEST_F(HwAdapter, SetModeRecomputesBytesPerPixelOfTheViewsWritten) {
    Create();
    // The stored value is bytes per pixel less one: 24 bits give 2. Two inputs fall outside that
    // plain division: 0 bits count like 32 and give 3, and 4 bits give 0 instead of dropping below
    // zero.
    struct Case {
        uint32_t bits, minusOne;
    } cases[] = {{0, 3}, {8, 0}, {16, 1}, {24, 2}, {32, 3}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        HW_MODE_BLOCK modes[2]{};
        modes[0].BitsPerPixel = c.bits;
        modes[1].BitsPerPixel = 16;
        // 0x99 is no possible result, so a view whose value was not recomputed can be recognised.
        Gpu().BytesPerPixelMinusOne[0] = Gpu().BytesPerPixelMinusOne[1] = 0x99;
        HW_INFO_REQUEST set{HW_INFO_MODE, 0, 0, modes};
        SetHwAdapterInfo(&context, &set);
        EXPECT_EQ(Gpu().BytesPerPixelMinusOne[0], c.minusOne);
        EXPECT_EQ(Gpu().BytesPerPixelMinusOne[1], 0x99u) << "view 1 was not written";
        // The same request now covers both views, so view 1 takes its 16 bits from the second
        // block and becomes 1.
        set.ViewSelector = 2;
        SetHwAdapterInfo(&context, &set);
        EXPECT_EQ(Gpu().BytesPerPixelMinusOne[1], 1u);
    }
}

TEST_F(HwAdapter, QueryAndSetByTypeForWholeRecordsSettingsSyncRecordsAndUnknownTypes) {
    // Creation takes the GPU count from this record, so it has to be attached to the context
    // before Create. Two GPUs give the mask 3, one bit per GPU.
    ADAPTER_SHARED_RECORD shared{};
    shared.GpuCount = 2;
    MakeContext(AdapterInfoBuilder(0x8E10).Build(), HAL_CONTEXT_KIND_SHARED);
    context.AdapterShared = &shared;
    Create();
    HW_ADAPTER* adapter = context.HwAdapter;
    // Stops the test here if the count is wrong, because the lines below write to GpuInfo[1].
    ASSERT_EQ(adapter->GpuCount, 2u);
    EXPECT_EQ(adapter->GpuMask, 3u);
    adapter->GpuInfo[1].Head.ChipType = 0x77;
    adapter->GpuInfo[1].Description.Reserved[0] = 0x1111;
    adapter->GpuInfo[0].Description.Reserved[0] = 0x2222;

    // Type 12 by GPU index; an index beyond the adapter's GPUs copies nothing.
    std::vector<uint8_t> record(sizeof(HW_GPU_INFO), 0xEE);
    HW_INFO_REQUEST whole{HW_INFO_GPU, 0, 1, record.data()};
    QueryHwAdapterInfo(&context, &whole);
    EXPECT_EQ(std::memcmp(record.data(), &adapter->GpuInfo[1], record.size()), 0);
    // Filled again, since the successful query before has overwritten the buffer and would hide a
    // copy made for the index beyond the last GPU.
    std::fill(record.begin(), record.end(), 0xEE);
    whole.GpuIndex = 2;
    QueryHwAdapterInfo(&context, &whole);
    EXPECT_EQ(record[0], 0xEE);

    // Types 2 and 4 take the second GPU's block with bit 1 of the selector.
    HW_ADAPTER_DESCRIPTION description{};
    HW_INFO_REQUEST second{HW_INFO_DESCRIPTION, 2, 0, &description};
    QueryHwAdapterInfo(&context, &second);
    EXPECT_EQ(description.Reserved[0], 0x1111u);
    // Selector 1 has bit 1 clear and so still means the first GPU; for this type the selector is
    // not a plain index.
    second.ViewSelector = 1;
    QueryHwAdapterInfo(&context, &second);
    EXPECT_EQ(description.Reserved[0], 0x2222u);

    // Type 19 writes a settings block at the view index; an index without a block is refused.
    DRIVER_SETTINGS block{};
    block.Words[5] = 0xABC;
    HW_INFO_REQUEST settings{HW_INFO_SETTINGS, 1, 0, &block};
    SetHwAdapterInfo(&context, &settings);
    EXPECT_EQ(Gpu().Settings[1].Words[5], 0xABCu);
    EXPECT_NE(Gpu().Settings[0].Words[5], 0xABCu);
    // The block's contents change together with the index, so if the index were clamped to 1
    // instead of refused, 0xDEF would show up in block 1.
    settings.ViewSelector = 2;
    block.Words[5] = 0xDEF;
    SetHwAdapterInfo(&context, &settings);
    EXPECT_EQ(Gpu().Settings[1].Words[5], 0xABCu);

    // Type 26 resets the sync records.
    adapter->SyncRecords[7].IssuedCounter = 9;
    adapter->SyncRecords[7].Marker = 1;
    adapter->SyncRecords[1023].Done = 1;
    // This type carries no data and works with a null buffer. Three different fields were
    // disturbed before, in a low record and in one at index 1023, to show that whole records are
    // rebuilt across the pool.
    HW_INFO_REQUEST reset{HW_INFO_RESET_SYNC_RECORDS, 0, 0, nullptr};
    SetHwAdapterInfo(&context, &reset);
    EXPECT_EQ(adapter->SyncRecords[7].Marker, SYNC_RECORD_MARKER);
    EXPECT_EQ(adapter->SyncRecords[7].SlotIndex, 7u);
    EXPECT_EQ(adapter->SyncRecords[7].IssuedCounter, 0u);
    EXPECT_EQ(adapter->SyncRecords[1023].Done, 0u);

    // Unknown types copy nothing in either direction.
    std::vector<uint8_t> before(sizeof(HW_GPU_INFO));
    // Snapshot of the whole GPU record, so a write by one of the unknown types is noticed wherever
    // it lands.
    std::memcpy(before.data(), &Gpu(), before.size());
    for (uint32_t type : {7u, 9u, 21u, 25u, 27u, 1000u}) {
        uint32_t out[64];
        std::fill(std::begin(out), std::end(out), 0xEEEEEEEEu);
        HW_INFO_REQUEST q{type, 2, 0, out};
        QueryHwAdapterInfo(&context, &q);
        EXPECT_EQ(out[0], 0xEEEEEEEEu) << type;
        // Reuses the buffer full of 0xEE, which differs from the record, so a copy in this
        // direction would show in the comparison after the loop.
        SetHwAdapterInfo(&context, &q);
    }
    EXPECT_EQ(std::memcmp(before.data(), &Gpu(), before.size()), 0);
}

TEST_F(HwAdapter, QueryOfCpuFeaturesAndTheCurrent3DContext) {
    plat::win32::CpuidProfile profile;
    // Leaf 0 reports leaf 1 as the highest standard leaf. In leaf 1, EDX has bit 23 (MMX) and bit
    // 26 (SSE2) but not bit 25 (SSE), so the three answers cannot be mixed up unnoticed.
    profile.leaves[0] = {1, 0, 0, 0};
    profile.leaves[1] = {0x6F2, 0, 0, (1u << 23) | (1u << 26)};
    // EAX announces extended leaves up to 0x80000004, which makes the three brand-string leaves
    // available.
    profile.leaves[0x80000000] = {0x80000004, 0, 0, 0};
    profile.leaves[0x80000001] = {0x80000000, 0, 0, 0};
    const char brand[49] = "Test CPU 2.53GHz";
    // The 48-byte brand string is spread over three leaves of four registers, four bytes each in
    // the order EAX, EBX, ECX, EDX. The 16 characters used here fill the first leaf; the other two
    // hold zeros.
    for (uint32_t i = 0; i < 3; ++i) {
        CPUID_REGS r{};
        std::memcpy(&r.Eax, brand + i * 16, 4);
        std::memcpy(&r.Ebx, brand + i * 16 + 4, 4);
        std::memcpy(&r.Ecx, brand + i * 16 + 8, 4);
        std::memcpy(&r.Edx, brand + i * 16 + 12, 4);
        profile.leaves[0x80000002 + i] = r;
    }
    // Has to come before Create, because the processor is identified during creation and the query
    // reports what was stored then.
    plat::win32::SetCpuidProfile(profile);
    Create();
    uint32_t cpu[5] = {};
    HW_INFO_REQUEST q{HW_INFO_CPU, 0, 0, cpu};
    QueryHwAdapterInfo(&context, &q);
    EXPECT_EQ(cpu[0], 1u);
    EXPECT_EQ(cpu[1], 1u) << "MMX";
    EXPECT_EQ(cpu[2], 0u) << "SSE";
    EXPECT_EQ(cpu[3], 1u) << "SSE2";
    // The clock is given in MHz: 2.53 GHz in the brand string becomes 2530.
    EXPECT_EQ(cpu[4], 2530u);

    // Without leaf 1 the feature bits are 0.
    context.HwAdapter->Cpu.Flags &= ~0x4u;
    QueryHwAdapterInfo(&context, &q);
    EXPECT_EQ(cpu[1] + cpu[2] + cpu[3], 0u);

    // Types 22 and 23 read the current 3D context; without one they answer 0.
    Doubles().context3dMultiGpuWord = 1;
    Doubles().context3dGpuMask = 3;
    uint32_t word = 0xEE;
    HW_INFO_REQUEST multi{HW_INFO_MULTI_GPU_ACTIVE, 0, 0, &word};
    HW_INFO_REQUEST mask{HW_INFO_CONTEXT_GPU_MASK, 0, 0, &word};
    QueryHwAdapterInfo(&context, &mask);
    EXPECT_EQ(word, 0u);
    context.Current3D = reinterpret_cast<CONTEXT_3D*>(&word);
    QueryHwAdapterInfo(&context, &mask);
    EXPECT_EQ(word, 3u);
    // The multi-GPU answer needs both the context's word and more than one GPU in the adapter, so
    // it stays 0 until GpuCount is raised to 2.
    QueryHwAdapterInfo(&context, &multi);
    EXPECT_EQ(word, 0u) << "one GPU";
    context.HwAdapter->GpuCount = 2;
    QueryHwAdapterInfo(&context, &multi);
    EXPECT_EQ(word, 1u);
    // Puts the true count back, as the adapter was created with a single GPU, and drops the
    // context pointer before the local word it refers to goes out of scope.
    context.HwAdapter->GpuCount = 1;
    context.Current3D = nullptr;

    void* address = nullptr;
    // Delivers a pointer into the GPU record instead of a copy, so the buffer has to hold a
    // pointer and the result is valid just while the adapter lives.
    HW_INFO_REQUEST where{HW_INFO_VIEW_ENGINE_ADDRESS, 0, 0, &address};
    QueryHwAdapterInfo(&context, &where);
    EXPECT_EQ(address, Gpu().ViewEngineWords);
}

// ---- slot wrappers

struct SlotLog {
    // Static because the slots are plain function pointers and cannot carry state. The log
    // persists between uses, so a test clears it first.
    static inline std::vector<uint32_t> calls;
};
uint32_t Record19(HAL_CONTEXT*, void*, void*) {
    SlotLog::calls.push_back(19);
    return 0;
}
uint32_t Record20(HAL_CONTEXT*, void*, void*) {
    SlotLog::calls.push_back(20);
    return 0;
}
// Slots 23 and 24 answer with their own number, which shows that their wrappers pass the answer
// on; slots 19 and 20 answer 0 and are recognised by the log alone.
uint32_t Record23(HAL_CONTEXT*, void*) {
    SlotLog::calls.push_back(23);
    return 23;
}
uint32_t Record24(HAL_CONTEXT*, void*) {
    SlotLog::calls.push_back(24);
    return 24;
}
// Sets word 4 of the record, the word from which HwQuerySurfaceFlag derives its answer.
uint32_t SetFlag(HAL_CONTEXT*, uint32_t* record) {
    record[4] = 1;
    return 0;
}

TEST_F(HwAdapter, SlotWrappersOverTheRuntimeRow) {
    // Runs before Create on purpose: the wrapper has to cope with a context without adapter, with
    // a null context and, later, with a null query, and answers 1 each time.
    HW_STATUS_QUERY query{1, 0};
    EXPECT_EQ(HwQueryStatus(&context, &query), 1u) << "no adapter";
    EXPECT_EQ(HwQueryStatus(nullptr, &query), 1u);
    Create();
    EXPECT_EQ(HwQueryStatus(&context, &query), 0u);
    EXPECT_EQ(HwQueryStatus(&context, nullptr), 1u);

    // Slots 19 to 24 are null in the runtime row: the wrappers answer 0 and call nothing.
    SlotLog::calls.clear();
    EXPECT_EQ(HwIssueQueryOp(&context, nullptr, nullptr), 0u);
    EXPECT_EQ(HwReadQueryOp(&context, nullptr, nullptr), 0u);
    EXPECT_EQ(HwRunQueryOp23(&context, nullptr), 0u);
    EXPECT_EQ(HwRunQueryOp24(&context, nullptr), 0u);
    // A copy of the default row with four slots replaced, so the global row stays as it is and the
    // other wrappers keep working.
    HW_ADAPTER_OPS custom = *DefaultRuntimeHwAdapterOps();
    custom.pfnIssueQueryOp = Record19;
    custom.pfnReadQueryOp = Record20;
    custom.pfnQueryOp23 = Record23;
    custom.pfnQueryOp24 = Record24;
    // The custom row is a local, so the adapter must get its old row back before this test ends.
    const HW_ADAPTER_OPS* saved = context.HwAdapter->Ops;
    context.HwAdapter->Ops = &custom;
    EXPECT_EQ(HwIssueQueryOp(&context, nullptr, nullptr), 0u);
    EXPECT_EQ(HwReadQueryOp(&context, nullptr, nullptr), 0u);
    EXPECT_EQ(HwRunQueryOp23(&context, nullptr), 23u);
    EXPECT_EQ(HwRunQueryOp24(&context, nullptr), 24u);
    EXPECT_EQ(SlotLog::calls, (std::vector<uint32_t>{19, 20, 23, 24}));

    // Slot 18 decides the surface-flag answer through word 4 of the record.
    uint32_t record[8] = {};
    // With the default row word 4 stays 0 and the answer is 3. Once SetFlag has put 1 there the
    // answer becomes 0, so 0 stands for a flag that is set.
    EXPECT_EQ(HwQuerySurfaceFlag(&context, record), 3u);
    custom.pfnQuerySurfaceFlag = SetFlag;
    EXPECT_EQ(HwQuerySurfaceFlag(&context, record), 0u);
    // From here on the wrappers run over the runtime row again.
    context.HwAdapter->Ops = saved;

    // Slot 10 clears word 10 of its record and nothing else.
    uint32_t words[12];
    std::fill(std::begin(words), std::end(words), 7u);
    EXPECT_EQ(RuntimeHwAdapterOps()->pfnEngineControl10(&context, words), 0u);
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(words[i], i == 10 ? 0u : 7u) << i;

    EXPECT_EQ(HwSyncEngine(&context, nullptr), 0u);
    EXPECT_EQ(HwPrepareSurfaceAccess(&context, nullptr), 0u);
    // Cleared first so that the 1 found afterwards must come from this call and not from creation.
    Gpu().ConfigurationMark = 0;
    EXPECT_EQ(HwWriteGpuConfig(&context), 0u);
    EXPECT_EQ(Gpu().ConfigurationMark, 1u);

    // A sync record without the marker counts as done without asking the sync-record operations.
    SYNC_RECORD foreign{};
    Doubles().log.clear();
    EXPECT_EQ(HwQuerySyncRecord(&context, &foreign), 0u);
    EXPECT_EQ(foreign.Done, 1u);
    EXPECT_EQ(HwQuerySyncRecord(&context, nullptr), 0u);
    EXPECT_EQ(Doubles().Count("QuerySyncRecord"), 0u);
    // A record from the adapter's pool carries the marker, so this time the operation is asked,
    // exactly once.
    EXPECT_EQ(HwQuerySyncRecord(&context, &context.HwAdapter->SyncRecords[4]), 0u);
    EXPECT_EQ(Doubles().Count("QuerySyncRecord"), 1u);
}

// The runtime row of the command-buffer manager with recording flush and kickoff slots.
namespace {
// Answers 1 as long as work is outstanding and counts it down by one per call. With 2 outstanding,
// the answers are 1, 1, 0.
uint32_t RecordingFlush(HAL_CONTEXT*, uint32_t) {
    Doubles().log.emplace_back("CmdBufFlush");
    if (Doubles().flushOutstanding == 0)
        return 0;
    --Doubles().flushOutstanding;
    return 1;
}
uint32_t RecordingKickoff(HAL_CONTEXT*) {
    Doubles().log.emplace_back("CmdBufKickoff");
    return 0;
}
} // namespace

TEST_F(HwAdapter, WaitForIdleTwiceWithoutACommitFlushesOnlyOnce) {
    Create();
    // Both slots are replaced in the global command-buffer row, before the manager is created, and
    // are put back by ResetCmdBufOps at the end.
    RuntimeCmdBufOps()->pfnFlush = RecordingFlush;
    RuntimeCmdBufOps()->pfnKickoff = RecordingKickoff;
    ASSERT_EQ(CreateCmdBufManager(&context, &context.CmdBufManager), HAL_OK);
    // Two outstanding pieces make the wait go flush 1, kickoff, flush 1, kickoff, flush 0: three
    // flushes and two kickoffs. The flush that answers 0 ends the loop without another kickoff.
    Doubles().flushOutstanding = 2;
    Doubles().log.clear();
    EXPECT_EQ(WaitForIdle(&context, nullptr), 0u);
    EXPECT_EQ(Doubles().Count("CmdBufFlush"), 3u);
    EXPECT_EQ(Doubles().Count("CmdBufKickoff"), 2u);
    EXPECT_EQ(Gpu().GpuIdle, 1u);
    // GpuIdle is still 1, so the wait returns before reaching the flush slot.
    EXPECT_EQ(WaitForIdle(&context, nullptr), 0u);
    EXPECT_EQ(Doubles().Count("CmdBufFlush"), 3u) << "the second wait flushes nothing";
    Gpu().GpuIdle = 0; // a commit
    // With the mark gone the wait flushes again. Nothing is outstanding now, so a single flush
    // suffices and the count goes from 3 to 4.
    EXPECT_EQ(WaitForIdle(&context, nullptr), 0u);
    EXPECT_EQ(Doubles().Count("CmdBufFlush"), 4u);
    DestroyCmdBufManager(&context, &context.CmdBufManager);
    ResetCmdBufOps();
}

// ---- creation and destruction

TEST_F(HwAdapter, EveryAllocationFailureOfCreationAnswers5AndFreesEverything) {
    size_t failures = 0;
    // Lets the first allocation fail, then the second, and so on, until creation succeeds because
    // it needs fewer than n. That happens at n = 6; the bound of 40 merely keeps the loop finite.
    for (size_t n = 1; n < 40; ++n) {
        SCOPED_TRACE(n);
        MakeContext(AdapterInfoBuilder(0x8E10).Build());
        // Starts with a bogus value so that the null found later proves that a failed creation
        // clears the caller's field.
        HW_ADAPTER* field = reinterpret_cast<HW_ADAPTER*>(uintptr_t{0x1234});
        plat::win32::HeapFailNth(n);
        uint32_t result = CreateHwAdapter(&context, &field);
        // Switched off before the result is examined, so the injected failure cannot reach the
        // clean-up or the next round.
        plat::win32::HeapFailNth(0);
        if (result == HAL_OK) {
            DestroyHwAdapter(&context, &field);
            break;
        }
        ++failures;
        EXPECT_EQ(result, HAL_NOT_AVAILABLE);
        EXPECT_EQ(field, nullptr);
        EXPECT_EQ(context.HwAdapter, nullptr);
        EXPECT_EQ(context.Settings, nullptr);
        // Whatever was allocated before the failing step has to be released again, in each of the
        // five stages.
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
    }
    // A new allocation in the creation path changes this number and has to be added to the list in
    // the message.
    EXPECT_EQ(failures, 5u) << "adapter, GPU records, feature word, sync records, fence-page table";
}

TEST_F(HwAdapter, CreateThenDestroyLeavesNoBlockAndPassesTheAdapterSyncRecordOn) {
    Create();
    EXPECT_EQ(context.HwAdapter->AdapterSyncRecord, nullptr) << "no runtime adapter handle yet";
    // An empty list has its tail pointing at its own head field, so an entry can be appended
    // without a special case. The adapter therefore must not be moved in memory once it is set up.
    EXPECT_EQ(context.HwAdapter->Lists[0].Tail, &context.HwAdapter->Lists[0].Head);
    EXPECT_EQ(context.HwAdapter->GpuCount, 1u);
    EXPECT_EQ(context.HwAdapter->GpuMask, 1u);
    EXPECT_GT(plat::win32::HeapLiveBlocks(), 0u);
    EXPECT_EQ(DestroyHwAdapter(&context, &context.HwAdapter), 0u);
    EXPECT_EQ(context.HwAdapter, nullptr);
    EXPECT_EQ(context.Settings, nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
    // The destroy operation is called once even though no record was made, and receives the null
    // pointer; an implementation of that slot has to accept null.
    EXPECT_EQ(Doubles().destroyedSyncRecords, (std::vector<SYNC_RECORD*>{nullptr}));

    // Once the record can be made it is kept and released with the adapter.
    SYNC_RECORD made{};
    // The result and the record to hand out must be set before Create, since the adapter asks for
    // its sync record during creation.
    Doubles().createSyncRecordResult = HAL_OK;
    Doubles().createSyncRecordOut = &made;
    Doubles().destroyedSyncRecords.clear();
    MakeContext(AdapterInfoBuilder(0x8E45).Build());
    Create();
    EXPECT_EQ(context.HwAdapter->AdapterSyncRecord, &made);
    DestroyHwAdapter(&context, &context.HwAdapter);
    EXPECT_EQ(Doubles().destroyedSyncRecords, (std::vector<SYNC_RECORD*>{&made}));
}

TEST_F(HwAdapter, AnAdapterInTheOwnerSlotIsSharedAndOutlivesAContextOfTheChain) {
    Create();
    // A plain copy of the context keeps the same OwnerSlot. Its own adapter pointer is cleared, so
    // the adapter it obtains next can only have come through that slot.
    HAL_CONTEXT second = context;
    second.HwAdapter = nullptr;
    HW_ADAPTER* field = nullptr;
    EXPECT_EQ(CreateHwAdapter(&second, &field), HAL_OK);
    // The same object is handed out, with no second adapter built for the other context.
    EXPECT_EQ(field, context.HwAdapter);
    size_t blocks = plat::win32::HeapLiveBlocks();

    // Two contexts of the chain hold the adapter: destroying through one leaves it.
    second.HwAdapter = field;
    // Destruction looks along this chain for other holders. While `second` still refers to the
    // adapter, the call answers 0 but frees nothing and leaves the field set; with the link
    // removed, the next call frees it.
    context.NextShared = &second;
    EXPECT_EQ(DestroyHwAdapter(&context, &context.HwAdapter), 0u);
    EXPECT_NE(context.HwAdapter, nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), blocks);
    context.NextShared = nullptr;
    EXPECT_EQ(DestroyHwAdapter(&context, &context.HwAdapter), 0u);
    EXPECT_EQ(context.HwAdapter, nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);

    // Nothing without an owner.
    HW_ADAPTER* stray = reinterpret_cast<HW_ADAPTER*>(uintptr_t{0x40});
    // Without an owner slot the call returns at once. The stray pointer is no valid address, so
    // the test would crash if it were dereferenced.
    context.OwnerSlot = nullptr;
    EXPECT_EQ(DestroyHwAdapter(&context, &stray), 0u);
}

TEST_F(HwAdapter, SharedRecordGpuCountIsKeptWithinTheAdapterAndFeedsTheSettings) {
    // The count is held between 1 and 4: 0 becomes 1 and 9 becomes 4. The mask has one bit per
    // GPU, (1 << count) - 1, so 3 GPUs give 7 and 4 give 15.
    struct Case {
        uint32_t gpus, count, mask;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {3, 3, 7}, {4, 4, 15}, {9, 4, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gpus);
        ADAPTER_SHARED_RECORD shared{};
        shared.GpuCount = c.gpus;
        shared.MultiGpu.MultiGpuEnable = 1;
        MakeContext(AdapterInfoBuilder(0x8E10).Build(), HAL_CONTEXT_KIND_SHARED);
        context.AdapterShared = &shared;
        Create();
        EXPECT_EQ(context.HwAdapter->GpuCount, c.count);
        EXPECT_EQ(context.HwAdapter->GpuMask, c.mask);
        // The enable word comes straight from the shared record and does not depend on the count;
        // it is 1 even when the adapter ends up with one GPU.
        EXPECT_EQ(context.Settings[DS_MultiGpuEnable], 1u);
        DestroyHwAdapter(&context, &context.HwAdapter);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
    }
}

// ---- settings around the chip decision

TEST_F(HwAdapter, SettingsReadBeforeAndAfterTheChipDecision) {
    // Both switches are stored as 1, so a 0 seen later means that they were cleared for the shared
    // context and not that they were missing.
    SetSetting("VKTDW_ForceSWTLPath", 1);
    SetSetting("VKTDW_SwCull", 1);
    // `cinematicAfter` and `vcacheAfter` are the values once the chip is known and depend on the
    // device; `cleared` depends on the context kind alone.
    struct Case {
        uint16_t device;
        uint32_t kind;
        uint32_t cinematicAfter, vcacheAfter;
        bool cleared;
    } cases[] = {
        {0x8E00, HAL_CONTEXT_KIND_DEVICE, 1, 1, false},
        {0x8E45, HAL_CONTEXT_KIND_DEVICE, 0, 0, false},
        {0x8E00, HAL_CONTEXT_KIND_SHARED, 1, 1, true},
        {0x8E45, HAL_CONTEXT_KIND_SHARED, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " kind " << c.kind);
        MakeContext(AdapterInfoBuilder(c.device).Build(), c.kind);
        Create();
        // Read while the chip type was still 0.
        EXPECT_EQ(context.Settings[DS_VKTDW_CinematicMode], 0u);
        // Creation has to read the settings before it knows the chip, as a setting may decide the
        // chip. These two words therefore hold the values for chip type 0 on both devices.
        EXPECT_EQ(context.Settings[DS_VKTDW_RemoveVCacheGaps], 1u);
        EXPECT_EQ(context.Settings[DS_VKTDW_ForceSWTLPath], c.cleared ? 0u : 1u);
        // A second attachment sees the decided chip.
        EXPECT_EQ(AttachDriverSettings(&context), 0u);
        // Each device shows the change in a different word: on chip 1 the cinematic word goes from
        // 0 to 1, on chip 11 the gap word goes from 1 to 0.
        EXPECT_EQ(context.Settings[DS_VKTDW_CinematicMode], c.cinematicAfter);
        EXPECT_EQ(context.Settings[DS_VKTDW_RemoveVCacheGaps], c.vcacheAfter);
        EXPECT_EQ(context.Settings[DS_VKTDW_ForceSWTLPath], c.cleared ? 0u : 1u);
        EXPECT_EQ(context.Settings[DS_VKTDW_OptionACEnable], c.cleared ? 0u : 1u);
        EXPECT_EQ(context.Settings[DS_VKTDW_SwCull], c.cleared ? 0u : 1u);
        DestroyHwAdapter(&context, &context.HwAdapter);
    }
}

} // namespace

namespace {

// A row whose every slot records its number and answers 40 + its number.
std::vector<uint32_t> g_slots;
// Answering 40 + N instead of 0 reveals whether a wrapper hands the slot's answer on or replaces
// it with its own.
template <uint32_t N> uint32_t SlotContext(HAL_CONTEXT*) {
    g_slots.push_back(N);
    return 40 + N;
}
template <uint32_t N> uint32_t SlotArgument(HAL_CONTEXT*, void*) {
    g_slots.push_back(N);
    return 40 + N;
}
// Logs the engine number as well, offset by 1000 so that it cannot be taken for a slot: engine 7
// appears as 1007.
uint32_t SlotWaitEngine(HAL_CONTEXT*, uint32_t engine) {
    g_slots.push_back(5);
    g_slots.push_back(1000 + engine);
    return 45;
}
// Writes into the query so that the test can see that the caller's own structure reaches the slot.
uint32_t SlotStatus(HAL_CONTEXT*, HW_STATUS_QUERY* query) {
    g_slots.push_back(8);
    query->Result = 0x88;
    return 48;
}
uint32_t SlotCreate(HAL_CONTEXT*, SYNC_RECORD**) {
    g_slots.push_back(13);
    return 53;
}
void SlotDestroy(HAL_CONTEXT*, SYNC_RECORD*) {
    g_slots.push_back(14);
}
void SlotIssue(HAL_CONTEXT*, SYNC_RECORD*) {
    g_slots.push_back(15);
}
// Logs the call and then runs the real teardown, since the adapter still has to be released
// properly.
uint32_t SlotTeardown(HAL_CONTEXT* context, HW_ADAPTER* adapter) {
    g_slots.push_back(1);
    return RuntimeHwTeardown(context, adapter);
}

TEST_F(HwAdapter, EachWrapperCallsItsSlotAndAnswersAsItsRowSays) {
    Create();
    HW_ADAPTER_OPS row = *DefaultRuntimeHwAdapterOps();
    row.pfnWriteGpuConfig = SlotContext<3>;
    row.pfnInitEngineRegisters = SlotContext<4>;
    row.pfnWaitEngine = SlotWaitEngine;
    row.pfnQueryStatus = SlotStatus;
    row.pfnSyncEngine = SlotArgument<9>;
    row.pfnPrepareSurfaceAccess = SlotArgument<11>;
    row.pfnReleaseSurfaceAccess = SlotArgument<12>;
    row.pfnCreateSyncRecord = SlotCreate;
    row.pfnDestroySyncRecord = SlotDestroy;
    row.pfnIssueSyncRecord = SlotIssue;
    row.pfnWaitIdle = SlotArgument<17>;
    // From here until its destruction the adapter works through a local row, so it must be
    // destroyed inside this test.
    context.HwAdapter->Ops = &row;
    SYNC_RECORD* out = nullptr;
    SYNC_RECORD& record = context.HwAdapter->SyncRecords[9];
    HW_STATUS_QUERY status{1, 0};
    // `slots` is the exact log expected from one call, and `answer` what the wrapper returns.
    // Three wrappers pass the slot's answer on: 49, 51 and 53. The other eight answer 0 even
    // though their slots return something else or nothing.
    struct Case {
        const char* name;
        std::function<uint32_t()> call;
        std::vector<uint32_t> slots;
        uint32_t answer;
    } cases[] = {
        {"HwWriteGpuConfig", [&] { return HwWriteGpuConfig(&context); }, {3}, 0},
        {"HwInitEngineRegisters", [&] { return HwInitEngineRegisters(&context); }, {4}, 0},
        {"HwWaitEngine", [&] { return HwWaitEngine(&context, 7); }, {5, 1007}, 0},
        {"HwQueryStatus", [&] { return HwQueryStatus(&context, &status); }, {8}, 0},
        {"HwSyncEngine", [&] { return HwSyncEngine(&context, nullptr); }, {9}, 49},
        {"HwPrepareSurfaceAccess", [&] { return HwPrepareSurfaceAccess(&context, nullptr); }, {11}, 51},
        {"HwReleaseSurfaceAccess", [&] { return HwReleaseSurfaceAccess(&context, nullptr); }, {12}, 0},
        {"HwCreateSyncRecord", [&] { return HwCreateSyncRecord(&context, &out); }, {13}, 53},
        {"HwDestroySyncRecord", [&] { return HwDestroySyncRecord(&context, &record); }, {14}, 0},
        {"HwIssueSyncRecord", [&] { return HwIssueSyncRecord(&context, &record); }, {15}, 0},
        {"WaitForIdle", [&] { return WaitForIdle(&context, nullptr); }, {17}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_slots.clear();
        EXPECT_EQ(c.call(), c.answer);
        EXPECT_EQ(g_slots, c.slots);
    }
    // HwQueryStatus answered 0 itself; the slot's finding arrives through the query structure.
    EXPECT_EQ(status.Result, 0x88u);

    // Destruction releases the adapter's sync record before the teardown.
    row.pfnTeardown = SlotTeardown;
    g_slots.clear();
    // The log must read 14, then 1: the sync record is released while the adapter is still intact,
    // and the teardown follows.
    DestroyHwAdapter(&context, &context.HwAdapter);
    EXPECT_EQ(g_slots, (std::vector<uint32_t>{14, 1}));
}

TEST_F(HwAdapter, AFailedIdentityCopyLeavesTheAdapterForTheContextsDestruction) {
    // Without adapter information the identity cannot be copied, which happens after the adapter
    // has been allocated and stored in the context.
    context.AdapterInfo = nullptr;
    EXPECT_EQ(CreateHwAdapter(&context, &context.HwAdapter), HAL_NOT_AVAILABLE);
    // Unlike after a failed allocation, the field stays set, so a caller must still call
    // DestroyHwAdapter after this error or the adapter's memory remains allocated.
    ASSERT_NE(context.HwAdapter, nullptr);
    EXPECT_EQ(context.Settings, nullptr);
    EXPECT_EQ(DestroyHwAdapter(&context, &context.HwAdapter), 0u);
    EXPECT_EQ(context.HwAdapter, nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
}

} // namespace

namespace {

TEST_F(HwAdapter, ReadDriverSettingsGathersTheFactsOfTheAdapter) {
    // Separates the facts that come from the adapter (chip defaults, GPU count) from the one that
    // comes from the shared record (multi-GPU enable).
    struct Case {
        const char* what;
        bool adapter;
        uint16_t device;
        uint32_t gpus; // 0: no shared record
        uint32_t cinematic, vcache, twoPass, multiGpu;
    } cases[] = {
        {"no adapter: chip defaults are not stored", false, 0x8E00, 0, 0xAAAAAAAA, 0xAAAAAAAA, 0, 0},
        {"chip 1, one GPU", true, 0x8E00, 0, 1, 1, 0, 0},
        {"chip 11, two GPUs of a shared record", true, 0x8E45, 2, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ADAPTER_SHARED_RECORD shared{};
        shared.GpuCount = c.gpus;
        // Set in every case, but the record is attached to the context just in the last one, so
        // the first two must report 0.
        shared.MultiGpu.MultiGpuEnable = 1;
        MakeContext(AdapterInfoBuilder(c.device).Build(), c.gpus ? HAL_CONTEXT_KIND_SHARED : HAL_CONTEXT_KIND_DEVICE);
        if (c.gpus)
            context.AdapterShared = &shared;
        if (c.adapter)
            Create();
        DRIVER_SETTINGS block;
        // The fill shows which words the read leaves alone. Without an adapter there is no chip to
        // take defaults from, so the cinematic and gap words keep 0xAAAAAAAA while the other two
        // are stored as 0.
        std::fill(std::begin(block.Words), std::end(block.Words), 0xAAAAAAAAu);
        EXPECT_EQ(ReadDriverSettings(&context, 0, &block), 0u);
        EXPECT_EQ(block.Words[DS_VKTDW_CinematicMode], c.cinematic);
        EXPECT_EQ(block.Words[DS_VKTDW_RemoveVCacheGaps], c.vcache);
        EXPECT_EQ(block.Words[DS_VKTDW_TWOPASS_UPLOAD_ENABLE], c.twoPass);
        EXPECT_EQ(block.Words[DS_MultiGpuEnable], c.multiGpu);
        if (c.adapter)
            DestroyHwAdapter(&context, &context.HwAdapter);
    }
}

} // namespace
