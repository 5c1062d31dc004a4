/*
 * Stands in for resource creation, linking, release, blits and mixer buffers, building fake
 * surfaces that tests can inspect. g_res owns every fake surface, while the device doubles hold
 * plain pointers to the same objects. CreateHalResource joins a texture's surfaces through
 * nextInChain, LinkResourceSurfaces sets nextLinked, and DestroyHalResource follows one or the
 * other. Release only marks a surface, so its record remains until ResetResourceDoubles. With the
 * switch off, calls go to the real functions, and surfaces created that way are registered as real
 * so that later calls on them go there too.
 */
#include "resource_doubles.h"

#include <algorithm>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/video/video_services.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(CreateHalResource);
ORX_REAL_DECLARE(DestroyHalResource);
ORX_REAL_DECLARE(LinkResourceSurfaces);
ORX_REAL_DECLARE(GetNextSubSurface);
ORX_REAL_DECLARE(SetSubResourceSurface);
ORX_REAL_DECLARE(SetSurfaceUserMemory);
ORX_REAL_DECLARE(HalBlt);
ORX_REAL_DECLARE(VideoCreateMixerBuffers);
ORX_REAL_DECLARE(VideoFreeMixerBuffers);
ORX_REAL_DECLARE(GetVideoParam);

namespace orx_test {

namespace {

ResourceDoubles g_res;

constexpr uint32_t kAttrKind = 1;
constexpr uint32_t kAttrWidth = 6;
constexpr uint32_t kAttrHeight = 7;
constexpr uint32_t kAttrFormat = 35;
constexpr uint32_t kKindCube = 0x100000;

ResourceSurface* NewSurface(const SURFACE_CREATE_INFO& info, uint32_t width, uint32_t height) {
    // Each surface has its own heap object, so pointers to it stay valid when the vector grows.
    g_res.surfaces.push_back(std::make_unique<ResourceSurface>());
    ResourceSurface* s = g_res.surfaces.back().get();
    // Block-compressed formats get the surface layer's block kind bits.
    s->attributes[kAttrKind] =
        info.KindFlags | ((info.Format & 0x10000) ? 0x1000 : 0) | ((info.Format & 0x20000) ? 0x2000 : 0);
    s->attributes[kAttrWidth] = width;
    s->attributes[kAttrHeight] = height;
    s->attributes[kAttrFormat] = info.Format;
    // This second list does not own the surface; ResetResourceDoubles must take the pointer out
    // before the object is freed.
    DevDoubles().surfaces.push_back(s);
    return s;
}

// Finds destroyed surfaces as well, which is what lets a second release be noticed. The argument
// is only compared, so null or a foreign pointer gives nullptr.
ResourceSurface* OwnedSurface(HAL_SURFACE* surface) {
    for (auto& s : g_res.surfaces)
        if (reinterpret_cast<HAL_SURFACE*>(static_cast<FakeSurface*>(s.get())) == surface)
            return s.get();
    return nullptr;
}

// Nothing is freed here: the mark keeps the object readable, and a second call on it raises
// doubleDestroys.
void Destroy(ResourceSurface* s) {
    if (s->destroyed)
        ++g_res.doubleDestroys;
    s->destroyed = true;
}

} // namespace

size_t ResourceDoubles::LiveSurfaces() const {
    return static_cast<size_t>(
        std::count_if(surfaces.begin(), surfaces.end(), [](const auto& s) { return !s->destroyed; }));
}

ResourceDoubles& ResDoubles() {
    return g_res;
}

void UseResourceDoubles() {
    ResetResourceDoubles();
    g_res.on = true;
}

void ResetResourceDoubles() {
    // The pointers leave the device doubles before the assignment below frees the surfaces; in the
    // other order that list would hold dangling pointers.
    for (auto& s : g_res.surfaces)
        std::erase(DevDoubles().surfaces, static_cast<FakeSurface*>(s.get()));
    g_res = ResourceDoubles{};
}

} // namespace orx_test

