// The device-configuration operations of rows 0 and 1: the one-time set-up, the per-application compatibility
// rules run after every game-patch load, the configuration query and the application-id copy.
#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/display_layout_services.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/request_service.h"

namespace {

constexpr uint64_t MB = 0x100000;
// Most rules include the limit itself (at most 64 MB), while the 256 MB tests in CommonRules and
// the surface-swap limit in MemoryRules are strict, so an adapter of exactly that size falls
// outside them.
constexpr uint64_t kMem32 = 32 * MB, kMem64 = 64 * MB, kMem128 = 128 * MB, kMem256 = 256 * MB;

constexpr uint32_t kDrawFlagBits = 0x3;                 // cleared by the one-time set-up
constexpr uint32_t kKindNotSetUp = 0x1;                 // contexts of a kind with this bit get no set-up
constexpr uint32_t kKindsWithMultiGpuSetup = 0x4 | 0x8; // device and shared contexts
constexpr uint32_t UMD_REQUEST_MULTI_GPU_SETUP = 0x232628;

// Configuration query kinds.
constexpr uint32_t kQueryPatchWord0 = 0, kQueryPatchWord1 = 1, kQueryPatchWord2 = 2, kQueryPatchData = 99,
                   kQueryFlags = 100;

// Bits named by the rules.
constexpr uint32_t kW0LRegistryCount = 0x800000; // word 0 low: the patch data's count is in force
constexpr uint32_t kFlagsStepClear = 0x400000;   // cleared after the per-application step
constexpr uint32_t kCapsAgpPlacement = 0x800;    // capability word: AGP placement for the small adapter
constexpr uint32_t kCountMask = 0xFFFF;
// Bits of the adapter's feature word, not of the patch words. Take care with two of them:
// kFeatureW2L100000 is bit 0x1000 and guards patch bit 0x100000, while kFeatureW2L10000 is bit
// 0x100000 and guards patch bit 0x10000.
constexpr uint32_t kFeatureMarker2H = 0x40, kFeatureW2L100000 = 0x1000, kFeatureW0L14 = 0x2,
                   kFeatureW2L10000 = 0x100000, kFeatureKind8W2L = 0x4000;
constexpr uint32_t kPciVendorExempt = 0x10CF, kPciSubsystemExempt = 0x134B;
constexpr uint32_t kSurfaceWidthNoMultisample = 1600;

// ---- the per-application tables
enum WordSlot : uint8_t { FLAGS, W0L, W0H, W2L, W2H };

enum Condition : uint8_t {
    ALWAYS,
    NOT_FIRST_PROFILE,      // except on the chips of the first-BIOS profile
    FIRST_PROFILE,          // on the chips of the first-BIOS profile only
    SECOND_PROFILE,         // on the chips of the second-BIOS profile only
    MEM_LE_64,              // memory-size word at most 64 MB
    KIND8,                  // context kind 8 only
    FIRST_PROFILE_MEM_LE_64 // the first-BIOS profile with the memory-size word at most 64 MB
};

// One row ORs its bits into the chosen word when the application is in the list and the condition
// holds. Rows only set bits, so clearing has to be done in the code of the later steps.
struct BitRule {
    WordSlot word;
    uint32_t bits;
    const char* ids; // "a, b, c-d"
    Condition condition = ALWAYS;
};

// The special-case marker of word 2 high.
constexpr BitRule kMarkerRules[] = {
    {W2H, 0x180,
     "12-17, 55, 57, 58, 60, 61, 74, 76, 88, 90, 92, 94, 95, 114, 118, 120, 132, 136, 138-143, 145, 147, 151, 153, "
     "157, 158, 162, 177, 189, 190, 196, 197, 199, 204, 211, 216, 217, 230, 242, 254, 257-259, 264, 267, 268, 276, "
     "287, 289, 290, 298, 301-306, 308, 317, 318, 329, 332, 333, 344, 350-352, 357, 358, 368, 369, 372, 373, 399, "
     "411, 414"},
    {W2H, 0x80, "115, 187, 240, 300"},
    {W2H, 0x100, "355, 390"},
    {W2H, 0x180, "282", NOT_FIRST_PROFILE},
};

// The ids are matched after renumbering, so a row must contain the number an application is mapped
// to: 138-143 matches through 138, and 303-306 matches applications 305 and 306 through 304. Row
// order does not matter, because the rows only OR bits and no condition reads a patch word.
constexpr BitRule kBitRules[] = {
    {W0L, 0x1, "10, 11, 14-18"},
    {W0L, 0x2, "56"},
    {W0L, 0x8, "179, 210, 259, 331, 425"},
    {W0L, 0x10, "76, 81, 108, 169, 179, 189, 190, 210, 234, 235, 254, 288, 317, 324, 350, 425"},
    {W0L, 0x10, "316", MEM_LE_64},
    {W0L, 0x20, "206, 271, 272"},
    {W0L, 0x80, "153, 213"},
    {W0L, 0x100, "48, 49, 275"},
    {W0L, 0x200,
     "55, 86, 87, 92, 94, 95, 112, 132, 136, 138-143, 152, 153, 160-162, 189-191, 195, 215-217, 231, 234, 235, 263, "
     "276, 277, 296, 299, 311, 312, 321, 322, 326, 327, 332, 335-337, 359, 369, 409"},
    {W0L, 0x400, "148, 189, 190, 409"},
    {W0L, 0x800, "48, 49"},
    {W0L, 0x1000, "44, 57, 58, 331, 338, 345, 360"},
    {W0L, 0x1000, "117, 213", NOT_FIRST_PROFILE},
    {W0L, 0x2000,
     "73, 85, 88, 105, 107, 126, 132, 136, 164, 180-183, 206, 208, 217, 221, 254, 262, 263, 303-306, 321, 322, 346, "
     "361, 366"},
    {W0L, 0x2000, "117, 213", NOT_FIRST_PROFILE},
    {W0L, 0x4000, "85-87, 109, 211, 215, 230, 259, 263, 267, 268, 331, 344, 385"},
    {W0L, 0x4000, "349", FIRST_PROFILE},
    {W0L, 0x8000, "67, 70, 105, 168, 169, 215, 301"},
    {W0L, 0x10000, "48, 49, 136, 194, 195"},
    {W0L, 0x40000, "240, 246, 343"},
    {W0L, 0x80000,
     "76, 92, 114, 132, 138-143, 153, 157, 207, 213, 236, 254, 277, 287, 298, 300, 317, 329, 350, 368, 369, 378"},
    {W0L, 0x100000, "92, 127, 132, 175, 176, 178, 303-306, 314, 323, 382"},
    {W0L, 0x200000, "59, 68, 77, 107, 211, 283, 284, 295, 416-418"},
    {W0L, 0x400000, "89, 96, 105, 187, 390"},
    {W0L, 0x1000000, "328"},
    {W0L, 0x2000000, "113, 261, 316, 320, 328"},
    {W0L, 0x4000000, "59, 61, 91, 108, 135, 169, 222, 238, 261, 269, 281"},
    {W0L, 0x8000000, "119, 222"},
    {W0L, 0x10000000, "107, 113, 159, 168, 169, 222, 234, 235, 316, 317"},
    {W0L, 0x20000000, "96, 98, 117, 119, 129, 138-143, 240, 261, 262, 299, 364"},
    {W0L, 0x40000000, "21"},
    {W0L, 0x80000000, "117, 129, 157, 222, 242, 261, 262, 299"},
    {W0H, 0x1, "136", KIND8},
    {W0H, 0x2, "138-143, 264, 311, 312"},
    {W0H, 0x4, "92, 303-306"},
    {W0H, 0x10, "238, 239"},
    {W0H, 0x20, "29, 92, 329"},
    {W0H, 0x40, "334"},
    {W0H, 0x300, "138-143"},
    {W2L, 0x1, "91, 92, 154, 216, 234, 235, 273, 275, 378"},
    {W2L, 0x2, "198, 213, 240, 242, 246, 247, 270"},
    {W2L, 0x4, "379"},
    {W2L, 0x8, "57, 58, 102, 111, 145, 151, 163, 167, 187, 193, 211, 216, 223, 262, 264-268, 274, 335, 336, 341, 355"},
    {W2L, 0x10, "107, 113, 234, 235, 395-397, 401"},
    {W2L, 0x20, "215, 234, 235, 276"},
    {W2L, 0xC0, "196, 197", NOT_FIRST_PROFILE},
    {W2L, 0x100, "265, 266"},
    {W2L, 0x200, "19, 20"},
    {W2L, 0x400, "40"},
    {W2L, 0x800, "41", NOT_FIRST_PROFILE},
    {W2L, 0x1000, "320"},
    {W2L, 0x6000, "41"},
    {W2L, 0x8000, "36"},
    {W2L, 0x10000, "28", NOT_FIRST_PROFILE},
    {W2L, 0x20000, "329"},
    {W2L, 0x40000, "153, 244, 245, 255, 329, 410"},
    {W2L, 0x80000, "137"},
    {W2L, 0x100000, "255"},
    {W2L, 0x200000, "161, 248"},
    {W2L, 0x400000, "10-20"},
    {W2L, 0x800000, "59, 247, 248, 340, 343"},
    {W2L, 0x1000000, "80, 136, 162"},
    {W2L, 0x2000000, "93"},
    {W2L, 0x4000000, "28", NOT_FIRST_PROFILE},
    {W2L, 0x8000000, "93"},
    {W2L, 0x10000000, "161", SECOND_PROFILE},
    {W2L, 0x40000000, "92"},
    {W2L, 0x80000000, "59, 198, 343, 354"},
    {W2H, 0x1, "60, 198, 244, 245"},
    {W2H, 0x2, "299"},
    {W2H, 0x4, "244, 245"},
    {W2H, 0x8, "369"},
    {W2H, 0x10, "138-143"},
    {W2H, 0x20, "390"},
    {W2H, 0x40, "94, 105, 216"},
    {W2H, 0x200, "53"},
    {FLAGS, 0x1, "61, 92, 313"},
    {FLAGS, 0x4, "173, 374"},
    {FLAGS, 0x10, "68, 117, 145, 161"},
    {FLAGS, 0x20, "412"},
    {FLAGS, 0x40, "48, 49, 56, 61, 152, 184, 185, 388, 393"},
    {FLAGS, 0x80, "189, 190"},
    {FLAGS, 0x100, "109, 131, 137, 153, 159, 233, 257, 258, 287, 309, 320-322, 328, 385, 416-418"},
    {FLAGS, 0x100, "386", FIRST_PROFILE_MEM_LE_64},
    {FLAGS, 0x200, "157, 220, 299, 347, 348"},
    {FLAGS, 0x40000, "52, 370"},
    {FLAGS, 0x100000, "30, 263, 296, 307"},
    {FLAGS, 0x200000, "55, 78"},
    {FLAGS, 0x800000, "118"},
    {FLAGS, 0x1000000, "92, 103, 153, 377, 379"},
    {FLAGS, 0x2000000, "267, 268, 347, 348"},
    {FLAGS, 0x8000000, "57, 58, 123, 145"},
    {FLAGS, 0x20000000, "147, 211, 234, 235"},
    {FLAGS, 0x40000000, "186"},
    {FLAGS, 0x80000000, "94, 95"},
    // Added here and cleared again right after the step.
    {FLAGS, kFlagsStepClear, "162, 375, 382, 383, 394, 420, 422-424"},
};

// An inclusive range of ids that is treated as the single id "to".
struct Renumbering {
    uint32_t first, last, to;
};
// For example 182 becomes 181 and 306 becomes 304, while 303 keeps its own id. No target lies in
// another row's range, so one pass over the table is enough and its order is free.
constexpr Renumbering kRenumberings[] = {
    {138, 143, 138}, {180, 183, 181}, {196, 197, 196}, {289, 290, 289}, {305, 306, 304}};

// Applications that get EngineFlags 1 on each kind of context. Application 136 is handled in the
// code instead, because it depends on the context kind.
constexpr const char* kEngineFlagIds =
    "50, 51, 53, 55, 78, 88, 92-96, 105, 106, 115, 132, 153, 162, 191, 206, 221, 236, 263, 267, 268, 270, 276, 298, "
    "300, 312, 321, 322, 331, 337, 355, 357, 359, 362, 363, 375, 376, 398";

struct CountRule {
    uint32_t count;
    const char* ids;
};
// The first row holding the id gives the count, and no id stands in two rows. CommonRules stores
// only 16 bits of it, so a count must stay below 65536.
constexpr CountRule kCountRules[] = {
    {10, "151, 325"},
    {15, "159, 223, 263"},
    {22, "163"},
    {40, "123, 150, 154, 184, 185, 211, 288"},
    {60, "48, 193"},
    {100, "341, 419"},
    {200, "70, 85, 116, 203, 273, 275, 276"},
    {300, "189, 190"},
    {1500, "205"},
    {6000, "71, 204"},
};

struct SettingRule {
    uint32_t setting;
    uint32_t value;
    const char* ids;
};
// Applied in order, so a later row would win if two rows gave one application different values for
// the same setting. The special cases after the loop in PerApplicationStep come later still and
// can override these values.
constexpr SettingRule kSettingRules[] = {
    {DS_VKTDW_QueuedFrames, 1, "299"},
    {DS_VKTDW_OptionACEnable, 0, "34"},
    {DS_VKTDW_SwapOff, 1, "321, 322"},
    {DS_VKTDW_SwCull, 0, "92, 132, 136, 160, 161, 199, 236, 252, 253, 327"},
    {DS_VKTDW_RemoveVCacheGaps, 0, "138-143, 149, 199"},
    {DS_VKTDW_RemoveVCacheGaps, 1, "51"},
    {DS_VKTDW_AFR_RENDER_TEX_BOTH, 1, "163, 224"},
};

// Ids outside this range leave PerApplicationStep at once, so a table entry for an id beyond 425
// has no effect until this limit is raised too.
constexpr uint32_t kAppFirst = 10, kAppLast = 425;

// True when id is in a list such as "10, 11, 14-18".
bool ListHas(const char* list, uint32_t id) {
    const char* p = list;
    // A list may hold only digits, spaces, commas and hyphens. Any other character is consumed by
    // none of the inner loops, and the scan would stop advancing.
    while (*p) {
        while (*p == ' ' || *p == ',')
            ++p;
        // Without this test a list ending in a separator would produce one more number, 0, and
        // match id 0.
        if (!*p)
            break;
        uint32_t first = 0;
        while (*p >= '0' && *p <= '9')
            first = first * 10 + static_cast<uint32_t>(*p++ - '0');
        // A single number is treated as a range of one, so "55" is tested as 55 to 55 and "14-18"
        // as 14 to 18, both ends included.
        uint32_t last = first;
        if (*p == '-') {
            ++p;
            last = 0;
            while (*p >= '0' && *p <= '9')
                last = last * 10 + static_cast<uint32_t>(*p++ - '0');
        }
        if (id >= first && id <= last)
            return true;
    }
    return false;
}

// The adapter facts the rules read.
struct Facts {
    // Null when the context has no GPU. Family, revision and memory are then 0, so each user of
    // the pointer tests it first.
    HW_GPU_INFO* gpu;
    const UMD_CHIP_TRAITS* chip; // never null: a context without a GPU reads the row of chip type 0
    uint32_t family;
    uint32_t revision;
    uint64_t memory;
    uint32_t feature;
    uint32_t gpuCount;
    ADAPTER_SHARED_RECORD* shared;
};

// Gathers the facts once for the whole run. The steps change the application id, flags and
// settings, but not these values, so every rule judges the same adapter.
Facts ReadFacts(HAL_CONTEXT* context) {
    Facts f{};
    f.gpu = FirstGpuInfo(context);
    f.chip = &UmdChipTraits(f.gpu ? f.gpu->Head.ChipType : 0);
    if (f.gpu) {
        f.family = f.gpu->Head.FamilyIndex;
        f.revision = f.gpu->Head.Revision;
        f.memory = f.gpu->Head.MemorySize;
    }
    if (context->HwAdapter) {
        // An absent feature word counts as 0, which makes CommonRules strip the patch bits that
        // need a feature.
        f.feature = context->HwAdapter->FeatureWord ? *context->HwAdapter->FeatureWord : 0;
        f.gpuCount = context->HwAdapter->GpuCount;
    }
    // May be null; the rules that compare multi-GPU values test it before use.
    f.shared = static_cast<ADAPTER_SHARED_RECORD*>(context->AdapterShared);
    return f;
}

bool ConditionHolds(Condition c, const Facts& f, const HAL_CONTEXT* context) {
    switch (c) {
        case ALWAYS:
            return true;
        case NOT_FIRST_PROFILE:
            return f.chip->AppProfile != UMD_APP_PROFILE_FIRST_BIOS;
        case FIRST_PROFILE:
            return f.chip->AppProfile == UMD_APP_PROFILE_FIRST_BIOS;
        case SECOND_PROFILE:
            return f.chip->AppProfile == UMD_APP_PROFILE_SECOND_BIOS;
        // Also holds for a context without a GPU, whose memory size reads as 0.
        case MEM_LE_64:
            return f.memory <= kMem64;
        case KIND8:
            return context->Kind == HAL_CONTEXT_KIND_SHARED;
        case FIRST_PROFILE_MEM_LE_64:
            return f.chip->AppProfile == UMD_APP_PROFILE_FIRST_BIOS && f.memory <= kMem64;
    }
    return false;
}

// Returns a reference into the context, so an OR on the result changes the stored word directly.
uint32_t& Word(HAL_CONTEXT* context, WordSlot slot) {
    switch (slot) {
        case W0L:
            return context->GamePatch[GAME_PATCH_0_LOW];
        case W0H:
            return context->GamePatch[GAME_PATCH_0_HIGH];
        case W2L:
            return context->GamePatch[GAME_PATCH_2_LOW];
        case W2H:
            return context->GamePatch[GAME_PATCH_2_HIGH];
        case FLAGS:
        default:
            return context->CompatibilityFlags;
    }
}

// The table length is deduced from the array, so rows can be added without changing a count.
template <size_t N> void ApplyBitRules(HAL_CONTEXT* context, const Facts& f, uint32_t id, const BitRule (&rules)[N]) {
    for (const BitRule& r : rules)
        if (ListHas(r.ids, id) && ConditionHolds(r.condition, f, context))
            Word(context, r.word) |= r.bits;
}

bool BothViewsHaveMode(const Facts& f) {
    return f.gpu && f.gpu->Mode[0].HasMode != 0 && f.gpu->Mode[1].HasMode != 0;
}

// Rounds up to whole steps: 1080 rows at an alignment of 16 give 68. A step of 0 gives 0 instead
// of a division by zero, and the snapshot budget then falls to its minimum.
uint32_t RoundUpDivide(uint32_t value, uint32_t step) {
    return step ? (value + step - 1) / step : 0;
}

// Step 2e's snapshot budget: whole tiles of the view's display surface, at least HAL_SNAPSHOT_BUDGET_MIN.
uint32_t SnapshotBudget(HAL_CONTEXT* context, const Facts& f) {
    // A view index out of range falls back to view 0, keeping the mode array access in bounds.
    const uint32_t view = context->ViewIndex < HW_VIEW_COUNT ? context->ViewIndex : 0;
    // Needs a GPU; MemoryRules checks for one before it calls.
    const HW_MODE_BLOCK& mode = f.gpu->Mode[view];
    const uint32_t bytesPerPixel = mode.BitsPerPixel / 8;
    DISPLAY_TILE_LAYOUT layout{};
    uint64_t budget = 0;
    // A result of 0 is success. After a failed query the budget stays 0 and the minimum below
    // applies.
    if (QueryDisplayTileLayout(context, view, bytesPerPixel, &layout) == 0) {
        // Width is turned into bytes before the division, as the pitch alignment counts bytes.
        // With a pitch alignment of 256, a row alignment of 16 and tiles of 4096 bytes, 1024 x 768
        // at 32 bits gives 16 x 48 tiles, or 3145728 bytes.
        const uint64_t across = RoundUpDivide(mode.Width * mode.BitsPerPixel / 8, layout.PitchAlignment);
        const uint64_t down = RoundUpDivide(mode.Height, layout.RowAlignment);
        budget = across * down * layout.TileBytes;
    }
    if (budget < HAL_SNAPSHOT_BUDGET_MIN)
        return HAL_SNAPSHOT_BUDGET_MIN;
    // The product is built in 64 bits and held to the largest 32-bit value, so a huge surface
    // cannot wrap round to a small budget.
    return budget > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(budget);
}

// Does nothing when the context has no settings array, so the rules can call it without a test.
void SetSetting(HAL_CONTEXT* context, uint32_t index, uint32_t value) {
    if (context->Settings)
        context->Settings[index] = value;
}

// Reads 0 without a settings array. The two override switches then count as off, and both the
// loaded count and the driver's own rules are used.
uint32_t GetSetting(const HAL_CONTEXT* context, uint32_t index) {
    return context->Settings ? context->Settings[index] : 0;
}

// Step 2a: the entries of the tables for the context's application. Returns the per-application count.
uint32_t PerApplicationStep(HAL_CONTEXT* context, const Facts& f) {
    // A local copy, because the tests for 50 and 305 below must see the original id before the
    // renumbering replaces it.
    uint32_t id = context->ApplicationId;
    if (id < kAppFirst || id > kAppLast)
        return 0;
    // Application 50 starts from an empty word 0, dropping what the patch load put there. A loaded
    // count survives, because ApplyAppCompatFlags has read it before this step.
    if (id == 50) {
        context->GamePatch[GAME_PATCH_0_LOW] = 0;
        context->GamePatch[GAME_PATCH_0_HIGH] = 0;
    }
    // Must come before the renumbering, which turns 305 into 304 and makes the two
    // indistinguishable. The assignment replaces all flags instead of adding to them.
    if (id == 305 && f.chip->AppProfile == UMD_APP_PROFILE_FIRST_BIOS)
        context->CompatibilityFlags = 0x10000000;
    for (const Renumbering& r : kRenumberings)
        if (id >= r.first && id <= r.last)
            id = r.to;
    // Stored back, so the memory rules, the common rules and the draw-hook lookup all work with
    // the renumbered id.
    context->ApplicationId = id;

    ApplyBitRules(context, f, id, kMarkerRules);
    ApplyBitRules(context, f, id, kBitRules);
    // 51 and 52 get word 2 high 0x200 on the full-engine chips at exactly 64 or 128 MB with a compare word of 64.
    if ((id == 51 || id == 52) && f.chip->FullEngine && (f.memory == kMem64 || f.memory == kMem128) && f.shared &&
        f.shared->MultiGpu.CompareWord == 64)
        Word(context, W2H) |= 0x200;
    if ((id == 50 && f.gpuCount == 1) || (id == 187 && f.memory > kMem64))
        context->CompatibilityFlags |= kFlagsStepClear;

    // Only ever sets the word; nothing here returns it to 0 for other applications.
    if (ListHas(kEngineFlagIds, id) || (id == 136 && context->Kind != HAL_CONTEXT_KIND_SHARED))
        context->EngineFlags = 1;

    for (const SettingRule& r : kSettingRules)
        if (ListHas(r.ids, id))
            SetSetting(context, r.setting, r.value);
    if (id == 51 && f.gpuCount > 1)
        SetSetting(context, DS_VKTDW_MaxRenameBufNum, 30);
    if (id == 50 && f.gpuCount == 1)
        SetSetting(context, DS_VKTDW_DisableVBSysCache, 1);
    if ((id == 168 || id == 169) && context->Kind == HAL_CONTEXT_KIND_SHARED && f.memory <= kMem64)
        SetSetting(context, DS_VKTDW_ZL2Enable, 0);
    // Only raises 0 to 1; a nonzero value already in the settings is kept.
    if (id == 406 && GetSetting(context, DS_VKTDW_RemoveVCacheGaps) == 0)
        SetSetting(context, DS_VKTDW_RemoveVCacheGaps, 1);

    for (const CountRule& r : kCountRules)
        if (ListHas(r.ids, id))
            return r.count;
    return 0;
}

// Steps 2b to 2f: the memory-size rules.
void MemoryRules(HAL_CONTEXT* context, const Facts& f) {
    const uint32_t id = context->ApplicationId;
    // Removes the bit whatever set it, including a value it already had before the step.
    context->CompatibilityFlags &= ~kFlagsStepClear;
    // 2c: the small adapter on chip type 9.
    if (f.memory <= kMem32 && f.chip->SmallMemoryAgpPlacement) {
        // CommonRules tests this same capability bit at its end. Without it, the
        // ForceRTTextureInAGP that application 51 gets below would be switched off again there.
        if (context->EngineLimits)
            context->EngineLimits[HW_LIMIT_CAPS] |= kCapsAgpPlacement;
        SetSetting(context, DS_VKTDW_AGPVertexBuffer, 1);
        SetSetting(context, DS_VKTDW_AgpTexturing, 1);
        if (f.shared && f.shared->MultiGpu.MemorySize <= kMem256) {
            SetSetting(context, DS_VKTDW_SwCull, 0);
            SetSetting(context, DS_VKTDW_DisableVBSysCache, 1);
            // Takes back the AgpTexturing set a few lines above, so for application 50 it ends up
            // off in this case.
            if (id == 50)
                SetSetting(context, DS_VKTDW_AgpTexturing, 0);
        }
        if (id == 51) {
            SetSetting(context, DS_VKTDW_AgpTexturing, 1);
            SetSetting(context, DS_VKTDW_ForceRTTextureInAGP, 1);
        }
    }
    // 2d: two views on at most 64 MB.
    if (BothViewsHaveMode(f) && f.memory <= kMem64) {
        // Has to precede the surface-swap step, which reads this setting and so also runs for
        // application 50.
        if (id == 50)
            SetSetting(context, DS_VKTDW_SurfSwapEnable, 1);
        if (id == 42)
            context->CompatibilityFlags |= 0x200000;
    }
    // 2e: surface swapping below the limit.
    if (GetSetting(context, DS_VKTDW_SurfSwapEnable) != 0 && f.family != 0 && f.gpu) {
        // The limit doubles when both views have a mode. An adapter of exactly 64 MB therefore
        // qualifies with two active views but not with one, as the comparison is strict.
        const uint64_t limit = BothViewsHaveMode(f) ? kMem128 : kMem64;
        if (f.memory < limit) {
            context->CompatibilityFlags |= 0x3400;
            SetSetting(context, DS_VKTDW_ZL1Buffer, 0);
            context->SnapshotBudget = SnapshotBudget(context, f);
        }
    }
    // 2f: application 161 at most 128 MB.
    if (f.memory <= kMem128 && id == 161) {
        // Starts with 0x10, then exchanges it for 0x20 when the view's own memory is at most 64
        // MB. Only 0x10 makes CommonRules turn on AGPVertexBuffer, so the two bits lead to
        // different settings.
        context->CompatibilityFlags |= 0x10;
        const uint32_t view = context->ViewIndex < HW_VIEW_COUNT ? context->ViewIndex : 0;
        if (f.gpu && f.gpu->Description.ViewMemory[view].Words[2] <= kMem64) {
            context->CompatibilityFlags &= ~0x10u;
            context->CompatibilityFlags |= 0x20;
        }
    }
}

// Step 3n: the full-engine chips' rules and the draw hook.
void FullEngineChipRules(HAL_CONTEXT* context, const Facts& f) {
    uint32_t& w0l = Word(context, W0L);
    uint32_t& w0h = Word(context, W0H);
    uint32_t& w2l = Word(context, W2L);
    uint32_t& w2h = Word(context, W2H);
    const bool secondProfile = f.chip->AppProfile == UMD_APP_PROFILE_SECOND_BIOS;
    // Keeps one half of the 0x180 marker: 0x80 on second-BIOS chips, 0x100 on the other
    // full-engine chips. CommonRules tests the whole marker before it calls this, so its 0x8000000
    // flag does not depend on which half stays.
    w2h &= ~(secondProfile ? 0x100u : 0x80u);
    if (f.revision <= 2)
        context->CompatibilityFlags |= 0x80;
    if (!secondProfile) {
        w0h &= ~0x4u;
        w2l |= 0x100;
    }
    const ADAPTER_IDENTITY& identity = f.gpu->Description.Identity;
    // Either id on its own is enough for the exemption; the bit is set only when neither matches.
    if (identity.SubsystemVendorId != kPciVendorExempt && identity.SubsystemId != kPciSubsystemExempt)
        w2l |= 0x20000000;
    // The else belongs to this outer test. A second-BIOS chip below revision 2 thus keeps bit
    // 0x400 of word 2 low even when the override setting stops it from getting 0x2000.
    if (secondProfile && f.revision < 2) {
        if (GetSetting(context, DS_VKTDW_GamePatchDisableDrvOverride) == 0)
            w0l |= 0x2000;
    } else {
        w2l &= ~0x400u;
    }
    if ((f.feature & kFeatureKind8W2L) && context->Kind == HAL_CONTEXT_KIND_SHARED)
        w2l |= 0x200000;
    // The row and each of its table getters may be null. The second table is asked only when the
    // first gave no hook, so an entry in the first wins.
    const CONTEXT3D_ROW* row = Context3DRow();
    HAL_DRAW_HOOK hook =
        row && row->FirstDrawHookTable ? LookupAppHook(row->FirstDrawHookTable(), context->ApplicationId) : nullptr;
    if (!hook && row && row->SecondDrawHookTable)
        hook = LookupAppHook(row->SecondDrawHookTable(), context->ApplicationId);
    // Runs only for full-engine chips; on others the null stored by ApplyAppCompatFlags at its
    // start remains.
    context->DrawHook = hook;
}

// Step 3: the rules that always run.
void CommonRules(HAL_CONTEXT* context, const Facts& f, bool registryCount, uint32_t registryValue, uint32_t appCount) {
    const uint32_t id = context->ApplicationId;
    uint32_t& flags = context->CompatibilityFlags;
    uint32_t& w0l = Word(context, W0L);
    uint32_t& w2l = Word(context, W2L);
    uint32_t& w2h = Word(context, W2H);
    const bool secondProfile = f.chip->AppProfile == UMD_APP_PROFILE_SECOND_BIOS;
    // a
    if (!(f.feature & kFeatureMarker2H))
        w2h &= ~0x1u;
    // b: the count
    const uint32_t count = registryCount ? registryValue : appCount;
    if (count != 0) {
        // Marks the count as in force and replaces only the low 16 bits of the data word; the
        // upper half is kept.
        w0l |= kW0LRegistryCount;
        context->GamePatch[GAME_PATCH_DATA_LOW] =
            (context->GamePatch[GAME_PATCH_DATA_LOW] & ~kCountMask) | (count & kCountMask);
    }
    // c
    if ((w2l & 0x3) || (w2h & 0x180) || (w0l & 0x80000))
        flags |= 0x8000000;
    // d
    if (!(f.feature & kFeatureW2L100000))
        w2l &= ~0x100000u;
    // e
    if (id == 281 && secondProfile)
        w0l |= 0x1000;
    // f
    if (!(f.feature & kFeatureW0L14))
        w0l &= ~0x14000000u;
    // g
    if (!(f.feature & kFeatureW2L10000))
        w2l &= ~0x10000u;
    // h
    if (id == 56 || (id == 274 && secondProfile))
        SetSetting(context, DS_VKTDW_ZL1Buffer, 0);
    // i
    if ((flags & 0x2) && context->Kind != HAL_CONTEXT_KIND_SHARED)
        SetSetting(context, DS_VKTDW_ForceSWTLPath, 1);
    // j
    if (id == 93 && f.memory <= kMem128) {
        // Exchanges 0x10 for 0x20 and adds 0x30000. The rule for a GPU without a start word runs
        // later and can clear the 0x10000 part again.
        flags &= ~0x10u;
        flags |= 0x30020;
    }
    // k: the view's selected surface block
    if (f.gpu && f.memory < kMem256) {
        const uint32_t view = context->ViewIndex < HW_VIEW_COUNT ? context->ViewIndex : 0;
        // The view word is used as an index into the surface blocks, and a value out of range
        // means no surface, so the rule is skipped. A width of exactly 1600 already turns
        // multisampling off.
        const uint32_t surface = f.gpu->ViewWord[view];
        if (surface < HW_VIEW_COUNT && f.gpu->Surface[surface].Words[0] >= kSurfaceWidthNoMultisample)
            SetSetting(context, DS_VKTDW_MultiSampleCount, 0);
    }
    // l, m
    if (f.memory <= kMem64 && GetSetting(context, DS_VKTDW_MultiSampleCount) == 4)
        SetSetting(context, DS_VKTDW_MultiSampleCount, 0);
    // The flag comes from the per-application table, for example for application 109, and turns
    // multisampling off whatever the memory size or sample count.
    if (flags & 0x100)
        SetSetting(context, DS_VKTDW_MultiSampleCount, 0);
    // n
    if (f.gpu && f.chip->FullEngine)
        FullEngineChipRules(context, f);
    // o: no hardware start
    if (f.gpu && f.gpu->StartWord == 0) {
        // Clears 0x10000, 0x400 and 0x10 together. Dropping 0x10 here, before it is tested below,
        // keeps that test from turning on AGPVertexBuffer.
        flags &= ~0x10410u;
        flags |= 0x800;
        // MemoryRules has already run at this point, so setting this does not produce the snapshot
        // budget or the 0x3400 flags in the same run.
        SetSetting(context, DS_VKTDW_SurfSwapEnable, 1);
        // Overrides the AGP settings that MemoryRules may have switched on for the small adapter.
        // AGPVertexBuffer is not in the list and keeps its value.
        for (uint32_t s : {DS_VKTDW_AgpTexturing, DS_VKTDW_ForceDInAGP, DS_VKTDW_ForceZInAGP,
                           DS_VKTDW_ForceRTTextureInAGP, DS_VKTDW_ForceDIUInAGP})
            SetSetting(context, s, 0);
        if (ListHas("57, 58, 68, 73, 117, 145, 162, 187, 213", id))
            flags |= 0x20;
        if (f.memory < kMem256) {
            if (id == 51 || id == 57)
                flags |= 0x20;
            if (id == 136)
                flags |= 0x80000;
        }
    }
    // p, q, r
    if (flags & 0x10)
        SetSetting(context, DS_VKTDW_AGPVertexBuffer, 1);
    if (w0l & 0x80)
        SetSetting(context, DS_VKTDW_SSV_Optimization, 0);
    // Bit 0x200 implies 0x400, so the table rows for 0x200 need not repeat their ids under 0x400.
    if (w0l & 0x200)
        w0l |= 0x400;
    // s: the capability word
    const uint32_t caps = context->EngineLimits ? context->EngineLimits[HW_LIMIT_CAPS] : 0;
    // Without an engine-limit array the capability word reads 0, so this flag stays and the AGP
    // force settings below are all cleared.
    if (caps & 0x20)
        flags &= ~0x1u;
    if (!(caps & 0x2000))
        SetSetting(context, DS_VKTDW_ForceDIUInAGP, 0);
    // These capability checks stand last on purpose of order: they overrule whatever the tables
    // and earlier steps asked for, so a setting added after them would escape the check.
    if (!(caps & 0x800)) {
        SetSetting(context, DS_VKTDW_ForceDInAGP, 0);
        SetSetting(context, DS_VKTDW_ForceZInAGP, 0);
        SetSetting(context, DS_VKTDW_ForceRTTextureInAGP, 0);
    }
    if (!(caps & 0x1000))
        SetSetting(context, DS_VKTDW_ForceZL1SL1InAGP, 0);
}

} // namespace

