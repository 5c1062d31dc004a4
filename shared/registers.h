// The register file: every register a command buffer writes (the user-mode driver's emission, the miniport's own
// buffers), the intake checks, the adapter model executes or the decoder prints, with its one name and its fields.
// No other file defines a register number.
//
// Names: R_<address>_<NAME> is the register's byte address (six hex digits). The display registers are named by
// their address in the adapter's MMIO range (0x0081xx), where the miniport reads and writes them; a register packet
// reaches them through the display window, REGISTER_DISPLAY_WINDOW added to that address. A field F of it has
// S_<address>_<F>(x) (the value x placed in the field), G_<address>_<F>(v) (the field read from the word v),
// C_<address>_<F> (the mask that clears it: v & C_... keeps every other bit) and W_<address>_<F>(v, x) (the word v
// with the field set to x). A register that repeats (a vertex stream's address, a texture unit's words) is named by
// its first instance; the table gives its count and the step between instances.
//
// Both lists below are read twice: once to define the names, once to build the table the command-stream decoder
// prints from (REGISTER_ROWS, REGISTER_FIELD_ROWS), so that a name and its row cannot drift apart.
#pragma once

#include <cstdint>

// A register packet names one of two windows of 64 KB by bit 16 of its header: the engine registers (clear) and
// the display registers (set). A display register's packet address is its MMIO address's low 16 bits with this bit.
inline constexpr uint32_t REGISTER_DISPLAY_WINDOW = 0x10000u;
// The first MMIO address of the display registers: a packet with the window bit reaches the rows from here on.
inline constexpr uint32_t REGISTER_DISPLAY_FIRST = 0x8000u;

// How the decoder prints a register's word or a field's value.
enum class REGISTER_KIND : uint8_t {
    Uint,  // a number (a register's word in hex, a field in decimal)
    Float, // a 32-bit float
    Enum,  // a code whose meaning the field's comment gives (printed as its number)
};

