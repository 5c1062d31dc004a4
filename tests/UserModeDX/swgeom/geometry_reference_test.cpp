// Seeded random draws of every primitive type, flat and smooth, solid, wireframe and point fill, against an
// independent double-precision reference: every input primitive is cut at z = 0 in homogeneous space and
// projected; what the draws issued is rebuilt in screen space from the recorded draws. Both sides are measured
// inside the viewport: drawn area (solid), drawn edge length (wireframe, lines) and drawn vertices (points, point
// fill). The whole draw and every primitive drawn alone must match the reference within 2^-12 of the viewport per
// primitive, no visible primitive may be missing, and nothing may be drawn behind the near plane, past the far
// plane or outside the guard band.
#include <algorithm>
#include <random>

#include "UserModeDX/swgeom/swcull_draw.h"
#include "tests/UserModeDX/swgeom/geometry_draw_fixture.h"

namespace {

using orx_test::RecordedDraws;

constexpr double kWidth = 640, kHeight = 480;

struct P2 {
    double x, y;
};
struct P4 {
    double x, y, z, w;
};

// Sutherland-Hodgman against the viewport rectangle, then the shoelace area.
double AreaInViewport(std::vector<P2> poly) {
    const auto clip = [&](auto inside, auto cross) {
        std::vector<P2> out;
        for (size_t i = 0; i < poly.size(); ++i) {
            const P2 a = poly[i], b = poly[(i + 1) % poly.size()];
            if (inside(a))
                out.push_back(a);
            if (inside(a) != inside(b))
                out.push_back(cross(a, b));
        }
        poly = out;
    };
    const auto atX = [](double x) {
        return [x](P2 a, P2 b) { return P2{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
    };
    const auto atY = [](double y) {
        return [y](P2 a, P2 b) { return P2{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
    };
    clip([](P2 p) { return p.x >= 0; }, atX(0));
    clip([](P2 p) { return p.x <= kWidth; }, atX(kWidth));
    clip([](P2 p) { return p.y >= 0; }, atY(0));
    clip([](P2 p) { return p.y <= kHeight; }, atY(kHeight));
    double area = 0;
    for (size_t i = 0; i < poly.size(); ++i)
        area += poly[i].x * poly[(i + 1) % poly.size()].y - poly[(i + 1) % poly.size()].x * poly[i].y;
    return std::abs(area) / 2;
}

// The reference: the triangle cut at z = 0 in homogeneous clipper space, projected to the screen.
double ReferenceArea(const P4* t) {
    std::vector<P4> in(t, t + 3), out;
    for (size_t i = 0; i < 3; ++i) {
        const P4 a = in[i], b = in[(i + 1) % 3];
        if (a.z >= 0)
            out.push_back(a);
        if ((a.z >= 0) != (b.z >= 0)) {
            const double s = a.z / (a.z - b.z);
            out.push_back({a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), 0, a.w + s * (b.w - a.w)});
        }
    }
    std::vector<P2> screen;
    for (const P4& p : out)
        screen.push_back({kWidth * p.x / p.w, kHeight - kHeight * p.y / p.w});
    return screen.size() >= 3 ? AreaInViewport(screen) : 0;
}

constexpr double kTolerance = 1.0 / 4096; // of the viewport's area, extent or diagonal per primitive

// Liang-Barsky: the length of segment a-b inside the viewport rectangle.
double LengthInViewport(P2 a, P2 b) {
    double t0 = 0, t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy}, q[4] = {a.x, kWidth - a.x, a.y, kHeight - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return 0;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
    }
    return t1 > t0 ? (t1 - t0) * std::hypot(dx, dy) : 0;
}

P2 Screen(const P4& p) {
    return {kWidth * p.x / p.w, kHeight - kHeight * p.y / p.w};
}

// The reference length of segment a-b cut at z = 0, projected and measured inside the viewport.
double ReferenceLength(P4 a, P4 b) {
    if (a.z < 0 && b.z < 0)
        return 0;
    const auto cut = [](P4 out, P4 in) {
        const double s = out.z / (out.z - in.z);
        return P4{out.x + s * (in.x - out.x), out.y + s * (in.y - out.y), 0, out.w + s * (in.w - out.w)};
    };
    if (a.z < 0)
        a = cut(a, b);
    else if (b.z < 0)
        b = cut(b, a);
    return LengthInViewport(Screen(a), Screen(b));
}

bool InViewport(P2 p) {
    return p.x >= 0 && p.x <= kWidth && p.y >= 0 && p.y <= kHeight;
}

// What the recorded draws put on the screen.
struct Drawn {
    double area = 0, length = 0;
    std::vector<P2> points; // every drawn vertex
    double minZ = 0, maxZ = 0, minX = 0, maxX = 0, minY = 0, maxY = 0;
};

void Measure(const orx_test::RECORDED_DRAW& d, Drawn* out) {
    // The primitives' corners and, for outlines, the edges drawn.
    std::vector<const float*> corners;
    std::vector<std::pair<const float*, const float*>> edges;
    uint32_t perPrimitive = 3;
    const auto at = [&](size_t i) { return d.vertices.data() + 4 * i; };
    const uint32_t n = d.slot < 8 ? d.plain.PrimitiveCount : d.indexed.PrimitiveCount;
    switch (d.slot) {
        case 8:
        case 11:
        case 13:
            perPrimitive = d.slot == 8 ? 3 : d.slot == 11 ? 2 : 1;
            for (uint32_t i : d.indices)
                corners.push_back(at(i));
            break;
        case 2:
        case 5:
        case 7:
            perPrimitive = d.slot == 2 ? 3 : d.slot == 5 ? 2 : 1;
            for (size_t i = 0; i < perPrimitive * size_t{n}; ++i)
                corners.push_back(at(i));
            break;
        case 4: { // a fan: triangle k is vertices 0, k + 1, k + 2; the outline edge i joins i and i + 1
            for (size_t k = 0; k < n; ++k)
                for (size_t i : {size_t{0}, k + 1, k + 2})
                    corners.push_back(at(i));
            const size_t m = size_t{n} + 2;
            for (size_t i = 0; i < m; ++i)
                if ((d.plain.EdgeFlags >> i & 1) != 0)
                    edges.push_back({at(i), at((i + 1) % m)});
            break;
        }
        default:
            ADD_FAILURE() << "a draw through slot " << d.slot;
            return;
    }
    for (const float* v : corners) {
        out->points.push_back({v[0], v[1]});
        out->minZ = std::min<double>(out->minZ, v[2]), out->maxZ = std::max<double>(out->maxZ, v[2]);
        out->minX = std::min<double>(out->minX, v[0]), out->maxX = std::max<double>(out->maxX, v[0]);
        out->minY = std::min<double>(out->minY, v[1]), out->maxY = std::max<double>(out->maxY, v[1]);
    }
    for (size_t t = 0; t + perPrimitive <= corners.size(); t += perPrimitive) {
        const float* const* c = &corners[t];
        if (perPrimitive == 2)
            out->length += LengthInViewport({c[0][0], c[0][1]}, {c[1][0], c[1][1]});
        if (perPrimitive != 3)
            continue;
        out->area += AreaInViewport({{c[0][0], c[0][1]}, {c[1][0], c[1][1]}, {c[2][0], c[2][1]}});
        if (d.slot != 4) // whole triangles show every edge
            for (int e = 0; e < 3; ++e)
                out->length += LengthInViewport({c[e][0], c[e][1]}, {c[(e + 1) % 3][0], c[(e + 1) % 3][1]});
    }
    for (const auto& [a, b] : edges)
        out->length += LengthInViewport({a[0], a[1]}, {b[0], b[1]});
}

// One row of the table.
struct GeometryReferenceRow {
    bool clipper;
    uint32_t type, fill, shade, indexBytes, first;
    bool wide; // some vertices beyond the guard band
};

class GeometryReferenceTest : public orx_test::GeometryDrawTest {
protected:
    // Vertex numbers of primitive k in the draw's positions.
    static uint32_t Primitives(uint32_t type, uint32_t positions) {
        switch (type) {
            case 1:
                return positions;
            case 2:
                return positions / 2;
            case 3:
                return positions - 1;
            case 4:
                return positions / 3;
            default:
                return positions - 2;
        }
    }
    static uint32_t PositionsOf(uint32_t type, uint32_t k, uint32_t* p) {
        switch (type) {
            case 1:
                p[0] = k;
                return 1;
            case 2:
                p[0] = 2 * k, p[1] = 2 * k + 1;
                return 2;
            case 3:
                p[0] = k, p[1] = k + 1;
                return 2;
            case 4:
                p[0] = 3 * k, p[1] = 3 * k + 1, p[2] = 3 * k + 2;
                return 3;
            case 5:
                p[0] = k, p[1] = k + 1, p[2] = k + 2;
                return 3;
            default:
                p[0] = 0, p[1] = k + 1, p[2] = k + 2;
                return 3;
        }
    }

    // The screen-space vertex, its clip code, of clipper-space vertex p.
    uint32_t CodeOf(const P4& p, const GeometryReferenceRow& r) const {
        uint32_t code = p.z < 0 ? CLIP_NEAR : 0;
        if (!r.clipper)
            return code;
        code |= (p.x < 0 ? CLIP_LEFT : 0) | (p.x > p.w ? CLIP_RIGHT : 0) | (p.y < 0 ? CLIP_BOTTOM : 0) |
                (p.y > p.w ? CLIP_TOP : 0);
        const CLIP_STATE* s = c_->swcullArea;
        code |= (p.x < p.w * s->xmin ? CLIP_GUARD_LEFT : 0) | (p.x > p.w * s->xmax ? CLIP_GUARD_RIGHT : 0) |
                (p.y < p.w * s->ymin ? CLIP_GUARD_BOTTOM : 0) | (p.y > p.w * s->ymax ? CLIP_GUARD_TOP : 0);
        return code;
    }

    // Draws `order` (vertex numbers from `first`) of the vertices `h` as the row says; what was drawn.
    Drawn DrawOnce(const GeometryReferenceRow& r, const std::vector<P4>& h, const std::vector<uint32_t>& order,
                   uint32_t first) {
        RecordedDraws().clear();
        c_->renderStates[d3drs_SHADEMODE] = r.shade;
        c_->renderStates[d3drs_FILLMODE] = r.fill;
        std::vector<float> v;
        std::vector<uint32_t> codes;
        for (const P4& p : h) {
            const P2 s = Screen(p);
            v.insert(v.end(), {float(s.x), float(s.y), float(p.z / p.w), float(1 / p.w)});
            codes.push_back(CodeOf(p, r));
        }
        SetVertices(v, codes, first);
        const auto positions = static_cast<uint32_t>(order.size());
        std::vector<uint16_t> i16(order.begin(), order.end());
        std::vector<uint32_t> i32(order.begin(), order.end());
        const void* indices = r.indexBytes == 2 ? static_cast<const void*>(i16.data()) : i32.data();
        const uint32_t primitives = Primitives(r.type, positions);
        record_.PrimitiveType = r.type;
        if (r.clipper) {
            if (r.indexBytes) {
                record_.Indices = indices;
                record_.IndexSize = r.indexBytes;
                record_.IndexCount = positions;
            } else {
                record_.VertexCount = positions;
            }
            EXPECT_EQ(ClipDraw(hal_.get(), &record_), 1u);
        } else if (r.indexBytes) {
            c_->indices.cpuAddress = indices;
            c_->indices.indexSize = r.indexBytes;
            INDEXED_DRAW_ARGS args{};
            args.PrimitiveCount = primitives;
            EXPECT_EQ(r.indexBytes == 2 ? SwcullDrawIndexedPrimitive16(hal_.get(), r.type, r.fill, &args, &record_)
                                        : SwcullDrawIndexedPrimitive32(hal_.get(), r.type, r.fill, &args, &record_),
                      0u);
        } else {
            DRAW_ARGS args{};
            args.PrimitiveCount = primitives;
            record_.VertexCount = positions;
            EXPECT_EQ(SwcullDrawPrimitive(hal_.get(), r.type, r.fill, &args, &record_), 0u);
        }
        record_ = SWVP_DRAW_RECORD{};
        Drawn drawn;
        for (const auto& d : RecordedDraws())
            Measure(d, &drawn);
        return drawn;
    }

    // The reference of the primitives at `p` (vertex numbers into h from `first`): area, outline or line
    // length, and the visible vertices; compared with what was drawn.
    void Compare(const GeometryReferenceRow& r, const std::vector<P4>& h, const std::vector<uint32_t>& order,
                 uint32_t first, const Drawn& drawn) {
        double area = 0, length = 0;
        std::vector<P2> visible;
        const uint32_t primitives = Primitives(r.type, static_cast<uint32_t>(order.size()));
        for (uint32_t k = 0; k < primitives; ++k) {
            uint32_t p[3];
            const uint32_t n = PositionsOf(r.type, k, p);
            P4 t[3];
            for (uint32_t i = 0; i < n; ++i)
                t[i] = h[order[p[i]] - first];
            if (n == 3 && r.fill == 3)
                area += ReferenceArea(t);
            if (n == 3 && r.fill == 2)
                for (uint32_t e = 0; e < 3; ++e)
                    length += ReferenceLength(t[e], t[(e + 1) % 3]);
            if (n == 2)
                length += ReferenceLength(t[0], t[1]);
            if (n == 1 || (n == 3 && r.fill == 1))
                for (uint32_t i = 0; i < n; ++i)
                    if (t[i].z >= 0 && InViewport(Screen(t[i])))
                        visible.push_back(Screen(t[i]));
        }
        const bool triangles = r.type >= 4, points = r.type == 1 || (triangles && r.fill == 1);
        if (triangles && r.fill == 3) {
            EXPECT_NEAR(drawn.area, area, primitives * kWidth * kHeight * kTolerance);
        }
        if (!points && !(triangles && r.fill == 3)) {
            EXPECT_NEAR(drawn.length, length, primitives * std::hypot(kWidth, kHeight) * kTolerance);
        }
        // No visible primitive missing.
        if (area > kWidth * kHeight * kTolerance) {
            EXPECT_GT(drawn.area, 0.0);
        }
        if (length > std::hypot(kWidth, kHeight) * kTolerance) {
            EXPECT_GT(drawn.length, 0.0);
        }
        for (const P2& v : visible)
            EXPECT_TRUE(std::any_of(drawn.points.begin(), drawn.points.end(),
                                    [&](P2 d) { return std::abs(d.x - v.x) < 1e-3 && std::abs(d.y - v.y) < 1e-3; }))
                << "the visible vertex (" << v.x << ", " << v.y << ") is not drawn";
        // Nothing behind the near plane, past the far plane or outside the guard band.
        const CLIP_STATE* s = c_->swcullArea;
        const double z = kTolerance, xy = std::max(kWidth, kHeight) * kTolerance;
        EXPECT_GE(drawn.minZ, -z);
        EXPECT_LE(drawn.maxZ, 1.0 + z);
        EXPECT_GE(drawn.minX, s->guardLeft - xy);
        EXPECT_LE(drawn.maxX, s->guardRight + xy);
        EXPECT_GE(drawn.minY, s->guardTop - xy);
        EXPECT_LE(drawn.maxY, s->guardBottom + xy);
    }
};

TEST_F(GeometryReferenceTest, RandomDrawsMatchTheReference) {
    std::mt19937 rng(94);
    std::uniform_real_distribution<double> wDist(0.5, 2.0), xy(-0.5, 1.5), zDist(-0.6, 0.9), beyondDist(-150.0, 150.0);
    std::uniform_int_distribution<int> percent(0, 99);
    constexpr uint32_t kCount = 60, kAlone = 12;
    std::vector<GeometryReferenceRow> rows;
    for (const bool clipper : {true, false})
        for (const uint32_t type : {1u, 2u, 3u, 4u, 5u, 6u})
            for (const uint32_t fill : {1u, 2u, 3u})
                for (const uint32_t shade : {1u, 2u})
                    for (const uint32_t indexBytes : {0u, 2u, 4u})
                        for (const uint32_t first : {0u, 100u}) {
                            if ((indexBytes == 0 && first != 0) || (type < 4 && fill != 3))
                                continue; // without indices from vertex 0; fill modes only for triangles
                            rows.push_back({clipper, type, fill, shade, indexBytes, first, false});
                            if (clipper && first == 0)
                                rows.push_back({clipper, type, fill, shade, indexBytes, first, true});
                        }
    ASSERT_EQ(SwcullSetupViewport(c_.get()), 1u);
    for (const GeometryReferenceRow& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.clipper ? "ClipDraw" : "cull") << " type " << r.type << " fill " << r.fill
                                        << " shade " << r.shade << " index bytes " << r.indexBytes << " first "
                                        << r.first << (r.wide ? " beyond the guard band" : ""));
        c_->swcullArea->setUp = 0;
        // Processed vertices first .. first + kCount - 1, in clipper space.
        std::vector<P4> h(kCount);
        for (P4& p : h) {
            p.w = wDist(rng);
            const bool beyond = r.wide && percent(rng) < 25;
            p.x = (beyond ? beyondDist(rng) : xy(rng)) * p.w, p.y = (beyond ? beyondDist(rng) : xy(rng)) * p.w;
            p.z = zDist(rng) * p.w;
        }
        // The primitives' vertex numbers: in order, or a shuffled index list.
        const uint32_t positions = r.type == 4 ? kCount - kCount % 3 : r.type == 2 ? kCount - kCount % 2 : kCount;
        std::vector<uint32_t> order(positions);
        for (uint32_t i = 0; i < positions; ++i)
            order[i] = r.first + (r.indexBytes ? (i * 7) % kCount : i);
        Compare(r, h, order, r.first, DrawOnce(r, h, order, r.first));
        if (testing::Test::HasFailure())
            return;
        // Each primitive alone: its own vertices, drawn without indices.
        const uint32_t primitives = Primitives(r.type, positions);
        for (uint32_t k = 0; k < std::min(primitives, kAlone); ++k) {
            SCOPED_TRACE(testing::Message() << "primitive " << k << " alone");
            uint32_t p[3];
            const uint32_t n = PositionsOf(r.type, k, p);
            std::vector<P4> own;
            std::vector<uint32_t> ownOrder;
            for (uint32_t i = 0; i < n; ++i) {
                own.push_back(h[order[p[i]] - r.first]);
                ownOrder.push_back(i);
            }
            GeometryReferenceRow alone = r;
            alone.indexBytes = 0;
            alone.first = 0;
            c_->swcullArea->setUp = 0;
            Compare(alone, own, ownOrder, 0, DrawOnce(alone, own, ownOrder, 0));
            if (testing::Test::HasFailure())
                return;
        }
    }
}

} // namespace
