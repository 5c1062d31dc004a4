// The surface layout descriptors of a GPU record: four identical five-word entries that point the surface
// code at the process-wide parameter tables, and the chip variant's adjustment of table A.
#include <iterator>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/video/video_services.h"

namespace {

constexpr float kLayoutBias = -0.5f;
// Initial contents of the words of table A that the chip variant adjusts (in the order of
// LAYOUT_TABLE_A_ADJUSTED), and their values per variant.
constexpr uint32_t kTableAInitial[] = {0x20, 0x1000, 0x2000};
constexpr uint32_t kVariantValue[] = {0x4000, 0x2000}; // variants 0 and 1

// Process-wide: every adapter's descriptors point here, so a second adapter of another variant rewrites the
// adjusted words for both.
uint32_t g_tableA[LAYOUT_TABLE_A_WORDS];
uint32_t g_tableB[LAYOUT_TABLE_B_WORDS];
uint32_t g_parameterWord;

void FillTableA() {
    for (uint32_t& word : g_tableA)
        word = 0;
    for (uint32_t i = 0; i < std::size(LAYOUT_TABLE_A_ADJUSTED); ++i)
        g_tableA[LAYOUT_TABLE_A_ADJUSTED[i]] = kTableAInitial[i];
}

struct TableAInit {
    TableAInit() { FillTableA(); }
} g_tableAInit;

} // namespace

uint32_t* LayoutTableA() {
    return g_tableA;
}

const uint32_t* LayoutTableB() {
    return g_tableB;
}

const uint32_t* LayoutParameterWord() {
    return &g_parameterWord;
}

void ResetLayoutTables() {
    FillTableA();
    for (uint32_t& word : g_tableB)
        word = 0;
    g_parameterWord = 0;
}

uint32_t InitLayoutDescriptors(HAL_CONTEXT* hal, HW_LAYOUT_DESCRIPTOR* descriptors) {
    if (!descriptors)
        return VIDEO_BAD_ARGUMENT;
    // 1. Entry 0 points at the tables.
    HW_LAYOUT_DESCRIPTOR& first = descriptors[0];
    first.TableA = g_tableA;
    first.ParameterWord = &g_parameterWord;
    first.TableB = g_tableB;
    first.Bias[0] = kLayoutBias;
    first.Bias[1] = kLayoutBias;
    // 2. The chip variant of the first GPU record adjusts table A when its selection word asks for it.
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    if (gpu && gpu->VariantSelection != 0 && gpu->ChipVariant < std::size(kVariantValue)) {
        for (uint32_t index : LAYOUT_TABLE_A_ADJUSTED)
            g_tableA[index] = kVariantValue[gpu->ChipVariant];
    }
    // 3. The other three entries are copies of entry 0.
    for (uint32_t i = 1; i < HW_LAYOUT_DESCRIPTORS; ++i)
        descriptors[i] = first;
    return VIDEO_OK;
}
