// The power-on values of a 3D context's register image and packed-constant block, and the packed sample
// constants of registers 0x2870 to 0x287C.
#include <bit>
#include <cstring>

#include "UserModeDX/engine/engine.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// Word 3 of texture unit 0 is the image word behind register 0x218C, since each unit takes four
// words from 0x2180. LoadBankPageRegisters changes it through the same call.
static_assert(ImageTextureUnitWord(0, 3) == 829);

// Block numbers for MarkRegisterBlockDirty. The start passed with them counts registers from the
// block's first one, so start 3 in the texture unit block is 0x2180 + 3 * 4 = 0x218C.
constexpr uint32_t kBlockTextureUnits = RegisterBlockOf(R_002180_TEXTURE_ADDRESS);
constexpr uint32_t kBlock1FF8 = RegisterBlockOf(R_001FF8_MEMORY_CONFIG);
constexpr uint32_t kBlock1F88 = RegisterBlockOf(R_001F88_LINE_WIDTH);
constexpr uint32_t kBlock1F84 = RegisterBlockOf(R_001F84_SETUP_EXTRA);
constexpr uint32_t kBlockPackedSamples = RegisterBlockOf(R_002870_PACKED_CONSTANTS);

// Registers 0x2050 to 0x2060 by chip type, and whether the chip sets bit 29 of 0x1C00.
struct CHIP_MIU_ROW {
    uint32_t chipType;
    bool bit29;
    // Word k goes to register 0x2050 + 4k. LoadMiuDefaults may replace words 0 to 3 from the
    // settings, but word 4 always comes from the row.
    uint32_t words[5];
};
constexpr CHIP_MIU_ROW kMiuRows[] = {
    {HW_CHIP_AGP_PROBED_MEMORY, false, {0x30103F38, 0x30018024, 0x30018024, 0x20020010, 0}},
    {HW_CHIP_AGP_MEMORY_MODES, true, {0x18103F38, 0x1801800C, 0x1801800C, 0x10010008, 0}},
    {HW_CHIP_SECOND_BIOS, true, {0x10103F30, 0x20020010, 0x20020010, 0x20020010, 0x10010008}},
    {HW_CHIP_FIRST_BIOS, true, {0x38403F30, 0x60010038, 0x40040020, 0x40040020, 0x20020010}},
};
constexpr CHIP_MIU_ROW kMiuOther = {0, false, {0x30103F38, 0x30030018, 0x30030018, 0x20020010, 0}};
constexpr uint32_t kProbedMemoryEngineInitMiu = 0x30030018; // 0x2054 and 0x2058 when the engine is initialised

// A chip type with no row of its own gets kMiuOther, whose chipType of 0 is never compared.
const CHIP_MIU_ROW& MiuRow(uint32_t chipType) {
    for (const CHIP_MIU_ROW& row : kMiuRows) {
        if (row.chipType == chipType)
            return row;
    }
    return kMiuOther;
}

// The D3DBLEND pairs the engine's blend unit handles itself.
constexpr uint8_t kSupportedBlendPairs[][2] = {
    {1, 3},                  // ZERO: SRCCOLOR
    {2, 2}, {2, 3},          // ONE: ONE, SRCCOLOR
    {5, 1}, {5, 2}, {5, 6},  // SRCALPHA: ZERO, ONE, INVSRCALPHA
    {6, 1}, {6, 2}, {6, 5},  // INVSRCALPHA: ZERO, ONE, SRCALPHA
    {7, 1}, {7, 2}, {7, 8},  // DESTALPHA: ZERO, ONE, INVDESTALPHA
    {9, 1}, {9, 2}, {9, 10}, // DESTCOLOR: ZERO, ONE, INVDESTCOLOR
};

// Pixel constants loaded once: 5 as (0, 0, 0, 1) in 12-bit fixed; 30 to 34 as 24-bit floats.
constexpr float kPixelConstant5[4] = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr float kEngineConstants[5][4] = {
    {0.5f, 1.0f / 4096.0f, 2.0f, 4096.0f},       {0.0f, 1.0f / 64.0f, 1.0f, 0.0f},
    {1.1643835f, 0.0f, 1.5960271f, -0.8742024f}, {1.1643835f, -0.3917616f, -0.8129680f, 0.5316676f},
    {1.1643835f, 2.0172310f, 0.0f, -1.0856302f},
};

