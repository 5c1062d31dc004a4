// The software clipper against a reference Sutherland-Hodgman in long double over the same planes, stage order
// and edge walk; then the named cases of the clipper.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swgeom/clipper.h"
#include "tests/UserModeDX/swgeom/math_fixture.h"

namespace {

using LD = long double;
// Bit that Make puts in the GAME_PATCH_2_HIGH word to make the guard band equal to the viewport,
// so that the band runs from 0 to 1 in x/w and y/w.
constexpr uint32_t kClipperGuardIsViewport = 0x200;
// The tags sit in the upper half of a vertex's flags. Comparisons with the clipper's pool mask the
// lower half away, because the reference does not model it.
constexpr uint32_t kTagBits = 0xFFFF0000;

// Owns a HAL and a context, and keeps s_ as a shortcut to the context's clip state. The tests set
// fields of s_ directly and then call the clipper, which leaves its results in the shared work
// area and in the state's pool.
class ClipperTest : public orx_test::MathTest {
protected:
    // SwcullCreateClipState is handed the context alone, so the owner is linked before the first
    // Make. The work area is allocated separately and outlives later calls of Make.
    void SetUp() override {
        MathTest::SetUp();
        hal_ = std::make_unique<HAL_CONTEXT>();
        c_ = std::make_unique<CONTEXT_3D>();
        c_->owner = hal_.get();
        Make({0, 0, 640, 480, 0.0f, 1.0f}, false);
        ASSERT_EQ(SwcullAllocBuffers(), 1u);
    }
    // The clip state is a tagged allocation that the context's unique_ptr does not cover, so it is
    // freed here while the context still exists. The release of the buffers pairs with
    // SwcullAllocBuffers in SetUp.
    void TearDown() override {
        FreeTagged(c_->swcullArea);
        c_->swcullArea = nullptr;
        SwcullReleaseBuffers();
        MathTest::TearDown();
    }
    // Replaces the clip state for a new viewport. The old state is freed, so pointers and
    // references to it end here, and whatever a test had set in it (layout, flat, wireframe,
    // planes) must be set again afterwards. The viewport and the patch word are written first
    // because the state is built from the context.
    void Make(const CONTEXT3D_VIEWPORT& viewport, bool bandIsViewport) {
        if (c_->swcullArea)
            FreeTagged(c_->swcullArea);
        c_->swcullArea = nullptr;
        c_->viewport = viewport;
        hal_->GamePatch[GAME_PATCH_2_HIGH] = bandIsViewport ? kClipperGuardIsViewport : 0;
        ASSERT_EQ(SwcullCreateClipState(c_.get()), 1u);
        s_ = c_->swcullArea;
    }
    // The context holds a raw pointer to the HAL in owner, so both live as long as the fixture.
    std::unique_ptr<HAL_CONTEXT> hal_;
    std::unique_ptr<CONTEXT_3D> c_;
    // Borrowed from c_->swcullArea and refreshed by Make; TearDown frees it through the context.
    CLIP_STATE* s_ = nullptr;
};

// ---- the reference

struct RV {
    // Position in clipper space: inside the viewport, x and y run from 0 to w, and the depth range
    // is 0 to w for z.
    LD x, y, z, w;
    // Not interpolated: Lerp copies it from its first vertex, and RefLine takes it from the end
    // that survives.
    LD pointSize;
    // Colours are held in the byte order of the packed word, top byte first, so element 0 is
    // alpha.
    LD diffuse[4], specular[4], fog;
    LD tex[32];
    // Holds CLIP_EDGE_FLAG if an edge of the input starts or continues at this vertex, and the
    // bits of the planes that made it.
    uint32_t tags;
    uint32_t code; // the outcode the clipper holds for the vertex (inputs: the caller's; near-made: computed)
};

// A copy of the bounds and planes of one clip state, plus a log of the new vertices. The log only
// grows, so a fresh REF is taken for each primitive whose tags are compared.
struct REF {
    uint32_t fvf;
    LD xmin, xmax, ymin, ymax;
    // Bit i switches planes[i] on; for example 0x5 enables planes 0 and 2.
    uint32_t planeMask;
    LD planes[6][4];
    std::vector<uint32_t> madeTags; // tags of the new vertices in the order they are made
};

// Takes the count from the clipper's own helper, so the reference and the clipper agree on how
// many texture floats a layout has.
uint32_t TexFloats(uint32_t fvf) {
    return ClipTextureFloats(fvf);
}

// Interpolates from a towards b: t = 0 gives a, and x from 2 to 6 at t = 0.25 gives 3. The copy of
// a also brings its point size and its outcode; the outcode is stale for the new vertex, which is
// why OrOf computes it again after the near stage. Texture values are interpolated without
// wrapping.
RV Lerp(const REF& r, const RV& a, const RV& b, LD t, uint32_t extra) {
    RV v = a;
    const auto l = [t](LD p, LD q) { return p + t * (q - p); };
    v.x = l(a.x, b.x), v.y = l(a.y, b.y), v.z = l(a.z, b.z), v.w = l(a.w, b.w);
    for (int i = 0; i < 4; ++i)
        v.diffuse[i] = l(a.diffuse[i], b.diffuse[i]), v.specular[i] = l(a.specular[i], b.specular[i]);
    v.fog = l(a.fog, b.fog);
    for (uint32_t i = 0; i < TexFloats(r.fvf); ++i)
        v.tex[i] = l(a.tex[i], b.tex[i]);
    // A plane tag survives only if both ends carry it, so an edge lying on the near plane passes
    // its near tag on when another plane cuts it. The edge flag is not inherited that way; a
    // caller that wants it passes it in extra.
    v.tags = (a.tags & b.tags & ~CLIP_EDGE_FLAG) | (extra & kTagBits);
    return v;
}

using DIST = LD (*)(const REF&, const RV&, int);
// The distance functions share one signature so that a stage can hold any of them. The result is
// zero or more on the inside, and it is linear in the vertex, which lets the cut position come
// from the ratio of two distances.
LD DNear(const REF&, const RV& v, int) {
    return v.z;
}
LD DFar(const REF&, const RV& v, int) {
    return v.w - v.z;
}
// The test x/w >= xmin multiplied through by w, which needs w > 0. With xmin = 0, the point x =
// -0.5, w = 2 gives -0.5 and is outside.
LD DLeft(const REF& r, const RV& v, int) {
    return v.x - v.w * r.xmin;
}
LD DRight(const REF& r, const RV& v, int) {
    return v.w * r.xmax - v.x;
}
LD DBottom(const REF& r, const RV& v, int) {
    return v.y - v.w * r.ymin;
}
LD DTop(const REF& r, const RV& v, int) {
    return v.w * r.ymax - v.y;
}
// The plane equation over x, y, z and w; i picks the plane and is the one place where the stage's
// index matters.
LD DUser(const REF& r, const RV& v, int i) {
    return r.planes[i][0] * v.x + r.planes[i][1] * v.y + r.planes[i][2] * v.z + r.planes[i][3] * v.w;
}
// One clipping step: the distance, the tag given to vertices made there, and the user plane index,
// which stays 0 for the fixed planes.
struct REF_STAGE {
    DIST d;
    uint32_t tag;
    int plane;
};
// The order is part of what is checked: new vertices are logged stage by stage and compared with
// the clipper's pool entry by entry. Near comes first because the set of later stages is chosen
// again after it.
std::vector<REF_STAGE> Stages(const REF& r) {
    std::vector<REF_STAGE> st = {{DNear, CLIP_MADE_BY_NEAR, 0},   {DFar, CLIP_MADE_BY_FAR, 0},
                                 {DLeft, CLIP_GUARD_LEFT, 0},     {DRight, CLIP_GUARD_RIGHT, 0},
                                 {DBottom, CLIP_GUARD_BOTTOM, 0}, {DTop, CLIP_GUARD_TOP, 0}};
    // Enabled user planes follow in ascending order; a disabled one gets no stage.
    for (int i = 0; i < 6; ++i)
        if (r.planeMask >> i & 1)
            st.push_back({DUser, CLIP_MADE_BY_USER0 << i, i});
    return st;
}

uint32_t ExactCode(const REF& r, const RV& v);

// The stage's outcode bit.
uint32_t BitOf(const REF_STAGE& st) {
    // The distance function identifies the stage, since near, far and user tags differ from the
    // outcode bits.
    if (st.d == DNear)
        return CLIP_NEAR;
    if (st.d == DFar)
        return CLIP_FAR;
    if (st.d == DUser)
        return CLIP_USER0 << st.plane;
    return st.tag; // the guard stages tag with their bit
}

// The codes the stages are chosen by: the inputs' OR, formed again after the near stage (near-made vertices
// with their computed codes, which never have the viewport-edge or near bits).
uint32_t OrOf(const REF& r, const std::vector<RV>& list, bool afterNear) {
    // After the near stage a vertex that was cut off no longer counts. If it was the one vertex
    // left of the band, and the new near vertices lie inside the band, the left bit disappears and
    // that stage is skipped.
    uint32_t any = 0;
    for (const RV& v : list)
        any |= afterNear && (v.tags & CLIP_MADE_BY_NEAR) ? ExactCode(r, v) & ~0x1Fu : v.code;
    return any;
}

// Clips a triangle and returns the polygon, or an empty list if it is rejected. With v0 outside
// one plane, the walk visits (v2, v0), (v0, v1), (v1, v2) and emits v2, the exit vertex, the entry
// vertex, v1. The output therefore starts with the last input vertex, and the test depends on the
// clipper giving the same order.
std::vector<RV> RefPolygon(REF& r, std::vector<RV> list) {
    uint32_t bits = OrOf(r, list, false);
    for (const REF_STAGE& st : Stages(r)) {
        std::vector<RV> out;
        const size_t n = list.size();
        if (!(bits & BitOf(st)))
            continue; // as the clipper: only the stages whose bits the codes have
        for (size_t k = 0; k < n; ++k) {
            const RV& p = list[(k + n - 1) % n];
            const RV& q = list[k];
            // A distance of exactly 0 counts as inside, in agreement with the strict comparisons
            // in ExactCode.
            const LD dp = st.d(r, p, st.plane), dq = st.d(r, q, st.plane);
            if (dp >= 0) {
                out.push_back(p);
                if (dq < 0) {
                    // Leaving the inside: dp >= 0 and dq < 0, so the divisor is positive. With dp
                    // = 0.5 and dq = -0.5 the cut is at t = 0.5. The new vertex gets no edge flag,
                    // because the edge it starts runs along the plane.
                    out.push_back(Lerp(r, p, q, dp / (dp - dq), st.tag));
                    r.madeTags.push_back(out.back().tags);
                }
            } else if (dq >= 0) {
                // Coming back in: interpolation again starts at the inside vertex, here q, so the
                // roles are swapped. The new vertex continues the edge from p to q and so takes
                // over p's edge flag.
                out.push_back(Lerp(r, q, p, dq / (dq - dp), (p.tags & CLIP_EDGE_FLAG) | st.tag));
                r.madeTags.push_back(out.back().tags);
            }
        }
        // Fewer than three vertices enclose no area, so the triangle is rejected without running
        // the later stages.
        if (out.size() < 3)
            return {};
        list = out;
        // The near stage is the one point where the codes are gathered again; later stages keep
        // using that set.
        if (st.d == DNear)
            bits = OrOf(r, list, true);
    }
    return list;
}

// Clips a line in place and returns false if it is rejected. The ends keep their positions in the
// array, so end 0 stays end 0 even when it is replaced.
bool RefLine(REF& r, RV ends[2]) {
    uint32_t bits = ends[0].code | ends[1].code;
    for (const REF_STAGE& st : Stages(r)) {
        if (!(bits & BitOf(st)))
            continue;
        const LD d0 = st.d(r, ends[0], st.plane), d1 = st.d(r, ends[1], st.plane);
        if (d0 < 0 && d1 < 0)
            return false;
        // At most one end is outside here, since the case of both was handled above, so a stage
        // makes at most one vertex.
        if (d0 < 0 || d1 < 0) {
            // The parameter is measured from end 0 whichever end is outside. With d0 = -0.5 and d1
            // = 1.5 it is -0.5 / -2 = 0.25; the signs cancel.
            RV v = Lerp(r, ends[0], ends[1], d0 / (d0 - d1), st.tag);
            // Lerp copied the point size of end 0, which may be the end being cut off, so it is
            // taken from the inside end.
            v.pointSize = d0 < 0 ? ends[1].pointSize : ends[0].pointSize;
            r.madeTags.push_back(v.tags);
            ends[d0 < 0 ? 0 : 1] = v;
        }
        if (st.d == DNear)
            bits = OrOf(r, {ends[0], ends[1]}, true);
    }
    return true;
}

// ---- random input

uint32_t RandomFvf(std::mt19937& rng) {
    // Each optional field is present half the time. The number of texture sets, 0 to 8, goes into
    // the bits from 8 up, and set i has a two-bit size field at bit 16 + 2i, so the last one sits
    // at bits 30 and 31.
    uint32_t fvf = 0;
    if (rng() & 1)
        fvf |= CLIP_FVF_POINT_SIZE;
    if (rng() & 1)
        fvf |= CLIP_FVF_DIFFUSE;
    if (rng() & 1)
        fvf |= CLIP_FVF_SPECULAR;
    if (rng() & 1)
        fvf |= CLIP_FVF_FOG;
    const uint32_t sets = rng() % 9;
    fvf |= sets << 8;
    for (uint32_t i = 0; i < sets; ++i)
        fvf |= (rng() & 3) << (16 + 2 * i);
    return fvf;
}

// A vertex in clipper space with its attributes, its screen-space record (stride dwords) and its outcode.
struct INPUT {
    // The values the reference starts from, read back out of the record so that both sides see the
    // same rounded position.
    RV rv;
    // What the clipper is given. Colours are stored as raw bits in float slots.
    std::vector<float> record;
};

// Makes vertices from a seeded engine, so a failing round can be repeated. It keeps a reference to
// the clip state and must not be used after Make has replaced that state.
class Generator {
public:
    Generator(uint32_t seed, const CLIP_STATE& s) : rng_(seed), s_(s) {}
    // Returned by reference: the test draws the layout, planes and stride from the same stream as
    // the vertices.
    std::mt19937& rng() { return rng_; }
    // spread is how far x/w and y/w may leave the band on each side, as a fraction of its width.
    // For a band from 0 to 1 and a spread of 0.6, they range from -0.6 to 1.6.
    INPUT Vertex(uint32_t fvf, uint32_t stride, LD spread) {
        std::uniform_real_distribution<double> u(0, 1);
        INPUT in{};
        RV& v = in.rv;
        // w lies between 0.25 and 4.25, so it is positive and its reciprocal is finite.
        v.w = 0.25 + 4 * u(rng_);
        // x/w and y/w around the band, z/w around the depth range.
        const LD bx = s_.xmax - s_.xmin, by = s_.ymax - s_.ymin;
        v.x = v.w * (s_.xmin + bx * (-spread + (1 + 2 * spread) * u(rng_)));
        v.y = v.w * (s_.ymin + by * (-spread + (1 + 2 * spread) * u(rng_)));
        // z/w ranges from -0.6 to 1.6, so both the near and the far plane get crossed.
        v.z = v.w * (-0.6 + 2.2 * u(rng_));
        in.record.assign(stride, 0.0f);
        float* p = in.record.data();
        // Screen space with the record's mapping; the clipper space value is then what the clipper reads back.
        const float rhw = static_cast<float>(1 / v.w);
        p[0] = static_cast<float>(v.x / v.w * s_.sx + s_.ox);
        p[1] = static_cast<float>(v.y / v.w * s_.sy + s_.oy);
        p[2] = static_cast<float>(v.z / v.w * s_.sz + s_.oz);
        p[3] = rhw;
        // The float record has rounded the position. Deriving the reference position from it keeps
        // that rounding from counting as an error of the clipper.
        v.w = 1 / static_cast<LD>(rhw);
        v.x = (static_cast<LD>(p[0]) - s_.ox) / s_.sx * v.w;
        v.y = (static_cast<LD>(p[1]) - s_.oy) / s_.sy * v.w;
        v.z = (static_cast<LD>(p[2]) - s_.oz) / s_.sz * v.w;
        // The attributes follow the four position values in a fixed order: point size, diffuse,
        // specular, fog, texture. ExpectVertex walks the record in the same order, so the two must
        // change together.
        uint32_t at = 4;
        // The factor from colour byte to float, slightly below 1/255: byte 255 becomes 0.9999825,
        // not 1.
        const LD k = static_cast<LD>(0.0039215f);
        if (fvf & CLIP_FVF_POINT_SIZE)
            p[at++] = static_cast<float>(v.pointSize = static_cast<float>(1 + 8 * u(rng_)));
        // Writes a random 32-bit colour into the next slot and gives the reference its four bytes
        // scaled to floats, top byte first. The copy by memcpy keeps the bits even where they form
        // a NaN.
        const auto colour = [&](LD out[4]) {
            const uint32_t c = rng_();
            std::memcpy(&p[at++], &c, 4);
            out[0] = (c >> 24) * k, out[1] = (c >> 16 & 0xFF) * k, out[2] = (c >> 8 & 0xFF) * k,
            out[3] = (c & 0xFF) * k;
        };
        if (fvf & CLIP_FVF_DIFFUSE)
            colour(v.diffuse);
        if (fvf & CLIP_FVF_SPECULAR)
            colour(v.specular);
        if (fvf & CLIP_FVF_FOG)
            p[at++] = static_cast<float>(v.fog = static_cast<float>(u(rng_)));
        // Texture values lie between -4 and 4; the tolerance in ExpectVertex is scaled to that
        // range of 8.
        for (uint32_t i = 0; i < TexFloats(fvf); ++i)
            p[at++] = static_cast<float>(v.tex[i] = static_cast<float>(-4 + 8 * u(rng_)));
        // Each corner of the input starts an edge of the input.
        v.tags = CLIP_EDGE_FLAG;
        return in;
    }

private:
    std::mt19937 rng_;
    const CLIP_STATE& s_;
};

// The outcode the caller would hand over, from the exact values.
uint32_t ExactCode(const REF& r, const RV& v) {
    // The comparisons are strict, so a point exactly on a plane has no bit. The first six tests
    // are against the viewport and the depth range, the next four against the guard band; when the
    // band is the viewport, a point left of it gets both left bits.
    uint32_t c = 0;
    c |= v.x < 0 ? CLIP_LEFT : 0;
    c |= v.x > v.w ? CLIP_RIGHT : 0;
    c |= v.y > v.w ? CLIP_TOP : 0;
    c |= v.y < 0 ? CLIP_BOTTOM : 0;
    c |= v.z < 0 ? CLIP_NEAR : 0;
    c |= v.z > v.w ? CLIP_FAR : 0;
    c |= DLeft(r, v, 0) < 0 ? CLIP_GUARD_LEFT : 0;
    c |= DRight(r, v, 0) < 0 ? CLIP_GUARD_RIGHT : 0;
    c |= DBottom(r, v, 0) < 0 ? CLIP_GUARD_BOTTOM : 0;
    c |= DTop(r, v, 0) < 0 ? CLIP_GUARD_TOP : 0;
    // A disabled plane gives no bit, even if the point lies outside it.
    for (int i = 0; i < 6; ++i)
        if ((r.planeMask >> i & 1) && DUser(r, v, i) < 0)
            c |= CLIP_USER0 << i;
    return c;
}

// Whether a vertex lies within 2^-16 |w| of one of the planes (such inputs are made again).
bool NearAPlane(const REF& r, const RV& v) {
    // So close to a plane, float and long double arithmetic could put the vertex on different
    // sides, and the vertex counts would then differ. For w = 4 the margin is 2^-14, about
    // 0.00006.
    const LD m = std::ldexp(std::fabs(v.w), -16);
    for (const REF_STAGE& st : Stages(r))
        if (std::fabs(st.d(r, v, st.plane)) < m)
            return true;
    return false;
}

// The screen-space record the reference vertex packs to, as doubles (colours as bytes).
struct PACKED {
    LD xs, ys, zs, rhw;
    LD pointSize, fog;
    uint32_t diffuse, specular;
    LD tex[32];
};
// Rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128. The half is also what brings byte 255
// back, since 0.9999825 * 255 is just under 255 and would be cut to 254.
uint32_t Byte(LD v) {
    return static_cast<uint32_t>(static_cast<int64_t>(v * 255 + 0.5L)) & 0xFF;
}
// The reverse of the reading in Generator::Vertex: divide by w, then scale and shift to the
// screen.
PACKED Pack(const CLIP_STATE& s, uint32_t fvf, const RV& v) {
    PACKED p{};
    p.rhw = 1 / v.w;
    p.xs = v.x * p.rhw * s.sx + s.ox;
    p.ys = v.y * p.rhw * s.sy + s.oy;
    // Depth is clamped to 0 to 1 after the viewport mapping, so rounding or a depth range past 1
    // cannot leave that interval.
    p.zs = std::clamp<LD>(v.z * p.rhw * s.sz + s.oz, 0, 1);
    p.pointSize = v.pointSize;
    p.fog = v.fog;
    p.diffuse = Byte(v.diffuse[0]) << 24 | Byte(v.diffuse[1]) << 16 | Byte(v.diffuse[2]) << 8 | Byte(v.diffuse[3]);
    // If the layout has a fog value, the top byte of the specular colour is expected to hold fog;
    // otherwise it holds the interpolated specular alpha.
    const LD alpha = (fvf & CLIP_FVF_FOG) ? v.fog : v.specular[0];
    p.specular = Byte(alpha) << 24 | Byte(v.specular[1]) << 16 | Byte(v.specular[2]) << 8 | Byte(v.specular[3]);
    for (int i = 0; i < 32; ++i)
        p.tex[i] = v.tex[i];
    return p;
}

// Compares one written vertex with its reference; ranges give the tolerance of each kind of value.
void ExpectVertex(const CLIP_STATE& s, uint32_t fvf, const float* got, const RV& want, LD screenRange,
                  const std::string& where) {
    const PACKED p = Pack(s, fvf, want);
    // The tolerance grows with the size of the numbers on screen: for a range of 640 pixels it is
    // about 0.0024 of a pixel.
    const LD tol = std::ldexp(screenRange, -18);
    EXPECT_NEAR(got[0], p.xs, tol) << where;
    EXPECT_NEAR(got[1], p.ys, tol) << where;
    EXPECT_NEAR(got[2], p.zs, std::ldexp(1.0L, -18)) << where;
    EXPECT_NEAR(got[3], p.rhw, std::ldexp(std::max<LD>(1, std::fabs(p.rhw)), -18)) << where;
    uint32_t at = 4;
    // Compared exactly, because the point size is copied from an input vertex and not
    // interpolated.
    if (fvf & CLIP_FVF_POINT_SIZE) {
        EXPECT_EQ(got[at], static_cast<float>(p.pointSize)) << where << " point size";
        ++at;
    }
    // Compares a colour byte by byte and advances to the next slot. A difference of one is
    // allowed, since float and long double may round to neighbouring bytes.
    const auto bytes = [&](uint32_t want32, const char* what) {
        uint32_t g;
        std::memcpy(&g, got + at++, 4);
        for (int b = 0; b < 32; b += 8)
            EXPECT_LE(std::abs(static_cast<int>(g >> b & 0xFF) - static_cast<int>(want32 >> b & 0xFF)), 1)
                << where << " " << what << " byte " << b / 8;
    };
    if (fvf & CLIP_FVF_DIFFUSE)
        bytes(p.diffuse, "diffuse");
    if (fvf & CLIP_FVF_SPECULAR)
        bytes(p.specular, "specular");
    if (fvf & CLIP_FVF_FOG) {
        EXPECT_NEAR(got[at], p.fog, std::ldexp(1.0L, -18)) << where << " fog";
        ++at;
    }
    for (uint32_t i = 0; i < TexFloats(fvf); ++i)
        EXPECT_NEAR(got[at++], p.tex[i], std::ldexp(8.0L, -18)) << where << " tex " << i;
}

// Every written vertex lies inside every active plane (in clipper space, within the tolerance).
void ExpectInside(const REF& r, const CLIP_STATE& s, const float* got, const std::string& where) {
    // Maps the written record back to clipper space first, because the planes are defined there.
    RV v{};
    v.w = 1 / static_cast<LD>(got[3]);
    v.x = (got[0] - static_cast<LD>(s.ox)) / s.sx * v.w;
    v.y = (got[1] - static_cast<LD>(s.oy)) / s.sy * v.w;
    v.z = (got[2] - static_cast<LD>(s.oz)) / s.sz * v.w;
    // Distances scale with w and with the width of the band, so the tolerance does too; for w = 1
    // and a band of width 1 it is 2^-16, about 0.000015.
    const LD tol = std::ldexp(std::max<LD>({1, r.xmax - r.xmin, r.ymax - r.ymin}) * std::fabs(v.w), -16);
    for (const REF_STAGE& st : Stages(r)) {
        if (st.d == DNear && got[2] == 0.0f)
            continue; // z clamped: screen depth 0 is on the plane
        EXPECT_GE(st.d(r, v, st.plane), -tol) << where << " stage tag " << std::hex << st.tag;
    }
}

// Copies the current bounds, mask and planes, so it must be called after the clip state has its
// final values. The log of made tags starts empty.
REF RefOf(const CLIP_STATE& s, uint32_t fvf) {
    REF r{};
    r.fvf = fvf;
    r.xmin = s.xmin, r.xmax = s.xmax, r.ymin = s.ymin, r.ymax = s.ymax;
    r.planeMask = s.userPlaneMask;
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 4; ++k)
            r.planes[i][k] = s.clipPlanes[i][k];
    return r;
}

