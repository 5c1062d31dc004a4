// The constant map, the driver constants' values, their encoding into a variant's image and the
// fixed-function program's copy of its encoded constants.
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "UserModeDX/state/shader_support_services.h"
#include "tests/UserModeDX/shader/ps_link_fixture.h"

// The fixed-function pixel program's constants 0 and 1; the others are 0 here.
uint32_t GetFixedPixelShaderConstant(CONTEXT_3D*, uint32_t n, float* out) {
    // Constant 1 holds 1/512 so that FixedFunctionTokensTakeTheFixedConstants can tell these
    // values from the device's own constants.
    static constexpr float kFixed[2][4] = {{0.5f, 1.0f, 2.0f, 4.0f}, {1.0f / 512.0f, 0.0f, 0.0f, 0.0f}};
    // The test on n comes before the array access, so an index of 2 or more yields four zeros and
    // never reads past the two rows.
    for (uint32_t k = 0; k < 4; ++k)
        out[k] = n < 2 ? kFixed[n][k] : 0.0f;
    return 0;
}

namespace orx_test {
namespace {

// Stage states are stored as 32-bit words, so a float state has to be passed as its bit pattern:
// Bits(0.5f) is 0x3F000000, not 0. The byte copy does this without converting the value.
uint32_t Bits(float f) {
    uint32_t b = 0;
    std::memcpy(&b, &f, 4);
    return b;
}

// Indices into a stage's state array, in the Direct3D texture stage state numbering. The four
// matrix elements hold float bits, so tests write them through Bits.
constexpr uint32_t kBumpEnvMat00 = 7, kBumpEnvMat01 = 8, kBumpEnvMat10 = 9, kBumpEnvMat11 = 10;
constexpr uint32_t kAddressU = 13, kAddressV = 14, kBorderColor = 15, kMipLodBias = 19, kAddressW = 25;

// Shared helpers for the constant tests. The usual order is Use, ResetPixelProgramConstants to
// build the map, TakeMap for the variant, ComputePixelProgramConstants to write the image, then
// Decoded to read it back.
class PixelConstantsTest : public PixelLinkTest {
protected:
    // Takes Direct3D register numbers, without the PS_DRIVER_CONSTANTS offset that the layout
    // entries need. It must run before ResetPixelProgramConstants, which gives slots to the marked
    // registers. The OR keeps the other bits of the map word.
    void Use(PS_COMPILE_STATE* q, std::initializer_list<uint32_t> constants) {
        for (uint32_t i : constants)
            q->ConstMap[i] |= PS_CONST_USED;
    }
    // The index is an entry index: driver constants come first and Direct3D register n sits at
    // PS_DRIVER_CONSTANTS + n. Slot 0 is a valid answer, so the number alone does not prove an
    // allocation; Allocated checks that.
    uint32_t SlotOf(const PS_COMPILE_STATE& q, uint32_t index) { return q.ConstLayout.Entries[index].Slot; }
    bool Allocated(const PS_COMPILE_STATE& q, uint32_t index) {
        return (q.ConstLayout.Entries[index].Flags & PS_CONST_ENTRY_ALLOCATED) != 0;
    }
    // A slot is two halves and its format is kept with the first one, hence index 2 * slot. The
    // variant must already have its map and image.
    psp::Vec4 Decoded(uint32_t slot) {
        return psp::DecodeConstSlot(v_->ConstImage, slot, v_->ConstHalves.Format[2 * slot]);
    }
};

// ---- layout

struct LayoutRow {
    const char* name;
    int32_t handle;
    // Goes into the low word of game patch 0. Bit 29 is the one that brings in driver constant 2.
    uint32_t patch0L;
    uint32_t stateFlags;
    uint32_t moreFlags;
    uint32_t fixedFormatConstant;                     // a constant the driver gives in the fixed format, or 99
    std::vector<std::pair<uint32_t, uint32_t>> slots; // (constant index, slot)
    // Expected allocation bits, one per half slot and for the Direct3D constants only. With two
    // driver slots in front, c0 and c5 take halves 4 to 7, which is 0xF0; with three in front they
    // take 6 to 9, which is 0x3C0.
    uint64_t mask;
    // Counts half slots with the driver's included, so four slots give 8 and five give 10.
    uint32_t count;
    uint32_t fixedFormatSlot; // the slot whose format word is 2, or 99
};

// Driver constants take the first slots and the used Direct3D registers follow in register order.
// Each optional driver constant (2, 3 or 23) therefore moves c0 and c5 up by one slot, from 2 and
// 3 to 3 and 4.
TEST_F(PixelConstantsTest, LayoutOfDriverAndDirect3DConstants) {
    const uint32_t c0 = PS_DRIVER_CONSTANTS + 0, c5 = PS_DRIVER_CONSTANTS + 5;
    const std::vector<LayoutRow> rows = {
        {"c0 and c5", 1, 0, 0, 0, 99, {{0, 0}, {1, 1}, {c0, 2}, {c5, 3}}, 0xF0, 8, 99},
        {"output bias patch", 1, 1u << 29, 0, 0, 99, {{0, 0}, {1, 1}, {2, 2}, {c0, 3}, {c5, 4}}, 0x3C0, 10, 99},
        {"constant product",
         1,
         0,
         PS_STATE_CONSTANT_PRODUCT,
         0,
         99,
         {{0, 0}, {1, 1}, {3, 2}, {c0, 3}, {c5, 4}},
         0x3C0,
         10,
         99},
        {"depth output",
         1,
         0,
         0,
         PS_MORE_DEPTH_WRITTEN,
         99,
         {{0, 0}, {1, 1}, {23, 2}, {c0, 3}, {c5, 4}},
         0x3C0,
         10,
         99},
        {"driver shader, fixed format", -1, 0, 0, 0, 5, {{0, 0}, {1, 1}, {c0, 2}, {c5, 3}}, 0xF0, 8, 3},
        {"application shader ignores the fixed format", 1, 0, 0, 0, 5, {{0, 0}, {1, 1}, {c0, 2}, {c5, 3}}, 0xF0, 8, 99},
        // The one-slot retry keeps the two-half layout: its slot numbers and image must agree.
        {"one-slot retry", 1, 0, PS_STATE_ONE_SLOT, 0, 99, {{0, 0}, {1, 1}, {c0, 2}, {c5, 3}}, 0xF0, 8, 99},
    };
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row expects slot numbers that count from 0 and no patch or flag but its own, so the
        // fixture is set up again before the row's state is applied.
        SetUp();
        PS_COMPILE_STATE* q = row.handle < 0 ? drv_.get() : app_.get();
        c_->currentPixelShader = row.handle;
        hal_->GamePatch[GAME_PATCH_0_LOW] = row.patch0L;
        q->Flags = row.stateFlags;
        q->MoreFlags = row.moreFlags;
        // 99 means no such constant and must not be used as an index.
        if (row.fixedFormatConstant != 99)
            c_->psConstFlags[row.fixedFormatConstant] = PS_CONSTFLAG_FIXED_FORMAT;
        Use(q, {0, 5});
        // A stale driver entry from an earlier link is cleared.
        AllocPsConstSlot(c_.get(), q, 40, PS_ALLOC_FLOAT);
        EXPECT_EQ(ResetPixelProgramConstants(hal_.get()), 0u);
        for (auto [index, slot] : row.slots) {
            EXPECT_TRUE(Allocated(*q, index)) << index;
            EXPECT_EQ(SlotOf(*q, index), slot) << index;
        }
        // Entry 40 was allocated by hand just before the reset. If it survived, it would also hold
        // slot 0 and push the other slots up.
        EXPECT_FALSE(Allocated(*q, 40));
        EXPECT_EQ(q->ConstLayout.AllocMask, row.mask);
        EXPECT_EQ(q->ConstLayout.HalfSlotCount, row.count);
        // The odd half of every slot in use is marked as the second half, so no slot is shared
        // between two constants.
        for (uint32_t s = 0; s < row.count / 2; ++s)
            EXPECT_EQ(q->ConstLayout.Halves.Kind[2 * s + 1], PS_HALF_SECOND) << s;
        for (uint32_t i : {c0, c5}) {
            // For the two Direct3D constants, the first half records the format, the kind and the
            // owner. The owner is the plain register number, so the entry offset is taken off
            // again before comparing.
            const uint32_t s = SlotOf(*q, i);
            const uint32_t expected = s == row.fixedFormatSlot ? PS_CONST_FORMAT_FIXED : PS_CONST_FORMAT_FLOAT_ZYXW;
            EXPECT_EQ(q->ConstLayout.Halves.Format[2 * s], expected) << s;
            EXPECT_EQ(q->ConstLayout.Halves.Kind[2 * s], PS_HALF_D3D) << s;
            EXPECT_EQ(q->ConstLayout.Halves.Owner[2 * s], i - PS_DRIVER_CONSTANTS) << s;
        }
        // Driver constants 0 and 1 are fixed-format colours.
        EXPECT_EQ(q->ConstLayout.Halves.Format[0], PS_CONST_FORMAT_FIXED);
        EXPECT_EQ(q->ConstLayout.Halves.Kind[0], PS_HALF_DRIVER_FIRST);
        // The context also records the chosen format by register. It is set only in the driver
        // shader row; the application shader with the same flag leaves it 0.
        EXPECT_EQ(c_->psConstFormat[5], row.fixedFormatSlot != 99 ? PS_CONST_FORMAT_FIXED : 0u);
        EXPECT_EQ(q->Flags16 & PS_F16_OVERFLOW, 0u);
    }
}

TEST_F(PixelConstantsTest, SecondAllocationReturnsTheSameSlotAndChangesNothing) {
    Use(app_.get(), {0, 5});
    ResetPixelProgramConstants(hal_.get());
    // Two driver constants, c0 and c5 fill slots 0 to 3, so the next free slot is 4.
    const uint16_t slot = AllocPsConstSlot(c_.get(), app_.get(), 24, PS_ALLOC_FLOAT);
    EXPECT_EQ(slot, 4u);
    const PS_CONST_MAP before = app_->ConstLayout;
    // Asking again with another kind neither changes the format nor takes a slot. The comparison
    // covers the whole map, so a changed count or mask would show as well.
    EXPECT_EQ(AllocPsConstSlot(c_.get(), app_.get(), 24, PS_ALLOC_FIXED), 4u);
    EXPECT_EQ(std::memcmp(&before, &app_->ConstLayout, sizeof before), 0);
}

// With builtIn set, the reset neither clears nor extends the map. Constant 40, allocated by hand,
// stays, and the count remains its own 2 halves although c0 is marked as used.
TEST_F(PixelConstantsTest, APrebuiltEntryKeepsItsMap) {
    entries_[3].builtIn = 1;
    Use(app_.get(), {0});
    AllocPsConstSlot(c_.get(), app_.get(), 40, PS_ALLOC_FLOAT);
    ResetPixelProgramConstants(hal_.get());
    EXPECT_TRUE(Allocated(*app_, 40));
    EXPECT_EQ(app_->ConstLayout.HalfSlotCount, 2u);
}

// The map holds 64 slots, or 128 halves. The reset uses 34 of them, and driver constants 4 to 33
// take the other 30.
TEST_F(PixelConstantsTest, TheSixtyFifthSlotFailsTheAttempt) {
    Use(app_.get(), {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31});
    ResetPixelProgramConstants(hal_.get());
    EXPECT_EQ(app_->ConstLayout.HalfSlotCount, 68u); // 2 driver + 32 Direct3D slots
    // Slots continue from 34, so constant d lands in slot d + 30: 4 gets 34 and 33 gets 63, the
    // last one.
    for (uint32_t d = 4; d < 34; ++d)
        EXPECT_EQ(AllocPsConstSlot(c_.get(), app_.get(), static_cast<uint16_t>(d), PS_ALLOC_FLOAT), d + 30) << d;
    EXPECT_EQ(app_->ConstLayout.HalfSlotCount, 128u);
    EXPECT_EQ(app_->Flags16 & PS_F16_OVERFLOW, 0u);
    // A failed allocation returns PS_CONST_SLOT_NONE and raises the overflow flag, but leaves the
    // entry unallocated and the count at 128. Callers can detect it by either sign.
    EXPECT_EQ(AllocPsConstSlot(c_.get(), app_.get(), 34, PS_ALLOC_FLOAT), PS_CONST_SLOT_NONE);
    EXPECT_NE(app_->Flags16 & PS_F16_OVERFLOW, 0u);
    EXPECT_FALSE(Allocated(*app_, 34));
    EXPECT_EQ(app_->ConstLayout.HalfSlotCount, 128u);
}

// All optional driver constants together with all Direct3D registers is the largest layout the
// reset builds here: 5 + 32 = 37 slots, or 74 halves, well under the limit of 128.
TEST_F(PixelConstantsTest, EveryDirect3DConstantFitsBesideTheDriverConstants) {
    hal_->GamePatch[GAME_PATCH_0_LOW] = 1u << 29;
    app_->Flags = PS_STATE_CONSTANT_PRODUCT;
    app_->MoreFlags = PS_MORE_DEPTH_WRITTEN;
    // The flag is set on every register, so the reset has to place all 32.
    for (uint32_t i = 0; i < PS_CONSTANTS; ++i)
        app_->ConstMap[i] |= PS_CONST_USED;
    // Earlier driver constants that filled the map are cleared first: 5 driver slots and 32 Direct3D ones.
    for (uint16_t d = 30; d < 60; ++d)
        AllocPsConstSlot(c_.get(), app_.get(), d, PS_ALLOC_FLOAT);
    // The thirty slots taken above would leave only 34 of 64, too few for the 37 needed, so the
    // missing overflow flag proves that they were released first.
    ResetPixelProgramConstants(hal_.get());
    EXPECT_EQ(app_->Flags16 & PS_F16_OVERFLOW, 0u);
    EXPECT_EQ(app_->ConstLayout.HalfSlotCount, 74u);
}

// One reset call lays out two compile states: the application's and the one its entry names as the
// substitute. The second map has no driver constants, so its registers start at slot 0.
TEST_F(PixelConstantsTest, SubstitutedStreamGetsItsOwnDirect3DLayout) {
    entries_[3].substitutedCompileState = second_.get();
    app_->Flags = PS_STATE_SUBSTITUTED;
    hal_->GamePatch[GAME_PATCH_2_LOW] = 1u << 27;
    Use(app_.get(), {1});
    // The registers differ from those of app_, so a layout built from the wrong compile state
    // would be noticed.
    Use(second_.get(), {2, 3});
    ResetPixelProgramConstants(hal_.get());
    EXPECT_EQ(second_->ConstLayout.HalfSlotCount, 4u);
    EXPECT_EQ(SlotOf(*second_, PS_DRIVER_CONSTANTS + 2), 0u);
    EXPECT_EQ(SlotOf(*second_, PS_DRIVER_CONSTANTS + 3), 1u);
    EXPECT_FALSE(Allocated(*second_, 0));
    // With no driver slots in front, the two registers own halves 0 to 3, which gives 0xF instead
    // of a shifted mask.
    EXPECT_EQ(second_->ConstLayout.AllocMask, 0xFu);
}

// The fixed-function map is kept apart from the programmable one. After a reset, constants 0 to 13
// sit in the slots of the same number, which is 28 halves, and later requests are added from slot
// 14.
TEST_F(PixelConstantsTest, FixedFunctionMapKeepsItsFirstFourteenSlots) {
    ResetFfPsConstSlots(hal_.get());
    FFPS_RECORD* f = Ff();
    EXPECT_EQ(f->constHalfSlotCount, 28u);
    for (uint32_t i = 0; i < 14; ++i) {
        EXPECT_EQ(f->constEntries[i].slot, i);
        EXPECT_EQ(f->constFormat[2 * i], PS_CONST_FORMAT_FIXED);
    }
    EXPECT_EQ(AllocFfPsConstSlot(hal_.get(), 30, 1), 14u);
    EXPECT_EQ(f->constFormat[28], 0u); // kinds 1 and 3 give format 0
    EXPECT_EQ(AllocFfPsConstSlot(hal_.get(), 31, 3), 15u);
    EXPECT_EQ(f->constFormat[30], 0u);
    // A repeated request returns the slot given first, even with another kind.
    EXPECT_EQ(AllocFfPsConstSlot(hal_.get(), 30, 2), 14u);
    // Index 67 is refused with the same value that marks a full programmable map.
    EXPECT_EQ(AllocFfPsConstSlot(hal_.get(), 67, 0), PS_CONST_SLOT_NONE);
}

// ---- values

struct ValueRow {
    const char* name;
    // Number of the driver constant, as ComputeDriverPixelConstant takes it, not a slot.
    uint32_t d;
    // Receives the contexts as arguments because it runs after the row's own SetUp, while the
    // table is built once before the loop.
    std::function<void(CONTEXT_3D*, HAL_CONTEXT*)> state;
    std::array<float, 4> expected;
};

// Colours are stored as ARGB words and come out as red, green, blue, alpha in 0 to 1. For fog
// 0x80FF0000 that means x = 1 and w = 128/255. Constants that exist per stage are numbered in a
// run, so stage 2's matrix is 6 where stage 0's is 4.
TEST_F(PixelConstantsTest, DriverConstantValues) {
    const std::vector<ValueRow> rows = {
        {"fog colour",
         0,
         [](CONTEXT_3D* c, HAL_CONTEXT*) { c->renderStates[D3DRS_FOGCOLOR] = 0x80FF0000; },
         {1.0f, 0.0f, 0.0f, 128.0f / 255.0f}},
        {"blend factor",
         1,
         [](CONTEXT_3D* c, HAL_CONTEXT*) { c->renderStates[D3DRS_BLENDFACTOR] = 0xFF336699; },
         {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f}},
        {"output bias", 2, [](CONTEXT_3D*, HAL_CONTEXT*) {}, {256.0f, 0.0f, 1.0f / 512.0f, 256.0f / 255.0f}},
        {"bump matrix of stage 2",
         6,
         [](CONTEXT_3D* c, HAL_CONTEXT*) {
             c->stages[2].state[kBumpEnvMat00] = Bits(0.5f), c->stages[2].state[kBumpEnvMat01] = Bits(0.25f);
             c->stages[2].state[kBumpEnvMat10] = Bits(-0.5f), c->stages[2].state[kBumpEnvMat11] = Bits(2.0f);
         },
         {0.5f, 0.25f, -0.5f, 2.0f}}, // (M00, M01, M10, M11), as texbem and bem read it
        {"application 136 divides a large matrix by 1000",
         4,
         [](CONTEXT_3D* c, HAL_CONTEXT* hal) {
             // One large element scales the whole matrix: 12 becomes 0.012, and -3 is divided too
             // and becomes -0.003.
             hal->ApplicationId = 136, hal->GamePatch[GAME_PATCH_2_HIGH] = 0x80;
             c->stages[0].state[kBumpEnvMat00] = Bits(12.0f), c->stages[0].state[kBumpEnvMat11] = Bits(-3.0f);
         },
         {0.012f, 0.0f, 0.0f, -0.003f}},
        {"application 136 keeps a small matrix",
         4,
         [](CONTEXT_3D* c, HAL_CONTEXT* hal) {
             // The other patch bit is set here, and 8 still counts as small, so the matrix passes
             // unchanged.
             hal->ApplicationId = 136, hal->GamePatch[GAME_PATCH_2_HIGH] = 0x100;
             c->stages[0].state[kBumpEnvMat00] = Bits(8.0f);
         },
         {8.0f, 0.0f, 0.0f, 0.0f}},
        {"another application keeps a large matrix",
         4,
         [](CONTEXT_3D* c, HAL_CONTEXT* hal) {
             // Has the same patch bit and value as the dividing case; only the application number
             // differs, so both conditions are needed.
             hal->ApplicationId = 137, hal->GamePatch[GAME_PATCH_2_HIGH] = 0x80;
             c->stages[0].state[kBumpEnvMat00] = Bits(12.0f);
         },
         {12.0f, 0.0f, 0.0f, 0.0f}},
        {"luminance of stage 7",
         19,
         [](CONTEXT_3D* c, HAL_CONTEXT*) {
             // State 22 goes to x and state 23 to y; z and w are the constants 0 and 1.
             c->stages[7].state[22] = Bits(0.75f), c->stages[7].state[23] = Bits(-0.125f);
         },
         {0.75f, -0.125f, 0.0f, 1.0f}},
        {"depth constant", 23, [](CONTEXT_3D*, HAL_CONTEXT*) {}, {0.5f, 1.0f / 4096.0f, 2.0f, 4096.0f}},
        {"luminance bias of applications 94 and 95",
         22,
         [](CONTEXT_3D*, HAL_CONTEXT* hal) { hal->ApplicationId = 95, hal->GamePatch[GAME_PATCH_2_HIGH] = 0x80; },
         {1.0f / 2048.0f, 1.0f / 32.0f, 1.0f, 1.0f}},
        {"luminance bias otherwise", 22, [](CONTEXT_3D*, HAL_CONTEXT*) {}, {0.0f, 1.0f / 64.0f, 1.0f, 0.0f}},
        {"border colour of sampler 3",
         34,
         [](CONTEXT_3D* c, HAL_CONTEXT*) { c->stages[3].state[kBorderColor] = 0x40102030; },
         {0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f, 0x40 / 255.0f}},
        {"border addressing without a texture: two dimensions",
         49,
         [](CONTEXT_3D* c, HAL_CONTEXT*) {
             // W is set to border addressing as well, yet z must stay 0, because the third
             // coordinate is not counted when no texture is bound.
             c->stages[2].state[kAddressU] = 4, c->stages[2].state[kAddressV] = 4, c->stages[2].state[kAddressW] = 4;
         },
         {1.0f, 1.0f, 0.0f, 0.0f}},
        {"border addressing of U only",
         47,
         [](CONTEXT_3D* c, HAL_CONTEXT*) { c->stages[0].state[kAddressU] = 4, c->stages[0].state[kAddressV] = 3; },
         {1.0f, 0.0f, 0.0f, 0.0f}},
        {"mip bias of samplers 4 to 7",
         64,
         [](CONTEXT_3D* c, HAL_CONTEXT*) {
             // One constant packs four samplers, in order: sampler 4 gives 2.0 in x and sampler 7
             // gives 3.5 in w.
             for (uint32_t s = 4; s < 8; ++s)
                 c->stages[s].state[kMipLodBias] = Bits(0.5f * static_cast<float>(s));
         },
         {2.0f, 2.5f, 3.0f, 3.5f}},
        {"the bounds of LIT and DST", 67, [](CONTEXT_3D*, HAL_CONTEXT*) {}, {0.0f, 0.0f, 1.0f, 0.0f}},
        {"the power bound of LIT", 68, [](CONTEXT_3D*, HAL_CONTEXT*) {}, {128.0f, 0.0f, 0.0f, 0.0f}},
        {"one past the table", 69, [](CONTEXT_3D*, HAL_CONTEXT*) {}, {0, 0, 0, 0}},
    };
    for (const ValueRow& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.state(c_.get(), hal_.get());
        // Starting from 9 shows that all four components are written, including the zeros expected
        // one past the table.
        float out[4] = {9, 9, 9, 9};
        ComputeDriverPixelConstant(c_.get(), app_.get(), row.d, out);
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(out[k], row.expected[k], 1e-6f) << k;
    }
}

// The third component depends on the bound texture: with the same address states, W counts for a
// volume and not for a surface without the volume flag.
TEST_F(PixelConstantsTest, BorderAddressingFollowsTheTextureDimensions) {
    HAL_SURFACE volume{};
    volume.KindFlags = SURFACE_KIND_VOLUME;
    c_->stages[5].texture = &volume;
    c_->stages[5].state[kAddressU] = 4, c_->stages[5].state[kAddressV] = 4, c_->stages[5].state[kAddressW] = 4;
    float out[4];
    ComputeDriverPixelConstant(c_.get(), app_.get(), PS_DCONST_ADDRESS + 5, out);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], 1.0f);
    HAL_SURFACE plain{};
    // Only the texture changes between the two calls, so the value has to be worked out afresh
    // from the bound surface each time.
    c_->stages[5].texture = &plain;
    ComputeDriverPixelConstant(c_.get(), app_.get(), PS_DCONST_ADDRESS + 5, out);
    EXPECT_EQ(out[2], 0.0f);
}

