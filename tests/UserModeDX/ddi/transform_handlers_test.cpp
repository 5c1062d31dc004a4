// Transforms, material and lights of a device: which matrix a transform state writes, the change bits it sets,
// the eight light slots, light creation and growth, and what a recording state block keeps. Expected values
// come from the handlers' description.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "UserModeDX/ddi/device_funcs.h"
#include "handler_fixture.h"

namespace {

using orx_test::HandlerTest;
using orx_test::Matrix;

// The copy takes sizeof t.Matrix bytes, so Matrix(base) has to return at least that many bytes of
// floats.
D3DDDIARG_SETTRANSFORM Transform(uint32_t state, float base) {
    D3DDDIARG_SETTRANSFORM t{};
    t.State = state;
    const std::vector<float> m = Matrix(base);
    std::memcpy(t.Matrix, m.data(), sizeof t.Matrix);
    return t;
}

// The device, vertex record, limits and state block come from HandlerTest. Each test calls a
// handler and then reads the change words, or the block once Record() has run.
class TransformHandlers : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        limits[HW_LIMIT_WORD3] = 4;
    }
    // Zeroes the change words between two calls, so that the next check sees only what the later
    // call set. ChangedSlotMask is left alone; a test that checks it has to clear it itself.
    void ClearChanges() {
        vertex->TransformLightChanges = 0;
        vertex->ConstantChanges[0] = vertex->ConstantChanges[1] = 0;
        vertex->ProgramKeyChanges = 0;
    }
    FF_LIGHT_ARRAY* Lights() { return &vertex->LightArray; }
    // Sends one command through SetLightHandler and hands back its answer, S_OK or 1 in the cases
    // below. data stays null for enable and disable; a D3DDDI_LIGHT_DATA command has to pass a
    // light.
    HRESULT Light(uint32_t index, uint32_t type, const D3DDDI_LIGHT* data = nullptr) {
        const D3DDDIARG_SETLIGHT command{index, type};
        return SetLightHandler(&device, &command, data);
    }
};

struct TransformRow {
    const char* name;
    uint32_t worlds; // limit word 3
    uint32_t state;
    const float* (*slot)(const FFVS_STATE&); // the matrix written, null: none
    uint32_t transformBits;
    uint32_t constantBits;
};

