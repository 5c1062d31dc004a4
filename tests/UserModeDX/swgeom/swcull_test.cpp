// The clip record's set-up (kernel choice, guard band, viewport mapping), the per-thread buffers and the
// four-wide position kernels against their scalar twins.
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swgeom/swcull_kernels.h"
#include "tests/UserModeDX/swgeom/math_fixture.h"

namespace {

using orx_test::Bits;

// Feature bits of register EDX from CPUID leaf 1. NoRecordStillChoosesTheKernels combines them
// into made-up processors.
constexpr uint32_t kSwcullMmx = 1u << 23, kSwcullSse = 1u << 25, kSwcullSse2 = 1u << 26;
// Bit of GamePatch[GAME_PATCH_2_HIGH] that makes the guard band equal to the viewport. It takes
// effect when the record is created, so a test has to set it before SwcullCreateClipState; a later
// change leaves the stored band alone.
constexpr uint32_t kGuardIsViewport = 0x200;

// Gives each test a 3D context with a 640 x 480 viewport and no clip record yet, so that creation
// itself can be tested. The set-up calls receive just the 3D context, so the owner link is what
// leads from it to the GamePatch words that the tests write in hal_.
class SwcullSetupTest : public orx_test::MathTest {
protected:
    void SetUp() override {
        MathTest::SetUp();
        hal_ = std::make_unique<HAL_CONTEXT>();
        c_ = std::make_unique<CONTEXT_3D>();
        c_->owner = hal_.get();
        c_->viewport = CONTEXT3D_VIEWPORT{0, 0, 640, 480, 0.0f, 1.0f};
    }
    void TearDown() override {
        // The record is a tagged heap block that the test has to free, and some tests never make
        // one. The record and this thread's buffers both go before the base fixture is torn down.
        if (c_->swcullArea)
            FreeTagged(c_->swcullArea);
        c_->swcullArea = nullptr;
        SwcullReleaseBuffers();
        MathTest::TearDown();
    }
    std::unique_ptr<HAL_CONTEXT> hal_;
    std::unique_ptr<CONTEXT_3D> c_;
};

// The scalar twin of the transform: r = 1/w, x' = (xs - ox)(1/sx) r, in plain float in the same order.
struct TWIN_LANE {
    // Homogeneous position: r is w, the reciprocal of the input rhw, and x, y and z are already
    // multiplied by it. A point is therefore inside the viewport when each of x, y and z lies
    // between 0 and r.
    float x, y, z, r;
};
// The SSE kernel is compared with this bit for bit, so the order of operations matters: multiply
// by the reciprocal of the scale, then by r. Dividing by s.sx directly could round differently.
// Example for 640 x 480: x 320 with rhw 2 gives r = 0.5 and x' = 320 * (1/640) * 0.5 = 0.25. The
// input rhw must not be zero.
TWIN_LANE TwinTransform(const CLIP_STATE& s, const float* v) {
    const float isx = 1.0f / s.sx, isy = 1.0f / s.sy, isz = 1.0f / s.sz;
    const float r = 1.0f / v[3];
    return {(v[0] - s.ox) * isx * r, (v[1] - s.oy) * isy * r, (v[2] - s.oz) * isz * r, r};
}
// Takes the sign bit instead of comparing with zero, so -0.0 counts as negative here although
// -0.0f < 0.0f is false. The expected codes depend on this at the viewport's edges.
uint32_t SwcullSign(float f) {
    return std::bit_cast<uint32_t>(f) >> 31;
}
// Bits 0 to 5 stand for x below 0, x above r, y above r, y below 0, z below 0 and z above r. Bits
// 12 to 15 repeat the first four against the guard band. With guardOnlyOutside, as in the x87
// kernels, a vertex inside the four side planes gets no guard bits; the depth bits have no say in
// that, hence the mask 0xF.
uint32_t TwinCode(const CLIP_STATE& s, const TWIN_LANE& l, bool guardOnlyOutside) {
    uint32_t code = SwcullSign(l.x) | SwcullSign(l.r - l.x) << 1 | SwcullSign(l.r - l.y) << 2 | SwcullSign(l.y) << 3 |
                    SwcullSign(l.z) << 4 | SwcullSign(l.r - l.z) << 5;
    if (guardOnlyOutside && (code & 0xF) == 0)
        return code;
    // Rescales so that the band runs from 0 to r, as the viewport does for x and y: x = xmin * r
    // gives 0 and x = xmax * r gives r. The offset is multiplied by r because the coordinates are
    // homogeneous. In the fixed band at width 640, x = -0.1 with r = 1 gives gx of about 0.499:
    // outside the viewport, yet inside the band.
    const float gx = l.x * s.sxg + l.r * s.oxg, gy = l.y * s.syg + l.r * s.oyg;
    return code | (SwcullSign(gx) | SwcullSign(l.r - gx) << 1 | SwcullSign(l.r - gy) << 2 | SwcullSign(gy) << 3) << 12;
}

// ---- set-up

TEST_F(SwcullSetupTest, GuardBandAndViewportMapping) {
    struct Case {
        const char* name;
        CONTEXT3D_VIEWPORT viewport;
        bool applicationFlag;
        // Expected band edges in screen pixels. With the flag they are the viewport's own edges,
        // such as 16 + 640 = 656 on the right; without it they do not depend on the viewport.
        float L, R, T, B;
    };
    const Case cases[] = {
        {"the fixed band", {0, 0, 640, 480, 0.0f, 1.0f}, false, -32677.0f, 32676.0f, -32677.0f, 32676.0f},
        {"the fixed band at an offset",
         {100, 50, 200, 100, 0.25f, 0.75f},
         false,
         -32677.0f,
         32676.0f,
         -32677.0f,
         32676.0f},
        {"the band is the viewport", {16, 8, 640, 480, 0.0f, 1.0f}, true, 16.0f, 656.0f, 8.0f, 488.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A second creation keeps an existing record together with its band, so each case has to
        // start without one.
        if (c_->swcullArea)
            FreeTagged(c_->swcullArea);
        c_->swcullArea = nullptr;
        c_->viewport = k.viewport;
        hal_->GamePatch[GAME_PATCH_2_HIGH] = k.applicationFlag ? kGuardIsViewport : 0;
        ASSERT_EQ(SwcullCreateClipState(c_.get()), 1u);
        const CLIP_STATE& s = *c_->swcullArea;
        EXPECT_EQ(s.guardLeft, k.L);
        EXPECT_EQ(s.guardRight, k.R);
        EXPECT_EQ(s.guardTop, k.T);
        EXPECT_EQ(s.guardBottom, k.B);
        // Already set up from the current viewport.
        EXPECT_EQ(s.setUp, 1u);
        const float X = static_cast<float>(k.viewport.x), Y = static_cast<float>(k.viewport.y);
        const float W = static_cast<float>(k.viewport.width), H = static_cast<float>(k.viewport.height);
        // The scale in y is negative and the origin is the bottom edge, which turns the y-down
        // screen into a y-up range from 0 to 1.
        EXPECT_EQ(s.sx, W);
        EXPECT_EQ(s.sy, -H);
        EXPECT_EQ(s.sz, k.viewport.maxZ - k.viewport.minZ);
        EXPECT_EQ(s.ox, X);
        EXPECT_EQ(s.oy, Y + H);
        EXPECT_EQ(s.oz, k.viewport.minZ);
        // The closed forms.
        const double xmin = (k.L - X) / W, xmax = (k.R - X) / W;
        // Because y is flipped, the lower limit comes from the bottom edge of the band and the
        // upper one from the top. For 640 x 480 and the fixed band they are (480 - 32676) / 480 =
        // -67.075 and (480 + 32677) / 480 = 69.077.
        const double ymin = (Y + H - k.B) / H, ymax = (Y + H - k.T) / H;
        // Float rounding grows with the size of the limits, so the tolerance follows the width of
        // the band: a span of 65353 / 640 = 102.1 allows about 0.001.
        const double tol = 1e-5 * std::max(1.0, std::fabs(xmax - xmin));
        EXPECT_NEAR(s.xmin, xmin, tol);
        EXPECT_NEAR(s.xmax, xmax, tol);
        EXPECT_NEAR(s.ymin, ymin, tol);
        EXPECT_NEAR(s.ymax, ymax, tol);
        EXPECT_NEAR(s.sxg, 1.0 / (xmax - xmin), 1e-6);
        EXPECT_NEAR(s.oxg, -xmin / (xmax - xmin), 1e-5);
        EXPECT_NEAR(s.syg, 1.0 / (ymax - ymin), 1e-6);
        EXPECT_NEAR(s.oyg, -ymin / (ymax - ymin), 1e-5);
        if (k.applicationFlag) {
            // A band equal to the viewport: unit factors and limits.
            EXPECT_EQ(s.sxg, 1.0f);
            EXPECT_EQ(s.syg, 1.0f);
            EXPECT_EQ(s.oxg, 0.0f);
            EXPECT_EQ(s.oyg, 0.0f);
            EXPECT_EQ(s.xmin, 0.0f);
            EXPECT_EQ(s.ymin, 0.0f);
            EXPECT_EQ(s.xmax, 1.0f);
            EXPECT_EQ(s.ymax, 1.0f);
        }
    }
}

TEST_F(SwcullSetupTest, The640By480ExampleAndTheCornerMappings) {
    ASSERT_EQ(SwcullCreateClipState(c_.get()), 1u);
    const CLIP_STATE& s = *c_->swcullArea;
    EXPECT_NEAR(s.xmin, -32677.0 / 640, 1e-4);
    EXPECT_NEAR(s.xmax, 32676.0 / 640, 1e-4);
    EXPECT_NEAR(s.ymin, (480.0 - 32676) / 480, 1e-4);
    EXPECT_NEAR(s.ymax, (480.0 + 32677) / 480, 1e-4);
    // (X, Y + H, MinZ) with rhw 1 maps to (0, 0, 0, 1); (X + W, Y, MaxZ) to (1, 1, 1, 1); negative rhw gives a
    // negative w, so a vertex inside the viewport gets codes.
    struct Case {
        const char* name;
        float v[4];
        float x, y, z, w;
        // Expected frustum bits. x, y and z above are given before the multiplication by w, so the
        // checks below multiply them by w. In the negative case w = -1 makes x = -0.5 and r - x =
        // -0.5, both negative; y and z behave alike, which sets all six bits, 0x3F.
        uint32_t code;
    };
    const Case cases[] = {
        // y' = 0 * (1 / -480) = -0.0, whose sign bit counts as below.
        {"bottom-left, near", {0.0f, 480.0f, 0.0f, 1.0f}, 0, 0, 0, 1, 0x8},
        {"top-right, far", {640.0f, 0.0f, 1.0f, 1.0f}, 1, 1, 1, 1, 0x0},
        {"the centre at negative rhw", {320.0f, 240.0f, 0.5f, -1.0f}, 0.5f, 0.5f, 0.5f, -1, 0x3F},
    };
    for (const Case& k : cases) {
        // The kernel works on four vertices at once, so the case's vertex is repeated four times
        // at a stride of 4 dwords and one lane is looked at.
        float group[16];
        for (int i = 0; i < 4; ++i)
            std::memcpy(group + 4 * i, k.v, 16);
        SwcullTransformGroupX87(&s, group, 4);
        const SWCULL_KERNEL_SCRATCH& out = *SwcullKernelScratch();
        EXPECT_FLOAT_EQ(out.x.lane[2], k.x * k.w) << k.name;
        EXPECT_FLOAT_EQ(out.y.lane[2], k.y * k.w) << k.name;
        EXPECT_FLOAT_EQ(out.z.lane[2], k.z * k.w) << k.name;
        EXPECT_FLOAT_EQ(out.r.lane[2], k.w) << k.name;
        uint32_t codes[4] = {};
        // Reads the positions that the transform just left in the scratch, so it has to follow it
        // with no other transform between.
        SwcullClipCodeGroupX87(&s, codes, 0, 0);
        // The guard bits start at bit 12 and are masked off; this case list covers the viewport
        // planes alone.
        EXPECT_EQ(codes[2] & 0xFFF, k.code) << k.name;
    }
}

// Creation fixes the band in pixels, while a viewport change recomputes the limits and factors
// against that stored band. Halving the viewport under a 640 x 480 band gives xmax = 640 / 320 = 2
// and sxg = 1/2; in y the limits become (240 - 480) / 240 = -1 and 1, so syg and oyg are both 1/2.
TEST_F(SwcullSetupTest, TheBandStaysWhileTheFactorsFollowTheViewport) {
    hal_->GamePatch[GAME_PATCH_2_HIGH] = kGuardIsViewport;
    c_->viewport = CONTEXT3D_VIEWPORT{0, 0, 640, 480, 0.0f, 1.0f};
    ASSERT_EQ(SwcullCreateClipState(c_.get()), 1u);
    c_->viewport = CONTEXT3D_VIEWPORT{0, 0, 320, 240, 0.0f, 1.0f};
    // With the flag cleared, a set-up that chose the band again would move it to the fixed one,
    // and the checks on guardRight and guardBottom would show it.
    hal_->GamePatch[GAME_PATCH_2_HIGH] = 0;
    ASSERT_EQ(SwcullSetupViewport(c_.get()), 1u);
    const CLIP_STATE& s = *c_->swcullArea;
    EXPECT_EQ(s.guardRight, 640.0f) << "the band of creation";
    EXPECT_EQ(s.guardBottom, 480.0f);
    EXPECT_EQ(s.sx, 320.0f);
    EXPECT_EQ(s.sy, -240.0f);
    EXPECT_EQ(s.oy, 240.0f);
    EXPECT_FLOAT_EQ(s.xmax, 2.0f);
    EXPECT_FLOAT_EQ(s.sxg, 0.5f);
    EXPECT_FLOAT_EQ(s.ymin, -1.0f);
    EXPECT_FLOAT_EQ(s.syg, 0.5f);
    EXPECT_FLOAT_EQ(s.oyg, 0.5f);
}

// A viewport of zero width or height and a depth range of zero width never put an infinity or a NaN into the
// record; the zero-area viewport clears the set-up flag and leaves the mapping.
TEST_F(SwcullSetupTest, DegenerateViewportsKeepTheRecordFinite) {
    hal_->GamePatch[GAME_PATCH_2_HIGH] = kGuardIsViewport;
    c_->viewport = CONTEXT3D_VIEWPORT{0, 0, 0, 480, 0.0f, 1.0f};
    ASSERT_EQ(SwcullCreateClipState(c_.get()), 1u);
    CLIP_STATE& s = *c_->swcullArea;
    EXPECT_EQ(s.setUp, 0u);
    EXPECT_EQ(s.guardRight, 32676.0f) << "no band without width: the fixed one";
    // Walks 19 consecutive dwords from sx and leaves out index 6, so it relies on the field order
    // of CLIP_STATE. A field added or moved there means adjusting the count and the skipped index.
    const auto finite = [&s](const char* when) {
        const float* f = &s.sx;
        for (int i = 0; i < 19; ++i)
            if (i != 6) {
                EXPECT_TRUE(std::isfinite(f[i])) << when << ": field " << i + 1;
            }
    };
    finite("zero width at creation");
    c_->viewport = CONTEXT3D_VIEWPORT{0, 0, 640, 480, 0.5f, 0.5f};
    // An empty depth range still counts as set up, unlike an empty area, and sz is stored as 0.
    ASSERT_EQ(SwcullSetupViewport(c_.get()), 1u);
    EXPECT_EQ(s.setUp, 1u);
    EXPECT_EQ(s.sz, 0.0f);
    finite("MinZ = MaxZ");
    // Copied after a valid set-up, so that the byte comparisons below can show that the
    // zero-height viewport wrote neither block. The set-up flag is checked separately because it
    // does change.
    const CLIP_STATE before = s;
    c_->viewport = CONTEXT3D_VIEWPORT{0, 0, 640, 0, 0.0f, 1.0f};
    // The answer 1 says that there is a record, not that its mapping is current; setUp tells that.
    ASSERT_EQ(SwcullSetupViewport(c_.get()), 1u);
    EXPECT_EQ(s.setUp, 0u);
    finite("zero height");
    EXPECT_EQ(std::memcmp(&s.guardLeft, &before.guardLeft, 4 * 12), 0) << "band, factors and limits kept";
    EXPECT_EQ(std::memcmp(&s.sx, &before.sx, 4 * 6), 0) << "mapping kept";
}

// Without a record both operations answer 0 and change nothing, and the kernels are still chosen for the
// processor.
TEST_F(SwcullSetupTest, NoRecordStillChoosesTheKernels) {
    struct Case {
        const char* name;
        uint32_t edx;
        SWCULL_TRANSFORM_KERNEL transform;
        SWCULL_CODE_KERNEL codes;
    };
    // SSE alone is enough for the four-wide kernels and SSE2 changes nothing. MMX without SSE gets
    // the x87 pair, as does a processor with none of the bits.
    const Case cases[] = {
        {"SSE2", kSwcullMmx | kSwcullSse | kSwcullSse2, SwcullTransformGroupSse, SwcullClipCodeGroupSse},
        {"SSE", kSwcullMmx | kSwcullSse, SwcullTransformGroupSse, SwcullClipCodeGroupSse},
        {"MMX", kSwcullMmx, SwcullTransformGroupX87, SwcullClipCodeGroupX87},
        {"nothing", 0, SwcullTransformGroupX87, SwcullClipCodeGroupX87},
    };
    for (const Case& k : cases) {
        // The profile has to be in place before the selection, which stores its choice outside the
        // context: the getters below take no argument.
        plat::win32::SetCpuidProfile(ProfileWithLeaf1Edx(k.edx));
        const uint32_t mxcsr = orx_test::ReadMxcsr();
        EXPECT_EQ(SwcullSelectKernels(c_.get()), 0u) << k.name;
        EXPECT_EQ(SwcullSetupViewport(c_.get()), 0u) << k.name;
        EXPECT_EQ(SwcullChosenTransformKernel(), k.transform) << k.name;
        EXPECT_EQ(SwcullChosenCodeKernel(), k.codes) << k.name;
        EXPECT_EQ(orx_test::ReadMxcsr(), mxcsr) << k.name << ": the choice leaves MXCSR alone";
        EXPECT_EQ(c_->swcullArea, nullptr);
    }
    EXPECT_EQ(SwcullSelectKernels(nullptr), 0u);
    EXPECT_EQ(SwcullCreateClipState(nullptr), 0u);
}

// ---- buffers and creation

TEST_F(SwcullSetupTest, BuffersAndCreation) {
    // Creation out of memory: nothing kept.
    PrivateHeapFailNthOfTag(TAG_GENERAL, 1);
    EXPECT_EQ(SwcullCreateClipState(c_.get()), 0u);
    EXPECT_EQ(c_->swcullArea, nullptr);
    // A count of 0 switches the injected failure off again; a count of n makes the nth allocation
    // with that tag fail.
    PrivateHeapFailNthOfTag(TAG_GENERAL, 0);
    ASSERT_EQ(SwcullCreateClipState(c_.get()), 1u);
    CLIP_STATE* made = c_->swcullArea;
    const uint32_t live = plat::win32::HeapLiveBlocks();
    EXPECT_EQ(SwcullCreateClipState(c_.get()), 1u);
    EXPECT_EQ(c_->swcullArea, made) << "a second call keeps the record";
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);

    // The work area cannot be made: the index buffer goes again.
    PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 2);
    // The index buffer is the first allocation and succeeds, the work area is the second and
    // fails. Both pointers must be null afterwards and the block count back at its old value, so a
    // caller never sees half a pair.
    EXPECT_EQ(SwcullAllocBuffers(), 0u);
    EXPECT_EQ(SwcullIndexBuffer(), nullptr);
    EXPECT_EQ(SwcullWorkArea(), nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);
    PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 0);
    ASSERT_EQ(SwcullAllocBuffers(), 1u);
    ASSERT_NE(SwcullIndexBuffer(), nullptr);
    ASSERT_NE(SwcullWorkArea(), nullptr);
    // The alignment that aligned SSE loads and stores demand.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(SwcullWorkArea()) % 16, 0u);
    // Both ends are writable.
    SwcullIndexBuffer()[SWCULL_INDEX_BUFFER_BYTES / 4 - 1] = 7;
    SwcullWorkArea()[SWCULL_WORK_AREA_DWORDS - 1] = 7.0f;
    const uint32_t withBuffers = plat::win32::HeapLiveBlocks();
    EXPECT_EQ(withBuffers, live + 2);
    uint32_t* index = SwcullIndexBuffer();
    EXPECT_EQ(SwcullAllocBuffers(), 1u);
    EXPECT_EQ(SwcullIndexBuffer(), index) << "a second call allocates nothing";
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), withBuffers);

    // Another thread has its own buffers.
    SwcullReleaseBuffers();
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);
    uint32_t* other = nullptr;
    uint32_t otherLive = 0;
    // The main thread has released its buffers, so the two extra blocks counted here belong to the
    // worker. The count is taken before the worker's own release, which has to run on this thread
    // because the buffers are per thread. After the join the pointer is stale and is merely
    // compared with null.
    std::thread([&other, &otherLive] {
        if (SwcullAllocBuffers())
            other = SwcullIndexBuffer();
        otherLive = plat::win32::HeapLiveBlocks();
        SwcullReleaseBuffers();
    }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(otherLive, live + 2);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);
    ASSERT_EQ(SwcullAllocBuffers(), 1u) << "made again after a release";
    EXPECT_NE(SwcullWorkArea(), nullptr);
}

