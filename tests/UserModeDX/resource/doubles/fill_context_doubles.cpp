/*
 * Lets a fill through the 3D engine run on plain context records. Creation hands out a context,
 * selection makes it current, target binding writes into the current one, and the draw reads its
 * vertices back from that context's first stream. Selection therefore has to come before binding
 * and drawing, which both dereference Current3D. Binding is the one captured call that adds no
 * event.
 */
#include "fill_context_doubles.h"

#include <cstring>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(CreateContext3D);
ORX_REAL_DECLARE(InsertContext3D);
ORX_REAL_DECLARE(SelectContext3D);
ORX_REAL_DECLARE(HalSetVertexShaderDecl);
ORX_REAL_DECLARE(HalDrawPrimitive2);
ORX_REAL_DECLARE(SetRenderTarget3D);

namespace orx_test {
FillContextRecord& FillRecord() {
    static FillContextRecord r;
    return r;
}
} // namespace orx_test

uint32_t CreateContext3D(HAL_CONTEXT* hal, CONTEXT_3D** out) {
    auto& r = orx_test::FillRecord();
    if (!r.On)
        return orx_real_CreateContext3D(hal, out);
    r.Events.push_back("create");
    // A refused creation has already been logged and leaves the output pointer untouched.
    if (r.RefuseCreate)
        return 3;
    // The record owns the context, so clearing Created invalidates Current3D and the Context
    // pointers kept in Draws.
    r.Created.push_back(std::make_unique<CONTEXT_3D>());
    // The field starts non-zero, so code that needs it to be zero has to reset it itself.
    r.Created.back()->validateError = 0xBAD;
    *out = r.Created.back().get();
    return 0;
}

uint32_t InsertContext3D(HAL_CONTEXT* hal, CONTEXT_3D* context) {
    auto& r = orx_test::FillRecord();
    if (!r.On)
        return orx_real_InsertContext3D(hal, context);
    r.Events.push_back("insert");
    return 0;
}

uint32_t SelectContext3D(HAL_CONTEXT* hal, CONTEXT_3D* context) {
    auto& r = orx_test::FillRecord();
    if (!r.On)
        return orx_real_SelectContext3D(hal, context);
    r.Events.push_back("select");
    hal->Current3D = context;
    return 0;
}

uint32_t HalSetVertexShaderDecl(HAL_CONTEXT* hal, SHADER_HANDLE_ARGS* args) {
    auto& r = orx_test::FillRecord();
    if (!r.On)
        return orx_real_HalSetVertexShaderDecl(hal, args);
    r.Events.push_back("decl " + std::to_string(args->Handle));
    return 0;
}

uint32_t SetRenderTarget3D(HAL_CONTEXT* hal, uint32_t index, HAL_SURFACE* surface, uint32_t isColour) {
    auto& r = orx_test::FillRecord();
    if (!r.On)
        return orx_real_SetRenderTarget3D(hal, index, surface, isColour);
    // The index counts only for colour targets; a depth-stencil binding ignores it.
    if (isColour)
        hal->Current3D->renderTargets[index] = surface;
    else
        hal->Current3D->depthStencil = surface;
    return 0;
}

uint32_t HalDrawPrimitive2(HAL_CONTEXT* hal, uint32_t primitiveType, DRAW_ARGS* draw) {
    auto& r = orx_test::FillRecord();
    if (!r.On)
        return orx_real_HalDrawPrimitive2(hal, primitiveType, draw);
    r.Events.push_back("draw");
    CONTEXT_3D* c = hal->Current3D;
    orx_test::FillDraw d{primitiveType, draw->PrimitiveCount, c->streams[0].stride, c, {}, {}};
    const auto* bytes = static_cast<const uint8_t*>(c->streams[0].cpuAddress);
    // Reads two vertices more than there are primitives, as in a triangle strip or fan: 2
    // triangles give 4 vertices. The primitive type is not checked. Without a CPU address the draw
    // is kept with no vertices.
    for (uint32_t i = 0; bytes && i < draw->PrimitiveCount + 2; ++i) {
        std::array<float, 4> p{};
        uint32_t colour = 0;
        std::memcpy(p.data(), bytes + i * d.Stride, sizeof p);
        // The colour follows the four position floats, so with a stride of 20 the colour of vertex
        // 1 is at byte 36.
        std::memcpy(&colour, bytes + i * d.Stride + 16, sizeof colour);
        d.Positions.push_back(p);
        d.Colours.push_back(colour);
    }
    r.Draws.push_back(d);
    return r.DrawResult;
}
