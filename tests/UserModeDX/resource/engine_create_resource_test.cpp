// Slot 55: the resampled companion that the render targets of one creating call share.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/companion_doubles.h"
#include "doubles/engine_release_doubles.h"
#include "doubles/surface_doubles.h"

namespace {

using orx_test::Companions;
using orx_test::EngineCall;
using orx_test::EngineCalls;
using orx_test::SurfaceRelease;
using orx_test::SurfaceReleases;

// Both kinds carry the resampled bit; the second bit picks the path. A back buffer's companion
// comes from CreateSurfaceLayout followed by CreateBufferResource, a depth buffer's from
// CreateZBufferResource, and the 3D context remembers the two in separate pointers.
constexpr uint32_t kColorTarget = SURFACE_KIND_RESAMPLED | SURFACE_KIND_BACK_BUFFER;
constexpr uint32_t kDepthTarget = SURFACE_KIND_RESAMPLED | SURFACE_KIND_DEPTH_BUFFER;

// Result of the slot 40 function below: 0 lets the creation go on, and the failure table sets 1 to
// make it refuse. It is a global, like the request list, because the row holds a plain function
// pointer that has no test object to reach.
uint32_t g_resampleAnswer = 0;
std::vector<RESAMPLE_SIZE_REQUEST> g_resampleRequests;

// Slot 40 stand-in: twice the size each way.
uint32_t ResampleSize(HAL_CONTEXT*, RESAMPLE_SIZE_REQUEST* request) {
    // Kept by value before the answer is filled in, so the tests can still read the size the
    // engine asked about after the call has returned.
    g_resampleRequests.push_back(*request);
    // A 320 x 240 target becomes 640 x 480, the size expected in the companion request. The size
    // is written even when the answer refuses, so a refusal is seen through the answer alone.
    request->ResampledWidth = request->Width * 2;
    request->ResampledHeight = request->Height * 2;
    return g_resampleAnswer;
}

// Wires a context to an engine whose row holds slot 40 and nothing else, and to a 3D context that
// carries the shared companion from one Create to the next. The doubles keep process-wide state,
// hence the clearing on both sides of a test.
class EngineCreateResource : public ::testing::Test {
protected:
    void SetUp() override {
        Companions() = {};
        // Has to follow the reset above, which would wipe the pointer. The doubles keep the
        // descriptor's address, so the flags and mode that a test writes later are seen by the
        // engine.
        Companions().Multisample = &descriptor;
        EngineCalls().clear();
        orx_test::ResetSurfaceDoubles();
        g_resampleAnswer = 0;
        g_resampleRequests.clear();
        row.pfnGetResampleSize = ResampleSize;
        engine.Ops = &row;
        context.ResourceEngine = &engine;
        context.Current3D = context3d.get();
        pixelFormat[0] = 0x20;
    }
    void TearDown() override {
        // The doubles still hold addresses of the test's local surfaces and of this fixture's
        // descriptor; clearing them keeps the next test from meeting stale pointers.
        Companions() = {};
        EngineCalls().clear();
        orx_test::ResetSurfaceDoubles();
    }
    // Runs slot 55 for the surface with the descriptor flags given.
    uint32_t Create(HAL_SURFACE* surface, uint32_t flags, uint32_t pool = 2) {
        // The first and last marks travel in the descriptor and not in the request. A creating
        // call with several targets is therefore played as several Creates with different flags.
        descriptor.Flags = flags;
        SURFACE_CREATE_INFO info{};
        info.Pool = pool;
        info.Width = surface->Width;
        info.Height = surface->Height;
        info.MipLevels = 1;
        info.Format = SURFACE_FORMAT_A8R8G8B8;
        info.PixelFormat = pixelFormat;
        info.KindFlags = surface->KindFlags;
        info.OwnerId = 77;
        HAL_SURFACE* out = surface;
        info.ppSurface = &out;
        return ResourceEngineCreateResource(&context, &info);
    }
    // Fields not set here stay zero, so a target starts with no companion, and a non-null
    // Resampled afterwards can only come from the call under test.
    static HAL_SURFACE Target(uint32_t kind) {
        HAL_SURFACE s{};
        s.KindFlags = kind;
        s.Width = 320;
        s.Height = 240;
        return s;
    }

