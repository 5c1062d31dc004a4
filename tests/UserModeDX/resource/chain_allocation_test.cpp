// The chain allocation (slot 59): one allocation for every level and face of a chain, each level at its offset,
// copy buffers written into the new memory, and a refused allocation that leaves the chain as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/transfer_doubles.h"

namespace chain_allocation_test {

namespace {

constexpr uint32_t A8R8G8B8 = 8252;
constexpr uint32_t kBlockWidth = 16;
constexpr uint32_t kGpuBase = 0x100000;
constexpr uint32_t kAlignBase = 256, kAlignTarget = 4096;

// Level i of a square chain of side w holds (w >> i)^2 pixels of 4 bytes.
uint32_t LevelBytes(const HAL_SURFACE* s, uint32_t i) {
    const uint32_t side = std::max(s->Width >> i, 1u);
    return side * side * 4;
}
uint32_t FirstLevelsBytes(HAL_CONTEXT*, HAL_SURFACE* s, uint32_t n) {
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < n; ++i)
        bytes += LevelBytes(s, i);
    return bytes;
}
uint32_t BlockWidth(uint32_t) {
    return kBlockWidth;
}
// The packed place of a small cube level: recognisable by level and face.
uint32_t PackedCubeOffset(HAL_CONTEXT*, HAL_SURFACE* sub, HAL_SURFACE*) {
    return 0x9000 + sub->LevelIndex * 0x100 + sub->FaceIndex * 0x10;
}

class ChainAllocation : public orx_test::HalTest {
protected:
    void SetUp() override {
        HalTest::SetUp();
        ops.pfnGetLevelOffset = FirstLevelsBytes;
        ops.pfnComputeLevelOffset = FirstLevelsBytes;
        ops.pfnGetBlockAlignment16 = BlockWidth;
        ops.pfnGetCubeFaceOffset = PackedCubeOffset;
        engine.Ops = &ops;
        gpu.AlignmentTable[HW_ALIGN_BASE] = kAlignBase;
        gpu.AlignmentTable[HW_ALIGN_RENDER_TARGET] = kAlignTarget;
        adapter.GpuInfo = &gpu;
        adapter.GpuCount = 1;
        hal.HwAdapter = &adapter;
        hal.ResourceEngine = &engine;
        memory.assign(0x20000, 0);
        auto& d = orx_test::Transfers();
        d = {};
        d.On = true;
        d.NextCpu = memory.data();
        d.NextGpu = kGpuBase;
        request.Pool = SURFACE_POOL_LOCAL;
    }
    void TearDown() override {
        orx_test::Transfers() = {};
        HalTest::TearDown();
    }

    // A chain of `levels` levels and `faces` faces (cube when 6), linked level by level, faces of a level
    // together.
    HAL_SURFACE* Chain(uint32_t side, uint32_t levels, uint32_t faces) {
        HAL_SURFACE* previous = nullptr;
        for (uint32_t i = 0; i < levels; ++i)
            for (uint32_t j = 0; j < faces; ++j) {
                surfaces.push_back(std::make_unique<HAL_SURFACE>());
                HAL_SURFACE* s = surfaces.back().get();
                s->Format = A8R8G8B8;
                s->Width = s->Height = std::max(side >> i, 1u);
                s->LevelIndex = i;
                s->FaceIndex = j;
                s->LevelCount = levels;
                s->KindFlags = SURFACE_KIND_TEXTURE | (faces == 6 ? 0x100000u : 0u);
                if (previous)
                    previous->NextLevel = s;
                previous = s;
            }
        return surfaces.front().get();
    }
    HAL_SURFACE* Level(uint32_t i, uint32_t j, uint32_t faces) { return surfaces[i * faces + j].get(); }

