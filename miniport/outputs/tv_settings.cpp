// TV and HDTV settings: the TV standard and signal, the picture controls, sharpness, flicker filter, aperture and
// luma/chroma filters, loaded from the registry (else from the encoder through the display hardware operations)
// and saved to both; the TV capability query; the TV and HDTV output mode for a desktop mode; and the two
// restore sequences after a display configuration.
//
// A load's mode 1 reads the registry and falls back to the encoder's current value; any other mode asks the
// encoder with that request (2 the maximum, 3 the default). A value the encoder gave for mode 3, or for a
// registry miss, is written back once start-up is complete or while a source mode is being programmed.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"

namespace {

// Also returned for an unknown record or control code, a missing hardware operation, a name that
// did not fit and a stored standard outside the accepted values, so a caller cannot tell these
// cases apart.
constexpr ULONG kBadAnswer = 87;
// Counts the terminator, so a value name holds at most 95 characters.
constexpr ULONG kTvSettingsNameCapacity = 96;

constexpr ULONG kLoadRegistry = 1;
constexpr ULONG kLoadDefault = 3;

// The TV controls of the emulated BIOS.
constexpr ULONG kFnOem = 0x4F14;
constexpr ULONG kTvCapabilities = 0x0207;
constexpr ULONG kTvLumaChroma = 0x0C07;
constexpr ULONG kContrast = 0x0307;
constexpr ULONG kSaturation = 0x0407;
constexpr ULONG kHue = 0x0507;
constexpr ULONG kBrightness = 0x0607;
// The position of a code here is also its index in kColorNames and in the record's ColorControls,
// so a reordering must be made in all three.
constexpr std::array<ULONG, 4> kColorCodes = {kContrast, kSaturation, kHue, kBrightness};
constexpr std::array<const char*, 4> kColorNames = {"Contrast", "Saturation", "Hue", "Brightness"};

// Capability answer: CX bits 0-2 the TV standards; the HDTV bits of CX and where they go.
constexpr ULONG kTvStandardBits = 0x7;
struct CapabilityBit {
    ULONG cx, capability;
};
// A table rather than a shift, because the first bit breaks the pattern: the last four move up by
// two places, while 0x800 lands above them. An answer with 0x1800 set gives 0x44000.
constexpr std::array<CapabilityBit, 5> kHdtvCapabilityBits = {
    {{0x800, 0x40000}, {0x1000, 0x4000}, {0x2000, 0x8000}, {0x4000, 0x10000}, {0x8000, 0x20000}}};

// Luma/chroma filter word: bit 0 luma, bit 1 chroma.
constexpr ULONG kLumaBit = 0x1;
constexpr ULONG kChromaBit = 0x2;

// Standards: 0-7 are named (NTSC, PAL); standard 2 passes more desktop modes through.
constexpr ULONG kLastStandard = 7;
constexpr ULONG kStandardPassThrough = 2;
constexpr ULONG kTvSignalFilterBits = 0x30; // flicker filter left alone while either is set

// Families whose standard is forced to 2 after a hardware read, except on the vendor below.
constexpr ULONG kForcedStandard = 2;
constexpr USHORT kVendorKeepsStandard = 0x10FC;

// Neither part is masked, so a height of 65536 or more would spill into the width. 640x480 packs
// to 0x028001E0.
constexpr ULONG TvSettingsPack(ULONG w, ULONG h) {
    return w << 16 | h;
}
constexpr ULONG k640x480 = TvSettingsPack(640, 480);
constexpr ULONG k720x480 = TvSettingsPack(720, 480);
constexpr ULONG k720x540 = TvSettingsPack(720, 540);
constexpr ULONG k720x576 = TvSettingsPack(720, 576);
constexpr ULONG k800x600 = TvSettingsPack(800, 600);
constexpr ULONG k1024x768 = TvSettingsPack(1024, 768);
constexpr ULONG k928x704 = TvSettingsPack(928, 704);
constexpr std::array<ULONG, 5> kPassThroughModes = {k640x480, k720x480, k720x540, k800x600, k720x576};
// Searched from the front for the first mode that holds the desktop. Each entry fits within the
// next, so that first hit is also the smallest; keep them ascending.
constexpr std::array<ULONG, 4> kFittingModes = {k640x480, k720x480, k720x540, k800x600};

// HDTV formats by HDTVTechnology bits 4-7, and the two shrink steps (percent, aligned to 16 after adding 12).
constexpr std::array<ULONG, 5> kHdtvModes = {TvSettingsPack(1920, 1080), TvSettingsPack(1920, 1080),
                                             TvSettingsPack(1280, 720), k720x480, k720x480};
constexpr ULONG kHdtvFormatShift = 4;
constexpr ULONG kHdtvFormatMask = 0xF;
constexpr std::array<ULONG, 2> kShrinkPercent = {93, 86};
constexpr ULONG kShrinkRounding = 12;
constexpr ULONG kShrinkAlignment = 15;

HW_DEVICE_EXTENSION* TvSettingsHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}
DEVICE_SETTINGS_RECORD& TvRecord(VIEW_EXTENSION* view) {
    return TvSettingsHw(view)->DeviceSettings[DEVICE_SETTINGS_TV];
}
DEVICE_SETTINGS_RECORD& HdtvRecord(VIEW_EXTENSION* view) {
    return TvSettingsHw(view)->DeviceSettings[DEVICE_SETTINGS_HDTV];
}
// Guards only the write-back of values that a load got from the encoder. The save functions store
// without asking it.
bool MayWrite(VIEW_EXTENSION* view) {
    return view->ModeStateByte != 0 || TvSettingsHw(view)->SourceProgramming != 0;
}
ULONG Width(ULONG mode) {
    return mode >> 16;
}
ULONG Height(ULONG mode) {
    return mode & 0xFFFF;
}
// Whether a mode fits within another in both directions.
bool FitsIn(ULONG mode, ULONG limit) {
    // Equal sizes fit. Both directions must hold, so 720x400 does not fit 640x480 although it is
    // lower.
    return Width(mode) <= Width(limit) && Height(mode) <= Height(limit);
}
ULONG DesktopMode(VIEW_EXTENSION* view) {
    // Each size is cut to 16 bits so that the height cannot run into the width. A view without a
    // mode gives 0, which fits within any mode.
    return TvSettingsPack(view->CurrentMode.Request.Width & 0xFFFF, view->CurrentMode.Request.Height & 0xFFFF);
}

