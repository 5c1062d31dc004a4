// The overlay device functions over a recording video module and the runtime's recording callbacks.
#include "platform/win32/control.h"
#include "video_fixture.h"

namespace orx_test {
namespace {

// The cast is needed because the literal is unsigned while HRESULT is signed.
constexpr HRESULT kNotAvailable = static_cast<HRESULT>(0x8876086Au);
constexpr uint32_t kDdpfFourCC = 0x4;
constexpr uint32_t kDdpfPalette8 = 0x20;
constexpr uint32_t kDdpfRgb = 0x40;

// Packs four characters with the first in the low byte, so "YUY2" becomes 0x32595559. The array
// reference of five takes exactly four characters and the terminator; a literal of another length
// does not compile.
constexpr uint32_t Code(const char (&text)[5]) {
    return static_cast<uint32_t>(text[0]) | static_cast<uint32_t>(text[1]) << 8 | static_cast<uint32_t>(text[2]) << 16 |
           static_cast<uint32_t>(text[3]) << 24;
}

class OverlayTest : public VideoEntryTest {
protected:
    HAL_SURFACE* FormatSurface(uint32_t flags, uint32_t fourCC, uint32_t bits, uint32_t r = 0, uint32_t g = 0,
                               uint32_t b = 0) {
        // Every surface gets the same Format, so differing results in the key table come from
        // PixelFormat or the display mode, not from this number.
        HAL_SURFACE* surface = NewSurface(4135);
        surface->PixelFormat = {32, flags, fourCC, bits, {r, g, b, 0}};
        return surface;
    }
    // The four key values all differ, so a translated key shows which field it came from. Both
    // rectangles measure 320 by 240, and SubResourceIndex stays 0 from the value initialisation.
    D3DDDI_OVERLAYINFO Info(void* resource, uint32_t flags) {
        D3DDDI_OVERLAYINFO info{};
        info.hResource = resource;
        info.DstRect = {100, 50, 420, 290};
        info.SrcRect = {0, 0, 320, 240};
        info.DstColorKeyLow = 0x0A;
        info.DstColorKeyHigh = 0x0B;
        info.SrcColorKeyLow = 0x10;
        info.SrcColorKeyHigh = 0x20;
        info.Flags = flags;
        return info;
    }
};

// One row of the translation table: the surface layout, the overlay flags and the display depth go
// in, the result and the translated key come out. keyA is compared with KeyLow and keyB with
// KeyHigh; in the range rows KeyLow carries the upper end, as with 0x0B and 0x0A. In kind, source
// rows have bit 0 set and destination rows bit 1, and the higher bits follow the layout.
struct KeyCase {
    const char* name;
    uint32_t pixelFlags;
    uint32_t fourCC;
    uint32_t bits;
    uint32_t masks[3];
    uint32_t overlayFlags;
    uint32_t displayBits;
    HRESULT result;
    uint32_t keyA;
    uint32_t keyB;
    uint32_t kind;
};

// Source keys are translated by the surface's pixel format, destination keys by the depth of the
// display. That is why NV12 is refused with a source key but accepted with a destination key. For
// YUY2 the key 0x10 lands in bits 16 to 23, giving 0xFF100000, whereas UYVY has its luma in the
// second byte, which is 0 in this key, giving 0xFF000000.
TEST_F(OverlayTest, ColorKeyTranslationTable) {
    const uint32_t src = D3DDDI_OVERLAY_SRCCOLORKEY;
    const uint32_t srcRange = D3DDDI_OVERLAY_SRCCOLORKEYRANGE;
    const uint32_t dst = D3DDDI_OVERLAY_DSTCOLORKEY;
    const uint32_t dstRange = D3DDDI_OVERLAY_DSTCOLORKEYRANGE;
    const KeyCase cases[] = {
        {"YUY2 source key", kDdpfFourCC, Code("YUY2"), 16, {}, src, 32, S_OK, 0xFF10FFFF, 0xFF100000, 0x41},
        {"YV12 source range", kDdpfFourCC, Code("YV12"), 12, {}, srcRange, 32, S_OK, 0xFF20FFFF, 0xFF100000, 0x41},
        {"UYVY source key", kDdpfFourCC, Code("UYVY"), 16, {}, src, 32, S_OK, 0xFF00FFFF, 0xFF000000, 0x41},
        {"5-6-5 source key", kDdpfRgb, 0, 16, {0xF800, 0x7E0, 0x1F}, src, 32, S_OK, 0x10, 0x10, 0x11},
        {"5-5-5 source key", kDdpfRgb, 0, 16, {0x7C00, 0x3E0, 0x1F}, src, 32, S_OK, 0x10, 0x10, 0x9},
        {"8-bit RGB source key", kDdpfRgb, 0, 8, {}, src, 32, S_OK, 0x10, 0x10, 0x5},
        {"palette source key", kDdpfPalette8 | kDdpfRgb, 0, 8, {}, src, 32, S_OK, 0x10, 0x10, 0x5},
        {"32-bit source key", kDdpfRgb, 0, 32, {0xFF0000, 0xFF00, 0xFF}, src, 32, S_OK, 0x10, 0x10, 0x21},
        {"other FourCC", kDdpfFourCC, Code("NV12"), 12, {}, src, 32, kNotAvailable, 0, 0, 0},
        {"4-4-4 masks", kDdpfRgb, 0, 16, {0xF00, 0xF0, 0xF}, src, 32, kNotAvailable, 0, 0, 0},
        {"24-bit", kDdpfRgb, 0, 24, {0xFF0000, 0xFF00, 0xFF}, src, 32, kNotAvailable, 0, 0, 0},
        {"no layout at all", 0, 0, 16, {}, src, 32, kNotAvailable, 0, 0, 0},
        {"destination key, 8 bpp", kDdpfFourCC, Code("NV12"), 12, {}, dst, 8, S_OK, 0x0A, 0x0A, 0x6},
        {"destination range, 16 bpp", kDdpfRgb, 0, 24, {}, dstRange, 16, S_OK, 0x0B, 0x0A, 0x12},
        {"destination key, 32 bpp", kDdpfRgb, 0, 32, {}, dst, 32, S_OK, 0x0A, 0x0A, 0x22},
        {"no key", kDdpfFourCC, Code("NV12"), 12, {}, D3DDDI_OVERLAY_BOB, 32, S_OK, 0, 0, 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before the check, since the QueryHwAdapterInfo double reads it during the
        // call.
        Video().displayBitsPerPixel = c.displayBits;
        HAL_SURFACE* surface = FormatSurface(c.pixelFlags, c.fourCC, c.bits, c.masks[0], c.masks[1], c.masks[2]);
        D3DDDI_OVERLAYINFO info = Info(NewResource({surface}), c.overlayFlags);
        OVERLAY_PARAMS params{};
        EXPECT_EQ(LH_CheckOverlayColorKey(device.get(), 1, &info, &params), c.result);
        // A refused row promises nothing about params, so its zeros are not compared.
        if (c.result != S_OK)
            continue;
        EXPECT_EQ(params.KeyLow, c.keyA);
        EXPECT_EQ(params.KeyHigh, c.keyB);
        EXPECT_EQ(params.KeyMode, c.kind);
        EXPECT_EQ(params.Surface, surface);
        EXPECT_EQ(params.SourceRect.Right, 320);
        EXPECT_EQ(params.DestinationRect.Left, 100);
        EXPECT_EQ(params.DestinationRect.Bottom, 290);
    }
    // The destination layout is asked of the display source the overlay is on.
    const auto queries = VideoCallsOf("QueryHwAdapterInfo");
    // Stops the test before an empty list is indexed. The second word is the ViewSelector, and 1
    // is the display source passed in each row.
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries[0].words, (std::vector<uintptr_t>{HW_INFO_MODE, 1}));
}

TEST_F(OverlayTest, FlagWordAndDoubleKeyRefusal) {
    HAL_SURFACE* surface = FormatSurface(kDdpfRgb, 0, 32);
    D3DDDI_OVERLAYINFO info = Info(NewResource({surface}), D3DDDI_OVERLAY_BOB | D3DDDI_OVERLAY_INTERLEAVED);
    OVERLAY_PARAMS params{};
    EXPECT_EQ(LH_CheckOverlayColorKey(device.get(), 0, &info, &params), S_OK);
    // Two overlay flags go in and three bits come out, 14 in all.
    EXPECT_EQ(params.Flags, 2u | 4u | 8u);

    // Emptied first, so that the exact comparison below sees the refusal's message and nothing
    // older.
    plat::win32::ClearDebugStrings();
    // A plain destination key with a source range is enough for the refusal; the two need not be
    // of the same sort.
    info.Flags = D3DDDI_OVERLAY_DSTCOLORKEY | D3DDDI_OVERLAY_SRCCOLORKEYRANGE;
    EXPECT_EQ(LH_CheckOverlayColorKey(device.get(), 0, &info, &params), kNotAvailable);
    EXPECT_EQ(plat::win32::DebugStrings(),
              std::vector<std::string>{"LH_OVERLAY::Does not support Dest and Src Colorkey at one time\r\n"});
    // No surface at the index named.
    info = Info(NewResource({surface}), 0);
    // The resource holds one surface, so 1 is the first index past the end. The flags are 0 here,
    // which rules out the key check as the cause of the error.
    info.SubResourceIndex = 1;
    EXPECT_EQ(LH_CheckOverlayColorKey(device.get(), 0, &info, &params), E_INVALIDARG);
}

// Takes one overlay through its whole life. Each stage starts from the state the previous one left
// and clears the call list first, so the stages cannot be reordered or run alone.
TEST_F(OverlayTest, LifecycleCreateUpdateFlipDestroy) {
    HAL_SURFACE* surface = FormatSurface(kDdpfFourCC, Code("YUY2"), 16);
    // Distinct numbers make the later expectations traceable: 0x345 must reach the create
    // callback, and 320 and 240 the mixer-buffer request.
    surface->AllocationHandle = 0x345;
    surface->Width = 320;
    surface->Height = 240;
    surface->Bits = 2u << SURFACE_BITS_ROTATION_SHIFT;
    void* resource = NewResource({surface});
    D3DDDIARG_CREATEOVERLAY create{1, Info(resource, D3DDDI_OVERLAY_SRCCOLORKEY), nullptr};
    // The remaining stages use the overlay created here, so a failure ends the test at once.
    ASSERT_EQ(LH_CreateOverlay(device.get(), &create), S_OK);
    auto* overlay = static_cast<LH_OVERLAY*>(create.hOverlay);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->VidPnSourceId, 1u);
    EXPECT_EQ(overlay->hResource, resource);
    // The kernel handle 0x700 is kept in the record because the destroy callback must be given the
    // same one at the end.
    EXPECT_EQ(overlay->hKernelOverlay, 0x700u);
    EXPECT_EQ(ownVideo.Owner, &ownVideo);
    EXPECT_EQ(ownVideo.Overlay.KeyMode, 0x41u);
    EXPECT_EQ(ownVideo.Overlay.OverlaySurface, surface);
    const auto created = plat::runtime::DeviceCallbackCalls("pfnCreateOverlayCb");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].device, reinterpret_cast<void*>(kRuntimeDeviceHandle));
    EXPECT_EQ(created[0].handles, (std::vector<uint32_t>{0x345, 1}));
    // No QueryHwAdapterInfo appears, since a source key takes its layout from the surface and not
    // from the display mode.
    EXPECT_EQ(VideoCallNames(), (std::vector<std::string>{"LoadOverlayColorControls", "VideoCreateMixerBuffers",
                                                          "UpdateOverlayFromSurface"}));
    EXPECT_EQ(VideoCallsOf("VideoCreateMixerBuffers")[0].words, (std::vector<uintptr_t>{1, 320, 240, 4135, 2}));
    EXPECT_EQ(VideoCallsOf("UpdateOverlayFromSurface")[0].words[0], 0u);

    // An update with an empty source rectangle only moves the overlay.
    Video().calls.clear();
    HAL_SURFACE* other = FormatSurface(kDdpfFourCC, Code("YUY2"), 16);
    void* otherResource = NewResource({other});
    D3DDDIARG_UPDATEOVERLAY update{overlay, Info(otherResource, D3DDDI_OVERLAY_SRCCOLORKEY)};
    update.OverlayInfo.SrcRect = {0, 0, 0, 0};
    EXPECT_EQ(LH_UpdateOverlay(device.get(), &update), S_OK);
    EXPECT_EQ(VideoCallNames(), (std::vector<std::string>{"UpdateOverlayUnits", "CmdBufKickoff"}));
    // The position is the left and top of DstRect, followed by the surface of the new resource.
    EXPECT_EQ(VideoCallsOf("UpdateOverlayUnits")[0].words,
              (std::vector<uintptr_t>{100, 50, reinterpret_cast<uintptr_t>(other)}));
    EXPECT_EQ(overlay->hResource, otherResource);
    EXPECT_EQ(ownVideo.Overlay.OverlaySurface, surface); // the parameters stay

    // A full update translates the keys again on the overlay's display source.
    Video().calls.clear();
    // Info fills the source rectangle again, which makes this a full update, and the first
    // resource returns to the record.
    update.OverlayInfo = Info(resource, D3DDDI_OVERLAY_DSTCOLORKEY);
    Video().displayBitsPerPixel = 16;
    EXPECT_EQ(LH_UpdateOverlay(device.get(), &update), S_OK);
    EXPECT_EQ(VideoCallNames(),
              (std::vector<std::string>{"QueryHwAdapterInfo", "UpdateOverlayFromSurface", "CmdBufKickoff"}));
    // The update argument names no display source; the 1 comes from the overlay record made at
    // creation.
    EXPECT_EQ(VideoCallsOf("QueryHwAdapterInfo")[0].words, (std::vector<uintptr_t>{HW_INFO_MODE, 1}));
    // A destination key on a 16-bit display: 0x10 for the depth and 0x2 for the destination.
    EXPECT_EQ(ownVideo.Overlay.KeyMode, 0x12u);

    // Flip of the odd field.
    Video().calls.clear();
    // Placed at index 1 between null entries, so the flip finds it only by using the index it was
    // given.
    HAL_SURFACE* next = FormatSurface(kDdpfFourCC, Code("YUY2"), 16);
    D3DDDIARG_FLIPOVERLAY flip{overlay, NewResource({nullptr, next, nullptr}), 1, D3DDDI_FLIPOVERLAY_ODD};
    EXPECT_EQ(LH_FlipOverlay(device.get(), &flip), S_OK);
    EXPECT_EQ(VideoCallNames(), (std::vector<std::string>{"FlipOverlayUnits", "CmdBufKickoff"}));
    // The old surface is the one of the resource set by the full update. The 4 answers the
    // odd-field flag and the 3 matches the number of entries in the new resource.
    EXPECT_EQ(
        VideoCallsOf("FlipOverlayUnits")[0].words,
        (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(surface), reinterpret_cast<uintptr_t>(next), 4, 3, 0}));
    EXPECT_EQ(overlay->hResource, resource); // a flip leaves the record

    // Destroy: the unit off, the kernel overlay released, the mixer buffers freed, the parameters cleared.
    Video().calls.clear();
    // Drops the creation's callbacks, so that the destroy callback is checked on its own.
    plat::runtime::ResetDeviceCallbacks();
    D3DDDIARG_DESTROYOVERLAY destroy{overlay};
    EXPECT_EQ(LH_DestroyOverlay(device.get(), &destroy), S_OK);
    EXPECT_EQ(VideoCallNames(), (std::vector<std::string>{"DestroyOverlayUnit", "VideoFreeMixerBuffers"}));
    // Still the first surface rather than the flipped one, because the flip did not change the
    // record.
    EXPECT_EQ(VideoCallsOf("DestroyOverlayUnit")[0].words,
              (std::vector<uintptr_t>{0, reinterpret_cast<uintptr_t>(surface)}));
    // These equal the words recorded at creation, so the request to free describes the buffers
    // that were made.
    EXPECT_EQ(VideoCallsOf("VideoFreeMixerBuffers")[0].words, (std::vector<uintptr_t>{1, 320, 240, 4135, 2}));
    const auto destroyed = plat::runtime::DeviceCallbackCalls("pfnDestroyOverlayCb");
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].handles, std::vector<uint32_t>{0x700});
    EXPECT_EQ(ownVideo.Overlay.Flags, 0u);
    EXPECT_EQ(ownVideo.Overlay.OverlaySurface, nullptr);
}

