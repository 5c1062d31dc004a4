// A 3D context, its hardware context and draw state, and a vertex program's compile state set up as the
// generator leaves them before it calls the fix-up: fixed constants k0..k29 on registers 0..29, the program's
// own temporaries r0..r1, room for 48 records and guard records behind them. Blocks are read back as text and
// run on sample vertices by the native interpreter in its final form.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/shader/vs_fixup.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "support/native_vs_text.h"
#include "tests/UserModeDX/shader/vs_interpreters.h"

namespace orx_test {

inline constexpr uint32_t kFixupRoom = 48;
inline constexpr uint32_t kFixupGuards = 4;
inline constexpr uint32_t kFixupGuardWord = 0xA5A55A5A;

struct VsFixupWorld {
    CONTEXT_3D context{};
    HAL_CONTEXT hal{};
    SHADER_SUPPORT support{};
    HW_VERTEX_DECL decl{};
    VS_COMPILE_STATE state{};
    uint32_t settings[512]{};
    NATIVE_VS_INSTR program[kFixupRoom + kFixupGuards]{};
};

class VsFixupTest : public ::testing::Test {
public:
    void SetUp() override {
        w = std::make_unique<VsFixupWorld>();
        c = &w->context;
        s = &w->state;
        c->owner = &w->hal;
        c->shaderSupport = &w->support;
        c->engineDrawState = &w->support;
        c->currentHwDecl = &w->decl;
        c->currentVertexShader = 1; // a programmable shader
        c->chipType = 1;
        w->hal.Current3D = c;
        w->hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        w->hal.Settings = w->settings;
        VS_FIXUP_STATE& f = s->Fixup;
        f.Program = w->program;
        f.ProgramLimit = kFixupRoom;
        f.ReservedRegister = -1;
        f.TempCount = 2;
        for (uint32_t t = 0; t < 2; ++t)
            f.TempLastUse[t] = VS_LIVE_FOREVER;
        for (uint32_t k = 0; k < VS_FIXED_CONSTANTS; ++k)
            f.FixedConstant[k] = k < 30 ? static_cast<uint16_t>(k) : 0xFFFF;
        s->OutputRemap[0] = VS_REMAP_IDENTITY;
        s->TexFormatWord = 0x22222222;
        for (uint32_t k = kFixupRoom; k < kFixupRoom + kFixupGuards; ++k)
            for (uint32_t& word : w->program[k].Word)
                word = kFixupGuardWord;
        // The layout of these tests: position o0, point size o1, colours o2 and o6, fog o7, coordinates o3...
        f.EntryRegister[VS_ENTRY_POSITION] = 0;
        f.EntryRegister[VS_ENTRY_POINT_SIZE] = 1;
        f.EntryRegister[VS_ENTRY_COLOR0] = 2;
        f.EntryRegister[VS_ENTRY_COLOR1] = 6;
        f.EntryRegister[VS_ENTRY_FOG] = 7;
        for (uint32_t n = 0; n < 8; ++n)
            f.EntryRegister[VS_ENTRY_TEXCOORD0 + n] = static_cast<uint8_t>(3 + n);
        // Fixed constants of the numeric runs.
        SetK(0, {100.0f, -50.0f, 0.5f, 1.0f});  // viewport scale
        SetK(1, {320.0f, 240.0f, 0.25f, 0.0f}); // viewport offset
        SetK(2, {0.0f, 0.5f, 1.0f, -1.0f});
        SetK(3, {1.0f / 32768.0f, 2.0f, 1.5f, 2.0f}); // SHORT scale, SHORT2 zw factor, point size, 1/w bound
        SetK(4, {0.0625f, 0.0f, 0.0f, 0.0f});
        SetK(5, {640.0f, 480.0f, 0.0f, 0.0f});
        SetK(6, {0.0f, 0.0f, 0.75f, 0.5f});
        SetK(7, {1.0f / 255.0f, 64.0f, 1.0f, 3.0f}); // colour scale, max point size, min point size, alt bound
        SetK(8, {0.5f, 0.25f, 1.0f, 1.0f});
        SetK(9, {0.125f, -0.5f, 0.0f, 0.0f});
        SetK(10, {10.0f, 20.0f, 0.0f, 0.0f});
    }

    void SetK(uint32_t k, interp::Vec4 v) { in.K[k] = v; }

    // A record: opcode, destination and operands A and B (file, register, swizzle), flag words.
    static NATIVE_VS_INSTR Record(uint32_t op, VsDst d, VsOp a, VsOp b = VsOp{VSF_TEMP, 0, VSZ_XYZW, false},
                                  uint32_t flags = 0, uint32_t flags2 = 0) {
        NATIVE_VS_INSTR r{};
        VsSetOpcode(&r, op);
        VsSetDestination(&r, d);
        VsSetOperand(&r, 0, a);
        VsSetOperand(&r, 1, b);
        r.Word[2] = flags;
        r.Word[3] = flags2;
        return r;
    }
    static VsOp T(uint32_t reg, uint8_t swz = VSZ_XYZW, bool neg = false) { return VsOp{VSF_TEMP, reg, swz, neg}; }
    static VsOp V(uint32_t reg, uint8_t swz = VSZ_XYZW) { return VsOp{VSF_INPUT, reg, swz, false}; }
    static VsDst O(uint32_t reg, uint32_t mask = VSM_ALL) { return VsDst{reg, mask, true, false, false}; }
    static VsDst R(uint32_t reg, uint32_t mask = VSM_ALL) { return VsDst{reg, mask, false, false, false}; }

    std::vector<std::string> Listing(uint32_t first, uint32_t count) const {
        return NativeVsListing(&w->program[first], count);
    }
    bool GuardsIntact() const {
        for (uint32_t k = kFixupRoom; k < kFixupRoom + kFixupGuards; ++k)
            for (uint32_t word : w->program[k].Word)
                if (word != kFixupGuardWord)
                    return false;
        return true;
    }
    // Runs the first `count` records of the program in the final form.
    interp::Outputs Run(uint32_t count) {
        interp::Outputs out;
        std::string error;
        EXPECT_TRUE(interp::RunNative(w->program, count, in, &out, &error, interp::NativeForm::Final)) << error;
        return out;
    }

    std::unique_ptr<VsFixupWorld> w;
    CONTEXT_3D* c = nullptr;
    VS_COMPILE_STATE* s = nullptr;
    interp::Inputs in{};
};

} // namespace orx_test