// DWORD values of the adapter's key; ASCII names.
struct WideName {
    // Starts zeroed, because appending looks for the first zero to find the end of the text.
    WCHAR text[kTvSettingsNameCapacity] = {};
    // Appending can clear this but does not set it again, so one failed piece marks the whole name
    // unusable, and Read and Write refuse it instead of using a shortened name.
    bool fits = true;
};
bool TvSettingsAppend(WideName& name, const char* text) {
    ULONG length = 0;
    while (length < kTvSettingsNameCapacity && name.text[length] != 0)
        ++length;
    for (; *text; ++text) {
        // Keeps one element free for the terminator.
        if (length + 1 >= kTvSettingsNameCapacity)
            return name.fits = false;
        name.text[length++] = static_cast<WCHAR>(*text);
    }
    name.text[length] = 0;
    return true;
}
WideName Named(const char* text) {
    WideName name;
    TvSettingsAppend(name, text);
    return name;
}
ULONG Read(VIEW_EXTENSION* view, const WideName& name, ULONG* value) {
    if (!name.fits)
        return kBadAnswer;
    ULONG v = 0;
    const ULONG status = ReadAdapterRegistryParameter(view, name.text, 0, CopyDwordRegistryValue, &v);
    // The caller's variable changes only on success, so a default put there beforehand survives a
    // missing value.
    if (status == 0)
        *value = v;
    return status;
}
ULONG Write(VIEW_EXTENSION* view, const WideName& name, ULONG value) {
    if (!name.fits)
        return kBadAnswer;
    return WriteAdapterRegistryParameter(view, name.text, REG_DWORD, &value, sizeof value);
}
// Writes the values in order; the first failing status.
ULONG WriteBoth(VIEW_EXTENSION* view, const WideName& first, ULONG a, const WideName& second, ULONG b) {
    const ULONG s1 = Write(view, first, a);
    // Attempted even when the first write failed, so one failure does not keep the other value
    // from being stored.
    const ULONG s2 = Write(view, second, b);
    return s1 != 0 ? s1 : s2;
}

