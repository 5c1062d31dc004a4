#!/usr/bin/env python3
"""Fails on a register number defined outside the register file (shared/registers.h).

A register has one name, R_<address>_<NAME>, defined once in shared/registers.h with its fields. This check reads
the sources of the drivers, the adapter model and the tools and reports:
  - a constant whose name says it is a register (REG, REGISTER, Reg, Register as a word of its name) set to a
    number: `constexpr uint32_t kPixelSetupRegister = 0x2888;`
  - a number passed as the register to the packet builders or to the register image's look-up:
    `RegisterPacketHeader(0x1A00, 1)`, `WriteRegisterPacket(out, 0x2888, ...)`, `ImageIndexOf(0x1F18)`.
  - a register of the file written as a bare number in a call whose name says it takes registers (Reg, Register,
    Mmio, Packet, Emit or Word as a word of its name): `Word(c, 0x2888)`, `EmitReg(x, 0x1F00, ...)`,
    `WriteMmio(hw, 0x8504, 0xFF)`, `out.Packet(0x2050, words, 5)`;
  - an array whose name says register set to numbers: `kScanoutRegisters[] = {0x81C0, 0x81B0}`, also as rows
    of a table: `DISPLAY_ADDRESS_REGISTERS[] = {{0x81B0, ...}, ...}`;
  - a constant (or an array) set to a register address whose name says MMIO (Mmio or MMIO as a word of its name):
    `constexpr ULONG kMmioHdmiStatus = 0x8280;`, `kTransmitterMmioClock = 0x82C4`, `kMmioLinkState[] = {0x48C00}`;
  - a constant (or an array) set to a register address whose name the file uses as a register: passed whole (or
    indexed, or with an offset added) to a call whose name says it takes registers, or added to the register
    window's base: `kEngineStatus = 0x850C; ... ReadMmio(hw, kEngineStatus)`, `hw->MmioBase + kSnapshot + i`;
  - a register packet's header written as a number that names a register of the file (its sync form and the display
    window included): `0x90042040` for RegisterPacketHeader(R_002040_RENDER_TARGET, 2), `0x900181C0`, `0x9EE02069`.
Comments and strings are not read; tests keep their own published numbers and are not read either.

Files that still define their own numbers are listed in STILL_TO_MOVE: the check passes them, fails on any other
file, and fails on a listed file that no longer defines any (so that the list only shrinks).

The indices of the VGA-compatible indexed registers (CRTC, sequencer, graphics and attribute controller) have their
names in shared/vga_indices.h (and, for the family without the bank select, in the emulated BIOS's back-end header
miniport/cbios/cbios_d.h). The check also reports:
  - in shared/vga_indices.h, a name whose index digits are not its value (`CR_14_X = 0x15`), and two names for one
    index of one register file (`SR_1E_A = 0x1E` beside `SR_1E_B = 0x1E`) unless TWO_INDEX_NAMES lists it;
  - elsewhere, a constant named as an index of that file (`CR_45_CURSOR_MODE = 0x45`), or a constant set to a number
    whose name some file passes as the index to a register access (`kOffsetRegister = 0x13; ... CbiosWriteCR(c,
    kOffsetRegister, v)`); files still listed in INDEX_STILL_TO_MOVE pass, and fail once they define none;
  - a literal index passed to a register access (`CbiosModifySR(c, 0x1E, ...)`) or standing as the index of a row of
    the emulated BIOS's register tables (`{CBIOS_CLASS_SR, 0xFF, 0x1E, 0x01}`), unless LITERAL_INDICES_LEFT lists that
    index for the file (indices whose use nothing names yet); a listed index the file no longer uses fails.

usage: registers.py ROOT
       registers.py --self-test
"""
import os
import re
import sys

FOLDERS = ["UserModeDX", "miniport", "platform", "tools", "shared"]
REGISTER_FILE = "shared/registers.h"

# Files that define register numbers of their own until their uses move to the register file.
STILL_TO_MOVE = set()

NUMBER = r"(?:0[xX][0-9A-Fa-f]+|\d+)[uUlL]*"
HEX = re.compile(r"0[xX]([0-9A-Fa-f]+)")
# The numbers that are register addresses: the engine window's registers from the vertex program's store up (the
# constants below it are counted in registers by their users, and small numbers are shader, VGA or PCI registers),
# the display window's block of overlays and flips, the HDMI engine and the miniport's own (with or without the
# window's bit; the window's mirror of the PCI words and of the VGA ports, 0x8000-0x807F and 0x83C0-0x83DF, is not a
# register of the file), the engine's MMIO view and the link state words.
ADDRESS_RANGES = [
    (0x1000, 0x3FFF),
    (0x8080, 0x83BF),
    (0x83E0, 0x85FF),
    (0x18000, 0x182FF),
    (0x31B80, 0x31CFF),
    (0x48C00, 0x48CFF),
]


def is_address(number):
    m = HEX.match(number.strip())
    if not m:
        return False
    value = int(m.group(1), 16)
    return value % 4 == 0 and any(low <= value <= high for low, high in ADDRESS_RANGES)

