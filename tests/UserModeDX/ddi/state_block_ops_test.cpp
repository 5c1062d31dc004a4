// State blocks on a device of their own: recording through the handlers, the table, execution through the
// handlers and the four kinds of capture. Expected values come from the blocks' description.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "UserModeDX/ddi/device_funcs.h"
#include "UserModeDX/ddi/state_block.h"
#include "handler_fixture.h"

namespace {

using orx_test::DevDoubles;
using orx_test::FakeSurface;
using orx_test::MarkLog;

// Direct3D 9 render state numbers. They index the value arrays directly and also appear as the
// first number of each pair in a block's RenderStateList.
constexpr uint32_t kZEnable = 7, kSrcBlend = 19, kCullMode = 22, kFogColor = 34;
// Block flags of the shader constants' integer and boolean registers.
constexpr uint32_t kFlagVertexBools = 0x80, kFlagVertexInts = 0x100, kFlagPixelBools = 0x4000, kFlagPixelInts = 0x8000;

// Every test starts with a device whose table entry 0 holds the shadow block, the one that
// settings reach when nothing is recording. The tests change state through the handlers or
// directly in the context `c`, then compare three places: the block under test, the context and
// the shadow block.
class StateBlocks : public orx_test::HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        c->caps0 = 8;
        shadow = AllocDeviceStateBlock();
        ASSERT_NE(shadow, nullptr);
        // The shadow block must be in entry 0 and current before any handler runs. EndStateBlock
        // is expected to make it current again, and the tests read the device's present settings
        // from it.
        ASSERT_EQ(SetStateBlockEntry(&device, 0, shadow), 0u);
        device.CurrentStateBlock = shadow;
    }
    void TearDown() override {
        // The blocks go before the base fixture is torn down, because DestroyStateBlocks still
        // needs the device that the base class provides.
        DestroyStateBlocks(&device);
        HandlerTest::TearDown();
    }
    // Sends a single render state through the real handler, so the same call either records into
    // the open block or changes the device, depending on whether a recording is running.
    void Rs(uint32_t state, uint32_t value) {
        const LH_STATE_ENTRY entry{state, value};
        SetRenderStateHandler(&device, 1, &entry);
    }
    // The value is pointer-sized because state 0 carries a texture pointer in it; the other states
    // pass plain numbers.
    void Tss(uint32_t stage, uint32_t state, uintptr_t value) {
        const LH_STAGE_STATE_ENTRY entry{stage, state, value};
        SetTextureStageStateHandler(&device, 1, &entry);
    }
    // Returns the table's own pointer, not a copy, so a test can keep it and watch a later capture
    // change the block. An empty entry gives null.
    STATE_BLOCK* Block(uint32_t handle) { return GetStateBlockEntry(&device, handle); }
    // Gives the device a light array in which every slot counts as present. Tests set just the
    // fields they care about and rely on the others being zero, such as InUse of a light that was
    // never created. The allocation is checked with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    FF_LIGHT* MakeLights(uint32_t count) {
        void* memory = nullptr;
        EXPECT_EQ(AllocTagged(count * sizeof(FF_LIGHT), TAG_GENERAL, &memory), 0u);
        vertex->LightArray.Lights = static_cast<FF_LIGHT*>(memory);
        vertex->LightArray.Capacity = vertex->LightArray.Count = count;
        return vertex->LightArray.Lights;
    }
    // `offset` is in bytes, not a record number, since records in the light buffer differ in
    // length: 8 bytes for enable or disable, 112 when light data follows. The header is copied
    // out, and the offset must lie on the start of a record inside the buffer, as nothing checks
    // it here.
    static D3DDDIARG_SETLIGHT LightRecord(const STATE_BLOCK* block, uint32_t offset) {
        D3DDDIARG_SETLIGHT record;
        std::memcpy(&record, static_cast<const uint8_t*>(block->LightBuffer) + offset, sizeof record);
        return record;
    }

    // The block in table entry 0. It mirrors the device's current settings, so it shows what
    // executing a block has left behind.
    STATE_BLOCK* shadow = nullptr;
};

