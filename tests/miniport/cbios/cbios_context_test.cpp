// Creation of the emulated BIOS, the choice of back-end and the slot wrappers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace cbios_test {
namespace {

// Calls every slot wrapper once with harmless arguments and names those that answered 2.
std::set<std::string> WrappersAnsweringNoOperation(CBIOS_CONTEXT* c) {
    std::set<std::string> out;
    // Adds a name only when the answer equals CBIOS_CALL_NO_OPERATION. Every other answer, a
    // refusal included, counts as a filled slot, so the arguments below need not succeed.
    auto note = [&out](const char* name, ULONG result) {
        if (result == CBIOS_CALL_NO_OPERATION) {
            out.insert(name);
        }
    };
    CBIOS_REG_PACKET packet{0x4F14, 0x8006, 0, 0, 0, 0, 0};
    note("Int10", CbiosCallInt10(c, &packet));
    // The null argument leaves the stored post words of the context as they are, so this call only
    // probes the slot.
    note("Post", CbiosCallPost(c, nullptr));
    UCHAR buffer[8] = {};
    CBIOS_EDID_REQUEST edid{0, buffer, sizeof buffer};
    note("ReadEdid", CbiosCallReadEdid(c, &edid));
    CBIOS_I2C_REQUEST i2c{0, 0x6F, 0, buffer, sizeof buffer, 0};
    note("I2CRead", CbiosCallI2CRead(c, &i2c));
    note("I2CWrite", CbiosCallI2CWrite(c, &i2c));
    ULONG kind = 0;
    note("GetDeviceKind", CbiosCallGetDeviceKind(c, &kind, 0x200));
    ULONG format = 0;
    note("FindDeviceTiming", CbiosCallFindDeviceTiming(c, 1280, 720, 0x1000, &format));
    note("SetClock", CbiosCallSetClock(c, 2500000, 0, 0));
    ULONG frequency = 0;
    note("GetClock", CbiosCallGetClock(c, &frequency, 0));
    note("SetIgaTiming", CbiosCallSetIgaTiming(c, 1024, 768, 60, 0));
    note("DetectDevice", CbiosCallDetectDevice(c, 0x1));
    note("SenseDevice", CbiosCallSenseDevice(c, 0x1));
    // Destroy comes last so that no other wrapper runs on a context that has already been torn
    // down.
    note("Destroy", CbiosCallDestroy(c));
    return out;
}

// Expected set for a context whose slot table is empty. The strings must match those passed to
// note above, because the sets are compared by name.
const std::set<std::string> kAllWrappers = {
    "Int10",    "Post",     "ReadEdid",     "I2CRead",      "I2CWrite",    "GetDeviceKind", "FindDeviceTiming",
    "SetClock", "GetClock", "SetIgaTiming", "DetectDevice", "SenseDevice", "Destroy"};

// The entries are positional and must follow the member order of CBIOS_OPS. Two functions of the
// same signature put in the wrong order would still compile and show up only as a failed
// comparison.
CBIOS_OPS OpsA() {
    return {CbiosInt10,       CbiosPost,         CbiosScanRegisters,    CbiosReadEdid,
            CbiosI2CRead,     CbiosI2CWrite,     CbiosGetDeviceKind,    CbiosFindDeviceTiming,
            CbiosSetClock,    CbiosGetClock,     CbiosDestroy,          CbiosDetectDevice,
            CbiosSenseDevice, CbiosSetIgaTiming, CbiosValidateModePair, CbiosGetDeviceCeaTiming,
            CbiosGetCeaTiming};
}
// Slots not assigned here stay null through the empty initialiser. That covers the I2C pair, the
// device kind and the device timing search, which are the four wrappers expected to answer 2, and
// also the two CEA timing slots, which the helper above does not probe.
CBIOS_OPS OpsB() {
    CBIOS_OPS ops{};
    ops.pfnInt10 = CbiosInt10_B, ops.pfnPost = CbiosPost_B, ops.pfnScanRegisters = CbiosScanRegisters;
    ops.pfnReadEdid = CbiosReadEdid_B, ops.pfnSetClock = CbiosSetClock_B, ops.pfnGetClock = CbiosGetClock_B;
    ops.pfnDestroy = CbiosDestroy_B, ops.pfnDetectDevice = CbiosDetectDevice_B;
    ops.pfnSenseDevice = CbiosSenseDevice_B, ops.pfnSetIgaTiming = CbiosSetIgaTiming_B;
    ops.pfnValidateModePair = CbiosValidateModePair_B;
    return ops;
}
// Shares the Destroy function with B and the register scan with A and B. Unlike B it has no detect
// or sense slot, so two more wrappers answer 2.
CBIOS_OPS OpsC() {
    CBIOS_OPS ops{};
    ops.pfnInt10 = CbiosInt10_C, ops.pfnPost = CbiosPost_C, ops.pfnScanRegisters = CbiosScanRegisters;
    ops.pfnReadEdid = CbiosReadEdid_C, ops.pfnSetClock = CbiosSetClock_C, ops.pfnGetClock = CbiosGetClock_C;
    ops.pfnDestroy = CbiosDestroy_B, ops.pfnSetIgaTiming = CbiosSetIgaTiming_C;
    ops.pfnValidateModePair = CbiosValidateModePair_C;
    return ops;
}
// Only two slots are filled, so the other eleven wrappers probed above must answer 2.
CBIOS_OPS OpsD() {
    CBIOS_OPS ops{};
    ops.pfnInt10 = CbiosInt10_D, ops.pfnPost = CbiosPost_D;
    return ops;
}

// Compares the tables byte by byte, so slots the wrapper helper never calls, such as the register
// scan and the mode pair check, are covered too. This needs a table without padding, whose bytes
// could differ between equal tables.
bool SameOps(const CBIOS_OPS& a, const CBIOS_OPS& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The chip is decisive for 0x3122 and 0x900F: the latter gives the C table under family 9 as well
// as 11. The remaining chips are told apart by family alone, 11 giving A, 9 giving B and 10
// leaving the table empty.
TEST_F(CbiosTest, ChipAndFamilyChooseTheBackEndAndItsSlots) {
    struct Case {
        ULONG chip, family;
        CBIOS_OPS ops;
        std::set<std::string> answeringTwo;
    };
    const Case cases[] = {
        {0x3122,
         11,
         OpsD(),
         {"ReadEdid", "I2CRead", "I2CWrite", "GetDeviceKind", "FindDeviceTiming", "SetClock", "GetClock",
          "SetIgaTiming", "DetectDevice", "SenseDevice", "Destroy"}},
        {0x900F,
         9,
         OpsC(),
         {"I2CRead", "I2CWrite", "GetDeviceKind", "FindDeviceTiming", "DetectDevice", "SenseDevice"}},
        {0x900F,
         11,
         OpsC(),
         {"I2CRead", "I2CWrite", "GetDeviceKind", "FindDeviceTiming", "DetectDevice", "SenseDevice"}},
        {0x8E00, 11, OpsA(), {}},
        {0x1234, 11, OpsA(), {}},
        {0x8E00, 9, OpsB(), {"I2CRead", "I2CWrite", "GetDeviceKind", "FindDeviceTiming"}},
        {0x8E00, 10, CBIOS_OPS{}, kAllWrappers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "chip 0x" << c.chip << std::dec << " family " << c.family);
        *ctx = CBIOS_CONTEXT{};
        // The assignment above wiped the whole context, so the register windows and the identity
        // must be set again before CbiosCreate reads them to choose a table.
        ctx->pMmioBase = model.Window();
        ctx->pVgaBase = model.Window() + plat::adapter::kVgaMirrorOffset;
        ctx->ulChipId = c.chip;
        ctx->ulFamily = c.family;
        // The image pointer is null although the length is not. Creation must still answer 0, even
        // for family 10, which gets no slots.
        CBIOS_ROM_REF rom{nullptr, 0x10000};
        EXPECT_EQ(CbiosCreate(ctx.get(), &rom), 0u);
        EXPECT_TRUE(SameOps(ctx->ops, c.ops));
        // Checked after the table comparison because the helper ends by calling Destroy on this
        // context.
        EXPECT_EQ(WrappersAnsweringNoOperation(ctx.get()), c.answeringTwo);
    }
}

TEST_F(CbiosTest, WithoutBackEndEveryPacketWordComesBackUnchanged) {
    Create(BackEnd::None);
    // The words after the function code differ from one another, so a swapped word would show as
    // well as an overwritten one.
    const CBIOS_REG_PACKET before{0x4F14, 0x0000, 3, 4, 5, 6, 7};
    CBIOS_REG_PACKET packet = before;
    EXPECT_EQ(CbiosCallInt10(ctx.get(), &packet), CBIOS_CALL_NO_OPERATION);
    EXPECT_EQ(std::memcmp(&packet, &before, sizeof packet), 0);
    EXPECT_TRUE(model.Log().empty()) << "no register was touched";
}

struct PostSeen {
    int runs = 0;
    ULONG restore = 0, second = 0;
};
// Kept at namespace scope because the slot is a plain function pointer and the function put there
// cannot capture test state.
PostSeen g_postSeen;
// Copies the context fields at the moment the slot runs. Reading them only after the call could
// not tell whether the wrapper stored them before or after running the post.
void RecordingPost(CBIOS_CONTEXT* c) {
    ++g_postSeen.runs;
    g_postSeen.restore = c->bRestoreRegisters;
    g_postSeen.second = c->ulPostArg1;
}

TEST_F(CbiosTest, PostStoresItsArgumentBeforeRunningAndEvenWithoutPost) {
    Create(BackEnd::None);
    const CBIOS_POST_ARGS args{1, 0x1234};
    EXPECT_EQ(CbiosCallPost(ctx.get(), &args), CBIOS_CALL_NO_OPERATION);
    EXPECT_EQ(ctx->bRestoreRegisters, 1u);
    EXPECT_EQ(ctx->ulPostArg1, 0x1234u);

    // The record outlives a single test, so it is cleared here to make the run counts below start
    // from zero.
    g_postSeen = {};
    ctx->ops.pfnPost = RecordingPost;
    // Both words differ from the first call's 1 and 0x1234, so values left over from that call
    // would be noticed.
    const CBIOS_POST_ARGS next{0, 0x55};
    EXPECT_EQ(CbiosCallPost(ctx.get(), &next), CBIOS_CALL_OK);
    EXPECT_EQ(g_postSeen.runs, 1);
    EXPECT_EQ(g_postSeen.restore, 0u);
    EXPECT_EQ(g_postSeen.second, 0x55u);
    // Without an argument the stored words stay.
    EXPECT_EQ(CbiosCallPost(ctx.get(), nullptr), CBIOS_CALL_OK);
    EXPECT_EQ(g_postSeen.runs, 2);
    EXPECT_EQ(g_postSeen.second, 0x55u);
}

TEST_F(CbiosTest, DeviceKindOfEachDevice) {
    Create(BackEnd::A);
    struct Case {
        ULONG device, result, kind;
    };
    // Refused devices answer 3 and still have the kind cleared to 0. Bit 0x4000 is refused here
    // although the timing search further down accepts it as port 3.
    const Case cases[] = {{0x200, 0, 1}, {0x1000, 0, 2}, {0x2000, 0, 2}, {0x4000, 3, 0}, {0x1, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device 0x" << std::hex << c.device);
        ULONG kind = 0x77; // preset: the operation clears it
        EXPECT_EQ(CbiosCallGetDeviceKind(ctx.get(), &kind, c.device), c.result);
        EXPECT_EQ(kind, c.kind);
    }
}

TEST_F(CbiosTest, EdidAndI2CReadsZeroExactlyTheirLengthAndPassTheResultOn) {
    Create(BackEnd::A);
    struct Case {
        bool edid;
        ULONG transaction; // what the bus transaction answers
        ULONG expected;
    };
    // The two transactions report in opposite ways. For EDID, 1 means success and becomes 0, while
    // 0 becomes 3; an I2C read answer is handed on as it is, so 0 is success and 5 stays 5.
    const Case cases[] = {{true, 1, 0}, {true, 0, 3}, {false, 0, 0}, {false, 3, 3}, {false, 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.edid ? "edid " : "i2c ") << c.transaction);
        Reset();
        std::array<UCHAR, 16> buffer;
        buffer.fill(0xAA);
        // Shorter than the 16-byte buffer, so bytes 11 to 15 act as a guard that must keep 0xAA.
        constexpr ULONG kLength = 11;
        ULONG result = 0;
        if (c.edid) {
            Record().ddcReadResult = c.transaction;
            CBIOS_EDID_REQUEST request{2, buffer.data(), kLength};
            result = CbiosCallReadEdid(ctx.get(), &request);
        } else {
            Record().i2cReadResult = c.transaction;
            CBIOS_I2C_REQUEST request{1, 0x6F, 0x51, buffer.data(), kLength, 1};
            result = CbiosCallI2CRead(ctx.get(), &request);
        }
        EXPECT_EQ(result, c.expected);
        // The snapshot is taken when the transaction is called, so its size also proves that the
        // requested length of 11 was passed on.
        ASSERT_EQ(Record().bufferAtCall.size(), kLength);
        for (UCHAR b : Record().bufferAtCall) {
            EXPECT_EQ(b, 0) << "zeroed before the transaction";
        }
        for (ULONG i = kLength; i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], 0xAA) << "byte " << i << " lies beyond the length";
        }
    }
}

