#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz harnesses (tests/fuzz/corpus/<harness>/seed-*): valid inputs taken
from the unit and end-to-end tests, in each harness's input layout. Inputs that found a defect are kept
beside them as found-*, written by the fuzzer, never by this script."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def w(*words):
    return b"".join(struct.pack("<I", x & 0xFFFFFFFF) for x in words)


def write(harness, name, data):
    folder = os.path.join(HERE, "corpus", harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


# ---- escape: per escape a kind byte (0 fence, 1 video request, 2 raw record, 3 null record)
FENCE_COUNTER, FENCE_PAGE = 1, 2
READ, INCREMENT, DECREMENT = 0, 1, 2
PAGE_MAP, SLOT_ALLOCATE, SLOT_FREE = 0, 1, 2
LIMIT = 0x10000


def fence(code, operation, argument=0):
    return bytes([0, code, operation, argument & 0x7F]) + w(0)


def video(code_kind, inputs, in_len, out_len, in_len_kind=0, out_len_kind=0, out_at=0x100):
    # code kind 0: version, 1: sub-command; buffers in the caller's memory at offsets 0 and out_at
    body = bytes([1, code_kind]) + w(0)
    body += bytes([1]) + w(0) + bytes([in_len_kind]) + w(in_len)
    body += bytes([1]) + w(out_at) + bytes([out_len_kind]) + w(out_len)
    data = w(*inputs)
    return body + bytes([len(data)]) + data


write("escape", "counter", fence(FENCE_COUNTER, INCREMENT) + fence(FENCE_COUNTER, READ) + fence(FENCE_COUNTER, DECREMENT))
write("escape", "slots", fence(FENCE_PAGE, SLOT_ALLOCATE) + fence(FENCE_PAGE, SLOT_ALLOCATE) + fence(FENCE_PAGE, SLOT_FREE, 2))
write("escape", "slot-without-mapping", fence(FENCE_PAGE, SLOT_ALLOCATE))
write("escape", "page-map", fence(FENCE_PAGE, PAGE_MAP) + fence(FENCE_PAGE, SLOT_ALLOCATE) + fence(FENCE_PAGE, PAGE_MAP))
write("escape", "version", video(0, [0x3000], 4, 8))
write("escape", "subcommand-1", video(1, [1, 9], 8, 8))
write("escape", "subcommand-34", video(1, [34], 4, 4))
write("escape", "subcommand-124", video(1, [124, 5], 8, 8))
# Lengths one past the limit (kind 1: limit - 8 + w % 16): input, then output, then both at the limit.
write("escape", "input-past-limit", video(1, [1], 9, 8, in_len_kind=1))
write("escape", "output-past-limit", video(1, [1], 4, 9, out_len_kind=1))
write("escape", "both-at-limit", video(1, [1], 8, 8, in_len_kind=1, out_len_kind=1))
write("escape", "raw-records", bytes([2, 16]) + w(1, 1, 0, 0) + bytes([2, 24]) + w(0x3000, 0, 0, 4, 0, 8) + bytes([3, 16]))

# ---- render: shape (allocations + patches << 3), flags (bit 0: check trailer), entries, patches, words
NOP = 0xE0000000
REGISTER_PACKET = 0x90000000
PATCH_PLAIN, PATCH_SPLIT = 0, 44


def reg_packet(reg, count):
    return REGISTER_PACKET | (count - 1) << 18 | reg


def raw_patch(index, slot, driver, alloc_offset, patch_offset, split_offset):
    return bytes([0x80]) + w(index, slot, driver, alloc_offset, patch_offset, split_offset)


def render(entries, patches, words, trailer=True):
    # The harness reads the allocation count as shape % 5 and the patch count as (shape >> 3) % 9.
    shape = next(v for v in range(256) if v % 5 == len(entries) and (v >> 3) % 9 == len(patches))
    return bytes([shape, 1 if trailer else 0]) + bytes(entries) + b"".join(patches) + w(*words)


write("render", "nops", render([], [], [NOP, NOP, NOP]))
write("render", "registers", render([], [], [reg_packet(0x1FD0, 2), 0x1000, 0x2000, NOP]))
write("render", "split-and-plain-patch",
      render([1], [raw_patch(0, 0, PATCH_SPLIT, 0x10, 8, 0), raw_patch(0, 0, PATCH_PLAIN, 0, 16, 0)],
             [NOP, 0x2AAA0001, 0, reg_packet(0x1FD0, 1), 0, NOP]))
write("render", "aperture-and-empty-entry",
      render([2, 0], [raw_patch(0, 0, PATCH_PLAIN, 0x100, 4, 0), raw_patch(1, 0, PATCH_PLAIN, 0, 12, 0)],
             [reg_packet(0x1FD0, 1), 0, reg_packet(0x1FD4, 1), 0]))
write("render", "fence-slot", render([], [], [0x38000002, 7, NOP]))
write("render", "no-trailer", render([], [], [NOP, NOP, NOP], trailer=False))
# Complete buffers the intake takes, each on the device's local allocation (entry byte 5: local, written): the
# draws with their surfaces and streams set in the same buffer, the 2D engine's fill, copies, and the display
# block's overlay source and flip (a flip waits for a committed mode: refused here, its path walked).
LOCAL_WRITTEN = 5
PATCH_TARGET, PATCH_STREAM0, PATCH_DEST2D, PATCH_SOURCE2D = 1, 28, 48, 49
PATCH_COPY_SOURCE, PATCH_COPY_DESTINATION, PATCH_FLIP, PATCH_OVERLAY = 62, 63, 51, 53
DRAW_INDEX_PACKET, DRAW_INDEX_BUFFER_BIT, DRAW_SEQUENTIAL_PACKET = 0x20000000, 1 << 22, 0x20800000
TRIANGLE_LIST = 4
ENGINE2D_PACKET, FILL, SURFACE_COPY = 0x44000000, 0x027C, 0x0348
DMA_COPY_COMMAND = 0x70000000
DISPLAY = 0x10000


def sequential(kind, count):
    return DRAW_SEQUENTIAL_PACKET | (kind & 7) << 25 | count


# The scissor (16 x 16), the render target at the allocation's start (256 bytes a row, 32-bit pixels) with no depth
# buffer, one stream (0x1C00) at 0x1000 of stride 4 dwords (0x1C50) read by one descriptor of 4 dwords (0x1C60), and
# texture-coordinate descriptors that sample no unit (0x2280): dwords 0-16, the target's address at byte 12 and the
# stream's at byte 40.
DRAW_SETUP = [reg_packet(0x1F08, 1), 15 << 16 | 15, reg_packet(0x2040, 4), 0, 1 << 18 | 256, 0, 0,
              reg_packet(0x1C00, 1), 0, reg_packet(0x1C10, 1), 0, reg_packet(0x1C50, 1), 4, reg_packet(0x1C60, 1),
              0x83, reg_packet(0x2280, 1), 0x2000 << 16 | 0x2000]
DRAW_PATCHES = [raw_patch(0, 0, PATCH_TARGET, 0, 12, 0), raw_patch(0, 0, PATCH_STREAM0, 0x1000, 40, 0)]
write("render", "sequential-draw",
      render([LOCAL_WRITTEN], DRAW_PATCHES, DRAW_SETUP + [sequential(TRIANGLE_LIST, 3)]))
# The same draw with a vertex program the engine runs (0x1A00: one element, one instruction; 0x1000: mov o0, v0)
# and culling off (0x1F1C), so that the engine fetches every vertex the draw names from the stream.
PROGRAM = [reg_packet(0x1F1C, 1), 0, reg_packet(0x1A00, 1), 0x80000000, reg_packet(0x1000, 2), 0x600001F0,
           0x1801B003]
write("render", "program-draw",
      render([LOCAL_WRITTEN], DRAW_PATCHES, DRAW_SETUP + PROGRAM + [sequential(TRIANGLE_LIST, 3)]))
write("render", "index-buffer-draw",
      render([LOCAL_WRITTEN], DRAW_PATCHES + [raw_patch(0, 0, PATCH_SPLIT, 0x1800, 4 * len(DRAW_SETUP) + 4, 0)],
             DRAW_SETUP + [DRAW_INDEX_PACKET | DRAW_INDEX_BUFFER_BIT | TRIANGLE_LIST << 25 | 3, 0]))
# A fill of one row of 64 pixels (the colour in 0x28B0), the destination's address at byte 12.
write("render", "fill",
      render([LOCAL_WRITTEN], [raw_patch(0, 0, PATCH_DEST2D, 0, 12, 0)],
             [reg_packet(0x28B0, 1), 0x00C0FFEE, ENGINE2D_PACKET | 0xF0 << 16 | FILL, 0, 0x10000 | 256, 1 << 16,
              1 << 16 | 64]))
# A surface copy of row 1 to row 0, destination at byte 4 and source at byte 12.
write("render", "surface-copy",
      render([LOCAL_WRITTEN], [raw_patch(0, 0, PATCH_DEST2D, 0, 4, 0), raw_patch(0, 0, PATCH_SOURCE2D, 0, 12, 0)],
             [ENGINE2D_PACKET | 0xCC << 16 | SURFACE_COPY, 0, 0x10000 | 256, 0, 0x10000 | 256, 1 << 16, 0,
              1 << 16 | 64]))
# A DMA copy of 64 bytes from the allocation's start to 0x1000.
write("render", "dma-copy",
      render([LOCAL_WRITTEN], [raw_patch(0, 0, PATCH_COPY_SOURCE, 0, 4, 0),
                               raw_patch(0, 0, PATCH_COPY_DESTINATION, 0x1000, 8, 0)],
             [DMA_COPY_COMMAND | (64 // 16 - 1), 0, 0, 0]))
# Overlay unit 0's source: its start (byte 4), window, pitch word (64 dwords, 16-bit), 16 rows and 64 columns.
write("render", "overlay-source",
      render([LOCAL_WRITTEN], [raw_patch(0, 0, PATCH_OVERLAY, 0, 4, 0)],
             [DISPLAY | reg_packet(0x81D0, 1), 0x10000000, DISPLAY | reg_packet(0x81F8, 1), 0x00010001,
              DISPLAY | reg_packet(0x81D8, 1), 0x80000040, DISPLAY | reg_packet(0x81E8, 1), 16 << 20 | 1,
              DISPLAY | reg_packet(0x81A0, 1), 64 << 20 | 1]))
write("render", "flip",
      render([LOCAL_WRITTEN], [raw_patch(0, 0, PATCH_FLIP, 0, 12, 0)],
             [DISPLAY | reg_packet(0x81C4, 1), 0xA0000000, DISPLAY | reg_packet(0x81C0, 1), 0]))

# A decode into the device's decode surface (entry byte 21: the local kind with bit 4, the decode surface, written;
# 64 x 64 pixels, 4 x 4 macroblocks) with the residual and the loop filter's control data in the local allocation
# (entry 1): the three picture words (forward, backward, target: classes 56-58, width 4, each a frame or a field),
# the picture register, macroblocks with motion vectors that stay inside the surface, then the loop-filter pass over
# the target. Three pictures: a frame (frame and field predictions, a backward vector), a top field (field, 16 x 8
# and dual-prime predictions) and a frame in the WMV9 / VC-1 form (bit 14; components cut to 13 bits).
DECODE_WRITTEN = 1 | 4 | 16
PATCH_FORWARD, PATCH_BACKWARD, PATCH_DECODE_TARGET, PATCH_DECODE_DATA = 56, 57, 58, 59
MACROBLOCK_RESIDUAL_BYTES = 0x50020018  # six 8 x 8 blocks of bytes
LOOP_FILTER_FLAG = 0x80000000
DECODE_WIDTH = 4
WORD_FRAME, WORD_TOP_FIELD = 1 << 20, 1 << 19


def vector(x, y):
    return (y & 0xFFFF) << 16 | (x & 0xFFFF)


def macroblock(kind, column, row, vectors):
    # vectors: {index: word}; word 3's bits 28-31 say which follow, in index order
    mask = sum(1 << i for i in vectors)
    return [MACROBLOCK_RESIDUAL_BYTES, 0, row << 24 | column << 16 | kind, 0xFC0 | mask << 28] + \
        [vectors[i] for i in sorted(vectors)]


def decode(field_word, picture, macroblocks, rows=4):
    words = [reg_packet(0x2020, 3)] + [DECODE_WIDTH << 21 | field_word] * 3 + [reg_packet(0x1D30, 1), picture]
    patches = [raw_patch(0, 0, PATCH_FORWARD, 0, 4, 0), raw_patch(0, 0, PATCH_BACKWARD, 0, 8, 0),
               raw_patch(0, 0, PATCH_DECODE_TARGET, 0, 12, 0)]
    for n, m in enumerate(macroblocks):
        patches.append(raw_patch(1, 0, PATCH_DECODE_DATA, 0x200 * n, 4 * len(words) + 4, 0))
        words += m
    # The loop filter over the picture's macroblocks (a field has half the rows): its pass form of the picture
    # register, 6 bytes a macroblock.
    count = DECODE_WIDTH * rows
    words += [reg_packet(0x1D30, 1), 0x04004000 | rows << 16 | DECODE_WIDTH,
              0x50000000 | count << 17 | ((6 * count + 31) >> 4 & 0x1FFFE), LOOP_FILTER_FLAG]
    patches.append(raw_patch(1, 0, PATCH_DECODE_DATA, 0x1000, 4 * len(words) - 4, 0))
    return render([DECODE_WRITTEN, LOCAL_WRITTEN], patches, words)


FORWARD_FRAME, BACKWARD_FRAME, FORWARD_FIELD, BOTH_FIELDS, DUAL_PRIME = 0x202, 0x204, 0x102, 0x106, 0x302
FRAME_PICTURE, TOP_FIELD_PICTURE, FORWARD_PICTURE = 3 << 29, 1 << 29, 2 << 27 | 0x8000
write("render", "decode-frame",
      decode(WORD_FRAME, FRAME_PICTURE | FORWARD_PICTURE | DECODE_WIDTH,
             [macroblock(FORWARD_FRAME, 1, 1, {0: vector(-32, -32)}),
              macroblock(BOTH_FIELDS, 3, 3, {0: 0, 1: 0, 2: vector(-1, -2), 3: vector(0, -48)}),
              macroblock(BACKWARD_FRAME, 2, 0, {1: vector(2, 1)})]))
write("render", "decode-field",
      decode(WORD_TOP_FIELD, TOP_FIELD_PICTURE | FORWARD_PICTURE | DECODE_WIDTH,
             [macroblock(FORWARD_FIELD, 0, 1, {0: vector(3, -32)}),
              macroblock(FORWARD_FRAME, 1, 0, {0: vector(0, 16), 2: vector(0, -16)}),
              macroblock(DUAL_PRIME, 2, 1, {0: vector(-2, -4), 1: vector(-2, -3)})], rows=2))
write("render", "decode-motion-form",
      decode(WORD_FRAME, FRAME_PICTURE | FORWARD_PICTURE | 0xC000 | DECODE_WIDTH,
             [macroblock(FORWARD_FRAME, 3, 3, {0: vector(-4, -4) & 0x1FFF1FFF}),
              macroblock(FORWARD_FRAME, 0, 0, {0: vector(8, 4)}),
              macroblock(FORWARD_FRAME, 2, 1, {0: vector(-6, 5)})]))

# ---- allocation: shape (count - 1, bit 2 resource, bit 3 raw resource data), per allocation a mode byte
def template(segment_kind, size_shift=0, changes=()):
    mode = segment_kind << 1 | size_shift << 4
    out = bytes([mode, len(changes)])
    for at, value in changes:
        out += bytes([at]) + w(value)
    return out


write("allocation", "local", bytes([0]) + template(0) + w(0))
write("allocation", "aperture-resource", bytes([1 | 4]) + template(1) + template(1, 2) + w(0))
write("allocation", "three-kinds", bytes([2]) + template(0) + template(2) + template(3, 3) + w(0x12345))
# With a surface descriptor in the process's memory (mode bit 6): shape (bits per pixel 8 << index, width
# 16 << (shape >> 3)), kind flags, format id, descriptor changes (offset, word), then the request's changes.
def with_surface(segment_kind, size_shift, shape, desc_changes=()):
    mode = segment_kind << 1 | size_shift << 4 | 0x40
    out = bytes([mode, shape]) + w(0x5) + bytes([0x3C, len(desc_changes)])
    for at, value in desc_changes:
        out += bytes([at]) + w(value)
    return out + bytes([0])


SURFACE_64_BY_16 = 2 | 2 << 3  # 32 bits per pixel, 64 wide: 4 KB holds 16 rows
write("allocation", "surface-local", bytes([0]) + with_surface(0, 0, SURFACE_64_BY_16) + w(0))
write("allocation", "surface-two", bytes([1]) + with_surface(0, 1, SURFACE_64_BY_16) + with_surface(1, 0, 0) + w(0))
write("allocation", "raw", bytes([0 | 8]) + bytes([1, 8]) + w(0, 0x1000) + bytes([4]) + w(0x5A5A5A5A) + w(0))

# ---- vertex_shader: handle byte, then the token stream
VS11, VS20, END = 0xFFFE0101, 0xFFFE0200, 0x0000FFFF
DCL, MOV, ADD, DP4 = 0x1F, 0x01, 0x02, 0x09
write("vertex_shader", "vs11-mov", bytes([1]) + w(VS11, MOV, 0xC00F0000, 0x90E40000, END))
write("vertex_shader", "vs11-transform",
      bytes([2]) + w(VS11, DP4, 0xC0010000, 0x90E40000, 0xA0E40000, DP4, 0xC0020000, 0x90E40000, 0xA0E40001,
                     DP4, 0xC0040000, 0x90E40000, 0xA0E40002, DP4, 0xC0080000, 0x90E40000, 0xA0E40003,
                     MOV, 0xD00F0000, 0x90E40001, END))
write("vertex_shader", "vs20-dcl",
      bytes([3]) + w(VS20, DCL, 0x80000000, 0x900F0000, DCL, 0x8000000A, 0x900F0001,
                     MOV, 0xC00F0000, 0x90E40000, ADD, 0xD00F0000, 0x90E40001, 0xA0E40000, END))

# ---- swvp_compiler: variant byte, then the token stream
VS30, REP, ENDREP, CALL, RET, LABEL, IF, ENDIF, SUB = 0xFFFE0300, 0x26, 0x27, 0x19, 0x1C, 0x1E, 0x28, 0x2B, 0x03
write("swvp_compiler", "vs11-sub", bytes([0]) + w(VS11, SUB, 0x800F0000, 0x90E40000, 0x90E40001,
                                                  MOV, 0xC00F0000, 0x80E40000, MOV, 0xD00F0000, 0x90E40002, END))
write("swvp_compiler", "vs20-flow",
      bytes([1]) + w(VS20, 0x01000000 | REP, 0xF0E40000, 0x03000000 | ADD, 0x800F0000, 0x80E40000, 0x90E40000,
                     ENDREP, 0x01000000 | IF, 0xE0E40800, 0x01000000 | CALL, 0xA0001000,
                     ENDIF, 0x02000000 | MOV, 0xC00F0000, 0x80E40000, RET,
                     0x01000000 | LABEL, 0xA0001000, 0x02000000 | MOV, 0x800F0001, 0x90E40001,
                     RET, END))
write("swvp_compiler", "vs30-dcl",
      bytes([2]) + w(VS30, 0x02000000 | DCL, 0x80000000, 0x900F0000, 0x02000000 | DCL, 0x80000000, 0xE00F0000,
                     0x02000000 | DCL, 0x8000000A, 0xE00F0001, 0x02000000 | MOV, 0xE00F0000, 0x90E40000,
                     0x02000000 | MOV, 0xE00F0001, 0x90E40000, END))

# ---- pixel_shader: handle byte, then the token stream
PS11, PS14, PS20 = 0xFFFF0101, 0xFFFF0104, 0xFFFF0200
write("pixel_shader", "ps11-mov", bytes([1]) + w(PS11, MOV, 0x800F0000, 0xA0E40000, END))
write("pixel_shader", "ps14-coissue", bytes([2]) + w(PS14, 0x5, 0x80070001, 0xA0E40000, 0xA0E40001,
                                                      0x40000002, 0x80080000, 0x80E40001, 0xA0E40002, END))
write("pixel_shader", "ps20-dcl-def", bytes([3]) + w(PS20, 0x0200001F, 0x80000000, 0xB00F0000,
                                                     0x05000051, 0xA00F0001, 0x3F800000, 0, 0, 0x3F000000,
                                                     0x03000002, 0x800F0000, 0xB0E40000, 0xA0E40001, END))

# ---- settings: facts, the multi-GPU byte, then records (row, type, length kind, bytes), then the view
DWORD_TYPE = 1  # odd type bytes are REG_DWORD


def value(row, length_kind, data, type_byte=DWORD_TYPE):
    return struct.pack("<H", row) + bytes([type_byte, length_kind]) + data


write("settings", "none", bytes([1, 0]))
write("settings", "dwords", bytes([1, 0]) + value(10, 0, w(0)) + value(48, 0, w(0xFFFFFFFF)) + value(0, 0, w(1)))
# A two-byte value of a plain setting counts as missing (found-short-dword-value-is-read is the input that
# showed it being read).
write("settings", "long", bytes([1, 0]) + value(2, 3 | 8 << 2, b"\x07" * 8))
write("settings", "strings", bytes([0x81, 3]) + value(5, 3 | 6 << 2, "ab\0".encode("utf-16-le"), type_byte=2))
# ---- vertex_program: handle byte, then the program text
write("vertex_program", "invariant", bytes([1]) + b"!!ARBvp1.0\nOPTION ARB_position_invariant;\n"
      b"MOV result.color, vertex.color;\nEND")
write("vertex_program", "relative", bytes([2]) + b"!!ARBvp1.0\nADDRESS A0;\n"
      b"PARAM c[] = { state.matrix.mvp, program.env[0..7], 1.5, {1, 2} };\nTEMP R0, R1;\n"
      b"ARL A0.x, vertex.attrib[3].x;\nMAD R0, c[A0.x - 2], c[1], vertex.normal;\nDP4 R1.x, c[0], R0;\n"
      b"SWZ R1, R0, 0, -1, x, -w;\nMOV result.position, R1;\nMOV result.texcoord[2], R0.wzyx;\nEND")
write("vertex_program", "lighting", bytes([3]) + b"!!ARBvp1.0\nATTRIB p = vertex.position;\n"
      b"PARAM l = state.light[2].position;\nPARAM m = state.material.back.shininess;\nTEMP t;\nALIAS u = t;\n"
      b"DP3 t.x, p, l;\nLIT u, t;\nPOW t.y, u.x, m.x;\nEXP t, t.y; # comment\n"
      b"MOV result.color.back.secondary, t;\nMOV result.position, p;\nEND")
write("vertex_program", "malformed", bytes([4]) + b"TEMP R0\nMOV R0, c[A0.x + 64] @\x80\x00 1e999 ..")
# ---- present: flags (bit 0 blit, 1 colour fill, 2 flip), source, destination (0 none, 1 back buffer, 2 the
# 64 x 16 surface, 3 plain, 4 primary), colour, flip interval, destination and source rectangles (each
# coordinate: kind 0 and a word), the sub-rectangle count byte and the sub-rectangles
def coord(v):
    return bytes([0]) + w(v)


def rect(l, t, r, b):
    return coord(l) + coord(t) + coord(r) + coord(b)


def present(flags, source, dest, color, dst, src, subs=()):
    return (bytes([flags, source, dest]) + w(color) + bytes([0]) + rect(*dst) + rect(*src) + bytes([len(subs)]) +
            b"".join(rect(*r) for r in subs))


FULL = (0, 0, 1024, 768)
write("present", "blit-to-primary", present(1, 1, 4, 0, FULL, FULL))
write("present", "blit-sub-rects", present(1, 1, 4, 0, FULL, FULL, [(0, 0, 8, 8), (100, 100, 164, 116), (1016, 760, 1024, 768)]))
write("present", "fill-small", present(2, 0, 2, 0xFF00FF00, (0, 0, 64, 16), (0, 0, 0, 0)))
write("present", "fill-small-last-row", present(2, 0, 2, 0x12345678, (0, 15, 64, 16), (0, 0, 0, 0)))
write("present", "flip", present(4, 1, 0, 0, (0, 0, 0, 0), (0, 0, 0, 0)))
write("present", "blit-small-to-back", present(1, 2, 1, 0, (10, 10, 74, 26), (0, 0, 64, 16)))

# ---- vidpn: paths (count; source, target, scaling, rotation choices), modes (count; kind bit 0 target,
# bit 1 pinned; id, width and height choices, then refresh and ordering or format and access), then calls
# (0 supported?, 1 cofunctional modes, 2 commit, 3 topology, 4 path update)
SIDE = {0: 0, 480: 2, 600: 3, 640: 4, 768: 6, 800: 7, 1024: 8, 1280: 10}
UNPINNED = 3


def vidpn_path(source, target):
    return bytes([source, target, UNPINNED, UNPINNED])


def source_mode(id, width, height, pin=True):
    return bytes([2 if pin else 0, id, SIDE[width], SIDE[height], 0, 0])


def target_mode(id, width, height, refresh, pin=True):
    return bytes([3 if pin else 1, id, SIDE[width], SIDE[height], 0, refresh - 56, 0])


def vidpn(paths, modes, calls):
    return bytes([len(paths)]) + b"".join(paths) + bytes([len(modes)]) + b"".join(modes) + b"".join(calls)


SUPPORTED, COFUNC, COMMIT = bytes([0]), 1, 2
write("vidpn", "pinned-1024",
      vidpn([vidpn_path(0, 0)], [source_mode(0, 1024, 768), target_mode(0, 1024, 768, 60)],
            [SUPPORTED, bytes([COFUNC, 5, 0, 0]), bytes([COMMIT, 0, 0, 0])]))
write("vidpn", "two-targets-unpinned",
      vidpn([vidpn_path(0, 0), vidpn_path(0, 1)], [], [bytes([COFUNC, 5, 0, 0]), bytes([COFUNC, 1, 0, 0]), SUPPORTED]))
write("vidpn", "empty-commit", vidpn([], [], [bytes([COMMIT, 0xC0, 0, 0])]))
write("vidpn", "source-pivot", vidpn([vidpn_path(0, 0)], [source_mode(0, 800, 600)], [bytes([COFUNC, 1, 0, 0])]))

# ---- video_request: per request the source byte, the code (a word: code - 0x230000), the input and output
# length kinds (1 | dwords << 2), then the input
def request(code, inputs, out_dwords, source=0):
    return (bytes([source]) + w(code - 0x230000) + bytes([1 | len(inputs) << 2, 1 | out_dwords << 2]) +
            w(*inputs))


write("video_request", "version", request(0x230400, [], 2))
write("video_request", "contiguous-allocate-free", request(0x232620, [0x1000], 4) + request(0x232624, [0], 1))
write("video_request", "shared-section", request(0x2326DC, [0x1000, 0], 4) + request(0x2326E0, [0], 1))
write("video_request", "hdmi-settings", request(0x232C38, [0x1000, 0, 0, 0], 2) + request(0x232C34, [0, 0, 0, 0], 2))
write("video_request", "agp-allocate-free", request(0x2325C0, [0x10, 0, 0], 4) + request(0x2325C4, [0, 0], 1))

# ---- overlay: calls (0 create: source, allocation, address, two rectangles, private data; 1 update and
# 2 flip: which overlay, record; 3 destroy: which overlay)
def overlay_create(private=b""):
    return bytes([0, 0]) + w(0, 0, 0, 0, 64, 64, 100, 100, 164, 164) + bytes([len(private)]) + private


write("overlay", "create-update-flip-destroy",
      overlay_create(b"\x01\x02\x03\x04") + bytes([1, 0]) + bytes(16) + bytes([2, 0]) + bytes(16) + bytes([3, 0]))
write("overlay", "two-creates", overlay_create() + overlay_create(bytes(64)) + bytes([3, 1]))

# ---- pointer: calls (odd byte: a shape: flags, width, height, pitch, hot spot, source, pixels-present byte,
# pixels; even: a position: source, kind, x, y, visible)
MONOCHROME, COLOR, MASKED = 1, 2, 4


def shape(flags, pitch, side=64):
    return bytes([1, flags, side, side]) + w(pitch) + bytes([3, 5, 0, 1])


def position(x, y, visible=1):
    return bytes([0, 0, 0]) + w(x + 100) + w(y + 100) + bytes([visible])


write("pointer", "colour-shown", shape(COLOR, 256) + position(100, 200))
write("pointer", "monochrome-wide-pitch", shape(MONOCHROME, 12) + position(-10, 5))
write("pointer", "masked-colour-hidden", shape(MASKED, 256) + position(300, 20, 0))
write("pointer", "small-refused", shape(COLOR, 128, side=32))

# ---- adapter_info: per query the type, the null bits (4: the segment query's second call), the input size
# (16 + record index: that record's size; 0x80 and a word: any), the input, the output size, the output
UMD_INFO, CAPS, SEG_IN, SEG_OUT = 16, 17, 18, 19


def query(type_, nulls, in_size, inputs, out_size):
    return bytes([type_, nulls]) + in_size + inputs + out_size


NONE = bytes([0x80]) + w(0)
write("adapter_info", "private", query(0, 0, NONE, b"", bytes([UMD_INFO])))
write("adapter_info", "caps", query(1, 0, NONE, b"", bytes([CAPS])))
write("adapter_info", "segments-agp", query(2, 4, bytes([SEG_IN]), w(0, 0, 0x1000000, 0, 0, 0), bytes([SEG_OUT])))
write("adapter_info", "segments-no-agp", query(2, 4, bytes([SEG_IN]), w(0, 0, 0, 0, 0, 0), bytes([SEG_OUT])))
write("adapter_info", "short-private", query(0, 0, NONE, b"", bytes([0])))

# ---- edid: flags (bit 0: checksums made right), then the EEPROM bytes: the EDIDs of tests/support/edid
EDIDS = os.path.join(HERE, "..", "support", "edid")
for name in sorted(os.listdir(EDIDS)):
    if name.endswith(".bin"):
        with open(os.path.join(EDIDS, name), "rb") as f:
            write("edid", name[:-4], bytes([0]) + f.read())

# ---- video_rom: flags (back-end 0-4; bit 3: header, signature and layout version written), then the image's
# first bytes: a parameter block with the capability word at 0x35 and the output flags at 0x104
def rom(back_end, capabilities=0x10, outputs=0x0001):
    image = bytearray(0x110)
    image[0x35:0x39] = struct.pack("<I", capabilities)
    image[0x104:0x106] = struct.pack("<H", outputs)
    image[0x106] = outputs & 0xFF
    return bytes([8 | back_end]) + bytes(image)


for back_end, name in enumerate(["a", "b", "c", "d", "none"]):
    write("video_rom", "parameters-" + name, rom(back_end))
write("video_rom", "no-panel-hdmi", rom(0, capabilities=0x08000010, outputs=0x1021))
# ---- device_args: calls, each an operation byte then its arguments (tests/fuzz/fuzz_device_args.cc)
CREATE, DESTROY, STREAM, INDICES, DECL, DRAW, DRAW_INDEXED, LOCK, BLT, TEXBLT, VOLBLT, FILL = range(12)
VB, IB, TEXTURE, TARGET, PLAIN = range(5)             # kinds of the harness's table
VERTEXDATA, INDEX16, A8R8G8B8 = 0, 1, 3               # formats of the harness's table


def side(n):  # a side below 128 steps of 8 (n = 8 * k + r)
    return bytes([n // 8, n % 8])


def create(fmt, kind, width, height=1):
    return bytes([CREATE, fmt, kind]) + side(width) + side(height) + bytes([0])


def decl(*elements):  # (stream, offset / 4, type, usage, usage index)
    return bytes([DECL, len(elements)]) + b"".join(bytes(e) for e in elements)


triangle = (create(VERTEXDATA, VB, 960) + decl((0, 0, 2, 0, 0), (0, 3, 4, 10, 0)) +
            bytes([STREAM, 0, 0]) + w(0) + bytes([16]) + bytes([DRAW, 4]) + w(0) + w(1))
write("device_args", "triangle", triangle)
write("device_args", "draw-past-the-buffer", triangle + bytes([DRAW, 4]) + w(0) + w(100000))
write("device_args", "stride-not-dwords",
      create(VERTEXDATA, VB, 960) + decl((0, 0, 2, 0, 0)) + bytes([STREAM, 0, 0]) + w(0) + bytes([13]) +
      bytes([DRAW, 4]) + w(0) + w(1))
write("device_args", "indexed",
      triangle + create(INDEX16, IB, 64) + bytes([INDICES, 1, 2]) +
      bytes([DRAW_INDEXED, 4]) + w(0) + w(0) + w(3) + w(0) + w(1) +
      bytes([DRAW_INDEXED, 4]) + w(0xFFF0BDC0) + w(60000) + w(3) + w(30) + w(1))
surfaces = create(A8R8G8B8, PLAIN, 64, 64) + create(A8R8G8B8, TEXTURE, 32, 32)
write("device_args", "lock-and-blits",
      surfaces + bytes([LOCK, 0, 0]) + w(0x20) + bytes([12, 12, 40, 40]) +
      bytes([BLT, 0, 8, 8, 40, 40, 1, 8, 8, 40, 40, 0]) +
      bytes([TEXBLT, 1, 60, 60, 0, 1]) + w(0, 0, 0x7FFFFFFF, 8) + bytes([0]) +
      bytes([FILL, 0, 0, 0, 0, 72, 72]) + w(0xFF00FF00))
sys.exit(0)