// ---- kernels against their twins

class SwcullKernelTest : public SwcullSetupTest {
protected:
    // Groups of random vertices with a stride of 6 dwords, screen positions around a 640 x 480 viewport.
    std::vector<float> RandomVertices(std::mt19937& rng, uint32_t count) {
        // Positions fall on both sides of each viewport plane but stay well within the fixed band.
        // The size of rhw is at least 0.05, so its reciprocal never exceeds about 20 and never
        // divides by zero.
        std::uniform_real_distribution<float> sx(-700.0f, 1400.0f), sy(-500.0f, 1000.0f), sz(-0.5f, 1.5f),
            rhw(0.05f, 4.0f);
        std::vector<float> v(count * kStride + 4, 0.0f);
        for (uint32_t i = 0; i < count; ++i) {
            float* p = v.data() + i * kStride;
            // Every fifth vertex gets a negative rhw; as 5 and 4 share no factor, these move
            // through all four lanes (vertices 0, 5, 10, 15). With the fixed band they are also
            // the ones that receive guard bits, since a negative r turns the sign of both band
            // distances.
            p[0] = sx(rng), p[1] = sy(rng), p[2] = sz(rng), p[3] = (i % 5 == 0 ? -1.0f : 1.0f) * rhw(rng);
            // Filler after the position: a kernel that stepped by the wrong stride would pick it
            // up and miss the twin's values.
            p[4] = 99.0f, p[5] = -99.0f;
        }
        return v;
    }
    static constexpr uint32_t kStride = 6;
};