TEST_F(StateBlocks, ARecordedBlockListsEachStateOnceAndExecutingMarksTheChange) {
    // Success is 1 here, not S_OK, unlike the create, capture and execute calls.
    EXPECT_EQ(BeginStateBlock(&device, 5, STATE_BLOCK_TYPE_RECORDED), 1);
    EXPECT_EQ(device.Recording, 1u);
    Rs(kZEnable, 0);
    Rs(kCullMode, 3);
    // Z enable is set a second time on purpose. The list must keep its first position and take the
    // new value, giving {7, 1}, {22, 3} rather than three entries.
    Rs(kZEnable, 1);
    Tss(1, 4, 2);
    // The texture binding goes to the stage at once and stays out of the block.
    FakeSurface* texture = NewSurface(4, 4);
    Tss(0, 0, reinterpret_cast<uintptr_t>(orx_test::AsSurface(texture)));
    EXPECT_EQ(c->stages[0].texture, orx_test::AsSurface(texture));
    EndStateBlock(&device);
    EXPECT_EQ(device.Recording, 0u);
    // With the shadow block current again, later settings no longer land in the finished block.
    EXPECT_EQ(device.CurrentStateBlock, shadow);

    STATE_BLOCK* block = Block(5);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Handle, 5u);
    EXPECT_EQ(block->Size, sizeof(STATE_BLOCK));
    ASSERT_EQ(block->RenderStateCount, 2u);
    EXPECT_EQ(block->RenderStateList[0][0], kZEnable);
    EXPECT_EQ(block->RenderStateList[0][1], 1u);
    EXPECT_EQ(block->RenderStateList[1][0], kCullMode);
    ASSERT_EQ(block->StageStateCount, 1u);
    EXPECT_EQ(block->StageStateList[0].State, 4u);
    // The context still has the old value: recording a state stores it in the block without
    // applying it. The same state becomes 1 only after the execution below.
    EXPECT_EQ(c->renderStates[kZEnable], 0u);

    // Emptied so that any mark found afterwards comes from the execution and not from the texture
    // binding above.
    MarkLog().clear();
    EXPECT_EQ(ExecuteStateBlock(&device, 5), S_OK);
    EXPECT_EQ(c->renderStates[kZEnable], 1u);
    EXPECT_EQ(c->renderStates[kCullMode], 3u);
    EXPECT_FALSE(MarkLog().empty());
    // Execution runs through the handlers with no recording open, so the shadow block picks up the
    // values along with the context.
    EXPECT_EQ(shadow->RenderStates[kCullMode], 3u);
    EXPECT_EQ(shadow->StageStates[1][4], 2u);
}

TEST_F(StateBlocks, TheTableGrowsByThousandsAndHandleZeroAndStrangersAreIgnored) {
    EXPECT_EQ(CreateStateBlock(&device, 1000, STATE_BLOCK_TYPE_RECORDED), S_OK);
    // Handle 1000 is also the table index. A capacity of 1000 would end at index 999, so the next
    // step, 2000, is needed.
    EXPECT_EQ(device.StateBlockCapacity, 2000u);
    // Creating a block must not leave a recording open, or the next state set would go into the
    // new block.
    EXPECT_EQ(device.Recording, 0u);
    ASSERT_NE(Block(1000), nullptr);
    EXPECT_EQ(Block(0), shadow);

    // Beyond the capacity, empty entries and the shadow block: nothing happens.
    EXPECT_EQ(DeleteStateBlock(&device, 5000), S_OK);
    // Index 999 lies within the capacity but was never filled, whereas 5000 above lies past the
    // end; both count as success.
    EXPECT_EQ(DeleteStateBlock(&device, 999), S_OK);
    EXPECT_EQ(DeleteStateBlock(&device, 0), S_OK);
    EXPECT_EQ(ExecuteStateBlock(&device, 0), S_OK);
    EXPECT_EQ(CaptureStateBlock(&device, 0), S_OK);
    EXPECT_EQ(CaptureStateBlock(&device, 7000), S_OK);
    EXPECT_EQ(Block(0), shadow);
    // Looking up handles 5000 and 7000 must not enlarge the table; only storing a block does that.
    EXPECT_EQ(device.StateBlockCapacity, 2000u);

    EXPECT_EQ(DeleteStateBlock(&device, 1000), S_OK);
    EXPECT_EQ(Block(1000), nullptr);
    // Deleting a neighbour leaves the shadow block in place, which the handlers depend on.
    EXPECT_EQ(Block(0), shadow);
}

