// The row through which surface management reaches the 3D context and the engine: what its registration
// refuses, and that the surface operations that touch the current 3D context go through the registered row (a
// recording row stands in for the render-state layer's, which is put back after each test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/surface_blt.h"
#include "doubles/surface_doubles.h"

namespace {

using orx_test::SurfaceTest;

struct Call {
    std::string name;
    const void* context;
    const void* surface;
    uint32_t value;
};
std::vector<Call> g_calls;
uint32_t g_gpuMask = 0;

void Note(const char* name, const void* context, const void* surface = nullptr, uint32_t value = 0) {
    g_calls.push_back({name, context, surface, value});
}

constexpr SURFACE_CONTEXT_ROW kRecording{
    [](HAL_CONTEXT* hal, uint32_t kind) {
        Note("EmitSync", hal, nullptr, kind);
        return uint32_t{0};
    },
    [](HAL_CONTEXT* hal, uint32_t mask) {
        Note("SetGpuMask", hal, nullptr, mask);
        return uint32_t{0};
    },
    [](const CONTEXT_3D* context) {
        Note("GpuMask", context);
        return g_gpuMask;
    },
    [](const CONTEXT_3D* context) {
        Note("MultiGpuMode", context);
        return uint32_t{0};
    },
    [](const CONTEXT_3D* context) {
        Note("StampWord", context);
        return uint32_t{0};
    },
    [](const CONTEXT_3D* context, uint32_t index) -> HAL_SURFACE* {
        Note("RenderTarget", context, nullptr, index);
        return nullptr;
    },
    [](const CONTEXT_3D* context) {
        Note("CountedBlits", context);
        return uint32_t{0};
    },
    [](CONTEXT_3D* context) { Note("CountBlit", context); },
    [](CONTEXT_3D* context) { Note("MarkTargetsDirty", context); },
    [](CONTEXT_3D* context) { Note("MarkStreamsDirty", context); },
    [](CONTEXT_3D* context, const HAL_SURFACE* buffer) { Note("MarkStreamBindings", context, buffer); },
    [](CONTEXT_3D* context, const HAL_SURFACE* texture) { Note("MarkTextureBindings", context, texture); },
    [](CONTEXT_3D* context, HAL_SURFACE* surface) { Note("ProgramTextureUnits", context, surface); },
    [](HAL_CONTEXT* hal, HAL_SURFACE* target) { Note("PlanMultiGpuRendering", hal, target); },
    [](HAL_CONTEXT* hal, HAL_SURFACE* surface) { Note("InvalidateBoundSurface", hal, surface); },
    [](HAL_CONTEXT* hal, uint32_t gpu, HAL_SURFACE* target) {
        Note("BlitGpuOverlay", hal, target, gpu);
        return uint32_t{0};
    },
};

class SurfaceContextRowTest : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        g_calls.clear();
        g_gpuMask = 0;
    }
    void TearDown() override {
        EXPECT_TRUE(RegisterSurfaceContextRow(StateSurfaceContextRow()));
        SurfaceTest::TearDown();
    }
    static std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const Call& call : g_calls)
            names.push_back(call.name);
        return names;
    }
};

TEST_F(SurfaceContextRowTest, RegistrationRefusesANullRowAndEveryRowWithAnEmptySlot) {
    // The render-state layer registered its row when the driver was loaded.
    EXPECT_EQ(&SurfaceContextCalls(), StateSurfaceContextRow());
    EXPECT_FALSE(RegisterSurfaceContextRow(nullptr));
    // Each slot of the row emptied in turn (the row is a record of function pointers only).
    constexpr size_t kSlots = sizeof(SURFACE_CONTEXT_ROW) / sizeof(void (*)());
    static_assert(kSlots == 16);
    for (size_t slot = 0; slot < kSlots; ++slot) {
        SURFACE_CONTEXT_ROW row = kRecording;
        reinterpret_cast<void (**)()>(&row)[slot] = nullptr;
        EXPECT_FALSE(RegisterSurfaceContextRow(&row)) << "slot " << slot;
        EXPECT_EQ(&SurfaceContextCalls(), StateSurfaceContextRow()) << "slot " << slot;
    }
    EXPECT_TRUE(RegisterSurfaceContextRow(&kRecording));
    EXPECT_EQ(&SurfaceContextCalls(), &kRecording);
}