uint32_t FloatBits(float f) {
    return std::bit_cast<uint32_t>(f);
}

void SetBits(uint32_t& word, uint32_t bits, bool on) {
    word = on ? word | bits : word & ~bits;
}

// Gives a reference into the live register image, so an assignment changes what the next emission
// of that word sends. It checks neither the image pointer nor the index; both public functions of
// this file test the image before they get here.
uint32_t& Word(CONTEXT_3D* c, uint32_t index) {
    return c->state.regImage->words[index];
}

// The packed-constant block's fixed values: blend support, pixel constants 5 and 30 to 34, the halves of
// pixel constants 2 and 3 (their top four bits kept) and the dirty bits of 2 and 3.
void LoadPackedBlockDefaults(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    // The blend table is filled by setting ones at source * FFPS_BLEND_FACTORS + destination.
    // Entries for pairs that are not listed are left as they were, not cleared.
    PACKED_CONST_BLOCK* block = c->state.constBlock;
    uint8_t* blend = BlendSupportTable(block);
    for (const auto& pair : kSupportedBlendPairs)
        blend[pair[0] * FFPS_BLEND_FACTORS + pair[1]] = 1;

    SetPixelConstantFixed12(hal, c, PIXEL_CONST_ONE_W, kPixelConstant5, PIXEL_KIND_FIXED12);
    for (uint32_t k = 0; k < 5; ++k)
        SetPixelConstantFixed12(hal, c, PIXEL_CONST_ENGINE + k, kEngineConstants[k], PIXEL_KIND_FLOAT24);

    // Replaces the low 12 bits of one 16-bit half and keeps the other half whole. With shift 0 and
    // value 2, a slot of 0xABCD3456 becomes 0xABCD3002. The value is not masked, so it must fit 12
    // bits or it would run into the four kept bits.
    auto half = [](uint32_t& slot, uint32_t shift, uint32_t value) {
        uint32_t field = (slot >> shift) & 0xFFFF;
        field = (field & 0xF000) | value;
        slot = (slot & ~(0xFFFFu << shift)) | field << shift;
    };
    PIXEL_CONSTANT_FILE& pixel = block->pixel;
    half(pixel.slots[2][0], 0, 2);
    half(pixel.slots[2][0], 16, 2);
    half(pixel.slots[2][1], 0, 2);
    half(pixel.slots[3][0], 16, 0x10);
    // 0xC is bits 2 and 3, the two constants whose slots were written directly above. Without it,
    // nothing here would flag those writes for upload.
    pixel.dirtyMask |= 0xC;
}

// Registers 0x2050 to 0x2060 and bit 29 of 0x1C00 by chip type, the probed-memory chip's engine initialisation and the
// MIU settings that replace them.
void LoadMiuDefaults(HAL_CONTEXT* hal, CONTEXT_3D* c, HW_GPU_INFO* gpu) {
    const CHIP_MIU_ROW& row = MiuRow(c->chipType);
    SetBits(Word(c, IMG_REG_1C00), 1u << 29, row.bit29);
    for (uint32_t k = 0; k < 5; ++k)
        Word(c, IMG_REG_2050 + k) = row.words[k];
    // The request is cleared once HwInitEngineRegisters has run, so a later load on this GPU takes
    // the table's values for 0x2054 and 0x2058 unless the request is raised again.
    if (c->chipType == HW_CHIP_AGP_PROBED_MEMORY && gpu && gpu->Engine3D.EngineInitRequest) {
        Word(c, IMG_REG_2050 + 1) = kProbedMemoryEngineInitMiu;
        Word(c, IMG_REG_2050 + 2) = kProbedMemoryEngineInitMiu;
        HwInitEngineRegisters(hal);
        gpu->Engine3D.EngineInitRequest = 0;
    }
    const uint32_t* settings = hal->Settings;
    if (!settings)
        return;
    constexpr uint32_t overrides[4] = {DS_VKTDW_DZZL1CacheConfig, DS_VKTDW_DMIUControl, DS_VKTDW_ZMIUControl,
                                       DS_VKTDW_ZL1MIUControl};
    // The settings come last, so they win over both the chip's row and the engine-initialisation
    // values. Zero means not set, which also means a setting cannot force one of these registers
    // to zero.
    for (uint32_t k = 0; k < 4; ++k) {
        if (settings[overrides[k]] != 0)
            Word(c, IMG_REG_2050 + k) = settings[overrides[k]];
    }
}

