// What the end-to-end pixel tests share: a session of the loaded modules drawing into the run's 1024 x 768 target,
// resources written through the device's locks, and whole frames compared pixel by pixel with a picture the test
// computes. Only the set-up and the comparison live here; every reference stays in its test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orx_build_paths.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "support/ps_token_builder.h"
#include "support/shader_token_builder.h"
#include "tools/lib/loaded_run.h"
#include "tools/lib/loaded_session.h"

namespace orx_test::pixels {

namespace run = orx_tools::loaded_run;

inline constexpr int kWidth = 1024, kHeight = 768; // the run's render target
inline constexpr uint32_t kFormatVertexData = 100; // D3DDDIFMT_VERTEXDATA

inline uint32_t FramePixel(const orx_tools::LoadedRunFrame& f, int x, int y) {
    uint32_t v;
    std::memcpy(&v, &f.pixels[(size_t(y) * f.width + x) * 4], 4);
    return v;
}

// Whether two pixels agree within `tolerance` steps in R, G and B (the frame's alpha byte is not part of what the
// controller shows).
inline bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance)
            return false;
    return true;
}

struct FrameDifference {
    uint64_t wrong = 0;    // pixels outside the tolerance
    uint64_t expected = 0; // pixels the reference gives other than the clear colour
    uint64_t drawn = 0;    // pixels the frame shows other than the clear colour
};

// A rectangle of the target, right and bottom exclusive.
struct Region {
    int left = 0, top = 0, right = kWidth, bottom = kHeight;
};

// The pixels whose centres can lie inside the bounding box of `points` (screen coordinates, pixel centres at whole
// numbers), with a pixel of margin on every side, within the target.
template <typename Points> Region RegionAround(const Points& points) {
    double left = kWidth, top = kHeight, right = -1, bottom = -1;
    for (const auto& p : points) {
        left = std::min<double>(left, p.x), right = std::max<double>(right, p.x);
        top = std::min<double>(top, p.y), bottom = std::max<double>(bottom, p.y);
    }
    const auto clampTo = [](double v, int limit) { return int(std::clamp(v, 0.0, double(limit))); };
    return {clampTo(std::floor(left) - 1, kWidth), clampTo(std::floor(top) - 1, kHeight),
            clampTo(std::ceil(right) + 2, kWidth), clampTo(std::ceil(bottom) + 2, kHeight)};
}

// The answers of covers(x, y) (a coverage rule, true or false per pixel) inside `region`, asked once per pixel when
// the mask is made: a table of cases that draws the same triangles in every case reads them instead of asking the
// rule again for each case. Outside the region the rule itself answers, so CompareFrame's check of the ring around
// its region still asks it.
template <typename Covers> class RegionMask {
public:
    RegionMask(const Region& region, Covers covers) : region_(region), covers_(covers) {
        const int width = std::max(region.right - region.left, 0), height = std::max(region.bottom - region.top, 0);
        bits_.resize(size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                bits_[size_t(y) * width + x] = covers_(region.left + x, region.top + y);
    }
    bool operator()(int x, int y) const {
        if (x < region_.left || x >= region_.right || y < region_.top || y >= region_.bottom)
            return covers_(x, y);
        return bits_[size_t(y - region_.top) * (region_.right - region_.left) + (x - region_.left)] != 0;
    }

private:
    Region region_;
    Covers covers_;
    std::vector<uint8_t> bits_;
};

// Every pixel of a whole frame against reference(x, y): where the reference keeps the clear colour the frame must
// too, exactly; elsewhere within `tolerance`. Outside `region` the reference is the clear colour without being
// asked (a reference that computes coverage per pixel costs most of a test's time otherwise); that the region
// holds everything it draws is checked on the ring of pixels around it. A mismatch fails the test and names the
// first wrong pixel; the counts are returned for the caller's own checks.
template <typename Reference>
FrameDifference CompareFrame(const orx_tools::LoadedRunFrame& frame, Reference reference, int tolerance,
                             const Region& region = Region{}) {
    FrameDifference d;
    EXPECT_EQ(frame.width, uint32_t(kWidth));
    EXPECT_EQ(frame.height, uint32_t(kHeight));
    if (frame.width != uint32_t(kWidth) || frame.height != uint32_t(kHeight) ||
        frame.pixels.size() < size_t(kWidth) * kHeight * 4) {
        d.wrong = 1;
        return d;
    }
    // The ring of pixels just outside the region: the reference must keep the clear colour there.
    std::vector<std::pair<int, int>> ring;
    for (int x = region.left - 1; x <= region.right; ++x)
        ring.insert(ring.end(), {{x, region.top - 1}, {x, region.bottom}});
    for (int y = region.top; y < region.bottom; ++y)
        ring.insert(ring.end(), {{region.left - 1, y}, {region.right, y}});
    for (const auto& [x, y] : ring)
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight && reference(x, y) != run::kClearColor) {
            ADD_FAILURE() << "the reference draws (" << x << ", " << y << ") outside the compared region";
            d.wrong = 1;
            return d;
        }
    constexpr uint32_t kRgb = 0xFFFFFF;
    int firstX = -1, firstY = -1;
    uint32_t firstExpected = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= region.left && x < region.right && y >= region.top && y < region.bottom;
            const uint32_t expected = inside ? reference(x, y) : run::kClearColor, found = FramePixel(frame, x, y);
            d.expected += expected != run::kClearColor;
            d.drawn += ((found ^ run::kClearColor) & kRgb) != 0;
            const bool right =
                ((found ^ expected) & kRgb) == 0 || Near(found, expected, expected == run::kClearColor ? 0 : tolerance);
            if (!right && d.wrong++ == 0)
                firstX = x, firstY = y, firstExpected = expected;
        }
    EXPECT_EQ(d.wrong, 0u) << "first at (" << firstX << ", " << firstY << "): found " << std::hex
                           << (firstX < 0 ? 0 : FramePixel(frame, firstX, firstY)) << ", expected " << firstExpected;
    return d;
}