// The first recorded constant is scaled by the x of the second: 1 * 0.5 = 0.5 and 3 * 0.5 = 1.5.
// The 9s in b would show if another of its components were used.
TEST_F(PixelConstantsTest, ConstantProductOfTheTwoRecordedConstants) {
    app_->ProductConstants[0] = 4, app_->ProductConstants[1] = 7;
    const float a[4] = {1, 2, 3, 4}, b[4] = {0.5f, 9, 9, 9};
    std::memcpy(c_->psFloatConstants[4], a, 16);
    std::memcpy(c_->psFloatConstants[7], b, 16);
    float out[4];
    ComputeDriverPixelConstant(c_.get(), app_.get(), PS_DCONST_PRODUCT, out);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[2], 1.5f);
    EXPECT_EQ(out[3], 0.5f);
    // Without this flag w is 0.5 and ignores the first constant's alpha; with it w is 4 * 0.5 = 2.
    app_->Flags16 |= PS_F16_PRODUCT_ALPHA;
    ComputeDriverPixelConstant(c_.get(), app_.get(), PS_DCONST_PRODUCT, out);
    EXPECT_EQ(out[3], 2.0f);
}

// Constants 24 to 26 against the published BT.601 limited-range equations: with Kr = 0.299 and Kb = 0.114,
// luma is scaled by 255/219 from 16 and chroma by 255/224 from 128.
TEST_F(PixelConstantsTest, YCbCrRowsAgreeWithTheBt601Equations) {
    // The green weight is what remains of 1, here 0.587.
    const double kr = 0.299, kb = 0.114, kg = 1.0 - kr - kb;
    const double ys = 255.0 / 219.0, cs = 255.0 / 224.0;
    // Black, white, then red, green and blue at full strength, and last an extreme chroma pair.
    // That one gives red near 1.31 and blue near -0.50, so the rows are also checked outside 0 to
    // 1, where no clamping may take place.
    const int samples[][3] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240},
                              {145, 54, 34},  {41, 240, 110},  {128, 0, 255}};
    float rows[3][4];
    for (uint32_t r = 0; r < 3; ++r)
        ComputeDriverPixelConstant(c_.get(), app_.get(), PS_DCONST_YCBCR + r, rows[r]);
    for (const auto& s : samples) {
        const double y = s[0], cb = s[1] - 128.0, cr = s[2] - 128.0;
        const double yy = ys * (y - 16.0);
        const double rgb[3] = {yy + cs * 2.0 * (1.0 - kr) * cr,
                               yy - cs * 2.0 * (1.0 - kb) * kb / kg * cb - cs * 2.0 * (1.0 - kr) * kr / kg * cr,
                               yy + cs * 2.0 * (1.0 - kb) * cb};
        for (uint32_t r = 0; r < 3; ++r) {
            // The rows work on samples already scaled to 0 to 1, so each code is divided by 255.
            // The offsets of 16 and 128 are folded into the fourth column.
            const float got =
                rows[r][0] * (s[0] / 255.0f) + rows[r][1] * (s[1] / 255.0f) + rows[r][2] * (s[2] / 255.0f) + rows[r][3];
            EXPECT_NEAR(got, rgb[r] / 255.0, 2e-5) << s[0] << " " << s[1] << " " << s[2] << " row " << r;
        }
    }
}