TEST_F(CbiosTest, I2CReadOfLengthZeroIsRefusedWithoutBusAccess) {
    Create(BackEnd::A);
    std::array<UCHAR, 4> buffer;
    buffer.fill(0xAA);
    // The buffer is valid and only the length is 0, so the refusal can come from nothing else.
    CBIOS_I2C_REQUEST request{1, 0x6F, 0, buffer.data(), 0, 1};
    EXPECT_EQ(CbiosCallI2CRead(ctx.get(), &request), 3u);
    EXPECT_TRUE(Record().calls.empty());
    for (UCHAR b : buffer) {
        EXPECT_EQ(b, 0xAA);
    }
    EXPECT_TRUE(model.Log().empty());
}

TEST_F(CbiosTest, I2CWriteMapsTheTransactionResult) {
    Create(BackEnd::A);
    UCHAR data[2] = {0x51, 0x82};
    // A write does not hand the answer on as a read does: transaction answer 1 becomes 0, and 0
    // becomes 3.
    for (auto [transaction, expected] : {std::pair<ULONG, ULONG>{1, 0}, {0, 3}}) {
        Record().i2cWriteResult = transaction;
        CBIOS_I2C_REQUEST request{1, 0x6E, 0x51, data, 2, 0};
        EXPECT_EQ(CbiosCallI2CWrite(ctx.get(), &request), expected);
    }
    EXPECT_EQ(Record().calls.back(), "I2CWriteBytes 1 0x6e 0x51 2");
}