// Clears the draw bits on each call, but sends the multi-GPU request at most once per adapter
// record. The request needs a device or shared context, an adapter record and both enable bytes.
void ConfigOneTimeSetup(HAL_CONTEXT* context) {
    if (!context || (context->Kind & kKindNotSetUp))
        return;
    // The per-draw flag bits start clear.
    context->OptionWord &= ~kDrawFlagBits;
    auto* shared = static_cast<ADAPTER_SHARED_RECORD*>(context->AdapterShared);
    if (!(context->Kind & kKindsWithMultiGpuSetup) || !shared)
        return;
    ADAPTER_MULTI_GPU_STATE& state = shared->MultiGpu;
    if (!state.EnableA || !state.EnableB || state.SetupDone)
        return;
    state.StateA = 0;
    state.StateB = 0;
    // Set in the shared record before the request goes out, so later calls from other contexts of
    // the adapter skip it whatever the answer was.
    state.SetupDone = 1;
    // The service is given a local copy, not the address of the word in the shared record.
    uint32_t setupWord = state.SetupWord;
    // The in-driver service refuses the request; nothing depends on its answer.
    ServiceVideoIoctl(context->Marker, UMD_REQUEST_MULTI_GPU_SETUP, &setupWord, sizeof setupWord, nullptr, 0, nullptr);
}