namespace orx_test {
namespace {
// Takes the same route through FakeSurface as the comparison in OwnedSurface, so a handle made
// here is found again there.
HAL_SURFACE* H(ResourceSurface* s) {
    return reinterpret_cast<HAL_SURFACE*>(static_cast<FakeSurface*>(s));
}

// A surface of the real layer and the surfaces of its chain, in order.
std::vector<HAL_SURFACE*> RealChain(HAL_SURFACE* first) {
    std::vector<HAL_SURFACE*> chain;
    // Calls the real function directly, whatever the switch says. The limit of 64 ends the walk if
    // a chain loops back on itself; surfaces beyond it are left out.
    for (HAL_SURFACE* s = first; s && chain.size() < 64; s = orx_real_GetNextSubSurface(s))
        chain.push_back(s);
    return chain;
}
} // namespace
} // namespace orx_test

uint32_t CreateHalResource(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info) {
    using namespace orx_test;
    if (!g_res.on) {
        // The real surface layer makes the surface; it and its chain are served as real surfaces afterwards.
        RecordDeviceCall("CreateHalResource",
                         {reinterpret_cast<uintptr_t>(hal), info->Width, info->Height, info->Format});
        const uint32_t result = InRealSurfaceLayer([&] { return orx_real_CreateHalResource(hal, info); });
        // Only a successful creation registers surfaces. The whole chain is added, because later
        // calls may name any level or face.
        if (result == 0 && info->ppSurface)
            for (HAL_SURFACE* s : RealChain(*info->ppSurface))
                DevDoubles().realSurfaces.push_back(s);
        return result;
    }
    CreateCall call{*info, {}, {}};
    // The copied info holds only pointers to the sample and pixel format records, so their
    // contents are copied now, while the caller's data is valid.
    if (info->SampleInfo) {
        const auto* words = static_cast<const uint32_t*>(info->SampleInfo);
        call.sample.assign(words, words + 4);
    }
    if (info->PixelFormat)
        std::memcpy(&call.pixelFormat, info->PixelFormat, sizeof call.pixelFormat);
    g_res.creates.push_back(call);
    // Counted after the push, so the first call is number 1 and failed calls count too. The
    // default of 0 in errorOnCall and noSurfaceOnCall therefore matches no call.
    const uint32_t number = static_cast<uint32_t>(g_res.creates.size());
    // Cleared ahead of both forced failures, so neither leaves an old surface pointer with the
    // caller.
    if (info->ppSurface)
        *info->ppSurface = nullptr;
    if (number == g_res.errorOnCall) {
        hal->LastError = g_res.errorValue;
        return 3;
    }
    // Reports success with a null surface, a different case for the caller than the error above.
    if (number == g_res.noSurfaceOnCall)
        return 0;
    ResourceSurface* first = nullptr;
    if (info->KindFlags & SURFACE_KIND_TEXTURE) {
        const uint32_t faces = (info->KindFlags & kKindCube) ? 6 : 1;
        // A level count of 0 makes one level, not a full mip chain.
        const uint32_t levels = info->MipLevels ? info->MipLevels : 1;
        ResourceSurface* last = nullptr;
        // All levels of one face come before the next face. With 3 levels, level 1 of face 2 is
        // surface 2 x 3 + 1 = 7 of the chain, counted from 0.
        for (uint32_t f = 0; f < faces; ++f) {
            for (uint32_t l = 0; l < levels; ++l) {
                // Each level halves the size and stops at 1: an 8 x 2 texture with 4 levels gives
                // 8 x 2, 4 x 1, 2 x 1 and 1 x 1.
                ResourceSurface* s = NewSurface(*info, std::max(info->Width >> l, 1u), std::max(info->Height >> l, 1u));
                s->attributes[1000] = f; // face and level, for the tests
                s->attributes[1001] = l;
                if (last)
                    last->nextInChain = s;
                else
                    first = s;
                last = s;
            }
        }
    } else {
        first = NewSurface(*info, info->Width, info->Height);
    }
    if (info->ppSurface)
        *info->ppSurface = H(first);
    return 0;
}