# A name that says it is a register: a word REG or REGISTER(S) in an upper-case name, or Reg / Register as a word
# of a mixed-case name (kReg1A00, kPixelSetupRegister, kRegPhases).
REGISTER_NAME = re.compile(r"(?:^|_)REG(?:ISTERS?)?(?:_|$|[0-9])|(?:^|[a-z0-9])Reg(?:isters?)?(?:[A-Z0-9_]|$)")
# A name that says MMIO: a word MMIO in an upper-case name, Mmio as a word of a mixed-case one (kMmioClock,
# kTransmitterMmioStart); MmioBase-style names are not constants set to numbers, so they do not arise.
MMIO_NAME = re.compile(r"(?:^|_)MMIO(?:_|$|[0-9])|(?:^|[a-z0-9])Mmio(?:[A-Z0-9_]|$)")
# An argument that names a constant: the name alone, indexed, or with an offset added (`kLinks[i]`, `kBase + 4`).
NAMED_ARGUMENT = re.compile(r"^\s*([A-Za-z_]\w*)\s*(?:\[.*\]|[+|].*)?\s*$", re.S)
# A constant added to the register window's base: `hw->MmioBase + kStatus`, `base->RegisterWindow + kStatus / 4`.
WINDOW_OFFSET = re.compile(r"\b(?:\w*MmioBase|\w*RegisterWindow|\w*RegisterBase)\s*\+\s*([A-Za-z_]\w*)")
DECLARATOR = re.compile(r"\b([A-Za-z_]\w*)\s*=\s*(" + NUMBER + r")\s*(?=[,;])")
# The builders whose register argument is checked, and which argument it is.
BUILDERS = {
    "RegisterPacketHeader": 0,
    "DisplayPacketHeader": 0,
    "SyncPacketHeader": 0,
    "WriteRegisterPacket": 1,
    "ImageIndexOf": 0,
    "FindImageIndex": 0,
    "IsImageRun": 0,
    "RegistersPacket": 0,
    "EngineRegister": 0,
}
CALL = re.compile(r"\b(" + "|".join(BUILDERS) + r")\s*\(")
LITERAL = re.compile(r"^\s*" + NUMBER + r"\s*$")
# A call whose name says it takes registers: a word Reg / Register / Mmio / Packet / Emit / Word of its name.
REGISTER_CALLEE = re.compile(r"(?:^|_|[a-z0-9])(?:Reg(?:ister)?s?|Mmio|Packet|Emit|Word)(?:[A-Z0-9_]|$)|^(?:reg|word|emit)$")
ANY_CALL = re.compile(r"\b([A-Za-z_]\w*)\s*\(")
# An array definition: its name, and the brace list from `= {`.
ARRAY = re.compile(r"\b([A-Za-z_]\w*)\s*\[[^\]]*\]\s*=\s*\{")
HEX_LITERAL = re.compile(r"(?<![\w.])(0[xX][0-9A-Fa-f]+)[uUlL]*\b")


# A register packet's header written as a number: 0x9 in the top nibble, the count in bits 18-27, bit 17 clear, a
# register of the file in the low 16 bits (bit 0 set for its sync form) with bit 16 set for a display register.
PACKET_LITERAL = re.compile(r"(?<![\w.])(0[xX]9[0-9A-Fa-f]{7})[uUlL]*\b")
DISPLAY_WINDOW_BIT = 0x10000
DISPLAY_FIRST = 0x8000


def packet_register(literal, addresses):
    """The register a packet-header-shaped number names, or None when it names none of the file's."""
    value = int(literal, 16)
    if value & 0x20000:
        return None
    address = value & 0xFFFC
    if (value & DISPLAY_WINDOW_BIT != 0) != (address >= DISPLAY_FIRST):
        return None
    if address not in addresses or not any(low <= address <= high for low, high in ADDRESS_RANGES):
        return None
    return address


def file_addresses(root):
    """Every register address of the register file's rows (each instance), from its X(...) lines."""
    path = os.path.join(root, REGISTER_FILE)
    if not os.path.exists(path):
        return set()
    text = open(path, encoding="utf-8").read()
    start, end = text.find("#define ORX_REGISTERS(X)"), text.find("#define ORX_REGISTER_FIELDS(X)")
    body = text[start:end] if start >= 0 and end > start else ""
    found = set()
    for address, count, step in re.findall(r"X\((\w{6}), \w+, (\d+), (\d+),", body):
        for k in range(int(count)):
            found.add(int(address, 16) + k * int(step))
    return found


def brace_end(text, start):
    """The index after the brace list whose '{' is at `start`."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def strip_comments(text):
    """The text with comments and string literals blanked, line breaks kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def arguments(text, start):
    """The top-level arguments of the call whose '(' is at `start`."""
    depth, args, current = 0, [], ""
    for c in text[start:]:
        if c in "([{":
            depth += 1
            if depth == 1:
                continue
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(current)
                return args
        elif c == "," and depth == 1:
            args.append(current)
            current = ""
            continue
        current += c
    return args


def names_used_as_registers(text):
    """The names the text passes as a register to a call that takes registers, or adds to the window's base."""
    used = set(m.group(1) for m in WINDOW_OFFSET.finditer(text))
    for m in ANY_CALL.finditer(text):
        if not REGISTER_CALLEE.search(m.group(1)):
            continue
        for arg in arguments(text, m.end() - 1):
            named = NAMED_ARGUMENT.match(arg)
            if named:
                used.add(named.group(1))
    return used


