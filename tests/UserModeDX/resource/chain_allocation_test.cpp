// The chain allocation (slot 59): one allocation for every level and face of a chain, each level at its offset,
// copy buffers written into the new memory, and a refused allocation that leaves the chain as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../hal/hal_fixture.h"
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

} // namespace

} // namespace chain_allocation_test