// ---------------------------------------------------------------- the registers
// X(address, NAME, count, step in bytes, kind of the word)
#define ORX_REGISTERS(X)                                                                                               \
    /* The vertex engine: program constants (four floats each), the instruction store (two words each). */             \
    X(000000, VS_CONSTANT_X, 256, 16, Float)                                                                           \
    X(000004, VS_CONSTANT_Y, 256, 16, Float)                                                                           \
    X(000008, VS_CONSTANT_Z, 256, 16, Float)                                                                           \
    X(00000C, VS_CONSTANT_W, 256, 16, Float)                                                                           \
    X(001000, VS_INSTRUCTION_WORD0, 320, 8, Uint)                                                                      \
    X(001004, VS_INSTRUCTION_WORD1, 320, 8, Uint)                                                                      \
    X(001A00, VERTEX_FETCH, 1, 4, Uint)                                                                                \
    X(001A04, VERTEX_FETCH_EXTRA, 1, 4, Uint)                                                                          \
    X(001A10, DRIVER_CONSTANT_X, 31, 16, Float)                                                                        \
    X(001A14, DRIVER_CONSTANT_Y, 31, 16, Float)                                                                        \
    X(001A18, DRIVER_CONSTANT_Z, 31, 16, Float)                                                                        \
    X(001A1C, DRIVER_CONSTANT_W, 31, 16, Float)                                                                        \
    X(001C00, VERTEX_SETUP, 1, 4, Uint)                                                                                \
    X(001C04, VERTEX_SETUP_EXTRA, 1, 4, Uint)                                                                          \
    /* 0x1C08: the engine's idle control (the miniport's power saving; the MMIO range shows it at 0x31C08). */         \
    X(001C08, ENGINE_IDLE_CONTROL, 1, 4, Uint)                                                                         \
    X(001C0C, STREAM_LEAD, 1, 4, Uint)                                                                                 \
    X(001C10, STREAM_ADDRESS, 16, 4, Uint)                                                                             \
    X(001C50, STREAM_STRIDES, 4, 4, Uint)                                                                              \
    X(001C60, FETCH_DESCRIPTORS, 11, 4, Uint)                                                                          \
    X(001C9C, CONTEXT_SAVE_ADDRESS, 1, 4, Uint)                                                                        \
    X(001CBC, SEMAPHORE_VALUE, 1, 4, Uint)                                                                             \
    /* The macroblock decoder's per-picture words and the 2D bracket. */                                               \
    X(001D00, DECODE_RESIDUAL_BASE, 1, 4, Uint)                                                                        \
    X(001D24, ENGINE2D_BRACKET, 1, 4, Uint)                                                                            \
    X(001D30, DECODE_PICTURE, 1, 4, Uint)                                                                              \
    X(001D5C, DECODE_RESET, 1, 4, Uint)                                                                                \
    /* Set-up and rasterisation. */                                                                                    \
    X(001F00, VS_OUTPUTS, 1, 4, Uint)                                                                                  \
    X(001F04, SCISSOR_TOP_LEFT, 1, 4, Uint)                                                                            \
    X(001F08, SCISSOR_BOTTOM_RIGHT, 1, 4, Uint)                                                                        \
    X(001F0C, SCISSOR_RIGHT, 1, 4, Uint)                                                                               \
    X(001F10, SCISSOR_BOTTOM, 1, 4, Uint)                                                                              \
    X(001F14, DEPTH_RANGE_MIN, 1, 4, Float)                                                                            \
    X(001F18, DEPTH_RANGE_MAX, 1, 4, Float)                                                                            \
    X(001F1C, SETUP, 1, 4, Uint)                                                                                       \
    X(001F20, DEPTH_OFFSET, 5, 4, Float)                                                                               \
    X(001F34, DEPTH_MAX_NEGATED, 1, 4, Float)                                                                          \
    X(001F38, CLIP_PLANE_X, 6, 12, Float)                                                                              \
    X(001F3C, CLIP_PLANE_Y, 6, 12, Float)                                                                              \
    X(001F40, CLIP_PLANE_W, 6, 12, Float)                                                                              \
    X(001F80, DEPTH_BIAS, 1, 4, Float)                                                                                 \
    X(001F84, SETUP_EXTRA, 1, 4, Uint)                                                                                 \
    X(001F88, LINE_WIDTH, 1, 4, Float)                                                                                 \
    X(001F8C, LINE_WIDTH_BIAS, 1, 4, Uint)                                                                             \
    X(001F98, RESAMPLE, 3, 4, Uint)                                                                                    \
    /* Depth and stencil level-1 buffers, the pixel engine's control words, the memory. */                             \
    X(001FD0, DEPTH_L1_BUFFER, 1, 4, Uint)                                                                             \
    X(001FD4, DEPTH_CONTROL, 1, 4, Uint)                                                                               \
    X(001FD8, DEPTH_L1_CONFIG, 1, 4, Uint)                                                                             \
    X(001FDC, DEPTH_L1_TUNING, 3, 4, Uint)                                                                             \
    X(001FE8, STENCIL_L1_BUFFER, 1, 4, Uint)                                                                           \
    X(001FEC, STENCIL_L1_CONFIG, 1, 4, Uint)                                                                           \
    X(001FF0, PIXEL_CONTROL, 1, 4, Uint)                                                                               \
    X(001FF4, PIXEL_THREAD_CONTROL, 1, 4, Uint)                                                                        \
    X(001FF8, MEMORY_CONFIG, 1, 4, Uint)                                                                               \
    X(001FFC, MEMORY_CONFIG_EXTRA, 1, 4, Uint)                                                                         \
    /* The 2D engine's surfaces and the macroblock decoder's pictures. */                                              \
    X(002008, ENGINE2D_DESTINATION, 1, 4, Uint)                                                                        \
    X(00200C, ENGINE2D_DESTINATION_PITCH, 1, 4, Uint)                                                                  \
    X(002010, ENGINE2D_SOURCE, 1, 4, Uint)                                                                             \
    X(002014, ENGINE2D_SOURCE_PITCH, 1, 4, Uint)                                                                       \
    X(002020, DECODE_FORWARD_REFERENCE, 1, 4, Uint)                                                                    \
    X(002024, DECODE_BACKWARD_REFERENCE, 1, 4, Uint)                                                                   \
    X(002028, DECODE_TARGET, 1, 4, Uint)                                                                               \
    /* The render target, the depth buffer, the engine's configuration and sync. */                                    \
    X(002040, RENDER_TARGET, 1, 4, Uint)                                                                               \
    X(002044, TARGET_CONTROL, 1, 4, Uint)                                                                              \
    X(002048, DEPTH_BUFFER, 1, 4, Uint)                                                                                \
    X(00204C, DEPTH_FORMAT, 1, 4, Uint)                                                                                \
    X(002050, ENGINE_CONFIG, 1, 4, Uint)                                                                               \
    X(002054, ENGINE_CONFIG_EXTRA, 1, 4, Uint)                                                                         \
    X(002058, ENGINE_INIT, 3, 4, Uint)                                                                                 \
    X(002064, SYNC_LEAD, 1, 4, Uint)                                                                                   \
    X(002068, SYNC, 1, 4, Uint)                                                                                        \
    X(00206C, Z_COUNTER, 1, 4, Uint)                                                                                   \
    X(002084, FILL_CONTROL, 1, 4, Uint)                                                                                \
    X(002090, FILL_FLUSH, 1, 4, Uint)                                                                                  \
    X(002094, PROGRESS_VALUE, 1, 4, Uint)                                                                              \
    X(002098, PROGRESS_ADDRESS, 1, 4, Uint)                                                                            \
    X(0020C0, DEPTH_BOUNDS_MIN, 1, 4, Float)                                                                           \
    X(0020C4, DEPTH_BIAS_SCALE, 1, 4, Float)                                                                           \
    X(0020CC, BACK_STENCIL_REF, 1, 4, Uint)                                                                            \
    /* 0x20D8 and 0x28FC: written once at start-up on one chip family (0x60000000); no field is known. */              \
    X(0020D8, ENGINE_TUNING_A, 1, 4, Uint)                                                                             \
    X(0020DC, Z_STATE, 5, 4, Uint)                                                                                     \
    X(0020F0, Z_STATE_DEPTH, 1, 4, Uint)                                                                               \
    X(0020F4, Z_STATE_DEPTH_PITCH, 1, 4, Uint)                                                                         \
    X(0020F8, Z_STATE_LAST, 1, 4, Uint)                                                                                \
    X(0020FC, Z_REFRESH, 1, 4, Uint)                                                                                   \
    /* Texturing: the filter kernel, the units (four words each), the coordinate descriptors, the swizzles. */         \
    X(002100, FILTER_KERNEL, 32, 4, Uint)                                                                              \
    X(002180, TEXTURE_ADDRESS, 16, 16, Uint)                                                                           \
    X(002184, TEXTURE_SIZE, 16, 16, Uint)                                                                              \
    X(002188, TEXTURE_SAMPLER, 16, 16, Uint)                                                                           \
    X(00218C, TEXTURE_BORDER, 16, 16, Uint)                                                                            \
    X(002280, TEXCOORD_DESCRIPTORS, 20, 4, Uint)                                                                       \
    X(0022D0, TEXTURE_FEATURE, 1, 4, Uint)                                                                             \
    X(0022E0, SAMPLER_SWIZZLE, 8, 4, Uint)                                                                             \
    X(002300, FILL_PATTERN, 64, 4, Uint)                                                                               \
    X(002400, SUBPICTURE_PALETTE, 256, 4, Uint)                                                                        \
    /* The pixel engine's output stage. */                                                                             \
    X(002800, FOG_TABLE, 16, 4, Uint)                                                                                  \
    X(002870, PACKED_CONSTANTS, 4, 4, Uint)                                                                            \
    X(002880, FOG_RANGE, 1, 4, Uint)                                                                                   \
    X(002884, DEPTH_COMPRESSION, 1, 4, Uint)                                                                           \
    X(002888, OUTPUT_CONTROL, 1, 4, Uint)                                                                              \
    X(00288C, ALPHA_DEPTH_TEST, 1, 4, Uint)                                                                            \
    X(002890, STENCIL_FRONT, 1, 4, Uint)                                                                               \
    X(002894, FOG_COLOUR, 1, 4, Uint)                                                                                  \
    X(002898, STENCIL_BACK, 1, 4, Uint)                                                                                \
    X(00289C, Z_REFRESH_COPY, 1, 4, Uint)                                                                              \
    X(0028A0, BYTE_ENABLES, 2, 4, Uint)                                                                                \
    X(0028AC, STENCIL_FILL, 1, 4, Uint)                                                                                \
    X(0028B0, FILL_VALUE, 1, 4, Uint)                                                                                  \
    X(0028B4, FILL_EXTRA, 1, 4, Uint)                                                                                  \
    X(0028B8, KEY_MASK, 1, 4, Uint)                                                                                    \
    /* 0x28BC: the engine's idle threshold (the miniport's power saving). */                                           \
    X(0028BC, ENGINE_IDLE_THRESHOLD, 1, 4, Uint)                                                                       \
    X(0028C0, WRITE_MASK, 1, 4, Uint)                                                                                  \
    X(0028E0, PIXEL_PHASE, 4, 4, Uint)                                                                                 \
    X(0028F4, DEPTH_RANGE_FIXED_MIN, 1, 4, Uint)                                                                       \
    X(0028F8, DEPTH_RANGE_FIXED_MAX, 1, 4, Uint)                                                                       \
    X(0028FC, ENGINE_TUNING_B, 1, 4, Uint)                                                                             \
    X(002900, DEPTH_BOUNDS, 1, 4, Uint)                                                                                \
    X(002904, DEPTH_BIAS_FIXED, 1, 4, Uint)                                                                            \
    X(002908, BACK_STENCIL_REF_COPY, 1, 4, Uint)                                                                       \
    X(002920, BORDER_COLOR, 16, 4, Uint)                                                                               \
    X(002960, SECOND_GPU, 16, 4, Uint)                                                                                 \
    X(002A00, PS_CONSTANT_X, 64, 16, Uint)                                                                             \
    X(002A04, PS_CONSTANT_Y, 64, 16, Uint)                                                                             \
    X(002A08, PS_CONSTANT_Z, 64, 16, Uint)                                                                             \
    X(002A0C, PS_CONSTANT_W, 64, 16, Uint)                                                                             \
    X(003000, PS_INSTRUCTION_WORD0, 256, 16, Uint)                                                                     \
    X(003004, PS_INSTRUCTION_WORD1, 256, 16, Uint)                                                                     \
    X(003008, PS_INSTRUCTION_WORD2, 256, 16, Uint)                                                                     \
    X(00300C, PS_INSTRUCTION_WORD3, 256, 16, Uint)                                                                     \
    /* 0x8080: the adapter's AGP words (status, command, rate) as the register window mirrors them. */                 \
    X(008080, AGP_CONFIG, 3, 4, Uint)                                                                                  \
    /* The display registers: the memory layout, the overlay units (the first, then the second), the flips and the */  \
    /* scan-out pitches; packets write the overlay units and the flips through the display window. */                  \
    X(008180, MEMORY_LAYOUT, 1, 4, Uint)                                                                               \
    X(008184, OVERLAY0_KEY_HIGH, 1, 4, Uint)                                                                           \
    X(008188, OVERLAY1_KEY_HIGH, 1, 4, Uint)                                                                           \
    X(00818C, OVERLAY1_KEY_LOW, 1, 4, Uint)                                                                            \
    X(008190, OVERLAY_CONTROL, 1, 4, Uint)                                                                             \
    X(008194, OVERLAY0_KEY_LOW, 1, 4, Uint)                                                                            \
    X(008198, OVERLAY0_COLOUR_MATRIX0, 1, 4, Uint)                                                                     \
    X(00819C, OVERLAY0_COLOUR_MATRIX1, 1, 4, Uint)                                                                     \
    X(0081A0, OVERLAY0_HORIZONTAL_SCALE, 1, 4, Uint)                                                                   \
    X(0081A4, OVERLAY1_HORIZONTAL_SCALE, 1, 4, Uint)                                                                   \
    X(0081B0, FLIP1_START, 1, 4, Uint)                                                                                 \
    X(0081B4, FLIP1_CONTROL, 1, 4, Uint)                                                                               \
    X(0081B8, SCANOUT1_PITCH, 1, 4, Uint)                                                                              \
    X(0081BC, OVERLAY1_START, 1, 4, Uint)                                                                              \
    X(0081C0, FLIP0_START, 1, 4, Uint)                                                                                 \
    X(0081C4, FLIP0_CONTROL, 1, 4, Uint)                                                                               \
    X(0081C8, SCANOUT0_PITCH, 1, 4, Uint)                                                                              \
    X(0081CC, OVERLAY1_PITCH, 1, 4, Uint)                                                                              \
    X(0081D0, OVERLAY0_START, 1, 4, Uint)                                                                              \
    X(0081D4, OVERLAY0_FLIP_CONTROL, 1, 4, Uint)                                                                       \
    X(0081D8, OVERLAY0_PITCH, 1, 4, Uint)                                                                              \
    X(0081E0, OVERLAY1_FLIP_CONTROL, 1, 4, Uint)                                                                       \
    X(0081E4, OVERLAY0_COLOUR_MATRIX2, 1, 4, Uint)                                                                     \
    X(0081E8, OVERLAY0_VERTICAL_SCALE, 1, 4, Uint)                                                                     \
    X(0081F0, OVERLAY1_COLOUR_MATRIX0, 1, 4, Uint)                                                                     \
    X(0081F4, OVERLAY1_COLOUR_MATRIX1, 1, 4, Uint)                                                                     \
    X(0081F8, OVERLAY0_WINDOW_START, 1, 4, Uint)                                                                       \
    X(0081FC, OVERLAY0_WINDOW_SIZE, 1, 4, Uint)                                                                        \
    X(008200, OVERLAY1_COLOUR_MATRIX2, 1, 4, Uint)                                                                     \
    X(008204, OVERLAY1_VERTICAL_SCALE, 1, 4, Uint)                                                                     \
    X(00820C, OVERLAY1_WINDOW_START, 1, 4, Uint)                                                                       \
    X(008210, OVERLAY1_WINDOW_SIZE, 1, 4, Uint)                                                                        \
    /* The HDMI audio engine: the capture position, the capture window, the engine's control, the audio format, */     \
    /* the packet ring (in 32-byte units, the end inclusive), its doorbell, the packet control, the clock ratio. */    \
    X(00825C, HDMI_CAPTURE_POSITION, 1, 4, Uint)                                                                       \
    X(008270, HDMI_CAPTURE_BASE, 1, 4, Uint)                                                                           \
    X(008274, HDMI_CAPTURE_SIZE, 1, 4, Uint)                                                                           \
    X(008280, HDMI_AUDIO_ENGINE, 1, 4, Uint)                                                                           \
    X(008284, HDMI_AUDIO_FORMAT, 1, 4, Uint)                                                                           \
    X(008288, HDMI_RING_START, 1, 4, Uint)                                                                             \
    X(00828C, HDMI_RING_END, 1, 4, Uint)                                                                               \
    X(008290, HDMI_DOORBELL, 1, 4, Uint)                                                                               \
    X(008294, HDMI_PACKET_CONTROL, 1, 4, Uint)                                                                         \
    X(008298, HDMI_CLOCK_RATIO, 1, 4, Uint)                                                                            \
    X(00829C, HDMI_CLOCK_RATIO_PREFIX, 1, 4, Uint)                                                                     \
    /* The HDMI transmitter's words: its configuration, control, start and clock (no field is known). */               \
    X(0082B0, HDMI_TRANSMITTER_CONFIG, 1, 4, Uint)                                                                     \
    X(0082B4, HDMI_TRANSMITTER_CONTROL, 1, 4, Uint)                                                                    \
    X(0082B8, HDMI_TRANSMITTER_START, 1, 4, Uint)                                                                      \
    X(0082C4, HDMI_TRANSMITTER_CLOCK, 1, 4, Uint)                                                                      \
    /* The miniport's MMIO registers: interrupts, the fence page, the engine's reset, the FIFO and the engine's state. \
     */                                                                                                                \
    X(008504, INTERRUPT_STATUS, 1, 4, Uint)                                                                            \
    X(008508, INTERRUPT_ENABLE, 1, 4, Uint)                                                                            \
    /* 0x850C: the VGA enable word the start-up writes when the VGA ports are off. */                                  \
    X(00850C, VGA_ENABLE, 1, 4, Uint)                                                                                  \
    X(008520, FENCE_PAGE_ADDRESS, 1, 4, Uint)                                                                          \
    X(008524, ENGINE_RESET, 1, 4, Uint)                                                                                \
    X(008540, GART_BASE, 1, 4, Uint)                                                                                   \
    /* 0x31B80: the command FIFO's occupancy; on one chip family it also counts the second controller's scan line */   \
    /* in bits 20-31. 0x31B84: the first controller's scan line counter. */                                            \
    X(031B80, FIFO_OCCUPANCY, 1, 4, Uint)                                                                              \
    X(031B84, SCANLINE, 1, 4, Uint)                                                                                    \
    /* 0x31C08: the engine's idle control (the engine register 0x1C08 as the MMIO range shows it). */                  \
    X(031C08, ENGINE_IDLE_CONTROL, 1, 4, Uint)                                                                         \
    X(031C90, ENGINE_STATUS, 1, 4, Uint)                                                                               \
    /* 0x48C00 + 8 r, 0x48C04 + 8 r, 0x48C80 + 4 r: start, end and control words of swizzling range r; */              \
    /* the power saver keeps the words of range 0 across a link retraining. */                                         \
    X(048C00, SWIZZLE_RANGE_START, 16, 8, Uint)                                                                        \
    X(048C04, SWIZZLE_RANGE_END, 16, 8, Uint)                                                                          \
    X(048C80, SWIZZLE_RANGE_CONTROL, 16, 4, Uint)

