// Fixed-function draws through the loaded modules: a device sets transforms, lights, material and render
// states through the device functions only and draws without a vertex shader. The command stream the engine
// received is decoded; the vertex program and the constants it carries are run on the test-side executor of the
// native vertex instruction format for the scene's vertices, and the outputs are compared with the Direct3D 9
// fixed-function pipeline computed here in double precision (row vectors, p' = p x M; the lighting equations of
// the public Direct3D 9 documentation).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/umd_device.h"
#include "platform/runtime/d3dhal_dp2.h"
#include "platform/runtime/kernel_runtime.h"
#include "tests/UserModeDX/shader/vs_interpreters.h"

#include "session_devices.h"
#include "tools/lib/command_stream.h"
#include "tools/lib/loaded_session.h"

namespace {

using orx_test::interp::Vec4;
using orx_tools::loaded_run::Session;
using Mat = std::array<double, 16>;
using Vec3 = std::array<double, 3>;

// ---------------------------------------------------------------- published numbers
constexpr uint32_t kSceneTriangleList = 4;
constexpr uint32_t kSceneTsView = 2, kSceneTsProjection = 3, kTsTexture0 = 16, kTsWorld = 256;
constexpr uint32_t kRsFogEnable = 28, kRsSpecularEnable = 29, kRsFogTableMode = 35, kRsFogStart = 36, kRsFogEnd = 37,
                   kRsFogDensity = 38, kRsRangeFog = 48, kSceneRsLighting = 137, kRsAmbient = 139,
                   kRsFogVertexMode = 140, kRsColorVertex = 141, kRsLocalViewer = 142, kRsNormalize = 143,
                   kRsDiffuseSource = 145, kRsSpecularSource = 146, kRsAmbientSource = 147, kRsEmissiveSource = 148;
constexpr uint32_t kFogNone = 0, kFogExp = 1, kFogExp2 = 2, kSceneFogLinear = 3;
constexpr uint32_t kMcsMaterial = 0, kMcsColor1 = 1, kMcsColor2 = 2;
constexpr HRESULT kSceneInvalidCall = static_cast<HRESULT>(0x8876086Cu); // D3DERR_INVALIDCALL
constexpr uint32_t kQueryEvent = 8;                                      // D3DQUERYTYPE_EVENT
constexpr uint32_t kSceneFormatIndex16 = 101;                            // D3DFMT_INDEX16
constexpr uint32_t kTssColorOp = 1, kTssTexCoordIndex = 11, kTssTextureTransformFlags = 24;
constexpr uint32_t kTopDisable = 1, kTopSelectArg1 = 2;
// D3DTSS_TCI_* generation modes (the high half of the coordinate index) and D3DTTFF_* flags.
constexpr uint32_t kTciPassThru = 0, kTciCameraSpaceNormal = 0x10000, kTciCameraSpacePosition = 0x20000,
                   kTciCameraSpaceReflection = 0x30000, kTciSphereMap = 0x40000;
constexpr uint32_t kTtffDisable = 0, kTtffCount1 = 1, kTtffCount2 = 2, kTtffCount3 = 3, kTtffCount4 = 4,
                   kTtffProjected = 0x100;
constexpr uint32_t kLightPoint = 1, kLightSpot = 2, kLightDirectional = 3;
constexpr uint8_t kFloat2 = 1, kFloat3 = 2, kColor = 4;
constexpr uint8_t kSceneUsagePosition = 0, kUsageNormal = 3, kSceneUsageTexcoord = 5, kSceneUsageColor = 10;

// The engine's register map the stream is read with.
constexpr uint32_t kSceneVertexConstants = 0x0000, kSceneVertexConstantsEnd = 0x1000;   // c0 to c255, 16 bytes each
constexpr uint32_t kSceneProgramRegisters = 0x1000, kSceneProgramRegistersEnd = 0x1A00; // two words per instruction
constexpr uint32_t kFixedConstants = 0x1A10, kFixedConstantsEnd = 0x1C10;               // the driver's constants
constexpr uint32_t kOutputControl = 0x1F00;
constexpr uint32_t kOutPointSize = 1u << 28, kOutFog = 1u << 29, kOutSpecular = 1u << 30, kOutDiffuse = 1u << 31;

// ---------------------------------------------------------------- the scene's vertices
struct SceneVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t diffuse, specular;
    float u, v;
};
const D3DDDIVERTEXELEMENT kElements[] = {{0, 0, kFloat3, 0, kSceneUsagePosition, 0},
                                         {0, 12, kFloat3, 0, kUsageNormal, 0},
                                         {0, 24, kColor, 0, kSceneUsageColor, 0},
                                         {0, 28, kColor, 0, kSceneUsageColor, 1},
                                         {0, 32, kFloat2, 0, kSceneUsageTexcoord, 0}};
// Three vertices with unit normals facing the camera side in different directions.
const SceneVertex kSceneVertices[3] = {
    {-1.0f, -0.5f, 0.25f, 0.0f, 0.0f, -1.0f, 0xC0FF8040, 0x80204060, 0.25f, 0.75f},
    {0.5f, 1.0f, -0.5f, 0.6f, 0.0f, -0.8f, 0xFF10E070, 0x40A0B0C0, 1.5f, -0.5f},
    {1.25f, -1.0f, 0.0f, 0.0f, -0.28f, -0.96f, 0x803060F0, 0xFF0000FF, -0.125f, 0.5f},
};