TEST_F(CbiosTest, FindDeviceTimingSearchesThePortOfEachHdmiBit) {
    Create(BackEnd::A);
    // Port order does not follow bit order: 0x200 is the lowest bit but belongs to port 2, so the
    // port cannot be derived by shifting.
    const std::pair<ULONG, int> ports[] = {{0x1000, 0}, {0x2000, 1}, {0x200, 2}, {0x4000, 3}};
    for (auto [device, port] : ports) {
        SCOPED_TRACE(testing::Message() << "device 0x" << std::hex << device);
        Reset();
        Record().nearestFormat = 16;
        ULONG out = 0xDEAD;
        EXPECT_EQ(CbiosCallFindDeviceTiming(ctx.get(), 1920, 1080, device, &out), 0u);
        EXPECT_EQ(Record().lastSink, &ctx->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + port]);
        EXPECT_EQ(Record().lastWidth, 1920u);
        EXPECT_EQ(Record().lastHeight, 1080u);
        EXPECT_EQ(out, 16u);
    }
    // A bit that names no HDMI port is refused with the result cleared and no search.
    Reset();
    ULONG out = 0xDEAD;
    EXPECT_EQ(CbiosCallFindDeviceTiming(ctx.get(), 1920, 1080, 0x20, &out), 3u);
    EXPECT_EQ(out, 0u);
    EXPECT_TRUE(Record().calls.empty());
}

