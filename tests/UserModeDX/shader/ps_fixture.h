// The shader fixture for the pixel compiler: a pixel-shader handle table that starts empty, and a copy of the
// driver's opcode table in which a test may replace single columns (pst::Accept accepts and emits nothing).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/ps_streams.h"
#include "UserModeDX/state/shader_support_services.h"
#include "shared/placeholder_calls.h"
#include "tests/UserModeDX/shader/ps_interpreters.h"
#include "tests/UserModeDX/shader/shader_fixture.h"
#include "tests/support/native_ps_text.h"
#include "tests/support/ps_token_builder.h"

namespace orx_test {

// The stored streams the pixel compiler compares with; tests install their own.
PS_STORED_STREAMS& TestStoredStreams();

namespace pst {

uint32_t Accept(HAL_CONTEXT*, SHADER_INSN_DECODED*, SHADER_IR_RECORD**);

} // namespace pst

// Tests swap opcode columns with SetColumns, compile through CreatePs and then inspect the result
// by handle. The lookup helpers give null, zero or an empty list for a handle without an entry;
// TempOf has no such check and needs a compiled shader.
class PixelTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        // The stored streams and the placeholder-call log outlive a single test, so both are
        // cleared here; otherwise leftovers from one test would show up in the next.
        TestStoredStreams() = PS_STORED_STREAMS{};
        ResetPlaceholderCalls();
        // Copying the rows keeps SetColumns from changing the shared driver table.
        for (uint32_t k = 0; k < SHADER_OPCODE_ROWS; ++k)
            table_[k] = SHADER_OPCODE_TABLE[k];
        context_.opcodeTable = table_.data();
    }

    void TearDown() override {
        if (context_.psTable != nullptr) {
            // Negative handles lie below the table pointer: a negative count of 4 and a positive
            // count of 8 make the loop visit -3 to 7. Without negative handles it starts at 0.
            for (int32_t h = context_.psNegativeCount > 0 ? 1 - context_.psNegativeCount : 0;
                 h < context_.psPositiveCount; ++h) {
                PS_OBJECT_ENTRY* e = FindPixelShaderEntry(&context_, h);
                if (e != nullptr && e->inUse != 0) {
                    int32_t handle = h;
                    DeletePixelShader(&hal_, &handle);
                }
            }
            // psTable points past the negative part of its block, so the block's start is
            // recovered before freeing. The shaders go first because their entries lie in this
            // block.
            FreeTagged(context_.psTable - context_.psNegativeCount);
            context_.psTable = nullptr;
        }
        ShaderTest::TearDown();
    }

    // The opcode is the row index itself and must be below SHADER_OPCODE_ROWS.
    void SetColumns(uint32_t opcode, SHADER_EMIT_PS emit) {
        table_[opcode].pfnCheckPs = pst::Accept;
        table_[opcode].pfnEmitPs = emit;
    }

    // The page holding the stream lives only for this call, and the length is passed in bytes: 5
    // tokens give 20.
    uint32_t CreatePs(int32_t handle, const std::vector<uint32_t>& tokens, uint32_t flags = 0) {
        ReadOnlyStream page(tokens);
        SHADER_CREATE_ARGS args{handle, page.tokens(), nullptr, static_cast<uint32_t>(tokens.size() * 4), flags};
        return CompilePixelShader(&hal_, &args);
    }

    PS_OBJECT_ENTRY* PsEntry(int32_t handle) { return FindPixelShaderEntry(&context_, handle); }
    PS_COMPILE_STATE* PsState(int32_t handle) {
        PS_OBJECT_ENTRY* e = PsEntry(handle);
        return e != nullptr ? static_cast<PS_COMPILE_STATE*>(e->compileState) : nullptr;
    }
    uint32_t RecordCount(int32_t handle) {
        PS_COMPILE_STATE* s = PsState(handle);
        return s != nullptr ? s->RecordCount : 0;
    }
    const SHADER_IR_RECORD* Records(int32_t handle) {
        PS_OBJECT_ENTRY* e = PsEntry(handle);
        return e != nullptr ? static_cast<const SHADER_IR_RECORD*>(e->code) : nullptr;
    }
    std::vector<std::string> PsListing(int32_t handle) {
        const SHADER_IR_RECORD* r = Records(handle);
        return r != nullptr ? NativePsListing(r, RecordCount(handle), sizeof(SHADER_IR_RECORD))
                            : std::vector<std::string>{};
    }
    // The compile's temporary number of rN in a compiled shader.
    uint32_t TempOf(int32_t handle, uint32_t rn) { return PsState(handle)->Renumber[rn][0]; }
    size_t PlaceholderCallsOf(const std::string& name) {
        size_t n = 0;
        for (const PLACEHOLDER_CALL& call : PlaceholderCalls())
            n += call.Name == name;
        return n;
    }

    // The context's opcodeTable points straight into this array.
    std::array<SHADER_OPCODE_ROW, SHADER_OPCODE_ROWS> table_{};
};

} // namespace orx_test