// ---------------------------------------------------------------- the fields
// X(address, FIELD, first bit, bits, kind). A register without fields is read as a whole word.
#define ORX_REGISTER_FIELDS(X)                                                                                         \
    /* 0x1A00: the last instruction of the vertex program, the input elements a vertex carries. */                     \
    X(001A00, PROGRAM_LAST, 0, 9, Uint)                                                                                \
    X(001A00, ELEMENTS, 24, 4, Uint)                                                                                   \
    /* 0x1C00: the vertex streams read, less one; the dwords skipped after each vertex of a single stream. */          \
    X(001C00, STREAM_COUNT, 4, 4, Uint)                                                                                \
    X(001C00, STREAM_PAD, 16, 6, Uint)                                                                                 \
    /* 0x1C08 (and its MMIO view 0x31C08): the engine's idle power saving is on. */                                    \
    X(001C08, IDLE_ENABLE, 3, 1, Uint)                                                                                 \
    /* 0x1C10 + 4s: the stream lies in the aperture (bit 0); every vertex reads the first (bit 1); the address. */     \
    X(001C10, APERTURE, 0, 1, Uint)                                                                                    \
    X(001C10, ZERO_STRIDE, 1, 1, Uint)                                                                                 \
    X(001C10, ADDRESS, 2, 30, Uint)                                                                                    \
    /* 0x1D30: the macroblock decoder's picture word. Its decode form (DECODE_FORM set): the width in */               \
    /* macroblocks; the vectors' precision and chroma relation as the application gives them, whose bits 1-2 */        \
    /* (2: 14-bit components) set how wide the motion-compensation form reads a vector; four vectors a macroblock */   \
    /* allowed; the residual in 16-bit samples; the motion-compensation form of the WMV9 and VC-1 passes; the */       \
    /* height in macroblocks; the residual as IDCT coefficients; the picture type (1 intra, 2 forward, 3 backward */   \
    /* predicted); the structure (3 a frame, 1 the top field, 2 the bottom one); the second field of a pair. Its */    \
    /* pass form (PASS_FORM set: the loop-filter pass, or with IDCT set the copy pass) keeps the width, the */         \
    /* height and the type, counts its passes in PASS and leaves the structure 0. */                                   \
    X(001D30, WIDTH, 0, 7, Uint)                                                                                       \
    X(001D30, PRECISION, 7, 4, Uint)                                                                                   \
    X(001D30, VECTOR_WIDTH, 8, 2, Enum)                                                                                \
    X(001D30, FOUR_VECTORS, 11, 1, Uint)                                                                               \
    X(001D30, WIDE_RESIDUAL, 12, 1, Uint)                                                                              \
    X(001D30, MOTION_FORM, 14, 1, Uint)                                                                                \
    X(001D30, DECODE_FORM, 15, 1, Uint)                                                                                \
    X(001D30, HEIGHT, 16, 7, Uint)                                                                                     \
    X(001D30, PASS, 23, 2, Uint)                                                                                       \
    X(001D30, IDCT, 25, 1, Uint)                                                                                       \
    X(001D30, PASS_FORM, 26, 1, Uint)                                                                                  \
    X(001D30, TYPE, 27, 2, Enum)                                                                                       \
    X(001D30, STRUCTURE, 29, 2, Enum)                                                                                  \
    X(001D30, SECOND_FIELD, 31, 1, Uint)                                                                               \
    /* 0x1F00: the vertex program's outputs. */                                                                        \
    X(001F00, WIDE_SETS, 0, 8, Uint)                                                                                   \
    X(001F00, COORDINATE_SETS, 16, 4, Uint)                                                                            \
    /* Bit 20 + n: loaded clip plane n keeps the side where its value is 0 or less. */                                 \
    X(001F00, CLIP_PLANE_NEGATIVE, 20, 6, Uint)                                                                        \
    X(001F00, POINT_SIZE, 28, 1, Uint)                                                                                 \
    X(001F00, FOG, 29, 1, Uint)                                                                                        \
    X(001F00, SECOND_COLOUR, 30, 1, Uint)                                                                              \
    X(001F00, FIRST_COLOUR, 31, 1, Uint)                                                                               \
    /* 0x1F04 / 0x1F08: the scissor's corners, inclusive. */                                                           \
    X(001F04, LEFT, 0, 16, Uint)                                                                                       \
    X(001F04, TOP, 16, 16, Uint)                                                                                       \
    X(001F08, RIGHT, 0, 16, Uint)                                                                                      \
    X(001F08, BOTTOM, 16, 16, Uint)                                                                                    \
    /* 0x1F1C: the primitive set-up (smoothed lines and flat shading among its switches). */                           \
    X(001F1C, CLIPPING, 18, 1, Uint)                                                                                   \
    X(001F1C, POINT_SPRITES, 19, 1, Uint)                                                                              \
    X(001F1C, LAST_PIXEL, 20, 1, Uint)                                                                                 \
    X(001F1C, LINE_SMOOTH, 21, 1, Uint)                                                                                \
    X(001F1C, FLAT_SHADING, 24, 1, Uint)                                                                               \
    X(001F1C, CULL, 26, 1, Uint)                                                                                       \
    X(001F1C, CULL_NOT_CW, 27, 1, Uint)                                                                                \
    X(001F1C, WIREFRAME, 28, 1, Uint)                                                                                  \
    X(001F1C, CLIP_PLANES, 29, 3, Uint)                                                                                \
    /* 0x1F8C: the rounded line width and the depth bias's exponent code. */                                           \
    X(001F8C, BIAS_EXPONENT, 8, 8, Uint)                                                                               \
    /* 0x1FD0 / 0x1FE8: the level-1 companions: address / 64 KB, the width in blocks of 128 pixels, the switch. */     \
    X(001FD0, BLOCK, 0, 15, Uint)                                                                                      \
    X(001FD0, BLOCKS_ACROSS, 15, 6, Uint)                                                                              \
    /* On the engines of the wide form the depth companion's width lies one bit higher. */                             \
    X(001FD0, BLOCKS_ACROSS_WIDE, 16, 6, Uint)                                                                         \
    X(001FD0, DEPTH_PATH_MODE, 30, 2, Enum)                                                                            \
    /* 0x1FD4: the depth compare function (the D3DCMPFUNC less one); the stencil function is ALWAYS; the */            \
    /* depth companion's compression; the pixel program can discard; the depth companion's feature word is on; every   \
     */                                                                                                                \
    /* stencil operation keeps; the pass the hierarchical stencil counts (1 depth pass, 2 depth fail). */              \
    X(001FD4, FUNCTION, 0, 3, Enum)                                                                                    \
    X(001FD4, STENCIL_ALWAYS, 4, 1, Uint)                                                                              \
    X(001FD4, COMPRESSION, 7, 2, Uint)                                                                                 \
    X(001FD4, DISCARD, 9, 1, Uint)                                                                                     \
    X(001FD4, FEATURE, 10, 1, Uint)                                                                                    \
    X(001FD4, STENCIL_KEEPS, 11, 1, Uint)                                                                              \
    X(001FD4, HIER_PASS, 16, 2, Enum)                                                                                  \
    X(001FE8, BLOCK, 0, 15, Uint)                                                                                      \
    X(001FE8, BLOCKS_ACROSS, 15, 6, Uint)                                                                              \
    X(001FE8, HIER_STENCIL, 21, 1, Uint)                                                                               \
    /* 0x1FE8: the hierarchical stencil counts both faces; its compare (1 depth pass, 0 depth fail, 2 and 3 */         \
    /* off); the front and the back stencil operation counted (the D3DSTENCILOP less one). */                          \
    X(001FE8, TWO_SIDED, 22, 1, Uint)                                                                                  \
    X(001FE8, HIER_COMPARE, 23, 2, Enum)                                                                               \
    X(001FE8, STENCIL_OP, 25, 3, Enum)                                                                                 \
    X(001FE8, BACK_STENCIL_OP, 28, 3, Enum)                                                                            \
    /* 0x1FF0: the coordinate sets the pixel program reads. */                                                         \
    X(001FF0, COORDINATES, 23, 5, Uint)                                                                                \
    /* 0x200C: the 2D destination's pitch in bytes, its pixel format (0 16-bit, 1 32-bit, 2 32-bit with a 2-bit */     \
    /* alpha), the pixels placed by the tiled layout. 0x2014: a memory source's dwords a row, its pitch in dwords. */  \
    X(00200C, PITCH, 0, 16, Uint)                                                                                      \
    X(00200C, FORMAT, 16, 2, Enum)                                                                                     \
    X(00200C, TILED, 18, 1, Uint)                                                                                      \
    X(002014, ROW_DWORDS, 0, 12, Uint)                                                                                 \
    X(002014, PITCH_DWORDS, 12, 20, Uint)                                                                              \
    /* 0x2020 / 0x2024 / 0x2028: a picture's address / 512, a field picture, the other field, the width in */          \
    /* macroblocks, the memory kind. */                                                                                \
    X(002020, ADDRESS, 0, 19, Uint)                                                                                    \
    X(002020, FIELD, 19, 1, Uint)                                                                                      \
    X(002020, OTHER_FIELD, 20, 1, Uint)                                                                                \
    X(002020, WIDTH, 21, 7, Uint)                                                                                      \
    X(002020, MEMORY, 28, 1, Uint)                                                                                     \
    X(002024, ADDRESS, 0, 19, Uint)                                                                                    \
    X(002024, FIELD, 19, 1, Uint)                                                                                      \
    X(002024, OTHER_FIELD, 20, 1, Uint)                                                                                \
    X(002024, WIDTH, 21, 7, Uint)                                                                                      \
    X(002024, MEMORY, 28, 1, Uint)                                                                                     \
    X(002028, ADDRESS, 0, 19, Uint)                                                                                    \
    X(002028, FIELD, 19, 1, Uint)                                                                                      \
    X(002028, OTHER_FIELD, 20, 1, Uint)                                                                                \
    X(002028, WIDTH, 21, 7, Uint)                                                                                      \
    X(002028, MEMORY, 28, 1, Uint)                                                                                     \
    /* 0x2040 / 0x2048: the surface is not in local memory (bit 0); the address from bit 7. */                         \
    X(002040, NOT_LOCAL, 0, 1, Uint)                                                                                   \
    X(002040, ADDRESS, 7, 25, Uint)                                                                                    \
    X(002048, NOT_LOCAL, 0, 1, Uint)                                                                                   \
    X(002048, ADDRESS, 7, 25, Uint)                                                                                    \
    /* 0x2044: the pitch, in bytes in linear memory and in tiles (4 KB, 128 bytes by 32 rows) in tiled memory;   */    \
    /* the tile form (0 16-bit pixels, else 32); colour writes; the target is read (blending). */                      \
    X(002044, PITCH, 0, 13, Uint)                                                                                      \
    X(002044, TILE_FORM, 18, 2, Enum)                                                                                  \
    X(002044, COLOUR_WRITES, 21, 1, Uint)                                                                              \
    X(002044, TARGET_READ, 22, 1, Uint)                                                                                \
    /* 0x204C: the pitch (bytes in linear memory, tiles in tiled memory), 32-bit depth, writes, the test. */           \
    X(00204C, PITCH, 0, 13, Uint)                                                                                      \
    X(00204C, DEPTH32, 18, 1, Uint)                                                                                    \
    X(00204C, DEPTH_WRITES, 21, 1, Uint)                                                                               \
    X(00204C, DEPTH_TEST, 22, 1, Uint)                                                                                 \
    /* 0x2098: bits 0-1 set start the progress write to the address in bits 2-31. */                                   \
    X(002098, WRITE, 0, 2, Uint)                                                                                       \
    X(002098, ADDRESS, 2, 30, Uint)                                                                                    \
    /* 0x2180 + 16u: the unit format code, the address / 128. */                                                       \
    X(002180, FORMAT, 0, 6, Enum)                                                                                      \
    X(002180, ADDRESS, 6, 26, Uint)                                                                                    \
    /* 0x2184 + 16u: the size (a volume's depth as log2), the texture type (TEXTURE_TYPE_*), the aperture. */          \
    X(002184, WIDTH, 0, 12, Uint)                                                                                      \
    X(002184, HEIGHT, 12, 12, Uint)                                                                                    \
    X(002184, DEPTH_LOG2, 24, 4, Uint)                                                                                 \
    X(002184, TYPE, 28, 2, Enum)                                                                                       \
    X(002184, APERTURE, 31, 1, Uint)                                                                                   \
    /* 0x2188 + 16u: the filters, mipmapping, the LOD bias (1/32), the address codes, the levels. */                   \
    X(002188, MAG_FILTER, 0, 3, Enum)                                                                                  \
    X(002188, MIN_FILTER, 3, 3, Enum)                                                                                  \
    X(002188, MIPMAPPING, 6, 1, Uint)                                                                                  \
    X(002188, LOD_BIAS, 7, 9, Uint)                                                                                    \
    /* bits 16-19: a volume's W address code times 4 (TEXTURE_ADDRESS_W_STEP), the anisotropy - 1 of others. */        \
    X(002188, ADDRESS_W, 16, 4, Enum)                                                                                  \
    X(002188, ADDRESS_V, 20, 2, Enum)                                                                                  \
    X(002188, ADDRESS_U, 22, 2, Enum)                                                                                  \
    X(002188, LAST_LEVEL, 24, 4, Uint)                                                                                 \
    X(002188, MAX_LEVEL, 28, 4, Uint)                                                                                  \
    /* 0x2280 + 4k: descriptors 2k (bits 0-15) and 2k + 1 (16-31): the set, its components - 1, a sampled */           \
    /* coordinate's w biases the level of detail (texldb), projected, */                                               \
    /* the unit sampled, the coordinate delivered instead of a texel, and how a delivered coordinate loads */          \
    /* (DESCRIPTOR_LOAD_*: a texcoord load, whose fourth component reads 1; a fix of the texel format; */              \
    /* a texkill's whole coordinate). */                                                                               \
    X(002280, SET0, 0, 3, Uint)                                                                                        \
    X(002280, COMPONENTS0, 3, 2, Uint)                                                                                 \
    X(002280, LOD_BIAS0, 5, 1, Uint)                                                                                   \
    X(002280, PROJECTED0, 6, 1, Uint)                                                                                  \
    X(002280, UNIT0, 9, 4, Uint)                                                                                       \
    X(002280, DIRECT0, 13, 1, Uint)                                                                                    \
    X(002280, LOAD0, 14, 2, Enum)                                                                                      \
    X(002280, SET1, 16, 3, Uint)                                                                                       \
    X(002280, COMPONENTS1, 19, 2, Uint)                                                                                \
    X(002280, LOD_BIAS1, 21, 1, Uint)                                                                                  \
    X(002280, PROJECTED1, 22, 1, Uint)                                                                                 \
    X(002280, UNIT1, 25, 4, Uint)                                                                                      \
    X(002280, DIRECT1, 29, 1, Uint)                                                                                    \
    X(002280, LOAD1, 30, 2, Enum)                                                                                      \
    /* 0x2880: the table fog's computed range: octaves k and the end n (2^n - 2^(n - k) to 2^n). */                    \
    X(002880, OCTAVES, 0, 5, Uint)                                                                                     \
    X(002880, END, 5, 5, Uint)                                                                                         \
    /* 0x2888: flat shading; smoothed lines; the blend unit's factor, form and second term; the write of the word is   \
     */                                                                                                                \
    /* followed by the phase word without its bit 7 and the word again (PHASE_FOLLOW); the target format class; */     \
    /* dithering; the fog source (0 table over the computed range, 2 table over the fixed range, 3 the vertex, */      \
    /* 5 off). */                                                                                                      \
    X(002888, FLAT_SHADING, 3, 1, Uint)                                                                                \
    X(002888, LINE_SMOOTH, 5, 1, Uint)                                                                                 \
    X(002888, BLEND_FACTOR, 6, 3, Enum)                                                                                \
    X(002888, BLEND_FORM, 10, 2, Enum)                                                                                 \
    X(002888, BLEND_TERM, 12, 2, Enum)                                                                                 \
    X(002888, PHASE_FOLLOW, 14, 1, Uint)                                                                               \
    X(002888, FORMAT_CLASS, 25, 3, Enum)                                                                               \
    X(002888, DITHER, 28, 1, Uint)                                                                                     \
    X(002888, FOG_SOURCE, 29, 3, Enum)                                                                                 \
    /* 0x288C: the stencil reference (both faces) and the alpha reference; depth compression; the pixel */             \
    /* program writes depth; the depth bounds; the */                                                                  \
    /* level-2 depth buffer; depth writes; the alpha function and the early depth compare (D3DCMPFUNC less one). */    \
    X(00288C, STENCIL_REF, 0, 8, Uint)                                                                                 \
    X(00288C, ALPHA_REF, 8, 8, Uint)                                                                                   \
    X(00288C, COMPRESSION, 16, 2, Uint)                                                                                \
    X(00288C, DEPTH_OUTPUT, 18, 1, Uint)                                                                               \
    X(00288C, DEPTH_BOUNDS, 19, 1, Uint)                                                                               \
    X(00288C, LEVEL2_DEPTH, 22, 1, Uint)                                                                               \
    X(00288C, DEPTH_WRITES, 23, 1, Uint)                                                                               \
    X(00288C, ALPHA_FUNC, 26, 3, Enum)                                                                                 \
    X(00288C, EARLY_FUNC, 29, 3, Enum)                                                                                 \
    /* 0x2890 / 0x2898: the stencil of clockwise (front) / counter-clockwise (back) triangles: the function, */        \
    /* the operations on stencil fail, depth fail and pass (each the D3DCMPFUNC / D3DSTENCILOP less one); */           \
    /* the test on; the compare and write masks; two-sided (the back word then applies, else it is 0). */              \
    X(002890, FUNCTION, 0, 3, Enum)                                                                                    \
    X(002890, ENABLE, 3, 1, Uint)                                                                                      \
    X(002890, MASK, 4, 8, Uint)                                                                                        \
    X(002890, WRITE_MASK, 12, 8, Uint)                                                                                 \
    X(002890, DEPTH_FAIL, 20, 3, Enum)                                                                                 \
    X(002890, FAIL, 23, 3, Enum)                                                                                       \
    X(002890, PASS, 26, 3, Enum)                                                                                       \
    X(002890, TWO_SIDED, 29, 1, Uint)                                                                                  \
    X(002898, FUNCTION, 0, 3, Enum)                                                                                    \
    X(002898, ENABLE, 3, 1, Uint)                                                                                      \
    X(002898, MASK, 4, 8, Uint)                                                                                        \
    X(002898, WRITE_MASK, 12, 8, Uint)                                                                                 \
    X(002898, DEPTH_FAIL, 20, 3, Enum)                                                                                 \
    X(002898, FAIL, 23, 3, Enum)                                                                                       \
    X(002898, PASS, 26, 3, Enum)                                                                                       \
    X(002898, TWO_SIDED, 29, 1, Uint)                                                                                  \
    /* 0x28E0 + 4p: phase p's first instruction (in fours), last instruction, values carried in, fetches, flags. */    \
    X(0028E0, FLAGS, 0, 8, Uint)                                                                                       \
    X(0028E0, RUNS, 5, 1, Uint)                                                                                        \
    X(0028E0, FETCHES, 8, 5, Uint)                                                                                     \
    X(0028E0, CARRIED, 13, 5, Uint)                                                                                    \
    X(0028E0, LAST, 18, 8, Uint)                                                                                       \
    X(0028E0, FIRST_QUAD, 26, 6, Uint)                                                                                 \
    /* 0x81B0 / 0x81C0: a flip start: the scan-out address in video memory (bits 0-27), the slot of the flip ring */   \
    /* (bits 28-30) and the flip taken at the next vertical blank (bit 31). */                                         \
    X(0081B0, ADDRESS, 0, 28, Uint)                                                                                    \
    X(0081B0, RING, 28, 3, Uint)                                                                                       \
    X(0081B0, AT_BLANK, 31, 1, Uint)                                                                                   \
    X(0081C0, ADDRESS, 0, 28, Uint)                                                                                    \
    X(0081C0, RING, 28, 3, Uint)                                                                                       \
    X(0081C0, AT_BLANK, 31, 1, Uint)                                                                                   \
    /* 0x825C: the capture DMA position (a position below the last one wraps with a period of 0xFFFF). */              \
    X(00825C, POSITION, 16, 16, Uint)                                                                                  \
    /* 0x8270: the capture window is on. */                                                                            \
    X(008270, ENABLE, 0, 1, Uint)                                                                                      \
    /* 0x8280: the engine's mode (1 reset, 2 run); the I2S path is off; the colour path; the line setting. */          \
    X(008280, MODE, 0, 2, Enum)                                                                                        \
    X(008280, I2S_DISABLED, 6, 1, Uint)                                                                                \
    X(008280, COLOUR_PATH, 7, 3, Enum)                                                                                 \
    X(008280, LINES, 16, 7, Uint)                                                                                      \
    /* 0x8284: start (HDMI, other); in HDMI mode the channel field and the channels less one; otherwise the sample */  \
    /* clock field and the channels less one. */                                                                       \
    X(008284, START_HDMI, 1, 1, Uint)                                                                                  \
    X(008284, START_OTHER, 2, 1, Uint)                                                                                 \
    X(008284, HDMI_CHANNEL, 4, 4, Uint)                                                                                \
    X(008284, HDMI_CHANNELS, 8, 8, Uint)                                                                               \
    X(008284, SAMPLE_CLOCK, 16, 4, Uint)                                                                               \
    X(008284, CHANNELS, 20, 5, Uint)                                                                                   \
    /* 0x8290: written, the records added (then 0); read, the records queued from bit 8. */                            \
    X(008290, ADD, 0, 8, Uint)                                                                                         \
    X(008290, QUEUED, 8, 24, Uint)                                                                                     \
    /* 0x8294: the doorbell tops up an empty queue; start; the packet mode (1 HDMI, 2 other); the HDMI output's */     \
    /* pixel repetition (1 each pixel sent twice, 2 four times: the CTA formats of doubled and quadrupled pixels). */  \
    X(008294, TOP_UP, 0, 1, Uint)                                                                                      \
    X(008294, START, 1, 1, Uint)                                                                                       \
    X(008294, MODE, 2, 2, Enum)                                                                                        \
    X(008294, PIXEL_REPETITION, 30, 2, Enum)                                                                           \
    /* 0x82B4: the transmitter is switched to the second HDMI port. */                                                 \
    X(0082B4, PORT2, 25, 1, Uint)                                                                                      \
    /* 0x850C: the display engine is on. */                                                                            \
    X(00850C, DISPLAY_ENGINE, 1, 1, Uint)                                                                              \
    /* 0x8540: the GART table is on; the large table; the link is held (the power saver's link retraining). */         \
    X(008540, ENABLE, 3, 1, Uint)                                                                                      \
    X(008540, LARGE_TABLE, 9, 1, Uint)                                                                                 \
    X(008540, LINK_HOLD, 31, 1, Uint)                                                                                  \
    /* 0x31B80: on one chip family the second controller's scan line. 0x31B84: the second controller's scan line */    \
    /* (other families, 11 bits), the first controller's (all twelve bits on that family, the low 11 on others). */    \
    X(031B80, SECOND_LINE, 20, 12, Uint)                                                                               \
    X(031B84, SECOND_LINE, 8, 11, Uint)                                                                                \
    X(031B84, FIRST_LINE, 20, 12, Uint)

