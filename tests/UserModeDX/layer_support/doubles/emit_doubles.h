// Doubles of the emission tests: the surface fields the emission reads and writes, and recorders of the later modules
// it calls (simulator channel, engine sync packets, derived depth state, texture-coordinate query).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/state/sync_packets_services.h"
#include "context_doubles.h"

namespace orx_test {

// A surface of the emission tests; its first member makes the kind-flag double of context_doubles find it.
struct EmitSurface {
    FakeSurface fake;
    uint32_t allocationOffset = 0;
    uint32_t flagWord = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    uint32_t firstDword = 0;
    HAL_SURFACE* companion = nullptr;
};

struct EmitCall {
    std::string name;
    uint32_t a = 0;
    uint32_t b = 0;
    std::string text;
};

struct EmitDoubles {
    std::vector<EmitSurface*> surfaces;
    std::vector<EmitCall> calls; // the later modules' entries, in call order
    uint32_t texcoordKinds = 0;  // bit i: QueryTexcoordSampleKind answers texcoordKindValue for coordinate i
    uint32_t texcoordKindValue = 1;
    uint32_t pixelFlagByte = 0; // QueryPixelShaderOutputs
    uint32_t pixelOutputCount = 0;
    uint32_t kind8StateWord = 0;
    bool realSyncPackets = false; // EmitEngineSyncPacket runs the real packets instead of recording

    size_t Count(const std::string& name) const {
        size_t n = 0;
        for (const EmitCall& c : calls)
            n += c.name == name;
        return n;
    }
};

EmitDoubles& EmitDbl();
void ResetEmitDoubles();
// Registers a surface with both surface doubles.
HAL_SURFACE* RegisterEmitSurface(EmitSurface* surface);

} // namespace orx_test
