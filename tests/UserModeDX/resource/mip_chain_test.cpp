// The mip-chain copy: which levels are copied where (straight into video memory, or into the gathered block
// that one linear upload carries), the upload's packets with their patch entries and data, the rectangle
// halving, level matching of chains with generated levels, and the request given back as it came.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/command_doubles.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(BltByFormatClass);

namespace {

using MipChain = orx_test::HalTest;

constexpr uint32_t A8R8G8B8 = 8252, L8 = 2049;
constexpr uint32_t kTextureGpu = 0x00400000;

// Every level copy the chain asked for: the level written, its pool and CPU address then, the rectangles.
struct LevelCopy {
    HAL_SURFACE* source;
    HAL_SURFACE* target;
    uint32_t pool;
    void* cpu;
    RECT sourceRect, targetRect;
};
struct Copies {
    bool on = false;
    std::vector<LevelCopy> calls;
};
Copies& Recorded() {
    static Copies c;
    return c;
}

} // namespace

// The level copy: a CPU copy of the whole level when the target is in system memory (the gathered block).
uint32_t BltByFormatClass(HAL_CONTEXT* hal, BLT_REQUEST* r) {
    if (!Recorded().on)
        return orx_real_BltByFormatClass(hal, r);
    Recorded().calls.push_back(
        {r->Source, r->Target, r->Target->Pool, r->Target->CpuAddress, *r->SourceRect, *r->TargetRect});
    if (r->Target->Pool == SURFACE_POOL_SYSTEM && r->Target->CpuAddress && r->SourceMemory)
        std::memcpy(r->Target->CpuAddress, r->SourceMemory, std::min(r->Source->Size, r->Target->Size));
    return 0;
}

