// Device limits per flag and device class, the bandwidth requests of the three checks as the check slot receives
// them, the scan-out resolutions, the child state, the device index of a child code, the EDID read of an output
// and the register override of the request path.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display_fixture.h"
#include "support/stand_ins.h"

// Provides the name orx_real_CheckCurrentBandwidth, through which the bandwidth tests below call
// the check.
ORX_REAL_DECLARE(CheckCurrentBandwidth);

namespace {

using plat::adapter::File;

// Base of the bandwidth and EDID fixtures as well. Both views' limit slot points to
// GetDeviceLimits, so code that goes through the slot gets the same answers as the Limits helper,
// which calls the function directly.
struct DeviceLimitsTest : orx_test::DisplayTest {
    void SetUp() override {
        DisplayTest::SetUp();
        for (VIEW_EXTENSION* v : {view0, view1})
            v->DisplayHwOps.pfnGetDeviceLimits = GetDeviceLimits;
    }
    // Give it a single bit: the index is the position of the lowest one set.
    OUTPUT_DEVICE_RECORD& Rec(ULONG bit) { return hw->DeviceRecords[__builtin_ctz(bit)]; }
    // The result starts zeroed, so a field the call leaves alone reads as 0. The call is expected
    // to return 1 even for a device mask it cannot answer, and such a case shows only as an
    // all-zero result.
    DEVICE_LIMITS Limits(ULONG bit, ULONG flags, ULONG resolution = 0, ULONG refresh = 0) {
        DEVICE_LIMITS_REQUEST request{bit, flags, resolution, refresh};
        DEVICE_LIMITS limits{};
        EXPECT_EQ(GetDeviceLimits(view0, &request, &limits), 1u);
        return limits;
    }
};

// Width in the high word, height in the low one: k800 is 0x03200258.
constexpr ULONG k1024 = 1024u << 16 | 768;
constexpr ULONG k800 = 800u << 16 | 600;
constexpr ULONG k1280 = 1280u << 16 | 1024;
constexpr ULONG k640 = 640u << 16 | 480;

// ---------------------------------------------------------------- limits

TEST_F(DeviceLimitsTest, EachFlagAnswersByDeviceClass) {
    // The devices share the same figures, and each field holds a different one. An answer
    // therefore names its source: 75 is the device's current refresh, 72 and 70 come from the
    // refresh table, and 640 x 480 is the fallback.
    for (ULONG bit : {0x1u, 0x2u, 0x4u, 0x8u, 0x10u, 0x20u, 0x40u, 0x200u, 0x400u, 0x1000u, 0x2000u}) {
        OUTPUT_DEVICE_RECORD& r = Rec(bit);
        r.Resolution = k1024;
        r.MaxResolution = k1280;
        r.CurrentRefresh = 75;
        r.TvStandard = 3;
        r.FallbackResolution = k640;
        r.RefreshTable[6][0] = 72; // 800 x 600
        r.RefreshTable[7][0] = 70;
    }
    // The flags choose the fields: 0x1 the resolution, 0x2 the refresh, 0x4 the TV standard and
    // 0x10 the maximum resolution. With 0x80000000 added, the DVI rows take the refresh from the
    // table: 800 x 600 gives entry 6, 72 Hz, and a request with no resolution gives entry 7, 70
    // Hz.
    struct Row {
        ULONG bit, flags, resolution, refresh;
        DEVICE_LIMITS expected;
    } rows[] = {
        // CRTs: the request's resolution and refresh, or the device's own.
        {0x1, 0x3, k800, 85, {k800, 0, 85, 0, 0, 0}},
        {0x40, 0x3, 0, 0, {k1024, 0, 75, 0, 0, 0}},
        // DVIs: without an EDID match (the placeholder offers none), the fallback; refresh the device's or the table's.
        {0x20, 0x3, k800, 60, {k640, 0, 75, 0, 0, 0}},
        {0x10, 0x80000002, k800, 0, {0, 0, 72, 0, 0, 0}},
        {0x400, 0x80000002, 0, 0, {0, 0, 70, 0, 0, 0}},
        // Panel, TVs, HDMI: their own resolution whatever is asked.
        {0x2, 0x3, k800, 60, {k1024, 0, 75, 0, 0, 0}},
        {0x1000, 0x1, k800, 0, {k1024, 0, 0, 0, 0, 0}},
        // TV standard only for TV and HDTV; maximum resolution for every device.
        {0x4, 0x14, 0, 0, {0, k1280, 0, 3, 0, 0}},
        {0x8, 0x4, 0, 0, {0, 0, 0, 3, 0, 0}},
        {0x1, 0x14, 0, 0, {0, k1280, 0, 0, 0, 0}},
        // Flags 0 write nothing.
        {0x20, 0x0, k800, 60, {0, 0, 0, 0, 0, 0}},
        // A mask of two devices, or a device outside the table, leaves everything.
        {0x3, 0x1F, k800, 60, {0, 0, 0, 0, 0, 0}},
        {0x100, 0x1F, k800, 60, {0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.bit << " flags " << row.flags);
        const DEVICE_LIMITS got = Limits(row.bit, row.flags, row.resolution, row.refresh);
        // The whole structure is compared, so a field written without its flag fails the row too.
        EXPECT_EQ(std::memcmp(&got, &row.expected, sizeof got), 0)
            << got.Resolution << " " << got.MaxResolution << " " << got.Refresh << " " << got.TvStandard;
    }
}

// Starts from a state that meets the conditions, then breaks them one at a time, putting each back
// before the next. A 0 can thus be traced to a single condition.
TEST_F(DeviceLimitsTest, ThePixelClockComesFromTheEdidAtItsPreferredMode) {
    OUTPUT_DEVICE_RECORD& r = Rec(0x20);
    r.FallbackResolution = k1280; // what the resolution becomes without an EDID match
    r.PreferredResolution = k1280;
    r.PreferredRefresh = 60;
    r.CurrentRefresh = 60;
    r.Edid[18] = 1;
    // The clock is stored low byte first: 0x2A << 8 | 0x30 = 10800.
    r.Edid[54] = 0x30; // 108.00 MHz = 10800 x 10 kHz = 0x2A30
    r.Edid[55] = 0x2A;
    EXPECT_EQ(Limits(0x20, 0x8).PixelClock, 10800u);
    r.Edid[18] = 2;
    EXPECT_EQ(Limits(0x20, 0x8).PixelClock, 0u) << "another EDID version";
    r.Edid[18] = 1;
    r.CurrentRefresh = 75;
    EXPECT_EQ(Limits(0x20, 0x8).PixelClock, 0u) << "not at the preferred refresh";
    r.CurrentRefresh = 60;
    r.FallbackResolution = k1024;
    EXPECT_EQ(Limits(0x20, 0x8).PixelClock, 0u) << "not at the preferred resolution";
    EXPECT_EQ(Limits(0x1, 0x8).PixelClock, 0u) << "only the DVIs";
}

// ---------------------------------------------------------------- bandwidth

std::vector<BANDWIDTH_REQUEST>& Recorded() {
    static std::vector<BANDWIDTH_REQUEST> requests;
    return requests;
}
ULONG g_slotResult = 1;
// Takes the place of the bandwidth check on both views. It reports that the displays fit but not
// together with an overlay, so a caller's answer shows which of the two results it used: 1 for the
// first, 0 for the second.
ULONG RecordingCheck(BANDWIDTH_OPS*, BANDWIDTH_REQUEST* request) {
    // Copied before the results are written, so the record holds the request exactly as the caller
    // built it.
    Recorded().push_back(*request);
    request->DisplayFits = 1;
    request->DisplayAndOverlayFit = 0;
    return g_slotResult;
}

// Sets up a CRT at 1024 x 768 and 85 Hz and a TV at 800 x 600 and 60 Hz. Neither is on a
// controller yet; each test assigns them through IgaDevices.
struct BandwidthTest : DeviceLimitsTest {
    void SetUp() override {
        DeviceLimitsTest::SetUp();
        Recorded().clear();
        g_slotResult = 1;
        for (VIEW_EXTENSION* v : {view0, view1}) {
            v->BandwidthOps.pfnCheckBandwidthDemand = RecordingCheck;
            v->ChipFamily = 9;
        }
        hw->BusType = 2;
        hw->MemoryClock = 333;
        hw->MemoryBusWidth = 128;
        hw->MemoryTransfersPerClock = 2;
        Rec(0x1) = {};
        Rec(0x1).Resolution = k1024;
        Rec(0x1).CurrentRefresh = 85;
        Rec(0x4).Resolution = k800;
        Rec(0x4).CurrentRefresh = 60;
        Rec(0x4).TvStandard = 5;
        // The views differ in depth, so BytesPerPixel in a request tells whose mode was used: 32
        // bits give 4 for view0, 16 bits give 2 for view1.
        view0->CurrentMode.Request.BitsPerPixel = 32;
        view1->CurrentMode.Request.BitsPerPixel = 16;
    }
    // Compares field by field, so a failure names the field that differs.
    static void ExpectIga(const BANDWIDTH_IGA& got, const BANDWIDTH_IGA& want) {
        EXPECT_EQ(got.DeviceBit, want.DeviceBit);
        EXPECT_EQ(got.TvStandard, want.TvStandard);
        EXPECT_EQ(got.Resolution, want.Resolution);
        EXPECT_EQ(got.Refresh, want.Refresh);
        EXPECT_EQ(got.BytesPerPixel, want.BytesPerPixel);
        EXPECT_EQ(got.Overlay, want.Overlay);
        EXPECT_EQ(got.OverlaySize[0], want.OverlaySize[0]);
        EXPECT_EQ(got.OverlaySize[1], want.OverlaySize[1]);
        EXPECT_EQ(got.OverlayBytesPerPx, want.OverlayBytesPerPx);
        EXPECT_EQ(got.PixelClock, want.PixelClock);
    }
};

TEST_F(BandwidthTest, OneControllerFillsTheHeaderAndItsRecordOnly) {
    view0->IgaDevices[0] = 0x1;
    EXPECT_EQ(orx_real_CheckCurrentBandwidth(view0), 1u);
    ASSERT_EQ(Recorded().size(), 1u);
    const BANDWIDTH_REQUEST& r = Recorded()[0];
    EXPECT_EQ(r.ChipFamily, 9u);
    // MemoryMode carries BusType, and Efficiency below carries MemoryTransfersPerClock; both
    // happen to be 2 in this setup.
    EXPECT_EQ(r.MemoryMode, 2u) << "the bus kind";
    EXPECT_EQ(r.MemoryClock, 333u);
    EXPECT_EQ(r.MemoryBusWidth, 128u);
    EXPECT_EQ(r.Efficiency, 2u);
    ExpectIga(r.Iga[0], {0x1, 0, k1024, 85, 4, 0, {0, 0}, 0, 0});
    // The controller without a device must leave its record entirely zero.
    ExpectIga(r.Iga[1], {});
}

TEST_F(BandwidthTest, TwoControllersInDualViewAskTheirOwnViews) {
    hw->DualViewEnabled = 1;
    view0->IgaDevices[0] = 0x1;
    view0->IgaDevices[1] = 0x4;
    // The overlay is present before the first check, which must still report none on either
    // controller. Only the overlay check below counts it.
    view1->OverlayPresent = 1;
    view1->OverlayWords[0] = 720;
    view1->OverlayWords[1] = 576;
    view1->OverlayWords[2] = 2;
    EXPECT_EQ(orx_real_CheckCurrentBandwidth(view0), 1u);
    ASSERT_EQ(Recorded().size(), 1u);
    ExpectIga(Recorded()[0].Iga[0], {0x1, 0, k1024, 85, 4, 0, {0, 0}, 0, 0});
    ExpectIga(Recorded()[0].Iga[1], {0x4, 5, k800, 60, 2, 0, {0, 0}, 0, 0});

    // The overlay check: the other view's overlay, this view's from the arguments.
    Recorded().clear();
    // 640, 480 and 4 describe the overlay this view is about to show, and so land in controller
    // 0's record. The 720 x 576 one is read from view1. The answer is 0 because RecordingCheck
    // says the displays and overlay do not fit together.
    EXPECT_EQ(CheckOverlayBandwidth(view0, 640, 480, 4), 0u) << "the displays-with-overlay result";
    ASSERT_EQ(Recorded().size(), 1u);
    ExpectIga(Recorded()[0].Iga[0], {0x1, 0, k1024, 85, 4, 1, {640, 480}, 4, 0});
    ExpectIga(Recorded()[0].Iga[1], {0x4, 5, k800, 60, 2, 1, {720, 576}, 2, 0});
}

TEST_F(BandwidthTest, AProposedModeIsThisViewsAndRefreshOneMeansSixty) {
    hw->DualViewEnabled = 1;
    // The masks are set on view1 this time because it is the view passed to the check.
    view1->IgaDevices[0] = 0x1;
    view1->IgaDevices[1] = 0x4;
    // A value the TV's own 60 Hz can be told from, should the table be used after all.
    Rec(0x4).RefreshTable[6][0] = 50;
    // View 1 proposes 800 x 600 at refresh 1, 2 bytes: its controller (1) takes it; controller 0 asks view 0.
    EXPECT_EQ(CheckModeBandwidth(view1, k800, 2, 1), 1u);
    ASSERT_EQ(Recorded().size(), 1u);
    ExpectIga(Recorded()[0].Iga[0], {0x1, 0, k1024, 85, 4, 0, {0, 0}, 0, 0});
    // TV: its own resolution; the DVI refresh table does not apply, so its refresh.
    ExpectIga(Recorded()[0].Iga[1], {0x4, 5, k800, 60, 2, 0, {0, 0}, 0, 0});

    // Without dual view every controller is this view's: a CRT takes the proposal, refresh 1 as 60.
    Recorded().clear();
    // With dual view off and the TV removed, controller 0 belongs to the asking view. The CRT's
    // stored 1024 x 768 at 85 Hz then gives way to the proposed 800 x 600 at 60.
    hw->DualViewEnabled = 0;
    view1->IgaDevices[1] = 0;
    CheckModeBandwidth(view1, k800, 2, 1);
    ASSERT_EQ(Recorded().size(), 1u);
    ExpectIga(Recorded()[0].Iga[0], {0x1, 0, k800, 60, 2, 0, {0, 0}, 0, 0});
}

// With no device on either controller there is nothing to check, so the answer is 1 and the slot
// is not called.
TEST_F(BandwidthTest, NoDeviceAnswersOneAndAFailingSlotAnswersZero) {
    EXPECT_EQ(orx_real_CheckCurrentBandwidth(view0), 1u);
    EXPECT_TRUE(Recorded().empty());
    view0->IgaDevices[1] = 0x1;
    // The slot still sets DisplayFits to 1, so the 0 expected below shows that its return value
    // takes precedence over the fields it filled in.
    g_slotResult = 0;
    EXPECT_EQ(orx_real_CheckCurrentBandwidth(view0), 0u);
    EXPECT_EQ(Recorded().size(), 1u);
}

// ---------------------------------------------------------------- scan-out and views

TEST_F(DeviceLimitsTest, ScanoutFollowsTheModeWithinTheDevicesLimits) {
    struct Row {
        const char* what;
        ULONG device, width, height, scanout;
    } rows[] = {
        {"a mode within the maximum is scanned out", 0x1, 800, 600, k800},
        {"a larger mode: the device's resolution", 0x1, 1600, 1200, k1024},
        {"the TV always runs its own", 0x4, 800, 600, k1024},
        {"a panel keeps a wider, lower mode", 0x2, 1600, 700, 1600u << 16 | 700},
        {"a panel takes its own for a larger one", 0x2, 1600, 1200, k1024},
        {"no mode: nothing", 0x1, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row's device runs 1024 x 768 and allows up to 1280 x 1024. 800 x 600 is within that
        // and is kept, while 1600 x 1200 is not and falls back to 1024 x 768. The panel keeps 1600
        // x 700 because its height stays below 768.
        Rec(row.device).Resolution = k1024;
        Rec(row.device).MaxResolution = 1280u << 16 | 1024;
        view0->IgaDevices[0] = row.device;
        view0->CurrentMode.Request = {16, row.width, row.height, 0, 60, 0};
        // Both entries have the expected scan-out size and differ only in number and depth. The
        // view runs at 16 bits, so 0x117 is right and 0x111 would mean the depth was ignored. In
        // the row without a mode, 0x117 is listed as 0 x 0 at 16 bits, and the number must still
        // be 0.
        MODE_ENTRY list[2] = {};
        list[0].ModeNumber = 0x111;
        list[0].Info.VisScreenWidth = row.scanout >> 16;
        list[0].Info.VisScreenHeight = row.scanout & 0xFFFF;
        list[0].Info.BitsPerPlane = 32;
        list[1] = list[0];
        list[1].ModeNumber = 0x117;
        list[1].Info.BitsPerPlane = 16;
        view0->ModeList = list;
        view0->ModeCount = 2;
        // Nonzero markers, different in each slot, tell a written 0 from a slot left alone.
        ULONG resolutions[2] = {0xAA, 0xBB}, modes[2] = {0xCC, 0xDD};
        GetIgaScanoutResolutions(view0, 0, resolutions, modes);
        // The list is local to this pass of the loop, so the view must let go of it before it goes
        // out of scope.
        view0->ModeList = nullptr;
        view0->ModeCount = 0;
        EXPECT_EQ(resolutions[0], row.scanout);
        EXPECT_EQ(modes[0], row.scanout ? 0x117u : 0u) << "the mode number at the view's depth";
        EXPECT_EQ(resolutions[1], 0xBBu) << "controller 1 has no device";
        EXPECT_EQ(modes[1], 0xDDu);
    }
}

// Dual view off returns the asking view whatever the device. With it on, the view whose target is
// the device is returned, and a device that is neither view's target gives null.
TEST_F(DeviceLimitsTest, TheViewOfADeviceInDualView) {
    view0->VidPnTargetDevice = 0x1;
    view1->VidPnTargetDevice = 0x20;
    EXPECT_EQ(GetViewForDevice(view1, 0x1), view1) << "dual view off: the view itself";
    hw->DualViewEnabled = 1;
    EXPECT_EQ(GetViewForDevice(view1, 0x1), view0);
    EXPECT_EQ(GetViewForDevice(view0, 0x20), view1);
    EXPECT_EQ(GetViewForDevice(view0, 0x2), nullptr);
}

// ---------------------------------------------------------------- child state and device index

TEST_F(DeviceLimitsTest, ChildStateByVersionCommitAndCandidates) {
    constexpr ULONG A = CHILD_STATE_ACTIVE, D = CHILD_STATE_DETACHED, P = CHILD_STATE_NO_SIZE_PRUNING;
    struct Row {
        const char* what;
        ULONG os;
        UCHAR committed;
        ULONG code;
        ULONG viewDevices;
        UCHAR statusByte;
        ULONG largest;
        ULONG expected;
    } rows[] = {
        {"old system, a candidate", 0x500, 0, 0x100, 0, 0, 0, A},
        {"old system, not a candidate", 0x500, 0, 0x547A0004, 0, 0, 0, 0},
        {"not a candidate", 0x600, 0, 0x547A0004, 0, 0, 0, D},
        {"committed, the view drives it", 0x600, 1, 0x547A0001, 0x1, 0, 0, A},
        {"committed, another view's", 0x600, 1, 0x547A0001, 0x20, 0, 0, D},
        {"not committed, status byte clear", 0x600, 0, 0x120, 0, 0, 0, A},
        {"not committed, status byte set", 0x600, 0, 0x120, 0, 1, 0, D},
        {"a larger EDID elsewhere among the candidates", 0x600, 0, 0x100, 0, 0, 0x20, A | P},
        {"the largest EDID is this one's", 0x600, 0, 0x100, 0, 0, 0x21, A},
        {"the largest is no candidate", 0x600, 0, 0x100, 0, 0, 0x40, A},
        {"not for the panel", 0x600, 0, 0x110, 0, 0, 0x20, A},
        {"DVI3 by its child UID", 0x600, 0, 0x547A1000, 0, 0, 0x20, A | P},
        {"an unknown code", 0x600, 0, 0x547A0400, 0, 0, 0, 0},
        {"another unknown code", 0x500, 0, 0x130, 0, 0, 0, 0},
    };
    // The candidates in the table are the selected devices, 0x423. DVI3's UID 0x547A1000 counts as
    // one although 0x1000 is not in that mask, so the low half of a UID cannot be used directly as
    // a device bit.
    hw->SelectedDevices = 0x1 | 0x2 | 0x20 | 0x400;
    hw->ActiveDevices = 0x4;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        hw->OsVersionCode = row.os;
        hw->VidPnCommitted = row.committed;
        view0->IgaDevices[0] = row.viewDevices;
        view0->ModeListStateByte = row.statusByte;
        // NO_SIZE_PRUNING needs another candidate with the largest EDID. For code 0x100, device
        // 0x1, a mask of 0x20 sets it, 0x21 does not because it includes the device itself, and
        // 0x40 does not because that device is no candidate.
        hw->LargestEdidDevices = row.largest;
        EXPECT_EQ(QueryChildState(view0, row.code), row.expected);
    }
    // After the first mode set without a pending switch the active devices are the candidates.
    view0->ModeSetFlag = 1;
    hw->OsVersionCode = 0x600;
    // The last rows left their values behind, so the fields that would also affect the state are
    // cleared.
    hw->LargestEdidDevices = 0;
    view0->ModeListStateByte = 0;
    hw->VidPnCommitted = 0;
    EXPECT_EQ(QueryChildState(view0, 0x547A0004), A);
    EXPECT_EQ(QueryChildState(view0, 0x100), D);
    hw->SwitchPending = 1;
    EXPECT_EQ(QueryChildState(view0, 0x100), A);
}

// A legacy code and the UID in the same row must give the same index. The indexes do not follow
// the order of the codes: 0x110 is 2 and 0x120 is 1.
TEST_F(DeviceLimitsTest, ChildCodesMapToTheBiosDeviceNumbers) {
    struct Row {
        ULONG legacy, uid;
        LONG index;
    } rows[] = {
        {0x100, 0x547A0001, 0}, {0x110, 0x547A0002, 2},  {0x120, 0x547A0020, 1},  {0x140, 0x547A0040, 3},
        {0x160, 0x547A0010, 4}, {0x180, 0x547A1000, 9},  {0x200, 0x547A0004, 5},  {0x210, 0x547A0008, 6},
        {0x240, 0x547A0800, 8}, {0x260, 0x547A2000, 11}, {0x280, 0x547A4000, 12},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ChildCodeToDeviceIndex(row.legacy), row.index) << std::hex << row.legacy;
        EXPECT_EQ(ChildCodeToDeviceIndex(row.uid), row.index) << std::hex << row.uid;
    }
    // Tested apart from the table, since this UID has no legacy code to pair with it.
    EXPECT_EQ(ChildCodeToDeviceIndex(0x547A0400), 7);
    // 0x547B0001 ends like the first UID but has another high half, and 0x547A0100 has the right
    // high half with an unlisted low one. Both halves must match.
    for (ULONG unknown : {0x0u, 0x130u, 0x547A0100u, 0x547B0001u, 0xFFFFFFFFu})
        EXPECT_EQ(ChildCodeToDeviceIndex(unknown), -1) << std::hex << unknown;
}

// ---------------------------------------------------------------- EDID read

struct EdidReadTest : DeviceLimitsTest {
    static std::vector<CBIOS_EDID_REQUEST>& Reads() {
        static std::vector<CBIOS_EDID_REQUEST> reads;
        return reads;
    }
    // Static, like the log, because ReadEdid is installed as a plain function pointer and has no
    // fixture object to reach.
    static inline ULONG failFirst = 0;
    // The request is logged before the outcome is decided, so failed reads are counted as well.
    // With failFirst at 1, the first call sees a log of one entry and answers 3; the second sees
    // two and fills the buffer.
    static ULONG ReadEdid(CBIOS_CONTEXT*, CBIOS_EDID_REQUEST* request) {
        Reads().push_back(*request);
        if (Reads().size() <= failFirst)
            return 3;
        std::memset(request->Buffer, 0x5A, request->Length);
        return 0;
    }
    void SetUp() override {
        DeviceLimitsTest::SetUp();
        Reads().clear();
        failFirst = 0;
        bios->ops.pfnReadEdid = ReadEdid;
        view0->ViewFlags = VIEW_FLAG_NEW_CBIOS;
    }
};

TEST_F(EdidReadTest, ThePortComesFromTheDeviceRecordOrTheOutputsKind) {
    std::vector<UCHAR> buffer(256);
    struct Row {
        UCHAR perDevice;
        ULONG bit;
        UCHAR recordPort;
        UCHAR reg;
        // With PerDeviceDdc at 0 the record's port is ignored: the CRT gets bus 0 and DVI 0x10 bus
        // 1, though both records say 3. With it at 1 the record decides, port 2 giving register
        // 0xC5 on bus 2 and port 3 giving 0xC6 on bus 3.
        UCHAR bus;
    } rows[] = {
        {0, 0x1, 3, 0xA0, 0}, {0, 0x10, 3, 0xAA, 1}, {0, 0x1000, 0, 0xAA, 1}, {0, 0x2, 0, 0xA0, 0},
        {1, 0x1, 2, 0xC5, 2}, {1, 0x20, 3, 0xC6, 3}, {1, 0x2, 3, 0xA0, 0}, // the panel has no port record
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bit);
        Reads().clear();
        hw->PerDeviceDdc = row.perDevice;
        Rec(row.bit).DdcPort = row.recordPort;
        EXPECT_EQ(QueryOutputDevice(view0, buffer.data(), 128, row.bit), 1);
        EXPECT_EQ(view0->DdcPortRegister, row.reg);
        ASSERT_EQ(Reads().size(), 1u);
        EXPECT_EQ(Reads()[0].Bus, row.bus);
        EXPECT_EQ(Reads()[0].Length, 128u);
    }
}