// Enables a random subset of the six planes. The coefficients of all six are written, whether
// enabled or not.
void RandomPlanes(std::mt19937& rng, CLIP_STATE& s) {
    std::uniform_real_distribution<float> u(-1, 1), c(0.2f, 0.8f);
    s.userPlaneMask = rng() % 64;
    for (int i = 0; i < 6; ++i) {
        // A plane through a point of the unit cube with a random normal.
        const float a = u(rng), b = u(rng), cz = u(rng) * 0.25f;
        s.clipPlanes[i][0] = a, s.clipPlanes[i][1] = b, s.clipPlanes[i][2] = cz;
        // The constant makes the plane pass through the chosen point at w = 1. A normal of (1, 0,
        // 0) and a point with x = 0.5 give -0.5, so the inside is x >= 0.5 w.
        s.clipPlanes[i][3] = -(a * c(rng) + b * c(rng) + cz * c(rng));
    }
}

// Every third round clips a line, the others a triangle, and the band alternates between the
// viewport and the fixed band, so both primitives meet both bands. Vertex counts, the tags of new
// vertices, written records and plane distances are all checked.
TEST_F(ClipperTest, RandomTrianglesAndLinesAgainstTheReference) {
    uint32_t polygons = 0, clipped = 0, lines = 0, rejected = 0;
    for (uint32_t round = 0; round < 1500; ++round) {
        const bool band = round % 2 == 0;
        Make(band ? CONTEXT3D_VIEWPORT{0, 0, 640, 480, 0.0f, 1.0f} : CONTEXT3D_VIEWPORT{8, 4, 64, 48, 0.25f, 0.75f},
             band);
        // Created after Make, because it keeps a reference to the state that Make has just built.
        Generator gen(0xC11F + round, *s_);
        s_->fvf = RandomFvf(gen.rng());
        RandomPlanes(gen.rng(), *s_);
        // Up to two dwords beyond the layout, which shows that the clipper steps by the stride and
        // not by the layout's size.
        const uint32_t stride = ClipLayoutDwords(s_->fvf) + gen.rng()() % 3;
        // Taken after RandomPlanes, since it copies the planes.
        REF ref = RefOf(*s_, s_->fvf);
        // The fixed band is much wider than the viewport: spread around it less.
        const LD spread = band ? 0.6L : 0.004L;
        // Each vertex is drawn again until it is clear of the enabled planes, so both sides
        // classify it alike.
        INPUT in[3];
        for (INPUT& v : in)
            do
                v = gen.Vertex(s_->fvf, stride, spread);
            while (NearAPlane(ref, v.rv));
        for (INPUT& v : in)
            v.rv.code = ExactCode(ref, v.rv);
        // The fixed band covers far more pixels than the viewport, and float rounding grows with
        // it, so the larger extent sets the tolerance.
        const LD screenRange =
            std::max<LD>({640, std::fabs(s_->xmax - s_->xmin) * s_->sx, std::fabs(s_->ymax - s_->ymin) * s_->sy});
        const std::string where = "round " + std::to_string(round);
        if (round % 3 == 2) {
            // A line.
            s_->stride = stride;
            // RefLine overwrites these copies; the calls below still need the original vertices
            // for the outcodes.
            RV ends[2] = {in[0].rv, in[1].rv};
            const bool visible = RefLine(ref, ends);
            const uint32_t got = ClipLine(s_, in[0].record.data(), in[1].record.data(), ExactCode(ref, in[0].rv),
                                          ExactCode(ref, in[1].rv));
            ASSERT_EQ(got, visible ? 1u : 0u) << where;
            ++lines;
            if (!visible)
                continue;
            ASSERT_EQ(s_->generated, ref.madeTags.size()) << where;
            for (uint32_t k = 0; k < s_->generated; ++k)
                EXPECT_EQ(s_->pool[k].flags & kTagBits, ref.madeTags[k]) << where << " new vertex " << k;
            // A line is written to the first two records of the work area.
            for (int e = 0; e < 2; ++e) {
                ExpectVertex(*s_, s_->fvf, SwcullWorkArea() + e * stride, ends[e], screenRange, where);
                ExpectInside(ref, *s_, SwcullWorkArea() + e * stride, where);
            }
            continue;
        }
        // ClipPolygon appends at this position and advances it; the checks below read from the
        // start of the area.
        s_->writePosition = 0;
        const std::vector<RV> want = RefPolygon(ref, {in[0].rv, in[1].rv, in[2].rv});
        uint32_t edges = 0;
        const uint32_t n =
            ClipPolygon(s_, in[0].record.data(), in[1].record.data(), in[2].record.data(), &edges,
                        ExactCode(ref, in[0].rv), ExactCode(ref, in[1].rv), ExactCode(ref, in[2].rv), stride);
        ++polygons;
        // The result counts the corners of the polygon, not the vertices in the list.
        ASSERT_EQ(n, want.size()) << where;
        if (n == 0) {
            ++rejected;
            continue;
        }
        if (!ref.madeTags.empty())
            ++clipped;
        // A polygon of n corners becomes n - 2 triangles with three records each; five corners
        // give nine records.
        ASSERT_EQ(s_->writePosition, 3 * (n - 2) * stride) << where;
        if (ref.madeTags.empty()) {
            // Unclipped: the records as they were.
            for (uint32_t k = 0; k < 3; ++k)
                EXPECT_EQ(std::memcmp(SwcullWorkArea() + k * stride, in[k].record.data(), 4 * stride), 0) << where;
            continue;
        }
        ASSERT_EQ(s_->generated, ref.madeTags.size()) << where;
        for (uint32_t k = 0; k < s_->generated; ++k)
            EXPECT_EQ(s_->pool[k].flags & kTagBits, ref.madeTags[k]) << where << " new vertex " << k;
        // The list is the polygon's fan written out: for five corners (0 1 2), (0 2 3), (0 3 4).
        for (uint32_t t = 0; t + 2 < n; ++t) {
            const RV* tri[3] = {&want[0], &want[t + 1], &want[t + 2]};
            for (uint32_t k = 0; k < 3; ++k) {
                const float* got = SwcullWorkArea() + (3 * t + k) * stride;
                ExpectVertex(*s_, s_->fvf, got, *tri[k], screenRange,
                             where + " triangle " + std::to_string(t) + " vertex " + std::to_string(k));
                ExpectInside(ref, *s_, got, where);
            }
        }
        // EXPECT failures do not end the test, so this stops before later rounds bury the first
        // failing one.
        if (HasFailure())
            break;
    }
    // These floors make sure the random input really reaches the cases: of 1500 rounds, 1000 are
    // triangles and 500 are lines.
    EXPECT_GT(clipped, 200u);
    EXPECT_GT(rejected, 20u);
    EXPECT_GT(lines, 300u);
    EXPECT_GT(polygons, 600u);
}

