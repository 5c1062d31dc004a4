// A hardware context whose current 3D context has a vertex-shader table and a shader row with recording
// create and release slots, on a fresh private heap. Every test ends with no live heap block.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/asm/asm_parse_support.h"
#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/win32/control.h"
#include "tests/UserModeDX/asm/doubles/asm_doubles.h"

namespace orx_test {

// The fixture owns the contexts and every buffer that a request points to, so a test may keep
// using a request until it makes the next one.
class AsmTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::win32::ResetWin32();
        ASSERT_NE(CreatePrivateHeap(), 0u);
        asm_doubles::Reset();
        // make_unique value-initialises these structures, so a test that makes no table starts
        // with a null vsTable and zero counts.
        hal_ = std::make_unique<HAL_CONTEXT>();
        context_ = std::make_unique<CONTEXT_3D>();
        ops_ = std::make_unique<CONTEXT_3D_OPS>();
        asm_doubles::FillSlots(ops_.get());
        context_->ops = ops_.get();
        hal_->Current3D = context_.get();
    }

    void TearDown() override {
        // The table goes first, so that whatever the next check still counts is a leak. Both steps
        // need the private heap and must come before it is destroyed.
        FreeShaderTable();
        EXPECT_EQ(LiveBlocks(), 0u) << "heap blocks left";
        DestroyPrivateHeap();
        plat::win32::ResetWin32();
    }

    static size_t LiveBlocks() { return plat::win32::HeapLiveBlocks(GetPrivateHeap()); }

    // Gives the table n entries a side (as the engine's set-up does).
    void MakeShaderTable(int32_t positive, int32_t negative) {
        FreeShaderTable();
        void* block = nullptr;
        const uint32_t total = static_cast<uint32_t>(positive + negative);
        if (total != 0) {
            ASSERT_EQ(AllocTagged(total * sizeof(VS_OBJECT_ENTRY), TAG_ENGINE_3D, &block), 0u);
        }
        // vsTable points at entry 0, not at the start of the block, so handles index it directly.
        // With 4 and 4 it is block + 4, and the valid indexes run from -4 to 3.
        context_->vsTable = static_cast<VS_OBJECT_ENTRY*>(block) + negative;
        context_->vsPositiveCount = positive;
        context_->vsNegativeCount = negative;
        if (total == 0)
            context_->vsTable = nullptr;
    }

    void FreeShaderTable() {
        CONTEXT_3D* c = context_.get();
        // googletest runs TearDown even after a fatal failure in SetUp, so the context may not
        // exist yet.
        if (c == nullptr || c->vsTable == nullptr)
            return;
        // Undoes the offset from MakeShaderTable: only the start of the block may be passed to
        // FreeTagged.
        VS_OBJECT_ENTRY* base = c->vsTable - c->vsNegativeCount;
        for (int32_t k = 0; k < c->vsPositiveCount + c->vsNegativeCount; ++k)
            FreeTagged(base[k].TokenCopy);
        FreeTagged(base);
        // Clearing the pointer lets tests call this themselves before TearDown calls it again.
        c->vsTable = nullptr;
        c->vsPositiveCount = c->vsNegativeCount = 0;
    }

    // A request over text with room for every output.
    ASM_PROGRAM_REQUEST Request(const std::string& text, int32_t handle = 1) {
        // The request points into this member, so a later Request changes the text under an
        // earlier one.
        text_ = text;
        ASM_PROGRAM_REQUEST r{};
        r.handle = handle;
        r.text = reinterpret_cast<const uint8_t*>(text_.data());
        r.textLength = static_cast<uint32_t>(text_.size());
        r.errorBuffer = error_;
        r.errorBufferSize = sizeof error_;
        r.errorCode = 77; // not yet written
        r.bindings = bindings_;
        r.declWords = declWords_;
        r.textureUnitWords = unitWords_;
        // Known patterns instead of zeros, so a test can tell an element that was written as 0
        // from one never touched.
        std::memset(error_, 0x5A, sizeof error_);
        std::memset(declWords_, 0xEE, sizeof declWords_);
        std::memset(unitWords_, 0xEE, sizeof unitWords_);
        std::memset(static_cast<void*>(bindings_), 0xEE, sizeof bindings_);
        return r;
    }

    ASM_PROGRAM* Create(uint32_t type, const std::string& text) {
        // Kept in a member so that the pointer given to AsmCreateProgram stays valid after this
        // function returns.
        request_ = Request(text);
        return AsmCreateProgram(type, &request_);
    }

    std::unique_ptr<HAL_CONTEXT> hal_;
    std::unique_ptr<CONTEXT_3D> context_;
    std::unique_ptr<CONTEXT_3D_OPS> ops_;
    std::string text_;
    ASM_PROGRAM_REQUEST request_{};
    char error_[512];
    // The four extra words stay within the array, so a test can read past the last valid word and
    // check that it is untouched.
    uint32_t declWords_[ASM_MAX_DECL_WORDS + 4];
    uint32_t unitWords_[ASM_TEXTURE_UNIT_WORDS + 4];
    ASM_PARAM_BINDING bindings_[8];
};

// Frees the program at the end of a scope.
struct ProgramHolder {
    // Owned by the holder and destroyed also when an ASSERT leaves the test early, before TearDown
    // counts the blocks. Copying a holder would destroy the program twice.
    ASM_PROGRAM* program;
    ~ProgramHolder() { AsmDestroyProgram(program); }
};

} // namespace orx_test
