// What a device runs or may run (resolution, refresh, TV standard, EDID pixel clock), whether both display
// controllers' demand fits the memory bandwidth, the resolution each controller scans out, the child state the
// graphics kernel is told, the EDID read of an output, and the two register overrides of the request path.
#include <bit>
#include <initializer_list>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"

namespace {

HW_DEVICE_EXTENSION* LimitsHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

// The index is the position of the lowest set bit, so device bit 0x4 selects record 2. The modulo
// keeps every input inside the array, including a zero mask, for which countr_zero gives 32.
OUTPUT_DEVICE_RECORD& LimitsRecord(HW_DEVICE_EXTENSION* hw, ULONG bit) {
    return hw->DeviceRecords[std::countr_zero(bit) % OUTPUT_DEVICE_RECORDS];
}

// Device classes of the limits.
constexpr ULONG kCrts = DEVICE_CRT | DEVICE_CRT2;
constexpr ULONG kDvis = DEVICE_DVI | DEVICE_DVI2 | DEVICE_DVI3;
// LimitResolution ignores the asked resolution for these devices and reports the one in their
// record.
constexpr ULONG kOwnResolutionOnly =
    DEVICE_PANEL | DEVICE_TV | DEVICE_HDTV | DEVICE_HDMI1 | DEVICE_HDMI2 | DEVICE_HDMI3;
constexpr ULONG kTvs = DEVICE_TV | DEVICE_HDTV;
// A mask with two bits set is refused even if both devices are known, because the limits are kept
// per device and one record has to be chosen.
constexpr bool IsSingleKnownDevice(ULONG bit) {
    return std::has_single_bit(bit) && (bit & (kCrts | kDvis | kOwnResolutionOnly));
}

// The resolution flag 0x1 gives for a device (also the basis of the EDID pixel clock).
ULONG LimitResolution(VIEW_EXTENSION* view, ULONG bit, ULONG asked) {
    OUTPUT_DEVICE_RECORD& r = LimitsRecord(LimitsHw(view), bit);
    // A CRT takes any asked resolution as it stands; 0 means the one it runs now.
    if (bit & kCrts)
        return asked ? asked : r.Resolution;
    if (bit & kDvis) {
        const ULONG resolution = asked ? asked : r.Resolution;
        // The asked resolution holds only if the EDID matches it at the refresh in the record, not
        // at a refresh the caller proposes. Otherwise the fallback resolution is the answer.
        return EdidMatchDetailedTiming(view, r.Edid, resolution, r.CurrentRefresh) ? resolution : r.FallbackResolution;
    }
    return r.Resolution;
}

// Scan-out: outputs that always run their own resolution, and outputs that keep a mode of another shape.
constexpr ULONG kFixedScanout = DEVICE_TV | DEVICE_HDTV | DEVICE_HDMI1 | DEVICE_HDMI2 | DEVICE_HDMI3;
constexpr ULONG kShapeKeeping = DEVICE_PANEL | DEVICE_DVI2 | DEVICE_DVI | DEVICE_DVI3;

// A packed resolution has the width in the high 16 bits and the height in the low 16, so
// 0x04000300 is 1024 by 768.
ULONG LimitsWidth(ULONG packed) {
    return packed >> 16;
}
ULONG LimitsHeight(ULONG packed) {
    return packed & 0xFFFF;
}

// The devices of a child code: legacy code, child UID, device bit and the BIOS device number.
struct CHILD_CODE {
    ULONG Legacy;
    ULONG Uid;
    ULONG Bit;
    LONG DeviceIndex;
};
constexpr CHILD_CODE kChildCodes[] = {
    {0x100, 0x547A0001, DEVICE_CRT, 0},    {0x110, 0x547A0002, DEVICE_PANEL, 2},  {0x120, 0x547A0020, DEVICE_DVI, 1},
    {0x140, 0x547A0040, DEVICE_CRT2, 3},   {0x160, 0x547A0010, DEVICE_DVI2, 4},   {0x180, 0x547A1000, DEVICE_DVI3, 9},
    {0x200, 0x547A0004, DEVICE_TV, 5},     {0x210, 0x547A0008, DEVICE_HDTV, 6},   {0x240, 0x547A0800, DEVICE_HDMI3, 8},
    {0x260, 0x547A2000, DEVICE_HDMI1, 11}, {0x280, 0x547A4000, DEVICE_HDMI2, 12},
};
// A code no child descriptor carries, kept at its index.
constexpr ULONG kLegacyIndexSevenUid = 0x547A0400;
constexpr ULONG kOsVersionWithDetach = 0x501;

// Either form of the code finds the same entry, by exact comparison. Callers must handle the null
// returned for an unknown code.
const CHILD_CODE* FindChildCode(ULONG code) {
    for (const CHILD_CODE& c : kChildCodes)
        if (c.Legacy == code || c.Uid == code)
            return &c;
    return nullptr;
}

// Outputs read over the second DDC port when the adapter keeps no per-device ports.
constexpr ULONG kSecondPortDevices =
    DEVICE_DVI2 | DEVICE_CRT2 | DEVICE_DVI3 | DEVICE_HDMI1 | DEVICE_HDMI2 | DEVICE_HDMI3;
// Outputs that have a DDC port record.
constexpr ULONG kPortRecordDevices = kCrts | kDvis | DEVICE_HDMI1 | DEVICE_HDMI2 | DEVICE_HDMI3;
constexpr ULONG kEdidBlock = 128;

// Registers of the override on the view's extended class.
constexpr UCHAR kReg0FKeptBits = 0x1C;
// Complement of the kept bits (0x1C | 0xE3 = 0xFF), so on restore each bit comes either from the
// live register or from the saved value, never from both.
constexpr UCHAR kReg0FRemembered = 0xE3;
constexpr UCHAR kOverrideValue = 0x03;
// Override and restore share this test, so a chip whose registers were not overridden is not
// written on restore either.
bool OverrideApplies(VIEW_EXTENSION* view) {
    return view->ChipFamilyGroup == 1 && view->ChipFamily != CHIP_FAMILY_FIRST_BIOS;
}

// The bandwidth checks' flavours.
enum class Check { Current, Mode, Overlay };
// The mode check reads the first three fields, the overlay check only Overlay, and the current
// check none of them.
struct PROPOSAL {
    ULONG Resolution, BytesPerPixel, Refresh;
    ULONG Overlay[3];
};
constexpr ULONG kLimitsForBandwidth = LIMITS_RESOLUTION | LIMITS_REFRESH | LIMITS_TV_STANDARD | LIMITS_PIXEL_CLOCK;
constexpr ULONG kDefaultRefresh = 60;

// Falls back to the caller's view when the controller has no view of its own, so the result is as
// valid as the view passed in.
VIEW_EXTENSION* ViewOfController(VIEW_EXTENSION* view, ULONG controller) {
    HW_DEVICE_EXTENSION* hw = LimitsHw(view);
    VIEW_EXTENSION* v = controller == 0 ? hw->OwnerView : hw->SecondView;
    return v ? v : view;
}

// Builds one request from both controllers: each active one is asked for its device limits, its
// depth and overlay are added, and the chip's check then judges the sum. A nonzero result means
// the demand fits.
ULONG RunBandwidthCheck(VIEW_EXTENSION* view, Check check, const PROPOSAL& proposal) {
    HW_DEVICE_EXTENSION* hw = LimitsHw(view);
    const bool dual = hw->DualViewEnabled != 0;
    // Zeroed because a controller without devices is skipped below and its slot must then carry no
    // demand.
    BANDWIDTH_REQUEST request{};
    request.ChipFamily = static_cast<ULONG>(view->ChipFamily);
    request.MemoryMode = hw->BusType;
    request.MemoryClock = hw->MemoryClock;
    request.MemoryBusWidth = hw->MemoryBusWidth;
    request.Efficiency = hw->MemoryTransfersPerClock;
    bool any = false;
    for (ULONG i = 0; i < 2; ++i) {
        const ULONG devices = view->IgaDevices[i];
        if (devices == 0)
            continue;
        any = true;
        DEVICE_LIMITS_REQUEST asked{devices, kLimitsForBandwidth, 0, 0};
        // With dual view each controller is measured through the view that drives it, since depth
        // and overlay differ per view. Without it one view feeds both.
        VIEW_EXTENSION* chosen = dual ? ViewOfController(view, i) : view;
        // A proposed mode is this view's: its own controller (all of them without dual view) takes it.
        const bool own = check == Check::Mode && (!dual || i == view->ViewIndex);
        if (check == Check::Mode) {
            asked.Flags |= LIMITS_REFRESH_FROM_TABLE;
            chosen = own ? view : ViewOfController(view, i);
            if (own) {
                asked.Resolution = proposal.Resolution;
                // A refresh of 1 stands for the default and becomes 60. A 0 passes through, which
                // GetDeviceLimits answers for a CRT with its current refresh.
                asked.Refresh = proposal.Refresh == 1 ? kDefaultRefresh : proposal.Refresh;
            }
        }
        // Zeroed for each controller, because limits that do not apply are left unwritten, such as
        // the TV standard of a CRT. They reach the check as 0.
        DEVICE_LIMITS limits{};
        if (view->DisplayHwOps.pfnGetDeviceLimits)
            view->DisplayHwOps.pfnGetDeviceLimits(chosen, &asked, &limits);
        BANDWIDTH_IGA& iga = request.Iga[i];
        iga.DeviceBit = devices;
        iga.Resolution = limits.Resolution;
        iga.Refresh = limits.Refresh;
        iga.TvStandard = limits.TvStandard;
        iga.PixelClock = limits.PixelClock;
        // The proposed depth counts only for the controller taking the proposed mode. The others
        // use their current mode, where 32 bits per pixel gives 4 bytes.
        iga.BytesPerPixel = own ? proposal.BytesPerPixel : chosen->CurrentMode.Request.BitsPerPixel / 8;
        if (check == Check::Overlay) {
            // The other view contributes the overlay it already shows, if any. The proposed one
            // goes to this view's controller, or to both active controllers without dual view, as
            // both then scan the same view.
            if (dual && chosen != view) {
                iga.Overlay = chosen->OverlayPresent;
                if (iga.Overlay) {
                    iga.OverlaySize[0] = chosen->OverlayWords[0];
                    iga.OverlaySize[1] = chosen->OverlayWords[1];
                    iga.OverlayBytesPerPx = chosen->OverlayWords[2];
                }
            } else {
                iga.Overlay = 1;
                iga.OverlaySize[0] = proposal.Overlay[0];
                iga.OverlaySize[1] = proposal.Overlay[1];
                iga.OverlayBytesPerPx = proposal.Overlay[2];
            }
        }
    }
    // With no device on either controller there is no demand, so it fits.
    if (!any)
        return 1;
    // A missing or failing check counts as "does not fit", so a mode or overlay is not accepted on
    // an unknown result.
    if (!view->BandwidthOps.pfnCheckBandwidthDemand ||
        view->BandwidthOps.pfnCheckBandwidthDemand(&view->BandwidthOps, &request) == 0)
        return 0;
    return check == Check::Overlay ? request.DisplayAndOverlayFit : request.DisplayFits;
}

} // namespace

