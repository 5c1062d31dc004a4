// The build of a vertex program variant (slot 17): compiled shaders through the real finishing step, the
// output layout and the fix-up blocks, read back as final instructions.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "UserModeDX/shader/shader_services.h"
#include "tests/UserModeDX/shader/shader_fixture.h"

namespace orx_test {
namespace {

using namespace vs;

constexpr int32_t kHandle = 1;
constexpr uint32_t kPointList = 1, kTriangleList = 4;

class GenerateTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        ops_.pfnFinalizeVertexShader = FinalizeVertexShader;
        context_.engineDrawState = &draw_;
        context_.shaderSupport = &draw_;
        context_.currentVertexShader = kHandle;
        context_.programAbsent = 0;
        context_.primitiveType = kTriangleList;
    }

    // Compiles the shader at kHandle and builds its first variant; the build's answer.
    uint32_t Build(const std::vector<uint32_t>& tokens) {
        EXPECT_EQ(Create(kHandle, tokens), 0u);
        VS_PROGRAM* p = Program(kHandle);
        EXPECT_NE(p, nullptr);
        if (p == nullptr)
            return 0xDEAD;
        EXPECT_EQ(p->CannotRunOnHardware, 0u);
        if (p->FirstVariant == nullptr) {
            EXPECT_NE(InitVertexVariantList(&context_, kHandle), 0u);
        }
        variant_ = p->FirstVariant;
        return BuildFfVertexProgram(&hal_, variant_, 1);
    }

    // The variant's code as text, one line per final instruction.
    std::vector<std::string> Code() const {
        std::vector<std::string> out;
        for (uint32_t k = 0; k < variant_->InstructionCount; ++k) {
            const std::array<uint32_t, 6> r{variant_->Code[2 * k], variant_->Code[2 * k + 1], 0, 0, 0, 0};
            out.push_back(NativeVsText(std::span<const uint32_t, 6>(r)));
        }
        return out;
    }
    static std::string Join(const std::vector<std::string>& lines) {
        std::string s;
        for (const std::string& l : lines)
            s += l + "\n";
        return s;
    }

    ENGINE_DRAW_STATE draw_{};
    VS_VARIANT* variant_ = nullptr;
};

TEST_F(GenerateTest, Smoke) {
    EXPECT_EQ(Build(Stream(1, 1).op(MOV, oPos(), {v(0)}).op(MOV, oT(0).m("xz"), {v(1)}).end()), 0u);
    std::printf("%s", Join(Code()).c_str());
}

} // namespace
} // namespace orx_test