// The surface and key pass the colour-key check, so each failure comes once pfnCreateOverlayCb has
// succeeded. Creation must then release the kernel overlay, leave no heap block behind and hand
// back a null handle, whichever step failed.
TEST_F(OverlayTest, FailuresAfterTheKernelOverlayTakeEverythingBack) {
    struct Case {
        const char* name;
        const char* failing; // a video entry point, or "pool" for the record
        HRESULT result;
    } cases[] = {
        {"colour controls", "LoadOverlayColorControls", kNotAvailable},
        {"record", "pool", E_OUTOFMEMORY},
        {"mixer buffers", "VideoCreateMixerBuffers", E_OUTOFMEMORY},
    };
    HAL_SURFACE* surface = FormatSurface(kDdpfRgb, 0, 32);
    void* resource = NewResource({surface});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also clears the failure set by the previous case, which would otherwise stop creation at
        // the wrong step.
        ResetVideoDoubles();
        plat::runtime::ResetDeviceCallbacks();
        // Taken before the failure is armed; the same count afterwards shows that the record was
        // freed or never made.
        const size_t blocks = plat::win32::HeapLiveBlocks();
        // The record has no entry point to fail by name, so the next heap allocation is made to
        // fail instead.
        if (std::string(c.failing) == "pool")
            plat::win32::HeapFailNth(1);
        else
            Video().failing = {c.failing};
        D3DDDIARG_CREATEOVERLAY create{0, Info(resource, D3DDDI_OVERLAY_SRCCOLORKEY), nullptr};
        // The error depends on the step: refused colour controls come back as not available, while
        // a missing record or missing mixer buffers come back as out of memory.
        EXPECT_EQ(LH_CreateOverlay(device.get(), &create), c.result);
        EXPECT_EQ(create.hOverlay, nullptr);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), blocks);
        EXPECT_EQ(plat::runtime::DeviceCallbackNames(),
                  (std::vector<std::string>{"pfnCreateOverlayCb", "pfnDestroyOverlayCb"}));
        EXPECT_EQ(plat::runtime::DeviceCallbackCalls("pfnDestroyOverlayCb")[0].handles, std::vector<uint32_t>{0x700});
        // In none of the cases were mixer buffers obtained, so there is nothing to free, and the
        // overlay update, which comes last, is not reached.
        EXPECT_TRUE(VideoCallsOf("VideoFreeMixerBuffers").empty());
        EXPECT_TRUE(VideoCallsOf("UpdateOverlayFromSurface").empty());
        EXPECT_EQ(ownVideo.Overlay.Flags, 0u);
        EXPECT_EQ(ownVideo.Overlay.OverlaySurface, nullptr);
    }
}