def findings(path, addresses=frozenset()):
    """(line, what) for every register number the file defines or passes."""
    text = strip_comments(open(path, encoding="utf-8", errors="replace").read())
    found = []
    used = names_used_as_registers(text)

    def register_like(name):
        return REGISTER_NAME.search(name) or MMIO_NAME.search(name) or name in used

    for m in ANY_CALL.finditer(text):
        if m.group(1) in BUILDERS or not REGISTER_CALLEE.search(m.group(1)):
            continue
        for arg in arguments(text, m.end() - 1):
            if LITERAL.match(arg) and is_address(arg) and int(HEX.match(arg.strip()).group(1), 16) in addresses:
                line = text.count("\n", 0, m.start()) + 1
                found.append((line, f"{m.group(1)}(... {arg.strip()} ...)"))
    for m in ARRAY.finditer(text):
        if not register_like(m.group(1)):
            continue
        body = text[m.end() - 1 : brace_end(text, m.end() - 1)]
        for lit in HEX_LITERAL.finditer(body):
            if is_address(lit.group(1)):
                line = text.count("\n", 0, m.end() - 1 + lit.start()) + 1
                found.append((line, f"{m.group(1)}[] = {{... {lit.group(1)} ...}}"))
    for statement in re.finditer(r"\b(?:constexpr|const)\b[^;{}]*;", text):
        for m in DECLARATOR.finditer(statement.group(0)):
            if register_like(m.group(1)) and is_address(m.group(2)):
                line = text.count("\n", 0, statement.start() + m.start()) + 1
                found.append((line, f"{m.group(1)} = {m.group(2)}"))
    for m in CALL.finditer(text):
        args = arguments(text, m.end() - 1)
        k = BUILDERS[m.group(1)]
        if k < len(args) and LITERAL.match(args[k]) and is_address(args[k]):
            line = text.count("\n", 0, m.start()) + 1
            found.append((line, f"{m.group(1)}({args[k].strip()})"))
    for m in PACKET_LITERAL.finditer(text):
        address = packet_register(m.group(1), addresses)
        if address is not None:
            line = text.count("\n", 0, m.start()) + 1
            found.append((line, f"packet header {m.group(1)} (register 0x{address:04X})"))
    found.sort(key=lambda f: f[0])
    return found


def scan(root, folders):
    result = {}
    addresses = file_addresses(root)
    for folder in folders:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for f in files:
                if not f.endswith((".h", ".hpp", ".cpp", ".cc", ".c")):
                    continue
                path = os.path.join(base, f)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if rel == REGISTER_FILE:
                    continue
                found = findings(path, addresses)
                if found:
                    result[rel] = found
    return result


def check(root, folders, still_to_move):
    """The messages of the faults: numbers in files not listed, listed files that define none."""
    result = scan(root, folders)
    messages = []
    for rel in sorted(result):
        if rel in still_to_move:
            continue
        for line, what in result[rel]:
            messages.append(f"{rel}:{line}: register number outside {REGISTER_FILE}: {what}")
    for rel in sorted(still_to_move - set(result)):
        messages.append(f"{rel}: defines no register number any more: take it off STILL_TO_MOVE")
    return messages, result


def self_test():
    """Planted definitions, literal builder arguments and packet headers written as numbers are found in a new file
    and a listed file's absence is reported; names from the register file, comments, strings and numbers that are not
    registers (shader tokens, an engine register's address in the display window and the reverse) are not."""
    import shutil
    import tempfile

    root = tempfile.mkdtemp(prefix="register_check_")
    try:
        texts = {
            "UserModeDX/planted.cpp": "namespace {\nconstexpr uint32_t kPixelSetupRegister = 0x2888;\n"
            "constexpr uint32_t kReg1A00 = 0x1A00, kOther = 3;\n}\n"
            "void F(uint32_t* out, uint32_t* v) {\n  out = WriteRegisterPacket(out, 0x28E0, v, 4);\n"
            "  out[0] = RegisterPacketHeader(0x1A00, 1);\n  Word(out, 0x2888);\n  EmitReg(out, 0x1F00, 1);\n}\n"
            "constexpr uint32_t kScanoutRegisters[] = {0x81C0, 0x81B0};\n"
            "constexpr uint32_t kPair = 0x90042888, kWords[] = {0x900181C0, 1, 0x9EE01F01, 0};\n",
            "miniport/planted_mmio.cpp": "constexpr ULONG kMmioHdmiStatus = 0x8280;\n"
            "constexpr ULONG kTransmitterMmioClock = 0x82C4;\n"
            "constexpr ULONG kMmioLinkState[] = {0x48C00, 0x48C04};\n"
            "constexpr ULONG kEngineStatus = 0x850C;\n"
            "constexpr ULONG kSnapshot = 0x31C90;\n"
            "const ULONG kIdle = 0x31C08;\n"
            "void F(HW* hw) { ReadMmio(hw, kEngineStatus); WriteMmio(hw, kIdle + 4, 0); Get(hw->MmioBase + kSnapshot); }\n",
            "miniport/planted.h": "inline constexpr ULONG MEMORY_CONFIG_REGISTER = 0x1FF8;\n"
            "inline constexpr uint32_t IMG_REG_2888 = ImageIndexOf(0x2888);\n",
            "platform/clean.cpp": "// constexpr uint32_t kOldRegister = 0x2888;\n"
            'const char* kText = "constexpr uint32_t kRegX = 0x2888;";\n'
            "constexpr uint32_t kDepthTest = 1u << 22, kPitchMask = 0x1FFF;\n"
            "constexpr uint32_t kRegisterCount = R_002888_OUTPUT_CONTROL;\n"
            "void G(uint32_t* out, uint32_t* v) { out = WriteRegisterPacket(out, R_0028E0_PIXEL_PHASE, v, 4); }\n"
            "constexpr uint32_t kRegion = 0x2000; constexpr uint32_t kProgress = 0x2094;\n"
            "void H(uint32_t* out) { Word(out, 0x2000); Mask(out, 0x2888); EmitReg(out, R_001F00_VS_OUTPUTS, 0x1F01); }\n"
            "constexpr uint32_t kFormats[] = {0x2040, 0x2888};\n"
            "constexpr uint32_t kPitchRegisters[] = {R_0081C8_SCANOUT0_PITCH, 2};\n"
            "constexpr ULONG kMmioBytes = 0x10000, kWindowOffset = 0x10000, kVgaMirror = 0x8000;\n"
            "constexpr ULONG kMmioCrIndex = 0x83D4, kPlainNumber = 0x2888;\n"
            "void W(HW* hw) { WriteMmio(hw, kWindowOffset, 1); Get(hw->MmioBase + kVgaMirror + kMmioCrIndex); }\n"
            "// const uint32_t kOld = 0x90042888;\n"
            "constexpr uint32_t kTokens[] = {0x900F0000, 0x90E40000, 0x94D27B41, 0x900081C0, 0x90011F00, 0x90022888};\n"
            "constexpr uint32_t kPairHeader = RegisterPacketHeader(R_002888_OUTPUT_CONTROL, 2);\n",
            "shared/registers.h": "#define ORX_REGISTERS(X) X(001F00, VS_OUTPUTS, 1, 4, Uint) X(002888, OUTPUT_CONTROL, 1, 4, Uint)"
            " X(0081C0, FLIP0_START, 1, 4, Uint)\n"
            "#define ORX_REGISTER_FIELDS(X)\n"
            "#define X(a) inline constexpr uint32_t R_002888_OUTPUT_CONTROL = 0x2888;\n",
        }
        for name, text in texts.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        messages, result = check(root, ["UserModeDX", "miniport", "platform", "shared"], {"tools/gone.cpp"})
        for m in messages:
            print(m)
        planted = [w for _, w in result.get("UserModeDX/planted.cpp", [])]
        header = [w for _, w in result.get("miniport/planted.h", [])]
        mmio = [w for _, w in result.get("miniport/planted_mmio.cpp", [])]
        ok = (
            planted
            == [
                "kPixelSetupRegister = 0x2888",
                "kReg1A00 = 0x1A00",
                "WriteRegisterPacket(0x28E0)",
                "RegisterPacketHeader(0x1A00)",
                "Word(... 0x2888 ...)",
                "EmitReg(... 0x1F00 ...)",
                "kScanoutRegisters[] = {... 0x81C0 ...}",
                "kScanoutRegisters[] = {... 0x81B0 ...}",
                "packet header 0x90042888 (register 0x2888)",
                "packet header 0x900181C0 (register 0x81C0)",
                "packet header 0x9EE01F01 (register 0x1F00)",
            ]
            and header == ["MEMORY_CONFIG_REGISTER = 0x1FF8", "ImageIndexOf(0x2888)"]
            and mmio
            == [
                "kMmioHdmiStatus = 0x8280",
                "kTransmitterMmioClock = 0x82C4",
                "kMmioLinkState[] = {... 0x48C00 ...}",
                "kMmioLinkState[] = {... 0x48C04 ...}",
                "kEngineStatus = 0x850C",
                "kSnapshot = 0x31C90",
                "kIdle = 0x31C08",
            ]
            and "platform/clean.cpp" not in result
            and "shared/registers.h" not in result
            and any("tools/gone.cpp" in m and "STILL_TO_MOVE" in m for m in messages)
            and len(messages) == 21
        )
        # A listed file passes.
        listed, _ = check(
            root,
            ["UserModeDX", "miniport"],
            {"UserModeDX/planted.cpp", "miniport/planted.h", "miniport/planted_mmio.cpp"},
        )
        ok = ok and listed == []
        print("planted register numbers found:", "yes" if ok else "NO")
        return 0 if ok else 1
    finally:
        shutil.rmtree(root, True)