Vec4 ColorOf(uint32_t argb) {
    return {((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
            (argb >> 24) / 255.0f};
}

// ---------------------------------------------------------------- matrices (double, row vectors)
Mat Identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}
Mat Multiply(const Mat& a, const Mat& b) {
    Mat r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
    return r;
}
std::array<double, 4> Transform(const std::array<double, 4>& p, const Mat& m) {
    std::array<double, 4> r{};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            r[j] += p[k] * m[4 * k + j];
    return r;
}
Mat Translate(double x, double y, double z) {
    Mat m = Identity();
    m[12] = x, m[13] = y, m[14] = z;
    return m;
}
Mat RotateY(double a) {
    Mat m = Identity();
    m[0] = std::cos(a), m[2] = -std::sin(a), m[8] = std::sin(a), m[10] = std::cos(a);
    return m;
}
Mat RotateX(double a) {
    Mat m = Identity();
    m[5] = std::cos(a), m[6] = std::sin(a), m[9] = -std::sin(a), m[10] = std::cos(a);
    return m;
}
// A left-handed perspective of the given vertical field of view, aspect and depth range.
Mat Perspective(double fovY, double aspect, double zn, double zf) {
    const double ys = 1.0 / std::tan(fovY / 2), xs = ys / aspect;
    Mat m{};
    m[0] = xs, m[5] = ys, m[10] = zf / (zf - zn), m[11] = 1, m[14] = -zn * zf / (zf - zn);
    return m;
}
Vec3 Sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double Dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 Normalize(const Vec3& a) {
    const double l = std::sqrt(Dot(a, a));
    return {a[0] / l, a[1] / l, a[2] / l};
}
// A direction through the upper 3 x 3 of a matrix.
Vec3 TransformDirection(const Vec3& d, const Mat& m) {
    const auto r = Transform({d[0], d[1], d[2], 0}, m);
    return {r[0], r[1], r[2]};
}
Vec3 TransformPoint(const Vec3& p, const Mat& m) {
    const auto r = Transform({p[0], p[1], p[2], 1}, m);
    return {r[0], r[1], r[2]};
}

// ---------------------------------------------------------------- the scene's state
struct Light {
    uint32_t type = kLightDirectional;
    std::array<float, 4> diffuse{1, 1, 1, 1}, specular{0, 0, 0, 0}, ambient{0, 0, 0, 0};
    Vec3 position{0, 0, 0}, direction{0, 0, 1};
    float range = 100, falloff = 1, att0 = 1, att1 = 0, att2 = 0, theta = 0, phi = 0;
};
// The light as the device function takes it.
D3DDDI_LIGHT LightData(const Light& l) {
    D3DDDI_LIGHT data{};
    data.Type = l.type;
    std::memcpy(data.Diffuse, l.diffuse.data(), 16);
    std::memcpy(data.Specular, l.specular.data(), 16);
    std::memcpy(data.Ambient, l.ambient.data(), 16);
    for (int c = 0; c < 3; ++c)
        data.Position[c] = float(l.position[c]), data.Direction[c] = float(l.direction[c]);
    data.Range = l.range;
    data.Falloff = l.falloff;
    data.Attenuation0 = l.att0;
    data.Attenuation1 = l.att1;
    data.Attenuation2 = l.att2;
    data.Theta = l.theta;
    data.Phi = l.phi;
    return data;
}
struct Material {
    std::array<float, 4> diffuse{1, 1, 1, 1}, ambient{0, 0, 0, 0}, specular{0, 0, 0, 0}, emissive{0, 0, 0, 0};
    float power = 0;
};
struct SceneState {
    Mat world = Identity(), view = Identity(), projection = Identity(), texture0 = Identity();
    bool lighting = false, specular = false, colorVertex = false, localViewer = true, normalize = false;
    uint32_t ambient = 0;
    uint32_t diffuseSource = kMcsMaterial, specularSource = kMcsMaterial, ambientSource = kMcsMaterial,
             emissiveSource = kMcsMaterial;
    Material material;
    std::vector<Light> lights;
    uint32_t fogMode = kFogNone; // vertex fog
    bool rangeFog = false;
    float fogStart = 0, fogEnd = 1, fogDensity = 1;
    // Stage 0's coordinates: the generation mode (D3DTSS_TCI_*, 0 passes the vertex's set 0 through) and the
    // texture transform flags (D3DTTFF_*); a texture is bound to stage 0 when either is set.
    uint32_t texgen = kTciPassThru, ttff = kTtffDisable;
};

// Viewport of the session: the whole 1024 x 768 target, z 0 to 1.
constexpr double kVpX = 0, kVpY = 0, kVpW = 1024, kVpH = 768, kMinZ = 0, kMaxZ = 1;

struct Expected {
    std::array<double, 4> screen{}; // x, y, z after the divide and the viewport
    double rhw = 0;                 // 1 / clip w: the engine's outputs after the position carry this factor
    std::array<double, 4> diffuse{}, specular{};
    double fog = 0;
    std::array<double, 4> tex{};
    uint32_t texComponents = 2; // the components the rasteriser receives
};

double Saturate(double v) {
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// The inverse of the upper 3 x 3 of a matrix, transposed (by cofactors): what normals are transformed by.
Mat InverseTranspose3(const Mat& m) {
    auto at = [&](int r, int c) { return m[4 * r + c]; };
    double cof[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cof[r][c] = at(r1, c1) * at(r2, c2) - at(r1, c2) * at(r2, c1);
        }
    const double det = at(0, 0) * cof[0][0] + at(0, 1) * cof[0][1] + at(0, 2) * cof[0][2];
    Mat out = Identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[4 * r + c] = cof[r][c] / det; // (M^-1)^T = cofactor matrix / det
    return out;
}

// The vertex normal in camera space: through the inverse transpose of world x view, normalised when
// D3DRS_NORMALIZENORMALS asks (a zero-length normal stays zero: it has no direction to light).
Vec3 EyeNormal(const SceneState& s, const SceneVertex& v) {
    Vec3 n = TransformDirection({v.nx, v.ny, v.nz}, InverseTranspose3(Multiply(s.world, s.view)));
    if (s.normalize && Dot(n, n) > 0)
        n = Normalize(n);
    return n;
}

// Stage 0's texture coordinates: the generated or passed-through input vector, through the texture matrix when
// D3DTTFF_COUNTn is set (the first n components of the product go out), as Direct3D 9 defines them. A pair of
// coordinates (u, v) enters the matrix as (u, v, 1, 0): the third row of the matrix translates it. Generated
// inputs are (x, y, z, 1): the camera-space position, normal or reflection vector R = 2 (E.N) N - E (E the unit
// vector from the vertex to the eye at the origin); the sphere map gives the pair (R.x / m + 1/2, R.y / m + 1/2)
// with m = 2 |R - (0, 0, 1)|, in the eye space of a left-handed system, where a surface facing the viewer
// reflects straight back (R = (0, 0, -1)) onto the middle of the map.
std::array<double, 4> TexReference(const SceneState& s, const SceneVertex& v, uint32_t* components) {
    const Mat worldView = Multiply(s.world, s.view);
    const Vec3 eye = TransformPoint({v.x, v.y, v.z}, worldView);
    const Vec3 n = EyeNormal(s, v);
    std::array<double, 4> in{v.u, v.v, 1, 0};
    *components = 2;
    auto reflection = [&] {
        const Vec3 e = Normalize({-eye[0], -eye[1], -eye[2]});
        const double en = Dot(e, n);
        return Vec3{2 * en * n[0] - e[0], 2 * en * n[1] - e[1], 2 * en * n[2] - e[2]};
    };
    switch (s.texgen) {
        case kTciCameraSpacePosition:
            in = {eye[0], eye[1], eye[2], 1}, *components = 3;
            break;
        case kTciCameraSpaceNormal:
            in = {n[0], n[1], n[2], 1}, *components = 3;
            break;
        case kTciCameraSpaceReflection: {
            const Vec3 r = reflection();
            in = {r[0], r[1], r[2], 1}, *components = 3;
            break;
        }
        case kTciSphereMap: {
            const Vec3 r = reflection();
            const double m = 2 * std::sqrt(r[0] * r[0] + r[1] * r[1] + (r[2] - 1) * (r[2] - 1));
            in = {r[0] / m + 0.5, r[1] / m + 0.5, 1, 0}, *components = 2; // a pair, extended as (u, v) is
            break;
        }
        default:
            break;
    }
    const uint32_t count = s.ttff & 0xFF;
    if (count == kTtffDisable)
        return in;
    *components = count;
    return Transform(in, s.texture0);
}

// The Direct3D 9 fixed-function vertex pipeline for one vertex.
Expected SceneReference(const SceneState& s, const SceneVertex& v) {
    Expected e;
    const Mat worldView = Multiply(s.world, s.view);
    const auto clip = Transform({v.x, v.y, v.z, 1}, Multiply(worldView, s.projection));
    e.screen = {clip[0] / clip[3] * kVpW / 2 + kVpX + kVpW / 2, -clip[1] / clip[3] * kVpH / 2 + kVpY + kVpH / 2,
                clip[2] / clip[3] * (kMaxZ - kMinZ) + kMinZ, 0};
    e.rhw = 1 / clip[3];
    const Vec3 eye = TransformPoint({v.x, v.y, v.z}, worldView);
    const Vec4 vd = ColorOf(v.diffuse), vs = ColorOf(v.specular);
    auto source = [&](uint32_t which, const std::array<float, 4>& material) {
        std::array<double, 4> r{};
        for (int c = 0; c < 4; ++c)
            r[c] = !s.colorVertex || which == kMcsMaterial ? material[c] : which == kMcsColor1 ? vd[c] : vs[c];
        return r;
    };
    if (!s.lighting) {
        for (int c = 0; c < 4; ++c)
            e.diffuse[c] = vd[c], e.specular[c] = vs[c];
    } else {
        const auto md = source(s.diffuseSource, s.material.diffuse), ma = source(s.ambientSource, s.material.ambient),
                   ms = source(s.specularSource, s.material.specular),
                   me = source(s.emissiveSource, s.material.emissive);
        const Vec3 n = EyeNormal(s, v);
        const double global[3] = {((s.ambient >> 16) & 0xFF) / 255.0, ((s.ambient >> 8) & 0xFF) / 255.0,
                                  (s.ambient & 0xFF) / 255.0};
        std::array<double, 3> diffuse{}, specular{};
        for (int c = 0; c < 3; ++c)
            diffuse[c] = me[c] + ma[c] * global[c];
        for (const Light& l : s.lights) {
            Vec3 toLight;
            double attenuation = 1, spot = 1;
            if (l.type == kLightDirectional) {
                toLight = Normalize(TransformDirection({-l.direction[0], -l.direction[1], -l.direction[2]}, s.view));
            } else {
                const Vec3 lp = TransformPoint(l.position, s.view);
                const Vec3 d = Sub(lp, eye);
                const double dist = std::sqrt(Dot(d, d));
                toLight = Normalize(d);
                attenuation = dist > l.range ? 0 : 1 / (l.att0 + l.att1 * dist + l.att2 * dist * dist);
                if (l.type == kLightSpot) {
                    const Vec3 axis = Normalize(TransformDirection(l.direction, s.view));
                    const double rho = -Dot(axis, toLight);
                    const double cosTheta = std::cos(l.theta / 2), cosPhi = std::cos(l.phi / 2);
                    spot = rho > cosTheta  ? 1
                           : rho <= cosPhi ? 0
                                           : std::pow((rho - cosPhi) / (cosTheta - cosPhi), l.falloff);
                }
            }
            const double nl = Dot(n, toLight);
            for (int c = 0; c < 3; ++c)
                diffuse[c] += attenuation * spot * (ma[c] * l.ambient[c] + md[c] * l.diffuse[c] * std::max(nl, 0.0));
            if (s.specular && nl > 0 && Dot(n, n) > 0) {
                const Vec3 toEye = s.localViewer ? Normalize({-eye[0], -eye[1], -eye[2]}) : Vec3{0, 0, -1};
                const Vec3 h = Normalize({toEye[0] + toLight[0], toEye[1] + toLight[1], toEye[2] + toLight[2]});
                const double nh = Dot(n, h);
                if (nh > 0)
                    for (int c = 0; c < 3; ++c)
                        specular[c] += attenuation * spot * ms[c] * l.specular[c] * std::pow(nh, s.material.power);
            }
        }
        for (int c = 0; c < 3; ++c)
            e.diffuse[c] = Saturate(diffuse[c]), e.specular[c] = Saturate(specular[c]);
        e.diffuse[3] = Saturate(md[3]);
        e.specular[3] = Saturate(ms[3]);
    }
    if (s.fogMode != kFogNone) {
        const double d = s.rangeFog ? std::sqrt(Dot(eye, eye)) : std::fabs(eye[2]);
        e.fog = s.fogMode == kSceneFogLinear ? (s.fogEnd - d) / (s.fogEnd - s.fogStart)
                : s.fogMode == kFogExp       ? std::exp(-d * s.fogDensity)
                                             : std::exp(-(d * s.fogDensity) * (d * s.fogDensity));
    }
    e.tex = TexReference(s, v, &e.texComponents);
    return e;
}

// ---------------------------------------------------------------- the engine's view of the stream
// Every register word the engine received, in order, and the last vertex program loaded.
struct EngineState {
    std::map<uint32_t, uint32_t> regs;
    std::vector<uint32_t> program;                     // two words per instruction
    std::vector<std::pair<uint32_t, uint32_t>> writes; // (register, value) of the submissions read last
    uint32_t draws = 0;                                // draw packets in the submissions read last
    uint32_t programLoads = 0;                         // vertex program packets in them
    bool programBeforeDraw = false;                    // a program packet came before the first draw packet
    // Per draw packet: the vertex constants written since the draw before (or the first submission read), and
    // how many packets other than draws came in between.
    std::vector<std::vector<uint32_t>> constantsBefore;
    std::vector<size_t> packetsBefore;

    void Read(const plat::dxgk::GpuScheduler& gpu, size_t from) {
        writes.clear();
        draws = 0;
        programLoads = 0;
        programBeforeDraw = false;
        constantsBefore.clear();
        packetsBefore.clear();
        std::vector<uint32_t> constants;
        size_t packets = 0;
        const auto& all = gpu.Submissions();
        for (size_t i = from; i < all.size(); ++i) {
            const bool trailer = all[i].command.size() >= 3 && orx_tools::CheckTrailerValid(all[i].command);
            for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(all[i].command, trailer)) {
                if (p.kind == orx_tools::PacketKind::Draw || p.kind == orx_tools::PacketKind::Split) {
                    if (draws == 0 && programLoads != 0)
                        programBeforeDraw = true;
                    ++draws;
                    constantsBefore.push_back(constants);
                    packetsBefore.push_back(packets);
                    constants.clear();
                    packets = 0;
                    continue;
                }
                ++packets;
                if (p.kind != orx_tools::PacketKind::Registers)
                    continue;
                if (p.reg >= kSceneVertexConstants && p.reg < kSceneVertexConstantsEnd)
                    for (size_t k = 0; k < p.values.size(); k += 4)
                        if ((p.reg + 4 * k) % 16 == 0)
                            constants.push_back((p.reg + 4 * uint32_t(k)) / 16);
                if (p.reg >= kSceneProgramRegisters && p.reg < kSceneProgramRegistersEnd) {
                    program = p.values;
                    ++programLoads;
                }
                for (size_t k = 0; k < p.values.size(); ++k) {
                    regs[p.reg + 4 * uint32_t(k)] = p.values[k];
                    writes.emplace_back(p.reg + 4 * uint32_t(k), p.values[k]);
                }
            }
        }
    }
    uint32_t Reg(uint32_t r) const {
        const auto it = regs.find(r);
        return it == regs.end() ? 0 : it->second;
    }
    Vec4 Constant(uint32_t base, uint32_t n) const {
        Vec4 v{};
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t w = Reg(base + 16 * n + 4 * c);
            std::memcpy(&v[c], &w, 4);
        }
        return v;
    }
    // The vertex constants written in the submissions read last.
    std::vector<uint32_t> ConstantsWritten() const {
        std::vector<uint32_t> out;
        for (const auto& [reg, value] : writes)
            if (reg >= kSceneVertexConstants && reg < kSceneVertexConstantsEnd && reg % 16 == 0)
                out.push_back(reg / 16);
        return out;
    }
};

// Where the engine finds each output of the vertex, as the output control word lays them out (every output after
// the position multiplied by 1 / w, for interpolation in screen space): position in
// register 0, the point size in register 1, the colours in the next full registers, then the fog value and
// two-component texture coordinates filling register halves (x y, then z w); a set of three or four components
// (its bit in the low byte of the word) takes a whole register.
struct OutputLayout {
    uint32_t diffuse = 0, specular = 0, fog = 0, tex0 = 0;
    bool tex0High = false;
};
constexpr uint32_t kOutSetWide = 1u << 0; // set 0 has more than two components
OutputLayout LayoutOf(uint32_t control) {
    OutputLayout l;
    uint32_t g = (control & kOutPointSize) ? 2 : 1;
    if (control & kOutDiffuse)
        l.diffuse = g++;
    if (control & kOutSpecular)
        l.specular = g++;
    bool half = false;
    if (control & kOutFog) {
        l.fog = g;
        half = true;
    }
    if ((control & kOutSetWide) != 0 && half) {
        ++g;
        half = false;
    }
    l.tex0 = g;
    l.tex0High = half;
    return l;
}

// Runs the loaded program with the constants the stream set, over the inputs given.
orx_test::interp::Outputs RunProgram(const EngineState& engine, orx_test::interp::Inputs in, std::string* error) {
    for (uint32_t n = 0; n < 256; ++n)
        in.C[n] = engine.Constant(kSceneVertexConstants, n);
    for (uint32_t n = 0; n < (kFixedConstantsEnd - kFixedConstants) / 16; ++n)
        in.K[n] = engine.Constant(kFixedConstants, n);
    std::vector<uint32_t> records;
    for (size_t i = 0; i + 1 < engine.program.size(); i += 2)
        records.insert(records.end(), {engine.program[i], engine.program[i + 1], 0, 0, 0, 0});
    orx_test::interp::Outputs out;
    if (!orx_test::interp::RunNative(records.data(), uint32_t(records.size() / 6), in, &out, error,
                                     orx_test::interp::NativeForm::Final) &&
        error->empty())
        *error = "the program did not run";
    return out;
}

// Runs the loaded program over one scene vertex.
orx_test::interp::Outputs RunVertex(const EngineState& engine, const SceneVertex& v, std::string* error) {
    orx_test::interp::Inputs in{};
    // The fetch fills the input registers in declaration order.
    in.V[0] = {v.x, v.y, v.z, 1};
    in.V[1] = {v.nx, v.ny, v.nz, 1};
    in.V[2] = ColorOf(v.diffuse);
    in.V[3] = ColorOf(v.specular);
    in.V[4] = {v.u, v.v, 0, 1};
    return RunProgram(engine, in, error);
}

