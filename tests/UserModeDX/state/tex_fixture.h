// A 3D context for the texturing handlers: the output-merger world plus the image's surface record, the caps
// block, a recording resource engine (slot 54) and texture surfaces the tests shape. Stage values are written
// by state number.
#pragma once

#include <cstring>
#include <vector>

#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/texture_state.h"
#include "rs_fixture.h"

namespace orx_test {

struct SyncCall {
    HAL_SURFACE* surface;
    uint32_t control;
};
inline std::vector<SyncCall>& SyncCalls() {
    static std::vector<SyncCall> calls;
    return calls;
}
inline uint32_t RecordSync(HAL_CONTEXT*, MULTI_GPU_SYNC_RECORD* record) {
    SyncCalls().push_back({record->Surface, record->Control});
    return 0;
}

struct TexWorld {
    HW_REG_SURFACES surfaces{};
    uint32_t limits[28]{};
    RESOURCE_ENGINE engine{};
    RESOURCE_ENGINE_OPS ops{};
    HAL_SURFACE textures[4]{};
    uint32_t settings[128]{};
    float matrices[8][16]{};
};

class TexTest : public RsTest {
public:
    void SetUp() override {
        RsTest::SetUp();
        t = std::make_unique<TexWorld>();
        c->state.regSurfaces = &t->surfaces;
        c->ffpsRecord = Ffps();
        w->hal.EngineLimits = t->limits;
        t->limits[HW_LIMIT_TEXTURE_STAGES] = 8;
        c->caps0 = 8; // the context's texture stages
        t->ops.pfnMultiGpuSync = RecordSync;
        t->engine.Ops = &t->ops;
        w->hal.ResourceEngine = &t->engine;
        c->texturing.textureMatrices = t->matrices;
        SyncCalls().clear();
        DestroyPrivateHeap();
        CreatePrivateHeap();
    }
    void TearDown() override {
        DestroyPrivateHeap(); // releases the texture caches with the heap
        RsTest::TearDown();
    }
    // A 2D texture of the given format and size in local video memory, one level.
    HAL_SURFACE* Texture(uint32_t i, uint32_t format, uint32_t width = 64, uint32_t height = 64) {
        HAL_SURFACE* s = &t->textures[i];
        s->KindFlags = SURFACE_KIND_TEXTURE;
        s->Format = format;
        s->Width = width;
        s->Height = height;
        s->AlignedWidth = width;
        s->AlignedHeight = height;
        s->Pool = SURFACE_POOL_LOCAL;
        s->LevelCount = 1;
        s->Bits = 2u << SURFACE_BITS_SHAPE_SHIFT;
        return s;
    }
    // A fresh world for the next row of a table.
    void Reset() {
        TearDown();
        SetUp();
    }
    void Bind(uint32_t stage, HAL_SURFACE* s) { c->stages[stage].texture = s; }
    void Stage(uint32_t stage, uint32_t n, uint32_t v) { c->stages[stage].state[n] = v; }
    void StageF(uint32_t stage, uint32_t n, float f) { std::memcpy(&c->stages[stage].state[n], &f, sizeof f); }
    uint32_t& UnitWord(uint32_t u, uint32_t k) { return w->image.words[ImageTextureUnitWord(u, k)]; }
    uint32_t& Desc(uint32_t s, uint32_t k = 0) { return Ffps()->stageDescriptors[s][k]; }
    TEXTURE_DRAW_STATE& Draw() { return w->support.texture; }
    bool MarkedStage(uint32_t id, uint32_t s) const { return Marked(MakeRenderStateId(id, s)); }
    bool UnitDirty(uint32_t reg) const {
        const HW_REG_DIRTY_ENTRY& e = w->dirty.entries[31];
        return e.dirty && reg >= e.start && reg < uint32_t{e.start} + e.length;
    }
    // Pixel constant n as four 8-bit channels (red, green, blue, alpha) from its 12-bit fixed slots.
    std::vector<uint32_t> Channels(uint32_t n) const {
        const uint32_t* slots = w->block.pixel.slots[n];
        auto ch = [](uint32_t v) { return ((v & 0xFFF) * 255 + 512) / 1024; };
        return {ch(slots[PIXEL_SLOT_X]), ch(slots[PIXEL_SLOT_Y]), ch(slots[PIXEL_SLOT_Z]), ch(slots[PIXEL_SLOT_W])};
    }
    std::unique_ptr<TexWorld> t;
};

} // namespace orx_test
