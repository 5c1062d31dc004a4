// Registration with the graphics kernel and the small entry points of the driver entry module.
#include <cstring>
#include <gtest/gtest.h>
#include <tuple>
#include <type_traits>

#include "doubles/neighbour_doubles.h"
#include "miniport/core/child_devices.h"
#include "miniport/core/entry_points.h"
#include "platform/dxgk/graphics_kernel.h"
#include "support/kernel_fixture.h"

namespace {

// Fixture for tests that load the driver or call its entry points directly. Each test starts with
// the graphics kernel double and the neighbour doubles reset, so call counts and scripted results
// do not carry over.
class DriverEntryTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        plat::dxgk::ResetGraphicsKernel();
        orx_test::ResetDoubles();
        // The string structure only points at the text and does not copy it; a literal lives long
        // enough for every use of path_.
        RtlInitUnicodeString(&path_, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Orlivex");
    }
    // Registers with the fixture's own driver object. A test that needs several registrations
    // calls DriverEntry with objects of its own.
    NTSTATUS Register() { return DriverEntry(&driver_, &path_); }

    DRIVER_OBJECT driver_;
    UNICODE_STRING path_{};
};

// The parameter types of a slot's function type.
template <class F> struct SlotArgs;
// Matches function pointers only; the primary template has no definition, so any other slot type
// fails to compile.
template <class R, class... A> struct SlotArgs<R (*)(A...)> { using Types = std::tuple<A...>; };

// Drops the function's type so that entry points with different signatures fit in one array. The
// result is only compared and must not be called.
template <class F> const void* Addr(F f) {
    return reinterpret_cast<const void*>(f);
}

TEST_F(DriverEntryTest, RegistersTheEntryPointsInTableOrder) {
    ASSERT_EQ(Register(), STATUS_SUCCESS);
    ASSERT_TRUE(driver_.Registered);
    const DRIVER_INITIALIZATION_DATA& t = driver_.InitData;
    EXPECT_EQ(t.Version, 0x104Eu);
    // The position in this list is what is tested, so an entry put in or left out shifts all those
    // after it. The numbers in the remarks count from 1: the palette stub is member 29 and sits at
    // index 28. A list that is one entry short still compiles and leaves a null at the end.
    const void* expected[57] = {
        Addr(&DxgkDdiAddDevice),
        Addr(&DxgkDdiStartDevice),
        Addr(&DxgkDdiStopDevice),
        Addr(&DxgkDdiRemoveDevice),
        Addr(&DxgkDdiDispatchIoRequest),
        Addr(&DxgkDdiInterruptRoutine),
        Addr(&DxgkDdiDpcRoutine),
        Addr(&DxgkDdiQueryChildRelations),
        Addr(&DxgkDdiQueryChildStatus),
        Addr(&DxgkDdiQueryDeviceDescriptor),
        Addr(&DxgkDdiSetPowerState),
        Addr(&DxgkDdiNotifyAcpiEvent),
        Addr(&DxgkDdiResetDevice),
        Addr(&DxgkDdiUnload),
        Addr(&DxgkDdiQueryInterface),
        Addr(&DxgkDdiControlEtwLogging),
        Addr(&DxgkDdiQueryAdapterInfo),
        Addr(&DxgkDdiCreateDevice),
        Addr(&DxgkDdiCreateAllocation),
        Addr(&DxgkDdiDestroyAllocation),
        Addr(&DxgkDdiDescribeAllocation),
        Addr(&DxgkDdiGetStandardAllocationDriverData),
        Addr(&DxgkDdiAcquireSwizzlingRange),
        Addr(&DxgkDdiReleaseSwizzlingRange),
        Addr(&DxgkDdiPatch),
        Addr(&DxgkDdiSubmitCommand),
        Addr(&DxgkDdiPreemptCommand),
        Addr(&DxgkDdiBuildPagingBuffer),
        Addr(&DxgkDdiSuccessStub<const DXGKARG_SETPALETTE>), // 29 palette
        Addr(&DxgkDdiSetPointerPosition),
        Addr(&DxgkDdiSetPointerShape),
        Addr(&DxgkDdiResetFromTimeout),
        Addr(&DxgkDdiRestartFromTimeout),
        Addr(&DxgkDdiEscape),
        Addr(&DxgkDdiCollectDbgInfo),
        Addr(&DxgkDdiQueryCurrentFence),
        Addr(&DxgkDdiIsSupportedVidPn),
        Addr(&DxgkDdiRecommendFunctionalVidPn),
        Addr(&DxgkDdiEnumVidPnCofuncModality),
        Addr(&DxgkDdiSetVidPnSourceAddress),
        Addr(&DxgkDdiSetVidPnSourceVisibility),
        Addr(&DxgkDdiCommitVidPn),
        Addr(&DxgkDdiUpdateActiveVidPnPresentPath),
        Addr(&DxgkDdiSuccessStub<const DXGKARG_RECOMMENDMONITORMODES>), // 44 monitor modes
        Addr(&DxgkDdiRecommendVidPnTopology),
        Addr(&DxgkDdiGetScanLine),
        Addr(&DxgkDdiSuccessStub<const DXGKARG_STOPCAPTURE>), // 47 capture stop
        Addr(&DxgkDdiControlInterrupt),
        Addr(&DxgkDdiCreateOverlay),
        Addr(&DxgkDdiDestroyDevice),
        Addr(&DxgkDdiOpenAllocation),
        Addr(&DxgkDdiCloseAllocation),
        Addr(&DxgkDdiRender),
        Addr(&DxgkDdiPresent),
        Addr(&DxgkDdiSuccessStub<const DXGKARG_UPDATEOVERLAY>), // 55 overlay update
        Addr(&DxgkDdiSuccessStub<const DXGKARG_FLIPOVERLAY>),   // 56 overlay flip
        Addr(&DxgkDdiDestroyOverlay),
    };
    // EXPECT instead of ASSERT, so one run names every slot that differs.
    for (int i = 0; i < 57; ++i)
        EXPECT_EQ(plat::dxgk::EntryPointAt(t, i), expected[i])
            << "member " << i + 1 << " " << plat::dxgk::EntryPointName(i);
    // Members past the 57th must stay null, so that the graphics kernel is offered no entry point
    // the driver does not mean to provide.
    for (int i = 57; i < plat::dxgk::kEntryPointMembers; ++i)
        EXPECT_EQ(plat::dxgk::EntryPointAt(t, i), nullptr) << "member " << i + 1 << " stays null";
}