void ConfigNoOp(HAL_CONTEXT*) {}

// Runs the rules in a fixed order: the loaded count is saved, the per-application tables set bits
// and settings, the memory rules adjust them, and the common rules filter the result by chip,
// feature and capability. It expects freshly loaded patch words: bits are mostly added, and a
// count stored by one run would be read as a loaded one by the next.
void ApplyAppCompatFlags(HAL_CONTEXT* context) {
    if (!context)
        return;
    // 1: entry.
    context->DrawHook = nullptr;
    bool registryCount = false;
    uint32_t registryValue = 0;
    // Read before any rule runs, since application 50 clears word 0 and CommonRules rewrites the
    // count. With the setting on, a loaded count is ignored and the driver's own is used.
    if (GetSetting(context, DS_VKTDW_GamePatchDisableRegOverride) == 0) {
        registryCount = (context->GamePatch[GAME_PATCH_0_LOW] & kW0LRegistryCount) != 0;
        registryValue = context->GamePatch[GAME_PATCH_DATA_LOW] & kCountMask;
    }
    const Facts facts = ReadFacts(context);
    // Stays 0 when the driver's rules are disabled. The application id is then not renumbered
    // either, so CommonRules and the hook lookup see the original one.
    uint32_t appCount = 0;
    // 2: the driver's own per-application rules.
    if (GetSetting(context, DS_VKTDW_GamePatchDisableDrvOverride) == 0) {
        appCount = PerApplicationStep(context, facts);
        MemoryRules(context, facts);
    }
    // 3: the rules that always run.
    CommonRules(context, facts, registryCount, registryValue, appCount);
}