// ---- named cases

// Screen-space records of a layout with diffuse and specular colours (stride 6).
constexpr uint32_t kColourFvf = CLIP_FVF_DIFFUSE | CLIP_FVF_SPECULAR;
// Four position values, then diffuse and specular.
constexpr uint32_t kStride = 6;
struct SCREEN {
    float v[kStride];
};
// w must not be 0. In the 640 by 480 viewport, x = 0.5 with w = 1 lands at 320, and so does x = 1
// with w = 2.
SCREEN At(const CLIP_STATE& s, float x, float y, float z, float w, uint32_t diffuse = 0xFF00FF00,
          uint32_t specular = 0x80102030) {
    // From clipper space (x, y, z, w) to the screen.
    SCREEN r{};
    r.v[0] = x / w * s.sx + s.ox;
    r.v[1] = y / w * s.sy + s.oy;
    r.v[2] = z / w * s.sz + s.oz;
    r.v[3] = 1.0f / w;
    std::memcpy(&r.v[4], &diffuse, 4);
    std::memcpy(&r.v[5], &specular, 4);
    return r;
}
// Reads the bits of a colour slot. Comparing the slots as floats would fail for bit patterns that
// are NaN.
uint32_t WordAt(const float* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
// The outcode of a clipper-space point against the record (exact for the simple values used here).
uint32_t CodeOf(const CLIP_STATE& s, float x, float y, float z, float w) {
    // The layout does not affect outcodes, so it is given as 0.
    REF r = RefOf(s, 0);
    RV v{};
    v.x = x, v.y = y, v.z = z, v.w = w;
    return ExactCode(r, v);
}

TEST_F(ClipperTest, NamedCases) {
    Make({0, 0, 640, 480, 0.0f, 1.0f}, true); // the band is the viewport: xmin = ymin = 0, xmax = ymax = 1
    s_->fvf = kColourFvf;
    // Stays valid across the calls of Make below, which replace the clip state but not the work
    // area.
    float* area = SwcullWorkArea();
    // Runs one triangle from the start of the work area. The records t and the points p must
    // describe the same corners, since the outcodes are computed from p.
    const auto polygon = [this](const SCREEN(&t)[3], const float(&p)[3][4], uint32_t* edges = nullptr) {
        s_->writePosition = 0;
        return ClipPolygon(s_, t[0].v, t[1].v, t[2].v, edges, CodeOf(*s_, p[0][0], p[0][1], p[0][2], p[0][3]),
                           CodeOf(*s_, p[1][0], p[1][1], p[1][2], p[1][3]),
                           CodeOf(*s_, p[2][0], p[2][1], p[2][2], p[2][3]), kStride);
    };
    const auto screen = [this](const float(&p)[3][4]) {
        return std::array<SCREEN, 3>{At(*s_, p[0][0], p[0][1], p[0][2], p[0][3]),
                                     At(*s_, p[1][0], p[1][1], p[1][2], p[1][3]),
                                     At(*s_, p[2][0], p[2][1], p[2][2], p[2][3])};
    };
    {
        SCOPED_TRACE("fast path: inside band and depth, crossing nothing that needs cutting, copied bit for bit");
        Make({0, 0, 640, 480, 0.0f, 1.0f}, false); // the fixed band: a triangle over the viewport's edges
        s_->fvf = kColourFvf;
        const float p[3][4] = {{-0.5f, 0.5f, 0.5f, 1}, {1.5f, 0.25f, 0.5f, 1}, {0.5f, 1.5f, 0.25f, 1}};
        const auto a = screen(p);
        const SCREEN t[3] = {a[0], a[1], a[2]};
        // Starts two records in, to show that the copy is appended: 12 dwords plus 18 give 30,
        // which is five records.
        s_->writePosition = 2 * kStride;
        const uint32_t n = ClipPolygon(s_, t[0].v, t[1].v, t[2].v, nullptr, CodeOf(*s_, -0.5f, 0.5f, 0.5f, 1),
                                       CodeOf(*s_, 1.5f, 0.25f, 0.5f, 1), CodeOf(*s_, 0.5f, 1.5f, 0.25f, 1), kStride);
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(s_->writePosition, 5 * kStride);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(std::memcmp(area + (2 + k) * kStride, t[k].v, sizeof t[k].v), 0);
        // Puts the band back to the viewport for the following cases; the new state needs its
        // layout again.
        Make({0, 0, 640, 480, 0.0f, 1.0f}, true);
        s_->fvf = kColourFvf;
    }
    {
        SCOPED_TRACE("near cut: a quadrilateral, six list vertices");
        // v0 is behind the near plane and the others are at z = 0.5, so both cuts fall at the
        // middle of their edges: the exit vertex is at (0.375, 0.5), the entry vertex at (0.5,
        // 0.25).
        const float p[3][4] = {{0.25f, 0.25f, -0.5f, 1}, {0.75f, 0.25f, 0.5f, 1}, {0.5f, 0.75f, 0.5f, 1}};
        const auto a = screen(p);
        const SCREEN t[3] = {a[0], a[1], a[2]};
        EXPECT_EQ(polygon(t, p), 4u);
        EXPECT_EQ(s_->writePosition, 6 * kStride);
        EXPECT_EQ(s_->generated, 2u);
        EXPECT_EQ(s_->pool[0].flags & kTagBits, CLIP_MADE_BY_NEAR);
        EXPECT_EQ(s_->pool[1].flags & kTagBits, CLIP_MADE_BY_NEAR | CLIP_EDGE_FLAG) << "the entry vertex";
        // The quadrilateral: v2, the exit and entry vertices on the near plane, v1; as the list (0 1 2) (0 2 3).
        EXPECT_EQ(area[kStride + 2], 0.0f);
        EXPECT_EQ(area[2 * kStride + 2], 0.0f);
        // An inside vertex packs back to itself (up to rounding; its colours exactly).
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(area[c], t[2].v[c], 1e-4) << c;
        EXPECT_EQ(WordAt(area + 4), WordAt(t[2].v + 4));
        EXPECT_EQ(WordAt(area + 5), WordAt(t[2].v + 5));
        EXPECT_EQ(std::memcmp(area, area + 3 * kStride, 4 * kStride), 0) << "the fan's first vertex twice";
    }
    {
        SCOPED_TRACE("two far vertices: a triangle again with two far-made vertices");
        // Only v0 is inside. The cut towards v2 is at 0.5 / 1.5, a third of the way, the cut
        // towards v1 at 0.5 / 1, half way; with v0 that makes three corners.
        const float p[3][4] = {{0.5f, 0.5f, 0.5f, 1}, {0.75f, 0.5f, 1.5f, 1}, {0.5f, 0.75f, 2.0f, 1}};
        const auto a = screen(p);
        const SCREEN t[3] = {a[0], a[1], a[2]};
        EXPECT_EQ(polygon(t, p), 3u);
        ASSERT_EQ(s_->generated, 2u);
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(s_->pool[k].flags & CLIP_MADE_BY_FAR, CLIP_MADE_BY_FAR);
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(area[k * kStride + 2], 1.0f);
    }
    {
        SCOPED_TRACE("the left guard plane: the new vertices lie on x = xmin w");
        // v0 has w = 2, so w is interpolated as well: half way from v2 to v0 the new vertex has x
        // = 0 and w = 1.5.
        const float p[3][4] = {{-0.5f, 0.5f, 0.5f, 2}, {0.5f, 0.25f, 0.5f, 1}, {0.5f, 0.75f, 0.5f, 1}};
        const auto a = screen(p);
        const SCREEN t[3] = {a[0], a[1], a[2]};
        EXPECT_EQ(polygon(t, p), 4u);
        ASSERT_EQ(s_->generated, 2u);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(s_->pool[k].flags & CLIP_GUARD_LEFT, CLIP_GUARD_LEFT);
            EXPECT_NEAR(s_->pool[k].x, s_->xmin * s_->pool[k].w, 1e-6);
        }
        EXPECT_NEAR(area[kStride], 0.0f, 1e-3) << "the exit vertex on the band's left edge on screen";
        EXPECT_NEAR(area[2 * kStride], 0.0f, 1e-3) << "the entry vertex too";
    }
    {
        SCOPED_TRACE("wireframe: the exit vertex starts no edge of the input");
        // Mode fields such as this one stay in the state, so each case that sets them clears them
        // again.
        s_->wireframe = 1;
        const float p[3][4] = {{-0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.25f, 0.5f, 1}, {0.5f, 0.75f, 0.5f, 1}};
        const auto a = screen(p);
        const SCREEN t[3] = {a[0], a[1], a[2]};
        // Starts with all bits set, so the expected mask also shows that the clipper writes the
        // whole word.
        uint32_t edges = 0xFFFFFFFF;
        EXPECT_EQ(polygon(t, p, &edges), 4u);
        // Walk: (v2, v0) enters nothing (v2 in, v0 out): v2 then the exit vertex; (v0, v1): the entry vertex,
        // then v1. List: v2, exit, entry, v1: edges from v2, entry (continues v0 -> v1), v1.
        EXPECT_EQ(edges, 0b1101u);
        EXPECT_EQ(s_->writePosition, 0u) << "a fan at the start of the work area";
        s_->wireframe = 0;
    }
    {
        SCOPED_TRACE("flat colours: the provoking diffuse everywhere, each vertex its own fog byte");
        s_->flat = 1;
        // The index of the corner whose colours count, here v1 with 0x22334455 and 0xFF667788.
        s_->provoking = 1;
        const float p[3][4] = {{-0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.25f, 0.5f, 1}, {0.5f, 0.75f, 0.5f, 1}};
        SCREEN t[3] = {At(*s_, -0.5f, 0.5f, 0.5f, 1, 0x11111111, 0x00AAAAAA),
                       At(*s_, 0.5f, 0.25f, 0.5f, 1, 0x22334455, 0xFF667788),
                       At(*s_, 0.5f, 0.75f, 0.5f, 1, 0x33333333, 0x80BBBBBB)};
        EXPECT_EQ(polygon(t, p), 4u);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(WordAt(area + k * kStride + 4), 0x22334455u) << k;
            // The top byte is left out, because it is the fog byte and stays with each vertex; the
            // two checks below cover it.
            EXPECT_EQ(WordAt(area + k * kStride + 5) & 0xFFFFFF, 0x667788u) << k;
        }
        EXPECT_EQ(WordAt(area + 0 * kStride + 5) >> 24, 0x80u) << "vertex 2 keeps its own fog byte";
        EXPECT_EQ(WordAt(area + 3 * kStride + 5) >> 24, 0xFFu) << "vertex 1 keeps its own fog byte";
        // Unclipped flat triangles are copied with the same rule.
        const float q[3][4] = {{0.25f, 0.5f, 0.5f, 1}, {0.5f, 0.25f, 0.5f, 1}, {0.5f, 0.75f, 0.5f, 1}};
        t[0] = At(*s_, 0.25f, 0.5f, 0.5f, 1, 0x11111111, 0x00AAAAAA);
        // Nothing is cut, so the input order is kept and the first record is v0: its own top byte
        // 0x00 above the provoking 0x667788.
        EXPECT_EQ(polygon(t, q), 3u);
        EXPECT_EQ(WordAt(area + 5), 0x00667788u);
        EXPECT_EQ(WordAt(area + 4), 0x22334455u);
        EXPECT_EQ(std::memcmp(area, t[0].v, 16), 0) << "positions as they were";
        s_->flat = 0;
        s_->provoking = 0;
    }
    {
        SCOPED_TRACE("colour bytes 255 and 0 round trip; a depth past 1 is clamped");
        // The depth range reaches 2, so z = 0.9 maps to 1.8 on screen.
        Make({0, 0, 640, 480, 0.0f, 2.0f}, true);
        s_->fvf = kColourFvf;
        const float p[3][4] = {{-0.5f, 0.5f, 0.9f, 1}, {0.5f, 0.25f, 0.9f, 1}, {0.5f, 0.75f, 0.9f, 1}};
        const auto a = screen(p);
        const SCREEN t[3] = {a[0], a[1], a[2]};
        EXPECT_EQ(polygon(t, p), 4u);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(WordAt(area + k * kStride + 4), 0xFF00FF00u) << k;
            EXPECT_EQ(area[k * kStride + 2], 1.0f) << k << ": 1.8 clamped";
        }
        s_->fvf = CLIP_FVF_DIFFUSE;
        const float* one[1] = {t[0].v};
        ClipUnpackVertices(s_, one, 1);
        // 255 times the byte factor 0.0039215.
        EXPECT_FLOAT_EQ(s_->input[0].diffuse[0], 0.9999825f);
        EXPECT_EQ(s_->input[0].diffuse[1], 0.0f);
    }
    {
        SCOPED_TRACE("a depth range of zero width: every written depth is MinZ, nothing not finite");
        Make({0, 0, 640, 480, 0.5f, 0.5f}, true);
        s_->fvf = kColourFvf;
        SCREEN t[3];
        const float p[3][4] = {{-0.5f, 0.5f, 0.0f, 1}, {0.5f, 0.25f, 0.0f, 1}, {0.5f, 0.75f, 0.0f, 1}};
        for (int k = 0; k < 3; ++k) {
            t[k] = At(*s_, p[k][0], p[k][1], 0.0f, 1);
            // Written directly, so the input does not depend on how the state scales a range of
            // zero width.
            t[k].v[2] = 0.5f;
        }
        EXPECT_EQ(polygon(t, p), 4u) << "not dropped by the near plane";
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(area[k * kStride + 2], 0.5f) << k;
            for (int c = 0; c < 4; ++c)
                EXPECT_TRUE(std::isfinite(area[k * kStride + c])) << k;
        }
    }
}