// Each stub slot is called the way the graphics kernel calls it: through the slot's own function type (a call
// through another type is undefined, and the sanitizer's function check stops on it). The records are opaque to the
// stubs: a block of bytes stands in for each.
TEST_F(DriverEntryTest, StubSlotsAcceptAnythingAndChangeNothing) {
    ASSERT_EQ(Register(), STATUS_SUCCESS);
    const DRIVER_INITIALIZATION_DATA& t = driver_.InitData;
    // Aligned to 8 because the bytes are passed as pointers to structures. The fill pattern makes
    // a stray write visible afterwards.
    alignas(8) uint8_t record[256];
    std::memset(record, 0x5A, sizeof record);
    auto handle = reinterpret_cast<HANDLE>(0x1234);
    // Generic, because every slot has its own function type. The record type is taken from the
    // slot's second parameter, index 1 of the tuple; for the palette slot that is the palette
    // record.
    auto callBoth = [&](auto slot, const char* name) {
        using Record = std::remove_pointer_t<std::tuple_element_t<1, typename SlotArgs<decltype(slot)>::Types>>;
        // A failed ASSERT leaves only the lambda, so the remaining slots are still tried.
        ASSERT_NE(slot, nullptr) << name;
        EXPECT_EQ(slot(handle, reinterpret_cast<Record*>(record)), STATUS_SUCCESS) << name;
        // Null for both arguments shows that a stub reads neither the handle nor the record.
        EXPECT_EQ(slot(nullptr, nullptr), STATUS_SUCCESS) << name;
    };
    callBoth(t.DxgkDdiSetPalette, "palette");
    callBoth(t.DxgkDdiRecommendMonitorModes, "monitor modes");
    callBoth(t.DxgkDdiStopCapture, "capture stop");
    callBoth(t.DxgkDdiUpdateOverlay, "overlay update");
    callBoth(t.DxgkDdiFlipOverlay, "overlay flip");
    // One pass after all five slots is enough, since they were all given the same block.
    for (uint8_t b : record)
        ASSERT_EQ(b, 0x5A);
    EXPECT_EQ(plat::PoolAllocationCount(), 0u);
}