// Each row starts from a zeroed record, so the words read afterwards come from that one call.
// World matrix n sets 0x11 << n, for example 0x44 for world 2, and texture matrix n sets bit n of
// the constant word, so state 19 gives 1 << 3 = 0x8. Ignored states answer S_OK too, so only the
// change bits and the matrices tell them apart from accepted ones.
TEST_F(TransformHandlers, EachStateWritesItsMatrixAndChangeBits) {
    const TransformRow rows[] = {
        {"1: world 0", 4, 1, [](const FFVS_STATE& s) { return &s.WorldMatrices[0][0]; }, 0x11, 0},
        {"256: world 0", 4, 256, [](const FFVS_STATE& s) { return &s.WorldMatrices[0][0]; }, 0x11, 0},
        {"257: world 1", 4, 257, [](const FFVS_STATE& s) { return &s.WorldMatrices[1][0]; }, 0x22, 0},
        {"258: world 2", 4, 258, [](const FFVS_STATE& s) { return &s.WorldMatrices[2][0]; }, 0x44, 0},
        {"259: world 3", 4, 259, [](const FFVS_STATE& s) { return &s.WorldMatrices[3][0]; }, 0x88, 0},
        {"259 with two world matrices", 2, 259, nullptr, 0, 0},
        {"258 with two world matrices", 2, 258, nullptr, 0, 0},
        {"257 with two world matrices", 2, 257, [](const FFVS_STATE& s) { return &s.WorldMatrices[1][0]; }, 0x22, 0},
        {"4: world 1 (older numbering)", 4, 4, [](const FFVS_STATE& s) { return &s.WorldMatrices[1][0]; }, 0x22, 0},
        {"6 with three world matrices", 3, 6, nullptr, 0, 0},
        {"1 without world matrices", 0, 1, nullptr, 0, 0},
        {"2: view", 4, 2, [](const FFVS_STATE& s) { return &s.ViewMatrix[0]; }, 0xFFFF | 0x4000000, 0},
        {"3: projection", 4, 3, [](const FFVS_STATE& s) { return &s.ProjectionMatrix[0]; }, 0xF0 | 0x2000000, 0},
        {"16: texture 0", 4, 16, [](const FFVS_STATE& s) { return &s.TextureMatrices[0][0]; }, 0, 0x1},
        {"19: texture 3", 4, 19, [](const FFVS_STATE& s) { return &s.TextureMatrices[3][0]; }, 0, 0x8},
        {"23: texture 7", 4, 23, [](const FFVS_STATE& s) { return &s.TextureMatrices[7][0]; }, 0, 0x80},
        {"24 is ignored", 4, 24, nullptr, 0, 0},
        {"5 with a limit word of 9 keeps to four", 9, 5, [](const FFVS_STATE& s) { return &s.WorldMatrices[2][0]; },
         0x44, 0},
    };
    for (const TransformRow& r : rows) {
        SCOPED_TRACE(r.name);
        *vertex = FFVS_STATE{};
        // The limit is a count and has to exceed the world index: with 2, state 257 (world 1)
        // passes and 258 (world 2) does not.
        limits[HW_LIMIT_WORD3] = r.worlds;
        const D3DDDIARG_SETTRANSFORM t = Transform(r.state, 1.0f);
        EXPECT_EQ(SetTransformHandler(&device, &t), S_OK);
        EXPECT_EQ(vertex->TransformLightChanges, r.transformBits);
        EXPECT_EQ(vertex->ConstantChanges[0], r.constantBits);
        if (r.slot) {
            EXPECT_EQ(std::memcmp(r.slot(*vertex), t.Matrix, sizeof t.Matrix), 0);
        } else {
            // Nothing of the record changed.
            const FFVS_STATE empty{};
            EXPECT_EQ(std::memcmp(vertex->WorldMatrices, empty.WorldMatrices, sizeof empty.WorldMatrices), 0);
            EXPECT_EQ(std::memcmp(vertex->TextureMatrices, empty.TextureMatrices, sizeof empty.TextureMatrices), 0);
        }
    }
}

// The handler sets bits only when the new matrix differs from the stored one. Clearing the words
// before the second call makes this visible, as bits left from the first would look the same.
TEST_F(TransformHandlers, TheSameMatrixTwiceSetsTheBitsOnce) {
    const D3DDDIARG_SETTRANSFORM view = Transform(2, 3.0f);
    SetTransformHandler(&device, &view);
    EXPECT_EQ(vertex->TransformLightChanges, 0x400FFFFu);
    ClearChanges();
    SetTransformHandler(&device, &view);
    EXPECT_EQ(vertex->TransformLightChanges, 0u);
    const D3DDDIARG_SETTRANSFORM other = Transform(2, 4.0f);
    SetTransformHandler(&device, &other);
    EXPECT_EQ(vertex->TransformLightChanges, 0x400FFFFu);
}

TEST_F(TransformHandlers, RecordingStoresTheRecordInTheBlockSlot) {
    limits[HW_LIMIT_WORD3] = 2; // world 3 is not applied, but it is recorded
    Record();
    // Block slots do not follow the state numbers: slot 0 is world 0, 1 is view, 2 is projection,
    // 3 to 6 are textures 0 to 3, 7 to 9 are worlds 1 to 3, and 10 to 13 are textures 4 to 7.
    // States 1 and 256 share slot 0.
    struct {
        uint32_t state;
        uint32_t slot;
    } const rows[] = {{1, 0}, {256, 0}, {2, 1},   {3, 2},   {16, 3}, {19, 6},
                      {4, 7}, {258, 8}, {259, 9}, {20, 10}, {23, 13}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.state);
        block->LightingFlags = 0;
        const D3DDDIARG_SETTRANSFORM t = Transform(r.state, static_cast<float>(r.state));
        SetTransformHandler(&device, &t);
        // Transform flags start at bit 2, because the same word uses 0x1 for the material and 0x2
        // for the lights. State 23 in slot 13 gives 4 << 13 = 0x8000.
        EXPECT_EQ(block->LightingFlags, 4u << r.slot);
        EXPECT_EQ(block->Transforms[r.slot].State, r.state);
        EXPECT_EQ(std::memcmp(block->Transforms[r.slot].Matrix, t.Matrix, sizeof t.Matrix), 0);
    }
    block->LightingFlags = 0;
    const D3DDDIARG_SETTRANSFORM ignored = Transform(24, 1.0f);
    SetTransformHandler(&device, &ignored);
    EXPECT_EQ(block->LightingFlags, 0u);
    // Nothing reached the device's matrices.
    EXPECT_EQ(vertex->TransformLightChanges, 0u);
    EXPECT_EQ(vertex->WorldMatrices[3][0], 0.0f);
}

