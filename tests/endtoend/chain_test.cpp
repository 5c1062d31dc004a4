// The whole chain from a fresh process: the user-mode driver opened by the runtime stand-in, whose callbacks
// go through the graphics kernel into the miniport and the adapter model. The device's default state is
// validated and emitted, one flush carries it with a sync record's fence, and the fence comes back.
#include <cstring>
#include <map>
#include <set>

#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/context3d.h"
#include "UserModeDX/hal/engine_emit.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/sync_record.h"
#include "UserModeDX/state/reg_image.h"
#include "gpu_fixture.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/kernel_runtime.h"
#include "platform/win32/control.h"
#include "tools/lib/command_stream.h"

namespace {

using orx_test::GpuTest;
using orx_test::kApp;
using orx_tools::PacketKind;

class ChainTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        plat::win32::ResetWin32();
        ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
    }
    void TearDown() override {
        runtime_.reset();
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        GpuTest::TearDown();
        plat::win32::ResetWin32();
    }
    HRESULT OpenAdapter() {
        runtime_ = std::make_unique<plat::runtime::KernelRuntime>(*gpu_, kApp);
        runtime_->PrepareOpenAdapter(&open_, &adapterFuncs_);
        return ::OpenAdapter(&open_);
    }
    HRESULT CreateDevice(D3DDDIARG_CREATEDEVICE& create, D3DDDI_DEVICEFUNCS& funcs,
                         plat::runtime::KernelDevice** device) {
        *device = runtime_->CreateDevice(&create);
        if (!*device)
            return E_FAIL;
        create.Interface = 9;
        create.Version = 1;
        create.pDeviceFuncs = &funcs;
        return adapterFuncs_.pfnCreateDevice(open_.hAdapter, &create);
    }
    static HAL_CONTEXT* Hal(const D3DDDIARG_CREATEDEVICE& create) {
        auto* device = static_cast<UMD_DEVICE*>(create.hDevice);
        return device && device->LhDevice ? device->LhDevice->Hal : nullptr;
    }
    void CloseDevice(D3DDDIARG_CREATEDEVICE& create, D3DDDI_DEVICEFUNCS& funcs, plat::runtime::KernelDevice* device) {
        EXPECT_EQ(funcs.pfnDestroyDevice(create.hDevice), S_OK);
        EXPECT_EQ(runtime_->DestroyDevice(device), STATUS_SUCCESS);
    }

    // The image index of a register of the block table (and its block), or -1.
    static int ImageIndex(uint32_t reg, uint32_t* blockNumber) {
        for (uint32_t b = 1; b < HW_REG_BLOCK_COUNT; ++b) {
            const HW_REG_BLOCK& block = kHwRegBlocks[b];
            if (block.registerCount && reg >= block.firstRegister &&
                reg < block.firstRegister + 4u * block.registerCount && (reg - block.firstRegister) % 4 == 0) {
                *blockNumber = b;
                return block.firstIndex + (reg - block.firstRegister) / 4;
            }
        }
        return -1;
    }

    std::unique_ptr<plat::runtime::KernelRuntime> runtime_;
    D3DDDIARG_OPENADAPTER open_{};
    D3DDDI_ADAPTERFUNCS adapterFuncs_{};
};