// Counts the representable floats between two values. Negative bit patterns are mirrored so that
// the integers rise with the floats: -0.0 and +0.0 both become 0, and the smallest negative value
// becomes -1. The 64-bit type keeps the difference of two values with opposite signs from
// overflowing.
uint32_t UlpDistance(float a, float b) {
    const int32_t ia = std::bit_cast<int32_t>(a), ib = std::bit_cast<int32_t>(b);
    const int64_t ka = ia < 0 ? int64_t{INT32_MIN} - ia : ia, kb = ib < 0 ? int64_t{INT32_MIN} - ib : ib;
    return static_cast<uint32_t>(ka > kb ? ka - kb : kb - ka);
}

TEST_F(SwcullKernelTest, TransformsMatchTheTwin) {
    ASSERT_EQ(SwcullCreateClipState(c_.get()), 1u);
    const CLIP_STATE& s = *c_->swcullArea;
    std::mt19937 rng(0xC0DE);
    const std::vector<float> v = RandomVertices(rng, 4 * 500);
    const uint32_t callerMxcsr = orx_test::kDefaultMxcsr;
    for (uint32_t g = 0; g < 500; ++g) {
        const float* group = v.data() + g * 4 * kStride;
        SwcullTransformGroupSse(&s, group, kStride);
        EXPECT_EQ(orx_test::MxcsrControl(), callerMxcsr) << "the caller's MXCSR is back";
        // A copy, not a reference: the x87 transform below writes to the same scratch and would
        // overwrite the SSE result.
        const SWCULL_KERNEL_SCRATCH sse = *SwcullKernelScratch();
        SwcullTransformGroupX87(&s, group, kStride);
        const SWCULL_KERNEL_SCRATCH x87 = *SwcullKernelScratch();
        for (int i = 0; i < 4; ++i) {
            const TWIN_LANE t = TwinTransform(s, group + i * kStride);
            ASSERT_EQ(Bits(sse.x.lane[i]), Bits(t.x)) << g;
            ASSERT_EQ(Bits(sse.y.lane[i]), Bits(t.y)) << g;
            ASSERT_EQ(Bits(sse.z.lane[i]), Bits(t.z)) << g;
            ASSERT_EQ(Bits(sse.r.lane[i]), Bits(t.r)) << g;
            // One unit in the last place is allowed because x87 registers can hold intermediates
            // wider than float, so the final rounding may differ. The SSE results have to match
            // exactly.
            ASSERT_LE(UlpDistance(x87.x.lane[i], t.x), 1u) << g;
            ASSERT_LE(UlpDistance(x87.y.lane[i], t.y), 1u) << g;
            ASSERT_LE(UlpDistance(x87.z.lane[i], t.z), 1u) << g;
            ASSERT_LE(UlpDistance(x87.r.lane[i], t.r), 1u) << g;
            ASSERT_EQ(Bits(sse.X.lane[i]), Bits(group[i * kStride])) << "the gathered input";
        }
    }
}