// ---------------------------------------------------------------- the names
constexpr uint32_t RegisterFieldMask(uint32_t bits) {
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

#define ORX_REGISTER_NAME(address, name, count, step, kind)                                                            \
    inline constexpr uint32_t R_##address##_##name = 0x##address;
ORX_REGISTERS(ORX_REGISTER_NAME)
#undef ORX_REGISTER_NAME
// The engine's idle counter and its two power words, which the miniport's power saving writes through the command
// window: the first two share their addresses with the last two fetch descriptors, so they are named from them
// and have no row of their own.
inline constexpr uint32_t R_001C84_ENGINE_IDLE_COUNTER = R_001C60_FETCH_DESCRIPTORS + 9 * 4;
inline constexpr uint32_t R_001C88_POWER_WORD0 = R_001C60_FETCH_DESCRIPTORS + 10 * 4;
inline constexpr uint32_t R_001C8C_POWER_WORD1 = R_001C88_POWER_WORD0 + 4;

#define ORX_FIELD_NAMES(address, name, shift, bits, kind)                                                              \
    constexpr uint32_t S_##address##_##name(uint32_t x) {                                                              \
        return (x & RegisterFieldMask(bits)) << (shift);                                                               \
    }                                                                                                                  \
    constexpr uint32_t G_##address##_##name(uint32_t v) {                                                              \
        return v >> (shift)&RegisterFieldMask(bits);                                                                   \
    }                                                                                                                  \
    inline constexpr uint32_t C_##address##_##name = ~(RegisterFieldMask(bits) << (shift));                            \
    constexpr uint32_t W_##address##_##name(uint32_t v, uint32_t x) {                                                  \
        return (v & C_##address##_##name) | S_##address##_##name(x);                                                   \
    }