// ---- encoding

TEST_F(PixelConstantsTest, ByteOrderOfTheThreeFormats) {
    const float values[4] = {0.5f, -1.0f, 3.0f, 0.25f};
    uint8_t out[16];
    uint32_t w[4];
    EncodePixelConstant(c_.get(), PS_CONST_FORMAT_FLOAT_ZYXW, values, out, 0);
    std::memcpy(w, out, 16);
    EXPECT_EQ(w[0], FloatToPsFloat24(3.0f));
    EXPECT_EQ(w[1], FloatToPsFloat24(-1.0f));
    EXPECT_EQ(w[2], FloatToPsFloat24(0.5f));
    EXPECT_EQ(w[3], FloatToPsFloat24(0.25f));
    EncodePixelConstant(c_.get(), PS_CONST_FORMAT_FLOAT_YXZW, values, out, 0);
    std::memcpy(w, out, 16);
    EXPECT_EQ(w[0], FloatToPsFloat24(-1.0f));
    EXPECT_EQ(w[1], FloatToPsFloat24(0.5f));
    EXPECT_EQ(w[2], FloatToPsFloat24(3.0f));
    EXPECT_EQ(w[3], FloatToPsFloat24(0.25f));
    // The fill pattern shows that the fixed format writes just the low 16 bits of each word, as
    // 0xABAB remains above. The codes count steps of 1/1024: 0.5 is 512 or 0x200, and -1.0 is
    // -1024 or 0xC00 in 12 bits.
    std::memset(out, 0xAB, sizeof out);
    EncodePixelConstant(c_.get(), PS_CONST_FORMAT_FIXED, values, out, 0);
    std::memcpy(w, out, 16);
    EXPECT_EQ(w[0], 0xABAB07FFu); // 3.0 saturates
    EXPECT_EQ(w[1], 0xABAB0C00u); // -1.0
    EXPECT_EQ(w[2], 0xABAB0200u); // 0.5
    EXPECT_EQ(w[3], 0xABAB0100u); // 0.25
}