    HAL_CONTEXT hal{};
    RESOURCE_ENGINE engine{};
    RESOURCE_ENGINE_OPS ops{};
    HW_ADAPTER adapter{};
    HW_GPU_INFO gpu{};
    SURFACE_CREATE_INFO request{};
    std::vector<uint8_t> memory;
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces;
};

TEST_F(ChainAllocation, TextureLevelsFollowEachOther) {
    HAL_SURFACE* head = Chain(64, 3, 1);
    request.FlagWord3 = 0x800;
    ASSERT_EQ(ResourceEngineCreateAllocation(&hal, head, &request, 3, 3, 1, 0), RE_OK);
    const auto& d = orx_test::Transfers();
    ASSERT_EQ(d.Sizes, std::vector<uint32_t>{16384 + 4096 + 1024});
    EXPECT_EQ(d.Alignments, std::vector<uint32_t>{kAlignBase});
    const uint32_t offsets[] = {0, 16384, 20480};
    const uint32_t sizes[] = {16384, 4096, 1024};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        HAL_SURFACE* s = Level(i, 0, 1);
        EXPECT_EQ(s->CpuAddress, memory.data() + offsets[i]);
        EXPECT_EQ(s->AlignedAddress, kGpuBase + offsets[i]);
        EXPECT_EQ(s->LevelOffset, offsets[i]);
        EXPECT_EQ(s->Size, sizes[i]);
        EXPECT_EQ(s->Pool, SURFACE_POOL_LOCAL);
    }
    EXPECT_EQ(head->AllocationAddress, VIDMEM_ADDRESS_RUNTIME);
    EXPECT_EQ(head->Flags3 & 0x800u, 0x800u);
    EXPECT_EQ(head->State & 0x2u, 0x2u);
    EXPECT_EQ(head->KindFlags & 0x1000000u, 0x1000000u);
}

TEST_F(ChainAllocation, CubeFacesOfALevelFollowEachOtherAndSmallLevelsArePacked) {
    HAL_SURFACE* head = Chain(32, 3, 6);
    head->KindFlags |= 0x80; // a render-target cube takes the render-target alignment
    ASSERT_EQ(ResourceEngineCreateAllocation(&hal, head, &request, 3, 3, 6, 0), RE_OK);
    const auto& d = orx_test::Transfers();
    EXPECT_EQ(d.Sizes, std::vector<uint32_t>{(4096 + 1024 + 256) * 6});
    EXPECT_EQ(d.Alignments, std::vector<uint32_t>{kAlignTarget});
    for (uint32_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(Level(0, j, 6)->CpuAddress, memory.data() + j * 4096);
        EXPECT_EQ(Level(1, j, 6)->CpuAddress, memory.data() + 6 * 4096 + j * 1024);
        // Level 2 is 8 wide, at most half the block width: its place comes from the packed cube layout.
        EXPECT_EQ(Level(2, j, 6)->CpuAddress, memory.data() + 0x9000 + 0x200 + j * 0x10);
    }
}

TEST_F(ChainAllocation, CopyBuffersAreWrittenIntoTheNewMemoryWithTheCopyFlag) {
    for (uint32_t copyFlag : {0u, 1u}) {
        SCOPED_TRACE(copyFlag);
        surfaces.clear();
        std::fill(memory.begin(), memory.end(), 0);
        auto& d = orx_test::Transfers();
        d.NextCpu = memory.data();
        HAL_SURFACE* head = Chain(16, 2, 1);
        std::vector<uint8_t> level1(256);
        for (size_t k = 0; k < level1.size(); ++k)
            level1[k] = static_cast<uint8_t>(k * 3 + 1);
        HAL_SURFACE* second = Level(1, 0, 1);
        second->CopyBuffer = level1.data();
        second->CopyBufferSize = static_cast<uint32_t>(level1.size());
        ASSERT_EQ(ResourceEngineCreateAllocation(&hal, head, &request, 2, 2, 1, copyFlag), RE_OK);
        ASSERT_EQ(second->CpuAddress, memory.data() + 1024);
        EXPECT_EQ(second->Size, 256u);
        EXPECT_EQ(std::memcmp(memory.data() + 1024, level1.data(), level1.size()) == 0, copyFlag == 1);
    }
}