// ---------------------------------------------------------------- the device
class FfVertexScene : public ::testing::Test {
public:
    void SetUp() override {
        engine_ = EngineState{};
        first_ = 0;
        ASSERT_TRUE(cases_.StartSession(session_, false));
        d_ = &session_->Driver();
        PrepareDevice();
    }
    // Each case of a table starts on a new device of the test's session (orx_test::CaseDevices), prepared as SetUp
    // prepares the session's own: nothing an earlier case set reaches it, and the engine's stream is read from the
    // new device's first submission on (from the start on a new session's own device). Starting the modules and
    // the adapter again for every case cost most of such a test's time under the emulator.
    void NewDevice() {
        TearDown();
        engine_ = EngineState{};
        first_ = Submitted();
        orx_test::CaseDevices::From from;
        d_ = cases_.Next(session_, &from);
        ASSERT_NE(d_, nullptr);
        if (from == orx_test::CaseDevices::From::NewSession)
            first_ = 0;
        PrepareDevice();
    }
    // Reads the submissions since `from` into the engine state; 0 reads everything the current device sent.
    void Read(size_t from) { engine_.Read(session_->Gpu(), std::max(from, first_)); }
    // The device d_ draws the scene's triangle without shaders: the scene's declaration and vertex buffer bound,
    // no texture stage active; its declaration in declaration_.
    void PrepareDevice() {
        // The session's shaders are unbound: every draw below is a fixed-function draw.
        ASSERT_EQ(d_->funcs.pfnSetVertexShaderFunc(d_->handle, nullptr), S_OK);
        ASSERT_EQ(d_->funcs.pfnSetPixelShader(d_->handle, nullptr), S_OK);
        D3DDDIARG_CREATEVERTEXSHADERDECL decl{uint32_t(std::size(kElements)), nullptr};
        ASSERT_EQ(d_->funcs.pfnCreateVertexShaderDecl(d_->handle, &decl, kElements), S_OK);
        declaration_ = decl.ShaderHandle;
        ASSERT_EQ(d_->funcs.pfnSetVertexShaderDecl(d_->handle, declaration_), S_OK);
        HRESULT created = S_OK;
        D3DDDI_HANDLE buffer = d_->CreateResource("scene", 100, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_VERTEXBUFFER,
                                                  sizeof kSceneVertices, 1, 0x7201, &created);
        ASSERT_TRUE(buffer);
        std::string answers;
        ASSERT_TRUE(d_->Fill(
            buffer, [](uint8_t* data, uint32_t) { std::memcpy(data, kSceneVertices, sizeof kSceneVertices); },
            &answers))
            << answers;
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer, 0, sizeof(SceneVertex)};
        ASSERT_EQ(d_->funcs.pfnSetStreamSource(d_->handle, &stream), S_OK);
        buffer_ = buffer;
        // Stage 0 selects its texture, of which none is bound: no stage is active until a scene binds one.
        Tss(0, kTssColorOp, kTopSelectArg1);
        Tss(1, kTssColorOp, kTopDisable);
    }
    // An 8 x 8 texture on stage 0, which makes the stage active (its coordinates are then generated).
    void BindTexture() {
        HRESULT created = S_OK;
        D3DDDI_HANDLE texture = d_->CreateResource("scene texture", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                                   D3DDDI_RESOURCE_TEXTURE, 8, 8, 0x7202, &created);
        ASSERT_TRUE(texture);
        ASSERT_EQ(d_->funcs.pfnSetTexture(d_->handle, 0, texture), S_OK);
    }
    void TearDown() override {
        if (d_ && declaration_)
            d_->funcs.pfnDeleteVertexShaderDecl(d_->handle, declaration_);
        declaration_ = nullptr;
    }

    void Rs(uint32_t state, uint32_t value) {
        const D3DDDIARG_RENDERSTATE rs{state, value};
        ASSERT_EQ(d_->funcs.pfnSetRenderState(d_->handle, &rs), S_OK);
    }
    void RsFloat(uint32_t state, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        Rs(state, bits);
    }
    void Tss(uint32_t stage, uint32_t state, uint32_t value) {
        const D3DDDIARG_TEXTURESTAGESTATE tss{stage, state, value};
        ASSERT_EQ(d_->funcs.pfnSetTextureStageState(d_->handle, &tss), S_OK);
    }
    void Transform(uint32_t state, const Mat& m) {
        D3DDDIARG_SETTRANSFORM t{state, {}};
        for (int i = 0; i < 16; ++i)
            t.Matrix[i] = float(m[i]);
        ASSERT_EQ(d_->funcs.pfnSetTransform(d_->handle, &t), S_OK);
    }
    void Apply(const SceneState& s) {
        Transform(kTsWorld, s.world);
        Transform(kSceneTsView, s.view);
        Transform(kSceneTsProjection, s.projection);
        Transform(kTsTexture0, s.texture0);
        Rs(kSceneRsLighting, s.lighting);
        Rs(kRsSpecularEnable, s.specular);
        Rs(kRsColorVertex, s.colorVertex);
        Rs(kRsLocalViewer, s.localViewer);
        Rs(kRsNormalize, s.normalize);
        Rs(kRsAmbient, s.ambient);
        Rs(kRsDiffuseSource, s.diffuseSource);
        Rs(kRsSpecularSource, s.specularSource);
        Rs(kRsAmbientSource, s.ambientSource);
        Rs(kRsEmissiveSource, s.emissiveSource);
        D3DDDIARG_SETMATERIAL m{};
        std::memcpy(m.Diffuse, s.material.diffuse.data(), 16);
        std::memcpy(m.Ambient, s.material.ambient.data(), 16);
        std::memcpy(m.Specular, s.material.specular.data(), 16);
        std::memcpy(m.Emissive, s.material.emissive.data(), 16);
        m.Power = s.material.power;
        ASSERT_EQ(d_->funcs.pfnSetMaterial(d_->handle, &m), S_OK);
        for (uint32_t i = 0; i < s.lights.size(); ++i) {
            const Light& l = s.lights[i];
            D3DDDIARG_CREATELIGHT create{i};
            ASSERT_EQ(d_->funcs.pfnCreateLight(d_->handle, &create), S_OK);
            D3DDDI_LIGHT data = LightData(l);
            D3DDDIARG_SETLIGHT set{i, D3DDDI_LIGHT_DATA};
            ASSERT_EQ(d_->funcs.pfnSetLight(d_->handle, &set, &data), S_OK);
            set.DataType = D3DDDI_LIGHT_ENABLE;
            ASSERT_EQ(d_->funcs.pfnSetLight(d_->handle, &set, nullptr), S_OK);
        }
        Rs(kRsFogEnable, s.fogMode != kFogNone);
        Rs(kRsFogTableMode, kFogNone);
        Rs(kRsFogVertexMode, s.fogMode);
        Rs(kRsRangeFog, s.rangeFog);
        RsFloat(kRsFogStart, s.fogStart);
        RsFloat(kRsFogEnd, s.fogEnd);
        RsFloat(kRsFogDensity, s.fogDensity);
        if (s.texgen != kTciPassThru || s.ttff != kTtffDisable)
            BindTexture();
        Tss(0, kTssTexCoordIndex, s.texgen);
        Tss(0, kTssTextureTransformFlags, s.ttff);
    }
    // One triangle, flushed; the submissions since `from` are read into the engine state.
    void DrawAndRead(size_t from) {
        const D3DDDIARG_DRAWPRIMITIVE draw{kSceneTriangleList, 0, 1};
        ASSERT_EQ(d_->funcs.pfnDrawPrimitive(d_->handle, &draw, nullptr), S_OK);
        ASSERT_EQ(d_->funcs.pfnFlush(d_->handle), S_OK);
        Read(from);
    }
    size_t Submitted() const { return session_->Gpu().Submissions().size(); }

    // Compares every output of the three vertices with the reference.
    void Check(const SceneState& s, bool checkFog, bool checkTex, const std::string& what,
               const SceneVertex* vertices = kSceneVertices) {
        ASSERT_FALSE(engine_.program.empty()) << what << ": no vertex program in the stream";
        const OutputLayout layout = LayoutOf(engine_.Reg(kOutputControl));
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(what + ", vertex " + std::to_string(i));
            std::string error;
            const auto out = RunVertex(engine_, vertices[i], &error);
            ASSERT_TRUE(error.empty()) << error;
            const Expected e = SceneReference(s, vertices[i]);
            // Screen position: within a thousandth of a pixel per unit of size; depth within 1e-5.
            for (int c = 0; c < 2; ++c)
                EXPECT_NEAR(out.Register[0][c], e.screen[c], 1e-3 * (1 + std::fabs(e.screen[c]))) << "position " << c;
            EXPECT_NEAR(out.Register[0][2], e.screen[2], 1e-5) << "depth";
            // Colours within 1e-4 (float arithmetic of colours in [0, 1]).
            ASSERT_NE(engine_.Reg(kOutputControl) & kOutDiffuse, 0u);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(out.Register[layout.diffuse][c], e.diffuse[c] * e.rhw, 1e-4 * e.rhw) << "diffuse " << c;
            if (engine_.Reg(kOutputControl) & kOutSpecular) {
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(out.Register[layout.specular][c], e.specular[c] * e.rhw, 1e-4 * e.rhw)
                        << "specular " << c;
            }
            if (checkFog) {
                ASSERT_NE(engine_.Reg(kOutputControl) & kOutFog, 0u);
                EXPECT_NEAR(out.Register[layout.fog][0], e.fog * e.rhw, 1e-4 * e.rhw) << "fog";
            }
            if (checkTex) {
                const int base = layout.tex0High ? 2 : 0;
                for (uint32_t c = 0; c < e.texComponents; ++c)
                    EXPECT_NEAR(out.Register[layout.tex0][base + c], e.tex[c] * e.rhw,
                                1e-4 * e.rhw * (1 + std::fabs(e.tex[c])))
                        << "texture coordinate " << c;
            }
        }
    }

    std::unique_ptr<Session> session_;
    orx_tools::loaded_run::Device* d_ = nullptr;
    D3DDDI_HANDLE declaration_ = nullptr;
    D3DDDI_HANDLE buffer_ = nullptr; // the scene's vertex buffer
    EngineState engine_;
    size_t first_ = 0; // the current device's first submission
    orx_test::CaseDevices cases_;
};

// A camera three units back looking at the origin from slightly above, a 60 degree perspective of 4:3, and
// a world that moves and turns the triangle.
SceneState BaseScene() {
    SceneState s;
    s.world = Multiply(RotateY(0.4), Translate(0.5, -0.25, 1.0));
    s.view = Multiply(Translate(0, 0, 3.0), RotateX(-0.2));
    s.projection = Perspective(M_PI / 3, 4.0 / 3.0, 0.5, 50);
    return s;
}

struct SceneCase {
    const char* name;
    SceneState (*make)();
    bool fog, tex;
};

SceneState TransformsOnly() {
    return BaseScene();
}
SceneState DirectionalLight() {
    SceneState s = BaseScene();
    s.lighting = true;
    s.specular = true;
    s.ambient = 0x00203040;
    s.material.diffuse = {0.8f, 0.6f, 0.4f, 0.75f};
    s.material.ambient = {0.5f, 0.5f, 1.0f, 1};
    s.material.specular = {0.5f, 0.25f, 0.75f, 0.5f};
    s.material.emissive = {0.05f, 0.1f, 0.0f, 0};
    s.material.power = 8;
    Light l;
    l.direction = {0.3, -0.2, 1.0};
    l.diffuse = {0.9f, 0.8f, 0.7f, 1};
    l.specular = {1, 1, 1, 1};
    l.ambient = {0.1f, 0.2f, 0.1f, 1};
    s.lights = {l};
    return s;
}
SceneState PointAndSpot() {
    SceneState s = BaseScene();
    s.lighting = true;
    s.ambient = 0x00101010;
    s.material.diffuse = {0.7f, 0.9f, 0.5f, 1};
    s.material.ambient = {0.2f, 0.2f, 0.2f, 1};
    Light point;
    point.type = kLightPoint;
    point.position = {-1.0, 1.0, -1.5};
    point.diffuse = {1, 0.5f, 0.25f, 1};
    point.ambient = {0.1f, 0.1f, 0.3f, 1};
    point.att0 = 0.5f, point.att1 = 0.2f, point.att2 = 0.05f;
    point.range = 20;
    Light spot;
    spot.type = kLightSpot;
    spot.position = {1.0, 0.5, -3.0};
    spot.direction = {-0.1, -0.1, 1.0};
    spot.diffuse = {0.3f, 0.9f, 0.6f, 1};
    spot.att0 = 1, spot.att1 = 0.1f;
    spot.theta = 0.3f, spot.phi = 1.2f, spot.falloff = 1;
    s.lights = {point, spot};
    return s;
}
SceneState ColorFromVertex() {
    SceneState s = DirectionalLight();
    s.colorVertex = true;
    s.diffuseSource = kMcsColor1;
    s.ambientSource = kMcsColor1;
    s.specularSource = kMcsColor2;
    return s;
}
SceneState Fog(uint32_t mode, bool range, float start, float end, float density) {
    SceneState s = BaseScene();
    s.fogMode = mode;
    s.rangeFog = range;
    s.fogStart = start, s.fogEnd = end, s.fogDensity = density;
    return s;
}
SceneState TexgenWithTransform() {
    SceneState s = BaseScene();
    s.texgen = kTciCameraSpacePosition;
    s.ttff = kTtffCount2;
    s.texture0 = {0.5, 0.1, 0, 0, -0.2, 0.25, 0, 0, 0.3, 0.05, 1, 0, 0.5, 0.5, 0, 1};
    return s;
}

// Stage 0's coordinates generated (and transformed, `ttff` set) as given, on the lit scene.
SceneState Texgen(uint32_t texgen, uint32_t ttff) {
    SceneState s = BaseScene();
    s.texgen = texgen;
    s.ttff = ttff;
    // Every row mixes the components, so that each input component (the 1 and 0 of a pair included) shows.
    s.texture0 = {0.5, 0.1, 0.2, 0.3, -0.2, 0.25, 0.1, -0.4, 0.3, 0.05, 1, 0.2, 0.5, 0.5, 0.75, 2.0};
    return s;
}
// The lit scene with specular, the viewer at infinity (D3DRS_LOCALVIEWER off: the half vector uses (0, 0, -1)
// toward the eye in place of the direction from the vertex to the eye).
SceneState SpecularViewerAtInfinity() {
    SceneState s = DirectionalLight();
    s.localViewer = false;
    return s;
}
// The lit scene with a world matrix that scales unevenly: normals go through the inverse transpose, and only
// D3DRS_NORMALIZENORMALS brings them back to unit length.
SceneState ScaledWorld(bool normalize) {
    SceneState s = DirectionalLight();
    s.world = Multiply(Multiply(RotateY(0.4), Mat{1.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.8, 0, 0, 0, 0, 1}),
                       Translate(0.5, -0.25, 1.0));
    s.normalize = normalize;
    return s;
}