    MULTISAMPLE_DESC descriptor{1.0f, 1.0f, 4, 0};
    uint8_t pixelFormat[32]{};
    RESOURCE_ENGINE_OPS row{};
    RESOURCE_ENGINE engine{};
    // make_unique value-initialises the object, so the shared colour and depth pointers start as
    // null, which is the state between two creating calls.
    std::unique_ptr<CONTEXT_3D> context3d = std::make_unique<CONTEXT_3D>();
    HAL_CONTEXT context{};
};

constexpr uint32_t kOn = MULTISAMPLE_RESAMPLE;
// The first mark makes the companion and the last one makes the 3D context forget it. Both
// together describe a call with a single target, and neither describes a target in the middle.
constexpr uint32_t kFirst = MULTISAMPLE_FIRST_OF_CALL;
constexpr uint32_t kLast = MULTISAMPLE_LAST_OF_CALL;

TEST_F(EngineCreateResource, TheBackBuffersOfOneCallShareOneZeroedCompanion) {
    uint8_t content1[64];
    uint8_t content2[64];
    // Filled with non-zero bytes so that the zeroing shows; a fresh array that happened to hold
    // zeros would prove nothing.
    std::fill(std::begin(content1), std::end(content1), 0xAB);
    std::fill(std::begin(content2), std::end(content2), 0xCD);
    HAL_SURFACE companion1{};
    companion1.Size = sizeof content1;
    companion1.CpuAddress = content1;
    HAL_SURFACE companion2{};
    companion2.Size = sizeof content2;
    companion2.CpuAddress = content2;
    // Handed out in this order, one per creation. If a later target of the first call made its own
    // companion, it would get companion2 and the pointer checks below would fail.
    Companions().Surfaces = {&companion1, &companion2};

    HAL_SURFACE b0 = Target(kColorTarget), b1 = Target(kColorTarget), b2 = Target(kColorTarget);
    ASSERT_EQ(Create(&b0, kOn | kFirst), RE_OK);
    // Between the first and the last target the 3D context holds the companion. This is how b1 and
    // b2, which create nothing, find it.
    EXPECT_EQ(context3d->sharedResampledColor, &companion1);
    ASSERT_EQ(Create(&b1, kOn), RE_OK);
    ASSERT_EQ(Create(&b2, kOn | kLast), RE_OK);
    for (HAL_SURFACE* b : {&b0, &b1, &b2}) {
        EXPECT_EQ(b->Resampled, &companion1);
        EXPECT_EQ(b->KindFlags, kColorTarget);
    }
    // One reference for each target that points at it. The 3D context has dropped its pointer by
    // now, so these three are what keeps the companion alive.
    EXPECT_EQ(orx_test::RefCount(&companion1), 3u);
    EXPECT_EQ(context3d->sharedResampledColor, nullptr);
    EXPECT_EQ(context3d->sharedResampledDepth, nullptr);
    // The companion's content reads 0.
    EXPECT_EQ(std::vector<uint8_t>(std::begin(content1), std::end(content1)), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(Companions().Calls, (std::vector<std::string>{"CreateSurfaceLayout", "CreateBufferResource"}));
    // Locked for the zeroing and unlocked again.
    EXPECT_EQ(companion1.AllocationLockCount, 0u);
    // The companion request: the resampled size, the request's pool, format and pixel format, one level.
    ASSERT_EQ(Companions().Requests.size(), 2u);
    // One companion leaves two requests, one for each creation call listed above, and entry 0
    // belongs to the layout. Its 640 x 480 comes from slot 40's answer for b0.
    const SURFACE_CREATE_INFO& r = Companions().Requests[0];
    EXPECT_EQ(r.Width, 640u);
    EXPECT_EQ(r.Height, 480u);
    EXPECT_EQ(r.Pool, 2u);
    EXPECT_EQ(r.Format, SURFACE_FORMAT_A8R8G8B8);
    EXPECT_EQ(r.PixelFormat, pixelFormat);
    EXPECT_EQ(r.MipLevels, 1u);
    // Slot 40 was asked once per surface with the descriptor, the size and the surface.
    ASSERT_EQ(g_resampleRequests.size(), 3u);
    EXPECT_EQ(g_resampleRequests[1].Descriptor, &descriptor);
    EXPECT_EQ(g_resampleRequests[1].Surface, &b1);
    EXPECT_EQ(g_resampleRequests[1].Width, 320u);
    EXPECT_EQ(g_resampleRequests[1].Height, 240u);

    // The next creating call gets a companion of its own.
    HAL_SURFACE b3 = Target(kColorTarget);
    // With both marks set the companion is made, taken and forgotten within one call. Pool 4
    // differs from the default 2, so the check below shows that the pool follows the request.
    ASSERT_EQ(Create(&b3, kOn | kFirst | kLast, 4), RE_OK);
    EXPECT_EQ(b3.Resampled, &companion2);
    EXPECT_EQ(orx_test::RefCount(&companion2), 1u);
    EXPECT_EQ(Companions().Requests.back().Pool, 4u);
    EXPECT_EQ(content2[0], 0u);

    // The releases of slot 56 free the shared companion with its last holder, by the colour rule.
    for (HAL_SURFACE* b : {&b1, &b0}) {
        ResourceEngineReleaseResampled(&context, b);
    }
    // Two of the three references are gone, 3 to 1, and nothing may be released yet. The release
    // of b2 takes the count to 0 and triggers both steps. The order b1, b0, b2 shows that the
    // creating target has no special role.
    EXPECT_TRUE(SurfaceReleases().empty());
    ResourceEngineReleaseResampled(&context, &b2);
    EXPECT_EQ(SurfaceReleases(), (std::vector<SurfaceRelease>{{"ReleaseSubResources", &companion1},
                                                              {"ReleaseSurfaceAllocations", &companion1}}));
}

TEST_F(EngineCreateResource, ADepthRequestGoesThroughTheDepthPathWithoutRotation) {
    // Builds a chain of three surfaces, built to zl1 to sl1, linked through HizCompanion. Each has
    // a different non-zero rotation (3, 16 and 19), so a reset that stopped at the first surface
    // would be noticed.
    HAL_SURFACE sl1{};
    SetSurfaceAttribute(&sl1, SURFACE_ATTRIBUTE_ROTATION, 19);
    HAL_SURFACE zl1{};
    SetSurfaceAttribute(&zl1, SURFACE_ATTRIBUTE_ROTATION, 16);
    zl1.HizCompanion = &sl1;
    HAL_SURFACE built{};
    SetSurfaceAttribute(&built, SURFACE_ATTRIBUTE_ROTATION, 3);
    built.HizCompanion = &zl1;
    // Makes sure the attribute was really stored; without this the later check for 0 would pass
    // even if nothing had been reset.
    ASSERT_EQ(GetSurfaceAttribute(&built, SURFACE_ATTRIBUTE_ROTATION), 3u);
    Companions().Surfaces = {&built};
    HAL_SURFACE depth = Target(kDepthTarget);
    ASSERT_EQ(Create(&depth, kOn | kFirst | kLast), RE_OK);
    EXPECT_EQ(depth.Resampled, &built);
    EXPECT_EQ(orx_test::RefCount(&built), 1u);
    for (HAL_SURFACE* s : {&built, &zl1, &sl1}) {
        EXPECT_EQ(GetSurfaceAttribute(s, SURFACE_ATTRIBUTE_ROTATION), 0u);
    }
    EXPECT_EQ(Companions().Calls, (std::vector<std::string>{"CreateZBufferResource"}));
    ASSERT_EQ(Companions().Requests.size(), 1u);
    const SURFACE_CREATE_INFO& r = Companions().Requests[0];
    // The depth bit of the target is not passed on: the companion's request carries the resampled
    // bit alone.
    EXPECT_EQ(r.KindFlags, SURFACE_KIND_RESAMPLED);
    EXPECT_EQ(r.Width, 640u);
    EXPECT_EQ(r.Height, 480u);
    EXPECT_EQ(r.Format, SURFACE_FORMAT_A8R8G8B8);
    EXPECT_EQ(r.OwnerId, 77u);
    EXPECT_EQ(context3d->sharedResampledDepth, nullptr);
    // Depth and colour companions are kept apart: a colour call in between does not see the depth one.
    Companions().Surfaces = {&built};
    HAL_SURFACE d0 = Target(kDepthTarget);
    // Without the last mark the depth companion stays remembered, which sets up the colour call
    // that follows.
    ASSERT_EQ(Create(&d0, kOn | kFirst), RE_OK);
    EXPECT_EQ(context3d->sharedResampledDepth, &built);
    HAL_SURFACE colour = Target(kColorTarget);
    // This colour target lacks the first mark, so it looks for a remembered colour companion. That
    // pointer is null, and the call is refused although a depth companion is there.
    EXPECT_EQ(Create(&colour, kOn), RE_OUT_OF_MEMORY);
    EXPECT_EQ(colour.Resampled, nullptr);
}

TEST_F(EngineCreateResource, SurfacesWithoutAResampledCompanionLoseTheFlag) {
    struct Case {
        const char* name;
        // kindAfter is kind without the resampled bit and with the other bits kept. The texture
        // row, for example, goes from four bits to three, and the first row has no such bit to
        // lose.
        uint32_t kind, kindAfter;
    } cases[] = {
        {"no 0x40", SURFACE_KIND_RENDER_TARGET, SURFACE_KIND_RENDER_TARGET},
        {"texture", kColorTarget | SURFACE_KIND_TEXTURE | SURFACE_KIND_RENDER_TARGET,
         SURFACE_KIND_BACK_BUFFER | SURFACE_KIND_TEXTURE | SURFACE_KIND_RENDER_TARGET},
        {"no target kind", SURFACE_KIND_RESAMPLED | SURFACE_KIND_BUFFER, SURFACE_KIND_BUFFER},
        {"0x40 alone", SURFACE_KIND_RESAMPLED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HAL_SURFACE s = Target(c.kind);
        EXPECT_EQ(Create(&s, kOn | kFirst | kLast), RE_OK);
        EXPECT_EQ(s.KindFlags, c.kindAfter);
        EXPECT_EQ(s.Resampled, nullptr);
    }
    // The kind is judged before slot 40 is asked or a surface is created, so both logs stay empty
    // over the whole table.
    EXPECT_TRUE(g_resampleRequests.empty());
    EXPECT_TRUE(Companions().Calls.empty());

    // Mode word 0, or no descriptor: nothing to do, the flag stays.
    for (MULTISAMPLE_DESC* d : {&descriptor, static_cast<MULTISAMPLE_DESC*>(nullptr)}) {
        descriptor.Mode = 0;
        Companions().Multisample = d;
        HAL_SURFACE s = Target(kColorTarget);
        EXPECT_EQ(Create(&s, kOn | kFirst | kLast), RE_OK);
        EXPECT_EQ(s.KindFlags, kColorTarget);
        EXPECT_EQ(s.Resampled, nullptr);
    }
    EXPECT_TRUE(g_resampleRequests.empty());
    EXPECT_TRUE(Companions().Calls.empty());
    // No request, or no first surface.
    EXPECT_EQ(ResourceEngineCreateResource(&context, nullptr), RE_OK);
    SURFACE_CREATE_INFO empty{};
    EXPECT_EQ(ResourceEngineCreateResource(&context, &empty), RE_OK);
}

TEST_F(EngineCreateResource, FailuresAnswer3AndLeaveNothing) {
    struct Case {
        const char* name;
        uint32_t kind, flags;
        uint32_t resampleAnswer;
        // Name of the creation call that the doubles let fail, empty for none. Each row has a
        // single cause of failure, so the refusal can be put down to it.
        std::string failing;
        bool noContext3D, noSlot40;
    } cases[] = {
        {"slot 40 refuses", kColorTarget, kOn | kFirst, 1, "", false, false},
        {"depth path fails", kDepthTarget, kOn | kFirst, 0, "CreateZBufferResource", false, false},
        {"layout fails", kColorTarget, kOn | kFirst, 0, "CreateSurfaceLayout", false, false},
        {"storage fails", kColorTarget, kOn | kFirst, 0, "CreateBufferResource", false, false},
        {"no shared companion", kColorTarget, kOn | kLast, 0, "", false, false},
        {"no 3D context", kColorTarget, kOn | kFirst, 0, "", true, false},
        {"no slot 40", kColorTarget, kOn | kFirst, 0, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The doubles keep their logs, surfaces and failing name from one row to the next, so each
        // row starts from a fresh set and then names its own failure.
        Companions() = {};
        Companions().Multisample = &descriptor;
        EngineCalls().clear();
        g_resampleRequests.clear();
        HAL_SURFACE built{};
        Companions().Surfaces = {&built};
        Companions().Failing = c.failing;
        g_resampleAnswer = c.resampleAnswer;
        row.pfnGetResampleSize = c.noSlot40 ? nullptr : ResampleSize;
        context.Current3D = c.noContext3D ? nullptr : context3d.get();
        HAL_SURFACE s = Target(c.kind);
        EXPECT_EQ(Create(&s, c.flags), RE_OUT_OF_MEMORY);
        EXPECT_EQ(s.Resampled, nullptr);
        // A failed creation leaves the kind bits as they were, unlike a surface of an unsuitable
        // kind, which loses the resampled bit and still answers RE_OK.
        EXPECT_EQ(s.KindFlags, c.kind);
        EXPECT_EQ(orx_test::RefCount(&built), 0u);
        EXPECT_EQ(context3d->sharedResampledColor, nullptr);
        EXPECT_EQ(context3d->sharedResampledDepth, nullptr);
        // Whatever a creation path had handed out before it failed is released again.
        if (!c.failing.empty()) {
            EXPECT_EQ(EngineCalls(), (std::vector<EngineCall>{{"DestroyHalResource", &built, 1}}));
        } else {
            EXPECT_TRUE(EngineCalls().empty());
        }
        if (c.flags & kFirst) {
            // Rows with the first mark may have reached slot 40 before failing. The check below is
            // for the row that has the last mark alone and finds no remembered companion.
            continue;
        }
        EXPECT_TRUE(g_resampleRequests.empty()); // refused before anything was asked
    }
    g_resampleAnswer = 0;
}

} // namespace