TEST_F(EdidReadTest, BadLengthsAndPortsAreRefusedAndAFailedLongReadIsTriedAsOneBlock) {
    // One byte more than the maximum, so the over-long request further down is still backed by
    // real storage.
    std::vector<UCHAR> buffer(QUERY_OUTPUT_EDID_MAX_BYTES + 1, 0);
    hw->PerDeviceDdc = 1;
    Rec(0x1).DdcPort = 4;
    EXPECT_EQ(QueryOutputDevice(view0, buffer.data(), 128, 0x1), 0) << "port 4";
    // A valid port again, so the refusals that follow can only come from the length or the buffer.
    Rec(0x1).DdcPort = 0;
    EXPECT_EQ(QueryOutputDevice(view0, buffer.data(), 0, 0x1), 0);
    EXPECT_EQ(QueryOutputDevice(view0, buffer.data(), QUERY_OUTPUT_EDID_MAX_BYTES + 1, 0x1), 0);
    EXPECT_EQ(QueryOutputDevice(view0, nullptr, 128, 0x1), 0);
    // The four refusals must come before any read reaches the BIOS.
    EXPECT_TRUE(Reads().empty());

    failFirst = 1;
    EXPECT_EQ(QueryOutputDevice(view0, buffer.data(), 256, 0x1), 1);
    ASSERT_EQ(Reads().size(), 2u);
    EXPECT_EQ(Reads()[0].Length, 256u);
    EXPECT_EQ(Reads()[1].Length, 128u);
    // Emptying the log also rearms the failure, because ReadEdid compares the log's size with
    // failFirst. The 64-byte read is then the first call again and fails.
    Reads().clear();
    EXPECT_EQ(QueryOutputDevice(view0, buffer.data(), 64, 0x1), 0) << "a short read is not retried";
    EXPECT_EQ(Reads().size(), 1u);
}