ORX_REGISTER_FIELDS(ORX_FIELD_NAMES)
// Fields that span fields of the list above: named for the code that moves them as one value, not printed.
//   0x1F00 SHADE: the vertex program's fog and two colour outputs (a pixel-shader variant's shade code);
//   0x204C DEPTH_CLASS: 32-bit depth and the bit above (0 for a 16-bit depth format);
//   0x2888 BLEND_CONTROL: the blend unit's word, bits 6-13, which a pixel-shader variant keeps as one byte.
ORX_FIELD_NAMES(001F00, SHADE, 29, 3, Uint)
ORX_FIELD_NAMES(00204C, DEPTH_CLASS, 18, 2, Uint)
ORX_FIELD_NAMES(002888, BLEND_CONTROL, 6, 8, Uint)
#undef ORX_FIELD_NAMES

// ---------------------------------------------------------------- the table the decoder reads
struct REGISTER_ROW {
    uint32_t Address; // the first instance
    uint32_t Count;   // instances
    uint32_t Step;    // bytes between instances
    const char* Name;
    REGISTER_KIND Kind;
};
struct REGISTER_FIELD_ROW {
    uint32_t Address; // the register's first instance
    const char* Name;
    uint8_t Shift;
    uint8_t Bits;
    REGISTER_KIND Kind;
};

