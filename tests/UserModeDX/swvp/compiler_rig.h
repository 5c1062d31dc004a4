// A rig for the compiler's front half: a context with its constant store, a program with info and run state,
// a code buffer on the standard heap, and a compiler built over a token stream; plus a guard-page buffer that
// places a stream flush against a page that cannot be read.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_ir.h"
#include "swvp_fixture.h"

namespace orx_test {

// The stream's last word is the last readable word: any read past it faults.
class GuardedStream {
public:
    explicit GuardedStream(const std::vector<uint32_t>& words) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = words.size() * 4;
        const size_t pages = (bytes + page_ - 1) / page_ + 1;
        size_ = pages * page_;
        void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            throw std::bad_alloc();
        base_ = static_cast<uint8_t*>(map);
        mprotect(base_ + size_ - page_, page_, PROT_NONE);
        data_ = reinterpret_cast<uint32_t*>(base_ + size_ - page_ - bytes);
        if (bytes)
            std::memcpy(data_, words.data(), bytes);
        bytes_ = static_cast<uint32_t>(bytes);
    }
    ~GuardedStream() { munmap(base_, size_); }
    GuardedStream(const GuardedStream&) = delete;
    GuardedStream& operator=(const GuardedStream&) = delete;
    const uint32_t* data() const { return data_; }
    uint32_t bytes() const { return bytes_; }

private:
    size_t page_ = 0;
    size_t size_ = 0;
    uint8_t* base_ = nullptr;
    uint32_t* data_ = nullptr;
    uint32_t bytes_ = 0;
};

class SwvpCompilerTest : public SwvpTest {
protected:
    void SetUp() override {
        SwvpTest::SetUp();
        SwvpInitialize();
        ASSERT_EQ(SwvpCreateContext(&context_), SWVP_OK);
        ASSERT_EQ(SwvpCreateConstStore(context_), SWVP_OK);
        NewProgram();
    }
    void TearDown() override {
        Drop();
        SwvpAllocSwitch = 0;
        SwvpDestroyProgram(&program_);
        EXPECT_EQ(SwvpDestroyContext(&context_), SWVP_OK);
        SwvpTest::TearDown();
    }
    void NewProgram() {
        SwvpAllocSwitch = 0;
        SwvpDestroyProgram(&program_);
        ASSERT_EQ(SwvpAllocateProgram(context_, &program_), SWVP_OK);
        program_->Constants = context_->Constants;
        ASSERT_EQ(SwvpCreateRunState(program_), SWVP_OK);
    }
    // Builds the compiler; false (with the reason) when the stream is refused.
    bool Build(const uint32_t* tokens, uint32_t bytes, uint32_t variant = 0) {
        Drop();
        SwvpAllocSwitch = 1;
        void* room = DrvAlloc(sizeof(SWVP_CODE_BUFFER));
        code_ = new (room) SWVP_CODE_BUFFER();
        refusal_.clear();
        try {
            compiler_ = SwvpCreateCompiler(tokens, bytes, program_, variant, code_);
        } catch (const SWVP_REFUSAL& r) {
            refusal_ = r.Reason;
            compiler_ = nullptr;
        }
        return compiler_ != nullptr;
    }
    bool Build(const std::vector<uint32_t>& tokens, uint32_t variant = 0) {
        return Build(tokens.data(), static_cast<uint32_t>(tokens.size() * 4), variant);
    }
    // Successors, preparation and liveness; false with the reason on a refusal.
    bool Prepare() {
        try {
            SwvpComputeSuccessors(compiler_->Builder);
            SwvpPrepareNodes(compiler_->Builder);
            if (SwvpCompilerOptions & SWVP_OPT_LIVENESS)
                SwvpComputeLiveness(compiler_->Builder);
        } catch (const SWVP_REFUSAL& r) {
            refusal_ = r.Reason;
            return false;
        }
        return true;
    }
    void Drop() {
        SwvpAllocSwitch = 1;
        SwvpDeleteCompiler(compiler_);
        compiler_ = nullptr;
        if (code_) {
            code_->~SWVP_CODE_BUFFER();
            DrvFree(code_);
            code_ = nullptr;
        }
        SwvpAllocSwitch = 0;
    }
    SWVP_IR_BUILDER* B() const { return compiler_->Builder; }
    SWVP_NODE* Node(uint32_t i) const { return compiler_->Builder->Nodes[i]; }
    SWVP_BLOCK_NODE* Block(uint32_t i) const { return static_cast<SWVP_BLOCK_NODE*>(Node(i)); }
    uint32_t ConstLocation(uint32_t n, uint32_t component) const {
        return SwvpLocationOf(context_->Constants->SplattedBase + 64 * n + 16 * component);
    }

    SWVP_CONTEXT* context_ = nullptr;
    SWVP_PROGRAM* program_ = nullptr;
    SWVP_CODE_BUFFER* code_ = nullptr;
    SWVP_COMPILER* compiler_ = nullptr;
    std::string refusal_;
};

} // namespace orx_test