// ---------------------------------------------------------------- device limits

ULONG GetDeviceLimits(VIEW_EXTENSION* view, PVOID requestRecord, PVOID limitsRecord) {
    const auto* request = static_cast<const DEVICE_LIMITS_REQUEST*>(requestRecord);
    auto* limits = static_cast<DEVICE_LIMITS*>(limitsRecord);
    // Only null records give 0. An unknown or combined device bit gives 1 and leaves the limits
    // untouched, so callers zero them first and cannot take 1 as proof that a field was filled.
    if (!request || !limits)
        return 0;
    const ULONG bit = request->DeviceBit;
    const ULONG flags = request->Flags;
    if (!IsSingleKnownDevice(bit))
        return 1;
    OUTPUT_DEVICE_RECORD& r = LimitsRecord(LimitsHw(view), bit);
    if (flags & LIMITS_RESOLUTION)
        limits->Resolution = LimitResolution(view, bit, request->Resolution);
    if (flags & LIMITS_MAX_RESOLUTION)
        limits->MaxResolution = r.MaxResolution;
    // A CRT follows the requested refresh. A DVI output follows the table only when the flag asks
    // for it, taking the first refresh in the row of the requested resolution. All others report
    // their current refresh.
    if (flags & LIMITS_REFRESH) {
        if (bit & kCrts)
            limits->Refresh = request->Refresh ? request->Refresh : r.CurrentRefresh;
        else if ((bit & kDvis) && (flags & LIMITS_REFRESH_FROM_TABLE))
            limits->Refresh = r.RefreshTable[ResolutionToIndex(request->Resolution) % RESOLUTION_INDEX_COUNT][0];
        else
            limits->Refresh = r.CurrentRefresh;
    }
    if ((flags & LIMITS_TV_STANDARD) && (bit & kTvs))
        limits->TvStandard = r.TvStandard;
    if ((flags & LIMITS_PIXEL_CLOCK) && (bit & kDvis)) {
        // The clock is compared against the resolution that will really be given, fallback
        // included. Unless resolution and refresh are both the preferred ones, PixelClock keeps
        // the caller's value.
        const ULONG resolution = LimitResolution(view, bit, request->Resolution);
        if (resolution == r.PreferredResolution && r.CurrentRefresh == r.PreferredRefresh)
            limits->PixelClock = EdidFirstPixelClock(view, r.Edid);
    }
    return 1;
}