namespace mip_chain_test {

namespace {

struct Chain {
    std::vector<std::unique_ptr<HAL_SURFACE>> levels;
    std::vector<std::vector<uint8_t>> bytes;
    HAL_SURFACE* top() { return levels[0].get(); }
    HAL_SURFACE* at(size_t i) { return levels[i].get(); }
};

// A square chain of `count` levels: system memory with its own bytes, or local and tiled at kTextureGpu with
// the levels one after the other.
Chain MakeChain(HAL_CONTEXT*, uint32_t side, uint32_t count, uint32_t format, uint32_t pool) {
    Chain c;
    const uint32_t bpp = (format >> 8) & 0xFF;
    for (uint32_t i = 0; i < count; ++i) {
        auto s = std::make_unique<HAL_SURFACE>();
        const uint32_t w = std::max(side >> i, 1u);
        s->Format = format;
        s->Pool = pool;
        s->Width = s->Height = w;
        s->BitsPerPixel = bpp;
        s->BytesPerPixel = bpp / 8;
        s->Pitch = s->AlignedPitch = std::max(w * bpp / 8, 1u);
        s->Size = s->Pitch * w;
        s->KindFlags = SURFACE_KIND_TEXTURE | (pool == SURFACE_POOL_LOCAL ? SURFACE_KIND_TILED : 0);
        s->TilesAcross = s->TilesDown = 1;
        s->LevelIndex = i;
        s->LevelCount = count - i;
        if (!c.levels.empty())
            c.levels.back()->NextLevel = s.get();
        c.levels.push_back(std::move(s));
    }
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        HAL_SURFACE* s = c.at(i);
        if (pool == SURFACE_POOL_SYSTEM) {
            c.bytes.emplace_back(s->Size);
            for (uint32_t k = 0; k < s->Size; ++k)
                c.bytes.back()[k] = static_cast<uint8_t>(k * 3 + i * 41 + 1);
            s->CpuAddress = c.bytes.back().data();
        } else {
            s->LevelOffset = offset;
            offset += std::max(s->Size, 256u); // levels one after the other, at least a 256-byte block each
            s->AlignedAddress = kTextureGpu + s->LevelOffset;
            s->CpuAddress = reinterpret_cast<void*>(uintptr_t{0x1000} + i); // not touched by the gathered copy
        }
    }
    return c;
}

struct Rig {
    Rig() : gpu(new HW_GPU_INFO[1]()) {
        gpu[0].TileTable[HW_TILE_BYTES] = 4096;
        for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
            gpu[0].TileTable[HW_TILE_WIDTH_BYTES + b] = b <= 1 ? 64 : 128; // 32 x 32 tiles at 32 bits
            gpu[0].TileTable[HW_TILE_ROWS + b] = b <= 1 ? 64 : 32;
        }
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 1;
        engine.Ops = ResourceEngineOpsRow(1);
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        hal.Settings = settings;
        hal.CommandBufferSize = 0x40000;
        hal.Current3D = &context3d;
        orx_test::Recorder() = {};
        orx_test::Recorder().On = true;
        orx_test::Recorder().Buffer.assign(1u << 18, 0);
        Recorded() = {};
        Recorded().on = true;
    }
    ~Rig() {
        orx_test::Recorder() = {};
        Recorded() = {};
    }
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    HW_ADAPTER hw{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
    uint32_t settings[128]{};
    CONTEXT_3D context3d{};
};

bool SameRect(const RECT& r, LONG l, LONG t, LONG rr, LONG b) {
    return r.left == l && r.top == t && r.right == rr && r.bottom == b;
}

// The fields the copy changes on its way, as the caller gave them.
bool SameRequest(const BLT_REQUEST& x, const BLT_REQUEST& y) {
    return x.Source == y.Source && x.Target == y.Target && x.SourceRect == y.SourceRect &&
           x.TargetRect == y.TargetRect && x.SourceMemory == y.SourceMemory && x.SecondAddress == y.SecondAddress &&
           x.TransferBytes == y.TransferBytes && x.Flags == y.Flags;
}

TEST_F(MipChain, HalvingRectangles) {
    struct Case {
        RECT in;
        bool roundUp;
        RECT out;
    } cases[] = {
        {{0, 0, 1, 1}, false, {0, 0, 1, 1}}, {{2, 2, 5, 5}, false, {1, 1, 2, 2}},
        {{2, 2, 5, 5}, true, {1, 1, 3, 3}},  {{0, 0, 256, 64}, false, {0, 0, 128, 32}},
        {{3, 0, 4, 1}, false, {1, 0, 2, 1}}, // empty across and down: one texel each way
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.roundUp) {
            rig.hal.ApplicationId = 0x15F;
            rig.hal.GamePatch[GAME_PATCH_2_HIGH] = 0x100;
        }
        RECT a = c.in, b = c.in;
        HalveBltRects(&rig.hal, &a, &b);
        EXPECT_TRUE(SameRect(a, c.out.left, c.out.top, c.out.right, c.out.bottom))
            << c.in.left << "," << c.in.top << "," << c.in.right << "," << c.in.bottom << " -> " << a.left << ","
            << a.top << "," << a.right << "," << a.bottom;
        EXPECT_TRUE(SameRect(b, c.out.left, c.out.top, c.out.right, c.out.bottom));
    }
}

