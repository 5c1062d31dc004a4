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
    void Decode(CommandProcessor& cp, uint32_t word) { cp.Decode(word); }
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
                              0x1000,     0x2A400001, 0x5000, 0x88000002, 0x9000, 0x38000000, 0x77, 0x62345678};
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

namespace {

// The draw log: every draw form with its fields, payload and the stream registers as they stood, and the
// violations of the packets' structure.
TEST_F(CommandProcessorTest, DrawsAreLoggedWithTheirPayloadAndTheStreamRegisters) {
    RegisterModel model;
    CommandProcessor cp(model, false);
    const uint32_t words[] = {
        0x90041C10, 0x00100000, 0x00200000,                // stream registers 0x1C10 and 0x1C14
        0x18100002, 1,          2,          3,          4, // two triangle-list vertices of two dwords
        0x28000003, 0x00010000, 0x00000002,                // three 16-bit indices
        0x29000002, 7,          8,                         // two 32-bit indices
        0x26800005,                                        // a sequential line strip of five vertices
        0xE0000000, 0xE0000000, 0x29400010, 0x00ABC001,    // a NOP pair, then the index-buffer draw
    };
    for (uint32_t w : words)
        Decode(cp, w);
    using Form = CommandProcessor::DrawForm;
    struct Row {
        Form form;
        uint32_t type, count, dwords, indexBytes, address;
        std::vector<uint32_t> payload;
    };
    const Row rows[] = {
        {Form::Vertices, 4, 2, 2, 0, 0, {1, 2, 3, 4}},    {Form::Indices, 4, 3, 0, 2, 0, {0x00010000, 0x00000002}},
        {Form::Indices, 4, 2, 0, 4, 0, {7, 8}},           {Form::Sequential, 3, 5, 0, 0, 0, {}},
        {Form::IndexBuffer, 4, 16, 0, 4, 0x00ABC001, {}},
    };
    ASSERT_EQ(cp.Draws().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const auto& d = cp.Draws()[i];
        EXPECT_EQ(d.form, rows[i].form);
        EXPECT_EQ(d.type, rows[i].type);
        EXPECT_EQ(d.count, rows[i].count);
        EXPECT_EQ(d.dwordsPerVertex, rows[i].dwords);
        EXPECT_EQ(d.indexBytes, rows[i].indexBytes);
        EXPECT_EQ(d.address, rows[i].address);
        EXPECT_EQ(d.payload, rows[i].payload);
        EXPECT_EQ(d.streams[0], 0x00100000u);
        EXPECT_EQ(d.streams[1], 0x00200000u);
        EXPECT_EQ(d.streams[19], 0u);
    }
    EXPECT_EQ(cp.Nops(), 2u);
    EXPECT_EQ(cp.UnknownWords(), 0u);
    ASSERT_EQ(cp.SplitCommands().size(), 1u);
    EXPECT_EQ(cp.SplitCommands()[0].address, 0x00ABC001u);
    EXPECT_TRUE(cp.DrawViolations().empty());
}

TEST_F(CommandProcessorTest, DrawPacketsWithReservedBitsOrAPayloadPastTheBufferAreViolations) {
    RegisterModel model;
    CommandProcessor cp(model, false);
    struct Row {
        uint32_t header;
        bool violation;
    };
    const Row rows[] = {
        {0x18140000, true},              // vertex packet with bit 18
        {0x28040000, true},              // index packet with bit 18
        {0x28400000 | 0x00800000, true}, // a sequential draw with bit 22
        {0x26800000 | 0x01000000, true}, // sequential draw with the index-size bit
        {0x20600000, true},              // index-buffer draw with bit 21
        {0x26800001, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.header);
        cp.ClearDecoded();
        cp.RestartDecoding();
        Decode(cp, r.header);
        EXPECT_EQ(cp.DrawViolations().size(), r.violation ? 1u : 0u);
    }
    // A fetched buffer whose vertex packet promises more words than the buffer holds.
    cp.ClearDecoded();
    cp.RestartDecoding();
    std::vector<uint32_t> local = {0x18080004, 1, 2};
    cp.MapLocalMemory(0x1000, local.data(), local.size() * 4);
    Decode(cp, 0x80000003);
    Decode(cp, 0x1000);
    ASSERT_EQ(cp.DrawViolations().size(), 1u);
    EXPECT_STREQ(cp.DrawViolations()[0].what, "payload past the end of the buffer");
    ASSERT_EQ(cp.Draws().size(), 1u);
    EXPECT_EQ(cp.Draws()[0].payload, (std::vector<uint32_t>{1, 2}));
}

} // namespace