// ---------------------------------------------------------------- bandwidth

ULONG CheckCurrentBandwidth(VIEW_EXTENSION* view) {
    return RunBandwidthCheck(view, Check::Current, PROPOSAL{});
}

ULONG CheckModeBandwidth(VIEW_EXTENSION* view, ULONG resolution, ULONG bytesPerPixel, ULONG refresh) {
    return RunBandwidthCheck(view, Check::Mode, PROPOSAL{resolution, bytesPerPixel, refresh, {0, 0, 0}});
}

// The words a and b are the two overlay size values and c is the overlay's bytes per pixel.
ULONG CheckOverlayBandwidth(VIEW_EXTENSION* view, ULONG a, ULONG b, ULONG c) {
    return RunBandwidthCheck(view, Check::Overlay, PROPOSAL{0, 0, 0, {a, b, c}});
}

// ---------------------------------------------------------------- scan-out, views and child state

VIEW_EXTENSION* GetViewForDevice(VIEW_EXTENSION* view, ULONG deviceMask) {
    HW_DEVICE_EXTENSION* hw = LimitsHw(view);
    // Without dual view the mask is not looked at, so the caller's view is returned for any
    // device.
    if (!hw->DualViewEnabled)
        return view;
    // The whole mask must be equal, not merely overlap. No match gives null.
    for (VIEW_EXTENSION* v : {hw->OwnerView, hw->SecondView})
        if (v && v->VidPnTargetDevice == deviceMask)
            return v;
    return nullptr;
}

