// The engine operations inside a real 3D context: created, initialised and released by the 3D context module
// on a hardware context with a real adapter and command-buffer manager wired to the runtime's render stand-in.
// The doubles of this program hand every call to the real functions here (real neighbours on).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/engine/engine.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/process_state_services.h"
#include "UserModeDX/hal/request_service.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "doubles/real_neighbours.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/runtime/d3d9_shader_tokens.h"
#include "platform/runtime/render_standin.h"
#include "platform/win32/control.h"
#include "support/adapter_info_builder.h"

namespace {

class EngineContext : public ::testing::Test {
protected:
    void SetUp() override {
        orx_test::UseRealNeighbours(true);
        plat::ResetKernel();
        plat::reg::Reset();
        plat::win32::ResetWin32();
        ResetDriverProcessState();
        ResetContext3DProcessState();
        ResetEngineProcessState();
        plat::runtime::ResetRenderStandIn();
        ASSERT_NE(CreatePrivateHeap(), 0u);
        info = orx_test::AdapterInfoBuilder().Build();
        context.Kind = HAL_CONTEXT_KIND_DEVICE;
        context.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
        context.Marker = HAL_CONTEXT_MARKER;
        context.AdapterInfo = &info;
        owner = &context;
        context.OwnerSlot = &owner;
        context.EngineLimits = limits;
        ASSERT_EQ(CreateHwAdapter(&context, &context.HwAdapter), HAL_OK);
        callbacks = plat::runtime::RenderOnlyCallbacks();
        context.RuntimeCallbacks = &callbacks;
        context.RuntimeDevice = &deviceToken;
        ASSERT_EQ(CreateCmdBufManager(&context, &context.CmdBufManager), HAL_OK);
        plat::runtime::RenderBuffers b = plat::runtime::TakeInitialRenderBuffers();
        context.CommandBuffer = static_cast<uint32_t*>(b.commandBuffer);
        context.CommandBufferSize = b.commandBufferSize;
        context.AllocationList = b.allocationList;
        context.AllocationListSize = b.allocationListSize;
        context.PatchLocationList = b.patchLocationList;
        context.PatchLocationListSize = b.patchLocationListSize;
        baseline = plat::win32::HeapLiveBlocks();
    }
    void TearDown() override {
        for (CONTEXT_3D* c : made)
            ReleaseContext3D(&context, c);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), baseline);
        EXPECT_EQ(EngineSharedWorkArea(), nullptr);
        DestroyCmdBufManager(&context, &context.CmdBufManager);
        DestroyHwAdapter(&context, &context.HwAdapter);
        ResetContext3DProcessState();
        ResetEngineProcessState();
        plat::runtime::ResetRenderStandIn();
        ResetRequestServiceState();
        ResetDriverProcessState();
        plat::win32::ResetWin32();
        plat::reg::Reset();
        plat::ResetKernel();
        orx_test::UseRealNeighbours(false);
    }

    // A 3D context of the adapter's chip and the given family, made current.
    CONTEXT_3D* Make(uint32_t family) {
        context.HwAdapter->GpuInfo[0].Head.FamilyIndex = family;
        CONTEXT_3D* c = nullptr;
        EXPECT_EQ(CreateContext3D(&context, &c), HAL_OK);
        if (!c)
            return nullptr;
        made.push_back(c);
        EXPECT_EQ(InsertContext3D(&context, c), HAL_OK);
        EXPECT_EQ(SelectContext3D(&context, c), HAL_OK);
        return c;
    }
    // Reserves, writes and commits one packet of a class.
    void Emit(uint32_t packetClass, uint32_t word) {
        uint32_t* at = nullptr;
        CMDBUF_RESERVE_REQUEST request{1, packetClass, &at, 0};
        ASSERT_EQ(CmdBufReserve(&context, &request), HAL_OK);
        ASSERT_NE(at, nullptr);
        *at = word;
        uint32_t n = 1;
        CmdBufCommit(&context, &n);
    }
    std::vector<uint32_t> Committed() {
        return std::vector<uint32_t>(context.CommandBuffer,
                                     context.CommandBuffer + context.CmdBufManager->SubmitState->Position);
    }

    UMD_ADAPTER_INFO info{};
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    HAL_CONTEXT context{};
    HAL_CONTEXT* owner = nullptr;
    D3DDDI_DEVICECALLBACKS callbacks{};
    uint32_t deviceToken = 0;
    size_t baseline = 0;
    std::vector<CONTEXT_3D*> made;
};

