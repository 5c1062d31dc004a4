// The memory a DMA buffer may reach: inside the ranges handed over with the buffer the engine works as before;
// an access outside them is not carried out and is reported as a fault, whatever operation makes it, whether
// the words run as they arrive or wait in the FIFO.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/adapter/command_processor.h"
#include "platform/kernel/hal_io.h"
#include "shared/command_parser.h"
#include "support/kernel_fixture.h"

namespace {

using plat::adapter::CommandProcessor;
using plat::adapter::RegisterModel;
using EngineAccessSpace = CommandProcessor::Space;

// Local memory: the buffer's allocation A, then another allocation B right behind it, both 4 KB.
constexpr uint32_t kA = 0x1000, kB = 0x2000, kAllocationBytes = 0x1000;
constexpr uint32_t kMemoryBytes = 0x4000;
constexpr uint32_t kPitch = 256;                      // bytes a row: 64 pixels of 32 bits
constexpr uint32_t kPitch32 = 0x10000 | kPitch;       // the pitch word: 32-bit pixels
constexpr uint32_t kRows = kAllocationBytes / kPitch; // 16 rows in each allocation
constexpr uint32_t kFill = 0x44F0027C;                // a solid fill
constexpr uint32_t kCopy = 0x44CC0348;                // a surface copy that reads its source
constexpr uint32_t kDmaCopy16 = 0x70000000;           // a DMA copy of one 16-byte unit
constexpr uint32_t kLocalCopyBit = 0x2;               // a DMA copy address in local memory
constexpr uint32_t kFillValue = 0x900028B0;           // the fill value register, one value
constexpr uint32_t kProgressValue = 0x90002094, kProgressAddress = 0x90002098;
constexpr uint32_t kPattern = 0xB0B0B0B0u; // what B holds
constexpr uint32_t kColour = 0x5A5A5A5Au;

uint32_t Point(uint32_t x, uint32_t y) {
    return y << 16 | x;
}

class EngineAccessTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        orx_test::KernelTest::SetUp();
        Fill();
        cp.MapLocalMemory(0, memory.data(), kMemoryBytes);
    }
    // B holds its pattern, the rest distinct words.
    void Fill() {
        for (uint32_t i = 0; i < kMemoryBytes / 4; ++i)
            memory[i] = i * 4 >= kB && i * 4 < kB + kAllocationBytes ? kPattern : 0x11000000u + i;
    }
    void Feed(const std::vector<uint32_t>& words) {
        for (uint32_t w : words)
            WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(model.Window() + 0x10000), w);
    }
    // Words of one buffer whose memory is allocation A.
    void FeedBufferOfA(const std::vector<uint32_t>& words) {
        cp.BeginBuffer({{EngineAccessSpace::Local, kA, kAllocationBytes}});
        Feed(words);
        cp.EndBuffer();
    }
    uint32_t Word(uint32_t byte) const { return memory[byte / 4]; }
    bool BUnchanged() const {
        for (uint32_t at = kB; at < kB + kAllocationBytes; at += 4)
            if (Word(at) != kPattern)
                return false;
        return true;
    }
    bool AHoldsNoByteOfB() const {
        for (uint32_t at = kA; at < kA + kAllocationBytes; at += 4)
            if (Word(at) == kPattern)
                return false;
        return true;
    }
    RegisterModel model;
    CommandProcessor cp{model, false};
    std::vector<uint32_t> memory = std::vector<uint32_t>(kMemoryBytes / 4);
};