TEST_F(ChainAllocation, RefusedMemoryLeavesTheChainUnchanged) {
    HAL_SURFACE* head = Chain(64, 3, 1);
    const uint32_t kind = head->KindFlags;
    orx_test::Transfers().CreateResult = 5;
    EXPECT_EQ(ResourceEngineCreateAllocation(&hal, head, &request, 3, 3, 1, 1), RE_OUT_OF_MEMORY);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Level(i, 0, 1)->CpuAddress, nullptr);
        EXPECT_EQ(Level(i, 0, 1)->Size, 0u);
        EXPECT_EQ(Level(i, 0, 1)->Pool, 0u);
    }
    EXPECT_EQ(head->State, 0u);
    EXPECT_EQ(head->KindFlags, kind);
}

// ---- rebasing and moving a chain

// The CPU address of every level (each face of a cube) up to the limit becomes its second address plus the
// delta; the adapter's maximum level count limits it too.
TEST_F(ChainAllocation, RebaseMovesTheCpuAddressesOfTheLevelsUpToTheLimit) {
    HAL_SURFACE* head = Chain(32, 3, 6);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 6; ++j)
            Level(i, j, 6)->AlignedAddress = 0x1000 * (i + 1) + 0x10 * j;
    gpu.MaxMipLevels = 12;
    EXPECT_EQ(RebaseChainAddresses(&hal, head, 2, 0x700000), RE_OK);
    for (uint32_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(Level(0, j, 6)->CpuAddress, reinterpret_cast<void*>(0x701000 + 0x10 * j));
        EXPECT_EQ(Level(1, j, 6)->CpuAddress, reinterpret_cast<void*>(0x702000 + 0x10 * j));
        EXPECT_EQ(Level(2, j, 6)->CpuAddress, nullptr) << "beyond the limit";
    }
    gpu.MaxMipLevels = 1;
    EXPECT_EQ(RebaseChainAddresses(&hal, head, 3, 0x800000), RE_OK);
    EXPECT_EQ(Level(0, 5, 6)->CpuAddress, reinterpret_cast<void*>(0x801050));
    EXPECT_EQ(Level(1, 0, 6)->CpuAddress, reinterpret_cast<void*>(0x702000)) << "beyond the adapter's levels";
    EXPECT_EQ(RebaseChainAddresses(&hal, nullptr, 3, 0), RE_BAD_REQUEST);
}