TEST_F(MipChain, LevelsOfATileOrMoreGoStraightTheSmallerOnesAreGathered) {
    struct Case {
        const char* name;
        uint32_t format;
        uint32_t straight; // levels copied into video memory before the gathered ones
    } cases[] = {
        {"32 bits, 32 x 32 tiles", A8R8G8B8, 4},
        {"8 bits: no tiled upload", L8, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        Chain a = MakeChain(&rig.hal, 256, 9, c.format, SURFACE_POOL_SYSTEM);
        Chain b = MakeChain(&rig.hal, 256, 9, c.format, SURFACE_POOL_LOCAL);
        const RECT whole{0, 0, 256, 256};
        uint32_t flags[BLT_FLAGS_WORDS] = {};
        BLT_REQUEST r{};
        r.Source = a.top();
        r.Target = b.top();
        r.SourceRect = &whole;
        r.TargetRect = &whole;
        r.Flags = flags;
        r.TransferBytes = 77;
        const BLT_REQUEST before = r;
        ASSERT_EQ(ResourceEngineCopyMipChain(&rig.hal, &r), RE_OK) << c.name;
        EXPECT_TRUE(SameRequest(before, r)) << c.name << ": request restored";
        EXPECT_TRUE(SameRect(whole, 0, 0, 256, 256));

        const auto& calls = Recorded().calls;
        ASSERT_EQ(calls.size(), 9u) << c.name;
        for (uint32_t i = 0; i < 9; ++i) {
            const LevelCopy& k = calls[i];
            const LONG side = 256 >> i;
            EXPECT_EQ(k.source, a.at(i)) << c.name << " level " << i;
            EXPECT_EQ(k.target, b.at(i)) << c.name << " level " << i;
            EXPECT_TRUE(SameRect(k.targetRect, 0, 0, side, side)) << c.name << " level " << i;
            EXPECT_EQ(k.pool, i < c.straight ? SURFACE_POOL_LOCAL : SURFACE_POOL_SYSTEM) << c.name << " level " << i;
            // Every level is marked written; gathered ones have their own memory and pool back.
            EXPECT_EQ(b.at(i)->KindFlags & 0x81000000u, 0x81000000u);
            EXPECT_EQ(b.at(i)->Pool, SURFACE_POOL_LOCAL);
            EXPECT_EQ(b.at(i)->CpuAddress, reinterpret_cast<void*>(uintptr_t{0x1000} + i));
        }

        // The gathered block goes up in host-data packets at the first gathered level's address, each with a
        // class-48 entry naming that level; the data is each level's bytes at its offset in the chain.
        HAL_SURFACE* first = b.at(c.straight);
        const auto& packets = orx_test::Recorder().Packets;
        ASSERT_FALSE(packets.empty()) << c.name;
        std::vector<uint8_t> uploaded;
        uint32_t address = kTextureGpu + first->LevelOffset;
        for (size_t p = 0; p < packets.size(); ++p) {
            const auto& w = packets[p].Words;
            ASSERT_GE(w.size(), 6u);
            EXPECT_EQ(packets[p].PacketClass, 1u);
            const uint32_t bytes = w[5] * 4;
            EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 6),
                      (std::vector<uint32_t>{0x44CC0270, address, 0x00011000, 0, (bytes >> 12) << 16 | 0x400, w[5]}));
            EXPECT_EQ(w.size(), 6 + w[5]);
            uploaded.insert(uploaded.end(), reinterpret_cast<const uint8_t*>(w.data() + 6),
                            reinterpret_cast<const uint8_t*>(w.data() + 6) + bytes);
            address += bytes;
        }
        const auto& refs = orx_test::Recorder().References;
        ASSERT_EQ(refs.size(), packets.size()) << c.name;
        uint32_t running = 0;
        for (size_t p = 0; p < refs.size(); ++p) {
            EXPECT_EQ(refs[p].DriverId, 48u);
            EXPECT_EQ(refs[p].Surface, first);
            EXPECT_EQ(refs[p].AllocationOffset, first->LevelOffset + running);
            running += static_cast<uint32_t>(packets[p].Words.size() - 6) * 4;
        }
        EXPECT_EQ(uploaded.size() % 4096, 0u);
        for (uint32_t i = c.straight; i < 9; ++i) {
            const uint32_t at = b.at(i)->LevelOffset - first->LevelOffset;
            ASSERT_LE(at + a.at(i)->Size, uploaded.size()) << c.name << " level " << i;
            EXPECT_EQ(std::memcmp(uploaded.data() + at, a.bytes[i].data(), a.at(i)->Size), 0)
                << c.name << " level " << i;
        }
        EXPECT_EQ(orx_test::Recorder().Events.back(), "sync 2");
    }
}

