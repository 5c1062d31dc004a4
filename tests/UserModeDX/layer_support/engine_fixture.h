// A device context with a real adapter and command-buffer manager (the command-buffer fixture) and a 3D
// context made by hand as the 3D context module makes one: zero-filled, register image, surfaces, dirty list
// and packed-constant block in place, a vertex-shader table of 64 entries with its origin at entry 32, the
// row of its chip family copied into the context, and the context current. Rows slots that the engine calls
// are recording doubles (doubles/engine_doubles.h).
#pragma once

#include <memory>

#include "UserModeDX/engine/engine.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "cmdbuf_fixture.h"
#include "doubles/engine_doubles.h"

namespace orx_test {

struct EngineContext3D {
    std::unique_ptr<CONTEXT_3D> context = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<HW_REG_IMAGE> image = std::make_unique<HW_REG_IMAGE>();
    std::unique_ptr<HW_REG_SURFACES> surfaces = std::make_unique<HW_REG_SURFACES>();
    std::unique_ptr<HW_REG_DIRTY_LIST> dirtyList = std::make_unique<HW_REG_DIRTY_LIST>();
    std::unique_ptr<PACKED_CONST_BLOCK> constBlock = std::make_unique<PACKED_CONST_BLOCK>();
    std::unique_ptr<VS_OBJECT_ENTRY[]> vsTable = std::make_unique<VS_OBJECT_ENTRY[]>(64);

    EngineContext3D(HAL_CONTEXT* hal, uint32_t chipType, uint32_t family) {
        CONTEXT_3D* c = context.get();
        c->owner = hal;
        c->chipType = chipType;
        c->state.chipType = chipType;
        c->state.regImage = image.get();
        c->state.regSurfaces = surfaces.get();
        c->state.constBlock = constBlock.get();
        c->opsCopy = *Context3DFamilyRow(family);
        c->ops = &c->opsCopy;
        c->vsTable = vsTable.get() + 32;
        c->vsPositiveCount = 32;
        c->vsNegativeCount = 32;
        InstallEngineRowDoubles(c->ops);
    }
    CONTEXT_3D* operator->() { return context.get(); }
    CONTEXT_3D* get() { return context.get(); }
    uint32_t& Image(uint32_t index) { return image->words[index]; }
    const float* Vector(uint32_t v) { return reinterpret_cast<const float(*)[4]>(constBlock.get())[v]; }
    // The dirty list the engine uses: its own once shader support made one, else the test's.
    HW_REG_DIRTY_LIST& Dirty() { return context->state.regDirtyList ? *context->state.regDirtyList : *dirtyList; }
};

class EngineTest : public CmdBufTest {
protected:
    void SetUp() override {
        CmdBufTest::SetUp();
        ResetEngineDoubles();
        ResetEngineProcessState();
        SetStateMisuseStop(0);
    }
    void TearDown() override {
        context.Current3D = nullptr;
        SetStateMisuseStop(1);
        ResetRuntimeHwAdapterOps();
        ResetEngineDoubles();
        ResetEngineProcessState();
        CmdBufTest::TearDown();
    }

    // A context for the chip type (the adapter's first GPU says the same), made current.
    EngineContext3D& Make3D(uint32_t chipType, uint32_t family = 0) {
        Gpu().Head.ChipType = chipType;
        Gpu().Head.FamilyIndex = family;
        contexts3d.push_back(std::make_unique<EngineContext3D>(&context, chipType, family));
        context.Current3D = contexts3d.back()->get();
        return *contexts3d.back();
    }
    // The register defaults on a context with the test's own dirty list (no shader support made).
    EngineContext3D& Defaults(uint32_t chipType, uint32_t family = 0) {
        EngineContext3D& c = Make3D(chipType, family);
        c->state.regDirtyList = c.dirtyList.get();
        EngineLoadRegisterDefaults(&context);
        return c;
    }
    uint32_t* Settings() { return context.Settings; }

    std::vector<std::unique_ptr<EngineContext3D>> contexts3d;
};

} // namespace orx_test
