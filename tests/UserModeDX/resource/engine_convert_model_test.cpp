// The engine convert blit's packets run by the adapter model's 2D engine: a masked upload changes only the
// masked bits of the written dwords (canaries around stay), and the de-tiling copy turns a tiled surface (in the
// engine's tiled placement) into the linear image.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "cmdbuf_recorder.h"
#include "platform/adapter/command_processor.h"

namespace {

// Each test has the engine convert blit record its packets, replays them through a command
// processor that works on the same memory vector, and compares that vector with a result worked
// out on the CPU. The order matters: fill the memory, issue the blit, call Run, then check,
// because the blit only records and the pixels change during the replay. Offsets are bytes from
// kBus, while the vector is indexed in dwords, hence the divisions by 4.
constexpr uint32_t kBus = 0x00400000;
constexpr uint32_t kBytes = 0x40000;

struct Model : orx_test::RecordingHal {
    // Every dword starts out different: the 65536 indices fit in the low 16 bits, so dword 0xC01
    // holds 0xC3C30C01. A stray or shifted write therefore shows up in the comparison.
    Model() : memory(kBytes / 4) {
        for (uint32_t i = 0; i < memory.size(); ++i)
            memory[i] = 0xC3C30000u ^ i;
        engine.Ops = ResourceEngineOpsRow(1);
        hal.ResourceEngine = &engine;
        // The processor writes through this pointer, so the vector must not be resized once it is
        // mapped.
        cp.MapLocalMemory(kBus, memory.data(), kBytes);
    }
    // Width is in pixels and pitch in bytes. The aligned sizes equal the plain ones, so no padding
    // enters the expected addresses.
    HAL_SURFACE Surface(uint32_t offset, uint32_t width, uint32_t height, uint32_t pitch) {
        HAL_SURFACE s{};
        s.Pool = SURFACE_POOL_LOCAL;
        s.AlignedAddress = kBus + offset;
        s.Width = s.AlignedWidth = width;
        s.Height = s.AlignedHeight = height;
        s.Pitch = s.AlignedPitch = pitch;
        s.BytesPerPixel = 4;
        s.Format = 8252;
        s.Size = pitch * height;
        return s;
    }
    // The packets stay in the recorder, so a second call would replay the earlier ones as well.
    void Run() {
        for (const orx_test::Packet& p : recorder.packets)
            for (uint32_t w : p.words)
                cp.Decode(w);
    }
    RESOURCE_ENGINE engine{};
    std::vector<uint32_t> memory;
    plat::adapter::RegisterModel model{false};
    plat::adapter::CommandProcessor cp{model, false};
};

using EngineConvertModel = orx_test::HalTest;

TEST_F(EngineConvertModel, MaskedUploadWritesOnlyTheMaskedBits) {
    const struct {
        const char* name;
        uint32_t offset; // of the target in memory, bytes
        uint32_t dwords;
        bool oneMask; // every dword under one mask: runs cut at 4032 dwords
    } cases[] = {{"short runs of three masks", 0x1000, 70, false},
                 {"many short runs", 0x2040, 4100, false},
                 {"one run longer than a packet", 0x3000, 4100, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        // The pitch of 16384 is exactly 4096 pixels of 4 bytes, so rows follow each other without
        // gaps and dword i lies at offset + 4i, even when 4100 dwords spill into the second row.
        HAL_SURFACE target = m.Surface(c.offset, 4096, 8, 16384);
        std::vector<uint32_t> data(c.dwords), tags(c.dwords);
        for (uint32_t i = 0; i < c.dwords; ++i) {
            data[i] = i * 0x9E3779B9u;
            // Masks change every 5 dwords, and every seventh dword from 3 on has mask 0 and must
            // stay untouched. Dwords 0 to 4 are written whole except 3; dword 10 would get
            // 0xF0F0F0F0 but is skipped too.
            tags[i] = c.oneMask    ? 0x0FF00FF0u
                      : i % 7 == 3 ? 0
                                   : (i / 5 % 3 == 0   ? 0xFFFFFFFFu
                                      : i / 5 % 3 == 1 ? 0x00FF00FFu
                                                       : 0xF0F0F0F0u);
        }
        ENGINE_CONVERT_REQUEST req{
            nullptr, reinterpret_cast<uint8_t*>(data.data()), reinterpret_cast<uint8_t*>(tags.data()), 0, c.dwords * 4,
            0};
        BLT_REQUEST r{};
        r.Target = &target;
        const std::vector<uint32_t> before = m.memory;
        ASSERT_EQ(ResourceEngineEngineConvertBlt(&m.hal, &r, &req), RE_OK);
        m.Run();
        for (const auto& b : m.cp.Blits())
            EXPECT_TRUE(b.ok && b.supported);
        if (c.oneMask) {
            // 4100 dwords split into 4032 and 68.
            EXPECT_EQ(m.cp.Blits().size(), 2u) << "4032 dwords, then the rest";
        }
        for (uint32_t i = 0; i < m.memory.size(); ++i) {
            // Below the target k wraps around, so it may index tags and data only once inside is
            // true.
            const uint32_t k = i - c.offset / 4;
            const bool inside = i >= c.offset / 4 && k < c.dwords;
            const uint32_t mask = inside ? tags[k] : 0;
            // Third case, k = 1: 0xC3C30C01 keeps 0xC0030001 outside mask 0x0FF00FF0, the data
            // 0x9E3779B9 gives 0x0E3009B0, and the result is 0xCE3309B1.
            const uint32_t expect = (before[i] & ~mask) | ((inside ? data[k] : 0) & mask);
            ASSERT_EQ(m.memory[i], expect) << "dword " << i;
        }
        EXPECT_EQ(m.cp.EngineRegister(0x28C0), 0xFFFFFFFFu) << "the write mask is put back";
    }
}

TEST_F(EngineConvertModel, DetilingGivesTheLinearImage) {
    Model m;
    m.gpu[0].Head.ChipType = 11;
    constexpr uint32_t kWidth = 128, kHeight = 32, kPitch = kWidth * 4;
    HAL_SURFACE source = m.Surface(0x10000, kWidth, kHeight, kPitch);
    source.KindFlags = SURFACE_KIND_TILED;
    HAL_SURFACE target = m.Surface(0x20000, kWidth, kHeight, kPitch);
    HAL_SURFACE temp = m.Surface(0x30000, kWidth, kHeight, kPitch);
    auto* tiled = reinterpret_cast<uint8_t*>(m.memory.data()) + 0x10000;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            // The value names its own pixel: x = 5, y = 3 gives 0x5A000305. x stays below 128, so
            // it never runs into the bits of y.
            const uint32_t v = 0x5A000000u | y << 8 | x;
            std::memcpy(tiled + plat::adapter::TiledByteOffset(x * 4, y, kPitch, 4), &v, 4);
        }
    RECT sr{0, 0, static_cast<LONG>(kWidth), static_cast<LONG>(kHeight)}, tr = sr;
    BLT_REQUEST r{};
    r.Source = &source;
    r.SourceRect = &sr;
    r.Target = &target;
    r.TargetRect = &tr;
    // The linear image is expected in temp, not in the request's target. Size goes in as 0 and the
    // call fills it with 32 rows of 512 bytes, 16384.
    ENGINE_CONVERT_REQUEST c{&temp, nullptr, nullptr, 0, 0, ENGINE_CONVERT_DOWNLOAD};
    ASSERT_EQ(ResourceEngineEngineConvertBlt(&m.hal, &r, &c), RE_OK);
    EXPECT_EQ(c.Size, kHeight * kPitch);
    m.Run();
    ASSERT_EQ(m.cp.SurfaceBlits().size(), 1u);
    EXPECT_TRUE(m.cp.SurfaceBlits()[0].ok);
    const uint32_t* linear = m.memory.data() + 0x30000 / 4;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            ASSERT_EQ(linear[y * kWidth + x], 0x5A000000u | y << 8 | x) << x << "," << y;
}

} // namespace