# ---------------------------------------------------------------- the VGA indices
INDEX_FILE = "shared/vga_indices.h"
# The files that name indices: the shared one, and the back-end header of the family without the bank select, whose
# extended indices mean other things.
INDEX_FILES = {INDEX_FILE, "miniport/cbios/cbios_d.h"}
# A name of the shared file: the register file (CR, the banks CR4, CR8, CR9, SR, SR2, GR, AR), the index, the use.
INDEX_NAME = re.compile(r"^(CR|CR4|CR8|CR9|SR|SR2|GR|AR)_([0-9A-F]{2})_[A-Z0-9_]+$")
INDEX_DEFINITION = re.compile(r"\binline\s+constexpr\s+\w+\s+([A-Za-z_]\w*)\s*=\s*(" + NUMBER + r")\s*;")
# The register accesses that take an index, and which argument it is.
INDEX_CALLS = {
    "CbiosReadCR": 1,
    "CbiosReadSR": 1,
    "CbiosWriteCR": 1,
    "CbiosWriteSR": 1,
    "CbiosModifyCR": 1,
    "CbiosModifySR": 1,
    "CbiosReadReg": 2,
    "CbiosReadReg_B": 2,
    "CbiosWriteReg": 2,
    "CbiosWriteReg_B": 2,
    "ReadIndexedRegister": 2,
    "ReadIndexedRegisterPlain": 2,
    "WriteIndexedRegister": 2,
    "WriteIndexedRegisterMasked": 2,
    "IndexDataWord": 0,
    "ReadCrtc": 1,
    "ReadCrtcStable": 1,
    "WriteCrtc": 1,
    "WriteCrtcWord": 1,
    "ReadSequencer": 1,
    "ReadSequencerUnlocked": 1,
    "WriteSequencer": 1,
    "WriteSequencerUnlocked": 1,
    "WriteSequencerWord": 1,
    "ReadCr": 1,
    "WriteCr": 1,
    "ModifyCr": 1,
    "WriteCrWord": 1,
    "ReadSr": 1,
    "WriteSr": 1,
    "ModifySr": 1,
    "WriteSrBit": 1,
    "Cr": 2,
    "Sr": 2,
}
INDEX_CALL = re.compile(r"(?<![\w.>])(" + "|".join(INDEX_CALLS) + r")\s*\(")
# The emulated BIOS's register tables: rows {class, mask, index, value}; a row whose class ends the table or names
# the miscellaneous output register (which has no index) carries no index.
INDEX_TABLE = re.compile(r"\b(?:CBIOS_REG_ENTRY|CBIOS_REG_FIELD|CBIOS_D_REG)\s+[A-Za-z_]\w*\s*\[[^\]]*\]\s*=\s*\{")
INDEX_TABLE_MEMBER = 2
NO_INDEX_CLASSES = re.compile(r"^\s*(?:CBIOS_REG_FIELD_END|CBIOS_D_CLASS_END|CBIOS_CLASS_MISC)\s*$")
PLAIN_NAME = re.compile(r"^\s*([A-Za-z_]\w*)\s*$")