TEST_F(StateBlocks, APixelBlockIsEmptyUntilCapturedAndThenAppliesThePixelStates) {
    Rs(kSrcBlend, 5);
    Rs(kZEnable, 1);
    Rs(kCullMode, 2); // a vertex state: not part of a pixel block
    Tss(2, 1, 4);
    ASSERT_EQ(CreateStateBlock(&device, 3, STATE_BLOCK_TYPE_PIXEL), S_OK);
    STATE_BLOCK* block = Block(3);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Type, STATE_BLOCK_TYPE_PIXEL);
    // Creating the block fixes its type only. The states set above are not in it until a capture
    // fills the lists.
    EXPECT_EQ(block->RenderStateCount, 0u);
    EXPECT_EQ(block->StageStateCount, 0u);

    EXPECT_EQ(CaptureStateBlock(&device, 3), S_OK);
    // The count comes from the fixed set of states belonging to the pixel type, not from how many
    // the test has set.
    EXPECT_EQ(block->RenderStateCount, 40u);
    EXPECT_EQ(block->StageStateCount, 27u * 8u); // 27 states of each of the chip's 8 stages
    EXPECT_EQ(block->RenderStates[kSrcBlend], 5u);
    // The device has cull mode 2 at this point, so the 0 shows that the capture skipped it.
    EXPECT_EQ(block->RenderStates[kCullMode], 0u);
    EXPECT_EQ(block->StageStates[2][1], 4u);
    // Interface above 4: no pixel shader handle; the pixel shader's integer and boolean constants are taken.
    EXPECT_EQ(block->StateFlags, kFlagPixelBools | kFlagPixelInts);

    // The device moves on; executing brings the pixel states back, the cull mode stays.
    Rs(kSrcBlend, 2);
    Rs(kCullMode, 3);
    // Each value is moved away from the captured one, otherwise the checks after execution would
    // pass even if nothing were applied.
    Tss(2, 1, 1);
    ExecuteStateBlock(&device, 3);
    EXPECT_EQ(c->renderStates[kSrcBlend], 5u);
    EXPECT_EQ(shadow->RenderStates[kSrcBlend], 5u);
    // Cull mode keeps the later value 3, because the block never held it.
    EXPECT_EQ(shadow->RenderStates[kCullMode], 3u);
    EXPECT_EQ(shadow->StageStates[2][1], 4u);
}