// Registers 0x218C and 0x1FF8 from the bank and page bytes of GPU 0.
void LoadBankPageRegisters(CONTEXT_3D* c, HW_GPU_INFO* gpu) {
    HW_ENGINE3D_WORDS dummy{};
    HW_ENGINE3D_WORDS& w = gpu ? gpu->Engine3D : dummy;
    // This writes to the GPU's own record, so the ones stay there for later readers and replace
    // whatever the bank and page setting stored just before.
    if (c->chipType == HW_CHIP_FIRST_BIOS && gpu && gpu->Head.FamilyIndex == HW_FAMILY_ROW_SIMULATED) {
        w.BankByte = 1;
        w.PageByte = 1;
    }
    const uint32_t bank = w.BankByte;
    const uint32_t page = w.PageByte;
    const bool follow = w.ReemitFollowWord != 0;
    uint32_t unitWord;
    uint32_t word1FF8;
    // The same bank and page are packed differently by chip. On the first-BIOS chip, bank 1 and
    // page 1 without follow give 1 | 1 << 3 = 0x09 for the unit word and 1 << 3 | 1 << 6 = 0x48
    // for 0x1FF8; on the default path they give 0x05 and 0x50.
    switch (c->chipType) {
        case HW_CHIP_SECOND_BIOS:
            unitWord = (bank & 3) | (page & 7) << 2 | (follow ? 1u << 5 : 0);
            word1FF8 = (bank & 3) << 4 | (page & 3) << 6 | (follow ? 1u << 9 : 0);
            break;
        case HW_CHIP_FIRST_BIOS:
            unitWord = (bank & 7) | (page & 3) << 3 | (follow ? 1u << 5 : 0);
            word1FF8 = (bank & 7) << 3 | (page & 3) << 6 | (follow ? 1u << 9 : 0);
            break;
        default:
            unitWord = (bank & 3) | (page & 3) << 2;
            word1FF8 = (bank & 3) << 4 | (page & 3) << 6;
            break;
    }
    uint32_t& u = Word(c, ImageTextureUnitWord(0, 3));
    u = (u & ~0x3Fu) | unitWord;
    // Start 3 and length 1 end at register 4, which the dirty pass rounds to one whole unit, so
    // all four registers of unit 0 are sent.
    MarkRegisterBlockDirty(c, kBlockTextureUnits, 3, 1);
    uint32_t& r = Word(c, IMG_REG_1FF8);
    // The mask 0x2F8 is bits 3 to 7 and bit 9, the union of the fields of all three layouts. Bit 8
    // and the rest keep their values.
    r = (r & ~0x2F8u) | word1FF8;
    MarkRegisterBlockDirty(c, kBlock1FF8, 0, 1);
}

// The vector number counts groups of four floats from the start of the constant block, while the
// dirty bit counts from VERTEX_CONSTANT_FIRST_VECTOR. A smaller number would wrap in the
// subtraction.
void SetVector(CONTEXT_3D* c, uint32_t vector, const float (&v)[4]) {
    auto* vectors = reinterpret_cast<float(*)[4]>(c->state.constBlock);
    std::memcpy(vectors[vector], v, sizeof v);
    SetRegisterDirtyBit(c, vector - VERTEX_CONSTANT_FIRST_VECTOR);
}

// The order of the tests matters: application 386 gets its value whatever the context kind, and
// 247 and 248 get theirs before the patch bit is looked at. The result becomes the first component
// of vector 189.
float FarPlaneScale(HAL_CONTEXT* hal) {
    const bool kind8 = hal->Kind == HAL_CONTEXT_KIND_SHARED;
    const uint32_t app = hal->ApplicationId;
    if (app == 386)
        return 10000000.0f;
    if (kind8 && (app == 247 || app == 248))
        return 0.4f;
    if (kind8 && (hal->GamePatch[GAME_PATCH_0_LOW] & 0x40000))
        return app == 343 ? 0.1f : 0.07f;
    return 0.005f;
}