#define ORX_REGISTER_ROW(address, name, count, step, kind) {0x##address, count, step, #name, REGISTER_KIND::kind},
inline constexpr REGISTER_ROW REGISTER_ROWS[] = {ORX_REGISTERS(ORX_REGISTER_ROW)};
#undef ORX_REGISTER_ROW
#define ORX_FIELD_ROW(address, name, shift, bits, kind) {0x##address, #name, shift, bits, REGISTER_KIND::kind},
inline constexpr REGISTER_FIELD_ROW REGISTER_FIELD_ROWS[] = {ORX_REGISTER_FIELDS(ORX_FIELD_ROW)};
#undef ORX_FIELD_ROW

inline constexpr uint32_t REGISTER_ROW_COUNT = sizeof REGISTER_ROWS / sizeof REGISTER_ROWS[0];
inline constexpr uint32_t REGISTER_FIELD_COUNT = sizeof REGISTER_FIELD_ROWS / sizeof REGISTER_FIELD_ROWS[0];

// The index of the row whose instances include `address` (a byte address: a display register's MMIO address),
// and the instance in *instance; REGISTER_ROW_COUNT when no register of the file stands there.
constexpr uint32_t RegisterRowIndex(uint32_t address, uint32_t* instance) {
    for (uint32_t r = 0; r < REGISTER_ROW_COUNT; ++r) {
        const REGISTER_ROW& row = REGISTER_ROWS[r];
        if (address >= row.Address && (address - row.Address) % row.Step == 0 &&
            (address - row.Address) / row.Step < row.Count) {
            *instance = (address - row.Address) / row.Step;
            return r;
        }
    }
    return REGISTER_ROW_COUNT;
}
// The row whose instances include `address`, or null.
constexpr const REGISTER_ROW* FindRegisterRow(uint32_t address, uint32_t* instance) {
    const uint32_t r = RegisterRowIndex(address, instance);
    return r < REGISTER_ROW_COUNT ? &REGISTER_ROWS[r] : nullptr;
}

