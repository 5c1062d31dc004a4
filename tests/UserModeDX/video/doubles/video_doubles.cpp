#include "video_doubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "UserModeDX/surface/surface_services.h"

namespace orx_test {

namespace {
VideoDoubles g_video;
} // namespace

size_t VideoDoubles::Count(const std::string& name) const {
    return static_cast<size_t>(std::count(log.begin(), log.end(), name));
}

VideoDoubles& VideoDbl() {
    return g_video;
}

void ResetVideoDoubles() {
    // The list holds raw owning pointers, so they must be deleted before the assignment below
    // drops them. Pointers a test kept from before the reset dangle afterwards.
    for (HAL_SURFACE* s : g_video.liveSurfaces)
        delete s;
    g_video = VideoDoubles{};
}

} // namespace orx_test

void* GetSurfaceAttributePtr(HAL_SURFACE* surface, uint32_t id) {
    auto& d = orx_test::VideoDbl();
    if (id == 64) {
        d.log.emplace_back("attr64");
        auto it = d.videoState.find(surface);
        return it == d.videoState.end() ? nullptr : it->second;
    }
    if (id == 38) {
        d.log.emplace_back("attr38");
        auto it = d.mappedMemory.find(surface);
        return it == d.mappedMemory.end() ? nullptr : it->second;
    }
    // Other ids are logged by number, so id 7 gives "attr7", and answer null.
    d.log.emplace_back("attr" + std::to_string(id));
    return nullptr;
}

uint32_t LoadGamePatches(HAL_CONTEXT* context, uint32_t reselect) {
    auto& d = orx_test::VideoDbl();
    d.log.emplace_back("LoadGamePatches");
    // A call with a nonzero reselect is logged but leaves the context as it was.
    if (context && reselect == 0) {
        context->GamePatch[GAME_PATCH_2_HIGH] = d.patchWord2High;
        context->ApplicationId = d.applicationId;
    }
    return 0;
}

uint32_t ReadRegistryDword(HAL_CONTEXT*, uint32_t, const char16_t* name, uint32_t* value) {
    auto& d = orx_test::VideoDbl();
    // Null arguments return before the log entry, so Count() does not see such calls.
    if (!name || !value)
        return HAL_NOTHING_TO_DO;
    d.log.emplace_back("ReadRegistryDword");
    auto it = d.registry.find(name);
    if (it == d.registry.end())
        return HAL_NOTHING_TO_DO;
    *value = it->second;
    return HAL_OK;
}

uint32_t WriteRegistryValue(HAL_CONTEXT*, const REGISTRY_WRITE_REQUEST* request) {
    auto& d = orx_test::VideoDbl();
    if (!request || !request->Data || request->DataSize != sizeof(uint32_t)) {
        ADD_FAILURE() << "a registry write that is not one DWORD";
        return HAL_NOTHING_TO_DO;
    }
    uint32_t value = 0;
    std::memcpy(&value, request->Data, sizeof value);
    // The write is only recorded; d.registry is unchanged, so a later read still answers the
    // test's preset value.
    d.registryWrites.push_back({request->ValueName, request->ViewMask, value});
    return HAL_OK;
}

uint32_t CreateHalResource(HAL_CONTEXT*, SURFACE_CREATE_INFO* info) {
    auto& d = orx_test::VideoDbl();
    if (!info || !info->ppSurface)
        return 2;
    // Failed creations are recorded too and use up a number: with failCreateCalls = {2} the second
    // call fails and the one after it is call 3.
    const uint32_t call = static_cast<uint32_t>(d.created.size()) + 1;
    // Like the real creation, a surface of no extent is refused.
    const bool fail = std::count(d.failCreateCalls.begin(), d.failCreateCalls.end(), call) != 0 ||
                      (d.failLocalPool && info->Pool == SURFACE_POOL_LOCAL) || info->Width == 0 || info->Height == 0;
    HAL_SURFACE* s = nullptr;
    if (!fail) {
        s = new HAL_SURFACE{};
        s->Pool = info->Pool;
        s->Width = info->Width;
        s->Height = info->Height;
        s->Format = info->Format;
        s->KindFlags = info->KindFlags;
        d.liveSurfaces.push_back(s);
    }
    d.created.push_back({s, info->Pool, info->Width, info->Height, info->Format, info->KindFlags});
    *info->ppSurface = s;
    return fail ? 3 : 0;
}

uint32_t DestroyHalResource(HAL_CONTEXT*, RESOURCE_RELEASE_REQUEST* request) {
    auto& d = orx_test::VideoDbl();
    // A null request or surface searches for null, which creation never lists, so it ends in the
    // failure below. Searching before the delete also keeps a second release from freeing twice.
    auto it = std::find(d.liveSurfaces.begin(), d.liveSurfaces.end(), request ? request->Surface : nullptr);
    if (it == d.liveSurfaces.end()) {
        ADD_FAILURE() << "a surface released that was never made (or twice)";
        return 0;
    }
    delete *it;
    d.liveSurfaces.erase(it);
    ++d.releasedSurfaces;
    return 0;
}

uint32_t HalBlt(HAL_CONTEXT*, BLT_REQUEST* request) {
    auto& d = orx_test::VideoDbl();
    if (!request || !request->Flags) {
        ADD_FAILURE() << "a blit without its flags block";
        return 2;
    }
    // Zeroed first, so a rectangle the request leaves out reads as all zeros.
    orx_test::VideoDoubles::Blit b{};
    b.source = request->Source;
    b.target = request->Target;
    if (request->SourceRect)
        b.sourceRect = *request->SourceRect;
    if (request->TargetRect)
        b.targetRect = *request->TargetRect;
    // Must be set before sourceFormat, whose fill test reads b.flags to avoid dereferencing a fill
    // value as a surface.
    b.flags = request->Flags[BLT_FLAGS_MAIN];
    b.second = request->Flags[BLT_FLAGS_SECOND];
    b.phase = request->FilterPhase;
    b.strength = request->FilterStrength;
    b.line = request->FilterLine;
    b.filter = request->LinearFilter;
    // A fill carries its value where the source would be.
    b.sourceFormat = request->Source && !(b.flags & BLT_FLAG_FILL) ? request->Source->Format : 0;
    b.targetFormat = request->Target ? request->Target->Format : 0;
    d.blits.push_back(b);
    return 0;
}