// The packed-constant vectors the engine owns, each flagged for upload.
void LoadEngineVectors(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    const bool kind8 = hal->Kind == HAL_CONTEXT_KIND_SHARED;
    SetVector(c, 186, {0.0f, 0.5f, 1.0f, -1.0f});
    SetVector(c, 189, {FarPlaneScale(hal), 128.0f, 0.0078125f, 0.03125f});
    SetVector(c, 190, {0.0f, 0.0f, 0.0f, 1e-10f});
    auto* vectors = reinterpret_cast<float(*)[4]>(c->state.constBlock);
    // The first two components belong to other code and are carried over, because SetVector
    // overwrites all four.
    float v191[4] = {vectors[191][0], vectors[191][1], 16777215.0f, 1.0f};
    SetVector(c, 191, v191);
    if (hal->ApplicationId == 115 && (hal->GamePatch[GAME_PATCH_2_HIGH] & 0x80)) {
        float v319[4] = {4096.0f, vectors[319][1], vectors[319][2], vectors[319][3]};
        SetVector(c, 319, v319);
    }
    if (kind8) {
        SetVector(c, 315, {0.0f, 0.0f, 0.0f, 0.0f});
        SetVector(c, 316, {1.0f, 1.0f, 1.0f, 1.0f});
    }
}

} // namespace

// Without a context or image it does nothing and still reports HAL_OK. The fixed words of the
// patched case follow the same layout as the computed ones, with q = 0x59F8297D6A60 and p =
// 0x77887788.
uint32_t BuildPackedConstants(CONTEXT_3D* c) {
    if (!c || !c->state.regImage)
        return HAL_OK;
    static constexpr uint32_t kSampleOrder[16] = {0, 4, 1, 5, 6, 2, 7, 3, 1, 5, 0, 4, 7, 3, 6, 2};
    uint32_t words[4];
    HAL_CONTEXT* hal = c->owner;
    if (hal && (hal->GamePatch[GAME_PATCH_0_LOW] & 0x8000000)) {
        words[0] = 0x297D6A60, words[1] = 0x778859F8, words[2] = 0x6A607788, words[3] = 0x59F8297D;
    } else {
        uint64_t q = 0;
        uint32_t p = 0;
        // Each entry adds 3 bits to q (48 in all) and 2 bits to p (32 in all). With sample mode 0,
        // entry 5 gives v = 55 / 7 = 7, then 11 >> 1 = 5 and 11 >> 2 = 2. The largest entry, 7,
        // gives v = 11, then 7 and 3, so no field spills into its neighbour.
        for (uint32_t k = 0; k < 16; ++k) {
            uint32_t e = kSampleOrder[k];
            uint32_t v = c->sampleMode != 0 ? e >> 1 : e * 11 / 7;
            q |= uint64_t{(v + 4) >> 1} << (3 * k);
            p |= ((v + 4) >> 2) << (2 * k);
        }
        // The four words hold, from the lowest bit up, the 48 bits of q, the 32 bits of p, and q
        // again.
        words[0] = static_cast<uint32_t>(q);
        words[1] = static_cast<uint32_t>((q >> 32) & 0xFFFF) | (p & 0xFFFF) << 16;
        words[2] = p >> 16 | static_cast<uint32_t>(q & 0xFFFF) << 16;
        words[3] = static_cast<uint32_t>((q >> 16) & 0xFFFF) | static_cast<uint32_t>((q >> 32) & 0xFFFF) << 16;
    }
    std::memcpy(&Word(c, IMG_REG_2870), words, sizeof words);
    MarkRegisterBlockDirty(c, kBlockPackedSamples, 0, 4);
    return HAL_OK;
}

