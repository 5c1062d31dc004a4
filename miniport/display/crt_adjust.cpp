// Position and size of the picture on an analog monitor, moved one step at a time without the BIOS: the CRTC
// timing of the controller is read into two timing records, pixels move between the front and back porches, the
// records are written back and the pixel clock is set so that the refresh stays the same. The values are kept per
// controller and in the registry per mode, so that the next mode set of that mode brings the picture back.
//
// The CRTC fields go through the CR index and data ports; the control registers around an update (SR08, SR26,
// CR11, CR35, CR39, CR71, input status) through the register window's mirror of the VGA ports. A refused move
// leaves the registers, the stored values and the registry as they were, and every path that unlocked the
// timing locks it again.
#include <algorithm>
#include <initializer_list>

#include "miniport/core/chip_behaviour_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "platform/kernel/ntddk.h"

namespace {

HW_DEVICE_EXTENSION* CrtAdjustHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

// ---- CRTC fields through the ports
constexpr UCHAR kCrHTotal = 0x00, kCrHDisplayEnd = 0x01, kCrHBlankStart = 0x02, kCrHBlankEnd = 0x03;
constexpr UCHAR kCrHSyncStart = 0x04, kCrHSyncEnd = 0x05, kCrVTotal = 0x06, kCrOverflow = 0x07;
constexpr UCHAR kCrMaxScanLine = 0x09, kCrVSyncStart = 0x10, kCrVSyncEnd = 0x11, kCrVDisplayEnd = 0x12;
constexpr UCHAR kCrVBlankStart = 0x15, kCrVBlankEnd = 0x16, kCrHOverflow = 0x5D, kCrVOverflow = 0x5E;
// CR5D bit 3 marks a long horizontal blank.
constexpr UCHAR kHBlankExtensionBit = 0x08;
// The limit applies to the distance from blank start to the line total, in characters of 8 pixels.
// It already includes the offset of 5 that ReadHorizontalTiming takes off for a long blank, so it
// matches a blank length of 64.
constexpr ULONG kLongBlank = 69;

UCHAR Cr(VIEW_EXTENSION* view, UCHAR index) {
    return ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, index);
}
// Only the low eight bits of the value reach the register. The setters below rely on this cut:
// they pass the whole number here and place bits 8 and up in overflow registers separately.
void SetCr(VIEW_EXTENSION* view, UCHAR index, ULONG value) {
    WriteIndexedRegister(view, REGISTER_CLASS_CR, index, static_cast<UCHAR>(value));
}
// Read, change, write back. The registers changed this way hold bits of several fields, so a plain
// write would destroy the neighbours. Bits of the value outside the mask are dropped.
void SetCrBits(VIEW_EXTENSION* view, UCHAR index, UCHAR bits, UCHAR value) {
    SetCr(view, index, (Cr(view, index) & ~bits) | (value & bits));
}
// Bit `from` of a value at bit `to` of a register, and back.
UCHAR Put(ULONG value, int from, int to) {
    // Put(0x272, 9, 5) gives 0x20: bit 9 of the value is set and lands in bit 5 of the register.
    return static_cast<UCHAR>(((value >> from) & 1) << to);
}
// The reverse of Put: Take(0x20, 5, 9) gives 0x200, ready to be ORed onto the low eight bits.
ULONG Take(UCHAR reg, int from, int to) {
    return ULONG((reg >> from) & 1) << to;
}

// ---- control registers through the register window's mirror
constexpr ULONG kMirrorSrIndex = 0x83C4, kMirrorCrIndex = 0x83D4, kMirrorInputStatus = 0x83DA;
constexpr UCHAR kSrExtendedLock = 0x08, kSrUnlocked = 0x06;
constexpr UCHAR kSrCrtcSelect = 0x26, kSelectBits = 0x0F, kSelectSecond = 0x0E;
constexpr UCHAR kCrExtendedLock = 0x35, kCr35Locked = 0x30, kCr35Open = 0x00;
constexpr UCHAR kCrLockKey = 0x39, kCr39Open = 0xA0;
constexpr UCHAR kCr11Protect = 0x80;
// Bits 1 and 5 of CR71 are handled as a pair: BeginCrtcUpdate writes both set, EndCrtcUpdate
// writes only bit 1 set.
constexpr UCHAR kCrUpdateControl = 0x71, kUpdateBits = 0x22, kUpdateHold = 0x02;
constexpr UCHAR kCrtAdjustRetraceBit = 0x08;
constexpr ULONG kRetracePollMicroseconds = 10;

// Null when the register window is not mapped. The helpers built on it then read 0 and drop
// writes, so callers need no check of their own.
UCHAR* Mirror(VIEW_EXTENSION* view, ULONG offset) {
    UCHAR* base = CrtAdjustHw(view)->MmioBase;
    return base ? base + offset : nullptr;
}
// The index must be written before the data byte at the next address is read. Another access to
// the same index port between the two steps would make the read return a different register.
UCHAR MirrorRead(VIEW_EXTENSION* view, ULONG indexOffset, UCHAR index) {
    UCHAR* port = Mirror(view, indexOffset);
    if (!port)
        return 0;
    WriteRegisterUchar(port, index);
    return ReadRegisterUchar(port + 1);
}
void MirrorWrite(VIEW_EXTENSION* view, ULONG indexOffset, UCHAR index, UCHAR value) {
    UCHAR* port = Mirror(view, indexOffset);
    if (!port)
        return;
    WriteRegisterUchar(port, index);
    WriteRegisterUchar(port + 1, value);
}
UCHAR MirrorCr(VIEW_EXTENSION* view, UCHAR index) {
    return MirrorRead(view, kMirrorCrIndex, index);
}
void SetMirrorCr(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    MirrorWrite(view, kMirrorCrIndex, index, value);
}
void SetMirrorSr(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    MirrorWrite(view, kMirrorSrIndex, index, value);
}