// Direct3D 9: capturing a block takes the current values of the shader constants it holds (a recorded block the
// registers it recorded, a vertex, pixel or all-state block every register of its side), and applying it sets
// them again, whatever the application set in between.
TEST_F(StateBlocks, CaptureTakesTheCurrentShaderConstantsAndApplyRestoresThem) {
    // Register counts for both shader sides. The registers used below, the highest being pixel
    // float register 7, all lie within them.
    limits[HW_LIMIT_VS_FLOAT_CONSTANTS] = 256;
    limits[HW_LIMIT_VS_INT_CONSTANTS] = limits[HW_LIMIT_VS_BOOL_CONSTANTS] = 16;
    limits[HW_LIMIT_PS_FLOAT_CONSTANTS] = 32;
    limits[HW_LIMIT_PS_INT_CONSTANTS] = limits[HW_LIMIT_PS_BOOL_CONSTANTS] = 16;
    using Setter = HRESULT (*)(LH_DEVICE*, const LH_SHADER_CONST_ARGS*);
    // Writes exactly one register. The temporary arrays passed to it live until the end of the
    // calling statement, so their data pointers remain valid throughout the call.
    const auto set = [&](Setter setter, uint32_t reg, const void* data) {
        const LH_SHADER_CONST_ARGS args{reg, 1, data};
        EXPECT_EQ(setter(&device, &args), S_OK);
    };
    const auto floats = [](float v) { return std::array<float, 4>{v, v + 1, v + 2, v + 3}; };
    // Mixes signs and magnitudes so that swapped or lost components show up: ints(50) is {50, -50,
    // 100, 0}.
    const auto ints = [](int32_t v) { return std::array<int32_t, 4>{v, -v, v * 2, 0}; };
    // Copies the register into a std::array so that == compares the four components; comparing the
    // raw arrays would compare addresses. The values are read from the context, not from the
    // shadow block.
    const auto vsFloat = [&](uint32_t r) { return std::to_array(c->vsFloatConstants[r]); };
    const auto psFloat = [&](uint32_t r) { return std::to_array(c->psFloatConstants[r]); };
    const auto vsInt = [&](uint32_t r) { return std::to_array(c->vsIntConstants[r]); };
    const auto psInt = [&](uint32_t r) { return std::to_array(c->psIntConstants[r]); };
    const int32_t on = 1, off = 0;

    // `vertex` and `pixel` say which side the block restores. A side marked false must keep the
    // values set after the capture.
    struct Case {
        const char* name;
        uint32_t type; // STATE_BLOCK_TYPE_*: the recorded block records c5, c7 (pixel), i2 and b3 of both sides
        bool vertex, pixel;
    };
    const Case cases[] = {
        {"recorded", STATE_BLOCK_TYPE_RECORDED, true, true},
        {"all state", STATE_BLOCK_TYPE_ALL, true, true},
        {"vertex state", STATE_BLOCK_TYPE_VERTEX, true, false},
        {"pixel state", STATE_BLOCK_TYPE_PIXEL, false, true},
    };
    // Raised before use, so the cases run on handles 11 to 14 and none meets a block left by an
    // earlier one.
    uint32_t handle = 10;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ++handle;
        if (k.type == STATE_BLOCK_TYPE_RECORDED) {
            // The recording uses 100 and false, values that differ from those set before the
            // capture. If capture failed to refresh the block, float register 5 would come back as
            // 100 instead of 1.
            ASSERT_EQ(BeginStateBlock(&device, handle, k.type), 1);
            set(SetVertexShaderConstHandler, 5, floats(100).data());
            set(SetPixelShaderConstHandler, 7, floats(100).data());
            set(SetVertexShaderConstIHandler, 2, ints(100).data());
            set(SetPixelShaderConstIHandler, 2, ints(100).data());
            set(SetVertexShaderConstBHandler, 3, &off);
            set(SetPixelShaderConstBHandler, 3, &off);
            EndStateBlock(&device);
        } else {
            ASSERT_EQ(CreateStateBlock(&device, handle, k.type), S_OK);
        }
        // The values at capture time.
        set(SetVertexShaderConstHandler, 5, floats(1).data());
        set(SetPixelShaderConstHandler, 7, floats(1).data());
        set(SetVertexShaderConstIHandler, 2, ints(1).data());
        set(SetPixelShaderConstIHandler, 2, ints(1).data());
        set(SetVertexShaderConstBHandler, 3, &on);
        set(SetPixelShaderConstBHandler, 3, &on);
        ASSERT_EQ(CaptureStateBlock(&device, handle), S_OK);
        // The application moves on; applying the block brings the captured values back on its side(s) only.
        set(SetVertexShaderConstHandler, 5, floats(50).data());
        set(SetPixelShaderConstHandler, 7, floats(50).data());
        set(SetVertexShaderConstIHandler, 2, ints(50).data());
        set(SetPixelShaderConstIHandler, 2, ints(50).data());
        set(SetVertexShaderConstBHandler, 3, &off);
        set(SetPixelShaderConstBHandler, 3, &off);
        ASSERT_EQ(ExecuteStateBlock(&device, handle), S_OK);
        // For the pixel block this expects {50, 51, 52, 53}, the later values, since the block has
        // no vertex constants; for the other three it expects {1, 2, 3, 4}.
        EXPECT_EQ(vsFloat(5), floats(k.vertex ? 1 : 50));
        EXPECT_EQ(vsInt(2), ints(k.vertex ? 1 : 50));
        EXPECT_EQ(c->vsBoolConstants[3], k.vertex ? 1u : 0u);
        EXPECT_EQ(psFloat(7), floats(k.pixel ? 1 : 50));
        EXPECT_EQ(psInt(2), ints(k.pixel ? 1 : 50));
        EXPECT_EQ(c->psBoolConstants[3], k.pixel ? 1u : 0u);
    }
}

