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
    shape = len(entries) | len(patches) << 3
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
sys.exit(0)
