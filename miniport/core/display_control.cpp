// Sequencer and CRTC access through the register window's mirrors, for the pointer, overlay and scan-out code.
#include "miniport/core/display_control.h"

#include "platform/kernel/hal_io.h"

namespace {

// Does no bounds or null check: MmioBase must be mapped, and offset must lie inside the window and
// suit the alignment of T.
template <class T> volatile T* WindowAt(VIEW_EXTENSION* view, ULONG offset) {
    return reinterpret_cast<volatile T*>(view->HwDeviceExtension->MmioBase + offset);
}

// The index goes into the low byte, which lands on the index port, and the value into the high
// byte for the data port beside it: index 0x26 with value 0x4F gives 0x4F26.
USHORT IndexValueWord(UCHAR index, UCHAR value) {
    return static_cast<USHORT>(value << 8 | index);
}

// The index is written again on each attempt, so a changed index is corrected. After the last
// attempt the value read is returned even without a match, and callers get no sign of it.
UCHAR ReadStable(VIEW_EXTENSION* view, ULONG indexPort, UCHAR index) {
    USHORT word = 0;
    for (int attempt = 0; attempt < STABLE_READ_ATTEMPTS; ++attempt) {
        WRITE_REGISTER_UCHAR(WindowAt<UCHAR>(view, indexPort), index);
        word = READ_REGISTER_USHORT(WindowAt<USHORT>(view, indexPort));
        if ((word & 0xFF) == index)
            break;
    }
    return static_cast<UCHAR>(word >> 8);
}

} // namespace

void WriteSequencerWord(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    WRITE_REGISTER_USHORT(WindowAt<USHORT>(view, MMIO_SEQUENCER_INDEX), IndexValueWord(index, value));
}

void WriteCrtcWord(VIEW_EXTENSION* view, UCHAR index, UCHAR value) {
    WRITE_REGISTER_USHORT(WindowAt<USHORT>(view, MMIO_CRTC_INDEX), IndexValueWord(index, value));
}

UCHAR ReadSequencerStable(VIEW_EXTENSION* view, UCHAR index) {
    return ReadStable(view, MMIO_SEQUENCER_INDEX, index);
}

UCHAR ReadCrtcStable(VIEW_EXTENSION* view, UCHAR index) {
    return ReadStable(view, MMIO_CRTC_INDEX, index);
}

// The bank stays selected until SR26 is written again, so it governs later CRTC accesses. A number
// other than CONTROLLER_2 selects the first controller.
void SelectControllerBank(VIEW_EXTENSION* view, ULONG controller) {
    WriteSequencerWord(view, SR_26_CRTC_SELECT,
                       controller == CONTROLLER_2 ? BANK_SECOND_CONTROLLER : BANK_FIRST_CONTROLLER);
}

ULONG ReadWindowRegister(VIEW_EXTENSION* view, ULONG offset) {
    return READ_REGISTER_ULONG(WindowAt<ULONG>(view, offset));
}

void WriteWindowRegister(VIEW_EXTENSION* view, ULONG offset, ULONG value) {
    WRITE_REGISTER_ULONG(WindowAt<ULONG>(view, offset), value);
}
