// The shader fixture for the pixel compiler: a pixel-shader handle table that starts empty, and an opcode
// table copy whose MOV, ADD, MUL, MAD, TEX and TEXCOORD pixel columns hold small test emitters built on the
// driver's encoders (DEF and NOP are accepted and emit nothing; DCL of a texture coordinate records its
// component mask and count, nothing else). The emitters' contract:
//  - MOV, MUL, MAD: one record of native opcode 0, 3 or 1 from the decoded operands; ADD reads its second
//    operand as native source 2;
//  - TEXCOORD: one native move into the destination (a driver texture register for the coordinate loads);
//  - TEX: one fetch record into a slot taken from the front, whose depth mask gains one level, and the
//    destination register is placed in that slot.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/ps_streams.h"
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
uint32_t EmitMov(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitAdd(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitMul(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitMad(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitTexcoord(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitTex(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);
uint32_t EmitDcl(HAL_CONTEXT* hal, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cursor);

} // namespace pst

class PixelTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        TestStoredStreams() = PS_STORED_STREAMS{};
        ResetPlaceholderCalls();
        for (uint32_t k = 0; k < SHADER_OPCODE_ROWS; ++k)
            table_[k] = SHADER_OPCODE_TABLE[k];
        SetColumns(D3DSIO_MOV, pst::EmitMov);
        SetColumns(D3DSIO_ADD, pst::EmitAdd);
        SetColumns(D3DSIO_MUL, pst::EmitMul);
        SetColumns(D3DSIO_MAD, pst::EmitMad);
        SetColumns(D3DSIO_TEXCOORD, pst::EmitTexcoord);
        SetColumns(D3DSIO_TEX, pst::EmitTex);
        SetColumns(D3DSIO_DCL, pst::EmitDcl);
        SetColumns(D3DSIO_DEF, pst::Accept);
        SetColumns(D3DSIO_NOP, pst::Accept);
        context_.opcodeTable = table_.data();
    }

    void TearDown() override {
        if (context_.psTable != nullptr) {
            for (int32_t h = context_.psNegativeCount > 0 ? 1 - context_.psNegativeCount : 0;
                 h < context_.psPositiveCount; ++h) {
                PS_OBJECT_ENTRY* e = FindPixelShaderEntry(&context_, h);
                if (e != nullptr && e->inUse != 0) {
                    int32_t handle = h;
                    DeletePixelShader(&hal_, &handle);
                }
            }
            FreeTagged(context_.psTable - context_.psNegativeCount);
            context_.psTable = nullptr;
        }
        ShaderTest::TearDown();
    }

    void SetColumns(uint32_t opcode, SHADER_EMIT_PS emit) {
        table_[opcode].pfnCheckPs = pst::Accept;
        table_[opcode].pfnEmitPs = emit;
    }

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

    std::array<SHADER_OPCODE_ROW, SHADER_OPCODE_ROWS> table_{};
};

} // namespace orx_test