namespace {

// The progress write stores register 0x2094's value at the address a write of 0x2098 names when that write has
// bit 0 or 1 set (its low two bits are not part of the address); outside mapped local memory nothing is
// written. The semaphore wait is logged with 0x1CBC's value and the words after it run on.
TEST_F(CommandProcessorTest, ProgressWritesAndSemaphoreWaits) {
    struct Case {
        const char* name;
        uint32_t addressWord;
        // expected
        size_t logged;
        bool ok;
        uint32_t slot; // the local dword written (index), or 64 for none
    };
    const Case cases[] = {
        {"bits 0 and 1", 0x1000 + 8 * 4 + 3, 1, true, 8},
        {"bit 0 only", 0x1000 + 2 * 4 + 1, 1, true, 2},
        {"bit 1 only", 0x1000 + 63 * 4 + 2, 1, true, 63},
        {"neither bit: a plain register write", 0x1000 + 4 * 4, 0, false, 64},
        {"past the mapped memory", 0x1000 + 64 * 4 + 3, 1, false, 64},
        {"the first dword", 0x1000 + 2, 1, true, 0},
        {"below the mapped memory", 0x0FFC + 3, 1, false, 64},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RegisterModel model;
        CommandProcessor cp(model, false);
        std::vector<uint32_t> local(64, 0);
        cp.MapLocalMemory(0x1000, local.data(), local.size() * 4);
        // The progress write's two one-register packets: 0x2094 = 7, then 0x2098 = the address word.
        for (uint32_t w : {0x90002094u, 7u, 0x90002098u, k.addressWord})
            Write(model, 0x10000, w);
        ASSERT_EQ(cp.ProgressWrites().size(), k.logged);
        if (k.logged) {
            EXPECT_EQ(cp.ProgressWrites()[0].address, k.addressWord & ~3u);
            EXPECT_EQ(cp.ProgressWrites()[0].value, 7u);
            EXPECT_EQ(cp.ProgressWrites()[0].ok, k.ok);
        }
        for (uint32_t i = 0; i < local.size(); ++i)
            EXPECT_EQ(local[i], i == k.slot ? 7u : 0u) << i;
    }

    RegisterModel model;
    CommandProcessor cp(model, false);
    // 0x1CBC = 0x1000, the wait, a register write after it; a wait before any 0x1CBC write logs 0.
    for (uint32_t w : {0xA000000Cu, 0x90001CBCu, 0x1000u, 0xA000000Cu, 0x90002054u, 5u})
        Write(model, 0x10000, w);
    ASSERT_EQ(cp.SemaphoreWaits().size(), 2u);
    EXPECT_EQ(cp.SemaphoreWaits()[0].value, 0u);
    EXPECT_EQ(cp.SemaphoreWaits()[1].value, 0x1000u);
    EXPECT_EQ(cp.EngineRegister(0x2054), 5u) << "the wait does not block";
    EXPECT_EQ(cp.UnknownWords(), 0u);
    cp.ClearDecoded();
    EXPECT_TRUE(cp.SemaphoreWaits().empty());
    EXPECT_TRUE(cp.ProgressWrites().empty());
}

} // namespace