TEST_F(MipChain, ExtraSourceLevelsAreSkippedAndPartialCopiesGoLevelByLevel) {
    Rig rig;
    Chain a = MakeChain(&rig.hal, 64, 7, A8R8G8B8, SURFACE_POOL_SYSTEM);
    Chain b = MakeChain(&rig.hal, 16, 5, A8R8G8B8, SURFACE_POOL_LOCAL);
    const RECT ra{0, 0, 64, 64}, rb{0, 0, 16, 16};
    BLT_REQUEST r{};
    r.Source = a.top();
    r.Target = b.top();
    r.SourceRect = &ra;
    r.TargetRect = &rb;
    ASSERT_EQ(ResourceEngineCopyMipChain(&rig.hal, &r), RE_OK);
    const auto& calls = Recorded().calls;
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].source, a.at(2)); // 64 and 32 skipped
    EXPECT_TRUE(SameRect(calls[0].sourceRect, 0, 0, 16, 16));
    // Halved twice with the source, then widened by one texel where it stays inside B.
    EXPECT_TRUE(SameRect(calls[0].targetRect, 0, 0, 5, 5));
    // B is not taken whole: no gathered upload.
    EXPECT_TRUE(orx_test::Recorder().Packets.empty());
    // A sub-rectangle is widened by one texel where it stays inside.
    Recorded().calls.clear();
    const RECT sub{4, 4, 8, 8};
    BLT_REQUEST p{};
    p.Source = b.top();
    p.Target = b.top();
    p.SourceRect = &sub;
    p.TargetRect = &sub;
    ASSERT_EQ(ResourceEngineCopyMipChain(&rig.hal, &p), RE_OK);
    ASSERT_FALSE(Recorded().calls.empty());
    EXPECT_TRUE(SameRect(Recorded().calls[0].targetRect, 3, 3, 9, 9));
    EXPECT_TRUE(SameRect(sub, 4, 4, 8, 8));
}

TEST_F(MipChain, GeneratedLevelsMatchByWidthOrAnswer1) {
    Rig rig;
    Chain a = MakeChain(&rig.hal, 64, 3, A8R8G8B8, SURFACE_POOL_SYSTEM);
    Chain b = MakeChain(&rig.hal, 16, 1, A8R8G8B8, SURFACE_POOL_LOCAL);
    a.top()->KindFlags |= SURFACE_KIND_AUTO_MIPS;
    BLT_REQUEST r{};
    r.Source = a.top();
    r.Target = b.top();
    ASSERT_EQ(ResourceEngineCopyMipChain(&rig.hal, &r), RE_OK);
    ASSERT_EQ(Recorded().calls.size(), 1u);
    EXPECT_EQ(Recorded().calls[0].source, a.at(2));
    Recorded().calls.clear();
    Chain small = MakeChain(&rig.hal, 8, 1, A8R8G8B8, SURFACE_POOL_LOCAL);
    BLT_REQUEST none{};
    none.Source = a.top();
    none.Target = small.top();
    const BLT_REQUEST before = none;
    EXPECT_EQ(ResourceEngineCopyMipChain(&rig.hal, &none), RE_BAD_REQUEST);
    EXPECT_TRUE(Recorded().calls.empty());
    EXPECT_TRUE(SameRequest(before, none));
}

