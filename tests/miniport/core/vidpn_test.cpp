// VidPN: the mode table and its formats, the recommendation, the cofunctional mode sets, the support question
// and the commit, against the graphics kernel's VidPN model and a mode list behind the video-request double.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "doubles/neighbour_doubles.h"
#include "miniport/core/child_devices.h"
#include "miniport/core/kernel_services.h"
#include "miniport/core/timeout_power.h"
#include "miniport/core/vidpn.h"
#include "platform/adapter/register_model.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "shared/chip_roles.h"
#include "support/kernel_fixture.h"

namespace {

using plat::adapter::File;
using plat::dxgk::VidPn;

constexpr NTSTATUS kStatusInvalidParameter = NTSTATUS(0xC000000D);
constexpr NTSTATUS kStatusUnsuccessful = NTSTATUS(0xC0000001);
// The three codes separate the refusals: kBadReason for a recommendation reason other than 1 or 2,
// kBadTopology for a set of paths that cannot be used, and kNoModality for a commit whose pinned
// mode matches no record of the mode list.
constexpr NTSTATUS kBadReason = NTSTATUS(0xC01E0323);
constexpr NTSTATUS kBadTopology = NTSTATUS(0xC01E0300);
constexpr NTSTATUS kNoModality = NTSTATUS(0xC01E0306);
// Device bits, one per output. They are combined into masks such as ActiveDevices, and TargetUid
// turns a single one into the id of a VidPN target.
constexpr ULONG kCrt = 0x1, kPanel = 0x2, kTv = 0x10;
constexpr ULONG kVidPnPoolTag = 0x7A54;

// Builds one record as the mode query would return it, with the stride taken from width and depth:
// 1024 * 32 / 8 = 4096 bytes. Colour bits and masks follow the depth, because the format is
// derived from them and not from BitsPerPlane alone.
VIDEO_MODE_INFORMATION Mode(ULONG w, ULONG h, ULONG bpp, ULONG hz, ULONG attributes = 0) {
    VIDEO_MODE_INFORMATION m{};
    m.Length = sizeof m;
    m.VisScreenWidth = w;
    m.VisScreenHeight = h;
    m.NumberOfPlanes = 1;
    m.BitsPerPlane = bpp;
    m.ScreenStride = w * bpp / 8;
    m.Frequency = hz;
    m.AttributeFlags = attributes;
    if (bpp == 16) {
        m.NumberRedBits = 5, m.NumberGreenBits = 6, m.NumberBlueBits = 5;
        m.RedMask = 0xF800, m.GreenMask = 0x7E0, m.BlueMask = 0x1F;
    } else if (bpp == 32) {
        m.NumberRedBits = 8, m.NumberGreenBits = 8, m.NumberBlueBits = 8;
        m.RedMask = 0xFF0000, m.GreenMask = 0xFF00, m.BlueMask = 0xFF;
    } else {
        // Six bits per colour with all masks left at zero is the combination that
        // TranslateModeFormat maps to the palette format P8.
        m.NumberRedBits = m.NumberGreenBits = m.NumberBlueBits = 6;
    }
    return m;
}

// The adapter's mode list: 800 x 600 x 16 and 1024 x 768 x 32 at 60 and 75 Hz, and one interlaced mode.
const std::vector<VIDEO_MODE_INFORMATION> kModes = {
    Mode(800, 600, 16, 60),  Mode(800, 600, 16, 75),         Mode(1024, 768, 32, 60),
    Mode(1024, 768, 32, 75), Mode(1280, 1024, 32, 60, 0x10),
};

// The bandwidth operation of these tests: a 32-bit mode above 60 Hz does not fit. Records the last request.
BANDWIDTH_REQUEST g_lastBandwidth;
// Lets a test tell a mode that passed the check from one for which the check was never run.
int g_bandwidthChecks = 0;
// The request is copied before DisplayFits is written, so g_lastBandwidth holds what the driver
// asked and not the answer. The verdict travels in DisplayFits; the return value is 1 either way.
ULONG TestBandwidth(BANDWIDTH_OPS*, BANDWIDTH_REQUEST* request) {
    g_lastBandwidth = *request;
    ++g_bandwidthChecks;
    // Only the first entry decides. 1024 x 768 x 32 at 75 Hz is 4 bytes above 60 Hz and fails; 800
    // x 600 x 16 at 75 Hz has 2 bytes per pixel and fits, as does a 32-bit mode at exactly 60 Hz.
    // The second entry is recorded but has no influence.
    request->DisplayFits = !(request->Iga[0].BytesPerPixel == 4 && request->Iga[0].Refresh > 60);
    return 1;
}

// The id is the device bit in the low word under 0x547A in the high word, so the CRT becomes
// 0x547A0001, as the recommendation test spells out.
ULONG TargetUid(ULONG bit) {
    return DeviceBitToChildUid(bit);
}

class VidPnTest : public orx_test::KernelTest {
protected:
    // Builds one adapter with two views over a single hardware extension, so state such as the
    // cached mode table is common to both. The registry, the doubles and the check counter live
    // outside the fixture object and have to be reset here, or one test would see the leftovers of
    // another.
    void SetUp() override {
        KernelTest::SetUp();
        plat::reg::Reset();
        orx_test::ResetDoubles();
        g_bandwidthChecks = 0;
        adapter = std::make_unique<ADAPTER_CONTEXT>();
        hw = std::make_unique<HW_DEVICE_EXTENSION>();
        view0 = &adapter->View[0];
        view1 = &adapter->View[1];
        view1->ViewIndex = 1;
        for (VIEW_EXTENSION* v : {view0, view1}) {
            v->HwDeviceExtension = hw.get();
            v->ChipFamily = 9;
            v->DxgkInterface = callbacks.Interface();
            v->BandwidthOps.pfnCheckBandwidthDemand = TestBandwidth;
        }
        hw->OwnerView = view0;
        hw->SecondView = view1;
        hw->SourceCount = 2;
        hw->OsVersionCode = 0x600;
        // Register access goes to the model's window, which is how tests can preset registers with
        // model.Set and read back what a commit wrote with model.Get.
        hw->MmioBase = model.Window();
        InstallPortIoOps(hw.get(), true);
        model.Set(File::Sr, 0x26, 0x40);
        // Controller 0 drives the CRT and the TV, controller 1 the panel. The commit tests depend
        // on this split: a source shown on the panel alone is expected on the second controller,
        // with OnIga2 set.
        hw->ControllerRecords[0].Devices = kCrt | kTv;
        hw->ControllerRecords[1].Devices = kPanel;
        ScriptModes(kModes);
    }
    // The first query leaves the mode table in the hardware extension as a pool block. It is
    // released while hw still exists and before the base fixture finishes, and the pointer is
    // cleared so that nothing refers to the freed block.
    void TearDown() override {
        FreePool(hw->CachedModeTable);
        hw->CachedModeTable = nullptr;
        KernelTest::TearDown();
    }
    // Prepares the two replies the driver asks for in turn: first the number of modes with the
    // size of one record, then the records as raw bytes. Both are copied by assign, so neither the
    // local count nor the caller's vector has to outlive this call. An empty list produces a count
    // of 0.
    void ScriptModes(const std::vector<VIDEO_MODE_INFORMATION>& modes) {
        auto& d = orx_test::Doubles();
        const ULONG count[2] = {ULONG(modes.size()), sizeof(VIDEO_MODE_INFORMATION)};
        d.videoRequestOutputByCode[IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES].assign(
            reinterpret_cast<const uint8_t*>(count), reinterpret_cast<const uint8_t*>(count) + sizeof count);
        d.videoRequestOutputByCode[IOCTL_VIDEO_QUERY_AVAIL_MODES].assign(
            reinterpret_cast<const uint8_t*>(modes.data()),
            reinterpret_cast<const uint8_t*>(modes.data()) + modes.size() * sizeof(VIDEO_MODE_INFORMATION));
    }
    size_t Requests(ULONG code) const {
        size_t n = 0;
        for (auto& r : orx_test::Doubles().videoRequests)
            n += r.code == code;
        return n;
    }
    // Returns the input of each set-mode request as 32-bit words, in the order of the requests, so
    // tests can check both how often and in which order modes were set. The words are depth,
    // width, height, 0, refresh, 0; a request for 1024 x 768 x 32 at 60 Hz reads {32, 1024, 768,
    // 0, 60, 0}.
    std::vector<std::vector<ULONG>> ModeSets() const {
        std::vector<std::vector<ULONG>> sets;
        for (auto& r : orx_test::Doubles().videoRequests)
            if (r.code == IOCTL_VIDEO_SET_CURRENT_MODE) {
                std::vector<ULONG> words(r.input.size() / 4);
                std::memcpy(words.data(), r.input.data(), words.size() * 4);
                sets.push_back(words);
            }
        return sets;
    }
    HANDLE Adapter() { return adapter.get(); }

