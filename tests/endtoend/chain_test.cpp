// The whole chain from a fresh process: the user-mode driver opened by the runtime stand-in, whose callbacks
// go through the graphics kernel into the miniport and the adapter model. The device's default state is
// validated and emitted, one flush carries it with a sync record's fence, and the fence comes back.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/engine_emit.h"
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

// ---- What the first full emission writes on the chain's adapter, written out by hand (the power-on register
// words and the order the full emission writes its packets in), not read from the driver's tables: a changed
// default, a lost or an added packet turns the chain test red.
//
// The adapter: device 0x8E10 (chip type 9, fewer than two engine units; its register-feature word, 0x305020,
// 0x3070A0 or 0x3030A0 by revision, asks for none of the optional packets); the context serves a device (class
// word 0x22: bit 1 set, bits 0 and 2 clear); the driver settings at their defaults (ZL1Buffer 0x40000000,
// SL1Buffer 1, ZL2Enable 1, PatchZL1Hang 1, the memory-interface overrides 0, no game patches); nothing bound.

// The register image's power-on words that are not 0, by register address.
const std::map<uint32_t, uint32_t>& RegisterDefaults() {
    static const std::map<uint32_t, uint32_t> defaults = [] {
        std::map<uint32_t, uint32_t> d;
        d[0x1A00] = 1u << 30;         // bit 30 set
        d[0x1C00] = 1u << 29;         // chip type 9 sets bit 29; bits 2, 3 and 9 clear
        d[0x1F00] = 1u << 15;         // bit 15 set; bits 14 and 26 clear
        d[0x1F34] = 0x3F800000;       // 1.0
        d[0x1F84] = 1;                // bit 0
        d[0x1F88] = 0x7F;             // low byte 0x7F
        d[0x1F8C] = 1;                // low byte 1
        d[0x1FD4] = 1u << 9;          // with ZL1Buffer: bit 9
        d[0x1FD8] = 1u << 24 | 0x2AA; // with ZL1Buffer: bits 0x2AA and bit 24
        d[0x1FDC] = 0x403DF504;       // with ZL1Buffer
        d[0x1FE0] = 0x01F53C01;       // with ZL1Buffer; 0x1FE4 stays 0
        d[0x2888] = 1u << 18;         // chip type 9 sets bit 18; bits 2 and 28 clear
        d[0x28F8] = 0xFFFFFFFF;
        // The packed sample positions of 0x2870 to 0x287C: entry k of the sample table gives v = entry * 11 / 7
        // (sample-mode word 0); Q takes (v + 4) >> 1 in 3 bits per entry, P takes (v + 4) >> 2 in 2 bits.
        constexpr uint32_t kSampleTable[16] = {0, 4, 1, 5, 6, 2, 7, 3, 1, 5, 0, 4, 7, 3, 6, 2};
        uint64_t q = 0;
        uint32_t p = 0;
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t v = kSampleTable[k] * 11 / 7;
            q |= uint64_t{(v + 4) >> 1} << (3 * k);
            p |= ((v + 4) >> 2) << (2 * k);
        }
        d[0x2870] = static_cast<uint32_t>(q);
        d[0x2874] = static_cast<uint32_t>((q >> 32) & 0xFFFF) | (p & 0xFFFF) << 16;
        d[0x2878] = p >> 16 | static_cast<uint32_t>(q & 0xFFFF) << 16;
        d[0x287C] = static_cast<uint32_t>((q >> 16) & 0xFFFF) | static_cast<uint32_t>((q >> 32) & 0xFFFF) << 16;
        return d;
    }();
    return defaults;
}

uint32_t Default(uint32_t reg) {
    const auto it = RegisterDefaults().find(reg);
    return it == RegisterDefaults().end() ? 0 : it->second;
}

// A register packet of `count` consecutive registers from `first` holding their defaults.
orx_tools::Packet Defaults(uint32_t first, uint32_t count) {
    std::vector<uint32_t> values;
    for (uint32_t k = 0; k < count; ++k)
        values.push_back(Default(first + 4 * k));
    return orx_tools::RegistersPacket(first, values);
}