// SR26 bits 0-3: 0 selects the first controller's CRTC, 0xE the second's (bits 4-7 kept).
void SelectController(VIEW_EXTENSION* view, ULONG controller) {
    // The upper four bits are read first and kept. The selection steers the later CR accesses,
    // through the ports as well as the mirror, so it has to come before any timing field is read
    // or written.
    const UCHAR sr26 = MirrorRead(view, kMirrorSrIndex, kSrCrtcSelect) & ~kSelectBits;
    SetMirrorSr(view, kSrCrtcSelect, controller == 1 ? (sr26 | kSelectSecond) : sr26);
}
// Puts the selection back to the first controller after work on the second. For controller 0 the
// selection is already there and nothing is written.
void DeselectSecond(VIEW_EXTENSION* view, ULONG controller) {
    if (controller == 1)
        SelectController(view, 0);
}

// Opens the timing registers of the selected controller for writing, and closes them again.
void UnlockTiming(VIEW_EXTENSION* view) {
    // Bit 7 of CR11 write-protects CR00 to CR07 on VGA hardware, so totals and sync fields written
    // while it is set would be lost. The other bits hold the end of the vertical sync and are
    // kept.
    SetMirrorCr(view, kCrVSyncEnd, MirrorCr(view, kCrVSyncEnd) & ~kCr11Protect);
    SetMirrorCr(view, kCrExtendedLock, kCr35Open);
    SetMirrorCr(view, kCrLockKey, kCr39Open);
}
void LockTiming(VIEW_EXTENSION* view) {
    SetMirrorCr(view, kCrExtendedLock, kCr35Locked);
    // CR11 is read again here, not restored from an earlier copy, because WriteVerticalTiming may
    // have put a new sync end in its low bits.
    SetMirrorCr(view, kCrVSyncEnd, MirrorCr(view, kCrVSyncEnd) | kCr11Protect);
}

// The adjustment values of a controller.
CRT_ADJUSTMENT& Values(VIEW_EXTENSION* view, ULONG controller) {
    // The mask keeps the index inside the two entries. Callers reject a controller above 1 before
    // they get here, so it does not normally change the number.
    return CrtAdjustHw(view)->CrtAdjust[controller & 1];
}

bool DrivesCrt(HW_DEVICE_EXTENSION* hw, ULONG controller) {
    return (hw->ControllerRecords[controller].Devices & DEVICE_CRTS) != 0;
}

// The pixel clock (hertz) that keeps the view's refresh with the given totals.
ULONG ClockFromTotals(VIEW_EXTENSION* view, LONG hTotal, LONG vTotal) {
    // The horizontal total counts characters, hence the factor 8. With totals of 132 and 628 at 60
    // Hz this is 132 * 8 * 628 * 60 = 39,790,080 Hz. A negative total counts as 0, which
    // SetPixelClockFromTotals ignores, and the 64-bit product is capped to fit a ULONG.
    const ULONGLONG hertz = ULONGLONG(std::max<LONG>(hTotal, 0)) * 8 * ULONGLONG(std::max<LONG>(vTotal, 0)) *
                            view->CurrentMode.Request.Refresh;
    return hertz > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(hertz);
}

constexpr LONG kAdjustWindow = 12;
// A value outside the window is replaced by the default, not clamped to the edge: default + 12
// stays, default + 13 becomes the default. A damaged registry value therefore causes no move at
// all.
LONG WithinWindow(LONG value) {
    return (value > CRT_ADJUST_DEFAULT + kAdjustWindow || value < CRT_ADJUST_DEFAULT - kAdjustWindow)
               ? CRT_ADJUST_DEFAULT
               : value;
}

// Reads a DWORD value of exactly 4 bytes; FALSE when missing or of another length.
bool ReadDword(VIEW_EXTENSION* view, const WCHAR* name, ULONG* value) {
    return ReadRegistryParameter(view, name, 0, CopyDwordRegistryValue, value) == 0;
}

ULONG BuildValueName(VIEW_EXTENSION* view, const CRT_ADJUST_KEY* key, WCHAR* buffer, const WCHAR* suffix) {
    HW_DEVICE_EXTENSION* hw = CrtAdjustHw(view);
    // The whole buffer must be zero first. CopyWideString and AppendDecimalString write no
    // terminator, and the latter finds its starting point by looking for the first zero.
    std::fill_n(buffer, CRT_VALUE_NAME_CHARS, WCHAR(0));
    // The controller number enters the name only while both controllers drive a CRT; with a single
    // one the name uses 1, whichever controller it is. Controller 1 at 1024x768, 60 Hz, with two
    // CRTs gives TzCRT.IGA2.1024_768_60 plus the suffix.
    const ULONG number = DrivesCrt(hw, 0) && DrivesCrt(hw, 1) ? key->Controller + 1 : 1;
    CopyWideString(buffer, u"TzCRT.IGA");
    AppendHexString(buffer, number);
    AppendWideString(buffer, u".");
    AppendHexString(buffer, key->Width);
    AppendWideString(buffer, u"_");
    AppendHexString(buffer, key->Height);
    AppendWideString(buffer, u"_");
    AppendHexString(buffer, key->Refresh);
    AppendWideString(buffer, suffix);
    return 1;
}

// The new value of one axis of a set request, and the move it makes.
struct AxisChange {
    // The value to keep once the change has taken effect.
    LONG stored;
    // Distance from the kept value to the new one. For a reset it only tells whether the axis was
    // away from the default.
    LONG delta;
    bool reset;
};
// A request carries the wanted value, while the registers are moved by a difference: with 50
// stored and 53 asked, the delta is 3. The result is right only as long as the stored value
// matches what the registers hold.
AxisChange Change(LONG asked, LONG stored) {
    if (asked == CRT_ADJUST_RESET)
        return {CRT_ADJUST_DEFAULT, CRT_ADJUST_DEFAULT - stored, true};
    return {asked, asked - stored, false};
}

} // namespace