TEST_F(ChainTest, OneFlushCarriesTheDefaultStateAndTheSyncRecordSeesItsFence) {
    plat::dxgk::GpuOptions options;
    options.agpApertureBytes = 0x1000000;
    options.engineWordsPerStep = 256; // the engine runs only while the kernel schedules it
    Start(options);
    ASSERT_EQ(OpenAdapter(), S_OK);
    EXPECT_GE(runtime_->CallCount("pfnQueryAdapterInfoCb"), 1u);
    D3DDDIARG_CREATEDEVICE create{};
    D3DDDI_DEVICEFUNCS funcs{};
    plat::runtime::KernelDevice* device = nullptr;
    ASSERT_EQ(CreateDevice(create, funcs, &device), S_OK);
    HAL_CONTEXT* hal = Hal(create);
    ASSERT_NE(hal, nullptr);
    ASSERT_NE(hal->Current3D, nullptr);
    // Whatever creation left in the buffer goes first, so that the next submission is the emission alone.
    ASSERT_EQ(funcs.pfnFlush(create.hDevice), S_OK);
    ASSERT_EQ(gpu_->WaitIdle(), STATUS_SUCCESS);
    const size_t before = gpu_->Submissions().size();

    SYNC_RECORD* record = nullptr;
    ASSERT_EQ(HwCreateSyncRecord(hal, &record), 0u);
    ASSERT_NE(record, nullptr);
    // What the first validation of a draw does after creation: begin the validation, then the full emission
    // of the register set through the context's row. (The draw's own validation stops earlier while the vertex
    // program's validation is not built.)
    CONTEXT_3D_OPS* ops = hal->Current3D->ops;
    ASSERT_NE(ops->pfnBeginValidate, nullptr);
    ASSERT_NE(ops->pfnEmitDirtyState, nullptr);
    ops->pfnBeginValidate(hal);
    EXPECT_EQ(ops->pfnEmitDirtyState(hal, EMIT_KIND_FULL), 0u);
    HwIssueSyncRecord(hal, record);
    ASSERT_EQ(funcs.pfnFlush(create.hDevice), S_OK);
    ASSERT_EQ(gpu_->Submissions().size(), before + 1);
    const plat::dxgk::GpuSubmission& s = gpu_->Submissions().back();

    // Not done while the engine has not reached the fence; done once the kernel saw the submission's fence.
    HwQuerySyncRecord(hal, record);
    EXPECT_EQ(record->Done, 0u);
    ASSERT_EQ(gpu_->WaitForFence(s.fence), STATUS_SUCCESS);
    HwQuerySyncRecord(hal, record);
    EXPECT_EQ(record->Done, 1u);

    // The stream packet by packet: register packets of the register blocks and sync words, then the sync
    // record's fence, then the trailer. Every register value is the driver's shadow value, except the words
    // the driver computes while writing (the render-target adjustment of block 21, the border colours of
    // block 47) and the words left to the patch.
    const std::vector<orx_tools::Packet> packets = orx_tools::DecodeCommandStream(s.command, true);
    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(packets.back().kind, PacketKind::Trailer);
    EXPECT_TRUE(packets.back().trailerValid);
    EXPECT_EQ(packets[packets.size() - 2], orx_tools::FencePacket(record->SlotIndex, record->Target, false));
    std::set<uint32_t> patched;
    for (const D3DDDI_PATCHLOCATIONLIST& p : s.patches)
        patched.insert(p.PatchOffset / 4);
    const HW_REG_IMAGE* image = Context3DState(hal->Current3D)->regImage;
    std::set<uint32_t> blocks;
    size_t registers = 0;
    for (size_t i = 0; i + 2 < packets.size(); ++i) {
        const orx_tools::Packet& p = packets[i];
        SCOPED_TRACE(orx_tools::FormatPacket(p).substr(0, 60));
        ASSERT_TRUE(p.kind == PacketKind::Registers || p.kind == PacketKind::Sync);
        if (p.kind != PacketKind::Registers)
            continue;
        for (uint32_t k = 0; k < p.count; ++k) {
            const uint32_t reg = p.reg + 4 * k;
            uint32_t block = 0;
            const int index = ImageIndex(reg, &block);
            if (index < 0)
                continue;
            blocks.insert(block);
            ++registers;
            const bool computed = (kEmitBlocks[block].flags & EMIT_TARGET_ADJUST) ||
                                  kHwRegBlocks[block].form == HW_REG_FORM_COMPUTED || patched.count(p.offset + 1 + k);
            if (!computed) {
                EXPECT_EQ(p.values[k], image->words[index]) << std::hex << reg;
            }
        }
    }
    EXPECT_GT(registers, 100u) << "the default state covers the register blocks";
    EXPECT_GT(blocks.size(), 15u);
    // The engine ran the patched DMA buffer: its register file holds the last value of every register the
    // buffer wrote, patched words included.
    std::map<uint32_t, uint32_t> last;
    for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(s.dma, false))
        if (p.kind == PacketKind::Registers)
            for (uint32_t k = 0; k < p.count; ++k)
                last[p.reg + 4 * k] = p.values[k];
    for (const auto& [reg, value] : last) {
        EXPECT_EQ(gpu_->Engine().EngineRegister(reg), value) << std::hex << reg;
    }
    EXPECT_EQ(gpu_->Engine().UnknownWords(), 0u);

    HwDestroySyncRecord(hal, record);
    CloseDevice(create, funcs, device);
    EXPECT_EQ(adapterFuncs_.pfnCloseAdapter(open_.hAdapter), S_OK);
    EXPECT_EQ(runtime_->LiveAllocations(), 0u);
    gpu_->Stop();
    EXPECT_EQ(plat::PoolLiveBlocks(), 0u) << plat::PoolLeakReport();
}