TEST_F(ClipperTest, LinesAndWrapping) {
    Make({0, 0, 640, 480, 0.0f, 1.0f}, true);
    s_->fvf = kColourFvf;
    // ClipLine takes the stride from the state, while ClipPolygon gets it as an argument.
    s_->stride = kStride;
    float* area = SwcullWorkArea();
    // Cut at both ends: from left of the band to right of it.
    SCREEN a = At(*s_, -0.5f, 0.5f, 0.5f, 1), b = At(*s_, 1.5f, 0.5f, 0.5f, 1);
    EXPECT_EQ(ClipLine(s_, a.v, b.v, CodeOf(*s_, -0.5f, 0.5f, 0.5f, 1), CodeOf(*s_, 1.5f, 0.5f, 0.5f, 1)), 1u);
    EXPECT_NEAR(area[0], 0.0f, 1e-3);
    EXPECT_NEAR(area[kStride], 640.0f, 1e-3);
    // The left stage runs before the right one, so the pool holds the left cut first.
    EXPECT_EQ(s_->generated, 2u);
    EXPECT_EQ(s_->pool[0].flags & CLIP_GUARD_LEFT, CLIP_GUARD_LEFT);
    EXPECT_EQ(s_->pool[1].flags & CLIP_GUARD_RIGHT, CLIP_GUARD_RIGHT);
    // Rejected: both ends behind the near plane.
    a = At(*s_, 0.5f, 0.5f, -0.5f, 1), b = At(*s_, 0.25f, 0.5f, -0.25f, 1);
    EXPECT_EQ(ClipLine(s_, a.v, b.v, CodeOf(*s_, 0.5f, 0.5f, -0.5f, 1), CodeOf(*s_, 0.25f, 0.5f, -0.25f, 1)), 0u);

    // The first argument minus the second, brought to the short way round: 0.8 becomes -0.2. A
    // difference of exactly half a turn comes out as -0.5.
    EXPECT_FLOAT_EQ(ClipWrapDelta(0.9f, 0.1f), -0.2f);
    EXPECT_FLOAT_EQ(ClipWrapDelta(0.1f, 0.9f), 0.2f);
    EXPECT_FLOAT_EQ(ClipWrapDelta(0.5f, 0.0f), -0.5f);
    EXPECT_FLOAT_EQ(ClipWrapDelta(0.3f, 0.3f), 0.0f);
    // A wrapped set interpolates the short way round and stays below 1.
    CLIP_VERTEX from{}, to{}, r{};
    from.tex[0] = 0.9f, to.tex[0] = 0.1f, from.tex[1] = 0.9f, to.tex[1] = 0.1f;
    // From 0.9 to 0.1 the wrapped step is +0.2, so a quarter of the way gives 0.95.
    ClipLerpVertex(&r, &from, &to, 1u << 8, 0x1, 0, 0.25f);
    EXPECT_NEAR(r.tex[0], 0.95f, 1e-6);
    ClipLerpVertex(&r, &from, &to, 1u << 8, 0x1, 0, 0.75f);
    EXPECT_NEAR(r.tex[0], 0.05f, 1e-6) << "1.05 less 1";
    // Without the wrap bit the step is -0.8, and half way is 0.5; wrapped it would have ended at
    // the seam.
    ClipLerpVertex(&r, &from, &to, 1u << 8, 0x0, 0, 0.5f);
    EXPECT_NEAR(r.tex[0], 0.5f, 1e-6) << "not wrapped";
}