// Each case reaches one row, unit or word past A (into B), or reads B; the access is refused and reported.
TEST_F(EngineAccessTest, AccessesPastTheBuffersAllocationAreRefusedAndReported) {
    struct Row {
        const char* name;
        std::vector<uint32_t> words;
        const char* operation;
        uint32_t firstRefused; // the bus address of the first access refused
    } rows[] = {
        {"fill one row past the last",
         {kFillValue, kColour, kFill, kA, kPitch32, Point(0, kRows - 1), Point(64, 2)},
         "fill",
         kB},
        {"fill of the last pixel's neighbour",
         {kFillValue, kColour, kFill, kA, kPitch32, Point(64, kRows - 1), Point(1, 1)},
         "fill",
         kB},
        {"surface copy from B into A",
         {kCopy, kA, kPitch32, kB, kPitch32, Point(0, 0), Point(0, 0), Point(64, 1)},
         "surface copy source",
         kB},
        {"surface copy from A into B",
         {kCopy, kB, kPitch32, kA, kPitch32, Point(0, 0), Point(0, 0), Point(64, 1)},
         "surface copy",
         kB},
        {"surface copy reaching B by its source point",
         {kCopy, kA, kPitch32, kA, kPitch32, Point(0, kRows), Point(0, 0), Point(1, 1)},
         "surface copy source",
         kB},
        {"DMA copy from B into A", {kDmaCopy16, kB | kLocalCopyBit, kA | kLocalCopyBit, 0}, "copy source", kB},
        {"DMA copy from A into B", {kDmaCopy16, kA | kLocalCopyBit, kB | kLocalCopyBit, 0}, "copy destination", kB},
        {"DMA copy running one unit past A",
         {kDmaCopy16 | 1, (kB - 16) | kLocalCopyBit, kA | kLocalCopyBit, 0},
         "copy source",
         kB - 16},
        {"progress write into B", {kProgressValue, kColour, kProgressAddress, kB | 1}, "progress write", kB},
        {"fetch of a buffer in B", {0x80000004, kB}, "fetch", kB},
        // A continuation after a copy inside A, its first triplet inside A, its second reading B: every triplet
        // is checked, not the first alone.
        {"block copy's second triplet reading B",
         {kCopy, kA, kPitch32, kA, kPitch32, Point(0, 0), Point(0, 1), Point(1, 1), kCopy & ~0x300u, Point(0, 2),
          Point(0, 3), Point(1, 1), Point(0, kRows), Point(0, 4), Point(1, 1)},
         "surface copy source",
         kB},
    };
    for (auto mode : {CommandProcessor::Mode::Immediate, CommandProcessor::Mode::Stepped}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            SCOPED_TRACE(int(mode));
            Fill();
            cp.SetMode(mode);
            cp.ClearFaults();
            FeedBufferOfA(r.words);
            cp.Step(1000); // stepped: the words keep the buffer they arrived in after EndBuffer
            EXPECT_TRUE(BUnchanged());
            EXPECT_TRUE(AHoldsNoByteOfB());
            ASSERT_EQ(cp.FaultCount(), 1u);
            EXPECT_STREQ(cp.Faults()[0].operation, r.operation);
            EXPECT_EQ(cp.Faults()[0].space, EngineAccessSpace::Local);
            EXPECT_EQ(cp.Faults()[0].address, r.firstRefused);
        }
    }
}

TEST_F(EngineAccessTest, AccessesUpToTheLastByteOfTheAllocationAreCarriedOut) {
    // A fill of the last row, a copy of the last row onto the first, a DMA copy of the last unit, and a progress
    // write of the last word.
    FeedBufferOfA({kFillValue, kColour, kFill, kA, kPitch32, Point(0, kRows - 1), Point(64, 1)});
    FeedBufferOfA({kCopy, kA, kPitch32, kA, kPitch32, Point(0, kRows - 1), Point(0, 0), Point(64, 1)});
    FeedBufferOfA({kDmaCopy16, (kB - 16) | kLocalCopyBit, (kA + 16) | kLocalCopyBit, 0});
    FeedBufferOfA({kProgressValue, 0x600DF00D, kProgressAddress, (kB - 4) | 1});
    EXPECT_EQ(cp.FaultCount(), 0u);
    for (uint32_t x = 0; x < 64; ++x) {
        EXPECT_EQ(Word(kA + x * 4), kColour) << x;
        if (x < 63) {
            EXPECT_EQ(Word(kB - kPitch + x * 4), kColour) << x;
        }
    }
    EXPECT_EQ(Word(kA + 16), kColour);
    EXPECT_EQ(Word(kB - 4), 0x600DF00Du);
    EXPECT_TRUE(BUnchanged());
}

TEST_F(EngineAccessTest, WordsOutsideABufferAndLaterBuffersKeepTheirOwnRanges) {
    // The miniport's own words outside a buffer are not restricted.
    Feed({kFillValue, kColour, kFill, kB, kPitch32, Point(0, 0), Point(1, 1)});
    EXPECT_EQ(Word(kB), kColour);
    EXPECT_EQ(cp.FaultCount(), 0u);
    // Stepped: a buffer of A waits behind a buffer of B; each runs with its own ranges.
    cp.SetMode(CommandProcessor::Mode::Stepped);
    FeedBufferOfA({kFillValue, 0x0A0A0A0A, kFill, kB, kPitch32, Point(1, 0), Point(1, 1)});
    cp.BeginBuffer({{EngineAccessSpace::Local, kB, kAllocationBytes}});
    Feed({kFillValue, 0x0B0B0B0B, kFill, kB, kPitch32, Point(2, 0), Point(1, 1)});
    cp.EndBuffer();
    cp.Step(1000);
    EXPECT_EQ(Word(kB + 4), kPattern) << "A's fill into B refused";
    EXPECT_EQ(Word(kB + 8), 0x0B0B0B0Bu) << "B's own fill carried out";
    ASSERT_EQ(cp.FaultCount(), 1u);
    EXPECT_EQ(cp.Faults()[0].buffer, 1u);
}

} // namespace