    // Members are destroyed in reverse order, so the callbacks and the register model outlive the
    // adapter and the hardware extension that hold pointers to them.
    plat::dxgk::AdapterCallbacks callbacks;
    plat::adapter::RegisterModel model;
    std::unique_ptr<ADAPTER_CONTEXT> adapter;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw;
    // These point into adapter->View and own nothing.
    VIEW_EXTENSION* view0 = nullptr;
    VIEW_EXTENSION* view1 = nullptr;
};

// ================================================================ mode table

TEST(ModeFormat, TranslationTable) {
    // Bit counts and masks decide together. 8/8/8 becomes R5G6B5 when the masks are those of a
    // 16-bit mode, yet 16/8/8 with the same masks is unknown. Swapped red and blue masks and 5/5/5
    // are unknown too, and an unknown format also leaves the access mode uninitialised.
    struct {
        ULONG r, g, b, rm, gm, bm;
        D3DDDIFORMAT format;
        D3DKMDT_PIXEL_VALUE_ACCESS_MODE access;
    } rows[] = {
        {8, 8, 8, 0, 0, 0, D3DDDIFMT_P8, D3DKMDT_PVAM_PRESETPALETTE},
        {8, 8, 8, 0xFF0000, 0xFF00, 0xFF, D3DDDIFMT_A8R8G8B8, D3DKMDT_PVAM_DIRECT},
        {8, 8, 8, 0xF800, 0x7E0, 0x1F, D3DDDIFMT_R5G6B5, D3DKMDT_PVAM_DIRECT},
        {10, 10, 10, 0x3FF00000, 0xFFC00, 0x3FF, D3DDDIFMT_A2R10G10B10, D3DKMDT_PVAM_DIRECT},
        {16, 8, 8, 0xFF0000, 0xFF00, 0xFF, D3DDDIFMT_X8R8G8B8, D3DKMDT_PVAM_DIRECT},
        {6, 6, 6, 0, 0, 0, D3DDDIFMT_P8, D3DKMDT_PVAM_PRESETPALETTE},
        {5, 6, 5, 0xF800, 0x7E0, 0x1F, D3DDDIFMT_R5G6B5, D3DKMDT_PVAM_DIRECT},
        // anything else
        {16, 8, 8, 0xF800, 0x7E0, 0x1F, D3DDDIFMT_UNKNOWN, D3DKMDT_PVAM_UNINITIALIZED},
        {5, 5, 5, 0x7C00, 0x3E0, 0x1F, D3DDDIFMT_UNKNOWN, D3DKMDT_PVAM_UNINITIALIZED},
        {8, 8, 8, 0xFF, 0xFF00, 0xFF0000, D3DDDIFMT_UNKNOWN, D3DKMDT_PVAM_UNINITIALIZED},
        {0, 0, 0, 0, 0, 0, D3DDDIFMT_UNKNOWN, D3DKMDT_PVAM_UNINITIALIZED},
    };
    for (const auto& r : rows) {
        VIDEO_MODE_INFORMATION m{};
        m.NumberRedBits = r.r, m.NumberGreenBits = r.g, m.NumberBlueBits = r.b;
        m.RedMask = r.rm, m.GreenMask = r.gm, m.BlueMask = r.bm;
        const MODE_FORMAT f = TranslateModeFormat(m);
        EXPECT_EQ(f.Format, r.format) << r.r << "/" << r.g << "/" << r.b << " " << std::hex << r.rm;
        EXPECT_EQ(f.Access, r.access) << r.r << "/" << r.g << "/" << r.b;
    }
}

// The table belongs to the hardware extension, not to a view: the query through view1 returns the
// pointer fetched through view0. One pool block and one request of each kind show that the second
// call neither allocates nor asks again.
TEST_F(VidPnTest, ModeTableIsFetchedOnceAndKept) {
    const VIDEO_MODE_INFORMATION* table = nullptr;
    ULONG count = 0;
    ASSERT_EQ(QueryVideoModeTable(view0, &table, &count), STATUS_SUCCESS);
    ASSERT_EQ(count, kModes.size());
    EXPECT_EQ(table[2].VisScreenWidth, 1024u);
    EXPECT_EQ(table[3].Frequency, 75u);
    EXPECT_EQ(plat::PoolLiveBlocks(NonPagedPool, kVidPnPoolTag), 1u);
    const VIDEO_MODE_INFORMATION* again = nullptr;
    ASSERT_EQ(QueryVideoModeTable(view1, &again, &count), STATUS_SUCCESS);
    EXPECT_EQ(again, table);
    EXPECT_EQ(Requests(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES), 1u);
    EXPECT_EQ(Requests(IOCTL_VIDEO_QUERY_AVAIL_MODES), 1u);
}

TEST_F(VidPnTest, ModeTableFailures) {
    // With a count of 0 the query has to stop before it asks for the records, hence no second
    // request.
    ScriptModes({});
    const VIDEO_MODE_INFORMATION* table = nullptr;
    ULONG count = 0;
    EXPECT_EQ(QueryVideoModeTable(view0, &table, &count), kStatusUnsuccessful);
    EXPECT_EQ(Requests(IOCTL_VIDEO_QUERY_AVAIL_MODES), 0u);
    ScriptModes(kModes);
    // Makes the next pool allocation fail. The error must leave the cache pointer null, because a
    // later call takes the table from there; the query after it succeeds, so a failure is not
    // remembered.
    plat::PoolFailNth(1);
    EXPECT_EQ(QueryVideoModeTable(view0, &table, &count), NTSTATUS(0xC0000017));
    EXPECT_EQ(hw->CachedModeTable, nullptr);
    EXPECT_EQ(QueryVideoModeTable(view0, &table, &count), STATUS_SUCCESS);
}

// ================================================================ bandwidth filter

TEST_F(VidPnTest, BandwidthFilterOnOffAndSwitchedOff) {
    // The mode under test fills the first entry of the request and the other device with its mode
    // the second. Device 0 with a null mode means there is no other display.
    const VIDEO_MODE_INFORMATION slow = Mode(1024, 768, 32, 60), fast = Mode(1024, 768, 32, 75),
                                 defaultRate = Mode(800, 600, 16, 1);
    EXPECT_TRUE(FilterModesByBandwidth(view0, kCrt, &slow, 0, nullptr));
    EXPECT_EQ(g_lastBandwidth.Iga[0].DeviceBit, kCrt);
    // A resolution is packed with the width in the high word and the height in the low word: 1024
    // x 768 is 0x04000300. The committed and controller resolutions in the commit tests use the
    // same form.
    EXPECT_EQ(g_lastBandwidth.Iga[0].Resolution, 1024u << 16 | 768u);
    EXPECT_EQ(g_lastBandwidth.Iga[0].Refresh, 60u);
    EXPECT_EQ(g_lastBandwidth.Iga[0].BytesPerPixel, 4u);
    EXPECT_EQ(g_lastBandwidth.ChipFamily, 9u);
    EXPECT_FALSE(FilterModesByBandwidth(view0, kCrt, &fast, 0, nullptr));
    // The panel's 16-bit mode is now the one being judged, and the CRT's 32-bit mode only
    // accompanies it. The byte count below is therefore 16 / 8 = 2, and the CRT moves to the
    // second entry.
    EXPECT_TRUE(FilterModesByBandwidth(view0, kPanel, &defaultRate, kCrt, &slow));
    EXPECT_EQ(g_lastBandwidth.Iga[0].Refresh, 60u); // a record's 1 is the default rate
    EXPECT_EQ(g_lastBandwidth.Iga[0].BytesPerPixel, 2u);
    EXPECT_EQ(g_lastBandwidth.Iga[1].DeviceBit, kCrt);
    EXPECT_EQ(g_lastBandwidth.Iga[1].Resolution, 1024u << 16 | 768u);

    // Switched off by the registry: every mode passes and the check is not run.
    const int checks = g_bandwidthChecks;
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_DisableBandwidthChecking", 1);
    EXPECT_TRUE(FilterModesByBandwidth(view0, kCrt, &fast, 0, nullptr));
    EXPECT_EQ(g_bandwidthChecks, checks);
    // Back to 0 the same mode is refused again, so the value is read for each call and not kept
    // from the first one.
    plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_DisableBandwidthChecking", 0);
    EXPECT_FALSE(FilterModesByBandwidth(view0, kCrt, &fast, 0, nullptr));
}

// ================================================================ recommendation

TEST_F(VidPnTest, RecommendationDevicesByKind) {
    // Reason 1 steps from the active devices to the next choice: CRT, then CRT with panel, then
    // panel, then CRT again, leaving out what is not connected. With nothing active the panel is
    // chosen, or no path at all if only the CRT is connected. Reason 2 steps in the same way with
    // the TV: CRT, then CRT with TV, then TV.
    struct {
        ULONG reason, active, connected;
        std::vector<ULONG> targets; // device bits that get a path, in order
        ULONG modeSetMask;
    } rows[] = {
        {1, kCrt | kPanel, 0x7F, {kPanel}, kPanel},
        {1, kCrt, 0x7F, {kCrt, kPanel}, kCrt | kPanel},
        {1, kCrt, kCrt, {kCrt}, kCrt},
        {1, kPanel, 0x7F, {kCrt}, kCrt},
        {1, 0, 0x7F, {kPanel}, kPanel},
        {1, 0, kCrt, {}, 0},
        {2, 0x11, 0x7F, {kTv}, 0x1234},
        {2, kCrt, 0x7F, {kCrt, kTv}, 0x1234},
    };
    for (const auto& r : rows) {
        VidPn vidPn;
        hw->ActiveDevices = r.active;
        hw->DetectedDevices = r.connected;
        // A value that no row would produce by choosing devices. Reason 1 has to replace it with
        // the chosen mask, even with 0 when nothing is chosen; reason 2 has to leave it alone.
        hw->ModeSetDevices = 0x1234;
        // The current mode of view 0 is the source of the recommended size and refresh, so each
        // pinned target mode below is expected to be 1024 x 768 at 60 Hz.
        view0->CurrentMode.Request = {32, 1024, 768, 0, 60, 0};
        view0->CurrentMode.Pitch = 4096;
        DXGKARG_RECOMMENDFUNCTIONALVIDPN args{};
        args.hRecommendedFunctionalVidPn = vidPn.Handle();
        args.RequestReason = r.reason;
        ASSERT_EQ(DxgkDdiRecommendFunctionalVidPn(Adapter(), &args), STATUS_SUCCESS) << r.active;
        // Has to stop the test when it fails, because the loop below indexes the paths by the
        // expected count.
        ASSERT_EQ(vidPn.Paths().size(), r.targets.size()) << r.reason << " " << r.active;
        for (size_t i = 0; i < r.targets.size(); ++i) {
            const auto& p = vidPn.Paths()[i];
            // All chosen devices show source 0, so two targets mean a clone and not two separate
            // desktops.
            EXPECT_EQ(p.VidPnSourceId, 0u);
            EXPECT_EQ(p.VidPnTargetId, 0x547A0000u | r.targets[i]);
            EXPECT_EQ(p.ImportanceOrdinal, 1u);
            EXPECT_EQ(p.ContentTransformation.Scaling, D3DKMDT_VPPS_IDENTITY);
            EXPECT_EQ(p.ContentTransformation.Rotation, D3DKMDT_VPPR_IDENTITY);
            const auto* target = vidPn.PinnedTargetMode(p.VidPnTargetId);
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(target->VideoSignalInfo.VideoStandard, D3DKMDT_VSS_OTHER);
            EXPECT_EQ(target->VideoSignalInfo.ActiveSize.cx, 1024u);
            EXPECT_EQ(target->VideoSignalInfo.ActiveSize.cy, 768u);
            EXPECT_EQ(target->VideoSignalInfo.VSyncFreq.Numerator, 60u);
            EXPECT_EQ(target->VideoSignalInfo.ScanLineOrdering, D3DDDI_VSSLO_PROGRESSIVE);
        }
        EXPECT_EQ(hw->ModeSetDevices, r.modeSetMask) << r.reason << " " << r.active;
        // The VidPN model counts what was acquired or created and not yet given back; each call
        // has to bring that to zero.
        EXPECT_EQ(vidPn.Outstanding(), 0);
    }
    VidPn vidPn;
    DXGKARG_RECOMMENDFUNCTIONALVIDPN args{};
    args.hRecommendedFunctionalVidPn = vidPn.Handle();
    // Only reasons 1 and 2 are known. The others are refused before a path is added, which is why
    // one VidPN can serve for all three.
    for (ULONG reason : {0u, 3u, 0xFFFFFFFFu}) {
        args.RequestReason = reason;
        EXPECT_EQ(DxgkDdiRecommendFunctionalVidPn(Adapter(), &args), kBadReason) << reason;
    }
    EXPECT_TRUE(vidPn.Paths().empty());
}

// The depth settles 8 and 16 bits. For 32 bits the red bit count of the matching mode-list entry
// refines it: 10 gives A2R10G10B10 and 16 gives X8R8G8B8, while 8 or no matching entry gives
// A8R8G8B8.
TEST_F(VidPnTest, RecommendedSourceModeFormat) {
    struct {
        ULONG bpp;
        ULONG colourWord; // red bits of the matching mode-list entry; 0: no entry
        D3DDDIFORMAT format;
        D3DKMDT_PIXEL_VALUE_ACCESS_MODE access;
    } rows[] = {
        {8, 0, D3DDDIFMT_P8, D3DKMDT_PVAM_PRESETPALETTE},     {16, 0, D3DDDIFMT_R5G6B5, D3DKMDT_PVAM_DIRECT},
        {32, 10, D3DDDIFMT_A2R10G10B10, D3DKMDT_PVAM_DIRECT}, {32, 16, D3DDDIFMT_X8R8G8B8, D3DKMDT_PVAM_DIRECT},
        {32, 8, D3DDDIFMT_A8R8G8B8, D3DKMDT_PVAM_DIRECT},     {32, 0, D3DDDIFMT_A8R8G8B8, D3DKMDT_PVAM_DIRECT},
    };
    for (const auto& r : rows) {
        MODE_ENTRY entry{};
        entry.Valid = 1;
        entry.Info = Mode(1024, 768, r.bpp, 60);
        // Overrides the count that Mode filled in and leaves the masks as they were, so in the
        // 32-bit rows the red count is the only difference between the entries.
        entry.Info.NumberRedBits = r.colourWord;
        view0->ModeList = r.colourWord ? &entry : nullptr;
        view0->ModeCount = r.colourWord ? 1 : 0;
        view0->CurrentMode.Request = {r.bpp, 1024, 768, 0, 60, 0};
        // The recommended stride is expected to be this pitch: 1024, 2048 or 4096 bytes for 8, 16
        // and 32 bits.
        view0->CurrentMode.Pitch = 1024 * r.bpp / 8;
        hw->ActiveDevices = kCrt | kPanel;
        hw->DetectedDevices = kPanel;
        VidPn vidPn;
        DXGKARG_RECOMMENDFUNCTIONALVIDPN args{};
        args.hRecommendedFunctionalVidPn = vidPn.Handle();
        args.RequestReason = 1;
        ASSERT_EQ(DxgkDdiRecommendFunctionalVidPn(Adapter(), &args), STATUS_SUCCESS);
        const auto* source = vidPn.PinnedSourceMode(0);
        ASSERT_NE(source, nullptr) << r.bpp;
        EXPECT_EQ(source->Format.Graphics.PixelFormat, r.format) << r.bpp << " " << r.colourWord;
        EXPECT_EQ(source->Format.Graphics.PixelValueAccessMode, r.access) << r.bpp;
        EXPECT_EQ(source->Format.Graphics.Stride, 1024 * r.bpp / 8);
        EXPECT_EQ(source->Format.Graphics.PrimSurfSize.cx, 1024u);
        EXPECT_EQ(source->Format.Graphics.VisibleRegionSize.cy, 768u);
        // The entry is a local of this pass, so the view must stop pointing at it before the pass
        // ends.
        view0->ModeList = nullptr;
        view0->ModeCount = 0;
    }
}

// Fails one interface call at a time, from building the source mode through the target mode to
// adding the path. Whatever had been created up to then must be released, and the status of the
// failing call must come back unchanged.
TEST_F(VidPnTest, RecommendationReleasesAfterAFailingInterfaceCall) {
    for (const char* fn : {"SourceCreateNewModeInfo", "SourceAddMode", "AssignSourceModeSet", "TargetAddMode",
                           "AssignTargetModeSet", "AddPath"}) {
        // A new VidPN for each call, so neither modes nor a pending failure carry over to the next
        // name.
        VidPn vidPn;
        vidPn.FailNext(fn, NTSTATUS(0xC0000099));
        hw->ActiveDevices = kCrt;
        hw->DetectedDevices = kCrt;
        view0->CurrentMode.Request = {16, 800, 600, 0, 60, 0};
        DXGKARG_RECOMMENDFUNCTIONALVIDPN args{};
        args.hRecommendedFunctionalVidPn = vidPn.Handle();
        args.RequestReason = 1;
        EXPECT_EQ(DxgkDdiRecommendFunctionalVidPn(Adapter(), &args), NTSTATUS(0xC0000099)) << fn;
        EXPECT_EQ(vidPn.Outstanding(), 0) << fn;
    }
}

// ================================================================ cofunctional modality

std::vector<std::string> TargetModes(const VidPn& v, ULONG target) {
    // Writes each offered mode as text such as "1024x768@60", with an "i" appended when the scan
    // order is not progressive. A target without a mode set gives an empty list.
    std::vector<std::string> out;
    if (auto* set = v.Targets(target))
        for (auto& m : set->modes)
            out.push_back(std::to_string(m->VideoSignalInfo.ActiveSize.cx) + "x" +
                          std::to_string(m->VideoSignalInfo.ActiveSize.cy) + "@" +
                          std::to_string(m->VideoSignalInfo.VSyncFreq.Numerator) +
                          (m->VideoSignalInfo.ScanLineOrdering == D3DDDI_VSSLO_PROGRESSIVE ? "" : "i"));
    return out;
}
// Here the number after the slash is the format's enum value: 21 is A8R8G8B8 and 23 is R5G6B5.
// Refresh is no part of a source mode, so 800 x 600 at 60 and at 75 Hz appears as one entry.
std::vector<std::string> SourceModes(const VidPn& v, ULONG source) {
    std::vector<std::string> out;
    if (auto* set = v.Sources(source))
        for (auto& m : set->modes)
            out.push_back(std::to_string(m->Format.Graphics.VisibleRegionSize.cx) + "x" +
                          std::to_string(m->Format.Graphics.VisibleRegionSize.cy) + "/" +
                          std::to_string(int(m->Format.Graphics.PixelFormat)));
    return out;
}

// Unpinned sides are rebuilt from the adapter's five modes, subject to what is pinned on the other
// side and to the bandwidth filter. With the filter on, just 1024 x 768 x 32 at 75 Hz is missing,
// as the test operation refuses 32 bits above 60 Hz. A side that is pinned or named as the pivot
// keeps its set.
TEST_F(VidPnTest, CofunctionalModeSets) {
    const ULONG crt = TargetUid(kCrt), panel = TargetUid(kPanel);
    struct Row {
        const char* name;
        int pinSource; // -1: none; else index into sources below
        int pinTarget;
        D3DKMDT_ENUMCOFUNCMODALITY_PIVOT_TYPE pivot;
        // The row with a pinned source turns the filter off, so that 1024x768@75 stays in the list
        // and only the pin explains what is missing.
        bool bandwidthOff;
        std::vector<std::string> targets; // offered on the CRT; {"-"}: the set was not rebuilt
        std::vector<std::string> sources;
    } rows[] = {
        {"nothing pinned, filter on",
         -1,
         -1,
         D3DKMDT_EPT_NOPIVOT,
         false,
         {"800x600@60", "800x600@75", "1024x768@60", "1280x1024@60i"},
         {"800x600/23", "1024x768/21", "1280x1024/21"}},
        {"filter switched off",
         -1,
         -1,
         D3DKMDT_EPT_NOPIVOT,
         true,
         {"800x600@60", "800x600@75", "1024x768@60", "1024x768@75", "1280x1024@60i"},
         {"800x600/23", "1024x768/21", "1280x1024/21"}},
        {"pinned 1024x768x32 source filters targets",
         0,
         -1,
         D3DKMDT_EPT_NOPIVOT,
         true,
         {"1024x768@60", "1024x768@75"},
         {"-"}},
        {"pinned 800x600@75 target filters sources", -1, 0, D3DKMDT_EPT_NOPIVOT, false, {"-"}, {"800x600/23"}},
        {"source pivot keeps its set",
         -1,
         -1,
         D3DKMDT_EPT_VIDPNSOURCE,
         false,
         {"800x600@60", "800x600@75", "1024x768@60", "1280x1024@60i"},
         {"-"}},
        {"target pivot keeps its set",
         -1,
         -1,
         D3DKMDT_EPT_VIDPNTARGET,
         false,
         {"-"},
         {"800x600/23", "1024x768/21", "1280x1024/21"}},
    };
    for (const Row& r : rows) {
        // Clears the switch that an earlier row may have left in the registry; without this the
        // rows after it would run unfiltered.
        plat::reg::Reset();
        if (r.bandwidthOff)
            plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_DisableBandwidthChecking", 1);
        VidPn vidPn;
        vidPn.AddPath(0, crt);
        if (r.pinSource == 0)
            vidPn.AddSourceMode(0, 1024, 768, D3DDDIFMT_A8R8G8B8, true);
        if (r.pinTarget == 0)
            vidPn.AddTargetMode(crt, 800, 600, 75, true);
        // Taken after the pinned modes are in place, so assignments made during the setup belong
        // to the baseline and only those made by the driver count.
        const size_t sourceAssigned = vidPn.SourceAssignments(0), targetAssigned = vidPn.TargetAssignments(crt);
        DXGKARG_ENUMVIDPNCOFUNCMODALITY args{vidPn.Handle(), r.pivot, {0, crt}};
        ASSERT_EQ(DxgkDdiEnumVidPnCofuncModality(Adapter(), &args), STATUS_SUCCESS) << r.name;
        // For a set that must be kept, the contents would not reveal a rebuild that gave the same
        // modes. The number of assignments does, so that is compared.
        if (r.targets == std::vector<std::string>{"-"})
            EXPECT_EQ(vidPn.TargetAssignments(crt), targetAssigned) << r.name;
        else
            EXPECT_EQ(TargetModes(vidPn, crt), r.targets) << r.name;
        if (r.sources == std::vector<std::string>{"-"})
            EXPECT_EQ(vidPn.SourceAssignments(0), sourceAssigned) << r.name;
        else
            EXPECT_EQ(SourceModes(vidPn, 0), r.sources) << r.name;
        // Unpinned scaling and rotation become identity as their only support.
        EXPECT_EQ(vidPn.Paths()[0].ContentTransformation.ScalingSupport, D3DKMDT_SUPPORT_IDENTITY) << r.name;
        // Support is narrowed to identity in every row, whichever of the sets was kept.
        EXPECT_EQ(vidPn.Paths()[0].ContentTransformation.RotationSupport, D3DKMDT_SUPPORT_IDENTITY) << r.name;
        EXPECT_EQ(vidPn.Outstanding(), 0) << r.name;
    }
    (void)panel;
}

// Path 1 is pinned on both sides, so the modes being tried are those of the CRT, and the panel
// goes along as the second entry of each request. Its size and its 4 bytes per pixel come from the
// pinned source format, its 60 Hz from the pinned target mode.
TEST_F(VidPnTest, TheOtherPathsPinnedModeJoinsTheBandwidthCheck) {
    VidPn vidPn;
    vidPn.AddPath(0, TargetUid(kCrt));
    vidPn.AddPath(1, TargetUid(kPanel));
    vidPn.AddSourceMode(1, 1024, 768, D3DDDIFMT_A8R8G8B8, true);
    vidPn.AddTargetMode(TargetUid(kPanel), 1024, 768, 60, true);
    DXGKARG_ENUMVIDPNCOFUNCMODALITY args{vidPn.Handle(), D3DKMDT_EPT_NOPIVOT, {}};
    ASSERT_EQ(DxgkDdiEnumVidPnCofuncModality(Adapter(), &args), STATUS_SUCCESS);
    EXPECT_EQ(g_lastBandwidth.Iga[0].DeviceBit, kCrt);
    EXPECT_EQ(g_lastBandwidth.Iga[1].DeviceBit, kPanel);
    EXPECT_EQ(g_lastBandwidth.Iga[1].Resolution, 1024u << 16 | 768u);
    EXPECT_EQ(g_lastBandwidth.Iga[1].Refresh, 60u);
    EXPECT_EQ(g_lastBandwidth.Iga[1].BytesPerPixel, 4u);
    EXPECT_EQ(vidPn.Outstanding(), 0);
}

TEST_F(VidPnTest, CofunctionalRefusals) {
    {
        VidPn vidPn;
        vidPn.AddPath(0, TargetUid(kCrt));
        vidPn.AddPath(0, TargetUid(kPanel));
        // Two targets on source 0 would be a clone and is accepted elsewhere; the third path is
        // what exceeds the topology.
        vidPn.AddPath(1, TargetUid(kTv));
        DXGKARG_ENUMVIDPNCOFUNCMODALITY args{vidPn.Handle(), D3DKMDT_EPT_NOPIVOT, {}};
        EXPECT_EQ(DxgkDdiEnumVidPnCofuncModality(Adapter(), &args), kBadTopology);
        EXPECT_EQ(vidPn.Outstanding(), 0);
    }
    // The pivot types run from 1 to 5, with 0 standing for uninitialised. 0 and 6 are thus the
    // values just outside the range, and 100 lies far beyond it.
    for (int pivot : {0, 6, 100}) {
        VidPn vidPn;
        vidPn.AddPath(0, TargetUid(kCrt));
        DXGKARG_ENUMVIDPNCOFUNCMODALITY args{vidPn.Handle(), D3DKMDT_ENUMCOFUNCMODALITY_PIVOT_TYPE(pivot), {}};
        EXPECT_EQ(DxgkDdiEnumVidPnCofuncModality(Adapter(), &args), kStatusInvalidParameter) << pivot;
        EXPECT_EQ(vidPn.Outstanding(), 0);
    }
    // Failures while mode sets are built, assigned or read are passed on with their own status,
    // and everything acquired before them has to be released.
    for (const char* fn : {"TargetCreateNewModeInfo", "TargetAddMode", "AssignTargetModeSet", "SourceCreateNewModeInfo",
                           "AssignSourceModeSet", "UpdatePathSupportInfo", "SourceAcquirePinnedModeInfo"}) {
        VidPn vidPn;
        vidPn.AddPath(0, TargetUid(kCrt));
        vidPn.AddPath(1, TargetUid(kPanel));
        vidPn.FailNext(fn, NTSTATUS(0xC0000099));
        DXGKARG_ENUMVIDPNCOFUNCMODALITY args{vidPn.Handle(), D3DKMDT_EPT_NOPIVOT, {}};
        EXPECT_EQ(DxgkDdiEnumVidPnCofuncModality(Adapter(), &args), NTSTATUS(0xC0000099)) << fn;
        EXPECT_EQ(vidPn.Outstanding(), 0) << fn;
    }
    // A path the topology cannot hand out makes the topology invalid, whatever the call's own failure.
    for (const char* fn : {"AcquireFirstPathInfo", "AcquireNextPathInfo"}) {
        VidPn vidPn;
        vidPn.AddPath(0, TargetUid(kCrt));
        // The second path gives AcquireNextPathInfo something to hand out, so its failure is not
        // confused with the end of the list.
        vidPn.AddPath(1, TargetUid(kPanel));
        vidPn.FailNext(fn, NTSTATUS(0xC0000099));
        DXGKARG_ENUMVIDPNCOFUNCMODALITY args{vidPn.Handle(), D3DKMDT_EPT_NOPIVOT, {}};
        EXPECT_EQ(DxgkDdiEnumVidPnCofuncModality(Adapter(), &args), kBadTopology) << fn;
        EXPECT_EQ(vidPn.Outstanding(), 0) << fn;
    }
}

// ================================================================ support question

TEST_F(VidPnTest, SupportedVidPn) {
    // A listed mode has to match in size and format, and in refresh as well once a target mode is
    // pinned. 1024 x 768 as R5G6B5 is refused because the list has that size in 32 bits only, and
    // 85 Hz because it has 60 and 75.
    struct {
        const char* name;
        int paths;
        ULONG width, height;
        D3DDDIFORMAT format;
        ULONG refresh; // 0: no pinned target mode
        BOOLEAN supported;
    } rows[] = {
        {"no pinned mode", 1, 0, 0, D3DDDIFMT_UNKNOWN, 0, TRUE},
        {"a listed mode", 1, 1024, 768, D3DDDIFMT_A8R8G8B8, 60, TRUE},
        {"a listed mode, any refresh", 1, 800, 600, D3DDDIFMT_R5G6B5, 0, TRUE},
        {"an unlisted size", 1, 640, 480, D3DDDIFMT_R5G6B5, 0, FALSE},
        {"an unlisted format", 1, 1024, 768, D3DDDIFMT_R5G6B5, 0, FALSE},
        {"an unlisted refresh", 1, 1024, 768, D3DDDIFMT_A8R8G8B8, 85, FALSE},
        {"three paths", 3, 0, 0, D3DDDIFMT_UNKNOWN, 0, FALSE},
    };
    for (const auto& r : rows) {
        VidPn vidPn;
        const ULONG targets[3] = {TargetUid(kCrt), TargetUid(kPanel), TargetUid(kTv)};
        // The first two targets share source 0 and the third goes to source 1, which gives the
        // topology with too many paths.
        for (int i = 0; i < r.paths; ++i)
            vidPn.AddPath(ULONG(i == 2 ? 1 : 0), targets[i]);
        if (r.width)
            vidPn.AddSourceMode(0, r.width, r.height, r.format, true);
        if (r.refresh)
            vidPn.AddTargetMode(targets[0], r.width, r.height, r.refresh, true);
        // 77 is neither TRUE nor FALSE, so an answer that was never written cannot pass. The call
        // itself succeeds even when the answer is no; the verdict is only in this member.
        DXGKARG_ISSUPPORTEDVIDPN args{vidPn.Handle(), 77};
        ASSERT_EQ(DxgkDdiIsSupportedVidPn(Adapter(), &args), STATUS_SUCCESS) << r.name;
        EXPECT_EQ(args.IsVidPnSupported, r.supported) << r.name;
        EXPECT_EQ(vidPn.Outstanding(), 0) << r.name;
    }
}

// ================================================================ commit

struct CommitSetup {
    VidPn vidPn;
    // Adds a path with identity scaling and rotation and pins a mode on both of its ends, as a
    // commit needs them.
    void Path(ULONG source, ULONG target, ULONG w, ULONG h, D3DDDIFORMAT f, ULONG hz) {
        vidPn.AddPath(source, target, D3DKMDT_VPPS_IDENTITY, D3DKMDT_VPPR_IDENTITY);
        // A second path from the same source keeps the source mode already pinned, so calling this
        // twice with source 0 describes a clone with one source mode and two target modes.
        if (!vidPn.PinnedSourceMode(source))
            vidPn.AddSourceMode(source, w, h, f, true);
        vidPn.AddTargetMode(target, w, h, hz, true);
    }
};

// Follows one commit through all it leaves behind: the request to the video side, the state of the
// view, the state kept per controller and per device, and the registers.
TEST_F(VidPnTest, CommitAllSourcesSingleView) {
    CommitSetup s;
    s.Path(0, TargetUid(kCrt), 1024, 768, D3DDDIFMT_A8R8G8B8, 60);
    DXGKARG_COMMITVIDPN args{};
    args.hFunctionalVidPn = s.vidPn.Handle();
    args.AffectedVidPnSourceId = D3DDDI_ID_ALL;
    ASSERT_EQ(DxgkDdiCommitVidPn(Adapter(), &args), STATUS_SUCCESS);
    const auto sets = ModeSets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], (std::vector<ULONG>{32, 1024, 768, 0, 60, 0}));
    // The index counts from zero in the adapter's list, where 1024 x 768 x 32 at 60 Hz is the
    // third record.
    EXPECT_EQ(view0->CommittedModeIndex, 2u);
    EXPECT_EQ(view0->CommittedResolution, 1024u << 16 | 768u);
    EXPECT_EQ(view0->VidPnTargetId, TargetUid(kCrt));
    EXPECT_EQ(view0->VidPnTargetDevice, kCrt);
    EXPECT_EQ(view0->OnIga2, 0u);
    EXPECT_EQ(hw->ControllerResolution[0], 1024u << 16 | 768u);
    EXPECT_EQ(hw->DeviceResolution[0], 1024u << 16 | 768u);
    EXPECT_EQ(hw->ModeSetDevices, kCrt);
    EXPECT_EQ(hw->ModeSetInProgress, 0);
    // Both this flag and bit 0x20 of the state word stay clear with one display; the clone commit
    // below expects both to be set.
    EXPECT_EQ(hw->BothIgasActive, 0);
    EXPECT_EQ(hw->DeviceStateWord & 0x20, 0u);
    EXPECT_EQ(model.Get(File::Cr, 0x65) & 0x03, 0x03);
    // Bit 3 of CR67 is set for the controller in use and clear for the idle one. In a clone the
    // second controller has it as well.
    EXPECT_EQ(model.Get(File::Cr, 0x67) & 0x08, 0x08);
    EXPECT_EQ(model.Get(File::CrIga2, 0x67) & 0x08, 0x00);
    EXPECT_EQ(s.vidPn.Outstanding(), 0);
    // Source 1 has no path: switched off.
    EXPECT_EQ(view1->CommittedResolution, 0u);
}