uint64_t QueryDeviceConfig(HAL_CONTEXT* context, uint32_t kind) {
    if (!context)
        return 0;
    // Takes the high half from the next array element, so each low index must be directly followed
    // by its high one. The cast before the shift keeps the upper half: low 0x200 and high 0x1 give
    // 0x100000200.
    auto pair = [context](uint32_t low) {
        return static_cast<uint64_t>(context->GamePatch[low]) |
               (static_cast<uint64_t>(context->GamePatch[low + 1]) << 32);
    };
    // An unknown kind also answers 0, so a caller cannot tell it from an empty word.
    switch (kind) {
        case kQueryPatchWord0:
            return pair(GAME_PATCH_0_LOW);
        case kQueryPatchWord1:
            return pair(GAME_PATCH_1_LOW);
        case kQueryPatchWord2:
            return pair(GAME_PATCH_2_LOW);
        case kQueryPatchData:
            return pair(GAME_PATCH_DATA_LOW);
        case kQueryFlags:
            return context->CompatibilityFlags;
        default:
            return 0;
    }
}

// Copies the id only, which may already be the renumbered one. Patch words, flags and settings of
// the target stay as they were until the rules run on it.
void CopyConfigSettings(HAL_CONTEXT* target, HAL_CONTEXT* source) {
    if (target && source)
        target->ApplicationId = source->ApplicationId;
}

// A linear search in which the first match wins. The table must end with APP_HOOK_TABLE_END, as no
// length is passed, and an id equal to that marker cannot be found.
HAL_DRAW_HOOK LookupAppHook(const APP_HOOK_ENTRY* table, uint32_t id) {
    if (!table)
        return nullptr;
    for (const APP_HOOK_ENTRY* e = table; e->ApplicationId != APP_HOOK_TABLE_END; ++e)
        if (e->ApplicationId == static_cast<int32_t>(id))
            return e->Hook;
    return nullptr;
}