// ---- field accessors
ULONG GetCrtcHTotal(VIEW_EXTENSION* view) {
    // The register holds the total less 5, with its ninth bit in CR5D: 0x7F and a clear overflow
    // bit give 127 + 5 = 132 characters.
    return (Cr(view, kCrHTotal) | Take(Cr(view, kCrHOverflow), 0, 8)) + 5;
}
ULONG GetCrtcHDisplayEnd(VIEW_EXTENSION* view) {
    return (Cr(view, kCrHDisplayEnd) | Take(Cr(view, kCrHOverflow), 1, 8)) + 1;
}
ULONG GetCrtcHBlankStart(VIEW_EXTENSION* view) {
    return Cr(view, kCrHBlankStart) | Take(Cr(view, kCrHOverflow), 2, 8);
}
// Only six bits exist: five in CR03 and the sixth in bit 7 of CR05. The result is the blank end
// modulo 64, not a position on the line.
ULONG GetCrtcHBlankEnd(VIEW_EXTENSION* view) {
    return (Cr(view, kCrHBlankEnd) & 0x1F) | Take(Cr(view, kCrHSyncEnd), 7, 5);
}
ULONG GetCrtcHSyncStart(VIEW_EXTENSION* view) {
    return Cr(view, kCrHSyncStart) | Take(Cr(view, kCrHOverflow), 4, 8);
}
// The low five bits of the end position. The sync width has to be worked out against the sync
// start, as ReadHorizontalTiming does.
ULONG GetCrtcHSyncEnd(VIEW_EXTENSION* view) {
    return Cr(view, kCrHSyncEnd) & 0x1F;
}
ULONG GetCrtcVTotal(VIEW_EXTENSION* view) {
    // Eleven bits from three registers, biased by 2. For 628 lines the field is 626 = 0x272: 0x72
    // in CR06, bit 8 clear, and bit 9 set in bit 5 of CR07.
    const UCHAR overflow = Cr(view, kCrOverflow);
    return (Cr(view, kCrVTotal) | Take(overflow, 0, 8) | Take(overflow, 5, 9) | Take(Cr(view, kCrVOverflow), 0, 10)) +
           2;
}
ULONG GetCrtcVSyncStart(VIEW_EXTENSION* view) {
    const UCHAR overflow = Cr(view, kCrOverflow);
    return Cr(view, kCrVSyncStart) | Take(overflow, 2, 8) | Take(overflow, 7, 9) | Take(Cr(view, kCrVOverflow), 4, 10);
}
ULONG GetCrtcVSyncEnd(VIEW_EXTENSION* view) {
    return Cr(view, kCrVSyncEnd) & 0x0F;
}
ULONG GetCrtcVDisplayEnd(VIEW_EXTENSION* view) {
    const UCHAR overflow = Cr(view, kCrOverflow);
    return (Cr(view, kCrVDisplayEnd) | Take(overflow, 1, 8) | Take(overflow, 6, 9) |
            Take(Cr(view, kCrVOverflow), 1, 10)) +
           1;
}
// Bit 9 of this field sits in CR09, unlike the other vertical fields, whose bits 8 and 9 are both
// in CR07.
ULONG GetCrtcVBlankStart(VIEW_EXTENSION* view) {
    return (Cr(view, kCrVBlankStart) | Take(Cr(view, kCrOverflow), 3, 8) | Take(Cr(view, kCrMaxScanLine), 5, 9) |
            Take(Cr(view, kCrVOverflow), 2, 10)) +
           1;
}
ULONG GetCrtcVBlankEnd(VIEW_EXTENSION* view) {
    return Cr(view, kCrVBlankEnd);
}

// Undoes the bias added by GetCrtcHTotal. The value must be at least 5, because the subtraction is
// unsigned and would wrap.
void SetCrtcHTotal(VIEW_EXTENSION* view, ULONG value) {
    const ULONG v = value - 5;
    SetCr(view, kCrHTotal, v);
    SetCrBits(view, kCrHOverflow, 0x01, Put(v, 8, 0));
}
void SetCrtcHDisplayEnd(VIEW_EXTENSION* view, ULONG value) {
    const ULONG v = value - 1;
    SetCr(view, kCrHDisplayEnd, v);
    SetCrBits(view, kCrHOverflow, 0x02, Put(v, 8, 1));
}
void SetCrtcHBlankStart(VIEW_EXTENSION* view, ULONG value) {
    SetCr(view, kCrHBlankStart, value);
    SetCrBits(view, kCrHOverflow, 0x04, Put(value, 8, 2));
}
// Shares CR05 with the sync end: this setter touches only bit 7 there and SetCrtcHSyncEnd only
// bits 0 to 4, so the two may run in either order.
void SetCrtcHBlankEnd(VIEW_EXTENSION* view, ULONG value) {
    SetCrBits(view, kCrHBlankEnd, 0x1F, static_cast<UCHAR>(value));
    SetCrBits(view, kCrHSyncEnd, 0x80, Put(value, 5, 7));
}
void SetCrtcHBlankExtension(VIEW_EXTENSION* view, ULONG blankLength) {
    SetCrBits(view, kCrHOverflow, kHBlankExtensionBit, blankLength >= kLongBlank ? kHBlankExtensionBit : 0);
}
void SetCrtcHSyncStart(VIEW_EXTENSION* view, ULONG value) {
    SetCr(view, kCrHSyncStart, value);
    SetCrBits(view, kCrHOverflow, 0x10, Put(value, 8, 4));
}
void SetCrtcHSyncEnd(VIEW_EXTENSION* view, ULONG value) {
    SetCrBits(view, kCrHSyncEnd, 0x1F, static_cast<UCHAR>(value));
}
// Bits 8 and 9 go to CR07 in one masked write, since that register also carries bits of the
// display end, sync start and blank start.
void SetCrtcVTotal(VIEW_EXTENSION* view, ULONG value) {
    const ULONG v = value - 2;
    SetCr(view, kCrVTotal, v);
    SetCrBits(view, kCrOverflow, 0x21, Put(v, 8, 0) | Put(v, 9, 5));
    SetCrBits(view, kCrVOverflow, 0x01, Put(v, 10, 0));
}
void SetCrtcVSyncStart(VIEW_EXTENSION* view, ULONG value) {
    SetCr(view, kCrVSyncStart, value);
    SetCrBits(view, kCrOverflow, 0x84, Put(value, 8, 2) | Put(value, 9, 7));
    SetCrBits(view, kCrVOverflow, 0x10, Put(value, 10, 4));
}
// Bits 4 to 7 of CR11 are kept, among them the write protection that UnlockTiming and LockTiming
// switch.
void SetCrtcVSyncEnd(VIEW_EXTENSION* view, ULONG value) {
    SetCrBits(view, kCrVSyncEnd, 0x0F, static_cast<UCHAR>(value));
}
void SetCrtcVDisplayEnd(VIEW_EXTENSION* view, ULONG value) {
    const ULONG v = value - 1;
    SetCr(view, kCrVDisplayEnd, v);
    SetCrBits(view, kCrOverflow, 0x42, Put(v, 8, 1) | Put(v, 9, 6));
    SetCrBits(view, kCrVOverflow, 0x02, Put(v, 10, 1));
}
void SetCrtcVBlankStart(VIEW_EXTENSION* view, ULONG value) {
    const ULONG v = value - 1;
    SetCr(view, kCrVBlankStart, v);
    SetCrBits(view, kCrOverflow, 0x08, Put(v, 8, 3));
    SetCrBits(view, kCrMaxScanLine, 0x20, Put(v, 9, 5));
    SetCrBits(view, kCrVOverflow, 0x04, Put(v, 10, 2));
}
void SetCrtcVBlankEnd(VIEW_EXTENSION* view, ULONG value) {
    SetCr(view, kCrVBlankEnd, value);
}