// The panel belongs to controller 1, so a commit of source 0 has to fill the second slot of the
// resolution arrays and mark view 0 as running there. The index is 1 because the 75 Hz record
// follows the 60 Hz one of the same size.
TEST_F(VidPnTest, CommitPanelSetsOnSecondController) {
    CommitSetup s;
    s.Path(0, TargetUid(kPanel), 800, 600, D3DDDIFMT_R5G6B5, 75);
    DXGKARG_COMMITVIDPN args{};
    args.hFunctionalVidPn = s.vidPn.Handle();
    args.AffectedVidPnSourceId = 0;
    ASSERT_EQ(DxgkDdiCommitVidPn(Adapter(), &args), STATUS_SUCCESS);
    EXPECT_EQ(view0->CommittedModeIndex, 1u);
    EXPECT_EQ(view0->OnIga2, 1u);
    EXPECT_EQ(hw->ControllerResolution[1], 800u << 16 | 600u);
    EXPECT_EQ(hw->DeviceResolution[1], 800u << 16 | 600u);
}

TEST_F(VidPnTest, CommitCloneAndDualView) {
    {
        CommitSetup s; // clone: source 0 on the CRT and the panel
        s.Path(0, TargetUid(kCrt), 1024, 768, D3DDDIFMT_A8R8G8B8, 60);
        s.Path(0, TargetUid(kPanel), 1024, 768, D3DDDIFMT_A8R8G8B8, 60);
        DXGKARG_COMMITVIDPN args{};
        args.hFunctionalVidPn = s.vidPn.Handle();
        args.AffectedVidPnSourceId = D3DDDI_ID_ALL;
        ASSERT_EQ(DxgkDdiCommitVidPn(Adapter(), &args), STATUS_SUCCESS);
        // A clone and a dual view both keep the two controllers busy. What separates them is
        // DualViewEnabled, which is set only when the second controller shows a source of its own.
        EXPECT_EQ(hw->BothIgasActive, 1);
        EXPECT_EQ(hw->DualViewEnabled, 0);
        EXPECT_EQ(hw->DeviceStateWord & 0x20, 0x20u);
        EXPECT_EQ(hw->ModeSetDevices, kCrt | kPanel);
        EXPECT_EQ(view0->SecondTargetId, TargetUid(kPanel));
        EXPECT_EQ(hw->DeviceResolution[1], 1024u << 16 | 768u);
        EXPECT_EQ(hw->ControllerResolution[1], 1024u << 16 | 768u);
        EXPECT_EQ(model.Get(File::CrIga2, 0x67) & 0x08, 0x08);
        // One request covers both displays of the clone, since they show the same source; the
        // panel is remembered as the second target of view 0.
        EXPECT_EQ(ModeSets().size(), 1u);
        EXPECT_EQ(s.vidPn.Outstanding(), 0);
    }
    // Drops the requests recorded so far, so the next block counts from zero. The scripted replies
    // belong to the same doubles and are therefore set up again.
    orx_test::ResetDoubles();
    ScriptModes(kModes);
    {
        CommitSetup s; // dual view: source 0 on the CRT, source 1 on the panel
        s.Path(0, TargetUid(kCrt), 1024, 768, D3DDDIFMT_A8R8G8B8, 60);
        s.Path(1, TargetUid(kPanel), 800, 600, D3DDDIFMT_R5G6B5, 60);
        DXGKARG_COMMITVIDPN args{};
        args.hFunctionalVidPn = s.vidPn.Handle();
        args.AffectedVidPnSourceId = D3DDDI_ID_ALL;
        ASSERT_EQ(DxgkDdiCommitVidPn(Adapter(), &args), STATUS_SUCCESS);
        EXPECT_EQ(hw->BothIgasActive, 1);
        EXPECT_EQ(hw->DualViewEnabled, 1);
        EXPECT_EQ(hw->DualViewAtCommit, 1);
        EXPECT_EQ(hw->ModeSetDevices, kCrt | kPanel);
        EXPECT_EQ(hw->DualViewModeSetDevices, kCrt | kPanel);
        EXPECT_EQ(view0->OnIga2, 0u);
        EXPECT_EQ(view1->OnIga2, 1u);
        EXPECT_EQ(hw->ControllerResolution[0], 1024u << 16 | 768u);
        EXPECT_EQ(hw->ControllerResolution[1], 800u << 16 | 600u);
        const auto sets = ModeSets();
        // The order matters as well as the count: source 0 is programmed first, so its width of
        // 1024 must be in the first request.
        ASSERT_EQ(sets.size(), 2u); // source 0 first, then source 1
        EXPECT_EQ(sets[0][1], 1024u);
        EXPECT_EQ(sets[1][1], 800u);
    }
    orx_test::ResetDoubles();
    ScriptModes(kModes);
    {
        // Dual view ends: source 1 is switched off and source 0 is programmed again on its own.
        CommitSetup s;
        s.Path(0, TargetUid(kCrt), 1024, 768, D3DDDIFMT_A8R8G8B8, 60);
        // These are cleared by hand to enter the state in which dual view has ended, while
        // DualViewAtCommit still holds the 1 left by the commit above. The commit has to notice
        // that difference.
        hw->DualViewEnabled = 0;
        hw->BothIgasActive = 0;
        DXGKARG_COMMITVIDPN args{};
        args.hFunctionalVidPn = s.vidPn.Handle();
        // The commit names source 1, which has no path any more. Its view is cleared, and the one
        // mode set that follows is issued for view 0.
        args.AffectedVidPnSourceId = 1;
        ASSERT_EQ(DxgkDdiCommitVidPn(Adapter(), &args), STATUS_SUCCESS);
        EXPECT_EQ(view1->CommittedResolution, 0u);
        EXPECT_EQ(view1->VidPnTargetId, 0u);
        EXPECT_EQ(hw->DualViewAtCommit, 0);
        const auto sets = ModeSets();
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0][1], 1024u);
        EXPECT_EQ(orx_test::Doubles().videoRequests.back().view, view0);
    }
}