TEST_F(PixelConstantsTest, NaNAndInfinitiesEncodeWithoutUndefinedBehaviour) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float values[4] = {nan, inf, -inf, 1.0f};
    uint8_t out[16];
    uint32_t w[4];
    // The last argument of EncodePixelConstant turns on the limit to -1..1, and both settings must
    // cope with the special values.
    for (uint32_t clamp = 0; clamp < 2; ++clamp) {
        EncodePixelConstant(c_.get(), PS_CONST_FORMAT_FIXED, values, out, clamp);
        std::memcpy(w, out, 16);
        // Word 2 holds x, where the NaN is, and it becomes 0 with either setting. The upper 16
        // bits are masked off because the fixed format leaves them as they were.
        EXPECT_EQ(w[2] & 0xFFFF, 0u); // NaN
        EXPECT_EQ(w[1] & 0xFFFF, clamp != 0 ? 0x400u : 0x7FFu);
        EXPECT_EQ(w[0] & 0xFFFF, clamp != 0 ? 0xC00u : 0xFFFu);
        EncodePixelConstant(c_.get(), PS_CONST_FORMAT_FLOAT_ZYXW, values, out, clamp);
        std::memcpy(w, out, 16);
        // Word 0 holds z, the negative infinity. It becomes -1.0 when limited, and otherwise the
        // negative of what 0x7FFFFF decodes to.
        EXPECT_EQ(psp::DecodePsFloat24(w[0]), clamp != 0 ? -1.0f : -psp::DecodePsFloat24(0x7FFFFF));
    }
}