// ---- timing records
void ReadHorizontalTiming(VIEW_EXTENSION* view, CRTC_HTIMING* t) {
    t->Total = LONG(GetCrtcHTotal(view));
    t->DisplayEnd = LONG(GetCrtcHDisplayEnd(view));
    t->BlankStart = LONG(GetCrtcHBlankStart(view));
    t->BlankEnd = LONG(GetCrtcHBlankEnd(view));
    t->SyncStart = LONG(GetCrtcHSyncStart(view));
    t->SyncEnd = LONG(GetCrtcHSyncEnd(view));
    // The distance from blank start to total tells short from long blanks. With a total of 132 and
    // blank start at 100 it is 32, so the offset is 2 and the blank length becomes 132 - 2 - 100 =
    // 30.
    t->BlankEndOffset = t->Total - t->BlankStart < LONG(kLongBlank) ? 2 : 5;
    t->RightBorder = t->BlankStart - t->DisplayEnd;
    t->BlankLength = t->Total - t->BlankEndOffset - t->BlankStart;
    // Both ends are compared modulo 32. A sync start of 105 (9 in the low five bits) and an end
    // field of 25 give (25 + 32 - 9) & 31 = 16 characters.
    LONG width = ((t->SyncEnd & 0x1F) + 0x20 - (t->SyncStart & 0x1F)) & 0x1F;
    // Five bits cannot express a width of 32 or more. From 128 displayed characters (1024 pixels)
    // on, a width below 10 is taken as wrapped, so 2 is read as 34.
    if (t->DisplayEnd >= 128 && width < 10)
        width += 32;
    t->SyncWidth = width;
    // The porches are measured inside the blank, not from the display end. Blank start 100, sync
    // start 105, width 16 and length 30 give a front porch of 5 and a back porch of 9.
    t->FrontPorch = t->SyncStart - t->BlankStart;
    t->BackPorch = t->BlankLength - t->SyncWidth - t->FrontPorch;
}

// Writes the fields as they stand and checks nothing, so the record must be consistent: freshly
// read, or put through AdjustHorizontalTiming. The timing must already be unlocked and the
// controller selected.
void WriteHorizontalTiming(VIEW_EXTENSION* view, const CRTC_HTIMING* t) {
    SetCrtcHTotal(view, ULONG(t->Total));
    SetCrtcHDisplayEnd(view, ULONG(t->DisplayEnd));
    SetCrtcHBlankStart(view, ULONG(t->BlankStart));
    SetCrtcHBlankEnd(view, ULONG(t->BlankEnd));
    SetCrtcHBlankExtension(view, ULONG(t->BlankLength));
    SetCrtcHSyncStart(view, ULONG(t->SyncStart));
    SetCrtcHSyncEnd(view, ULONG(t->SyncEnd));
}

void ReadVerticalTiming(VIEW_EXTENSION* view, CRTC_VTIMING* t) {
    t->Total = LONG(GetCrtcVTotal(view));
    t->SyncStart = LONG(GetCrtcVSyncStart(view));
    t->SyncEnd = LONG(GetCrtcVSyncEnd(view));
    t->DisplayEnd = LONG(GetCrtcVDisplayEnd(view));
    t->BlankStart = LONG(GetCrtcVBlankStart(view));
    t->BlankEnd = LONG(GetCrtcVBlankEnd(view));
    // The blank end has only eight bits, so just the low four bits of the difference are used. A
    // total of 628 with an end field of 115 gives 513 & 15 = 1. AdjustVerticalTiming carries this
    // offset over unchanged.
    t->BlankEndOffset = (t->Total - t->BlankEnd) & 0xF;
    t->BottomBorder = t->BlankStart - t->DisplayEnd;
    t->BlankLength = t->Total - t->BlankEndOffset - t->BlankStart;
    // The end field holds four bits, so the height is known modulo 16: start 601 (9) and end 13
    // give (13 + 16 - 9) & 15 = 4 lines.
    t->SyncHeight = (t->SyncEnd + 16 - (t->SyncStart & 0xF)) & 0xF;
    t->FrontPorch = t->SyncStart - t->BlankStart;
    t->BackPorch = t->BlankLength - t->SyncHeight - t->FrontPorch;
}