TEST_F(StateBlocks, CaptureTurnsALightRecordToTheLightsPresentState) {
    FF_LIGHT* lights = MakeLights(4);
    // Both lights must be marked as in use, because capture stops at a record whose light is not.
    lights[1].InUse = 1;
    lights[1].Enabled = 1;
    lights[2].InUse = 1;
    lights[2].Enabled = 0;
    ASSERT_EQ(BeginStateBlock(&device, 2, STATE_BLOCK_TYPE_RECORDED), 1);
    const D3DDDIARG_SETLIGHT enable1{1, D3DDDI_LIGHT_ENABLE};
    const D3DDDIARG_SETLIGHT disable2{2, D3DDDI_LIGHT_DISABLE};
    // Enable and disable records carry no light data, hence the null third argument. Each takes 8
    // bytes, which puts the second record at offset 8.
    SetLightHandler(&device, &enable1, nullptr);
    SetLightHandler(&device, &disable2, nullptr);
    EndStateBlock(&device);
    STATE_BLOCK* block = Block(2);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->LightRecordCount, 2u);

    lights[1].Enabled = 0; // disabled since
    lights[2].Enabled = 1; // and the other way round
    // Capture keeps the records and their order and rewrites only the type of each from the
    // light's Enabled field, so the enable and disable recorded above trade places.
    CaptureStateBlock(&device, 2);
    EXPECT_EQ(LightRecord(block, 0).Index, 1u);
    EXPECT_EQ(LightRecord(block, 0).DataType, D3DDDI_LIGHT_DISABLE);
    EXPECT_EQ(LightRecord(block, 8).Index, 2u);
    EXPECT_EQ(LightRecord(block, 8).DataType, D3DDDI_LIGHT_ENABLE);

    // A record naming a light that is no longer created ends the walk.
    lights[1].InUse = 0;
    // Light 2 is now disabled, so a walk that reached its record would turn it into DISABLE. The
    // record still says ENABLE because the walk ended at light 1, which comes first.
    lights[2].Enabled = 0;
    CaptureStateBlock(&device, 2);
    EXPECT_EQ(LightRecord(block, 8).DataType, D3DDDI_LIGHT_ENABLE);
}

TEST_F(StateBlocks, ARecordedBlockRefreshesItsGeometryAndTransformsOnCapture) {
    ASSERT_EQ(BeginStateBlock(&device, 4, STATE_BLOCK_TYPE_RECORDED), 1);
    const D3DDDIARG_VIEWPORTINFO viewport{1, 2, 3, 4};
    SetViewportHandler(&device, &viewport);
    // State 2 is the view transform, recorded with an all-zero matrix so that whatever the capture
    // copies in is easy to tell apart.
    D3DDDIARG_SETTRANSFORM view{2, {}};
    SetTransformHandler(&device, &view);
    Rs(kFogColor, 0x11);
    EndStateBlock(&device);
    STATE_BLOCK* block = Block(4);
    ASSERT_NE(block, nullptr);

    Rs(kFogColor, 0x22);
    // Written straight into the context rather than through the handler. The capture therefore has
    // to read the context to find 10, 20, 30, 40 in place of the recorded 1, 2, 3, 4.
    c->viewport = {10, 20, 30, 40, 0.0f, 1.0f};
    for (uint32_t i = 0; i < 16; ++i)
        vertex->ViewMatrix[i] = static_cast<float>(i + 1);
    CaptureStateBlock(&device, 4);
    EXPECT_EQ(block->RenderStateList[0][1], 0x22u);
    EXPECT_EQ(block->Viewport[0], 10u);
    EXPECT_EQ(block->Viewport[3], 40u);
    // Slot 1 holds the view transform; the slot number differs from the state number 2 stored in
    // it.
    EXPECT_EQ(block->Transforms[1].State, 2u);
    EXPECT_EQ(block->Transforms[1].Matrix[15], 16.0f);
    // The context has a depth range, but the block recorded only a viewport. Capture refreshes
    // what a recorded block holds and adds nothing to it.
    EXPECT_EQ(block->StateFlags & STATE_BLOCK_FLAG_DEPTH_RANGE, 0u);
}

