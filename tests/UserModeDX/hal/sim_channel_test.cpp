// The hardware-simulator channel: what each operation puts into the command record and which requests follow.
#include <string>
#include <vector>

#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/sim_channel_services.h"
#include "doubles/service_doubles.h"
#include "hal_fixture.h"
#include "support/stand_ins.h"

// This program stands in for the three operations the 3D engine calls; the tests call the real ones.
ORX_REAL_DECLARE(SimFrameMarker);
ORX_REAL_DECLARE(SimCommand3);
ORX_REAL_DECLARE(SimCommand4);

namespace {

// The fixture stores this in SimRegisterBlock, and the ten-register row expects it back as the
// second argument of command 8.
constexpr uint32_t kRegisterBlock = 0x31000;
constexpr uint32_t kServiceHandle = 0x5E5E;

// One request to the simulator as it arrived: the request kind and the command record at that moment.
struct Sent {
    // Equals kServiceHandle when the channel took the handle from the adapter-shared record, so
    // each comparison also checks which service was addressed.
    uint32_t handle;
    uint32_t kind;
    uint32_t command;
    std::vector<uint32_t> arguments; // the first four
    bool operator==(const Sent&) const = default;
};

// Fixture that wires one HAL context to a GPU record, an adapter-shared record and a command
// record, all of them members. The channel writes record_ through shared_.SimCommands, and the
// service hook copies it into sent_ at every simulator request.
class SimChannel : public orx_test::HalTest {
protected:
    void SetUp() override {
        orx_test::HalTest::SetUp();
        shared_.GpuCount = 1;
        shared_.RequestService = kServiceHandle;
        shared_.SimCommands = &record_;
        // Only with this value do requests go out. With 0 the command record is still filled, but
        // nothing is sent.
        gpu_.SimulatorWord = HW_SIMULATOR_FOLLOWS;
        gpu_.SimRegisterBlock = kRegisterBlock;
        // Distinct values, so that a register read shows which word landed where: the first gives
        // 0xA0, the tenth 0xA9.
        for (uint32_t i = 0; i < HW_SIM_READ_REGISTERS_MAX; ++i)
            gpu_.SimRegisterReadBack[i] = 0xA0 + i;
        adapter_.GpuInfo = &gpu_;
        adapter_.GpuCount = 1;
        hal_.Kind = HAL_CONTEXT_KIND_SHARED;
        hal_.Marker = HAL_CONTEXT_MARKER;
        hal_.AdapterShared = &shared_;
        hal_.HwAdapter = &adapter_;
        // Records simulator requests and then forwards them to the real double; other codes pass
        // straight through. The copy has to be taken here because the next command overwrites the
        // same record.
        orx_test::SetServiceHook([this](uint32_t handle, uint32_t code, void* in, uint32_t inLength, void* out,
                                        uint32_t outLength, uint32_t* returned) {
            if (code != UMD_REQUEST_SIMULATOR)
                return orx_test::RealServiceVideoIoctl(handle, code, in, inLength, out, outLength, returned);
            // Both buffers are ten 32-bit words. The first input word is the request kind, and the
            // second output word, when set to 1, turns the channel off.
            EXPECT_EQ(inLength, 40u);
            EXPECT_EQ(outLength, 40u);
            const auto* input = static_cast<const uint32_t*>(in);
            sent_.push_back(
                {handle, input[0], record_.Command, std::vector<uint32_t>(record_.Arguments, record_.Arguments + 4)});
            // The request has already been pushed, so sent_.size() is its number counted from 1.
            // The count restarts whenever Take empties the list.
            if (turnOffAt_ == sent_.size())
                static_cast<uint32_t*>(out)[1] = 1;
            return orx_test::RealServiceVideoIoctl(handle, code, in, inLength, out, outLength, returned);
        });
    }
    // The hook captures this, so it must go before the fixture does. The channel's off state
    // belongs to the process and would otherwise carry over into the next test.
    void TearDown() override {
        orx_test::SetServiceHook(nullptr);
        ResetSimChannel();
        orx_test::HalTest::TearDown();
    }
    // The two requests one command sends.
    static std::vector<Sent> Both(uint32_t command, std::vector<uint32_t> arguments) {
        // Pads with zeros, as an argument the command does not set is expected to read 0. That
        // holds because Take clears the record between commands.
        arguments.resize(4);
        return {{kServiceHandle, SIM_REQUEST_PREPARE, command, arguments},
                {kServiceHandle, SIM_REQUEST_RUN, command, arguments}};
    }
    // Hands over the requests seen so far and clears both the list and the command record, so
    // nothing left from one command shows up in the next.
    std::vector<Sent> Take() {
        std::vector<Sent> s;
        s.swap(sent_);
        record_ = {};
        return s;
    }