// Entries of a controller without devices are not written, while a controller without a view or
// mode gets 0 in both arrays. Callers should preset the arrays to tell these apart.
void GetIgaScanoutResolutions(VIEW_EXTENSION* view, ULONG /*reserved*/, ULONG resolutions[2], ULONG modeNumbers[2]) {
    for (ULONG i = 0; i < 2; ++i) {
        const ULONG devices = view->IgaDevices[i];
        if (devices == 0)
            continue;
        DEVICE_LIMITS_REQUEST asked{devices, LIMITS_RESOLUTION, 0, 0};
        DEVICE_LIMITS own{};
        GetDeviceLimits(view, &asked, &own);
        asked.Flags = LIMITS_MAX_RESOLUTION;
        DEVICE_LIMITS largest{};
        GetDeviceLimits(view, &asked, &largest);
        VIEW_EXTENSION* v = GetViewForDevice(view, devices);
        const MODE_REQUEST* mode = v ? &v->CurrentMode.Request : nullptr;
        const ULONG current = mode ? (mode->Width << 16 | (mode->Height & 0xFFFF)) : 0;
        // This also covers a null view, so past this point v and mode can be used without a check.
        if (current == 0) {
            resolutions[i] = 0;
            modeNumbers[i] = 0;
            continue;
        }
        const ULONG device = own.Resolution, maximum = largest.MaxResolution;
        ULONG scanout = current;
        if (devices & kFixedScanout) {
            scanout = device;
        } else if (LimitsWidth(current) > LimitsWidth(maximum) || LimitsHeight(current) > LimitsHeight(maximum)) {
            // Other shape means larger one way and smaller the other. With a maximum of 1400x1050
            // and a device resolution of 1280x1024, a 1600x900 mode is kept on a panel or DVI
            // output, while 1600x1200 is scanned out at 1280x1024.
            const bool otherShape =
                (LimitsWidth(current) > LimitsWidth(device) && LimitsHeight(current) < LimitsHeight(device)) ||
                (LimitsWidth(current) < LimitsWidth(device) && LimitsHeight(current) > LimitsHeight(device));
            scanout = (devices & kShapeKeeping) && otherShape ? current : device;
        }
        resolutions[i] = scanout;
        // The BIOS mode number of that resolution at the view's depth, as its mode list records it.
        modeNumbers[i] = 0;
        // Refresh is not compared, so the first entry of the right size and depth wins. Without a
        // match the number stays 0.
        for (ULONG e = 0; v->ModeList && e < v->ModeCount; ++e) {
            const VIDEO_MODE_INFORMATION& info = v->ModeList[e].Info;
            if (info.VisScreenWidth == LimitsWidth(scanout) && info.VisScreenHeight == LimitsHeight(scanout) &&
                info.BitsPerPlane == mode->BitsPerPixel) {
                modeNumbers[i] = v->ModeList[e].ModeNumber;
                break;
            }
        }
    }
}