// One triangle that crosses near, far, the four guard planes and six user planes: more new vertices than the
// specified pool of 15 held; nothing overflows and the result is a convex polygon inside every plane.
TEST_F(ClipperTest, EveryPlaneAtOnce) {
    Make({0, 0, 640, 480, 0.0f, 1.0f}, true);
    s_->fvf = 0;
    s_->userPlaneMask = 0x3F;
    // Six planes cutting corners of the unit square at z = 0.5 (a x + b y + c z + d w >= 0 inside).
    const float planes[6][4] = {{1, 1, 0, -0.3f},  {-1, 1, 0, 0.7f},    {1, -1, 0, 0.7f},
                                {-1, -1, 0, 1.7f}, {1, 0.2f, 0, 0.05f}, {0, 1, 0.1f, 0.02f}};
    std::memcpy(s_->clipPlanes, planes, sizeof planes);
    // The first corner is outside near, left and bottom, the second outside right and bottom, the
    // third outside top and far, so together they call for all six fixed stages.
    const float p[3][4] = {{-2.0f, -1.0f, -1.0f, 1}, {3.0f, -1.0f, 0.5f, 1}, {0.5f, 3.0f, 2.5f, 1}};
    SCREEN t[3];
    uint32_t codes[3];
    for (int k = 0; k < 3; ++k) {
        t[k] = At(*s_, p[k][0], p[k][1], p[k][2], p[k][3]);
        codes[k] = CodeOf(*s_, p[k][0], p[k][1], p[k][2], p[k][3]);
    }
    const uint32_t any = codes[0] | codes[1] | codes[2];
    EXPECT_EQ(any & 0xF030, 0xF030u) << "near, far and the four guard planes";
    s_->writePosition = 0;
    // With an empty layout a record is just the four position values, hence a stride of 4.
    const uint32_t n = ClipPolygon(s_, t[0].v, t[1].v, t[2].v, nullptr, codes[0], codes[1], codes[2], 4);
    ASSERT_GE(n, 3u);
    EXPECT_LE(n, CLIP_LIST_ENTRIES);
    EXPECT_LE(s_->generated, CLIP_POOL_ENTRIES);
    EXPECT_GT(s_->generated, 15u) << "more than the specified pool";
    REF ref = RefOf(*s_, 0);
    for (uint32_t k = 0; k < 3 * (n - 2); ++k) {
        const float* v = SwcullWorkArea() + 4 * k;
        ExpectInside(ref, *s_, v, "vertex " + std::to_string(k));
    }
}

