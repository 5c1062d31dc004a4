// The surface layout descriptors: four equal five-word entries that point at the process-wide tables, the
// two -0.5 words, and the chip variant's adjustment of table A, which a second adapter rewrites for both.
#include <bit>

#include "UserModeDX/ddi/device_parts_services.h"

#include "video_fixture.h"

namespace orx_test {
namespace {

constexpr uint32_t kMinusHalfBits = 0xBF000000;

uint32_t TableAWord(uint32_t index) {
    return LayoutTableA()[index];
}

TEST_F(VideoTest, LayoutDescriptorsAreFourEqualEntriesAndTheVariantSetsTableA) {
    struct Case {
        uint32_t selection;
        uint8_t variant;
        uint32_t expected[3];
    };
    const Case cases[] = {
        {1, 0, {0x4000, 0x4000, 0x4000}},  {1, 1, {0x2000, 0x2000, 0x2000}}, {1, 2, {0x20, 0x1000, 0x2000}},
        {1, 0xFF, {0x20, 0x1000, 0x2000}}, {0, 0, {0x20, 0x1000, 0x2000}},   {0, 1, {0x20, 0x1000, 0x2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "selection " << c.selection << " variant " << int(c.variant));
        ResetLayoutTables();
        gpu.VariantSelection = c.selection;
        gpu.ChipVariant = c.variant;
        std::memset(gpu.LayoutDescriptors, 0xCD, sizeof gpu.LayoutDescriptors);
        EXPECT_EQ(InitLayoutDescriptors(&hal, gpu.LayoutDescriptors), VIDEO_OK);
        for (uint32_t i = 0; i < HW_LAYOUT_DESCRIPTORS; ++i) {
            const HW_LAYOUT_DESCRIPTOR& d = gpu.LayoutDescriptors[i];
            EXPECT_EQ(d.TableA, LayoutTableA()) << i;
            EXPECT_EQ(d.ParameterWord, LayoutParameterWord()) << i;
            EXPECT_EQ(d.TableB, LayoutTableB()) << i;
            EXPECT_EQ(std::bit_cast<uint32_t>(d.Bias[0]), kMinusHalfBits) << i;
            EXPECT_EQ(std::bit_cast<uint32_t>(d.Bias[1]), kMinusHalfBits) << i;
            EXPECT_EQ(std::memcmp(&d, &gpu.LayoutDescriptors[0], sizeof d), 0) << i;
        }
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(TableAWord(LAYOUT_TABLE_A_ADJUSTED[k]), c.expected[k]) << LAYOUT_TABLE_A_ADJUSTED[k];
        // The other words of table A are the surface code's and stay as they were.
        for (uint32_t i = 0; i < LAYOUT_TABLE_A_WORDS; ++i) {
            if (i != 11 && i != 31 && i != 35) {
                EXPECT_EQ(TableAWord(i), 0u) << i;
            }
        }
    }
    EXPECT_EQ(InitLayoutDescriptors(&hal, nullptr), VIDEO_BAD_ARGUMENT);
}

TEST_F(VideoTest, ASecondAdapterOfAnotherVariantRewritesTableAForBoth) {
    HW_GPU_INFO second = gpu;
    HW_ADAPTER otherAdapter = adapter;
    otherAdapter.GpuInfo = &second;
    HAL_CONTEXT other = hal;
    other.HwAdapter = &otherAdapter;
    gpu.VariantSelection = 1;
    gpu.ChipVariant = 0;
    second.VariantSelection = 1;
    second.ChipVariant = 1;
    InitLayoutDescriptors(&hal, gpu.LayoutDescriptors);
    EXPECT_EQ(gpu.LayoutDescriptors[0].TableA[11], 0x4000u);
    InitLayoutDescriptors(&other, second.LayoutDescriptors);
    // One table behind both adapters' descriptors: the first adapter now reads the second's values.
    EXPECT_EQ(gpu.LayoutDescriptors[0].TableA, second.LayoutDescriptors[0].TableA);
    for (uint32_t index : LAYOUT_TABLE_A_ADJUSTED)
        EXPECT_EQ(gpu.LayoutDescriptors[2].TableA[index], 0x2000u) << index;
    // The process-wide reset puts the initial words back.
    ResetDriverProcessState();
    EXPECT_EQ(TableAWord(11), 0x20u);
    EXPECT_EQ(TableAWord(31), 0x1000u);
    EXPECT_EQ(TableAWord(35), 0x2000u);
    ASSERT_NE(CreatePrivateHeap(), 0u);
}

TEST_F(VideoTest, TheAdapterStartFillsTheDescriptorsOfItsFirstGpu) {
    // The runtime-submission start fills them for every chip but the simulator's own.
    gpu.VariantSelection = 1;
    gpu.ChipVariant = 1;
    ASSERT_EQ(RuntimeHwStart(&hal), 0u);
    EXPECT_EQ(gpu.LayoutDescriptors[3].TableA, LayoutTableA());
    EXPECT_EQ(TableAWord(31), 0x2000u);
    ResetLayoutTables();
    HW_GPU_INFO simulator = gpu;
    simulator.Head.ChipType = HW_CHIP_SIMULATOR;
    std::memset(simulator.LayoutDescriptors, 0, sizeof simulator.LayoutDescriptors);
    adapter.GpuInfo = &simulator;
    ASSERT_EQ(RuntimeHwStart(&hal), 0u);
    EXPECT_EQ(simulator.LayoutDescriptors[0].TableA, nullptr);
    EXPECT_EQ(TableAWord(31), 0x1000u);
}

} // namespace
} // namespace orx_test
