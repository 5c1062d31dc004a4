// The 3D-context fixture: contexts created from logging rows whose slot 1 sets the engine's limits and whose
// slot 6 makes a shader-support block and installs the test's handler table, as the engine's own operations
// would.
#pragma once

#include <cstring>
#include <memory>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "context3d_fixture.h"
#include "doubles/context3d_doubles.h"

namespace orx_test {

inline RS_HANDLER_ENTRY g_testTable[RS_ID_COUNT];

class Context3DTest : public Context3DFixture {
protected:
    void SetUp() override {
        Context3DFixture::SetUp();
        ResetContext3DDoubles();
        for (RS_HANDLER_ENTRY& e : g_testTable)
            e = {0, IgnoreRenderState};
        InstallRows();
    }
    void TearDown() override {
        ResetContext3DDoubles();
        Context3DFixture::TearDown();
    }

    // Logging rows of both families with the engine's creation-time work in slots 1 and 6.
    void InstallRows() {
        rows[0] = LoggingRow(0);
        rows[1] = LoggingRow(1);
        OverrideContext3DFamilyRows(rows);
        C3D().action[1] = [](HAL_CONTEXT* h) {
            CONTEXT_3D* c = h->Current3D;
            c->blockCount = 49;
            c->regImageSize = 9032;
            c->constBlockSize = 12624;
            c->engineLimit = 252616;
            c->validateFlags = CONTEXT3D_VALIDATE_VERTEX | CONTEXT3D_VALIDATE_PIXEL;
        };
        C3D().action[6] = [](HAL_CONTEXT* h) {
            CONTEXT_3D* c = h->Current3D;
            if (C3D().answer[6] != 0)
                return;
            void* block = nullptr;
            if (AllocTagged(64, TAG_ENGINE_3D, &block) != HAL_OK) {
                C3D().answer[6] = HAL_NO_MEMORY;
                return;
            }
            c->shaderSupport = static_cast<SHADER_SUPPORT*>(block);
            std::memcpy(c->state.handlerCopy, g_testTable, sizeof g_testTable);
            c->state.handlerTable = c->state.handlerCopy;
        };
    }

    CONTEXT_3D* Create(uint32_t expected = HAL_OK) {
        CONTEXT_3D* c = nullptr;
        EXPECT_EQ(CreateContext3D(&hal, &c), expected);
        return c;
    }
    // Creates a context and links it after the current one.
    CONTEXT_3D* CreateLinked() {
        CONTEXT_3D* c = Create();
        EXPECT_EQ(InsertContext3D(&hal, c), HAL_OK);
        return c;
    }

    CONTEXT_3D_OPS rows[CONTEXT3D_FAMILY_ROWS]{};
};

} // namespace orx_test