TEST_F(CbiosTest, ClockWrappersAnswerZeroWhateverTheSlotAnswersAndSensingReportsAMissingSlot) {
    Create(BackEnd::C);
    // The wrapper drops the slot's own answer, so a caller cannot learn from it that a clock was
    // refused. Only a missing slot is reported, with 2.
    EXPECT_EQ(CbiosCallSetClock(ctx.get(), 1, 9, 0), 0u) << "the slot refuses clock id 9";
    ULONG frequency = 0;
    EXPECT_EQ(CbiosCallGetClock(ctx.get(), &frequency, 9), 0u);
    EXPECT_FALSE(CbiosHasSenseDevice(ctx.get()));
    EXPECT_EQ(CbiosCallSenseDevice(ctx.get(), 0x1), CBIOS_CALL_NO_OPERATION);
}

TEST_F(CbiosTest, TheCallGateReachesTheBackEndAndRecordsTheCallingView) {
    Create(BackEnd::A);
    auto adapter = std::make_unique<ADAPTER_CONTEXT>();
    auto hw = std::make_unique<HW_DEVICE_EXTENSION>();
    // Both views share one extension and one BIOS context, so the calling view is all that
    // distinguishes a call from either of them.
    for (VIEW_EXTENSION& view : adapter->View) {
        view.HwDeviceExtension = hw.get();
        view.CbiosContext = ctx.get();
    }
    hw->OwnerView = &adapter->View[0];
    hw->CbiosContext = ctx.get();
    hw->AdapterEnabledAtStart = 0; // every call is local
    adapter->View[1].ModeSetFlag = 1;
    // Starts at the other view, so the check after the call proves that the gate replaced the
    // pointer.
    ctx->pCallingView = &adapter->View[0];
    // Distinct device bits per controller show which is which in the answer: the first comes back
    // in Ecx, the second in Edx.
    ctx->wIgaDevices[0] = 0x01;
    ctx->wIgaDevices[1] = 0x20;
    ctx->wEdidDevices = 0x20;

    CBIOS_REG_PACKET packet{0x4F91, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(CallCbios(&adapter->View[1], &packet), 0u);
    EXPECT_EQ(packet.Eax, 0x004Fu);
    EXPECT_EQ(packet.Ecx, 0x01u);
    EXPECT_EQ(packet.Edx, 0x20u);
    EXPECT_EQ(ctx->pCallingView, &adapter->View[1]);
    EXPECT_EQ(ctx->bCallingViewIndex, 1) << "the gate keeps the mode-set flag there";
}

} // namespace
} // namespace cbios_test