std::vector<orx_tools::Packet> ExpectedFullEmission() {
    using orx_tools::RegistersPacket;
    using orx_tools::SyncPacket;
    constexpr uint32_t kSingleUnitBit21 = 1u << 21; // chip 9 with one unit: 0x2044 bit 21 for this write only
    constexpr uint32_t kFirstZCount = 1;            // the Z state's counter, incremented from 0
    return {
        // The resource bindings: render target and depth words (nothing bound), the stream words, the
        // Z and stencil buffer words, the stencil buffer address (SL1Buffer), texture unit 0's first two words.
        RegistersPacket(0x2040,
                        {Default(0x2040), Default(0x2044) | kSingleUnitBit21, Default(0x2048), Default(0x204C)}),
        Defaults(0x1C0C, 29),
        Defaults(0x1FD0, 6),
        Defaults(0x1FE8, 1),
        // (Texture units: see ExpectUnitsOnDeviceTexture; they follow here.)
        // The fixed head of the full emission.
        Defaults(0x28E0, 1),
        Defaults(0x2888, 1),
        // What a context of class bit 1 writes, in order.
        Defaults(0x28E0, 4),
        Defaults(0x1A00, 1),
        Defaults(0x1C00, 1),
        Defaults(0x1F98, 3),
        Defaults(0x1FF8, 2),
        Defaults(0x2064, 2),
        Defaults(0x1A04, 1), // chip types 9 and 11
        Defaults(0x1F00, 36),
        Defaults(0x28F4, 2),
        Defaults(0x2100, 32),
        Defaults(0x2800, 39), // 0x2888 lacks bit 14: one packet up to 0x2898
        // The Z sequence (ZL2Enable; 0x288C lacks bit 22, so a full emission updates the Z state): the copies of
        // 0x288C, 0x2890, 0x2898, 0x28F4, 0x28F8, 0x2048, 0x204C and 0x2884, then the counter twice.
        RegistersPacket(0x20DC, {Default(0x288C), Default(0x2890), Default(0x2898), Default(0x28F4), Default(0x28F8),
                                 Default(0x2048), Default(0x204C), Default(0x2884)}),
        RegistersPacket(0x206C, {kFirstZCount}),
        SyncPacket(8, kFirstZCount, 0x1FED),
        // The hang guard (PatchZL1Hang): a wait of 200 with the sync register's word.
        SyncPacket(200, Default(0x2068)),
    };
}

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

    // The stream packet by packet, against the list the full emission must write for this adapter and context
    // (ExpectedFullEmission): the default-state packets in emission order, the sync record's fence, the trailer.
    const std::vector<orx_tools::Packet> packets = orx_tools::DecodeCommandStream(s.command, true);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back().kind, PacketKind::Trailer);
    EXPECT_TRUE(packets.back().trailerValid);
    std::vector<orx_tools::Packet> expected = ExpectedFullEmission();
    // After the stencil buffer word, every texture unit: no stage has a texture, so each samples the device's own
    // 1 x 1 texture of (0, 0, 0, 1): its address word as the driver writes it before the patch (format code 0,
    // A8R8G8B8, and no address: the patch gives it), size word 1 x 1 (width in bits 0-11, height in 12-23), sampler
    // and border words at their defaults; then unit 0's first two words once more.
    constexpr size_t kUnitsAt = 4;
    constexpr uint32_t unitAddress = 0;
    std::vector<orx_tools::Packet> units;
    for (uint32_t u = 0; u < 16; ++u) {
        const uint32_t reg = 0x2180 + 16 * u;
        units.push_back(orx_tools::RegistersPacket(reg, {unitAddress, 0x1001, Default(reg + 8), Default(reg + 12)}));
    }
    units.push_back(orx_tools::RegistersPacket(0x2180, {unitAddress, 0x1001}));
    expected.insert(expected.begin() + kUnitsAt, units.begin(), units.end());
    ASSERT_EQ(record->SlotIndex, SYNC_FIRST_FREE_SLOT);
    ASSERT_EQ(record->Target, 1u);
    expected.push_back(orx_tools::FencePacket(SYNC_FIRST_FREE_SLOT, 1, false));
    expected.push_back(orx_tools::TrailerPacket(s.command));
    EXPECT_EQ(packets.size(), expected.size());
    for (size_t i = 0; i < std::min(packets.size(), expected.size()); ++i) {
        EXPECT_EQ(packets[i], expected[i]) << "packet " << i << "\n  got      " << orx_tools::FormatPacket(packets[i])
                                           << "\n  expected " << orx_tools::FormatPacket(expected[i]);
    }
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