TEST_F(StateBlocks, AnAllStateBlockTakesViewportAndDepthRangeButNotTheWRange) {
    c->viewport = {5, 6, 640, 480, 0.25f, 0.75f};
    // The W range is given nonzero values so that the zero expected in the block proves it was
    // left out, rather than copied from an empty context.
    c->wNear = 1.0f;
    c->wFar = 9.0f;
    vertex->ProjectionMatrix[0] = 3.0f;
    vertex->TextureMatrices[5][1] = 7.0f;
    vertex->Material[0] = 0.5f;
    ASSERT_EQ(CreateStateBlock(&device, 6, STATE_BLOCK_TYPE_ALL), S_OK);
    CaptureStateBlock(&device, 6);
    const STATE_BLOCK* block = Block(6);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->RenderStateCount, 74u);
    // Twice as many stages as a pixel block takes: 27 states for 16 stages make 432 entries,
    // against 216.
    EXPECT_EQ(block->StageStateCount, 27u * 16u);
    const uint32_t geometry = STATE_BLOCK_FLAG_VIEWPORT | STATE_BLOCK_FLAG_DEPTH_RANGE;
    EXPECT_EQ(block->StateFlags & geometry, geometry);
    EXPECT_EQ(block->StateFlags & STATE_BLOCK_FLAG_W_RANGE, 0u);
    EXPECT_EQ(block->Viewport[2], 640u);
    EXPECT_EQ(block->DepthRange[1], 0.75f);
    EXPECT_EQ(block->WRange[1], 0.0f);
    // One bit for each of six clip planes, all set even though the test defines none.
    EXPECT_EQ(block->ClipPlaneMask, 0x3Fu);
    // Every transform slot with its state number, in slot order; the material.
    const uint32_t states[14] = {256, 2, 3, 16, 17, 18, 19, 257, 258, 259, 20, 21, 22, 23};
    for (uint32_t k = 0; k < 14; ++k)
        EXPECT_EQ(block->Transforms[k].State, states[k]) << k;
    EXPECT_EQ(block->Transforms[2].Matrix[0], 3.0f);
    EXPECT_EQ(block->Transforms[11].Matrix[1], 7.0f); // TEXTURE5
    // The fourteen bits from bit 2 upwards match the fourteen transform slots, giving 0xFFFD in
    // total. Bit 1 stays clear here, where no lights exist, and is set in the vertex block test
    // that captures some.
    EXPECT_EQ(block->LightingFlags, 0x1u | (0x3FFFu << 2));
    EXPECT_EQ(block->Material[0], 0.5f);
}

TEST_F(StateBlocks, AVertexBlockRebuildsTheLightBufferFromTheCreatedLights) {
    FF_LIGHT* lights = MakeLights(3);
    lights[0].InUse = 1;
    lights[0].DataSet = 1;
    lights[0].Enabled = 1;
    lights[0].Words[0] = 3; // the light's type
    // Light 1 is left uncreated between two created ones, and light 2 has neither data nor the
    // enabled flag.
    lights[2].InUse = 1;
    ASSERT_EQ(CreateStateBlock(&device, 8, STATE_BLOCK_TYPE_VERTEX), S_OK);
    Rs(kCullMode, 2);
    CaptureStateBlock(&device, 8);
    const STATE_BLOCK* block = Block(8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->RenderStateCount, 38u);
    EXPECT_EQ(block->StageStateCount, 2u * 8u);
    EXPECT_EQ(block->RenderStates[kCullMode], 2u);
    // Light 0 yields a data record and an enable record, light 1 nothing, and light 2 a disable
    // record alone because it has no data.
    ASSERT_EQ(block->LightRecordCount, 3u);
    // The data record is an 8-byte header plus the 104 bytes of a Direct3D light, 112 in all. The
    // records therefore start at 0, 112 and 120, and the buffer ends at 128.
    EXPECT_EQ(block->LightBufferSize, 112u + 8u + 8u);
    EXPECT_EQ(block->LightingFlags & 0x2u, 0x2u);
    EXPECT_EQ(LightRecord(block, 0).DataType, D3DDDI_LIGHT_DATA);
    uint32_t type = 0;
    // Skips the 8-byte header to read the first word of the light data, where the type is stored.
    std::memcpy(&type, static_cast<const uint8_t*>(block->LightBuffer) + 8, sizeof type);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(LightRecord(block, 112).DataType, D3DDDI_LIGHT_ENABLE);
    EXPECT_EQ(LightRecord(block, 120).Index, 2u);
    EXPECT_EQ(LightRecord(block, 120).DataType, D3DDDI_LIGHT_DISABLE);
}