// The suffixed flicker-filter name, e.g. FlickerFilterTVNTSC640.480.
WideName FlickerName(VIEW_EXTENSION* view) {
    WideName name = Named("FlickerFilter");
    // The device, standard and resolution are appended to the text already there, so the prefix
    // must come first and the TV record must already hold its current standard and output mode.
    // Each combination thus has its own stored level.
    name.fits = name.fits && TvBuildValueName(view, &TvRecord(view), name.text, kTvSettingsNameCapacity);
    return name;
}
// The picture control's name: the device prefix and the control, e.g. TVContrast.
WideName ColorName(VIEW_EXTENSION* view, const DEVICE_SETTINGS_RECORD* record, ULONG index) {
    WideName name;
    PrefixDeviceKeyName(view, record->Kind, name.text);
    TvSettingsAppend(name, kColorNames[index]);
    return name;
}
int ColorIndex(ULONG code) {
    // Callers must check for -1 before they use the result as an array index.
    for (size_t i = 0; i < kColorCodes.size(); ++i)
        if (kColorCodes[i] == code)
            return int(i);
    return -1;
}

// One TV control call: 0, 87 for an answer other than 0x004F, or the gate's status.
ULONG TvControl(VIEW_EXTENSION* view, ULONG subfunction, ULONG ecx, CBIOS_REG_PACKET* out) {
    CBIOS_REG_PACKET p{};
    p.Eax = kFnOem;
    p.Ebx = subfunction;
    p.Ecx = ecx;
    const ULONG gate = CallCbios(view, &p);
    *out = p;
    if (gate != 0)
        return gate;
    // Only the low 16 bits of EAX carry the answer; the upper half is ignored.
    return (p.Eax & 0xFFFF) == CBIOS_SUCCESS ? 0 : kBadAnswer;
}

ULONG SetFilterWord(VIEW_EXTENSION* view, const char* ownName, ULONG ownBit, ULONG otherBit, ULONG otherOn) {
    ULONG own = 0;
    // The filter's own state comes from the registry and the other one's from the caller; a
    // missing value counts as off. With chroma passed as on, a stored luma status of 1 sends 3,
    // and a missing one sends 2. Nothing is stored here.
    if (Read(view, Named(ownName), &own) != 0)
        own = 0;
    CBIOS_REG_PACKET p;
    return TvControl(view, kTvLumaChroma, (own ? ownBit : 0) | (otherOn ? otherBit : 0), &p);
}

ULONG CallOp(ULONG (*op)(VIEW_EXTENSION*), VIEW_EXTENSION* view) {
    return op ? op(view) : kBadAnswer;
}
ULONG CallOp(ULONG (*op)(VIEW_EXTENSION*, UCHAR), VIEW_EXTENSION* view, ULONG request) {
    // The request is narrowed to 8 bits, which the modes 1 to 3 fit.
    return op ? op(view, static_cast<UCHAR>(request)) : kBadAnswer;
}

// A stored standard the encoder could not have given (TV: above 7; HDTV: a format outside the list) counts as
// missing, as does a stored HDTV format with bits outside 4-6.
bool ValidStandard(const DEVICE_SETTINGS_RECORD* record, ULONG value) {
    if (record->Kind == DEVICE_SETTINGS_TV)
        return value <= kLastStandard;
    // 0x40 passes as format 4. 0x50 fails because the list ends at 4, and 0x41 fails on its low
    // bit.
    return (value & ~0x70u) == 0 && (value >> kHdtvFormatShift) < kHdtvModes.size();
}

} // namespace

// ---------------------------------------------------------------- standard and signal

