// The adapter model's logs stay bounded over a long run: they keep at least the last kLogKeep entries in
// order, never more than twice that, and count the entries they let go.
#include <gtest/gtest.h>

#include "platform/adapter/command_processor.h"
#include "platform/kernel/hal_io.h"
#include "platform/kernel/ntddk.h"
#include "support/kernel_fixture.h"

namespace {

using plat::adapter::CommandProcessor;
using plat::adapter::kLogKeep;
using plat::adapter::RegisterModel;

using BoundedLogTest = orx_test::KernelTest;

// Writes far more entries than the logs may hold and checks what remains. Every write carries its
// own sequence number as its value, so an entry's value tells its place in the whole run, and the
// kept size plus the dropped count must equal the number of writes. The first test covers the
// register model's logs, the second those of the command processor attached to such a model.
constexpr uint32_t kPlainRegister = 0x8540;      // a plain MMIO register
constexpr uint32_t kRegisterPacket = 0x90000000; // one register, count 1
// ORed into the low bits of the packet header, giving 0x90001FD0.
constexpr uint32_t kEngineRegister = 0x1FD0;

TEST_F(BoundedLogTest, RegisterLogsKeepTheLastEntriesAndCountTheRest) {
    RegisterModel model;
    // More than twice the upper bound, so entries must be dropped; the odd 7 keeps the run from
    // ending on an exact multiple of kLogKeep.
    const uint32_t writes = static_cast<uint32_t>(5 * kLogKeep + 7);
    for (uint32_t i = 0; i < writes; ++i)
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(model.Window() + kPlainRegister), i);
    // Stops the test here if too little was kept, since back() and front() need a log that is not
    // empty.
    ASSERT_GE(model.Log().size(), kLogKeep);
    EXPECT_LE(model.Log().size(), 2 * kLogKeep);
    EXPECT_EQ(model.Log().size() + model.LogDropped(), writes) << "every access counted";
    EXPECT_EQ(model.Log().back().value, writes - 1) << "the newest entry is last";
    // Values count up from 0, so after 10 dropped entries the oldest one left would hold 10.
    EXPECT_EQ(model.Log().front().value, model.LogDropped()) << "the oldest kept follows the dropped ones";
    ASSERT_LE(model.MmioWriteLog().size(), 2 * kLogKeep);
    EXPECT_EQ(model.MmioWriteLog().size() + model.MmioWritesDropped(), writes);
    EXPECT_EQ(model.MmioWriteLog().back().value, writes - 1);
    ASSERT_LE(model.Events().size(), 2 * kLogKeep);
    EXPECT_EQ(model.Events().size() + model.EventsDropped(), writes);
    // An event names its access among all that were logged.
    const auto& last = model.Events().back();
    // The access number counts from the start of the run and does not shift when entries are
    // dropped. Subtracting LogDropped() turns it into a position: access 12 with 10 dropped is
    // element 2.
    EXPECT_EQ(last.access, writes - 1);
    EXPECT_EQ(model.Log()[last.access - model.LogDropped()].value, last.value);

    model.ClearLog();
    EXPECT_TRUE(model.Log().empty());
    EXPECT_EQ(model.LogDropped(), 0u);
    EXPECT_EQ(model.EventsDropped(), 0u);
    EXPECT_EQ(model.MmioWritesDropped(), 0u);
}

TEST_F(BoundedLogTest, CommandLogsKeepTheLastEntriesAndCountTheRest) {
    RegisterModel model;
    CommandProcessor cp(model, false);
    const uint32_t packets = static_cast<uint32_t>(3 * kLogKeep + 5);
    // A packet takes two Decode calls, the header and then the value, but makes one register
    // write.
    for (uint32_t i = 0; i < packets; ++i) {
        cp.Decode(kRegisterPacket | kEngineRegister);
        cp.Decode(i);
    }
    ASSERT_GE(cp.RegisterWrites().size(), kLogKeep);
    EXPECT_LE(cp.RegisterWrites().size(), 2 * kLogKeep);
    EXPECT_EQ(cp.RegisterWrites().size() + cp.RegisterWritesDropped(), packets);
    EXPECT_EQ(cp.RegisterWrites().back().value, packets - 1);
    EXPECT_EQ(cp.EngineRegister(kEngineRegister), packets - 1);

    // The stream log, fed through the command window.
    const uint32_t words = static_cast<uint32_t>(3 * kLogKeep);
    // These writes pass through the model's window, so they land in both the stream and the
    // model's own log. The packets above went straight to Decode and are not part of the stream
    // count.
    for (uint32_t i = 0; i < words; ++i)
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(model.Window() + plat::adapter::kCommandWindowFirst),
                             0xE0000000u | i);
    ASSERT_LE(cp.Stream().size(), 2 * kLogKeep);
    // Words and offsets are parallel lists and have to be trimmed together.
    EXPECT_EQ(cp.Stream().size(), cp.StreamOffsets().size());
    EXPECT_EQ(cp.Stream().size() + cp.StreamDropped(), words);
    EXPECT_EQ(cp.Stream().back(), 0xE0000000u | (words - 1));
    ASSERT_LE(model.Log().size(), 2 * kLogKeep) << "the register model's log of the same writes";

    cp.ClearDecoded();
    cp.ClearStream();
    EXPECT_EQ(cp.RegisterWritesDropped(), 0u);
    EXPECT_EQ(cp.StreamDropped(), 0u);
}

} // namespace
