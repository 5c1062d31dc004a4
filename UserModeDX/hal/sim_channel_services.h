// The debugging aids of contexts attached to an adapter-shared record: the command capture, and the
// hardware-simulator channel: frame markers, command
// dwords and register reads go through the record's simulator command record, each followed by the request
// that tells the simulator to look. Contexts without such a record (every Direct3D device) send nothing.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_context.h"

struct HAL_SURFACE;

// The request that hands the command record to the simulator: 40 bytes in, 40 bytes out; a nonzero second
// output word turns the channel off for the process.
inline constexpr uint32_t UMD_REQUEST_SIMULATOR = 0x23262C;
inline constexpr uint32_t SIM_REQUEST_WORDS = 10;
inline constexpr uint32_t SIM_REQUEST_PREPARE = 3;
inline constexpr uint32_t SIM_REQUEST_RUN = 5;

enum SIM_COMMAND : uint32_t {
    SIM_COMMAND_DWORDS = 2,
    SIM_COMMAND_3 = 3,
    SIM_COMMAND_4 = 4,
    SIM_COMMAND_FRAME = 5,
    SIM_COMMAND_6 = 6,
    SIM_COMMAND_READ_REGISTERS = 8,
};
inline constexpr uint32_t SIM_FRAME_END = 0xFFFFFFFF; // the frame number of the text "END"

// Sends the two requests when a simulator follows the adapter; the second request's result, else 0.
uint32_t SimSendCommand(HAL_CONTEXT* hal);
// Command 2: the dwords, in as many commands as the record needs.
void SimSubmitDwords(HAL_CONTEXT* hal, uint32_t count, const uint32_t* dwords);
// Command 8: 0 without a channel or for more than HW_SIM_READ_REGISTERS_MAX registers; else copies count
// registers the simulator read back into values and answers 1 while the channel stays on.
uint32_t SimReadRegisters(HAL_CONTEXT* hal, uint32_t count, uint32_t* values, uint32_t value);
// Command 5: "END" sends SIM_FRAME_END, any other text its decimal value.
void SimFrameMarker(HAL_CONTEXT* hal, const char* text);
void SimCommand3(HAL_CONTEXT* hal);
void SimCommand4(HAL_CONTEXT* hal);
void SimCommand6(HAL_CONTEXT* hal);
// The command capture of a context attached to an adapter-shared record with file callbacks: the GPU memory
// image to "fb" and the command memory (the ring's size of it) to "cmd", stopping at the first file that does
// not open; and the folder, then "cmd" (the ring's used part), "fb" and the information text "info", written
// only when all three opened.
void WriteCaptureFiles(HAL_CONTEXT* hal);
void WriteCaptureInfo(HAL_CONTEXT* hal);
inline constexpr char16_t CAPTURE_FOLDER[] = u"\\??\\C:\\Tz_REC";
inline constexpr char16_t CAPTURE_GPU_IMAGE[] = u"\\??\\C:\\Tz_REC\\fb";
inline constexpr char16_t CAPTURE_COMMANDS[] = u"\\??\\C:\\Tz_REC\\cmd";
inline constexpr char16_t CAPTURE_INFO[] = u"\\??\\C:\\Tz_REC\\info";

// The load graphs of a context attached to an adapter-shared record, drawn onto a presented surface. Each
// answers 0 without such a record. BlitGpuOverlay draws GPU gpu's graph when its record is enabled (with the
// multi-GPU flag only the active GPU's): the result of the copy, 0 when the graph's rectangle does not lie
// inside the target or is empty, or LOAD_GRAPH_SUPPRESSED when the first GPU's video flags suppress it.
// BlitGpuOverlayOnce draws every graph not yet drawn; BlitGpuOverlayAndRecord draws every enabled graph and
// records the target in it.
inline constexpr uint32_t LOAD_GRAPH_SUPPRESSED = 0x80000;   // first GPU's video flags: no load graph
inline constexpr uint32_t LOAD_GRAPH_WAIT_VBLANK = 0x200000; // first GPU's video flags: wait for vertical blank
uint32_t BlitGpuOverlay(HAL_CONTEXT* hal, uint32_t gpu, HAL_SURFACE* target);
uint32_t BlitGpuOverlayOnce(HAL_CONTEXT* hal, HAL_SURFACE* target);

// 1 while the channel is on for the process; the reset turns it on again (between tests).
uint32_t SimChannelEnabled();
void ResetSimChannel();