// The stream and programs of a textured draw as several tests set them: vertices of a position (float3) and one
// pair of coordinates (float2), a vs_2_0 program that passes both on, and a ps_2_0 program whose colour is the texel
// stage 0 samples at the coordinates.
struct TexturedVertex {
    float x, y, z, u, v;
};
struct TexturedPipeline {
    D3DDDI_HANDLE declaration = nullptr, vertexShader = nullptr, pixelShader = nullptr;
};

// The rows a lock's callback (a plain function) copies.
struct PendingWrite {
    const uint8_t* data = nullptr;
    uint32_t rowBytes = 0, rows = 0;
};

class LoadedPixelTest : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<run::Session>(ORX_MODULE_DIR);
        ASSERT_TRUE(session_->Ok());
    }

    run::Device& Driver() { return session_->Driver(); }
    // A render state or a texture-stage state set through the device functions, which must take it.
    void Rs(uint32_t state, uint32_t value) {
        const D3DDDIARG_RENDERSTATE rs{state, value};
        ASSERT_EQ(Driver().funcs.pfnSetRenderState(Driver().handle, &rs), S_OK) << state;
    }
    void Tss(uint32_t stage, uint32_t state, uint32_t value) {
        const D3DDDIARG_TEXTURESTAGESTATE tss{stage, state, value};
        ASSERT_EQ(Driver().funcs.pfnSetTextureStageState(Driver().handle, &tss), S_OK) << state;
    }

    // A resource the driver must create; null (and a failure) when it refuses.
    D3DDDI_HANDLE Create(const char* name, uint32_t format, uint32_t flags, uint32_t width, uint32_t height,
                         uintptr_t runtimeHandle) {
        HRESULT created = S_OK;
        D3DDDI_HANDLE h = Driver().CreateResource(name, format, D3DDDIPOOL_VIDEOMEMORY, flags, width, height,
                                                  runtimeHandle, &created);
        EXPECT_EQ(created, S_OK) << name;
        EXPECT_NE(h, nullptr) << name;
        return h;
    }
    D3DDDI_HANDLE CreateVertexBuffer(const char* name, uint32_t bytes, uintptr_t runtimeHandle) {
        return Create(name, kFormatVertexData, D3DDDI_RESOURCE_VERTEXBUFFER, bytes, 1, runtimeHandle);
    }

    // The driver's vertex declaration of `elements` and vertex shader of `tokens`; null (and a failure) when the
    // driver refuses it.
    D3DDDI_HANDLE CreateDeclaration(std::span<const D3DDDIVERTEXELEMENT> elements) {
        D3DDDIARG_CREATEVERTEXSHADERDECL decl{static_cast<uint32_t>(elements.size()), nullptr};
        EXPECT_EQ(Driver().funcs.pfnCreateVertexShaderDecl(Driver().handle, &decl, elements.data()), S_OK);
        EXPECT_NE(decl.ShaderHandle, nullptr);
        return decl.ShaderHandle;
    }
    D3DDDI_HANDLE CreateVertexShader(const std::vector<uint32_t>& tokens) {
        D3DDDIARG_CREATEVERTEXSHADERFUNC vs{static_cast<uint32_t>(tokens.size() * 4), nullptr};
        EXPECT_EQ(Driver().funcs.pfnCreateVertexShaderFunc(Driver().handle, &vs, tokens.data()), S_OK);
        EXPECT_NE(vs.ShaderHandle, nullptr);
        return vs.ShaderHandle;
    }

    // The declaration and the two programs of a textured draw; a handle the driver refuses stays null (and fails
    // the test).
    TexturedPipeline CreateTexturedPipeline() {
        TexturedPipeline p;
        constexpr uint8_t kFloat2 = 1, kFloat3 = 2, kUsagePosition = 0, kUsageTexcoord = 5; // D3DDECLTYPE, D3DDECLUSAGE
        const D3DDDIVERTEXELEMENT elements[2] = {{0, 0, kFloat3, 0, kUsagePosition, 0},
                                                 {0, 12, kFloat2, 0, kUsageTexcoord, 0}};
        p.declaration = CreateDeclaration(elements);
        {
            using namespace orx_test::vs;
            p.vertexShader = CreateVertexShader(Stream(2, 0)
                                                    .dcl(kPosition, 0, dv(0))
                                                    .dcl(kTexcoord, 0, dv(1))
                                                    .op(MOV, oPos(), {v(0)})
                                                    .op(MOV, oT(0), {v(1)})
                                                    .end());
        }
        {
            using namespace orx_test::ps;
            const std::vector<uint32_t> tokens = Stream(2, 0)
                                                     .dcl(kDclPlain, dt(0).m("xy"))
                                                     .dcl(DclSampler(2), ds(0))
                                                     .op(TEX, dr(0), {t(0), s(0)})
                                                     .op(MOV, doC(0), {r(0)})
                                                     .end();
            D3DDDIARG_CREATEPIXELSHADER ps{static_cast<uint32_t>(tokens.size() * 4), nullptr};
            EXPECT_EQ(Driver().funcs.pfnCreatePixelShader(Driver().handle, &ps, tokens.data()), S_OK);
            EXPECT_NE(ps.ShaderHandle, nullptr);
            p.pixelShader = ps.ShaderHandle;
        }
        return p;
    }
    // Binds the pipeline (`pixelShader` in place of its own program when given), `texture` on stage 0 and
    // `buffer` as stream 0 of TexturedVertex.
    void BindTexturedDraw(const TexturedPipeline& p, D3DDDI_HANDLE texture, D3DDDI_HANDLE buffer,
                          D3DDDI_HANDLE pixelShader = nullptr) {
        auto& d = Driver();
        EXPECT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, p.declaration), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, p.vertexShader), S_OK);
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, pixelShader ? pixelShader : p.pixelShader), S_OK);
        EXPECT_EQ(d.funcs.pfnSetTexture(d.handle, 0, texture), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer, 0, sizeof(TexturedVertex)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
    }
    // Unbinds the pixel program and deletes what the pipeline holds.
    void DeleteTexturedPipeline(const TexturedPipeline& p) {
        auto& d = Driver();
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        if (p.pixelShader) {
            EXPECT_EQ(d.funcs.pfnDeletePixelShader(d.handle, p.pixelShader), S_OK);
        }
        if (p.vertexShader) {
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderFunc(d.handle, p.vertexShader), S_OK);
        }
        if (p.declaration) {
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderDecl(d.handle, p.declaration), S_OK);
        }
    }

    // Writes `rows` rows of `rowBytes` bytes from `data` through a lock of the whole resource, each row at the
    // lock's pitch (a buffer is one row). False, with a failure naming the lock's answers, when the lock fails.
    bool Write(D3DDDI_HANDLE resource, const void* data, uint32_t rowBytes, uint32_t rows = 1) {
        pending_ = PendingWrite{static_cast<const uint8_t*>(data), rowBytes, rows};
        std::string answers;
        const bool ok = Driver().Fill(
            resource,
            [](uint8_t* out, uint32_t pitch) {
                for (uint32_t r = 0; r < pending_.rows; ++r)
                    std::memcpy(out + size_t(r) * pitch, pending_.data + size_t(r) * pending_.rowBytes,
                                pending_.rowBytes);
            },
            &answers);
        EXPECT_TRUE(ok) << answers;
        pending_ = PendingWrite{};
        return ok;
    }

    // Fails the test for every fault the adapter model reported (a read or write outside an allocation).
    void ExpectNoEngineFaults() {
        for (const auto& f : session_->Gpu().Engine().Faults())
            ADD_FAILURE() << "fault: " << f.operation << " at 0x" << std::hex << f.address << ", 0x" << f.bytes
                          << " bytes";
    }

    std::unique_ptr<run::Session> session_;

private:
    static inline PendingWrite pending_{};
};

} // namespace orx_test::pixels
