// A 3D context whose draw table records every draw the clipped draw and the per-primitive cull issue: the
// record, and the vertices and indices it references, copied at call time (the buffers are reused).
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "tests/UserModeDX/swgeom/math_fixture.h"

namespace orx_test {

// Fills the device draw table with RecordDraw functions, which append a RECORDED_DRAW to one
// shared list instead of drawing. GeometryDrawTest builds the HAL context, the 3D context and the
// draw table around them and releases the software buffers afterwards. A test calls SetVertices
// first, which fills the draw record and sets the stride the recorder relies on, then issues its
// draw and reads RecordedDraws. Here the list is emptied only in SetUp, so several draws in one
// test add up.
struct RECORDED_DRAW {
    uint32_t slot;
    DRAW_ARGS plain;           // slots 2 to 7
    INDEXED_DRAW_ARGS indexed; // slots 8 to 13
    std::vector<uint32_t> indices;
    std::vector<float> vertices; // non-indexed: the primitives' vertices; indexed: stream 0 from its start
    uint16_t sourcePool;
    uint32_t indexSize;
};

// A function-local static in an inline function is one object for the whole program, so the
// recorders and the tests see the same list.
inline std::vector<RECORDED_DRAW>& RecordedDraws() {
    static std::vector<RECORDED_DRAW> draws;
    return draws;
}
inline uint32_t g_recordStrideFloats = 4;

// Slot 4 is a fan, where neighbours share vertices: 3 triangles take 5 vertices, against 9 through
// slot 2.
inline uint32_t VerticesOfPlain(uint32_t slot, uint32_t primitives) {
    switch (slot) {
        case 2:
            return 3 * primitives;
        case 4:
            return primitives + 2;
        case 5:
            return 2 * primitives;
        default:
            return primitives;
    }
}

// The arguments do not say which table entry was called, so the slot is a template argument and
// each entry gets its own instance.
template <uint32_t Slot> uint32_t RecordDraw(HAL_CONTEXT* hal, void* record) {
    RECORDED_DRAW r{};
    r.slot = Slot;
    const CONTEXT_3D* c = hal->Current3D;
    r.sourcePool = c->streams[0].sourcePool;
    r.indexSize = c->indices.indexSize;
    if (Slot < 8) {
        r.plain = *static_cast<const DRAW_ARGS*>(record);
        const auto* v = static_cast<const float*>(r.plain.UserVertices);
        r.vertices.assign(v, v + VerticesOfPlain(Slot, r.plain.PrimitiveCount) * g_recordStrideFloats);
    } else {
        r.indexed = *static_cast<const INDEXED_DRAW_ARGS*>(record);
        const uint32_t perPrimitive = Slot == 8 ? 3 : Slot == 11 ? 2 : 1;
        const auto* i = static_cast<const uint32_t*>(c->indices.cpuAddress);
        r.indices.assign(i, i + perPrimitive * r.indexed.PrimitiveCount);
        const auto* v = static_cast<const float*>(c->streams[0].cpuAddress);
        r.vertices.assign(v, v + r.indexed.NumVertices * g_recordStrideFloats);
    }
    RecordedDraws().push_back(std::move(r));
    return 0;
}

class GeometryDrawTest : public MathTest {
protected:
    void SetUp() override {
        MathTest::SetUp();
        RecordedDraws().clear();
        g_recordStrideFloats = 4;
        // Entry i of the table takes the recorder for slot i + 2.
        ops_.DeviceDraws[0] = RecordDraw<2>;
        ops_.DeviceDraws[1] = RecordDraw<3>;
        ops_.DeviceDraws[2] = RecordDraw<4>;
        ops_.DeviceDraws[3] = RecordDraw<5>;
        ops_.DeviceDraws[4] = RecordDraw<6>;
        ops_.DeviceDraws[5] = RecordDraw<7>;
        ops_.DeviceDraws[6] = RecordDraw<8>;
        ops_.DeviceDraws[7] = RecordDraw<9>;
        ops_.DeviceDraws[8] = RecordDraw<10>;
        ops_.DeviceDraws[9] = RecordDraw<11>;
        ops_.DeviceDraws[10] = RecordDraw<12>;
        ops_.DeviceDraws[11] = RecordDraw<13>;
        draw_.Operations = &ops_;
        hal_ = std::make_unique<HAL_CONTEXT>();
        c_ = std::make_unique<CONTEXT_3D>();
        hal_->Marker = HAL_CONTEXT_MARKER;
        hal_->DrawModule = &draw_;
        hal_->Current3D = c_.get();
        c_->owner = hal_.get();
        c_->viewport = CONTEXT3D_VIEWPORT{0, 0, 640, 480, 0.0f, 1.0f};
        c_->renderStates[d3drs_FILLMODE] = 3;
        c_->renderStates[d3drs_SHADEMODE] = 2;
        c_->indices.indexSize = 2;
        c_->indices.sourcePool = 1;
        ASSERT_EQ(SwcullCreateClipState(c_.get()), 1u);
    }
    void TearDown() override {
        // This runs before c_ is destroyed, while the area can still be reached through it.
        FreeTagged(c_->swcullArea);
        c_->swcullArea = nullptr;
        SwcullReleaseBuffers();
        SwvpReleaseClipCodeArray();
        MathTest::TearDown();
    }

    // Vertices of `floats` floats each, from vertex number `first`, with their clip codes.
    void SetVertices(std::vector<float> vertices, std::vector<uint32_t> codes, uint32_t first = 0, uint32_t floats = 4,
                     uint32_t layoutWord = 4) {
        vertices_ = std::move(vertices);
        g_recordStrideFloats = floats;
        const auto count = static_cast<uint32_t>(codes.size());
        ASSERT_EQ(SwvpEnsureClipCodeArray(count), 1u);
        std::copy(codes.begin(), codes.end(), SwvpClipCodeArray());
        record_.OutputDecl = layoutWord;
        record_.OutputStride = 4 * floats;
        // Shifts the address back so that vertex number first lands on the start of vertices_:
        // with first = 100 and 4 floats it is 400 floats before the data. The clip codes are not
        // shifted; code 0 belongs to vertex first.
        record_.OutputAddress = vertices_.data() - uint64_t{first} * floats;
        record_.ProcessedFirst = first;
        record_.ProcessedCount = count;
    }

    static constexpr uint32_t d3drs_FILLMODE = 8, d3drs_SHADEMODE = 9, d3drs_CULLMODE = 22, d3drs_CLIPPLANEENABLE = 152;
    DRAW_OPS ops_{};
    DRAW_CONTEXT draw_{};
    std::unique_ptr<HAL_CONTEXT> hal_;
    std::unique_ptr<CONTEXT_3D> c_;
    // record_ points into this array, so it must not be resized or replaced until the draw is
    // done.
    std::vector<float> vertices_;
    SWVP_DRAW_RECORD record_{};
};

} // namespace orx_test