struct ClampRow {
    uint32_t version;
    std::array<float, 4> expected;
};

// The version token decides the limit: in a 1.4 shader 2.0 becomes 1.0 and -3.0 becomes -1.0,
// while 0.5 and 1.0 pass unchanged. A 2.0 shader keeps all four values.
TEST_F(PixelConstantsTest, ShadersBelowVersion2ClampTheirConstants) {
    const std::vector<ClampRow> rows = {{0xFFFF0104, {1.0f, -1.0f, 0.5f, 1.0f}},
                                        {0xFFFF0200, {2.0f, -3.0f, 0.5f, 1.0f}}};
    for (const ClampRow& row : rows) {
        SCOPED_TRACE(row.version);
        SetUp();
        app_->VersionToken = row.version;
        Use(app_.get(), {0});
        const float value[4] = {2.0f, -3.0f, 0.5f, 1.0f};
        std::memcpy(c_->psFloatConstants[0], value, 16);
        // The order matters: the map has to exist and be passed to the variant before the
        // computation, which places each constant by it.
        ResetPixelProgramConstants(hal_.get());
        TakeMap(*app_);
        ComputePixelProgramConstants(hal_.get(), v_.get());
        // Slots 0 and 1 belong to the driver colours, so c0 is in slot 2.
        const psp::Vec4 got = Decoded(2);
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(got[k], row.expected[k]) << k;
        // The driver colours are never clamped: the fog colour keeps its own values.
        EXPECT_EQ(v_->ConstHalves.Format[0], PS_CONST_FORMAT_FIXED);
    }
}