TEST_F(StateBlocks, ExecutingBindsTheDeclarationFirstThenTheVertexShader) {
    ASSERT_EQ(BeginStateBlock(&device, 9, STATE_BLOCK_TYPE_RECORDED), 1);
    // The shader is recorded before the declaration, the reverse of the expected binding order, so
    // the test fails if execution simply replays the recording. The handles are plain numbers that
    // are only compared.
    SetVertexShaderFuncHandler(&device, reinterpret_cast<D3DDDI_HANDLE>(uintptr_t{7}));
    SetVertexShaderDeclHandler(&device, reinterpret_cast<D3DDDI_HANDLE>(uintptr_t{3}));
    EndStateBlock(&device);
    const STATE_BLOCK* block = Block(9);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->VertexShaderHandle, 7u);
    EXPECT_EQ(block->VertexDeclHandle, 3u);

    // Cleared so that the log holds only the calls made by the execution.
    DevDoubles().log.clear();
    ExecuteStateBlock(&device, 9);
    std::vector<std::pair<std::string, uintptr_t>> binds;
    // Other calls made during execution are skipped; only the relative order of these two binds
    // matters.
    for (const orx_test::DeviceCall& call : DevDoubles().log)
        if (call.name == "HalSetVertexShaderDecl" || call.name == "HalSetVertexShaderFunc")
            binds.push_back({call.name, call.args.size() > 1 ? call.args[1] : 0});
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_EQ(binds[0].first, "HalSetVertexShaderDecl");
    EXPECT_EQ(binds[1].first, "HalSetVertexShaderFunc");
    EXPECT_EQ(shadow->VertexShaderHandle, 7u);
    EXPECT_EQ(shadow->VertexDeclHandle, 3u);
}

