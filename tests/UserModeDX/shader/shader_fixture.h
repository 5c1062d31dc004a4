// A Direct3D device's hardware context with its current 3D context, as the engine sets them up for the
// shader side: handle tables of 32 entries a side, 32 declaration slots, the opcode table, the engine
// limits of chip type 9, the settings with their defaults, and a shader row whose other slots record
// their calls. Every test ends with the engine's release and no live heap block.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/state/state_services.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"
#include "tests/UserModeDX/shader/doubles/shader_doubles.h"
#include "tests/support/native_vs_text.h"
#include "tests/support/shader_token_builder.h"

namespace orx_test {

// A token stream on pages the driver may only read, as the runtime's own buffers can be. The stream ends
// exactly where an inaccessible page begins, so a read past its last token faults.
class ReadOnlyStream {
public:
    explicit ReadOnlyStream(const std::vector<uint32_t>& tokens) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = tokens.size() * 4;
        data_ = (bytes + page - 1) / page * page;
        if (data_ == 0)
            data_ = page;
        size_ = data_ + page;
        void* block = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            ADD_FAILURE() << "mmap";
            return;
        }
        base_ = static_cast<uint8_t*>(block);
        start_ = base_ + data_ - bytes;
        if (bytes != 0)
            std::memcpy(start_, tokens.data(), bytes);
        EXPECT_EQ(mprotect(base_, data_, PROT_READ), 0);
        EXPECT_EQ(mprotect(base_ + data_, page, PROT_NONE), 0);
    }
    ~ReadOnlyStream() {
        if (base_ != nullptr)
            munmap(base_, size_);
    }
    ReadOnlyStream(const ReadOnlyStream&) = delete;
    ReadOnlyStream& operator=(const ReadOnlyStream&) = delete;
    const uint32_t* tokens() const { return reinterpret_cast<const uint32_t*>(start_); }

private:
    uint8_t* base_ = nullptr;
    uint8_t* start_ = nullptr;
    size_t data_ = 0;
    size_t size_ = 0;
};

class ShaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ResetKernel();
        plat::reg::Reset();
        plat::win32::ResetWin32();
        ResetDriverProcessState();
        ASSERT_NE(CreatePrivateHeap(), 0u);
        doubles::Reset();

        uint32_t rows = 0;
        const DRIVER_SETTING_ROW* row = DriverSettingRows(&rows);
        for (uint32_t k = 0; k < rows; ++k)
            settings_.Words[row[k].Index] = row[k].Default;
        static constexpr uint32_t kChip9Limits[28] = {8,      16,    0,      4, 1,  0x140, 0x100, 16, 16,      0xC0,
                                                      40,     0,     0,      0, 40, 32,    6,     16, 0x20000, 0x20000,
                                                      0x2000, 0x800, 0x1000, 0, 0,  0x56F, 0,     0};
        std::memcpy(limits_, kChip9Limits, sizeof limits_);

        hal_.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal_.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
        hal_.Marker = HAL_CONTEXT_MARKER;
        hal_.Settings = settings_.Words;
        hal_.EngineLimits = limits_;
        hal_.Current3D = &context_;
        ASSERT_EQ(AllocTagged(HAL_CHIP_BLOCK_BYTES, TAG_HAL_CONTEXT, &hal_.ChipBlock), 0u);

        FillShaderOpsSlots(&ops_, 0);
        FillAsmOpsSlots(&ops_);
        doubles::InstallRecordingSlots(&ops_);
        context_.owner = &hal_;
        context_.ops = &ops_;
        context_.opcodeTable = SHADER_OPCODE_TABLE;
        context_.chipType = 9;
        void* block = nullptr;
        ASSERT_EQ(AllocTagged(64 * sizeof(VS_OBJECT_ENTRY), TAG_ENGINE_3D, &block), 0u);
        context_.vsTable = static_cast<VS_OBJECT_ENTRY*>(block) + 32;
        context_.vsPositiveCount = 32;
        context_.vsNegativeCount = 32;
        ASSERT_EQ(AllocTagged(VS_DECL_ARRAY_INITIAL * sizeof(void*), TAG_ENGINE_3D, &block), 0u);
        context_.declTable = static_cast<VS_DECL_RECORD**>(block);
        context_.declCount = VS_DECL_ARRAY_INITIAL;
    }

    void TearDown() override {
        ReleaseVertexShaderObjects(&hal_);
        FreeTagged(context_.vsTable - context_.vsNegativeCount);
        FreeTagged(context_.declTable);
        if (context_.nativeScratch != nullptr) {
            POOL_BLOCK_RELEASE release{VS_SCRATCH_POOL, context_.nativeScratch};
            FreePoolBlock(&hal_, &release);
        }
        FreeTagged(hal_.ChipBlock);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
        EXPECT_EQ(doubles::LiveCpuPrograms(), 0);
        ResetDriverProcessState();
        plat::win32::ResetWin32();
        plat::reg::Reset();
        plat::ResetKernel();
    }

    uint32_t& Setting(uint32_t index) { return settings_.Words[index]; }

    // Creates a vertex shader through the entry point, its stream on a read-only page.
    uint32_t Create(int32_t handle, const std::vector<uint32_t>& tokens, uint32_t byteSize = 0) {
        ReadOnlyStream page(tokens);
        SHADER_CREATE_ARGS args{handle, page.tokens(), nullptr,
                                byteSize != 0 ? byteSize : static_cast<uint32_t>(tokens.size() * 4), 0};
        return HalCreateVertexShaderFunc(&hal_, &args);
    }

    VS_OBJECT_ENTRY* Entry(int32_t handle) { return FindVertexShaderEntry(&context_, handle); }
    VS_PROGRAM* Program(int32_t handle) {
        VS_OBJECT_ENTRY* e = Entry(handle);
        return e != nullptr ? e->Program : nullptr;
    }
    std::vector<std::string> Listing(int32_t handle) {
        VS_PROGRAM* p = Program(handle);
        if (p == nullptr || p->NativeCode == nullptr)
            return {};
        return NativeVsListing(p->NativeCode, p->CompileState->NativeCount);
    }
    const NATIVE_VS_INSTR& Record(int32_t handle, uint32_t index) { return Program(handle)->NativeCode[index]; }

    DRIVER_SETTINGS settings_{};
    uint32_t limits_[28]{};
    HAL_CONTEXT hal_{};
    CONTEXT_3D context_{};
    CONTEXT_3D_OPS ops_{};
};

} // namespace orx_test