ULONG TvLoadStandard(VIEW_EXTENSION* view, PVOID deviceRecord) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, deviceRecord);
    if (!r)
        return kBadAnswer;
    HW_DEVICE_EXTENSION* hw = TvSettingsHw(view);
    const bool tv = r->Kind == DEVICE_SETTINGS_TV;
    ULONG standard = 0, signal = 0;
    ULONG status = Read(view, Named(tv ? "TvTechnology" : "HDTVTechnology"), &standard);
    if (status == 0 && !ValidStandard(r, standard))
        status = kBadAnswer;
    // Stored before the signal is read, so a missing signal still leaves the registry's standard
    // in the record when the encoder is asked.
    if (status == 0)
        (tv ? r->TvType : r->HdtvFormatBits) = standard;
    const ULONG signalStatus = Read(view, Named(tv ? "TvSignal" : "HDTVSignal"), &signal);
    if (signalStatus == 0)
        r->Connector = signal;
    // Both values must be found to skip the encoder; when both fail, the standard's status is the
    // one kept.
    if (status == 0)
        status = signalStatus;
    if (status == 0) {
        // Must follow the assignment of the standard, because both mode functions read it from the
        // settings record. Nothing is sent to the encoder on this path; ReadTvOutputSettings does
        // that.
        r->Resolution = tv ? TvOutputMode(view) : HdtvOutputMode(view);
        return 0;
    }
    // When the encoder cannot answer either, the caller gets the registry's status and the
    // resolution stays as it was.
    if (CallOp(view->DisplayHwOps.pfnGetTvOutput, view) != 0)
        return status;
    const LONG family = view->ChipFamily;
    // Changes the TV record even when the HDTV one is being loaded. It has to come before the
    // resolution is worked out, since standard 2 lets more desktop modes through.
    if ((family == CHIP_FAMILY_AGP_PROBED_MEMORY || family == CHIP_FAMILY_AGP_MEMORY_MODES) &&
        hw->SubsystemVendorId != kVendorKeepsStandard)
        TvRecord(view).TvType = kForcedStandard;
    r->Resolution = tv ? TvOutputMode(view) : HdtvOutputMode(view);
    // The save also sends the settings to the encoder, and its status replaces that of the
    // registry miss.
    if (MayWrite(view))
        return TvSaveStandard(view, r);
    // Still the registry's failure although the encoder answered, so ReadTvOutputSettings sends
    // nothing after this.
    return status;
}

ULONG TvSaveStandard(VIEW_EXTENSION* view, PVOID deviceRecord) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, deviceRecord);
    if (!r)
        return kBadAnswer;
    auto op = view->DisplayHwOps.pfnSetTvOutput;
    // The encoder comes first: if it refuses, the registry keeps its previous values.
    if (const ULONG status = op ? op(view, r) : kBadAnswer)
        return status;
    if (r->Kind == DEVICE_SETTINGS_TV)
        return WriteBoth(view, Named("TvTechnology"), r->TvType, Named("TvSignal"), r->Connector);
    return WriteBoth(view, Named("HDTVTechnology"), r->HdtvFormatBits, Named("HDTVSignal"), r->Connector);
}

ULONG ReadTvOutputSettings(VIEW_EXTENSION* view, PVOID deviceRecord) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, deviceRecord);
    if (!r)
        return kBadAnswer;
    // The stored standard and signal, sent to the encoder when they were found.
    ULONG status = TvLoadStandard(view, r);
    if (status == 0) {
        auto op = view->DisplayHwOps.pfnSetTvOutput;
        status = op ? op(view, r) : kBadAnswer;
    }
    // The output's device record shows the output mode the standard chose, which the configuration compares
    // with the desktop mode.
    const ULONG bit = r->Kind == DEVICE_SETTINGS_TV ? DEVICE_TV : DEVICE_HDTV;
    // The device bit's position is the index of its record, so the constant must have exactly one
    // bit set.
    OUTPUT_DEVICE_RECORD& output = TvSettingsHw(view)->DeviceRecords[std::countr_zero(bit)];
    // Skipped when the caller passed the settings record rather than the output's own, and when no
    // output mode is known. It does not depend on the status, so a failed load or send can still
    // update the output.
    if (deviceRecord == &output && r->Resolution != 0)
        output.Resolution = r->Resolution;
    return status;
}