// The expected values depend on the order of the product. With M x V the last row stays (1, 2, 3,
// 1), while V x M would scale the translation too and give (2, 4, 6, 1). The result replaces the
// stored view matrix and sets the same bits as setting a view does.
TEST_F(TransformHandlers, MultiplyTransformLeavesTheProductInTheState) {
    // V: a translation by (1, 2, 3); M: a scale by 2 (row vectors, so M x V scales and then translates).
    D3DDDIARG_SETTRANSFORM view{};
    view.State = 2;
    const float v[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    std::memcpy(view.Matrix, v, sizeof v);
    SetTransformHandler(&device, &view);
    ClearChanges();
    D3DDDIARG_MULTIPLYTRANSFORM multiply{};
    multiply.State = 2;
    const float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    std::memcpy(multiply.Matrix, m, sizeof m);
    D3DDDI_DEVICEFUNCS funcs{};
    std::memcpy(&funcs, &DeviceFunctionTable(), sizeof funcs);
    // The call goes through the function table and not straight to a handler, so it needs a
    // UMD_DEVICE whose LhDevice points at the fixture's device.
    UMD_DEVICE umd{};
    umd.LhDevice = &device;
    EXPECT_EQ(funcs.pfnMultiplyTransform(&umd, &multiply), S_OK);
    const float expected[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(vertex->ViewMatrix[i], expected[i]) << i;
    EXPECT_EQ(vertex->TransformLightChanges, 0x400FFFFu);
    // A state without a matrix is ignored.
    ClearChanges();
    multiply.State = 24;
    EXPECT_EQ(funcs.pfnMultiplyTransform(&umd, &multiply), S_OK);
    EXPECT_EQ(vertex->TransformLightChanges, 0u);
}

// Follows the rule of the transforms: an equal material leaves the change words at zero. A real
// change sets bits 16 to 24 of TransformLightChanges and bit 10 of ConstantChanges[0].
TEST_F(TransformHandlers, MaterialSetsItsBitsOnlyWhenItChanged) {
    D3DDDIARG_SETMATERIAL material{};
    material.Diffuse[0] = 0.5f;
    material.Power = 8.0f;
    SetMaterialHandler(&device, &material);
    EXPECT_EQ(vertex->TransformLightChanges, 0x1FF0000u);
    EXPECT_EQ(vertex->ConstantChanges[0], 0x400u);
    EXPECT_EQ(vertex->Material[16], 8.0f);
    ClearChanges();
    SetMaterialHandler(&device, &material);
    EXPECT_EQ(vertex->TransformLightChanges, 0u);
    EXPECT_EQ(vertex->ConstantChanges[0], 0u);
    // Recording: the copy goes into the block with flag 0x1.
    Record();
    material.Power = 2.0f;
    SetMaterialHandler(&device, &material);
    EXPECT_EQ(block->LightingFlags, 0x1u);
    EXPECT_EQ(block->Material[16], 2.0f);
    EXPECT_EQ(vertex->Material[16], 8.0f);
}

// Slots fill from 0 upwards as lights are enabled. Enabling into slot n sets 0x10100 << n in
// TransformLightChanges, bit 11 + n in ConstantChanges[0] and bit 12 + n in ProgramKeyChanges; for
// slot 3 these are 0x80800, bit 14 and bit 15.
TEST_F(TransformHandlers, NineLightsShareEightSlots) {
    const uint32_t created[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CreateLightHandler(&device, created, 10);
    for (uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        ClearChanges();
        EXPECT_EQ(Light(i, D3DDDI_LIGHT_ENABLE), S_OK);
        EXPECT_EQ(vertex->LightSlots[i], static_cast<int32_t>(i));
        EXPECT_EQ(vertex->TransformLightChanges, 0x10100u << i);
        EXPECT_EQ(vertex->ConstantChanges[0], 1u << (11 + i));
        EXPECT_EQ(vertex->ProgramKeyChanges, 1u << (12 + i));
        EXPECT_EQ(vertex->LightSlotEmission[i], 0xFF);
    }
    EXPECT_EQ(vertex->ActiveSlotMask, 0xFFu);
    EXPECT_EQ(vertex->ActiveLightCount, 8u);
    // The ninth is enabled but has no slot.
    ClearChanges();
    Light(8, D3DDDI_LIGHT_ENABLE);
    EXPECT_EQ(vertex->LightArray.Lights[8].Enabled, 1u);
    EXPECT_EQ(vertex->ActiveLightCount, 8u);
    EXPECT_EQ(vertex->TransformLightChanges, 0u);
    // Disabling light 3 frees slot 3 (the slot keeps the index); a tenth light takes it with new bits.
    ClearChanges();
    // Clears bit 3 of the mask, 0xFF to 0xF7. Light 8 is still enabled without a slot, but it is
    // not moved into the free one: slot 3 goes on naming light 3 until light 9 is enabled.
    Light(3, D3DDDI_LIGHT_DISABLE);
    EXPECT_EQ(vertex->ActiveSlotMask, 0xF7u);
    EXPECT_EQ(vertex->ActiveLightCount, 7u);
    EXPECT_EQ(vertex->ProgramKeyChanges, 1u << 15);
    EXPECT_EQ(vertex->LightSlots[3], 3);
    ClearChanges();
    Light(9, D3DDDI_LIGHT_ENABLE);
    EXPECT_EQ(vertex->LightSlots[3], 9);
    EXPECT_EQ(vertex->ActiveSlotMask, 0xFFu);
    EXPECT_EQ(vertex->ActiveLightCount, 8u);
    EXPECT_EQ(vertex->ConstantChanges[0], 1u << 14);
    EXPECT_EQ(vertex->TransformLightChanges, 0x10100u << 3);
}

// A freed slot still names its last light, so light 5 finds slot 0 again. The slot's index does
// not change and the constant bit stays clear, while the transform and program-key bits are set as
// for a new light.
TEST_F(TransformHandlers, ReenablingALightReturnsToItsSlotWithoutAConstantBit) {
    const uint32_t created[] = {5, 6};
    CreateLightHandler(&device, created, 2);
    Light(5, D3DDDI_LIGHT_ENABLE);
    Light(6, D3DDDI_LIGHT_ENABLE);
    Light(5, D3DDDI_LIGHT_DISABLE);
    ClearChanges();
    vertex->LightSlotEmission[0] = 0;
    Light(5, D3DDDI_LIGHT_ENABLE);
    EXPECT_EQ(vertex->LightSlots[0], 5);
    EXPECT_EQ(vertex->ActiveSlotMask, 0x3u);
    EXPECT_EQ(vertex->ActiveLightCount, 2u);
    EXPECT_EQ(vertex->ConstantChanges[0], 0u);
    EXPECT_EQ(vertex->TransformLightChanges, 0x10100u);
    EXPECT_EQ(vertex->ProgramKeyChanges, 1u << 12);
    EXPECT_EQ(vertex->LightSlotEmission[0], 0xFF);
    // Enabling an enabled light and disabling a disabled one change nothing.
    ClearChanges();
    Light(5, D3DDDI_LIGHT_ENABLE);
    Light(7, D3DDDI_LIGHT_DISABLE);
    EXPECT_EQ(vertex->ProgramKeyChanges, 0u);
    EXPECT_EQ(vertex->ActiveLightCount, 2u);
}

TEST_F(TransformHandlers, LightDataMarksTheSlotOfItsLight) {
    D3DDDI_LIGHT data{};
    data.Type = 1;
    data.Range = 10.0f;
    // Data for a light without a slot only stores.
    EXPECT_EQ(Light(2, D3DDDI_LIGHT_DATA, &data), S_OK);
    EXPECT_EQ(vertex->LightArray.Lights[2].InUse, 1u);
    EXPECT_EQ(vertex->LightArray.Lights[2].DataSet, 1u);
    EXPECT_EQ(std::memcmp(vertex->LightArray.Lights[2].Words, &data, sizeof data), 0);
    EXPECT_EQ(vertex->TransformLightChanges, 0u);
    Light(2, D3DDDI_LIGHT_ENABLE);
    ClearChanges();
    vertex->ChangedSlotMask = 0;
    // The data equal what is already stored, yet the slot is marked: unlike transforms and the
    // material, repeated light data still count as a change.
    Light(2, D3DDDI_LIGHT_DATA, &data);
    EXPECT_EQ(vertex->ChangedSlotMask, 0x1u);
    EXPECT_EQ(vertex->TransformLightChanges, 0x10100u);
    EXPECT_EQ(vertex->ConstantChanges[0], 1u << 11);
    EXPECT_EQ(vertex->ProgramKeyChanges, 1u << 12);
}

// Capacity becomes index + 128 when an index does not fit: 0 gives 128, and 300 then gives 428.
// Existing entries are carried over, which the Enabled flag of light 0 shows.
TEST_F(TransformHandlers, CreateLightGivesTheDefaultLightAndGrowsToIndexPlus128) {
    const uint32_t first[] = {0};
    CreateLightHandler(&device, first, 1);
    EXPECT_EQ(vertex->LightArray.Capacity, 128u);
    vertex->LightArray.Lights[0].Enabled = 1; // kept by a later create
    const uint32_t far[] = {0, 300};
    CreateLightHandler(&device, far, 2);
    EXPECT_EQ(vertex->LightArray.Capacity, 428u);
    EXPECT_EQ(vertex->LightArray.Lights[0].Enabled, 1u);
    for (uint32_t index : {0u, 300u}) {
        SCOPED_TRACE(index);
        D3DDDI_LIGHT light{};
        std::memcpy(&light, vertex->LightArray.Lights[index].Words, sizeof light);
        EXPECT_EQ(light.Type, 3u);
        EXPECT_EQ(light.Diffuse[0], 1.0f);
        EXPECT_EQ(light.Diffuse[1], 1.0f);
        EXPECT_EQ(light.Diffuse[2], 1.0f);
        EXPECT_EQ(light.Diffuse[3], 0.0f);
        EXPECT_EQ(light.Specular[0], 0.0f);
        EXPECT_EQ(light.Ambient[3], 0.0f);
        EXPECT_EQ(light.Direction[0], 0.0f);
        EXPECT_EQ(light.Direction[2], 1.0f);
        EXPECT_EQ(light.Attenuation0, 1.0f);
        EXPECT_EQ(light.Attenuation1, 0.0f);
        EXPECT_EQ(light.Range, 0.0f);
        EXPECT_EQ(vertex->LightArray.Lights[index].InUse, 1u);
    }
    EXPECT_EQ(vertex->LightArray.Lights[299].InUse, 0u);
}

TEST_F(TransformHandlers, AnIndexWhoseArrayCannotBeMadeFailsWithoutWriting) {
    const uint32_t created[] = {1};
    CreateLightHandler(&device, created, 1);
    // (index + 128) entries of 116 bytes do not fit in 32 bits: an allocation failure, never a wrapped size.
    for (uint32_t index : {0xFFFFFFFFu, 0xFFFFFF80u, 0x7FFFFFFFu, 0x2400000u}) {
        // The indices break different steps of the size. 0xFFFFFFFF + 128 wraps to 127 and
        // 0xFFFFFF80 + 128 wraps to 0, so the addition itself has to be checked. 0x2400000 + 128
        // still fits, but times 116 it is 4378868224, which would wrap to 83900928 bytes, a size
        // the heap might grant for an array far too small.
        SCOPED_TRACE(index);
        EXPECT_EQ(GrowLightArray(index, Lights()), 0u);
        EXPECT_EQ(Light(index, D3DDDI_LIGHT_ENABLE), 1);
        const uint32_t list[] = {index, 2};
        CreateLightHandler(&device, list, 2);
        EXPECT_EQ(vertex->LightArray.Capacity, 129u);
        EXPECT_EQ(vertex->LightArray.Lights[2].InUse, 0u); // the rest of the list was skipped
    }
    // The heap refusing a size that fits is the same failure.
    plat::win32::HeapFailFrom(1);
    EXPECT_EQ(Light(500, D3DDDI_LIGHT_ENABLE), 1);
    plat::win32::HeapFailNth(0);
    EXPECT_EQ(vertex->LightArray.Capacity, 129u);
}

// A record is the index and the command type, 4 bytes each, followed by the light for a data
// command. Enable takes 8 bytes and data 8 + 104 = 112, so the buffer ends up with 120.
TEST_F(TransformHandlers, RecordedLightCommandsReplayThroughTheListForm) {
    Record();
    D3DDDI_LIGHT data{};
    data.Type = 2;
    data.Phi = 0.5f;
    EXPECT_EQ(Light(4, D3DDDI_LIGHT_ENABLE), S_OK);
    EXPECT_EQ(Light(4, D3DDDI_LIGHT_DATA, &data), S_OK);
    EXPECT_EQ(block->LightingFlags, 0x2u);
    EXPECT_EQ(block->LightRecordCount, 2u);
    ASSERT_EQ(block->LightBufferSize, 8u + 112u);
    const auto* bytes = static_cast<const uint8_t*>(block->LightBuffer);
    uint32_t words[4];
    std::memcpy(words, bytes, 8);
    std::memcpy(words + 2, bytes + 8, 8);
    EXPECT_EQ(words[0], 4u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 4u);
    EXPECT_EQ(words[3], 2u);
    EXPECT_EQ(std::memcmp(bytes + 16, &data, sizeof data), 0);
    EXPECT_EQ(vertex->LightArray.Capacity, 0u); // nothing applied
    // Replayed as a state block would: both records consumed, in order.
    device.Recording = 0;
    // The answer is 4 more than the record bytes consumed, here 124; a failed call answers 0
    // instead.
    EXPECT_EQ(SetLightListHandler(&device, block->LightBuffer, block->LightRecordCount, block->LightBufferSize),
              4u + 120u);
    ASSERT_EQ(vertex->LightArray.Capacity, 132u);
    EXPECT_EQ(vertex->LightArray.Lights[4].Enabled, 1u);
    EXPECT_EQ(vertex->LightArray.Lights[4].DataSet, 1u);
    EXPECT_EQ(vertex->LightSlots[0], 4);
    // Recording without a block answers 1 (the list form 0).
    Record();
    device.CurrentStateBlock = nullptr;
    EXPECT_EQ(Light(4, D3DDDI_LIGHT_ENABLE), 1);
    EXPECT_EQ(SetLightListHandler(&device, block->LightBuffer, 2, block->LightBufferSize), 0u);
}

TEST_F(TransformHandlers, TheListFormReadsOnlyWholeRecordsInsideItsBytes) {
    // A data record that claims 112 bytes where only 20 are given is not read.
    uint32_t records[5] = {1, D3DDDI_LIGHT_ENABLE, 1, D3DDDI_LIGHT_DATA, 0};
    // The enable record takes 8 of the 20 bytes. The data record would need 112 and only 12 are
    // left, so reading stops there and the answer counts the first record alone: 4 + 8.
    EXPECT_EQ(SetLightListHandler(&device, records, 2, sizeof records), 4u + 8u);
    EXPECT_EQ(vertex->LightArray.Lights[1].Enabled, 1u);
    EXPECT_EQ(vertex->LightArray.Lights[1].DataSet, 0u);
    // Recording appends the whole records only.
    Record();
    EXPECT_EQ(SetLightListHandler(&device, records, 2, sizeof records), 4u + 8u);
    EXPECT_EQ(block->LightRecordCount, 1u);
    EXPECT_EQ(block->LightBufferSize, 8u);
}

// Pointer, count and size have to stay in step when the heap refuses. If the old pointer were
// lost, the recorded enable would go with it and the count would describe bytes that are gone.
TEST_F(TransformHandlers, AFailedAppendKeepsTheBlocksBuffer) {
    Record();
    Light(1, D3DDDI_LIGHT_ENABLE);
    void* before = block->LightBuffer;
    plat::win32::HeapFailFrom(1);
    EXPECT_EQ(Light(1, D3DDDI_LIGHT_DISABLE), 1);
    plat::win32::HeapFailNth(0);
    EXPECT_EQ(block->LightBuffer, before);
    EXPECT_EQ(block->LightRecordCount, 1u);
    EXPECT_EQ(block->LightBufferSize, 8u);
}

} // namespace