// Both code forms work: 0x110 and 0x547A0002 give 2. An unknown code gives -1, since 0 is a valid
// index.
LONG ChildCodeToDeviceIndex(ULONG childCode) {
    if (childCode == kLegacyIndexSevenUid)
        return 7;
    const CHILD_CODE* c = FindChildCode(childCode);
    return c ? c->DeviceIndex : -1;
}

ULONG QueryChildState(VIEW_EXTENSION* view, ULONG childCode) {
    HW_DEVICE_EXTENSION* hw = LimitsHw(view);
    const CHILD_CODE* c = FindChildCode(childCode);
    if (!c)
        return 0;
    // Until a mode is set, or while a switch is pending, the active set does not yet describe the
    // outcome, so the selected devices decide.
    const ULONG candidates = (!view->ModeSetFlag || hw->SwitchPending) ? hw->SelectedDevices : hw->ActiveDevices;
    // Systems below this version are never given the detached state; they get 0 instead.
    const bool oldSystem = hw->OsVersionCode < kOsVersionWithDetach;
    if (!(candidates & c->Bit))
        return oldSystem ? 0 : CHILD_STATE_DETACHED;
    ULONG state;
    if (oldSystem)
        state = CHILD_STATE_ACTIVE;
    else if (hw->VidPnCommitted)
        state = ((view->IgaDevices[0] | view->IgaDevices[1]) & c->Bit) ? CHILD_STATE_ACTIVE : CHILD_STATE_DETACHED;
    else
        state = view->ModeListStateByte ? CHILD_STATE_DETACHED : CHILD_STATE_ACTIVE;
    // Example: with a CRT and a DVI output as candidates and only the DVI output in this mask, the
    // active CRT child gets the extra flag and the DVI child does not.
    const ULONG largest = hw->LargestEdidDevices;
    if (state == CHILD_STATE_ACTIVE && (c->Bit & (kCrts | kDvis)) && largest != 0 && !(largest & c->Bit) &&
        (largest & candidates))
        state |= CHILD_STATE_NO_SIZE_PRUNING;
    return state;
}

// ---------------------------------------------------------------- EDID