# One index of one register file with two names on purpose: two parts of the drivers use the register for two
# things (SR97: the miniport's address window on the chips that map memory through it, the TV encoder's flicker
# filter on the others).
TWO_INDEX_NAMES = {("SR", 0x97)}

# Files that still define index constants of their own (the list only shrinks; every file now takes its indices
# from the shared file).
INDEX_STILL_TO_MOVE = set()

# Literal indices still passed to a register access, by file (the lists only shrink): registers whose use nothing
# names (the TV and HDTV encoders' timing and filter blocks, the strap bank's memory start-up values, the CR8 bank's
# link reset), a register that a call reaches in either sequencer file by the bank the caller chose (SR19, SR30,
# SR70 in the output code), the miscellaneous output register (index 0 of its class) and the miniport's own.
LITERAL_INDICES_LEFT = {
    "miniport/cbios/cbios_clock.cpp": {0x5C},
    "miniport/cbios/cbios_d_modeset.cpp": {0x00, 0x17, 0x18, 0x1A, 0x20, 0x21, 0x22, 0x32},
    "miniport/cbios/cbios_d_power.cpp": {
        0x17, 0x18, 0x19, 0x1A, 0x1F, 0x20, 0x21, 0x22, 0x2B, 0x2E, 0x30, 0x32, 0x34, 0x36,
        0x37, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x48, 0x49, 0x50, 0x51, 0x62, 0x63, 0x64,
        0x88, 0x9D, 0x9E, 0xA3,
    },
    "miniport/cbios/cbios_devices.cpp": {0x0B, 0xF0, 0xF2, 0xF7},
    "miniport/cbios/cbios_modeset.cpp": {0x32, 0x3B, 0x3C, 0x50, 0x53, 0x64, 0x66, 0x69, 0x6A},
    "miniport/cbios/cbios_outputs.cpp": {
        0x0B, 0x19, 0x30, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x68, 0x69, 0x6A, 0x6B,
        0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x7B, 0x7C, 0x7F, 0x81, 0x82, 0x84, 0x85, 0x86, 0x87,
        0x88, 0x8A, 0x90, 0x91, 0x93, 0x95, 0x9C, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
        0xA6, 0xA7, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4,
        0xE5, 0xE6, 0xEA, 0xEC, 0xEE, 0xF0, 0xF2, 0xF3, 0xF4, 0xF6, 0xF7, 0xFA, 0xFB, 0xFC,
        0xFD, 0xFE, 0xFF,
    },
    "miniport/cbios/cbios_post.cpp": {
        0x31, 0x35, 0x41, 0x42, 0x43, 0x44, 0x45, 0x5C, 0x5D, 0xD2, 0xEC, 0xF1, 0xFA, 0xFC,
    },
    "miniport/cbios/cbios_static_regs.cpp": {
        0x09, 0x0B, 0x10, 0x14, 0x1C, 0x1D, 0x20, 0x22, 0x23, 0x24, 0x25, 0x28, 0x32, 0x34,
        0x3B, 0x3C, 0x42, 0x43, 0x44, 0x45, 0x48, 0x50, 0x53, 0x64, 0x66, 0x69, 0x6A,
    },
    "miniport/cbios/cbios_timing.cpp": {0x00},
    "miniport/cbios/cbios_tv.cpp": {
        0x75, 0x76, 0x77, 0x7B, 0x7C, 0x7F, 0x8A, 0x91, 0xAA, 0xE0, 0xE4, 0xF0, 0xF1, 0xF2,
        0xF3, 0xF4, 0xF6, 0xF7,
    },
    "miniport/display/hardware_init.cpp": {0x0F},
    "miniport/display/video_requests.cpp": {0x35},
}


def number_value(text):
    t = text.strip().rstrip("uUlL")
    return int(t, 16) if t[:2] in ("0x", "0X") else int(t)


def index_file_messages(root, two_names):
    """The faults of the shared index file: a name whose digits are not its value; two names for one index."""
    path = os.path.join(root, INDEX_FILE)
    if not os.path.exists(path):
        return [f"{INDEX_FILE}: missing"]
    text = strip_comments(open(path, encoding="utf-8").read())
    messages, names = [], {}
    for m in INDEX_DEFINITION.finditer(text):
        shape = INDEX_NAME.match(m.group(1))
        if not shape:
            continue
        line = text.count("\n", 0, m.start()) + 1
        value = number_value(m.group(2))
        if int(shape.group(2), 16) != value:
            messages.append(f"{INDEX_FILE}:{line}: {m.group(1)} names index {shape.group(2)} but is {value:#04x}")
        names.setdefault((shape.group(1), value), []).append(m.group(1))
    for (bank, value), listed in sorted(names.items()):
        if len(listed) > 1 and (bank, value) not in two_names:
            messages.append(f"{INDEX_FILE}: {bank} index {value:#04x} has two names: {', '.join(listed)}")
    for bank, value in sorted(two_names):
        if len(names.get((bank, value), [])) < 2:
            messages.append(f"{INDEX_FILE}: {bank} index {value:#04x} has one name now: take it off TWO_INDEX_NAMES")
    return messages