TEST_F(MipChain, UploadConditions) {
    struct Case {
        const char* name;
        uint32_t aFormat, bFormat, aPool, bPool;
        uint32_t side;
        uint32_t swUpload;
        uint32_t full, tiled;
    } cases[] = {
        {"system to local", A8R8G8B8, A8R8G8B8, 1, 2, 64, 0, 1, 1},
        {"allowed format change", 8252, 8253, 1, 2, 64, 0, 1, 1},
        {"other format change", 8252, 4124, 1, 2, 64, 0, 1, 0},
        {"8 bits", L8, L8, 1, 2, 64, 0, 1, 0},
        {"4 x 4", A8R8G8B8, A8R8G8B8, 1, 2, 4, 0, 1, 0},
        {"local to local", A8R8G8B8, A8R8G8B8, 2, 2, 64, 0, 0, 1},
        {"into AGP", A8R8G8B8, A8R8G8B8, 1, 4, 64, 0, 0, 0},
        {"software upload setting", A8R8G8B8, A8R8G8B8, 1, 2, 64, 1, 0, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.settings[DS_VKTDW_SWTextureUpload] = c.swUpload;
        Chain a = MakeChain(&rig.hal, c.side, 1, c.aFormat, c.aPool);
        Chain b = MakeChain(&rig.hal, c.side, 1, c.bFormat, c.bPool);
        BLT_REQUEST r{};
        r.Source = a.top();
        r.Target = b.top();
        EXPECT_EQ(IsFullLevelUpload(&rig.hal, &r), c.full) << c.name;
        EXPECT_EQ(IsTileUploadSupported(&rig.hal, &r), c.tiled) << c.name;
    }
}

TEST_F(MipChain, StagedUploadPiecesAndARefusedPiece) {
    Rig rig;
    rig.hal.CommandBufferSize = 0x200000;
    Chain b = MakeChain(&rig.hal, 256, 1, A8R8G8B8, SURFACE_POOL_LOCAL);
    std::vector<uint8_t> block(0x80000 + 0x2000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7);
    BLT_REQUEST r{};
    r.SourceMemory = block.data();
    r.SecondAddress = kTextureGpu;
    r.TransferBytes = static_cast<uint32_t>(block.size());
    r.Target = b.top();
    ASSERT_EQ(UploadStagedLevels(&rig.hal, &r), RE_OK);
    const auto& packets = orx_test::Recorder().Packets;
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].Words[4], (0x80u << 16) | 0x400);
    EXPECT_EQ(packets[1].Words[1], kTextureGpu + 0x80000);
    EXPECT_EQ(packets[1].Words[4], (2u << 16) | 0x400);
    EXPECT_EQ(std::memcmp(packets[1].Words.data() + 6, block.data() + 0x80000, 0x2000), 0);
    EXPECT_EQ(orx_test::Recorder().Reserves, 2u);
    // The second piece refused: the loop ends there, the engine sync still follows.
    orx_test::Recorder() = {};
    orx_test::Recorder().On = true;
    orx_test::Recorder().Buffer.assign(1u << 18, 0);
    orx_test::Recorder().RefuseReserve = 2;
    EXPECT_EQ(UploadStagedLevels(&rig.hal, &r), RE_NO_SPACE);
    EXPECT_EQ(orx_test::Recorder().Packets.size(), 1u);
    EXPECT_EQ(orx_test::Recorder().Events, (std::vector<std::string>{"sync 2"}));
    // Two GPUs with the context's multi-GPU mode: every GPU gets the packets, the mask comes back.
    orx_test::Recorder() = {};
    orx_test::Recorder().On = true;
    orx_test::Recorder().Buffer.assign(1u << 18, 0);
    rig.hw.GpuCount = 2;
    rig.hw.GpuMask = 3;
    rig.context3d.multiGpuMode = 1;
    rig.context3d.gpuMask = 1;
    ASSERT_EQ(UploadStagedLevels(&rig.hal, &r), RE_OK);
    EXPECT_EQ(orx_test::Recorder().Events, (std::vector<std::string>{"mask 3", "mask 1", "sync 2"}));
    EXPECT_EQ(rig.context3d.gpuMask, 1u);
    // A command buffer smaller than a piece: pieces of what it holds (less its margin), in whole rows.
    orx_test::Recorder() = {};
    orx_test::Recorder().On = true;
    orx_test::Recorder().Buffer.assign(1u << 18, 0);
    rig.hal.CommandBufferSize = 0x40000;
    ASSERT_EQ(UploadStagedLevels(&rig.hal, &r), RE_OK);
    const auto& small = orx_test::Recorder().Packets;
    ASSERT_EQ(small.size(), 3u);
    EXPECT_EQ(small[0].Words[5] * 4, 0x3F000u);
    EXPECT_EQ(small[1].Words[5] * 4, 0x3F000u);
    EXPECT_EQ(small[2].Words[5] * 4, 0x82000u - 2 * 0x3F000u);
}

} // namespace

} // namespace mip_chain_test