UCHAR QueryOutputDevice(VIEW_EXTENSION* view, PVOID buffer, ULONG length, ULONG deviceBit) {
    HW_DEVICE_EXTENSION* hw = LimitsHw(view);
    if (!buffer || length == 0 || length > QUERY_OUTPUT_EDID_MAX_BYTES)
        return 0;
    ULONG port = 0;
    // A device without a port record uses port 0. Ports above 3 are refused before the number
    // indexes the register table.
    if (hw->PerDeviceDdc) {
        if (deviceBit & kPortRecordDevices)
            port = LimitsRecord(hw, deviceBit).DdcPort;
        if (port > 3)
            return 0;
    } else {
        port = (deviceBit & kSecondPortDevices) ? 1 : 0;
    }
    // Must precede the read: QueryCbiosObjectDevice receives no port, so the choice can reach it
    // only through the view.
    view->DdcPortRegister = DDC_PORT_REGISTERS[port];
    auto* bytes = static_cast<UCHAR*>(buffer);
    if (!(view->ViewFlags & VIEW_FLAG_NEW_CBIOS)) {
        if (QueryCbiosObjectDevice(view, bytes, length) == 1)
            return 1;
        // If the full length fails, one EDID block is tried, so success for a 256-byte request may
        // cover just the first 128 bytes. The caller is not told which.
        return length >= kEdidBlock && QueryCbiosObjectDevice(view, bytes, kEdidBlock) == 1 ? 1 : 0;
    }
    CBIOS_EDID_REQUEST read{static_cast<UCHAR>(port), bytes, length};
    // Here 0 means success, unlike the older path above, where 1 does.
    if (CbiosCallReadEdid(hw->CbiosContext, &read) == 0)
        return 1;
    if (length < kEdidBlock)
        return 0;
    // Built afresh so that nothing the failed call left in the request carries over.
    read = CBIOS_EDID_REQUEST{static_cast<UCHAR>(port), bytes, kEdidBlock};
    return CbiosCallReadEdid(hw->CbiosContext, &read) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- register overrides

void OverrideCr0BCr0F(VIEW_EXTENSION* view) {
    if (!OverrideApplies(view))
        return;
    HW_DEVICE_EXTENSION* hw = LimitsHw(view);
    const REGISTER_CLASS cls = view->EngineClass;
    // Both registers are read before either is written. Each override needs its restore before the
    // next one, or the override value itself would be saved as the original.
    hw->SavedCr0B = ReadIndexedRegister(view, cls, CR9_0B_FIFO_FIRST);
    const UCHAR reg0F = ReadIndexedRegister(view, cls, CR9_0F_FIFO_SECOND);
    // With 0xB5 in the register, 0xA1 is saved and 0x17 is written: the kept bits 0x14 plus the
    // override 0x03.
    hw->SavedCr0F = reg0F & kReg0FRemembered;
    WriteIndexedRegisterMasked(view, cls, CR9_0B_FIFO_FIRST, kOverrideValue, 0);
    WriteIndexedRegisterMasked(view, cls, CR9_0F_FIFO_SECOND,
                               static_cast<UCHAR>((reg0F & kReg0FKeptBits) | kOverrideValue), 0);
}

void RestoreCr0BCr0F(VIEW_EXTENSION* view) {
    if (!OverrideApplies(view))
        return;
    HW_DEVICE_EXTENSION* hw = LimitsHw(view);
    const REGISTER_CLASS cls = view->EngineClass;
    // Read again instead of saved, so changes made to the kept bits since the override survive. A
    // live 0x17 and a saved 0xA1 give back 0xB5.
    const UCHAR reg0F = ReadIndexedRegister(view, cls, CR9_0F_FIFO_SECOND);
    WriteIndexedRegisterMasked(view, cls, CR9_0B_FIFO_FIRST, hw->SavedCr0B, 0);
    WriteIndexedRegisterMasked(view, cls, CR9_0F_FIFO_SECOND,
                               static_cast<UCHAR>((reg0F & kReg0FKeptBits) | hw->SavedCr0F), 0);
    // The saved values serve one restore; another without a new override would write 0 to the
    // first register.
    hw->SavedCr0B = 0;
    hw->SavedCr0F = 0;
}
