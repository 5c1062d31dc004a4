// The user-settings requests: answers, results, registry writes and the settings words they update.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "hal_fixture.h"
#include "hw_fixture.h"
#include "platform/registry/registry.h"

// Sends user-settings requests to the real request function on a hand-built device context and
// checks each place an answer can land. A request goes in as an array of words, and its answer
// comes back as output words, a separate result, registry writes and changed settings words. Send
// prepares the buffers and returns the result, while Logged returns the registry writes and
// empties the log. The registry, the settings words and the log keep their contents between
// requests of one test, so the order of the requests matters.
ORX_REAL_DECLARE(ReadUserSettings);

namespace {

constexpr uint32_t kUntouched = 0xEEEEEEEE;
using Writes = std::vector<std::pair<std::string, uint32_t>>;

// Builds the smallest context the requests here work on: a device-kind context with its settings
// words and an adapter with one GPU.
class UserSettings : public orx_test::HalTest {
protected:
    void SetUp() override {
        orx_test::HalTest::SetUp();
        hal_.Marker = HAL_CONTEXT_MARKER;
        hal_.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal_.Settings = settings_;
        adapter_.GpuInfo = &gpu_;
        adapter_.GpuCount = 1;
        hal_.HwAdapter = &adapter_;
        plat::reg::CreateKey(plat::reg::kAdapterDeviceKey);
        // Emptied after the key is created, so the first Logged call returns only what a request
        // wrote.
        plat::reg::ClearWriteLog();
    }

    // Sends {command, flags, value, extra...}; the output starts as kUntouched words.
    int32_t Send(std::vector<uint32_t> input) {
        // Pads short inputs with zeros to the full record size, so a row needs to name only the
        // words it cares about.
        input.resize(USER_SETTINGS_WORDS);
        std::fill(std::begin(out_), std::end(out_), kUntouched);
        // No test expects 0x77 as a result, so seeing it means the request wrote none.
        int32_t result = 0x77;
        USER_SETTINGS_REQUEST request{input.data(), out_, 0, &result};
        // The function returns 0 even for a refused command; the outcome is reported only through
        // the result pointer.
        EXPECT_EQ(orx_real_ReadUserSettings(&hal_, &request), 0u);
        return result;
    }
    std::vector<uint32_t> Output(size_t words) const { return {out_, out_ + words}; }
    // Checks that an answer did not run past its own words. With first at 0 it says that nothing
    // was written at all.
    bool OutputUntouchedFrom(size_t first) const {
        return std::all_of(out_ + first, out_ + USER_SETTINGS_WORDS, [](uint32_t w) { return w == kUntouched; });
    }
    static Writes Logged() {
        Writes writes;
        for (const auto& w : plat::reg::WriteLog()) {
            uint32_t value = 0;
            // Copies at most four bytes into a zeroed word, so a shorter or empty value cannot
            // cause a read past its data.
            std::memcpy(&value, w.data.data(), std::min<size_t>(4, w.data.size()));
            writes.emplace_back(w.name, value);
        }
        // Clearing here makes each call return just the writes made since the previous one.
        plat::reg::ClearWriteLog();
        return writes;
    }