// The controller keeps the start it scans from across a commit until the graphics kernel sets a primary of the new
// mode: a commit whose frame (its rows at the pitch the controller holds, each at least a row of the mode) does not
// fit in the allocation scanned from that start blanks the source before the mode is set, and holds it so. Each
// frame at its edge: the last fitting size shown, 4 bytes less (or a start 4 bytes in) blanked.
TEST_F(VidPnTest, ACommitWhoseFrameRunsPastTheScannedAllocationBlanksTheSourceFirst) {
    hw->ChipType = CHIP_TYPE_GART_ENGINE; // blanking sets the outputs-blanked bit, CRC3 bit 7
    // The hook captures nothing, so it reaches the register model and hands back its finding
    // through these statics.
    static plat::adapter::RegisterModel* s_model;
    static int s_blankAtModeSet;
    s_model = &model;
    // Samples the blank bit at the moment the mode is requested. Reading it after the commit would
    // not show whether blanking came before the mode set or after it.
    orx_test::Doubles().videoRequestHook = [](VIEW_EXTENSION*, ULONG code) {
        if (code == IOCTL_VIDEO_SET_CURRENT_MODE)
            s_blankAtModeSet = (s_model->Get(File::Cr, 0xC3) & 0x80) != 0;
    };
    // The exact sizes of two frames: 1600 * 600 = 960000 bytes and 4096 * 768 = 3145728 bytes.
    constexpr ULONG kSmallFrame = 1600 * 600, kLargeFrame = 4096 * 768;
    struct Row {
        const char* what;
        ULONG allocationBytes; // 0: no allocation known
        // The frame begins at the offset and counts each row at the larger of the pitch and the
        // mode's own row. At pitch 1600 a row of 1024 x 768 x 32 still needs 4096 bytes, so the
        // frame is 4096 * 768 and just fits the large allocation. Counted at 1600 it would seem to
        // fit one 4 bytes smaller, too.
        ULONG offset, pitch;
        ULONG width, height;
        D3DDDIFORMAT format;
        bool blank;
    } rows[] = {
        {"800 x 600 x 16 on its own primary", kSmallFrame, 0, 1600, 800, 600, D3DDDIFMT_R5G6B5, false},
        {"4 bytes short", kSmallFrame - 4, 0, 1600, 800, 600, D3DDDIFMT_R5G6B5, true},
        {"started 4 bytes in", kSmallFrame, 4, 1600, 800, 600, D3DDDIFMT_R5G6B5, true},
        {"enlarged to 1024 x 768 x 32", kSmallFrame, 0, 1600, 1024, 768, D3DDDIFMT_A8R8G8B8, true},
        {"shrunk from 1024 x 768 x 32", kLargeFrame, 0, 4096, 800, 600, D3DDDIFMT_R5G6B5, false},
        {"1024 x 768 x 32 at a narrower pitch, rows of the mode fit", kLargeFrame, 0, 1600, 1024, 768,
         D3DDDIFMT_A8R8G8B8, false},
        {"the same, 4 bytes short", kLargeFrame - 4, 0, 1600, 1024, 768, D3DDDIFMT_A8R8G8B8, true},
        {"no allocation known", 0, 0, 1600, 800, 600, D3DDDIFMT_R5G6B5, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        orx_test::Doubles().videoRequests.clear();
        // The three results of the previous row are undone here. The sample starts at -1, which
        // equals neither expected value, so a hook that never ran fails the check.
        model.Set(File::Cr, 0xC3, 0x00);
        view0->ScanoutHeldBlank = 0;
        s_blankAtModeSet = -1;
        DRIVER_ALLOCATION scanned{};
        scanned.AllocationSize = r.allocationBytes;
        // Null stands for a scanout whose allocation is not known; then nothing can be shown to
        // fit and the source is blanked.
        hw->ScannedAllocation[0] = r.allocationBytes ? &scanned : nullptr;
        hw->ScannedOffset[0] = r.offset;
        hw->ScanoutPitchShadow[0] = r.pitch;
        CommitSetup s;
        s.Path(0, TargetUid(kCrt), r.width, r.height, r.format, 60);
        DXGKARG_COMMITVIDPN args{};
        args.hFunctionalVidPn = s.vidPn.Handle();
        args.AffectedVidPnSourceId = 0;
        ASSERT_EQ(DxgkDdiCommitVidPn(Adapter(), &args), STATUS_SUCCESS);
        ASSERT_EQ(ModeSets().size(), 1u);
        EXPECT_EQ(s_blankAtModeSet, r.blank ? 1 : 0) << "blanked before the mode is set";
        EXPECT_EQ((model.Get(File::Cr, 0xC3) & 0x80) != 0, r.blank);
        // Blanking outlasts the commit: both the register bit and this mark are still there when
        // the call returns.
        EXPECT_EQ(view0->ScanoutHeldBlank != 0, r.blank);
        // The allocation is a local of this pass, so the pointer is taken back before it goes out
        // of scope.
        hw->ScannedAllocation[0] = nullptr;
    }
}

// Back from a power-down the memory configuration the start-up wrote is written again through the command window
// before the mode is set; families without a strapped memory configuration and a commit without a power-down
// write nothing there.
TEST_F(VidPnTest, CommitAfterAPowerDownWritesTheMemoryConfigurationAgain) {
    // The command window is placed inside the register model, so a write through CommandWindow can
    // be read back at this offset. The packet word lands at the offset itself and the value 4
    // bytes after it.
    constexpr uint32_t kWindow = 0x10000;
    hw->CommandWindow = model.Window() + kWindow;
    struct Row {
        const char* what;
        UCHAR poweredDown;
        LONG family;
        UCHAR layout, type, width;
        // The value holds the width code in its low bits and the type code above them. Single
        // layout with type 2 and width 1 gives 0x200 | 2 << 4 | 1 = 0x221; split layout with type
        // 1 and width 3 gives 1 << 3 | 3 = 0x0B. Zeros mean that the window must stay untouched.
        ULONG packet, value;
        int crd7Bit0;
        uint32_t bit31;
    } rows[] = {
        {"single layout, family 9: type << 4", 1, 9, 1, 2, 1, 0x90001FF8, 0x221, 0, 0},
        {"split layout, family 11: type << 3, CRD7 bit 0 and 0x8180 bit 31", 1, 11, 0, 1, 3, 0x90001FF8, 0x0B, 1,
         0x80000000},
        {"a family without strapped memory", 1, 5, 1, 2, 1, 0, 0, 0, 0},
        {"no power-down", 0, 9, 1, 2, 1, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        orx_test::ResetDoubles();
        ScriptModes(kModes);
        model.MmioSet(kWindow, 0);
        model.MmioSet(kWindow + 4, 0);
        // This register and CRD7 start with other bits set. The split layout may add bit 31 here
        // and bit 0 there, giving 0x80000005 and 0x41, and the remaining bits have to survive; in
        // the other rows both keep their starting values.
        model.MmioSet(0x8180, 0x5);
        model.Set(File::CrBank8, 0xD7, 0x40);
        hw->PoweredDownFlag = r.poweredDown;
        hw->MemoryLayoutFlag = r.layout;
        hw->MemoryTypeCode = r.type;
        hw->MemoryWidthCode = r.width;
        // Both views describe the same chip, so the family is changed on both and not only on the
        // one being committed.
        for (VIEW_EXTENSION* v : {view0, view1})
            v->ChipFamily = r.family;
        CommitSetup s;
        s.Path(0, TargetUid(kCrt), 1024, 768, D3DDDIFMT_A8R8G8B8, 60);
        DXGKARG_COMMITVIDPN args{};
        args.hFunctionalVidPn = s.vidPn.Handle();
        args.AffectedVidPnSourceId = 0;
        ASSERT_EQ(DxgkDdiCommitVidPn(Adapter(), &args), STATUS_SUCCESS) << r.what;
        EXPECT_EQ(model.MmioGet(kWindow), r.packet) << r.what;
        EXPECT_EQ(model.MmioGet(kWindow + 4), r.value) << r.what;
        EXPECT_EQ(model.Get(File::CrBank8, 0xD7), 0x40 | r.crd7Bit0) << r.what;
        EXPECT_EQ(model.MmioGet(0x8180), 0x5u | r.bit31) << r.what;
        EXPECT_EQ(ModeSets().size(), 1u) << r.what;
    }
}

TEST_F(VidPnTest, CommitFailures) {
    {
        // An unmatched mode on source 0: nothing is set, source 1 is not reached.
        CommitSetup s;
        // No record of the list has 640 x 480, so matching fails before a mode is requested,
        // although the mode of source 1 would be valid.
        s.Path(0, TargetUid(kCrt), 640, 480, D3DDDIFMT_A8R8G8B8, 60);
        s.Path(1, TargetUid(kPanel), 800, 600, D3DDDIFMT_R5G6B5, 60);
        DXGKARG_COMMITVIDPN args{};
        args.hFunctionalVidPn = s.vidPn.Handle();
        args.AffectedVidPnSourceId = D3DDDI_ID_ALL;
        EXPECT_EQ(DxgkDdiCommitVidPn(Adapter(), &args), kNoModality);
        EXPECT_TRUE(ModeSets().empty());
        EXPECT_EQ(view1->CommittedResolution, 0u);
        EXPECT_EQ(s.vidPn.Outstanding(), 0);
    }
    {
        // Interlaced ordering needs an interlaced record, and a progressive one a progressive record.
        VidPn vidPn;
        vidPn.AddPath(0, TargetUid(kCrt), D3DKMDT_VPPS_IDENTITY, D3DKMDT_VPPR_IDENTITY);
        vidPn.AddSourceMode(0, 1280, 1024, D3DDDIFMT_A8R8G8B8, true);
        // Size, depth and refresh all match the last record of the list. That record is interlaced
        // and the pinned target mode is progressive, so the scan order is the one reason for the
        // refusal.
        vidPn.AddTargetMode(TargetUid(kCrt), 1280, 1024, 60, true);
        DXGKARG_COMMITVIDPN args{};
        args.hFunctionalVidPn = vidPn.Handle();
        args.AffectedVidPnSourceId = 0;
        EXPECT_EQ(DxgkDdiCommitVidPn(Adapter(), &args), kNoModality);
    }
    {
        // A failed mode set is the commit's result, and source 1 is not committed after it.
        CommitSetup s;
        s.Path(0, TargetUid(kCrt), 1024, 768, D3DDDIFMT_A8R8G8B8, 60);
        s.Path(1, TargetUid(kPanel), 800, 600, D3DDDIFMT_R5G6B5, 60);
        // The video side reports a Win32 error code, which the commit has to return in its
        // NTSTATUS form and not as the bare 87.
        orx_test::Doubles().videoRequestStatusByCode[IOCTL_VIDEO_SET_CURRENT_MODE] = 87; // invalid parameter
        DXGKARG_COMMITVIDPN args{};
        args.hFunctionalVidPn = s.vidPn.Handle();
        args.AffectedVidPnSourceId = D3DDDI_ID_ALL;
        const NTSTATUS status = DxgkDdiCommitVidPn(Adapter(), &args);
        EXPECT_FALSE(NT_SUCCESS(status));
        EXPECT_EQ(status, Win32ErrorToNtStatus(87));
        // The single request is the failed one of source 0; a second would mean that source 1 had
        // been programmed after the failure.
        EXPECT_EQ(ModeSets().size(), 1u);
        // The mark has to be cleared on the failing path too, or the driver would go on as if a
        // mode set were still running.
        EXPECT_EQ(hw->ModeSetInProgress, 0);
    }
    {
        // Unknown sources.
        VidPn vidPn;
        DXGKARG_COMMITVIDPN args{};
        args.hFunctionalVidPn = vidPn.Handle();
        // Sources count from 0, so with a SourceCount of 2 this is the first id out of range.
        // Lowering the count to 1 then makes source 1 unknown as well, which shows that the limit
        // follows SourceCount.
        args.AffectedVidPnSourceId = 2;
        EXPECT_EQ(DxgkDdiCommitVidPn(Adapter(), &args), kStatusInvalidParameter);
        hw->SourceCount = 1;
        args.AffectedVidPnSourceId = 1;
        EXPECT_EQ(DxgkDdiCommitVidPn(Adapter(), &args), kStatusInvalidParameter);
    }
}

} // namespace