TEST_F(SwcullKernelTest, CodesLandAtTheirPlaceFromEveryMember) {
    ASSERT_EQ(SwcullCreateClipState(c_.get()), 1u);
    // A band as wide as the viewport would make the members agree everywhere; the fixed band shows where they
    // may differ (no frustum bit: the x87 members add no guard bits), which never happens with a band that
    // contains the viewport.
    const CLIP_STATE& s = *c_->swcullArea;
    std::mt19937 rng(0xFACE);
    const uint32_t groups = 300, first = 3;
    const std::vector<float> v = RandomVertices(rng, 4 * groups);
    // Each code belongs at entry g * 4 + first + i. The filler value exposes a write outside that
    // range: with 300 groups and first = 3 the entries 3 to 1202 are written, and 0 to 2 and 1203
    // must keep it.
    std::vector<uint32_t> sse(4 * groups + first + 4, 0xEEEEEEEE), x87 = sse, partial = sse;
    for (uint32_t g = 0; g < groups; ++g) {
        const float* group = v.data() + g * 4 * kStride;
        SwcullTransformGroupSse(&s, group, kStride);
        SwcullClipCodeGroupSse(&s, sse.data(), g, first);
        EXPECT_EQ(orx_test::MxcsrControl(), orx_test::kDefaultMxcsr);
        SwcullTransformGroupX87(&s, group, kStride);
        SwcullClipCodeGroupX87(&s, x87.data(), g, first);
        // A count of 4 must give the same codes as the full group. Each transform is followed at
        // once by its own code step, as all of them share one scratch.
        SwcullTransformPartialX87(&s, group, kStride, 4);
        SwcullClipCodePartialX87(&s, partial.data(), g, first, 4);
        for (uint32_t i = 0; i < 4; ++i) {
            const TWIN_LANE t = TwinTransform(s, group + i * kStride);
            ASSERT_EQ(sse[g * 4 + first + i], TwinCode(s, t, false)) << g;
            ASSERT_EQ(x87[g * 4 + first + i], TwinCode(s, t, true)) << g;
            ASSERT_EQ(partial[g * 4 + first + i], TwinCode(s, t, true)) << g;
        }
    }
    for (uint32_t i = 0; i < first; ++i)
        EXPECT_EQ(sse[i], 0xEEEEEEEEu) << "nothing before the first entry";
    EXPECT_EQ(sse[4 * groups + first], 0xEEEEEEEEu) << "nothing after the last";
}