const SceneCase kScenes[] = {
    {"transforms only", TransformsOnly, false, true},
    {"one directional light with material and specular", DirectionalLight, false, true},
    {"a point and a spot light with attenuation", PointAndSpot, false, true},
    {"colour from the vertex", ColorFromVertex, false, true},
    {"linear vertex fog", [] { return Fog(kSceneFogLinear, false, 1.0f, 8.0f, 1.0f); }, true, true},
    {"exponential vertex fog", [] { return Fog(kFogExp, false, 0.0f, 1.0f, 0.3f); }, true, true},
    {"squared exponential range fog", [] { return Fog(kFogExp2, true, 0.0f, 1.0f, 0.2f); }, true, true},
    {"camera-space position through a texture transform", TexgenWithTransform, false, true},
    {"camera-space normal, untransformed", [] { return Texgen(kTciCameraSpaceNormal, kTtffDisable); }, false, true},
    {"camera-space normal through a texture transform, three components",
     [] { return Texgen(kTciCameraSpaceNormal, kTtffCount3); }, false, true},
    {"camera-space reflection vector, untransformed", [] { return Texgen(kTciCameraSpaceReflection, kTtffDisable); },
     false, true},
    {"camera-space reflection vector through a texture transform, four components, projected",
     [] { return Texgen(kTciCameraSpaceReflection, kTtffCount4 | kTtffProjected); }, false, true},
    {"sphere map, untransformed", [] { return Texgen(kTciSphereMap, kTtffDisable); }, false, true},
    {"sphere map through a texture transform", [] { return Texgen(kTciSphereMap, kTtffCount2); }, false, true},
    {"the vertex's pair through a texture transform, three components",
     [] { return Texgen(kTciPassThru, kTtffCount3); }, false, true},
    {"camera-space position, one component", [] { return Texgen(kTciCameraSpacePosition, kTtffCount1); }, false, true},
    {"camera-space position, three components, projected",
     [] { return Texgen(kTciCameraSpacePosition, kTtffCount3 | kTtffProjected); }, false, true},
    {"specular with the viewer at infinity (LOCALVIEWER off)", SpecularViewerAtInfinity, false, true},
    {"unevenly scaled world, normals not normalised", [] { return ScaledWorld(false); }, false, true},
    {"unevenly scaled world, NORMALIZENORMALS on", [] { return ScaledWorld(true); }, false, true},
};

// Each scene on a new device: the vertex program and constants the first draw sent, run over the scene's
// vertices, give the fixed-function pipeline's results.
TEST_F(FfVertexScene, EachSceneMatchesTheFixedFunctionPipeline) {
    for (const SceneCase& scene : kScenes) {
        SCOPED_TRACE(scene.name);
        ASSERT_NO_FATAL_FAILURE(NewDevice());
        const SceneState s = scene.make();
        Apply(s);
        DrawAndRead(0);
        // The first draw of the new device is in the stream, also with an active texture stage.
        EXPECT_EQ(engine_.draws, 1u);
        Check(s, scene.fog, scene.tex, scene.name);
        TearDown();
    }
}

// The scenes one after another on one device, in a shuffled order from a fixed seed (the test above runs each on
// a device of its own, in the table's order). Apply sets every state a scene reads but two, which the application
// puts back between scenes: the texture of stage 0 is unbound and the lights the scene before enabled are
// disabled. Each draw's program and constants (with what the engine holds from the draws before) give the
// pipeline's results whatever scene came before it.
TEST_F(FfVertexScene, ScenesOneAfterAnotherInAShuffledOrderMatchThePipeline) {
    std::vector<size_t> order(std::size(kScenes));
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::mt19937 shuffle(313);
    std::shuffle(order.begin(), order.end(), shuffle);
    std::string previous = "the start of the device";
    size_t lights = 0;
    for (const size_t k : order) {
        const SceneCase& scene = kScenes[k];
        SCOPED_TRACE(std::string(scene.name) + " after " + previous);
        previous = scene.name;
        ASSERT_EQ(d_->funcs.pfnSetTexture(d_->handle, 0, nullptr), S_OK);
        for (uint32_t i = 0; i < lights; ++i) {
            D3DDDIARG_SETLIGHT off{i, D3DDDI_LIGHT_DISABLE};
            ASSERT_EQ(d_->funcs.pfnSetLight(d_->handle, &off, nullptr), S_OK);
        }
        const SceneState s = scene.make();
        Apply(s);
        lights = s.lights.size();
        DrawAndRead(Submitted());
        EXPECT_EQ(engine_.draws, 1u);
        Check(s, scene.fog, scene.tex, scene.name);
    }
}

// The first draw of a new device reaches the engine: its submission carries the vertex program, then the draw.
TEST_F(FfVertexScene, FirstDrawOfANewDeviceIsInTheStream) {
    const SceneState s = DirectionalLight();
    Apply(s);
    const size_t from = Submitted();
    DrawAndRead(from);
    EXPECT_EQ(engine_.draws, 1u);
    EXPECT_EQ(engine_.programLoads, 1u);
    EXPECT_TRUE(engine_.programBeforeDraw);
    Check(s, false, true, "first draw");
}

// A world matrix changed between two draws, each flushed: the second draw starts a new command buffer, which
// another context's buffer may have preceded on the engine. It sends the constants that depend on the world
// matrix with every other constant its program reads, so that the new buffer alone (read on an engine that
// holds nothing else) gives the result of the new matrix. Within one buffer only the changed constants go out
// (the test below).
TEST_F(FfVertexScene, ChangedTransformInANewBufferIsDrawnFromThatBufferAlone) {
    SceneState s = DirectionalLight();
    Apply(s);
    DrawAndRead(0);
    Check(s, false, true, "before the change");
    s.world = Multiply(RotateY(-0.7), Translate(-0.25, 0.5, 0.5));
    Transform(kTsWorld, s.world);
    const size_t from = Submitted();
    DrawAndRead(from);
    EXPECT_EQ(engine_.draws, 1u);
    const std::vector<uint32_t> sent = engine_.ConstantsWritten();
    for (uint32_t wvp = 8; wvp < 12; ++wvp)
        EXPECT_NE(std::find(sent.begin(), sent.end(), wvp), sent.end()) << "world-view-projection c" << wvp;
    engine_ = EngineState{};
    Read(from);
    Check(s, false, true, "after the change, from the new buffer alone");
}

// Three draws in one command buffer, the world matrix changed before the second: the second draw sends the
// constants that depend on the world matrix and no program, the third (nothing changed) sends its draw packet
// alone, and both give the results of the new matrix.
TEST_F(FfVertexScene, InOneBufferAChangedTransformSendsItsConstantsAndAnUnchangedDrawNothing) {
    SceneState s = DirectionalLight();
    Apply(s);
    DrawAndRead(0);
    const size_t from = Submitted();
    const D3DDDIARG_DRAWPRIMITIVE draw{kSceneTriangleList, 0, 1};
    ASSERT_EQ(d_->funcs.pfnDrawPrimitive(d_->handle, &draw, nullptr), S_OK);
    s.world = Multiply(RotateY(-0.7), Translate(-0.25, 0.5, 0.5));
    Transform(kTsWorld, s.world);
    ASSERT_EQ(d_->funcs.pfnDrawPrimitive(d_->handle, &draw, nullptr), S_OK);
    ASSERT_EQ(d_->funcs.pfnDrawPrimitive(d_->handle, &draw, nullptr), S_OK);
    ASSERT_EQ(d_->funcs.pfnFlush(d_->handle), S_OK);
    Read(from);
    ASSERT_EQ(engine_.draws, 3u);
    ASSERT_EQ(engine_.constantsBefore.size(), 3u);
    const std::vector<uint32_t>& sent = engine_.constantsBefore[1];
    for (uint32_t wvp = 8; wvp < 12; ++wvp)
        EXPECT_NE(std::find(sent.begin(), sent.end(), wvp), sent.end()) << "world-view-projection c" << wvp;
    for (uint32_t c : sent)
        EXPECT_TRUE(c >= 4 && c < 16) << "c" << c << " does not depend on the world matrix";
    EXPECT_EQ(engine_.programLoads, 1u) << "only the buffer's first draw loads the program";
    EXPECT_EQ(engine_.packetsBefore[2], 0u) << "the draw with nothing changed sent more than its draw packet";
    Check(s, false, true, "after the change, in one buffer");
}