uint32_t DestroyHalResource(HAL_CONTEXT* hal, RESOURCE_RELEASE_REQUEST* request) {
    using namespace orx_test;
    if (!g_res.on || DevDoubles().IsRealSurface(request->Surface)) {
        RecordDeviceCall("DestroyHalResource",
                         {reinterpret_cast<uintptr_t>(hal), reinterpret_cast<uintptr_t>(request->Surface)});
        // Collected before the real release, since the chain cannot be walked once its surfaces
        // are gone.
        const std::vector<HAL_SURFACE*> chain = RealChain(request->Surface);
        const uint32_t result = InRealSurfaceLayer([&] { return orx_real_DestroyHalResource(hal, request); });
        for (HAL_SURFACE* s : chain)
            std::erase(DevDoubles().realSurfaces, s);
        return result;
    }
    g_res.releases.push_back(*request);
    ResourceSurface* s = OwnedSurface(request->Surface);
    // A surface this double did not make is still recorded in releases, but nothing is marked and
    // the call succeeds.
    if (!s)
        return 0;
    const bool texture = (s->attributes[1] & SURFACE_KIND_TEXTURE) != 0;
    const bool whole = (request->WholeChain & RESOURCE_RELEASE_WHOLE_CHAIN) != 0;
    for (ResourceSurface* cur = s; cur;) {
        // Without the whole-chain flag only the named surface goes. With it, the kind of the first
        // surface decides which link is followed for the entire walk.
        ResourceSurface* next = whole ? (texture ? cur->nextInChain : cur->nextLinked) : nullptr;
        // A dependent surface (a present shadow) goes with its surface.
        if (ResourceSurface* dependent = OwnedSurface(static_cast<HAL_SURFACE*>(cur->pointers['H'])); dependent) {
            // Dropping the entry means a second release of this surface counts one double destroy,
            // not another for its dependent.
            cur->pointers.erase('H');
            Destroy(dependent);
        }
        Destroy(cur);
        cur = next;
    }
    // The released surfaces leave the attachment chain.
    for (auto& other : g_res.surfaces)
        if (other->nextLinked == s)
            other->nextLinked = nullptr;
    return 0;
}

uint32_t LinkResourceSurfaces(HAL_CONTEXT* hal, SURFACE_LINK_REQUEST* request) {
    using namespace orx_test;
    if (!g_res.on || DevDoubles().IsRealSurface(request->First))
        return orx_real_LinkResourceSurfaces(hal, request);
    g_res.links.push_back(*request);
    // An attached surface becomes the second one's dependent (pointer attribute 'H').
    if (ResourceSurface* second = OwnedSurface(request->Second); second && request->Attached)
        second->pointers['H'] = request->Attached;
    // Links build up pair by pair: after A to B and B to C, a whole-chain release of A, when A is
    // no texture, takes all three. A second surface not owned here ends the chain at the first.
    if (ResourceSurface* first = OwnedSurface(request->First))
        first->nextLinked = OwnedSurface(request->Second);
    return 0;
}

HAL_SURFACE* GetNextSubSurface(HAL_SURFACE* surface) {
    using namespace orx_test;
    if (!g_res.on || DevDoubles().IsRealSurface(surface))
        return orx_real_GetNextSubSurface(surface);
    ResourceSurface* s = OwnedSurface(surface);
    // Null marks the end of the chain, and is also the answer for a surface this double does not
    // own.
    return s && s->nextInChain ? H(s->nextInChain) : nullptr;
}

