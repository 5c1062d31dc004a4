// The display controllers as the pointer, overlay and scan-out code reach them: the sequencer and CRTC
// registers through the register window's mirrors (16-bit index/value writes), the bank select in SR26 that
// points the CRTC port at one controller, the stable reads, and the scan-out registers.
#pragma once

#include "miniport/core/adapter_context.h"
#include "shared/vga_indices.h"

// Mirrors of the VGA index/data ports in the register window.
inline constexpr ULONG MMIO_SEQUENCER_INDEX = 0x83C4;
inline constexpr ULONG MMIO_CRTC_INDEX = 0x83D4;

// SR26: bank select; the low nibble 0x0 reaches controller 1's CRTC registers, 0xF controller 2's.
inline constexpr UCHAR BANK_SELECT_CONTROLLER_MASK = 0x0F;
inline constexpr UCHAR BANK_SELECT_CONTROLLER_2 = 0x0F;
inline constexpr UCHAR BANK_FIRST_CONTROLLER = 0x40;  // whole SR26 value that selects controller 1
inline constexpr UCHAR BANK_SECOND_CONTROLLER = 0x4F; // ... controller 2

// The stable reads repeat at most this often until the index reads back as written.
inline constexpr int STABLE_READ_ATTEMPTS = 100;

// Display controller numbers used as array indexes.
inline constexpr ULONG CONTROLLER_1 = 0;
inline constexpr ULONG CONTROLLER_2 = 1;

// Writes a sequencer or CRTC register as one 16-bit index/value access.
void WriteSequencerWord(VIEW_EXTENSION* view, UCHAR index, UCHAR value);
void WriteCrtcWord(VIEW_EXTENSION* view, UCHAR index, UCHAR value);
// Reads a sequencer or CRTC register: the index is written, index and value are read as one 16-bit access,
// repeated (at most STABLE_READ_ATTEMPTS times) until the index byte reads back as written.
UCHAR ReadSequencerStable(VIEW_EXTENSION* view, UCHAR index);
UCHAR ReadCrtcStable(VIEW_EXTENSION* view, UCHAR index);
// Points the CRTC port at a controller (CONTROLLER_1 or CONTROLLER_2) with a whole SR26 value (0x40 / 0x4F).
void SelectControllerBank(VIEW_EXTENSION* view, ULONG controller);

// Pointer shape types.
inline constexpr ULONG CURSOR_TYPE_MASK = 1;   // AND/XOR mask
inline constexpr ULONG CURSOR_TYPE_COLOUR = 4; // 32-bit ARGB

// The overlay switch: the streams engine's control word and companion register, the busy test (1 while the
// streams engine of the overlay's controller is busy; SR26 is left at controller 1), and how long a switch
// waits for the busy bit (platform time, 100 ns units) before it fails.
void SetStreamsControl(VIEW_EXTENSION* view);
ULONG WaitStreamsStatusClear(VIEW_EXTENSION* view);
inline constexpr LONGLONG STREAMS_IDLE_TIMEOUT = 1000000;

// Scan-out: the pitch word of a primary allocation (tiled: flag, 128-byte units from bit 5, 32-bit flag;
// linear: its pitch in bytes), and the address write after the source's view took the new address.
struct DRIVER_ALLOCATION;
struct DXGKARG_SETVIDPNSOURCEADDRESS;
ULONG ScanoutPitchWord(const DRIVER_ALLOCATION* primary);
void ProgramScanoutAddress(VIEW_EXTENSION* view, const DXGKARG_SETVIDPNSOURCEADDRESS* args);
// A flip of `allocation` on display controller `controller` was patched: the controller scans it once the buffer runs,
// from `offset` bytes into it.
void NoteFlipPatched(const VIEW_EXTENSION* view, ULONG controller, const DRIVER_ALLOCATION* allocation, ULONG offset);
// The controllers (bit c: controller c) whose start a source address of `view` moves: with dual view the one the view
// drives (controller 2 when `onIga2`), else controller 1, and controller 2 too in clone mode.
ULONG ScanoutControllers(const VIEW_EXTENSION* view, bool onIga2);
// `view`'s committed mode is to be shown by the controllers in `controllers`: when one of them scans an allocation
// that cannot hold the mode's whole frame from its start (or memory no allocation is known for), the source is blanked
// and held so until a source address gives it a primary that holds the frame; a source already held is blanked again.
void HoldScanoutForMode(VIEW_EXTENSION* view, ULONG controllers);
// Every view held blank whose controllers now scan allocations that hold its frame is released, and shown again unless
// the graphics kernel made it invisible.
void ReleaseScanoutHolds(VIEW_EXTENSION* adapterView);
// `allocation` is being destroyed: every controller that scans it moves off it first, back to the primary the
// graphics kernel last set for the source it shows, or, when that primary is the allocation itself, the source is
// blanked. Nothing then scans memory that is freed and may be handed to another process.
void MoveScanoutOff(VIEW_EXTENSION* adapterView, const DRIVER_ALLOCATION* allocation);

// MMIO registers of the register window.
ULONG ReadWindowRegister(VIEW_EXTENSION* view, ULONG offset);
void WriteWindowRegister(VIEW_EXTENSION* view, ULONG offset, ULONG value);