// Events between draws in one command buffer. Before each, two draws with nothing changed: the second writes its
// draw packet alone. The event changes the scene (or only the buffer); the draw after it writes what the
// event asks (`resends`: some packet before it), the draw after that writes its packet alone again, and the
// program and constants the engine then holds give the Direct3D 9 result of the changed scene.
TEST_F(FfVertexScene, AfterEachEventTheNextDrawSendsWhatChangedAndTheOneAfterNothing) {
    struct Event {
        const char* name;
        void (*apply)(FfVertexScene& t, SceneState& s);
        bool resends;
    };
    static const Event kEvents[] = {
        {"world matrix",
         [](FfVertexScene& t, SceneState& s) {
             s.world = Multiply(RotateY(-0.7), Translate(-0.25, 0.5, 0.5));
             t.Transform(kTsWorld, s.world);
         },
         true},
        {"view matrix",
         [](FfVertexScene& t, SceneState& s) {
             s.view = Multiply(Translate(0.25, 0, 4.0), RotateX(0.1));
             t.Transform(kSceneTsView, s.view);
         },
         true},
        {"projection matrix",
         [](FfVertexScene& t, SceneState& s) {
             s.projection = Perspective(M_PI / 4, 16.0 / 9.0, 1.0, 20);
             t.Transform(kSceneTsProjection, s.projection);
         },
         true},
        {"material",
         [](FfVertexScene& t, SceneState& s) {
             s.material.diffuse = {0.25f, 0.5f, 0.75f, 0.5f};
             D3DDDIARG_SETMATERIAL m{};
             std::memcpy(m.Diffuse, s.material.diffuse.data(), 16);
             std::memcpy(m.Ambient, s.material.ambient.data(), 16);
             std::memcpy(m.Specular, s.material.specular.data(), 16);
             std::memcpy(m.Emissive, s.material.emissive.data(), 16);
             m.Power = s.material.power;
             ASSERT_EQ(t.d_->funcs.pfnSetMaterial(t.d_->handle, &m), S_OK);
         },
         true},
        {"light direction",
         [](FfVertexScene& t, SceneState& s) {
             Light& l = s.lights[0];
             l.direction = {-0.5, 0.25, 1.0};
             D3DDDI_LIGHT data = LightData(l);
             D3DDDIARG_SETLIGHT set{0, D3DDDI_LIGHT_DATA};
             ASSERT_EQ(t.d_->funcs.pfnSetLight(t.d_->handle, &set, &data), S_OK);
         },
         true},
        {"global ambient",
         [](FfVertexScene& t, SceneState& s) {
             s.ambient = 0x00604020;
             t.Rs(kRsAmbient, s.ambient);
         },
         true},
        {"linear vertex fog switched on",
         [](FfVertexScene& t, SceneState& s) {
             s.fogMode = kSceneFogLinear, s.fogStart = 1.0f, s.fogEnd = 8.0f;
             t.RsFloat(kRsFogStart, s.fogStart);
             t.RsFloat(kRsFogEnd, s.fogEnd);
             t.Rs(kRsFogVertexMode, kSceneFogLinear);
             t.Rs(kRsFogEnable, 1);
         },
         true},
        {"a flush: the next draw starts a new command buffer",
         [](FfVertexScene& t, SceneState&) { ASSERT_EQ(t.d_->funcs.pfnFlush(t.d_->handle), S_OK); }, true},
        {"the world matrix set again to the value it holds",
         [](FfVertexScene& t, SceneState& s) { t.Transform(kTsWorld, s.world); }, false},
        {"a discard lock of the vertex buffer the last draws read (a new allocation under the buffer)",
         [](FfVertexScene& t, SceneState&) {
             D3DDDIARG_LOCK lock{};
             lock.hResource = t.buffer_;
             lock.Flags = D3DDDI_LOCK_DISCARD;
             ASSERT_EQ(t.d_->funcs.pfnLock(t.d_->handle, &lock), S_OK);
             ASSERT_NE(lock.pSurfData, nullptr);
             std::memcpy(lock.pSurfData, kSceneVertices, sizeof kSceneVertices);
             const D3DDDIARG_UNLOCK unlock{t.buffer_, 0, 0};
             ASSERT_EQ(t.d_->funcs.pfnUnlock(t.d_->handle, &unlock), S_OK);
         },
         true},
        {"a state block applied that sets another world matrix and ambient",
         [](FfVertexScene& t, SceneState& s) {
             const Mat before = s.world;
             const uint32_t ambientBefore = s.ambient;
             D3DHAL_DP2STATESET set{D3DHAL_STATESETBEGIN, 0, 0};
             ASSERT_EQ(t.d_->funcs.pfnStateSet(t.d_->handle, &set), S_OK);
             const uint32_t block = set.dwParam;
             s.world = Multiply(RotateX(0.5), Translate(0.25, -0.5, 0.75));
             s.ambient = 0x00305070;
             t.Transform(kTsWorld, s.world);
             t.Rs(kRsAmbient, s.ambient);
             set = {D3DHAL_STATESETEND, block, 0};
             ASSERT_EQ(t.d_->funcs.pfnStateSet(t.d_->handle, &set), S_OK);
             // What recording left is set back: the block's apply alone changes the scene.
             t.Transform(kTsWorld, before);
             t.Rs(kRsAmbient, ambientBefore);
             set = {D3DHAL_STATESETEXECUTE, block, 0};
             ASSERT_EQ(t.d_->funcs.pfnStateSet(t.d_->handle, &set), S_OK);
         },
         true},
        {"an event query issued",
         [](FfVertexScene& t, SceneState&) {
             D3DDDIARG_CREATEQUERY query{kQueryEvent, nullptr};
             ASSERT_EQ(t.d_->funcs.pfnCreateQuery(t.d_->handle, &query), S_OK);
             const D3DDDIARG_ISSUEQUERY issue{query.hQuery, D3DDDIISSUEQUERY_END};
             ASSERT_EQ(t.d_->funcs.pfnIssueQuery(t.d_->handle, &issue), S_OK);
         },
         false},
        {"another render target of the same size",
         [](FfVertexScene& t, SceneState&) {
             HRESULT created = S_OK;
             const D3DDDI_HANDLE target =
                 t.d_->CreateResource("second target", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                      D3DDDI_RESOURCE_RENDERTARGET, 1024, 768, 0x7203, &created);
             ASSERT_TRUE(target);
             const D3DDDIARG_SETRENDERTARGET rt{0, target, 0};
             ASSERT_EQ(t.d_->funcs.pfnSetRenderTarget(t.d_->handle, &rt), S_OK);
         },
         true},
        {"a device reset as the driver sees it: the buffer submitted, a new target, every state set again",
         [](FfVertexScene& t, SceneState& s) {
             ASSERT_EQ(t.d_->funcs.pfnFlush(t.d_->handle), S_OK);
             HRESULT created = S_OK;
             const D3DDDI_HANDLE target =
                 t.d_->CreateResource("target after reset", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                      D3DDDI_RESOURCE_RENDERTARGET, 1024, 768, 0x7204, &created);
             ASSERT_TRUE(target);
             const D3DDDIARG_SETRENDERTARGET rt{0, target, 0};
             ASSERT_EQ(t.d_->funcs.pfnSetRenderTarget(t.d_->handle, &rt), S_OK);
             const D3DDDIARG_VIEWPORTINFO viewport{0, 0, 1024, 768};
             ASSERT_EQ(t.d_->funcs.pfnSetViewport(t.d_->handle, &viewport), S_OK);
             ASSERT_EQ(t.d_->funcs.pfnSetVertexShaderDecl(t.d_->handle, t.declaration_), S_OK);
             const D3DDDIARG_SETSTREAMSOURCE stream{0, t.buffer_, 0, sizeof(SceneVertex)};
             ASSERT_EQ(t.d_->funcs.pfnSetStreamSource(t.d_->handle, &stream), S_OK);
             s.world = Multiply(RotateY(0.2), Translate(0.0, 0.25, 0.5));
             t.Apply(s);
         },
         true},
    };
    for (const Event& event : kEvents) {
        SCOPED_TRACE(event.name);
        ASSERT_NO_FATAL_FAILURE(NewDevice());
        SceneState s = DirectionalLight();
        Apply(s);
        DrawAndRead(0);
        const size_t from = Submitted();
        const D3DDDIARG_DRAWPRIMITIVE draw{kSceneTriangleList, 0, 1};
        ASSERT_EQ(d_->funcs.pfnDrawPrimitive(d_->handle, &draw, nullptr), S_OK);
        ASSERT_EQ(d_->funcs.pfnDrawPrimitive(d_->handle, &draw, nullptr), S_OK);
        event.apply(*this, s);
        ASSERT_EQ(d_->funcs.pfnDrawPrimitive(d_->handle, &draw, nullptr), S_OK);
        ASSERT_EQ(d_->funcs.pfnDrawPrimitive(d_->handle, &draw, nullptr), S_OK);
        ASSERT_EQ(d_->funcs.pfnFlush(d_->handle), S_OK);
        Read(from);
        ASSERT_EQ(engine_.draws, 4u);
        EXPECT_EQ(engine_.packetsBefore[1], 0u) << "a draw with nothing changed sent more than its draw packet";
        if (event.resends) {
            EXPECT_NE(engine_.packetsBefore[2], 0u) << "the draw after the event sent nothing before its packet";
        }
        EXPECT_EQ(engine_.packetsBefore[3], 0u) << "the draw after that sent more than its draw packet";
        Check(s, s.fogMode != kFogNone, true, event.name);
        TearDown();
    }
}

// Two devices of one process draw in turn, each flushing its command buffer before the other draws. The engine
// holds one set of registers: after the other device's draw its vertex constants are that device's. So the first
// draw of a new buffer must send every constant its program reads, not only those changed since its device's
// last draw. Both devices draw the same kind of scene (the same program) with other transforms, material and
// light, so that only the constants tell them apart; every draw's result, run on the registers the engine holds
// at that draw, is its own device's scene.
TEST_F(FfVertexScene, DevicesTakingTurnsEachDrawWithTheirOwnConstants) {
    const SceneState a = DirectionalLight();
    Apply(a);
    DrawAndRead(0);
    Check(a, false, true, "the first device's first draw");
    orx_tools::loaded_run::Device* const first = d_;
    const D3DDDI_HANDLE firstDeclaration = declaration_;
    orx_tools::loaded_run::Device* const second = session_->AddDevice();
    ASSERT_NE(second, nullptr);
    d_ = second;
    PrepareDevice();
    const D3DDDI_HANDLE secondDeclaration = declaration_;
    SceneState b = DirectionalLight();
    b.world = Multiply(RotateX(0.9), Translate(-0.75, 0.5, 2.0));
    b.view = Multiply(Translate(0.5, -0.25, 5.0), RotateX(0.3));
    b.projection = Perspective(M_PI / 4, 16.0 / 9.0, 1.0, 30);
    b.material.diffuse = {0.2f, 0.9f, 0.3f, 0.5f};
    b.lights[0].direction = {-0.6, 0.3, 0.8};
    b.ambient = 0x00402010;
    Apply(b);
    // Each draw on a new buffer of its device, the engine's registers read over every submission so far.
    struct Turn {
        orx_tools::loaded_run::Device* device;
        const SceneState* scene;
        const char* what;
    };
    const Turn turns[] = {{second, &b, "the second device's first draw"},
                          {first, &a, "the first device after the second drew"},
                          {second, &b, "the second device after the first drew again"},
                          {first, &a, "the first device once more"}};
    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.what);
        d_ = turn.device;
        DrawAndRead(0);
        Check(*turn.scene, false, true, turn.what);
    }
    d_ = second;
    EXPECT_EQ(d_->funcs.pfnDeleteVertexShaderDecl(d_->handle, secondDeclaration), S_OK);
    d_ = first;
    declaration_ = firstDeclaration;
}

// Every draw form of the device functions that takes untransformed vertices, each on a new device: the
// triangle from the vertex buffer, through an index buffer, from application memory, and with indices from
// application memory. Each submission carries the vertex program before its one draw packet, and the program
// and constants give the fixed-function pipeline's results.
TEST_F(FfVertexScene, EachDrawFormSendsTheProgramBeforeItsDraw) {
    struct Form {
        const char* name;
        HRESULT (*draw)(FfVertexScene& t);
    };
    static const Form kForms[] = {
        {"DrawPrimitive from the vertex buffer",
         [](FfVertexScene& t) {
             const D3DDDIARG_DRAWPRIMITIVE draw{kSceneTriangleList, 0, 1};
             return t.d_->funcs.pfnDrawPrimitive(t.d_->handle, &draw, nullptr);
         }},
        {"DrawIndexedPrimitive through an index buffer",
         [](FfVertexScene& t) {
             HRESULT created = S_OK;
             const D3DDDI_HANDLE indices =
                 t.d_->CreateResource("scene indices", kSceneFormatIndex16, D3DDDIPOOL_VIDEOMEMORY,
                                      D3DDDI_RESOURCE_INDEXBUFFER, 3 * sizeof(uint16_t), 1, 0x7205, &created);
             std::string answers;
             if (!indices || !t.d_->Fill(
                                 indices,
                                 [](uint8_t* data, uint32_t) {
                                     const uint16_t order[3] = {0, 1, 2};
                                     std::memcpy(data, order, sizeof order);
                                 },
                                 &answers))
                 return E_FAIL;
             const D3DDDIARG_SETINDICES set{indices, sizeof(uint16_t)};
             if (t.d_->funcs.pfnSetIndices(t.d_->handle, &set) != S_OK)
                 return E_FAIL;
             const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{kSceneTriangleList, 0, 0, 3, 0, 1};
             return t.d_->funcs.pfnDrawIndexedPrimitive(t.d_->handle, &draw);
         }},
        {"DrawPrimitive from application memory",
         [](FfVertexScene& t) {
             const D3DDDIARG_SETSTREAMSOURCEUM stream{0, sizeof(SceneVertex)};
             if (t.d_->funcs.pfnSetStreamSourceUm(t.d_->handle, &stream, kSceneVertices) != S_OK)
                 return E_FAIL;
             const D3DDDIARG_DRAWPRIMITIVE draw{kSceneTriangleList, 0, 1};
             return t.d_->funcs.pfnDrawPrimitive(t.d_->handle, &draw, nullptr);
         }},
        {"DrawIndexedPrimitive2 with indices from application memory",
         [](FfVertexScene& t) {
             static const uint16_t kOrder[3] = {0, 1, 2};
             const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 draw{kSceneTriangleList, 0, 0, 3, 0, 1};
             return t.d_->funcs.pfnDrawIndexedPrimitive2(t.d_->handle, &draw, sizeof(uint16_t), kOrder, nullptr);
         }},
    };
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        ASSERT_NO_FATAL_FAILURE(NewDevice());
        const SceneState s = DirectionalLight();
        Apply(s);
        const size_t from = Submitted();
        ASSERT_EQ(form.draw(*this), S_OK);
        ASSERT_EQ(d_->funcs.pfnFlush(d_->handle), S_OK);
        Read(0);
        EXPECT_EQ(engine_.draws, 1u);
        EXPECT_TRUE(engine_.programBeforeDraw);
        Read(from);
        EXPECT_EQ(engine_.draws, 1u) << "the draw is not in the submissions after the state was set";
        Check(s, false, true, form.name);
        TearDown();
    }
}

// A light whose direction has no length (the runtime's callers are not all careful) and a light index the
// light array cannot grow to: every constant the stream carries stays a number, the far index is refused, and
// the draw still goes out.
TEST_F(FfVertexScene, DegenerateLightsLeaveNoNaNInTheConstants) {
    SceneState s = DirectionalLight();
    s.lights[0].direction = {0, 0, 0};
    Apply(s);
    const D3DDDIARG_SETLIGHT far{0xFFFFFFF0u, D3DDDI_LIGHT_ENABLE};
    EXPECT_EQ(d_->funcs.pfnSetLight(d_->handle, &far, nullptr), E_OUTOFMEMORY);
    DrawAndRead(0);
    EXPECT_EQ(engine_.draws, 1u);
    for (uint32_t n = 0; n < 256; ++n) {
        const Vec4 c = engine_.Constant(kSceneVertexConstants, n);
        for (float v : c)
            EXPECT_TRUE(std::isfinite(v)) << "c" << n;
    }
}