void WriteVerticalTiming(VIEW_EXTENSION* view, const CRTC_VTIMING* t) {
    SetCrtcVTotal(view, ULONG(t->Total));
    SetCrtcVSyncStart(view, ULONG(t->SyncStart));
    SetCrtcVSyncEnd(view, ULONG(t->SyncEnd));
    SetCrtcVDisplayEnd(view, ULONG(t->DisplayEnd));
    SetCrtcVBlankStart(view, ULONG(t->BlankStart));
    SetCrtcVBlankEnd(view, ULONG(t->BlankEnd));
}

// A positive delta shortens a porch. Front 5 and back 9 with deltas 1 and -1 become 4 and 10: the
// sync comes one character earlier, the total stays and the picture moves right. Deltas of 1 and 1
// give 4 and 8, and a total of 132 drops to 130. Display end, blank start and sync width do not
// change.
ULONG AdjustHorizontalTiming(CRTC_HTIMING* t, LONG backPorchDelta, LONG frontPorchDelta) {
    // All checks come before the first change, so a refused record is left untouched. A porch may
    // shrink to exactly 0 but not below.
    if (t->FrontPorch < 0 || t->BackPorch < 0 || t->BlankEndOffset < 0 || t->RightBorder < 0 ||
        t->BackPorch < backPorchDelta || t->FrontPorch < frontPorchDelta)
        return 0;
    t->BackPorch -= backPorchDelta;
    t->FrontPorch -= frontPorchDelta;
    t->BlankLength = t->FrontPorch + t->BackPorch + t->SyncWidth;
    // Lower than the 69 of the read path because this length leaves out the offset of 5.
    constexpr LONG kAdjustedLongBlank = 64;
    t->BlankEndOffset = t->BlankLength < kAdjustedLongBlank ? 2 : 5;
    t->Total = t->BlankEndOffset + t->RightBorder + t->DisplayEnd + t->BlankLength;
    // Cut to the six bits the hardware field holds: 100 + 28 = 128 becomes 0. The sync end below
    // is cut to five bits for the same reason.
    t->BlankEnd = (t->BlankStart + t->BlankLength) & 0x3F;
    t->SyncStart = t->BlankStart + t->FrontPorch;
    t->SyncEnd = (t->SyncStart + t->SyncWidth) & 0x1F;
    return 1;
}

// Works like the horizontal version but in lines. The distance between blank end and total stays
// as it was read, since there is no long-blank case here.
ULONG AdjustVerticalTiming(CRTC_VTIMING* t, LONG backPorchDelta, LONG frontPorchDelta) {
    if (t->FrontPorch < 0 || t->BackPorch < 0 || t->BlankEndOffset < 0 || t->BottomBorder < 0 ||
        t->BackPorch < backPorchDelta || t->FrontPorch < frontPorchDelta)
        return 0;
    t->BackPorch -= backPorchDelta;
    t->FrontPorch -= frontPorchDelta;
    t->BlankLength = t->FrontPorch + t->BackPorch + t->SyncHeight;
    t->BlankEnd = (t->BlankStart + t->BlankLength) & 0xFF;
    t->SyncStart = t->BlankStart + t->FrontPorch;
    t->SyncEnd = (t->SyncStart + t->SyncHeight) & 0xF;
    t->Total = t->BlankEndOffset + t->BottomBorder + t->DisplayEnd + t->BlankLength;
    return 1;
}

// ---- the update bracket
BOOLEAN IsInVerticalRetrace(VIEW_EXTENSION* view) {
    UCHAR* status = Mirror(view, kMirrorInputStatus);
    // Without the register window this reports no retrace, so WaitForVerticalRetrace passes its
    // first phase at once and gives up in the second when the time limit is reached.
    return status && (ReadRegisterUchar(status) & kCrtAdjustRetraceBit) ? TRUE : FALSE;
}

BOOLEAN WaitForVerticalRetrace(VIEW_EXTENSION* view) {
    // Each phase waits at most RETRACE_WAIT_LIMIT_100NS of time: a controller without a clock never retraces.
    for (BOOLEAN until : {FALSE, TRUE}) {
        // The first phase lets a retrace already under way finish, the second waits for the next
        // to begin. Without the first, a call late in a retrace would return with almost none of
        // it left.
        const LONGLONG start = KeQueryPerformanceCounter(nullptr).QuadPart;
        while (IsInVerticalRetrace(view) != until) {
            if (KeQueryPerformanceCounter(nullptr).QuadPart - start >= RETRACE_WAIT_LIMIT_100NS)
                return FALSE;
            KeStallExecutionProcessor(kRetracePollMicroseconds);
        }
    }
    return TRUE;
}

// Writes CR71 with both bits set, then puts the earlier value back. When both bits are already set
// there is nothing to pulse and the register is left alone.
void BeginCrtcUpdate(VIEW_EXTENSION* view) {
    const UCHAR value = MirrorCr(view, kCrUpdateControl);
    if ((value & kUpdateBits) == kUpdateBits)
        return;
    SetMirrorCr(view, kCrUpdateControl, (value & ~kUpdateBits) | kUpdateBits);
    SetMirrorCr(view, kCrUpdateControl, value);
}

void EndCrtcUpdate(VIEW_EXTENSION* view) {
    const UCHAR value = MirrorCr(view, kCrUpdateControl);
    if ((value & kUpdateBits) == kUpdateHold)
        return;
    // The latch is written whether or not the retraces came.
    WaitForVerticalRetrace(view);
    // The first wait ends at the start of a retrace, and the second has to see that one end and
    // another begin, so a whole frame passes before CR71 is written.
    WaitForVerticalRetrace(view);
    SetMirrorCr(view, kCrUpdateControl, (value & ~kUpdateBits) | kUpdateHold);
    SetMirrorCr(view, kCrUpdateControl, value);
}

void SetPixelClockFromTotals(VIEW_EXTENSION* view, ULONG controller, ULONG hertz) {
    // Rounds to the nearest megahertz: 39,790,080 Hz becomes 40. Anything under 500,000 Hz rounds
    // to 0 and leaves the clock as it is.
    const ULONG mhz = ULONG((ULONGLONG(hertz) + 500000) / 1000000);
    if (mhz != 0)
        ApplyClock(view, controller == 1 ? 2 : 1, mhz);
}