TEST_F(DriverEntryTest, PassesTheGraphicsKernelsAnswerBack) {
    for (NTSTATUS s : {STATUS_SUCCESS, STATUS_UNSUCCESSFUL, STATUS_INSUFFICIENT_RESOURCES}) {
        plat::dxgk::SetInitializeResult(s);
        // A new object for each round, so that nothing from an earlier registration can influence
        // the next.
        DRIVER_OBJECT driver;
        EXPECT_EQ(DriverEntry(&driver, &path_), s);
    }
    // Three results were scripted, so three calls mean DriverEntry asks the graphics kernel once
    // per load and does not try again after a failure.
    EXPECT_EQ(plat::dxgk::InitializeCalls(), 3u);
    EXPECT_EQ(plat::PoolAllocationCount(), 0u) << "nothing per adapter happens at load";
}

TEST_F(DriverEntryTest, EtwLoggingStoresTheThreeValues) {
    // The flags use both halves of the word: a store cut to 16 bits would leave 0xF00F and fail
    // the comparison below.
    DxgkDdiControlEtwLogging(TRUE, 0xA5A5F00F, 4);
    EXPECT_EQ(g_EtwLoggingEnabled, 1);
    EXPECT_EQ(g_EtwLoggingFlags, 0xA5A5F00Fu);
    EXPECT_EQ(g_EtwLoggingLevel, 4);
    // Also turns the global logging state off again, so that it does not stay enabled for later
    // tests.
    DxgkDdiControlEtwLogging(FALSE, 0, 0);
    EXPECT_EQ(g_EtwLoggingEnabled, 0);
}

TEST_F(DriverEntryTest, QueryInterfaceKnowsOnlyTheI2cInterface) {
    PVOID context = nullptr;
    ASSERT_EQ(DxgkDdiAddDevice(nullptr, &context), STATUS_SUCCESS);
    const GUID other = {0x2564AA4F, 0xDDDB, 0x4495, {0xB4, 0x97, 0x6A, 0xD4, 0xA8, 0x41, 0x63, 0xD8}};
    const GUID zero{};
    // Each refused row differs from the accepted one in a single point, either the size or the id,
    // so the refusal has only one possible cause.
    struct Row {
        const GUID* guid;
        USHORT size;
        NTSTATUS expected;
    } rows[] = {
        {&GUID_DXGKDDI_I2C_INTERFACE, sizeof(DXGK_I2C_INTERFACE), STATUS_SUCCESS},
        {&GUID_DXGKDDI_I2C_INTERFACE, sizeof(INTERFACE), STATUS_NOT_SUPPORTED}, // a record of another size
        {&other, sizeof(DXGK_I2C_INTERFACE), STATUS_NOT_SUPPORTED},
        {&zero, sizeof(DXGK_I2C_INTERFACE), STATUS_NOT_SUPPORTED},
    };
    for (const Row& r : rows) {
        DXGK_I2C_INTERFACE iface;
        // The pattern lets the checks below tell an untouched record from one that was partly
        // filled.
        std::memset(&iface, 0x77, sizeof iface);
        QUERY_INTERFACE query{r.guid, r.size, 1, reinterpret_cast<INTERFACE*>(&iface), nullptr};
        QUERY_INTERFACE before = query;
        EXPECT_EQ(DxgkDdiQueryInterface(context, &query), r.expected);
        EXPECT_EQ(std::memcmp(&query, &before, sizeof query), 0) << "the query record itself is never changed";
        if (r.expected == STATUS_NOT_SUPPORTED) {
            // A refusal must not leave a half-filled interface behind, so every byte is compared
            // and not just the function pointers.
            for (size_t i = 0; i < sizeof iface; ++i)
                ASSERT_EQ(reinterpret_cast<uint8_t*>(&iface)[i], 0x77) << "interface untouched";
        } else {
            // On success the driver fills in the header as well as the two I2C functions; version
            // 1 is also the version the query asked for.
            EXPECT_EQ(iface.Size, sizeof(DXGK_I2C_INTERFACE));
            EXPECT_EQ(iface.Version, 1);
            EXPECT_EQ(iface.DxgkDdiI2CTransmitDataToDisplay, &DxgkDdiI2CTransmitDataToDisplay);
            EXPECT_EQ(iface.DxgkDdiI2CReceiveDataFromDisplay, &DxgkDdiI2CReceiveDataFromDisplay);
        }
    }
    // A missing query is reported as a bad parameter, distinct from an interface that is not
    // supported. The context is valid here, so only the query can be at fault.
    EXPECT_EQ(DxgkDdiQueryInterface(context, nullptr), STATUS_INVALID_PARAMETER);
    // Releases the context that DxgkDdiAddDevice created at the top of the test.
    DxgkDdiRemoveDevice(context);
}

} // namespace