// A program reading four constant slots, run on the image the computation wrote, sees the device constants.
TEST_F(PixelConstantsTest, ProgramReadsTheDeviceConstantsBack) {
    // Registers far apart are packed into neighbouring slots, so a program that used register
    // numbers as slot numbers would read the wrong data.
    Use(app_.get(), {3, 9, 17, 31});
    const float k[4][4] = {{0.1f, -2.5f, 1000.0f, 1e-3f},
                           {3.14159f, -0.0001f, 65504.0f, 7.0f},
                           {-1.0f, 0.333333f, 2.0f, -8.5f},
                           {12345.678f, 0.5f, -0.25f, 1.0f / 3.0f}};
    const uint32_t d3d[4] = {3, 9, 17, 31};
    for (uint32_t i = 0; i < 4; ++i)
        std::memcpy(c_->psFloatConstants[d3d[i]], k[i], 16);
    c_->renderStates[D3DRS_FOGCOLOR] = 0xFF804020;
    ResetPixelProgramConstants(hal_.get());
    TakeMap(*app_);
    ComputePixelProgramConstants(hal_.get(), v_.get());
    std::vector<NATIVE_PS_INSTR> program;
    for (uint32_t i = 0; i < 4; ++i) {
        // The slot comes from the map, as it would for a real program, not from an assumed
        // position.
        const uint32_t slot = app_->ConstLayout.Entries[PS_DRIVER_CONSTANTS + d3d[i]].Slot;
        // Each instruction copies one constant into a temporary. The low bits of the first word
        // name temporary i + 1, and those of the second select the constant slot.
        program.push_back({0x1E00u | (i + 1), 0x7200u | (PS_SEL_CONSTANT + slot), PS_DEFAULT_WORD2, 0});
    }
    program.push_back({0x1E00u | 5, 0x7200u | PS_SEL_CONSTANT, PS_DEFAULT_WORD2, 0}); // the fog colour, slot 0
    psp::Machine m;
    SlotFormats(&m);
    std::string error;
    ASSERT_TRUE(psp::RunPsProgram(program.data(), static_cast<uint32_t>(program.size()), &m, &error)) << error;
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(m.Temp[i + 1][ch], k[i][ch], std::fabs(k[i][ch]) * 1.6e-5f) << i << " " << ch;
    // The fog colour uses the fixed format, so the error allowed is one step of 1/1024 whatever
    // the value.
    EXPECT_NEAR(m.Temp[5][0], 128.0f / 255.0f, 1.0f / 1024.0f);
    EXPECT_NEAR(m.Temp[5][1], 64.0f / 255.0f, 1.0f / 1024.0f);
    EXPECT_NEAR(m.Temp[5][3], 1.0f, 1.0f / 1024.0f);
}