TEST_F(ChainTest, TwoDevicesFlushInterleavedAndEachSyncRecordSeesOnlyItsOwnFence) {
    plat::dxgk::GpuOptions options;
    options.agpApertureBytes = 0x1000000;
    Start(options);
    ASSERT_EQ(OpenAdapter(), S_OK);
    D3DDDIARG_CREATEDEVICE create[2]{};
    D3DDDI_DEVICEFUNCS funcs[2]{};
    plat::runtime::KernelDevice* device[2]{};
    SYNC_RECORD* record[2]{};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(CreateDevice(create[i], funcs[i], &device[i]), S_OK);
        ASSERT_EQ(HwCreateSyncRecord(Hal(create[i]), &record[i]), 0u);
    }
    EXPECT_NE(record[0]->SlotIndex, record[1]->SlotIndex);
    // Device 0 flushes while the engine runs; then the engine stalls, device 1 flushes.
    HwIssueSyncRecord(Hal(create[0]), record[0]);
    ASSERT_EQ(funcs[0].pfnFlush(create[0].hDevice), S_OK);
    ASSERT_EQ(gpu_->WaitIdle(), STATUS_SUCCESS);
    gpu_->Engine().Halt();
    HwIssueSyncRecord(Hal(create[1]), record[1]);
    ASSERT_EQ(funcs[1].pfnFlush(create[1].hDevice), S_OK);
    for (int i = 0; i < 2; ++i)
        HwQuerySyncRecord(Hal(create[i]), record[i]);
    EXPECT_EQ(record[0]->Done, 1u);
    EXPECT_EQ(record[1]->Done, 0u);
    gpu_->Engine().Resume();
    ASSERT_EQ(gpu_->WaitIdle(), STATUS_SUCCESS);
    HwQuerySyncRecord(Hal(create[1]), record[1]);
    EXPECT_EQ(record[1]->Done, 1u);
    EXPECT_EQ(gpu_->CompletedFences(device[0]->kernelDevice), device[0]->fences);
    EXPECT_EQ(gpu_->CompletedFences(device[1]->kernelDevice), device[1]->fences);
    for (int i = 0; i < 2; ++i) {
        HwDestroySyncRecord(Hal(create[i]), record[i]);
        CloseDevice(create[i], funcs[i], device[i]);
    }
    EXPECT_EQ(adapterFuncs_.pfnCloseAdapter(open_.hAdapter), S_OK);
}

TEST_F(ChainTest, AHungEngineEndsTheWaitWithinTheBoundAndRecoveryLetsTheDeviceGoOn) {
    plat::dxgk::GpuOptions options;
    options.agpApertureBytes = 0x1000000;
    options.fenceTimeout = 5000000;
    Start(options);
    ASSERT_EQ(OpenAdapter(), S_OK);
    D3DDDIARG_CREATEDEVICE create{};
    D3DDDI_DEVICEFUNCS funcs{};
    plat::runtime::KernelDevice* device = nullptr;
    ASSERT_EQ(CreateDevice(create, funcs, &device), S_OK);
    HAL_CONTEXT* hal = Hal(create);
    SYNC_RECORD* record = nullptr;
    ASSERT_EQ(HwCreateSyncRecord(hal, &record), 0u);

    gpu_->Engine().Halt();
    HwIssueSyncRecord(hal, record);
    ASSERT_EQ(funcs.pfnFlush(create.hDevice), S_OK);
    const ULONG hung = gpu_->LastSubmittedFence();
    const int64_t before = plat::Now();
    EXPECT_EQ(gpu_->WaitForFence(hung), STATUS_IO_TIMEOUT);
    EXPECT_LE(plat::Now() - before, options.fenceTimeout + options.stepTime);
    ASSERT_TRUE(gpu_->LastHang().has_value());
    EXPECT_EQ(gpu_->LastHang()->device, device->kernelDevice) << "the hung submission is the device's";
    HwQuerySyncRecord(hal, record);
    EXPECT_EQ(record->Done, 0u);

    // The miniport's timeout recovery resets the engine; the device's next flush runs and its fence arrives.
    EXPECT_EQ(gpu_->RecoverFromTimeout(), STATUS_SUCCESS);
    EXPECT_FALSE(gpu_->Engine().Halted());
    HwIssueSyncRecord(hal, record);
    ASSERT_EQ(funcs.pfnFlush(create.hDevice), S_OK);
    ASSERT_EQ(gpu_->WaitIdle(), STATUS_SUCCESS);
    HwQuerySyncRecord(hal, record);
    EXPECT_EQ(record->Done, 1u);

    HwDestroySyncRecord(hal, record);
    CloseDevice(create, funcs, device);
    EXPECT_EQ(adapterFuncs_.pfnCloseAdapter(open_.hAdapter), S_OK);
}

} // namespace
