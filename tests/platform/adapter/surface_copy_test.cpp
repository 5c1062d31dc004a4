// The 2D engine's surface copy (form 0x348) as the user-mode driver's engine copy writes it: each raster
// operation carried out per pixel, the source origin present only for operations that read the source, the key
// leaving key pixels unwritten, the write mask kept, and operations that mix in a pattern written nowhere. After
// each copy a register packet follows, which decodes as a packet only when the copy's length was right.
#include <gtest/gtest.h>

#include <vector>

#include "platform/adapter/command_processor.h"
#include "shared/command_parser.h"
#include "support/kernel_fixture.h"

namespace {

using plat::adapter::CommandProcessor;
using plat::adapter::RegisterModel;

constexpr uint32_t kSurfaceCopyBus = 0x00300000;
constexpr uint32_t kWidth = 8, kHeight = 4;
constexpr uint32_t kSurfaceCopyPitch = kWidth * 4;
constexpr uint32_t kDescriptor32 = 0x00010000 | kSurfaceCopyPitch;     // 32-bit pixels, linear
constexpr uint32_t kSource = 0, kSurfaceCopyTarget = kWidth * kHeight; // dword indices of the two surfaces
constexpr uint32_t kSurfaceCopyMarkerRegister = 0x1D24;
constexpr uint32_t kWriteMask = 0x900028C0, kKeyMask = 0x900028B8;

uint32_t SurfaceCopyPoint(uint32_t x, uint32_t y) {
    return y << 16 | x;
}

class SurfaceCopyTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        orx_test::KernelTest::SetUp();
        for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
            memory[kSource + i] = 0x5A000000u | i * 0x010203u;
            memory[kSurfaceCopyTarget + i] = 0x0F0F0F0Fu ^ i;
        }
        cp.MapLocalMemory(kSurfaceCopyBus, memory.data(), memory.size() * 4);
    }
    // The copy of a 3 x 2 rectangle from (4, 1) of the source to (1, 2) of the target, as slot 8 writes it,
    // then a register write that shows the copy's words were counted right.
    void Copy(uint32_t rop, bool keyed, uint32_t key) {
        const uint32_t header =
            ENGINE2D_PACKET | rop << ENGINE2D_ROP_SHIFT | ENGINE2D_FORM_SURFACE_COPY | (keyed ? ENGINE2D_KEY_BITS : 0);
        std::vector<uint32_t> words{header, kSurfaceCopyBus + kSurfaceCopyTarget * 4, kDescriptor32,
                                    kSurfaceCopyBus + kSource * 4, kDescriptor32};
        if (keyed)
            words.push_back(key);
        if (Engine2DRopUsesSource(header))
            words.push_back(SurfaceCopyPoint(4, 1));
        words.insert(words.end(), {SurfaceCopyPoint(1, 2), SurfaceCopyPoint(3, 2),
                                   REGISTER_PACKET | kSurfaceCopyMarkerRegister, 0x77});
        ASSERT_EQ(words.size() - 2, Engine2DSurfaceCopyWords(header));
        for (uint32_t w : words)
            cp.Decode(w);
    }
    uint32_t& Source(uint32_t x, uint32_t y) { return memory[kSource + y * kWidth + x]; }
    uint32_t& Target(uint32_t x, uint32_t y) { return memory[kSurfaceCopyTarget + y * kWidth + x]; }
    static bool Inside(uint32_t x, uint32_t y) { return x >= 1 && x < 4 && y >= 2 && y < 4; }

    std::vector<uint32_t> memory = std::vector<uint32_t>(2 * kWidth * kHeight);
    RegisterModel model{false};
    CommandProcessor cp{model, false};
};

// What each raster operation makes of source S and destination D.
struct RopCase {
    uint32_t rop;
    uint32_t (*expected)(uint32_t s, uint32_t d);
};

TEST_F(SurfaceCopyTest, EachRasterOperationIsCarriedOutOnTheRectangleOnly) {
    const RopCase cases[] = {
        {0xCC, [](uint32_t s, uint32_t) { return s; }},         {0x00, [](uint32_t, uint32_t) { return 0u; }},
        {0xFF, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; }}, {0x55, [](uint32_t, uint32_t d) { return ~d; }},
        {0xAA, [](uint32_t, uint32_t d) { return d; }},         {0x66, [](uint32_t s, uint32_t d) { return s ^ d; }},
        {0x88, [](uint32_t s, uint32_t d) { return s & d; }},   {0xEE, [](uint32_t s, uint32_t d) { return s | d; }},
        {0x33, [](uint32_t s, uint32_t) { return ~s; }},
    };
    const std::vector<uint32_t> start = memory;
    for (const RopCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rop 0x" << std::hex << c.rop);
        memory = start;
        cp.ClearDecoded();
        Copy(c.rop, false, 0);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint32_t before = start[kSurfaceCopyTarget + y * kWidth + x];
                const uint32_t want =
                    Inside(x, y) ? c.expected(start[kSource + (y - 1) * kWidth + x + 3], before) : before;
                EXPECT_EQ(Target(x, y), want) << x << ", " << y;
            }
        ASSERT_EQ(cp.SurfaceBlits().size(), 1u);
        EXPECT_TRUE(cp.SurfaceBlits()[0].ok);
        EXPECT_TRUE(cp.SurfaceBlits()[0].supported);
        EXPECT_EQ(cp.EngineRegister(kSurfaceCopyMarkerRegister), 0x77u) << "the word after the copy is a packet header";
        EXPECT_EQ(cp.UnknownWords(), 0u);
    }
}

TEST_F(SurfaceCopyTest, AKeyedCopyLeavesKeyPixelsAndTheWriteMaskTheirBits) {
    const uint32_t key = Source(5, 1);
    for (uint32_t w : {kKeyMask, 0xFFFFFFFFu, kWriteMask, 0x00FFFFFFu})
        cp.Decode(w);
    const std::vector<uint32_t> start = memory;
    Copy(0xCC, true, key);
    uint32_t kept = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t before = start[kSurfaceCopyTarget + y * kWidth + x];
            if (!Inside(x, y)) {
                EXPECT_EQ(Target(x, y), before);
                continue;
            }
            const uint32_t s = start[kSource + (y - 1) * kWidth + x + 3];
            kept += s == key;
            EXPECT_EQ(Target(x, y), s == key ? before : (before & 0xFF000000u) | (s & 0x00FFFFFFu)) << x << ", " << y;
        }
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(cp.EngineRegister(kSurfaceCopyMarkerRegister), 0x77u);
}

TEST_F(SurfaceCopyTest, AnOperationWithAPatternIsLoggedAndWritesNothing) {
    const std::vector<uint32_t> start = memory;
    Copy(0xF0, false, 0); // the pattern alone
    EXPECT_EQ(memory, start);
    ASSERT_EQ(cp.SurfaceBlits().size(), 1u);
    EXPECT_FALSE(cp.SurfaceBlits()[0].supported);
    EXPECT_EQ(cp.EngineRegister(kSurfaceCopyMarkerRegister), 0x77u);
}

} // namespace