// The four arguments are moves relative to what the registers hold now, not absolute values.
// Position takes from one porch what it gives to the other, so the total stays; size changes both
// porches alike. With a smaller total and the same refresh the clock falls, and the unchanged
// number of pixels fills a larger share of each line.
ULONG ApplyCrtAdjustment(VIEW_EXTENSION* view, ULONG controller, LONG hPosition, LONG vPosition, LONG hSize,
                         LONG vSize) {
    // A positive position moves the picture right or down, a positive size makes it larger.
    const LONG hBack = hSize - hPosition, hFront = hSize + hPosition;
    const LONG vBack = vSize - vPosition, vFront = vSize + vPosition;
    SelectController(view, controller);
    BeginCrtcUpdate(view);
    SetMirrorSr(view, kSrExtendedLock, kSrUnlocked);
    UnlockTiming(view);
    CRTC_HTIMING h{};
    CRTC_VTIMING v{};
    ReadHorizontalTiming(view, &h);
    ReadVerticalTiming(view, &v);
    // Both records are adjusted before either is written, so a refused move writes no timing register.
    const bool horizontal = hPosition != 0 || hSize != 0, vertical = vPosition != 0 || vSize != 0;
    // An axis without a move is not checked, so odd porches on it cannot refuse a move on the
    // other axis.
    const bool fits = (!horizontal || AdjustHorizontalTiming(&h, hBack, hFront)) &&
                      (!vertical || AdjustVerticalTiming(&v, vBack, vFront));
    if (fits) {
        if (horizontal) {
            WriteHorizontalTiming(view, &h);
            // When both axes move, v.Total is already the adjusted value here, so this clock and
            // the one set after the vertical write are the same.
            SetPixelClockFromTotals(view, controller, ClockFromTotals(view, h.Total, v.Total));
        }
        if (vertical) {
            WriteVerticalTiming(view, &v);
            SetPixelClockFromTotals(view, controller, ClockFromTotals(view, h.Total, v.Total));
        }
    }
    // Reached for refused moves too: the unlock, the update and the selection were started before
    // the outcome was known and must be undone either way.
    LockTiming(view);
    EndCrtcUpdate(view);
    DeselectSecond(view, controller);
    return fits ? 1 : 0;
}

// Writes back the records taken by ResetCrtAdjustment, which must have run before. After
// ClearCrtAdjustment alone they are all zero, and zero totals would go to the hardware.
ULONG RestoreSavedTiming(VIEW_EXTENSION* view, ULONG controller) {
    HW_DEVICE_EXTENSION* hw = CrtAdjustHw(view);
    SetMirrorSr(view, kSrExtendedLock, kSrUnlocked);
    SelectController(view, controller);
    BeginCrtcUpdate(view);
    UnlockTiming(view);
    WriteHorizontalTiming(view, &hw->SavedHTiming);
    WriteVerticalTiming(view, &hw->SavedVTiming);
    SetPixelClockFromTotals(view, controller, ClockFromTotals(view, hw->SavedHTiming.Total, hw->SavedVTiming.Total));
    LockTiming(view);
    EndCrtcUpdate(view);
    DeselectSecond(view, controller);
    return 1;
}

// ---- the state of a mode set
void ClearCrtAdjustment(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = CrtAdjustHw(view);
    // Zero means that no values have been set up: HandleCrtAdjustRequest refuses to work while any
    // of the four is 0. ResetCrtAdjustment replaces the zeros with defaults.
    hw->CrtAdjust[0] = {};
    hw->CrtAdjust[1] = {};
    hw->SavedHTiming = {};
    hw->SavedVTiming = {};
}

void ResetCrtAdjustment(VIEW_EXTENSION* view, ULONG controller) {
    if (controller > 1)
        return;
    HW_DEVICE_EXTENSION* hw = CrtAdjustHw(view);
    hw->CrtAdjust[controller] = {CRT_ADJUST_DEFAULT, CRT_ADJUST_DEFAULT, CRT_ADJUST_DEFAULT, CRT_ADJUST_DEFAULT};
    // The registers must still hold the plain timing of the mode, so this belongs after the mode
    // set and before LoadCrtAdjustment. Otherwise an adjusted timing would become the base for
    // later restores and ranges. The timing is only read, so it is not unlocked.
    SelectController(view, controller);
    ReadHorizontalTiming(view, &hw->SavedHTiming);
    ReadVerticalTiming(view, &hw->SavedVTiming);
    DeselectSecond(view, controller);
}

void LoadCrtAdjustment(VIEW_EXTENSION* view, const CRT_ADJUST_KEY* key) {
    if (key->Controller > 1)
        return;
    CRT_ADJUSTMENT& values = Values(view, key->Controller);
    WCHAR name[CRT_VALUE_NAME_CHARS];
    ULONG stored = 0;
    BuildCrtPositionValueName(view, key, name);
    // SetCrtPosition moves by the difference to the kept value. Starting from the default turns
    // the stored number into the full move from the mode's own timing, and if the move is refused
    // the default remains.
    values.HorizontalPosition = values.VerticalPosition = CRT_ADJUST_DEFAULT;
    if (ReadDword(view, name, &stored)) {
        const CRT_ADJUST_REQUEST request{CRT_ADJUST_SET_POSITION, 0, key->Controller, WithinWindow(LONG(stored >> 16)),
                                         WithinWindow(LONG(stored & 0xFF))};
        SetCrtPosition(view, &request);
    }
    BuildCrtSizeValueName(view, key, name);
    values.HorizontalSize = values.VerticalSize = CRT_ADJUST_DEFAULT;
    if (ReadDword(view, name, &stored)) {
        const CRT_ADJUST_REQUEST request{CRT_ADJUST_SET_SIZE, 0, key->Controller, WithinWindow(LONG(stored >> 16)),
                                         WithinWindow(LONG(stored & 0xFF))};
        SetCrtSize(view, &request);
    }
}