// ---------------------------------------------------------------- register override

TEST_F(DeviceLimitsTest, TheOverrideKeepsAndRestoresRegisters0BAnd0F) {
    view0->ChipFamilyGroup = 1;
    view0->ChipFamily = 9;
    view0->EngineClass = REGISTER_CLASS_CR_SR2A_04;
    model.Set(File::CrBank8, 0x0B, 0x5A);
    // From 0xFF the override leaves 0x1F in the register and 0xE3 in the saved field, which lacks
    // bits 2 to 4. Those bits, 0x1C, are still set in the register, and 0xE3 | 0x1C gives the 0xFF
    // expected after the restore.
    model.Set(File::CrBank8, 0x0F, 0xFF);
    OverrideCr0BCr0F(view0);
    EXPECT_EQ(model.Get(File::CrBank8, 0x0B), 0x03);
    EXPECT_EQ(model.Get(File::CrBank8, 0x0F), 0x1F);
    EXPECT_EQ(hw->SavedCr0B, 0x5A);
    EXPECT_EQ(hw->SavedCr0F, 0xE3);
    RestoreCr0BCr0F(view0);
    EXPECT_EQ(model.Get(File::CrBank8, 0x0B), 0x5A);
    EXPECT_EQ(model.Get(File::CrBank8, 0x0F), 0xFF);
    // The saved values go back to 0 once they have been restored.
    EXPECT_EQ(hw->SavedCr0B, 0);
    EXPECT_EQ(hw->SavedCr0F, 0);

    // Each pair changes one of the two conditions met above, group 1 and family 9. Either change
    // alone must keep both the override and the restore from writing register 0B.
    for (auto [group, family] : {std::pair{2, 9}, {1, 11}}) {
        view0->ChipFamilyGroup = group;
        view0->ChipFamily = family;
        model.ClearLog();
        OverrideCr0BCr0F(view0);
        RestoreCr0BCr0F(view0);
        EXPECT_TRUE(model.WritesTo(File::CrBank8, 0x0B).empty()) << group << family;
    }
}

} // namespace