TEST_F(SwcullKernelTest, GroupsInOneCallGiveThePairsCodes) {
    ASSERT_EQ(SwcullCreateClipState(c_.get()), 1u);
    const CLIP_STATE& s = *c_->swcullArea;
    std::mt19937 rng(0xD1CE);
    const uint32_t groups = 200, first = 2;
    const std::vector<float> v = RandomVertices(rng, 4 * groups);
    // From the default mode and from the kernels' own (where the call loads nothing): the caller's mode is
    // back either way.
    for (const uint32_t caller : {orx_test::kDefaultMxcsr, orx_test::kFlushMxcsr}) {
        // This call keeps its positions to itself, so the scratch is filled with a marker that
        // must survive. A caller that needs the transformed positions has to use the separate
        // kernels.
        SWCULL_KERNEL_SCRATCH& k = *SwcullKernelScratch();
        for (SOA_VECTOR* out : {&k.X, &k.x, &k.r})
            for (float& f : out->lane)
                f = 1234.0f;
        std::vector<uint32_t> codes(4 * groups + first + 4, 0xEEEEEEEE);
        orx_test::SetMxcsr(caller);
        // Here the code pointer is already moved on by first, whereas the single-group kernels
        // take the group number and first as arguments.
        SwcullTransformCodeGroupsSse(&s, v.data(), kStride, codes.data() + first, groups);
        // The mode is read straight after the call, and the default is restored before the twin
        // runs, so that flushing of tiny values cannot affect the expected results.
        const uint32_t after = orx_test::MxcsrControl();
        orx_test::SetMxcsr(orx_test::kDefaultMxcsr);
        EXPECT_EQ(after, caller) << "the caller's MXCSR is back";
        for (uint32_t i = 0; i < 4 * groups; ++i) {
            const TWIN_LANE t = TwinTransform(s, v.data() + i * kStride);
            ASSERT_EQ(codes[first + i], TwinCode(s, t, false)) << "vertex " << i << " from MXCSR " << caller;
        }
        for (uint32_t i = 0; i < first; ++i)
            EXPECT_EQ(codes[i], 0xEEEEEEEEu) << "nothing before the first entry";
        EXPECT_EQ(codes[4 * groups + first], 0xEEEEEEEEu) << "nothing after the last";
        for (const SOA_VECTOR* out : {&k.X, &k.x, &k.r})
            for (const float f : out->lane)
                EXPECT_EQ(f, 1234.0f) << "the scratch is not touched";
    }
    std::vector<uint32_t> none(4, 0xEEEEEEEE);
    SwcullTransformCodeGroupsSse(&s, v.data(), kStride, none.data(), 0);
    for (const uint32_t word : none)
        EXPECT_EQ(word, 0xEEEEEEEEu) << "no group, no code";
}