ULONG TvQueryCapabilities(VIEW_EXTENSION* view) {
    CBIOS_REG_PACKET p;
    // On failure the previously stored standards and capabilities stay untouched.
    if (const ULONG status = TvControl(view, kTvCapabilities, 0, &p))
        return status;
    HW_DEVICE_EXTENSION* hw = TvSettingsHw(view);
    hw->TvStandards = p.Ecx & kTvStandardBits;
    ULONG capabilities = 0;
    for (const CapabilityBit& b : kHdtvCapabilityBits)
        if (p.Ecx & b.cx)
            capabilities |= b.capability;
    // Assigned as a whole, so capabilities from an earlier query that are no longer reported
    // disappear.
    hw->HdtvCapabilities = capabilities;
    return 0;
}

// ---------------------------------------------------------------- picture controls, sharpness, filters

ULONG TvLoadColorControls(VIEW_EXTENSION* view, PVOID deviceRecord, ULONG code, ULONG mode, ULONG* inOut) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, deviceRecord);
    const int index = ColorIndex(code);
    if (!r || index < 0 || !inOut)
        return kBadAnswer;
    auto query = view->DisplayHwOps.pfnQueryCbiosSetting;
    const WideName name = ColorName(view, r, ULONG(index));
    ULONG status;
    bool hardwareAnswered = false;
    if (mode == kLoadRegistry) {
        status = Read(view, name, inOut);
        // If the encoder fails too, the registry's status is the one returned.
        if (status != 0 && query && query(view, code, kLoadRegistry, inOut) == 0) {
            status = 0;
            hardwareAnswered = true;
        }
        // Runs for a registry hit and for the encoder's fallback answer alike. A maximum (mode 2)
        // goes only to the caller and does not touch the record.
        if (status == 0)
            r->ColorControls[index] = *inOut;
    } else {
        status = query ? query(view, code, mode, inOut) : kBadAnswer;
        hardwareAnswered = status == 0 && mode == kLoadDefault;
    }
    if (hardwareAnswered && MayWrite(view)) {
        // A default reaches the record only here, so without permission to write it is handed to
        // the caller alone.
        r->ColorControls[index] = *inOut;
        // The write's status is dropped: the load succeeded even if the value could not be stored.
        Write(view, name, *inOut);
    }
    return status;
}

ULONG TvSaveColorControls(VIEW_EXTENSION* view, PVOID deviceRecord, ULONG code, ULONG value) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, deviceRecord);
    const int index = ColorIndex(code);
    if (!r || index < 0)
        return kBadAnswer;
    // Set before the encoder is asked, so the record holds the new value even when the encoder
    // refuses it; the registry then keeps the old one.
    r->ColorControls[index] = value;
    auto set = view->DisplayHwOps.pfnSetCbiosSetting;
    if (const ULONG status = set ? set(view, code, value) : kBadAnswer)
        return status;
    return Write(view, ColorName(view, r, ULONG(index)), value);
}

ULONG TvSaveSharpness(VIEW_EXTENSION* view) {
    // Takes no value: the caller must already have put the value and the enable state in the TV
    // record.
    if (const ULONG status = CallOp(view->DisplayHwOps.pfnSetTvSharpness, view))
        return status;
    const DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    return WriteBoth(view, Named("TvSharpness"), tv.SharpnessValue, Named("TvSharpnessStatus"), tv.SharpnessEnable);
}

ULONG TvLoadSharpness(VIEW_EXTENSION* view, ULONG mode) {
    DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    ULONG status;
    bool hardwareAnswered = false;
    if (mode == kLoadRegistry) {
        // Read into locals so that the record changes only when both values were found; half a
        // pair counts as a miss.
        ULONG value = 0, enable = 0;
        status = Read(view, Named("TvSharpness"), &value);
        if (status == 0)
            status = Read(view, Named("TvSharpnessStatus"), &enable);
        if (status == 0) {
            tv.SharpnessValue = value;
            tv.SharpnessEnable = enable;
        } else if (CallOp(view->DisplayHwOps.pfnGetTvSharpness, view, kLoadRegistry) == 0) {
            status = 0;
            hardwareAnswered = true;
        }
    } else {
        status = CallOp(view->DisplayHwOps.pfnGetTvSharpness, view, mode);
        hardwareAnswered = status == 0 && mode == kLoadDefault;
    }
    if (hardwareAnswered && MayWrite(view))
        TvSaveSharpness(view);
    return status;
}