TEST_F(SurfaceContextRowTest, MarkingAWrittenSurfaceAsksTheRowForItsBindings) {
    ASSERT_TRUE(RegisterSurfaceContextRow(&kRecording));
    HAL_SURFACE* both = NewSurface();
    both->KindFlags = SURFACE_KIND_BUFFER | SURFACE_KIND_TEXTURE;
    HAL_SURFACE* untracked = NewSurface();
    untracked->KindFlags = SURFACE_KIND_BUFFER;
    untracked->Flags2 = SURFACE_FLAG2_UNTRACKED_BUFFER;

    // Without a current 3D context the row is not asked.
    EXPECT_EQ(MarkSurfaceContentChanged(&hal, both), HAL_OK);
    EXPECT_TRUE(g_calls.empty());

    CONTEXT_3D* context = With3D();
    EXPECT_EQ(MarkSurfaceContentChanged(&hal, both), HAL_OK);
    ASSERT_EQ(Names(), (std::vector<std::string>{"MarkStreamBindings", "MarkTextureBindings"}));
    for (const Call& call : g_calls) {
        EXPECT_EQ(call.context, context);
        EXPECT_EQ(call.surface, both);
    }
    // A buffer the draw path does not track has no bindings to mark.
    g_calls.clear();
    EXPECT_EQ(MarkSurfaceContentChanged(&hal, untracked), HAL_OK);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_NE(untracked->Bits & SURFACE_BITS_CONTENT_CHANGED, 0u);
}

TEST_F(SurfaceContextRowTest, TheCpuSyncOfASurfaceSelectsItsGpusThroughTheRow) {
    ASSERT_TRUE(RegisterSurfaceContextRow(&kRecording));
    WithGpus(2);
    CONTEXT_3D* context = With3D();
    g_gpuMask = 2;
    // A surface no GPU tracks is read on GPU 0; the mask the context had is handed back.
    HAL_SURFACE* surface = NewSurface();
    uint32_t previous = 0;
    EXPECT_EQ(SyncSurfaceAcrossGpus(&hal, surface, &previous), HAL_OK);
    EXPECT_EQ(previous, 2u);
    ASSERT_EQ(Names(), (std::vector<std::string>{"GpuMask", "SetGpuMask"}));
    EXPECT_EQ(g_calls[0].context, context);
    EXPECT_EQ(g_calls[1].context, &hal);
    EXPECT_EQ(g_calls[1].value, 1u);
}

TEST_F(SurfaceContextRowTest, TheRenderStateRowReadsAndMarksTheContextRecord) {
    const SURFACE_CONTEXT_ROW& row = *StateSurfaceContextRow();
    CONTEXT_3D* context = With3D();
    context->gpuMask = 0x5;
    context->multiGpuMode = 2;
    context->stampWord = 0x1234;
    context->countedBlits = 7;
    HAL_SURFACE* targets[CONTEXT3D_RENDER_TARGETS];
    for (uint32_t i = 0; i < CONTEXT3D_RENDER_TARGETS; ++i)
        context->renderTargets[i] = targets[i] = NewSurface();

    EXPECT_EQ(row.GpuMask(context), 0x5u);
    EXPECT_EQ(row.MultiGpuMode(context), 2u);
    EXPECT_EQ(row.StampWord(context), 0x1234u);
    EXPECT_EQ(row.CountedBlits(context), 7u);
    for (uint32_t i = 0; i < CONTEXT3D_RENDER_TARGETS; ++i)
        EXPECT_EQ(row.RenderTarget(context, i), targets[i]) << i;
    EXPECT_EQ(row.RenderTarget(context, CONTEXT3D_RENDER_TARGETS), nullptr);
    EXPECT_EQ(row.RenderTarget(context, 0xFFFFFFFF), nullptr);
    row.CountBlit(context);
    EXPECT_EQ(context->countedBlits, 8u);

    // A null context reads as nothing and is left alone.
    EXPECT_EQ(row.GpuMask(nullptr), 0u);
    EXPECT_EQ(row.MultiGpuMode(nullptr), 0u);
    EXPECT_EQ(row.StampWord(nullptr), 0u);
    EXPECT_EQ(row.CountedBlits(nullptr), 0u);
    EXPECT_EQ(row.RenderTarget(nullptr, 0), nullptr);
    row.CountBlit(nullptr);
    row.MarkTargetsDirty(nullptr);
    row.MarkStreamsDirty(nullptr);
    row.MarkStreamBindings(nullptr, targets[0]);
    row.MarkTextureBindings(nullptr, targets[0]);

    // The target and stream marks land in the context's dirty groups under the render-target and
    // stream-source ids.
    constexpr uint32_t kTargetSlot = 3, kStreamSlot = 4;
    context->dirtyGroups[0].slot[RSID_RENDER_TARGETS] = kTargetSlot;
    context->dirtyGroups[0].slot[RSID_STREAM_SOURCES] = kStreamSlot;
    row.MarkTargetsDirty(context);
    row.MarkStreamsDirty(context);
    const RS_DIRTY_GROUP& group = context->dirtyGroups[0];
    EXPECT_EQ(std::vector<uint32_t>(group.ids, group.ids + group.count),
              (std::vector<uint32_t>{RSID_RENDER_TARGETS, RSID_STREAM_SOURCES}));
    EXPECT_EQ(group.mask[kTargetSlot], 1u);
    EXPECT_EQ(group.mask[kStreamSlot], 1u);
    EXPECT_EQ(context->anyDirty, 1u);
}

} // namespace