// Here creation stops before a kernel overlay exists, so neither the destroy callback nor a video
// entry point may be called.
TEST_F(OverlayTest, RefusedCreationsLeaveNoKernelOverlay) {
    HAL_SURFACE* surface = FormatSurface(kDdpfFourCC, Code("NV12"), 12);
    void* resource = NewResource({surface});
    // A key the overlay cannot show.
    D3DDDIARG_CREATEOVERLAY create{0, Info(resource, D3DDDI_OVERLAY_SRCCOLORKEY), nullptr};
    // NV12 has no source-key translation, as in the table above.
    EXPECT_EQ(LH_CreateOverlay(device.get(), &create), kNotAvailable);
    // The runtime's refusal comes back unchanged.
    const HRESULT refusal = static_cast<HRESULT>(0xC01E0001u);
    // Slot 10 sets the answer of pfnCreateOverlayCb.
    plat::runtime::DeviceCallbackSettings().results[10] = refusal;
    // Without key flags the same NV12 surface passes the key check, so this attempt gets as far as
    // the runtime.
    create = {0, Info(resource, 0), nullptr};
    EXPECT_EQ(LH_CreateOverlay(device.get(), &create), refusal);
    EXPECT_EQ(create.hOverlay, nullptr);
    // Nothing was reset in between, so these two checks cover both attempts.
    EXPECT_TRUE(plat::runtime::DeviceCallbackCalls("pfnDestroyOverlayCb").empty());
    EXPECT_TRUE(Video().calls.empty());
}

} // namespace
} // namespace orx_test
