// The command side of the adapter model: FIFO occupancy as the register reports it, overflow, the decoder's
// packets, fetches, fences and the interrupt status.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "platform/adapter/command_processor.h"
#include "platform/kernel/hal_io.h"
#include "platform/kernel/ntddk.h"
#include "support/kernel_fixture.h"

namespace {

using plat::adapter::CommandProcessor;
using plat::adapter::RegisterModel;

class CommandProcessorTest : public orx_test::KernelTest {
protected:
    void Write(RegisterModel& m, uint32_t offset, uint32_t value) {
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(m.Window() + offset), value);
    }
    uint32_t Read(RegisterModel& m, uint32_t offset) {
        return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(m.Window() + offset));
    }
};

TEST_F(CommandProcessorTest, OccupancyIsScaledByFamilyAndKeepsTheScanLineBits) {
    struct Row {
        bool fourEntryUnits;
        int words;
        uint32_t expected; // register value with scan line 0x2AB
    } rows[] = {
        {false, 0, 0x2AB00000},   {false, 1, 0x2AB00001}, {false, 8, 0x2AB00001}, {false, 9, 0x2AB00002},
        {false, 464, 0x2AB0003A}, {true, 4, 0x2AB00001},  {true, 5, 0x2AB00002},  {true, 464, 0x2AB00074},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.words);
        RegisterModel model;
        CommandProcessor cp(model, r.fourEntryUnits);
        cp.SetMode(CommandProcessor::Mode::Stepped);
        cp.SetScanLine2(0x2AB);
        for (int i = 0; i < r.words; ++i)
            Write(model, 0x10000 + 4 * (i % 1024), 0xE0000000);
        EXPECT_EQ(Read(model, 0x31B80), r.expected);
        EXPECT_EQ(Read(model, 0x31C90), r.words ? 0x200000u : 0xA00000u);
        EXPECT_EQ(cp.Overflows(), 0u);
    }
}

TEST_F(CommandProcessorTest, AWordBeyondTheDepthIsRecordedAsOverflow) {
    RegisterModel model;
    CommandProcessor cp(model, false);
    cp.SetMode(CommandProcessor::Mode::Stepped);
    for (int i = 0; i < 466; ++i)
        Write(model, 0x1FFFC, 0xE0000000);
    EXPECT_EQ(cp.Overflows(), 2u);
    EXPECT_EQ(cp.Step(1000), 466u);
    EXPECT_EQ(cp.Nops(), 466u);
}

TEST_F(CommandProcessorTest, DecodesPacketsFetchesAndFences) {
    RegisterModel model;
    CommandProcessor cp(model, true);
    std::vector<uint32_t> local(64, 0);
    cp.MapLocalMemory(0x1000, local.data(), local.size() * 4);
    PHYSICAL_ADDRESS low{}, high{}, boundary{};
    high.QuadPart = 0xFFFFFFFF;
    auto* fence = static_cast<uint8_t*>(MmAllocateContiguousMemorySpecifyCache(0x4000, low, high, boundary, MmCached));
    std::memset(fence, 0, 0x4000);
    model.MmioSet(0x8520, static_cast<uint32_t>(MmGetPhysicalAddress(fence).QuadPart));
    // A fetched buffer with a register packet and a polling fence into slot 3.
    local = {0x90042100, 0xAAAA, 0xBBBB, 0x30000003, 0x33, 0x12345678};
    const uint32_t words[] = {0x900C2054, 1,          2,      3,          4,      0x98002069, 0,    0x80000005,
                              0x1000,     0x2AAA0001, 0x5000, 0x88000002, 0x9000, 0x38000000, 0x77, 0x12345678};
    for (uint32_t w : words)
        Write(model, 0x10000, w);
    EXPECT_EQ(cp.EngineRegister(0x2054), 1u);
    EXPECT_EQ(cp.EngineRegister(0x2060), 4u);
    EXPECT_EQ(cp.EngineRegister(0x2100), 0xAAAAu);
    EXPECT_EQ(cp.EngineRegister(0x2104), 0xBBBBu);
    EXPECT_EQ(cp.SyncWords(), 1u);
    ASSERT_EQ(cp.Fetches().size(), 2u);
    EXPECT_TRUE(cp.Fetches()[0].ok);
    EXPECT_FALSE(cp.Fetches()[1].ok) << "no aperture mapped";
    ASSERT_EQ(cp.SplitCommands().size(), 1u);
    EXPECT_EQ(cp.SplitCommands()[0].address, 0x5000u);
    uint32_t slot0, slot3;
    std::memcpy(&slot0, fence + 12, 4);
    std::memcpy(&slot3, fence + 48 + 12, 4);
    EXPECT_EQ(slot3, 0x33u);
    EXPECT_EQ(slot0, 0x77u);
    EXPECT_EQ(cp.UnknownWords(), 1u) << "the last word of the stream; the fetch stopped before local[5]";
    // Only the interrupt form raised the engine bit; writing it back acknowledges it.
    EXPECT_EQ(Read(model, 0x8504), 0x2u);
    cp.RaiseInterrupt(0x101);
    Write(model, 0x8504, 0x3);
    EXPECT_EQ(Read(model, 0x8504), 0x100u);
    MmFreeContiguousMemorySpecifyCache(fence, 0x4000, MmCached);
}

} // namespace