// The row a register packet's address names: in the display window (REGISTER_DISPLAY_WINDOW set) the display
// register at that MMIO address, else the engine register. REGISTER_ROW_COUNT (or null) when the window has no
// register of the file there.
constexpr uint32_t PacketRegisterRowIndex(uint32_t packetAddress, uint32_t* instance) {
    const bool display = (packetAddress & REGISTER_DISPLAY_WINDOW) != 0;
    const uint32_t r = RegisterRowIndex(packetAddress & ~REGISTER_DISPLAY_WINDOW, instance);
    if (r == REGISTER_ROW_COUNT || (REGISTER_ROWS[r].Address >= REGISTER_DISPLAY_FIRST) != display)
        return REGISTER_ROW_COUNT;
    return r;
}
constexpr const REGISTER_ROW* FindPacketRegisterRow(uint32_t packetAddress, uint32_t* instance) {
    const uint32_t r = PacketRegisterRowIndex(packetAddress, instance);
    return r < REGISTER_ROW_COUNT ? &REGISTER_ROWS[r] : nullptr;
}

namespace registers_detail {
// The rows are sorted by address, and no instance of one row stands on another's.
constexpr bool RowsSortedAndApart() {
    for (uint32_t r = 0; r < REGISTER_ROW_COUNT; ++r) {
        const REGISTER_ROW& row = REGISTER_ROWS[r];
        if (row.Count == 0 || row.Step == 0 || row.Step % 4 != 0 || row.Address % 4 != 0)
            return false;
        if (r > 0 && row.Address <= REGISTER_ROWS[r - 1].Address)
            return false;
        for (uint32_t n = 0; n < row.Count; ++n) {
            uint32_t index = 0;
            if (RegisterRowIndex(row.Address + row.Step * n, &index) != r || index != n)
                return false;
        }
    }
    return true;
}
// Every field lies inside its word, belongs to a register of the file, and no two fields of a register share a name.
constexpr bool FieldsBelong() {
    for (uint32_t f = 0; f < REGISTER_FIELD_COUNT; ++f) {
        const REGISTER_FIELD_ROW& field = REGISTER_FIELD_ROWS[f];
        uint32_t index = 0;
        const uint32_t row = RegisterRowIndex(field.Address, &index);
        if (field.Bits == 0 || field.Shift + field.Bits > 32 || row == REGISTER_ROW_COUNT || index != 0)
            return false;
        for (uint32_t g = 0; g < f; ++g) {
            const char *a = REGISTER_FIELD_ROWS[g].Name, *b = field.Name;
            while (*a && *a == *b)
                ++a, ++b;
            if (REGISTER_FIELD_ROWS[g].Address == field.Address && *a == *b)
                return false;
        }
    }
    return true;
}
} // namespace registers_detail
static_assert(registers_detail::RowsSortedAndApart());
static_assert(registers_detail::FieldsBelong());
static_assert(S_002888_FOG_SOURCE(5) == 0xA0000000u && G_002888_FOG_SOURCE(0xA0000000u) == 5 &&
              (0xFFFFFFFFu & C_002888_FOG_SOURCE) == 0x1FFFFFFFu);
static_assert([] {
    uint32_t i = 0;
    const uint32_t flip = PacketRegisterRowIndex(REGISTER_DISPLAY_WINDOW | R_0081C0_FLIP0_START, &i);
    return flip < REGISTER_ROW_COUNT && REGISTER_ROWS[flip].Address == R_0081C0_FLIP0_START &&
           PacketRegisterRowIndex(R_0081C0_FLIP0_START, &i) == REGISTER_ROW_COUNT &&
           PacketRegisterRowIndex(REGISTER_DISPLAY_WINDOW | R_002888_OUTPUT_CONTROL, &i) == REGISTER_ROW_COUNT;
}());
static_assert(G_0028E0_LAST(0x000841A0u) == 2 && G_0028E0_FETCHES(0x000841A0u) == 1);
