// Seeded random triangle draws, flat and smooth, against an independent double-precision reference: every input
// triangle is cut at z = 0 in homogeneous space and projected; what the draws issued is rebuilt in screen space
// from the recorded draws. Both sides are measured inside the viewport, so the total drawn area must equal the
// reference area within 2^-12 of the viewport area per triangle, and nothing may be drawn behind the near or past the
// far plane.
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

double DrawnArea(const orx_test::RECORDED_DRAW& d, double* minZ, double* maxZ) {
    std::vector<const float*> corners;
    if (d.slot == 8)
        for (uint32_t i : d.indices)
            corners.push_back(d.vertices.data() + 4 * size_t{i});
    else if (d.slot == 2)
        for (size_t i = 0; i < 3 * size_t{d.plain.PrimitiveCount}; ++i)
            corners.push_back(d.vertices.data() + 4 * i);
    else if (d.slot == 4) // a fan: triangle k is vertices 0, k + 1, k + 2
        for (size_t k = 0; k < d.plain.PrimitiveCount; ++k)
            for (size_t i : {size_t{0}, k + 1, k + 2})
                corners.push_back(d.vertices.data() + 4 * i);
    else
        ADD_FAILURE() << "a triangle draw through slot " << d.slot;
    double area = 0;
    for (size_t t = 0; t + 2 < corners.size(); t += 3) {
        std::vector<P2> poly;
        for (size_t k = 0; k < 3; ++k) {
            poly.push_back({corners[t + k][0], corners[t + k][1]});
            *minZ = std::min<double>(*minZ, corners[t + k][2]);
            *maxZ = std::max<double>(*maxZ, corners[t + k][2]);
        }
        area += AreaInViewport(poly);
    }
    return area;
}

class GeometryReferenceTest : public orx_test::GeometryDrawTest {};

TEST_F(GeometryReferenceTest, RandomTriangleDrawsMatchTheReferenceArea) {
    std::mt19937 rng(94);
    std::uniform_real_distribution<double> wDist(0.5, 2.0), xy(-0.5, 1.5), zDist(-0.6, 0.9);
    constexpr uint32_t kCount = 60;
    for (const bool clipper : {true, false})
        for (const uint32_t shade : {1u, 2u})
            for (const uint32_t type : {4u, 5u, 6u})
                for (const uint32_t indexBytes : {0u, 2u, 4u})
                    for (const uint32_t first : {0u, 100u}) {
                        if (indexBytes == 0 && first != 0)
                            continue; // a draw without indices processes from vertex 0
                        SCOPED_TRACE(testing::Message()
                                     << (clipper ? "ClipDraw" : "cull") << " shade " << shade << " type " << type
                                     << " index bytes " << indexBytes << " first " << first);
                        RecordedDraws().clear();
                        c_->renderStates[d3drs_SHADEMODE] = shade;
                        c_->swcullArea->setUp = 0;
                        // Processed vertices first .. first + kCount - 1, in clipper space and on the screen.
                        std::vector<P4> h(kCount);
                        std::vector<float> v;
                        std::vector<uint32_t> codes;
                        for (P4& p : h) {
                            p.w = wDist(rng);
                            p.x = xy(rng) * p.w, p.y = xy(rng) * p.w, p.z = zDist(rng) * p.w;
                            v.insert(v.end(), {float(kWidth * p.x / p.w), float(kHeight - kHeight * p.y / p.w),
                                               float(p.z / p.w), float(1 / p.w)});
                            uint32_t code = p.z < 0 ? 0x10 : 0;
                            if (clipper)
                                code |= (p.x < 0 ? 0x1 : 0) | (p.x > p.w ? 0x2 : 0) | (p.y < 0 ? 0x8 : 0) |
                                        (p.y > p.w ? 0x4 : 0);
                            codes.push_back(code);
                        }
                        SetVertices(v, codes, first);
                        // The primitives' vertex numbers: in order, or a shuffled index list.
                        const uint32_t positions = type == 4 ? kCount - kCount % 3 : kCount;
                        std::vector<uint32_t> order(positions);
                        for (uint32_t i = 0; i < positions; ++i)
                            order[i] = first + (indexBytes ? (i * 7) % kCount : i);
                        std::vector<uint16_t> i16(order.begin(), order.end());
                        std::vector<uint32_t> i32(order.begin(), order.end());
                        const void* indices = indexBytes == 2 ? static_cast<const void*>(i16.data()) : i32.data();
                        const uint32_t triangles = type == 4 ? positions / 3 : positions - 2;

                        double reference = 0;
                        for (uint32_t k = 0; k < triangles; ++k) {
                            uint32_t p[3];
                            if (type == 4)
                                p[0] = 3 * k, p[1] = 3 * k + 1, p[2] = 3 * k + 2;
                            else if (type == 5)
                                p[0] = k, p[1] = k + 1, p[2] = k + 2;
                            else
                                p[0] = 0, p[1] = k + 1, p[2] = k + 2;
                            const P4 t[3] = {h[order[p[0]] - first], h[order[p[1]] - first], h[order[p[2]] - first]};
                            reference += ReferenceArea(t);
                        }

                        record_.PrimitiveType = type;
                        if (clipper) {
                            if (indexBytes) {
                                record_.Indices = indices;
                                record_.IndexSize = indexBytes;
                                record_.IndexCount = positions;
                            } else {
                                record_.Indices = nullptr;
                                record_.IndexCount = 0;
                                record_.VertexCount = positions;
                            }
                            ASSERT_EQ(ClipDraw(hal_.get(), &record_), 1u);
                        } else if (indexBytes) {
                            c_->indices.cpuAddress = indices;
                            c_->indices.indexSize = indexBytes;
                            INDEXED_DRAW_ARGS args{};
                            args.PrimitiveCount = triangles;
                            ASSERT_EQ(indexBytes == 2
                                          ? SwcullDrawIndexedPrimitive16(hal_.get(), type, 3, &args, &record_)
                                          : SwcullDrawIndexedPrimitive32(hal_.get(), type, 3, &args, &record_),
                                      0u);
                        } else {
                            DRAW_ARGS args{};
                            args.PrimitiveCount = triangles;
                            record_.VertexCount = positions;
                            ASSERT_EQ(SwcullDrawPrimitive(hal_.get(), type, 3, &args, &record_), 0u);
                        }
                        double drawn = 0, minZ = 0, maxZ = 0;
                        for (const auto& d : RecordedDraws())
                            drawn += DrawnArea(d, &minZ, &maxZ);
                        const double tolerance = triangles * kWidth * kHeight / 4096.0;
                        EXPECT_NEAR(drawn, reference, tolerance);
                        EXPECT_GE(minZ, -1e-6);
                        EXPECT_LE(maxZ, 1.0 + 1e-6);
                        record_ = SWVP_DRAW_RECORD{};
                    }
}

} // namespace
