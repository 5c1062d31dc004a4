// The hardware cursor: a 64 x 64 shape converted into a cursor buffer in video memory, and its position,
// visibility, shape address and type programmed into the CRTC cursor registers of one or both controllers.
#include <cstring>

#include "miniport/core/display_control.h"
#include "miniport/core/kernel_services.h"
#include "miniport/core/timeout_power.h"
#include "platform/dxgk/display_records.h"

namespace {

constexpr ULONG kCursorSize = 64;                    // pixels per row and rows
constexpr ULONG kMaskRowBytes = kCursorSize / 8;     // one bit per pixel
constexpr ULONG kColourRowBytes = kCursorSize * 4;   // one ARGB dword per pixel
constexpr ULONG kMaskWordsPerRow = kCursorSize / 16; // 16-bit AND and XOR words per row
constexpr ULONG kColourBufferOffset = 0x8000;        // the third cursor buffer
constexpr ULONG kMaskBuffer = 0;
constexpr ULONG kColourBuffer = 2;

// Cursor registers (CRTC) and the mode bits of register 0x45.
constexpr UCHAR CURSOR_ENABLE = 0x01;
constexpr UCHAR CURSOR_MODE_COLOUR = 0x08;
constexpr UCHAR CURSOR_OFF = 0x00;

// What the nine register writes carry.
struct CursorRegisters {
    ULONG address; // video-memory offset of the shape
    ULONG x, y;
    UCHAR offsetX, offsetY;
    UCHAR mode;
};

void WriteCursorRegisters(VIEW_EXTENSION* view, const CursorRegisters& r) {
    WriteCrtcWord(view, CR_4C_CURSOR_ADDRESS_HIGH, static_cast<UCHAR>(r.address >> 13));
    WriteCrtcWord(view, CR_4D_CURSOR_ADDRESS_LOW, static_cast<UCHAR>(r.address >> 5));
    WriteCrtcWord(view, CR_46_CURSOR_X_HIGH, static_cast<UCHAR>((r.x >> 8 & 0x0F) | (r.address >> 21 & 0x0F) << 4));
    WriteCrtcWord(view, CR_47_CURSOR_X_LOW, static_cast<UCHAR>(r.x));
    WriteCrtcWord(view, CR_49_CURSOR_Y_LOW, static_cast<UCHAR>(r.y));
    WriteCrtcWord(view, CR_4E_CURSOR_OFFSET_X, r.offsetX);
    WriteCrtcWord(view, CR_4F_CURSOR_OFFSET_Y, r.offsetY);
    WriteCrtcWord(view, CR_48_CURSOR_Y_HIGH, static_cast<UCHAR>((r.y >> 8 & 0x0F) | (r.address >> 25 & 0x07) << 4));
    WriteCrtcWord(view, CR_45_CURSOR_MODE, r.mode);
}

// Runs `write` for each controller the view's pointer appears on: controller 2 between the bank selections,
// which leave SR26 at controller 1.
template <class Write> void ForEachPointerController(VIEW_EXTENSION* view, Write write) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const bool first = hw->DualViewEnabled ? !view->OnIga2 : true;
    const bool second = hw->DualViewEnabled ? view->OnIga2 != 0 : hw->BothIgasActive != 0;
    if (first)
        write();
    if (second) {
        SelectControllerBank(view, CONTROLLER_2);
        write();
        SelectControllerBank(view, CONTROLLER_1);
    }
}

// A negative coordinate becomes 0 with its distance as the hot-spot offset; false when the pointer is entirely
// off the screen.
bool ClipAtEdge(LONG& coordinate, UCHAR& offset) {
    if (coordinate >= 0)
        return true;
    const LONGLONG beyond = -LONGLONG(coordinate);
    if (beyond >= LONGLONG(kCursorSize))
        return false;
    offset = static_cast<UCHAR>(beyond);
    coordinate = 0;
    return true;
}

VIEW_EXTENSION* PointerView(HANDLE adapter, ULONG sourceId) {
    VIEW_EXTENSION* view = ViewForSource(adapter, sourceId);
    if (!view || !view->HwDeviceExtension || sourceId >= view->HwDeviceExtension->SourceCount)
        return nullptr;
    return view;
}

} // namespace