    SIM_COMMAND_RECORD record_{};
    ADAPTER_SHARED_RECORD shared_{};
    HW_GPU_INFO gpu_{};
    HW_ADAPTER adapter_{};
    HAL_CONTEXT hal_{};
    std::vector<Sent> sent_;
    size_t turnOffAt_ = 0; // the request (counted from 1) whose answer turns the channel off; 0 none
};

TEST_F(SimChannel, EachOperationWritesItsCommandAndSendsBothRequests) {
    const uint32_t dwords[] = {0x11, 0x22, 0x33};
    // One word more than the largest read; it stays 0 unless a read copies too much.
    uint32_t values[HW_SIM_READ_REGISTERS_MAX + 1] = {};
    struct Row {
        const char* what;
        std::function<uint32_t()> run;
        uint32_t result;
        std::vector<Sent> sent;
    };
    // Operations without a result use the comma operator to give 0. "END" must match whole: it
    // sends 0xFFFFFFFF, while "ENDS" is parsed as a number and gives 0. SimSendCommand sends the
    // record as it stands, here cleared, hence command 0.
    const Row rows[] = {
        {"frame marker END", [&] { return orx_real_SimFrameMarker(&hal_, "END"), 0u; }, 0, Both(5, {0xFFFFFFFF})},
        {"frame marker 12", [&] { return orx_real_SimFrameMarker(&hal_, "12"), 0u; }, 0, Both(5, {12})},
        {"frame marker ENDS is a number", [&] { return orx_real_SimFrameMarker(&hal_, "ENDS"), 0u; }, 0, Both(5, {0})},
        {"command 3", [&] { return orx_real_SimCommand3(&hal_), 0u; }, 0, Both(3, {0})},
        {"command 4", [&] { return orx_real_SimCommand4(&hal_), 0u; }, 0, Both(4, {0})},
        {"command 6", [&] { return SimCommand6(&hal_), 0u; }, 0, Both(6, {0})},
        {"three dwords", [&] { return SimSubmitDwords(&hal_, 3, dwords), 0u; }, 0, Both(2, {3, 0x11, 0x22, 0x33})},
        {"ten registers", [&] { return SimReadRegisters(&hal_, 10, values, 0x77); }, 1,
         Both(8, {10, kRegisterBlock, 0x77})},
        {"eleven registers", [&] { return SimReadRegisters(&hal_, 11, values, 0x77); }, 0, {}},
        {"the send itself", [&] { return SimSendCommand(&hal_); }, HAL_NOTHING_TO_DO, Both(0, {})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.run(), r.result);
        EXPECT_EQ(Take(), r.sent);
    }
    for (uint32_t i = 0; i < HW_SIM_READ_REGISTERS_MAX; ++i)
        EXPECT_EQ(values[i], 0xA0 + i);
    // The eleven-register row ran after the ten-register one, so this also shows that the refused
    // read wrote nothing here.
    EXPECT_EQ(values[HW_SIM_READ_REGISTERS_MAX], 0u) << "at most ten words copied";
}

TEST_F(SimChannel, WithoutASimulatorNothingIsSent) {
    uint32_t values[2] = {};
    // SimSendCommand answers 0 when it cannot send, unlike the HAL_NOTHING_TO_DO it gives after
    // sending.
    auto everything = [&] {
        orx_real_SimFrameMarker(&hal_, "1");
        orx_real_SimCommand3(&hal_);
        orx_real_SimCommand4(&hal_);
        SimCommand6(&hal_);
        SimSubmitDwords(&hal_, 2, values);
        EXPECT_EQ(SimSendCommand(&hal_), 0u);
    };
    // A Direct3D device context has no adapter-shared record.
    hal_.Kind = HAL_CONTEXT_KIND_DEVICE;
    // Kind stays HAL_CONTEXT_KIND_DEVICE to the end of the test, yet the record is written again
    // once the pointers are back. The pointers decide, not the kind.
    hal_.AdapterShared = nullptr;
    everything();
    EXPECT_EQ(SimReadRegisters(&hal_, 2, values, 0), 0u);
    EXPECT_TRUE(Take().empty());
    // A record without a command record.
    hal_.AdapterShared = &shared_;
    shared_.SimCommands = nullptr;
    everything();
    EXPECT_TRUE(Take().empty());
    // A simulator that does not follow this GPU: the record is written, no request goes out.
    shared_.SimCommands = &record_;
    gpu_.SimulatorWord = 0;
    orx_real_SimCommand4(&hal_);
    // Looks at sent_ directly, since Take would clear the record before its command is checked.
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(record_.Command, 4u);
}

TEST_F(SimChannel, ASecondOutputWordTurnsTheChannelOffForTheProcess) {
    // Request 2 is the run request of command 3, so both requests leave before the channel goes
    // off.
    turnOffAt_ = 2;
    orx_real_SimCommand3(&hal_);
    EXPECT_EQ(Take().size(), 2u) << "the run request still goes";
    EXPECT_EQ(SimChannelEnabled(), 0u);
    uint32_t values[1] = {};
    EXPECT_EQ(SimReadRegisters(&hal_, 1, values, 0), 0u);
    orx_real_SimFrameMarker(&hal_, "3");
    EXPECT_TRUE(Take().empty());

    // A second context of the process finds it off as well; the reset turns it on.
    HAL_CONTEXT other = hal_;
    SimCommand6(&other);
    EXPECT_TRUE(Take().empty());
    ResetSimChannel();
    // Must be cleared before the next read: that read sends two requests, and the second would
    // turn the channel off again.
    turnOffAt_ = 0;
    EXPECT_EQ(SimReadRegisters(&other, 1, values, 0), 1u);
    EXPECT_EQ(Take().size(), 2u);

    // Off after the first request: the read answers 0 although the registers were copied.
    turnOffAt_ = 1;
    EXPECT_EQ(SimReadRegisters(&hal_, 1, values, 0), 0u);
    EXPECT_EQ(values[0], 0xA0u);
}

TEST_F(SimChannel, ALongDwordRunGoesInSeveralCommands) {
    // The first argument word of each command holds the dword count, which leaves
    // SIM_COMMAND_ARGUMENT_WORDS - 1 for data. This length therefore needs two full commands and
    // one of 5 dwords.
    std::vector<uint32_t> dwords(2 * (SIM_COMMAND_ARGUMENT_WORDS - 1) + 5);
    for (uint32_t i = 0; i < dwords.size(); ++i)
        dwords[i] = i;
    SimSubmitDwords(&hal_, static_cast<uint32_t>(dwords.size()), dwords.data());
    const std::vector<Sent> sent = Take();
    // Three commands with two requests each; the odd indexes are the run requests.
    ASSERT_EQ(sent.size(), 6u);
    constexpr uint32_t kRun = SIM_COMMAND_ARGUMENT_WORDS - 1;
    EXPECT_EQ(sent[1], (Sent{kServiceHandle, SIM_REQUEST_RUN, 2, {kRun, 0, 1, 2}}));
    // Each dword equals its own index, so the second command must continue at kRun, with no dword
    // skipped or sent twice.
    EXPECT_EQ(sent[3], (Sent{kServiceHandle, SIM_REQUEST_RUN, 2, {kRun, kRun, kRun + 1, kRun + 2}}));
    EXPECT_EQ(sent[5], (Sent{kServiceHandle, SIM_REQUEST_RUN, 2, {5, 2 * kRun, 2 * kRun + 1, 2 * kRun + 2}}));
}

} // namespace