// With the setting on and shader handle 0, constant values come from GetFixedPixelShaderConstant
// and not from the device's array. Register 1 then reads 1/512 in x and 0 in y.
TEST_F(PixelConstantsTest, FixedFunctionTokensTakeTheFixedConstants) {
    settings_[DS_VKTDW_MSFFPS] = 1;
    c_->currentPixelShader = 0;
    entries_[2].compileState = app_.get();
    Use(app_.get(), {1});
    ResetPixelProgramConstants(hal_.get());
    TakeMap(*app_);
    ComputePixelProgramConstants(hal_.get(), v_.get());
    const psp::Vec4 got = Decoded(app_->ConstLayout.Entries[PS_DRIVER_CONSTANTS + 1].Slot);
    EXPECT_NEAR(got[0], 1.0f / 512.0f, 1e-7f);
    EXPECT_EQ(got[1], 0.0f);
}

// The adjustment is written back into the device's own constant array, not just into the image, so
// later readers see the changed value. It depends on the application number and on the
// POW_CONSTANTS flag set here.
TEST_F(PixelConstantsTest, PowAdjustmentChangesTheDeviceConstant) {
    hal_->ApplicationId = 268;
    app_->Flags16 |= PS_F16_POW_CONSTANTS;
    c_->psFloatConstants[2][3] = 7.5f;
    ComputePixelProgramConstants(hal_.get(), v_.get());
    EXPECT_EQ(c_->psFloatConstants[2][3], 2.0f);
    hal_->ApplicationId = 399;
    // For this application the value matters: 39 is left alone and 40 becomes 10.
    c_->psFloatConstants[3][3] = 39.0f;
    ComputePixelProgramConstants(hal_.get(), v_.get());
    EXPECT_EQ(c_->psFloatConstants[3][3], 39.0f);
    c_->psFloatConstants[3][3] = 40.0f;
    ComputePixelProgramConstants(hal_.get(), v_.get());
    EXPECT_EQ(c_->psFloatConstants[3][3], 10.0f);
}

// ---- the pow shortcut

struct PowRow {
    const char* name;
    float c0z, c1x;
    // Number of the recognised instruction pattern, or 0 for none; the test shifts it into the
    // state flags from bit 11.
    uint32_t pattern;
    bool knownStream;
    uint16_t expected;
};

// The reset chooses a shortcut from the pattern in the flags together with the constant that the
// pattern reads. A matching value under the wrong pattern gives no bit, and neither does a NaN.
TEST_F(PixelConstantsTest, PowShortcutBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<PowRow> rows = {
        {"c0.z 1, first pattern", 1.0f, 0.0f, 1, false, DRAW_POW_HALF},
        {"c0.z 2, first pattern", 2.0f, 0.0f, 1, false, DRAW_POW_DOUBLE},
        {"c1.x 1, second pattern", 0.0f, 1.0f, 2, false, DRAW_POW_SECOND},
        {"c0.z 1 with the second pattern", 1.0f, 0.0f, 2, false, 0},
        {"no pattern", 1.0f, 1.0f, 0, false, 0},
        {"c0.z NaN", nan, 0.0f, 1, false, 0},
        {"c1.x NaN", 0.0f, nan, 2, false, 0},
        {"the known stream's constants", 0.0f, 2.0f, 0, true, DRAW_POW_HALF},
    };
    for (const PowRow& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        // All shortcut bits start set, so bits that no longer apply must be cleared. The extra 0x8
        // is not a shortcut bit and has to survive.
        support_->powShortcutWord = DRAW_POW_HALF | DRAW_POW_DOUBLE | DRAW_POW_SECOND | 0x8;
        c_->psFloatConstants[0][2] = row.c0z;
        c_->psFloatConstants[1][0] = row.c1x;
        if (row.knownStream) {
            // With the row's c1.x of 2, these complete the constants expected of the known stream:
            // c1 starts 2, -1, 1 and c2.x is 0.5. No pattern number is needed in this case.
            c_->psFloatConstants[1][1] = -1.0f, c_->psFloatConstants[1][2] = 1.0f, c_->psFloatConstants[2][0] = 0.5f;
            app_->Flags |= PS_STATE_KNOWN_STREAM;
        }
        // Pattern 1 becomes 0x800 and pattern 2 becomes 0x1000.
        app_->Flags |= row.pattern << 11;
        ResetPixelProgramConstants(hal_.get());
        EXPECT_EQ(support_->powShortcutWord, row.expected | 0x8);
    }
}

// ---- the fixed-function copy

class FixedFunctionUploadTest : public PixelConstantsTest {
protected:
    void SetUp() override {
        PixelConstantsTest::SetUp();
        ResetFfPsConstSlots(hal_.get());
        // These take slots 14 and 15, so constant number and slot number differ and a mix-up of
        // the two shows.
        AllocFfPsConstSlot(hal_.get(), 20, 0);
        AllocFfPsConstSlot(hal_.get(), 21, 0);
        // Each word names its constant and component and is never 0: constant 21 holds 0x15001 to
        // 0x15004. A word that was not copied can so be told from one that was.
        for (uint32_t g = 0; g < PIXEL_CONSTANTS; ++g)
            for (uint32_t k = 0; k < 4; ++k)
                block_->pixel.slots[g][k] = 0x1000u * g + k + 1;
        v_->HalfSlotCount = Ff()->constHalfSlotCount;
        std::memcpy(v_->ConstHalves.Kind, Ff()->constKind, sizeof v_->ConstHalves.Kind);
        // Naming this variant as the last one used keeps the default case to changed constants
        // only; another value here forces a reload.
        support_->lastPixelVariant = v_.get();
        // Any value but 0 would do; it lets a test see that the upload resets the field.
        v_->ConstLayout = 0x55;
    }
    const uint32_t* ImageSlot(uint32_t slot) { return reinterpret_cast<const uint32_t*>(v_->ConstImage + 16 * slot); }
    // The list keeps the mask as two 32-bit words. The upper one is widened before the shift,
    // since shifting a 32-bit value by 32 is undefined.
    uint64_t SlotMask() { return list_->pixelSlotMask[0] | static_cast<uint64_t>(list_->pixelSlotMask[1]) << 32; }
};

