/*
 * Replaces the services that the decode code calls with recorders, so a test can preset lookups
 * and answers and then read back the requests in call order. The free functions work on the one
 * static record behind DecodeDbl, so what an earlier test left stays visible until
 * ResetDecodeDoubles.
 */
#include "decode_doubles.h"

#include "UserModeDX/surface/surface_services.h"

namespace orx_test {

DecodeDoubles& DecodeDbl() {
    static DecodeDoubles doubles;
    return doubles;
}
void ResetDecodeDoubles() {
    // Assigns in place, so references from DecodeDbl stay valid.
    DecodeDbl() = DecodeDoubles{};
}

} // namespace orx_test

void* GetSurfaceAttributePtr(HAL_SURFACE* surface, uint32_t id) {
    auto& d = orx_test::DecodeDbl();
    if (id == 38) {
        auto it = d.mapped.find(surface);
        return it == d.mapped.end() ? nullptr : it->second;
    }
    if (id == 64) {
        auto it = d.videoState.find(surface);
        return it == d.videoState.end() ? nullptr : it->second;
    }
    return nullptr;
}

uint32_t HalBlt(HAL_CONTEXT*, BLT_REQUEST* request) {
    auto& d = orx_test::DecodeDbl();
    ++d.blits;
    d.bltSources.push_back(request ? request->Source : nullptr);
    d.bltTargets.push_back(request ? request->Target : nullptr);
    return 0;
}

uint32_t ExecuteDecodeCopyPass(HAL_CONTEXT*, void* request) {
    auto& d = orx_test::DecodeDbl();
    // Stores a copy, so the record survives reuse of the request.
    d.copyPasses.push_back(*static_cast<const SUBSTREAM_BLEND_RECORD*>(request));
    return d.copyPassAnswer;
}

uint32_t UpdateCinematicOverlay(HAL_CONTEXT*, CINEMATIC_UPDATE_REQUEST* request) {
    auto& d = orx_test::DecodeDbl();
    d.cinematic.push_back(*request);
    return d.cinematicAnswer;
}

void MarkStateDirty(CONTEXT_3D*, RENDER_STATE_ID id) {
    orx_test::DecodeDbl().marks.push_back(id);
}