def index_arguments(text):
    """(call, argument, position) of every index argument the text passes to a register access, and of every index
    member of a register table's rows (the call given as `row`)."""
    for m in INDEX_CALL.finditer(text):
        args = arguments(text, m.end() - 1)
        k = INDEX_CALLS[m.group(1)]
        if k < len(args):
            yield m.group(1), args[k], m.start()
    for m in INDEX_TABLE.finditer(text):
        start = m.end() - 1
        end = brace_end(text, start)
        i = start + 1
        while i < end:
            if text[i] == "{":
                row_end = brace_end(text, i)
                members = arguments(text, i)
                if len(members) > INDEX_TABLE_MEMBER and not NO_INDEX_CLASSES.match(members[0]):
                    yield "row", members[INDEX_TABLE_MEMBER], i
                i = row_end
            else:
                i += 1


def check_indices(root, folders, still_to_move, literals_left, two_names):
    """The faults of the VGA indices: in the shared file, index constants elsewhere, literal indices in calls."""
    texts = {}
    for folder in folders:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for f in files:
                if f.endswith((".h", ".hpp", ".cpp", ".cc", ".c")):
                    path = os.path.join(base, f)
                    rel = os.path.relpath(path, root).replace(os.sep, "/")
                    texts[rel] = strip_comments(open(path, encoding="utf-8", errors="replace").read())
    # The names any file passes as an index.
    used = set()
    for text in texts.values():
        for _, arg, _ in index_arguments(text):
            named = PLAIN_NAME.match(arg)
            if named:
                used.add(named.group(1))
    messages = index_file_messages(root, two_names)
    defining, literals = set(), {}
    for rel in sorted(texts):
        text = texts[rel]
        if rel not in INDEX_FILES:
            for statement in re.finditer(r"\b(?:constexpr|const)\b[^;{}]*;", text):
                for m in DECLARATOR.finditer(statement.group(0)):
                    if not (INDEX_NAME.match(m.group(1)) or m.group(1) in used):
                        continue
                    defining.add(rel)
                    if rel not in still_to_move:
                        line = text.count("\n", 0, statement.start() + m.start()) + 1
                        messages.append(f"{rel}:{line}: VGA index outside {INDEX_FILE}: {m.group(1)} = {m.group(2)}")
        for call, arg, at in index_arguments(text):
            if not LITERAL.match(arg):
                continue
            value = number_value(arg)
            literals.setdefault(rel, set()).add(value)
            if value not in literals_left.get(rel, set()):
                line = text.count("\n", 0, at) + 1
                messages.append(f"{rel}:{line}: literal VGA index: {call}(... {arg.strip()} ...)")
    for rel in sorted(still_to_move - defining):
        messages.append(f"{rel}: defines no VGA index any more: take it off INDEX_STILL_TO_MOVE")
    for rel in sorted(literals_left):
        for value in sorted(literals_left[rel] - literals.get(rel, set())):
            messages.append(f"{rel}: uses no literal index {value:#04x} any more: take it off LITERAL_INDICES_LEFT")
    return messages