TEST_F(SwcullKernelTest, PartialFormsTouchOnlyTheirCount) {
    ASSERT_EQ(SwcullCreateClipState(c_.get()), 1u);
    const CLIP_STATE& s = *c_->swcullArea;
    std::mt19937 rng(0xBEEF);
    const std::vector<float> v = RandomVertices(rng, 4);
    for (uint32_t count = 1; count <= 4; ++count) {
        SWCULL_KERNEL_SCRATCH& k = *SwcullKernelScratch();
        for (SOA_VECTOR* out : {&k.x, &k.y, &k.z, &k.r})
            for (float& f : out->lane)
                f = 1234.0f;
        SwcullTransformPartialX87(&s, v.data(), kStride, count);
        // Group 1 with first = 2 starts at entry 1 * 4 + 2 = 6, so ten entries hold a full group.
        // With a count of 2, entries 6 and 7 are written while 8 and 9 keep the filler, like the
        // lanes beyond the count in the scratch.
        uint32_t codes[10];
        std::fill(std::begin(codes), std::end(codes), 0xEEEEEEEEu);
        SwcullClipCodePartialX87(&s, codes, 1, 2, count);
        for (uint32_t i = 0; i < 4; ++i) {
            const TWIN_LANE t = TwinTransform(s, v.data() + i * kStride);
            if (i < count) {
                EXPECT_LE(UlpDistance(k.x.lane[i], t.x), 1u) << count;
                EXPECT_EQ(codes[6 + i], TwinCode(s, t, true)) << count << " lane " << i;
            } else {
                EXPECT_EQ(k.x.lane[i], 1234.0f) << count << " lane " << i;
                EXPECT_EQ(codes[6 + i], 0xEEEEEEEEu) << count << " lane " << i;
            }
        }
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(codes[i], 0xEEEEEEEEu) << count;
    }
    // Compared as bits, because -0.0f == 0.0f would hold even if the sign were left in place.
    EXPECT_EQ(Bits(SwcullAbsFloat(-0.0f)), 0u);
    EXPECT_EQ(SwcullAbsFloat(-2.5f), 2.5f);
    EXPECT_EQ(SwcullAbsFloat(3.0f), 3.0f);
}

} // namespace