// Does nothing unless the current context has both its image and its constant block. The GPU
// record, settings, engine limits and dirty list may each be null. Several words are changed only
// in part, so their other bits survive from before the call.
void EngineLoadRegisterDefaults(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !c->state.regImage || !c->state.constBlock)
        return;
    HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    const uint32_t* settings = hal->Settings;
    auto setting = [settings](uint32_t index) { return settings ? settings[index] : 0u; };
    const bool fullEngine = IsFullEngineChip(c->chipType);
    const bool kind8 = hal->Kind == HAL_CONTEXT_KIND_SHARED;

    // Packed-constant block. Both pixel-constant slot masks of the dirty list.
    LoadPackedBlockDefaults(hal, c);
    if (HW_REG_DIRTY_LIST* list = c->state.regDirtyList) {
        list->pixelSlotMask[0] = 0xFFFFFFFF;
        list->pixelSlotMask[1] = 0xFFFFFFFF;
    }

    // Memory-interface registers. Bank and page selection.
    LoadMiuDefaults(hal, c, gpu);
    // This must come before LoadBankPageRegisters, which reads the bytes stored here. A setting of
    // 0x1D gives bank 1 and page 7; zero leaves the GPU's own values.
    uint32_t bankPage = setting(DS_VKTDW_BankPageSelectInfo);
    if (fullEngine && bankPage != 0 && gpu) {
        gpu->Engine3D.BankByte = static_cast<uint8_t>(bankPage & 3);
        gpu->Engine3D.PageByte = static_cast<uint8_t>((bankPage >> 2) & 7);
    }

    // Further registers.
    uint32_t& r1F00 = Word(c, IMG_REG_1F00);
    r1F00 = (r1F00 & ~(1u << 26 | 1u << 14)) | 1u << 15;
    if (kind8)
        Word(c, IMG_REG_1F1C) |= 0x0A000000;
    // No block is marked for this word, so it goes out with a full emission of the register set,
    // or when other code marks its block.
    Word(c, IMG_REG_1F34) = FloatBits(1.0f);
    uint32_t& r2888 = Word(c, IMG_REG_2888);
    r2888 &= ~(1u << 2) & C_002888_DITHER;
    if (fullEngine)
        r2888 |= 1u << 18;
    uint32_t& r1F8C = Word(c, IMG_REG_1F8C);
    r1F8C = (r1F8C & ~0xFFFFu) | 1;
    Word(c, IMG_REG_28F4) = 0;
    Word(c, IMG_REG_28F8) = 0xFFFFFFFF;
    uint32_t& r1C00 = Word(c, IMG_REG_1C00);
    r1C00 &= ~(1u << 2 | 1u << 3);
    if (setting(DS_VKTDW_Force2VSMode) != 0)
        r1C00 |= 1u << 9;
    Word(c, IMG_REG_1A00) |= 1u << 30;
    if (setting(DS_VKTDW_ZL1Buffer) != 0) {
        Word(c, IMG_REG_1FD4) |= 1u << 9;
        // The masks fix all ten low bits whatever the image held: the odd ones set, the even ones
        // clear. The register becomes 0x010002AA, or 0x01000000 with the patch bit.
        uint32_t low = (hal->GamePatch[GAME_PATCH_2_LOW] & 0x100000) ? 0 : ((Word(c, IMG_REG_1FD8) | 0x2AA) & ~0x155u);
        Word(c, IMG_REG_1FD8) = (low & 0x3FF) | 1u << 24;
        Word(c, IMG_REG_1FDC) = 0x403DF504;
        Word(c, IMG_REG_1FDC + 1) = 0x01F53C01;
        Word(c, IMG_REG_1FDC + 2) = 0;
    }
    LoadBankPageRegisters(c, gpu);
    uint32_t& r1F88 = Word(c, IMG_REG_1F88);
    r1F88 = (r1F88 & ~0xFFu) | 0x7F;
    MarkRegisterBlockDirty(c, kBlock1F88, 0, 1);
    for (uint32_t k = 0; k < 16; ++k)
        Word(c, IMG_SECOND_GPU + k) = 0x000C0000;
    Word(c, IMG_REG_1F84) |= 1;
    MarkRegisterBlockDirty(c, kBlock1F84, 0, 1);
    for (uint32_t k = 0; k < HW_TEXTURE_UNITS; ++k)
        Word(c, IMG_BORDER_COLOR + k) = 0;
    BuildPackedConstants(c);
    for (uint32_t k = 0; k < 8; ++k)
        Word(c, IMG_REG_22E0 + k) = 0xE4E4E4E4;

    // Validation flags and the per-stage scale words.
    c->validateFlags |= 0x4;
    // Without a limits table no stage is touched, and the clamp keeps a larger reported count from
    // writing past the context's stage records.
    uint32_t stages = hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_WORD3] : 0;
    if (stages > CONTEXT3D_STAGE_RECORDS)
        stages = CONTEXT3D_STAGE_RECORDS;
    for (uint32_t s = 0; s < stages; ++s) {
        for (float& f : c->stages[s].defaultScales)
            f = 1.0f;
    }

    // The engine's packed-constant vectors.
    LoadEngineVectors(hal, c);
}