ULONG TvSaveFlickerFilter(VIEW_EXTENSION* view) {
    if (const ULONG status = CallOp(view->DisplayHwOps.pfnSetTvFilter, view))
        return status;
    const DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    // The level is stored per standard and output mode, but the status has one name shared by all
    // of them.
    return WriteBoth(view, FlickerName(view), tv.FlickerLevel, Named("FlickerFilterStatus"), tv.FlickerEnable);
}

ULONG TvLoadFlickerFilter(VIEW_EXTENSION* view, ULONG mode) {
    DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    ULONG status;
    bool hardwareAnswered = false;
    if (mode == kLoadRegistry) {
        ULONG level = 0, enable = 0;
        // The name depends on the current standard and output mode, so those must be loaded before
        // the level.
        status = Read(view, FlickerName(view), &level);
        if (status == 0)
            status = Read(view, Named("FlickerFilterStatus"), &enable);
        if (status == 0) {
            tv.FlickerLevel = level;
            tv.FlickerEnable = enable;
        } else if (CallOp(view->DisplayHwOps.pfnGetTvFilter, view, kLoadRegistry) == 0) {
            status = 0;
            hardwareAnswered = true;
        }
    } else {
        status = CallOp(view->DisplayHwOps.pfnGetTvFilter, view, mode);
        hardwareAnswered = status == 0 && mode == kLoadDefault;
    }
    if (hardwareAnswered && MayWrite(view))
        TvSaveFlickerFilter(view);
    return status;
}

ULONG TvSaveApertureType(VIEW_EXTENSION* view) {
    // The same hardware operation as for the flicker filter.
    if (const ULONG status = CallOp(view->DisplayHwOps.pfnSetTvFilter, view))
        return status;
    const DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    // This status is dropped; the result tells only whether the aperture type was stored.
    Write(view, Named("TvAperture"), tv.ApertureWord);
    return Write(view, Named("TvApertureType"), tv.ApertureType);
}

ULONG TvSaveAperture(VIEW_EXTENSION* view, ULONG /*kind*/) {
    // The kind is ignored, and both aperture values are stored in either case.
    return TvSaveApertureType(view);
}

ULONG TvSetLumaFilter(VIEW_EXTENSION* view, ULONG chromaOn) {
    return SetFilterWord(view, "TVLumaFilterStatus", kLumaBit, kChromaBit, chromaOn);
}

ULONG TvSetChromaFilter(VIEW_EXTENSION* view, ULONG lumaOn) {
    return SetFilterWord(view, "TVChromaFilterStatus", kChromaBit, kLumaBit, lumaOn);
}

// ---------------------------------------------------------------- restores

ULONG TvRestoreSettings(VIEW_EXTENSION* view, PVOID outputRecord) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, outputRecord);
    if (!r)
        return kBadAnswer;
    // Each step runs only if the one before it succeeded, so a contraction failure leaves the
    // position and the picture controls unapplied.
    if (const ULONG status = TvRefreshContraction(view, r))
        return status;
    if (const ULONG status = TvLoadAndApplyPosition(view, r))
        return status;
    for (ULONG code : kColorCodes)
        if (const ULONG status = ApplyColorSetting(view, r, code))
            return status;
    return 0;
}