TEST_F(StateBlocks, StreamFrequenciesAreRecordedCapturedAndRestored) {
    // Direct3D 9 frequency words: the indexed-data and instance-data flags with their counts.
    constexpr uint32_t kIndexed = 0x40000000, kInstance = 0x80000000;
    const auto freq = [&](uint32_t stream, uint32_t value) {
        EXPECT_EQ(LH_SetStreamSourceFreq(&device, stream, value), S_OK);
    };
    struct Case {
        const char* name;
        uint32_t type;
        // what applying the block leaves in streams 1, 5 and 9 (the block records 1 and 5; 9 only by capture)
        uint32_t stream1, stream5, stream9;
    };
    // The captured, later and recorded values all differ for each stream, so the final value tells
    // which step it came from.
    const uint32_t captured1 = kIndexed | 4, captured5 = kInstance | 1, captured9 = kIndexed | 2;
    const uint32_t later1 = kIndexed | 9, later5 = 1, later9 = kInstance | 3;
    const Case cases[] = {
        // a recorded block holds the streams it recorded, with the values capture took
        {"recorded", STATE_BLOCK_TYPE_RECORDED, captured1, captured5, later9},
        // vertex and all-state blocks hold every stream
        {"vertex state", STATE_BLOCK_TYPE_VERTEX, captured1, captured5, captured9},
        {"all state", STATE_BLOCK_TYPE_ALL, captured1, captured5, captured9},
        // a pixel block holds none
        {"pixel state", STATE_BLOCK_TYPE_PIXEL, later1, later5, later9},
    };
    uint32_t handle = 30;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ++handle;
        if (k.type == STATE_BLOCK_TYPE_RECORDED) {
            ASSERT_EQ(BeginStateBlock(&device, handle, k.type), 1);
            // The count 100 must never appear in the results, because the capture replaces it with
            // the values set afterwards.
            freq(1, kIndexed | 100);
            freq(5, kInstance | 100);
            EndStateBlock(&device);
            // One bit per recorded stream: bits 1 and 5 give 0x22. Stream 9 is absent, which is
            // why the recorded case expects it to keep its later value.
            EXPECT_EQ(Block(handle)->StreamFrequencyMask, (1u << 1) | (1u << 5));
        } else {
            ASSERT_EQ(CreateStateBlock(&device, handle, k.type), S_OK);
        }
        freq(1, captured1);
        freq(5, captured5);
        freq(9, captured9);
        ASSERT_EQ(CaptureStateBlock(&device, handle), S_OK);
        freq(1, later1);
        freq(5, later5);
        freq(9, later9);
        ASSERT_EQ(ExecuteStateBlock(&device, handle), S_OK);
        EXPECT_EQ(shadow->StreamFrequencies[1], k.stream1);
        EXPECT_EQ(shadow->StreamFrequencies[5], k.stream5);
        EXPECT_EQ(shadow->StreamFrequencies[9], k.stream9);
    }
    // Outside a recording nothing is listed; a stream past the sixteen is refused and changes nothing.
    const uint32_t mask = Block(handle)->StreamFrequencyMask;
    freq(3, 2);
    EXPECT_EQ(Block(handle)->StreamFrequencyMask, mask);
    // Valid streams are 0 to 15, so 16 is the first number refused.
    EXPECT_EQ(LH_SetStreamSourceFreq(&device, 16, 5), E_INVALIDARG);
    EXPECT_EQ(shadow->StreamFrequencies[3], 2u);
}

TEST_F(StateBlocks, BeginReusesAnExistingBlockAndTheStateSetEntryPassesTheType) {
    ASSERT_EQ(CreateStateBlock(&device, 2, STATE_BLOCK_TYPE_PIXEL), S_OK);
    STATE_BLOCK* first = Block(2);
    CaptureStateBlock(&device, 2);
    ASSERT_EQ(BeginStateBlock(&device, 2, STATE_BLOCK_TYPE_RECORDED), 1);
    // The same pointer is current again, so beginning on a used handle neither allocates a second
    // block nor invalidates pointers to the first.
    EXPECT_EQ(device.CurrentStateBlock, first);
    EndStateBlock(&device);
    EXPECT_EQ(Block(2), first);
    EXPECT_EQ(first->Type, STATE_BLOCK_TYPE_RECORDED);
    EXPECT_EQ(first->RenderStateCount, 40u); // reused without clearing

    // The third field is the block type and matters at the beginning; the matching end passes 0
    // and the type given at the start stays. The entry returns S_OK although BeginStateBlock
    // itself returns 1.
    D3DHAL_DP2STATESET begin{D3DHAL_STATESETBEGIN, 11, STATE_BLOCK_TYPE_VERTEX};
    EXPECT_EQ(LH_StateSet(&device, &begin), S_OK);
    D3DHAL_DP2STATESET end{D3DHAL_STATESETEND, 11, 0};
    EXPECT_EQ(LH_StateSet(&device, &end), S_OK);
    ASSERT_NE(Block(11), nullptr);
    EXPECT_EQ(Block(11)->Type, STATE_BLOCK_TYPE_VERTEX);

    // A Begin while a block records ends that recording first: its block is kept under its handle.
    ASSERT_EQ(BeginStateBlock(&device, 12, STATE_BLOCK_TYPE_RECORDED), 1);
    Rs(kCullMode, 3);
    // No EndStateBlock was called for handle 12. Creating 13 has to close it, and the single cull
    // mode entry shows that the recorded content survived.
    ASSERT_EQ(CreateStateBlock(&device, 13, STATE_BLOCK_TYPE_PIXEL), S_OK);
    EXPECT_EQ(device.Recording, 0u);
    ASSERT_NE(Block(12), nullptr);
    EXPECT_EQ(Block(12)->RenderStateCount, 1u);
    ASSERT_NE(Block(13), nullptr);
}

} // namespace
