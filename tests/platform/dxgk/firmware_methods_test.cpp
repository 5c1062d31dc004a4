// The graphics-kernel stand-in's firmware methods and child-status log.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/dxgk/graphics_kernel.h"

namespace {

using plat::dxgk::AdapterCallbacks;
using plat::dxgk::Callback;

// ACPI_EVAL_INPUT_BUFFER_COMPLEX ends in an array with room for one argument. The extra member
// lies directly behind it, so a two-argument call finds both in one contiguous buffer.
struct DosInput {
    ACPI_EVAL_INPUT_BUFFER_COMPLEX header;
    ACPI_METHOD_ARGUMENT second;
};

NTSTATUS Eval(AdapterCallbacks& gk, const char* method, std::vector<ULONG> args, void* out, ULONG outLen,
              ULONG uid = 0xFFFFFFFF) {
    DosInput in{};
    in.header.Signature = ACPI_EVAL_INPUT_BUFFER_COMPLEX_SIGNATURE;
    std::memcpy(in.header.MethodName, method, 4);
    in.header.ArgumentCount = static_cast<ULONG>(args.size());
    ACPI_METHOD_ARGUMENT* slots[2] = {&in.header.Argument[0], &in.second};
    for (size_t i = 0; i < args.size() && i < 2; ++i)
        *slots[i] = {ACPI_METHOD_ARGUMENT_INTEGER, 4, args[i]};
    // Sixteen bytes of fixed fields and eight per argument. An empty list still counts one, since
    // the structure always contains one: 24 bytes for none or one argument, 32 for two.
    const ULONG inLen = static_cast<ULONG>(16 + 8 * (args.empty() ? 1 : args.size()));
    DXGKRNL_INTERFACE& i = gk.Interface();
    return i.DxgkCbEvalAcpiMethod(i.DeviceHandle, uid, &in, inLen, out, outLen);
}

TEST(FirmwareMethodsTest, ScriptedMethodsAnswerTheirBytesAndOthersAreMissing) {
    AdapterCallbacks gk;
    gk.ScriptAcpiMethod("_DOD", STATUS_SUCCESS, plat::dxgk::AcpiIntegerPackage({0x100, 0x80000110}));
    gk.ScriptAcpiMethod("_DOS", static_cast<NTSTATUS>(0xC0000001));
    uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);
    // The package takes 12 header bytes and two 8-byte records, 28 in all. With room for 20 the
    // call still succeeds, and the header's length field keeps reporting the full 28. The 0xEE
    // fill makes the first byte past the limit checkable.
    ASSERT_EQ(Eval(gk, "_DOD", {}, out, 20), STATUS_SUCCESS);
    ULONG header[3];
    std::memcpy(header, out, sizeof header);
    EXPECT_EQ(header[0], ACPI_EVAL_OUTPUT_BUFFER_SIGNATURE);
    EXPECT_EQ(header[1], 28u);
    EXPECT_EQ(header[2], 2u);
    EXPECT_EQ(out[20], 0xEE) << "copied only up to the caller's length";
    EXPECT_EQ(Eval(gk, "_DOS", {0}, nullptr, 0), static_cast<NTSTATUS>(0xC0000001));
    EXPECT_EQ(Eval(gk, "_DGS", {}, out, 4, 0x100), STATUS_NOT_SUPPORTED) << "no such method";
    // From here the set result replaces STATUS_NOT_SUPPORTED for a method that has no script.
    gk.SetResult(Callback::EvalAcpiMethod, STATUS_SUCCESS);
    EXPECT_EQ(Eval(gk, "_DGS", {}, out, 4), STATUS_SUCCESS) << "a set result answers unscripted methods";

    // Calls are logged whatever their outcome: the scripted failure and the unknown method count
    // as well as the two successes.
    ASSERT_EQ(gk.AcpiCalls.size(), 4u);
    EXPECT_EQ(gk.AcpiCalls[0].Method, "_DOD");
    EXPECT_TRUE(gk.AcpiCalls[0].Arguments.empty());
    EXPECT_EQ(gk.AcpiCalls[1].Method, "_DOS");
    EXPECT_EQ(gk.AcpiCalls[1].Arguments, std::vector<ULONG>{0});
    EXPECT_EQ(gk.AcpiCalls[2].DeviceUid, 0x100u);
    EXPECT_EQ(gk.Count(Callback::EvalAcpiMethod), 4u);

    // The package builder can claim more records than it holds.
    const auto claimed = plat::dxgk::AcpiIntegerPackage({1, 2}, 40);
    // Two real records give 12 + 16 bytes, while the count field says 40, which lets a test feed a
    // driver a package whose count can't be trusted.
    ASSERT_EQ(claimed.size(), 12u + 16u);
    std::memcpy(header, claimed.data(), sizeof header);
    EXPECT_EQ(header[2], 40u);
}

TEST(FirmwareMethodsTest, IndicatedChildrenAreKeptAsTheyWere) {
    AdapterCallbacks gk;
    DXGK_CHILD_STATUS status{};
    status.Type = StatusConnection;
    status.ChildUid = 0x547A0010;
    status.HotPlug.Connected = TRUE;
    DXGKRNL_INTERFACE& i = gk.Interface();
    EXPECT_EQ(i.DxgkCbIndicateChildStatus(i.DeviceHandle, &status), STATUS_SUCCESS);
    // Changing the caller's structure after the call shows that the log holds a copy and not the
    // pointer.
    status.HotPlug.Connected = FALSE;
    ASSERT_EQ(gk.IndicatedChildren.size(), 1u);
    EXPECT_EQ(gk.IndicatedChildren[0].ChildUid, 0x547A0010u);
    EXPECT_EQ(gk.IndicatedChildren[0].HotPlug.Connected, TRUE);
    // A null status is accepted and counted as a call, but adds no entry to the log.
    EXPECT_EQ(i.DxgkCbIndicateChildStatus(i.DeviceHandle, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(gk.IndicatedChildren.size(), 1u);
    EXPECT_EQ(gk.Count(Callback::IndicateChildStatus), 2u);
}

} // namespace