ULONG TvRestoreAllSettings(VIEW_EXTENSION* view) {
    DEVICE_SETTINGS_RECORD* tv = &TvRecord(view);
    // The kind selects the registry names and the way a standard is checked, so it is set before
    // any step uses the record.
    tv->Kind = DEVICE_SETTINGS_TV;
    // The chain stops at the first failure, and ok then holds back the later steps as well.
    // Brightness is not part of this sequence, unlike in TvRestoreSettings.
    bool ok = ApplyColorSetting(view, tv, kContrast) == 0 && ApplyColorSetting(view, tv, kSaturation) == 0 &&
              ApplyColorSetting(view, tv, kHue) == 0 && ApplySharpnessSetting(view) == 0;
    // Leaving the flicker filter alone does not count as a failure; the contraction and position
    // still follow.
    if (ok && !(tv->Connector & kTvSignalFilterBits))
        ok = ApplyFlickerFilterSetting(view) == 0;
    ok = ok && TvRefreshContraction(view, tv) == 0 && TvLoadAndApplyPosition(view, tv) == 0;
    if (ok && view->ChipFamily == CHIP_FAMILY_FIRST_BIOS)
        ApplyTvLumaChromaFilter(view);
    // The same result whichever steps ran, so it must not be read as one of the statuses where 0
    // means success.
    return 1;
}

// ---------------------------------------------------------------- output modes

ULONG TvDesktopModeForStandard(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = TvSettingsHw(view);
    const ULONG m = DesktopMode(view);
    if (!(hw->SupportedDevices & DEVICE_TV))
        return 0;
    // Smaller desktops such as 320x200 pass unchanged on any chip, and a desktop of 0 stays 0.
    // 640x480 itself goes on to the rules below.
    if (m != k640x480 && FitsIn(m, k640x480))
        return m;
    if (hw->ChipType == CHIP_TYPE_GART_ENGINE) {
        // 720x400 gives 720x480, and 720x576 gives 800x600 because it is too high for 720x540.
        for (ULONG mode : kFittingModes)
            if (FitsIn(m, mode))
                return mode;
        // Reached only by desktops that exceed 800x600 in some direction; 1280x1024 gives 1024x768
        // unless the option applies.
        return hw->Tv928x704Option && TvRecord(view).SoftwareScaling == 0 ? k928x704 : k1024x768;
    }
    // Needs an exact match: with standard 2 a desktop of 800x600 stays 800x600, while with any
    // other standard it becomes 640x480.
    if (TvRecord(view).TvType == kStandardPassThrough &&
        std::find(kPassThroughModes.begin(), kPassThroughModes.end(), m) != kPassThroughModes.end())
        return m;
    return k640x480;
}

ULONG TvOutputMode(VIEW_EXTENSION* view) {
    const ULONG mode = TvDesktopModeForStandard(view);
    const DEVICE_SETTINGS_RECORD& tv = TvRecord(view);
    // Among the modes chosen above, only 1024x768 gets past this test, since 928x704 is offered
    // only without software scaling.
    if (!tv.SoftwareScaling || FitsIn(mode, k800x600))
        return mode;
    const bool largeOnFirst = view->ChipFamily == CHIP_FAMILY_FIRST_BIOS && FitsIn(k640x480, mode);
    const bool palOnSecond = view->ChipFamily == CHIP_FAMILY_SECOND_BIOS && tv.TvType == kStandardPassThrough;
    // With software scaling, a 1280x1024 desktop that was given 1024x768 ends at 800x600 on the
    // first family whatever the standard, but on the second only for standard 2.
    return largeOnFirst || palOnSecond ? k800x600 : mode;
}

ULONG HdtvOutputMode(VIEW_EXTENSION* view) {
    const ULONG index = (HdtvRecord(view).HdtvFormatBits >> kHdtvFormatShift) & kHdtvFormatMask;
    // A format beyond the list gives 0, which callers take as no output mode.
    if (index >= kHdtvModes.size())
        return 0;
    const ULONG mode = kHdtvModes[index];
    const ULONG desktop = DesktopMode(view);
    for (ULONG percent : kShrinkPercent) {
        // Integer arithmetic throughout. At 93 percent 1920 becomes 1785, then 1797 with the
        // rounding, then 1792; 1080 becomes 1004, 1016 and 1008.
        auto shrink = [&](ULONG size) { return (size * percent / 100 + kShrinkRounding) & ~kShrinkAlignment; };
        const ULONG shrunk = TvSettingsPack(shrink(Width(mode)), shrink(Height(mode)));
        // Only an exact match selects a shrunk mode. For the 1920x1080 format these are 1792x1008
        // and 1648x928; any other desktop gets the full format.
        if (shrunk == desktop)
            return shrunk;
    }
    return mode;
}