// A chain whose content is in its copy buffers moves into one video allocation (each level at its offset, its
// content copied in, levels smaller than the format's block following without data of their own) and back to
// system memory (the allocation freed, the addresses cleared, the chain marked written); an unchanged pool does
// nothing and a refused allocation leaves the chain as it was.
TEST_F(ChainAllocation, ChangeChainPoolMovesTheContentBetweenCopyBuffersAndVideoMemory) {
    ops.pfnGetBlockAlignment = [](uint32_t) -> uint32_t { return 4; };
    HAL_SURFACE* head = Chain(16, 4, 1); // 16, 8, 4 and 2 texels wide
    std::vector<std::vector<uint8_t>> buffers;
    for (uint32_t i = 0; i < 4; ++i) {
        HAL_SURFACE* level = Level(i, 0, 1);
        buffers.emplace_back(LevelBytes(head, i));
        for (size_t k = 0; k < buffers[i].size(); ++k)
            buffers[i][k] = static_cast<uint8_t>(k * 5 + i);
        level->CopyBuffer = buffers[i].data();
        level->CopyBufferSize = static_cast<uint32_t>(buffers[i].size());
        level->CopyBufferPresent = 1;
        level->CopyBufferValid = 1;
        level->Pool = SURFACE_POOL_SYSTEM;
    }
    CHAIN_PLACEMENT same{SURFACE_POOL_SYSTEM, 0};
    EXPECT_EQ(ChangeChainPool(&hal, head, &same, 4), RE_OK);
    EXPECT_EQ(orx_test::Transfers().Created, 0u);
    EXPECT_EQ(head->State, 0u) << "nothing changed";

    CHAIN_PLACEMENT local{SURFACE_POOL_LOCAL, 0};
    orx_test::Transfers().CreateResult = 5;
    EXPECT_EQ(ChangeChainPool(&hal, head, &local, 4), RE_OUT_OF_MEMORY);
    EXPECT_EQ(head->Pool, SURFACE_POOL_SYSTEM);
    EXPECT_EQ(head->CpuAddress, nullptr);
    orx_test::Transfers().CreateResult = 0;

    ASSERT_EQ(ChangeChainPool(&hal, head, &local, 4), RE_OK);
    EXPECT_EQ(orx_test::Transfers().Sizes.back(), 1024u + 256u + 64u + 16u);
    EXPECT_EQ(orx_test::Transfers().Live, 1u);
    const uint32_t offsets[] = {0, 1024, 1280, 1344};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        HAL_SURFACE* level = Level(i, 0, 1);
        EXPECT_EQ(level->Pool, SURFACE_POOL_LOCAL);
        EXPECT_EQ(level->CpuAddress, memory.data() + offsets[i]);
        EXPECT_EQ(level->AlignedAddress, kGpuBase + offsets[i]);
        if (i < 3) {
            EXPECT_EQ(std::memcmp(memory.data() + offsets[i], buffers[i].data(), buffers[i].size()), 0);
        }
    }
    EXPECT_EQ(memory[1344], 0u) << "the 2 x 2 level has no data of its own";
    EXPECT_EQ(head->State & 0x2u, 0x2u);

    CHAIN_PLACEMENT system{SURFACE_POOL_SYSTEM, 0};
    ASSERT_EQ(ChangeChainPool(&hal, head, &system, 4), RE_OK);
    EXPECT_EQ(orx_test::Transfers().Live, 0u) << "the video memory is freed";
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Level(i, 0, 1)->Pool, SURFACE_POOL_SYSTEM);
        EXPECT_EQ(Level(i, 0, 1)->CpuAddress, nullptr);
        EXPECT_EQ(Level(i, 0, 1)->CopyBufferValid, 1u);
    }
    EXPECT_EQ(head->AllocationAddress, 0u);
    EXPECT_EQ(head->AlignedAddress, 0u);
    EXPECT_NE(head->Bits & SURFACE_BITS_CONTENT_CHANGED, 0u) << "marked written";
}

// Content held in video memory only: the move to system memory reads it back into the copy buffers before the
// memory goes; a move to another video pool, or a chain without copy buffers, changes nothing.
TEST_F(ChainAllocation, ChangeChainPoolKeepsVideoOnlyContent) {
    HAL_SURFACE* head = Chain(8, 1, 1);
    ASSERT_EQ(ResourceEngineCreateAllocation(&hal, head, &request, 1, 1, 1, 0), RE_OK);
    for (uint32_t k = 0; k < 256; ++k)
        memory[k] = static_cast<uint8_t>(k ^ 0x5A);
    CHAIN_PLACEMENT nonLocal{SURFACE_POOL_NONLOCAL, 0};
    CHAIN_PLACEMENT system{SURFACE_POOL_SYSTEM, 0};
    EXPECT_EQ(ChangeChainPool(&hal, head, &system, 1), RE_OK);
    EXPECT_EQ(head->Pool, SURFACE_POOL_LOCAL) << "without copy buffers nothing moves";
    std::vector<uint8_t> buffer(256, 0);
    head->CopyBuffer = buffer.data();
    head->CopyBufferSize = 256;
    head->CopyBufferPresent = 1;
    EXPECT_EQ(ChangeChainPool(&hal, head, &nonLocal, 1), RE_OK);
    EXPECT_EQ(head->Pool, SURFACE_POOL_LOCAL);
    ASSERT_EQ(ChangeChainPool(&hal, head, &system, 1), RE_OK);
    EXPECT_EQ(head->Pool, SURFACE_POOL_SYSTEM);
    EXPECT_EQ(head->CopyBufferValid, 1u);
    EXPECT_EQ(std::memcmp(buffer.data(), memory.data(), 256), 0) << "read back before the memory went";
    EXPECT_EQ(orx_test::Transfers().Live, 0u);
}

} // namespace

} // namespace chain_allocation_test