TEST_F(EngineContext, CreationRunsTheEngineInitialisation) {
    CONTEXT_3D* c = Make(0);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->shaderSupport, nullptr);
    EXPECT_NE(c->state.regDirtyList, nullptr);
    EXPECT_EQ(c->state.handlerTable, c->state.handlerCopy);
    EXPECT_EQ(c->ops->pfnUploadConstants, &EngineUploadConstants);
    EXPECT_EQ(c->driverVsConstants[2][1], 0.5f);
    EXPECT_EQ(c->state.regImage->words[IMG_REG_1A00], 0x40000000u); // the register defaults ran
    EXPECT_EQ(c->caps0, limits[HW_LIMIT_TEXTURE_STAGES]);
    EXPECT_NE(EngineSharedWorkArea(), nullptr);
}

TEST_F(EngineContext, ClassSwitchesOfAFamilyOneContextWriteTheFenceMarker) {
    CONTEXT_3D* c = Make(1);
    ASSERT_NE(c, nullptr);
    c->state.regImage->words[IMG_REG_2068] = 0x00C0FFEE;
    Emit(3, 0x11111111); // another engine's packet first, whatever came before
    const uint32_t start = context.CmdBufManager->SubmitState->Position;
    Emit(CMDBUF_CLASS_3D_FIRST, 0x22222222);     // to the 3D engine: the marker first
    Emit(CMDBUF_CLASS_3D_FIRST + 2, 0x33333333); // still the 3D engine
    Emit(4, 0x44444444);                         // away from it: the marker first
    std::vector<uint32_t> all = Committed();
    EXPECT_EQ(
        std::vector<uint32_t>(all.begin() + start, all.end()),
        (std::vector<uint32_t>{0x9EE02069, 0x00C0FFEE, 0x22222222, 0x33333333, 0x9EE02069, 0x00C0FFEE, 0x44444444}));
}

TEST_F(EngineContext, AFamilyZeroContextWritesNoMarker) {
    CONTEXT_3D* c = Make(0);
    ASSERT_NE(c, nullptr);
    const uint32_t start = context.CmdBufManager->SubmitState->Position;
    Emit(3, 0x11111111);
    Emit(CMDBUF_CLASS_3D_FIRST, 0x22222222);
    Emit(4, 0x44444444);
    std::vector<uint32_t> all = Committed();
    EXPECT_EQ(std::vector<uint32_t>(all.begin() + start, all.end()),
              (std::vector<uint32_t>{0x11111111, 0x22222222, 0x44444444}));
}

TEST_F(EngineContext, TheDefaultStateMarksTheNewContext) {
    CONTEXT_3D* c = Make(0);
    ASSERT_NE(c, nullptr);
    LH_DEVICE device{};
    device.Hal = &context;
    SetStateMisuseStop(0);
    EXPECT_EQ(LoadDefaultState(&device), 1u);
    SetStateMisuseStop(1);
    EXPECT_EQ(c->anyDirty, 1u);
    // Class 1 of the hardware table starts with RSID_VERTEX_LIGHTING; the slots came from the context's own handler
    // table.
    ASSERT_GT(c->dirtyGroups[1].count, 0u);
    EXPECT_EQ(c->dirtyGroups[1].ids[0], RSID_VERTEX_LIGHTING);
    EXPECT_EQ(c->dirtyGroups[0].mask[c->dirtyGroups[0].slot[RSID_WRAP]], 0xFFu);
}

// The engine's teardown releases its blit context; the release frees the vertex declaration the 3D copies made
// and bound in it, with the context's other blocks, and puts the device's own context back as current. The
// fixture checks that the heap is back where it started (a declaration record left behind is one block more).
TEST_F(EngineContext, ResourceEngineTeardownFreesTheBlitContextsDeclarations) {
    CONTEXT_3D* device = Make(0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(CreateResourceEngine(&context, &context.ResourceEngine), RE_OK);
    // The blit context as the first 3D copy makes it; the engine owns it, so the fixture does not release it.
    CONTEXT_3D* blit = nullptr;
    ASSERT_EQ(CreateContext3D(&context, &blit), HAL_OK);
    ASSERT_NE(blit, nullptr);
    context.ResourceEngine->Blt3DContext = blit;
    ASSERT_EQ(InsertContext3D(&context, blit), HAL_OK);
    ASSERT_EQ(SelectContext3D(&context, blit), HAL_OK);
    constexpr int32_t kDeclHandle = 1;
    D3DDDIVERTEXELEMENT elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                      {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}};
    VS_DECL_CREATE_ARGS create{kDeclHandle, elements, 2};
    ASSERT_EQ(HalCreateVertexShaderDecl(&context, &create), 0u);
    SHADER_HANDLE_ARGS bind{kDeclHandle, 0};
    HalSetVertexShaderDecl(&context, &bind);
    ASSERT_NE(blit->declTable[kDeclHandle], nullptr);
    EXPECT_EQ(blit->currentDecl, blit->declTable[kDeclHandle]);
    ASSERT_EQ(SelectContext3D(&context, device), HAL_OK);

    ASSERT_EQ(DestroyResourceEngine(&context, &context.ResourceEngine), RE_OK);
    EXPECT_EQ(context.ResourceEngine, nullptr);
    EXPECT_EQ(context.Current3D, device);
}