TEST_F(FixedFunctionUploadTest, AChangedConstantReachesTheImageWhole) {
    // Dirty bits are numbered by constant, while the resulting mask is numbered by slot: bit 21
    // leads to slot 15 and bit 3 to slot 3.
    block_->pixel.dirtyMask = 1ull << 21 | 1ull << 3;
    SelectPixelConstUploads(hal_.get(), v_.get());
    EXPECT_EQ(v_->ConstLayout, 0u);
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(ImageSlot(15)[k], 0x1000u * 21 + k + 1) << k; // all 16 bytes, not only the first half
        EXPECT_EQ(ImageSlot(14)[k], 0u) << k;                   // constant 20 did not change
        EXPECT_EQ(ImageSlot(3)[k], 0x1000u * 3 + k + 1) << k;
    }
    EXPECT_EQ(SlotMask(), 1ull << 15 | 1ull << 3);
    // The dirty bits are used up by the copy, so the same constants are not sent again next time.
    EXPECT_EQ(block_->pixel.dirtyMask, 0u);
}

TEST_F(FixedFunctionUploadTest, AFullReemissionCopiesEveryConstant) {
    c_->fullEmit = 1;
    // Constant 40 has no slot. It shows that a full emission ignores the dirty mask when choosing
    // slots and also leaves it as it was, unlike the ordinary path.
    block_->pixel.dirtyMask = 1ull << 40;
    SelectPixelConstUploads(hal_.get(), v_.get());
    EXPECT_EQ(SlotMask(), (1ull << 16) - 1);
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(ImageSlot(14)[k], 0x1000u * 20 + k + 1);
        EXPECT_EQ(ImageSlot(15)[k], 0x1000u * 21 + k + 1);
        EXPECT_EQ(ImageSlot(0)[k], static_cast<uint32_t>(k + 1));
    }
    EXPECT_EQ(block_->pixel.dirtyMask, 1ull << 40);
}

TEST_F(FixedFunctionUploadTest, AnotherVariantReloadsAllButTheFixedSlots) {
    support_->lastPixelVariant = nullptr;
    SelectPixelConstUploads(hal_.get(), v_.get());
    // All 16 slots less the lowest 14 leaves 0xC000, that is slots 14 and 15, although nothing was
    // marked as changed.
    EXPECT_EQ(SlotMask(), (1ull << 16) - 1 - ((1ull << 14) - 1));
}

// ---- the constant bit array and the NaN scan

TEST(SetConstantBit, SetsOneBitOfTheArray) {
    // The middle word starts with its top bit set, to check that other bits are kept and that
    // setting bit 63 a second time does no harm.
    uint32_t bits[3] = {0, 0x80000000u, 0};
    // Picks the first and last bit of a word on both sides of a boundary; 95 is the last bit that
    // three words hold.
    for (const uint32_t n : {0u, 31u, 32u, 63u, 95u})
        SetConstantBit(bits, 3, n);
    EXPECT_EQ(bits[0], 0x80000001u);
    EXPECT_EQ(bits[1], 0x80000001u);
    EXPECT_EQ(bits[2], 0x80000000u);
    // Beyond the array nothing is written.
    SetConstantBit(bits, 3, 96);
    SetConstantBit(bits, 3, 0xFFFFFFFF);
    // A null array is accepted and ignored even when the bit number is in range.
    SetConstantBit(nullptr, 3, 1);
    EXPECT_EQ(bits[2], 0x80000000u);
}

// Every float of a selected constant is looked at; NaNs of either sign and any payload count, infinities and
// ordinary values do not, nor NaNs of constants the mask leaves out.
TEST(ConstantsHaveNaN, LooksAtTheSelectedConstantsOnly) {
    // One mask bit stands for 16 floats, so 64 bits cover 1024 floats.
    std::vector<float> floats(64 * 16, 1.0f);
    EXPECT_EQ(ConstantsHaveNaN(~0ull, floats.data()), 0u);
    // An infinity has the same exponent bits as a NaN but an empty fraction, so a test of the
    // exponent alone would fail here.
    floats[5 * 16 + 15] = std::numeric_limits<float>::infinity();
    floats[6 * 16 + 0] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(ConstantsHaveNaN(~0ull, floats.data()), 0u);
    struct Case {
        uint32_t constant, index, bits;
    };
    // Quiet and signalling patterns of both signs, the smallest fraction included, placed from the
    // very first float to the very last.
    for (const Case& c :
         {Case{0, 0, 0x7FC00000u}, Case{63, 15, 0xFF800001u}, Case{17, 9, 0x7F800001u}, Case{40, 3, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(c.constant);
        std::vector<float> v(64 * 16, 0.5f);
        // The bits are put in directly, as arithmetic could not be relied on to produce a chosen
        // sign and payload.
        v[c.constant * 16 + c.index] = std::bit_cast<float>(c.bits);
        EXPECT_EQ(ConstantsHaveNaN(1ull << c.constant, v.data()), 1u);
        EXPECT_EQ(ConstantsHaveNaN(~0ull, v.data()), 1u);
        // The NaN is still in the array, but its constant is the one left out of the mask.
        EXPECT_EQ(ConstantsHaveNaN(~(1ull << c.constant), v.data()), 0u);
    }
    // A null pointer reports no NaN, even with every constant selected.
    EXPECT_EQ(ConstantsHaveNaN(~0ull, nullptr), 0u);
}

} // namespace
} // namespace orx_test