// NaN and infinite positions and rhw = 0: no crash, nothing written outside the work area, no loop.
TEST_F(ClipperTest, BadPositionsAreHarmless) {
    Make({0, 0, 640, 480, 0.0f, 1.0f}, true);
    s_->fvf = kColourFvf;
    s_->userPlaneMask = 0x1;
    s_->clipPlanes[0][0] = 1;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float bad[][4] = {{nan, 0, 0, 1}, {0, nan, 0, 1}, {inf, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, nan, nan}};
    for (const auto& b : bad) {
        SCREEN t[3] = {At(*s_, 0.5f, 0.5f, -0.5f, 1), At(*s_, 0.5f, 0.5f, 0.5f, 1), At(*s_, 0.75f, 0.5f, 0.5f, 1)};
        // Overwrites the four position values and leaves the colours.
        std::memcpy(t[0].v, b, 16);
        s_->writePosition = 0;
        // The code is given by hand: comparisons with NaN are false, so ExactCode could report
        // such a vertex as inside and the stages would not run.
        const uint32_t n = ClipPolygon(s_, t[0].v, t[1].v, t[2].v, nullptr, 0xF07F, 0x40, 0x40, kStride);
        // Which side a NaN falls on is not specified here, so the checks are on the limits and not
        // on a particular result.
        EXPECT_LE(n, CLIP_LIST_ENTRIES);
        EXPECT_LE(s_->generated, CLIP_POOL_ENTRIES);
        s_->stride = kStride;
        EXPECT_LE(ClipLine(s_, t[0].v, t[1].v, 0xF07F, 0x40), 1u);
    }
    // A layout past the stride is never written (the caller refuses it; release builds drop it too).
#ifdef NDEBUG
    s_->fvf = kColourFvf | (8u << 8) | 0xAAAA0000u;
    SCREEN t = At(*s_, 0.5f, 0.5f, 0.5f, 1);
    EXPECT_EQ(ClipPolygon(s_, t.v, t.v, t.v, nullptr, 0x10, 0, 0, kStride), 0u);
#endif
}

} // namespace