// A declaration the device refuses names nothing: the device layer gives its handle number back, so the
// 3D context keeps no record for it (the handle's slot stays empty and the heap is where it was), and a good
// declaration on the same handle afterwards is created and deleted as any other. Each refusal below is one
// Direct3D 9 gives for an element array (a texture-coordinate index above 7, a stream above 15, a type past
// the last declaration type, a method other than the default) or a legacy declaration of more elements than
// the hardware layout holds.
TEST_F(EngineContext, ARefusedDeclarationLeavesNoRecordAtItsHandle) {
    CONTEXT_3D* c = Make(0);
    ASSERT_NE(c, nullptr);
    constexpr int32_t kHandle = 3;
    constexpr uint8_t kPastTheLastType = 18; // D3DDECLTYPE_UNUSED is 17
    struct Case {
        const char* what;
        D3DDDIVERTEXELEMENT second;
    };
    const Case cases[] = {
        {"texture coordinates 13", {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 13}},
        {"stream 16", {16, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}},
        {"a type past the last", {0, 12, kPastTheLastType, 0, D3DDECLUSAGE_TEXCOORD, 0}},
        {"a method other than the default", {0, 12, D3DDECLTYPE_FLOAT2, 1, D3DDECLUSAGE_TEXCOORD, 0}},
    };
    const size_t before = plat::win32::HeapLiveBlocks();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const D3DDDIVERTEXELEMENT elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, k.second};
        VS_DECL_CREATE_ARGS create{kHandle, elements, 2};
        EXPECT_NE(HalCreateVertexShaderDecl(&context, &create), 0u);
        ASSERT_GT(c->declCount, static_cast<uint32_t>(kHandle)); // the array grew and keeps its length
        EXPECT_EQ(c->declTable[kHandle], nullptr);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
    }
    // A legacy declaration (declaration tokens, no shader) of 33 elements in one stream.
    std::vector<uint32_t> tokens{D3DVSD_STREAM(0)};
    for (uint32_t i = 0; i < 33; ++i)
        tokens.push_back(D3DVSD_REG(i % 16, D3DDECLTYPE_FLOAT1));
    tokens.push_back(D3DVSD_END());
    SHADER_CREATE_ARGS legacy{kHandle, nullptr, tokens.data(), 0, 0};
    EXPECT_NE(HalCreateVertexShaderLegacy(&context, &legacy), 0u);
    EXPECT_EQ(c->declTable[kHandle], nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);

    // The handle number, given out again, takes a good declaration; deleting it leaves the heap as it was.
    const D3DDDIVERTEXELEMENT good[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}};
    VS_DECL_CREATE_ARGS create{kHandle, good, 2};
    ASSERT_EQ(HalCreateVertexShaderDecl(&context, &create), 0u);
    ASSERT_NE(c->declTable[kHandle], nullptr);
    EXPECT_EQ(c->declTable[kHandle]->Decl.RealElementCount, 2u);
    // A refused create over a handle that holds a record leaves the record to the handle's delete (it may be
    // bound).
    const D3DDDIVERTEXELEMENT bad[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 13}};
    VS_DECL_CREATE_ARGS over{kHandle, bad, 1};
    EXPECT_NE(HalCreateVertexShaderDecl(&context, &over), 0u);
    EXPECT_NE(c->declTable[kHandle], nullptr);
    SHADER_HANDLE_ARGS remove{kHandle, 1};
    EXPECT_EQ(HalDeleteVertexShaderDecl(&context, &remove), 0u);
    EXPECT_EQ(c->declTable[kHandle], nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
}

} // namespace