def index_self_test():
    """Planted index faults are found, clean uses and listed leftovers pass, and the lists only shrink."""
    import shutil
    import tempfile

    root = tempfile.mkdtemp(prefix="index_check_")
    try:
        texts = {
            INDEX_FILE: "inline constexpr uint8_t CR_13_OFFSET = 0x13;\n"
            "inline constexpr uint8_t CR_14_UNDERLINE = 0x15;\n"
            "inline constexpr uint8_t SR_1E_PORTS = 0x1E;\n"
            "inline constexpr uint8_t SR_1E_POWER = 0x1E;\n"
            "inline constexpr uint8_t CR4_1E_BANK = 0x1E; // another file: no second name\n"
            "inline constexpr uint8_t SR_97_WINDOW = 0x97;\ninline constexpr uint8_t SR_97_FLICKER = 0x97;\n"
            "inline constexpr uint8_t CR_LAST_STANDARD = CR_13_OFFSET;\n",
            "miniport/cbios/cbios_d.h": "inline constexpr UCHAR CBIOS_D_CR_PANEL = 0x3F;\n"
            "void D(CBIOS_CONTEXT* c) { CbiosReadCR(c, CBIOS_D_CR_PANEL); }\n",
            "miniport/planted_index.cpp": "constexpr UCHAR kOffsetRegister = 0x13;\n"
            "inline constexpr uint8_t CR_45_CURSOR_MODE = 0x45;\n"
            "const UCHAR kPolarity = 0x42, kKeep = 0x3F;\n"
            "void F(CBIOS_CONTEXT* c, VIEW_EXTENSION* v) {\n  CbiosWriteCR(c, kOffsetRegister, 1);\n"
            "  CbiosModifySR(c, 0x1E, 0, 1);\n  x = ReadIndexedRegister(v, CLASS_CR, 0x35);\n"
            "  CbiosWriteReg(c, CLASS_CR, kPolarity, 0, kKeep);\n}\n"
            "constexpr CBIOS_REG_ENTRY kRows[] = {{CLASS_SR, 0xFF, SR_1E_PORTS, 0}, {CLASS_CR, 0x00, 0x5C, 1},\n"
            "    {CBIOS_CLASS_MISC, 0x3F, 0, 0xC0}, {CBIOS_REG_FIELD_END, 0, 0, 0}};\n",
            "platform/clean_index.cpp": "// CbiosWriteCR(c, 0x13, 1); constexpr UCHAR kCr13 = 0x13;\n"
            "constexpr UCHAR kCrA2Scaled = 0x01, kScreenOff = 0x20;\n"
            'const char* kText = "CbiosWriteSR(c, 0x01, 0)";\n'
            "void G(CBIOS_CONTEXT* c, UCHAR index) { CbiosWriteCR(c, CR_13_OFFSET, kCrA2Scaled);\n"
            "  CbiosModifySR(c, index, kScreenOff, 0); CbiosWriteReg(c, 0x02, CR_13_OFFSET, 1, 0); w.Cr(0x13); }\n",
            "miniport/listed.cpp": "constexpr UCHAR kTvBlock = 0xE0;\n"
            "void H(CBIOS_CONTEXT* c) { CbiosWriteSR(c, kTvBlock, 0); CbiosWriteSR(c, 0x60, 0); }\n",
        }
        for name, text in texts.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        folders = ["miniport", "platform", "shared"]
        messages = check_indices(
            root,
            folders,
            {"miniport/listed.cpp", "miniport/moved.cpp"},
            {"miniport/listed.cpp": {0x60, 0x61}},
            {("SR", 0x97), ("SR", 0x98)},
        )
        for m in messages:
            print(m)
        expected = [
            "shared/vga_indices.h:2: CR_14_UNDERLINE names index 14 but is 0x15",
            "shared/vga_indices.h: SR index 0x1e has two names: SR_1E_PORTS, SR_1E_POWER",
            "shared/vga_indices.h: SR index 0x98 has one name now: take it off TWO_INDEX_NAMES",
            "miniport/planted_index.cpp:1: VGA index outside shared/vga_indices.h: kOffsetRegister = 0x13",
            "miniport/planted_index.cpp:2: VGA index outside shared/vga_indices.h: CR_45_CURSOR_MODE = 0x45",
            "miniport/planted_index.cpp:3: VGA index outside shared/vga_indices.h: kPolarity = 0x42",
            "miniport/planted_index.cpp:6: literal VGA index: CbiosModifySR(... 0x1E ...)",
            "miniport/planted_index.cpp:7: literal VGA index: ReadIndexedRegister(... 0x35 ...)",
            "miniport/planted_index.cpp:10: literal VGA index: row(... 0x5C ...)",
            "miniport/moved.cpp: defines no VGA index any more: take it off INDEX_STILL_TO_MOVE",
            "miniport/listed.cpp: uses no literal index 0x61 any more: take it off LITERAL_INDICES_LEFT",
        ]
        ok = messages == expected
        # With the leftovers taken off their lists, the listed file's constant and literal fail too.
        strict = check_indices(root, folders, set(), {}, {("SR", 0x97)})
        ok = ok and "miniport/listed.cpp:1: VGA index outside shared/vga_indices.h: kTvBlock = 0xE0" in strict
        ok = ok and "miniport/listed.cpp:2: literal VGA index: CbiosWriteSR(... 0x60 ...)" in strict
        ok = ok and not any("platform/clean_index.cpp" in m or "cbios_d.h" in m for m in strict)
        print("planted VGA index faults found:", "yes" if ok else "NO")
        return 0 if ok else 1
    finally:
        shutil.rmtree(root, True)


# ---------------------------------------------------------------- the fields
# A field of a register has its S_/G_/C_ names in the register file. The check reports a constant that places or
# reads a field of a register outside it: a constant whose name says shift, mask, bit or field (Shift, Mask, Bit,
# Bits, Field as a word of a mixed-case name; SHIFT, MASK, BIT, BITS, FIELD as a word of an upper-case one) set to a
# number or a shifted number, when its name carries the address of a register of the file (`k2888FieldShift`,
# `kImage2888FollowBit`) or the file uses it in a statement (or a condition) that names a register of the file
# (`R_001C00_VERTEX_SETUP`, `IMG_REG_2888`): `Word(c, IMG_REG_1C00) |= n << kStreamsShift`. The command words' own
# fields (shared/command_words.h) are not register fields.
FIELD_NAME = re.compile(
    r"(?:^|_)(?:SHIFT|MASK|BITS?|FIELD)(?:_|$|[0-9])|(?:^|[a-z0-9])(?:Shift|Mask|Bits?|Field)(?:[A-Z0-9_]|$)"
)
REGISTER_NAME_IN_CODE = re.compile(r"\b(?:R_[0-9A-F]{6}_\w+|IMG_REG_[0-9A-F]{4}\w*)\b")
FIELD_DECLARATOR = re.compile(r"\b([A-Za-z_]\w*)\s*=\s*(" + NUMBER + r"(?:\s*<<\s*" + NUMBER + r")?)\s*(?=[,;])")
ADDRESS_IN_NAME = re.compile(r"(?<![0-9A-F])([0-9A-F]{4})(?![0-9]|[A-F](?![a-z]))")
NOT_REGISTER_FIELDS = {"shared/command_words.h"}

# Field constants still defined outside the register file, by file (the lists only shrink).
FIELDS_LEFT = {
    "miniport/outputs/hdmi_transmitter.cpp": {"kClockKeepMask"},
}


def field_findings(text, addresses):
    """(line, name, value) of every register field constant the (comment-free) text defines."""
    constants = {}
    for statement in re.finditer(r"\b(?:constexpr|const)\b[^;{}]*;", text):
        for m in FIELD_DECLARATOR.finditer(statement.group(0)):
            if FIELD_NAME.search(m.group(1)):
                line = text.count("\n", 0, statement.start() + m.start()) + 1
                constants.setdefault(m.group(1), (line, m.group(2)))
    found = set()
    for name in constants:
        if any(int(a, 16) in addresses for a in ADDRESS_IN_NAME.findall(name)):
            found.add(name)
    if constants:
        word = re.compile(r"\b(" + "|".join(map(re.escape, constants)) + r")\b")
        for statement in re.finditer(r"[^;{}]+", text):
            if REGISTER_NAME_IN_CODE.search(statement.group(0)):
                found.update(word.findall(statement.group(0)))
    return sorted((constants[n][0], n, constants[n][1]) for n in found)