// Both values are written whichever of them changed. The horizontal number goes in the upper half:
// 52 and 47 are stored as 0x0034002F, which LoadCrtAdjustment splits again.
void SaveCrtAdjustment(VIEW_EXTENSION* view, const CRT_ADJUST_KEY* key) {
    if (key->Controller > 1)
        return;
    const CRT_ADJUSTMENT& values = Values(view, key->Controller);
    WCHAR name[CRT_VALUE_NAME_CHARS];
    BuildCrtPositionValueName(view, key, name);
    ULONG value = ULONG(values.HorizontalPosition) << 16 | (ULONG(values.VerticalPosition) & 0xFFFF);
    WriteRegistryParameter(view, name, REG_DWORD, &value, sizeof value);
    BuildCrtSizeValueName(view, key, name);
    value = ULONG(values.HorizontalSize) << 16 | (ULONG(values.VerticalSize) & 0xFFFF);
    WriteRegistryParameter(view, name, REG_DWORD, &value, sizeof value);
}

// ---- value names
ULONG AppendDecimalString(WCHAR* destination, ULONG value) {
    // Only the first ten digits are ever used, as the places below are decimal. The text is added
    // at the first zero of the destination and gets no terminator, so the rest of the buffer must
    // already be zero.
    static constexpr WCHAR kDigits[] = u"0123456789ABCDEF";
    while (*destination)
        ++destination;
    // Four decimal places at most: a name never grows past its buffer.
    value %= 10000;
    bool leading = true;
    ULONG written = 0;
    for (ULONG place = 1000; place != 0; place /= 10) {
        const ULONG digit = value / place % 10;
        // Skips zeros only before the first digit: 60 gives two characters and 1024 keeps its
        // inner zero. The value 0 writes nothing and returns 0.
        if (digit == 0 && leading)
            continue;
        leading = false;
        destination[written++] = kDigits[digit];
    }
    return written;
}

// Writes decimal digits despite its name: 1024 appears as 1024, not 400. The registry names depend
// on this, and a change would leave values already stored under the old names unfound.
void AppendHexString(WCHAR* destination, ULONG value) {
    (void)AppendDecimalString(destination, value);
}

// Does not copy the terminating zero; BuildValueName supplies it by clearing the buffer
// beforehand.
void CopyWideString(WCHAR* destination, const WCHAR* source) {
    while (*source)
        *destination++ = *source++;
}

ULONG BuildCrtPositionValueName(VIEW_EXTENSION* view, const CRT_ADJUST_KEY* key, WCHAR* buffer) {
    return BuildValueName(view, key, buffer, u".POSI");
}
ULONG BuildCrtSizeValueName(VIEW_EXTENSION* view, const CRT_ADJUST_KEY* key, WCHAR* buffer) {
    return BuildValueName(view, key, buffer, u".SIZE");
}

namespace {

// Back to the mode's own timing, then every stored value that is not the default applied again.
void RestoreAndReapply(VIEW_EXTENSION* view, ULONG i, const CRT_ADJUSTMENT& values) {
    // After the restore the registers are back at the base timing, so the full distances from the
    // default are applied in one step, not the deltas of the request. With everything at the
    // default the second step is skipped.
    RestoreSavedTiming(view, i);
    if (values.HorizontalPosition != CRT_ADJUST_DEFAULT || values.VerticalPosition != CRT_ADJUST_DEFAULT ||
        values.HorizontalSize != CRT_ADJUST_DEFAULT || values.VerticalSize != CRT_ADJUST_DEFAULT)
        ApplyCrtAdjustment(view, i, values.HorizontalPosition - CRT_ADJUST_DEFAULT,
                           values.VerticalPosition - CRT_ADJUST_DEFAULT, values.HorizontalSize - CRT_ADJUST_DEFAULT,
                           values.VerticalSize - CRT_ADJUST_DEFAULT);
}

} // namespace

// ---- the requests
ULONG SetCrtPosition(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request) {
    const ULONG i = request->Controller;
    if (i > 1)
        return 0;
    CRT_ADJUSTMENT& values = Values(view, i);
    const AxisChange h = Change(request->First, values.HorizontalPosition);
    const AxisChange v = Change(request->Second, values.VerticalPosition);
    // Both axes are to be reset and already stand at the default, so the registers are left alone
    // and the request counts as done.
    if (h.reset && v.reset && h.delta == 0 && v.delta == 0)
        return 1;
    if (h.reset || v.reset) {
        // Back to the mode's own timing, then the values that stay (the other axis and the sizes) again.
        values.HorizontalPosition = h.stored;
        // The kept values are updated first because RestoreAndReapply reads them through this
        // reference. An axis that was not reset takes the newly asked value along.
        values.VerticalPosition = v.stored;
        RestoreAndReapply(view, i, values);
        return 1;
    }
    if (!ApplyCrtAdjustment(view, i, h.delta, v.delta, 0, 0))
        return 0;
    // Stored only after the move was accepted. Storing a refused value would make the next delta
    // start from a place the registers never reached.
    values.HorizontalPosition = h.stored;
    values.VerticalPosition = v.stored;
    return 1;
}

ULONG SetCrtSize(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request) {
    const ULONG i = request->Controller;
    if (i > 1)
        return 0;
    CRT_ADJUSTMENT& values = Values(view, i);
    // Follows the same steps as SetCrtPosition, with the deltas passed as sizes. The totals and
    // the pixel clock therefore change, which a pure position move avoids.
    const AxisChange h = Change(request->First, values.HorizontalSize);
    const AxisChange v = Change(request->Second, values.VerticalSize);
    if (h.reset && v.reset && h.delta == 0 && v.delta == 0)
        return 1;
    if (h.reset || v.reset) {
        values.HorizontalSize = h.stored;
        values.VerticalSize = v.stored;
        RestoreAndReapply(view, i, values);
        return 1;
    }
    if (!ApplyCrtAdjustment(view, i, 0, 0, h.delta, v.delta))
        return 0;
    values.HorizontalSize = h.stored;
    values.VerticalSize = v.stored;
    return 1;
}