NTSTATUS DxgkDdiSetPointerShape(HANDLE adapter, const DXGKARG_SETPOINTERSHAPE* args) {
    if (!args)
        return STATUS_INVALID_PARAMETER;
    if (args->Width != kCursorSize || args->Height != kCursorSize)
        return STATUS_NO_MEMORY;
    VIEW_EXTENSION* view = PointerView(adapter, 0);
    if (!view)
        return STATUS_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const bool mask = args->Flags.Monochrome != 0;
    // Only the rows of one 64 x 64 shape are read (128 rows for the AND and XOR masks).
    if (!args->pPixels || args->Pitch < (mask ? kMaskRowBytes : kColourRowBytes))
        return STATUS_INVALID_PARAMETER;
    const auto* source = static_cast<const UCHAR*>(args->pPixels);

    if (mask) {
        if (!hw->CursorBuffer[kMaskBuffer])
            return STATUS_INVALID_PARAMETER;
        auto* target = static_cast<UCHAR*>(hw->CursorBuffer[kMaskBuffer]);
        const UCHAR* andMask = source;
        const UCHAR* xorMask = source + SIZE_T(args->Pitch) * args->Height;
        // Per row four pairs of 16-bit words: AND word, XOR word.
        for (ULONG row = 0; row < kCursorSize; ++row) {
            for (ULONG word = 0; word < kMaskWordsPerRow; ++word) {
                UCHAR* pair = target + (row * kMaskWordsPerRow + word) * 4;
                std::memcpy(pair, andMask + SIZE_T(row) * args->Pitch + word * 2, 2);
                std::memcpy(pair + 2, xorMask + SIZE_T(row) * args->Pitch + word * 2, 2);
            }
        }
        hw->PendingCursorOffset = hw->CursorAreaOffset;
        hw->PendingCursorType = CURSOR_TYPE_MASK;
    } else {
        if (!hw->CursorBuffer[kColourBuffer])
            return STATUS_INVALID_PARAMETER;
        auto* target = static_cast<UCHAR*>(hw->CursorBuffer[kColourBuffer]);
        for (ULONG row = 0; row < kCursorSize; ++row)
            std::memcpy(target + row * kColourRowBytes, source + SIZE_T(row) * args->Pitch, kColourRowBytes);
        hw->PendingCursorOffset = hw->CursorAreaOffset + kColourBufferOffset;
        hw->PendingCursorType = CURSOR_TYPE_COLOUR;
    }
    hw->CursorShapePending = 1;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiSetPointerPosition(HANDLE adapter, const DXGKARG_SETPOINTERPOSITION* args) {
    if (!args)
        return STATUS_INVALID_PARAMETER;
    VIEW_EXTENSION* view = PointerView(adapter, args->VidPnSourceId);
    if (!view)
        return STATUS_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    HardwareMutexGuard lock(hw);

    // A pointer that leaves the screen at the left or top keeps its position at 0 and is shifted by the
    // hot-spot offset; one that left it entirely is switched off.
    LONG x = args->X, y = args->Y;
    UCHAR offsetX = 0, offsetY = 0;
    if (!ClipAtEdge(x, offsetX) || !ClipAtEdge(y, offsetY)) {
        ForEachPointerController(view, [&] { WriteCrtcWord(view, CR_45_CURSOR_MODE, CURSOR_OFF); });
        return STATUS_SUCCESS;
    }

    if (hw->CursorShapePending) {
        hw->ActiveCursorOffset = hw->PendingCursorOffset;
        hw->ActiveCursorType = hw->PendingCursorType;
        hw->CursorShapePending = 0;
    }

    // An invisible pointer goes one pixel past the right edge of its controller's picture.
    if (!args->Flags.Visible) {
        const ULONG controller = hw->DualViewEnabled && view->OnIga2 ? CONTROLLER_2 : CONTROLLER_1;
        x = LONG((hw->ControllerResolution[controller] >> 16) + 1);
    }

    const CursorRegisters r{
        hw->ActiveCursorOffset,
        ULONG(x),
        ULONG(y),
        offsetX,
        offsetY,
        static_cast<UCHAR>(CURSOR_ENABLE | (hw->ActiveCursorType == CURSOR_TYPE_COLOUR ? CURSOR_MODE_COLOUR : 0))};
    ForEachPointerController(view, [&] { WriteCursorRegisters(view, r); });
    return STATUS_SUCCESS;
}