def check_fields(root, folders, left):
    """The faults: field constants outside the register file not listed in `left`, listed ones gone."""
    addresses = file_addresses(root)
    messages, seen = [], {}
    for folder in folders:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for f in files:
                if not f.endswith((".h", ".hpp", ".cpp", ".cc", ".c")):
                    continue
                path = os.path.join(base, f)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if rel == REGISTER_FILE or rel in NOT_REGISTER_FIELDS:
                    continue
                text = strip_comments(open(path, encoding="utf-8", errors="replace").read())
                for line, name, value in field_findings(text, addresses):
                    seen.setdefault(rel, set()).add(name)
                    if name not in left.get(rel, set()):
                        messages.append(f"{rel}:{line}: register field outside {REGISTER_FILE}: {name} = {value}")
    for rel in sorted(left):
        for name in sorted(left[rel] - seen.get(rel, set())):
            messages.append(f"{rel}: defines no field constant {name} any more: take it off FIELDS_LEFT")
    return messages


def field_self_test():
    """Planted field constants are found by their name or by their use beside a register; constants that are not
    register fields, comments and listed leftovers pass, and the list only shrinks."""
    import shutil
    import tempfile

    root = tempfile.mkdtemp(prefix="field_check_")
    try:
        texts = {
            REGISTER_FILE: "#define ORX_REGISTERS(X) X(001C00, VERTEX_SETUP, 1, 4, Uint) X(002888, OUTPUT_CONTROL, 1, 4, Uint)\n"
            "#define ORX_REGISTER_FIELDS(X)\n",
            "UserModeDX/planted_field.cpp": "constexpr uint32_t k2888FieldShift = 6;\n"
            "constexpr uint32_t kStreamsShift = 4, kCount = 3;\n"
            "constexpr uint32_t BLEND_MASK = 0x3FC0;\n"
            "void F(CONTEXT* c, uint32_t n) {\n  Word(c, IMG_REG_1C00) |= n << kStreamsShift;\n"
            "  image[R_002888_OUTPUT_CONTROL] &= ~BLEND_MASK;\n}\n"
            "constexpr uint32_t kLevelBit = 1u << 22;\n"
            "void H(P p) {\n  if (W(p, IMG_REG_2888) & kLevelBit) {\n  }\n}\n",
            "UserModeDX/clean_field.cpp": "// constexpr uint32_t k2888BlendMask = 0x3FC0;\n"
            "constexpr uint32_t kTexelShift = 2, kRowMask = 0xFF, kUnit1234Bit = 1;\n"
            "void G(uint32_t* out, uint32_t v) { out[0] = v << kTexelShift & kRowMask; out[1] = kCount; }\n"
            "void H(CONTEXT* c) { Word(c, IMG_REG_1C00) |= S_001C00_STREAMS(2); }\n",
            "shared/command_words.h": "inline constexpr uint32_t REGISTER_SYNC_BIT = 1u;\n"
            "inline constexpr uint32_t ENGINE_SYNC = R_002068_SYNC | REGISTER_SYNC_BIT;\n",
            "miniport/listed_field.cpp": "constexpr ULONG kEngineStatusBit = 0x02, kOldShift = 3;\n"
            "bool Idle(HW* hw) { return ReadMmio(hw, R_031C90_ENGINE_STATUS) & kEngineStatusBit; }\n",
        }
        for name, text in texts.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        folders = ["UserModeDX", "miniport", "shared"]
        messages = check_fields(root, folders, {"miniport/listed_field.cpp": {"kEngineStatusBit", "kGoneMask"}})
        for m in messages:
            print(m)
        expected = [
            "UserModeDX/planted_field.cpp:1: register field outside shared/registers.h: k2888FieldShift = 6",
            "UserModeDX/planted_field.cpp:2: register field outside shared/registers.h: kStreamsShift = 4",
            "UserModeDX/planted_field.cpp:3: register field outside shared/registers.h: BLEND_MASK = 0x3FC0",
            "UserModeDX/planted_field.cpp:8: register field outside shared/registers.h: kLevelBit = 1u << 22",
            "miniport/listed_field.cpp: defines no field constant kGoneMask any more: take it off FIELDS_LEFT",
        ]
        ok = messages == expected
        strict = check_fields(root, folders, {})
        ok = ok and strict[-1:] == [
            "miniport/listed_field.cpp:1: register field outside shared/registers.h: kEngineStatusBit = 0x02"
        ]
        print("planted register fields found:", "yes" if ok else "NO")
        return 0 if ok else 1
    finally:
        shutil.rmtree(root, True)


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 0 if self_test() == 0 and index_self_test() == 0 and field_self_test() == 0 else 1
    root = sys.argv[1]
    messages, result = check(root, FOLDERS, STILL_TO_MOVE)
    messages += check_fields(root, FOLDERS, FIELDS_LEFT)
    index_messages = check_indices(root, FOLDERS, INDEX_STILL_TO_MOVE, LITERAL_INDICES_LEFT, TWO_INDEX_NAMES)
    for m in messages + index_messages:
        print(m)
    moved = len(STILL_TO_MOVE)
    left = sum(len(v) for v in LITERAL_INDICES_LEFT.values())
    print(f"files still to move to {REGISTER_FILE}: {moved}; to {INDEX_FILE}: {len(INDEX_STILL_TO_MOVE)}; "
          f"literal indices left: {left}; field constants left: {sum(len(v) for v in FIELDS_LEFT.values())}; "
          f"faults: {len(messages) + len(index_messages)}")
    return 1 if messages or index_messages else 0


if __name__ == "__main__":
    sys.exit(main())
