// The engine surface copy's packet run by the adapter model's 2D engine: a source-keyed copy writes every pixel
// of the rectangle but the ones equal to the key, and nothing outside the rectangle.
#include <gtest/gtest.h>

#include <vector>

#include "../cmdbuf_recorder.h"
#include "engine_copy_doubles.h"
#include "platform/adapter/command_processor.h"

namespace {

// Runs a keyed copy from request to pixels. ResourceEngineTransferSlow records packets for two
// surfaces, their words go one by one into a command processor that maps the same memory, and the
// target is then compared pixel by pixel. Both surfaces live in one word array, addressed by the
// surfaces as kBus plus an offset and by the checks through the offset alone.
constexpr uint32_t kBus = 0x00400000;
constexpr uint32_t kBytes = 0x4000;
constexpr uint32_t kSourceOffset = 0x1000, kTargetOffset = 0x2000;
constexpr uint32_t kWidth = 8, kHeight = 4, kPitch = kWidth * 4;
constexpr uint32_t kKey = 0xFF00FF00;

TEST(EngineCopyModel, KeyedCopyLeavesKeyPixelsUnwritten) {
    engine_copy::World world;
    engine_copy::g = &world;
    orx_test::RecordingHal rec;
    RESOURCE_ENGINE engine{};
    RESOURCE_ENGINE_OPS ops{};
    engine.Ops = &ops;
    rec.hal.ResourceEngine = &engine;
    std::vector<uint32_t> memory(kBytes / 4, 0xC3C3C3C3);
    auto at = [&](uint32_t offset, uint32_t x, uint32_t y) -> uint32_t& {
        return memory[(offset + y * kPitch + x * 4) / 4];
    };
    // Unkeyed pixels hold y << 8 | x under a full top byte, so a misplaced pixel shows and none of
    // them equals kKey.
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            at(kSourceOffset, x, y) = (x + y) % 3 == 0 ? kKey : 0xFF000000 | y << 8 | x;
    HAL_SURFACE a{}, b{};
    for (auto [s, offset] : {std::pair{&a, kSourceOffset}, std::pair{&b, kTargetOffset}}) {
        s->Pool = SURFACE_POOL_LOCAL;
        s->Format = 8252;
        s->Width = kWidth;
        s->Height = kHeight;
        s->Pitch = kPitch;
        s->AlignedAddress = kBus + offset;
        s->PixelFormat.Masks[0] = 0xFF0000;
        s->PixelFormat.Masks[1] = 0xFF00;
        s->PixelFormat.Masks[2] = 0xFF;
        s->PixelFormat.Masks[3] = 0xFF000000;
    }
    uint32_t flags[BLT_FLAGS_WORDS]{BLT_FLAG_SOURCE_KEY, 0, 0x00CC0020, kKey, 0};
    // The source starts one column to the right of the target, so target x reads source x + 1, and
    // target columns 6 and 7 must keep 0xC3C3C3C3.
    const RECT from{1, 0, 7, 4}, to{0, 0, 6, 4};
    BLT_REQUEST request{};
    request.Source = &a;
    request.SourceRect = &from;
    request.Target = &b;
    request.TargetRect = &to;
    request.Flags = flags;
    ASSERT_EQ(ResourceEngineTransferSlow(&rec.hal, &request), RE_OK);

    plat::adapter::RegisterModel model{false};
    plat::adapter::CommandProcessor cp{model, false};
    cp.MapLocalMemory(kBus, memory.data(), kBytes);
    for (const orx_test::Packet& p : rec.recorder.packets)
        for (uint32_t w : p.words)
            cp.Decode(w);
    uint32_t keyed = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t source = x < 6 ? at(kSourceOffset, x + 1, y) : 0;
            const bool copied = x < 6 && source != kKey;
            keyed += x < 6 && source == kKey;
            EXPECT_EQ(at(kTargetOffset, x, y), copied ? source : 0xC3C3C3C3) << x << ", " << y;
        }
    // Guards against a pattern with no key pixel inside the rectangle; source columns 1 to 6 over
    // four rows hold eight.
    EXPECT_GT(keyed, 0u);
    engine_copy::g = nullptr;
}

} // namespace