uint32_t SetSubResourceSurface(HAL_SURFACE* surface, uint32_t index, HAL_SURFACE* entry) {
    using namespace orx_test;
    if (!g_res.on || DevDoubles().IsRealSurface(surface))
        return orx_real_SetSubResourceSurface(surface, index, entry);
    if (ResourceSurface* s = OwnedSurface(surface))
        s->faceTable[index] = entry;
    return 0;
}

void SetSurfaceUserMemory(HAL_SURFACE* surface, void* pointer) {
    using namespace orx_test;
    // The field written below is the one the lock doubles fill in HalLock and clear in HalUnlock.
    if (!g_res.on || DevDoubles().IsRealSurface(surface))
        return orx_real_SetSurfaceUserMemory(surface, pointer);
    if (ResourceSurface* s = OwnedSurface(surface))
        s->userMemory = pointer;
}

uint32_t HalBlt(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    using namespace orx_test;
    if (!g_res.on)
        return orx_real_HalBlt(hal, request);
    // Every list below gains one entry per blit, empty or zero where a pointer is null, so one
    // index describes the same blit in all of them.
    g_res.blits.push_back(*request);
    g_res.bltFlags.emplace_back(request->Flags ? std::vector<uint32_t>(request->Flags, request->Flags + 5)
                                               : std::vector<uint32_t>{});
    g_res.bltRects.push_back(request->TargetRect ? *request->TargetRect : RECT{});
    // The flags are masked before the comparison, so bits outside the texture copy group do not
    // matter. A volume level copy passes boxes of six words (24 bytes) through the RECT pointers;
    // other blits pass the usual four (16 bytes).
    const size_t words =
        request->Flags && (request->Flags[0] & BLT_FLAG_TEXTURE_COPY) == BLT_FLAG_VOLUME_LEVEL_COPY ? 6 : 4;
    auto copyWords = [words](const RECT* rect) {
        const auto* w = reinterpret_cast<const int32_t*>(rect);
        return rect ? std::vector<int32_t>(w, w + words) : std::vector<int32_t>{};
    };
    g_res.bltSourceWords.push_back(copyWords(request->SourceRect));
    g_res.bltTargetWords.push_back(copyWords(request->TargetRect));
    return 0;
}

uint32_t VideoCreateMixerBuffers(HAL_CONTEXT* hal, MIXER_BUFFER_REQUEST* request) {
    using namespace orx_test;
    if (!g_res.on)
        return orx_real_VideoCreateMixerBuffers(hal, request);
    // The counter advances on failing calls too: with mixerFailOnCall at 2, the first call
    // succeeds, the second fails and the third succeeds. A failed call is not added to
    // mixerCreates, so LiveMixerBuffers does not count it.
    if (++g_res.mixerCalls == g_res.mixerFailOnCall)
        return VIDEO_NO_MEMORY;
    g_res.mixerCreates.push_back({request->Overlay, request->Width, request->Height, request->Format, request->Last});
    return VIDEO_OK;
}

uint32_t VideoFreeMixerBuffers(HAL_CONTEXT* hal, MIXER_BUFFER_REQUEST* request) {
    using namespace orx_test;
    if (!g_res.on)
        return orx_real_VideoFreeMixerBuffers(hal, request);
    // Frees are not matched against creations, so one free too many makes LiveMixerBuffers
    // negative.
    g_res.mixerFrees.push_back({request->Overlay, request->Width, request->Height, request->Format, request->Last});
    return VIDEO_OK;
}

uint32_t GetVideoParam(HAL_CONTEXT* hal, VIDEO_PARAM* param) {
    using namespace orx_test;
    if (!g_res.on)
        return orx_real_GetVideoParam(hal, param);
    // Other parameter types, or a null Output, get VIDEO_BAD_ARGUMENT and write nothing.
    if (param->Type == 21 && param->Output) {
        *reinterpret_cast<uint32_t*>(param->Output) = g_res.decodeMargin;
        return VIDEO_OK;
    }
    return VIDEO_BAD_ARGUMENT;
}