// Pretransformed vertices (position x, y in pixels, z, and 1 / w): the engine receives them where the
// application placed them, whatever transforms are set, with their colours; through pfnDrawPrimitive and through
// pfnDrawPrimitive2 (the runtime's form for vertices it processed itself, its start a byte offset).
TEST_F(FfVertexScene, PretransformedVerticesKeepTheirScreenPosition) {
    struct ScreenVertex {
        float x, y, z, rhw;
        uint32_t diffuse;
    };
    // One vertex ahead of the triangle, which the byte offset of pfnDrawPrimitive2 skips.
    static const ScreenVertex kScreen[4] = {{-5000.0f, -5000.0f, 9.0f, 1.0f, 0xFFFFFFFF},
                                            {100.5f, 50.25f, 0.25f, 1.0f, 0xFF336699},
                                            {900.0f, 700.75f, 0.75f, 1.0f, 0x80FF0010},
                                            {10.0f, 600.0f, 0.5f, 1.0f, 0x40A0B0C0}};
    struct Form {
        const char* name;
        HRESULT (*draw)(FfVertexScene& t);
    };
    static const Form kForms[] = {
        {"pfnDrawPrimitive",
         [](FfVertexScene& t) {
             const D3DDDIARG_DRAWPRIMITIVE draw{kSceneTriangleList, 1, 1};
             return t.d_->funcs.pfnDrawPrimitive(t.d_->handle, &draw, nullptr);
         }},
        {"pfnDrawPrimitive2",
         [](FfVertexScene& t) {
             const D3DDDIARG_DRAWPRIMITIVE2 draw{kSceneTriangleList, sizeof(ScreenVertex), 1};
             return t.d_->funcs.pfnDrawPrimitive2(t.d_->handle, &draw);
         }},
    };
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        ASSERT_NO_FATAL_FAILURE(NewDevice());
        Apply(DirectionalLight()); // transforms and lighting do not apply to pretransformed vertices
        constexpr uint8_t kFloat4 = 3, kUsagePositionT = 9;
        const D3DDDIVERTEXELEMENT elements[] = {{0, 0, kFloat4, 0, kUsagePositionT, 0},
                                                {0, 16, kColor, 0, kSceneUsageColor, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
        ASSERT_EQ(d_->funcs.pfnCreateVertexShaderDecl(d_->handle, &decl, elements), S_OK);
        ASSERT_EQ(d_->funcs.pfnSetVertexShaderDecl(d_->handle, decl.ShaderHandle), S_OK);
        const D3DDDIARG_SETSTREAMSOURCEUM stream{0, sizeof(ScreenVertex)};
        ASSERT_EQ(d_->funcs.pfnSetStreamSourceUm(d_->handle, &stream, kScreen), S_OK);
        ASSERT_EQ(form.draw(*this), S_OK);
        ASSERT_EQ(d_->funcs.pfnFlush(d_->handle), S_OK);
        Read(0);
        EXPECT_EQ(engine_.draws, 1u);
        ASSERT_FALSE(engine_.program.empty());
        const OutputLayout layout = LayoutOf(engine_.Reg(kOutputControl));
        for (int i = 1; i < 4; ++i) {
            const ScreenVertex& v = kScreen[i];
            orx_test::interp::Inputs in{};
            in.V[0] = {v.x, v.y, v.z, v.rhw};
            in.V[1] = ColorOf(v.diffuse);
            std::string error;
            const auto out = RunProgram(engine_, in, &error);
            ASSERT_TRUE(error.empty()) << error;
            EXPECT_NEAR(out.Register[0][0], v.x, 1e-3);
            EXPECT_NEAR(out.Register[0][1], v.y, 1e-3);
            EXPECT_NEAR(out.Register[0][2], v.z, 1e-5);
            const Vec4 colour = ColorOf(v.diffuse);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(out.Register[layout.diffuse][c], colour[c], 1e-4) << "diffuse " << c;
        }
        d_->funcs.pfnDeleteVertexShaderDecl(d_->handle, decl.ShaderHandle);
        TearDown();
    }
}

// ---------------------------------------------------------------- indexed vertex blending
// Direct3D 9's indexed vertex blending: with D3DRS_INDEXEDVERTEXBLENDENABLE, blend slot m of a vertex uses the
// world matrix D3DTS_WORLDMATRIX(index m), index m being byte m of the vertex's indices (UBYTE4, or a D3DCOLOR
// read back into the same bytes as D3DCOLORtoUBYTE4 does); D3DRS_VERTEXBLEND n weights blend n + 1 slots, the last
// weighing one minus the others (D3DVBF_0WEIGHTS: one slot of weight 1). Position and normal are both blended.
constexpr uint32_t kRsVertexBlend = 151, kRsIndexedVertexBlend = 167;
constexpr uint32_t kVbf1Weights = 1, kVbf3Weights = 3, kVbf0Weights = 256;
constexpr uint8_t kUbyte4 = 5;
constexpr uint8_t kUsageBlendWeight = 1, kUsageBlendIndices = 2;

struct BlendVertex {
    float x, y, z;
    float w[3];
    uint32_t indices;
    float nx, ny, nz;
    uint32_t diffuse;
};
const BlendVertex kBlendVertices[3] = {
    {-1.0f, -0.5f, 0.25f, {0.5f, 0.25f, 0.125f}, 0x01030002, 0.0f, 0.0f, -1.0f, 0xFF808080},
    {0.5f, 1.0f, -0.5f, {0.125f, 0.625f, 0.0625f}, 0x02000103, 0.6f, 0.0f, -0.8f, 0xFF808080},
    {1.25f, -1.0f, 0.0f, {0.75f, 0.0625f, 0.125f}, 0x00020301, 0.0f, -0.28f, -0.96f, 0xFF808080},
};
// Byte m of the indices as UBYTE4 gives it: the index of blend slot m.
uint32_t IndexOf(uint32_t indices, int m) {
    return (indices >> (8 * m)) & 0xFF;
}

struct BlendCase {
    const char* name;
    uint8_t indexType;  // kUbyte4 or kColor
    uint32_t blend;     // D3DRS_VERTEXBLEND
    uint32_t sameIndex; // when not 0: every vertex's slots 0 and 1 name this matrix
};

// A row vector through a matrix (the fixture's Transform sets a device transform).
std::array<double, 4> TransformRow(const std::array<double, 4>& p, const Mat& m) {
    return Transform(p, m);
}

class FfIndexedBlend : public FfVertexScene {
protected:
    // Four world matrices that differ in rotation and translation.
    static Mat WorldMatrix(int i) {
        static const double kTurn[4] = {0.4, -0.7, 1.1, 0.15};
        static const double kMove[4][3] = {{0.5, -0.25, 1.0}, {-0.75, 0.5, 0.25}, {0.25, 0.75, -0.5}, {1.0, 0.0, 0.5}};
        return Multiply(Multiply(RotateX(kTurn[(i + 1) % 4]), RotateY(kTurn[i])),
                        Translate(kMove[i][0], kMove[i][1], kMove[i][2]));
    }
    void Declare(uint8_t indexType) {
        const D3DDDIVERTEXELEMENT elements[] = {{0, 0, kFloat3, 0, kSceneUsagePosition, 0},
                                                {0, 12, kFloat3, 0, kUsageBlendWeight, 0},
                                                {0, 24, indexType, 0, kUsageBlendIndices, 0},
                                                {0, 28, kFloat3, 0, kUsageNormal, 0},
                                                {0, 40, kColor, 0, kSceneUsageColor, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL decl{uint32_t(std::size(elements)), nullptr};
        ASSERT_EQ(d_->funcs.pfnCreateVertexShaderDecl(d_->handle, &decl, elements), S_OK);
        blendDeclaration_ = decl.ShaderHandle;
        ASSERT_EQ(d_->funcs.pfnSetVertexShaderDecl(d_->handle, blendDeclaration_), S_OK);
    }
    void Stream(const BlendVertex* vertices) {
        const D3DDDIARG_SETSTREAMSOURCEUM stream{0, sizeof(BlendVertex)};
        ASSERT_EQ(d_->funcs.pfnSetStreamSourceUm(d_->handle, &stream, vertices), S_OK);
    }
    void TearDown() override {
        if (d_ && blendDeclaration_)
            d_->funcs.pfnDeleteVertexShaderDecl(d_->handle, blendDeclaration_);
        blendDeclaration_ = nullptr;
        FfVertexScene::TearDown();
    }
    D3DDDI_HANDLE blendDeclaration_ = nullptr;
};

// The blended eye-space position and normal of a vertex, in double precision.
struct Blended {
    Vec3 eye, normal;
};
Blended BlendReference(const SceneState& s, const Mat* worlds, uint32_t blend, const BlendVertex& v) {
    const uint32_t slots = blend == kVbf0Weights ? 1 : blend + 1;
    double weight[4] = {};
    double sum = 0;
    for (uint32_t m = 0; m + 1 < slots; ++m)
        sum += weight[m] = v.w[m];
    weight[slots - 1] = 1 - sum;
    Blended r{};
    for (uint32_t m = 0; m < slots; ++m) {
        // The world-view matrices are rotations and translations: the upper 3 x 3 is its own inverse transpose.
        const Mat worldView = Multiply(worlds[IndexOf(v.indices, int(m))], s.view);
        const Vec3 p = TransformPoint({v.x, v.y, v.z}, worldView);
        const Vec3 n = TransformDirection({v.nx, v.ny, v.nz}, worldView);
        for (int c = 0; c < 3; ++c)
            r.eye[c] += weight[m] * p[c], r.normal[c] += weight[m] * n[c];
    }
    return r;
}

const BlendCase kBlendCases[] = {
    {"UBYTE4 indices, three weights (four matrices)", kUbyte4, kVbf3Weights, 0},
    {"D3DCOLOR indices, one weight (two matrices)", kColor, kVbf1Weights, 0},
    {"UBYTE4 indices, no weight (one matrix of weight 1)", kUbyte4, kVbf0Weights, 0},
    {"two slots naming the same matrix", kUbyte4, kVbf3Weights, 2},
};

// Each case: the stream's vertex program and constants, run over the vertices, give the blended position on
// the screen and the diffuse light of the blended normal.
TEST_F(FfIndexedBlend, PositionAndNormalFollowTheMatricesTheIndicesName) {
    for (const BlendCase& bc : kBlendCases) {
        SCOPED_TRACE(bc.name);
        ASSERT_NO_FATAL_FAILURE(NewDevice());
        SceneState s = DirectionalLight();
        s.specular = false;
        s.material.emissive = {0, 0, 0, 0};
        Apply(s);
        Mat worlds[4];
        for (int i = 0; i < 4; ++i) {
            worlds[i] = WorldMatrix(i);
            Transform(kTsWorld + i, worlds[i]);
        }
        Rs(kRsVertexBlend, bc.blend);
        Rs(kRsIndexedVertexBlend, 1);
        Declare(bc.indexType);
        BlendVertex vertices[3];
        std::memcpy(vertices, kBlendVertices, sizeof vertices);
        for (BlendVertex& v : vertices)
            if (bc.sameIndex != 0)
                v.indices = (v.indices & 0xFFFF0000u) | bc.sameIndex * 0x0101u;
        // A D3DCOLOR carries the same bytes: the dword is stored as it is.
        Stream(vertices);
        DrawAndRead(0);
        ASSERT_EQ(engine_.draws, 1u);
        ASSERT_FALSE(engine_.program.empty());
        const OutputLayout layout = LayoutOf(engine_.Reg(kOutputControl));
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("vertex " + std::to_string(i));
            const BlendVertex& v = vertices[i];
            orx_test::interp::Inputs in{};
            in.V[0] = {v.x, v.y, v.z, 1};
            in.V[1] = {v.w[0], v.w[1], v.w[2], 1};
            if (bc.indexType == kUbyte4)
                in.V[2] = {float(IndexOf(v.indices, 0)), float(IndexOf(v.indices, 1)), float(IndexOf(v.indices, 2)),
                           float(IndexOf(v.indices, 3))};
            else
                in.V[2] = ColorOf(v.indices);
            in.V[3] = {v.nx, v.ny, v.nz, 1};
            in.V[4] = ColorOf(v.diffuse);
            std::string error;
            const auto out = RunProgram(engine_, in, &error);
            ASSERT_TRUE(error.empty()) << error;
            const Blended b = BlendReference(s, worlds, bc.blend, v);
            const auto clip = TransformRow({b.eye[0], b.eye[1], b.eye[2], 1}, s.projection);
            const double sx = clip[0] / clip[3] * kVpW / 2 + kVpX + kVpW / 2;
            const double sy = -clip[1] / clip[3] * kVpH / 2 + kVpY + kVpH / 2;
            EXPECT_NEAR(out.Register[0][0], sx, 1e-3 * (1 + std::fabs(sx))) << "x";
            EXPECT_NEAR(out.Register[0][1], sy, 1e-3 * (1 + std::fabs(sy))) << "y";
            EXPECT_NEAR(out.Register[0][2], clip[2] / clip[3], 1e-5) << "depth";
            // Diffuse: global ambient x material ambient + light ambient x material ambient + N.L x diffuse.
            const Light& l = s.lights[0];
            const Vec3 toLight =
                Normalize(TransformDirection({-l.direction[0], -l.direction[1], -l.direction[2]}, s.view));
            const double nl = std::max(Dot(b.normal, toLight), 0.0);
            const double rhw = 1 / clip[3];
            for (int c = 0; c < 3; ++c) {
                const double global = ((s.ambient >> (16 - 8 * c)) & 0xFF) / 255.0;
                const double expected = Saturate(s.material.ambient[c] * (global + l.ambient[c]) +
                                                 s.material.diffuse[c] * l.diffuse[c] * nl);
                EXPECT_NEAR(out.Register[layout.diffuse][c], expected * rhw, 1e-4 * rhw) << "diffuse " << c;
            }
        }
        TearDown();
    }
}

// An index past the world matrices the device keeps (undefined in Direct3D) selects world matrix 0: the program
// reads no constant outside the image and the position stays a number.
TEST_F(FfIndexedBlend, AnIndexPastThePaletteGivesNumbers) {
    const SceneState s = TransformsOnly();
    Apply(s);
    for (int i = 0; i < 4; ++i)
        Transform(kTsWorld + i, WorldMatrix(i));
    Rs(kRsVertexBlend, kVbf1Weights);
    Rs(kRsIndexedVertexBlend, 1);
    Declare(kUbyte4);
    BlendVertex vertices[3];
    std::memcpy(vertices, kBlendVertices, sizeof vertices);
    vertices[0].indices = 0xFFFFFF07;
    Stream(vertices);
    DrawAndRead(0);
    ASSERT_EQ(engine_.draws, 1u);
    orx_test::interp::Inputs in{};
    in.V[0] = {vertices[0].x, vertices[0].y, vertices[0].z, 1};
    in.V[1] = {vertices[0].w[0], vertices[0].w[1], vertices[0].w[2], 1};
    in.V[2] = {7, 255, 255, 255};
    in.V[3] = {vertices[0].nx, vertices[0].ny, vertices[0].nz, 1};
    std::string error;
    const auto out = RunProgram(engine_, in, &error);
    ASSERT_TRUE(error.empty()) << error;
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(std::isfinite(out.Register[0][c])) << c;
}

// Switching the palette transform off again draws with world matrix 0 alone.
TEST_F(FfIndexedBlend, SwitchedOffDrawsWithTheFirstWorldMatrix) {
    const SceneState s = TransformsOnly();
    Apply(s);
    Mat worlds[4];
    for (int i = 0; i < 4; ++i) {
        worlds[i] = WorldMatrix(i);
        Transform(kTsWorld + i, worlds[i]);
    }
    Rs(kRsVertexBlend, kVbf3Weights);
    Rs(kRsIndexedVertexBlend, 1);
    Declare(kUbyte4);
    Stream(kBlendVertices);
    DrawAndRead(0);
    const std::vector<uint32_t> indexedProgram = engine_.program;
    Rs(kRsIndexedVertexBlend, 0);
    Rs(kRsVertexBlend, 0);
    DrawAndRead(Submitted());
    ASSERT_EQ(engine_.draws, 1u);
    EXPECT_EQ(engine_.programLoads, 1u) << "the program without blending is loaded";
    EXPECT_NE(engine_.program, indexedProgram);
    const BlendVertex& v = kBlendVertices[1];
    orx_test::interp::Inputs in{};
    in.V[0] = {v.x, v.y, v.z, 1};
    in.V[1] = {v.w[0], v.w[1], v.w[2], 1};
    in.V[2] = {3, 1, 0, 2};
    in.V[3] = {v.nx, v.ny, v.nz, 1};
    std::string error;
    const auto out = RunProgram(engine_, in, &error);
    ASSERT_TRUE(error.empty()) << error;
    const auto clip = TransformRow({v.x, v.y, v.z, 1}, Multiply(Multiply(worlds[0], s.view), s.projection));
    EXPECT_NEAR(out.Register[0][0], clip[0] / clip[3] * kVpW / 2 + kVpW / 2, 1e-3 * kVpW);
    EXPECT_NEAR(out.Register[0][1], -clip[1] / clip[3] * kVpH / 2 + kVpH / 2, 1e-3 * kVpH);
}

// ---------------------------------------------------------------- point size
// Direct3D 9's point size for point lists: D3DRS_POINTSIZE, or with D3DRS_POINTSCALEENABLE the size scaled by the
// eye distance De, S = Vh x Si x sqrt(1 / (A + B De + C De^2)) (Vh the viewport height); either clamped to
// [D3DRS_POINTSIZE_MIN, D3DRS_POINTSIZE_MAX].
constexpr uint32_t kScenePointList = 1;
constexpr uint32_t kRsPointSize = 154, kRsPointSizeMin = 155, kRsPointScaleEnable = 157, kRsPointScaleA = 158,
                   kRsPointScaleB = 159, kRsPointScaleC = 160, kRsPointSizeMax = 166;

struct PointCase {
    const char* name;
    float size;
    bool scale;
    float a, b, c, min, max;
};
const PointCase kPointCases[] = {
    {"POINTSIZE alone", 5.5f, false, 1, 0, 0, 1, 64},
    {"POINTSIZE below the minimum", 0.5f, false, 1, 0, 0, 2.5f, 64},
    {"POINTSIZE above the maximum", 40, false, 1, 0, 0, 1, 12},
    {"scaled, constant term only", 0.01f, true, 1, 0, 0, 0, 64},
    {"scaled by A, B and C", 0.02f, true, 0.5f, 0.25f, 0.125f, 0, 64},
    {"scaled, clamped to the minimum", 0.001f, true, 0.5f, 0.25f, 0.125f, 3, 64},
    {"scaled, clamped to the maximum", 0.1f, true, 0.5f, 0.25f, 0.125f, 0, 9},
};

double PointSizeReference(const PointCase& pc, const SceneState& s, const SceneVertex& v) {
    double size = pc.size;
    if (pc.scale) {
        const Vec3 eye = TransformPoint({v.x, v.y, v.z}, Multiply(s.world, s.view));
        const double de = std::sqrt(Dot(eye, eye));
        size = kVpH * pc.size * std::sqrt(1 / (pc.a + pc.b * de + pc.c * de * de));
    }
    return std::clamp(size, double(pc.min), double(pc.max));
}

// Each case: a point list of the scene's three vertices; the program writes each point's size into the point-size
// output, and the position and colour of each point are the scene's.
TEST_F(FfVertexScene, PointListsCarryTheSizeOfThePointStates) {
    for (const PointCase& pc : kPointCases) {
        SCOPED_TRACE(pc.name);
        ASSERT_NO_FATAL_FAILURE(NewDevice());
        const SceneState s = DirectionalLight();
        Apply(s);
        RsFloat(kRsPointSize, pc.size);
        RsFloat(kRsPointSizeMin, pc.min);
        RsFloat(kRsPointSizeMax, pc.max);
        Rs(kRsPointScaleEnable, pc.scale);
        RsFloat(kRsPointScaleA, pc.a);
        RsFloat(kRsPointScaleB, pc.b);
        RsFloat(kRsPointScaleC, pc.c);
        const D3DDDIARG_DRAWPRIMITIVE draw{kScenePointList, 0, 3};
        ASSERT_EQ(d_->funcs.pfnDrawPrimitive(d_->handle, &draw, nullptr), S_OK);
        ASSERT_EQ(d_->funcs.pfnFlush(d_->handle), S_OK);
        Read(0);
        ASSERT_EQ(engine_.draws, 1u);
        ASSERT_NE(engine_.Reg(kOutputControl) & kOutPointSize, 0u) << "no point-size output";
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("vertex " + std::to_string(i));
            std::string error;
            const auto out = RunVertex(engine_, kSceneVertices[i], &error);
            ASSERT_TRUE(error.empty()) << error;
            const double expected = PointSizeReference(pc, s, kSceneVertices[i]);
            EXPECT_NEAR(out.Register[1][0], expected, 1e-4 * (1 + expected)) << "point size";
        }
        Check(s, false, true, pc.name);
        TearDown();
    }
}

// ---------------------------------------------------------------- bad input
// Values an application may hand the device functions that have no meaning: each is answered (an error where the
// device function may give one, S_OK otherwise), the draw after it still goes out and runs, and once the value is
// set right again the draw gives the scene's result: nothing else of the state was lost.
TEST_F(FfVertexScene, BadValuesAreAnsweredAndLoseNoOtherState) {
    const float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
    struct Bad {
        const char* name;
        // Sets the bad value and checks the answer; then `repair` sets the scene's value again.
        // `bad` is a NaN, then an infinity, for the rows that take it (`eachValue`).
        void (*apply)(FfVertexScene& t, const SceneState& s, float bad);
        void (*repair)(FfVertexScene& t, const SceneState& s);
        bool finiteOutputs; // the bad value enters no output (a refused value, or one no output reads)
        bool eachValue = false;
    };
    static const Bad kBad[] = {
        {"a world matrix holding a NaN or an infinity",
         [](FfVertexScene& t, const SceneState& s, float bad) {
             Mat m = s.world;
             m[5] = bad;
             t.Transform(kTsWorld, m);
         },
         [](FfVertexScene& t, const SceneState& s) { t.Transform(kTsWorld, s.world); }, false, true},
        {"a view matrix holding an infinity",
         [](FfVertexScene& t, const SceneState& s, float) {
             Mat m = s.view;
             m[14] = std::numeric_limits<double>::infinity();
             t.Transform(kSceneTsView, m);
         },
         [](FfVertexScene& t, const SceneState& s) { t.Transform(kSceneTsView, s.view); }, false},
        {"a projection matrix of NaNs or infinities",
         [](FfVertexScene& t, const SceneState&, float bad) {
             Mat m;
             m.fill(bad);
             t.Transform(kSceneTsProjection, m);
         },
         [](FfVertexScene& t, const SceneState& s) { t.Transform(kSceneTsProjection, s.projection); }, false, true},
        {"a texture matrix holding an infinity (no stage reads it)",
         [](FfVertexScene& t, const SceneState&, float) {
             Mat m = Identity();
             m[0] = std::numeric_limits<double>::infinity();
             t.Transform(kTsTexture0 + 3, m);
         },
         [](FfVertexScene&, const SceneState&) {}, true},
        {"a light of infinite diffuse colour",
         [](FfVertexScene& t, const SceneState& s, float) {
             Light l = s.lights[0];
             l.diffuse = {std::numeric_limits<float>::infinity(), 1, 1, 1};
             D3DDDI_LIGHT data = LightData(l);
             D3DDDIARG_SETLIGHT set{0, D3DDDI_LIGHT_DATA};
             EXPECT_EQ(t.d_->funcs.pfnSetLight(t.d_->handle, &set, &data), S_OK);
         },
         [](FfVertexScene& t, const SceneState& s) {
             D3DDDI_LIGHT data = LightData(s.lights[0]);
             D3DDDIARG_SETLIGHT set{0, D3DDDI_LIGHT_DATA};
             EXPECT_EQ(t.d_->funcs.pfnSetLight(t.d_->handle, &set, &data), S_OK);
         },
         false},
        {"a light whose direction holds a NaN or an infinity",
         [](FfVertexScene& t, const SceneState& s, float bad) {
             D3DDDI_LIGHT data = LightData(s.lights[0]);
             data.Direction[1] = bad;
             D3DDDIARG_SETLIGHT set{0, D3DDDI_LIGHT_DATA};
             EXPECT_EQ(t.d_->funcs.pfnSetLight(t.d_->handle, &set, &data), S_OK);
         },
         [](FfVertexScene& t, const SceneState& s) {
             D3DDDI_LIGHT data = LightData(s.lights[0]);
             D3DDDIARG_SETLIGHT set{0, D3DDDI_LIGHT_DATA};
             EXPECT_EQ(t.d_->funcs.pfnSetLight(t.d_->handle, &set, &data), S_OK);
         },
         false, true},
        {"a material of NaN or infinite power",
         [](FfVertexScene& t, const SceneState& s, float bad) {
             D3DDDIARG_SETMATERIAL m{};
             std::memcpy(m.Diffuse, s.material.diffuse.data(), 16);
             std::memcpy(m.Ambient, s.material.ambient.data(), 16);
             std::memcpy(m.Specular, s.material.specular.data(), 16);
             std::memcpy(m.Emissive, s.material.emissive.data(), 16);
             m.Power = bad;
             EXPECT_EQ(t.d_->funcs.pfnSetMaterial(t.d_->handle, &m), S_OK);
         },
         [](FfVertexScene& t, const SceneState& s) {
             D3DDDIARG_SETMATERIAL m{};
             std::memcpy(m.Diffuse, s.material.diffuse.data(), 16);
             std::memcpy(m.Ambient, s.material.ambient.data(), 16);
             std::memcpy(m.Specular, s.material.specular.data(), 16);
             std::memcpy(m.Emissive, s.material.emissive.data(), 16);
             m.Power = s.material.power;
             EXPECT_EQ(t.d_->funcs.pfnSetMaterial(t.d_->handle, &m), S_OK);
         },
         false, true},
        {"light indices past what the light array can hold: created, set and enabled",
         [](FfVertexScene& t, const SceneState& s, float) {
             for (const uint32_t far : {0xFFFFFFFFu, 0x80000000u}) {
                 D3DDDIARG_CREATELIGHT create{far};
                 // Creating only names the index (S_OK allowed); giving it data or enabling it needs the room.
                 const HRESULT created = t.d_->funcs.pfnCreateLight(t.d_->handle, &create);
                 EXPECT_TRUE(created == S_OK || created == E_OUTOFMEMORY || created == E_INVALIDARG)
                     << std::hex << created;
                 D3DDDI_LIGHT data = LightData(s.lights[0]);
                 data.Diffuse[0] = 0.125f;
                 D3DDDIARG_SETLIGHT set{far, D3DDDI_LIGHT_DATA};
                 const HRESULT setData = t.d_->funcs.pfnSetLight(t.d_->handle, &set, &data);
                 EXPECT_TRUE(setData == E_OUTOFMEMORY || setData == E_INVALIDARG) << std::hex << setData;
                 set.DataType = D3DDDI_LIGHT_ENABLE;
                 const HRESULT enabled = t.d_->funcs.pfnSetLight(t.d_->handle, &set, nullptr);
                 EXPECT_TRUE(enabled == E_OUTOFMEMORY || enabled == E_INVALIDARG) << std::hex << enabled;
             }
         },
         [](FfVertexScene&, const SceneState&) {}, true},
        {"texture-stage states out of range: a stage past the eighth, an unknown operation, argument and "
         "coordinate index",
         [](FfVertexScene& t, const SceneState&, float) {
             constexpr uint32_t kTssColorArg1 = 2, kTssAlphaOp = 4;
             const D3DDDIARG_TEXTURESTAGESTATE states[] = {{8, kTssColorOp, 4},
                                                           {0xFFFFFFFFu, kTssTexCoordIndex, 1},
                                                           {1, kTssColorOp, 0x99},
                                                           {1, kTssColorArg1, 0x3F},
                                                           {1, kTssAlphaOp, 0xFFFFFFFFu},
                                                           {0, 0xFFFF, 1},
                                                           {0, kTssTexCoordIndex, 7 | 0x70000},
                                                           {0, kTssTextureTransformFlags, 0x1FF}};
             for (const D3DDDIARG_TEXTURESTAGESTATE& st : states) {
                 const HRESULT answer = t.d_->funcs.pfnSetTextureStageState(t.d_->handle, &st);
                 EXPECT_TRUE(answer == S_OK || answer == E_INVALIDARG || answer == kSceneInvalidCall)
                     << std::hex << answer;
             }
         },
         [](FfVertexScene& t, const SceneState&) {
             t.Tss(0, kTssTexCoordIndex, 0);
             t.Tss(0, kTssTextureTransformFlags, kTtffDisable);
             t.Tss(1, kTssColorOp, kTopDisable);
         },
         true},
    };
    for (const Bad& bad : kBad) {
        for (const float value : {kNaN, kInf}) {
            if (!bad.eachValue && !std::isnan(value))
                continue;
            SCOPED_TRACE(std::string(bad.name) + (std::isnan(value) ? " (NaN)" : " (infinity)"));
            ASSERT_NO_FATAL_FAILURE(NewDevice());
            const SceneState s = DirectionalLight();
            Apply(s);
            bad.apply(*this, s, value);
            const D3DDDIARG_DRAWPRIMITIVE draw{kSceneTriangleList, 0, 1};
            EXPECT_EQ(d_->funcs.pfnDrawPrimitive(d_->handle, &draw, nullptr), S_OK);
            ASSERT_EQ(d_->funcs.pfnFlush(d_->handle), S_OK);
            Read(0);
            EXPECT_EQ(engine_.draws, 1u);
            ASSERT_FALSE(engine_.program.empty());
            for (int i = 0; i < 3; ++i) {
                std::string error;
                const auto out = RunVertex(engine_, kSceneVertices[i], &error);
                EXPECT_TRUE(error.empty()) << error;
                if (bad.finiteOutputs) {
                    for (const Vec4& r : out.Register)
                        for (float c : r)
                            EXPECT_TRUE(std::isfinite(c)) << "vertex " << i;
                }
            }
            bad.repair(*this, s);
            DrawAndRead(0);
            Check(s, false, true, std::string(bad.name) + ", repaired");
            TearDown();
        }
    }
}

// Vertices whose normal has no length, lit with specular, NORMALIZENORMALS off and on: such a normal faces no
// light, so the vertex takes its emissive and ambient terms alone and no specular (what the reference gives),
// and no output holds a NaN.
TEST_F(FfVertexScene, ZeroLengthNormalsTakeTheAmbientTermsAlone) {
    SceneVertex vertices[3];
    std::memcpy(vertices, kSceneVertices, sizeof vertices);
    vertices[0].nx = vertices[0].ny = vertices[0].nz = 0;
    vertices[2].nx = vertices[2].ny = vertices[2].nz = -0.0f;
    for (const bool normalize : {false, true}) {
        SCOPED_TRACE(normalize ? "NORMALIZENORMALS on" : "NORMALIZENORMALS off");
        ASSERT_NO_FATAL_FAILURE(NewDevice());
        SceneState s = DirectionalLight();
        s.normalize = normalize;
        Light point;
        point.type = kLightPoint;
        point.position = {-1.0, 1.0, -1.5};
        point.diffuse = {1, 0.5f, 0.25f, 1};
        point.specular = {0.5f, 0.5f, 0.5f, 1};
        point.att0 = 0.5f, point.att1 = 0.2f;
        s.lights.push_back(point);
        Apply(s);
        const D3DDDIARG_SETSTREAMSOURCEUM stream{0, sizeof(SceneVertex)};
        ASSERT_EQ(d_->funcs.pfnSetStreamSourceUm(d_->handle, &stream, vertices), S_OK);
        DrawAndRead(0);
        ASSERT_EQ(engine_.draws, 1u);
        Check(s, false, true, "zero-length normals", vertices);
        for (const SceneVertex& v : vertices) {
            std::string error;
            const auto out = RunVertex(engine_, v, &error);
            for (const Vec4& r : out.Register)
                for (float c : r)
                    EXPECT_TRUE(std::isfinite(c));
        }
        TearDown();
    }
}

// ---------------------------------------------------------------- the command-token stream
// The older command-token stream (DrawPrimitives2) reaches the driver's interpreter directly, not through a device
// function: a device of the driver linked into this program, on the session's adapter, walks a stream of tokens
// over vertices of application memory (FVF position, normal, diffuse, specular, one pair of coordinates: the
// scene's vertex layout). Each token draw runs the generated fixed-function program of the state in force, and a
// transform the stream itself sets is drawn with.
constexpr plat::ProcessId kStreamApplication = 0x4E31;
constexpr uint32_t kSceneFvf = 0x002 | 0x010 | 0x040 | 0x080 | 0x100; // XYZ, NORMAL, DIFFUSE, SPECULAR, TEX1

class FfCommandStream : public FfVertexScene {
protected:
    void SetUp() override {
        FfVertexScene::SetUp();
        if (HasFatalFailure())
            return;
        // The session's device keeps its own declaration; the scene's device is the linked one below.
        FfVertexScene::TearDown();
        ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        attached_ = true;
        plat::CreateProcess(kStreamApplication);
        runtime_ = std::make_unique<plat::runtime::KernelRuntime>(session_->Gpu(), kStreamApplication);
        runtime_->PrepareOpenAdapter(&open_, &adapter_);
        ASSERT_EQ(::OpenAdapter(&open_), S_OK);
        ASSERT_NE(adapter_.pfnCreateDevice, nullptr);
        D3DDDIARG_CREATEDEVICE create{};
        kernel_ = runtime_->CreateDevice(&create);
        ASSERT_NE(kernel_, nullptr);
        create.Interface = 9;
        create.Version = 1;
        create.pDeviceFuncs = &linked_.funcs;
        ASSERT_EQ(adapter_.pfnCreateDevice(open_.hAdapter, &create), S_OK);
        linked_.handle = create.hDevice;
        linked_.runtime = runtime_.get();
        HRESULT created = S_OK;
        const D3DDDI_HANDLE target = linked_.CreateResource("stream target", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                                            D3DDDI_RESOURCE_RENDERTARGET, 1024, 768, 0x7400, &created);
        ASSERT_NE(target, nullptr);
        const D3DDDIARG_SETRENDERTARGET rt{0, target, 0};
        ASSERT_EQ(linked_.funcs.pfnSetRenderTarget(linked_.handle, &rt), S_OK);
        ASSERT_TRUE(orx_tools::loaded_run::SetState(linked_).ok);
        d_ = &linked_;
        PrepareDevice();
    }
    void TearDown() override {
        FfVertexScene::TearDown();
        if (linked_.handle) {
            linked_.DestroyAll();
            EXPECT_EQ(linked_.funcs.pfnDestroyDevice(linked_.handle), S_OK);
            linked_.handle = nullptr;
        }
        if (kernel_)
            runtime_->DestroyDevice(kernel_);
        kernel_ = nullptr;
        if (adapter_.pfnCloseAdapter)
            adapter_.pfnCloseAdapter(open_.hAdapter);
        adapter_ = {};
        if (runtime_) {
            runtime_.reset();
            plat::DestroyProcess(kStreamApplication);
        }
        if (attached_)
            DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        attached_ = false;
        d_ = nullptr;
    }
    // Walks the tokens over the scene's vertices; the request's answer.
    HRESULT Walk(std::vector<uint8_t> tokens) {
        const uint32_t length = static_cast<uint32_t>(tokens.size());
        tokens.resize(tokens.size() + 64);
        D3DHAL_DRAWPRIMITIVES2DATA request{};
        request.hContext = static_cast<UMD_DEVICE*>(linked_.handle)->LhDevice;
        request.dwFlags = D3DHALDP2_USERMEMVERTICES;
        request.dwVertexType = kSceneFvf;
        request.pCommands = tokens.data();
        request.CommandBufferSize = static_cast<uint32_t>(tokens.size());
        request.dwCommandLength = length;
        request.pVertices = reinterpret_cast<const uint8_t*>(kSceneVertices);
        request.VertexBufferSize = sizeof kSceneVertices;
        request.dwVertexLength = sizeof kSceneVertices;
        ExecuteCommandStream(&request);
        return request.ddrval;
    }

    orx_tools::loaded_run::Device linked_;
    std::unique_ptr<plat::runtime::KernelRuntime> runtime_;
    D3DDDIARG_OPENADAPTER open_{};
    D3DDDI_ADAPTERFUNCS adapter_{};
    plat::runtime::KernelDevice* kernel_ = nullptr;
    bool attached_ = false;
};

// Appends a record's bytes to a token stream.
template <typename Record> void Put(std::vector<uint8_t>& tokens, const Record& record) {
    const auto* at = reinterpret_cast<const uint8_t*>(&record);
    tokens.insert(tokens.end(), at, at + sizeof record);
}

// Token draws one after another on one device, each flushed and read: the vertex program and constants the
// engine holds at each draw give the fixed-function pipeline's results for the state then in force.
TEST_F(FfCommandStream, TokenDrawsRunTheFixedFunctionPipeline) {
    SceneState s = DirectionalLight();
    Apply(s);
    struct Form {
        const char* name;
        void (*tokens)(std::vector<uint8_t>& t, SceneState& s);
    };
    static const Form kForms[] = {
        {"a triangle list token",
         [](std::vector<uint8_t>& t, SceneState&) {
             Put(t, D3DHAL_DP2COMMAND{D3DDP2OP_TRIANGLELIST, 0, 1});
             Put(t, D3DHAL_DP2STARTVERTEX{0});
         }},
        {"an indexed triangle list token",
         [](std::vector<uint8_t>& t, SceneState&) {
             Put(t, D3DHAL_DP2COMMAND{D3DDP2OP_INDEXEDTRIANGLELIST2, 0, 1});
             Put(t, D3DHAL_DP2STARTVERTEX{0});
             Put(t, D3DHAL_DP2INDEXEDTRIANGLELIST2{0, 1, 2});
         }},
        {"a world matrix set by a token, then a triangle list token",
         [](std::vector<uint8_t>& t, SceneState& s) {
             s.world = Multiply(RotateX(0.6), Translate(-0.5, 0.25, 1.5));
             D3DDDIARG_SETTRANSFORM set{kTsWorld, {}};
             for (int i = 0; i < 16; ++i)
                 set.Matrix[i] = float(s.world[i]);
             Put(t, D3DHAL_DP2COMMAND{D3DDP2OP_SETTRANSFORM, 0, 1});
             Put(t, set);
             Put(t, D3DHAL_DP2COMMAND{D3DDP2OP_TRIANGLELIST, 0, 1});
             Put(t, D3DHAL_DP2STARTVERTEX{0});
         }},
    };
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        std::vector<uint8_t> tokens;
        form.tokens(tokens, s);
        const size_t from = Submitted();
        ASSERT_EQ(Walk(tokens), S_OK);
        ASSERT_EQ(d_->funcs.pfnFlush(d_->handle), S_OK);
        Read(from);
        EXPECT_EQ(engine_.draws, 1u);
        // The program and constants the engine holds: every submission so far.
        engine_ = EngineState{};
        Read(0);
        Check(s, false, true, form.name);
    }
}

} // namespace