ULONG GetCrtPosition(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request, CRT_ADJUST_RESULT* result) {
    if (request->Controller > 1)
        return 0;
    // Returns the kept value, in the same units a set request uses, without touching the
    // registers.
    result->Words[0] = Values(view, request->Controller).HorizontalPosition;
    result->Words[1] = Values(view, request->Controller).VerticalPosition;
    return 1;
}

ULONG GetCrtSize(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request, CRT_ADJUST_RESULT* result) {
    if (request->Controller > 1)
        return 0;
    result->Words[0] = Values(view, request->Controller).HorizontalSize;
    result->Words[1] = Values(view, request->Controller).VerticalSize;
    return 1;
}

ULONG GetCrtAdjustRange(VIEW_EXTENSION* view, const CRT_ADJUST_KEY* /*key*/, CRT_ADJUST_RESULT* result, ULONG kind) {
    HW_DEVICE_EXTENSION* hw = CrtAdjustHw(view);
    LONG back = -1, front = -1;
    // Kinds 1 and 4 ask for the horizontal axis, 2 and 8 for the vertical. Any other kind keeps
    // the -1 and yields a range of 0 to 0, still with a return of 1.
    if (kind == 1 || kind == 4) {
        back = hw->SavedHTiming.BackPorch;
        front = hw->SavedHTiming.FrontPorch;
    } else if (kind == 2 || kind == 8) {
        back = hw->SavedVTiming.BackPorch;
        front = hw->SavedVTiming.FrontPorch;
    }
    if (back < 0) {
        result->Words[0] = result->Words[1] = 0;
    } else {
        // The limits come from the saved porches, so moves already made do not narrow them. A back
        // porch of 9 and a front porch of 5 give default - 9 to default + 5, and neither side
        // exceeds 12 steps.
        result->Words[0] = CRT_ADJUST_DEFAULT - std::min(back, kAdjustWindow);
        result->Words[1] = CRT_ADJUST_DEFAULT + std::min(front, kAdjustWindow);
    }
    result->Words[2] = 1;
    return 1;
}

ULONG QueryCrtAdjustRange(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request, CRT_ADJUST_RESULT* result,
                          const CRT_ADJUST_KEY* key) {
    // First must be 0 here; Second carries the kind of range asked for.
    if (request->First != 0)
        return 0;
    return GetCrtAdjustRange(view, key, result, ULONG(request->Second));
}

ULONG QueryCrtAdjustCaps(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request, CRT_ADJUST_RESULT* result) {
    const ULONG i = request->Controller;
    if (i > 1)
        return 0;
    HW_DEVICE_EXTENSION* hw = CrtAdjustHw(view);
    constexpr LONG kStepCount = 15;
    result->Words[0] = 1;
    result->Words[1] = kStepCount;
    result->Words[2] = 0;
    result->Words[3] = 1;
    // The code is 1 only if this controller drives DEVICE_CRT and nothing else. Some chips number
    // the two the other way round, which the next step flips.
    ULONG code = hw->ControllerRecords[i].Devices == DEVICE_CRT ? 1 : 0;
    if (ChipBehaviourOf(hw->ChipType).ReversedCrtCode)
        code ^= 1;
    UCHAR edid[256] = {};
    // Only success matters: the bytes read are discarded, and an answer from the monitor raises
    // the last word from 1 to 2. A missing query function leaves it at 1.
    if (view->DisplayHwOps.pfnQueryOutputDevice &&
        view->DisplayHwOps.pfnQueryOutputDevice(view, edid, sizeof edid, code))
        result->Words[3] = 2;
    return 1;
}

ULONG HandleCrtAdjustRequest(VIEW_EXTENSION* view, const CRT_ADJUST_REQUEST* request, CRT_ADJUST_RESULT* result) {
    constexpr ULONG kNotSupported = 2;
    HW_DEVICE_EXTENSION* hw = CrtAdjustHw(view);
    const bool first = DrivesCrt(hw, 0), second = DrivesCrt(hw, 1);
    // Returns 2 for requests that cannot be served at all, which differs from the 0 of a refused
    // move and the 1 of success.
    if (hw->DualViewEnabled || (!first && !second))
        return kNotSupported;
    // Works on a copy, since the controller may be replaced. With one controller driving a CRT the
    // caller's number is overridden; with two it is used and has to be 0 or 1.
    CRT_ADJUST_REQUEST asked = *request;
    if (first != second)
        asked.Controller = first ? 0 : 1;
    if (asked.Controller > 1)
        return kNotSupported;
    const CRT_ADJUSTMENT& values = Values(view, asked.Controller);
    if (!values.HorizontalSize || !values.VerticalSize || !values.HorizontalPosition || !values.VerticalPosition)
        return kNotSupported;
    const MODE_REQUEST& mode = view->CurrentMode.Request;
    // The key comes from the current mode, so a saved adjustment belongs to this size and refresh
    // and is found again by LoadCrtAdjustment for the same mode.
    const CRT_ADJUST_KEY key{mode.Width, mode.Height, mode.Refresh, asked.Controller};
    ULONG r;
    switch (asked.Type) {
        case CRT_ADJUST_CAPS:
            return QueryCrtAdjustCaps(view, &asked, result);
        case CRT_ADJUST_RANGE:
            return QueryCrtAdjustRange(view, &asked, result, &key);
        case CRT_ADJUST_GET_POSITION:
            return GetCrtPosition(view, &asked, result);
        case CRT_ADJUST_GET_SIZE:
            return GetCrtSize(view, &asked, result);
        case CRT_ADJUST_SET_POSITION:
            r = SetCrtPosition(view, &asked);
            break;
        case CRT_ADJUST_SET_SIZE:
            r = SetCrtSize(view, &asked);
            break;
        default:
            return kNotSupported;
    }
    // Only a value that took effect is kept for the mode.
    if (r == 1)
        SaveCrtAdjustment(view, &key);
    return r;
}