    uint32_t settings_[DRIVER_SETTINGS_WORDS]{};
    uint32_t out_[USER_SETTINGS_WORDS]{};
    HW_GPU_INFO gpu_{};
    HW_ADAPTER adapter_{};
    HAL_CONTEXT hal_{};
};

TEST_F(UserSettings, CommandsAnswerReadAndWriteByTheirFlags) {
    // Vsync has a registry value, which the read returns; VsyncOGL has none, so its read falls
    // back to the settings word 0x55.
    orx_test::SetSetting("VKTDW_Vsync", 7);
    orx_test::SetSetting("VKTDW_MultiSampleCountOGL", 4);
    orx_test::SetSetting("VKTDW_ForceZDepth", 24);
    settings_[DS_VKTDW_VsyncOGL] = 0x55; // no registry value: the settings word answers
    settings_[DS_VKTDW_AutoZClear] = 0x40000000;
    settings_[DS_VKTDW_MipmapLOD] = 3;
    struct Row {
        std::vector<uint32_t> input;
        int32_t result;
        std::vector<uint32_t> output; // the words written; the rest stay untouched
        Writes writes;
    };
    // The rows run in order on shared state. Command 10 with flag 2 must read VsyncOGL as 0x55
    // before command 11 writes 9 to it, and the two resets by command 4 come last because they
    // overwrite the values the reads depend on. Where a setting has an OGL twin, flag 1 picks the
    // plain name and flag 2 the OGL one; with both set, as in flags 3, the plain one is used.
    // Flags 0 gives result 0 and no output for the commands that need a choice.
    const Row rows[] = {
        {{2, 1}, -1, {}, {}},
        {{21, 1}, -1, {}, {}},
        {{0, 0}, 1, {3, 1, 1}, {}},
        {{1, 1}, 1, {0x1B097, 0xF50C, 0}, {}},
        {{1, 3}, 1, {0x1B097, 0xF50C, 0}, {}},
        {{1, 2}, 1, {5, 0x400, 0}, {}},
        {{1, 0}, 0, {}, {}},
        {{10, 1}, 1, {2, 7}, {}},
        {{10, 2}, 1, {2, 0x55}, {}},
        {{10, 0}, 0, {}, {}},
        {{11, 2, 9}, 1, {}, {{"VKTDW_VsyncOGL", 9}}},
        {{13, 2, 5}, 1, {}, {{"VKTDW_FastTriLinear", 5}}},
        {{16, 1}, 1, {1, 0x40000000, 0}, {}},
        {{20, 2}, 1, {6, 1}, {}},
        {{20, 0}, 0, {}, {}},
        {{22, 2}, 1, {6, 4, 0x80000005}, {}},
        {{25, 1, 16}, 1, {}, {{"VKTDW_AnisotropicFilter", 16}}},
        {{30, 1}, 1, {5, 3, 0, 8}, {}},
        {{32, 1}, 1, {6, 24, 0x80000007}, {}},
        {{32, 2}, 1, {6, 24, 7}, {}},
        {{103, 0}, 1, {1, 0}, {}},
        {{105, 0}, 1, {0}, {}},
        {{4, 2},
         1,
         {},
         {{"VKTDW_VsyncOGL", 0x80000000},
          {"VKTDW_MipmapLODOGL", 0x40000000},
          {"VKTDW_AnisotropicFilterOGL", 0x80000000}}},
        {{4, 3},
         1,
         {},
         {{"VKTDW_Vsync", 0x80000000},
          {"VKTDW_FastTriLinear", 0x40000000},
          {"VKTDW_AutoDClear", 0x40000000},
          {"VKTDW_AutoZClear", 0x40000000},
          {"VKTDW_MultiSampleCount", 0x80000000},
          {"VKTDW_AnisotropicFilter", 0x80000000},
          {"VKTDW_PerPixelGamma", 0x80000000},
          {"VKTDW_MipmapLOD", 0x40000000},
          {"VKTDW_ForceZDepth", 0x80000000}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "command " << r.input[0] << " flags " << r.input[1]);
        EXPECT_EQ(Send(r.input), r.result);
        EXPECT_EQ(Output(r.output.size()), r.output);
        // Together with the line above this covers the whole output record, so a row with an empty
        // list demands that no word was written.
        EXPECT_TRUE(OutputUntouchedFrom(r.output.size()));
        EXPECT_EQ(Logged(), r.writes);
    }
    // Writes reach the settings words as well as the registry.
    EXPECT_EQ(settings_[DS_VKTDW_VsyncOGL], 0x80000000u);
    // The earlier row wrote 5 here, and the reset with flags 3 then replaced it; likewise VsyncOGL
    // went from 9 to 0x80000000 in the reset with flags 2.
    EXPECT_EQ(settings_[DS_VKTDW_FastTriLinear], 0x40000000u);
    EXPECT_EQ(settings_[DS_VKTDW_AnisotropicFilter], 0x80000000u);
    EXPECT_EQ(settings_[DS_VKTDW_ForceZDepth], 0x80000000u);
}

// A missing output is reported as -1 through the result. Without a result pointer, or without any
// request, there is nowhere to report to, and the call must simply return 0.
TEST_F(UserSettings, ARequestWithoutRecordsAnswersMinusOne) {
    int32_t result = 0x77;
    uint32_t input[USER_SETTINGS_WORDS] = {0};
    USER_SETTINGS_REQUEST noOutput{input, nullptr, 0, &result};
    EXPECT_EQ(orx_real_ReadUserSettings(&hal_, &noOutput), 0u);
    EXPECT_EQ(result, -1);
    USER_SETTINGS_REQUEST noResult{input, out_, 0, nullptr};
    EXPECT_EQ(orx_real_ReadUserSettings(&hal_, &noResult), 0u);
    EXPECT_EQ(orx_real_ReadUserSettings(&hal_, nullptr), 0u);
}

TEST_F(UserSettings, MultiGpuModeReadsAndWritesItsTwoValues) {
    // Without the multi-GPU enable the mode reads 0 whatever the values hold.
    orx_test::SetSetting("VKTDW_FORCE_DEFAULTMODE", 1);
    orx_test::SetSetting("VKTDW_DEFAULT_MULTIG_MODE", 2);
    EXPECT_EQ(Send({101, 0}), 1);
    EXPECT_EQ(out_[0], 0u);

    settings_[DS_MultiGpuEnable] = 1;
    struct Row {
        uint32_t force, mode, answer;
    };
    // With force at 0 the answer is 16 whatever the mode holds, here 3. With force at 1 the stored
    // modes 1, 2 and 3 read as 32, 64 and 512, and both 0 and the unknown 9 read as 256.
    for (const Row r : {Row{0, 3, 16}, Row{1, 1, 32}, Row{1, 2, 64}, Row{1, 3, 512}, Row{1, 0, 256}, Row{1, 9, 256}}) {
        SCOPED_TRACE(r.answer);
        orx_test::SetSetting("VKTDW_FORCE_DEFAULTMODE", r.force);
        orx_test::SetSetting("VKTDW_DEFAULT_MULTIG_MODE", r.mode);
        EXPECT_EQ(Send({101, 0}), 1);
        EXPECT_EQ(out_[0], r.answer);
    }

    // A change writes the two values; the refused mode request goes out only as the enable says.
    struct Change {
        uint32_t enable, mode;
        Writes writes;
        // True when the requested state disagrees with the enable: a nonzero mode while it is off,
        // or mode 0 while it is on. Mode 0 writes no registry value either way.
        bool requestSent;
    };
    const Change changes[] = {
        {1, 16, {{"VKTDW_FORCE_DEFAULTMODE", 0}}, false},
        {0, 16, {{"VKTDW_FORCE_DEFAULTMODE", 0}}, true},
        {1, 32, {{"VKTDW_FORCE_DEFAULTMODE", 1}, {"VKTDW_DEFAULT_MULTIG_MODE", 1}}, false},
        {1, 64, {{"VKTDW_FORCE_DEFAULTMODE", 1}, {"VKTDW_DEFAULT_MULTIG_MODE", 2}}, false},
        {1, 512, {{"VKTDW_FORCE_DEFAULTMODE", 1}, {"VKTDW_DEFAULT_MULTIG_MODE", 3}}, false},
        {1, 256, {{"VKTDW_FORCE_DEFAULTMODE", 1}, {"VKTDW_DEFAULT_MULTIG_MODE", 0}}, false},
        {1, 0, {}, true},
        {0, 0, {}, false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(::testing::Message() << "enable " << c.enable << " mode " << c.mode);
        settings_[DS_MultiGpuEnable] = c.enable;
        // Forgets earlier request codes, so the list below belongs to this change alone.
        ResetRequestServiceState();
        EXPECT_EQ(Send({102, c.mode}), 1);
        EXPECT_EQ(Logged(), c.writes);
        EXPECT_EQ(UnservedRequestCodes(),
                  c.requestSent ? std::vector<uint32_t>{UMD_REQUEST_MULTI_GPU_MODE} : std::vector<uint32_t>{});
        // Reading back needs the enable, without which the mode reads 0, and a nonzero mode, since
        // mode 0 stores nothing. Mode 64, for example, is stored as force 1 and mode 2, which read
        // as 64 again.
        if (c.enable && c.mode) {
            EXPECT_EQ(Send({101, 0}), 1);
            EXPECT_EQ(out_[0], c.mode) << "the change reads back";
        }
    }
}

TEST_F(UserSettings, LoadGraphChangeAndQueryRoundTrip) {
    // The first word packs three settings: 0x00201102 holds graph type 0x102 in its low bits, the
    // enable bit 0x1000 and period 0x20 in the upper half.
    std::vector<uint32_t> change{107, 0x0020'1000 | 0x0102};
    for (uint32_t i = 0; i < 13; ++i)
        change.push_back(0x100 + i);
    EXPECT_EQ(Send(change), 1);
    const Writes writes = Logged();
    // Three writes come from the packed word and 13 from the values after it. The last of those is
    // 0x100 + 12 = 0x10C.
    ASSERT_EQ(writes.size(), 16u);
    EXPECT_EQ(writes[0], (std::pair<std::string, uint32_t>{"VKTDW_GPULOAD_GraphType", 0x102}));
    EXPECT_EQ(writes[1], (std::pair<std::string, uint32_t>{"VKTDW_GPULOAD_Enabled", 1}));
    EXPECT_EQ(writes[2], (std::pair<std::string, uint32_t>{"VKTDW_GPULOAD_Period", 0x20}));
    EXPECT_EQ(writes[15], (std::pair<std::string, uint32_t>{"VKT_GPULOAD_Rect1_BOTTOM", 0x10C}));
    EXPECT_EQ(settings_[DS_VKTDW_GPULOAD_Enabled], 1u);
    // The sixth of the 13 values, 0x100 + 5.
    EXPECT_EQ(settings_[DS_VKT_GPULOAD_Rect0_LEFT], 0x105u);

    EXPECT_EQ(Send({106, 0}), 1);
    // The query answers in the layout of the change, so the expected words are the change without
    // its command number: one packed word and 13 values.
    std::vector<uint32_t> expected(change.begin() + 1, change.end());
    EXPECT_EQ(Output(14), expected);

    // Disabled: the enable bit is not answered.
    change[1] = 0x0003'0101;
    EXPECT_EQ(Send(change), 1);
    EXPECT_EQ(Send({106, 0}), 1);
    EXPECT_EQ(out_[0], 0x0003'0101u);
    EXPECT_EQ(settings_[DS_VKTDW_GPULOAD_Enabled], 0u);
}

// Command 100 answers 21 when the chip type, the shared record and both GPU identities all fit,
// and 2 otherwise.
TEST_F(UserSettings, MultiGpuKindNeedsTwoMatchingGpusOfAFullEngineChip) {
    ADAPTER_SHARED_RECORD shared{};
    shared.GpuCount = 2;
    const ADAPTER_GPU_IDENTITY same{0x8E21, 3, 256u << 20, {1, 2, 3}};
    struct Row {
        const char* what;
        uint32_t chip;
        bool withShared;
        ADAPTER_GPU_IDENTITY second;
        uint32_t kind;
    };
    // Returns a copy of the common identity with one change applied, so a row that uses it differs
    // from the matched pair in a single field and shows that this field alone decides.
    auto differ = [&](auto change) {
        ADAPTER_GPU_IDENTITY id = same;
        change(id);
        return id;
    };
    const Row rows[] = {
        {"matched pair", HW_CHIP_SECOND_BIOS, true, same, 21},
        {"matched pair, the other full-engine chip", HW_CHIP_FIRST_BIOS, true, same, 21},
        {"another chip", HW_CHIP_AGP_PROBED_MEMORY, true, same, 2},
        {"no adapter-shared record", HW_CHIP_SECOND_BIOS, false, same, 2},
        {"revision differs", HW_CHIP_SECOND_BIOS, true, differ([](auto& id) { id.RevisionWord = 4; }), 2},
        {"device differs", HW_CHIP_SECOND_BIOS, true, differ([](auto& id) { id.DeviceWord = 0x8E22; }), 2},
        {"memory differs", HW_CHIP_SECOND_BIOS, true, differ([](auto& id) { id.MemoryBytes = 512u << 20; }), 2},
        {"a configuration word differs", HW_CHIP_SECOND_BIOS, true, differ([](auto& id) { id.ConfigWords[2] = 9; }), 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        gpu_.Head.ChipType = r.chip;
        // Both identities are written afresh for each row, so a difference from the row before
        // cannot linger.
        shared.GpuIdentity[0] = same;
        shared.GpuIdentity[1] = r.second;
        hal_.AdapterShared = r.withShared ? &shared : nullptr;
        EXPECT_EQ(Send({100, 0}), 1);
        EXPECT_EQ(Output(1), std::vector<uint32_t>{r.kind});
    }
    // Two GPUs of 128 MB each do not count as a pair.
    gpu_.Head.ChipType = HW_CHIP_SECOND_BIOS;
    hal_.AdapterShared = &shared;
    shared.GpuIdentity[0].MemoryBytes = shared.GpuIdentity[1].MemoryBytes = 128u << 20;
    EXPECT_EQ(Send({100, 0}), 1);
    EXPECT_EQ(out_[0], 2u);
}

} // namespace
